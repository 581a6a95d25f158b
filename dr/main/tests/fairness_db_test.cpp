// One user's slow changed rows on three servers that take changes: the
// others' commands and changed rows are served meanwhile, as if his were
// not there, and his are indexed once they move again.
#include "tests/fixtures/engine/idxfix.h"
#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Role;
using pgtest::Server;
using pgtest::waitrow;

// The advisory key bob's documents wait on while the test holds it.
constexpr char kGate[] = "4242";

// A user with a table of three documents, given to the servers' login for
// indexing as a user does, and his policy 'over' a relation of it.
void owner(Conn &c, const Database &db, const std::string &u, int pol, const std::string &over) {
  const std::string login = c.one("SELECT current_user").value_or("");
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
  c.one("SELECT dr_utl.join_user($1)", {u});
  Conn cu(db.name, u);
  ASSERT_TRUE(cu.ok());
  cu.one("CREATE SCHEMA " + u);
  cu.one("CREATE TABLE " + u + ".docs (id integer PRIMARY KEY, body text, slow boolean NOT NULL DEFAULT false)");
  cu.one("INSERT INTO " + u + ".docs VALUES (1, 'kestrel one'), (2, 'kestrel two'), (3, 'kestrel three')");
  // His documents marked slow wait, as they are read, for the key the test
  // holds (released with the reading transaction): a built-in call, which
  // a view the servers read may make.
  cu.one("CREATE VIEW " + u + ".slowdocs AS SELECT id, body || CASE WHEN slow THEN "
         "pg_advisory_xact_lock_shared(" + kGate + ")::text ELSE '' END AS body FROM " + u + ".docs");
  cu.one("GRANT USAGE ON SCHEMA " + u + " TO " + login);
  cu.one("GRANT SELECT ON " + u + ".docs, " + u + ".slowdocs TO " + login);
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type, "
        "pol_key_name, pol_key_type) VALUES ($1::integer, upper($2), upper($3), upper($2), 'BODY', 8, 'ID', 2)",
        {std::to_string(pol), over, u});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
        "($1::integer * 10, 'E' || $1, 7, 1)",
        {std::to_string(pol)});
  c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10)", {std::to_string(pol)});
  for (const auto &[cmd, args] : std::vector<std::pair<int, std::vector<std::optional<std::string>>>>{
           {10, {std::to_string(pol), "1", "1", "C"}},
           {11, {std::to_string(pol), "1", "1", "1", "C"}},
           {29, {std::to_string(pol), "1", "C"}}})
    ASSERT_EQ(pgtest::submit(cu, cmd, args, 120).code, 101) << cmd;
}

std::string hits(Conn &c, int pol, const std::string &word, int timeout = 30) {
  return pgtest::submit(c, 38, {std::to_string(pol), word}, timeout).arg(3);
}

// Bob's view waits on rows he marks; he changes three of them, each in a
// transaction of its own, so that each is a batch. Two servers take his
// batches and wait; the third is kept for everyone else: alice's count is
// answered and her changed row indexed while his wait. Then they move,
// and his rows are indexed too.
TEST(Fairness, SlowChangesOfOneOwnerLeaveAServerForTheOthers) {
  Role alice("fairalice"), bob("fairbob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name), hold(db.name);
  Server srv[3];
  setenv("NLS_LANG", idxfix::kNls, 1);
  for (Server &s : srv) s.start({"-user", db.user(), "-logfile", s.logpath, "-personality", "DQM"}, db.name);
  unsetenv("NLS_LANG");
  for (Server &s : srv) ASSERT_TRUE(s.ready()) << s.out();
  ASSERT_NO_FATAL_FAILURE(owner(c, db, alice.name, 3000, "docs"));
  ASSERT_NO_FATAL_FAILURE(owner(c, db, bob.name, 3001, "slowdocs"));
  Conn ca(db.name, alice.name), cb(db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());
  ASSERT_EQ(hits(ca, 3000, "kestrel"), "3");

  const std::string waiting =
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND objid = " +
      std::string(kGate);
  hold.one("SELECT pg_advisory_lock(" + std::string(kGate) + ")");
  cb.one("UPDATE " + bob.name + ".docs SET slow = true, body = body || ' zebra'");
  for (int k = 1; k <= 2; ++k) {
    cb.one("CALL dmlq.queue_change(3001, $1)", {std::to_string(k)});
    ASSERT_TRUE(waitrow(c, waiting, std::to_string(k), 60)) << srv[0].log() << srv[1].log() << srv[2].log();
  }
  cb.one("CALL dmlq.queue_change(3001, '3')");

  EXPECT_EQ(hits(ca, 3000, "kestrel", 20), "3");
  ca.one("UPDATE " + alice.name + ".docs SET body = 'osprey two' WHERE id = 2");
  ca.one("CALL dmlq.queue_change(3000, '2')");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3000", "0", 30));
  EXPECT_EQ(hits(ca, 3000, "osprey", 20), "1");
  // Meanwhile bob's two batches still wait, and his third row with them.
  EXPECT_EQ(c.one(waiting), "2");
  EXPECT_EQ(c.one("SELECT state FROM dmlq.queue WHERE pol_id = 3001 AND pkey = '3'"), "Q");

  ASSERT_EQ(hold.one("SELECT pg_advisory_unlock(" + std::string(kGate) + ")"), "t");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3001", "0", 60))
      << c.one("SELECT string_agg(pkey || state || coalesce(errors, ''), ' ') FROM dmlq.queue").value_or("");
  EXPECT_EQ(hits(cb, 3001, "zebra"), "3");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  for (Server &s : srv) EXPECT_EQ(s.wait(), 0) << s.log();
}

}  // namespace
