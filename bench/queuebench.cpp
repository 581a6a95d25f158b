// What a look costs while work waits that may not go now, and what the
// room costs over many servers. On the database the PG environment names
// (with the database side installed):
// - the room's answer (listener.room) over 50 registered live servers,
//   asked 500 times in one statement: milliseconds a call;
// - two veksrv of this build (DQM); one builds an index over a view that
//   waits for a lock this program holds, so the other is the last one
//   free; a short command (count_hits) is timed through dispatcher.submit
//   with no message waiting, then with 1,000 and 5,000 highlights of
//   another user queued that may not go (users' code, capped while the
//   build runs): the median of each, and the ratio to the first.
// Each figure is printed once on a line "figure<TAB>name<TAB>ours<TAB>peer
// <TAB>target" for scripts/bench.
//   kes_bench_queue [commands a figure]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchdb.h"

namespace {

using clk = std::chrono::steady_clock;
using benchdb::Pq;
constexpr int kPol = 19600;    // the queried policy
constexpr int kBuild = 19601;  // the one whose build holds a server
constexpr int kGate = 19677;   // the advisory key its view waits for

std::vector<pid_t> servers;
void endall() {
  for (pid_t p : servers) kill(p, SIGTERM);
  for (pid_t p : servers) waitpid(p, nullptr, 0);
  servers.clear();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void figure(const char *name, double v, const char *target, double peer = -1) {
  if (peer < 0) std::printf("figure\t%s\t%.3f\t-\t%s\n", name, v, target);
  else std::printf("figure\t%s\t%.3f\t%.3f\t%s\n", name, v, peer, target);
}

// The room over 50 live servers: registered by a session of its own,
// which the room then finds live by its sign; removed after.
double room50(Pq &pq) {
  Pq reg;
  reg.one("DO $$ DECLARE n text; a text; i integer; BEGIN FOR k IN 1..50 LOOP "
          "CALL draserm.add('DQM', n, a, i); n := NULL; a := NULL; i := NULL; END LOOP; END $$");
  std::string me = reg.one("SELECT min(name) FROM draserm.server WHERE backend_pid = pg_backend_pid()");
  reg.one("INSERT INTO listener.duty (server_name, kind, letter, owner) "
          "SELECT name, 'U', 'M', 'bob' FROM draserm.server WHERE backend_pid = pg_backend_pid() "
          "AND name <> $1 ORDER BY name LIMIT 20",
          {me});
  std::vector<double> per;
  for (int k = 0; k < 5; ++k) {
    std::string ms = reg.one(
        "WITH t AS (SELECT clock_timestamp() AS t0), r AS (SELECT count(listener.room($1, 'DQM', 'X', "
        "'U', 'M', 'alice')) AS n FROM generate_series(1, 500)) "
        "SELECT extract(epoch FROM clock_timestamp() - t.t0) * 1000 / 500 FROM t, r",
        {me});
    per.push_back(std::atof(ms.c_str()));
  }
  reg.one("DELETE FROM listener.duty WHERE server_name IN "
          "(SELECT name FROM draserm.server WHERE backend_pid = pg_backend_pid())");
  reg.one("DELETE FROM draserm.server WHERE backend_pid = pg_backend_pid()");
  reg.one("DELETE FROM draserm.sign WHERE pid = pg_backend_pid()");
  (void)pq;
  return median(per);
}

// The median milliseconds of n count_hits through the door.
double shorts(Pq &pq, int n) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = clk::now();
    benchdb::Reply r = benchdb::submit(pq, 38, {std::to_string(kPol), "kestrel"});
    if (r.code != 101) benchdb::die("count_hits failed: " + r.args);
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  return median(ms);
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200;
  Pq pq;
  double room = room50(pq);
  std::printf("room over 50 live servers: %.3f ms a call\n", room);

  std::string pol = std::to_string(kPol), build = std::to_string(kBuild);
  pq.one("DROP SCHEMA IF EXISTS qubench CASCADE");
  for (int p : {kPol, kBuild}) {
    std::string id = std::to_string(p);
    pq.one("DELETE FROM dr$policy_preference WHERE ppr_pol_id = " + id);
    pq.one("DELETE FROM dr$text_index_log WHERE txil_pol_id = " + id);
    pq.one("DELETE FROM dr$policy WHERE pol_id = " + id);
  }
  pq.one("CREATE SCHEMA qubench");
  pq.one("CREATE TABLE qubench.docs (id integer PRIMARY KEY, body text)");
  pq.one("INSERT INTO qubench.docs SELECT i, 'kestrel ' || i FROM generate_series(1, 100) i");
  pq.one("CREATE VIEW qubench.slow AS SELECT id, body || pg_advisory_xact_lock_shared(" +
         std::to_string(kGate) + ")::text AS body FROM qubench.docs");
  for (auto [p, over] : {std::pair{kPol, "DOCS"}, std::pair{kBuild, "SLOW"}})
    pq.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'QU' || $1, 'QUBENCH', $2,"
           " 'BODY', 8, 'ID', 2)",
           {std::to_string(p), over});

  std::atexit(endall);
  std::string pre = "/tmp/kes-bench-queue-" + std::to_string(getpid());
  servers.push_back(benchdb::startsrv(KES_VEKSRV, "DQM", pre + "-1.log"));
  servers.push_back(benchdb::startsrv(KES_VEKSRV, "DQM", pre + "-2.log"));
  for (int code : {10, 11, 29}) {
    std::vector<std::string> a = code == 10 ? std::vector<std::string>{pol, "1", "1", "C"}
                                 : code == 11 ? std::vector<std::string>{pol, "1", "1", "1", "C"}
                                              : std::vector<std::string>{pol, "1", "C"};
    if (benchdb::submit(pq, code, a).code != 101) benchdb::die("indexing failed; see " + pre + "-*.log");
  }
  if (benchdb::submit(pq, 10, {build, "1", "1", "C"}).code != 101) benchdb::die("begin failed");

  Pq hold;
  hold.one("SELECT pg_advisory_lock(" + std::to_string(kGate) + ")");
  std::string popid = pq.one("CALL dispatcher.post(11, $1, '1', '1', '1', 'C')", {build});
  for (int i = 0; i < 600 && pq.one("SELECT state FROM dispatcher.message WHERE id = $1::integer",
                                    {popid}) != "S"; ++i)
    usleep(50000);
  if (pq.one("SELECT state FROM dispatcher.message WHERE id = $1::integer", {popid}) != "S")
    benchdb::die("the build was not taken");

  std::vector<double> at;
  const int waiting[] = {0, 1000, 5000};
  for (int w : waiting) {
    pq.one("DELETE FROM dispatcher.message WHERE username = 'qubench_bob'");
    if (w > 0)
      pq.one("INSERT INTO dispatcher.message (id, command, personality, return_address, username, args) "
             "SELECT dispatcher.next_id(), 16, 'Q', 'X', 'qubench_bob', "
             "ARRAY[$1, 'kestrel', '1', '0', NULL, NULL, NULL, NULL, NULL, NULL]::text[] "
             "FROM generate_series(1, $2::integer)",
             {pol, std::to_string(w)});
    pq.one("ANALYZE dispatcher.message");
    shorts(pq, 10);
    at.push_back(shorts(pq, n));
    std::printf("count_hits with %d messages waiting that may not go: p50 %.3f ms\n", w, at.back());
  }
  pq.one("DELETE FROM dispatcher.message WHERE username = 'qubench_bob'");
  hold.one("SELECT pg_advisory_unlock(" + std::to_string(kGate) + ")");
  pq.one("CALL dispatcher.wait_reply($1::integer, 120, NULL, NULL, NULL)", {popid});
  benchdb::submit(pq, 21, {});
  benchdb::submit(pq, 21, {});
  for (pid_t p : servers) waitpid(p, nullptr, 0);
  servers.clear();

  figure("room_50_servers_ms", room, "<=0.3");
  figure("short_p50_ms", at[0], "-");
  figure("short_1000_waiting_p50_ms", at[1], "<=2x", at[0]);
  figure("short_5000_waiting_p50_ms", at[2], "<=2x", at[0]);
  return 0;
}
