// A user's commands as psql sends them: arguments a command cannot do
// without, refused with what they must hold before anything is queued (and
// by the server, for a message that reaches it around that check), tables
// that are not there, queries emptied by the server's character set, and
// the command reference of db/README.md run as it stands.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The lines of the server's log that report an internal error, other than
// the one an unknown command code gets.
std::string internal(const std::string &log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line))
    if (has(line, "internal error") && !has(line, "DRG-50700:")) out += line + "\n";
  return out;
}

struct Commands : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  const std::string pol = "1000";

  void SetUp() override {
    PGTEST_NEED_DB(db);
    srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    // Keys that are not the document ids the index gives them.
    c->one("CREATE SCHEMA t");
    c->one("CREATE TABLE t.docs (id integer PRIMARY KEY, body text)");
    c->one("INSERT INTO t.docs VALUES (420, 'The cat sat on the mat.'), (520, 'A dog met a cat.'),"
           " (110, 'A dog alone.')");
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type)"
           " VALUES (1000, 'T_DOCS', 'T', 'DOCS', 'BODY', 8, 'ID', 2)");
    for (auto &a : std::vector<std::vector<std::optional<std::string>>>{
             {pol, "1", "1", "C"}, {pol, "1", "1", "1", "C"}, {pol, "1", "C"}}) {
      int code = a.size() == 4 ? 10 : a.size() == 5 ? 11 : 29;
      Reply r = pgtest::submit(*c, code, a, 60);
      ASSERT_EQ(r.code, 101) << code << ": " << r.arg(1);
    }
  }
};

// Each argument a command cannot do without, missing and empty, and
// arguments longer than a slot: refused at once, naming the command, the
// argument and what it must hold, with nothing queued and nothing for the
// server to fail on.
TEST_F(Commands, MissingArgumentsAreRefusedAtTheDoor) {
  Reply t = pgtest::submit(*c, 46, {"0", "RESULT", "1"});
  ASSERT_EQ(t.code, 101) << t.arg(1);
  const std::string res = t.arg(4);
  using Args = std::vector<std::optional<std::string>>;
  const Args begin = {pol, "1", "1", "C"}, populate = {pol, "1", "1", "1", "C"}, end = {pol, "1", "C"},
             contains = {pol, "cat", res, "0", "0", "0", "0", "0", std::nullopt, "NULL"},
             sorted = {pol, "cat", "0", "100", "0"};
  struct Need {
    int code;
    const Args &args;
    int n;
    const char *what;
  } needs[] = {
      {10, begin, 2, "command 10 (begin_index) needs the server count in argument 2"},
      {10, begin, 4, "command 10 (begin_index) needs the qualifier (C to create, R to resume) in argument 4"},
      {11, populate, 2, "command 11 (populate_index) needs the server count in argument 2"},
      {11, populate, 3, "command 11 (populate_index) needs the server number in argument 3"},
      {11, populate, 5, "command 11 (populate_index) needs the qualifier (C to create, R to resume) in argument 5"},
      {29, end, 3, "command 29 (end_index) needs the qualifier (C to create, R to resume) in argument 3"},
      {15, contains, 3, "command 15 (contains) needs the result table in argument 3"},
      {43, sorted, 3, "command 43 (sorted_fetch) needs the floor id (0 for the first page) in argument 3"},
      {43, sorted, 4, "command 43 (sorted_fetch) needs the score limit (100 for the first page) in argument 4"},
      {43, sorted, 5, "command 43 (sorted_fetch) needs the ceiling id (0 for the first page) in argument 5"},
  };
  // A second policy over the same table, not yet indexed, on which the
  // index commands, given all their arguments, run once each in order.
  const std::string fresh = "1001";
  c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
         " pol_text_type, pol_key_name, pol_key_type) VALUES (1001, 'T_DOCS2', 'T', 'DOCS', 'BODY', 8, 'ID', 2)");
  int last = 0;
  for (const Need &k : needs) {
    for (const std::optional<std::string> &gap : {std::optional<std::string>(), std::optional<std::string>("")}) {
      Args a = k.args;
      a[k.n - 1] = gap;
      std::string err;
      pgtest::submit(*c, k.code, a, 30, &err);
      EXPECT_TRUE(has(err, k.what)) << k.what << (gap ? " (empty)" : " (missing)") << ": " << err;
    }
    // With the argument there the command runs, and succeeds: the index
    // commands on the fresh policy (an index is begun, populated and ended
    // once), the queries on the indexed one.
    bool index = k.code == 10 || k.code == 11 || k.code == 29;
    if (index && k.code == last) continue;
    last = k.code;
    Args a = k.args;
    if (index) a[0] = fresh;
    Reply r = pgtest::submit(*c, k.code, a, 60);
    EXPECT_EQ(r.code, 101) << k.what << ": " << r.arg(1);
  }
  // Too long for a slot, also by far: refused before anything is stored.
  for (size_t size : {size_t{2001}, size_t{10} << 20}) {
    std::string err;
    pgtest::submit(*c, 16, {pol, std::string(size, 'q')}, 30, &err);
    EXPECT_TRUE(has(err, "command 16 (highlight): argument 2 holds " + std::to_string(size) +
                             " bytes, more than the 2,000 a message slot holds"))
        << err;
  }
  EXPECT_EQ(c->one("SELECT count(*) FROM dispatcher.message"), "0");
  // An empty number the command can do without still counts as 0, and an
  // unknown code that reaches a server around the door is answered with
  // 50700.
  EXPECT_EQ(pgtest::submit(*c, 201, {"", "7"}).arg(3), "7");
  Reply unknown = pgtest::await(*c, pgtest::around(*c, 45));
  EXPECT_EQ(unknown.code, 102);
  EXPECT_TRUE(has(unknown.arg(1), "DRG-50700:")) << unknown.arg(1);
  EXPECT_EQ(internal(srv.log()), "");
}

// A message that reaches the server around the door's checks is refused by
// the server in the same plain words: it never divides by a server count of
// 0 nor writes a null qualifier into the index log.
TEST_F(Commands, TheServerRefusesWhatPassedAroundTheDoor) {
  std::string euros;
  for (int i = 0; i < 667; ++i) euros += "\xe2\x82\xac";
  struct {
    int code;
    std::vector<std::optional<std::string>> args;
    std::string says;
  } cases[] = {
      {11, {pol, "", "1", "1", "C"},
       "command 11 (populate_index) needs the server count in argument 2: a whole number of 1 or more, not \"\""},
      {11, {pol, "2", "3", "1", "C"},
       "command 11 (populate_index) needs the server number in argument 3: from 1 to the server count, not \"3\""},
      {11, {pol, "1", "1", "1", ""}, "command 11 (populate_index) needs the qualifier"},
      {10, {pol, "1", "2"}, "command 10 (begin_index) needs the qualifier (C to create, R to resume) in argument 4"},
      {29, {pol, "2", " R"}, "command 29 (end_index) needs the qualifier (C to create, R to resume) in argument 3"},
      // A value cut to fit a slot (inside a character, say) is never served.
      {204, {"a", std::string(2500, 'y')}, "argument 2 is longer than the 2000 bytes a slot holds"},
      {204, {"a", euros}, "argument 2 is longer than the 2000 bytes a slot holds"},
  };
  std::string logrows = *c->one("SELECT count(*) FROM dr$text_index_log");
  for (auto &k : cases) {
    int id = pgtest::around(*c, k.code, k.args);
    ASSERT_NE(id, 0);
    Reply r = pgtest::await(*c, id);
    EXPECT_EQ(r.code, 102) << k.says;
    EXPECT_TRUE(has(r.arg(1), "message " + std::to_string(id) + ": " + k.says)) << r.arg(1);
  }
  EXPECT_EQ(c->one("SELECT count(*) FROM dr$text_index_log"), logrows);
  EXPECT_EQ(internal(srv.log()), "");
  EXPECT_EQ(pgtest::submit(*c, 201, {"1", "1"}).arg(3), "2");
}

// A table a highlight is to fill that is not there is named as missing; a
// query whose every character the server's set lacks says why nothing is
// left of it.
TEST_F(Commands, RepliesSayWhatIsMissing) {
  for (int n : {5, 7, 8, 9}) {
    std::vector<std::optional<std::string>> a = {pol, "cat", "420", "1", "NULL", "NULL",
                                                 "NULL", "NULL", "NULL", ",<b>,</b>"};
    a[n - 1] = "t.nosuch";
    Reply r = pgtest::submit(*c, 16, a);
    EXPECT_EQ(r.code, 102) << n;
    EXPECT_TRUE(has(r.arg(1), "DRG-52012: table t.nosuch does not exist\n")) << r.arg(1);
    EXPECT_FALSE(has(r.arg(1), "DRG-52008")) << r.arg(1);
  }
  // The server's set here holds one byte a character: no Japanese.
  Reply q = pgtest::submit(*c, 38, {pol, "\xe7\x8c\xab \xe7\x8a\xac"});
  EXPECT_EQ(q.code, 102);
  EXPECT_TRUE(has(q.arg(1), "DRG-50926: nothing is left of the text query")) << q.arg(1);
  EXPECT_TRUE(has(q.arg(1), "DRG-50710: message " + std::to_string(q.id) +
                                " held 2 characters that the server's character set "))
      << q.arg(1);
  // One whose lost word only widened an OR finds what it asks for.
  Reply kept = pgtest::submit(*c, 38, {pol, "cat | \xe7\x8c\xab"});
  EXPECT_EQ(kept.code, 101) << kept.arg(1);
  EXPECT_EQ(kept.arg(3), "2");
}

// The lines of a text.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text with every from in it made to.
std::string renamed(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Whether a line is what an expected line says, where "..." stands for any
// text.
bool matches(const std::string &line, const std::string &want) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t dots = want.find("...", from);
    parts.push_back(want.substr(from, dots == std::string::npos ? dots : dots - from));
    if (dots == std::string::npos) break;
    from = dots + 3;
  }
  if (parts.size() == 1) return line == want;
  if (line.compare(0, parts.front().size(), parts.front()) != 0) return false;
  size_t at = parts.front().size();
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    size_t found = line.find(parts[i], at);
    if (found == std::string::npos) return false;
    at = found + parts[i].size();
  }
  const std::string &last = parts.back();
  return line.size() >= at + last.size() &&
         line.compare(line.size() - last.size(), last.size(), last) == 0;
}

// The session of db/README.md's command reference, run by psql as it
// stands (alice and the servers' login being the roles of this test):
// every line it marks with "--> " is what the line above it prints, in
// that order. Schema public is hardened first, as an administrator may
// (no right on it for every role): alice reads her result tables all the
// same, and the statement a rewrite hands back. A user who may not use it
// is refused a result table at the door, with the grant to ask for.
TEST(Reference, TheSessionRunsAsItStands) {
  pgtest::Role alice("alice");
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  pgtest::Server srv;
  srv.start({"-user", db.user(), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
  Conn c(db.name);
  ASSERT_TRUE(srv.ready()) << srv.out();
  // alice as "Indexing a table" leaves her.
  Conn admin(db.name, "postgres");
  admin.one("GRANT CREATE ON DATABASE " + db.name + " TO " + alice.name);
  Conn(db.name, alice.name).one("CREATE SCHEMA " + alice.name);
  c.one("SELECT dr_utl.join_user($1)", {alice.name});
  admin.one("REVOKE ALL ON SCHEMA public FROM PUBLIC");

  std::string readme = pgtest::slurp(KES_SOURCE_DIR "/db/README.md");
  size_t from = readme.find("```psql\n", readme.find("## Command reference"));
  ASSERT_NE(from, std::string::npos);
  from += 8;
  size_t to = readme.find("```", from);
  ASSERT_NE(to, std::string::npos);
  const char *login = getenv("PGUSER");
  std::string upper = alice.name;
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  std::string script;
  std::vector<std::string> want;
  for (std::string line : lines(readme.substr(from, to - from))) {
    if (line.rfind("--> ", 0) == 0) want.push_back(line.substr(4));
    if (line == "\\c - kestrin") line = std::string("\\c - ") + (login ? login : "kestrin");
    script += renamed(renamed(line, "alice", alice.name), "ALICE", upper) + "\n";
  }
  ASSERT_GT(want.size(), 10u);
  std::string path = srv.dir + "/session.sql";
  std::ofstream(path) << script;
  std::string cmd = "psql -X -q -d " + db.name + " -U " + alice.name + " -f " + path + " 2>&1";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  // Errors come as "psql:<file>:<line>: ERROR:  ..."; blank lines are left out.
  std::vector<std::string> got;
  const std::string prefix = "psql:" + path + ":";
  for (std::string line : lines(out)) {
    if (line.rfind(prefix, 0) == 0) line = line.substr(line.find(": ", prefix.size()) + 2);
    line = renamed(renamed(line, alice.name, "alice"), upper, "ALICE");
    if (!line.empty()) got.push_back(line);
  }
  for (size_t i = 0; i < want.size() || i < got.size(); ++i) {
    std::string g = i < got.size() ? got[i] : "<nothing>", w = i < want.size() ? want[i] : "<nothing>";
    ASSERT_TRUE(matches(g, w)) << "line " << i + 1 << " of what the session prints:\n  " << g
                               << "\nwhere the reference says:\n  " << w << "\n" << out;
  }
  admin.one("REVOKE USAGE ON SCHEMA public FROM kestrin_user");
  Conn as(db.name, alice.name);
  std::string why;
  pgtest::submit(as, 46, {"0", "RESULT", "1"}, 60, &why);
  EXPECT_EQ(why, "user " + alice.name + " may not use schema public, where the result tables of command 46 (gettab) "
                 "stand: an administrator grants it (GRANT USAGE ON SCHEMA public TO " + alice.name + ")");
}

}  // namespace
