// Round trip and idle cost of a real veksrv: starts the server program on
// the database the PG environment names (with the database side installed),
// times dispatcher.submit of the add command to its reply (at once after
// the last, and after the server was idle for 5 s), measures the CPU the
// idle server and its database sessions use (beside 150 idle sessions
// of users, which count too), then the commands per
// second that 20 submitting sessions get from one server and from two,
// shuts the servers down, and times the stop by SIGTERM of four idle ones. Besides the text, each figure is printed once on a
// line "figure<TAB>name<TAB>ours<TAB>peer<TAB>target" for scripts/bench; the
// peer of the round trip is the database's own round trip of "SELECT 1".
// Beside it, the floor of any command that crosses a queue to another
// process: one session commits a notification and waits for a lock that a
// second client lets go when the notification reaches it (no queue row, no
// work), at once and after 5 s idle.
//
// The hand-off against its floor (first, and alone with
// KES_BENCH_HANDOFF_ONLY=1): in one run, in blocks taken in turn, the no-op
// (add, 201), a selective contains (12 hits of 2,000 rows into a result
// table of the result-table manager), the database's own statement for the
// same hits (TRUNCATE and INSERT ... ts_rank ... @@ in one round trip), and
// a mock of the hand-off built here with no check at all: the caller
// inserts its message and notifies in one commit and waits on locks; a
// server thread takes it with one statement, then replies and takes the
// next in one round trip (tables that are not logged, so that no commit of
// the mock waits for the disk). Printed: the medians and their ratios to
// the mock's, the processor time of a command (the server and every process
// of the cluster), the WAL flushes a no-op costs (pg_stat_wal.wal_sync, which
// counts only where fsync is on), what 190 idle sessions beside it add to
// the no-op's median, and the no-op's and contains' medians beside a login
// the service never enabled that takes every advisory key it sees, against
// theirs without it; then what a contains costs above the no-op in mocks,
// the server's waits for the database a command (one for each round trip
// and for each message: the round trips a contains adds) and, where the
// cluster loads pg_stat_statements, the statements of one no-op and of one
// contains (the caller's and the servers', at every depth), counted with
// its tracking on after the timed blocks. The figures of a cluster with
// fsync on (PostgreSQL's default durability) are named with "durable_"
// first.
//   kes_bench_srv [veksrv path [commands [idle seconds]]]
// (the veksrv of the same build by default; KES_BENCH_VEKSRV names another)
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/proccpu.h"
#include "tests/fixtures/server/srvacct.h"

namespace {

using clk = std::chrono::steady_clock;

PGresult *exec(PGconn *c, const char *sql) {
  PGresult *r = PQexec(c, sql);
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "%s: %s", sql, PQerrorMessage(c));
    std::exit(1);
  }
  return r;
}

std::string value(PGconn *c, const char *sql) {
  PGresult *r = exec(c, sql);
  std::string v = PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

// CPU ticks (user and system) a process has used so far.
long ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string f;
  long ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) ut = std::atol(f.c_str());
    if (i == 15) st = std::atol(f.c_str());
  }
  return ut + st;
}

// One figure for scripts/bench: name, ours, the peer's (below 0: none) and
// the target.
void figure(const char *name, double v, const char *target, double peer = -1) {
  if (peer < 0)
    std::printf("figure\t%s\t%.3f\t-\t%s\n", name, v, target);
  else
    std::printf("figure\t%s\t%.3f\t%.3f\t%s\n", name, v, peer, target);
}

// The floor of a queued round trip (see above): a second connection, on
// a thread of its own, listens and lets go of the lock the caller waits
// for, taking the next one first. Times one round trip a call.
struct floorpair {
  PGconn *a = nullptr, *b = nullptr;
  std::thread t;
  int wake[2] = {-1, -1};  // written to at the end: the thread sleeps on nothing else
  int k = 1;

  floorpair() {
    a = PQconnectdb("");
    b = PQconnectdb("");
    PQclear(exec(a, "CREATE PROCEDURE pg_temp.kes_floor(k integer) LANGUAGE plpgsql AS $$ "
                    "BEGIN PERFORM pg_notify('kes_bench_floor', k::text); COMMIT; "
                    "PERFORM pg_advisory_lock(19999, k); PERFORM pg_advisory_unlock(19999, k); END $$"));
    PQclear(exec(b, "LISTEN kes_bench_floor"));
    PQclear(exec(b, "SELECT pg_advisory_lock(19999, 1)"));
    if (pipe(wake) != 0) std::exit(1);
    t = std::thread([this] {
      for (;;) {
        pollfd p[2] = {{PQsocket(b), POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) <= 0) continue;
        if (p[1].revents) return;
        PQconsumeInput(b);
        while (PGnotify *n = PQnotifies(b)) {
          int key = std::atoi(n->extra);
          PQfreemem(n);
          std::string q = "SELECT pg_advisory_lock(19999, " + std::to_string(key + 1) +
                          "), pg_advisory_unlock(19999, " + std::to_string(key) + ")";
          PQclear(exec(b, q.c_str()));
        }
      }
    });
  }
  ~floorpair() {
    if (write(wake[1], "x", 1) != 1) std::exit(1);
    t.join();
    close(wake[0]);
    close(wake[1]);
    PQfinish(a);
    PQfinish(b);
  }
  double once() {
    std::string q = "CALL pg_temp.kes_floor(" + std::to_string(k++) + ")";
    auto t0 = clk::now();
    PQclear(exec(a, q.c_str()));
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
  }
};

// The servers started, ended on the way out whatever the way (a run that
// stops on a failure must not leave one behind, holding its output open).
std::vector<pid_t> started;
void endservers() {
  for (pid_t p : started)
    if (waitpid(p, nullptr, WNOHANG) == 0) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
}

// Waits for a server started here to end, and forgets it.
void reap(pid_t p, int *st) {
  waitpid(p, st, 0);
  started.erase(std::remove(started.begin(), started.end(), p), started.end());
}

// Starts veksrv with its log in logpath; its process id.
pid_t startsrv(const std::string &prog, const std::string &user, const std::string &logpath) {
  if (started.empty()) std::atexit(endservers);
  pid_t pid = fork();
  if (pid == 0) {
    srvacct::exec(prog, {"-user", user, "-logfile", logpath});
    std::perror("exec veksrv");
    _exit(127);
  }
  started.push_back(pid);
  return pid;
}

// Waits until n servers are registered.
void registered(PGconn *c, int n) {
  // (live ones: a server that died before, a crash say, may have left its row)
  for (int i = 0; i < 400 && std::atoi(value(c, "SELECT count(*) FROM draserm.server "
                                                "WHERE draserm.alive(audsid)").c_str()) < n;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The processor time (user and system) of every database session and of
// the given server processes, in seconds.
double cputotal(PGconn *c, const std::vector<int> &servers) {
  std::vector<int> pids = servers;
  PGresult *r = exec(c, "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend'");
  for (int i = 0; i < PQntuples(r); ++i) pids.push_back(std::atoi(PQgetvalue(r, i, 0)));
  PQclear(r);
  long t = 0;
  for (int p : pids) t += ticks(p);
  return static_cast<double>(t) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Commands per second that `sessions` sessions, each submitting the add
// command one after another, get over `secs` seconds; with a connection and
// the servers' process ids given, also the processor milliseconds that the
// database sessions and the servers spent a command in that time (the
// figure that bounds the rate on a machine whose cores are all busy).
double throughput(int sessions, double secs, PGconn *c = nullptr, const std::vector<int> &servers = {},
                  double *cpu_ms = nullptr) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < sessions; ++i)
    ts.emplace_back([&] {
      PGconn *c = PQconnectdb("");
      while (!stop) {
        PGresult *r = PQexec(c, "CALL dispatcher.submit(201, '2', '40')");
        if (PQresultStatus(r) == PGRES_TUPLES_OK) ++done;
        PQclear(r);
      }
      PQfinish(c);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all sessions under way
  double cpu0 = c ? cputotal(c, servers) : 0;
  long d0 = done;
  auto t0 = clk::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  long d1 = done;
  double rate = static_cast<double>(d1 - d0) / std::chrono::duration<double>(clk::now() - t0).count();
  if (c && cpu_ms && d1 > d0) *cpu_ms = 1000.0 * (cputotal(c, servers) - cpu0) / static_cast<double>(d1 - d0);
  stop = true;
  for (auto &t : ts) t.join();
  return rate;
}


// ---- the hand-off against its floor ----

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double msince(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

// The mock's objects: its queue, the caller's procedure, the server's take
// (one statement) and its reply with the next take (one round trip). Lock
// classes: 29001 a message in service (held by the server from its take to
// its reply's commit), 29002 and 29003 the server's two gates (it holds one
// and moves to the other as a reply commits). A caller whose message is
// queued waits on the gate held, looked up before the message is read again
// so that no reply between the two goes unseen; every wait is bounded.
const char *const kMock[] = {
    "DROP SCHEMA IF EXISTS kbench_mock CASCADE",
    "CREATE SCHEMA kbench_mock",
    "CREATE UNLOGGED SEQUENCE kbench_mock.seq",
    "CREATE UNLOGGED TABLE kbench_mock.msg (id integer PRIMARY KEY, state char(1) NOT NULL DEFAULT 'Q',"
    " args text[], reply text[])",
    "CREATE INDEX ON kbench_mock.msg (id) WHERE state = 'Q'",
    "CREATE FUNCTION kbench_mock.wait(cls integer, key integer, ms integer) RETURNS void"
    " LANGUAGE plpgsql AS $$ BEGIN"
    "  PERFORM set_config('lock_timeout', ms::text, true);"
    "  BEGIN PERFORM pg_advisory_xact_lock_shared(cls, key); RAISE EXCEPTION USING ERRCODE = 'KBW01';"
    "  EXCEPTION WHEN lock_not_available OR SQLSTATE 'KBW01' THEN NULL; END;"
    "  PERFORM set_config('lock_timeout', '0', true); END $$",
    "CREATE FUNCTION kbench_mock.held(cls integer) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN"
    "  IF pg_try_advisory_lock_shared(cls, 0) THEN PERFORM pg_advisory_unlock_shared(cls, 0);"
    "  RETURN false; END IF; RETURN true; END $$",
    "CREATE PROCEDURE kbench_mock.call(a text[], INOUT r text[] DEFAULT NULL) LANGUAGE plpgsql AS $$"
    " DECLARE n integer; st char(1); g integer; deadline timestamptz := clock_timestamp() + interval '10 s';"
    " BEGIN"
    "  INSERT INTO kbench_mock.msg (id, args) VALUES (nextval('kbench_mock.seq'), a) RETURNING id INTO n;"
    "  PERFORM pg_notify('kbench_mock', ''); COMMIT;"
    "  LOOP"
    "   SELECT m.state, m.reply INTO st, r FROM kbench_mock.msg m WHERE m.id = n;"
    "   EXIT WHEN st = 'D';"
    "   IF clock_timestamp() > deadline THEN RAISE EXCEPTION 'mock message % not answered in 10 s', n; END IF;"
    "   IF st = 'S' THEN PERFORM kbench_mock.wait(29001, n, 1000);"
    "   ELSE"
    "    g := CASE WHEN kbench_mock.held(29002) THEN 29002 ELSE 29003 END;"
    "    IF (SELECT m.state FROM kbench_mock.msg m WHERE m.id = n) <> 'D' THEN"
    "     PERFORM kbench_mock.wait(g, 0, 200); END IF;"
    "   END IF;"
    "  END LOOP;"
    "  DELETE FROM kbench_mock.msg m WHERE m.id = n; END $$",
    "CREATE FUNCTION kbench_mock.take(OUT id integer, OUT args text[]) LANGUAGE plpgsql AS $$ BEGIN"
    "  UPDATE kbench_mock.msg m SET state = 'S' WHERE m.id = (SELECT x.id FROM kbench_mock.msg x"
    "   WHERE x.state = 'Q' ORDER BY x.id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING m.id, m.args INTO id, args;"
    "  IF id IS NOT NULL THEN PERFORM pg_advisory_lock(29001, id); END IF; END $$",
    "CREATE PROCEDURE kbench_mock.reply_take(rid integer, rep text[], gate integer,"
    " INOUT id integer DEFAULT NULL, INOUT args text[] DEFAULT NULL) LANGUAGE plpgsql AS $$ BEGIN"
    "  UPDATE kbench_mock.msg m SET state = 'D', reply = rep WHERE m.id = rid;"
    "  PERFORM pg_advisory_xact_lock(29001, rid); PERFORM pg_advisory_unlock(29001, rid);"
    "  PERFORM pg_advisory_lock(58005 - gate, 0);"
    "  PERFORM pg_advisory_xact_lock(gate, 0); PERFORM pg_advisory_unlock(gate, 0);"
    "  COMMIT;"
    "  SELECT t.id, t.args INTO id, args FROM kbench_mock.take() t; END $$",
};

// The mock's server: a connection on a thread of its own that waits for the
// notification, takes with one statement and answers each message with
// the next take.
struct mockserver {
  PGconn *b = nullptr;
  std::thread t;
  int wake[2] = {-1, -1};

  mockserver() {
    b = PQconnectdb("");
    PQclear(exec(b, "LISTEN kbench_mock"));
    PQclear(exec(b, "SELECT pg_advisory_lock(29002, 0)"));
    if (pipe(wake) != 0) std::exit(1);
    t = std::thread([this] {
      int gate = 29002;
      for (;;) {
        // Notifications that came with the last answer are in hand already;
        // without any, the socket is waited on (a second at most, after
        // which the queue is looked at all the same).
        PQconsumeInput(b);
        bool told = false;
        while (PGnotify *n = PQnotifies(b)) {
          PQfreemem(n);
          told = true;
        }
        if (!told) {
          pollfd p[2] = {{PQsocket(b), POLLIN, 0}, {wake[0], POLLIN, 0}};
          int got = poll(p, 2, 1000);
          if (got > 0 && p[1].revents) return;
          if (got > 0) continue;
        }
        PGresult *r = exec(b, "SELECT id, args FROM kbench_mock.take()");
        std::string id = PQgetisnull(r, 0, 0) ? "" : PQgetvalue(r, 0, 0);
        PQclear(r);
        while (!id.empty()) {
          std::string g = std::to_string(gate);
          const char *v[3] = {id.c_str(), "{NULL,NULL,42,NULL,NULL,NULL,NULL,NULL,NULL,NULL}", g.c_str()};
          r = PQexecParams(b, "CALL kbench_mock.reply_take($1, $2, $3)", 3, nullptr, v, nullptr, nullptr, 0);
          if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "mock reply: %s", PQerrorMessage(b));
            std::exit(1);
          }
          gate = 58005 - gate;
          id = PQgetisnull(r, 0, 0) ? "" : PQgetvalue(r, 0, 0);
          PQclear(r);
        }
      }
    });
  }
  ~mockserver() {
    if (write(wake[1], "x", 1) != 1) std::exit(1);
    t.join();
    close(wake[0]);
    close(wake[1]);
    PQfinish(b);
  }
};

// The rows of the selective contains and its policy.
constexpr int kPol = 1980;

// Indexes 2,000 rows (the word "rarely" in 12 of them) through the server
// and gives them a stored tsvector with a GIN index for the database's own
// statement; the name of a result table handed out, or "" on failure.
std::string contains_setup(PGconn *c) {
  const std::string pol = std::to_string(kPol);
  const std::string setup[] = {
      "SET client_min_messages = warning",
      "DROP SCHEMA IF EXISTS kbsrv CASCADE",
      "DELETE FROM dr$text_index_log WHERE txil_pol_id = " + pol,
      "DELETE FROM dr$policy WHERE pol_id = " + pol,
      "CREATE SCHEMA kbsrv",
      "CREATE TABLE kbsrv.docs (id integer PRIMARY KEY, body text)",
      "INSERT INTO kbsrv.docs SELECT i, 'alpha beta w' || (i % 50) || ' v' || (i % 7) ||"
      " CASE WHEN i % 160 = 0 THEN ' rarely' ELSE '' END FROM generate_series(1, 2000) i",
      "INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type,"
      " pol_key_name, pol_key_type) VALUES (" + pol + ", 'KBSRV', 'KBSRV', 'DOCS', 'BODY', 8, 'ID', 2)",
      "ALTER TABLE kbsrv.docs ADD COLUMN tsv tsvector GENERATED ALWAYS AS (to_tsvector('simple', body)) STORED",
      "CREATE INDEX ON kbsrv.docs USING gin (tsv)",
      "CREATE TABLE kbsrv.pgres (textkey varchar(256), score real)",
      "VACUUM ANALYZE kbsrv.docs",
  };
  for (const std::string &q : setup) PQclear(exec(c, q.c_str()));
  const std::string build[] = {"CALL dispatcher.submit(10, '" + pol + "', '1', '1', 'C')",
                               "CALL dispatcher.submit(11, '" + pol + "', '1', '1', '1', 'C')",
                               "CALL dispatcher.submit(29, '" + pol + "', '1', 'C')"};
  for (const std::string &q : build) {
    PGresult *r = exec(c, q.c_str());
    bool ok = std::strcmp(PQgetvalue(r, 0, 1), "101") == 0;
    PQclear(r);
    if (!ok) return "";
  }
  PGresult *r = exec(c, "CALL dispatcher.submit(46, '0', 'RESULT', '1')");
  std::string args = PQgetvalue(r, 0, 2);
  PQclear(r);
  // {NULL,NULL,NULL,name,...}
  size_t at = 0;
  for (int comma = 0; at < args.size() && comma < 3; ++at) comma += args[at] == ',';
  return args.substr(at, args.find(',', at) - at);
}

// The WAL flushes the cluster has counted so far, once the sessions'
// counts have reached the statistics: an idle session reports within a
// second, so the count is read until two readings a little over a second
// apart agree.
double walsyncs(PGconn *c) {
  double last = -1;
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    double now = std::atof(value(c, "SELECT wal_sync FROM pg_stat_wal").c_str());
    if (now == last) break;
    last = now;
  }
  return last;
}

// The times a process has waited of its own accord so far (its voluntary
// context switches): a server waits once for each round trip to the
// database, and once for each message it is handed.
long waits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return 0;
}

// The statements the database ran for one command of sql (the caller's and
// the servers', at every depth) over n commands, as pg_stat_statements
// counts them while its tracking is on; below 0 when it is not loaded.
// The tracking is turned on for this count only, and off again.
double statements(PGconn *c, const std::string &sql, int n) {
  if (value(c, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_stat_statements'") != "1") return -1;
  PQclear(exec(c, "SELECT pg_stat_statements_reset()"));
  for (int i = 0; i < n; ++i) PQclear(exec(c, sql.c_str()));
  double total = std::atof(value(c, "SELECT sum(calls) FROM pg_stat_statements").c_str());
  // (the reset itself, and the sum's own statement, are not the command's)
  return (total - 1) / n;
}

void handoff(PGconn *own, pid_t srv) {
  // The commands go as an administrator sends them, the database's
  // superuser where this client may log in as it (a private cluster of
  // scripts/pgcluster), else as the PG environment's user.
  PGconn *admin = PQconnectdb("user=postgres");
  if (PQstatus(admin) != CONNECTION_OK) {
    PQfinish(admin);
    admin = nullptr;
  }
  PGconn *c = admin ? admin : own;
  PQclear(exec(own, "SET client_min_messages = warning"));
  PQclear(exec(c, "SET client_min_messages = warning"));
  bool durable = value(c, "SHOW fsync") == "on";
  std::string pre = durable ? "durable_" : "";
  for (const char *q : kMock) PQclear(exec(own, q));
  std::string res = contains_setup(own);
  if (res.empty()) {
    std::fprintf(stderr, "the contains' index could not be built\n");
    std::exit(1);
  }
  auto mock = std::make_unique<mockserver>();
  proccpu::Clock cpu{srv, proccpu::parent(static_cast<pid_t>(std::atoi(value(c, "SELECT pg_backend_pid()").c_str())))};
  const std::string noop = "CALL dispatcher.submit(201, '2', '40')";
  const std::string mockcall = "CALL kbench_mock.call('{2,40}')";
  const std::string contains = "CALL dispatcher.submit(15, '" + std::to_string(kPol) + "', 'rarely', '" + res +
                               "', '0', '0', '0', '0', '0', NULL, 'NULL')";
  const std::string pgstmt = "BEGIN; TRUNCATE kbsrv.pgres; INSERT INTO kbsrv.pgres SELECT d.id, ts_rank(d.tsv, q)"
                             " FROM kbsrv.docs d, to_tsquery('simple', 'rarely') q WHERE d.tsv @@ q; COMMIT";
  struct kind {
    const char *name;
    const std::string *sql;
    std::vector<double> ms;
    double cpu = 0;
    int n = 0;
  } kinds[] = {{"mock", &mockcall, {}}, {"noop", &noop, {}}, {"contains", &contains, {}}, {"pg", &pgstmt, {}}};
  auto block = [&](kind &k, int n, bool keep) {
    proccpu::Clock::Mark m0 = cpu.now();
    for (int i = 0; i < n; ++i) {
      auto t0 = clk::now();
      PGresult *r = exec(c, k.sql->c_str());
      double ms = msince(t0);
      if (k.sql == &contains && std::strcmp(PQgetvalue(r, 0, 1), "101") != 0) {
        std::fprintf(stderr, "contains answered %s: %s\n", PQgetvalue(r, 0, 1), PQgetvalue(r, 0, 2));
        std::exit(1);
      }
      PQclear(r);
      if (keep) k.ms.push_back(ms);
    }
    proccpu::Clock::Mark m1 = cpu.now();
    if (keep) {
      k.cpu += proccpu::Clock::ms(m0.db, m1.db) + (k.sql == &mockcall || k.sql == &pgstmt ? 0 : proccpu::Clock::ms(m0.srv, m1.srv));
      k.n += n;
    }
  };
  for (kind &k : kinds) block(k, 20, false);
  if (value(c, ("SELECT count(*) FROM " + res).c_str()) != "12") {
    std::fprintf(stderr, "the contains wrote %s rows, not 12\n", value(c, ("SELECT count(*) FROM " + res).c_str()).c_str());
    std::exit(1);
  }
  for (int round = 0; round < 12; ++round)
    for (kind &k : kinds) block(k, 25, true);
  // WAL flushes: a run of no-ops alone, then one of mock calls.
  double w0 = walsyncs(c);
  block(kinds[1], 300, false);
  double w1 = walsyncs(c);
  block(kinds[0], 300, false);
  double w2 = walsyncs(c);
  block(kinds[2], 300, false);
  double w3 = walsyncs(c);
  double wnoop = (w1 - w0) / 300, wmock = (w2 - w1) / 300, wcontains = (w3 - w2) / 300;
  mock.reset();

  // 190 idle sessions beside the no-op (as many as the cluster allows), in
  // turns with none, three times.
  int room = std::atoi(value(c, "SELECT current_setting('max_connections')::integer - "
                                "current_setting('superuser_reserved_connections')::integer - "
                                "(SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend')")
                           .c_str());
  std::vector<double> with, without;
  size_t nidle = 0;
  auto noops = [&](std::vector<double> &into) {
    for (int i = 0; i < 50; ++i) {
      auto t0 = clk::now();
      PQclear(exec(c, noop.c_str()));
      into.push_back(msince(t0));
    }
  };
  for (int turn = 0; turn < 3; ++turn) {
    noops(without);
    std::vector<PGconn *> idle;
    for (int i = 0; i < std::min(190, room - 2); ++i) {
      PGconn *u = PQconnectdb("application_name=kes_bench_idle");
      if (PQstatus(u) != CONNECTION_OK) {
        PQfinish(u);
        break;
      }
      idle.push_back(u);
    }
    nidle = idle.size();
    // (the sessions' start-up is over before the no-ops are timed, and
    // their ends before the next turn's)
    std::this_thread::sleep_for(std::chrono::seconds(1));
    noops(with);
    for (PGconn *u : idle) PQfinish(u);
    for (int i = 0; i < 100 && std::atoi(value(c, "SELECT count(*) FROM pg_stat_activity WHERE "
                                                  "application_name = 'kes_bench_idle'").c_str()) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }

  // A login the service never enabled beside the no-op and the contains,
  // in turns with none: it reads pg_locks over and over and takes, and
  // keeps, every advisory key it sees another hold (exclusive, or shared
  // when another holds it shared); and, in a transaction it keeps open,
  // what any login may take of a relation by its id alone: RowExclusiveLock
  // on every relation of the database, those made meanwhile too, through a
  // sequence function whose failure it catches (the lock stays to the end
  // of the transaction), and AccessShareLock on each for an instant through
  // a size function, every tenth pass. Only where the superuser can make
  // it.
  std::vector<double> hnoop[2], hcont[2];
  bool hostile = admin != nullptr;
  if (hostile) {
    PQclear(exec(admin, "DROP ROLE IF EXISTS kbench_hostile"));
    PQclear(exec(admin, "CREATE ROLE kbench_hostile LOGIN"));
  }
  for (int turn = 0; hostile && turn < 6; ++turn) {
    bool on = turn % 2 == 1;
    std::atomic<bool> stop{false};
    std::atomic<long> passes{0};
    std::thread taker;
    PGconn *h = nullptr;
    if (on) {
      // (the cluster lets this client log in as its superuser only: the
      // session takes the login's role and with it its rights, none)
      h = PQconnectdb("user=postgres application_name=kes_bench_hostile");
      if (PQstatus(h) != CONNECTION_OK) {
        std::fprintf(stderr, "the hostile login: %s", PQerrorMessage(h));
        std::exit(1);
      }
      PQclear(exec(h, "SET ROLE kbench_hostile"));
      PQclear(exec(h, "BEGIN"));
      taker = std::thread([&] {
        while (!stop) {
          PQclear(PQexec(h, "DO $$ DECLARE o oid; BEGIN FOR o IN SELECT c.oid FROM pg_class c"
                            " WHERE c.oid::bigint > coalesce(nullif(current_setting('kbench.newest', true), ''),"
                            " '0')::bigint ORDER BY c.oid LOOP BEGIN PERFORM currval(o::regclass);"
                            " EXCEPTION WHEN OTHERS THEN NULL; END;"
                            " PERFORM set_config('kbench.newest', o::text, false); END LOOP; END $$"));
          if (passes % 10 == 0) PQclear(PQexec(h, "SELECT count(pg_relation_size(c.oid)) FROM pg_class c"));
          PGresult *r = PQexec(h, "SELECT count(CASE WHEN l.mode = 'ShareLock' THEN"
                                  " pg_try_advisory_lock_shared(l.classid::bigint << 32 | l.objid::bigint)"
                                  " ELSE pg_try_advisory_lock(l.classid::bigint << 32 | l.objid::bigint) END)"
                                  " FROM (SELECT DISTINCT classid, objid, mode FROM pg_locks"
                                  " WHERE locktype = 'advisory' AND objsubid = 1 AND pid <> pg_backend_pid()) l");
          PQclear(r);
          r = PQexec(h, "SELECT count(CASE WHEN l.mode = 'ShareLock' THEN"
                        " pg_try_advisory_lock_shared(l.classid::integer, l.objid::integer)"
                        " ELSE pg_try_advisory_lock(l.classid::integer, l.objid::integer) END)"
                        " FROM (SELECT DISTINCT classid, objid, mode FROM pg_locks"
                        " WHERE locktype = 'advisory' AND objsubid = 2 AND pid <> pg_backend_pid()) l");
          PQclear(r);
          ++passes;
          // (a pause between passes, as the tests' login makes: the login
          // is to hold locks, not to take a core of its own)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      for (long p0 = passes; passes < p0 + 2;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 50; ++i) {
      auto t0 = clk::now();
      PQclear(exec(c, noop.c_str()));
      hnoop[on].push_back(msince(t0));
      t0 = clk::now();
      PGresult *r = exec(c, contains.c_str());
      hcont[on].push_back(msince(t0));
      if (std::strcmp(PQgetvalue(r, 0, 1), "101") != 0) {
        std::fprintf(stderr, "contains beside the hostile login answered %s: %s\n", PQgetvalue(r, 0, 1),
                     PQgetvalue(r, 0, 2));
        std::exit(1);
      }
      PQclear(r);
    }
    if (on) {
      stop = true;
      taker.join();
      PQfinish(h);
    }
  }

  // The server's waits for the database (its round trips and the waits
  // for a message) a command, no-op and contains in turn.
  double wnoopsrv = 0, wcontsrv = 0;
  for (int turn = 0; turn < 3; ++turn) {
    long a = waits(srv);
    for (int i = 0; i < 50; ++i) PQclear(exec(c, noop.c_str()));
    long b = waits(srv);
    for (int i = 0; i < 50; ++i) PQclear(exec(c, contains.c_str()));
    long e = waits(srv);
    wnoopsrv += static_cast<double>(b - a) / 150;
    wcontsrv += static_cast<double>(e - b) / 150;
  }
  // The statements of one command, where the cluster loads
  // pg_stat_statements (scripts/bench's clusters do); counted with its
  // tracking on, which the timed blocks above ran without.
  double snoop = -1, scont = -1;
  bool counted = value(c, "SELECT current_setting('shared_preload_libraries') ~ 'pg_stat_statements' "
                          "AND (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)") == "t";
  if (counted) {
    PQclear(exec(c, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements"));
    PQclear(exec(c, "ALTER SYSTEM SET pg_stat_statements.track = 'all'"));
    PQclear(exec(c, "SELECT pg_reload_conf()"));
    // (every session, the server's too, takes the setting up between two
    // of its statements: a few commands first)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 5; ++i) PQclear(exec(c, noop.c_str()));
    snoop = statements(c, noop, 20);
    scont = statements(c, contains, 20);
    PQclear(exec(c, "ALTER SYSTEM RESET pg_stat_statements.track"));
    PQclear(exec(c, "SELECT pg_reload_conf()"));
  }

  double m = median(kinds[0].ms), o = median(kinds[1].ms), q = median(kinds[2].ms), p = median(kinds[3].ms);
  auto cpu1 = [](const kind &x) { return x.n ? x.cpu / x.n : 0; };
  std::printf("hand-off as %s on a cluster with fsync %s, medians over %zu each, blocks taken in turn:\n"
              "  mock %.3f ms, no-op %.3f ms (%.2fx), contains %.3f ms (%.2fx the mock, %.2fx the database's"
              " statement %.3f ms)\n"
              "  processor ms a command (server and cluster): mock %.3f, no-op %.3f, contains %.3f, statement %.3f\n"
              "  WAL flushes a command: no-op %.3f, mock %.3f, contains %.3f\n"
              "  no-op beside %zu idle sessions %.3f ms, without %.3f ms\n",
              PQuser(c), durable ? "on" : "off", kinds[0].ms.size(), m, o, o / m, q, q / m, q / p, p, cpu1(kinds[0]),
              cpu1(kinds[1]), cpu1(kinds[2]), cpu1(kinds[3]), wnoop, wmock, wcontains, nidle, median(with), median(without));
  std::printf("  a contains above the no-op: %.3f ms, %.2f mocks\n"
              "  the server's waits for the database a command: no-op %.2f, contains %.2f (%.2f more)\n",
              q - o, (q - o) / m, wnoopsrv, wcontsrv, wcontsrv - wnoopsrv);
  if (snoop >= 0)
    std::printf("  statements a command (the caller's and the servers', at every depth): no-op %.1f, "
                "contains %.1f\n", snoop, scont);
  figure((pre + "contains_above_noop_mocks").c_str(), (q - o) / m, "<=2.5");
  figure((pre + "contains_extra_server_waits").c_str(), wcontsrv - wnoopsrv, "<=2");
  if (snoop >= 0) {
    figure((pre + "noop_statements").c_str(), snoop, "-");
    figure((pre + "contains_statements").c_str(), scont, "-");
  }
  figure((pre + "noop_p50_ms").c_str(), o, durable ? "<=1.5x" : "<=1.4x", m);
  figure((pre + "contains_p50_ms").c_str(), q, "<=4.5x", m);
  figure((pre + "contains_vs_statement_p50_ms").c_str(), q, "-", p);
  figure((pre + "noop_cpu_ms").c_str(), cpu1(kinds[1]), "-", cpu1(kinds[0]));
  figure((pre + "contains_cpu_ms").c_str(), cpu1(kinds[2]), "-", cpu1(kinds[3]));
  if (durable) figure("durable_noop_wal_flushes", wnoop, "<=0.2", wmock);
  // (a contains writes only its result table, which is not logged)
  if (durable) figure("durable_contains_wal_flushes", wcontains, "-", wmock);
  figure((pre + "noop_190_idle_extra_ms").c_str(), median(with) - median(without), "<=0.1");
  if (hostile) {
    std::printf("  beside a login that takes every advisory key it sees and locks every relation by its"
                " id: no-op %.2f ms (%.2f without), contains %.2f ms (%.2f without)\n",
                median(hnoop[1]), median(hnoop[0]), median(hcont[1]), median(hcont[0]));
    figure((pre + "noop_hostile_p50_ms").c_str(), median(hnoop[1]), "<=1.2x", median(hnoop[0]));
    figure((pre + "contains_hostile_p50_ms").c_str(), median(hcont[1]), "<=1.2x", median(hcont[0]));
    PQclear(exec(admin, "DROP ROLE IF EXISTS kbench_hostile"));
  }
  PQclear(exec(own, "DROP SCHEMA kbench_mock CASCADE"));
  if (admin) PQfinish(admin);
}

}  // namespace

int main(int argc, char **argv) {
  const char *other = std::getenv("KES_BENCH_VEKSRV");
  std::string prog = argc > 1 ? argv[1] : other && *other ? other : KES_VEKSRV;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("KESTRIN_HOME", KES_SOURCE_DIR, 0);  // the server's message file
  int n = argc > 2 ? std::atoi(argv[2]) : 500;
  int idle = argc > 3 ? std::atoi(argv[3]) : 20;
  const char *u = std::getenv("PGUSER");
  const char *d = std::getenv("PGDATABASE");
  if (!d) {
    std::fprintf(stderr, "set the PG environment (PGHOST, PGDATABASE, PGUSER)\n");
    return 1;
  }
  std::string user = std::string(u ? u : "kestrin") + "@" + d;
  std::string logpath = "/tmp/kes-bench-veksrv-" + std::to_string(getpid()) + ".log";

  pid_t pid = startsrv(prog, user, logpath);
  PGconn *c = PQconnectdb("");
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(c));
    kill(pid, SIGTERM);
    return 1;
  }
  registered(c, 1);

  handoff(c, pid);
  const char *only = std::getenv("KES_BENCH_HANDOFF_ONLY");
  if (only && *only == '1') {
    int st = 0;
    PQclear(exec(c, "CALL dispatcher.submit(21)"));
    reap(pid, &st);
    PQfinish(c);
    std::remove(logpath.c_str());
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 1;
  }

  for (int i = 0; i < 20; ++i) PQclear(exec(c, "CALL dispatcher.submit(201, '2', '40')"));
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = clk::now();
    PGresult *r = exec(c, "CALL dispatcher.submit(201, '2', '40')");
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    if (std::strcmp(PQgetvalue(r, 0, 1), "101") != 0) {
      std::fprintf(stderr, "unexpected reply %s\n", PQgetvalue(r, 0, 1));
      return 1;
    }
    PQclear(r);
  }
  std::sort(ms.begin(), ms.end());
  // The floor beside it: the database's own round trip of a statement that
  // does nothing, from the same client.
  std::vector<double> floor;
  for (int i = 0; i < n; ++i) {
    auto t0 = clk::now();
    PQclear(exec(c, "SELECT 1"));
    floor.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  std::sort(floor.begin(), floor.end());
  std::printf("round trip of add through veksrv over %d commands: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              n, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
  figure("roundtrip_p50_ms", ms[ms.size() / 2], "<=1.0", floor[floor.size() / 2]);
  figure("roundtrip_p90_ms", ms[ms.size() * 9 / 10], "<=2.0", floor[floor.size() * 9 / 10]);

  // Cold: each command reaches a server that has been idle for 5 s.
  // Its peer: the database's own round trip of "SELECT 1" after 5 s idle,
  // which pays the same wake-up of idle processes and cores once.
  std::vector<double> cold, coldfloor, queued, coldqueued;
  auto pair = std::make_unique<floorpair>();
  for (int i = 0; i < 20; ++i) pair->once();
  for (int i = 0; i < n; ++i) queued.push_back(pair->once());
  std::sort(queued.begin(), queued.end());
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    coldqueued.push_back(pair->once());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto t0 = clk::now();
    PQclear(exec(c, "CALL dispatcher.submit(201, '2', '40')"));
    cold.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    t0 = clk::now();
    PQclear(exec(c, "SELECT 1"));
    coldfloor.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  pair.reset();
  std::sort(cold.begin(), cold.end());
  std::sort(coldfloor.begin(), coldfloor.end());
  std::printf("round trip after 5 s idle over %zu commands: median %.2f ms, max %.2f ms; "
              "SELECT 1 after 5 s idle: median %.2f ms\n",
              cold.size(), cold[cold.size() / 2], cold.back(), coldfloor[coldfloor.size() / 2]);
  figure("roundtrip_idle_p50_ms", cold[cold.size() / 2], "<=1.0", coldfloor[coldfloor.size() / 2]);
  std::sort(coldqueued.begin(), coldqueued.end());
  std::printf("floor of a queued round trip (a notification and a lock, no work): median %.3f ms, "
              "after 5 s idle median %.2f ms\n",
              queued[queued.size() / 2], coldqueued[coldqueued.size() / 2]);
  figure("queued_floor_p50_ms", queued[queued.size() / 2], "-");
  figure("queued_floor_idle_p50_ms", coldqueued[coldqueued.size() / 2], "-");

  // The server and its database sessions, idle, beside 150 idle
  // sessions of users (whose backends count too).
  std::vector<PGconn *> users;
  for (int i = 0; i < 150; ++i) {
    PGconn *u = PQconnectdb("application_name=kes_bench_idle");
    if (PQstatus(u) != CONNECTION_OK) {
      PQfinish(u);
      break;
    }
    users.push_back(u);
  }
  std::vector<int> pids = {pid};
  PGresult *r = exec(c, "SELECT pid FROM pg_stat_activity WHERE application_name LIKE 'kestrin%' "
                        "OR application_name = 'kes_bench_idle'");
  for (int i = 0; i < PQntuples(r); ++i) pids.push_back(std::atoi(PQgetvalue(r, i, 0)));
  PQclear(r);
  std::vector<long> before;
  for (int p : pids) before.push_back(ticks(p));
  auto t0 = clk::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  double secs = std::chrono::duration<double>(clk::now() - t0).count();
  double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  double server = 0, sessions = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    double pct = 100.0 * static_cast<double>(ticks(pids[i]) - before[i]) / hz / secs;
    (i == 0 ? server : sessions) += pct;
  }
  std::printf("idle over %.0f s: veksrv %.2f %%, its 2 database sessions and %zu idle ones %.2f %%, "
              "together %.2f %% of one core\n",
              secs, server, users.size(), sessions, server + sessions);
  for (PGconn *u : users) PQfinish(u);
  figure("idle_cpu_pct", server + sessions, "<0.2");

  double cpu1 = 0, cpu2 = 0;
  double one = throughput(20, 5, c, {pid}, &cpu1);
  std::printf("20 sessions, one server: %.0f commands/s, %.3f processor ms a command "
              "(database sessions and server)\n", one, cpu1);
  figure("cmds_per_s_1srv", one, ">=1668");
  figure("cpu_ms_per_cmd_1srv", cpu1, "-");
  std::string logpath2 = logpath + ".2";
  pid_t pid2 = startsrv(prog, user, logpath2);
  registered(c, 2);
  double two = throughput(20, 5, c, {pid, pid2}, &cpu2);
  std::printf("20 sessions, two servers: %.0f commands/s, %.3f processor ms a command\n", two, cpu2);
  figure("cmds_per_s_2srv", two, ">=3477");
  figure("cpu_ms_per_cmd_2srv", cpu2, "-");
  PQclear(exec(c, "CALL dispatcher.submit(21)"));
  int st2 = 0;
  PQclear(exec(c, "CALL dispatcher.submit(21)"));
  reap(pid2, &st2);
  std::remove(logpath2.c_str());

  int st = 0;
  reap(pid, &st);
  bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0 && WIFEXITED(st2) && WEXITSTATUS(st2) == 0;

  // Four servers idle in their wait for work, each stopped by SIGTERM: the
  // time from the signal to the process's end.
  std::vector<pid_t> idlers;
  for (int i = 0; i < 4; ++i) idlers.push_back(startsrv(prog, user, logpath + ".i" + std::to_string(i)));
  registered(c, 4);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<double> stops;
  for (size_t i = 0; i < idlers.size(); ++i) {
    auto t0 = clk::now();
    kill(idlers[i], SIGTERM);
    int sti = 0;
    reap(idlers[i], &sti);
    stops.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    ok = ok && WIFEXITED(sti) && WEXITSTATUS(sti) == 0;
    std::remove((logpath + ".i" + std::to_string(i)).c_str());
  }
  std::printf("idle servers stopped by SIGTERM in %.0f, %.0f, %.0f and %.0f ms\n", stops[0], stops[1],
              stops[2], stops[3]);
  figure("stop_idle_max_ms", *std::max_element(stops.begin(), stops.end()), "<=500");
  PQfinish(c);
  std::remove(logpath.c_str());
  return ok ? 0 : 1;
}
