// A veksrv process asked to stop while it waits on something outside it: a
// filter program that never ends, and URLs whose servers never answer.
// SIGTERM ends the server at once, with the program's whole group killed,
// the fetches given up and nothing left in its temporary directory; an
// interrupt or a withdrawal of the command answers it as interrupted, and
// the server goes on. A server killed outright leaves its marker and its
// folder (with a copy of the document it was converting), and the next
// server of the machine removes them and nothing else. (A translator that
// never ends is stopped the same way: textload_db_test.)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/pipe/httpsrv.h"
#include "tests/fixtures/pipe/mixfix.h"
#include "tests/fixtures/query/boats.h"
#include "tests/fixtures/server/procfix.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;
using procfix::entries;
using procfix::gone;

// The names in a folder, sorted.
std::vector<std::string> names(const std::string &dir) {
  std::vector<std::string> v = mixfix::Scratch::list(dir);
  std::sort(v.begin(), v.end());
  return v;
}

// How a command is told to stop.
enum How { SIGNAL, INTERRUPT, WITHDRAW };
const char *const kHow[] = {"SIGTERM", "interrupt", "withdrawal"};

struct Stopping : ::testing::Test {
  pgtest::Database db;
  mixfix::Scratch home{"kes-stophome"};
  std::unique_ptr<Conn> c;
  // Where the programs say that they run: "<program id> <child id>".
  std::string sign;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    ASSERT_EQ(symlink(KES_SOURCE_DIR "/messages", (home.dir + "/messages").c_str()), 0);
    ASSERT_EQ(mkdir((home.dir + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home.dir + "/run").c_str(), 0755), 0);
    sign = home.dir + "/run/hang";
    // A filter program that never ends, with a child of its own in its
    // group; it says so once both run.
    mixfix::script(home.dir + "/bin/hang.sh",
                   "sleep 1000 &\n"
                   "echo \"$$ $!\" > \"$KESTRIN_HOME/run/hang.part\"\n"
                   "mv \"$KESTRIN_HOME/run/hang.part\" \"$KESTRIN_HOME/run/hang\"\n"
                   "wait");
    ASSERT_TRUE(pgtest::give(home.dir));
    c = std::make_unique<Conn>(db.name);
  }
  void start(pgtest::Server &srv) {
    mixfix::Env envhome("KESTRIN_HOME", home.dir.c_str());
    boats::start(srv, db);
    ASSERT_TRUE(srv.ready()) << srv.out();
  }
  // A policy of two documents read through the program above, which may
  // run two minutes on each.
  void filterpolicy(const std::string &pol) {
    std::string s = "stop" + pol;
    c->one("CREATE SCHEMA " + s);
    c->one("CREATE TABLE " + s + ".docs (id integer PRIMARY KEY, body varchar(200))");
    c->one("INSERT INTO " + s + ".docs VALUES (1, 'first words'), (2, 'second words')");
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type) VALUES (" + pol + ", 'P" + pol + "', '" + s +
           "', 'DOCS', 'BODY', 1, 'ID', 2)");
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (" + pol +
           "3, 'F" + pol + "', 3, 4), (" + pol + "7, 'E" + pol + "', 7, 1)");
    c->one("INSERT INTO dr$preference_attribute VALUES (" + pol + "3, 'PROGRAM', 'hang.sh', 1), (" +
           pol + "3, 'PROGRAM_TIMEOUT', '120', 2)");
    c->one("INSERT INTO dr$policy_preference VALUES (" + pol + ", 3, " + pol + "3), (" + pol + ", 7, " +
           pol + "7)");
  }
  // Begins the policy's index and posts its populate; the message id.
  int populate(const std::string &pol) {
    EXPECT_EQ(pgtest::submit(*c, 10, {pol, "1", "1", "C"}, 60).code, 101);
    return pgtest::post(*c, 11, {pol, "1", "1", "1", "C"});
  }
  // Tells the command id to stop, and checks that it was answered as
  // interrupted (for a withdrawal, that the server says so).
  void stop(pgtest::Server &srv, How how, int id) {
    if (how == SIGNAL) {
      kill(srv.pid, SIGTERM);
      EXPECT_EQ(srv.wait(30), 0) << srv.log();
    } else if (how == INTERRUPT) {
      c->one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
    } else {
      std::string err = c->fails("CALL dispatcher.wait_reply($1::integer, 1)", {std::to_string(id)});
      EXPECT_NE(err.find("(state in service): withdrawn"), std::string::npos) << err;
      EXPECT_TRUE(srv.waitlog("DRG-50707: message " + std::to_string(id) + " was interrupted"))
          << srv.log();
      return;
    }
    Reply r = pgtest::await(*c, id, 30);
    EXPECT_EQ(r.code, 102);
    EXPECT_NE(r.arg(1).find("DRG-50707: message " + std::to_string(id) + " was interrupted"),
              std::string::npos)
        << r.arg(1);
    // And why.
    EXPECT_NE(r.arg(1).find(how == SIGNAL ? "DRG-10568: its server was told to stop (signal 15)"
                                          : "DRG-10569: its sender called dispatcher.interrupt"),
              std::string::npos)
        << r.arg(1);
    // A populate is taken up again with the qualifier R.
    if (how == SIGNAL) {
      EXPECT_NE(r.arg(1).find("DRG-10571: send the populate again once a server runs, with the qualifier R"),
                std::string::npos)
          << r.arg(1);
    }
  }
  // After the server went on: it still serves, and ends when told.
  void goeson(pgtest::Server &srv) {
    EXPECT_EQ(pgtest::submit(*c, 201, {"2", "40"}).arg(3), "42");
    EXPECT_EQ(pgtest::submit(*c, 21).code, 101);
    EXPECT_EQ(srv.wait(30), 0) << srv.log();
  }
  std::string requests() {
    return c->one("SELECT count(*) FROM svcq.request WHERE svctype = 'INDEX_SVC'").value_or("?");
  }
};

// A filter program that never ends (found on a new user's server holding it
// 237 s after SIGTERM, and running on after it).
TEST_F(Stopping, AFilterProgramIsKilledWhenItsCommandStops) {
  for (How how : {SIGNAL, INTERRUPT, WITHDRAW}) {
    SCOPED_TRACE(kHow[how]);
    unlink(sign.c_str());
    std::string pol = std::to_string(1981 + how);
    filterpolicy(pol);
    pgtest::Server srv;
    start(srv);
    int id = populate(pol);
    ASSERT_TRUE(pgtest::until([&] { return access(sign.c_str(), F_OK) == 0; }, 60)) << srv.log();
    pid_t prog = 0, kid = 0;
    std::ifstream(sign) >> prog >> kid;
    ASSERT_GT(kid, 0);
    stop(srv, how, id);
    // The program and its child are killed, and the document that stopped
    // is no unreadable one.
    EXPECT_TRUE(pgtest::until([&] { return gone(prog) && gone(kid); }, 20)) << prog << " " << kid;
    EXPECT_EQ(requests(), "0");
    if (how != SIGNAL) goeson(srv);
    // Nothing is left: no marker, no folder, no copy of a document.
    EXPECT_EQ(names(srv.dir), (std::vector<std::string>{"server.log", "stdout.txt"}));
    if (!gone(kid)) kill(kid, SIGKILL);
  }
}

// URLs whose servers accept and never answer (found holding a server 5 min
// 48 s after SIGTERM with 200 of them): the fetches are given up, their
// threads end and their sockets are closed.
TEST_F(Stopping, URLFetchesAreGivenUpWhenTheirCommandStops) {
  httpsrv::server web{"127.0.0.1", 600};
  std::vector<httpsrv::response> silent{{"", true}};
  web.script("/ok", httpsrv::reply(200, "fine words"));
  c->one("CREATE SCHEMA stopurl");
  c->one("CREATE TABLE stopurl.pages (id integer PRIMARY KEY, url varchar(200))");
  c->one("CREATE TABLE stopurl.one (id integer PRIMARY KEY, url varchar(200))");
  for (int i = 1; i <= 200; ++i) {
    web.script("/s" + std::to_string(i), silent);
    c->one("INSERT INTO stopurl.pages VALUES ($1::integer, $2)",
           {std::to_string(i), web.base() + "/s" + std::to_string(i)});
    c->one("INSERT INTO stopurl.one VALUES ($1::integer, $2)", {std::to_string(i), web.base() + "/ok"});
  }
  // A policy of the table's addresses, with a timeout (an hour) that no
  // wait here may run into.
  auto policy = [&](const std::string &pol, const std::string &table) {
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'U' || $1, 'STOPURL',"
           " $2, 'URL', 1, 'ID', 2)",
           {pol, table});
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id)"
           " VALUES ($1::integer * 10 + 1, 'US' || $1, 1, 4), ($1::integer * 10 + 7, 'UE' || $1, 7, 1)",
           {pol});
    c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer * 10 + 1, 'TIMEOUT', '3600', 1)",
           {pol});
    c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 1, $1::integer * 10 + 1),"
           " ($1::integer, 7, $1::integer * 10 + 7)",
           {pol});
  };
  for (How how : {SIGNAL, INTERRUPT, WITHDRAW}) {
    SCOPED_TRACE(kHow[how]);
    std::string pol = std::to_string(1985 + how), warm = std::to_string(1990 + how);
    policy(pol, "PAGES");
    policy(warm, "ONE");
    pgtest::Server srv;
    start(srv);
    const std::string proc = "/proc/" + std::to_string(srv.pid);
    // An index of as many pages that answer, so that whatever a populate
    // keeps for the next one (a connection's reading thread) is there before
    // the threads and descriptors are counted.
    for (int code : {10, 11, 29}) {
      std::vector<std::optional<std::string>> a = {warm, "1", "1", "C"};
      if (code == 11) a = {warm, "1", "1", "1", "C"};
      if (code == 29) a = {warm, "1", "C"};
      ASSERT_EQ(pgtest::submit(*c, code, a, 60).code, 101) << srv.log();
    }
    ASSERT_EQ(pgtest::submit(*c, 10, {pol, "1", "1", "C"}, 60).code, 101) << srv.log();
    const int threads = entries(proc + "/task"), fds = entries(proc + "/fd");
    size_t before = web.requests().size();
    int id = pgtest::post(*c, 11, {pol, "1", "1", "1", "C"});
    // The fetches under way (eight at once) have reached the web server.
    ASSERT_TRUE(pgtest::until([&] { return web.requests().size() >= before + 8; }, 60)) << srv.log();
    stop(srv, how, id);
    EXPECT_EQ(requests(), "0");
    if (how != SIGNAL) {
      EXPECT_EQ(entries(proc + "/task"), threads);
      EXPECT_EQ(entries(proc + "/fd"), fds);
      goeson(srv);
    }
    EXPECT_EQ(names(srv.dir), (std::vector<std::string>{"server.log", "stdout.txt"}));
  }
}

// A server killed outright while it converts a document leaves its marker
// and its folder, with the copy of the document in it; the next server of
// the same machine (the same temporary directory) removes both, and
// nothing that is not a dead server's.
TEST_F(Stopping, TheNextServerSweepsWhatAKilledOneLeft) {
  filterpolicy("1988");
  pgtest::Server srv;
  start(srv);
  populate("1988");
  ASSERT_TRUE(pgtest::until([&] { return access(sign.c_str(), F_OK) == 0; }, 60)) << srv.log();
  pid_t prog = 0, kid = 0;
  std::ifstream(sign) >> prog >> kid;
  const std::string marker = srv.marker(), folder = srv.tmp();
  std::string copy;
  for (const std::string &d : names(folder))
    for (const std::string &f : names(folder + "/" + d))
      if (f == "drbin") copy = pgtest::slurp(folder + "/" + d + "/" + f);
  EXPECT_EQ(copy, "first words");
  kill(srv.pid, SIGKILL);
  EXPECT_EQ(srv.wait(), 128 + SIGKILL);
  // The program goes with its server.
  EXPECT_TRUE(pgtest::until([&] { return gone(prog); }, 20)) << prog;
  if (kid > 0 && !gone(kid)) kill(kid, SIGKILL);
  struct stat sb;
  ASSERT_EQ(stat(marker.c_str(), &sb), 0);
  ASSERT_EQ(stat(folder.c_str(), &sb), 0);

  // Beside them: a marker of a process that runs (this test), one whose
  // text names another process, a folder that is no server's, and the
  // folder of a server whose marker went with a second signal.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  char live[32], other[32], lone[32];
  snprintf(live, sizeof live, "VEK%X.TMP", static_cast<unsigned>(getpid()));
  snprintf(other, sizeof other, "VEK%X.TMP", static_cast<unsigned>(dead));
  // The lone folder's process must surely be gone, whatever else runs on
  // the machine: no process ever gets the id the kernel's limit names.
  unsigned never = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> never;
  ASSERT_GT(never, 1u);
  snprintf(lone, sizeof lone, "VEK%X.DIR", never);
  std::ofstream(srv.dir + "/" + live) << "-pid " << getpid() << " veksrv73 ";
  std::ofstream(srv.dir + "/" + other) << "-pid 1 veksrv73 ";
  ASSERT_EQ(mkdir((srv.dir + "/drbKEEP12").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((srv.dir + "/" + lone).c_str(), 0700), 0);
  ASSERT_TRUE(pgtest::give(srv.dir));

  // The next server, in the same folder.
  unlink(srv.logpath.c_str());
  srv.status = -1;
  start(srv);
  EXPECT_NE(stat(marker.c_str(), &sb), 0);
  EXPECT_NE(stat(folder.c_str(), &sb), 0);
  EXPECT_NE(stat((srv.dir + "/" + lone).c_str(), &sb), 0);
  EXPECT_EQ(pgtest::submit(*c, 21).code, 101);
  EXPECT_EQ(srv.wait(30), 0);
  std::vector<std::string> want = {"drbKEEP12", live, other, "server.log", "stdout.txt"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(srv.dir), want);
}

}  // namespace
