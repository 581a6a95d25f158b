// What the database's check of DDL costs a role that never uses the
// servers: pairs of CREATE TEMP TABLE and DROP TABLE, as such a role sends
// them, with the event triggers the install made and with them disabled
// (the peer), in alternating rounds on one session each, so that a busy
// machine slows both alike. The figure is the time with the triggers over
// the time without. Needs the superuser postgres of the cluster, to
// disable and enable the triggers. A second figure is bulk DDL as an
// application's migration sends it: kTables tables in a schema of the
// role's, each with a key, an index and a foreign key. A third is a
// restore of such a role's schema: pg_restore of a dump of kRestored small
// tables, each with its owner, a key, an index and one row.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchdb.h"

namespace {

constexpr int kPairs = 300;
constexpr int kRounds = 7;
constexpr int kTables = 3000;
constexpr int kBulkRounds = 3;
constexpr int kRestored = 2000;
constexpr int kRestoreRounds = 5;

PGconn *open(const char *user) {
  const char *keys[] = {"user", nullptr};
  const char *vals[] = {user, nullptr};
  PGconn *c = PQconnectdbParams(keys, vals, 0);
  if (PQstatus(c) != CONNECTION_OK) benchdb::die(PQerrorMessage(c));
  return c;
}

void exec(PGconn *c, const std::string &sql) {
  PGresult *r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
    benchdb::die(sql + ": " + PQerrorMessage(c));
  PQclear(r);
}

// Milliseconds for kPairs pairs, each statement a round trip of its own.
double pairs(PGconn *c) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    exec(c, "CREATE TEMP TABLE kes_ddl_t (a integer)");
    exec(c, "DROP TABLE kes_ddl_t");
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds to make kTables tables in a new schema, each with a key, an
// index and a foreign key, each statement a round trip of its own; the
// schema goes again afterwards (not timed).
double bulk(PGconn *c) {
  exec(c, "CREATE SCHEMA kes_ddl_s");
  exec(c, "CREATE TABLE kes_ddl_s.parent (id integer PRIMARY KEY)");
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTables; ++i) {
    std::string t = "kes_ddl_s.t" + std::to_string(i);
    exec(c, "CREATE TABLE " + t + " (id integer PRIMARY KEY, p integer REFERENCES kes_ddl_s.parent, v text)");
    exec(c, "CREATE INDEX ON " + t + " (v)");
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // A hundred tables a statement: one DROP SCHEMA of them all would take
  // more locks than a transaction may hold.
  for (int i = 0; i < kTables; i += 100) {
    std::string d = "DROP TABLE ";
    for (int j = i; j < std::min(i + 100, kTables); ++j)
      d += (j > i ? ", kes_ddl_s.t" : "kes_ddl_s.t") + std::to_string(j);
    exec(c, d);
  }
  exec(c, "SET client_min_messages = warning");
  exec(c, "DROP SCHEMA kes_ddl_s CASCADE");
  return ms;
}

// Drops the schema of kRestored tables, a hundred tables a statement.
void unrestore(PGconn *c) {
  for (int i = 0; i < kRestored; i += 100) {
    std::string d = "DROP TABLE IF EXISTS ";
    for (int j = i; j < std::min(i + 100, kRestored); ++j)
      d += (j > i ? ", kes_ddl_r.t" : "kes_ddl_r.t") + std::to_string(j);
    exec(c, d);
  }
  exec(c, "SET client_min_messages = warning");
  exec(c, "DROP SCHEMA IF EXISTS kes_ddl_r CASCADE");
}

// The CPU time, in clock ticks, of the cluster's backends that ended, as
// their postmaster (pm) counts them once it has reaped them: a restore's
// backend is counted when it ends. On a busy machine the restore's wall
// time swings with the load of others; the time its backend computed
// hardly does.
long reaped(pid_t pm) {
  std::ifstream f("/proc/" + std::to_string(pm) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> v{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (v.size() < 15) benchdb::die("cannot read the postmaster's times");
  return std::stol(v[13]) + std::stol(v[14]);  // cutime, cstime
}

// The postmaster of the backend serving c.
pid_t postmaster(PGconn *c) {
  std::ifstream f("/proc/" + std::to_string(PQbackendPID(c)) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid;
  fields >> state >> ppid;
  return static_cast<pid_t>(std::stol(ppid));
}

struct Restored {
  double ms;   // wall time
  long ticks;  // its backend's CPU
};

// A pg_restore, as the role, of the dump of its schema of kRestored tables
// (each statement the restore sends a round trip of its own): its wall
// time, and its backend's CPU, counted once the postmaster reaped it (its
// process, which watch finds by the restore's application name, is gone).
// The schema goes again afterwards (not timed).
Restored restore(PGconn *c, PGconn *watch, pid_t pm, const std::string &cmd, int round) {
  const std::string app = "kes_bench_restore_" + std::to_string(round);
  long before = reaped(pm);
  std::atomic<bool> done{false};
  std::atomic<long> backend{0};
  std::thread finder([&] {
    const char *p[] = {app.c_str()};
    while (!done && backend == 0) {
      PGresult *r = PQexecParams(watch, "SELECT pid FROM pg_stat_activity WHERE application_name = $1", 1,
                                 nullptr, p, nullptr, nullptr, 0);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) backend = std::stol(PQgetvalue(r, 0, 0));
      PQclear(r);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(("PGAPPNAME=" + app + " " + cmd).c_str()) != 0) benchdb::die("the restore failed: " + cmd);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  finder.join();
  if (backend == 0) benchdb::die("the restore's backend was never seen");
  for (int i = 0; i < 5000 && (kill(static_cast<pid_t>(backend), 0) == 0 || errno == EPERM); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  long ticks = reaped(pm) - before;
  unrestore(c);
  return {ms, ticks};
}

}  // namespace

int main() {
  PGconn *su = open("postgres");
  const std::string role = "kes_bench_ddl";
  auto drop = [&] {
    exec(su, "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role + "') THEN "
             "EXECUTE 'DROP OWNED BY " + role + "'; EXECUTE 'DROP ROLE " + role + "'; END IF; END $$");
  };
  drop();
  exec(su, "CREATE ROLE " + role + " LOGIN");
  exec(su, "GRANT TEMPORARY, CREATE ON DATABASE " + std::string(PQdb(su)) + " TO " + role);
  std::string allow = KES_SOURCE_DIR "/scripts/pgcluster allow " + role + " >/dev/null 2>&1";
  if (std::system(allow.c_str()) != 0) {
  }
  PGconn *c = open(role.c_str());
  // Every event trigger of the install's check.
  auto triggers = [&](const char *how) {
    PGresult *r = PQexec(su, "SELECT evtname FROM pg_event_trigger WHERE evtname LIKE 'kes\\_index\\_%'");
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) == 0) benchdb::die("no event triggers of the check");
    for (int i = 0; i < PQntuples(r); ++i)
      exec(su, std::string("ALTER EVENT TRIGGER ") + PQgetvalue(r, i, 0) + " " + how);
    PQclear(r);
  };
  pairs(c);  // the session's caches warm
  std::vector<double> on, off;
  for (int r = 0; r < kRounds; ++r) {
    triggers("DISABLE");
    off.push_back(pairs(c));
    triggers("ENABLE");
    on.push_back(pairs(c));
  }
  std::vector<double> bon, boff;
  for (int r = 0; r < kBulkRounds; ++r) {
    triggers("DISABLE");
    boff.push_back(bulk(c));
    triggers("ENABLE");
    bon.push_back(bulk(c));
  }
  // The dump: the role's schema of small tables, made once (triggers on).
  const std::string dump = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/kes_bench_ddl_" + std::to_string(getpid()) + ".dump";
  triggers("ENABLE");
  unrestore(c);
  exec(c, "CREATE SCHEMA kes_ddl_r");
  exec(c, "DO $$ BEGIN FOR i IN 0 .. " + std::to_string(kRestored - 1) + " LOOP "
          "EXECUTE format('CREATE TABLE kes_ddl_r.t%s (id integer PRIMARY KEY, v text)', i); "
          "EXECUTE format('CREATE INDEX ON kes_ddl_r.t%s (v)', i); "
          "EXECUTE format('INSERT INTO kes_ddl_r.t%s VALUES (1, ''one'')', i); END LOOP; END $$");
  const std::string db = PQdb(su);
  if (std::system(("pg_dump -Fc -U " + role + " -d " + db + " -n kes_ddl_r -f " + dump).c_str()) != 0)
    benchdb::die("pg_dump failed");
  unrestore(c);
  const std::string cmd = "pg_restore -U " + role + " -d " + db + " " + dump;
  const pid_t pm = postmaster(su);
  PGconn *watch = open("postgres");
  std::vector<double> ron, roff, con, coff;
  for (int r = 0; r < kRestoreRounds; ++r) {
    triggers("DISABLE");
    Restored off = restore(c, watch, pm, cmd, 2 * r);
    triggers("ENABLE");
    Restored on = restore(c, watch, pm, cmd, 2 * r + 1);
    roff.push_back(off.ms), coff.push_back(static_cast<double>(off.ticks));
    ron.push_back(on.ms), con.push_back(static_cast<double>(on.ticks));
  }
  std::remove(dump.c_str());
  PQfinish(watch);
  triggers("ENABLE");
  PQfinish(c);
  drop();
  PQfinish(su);
  std::sort(on.begin(), on.end());
  std::sort(off.begin(), off.end());
  double a = on[on.size() / 2], b = off[off.size() / 2];
  std::printf("%d CREATE TEMP TABLE/DROP pairs, median of %d rounds: %.1f ms with the triggers, %.1f ms "
              "without\n",
              kPairs, kRounds, a, b);
  std::printf("figure\tddl_pairs_ratio\t%.3f\t-\t<=1.2\n", a / b);
  std::printf("figure\tddl_pairs_ms\t%.1f\t%.1f\t-\n", a, b);
  std::sort(bon.begin(), bon.end());
  std::sort(boff.begin(), boff.end());
  double ba = bon[bon.size() / 2], bb = boff[boff.size() / 2];
  std::printf("%d tables with a key, an index and a foreign key, median of %d rounds: %.1f ms with the "
              "triggers, %.1f ms without\n",
              kTables, kBulkRounds, ba, bb);
  std::printf("figure\tddl_tables_ratio\t%.3f\t-\t<=1.2\n", ba / bb);
  std::printf("figure\tddl_tables_ms\t%.1f\t%.1f\t-\n", ba, bb);
  std::sort(ron.begin(), ron.end());
  std::sort(roff.begin(), roff.end());
  double ra = ron[ron.size() / 2], rb = roff[roff.size() / 2];
  std::printf("pg_restore of %d tables with an owner, a key, an index and a row, median of %d rounds: %.1f ms "
              "with the triggers, %.1f ms without\n",
              kRestored, kRestoreRounds, ra, rb);
  std::printf("figure\tddl_restore_ratio\t%.3f\t-\t<=1.2\n", ra / rb);
  std::printf("figure\tddl_restore_ms\t%.1f\t%.1f\t-\n", ra, rb);
  std::sort(con.begin(), con.end());
  std::sort(coff.begin(), coff.end());
  double ca = con[con.size() / 2], cb = coff[coff.size() / 2];
  std::printf("the restore's backend, median of the same rounds: %.0f clock ticks of CPU with the triggers, %.0f "
              "without\n",
              ca, cb);
  std::printf("figure\tddl_restore_cpu_ratio\t%.3f\t-\t<=1.2\n", ca / cb);
  return 0;
}
