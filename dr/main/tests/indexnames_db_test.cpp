// The names the servers give an index's objects, as a database keeps them:
// through a dump and a restore into a new database, where every command
// of every index works as built and the owner still may not drop what the
// servers made; and for a policy id of six digits, whose names are its own
// and no other policy's. A restore by the servers' login, which loses the
// database's check of those names, is refused by the servers until the
// install mends it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/query/boats.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;
using Args = std::vector<std::optional<std::string>>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The boats of boats.sql in an owner's own schema, indexed by the servers:
// policy 1900 and, over the same table, the policies of ids, with the same
// preferences. The dictionary rows are the servers' login's to write.
void boatsof(Conn &c, Conn &as, const std::string &owner, const std::vector<std::string> &ids) {
  std::string sql = pgtest::slurp(KES_SOURCE_DIR "/tests/fixtures/query/boats.sql");
  size_t dict = sql.find("INSERT INTO dr$policy");
  ASSERT_NE(dict, std::string::npos);
  std::string mine = sql.substr(0, dict), theirs = sql.substr(dict), up = owner;
  for (char &ch : up) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  auto put = [](std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  put(mine, "qfix", owner);
  put(theirs, "'QFIX'", "'" + up + "'");
  for (auto [conn, text] : {std::pair{&as, &mine}, std::pair{&c, &theirs}}) {
    PGresult *r = PQexec(conn->c, text->c_str());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn->c);
    PQclear(r);
  }
  for (const std::string &id : ids) {
    c.one("INSERT INTO dr$policy SELECT $1::integer, pol_name || $1, pol_owner, pol_tablename, pol_text_expr, "
          "pol_text_type, pol_key_name, pol_key_type FROM dr$policy WHERE pol_id = 1900",
          {id});
    c.one("INSERT INTO dr$policy_preference SELECT $1::integer, ppr_cla_id, ppr_pre_id FROM dr$policy_preference "
          "WHERE ppr_pol_id = 1900",
          {id});
  }
  c.one("SELECT dr_utl.join_user($1)", {owner});
}

bool built(Conn &as, const std::string &id, std::string *why) {
  for (auto [cmd, args] : {std::pair{10, Args{id, "1", "1", "C"}}, std::pair{11, Args{id, "1", "1", "1", "C"}},
                           std::pair{29, Args{id, "1", "C"}}}) {
    Reply r = pgtest::submit(as, cmd, args, 120, why);
    if (r.code != 101) {
      *why += " " + std::to_string(cmd) + ": " + r.arg(1);
      return false;
    }
  }
  return true;
}

std::string hits(Conn &as, const std::string &id, const std::string &query) {
  std::string why;
  Reply r = pgtest::submit(as, 38, {id, query}, 120, &why);
  return r.code == 101 ? r.arg(3) : "error: " + why + r.arg(1);
}

// The owner's boats with their policies (1900 and those of ids), and a
// server of the boats' set over them (personality DQM).
struct IndexNames : ::testing::Test {
  pgtest::Role owner{"ixn"};  // short: OWNER.DR_100000_RDTOPT fits 32 bytes
  pgtest::Database db;
  std::unique_ptr<Conn> c, as;
  pgtest::Server srv;
  std::string why;
  void boats(const std::vector<std::string> &ids) {
    PGTEST_NEED_DB(db);
    c = std::make_unique<Conn>(db.name);
    c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + owner.name);
    as = std::make_unique<Conn>(db.name, owner.name);
    ASSERT_TRUE(as->ok());
    ASSERT_NO_FATAL_FAILURE(boatsof(*c, *as, owner.name, ids));
  }
  void start() {
    boats::start(srv, db);
    ASSERT_TRUE(srv.ready()) << srv.out();
  }
};

// A database made by the test, dropped at its end (the restore's).
struct Scratch {
  std::string name;
  explicit Scratch(const std::string &n) : name(n) {
    Conn admin("postgres", "postgres");
    admin.one("DROP DATABASE IF EXISTS " + name);
    admin.one("CREATE DATABASE " + name + " OWNER " + std::string(getenv("PGUSER") ? getenv("PGUSER") : "kestrin"));
  }
  ~Scratch() {
    Conn admin("postgres", "postgres");
    PQclear(admin.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", {}));
  }
  std::string user() const {
    const char *u = getenv("PGUSER");
    return std::string(u ? u : "kestrin") + "@" + name;
  }
};

// Two built indexes (one with a word list) dumped, while their server
// runs, and restored into a new database of the same cluster, where nobody
// installs anything again: the registry it brings names the running server
// of the first database, which serves no command of this one, so a command
// there is refused at once, naming the server to start, until one is. A
// server there answers count_hits, contains, a highlight and a batch of
// changed rows of each, and the owner's drop of a table of the index, or of
// his schema with it, is refused.
TEST_F(IndexNames, ADumpRestoredIntoANewDatabaseWorksAsBuilt) {
  ASSERT_NO_FATAL_FAILURE(boats({"1901"}));
  // 1900 with a word list, 1901 without.
  c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (19005, 'BOATS_WORDS', 5, 1)");
  c->one("INSERT INTO dr$policy_preference VALUES (1900, 5, 19005)");
  c->one("INSERT INTO dr$preference_attribute VALUES (19005, 'WORD_TABLE', '1', 1), (19005, 'STEMMER', '1', 1)");
  ASSERT_NO_FATAL_FAILURE(start());
  for (const char *id : {"1900", "1901"}) ASSERT_TRUE(built(*as, id, &why)) << id << why << srv.log();
  EXPECT_EQ(hits(*as, "1900", "harbour"), "3");
  EXPECT_EQ(hits(*as, "1900", "$sails"), "2") << srv.log();

  Scratch copy(db.name.substr(0, 40) + "_r");
  std::string dump = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + copy.name + ".dump";
  std::string cmd = "pg_dump -Fc -U postgres -d " + db.name + " -f " + dump + " && pg_restore -U postgres -d " +
                    copy.name + " " + dump + " 2>" + dump + ".err";
  int rc = system(cmd.c_str());
  EXPECT_EQ(rc, 0) << pgtest::slurp(dump + ".err");
  std::remove(dump.c_str());
  std::remove((dump + ".err").c_str());

  Conn rc_(copy.name), ras(copy.name, owner.name);
  ASSERT_TRUE(rc_.ok() && ras.ok());
  EXPECT_EQ(rc_.one("SELECT count(*) FROM draserm.server"), "1");
  const char *login = getenv("PGUSER");
  for (Conn *who : {&rc_, &ras}) {
    Reply none = pgtest::submit(*who, 38, {"1900", "harbour"}, 5, &why);
    EXPECT_EQ(why, std::string("no running server takes command 38: none has the personality Q: start a server "
                               "with Q among the letters of its -personality (veksrv -user ") +
                       (login ? login : "kestrin") + "@" + copy.name + " -personality Q, say)");
  }
  EXPECT_EQ(pgtest::submit(*c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  pgtest::Server there;
  setenv("NLS_LANG", boats::kNls, 1);
  there.start({"-user", copy.user(), "-logfile", there.logpath, "-personality", "DQM"}, copy.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(there.ready()) << there.out();
  Reply t = pgtest::submit(ras, 46, {"0", "RESULT", "1"}, 120, &why);
  ASSERT_EQ(t.code, 101) << why << t.arg(1);
  std::string res = t.arg(4);
  ras.one("CREATE TABLE " + owner.name + ".hits (id integer, \"offset\" integer, length integer, strength integer)");
  ras.one("INSERT INTO " + owner.name + ".boats VALUES (9, 'a blue kayak near the harbour')");
  for (const std::string id : {"1900", "1901"}) {
    EXPECT_EQ(hits(ras, id, "harbour"), "3") << id << there.log();
    Reply r = pgtest::submit(ras, 15, {id, "red | boat", res, "0", "0", "0", "0", "0", std::nullopt, "NULL"}, 120,
                             &why);
    EXPECT_EQ(r.code, 101) << id << why << r.arg(1);
    EXPECT_EQ(ras.one("SELECT count(*) FROM " + res), hits(ras, id, "red | boat")) << id;
    r = pgtest::submit(ras, 16, {id, "harbour", "2", "1", "NULL", "NULL", owner.name + ".hits", "NULL", "NULL",
                                 "NULL"},
                       120, &why);
    EXPECT_EQ(r.code, 101) << id << why << r.arg(1);
    ras.one("CALL dmlq.queue_change($1::integer, '9')", {id});
  }
  EXPECT_EQ(ras.one("SELECT count(*) FROM " + owner.name + ".hits WHERE id = 1"), "2");
  EXPECT_TRUE(pgtest::waitrow(rc_, "SELECT count(*) FROM dmlq.queue", "0", 120)) << there.log();
  for (const std::string id : {"1900", "1901"}) EXPECT_EQ(hits(ras, id, "kayak"), "1") << id << there.log();
  // The word list answers from its restored table.
  EXPECT_EQ(hits(ras, "1900", "$sails"), "2") << there.log();

  // What the servers made is theirs there too.
  const std::string only = "only the servers make, change or drop the objects of a text index";
  for (const std::string &sql : {"DROP TABLE " + owner.name + ".dr_01900_ktb", "DROP TABLE " + owner.name + ".dr_01901_i1t1",
                                 "DROP SCHEMA " + owner.name + " CASCADE"})
    EXPECT_TRUE(has(ras.fails(sql), only)) << sql;
  EXPECT_TRUE(has(ras.fails("DROP OWNED BY " + owner.name + " CASCADE"),
                  "holds the indexes of policies 1900, 1901, which only the servers drop"));
  EXPECT_EQ(hits(ras, "1901", "harbour"), "4");
  EXPECT_FALSE(has(there.log(), "Server failure")) << there.log();
  EXPECT_EQ(pgtest::submit(rc_, 21).code, 101);
  EXPECT_EQ(there.wait(), 0);
}

// A policy id of six digits names its objects with all six: built,
// optimised on two servers (a two-table mode, with its ranges table) and
// queried, it never touches the tables of the policy whose five digits its
// first five are. A drop takes every table of each, and their owner
// leaves.
TEST_F(IndexNames, ASixDigitPolicyIdNamesItsOwnTables) {
  ASSERT_NO_FATAL_FAILURE(boats({"10000", "100000"}));
  ASSERT_NO_FATAL_FAILURE(start());
  pgtest::Server srv2;
  setenv("NLS_LANG", boats::kNls, 1);
  srv2.start({"-user", db.user(), "-logfile", srv2.logpath, "-personality", "D"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(srv2.ready()) << srv2.out();
  Conn &c = *this->c, &as = *this->as;
  for (const char *id : {"10000", "100000"}) ASSERT_TRUE(built(as, id, &why)) << id << why << srv.log();
  auto tables = [&](const std::string &stem) {
    std::string out;
    for (const std::string &t : c.col("SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                      "WHERE n.nspname = '" + owner.name + "' AND relname LIKE '" + stem +
                                      "\\_%' AND relkind = 'r' ORDER BY relname"))
      out += t + " ";
    return out;
  };
  const std::string five = tables("dr_10000");
  EXPECT_TRUE(has(tables("dr_100000"), "dr_100000_ktb")) << tables("dr_100000");
  PGresult *r = as.exec("CALL dr_opt.optimize(100000, 3, 2, 50, 120)", {});
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(as.c) << srv.log() << srv2.log();
  PQclear(r);
  EXPECT_EQ(c.one("SELECT dr_opt.suffix(100000) || dr_opt.suffix(10000)"), "21");
  EXPECT_TRUE(has(tables("dr_100000"), "dr_100000_i1t2 dr_100000_ktb")) << tables("dr_100000");
  EXPECT_TRUE(has(tables("dr_100000"), "dr_100000_rdtopt")) << tables("dr_100000");
  EXPECT_EQ(tables("dr_10000"), five);
  for (const char *id : {"10000", "100000"}) EXPECT_EQ(hits(as, id, "harbour"), "3") << id << srv.log();
  EXPECT_EQ(hits(as, "100000", "red | boat"), hits(as, "10000", "red | boat")) << srv.log();
  // Dropped, nothing of either index stands, the optimisation's ranges
  // included, and their owner leaves with DROP OWNED BY.
  for (const char *id : {"100000", "10000"})
    EXPECT_EQ(pgtest::submit(as, 12, {id, "2"}, 120, &why).code, 101) << id << why << srv.log();
  EXPECT_EQ(c.one("SELECT string_agg(relname, ' ') FROM pg_class WHERE relname LIKE 'dr\\_10000%'"), std::nullopt);
  PGresult *left = as.exec("DROP OWNED BY " + owner.name, {});
  EXPECT_EQ(PQresultStatus(left), PGRES_COMMAND_OK) << PQerrorMessage(as.c);
  PQclear(left);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  EXPECT_EQ(srv2.wait(), 0);
}

// A user who leaves while his index stands: DROP OWNED BY and DROP SCHEMA,
// which would take his schema and the servers' tables in it, fail: his
// DROP OWNED in one line that names the index and says what to send,
// DROP SCHEMA refused by the database without CASCADE, by the servers'
// check with it. A DROP OWNED of a role that owns nothing of an index
// runs, whatever its text says. Once the index is dropped, his objects go.
// Before he leaves, the policy's row is deleted and a new policy made with
// its id: nothing of the old one's runs or preferences stands in its way,
// and it builds with run sequence 1 as the old one did.
TEST_F(IndexNames, AUserWhoLeavesIsToldToDropHisIndexFirst) {
  pgtest::Role carol("ixc");
  ASSERT_NO_FATAL_FAILURE(boats({}));
  ASSERT_NO_FATAL_FAILURE(start());
  Conn &c = *this->c, &as = *this->as;
  ASSERT_TRUE(built(as, "1900", &why)) << why << srv.log();
  // ("cannot drop schema ... because other objects depend on it", or for
  // DROP OWNED "cannot drop desired object(s) because ...")
  const std::string told = "because other objects depend on",
                    mine = "schema " + owner.name + " of " + owner.name + " holds the index of policy 1900, which only "
                           "the servers drop: its owner drops the index first (CALL dispatcher.submit(12, '1900', ";
  for (auto [sql, says] : {std::pair{"DROP OWNED BY " + owner.name, mine},
                           std::pair{"DROP OWNED BY " + owner.name + " CASCADE", mine},
                           std::pair{"DROP SCHEMA " + owner.name, told},
                           std::pair{"DROP SCHEMA IF EXISTS " + owner.name + " RESTRICT", told}}) {
    PGresult *r = as.exec(sql, {});
    const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    EXPECT_TRUE(m && has(m, says)) << sql << ": " << (m ? m : "<no error>");
    if (says == mine) {
      EXPECT_EQ(PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL), nullptr) << sql;
    }
    PQclear(r);
  }
  EXPECT_TRUE(has(as.fails("DROP SCHEMA " + owner.name + " CASCADE"),
                  "only the servers make, change or drop the objects of a text index"));
  Conn cc(db.name, carol.name);
  ASSERT_TRUE(cc.ok());
  cc.one("DROP OWNED BY " + carol.name + " /* " + owner.name + " asked for this, DROP SCHEMA " + owner.name +
         " too */");
  EXPECT_EQ(hits(as, "1900", "harbour"), "3");
  EXPECT_EQ(pgtest::submit(as, 12, {"1900", "2"}, 120, &why).code, 101) << why;
  c.one("CREATE TEMP TABLE old AS SELECT * FROM dr$policy WHERE pol_id = 1900");
  c.one("CREATE TEMP TABLE ties AS SELECT * FROM dr$policy_preference WHERE ppr_pol_id = 1900");
  c.one("DELETE FROM dr$policy WHERE pol_id = 1900");
  EXPECT_EQ(c.one("SELECT count(*) FROM dr$text_index_log WHERE txil_pol_id = 1900"), "0");
  EXPECT_EQ(c.one("SELECT count(*) FROM dr$policy_preference WHERE ppr_pol_id = 1900"), "0");
  c.one("INSERT INTO dr$policy SELECT * FROM old");
  c.one("INSERT INTO dr$policy_preference SELECT * FROM ties");
  EXPECT_TRUE(built(as, "1900", &why)) << why << srv.log();
  EXPECT_EQ(hits(as, "1900", "harbour"), "3");
  EXPECT_EQ(pgtest::submit(as, 12, {"1900", "1"}, 120, &why).code, 101) << why;
  as.one("DROP OWNED BY " + owner.name);
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_namespace WHERE nspname = $1", {owner.name}), "0");
  c.one("DELETE FROM dr$policy WHERE pol_id = 1900");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// A dump restored by the servers' login (--no-owner) or as it (--role)
// loses the event triggers, which only a superuser makes, and leaves the
// administrator's routines the login's. A server there refuses to start,
// naming the triggers and db/install; db/install brings them back and says
// what it mended, a new user can then be joined, and a server starts. The
// registry the dump holds (a server registered with a session of the first
// database, which lives on) is the first database's: the install removes
// it.
TEST(IndexGuard, ARestoreByTheLoginIsMendedByTheInstall) {
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  const std::string login = getenv("PGUSER") ? getenv("PGUSER") : "kestrin";
  const std::string dump = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + db.name + ".dump";
  Conn first(db.name);
  first.one("INSERT INTO draserm.server (name, mbox, audsid, person_mask, backend_pid, backend_login, backend_start)"
            " SELECT 'DRSRV_900', 'DRMBOX_900', 900, 'DQM', a.pid, a.usesysid, a.backend_start"
            " FROM pg_stat_activity a WHERE a.pid = pg_backend_pid()");
  ASSERT_EQ(system(("pg_dump -Fc -U postgres -d " + db.name + " -f " + dump).c_str()), 0);
  const struct {
    std::string suffix, restore;
  } ways[] = {{"_n", "pg_restore --no-owner -d "}, {"_r", "pg_restore -U postgres --role=" + login + " -d "}};
  for (const auto &w : ways) {
    SCOPED_TRACE(w.restore);
    pgtest::Role eve("grd" + w.suffix);
    Scratch copy(db.name.substr(0, 40) + w.suffix);
    // It fails on the triggers, and goes on.
    EXPECT_NE(system((w.restore + copy.name + " " + dump + " 2>/dev/null").c_str()), 0);
    Conn cc(copy.name);
    ASSERT_TRUE(cc.ok());
    EXPECT_EQ(cc.one("SELECT count(*) FROM pg_event_trigger"), "0");
    EXPECT_EQ(cc.one("SELECT count(*) FROM draserm.server"), "1");

    pgtest::Server refused;
    refused.start({"-user", copy.user(), "-logfile", refused.logpath}, copy.name);
    EXPECT_EQ(refused.wait(), 3) << refused.log();
    EXPECT_TRUE(has(refused.log(), "DRG-11103: the database's check of DDL under the servers' names is missing or "
                                   "disabled (event triggers kes_index_drop, kes_index_ddl): an "
                                   "administrator runs db/install to make it again\n"))
        << refused.log();
    EXPECT_FALSE(has(refused.log(), "Server startup completed")) << refused.log();
    // Whoever started it reads why on its standard error too.
    EXPECT_TRUE(has(refused.out(), "veksrv: DRG-11103: the database's check of DDL under the servers' names is "
                                   "missing or disabled"))
        << refused.out();

    const std::string err = dump + ".err";
    EXPECT_EQ(system(("PGDATABASE=" + copy.name + " " KES_SOURCE_DIR "/db/install 2>" + err).c_str()), 0);
    std::string said = pgtest::slurp(err);
    std::remove(err.c_str());
    for (const char *f : {"dr_utl.join_user(text)", "dr_utl.session_id()", "dr_utl.session_live(text)"})
      EXPECT_TRUE(has(said, std::string("mended: ") + f + " was owned by " + login + ", now by postgres")) << said;
    EXPECT_TRUE(has(said, "(kes_index_drop, kes_index_owned, kes_index_ddl): made again")) << said;
    EXPECT_EQ(cc.one("SELECT count(*) FROM pg_event_trigger WHERE evtenabled = 'O'"), "3");
    EXPECT_EQ(cc.one("SELECT count(*) FROM draserm.server"), "0");
    cc.one("SELECT dr_utl.join_user($1)", {eve.name});
    EXPECT_EQ(cc.one("SELECT pg_has_role(current_user, $1, 'MEMBER')", {eve.name}), "t");

    pgtest::Server there;
    there.start({"-user", copy.user(), "-logfile", there.logpath}, copy.name);
    ASSERT_TRUE(there.ready()) << there.log();
    EXPECT_EQ(pgtest::submit(cc, 21).code, 101);
    EXPECT_EQ(there.wait(), 0);
  }
  std::remove(dump.c_str());
}

// The block of db/README.md that gives users their schemas and objects
// back after a restore by the servers' login, as it stands: its indented
// lines after the paragraph that holds anchor. Empty when it is not there.
std::string readmeblock(const std::string &anchor) {
  std::string readme = pgtest::slurp(KES_SOURCE_DIR "/db/README.md");
  size_t at = readme.find(anchor);
  if (at != std::string::npos) at = readme.find("\n\n    ", at);
  if (at == std::string::npos) return "";
  std::string block;
  std::istringstream in(readme.substr(at + 2));
  for (std::string line; std::getline(in, line) && line.rfind("    ", 0) == 0;) block += line.substr(4) + "\n";
  return block;
}

// A dump of a database where an owner's policies stand built, one with a
// word table under a name of its own (TABLE_NAME) and one without, beside
// a user who never used the servers (his schema, a table with a serial
// key, a function, a view, a type), restored by the servers' login with
// --no-owner and as it with --role, each mended by db/README.md's block
// as it stands and db/install: every index answers, through the word
// table too, which stays the login's; the owner and the other user insert
// into their own tables and call their own function; the install has
// nothing left to name. The word table handed to its owner as an older
// block did is named by the install and by every command of its policy
// with what mends it, which does.
TEST(IndexGuard, TheReadmeRestoreBlockLeavesEveryIndexWorking) {
  pgtest::Role maria("rsm"), plain("rsp", "");
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  const std::string login = getenv("PGUSER") ? getenv("PGUSER") : "kestrin";
  std::string up = maria.name, why;
  for (char &ch : up) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  {
    Conn admin(db.name, "postgres"), c(db.name);
    for (const std::string *r : {&maria.name, &plain.name}) {
      admin.one("GRANT CREATE ON DATABASE " + db.name + " TO " + *r);
      Conn as(db.name, *r);
      ASSERT_TRUE(as.ok());
      as.one("CREATE SCHEMA " + *r);
    }
    Conn m(db.name, maria.name), p(db.name, plain.name);
    m.one("CREATE TABLE " + maria.name + ".mail (id integer PRIMARY KEY, body text)");
    m.one("INSERT INTO " + maria.name + ".mail VALUES (1, 'Your license expires in May.'), "
          "(2, 'The licence was renewed.'), (3, 'Lessons start in June.')");
    for (const std::string &sql : {"CREATE TABLE " + plain.name + ".t (id serial PRIMARY KEY, v text)",
                                   "CREATE FUNCTION " + plain.name + ".f() RETURNS integer LANGUAGE sql AS 'SELECT 7'",
                                   "CREATE VIEW " + plain.name + ".v AS SELECT * FROM " + plain.name + ".t",
                                   "CREATE TYPE " + plain.name + ".mood AS ENUM ('calm')"})
      p.one(sql);
    c.one("SELECT dr_utl.join_user($1)", {maria.name});
    for (const char *id : {"1950", "1951"})
      c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type, "
            "pol_key_name, pol_key_type) VALUES ($1::integer, 'MAIL' || $1, $2, 'MAIL', 'BODY', 8, 'ID', 2)",
            {id, up});
    c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (19505, 'MAIL_WORDS', 5, 1)");
    c.one("INSERT INTO dr$preference_attribute VALUES (19505, 'WORD_TABLE', '1', 1), "
          "(19505, 'TABLE_NAME', 'words', 1)");
    c.one("INSERT INTO dr$policy_preference VALUES (1950, 5, 19505)");
    pgtest::Server srv;
    srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    for (const char *id : {"1950", "1951"}) ASSERT_TRUE(built(m, id, &why)) << id << why << srv.log();
    EXPECT_EQ(hits(m, "1950", "?lisense"), "3") << srv.log();
    EXPECT_EQ(pgtest::submit(c, 21).code, 101);
    EXPECT_EQ(srv.wait(), 0);
  }
  const std::string dump = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + db.name + ".dump";
  ASSERT_EQ(system(("pg_dump -Fc -U postgres -d " + db.name + " -f " + dump).c_str()), 0);
  const std::string block = readmeblock("Given to its user, such a word table");
  ASSERT_TRUE(has(block, "DO $$") && has(block, "END $$;")) << block;
  const std::string script = dump + ".sql";
  std::ofstream(script) << block;
  const struct {
    std::string suffix, restore;
  } ways[] = {{"_n", "pg_restore --no-owner -d "}, {"_r", "pg_restore -U postgres --role=" + login + " -d "}};
  for (const auto &w : ways) {
    SCOPED_TRACE(w.restore);
    Scratch copy(db.name.substr(0, 40) + w.suffix);
    // (it fails on the event triggers, and for --role on what the login
    // may not give, and goes on)
    system((w.restore + copy.name + " " + dump + " >/dev/null 2>&1").c_str());
    Conn cc(copy.name), admin(copy.name, "postgres");
    ASSERT_TRUE(cc.ok());
    EXPECT_EQ(admin.one("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = $1", {plain.name}), login);
    EXPECT_EQ(system(("psql -X -q -v ON_ERROR_STOP=1 -U postgres -d " + copy.name + " -f " + script).c_str()), 0);
    const std::string err = dump + ".err";
    EXPECT_EQ(system(("PGDATABASE=" + copy.name + " " KES_SOURCE_DIR "/db/install 2>" + err).c_str()), 0);
    std::string said = pgtest::slurp(err);
    std::remove(err.c_str());
    EXPECT_FALSE(has(said, "schemas named for a role")) << said;
    EXPECT_FALSE(has(said, "the word table")) << said;
    EXPECT_FALSE(has(said, "not the servers'")) << said;
    EXPECT_EQ(admin.one("SELECT string_agg(c.relname || ' ' || pg_get_userbyid(c.relowner), ', ' ORDER BY c.relname) "
                        "FROM pg_class c WHERE c.relnamespace = $1::regnamespace AND c.relname IN ('mail', 'words')",
                        {maria.name}),
              "mail " + maria.name + ", words " + login);
    EXPECT_EQ(admin.one("SELECT count(*) FROM pg_shdepend d JOIN pg_database b ON b.oid = d.dbid "
                        "WHERE b.datname = current_database() AND d.deptype = 'o' AND d.refobjid = $1::regrole",
                        {plain.name}),
              "6");  // the schema, t, its sequence, f, v, mood

    pgtest::Server there;
    there.start({"-user", copy.user(), "-logfile", there.logpath, "-personality", "DQM"}, copy.name);
    ASSERT_TRUE(there.ready()) << there.log();
    Conn m(copy.name, maria.name), p(copy.name, plain.name);
    ASSERT_TRUE(m.ok() && p.ok());
    m.one("INSERT INTO " + maria.name + ".mail VALUES (4, 'A quiet silence.')");
    EXPECT_EQ(p.one("INSERT INTO " + plain.name + ".t (v) VALUES ('mine') RETURNING id"), "1");
    EXPECT_EQ(p.one("SELECT " + plain.name + ".f()"), "7");
    EXPECT_EQ(p.one("SELECT count(*) FROM " + plain.name + ".v"), "1");
    EXPECT_EQ(hits(m, "1950", "?lisense"), "3") << there.log();
    EXPECT_EQ(hits(m, "1950", "!license"), "3") << there.log();
    EXPECT_EQ(hits(m, "1951", "renewed"), "1") << there.log();

    if (w.suffix == "_n") {
      // The word table given to its owner, as the block of an older
      // README did: the install and every command of the policy say what
      // mends it, and it does.
      const std::string table = maria.name + ".words", mends = "ALTER TABLE " + table + " OWNER TO " + login;
      admin.one("ALTER TABLE " + table + " OWNER TO " + maria.name);
      EXPECT_EQ(system(("PGDATABASE=" + copy.name + " " KES_SOURCE_DIR "/db/install 2>" + err).c_str()), 0);
      said = pgtest::slurp(err);
      std::remove(err.c_str());
      EXPECT_TRUE(has(said, "the word table " + table + " of policy 1950, which the servers made, is " + maria.name +
                                "'s now")) << said;
      EXPECT_TRUE(has(said, "(" + mends + ")")) << said;
      EXPECT_FALSE(has(said, "their owners drop them")) << said;
      Reply r = pgtest::submit(m, 38, {"1950", "?lisense"}, 120, &why);
      EXPECT_EQ(r.code, 102);
      EXPECT_TRUE(has(r.arg(1), "DRG-10580: the index of policy 1950 cannot be used: its word table " + table + " is " +
                                    maria.name + "'s: if the servers made it, an administrator gives it back (" +
                                    mends + "); else " + maria.name + " drops it"))
          << r.arg(1);
      admin.one(mends);
      EXPECT_EQ(hits(m, "1950", "?lisense"), "3") << there.log();
    }
    EXPECT_EQ(pgtest::submit(cc, 21).code, 101);
    EXPECT_EQ(there.wait(), 0);
  }
  std::remove(script.c_str());
  std::remove(dump.c_str());
}

}  // namespace
