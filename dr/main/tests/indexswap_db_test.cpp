// An owner who swaps the servers' tables of his index for his own, against
// two real veksrv processes: a user owns his schema, and the database lets
// the owner of a schema drop what stands in it. The database side refuses
// his DDL on the index's objects (dropping them, putting tables or views
// of his under their names, renaming the schema); should an administrator
// let it through, every command that changes the index refuses what it
// finds, naming the index as altered under it. His code (triggers,
// row-level security, views) never runs as the servers' login, nothing of
// another user's reaches him, and her index answers as before.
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

TEST(IndexSwap, AnOwnersTablesUnderTheIndexNamesAreNeverTheServers) {
  Role alice("swapalice"), bob("swapbob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  const std::string login = c.one("SELECT current_user").value_or("");
  const std::string a = alice.name, b = bob.name;
  for (const std::string &u : {a, b}) {
    c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
    c.one("SELECT dr_utl.join_user($1)", {u});
  }
  Conn ca(db.name, a), cb(db.name, b);
  ASSERT_TRUE(ca.ok() && cb.ok());
  // Each owner's documents, given to the servers' login for indexing.
  for (auto [cn, u, body] : {std::tuple{&ca, a, std::string("alice private harbour")},
                             std::tuple{&cb, b, std::string("falcon over the hill")}}) {
    cn->one("CREATE SCHEMA " + u);
    cn->one("CREATE TABLE " + u + ".docs (id integer PRIMARY KEY, body text)");
    cn->one("INSERT INTO " + u + ".docs SELECT g, $1 || ' ' || g FROM generate_series(1, 20) g", {body});
    cn->one("GRANT USAGE, CREATE ON SCHEMA " + u + " TO " + login);
    cn->one("GRANT SELECT ON " + u + ".docs TO " + login);
  }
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
  const std::string altered = "the index of policy 2501 was altered under it";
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

  // An administrator lets his DDL through: the servers' hold is what is
  // left.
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
  EXPECT_TRUE(has(dtext, "its owner drops what the servers did not make")) << dtext;
  rebuild();
  EXPECT_EQ(hits(cb, "2501", "falcon"), "20");

  // After end, before a batch of changed rows.
  EXPECT_NE(cb.one("SELECT " + b + ".swap(false)"), "0");
  run("CALL dmlq.queue_change(2501, '1')");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 2501 AND errors LIKE '%" + altered + "%'",
                      "1", 120))
      << logs();
  c.one("DELETE FROM dmlq.queue WHERE pol_id = 2501");
  rebuild();

  // Before an optimisation.
  EXPECT_NE(cb.one("SELECT " + b + ".swap(false)"), "0");
  EXPECT_TRUE(has(cb.fails("CALL dr_opt.optimize(2501, 2, 2, 50, 120)"), altered));
  rebuild();

  // As installed, the database refuses him whatever he tries; a plain
  // count_hits, which holds nothing, reads the index the servers made.
  triggers("ENABLE");
  const std::string only = "only the servers make, change or drop the objects of a text index";
  for (const std::string &sql :
       {"SELECT " + b + ".swap(false)", "SELECT " + b + ".swap(true)",
        "ALTER SCHEMA " + b + " RENAME TO " + b + "_was", "DROP SCHEMA " + b + " CASCADE",
        "CREATE VIEW " + b + ".dr_02501_i1t9 AS SELECT " + b + ".spy('view') AS x"})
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

}  // namespace
