// Servers are shared: no owner's slow or stuck work, nor several owners'
// together, takes every server. A batch of changed rows that waits for a
// lock gives its server back and comes out again later; work that runs an
// owner's code holds at most the servers less one, and no owner more than
// his share; the last server free answers short commands. Others'
// queries are answered and their changed rows indexed meanwhile, and the
// slow work is done once it moves again.
#include "tests/fixtures/engine/idxfix.h"
#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Database;
using pgtest::Role;
using pgtest::Server;
using pgtest::waitrow;

// A user with a table of three documents, given to the servers' login for
// indexing as a user does. Each document reads through its gate, as a
// view the servers read may (built-in calls only): a gate k above 0 waits,
// as the document is read, for the advisory key k, which the test holds;
// one below 0 computes (tries the key -k again and again) until the test
// lets go of that key, the sign it gives. The views docsv (each row its
// own gate) and p1 .. p6 (the gate of the policy, from his table gates)
// are what his policies read.
std::string gated(const std::string &g) {
  return "CASE WHEN " + g + " > 0 THEN pg_advisory_xact_lock_shared(" + g + ")::text WHEN " + g +
         " < 0 THEN (WITH RECURSIVE w(n) AS (SELECT 0 UNION ALL SELECT w.n + 1 FROM w WHERE NOT "
         "pg_try_advisory_xact_lock_shared(-(" + g + ")) AND pg_sleep(0.01) IS NOT NULL) "
         "SELECT left(max(n)::text, 0) FROM w) ELSE '' END";
}

void user(Conn &c, const Database &db, const std::string &u) {
  const std::string login = c.one("SELECT current_user").value_or("");
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
  c.one("SELECT dr_utl.join_user($1)", {u});
  Conn cu(db.name, u);
  ASSERT_TRUE(cu.ok());
  cu.one("CREATE SCHEMA " + u);
  cu.one("CREATE TABLE " + u + ".docs (id integer PRIMARY KEY, body text, gate integer NOT NULL DEFAULT 0)");
  cu.one("INSERT INTO " + u + ".docs VALUES (1, 'kestrel one'), (2, 'kestrel two'), (3, 'kestrel three')");
  cu.one("CREATE TABLE " + u + ".gates (n integer PRIMARY KEY, k integer NOT NULL)");
  cu.one("CREATE VIEW " + u + ".docsv AS SELECT id, body || " + gated("gate") + " AS body FROM " + u + ".docs");
  cu.one("GRANT USAGE ON SCHEMA " + u + " TO " + login);
  cu.one("GRANT SELECT ON " + u + ".docs, " + u + ".docsv, " + u + ".gates TO " + login);
  for (int n = 1; n <= 6; ++n) {
    std::string v = u + ".p" + std::to_string(n);
    std::string g = "coalesce((SELECT g.k FROM " + u + ".gates g WHERE g.n = " + std::to_string(n) + "), 0)";
    cu.one("CREATE VIEW " + v + " AS SELECT id, body || " + gated(g) + " AS body FROM " + u + ".docs");
    cu.one("GRANT SELECT ON " + v + " TO " + login);
  }
}

// User u's policy pol over a relation of his, begun, and populated and
// ended unless begin only.
void policy(Conn &c, const Database &db, const std::string &u, int pol, const std::string &over,
            bool beginonly = false) {
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type, "
        "pol_key_name, pol_key_type) VALUES ($1::integer, 'P' || $1, upper($2), upper($3), 'BODY', 8, 'ID', 2)",
        {std::to_string(pol), u, over});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
        "($1::integer * 10, 'E' || $1, 7, 1)",
        {std::to_string(pol)});
  c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10)", {std::to_string(pol)});
  Conn cu(db.name, u);
  std::vector<std::pair<int, std::vector<std::optional<std::string>>>> steps = {
      {10, {std::to_string(pol), "1", "1", "C"}},
      {11, {std::to_string(pol), "1", "1", "1", "C"}},
      {29, {std::to_string(pol), "1", "C"}}};
  if (beginonly) steps.resize(1);
  for (const auto &[cmd, args] : steps) ASSERT_EQ(pgtest::submit(cu, cmd, args, 120).code, 101) << cmd;
}

std::string hits(Conn &c, int pol, const std::string &word, int timeout = 30) {
  return pgtest::submit(c, 38, {std::to_string(pol), word}, timeout).arg(3);
}

// A changed row of u's policy: its body, and its gate.
void change(Conn &cu, const std::string &u, int pol, int id, const std::string &body, int gate = 0) {
  cu.one("UPDATE " + u + ".docs SET body = $1, gate = $2::integer WHERE id = $3::integer",
         {body, std::to_string(gate), std::to_string(id)});
  cu.one("CALL dmlq.queue_change($1::integer, $2)", {std::to_string(pol), std::to_string(id)});
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr char kGaveBack[] = "it gives its server back";

// The servers and users of a test: the bound a batch may wait for a lock
// set to nothing, so that a batch that waits gives its server back at the
// first look at it.
struct Site {
  Database db;
  std::unique_ptr<Conn> c;
  std::vector<std::unique_ptr<Server>> srv;
  void start(int n) {
    c = std::make_unique<Conn>(db.name);
    c->one("UPDATE dr_utl.setting SET value = '0' WHERE name = 'LOCK_WAIT'");
    // (the readings the tests hold last as long as the test holds them, on
    // however busy a machine, not the administrator's time-out)
    c->one("UPDATE dr_utl.setting SET value = '0' WHERE name = 'CALL_TIMEOUT'");
    setenv("NLS_LANG", idxfix::kNls, 1);
    for (int i = 0; i < n; ++i) {
      srv.push_back(std::make_unique<Server>());
      srv.back()->start({"-user", db.user(), "-logfile", srv.back()->logpath, "-personality", "DQM"}, db.name);
    }
    unsetenv("NLS_LANG");
    for (auto &s : srv) ASSERT_TRUE(s->ready()) << s->out();
  }
  std::string log() const {
    std::string all;
    for (auto &s : srv) all += s->log();
    return all;
  }
  void stop() {
    for (size_t i = 0; i < srv.size(); ++i) EXPECT_EQ(pgtest::submit(*c, 21).code, 101);
    for (auto &s : srv) EXPECT_EQ(s->wait(), 0) << s->log();
  }
};

// Bob's changed rows wait while the test holds an advisory key his
// documents wait for; he changes three of them, each in a transaction of
// its own. His batches give their servers back rather than hold them:
// alice's count is answered and her changed row indexed while his wait.
// Then they move, and his rows are indexed too, each once.
TEST(Fairness, SlowChangesOfOneOwnerLeaveAServerForTheOthers) {
  Role alice("fairalice"), bob("fairbob");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(3));
  Conn &c = *site.c;
  Conn hold(site.db.name);
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, alice.name));
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, bob.name));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3000, "docs"));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, bob.name, 3001, "docsv"));
  Conn ca(site.db.name, alice.name), cb(site.db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());
  ASSERT_EQ(hits(ca, 3000, "kestrel"), "3");

  hold.one("SELECT pg_advisory_lock(4242)");
  for (int k = 1; k <= 3; ++k) change(cb, bob.name, 3001, k, "kestrel zebra", 4242);
  ASSERT_TRUE(pgtest::until([&] { return site.log().find(kGaveBack) != std::string::npos; }, 60))
      << site.log();

  EXPECT_EQ(hits(ca, 3000, "kestrel", 20), "3");
  change(ca, alice.name, 3000, 2, "osprey two");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3000", "0", 30));
  EXPECT_EQ(hits(ca, 3000, "osprey", 20), "1");
  // Meanwhile bob's rows still wait, none of them set aside.
  EXPECT_EQ(c.one("SELECT count(*) FROM dmlq.queue WHERE pol_id = 3001 AND state IN ('Q', 'I')"), "3");

  ASSERT_EQ(hold.one("SELECT pg_advisory_unlock(4242)"), "t");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3001", "0", 60))
      << c.one("SELECT string_agg(pkey || state || coalesce(errors, ''), ' ') FROM dmlq.queue").value_or("");
  EXPECT_EQ(hits(cb, 3001, "zebra"), "3");
  EXPECT_EQ(hits(cb, 3001, "kestrel"), "3");
  site.stop();
}

// Two servers, what a small site runs. An administrator holds bob's
// policy A's key table (a backup, say): A's batches wait for it, give
// their server back and come out again later, so that bob's policy B and
// alice's changes are indexed, and alice's count answered, while it is
// held. Once it goes, A's changes are indexed, each once and in order
// (the second change of a key after the first). A batch that computes for
// long keeps its server instead: alice's count is answered meanwhile, and
// her change indexed once it is done. Bob reads why his changes wait.
TEST(Fairness, ABatchWaitingForALockGivesItsServerBack) {
  Role alice("glalice"), bob("glbob");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(2));
  Conn &c = *site.c;
  Conn hold(site.db.name);
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, alice.name));
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, bob.name));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3100, "docs"));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, bob.name, 3101, "docs"));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, bob.name, 3102, "docsv"));
  Conn ca(site.db.name, alice.name), cb(site.db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());

  hold.one("BEGIN");
  hold.one("LOCK TABLE " + bob.name + ".dr_03101_ktb IN SHARE MODE");
  change(cb, bob.name, 3101, 1, "zebra one");
  change(cb, bob.name, 3101, 1, "yak one");
  ASSERT_TRUE(pgtest::until([&] { return site.log().find(kGaveBack) != std::string::npos; }, 60))
      << site.log();
  change(cb, bob.name, 3102, 2, "heron two");
  EXPECT_EQ(hits(ca, 3100, "kestrel", 20), "3");
  change(ca, alice.name, 3100, 2, "osprey two");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id IN (3100, 3102)", "0", 30))
      << site.log();
  EXPECT_EQ(hits(ca, 3100, "osprey", 20), "1");
  EXPECT_EQ(hits(cb, 3102, "heron", 20), "1");
  // A's rows wait, their tries not counted, and bob reads why.
  EXPECT_EQ(c.one("SELECT count(*) || ' ' || (max(tries) <= 1) FROM dmlq.queue "
                  "WHERE pol_id = 3101 AND state IN ('Q', 'I')"),
            "2 true");
  EXPECT_TRUE(waitrow(cb, "SELECT count(*) FROM dmlq.my_changes WHERE pol_id = 3101 AND key = '1' "
                          "AND waiting LIKE 'waited % ms for a lock that another session holds%' "
                          "AND out_again > now()",
                      "2", 30));
  hold.one("COMMIT");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3101", "0", 60)) << site.log();
  EXPECT_EQ(hits(cb, 3101, "yak"), "1");
  EXPECT_EQ(hits(cb, 3101, "zebra"), "0");
  EXPECT_EQ(hits(cb, 3101, "kestrel"), "2");
  // A batch given back is no failure: nothing of it is logged as one.
  std::string log = site.log();
  EXPECT_EQ(log.find("DRG-10572"), std::string::npos) << log;
  EXPECT_EQ(log.find("canceling statement"), std::string::npos) << log;

  // Computing for long, a batch keeps its server: the other one answers
  // alice's count, and her change waits for it (one server is all that
  // users' code may hold of two).
  int gaveback = count(log, kGaveBack);
  hold.one("SELECT pg_advisory_lock(7)");
  change(cb, bob.name, 3102, 3, "ibis three", -7);
  ASSERT_TRUE(waitrow(c, "SELECT state FROM dmlq.queue WHERE pol_id = 3102", "I", 30));
  EXPECT_EQ(hits(ca, 3100, "kestrel", 20), "2");
  change(ca, alice.name, 3100, 1, "puffin one");
  EXPECT_EQ(c.one("SELECT state FROM dmlq.queue WHERE pol_id = 3100"), "Q");
  hold.one("SELECT pg_advisory_unlock(7)");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << site.log();
  EXPECT_EQ(hits(ca, 3100, "puffin", 20), "1");
  EXPECT_EQ(hits(cb, 3102, "ibis", 20), "1");
  EXPECT_EQ(count(site.log(), kGaveBack), gaveback);
  site.stop();
}

// Three servers. Bob, carol and dave each have a batch over a view that
// waits for a lock the test holds, then one that computes for long; bob
// sends three populates over such views. Each time alice's count is
// answered, and her change indexed: while the batches wait (they give
// their servers back), once the ones computing are done, and while bob's
// populates run (alone with such work he holds one server of the two it
// may take, and a populate is never cut short for waiting).
TEST(Fairness, UsersCodeLeavesAServerForOthers) {
  Role alice("ucalice"), bob("ucbob"), carol("uccarol"), dave("ucdave");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(3));
  Conn &c = *site.c;
  Conn hold(site.db.name);
  const std::vector<std::string> others = {bob.name, carol.name, dave.name};
  for (const std::string &u : {alice.name, bob.name, carol.name, dave.name})
    ASSERT_NO_FATAL_FAILURE(user(c, site.db, u));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3200, "docs"));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(policy(c, site.db, others[i], 3201 + i, "docsv"));
  for (int n = 1; n <= 6; ++n)
    ASSERT_NO_FATAL_FAILURE(policy(c, site.db, bob.name, 3210 + n, "p" + std::to_string(n), true));
  Conn ca(site.db.name, alice.name), cb(site.db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());
  auto as = [&](const std::string &u) { return std::make_unique<Conn>(site.db.name, u); };
  const std::string mine = "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3200";

  // Three owners' batches wait for a lock.
  hold.one("SELECT pg_advisory_lock(4343)");
  for (int i = 0; i < 3; ++i) change(*as(others[i]), others[i], 3201 + i, 1, "zebra one", 4343);
  ASSERT_TRUE(pgtest::until([&] { return site.log().find(kGaveBack) != std::string::npos; }, 60))
      << site.log();
  EXPECT_EQ(hits(ca, 3200, "kestrel", 20), "3");
  change(ca, alice.name, 3200, 1, "osprey one");
  EXPECT_TRUE(waitrow(c, mine, "0", 30)) << site.log();
  EXPECT_EQ(hits(ca, 3200, "osprey", 20), "1");
  hold.one("SELECT pg_advisory_unlock(4343)");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << site.log();

  // Three owners' batches compute for long: two servers are theirs, the
  // third answers alice's count; her change waits for one of theirs.
  hold.one("SELECT pg_advisory_lock(21)");
  for (int i = 0; i < 3; ++i) change(*as(others[i]), others[i], 3201 + i, 2, "ibis two", -21);
  ASSERT_TRUE(waitrow(c, "SELECT count(DISTINCT sid) FROM dmlq.queue WHERE state = 'I'", "2", 30));
  EXPECT_EQ(hits(ca, 3200, "kestrel", 20), "2");
  change(ca, alice.name, 3200, 2, "puffin two");
  EXPECT_EQ(c.one("SELECT state FROM dmlq.queue WHERE pol_id = 3200"), "Q");
  hold.one("SELECT pg_advisory_unlock(21)");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << site.log();
  EXPECT_EQ(hits(ca, 3200, "puffin", 20), "1");

  // Bob's three populates, first over views that wait for locks, then
  // over views that compute for long: alone with such work, he holds one
  // of the two servers it may take, and the other is left for the next
  // owner: alice's count is answered and her change indexed while his
  // populate runs, and his second runs once his first is done.
  for (bool computes : {false, true}) {
    int first = computes ? 4 : 1;
    for (int n = first; n < first + 3; ++n)
      cb.one("INSERT INTO " + bob.name + ".gates VALUES ($1::integer, $2::integer)",
             {std::to_string(n), std::to_string(computes ? -(30 + n) : 4400 + n)});
    for (int n = first; n < first + 3; ++n)
      hold.one("SELECT pg_advisory_lock($1::integer)", {std::to_string(computes ? 30 + n : 4400 + n)});
    std::vector<int> pops;
    for (int n = first; n < first + 3; ++n)
      pops.push_back(pgtest::post(cb, 11, {std::to_string(3210 + n), "1", "1", "1", "C"}));
    ASSERT_TRUE(waitrow(c, "SELECT count(*) FROM dispatcher.message WHERE command = 11 AND state = 'S'", "1", 30));
    EXPECT_EQ(hits(ca, 3200, "kestrel", 20), computes ? "0" : "1");
    change(ca, alice.name, 3200, 3, computes ? "gannet three" : "egret three");
    EXPECT_TRUE(waitrow(c, mine, "0", 30)) << site.log();
    EXPECT_EQ(hits(ca, 3200, computes ? "gannet" : "egret", 20), "1");
    EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE command = 11 AND state = 'S'"), "1");
    for (int k = first; k < first + 3; ++k)
      hold.one("SELECT pg_advisory_unlock($1::integer)", {std::to_string(computes ? 30 + k : 4400 + k)});
    for (int id : pops) EXPECT_EQ(pgtest::await(cb, id, 60).code, 101);
  }
  site.stop();
}

// A batch of several changed rows that waits for a lock gives its server
// back whole: five changes of three keys, queued in one transaction so
// that one batch takes them all, held on a lock past LOCK_WAIT. Every row
// goes back each time, no try counted, none set aside, and nothing fails
// in the servers; also while no pause can be noted (the batch then comes
// out again at once). Once the lock goes, each key's last change is
// indexed, once.
TEST(Fairness, ABatchOfSeveralRowsGivenBackLosesNone) {
  Role alice("gsalice");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(2));
  Conn &c = *site.c;
  Conn hold(site.db.name);
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, alice.name));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3300, "docs"));
  Conn ca(site.db.name, alice.name);
  ASSERT_TRUE(ca.ok());
  const std::string rows = "SELECT count(*) || ' ' || count(*) FILTER (WHERE tries <= 1) || ' ' || "
                           "count(*) FILTER (WHERE state = 'X') FROM dmlq.queue WHERE pol_id = 3300";

  for (bool noted : {true, false}) {
    if (!noted) c.one("ALTER TABLE dmlq.paused ADD CONSTRAINT never CHECK (waits < 0) NOT VALID");
    int before = count(site.log(), kGaveBack);
    hold.one("BEGIN");
    hold.one("LOCK TABLE " + alice.name + ".dr_03300_ktb IN SHARE MODE");
    ca.one("BEGIN");
    const char *words[] = {"zebra", "yak", "heron", "ibis", "puffin"};
    const int keys[] = {1, 2, 1, 3, 1};
    for (int i = 0; i < 5; ++i)
      change(ca, alice.name, 3300, keys[i], std::string(words[i]) + (noted ? " one" : " two"));
    ca.one("COMMIT");
    ASSERT_TRUE(pgtest::until([&] { return count(site.log(), kGaveBack) >= before + 2; }, 60)) << site.log();
    EXPECT_EQ(c.one(rows), "5 5 0") << noted;
    hold.one("COMMIT");
    if (!noted) c.one("ALTER TABLE dmlq.paused DROP CONSTRAINT never");
    EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3300", "0", 60))
        << c.one("SELECT string_agg(pkey || state || coalesce(errors, ''), ' ') FROM dmlq.queue").value_or("");
  }
  for (const char *w : {"puffin", "yak", "ibis", "two"}) EXPECT_EQ(hits(ca, 3300, w), w[0] == 't' ? "3" : "1") << w;
  for (const char *w : {"zebra", "heron", "kestrel", "one"}) EXPECT_EQ(hits(ca, 3300, w), "0") << w;
  std::string log = site.log();
  EXPECT_EQ(log.find("internal error"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot affect row a second time"), std::string::npos) << log;
  site.stop();
}

// Two servers that answer queries, one of them building bob's index (a
// populate over a view that waits for a lock the test holds): the other
// answers alice's gettab, contains and count. A query with a structured
// condition runs its user's code and waits for the build.
TEST(Fairness, TwoQueryServersAnswerWhileOneBuilds) {
  Role alice("tqalice"), bob("tqbob");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(2));
  Conn &c = *site.c;
  Conn hold(site.db.name);
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, alice.name));
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, bob.name));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3400, "docs"));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, bob.name, 3401, "p1", true));
  Conn ca(site.db.name, alice.name), cb(site.db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());
  cb.one("INSERT INTO " + bob.name + ".gates VALUES (1, 4501)");
  hold.one("SELECT pg_advisory_lock(4501)");
  int pop = pgtest::post(cb, 11, {"3401", "1", "1", "1", "C"});
  ASSERT_TRUE(waitrow(c, "SELECT state FROM dispatcher.message WHERE id = $1", "S", 30, {std::to_string(pop)}));
  pgtest::Reply t = pgtest::submit(ca, 46, {"0", "RESULT", "1"}, 20);
  ASSERT_EQ(t.code, 101) << t.arg(1);
  const std::string res = t.arg(4);
  for (int k = 0; k < 3; ++k) {
    pgtest::Reply q = pgtest::submit(ca, 15, {"3400", "kestrel", res, "0", "0", "0", "0", "0",
                                              std::nullopt, "NULL"}, 20);
    EXPECT_EQ(q.code, 101) << q.arg(1);
    EXPECT_EQ(hits(ca, 3400, "kestrel", 20), "3");
  }
  // (a count sent after it is answered first: the look passed it)
  int cond = pgtest::post(ca, 15, {"3400", "kestrel", res, "0", "0", "0", "0", "0", std::nullopt, "ID > 1"});
  EXPECT_EQ(hits(ca, 3400, "kestrel", 20), "3");
  EXPECT_EQ(c.one("SELECT state FROM dispatcher.message WHERE id = $1", {std::to_string(cond)}), "Q");
  hold.one("SELECT pg_advisory_unlock(4501)");
  EXPECT_EQ(pgtest::await(cb, pop, 60).code, 101);
  EXPECT_EQ(pgtest::await(ca, cond, 60).code, 101);
  site.stop();
}

// A user's sleeps are his own work, under the room's rules: bob's sleep
// on every one of three servers holds one of them, and alice's change is
// indexed meanwhile; she reads why a change waits while his work holds
// the servers her changes may take.
TEST(Fairness, ASleepTakesNoMoreThanItsShare) {
  Role alice("slalice"), bob("slbob");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(3));
  Conn &c = *site.c;
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, alice.name));
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, bob.name));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3500, "docs"));
  Conn ca(site.db.name, alice.name), cb(site.db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());
  std::vector<int> naps;
  for (int k = 0; k < 3; ++k) naps.push_back(pgtest::post(cb, 200, {"600"}));
  ASSERT_TRUE(waitrow(c, "SELECT count(*) FROM dispatcher.message WHERE command = 200 AND state = 'S'", "1", 30));
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE command = 200 AND state = 'S'"), "1");
  change(ca, alice.name, 3500, 1, "osprey one");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3500", "0", 30)) << site.log();
  EXPECT_EQ(hits(ca, 3500, "osprey", 20), "1");
  for (int id : naps) cb.one("CALL dispatcher.interrupt($1::integer)", {std::to_string(id)});
  for (int id : naps) pgtest::await(cb, id, 60);
  site.stop();
}

// Three servers, bob's slow changes (each read through a view that
// computes until the test lets it go), queued one transaction each: alone,
// he holds one server with them, and alice's change, made while they run,
// is indexed within seconds.
TEST(Fairness, AnotherOwnersSlowBatchesLeaveHimHisShare) {
  Role alice("shalice"), bob("shbob");
  Site site;
  PGTEST_NEED_DB(site.db);
  ASSERT_NO_FATAL_FAILURE(site.start(3));
  Conn &c = *site.c;
  Conn hold(site.db.name);
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, alice.name));
  ASSERT_NO_FATAL_FAILURE(user(c, site.db, bob.name));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, alice.name, 3600, "docs"));
  ASSERT_NO_FATAL_FAILURE(policy(c, site.db, bob.name, 3601, "docsv"));
  Conn ca(site.db.name, alice.name), cb(site.db.name, bob.name);
  ASSERT_TRUE(ca.ok() && cb.ok());
  hold.one("SELECT pg_advisory_lock(61)");
  change(cb, bob.name, 3601, 1, "ibis one", -61);
  ASSERT_TRUE(waitrow(c, "SELECT state FROM dmlq.queue WHERE pol_id = 3601", "I", 30));
  change(cb, bob.name, 3601, 2, "ibis two", -61);
  change(cb, bob.name, 3601, 3, "ibis three", -61);
  change(ca, alice.name, 3600, 1, "osprey one");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 3600", "0", 15)) << site.log();
  EXPECT_EQ(c.one("SELECT count(DISTINCT sid) FROM dmlq.queue WHERE state = 'I'"), "1");
  EXPECT_TRUE(waitrow(cb, "SELECT count(*) FROM dmlq.my_changes WHERE state = 'queued' "
                          "AND waiting LIKE 'waiting for a server: 1 of the 3 servers%'",
                      "2", 15));
  hold.one("SELECT pg_advisory_unlock(61)");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << site.log();
  EXPECT_EQ(hits(cb, 3601, "ibis", 20), "3");
  EXPECT_EQ(hits(ca, 3600, "osprey", 20), "1");
  site.stop();
}

}  // namespace
