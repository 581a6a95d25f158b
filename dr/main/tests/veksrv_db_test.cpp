// The server process against the private cluster: start-up and shutdown,
// the commands of the listener, interrupts, personality routing, the marker
// file, option failures and a database that goes away.
#include <sys/stat.h>

#include "tests/fixtures/server/hostile.h"
#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Reply;
using pgtest::Server;
using pgtest::Role;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// add, reverse, an unknown code, numbers that are not numbers, arguments of
// 2000 bytes and more, user text in the log, and a shutdown that leaves
// nothing behind.
TEST(Veksrv, ServesTestCommandsAndShutsDown) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  Conn c(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  // The marker names the process and its personality while it runs.
  EXPECT_EQ(pgtest::slurp(srv.marker()),
            "-pid " + std::to_string(srv.pid) + " veksrv73 -personality dqm");

  Reply add = pgtest::submit(c, 201, {"2", "40"});
  EXPECT_EQ(add.code, 101);
  EXPECT_EQ(add.arg(3), "42");
  std::string id = std::to_string(add.id);
  // The command's end is logged after its reply is sent.
  EXPECT_TRUE(srv.waitlog("End cmd " + id + "\n"));
  std::string log = srv.log();
  EXPECT_TRUE(has(log, "Cmd " + id + ": add, user=")) << log;
  EXPECT_TRUE(has(log, "add 2 + 40 = 42\n"));

  // Numbers: empty and null count as 0; anything that is not a whole
  // number within 32 bits is refused, naming the argument.
  struct {
    std::vector<std::optional<std::string>> in;
    std::string sum;  // or the refused argument's number
  } sums[] = {{{"2147483647", "1"}, "2147483648"},
              {{"-2147483648", "-1"}, "-2147483649"},
              {{" 7 ", ""}, "7"},
              {{std::nullopt, std::nullopt}, "0"},
              {{"12abc", "1"}, "argument 1"},
              {{"1", "1e3"}, "argument 2"},
              {{"x", "40"}, "argument 1"},
              {{"99999999999999999999", "0"}, "argument 1"}};
  for (auto &s : sums) {
    Reply r = pgtest::submit(c, 201, s.in);
    if (s.sum.rfind("argument", 0) == 0) {
      EXPECT_EQ(r.code, 102) << s.sum;
      EXPECT_TRUE(has(r.arg(1), "DRG-50706: message " + std::to_string(r.id) + ": " + s.sum +
                                    " is not a whole number"))
          << r.arg(1);
    } else {
      EXPECT_EQ(r.code, 101) << s.sum;
      EXPECT_EQ(r.arg(3), s.sum);
    }
  }

  std::string big(2000, 'z');
  Reply rev = pgtest::submit(c, 204, {"a", std::nullopt, "ccc", std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, big});
  EXPECT_EQ(rev.code, 101);
  EXPECT_EQ(rev.arg(1), big);
  EXPECT_EQ(rev.arg(8), "ccc");
  EXPECT_EQ(rev.arg(9), "<null>");
  EXPECT_EQ(rev.arg(10), "a");

  // An argument longer than a slot is refused whatever its length, before
  // it is queued (the server refuses one that reaches it, see
  // commands_db_test); the server goes on.
  std::string euro = "\xe2\x82\xac";
  struct {
    std::string arg;
  } toolong[] = {{std::string(2500, 'y')},
                 {std::string(40000, 'x')},
                 {[&] { std::string t; for (int i = 0; i < 11000; ++i) t += euro; return t; }()},
                 {[&] { std::string t; for (int i = 0; i < 667; ++i) t += euro; return t; }()}};
  for (auto &t : toolong) {
    std::string err;
    pgtest::submit(c, 204, {"a", t.arg}, 30, &err);
    EXPECT_TRUE(has(err, "command 204 (reverse): argument 2 holds " + std::to_string(t.arg.size()) + " bytes"))
        << err;
  }
  EXPECT_EQ(pgtest::submit(c, 201, {"1", "1"}).arg(3), "2");

  // A code no server knows is refused at the door; one that reaches a
  // server around it is answered with 50700.
  for (int code : {45, -1}) {
    std::string err;
    pgtest::submit(c, code, {}, 30, &err);
    EXPECT_TRUE(has(err, "command " + std::to_string(code) + " is no command of the servers")) << err;
    Reply unk = pgtest::await(c, pgtest::around(c, code));
    EXPECT_EQ(unk.code, 102);
    EXPECT_TRUE(has(unk.arg(1), "DRG-50700:")) << unk.arg(1);
    EXPECT_TRUE(has(unk.arg(1), "[" + std::to_string(code) + "]")) << unk.arg(1);
    EXPECT_TRUE(has(srv.log(), "Cmd " + std::to_string(unk.id) + ": unknown, user="));
  }

  // A command is logged under its name with the user who sent it.
  Reply named = pgtest::submit(c, 34, {"kestrin", "1", "1", "select 1", "0", "0"});
  EXPECT_EQ(named.code, 101) << named.arg(1);
  EXPECT_TRUE(has(srv.log(), "Cmd " + std::to_string(named.id) + ": rw_parse, user="));
  // The no-op commands answer success.
  for (int code : {17, 18, 19, 23, 24, 30, 31, 35, 40}) EXPECT_EQ(pgtest::submit(c, code).code, 101) << code;
  EXPECT_TRUE(has(srv.log(), "Random Admin Command\n"));

  // A user's text cannot write lines of its own into the log.
  Reply bank = pgtest::submit(c, 30, {"dog\nEnd cmd 424242", "b\x1b[2Jc"});
  EXPECT_EQ(bank.code, 101);
  log = srv.log();
  EXPECT_TRUE(has(log, "query=dog\\nEnd cmd 424242, bank=b\\x1b[2Jc,")) << log;
  EXPECT_FALSE(has(log, "\nEnd cmd 424242"));

  Reply shut = pgtest::submit(c, 21);
  EXPECT_EQ(shut.code, 101);
  EXPECT_EQ(srv.wait(), 0) << srv.out();
  log = srv.log();
  EXPECT_TRUE(has(log, "Shutting down server...\n"));
  EXPECT_TRUE(has(log, "=== Server shutting down ===\n"));
  EXPECT_FALSE(has(log, "=== Server failure ==="));
  EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server"), "0");
  struct stat st;
  EXPECT_NE(stat(srv.marker().c_str(), &st), 0) << "marker left behind";
}

// Sleep, an interrupted sleep, an interrupt for another message, refresh,
// and a submitter that gives up.
TEST(Veksrv, SleepsAndIsInterrupted) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-u", db.user(), "-l", srv.logpath}, db.name);
  Conn c(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  Reply sl = pgtest::submit(c, 200, {"3"});
  EXPECT_EQ(sl.code, 101);
  EXPECT_TRUE(has(srv.log(), "drtlslp(3) begin\n"));

  Reply neg = pgtest::submit(c, 200, {"-1"});
  EXPECT_EQ(neg.code, 102);
  EXPECT_TRUE(has(neg.arg(1), "DRG-50702")) << neg.arg(1);

  // An interrupted command answers an error that says so.
  int id = pgtest::post(c, 200, {"60"});
  ASSERT_TRUE(pgtest::inservice(c, id));
  c.one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
  auto r = c.run("CALL dispatcher.wait_reply($1::integer, 20)", {std::to_string(id)});
  ASSERT_EQ(PQntuples(r), 1);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "102");
  EXPECT_TRUE(has(PQgetvalue(r, 0, 1), "DRG-50707: message " + std::to_string(id) +
                                           " was interrupted"))
      << PQgetvalue(r, 0, 1);
  PQclear(r);
  std::string log = srv.log();
  EXPECT_TRUE(has(log, "drtlslp: interrupted\n"));
  EXPECT_TRUE(has(log, "OOB current mesg id = " + std::to_string(id) + "\n")) << log;

  // A refresh is not answered but ends its command in the log; its submitter
  // stops waiting as soon as the server took it, and it is not run again.
  Reply ref = pgtest::submit(c, 20, {"42"});
  EXPECT_EQ(ref.code, 0);
  EXPECT_EQ(ref.args.size(), 0u);
  EXPECT_TRUE(srv.waitlog("End cmd " + std::to_string(ref.id) + "\n"));
  EXPECT_TRUE(has(srv.log(), "Cmd " + std::to_string(ref.id) + ": refresh, user="));
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message"), "0");

  // A submitter that gives up withdraws its command. In service, it is
  // interrupted (the wait begins once the server has taken it, so that the
  // short timeout cannot run out while it is still queued); ...
  int taken = pgtest::post(c, 200, {"60"});
  ASSERT_TRUE(pgtest::inservice(c, taken));
  std::string err = c.fails("CALL dispatcher.wait_reply($1::integer, 1)", {std::to_string(taken)});
  EXPECT_TRUE(has(err, "got no reply within")) << err;
  EXPECT_TRUE(has(err, "(state in service): withdrawn")) << err;
  EXPECT_TRUE(srv.waitlog("drtlslp: interrupted\n"));
  // A wait inside the caller's own transaction block cannot withdraw the
  // command (its error ends the block, and what it wrote with it): its
  // time-out says so, and the command runs on to its reply.
  int inblock = pgtest::post(c, 200, {"3"});
  ASSERT_TRUE(pgtest::inservice(c, inblock));
  c.one("BEGIN");
  err = c.fails("CALL dispatcher.wait_reply($1::integer, 1)", {std::to_string(inblock)});
  c.one("ROLLBACK");
  EXPECT_TRUE(has(err, "(state in service): not withdrawn, for the wait ran inside a transaction "
                       "block")) << err;
  auto after = c.run("CALL dispatcher.wait_reply($1::integer, 30)", {std::to_string(inblock)});
  ASSERT_EQ(PQntuples(after), 1);
  EXPECT_STREQ(PQgetvalue(after, 0, 0), "101");
  PQclear(after);
  // ... still queued behind another command, it goes: a shutdown that
  // timed out stops nobody later.
  int busy = pgtest::post(c, 200, {"60"});
  ASSERT_TRUE(pgtest::inservice(c, busy));
  pgtest::submit(c, 21, {}, 1, &err);
  EXPECT_TRUE(has(err, "(state queued): withdrawn")) << err;
  c.one("CALL dispatcher.interrupt($1::integer)", {std::to_string(busy)});
  EXPECT_EQ(pgtest::submit(c, 201, {"1", "2"}).arg(3), "3");
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE command = 21"), "0");

  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  EXPECT_EQ(count(srv.log(), "Cmd " + std::to_string(ref.id) + ": refresh, user="), 1u);
}

// A command whose statement runs long (here a user's copy from a view that
// sleeps 90 s) stops when its submitter gives up and when the server is
// told to stop: the server cancels the statement and goes on.
TEST(Veksrv, StopsTheStatementOfAWithdrawnCommand) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("CREATE VIEW slowsrc AS SELECT 'k'::varchar(64) AS textkey, 1 AS score FROM pg_sleep(90)");
  // The copy asleep in the server's fence session (the poll's own short
  // waits sleep too).
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
      " AND datname = current_database() AND query LIKE '%write_as%'";
  for (bool signal : {false, true}) {
    Server srv;
    srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    Reply get = pgtest::submit(c, 46, {"7", "RESULT", "1"});
    ASSERT_EQ(get.code, 101) << get.arg(1);
    int id = pgtest::post(c, 44, {get.arg(4), "slowsrc", "1", "1", "5", "0", "1"});
    ASSERT_TRUE(pgtest::waitrow(c, sleeping, "1")) << srv.log();
    if (!signal) {
      std::string err = c.fails("CALL dispatcher.wait_reply($1::integer, 1)", {std::to_string(id)});
      EXPECT_TRUE(has(err, "(state in service): withdrawn")) << err;
      EXPECT_TRUE(srv.waitlog("DRG-50707: message " + std::to_string(id) + " was interrupted"))
          << srv.log();
      EXPECT_EQ(c.one(sleeping), "0");
      EXPECT_EQ(pgtest::submit(c, 201, {"2", "40"}).arg(3), "42");
      EXPECT_EQ(pgtest::submit(c, 21).code, 101);
    } else {
      kill(srv.pid, SIGTERM);
      auto r = c.run("CALL dispatcher.wait_reply($1::integer, 20)", {std::to_string(id)});
      ASSERT_EQ(PQntuples(r), 1);
      EXPECT_TRUE(has(PQgetvalue(r, 0, 1), "was interrupted")) << PQgetvalue(r, 0, 1);
      PQclear(r);
    }
    EXPECT_EQ(srv.wait(), 0) << srv.log();
    EXPECT_EQ(c.one(sleeping), "0");
  }
}

// A server killed in the middle of a command holds no message: its
// submitter learns at once that the server died, and no other server runs
// the command again.
TEST(Veksrv, SettlesTheMessagesOfAServerThatDied) {
  Database db;
  PGTEST_NEED_DB(db);
  Server doomed, other;
  doomed.start({"-user", db.user(), "-logfile", doomed.logpath, "-personality", "D"}, db.name);
  ASSERT_TRUE(doomed.ready()) << doomed.out();
  Conn c(db.name);
  auto box = c.one("SELECT mbox FROM draserm.server");
  ASSERT_TRUE(box);
  auto id = c.one("CALL dispatcher.post(200, '60', target_mbox => $1)", {*box});
  ASSERT_TRUE(id);
  ASSERT_TRUE(pgtest::inservice(c, atoi(id->c_str())));
  other.start({"-user", db.user(), "-logfile", other.logpath, "-personality", "D"}, db.name);
  ASSERT_TRUE(other.ready()) << other.out();
  kill(doomed.pid, SIGKILL);
  EXPECT_EQ(doomed.wait(), 128 + SIGKILL);
  auto r = c.run("CALL dispatcher.wait_reply($1::integer, 30)", {*id});
  ASSERT_EQ(PQntuples(r), 1);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "102");
  EXPECT_TRUE(has(PQgetvalue(r, 0, 1), "ended while serving message " + *id)) << PQgetvalue(r, 0, 1);
  PQclear(r);
  // An interrupt for it now has nothing to interrupt.
  EXPECT_TRUE(has(c.fails("CALL dispatcher.interrupt($1::integer)", {*id}),
                  "neither queued nor in service"));
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(other.wait(), 0);
  EXPECT_FALSE(has(other.log(), ": sleep, user=")) << other.log();
  EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server"), "0");
}

// A server lives while the backend it registered on does, whatever locks
// anyone else holds. A user who holds advisory locks of every class near
// the servers' own, keyed by the next server numbers (and those numbers
// alone), keeps no server from registering; one who waits for the lock a
// running server once held (and so holds it the moment the server dies)
// keeps no killed server registered. Either way the submitter of the
// command the killed server had in service hears that it ended.
TEST(Veksrv, NoUsersLockHoldsUpTheRegistry) {
  Role bob("holder");
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "held before the servers start" : "waited for while they run");
    Database db;
    PGTEST_NEED_DB(db);
    Conn c(db.name), hb(db.name, bob.name);
    ASSERT_TRUE(hb.ok());
    // Message ids key locks of their own: kept clear of the numbers held.
    c.one("SELECT setval('dispatcher.message_seq', 1000)");
    if (before)
      hb.one("SELECT count(*) FROM generate_series(19280, 19292) cls, generate_series(1, 4) k,"
             " LATERAL (SELECT pg_advisory_lock(cls, k), pg_advisory_lock(k)) l");
    Server doomed, other;
    doomed.start({"-user", db.user(), "-logfile", doomed.logpath, "-personality", "D"}, db.name);
    ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM draserm.server", "1", 60)) << doomed.out();
    ASSERT_TRUE(doomed.ready()) << doomed.out();
    other.start({"-user", db.user(), "-logfile", other.logpath, "-personality", "D"}, db.name);
    ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM draserm.server", "2", 60)) << other.out();
    ASSERT_TRUE(other.ready()) << other.out();
    auto box = c.one("SELECT mbox FROM draserm.server WHERE audsid = 1");
    ASSERT_TRUE(box);
    auto id = c.one("CALL dispatcher.post(200, '60', target_mbox => $1)", {*box});
    ASSERT_TRUE(id);
    ASSERT_TRUE(pgtest::inservice(c, atoi(id->c_str())));
    if (!before) {
      ASSERT_EQ(PQsendQuery(hb.c, "SELECT pg_advisory_lock(19284, 1)"), 1);
    }
    kill(doomed.pid, SIGKILL);
    EXPECT_EQ(doomed.wait(), 128 + SIGKILL);
    auto r = c.run("CALL dispatcher.wait_reply($1::integer, 60)", {*id});
    ASSERT_EQ(PQntuples(r), 1) << PQresultErrorMessage(r);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "102");
    EXPECT_TRUE(has(PQgetvalue(r, 0, 1), "ended while serving message " + *id)) << PQgetvalue(r, 0, 1);
    PQclear(r);
    EXPECT_EQ(c.one("SELECT name FROM draserm.server"), "DRSRV_2");
    EXPECT_EQ(pgtest::submit(c, 201, {"2", "40"}).arg(3), "42");
    EXPECT_EQ(pgtest::submit(c, 21).code, 101);
    EXPECT_EQ(other.wait(), 0);
    while (PGresult *done = PQgetResult(hb.c)) PQclear(done);
  }
}

// Nor does a login the service never enabled hold up a user's commands,
// though it takes every advisory key it sees held, from before the server
// starts to the end, and every relation of the servers' it may name: what
// a submitter waits on and what a server holds while it serves are
// relations of a schema nobody else may use, and no session of the
// server's or of alice's ever waits for a key. Her waiting submit is
// watched twice over (everything she and the server hold then is seen and
// taken as they let go), and her commands after it are answered as before.
TEST(Veksrv, NoUsersLockHoldsUpACommand) {
  Role alice("sender");
  Database db;
  PGTEST_NEED_DB(db);
  pgtest::Hostile hostile{db.name, true};
  ASSERT_TRUE(hostile.ok()) << hostile.says();
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn c(db.name), ca(db.name, alice.name), cw(db.name, alice.name);
  ASSERT_TRUE(ca.ok() && cw.ok());
  std::vector<int> pids = {PQbackendPID(ca.c), PQbackendPID(cw.c)};
  auto spids = c.one("SELECT string_agg(pid::text, ',') FROM pg_stat_activity"
                     " WHERE application_name LIKE 'kestrin%' AND datname = current_database()");
  ASSERT_TRUE(spids);
  for (size_t at = 0, e; at < spids->size(); at = e + 1) {
    e = spids->find(',', at);
    if (e == std::string::npos) e = spids->size();
    pids.push_back(atoi(spids->substr(at, e - at).c_str()));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pgtest::submit(ca, 201, {std::to_string(i), "40"}).arg(3), std::to_string(40 + i));

  // A sleep of hers in service, her submit waiting for its answer.
  const char *args[] = {"200", "600", "60"};
  ASSERT_EQ(PQsendQueryParams(cw.c,
                              "CALL dispatcher.submit($1::integer, $2, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
                              " NULL, NULL, $3::integer)",
                              3, nullptr, args, nullptr, nullptr, 0),
            1);
  ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.message WHERE command = 200 AND state = 'S'",
                              "1", 60))
      << srv.log();
  ASSERT_TRUE(hostile.sync()) << hostile.says();
  ASSERT_TRUE(hostile.sync()) << hostile.says();
  auto nap = ca.one("SELECT id FROM dispatcher.messages WHERE command = 200");
  ASSERT_TRUE(nap);
  ca.one("CALL dispatcher.interrupt($1::integer)", {*nap});
  while (PGresult *r = PQgetResult(cw.c)) {
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(cw.c);
    PQclear(r);
  }
  for (int i = 3; i < 8; ++i) {
    std::string err;
    Reply r = pgtest::submit(ca, 201, {std::to_string(i), "40"}, 60, &err);
    EXPECT_EQ(err, "") << i;
    EXPECT_EQ(r.code, 101) << i;
    EXPECT_EQ(r.arg(3), std::to_string(40 + i));
  }
  ASSERT_TRUE(hostile.sync()) << hostile.says();
  for (int w : hostile.waiters())
    EXPECT_EQ(std::count(pids.begin(), pids.end(), w), 0) << w << " waited for a key " << hostile.says();
  // The hand-off's rows are out of its reach.
  Conn h(db.name, hostile.role.name);
  PGresult *r = h.exec("SELECT 1 FROM dispatcher.hold FOR KEY SHARE", {});
  EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  PQclear(r);
  hostile.halt();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0) << srv.log();
}

// A sender who interrupts her command in a transaction she keeps open
// holds its message, and its server answers it meanwhile: the server
// never waits for her (it waited its lock time-out and died of it), keeps
// the answer, and she reads it once she commits.
TEST(Veksrv, AnInterruptLeftOpenHoldsNoServer) {
  Role alice("opener");
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn c(db.name), ca(db.name, alice.name), co(db.name, alice.name);
  ASSERT_TRUE(ca.ok() && co.ok());
  int id = 0;
  // (a nap that ended before her interrupt came is tried again, longer)
  for (const char *secs : {"3", "20", "120"}) {
    id = pgtest::post(ca, 200, {secs});
    ASSERT_NE(id, 0);
    ASSERT_TRUE(pgtest::inservice(ca, id, 60)) << srv.log();
    co.one("BEGIN");
    PGresult *r = co.exec("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
    bool held = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (held) break;
    co.one("ROLLBACK");
    EXPECT_EQ(pgtest::await(ca, id).code, 101);
    id = 0;
  }
  ASSERT_NE(id, 0);
  ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.reply_message WHERE message_id = $1::integer",
                              "1", 200, {std::to_string(id)}))
      << srv.log();
  EXPECT_EQ(pgtest::submit(ca, 201, {"2", "40"}).arg(3), "42") << srv.log();
  co.one("COMMIT");
  EXPECT_EQ(pgtest::await(ca, id).code, 101);
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE id = $1::integer", {std::to_string(id)}), "0");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0) << srv.log();
}

// An administrator ends a server's sessions one at a time, as a job that
// ends idle sessions would, each while the server serves a command (a nap
// of three seconds, whose checks for an interrupt renew the server's hold
// meanwhile): the command is answered with its result every time. A server
// whose hold session went opens it again and goes on serving; one whose
// transport or work session went answers what it served, and stops with
// one line that says why. Nothing is left in service.
TEST(Veksrv, AnAdministratorEndsEachSessionInTurn) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  struct {
    const char *app;
    bool goes_on;
    const char *says;
  } cases[] = {
      {"kestrin-hold", true, "The hold session was lost: it is opened again\n"},
      {"kestrin-transport", false, "The transport session was lost: the server stops\n"},
      {"kestrin", false, "The work session was lost: the server stops\n"},
  };
  for (const auto &k : cases) {
    Server srv;
    srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    int id = pgtest::post(c, 200, {"3"});
    ASSERT_NE(id, 0);
    ASSERT_TRUE(pgtest::inservice(c, id)) << srv.log();
    EXPECT_EQ(c.one("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                    " WHERE datname = current_database() AND application_name = $1",
                    {k.app}),
              "1");
    Reply r = pgtest::await(c, id, 60);
    EXPECT_EQ(r.code, 101) << k.app << ": " << r.arg(1) << srv.log();
    if (k.goes_on) {
      EXPECT_EQ(pgtest::submit(c, 201, {"2", "40"}).arg(3), "42") << k.app << srv.log();
      EXPECT_EQ(pgtest::submit(c, 21).code, 101);
      EXPECT_EQ(srv.wait(), 0) << srv.log();
    } else {
      EXPECT_EQ(srv.wait(60), 3) << k.app << srv.log();
    }
    EXPECT_TRUE(has(srv.log(), k.says)) << k.app << srv.log();
    EXPECT_EQ(count(srv.log(), "=== Server failure ==="), k.goes_on ? 0u : 1u) << srv.log();
    EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message"), "0") << k.app;
  }
}

// A final reply that meets its sender's withdrawal at one instant (her
// time-out's, which locks the message as the server answers): the server
// keeps its reply rather than wait for her, and once her withdrawal is
// committed nobody reads either. The server's next poll clears both, so
// that nothing of a live server stays in service or withdrawn.
TEST(Veksrv, AReplyThatMeetsAWithdrawalIsCleared) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn c(db.name), x(db.name);
  int id = pgtest::post(c, 200, {"2"});
  ASSERT_NE(id, 0);
  ASSERT_TRUE(pgtest::inservice(c, id)) << srv.log();
  std::string key = std::to_string(id);
  x.one("BEGIN");
  x.one("SELECT 1 FROM dispatcher.message WHERE id = $1::integer FOR NO KEY UPDATE", {key});
  x.one("UPDATE dispatcher.message SET state = 'W' WHERE id = $1::integer", {key});
  ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.reply_message"
                                 " WHERE message_id = $1::integer AND code IN (101, 102)",
                              "1", 60, {key}))
      << srv.log();
  x.one("COMMIT");
  EXPECT_EQ(pgtest::submit(c, 201, {"2", "40"}).arg(3), "42") << srv.log();
  EXPECT_TRUE(pgtest::waitrow(c, "SELECT (SELECT count(*) FROM dispatcher.message) + (SELECT count(*)"
                                 " FROM dispatcher.reply_message)",
                              "0"))
      << srv.log();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0) << srv.log();
}

// A restart of the database ends the sessions of the server and of the
// submitter alike (here they are ended one by one): the next server settles
// the message that was in service, and as nobody is left to read its
// answer, the message and its replies go.
TEST(Veksrv, RemovesTheMessagesNobodyCanReadAnyMore) {
  Database db;
  PGTEST_NEED_DB(db);
  Server doomed, other;
  doomed.start({"-user", db.user(), "-logfile", doomed.logpath, "-personality", "D"}, db.name);
  ASSERT_TRUE(doomed.ready()) << doomed.out();
  Conn c(db.name);
  auto box = c.one("SELECT mbox FROM draserm.server");
  ASSERT_TRUE(box);
  int id = 0;
  std::string pid;
  {
    Conn gone(db.name);
    pid = gone.one("SELECT pg_backend_pid()").value_or("");
    id = pgtest::post(gone, 200, {"60"}, *box);
    ASSERT_TRUE(pgtest::inservice(c, id));
  }
  c.one("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = $1 "
        "AND (application_name LIKE 'kestrin%' OR pid = $2::integer)",
        {db.name, pid});
  EXPECT_EQ(doomed.wait(), 3);
  ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1::integer", "0",
                              20, {pid}));
  other.start({"-user", db.user(), "-logfile", other.logpath, "-personality", "D"}, db.name);
  ASSERT_TRUE(other.ready()) << other.out();
  std::string key = std::to_string(id);
  EXPECT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.message WHERE id = $1::integer", "0",
                              30, {key}));
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.reply_message WHERE message_id = $1::integer", {key}),
            "0");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(other.wait(), 0);
}

// Result tables: handed out with their rights to the user who asked, and
// taken back only for a user who may empty them.
TEST(Veksrv, HandsOutAndTakesBackResultTables) {
  Role alice("alice"), bob("bob");
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  Conn c(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Reply get = pgtest::submit(c, 46, {"7", "RESULT", "2"});
  EXPECT_EQ(get.code, 101);
  std::string tab = get.arg(4);
  EXPECT_FALSE(tab.empty());
  EXPECT_EQ(c.one("SELECT count(*) FROM information_schema.columns WHERE table_name = lower($1) "
                  "AND column_name LIKE 'textkey%'",
                  {tab}),
            "2");
  EXPECT_EQ(pgtest::submit(c, 47, {tab}).code, 101);
  struct {
    std::string table;
    const char *msg;
  } bad[] = {{"no_such_table", "DRG-52012: table no_such_table does not exist"},
             {"a; drop table x", "DRG-52009: "}};
  for (auto &b : bad) {
    Reply rel = pgtest::submit(c, 47, {b.table});
    EXPECT_EQ(rel.code, 102);
    EXPECT_TRUE(has(rel.arg(1), b.msg)) << rel.arg(1);
  }
  // A key count out of range is refused at the door, and by the server
  // when it comes around it.
  std::string err;
  pgtest::submit(c, 46, {"7", "RESULT", "0"}, 30, &err);
  EXPECT_TRUE(has(err, "command 46 (gettab) needs the key column count in argument 3")) << err;
  Reply zero = pgtest::await(c, pgtest::around(c, 46, {"7", "RESULT", "0"}));
  EXPECT_EQ(zero.code, 102);
  EXPECT_TRUE(has(zero.arg(1), "DRG-52005")) << zero.arg(1);

  // A table asked for by one user is hers to fill and read; another user
  // can neither use it nor have the server release it.
  Conn ca(db.name, alice.name), cb(db.name, bob.name);
  Reply mine = pgtest::submit(ca, 46, {"7", "RESULT", "1"});
  ASSERT_EQ(mine.code, 101);
  std::string t = mine.arg(4);
  ca.one("INSERT INTO " + t + " (textkey, score) VALUES ('k', 1)");
  EXPECT_EQ(ca.one("SELECT count(*) FROM " + t), "1");
  EXPECT_TRUE(has(cb.fails("SELECT count(*) FROM " + t), "permission denied"));
  Reply theirs = pgtest::submit(cb, 47, {t});
  EXPECT_EQ(theirs.code, 102);
  EXPECT_TRUE(has(theirs.arg(1), "DRG-52008: user " + bob.name + " may not use table " + t))
      << theirs.arg(1);
  EXPECT_EQ(pgtest::submit(ca, 47, {t}).code, 101);

  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// Users are kept apart end to end: a second user sees, interrupts and stops
// nothing of another's, and may not stop the servers.
TEST(Veksrv, KeepsUsersApart) {
  Role alice("alice"), bob("bob"), boss("boss", "kestrin_admin");
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn ca(db.name, alice.name), cb(db.name, bob.name), cboss(db.name, boss.name);
  ASSERT_TRUE(ca.ok() && cb.ok() && cboss.ok());
  Reply add = pgtest::submit(ca, 201, {"2", "3"});
  EXPECT_EQ(add.arg(3), "5");
  EXPECT_TRUE(has(srv.log(), ": add, user=" + alice.name + "\n")) << srv.log();

  int id = pgtest::post(ca, 200, {"60"});
  ASSERT_TRUE(pgtest::inservice(ca, id));
  EXPECT_EQ(cb.col("SELECT id FROM dispatcher.messages"), std::vector<std::string>{});
  EXPECT_TRUE(has(cb.fails("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)}),
                  "neither queued nor in service"));
  EXPECT_TRUE(has(cb.fails("CALL dispatcher.wait_reply($1::integer, 1)", {std::to_string(id)}),
                  "no message " + std::to_string(id) + " of yours"));
  EXPECT_TRUE(has(cb.fails("SELECT * FROM dispatcher.message"), "permission denied"));
  std::string err;
  pgtest::submit(cb, 21, {}, 5, &err);
  EXPECT_TRUE(has(err, "may not send command 21 (shutdown)")) << err;
  ca.one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
  auto r = ca.run("CALL dispatcher.wait_reply($1::integer, 20)", {std::to_string(id)});
  ASSERT_EQ(PQntuples(r), 1);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "102");
  PQclear(r);

  EXPECT_EQ(pgtest::submit(cboss, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// Word of new work can be lost or come once for many commands; no command is
// stranded for it. A submitter that is cancelled while it waits leaves no
// lock and no message behind, whether its command was in service or queued.
TEST(Veksrv, NeverStrandsACommand) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  Conn c(db.name), b(db.name), d(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  // Queued with no word to the servers: found by the look they make anyway.
  auto id = c.one(
      "INSERT INTO dispatcher.message (id, command, return_address, username, args) "
      "SELECT n, 201, 'SUBMIT_' || n, session_user, ARRAY['4', '5', NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL] FROM dispatcher.next_id() n RETURNING id");
  ASSERT_TRUE(id);
  EXPECT_EQ(pgtest::await(c, atoi(id->c_str())).arg(3), "9");

  // A thousand commands queued in one transaction make one word; all are
  // answered.
  c.one("DO $$ DECLARE n integer; BEGIN FOR i IN 1 .. 1000 LOOP "
        "CALL dispatcher.post(201, i::text, '1', message_id => n); END LOOP; END $$");
  auto ids = c.col("SELECT id FROM dispatcher.message ORDER BY id");
  ASSERT_EQ(ids.size(), 1000u);
  long sum = 0;
  for (auto &m : ids) sum += atol(pgtest::await(c, atoi(m.c_str())).arg(3).c_str());
  EXPECT_EQ(sum, 1000L * 1001 / 2 + 1000);

  // Cancelled: a submitter whose command is in service, and one whose
  // command is queued behind it.
  struct Caller {
    Conn *conn;
    int code;
    std::string arg;
    std::string pid, err;
    std::thread t;
  } callers[] = {{&b, 200, "60", "", "", {}}, {&d, 201, "1", "", "", {}}};
  for (auto &k : callers) {
    k.pid = k.conn->one("SELECT pg_backend_pid()").value_or("");
    k.t = std::thread([&k] { pgtest::submit(*k.conn, k.code, {k.arg, k.arg}, 60, &k.err); });
    // Waiting on a lock is the sign that the submitter reached its wait.
    ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) > 0 FROM pg_stat_activity "
                                   "WHERE pid = $1::integer AND wait_event_type = 'Lock'",
                                "t", 20, {k.pid}));
  }
  EXPECT_EQ(c.one("SELECT string_agg(state, ',' ORDER BY id) FROM dispatcher.messages"),
            "in service,queued");
  for (auto &k : {1, 0}) {
    Caller &x = callers[k];
    c.one("SELECT pg_cancel_backend($1::integer)", {x.pid});
    x.t.join();
    EXPECT_TRUE(has(x.err, "canceling statement")) << x.err;
    EXPECT_EQ(c.one("SELECT count(*) FROM pg_locks WHERE pid = $1::integer AND locktype = 'advisory'",
                    {x.pid}),
              "0");
  }
  // The command in service was interrupted, and its late reply dropped.
  EXPECT_TRUE(srv.waitlog("drtlslp: interrupted\n"));
  EXPECT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.message", "0"));
  EXPECT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM dispatcher.reply_message", "0"));
  EXPECT_EQ(pgtest::submit(c, 201, {"1", "2"}).arg(3), "3");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}


// A cancel (here a statement time-out) that lands while the door checks a
// command's arguments queues nothing and says so with the door's one line
// of context, not its inner calls'.
TEST(Veksrv, ACancelWhileTheDoorChecksIsOneLine) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn c(db.name), holder(db.name), x(db.name);
  holder.one("BEGIN");
  holder.one("LOCK TABLE dr$policy IN ACCESS EXCLUSIVE MODE");
  x.one("SET statement_timeout = 300");
  for (const char *door : {"CALL dispatcher.submit(38, '1000', 'kestrel')",
                           "CALL dispatcher.post(38, '1000', 'kestrel')"}) {
    PGresult *r = x.exec(door, {});
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char *msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char *ctx = PQresultErrorField(r, PG_DIAG_CONTEXT);
    EXPECT_EQ(std::string(state ? state : ""), "57014") << door;
    EXPECT_TRUE(has(msg ? msg : "", "nothing was queued")) << door << ": " << (msg ? msg : "");
    std::string context = ctx ? ctx : "";
    EXPECT_LE(std::count(context.begin(), context.end(), '\n'), 1) << door << ": " << context;
    PQclear(r);
  }
  holder.one("ROLLBACK");
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message"), "0");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// Each server takes only the commands its personality takes.
TEST(Veksrv, RoutesByPersonality) {
  Database db;
  PGTEST_NEED_DB(db);
  Server dsrv, qsrv;
  dsrv.start({"-user", db.user(), "-logfile", dsrv.logpath, "-personality", "D"}, db.name);
  qsrv.start({"-user", db.user(), "-logfile", qsrv.logpath, "-personality", "Q"}, db.name);
  Conn c(db.name);
  ASSERT_TRUE(dsrv.ready() && qsrv.ready()) << dsrv.out() << qsrv.out();
  auto pol = c.one("INSERT INTO dr$policy (pol_name) VALUES ('P') RETURNING pol_id");
  ASSERT_TRUE(pol);
  for (int i = 0; i < 3; ++i) {
    Reply q = pgtest::submit(c, 46, {"1", "RESULT", "1"});
    EXPECT_EQ(q.code, 101);
    // The policy names no table: the D server refuses its begin, every
    // time, with what to set.
    Reply d = pgtest::submit(c, 10, {*pol, "1", "1", "C"});
    EXPECT_EQ(d.code, 102) << d.arg(1);
    EXPECT_TRUE(has(d.arg(1), "DRG-10562")) << d.arg(1);
  }
  std::string dl = dsrv.log(), ql = qsrv.log();
  EXPECT_TRUE(has(dl, ": begin_index, user=")) << dl;
  EXPECT_FALSE(has(dl, ": gettab, user="));
  EXPECT_TRUE(has(ql, ": gettab, user=")) << ql;
  EXPECT_FALSE(has(ql, ": begin_index, user="));
  // A mask change makes the D server take Q commands as well.
  auto dbox = c.one("SELECT mbox FROM draserm.server WHERE person_mask = 'D'");
  auto qbox = c.one("SELECT mbox FROM draserm.server WHERE person_mask = 'Q'");
  ASSERT_TRUE(dbox && qbox);
  auto mc = c.run("CALL dispatcher.submit(22, 'DQ', target_mbox => $1)", {*dbox});
  ASSERT_EQ(PQntuples(mc), 1);
  EXPECT_STREQ(PQgetvalue(mc, 0, 1), "101");
  PQclear(mc);
  EXPECT_TRUE(has(dsrv.log(), ": change_mask, user="));
  // The registry shows the new mask as soon as the change is answered.
  EXPECT_EQ(c.one("SELECT person_mask FROM draserm.server WHERE mbox = $1", {*dbox}), "DQ");
  // Stop the Q server; the D server now serves gettab.
  c.one("CALL dispatcher.post(21, target_mbox => $1)", {*qbox});
  EXPECT_EQ(qsrv.wait(), 0);
  EXPECT_EQ(pgtest::submit(c, 46, {"1", "RESULT", "1"}).code, 101);
  EXPECT_TRUE(has(dsrv.log(), ": gettab, user="));
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(dsrv.wait(), 0);
}

// The linguistic service starts once for a mask with L, also for two Ls;
// the SQL trace shows the statements.
TEST(Veksrv, StartsLinguisticsOnce) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "LDL", "-sqltrace"},
            db.name);
  Conn c(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  std::string log = srv.log();
  size_t first = log.find("=== Initialized Linguistics ===\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("=== Initialized Linguistics ===\n", first + 1), std::string::npos);
  EXPECT_LT(log.find("=== Server startup completed. ===\n"), first);
  // -sqltrace writes the statements the server runs into its log.
  EXPECT_TRUE(has(log, "draserm.add")) << log;
}

using pgtest::waitrow;

// Batches of changed rows, linguistic requests and text-loading batches:
// each is run or fails on its own, and the server goes on.
TEST(Veksrv, ServesBatchesAndRequests) {
  Role alice("alice");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("CREATE TABLE ling_log (svcno integer, a1 text, a2 text, who text)");
  c.one("CREATE PROCEDURE ling_done(svcno integer, arg1 text, arg2 text) LANGUAGE sql AS "
        "$$ INSERT INTO ling_log VALUES (svcno, arg1, arg2, current_user) $$");
  c.one("CREATE PROCEDURE ling_err(svcno integer, arg1 text) LANGUAGE sql AS "
        "$$ INSERT INTO ling_log VALUES (svcno, 'E', arg1, current_user) $$");
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "MLR"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  // A queue error arrives as a failed batch: its text is logged.
  c.one("CALL dmlq.queue_failure('queue went wrong')");
  EXPECT_TRUE(srv.waitlog("queue went wrong\n"));
  // A batch of changed rows of a policy that is not there (queued around
  // the door, which refuses it): logged, and failing.
  c.one("INSERT INTO dmlq.queue (pol_id, pkey) VALUES (42, 'k1')");
  c.one("CALL dispatcher.ring()");
  EXPECT_TRUE(srv.waitlog("DML batch: cid=42, number of rows=1\n"));

  // Until a linguistic service is configured, a request fails saying so;
  // its procedures hear of it and it is recorded as failed.
  auto svcno = c.one("CALL svcq.queue('LING', 0, NULL, true, ' ', 'a2', 'a3', 'a4', 'ling_done', "
                     "'ling_err')");
  ASSERT_TRUE(svcno);
  ASSERT_TRUE(waitrow(c, "SELECT count(*) FROM ling_log WHERE svcno = " + *svcno, "2"));
  EXPECT_EQ(c.col("SELECT a1 || ':' || (a2 LIKE '%DRG-50701: the linguistic service is not "
                  "available%') FROM ling_log WHERE svcno = " + *svcno + " ORDER BY a1"),
            (std::vector<std::string>{"E:true", "ERROR:true"}));
  EXPECT_TRUE(has(srv.log(), "End LING cmd, return code is 1\n"));
  EXPECT_EQ(c.one("SELECT status FROM svcq.request WHERE svcno = $1::integer", {*svcno}), "E");

  // A request naming a policy by its column gets the policy's id, read
  // through the dictionary cache; the lookups leave no transaction open and
  // no lock held on the dictionary. One naming no policy fails with 10502.
  auto pol = c.one("INSERT INTO dr$policy (pol_name, pol_tablename, pol_text_expr) "
                   "VALUES ('DOCS_POL', 'DOCS', 'BODY') RETURNING pol_id");
  ASSERT_TRUE(pol);
  auto good = c.one("CALL svcq.queue('LING', 0, NULL, true, 'kestrin.docs.body', 'x', 'y', 'z', "
                    "'ling_done')");
  ASSERT_TRUE(good);
  ASSERT_TRUE(waitrow(c, "SELECT count(*) FROM ling_log WHERE svcno = " + *good, "1"));
  EXPECT_TRUE(has(srv.log(), ", svcno=" + *good + ", cid=" + *pol + "\n")) << srv.log();
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                  "application_name LIKE 'kestrin%' AND application_name <> 'kestrin-hold' "
                  "AND state LIKE 'idle in transaction%'"),
            "0");
  c.one("SET lock_timeout = '30s'");
  c.one("ALTER TABLE dr$policy ADD COLUMN pol_note text");
  auto bad = c.one("CALL svcq.queue('LING', 0, NULL, true, 'no.such.column', 'x', 'y', 'z', "
                   "'ling_done', 'ling_err')");
  ASSERT_TRUE(bad);
  ASSERT_TRUE(waitrow(c, "SELECT count(*) FROM ling_log WHERE svcno = " + *bad, "2"));
  auto failed = c.col("SELECT a1 || ':' || (a2 LIKE '%DRG-10502%') FROM ling_log WHERE svcno = " + *bad +
                      " ORDER BY a1");
  EXPECT_EQ(failed, (std::vector<std::string>{"E:true", "ERROR:true"}));

  // A request's procedures run with the rights of the user who queued it:
  // one that would grant its user the registry cannot; one that only writes
  // its own table runs as her.
  c.one("GRANT CREATE ON SCHEMA public TO " + alice.name);
  c.one("GRANT INSERT ON ling_log TO " + alice.name);
  Conn ca(db.name, alice.name);
  ca.one("CREATE PROCEDURE public.grab(svcno integer, arg1 text, arg2 text) LANGUAGE plpgsql AS "
         "$$ BEGIN GRANT SELECT ON draserm.server TO " + alice.name + "; END $$");
  auto grab = ca.one("CALL svcq.queue('LING', 0, NULL, true, ' ', 'x', 'y', 'z', 'public.grab', "
                     "'ling_err')");
  ASSERT_TRUE(grab);
  ASSERT_TRUE(waitrow(c, "SELECT who FROM ling_log WHERE svcno = " + *grab, alice.name));
  EXPECT_TRUE(srv.waitlog("DRG-11415: completion procedure public.grab failed")) << srv.log();
  EXPECT_EQ(c.one("SELECT has_table_privilege($1, 'draserm.server', 'SELECT')", {alice.name}), "f");

  // A text-loading batch is requeued when it fails.
  auto src = c.one("INSERT INTO dr$source (src_name) VALUES ('docs') RETURNING src_id");
  ASSERT_TRUE(src);
  c.one("CALL srcq.queue_batch($1::integer)", {*src});
  EXPECT_TRUE(waitrow(c, "SELECT tries > 0 AND state IN ('Q', 'X') FROM srcq.batch", "t"))
      << srv.log();

  EXPECT_EQ(pgtest::submit(c, 201, {"1", "1"}).code, 101);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// Polls that go wrong: an unknown message type is reported and passed
// over; an error stack coming back with a command ends the server.
TEST(Veksrv, HandlesPollsThatGoWrong) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("CREATE TABLE poll_fault (kind text)");
  c.one(R"(CREATE OR REPLACE PROCEDURE listener.get_cmd_blk(sid integer, mbox text, pmask text,
    INOUT cmd_type integer, INOUT disp_id integer,
    INOUT disp_return_address text, INOUT disp_user text, INOUT disp_command integer,
    INOUT disp_arg1 text, INOUT disp_arg2 text, INOUT disp_arg3 text, INOUT disp_arg4 text,
    INOUT disp_arg5 text, INOUT disp_arg6 text, INOUT disp_arg7 text, INOUT disp_arg8 text,
    INOUT disp_arg9 text, INOUT disp_arg10 text,
    INOUT dml_numpkeys integer, INOUT dml_cid integer, INOUT error_stack text)
    LANGUAGE plpgsql AS $$
    DECLARE k text;
    BEGIN
      DELETE FROM poll_fault RETURNING kind INTO k;
      IF k = 'type' THEN cmd_type := 9; disp_id := 0; RETURN; END IF;
      IF k = 'stack' THEN cmd_type := 2; disp_id := 0; error_stack := 'XX000: injected'; RETURN; END IF;
      CALL listener.get_cmd(sid, mbox, pmask, cmd_type, disp_id, disp_return_address, disp_user,
                            disp_command, disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
                            disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10,
                            dml_numpkeys, dml_cid);
      error_stack := NULL;
    END $$)");
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  c.one("INSERT INTO poll_fault VALUES ('type')");
  for (int i = 0; i < 250 && !has(srv.out(), "Unknown command type: 9\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(has(srv.out(), "Unknown command type: 9\n")) << srv.out();
  EXPECT_EQ(pgtest::submit(c, 201, {"1", "2"}).arg(3), "3");

  c.one("INSERT INTO poll_fault VALUES ('stack')");
  EXPECT_EQ(srv.wait(), 3);
  std::string log = srv.log();
  EXPECT_TRUE(has(log, "XX000: injected\n")) << log;
  EXPECT_TRUE(has(log, "DRG-50301")) << log;
  EXPECT_TRUE(has(log, "=== Server failure ===\n"));
}

// A look waits for no lock another session holds, and one that fails over
// a lock takes nothing, keeps nothing and is made again. A session that
// holds a row the look would settle (here a dead server's registry row)
// and then waits for the server's gate holds up neither the look nor the
// gate's move: the gate is held by the server's hold session, which waits
// for no row.
TEST(Veksrv, LooksWithoutWaitingForLocks) {
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  Conn c(db.name), x(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  auto spid = c.one("SELECT backend_pid FROM draserm.server");
  ASSERT_TRUE(spid);
  // The gate rows the server's hold session holds now (one while it
  // works, and for a little while after; none once it has been idle), and
  // the locks the server's registered backend holds for the session (none
  // of the hand-off's: the bell aside, which an idle look holds).
  const std::string gates =
      "SELECT count(*) FROM dispatcher.hold h JOIN listener.gate g ON g.slot = h.slot"
      " WHERE h.xmax <> '0'::xid";
  const std::string advisory =
      "SELECT count(*) FROM pg_locks WHERE pid = $1::integer AND locktype = 'advisory'"
      " AND classid::bigint <> dispatcher.bell_class()";

  // y registers a server, which dies with y's session while x holds its row.
  {
    Conn y(db.name);
    y.one("INSERT INTO draserm.server (name, mbox, audsid, person_mask, backend_pid,"
          " backend_login, backend_start) SELECT 'DRSRV_990', 'DRMBOX_990', 990, 'X',"
          " pg_backend_pid(), m.login, m.started FROM draserm.me() m");
    x.one("BEGIN");
    x.one("SELECT name FROM draserm.server WHERE name = 'DRSRV_990' FOR UPDATE");
  }
  ASSERT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM draserm.server WHERE NOT"
                                 " draserm.backend_live(backend_pid, backend_login, backend_start)",
                              "1"));
  // x waits for the gate the server holds as it serves a sleep; the sleep
  // is answered all the same, which moves the gate and lets x go (the row
  // it waited on is gone: it locks nothing), and the next command is taken.
  int sleep = pgtest::post(c, 200, {"2"});
  ASSERT_TRUE(pgtest::inservice(c, sleep));
  ASSERT_TRUE(pgtest::waitrow(c, gates, "1"));
  auto held = c.one("SELECT g.slot FROM listener.gate g");
  ASSERT_TRUE(held);
  std::string xpid = x.one("SELECT pg_backend_pid()").value_or("");
  std::string xerr;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    xerr = x.fails("SELECT 1 FROM dispatcher.hold h WHERE h.slot = " + *held +
                   " AND h.xmax <> '0'::xid ORDER BY h.k DESC LIMIT 1 FOR KEY SHARE");
    done = true;
  });
  EXPECT_TRUE(pgtest::until([&] {
    return done || c.one("SELECT wait_event_type FROM pg_stat_activity WHERE pid = $1::integer",
                         {xpid}) == "Lock";
  }, 20));
  auto slept = c.run("CALL dispatcher.wait_reply($1::integer, 30)", {std::to_string(sleep)});
  ASSERT_EQ(PQntuples(slept), 1);
  EXPECT_STREQ(PQgetvalue(slept, 0, 0), "101");
  PQclear(slept);
  EXPECT_EQ(pgtest::submit(c, 201, {"1", "2"}).arg(3), "3");
  waiter.join();
  EXPECT_EQ(xerr, "<no error>");
  // Once x lets the row go, a later look settles it.
  x.one("COMMIT");
  EXPECT_EQ(pgtest::submit(c, 201, {"2", "2"}).arg(3), "4");
  EXPECT_TRUE(pgtest::waitrow(c, "SELECT count(*) FROM draserm.server WHERE name = 'DRSRV_990'", "0"));

  // A look that fails over a lock after it took the command (the failure
  // made here, once, as the command is taken): the command is still
  // answered, by the same server, which holds one gate at most and no
  // advisory lock but the bell.
  c.one("CREATE SEQUENCE look_fault");
  c.one(R"(CREATE FUNCTION public.look_fault() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.state = 'S' AND nextval('public.look_fault') = 1 THEN
        RAISE EXCEPTION USING ERRCODE = 'deadlock_detected', MESSAGE = 'injected deadlock';
      END IF;
      RETURN NEW;
    END $$)");
  c.one("CREATE TRIGGER look_fault BEFORE UPDATE ON dispatcher.message FOR EACH ROW"
        " EXECUTE FUNCTION public.look_fault()");
  Reply r = pgtest::submit(c, 201, {"3", "4"});
  EXPECT_EQ(r.arg(3), "7");
  EXPECT_GT(atoi(c.one("SELECT last_value FROM look_fault").value_or("0").c_str()), 1);
  c.one("DROP TRIGGER look_fault ON dispatcher.message");
  EXPECT_EQ(c.one("SELECT count(*) <= 1 FROM dispatcher.hold h WHERE h.slot >= 0"), "t");
  EXPECT_EQ(c.one(advisory, {*spid}), "0");
  EXPECT_EQ(pgtest::submit(c, 201, {"5", "4"}).arg(3), "9");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  EXPECT_FALSE(has(srv.log(), "DRG-50301")) << srv.log();
}

// Start-up failures: each exits 3 with its reason where the log goes.
TEST(Veksrv, RefusesBadStarts) {
  Database db;
  PGTEST_NEED_DB(db);
  struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string expect;  // in standard output
    bool usage;
  } cases[] = {
      {{"-user", db.user(), "-bogus"}, std::nullopt, "DRG-10100: unknown option -bogus", true},
      {{"-user", db.user(), "-p", "DQX"}, std::nullopt, "DRG-10200", false},
      {{"-logfile", "/tmp/x.log"}, std::nullopt, "DRG-10102", false},
      {{}, std::string("\n"), "DRG-10102", false},
      {{"-user", db.user(), "-logfile"}, std::nullopt, "DRG-10101", false},
      // A log that cannot be opened says why: its folder is missing, or the
      // account that runs the server may not write there.
      {{"-user", db.user(), "-logfile", "/nonexistent-dir/x/y.log"}, std::nullopt,
       "DRG-11109: folder /nonexistent-dir/x does not exist: make it", false},
      {{"-user", db.user(), "-logfile", "/etc/kes-no-log.log"}, std::nullopt,
       " may not write /etc/kes-no-log.log: give it folder /etc", false},
      {{"-user", "nosuchuser@" + db.name}, std::nullopt, "DRG-11100", false},
      {{"-user", std::string(200, 'u')}, std::nullopt, "DRG-10103", false},
  };
  for (auto &cs : cases) {
    Server srv;
    srv.start(cs.args, db.name, cs.input);
    EXPECT_EQ(srv.wait(), 3) << srv.out();
    std::string out = srv.out();
    EXPECT_TRUE(has(out, cs.expect)) << out;
    EXPECT_TRUE(has(out, "=== Server failure ===\n")) << out;
    EXPECT_TRUE(has(out, "=== Server shutting down ===\n")) << out;
    EXPECT_EQ(has(out, "Usage: veksrv \n"), cs.usage) << out;
    struct stat st;
    EXPECT_NE(stat(srv.marker().c_str(), &st), 0);
  }
  Conn c(db.name);
  EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server"), "0");
}

// Started by root, the server ends at once with its reason, whatever the
// options say, and leaves nothing behind.
TEST(Veksrv, RefusesRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests do not run as root";
  Database db;
  PGTEST_NEED_DB(db);
  Server srv;
  srv.ascaller = true;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  EXPECT_EQ(srv.wait(), 3) << srv.out();
  std::string out = srv.out();
  EXPECT_TRUE(has(out, "DRG-10201: veksrv does not run as root")) << out;
  EXPECT_TRUE(has(out, "=== Server failure ===\n")) << out;
  struct stat st;
  EXPECT_NE(stat(srv.marker().c_str(), &st), 0);
  EXPECT_NE(stat(srv.logpath.c_str(), &st), 0);  // not even its log was made
  Conn c(db.name);
  EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server"), "0");
}

// A registration that fails after the log-on: the server logs off and exits 3.
TEST(Veksrv, FailedRegistrationLogsOff) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("CREATE OR REPLACE PROCEDURE draserm.add(person_mask text, INOUT name text, "
        "INOUT addr text, INOUT audsid integer) LANGUAGE plpgsql AS $$ BEGIN "
        "CALL dr_def.raise_error('registry closed'); END $$");
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
  EXPECT_EQ(srv.wait(), 3);
  std::string log = srv.log();
  EXPECT_TRUE(has(log, "registry closed")) << log;
  EXPECT_TRUE(has(log, "DRG-50804")) << log;
  EXPECT_TRUE(has(log, "=== Server failure ===\n"));
  EXPECT_FALSE(has(log, "=== Server startup completed. ==="));
  EXPECT_FALSE(has(log, "DRG-50855"));  // the shutdown did not log off again
  // The log-off closed both connections.
  std::optional<std::string> left;
  for (int i = 0; i < 250; ++i) {
    left = c.one("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND "
                 "application_name LIKE 'kestrin%'",
                 {db.name});
    if (left == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(left, "0");
}

// SIGTERM (and SIGINT) shut the server down as the shutdown command does:
// logged, out of the registry, the marker gone, exit code 0. A command in
// service then is answered as interrupted.
TEST(Veksrv, ShutsDownOnSigterm) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  for (int sig : {SIGTERM, SIGINT}) {
    Server srv;
    srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    struct stat st;
    ASSERT_EQ(stat(srv.marker().c_str(), &st), 0);
    int id = pgtest::post(c, 200, {"60"});
    ASSERT_TRUE(pgtest::inservice(c, id));
    kill(srv.pid, sig);
    EXPECT_EQ(srv.wait(), 0) << srv.out();
    std::string log = srv.log();
    EXPECT_TRUE(has(log, "Signal " + std::to_string(sig) + ": shutting down server...\n")) << log;
    EXPECT_TRUE(has(log, "=== Server shutting down ===\n"));
    EXPECT_FALSE(has(log, "=== Server failure ==="));
    EXPECT_NE(stat(srv.marker().c_str(), &st), 0);
    EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server"), "0");
    auto r = c.run("CALL dispatcher.wait_reply($1::integer, 20)", {std::to_string(id)});
    ASSERT_EQ(PQntuples(r), 1);
    EXPECT_TRUE(has(PQgetvalue(r, 0, 1), "was interrupted")) << PQgetvalue(r, 0, 1);
    PQclear(r);
  }
}

// A database that goes away ends the server with 3 and the reason in the
// log, told once, without a hang: while it waits for commands, and during
// its start-up (the registration cuts the work connection).
TEST(Veksrv, EndsWhenTheDatabaseGoesAway) {
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  for (bool startup : {false, true}) {
    if (startup) {
      c.one("CREATE OR REPLACE PROCEDURE draserm.add(person_mask text, INOUT name text, "
            "INOUT addr text, INOUT audsid integer) LANGUAGE plpgsql AS $$ BEGIN "
            "name := 'DRSRV_1'; addr := 'DRMBOX_1'; audsid := 1; "
            "PERFORM pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
            "application_name = 'kestrin' AND datname = current_database(); END $$");
    }
    Server srv;
    srv.start({"-user", db.user(), "-logfile", srv.logpath}, db.name);
    if (!startup) {
      ASSERT_TRUE(srv.ready()) << srv.out();
      c.one("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = $1 "
            "AND application_name LIKE 'kestrin%'",
            {db.name});
    }
    EXPECT_EQ(srv.wait(30), 3);
    std::string log = srv.log();
    EXPECT_EQ(has(log, "DRG-50301"), !startup) << log;
    EXPECT_TRUE(has(log, "=== Server failure ===\n"));
    EXPECT_TRUE(has(log, "=== Server shutting down ===\n"));
    // The loss is told once, on one line; nothing after it pretends that a
    // statement failed to parse or that the log-off failed.
    EXPECT_EQ(count(log, "lost the connection to the database"), 1u) << log;
    EXPECT_FALSE(has(log, "statement parse failed")) << log;
    EXPECT_FALSE(has(log, "log-off failed")) << log;
    EXPECT_FALSE(has(log, "\n\t")) << log;
  }
}

}  // namespace
