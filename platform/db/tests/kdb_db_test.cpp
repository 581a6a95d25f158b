// The client layer against the private cluster (PG environment): log-on,
// CALL out values, array fetch, savepoints, error codes, fetches across
// commits, the transport connection, long pieces and a lost connection.
// Every test works in a schema of its own, so tests can run in parallel.
#include "platform/db/db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/fixtures/db/pguser.h"

namespace {

using pgtest::userstring;

class Kdb : public ::testing::Test {
 protected:
  kdblda lda{};
  std::string schema;

  void SetUp() override {
    if (!std::getenv("PGHOST")) GTEST_SKIP() << "no PG environment";
    std::string u = userstring();
    ASSERT_EQ(kdblogon(&lda, u.c_str(), -1), 0) << err(lda.rc);
    static std::atomic<int> n{0};
    schema = "kdbt_" + std::to_string(getpid()) + "_" + std::to_string(n++);
    run("create schema " + schema);
  }
  void TearDown() override {
    if (lda.sess) {
      kdbrollback(&lda);
      run("drop schema if exists " + schema + " cascade");
      kdblogoff(&lda);
    }
  }
  std::string err(int rc) {
    char b[2050];
    kdberror(&lda, rc, b, sizeof b);
    return b;
  }
  std::string t(const std::string& name) { return schema + "." + name; }
  // Whether this session prepared the layer's insert over arrays into table
  // (the statement is prepared only when used, and kept until the cursor's
  // next parse or close).
  bool sentasarrays(const std::string& table) {
    kdbcda q{};
    int32_t n = -1;
    EXPECT_EQ(kdbopen(&q, &lda), 0);
    EXPECT_EQ(kdbparse(&q, ("select count(*)::int from pg_prepared_statements where "
                            "statement like '%" + table + " %unnest(%' and "
                            "statement not like '%pg_prepared_statements%'").c_str()),
              0);
    EXPECT_EQ(kdbdefin(&q, 1, &n, 4, KDB_INTEGER), 0);
    EXPECT_EQ(kdbexfet(&q, 1), 0) << err(q.rc);
    kdbclose(&q);
    return n == 1;
  }
  // Parse and execute one statement on a fresh cursor; its return code.
  int run(const std::string& sql, int link = KDB_WORK) {
    kdbcda c{};
    int rc = kdbopen(&c, &lda, link);
    if (rc == 0) rc = kdbparse(&c, sql.c_str());
    if (rc == 0) rc = kdbexec(&c);
    if (c.cur) kdbclose(&c);
    return rc;
  }
  // Run a statement in another session (which gives up on locks at once).
  int other(const std::string& sql) {
    kdblda o{};
    std::string u = userstring();
    EXPECT_EQ(kdblogon(&o, u.c_str(), -1), 0);
    kdbcda c{};
    int rc = kdbopen(&c, &o);
    if (!rc) rc = kdbparse(&c, "SET lock_timeout = '200ms'");
    if (!rc) rc = kdbexec(&c);
    if (!rc) rc = kdbparse(&c, sql.c_str());
    if (!rc) rc = kdbexec(&c);
    if (!rc) rc = kdbcommit(&o);
    kdbclose(&c);
    kdblogoff(&o);
    return rc;
  }
  // Count rows of a query from another session.
  long count(const std::string& sql) {
    kdblda other{};
    std::string u = userstring();
    EXPECT_EQ(kdblogon(&other, u.c_str(), -1), 0);
    kdbcda c{};
    long v = -1;
    int32_t x = 0;
    if (kdbopen(&c, &other) == 0 && kdbparse(&c, sql.c_str()) == 0 &&
        kdbdefin(&c, 1, &x, 4, KDB_INTEGER) == 0 && kdbexfet(&c, 1) == 0)
      v = x;
    kdbclose(&c);
    kdblogoff(&other);
    return v;
  }
};

TEST_F(Kdb, CallCopiesOutValuesIntoBindsOfTheSameName) {
  ASSERT_EQ(run("create procedure " + t("p") +
                "(a integer, INOUT b text, INOUT \"C\" integer, INOUT d text) language plpgsql as $$"
                " begin b := 'x' || a; \"C\" := a * 2; d := NULL; end $$"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("CALL " + t("p") + "(:a, :b, :c, :d)").c_str()), 0) << err(c.rc);
  int32_t a = 21, cc = 0;
  char b[8] = "zzzzzzz", d[8] = "keep";
  int16_t bind = 5, dind = 0;
  uint16_t blen = 0;
  ASSERT_EQ(kdbbndrv(&c, ":a", &a, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbbndrv(&c, ":B", b, sizeof b, KDB_STRING, &bind, &blen), 0);
  ASSERT_EQ(kdbbndrv(&c, "c", &cc, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbbndrv(&c, ":d", d, sizeof d, KDB_STRING, &dind), 0);
  EXPECT_EQ(kdbbndrv(&c, ":nothere", &a, 4, KDB_INTEGER), KDB_BADNAME);
  EXPECT_EQ(c.rc, KDB_BADNAME);
  ASSERT_EQ(kdbexec(&c), 0) << err(c.rc);
  EXPECT_STREQ(b, "x21");
  EXPECT_EQ(bind, 0);
  EXPECT_EQ(blen, 3);
  EXPECT_EQ(cc, 42);
  EXPECT_EQ(dind, -1);       // NULL with an indicator
  EXPECT_STREQ(d, "keep");   // buffer untouched

  // NULL without an indicator: 1405, the other binds still filled.
  ASSERT_EQ(kdbbndrv(&c, ":d", d, sizeof d, KDB_STRING), 0);
  a = 5;
  EXPECT_EQ(kdbexec(&c), KDB_NULLVALUE);
  EXPECT_EQ(cc, 10);
  EXPECT_STREQ(b, "x5");

  // Longer than the buffer: 1406, no overflow, terminated.
  char small[4];
  std::memset(small, 'q', sizeof small);
  char guard[4] = {'g', 'g', 'g', 'g'};
  ASSERT_EQ(kdbbndrv(&c, ":b", small, sizeof small, KDB_STRING), 0);
  ASSERT_EQ(kdbbndrv(&c, ":d", d, sizeof d, KDB_STRING, &dind), 0);
  a = 12345;
  EXPECT_EQ(kdbexec(&c), KDB_TRUNCATED);
  EXPECT_STREQ(small, "x12");
  EXPECT_EQ(std::memcmp(guard, "gggg", 4), 0);
  EXPECT_NE(err(KDB_TRUNCATED).find("1406"), std::string::npos);
  kdbclose(&c);
}

// A number that its buffer cannot carry (out of range, negative for an
// unsigned buffer, with a fraction) is an error of its own and leaves the
// buffer alone; never a wrapped or cut number.
TEST_F(Kdb, NumbersThatDoNotFitTheirBufferAreErrors) {
  struct {
    const char* value;
    int ftype;
    int size;
    int rc;
    const char* got;  // the buffer's value afterwards ("keep": untouched)
  } cases[] = {
      {"3000000000::bigint", KDB_INTEGER, 4, KDB_OVERFLOW, "keep"},
      {"-2147483648::bigint", KDB_INTEGER, 4, 0, "-2147483648"},
      {"2.9::numeric", KDB_INTEGER, 4, KDB_OVERFLOW, "keep"},
      {"2.000::numeric", KDB_INTEGER, 4, 0, "2"},
      {"-5", KDB_UNSIGNED, 4, KDB_OVERFLOW, "keep"},
      {"4294967295::bigint", KDB_UNSIGNED, 4, 0, "4294967295"},
      {"1e30::float8", KDB_INTEGER, 8, KDB_OVERFLOW, "keep"},
      {"99999999999999999999::numeric", KDB_UNSIGNED, 8, KDB_OVERFLOW, "keep"},
      {"40000", KDB_INTEGER, 2, KDB_OVERFLOW, "keep"},
      {"1e39::float8", KDB_FLOAT, 4, KDB_OVERFLOW, "keep"},
      {"'abc'::text", KDB_INTEGER, 4, KDB_BADNUMBER, "keep"},
  };
  for (auto& k : cases) {
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda), 0);
    std::string sql = std::string("SELECT ") + k.value;
    ASSERT_EQ(kdbparse(&c, sql.c_str()), 0) << err(c.rc);
    unsigned char buf[8];
    std::memset(buf, 0x5a, sizeof buf);
    ASSERT_EQ(kdbdefin(&c, 1, buf, k.size, k.ftype), 0);
    int rc = kdbexfet(&c, 1);
    EXPECT_EQ(rc, k.rc) << k.value << ": " << err(rc);
    std::string got = "keep";
    bool untouched = true;
    for (int i = 0; i < k.size; ++i) untouched = untouched && buf[i] == 0x5a;
    if (!untouched) {
      if (k.ftype == KDB_FLOAT) {
        got = "float";
      } else if (k.ftype == KDB_UNSIGNED) {
        uint64_t u = 0;
        std::memcpy(&u, buf, k.size);
        got = std::to_string(u);
      } else if (k.size == 4) {
        int32_t v;
        std::memcpy(&v, buf, 4);
        got = std::to_string(v);
      } else {
        int64_t v;
        std::memcpy(&v, buf, 8);
        got = std::to_string(v);
      }
    }
    EXPECT_EQ(got, k.got) << k.value;
    kdbclose(&c);
  }
  // The same holds for a value a CALL hands back into a bind.
  ASSERT_EQ(run("create procedure " + t("big") + "(inout n bigint) language plpgsql as "
                "$$ begin n := 3000000000; end $$"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("call " + t("big") + "(:n)").c_str()), 0);
  int32_t n = 7;
  ASSERT_EQ(kdbbndrv(&c, ":n", &n, 4, KDB_INTEGER), 0);
  EXPECT_EQ(kdbexec(&c), KDB_OVERFLOW);
  EXPECT_EQ(n, 7);
  EXPECT_NE(err(KDB_OVERFLOW).find("does not fit"), std::string::npos) << err(KDB_OVERFLOW);
  kdbclose(&c);
}

// Text cut to fit a buffer ends at a whole character, and a value of more
// than 32767 bytes says so with the indicator -2.
TEST_F(Kdb, TextIsCutAtWholeCharacters) {
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, "SELECT repeat(chr(8364), 3), repeat('x', 40000)"), 0);
  char euro[8], x[16];
  int16_t eind = 0, xind = 0;
  uint16_t elen = 0;
  ASSERT_EQ(kdbdefin(&c, 1, euro, sizeof euro, KDB_STRING, &eind, &elen), 0);
  ASSERT_EQ(kdbdefin(&c, 2, x, sizeof x, KDB_STRING, &xind), 0);
  EXPECT_EQ(kdbexfet(&c, 1), KDB_TRUNCATED);
  EXPECT_STREQ(euro, "\xe2\x82\xac\xe2\x82\xac");  // two of three, not two and a piece
  EXPECT_EQ(elen, 6);
  EXPECT_EQ(eind, 9);
  EXPECT_EQ(xind, -2);
  EXPECT_EQ(std::strlen(x), 15u);
  kdbclose(&c);
}

// Code run in the session (a procedure a message names may run there) can
// drop the prepared statements of the layer or take the names it uses next:
// statements are prepared again and go on working.
TEST_F(Kdb, StatementsSurviveCodeThatDropsPreparedStatements) {
  kdbcda keep{};
  ASSERT_EQ(kdbopen(&keep, &lda, KDB_TRANSPORT), 0);
  ASSERT_EQ(kdbparse(&keep, "SELECT 41 + 1"), 0);
  int32_t v = 0;
  ASSERT_EQ(kdbdefin(&keep, 1, &v, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbexfet(&keep, 1), 0);
  ASSERT_EQ(run("create table " + t("p") + " (k integer)", KDB_TRANSPORT), 0);
  kdbcda ins{};
  ASSERT_EQ(kdbopen(&ins, &lda, KDB_TRANSPORT), 0);
  ASSERT_EQ(kdbparse(&ins, ("insert into " + t("p") + " values (:k)").c_str()), 0);
  int32_t k[3] = {1, 2, 3};
  ASSERT_EQ(kdbbndrv(&ins, ":k", k, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbexn(&ins, 3), 0) << err(ins.rc);
  // Drop everything, then take the next names the layer would choose.
  EXPECT_EQ(run("DO $$BEGIN EXECUTE 'DEALLOCATE ALL'; END$$", KDB_TRANSPORT), 0) << err(lda.rc);
  EXPECT_EQ(run("DO $$BEGIN FOR i IN 1 .. 400 LOOP EXECUTE format('PREPARE kdb_s%s AS SELECT 0', "
                "i); END LOOP; EXCEPTION WHEN OTHERS THEN NULL; END$$",
                KDB_TRANSPORT),
            0);
  v = 0;
  EXPECT_EQ(kdbexfet(&keep, 1), 0) << err(keep.rc);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(kdbexn(&ins, 3), 0) << err(ins.rc);
  EXPECT_EQ(ins.rpc, 3u);
  EXPECT_EQ(count("select count(*)::int from " + t("p")), 6);
  EXPECT_EQ(run("SELECT 1", KDB_TRANSPORT), 0) << err(lda.rc);
  kdbclose(&ins);
  kdbclose(&keep);
}

// A connection keeps what it prepared for the next parse of the same text,
// a bounded number of statements; a kept statement still fails, or reads,
// as a fresh one would.
TEST_F(Kdb, StatementsAreKeptForTheNextParseOfTheirText) {
  auto one = [&](const std::string& sql, int32_t* out) {
    kdbcda c{};
    int rc = kdbopen(&c, &lda);
    if (!rc) rc = kdbparse(&c, sql.c_str());
    if (!rc && out) rc = kdbdefin(&c, 1, out, 4, KDB_INTEGER);
    if (!rc) rc = out ? kdbexfet(&c, 1) : kdbexec(&c);
    kdbclose(&c);
    return rc;
  };
  const std::string held = "select count(*)::int from pg_prepared_statements";
  int32_t before = 0, after = 0, v = 0;
  ASSERT_EQ(one(held, &before), 0) << err(lda.rc);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(one("select 40 + 2", &v), 0) << err(lda.rc);
    EXPECT_EQ(v, 42);
  }
  ASSERT_EQ(one(held, &after), 0);
  EXPECT_EQ(after, before + 1);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(one("select " + std::to_string(i), &v), 0);
  EXPECT_EQ(v, 299);
  ASSERT_EQ(one(held, &after), 0);
  EXPECT_LE(after, 130);

  const std::string sel = "select count(*)::int from " + t("k");
  struct { const char* name; std::string drop; int exec; } drops[] = {
      // Through the layer: the parse fails as it did before the table went.
      {"ddl", "drop table " + t("k"), 0},
      // Behind its back: the execution fails, and the next parse.
      {"hidden", "DO $$BEGIN EXECUTE 'DROP TABLE " + t("k") + "'; END$$", KDB_NOTABLE},
  };
  for (auto& d : drops) {
    ASSERT_EQ(run("create table " + t("k") + " (a int)"), 0) << d.name;
    ASSERT_EQ(one(sel, &v), 0) << d.name;
    ASSERT_EQ(run(d.drop), 0) << d.name << ": " << err(lda.rc);
    if (d.exec) { EXPECT_EQ(one(sel, &v), d.exec) << d.name; }
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda), 0);
    EXPECT_EQ(kdbparse(&c, sel.c_str()), KDB_NOTABLE) << d.name;
    kdbclose(&c);
    ASSERT_EQ(kdbcommit(&lda), 0);
  }

  // A select list that grew behind the layer's back reads as a parse now would.
  ASSERT_EQ(run("create table " + t("w") + " (a int)"), 0);
  ASSERT_EQ(run("insert into " + t("w") + " values (7)"), 0);
  const std::string all = "select * from " + t("w");
  ASSERT_EQ(one(all, &v), 0);
  ASSERT_EQ(run("DO $$BEGIN EXECUTE 'ALTER TABLE " + t("w") + " ADD COLUMN b int'; END$$"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, all.c_str()), 0);
  v = 0;
  ASSERT_EQ(kdbdefin(&c, 1, &v, 4, KDB_INTEGER), 0);
  EXPECT_EQ(kdbexfet(&c, 1), 0) << err(c.rc);
  EXPECT_EQ(v, 7);
  int32_t size = 0;
  int16_t type = 0;
  EXPECT_EQ(kdbdescr(&c, 2, &size, &type, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  kdbclose(&c);
}

TEST_F(Kdb, ArrayFetchDeliversTheShortLastBatchWith1403) {
  ASSERT_EQ(run("create table " + t("r") + " (n integer, s varchar(10))"), 0);
  ASSERT_EQ(run("insert into " + t("r") + " select g, 'r' || g from generate_series(1, 7) g"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("select n, s from " + t("r") + " order by n").c_str()), 0);
  int32_t n[3];
  char s[3][8];
  int16_t ind[3];
  ASSERT_EQ(kdbdefin(&c, 1, n, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbdefin(&c, 2, s, 8, KDB_STRING, ind), 0);
  EXPECT_EQ(kdbdefin(&c, 3, s, 8, KDB_STRING), KDB_NOTINLIST);
  ASSERT_EQ(kdbexec(&c), 0);
  struct { int rc; uint32_t rpc; int first; } want[] = {{0, 3, 1}, {0, 6, 4}, {KDB_NODATA, 7, 7}};
  for (auto& w : want) {
    EXPECT_EQ(kdbfetch(&c, 3), w.rc);
    EXPECT_EQ(c.rpc, w.rpc);
    EXPECT_EQ(n[0], w.first);
  }
  EXPECT_STREQ(s[0], "r7");
  EXPECT_EQ(kdbfetch(&c, 3), KDB_NODATA);
  EXPECT_EQ(c.rpc, 7u);
  // Re-executed without parsing again, the count starts over.
  ASSERT_EQ(kdbexec(&c), 0);
  EXPECT_EQ(kdbfetch(&c, 2), 0);
  EXPECT_EQ(c.rpc, 2u);
  kdbclose(&c);
}

TEST_F(Kdb, AFailedStatementUndoesOnlyItself) {
  ASSERT_EQ(run("create table " + t("u") + " (k integer primary key)"), 0);
  EXPECT_EQ(run("insert into " + t("u") + " values (1)"), 0);
  EXPECT_EQ(run("insert into " + t("u") + " values (1)"), KDB_UNIQUE);
  EXPECT_NE(err(KDB_UNIQUE).find("23505"), std::string::npos);
  EXPECT_EQ(run("insert into " + t("u") + " values (2)"), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("u")), 0);  // not committed yet
  EXPECT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("u")), 2);
  EXPECT_EQ(run("insert into " + t("u") + " values (3)"), 0);
  EXPECT_EQ(kdbrollback(&lda), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("u")), 2);
}

// An execution that commits: the statement, the one run before it and
// what the transaction held are seen by others at once; a failure of either
// undoes both and keeps what went before uncommitted, as a failed
// statement does; a query commits whatever was open too.
TEST_F(Kdb, AnExecutionThatCommitsRunsItsFirstStatementInTheSameTransaction) {
  ASSERT_EQ(run("create table " + t("c") + " (k integer primary key)"), 0);
  ASSERT_EQ(run("insert into " + t("c") + " values (1), (2)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  auto execc = [&](const std::string& sql, const char* before) {
    kdbcda c{};
    int rc = kdbopen(&c, &lda);
    if (rc == 0) rc = kdbparse(&c, sql.c_str());
    if (rc == 0) rc = kdbexecc(&c, before);
    if (c.cur) kdbclose(&c);
    return rc;
  };
  std::string trunc = "truncate table " + t("c");
  struct Case {
    const char* what;
    std::string sql;
    bool clear;
    int rc;
    long seen;  // rows others see after it
  } cases[] = {
      {"an insert alone", "insert into " + t("c") + " values (3)", false, 0, 3},
      {"cleared and filled", "insert into " + t("c") + " values (7)", true, 0, 1},
      {"a failed insert after the clear", "insert into " + t("c") + " values (7), (7)", true, KDB_UNIQUE, 1},
      {"a failed clear", "insert into " + t("c") + " values (8)", true, KDB_NOTABLE, 1},
      {"a query", "select k from " + t("c"), false, 0, 1},
  };
  for (const Case& cs : cases) {
    // Work of the transaction before it: kept uncommitted by a failure,
    // committed with a success.
    ASSERT_EQ(run("create table if not exists " + t("side") + " (a int)"), 0);
    ASSERT_EQ(run("insert into " + t("side") + " values (1)"), 0);
    long side = count("select count(*)::int from " + t("side"));
    std::string before = cs.rc == KDB_NOTABLE ? "truncate table " + t("nosuch") : trunc;
    EXPECT_EQ(execc(cs.sql, cs.clear ? before.c_str() : nullptr), cs.rc) << cs.what << ": " << err(cs.rc);
    EXPECT_EQ(count("select count(*)::int from " + t("c")), cs.seen) << cs.what;
    EXPECT_EQ(count("select count(*)::int from " + t("side")), cs.rc ? side : side + 1) << cs.what;
    ASSERT_EQ(kdbcommit(&lda), 0);
  }
  EXPECT_EQ(count("select count(*)::int from " + t("c") + " where k = 7"), 1);
  // The statement run first takes its values bound: a quote in one is
  // part of the value, never of the statement's text.
  const char* args[] = {"7", "it's"};
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("c") + " values (9)").c_str()), 0);
  EXPECT_EQ(kdbexecc(&c, nullptr, args, 2), KDB_BADCALL);
  std::string del = "delete from " + t("c") + " where k = $1::integer and $2 = 'it''s'";
  EXPECT_EQ(kdbexecc(&c, del.c_str(), args, 2), 0) << err(c.rc);
  kdbclose(&c);
  EXPECT_EQ(count("select count(*)::int from " + t("c")), 1);
  EXPECT_EQ(count("select count(*)::int from " + t("c") + " where k = 9"), 1);
}

// A guard goes at the head of the next round trip that runs a statement on
// the work connection, once: a failing one keeps that statement from
// running (and fails the call with its own text), and undoes only itself
// inside an open transaction; a commit does not take it; one that no
// statement took runs alone on asking, and a null one drops it.
TEST_F(Kdb, AGuardRidesWithTheNextStatementAndAFailedOneKeepsItFromRunning) {
  ASSERT_EQ(run("create table " + t("g") + " (k integer)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  const std::string guard = "select 1 / $1::integer";
  const char* pass[] = {"1"};
  const char* fail[] = {"0"};
  auto rows = [&](int k) { return count("select count(*)::int from " + t("g") + " where k = " + std::to_string(k)); };
  struct Case {
    const char* what;
    const char* const* arg;
    bool open;  // a transaction holds a row of its own before
    int rc;
  } cases[] = {
      {"a guard that passes", pass, false, 0},
      {"one that fails", fail, false, KDB_GENERIC},
      {"one that fails in an open transaction", fail, true, KDB_GENERIC},
  };
  int k = 0;
  for (const Case& cs : cases) {
    ++k;
    if (cs.open) {
      ASSERT_EQ(run("insert into " + t("g") + " values (" + std::to_string(100 + k) + ")"), 0);
    }
    ASSERT_EQ(kdbguard(&lda, guard.c_str(), cs.arg, 1), 0);
    int rc = run("insert into " + t("g") + " values (" + std::to_string(k) + ")");
    EXPECT_EQ(rc != 0, cs.rc != 0) << cs.what << ": " << err(rc);
    if (rc) {
      EXPECT_NE(err(rc).find("22012"), std::string::npos) << cs.what << ": " << err(rc);
    }
    EXPECT_EQ(run("insert into " + t("g") + " values (" + std::to_string(10 + k) + ")"), 0)
        << cs.what << ": the guard went once";
    ASSERT_EQ(kdbcommit(&lda), 0) << cs.what;
    EXPECT_EQ(rows(k), cs.rc ? 0 : 1) << cs.what;
    EXPECT_EQ(rows(10 + k), 1) << cs.what;
    if (cs.open) {
      EXPECT_EQ(rows(100 + k), 1) << cs.what << ": the transaction kept its row";
    }
  }
  // A query outside a transaction, and a deferred insert, are kept from
  // running alike.
  ASSERT_EQ(kdbguard(&lda, guard.c_str(), fail, 1), 0);
  EXPECT_NE(run("select k from " + t("g")), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("g") + " values (50)").c_str()), 0);
  ASSERT_EQ(kdbguard(&lda, guard.c_str(), fail, 1), 0);
  ASSERT_EQ(kdbexnd(&c, 0), 0) << err(c.rc);
  EXPECT_NE(kdbsync(&lda), 0);
  kdbclose(&c);
  ASSERT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(rows(50), 0);
  // A commit leaves it for the next statement; asked alone, or dropped.
  ASSERT_EQ(kdbguard(&lda, guard.c_str(), fail, 1), 0);
  EXPECT_EQ(kdbcommit(&lda), 0);
  EXPECT_NE(kdbguardrun(&lda), 0);
  EXPECT_EQ(kdbguardrun(&lda), 0) << "none left";
  ASSERT_EQ(kdbguard(&lda, guard.c_str(), pass, 1), 0);
  EXPECT_EQ(kdbguardrun(&lda), 0);
  ASSERT_EQ(kdbguard(&lda, guard.c_str(), fail, 1), 0);
  ASSERT_EQ(kdbguard(&lda, nullptr), 0);
  EXPECT_EQ(run("insert into " + t("g") + " values (60)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(rows(60), 1);
}

// A guard and a checked statement run first are prepared once on the
// connection, and prepared again when code run in the session dropped
// them; a failing one fails as before and is not prepared twice.
TEST_F(Kdb, GuardsAndChecksArePreparedOnceAndAgainWhenDropped) {
  ASSERT_EQ(run("create table " + t("p") + " (k integer)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  const std::string guard = "select 1 / $1::integer as kdb_test_guard";
  const std::string check = "select 2 / $1::integer as kdb_test_check";
  const char* pass[] = {"1"};
  const char* fail[] = {"0"};
  auto prepared = [&](const std::string& text) {
    kdbcda q{};
    int32_t n = -1;
    EXPECT_EQ(kdbopen(&q, &lda), 0);
    EXPECT_EQ(kdbparse(&q, ("select count(*)::int from pg_prepared_statements where statement = '" +
                            text + "'").c_str()), 0);
    EXPECT_EQ(kdbdefin(&q, 1, &n, 4, KDB_INTEGER), 0);
    EXPECT_EQ(kdbexfet(&q, 1), 0) << err(q.rc);
    kdbclose(&q);
    return n;
  };
  auto insert = [&](int k, const char* const* guardarg, const char* const* checkarg) {
    kdbcda c{};
    EXPECT_EQ(kdbopen(&c, &lda), 0);
    EXPECT_EQ(kdbparse(&c, ("insert into " + t("p") + " values (" + std::to_string(k) + ")").c_str()), 0);
    EXPECT_EQ(kdbguard(&lda, guard.c_str(), guardarg, 1), 0);
    int rc = kdbexecc(&c, check.c_str(), checkarg, 1);
    kdbclose(&c);
    return rc;
  };
  auto rows = [&](int k) { return count("select count(*)::int from " + t("p") + " where k = " + std::to_string(k)); };
  struct Step {
    const char* what;
    const char* const* guardarg;
    const char* const* checkarg;
    bool drop;  // code in the session drops every prepared statement first
    bool ok;
  } steps[] = {
      {"the first use", pass, pass, false, true},
      {"the second", pass, pass, false, true},
      {"a failing guard", fail, pass, false, false},
      {"a failing check", pass, fail, false, false},
      {"after both were dropped", pass, pass, true, true},
      {"and again", pass, pass, false, true},
      {"a failing guard after both were dropped", fail, pass, true, false},
      {"and a passing one", pass, pass, false, true},
  };
  int k = 0;
  for (const Step& st : steps) {
    ++k;
    if (st.drop) {
      ASSERT_EQ(run("deallocate all"), 0);
    }
    int rc = insert(k, st.guardarg, st.checkarg);
    EXPECT_EQ(rc == 0, st.ok) << st.what << ": " << err(rc);
    // (a guard found dropped is said as such when it fails again)
    if (rc && !st.drop) {
      EXPECT_NE(err(rc).find("22012"), std::string::npos) << st.what << ": " << err(rc);
    }
    EXPECT_EQ(rows(k), st.ok ? 1 : 0) << st.what;
    EXPECT_EQ(prepared(guard), 1) << st.what;
    // (nothing after a failing guard ran: after a drop, not its check's preparation either)
    EXPECT_EQ(prepared(check), st.ok || !st.drop ? 1 : 0) << st.what;
    // (the connection goes on after a failure)
    EXPECT_EQ(run("insert into " + t("p") + " values (" + std::to_string(100 + k) + ")"), 0) << st.what;
    ASSERT_EQ(kdbcommit(&lda), 0) << st.what;
    EXPECT_EQ(rows(100 + k), 1) << st.what;
  }
}

// Values reach the database as values, never as part of a statement's text:
// whole, quotes and backslashes and all, by each way the layer sends them
// (a bind, the values of the statement run first, an array insert, a
// collection), whether the session reads literals as the standard has them
// or the older way. And every connection of a log-on reads literals as the
// standard has them, also in a database whose own setting is the older way.
TEST_F(Kdb, ValuesReachTheDatabaseWholeWhateverTheSettings) {
  static const char* const vals[] = {"it's", "a\\", "o'k\\", "\\'", "''\\\\", "\\x41"};
  constexpr int kVals = 6;
  ASSERT_EQ(run("create table " + t("v") + " (how text, k integer, v text)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  auto stored = [&] {
    kdbcda q{};
    std::vector<std::string> out;
    char how[16], v[16];
    int32_t k = 0;
    EXPECT_EQ(kdbopen(&q, &lda), 0);
    EXPECT_EQ(kdbparse(&q, ("select how, k, v from " + t("v") + " order by how, k").c_str()), 0);
    EXPECT_EQ(kdbdefin(&q, 1, how, sizeof how, KDB_STRING), 0);
    EXPECT_EQ(kdbdefin(&q, 2, &k, 4, KDB_INTEGER), 0);
    EXPECT_EQ(kdbdefin(&q, 3, v, sizeof v, KDB_STRING), 0);
    EXPECT_EQ(kdbexec(&q), 0) << err(q.rc);
    while (kdbfetch(&q, 1) == 0) {
      bool whole = k >= 0 && k < kVals && std::strcmp(v, vals[k]) == 0;
      out.push_back(std::string(how) + (whole ? " whole" : " changed: " + std::string(v)));
    }
    kdbclose(&q);
    return out;
  };
  std::vector<std::string> want;
  for (const char* how : {"array", "before", "bind", "collection"})
    for (int k = 0; k < kVals; ++k) want.push_back(std::string(how) + " whole");
  for (const char* setting : {"on", "off"}) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(run("truncate table " + t("v")), 0);
    ASSERT_EQ(run(std::string("set standard_conforming_strings = ") + setting), 0);
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda), 0);
    // One row a value, bound.
    ASSERT_EQ(kdbparse(&c, ("insert into " + t("v") + " (how, k, v) values ('bind', :k, :v)").c_str()), 0);
    int32_t k = 0;
    char one[16];
    ASSERT_EQ(kdbbndrv(&c, ":k", &k, 4, KDB_INTEGER), 0);
    ASSERT_EQ(kdbbndrv(&c, ":v", one, sizeof one, KDB_STRING), 0);
    for (k = 0; k < kVals; ++k) {
      std::snprintf(one, sizeof one, "%s", vals[k]);
      ASSERT_EQ(kdbexec(&c), 0) << err(c.rc);
    }
    // The values of the statement run first.
    ASSERT_EQ(kdbparse(&c, "select 1"), 0);
    for (k = 0; k < kVals; ++k) {
      std::string n = std::to_string(k);
      const char* args[] = {n.c_str(), vals[k]};
      std::string before = "insert into " + t("v") + " (how, k, v) values ('before', $1::integer, $2)";
      ASSERT_EQ(kdbexecc(&c, before.c_str(), args, 2), 0) << err(c.rc);
    }
    // All rows in one array insert.
    int32_t ks[kVals];
    char cells[kVals][16];
    for (int i = 0; i < kVals; ++i) {
      ks[i] = i;
      std::snprintf(cells[i], sizeof cells[i], "%s", vals[i]);
    }
    ASSERT_EQ(kdbparse(&c, ("insert into " + t("v") + " (how, k, v) values ('array', :k, :v)").c_str()), 0);
    ASSERT_EQ(kdbbndrv(&c, ":k", ks, 4, KDB_INTEGER), 0);
    ASSERT_EQ(kdbbndrv(&c, ":v", cells, 16, KDB_STRING), 0);
    ASSERT_EQ(kdbexn(&c, kVals), 0) << err(c.rc);
    // One collection.
    ASSERT_EQ(kdbparse(&c, ("insert into " + t("v") + " (how, k, v) select 'collection', o::integer - 1, x"
                            " from unnest(cast(:vs as text[])) with ordinality as u(x, o)").c_str()), 0);
    uint32_t n = kVals;
    ASSERT_EQ(kdbbndra(&c, ":vs", cells, 16, KDB_STRING, nullptr, nullptr, nullptr, kVals, &n), 0);
    ASSERT_EQ(kdbexec(&c), 0) << err(c.rc);
    kdbclose(&c);
    ASSERT_EQ(kdbcommit(&lda), 0);
    EXPECT_EQ(stored(), want);
  }
  // A database of the older reading: each connection reads the standard's,
  // a reset fence session too.
  const char* user = std::getenv("PGUSER");
  std::string db = schema + "_old";
  ASSERT_EQ(run("create database " + db), 0);
  ASSERT_EQ(run("alter database " + db + " set standard_conforming_strings = off"), 0);
  kdblda old{};
  std::string u = std::string(user ? user : "kestrin") + "@" + db;
  ASSERT_EQ(kdblogon(&old, u.c_str(), -1), 0);
  auto setting = [&](int link) {
    kdbcda c{};
    char v[16] = "";
    if (kdbopen(&c, &old, link) != 0 ||
        kdbparse(&c, "select current_setting('standard_conforming_strings')") != 0 ||
        kdbdefin(&c, 1, v, sizeof v, KDB_STRING) != 0 || kdbexfet(&c, 1) != 0)
      std::snprintf(v, sizeof v, "err %d", c.rc);
    kdbclose(&c);
    return std::string(v);
  };
  for (int link : {KDB_WORK, KDB_TRANSPORT, KDB_FENCE, KDB_READ}) EXPECT_EQ(setting(link), "on") << link;
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &old, KDB_FENCE), 0);
  ASSERT_EQ(kdbparse(&c, "set standard_conforming_strings = off"), 0);
  ASSERT_EQ(kdbexec(&c), 0);
  kdbclose(&c);
  ASSERT_EQ(kdbfence(&old, nullptr), 0);
  EXPECT_EQ(setting(KDB_FENCE), "on");
  kdblogoff(&old);
  run("drop database " + db + " with (force)");  // else it goes with the cluster
}

// The watcher of long round trips: asked while a statement waits, it may
// run statements of its own on the other connection (those are not
// watched), and a non-zero answer cancels the statement, which then fails
// alone: the transaction it ran in keeps what came before it.
TEST_F(Kdb, AWatcherCancelsALongStatementAndNothingElse) {
  using Self = std::remove_pointer_t<decltype(this)>;
  struct Seen {
    Self* t;
    int calls = 0, depth = 0, deepest = 0, link = -1, inner = -1;
  } seen{this};
  kdbwatch(&lda, [](void* ctx, int link) {
    auto* s = static_cast<Seen*>(ctx);
    ++s->calls;
    s->link = link;
    s->deepest = std::max(s->deepest, ++s->depth);
    s->inner = s->t->run("select pg_sleep(0.3)", KDB_TRANSPORT);
    --s->depth;
    return 1;
  }, &seen);
  ASSERT_EQ(run("create table " + t("w") + " (k integer)"), 0);
  EXPECT_EQ(run("insert into " + t("w") + " values (1)"), 0);
  int rc = run("select pg_sleep(600)");
  EXPECT_EQ(rc, KDB_CANCELLED) << err(rc);
  EXPECT_NE(err(KDB_CANCELLED).find("57014"), std::string::npos);
  EXPECT_GE(seen.calls, 1);
  EXPECT_EQ(seen.link, KDB_WORK);
  EXPECT_EQ(seen.deepest, 1);
  EXPECT_EQ(seen.inner, 0);
  kdbwatch(&lda, nullptr, nullptr);
  EXPECT_EQ(run("insert into " + t("w") + " values (2)"), 0);
  EXPECT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("w")), 2);
}

TEST_F(Kdb, QueriesOutsideATransactionHoldNoLocks) {
  ASSERT_EQ(run("create table " + t("k1") + " (a int)"), 0);
  ASSERT_EQ(run("create table " + t("k2") + " (a int)"), 0);
  EXPECT_EQ(run("select * from " + t("k1")), 0);
  EXPECT_EQ(other("drop table " + t("k1")), 0);
  // Once something is written, reads belong to the open transaction.
  EXPECT_EQ(run("insert into " + t("k2") + " values (1)"), 0);
  EXPECT_EQ(other("drop table " + t("k2")), KDB_GENERIC);  // lock timeout
  EXPECT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(other("drop table " + t("k2")), 0);
}

// A statement run once (KDB_ONCE) sends nothing at its parse: its
// execution prepares it, runs it and lets it go in one round trip, stores
// what a kept one stores (bytes bound in binary included), and leaves no
// prepared statement behind, whether it ran, the database refused it at
// the prepare (told as a parse, nothing of the execution done) or it failed
// while it ran.
TEST_F(Kdb, AStatementRunOnceIsPreparedByItsExecutionAndNotKept) {
  ASSERT_EQ(run("create table " + t("o") + " (k integer primary key, b bytea)"), 0);
  ASSERT_EQ(run("insert into " + t("o") + " values (1, null)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  auto prepared = [&] {
    kdbcda q{};
    int32_t n = -1;
    EXPECT_EQ(kdbopen(&q, &lda), 0);
    EXPECT_EQ(kdbparse(&q, "select count(*)::int from pg_prepared_statements"), 0);
    EXPECT_EQ(kdbdefin(&q, 1, &n, 4, KDB_INTEGER), 0);
    EXPECT_EQ(kdbexfet(&q, 1), 0) << err(q.rc);
    kdbclose(&q);
    return n;
  };
  prepared();  // the question itself is kept from now on
  const std::string ins = "insert into " + t("o") +
                          " select k, cast(:b as bytea) from unnest(cast(:ids as integer[])) k";
  struct Case {
    const char* what;
    std::string sql, before;
    int32_t first;  // ids first, first + 1
    int rc, fc;
    const char* rows;  // of the table after it, committed or not
  } cases[] = {
      {"cleared and filled", ins, "truncate table " + t("o"), 5, 0, KDB_FC_EXEC, "5:00ff01,6:00ff01"},
      {"filled on", ins, "", 7, 0, KDB_FC_EXEC, "5:00ff01,6:00ff01,7:00ff01,8:00ff01"},
      {"a table that is not there", "insert into " + t("nosuch") + " select cast(:ids as integer[])",
       "truncate table " + t("o"), 9, KDB_NOTABLE, KDB_FC_PARSE, "5:00ff01,6:00ff01,7:00ff01,8:00ff01"},
      {"a failure while it runs", ins, "truncate table " + t("o"), 8, KDB_UNIQUE, KDB_FC_EXEC,
       "5:00ff01,6:00ff01,7:00ff01,8:00ff01"},
  };
  for (const Case& cs : cases) {
    int32_t kept = prepared();
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda, int{KDB_WORK} | KDB_ONCE), 0);
    ASSERT_EQ(kdbparse(&c, cs.sql.c_str()), 0) << cs.what;
    int32_t ids[2] = {cs.first, cs.first + (cs.rc == KDB_UNIQUE ? 0 : 1)};
    uint32_t n = 2;
    uint8_t bytes[3] = {0x00, 0xff, 0x01};
    ASSERT_EQ(kdbbndra(&c, ":ids", ids, 4, KDB_INTEGER, nullptr, nullptr, nullptr, 2, &n), 0);
    if (cs.sql == ins) { ASSERT_EQ(kdbbndrv(&c, ":b", bytes, 3, KDB_RAW), 0); }
    EXPECT_EQ(kdbexecc(&c, cs.before.empty() ? nullptr : cs.before.c_str()), cs.rc) << cs.what << ": " << err(c.rc);
    EXPECT_EQ(c.fc, cs.fc) << cs.what;
    kdbclose(&c);
    EXPECT_EQ(prepared(), kept) << cs.what;
    kdbcda q{};
    char rows[200] = "";
    ASSERT_EQ(kdbopen(&q, &lda), 0);
    ASSERT_EQ(kdbparse(&q, ("select string_agg(k || ':' || encode(b, 'hex'), ',' order by k) from " + t("o")).c_str()), 0);
    ASSERT_EQ(kdbdefin(&q, 1, rows, sizeof rows, KDB_STRING), 0);
    EXPECT_EQ(kdbexfet(&q, 1), 0) << err(q.rc);
    kdbclose(&q);
    EXPECT_STREQ(rows, cs.rows) << cs.what;
  }
  // Other statements of such a cursor parse as ever.
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda, int{KDB_WORK} | KDB_ONCE), 0);
  EXPECT_EQ(kdbparse(&c, ("select * from " + t("nosuch")).c_str()), KDB_NOTABLE);
  kdbclose(&c);
}

TEST_F(Kdb, ErrorsMapOntoTheirCodesAtParse) {
  ASSERT_EQ(run("create table " + t("e") + " (a int)"), 0);
  struct { std::string sql; int rc; } cases[] = {
      {"create table " + t("e") + " (a int)", KDB_EXISTS},
      {"select * from " + t("missing"), KDB_NOTABLE},
      {"drop table " + t("missing"), KDB_NOTABLE},
      {"drop sequence " + t("missing"), KDB_NOSEQUENCE},
      {"CALL " + t("noproc") + "(:a)", KDB_NOPROC},
      {"CALL nosuchschema.p()", KDB_NOPROC},
      {"select nocolumn from " + t("e"), KDB_UNDEFCOLUMN},
      {"selec 1", KDB_GENERIC},
  };
  for (auto& c : cases) {
    kdbcda cda{};
    ASSERT_EQ(kdbopen(&cda, &lda), 0);
    EXPECT_EQ(kdbparse(&cda, c.sql.c_str()), c.rc) << c.sql;
    EXPECT_EQ(cda.rc, c.rc);
    EXPECT_EQ(cda.fc, KDB_FC_PARSE);
    kdbclose(&cda);
  }
  EXPECT_EQ(err(KDB_GENERIC).rfind("42601: ", 0), 0u) << err(KDB_GENERIC);
  // The session goes on after all of them.
  EXPECT_EQ(run("insert into " + t("e") + " values (1)"), 0);
  EXPECT_EQ(kdbcommit(&lda), 0);
}

TEST_F(Kdb, DdlRunsAtParseAndCommitsWhatWentBefore) {
  ASSERT_EQ(run("create table " + t("d") + " (a int)"), 0);
  ASSERT_EQ(run("insert into " + t("d") + " values (1)"), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("d")), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("create table " + t("d2") + " (a int)").c_str()), 0);
  EXPECT_EQ(c.ft, KDB_FT_DDL);
  EXPECT_EQ(count("select count(*)::int from " + t("d")), 1);
  EXPECT_EQ(count("select count(*)::int from " + t("d2")), 0);
  EXPECT_EQ(kdbexec(&c), 0);  // nothing more to do
  kdbclose(&c);
}

TEST_F(Kdb, FetchesSurviveCommitsBetweenThem) {
  ASSERT_EQ(run("create table " + t("h") + " (n integer)"), 0);
  ASSERT_EQ(run("create table " + t("h2") + " (n integer)"), 0);
  ASSERT_EQ(run("insert into " + t("h") + " select generate_series(1, 1200)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  for (int hold = 0; hold < 2; ++hold) {
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda), 0);
    ASSERT_EQ(kdbparse(&c, ("select n from " + t("h") + " order by n").c_str()), 0);
    ASSERT_EQ(kdbhold(&c, hold), 0);
    int32_t n[100];
    ASSERT_EQ(kdbdefin(&c, 1, n, 4, KDB_INTEGER), 0);
    ASSERT_EQ(kdbexec(&c), 0) << err(c.rc);
    long sum = 0;
    int rc;
    uint32_t before = 0;
    do {
      rc = kdbfetch(&c, 100);
      for (uint32_t i = 0; i < c.rpc - before; ++i) sum += n[i];
      before = c.rpc;
      ASSERT_EQ(run("insert into " + t("h2") + " values (0)"), 0);
      ASSERT_EQ(kdbcommit(&lda), 0);
    } while (rc == 0);
    EXPECT_EQ(rc, KDB_NODATA) << err(rc);
    EXPECT_EQ(c.rpc, 1200u);
    EXPECT_EQ(sum, 1200L * 1201 / 2);
    kdbclose(&c);
  }
}

// A held cursor of the reader connection delivers what the same cursor on
// the work connection delivers, whatever the column types (integers, bytes
// and characters come in binary, a numeric column makes the blocks text),
// with the work connection committing between fetches; its transaction is
// open during the scan and ended with its last block.
TEST_F(Kdb, TheReaderScansAsTheWorkConnectionWouldInATransactionOfItsOwn) {
  ASSERT_EQ(run("create table " + t("r") + " (k integer, s smallint, g bigint, v varchar(30),"
                " c char(4), tx text, b bytea, n numeric(8,2))"), 0);
  ASSERT_EQ(run("create table " + t("r2") + " (n integer)"), 0);
  ASSERT_EQ(run("insert into " + t("r") + " select k, (k % 600) - 300, k * 100000000003,"
                " 'v' || k, case when k % 7 = 0 then null else 'c' || (k % 10) end,"
                " repeat(chr(97 + k % 26), k % 3000), decode(repeat(lpad(to_hex(k % 256), 2, '0'),"
                " k % 700), 'hex'), k / 8.0 from generate_series(1, 2500) k"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  auto one = [&](const std::string& sql, int link) {
    kdbcda c{};
    char v[64] = "";
    if (kdbopen(&c, &lda, link) != 0 || kdbparse(&c, sql.c_str()) != 0 ||
        kdbdefin(&c, 1, v, sizeof v, KDB_STRING) != 0 || kdbexfet(&c, 1) != 0)
      std::snprintf(v, sizeof v, "error %d", c.rc);
    kdbclose(&c);
    return std::string(v);
  };
  std::string reader = one("select pg_backend_pid()::text", KDB_READ);
  EXPECT_NE(reader, one("select pg_backend_pid()::text", KDB_WORK));
  // Whether the reader is inside a transaction.
  auto intxn = [&] {
    return one("select xact_start is not null from pg_stat_activity where pid = " + reader,
               KDB_TRANSPORT);
  };
  EXPECT_EQ(intxn(), "f");
  // Every row as text, fetched 7 rows at a time into buffers of each kind.
  auto scan = [&](const std::string& cols, int link, bool inside) {
    kdbcda c{};
    std::vector<std::string> out;
    EXPECT_EQ(kdbopen(&c, &lda, link), 0);
    EXPECT_EQ(kdbparse(&c, ("select " + cols + " from " + t("r") + " order by k").c_str()), 0)
        << err(c.rc);
    EXPECT_EQ(kdbhold(&c, 1), 0);
    int32_t k[7];
    int16_t s[7];
    int64_t g[7];
    char v[7][31], ch[7][5], tx[7][100], n[7][20];
    uint8_t b[7][64];
    int16_t ind[6][7];
    uint16_t len[7], rcode[2][7];
    EXPECT_EQ(kdbdefin(&c, 1, k, 4, KDB_INTEGER), 0);
    EXPECT_EQ(kdbdefin(&c, 2, s, 2, KDB_INTEGER), 0);
    EXPECT_EQ(kdbdefin(&c, 3, g, 8, KDB_INTEGER), 0);
    EXPECT_EQ(kdbdefin(&c, 4, v, 31, KDB_STRING, ind[0]), 0);
    EXPECT_EQ(kdbdefin(&c, 5, ch, 5, KDB_STRING, ind[1]), 0);
    EXPECT_EQ(kdbdefin(&c, 6, tx, 100, KDB_STRING, ind[2], nullptr, rcode[0]), 0);
    EXPECT_EQ(kdbdefin(&c, 7, b, 64, KDB_LONGRAW, ind[3], len, rcode[1]), 0);
    if (cols.find(", n") != std::string::npos)
      EXPECT_EQ(kdbdefin(&c, 8, n, 20, KDB_STRING, ind[4]), 0);
    else
      std::memset(n, 0, sizeof n);
    EXPECT_EQ(kdbexec(&c), 0) << err(c.rc);
    int rc;
    uint32_t before = 0;
    do {
      rc = kdbfetch(&c, 7);
      for (uint32_t i = 0; i < c.rpc - before; ++i) {
        char line[512];
        int w = std::snprintf(line, sizeof line, "%d %d %lld %s %s %s/%d %s %s/%d/%d", k[i], s[i],
                              static_cast<long long>(g[i]), ind[0][i] < 0 ? "-" : v[i],
                              ind[1][i] < 0 ? "-" : ch[i], ind[2][i] < 0 ? "-" : tx[i], rcode[0][i],
                              n[i], ind[3][i] < 0 ? "-" : std::to_string(b[i][0]).c_str(), len[i],
                              rcode[1][i]);
        // Each buffer holds its terminator, so a row never fills the line.
        EXPECT_LT(w, static_cast<int>(sizeof line));
        out.push_back(line);
      }
      before = c.rpc;
      // The first fetch is far from the last block: the scan's transaction is open.
      if (link == KDB_READ && inside && out.size() == 7) { EXPECT_EQ(intxn(), "t"); }
      EXPECT_EQ(run("insert into " + t("r2") + " values (0)"), 0);
      EXPECT_EQ(kdbcommit(&lda), 0);
    } while (rc == 0);
    EXPECT_EQ(rc, KDB_NODATA) << err(rc);
    if (link == KDB_READ) { EXPECT_EQ(intxn(), "f"); }
    kdbclose(&c);
    return out;
  };
  for (const char* cols : {"k, s, g, v, c, tx, b", "k, s, g, v, c, tx, b, n"}) {
    std::vector<std::string> work = scan(cols, KDB_WORK, false);
    std::vector<std::string> read = scan(cols, KDB_READ, true);
    ASSERT_EQ(work.size(), 2500u) << cols;
    EXPECT_EQ(read, work) << cols;
  }
}

// The reader sizes a block of a held cursor by the bytes of the block
// before; a cursor whose rows may each be wide asks for few rows at a time
// however short its rows were so far, so that a run of wide rows after
// short ones never comes in one huge block. A sequence the query draws
// from tells how many rows the database has produced.
TEST_F(Kdb, WideRowsKeepTheReadersBlocksSmall) {
  ASSERT_EQ(run("create sequence " + t("wq")), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  for (int32_t wide : {0, 4 << 20}) {
    SCOPED_TRACE(wide);
    ASSERT_EQ(run("alter sequence " + t("wq") + " restart"), 0);
    ASSERT_EQ(kdbcommit(&lda), 0);
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda, KDB_READ), 0);
    std::string q = "select nextval('" + t("wq") + "')::int from generate_series(1, 3000)";
    ASSERT_EQ(kdbparse(&c, q.c_str()), 0) << err(c.rc);
    ASSERT_EQ(kdbhold(&c, 1), 0);
    ASSERT_EQ(kdbwide(&c, wide), 0);
    int32_t v[101];
    ASSERT_EQ(kdbdefin(&c, 1, v, 4, KDB_INTEGER), 0);
    // The first block, and one row of the second: the second is in whole.
    ASSERT_EQ(kdbexec(&c), 0) << err(c.rc);
    ASSERT_EQ(kdbfetch(&c, 101), 0) << err(c.rc);
    long made = count("select last_value::int from " + t("wq"));
    // Short rows: the second block is as large as the reader's blocks go.
    // Rows that may be 4 MB each: the fewest a block has, and the next
    // block (asked for at once) as few.
    if (wide == 0) EXPECT_GE(made, 1100);
    else EXPECT_LE(made, 164);
    kdbclose(&c);
  }
}

// A fetch of the reader that fails, a cursor closed before its last block
// and a wait the watcher gives up each end the reader's transaction; the
// connection serves the next scan.
TEST_F(Kdb, TheReaderEndsItsTransactionWhateverEndsTheScan) {
  std::string reader;
  {
    kdbcda c{};
    int32_t pid = 0;
    ASSERT_EQ(kdbopen(&c, &lda, KDB_READ), 0);
    ASSERT_EQ(kdbparse(&c, "select pg_backend_pid()"), 0);
    ASSERT_EQ(kdbdefin(&c, 1, &pid, 4, KDB_INTEGER), 0);
    ASSERT_EQ(kdbexfet(&c, 1), 0);
    kdbclose(&c);
    reader = std::to_string(pid);
  }
  auto idle = [&] {
    return count("select count(*)::int from pg_stat_activity where state = 'idle' and pid = " +
                 reader) == 1;
  };
  // One row of the scan that is cancelled waits for a lock this test holds
  // on its transport connection; the watcher gives up once the reader is
  // seen waiting for it, and never on another scan.
  const std::string lock = "7012, " + std::to_string(getpid());
  using Self = std::remove_pointer_t<decltype(this)>;
  struct Watch {
    Self* t;
    std::string blocked;  // the query that says the reader waits for the lock
    bool armed = false;
    int link = -1;
  } watch{this, "select count(*)::int from pg_locks where locktype = 'advisory' and not granted"
                " and pid = " + reader};
  kdbwatch(&lda, [](void* ctx, int link) {
    auto* w = static_cast<Watch*>(ctx);
    if (!w->armed || w->t->count(w->blocked) != 1) return 0;
    w->link = link;
    return 1;
  }, &watch);
  struct Case {
    const char* what;
    std::string sql;
    int fetches;  // fetches of 10 rows before the cursor is closed (0: to the end; below 0:
                  // before the work connection rolls back, then to the end)
    int rc;       // what the last fetch answers
  } cases[] = {
      {"a row that fails", "select k, 1 / (k - 1500) from generate_series(1, 3000) k", 0,
       KDB_GENERIC},
      {"closed early", "select k, k from generate_series(1, 100000) k", 30, 0},
      {"rolled back", "select k, k from generate_series(1, 100000) k", -30, KDB_NODATA},
      {"cancelled", "select k, case when k = 400 then length(pg_advisory_lock_shared(" + lock +
                    ")::text) end from generate_series(1, 1000) k", 0, KDB_CANCELLED},
      {"whole", "select k, k from generate_series(1, 777) k", 0, KDB_NODATA},
  };
  ASSERT_EQ(run("select pg_advisory_lock(" + lock + ")", KDB_TRANSPORT), 0);
  for (const Case& cs : cases) {
    kdbcda c{};
    ASSERT_EQ(kdbopen(&c, &lda, KDB_READ), 0);
    ASSERT_EQ(kdbparse(&c, cs.sql.c_str()), 0) << cs.what;
    ASSERT_EQ(kdbhold(&c, 1), 0);
    int32_t k[10], v[10];
    int16_t ind[10];
    ASSERT_EQ(kdbdefin(&c, 1, k, 4, KDB_INTEGER), 0);
    ASSERT_EQ(kdbdefin(&c, 2, v, 4, KDB_INTEGER, ind), 0);
    ASSERT_EQ(kdbexec(&c), 0) << cs.what << ": " << err(c.rc);
    watch.armed = cs.rc == KDB_CANCELLED;
    int rc = 0, n = 0;
    long rows = 0;
    while (rc == 0 && (cs.fetches <= 0 || n < cs.fetches)) {
      rc = kdbfetch(&c, 10);
      ++n;
      rows = c.rpc;
      if (cs.fetches < 0 && n == -cs.fetches) {
        ASSERT_EQ(kdbrollback(&lda), 0);
        EXPECT_TRUE(idle()) << cs.what;
      }
    }
    // A scan ended by the roll-back delivers what it took in, then ends.
    if (cs.fetches < 0) { EXPECT_LT(rows, 100000) << cs.what; }
    EXPECT_EQ(rc, cs.rc) << cs.what << ": " << err(rc);
    if (cs.fetches == 0 && cs.rc == KDB_NODATA) { EXPECT_EQ(rows, 777) << cs.what; }
    if (cs.rc == KDB_CANCELLED) { EXPECT_EQ(watch.link, KDB_READ); }
    watch.armed = false;
    kdbclose(&c);
    EXPECT_TRUE(idle()) << cs.what;
  }
  kdbwatch(&lda, nullptr, nullptr);
  EXPECT_EQ(run("select pg_advisory_unlock(" + lock + ")", KDB_TRANSPORT), 0);
}

TEST_F(Kdb, ArrayInsertAndBindsByPosition) {
  ASSERT_EQ(run("create table " + t("a") + " (k integer, v varchar(20), b bytea)"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("a") + " (k, v, b) values (:1, :2, :3)").c_str()), 0);
  int32_t k[4] = {1, 2, 3, 4};
  char v[4][6] = {"one", "", "three", "four"};
  uint16_t vlen[4] = {3, 0, 5, 4};
  uint8_t raw[4][3] = {{0, 1, 2}, {0xff, 0, 0x7f}, {1, 1, 1}, {9, 9, 9}};
  ASSERT_EQ(kdbbndrn(&c, 1, k, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbbndrn(&c, 2, v, 6, KDB_VARCHAR2, nullptr, vlen), 0);
  ASSERT_EQ(kdbbndrn(&c, 3, raw, 3, KDB_RAW), 0);
  EXPECT_EQ(kdbbndrn(&c, 4, k, 4, KDB_INTEGER), KDB_BADNAME);
  ASSERT_EQ(kdbexn(&c, 4), 0) << err(c.rc);
  EXPECT_EQ(c.rpc, 4u);
  kdbclose(&c);
  // The empty string went in as NULL; bytes came back whole.
  EXPECT_EQ(count("select count(*)::int from " + t("a") + " where v is null"), 0);  // not committed
  ASSERT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("a") + " where v is null"), 1);
  kdbcda q{};
  ASSERT_EQ(kdbopen(&q, &lda), 0);
  ASSERT_EQ(kdbparse(&q, ("select b, v from " + t("a") + " where k = :k").c_str()), 0);
  int32_t key = 2;
  uint8_t got[8];
  uint16_t glen = 0;
  char vs[8];
  int16_t vind = 7;
  ASSERT_EQ(kdbbndrv(&q, ":k", &key, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbdefin(&q, 1, got, sizeof got, KDB_LONGRAW, nullptr, &glen), 0);
  ASSERT_EQ(kdbdefin(&q, 2, vs, sizeof vs, KDB_STRING, &vind), 0);
  ASSERT_EQ(kdbexfet(&q, 1), 0) << err(q.rc);
  ASSERT_EQ(glen, 3);
  EXPECT_EQ(std::memcmp(got, raw[1], 3), 0);
  EXPECT_EQ(vind, -1);
  kdbclose(&q);
}

TEST_F(Kdb, AFailedArrayInsertUndoesItsWholeBatch) {
  ASSERT_EQ(run("create table " + t("b") + " (k integer primary key)"), 0);
  ASSERT_EQ(run("insert into " + t("b") + " values (0)"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("b") + " values (:k)").c_str()), 0);
  int32_t k[4] = {1, 2, 2, 3};
  ASSERT_EQ(kdbbndrv(&c, ":k", k, 4, KDB_INTEGER), 0);
  EXPECT_EQ(kdbexn(&c, 4), KDB_UNIQUE);
  EXPECT_EQ(c.rpc, 0u);
  k[2] = 5;
  EXPECT_EQ(kdbexn(&c, 4), 0);
  EXPECT_EQ(c.rpc, 4u);
  kdbclose(&c);
  ASSERT_EQ(kdbcommit(&lda), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("b")), 5);
}

TEST_F(Kdb, DeferredInsertsAreWaitedForAndAFailureAmongThemIsToldOnce) {
  ASSERT_EQ(run("create table " + t("d") + " (k integer primary key)"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("d") + " values (:k)").c_str()), 0);
  int32_t k[3];
  ASSERT_EQ(kdbbndrv(&c, ":k", k, 4, KDB_INTEGER), 0);
  // More round trips than the layer keeps on their way, the buffers
  // refilled at once after each.
  for (int32_t i = 0; i < 40; ++i) {
    k[0] = 3 * i + 1, k[1] = 3 * i + 2, k[2] = 3 * i + 3;
    ASSERT_EQ(kdbexnd(&c, 3), 0) << err(c.rc);
  }
  k[0] = 200;
  ASSERT_EQ(kdbexnd(&c, 1), 0) << err(c.rc);
  ASSERT_EQ(kdbsync(&lda), 0) << err(lda.rc);
  EXPECT_EQ(kdbsync(&lda), 0) << "nothing on its way";
  // A failure, with one batch before it and one sent after it.
  const int32_t batches[3][3] = {{300, 301, 302}, {303, 1, 304}, {305, 306, 307}};
  for (const auto &b : batches) {
    std::copy(b, b + 3, k);
    ASSERT_EQ(kdbexnd(&c, 3), 0) << err(c.rc);
  }
  EXPECT_EQ(run("select 1"), KDB_UNIQUE) << "nothing runs before the failure is told";
  EXPECT_EQ(kdbcommit(&lda), KDB_UNIQUE) << "nor is it committed past";
  EXPECT_EQ(kdbexnd(&c, 3), KDB_UNIQUE) << "nor anything sent after it";
  EXPECT_EQ(kdbsync(&lda), KDB_UNIQUE);
  EXPECT_NE(err(KDB_UNIQUE).find("23505"), std::string::npos) << err(KDB_UNIQUE);
  EXPECT_EQ(kdbsync(&lda), 0) << "told once";
  ASSERT_EQ(kdbcommit(&lda), 0) << err(lda.rc);
  kdbclose(&c);
  EXPECT_EQ(count("select count(*)::int from " + t("d")), 124);
  EXPECT_EQ(count("select count(*)::int from " + t("d") + " where k between 300 and 302"), 3);
  EXPECT_EQ(count("select count(*)::int from " + t("d") + " where k > 302"), 0);
}

TEST_F(Kdb, ARollBackEndsDeferredInsertsAndTheirFailure) {
  ASSERT_EQ(run("create table " + t("r") + " (k integer primary key)"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("r") + " values (:k)").c_str()), 0);
  int32_t k[2] = {1, 1};
  ASSERT_EQ(kdbbndrv(&c, ":k", k, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbexnd(&c, 2), 0) << err(c.rc);
  EXPECT_EQ(kdbrollback(&lda), 0) << err(lda.rc);
  EXPECT_EQ(kdbsync(&lda), 0) << "the roll-back took the failure with it";
  k[1] = 2;
  ASSERT_EQ(kdbexnd(&c, 2), 0) << err(c.rc);
  EXPECT_EQ(kdbrollback(&lda), 0) << err(lda.rc);
  ASSERT_EQ(kdbcommit(&lda), 0) << err(lda.rc);
  kdbclose(&c);
  EXPECT_EQ(count("select count(*)::int from " + t("r")), 0);
}

// Rows of the values an n-row insert test binds: every kind of external
// type, texts that mean something inside an array's text, non-ASCII text
// and a text with a NUL byte in its length, empty values (NULL), long bytes
// and bytes that are all zero.
struct ArrayRows {
  static constexpr int kRows = 6;
  int32_t k[kRows] = {1, 2, 3, 4, 5, 6};
  char s[kRows][24] = {"plain", "q\"uo{te},", "back\\slash", "NULL", " lead trail ",
                       "Gr\xc3\xbc\xc3\x9f" "e\0cut"};
  uint16_t slen[kRows] = {5, 9, 10, 4, 12, 11};
  char c[kRows][4] = {"ab", "", "x y", "z", "\"\\", "\xc3\xa9"};
  uint16_t clen[kRows] = {2, 0, 3, 1, 2, 2};
  char num[kRows][8] = {"12.5", "-0.01", "", "999", "3", "0"};
  double f[kRows] = {1.5, -2.25, 1e300, 0, 3, 0.5};
  uint64_t big[kRows] = {18446744073709551615u, 0, 1, 2, 3, 4};
  uint8_t raw[kRows][300] = {};
  uint16_t rawlen[kRows] = {3, 0, 300, 1, 2, 4};
  char day[kRows][12] = {"2024-02-29", "", "1999-12-31", "2000-01-01", "2024-01-01", "2024-06-06"};
  ArrayRows() {
    for (int r = 0; r + 1 < kRows; ++r)
      for (int i = 0; i < 300; ++i) raw[r][i] = static_cast<uint8_t>(i * 7 + r);
  }
};

// An insert of many rows in one execution stores what the rows inserted one
// by one store, whichever way it goes out (the layer sends an insert of one
// row as arrays, other shapes row by row); the rows-processed count is the
// statement's.
TEST_F(Kdb, AnArrayInsertStoresWhatRowsInsertedOneByOneStore) {
  ASSERT_EQ(run("create domain " + t("pos") + " as integer check (value > 0)"), 0);
  std::string cols = " (k integer, s varchar(24), c char(3), num numeric(6,2), f float8, "
                     "big numeric(20), raw bytea, hex text, day date, p " + t("pos") + ")";
  struct Case {
    const char* name;
    std::string values;  // the row, placeholders by name
    bool arrays;         // sent as arrays
    uint32_t rpc;
  } cases[] = {
      {"all", "values (:k, :s, :c, :num, :f, :big, :raw, :hex, :day, 1)", true, 6},
      {"exprs", "values (:k * 2, upper(:s), 'q', :num, :f + 0.5, :big, :raw, :hex, :day, 7)", true, 6},
      {"domain", "values (:k, :s, :c, :num, :f, :big, :raw, :hex, :day, :p)", false, 6},
      {"default", "values (:k, :s, :c, :num, :f, :big, :raw, :hex, default, 1)", false, 6},
      {"conflict", "values (:k / 2, :s, :c, :num, :f, :big, :raw, :hex, :day, 1) "
                   "on conflict do nothing", false, 4},
  };
  ArrayRows v;
  for (const Case& cs : cases) {
    std::string a = t(std::string("a_") + cs.name), b = t(std::string("b_") + cs.name);
    for (const std::string& tab : {a, b})
      ASSERT_EQ(run("create table " + tab + cols + ";create unique index on " + tab + " (k)"
                    " where p = 1"), 0) << err(lda.rc);
    // n rows at once into a, then the same rows one execution each into b.
    for (const std::string& tab : {a, b}) {
      kdbcda c{};
      ASSERT_EQ(kdbopen(&c, &lda), 0);
      std::string sql = "insert into " + tab + " (k, s, c, num, f, big, raw, hex, day, p) " +
                        cs.values;
      ASSERT_EQ(kdbparse(&c, sql.c_str()), 0) << cs.name << ": " << err(c.rc);
      int rows = tab == a ? ArrayRows::kRows : 1;
      uint32_t rpc = 0;
      for (int r = 0; r < ArrayRows::kRows; r += rows) {
        auto bind = [&](const char* name, void* buf, int32_t size, int type, uint16_t* len) {
          if (kdbbndrv(&c, name, buf, size, type, nullptr, len) == KDB_BADNAME) return;
          EXPECT_EQ(c.rc, 0) << name;
        };
        bind(":k", &v.k[r], 4, KDB_INTEGER, nullptr);
        bind(":p", &v.k[r], 4, KDB_INTEGER, nullptr);
        bind(":s", v.s[r], 24, KDB_VARCHAR2, &v.slen[r]);
        bind(":c", v.c[r], 4, KDB_CHAR, &v.clen[r]);
        bind(":num", v.num[r], 8, KDB_STRING, nullptr);
        bind(":f", &v.f[r], 8, KDB_FLOAT, nullptr);
        bind(":big", &v.big[r], 8, KDB_UNSIGNED, nullptr);
        bind(":raw", v.raw[r], 300, KDB_RAW, &v.rawlen[r]);
        bind(":hex", v.raw[r], 300, KDB_RAW, &v.rawlen[r]);  // bytes into text: their hex text
        bind(":day", v.day[r], 12, KDB_STRING, nullptr);
        ASSERT_EQ(kdbexn(&c, rows), 0) << cs.name << ": " << err(c.rc);
        rpc += c.rpc;
      }
      EXPECT_EQ(rpc, cs.rpc) << cs.name;
      if (tab == a) {
        EXPECT_EQ(sentasarrays(a), cs.arrays) << cs.name;
      }
      kdbclose(&c);
    }
    ASSERT_EQ(kdbcommit(&lda), 0);
    EXPECT_EQ(count("select count(*)::int from " + a), static_cast<long>(cs.rpc)) << cs.name;
    EXPECT_EQ(count("select count(*)::int from (table " + a + " except all table " + b + ") x"), 0)
        << cs.name;
    EXPECT_EQ(count("select count(*)::int from (table " + b + " except all table " + a + ") x"), 0)
        << cs.name;
    EXPECT_EQ(count("select count(*)::int from " + a + " where s = 'NULL'"), 1) << cs.name;
  }
  EXPECT_EQ(count("select count(*)::int from " + t("a_all") + " where raw is null and hex is null "
                  "and c is null and day is null"),
            1);
  EXPECT_EQ(count("select length(raw) from " + t("a_all") + " where k = 3"), 300);
  EXPECT_EQ(count("select count(*)::int from " + t("a_all") + " where hex = '\\x00070e'"), 1);
  // The text ends at its NUL byte, as a value sent alone does.
  EXPECT_EQ(count("select count(*)::int from " + t("a_all") + " where s = U&'Gr\\00fc\\00dfe' "
                  "and c = U&'\\00e9' and raw = '\\x00000000'::bytea"),
            1);
}

// Values that the database refuses fail an n-row insert with the code and
// the text of the failing row alone, and leave nothing of the batch.
TEST_F(Kdb, AnArrayInsertFailsAsItsBadRowWould) {
  ASSERT_EQ(run("create table " + t("f") + " (k integer primary key, v varchar(3) not null "
                "check (v <> 'no'), n integer)"),
            0);
  ASSERT_EQ(run("insert into " + t("f") + " values (1, 'one', 1)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  struct Case {
    const char* name;
    int32_t k;
    const char* v;
    const char* n;
    int rc;
  } cases[] = {
      {"unique", 1, "a", "1", KDB_UNIQUE},     {"too long", 7, "abcd", "1", KDB_GENERIC},
      {"not null", 7, "", "1", KDB_GENERIC},   {"check", 7, "no", "1", KDB_GENERIC},
      {"not a number", 7, "a", "x", KDB_BADNUMBER},
  };
  for (const Case& cs : cases) {
    int32_t k[3] = {5, cs.k, 6};
    char v[3][8] = {"a", "", "b"}, n[3][8] = {"1", "", "2"};
    std::strcpy(v[1], cs.v);
    std::strcpy(n[1], cs.n);
    std::string want;
    for (int rows : {1, 3}) {  // the bad row alone, then amid good ones
      kdbcda c{};
      ASSERT_EQ(kdbopen(&c, &lda), 0);
      ASSERT_EQ(kdbparse(&c, ("insert into " + t("f") + " values (:k, :v, :n)").c_str()), 0);
      int at = rows == 1 ? 1 : 0;
      ASSERT_EQ(kdbbndrv(&c, ":k", &k[at], 4, KDB_INTEGER), 0);
      ASSERT_EQ(kdbbndrv(&c, ":v", v[at], 8, KDB_STRING), 0);
      ASSERT_EQ(kdbbndrv(&c, ":n", n[at], 8, KDB_STRING), 0);
      EXPECT_EQ(kdbexn(&c, rows), cs.rc) << cs.name;
      EXPECT_EQ(c.rpc, 0u) << cs.name;
      if (rows == 1) want = err(cs.rc);
      else EXPECT_EQ(err(cs.rc), want) << cs.name;
      kdbclose(&c);
    }
    EXPECT_EQ(run("insert into " + t("f") + " values (9, 'ok', 9)"), 0) << cs.name;
    ASSERT_EQ(kdbcommit(&lda), 0);
    EXPECT_EQ(count("select count(*)::int from " + t("f") + " where k in (5, 6)"), 0) << cs.name;
    ASSERT_EQ(run("delete from " + t("f") + " where k = 9"), 0);
  }
}

// In a client character set whose characters may hold the bytes of a quote
// or a backslash, array values keep their characters whole.
TEST_F(Kdb, AnArrayInsertKeepsMultibyteCharactersWhole) {
  ASSERT_EQ(run("create table " + t("m") + " (k integer, s varchar(10))"), 0);
  ASSERT_EQ(kdbcharset(&lda, "SJIS"), 0);
  // Two characters whose second byte is a backslash, then a quote and one.
  const char* text[2] = {"\x83\x5c\x95\x5c", "\"\\\x83\x5c"};
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("insert into " + t("m") + " values (:k, :s)").c_str()), 0);
  int32_t k[2] = {1, 2};
  char s[2][8] = {};
  for (int r = 0; r < 2; ++r) std::strcpy(s[r], text[r]);
  ASSERT_EQ(kdbbndrv(&c, ":k", k, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbbndrv(&c, ":s", s, 8, KDB_STRING), 0);
  ASSERT_EQ(kdbexn(&c, 2), 0) << err(c.rc);
  ASSERT_EQ(kdbparse(&c, ("select s from " + t("m") + " order by k").c_str()), 0);
  char got[2][12] = {};
  ASSERT_EQ(kdbdefin(&c, 1, got, 12, KDB_STRING), 0);
  ASSERT_EQ(kdbexfet(&c, 2), 0) << err(c.rc);
  for (int r = 0; r < 2; ++r) EXPECT_STREQ(got[r], text[r]) << r;
  ASSERT_EQ(kdbparse(&c, ("select count(*)::int from " + t("m") + " where s = U&'\\30bd\\8868'")
                             .c_str()),
            0);
  int32_t n = 0;
  ASSERT_EQ(kdbdefin(&c, 1, &n, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbexfet(&c, 1), 0) << err(c.rc);
  EXPECT_EQ(n, 1);
  kdbclose(&c);
}

// Random rows in every client character set the server may set: an n-row
// insert (sent as arrays) stores exactly what the same rows inserted one at a
// time store. The texts mix characters whose bytes look like quotes,
// backslashes, braces or commas with those signs themselves, blanks at either
// end, the text NULL, empty values and NUL bytes; numbers reach their limits.
TEST_F(Kdb, RandomRowsStoreTheSameAsArraysAndOneByOne) {
  // The characters of a set that the server takes from a client: two-byte
  // candidates whose second byte means something in an array's text, and
  // characters of several scripts; those the set cannot hold are dropped.
  ASSERT_EQ(run("create function " + t("chars") + "(e name) returns text language plpgsql as $f$"
                "declare c bytea; p integer; r text := ''; begin "
                "for c in select set_byte(set_byte('\\x0000'::bytea, 0, l), 1, b) "
                "  from generate_series(129, 254, 5) l, unnest('{34,44,92,123,125,64,161}'::int[]) b "
                "loop begin perform convert_from(c, e); r := r || encode(c, 'hex') || ','; "
                "  exception when others then null; end; end loop; "
                "for p in select generate_series(160, 255) union all "
                "  select generate_series(880, 1103, 7) union all "
                "  select generate_series(12353, 12543, 5) union all "
                "  select generate_series(19968, 40869, 401) union all "
                "  select generate_series(44032, 55203, 997) union all "
                "  select generate_series(65281, 65439, 9) "
                "loop begin c := convert_to(chr(p), e); perform convert_from(c, e); "
                "  r := r || encode(c, 'hex') || ','; "
                "  exception when others then null; end; end loop; "
                "return r; end $f$"),
            0)
      << err(lda.rc);
  ASSERT_EQ(kdbcommit(&lda), 0);
  constexpr int kRows = 200;
  struct Rows {
    int32_t k[kRows];
    char s[kRows][200];
    uint16_t slen[kRows];
    int16_t sind[kRows];
    char z[kRows][64];
    char n[kRows][24];
    int64_t i[kRows];
    int16_t iind[kRows];
    uint64_t u[kRows];
    double f[kRows];
    uint8_t b[kRows][40];
    uint16_t blen[kRows];
  };
  auto v = std::make_unique<Rows>();
  std::mt19937_64 rnd(20240229);
  auto pick = [&](size_t n) { return static_cast<size_t>(rnd() % n); };
  const std::vector<std::string> specials = {"\"", "\\", "{", "}", ",", " ", "\t", "\n", "'",
                                             "NULL", "a", "7", std::string(1, '\0')};
  for (const char* enc : {"LATIN1", "EUC_JP", "SJIS", "EUC_KR", "EUC_CN", "GBK", "EUC_TW",
                          "BIG5", "UTF8"}) {
    SCOPED_TRACE(enc);
    std::vector<std::string> pool;
    {
      kdbcda q{};
      std::vector<char> hex(1 << 16);
      ASSERT_EQ(kdbopen(&q, &lda), 0);
      ASSERT_EQ(kdbparse(&q, ("select " + t("chars") + "('" + enc + "')").c_str()), 0)
          << err(q.rc);
      ASSERT_EQ(kdbdefin(&q, 1, hex.data(), static_cast<int32_t>(hex.size()), KDB_STRING), 0);
      ASSERT_EQ(kdbexfet(&q, 1), 0) << err(q.rc);
      kdbclose(&q);
      std::string h(hex.data());
      for (size_t at = 0, e; (e = h.find(',', at)) != std::string::npos; at = e + 1) {
        std::string c;
        for (size_t x = at; x + 1 < e; x += 2)
          c += static_cast<char>(std::stoi(h.substr(x, 2), nullptr, 16));
        pool.push_back(c);
      }
    }
    ASSERT_GT(pool.size(), 50u);
    // Random texts of characters of the set and signs, up to size - 1
    // bytes; now and then a whole value that means something on its own.
    auto text = [&](size_t size, bool nul) {
      static const char* whole[] = {"NULL", "null", "", " ", "  a b  ", "{}", "\"\"", "\\"};
      if (pick(8) == 0) return std::string(whole[pick(8)]);
      std::string o;
      for (size_t w = pick(16); w > 0; --w) {
        std::string c = pick(3) ? pool[pick(pool.size())] : specials[pick(specials.size())];
        if (c[0] == '\0' && !nul) continue;
        if (o.size() + c.size() >= size) break;
        o += c;
      }
      return o;
    };
    for (int r = 0; r < kRows; ++r) {
      v->k[r] = r;
      std::string s = text(sizeof v->s[r], true);
      std::memcpy(v->s[r], s.data(), s.size());
      v->slen[r] = static_cast<uint16_t>(s.size());
      v->sind[r] = pick(10) ? 0 : -1;
      std::string z = text(sizeof v->z[r], false);
      std::memcpy(v->z[r], z.c_str(), z.size() + 1);
      std::snprintf(v->n[r], sizeof v->n[r], "%s%lld.%02d%s", pick(2) ? " " : "",
                    static_cast<long long>(rnd() % 2000001) - 1000000, static_cast<int>(pick(100)),
                    pick(2) ? "  " : "");
      static const int64_t edges[] = {INT64_MIN, INT64_MAX, 0, -1};
      v->i[r] = pick(4) ? static_cast<int64_t>(rnd()) : edges[pick(4)];
      v->iind[r] = pick(10) ? 0 : -1;
      v->u[r] = pick(4) ? rnd() : UINT64_MAX;
      do {
        uint64_t bits = rnd();
        std::memcpy(&v->f[r], &bits, 8);
      } while (std::isnan(v->f[r]));
      v->blen[r] = static_cast<uint16_t>(pick(41));
      for (auto& x : v->b[r]) x = static_cast<uint8_t>(pick(4) ? rnd() : 0);
    }
    std::string a = t(std::string("ra_") + enc), b = t(std::string("rb_") + enc);
    ASSERT_EQ(kdbcharset(&lda, enc), 0);
    for (const std::string& tab : {a, b}) {
      ASSERT_EQ(run("create table " + tab + " (k integer, s text, z varchar(64), n numeric, "
                    "i bigint, u numeric(20), f float8, b bytea, h text)"),
                0)
          << err(lda.rc);
      kdbcda c{};
      ASSERT_EQ(kdbopen(&c, &lda), 0);
      ASSERT_EQ(kdbparse(&c, ("insert into " + tab + " values (:k, :s, :z, :n, :i, :u, :f, :b, :h)")
                                 .c_str()),
                0)
          << err(c.rc);
      int rows = tab == a ? kRows : 1;  // all at once, then one by one
      for (int r = 0; r < kRows; r += rows) {
        ASSERT_EQ(kdbbndrv(&c, ":k", &v->k[r], 4, KDB_INTEGER), 0);
        ASSERT_EQ(kdbbndrv(&c, ":s", v->s[r], 200, KDB_VARCHAR2, &v->sind[r], &v->slen[r]), 0);
        ASSERT_EQ(kdbbndrv(&c, ":z", v->z[r], 64, KDB_STRING), 0);
        ASSERT_EQ(kdbbndrv(&c, ":n", v->n[r], 24, KDB_STRING), 0);
        ASSERT_EQ(kdbbndrv(&c, ":i", &v->i[r], 8, KDB_INTEGER, &v->iind[r]), 0);
        ASSERT_EQ(kdbbndrv(&c, ":u", &v->u[r], 8, KDB_UNSIGNED), 0);
        ASSERT_EQ(kdbbndrv(&c, ":f", &v->f[r], 8, KDB_FLOAT), 0);
        ASSERT_EQ(kdbbndrv(&c, ":b", v->b[r], 40, KDB_RAW, nullptr, &v->blen[r]), 0);
        ASSERT_EQ(kdbbndrv(&c, ":h", v->b[r], 40, KDB_RAW, nullptr, &v->blen[r]), 0);
        ASSERT_EQ(kdbexn(&c, rows), 0) << err(c.rc);
        EXPECT_EQ(c.rpc, static_cast<uint32_t>(rows));
      }
      if (tab == a) {
        EXPECT_TRUE(sentasarrays(a));
      }
      kdbclose(&c);
    }
    ASSERT_EQ(kdbcommit(&lda), 0);
    EXPECT_EQ(count("select count(*)::int from " + a), kRows);
    EXPECT_EQ(count("select count(*)::int from ((select x::text from " + a + " x except all "
                    "select y::text from " + b + " y) union all (select y::text from " + b +
                    " y except all select x::text from " + a + " x)) d"),
              0);
  }
}

TEST_F(Kdb, LongColumnsAreReadInPieces) {
  ASSERT_EQ(run("create table " + t("l") + " (k integer, body text)"), 0);
  ASSERT_EQ(run("insert into " + t("l") + " values (1, repeat('abcdefghij', 500))"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("select body from " + t("l")).c_str()), 0);
  char buf[1000];
  uint16_t len = 0, rcode = 0;
  int16_t ind = 0;
  ASSERT_EQ(kdbdefin(&c, 1, buf, sizeof buf, KDB_LONG, &ind, &len, &rcode), 0);
  ASSERT_EQ(kdbexfet(&c, 1), 0);
  EXPECT_EQ(rcode, KDB_TRUNCATED);
  EXPECT_EQ(ind, 5000);
  EXPECT_EQ(len, 1000);
  std::string all(buf, len);
  uint32_t got = 0;
  int rc;
  do {
    rc = kdbflng(&c, 1, buf, sizeof buf, KDB_LONG, &got, static_cast<uint32_t>(all.size()));
    all.append(buf, got);
  } while (rc == 0);
  EXPECT_EQ(rc, KDB_NODATA);
  EXPECT_EQ(all.size(), 5000u);
  EXPECT_EQ(all.substr(4990), "abcdefghij");
  // Without a return-code array the truncation is the fetch's own code.
  ASSERT_EQ(kdbdefin(&c, 1, buf, sizeof buf, KDB_LONG), 0);
  EXPECT_EQ(kdbexfet(&c, 1), KDB_TRUNCATED);
  kdbclose(&c);
}

TEST_F(Kdb, LongPiecesOfAnyRowOfTheLastFetch) {
  ASSERT_EQ(run("create table " + t("m") + " (k integer, body text)"), 0);
  ASSERT_EQ(run("insert into " + t("m") + " select k, repeat(chr(96 + k), 3000) from generate_series(1, 3) k"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("select body from " + t("m") + " order by k").c_str()), 0);
  char rows[3][100];
  uint16_t len[3] = {}, rcode[3] = {};
  int16_t ind[3] = {};
  ASSERT_EQ(kdbdefin(&c, 1, rows, 100, KDB_LONG, ind, len, rcode), 0);
  ASSERT_EQ(kdbexfet(&c, 3), 0);
  for (int row : {1, 0, 2}) {
    char buf[1000];
    uint32_t got = 0;
    std::string all(rows[row], len[row]);
    int rc;
    do {
      rc = kdbflngr(&c, row, 1, buf, sizeof buf, KDB_LONG, &got, static_cast<uint32_t>(all.size()));
      all.append(buf, got);
    } while (rc == 0);
    EXPECT_EQ(rc, KDB_NODATA);
    EXPECT_EQ(all, std::string(3000, static_cast<char>('a' + row))) << row;
  }
  // A row beyond the last fetch is refused.
  char buf[10];
  uint32_t got = 0;
  EXPECT_EQ(kdbflngr(&c, 3, 1, buf, sizeof buf, KDB_LONG, &got, 0), KDB_BADCALL);
  kdbclose(&c);
}

TEST_F(Kdb, DescribeReportsTheSelectList) {
  ASSERT_EQ(run("create table " + t("x") + " (a varchar(31), b numeric(7,2), c text, d bytea, e varchar)"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("select a, b, c, d, e from " + t("x")).c_str()), 0);
  struct { const char* name; int type; int size; } want[] = {
      {"a", KDB_VARCHAR2, 31}, {"b", KDB_NUMBER, 22}, {"c", KDB_LONG, 0}, {"d", KDB_LONGRAW, 0},
      {"e", KDB_LONG, 0}};
  int pos = 1;
  for (auto& w : want) {
    int32_t size = -1, nl = 30;
    int16_t type = -1, prec, scale, nullok;
    char name[30];
    ASSERT_EQ(kdbdescr(&c, pos++, &size, &type, name, &nl, &prec, &scale, &nullok), 0);
    EXPECT_EQ(std::string(name, nl), w.name);
    EXPECT_EQ(type, w.type);
    EXPECT_EQ(size, w.size);
  }
  int32_t size, nl = 30;
  int16_t type, prec, scale, nullok;
  char name[30];
  EXPECT_EQ(kdbdescr(&c, 6, &size, &type, name, &nl, &prec, &scale, &nullok), KDB_NOTINLIST);
  kdbclose(&c);
}

TEST_F(Kdb, TheTransportConnectionCommitsAtOnce) {
  ASSERT_EQ(run("create table " + t("q") + " (a int)"), 0);
  EXPECT_EQ(run("insert into " + t("q") + " values (1)", KDB_TRANSPORT), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("q")), 1);
  EXPECT_EQ(run("insert into " + t("q") + " values (2)"), 0);
  EXPECT_EQ(count("select count(*)::int from " + t("q")), 1);
}

// The fence connection is a session of its own, and whatever code run on
// it did to that session is gone after kdbfence, while it keeps the
// session's character set; its set-up runs on every fresh session, a
// replaced one included.
TEST_F(Kdb, TheFenceConnectionIsResetAfterEachCall) {
  auto one = [&](const std::string& sql, int link) {
    kdbcda c{};
    char v[64] = "";
    int16_t ind = 0;
    if (kdbopen(&c, &lda, link) != 0 || kdbparse(&c, sql.c_str()) != 0 ||
        kdbdefin(&c, 1, v, sizeof v, KDB_STRING, &ind) != 0 || kdbexfet(&c, 1) != 0)
      std::snprintf(v, sizeof v, "error %d", c.rc);
    kdbclose(&c);
    return std::string(ind < 0 ? "<null>" : v);
  };
  ASSERT_EQ(kdbfence(&lda, "SELECT set_config('application_name', 'fenced', false)"), 0);
  ASSERT_EQ(kdbcharset(&lda, "LATIN1"), 0);
  std::string pid = one("select pg_backend_pid()::text", KDB_FENCE);
  EXPECT_NE(pid, one("select pg_backend_pid()::text", KDB_WORK));
  EXPECT_NE(pid, one("select pg_backend_pid()::text", KDB_TRANSPORT));
  EXPECT_EQ(one("select current_setting('application_name')", KDB_FENCE), "fenced");
  EXPECT_EQ(run("select pg_advisory_lock(4242), set_config('work_mem', '77kB', false)", KDB_FENCE), 0);
  EXPECT_EQ(run("prepare kdbt_left as select 1", KDB_FENCE), 0);
  EXPECT_EQ(run("create temp table kdbt_tmp (a int)", KDB_FENCE), 0);
  EXPECT_EQ(kdbfence(&lda, nullptr), 0);
  EXPECT_EQ(one("select pg_backend_pid()::text", KDB_FENCE), pid);
  EXPECT_EQ(one("select count(*)::text from pg_locks where locktype = 'advisory' and "
                "pid = pg_backend_pid()", KDB_FENCE), "0");
  EXPECT_EQ(one("select current_setting('work_mem') <> '77kB' and "
                "to_regclass('pg_temp.kdbt_tmp') is null and "
                "current_setting('application_name') = 'fenced' and "
                "current_setting('client_encoding') = 'LATIN1' and "
                "(select count(*) = 0 from pg_prepared_statements where name = 'kdbt_left')", KDB_FENCE),
            "t");
  // A fence session that is lost is replaced at its next use.
  EXPECT_NE(run("select pg_terminate_backend(pg_backend_pid())", KDB_FENCE), 0);
  EXPECT_EQ(kdbfence(&lda, nullptr), 0);
  std::string again = one("select pg_backend_pid()::text", KDB_FENCE);
  EXPECT_NE(again, pid);
  EXPECT_EQ(one("select current_setting('application_name') || ' ' || current_setting('client_encoding')",
                KDB_FENCE),
            "fenced LATIN1");
  EXPECT_EQ(kdbgone(&lda), 0);
}

// The mark runs at once on the work and transport sessions and first on
// each fresh fence and reader session, once (a reset session keeps it); one
// that fails is told at once, and leaves a fresh fence connection unused,
// each call that needs it failing with the reason.
TEST_F(Kdb, EverySessionRunsTheMarkFirst) {
  ASSERT_EQ(run("create table " + t("marks") + " (pid integer)"), 0);
  ASSERT_EQ(kdbcommit(&lda), 0);
  auto one = [&](const std::string& sql, int link) {
    kdbcda c{};
    char v[64] = "";
    if (kdbopen(&c, &lda, link) != 0 || kdbparse(&c, sql.c_str()) != 0 ||
        kdbdefin(&c, 1, v, sizeof v, KDB_STRING) != 0 || kdbexfet(&c, 1) != 0)
      std::snprintf(v, sizeof v, "error %d", c.rc);
    kdbclose(&c);
    return std::string(v);
  };
  ASSERT_EQ(kdbmark(&lda, ("insert into " + t("marks") + " select pg_backend_pid()").c_str()), 0);
  std::vector<int> pids;
  for (int link : {KDB_WORK, KDB_TRANSPORT, KDB_FENCE, KDB_READ})
    pids.push_back(std::stoi(one("select pg_backend_pid()::text", link)));
  EXPECT_EQ(kdbfence(&lda, nullptr), 0);
  EXPECT_EQ(std::stoi(one("select pg_backend_pid()::text", KDB_FENCE)), pids[2]);
  std::sort(pids.begin(), pids.end());
  std::string want;
  for (int p : pids) want += (want.empty() ? "" : " ") + std::to_string(p);
  EXPECT_EQ(one("select string_agg(pid::text, ' ' order by pid) from " + t("marks"), KDB_WORK), want);
  // A mark that fails: told at once, and the replaced fence session is
  // never used.
  EXPECT_NE(run("select pg_terminate_backend(pg_backend_pid())", KDB_FENCE), 0);
  int rc = kdbmark(&lda, "select 1 / 0");
  EXPECT_NE(rc, 0);
  EXPECT_NE(err(rc).find("22012"), std::string::npos) << err(rc);
  for (int i = 0; i < 2; ++i) {
    kdbcda c{};
    rc = kdbopen(&c, &lda, KDB_FENCE);
    EXPECT_EQ(rc, KDB_NOTCONNECTED);
    EXPECT_NE(err(rc).find("the fence connection could not be set up: 22012"), std::string::npos)
        << err(rc);
    if (c.cur) kdbclose(&c);
  }
}

TEST_F(Kdb, CollectionsComeBackAsArrays) {
  ASSERT_EQ(run("create procedure " + t("arr") +
                "(n integer, INOUT ids integer[]) language plpgsql as $$"
                " begin ids := array(select g from generate_series(1, n) g); end $$"), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, ("CALL " + t("arr") + "(:n, :ids)").c_str()), 0);
  int32_t n = 4, ids[10] = {0};
  int16_t ind[10];
  uint32_t cnt = 0;
  ASSERT_EQ(kdbbndrv(&c, ":n", &n, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbbndra(&c, ":ids", ids, 4, KDB_INTEGER, ind, nullptr, nullptr, 10, &cnt), 0);
  ASSERT_EQ(kdbexec(&c), 0) << err(c.rc);
  EXPECT_EQ(cnt, 4u);
  EXPECT_EQ(ids[3], 4);
  n = 12;  // more than the array holds
  EXPECT_EQ(kdbexec(&c), KDB_TRUNCATED);
  EXPECT_EQ(cnt, 10u);
  kdbclose(&c);
}

TEST_F(Kdb, TraceSeesStatementsWithTheirBinds) {
  std::vector<std::string> lines;
  kdbtrace(&lda, [](void* ctx, const char* text) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(text);
  }, &lines);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, "select :who || 'x'"), 0);
  char who[] = "it's";
  char out[16];
  ASSERT_EQ(kdbbndrv(&c, ":who", who, sizeof who, KDB_STRING), 0);
  ASSERT_EQ(kdbdefin(&c, 1, out, sizeof out, KDB_STRING), 0);
  ASSERT_EQ(kdbexfet(&c, 1), 0);
  EXPECT_STREQ(out, "it'sx");
  kdbclose(&c);
  kdbtrace(&lda, nullptr, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "SQL: select :who || 'x'\n  :WHO = 'it''s'");
}

// A wait for a notification wakes on one sent by another session, whether
// it is still on the socket or came in with an earlier result; all that came
// are one wake-up; with none the time runs out.
TEST_F(Kdb, WaitsForANotification) {
  const std::string ch = schema;  // a channel of this test's own
  ASSERT_EQ(run("LISTEN " + ch, KDB_TRANSPORT), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 0), KDB_NODATA);
  ASSERT_EQ(other("SELECT pg_notify('" + ch + "', 'a'), pg_notify('" + ch + "', 'b')"), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 60000), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 0), KDB_NODATA);
  ASSERT_EQ(other("SELECT pg_notify('" + ch + "', 'c')"), 0);
  ASSERT_EQ(run("select 1", KDB_TRANSPORT), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 60000), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 0), KDB_NODATA);
}

// A notification the session sent itself for the other listeners alone
// (payload "others") does not end its wait: the wait runs out. Another
// session's "others", or its own with any other payload, ends it.
TEST_F(Kdb, ItsOwnNoteToTheOthersDoesNotEndAWait) {
  const std::string ch = schema;
  ASSERT_EQ(run("LISTEN " + ch, KDB_TRANSPORT), 0);
  ASSERT_EQ(run("SELECT pg_notify('" + ch + "', 'others')", KDB_TRANSPORT), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 300), KDB_NODATA);
  ASSERT_EQ(other("SELECT pg_notify('" + ch + "', 'others')"), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 60000), 0);
  ASSERT_EQ(run("SELECT pg_notify('" + ch + "', 'others'), pg_notify('" + ch + "', 'x')", KDB_TRANSPORT), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 60000), 0);
  EXPECT_EQ(kdbwait(&lda, KDB_TRANSPORT, 0), KDB_NODATA);
}

// A wait is where a lost connection is often found first; its caller may
// say nothing of it, so the next statement on that link names the loss, not
// a bare "not connected".
TEST_F(Kdb, TheCallAfterAWaitThatFoundTheLossNamesIt) {
  ASSERT_EQ(run("LISTEN " + schema, KDB_TRANSPORT), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda, KDB_TRANSPORT), 0);
  ASSERT_EQ(kdbparse(&c, "select pg_backend_pid()"), 0);
  int32_t pid = 0;
  ASSERT_EQ(kdbdefin(&c, 1, &pid, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbexfet(&c, 1), 0);
  kdbclose(&c);
  ASSERT_EQ(count("select pg_terminate_backend(" + std::to_string(pid) + ", 60000)::int"), 1);
  // The backend's farewell and its end may arrive apart: wait until the
  // wait itself fails.
  int rc = KDB_NODATA;
  for (int i = 0; i < 100 && (rc == KDB_NODATA || rc == 0); ++i) rc = kdbwait(&lda, KDB_TRANSPORT, 60000);
  ASSERT_EQ(rc, KDB_NOTCONNECTED);
  rc = run("select 1", KDB_TRANSPORT);
  EXPECT_EQ(rc, KDB_NOTCONNECTED);
  EXPECT_NE(err(rc).find("lost the connection"), std::string::npos) << err(rc);
}

TEST_F(Kdb, ALostConnectionIsAClearErrorNotACrash) {
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, "select pg_backend_pid()"), 0);
  int32_t pid = 0;
  ASSERT_EQ(kdbdefin(&c, 1, &pid, 4, KDB_INTEGER), 0);
  ASSERT_EQ(kdbexfet(&c, 1), 0);
  kdbclose(&c);
  // With a timeout the call returns only once the backend has gone (false,
  // with a warning, when it has not within that time).
  ASSERT_EQ(count("select pg_terminate_backend(" + std::to_string(pid) + ", 60000)::int"), 1);
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  int rc = kdbparse(&c, "select 1");
  EXPECT_EQ(rc, KDB_NOTCONNECTED);
  EXPECT_NE(err(rc).find("connection"), std::string::npos) << err(rc);
  EXPECT_EQ(kdbexec(&c), KDB_NOTCONNECTED);
  kdbclose(&c);
  EXPECT_EQ(kdbcommit(&lda), KDB_NOTCONNECTED);
  EXPECT_EQ(kdbopen(&c, &lda), KDB_NOTCONNECTED);
  // The transport connection still works; log-off reports the loss.
  EXPECT_EQ(run("select 1", KDB_TRANSPORT), 0);
  EXPECT_EQ(kdblogoff(&lda), KDB_NOTCONNECTED);
  EXPECT_EQ(lda.sess, nullptr);
}

TEST(KdbLogon, CursorsOutliveTheirLogin) {
  if (!std::getenv("PGHOST")) GTEST_SKIP() << "no PG environment";
  kdblda lda{};
  std::string u = userstring();
  ASSERT_EQ(kdblogon(&lda, u.c_str(), -1), 0);
  kdbcda c{};
  ASSERT_EQ(kdbopen(&c, &lda), 0);
  ASSERT_EQ(kdbparse(&c, "select 1"), 0);
  ASSERT_EQ(kdbexec(&c), 0);
  ASSERT_EQ(kdblogoff(&lda), 0);
  int32_t v;
  EXPECT_EQ(kdbdefin(&c, 1, &v, 4, KDB_INTEGER), KDB_NOTCONNECTED);
  EXPECT_EQ(kdbfetch(&c, 1), KDB_NOTCONNECTED);
  EXPECT_EQ(kdbexec(&c), KDB_NOTCONNECTED);
  EXPECT_EQ(kdbclose(&c), 0);
  EXPECT_EQ(c.cur, nullptr);
}

TEST(KdbLogon, BadUserIsAnErrorWithText) {
  if (!std::getenv("PGHOST")) GTEST_SKIP() << "no PG environment";
  kdblda lda{};
  EXPECT_EQ(kdblogon(&lda, "no_such_role/pw", -1), KDB_NOTCONNECTED);
  char b[2050];
  kdberror(&lda, lda.rc, b, sizeof b);
  EXPECT_NE(std::string(b).find("no_such_role"), std::string::npos) << b;
  kdblogoff(&lda);
  EXPECT_EQ(kdblogon(&lda, "", -1), KDB_BADCALL);
  kdblogoff(&lda);
}

}  // namespace
