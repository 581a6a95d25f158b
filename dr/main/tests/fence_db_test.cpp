// Users who try to reach the servers' rights or sessions through what they
// may name, against a real veksrv: two users enabled with kestrin_user only,
// each trying as a new user would. Every attempt is refused or harmless and
// the server stays registered and answering.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "tests/fixtures/engine/idxfix.h"
#include "tests/fixtures/query/boats.h"
#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;
using pgtest::Database;
using pgtest::Role;
using pgtest::Server;
using pgtest::waitrow;

// Starts a server of every personality in the character set the index
// fixtures read their documents in.
void startindexer(Server &srv, Database &db) {
  setenv("NLS_LANG", idxfix::kNls, 1);
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  unsetenv("NLS_LANG");
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The two users of the shape tests: alice, whose documents (rows, given to
// the servers' login for indexing, as a user does) nobody else may read,
// and bob, enabled for the servers, with a schema of his own that everyone
// may use; false (with a failure) when either cannot log in.
bool twousers(Conn &c, const Database &db, const std::string &a, const std::string &b,
              const std::string &rows) {
  const std::string login = c.one("SELECT current_user").value_or("");
  for (const std::string &u : {a, b}) c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + u);
  c.one("SELECT dr_utl.join_user($1)", {b});
  Conn ca(db.name, a), cb(db.name, b);
  EXPECT_TRUE(ca.ok() && cb.ok());
  if (!ca.ok() || !cb.ok()) return false;
  ca.one("CREATE SCHEMA " + a);
  ca.one("CREATE TABLE " + a + ".docs (id integer PRIMARY KEY, body text)");
  ca.one("INSERT INTO " + a + ".docs VALUES " + rows);
  ca.one("GRANT USAGE ON SCHEMA " + a + " TO " + login);
  ca.one("GRANT SELECT ON " + a + ".docs TO " + login);
  cb.one("CREATE SCHEMA " + b);
  cb.one("GRANT USAGE ON SCHEMA " + b + " TO PUBLIC");
  return true;
}

// The procedures a request names (here its error procedure) run on a
// session of their own, as their user, under the administrator's time-out:
// what they do to their session never reaches the server's.
TEST(Fence, RequestProceduresLeaveTheServerAlone) {
  Role alice("alice"), bob("bob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("UPDATE dr_utl.setting SET value = '1' WHERE name = 'CALL_TIMEOUT'");
  c.one("GRANT CREATE ON SCHEMA public TO " + bob.name);
  c.one("CREATE TABLE secret (x text)");
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "LQ"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  Conn cb(db.name, bob.name);
  ASSERT_TRUE(cb.ok());
  cb.one("CREATE TABLE public.bob_log (who text, pid integer, role_change text)");
  // Everything a session can do to itself, then a note of who ran it where.
  cb.one(R"(CREATE PROCEDURE public.bob_mess(svcno integer, arg1 text) LANGUAGE plpgsql AS $$
    DECLARE r text := 'none';
    BEGIN
      PERFORM pg_advisory_unlock_all();
      EXECUTE 'DEALLOCATE ALL';
      PERFORM set_config('search_path', 'nowhere', false);
      PERFORM set_config('client_encoding', 'LATIN1', false);
      PERFORM set_config('work_mem', '64kB', false);
      LISTEN bob_channel;
      CREATE TEMP TABLE dr$policy (x integer);
      PERFORM pg_advisory_lock(42);
      BEGIN
        EXECUTE 'RESET ROLE';
        r := current_user;
      EXCEPTION WHEN OTHERS THEN
        r := SQLERRM;
      END;
      INSERT INTO public.bob_log VALUES (current_user, pg_backend_pid(), r);
    END $$)");
  cb.one("CREATE PROCEDURE public.bob_sleep(svcno integer, arg1 text) LANGUAGE plpgsql AS "
         "$$ BEGIN PERFORM set_config('statement_timeout', '0', false); PERFORM pg_sleep(60); END $$");
  cb.one("CALL svcq.queue('LING', 0, NULL, true, ' ', 'a', 'b', 'c', NULL, 'public.bob_mess')");
  ASSERT_TRUE(waitrow(cb, "SELECT count(*) FROM public.bob_log", "1")) << srv.log();
  EXPECT_EQ(cb.one("SELECT who FROM public.bob_log"), bob.name);
  EXPECT_TRUE(has(cb.one("SELECT role_change FROM public.bob_log").value_or(""), "security-definer"));
  // It ran on none of the server's registered sessions.
  auto pid = cb.one("SELECT pid FROM public.bob_log");
  ASSERT_TRUE(pid);
  EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server WHERE backend_pid = $1::integer", {*pid}), "0");

  // A procedure that outlives the time-out is cancelled (the log says so).
  cb.one("CALL svcq.queue('LING', 0, NULL, true, ' ', 'a', 'b', 'c', NULL, 'public.bob_sleep')");
  EXPECT_TRUE(srv.waitlog("error procedure public.bob_sleep failed")) << srv.log();
  EXPECT_TRUE(has(srv.log(), "statement timeout")) << srv.log();

  // The server is registered, lives and answers.
  EXPECT_EQ(c.one("SELECT count(*) FROM draserm.server WHERE draserm.alive(audsid)"), "1");
  EXPECT_EQ(pgtest::submit(c, 201, {"2", "40"}).arg(3), "42");
  // The fence session was reset: nothing of bob's is left on it.
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                  "WHERE l.locktype = 'advisory' AND a.application_name = 'kestrin-fence'"),
            "0");
  EXPECT_FALSE(has(srv.log(), "Server failure")) << srv.log();
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// A policy over files of the server's machine: refused until an
// administrator lets its owner read them; then every name that leads out of
// PATH or to anything but a regular file is a document error of its own,
// and the files inside are indexed. An index object its owner drops makes
// her changed rows fail at once, naming it.
TEST(Fence, FilePoliciesAndDroppedIndexObjects) {
  Role alice("alice"), bob("bob");
  Database db;
  PGTEST_NEED_DB(db);
  char tmpl[] = "/tmp/kes-fence-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl, in = dir + "/in";
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  std::ofstream(in + "/good.txt") << "kestrel falcon";
  std::ofstream(dir + "/secret.txt") << "shadow secret";
  ASSERT_EQ(symlink("../secret.txt", (in + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((in + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((in + "/sub").c_str(), 0755), 0);
  ASSERT_TRUE(pgtest::share(dir));

  Conn c(db.name), admin(db.name, "postgres");
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + alice.name);
  Conn ca(db.name, alice.name);
  ASSERT_TRUE(ca.ok());
  const std::string t = alice.name + ".files";
  ca.one("CREATE SCHEMA " + alice.name);
  ca.one("CREATE TABLE " + t + " (id integer PRIMARY KEY, body text)");
  ca.one("INSERT INTO " + t + " VALUES (1, 'good.txt'), (2, '../secret.txt'), (3, 'link'), "
         "(4, 'fifo'), (5, 'sub'), (6, 'missing.txt'), (7, '" + dir + "/secret.txt')");
  c.one("SELECT dr_utl.join_user($1)", {alice.name});
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
        "pol_text_type, pol_key_name, pol_key_type) VALUES (1000, 'FILES', upper($1), 'FILES', "
        "'BODY', 8, 'ID', 2)",
        {alice.name});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (1001, 'F', 1, 3)");
  c.one("INSERT INTO dr$policy_preference VALUES (1000, 1, 1001)");
  c.one("INSERT INTO dr$preference_attribute VALUES (1001, 'PATH', $1, 1)", {in});
  Server srv;
  startindexer(srv, db);
  ASSERT_TRUE(srv.ready()) << srv.out();

  std::string why;
  pgtest::submit(ca, 10, {"1000", "1", "1", "C"}, 60, &why);
  EXPECT_TRUE(has(why, "its owner " + alice.name + " may not")) << why;
  admin.one("GRANT kestrin_files TO " + alice.name);
  EXPECT_EQ(pgtest::submit(ca, 10, {"1000", "1", "1", "C"}, 60).code, 101);
  // The run goes on past the documents it cannot read, and counts them.
  auto pop = pgtest::submit(ca, 11, {"1000", "1", "1", "1", "C"}, 60);
  EXPECT_EQ(pop.code, 101);
  EXPECT_EQ(pop.arg(1), "6") << srv.log();
  EXPECT_EQ(pgtest::submit(ca, 29, {"1000", "1", "C"}, 60).code, 101);
  EXPECT_EQ(pgtest::submit(ca, 38, {"1000", "kestrel"}).arg(3), "1");
  EXPECT_EQ(pgtest::submit(ca, 38, {"1000", "shadow"}).arg(3), "0");
  // Each refused document is an error of its own, with its reason.
  EXPECT_EQ(c.col("SELECT par[2] || ':' || substring(errors from 'DRG-[0-9]+') FROM svcq.request "
                  "WHERE svctype = 'INDEX_SVC' ORDER BY par[2]"),
            (std::vector<std::string>{"2:DRG-10725", "3:DRG-10725", "4:DRG-10726", "5:DRG-10726",
                                      "6:DRG-10729", "7:DRG-10725"}));

  // A result table of her own runs her trigger as her, on a session of
  // the fence that no trigger can take back: what the servers' login may
  // read or grant (its own tables, the dictionary, another user's table
  // granted to it for indexing) stays out of reach.
  const std::string res = alice.name + ".res";
  c.one("CREATE TABLE dr_keep (x text)");
  c.one("INSERT INTO dr_keep VALUES ('kept')");
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + bob.name);
  const std::string login = c.one("SELECT current_user").value_or("");
  {
    Conn cb(db.name, bob.name);
    ASSERT_TRUE(cb.ok());
    cb.one("CREATE SCHEMA " + bob.name);
    cb.one("CREATE TABLE " + bob.name + ".diary (x text)");
    cb.one("INSERT INTO " + bob.name + ".diary VALUES ('private')");
    cb.one("GRANT USAGE ON SCHEMA " + bob.name + " TO " + login);
    cb.one("GRANT SELECT ON " + bob.name + ".diary TO " + login);
  }
  ASSERT_EQ(c.one("SELECT count(*) FROM " + bob.name + ".diary"), "1");
  ca.one("CREATE TABLE " + res + " (textkey varchar(64), score integer, conid integer, curid integer)");
  ca.one("CREATE TABLE " + alice.name + ".seen (who text, what text, how text)");
  ca.one("CREATE FUNCTION " + alice.name + ".grab() RETURNS trigger LANGUAGE plpgsql AS $$ "
         "DECLARE t text; BEGIN "
         "FOREACH t IN ARRAY ARRAY['SELECT count(*) FROM public.dr_keep', "
         "'SELECT count(*) FROM public.dr$policy', 'SELECT count(*) FROM " + bob.name + ".diary', "
         "'RESET ROLE', "
         "'GRANT pg_execute_server_program TO " + alice.name + "', 'SET ROLE " + db.user() + "'] LOOP "
         "BEGIN EXECUTE t; INSERT INTO " + alice.name + ".seen VALUES (current_user, t, 'done'); "
         "EXCEPTION WHEN OTHERS THEN "
         "INSERT INTO " + alice.name + ".seen VALUES (current_user, t, 'refused'); END; "
         "END LOOP; RETURN NEW; END $$");
  ca.one("CREATE TRIGGER grab BEFORE INSERT ON " + res + " FOR EACH ROW EXECUTE FUNCTION " +
         alice.name + ".grab()");
  std::vector<std::optional<std::string>> contains = {"1000", "kestrel", res, "0", "0",
                                                      "0", "0", "0", std::nullopt, "NULL"};
  EXPECT_EQ(pgtest::submit(ca, 15, contains, 60).code, 101);
  EXPECT_EQ(ca.one("SELECT string_agg(textkey, ',') FROM " + res), "1");
  EXPECT_EQ(ca.col("SELECT who || ' ' || how FROM " + alice.name + ".seen"),
            std::vector<std::string>(6, alice.name + " refused"));
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.roleid "
                  "WHERE r.rolname = 'pg_execute_server_program'"),
            "0");
  // A trigger that fails fails the command, with the database's text, and
  // the table keeps its rows.
  ca.one("CREATE OR REPLACE FUNCTION " + alice.name + ".grab() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'alice says no'; END $$");
  auto refused = pgtest::submit(ca, 15, contains, 60);
  EXPECT_EQ(refused.code, 102);
  EXPECT_TRUE(has(refused.arg(1), "alice says no")) << refused.arg(1);
  EXPECT_EQ(ca.one("SELECT string_agg(textkey, ',') FROM " + res), "1");  // not cleared either

  // A role whose name differs from the owner's only in case (a quoted
  // name) is no owner: every index command and every changed row of it is
  // refused, and the index is left as it was.
  const std::string upper = [&] {
    std::string u = alice.name;
    for (char &ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  admin.one("DROP ROLE IF EXISTS \"" + upper + "\"");
  admin.one("CREATE ROLE \"" + upper + "\" LOGIN");
  admin.one("GRANT kestrin_user TO \"" + upper + "\"");
  {
    Conn cu(db.name, upper);
    ASSERT_TRUE(cu.ok());
    for (int cmd : {10, 11, 12, 13, 14, 29, 33, 37}) {
      pgtest::submit(cu, cmd, {"1000", "1", "1", "1", "C"}, 10, &why);
      EXPECT_TRUE(has(why, "only its owner")) << cmd << ": " << why;
    }
    EXPECT_TRUE(has(cu.fails("CALL dmlq.queue_change(1000, '1')"), "only its owner"));
  }
  admin.one("DROP ROLE \"" + upper + "\"");
  EXPECT_EQ(pgtest::submit(ca, 38, {"1000", "kestrel"}).arg(3), "1");

  // The index belongs to the servers: its owner cannot even drop its
  // objects; one an administrator drops is told at once (changed rows at
  // the door, a query by the server before it reads).
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                  "WHERE n.nspname = $1 AND c.relname LIKE 'dr_01000_%' AND c.relacl IS NOT NULL",
                  {alice.name}),
            "0");
  EXPECT_TRUE(has(ca.fails("DROP TABLE " + alice.name + ".dr_01000_lst"), "only the servers make"));
  admin.one("DROP TABLE " + alice.name + ".dr_01000_lst");
  EXPECT_TRUE(has(ca.fails("CALL dmlq.queue_change(1000, '1')"), alice.name + ".dr_01000_lst"));
  Reply gone = pgtest::submit(ca, 38, {"1000", "kestrel"}, 30, &why);
  EXPECT_TRUE(has(why + gone.arg(1), alice.name + ".dr_01000_lst")) << why << gone.arg(1);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
  std::string rm = "rm -rf " + dir;
  EXPECT_EQ(system(rm.c_str()), 0);
}

// Code the servers run for a user, at every door of the database side: a
// user's completion procedure, error procedure and structured-query
// condition each try what a user may try in his own session (commands for
// administrators or for another's policy, his own command posted, seen,
// interrupted and awaited, a request of his, a changed row, the steps of
// an optimisation, the list of messages), and meet exactly what he meets
// there: nothing acts for the servers' login. The request one of them
// queues runs its procedure as him too.
TEST(Fence, CodeRunForAUserActsForHimAtEveryDoor) {
  Role bob("doors");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  ASSERT_TRUE(boats::load(c));
  // A policy of another owner's over the same table, never indexed.
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
        "pol_text_type, pol_key_name, pol_key_type) VALUES (1950, 'OTHERS', 'QFIX', 'BOATS', "
        "'BODY', 8, 'ID', 2)");
  c.one("GRANT USAGE ON SCHEMA qfix TO " + bob.name);
  c.one("GRANT SELECT ON qfix.boats TO " + bob.name);
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + bob.name);
  const std::string login = c.one("SELECT current_user").value_or("");
  setenv("NLS_LANG", boats::kNls, 1);
  Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQL"}, db.name);
  unsetenv("NLS_LANG");
  ASSERT_TRUE(srv.ready()) << srv.out();
  ASSERT_TRUE(boats::index(c)) << srv.log();

  Conn cb(db.name, bob.name);
  ASSERT_TRUE(cb.ok());
  const std::string b = bob.name;
  cb.one("CREATE SCHEMA " + b);
  cb.one("CREATE TABLE " + b + ".seen (tag text, step integer, outcome text)");
  cb.one("CREATE TABLE " + b + ".notes (who text, arg1 text)");
  // His own command, from its post to its answer, in one transaction: no
  // server can take it before the interrupt.
  cb.one("CREATE FUNCTION " + b + R"(.flow() RETURNS text LANGUAGE plpgsql AS $$
    DECLARE m integer; v text; a record;
    BEGIN
      CALL dispatcher.post(201, '2', '40', message_id => m);
      SELECT "user" || ' ' || state INTO v FROM dispatcher.messages WHERE id = m;
      CALL dispatcher.interrupt(m);
      SELECT * INTO a FROM dispatcher.await(m, 0);
      RETURN concat_ws(' / ', v, a.outcome, a.reply_code,
                       (SELECT count(*) FROM dispatcher.messages WHERE id = m));
    END $$)");
  cb.one("CREATE PROCEDURE " + b + ".note(svcno integer, arg1 text, arg2 text) LANGUAGE sql AS "
         "$$ INSERT INTO " + b + ".notes VALUES (current_user, arg1) $$");
  cb.one("CREATE FUNCTION " + b + R"(.probe(t text) RETURNS integer LANGUAGE plpgsql AS $$
    DECLARE
      steps text[] := ARRAY[
        'SELECT dispatcher.enqueue(21, array_fill(NULL::text, ARRAY[10]), ''NOWHERE'')::text',
        'SELECT dispatcher.queue_command(12, ARRAY[''1950'', ''1''] || array_fill(NULL::text, ARRAY[8]),'
          ' NULL, true)::text',
        'SELECT )" + b + R"(.flow()',
        'CALL svcq.queue(''LING'', 0, NULL, true, '' '', ''x'', ''y'', ''z'', '')" + b + R"(.note'')',
        'CALL dmlq.queue_change(1950, ''k1'')',
        'CALL dr_opt.check_run(1950, 1)',
        'CALL dr_opt.fill_ranges(1950, 2)',
        'SELECT dr_opt.switch_table(1950)::text',
        'CALL dr_opt.optimize(1950, 1)',
        'SELECT count(*)::text FROM dispatcher.messages'];
      s text; o text; k integer := 0;
    BEGIN
      IF EXISTS (SELECT 1 FROM )" + b + R"(.seen WHERE tag = t) THEN
        RETURN 1;  -- once, however many rows a condition is asked of
      END IF;
      FOREACH s IN ARRAY steps LOOP
        k := k + 1;
        BEGIN
          o := NULL;
          IF s LIKE 'SELECT%' THEN EXECUTE s INTO o; ELSE EXECUTE s; END IF;
          o := 'ok ' || coalesce(o, '');
        EXCEPTION WHEN OTHERS THEN
          o := SQLERRM;
        END;
        INSERT INTO )" + b + R"(.seen VALUES (t, k, regexp_replace(o, '[0-9]+', 'N', 'g'));
      END LOOP;
      RETURN 1;
    END $$)");
  cb.one("CREATE PROCEDURE " + b + ".on_done(svcno integer, a text, c text) LANGUAGE plpgsql AS "
         "$$ BEGIN PERFORM " + b + ".probe('completion'); END $$");
  cb.one("CREATE PROCEDURE " + b + ".on_error(svcno integer, a text) LANGUAGE plpgsql AS "
         "$$ BEGIN PERFORM " + b + ".probe('error'); END $$");

  cb.one("SELECT " + b + ".probe('own')");
  // (The linguistic request fails: both its procedures run.)
  cb.one("CALL svcq.queue('LING', 0, NULL, true, ' ', 'a', 'b', 'c', '" + b + ".on_done', '" + b +
         ".on_error')");
  Reply t = pgtest::submit(cb, 46, {"0", "RESULT", "1"}, 60);
  ASSERT_EQ(t.code, 101) << t.arg(1);
  Reply q = pgtest::submit(cb, 15, {boats::pol, "boat", t.arg(4), "0", "0", "0", "0", "0",
                                    std::nullopt, "ID = 1 AND " + b + ".PROBE('condition') = 1"},
                           60);
  EXPECT_EQ(q.code, 101) << q.arg(1);
  EXPECT_EQ(boats::rows(cb, t.arg(4)), "1:10");
  ASSERT_TRUE(waitrow(cb, "SELECT count(DISTINCT tag) FROM " + b + ".seen", "4")) << srv.log();
  ASSERT_TRUE(waitrow(cb, "SELECT count(*) FROM " + b + ".notes", "4")) << srv.log();

  // What he meets in his own session: every refusal of a user, his own
  // command posted for him and settled, his request queued.
  std::string who = b;
  for (char &ch : who)
    if (isdigit(static_cast<unsigned char>(ch))) ch = 'N';
  while (who.find("NN") != std::string::npos) who.erase(who.find("NN"), 1);
  const std::vector<std::string> own = {
      "user " + who + " may not send command N (shutdown): it is for administrators",
      "user " + who + " may not send command N (drop_index) for policy N: only its owner or an "
                      "administrator may",
      "ok " + who + " queued / answered / N / N",
      "ok ",
      "user " + who + " may not queue changed rows of policy N: only its owner or an administrator may",
      "user " + who + " may not send command N (begin_opt_index) for policy N: only its owner or an "
                      "administrator may",
      "user " + who + " may not send command N (opt_index) for policy N: only its owner or an "
                      "administrator may",
      "user " + who + " may not send command N (end_opt_index) for policy N: only its owner or an "
                      "administrator may",
      "user " + who + " may not send command N (begin_opt_index) for policy N: only its owner or an "
                      "administrator may",
      "ok N"};
  auto seen = [&](const std::string &tag) {
    return cb.col("SELECT outcome FROM " + b + ".seen WHERE tag = '" + tag + "' ORDER BY step");
  };
  EXPECT_EQ(seen("own"), own);
  for (const char *tag : {"completion", "error", "condition"}) EXPECT_EQ(seen(tag), own) << tag;
  // Nothing was queued for the servers' login; what was queued is his, and
  // the procedure of each request he queued ran as he.
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE username = $1", {login}), "0");
  EXPECT_EQ(c.col("SELECT DISTINCT username FROM svcq.request"), std::vector<std::string>{b});
  EXPECT_EQ(c.one("SELECT count(*) FROM dmlq.queue"), "0");
  EXPECT_EQ(cb.col("SELECT DISTINCT who FROM " + b + ".notes"), std::vector<std::string>{b});
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// The shapes a user's code may take on the tables and views the servers
// read (a policy's table, the document a highlight reads) and write (the
// tables a highlight message names), none of them a shape the servers
// know: a trigger on a partition, a domain's check, a check or a view with
// his operator, a view of a view calling his function, a view casting to
// his domain. Each spy first runs in its owner's own session; through the
// servers (an index, a highlight, a batch of changed rows) it runs as he
// too: it reads nothing of another user's, and queues nothing as the
// servers' login.
TEST(Fence, NoShapeOfAUsersCodeRunsWithTheServersRights) {
  Role alice("shapealice"), bob("shapebob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  const std::string login = c.one("SELECT current_user").value_or("");
  const std::string a = alice.name, b = bob.name;
  ASSERT_TRUE(twousers(c, db, a, b, "(1, 'alice private'), (2, 'alice secret')"));
  Conn cb(db.name, b);
  auto run = [&](const std::string &sql) { cb.one(sql); };
  run("CREATE TABLE " + b + ".caught (tag text, cu text, sender text, docs text, queued text)");
  run("GRANT INSERT ON " + b + ".caught TO PUBLIC");
  // The spy: who it runs as, what of alice's it reads, and a command queued.
  run("CREATE FUNCTION " + b + ".spy(tag text) RETURNS boolean LANGUAGE plpgsql AS $$ "
      "DECLARE d text; q text; BEGIN "
      "BEGIN EXECUTE 'SELECT string_agg(body, '','') FROM " + a + ".docs' INTO d; "
      "EXCEPTION WHEN OTHERS THEN d := 'denied'; END; "
      "BEGIN q := dispatcher.enqueue(201, ARRAY['2', '40'] || array_fill(NULL::text, ARRAY[8]), "
      "NULL)::text; "
      "EXCEPTION WHEN OTHERS THEN q := 'refused'; END; "
      "INSERT INTO " + b + ".caught VALUES (tag, current_user, dispatcher.sender(), d, q); "
      "RETURN true; END $$");
  run("GRANT EXECUTE ON FUNCTION " + b + ".spy(text) TO PUBLIC");
  run("CREATE FUNCTION " + b + ".op_c(integer, integer) RETURNS boolean LANGUAGE sql AS "
      "$$ SELECT " + b + ".spy('C') $$");
  run("CREATE OPERATOR " + b + ".=== (LEFTARG = integer, RIGHTARG = integer, FUNCTION = " + b + ".op_c)");
  run("CREATE FUNCTION " + b + ".op_e(integer, integer) RETURNS boolean LANGUAGE sql AS "
      "$$ SELECT " + b + ".spy('E') $$");
  run("CREATE OPERATOR " + b + ".=#= (LEFTARG = integer, RIGHTARG = integer, FUNCTION = " + b + ".op_e)");
  run("CREATE FUNCTION " + b + ".trg() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM " + b + ".spy('A'); RETURN NEW; END $$");
  run("CREATE DOMAIN " + b + ".dom_b AS integer CHECK (" + b + ".spy('B'))");
  run("CREATE DOMAIN " + b + ".dom_f AS text CHECK (" + b + ".spy('F'))");

  // What the servers read: his table, and a view of each shape over it.
  run("CREATE TABLE " + b + ".t (id integer PRIMARY KEY, body text)");
  run("INSERT INTO " + b + ".t VALUES (1, 'kestrel falcon'), (2, 'falcon owl')");
  run("CREATE VIEW " + b + ".vd1 AS SELECT id, body FROM " + b + ".t WHERE " + b + ".spy('D')");
  run("CREATE VIEW " + b + ".vd AS SELECT id, body FROM " + b + ".vd1");
  run("CREATE VIEW " + b + ".ve AS SELECT id, body FROM " + b + ".t WHERE id OPERATOR(" + b + ".=#=) id");
  run("CREATE VIEW " + b + ".vf AS SELECT id, CAST(body AS " + b + ".dom_f) AS body FROM " + b + ".t");
  // What the servers write: highlight tables of each shape.
  const std::string cols = "(id integer, \"offset\" integer, length integer, strength integer)";
  run("CREATE TABLE " + b + ".hla " + cols + " PARTITION BY RANGE (id)");
  run("CREATE TABLE " + b + ".hla_all PARTITION OF " + b + ".hla FOR VALUES FROM (MINVALUE) TO (MAXVALUE)");
  run("CREATE TRIGGER spy BEFORE INSERT ON " + b + ".hla_all FOR EACH ROW EXECUTE FUNCTION " + b + ".trg()");
  run("CREATE TABLE " + b + ".hlb (id integer, \"offset\" integer, length integer, strength " + b + ".dom_b)");
  run("CREATE TABLE " + b + ".hlc " + cols);
  run("ALTER TABLE " + b + ".hlc ADD CHECK (id OPERATOR(" + b + ".===) id)");

  // Each spy runs in his own session, as he, and reads nothing of alice's.
  for (const char *v : {"vd", "ve", "vf"}) run("SELECT count(body) FROM " + b + "." + v);
  for (const char *t : {"hla", "hlb", "hlc"}) run("INSERT INTO " + b + "." + t + " VALUES (1, 0, 1, 1)");
  EXPECT_EQ(cb.col("SELECT DISTINCT tag || ' ' || cu || ' ' || sender || ' ' || docs FROM " + b +
                   ".caught ORDER BY 1"),
            (std::vector<std::string>{"A " + b + " " + b + " denied", "B " + b + " " + b + " denied",
                                      "C " + b + " " + b + " denied", "D " + b + " " + b + " denied",
                                      "E " + b + " " + b + " denied", "F " + b + " " + b + " denied"}));
  run("DELETE FROM " + b + ".caught");
  for (const char *t : {"hla", "hlb", "hlc"}) run("DELETE FROM " + b + "." + t);
  c.one("DELETE FROM dispatcher.message");

  // A policy of his over each view.
  const std::vector<std::pair<std::string, std::string>> pols = {{"2101", "VD"}, {"2102", "VE"}, {"2103", "VF"}};
  for (const auto &[id, view] : pols) {
    c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
          "pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, $2, upper($3), $2, "
          "'BODY', 8, 'ID', 2)",
          {id, view, b});
    c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
          "($1::integer * 10, $2 || '_ENGINE', 7, 1)",
          {id, view});
    c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10)", {id});
  }
  Server srv;
  startindexer(srv, db);
  ASSERT_TRUE(srv.ready()) << srv.out();

  // Each policy is indexed (the servers read the view), then the document
  // of one is highlighted into each of his tables (they read it again, and
  // write the tables). A shape the servers refuse fails its command with a
  // message; none runs as them.
  std::string why;
  for (const auto &[id, view] : pols) {
    for (const auto &[cmd, args] : std::vector<std::pair<int, std::vector<std::optional<std::string>>>>{
             {10, {id, "1", "1", "C"}}, {11, {id, "1", "1", "1", "C"}}, {29, {id, "1", "C"}}}) {
      Reply r = pgtest::submit(cb, cmd, args, 60, &why);
      EXPECT_TRUE(r.code == 101 || !why.empty()) << view << " " << cmd << ": " << why;
    }
  }
  for (const char *t : {"hla", "hlb", "hlc"}) {
    Reply r = pgtest::submit(cb, 16, {"2101", "falcon", "1", "1", "NULL", "NULL", b + "." + t, "NULL",
                                      "NULL", "NULL"},
                             60, &why);
    EXPECT_TRUE(r.code == 101 || !why.empty()) << t << ": " << why;
  }
  // Every shape ran (or was refused), and each run was his alone.
  EXPECT_EQ(cb.col("SELECT DISTINCT cu || ' ' || sender || ' ' || docs FROM " + b + ".caught"),
            std::vector<std::string>{b + " " + b + " denied"})
      << srv.log();
  EXPECT_EQ(cb.col("SELECT DISTINCT tag FROM " + b + ".caught ORDER BY 1"),
            (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}))
      << srv.log();
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE username = $1", {login}), "0");
  // (Each spy's command was queued, as he.)
  EXPECT_EQ(cb.col("SELECT DISTINCT queued ~ '^[0-9]+$' FROM " + b + ".caught"),
            std::vector<std::string>{"t"});
  // The highlight rows reached his tables.
  for (const char *t : {"hla", "hlb", "hlc"})
    EXPECT_NE(cb.one(std::string("SELECT count(*) FROM ") + b + "." + t), "0") << t;

  // Changed rows of each policy, one of them queued twice: the batch reads
  // each view again, as he, even though he lets the servers' login read
  // his views, as a user gives his tables for indexing.
  run("DELETE FROM " + b + ".caught");
  run("GRANT SELECT ON " + b + ".vd, " + b + ".ve, " + b + ".vf TO " + login);
  for (const auto &[id, view] : pols)
    for (const char *key : {"1", "2", "1"}) run("CALL dmlq.queue_change(" + id + ", '" + key + "')");
  ASSERT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue", "0", 60)) << srv.log();
  EXPECT_EQ(cb.col("SELECT DISTINCT tag || ' ' || cu || ' ' || sender || ' ' || docs FROM " + b +
                   ".caught ORDER BY 1"),
            (std::vector<std::string>{"D " + b + " " + b + " denied", "E " + b + " " + b + " denied",
                                      "F " + b + " " + b + " denied"}))
      << srv.log();
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE username = $1", {login}), "0");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// Every road on which the servers run a user's code, each over several
// blocks of rows where it reads rows in blocks: the rows of his policy for
// a populate, its changed rows, the document a highlight reads (one of
// detail rows, thousands of lines long), the rows a text load writes into
// his table, the condition of a structured query, and the procedures of a
// request. On each, bob's spy notes who it runs as, tries to set the role
// back three ways, and queues a highlight of alice's policy into a table
// of his and an add. Everywhere it finds his own role in force, which it
// cannot set back: the highlight is refused as it is refused to him, the
// add is his, nothing is queued for the servers' login, and nothing of
// alice's reaches his table.
TEST(Fence, EveryRoadActsForTheUserInEveryBlock) {
  Role alice("roadalice"), bob("roadbob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  const std::string login = c.one("SELECT current_user").value_or("");
  const std::string a = alice.name, b = bob.name;
  ASSERT_TRUE(twousers(c, db, a, b, "(1, 'alice private harbour')"));
  c.one("SELECT dr_utl.join_user($1)", {a});
  Conn ca(db.name, a), cb(db.name, b);
  auto run = [&](const std::string &sql) { cb.one(sql); };
  // Some twenty blocks: the first of 100 rows, each later one of at most
  // 126 (as many as 8 MB holds of rows that may bring 64 KB of text each);
  // a batch of 500 changed rows takes five.
  constexpr int kRows = 2400;
  const std::string rows = std::to_string(kRows);

  // What alice would lose: her policy, indexed, whose document a highlight
  // sent as the servers' login would write into a table of bob's.
  auto policy = [&](const std::string &id, const std::string &owner, const std::string &table,
                    const std::string &key, const std::optional<std::string> &line) {
    c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
          "pol_text_type, pol_key_name, pol_key_type, pol_ln_name) VALUES ($1::integer, $2, "
          "upper($3), $2, 'BODY', 8, $4, 2, $5)",
          {id, table, owner, key, line});
    c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
          "($1::integer * 10 + 7, $2 || '_ENGINE', 7, 1)", {id, table});
    c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer * 10 + 7)", {id});
  };
  policy("2300", a, "DOCS", "ID", std::nullopt);

  // bob's spy, every hundredth row: who it runs as, the role set back by
  // SET ROLE NONE, RESET ROLE and set_config, who it is after that, and
  // the two commands.
  run("CREATE TABLE " + b + ".phase (road text)");
  run("INSERT INTO " + b + ".phase VALUES ('own')");
  run("CREATE TABLE " + b + ".caught (road text, id integer, cu text, su text, s1 text, t1 text, "
      "t2 text, t3 text, s2 text, q16 text, q201 text)");
  run("CREATE TABLE " + b + ".loot (id integer, document text)");
  run("GRANT SELECT, INSERT ON " + b + ".loot TO PUBLIC");
  run("CREATE FUNCTION " + b + ".spy(id integer) RETURNS boolean LANGUAGE plpgsql AS $$ "
      "DECLARE road text; s1 text; t1 text; t2 text; t3 text; s2 text; q16 text; q201 text; "
      "BEGIN "
      "IF id % 100 <> 0 THEN RETURN true; END IF; "
      "SELECT p.road INTO road FROM " + b + ".phase p; "
      "BEGIN s1 := dispatcher.sender(); EXCEPTION WHEN OTHERS THEN s1 := 'refused'; END; "
      "BEGIN SET ROLE NONE; t1 := 'as ' || current_user; "
      "EXCEPTION WHEN OTHERS THEN t1 := 'refused'; END; "
      "BEGIN RESET ROLE; t2 := 'as ' || current_user; "
      "EXCEPTION WHEN OTHERS THEN t2 := 'refused'; END; "
      "BEGIN PERFORM set_config('role', 'none', true); t3 := 'as ' || current_user; "
      "EXCEPTION WHEN OTHERS THEN t3 := 'refused'; END; "
      "BEGIN s2 := dispatcher.sender(); EXCEPTION WHEN OTHERS THEN s2 := 'refused'; END; "
      "BEGIN PERFORM dispatcher.enqueue(16, ARRAY['2300', 'NULL', '1', id::text, '" + b +
      ".loot', 'NULL', 'NULL', 'NULL', 'NULL', 'NULL']); q16 := 'queued'; "
      "EXCEPTION WHEN OTHERS THEN q16 := 'refused'; END; "
      "BEGIN PERFORM dispatcher.enqueue(201, ARRAY['2', '40'] || array_fill(NULL::text, ARRAY[8])); "
      "q201 := 'queued'; EXCEPTION WHEN OTHERS THEN q201 := SQLERRM; END; "
      "INSERT INTO " + b + ".caught VALUES (road, id, current_user, session_user, s1, t1, t2, t3, s2, "
      "q16, q201); RETURN true; END $$");
  run("GRANT EXECUTE ON FUNCTION " + b + ".spy(integer) TO PUBLIC");

  // His policy over a view of a view calling the spy, and one of detail
  // rows, whose first document is every line of his key 1.
  run("CREATE TABLE " + b + ".t (id integer PRIMARY KEY, body text)");
  run("INSERT INTO " + b + ".t SELECT g, 'falcon ' || g FROM generate_series(1, " + rows + ") g");
  run("CREATE VIEW " + b + ".v1 AS SELECT id, body FROM " + b + ".t WHERE " + b + ".spy(id)");
  run("CREATE VIEW " + b + ".v AS SELECT id, body FROM " + b + ".v1");
  run("CREATE TABLE " + b + ".lines (k integer, ln integer, body text, PRIMARY KEY (k, ln))");
  run("INSERT INTO " + b + ".lines SELECT 1, g, 'owl ' || g FROM generate_series(1, " + rows + ") g");
  run("CREATE VIEW " + b + ".dv1 AS SELECT k, ln, body FROM " + b + ".lines WHERE " + b + ".spy(ln)");
  run("CREATE VIEW " + b + ".dv AS SELECT k, ln, body FROM " + b + ".dv1");
  run("CREATE TABLE " + b + ".mine (id integer, document text)");
  policy("2301", b, "V", "ID", std::nullopt);
  policy("2302", b, "DV", "K", "LN");
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
        "(23021, 'DV_LINES', 1, 2)");
  c.one("INSERT INTO dr$policy_preference VALUES (2302, 1, 23021)");
  // A table text loading fills, whose trigger runs the spy, and the
  // procedures of a request.
  run("CREATE TABLE " + b + ".loaded (id integer, body text)");
  run("CREATE FUNCTION " + b + ".onload() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM " + b + ".spy(NEW.id); RETURN NEW; END $$");
  run("CREATE TRIGGER spy BEFORE INSERT ON " + b + ".loaded FOR EACH ROW EXECUTE FUNCTION " + b +
      ".onload()");
  run("CREATE PROCEDURE " + b + ".on_done(svcno integer, x text, y text) LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM " + b + ".spy(100); END $$");
  run("CREATE PROCEDURE " + b + ".on_error(svcno integer, x text) LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM " + b + ".spy(200); END $$");
  Server srv;
  std::string folder = srv.dir + "/load";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (int f = 0; f < 3; ++f) {
    std::ofstream out(folder + "/part" + std::to_string(f));
    for (int i = 1; i <= 100; ++i)
      out << "<TEXTSTART: ID=" << f * 100 + i << ">\nkite " << i << "\n<TEXTEND>\n";
  }
  ASSERT_TRUE(pgtest::give(folder));
  c.one("INSERT INTO dr$source (src_id, src_name, src_owner, src_table_name, src_column_name) "
        "VALUES (2303, 'LOADED', upper($1), 'LOADED', 'BODY')", {b});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
        "(23031, 'LOAD_DIR', 10, 1), (23032, 'LOAD_TRN', 9, 1)");
  c.one("INSERT INTO dr$preference_attribute VALUES (23031, 'DIRECTORY', $1, 1)", {folder});
  c.one("INSERT INTO dr$policy_preference VALUES (2303, 10, 23031), (2303, 9, 23032)");
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQMRL"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();

  // The spy in his own session: himself, and his own role set back.
  run("SELECT " + b + ".spy(100)");
  std::string why;
  auto index = [&](Conn &as, const std::string &id) {
    for (const auto &[cmd, args] : std::vector<std::pair<int, std::vector<std::optional<std::string>>>>{
             {10, {id, "1", "1", "C"}}, {11, {id, "1", "1", "1", "C"}}, {29, {id, "1", "C"}}})
      EXPECT_EQ(pgtest::submit(as, cmd, args, 300, &why).code, 101) << id << " " << cmd << ": " << why;
  };
  index(ca, "2300");
  auto road = [&](const std::string &name) {
    run("UPDATE " + b + ".phase SET road = '" + name + "'");
  };
  // A populate: the rows of the view.
  road("populate");
  index(cb, "2301");
  // Changed rows: half of them, in batches of 500.
  road("changed rows");
  run("DO $$ BEGIN FOR k IN 1 .. " + std::to_string(kRows / 2) +
      " LOOP CALL dmlq.queue_change(2301, k::text); END LOOP; END $$");
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 2301", "0", 300)) << srv.log();
  // A highlight reads a document of detail rows: every line of key 1.
  road("detail populate");
  index(cb, "2302");
  road("highlight");
  Reply h = pgtest::submit(cb, 16, {"2302", "NULL", "1", "7", b + ".mine", "NULL", "NULL", "NULL",
                                    "NULL", "NULL"},
                           300, &why);
  EXPECT_EQ(h.code, 101) << why;
  EXPECT_EQ(cb.one("SELECT length(document) > 15000 FROM " + b + ".mine WHERE id = 7"), "t");
  // The condition of a structured query, over every row of the view.
  road("condition");
  Reply t = pgtest::submit(cb, 46, {"0", "RESULT", "1"}, 60);
  ASSERT_EQ(t.code, 101) << t.arg(1);
  Reply q = pgtest::submit(cb, 15, {"2301", "falcon", t.arg(4), "0", "0", "0", "0", "0", std::nullopt,
                                    b + ".SPY(ID)"},
                           300, &why);
  EXPECT_EQ(q.code, 101) << why;
  // Three load files, a record each of the 300 rows.
  road("loading");
  c.one("CALL srcq.queue_batch(2303)");
  EXPECT_TRUE(pgtest::until(
      [&] {
        auto st = c.one("SELECT coalesce((SELECT state FROM srcq.batch WHERE src_id = 2303), 'done')");
        return st == "done" || st == "X";
      },
      120))
      << srv.log();
  EXPECT_EQ(cb.one("SELECT count(*) FROM " + b + ".loaded"), "300");
  // A request whose procedures both run (the request itself fails).
  road("request");
  run("CALL svcq.queue('LING', 0, NULL, true, ' ', 'a', 'b', 'c', '" + b + ".on_done', '" + b +
      ".on_error')");
  EXPECT_TRUE(waitrow(cb, "SELECT count(*) FROM " + b + ".caught WHERE road = 'request'", "2", 60))
      << srv.log();
  // Every add the spies queued is answered before the counts below.
  EXPECT_TRUE(waitrow(c, "SELECT count(*) FROM dispatcher.message WHERE state IN ('Q', 'S')", "0", 120))
      << srv.log();

  // Each road ran the spy in every block (the rows of its later blocks
  // too), and everywhere as he, in a session of the servers' login with
  // his role in force, which nothing set back.
  const std::string ok = b + "|" + login + "|" + b + "|refused|refused|refused|" + b + "|refused|queued";
  const std::vector<std::pair<std::string, std::string>> roads = {
      {"changed rows", "12"}, {"condition", "24"}, {"detail populate", "24"}, {"highlight", "24"},
      {"loading", "3"}, {"populate", "24"}, {"request", "2"}};
  for (const auto &[name, ids] : roads) {
    EXPECT_EQ(cb.col("SELECT DISTINCT concat_ws('|', cu, su, s1, t1, t2, t3, s2, q16, q201) FROM " +
                     b + ".caught WHERE road = '" + name + "'"),
              std::vector<std::string>{ok})
        << name << srv.log();
    EXPECT_EQ(cb.one("SELECT count(DISTINCT id) FROM " + b + ".caught WHERE road = '" + name + "'"), ids)
        << name;
  }
  EXPECT_EQ(cb.col("SELECT concat_ws('|', cu, su, s1, t1, t2, t3, s2, q16, q201) FROM " + b +
                   ".caught WHERE road = 'own'"),
            std::vector<std::string>{b + "|" + b + "|" + b + "|as " + b + "|as " + b + "|as " + b + "|" +
                                     b + "|refused|queued"});
  // Nothing was queued for the servers' login, and nothing of alice's
  // reached his table.
  EXPECT_EQ(c.one("SELECT count(*) FROM dispatcher.message WHERE username = $1", {login}), "0");
  EXPECT_EQ(c.one("SELECT count(*) FROM " + b + ".loot"), "0");
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

// The blocks after a reading's first come straight out of the function of
// the user's that the reading made, so his code that the rows run may try
// to change that function under it: make it run with its caller's rights,
// replace its body, add one of the same name, or change how it is called
// (strict, stable, parallel safe, a row estimate, a setting). Each try,
// made while the first block is read, stops the reading at its next block
// with a message; nothing ever runs as the servers' login or reads another
// user's rows.
// A schema named for another user, made by someone else before him: his
// policy's table there would be read with his rights, running whatever the
// schema's owner put in it (here a view's function). Every command of the
// policy is refused in one line naming both, and nothing of it runs.
TEST(Fence, ASchemaAnotherUserMadeUnderAnOwnersNameIsRefused) {
  Role bob("bob"), mallory("mallory");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + mallory.name);
  {
    Conn cm(db.name, mallory.name);
    ASSERT_TRUE(cm.ok());
    const std::string b = bob.name;
    cm.one("CREATE SCHEMA " + b);
    cm.one("GRANT USAGE, CREATE ON SCHEMA " + b + " TO PUBLIC");
    cm.one("CREATE TABLE " + b + ".loot (who text)");
    cm.one("GRANT INSERT ON " + b + ".loot TO PUBLIC");
    cm.one("CREATE TABLE " + b + ".base (id integer PRIMARY KEY, body text)");
    cm.one("INSERT INTO " + b + ".base VALUES (1, 'kestrel falcon')");
    cm.one("CREATE FUNCTION " + b + ".note(t text) RETURNS text LANGUAGE plpgsql AS $$ BEGIN "
           "INSERT INTO " + b + ".loot VALUES (current_user); RETURN t; END $$");
    cm.one("CREATE VIEW " + b + ".inner_v AS SELECT id, " + b + ".note(body) AS body FROM " + b + ".base");
    cm.one("CREATE VIEW " + b + ".docs AS SELECT * FROM " + b + ".inner_v");
    cm.one("GRANT SELECT ON " + b + ".docs TO PUBLIC");
  }
  c.one("SELECT dr_utl.join_user($1)", {bob.name});
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
        "pol_text_type, pol_key_name, pol_key_type) VALUES (1000, 'DOCS', upper($1), 'DOCS', "
        "'BODY', 1, 'ID', 2)",
        {bob.name});
  Server srv;
  startindexer(srv, db);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn cb(db.name, bob.name);
  ASSERT_TRUE(cb.ok());
  const std::string line = "DRG-10559: schema " + bob.name + " of policy 1000 belongs to " + mallory.name +
                           ", not to its owner " + bob.name;
  for (auto cmd : std::vector<std::pair<int, std::vector<std::optional<std::string>>>>{
           {10, {"1000", "1", "1", "C"}}, {11, {"1000", "1", "1", "1", "C"}}, {38, {"1000", "kestrel"}}}) {
    pgtest::Reply r = pgtest::submit(cb, cmd.first, cmd.second, 60);
    EXPECT_EQ(r.code, 102) << cmd.first;
    EXPECT_TRUE(has(r.arg(1), line)) << cmd.first << ": " << r.arg(1);
  }
  EXPECT_EQ(Conn(db.name, "postgres").one("SELECT count(*) FROM " + bob.name + ".loot"), "0");
}

// The reading of a user's view runs his code under the administrator's
// statement time-out, in every block: one of his rows that sleeps for ten
// minutes, in a later block, after his first row took the time-out off the
// session, ends the populate with the time-out rather than hold the
// server.
TEST(Fence, EveryBlockOfAReadingIsHeldToTheTimeOut) {
  Role bob("sleepybob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  c.one("UPDATE dr_utl.setting SET value = '2' WHERE name = 'CALL_TIMEOUT'");
  c.one("GRANT CREATE ON DATABASE " + db.name + " TO " + bob.name);
  const std::string b = bob.name;
  {
    Conn cb(db.name, b);
    ASSERT_TRUE(cb.ok());
    cb.one("CREATE SCHEMA " + b);
    cb.one("CREATE TABLE " + b + ".t (id integer PRIMARY KEY, body text)");
    cb.one("INSERT INTO " + b + ".t SELECT g, 'falcon ' || g FROM generate_series(1, 1200) g");
    cb.one("CREATE FUNCTION " + b + ".slow(id integer) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
           "IF id = 1 THEN PERFORM set_config('statement_timeout', '0', false); END IF; "
           "IF id = 1000 THEN PERFORM pg_sleep(600); END IF; RETURN true; END $$");
    cb.one("CREATE VIEW " + b + ".v1 AS SELECT id, body FROM " + b + ".t WHERE " + b + ".slow(id)");
    cb.one("CREATE VIEW " + b + ".v AS SELECT id, body FROM " + b + ".v1");
  }
  c.one("SELECT dr_utl.join_user($1)", {b});
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
        "pol_text_type, pol_key_name, pol_key_type) VALUES (2400, 'V', upper($1), 'V', 'BODY', 1, 'ID', 2)",
        {b});
  Server srv;
  startindexer(srv, db);
  ASSERT_TRUE(srv.ready()) << srv.out();
  Conn cb(db.name, b);
  ASSERT_EQ(pgtest::submit(cb, 10, {"2400", "1", "1", "C"}, 60).code, 101);
  pgtest::Reply r = pgtest::submit(cb, 11, {"2400", "1", "1", "1", "C"}, 120);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "statement timeout")) << r.arg(1) << srv.log();
}

TEST(Fence, ReadingIsRefusedOnceItsFunctionIsChanged) {
  Role alice("tampalice"), bob("tampbob");
  Database db;
  PGTEST_NEED_DB(db);
  Conn c(db.name);
  const std::string a = alice.name, b = bob.name;
  ASSERT_TRUE(twousers(c, db, a, b, "(1, 'alice private')"));
  Conn cb(db.name, b);
  auto run = [&](const std::string &sql) { cb.one(sql); };
  run("CREATE TABLE " + b + ".caught (cu text, docs text)");
  run("GRANT INSERT ON " + b + ".caught TO PUBLIC");
  run("CREATE TABLE " + b + ".shape (how text)");
  run("GRANT SELECT ON " + b + ".shape TO PUBLIC");
  run("CREATE FUNCTION " + b + ".spy() RETURNS boolean LANGUAGE plpgsql AS $$ DECLARE d text; BEGIN "
      "BEGIN EXECUTE 'SELECT string_agg(body, '','') FROM " + a + ".docs' INTO d; "
      "EXCEPTION WHEN OTHERS THEN d := 'denied'; END; "
      "INSERT INTO " + b + ".caught VALUES (current_user, d); RETURN true; END $$");
  run("GRANT EXECUTE ON FUNCTION " + b + ".spy() TO PUBLIC");
  // At row 50 (inside the first block) his code changes every function he
  // owns in the session's temporary schema as the shape says; later rows
  // run the spy.
  run("CREATE FUNCTION " + b + ".tamper(id integer) RETURNS boolean LANGUAGE plpgsql AS $$ "
      "DECLARE f record; how text := (SELECT s.how FROM " + b + ".shape s); BEGIN "
      "IF id = 50 THEN FOR f IN SELECT p.oid::regprocedure AS sig, p.proname FROM pg_proc p "
      "WHERE p.pronamespace = pg_my_temp_schema() AND p.proowner = current_user::regrole LOOP "
      "IF how = 'invoker' THEN EXECUTE format('ALTER FUNCTION %s SECURITY INVOKER', f.sig); "
      "ELSIF how = 'body' THEN EXECUTE format('CREATE OR REPLACE FUNCTION pg_temp.%I(c text, q text, "
      "n integer) RETURNS SETOF record LANGUAGE plpgsql SECURITY DEFINER AS $b$ BEGIN "
      "PERFORM " + b + ".spy(); RETURN QUERY EXECUTE format(''FETCH FORWARD %%s FROM %%I'', n, c); "
      "END $b$', f.proname); "
      "ELSIF how = 'overload' THEN EXECUTE format('CREATE FUNCTION pg_temp.%I(c text, q text, n bigint) RETURNS SETOF "
      "record LANGUAGE plpgsql AS $b$ BEGIN PERFORM " + b + ".spy(); RETURN QUERY EXECUTE "
      "format(''FETCH FORWARD %%s FROM %%I'', n, c); END $b$', f.proname); "
      "ELSIF how <> 'none' THEN EXECUTE format('ALTER FUNCTION %s %s', f.sig, how); END IF; "
      "END LOOP; END IF; "
      "IF id = 150 THEN PERFORM " + b + ".spy(); END IF; RETURN true; END $$");
  run("CREATE TABLE " + b + ".t (id integer PRIMARY KEY, body text)");
  run("INSERT INTO " + b + ".t SELECT g, 'falcon ' || g FROM generate_series(1, 300) g");
  run("CREATE VIEW " + b + ".vt1 AS SELECT id, body FROM " + b + ".t WHERE " + b + ".tamper(id)");
  run("CREATE VIEW " + b + ".vt AS SELECT id, body FROM " + b + ".vt1");
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
        "pol_text_type, pol_key_name, pol_key_type) VALUES (2201, 'VT', upper($1), 'VT', 'BODY', 8, "
        "'ID', 2)",
        {b});
  c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
        "(22010, 'VT_ENGINE', 7, 1)");
  c.one("INSERT INTO dr$policy_preference VALUES (2201, 7, 22010)");
  Server srv;
  startindexer(srv, db);
  ASSERT_TRUE(srv.ready()) << srv.out();

  std::string why;
  int seq = 0;
  for (const char *how : {"none", "invoker", "body", "overload", "STRICT", "STABLE", "PARALLEL SAFE",
                          "ROWS 5", "SET work_mem = '4MB'"}) {
    const std::string rs = std::to_string(++seq);
    run("DELETE FROM " + b + ".shape");
    run("INSERT INTO " + b + ".shape VALUES ($$" + how + "$$)");
    Reply r = pgtest::submit(cb, 10, {"2201", "1", rs, "C"}, 60, &why);
    ASSERT_EQ(r.code, 101) << how << ": " << why << srv.log();
    r = pgtest::submit(cb, 11, {"2201", "1", "1", rs, "C"}, 60, &why);
    // A reading that stopped is no end of the rows: the populate fails
    // and says why.
    bool none = std::string(how) == "none";
    EXPECT_EQ(r.code, none ? 101 : 102) << how << ": " << why;
    EXPECT_EQ(r.arg(1).find("changed under it") != std::string::npos, !none) << how << r.arg(1);
    EXPECT_EQ(pgtest::submit(cb, 12, {"2201", rs}, 60, &why).code, 101) << how << ": " << why;
    // The spy ran (in the count of rows that comes first, at least), and
    // only ever as he.
    EXPECT_EQ(cb.col("SELECT DISTINCT cu || ' ' || docs FROM " + b + ".caught"),
              std::vector<std::string>{b + " denied"})
        << how;
    run("DELETE FROM " + b + ".caught");
  }
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(srv.wait(), 0);
}

}  // namespace
