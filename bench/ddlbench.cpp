// What the database's check of DDL costs a role that never uses the
// servers: pairs of CREATE TEMP TABLE and DROP TABLE, as such a role sends
// them, with the event triggers the install made and with them disabled
// (the peer), in alternating rounds on one session each, so that a busy
// machine slows both alike. The figure is the time with the triggers over
// the time without. Needs the superuser postgres of the cluster, to
// disable and enable the triggers. A second figure is bulk DDL as an
// application's migration sends it: kTables tables in a schema of the
// role's, each with a key, an index and a foreign key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchdb.h"

namespace {

constexpr int kPairs = 300;
constexpr int kRounds = 7;
constexpr int kTables = 3000;
constexpr int kBulkRounds = 3;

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
  auto triggers = [&](const char *how) {
    for (const char *t : {"kes_index_drop", "kes_index_ddl"})
      exec(su, std::string("ALTER EVENT TRIGGER ") + t + " " + how);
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
  return 0;
}
