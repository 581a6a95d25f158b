// The schema named like the servers' login stands first in a session's
// default search path ("$user"): a user who held it could hand the servers
// a dictionary of his own, a dr$policy whose row for his policy names
// another user's table. The install keeps that name for the servers, and
// the servers' sessions never look there.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fixtures/query/boats.h"
#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Reply;
using pgtest::Role;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string upper(std::string s) {
  for (char &ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return s;
}

// An install into a database where a user could stand in for the servers'
// objects stops and says who: a schema of the login's name that he made
// first, or a right to make objects in public, the dictionary's schema and
// the one the servers' statements search after the catalog. It leaves the
// database as it found it rather than running on.
TEST(LoginSchema, AnInstallStopsWhereAUserCouldStandInForTheServers) {
  if (!getenv("PGHOST")) GTEST_SKIP() << "no database cluster";
  Role bob("bob");
  Conn owner("postgres");  // the database is the servers' login's, as a test's own is
  ASSERT_TRUE(owner.ok());
  const char *u = getenv("PGUSER");
  const std::string login = u ? u : "kestrin";
  struct Case {
    const char *what;
    std::string prepare;  // run by bob, or by the database's owner where marked
    bool byowner;
    std::string said;
  } cases[] = {
      {"a schema of the login's name", "CREATE SCHEMA " + login, false,
       "the schema " + login + " belongs to " + bob.name},
      {"CREATE on public", "GRANT CREATE ON SCHEMA public TO " + bob.name, true,
       "may make objects in schema public: " + bob.name},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = "kt_" + std::to_string(getpid()) + "_preinstall";
    owner.one("DROP DATABASE IF EXISTS " + name);
    owner.one("CREATE DATABASE " + name);
    struct Drop {
      Conn &owner;
      std::string name;
      ~Drop() { PQclear(owner.exec("DROP DATABASE IF EXISTS " + name, {})); }
    } drop{owner, name};
    owner.one("GRANT CREATE ON DATABASE " + name + " TO " + bob.name);
    {
      Conn cb(name, k.byowner ? login : bob.name);
      ASSERT_TRUE(cb.ok());
      cb.one(k.prepare);
    }
    const std::string err = "/tmp/kes-preinstall-" + std::to_string(getpid()) + ".err";
    int rc = std::system(("PGDATABASE=" + name + " " KES_SOURCE_DIR "/db/install >/dev/null 2>" + err).c_str());
    std::stringstream said;
    said << std::ifstream(err).rdbuf();
    std::remove(err.c_str());
    EXPECT_NE(rc, 0) << "the install ran on";
    EXPECT_TRUE(has(said.str(), k.said)) << said.str();
    // Nothing of the database side was made after the check.
    Conn c(name, "postgres");
    EXPECT_EQ(c.one("SELECT count(*) FROM pg_namespace WHERE nspname = 'dispatcher'"), "0");
  }
}

// bob, with CREATE on the database as a user's set-up gives, cannot take
// the login's name once the database side is installed; and where a schema
// of that name is his (one made before an install that did not keep it),
// with a dr$policy whose row for his policy names alice's table, the
// servers read the dictionary's own row and index his notes, nothing of
// alice's.
TEST(LoginSchema, NoUsersSchemaStandsInForTheDictionary) {
  Role alice("alice"), bob("bob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name), admin(db.name, "postgres");
  const std::string login = *c.one("SELECT current_user");
  admin.one("GRANT CREATE ON DATABASE " + db.name + " TO " + bob.name);
  for (const Role *r : {&alice, &bob}) admin.one("CREATE SCHEMA " + r->name + " AUTHORIZATION " + r->name);
  Conn ca(db.name, alice.name), cb(db.name, bob.name);
  ASSERT_TRUE(ca.ok());
  ASSERT_TRUE(cb.ok());
  ca.one("CREATE TABLE " + alice.name + ".docs (id integer PRIMARY KEY, body varchar(200))");
  ca.one("INSERT INTO " + alice.name + ".docs VALUES (1, 'walrus tusk'), (2, 'walrus beach'), (3, 'walrus ice')");
  cb.one("CREATE TABLE " + bob.name + ".notes (id integer PRIMARY KEY, body varchar(200))");
  cb.one("INSERT INTO " + bob.name + ".notes VALUES (7, 'pelican pouch')");
  // Each lets the servers index his own table, in his own schema.
  ca.one("GRANT USAGE, CREATE ON SCHEMA " + alice.name + " TO " + login);
  ca.one("GRANT SELECT ON " + alice.name + ".docs TO " + login);
  cb.one("GRANT USAGE, CREATE ON SCHEMA " + bob.name + " TO " + login);
  cb.one("GRANT SELECT ON " + bob.name + ".notes TO " + login);

  // bob's policy over his own notes, as the dictionary holds it.
  constexpr char kPol[] = "1995";
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
        " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'NOTES', $2, 'NOTES',"
        " 'BODY', 1, 'ID', 2)",
        {kPol, upper(bob.name)});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
        " ($1::integer * 10 + 7, 'NOTES_ENGINE', 7, 1)",
        {kPol});
  c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10 + 7)", {kPol});

  EXPECT_NE(cb.fails("CREATE SCHEMA " + login), "<no error>") << "bob took the servers' login's name";
  // The schema as bob would hold it had he made it first.
  admin.one("ALTER SCHEMA " + login + " OWNER TO " + bob.name);
  cb.one("CREATE TABLE " + login + ".dr$policy (pol_id integer, pol_name varchar(31), pol_owner varchar(31),"
         " pol_tablename varchar(31), pol_text_expr varchar(1999), pol_text_type integer,"
         " pol_key_name varchar(256), pol_key_type integer, pol_ln_name varchar(31), pol_ln_type integer)");
  cb.one("GRANT USAGE ON SCHEMA " + login + " TO PUBLIC");
  cb.one("GRANT SELECT ON " + login + ".dr$policy TO PUBLIC");
  cb.one("INSERT INTO " + login + ".dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
         " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'NOTES', $2, 'DOCS', 'BODY', 1,"
         " 'ID', 2)",
         {kPol, upper(alice.name)});

  pgtest::Server srv;
  setenv("NLS_LANG", boats::kNls, 1);
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(srv.ready()) << srv.out();
  ASSERT_EQ(pgtest::submit(c, 10, {kPol, "1", "1", "C"}, 120).code, 101) << srv.log();
  Reply p = pgtest::submit(c, 11, {kPol, "1", "1", "1", "C"}, 120);
  ASSERT_EQ(p.code, 101) << p.arg(1) << srv.log();
  ASSERT_EQ(pgtest::submit(c, 29, {kPol, "1", "C"}, 120).code, 101) << srv.log();
  // The index lies beside bob's notes, none beside alice's documents.
  const std::string tables = "SELECT count(*) FROM pg_class WHERE relnamespace = $1::regnamespace"
                             " AND relname LIKE 'dr\\_01995\\_%'";
  EXPECT_NE(c.one(tables, {bob.name}), "0");
  EXPECT_EQ(c.one(tables, {alice.name}), "0");
  EXPECT_EQ(pgtest::keysof(c, kPol, "pelican"), "7");
  EXPECT_EQ(pgtest::keysof(c, kPol, "walrus"), "");
}

}  // namespace
