// Optimisation of the boats' index as an administrator runs it, through
// dr_opt.optimize, with two veksrv processes sharing each run: the
// two-table modes switch the policy to the new table and drop the old one,
// the in-place modes merge the rows where they are, the lazy modes take a
// deleted document out; queries answer the same throughout. Then as the
// policy's owner, who holds no right but his own: his runs, a server that
// missed word of a switch, and index tables he drops under the index.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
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
int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Optimise : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv, srv2;
  std::unique_ptr<Conn> c;
  std::string res;
  int keys = 8;      // rows indexed
  int nextkey = 100;  // key of the next row added
  int switches = 0;
  std::string notices;  // what the runs said besides their answers

  // Whether a server has logged n refreshes of the policy, within two minutes.
  static bool refreshed(const pgtest::Server &s, int n) {
    return pgtest::until(
        [&] {
          std::string l = s.log();
          int got = 0;
          for (size_t at = l.find("refresh, user="); at != std::string::npos; at = l.find("refresh, user=", at + 1))
            ++got;
          return got >= n;
        },
        120);
  }

  void SetUp() override {
    PGTEST_NEED_DB(db);
    boats::start(srv, db);
    setenv("NLS_LANG", boats::kNls, 1);
    srv2.start({"-user", db.user(), "-logfile", srv2.logpath, "-personality", "D"}, db.name);
    unsetenv("NLS_LANG");
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    ASSERT_TRUE(srv2.ready()) << srv2.out();
    ASSERT_TRUE(boats::load(*c));
    ASSERT_TRUE(boats::index(*c)) << srv.log() << srv2.log();
    Reply r = pgtest::submit(*c, 46, {"0", "RESULT", "1"}, 60);
    ASSERT_EQ(r.code, 101) << r.arg(1);
    res = r.arg(4);
  }
  // Adds rows in batches of three, each batch indexed (and flushed) on its
  // own, so that frequent terms get a row per batch.
  void grow(int batches) {
    for (int b = 0; b < batches; ++b) {
      for (int i = 0; i < 3; ++i) {
        std::string k = std::to_string(nextkey++);
        c->one("INSERT INTO qfix.boats VALUES (" + k + ", 'a red boat " + k + " north')");
        c->one("CALL dmlq.queue_change(1900, '" + k + "')");
      }
      keys += 3;
      ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM qfix.dr_01900_ktb", std::to_string(keys), 60))
          << srv.log();
    }
  }
  std::string contains(const std::string &query) {
    Reply r = pgtest::submit(*c, 15, {boats::pol, query, res, "0", "0", "0", "0", "0", "x", "NULL"}, 60);
    if (r.code != 101) return "error: " + r.arg(1);
    return boats::rows(*c, res);
  }
  std::string answers() {
    std::string out;
    for (const char *q : {"red", "boat", "north", "harbour", "red & boat", "river", "sky"})
      out += std::string(q) + "=" + contains(q) + "\n";
    return out;
  }
  std::string table() { return "qfix.dr_01900_i1t" + c->one("SELECT dr_opt.suffix(1900)").value_or("?"); }
  int rows() { return std::stoi(c->one("SELECT count(*) FROM " + table()).value_or("-1")); }
  int terms() { return std::stoi(c->one("SELECT count(DISTINCT word_text) FROM " + table()).value_or("-1")); }
  // Runs an optimisation; its error text, or "". What else it says (a
  // notice, a warning) is kept in notices.
  std::string optimize(int mode, int servers) {
    PQsetNoticeReceiver(
        c->c, [](void *to, const PGresult *n) { *static_cast<std::string *>(to) += PQresultErrorMessage(n); },
        &notices);
    PGresult *r = c->exec("CALL dr_opt.optimize(1900, " + std::to_string(mode) + ", " +
                              std::to_string(servers) + ", 50, 120)",
                          {});
    std::string err = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQerrorMessage(c->c);
    PQclear(r);
    // After a two-table mode each server is told to read the policy again,
    // which it logs and does not answer.
    if (err.empty() && (mode == 3 || mode == 4)) {
      ++switches;
      for (pgtest::Server *s : {&srv, &srv2})
        EXPECT_TRUE(refreshed(*s, switches)) << s->log();
    }
    return err;
  }
};

TEST_F(Optimise, EveryModeOnTwoServersKeepsTheAnswers) {
  ASSERT_NO_FATAL_FAILURE(grow(4));
  std::string want = answers();
  ASSERT_GT(rows(), terms());
  // Two tables: every term merged once into the new table, which the
  // policy now uses; the old one is gone and every range is complete.
  EXPECT_EQ(optimize(3, 2), "");
  EXPECT_EQ(table(), "qfix.dr_01900_i1t2");
  EXPECT_EQ(c->one("SELECT to_regclass('qfix.dr_01900_i1t1') IS NULL"), "t");
  EXPECT_EQ(rows(), terms());
  EXPECT_EQ(c->one("SELECT count(*) FROM qfix.dr_01900_rdtopt WHERE status <> 'C'"), "0");
  // Both parts of the run compacted, one after the other: an optimisation
  // holds at most one of the two servers that take index commands, leaving
  // the other to everyone else's.
  for (const char *part : {"(SID=1): Terms compacted", "(SID=2): Terms compacted"})
    EXPECT_TRUE(has(srv.log() + srv2.log(), part)) << part << "\n" << srv.log() << srv2.log();
  EXPECT_EQ(answers(), want);

  // A deleted document leaves with the two-table lazy mode, back to the
  // first table.
  c->one("DELETE FROM qfix.boats WHERE id = 3");
  c->one("CALL dmlq.queue_change(1900, '3')");
  --keys;
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM qfix.dr_01900_lst WHERE ltype = 'D'", "1", 60));
  EXPECT_EQ(optimize(4, 2), "");
  EXPECT_EQ(table(), "qfix.dr_01900_i1t1");
  EXPECT_EQ(c->one("SELECT count(*) FROM qfix.dr_01900_lst WHERE ltype = 'D'"), "0");
  EXPECT_EQ(contains("sky"), "");
  EXPECT_EQ(c->one("SELECT count(*) FROM " + table() + " WHERE word_text = 'SKY'"), "0");
  want = answers();

  // In place: by the words' hash (mode 2) and by ranges (mode 5).
  for (int mode : {2, 5}) {
    ASSERT_NO_FATAL_FAILURE(grow(3));
    want = answers();
    ASSERT_GT(rows(), terms());
    EXPECT_EQ(optimize(mode, 2), "") << mode;
    EXPECT_EQ(table(), "qfix.dr_01900_i1t1");
    EXPECT_EQ(rows(), terms()) << mode;
    EXPECT_EQ(answers(), want) << mode;
  }
  // The ranges' table made by the first run is found by the next ones
  // without a word.
  EXPECT_EQ(notices, "");
}

// An interrupt ends a run that waits mid-way: here on a lock another
// session holds on the rows of RED, after the run (a term a batch) has
// committed BOAT and NORTH. Those stay merged, RED keeps its rows, the
// index answers as before, and a later run finishes the work. One run of
// a policy goes at a time: while one waits so (sent by hand, step by step,
// or by dr_opt.optimize), another dr_opt.optimize of it is refused at
// once, in one line, and the one that waits goes on once the lock is
// gone.
TEST_F(Optimise, AnInterruptMidRunKeepsTheCommittedTerms) {
  ASSERT_NO_FATAL_FAILURE(grow(3));
  std::string want = answers();
  auto count = [&](const char *w) { return c->one("SELECT count(*) FROM " + table() + " WHERE word_text = $1", {w}); };
  std::string red = count("RED").value_or("?");
  ASSERT_NE(count("BOAT"), "1");
  ASSERT_NE(red, "1");
  Conn holder(db.name);
  holder.one("BEGIN");
  holder.one("SELECT 1 FROM " + table() + " WHERE word_text = 'RED' FOR UPDATE");
  ASSERT_EQ(pgtest::submit(*c, 37, {boats::pol, "1", "2"}, 60).code, 101);
  int id = pgtest::post(*c, 14, {boats::pol, "2", "50", "1", "1"});
  ASSERT_TRUE(pgtest::waitrow(*c,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                              " AND datname = current_database() AND query ILIKE '%dr_01900_i1t%'",
                              "1", 60))
      << srv.log() << srv2.log();
  const char *env = getenv("PGUSER");
  const std::string login = env ? env : "kestrin";
  // The refusal of a second run: its one line, and the one line of context
  // that is the procedure's own.
  auto second = [&] {
    PGresult *r = c->exec("CALL dr_opt.optimize(1900, 2, 1, 50, 5)", {});
    const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY), *ctx = PQresultErrorField(r, PG_DIAG_CONTEXT);
    std::string out = PQresultStatus(r) == PGRES_FATAL_ERROR && m ? m : "<no error>";
    if (ctx && std::string(ctx).find('\n') != std::string::npos) out += "\n" + std::string(ctx);
    PQclear(r);
    return out;
  };
  EXPECT_EQ(second(), "an optimisation of policy 1900 runs already (" + login + " sent its step 14 (opt_index), "
                      "message " + std::to_string(id) + ", not yet answered): wait for its end, then send this "
                      "one again");
  c->one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
  Reply r = pgtest::await(*c, id, 60);
  holder.one("ROLLBACK");
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-50707: message " + std::to_string(id) + " was interrupted")) << r.arg(1);
  EXPECT_EQ(count("BOAT"), "1");
  EXPECT_EQ(count("NORTH"), "1");
  EXPECT_EQ(count("RED"), red);
  EXPECT_EQ(answers(), want);

  holder.one("BEGIN");
  holder.one("SELECT 1 FROM " + table() + " WHERE word_text = 'RED' FOR UPDATE");
  Conn first(db.name);
  ASSERT_EQ(PQsendQuery(first.c, "CALL dr_opt.optimize(1900, 2, 1, 50, 120)"), 1);
  ASSERT_TRUE(pgtest::waitrow(*c,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                              " AND datname = current_database() AND query ILIKE '%dr_01900_i1t%'",
                              "1", 60))
      << srv.log() << srv2.log();
  std::string refused = second();
  EXPECT_EQ(refused.substr(0, refused.find(" at ")),
            "an optimisation of policy 1900 runs already (sent by " + login);
  EXPECT_TRUE(refused.find("): wait for its end, then send this one again") != std::string::npos &&
              refused.find('\n') == std::string::npos)
      << refused;
  holder.one("ROLLBACK");
  while (PGresult *r = PQgetResult(first.c)) {
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(first.c);
    PQclear(r);
  }
  EXPECT_EQ(count("RED"), "1");
  EXPECT_EQ(answers(), want);
}

// Steps sent by hand: a second optimise step of one part, while the first
// runs (on a third server) or after it filled the new table, would write
// every row twice, and the end then fail on its unique index with the
// scratch table doubled. Each is refused in one line; the run ends whole.
TEST_F(Optimise, ASecondStepOfOnePartIsRefused) {
  ASSERT_NO_FATAL_FAILURE(grow(2));
  std::string want = answers();
  int before = terms();
  pgtest::Server srv3;
  setenv("NLS_LANG", boats::kNls, 1);
  srv3.start({"-user", db.user(), "-logfile", srv3.logpath, "-personality", "D"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(srv3.ready()) << srv3.out();
  ASSERT_EQ(pgtest::submit(*c, 37, {boats::pol, "1", "3"}, 60).code, 101);
  const std::string alt = table() == "qfix.dr_01900_i1t1" ? "qfix.dr_01900_i1t2" : "qfix.dr_01900_i1t1";
  Conn holder(db.name);
  holder.one("BEGIN");
  holder.one("LOCK TABLE " + alt + " IN SHARE MODE");
  int first = pgtest::post(*c, 14, {boats::pol, "3", "50", "1", "1"});
  ASSERT_TRUE(pgtest::waitrow(*c,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                              " AND datname = current_database() AND query ILIKE '%" + alt.substr(5) + "%'",
                              "1", 60))
      << srv.log() << srv2.log() << srv3.log();
  // What a refusal says: its one line, and no internal error with it.
  auto refused = [&](const Reply &r, const std::string &line) {
    EXPECT_EQ(r.code, 102);
    EXPECT_TRUE(has(r.arg(1), line)) << r.arg(1);
    EXPECT_FALSE(has(r.arg(1), "internal error")) << r.arg(1);
  };
  // (sent to another server by hand: the room keeps an owner alone to one
  // such step at a time on three servers)
  auto other = c->one("SELECT s.mbox FROM draserm.server s WHERE position('D' IN s.person_mask) > 0"
                      " AND s.name IS DISTINCT FROM (SELECT m.server_name FROM dispatcher.message m"
                      " WHERE m.id = $1::integer) ORDER BY s.name LIMIT 1",
                      {std::to_string(first)});
  ASSERT_TRUE(other);
  refused(pgtest::await(*c, pgtest::post(*c, 14, {boats::pol, "3", "50", "1", "1"}, *other), 60),
          "DRG-10585: an optimise step of policy 1900 for part 1 of 1 runs already on another server");
  holder.one("ROLLBACK");
  Reply r = pgtest::await(*c, first, 60);
  EXPECT_EQ(r.code, 101) << r.arg(1);
  refused(pgtest::submit(*c, 14, {boats::pol, "3", "50", "1", "1"}, 60),
          "DRG-10586: the new token table " + alt + " of policy 1900 holds rows already");
  r = pgtest::submit(*c, 33, {boats::pol, "3"}, 60);
  EXPECT_EQ(r.code, 101) << r.arg(1);
  // Every term once in the new table; the policy reads its old one still.
  EXPECT_EQ(c->one("SELECT count(*) FROM " + alt), std::to_string(before));
  EXPECT_EQ(answers(), want);
}

// A run that fails on one server says so, and the index still answers.
TEST_F(Optimise, AFailedRunSaysSoAndTheIndexAnswers) {
  std::string want = answers();
  // No work-range can be written into a table of that name without its
  // columns.
  c->one("CREATE TABLE qfix.dr_01900_rdtopt (x integer)");
  EXPECT_NE(optimize(5, 2), "");
  EXPECT_EQ(answers(), want);
}

// The boats in the schema of an owner who is no administrator, indexed by
// him: one server takes the index commands and changed rows (D, M), the
// other the queries (Q), so that the second has the policy loaded from the
// queries alone.
struct OwnerRuns : ::testing::Test {
  pgtest::Role owner{"opto"};  // short: OWNER.DR_01900_RDTOPT fits 32 bytes
  pgtest::Database db;
  pgtest::Server idx, qry;
  std::unique_ptr<Conn> c, as;
  std::string res, tok;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    ASSERT_FALSE(owner.name.empty());
    c = std::make_unique<Conn>(db.name);
    c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + owner.name);
    as = std::make_unique<Conn>(db.name, owner.name);
    ASSERT_TRUE(as->ok());
    // boats.sql, its table his, its dictionary rows made by the servers'
    // login.
    std::string sql = pgtest::slurp(KES_SOURCE_DIR "/tests/fixtures/query/boats.sql");
    size_t dict = sql.find("INSERT INTO dr$policy");
    ASSERT_NE(dict, std::string::npos);
    std::string mine = sql.substr(0, dict), theirs = sql.substr(dict), up = owner.name;
    for (char &ch : up) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    auto put = [](std::string &text, const std::string &from, const std::string &to) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    put(mine, "qfix", owner.name);
    put(theirs, "'QFIX'", "'" + up + "'");
    for (auto [conn, text] : {std::pair{as.get(), &mine}, std::pair{c.get(), &theirs}}) {
      PGresult *r = PQexec(conn->c, text->c_str());
      ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn->c);
      PQclear(r);
    }
    c->one("SELECT dr_utl.join_user($1)", {owner.name});
    setenv("NLS_LANG", boats::kNls, 1);
    idx.start({"-user", db.user(), "-logfile", idx.logpath, "-personality", "DM"}, db.name);
    qry.start({"-user", db.user(), "-logfile", qry.logpath, "-personality", "Q"}, db.name);
    unsetenv("NLS_LANG");
    ASSERT_TRUE(idx.ready()) << idx.out();
    ASSERT_TRUE(qry.ready()) << qry.out();
    ASSERT_TRUE(boats::index(*as)) << idx.log();
    Reply r = pgtest::submit(*as, 46, {"0", "RESULT", "1"}, 60);
    ASSERT_EQ(r.code, 101) << r.arg(1);
    res = r.arg(4);
    tok = owner.name + ".dr_01900_i1t";
  }
  Reply contains(const std::string &query) {
    return pgtest::submit(*as, 15, {boats::pol, query, res, "0", "0", "0", "0", "0", "x", "NULL"}, 60);
  }
  std::string answers() {
    std::string out;
    for (const char *q : {"red", "boat", "north", "harbour", "red & boat", "river%", "sky"}) {
      Reply r = contains(q);
      out += std::string(q) + "=" + (r.code == 101 ? boats::rows(*as, res) : "error: " + r.arg(1)) + "\n";
    }
    return out;
  }
  std::string suffix() { return c->one("SELECT dr_opt.suffix(1900)").value_or("?"); }
  // Messages and replies of any command still in the queue.
  std::string queued() {
    return c->one("SELECT (SELECT count(*) FROM dispatcher.message) || '/' || "
                  "(SELECT count(*) FROM dispatcher.reply_message)")
        .value_or("?");
  }
  // Runs an optimisation as conn's user, shared by as many servers; its
  // error text, or "".
  static std::string optimize(Conn &conn, int mode, int servers = 1) {
    std::string err = conn.fails("CALL dr_opt.optimize(1900, $1::integer, $2::integer, 50, 120)",
                                 {std::to_string(mode), std::to_string(servers)});
    return err == "<no error>" ? "" : err;
  }
};

// He may optimise his own index: each two-table run switches the table,
// every running server reads the new one (the query server had the policy
// loaded from before), and no message or reply of the run is left behind;
// the second run is shared out as two servers' work (one server does both
// here), through the work ranges made for him. Another user is refused
// before anything is sent.
TEST_F(OwnerRuns, HisTwoTableRunsKeepEveryServerAnswering) {
  std::string want = answers();
  ASSERT_FALSE(has(want, "error")) << want;
  ASSERT_TRUE(has(qry.log(), "contains, user=" + owner.name)) << qry.log();
  pgtest::Role other{"optother"};
  Conn them(db.name, other.name);
  EXPECT_TRUE(has(optimize(them, 3), "only its owner or an administrator may"));
  // Nor can he stop the runs below by holding keys by which a step once
  // held its part: a step holds it as its server's own backend.
  EXPECT_EQ(them.one("SELECT count(*) FROM (VALUES (1, 1), (1, 2), (2, 2)) k(part, parts),"
                     " LATERAL (SELECT pg_advisory_lock(hashtext('dr_opt_step'),"
                     " hashtext('1900/' || k.part || '/' || k.parts))) l"),
            "3");
  EXPECT_EQ(suffix(), "1");
  EXPECT_EQ(queued(), "0/0");
  int runs = 0;
  for (int mode : {3, 4}) {
    EXPECT_EQ(optimize(*as, mode, mode == 3 ? 1 : 2), "") << mode << idx.log();
    ++runs;
    EXPECT_EQ(suffix(), mode == 3 ? "2" : "1");
    EXPECT_EQ(c->one("SELECT to_regclass($1) IS NULL", {tok + (mode == 3 ? "1" : "2")}), "t");
    EXPECT_EQ(queued(), "0/0");
    for (const pgtest::Server *s : {&idx, &qry})
      EXPECT_TRUE(pgtest::until([&] { return count(s->log(), "refresh, user=" + owner.name) >= runs; }, 60))
          << s->log();
    EXPECT_EQ(answers(), want) << mode << qry.log();
  }
  EXPECT_EQ(c->one("SELECT count(*) > 1 AND bool_and(status = 'C') FROM " + owner.name +
                   ".dr_01900_rdtopt"),
            "t");
}

// A server that missed word of a switch (here none was sent) meets the old
// table missing: a query reads the policy again and answers from the new
// table, and a changed row goes into the new table, never into the old.
TEST_F(OwnerRuns, AServerThatMissedASwitchReadsTheNewTable) {
  std::string want = answers();
  ASSERT_FALSE(has(want, "error")) << want;
  // A two-table run on the index server, and a switch whose word reaches
  // no server.
  using Args = std::vector<std::optional<std::string>>;
  for (auto [code, args] : {std::pair{37, Args{boats::pol, "1", "3"}},
                            std::pair{14, Args{boats::pol, "3", "50", "1", "1"}},
                            std::pair{33, Args{boats::pol, "3"}}}) {
    Reply r = pgtest::submit(*as, code, args, 120);
    ASSERT_EQ(r.code, 101) << code << ": " << r.arg(1);
  }
  c->one("INSERT INTO dr$text_index (txi_pol_id, txi_suffix) VALUES (1900, '2') "
         "ON CONFLICT (txi_pol_id) DO UPDATE SET txi_suffix = '2'");
  c->one("DROP TABLE " + tok + "1");
  EXPECT_EQ(answers(), want) << qry.log();
  as->one("INSERT INTO " + owner.name + ".boats VALUES (9, 'a blue kayak')");
  as->one("CALL dmlq.queue_change(1900, '9')");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << idx.log();
  EXPECT_EQ(c->one("SELECT count(*) FROM " + tok + "2 WHERE word_text = 'KAYAK'"), "1") << idx.log();
  EXPECT_EQ(c->one("SELECT to_regclass($1) IS NULL", {tok + "1"}), "t");
  Reply r = contains("kayak");
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(boats::rows(*as, res), "9:10");
}

// A server whose session waits for a lock another session holds says so in
// its log once the wait passes five seconds, naming who holds it: here an
// administrator's session that locked the index's token table while a
// count of hits reads it. Once it lets go, the count is answered.
TEST_F(OwnerRuns, AServerHeldUpByALockNamesItsHolder) {
  Conn holder(db.name);
  ASSERT_TRUE(holder.ok());
  holder.one("SET application_name = 'kes_blocker'");
  std::string pid = holder.one("SELECT pg_backend_pid()").value_or("?");
  std::string login = holder.one("SELECT current_user").value_or("?");
  holder.one("BEGIN");
  holder.one("LOCK TABLE " + tok + "1 IN ACCESS EXCLUSIVE MODE");
  int id = pgtest::post(*as, 38, {boats::pol, "boat"});
  ASSERT_NE(id, 0);
  EXPECT_TRUE(qry.waitlog("Held up: a session of this server has waited 5 s for a lock that process " + pid +
                              " (application kes_blocker, login " + login + ") holds\n",
                          60))
      << qry.log();
  holder.one("ROLLBACK");
  Reply r = pgtest::await(*as, id, 60);
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(count(qry.log(), "Held up:"), 1u) << qry.log();
}

// The same, beside a login the service never enabled that takes, from
// before the servers start to the end, every advisory key it sees and
// every lock any login may take of a relation by its id alone (see
// hostile.h). The index is built first, and the servers are started again
// beside that login: a login that holds a relation keeps every change of
// its definition waiting (an index built on it, the table dropped or
// emptied at once), which PostgreSQL lets any login do to any relation.
struct OwnerRunsBeside : OwnerRuns {
  std::unique_ptr<pgtest::Hostile> hostile;
  void SetUp() override {
    OwnerRuns::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    for (pgtest::Server *s : {&idx, &qry}) {
      kill(s->pid, SIGTERM);
      ASSERT_EQ(s->wait(60), 0) << s->log();
    }
    hostile = std::make_unique<pgtest::Hostile>(db.name, true);
    ASSERT_TRUE(hostile->ok()) << hostile->says();
    idx.logpath = idx.dir + "/beside.log";
    qry.logpath = qry.dir + "/beside.log";
    setenv("NLS_LANG", boats::kNls, 1);
    idx.start({"-user", db.user(), "-logfile", idx.logpath, "-personality", "DM"}, db.name);
    qry.start({"-user", db.user(), "-logfile", qry.logpath, "-personality", "Q"}, db.name);
    unsetenv("NLS_LANG");
    ASSERT_TRUE(idx.ready()) << idx.out();
    ASSERT_TRUE(qry.ready()) << qry.out();
  }
  void TearDown() override { hostile.reset(); }
  std::string parts() {
    return c->one("SELECT count(*) FROM draserm.step_run WHERE pol_id = 1900 AND operation = 'O'").value_or("?");
  }
};

// His optimisations run one after another though that login watched one
// whole run first (every key it saw then it holds), and holds a lock on
// every relation: a step holds its part as its server's own transport
// backend, which no other session can be, and lets it go as it ends; an
// in-place run changes rows only. A part whose server died is no one's.
// His queries are answered, and a row he changes meanwhile is indexed;
// nothing of theirs is left in service.
TEST_F(OwnerRunsBeside, HisRunsGoOnWhileALoginHoldsEveryKeyItSaw) {
  ASSERT_TRUE(hostile->ok()) << hostile->says();
  std::string want = answers();
  ASSERT_FALSE(has(want, "error")) << want;
  hostile->record(true);
  EXPECT_EQ(optimize(*as, 5), "") << hostile->says() << idx.log();
  ASSERT_TRUE(hostile->sync()) << hostile->says();
  hostile->record(false);
  EXPECT_GT(hostile->relations_locked(), 0u) << hostile->says();
  EXPECT_EQ(parts(), "0");
  EXPECT_EQ(optimize(*as, 5), "") << hostile->says() << idx.log();
  EXPECT_EQ(optimize(*as, 2), "") << hostile->says() << idx.log();
  EXPECT_EQ(parts(), "0");
  EXPECT_EQ(answers(), want) << qry.log();
  as->one("INSERT INTO " + owner.name + ".boats VALUES (9, 'a blue kayak')");
  as->one("CALL dmlq.queue_change(1900, '9')");
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << idx.log();
  Reply r = contains("kayak");
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(boats::rows(*as, res), "9:10");
  r = pgtest::submit(*as, 38, {boats::pol, "boat"}, 60);
  EXPECT_EQ(r.code, 101) << r.arg(1);

  // The part of a server whose backend ended, as one killed leaves it.
  std::string pid, start;
  {
    Conn gone(db.name);
    pid = gone.one("SELECT pg_backend_pid()").value_or("?");
    start = gone.one("SELECT backend_start FROM pg_stat_activity WHERE pid = pg_backend_pid()").value_or("?");
  }
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1::integer", "0", 60, {pid}));
  c->one("INSERT INTO draserm.step_run (pol_id, operation, stage, run_seq, server_id, pid, login, backend_start)"
         " SELECT 1900, 'O', 'O', 1, 1, $1::integer, r.oid, $2::timestamptz FROM pg_roles r"
         " WHERE r.rolname = current_user",
         {pid, start});
  EXPECT_EQ(optimize(*as, 5), "") << idx.log();
  EXPECT_EQ(parts(), "0");
  EXPECT_EQ(answers(), want) << qry.log();
  EXPECT_EQ(c->one("SELECT count(*) FROM dispatcher.message WHERE state IN ('S', 'W')"), "0");
}

// The owner of the schema may not drop the index's tables in it (the
// database refuses him); should an administrator drop one, every use of
// the index then names the missing table, and changed rows queued before
// the drop are set aside with it.
TEST_F(OwnerRuns, AnIndexTableHeDropsIsNamed) {
  // A failed batch is set aside at once, so that its end is a row to wait for.
  c->one("CREATE OR REPLACE FUNCTION dispatcher.max_tries() RETURNS integer "
         "LANGUAGE sql IMMUTABLE AS $$ SELECT 1 $$");
  // The index server sleeps (until interrupted) while a row is queued and
  // the table dropped, so that it meets the batch only after.
  std::optional<std::string> box = c->one("SELECT mbox FROM draserm.server WHERE person_mask = 'DM'");
  ASSERT_TRUE(box);
  int sleep = pgtest::post(*as, 200, {"600"}, box);
  ASSERT_TRUE(pgtest::inservice(*as, sleep));
  as->one("INSERT INTO " + owner.name + ".boats VALUES (9, 'a blue kayak')");
  as->one("CALL dmlq.queue_change(1900, '9')");
  EXPECT_TRUE(has(as->fails("DROP TABLE " + tok + "1"), "only the servers make, change or drop"));
  Conn(db.name, "postgres").one("DROP TABLE " + tok + "1");
  as->one("CALL dispatcher.interrupt($1::integer)", {std::to_string(sleep)});
  EXPECT_EQ(pgtest::await(*as, sleep, 60).code, 102);
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT state FROM dmlq.queue", "X", 60)) << idx.log();
  // The batch meets the index as it is, before any statement touches it,
  // and names what is missing.
  std::string says = "the index of policy 1900 lacks " + tok + "1";
  std::string errors = c->one("SELECT errors FROM dmlq.queue").value_or("");
  EXPECT_TRUE(has(errors, says)) << errors << idx.log();
  // The row is set aside in the batch's transaction; the log line follows it.
  EXPECT_TRUE(idx.waitlog(says, 60)) << idx.log();
  // Changed rows sent now are refused before any server sees them, and a
  // query by the server before it reads, each with the table's name.
  std::string lacks = "the index of policy 1900 lacks " + tok + "1";
  std::string err;
  Reply q = pgtest::submit(*as, 15, {boats::pol, "red", res, "0", "0", "0", "0", "0", "x", "NULL"}, 60, &err);
  EXPECT_EQ(q.code, 102) << err;
  EXPECT_TRUE(has(q.arg(1), "DRG-10580: " + lacks)) << q.arg(1);
  EXPECT_TRUE(has(as->fails("CALL dmlq.queue_change(1900, '9')"), lacks));
}

}  // namespace
