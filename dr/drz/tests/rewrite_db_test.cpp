// Statements rewritten by a veksrv process through rw_parse (34) and
// released through rw_close (36), over the eight documents of
// tests/fixtures/query/boats.sql: the texts that come back, what they
// return when run, the bookkeeping rows and the result tables they leave.
#include <cctype>
#include <string>
#include <vector>

#include "tests/fixtures/query/boats.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct Rewrite : ::testing::Test {
  pgtest::Role reader{"rwreader"};
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  std::string me, sid;
  bool older = false;  // the database reads literals the older way (see RewriteOlder)

  void SetUp() override {
    PGTEST_NEED_DB(db);
    if (older) Conn(db.name).one("ALTER DATABASE " + db.name + " SET standard_conforming_strings = off");
    boats::start(srv, db);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    ASSERT_TRUE(boats::load(*c));
    ASSERT_TRUE(boats::index(*c)) << srv.log();
    me = *c->one("SELECT session_user");
    // The caller's own session: result tables of ended sessions are taken
    // back by the result-table manager.
    sid = *c->one("SELECT pg_backend_pid()::text");
  }
  Reply parse(const std::string &stmt, const std::string &curid, int shr = 0, int exec = 1) {
    return pgtest::submit(*c, 34, {me, sid, curid, stmt, std::to_string(shr), std::to_string(exec)},
                          60);
  }
  Reply close(const std::string &curid) { return pgtest::submit(*c, 36, {me, sid, curid}, 60); }
  // The rewritten text of a reply: arguments 7 and 8.
  static std::string text(const Reply &r) {
    std::string t = r.arg(7) == "<null>" ? "" : r.arg(7);
    if (r.arg(8) != "<null>") t += r.arg(8);
    return t;
  }
  // Runs a text and gives its rows, columns joined by ",", rows by " ".
  std::string rows(const std::string &sql, Conn *on = nullptr) {
    PGresult *r = (on ? on : c.get())->run(sql, {});
    std::string out;
    for (int i = 0; r && i < PQntuples(r); ++i) {
      std::string row;
      for (int j = 0; j < PQnfields(r); ++j) row.append(j ? "," : "").append(PQgetvalue(r, i, j));
      out += (out.empty() ? "" : " ") + row;
    }
    PQclear(r);
    return out;
  }
  std::string count(const std::string &sql) { return c->one(sql).value_or("<null>"); }
  // Result tables the manager holds for the caller's session.
  std::string tables() {
    return count("SELECT count(*) FROM dr_rtm.result_table WHERE session_id = " + sid);
  }
};

TEST_F(Rewrite, FirstExampleRunsAndCloses) {
  Reply r = parse(
      "select id, score(1) from qfix.boats b where contains(b.body, 'boat', 1) > 0 "
      "order by score(1) desc, id",
      "7");
  ASSERT_EQ(r.code, 101) << r.arg(1);
  std::string t = text(r);
  std::string rt = *c->one("SELECT con_restab FROM dr$contains WHERE con_queryid = 7");
  EXPECT_EQ(t, "SELECT ID , B.SCORE0 FROM ((SELECT  B.*, " + rt + ".SCORE SCORE0 FROM QFIX.BOATS B, " +
                   rt + " WHERE  B.ID = " + rt +
                   ".TEXTKEY) UNION ALL (SELECT  B.*, 0 FROM QFIX.BOATS B WHERE NOT EXISTS (SELECT "
                   "NULL FROM " + rt + " WHERE  B.ID = " + rt +
                   ".TEXTKEY))) B WHERE SCORE0 > 0 ORDER BY B.SCORE0 DESC , ID ");
  EXPECT_EQ(rows(t), "4,20 1,10 6,10");
  EXPECT_EQ(rows("SELECT con_username = '" + me + "', con_session = " + sid +
                 ", con_policy, con_contid, con_bind, con_pos, con_text, con_dblink FROM dr$contains"),
            "t,t,1900,0,,0,boat,");
  EXPECT_EQ(count("SELECT count(*) FROM dr$bind"), "0");
  EXPECT_EQ(tables(), "1");
  // Another cursor's rows and tables stay through this cursor's close.
  ASSERT_EQ(parse("select id from qfix.boats where contains(body, 'red') > 0", "8").code, 101);
  EXPECT_EQ(tables(), "2");
  Reply k = close("7");
  EXPECT_EQ(k.code, 101) << k.arg(1);
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains WHERE con_queryid = 7"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains WHERE con_queryid = 8"), "1");
  EXPECT_EQ(tables(), "1");
  // The released table is kept, empty, for the next statement of its
  // shape: the same statement rewritten again reads the same table, so its
  // text is the same.
  EXPECT_EQ(count("SELECT count(*) FROM " + rt), "0");
  Reply again = parse(
      "select id, score(1) from qfix.boats b where contains(b.body, 'boat', 1) > 0 "
      "order by score(1) desc, id",
      "9");
  ASSERT_EQ(again.code, 101) << again.arg(1);
  EXPECT_EQ(text(again), t);
  EXPECT_EQ(rows(t), "4,20 1,10 6,10");
  EXPECT_EQ(close("9").code, 101);
  EXPECT_EQ(close("8").code, 101);
  EXPECT_EQ(tables(), "0");
}

// A released table is empty even to a transaction whose snapshot is older
// than the release: the next user it is handed to may read it in one.
TEST_F(Rewrite, AReleasedTableIsEmptyToOlderSnapshots) {
  Conn old(db.name);
  ASSERT_TRUE(old.ok());
  ASSERT_EQ(parse("select id from qfix.boats where contains(body, 'boat') > 0", "1").code, 101);
  const std::string rt = *c->one("SELECT con_restab FROM dr$contains");
  ASSERT_EQ(count("SELECT count(*) FROM " + rt), "3");
  old.one("BEGIN ISOLATION LEVEL REPEATABLE READ");
  old.one("SELECT count(*) FROM qfix.boats");
  ASSERT_EQ(close("1").code, 101);
  EXPECT_EQ(old.one("SELECT count(*) FROM " + rt), "0");
  old.one("COMMIT");
}

TEST_F(Rewrite, SharedTableAndHandle) {
  Reply r = parse(
      "select id, score(1), score(2) from qfix.boats where contains(body,'red',1) > 0 or "
      "contains(body,'north',2) > 0 order by id",
      "3", 1);
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(rows(text(r)), "1,10,10 3,100,0 5,0,20 8,10,10") << text(r);
  EXPECT_EQ(tables(), "1");
  EXPECT_EQ(count("SELECT count(DISTINCT con_restab) FROM dr$contains"), "1");
  // The same with a table per predicate: each row once.
  Reply p = parse(
      "select id, score(1), score(2) from qfix.boats where contains(body,'red',1) > 0 or "
      "contains(body,'north',2) > 0 order by id",
      "5", 0);
  ASSERT_EQ(p.code, 101) << p.arg(1);
  EXPECT_EQ(rows(text(p)), "1,10,10 3,100,0 5,0,20 8,10,10") << text(p);
  EXPECT_EQ(close("5").code, 101);
  Reply h = parse("select handle(body) from qfix.boats b where contains(body, 'boat') > 0 and id = 4",
                  "4");
  ASSERT_EQ(h.code, 101) << h.arg(1);
  EXPECT_TRUE(has(text(h), "':QFIX.BOATS:BODY:ID:'||TO_CHAR(B.ID) ")) << text(h);
  EXPECT_EQ(rows(text(h)), ":QFIX.BOATS:BODY:ID:4");
  EXPECT_EQ(close("3").code, 101);
  EXPECT_EQ(close("4").code, 101);
  EXPECT_EQ(tables(), "0");
}

TEST_F(Rewrite, StructuredQueryRestrictsTheKeys) {
  std::string res = *c->one("SELECT 'x'");
  Reply g = pgtest::submit(*c, 46, {"0", "RESULT", "1"}, 60);
  ASSERT_EQ(g.code, 101) << g.arg(1);
  res = g.arg(4);
  auto contains = [&](const std::string &sq) {
    return pgtest::submit(*c, 15, {boats::pol, "boat", res, "0", "0", "0", "0", "0", std::nullopt, sq},
                          60);
  };
  Reply r = contains("ID > 3");
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(boats::rows(*c, res), "4:20 6:10");
  // Operators of two characters, written with or without blanks.
  Reply two = contains("ID>=4 AND ID <> 5 AND ID<=7");
  ASSERT_EQ(two.code, 101) << two.arg(1);
  EXPECT_EQ(boats::rows(*c, res), "4:20 6:10");
  // The keys lived for the command only.
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE tablename <> '" + res + "'"), "0");
  for (const char *bad : {"ROWNUM < 3", "USERENV('x') = 'y'", "CONTAINS(body, 'x') > 0",
                          "ID IN (SELECT id FROM qfix.boats)"}) {
    Reply b = contains(bad);
    EXPECT_EQ(b.code, 102) << bad;
    EXPECT_TRUE(has(b.arg(1), "DRG-11300")) << bad << ": " << b.arg(1);
  }
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE tablename <> '" + res + "'"), "0");
  // USER becomes the caller's name as a literal.
  Reply u = contains("USER = '" + me + "' AND ID < 2");
  ASSERT_EQ(u.code, 101) << u.arg(1);
  EXPECT_EQ(boats::rows(*c, res), "1:10");
}

TEST_F(Rewrite, FailuresLeaveNothingBehind) {
  struct Case {
    const char *stmt;
    int exec;
    const char *says;
  } cases[] = {
      // The second predicate's column has no policy: the first one's table
      // was already handed out.
      {"select id from qfix.boats where contains(body, 'boat', 1) > 0 and contains(id, 'x', 2) > 0",
       1, "DRG-11306"},
      {"select id from qfix.boats where contains(body, :q) > 0", 1, "DRG-50802"},
      {"select id from qfix.boats where contains(nosuch, 'x') > 0", 0, "table qfix.boats has no column nosuch"},
      {"select id from qfix.boats b, qfix.boats c where contains(body, 'x') > 0", 0, "DRG-11327"},
      // A misspelt SELECT opens no query: its predicate is refused naming
      // the statement's first word, and so is one in an UPDATE's WHERE.
      {"selec id from qfix.boats where contains(body, 'boat') > 0", 1,
       "DRG-11340: CONTAINS stands outside any query of the statement to rewrite, which begins "
       "with SELEC: "},
      {"update qfix.boats set id = id where contains(body, 'boat') > 0", 1,
       "which begins with UPDATE"},
  };
  for (const Case &k : cases) {
    Reply r = parse(k.stmt, "9", 0, k.exec);
    EXPECT_EQ(r.code, 102) << k.stmt;
    EXPECT_TRUE(has(r.arg(1), k.says)) << k.stmt << ": " << r.arg(1);
    EXPECT_EQ(tables(), "0") << k.stmt;
    // Nor bookkeeping rows, even of a statement that failed only when its
    // predicates were evaluated, before any close.
    EXPECT_EQ(count("SELECT count(*) FROM dr$contains"), "0") << k.stmt;
    EXPECT_EQ(count("SELECT count(*) FROM dr$bind"), "0") << k.stmt;
  }
  EXPECT_EQ(close("9").code, 101);
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM dr$bind"), "0");
  // Only the user who sends the command may be the requesting user.
  Reply o = pgtest::submit(*c, 34, {"someone", sid, "1", "select 1 from dual", "0", "0"}, 60);
  EXPECT_EQ(o.code, 102);
  EXPECT_TRUE(has(o.arg(1), "DRG-11336")) << o.arg(1);
}

// Statements that hold a query are rewritten where their queries hold the
// predicates, and run as SQL runs them: the rows an INSERT ... SELECT and a
// CREATE TABLE ... AS SELECT write, those a WITH gives, and a plan that
// reads the result table.
TEST_F(Rewrite, StatementsAroundAQueryAreRewrittenAndRun) {
  c->one("CREATE TABLE qfix.hits (id integer, rank integer)");
  struct Case {
    const char *stmt;
    const char *read;  // what gives the statement's rows, when it gives none itself
    const char *rows;
  } cases[] = {
      {"insert into qfix.hits (id, rank) select id, score(1) from qfix.boats "
       "where contains(body, 'boat', 1) > 0",
       "SELECT id, rank FROM qfix.hits ORDER BY id", "1,10 4,20 6,10"},
      {"create table qfix.found as select b.id, score(1) s from qfix.boats b "
       "where contains(b.body, 'boat', 1) > 0 and id > 1",
       "SELECT id, s FROM qfix.found ORDER BY id", "4,20 6,10"},
      {"with w as (select id, score(1) s from qfix.boats where contains(body, 'red', 1) > 0) "
       "select w.id, w.s from w, qfix.boats b where b.id = w.id and contains(b.body, 'boat') > 0",
       nullptr, "1,10"},
      {"(select id from qfix.boats where contains(body, 'boat') > 0) union "
       "(select id from qfix.boats where contains(body, 'north') > 0) order by 1",
       nullptr, "1 4 5 6 8"},
  };
  int curid = 20;
  for (const Case &k : cases) {
    const std::string cur = std::to_string(++curid);
    Reply r = parse(k.stmt, cur);
    ASSERT_EQ(r.code, 101) << k.stmt << ": " << r.arg(1);
    PGresult *run = c->run(text(r), {});
    PQclear(run);
    EXPECT_EQ(rows(k.read ? std::string(k.read) : text(r)), k.rows) << text(r);
    EXPECT_EQ(close(cur).code, 101);
  }
  Reply e = parse("explain (costs off) select id from qfix.boats where contains(body, 'boat') > 0",
                  "30");
  ASSERT_EQ(e.code, 101) << e.arg(1);
  const std::string rt = count("SELECT lower(con_restab) FROM dr$contains WHERE con_queryid = 30");
  EXPECT_TRUE(has(rows(text(e)), rt)) << rows(text(e));
  EXPECT_EQ(close("30").code, 101);
  EXPECT_EQ(tables(), "0");
}

// A user other than the servers' login rewrites a statement over a table he
// may read and runs the text in his own session: the result tables were
// made for the user who sent the command, also when he wrote his name in
// another case. Without the right to read the table its column is not
// found, and nothing is left behind.
TEST_F(Rewrite, AnotherUserRunsHisText) {
  ASSERT_FALSE(reader.name.empty());
  c->one("GRANT USAGE ON SCHEMA qfix TO " + reader.name);
  c->one("GRANT SELECT ON qfix.boats TO " + reader.name);
  Conn as(db.name, reader.name);
  ASSERT_TRUE(as.ok());
  std::string asid = *as.one("SELECT pg_backend_pid()::text");
  std::string upper = reader.name;
  for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string stmt =
      "select id, score(1) from qfix.boats b where contains(b.body, 'boat', 1) > 0 "
      "order by score(1) desc, id";
  for (const char *shr : {"0", "1"}) {
    Reply r = pgtest::submit(as, 34, {reader.name, asid, "1", stmt, shr, "1"}, 60);
    ASSERT_EQ(r.code, 101) << r.arg(1);
    EXPECT_EQ(rows(text(r), &as), "4,20 1,10 6,10") << text(r);
    EXPECT_EQ(pgtest::submit(as, 36, {reader.name, asid, "1"}, 60).code, 101);
  }
  // Not evaluated: the tables are empty, and his to read; evaluated, they
  // hold his rows whatever the case he wrote his name in.
  Reply u = pgtest::submit(as, 34, {upper, asid, "1", stmt, "0", "0"}, 60);
  ASSERT_EQ(u.code, 101) << u.arg(1);
  EXPECT_EQ(rows(text(u), &as), "") << text(u);
  EXPECT_EQ(pgtest::submit(as, 36, {upper, asid, "1"}, 60).code, 101);
  Reply ue = pgtest::submit(as, 34, {upper, asid, "1", stmt, "0", "1"}, 60);
  ASSERT_EQ(ue.code, 101) << ue.arg(1);
  EXPECT_EQ(rows(text(ue), &as), "4,20 1,10 6,10") << text(ue);
  EXPECT_EQ(pgtest::submit(as, 36, {upper, asid, "1"}, 60).code, 101);
  c->one("REVOKE SELECT ON qfix.boats FROM " + reader.name);
  Reply n = pgtest::submit(as, 34, {reader.name, asid, "1", stmt, "0", "1"}, 60);
  EXPECT_EQ(n.code, 102);
  EXPECT_TRUE(has(n.arg(1), "DRG-11300")) << n.arg(1);
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE session_id = " + asid), "0");
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains"), "0");
}

// The structured query of a contains is read with the rights of the user
// who sent it, on a session that holds nothing of the servers': a login
// that may read the indexed table and nothing else sees his own name as
// CURRENT_USER, not the servers' login's, and a function that reads another
// table reads it as he would, which he may not. Nothing is left behind.
TEST_F(Rewrite, StructuredQueryRunsWithTheCallersRights) {
  ASSERT_FALSE(reader.name.empty());
  c->one("GRANT USAGE ON SCHEMA qfix TO " + reader.name);
  c->one("GRANT SELECT ON qfix.boats TO " + reader.name);
  c->one("CREATE SCHEMA priv");
  c->one("CREATE TABLE priv.secret (s text)");
  c->one("INSERT INTO priv.secret VALUES ('xyzzy')");
  Conn as(db.name, reader.name);
  ASSERT_TRUE(as.ok());
  Reply g = pgtest::submit(as, 46, {"0", "RESULT", "1"}, 60);
  ASSERT_EQ(g.code, 101) << g.arg(1);
  const std::string res = g.arg(4);
  const std::string server = *c->one("SELECT current_user");
  struct Case {
    std::string sq;
    int code;
    const char *rows;  // the result table after the command
    const char *says;  // a text of the error reply
  } cases[] = {
      {"CURRENT_USER = '" + server + "'", 101, "", nullptr},
      {"CURRENT_USER = '" + reader.name + "'", 101, "1:10 4:20 6:10", nullptr},
      {"CAST(query_to_xml('select s from priv.secret', false, false, '') AS text) LIKE '%x%'",
       102, "", "permission denied"},
      {"CAST(query_to_xml('select pre_name from dr$preference', false, false, '') AS text) "
       "LIKE '%x%'",
       102, "", "permission denied"},
      // The words refused before any of it runs stay refused.
      {"ID IN (SELECT id FROM qfix.boats)", 102, "", "DRG-11300"},
  };
  for (const Case &k : cases) {
    as.one("DELETE FROM " + res);
    Reply r = pgtest::submit(as, 15, {boats::pol, "boat", res, "0", "0", "0", "0", "0",
                                      std::nullopt, k.sq},
                             60);
    EXPECT_EQ(r.code, k.code) << k.sq << ": " << r.arg(1);
    if (k.says) {
      EXPECT_TRUE(has(r.arg(1), k.says)) << k.sq << ": " << r.arg(1);
    }
    EXPECT_EQ(boats::rows(as, res), k.rows) << k.sq;
    EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE tablename <> '" + res + "'"),
              "0")
        << k.sq;
  }
  // A text query that fails after the keys were read gives them back too.
  Reply bad = pgtest::submit(as, 15, {boats::pol, "boat &", res, "0", "0", "0", "0", "0",
                                      std::nullopt, "ID > 3"},
                             60);
  EXPECT_EQ(bad.code, 102);
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE tablename <> '" + res + "'"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'dr$rt%' AND tablename <> '" +
                  res + "'"),
            "0");
}

// rw_close releases the caller's own statement only: another user's session
// and cursor ids are refused and leave his rows and tables as they were,
// while a statement of the caller's own under the same ids goes. An
// administrator may release any.
TEST_F(Rewrite, CloseReleasesOnlyTheCallersOwn) {
  pgtest::Role bob("rwbob"), boss("rwboss", "kestrin_admin");
  ASSERT_FALSE(bob.name.empty());
  for (const std::string &u : {reader.name, bob.name}) {
    c->one("GRANT USAGE ON SCHEMA qfix TO " + u);
    c->one("GRANT SELECT ON qfix.boats TO " + u);
  }
  Conn alice(db.name, reader.name), b(db.name, bob.name), admin(db.name, boss.name);
  ASSERT_TRUE(alice.ok() && b.ok() && admin.ok());
  const std::string asid = *alice.one("SELECT pg_backend_pid()::text");
  const std::string stmt = "select id from qfix.boats where contains(body, 'boat') > 0";
  Reply r = pgtest::submit(alice, 34, {reader.name, asid, "1", stmt, "0", "1"}, 60);
  ASSERT_EQ(r.code, 101) << r.arg(1);
  const std::string rt = *c->one("SELECT con_restab FROM dr$contains");
  auto hers = [&] {
    return count("SELECT count(*) FROM dr$contains WHERE con_username = '" + reader.name + "'") +
           "," + count("SELECT has_table_privilege('" + reader.name + "', '" + rt + "', 'SELECT')") +
           "," +
           count("SELECT count(*) FROM dr_rtm.result_table WHERE tablename = '" + rt + "'");
  };
  ASSERT_EQ(hers(), "1,t,1");
  Reply k = pgtest::submit(b, 36, {bob.name, asid, "1"}, 60);
  EXPECT_EQ(k.code, 102);
  EXPECT_TRUE(has(k.arg(1), "DRG-11326")) << k.arg(1);
  EXPECT_TRUE(has(k.arg(1), "another user")) << k.arg(1);
  EXPECT_EQ(hers(), "1,t,1");
  EXPECT_EQ(rows("SELECT count(*) FROM " + rt, &alice), "3");
  // Bob's own statement under her ids: his close takes his and leaves hers.
  ASSERT_EQ(pgtest::submit(b, 34, {bob.name, asid, "1", stmt, "0", "1"}, 60).code, 101);
  EXPECT_EQ(pgtest::submit(b, 36, {bob.name, asid, "1"}, 60).code, 101);
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains WHERE con_username = '" + bob.name + "'"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE session_id = " + asid), "1");
  EXPECT_EQ(hers(), "1,t,1");
  Reply a = pgtest::submit(admin, 36, {boss.name, asid, "1"}, 60);
  EXPECT_EQ(a.code, 101) << a.arg(1);
  // Her table goes back without her rights on it.
  EXPECT_EQ(hers(), "0,f,0");
}

// Seventeen predicates, one word each: their bookkeeping rows go in two
// batches, and the rewritten text no longer fits one reply argument.
TEST_F(Rewrite, ManyPredicatesAndLongTexts) {
  const char *words[] = {"red",  "north",  "boat",   "river", "harbour", "sea",
                         "sky",  "wind",   "town",   "old",   "green",   "sails",
                         "sail", "boats",  "rivers", "riverside", "riverbank"};
  std::string stmt = "select id, score(17) from qfix.boats where (";
  for (int i = 0; i < 17; ++i)
    stmt += std::string(i ? " or " : "") + "contains(body, '" + words[i] + "', " +
            std::to_string(i + 1) + ") > 0";
  stmt += ") and body <> '" + std::string(700, 'x') + "' order by id";
  // One shared table: a text between 2000 and 3998 bytes comes back split
  // over arguments 7 and 8 and runs as a whole.
  Reply r = parse(stmt, "2", 1);
  ASSERT_EQ(r.code, 101) << r.arg(1);
  EXPECT_GT(r.arg(7).size(), 1900u);
  EXPECT_NE(r.arg(8), "<null>");
  EXPECT_GT(text(r).size(), 1999u);
  EXPECT_LE(text(r).size(), 3998u);
  EXPECT_EQ(rows(text(r)), "1,0 2,0 3,0 4,0 5,0 6,0 7,10 8,0") << text(r);
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains WHERE con_queryid = 2"), "17");
  EXPECT_EQ(count("SELECT string_agg(con_text, ' ' ORDER BY con_contid) FROM dr$contains"),
            "red north boat river harbour sea sky wind town old green sails sail boats rivers "
            "riverside riverbank");
  EXPECT_EQ(tables(), "1");
  EXPECT_EQ(close("2").code, 101);
  // A table each: the derived table alone is over 3998 bytes. The reply is
  // an error and the seventeen tables are released.
  Reply big = parse(stmt, "3", 0);
  EXPECT_EQ(big.code, 102);
  EXPECT_TRUE(has(big.arg(1), "DRG-11301")) << big.arg(1);
  EXPECT_EQ(tables(), "0");
  EXPECT_EQ(close("3").code, 101);
  EXPECT_EQ(count("SELECT count(*) FROM dr$contains"), "0");
}

// A user's view over the result table of his statement (analyzed
// meanwhile, as autovacuum would) stops neither his close nor, when his
// session ended without one, anyone's next rewrite: the table is set aside
// under a name that says so, with no right of his left on it.
TEST_F(Rewrite, AUsersViewOverHisResultTableStopsNoRewrite) {
  c->one("GRANT USAGE ON SCHEMA qfix TO " + reader.name);
  c->one("GRANT SELECT ON qfix.boats TO " + reader.name);
  c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + reader.name);
  const std::string stmt = "select id from qfix.boats where contains(body, 'boat') > 0";
  // His view over the table of his statement curid of session sess; the
  // table's name.
  auto viewed = [&](Conn &as, const std::string &sess, const std::string &curid) {
    Reply r = pgtest::submit(as, 34, {reader.name, sess, curid, stmt, "0", "1"}, 60);
    EXPECT_EQ(r.code, 101) << r.arg(1);
    std::string rt = count("SELECT lower(con_restab) FROM dr$contains WHERE con_session = " + sess +
                           " AND con_queryid = " + curid);
    as.one("CREATE VIEW " + reader.name + ".v" + curid + " AS SELECT * FROM public." + rt);
    c->one("ANALYZE public." + rt);
    return rt;
  };
  auto aside = [&](const std::string &rt) {
    return count("SELECT tablename || ' ' || has_table_privilege('" + reader.name +
                 "', tablename, 'SELECT') FROM dr_rtm.set_aside WHERE was = '" + rt + "'");
  };
  Conn alice(db.name, reader.name);
  ASSERT_TRUE(alice.ok());
  alice.one("CREATE SCHEMA " + reader.name);
  const std::string asid = *alice.one("SELECT pg_backend_pid()::text");
  std::string rt = viewed(alice, asid, "1");
  Reply closed = pgtest::submit(alice, 36, {reader.name, asid, "1"}, 60);
  EXPECT_EQ(closed.code, 101) << closed.arg(1);
  EXPECT_EQ(aside(rt), rt + "_aside false");
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table"), "0");

  std::string gone;
  {
    Conn other(db.name, reader.name);
    ASSERT_TRUE(other.ok());
    gone = *other.one("SELECT pg_backend_pid()::text");
    rt = viewed(other, gone, "2");
  }
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + gone, "0"));
  Reply next = parse(stmt, "3");
  EXPECT_EQ(next.code, 101) << next.arg(1);
  EXPECT_EQ(rows(text(next)), "1 4 6");
  EXPECT_EQ(aside(rt), rt + "_aside false");
  EXPECT_EQ(close("3").code, 101);
}

// A transaction a user holds open on the result table of a statement whose
// session ended keeps the next rewrite, which takes that table back,
// waiting a few seconds at most: the table is set aside where it is, with
// no right of his left on it, and the rewrite goes on.
TEST_F(Rewrite, ATransactionHeldOnAResultTableStopsNoRewrite) {
  c->one("GRANT USAGE ON SCHEMA qfix TO " + reader.name);
  c->one("GRANT SELECT ON qfix.boats TO " + reader.name);
  const std::string stmt = "select id from qfix.boats where contains(body, 'boat') > 0";
  std::string gone;
  {
    Conn ended(db.name, reader.name);
    ASSERT_TRUE(ended.ok());
    gone = *ended.one("SELECT pg_backend_pid()::text");
  }
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + gone, "0"));
  Conn alice(db.name, reader.name);
  ASSERT_TRUE(alice.ok());
  Reply held = pgtest::submit(alice, 34, {reader.name, gone, "1", stmt, "0", "1"}, 60);
  ASSERT_EQ(held.code, 101) << held.arg(1);
  const std::string rt = count("SELECT lower(con_restab) FROM dr$contains");
  alice.one("BEGIN");
  EXPECT_EQ(alice.one("SELECT count(*) FROM public." + rt), "3");
  Reply next = parse(stmt, "2");
  EXPECT_EQ(next.code, 101) << next.arg(1);
  EXPECT_EQ(rows(text(next)), "1 4 6");
  alice.one("COMMIT");
  EXPECT_EQ(count("SELECT tablename || ' ' || has_table_privilege('" + reader.name +
                  "', tablename, 'SELECT') FROM dr_rtm.set_aside WHERE was = '" + rt + "'"),
            rt + " false");
  EXPECT_TRUE(has(count("SELECT why FROM dr_rtm.set_aside WHERE was = '" + rt + "'"), "lock"));
  EXPECT_EQ(close("2").code, 101);
}

// A user's role can be dropped once his sessions are gone: the tables he
// was handed by gettab and by a rewrite he never closed are taken back by
// the next allocation of anyone's, and with them his rights.
TEST_F(Rewrite, AUserCanBeDroppedOnceHisSessionsAreGone) {
  pgtest::Role x("rwgone");
  ASSERT_FALSE(x.name.empty());
  c->one("GRANT USAGE ON SCHEMA qfix TO " + x.name);
  c->one("GRANT SELECT ON qfix.boats TO " + x.name);
  std::string pid;
  {
    Conn as(db.name, x.name);
    ASSERT_TRUE(as.ok());
    pid = *as.one("SELECT pg_backend_pid()::text");
    ASSERT_EQ(pgtest::submit(as, 46, {pid, "RESULT", "1"}, 60).code, 101);
    Reply r = pgtest::submit(as, 34, {x.name, pid, "1",
                                      "select id from qfix.boats where contains(body, 'red') > 0",
                                      "0", "1"},
                             60);
    ASSERT_EQ(r.code, 101) << r.arg(1);
  }
  ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid, "0"));
  ASSERT_EQ(pgtest::submit(*c, 46, {sid, "RESULT", "2"}, 60).code, 101);
  EXPECT_EQ(count("SELECT count(*) FROM dr_rtm.result_table WHERE username = '" + x.name + "'"), "0");
  Conn admin(db.name, "postgres");
  admin.one("REVOKE ALL ON qfix.boats FROM " + x.name);
  admin.one("REVOKE ALL ON SCHEMA qfix FROM " + x.name);
  EXPECT_EQ(admin.fails("DROP ROLE " + x.name), "<no error>");
}

// The same servers over a database whose sessions read literals the older
// way, as an administrator may set for an older application's database: a
// backslash in a literal escapes what follows.
struct RewriteOlder : Rewrite {
  void SetUp() override {
    older = true;
    Rewrite::SetUp();
  }
};

// A key that ends in a backslash and holds a quote is stored whole
// wherever the servers write it for a user: into a table the result-table
// manager handed out, into a table the user made, by a copy of
// clear_result, and into the tables of a rewrite (a key of two columns:
// the writer, not the database's own statement, fills them); and nothing
// answers a user with a warning about a backslash.
TEST_F(RewriteOlder, AKeyWithABackslashAndAQuoteIsStoredWhole) {
  ASSERT_FALSE(reader.name.empty());
  const std::string key = "o'k\\", u = reader.name;
  ASSERT_EQ(c->one("SHOW standard_conforming_strings"), "off");
  c->one("CREATE TABLE qfix.marks (k varchar(20), n integer, body text, PRIMARY KEY (k, n))");
  c->one("INSERT INTO qfix.marks VALUES ($1, 1, 'a red boat'), ('plain', 2, 'a red car'),"
         " ('blue', 3, 'a car')",
         {key});
  c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
         " pol_text_type, pol_key_name, pol_key_type) VALUES (1901, 'MARKS', 'QFIX', 'MARKS', 'BODY', 8,"
         " 'K,N', 1)");
  c->one("INSERT INTO dr$policy_preference VALUES (1901, 6, 19006), (1901, 7, 19007)");
  ASSERT_EQ(pgtest::submit(*c, 10, {"1901", "1", "1", "C"}, 60).code, 101);
  ASSERT_EQ(pgtest::submit(*c, 11, {"1901", "1", "1", "1", "C"}, 60).code, 101);
  ASSERT_EQ(pgtest::submit(*c, 29, {"1901", "1", "C"}, 60).code, 101);
  c->one("GRANT USAGE ON SCHEMA qfix TO " + u);
  c->one("GRANT SELECT ON qfix.marks TO " + u);
  c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
  Conn as(db.name, u);
  ASSERT_TRUE(as.ok());
  std::vector<std::string> notices;
  PQsetNoticeProcessor(
      as.c, [](void *to, const char *m) { static_cast<std::vector<std::string> *>(to)->push_back(m); },
      &notices);
  std::string asid = *as.one("SELECT pg_backend_pid()::text");
  as.one("CREATE SCHEMA " + u);
  as.one("GRANT USAGE ON SCHEMA " + u + " TO " + me);
  as.one("CREATE TABLE " + u + ".mine (textkey text, textkey2 text, score integer)");
  as.one("CREATE TABLE " + u + ".copied (textkey text, textkey2 text, score integer, conid integer)");
  Reply t = pgtest::submit(as, 46, {"0", "RESULT", "2"}, 60);
  ASSERT_EQ(t.code, 101) << t.arg(1);
  const std::string handed = t.arg(4);
  auto keys = [&](const std::string &table) {
    return as.col("SELECT textkey || ',' || textkey2 FROM " + table + " ORDER BY 1");
  };
  const std::vector<std::string> red = {key + ",1", "plain,2"};
  for (const std::string &table : {handed, u + ".mine"}) {
    Reply r = pgtest::submit(as, 15, {"1901", "red", table, "0", "0", "0", "0", "0", std::nullopt,
                                      "NULL"}, 60);
    EXPECT_EQ(r.code, 101) << table << ": " << r.arg(1) << srv.log();
    EXPECT_EQ(keys(table), red) << table;
  }
  Reply cp = pgtest::submit(as, 44, {u + ".copied", handed, "1", "0", "7", "0", "2"}, 60);
  EXPECT_EQ(cp.code, 101) << cp.arg(1);
  EXPECT_EQ(as.col("SELECT textkey || ',' || textkey2 || ':' || conid FROM " + u + ".copied ORDER BY 1"),
            (std::vector<std::string>{key + ",1:7", "plain,2:7"}));
  Reply rw = pgtest::submit(
      as, 34, {u, asid, "1", "select k, n from qfix.marks where contains(body, 'red') > 0", "0", "1"}, 60);
  ASSERT_EQ(rw.code, 101) << rw.arg(1) << srv.log();
  EXPECT_EQ(rows(text(rw) + " ORDER BY 1", &as), key + ",1 plain,2") << text(rw);
  EXPECT_EQ(pgtest::submit(as, 36, {u, asid, "1"}, 60).code, 101);
  for (const std::string &n : notices) EXPECT_EQ(n.find("nonstandard use"), std::string::npos) << n;
}

}  // namespace
