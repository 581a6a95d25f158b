// Stored query expressions through the sqe command and the query commands
// of a veksrv process over the eight documents of
// tests/fixtures/query/boats.sql: what is saved and stored, queries that
// name them, refreshes after a changed row, the refusals, and the purge of
// ended sessions.
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/query/boats.h"
#include "tests/fixtures/server/hostile.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A document id as the 4 bytes of a stored entry, in hex.
std::string hexid(const std::string &id) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(std::stoul(id)));
  return b;
}

struct Stored : ::testing::Test {
  pgtest::Role alice{"sqealice"};  // (made before the database that holds her rights)
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  std::map<std::string, std::string> ids;
  std::string res;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    boats::start(srv, db);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    ASSERT_TRUE(boats::load(*c));
    ASSERT_TRUE(boats::index(*c)) << srv.log();
    ids = boats::docids(*c);
    Reply r = pgtest::submit(*c, 46, {"0", "RESULT", "1"}, 60);
    ASSERT_EQ(r.code, 101) << r.arg(1);
    res = r.arg(4);
  }
  // sqe command cmd of this session (the session argument is put in by
  // the database side: what is written here is never used).
  Reply sqe(int cmd, const std::string &name, const std::string &query = "", int scope = 0,
            Conn *as = nullptr) {
    return pgtest::submit(as ? *as : *c, 42,
                          {std::to_string(cmd), boats::pol, "someone else", name, query,
                           std::to_string(scope)},
                          60);
  }
  // The rows a contains query writes, or its error text.
  std::string contains(const std::string &query) {
    Reply r = pgtest::submit(*c, 15, {boats::pol, query, res, "0", "0", "0", "0", "0", "x", "NULL"}, 60);
    if (r.code != 101) return "error: " + r.arg(1);
    return boats::rows(*c, res);
  }
  // A stored query's result rows as "first_doc:hex" in order.
  std::string sqr(const std::string &name) {
    return c->one("SELECT coalesce(string_agg(first_doc || ':' || encode(query_result, 'hex'), ' '"
                  " ORDER BY first_doc), '') FROM qfix.dr_01900_sqr WHERE query_name = upper($1)",
                  {name})
        .value_or("?");
  }
  std::string def(const std::string &name) {
    return c->one("SELECT session_id || ' ' || hwmark FROM dr$sqe WHERE query_name = upper($1)", {name})
        .value_or("none");
  }
  // The highest settled document id: below every reserved or free one.
  std::string settled() {
    return c->one("SELECT min(data::bigint) - 1 FROM qfix.dr_01900_lst WHERE ltype IN ('R', 'F')")
        .value_or("?");
  }
  std::string me() { return c->one("SELECT dr_utl.session_id()").value_or("?"); }
  std::string entry(const char *key, const char *score) { return hexid(ids[key]) + score; }
};

TEST_F(Stored, SavedQueriesAreStoredAndAnsweredByName) {
  Reply r = sqe(0, "redq", "red");
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(def("redq"), me() + " " + settled());
  EXPECT_EQ(sqr("redq"), ids["1"] + ":" + entry("1", "0a") + entry("3", "64") + entry("8", "0a") + "00000000");
  EXPECT_EQ(contains("SQE(redq)"), "1:10 3:100 8:10");
  EXPECT_EQ(contains("SQE(redq) & boat"), "1:10");
  std::string nope = contains("SQE(nope)");
  EXPECT_TRUE(has(nope, "DRG-10825")) << nope;
  EXPECT_TRUE(has(nope, "NOPE") || has(nope, "nope")) << nope;

  // A changed row: the next query that names the stored query refreshes it
  // with what is new, and only once.
  c->one("INSERT INTO qfix.boats VALUES (9, 'red sky at night')");
  c->one("CALL dmlq.queue_change(1900, '9')");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60));
  ASSERT_TRUE(srv.waitlog("End batch, return code is 0\n"));
  ids = boats::docids(*c);
  std::string before = sqr("redq");
  EXPECT_EQ(contains("SQE(redq)"), "1:10 3:100 8:10 9:10");
  EXPECT_EQ(sqr("redq"), before + " " + ids["9"] + ":" + entry("9", "0a") + "00000000");
  EXPECT_EQ(def("redq"), me() + " " + settled());
  EXPECT_EQ(contains("SQE(redq)"), "1:10 3:100 8:10 9:10");
  EXPECT_EQ(sqr("redq"), before + " " + ids["9"] + ":" + entry("9", "0a") + "00000000");
  // A refresh clears first: one row of all four.
  r = sqe(2, "redq");
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(sqr("redq"), ids["1"] + ":" + entry("1", "0a") + entry("3", "64") + entry("8", "0a") +
                             entry("9", "0a") + "00000000");
}

// A server storing a definition's new hits keeps its row locked until it
// commits them, so that another server evaluating it waits and then finds
// them stored. The store is held up by a lock on the results table; the
// row is seen locked meanwhile.
TEST_F(Stored, EvaluationLocksTheDefinitionUntilItsHitsAreStored) {
  ASSERT_EQ(sqe(0, "redq", "red").code, 101);
  c->one("INSERT INTO qfix.boats VALUES (9, 'red sky at night')");
  c->one("CALL dmlq.queue_change(1900, '9')");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60));
  ASSERT_TRUE(srv.waitlog("End batch, return code is 0\n"));
  Conn hold(db.name), probe(db.name);
  hold.one("BEGIN");
  hold.one("LOCK TABLE qfix.dr_01900_sqr IN SHARE MODE");
  int id = pgtest::post(*c, 15, {boats::pol, "SQE(redq)", res, "0", "0", "0", "0", "0", "x", "NULL"});
  ASSERT_GT(id, 0);
  ASSERT_TRUE(pgtest::waitrow(probe,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                              " AND query ILIKE '%dr_01900_sqr%'",
                              "1", 60));
  EXPECT_EQ(probe.one("SELECT count(*) FROM (SELECT 1 FROM dr$sqe WHERE query_name = 'REDQ'"
                      " FOR UPDATE SKIP LOCKED) x"),
            "0");
  hold.one("COMMIT");
  Reply r = pgtest::await(*c, id, 60);
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(boats::rows(*c, res), "1:10 3:100 8:10 9:10");
  EXPECT_EQ(def("redq"), me() + " " + settled());
}

TEST_F(Stored, EdgeCases) {
  struct Case {
    const char *what;
    int cmd;
    const char *name, *query;
    int scope;
    const char *says;  // null: succeeds
  } cases[] = {
      {"save for every session", 0, "sysq", "boat", 1, nullptr},
      {"delete it without scope", 1, "sysq", "", 0, "DRG-10014"},
      {"save its name for a session", 0, "sysq", "river", 0, "DRG-10822"},
      {"save without hits", 0, "zq", "zebra", 0, nullptr},
      {"save a name again", 0, "zq", "north", 0, "DRG-10822"},
      {"delete", 1, "zq", "", 0, nullptr},
      {"delete what is gone", 1, "zq", "", 0, "DRG-10823"},
      {"refresh what is gone", 2, "zq", "", 0, "DRG-10825"},
      {"name what does not exist", 0, "outer", "SQE(inner) | boat", 0, "DRG-10825"},
      {"command 4", 4, "whatever", "", 0, nullptr},
  };
  for (const Case &k : cases) {
    Reply r = sqe(k.cmd, k.name, k.query, k.scope);
    if (!k.says) {
      EXPECT_EQ(r.code, 101) << k.what << ": " << r.arg(1);
    } else {
      EXPECT_EQ(r.code, 102) << k.what;
      EXPECT_TRUE(has(r.arg(1), k.says)) << k.what << ": " << r.arg(1);
    }
    if (k.cmd == 0 && std::string(k.name) == "zq" && !k.says) {
      // No hits: no row, and the high-water mark still moves.
      EXPECT_EQ(sqr("zq"), "");
      EXPECT_EQ(def("zq"), me() + " " + settled());
    }
  }
  EXPECT_EQ(def("sysq"), "SYSTEM " + settled());
  EXPECT_EQ(contains("SQE(sysq)"), "1:10 4:20 6:10");
  EXPECT_EQ(def("whatever"), "none");
  EXPECT_EQ(sqe(1, "sysq", "", 1).code, 101);
  EXPECT_EQ(def("sysq"), "none");
  EXPECT_EQ(sqr("sysq"), "");

  // A stored query names only definitions saved before it: one saved again
  // after it is not found through it.
  ASSERT_EQ(sqe(0, "inner", "red").code, 101);
  ASSERT_EQ(sqe(0, "outer", "SQE(inner) | north").code, 101);
  EXPECT_EQ(contains("SQE(outer)"), "1:10 3:100 5:20 8:10");
  ASSERT_EQ(sqe(1, "inner").code, 101);
  ASSERT_EQ(sqe(0, "inner", "boat").code, 101);
  std::string later = contains("SQE(outer)");
  EXPECT_TRUE(has(later, "DRG-10825")) << later;
}

// The same, with a login the service never enabled taking every advisory
// key it sees, and every lock any login may take of a relation by its id
// alone, from before the server starts to the end (the index built first,
// and the server started again beside that login: a login that holds a
// relation keeps every change of its definition waiting, see hostile.h).
struct StoredBeside : Stored {
  std::unique_ptr<pgtest::Hostile> hostile;
  void SetUp() override {
    Stored::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    kill(srv.pid, SIGTERM);
    ASSERT_EQ(srv.wait(60), 0) << srv.log();
    hostile = std::make_unique<pgtest::Hostile>(db.name, true);
    ASSERT_TRUE(hostile->ok()) << hostile->says();
    srv.logpath = srv.dir + "/beside.log";
    boats::start(srv, db);
    ASSERT_TRUE(srv.ready()) << srv.out();
  }
  void TearDown() override { hostile.reset(); }
  // The sessions of the server's work connection.
  std::vector<std::string> work() {
    return c->col("SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                  " AND usename = current_user AND application_name = 'kestrin'");
  }
};

// Two saves of one name take turns on a row of the servers' own
// (dr_sqe.save_turn), which no user may read or lock. So a login that
// holds every advisory key it sees, the key such saves were once
// serialised by among them, holds no save up: the server's work session
// never waits for an advisory key. While another save of the name holds
// its turn, a save waits for it, then finds the name taken. A name's turn
// goes with its last definition.
TEST_F(StoredBeside, NoOtherLoginHoldsUpASave) {
  ASSERT_TRUE(hostile->ok()) << hostile->says();
  Conn hb(db.name, hostile->role.name);
  ASSERT_TRUE(hb.ok());
  hb.one("SELECT pg_advisory_lock(hashtext('dr$sqe'), hashtext($1 || '/HELDQ'))", {boats::pol});
  for (int i = 0; i < 3; ++i) {
    Reply r = sqe(0, "heldq", "red");
    ASSERT_EQ(r.code, 101) << r.arg(1);
    EXPECT_EQ(def("heldq"), me() + " " + settled());
    EXPECT_EQ(contains("SQE(heldq)"), "1:10 3:100 8:10");
    ASSERT_EQ(sqe(1, "heldq").code, 101);
    EXPECT_EQ(c->one("SELECT count(*) FROM dr_sqe.save_turn WHERE query_name = 'HELDQ'"), "0");
    ASSERT_TRUE(hostile->sync()) << hostile->says();
  }
  std::vector<std::string> pids = work();
  ASSERT_FALSE(pids.empty());
  std::set<int> waited = hostile->waiters();
  for (const std::string &p : pids) EXPECT_EQ(waited.count(std::stoi(p)), 0u) << p << " " << hostile->says();
  EXPECT_TRUE(has(hb.fails("SELECT 1 FROM dr_sqe.save_turn FOR UPDATE"), "permission denied"));
  EXPECT_GT(hostile->relations_held(), 0u) << hostile->says();

  // Another save of the name, held here before it writes: the server's
  // save waits for its turn, and finds the name taken once it is done.
  Conn other(db.name);
  other.one("BEGIN");
  other.one("INSERT INTO dr_sqe.save_turn AS t (pol_id, query_name) VALUES (1900, 'TURNQ')"
            " ON CONFLICT (pol_id, query_name) DO UPDATE SET query_name = excluded.query_name WHERE false");
  int id = pgtest::post(*c, 42, {"0", boats::pol, "x", "turnq", "boat", "0"});
  ASSERT_GT(id, 0);
  ASSERT_TRUE(pgtest::waitrow(*c,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                              " AND pid = $1::integer",
                              "1", 60, {pids[0]}))
      << srv.log();
  other.one("INSERT INTO dr$sqe (query_name, session_id, query_text, tstamp, pol_id)"
            " VALUES ('TURNQ', 'SYSTEM', 'north', clock_timestamp(), 1900)");
  other.one("COMMIT");
  Reply r = pgtest::await(*c, id, 60);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10822")) << r.arg(1);
  EXPECT_EQ(def("turnq"), "SYSTEM 0");
}

// A session's id is its own, read once and kept in its sign: a row by its
// process id that holds only while the number in it is the last the
// session drew from the servers' sequence, which only the servers' routine
// draws from. Beside a login that takes every advisory key it sees: a row
// that an ended session left for a backend that reuses its process id
// (the row moved to that backend's), and one whose number is not the
// session's, are not that backend's; the session whose row it was, and one
// that discards what it drew, get their own ids again.
// Alice's id stays hers throughout, and nobody else reaches her
// definitions.
TEST_F(StoredBeside, ASessionsIdIsItsOwnWhateverItsSignSays) {
  ASSERT_TRUE(hostile->ok()) << hostile->says();
  c->one("GRANT USAGE ON SCHEMA qfix TO " + alice.name);
  c->one("GRANT SELECT ON qfix.boats TO " + alice.name);
  Conn ca(db.name, alice.name);
  ASSERT_TRUE(ca.ok());
  std::string mine = me();
  Conn su(db.name, "postgres");
  ASSERT_TRUE(su.ok());
  auto id = [](Conn &as) { return as.one("SELECT dr_utl.session_id()").value_or("?"); };
  // Her id as her session's start and process id make it, from outside.
  std::string apid = ca.one("SELECT pg_backend_pid()").value_or("?");
  std::string hers = su.one("SELECT pid || '.' || floor(extract(epoch FROM backend_start) * 1000000)::bigint"
                            " FROM pg_stat_activity WHERE pid = $1::integer",
                            {apid})
                         .value_or("?");
  ASSERT_EQ(sqe(0, "hers", "red", 0, &ca).code, 101);
  EXPECT_EQ(def("hers"), hers + " " + settled());
  ASSERT_TRUE(hostile->sync()) << hostile->says();
  auto sign = [&](const std::string &pid) {
    return su.one("SELECT sid || ' ' || k FROM dr_utl.session_sign WHERE pid = $1::integer", {pid}).value_or("none");
  };
  ASSERT_NE(sign(apid), "none");

  // Her row, moved to the process id of another backend (what a backend
  // that reuses the id of her ended session finds): that backend's id is
  // its own, and her definitions are not its.
  Conn taker(db.name);
  std::string tpid = taker.one("SELECT pg_backend_pid()").value_or("?");
  su.one("DELETE FROM dr_utl.session_sign WHERE pid = $1::integer", {tpid});
  su.one("UPDATE dr_utl.session_sign SET pid = $1::integer WHERE pid = $2::integer", {tpid, apid});
  std::string theirs = id(taker);
  EXPECT_NE(theirs, hers);
  EXPECT_EQ(theirs.substr(0, theirs.find('.')), tpid);
  Reply r = sqe(1, "hers", "", 0, &taker);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10823")) << r.arg(1);
  // She, whose row went, reads her own id again.
  ASSERT_EQ(sqe(0, "hers2", "boat", 0, &ca).code, 101);
  EXPECT_EQ(def("hers2"), hers + " " + settled());

  // A row of her process id that names her id with a number she did not
  // draw last (left by an earlier backend of the id) is not hers either.
  su.one("UPDATE dr_utl.session_sign SET sid = $1, k = k + 1 WHERE pid = $2::integer", {theirs, apid});
  ASSERT_EQ(sqe(0, "hers3", "north", 0, &ca).code, 101);
  EXPECT_EQ(def("hers3"), hers + " " + settled());
  // Nor can she draw a number herself, nor read another's.
  EXPECT_TRUE(has(ca.fails("SELECT nextval('dr_utl.session_seq')"), "permission denied"));
  EXPECT_TRUE(has(ca.fails("SELECT * FROM dr_utl.session_sign"), "permission denied"));
  // Sessions that discard what they drew get their own ids again.
  for (const char *discard : {"DISCARD SEQUENCES", "DISCARD ALL"}) {
    ca.one(discard);
    ASSERT_EQ(sqe(1, "hers3", "", 0, &ca).code, 101) << discard;
    ASSERT_EQ(sqe(0, "hers3", "north", 0, &ca).code, 101) << discard;
    EXPECT_EQ(def("hers3"), hers + " " + settled()) << discard;
    taker.one(discard);
    EXPECT_EQ(id(taker), theirs) << discard;
  }
  EXPECT_EQ(me(), mine);
}

// A backend that gets the process id of an ended session finds its row:
// moved here to a new backend's process id, whose session takes the key
// the ended one held, it is still not that backend's, which gets an id of
// its own and does not reach the ended session's definitions.
TEST_F(Stored, ABackendGivenAnEndedSessionsRowGetsItsOwnId) {
  Conn su(db.name, "postgres");
  ASSERT_TRUE(su.ok());
  std::string gone, pid;
  {
    Conn ended(db.name);
    gone = ended.one("SELECT dr_utl.session_id()").value_or("?");
    pid = ended.one("SELECT pg_backend_pid()").value_or("?");
    ASSERT_EQ(sqe(0, "theirs", "red", 0, &ended).code, 101);
  }
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT dr_utl.session_live($1)", "f", 30, {gone}));
  Conn taker(db.name);
  std::string tpid = taker.one("SELECT pg_backend_pid()").value_or("?");
  std::string key = su.one("SELECT k FROM dr_utl.session_sign WHERE pid = $1::integer", {pid}).value_or("?");
  taker.one("SELECT pg_try_advisory_lock($1::bigint)", {key});
  su.one("DELETE FROM dr_utl.session_sign WHERE pid = $1::integer", {tpid});
  su.one("UPDATE dr_utl.session_sign SET pid = $1::integer WHERE pid = $2::integer", {tpid, pid});
  std::string theirs = taker.one("SELECT dr_utl.session_id()").value_or("?");
  EXPECT_NE(theirs, gone);
  EXPECT_EQ(theirs.substr(0, theirs.find('.')), tpid);
  Reply r = sqe(1, "theirs", "", 0, &taker);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10823")) << r.arg(1);
  EXPECT_EQ(def("theirs"), gone + " " + settled());
}

TEST_F(Stored, PurgeRemovesEndedSessionsOnly) {
  std::string gone;
  {
    Conn other(db.name);
    gone = other.one("SELECT dr_utl.session_id()").value_or("?");
    ASSERT_EQ(sqe(0, "theirs", "red", 0, &other).code, 101);
  }
  Conn live(db.name);
  ASSERT_EQ(sqe(0, "alive", "boat", 0, &live).code, 101);
  ASSERT_EQ(sqe(0, "mine", "north").code, 101);
  ASSERT_EQ(sqe(0, "everyone", "river", 1).code, 101);
  // Another session's definition is not this one's.
  std::string theirs = contains("SQE(theirs)");
  EXPECT_TRUE(has(theirs, "DRG-10825")) << theirs;
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT dr_utl.session_live($1)", "f", 30, {gone}));
  Reply r = sqe(3, "");
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(def("theirs"), "none");
  EXPECT_EQ(sqr("theirs"), "");
  EXPECT_NE(def("alive"), "none");
  EXPECT_NE(sqr("alive"), "");
  EXPECT_EQ(def("mine"), "none");
  EXPECT_EQ(def("everyone"), "SYSTEM " + settled());
}

}  // namespace

namespace {

// Optimisation through its three commands: mode 1 takes a deleted
// document's postings out and queries answer as before; so does an
// in-place compaction after it.
TEST_F(Stored, LazyDeletesThroughTheOptimisationCommands) {
  c->one("DELETE FROM qfix.boats WHERE id = 3");
  c->one("CALL dmlq.queue_change(1900, '3')");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60));
  ASSERT_TRUE(srv.waitlog("End batch, return code is 0\n"));
  EXPECT_EQ(contains("red"), "1:10 8:10");
  for (int code : {37, 14, 33}) {
    std::vector<std::optional<std::string>> args =
        code == 37 ? std::vector<std::optional<std::string>>{boats::pol, "1", "1"}
        : code == 14 ? std::vector<std::optional<std::string>>{boats::pol, "1", "50", "1", "1"}
                     : std::vector<std::optional<std::string>>{boats::pol, "1"};
    Reply r = pgtest::submit(*c, code, args, 60);
    EXPECT_EQ(r.code, 101) << code << ": " << r.arg(1);
  }
  EXPECT_TRUE(has(srv.log(), "Garbage-collecting for one dead document " + ids["3"] + ".")) << srv.log();
  EXPECT_EQ(contains("red"), "1:10 8:10");
  EXPECT_EQ(c->one("SELECT count(*) FROM qfix.dr_01900_lst WHERE ltype = 'D'"), "0");
  Reply r = pgtest::submit(*c, 14, {boats::pol, "2", "50", "1", "1"}, 60);
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_TRUE(has(srv.log(), "Terms compacted 0, rows used before = 0")) << srv.log();
  EXPECT_EQ(contains("red"), "1:10 8:10");
}

}  // namespace
