// A word table an administrator names in a user's schema (TABLE_NAME
// bob.words on alice's policy): whatever bob puts under that name, before
// the build or after it, the servers never take for theirs. Each command
// that would touch it is refused in one line, his code never runs as their
// login or as alice, and a drop leaves what is his as it was. And the word
// list's clauses: one that would end its statement is refused at begin.
#include <memory>
#include <optional>
#include <string>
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
  pgtest::Role alice{"wta"}, bob{"wtb"};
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

  Reply cmd(Conn &conn, int code, const Args &args) {
    why.clear();
    return pgtest::submit(conn, code, args, 120, &why);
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

}  // namespace
