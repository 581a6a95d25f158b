// Statement text handling of the client layer: placeholder rewriting, kinds,
// the SQLSTATE mapping, function-code names and the banner.
#include "platform/db/db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What one rewriting gives: names[0] belongs to $1, names[1] to $2, and so on.
struct Rewritten {
  std::string text;
  std::vector<std::string> names;
};

// Runs the rewriter with ample buffers and unpacks its name list, which is strings laid end to end
// and closed by an empty one: "A", "B", "" counts as 2. That count must agree with the returned
// one. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
Rewritten rewrite(const std::string& sql) {
  char out[4096], names[4096];
  int n = kdbplaceholders(sql.data(), sql.size(), out, sizeof out, names, sizeof names);
  EXPECT_GE(n, 0);
  Rewritten r{out, {}};
  for (const char* p = names; *p; p += std::strlen(p) + 1) r.names.push_back(p);
  EXPECT_EQ(static_cast<size_t>(n), r.names.size());
  return r;
}

TEST(KdbPlaceholders, RewritesNamesAndLeavesTheRestAlone) {
  // Names are reported in upper case, in order of first use, and a repeated name keeps its number:
  // :a, :B, :a become $1, $2, $1. A colon inside a literal, quoted name, comment or dollar-quoted
  // text is no placeholder, nor is one that belongs to :: or :=.
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> names;
  } cases[] = {
      {"select 1", "select 1", {}},
      {"CALL p(:a, :B, :a)", "CALL p($1, $2, $1)", {"A", "B"}},
      {"select x::int from t where y = :y", "select x::int from t where y = $1", {"Y"}},
      {"select ':no', \":no\" from t where a=:yes", "select ':no', \":no\" from t where a=$1", {"YES"}},
      {"select 'it''s :no' || :x", "select 'it''s :no' || $1", {"X"}},
      {"select E'\\' :no' , :x", "select E'\\' :no' , $1", {"X"}},
      {"select 1 -- :no\n, :x", "select 1 -- :no\n, $1", {"X"}},
      {"select /* :no /* :no */ */ :x", "select /* :no /* :no */ */ $1", {"X"}},
      {"do $$ begin x := :no; end $$", "do $$ begin x := :no; end $$", {}},
      {"select $q$ :no $q$, :x", "select $q$ :no $q$, $1", {"X"}},
      {"insert into t values(:v0,:v1,:v10)", "insert into t values($1,$2,$3)", {"V0", "V1", "V10"}},
      {"select :1, :2 from dr$policy", "select $1, $2 from dr$policy", {"1", "2"}},
      {"select 'unterminated :x", "select 'unterminated :x", {}},
      {"a := :b", "a := $1", {"B"}},
  };
  for (auto& c : cases) {
    Rewritten r = rewrite(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.names, c.names) << c.in;
  }
}

TEST(KdbPlaceholders, RefusesBuffersTooSmall) {
  // The result "select $1 from t" takes 16 characters and a terminator, more than the 8 bytes
  // given.
  char out[8], names[64];
  EXPECT_EQ(kdbplaceholders("select :abc from t", 18, out, sizeof out, names, sizeof names), -1);
  // Here the text fits and the name list does not: "ABC", its terminator and the closing empty
  // string take 5 bytes.
  char out2[64], names2[3];
  EXPECT_EQ(kdbplaceholders("select :abc", 11, out2, sizeof out2, names2, sizeof names2), -1);
}

// A statement read as a user takes its values as elements of one array:
// each placeholder reads its own, cast to its type; the text around it,
// literals and comments included, stays as it is.
TEST(KdbElements, ReadsEachValueFromTheArrayAsItsType) {
  // Types go by placeholder number: in the first case :a is element 1 and int4, :b is element 2
  // and varchar, and the later :A reads element 1 again.
  const char* const types[] = {"pg_catalog.int4", "pg_catalog.\"varchar\""};
  // The last case has two names for one type and is refused, since the second value would have no
  // type to be cast to.
  struct Case {
    const char* in;
    int ntypes;
    std::string out;  // empty: refused
  } cases[] = {
      {"select k from t where k > :a and v = :b or k = :A", 2,
       "select k from t where k > CAST($1[1] AS pg_catalog.int4) and v = CAST($1[2] AS "
       "pg_catalog.\"varchar\") or k = CAST($1[1] AS pg_catalog.int4)"},
      {"select ':no', x::text -- :no\nfrom t where k = :k", 1,
       "select ':no', x::text -- :no\nfrom t where k = CAST($1[1] AS pg_catalog.int4)"},
      {"select 1", 0, "select 1"},
      {"select :a, :b", 1, ""},
  };
  for (const Case& c : cases) {
    char out[512];
    // Three outcomes: 0 for a text written, -1 for a refusal, and a positive size when the buffer
    // is too small.
    int rc = kdbelements(c.in, std::strlen(c.in), types, c.ntypes, out, sizeof out);
    if (c.out.empty()) {
      EXPECT_EQ(rc, -1) << c.in;
    } else {
      EXPECT_EQ(rc, 0) << c.in;
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  // A buffer too small is told the size the text needs.
  char small[8];
  const char* sql = "select :a";
  // The size includes the terminator: the text has 37 characters, so 38 is returned. kdbunnest
  // below leaves the terminator out of its length.
  int need = kdbelements(sql, std::strlen(sql), types, 1, small, sizeof small);
  EXPECT_EQ(need, static_cast<int>(std::strlen("select CAST($1[1] AS pg_catalog.int4)") + 1));
}

// An insert of one row is turned into one over arrays only when its text
// says exactly one row of values; anything else keeps its own text.
TEST(KdbUnnest, ReadsTheRowFromArraysOrRefusesOtherShapes) {
  // The clause for two parameters. It follows the row's values directly, so a closing semicolon or
  // comment in the statement ends up after it.
  const char* tail = " FROM unnest($1, $2) AS kdb_rows(kdb_1, kdb_2)";
  // nparams sets the number of arrays in unnest, whatever order the row uses them in. A statement
  // without parameters is refused, as is one that names a parameter beyond the count, such as $3
  // with 2. In an accepted text, a $1 inside a literal or a quoted name is left alone, and words
  // like selected or values_ are not taken for keywords.
  struct Case {
    const char* in;
    int nparams;
    std::string out;  // empty: refused
  } cases[] = {
      {"insert into t (a, b) values ($1, $2)", 2,
       std::string("insert into t (a, b) SELECT kdb_rows.kdb_1, kdb_rows.kdb_2") + tail},
      {"INSERT INTO t VALUES( upper($2), $1 || '$1 ) (', $2 ) ;", 2,
       std::string("INSERT INTO t SELECT  upper(kdb_rows.kdb_2), kdb_rows.kdb_1 || '$1 ) (', "
                   "kdb_rows.kdb_2 ") +
           tail + " ;"},
      {"insert into t values /* (x) */ ($1, \"$2\"($2))", 2,
       std::string("insert into t SELECT kdb_rows.kdb_1, \"$2\"(kdb_rows.kdb_2)") + tail},
      {"insert into t (values_) values ($1, $2) -- end", 2,
       std::string("insert into t (values_) SELECT kdb_rows.kdb_1, kdb_rows.kdb_2") + tail +
           " -- end"},
      {"insert into t values ($1, $2), ($1, $2)", 2, ""},
      {"insert into t values ($1, $2) on conflict do nothing", 2, ""},
      {"insert into t values ($1, $2) returning a", 2, ""},
      {"insert into t values ($1, default)", 1, ""},
      {"insert into t values ($1, (select max(a) from t))", 1, ""},
      {"insert into t values (selected($1))", 1,
       "insert into t SELECT selected(kdb_rows.kdb_1) FROM unnest($1) AS kdb_rows(kdb_1)"},
      {"insert into t select $1, $2", 2, ""},
      {"insert into t default values", 0, ""},
      {"insert into t values (1, 2)", 0, ""},
      {"insert into t values ($1, $3)", 2, ""},
      {"with x as (select $1) insert into t values ($2, $2)", 2, ""},
      {"update t set a = $1 where b = $2", 2, ""},
      {"insert into t values ($1, $2", 2, ""},
      {"insert into t values ('$1', $1)", 1,
       "insert into t SELECT '$1', kdb_rows.kdb_1 FROM unnest($1) AS kdb_rows(kdb_1)"},
      // Names as the database reads them: quoted, qualified, an alias, columns
      // with fields, an identity override.
      {"insert into \"s\".\"t$1\" as x (\"a\", b.c) overriding system value values ($2, $1)", 2,
       std::string("insert into \"s\".\"t$1\" as x (\"a\", b.c) overriding system value "
                   "SELECT kdb_rows.kdb_2, kdb_rows.kdb_1") + tail},
      // A query joined to the row runs once for all the rows, not for each.
      {"insert into t select 1, 2 union all values ($1, $2)", 2, ""},
      {"insert into t table u union values ($1, $2)", 2, ""},
      // '#' is an operator to the database, never part of a name: what
      // follows it is a placeholder, an E'' literal, a dollar-quoted text.
      {"insert into t values ($1 #$2, 1 #E'\\'' , $1, #$$ $2 $$)", 2,
       std::string("insert into t SELECT kdb_rows.kdb_1 #kdb_rows.kdb_2, 1 #E'\\'' , "
                   "kdb_rows.kdb_1, #$$ $2 $$") + tail},
      // A dollar-quote tag may hold bytes of non-ASCII characters.
      {"insert into t values ($\xc3\xa9$ $1 $\xc3\xa9$, $1)", 1,
       "insert into t SELECT $\xc3\xa9$ $1 $\xc3\xa9$, kdb_rows.kdb_1 FROM unnest($1) AS "
       "kdb_rows(kdb_1)"},
  };
  for (const Case& c : cases) {
    char out[512];
    long n = kdbunnest(c.in, std::strlen(c.in), c.nparams, out, sizeof out);
    if (c.out.empty()) {
      // A refusal is 0, not a negative value, and there is no text to compare.
      EXPECT_EQ(n, 0) << c.in;
      continue;
    }
    EXPECT_EQ(n, static_cast<long>(c.out.size())) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
    // Too small a buffer gets the length and no text.
    char small[8] = "x";
    // A caller can thus ask for the length first and then come back with a buffer of that length
    // plus one. The "x" put in beforehand must survive, which shows that nothing was written.
    EXPECT_EQ(kdbunnest(c.in, std::strlen(c.in), c.nparams, small, sizeof small), n);
    EXPECT_STREQ(small, "x");
  }
}

TEST(KdbKind, ByFirstKeyword) {
  // Spaces, comments and an opening parenthesis before the keyword are passed over, so "(select
  // 1)" is a query. A text starting with "with" counts as a query too, and an empty text falls
  // under the other kinds.
  struct {
    const char* sql;
    int kind;
  } cases[] = {
      {"  select 1", KDB_FT_QUERY},  {"(select 1)", KDB_FT_QUERY},
      {"/* c */ with x as (select 1) select * from x", KDB_FT_QUERY},
      {"-- c\ninsert into t values (1)", KDB_FT_DML},  {"update t set a = 1", KDB_FT_DML},
      {"create table t (a int)", KDB_FT_DDL},  {"truncate table t", KDB_FT_DDL},
      {"drop sequence s", KDB_FT_DDL},  {"CALL p()", KDB_FT_CALL},
      {"set x = 1", KDB_FT_OTHER},  {"", KDB_FT_OTHER},
  };
  for (auto& c : cases) EXPECT_EQ(kdbkind(c.sql, std::strlen(c.sql)), c.kind) << c.sql;
}

TEST(KdbSqlState, MapsOntoTheCodesTheServerTests) {
  // The state alone does not always decide: 42P01 gives 942 for a relation but 2289 when the
  // message speaks of a sequence. Several states may share one code, as 42P07 and 42710 do with
  // 955. A null state with a null message is accepted and gives 600, the same code as a syntax
  // error.
  struct {
    const char* st;
    const char* msg;
    int rc;
  } cases[] = {
      {"42P07", "relation \"t\" already exists", 955},
      {"42710", "x", 955},
      {"42P01", "relation \"t\" does not exist", 942},
      {"42P01", "sequence \"s\" does not exist", 2289},
      {"42883", "procedure p() does not exist", 6550},
      {"3F000", "schema \"x\" does not exist", 6550},
      {"42703", "column \"c\" does not exist", 904},
      {"23505", "duplicate key", 1},
      {"DRT01", "app", 20000},
      {"P0001", "raise", 20000},
      {"57P01", "terminating connection", 3114},
      {"08006", "lost", 3114},
      {"22021", "invalid byte sequence for encoding \"UTF8\": 0xff", 1483},
      {"22P05", "character has no equivalent", 1483},
      {"42601", "syntax error", 600},
      {nullptr, nullptr, 600},
  };
  // A null state is replaced by a word in the failure message, since a null character pointer must
  // not be written to a stream.
  for (auto& c : cases) EXPECT_EQ(kdbsqlstate(c.st, c.msg), c.rc) << (c.st ? c.st : "null");
}

TEST(KdbNames, FunctionCodesAndBanner) {
  EXPECT_STREQ(kdbfcname(54), "KPARSE");
  EXPECT_STREQ(kdbfcname(12), "KFETCH");
  EXPECT_STREQ(kdbfcname(62), "KBNDRA");
  // Codes without a name still give a string, so a caller can print the result without testing it
  // for null.
  EXPECT_STREQ(kdbfcname(1), "not used");
  EXPECT_STREQ(kdbfcname(63), "not used");
  char b[152];
  // The version is packed into one number: in 0x02004000 the leading byte gives the 2 and the
  // digit 4 the third part, which prints as 2.0.4.0.0.
  ASSERT_EQ(kdbbanner(b, sizeof b, "Kestrin Lumidex Option", 0x02004000, 0), 0);
  EXPECT_STREQ(b, "Kestrin Lumidex Option Release 2.0.4.0.0 - Production");
  char small[10];
  // A short buffer is no error here, unlike in the placeholder rewriter: the banner is cut to 9
  // characters and a terminator, and the result is still 0.
  ASSERT_EQ(kdbbanner(small, sizeof small, "Kestrin Lumidex Option", 0x02004000, 0), 0);
  EXPECT_EQ(std::strlen(small), 9u);
}

}  // namespace
