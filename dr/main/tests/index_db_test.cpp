// Index commands sent through dispatcher.submit to veksrv processes: the
// objects each step makes and removes, the test engine, an unknown policy,
// a begin that fails part way, an interrupted populate, a batch of changed
// rows that fails once and is retried, a step sent again while it runs, and
// a populate whose server is killed at each step of a flush and that is
// taken up again by another server, one its server stops and that is
// resumed, an end without a populate that ended, an end of a run of two
// servers one of which did not populate, a populate whose reading fails at
// a row, a change queued while its run is open, and steps sent again with
// other letters.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/engine/idxfix.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

constexpr int kPol = 1000;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct Indexing : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  std::string pol = std::to_string(kPol);

  void SetUp() override {
    PGTEST_NEED_DB(db);
    setenv("NLS_LANG", idxfix::kNls, 1);
    srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
    unsetenv("NLS_LANG");
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    c->one("CREATE SCHEMA t");
    c->one("CREATE TABLE t.docs (id integer PRIMARY KEY, body text)");
    c->one("INSERT INTO t.docs VALUES (1, 'the cat sat on the mat'), (2, 'a dog and the cat'),"
           " (3, 'numbers 42 and 7')");
  }
  Reply cmd(int code, const std::vector<std::optional<std::string>> &args) {
    return pgtest::submit(*c, code, args, 60);
  }
  // Waits for the reply to a posted message.
  Reply await(int id) { return pgtest::await(*c, id, 60); }
  // Starts another server, with an environment variable set for it when
  // given; its mailbox.
  std::string another(pgtest::Server &s, const char *var = nullptr, const std::string &val = "") {
    setenv("NLS_LANG", idxfix::kNls, 1);
    if (var) setenv(var, val.c_str(), 1);
    s.start({"-user", db.user(), "-logfile", s.logpath, "-personality", "DQM"}, db.name);
    unsetenv("NLS_LANG");
    if (var) unsetenv(var);
    EXPECT_TRUE(s.ready()) << s.out();
    return mbox();
  }
  // The mailbox of the server that started last.
  std::string mbox() {
    return c->one("SELECT mbox FROM draserm.server ORDER BY audsid DESC LIMIT 1").value_or("");
  }
  // Sends a command to the server of a mailbox and waits for its reply.
  Reply to(const std::string &box, int code, const std::vector<std::optional<std::string>> &args) {
    return pgtest::await(*c, pgtest::post(*c, code, args, box), 120);
  }
  // Waits until no backend that lives holds the run of an index step: a
  // run that died holds none.
  bool norun() {
    return pgtest::waitrow(*c,
                           "SELECT count(*) FROM draserm.step_run"
                           " WHERE draserm.backend_live(pid, login, backend_start)",
                           "0", 60);
  }
};

TEST_F(Indexing, EachStepMakesAndRemovesItsObjects) {
  idxfix::policy(*c, kPol, "DOCS", {"THE", "A", "AND"});
  EXPECT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  EXPECT_EQ(idxfix::objects(*c, kPol), "i1t1,ksq,ktb,lst,sqr,sri");
  EXPECT_EQ(cmd(11, {pol, "1", "1", "1", "C"}).code, 101);
  idxfix::Decoded d = idxfix::decode(*c, kPol, DREL_KIND0, {"1", "2", "3"});
  EXPECT_EQ(d.kept, idxfix::expected({{"1", {"THE", "CAT", "SAT", "ON", "THE", "MAT"}},
                                      {"2", {"A", "DOG", "AND", "THE", "CAT"}},
                                      {"3", {"NUMBERS", "42", "AND", "7"}}},
                                     {"THE", "A", "AND"}));
  EXPECT_EQ(cmd(29, {pol, "1", "C"}).code, 101);
  EXPECT_EQ(idxfix::objects(*c, kPol), "i1i1,i1t1,kid,kik,ksq,ktb,lix,lst,sqr,sri");

  // Truncate empties tokens and keys and keeps the id list.
  std::string lst = *c->one("SELECT string_agg(ltype || idcount, ',') FROM " + idxfix::object(kPol, "lst"));
  EXPECT_EQ(cmd(13, {pol}).code, 101);
  EXPECT_EQ(c->one("SELECT count(*) FROM " + idxfix::object(kPol, "i1t1")), "0");
  EXPECT_EQ(c->one("SELECT count(*) FROM " + idxfix::object(kPol, "ktb")), "0");
  EXPECT_EQ(c->one("SELECT string_agg(ltype || idcount, ',') FROM " + idxfix::object(kPol, "lst")), lst);

  // Drop leaves nothing; the components go with it and a new run builds
  // them again.
  EXPECT_EQ(cmd(12, {pol, "1"}).code, 101);
  EXPECT_EQ(idxfix::objects(*c, kPol), "");
  EXPECT_EQ(cmd(10, {pol, "1", "2", "C"}).code, 101);
  EXPECT_EQ(idxfix::objects(*c, kPol), "i1t1,ksq,ktb,lst,sqr,sri");
  EXPECT_EQ(cmd(11, {pol, "1", "1", "2", "C"}).code, 101);
  EXPECT_EQ(c->one("SELECT count(*) FROM " + idxfix::object(kPol, "ktb")), "3");
}

TEST_F(Indexing, TheTestEngineAnswersEveryIndexCommand) {
  idxfix::policy(*c, kPol, "DOCS", {}, 2);
  for (auto [code, args] : std::vector<std::pair<int, std::vector<std::optional<std::string>>>>{
           {10, {pol, "1", "1", "C"}}, {11, {pol, "1", "1", "1", "C"}}, {29, {pol, "1", "C"}},
           {37, {pol, "1", "1"}}, {14, {pol, "1", "50", "1", "1"}}, {33, {pol, "1"}},
           {13, {pol}}, {12, {pol, "1"}}}) {
    Reply r = cmd(code, args);
    // The test engine makes no index tables, so a truncate finds no index
    // to empty and says so.
    if (code == 13) {
      EXPECT_EQ(r.code, 102) << r.arg(1);
      EXPECT_TRUE(has(r.arg(1), "DRG-10565")) << r.arg(1);
      continue;
    }
    EXPECT_EQ(r.code, 101) << code << ": " << r.arg(1);
  }
  std::string log = srv.log();
  EXPECT_TRUE(has(log, "TEST ENGINE: dreapopx \n")) << log;
  EXPECT_EQ(idxfix::logged(log)["2"], (std::vector<std::string>{"A", "DOG", "AND", "THE", "CAT"}));
  EXPECT_EQ(idxfix::objects(*c, kPol), "");
}

TEST_F(Indexing, APolicyGoneBeforeItsCommandRunsIsNamedAndNothingIsBuilt) {
  // The door checks the policy when the command is queued: to reach the
  // server with a policy that is gone, the command waits behind a sleep.
  idxfix::policy(*c, kPol, "DOCS", {});
  int sleep = pgtest::post(*c, 200, {"1000"});
  ASSERT_TRUE(pgtest::inservice(*c, sleep));
  int begin = pgtest::post(*c, 10, {pol, "1", "1", "C"});
  c->one("DELETE FROM dr$policy WHERE pol_id = $1::integer", {pol});
  c->one("CALL dispatcher.interrupt($1::integer)", {std::to_string(sleep)});
  Reply r = await(begin);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-50607: no policy or source with id 1000")) << r.arg(1);
  EXPECT_EQ(idxfix::objects(*c, kPol), "");
}

TEST_F(Indexing, ABeginThatFailsLeavesNoTables) {
  idxfix::policy(*c, kPol, "DOCS", {});
  // (an index of that name: the servers own it, but it is no table; the
  // door refuses the begin, naming it, and the server makes nothing)
  c->one("CREATE INDEX dr_01000_sqr ON t.docs (id)");
  EXPECT_NE(c->fails("CALL dispatcher.submit(10, $1, '1', '1', 'C')", {pol}).find("dr_01000_sqr (not of its kind)"),
            std::string::npos);
  EXPECT_EQ(idxfix::objects(*c, kPol), "sqr");
}

// The interrupted run's ids stay reserved, under no server, until the
// populate is resumed: the resume settles them as a killed run's.
TEST_F(Indexing, AnInterruptedPopulateSaysSoAndLeavesItsIdsToItsResume) {
  c->one("INSERT INTO t.docs SELECT n, 'word ' || n FROM generate_series(4, 150) n");
  idxfix::policy(*c, kPol, "DOCS", {});
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  // The run's first id reservation waits for this lock, so that the
  // interrupt is there before the run reaches its first check.
  Conn lock(db.name);
  lock.one("BEGIN");
  lock.one("SELECT 1 FROM " + idxfix::object(kPol, "lst") + " WHERE ltype = 'F' FOR UPDATE");
  int id = pgtest::post(*c, 11, {pol, "1", "1", "1", "C"});
  ASSERT_TRUE(pgtest::inservice(*c, id));
  c->one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
  lock.one("COMMIT");
  Reply r = await(id);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-50707: message " + std::to_string(id) + " was interrupted"))
      << r.arg(1);
  EXPECT_EQ(c->one("SELECT count(*) FROM " + idxfix::object(kPol, "ktb")), "0");
  std::string ids = "SELECT string_agg(ltype || idcount || coalesce(':' || sid, ''), ','"
                    " ORDER BY data::bigint) FROM " + idxfix::object(kPol, "lst");
  EXPECT_EQ(c->one(ids), "R150,F3999999850");
  r = cmd(11, {pol, "1", "1", "1", "R"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(c->one(ids), "D150,F3999999685");
  EXPECT_EQ(c->one("SELECT count(*) FROM " + idxfix::object(kPol, "ktb")), "150");
}

// SIGTERM while a populate waits on a document that takes minutes to read
// ends the server at once (the statement is cancelled), and a populate
// resumed by a new server indexes every document once.
TEST_F(Indexing, ASignalEndsALongPopulateThatResumesLater) {
  c->one("INSERT INTO t.docs SELECT n, 'word ' || n FROM generate_series(4, 300) n");
  idxfix::policy(*c, kPol, "DOCS", {});
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  // Another session holds the table, so the populate's read waits on it
  // until the signal comes.
  Conn holder(db.name);
  holder.one("BEGIN");
  holder.one("LOCK TABLE t.docs IN ACCESS EXCLUSIVE MODE");
  int id = pgtest::post(*c, 11, {pol, "1", "1", "1", "C"});
  ASSERT_TRUE(pgtest::waitrow(*c,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                              " AND datname = current_database() AND query ILIKE '%docs%'",
                              "1", 60))
      << srv.log();
  kill(srv.pid, SIGTERM);
  EXPECT_EQ(srv.wait(), 0) << srv.log();
  EXPECT_TRUE(has(srv.log(), "DRG-50707: message " + std::to_string(id) + " was interrupted"))
      << srv.log();

  holder.one("COMMIT");
  pgtest::Server again;
  setenv("NLS_LANG", idxfix::kNls, 1);
  again.start({"-user", db.user(), "-logfile", again.logpath, "-personality", "DQM"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(again.ready()) << again.out();
  Reply r = cmd(11, {pol, "1", "1", "1", "R"});
  EXPECT_EQ(r.code, 101) << r.arg(1) << again.log();
  EXPECT_EQ(c->one("SELECT count(DISTINCT textkey) || '/' || count(*) FROM " +
                   idxfix::object(kPol, "ktb")),
            "300/300");
  EXPECT_EQ(cmd(21, {}).code, 101);
  EXPECT_EQ(again.wait(), 0);
}

TEST_F(Indexing, AChangedRowsBatchThatFailsComesBack) {
  idxfix::policy(*c, kPol, "DOCS", {});
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(11, {pol, "1", "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(29, {pol, "1", "C"}).code, 101);
  // The batch's first flush fails once, after its old version is retired.
  std::string i1t = idxfix::object(kPol, "i1t1");
  c->one("CREATE SEQUENCE t.once");
  c->one("CREATE FUNCTION t.failonce() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
         " IF nextval('t.once') = 1 THEN RAISE EXCEPTION 'the first flush fails'; END IF;"
         " RETURN NEW; END $$");
  c->one("CREATE TRIGGER failonce BEFORE INSERT ON " + i1t +
         " FOR EACH ROW EXECUTE FUNCTION t.failonce()");
  c->one("UPDATE t.docs SET body = 'a new text' WHERE id = 2");
  c->one("CALL dmlq.queue_change($1::integer, '2')", {pol});
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60));
  ASSERT_TRUE(srv.waitlog("End batch, return code is 0\n"));
  std::string log = srv.log();
  size_t batches = 0;
  for (size_t at = log.find("DML batch: cid=1000"); at != std::string::npos;
       at = log.find("DML batch: cid=1000", at + 1))
    ++batches;
  EXPECT_EQ(batches, 2u) << log;
  EXPECT_TRUE(has(log, "the first flush fails")) << log;
  idxfix::Decoded d = idxfix::decode(*c, kPol, DREL_KIND0, {"2"});
  EXPECT_EQ(d.kept, idxfix::expected({{"2", {"A", "NEW", "TEXT"}}}, {}));
}

// Begin, populate and end each sent to a second server while a first runs
// it (held inside its step by a lock on the step's log row, which this test
// holds) are refused at once as in progress; once the first is killed, or
// its database session ends while the process lives, the step sent again
// takes the unfinished row over and runs.
TEST_F(Indexing, AStepSentAgainWhileItRunsIsRefusedAndTakenOverWhenItsRunDied) {
  idxfix::policy(*c, kPol, "DOCS", {});
  std::string box = mbox();
  struct {
    int code;
    std::vector<std::optional<std::string>> args;
    const char *stage, *server, *says;
    bool killed;  // else its session is ended
  } steps[] = {
      {10, {pol, "1", "1", "C"}, "I", "0", "a run of begin index of policy 1000 with run sequence 1 (server 0)", true},
      {11, {pol, "1", "1", "1", "C"}, "P", "1", "a run of populate of policy 1000 with run sequence 1 (server 1)", true},
      {29, {pol, "1", "C"}, "T", "0", "a run of end index of policy 1000 with run sequence 1 (server 0)", false},
  };
  for (auto &st : steps) {
    SCOPED_TRACE(st.code);
    c->one("INSERT INTO dr$text_index_log (txil_pol_id, txil_operation, txil_oper_stage, txil_run_seq,"
           " txil_server_id) VALUES ($1::integer, 'C', $2, 1, $3::integer)",
           {pol, st.stage, st.server});
    Conn row(db.name);
    row.one("BEGIN");
    row.one("SELECT 1 FROM dr$text_index_log WHERE txil_pol_id = $1::integer AND txil_oper_stage = $2"
            " FOR UPDATE",
            {pol, st.stage});
    pgtest::Server first;
    std::string firstbox = another(first);
    pgtest::post(*c, st.code, st.args, firstbox);
    std::string waiting = "SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                          " AND application_name = 'kestrin' AND wait_event_type = 'Lock'";
    ASSERT_TRUE(pgtest::until([&] { return c->one(waiting).has_value(); }, 60)) << first.log();
    Reply r = to(box, st.code, st.args);
    EXPECT_EQ(r.code, 102);
    EXPECT_NE(r.arg(1).find(std::string("DRG-10542: ") + st.says + " is in progress"), std::string::npos)
        << r.arg(1);
    if (st.killed) {
      kill(first.pid, SIGKILL);
      EXPECT_EQ(first.wait(), 128 + SIGKILL);
    } else {
      c->one("SELECT pg_terminate_backend(" + c->one(waiting).value_or("0") + ")");
      EXPECT_EQ(first.wait(), 3) << first.log();
    }
    row.one("ROLLBACK");
    ASSERT_TRUE(norun());
    r = to(box, st.code, st.args);
    EXPECT_EQ(r.code, 101) << r.arg(1);
  }
  EXPECT_EQ(c->one("SELECT string_agg(txil_oper_stage || (txil_end_time IS NOT NULL), ','"
                   " ORDER BY txil_oper_stage) FROM dr$text_index_log WHERE txil_pol_id = $1::integer",
                   {pol}),
            "Itrue,Ptrue,Ttrue");
  EXPECT_EQ(pgtest::keysof(*c, pol, "cat"), "1 2");

  // A user who takes the lock a begin would hold (its key is no secret)
  // does not keep the index from being built.
  pgtest::Role user("runlock");
  Conn hostile(db.name, user.name);
  ASSERT_TRUE(hostile.ok());
  ASSERT_EQ(to(box, 12, {pol, "1"}).code, 101);
  hostile.one("SELECT pg_advisory_lock(hashtextextended(format('DR$TEXT_INDEX_LOG/%s/%s/%s/%s/%s',"
              " 1000, 'C', 'I', 2, 0), 0))");
  Reply r = to(box, 10, {pol, "1", "2", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
}

// Code a user has run on the fence of a server (here a request's
// procedure, in a session of the servers' own login) holds nothing the
// servers count: while it holds the advisory key that runs of the begin of
// her policy once held, and waits there, the begin runs.
TEST_F(Indexing, CodeOnTheFenceHoldsNoStep) {
  idxfix::policy(*c, kPol, "DOCS", {});
  std::string box = mbox();
  pgtest::Server ling;
  ling.start({"-user", db.user(), "-logfile", ling.logpath, "-personality", "L"}, db.name);
  ASSERT_TRUE(ling.ready()) << ling.out();
  pgtest::Role bob("fence");
  c->one("GRANT CREATE ON SCHEMA public TO " + bob.name);
  Conn cb(db.name, bob.name), gate(db.name, bob.name);
  ASSERT_TRUE(cb.ok());
  cb.one("CREATE TABLE public.gate (x integer)");
  cb.one("CREATE PROCEDURE public.hold(svcno integer, arg1 text) LANGUAGE plpgsql AS $$ BEGIN"
         " PERFORM pg_advisory_lock(hashtextextended(format('DR$TEXT_INDEX_LOG/%s/%s/%s/%s/%s',"
         " 1000, 'C', 'I', 1, 0), 0));"
         " LOCK TABLE public.gate; END $$");
  gate.one("BEGIN");
  gate.one("LOCK TABLE public.gate");
  cb.one("CALL svcq.queue('LING', 0, NULL, true, ' ', 'a', 'b', 'c', NULL, 'public.hold')");
  ASSERT_TRUE(pgtest::waitrow(*c,
                              "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1"
                              " AND granted AND database = (SELECT oid FROM pg_database"
                              " WHERE datname = current_database())",
                              "1", 60))
      << ling.log();
  Reply r = to(box, 10, {pol, "1", "1", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  gate.one("COMMIT");
  EXPECT_EQ(to(box, 11, {pol, "1", "1", "1", "C"}).code, 101);
}

// The words of a policy's index, each with the keys and positions of its
// documents, as kes_idxdump prints them.
std::string dump(const std::string &db, int pol) {
  std::string cmd = "PGDATABASE=" + db + " " KES_BINARY_DIR "/tools/idxdump/kes_idxdump " +
                    std::to_string(pol);
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) ADD_FAILURE() << cmd;
  }
  return out;
}

// The first line where two dumps differ, with its neighbours, or "".
std::string differ(const std::string &a, const std::string &b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  size_t from = a.rfind('\n', at > 200 ? at - 200 : 0);
  from = from == std::string::npos ? 0 : from;
  return "\nclean:   ..." + a.substr(from, 400) + "\ntaken up: ..." + b.substr(from, 400);
}

// A populate whose server is killed at a step of a flush (a test build's
// server does that itself when told), resumed by another server, or sent
// again as it was, ends with the index a clean run of the same rows builds:
// every word with the same keys and positions, and no posting of a
// document without a key.
// 1500 documents of 200 words, every other one THE, whose list passes the
// size that has it flushed on its own after every 321 documents; with the
// memory limit given, a full flush comes after 768 and at the end. So THE's
// third early flush is the first after a full one.
const idxfix::Attrs kMemory = {{"MEMORY", "600000"}};
void manyrows(Conn &c) {
  c.one("CREATE TABLE t.many (id integer PRIMARY KEY, body text)");
  c.one("INSERT INTO t.many SELECT n, (SELECT string_agg(CASE WHEN i % 2 = 0 THEN 'the'"
        " ELSE 'w' || (n * 7 + i * 13) % 997 END, ' ') FROM generate_series(1, 200) i)"
        " FROM generate_series(1, 1500) n");
}

TEST_F(Indexing, APopulateKilledInAFlushIsTakenUpToWhatACleanRunBuilds) {
  manyrows(*c);
  std::string box = mbox();
  auto build = [&](int p, const std::string &qual) {
    std::string ps = std::to_string(p);
    EXPECT_EQ(to(box, 11, {ps, "1", "1", "1", qual}).code, 101) << qual;
    EXPECT_EQ(to(box, 29, {ps, "1", "C"}).code, 101);
  };
  idxfix::policy(*c, 1100, "MANY", {}, 1, kMemory);
  ASSERT_EQ(to(box, 10, {"1100", "1", "1", "C"}).code, 101);
  build(1100, "C");
  std::string clean = dump(db.name, 1100);
  ASSERT_NE(clean.find("THE:\n  key 1: 2 4 6"), std::string::npos) << clean.substr(0, 300);
  EXPECT_EQ(clean.find("(deleted)"), std::string::npos);

  struct {
    const char *at, *qual;
  } kills[] = {
      {"big-sent:3", "R"},      {"big-committed:3", "R"},  {"full-sent:2", "R"},
      {"full-logged:2", "R"},   {"full-committed:1", "R"}, {"big-committed:2", "C"},
      {"full-committed:1", "C"},
  };
  int p = 1100;
  for (auto &k : kills) {
    SCOPED_TRACE(std::string(k.at) + " " + k.qual);
    std::string ps = std::to_string(++p);
    idxfix::policy(*c, p, "MANY", {}, 1, kMemory);
    ASSERT_EQ(to(box, 10, {ps, "1", "1", "C"}).code, 101);
    pgtest::Server doomed;
    std::string doomedbox = another(doomed, "KES_KILL_AT", k.at);
    auto sid = c->one("SELECT audsid FROM draserm.server WHERE mbox = $1", {doomedbox});
    ASSERT_TRUE(sid);
    pgtest::post(*c, 11, {ps, "1", "1", "1", "C"}, doomedbox);
    ASSERT_EQ(doomed.wait(120), 128 + SIGKILL) << doomed.log();
    ASSERT_TRUE(pgtest::waitrow(*c, "SELECT draserm.alive($1::integer)", "f", 60, {*sid}));
    ASSERT_TRUE(norun());
    build(p, k.qual);
    std::string taken = dump(db.name, p);
    EXPECT_TRUE(taken == clean) << differ(clean, taken);
  }
}

// A populate that its own server stops after its first full flush (a test
// build's server holds it there until it is told to stop), by SIGTERM, by
// dispatcher.interrupt or by its caller giving up on it, keeps what that
// flush made durable. Its end is refused until it is resumed; resumed with
// R it ends with the index a clean run of the same rows builds.
TEST_F(Indexing, APopulateItsServerStopsIsResumedToWhatACleanRunBuilds) {
  manyrows(*c);
  std::string box = mbox();
  auto build = [&](const std::string &ps, const std::string &qual) {
    Reply r = to(box, 11, {ps, "1", "1", "1", qual});
    EXPECT_EQ(r.code, 101) << qual << ": " << r.arg(1);
    r = to(box, 29, {ps, "1", "C"});
    EXPECT_EQ(r.code, 101) << r.arg(1);
  };
  idxfix::policy(*c, 1200, "MANY", {}, 1, kMemory);
  ASSERT_EQ(to(box, 10, {"1200", "1", "1", "C"}).code, 101);
  build("1200", "C");
  std::string clean = dump(db.name, 1200);
  ASSERT_EQ(clean.find("(deleted)"), std::string::npos);

  enum How { kSignal, kInterrupt, kWithdrawn };
  struct {
    const char *name;
    How how;
  } stops[] = {{"SIGTERM", kSignal}, {"interrupt", kInterrupt}, {"withdrawn", kWithdrawn}};
  int p = 1200;
  for (auto &st : stops) {
    SCOPED_TRACE(st.name);
    std::string ps = std::to_string(++p);
    idxfix::policy(*c, p, "MANY", {}, 1, kMemory);
    ASSERT_EQ(to(box, 10, {ps, "1", "1", "C"}).code, 101);
    pgtest::Server held;
    std::string heldbox = another(held, "KES_HOLD_AT", "full-committed");
    int id = pgtest::post(*c, 11, {ps, "1", "1", "1", "C"}, heldbox);
    ASSERT_TRUE(held.waitlog("held at full-committed\n", 120)) << held.log();
    if (st.how == kSignal) {
      kill(held.pid, SIGTERM);
      EXPECT_EQ(held.wait(120), 0) << held.log();
    } else if (st.how == kInterrupt) {
      c->one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
      Reply r = await(id);
      EXPECT_EQ(r.code, 102);
      EXPECT_TRUE(has(r.arg(1), "DRG-50707")) << r.arg(1);
    } else {
      // What a caller's time-out does: the command is withdrawn.
      EXPECT_EQ(c->one("SELECT outcome FROM dispatcher.await($1::integer, 0)", {std::to_string(id)}),
                "timeout");
    }
    ASSERT_TRUE(norun());
    EXPECT_NE(c->one("SELECT txil_last_doc FROM dr$text_index_log WHERE txil_pol_id = $1::integer"
                     " AND txil_oper_stage = 'P'",
                     {ps}),
              std::nullopt);
    Reply r = to(box, 29, {ps, "1", "C"});
    EXPECT_EQ(r.code, 102);
    EXPECT_TRUE(has(r.arg(1), "DRG-10543: the populate of policy " + ps +
                                  " with run sequence 1 (server 1) did not run to its end"))
        << r.arg(1);
    build(ps, "R");
    std::string taken = dump(db.name, p);
    EXPECT_TRUE(taken == clean) << differ(clean, taken);
  }
}

// End refuses a run without a populate that ran to its end: one whose
// populate failed (the column its policy names went away after the begin),
// and one no populate was sent for. A populate that ended is ended as ever,
// the populate sent again after a failure included.
TEST_F(Indexing, AnEndOverAPopulateThatDidNotEndIsRefused) {
  c->one("CREATE TABLE t.nobody (id integer PRIMARY KEY, body text)");
  c->one("INSERT INTO t.nobody VALUES (1, 'the cat')");
  idxfix::policy(*c, kPol, "NOBODY", {});
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  c->one("ALTER TABLE t.nobody RENAME body TO words");
  EXPECT_EQ(cmd(11, {pol, "1", "1", "1", "C"}).code, 102);
  Reply r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10545: no populate of policy 1000 with run sequence 1 ran")) << r.arg(1);
  c->one("ALTER TABLE t.nobody RENAME words TO body");
  EXPECT_EQ(cmd(11, {pol, "1", "1", "1", "C"}).code, 101);
  r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(pgtest::keysof(*c, pol, "cat"), "1");

  idxfix::policy(*c, 1001, "DOCS", {});
  ASSERT_EQ(cmd(10, {"1001", "1", "1", "C"}).code, 101);
  r = cmd(29, {"1001", "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10545: no populate of policy 1001 with run sequence 1 ran")) << r.arg(1);
}

// A run begun for two servers: its end is refused while the populate of
// server 2 has not run, naming it and what to send; once it ran, the end
// goes through and the index finds what SQL finds. A populate of a server
// number of that run after its end is refused: the index is built.
TEST_F(Indexing, AnEndRefusesWhileAServerOfItsCountHasNotPopulated) {
  c->one("CREATE TABLE t.two (id integer PRIMARY KEY, body text)");
  c->one("INSERT INTO t.two SELECT n, CASE WHEN n % 3 = 0 THEN 'a cat here' ELSE 'a dog there' END"
         " FROM generate_series(1, 300) n");
  idxfix::policy(*c, kPol, "TWO", {});
  ASSERT_EQ(cmd(10, {pol, "2", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(11, {pol, "2", "1", "1", "C"}).code, 101);
  Reply r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10548: the index of policy 1000 (run sequence 1) was begun for 2 servers, "
                            "and no populate of server 2 ran: send each (policy 1000, server count 2, its "
                            "server number, run sequence 1, qualifier C), then end the index"))
      << r.arg(1);
  ASSERT_EQ(cmd(11, {pol, "2", "2", "1", "C"}).code, 101);
  r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  Reply n = cmd(38, {pol, "cat"});
  EXPECT_EQ(n.arg(3), c->one("SELECT count(*) FROM t.two WHERE body LIKE '%cat%'"));
  EXPECT_EQ(cmd(38, {pol, "dog"}).arg(3), c->one("SELECT count(*) FROM t.two WHERE body LIKE '%dog%'"));
  r = cmd(11, {pol, "3", "3", "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10547: the index of policy 1000 is built: its end ran with run sequence 1"))
      << r.arg(1);
  EXPECT_EQ(cmd(38, {pol, "cat"}).arg(3), n.arg(3));
}

// A dump with what queries never see left out, the documents of each word
// in key order: the postings of deleted (and replaced) documents, which an
// optimisation takes out, and the order of ids, which a row indexed again
// changes.
std::string live(const std::string &dump) {
  std::string out, word;
  std::vector<std::string> keys;
  auto flush = [&] {
    std::sort(keys.begin(), keys.end());
    if (!keys.empty()) out += word + "\n";
    for (const std::string &k : keys) out += k + "\n";
    keys.clear();
  };
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    at = end + 1;
    if (line.rfind("  key ", 0) == 0) {
      if (line.rfind("  key (deleted):", 0) != 0) keys.push_back(line);
    } else {
      flush();
      word = line.substr(0, line.find(':') + 1);
    }
  }
  flush();
  return out;
}

// A view whose reading fails at one row of thousands (a division by zero at
// key 3000, blocks after the first): the populate stops there and says
// where and why, its end is refused as an unfinished run's, and no row of
// it is taken for the end of the table. Once the row reads, the populate
// resumed with R, and the end, build what a clean build of the rows builds.
TEST_F(Indexing, APopulateWhoseReadingFailsAtOneRowStopsThereAndResumes) {
  c->one("CREATE TABLE t.base (id integer PRIMARY KEY, body text, d integer NOT NULL DEFAULT 1)");
  c->one("INSERT INTO t.base (id, body) SELECT n, (SELECT string_agg('w' || (n * 7 + i * 13) % 499,"
         " ' ') FROM generate_series(1, 50) i) FROM generate_series(1, 4000) n");
  c->one("UPDATE t.base SET d = 0 WHERE id = 3000");
  c->one("CREATE VIEW t.failing AS SELECT id, CASE WHEN 1 / d > 0 THEN body END AS body FROM t.base");
  const idxfix::Attrs memory = {{"MEMORY", "300000"}};
  idxfix::policy(*c, kPol, "FAILING", {}, 1, memory);
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  Reply r = cmd(11, {pol, "1", "1", "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "division by zero")) << r.arg(1);
  EXPECT_TRUE(has(r.arg(1), "DRG-52032: the populate of policy 1000 with run sequence 1 (server 1)"
                            " stopped where the reading of its rows did"))
      << r.arg(1);
  // Where the reading stopped: after the last key of the last block read
  // whole, before the failing row.
  const std::string after = "DRG-52030: reading the rows of T.FAILING stopped after key ";
  size_t at = r.arg(1).find(after);
  ASSERT_NE(at, std::string::npos) << r.arg(1);
  int last = std::atoi(r.arg(1).c_str() + at + after.size());
  EXPECT_GT(last, 100);
  EXPECT_LT(last, 3000);
  EXPECT_EQ(c->one("SELECT count(*) FROM svcq.request WHERE par[1] = $1", {pol}), "0");
  r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10543: the populate of policy 1000 with run sequence 1 (server 1)"
                            " did not run to its end"))
      << r.arg(1);

  c->one("UPDATE t.base SET d = 1 WHERE id = 3000");
  r = cmd(11, {pol, "1", "1", "1", "R"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  idxfix::policy(*c, 1001, "FAILING", {}, 1, memory);
  ASSERT_EQ(cmd(10, {"1001", "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(11, {"1001", "1", "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(29, {"1001", "1", "C"}).code, 101);
  std::string clean = dump(db.name, 1001), resumed = dump(db.name, kPol);
  ASSERT_NE(clean.find("  key 4000:"), std::string::npos);
  EXPECT_TRUE(resumed == clean) << differ(clean, resumed);
}

// A changed row queued between the begin and the populate waits for the
// end of the run: re-indexed before the populate, it would be indexed
// again by it. The end answers 101, and the index then holds what a clean
// build of the changed table holds.
TEST_F(Indexing, AChangeQueuedWhileItsRunIsOpenIsIndexedOnce) {
  idxfix::policy(*c, kPol, "DOCS", {});
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  c->one("UPDATE t.docs SET body = 'a new text: the cat has gone' WHERE id = 2");
  c->one("CALL dmlq.queue_change($1::integer, '2')", {pol});
  // No server hands it out any more (held, or taken and done).
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue WHERE state IN ('Q', 'I')", "0", 60));
  Reply r = cmd(11, {pol, "1", "1", "1", "C"});
  ASSERT_EQ(r.code, 101) << r.arg(1);
  r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60));
  ASSERT_TRUE(srv.waitlog("End batch, return code is 0\n")) << srv.log();
  idxfix::policy(*c, 1001, "DOCS", {});
  ASSERT_EQ(cmd(10, {"1001", "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(11, {"1001", "1", "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(29, {"1001", "1", "C"}).code, 101);
  std::string clean = live(dump(db.name, 1001)), changed = live(dump(db.name, kPol));
  ASSERT_NE(clean.find("GONE:\n  key 2:"), std::string::npos) << clean;
  EXPECT_TRUE(changed == clean) << differ(clean, changed);
}

// A step runs once for a run sequence, whatever letter it is sent with: a
// run begun and ended with Z refuses its end sent again with C, or with N
// (which writes no row of its own), and a populate that ended refuses to
// run again with R or M. The index stays as the run built it.
TEST_F(Indexing, AStepThatRanIsRefusedWhateverItsLetter) {
  idxfix::policy(*c, kPol, "DOCS", {});
  ASSERT_EQ(cmd(10, {pol, "1", "1", "Z"}).code, 101);
  ASSERT_EQ(cmd(11, {pol, "1", "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(29, {pol, "1", "Z"}).code, 101);
  const char *end = "DRG-10541: end index of policy 1000 ran already with run sequence 1 (server 0)";
  const char *populate = "DRG-10541: populate of policy 1000 ran already with run sequence 1 (server 1)";
  struct {
    int code;
    std::vector<std::optional<std::string>> args;
    const char *says;
  } again[] = {
      {29, {pol, "1", "C"}, end},
      {29, {pol, "1", "N"}, end},
      {11, {pol, "1", "1", "1", "R"}, populate},
      {11, {pol, "1", "1", "1", "M"}, populate},
  };
  for (auto &a : again) {
    Reply r = cmd(a.code, a.args);
    EXPECT_EQ(r.code, 102) << a.code << " " << *a.args.back();
    EXPECT_TRUE(has(r.arg(1), a.says)) << r.arg(1);
  }
  EXPECT_EQ(c->one("SELECT count(DISTINCT textkey) || '/' || count(*) FROM " +
                   idxfix::object(kPol, "ktb")),
            "3/3");
  EXPECT_EQ(pgtest::keysof(*c, pol, "cat"), "1 2");
}

}  // namespace
