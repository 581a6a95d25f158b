// Query commands sent through dispatcher.submit to a veksrv process over the
// eight indexed documents of tests/fixtures/query/boats.sql: the rows each
// query writes, the refusals, the replies by document id, highlighting, and
// clear_result as a user with no rights but his own result tables.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/query/boats.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct Queries : ::testing::Test {
  pgtest::Role caller{"qcaller"}, other{"qother"};
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    boats::start(srv, db);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    ASSERT_TRUE(boats::load(*c));
    ASSERT_TRUE(boats::index(*c)) << srv.log();
  }
  Reply cmd(int code, const std::vector<std::optional<std::string>> &args, Conn *as = nullptr) {
    return pgtest::submit(as ? *as : *c, code, args, 60);
  }
  // A result table of one key column from the result-table manager.
  std::string gettab(Conn *as = nullptr) {
    Reply r = cmd(46, {"0", "RESULT", "1"}, as);
    EXPECT_EQ(r.code, 101) << r.arg(1);
    return r.arg(4);
  }
  Reply contains(const std::string &query, const std::string &restab, Conn *as = nullptr) {
    return cmd(15, {boats::pol, query, restab, "0", "0", "0", "0", "0", std::nullopt, "NULL"}, as);
  }
};

TEST_F(Queries, ContainsWritesTheRowsOfEachQuery) {
  std::string res = gettab();
  struct Case {
    const char *query, *rows;
  } cases[] = {
      {"red", "1:10 3:100 8:10"},
      {"Boat", "1:10 4:20 6:10"},
      {"boat & harbour", "1:10 6:10"},
      {"boat | north", "1:10 4:20 5:20 6:10 8:10"},
      {"harbour ~ boat", "2:10"},
      {"boat - river", "1:10 4:10 6:10"},
      {"red red", "3:100"},
      {"boat near river", "4:98"},
      {"sails ; north", "1:98"},
      {"red boat ; harbour", "1:96"},
      {"a red boat", "1:10"},
      {"the = a red", "1:10 8:10"},
      {"sails to the north", "1:10"},
      {"river%", "4:10 7:40"},
      {"red*3 , boat", "1:40 3:100 4:20 6:10 8:30"},
      {"red , boat , north : 2", "1:30 3:100"},
      {"boat , north # 2-3", "4:20 5:20"},
      {"zebra", ""},
  };
  for (const Case &k : cases) {
    Reply r = contains(k.query, res);
    EXPECT_EQ(r.code, 101) << k.query << ": " << r.arg(1);
    EXPECT_EQ(boats::rows(*c, res), k.rows) << k.query;
  }
  // Refused queries say why and leave the table as it was.
  struct Bad {
    const char *query;
    std::vector<std::string> says;
  } bad[] = {
      {"the", {"DRG-10817", "\"THE\""}},
      {"the of", {"DRG-10817", "\"THE ...\""}},
      {"boat &", {"DRG-50901: syntax error in the text query at line 1, column 7: a word was expected there"}},
  };
  for (const Bad &b : bad) {
    Reply r = contains(b.query, res);
    EXPECT_EQ(r.code, 102) << b.query;
    for (const std::string &s : b.says) EXPECT_TRUE(has(r.arg(1), s)) << b.query << ": " << r.arg(1);
  }
  EXPECT_EQ(boats::rows(*c, res), "");
  // Stem and fuzzy words that stand for no indexed word find nothing;
  // soundex needs the word table, which this policy's word list does not
  // keep, and says so first.
  for (const char *q : {"$dogs", "?dgo"}) {
    Reply r = contains(q, res);
    EXPECT_EQ(r.code, 101) << q << ": " << r.arg(1);
    EXPECT_EQ(boats::rows(*c, res), "") << q;
  }
  Reply r = contains("!dawg", res);
  EXPECT_EQ(r.code, 102);
  EXPECT_EQ(r.arg(1).rfind("DRG-10818: ", 0), 0u) << r.arg(1);
}

// A structured condition travels in the server's set (here WE8ISO8859P1)
// and reaches the database as the letters it holds, every time: a letter
// sent unconverted fails the statement, one converted twice no longer
// compares equal.
TEST_F(Queries, AStructuredConditionKeepsItsLetters) {
  std::string res = gettab();
  struct Case {
    const char *cond, *rows;
  } cases[] = {
      {"BODY NOT LIKE '%\u00e9%'", "1:10 4:20 6:10"},
      {"ID IN (1, 4) AND length('caf\u00e9') = 4", "1:10 4:20"},
      {"ID IN (1, 6) AND upper('\u00e9t\u00e9') = '\u00c9T\u00c9'", "1:10 6:10"},
  };
  // Twice over: the connection that runs it is reset after every use.
  for (int round = 0; round < 2; ++round) {
    for (const Case &k : cases) {
      Reply r = cmd(15, {boats::pol, "boat", res, "0", "0", "0", "0", "0", std::nullopt, k.cond});
      EXPECT_EQ(r.code, 101) << k.cond << ": " << r.arg(1);
      EXPECT_EQ(boats::rows(*c, res), k.rows) << k.cond;
    }
  }
}

TEST_F(Queries, RepliesByDocumentId) {
  auto ids = boats::docids(*c);
  auto id = [&](const char *key) { return ids[key]; };
  for (int code : {38, 39}) {
    Reply r = cmd(code, {boats::pol, "boat | north"});
    EXPECT_EQ(r.code, 101) << code << r.arg(1);
    EXPECT_EQ(r.arg(3), "5") << code;
  }
  Reply s = cmd(43, {boats::pol, "boat | north", "0", "100", "0"});
  ASSERT_EQ(s.code, 101) << s.arg(1);
  EXPECT_EQ(s.arg(6), id("4") + "20:" + id("5") + "20:" + id("1") + "10:" + id("6") + "10:" + id("8") +
                          "10:");
  EXPECT_EQ(s.arg(3) + " " + s.arg(4) + " " + s.arg(5), "0 10 " + std::to_string(std::stoi(id("8")) + 1));
  Reply f = cmd(41, {boats::pol, "red", "0"});
  ASSERT_EQ(f.code, 101) << f.arg(1);
  EXPECT_EQ(f.arg(6), id("1") + "10:" + id("3") + "00:" + id("8") + "10:");
  EXPECT_EQ(f.arg(3), "0");
  // The session of a query is the submitter's own, put in by the database
  // side: what the caller writes there is never used.
  EXPECT_EQ(cmd(38, {boats::pol, "boat", "0", std::string(68, 's')}).code, 101);
  // check_query says whether a query parses.
  EXPECT_EQ(cmd(32, {boats::pol, "boat near river"}).code, 101);
  EXPECT_EQ(cmd(32, {boats::pol, "boat &"}).code, 102);
}

TEST_F(Queries, HighlightFindsTheWordsOfOneDocument) {
  c->one("CREATE TABLE hl (id integer, \"offset\" integer, length integer, strength integer)");
  c->one("CREATE TABLE mu (id integer, document text)");
  c->one("CREATE TABLE uf (id integer, document text)");
  struct Case {
    const char *key, *query;
    std::string entries;
  } cases[] = {
      {"1", "red boat", "3,8,100"},
      {"4", "boat - river", "1,4,100 9,4,100"},
      {"8", "the red", "1,7,100"},
  };
  int32_t id = 0;
  for (const Case &k : cases) {
    ++id;
    Reply r = cmd(16, {boats::pol, k.query, k.key, std::to_string(id), "NULL", "NULL", "hl", "NULL",
                       id == 1 ? "mu" : "NULL", ",<b>,</b>"});
    EXPECT_EQ(r.code, 101) << k.query << ": " << r.arg(1);
    std::string got;
    for (const std::string &e : c->col("SELECT \"offset\" || ',' || length || ',' || strength FROM hl"
                                       " WHERE id = " + std::to_string(id) + " ORDER BY 1"))
      got += (got.empty() ? "" : " ") + e;
    EXPECT_EQ(got, k.entries) << k.query;
  }
  EXPECT_EQ(c->one("SELECT document FROM mu WHERE id = 1"), "a <b>red boat</b> sails to the north harbour");
  // A backslash keeps a comma inside a tag.
  EXPECT_EQ(cmd(16, {boats::pol, "the red", "8", "8", "NULL", "NULL", "NULL", "NULL", "mu", "x,[\\,,]"}).code,
            101);
  EXPECT_EQ(c->one("SELECT document FROM mu WHERE id = 8"), "[,the red] boats sail north");
  // A highlight that cannot be written is an error, not a partial table.
  c->one("CREATE TABLE hl2 (id integer, \"offset\" integer CHECK (\"offset\" < 5), length integer,"
         " strength integer)");
  Reply part = cmd(16, {boats::pol, "boat", "4", "4", "NULL", "NULL", "hl2", "NULL", "NULL", "NULL"});
  EXPECT_EQ(part.code, 102);
  EXPECT_TRUE(has(part.arg(1), "DRG-10008")) << part.arg(1);
  EXPECT_EQ(c->one("SELECT count(*) FROM hl2"), "0");
  // Every table "NULL" and no query: the document is only fetched; its raw
  // text goes where asked.
  EXPECT_EQ(cmd(16, {boats::pol, "NULL", "2", "9", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}).code, 101);
  EXPECT_EQ(cmd(16, {boats::pol, "NULL", "5", "9", "uf", "NULL", "NULL", "NULL", "NULL", "NULL"}).code, 101);
  EXPECT_EQ(c->one("SELECT document FROM uf WHERE id = 9"), "north wind and north sea");
  Reply r = cmd(16, {boats::pol, "red", "99", "1", "NULL", "NULL", "hl", "NULL", "NULL", "NULL"});
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10826")) << r.arg(1);
}

// A user's rights on a table of the result-table manager's are found
// anew for every query into it, whatever the query: each step grants or
// revokes one and the next query sees it; a refused query reports only
// the right it lacks and leaves the rows as they were, and one that
// answers leaves only its own.
TEST_F(Queries, ContainsIntoAManagersTableAsksForTheRightsEveryTime) {
  ASSERT_FALSE(caller.name.empty());
  c->one("GRANT USAGE ON SCHEMA qfix TO " + caller.name);
  c->one("GRANT SELECT ON qfix.boats TO " + caller.name);
  Conn as(db.name, caller.name);
  ASSERT_TRUE(as.ok());
  std::string res = gettab();
  c->one("INSERT INTO " + res + " (textkey, score) VALUES ('9', 1)");
  // A table of the manager's name that it did not hand out is the server's.
  c->one("CREATE TABLE public.dr$rt_990001 (LIKE " + res + ")");
  c->one("INSERT INTO public.dr$rt_990001 (textkey, score) VALUES ('9', 1)");
  struct Step {
    const char *sql, *query, *table, *says, *rows;
  } steps[] = {
      {nullptr, "red", nullptr, "DRG-52008: user %u may not use table %t: it needs the INSERT right", "9:1"},
      {nullptr, "boat &", nullptr, "DRG-52008: user %u may not use table %t: it needs the INSERT right", "9:1"},
      {nullptr, "zebra", nullptr, "DRG-52008", "9:1"},
      {"GRANT INSERT ON %t TO %u", "red", nullptr, "it needs the TRUNCATE right", "9:1"},
      {"GRANT TRUNCATE ON %t TO %u", "red", nullptr, nullptr, "1:10 3:100 8:10"},
      {nullptr, "zebra", nullptr, nullptr, ""},
      {nullptr, "boat", nullptr, nullptr, "1:10 4:20 6:10"},
      // A table of many pages is truncated before it is filled, a small one
      // emptied by the statement that fills it: either way only the
      // query's rows are left.
      {"INSERT INTO %t (textkey, score) SELECT 'x' || i, 1 FROM generate_series(1, 20000) i", "red",
       nullptr, nullptr, "1:10 3:100 8:10"},
      {nullptr, "boat", nullptr, nullptr, "1:10 4:20 6:10"},
      {nullptr, "boat &", nullptr, "DRG-50901", "1:10 4:20 6:10"},
      {"REVOKE INSERT ON %t FROM %u", "red", nullptr, "it needs the INSERT right", "1:10 4:20 6:10"},
      {nullptr, "boat &", nullptr, "it needs the INSERT right", "1:10 4:20 6:10"},
      {"GRANT INSERT ON %t TO %u", "red", nullptr, nullptr, "1:10 3:100 8:10"},
      {"GRANT ALL ON public.dr$rt_990001 TO %u", "red", "dr$rt_990001", "DRG-52010", "9:1"},
  };
  auto fill = [&](std::string text, const std::string &t) {
    for (size_t at; (at = text.find("%t")) != std::string::npos;) text.replace(at, 2, t);
    for (size_t at; (at = text.find("%u")) != std::string::npos;) text.replace(at, 2, caller.name);
    return text;
  };
  for (const Step &k : steps) {
    std::string t = k.table ? k.table : res;
    if (k.sql) c->one(fill(k.sql, res));
    Reply r = contains(k.query, t, &as);
    std::string at = std::string(k.sql ? k.sql : "") + " / " + k.query;
    if (k.says) {
      EXPECT_EQ(r.code, 102) << at;
      EXPECT_TRUE(has(r.arg(1), fill(k.says, t))) << at << ": " << r.arg(1);
      // Only the refusal: nothing of what the query would have said.
      if (has(k.says, "52008")) {
        EXPECT_FALSE(has(r.arg(1), "DRG-50901")) << at << ": " << r.arg(1);
      }
    } else {
      EXPECT_EQ(r.code, 101) << at << ": " << r.arg(1);
    }
    EXPECT_EQ(boats::rows(*c, t), k.rows) << at;
  }
}

TEST_F(Queries, ClearResultClearsAndCopiesAsTheUser) {
  ASSERT_FALSE(caller.name.empty());
  Conn as(db.name, caller.name);
  ASSERT_TRUE(as.ok());
  std::string src = gettab(&as), res = gettab(&as);
  as.one("INSERT INTO " + src + " (textkey, score) VALUES ('a', 10), ('b', 20)");
  auto rows = [&] {
    return as.col("SELECT textkey || ':' || score || ':' || conid FROM " + res + " ORDER BY 1");
  };
  // Each clearing mode, then the copy under the contains id 7: mode 0
  // empties the table, 1 takes the rows of the id, 3 nothing; without a
  // source table the table is only cleared.
  struct Mode {
    const char *src, *shr;
    std::vector<std::string> rows;
  } modes[] = {
      {"src", "0", {"a:10:7", "b:20:7"}},
      {"src", "1", {"a:10:7", "b:20:7", "old:5:8"}},
      {"src", "3", {"a:10:7", "b:20:7", "old:5:7", "old:5:8"}},
      {"NULL", "0", {}},
      {"NULL", "1", {"old:5:8"}},
      {"NULL", "4", {"old:5:7", "old:5:8"}},
  };
  for (const Mode &m : modes) {
    as.one("TRUNCATE " + res);
    as.one("INSERT INTO " + res + " (textkey, score, conid) VALUES ('old', 5, 7), ('old', 5, 8)");
    std::string from = std::string(m.src) == "src" ? src : m.src;
    Reply r = cmd(44, {res, from, "1", m.shr, "7", "0", "1"}, &as);
    EXPECT_EQ(r.code, 101) << m.src << " " << m.shr << ": " << r.arg(1) << srv.log();
    EXPECT_EQ(rows(), m.rows) << m.src << " " << m.shr;
  }
  // The copy needs no callback; inst_callback still installs one.
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_proc WHERE proname = 'dr$callback'"), "0");
  EXPECT_EQ(cmd(48, {}, &as).code, 101);
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_proc WHERE proname = 'dr$callback'"), "1");
  // Result type 2, a key count outside 1 to 16, a table of the server's own
  // and a table the user may not empty or fill are refused, with a reason:
  // in every clearing mode, those that clear nothing included.
  std::string theirs = gettab();
  c->one("INSERT INTO " + theirs + " (textkey, score, conid) VALUES ('k', 1, 0)");
  struct Bad {
    std::vector<std::optional<std::string>> args;
    const char *says;
  } bad[] = {
      {{res, src, "2", "1", "7", "0", "1"}, "DRG-10015"},
      {{res, src, "1", "1", "7", "0", "17"}, "DRG-10011"},
      {{"dr$policy", "NULL", "1", "0", "0", "0", "1"}, "DRG-52010"},
      {{res, "dr$policy", "1", "0", "0", "0", "1"}, "DRG-52010"},
      {{"qfix.boats", "NULL", "1", "0", "0", "0", "1"}, "DRG-52008"},
      {{res, "qfix.boats", "1", "0", "0", "0", "1"}, "DRG-52008"},
      {{theirs, "NULL", "1", "1", "0", "0", "1"}, "the DELETE right"},
      {{theirs, "NULL", "1", "3", "0", "0", "1"}, "the INSERT right"},
      {{theirs, "NULL", "1", "4", "0", "0", "1"}, "the INSERT right"},
      {{theirs, "NULL", "1", "5", "0", "0", "1"}, "the INSERT right"},
      {{theirs, src, "1", "3", "0", "0", "1"}, "the INSERT right"},
      {{"qfix.nosuch", "NULL", "1", "4", "0", "0", "1"}, "DRG-52012: table qfix.nosuch does not exist"},
      {{res, "qfix.nosuch", "1", "0", "0", "0", "1"}, "DRG-52012: table qfix.nosuch does not exist"},
  };
  for (const Bad &b : bad) {
    Reply x = cmd(44, b.args, &as);
    EXPECT_EQ(x.code, 102) << b.says;
    EXPECT_TRUE(has(x.arg(1), b.says)) << x.arg(1);
  }
  EXPECT_EQ(c->one("SELECT count(*) FROM dr$policy"), "1");
  EXPECT_EQ(c->one("SELECT count(*) FROM " + theirs), "1");
  EXPECT_EQ(rows(), (std::vector<std::string>{"old:5:7", "old:5:8"}));
  // A copy that fails (here on a key longer than the table's column) fails
  // the command with the database's text and takes its clearing back.
  c->one("CREATE TABLE qfix.badsrc (textkey text, score integer)");
  c->one("INSERT INTO qfix.badsrc VALUES ('a', 1), (repeat('k', 300), 2)");
  c->one("GRANT USAGE ON SCHEMA qfix TO " + caller.name);
  c->one("GRANT SELECT ON qfix.badsrc TO " + caller.name);
  Reply x = cmd(44, {res, "qfix.badsrc", "1", "0", "7", "0", "1"}, &as);
  EXPECT_EQ(x.code, 102);
  EXPECT_TRUE(has(x.arg(1), "too long")) << x.arg(1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"old:5:7", "old:5:8"}));
}

TEST_F(Queries, ClearResultCallsNoCallbackTheUserCouldHavePlaced) {
  // A user who owns a schema of his name can put a dr$callback of his own
  // there before the server installs one: it must never be called, since
  // the server would call it with its own rights.
  ASSERT_FALSE(caller.name.empty());
  c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + caller.name);
  Conn as(db.name, caller.name);
  ASSERT_TRUE(as.ok());
  std::string src = gettab(&as), res = gettab(&as), sch = caller.name;
  as.one("INSERT INTO " + src + " (textkey, score) VALUES ('a', 10)");
  as.one("INSERT INTO " + res + " (textkey, score, conid) VALUES ('old', 5, 7)");
  as.one("CREATE SCHEMA " + sch);
  as.one("GRANT USAGE ON SCHEMA " + sch + " TO PUBLIC");
  as.one("CREATE TABLE " + sch + ".ran (who text)");
  as.one("GRANT INSERT ON " + sch + ".ran TO PUBLIC");
  std::string args;
  for (int k = 1; k <= 10; ++k)
    args += ", v" + std::to_string(k) + " varchar DEFAULT NULL, l" + std::to_string(k) + " integer DEFAULT 0";
  as.one("CREATE PROCEDURE " + sch + ".dr$callback(stmt text" + args +
         ") LANGUAGE sql AS $$ INSERT INTO " + sch + ".ran VALUES (current_user) $$");
  Reply r = cmd(44, {res, src, "1", "0", "7", "0", "1"}, &as);
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(as.col("SELECT textkey FROM " + res), (std::vector<std::string>{"a"}));
  Reply i = cmd(48, {}, &as);
  EXPECT_EQ(i.code, 102);
  EXPECT_TRUE(has(i.arg(1), "installer")) << i.arg(1);
  EXPECT_EQ(as.one("SELECT count(*) FROM " + sch + ".ran"), "0");
}

// A user's own result table carries a trigger that does to its session
// whatever a session can do to itself. clear_result runs it, with the
// clearing and the copy, as he and on a session of its own that is reset
// after every call: the trigger finds no trace of its last run there, none
// of the server's sessions holds anything of it, and the next commands of
// his and of another user are served as before. A trigger that fails
// fails the command and leaves his rows as they were.
TEST_F(Queries, ClearResultRunsTheUsersCodeOffTheServersSessions) {
  ASSERT_FALSE(other.name.empty());
  c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + caller.name);
  c->one("GRANT USAGE ON SCHEMA qfix TO " + caller.name);
  c->one("GRANT SELECT ON qfix.boats TO " + caller.name);
  Conn as(db.name, caller.name), ao(db.name, other.name);
  ASSERT_TRUE(as.ok());
  ASSERT_TRUE(ao.ok());
  const std::string u = caller.name, res = u + ".res", src = u + ".src";
  const std::string login = c->one("SELECT current_user").value_or("");
  as.one("CREATE SCHEMA " + u);
  as.one("GRANT USAGE ON SCHEMA " + u + " TO " + login);
  as.one("CREATE TABLE " + res + " (textkey text, textkey2 text, score integer, conid integer)");
  as.one("CREATE TABLE " + src + " (textkey text, textkey2 text, score integer)");
  as.one("INSERT INTO " + src + " VALUES ('a', 'x', 10), ('b', 'y', 20)");
  as.one("CREATE TABLE " + u + ".fail (yes boolean)");
  // What the session holds as the trigger begins, then what it does (in
  // any session but the test's own).
  as.one("CREATE TABLE " + u + ".seen (n serial, op text, pid integer, state text)");
  as.one("CREATE FUNCTION " + u + ".mess() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF current_setting('kes.test', true) = 'own' THEN RETURN NULL; END IF; "
         "INSERT INTO " + u + ".seen (op, pid, state) SELECT TG_OP, pg_backend_pid(), concat_ws(' ', "
         "(SELECT count(*) FROM pg_prepared_statements), "
         "(SELECT coalesce(string_agg(l, ','), '-') FROM pg_listening_channels() l), "
         "current_setting('search_path'), current_setting('statement_timeout'), "
         "current_setting('client_encoding'), "
         "(SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()), "
         "to_regclass('pg_temp.mess') IS NOT NULL); "
         "EXECUTE 'DEALLOCATE ALL'; "
         "PERFORM set_config('search_path', 'nowhere', false); "
         "PERFORM set_config('statement_timeout', '1', false); "
         "PERFORM set_config('client_encoding', 'SJIS', false); "
         "PERFORM pg_advisory_lock(4242); "
         "LISTEN mess; "
         "CREATE TEMP TABLE IF NOT EXISTS mess (x integer); "
         "IF EXISTS (SELECT 1 FROM " + u + ".fail) THEN RAISE EXCEPTION 'mess says no'; END IF; "
         "RETURN NULL; END $$");
  as.one("CREATE TRIGGER mess BEFORE INSERT OR DELETE OR TRUNCATE ON " + res +
         " FOR EACH STATEMENT EXECUTE FUNCTION " + u + ".mess()");
  as.one("SET kes.test = 'own'");
  std::string osrc = gettab(&ao), ores = gettab(&ao), mine = gettab(&as);
  ao.one("INSERT INTO " + osrc + " (textkey, score) VALUES ('o', 30)");
  auto rows = [&] {
    return as.col("SELECT textkey || textkey2 || ':' || score || ':' || conid FROM " + res + " ORDER BY 1");
  };

  // Each run would meet what the one before left, the failed one's too.
  const std::vector<std::string> copied = {"ax:10:7", "by:20:7"}, kept = {"old:5:7"};
  struct Run {
    const char *shr;
    bool copy, fail;
    std::vector<std::string> rows;
  } runs[] = {{"1", true, false, copied},
              {"1", true, false, copied},
              {"0", true, true, kept},
              {"0", true, false, copied},
              {"1", false, false, {}}};
  for (const Run &k : runs) {
    as.one("TRUNCATE " + res);
    as.one(k.fail ? "INSERT INTO " + u + ".fail VALUES (true)" : "DELETE FROM " + u + ".fail");
    as.one("INSERT INTO " + res + " VALUES ('old', '', 5, 7)");
    Reply r = cmd(44, {res, k.copy ? src : "NULL", "1", k.shr, "7", "0", "2"}, &as);
    EXPECT_EQ(r.code, k.fail ? 102 : 101) << k.shr << ": " << r.arg(1) << srv.log();
    if (k.fail) { EXPECT_TRUE(has(r.arg(1), "mess says no")) << r.arg(1); }
    EXPECT_EQ(rows(), k.rows) << k.shr;
    // Another user's copy and a query of this one's, served as before.
    EXPECT_EQ(cmd(44, {ores, osrc, "1", "0", "3", "0", "1"}, &ao).code, 101);
    EXPECT_EQ(ao.col("SELECT textkey || ':' || score || ':' || conid FROM " + ores),
              std::vector<std::string>{"o:30:3"});
    EXPECT_EQ(contains("red", mine, &as).code, 101);
    EXPECT_EQ(boats::rows(as, mine), "1:10 3:100 8:10");
  }
  // The clearings and the copies ran it, but for the failed run's; each
  // run began on a session with nothing of an earlier one.
  auto seen = as.col("SELECT op || ' ' || state FROM " + u + ".seen ORDER BY n");
  const std::string fresh = " 1 - \"$user\", public 1min LATIN1 0 f";
  const std::string messed = "INSERT 0 - nowhere 1ms SJIS 1 t";
  EXPECT_EQ(seen, (std::vector<std::string>{"DELETE" + fresh, messed, "DELETE" + fresh, messed,
                                            "TRUNCATE" + fresh, messed, "DELETE" + fresh}))
      << srv.log();
  // On none of the server's own sessions, and none of them holds its lock
  // or its table.
  auto pids = as.one("SELECT array_agg(DISTINCT pid) FROM " + u + ".seen");
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_stat_activity WHERE pid = ANY($1::integer[]) AND "
                   "application_name IN ('kestrin', 'kestrin-transport', 'kestrin-reader')",
                   {pids}),
            "0");
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4242"), "0");
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_class WHERE relname = 'mess' AND relpersistence = 't'"), "0");
  EXPECT_EQ(pgtest::submit(*c, 201, {"2", "40"}).arg(3), "42");
}

}  // namespace
