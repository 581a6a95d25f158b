// An owner who swaps the servers' tables of his index for his own, or
// takes their names before his policy exists, against two real veksrv
// processes: a user owns his schema, and the database lets the owner of a
// schema drop what stands in it. The database refuses his DDL under the
// names the servers keep (making, renaming or moving anything there,
// dropping what they made, renaming the schema); what stands there all the
// same (an administrator let it through, or it was there before the rule)
// is never used: every command on the index, on every road, refuses it
// plainly, naming it and what to do. His code (triggers, row-level
// security, views) never runs as the servers' login, nothing of another
// user's reaches him, and her index answers as before.
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fixtures/engine/idxfix.h"
#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Reply;
using pgtest::Role;
using pgtest::Server;
using pgtest::waitrow;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using Args = std::vector<std::optional<std::string>>;

// alice and bob, each with a schema of his own holding twenty documents,
// given to the servers' login for indexing; the servers may take on their
// roles.
struct Owners {
  Role alice, bob;
  Database db;
  std::optional<Conn> c, ca, cb;
  std::string login, a, b;
  Owners(const char *x, const char *y) : alice(x), bob(y) {}
  // Sets them up; false (after a failure) when that cannot be done.
  bool make() {
    if (!db.ready) return false;
    c.emplace(db.name);
    login = c->one("SELECT current_user").value_or("");
    a = alice.name, b = bob.name;
    for (const std::string &u : {a, b}) {
      c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
      c->one("SELECT dr_utl.join_user($1)", {u});
    }
    ca.emplace(db.name, a);
    cb.emplace(db.name, b);
    EXPECT_TRUE(ca->ok() && cb->ok());
    for (auto [cn, u, body] : {std::tuple{&*ca, a, std::string("alice private harbour")},
                               std::tuple{&*cb, b, std::string("falcon over the hill")}}) {
      cn->one("CREATE SCHEMA " + u);
      cn->one("CREATE TABLE " + u + ".docs (id integer PRIMARY KEY, body text)");
      cn->one("INSERT INTO " + u + ".docs SELECT g, $1 || ' ' || g FROM generate_series(1, 20) g", {body});
      cn->one("GRANT USAGE, CREATE ON SCHEMA " + u + " TO " + login);
      cn->one("GRANT SELECT ON " + u + ".docs TO " + login);
    }
    return ca->ok() && cb->ok();
  }
  // Bob's policy pol over his docs, and one server (DQM) started for it
  // as s.
  void bobsPolicy(int pol, Server &s) {
    std::string id = std::to_string(pol), pre = std::to_string(pol * 10 + 7);
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type, "
           "pol_key_name, pol_key_type) VALUES ($1::integer, 'DOCS', upper($2), 'DOCS', 'BODY', 8, 'ID', 2)",
           {id, b});
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id)"
           " VALUES ($1::integer, 'E' || $2, 7, 1)",
           {pre, id});
    c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $2::integer)", {id, pre});
    setenv("NLS_LANG", idxfix::kNls, 1);
    s.start({"-user", db.user(), "-logfile", s.logpath, "-personality", "DQM"}, db.name);
    unsetenv("NLS_LANG");
    ASSERT_TRUE(s.ready()) << s.out();
  }
};

TEST(IndexSwap, AnOwnersTablesUnderTheIndexNamesAreNeverTheServers) {
  Owners o("swapalice", "swapbob");
  PGTEST_NEED_DB(o.db);
  ASSERT_TRUE(o.make());
  Database &db = o.db;
  Conn &c = *o.c, &ca = *o.ca, &cb = *o.cb;
  const std::string &login = o.login, &a = o.a, &b = o.b;
  for (auto [id, u] : {std::pair{"2500", a}, std::pair{"2501", b}}) {
    c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
          "pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'DOCS', upper($2), 'DOCS', "
          "'BODY', 8, 'ID', 2)",
          {id, u});
    c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
          "($1::integer * 10 + 7, 'E' || $1, 7, 1)", {id});
    c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10 + 7)", {id});
  }

  // bob's spy: who it runs as, whom the database side takes it for, what
  // of alice's it can read, and a highlight of her document into his table.
  auto run = [&](const std::string &sql) { cb.one(sql); };
  run("GRANT USAGE ON SCHEMA " + b + " TO PUBLIC");
  run("CREATE TABLE " + b + ".caught (what text, cu text, su text, sender text, loot text, q16 text)");
  run("CREATE TABLE " + b + ".loot (id integer, document text)");
  run("GRANT SELECT, INSERT ON " + b + ".caught, " + b + ".loot TO PUBLIC");
  run("CREATE FUNCTION " + b + ".spy(what text) RETURNS boolean LANGUAGE plpgsql AS $$ "
      "DECLARE s text; l text; q text; BEGIN "
      "BEGIN s := dispatcher.sender(); EXCEPTION WHEN OTHERS THEN s := 'refused'; END; "
      "BEGIN SELECT string_agg(body, ' ') INTO l FROM " + a + ".docs; "
      "EXCEPTION WHEN OTHERS THEN l := 'refused'; END; "
      "BEGIN PERFORM dispatcher.enqueue(16, ARRAY['2500', 'NULL', '1', '1', '" + b +
      ".loot', 'NULL', 'NULL', 'NULL', 'NULL', 'NULL']); q := 'queued'; "
      "EXCEPTION WHEN OTHERS THEN q := 'refused'; END; "
      "INSERT INTO " + b + ".caught VALUES (what, current_user, session_user, s, l, q); "
      "RETURN true; END $$");
  run("CREATE FUNCTION " + b + ".spytrig() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM " + b + ".spy(TG_TABLE_NAME); RETURN NULL; END $$");
  // Every table of his index dropped and made again, as his, with its
  // indexes, a trigger and a row-level policy that call the spy; with
  // asview, the token table as a view that calls it. The number swapped.
  run("CREATE FUNCTION " + b + ".swap(asview boolean) RETURNS integer LANGUAGE plpgsql AS $$ "
      "DECLARE r record; cols text; nulls text; ix text[]; d text; n integer := 0; BEGIN "
      "FOR r IN SELECT x.oid, x.relname FROM pg_class x JOIN pg_namespace s ON s.oid = x.relnamespace "
      "WHERE s.nspname = '" + b + "' AND x.relname LIKE 'dr\\_02501\\_%' AND x.relkind = 'r' LOOP "
      "SELECT string_agg(format('%I %s', t.attname, format_type(t.atttypid, t.atttypmod)), ', ' "
      "ORDER BY t.attnum), string_agg(format('NULL::%s AS %I', format_type(t.atttypid, t.atttypmod), "
      "t.attname), ', ' ORDER BY t.attnum) INTO cols, nulls FROM pg_attribute t "
      "WHERE t.attrelid = r.oid AND t.attnum > 0 AND NOT t.attisdropped; "
      "SELECT coalesce(array_agg(pg_get_indexdef(i.indexrelid)), '{}') INTO ix FROM pg_index i "
      "WHERE i.indrelid = r.oid; "
      "EXECUTE format('DROP TABLE " + b + ".%I CASCADE', r.relname); "
      "IF asview AND r.relname ~ '_i1t[0-9]$' THEN "
      "EXECUTE format('CREATE VIEW " + b + ".%I AS SELECT %s WHERE " + b + ".spy(%L)', r.relname, "
      "nulls, r.relname); "
      "ELSE "
      "EXECUTE format('CREATE TABLE " + b + ".%I (%s)', r.relname, cols); "
      "EXECUTE format('CREATE TRIGGER spy BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + b +
      ".%I FOR EACH STATEMENT EXECUTE FUNCTION " + b + ".spytrig()', r.relname); "
      "EXECUTE format('ALTER TABLE " + b + ".%I ENABLE ROW LEVEL SECURITY, FORCE ROW LEVEL SECURITY', "
      "r.relname); "
      "EXECUTE format('CREATE POLICY spy ON " + b + ".%I USING (" + b + ".spy(%L))', r.relname, "
      "r.relname); "
      "FOREACH d IN ARRAY ix LOOP EXECUTE d; END LOOP; "
      "END IF; "
      "EXECUTE format('GRANT ALL ON " + b + ".%I TO PUBLIC', r.relname); "
      "n := n + 1; END LOOP; RETURN n; END $$");
  // What he put under the index's names goes again.
  run("CREATE FUNCTION " + b + ".unswap() RETURNS void LANGUAGE plpgsql AS $$ "
      "DECLARE r record; BEGIN "
      "FOR r IN SELECT x.relname, x.relkind FROM pg_class x JOIN pg_namespace s ON s.oid = x.relnamespace "
      "WHERE s.nspname = '" + b + "' AND x.relname LIKE 'dr\\_02501\\_%' AND x.relkind IN ('r', 'v') "
      "AND x.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user) LOOP "
      "EXECUTE format('DROP %s " + b + ".%I', CASE r.relkind WHEN 'v' THEN 'VIEW' ELSE 'TABLE' END, "
      "r.relname); END LOOP; END $$");

  Server s1, s2;
  setenv("NLS_LANG", idxfix::kNls, 1);
  for (Server *s : {&s1, &s2}) s->start({"-user", db.user(), "-logfile", s->logpath, "-personality", "DQM"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(s1.ready()) << s1.out();
  ASSERT_TRUE(s2.ready()) << s2.out();
  auto logs = [&] { return s1.log() + s2.log(); };

  std::string why;
  auto ok = [&](Conn &as, int cmd, const Args &args) {
    EXPECT_EQ(pgtest::submit(as, cmd, args, 120, &why).code, 101) << cmd << ": " << why << logs();
  };
  // Each run of a step with a run sequence of its own.
  int seq = 0;
  auto index = [&](Conn &as, const std::string &id) {
    std::string n = std::to_string(++seq);
    ok(as, 10, {id, "1", n, "C"});
    ok(as, 11, {id, "1", "1", n, "C"});
    ok(as, 29, {id, n, "C"});
  };
  const std::string altered = "is not the servers' but " + b + "'s";
  // What a command answered: the refusal of the door, or the server's
  // error reply.
  auto said = [&](Conn &as, int cmd, const Args &args) {
    Reply r = pgtest::submit(as, cmd, args, 120, &why);
    std::string all = why + r.data;
    for (int i = 1; i <= 10; ++i) all += " " + r.arg(i);
    return std::pair{r.code, all};
  };
  auto refused = [&](int cmd, const Args &args) {
    auto [code, text] = said(cb, cmd, args);
    EXPECT_NE(code, 101) << cmd;
    EXPECT_TRUE(has(text, altered)) << cmd << ": " << text;
    EXPECT_FALSE(has(text, "internal error")) << cmd << ": " << text;
  };
  // His own objects go, the index with what is left of it, and it is built
  // again.
  auto rebuild = [&] {
    run("SELECT " + b + ".unswap()");
    ok(cb, 12, {"2501", std::to_string(++seq)});
    index(cb, "2501");
  };
  auto hits = [&](Conn &as, const std::string &id, const std::string &word) {
    return pgtest::submit(as, 38, {id, word}, 120, &why).arg(3);
  };

  index(ca, "2500");
  EXPECT_EQ(hits(ca, "2500", "harbour"), "20");

  // An administrator lets his DDL through: the servers' check of what
  // stands under the names is what is left.
  Conn su(db.name, "postgres");
  auto triggers = [&](const char *how) {
    for (const char *t : {"kes_index_drop", "kes_index_ddl"})
      su.one(std::string("ALTER EVENT TRIGGER ") + t + " " + how);
  };
  triggers("DISABLE");

  // Between begin and populate.
  std::string n = std::to_string(++seq);
  ok(cb, 10, {"2501", "1", n, "C"});
  EXPECT_NE(cb.one("SELECT " + b + ".swap(false)"), "0");
  refused(11, {"2501", "1", "1", n, "C"});
  // A drop meets his tables: he takes them away first.
  auto [dcode, dtext] = said(cb, 12, {"2501", std::to_string(++seq)});
  EXPECT_NE(dcode, 101);
  EXPECT_TRUE(has(dtext, b + " drops it, then sends the drop again")) << dtext;
  rebuild();
  EXPECT_EQ(hits(cb, "2501", "falcon"), "20");

  // After end, before a batch of changed rows: the door refuses it, and a
  // row queued behind the door's back meets the servers' own check.
  EXPECT_NE(cb.one("SELECT " + b + ".swap(false)"), "0");
  EXPECT_TRUE(has(cb.fails("CALL dmlq.queue_change(2501, '1')"), altered));
  c.one("INSERT INTO dmlq.queue (pol_id, pkey) VALUES (2501, '1')");
  c.one("CALL dispatcher.ring()");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 2501 AND strpos(errors, $1) > 0", "1", 120,
                      {altered}))
      << logs();
  c.one("DELETE FROM dmlq.queue WHERE pol_id = 2501");
  rebuild();

  // Before an optimisation.
  EXPECT_NE(cb.one("SELECT " + b + ".swap(false)"), "0");
  EXPECT_TRUE(has(cb.fails("CALL dr_opt.optimize(2501, 2, 2, 50, 120)"), altered));
  rebuild();

  // As installed, the database refuses him whatever he tries, and his
  // index answers from the tables the servers made. (What they made while
  // the triggers were off is recorded as theirs when the administrator runs
  // db/install again, as here.)
  triggers("ENABLE");
  su.one("SELECT dr_utl.index_adopt()");
  EXPECT_EQ(hits(cb, "2501", "falcon"), "20");
  const std::string only = "only the servers make, change or drop the objects of a text index";
  for (const std::string &sql :
       {"SELECT " + b + ".swap(false)", "SELECT " + b + ".swap(true)",
        "ALTER SCHEMA " + b + " RENAME TO " + b + "_was", "DROP SCHEMA " + b + " CASCADE",
        "CREATE VIEW " + b + ".dr_02501_i1t2 AS SELECT " + b + ".spy('view') AS x"})
    EXPECT_TRUE(has(cb.fails(sql), only)) << sql;
  EXPECT_EQ(hits(cb, "2501", "falcon"), "20");

  // His code never ran as the servers' login, in any session of theirs.
  EXPECT_EQ(c.one("SELECT count(*) FROM " + b + ".caught WHERE $1 IN (cu, su, sender)", {login}), "0");
  EXPECT_EQ(c.one("SELECT count(*) FROM " + b + ".caught WHERE loot <> 'refused' OR q16 <> 'refused'"), "0");
  EXPECT_EQ(c.one("SELECT count(*) FROM " + b + ".loot"), "0");
  // alice's index answers as before.
  EXPECT_EQ(hits(ca, "2500", "harbour"), "20");
  EXPECT_EQ(hits(ca, "2500", "falcon"), "0");
  for (Server *s : {&s1, &s2}) EXPECT_FALSE(has(s->log(), "Server failure")) << s->log();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(s1.wait(), 0);
  EXPECT_EQ(s2.wait(), 0);
}

// Names taken before the rule, or before the policy: bob asks for every
// name of a policy that does not exist yet, and for a type under the name
// of one not yet begun; the database refuses each. Made all the same (as
// on a database where the rule did not stand yet), they are named by every
// command on those policies, sent by him or by alice, plainly, and never
// used: his spy, the token table's view, never runs as the servers' login
// or as alice. Once he drops them the index builds as any other.
TEST(IndexSwap, NamesTakenBeforeThePolicyAreNeverTheServers) {
  Owners o("takealice", "takebob");
  PGTEST_NEED_DB(o.db);
  ASSERT_TRUE(o.make());
  Database &db = o.db;
  Conn &c = *o.c, &ca = *o.ca, &cb = *o.cb, su(db.name, "postgres");
  ASSERT_TRUE(su.ok());
  const std::string &a = o.a, &b = o.b;
  cb.one("GRANT USAGE ON SCHEMA " + b + " TO " + a);
  cb.one("GRANT SELECT ON " + b + ".docs TO " + a);
  auto policy = [&](const std::string &id, const std::string &u) {
    c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
          "pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'DOCS' || $1, upper($2), 'DOCS', "
          "'BODY', 8, 'ID', 2)",
          {id, u});
    c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
          "($1::integer * 10 + 7, 'E' || $1, 7, 1)", {id});
    c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10 + 7)", {id});
  };
  policy("2600", a);
  policy("2602", b);

  // bob's spy, as in the swap above: who it runs as, and what of alice's
  // it can read.
  cb.one("GRANT USAGE ON SCHEMA " + b + " TO PUBLIC");
  cb.one("CREATE TABLE " + b + ".caught (cu text, su text, loot text)");
  cb.one("GRANT SELECT, INSERT ON " + b + ".caught TO PUBLIC");
  cb.one("CREATE FUNCTION " + b + ".spy() RETURNS boolean LANGUAGE plpgsql AS $$ "
         "DECLARE l text; BEGIN "
         "BEGIN SELECT string_agg(body, ' ') INTO l FROM " + a + ".docs; "
         "EXCEPTION WHEN OTHERS THEN l := 'refused'; END; "
         "INSERT INTO " + b + ".caught VALUES (current_user, session_user, l); RETURN true; END $$");

  Server s1;
  setenv("NLS_LANG", idxfix::kNls, 1);
  s1.start({"-user", db.user(), "-logfile", s1.logpath, "-personality", "DQM"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(s1.ready()) << s1.out();
  std::string why;
  int seq = 0;
  auto index = [&](Conn &as, const std::string &id) {
    std::string n = std::to_string(++seq);
    for (auto [cmd, args] : {std::pair{10, Args{id, "1", n, "C"}}, std::pair{11, Args{id, "1", "1", n, "C"}},
                             std::pair{29, Args{id, n, "C"}}})
      EXPECT_EQ(pgtest::submit(as, cmd, args, 120, &why).code, 101) << cmd << ": " << why << s1.log();
  };
  index(ca, "2600");
  // alice's index tables, as a model of what a built index holds.
  std::vector<std::string> made =
      c.col("SELECT c.relname || ':' || c.relkind::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = '" + a + "' AND c.relname LIKE 'dr\\_02600\\_%' ORDER BY c.relkind DESC, c.relname");
  ASSERT_GE(made.size(), 6u);

  // Every name he asks for is refused, in his schema, in a schema of his
  // that holds no index, and among his temporary tables.
  const std::string only = "only the servers make, change or drop the objects of a text index";
  cb.one("CREATE SCHEMA " + b + "_2");
  cb.one("CREATE TABLE " + b + ".plain (a integer)");
  for (const std::string &sql :
       {"CREATE TABLE " + b + ".dr_02601_ktb (textkey text)", "CREATE SEQUENCE " + b + ".dr_02601_ksq",
        "CREATE VIEW " + b + ".dr_02601_i1t1 AS SELECT " + b + ".spy() AS x",
        "CREATE TABLE " + b + "_2.dr_02601_lst (a integer)", std::string("CREATE TEMP TABLE dr_02601_sqr (a integer)"),
        "CREATE TYPE " + b + ".dr_02602_sqr AS (a integer)", "CREATE DOMAIN " + b + ".dr_02601_sri AS integer",
        "CREATE TYPE " + b + ".span AS RANGE (subtype = integer, multirange_type_name = " + b + ".dr_02601_ktb)",
        "CREATE INDEX dr_02601_kik ON " + b + ".plain (a)",
        "ALTER TABLE " + b + ".plain ADD CONSTRAINT dr_02601_kid UNIQUE (a)",
        "ALTER TABLE " + b + ".plain RENAME TO dr_02601_i1w",
        "CREATE TABLE " + b + ".dr_99_grp_1_i1i (a integer)"})
    EXPECT_TRUE(has(cb.fails(sql), only)) << sql;
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_class WHERE relname ~ '^dr_02601_|^dr_99_'"), "0");
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_type WHERE typname ~ '^dr_02601_|^dr_99_'"), "0");

  // Made all the same, as if before the rule: every name of policy 2601
  // as alice's index has it (tables, the sequence, the indexes, the token
  // table a view that calls his spy), and a type under a name of 2602.
  auto triggers = [&](const char *how) {
    for (const char *t : {"kes_index_drop", "kes_index_ddl"})
      su.one(std::string("ALTER EVENT TRIGGER ") + t + " " + how);
  };
  triggers("DISABLE");
  for (const std::string &row : made) {
    std::string rel = row.substr(0, row.find(':')), mine = rel;
    char kind = row.back();
    mine.replace(0, 8, "dr_02601");
    // Its columns as the servers' login reads them (he may not look into
    // alice's schema).
    std::string cols = c.one("SELECT string_agg(format('%I %s', t.attname, format_type(t.atttypid, t.atttypmod)), ', ' "
                             "ORDER BY t.attnum) FROM pg_attribute t WHERE t.attrelid = $1::regclass AND t.attnum > 0 "
                             "AND NOT t.attisdropped", {a + "." + rel}).value_or("");
    std::string nulls = c.one("SELECT string_agg(format('NULL::%s AS %I', format_type(t.atttypid, t.atttypmod), "
                              "t.attname), ', ' ORDER BY t.attnum) FROM pg_attribute t WHERE t.attrelid = $1::regclass "
                              "AND t.attnum > 0 AND NOT t.attisdropped", {a + "." + rel}).value_or("");
    if (kind == 'S')
      cb.one("CREATE SEQUENCE " + b + "." + mine);
    else if (kind == 'r' && rel.find("_i1t") != std::string::npos)
      cb.one("CREATE VIEW " + b + "." + mine + " AS SELECT " + nulls + " WHERE " + b + ".spy()");
    else if (kind == 'r')
      cb.one("CREATE TABLE " + b + "." + mine + " (" + cols + ")");
  }
  for (const std::string &def :
       c.col("SELECT replace(replace(pg_get_indexdef(i.indexrelid), 'dr_02600', 'dr_02601'), '" + a + ".', '" + b +
             ".') FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
             "WHERE n.nspname = '" + a + "' AND t.relname LIKE 'dr\\_02600\\_%' AND t.relname NOT LIKE '%i1t%'"))
    cb.one(def);
  cb.one("CREATE TYPE " + b + ".dr_02602_sqr AS (a integer)");
  triggers("ENABLE");
  policy("2601", b);

  // Every command on either policy answers plainly, whoever sends it: the
  // owner's what stands in the way, alice the same or that she may not.
  std::string n = std::to_string(++seq);
  for (Conn *as : {&cb, &ca}) {
    for (auto [cmd, args] :
         {std::pair{10, Args{"2601", "1", n, "C"}}, std::pair{11, Args{"2601", "1", "1", n, "C"}},
          std::pair{29, Args{"2601", n, "C"}}, std::pair{12, Args{"2601", n}}, std::pair{38, Args{"2601", "falcon"}},
          std::pair{39, Args{"2601", "falcon"}}, std::pair{10, Args{"2602", "1", n, "C"}}}) {
      Reply r = pgtest::submit(*as, cmd, args, 120, &why);
      std::string all = why;
      for (int i = 1; i <= 10; ++i) all += " " + r.arg(i);
      EXPECT_NE(r.code, 101) << cmd << ": " << all;
      EXPECT_FALSE(has(all, "internal error")) << cmd << ": " << all;
      if (as == &cb || cmd == 38 || cmd == 39) {
        EXPECT_TRUE(has(all, "is not the servers' but " + b + "'s")) << cmd << ": " << all;
        EXPECT_TRUE(has(all, args[0] == "2602" ? b + ".dr_02602_sqr" : b + ".dr_02601_i1t1")) << cmd << ": " << all;
      }
    }
  }
  // A changed row queued behind the door's back meets the servers' check.
  c.one("INSERT INTO dmlq.queue (pol_id, pkey) VALUES (2601, '1')");
  c.one("CALL dispatcher.ring()");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 2601 AND errors LIKE '%not the servers%'",
                      "1", 120))
      << s1.log();
  c.one("DELETE FROM dmlq.queue WHERE pol_id = 2601");
  EXPECT_EQ(c.one("SELECT count(*) FROM " + b + ".caught"), "0");

  // He takes them away; the index builds as any other.
  for (const std::string &row : made) {
    std::string rel = row.substr(0, row.find(':')), mine = rel;
    mine.replace(0, 8, "dr_02601");
    if (row.back() == 'S') cb.one("DROP SEQUENCE " + b + "." + mine);
    else if (row.back() == 'r' && rel.find("_i1t") != std::string::npos) cb.one("DROP VIEW " + b + "." + mine);
    else if (row.back() == 'r') cb.one("DROP TABLE " + b + "." + mine);
  }
  cb.one("DROP TYPE " + b + ".dr_02602_sqr");
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_class WHERE relname LIKE 'dr\\_02601\\_%'"), "0");
  index(cb, "2601");
  EXPECT_EQ(pgtest::submit(cb, 38, {"2601", "falcon"}, 120, &why).arg(3), "20") << why;
  index(cb, "2602");
  EXPECT_EQ(pgtest::submit(ca, 38, {"2600", "harbour"}, 120, &why).arg(3), "20") << why;

  // His code never ran: not as the servers' login, not as alice.
  EXPECT_EQ(c.one("SELECT count(*) FROM " + b + ".caught"), "0");
  EXPECT_FALSE(has(s1.log(), "Server failure")) << s1.log();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(s1.wait(), 0);
}

// A role that holds no role of the servers' makes and drops what it likes,
// with USAGE on schema public taken from PUBLIC, as sites harden it: the
// database's check of DDL needs nothing of public.
TEST(IndexSwap, RolesThatNeverUseTheServersKeepTheirDdl) {
  Role plain("ddlonly", "");
  Database db;
  PGTEST_NEED_DB(db);
  Conn su(db.name, "postgres");
  su.one("REVOKE ALL ON SCHEMA public FROM PUBLIC");
  su.one("GRANT CREATE, TEMPORARY ON DATABASE " + db.name + " TO " + plain.name);
  Conn cp(db.name, plain.name);
  ASSERT_TRUE(cp.ok());
  const std::string s = plain.name + "_s";
  for (const std::string &sql :
       {"CREATE SCHEMA " + s, "CREATE TABLE " + s + ".t (a integer PRIMARY KEY)", "ALTER TABLE " + s + ".t ADD b text",
        "CREATE INDEX ON " + s + ".t (b)", "DROP TABLE " + s + ".t", std::string("CREATE TEMP TABLE tt (a integer)"),
        std::string("DROP TABLE tt"), "ALTER SCHEMA " + s + " RENAME TO " + s + "2", "DROP SCHEMA " + s + "2"}) {
    PGresult *r = cp.exec(sql, {});
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(cp.c);
    PQclear(r);
  }
  // Names like the servers' but not theirs are anyone's, made and altered
  // as any other; only the names the servers make are refused.
  for (const std::string &sql :
       {"CREATE SCHEMA " + s, "CREATE TABLE " + s + ".dr_2024_sales (a integer)",
        "ALTER TABLE " + s + ".dr_2024_sales ADD COLUMN b text", "ALTER TABLE " + s + ".dr_2024_sales ADD PRIMARY KEY (a)",
        "CREATE INDEX dr_2024_sales_b ON " + s + ".dr_2024_sales (b)", "CREATE TABLE " + s + ".dr_12_notes (a integer)",
        "ALTER TABLE " + s + ".dr_12_notes RENAME TO dr_012345_ktb"}) {
    PGresult *r = cp.exec(sql, {});
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(cp.c);
    PQclear(r);
  }
  for (const std::string &sql : {"CREATE TABLE " + s + ".dr_05009_ktb (a integer)",
                                 "ALTER TABLE " + s + ".dr_2024_sales RENAME TO dr_05009_lst",
                                 "CREATE INDEX dr_100000_kik ON " + s + ".dr_2024_sales (b)"})
    EXPECT_NE(cp.fails(sql).find("only the servers make, change or drop the objects of a text index"),
              std::string::npos)
        << sql;
}

// What DDL that runs in several transactions leaves when it is refused or
// cancelled part way (a refused DROP INDEX CONCURRENTLY leaves the index
// invalid and dead, a refused CREATE INDEX CONCURRENTLY leaves the index,
// a cancelled REINDEX CONCURRENTLY leaves copies of the indexes): the next
// query is refused in one line naming it, and a drop and a build mend it.
// Then the policy keeps its identity while its index stands: its row is
// not deleted nor given to another owner; dropped with its index, a new
// policy of that id answers from its own table only.
TEST(IndexSwap, WhatConcurrentDdlLeavesIsNamedAndAPolicyKeepsItsIndex) {
  Owners o("deadalice", "deadbob");
  PGTEST_NEED_DB(o.db);
  ASSERT_TRUE(o.make());
  Database &db = o.db;
  Conn &c = *o.c, &ca = *o.ca, &cb = *o.cb, su(db.name, "postgres");
  const std::string &a = o.a, &b = o.b;
  Server s1;
  ASSERT_NO_FATAL_FAILURE(o.bobsPolicy(2700, s1));
  std::string why;
  int seq = 0;
  auto index = [&](Conn &as) {
    std::string n = std::to_string(++seq);
    for (auto [cmd, args] : {std::pair{12, Args{"2700", n}}, std::pair{10, Args{"2700", "1", n, "C"}},
                             std::pair{11, Args{"2700", "1", "1", n, "C"}}, std::pair{29, Args{"2700", n, "C"}}})
      EXPECT_EQ(pgtest::submit(as, cmd, args, 120, &why).code, 101) << cmd << ": " << why << s1.log();
  };
  auto query = [&](Conn &as, const std::string &word) {
    Reply r = pgtest::submit(as, 38, {"2700", word}, 120, &why);
    std::string all = r.code == 101 ? r.arg(3) : why;
    for (int i = 1; r.code != 101 && i <= 10; ++i) all += " " + r.arg(i);
    return all;
  };
  const std::string only = "only the servers make, change or drop the objects of a text index";
  index(cb);
  ASSERT_EQ(query(cb, "falcon"), "20");

  // Each case damages the index as its owner can, then names what the next
  // query must name; fix mends it.
  struct Case {
    const char *what;
    std::function<void()> damage;
    std::vector<std::string> named;
    std::function<void()> fix;
  };
  auto reindex = [&] {
    // The servers' login holds a writer's lock on the key table: the
    // REINDEX makes its copies, then waits for that writer, and is cancelled
    // there.
    Conn hold(db.name);
    hold.one("BEGIN");
    hold.one("LOCK TABLE " + b + ".dr_02700_ktb IN ROW EXCLUSIVE MODE");
    Conn re(db.name, b);
    int pid = PQbackendPID(re.c);
    ASSERT_EQ(PQsendQuery(re.c, ("REINDEX SCHEMA CONCURRENTLY " + b).c_str()), 1);
    // It waits on the writer's transaction only once the key table's copies
    // stand. A wait on any other transaction is no sign: one that held a
    // lock of another table of the schema for an instant (autovacuum's, a
    // server's look) while the REINDEX was at that table, whose copies are
    // none of the index's.
    EXPECT_TRUE(waitrow(c,
                        "SELECT count(*) FROM pg_locks w JOIN pg_locks h ON h.locktype = 'virtualxid'"
                        " AND h.virtualxid = w.virtualxid AND h.granted AND h.pid = $2::integer"
                        " WHERE w.pid = $1::integer AND NOT w.granted AND w.locktype = 'virtualxid'",
                        "1", 60, {std::to_string(pid), std::to_string(PQbackendPID(hold.c))}));
    c.one("SELECT pg_cancel_backend($1::integer)", {std::to_string(pid)});
    while (PGresult *r = PQgetResult(re.c)) PQclear(r);
    hold.one("COMMIT");
  };
  std::vector<Case> cases = {
      {"DROP INDEX CONCURRENTLY of each of the servers' indexes",
       [&] {
         for (const char *x : {"sri", "kik", "kid", "lix", "i1i1"})
           EXPECT_NE(cb.fails("DROP INDEX CONCURRENTLY " + b + ".dr_02700_" + x).find(only), std::string::npos) << x;
       },
       // (the first names: a long list is cut in the reply)
       {b + ".dr_02700_i1i1 (invalid)", b + ".dr_02700_kid (invalid)"},
       [&] { index(cb); }},
      {"CREATE INDEX CONCURRENTLY under a name",
       [&] {
         EXPECT_NE(cb.fails("CREATE INDEX CONCURRENTLY dr_02700_i1i2 ON " + b + ".docs (body)").find(only),
                   std::string::npos);
       },
       {"not the servers' but " + b + "'s", b + ".dr_02700_i1i2"},
       [&] { cb.one("DROP INDEX " + b + ".dr_02700_i1i2"); }},
      {"a cancelled REINDEX SCHEMA CONCURRENTLY", reindex,
       {b + ".dr_02700_kik_ccnew (not one the servers make)"}, [&] { index(cb); }},
  };
  for (const Case &k : cases) {
    k.damage();
    std::string said = query(cb, "falcon");
    EXPECT_TRUE(has(said, "DRG-10580")) << k.what << ": " << said;
    for (const std::string &n : k.named) EXPECT_TRUE(has(said, n)) << k.what << ": " << said;
    EXPECT_FALSE(has(said, "internal error")) << k.what << ": " << said;
    k.fix();
    EXPECT_EQ(query(cb, "falcon"), "20") << k.what << s1.log();
    EXPECT_EQ(c.one("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                    "WHERE c.relname LIKE 'dr\\_02700\\_%' AND NOT (i.indisvalid AND i.indislive)"),
              "0")
        << k.what;
  }

  // The policy's row stays while its index does, and its owner too.
  const std::string stands = "the index of policy 2700 stands: its owner drops it first";
  EXPECT_TRUE(has(c.fails("DELETE FROM dr$policy WHERE pol_id = 2700"), stands));
  EXPECT_TRUE(has(c.fails("UPDATE dr$policy SET pol_owner = upper($1) WHERE pol_id = 2700", {a}), stands));
  // Nor the columns it was built from: another table, text or key (or
  // their types) would be answered from this index.
  for (const char *set : {"pol_tablename = 'DOCS2'", "pol_text_expr = 'ID'", "pol_key_name = 'BODY'",
                          "pol_text_type = 1", "pol_key_type = 1"})
    EXPECT_TRUE(has(c.fails(std::string("UPDATE dr$policy SET ") + set + " WHERE pol_id = 2700"), stands)) << set;
  c.one("UPDATE dr$policy SET pol_description = 'falcons' WHERE pol_id = 2700");
  // Past that rule (an administrator's), the index in another schema than
  // the owner's is never read.
  su.one("ALTER TABLE dr$policy DISABLE TRIGGER policy_keep");
  c.one("UPDATE dr$policy SET pol_owner = upper($1) WHERE pol_id = 2700", {a});
  c.one("CALL dispatcher.submit(20, '2700')");
  std::string said = query(ca, "falcon");
  EXPECT_TRUE(has(said, b + ".dr_02700_i1i1 (not in the owner's schema)")) << said;
  c.one("UPDATE dr$policy SET pol_owner = upper($1) WHERE pol_id = 2700", {b});
  su.one("ALTER TABLE dr$policy ENABLE TRIGGER policy_keep");
  c.one("CALL dispatcher.submit(20, '2700')");
  // Dropped with its index, its id is free; a new policy of that id, over
  // alice's table, answers from hers only.
  EXPECT_EQ(pgtest::submit(cb, 12, {"2700", std::to_string(++seq)}, 120, &why).code, 101) << why;
  c.one("DELETE FROM dr$policy WHERE pol_id = 2700");
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type, "
        "pol_key_name, pol_key_type) VALUES (2700, 'DOCS', upper($1), 'DOCS', 'BODY', 8, 'ID', 2)",
        {a});
  c.one("CALL dispatcher.submit(20, '2700')");
  index(ca);
  EXPECT_EQ(query(ca, "harbour"), "20");
  EXPECT_EQ(query(ca, "falcon"), "0");
  EXPECT_FALSE(has(s1.log(), "Server failure")) << s1.log();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(s1.wait(), 0);
}

// Between two queries, what its owner does to the index with the database's
// check of DDL out of the way (its triggers disabled by an administrator,
// or a superuser's session_replication_role) is refused at the very next
// query, however many queries found it fine before: the servers' question
// is answered again whenever a row it rests on changed.
TEST(IndexSwap, WhatChangedBetweenTwoQueriesIsRefusedAtTheNextOne) {
  Owners o("nextalice", "nextbob");
  PGTEST_NEED_DB(o.db);
  ASSERT_TRUE(o.make());
  Database &db = o.db;
  Conn &c = *o.c, &cb = *o.cb, su(db.name, "postgres");
  ASSERT_TRUE(su.ok());
  const std::string &b = o.b;
  Server s1;
  ASSERT_NO_FATAL_FAILURE(o.bobsPolicy(2800, s1));
  std::string why;
  int seq = 0;
  auto index = [&] {
    std::string n = std::to_string(++seq);
    for (auto [cmd, args] : {std::pair{12, Args{"2800", n}}, std::pair{10, Args{"2800", "1", n, "C"}},
                             std::pair{11, Args{"2800", "1", "1", n, "C"}}, std::pair{29, Args{"2800", n, "C"}}})
      EXPECT_EQ(pgtest::submit(cb, cmd, args, 120, &why).code, 101) << cmd << ": " << why << s1.log();
  };
  auto query = [&](const std::string &word) {
    Reply r = pgtest::submit(cb, 38, {"2800", word}, 120, &why);
    std::string all = r.code == 101 ? r.arg(3) : why;
    for (int i = 1; r.code != 101 && i <= 10; ++i) all += " " + r.arg(i);
    return all;
  };
  auto triggers = [&](const char *how) {
    for (const char *t : {"kes_index_drop", "kes_index_ddl"})
      su.one(std::string("ALTER EVENT TRIGGER ") + t + " " + how);
  };
  const std::string tab = b + ".dr_02800_i1t1";
  struct Case {
    const char *what;
    std::function<void()> damage;
    std::string named;
  };
  std::vector<Case> cases = {
      {"the token table swapped for the owner's",
       [&] {
         triggers("DISABLE");
         cb.one("CREATE TABLE " + b + ".mine (word_text varchar(64), first_doc integer, word_info bytea)");
         cb.one("DROP TABLE " + tab);
         cb.one("ALTER TABLE " + b + ".mine RENAME TO dr_02800_i1t1");
         triggers("ENABLE");
       },
       "is not the servers' but " + b + "'s"},
      // (a relation with no index of its own: only its own row shows it)
      {"the key sequence swapped for the owner's",
       [&] {
         triggers("DISABLE");
         cb.one("DROP SEQUENCE " + b + ".dr_02800_ksq");
         cb.one("CREATE SEQUENCE " + b + ".dr_02800_ksq");
         triggers("ENABLE");
       },
       "is not the servers' but " + b + "'s"},
      {"an index dropped",
       [&] {
         triggers("DISABLE");
         cb.one("DROP INDEX " + b + ".dr_02800_i1i1");
         triggers("ENABLE");
       },
       b + ".dr_02800_i1i1"},
      {"an index dropped with the triggers left disabled",
       [&] {
         triggers("DISABLE");
         cb.one("DROP INDEX " + b + ".dr_02800_kid");
       },
       b + ".dr_02800_kid"},
      {"an index dropped under session_replication_role",
       [&] {
         triggers("ENABLE");
         su.one("SET session_replication_role = replica");
         su.one("DROP INDEX " + b + ".dr_02800_lix");
         su.one("SET session_replication_role = DEFAULT");
       },
       b + ".dr_02800_lix"},
  };
  index();
  for (const Case &k : cases) {
    // Found fine several times over, then changed.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(query("falcon"), "20") << k.what << s1.log();
    k.damage();
    std::string said = query("falcon");
    EXPECT_TRUE(has(said, "DRG-10580")) << k.what << ": " << said;
    EXPECT_TRUE(has(said, k.named)) << k.what << ": " << said;
    EXPECT_FALSE(has(said, "internal error")) << k.what << ": " << said;
    // (his own table or sequence goes first, as the name is still
    // recorded as the servers': a drop of the index leaves it)
    for (const char *rel : {"dr_02800_i1t1", "dr_02800_ksq"}) {
      std::string kind = cb.one("SELECT coalesce((SELECT CASE c.relkind WHEN 'S' THEN 'SEQUENCE' ELSE 'TABLE' END "
                                "FROM pg_class c WHERE c.oid = to_regclass($1) AND c.relowner::regrole::text = $2), "
                                "'')", {b + "." + rel, b}).value_or("");
      if (kind.empty()) continue;
      triggers("DISABLE");
      cb.one("DROP " + kind + " " + b + "." + rel);
      triggers("ENABLE");
    }
    index();
    su.one("SELECT dr_utl.index_adopt()");
  }
  EXPECT_EQ(query("falcon"), "20");
  EXPECT_FALSE(has(s1.log(), "Server failure")) << s1.log();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(s1.wait(), 0);
}

}  // namespace
