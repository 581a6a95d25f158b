// db/install over a running site: it waits for no submitter when it finds
// everything in place, and stops within its lock time-out, in one line
// that names what it waited for, when it must change a table a waiting
// submitter holds open; the doors go on meanwhile. An install of the same
// tree takes no right away, even for a moment, and drops nothing.
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Reply;
using pgtest::Server;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs db/install on the database; its exit code, and what it said.
int install(const std::string &db, std::string &said) {
  std::string out = "/tmp/kes-install-" + std::to_string(getpid()) + ".err";
  std::string cmd = "PGDATABASE=" + db + " " KES_SOURCE_DIR "/db/install 2>" + out;
  int rc = system(cmd.c_str());
  said = pgtest::slurp(out);
  std::remove(out.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A newer tree that must change the queue of messages (here a column's
// default, which needs the table to itself) goes in beside a submitter
// that waits for a command in service: the submitter holds the queue open
// a slice of its wait at a time, and a door call made meanwhile is
// answered. A session that keeps the queue open for longer (an
// administrator's transaction left open) holds the install at most its
// time-out: it stops in one line that names the table, and changes nothing
// past it. Run again beside a waiting submitter, an install of the same
// tree finds all in place.
TEST(Install, OverARunningSiteWaitsForNoSubmitter) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  auto nodefault = [&] { c.one("ALTER TABLE dispatcher.message ALTER COLUMN submitter DROP DEFAULT"); };
  auto defaulted = [&] {
    return c.one("SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d JOIN pg_attribute a"
                 " ON a.attrelid = d.adrelid AND a.attnum = d.adnum"
                 " WHERE d.adrelid = 'dispatcher.message'::regclass AND a.attname = 'submitter'")
        .value_or("none");
  };
  nodefault();
  // (two servers: one serves the sleep, the other the door call)
  Server srv, other;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  other.start({"-user", db.user(), "-logfile", other.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(other.ready()) << other.out();

  Conn s(db.name);
  std::string spid = s.one("SELECT pg_backend_pid()").value_or("");
  std::atomic<int> code{0};
  auto nap = [&] {
    ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.message WHERE state = 'S'", "1", 60));
    ASSERT_TRUE(pgtest::waitrow(c, "SELECT wait_event_type FROM pg_stat_activity WHERE pid = $1::integer",
                                "Lock", 60, {spid}));
  };
  auto wake = [&] {
    auto id = c.one("SELECT id FROM dispatcher.message WHERE command = 200");
    ASSERT_TRUE(id);
    c.one("CALL dispatcher.interrupt($1::integer)", {*id});
  };
  std::string said;
  Reply add;
  {
    std::thread waiting([&] { code = pgtest::submit(s, 200, {"600"}, 900).code; });
    nap();
    std::thread door([&] {
      Conn d(db.name);
      add = pgtest::submit(d, 201, {"2", "40"}, 120);
    });
    EXPECT_EQ(install(db.name, said), 0) << said;
    door.join();
    EXPECT_EQ(add.arg(3), "42");
    EXPECT_EQ(defaulted(), "pg_backend_pid()");
    EXPECT_EQ(c.one("SELECT state FROM dispatcher.message WHERE command = 200"), "S");
    wake();
    waiting.join();
    EXPECT_EQ(code, 102);
  }

  // An open transaction that read the queue holds it for good.
  nodefault();
  Conn keeper(db.name);
  keeper.one("BEGIN");
  keeper.one("SELECT count(*) FROM dispatcher.message");
  EXPECT_EQ(install(db.name, said), 1) << said;
  EXPECT_TRUE(has(said, "db/install: stopped at 06_dispatcher.sql: it waited 5s for dispatcher.message"))
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(defaulted(), "none");
  keeper.one("ROLLBACK");
  EXPECT_EQ(pgtest::submit(c, 201, {"2", "40"}).arg(3), "42");

  {
    std::thread again([&] { code = pgtest::submit(s, 200, {"600"}, 900).code; });
    nap();
    EXPECT_EQ(install(db.name, said), 0) << said;
    EXPECT_EQ(defaulted(), "pg_backend_pid()");
    EXPECT_EQ(c.one("SELECT state FROM dispatcher.message WHERE command = 200"), "S");
    wake();
    again.join();
  }
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  EXPECT_EQ(other.wait(), 0);
}

// An install of the same tree, watched statement by statement through
// event triggers of the test's own: no right that a role other than the
// owner holds on the database side is taken away at any point (a revoke
// given back later leaves a door shut meanwhile), nothing is dropped but
// the install's own temporary probes, and every routine and relation
// keeps its identity.
TEST(Install, AgainTakesNoRightAwayAndDropsNothing) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn admin(db.name, "postgres");
  ASSERT_TRUE(admin.ok());
  // Every schema, relation and routine of the servers' login, who owns
  // the database: what it holds, and its default rights.
  const char *objects =
      "SELECT 'pg_namespace'::regclass AS cls, n.oid, n.nspacl AS acl, acldefault('n', n.nspowner) AS dflt"
      "  FROM pg_namespace n WHERE n.nspowner = (SELECT datdba FROM pg_database WHERE datname = current_database())"
      " UNION ALL SELECT 'pg_class'::regclass, c.oid, c.relacl,"
      "  acldefault(CASE c.relkind WHEN 'S' THEN 's' ELSE 'r' END::\"char\", c.relowner)"
      "  FROM pg_class c WHERE c.relowner = (SELECT datdba FROM pg_database WHERE datname = current_database())"
      "   AND c.relkind IN ('r', 'v', 'S', 'p', 'm') AND c.relpersistence <> 't'"
      " UNION ALL SELECT 'pg_proc'::regclass, p.oid, p.proacl, acldefault('f', p.proowner)"
      "  FROM pg_proc p WHERE p.proowner = (SELECT datdba FROM pg_database WHERE datname = current_database())";
  admin.one(std::string("CREATE TABLE public.kt_rights AS SELECT o.cls, o.oid, a.grantee, a.privilege_type"
                        " FROM (") + objects + ") o, aclexplode(coalesce(o.acl, o.dflt)) a"
                        " WHERE a.grantee <> (SELECT datdba FROM pg_database WHERE datname = current_database())");
  admin.one(std::string("CREATE TABLE public.kt_ids AS SELECT o.cls, o.oid, pg_describe_object(o.cls, o.oid, 0) AS what"
                        " FROM (") + objects + ") o");
  admin.one("CREATE TABLE public.kt_seen (tag text, what text)");
  admin.one(std::string("CREATE FUNCTION public.kt_lost() RETURNS event_trigger LANGUAGE plpgsql"
                        " SECURITY DEFINER SET search_path = pg_catalog, public AS $f$ BEGIN"
                        " INSERT INTO kt_seen SELECT tg_tag, pg_describe_object(r.cls, r.oid, 0) || ': '"
                        "   || CASE r.grantee WHEN 0 THEN 'PUBLIC' ELSE r.grantee::regrole::text END || ' '"
                        "   || r.privilege_type FROM kt_rights r"
                        "  WHERE NOT EXISTS (SELECT FROM (") + objects + ") o, aclexplode(coalesce(o.acl, o.dflt)) a"
                        "   WHERE (o.cls, o.oid, a.grantee, a.privilege_type) = (r.cls, r.oid, r.grantee, r.privilege_type));"
                        " END $f$");
  admin.one("CREATE FUNCTION public.kt_dropped() RETURNS event_trigger LANGUAGE plpgsql"
            " SECURITY DEFINER SET search_path = pg_catalog, public AS $f$ BEGIN"
            " INSERT INTO kt_seen SELECT tg_tag, d.object_type || ' ' || d.object_identity"
            "   FROM pg_event_trigger_dropped_objects() d WHERE NOT d.is_temporary"
            "    AND position('pg_temp.' IN d.object_identity) = 0;"
            " END $f$");
  admin.one("CREATE EVENT TRIGGER kt_lost ON ddl_command_end EXECUTE FUNCTION public.kt_lost()");
  admin.one("CREATE EVENT TRIGGER kt_dropped ON sql_drop EXECUTE FUNCTION public.kt_dropped()");

  std::string said;
  EXPECT_EQ(install(db.name, said), 0) << said;
  EXPECT_EQ(admin.col("SELECT tag || ': ' || what FROM kt_seen ORDER BY 1"), std::vector<std::string>{});
  admin.one("DROP EVENT TRIGGER kt_lost");
  admin.one("DROP EVENT TRIGGER kt_dropped");
  EXPECT_EQ(admin.col(std::string("SELECT i.what FROM kt_ids i"
                                  " WHERE NOT EXISTS (SELECT FROM (") + objects + ") o"
                                  " WHERE (o.cls, o.oid) = (i.cls, i.oid)) ORDER BY 1"),
            std::vector<std::string>{});
  EXPECT_EQ(admin.one("SELECT count(*) FROM kt_rights WHERE grantee = 0 AND privilege_type = 'EXECUTE'"
                      " AND oid = 'dispatcher.cancel_words()'::regprocedure"),
            "1");
}

// Two users loop commands through a running server while the same tree is
// installed twice: every command is answered, none refused for a right the
// install took away for a moment; and a command posted in a transaction
// kept open meanwhile keeps neither install waiting.
TEST(Install, AgainBesideUsersLoopingCommandsRefusesNone) {
  pgtest::Role ann("ann"), bob("bob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  std::atomic<bool> stop{false};
  struct Tally {
    int answered = 0;
    std::vector<std::string> failed;
  } tally[2];
  auto loop = [&](const std::string &role, Tally &t) {
    Conn u(db.name, role);
    if (!u.ok()) {
      t.failed.push_back("no log-on as " + role);
      return;
    }
    // Past the second install, each goes on until it has a few answers
    // more, so that a door the install left shut would be found.
    int after = 0;
    while (after < 20) {
      if (stop) ++after;
      std::string error;
      Reply r = pgtest::submit(u, 201, {"2", "40"}, 60, &error);
      if (!error.empty() || r.code != 101 || r.arg(3) != "42")
        t.failed.push_back(error.empty() ? "reply " + std::to_string(r.code) : error);
      else
        ++t.answered;
    }
  };
  std::thread a(loop, ann.name, std::ref(tally[0])), b(loop, bob.name, std::ref(tally[1]));
  // Both are answered before the install starts.
  pgtest::until([&] { return tally[0].answered > 0 && tally[1].answered > 0; }, 60);
  // And a caller posts a command in a transaction he keeps open through
  // both installs: what they find made takes no lock that waits for him.
  Conn open(db.name, bob.name);
  open.one("BEGIN");
  int posted = pgtest::post(open, 201, {"2", "40"});
  std::string said;
  EXPECT_EQ(install(db.name, said), 0) << said;
  EXPECT_EQ(said, "");
  EXPECT_EQ(install(db.name, said), 0) << said;
  open.one("COMMIT");
  EXPECT_EQ(pgtest::await(open, posted).arg(3), "42");
  stop = true;
  a.join();
  b.join();
  for (const Tally &t : tally) {
    EXPECT_GE(t.answered, 20);
    EXPECT_EQ(t.failed, std::vector<std::string>{});
  }
  c.one("CALL dispatcher.submit(21)");
  EXPECT_EQ(srv.wait(), 0);
}

}  // namespace
