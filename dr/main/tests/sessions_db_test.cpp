// Every session a server opens (its main and transport sessions as it logs
// on, its reader and fence as each opens) is registered as one of the
// servers', where their login acts for nobody at the doors while no user's
// role is set: listed in the cluster's activity while a populate is held
// inside the owner's own view, and after a query wrote his own result
// table. Only a plain session of the login acts for it.
#include <string>

#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Role;
using pgtest::Server;
using pgtest::waitrow;

// The sessions of the servers' login that a server of this database opened,
// by application name, and how many of them are not registered (the servers
// of other tests share the cluster and register in their own databases).
constexpr char kOpened[] =
    "SELECT string_agg(DISTINCT a.application_name, ' ' ORDER BY a.application_name)"
    " || ' unregistered ' || count(*) FILTER (WHERE f.pid IS NULL)"
    "  FROM pg_stat_activity a LEFT JOIN dr_utl.fenced_session f"
    "    ON f.pid = a.pid AND f.started = a.backend_start"
    " WHERE a.usename = current_user AND a.datname = current_database()"
    "   AND a.application_name LIKE 'kestrin%'";

TEST(Sessions, EverySessionAServerOpensStandsForNobody) {
  Role bob("sessbob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  const std::string b = bob.name;
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + b);
  c.one("SELECT dr_utl.join_user($1)", {b});
  Conn cb(db.name, b);
  ASSERT_TRUE(cb.ok());
  // His rows, read through a view that waits at its second row for a lock
  // the test holds (built-in functions only, as the servers read views); and a result table of his own, which the servers
  // write as him on their fence.
  cb.one("CREATE SCHEMA " + b);
  cb.one("CREATE TABLE " + b + ".t (id integer PRIMARY KEY, body text)");
  cb.one("INSERT INTO " + b + ".t SELECT g, 'falcon ' || g FROM generate_series(1, 3) g");
  cb.one("CREATE VIEW " + b + ".v AS SELECT id, body FROM " + b + ".t"
         " WHERE id <> 2 OR pg_advisory_xact_lock_shared(424242)::text = ''");
  cb.one("CREATE TABLE " + b + ".res (textkey varchar(256), score integer, conid integer, curid integer)");
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
        "pol_text_type, pol_key_name, pol_key_type) VALUES (2400, 'V', upper($1), 'V', 'BODY', 8, 'ID', 2)",
        {b});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
        "(24007, 'V_ENGINE', 7, 1)");
  c.one("INSERT INTO dr$policy_preference VALUES (2400, 7, 24007)");

  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  ASSERT_EQ(pgtest::submit(cb, 10, {"2400", "1", "1", "C"}).code, 101) << srv.log();

  // The populate, held inside his view: its reader waits for the lock.
  Conn holder(db.name);
  holder.one("SELECT pg_advisory_lock(424242)");
  int id = pgtest::post(cb, 11, {"2400", "1", "1", "1", "C"});
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitrow(c,
                      "SELECT count(*) FROM pg_stat_activity WHERE usename = current_user"
                      " AND datname = current_database() AND application_name LIKE 'kestrin%'"
                      " AND wait_event = 'advisory'",
                      "1", 60))
      << srv.log();
  EXPECT_EQ(c.one(kOpened), "kestrin kestrin-hold kestrin-reader kestrin-transport unregistered 0");
  holder.one("SELECT pg_advisory_unlock(424242)");
  pgtest::Reply p = pgtest::await(cb, id, 120);
  ASSERT_EQ(p.code, 101) << p.arg(1) << srv.log();
  ASSERT_EQ(pgtest::submit(cb, 29, {"2400", "1", "C"}).code, 101) << srv.log();

  // A query into his own table opens the fence too.
  pgtest::Reply q = pgtest::submit(
      cb, 15, {"2400", "falcon", b + ".res", "0", "0", "0", "0", "0", std::nullopt, "NULL"}, 60);
  ASSERT_EQ(q.code, 101) << q.arg(1) << srv.log();
  EXPECT_EQ(cb.one("SELECT string_agg(textkey, ' ' ORDER BY textkey) FROM " + b + ".res"), "1 2 3");
  EXPECT_EQ(c.one(kOpened), "kestrin kestrin-fence kestrin-hold kestrin-reader kestrin-transport unregistered 0");

  // In such a session the login is nobody at the doors; a plain session
  // of it acts for it.
  Conn own(db.name);
  own.one("SELECT dr_utl.fence_session()");
  EXPECT_EQ(own.fails("SELECT dispatcher.sender()"),
            "this is a session of the servers, which acts for no one while no user's role is set "
            "in it: the doors refuse it");
  EXPECT_EQ(c.one("SELECT dispatcher.sender() = current_user"), "t");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// Two sessions of the servers' login taking on the same user at once (two
// servers serving his first commands): the second waits for the first's
// grant, and both go on as him.
TEST(Sessions, TwoSessionsJoiningOneUserAtOnceBothGoOn) {
  Role carl("sessjoin");
  Database db;
  PGTEST_NEED_DB(db);
  // The watcher stands apart: the activity view holds still within the
  // open transaction of the first.
  Conn first(db.name), second(db.name), watch(db.name);
  first.one("BEGIN");
  first.one("SELECT dr_utl.join_user($1)", {carl.name});
  const char *vals[] = {carl.name.c_str()};
  ASSERT_EQ(PQsendQueryParams(second.c, "SELECT dr_utl.join_user($1)", 1, nullptr, vals, nullptr, nullptr, 0),
            1);
  ASSERT_TRUE(waitrow(watch,
                      "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                          std::to_string(PQbackendPID(second.c)) + " AND wait_event_type = 'Lock'",
                      "1", 60));
  first.one("COMMIT");
  PGresult *r = PQgetResult(second.c);
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  PQclear(r);
  while ((r = PQgetResult(second.c))) PQclear(r);
  second.one("SET ROLE " + carl.name);
  EXPECT_EQ(second.one("SELECT current_user"), carl.name);
}

}  // namespace
