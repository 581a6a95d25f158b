// db/install over a running site: it waits for no submitter when it finds
// everything in place, and stops within its lock time-out, in one line
// that names what it waited for, when it must change a table a waiting
// submitter holds open; the doors go on meanwhile.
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

}  // namespace
