// An index dropped and built again while its table changes: a changer
// commits changes one transaction each (the row and its queued change
// together) while two servers that re-index changed rows also drop, begin,
// populate and end the index. The rebuild starts after a given number of
// changes were committed, so that each round meets the stream at another
// point of its own, whatever the machine's speed. Every round: each step
// answers 101, the key map holds each key of the table once, a word every
// row holds is found in every row, and every row's index words are the
// words of its text now (none of an older text left). And an end that
// fails keeps the changes held for the next; a word table's end lets them
// go only once the table is whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/engine/idxfix.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

constexpr int kPol = 1000;
constexpr int kRows = 600;
constexpr int kChanges = 1500;  // a round's stream

// A number spelt in letters, one word of the lexer's: 120 -> "bca".
std::string spelt(int n) {
  std::string s = std::to_string(n);
  for (char &ch : s) ch = static_cast<char>('a' + (ch - '0'));
  return s;
}

// The text of row id after its change k (k 0: as inserted).
std::string text(int id, int k) { return "common r" + spelt(id) + " v" + spelt(k); }

struct Rebuild : ::testing::Test {
  pgtest::Database db;
  pgtest::Server one, two, three, four;
  std::unique_ptr<Conn> c;
  std::string pol = std::to_string(kPol);

  void SetUp() override {
    PGTEST_NEED_DB(db);
    setenv("NLS_LANG", idxfix::kNls, 1);
    for (pgtest::Server *s : {&one, &two})
      s->start({"-user", db.user(), "-logfile", s->logpath, "-personality", "DQM"}, db.name);
    unsetenv("NLS_LANG");
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(one.ready()) << one.out();
    ASSERT_TRUE(two.ready()) << two.out();
    c->one("CREATE SCHEMA t");
    c->one("CREATE TABLE t.docs (id integer PRIMARY KEY, body text)");
    // The texts text(id, 0) spells.
    c->one("INSERT INTO t.docs SELECT g, 'common r' || translate(g::text, '0123456789', 'abcdefghij')"
           " || ' va' FROM generate_series(1, $1::integer) g",
           {std::to_string(kRows)});
    // A change and its queued row commit together, as a user's trigger or
    // application would make them.
    c->one("CREATE PROCEDURE t.change(id integer, body text) LANGUAGE plpgsql AS $$ BEGIN"
           " UPDATE t.docs d SET body = change.body WHERE d.id = change.id;"
           " CALL dmlq.queue_change(1000, change.id::text); END $$");
    idxfix::policy(*c, kPol, "DOCS", {});
  }
  // Starts a third and a fourth server: users' batches have as many
  // servers as take changed rows, less one, and an owner alone all of
  // those but one (kept for the next owner who comes), so with four a
  // batch of his that stands leaves him a second.
  void twoMore() {
    setenv("NLS_LANG", idxfix::kNls, 1);
    for (pgtest::Server *s : {&three, &four})
      s->start({"-user", db.user(), "-logfile", s->logpath, "-personality", "DQM"}, db.name);
    unsetenv("NLS_LANG");
    ASSERT_TRUE(three.ready()) << three.out();
    ASSERT_TRUE(four.ready()) << four.out();
  }
  Reply cmd(int code, const std::vector<std::optional<std::string>> &args) {
    return pgtest::submit(*c, code, args, 120);
  }
  // Begins, populates and ends the index of policy p.
  void build(const std::string &p) {
    ASSERT_EQ(cmd(10, {p, "1", "1", "C"}).code, 101);
    ASSERT_EQ(cmd(11, {p, "1", "1", "1", "C"}).code, 101);
    ASSERT_EQ(cmd(29, {p, "1", "C"}).code, 101);
  }
  // Holds the key map against writes (its reads go on) in holder's open
  // transaction and changes key 5, whose batch then stops at its first
  // write with the key in service (and stays there: no bound on its wait
  // gives its server back).
  void stopABatchAtItsWrite(Conn &holder, const std::string &ktb) {
    c->one("UPDATE dr_utl.setting SET value = '3600' WHERE name = 'LOCK_WAIT'");
    holder.one("BEGIN");
    holder.one("LOCK TABLE " + ktb + " IN SHARE MODE");
    c->one("CALL t.change(5, $1)", {text(5, 1)});
    ASSERT_TRUE(pgtest::waitrow(*c,
                                "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                " AND datname = current_database() AND application_name LIKE 'kestrin%'",
                                "1", 60))
        << one.log() << two.log() << three.log() << four.log();
  }
};

TEST_F(Rebuild, ARebuildWhileChangesFlowIndexesEveryRowOnce) {
  ASSERT_NO_FATAL_FAILURE(build(pol));
  int run = 1, version = 0;
  for (int offset : {0, 200, 500, 1000}) {
    SCOPED_TRACE("rebuild after " + std::to_string(offset) + " changes");
    std::atomic<int> done{0};
    std::thread changer([&, first = version] {
      Conn w(db.name);
      for (int k = 1; k <= kChanges; ++k) {
        int id = (k * 263) % kRows + 1;
        w.one("CALL t.change($1::integer, $2)", {std::to_string(id), text(id, first + k)});
        done = k;
      }
    });
    ASSERT_TRUE(pgtest::until([&] { return done >= offset; }, 300)) << "the changer stopped at " << done;
    // Dropped with the run sequence that built it, and built again with a
    // new one.
    Reply r = cmd(12, {pol, std::to_string(run)});
    EXPECT_EQ(r.code, 101) << r.arg(1);
    std::string next = std::to_string(++run);
    for (auto args : {std::vector<std::optional<std::string>>{pol, "1", next, "C"},
                      {pol, "1", "1", next, "C"},
                      {pol, next, "C"}}) {
      r = cmd(args.size() == 4 ? 10 : args.size() == 5 ? 11 : 29, args);
      EXPECT_EQ(r.code, 101) << r.arg(1);
    }
    changer.join();
    version += kChanges;
    // Every change re-indexed: no row waits, and none was set aside.
    ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 120))
        << *c->one("SELECT string_agg(DISTINCT state || ' ' || coalesce(errors, ''), '; ')"
                   " FROM dmlq.queue");
    ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM drq_inprog", "0", 60));
    EXPECT_EQ(c->one("SELECT count(DISTINCT textkey) || '/' || count(*) FROM " +
                     idxfix::object(kPol, "ktb")),
              std::to_string(kRows) + "/" + std::to_string(kRows));
    r = cmd(38, {pol, "common"});
    EXPECT_EQ(r.code, 101) << r.arg(1);
    EXPECT_EQ(r.arg(3), std::to_string(kRows));
    // The index's words of each row are those of its text now.
    std::map<std::string, std::set<std::string>> want, got;
    std::set<std::string> keys;
    PGresult *rows = c->run("SELECT id, upper(body) FROM t.docs", {});
    for (int i = 0; i < PQntuples(rows); ++i) {
      std::string key = PQgetvalue(rows, i, 0), body = PQgetvalue(rows, i, 1);
      keys.insert(key);
      for (size_t at = 0, sp; at < body.size(); at = sp + 1) {
        sp = std::min(body.find(' ', at), body.size());
        want[key].insert(body.substr(at, sp - at));
      }
    }
    PQclear(rows);
    for (const idxfix::Occ &o : idxfix::decode(*c, kPol, DREL_KIND0, keys).kept) got[o.key].insert(o.word);
    size_t wrong = 0;
    for (const auto &[key, words] : want)
      if (got[key] != words && ++wrong <= 5)
        ADD_FAILURE() << "key " << key << ": index has "
                      << ::testing::PrintToString(got[key]) << ", table "
                      << ::testing::PrintToString(words);
    EXPECT_EQ(wrong, 0u);
  }
}

// An end that fails leaves the changed rows of its run held, none set
// aside, and says so and what to send; the same end sent again once the
// cause is gone lets them go, and each is indexed once.
TEST_F(Rebuild, AnEndThatFailsKeepsItsChangesHeldForTheNextEnd) {
  ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101);
  ASSERT_EQ(cmd(11, {pol, "1", "1", "1", "C"}).code, 101);
  c->one("CALL t.change(7, $1)", {text(7, 1)});
  c->one("CALL t.change(8, $1)", {text(8, 1)});
  // A second row of a key keeps the key map's unique index from being made.
  std::string ktb = idxfix::object(kPol, "ktb");
  c->one("INSERT INTO " + ktb + " (textkey, docid) SELECT textkey, docid + 100000 FROM " + ktb +
         " WHERE textkey = '5'");
  Reply r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 102);
  EXPECT_NE(r.arg(1).find("DRG-10558: the end of policy 1000 (run sequence 1) failed: its changed rows "
                          "stay held (state H) until an end succeeds; send the end again once the cause "
                          "above is mended, or drop the index and build it again with a new run sequence\n"),
            std::string::npos)
      << r.arg(1);
  EXPECT_EQ(c->one("SELECT string_agg(pkey || state, ' ' ORDER BY pkey) FROM dmlq.queue"), "7H 8H");
  c->one("DELETE FROM " + ktb + " WHERE docid > 100000");
  r = cmd(29, {pol, "1", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1);
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60));
  EXPECT_EQ(c->one("SELECT count(DISTINCT textkey) || '/' || count(*) FROM " + ktb),
            std::to_string(kRows) + "/" + std::to_string(kRows));
  EXPECT_EQ(pgtest::keysof(*c, pol, "r" + spelt(7) + " | v" + spelt(1)), "7 8");
}

// A policy whose word list keeps a word table (ten group indexes) built
// again while its rows change: the rows changed while the run is open are
// held, and the end, which makes the word table's key and group indexes,
// lets them go only once it has made them, so that no batch of them meets
// the table half made. The end answers 101 at its first try, and the held
// rows are indexed after it, their new word in the word table.
TEST_F(Rebuild, ARebuildOfAWordTablePolicyEndsOnceWithItsHeldRowsIndexedAfter) {
  c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (10005, 'PR10005', 5, 1)");
  c->one("INSERT INTO dr$policy_preference VALUES (1000, 5, 10005)");
  c->one("INSERT INTO dr$preference_attribute VALUES (10005, 'WORD_TABLE', '1', 1), (10005, 'GROUPS', '10', 1)");
  ASSERT_NO_FATAL_FAILURE(build(pol));
  ASSERT_EQ(cmd(12, {pol, "1"}).code, 101);
  ASSERT_EQ(cmd(10, {pol, "1", "2", "C"}).code, 101);
  ASSERT_EQ(cmd(11, {pol, "1", "1", "2", "C"}).code, 101);
  std::string keys;
  for (int id = 1; id <= 40; ++id) {
    c->one("CALL t.change($1::integer, $2)", {std::to_string(id), text(id, 1)});
    keys += (id > 1 ? " " : "") + std::to_string(id);
  }
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FILTER (WHERE state = 'H') || '/' || count(*) FROM dmlq.queue",
                              "40/40", 60))
      << *c->one("SELECT string_agg(pkey || state, ' ' ORDER BY seq) FROM dmlq.queue");
  Reply r = cmd(29, {pol, "2", "C"});
  EXPECT_EQ(r.code, 101) << r.arg(1) << one.log() << two.log();
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 120))
      << *c->one("SELECT string_agg(pkey || state || ' ' || coalesce(errors, ''), '; ') FROM dmlq.queue");
  EXPECT_EQ(pgtest::keysof(*c, pol, "v" + spelt(1)), keys);
  EXPECT_EQ(c->one("SELECT count(*) FROM " + idxfix::object(kPol, "i1w") + " WHERE word = upper($1)",
                   {"v" + spelt(1)}),
            "1");
}

// Two servers never write one key at once: a key changed again while the
// batch of its first change is being written waits for that batch, while
// another key changed after it goes to another server at once. Each
// change is then indexed once, and the key map holds the key once.
TEST_F(Rebuild, AKeyChangedAgainWaitsForTheBatchWritingIt) {
  ASSERT_NO_FATAL_FAILURE(twoMore());
  ASSERT_NO_FATAL_FAILURE(build(pol));
  std::string ktb = idxfix::object(kPol, "ktb");
  Conn holder(db.name);
  ASSERT_NO_FATAL_FAILURE(stopABatchAtItsWrite(holder, ktb));
  c->one("CALL t.change(5, $1)", {text(5, 2)});
  c->one("CALL t.change(7, $1)", {text(7, 1)});
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT state FROM dmlq.queue WHERE pkey = '7'", "I", 60))
      << *c->one("SELECT string_agg(pkey || state, ' ' ORDER BY seq) FROM dmlq.queue");
  EXPECT_EQ(c->one("SELECT string_agg(state, ' ' ORDER BY seq) FROM dmlq.queue WHERE pkey = '5'"), "I Q");
  holder.one("COMMIT");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60))
      << *c->one("SELECT string_agg(pkey || state || ' ' || coalesce(errors, ''), '; ') FROM dmlq.queue");
  EXPECT_EQ(c->one("SELECT count(DISTINCT textkey) || '/' || count(*) FROM " + ktb),
            std::to_string(kRows) + "/" + std::to_string(kRows));
  EXPECT_EQ(pgtest::keysof(*c, pol, "v" + spelt(2)), "5");
  EXPECT_EQ(pgtest::keysof(*c, pol, "v" + spelt(1)), "7");
}

// A policy whose queued changes all wait for its batch being written
// keeps no other policy's changes waiting: while one server stands at that
// batch's write, another server takes and indexes the other policy's
// change. Each change is indexed once after.
TEST_F(Rebuild, APolicyWaitingForItsBatchLeavesTheOtherPoliciesToTheOtherServer) {
  ASSERT_NO_FATAL_FAILURE(twoMore());
  const std::string other = std::to_string(kPol + 1);
  c->one("CREATE TABLE t.more (id integer PRIMARY KEY, body text)");
  c->one("INSERT INTO t.more SELECT g, 'other r' || translate(g::text, '0123456789', 'abcdefghij')"
         " FROM generate_series(1, 10) g");
  idxfix::policy(*c, kPol + 1, "MORE", {});
  for (const std::string &p : {pol, other}) ASSERT_NO_FATAL_FAILURE(build(p));
  std::string ktb = idxfix::object(kPol, "ktb");
  Conn holder(db.name);
  ASSERT_NO_FATAL_FAILURE(stopABatchAtItsWrite(holder, ktb));
  c->one("CALL t.change(5, $1)", {text(5, 2)});
  c->one("UPDATE t.more SET body = $1 WHERE id = 7", {text(7, 1)});
  c->one("CALL dmlq.queue_change($1::integer, '7')", {other});
  EXPECT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = $1::integer", "0",
                              60, {other}))
      << *c->one("SELECT string_agg(pol_id || ':' || pkey || state, ' ' ORDER BY seq) FROM dmlq.queue");
  EXPECT_EQ(pgtest::keysof(*c, other, "v" + spelt(1)), "7");
  EXPECT_EQ(c->one("SELECT string_agg(state, ' ' ORDER BY seq) FROM dmlq.queue WHERE pkey = '5'"), "I Q");
  holder.one("COMMIT");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60))
      << *c->one("SELECT string_agg(pkey || state || ' ' || coalesce(errors, ''), '; ') FROM dmlq.queue");
  EXPECT_EQ(c->one("SELECT count(DISTINCT textkey) || '/' || count(*) FROM " + ktb),
            std::to_string(kRows) + "/" + std::to_string(kRows));
  EXPECT_EQ(pgtest::keysof(*c, pol, "v" + spelt(2)), "5");
  EXPECT_EQ(pgtest::keysof(*c, other, "v" + spelt(1)), "7");
}

}  // namespace
