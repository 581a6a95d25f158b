// A user's own mistakes, as a new user makes them with psql: each answered
// with what was wrong and what to send, never as an internal error of the
// server; and nothing that did not do what was asked answers 101. Also the
// walkthrough of db/README.md run as it stands.
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/pipe/httpsrv.h"
#include "tests/fixtures/server/pgtest.h"
#include "tests/fixtures/server/procfix.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;
using Args = std::vector<std::optional<std::string>>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The lines of the server's log that report an internal error.
std::string internal(const std::string &log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line))
    if (has(line, "internal error")) out += line + "\n";
  return out;
}

// A reply as one text: its code and its first argument.
std::string said(const Reply &r) { return std::to_string(r.code) + " " + r.arg(1); }

struct Mistakes : ::testing::Test {
  pgtest::Role bob{"bob"};
  pgtest::Role eve{"eve", ""};  // a login never enabled
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c, b;
  const std::string pol = "1000";

  void SetUp() override {
    PGTEST_NEED_DB(db);
    srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    c->one("CREATE SCHEMA t");
    c->one("CREATE TABLE t.docs (id integer PRIMARY KEY, body text)");
    c->one("INSERT INTO t.docs VALUES (420, 'The cat sat on the mat.'), (520, 'A dog met a cat.'),"
           " (110, 'A dog alone.')");
    policy(1000, "T", "DOCS", "BODY", "ID");
    for (const Args &a : {Args{pol, "1", "1", "C"}, Args{pol, "1", "1", "1", "C"}, Args{pol, "1", "C"}}) {
      Reply r = pgtest::submit(*c, a.size() == 4 ? 10 : a.size() == 5 ? 11 : 29, a, 60);
      ASSERT_EQ(r.code, 101) << r.arg(1);
    }
    // bob, enabled and with a schema and table of his own, but never joined
    // by the servers' login.
    Conn(db.name, "postgres").one("GRANT CREATE ON DATABASE " + db.name + " TO " + bob.name);
    b = std::make_unique<Conn>(db.name, bob.name);
    b->one("CREATE SCHEMA " + bob.name);
    b->one("CREATE TABLE " + bob.name + ".docs (id integer PRIMARY KEY, body text)");
    b->one("INSERT INTO " + bob.name + ".docs VALUES (1, 'A cat.')");
    std::string upper = bob.name;
    for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    policy(1100, upper, "DOCS", "BODY", "ID");
  }

  void policy(int id, const std::string &owner, const std::string &table, const std::string &text,
              const std::string &key) {
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'P' || $1, $2, $3, $4, 8, $5, 2)",
           {std::to_string(id), owner, table, text, key});
  }

  // What a command answers, or the door's refusal.
  std::string send(Conn &as, int code, const Args &args) {
    std::string err;
    Reply r = pgtest::submit(as, code, args, 60, &err);
    return err.empty() ? said(r) : "refused " + err;
  }
  // The door's refusal of a statement, as "refused " and its message; the
  // hint, when there is one, follows on a line of its own. The refusal
  // shows one line of context, the door's, and none of its inner calls.
  std::string refused(Conn &as, const std::string &sql) {
    PGresult *r = as.exec(sql, {});
    auto field = [&](int f) {
      const char *v = PQresultErrorField(r, f);
      return std::string(v ? v : "");
    };
    std::string out = PQresultStatus(r) == PGRES_FATAL_ERROR ? "refused " + field(PG_DIAG_MESSAGE_PRIMARY)
                                                              : "<no error>";
    if (!field(PG_DIAG_MESSAGE_HINT).empty()) out += "\n" + field(PG_DIAG_MESSAGE_HINT);
    std::string context = field(PG_DIAG_CONTEXT);
    EXPECT_TRUE(context.find('\n') == std::string::npos && !has(context, "SQL statement")) << sql << ":\n"
                                                                                          << context;
    PQclear(r);
    return out;
  }
  // A statement with text predicates rewritten for the sender (34), who
  // names himself.
  std::string rewrite(Conn &as, const std::string &who, const std::string &stmt) {
    return send(as, 34, {who, "1", "1", stmt, "0", "0"});
  }
};

// Each mistake, in the order a user meets them, with what he is now told.
TEST_F(Mistakes, EachMistakeIsAnsweredWithWhatToSend) {
  c->one("CREATE TABLE t.uf (id integer, document text)");
  c->one("CREATE TABLE t.ft (id integer, document text)");
  c->one("CREATE TABLE t.hl (id integer, \"offset\" integer, length integer, strength integer)");
  c->one("CREATE TABLE t.icf (id integer, document text)");
  c->one("CREATE TABLE t.mu (id integer, document text)");
  policy(1101, "NOSUCH", "DOCS", "BODY", "ID");
  policy(1102, "T", "NOSUCH", "BODY", "ID");
  policy(1103, "T", "DOCS", "TEXT", "ID");
  policy(1104, "T", "DOCS", "BODY", "DOC_ID");
  c->one("CREATE VIEW t.bad AS SELECT id, body FROM t.docs WHERE 1 / (id - id) > 0");
  policy(1105, "T", "BAD", "BODY", "ID");
  policy(1106, "T", "DOCS", "BODY", "ID");
  policy(-5, "T", "DOCS", "BODY", "ID");
  policy(1108, "Eve", "DOCS", "BODY", "ID");
  // An answer that names an internal error, or a file of the server, is
  // marked so that its row fails whatever else it says.
  auto plain = [](const std::string &got) {
    return has(got, "internal error") || has(got, ".cpp") ? "internal: " + got : got;
  };
  const std::string cat = "\xe7\x8c\xab";  // a character of no one-byte set
  const std::string prikaz = "p\xc5\x99\xc3\xadkaz";  // příkaz: its ř is no letter of Latin-1
  const std::string box = c->one("SELECT mbox FROM draserm.server").value_or("");
  // Changes the server's personality and waits for the registry to show it.
  auto masked = [&](const char *mask) {
    send(*c, 22, {mask});
    return pgtest::until([&] { return c->one("SELECT string_agg(person_mask, ',') FROM draserm.server") == mask; },
                         60);
  };
  const char *pguser = getenv("PGUSER");
  const std::string me = pguser ? pguser : "kestrin";  // the servers' login, who c is
  Conn e(db.name, eve.name);
  c->one("CREATE TEMP TABLE m (id integer, document text)");
  // got: the answer's code ("refused" at the door) and its text.
  struct Row {
    const char *what;
    std::function<std::string()> got;
    std::string code, says;
  } rows[] = {
      {"begin by an owner the servers were never joined to",
       [&] { return send(*b, 10, {"1100", "1", "1", "C"}); }, "102",
       "DRG-10560: the servers may not use schema " + bob.name +
           " of policy 1100: the servers' login must first run SELECT dr_utl.join_user('" + bob.name + "')"},
      {"count_hits of that owner", [&] { return send(*b, 38, {"1100", "cat"}); }, "refused",
       "the servers may not use schema " + bob.name + " of policy 1100: the servers' login must first run "
       "SELECT dr_utl.join_user('" + bob.name + "')"},
      {"a policy of a negative id", [&] { return send(*c, 38, {"-5", "cat"}); }, "refused",
       "policy -5 has an id out of range: the servers name its index's objects by it, so a policy's id is a "
       "whole number of 0 or more"},
      {"a policy whose owner is a role of a name that needs quotes",
       [&] { return send(*c, 10, {"1108", "1", "1", "C"}); }, "refused",
       "policy 1108 names owner Eve in pol_owner, a role whose name needs quotes, which the servers do not "
       "write: an owner is a role and schema of a plain lower-case name, written in upper case (EVE for eve)"},
      {"a policy over a missing schema", [&] { return send(*c, 10, {"1101", "1", "1", "C"}); }, "102",
       "DRG-10561: policy 1101 names schema nosuch in pol_owner, which does not exist"},
      {"a policy over a missing table", [&] { return send(*c, 10, {"1102", "1", "1", "C"}); }, "102",
       "DRG-10562: policy 1102 names table t.NOSUCH in pol_tablename, which does not exist"},
      {"a policy over a missing text column", [&] { return send(*c, 10, {"1103", "1", "1", "C"}); }, "102",
       "DRG-10563: policy 1103 names column text in pol_text_expr, which table t.DOCS does not have"},
      {"a policy over a missing key column", [&] { return send(*c, 38, {"1104", "cat"}); }, "102",
       "DRG-10563: policy 1104 names column doc_id in pol_key_name"},
      {"a key that is no number for a numeric policy",
       [&] { return send(*c, 16, {pol, "cat", "abc", "1", "NULL", "NULL", "NULL", "NULL", "t.mu", ",<b>,</b>"}); },
       "102", "DRG-10564: policy 1000 has a numeric key (pol_key_type 2): send the document's key as a number, "
       "not \"abc\""},
      {"a word lost to the character set inside an AND", [&] { return send(*c, 38, {pol, "cat & " + cat}); },
       "102", "DRG-10566: word 2 of the text query (\"\xc2\xbf\") lost characters that the server's character set "},
      {"one inside a phrase", [&] { return send(*c, 38, {pol, "the " + cat + " sat"}); }, "102",
       "DRG-10566: word 2 of the text query"},
      {"one that only widens an OR", [&] { return send(*c, 38, {pol, "cat | " + cat}); }, "101", ""},
      {"one that only widens an ACCUM", [&] { return send(*c, 38, {pol, cat + " , dog"}); }, "101", ""},
      // A word with letters left beside those it lost would find another
      // word's documents: refused alone, and under OR, naming the set
      // that holds what it lost.
      {"a word that keeps letters beside those it lost, alone", [&] { return send(*c, 38, {pol, prikaz}); },
       "102", "DRG-10566: word 1 of the text query"},
      {"which names the set that holds them", [&] { return send(*c, 38, {pol, prikaz}); }, "102",
       "DRG-10549: character set EE8ISO8859P2 holds the characters the query lost: a policy over text of that "
       "set names it with CHARSET on its lexer preference, and its queries go to servers whose NLS_LANG names "
       "it"},
      {"the same under an OR", [&] { return send(*c, 38, {pol, "cat | " + prikaz}); }, "102",
       "DRG-10566: word 2 of the text query"},
      {"a lone % over an index of more words than one word of a query may stand for",
       [&] {
         c->one("CREATE TABLE t.many (id integer PRIMARY KEY, body text)");
         c->one("INSERT INTO t.many SELECT n, 'w' || n FROM generate_series(1, 3000) n");
         policy(1109, "T", "MANY", "BODY", "ID");
         for (const Args &a : {Args{"1109", "1", "1", "C"}, Args{"1109", "1", "1", "1", "C"}, Args{"1109", "1", "C"}})
           if (Reply r = pgtest::submit(*c, a.size() == 4 ? 10 : a.size() == 5 ? 11 : 29, a, 60); r.code != 101)
             return "not built: " + said(r);
         return send(*c, 38, {"1109", "%"});
       },
       "102", "DRG-50938: word \"%\" of the text query stands for more words of the index than a query word "
       "may (2559): narrow it with letters beside its wildcards (\"fen%\", not \"%\"), or use the word itself "
       "for a stem or fuzzy match"},
      {"a query sent by its mailbox to a server without Q",
       [&] {
         if (!masked("R")) return std::string("the mask did not change");
         std::string got = "refused " + c->fails("CALL dispatcher.post(38, '1000', 'cat', target_mbox => $1)", {box});
         if (!masked("DQM")) return std::string("the mask did not change back");
         return got;
       },
       "refused", "the server with mailbox " + box + " does not take command 38 (count_hits): its personality is "
       "R, without Q: send the command without target_mbox, or to the mailbox of a server with Q among its "
       "letters (dispatcher.servers lists them)"},
      {"the filter's own form from a filter that has none",
       [&] { return send(*c, 16, {pol, "cat", "420", "1", "t.uf", "t.ft", "t.hl", "t.icf", "t.mu", ",<b>,</b>"}); },
       "102", "DRG-11210: this filter has no intermediate form of its documents"},
      {"an empty query", [&] { return send(*c, 38, {pol, "  "}); }, "102",
       "DRG-10567: the text query is empty: send the words to search for"},
      {"a word of 2,000 bytes", [&] { return send(*c, 38, {pol, std::string(2000, 'q')}); }, "102",
       "column 1: a query word holds at most 255 bytes"},
      {"a rewrite over a table the sender may not read",
       [&] { return rewrite(*b, bob.name, "SELECT id FROM t.docs WHERE contains(body, 'cat', 1) > 0"); },
       "102", "user " + bob.name + " may not read table t.docs: a text predicate names a column of a table"},
      {"a rewrite over a table that does not exist",
       [&] { return rewrite(*c, me, "SELECT id FROM t.nosuch WHERE contains(body, 'cat', 1) > 0"); }, "102",
       "table t.nosuch does not exist: a text predicate names a column of a table the sender may read"},
      {"a rewrite run over a column of several policies, one of them built (the others never were)",
       [&] { return send(*c, 34, {me, "1", "1", "SELECT id FROM t.docs WHERE contains(body, 'cat', 1) > 0", "0", "1"}); },
       "101", ""},
      {"a rewrite over a column the table lacks",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE contains(nobody, 'cat', 1) > 0"); }, "102",
       "table t.docs has no column nobody"},
      {"a rewrite of a text predicate compared with nothing",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE contains(body, 'cat', 1)"); }, "102",
       "DRG-52050: a CONTAINS predicate is a score, not a condition: compare it with a number"},
      {"one under NOT", [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE NOT contains(body, 'cat', 1) AND id > 1"); },
       "102", "DRG-52050"},
      {"one compared from its left", [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE 0 < contains(body, 'cat', 1)"); },
       "101", ""},
      {"one compared after its parentheses",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE (contains(body, 'cat', 1)) > 0"); }, "101", ""},
      {"one in parentheses compared with nothing",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE (contains(body, 'cat', 1)) AND id > 1"); },
       "102", "DRG-52050"},
      {"one inside a function's arguments, compared after them",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE coalesce(contains(body, 'cat', 1), 0) > 0"); },
       "101", ""},
      {"one as a CASE's value",
       [&] {
         return rewrite(*c, me,
                        "SELECT id FROM t.docs WHERE CASE WHEN id > 1 THEN contains(body, 'cat', 1) ELSE 0 END > 0");
       },
       "101", ""},
      {"one under NOT BETWEEN",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE contains(body, 'cat', 1) NOT BETWEEN 1 AND 5"); },
       "101", ""},
      {"one as a BETWEEN's upper bound",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE id BETWEEN 0 AND contains(body, 'cat', 1)"); },
       "101", ""},
      {"one as a function's argument, the call a condition",
       [&] { return rewrite(*c, me, "SELECT id FROM t.docs WHERE id > 1 AND bool(contains(body, 'cat', 1))"); },
       "101", ""},
      {"one grouped alone after a BETWEEN's bounds",
       [&] {
         return rewrite(*c, me,
                        "SELECT id FROM t.docs WHERE id BETWEEN 0 AND 9 AND (contains(body, 'cat', 1))");
       },
       "102", "DRG-52050"},
      {"a rewrite over a table the sender may not read, as a right he lacks",
       [&] { return rewrite(*b, bob.name, "SELECT id FROM t.docs WHERE contains(body, 'cat', 1) > 0"); },
       "102", "42501: user " + bob.name + " may not read table t.docs"},
      {"a rewrite for another user",
       [&] { return rewrite(*c, "someone", "SELECT id FROM t.docs WHERE contains(body, 'cat', 1) > 0"); },
       "102", "DRG-11336: requesting user someone is not the user who sent the command: send your own user "
       "name, " + me + ", in argument 1"},
      {"a structured query over a column the table lacks",
       [&] { return send(*c, 38, {pol, "cat", {}, {}, {}, {}, {}, {}, {}, "nosuchcol > 1"}); }, "102",
       "DRG-11337: the database refused the structured query (argument 10), a condition on the rows of "
       "table T.DOCS read with the rights of user " + me},
      {"one holding a semicolon",
       [&] { return send(*c, 38, {pol, "cat", {}, {}, {}, {}, {}, {}, {}, "id > 1; DELETE FROM t.docs"}); },
       "102", "DRG-11338: the structured query (argument 10) holds a semicolon"},
      {"a highlight of a key the table lacks",
       [&] { return send(*c, 16, {pol, "cat", "999", "1", "NULL", "NULL", "NULL", "NULL", "t.mu", ",<b>,</b>"}); },
       "102", "DRG-10826: policy 1000 has no document with the key 999: send the key of a row of its table"},
      {"a contains_fetch floor id that is no number", [&] { return send(*c, 41, {pol, "cat", "x"}); },
       "refused", "command 41 (contains_fetch) needs the floor id (0 for the first page) in argument 3: "
       "a whole number, not 'x'"},
      {"a wordassist limit that is no number", [&] { return send(*c, 31, {pol, "1", "cat", "x"}); }, "refused",
       "command 31 (wordassist) needs the limit in argument 4: a whole number from -2147483648 to 2147483647, "
       "or left out (0), not 'x'"},
      {"its numbers left out", [&] { return send(*c, 31, {}); }, "101", ""},
      {"a run sequence of eleven digits", [&] { return send(*c, 12, {pol, "99999999999"}); }, "refused",
       "command 12 (drop_index) needs the run sequence in argument 2: a whole number of 0 or more, "
       "not '99999999999', which is past the largest, 2147483647"},
      {"submit inside a transaction block",
       [&] {
         c->one("BEGIN");
         std::string got = refused(*c, "CALL dispatcher.submit(201, '1', '2')");
         c->one("ROLLBACK");
         return got;
       },
       "refused", "dispatcher.submit cannot run inside a transaction block: it commits the command "
       "before it waits for the reply\nCall it outside one (in psql, with AUTOCOMMIT on), or, inside one, "
       "queue the command with CALL dispatcher.post(...) and, after COMMIT, read its reply with "
       "CALL dispatcher.wait_reply(message_id)."},
      {"a query for a personality no running server has",
       [&] {
         if (!masked("DM")) return std::string("the mask did not change");
         std::string got = send(*c, 38, {pol, "cat"});
         if (!masked("DQM")) return std::string("the mask did not change back");
         return got;
       },
       "refused", "no running server takes command 38: none has the personality Q: start a server with Q among "
       "the letters of its -personality (veksrv -user " + me + "@" + db.name + " -personality Q, say)"},
      {"a highlight into the sender's temporary table",
       [&] { return send(*c, 16, {pol, "cat", "420", "1", "NULL", "NULL", "NULL", "NULL", "pg_temp.m", ",<b>,</b>"}); },
       "refused", "command 16 (highlight): table pg_temp.m in argument 9 is a temporary table, which only this "
       "session sees and the servers cannot: name a table of a schema instead"},
      {"the same named as his session finds it",
       [&] { return send(*c, 16, {pol, "cat", "420", "1", "NULL", "NULL", "NULL", "NULL", "m", ",<b>,</b>"}); },
       "refused", "table m in argument 9 is a temporary table"},
      {"a markup without its leading comma",
       [&] { return send(*c, 16, {pol, "cat", "420", "1", "NULL", "NULL", "NULL", "NULL", "t.mu", "<b>,</b>"}); },
       "refused", "command 16 (highlight) needs the markup in argument 10 as a comma, the start tag, a comma and "
       "the end tag (',<b>,</b>'), not '<b>,</b>'"},
      {"a floor id that is no number", [&] { return send(*c, 43, {pol, "cat", "a", "100", "0"}); }, "refused",
       "command 43 (sorted_fetch) needs the floor id (0 for the first page) in argument 3: a whole number, not 'a'"},
      {"a timeout below 1", [&] { return refused(*c, "CALL dispatcher.submit(201, '1', '2', timeout_s => -5)"); },
       "refused", "timeout_s is the seconds submit waits for the reply: a whole number of 1 or more, not -5"},
      {"a changed row's key that is no number for a numeric policy",
       [&] { return refused(*c, "CALL dmlq.queue_change(1000, 'abc')"); }, "refused",
       "policy 1000 has a numeric key (pol_key_type 2): send the changed row's key as a number, not 'abc'"},
      {"a changed row of a policy that does not exist", [&] { return refused(*c, "CALL dmlq.queue_change(1700, '1')"); },
       "refused", "policy 1700 does not exist"},
      {"a gettab of another type", [&] { return send(*c, 46, {"0", "FOO", "1"}); }, "refused",
       "command 46 (gettab) needs the table type RESULT in argument 2, not 'FOO'"},
      {"a gettab without its arguments", [&] { return send(*c, 46, {}); }, "refused",
       "command 46 (gettab) needs the key column count in argument 3: a whole number from 1 to 16"},
      {"a gettab of 17 key columns", [&] { return send(*c, 46, {"0", "RESULT", "17"}); }, "refused",
       "in argument 3: a whole number from 1 to 16, one for each key column of the policies whose results it "
       "takes, not '17'"},
      {"a code no server knows", [&] { return refused(*c, "CALL dispatcher.submit(45)"); }, "refused",
       "command 45 is no command of the servers: send one of the codes of db/README.md's command reference"},
      {"a negative one", [&] { return send(*c, -1, {}); }, "refused", "command -1 is no command of the servers"},
      {"a login never enabled", [&] { return refused(e, "CALL dispatcher.submit(201, '1', '2')"); }, "refused",
       "user " + eve.name + " is not enabled: only members of kestrin_user may send the servers commands\n"
       "An administrator enables it with GRANT kestrin_user TO " + eve.name + ";"},
      {"its changed row", [&] { return refused(e, "CALL dmlq.queue_change(1000, '420')"); }, "refused",
       "user " + eve.name + " is not enabled"},
      {"a refusal of the rights, shown with one line of context",
       [&] { return refused(*b, "CALL dispatcher.submit(10, '1000', '1', '1', 'C')"); }, "refused",
       "user " + bob.name + " may not send command 10 (begin_index) for policy 1000"},
      {"clear_result without its arguments", [&] { return send(*c, 44, {}); }, "refused",
       "command 44 (clear_result) needs the result table in argument 1"},
      {"clear_result without its result type", [&] { return send(*c, 44, {"t.mu", "NULL"}); }, "refused",
       "command 44 (clear_result) needs the result type (1) in argument 3"},
      {"a reply read twice",
       [&] {
         int id = pgtest::post(*c, 201, {"1", "2"});
         pgtest::await(*c, id);
         return "refused " + c->fails("CALL dispatcher.wait_reply($1::integer, 5)", {std::to_string(id)});
       },
       "refused", "has no reply to read: a reply is read once, by submit or the first wait_reply"},
      {"a run sequence that is empty", [&] { return send(*c, 10, {pol, "1", "", "C"}); }, "refused",
       "command 10 (begin_index) needs the run sequence in argument 3: a whole number of 0 or more, not ''"},
      {"a negative run sequence", [&] { return send(*c, 29, {pol, "-1", "C"}); }, "refused",
       "command 29 (end_index) needs the run sequence in argument 2: a whole number of 0 or more, not '-1'"},
      {"a score limit over 100", [&] { return send(*c, 43, {pol, "cat", "0", "101", "0"}); }, "refused",
       "command 43 (sorted_fetch) needs the score limit (100 for the first page) in argument 4: "
       "a whole number from 0 to 100, not '101'"},
      {"a negative ceiling", [&] { return send(*c, 43, {pol, "cat", "0", "100", "-9"}); }, "refused",
       "command 43 (sorted_fetch) needs the ceiling id (0 for the first page) in argument 5: "
       "a whole number of 0 or more, not '-9'"},
      {"a begin of the index that is there, with a new run sequence",
       [&] { return send(*c, 10, {pol, "1", "2", "C"}); }, "102",
       "DRG-10539: the index of policy 1000 exists already"},
      {"a populate with the run sequence of that refused begin, the index built",
       [&] { return plain(send(*c, 11, {pol, "1", "1", "2", "C"})); }, "102",
       "DRG-10547: the index of policy 1000 is built: its end ran with run sequence 1; to build it again, "
       "drop it and begin, populate and end it with a new run sequence"},
      {"an end of it", [&] { return plain(send(*c, 29, {pol, "2", "C"})); }, "102", "DRG-10547"},
      {"the populate that built it, sent again", [&] { return plain(send(*c, 11, {pol, "1", "1", "1", "C"})); },
       "102", "DRG-10541: populate of policy 1000 ran already with run sequence 1 (server 1): end the index "
       "with that run sequence (unless its end ran), or drop the index and begin, populate and end it with a "
       "new run sequence"},
      {"its end, sent again", [&] { return plain(send(*c, 29, {pol, "1", "C"})); }, "102",
       "DRG-10541: end index of policy 1000 ran already with run sequence 1 (server 0): the index is built; "
       "to build it again, drop it and begin, populate and end it with a new run sequence"},
      // N keeps no row of the run in the index log: the populate and end
      // that follow find the index it began.
      {"a begin with the qualifier N", [&] { return plain(send(*c, 10, {"1106", "1", "3", "N"})); }, "101", ""},
      {"the populate after it", [&] { return plain(send(*c, 11, {"1106", "1", "1", "3", "C"})); }, "101", ""},
      {"and the end", [&] { return plain(send(*c, 29, {"1106", "3", "C"})); }, "101", ""},
      {"which answers queries", [&] { return plain(send(*c, 38, {"1106", "cat"})); }, "101", ""},
      {"a begin with N again, the index there", [&] { return plain(send(*c, 10, {"1106", "1", "4", "N"})); },
       "102", "DRG-10539: the index of policy 1106 exists already"},
      // Optimisation modes are 1 to 5; any other ran and did nothing.
      {"a begin of an optimisation of mode 9", [&] { return send(*c, 37, {pol, "1", "9"}); }, "refused",
       "command 37 (begin_opt_index) needs the optimisation mode in argument 3: 1 (lazy deletes), 2 (in-place "
       "compaction), 3 (compaction into a second table), 4 (the same, leaving deleted documents out) or 5 "
       "(in-place compaction leaving them out), not '9'"},
      {"of mode 0", [&] { return send(*c, 37, {pol, "1", "0"}); }, "refused",
       "command 37 (begin_opt_index) needs the optimisation mode in argument 3: 1 (lazy deletes)"},
      {"of mode -1", [&] { return send(*c, 37, {pol, "1", "-1"}); }, "refused", "not '-1'"},
      {"of no mode", [&] { return send(*c, 37, {pol, "1"}); }, "refused",
       "command 37 (begin_opt_index) needs the optimisation mode in argument 3"},
      {"an optimise of mode 9", [&] { return send(*c, 14, {pol, "9", "50", "1", "1"}); }, "refused",
       "command 14 (opt_index) needs the optimisation mode in argument 2"},
      {"an end of an optimisation of mode 0", [&] { return send(*c, 33, {pol, "0"}); }, "refused",
       "command 33 (end_opt_index) needs the optimisation mode in argument 2"},
      {"dr_opt.optimize of mode 9", [&] { return refused(*c, "CALL dr_opt.optimize(1000, 9)"); }, "refused",
       "dr_opt.optimize needs the optimisation mode in its argument mode: 1 (lazy deletes), 2 (in-place "
       "compaction), 3 (compaction into a second table), 4 (the same, leaving deleted documents out) or 5 "
       "(in-place compaction leaving them out), not 9"},
      {"of mode 0", [&] { return refused(*c, "CALL dr_opt.optimize(1000, 0)"); }, "refused",
       "dr_opt.optimize needs the optimisation mode in its argument mode: 1 (lazy deletes)"},
      {"of mode -1", [&] { return refused(*c, "CALL dr_opt.optimize(1000, -1)"); }, "refused", "not -1"},
      {"a populate over a view that fails on its first row",
       [&] {
         send(*c, 10, {"1105", "1", "1", "C"});
         return plain(send(*c, 11, {"1105", "1", "1", "1", "C"}));
       },
       "102", "division by zero"},
      {"which says it read none of its rows", [&] { return plain(send(*c, 11, {"1105", "1", "1", "1", "C"})); },
       "102", "DRG-52031: reading the rows of T.BAD stopped before the first row it was to read"},
      {"a stored query saved", [&] { return send(*c, 42, {"0", pol, {}, "cats", "cat", "0"}); }, "101", ""},
      {"a drop without its run sequence", [&] { return send(*c, 12, {pol}); }, "refused",
       "command 12 (drop_index) needs the run sequence in argument 2"},
      {"the drop with it", [&] { return send(*c, 12, {pol, "1"}); }, "101", ""},
      {"a populate of the dropped index with the run that built it",
       [&] { return plain(send(*c, 11, {pol, "1", "1", "1", "C"})); }, "102",
       "DRG-10556: run sequence 1 of policy 1000 was used already (its end ran): begin the index with a new "
       "run sequence"},
      {"one with a new run sequence", [&] { return plain(send(*c, 11, {pol, "1", "1", "5", "C"})); }, "102",
       "DRG-10555: the index of policy 1000 was not begun with run sequence 5: begin policy 1000 with run "
       "sequence 5 first"},
      {"a truncate of the dropped index", [&] { return send(*c, 13, {pol}); }, "102",
       "DRG-10565: policy 1000 has no index (it was dropped, or never built): begin, populate and end it first"},
      {"count_hits of the dropped index", [&] { return send(*c, 38, {pol, "cat"}); }, "102",
       "DRG-10565: policy 1000 has no index"},
      {"the stored query evaluated again on the dropped index",
       [&] { return plain(send(*c, 42, {"2", pol, {}, "cats", {}, "0"})); }, "102",
       "DRG-10565: policy 1000 has no index"},
      {"a highlight of the dropped index",
       [&] { return plain(send(*c, 16, {pol, "cat", "420", "1", "NULL", "NULL", "NULL", "NULL", "t.mu", ",<b>,</b>"})); },
       "102", "DRG-10565: policy 1000 has no index"},
  };
  for (const Row &r : rows) {
    std::string got = r.got();
    EXPECT_TRUE(got.compare(0, r.code.size() + 1, r.code + " ") == 0 && has(got, r.says))
        << r.what << ":\n  " << got << "\nwants " << r.code << " with\n  " << r.says;
    // A refused query says how many characters the message lost.
    if (has(r.says, "DRG-10566")) {
      EXPECT_TRUE(has(got, "DRG-50710: message ")) << got;
    }
    // A refused structured query shows the database's words first.
    if (has(r.says, "DRG-11337")) {
      EXPECT_TRUE(has(got, "42703: column \"nosuchcol\" does not exist")) << got;
    }
  }
  // The highlight that could not write one of its tables wrote none.
  for (const char *t : {"t.uf", "t.ft", "t.hl", "t.icf", "t.mu"})
    EXPECT_EQ(c->one(std::string("SELECT count(*) FROM ") + t), "0") << t;
  // Nothing a refusal met was taken: no message, no changed row.
  EXPECT_EQ(c->one("SELECT count(*) FROM dispatcher.message"), "0");
  EXPECT_EQ(c->one("SELECT count(*) FROM dmlq.queue"), "0");
  EXPECT_EQ(c->one("SELECT count(*) FROM dr_rtm.result_table WHERE table_type <> 'RESULT'"), "0");
  // A threshold outside 1 to 99, which a server takes as 50, is refused on
  // both roads, naming the range, whatever the mode.
  for (const char *t : {"0", "100", "150", "-5"}) {
    EXPECT_TRUE(has(send(*c, 14, {pol, "1", t, "1", "1"}),
                    "refused command 14 (opt_index) needs the threshold in argument 3: a whole number from 1 to "
                    "99 (the percentage of full rows in-place compaction allows), or left out (50), not '" +
                        std::string(t) + "'"))
        << t;
    EXPECT_EQ(refused(*c, "CALL dr_opt.optimize(1000, 2, 1, " + std::string(t) + ")"),
              "refused dr_opt.optimize needs the threshold in its argument threshold: a whole number from 1 to "
              "99 (the percentage of full rows in-place compaction allows), or left out (50), not " +
                  std::string(t));
  }
  // Joined, bob's begin runs.
  c->one("SELECT dr_utl.join_user($1)", {bob.name});
  EXPECT_EQ(send(*b, 10, {"1100", "1", "1", "C"}).substr(0, 4), "101 ");
  EXPECT_EQ(internal(srv.log()), "");
  // With no server running, a command is refused with the server to
  // start, and an optimisation with one line of context, its own.
  send(*c, 21, {});
  ASSERT_EQ(srv.wait(60), 0) << srv.log();
  EXPECT_EQ(send(*c, 201, {"1", "2"}),
            "refused no running server takes command 201: no server runs: start one (veksrv -user " + me +
                "@" + db.name + " -personality DQM, say, as the README's \"Running veksrv by hand\" does)");
  EXPECT_EQ(refused(*b, "CALL dr_opt.optimize(1100, 3, 2)"),
            "refused no running server takes command 37: none has the personality D: start a server with D "
            "among the letters of its -personality (veksrv -user " + me + "@" + db.name + " -personality D, say)");
  // Every line the server wrote, its banner to its last, starts with its
  // time and ends; the console it was started from got none of them.
  std::string log = srv.log();
  EXPECT_TRUE(!log.empty() && log.back() == '\n') << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    bool timed = line.size() > 9 && line[2] == '-' && line[5] == '-' && line[8] == ' ';
    EXPECT_TRUE(timed) << line;
  }
  EXPECT_TRUE(has(log.substr(0, log.find('\n')), "Release")) << log;
  EXPECT_EQ(srv.out(), "");
}

// A document file that the file store does not read tells its owner why,
// in the view of his documents that could not be indexed: not there, a
// folder on its way closed to others (never whether a file lies behind
// it), the file itself closed to others, or no regular file. Nobody else
// reads his rows.
TEST_F(Mistakes, AFileNotIndexedTellsItsOwnerWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "documents of another account than the servers' need root";
  char tmpl[] = "/tmp/kes-mistakes-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Gone {
    std::string dir;
    ~Gone() { std::system(("rm -rf " + dir).c_str()); }
  } gone{dir};
  ASSERT_EQ(mkdir((dir + "/home").c_str(), 0700), 0);  // a home folder, as useradd makes them
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  for (const char *f : {"open.txt", "home/doc.txt", "private.txt"}) std::ofstream(dir + "/" + f) << "A cat.\n";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir + "/open.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir + "/home/doc.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir + "/private.txt").c_str(), 0600), 0);
  const std::string closed = "is no document: folder " + dir + "/home (mode 0700) on its way is closed to others";
  struct {
    const char *what;
    std::string name, says;
  } const rows[] = {
      {"a file others may read", "open.txt", ""},
      {"a file that is not there", "none.txt", "DRG-10729: file " + dir + "/none.txt does not exist"},
      {"a file in a folder closed to others", "home/doc.txt", "DRG-10730: file " + dir + "/home/doc.txt " + closed},
      {"one not there in it, told alike", "home/none.txt", "DRG-10730: file " + dir + "/home/none.txt " + closed},
      {"a file others may not read", "private.txt",
       "DRG-10731: file " + dir + "/private.txt is no document: others may not read it (mode 0600)"},
      {"a folder", "sub", "DRG-10726: " + dir + "/sub is not a regular file"},
  };
  // bob's policy over a table of file names, the servers' login joined to
  // him and his policies let read files.
  c->one("SELECT dr_utl.join_user($1)", {bob.name});
  Conn(db.name, "postgres").one("GRANT kestrin_files TO " + bob.name);
  b->one("CREATE TABLE " + bob.name + ".files (id integer PRIMARY KEY, name varchar(1000))");
  int key = 0;
  for (const auto &r : rows)
    b->one("INSERT INTO " + bob.name + ".files VALUES ($1::integer, $2)", {std::to_string(++key), dir + "/" + r.name});
  std::string upper = bob.name;
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type,"
         " pol_key_name, pol_key_type) VALUES (1107, 'BOB_FILES', $1, 'FILES', 'NAME', 1, 'ID', 2)",
         {upper});
  c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (11071, 'BOB_STORE', 1, 3)");
  c->one("INSERT INTO dr$policy_preference VALUES (1107, 1, 11071)");
  EXPECT_EQ(send(*b, 10, {"1107", "1", "1", "C"}).substr(0, 4), "101 ");
  EXPECT_EQ(send(*b, 11, {"1107", "1", "1", "1", "C"}), "101 5");
  EXPECT_EQ(send(*b, 29, {"1107", "1", "C"}).substr(0, 4), "101 ");
  key = 0;
  for (const auto &r : rows) {
    auto why = b->one("SELECT reason FROM svcq.my_unindexed WHERE pol_id = 1107 AND key = $1",
                      {std::to_string(++key)});
    if (r.says.empty()) {
      EXPECT_FALSE(why) << r.what << ": " << *why;
    } else {
      ASSERT_TRUE(why) << r.what;
      EXPECT_TRUE(has(*why, r.says)) << r.what << ":\n  " << *why << "\nwants\n  " << r.says;
    }
  }
  // The file others may read was indexed.
  EXPECT_EQ(pgtest::submit(*b, 38, {"1107", "cat"}, 60).arg(3), "1");
  // The servers' login, who owns no policy of his, reads none of bob's rows.
  EXPECT_EQ(c->one("SELECT count(*) FROM svcq.my_unindexed"), "0");
  EXPECT_EQ(internal(srv.log()), "");
}

// A structured query whose condition is being read when its server is told
// to stop (SIGTERM) says that, not that the user's rights failed it.
TEST(Stopped, AStructuredQueryToldToStopSaysWhy) {
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  pgtest::Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  Conn c(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  c.one("CREATE SCHEMA t");
  c.one("CREATE TABLE t.docs (id integer PRIMARY KEY, body text)");
  c.one("INSERT INTO t.docs VALUES (1, 'A cat.')");
  c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type,"
        " pol_key_name, pol_key_type) VALUES (1000, 'P', 'T', 'DOCS', 'BODY', 8, 'ID', 2)");
  ASSERT_EQ(pgtest::submit(c, 10, {"1000", "1", "1", "C"}, 60).code, 101);
  ASSERT_EQ(pgtest::submit(c, 11, {"1000", "1", "1", "1", "C"}, 60).code, 101);
  ASSERT_EQ(pgtest::submit(c, 29, {"1000", "1", "C"}, 60).code, 101);
  Reply t = pgtest::submit(c, 46, {"0", "RESULT", "1"});
  ASSERT_EQ(t.code, 101) << t.arg(1);
  int id = pgtest::post(c, 15, {"1000", "cat", t.arg(4), "0", "0", "0", "0", "0", std::nullopt,
                                "ID > 0 AND PG_SLEEP(600) IS NOT NULL"});
  // The condition is being read once a session of the server sleeps in it.
  ASSERT_TRUE(pgtest::until([&] {
    return c.one("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != "0";
  }, 60)) << srv.log();
  kill(srv.pid, SIGTERM);
  EXPECT_EQ(srv.wait(60), 0) << srv.log();
  Reply r = pgtest::await(c, id);
  EXPECT_EQ(r.code, 102);
  EXPECT_TRUE(has(r.arg(1), "DRG-10568: its server was told to stop (signal 15)")) << r.arg(1);
  EXPECT_FALSE(has(r.arg(1), "DRG-11337")) << r.arg(1);
  EXPECT_EQ(internal(srv.log()), "");
}

// The text with every from in it made to.
std::string renamed(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// An example of db/README.md: its indented lines after the first line
// holding anchor, each through fix, cut by the comments that say who runs
// them (the administrator, root in a shell, alice, the servers' login) into
// (who, script) parts, alice being the test's role of that name. None when
// the example is not there or a line comes before its role.
using Parts = std::vector<std::pair<std::string, std::string>>;
Parts example(const std::string &anchor, const std::string &alice,
              const std::function<std::string(const std::string &)> &fix) {
  std::string readme = pgtest::slurp(KES_SOURCE_DIR "/db/README.md");
  size_t from = readme.find(anchor);
  if (from != std::string::npos) from = readme.find("\n\n    ", from);
  if (from == std::string::npos) {
    ADD_FAILURE() << "no example after " << anchor;
    return {};
  }
  std::istringstream in(readme.substr(from + 2));
  const char *env = getenv("PGUSER");
  const std::string login = env ? env : "kestrin";
  std::string upper = alice;
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  Parts parts;
  for (std::string line; std::getline(in, line) && line.rfind("    ", 0) == 0;) {
    line = fix(line.substr(4));
    if (line.rfind("-- administrator:", 0) == 0) parts.push_back({"postgres", ""});
    else if (line.rfind("-- root, in a shell:", 0) == 0 || line.rfind("# root, in a shell:", 0) == 0)
      parts.push_back({"root", ""});
    else if (line.rfind("-- alice:", 0) == 0) parts.push_back({alice, ""});
    else if (line.rfind("-- servers' login:", 0) == 0) parts.push_back({login, ""});
    if (parts.empty()) {
      ADD_FAILURE() << "a line before its role: " << line;
      return {};
    }
    parts.back().second += renamed(renamed(line, "alice", alice), "ALICE", upper) + "\n";
  }
  return parts;
}

// Runs a psql script as user; its output and whether psql ended well.
std::pair<std::string, bool> psql(const std::string &dir, const std::string &db, const std::string &user,
                                  const std::string &script) {
  std::string path = dir + "/part.sql";
  std::ofstream(path) << script;
  std::string cmd = "psql -X -q -A -t -v ON_ERROR_STOP=1 -d " + db + " -U " + user + " -f " + path + " 2>&1";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {"", false};
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {out, pclose(p) == 0};
}

// The submits of a psql script's output, each a row of its message id, reply
// code and reply arguments: how many there were, each checked to be 101.
int answered(const std::string &out) {
  int calls = 0;
  std::istringstream rows(out);
  for (std::string row; std::getline(rows, row);) {
    size_t bar = row.find('|');
    if (bar == std::string::npos || row.find_first_not_of("0123456789") != bar) continue;
    ++calls;
    EXPECT_EQ(row.substr(bar + 1, 4), "101|") << row;
  }
  return calls;
}

// Runs each part of an example by psql as the role it names, each to be
// run without an error; how many commands answered (each checked to be
// 101), with the output of all parts added to out when given.
int runparts(const pgtest::Server &srv, const pgtest::Database &db, const Parts &parts,
             std::string *out = nullptr) {
  int calls = 0;
  for (auto &[who, script] : parts) {
    auto [got, ok] = psql(srv.dir, db.name, who, script);
    if (!ok || has(got, "ERROR")) {
      ADD_FAILURE() << who << ":\n" << script << "\n" << got;
      return -1;
    }
    calls += answered(got);
    if (out) *out += got;
  }
  return calls;
}

// alice as "Indexing a table" leaves her: a schema of her own in the
// database, a shell login as her, and (joined) the servers' login able to
// act for her. False when the login cannot be allowed.
bool newcomer(const pgtest::Database &db, const std::string &alice, bool joined) {
  Conn(db.name, "postgres").one("GRANT CREATE ON DATABASE " + db.name + " TO " + alice);
  Conn(db.name, alice).one("CREATE SCHEMA " + alice);
  if (joined) Conn(db.name).one("SELECT dr_utl.join_user($1)", {alice});
  return system((KES_SOURCE_DIR "/scripts/pgcluster allow " + alice + " >/dev/null").c_str()) == 0;
}

// "Indexing a table" of db/README.md, as it stands: each part run by psql
// as the role its comment names (the administrator, alice, the servers'
// login), alice being a role of this test and its database the one the
// walkthrough calls kestrin. Each part runs without an error, and each
// command answers 101. Then she leaves as the README says, and her role
// drops.
TEST(Walkthrough, IndexingATableRunsAsWritten) {
  pgtest::Role alice("alice");
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  pgtest::Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  // The walkthrough makes her itself.
  Conn("postgres", "postgres").one("DROP ROLE " + alice.name);
  Parts parts = example("Indexing a table, as a new user", alice.name, [&](const std::string &line) {
    return renamed(line, "DATABASE kestrin", "DATABASE " + db.name);
  });
  ASSERT_EQ(parts.size(), 4u);
  // The administrator's part lets her log in from the shell, as it says.
  const std::string allow = "scripts/pgcluster allow " + alice.name;
  ASSERT_TRUE(has(parts[0].second, allow)) << parts[0].second;
  ASSERT_EQ(system((KES_SOURCE_DIR "/" + allow + " >/dev/null").c_str()), 0);
  EXPECT_EQ(runparts(srv, db, parts), 8);
  // She leaves as db/README.md says: her own DROP OWNED warns of the
  // database's CREATE right, which the administrator's takes, and her role
  // is gone at the end.
  Parts leave = example("A user who leaves drops each of his indexes first", alice.name,
                        [](const std::string &line) { return line; });
  ASSERT_EQ(leave.size(), 2u);
  std::string out;
  EXPECT_EQ(runparts(srv, db, leave, &out), 1);
  EXPECT_TRUE(has(out, "no privileges could be revoked for \"" + db.name + "\"")) << out;
  EXPECT_EQ(Conn("postgres", "postgres").one("SELECT count(*) FROM pg_roles WHERE rolname = $1", {alice.name}), "0");
}

// The soundex example of db/README.md, as it stands, for alice as
// "Indexing a table" leaves her: each part runs without an error, each
// command answers 101, and the soundex word of a document's word finds the
// documents of every word of its sound code, the misspelt one none, which
// the fuzzy word finds.
TEST(Walkthrough, TheSoundexExampleRunsAsWritten) {
  pgtest::Role alice("alice");
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  pgtest::Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  ASSERT_TRUE(newcomer(db, alice.name, true));
  Parts parts = example("A soundex word (`!name`)", alice.name, [](const std::string &line) { return line; });
  ASSERT_EQ(parts.size(), 3u);
  std::string out;
  ASSERT_EQ(runparts(srv, db, parts, &out), 6);
  // The counts of the two queries, in their order (the index commands
  // answer with no count).
  std::vector<std::string> counts;
  std::istringstream rows(out);
  const std::string head = "|101|{NULL,NULL,";
  for (std::string row; std::getline(rows, row);) {
    size_t at = row.find(head);
    if (at == std::string::npos || row.find_first_not_of("0123456789") != at) continue;
    std::string n = row.substr(at + head.size(), row.find(',', at + head.size()) - at - head.size());
    if (n != "NULL") counts.push_back(n);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"3", "0", "3"})) << out;
  EXPECT_EQ(internal(srv.log()), "");
}

// The text-loading example of db/README.md, as it stands: each part run by
// psql as the role its comment names, the folder being one of the test's
// (made and handed over as the root part's comment says). A load file
// holds a key twice: the file loads without that record, and its owner
// reads, from her own view, which file and line were refused and why;
// another user reads nothing of hers, and the log holds no internal error.
TEST(Walkthrough, TheTextLoadingExampleRunsAsWritten) {
  pgtest::Role alice("alice"), bob("bob");
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  pgtest::Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "R"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  ASSERT_TRUE(newcomer(db, alice.name, false));

  const std::string inbox = srv.dir + "/inbox";
  Parts parts = example("A source for a user\n`alice`", alice.name,
                        [&](const std::string &line) { return renamed(line, "/srv/inbox", inbox); });
  ASSERT_EQ(parts.size(), 4u);
  // The root part is its comment: the folder, made and handed over.
  ASSERT_TRUE(has(parts[1].second, "mkdir -p " + inbox + " && scripts/server-account give " + inbox))
      << parts[1].second;
  ASSERT_EQ(mkdir(inbox.c_str(), 0700), 0);
  std::ofstream(inbox + "/letters.txt") << "<TEXTSTART: ID=1, TITLE='Annual report',\n"
                                           "AUTHOR='Smith'>\n"
                                           "First line of the text.\n"
                                           "<TEXTEND>\n"
                                           "<TEXTSTART: ID=1, TITLE='Again'>\n"
                                           "The same key again.\n"
                                           "<TEXTEND>\n"
                                           "<TEXTSTART: ID=2, TITLE='Notes'>\n"
                                           "A single line.\n"
                                           "<TEXTEND>\n";
  // And a file whose record names a column the table lacks: it fails, and
  // stays, and so does the first, whose second record's key stands; the
  // batch, which no try again could load further, is set aside at once,
  // loaded in part.
  std::ofstream(inbox + "/bad.txt") << "<TEXTSTART: ID=3, NOPE='x'>\nbad\n<TEXTEND>\n";
  ASSERT_TRUE(pgtest::give(inbox));
  for (size_t i : {0u, 2u}) {
    auto [out, ok] = psql(srv.dir, db.name, parts[i].first, parts[i].second);
    ASSERT_TRUE(ok && !has(out, "ERROR")) << parts[i].first << ":\n" << parts[i].second << "\n" << out;
  }
  Conn c(db.name);
  ASSERT_TRUE(pgtest::waitrow(c, "SELECT state FROM srcq.batch", "X", 60)) << srv.log();
  EXPECT_EQ(c.col("SELECT id || '|' || title FROM " + alice.name + ".letters ORDER BY id"),
            (std::vector<std::string>{"1|Annual report", "2|Notes"}));
  // Her part reads her batch, loaded in part, which names the files that
  // stay, and the refused records: file, line, why.
  auto [out, ok] = psql(srv.dir, db.name, alice.name, parts[3].second);
  ASSERT_TRUE(ok && !has(out, "ERROR")) << out;
  EXPECT_TRUE(has(out, "LETTERS|loaded in part|1|")) << out;
  EXPECT_TRUE(has(out, "DRG-12101: file " + inbox + "/letters.txt was loaded in part: 2 of the 3 records read "
                       "went in"))
      << out;
  EXPECT_TRUE(has(out, "DRG-12100: file " + inbox + "/bad.txt was not loaded")) << out;
  EXPECT_TRUE(has(out, "LETTERS|" + inbox + "/bad.txt|1|DRG-11502: line 1: the table has no column NOPE\n"
                       "DRG-11509: line 1: the record is not loaded")) << out;
  EXPECT_TRUE(has(out, "LETTERS|" + inbox + "/letters.txt|5|")) << out << srv.log();
  EXPECT_TRUE(has(out, "duplicate key value violates unique constraint")) << out;
  EXPECT_TRUE(has(out, "DRG-11509: line 5: the record is not loaded")) << out;
  Conn b(db.name, bob.name);
  EXPECT_EQ(b.one("SELECT count(*) FROM srcq.my_refused"), "0");
  EXPECT_EQ(b.one("SELECT count(*) FROM srcq.my_batches"), "0");
  EXPECT_TRUE(has(b.fails("SELECT count(*) FROM srcq.refused"), "permission denied")) << "the table stays closed";
  EXPECT_EQ(internal(srv.log()), "");
}

// The UTF-8 example of db/README.md, as it stands, from a fresh shell (an
// empty environment, at the top of the tree): its shell parts, and between
// them its SQL parts through psql as the roles their comments name, all in
// one bash, the folder being the test's and the server the one built here.
// It makes a cluster of its own and removes it at its end. Her letter, in
// the folder before the lines hand it over, is stored as written, letters
// outside Latin-1 and all, and the server's log says it reads UTF8.
TEST(Walkthrough, TheUtf8LoadingExampleRunsAsWrittenFromAFreshShell) {
  if (!getenv("PGHOST")) GTEST_SKIP() << "no database cluster (PGHOST)";
  char tmpl[] = "/tmp/kes-utf8-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, brief = dir + "/brief";
  struct Gone {
    std::string dir;
    ~Gone() { std::system(("rm -rf " + dir).c_str()); }
  } gone{dir};
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(brief.c_str(), 0700), 0);
  // A letter of hers in UTF-8, with letters Latin-1 has and letters it has not.
  const std::string text = "N\xC3\xA9meth L\xC3\xA1szl\xC3\xB3, \xC5\x81\xC3\xB3""d\xC5\xBA, \xE6\x9D\xB1\xE4\xBA\xAC\n";
  std::ofstream(brief + "/letter.txt") << "<TEXTSTART: ID=1>\n" << text << "<TEXTEND>\n";
  Parts parts = example("These lines run from a fresh shell", "alice", [&](const std::string &line) {
    return renamed(renamed(line, "/srv/brief", brief), "build/release/", KES_BINARY_DIR "/");
  });
  ASSERT_EQ(parts.size(), 4u);
  ASSERT_EQ(parts[0].first + " " + parts[3].first, "root root");
  // Between its parts: the server's process id noted, and once the batch
  // has gone (loaded, or set aside when a row of it stays), her row and the
  // server's log kept. However the lines stop, the cluster goes.
  const std::string sh = dir + "/lines.sh", pidfile = dir + "/server.pid", logpath = dir + "/load.log";
  std::ofstream(sh) << "set -eu\ncd " KES_SOURCE_DIR "\n"
                    << "trap '[ -z \"${pg:-}\" ] || [ ! -d \"$pg\" ] || { kill $! 2>/dev/null;"
                       " scripts/pgcluster remove $pg; rm -rf $pg; } >/dev/null 2>&1' EXIT\n"
                    << parts[0].second << "echo $! > " << pidfile << "\n"
                    << "psql -X -q -v ON_ERROR_STOP=1 -U alice <<'SQL'\n" << parts[1].second << "SQL\n"
                    << "psql -X -q -v ON_ERROR_STOP=1 <<'SQL'\n" << parts[2].second << "SQL\n"
                    << "for i in $(seq 600); do\n"
                       "  [ \"$(psql -X -tAc 'SELECT count(*) FROM srcq.batch WHERE state <> $$X$$')\" = 0 ] && break\n"
                       "  sleep 0.2\n"
                       "done\n"
                       "psql -X -tAc \"SELECT 'body ' || encode(convert_to(body, 'UTF8'), 'hex') FROM alice.brief\"\n"
                       "cp $pg/srv/load.log "
                    << logpath << "\n"
                    << parts[3].second;
  std::string out = dir + "/lines.out";
  int rc = system(("env -i PATH=\"$PATH\" HOME=" + dir + " bash " + sh + " >" + out + " 2>&1").c_str());
  std::string said = pgtest::slurp(out);
  // The server it started ends with it.
  pid_t server = 0;
  std::ifstream(pidfile) >> server;
  if (server > 0 && !pgtest::until([&] { return procfix::gone(server); }, 30)) kill(server, SIGKILL);
  ASSERT_EQ(rc, 0) << said;
  std::string hex;
  for (unsigned char b : text) hex += std::string{"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  EXPECT_TRUE(has(said, "body " + hex + "\n")) << said;
  std::string log = pgtest::slurp(logpath);
  EXPECT_TRUE(has(log, "UTF8")) << log;
  EXPECT_EQ(internal(log), "");
}

}  // namespace

namespace {

// The URL example of db/README.md, as it stands, run by psql as the servers'
// login, the only change being the port of the pages' server: the example's
// addresses are on this machine, and each test's server takes a port of its
// own so that tests running side by side never share one. Its three commands
// answer 101, and the index finds each page by a word of its own.
TEST(Walkthrough, TheUrlExampleRunsAsWritten) {
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  httpsrv::server web{"127.0.0.1", 600};
  web.script("/index.html", httpsrv::reply(200, "<html><body><p>Harbourmaster notices</p></body></html>",
                                           "Content-Type: text/html\r\n"));
  web.script("/about.html", httpsrv::reply(200, "<html><body><p>About the lighthouse</p></body></html>",
                                           "Content-Type: text/html\r\n"));
  pgtest::Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  std::string readme = pgtest::slurp(KES_SOURCE_DIR "/db/README.md");
  size_t from = readme.find("A policy over a table of addresses");
  ASSERT_NE(from, std::string::npos);
  from = readme.find("```sql\n", from);
  ASSERT_NE(from, std::string::npos);
  from += 7;
  size_t to = readme.find("```", from);
  ASSERT_NE(to, std::string::npos);
  std::string script = readme.substr(from, to - from);
  ASSERT_TRUE(has(script, "127.0.0.1:8080/")) << script;
  script = renamed(script, "127.0.0.1:8080/", "127.0.0.1:" + std::to_string(web.port()) + "/");
  const char *env = getenv("PGUSER");
  auto [out, ok] = psql(srv.dir, db.name, env ? env : "kestrin", script);
  ASSERT_TRUE(ok && !has(out, "ERROR")) << script << "\n" << out;
  EXPECT_EQ(answered(out), 3) << out;
  Conn c(db.name);
  for (const char *word : {"harbourmaster", "lighthouse"}) {
    Reply r = pgtest::submit(c, 38, {"1300", word}, 60);
    EXPECT_EQ(r.code, 101) << word << ": " << r.arg(1);
    EXPECT_EQ(r.arg(3), "1") << word;
  }
  EXPECT_EQ(internal(srv.log()), "");
}

}  // namespace
