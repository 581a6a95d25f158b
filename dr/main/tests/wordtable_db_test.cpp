// A word table an administrator names in a user's schema (TABLE_NAME
// bob.words on alice's policy): whatever bob puts under that name, before
// the build or after it, the servers never take for theirs. Each command
// that would touch it is refused in one line, his code never runs as their
// login or as alice, and a drop leaves what is his as it was. The word
// table works under every name it may take, and a name that is another
// index's is refused at begin. And the word list's clauses: one that would
// end its statement is refused at begin.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fixtures/query/boats.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;
using Args = std::vector<std::optional<std::string>>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// alice's boats (boats.sql in her schema, policy 1900) with a word list
// whose table an administrator named bob.words, and bob, enabled for the
// servers, with a schema of his own. alice lets bob query her boats, not
// read her secret; the servers' login may read both (it holds her role).
// bob's trap counts in a sequence (which no roll-back undoes) every run of
// his code as anyone but him, and notes in his log who ran it and what of
// alice's it could see.
struct WordTable : ::testing::Test {
  pgtest::Role alice{"wta"}, bob{"wtb"}, carol{"wtc"};
  pgtest::Database db;
  std::unique_ptr<Conn> c, ca, cb;
  pgtest::Server srv;
  std::string a, b, why;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    a = alice.name;
    b = bob.name;
    c = std::make_unique<Conn>(db.name);
    for (const std::string &u : {a, b}) c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
    ca = std::make_unique<Conn>(db.name, a);
    cb = std::make_unique<Conn>(db.name, b);
    ASSERT_TRUE(ca->ok() && cb->ok());
    std::string sql = pgtest::slurp(KES_SOURCE_DIR "/tests/fixtures/query/boats.sql");
    size_t dict = sql.find("INSERT INTO dr$policy");
    ASSERT_NE(dict, std::string::npos);
    std::string mine = sql.substr(0, dict), theirs = sql.substr(dict);
    auto put = [](std::string &text, const std::string &from, const std::string &to) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    put(mine, "qfix", a);
    put(theirs, "'QFIX'", "upper('" + a + "')");
    for (auto [conn, text] : {std::pair{ca.get(), &mine}, std::pair{c.get(), &theirs}}) {
      PGresult *r = PQexec(conn->c, text->c_str());
      ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn->c);
      PQclear(r);
    }
    ca->one("CREATE TABLE " + a + ".secret (x text)");
    ca->one("INSERT INTO " + a + ".secret VALUES ('hers')");
    ca->one("GRANT USAGE ON SCHEMA " + a + " TO " + b);
    ca->one("GRANT SELECT ON " + a + ".boats TO " + b);
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (19005, 'W', 5, 1)");
    c->one("INSERT INTO dr$policy_preference VALUES (1900, 5, 19005)");
    c->one("INSERT INTO dr$preference_attribute VALUES (19005, 'WORD_TABLE', '1', 1), (19005, 'STEMMER', '1', 1),"
           " (19005, 'TABLE_NAME', $1, 1)",
           {b + ".words"});
    for (const std::string &u : {a, b}) c->one("SELECT dr_utl.join_user($1)", {u});

    cb->one("CREATE SCHEMA " + b);
    cb->one("GRANT USAGE ON SCHEMA " + b + " TO PUBLIC");
    cb->one("CREATE SEQUENCE " + b + ".ran");
    cb->one("CREATE TABLE " + b + ".log (who text, sess text, seen text)");
    cb->one("GRANT USAGE ON SEQUENCE " + b + ".ran TO PUBLIC");
    cb->one("GRANT INSERT ON " + b + ".log TO PUBLIC");
    cb->one("CREATE FUNCTION " + b + ".caught() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
            "IF current_user <> '" + b + "' THEN PERFORM nextval('" + b + ".ran'); "
            "INSERT INTO " + b + ".log VALUES (current_user, session_user, "
            "(SELECT string_agg(x, ',') FROM " + a + ".secret)); END IF; RETURN true; END $$");
    cb->one("CREATE FUNCTION " + b + ".hook() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "PERFORM " + b + ".caught(); RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END; END $$");
    cb->one("CREATE TABLE " + b + ".stash (word varchar(64), group1 varchar(64), group2 varchar(64), "
            "group3 varchar(64))");
    cb->one("INSERT INTO " + b + ".stash VALUES ('KEEP1', NULL, NULL, NULL), ('KEEP2', NULL, NULL, NULL)");
    boats::start(srv, db);
    ASSERT_TRUE(srv.ready()) << srv.out();
  }

  // Gives policy pol a word list of its own (preference pref) whose table
  // is named name, and has the servers read the policy again.
  void wordlist(const std::string &pol, const std::string &pref, const std::string &name) {
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES ($1::integer, 'W' || $1, 5, 1)",
           {pref});
    c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'WORD_TABLE', '1', 1), "
           "($1::integer, 'TABLE_NAME', $2, 1)",
           {pref, name});
    c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 5, $2::integer) ON CONFLICT (ppr_pol_id, ppr_cla_id) "
           "DO UPDATE SET ppr_pre_id = excluded.ppr_pre_id",
           {pol, pref});
    c->one("CALL dispatcher.submit(20, $1)", {pol});
  }
  Reply cmd(Conn &conn, int code, const Args &args) {
    why.clear();
    return pgtest::submit(conn, code, args, 120, &why);
  }
  // The mailbox of the server that started last.
  std::string box() { return c->one("SELECT mbox FROM draserm.server ORDER BY audsid DESC LIMIT 1").value_or(""); }
  // alice's command to the server of a mailbox.
  Reply on(const std::string &mbox, int code, const Args &args) {
    why.clear();
    return pgtest::await(*ca, pgtest::post(*ca, code, args, mbox), 120);
  }
  // bob's code never ran as anyone but him.
  void untouched(const std::string &when) {
    EXPECT_EQ(cb->one("SELECT is_called FROM " + b + ".ran"), "f") << when << srv.log();
    EXPECT_EQ(cb->one("SELECT count(*) FROM " + b + ".log"), "0") << when;
  }
  // A command refused in one line naming the word table (or the index's
  // absence), with nothing of the server's insides after it.
  void plain(const Reply &r, const std::string &says, const std::string &when) {
    std::string text = why + r.arg(1);
    EXPECT_NE(r.code, 101) << when;
    EXPECT_TRUE(has(text, says)) << when << ": " << text;
    EXPECT_EQ(count(text, "DRG-"), 1) << when << ": " << text;
  }
};

// bob makes bob.words first, with code of his own in each form a table or
// view can carry. Begin is refused, naming the table and its owner; a drop
// of the index leaves his table, rows and all; the queries of alice and of
// bob answer plainly.
TEST_F(WordTable, WhatAUserPutUnderTheNameIsNeverTaken) {
  const std::string t = b + ".words";
  const std::string cols = "(word varchar(64), group1 varchar(64), group2 varchar(64), group3 varchar(64)";
  const std::string fill = "INSERT INTO " + t + " SELECT * FROM " + b + ".stash";
  struct Form {
    const char *name;
    std::vector<std::string> sql;
    const char *kind;
  } forms[] = {
      {"triggers",
       {"CREATE TABLE " + t + " " + cols + ")", fill,
        "CREATE TRIGGER r BEFORE INSERT OR UPDATE OR DELETE ON " + t + " FOR EACH ROW EXECUTE FUNCTION " + b +
            ".hook()",
        "CREATE TRIGGER s AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + t +
            " FOR EACH STATEMENT EXECUTE FUNCTION " + b + ".hook()"},
       "a table"},
      {"view",
       {"CREATE VIEW " + t + " AS SELECT * FROM " + b + ".stash WHERE " + b + ".caught()",
        "CREATE TRIGGER i INSTEAD OF INSERT OR UPDATE OR DELETE ON " + t + " FOR EACH ROW EXECUTE FUNCTION " + b +
            ".hook()"},
       "a view"},
      {"default", {"CREATE TABLE " + t + " " + cols + ", note boolean DEFAULT " + b + ".caught())", fill}, "a table"},
      {"check", {"CREATE TABLE " + t + " " + cols + ", CHECK (" + b + ".caught()))", fill}, "a table"},
      {"row security",
       {"CREATE TABLE " + t + " " + cols + ")", fill, "ALTER TABLE " + t + " ENABLE ROW LEVEL SECURITY",
        "CREATE POLICY p ON " + t + " USING (" + b + ".caught()) WITH CHECK (" + b + ".caught())"},
       "a table"},
  };
  int run = 0;
  for (const Form &f : forms) {
    for (const std::string &s : f.sql) cb->one(s);
    const std::string seq = std::to_string(++run);
    Reply r = cmd(*ca, 10, {boats::pol, "1", seq, "C"});
    const std::string says = "DRG-10819: word table " + t + " of policy 1900 is " + f.kind + " of " + b;
    plain(r, says, f.name);
    // Sent anyway, populate and end are refused likewise.
    plain(cmd(*ca, 11, {boats::pol, "1", "1", seq, "C"}), says, f.name + std::string(" populate"));
    plain(cmd(*ca, 29, {boats::pol, seq, "C"}), "DRG-", f.name + std::string(" end"));
    // Nothing of the index was made, so nothing answers from it.
    for (Conn *who : {ca.get(), cb.get()})
      for (const char *q : {"!boat", "?bote", "$boat"}) plain(cmd(*who, 38, {boats::pol, q}), "DRG-", q);
    r = cmd(*ca, 12, {boats::pol, seq});
    EXPECT_EQ(r.code, 101) << f.name << ": " << why << r.arg(1);
    EXPECT_EQ(cb->one("SELECT string_agg(word, ',' ORDER BY word) FROM " + t), "KEEP1,KEEP2") << f.name;
    untouched(f.name);
    cb->one(std::string(f.kind) == "a view" ? "DROP VIEW " + t : "DROP TABLE " + t);
  }
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_class WHERE relname LIKE 'dr\\_01900\\_%'"), "0");
}

// The servers made bob.words in his schema at populate. Until the end
// makes its group indexes (names no user may drop), bob may drop their
// table, his schema's owner's right, and he puts a view of his with an
// INSTEAD OF trigger under the name. The end, changed rows, queries from
// alice and bob and a new begin are refused, naming it; the drop of the
// index leaves his view and the rows under it.
TEST_F(WordTable, ATableSwappedAfterPopulateIsRefused) {
  const std::string t = b + ".words";
  ASSERT_EQ(cmd(*ca, 10, {boats::pol, "1", "1", "C"}).code, 101) << why;
  ASSERT_EQ(cmd(*ca, 11, {boats::pol, "1", "1", "1", "C"}).code, 101) << why;
  EXPECT_EQ(cb->one("SELECT pg_get_userbyid(relowner) = (SELECT pg_get_userbyid(nspowner) FROM pg_namespace "
                    "WHERE nspname = 'dr_utl') FROM pg_class WHERE oid = $1::regclass",
                    {t}),
            "t");
  cb->one("DROP TABLE " + t);
  cb->one("CREATE VIEW " + t + " AS SELECT * FROM " + b + ".stash WHERE " + b + ".caught()");
  cb->one("CREATE TRIGGER i INSTEAD OF INSERT OR UPDATE OR DELETE ON " + t + " FOR EACH ROW EXECUTE FUNCTION " + b +
          ".hook()");
  const std::string says = "DRG-10819: word table " + t + " of policy 1900 is a view of " + b;
  plain(cmd(*ca, 29, {boats::pol, "1", "C"}), says, "end");
  for (Conn *who : {ca.get(), cb.get()})
    for (const char *q : {"!boat", "?bote", "$boat", "harbour"}) plain(cmd(*who, 38, {boats::pol, q}), "DRG-", q);
  plain(cmd(*ca, 10, {boats::pol, "1", "2", "C"}), says, "begin");
  Reply r = cmd(*ca, 12, {boats::pol, "2"});
  EXPECT_EQ(r.code, 101) << why << r.arg(1) << srv.log();
  EXPECT_TRUE(has(srv.log(), "word table " + t + " of policy 1900 is not the servers' own (a view of " + b +
                                 "): the drop leaves it as it is"))
      << srv.log();
  EXPECT_EQ(cb->one("SELECT string_agg(word, ',' ORDER BY word) FROM " + b + ".stash"), "KEEP1,KEEP2");
  EXPECT_EQ(cb->one("SELECT relkind FROM pg_class WHERE oid = $1::regclass", {t}), "v");
  untouched("after the swap");
  EXPECT_EQ(pgtest::submit(*c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// A table or index clause is added to its statement as written: one that
// holds a statement separator outside quotes and comments is refused at
// begin, before anything is made; a ';' inside a literal, a quoted name,
// a dollar quote or a comment is no separator, and the index builds with
// those clauses in its DDL.
TEST_F(WordTable, AClauseThatWouldEndItsStatementIsRefusedAtBegin) {
  c->one("CREATE TABLE public.x (y integer)");
  struct Case {
    const char *table, *index;
    bool refused;
  } cases[] = {
      {"; DROP TABLE public.x", "", true},
      {"", " WHERE group1 <> 'a'; DROP TABLE public.x", true},
      {"/* ; */ WITH (fillfactor = 90) -- ;", " WHERE group1 <> $q$;$q$ AND group1 <> ';'", false},
  };
  int run = 0;
  for (const Case &k : cases) {
    // A word list of its own for each case, which the policy takes at once.
    const std::string seq = std::to_string(++run), pref = std::to_string(19010 + run);
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES ($1::integer, 'W' || $1, 5, 1)",
           {pref});
    c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'WORD_TABLE', '1', 1)", {pref});
    for (auto [name, value] : {std::pair{"TABLE_CLAUSE", k.table}, std::pair{"INDEX_CLAUSE", k.index}})
      if (*value) c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer, $2, $3, 1)", {pref, name, value});
    c->one("UPDATE dr$policy_preference SET ppr_pre_id = $1::integer WHERE ppr_pol_id = 1900 AND ppr_cla_id = 5",
           {pref});
    c->one("CALL dispatcher.submit(20, '1900')");
    Reply r = cmd(*ca, 10, {boats::pol, "1", seq, "C"});
    if (k.refused) {
      plain(r, "DRG-10820: word list attribute", k.index);
      EXPECT_TRUE(has(r.arg(1), k.table[0] ? "TABLE_CLAUSE" : "INDEX_CLAUSE")) << r.arg(1);
      continue;
    }
    EXPECT_EQ(r.code, 101) << k.table << k.index << ": " << why << r.arg(1);
    EXPECT_EQ(cmd(*ca, 12, {boats::pol, seq}).code, 101) << why;
  }
  // The last clauses, built: the table and its partial indexes carry them.
  ASSERT_TRUE(boats::index(*ca)) << srv.log();
  EXPECT_EQ(cmd(*ca, 38, {boats::pol, "!boat"}).arg(3), "3") << why;
  EXPECT_EQ(c->one("SELECT reloptions::text FROM pg_class WHERE relname = 'dr_01900_i1w'"), "{fillfactor=90}");
  EXPECT_EQ(c->one("SELECT count(*) FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid "
                   "WHERE x.relname LIKE 'dr\\_1900\\_grp\\_%' AND i.indpred IS NOT NULL"),
            "3");
  EXPECT_EQ(c->one("SELECT count(*) FROM public.x"), "0");
}

// The word table under each name an administrator may give it: bob.words
// in bob's schema (twice: built again after its drop), and a name of one
// part, which stands in alice's schema. Each round builds the index, whose
// group indexes stand beside the table; answers every kind of query; takes
// a changed row whose new word the table learns; and drops the index,
// which leaves nothing of it, whatever a search path would find under the
// name. A query sent to the dropped index, by alice or by bob, is told so
// and makes nothing.
TEST_F(WordTable, TheWordTableWorksUnderEveryNameItMayTake) {
  struct Round {
    std::string name, table, word;
  } rounds[] = {{b + ".words", b + ".words", "kayak"},
                {b + ".words", b + ".words", "canoe"},
                {"w11one", a + ".w11one", "dinghy"}};
  const std::string grp = "'dr\\_1900\\_grp\\_%'";
  int run = 0;
  for (const Round &k : rounds) {
    SCOPED_TRACE(k.name + " round " + std::to_string(run + 1));
    const std::string seq = std::to_string(++run);
    wordlist(boats::pol, std::to_string(19020 + run), k.name);
    for (auto [code, args] : {std::pair{10, Args{boats::pol, "1", seq, "C"}},
                              std::pair{11, Args{boats::pol, "1", "1", seq, "C"}},
                              std::pair{29, Args{boats::pol, seq, "C"}}}) {
      Reply r = cmd(*ca, code, args);
      ASSERT_EQ(r.code, 101) << code << ": " << why << r.arg(1) << srv.log();
    }
    EXPECT_EQ(c->one("SELECT string_agg(n.nspname || '.' || x.relname, ',' ORDER BY x.relname) FROM pg_index i "
                     "JOIN pg_class x ON x.oid = i.indexrelid JOIN pg_namespace n ON n.oid = x.relnamespace "
                     "WHERE i.indrelid = $1::regclass AND x.relname LIKE " + grp,
                     {k.table}),
              k.table.substr(0, k.table.find('.')) + ".dr_1900_grp_1_i1i," + k.table.substr(0, k.table.find('.')) +
                  ".dr_1900_grp_2_i1i," + k.table.substr(0, k.table.find('.')) + ".dr_1900_grp_3_i1i");
    for (Conn *who : {ca.get(), cb.get()})
      for (auto [q, hits] : {std::pair{"boat", "3"}, std::pair{"!boat", "3"}, std::pair{"?boaat", "4"},
                             std::pair{"$boats", "4"}}) {
        Reply r = cmd(*who, 38, {boats::pol, q});
        EXPECT_EQ(r.code, 101) << q << ": " << why << r.arg(1);
        EXPECT_EQ(r.arg(3), hits) << q;
      }
    const std::string id = std::to_string(8 + run);
    ca->one("INSERT INTO " + a + ".boats VALUES ($1::integer, 'a ' || $2 || ' by the harbour')", {id, k.word});
    ca->one("CALL dmlq.queue_change(1900, $1)", {id});
    ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 120))
        << *c->one("SELECT string_agg(state || coalesce(errors, ''), '; ') FROM dmlq.queue") << srv.log();
    EXPECT_EQ(c->one("SELECT count(*) FROM " + k.table + " WHERE word = upper($1)", {k.word}), "1");
    EXPECT_EQ(cmd(*ca, 38, {boats::pol, "!" + k.word}).arg(3), "1") << why;
    Reply r = cmd(*ca, 12, {boats::pol, seq});
    EXPECT_EQ(r.code, 101) << why << r.arg(1);
    for (Conn *who : {ca.get(), cb.get()})
      for (const char *q : {"?boaat", "!boat"}) plain(cmd(*who, 38, {boats::pol, q}), "DRG-10565", q);
    EXPECT_EQ(c->one("SELECT count(*) FROM pg_class WHERE relname LIKE 'dr\\_01900\\_%' OR relname LIKE " + grp +
                     " OR relname IN ('words', 'w11one')"),
              "0");
  }
  untouched("the rounds");
}

// A name the word table may not take: another index's tables (its key
// map, its token table), another policy's word table, the dictionary's
// schema. Policy 1901, over alice's boats too, is refused at begin in one
// line; its drop goes through and leaves policy 1900's index, built, as it
// was: every table of it stands, and it answers.
TEST_F(WordTable, ANameTheWordTableMayNotTakeIsRefusedAtBegin) {
  ASSERT_TRUE(boats::index(*ca)) << srv.log();
  c->one("INSERT INTO dr$policy SELECT 1901, 'BOATS2', pol_owner, pol_tablename, pol_text_expr, pol_text_type, "
         "pol_key_name, pol_key_type FROM dr$policy WHERE pol_id = 1900");
  c->one("INSERT INTO dr$policy_preference SELECT 1901, ppr_cla_id, ppr_pre_id FROM dr$policy_preference "
         "WHERE ppr_pol_id = 1900 AND ppr_cla_id <> 5");
  const std::string held = "SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname "
                           "LIKE 'dr\\_01900\\_%' OR relname LIKE 'dr\\_1900\\_%' OR relname = 'words'";
  const std::string before = c->one(held).value_or("");
  ASSERT_TRUE(has(before, "dr_01900_ktb,")) << before;
  struct Case {
    std::string name, why;
  } cases[] = {
      {a + ".dr_01900_ktb", "its name is one the servers keep for the objects of text indexes"},
      {a + ".dr_01900_i1t1", "its name is one the servers keep for the objects of text indexes"},
      {b + ".words", "it is the word table of policy 1900"},
      {"public.dr$object_attribute", "schema public holds the database side's or the system's own objects"},
  };
  int run = 0;
  for (const Case &k : cases) {
    const std::string seq = std::to_string(++run);
    wordlist("1901", std::to_string(19030 + run), k.name);
    plain(cmd(*ca, 10, {"1901", "1", seq, "C"}),
          "DRG-10830: the word list of policy 1901 cannot keep its word table as " + k.name + ": " + k.why, k.name);
    Reply r = cmd(*ca, 12, {"1901", seq});
    EXPECT_EQ(r.code, 101) << k.name << ": " << why << r.arg(1);
    EXPECT_EQ(c->one(held), before) << k.name;
    EXPECT_EQ(cmd(*cb, 38, {boats::pol, "!boat"}).arg(3), "3") << k.name << why;
    EXPECT_EQ(cmd(*ca, 38, {boats::pol, "harbour"}).arg(3), "3") << k.name << why;
  }
  EXPECT_EQ(c->one("SELECT to_regclass('public.dr$object_attribute') IS NOT NULL"), "t");
  untouched("the names");
}

// An administrator changes the TABLE_NAME of a built index's word list:
// told (a refresh) or not, the drop removes the table the build made, and
// the next build makes the new one and answers from it.
TEST_F(WordTable, AChangedTableNameHoldsFromTheNextBuild) {
  wordlist(boats::pol, "19040", a + ".w71");
  ASSERT_TRUE(boats::index(*ca)) << srv.log();
  ASSERT_EQ(c->one("SELECT to_regclass($1) IS NOT NULL", {a + ".w71"}), "t");
  struct Round {
    std::string from, to;
    bool told;
  } rounds[] = {{a + ".w71", a + ".w72", true}, {a + ".w72", b + ".w73", false}};
  int run = 1;
  for (const Round &k : rounds) {
    SCOPED_TRACE(k.to);
    c->one("UPDATE dr$preference_attribute SET pat_value = $1 WHERE pat_pre_id = 19040 AND pat_name = 'TABLE_NAME'",
           {k.to});
    if (k.told) c->one("CALL dispatcher.submit(20, '1900')");
    Reply r = cmd(*ca, 12, {boats::pol, std::to_string(run)});
    EXPECT_EQ(r.code, 101) << why << r.arg(1);
    EXPECT_EQ(c->one("SELECT to_regclass($1) IS NULL", {k.from}), "t") << srv.log();
    const std::string seq = std::to_string(++run);
    for (auto [code, args] : {std::pair{10, Args{boats::pol, "1", seq, "C"}},
                              std::pair{11, Args{boats::pol, "1", "1", seq, "C"}},
                              std::pair{29, Args{boats::pol, seq, "C"}}}) {
      r = cmd(*ca, code, args);
      ASSERT_EQ(r.code, 101) << code << ": " << why << r.arg(1) << srv.log();
    }
    EXPECT_EQ(c->one("SELECT count(*) > 0 FROM " + k.to + " WHERE word = 'BOAT'"), "t");
    for (auto [q, hits] : {std::pair{"!boat", "3"}, std::pair{"?boaat", "4"}})
      EXPECT_EQ(cmd(*cb, 38, {boats::pol, q}).arg(3), hits) << q << why;
  }
  untouched("the renames");
}

// Two servers have read the word list when an administrator names its
// table anew as db/README says (change TABLE_NAME, drop the index, build
// it again), and no refresh is sent: whichever server takes each step, the
// index builds under the new name, and every query on either server, and
// a changed row, answer from it. In the last round one server takes every
// step and the other only queries, with the name it read before. Then a
// populate sent after a drop with the run sequence of the build it
// dropped is refused in one line and makes no word table, and the
// policy's row deleted takes the record of its word table along.
TEST_F(WordTable, ATableNamedAnewHoldsOnEveryServer) {
  pgtest::Server second;
  const std::string one = box();
  boats::start(second, db);
  ASSERT_TRUE(second.ready()) << second.out();
  const std::string two = box();
  ASSERT_NE(one, two);
  wordlist(boats::pol, "19060", a + ".w61");
  for (auto [code, args] : {std::pair{10, Args{boats::pol, "1", "1", "C"}},
                            std::pair{11, Args{boats::pol, "1", "1", "1", "C"}},
                            std::pair{29, Args{boats::pol, "1", "C"}}})
    ASSERT_EQ(on(one, code, args).code, 101) << code;
  for (const std::string &mb : {one, two}) ASSERT_EQ(on(mb, 38, {boats::pol, "!boat"}).arg(3), "3");
  struct Round {
    std::string to, drop, begin, populate, end;
  } rounds[] = {{a + ".w62", one, one, two, one}, {b + ".w63", two, two, one, two}, {a + ".w64", one, one, one, one}};
  std::string from = a + ".w61";
  int run = 1;
  for (const Round &k : rounds) {
    SCOPED_TRACE(k.to);
    c->one("UPDATE dr$preference_attribute SET pat_value = $1 WHERE pat_pre_id = 19060 AND pat_name = 'TABLE_NAME'",
           {k.to});
    Reply r = on(k.drop, 12, {boats::pol, std::to_string(run)});
    ASSERT_EQ(r.code, 101) << r.arg(1) << srv.log() << second.log();
    EXPECT_EQ(c->one("SELECT to_regclass($1) IS NULL", {from}), "t");
    const std::string seq = std::to_string(++run);
    for (auto [mb, code, args] : {std::tuple{k.begin, 10, Args{boats::pol, "1", seq, "C"}},
                                  std::tuple{k.populate, 11, Args{boats::pol, "1", "1", seq, "C"}},
                                  std::tuple{k.end, 29, Args{boats::pol, seq, "C"}}}) {
      r = on(mb, code, args);
      ASSERT_EQ(r.code, 101) << code << ": " << r.arg(1) << srv.log() << second.log();
    }
    EXPECT_EQ(c->one("SELECT count(*) > 0 FROM " + k.to + " WHERE word = 'BOAT'"), "t");
    for (const std::string &mb : {one, two})
      for (auto [q, hits] : {std::pair{"boat", "3"}, std::pair{"!boat", "3"}, std::pair{"?boaat", "4"}}) {
        r = on(mb, 38, {boats::pol, q});
        EXPECT_EQ(r.code, 101) << q << ": " << r.arg(1);
        EXPECT_EQ(r.arg(3), hits) << q;
      }
    const std::string id = std::to_string(20 + run);
    ca->one("INSERT INTO " + a + ".boats VALUES ($1::integer, 'a yawl' || $1 || ' by the harbour')", {id});
    ca->one("CALL dmlq.queue_change(1900, $1)", {id});
    ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue", "0", 120))
        << *c->one("SELECT string_agg(state || coalesce(errors, ''), '; ') FROM dmlq.queue") << srv.log();
    EXPECT_EQ(c->one("SELECT count(*) FROM " + k.to + " WHERE word = 'YAWL' || $1", {id}), "1");
    from = k.to;
  }
  ASSERT_EQ(on(one, 12, {boats::pol, std::to_string(run)}).code, 101);
  for (const std::string &mb : {one, two}) {
    Reply r = on(mb, 11, {boats::pol, "1", "1", std::to_string(run), "C"});
    EXPECT_EQ(r.code, 102);
    EXPECT_TRUE(has(r.arg(1), "DRG-10556: run sequence " + std::to_string(run) + " of policy 1900 was used already"))
        << r.arg(1);
    EXPECT_EQ(count(r.arg(1), "DRG-"), 1) << r.arg(1);
  }
  EXPECT_EQ(c->one("SELECT to_regclass($1) IS NULL", {from}), "t");
  EXPECT_EQ(c->one("SELECT count(*) FROM dr_utl.word_table WHERE pol_id = 1900"), "0");
  // A record left behind (by an older server, say) goes with the row.
  c->one("INSERT INTO dr_utl.word_table VALUES (1900, $1, 'w65')", {a});
  c->one("DELETE FROM dr$policy WHERE pol_id = 1900");
  EXPECT_EQ(c->one("SELECT count(*) FROM dr_utl.word_table WHERE pol_id = 1900"), "0");
  EXPECT_EQ(c->one("SELECT count(*) FROM dr$policy_preference WHERE ppr_pol_id = 1900"), "0");
  untouched("the servers");
}

// What an administrator may get wrong in a word list, each refused in one
// line that says what to do, with nothing of the servers' insides after
// it; the index can be dropped after each.
TEST_F(WordTable, EachWordListMistakeIsRefusedInOneLine) {
  cb->one("CREATE TABLE " + b + ".other (x integer, y text)");
  // carol's schema, which the servers' login was never joined to.
  const std::string k3 = carol.name;
  Conn(db.name, "postgres").one("CREATE SCHEMA " + k3 + " AUTHORIZATION " + k3);
  struct Case {
    std::string what, name;
    int code;  // the command refused; the ones before it go through
    std::string says;
    bool table = true, dropped = false;
  } cases[] = {
      {"a quoted name", "\"Bob\".\"WQ3566\"", 10, "DRG-10830: the word list of policy 1900 cannot keep its word "
                                                  "table as \"Bob\".\"WQ3566\": it is not a plain name"},
      {"no such schema", "nosuch.w", 10, "schema nosuch does not exist: make it"},
      {"a schema the servers may not use", k3 + ".w", 10,
       "DRG-10830: the word list of policy 1900 cannot keep its word table as " + k3 + ".w: the servers may not "
       "use schema " + k3 + ": the servers' login must first run SELECT dr_utl.join_user('" + k3 + "')"},
      {"a table of other columns", b + ".other", 10, "DRG-10819: word table " + b + ".other of policy 1900 is a table of " + b},
      {"dropped before the end", b + ".words", 29,
       "DRG-10831: word table " + b + ".words of policy 1900 does not exist", true, true},
      {"no word table", b + ".words", 38, "DRG-10818: soundex needs the word list's word table", false},
  };
  int run = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string seq = std::to_string(++run), pref = std::to_string(19050 + run);
    wordlist(boats::pol, pref, k.name);
    if (!k.table) {
      c->one("UPDATE dr$preference_attribute SET pat_value = '0' WHERE pat_pre_id = $1::integer AND pat_name = 'WORD_TABLE'",
             {pref});
      c->one("CALL dispatcher.submit(20, '1900')");
    }
    const std::vector<std::pair<int, Args>> steps = {{10, {boats::pol, "1", seq, "C"}},
                                                     {11, {boats::pol, "1", "1", seq, "C"}},
                                                     {29, {boats::pol, seq, "C"}},
                                                     {38, {boats::pol, "!boat"}}};
    bool refused = false;
    for (const auto &[code, args] : steps) {
      if (code == 29 && k.dropped) cb->one("DROP TABLE " + k.name);
      Reply r = cmd(*ca, code, args);
      if (code == k.code) {
        plain(r, k.says, k.what);
        refused = true;
      } else if (refused) {
        // Sent anyway after the refusal: told in one line too.
        plain(r, "DRG-", k.what + " then " + std::to_string(code));
      } else {
        ASSERT_EQ(r.code, 101) << code << ": " << why << r.arg(1) << srv.log();
        if (code == 38) {
          EXPECT_EQ(r.arg(3), "3") << why;
        }
      }
    }
    Reply r = cmd(*ca, 12, {boats::pol, seq});
    EXPECT_EQ(r.code, 101) << why << r.arg(1) << srv.log();
    EXPECT_EQ(c->one("SELECT count(*) FROM pg_class WHERE relname LIKE 'dr\\_01900\\_%'"), "0");
  }
  untouched("the mistakes");
}

}  // namespace
