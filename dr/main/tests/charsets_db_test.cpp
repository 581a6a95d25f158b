// Policies whose text only servers of some character sets read, on a site
// of servers of several sets: a Japanese policy beside default servers,
// whose commands and changed rows go to the Japanese server only, Russian
// paragraphs of man pages on a Cyrillic server, found by their words in
// either case, and French rows whose policy names no set, which stay with
// the default server beside Cyrillic and Greek ones.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/engine/idxfix.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct Sets : ::testing::Test {
  pgtest::Role alice{"setsalice"};
  pgtest::Database db;
  std::unique_ptr<Conn> c;
  std::vector<std::unique_ptr<pgtest::Server>> srv;
  void SetUp() override {
    PGTEST_NEED_DB(db);
    c = std::make_unique<Conn>(db.name);
  }
  // Starts a server of the set NLS_LANG names (none: the default's).
  pgtest::Server &start(const char *nls) {
    srv.push_back(std::make_unique<pgtest::Server>());
    pgtest::Server &s = *srv.back();
    if (nls) setenv("NLS_LANG", nls, 1);
    s.start({"-user", db.user(), "-logfile", s.logpath, "-personality", "DQM"}, db.name);
    unsetenv("NLS_LANG");
    EXPECT_TRUE(s.ready()) << s.out();
    return s;
  }
  // Policy pol over t.<table>, with the lexer of object id lexobj and, when
  // given, the CHARSET of its lexer preference.
  void policy(int pol, const std::string &table, int lexobj, const char *charset = nullptr) {
    idxfix::policy(*c, pol, table, {});
    std::string p = std::to_string(pol), pref = std::to_string(pol * 10 + 4);
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
           " ($1::integer, 'PR' || $1, 4, $2::integer)",
           {pref, std::to_string(lexobj)});
    c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 4, $2::integer)", {p, pref});
    if (charset)
      c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'CHARSET', $2, 1)", {pref, charset});
  }
  // Begin, populate and end of policy pol's index.
  void index(int pol) {
    const std::string p = std::to_string(pol);
    const std::pair<int, std::vector<std::optional<std::string>>> steps[] = {
        {10, {p, "1", "1", "C"}}, {11, {p, "1", "1", "1", "C"}}, {29, {p, "1", "C"}}};
    for (const auto &[code, args] : steps) {
      Reply r = pgtest::submit(*c, code, args, 120);
      ASSERT_EQ(r.code, 101) << code << ": " << r.arg(1) << log();
    }
  }
  // The mailboxes of the running servers of a set, as a user reads them.
  std::vector<std::string> boxes(const std::string &charset) {
    return c->col("SELECT mailbox FROM dispatcher.servers WHERE charset = '" + charset +
                  "' ORDER BY mailbox");
  }
  std::string log() const {
    std::string all;
    for (auto &s : srv) all += s->log();
    return all;
  }
};

// Two default servers and one of JA16EUC. A Japanese policy's commands
// are refused at the door while no server of a set its lexer reads runs,
// naming those sets; then they are all served by the JA16EUC server, which
// a user finds in dispatcher.servers. A default server reached by its
// mailbox refuses the policy with the Japanese lexer's own words. With the
// JA16EUC server gone, a changed row waits, saying why, until a JA16SJIS
// server takes it.
TEST_F(Sets, AJapanesePolicyGoesToAServerOfItsSet) {
  ASSERT_FALSE(alice.name.empty());
  c->one("CREATE SCHEMA t");
  c->one("CREATE TABLE t.jr (id integer PRIMARY KEY, body text)");
  c->one("INSERT INTO t.jr VALUES (1, $1), (2, $2), (3, $3)",
         {"\u65e5\u672c\u8a9e\u306e\u6587\u66f8\u3092\u691c\u7d22\u3057\u307e\u3059",  // 日本語の文書を検索します
          "\u691c\u7d22\u30a8\u30f3\u30b8\u30f3\u306e\u8aac\u660e",                    // 検索エンジンの説明
          "\u5929\u6c17\u304c\u3044\u3044\u3067\u3059"});                              // 天気がいいです
  policy(1320, "JR", 2);
  const std::string word = "\u691c\u7d22";  // 検索, "search"
  start(nullptr);
  start(nullptr);
  std::string err;
  pgtest::submit(*c, 10, {"1320", "1", "1", "C"}, 60, &err);
  EXPECT_TRUE(has(err, "no running server takes command 10 (begin_index) for policy 1320: its "
                       "lexer, the Japanese lexer, reads JA16EUC or JA16SJIS, and none with D in "
                       "its personality speaks any of them: start one whose NLS_LANG names one of "
                       "them (NLS_LANG=AMERICAN_AMERICA.JA16EUC"))
      << err;
  EXPECT_TRUE(has(err, "dispatcher.servers lists the running servers")) << err;

  pgtest::Server &ja = start("JAPANESE_JAPAN.JA16EUC");
  // A user reads the running servers' mailboxes and sets.
  Conn as(db.name, alice.name);
  ASSERT_TRUE(as.ok());
  EXPECT_EQ(as.col("SELECT personality || ' ' || charset FROM dispatcher.servers ORDER BY 1"),
            (std::vector<std::string>{"DQM JA16EUC", "DQM WE8ISO8859P1", "DQM WE8ISO8859P1"}));
  const std::vector<std::string> latin = boxes("WE8ISO8859P1");
  ASSERT_EQ(latin.size(), 2u);
  EXPECT_EQ(c->col("SELECT mbox FROM draserm.server WHERE speaks = 'EUC_JP'"), boxes("JA16EUC"));
  EXPECT_EQ(as.fails("SELECT * FROM draserm.server"), "permission denied for schema draserm");

  ASSERT_NO_FATAL_FAILURE(index(1320));
  // Queries queued at once, which idle default servers would take too:
  // each answers, which none of them could.
  std::vector<int> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(pgtest::post(*c, 38, {"1320", word}));
  for (int id : ids) {
    Reply r = pgtest::await(*c, id, 60);
    EXPECT_EQ(r.code, 101) << r.arg(1);
    EXPECT_EQ(r.arg(3), "2");
  }
  EXPECT_EQ(pgtest::keysof(*c, "1320", word), "1 2");
  Reply wrong = pgtest::await(*c, pgtest::post(*c, 38, {"1320", word}, latin[0]), 60);
  EXPECT_EQ(wrong.code, 102);
  EXPECT_TRUE(has(wrong.arg(1), "DRG-11104: the Japanese lexer cannot read character set "
                                "WE8ISO8859P1: it reads JA16EUC or JA16SJIS"))
      << wrong.arg(1);
  EXPECT_FALSE(has(log(), "DRG-11102")) << log();

  // None of its set runs: a query is refused at once, a changed row waits.
  kill(ja.pid, SIGTERM);
  EXPECT_EQ(ja.wait(), 0);
  pgtest::submit(*c, 38, {"1320", word}, 60, &err);
  EXPECT_TRUE(has(err, "no running server takes command 38 (count_hits) for policy 1320: its "
                       "lexer, the Japanese lexer, reads JA16EUC or JA16SJIS"))
      << err;
  c->one("UPDATE t.jr SET body = $1 WHERE id = 3", {"\u5929\u6c17\u3092\u691c\u7d22"});  // 天気を検索
  c->one("CALL dmlq.queue_change(1320, '3')");
  // (both default servers look at the queue once more)
  for (const std::string &box : latin)
    EXPECT_EQ(pgtest::await(*c, pgtest::post(*c, 201, {"1", "1"}, box), 60).code, 101);
  const std::string waiting = c->one("SELECT draserm.unserved('the changed rows', 'M', 1320)").value_or("");
  EXPECT_TRUE(has(waiting, "no running server takes the changed rows for policy 1320: its lexer, "
                           "the Japanese lexer, reads JA16EUC or JA16SJIS, and none with M in its "
                           "personality speaks any of them"))
      << waiting;
  EXPECT_EQ(c->one("SELECT state || ' ' || tries FROM dmlq.queue WHERE pol_id = 1320"), "Q 0");
  start("JAPANESE_JAPAN.JA16SJIS");
  EXPECT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = 1320", "0", 60));
  EXPECT_EQ(pgtest::keysof(*c, "1320", word), "1 2 3");
}

// A user's policy's changed rows that wait for a server of the set its
// lexer reads say so in dmlq.my_changes.
TEST_F(Sets, ChangedRowsSayWhichSetTheyWaitFor) {
  ASSERT_FALSE(alice.name.empty());
  c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + alice.name);
  c->one("SELECT dr_utl.join_user($1)", {alice.name});
  Conn as(db.name, alice.name);
  ASSERT_TRUE(as.ok());
  as.one("CREATE SCHEMA " + alice.name);
  as.one("CREATE TABLE " + alice.name + ".docs (id integer PRIMARY KEY, body text)");
  as.one("INSERT INTO " + alice.name + ".docs VALUES (1, 'one')");
  as.one("GRANT USAGE ON SCHEMA " + alice.name + " TO " + *c->one("SELECT current_user"));
  c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, "
         "pol_text_type, pol_key_name, pol_key_type) VALUES (1330, 'KO', upper($1), 'DOCS', 'BODY', "
         "8, 'ID', 2)",
         {alice.name});
  c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (13304, 'KO', 4, 3)");
  c->one("INSERT INTO dr$policy_preference VALUES (1330, 4, 13304)");
  start(nullptr);
  as.one("CALL dmlq.queue_change(1330, '1')");
  EXPECT_EQ(as.one("SELECT waiting FROM dmlq.my_changes"),
            "no running server takes the changed rows for policy 1330: its lexer, the Korean "
            "lexer, reads KO16KSC5601, and none with M in its personality speaks it: start one "
            "whose NLS_LANG names it (NLS_LANG=AMERICAN_AMERICA.KO16KSC5601 veksrv -user " +
                *c->one("SELECT current_user") + "@" + db.name +
                " -personality M, say); dispatcher.servers lists the running servers and the sets "
                "they speak");
}

// A policy whose default lexer names no CHARSET on a site of one Cyrillic
// server: its begin is refused, naming the site's default set; with the
// site's default set made CL8MSWIN1251 it is built there, and stays there
// (the set its index was built in) once the default is WE8ISO8859P1 again,
// until it is dropped.
TEST_F(Sets, APolicyWithoutCharsetGoesToTheSetOfItsIndex) {
  c->one("CREATE SCHEMA t");
  c->one("CREATE TABLE t.ru2 (id integer PRIMARY KEY, body text)");
  c->one("INSERT INTO t.ru2 VALUES (1, $1), (2, 'no cat')", {"\u043a\u043e\u0442 cat"});  // кот
  policy(1360, "RU2", 1);
  start("RUSSIAN_RUSSIA.CL8MSWIN1251");
  const std::string refused =
      "no running server takes command 10 (begin_index) for policy 1360: its lexer preference names no "
      "CHARSET, so its text is read in WE8ISO8859P1, the site's default set (CHARSET of dr_utl.setting), "
      "and none with D in its personality speaks it: start one whose NLS_LANG names it "
      "(NLS_LANG=AMERICAN_AMERICA.WE8ISO8859P1 veksrv";
  std::string err;
  pgtest::submit(*c, 10, {"1360", "1", "1", "C"}, 60, &err);
  EXPECT_TRUE(has(err, refused)) << err;
  EXPECT_TRUE(has(err, "text of another set names that set with CHARSET on its lexer preference")) << err;
  c->one("UPDATE dr_utl.setting SET value = 'CL8MSWIN1251' WHERE name = 'CHARSET'");
  ASSERT_NO_FATAL_FAILURE(index(1360));
  c->one("UPDATE dr_utl.setting SET value = 'WE8ISO8859P1' WHERE name = 'CHARSET'");
  EXPECT_EQ(pgtest::keysof(*c, "1360", "\u043a\u043e\u0442"), "1");
  EXPECT_EQ(pgtest::keysof(*c, "1360", "cat"), "1 2");
  EXPECT_EQ(pgtest::submit(*c, 12, {"1360", "1"}, 60).code, 101);
  pgtest::submit(*c, 10, {"1360", "1", "2", "C"}, 60, &err);
  EXPECT_TRUE(has(err, refused)) << err;
}

// The text lines (no requests, no escapes) of the Russian man pages, at
// most max of them.
std::vector<std::string> russian(size_t max) {
  std::string text = pgtest::shell("ls /usr/share/man/ru/man*/*.gz 2>/dev/null | LC_ALL=C sort | xargs -r zcat");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size() && out.size() < max) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(at, nl - at);
    at = nl + 1;
    if (l.empty() || l[0] == '.' || l[0] == '\'' || has(l, "\\") || l.size() > 2000) continue;
    bool cyr = false;
    for (unsigned char ch : l) cyr = cyr || ch == 0xD0 || ch == 0xD1;
    if (cyr) out.push_back(l);
  }
  return out;
}

// The words of a UTF-8 line as the default lexer of a Cyrillic set cuts
// them (runs of Latin and Cyrillic letters), upper case.
std::vector<std::string> words(const std::string &l) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < l.size();) {
    unsigned char b = static_cast<unsigned char>(l[i]);
    unsigned cp = b;
    size_t w = 1;
    if (b >= 0xC0 && b < 0xE0 && i + 1 < l.size()) {
      cp = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(l[i + 1]) & 0x3Fu);
      w = 2;
    } else if (b >= 0xE0) {
      cp = 0xFFFF;
      w = b >= 0xF0 ? 4 : 3;
    }
    i += w;
    if (cp < 0x80 && std::isalpha(static_cast<int>(cp))) {
      cur += static_cast<char>(std::toupper(static_cast<int>(cp)));
    } else if (cp >= 0x0400 && cp <= 0x045F) {
      unsigned u = cp >= 0x0450 ? cp - 0x50 : cp >= 0x0430 ? cp - 0x20 : cp;
      cur += static_cast<char>(0xC0 | (u >> 6));
      cur += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Russian paragraphs on a site of a default server and a CL8MSWIN1251 one:
// the policy names its set with CHARSET, so that only the Cyrillic server
// indexes and queries it, without a character replaced; a word finds
// exactly the rows that hold it, written in lower or upper case. While
// only the default server runs, its commands are refused naming the set.
TEST_F(Sets, RussianTextOnACyrillicServer) {
  std::vector<std::string> text = russian(640);
  if (text.size() < 200) GTEST_SKIP() << "manpages-ru is not installed";
  c->one("CREATE SCHEMA t");
  c->one("CREATE TABLE t.ru (id integer PRIMARY KEY, body text)");
  const std::string word = "\u0444\u0430\u0439\u043b";  // файл, "file"
  const std::string upper = "\u0424\u0410\u0419\u041b";
  std::string want;
  for (size_t k = 0; k < text.size(); ++k) {
    c->one("INSERT INTO t.ru VALUES ($1::integer, $2)", {std::to_string(k + 1), text[k]});
    for (const std::string &w : words(text[k]))
      if (w == upper) {
        want += (want.empty() ? "" : " ") + std::to_string(k + 1);
        break;
      }
  }
  ASSERT_GE(std::count(want.begin(), want.end(), ' '), 2) << want;
  policy(1340, "RU", 1, "CL8MSWIN1251");
  start(nullptr);
  std::string err;
  pgtest::submit(*c, 10, {"1340", "1", "1", "C"}, 60, &err);
  EXPECT_TRUE(has(err, "no running server takes command 10 (begin_index) for policy 1340: its text "
                       "is read in CL8MSWIN1251, the set its lexer preference names with CHARSET, "
                       "and none with D in its personality speaks it"))
      << err;
  pgtest::Server &ru = start("RUSSIAN_RUSSIA.CL8MSWIN1251");
  ASSERT_NO_FATAL_FAILURE(index(1340));
  EXPECT_EQ(pgtest::keysof(*c, "1340", word), want);
  EXPECT_EQ(pgtest::keysof(*c, "1340", upper), want);
  EXPECT_FALSE(has(ru.log(), "outside character set")) << ru.log();
  // The default server, reached by its mailbox, refuses the policy.
  Reply wrong = pgtest::await(*c, pgtest::post(*c, 38, {"1340", word}, boxes("WE8ISO8859P1").at(0)), 60);
  EXPECT_EQ(wrong.code, 102);
  EXPECT_TRUE(has(wrong.arg(1), "DRG-11104: the default lexer cannot read character set "
                                "WE8ISO8859P1: it reads CL8MSWIN1251"))
      << wrong.arg(1);
}

// French rows on a site of a default server and the Cyrillic and Greek
// servers "Text in other scripts" starts, whose policy names no CHARSET:
// it is read in the set its index was built in, the site's default, so
// that neither other server takes its build, its changed rows, its
// optimisations or its queries, and every count equals SQL's, whether
// those servers start after the build or before it. One of them reached
// by its mailbox refuses the policy in plain words.
TEST_F(Sets, AWesternPolicyWithoutCharsetStaysInItsSet) {
  c->one("CREATE SCHEMA t");
  // Words with letters the Cyrillic and Greek sets lack; row k holds those
  // of the bits of k (of k + 7 once changed).
  const std::vector<std::string> words = {"fen\u00eatre", "\u00e9l\u00e8ve", "gar\u00e7on",
                                          "no\u00ebl", "h\u00f4pital", "for\u00eat"};
  auto body = [&](int k) {
    std::string b = "le chat";
    for (size_t w = 0; w < words.size(); ++w)
      if (k & (1 << w)) b += " " + words[w];
    return b;
  };
  // Queries with what SQL counts for each: $1 and $2 the words.
  const struct {
    std::string text, where;
    int a, b;
  } queries[] = {{words[0], "body LIKE '%' || $1 || '%' AND $2::text IS NOT NULL", 0, 0},
                 {words[1] + " & " + words[2], "body LIKE '%' || $1 || '%' AND body LIKE '%' || $2 || '%'", 1, 2},
                 {words[3] + " | " + words[5], "body LIKE '%' || $1 || '%' OR body LIKE '%' || $2 || '%'", 3, 5},
                 {words[4] + " & " + words[0], "body LIKE '%' || $1 || '%' AND body LIKE '%' || $2 || '%'", 4, 0}};
  std::string mbox;
  const struct {
    const char *name;
    bool before;  // the other servers run before the build
    int pol;
  } cases[] = {{"the other servers start after the build", false, 1350},
               {"they run before it", true, 1351}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string p = std::to_string(k.pol), table = "t.fr" + p;
    c->one("CREATE TABLE " + table + " (id integer PRIMARY KEY, body text)");
    for (int r = 1; r <= 40; ++r)
      c->one("INSERT INTO " + table + " VALUES ($1::integer, $2)", {std::to_string(r), body(r)});
    policy(k.pol, "FR" + p, 1);
    if (srv.empty()) start(nullptr);
    if (k.before && srv.size() < 3) {
      start("RUSSIAN_RUSSIA.CL8MSWIN1251");
      start("GREEK_GREECE.EL8ISO8859P7");
    }
    ASSERT_NO_FATAL_FAILURE(index(k.pol));
    if (!k.before) {
      start("RUSSIAN_RUSSIA.CL8MSWIN1251");
      start("GREEK_GREECE.EL8ISO8859P7");
    }
    // Every row changed and queued at once, which idle servers of every
    // set would share.
    for (int r = 1; r <= 40; ++r) {
      c->one("UPDATE " + table + " SET body = $2 WHERE id = $1::integer", {std::to_string(r), body(r + 7)});
      c->one("CALL dmlq.queue_change($1::integer, $2)", {p, std::to_string(r)});
    }
    ASSERT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM dmlq.queue WHERE pol_id = $1::integer", "0", 120, {p}))
        << log();
    for (int mode = 1; mode <= 5; ++mode)
      EXPECT_EQ(c->fails("CALL dr_opt.optimize($1::integer, $2::integer)", {p, std::to_string(mode)}), "<no error>")
          << mode << log();
    // Twenty queries queued at once.
    std::vector<std::pair<int, size_t>> ids;
    for (size_t i = 0; i < 20; ++i)
      ids.push_back({pgtest::post(*c, 38, {p, queries[i % std::size(queries)].text}), i % std::size(queries)});
    for (auto [id, q] : ids) {
      Reply r = pgtest::await(*c, id, 120);
      EXPECT_EQ(r.code, 101) << queries[q].text << ": " << r.arg(1);
      EXPECT_EQ(r.arg(3), c->one("SELECT count(*) FROM " + table + " WHERE " + queries[q].where,
                                 {words[queries[q].a], words[queries[q].b]}))
          << queries[q].text;
    }
    mbox = boxes("CL8MSWIN1251").at(0);
  }
  for (size_t i = 1; i < srv.size(); ++i) {
    EXPECT_FALSE(has(srv[i]->log(), "outside character set")) << srv[i]->log();
    EXPECT_FALSE(has(srv[i]->log(), "DML batch")) << srv[i]->log();
  }
  EXPECT_FALSE(has(log(), "internal error")) << log();
  // The Cyrillic server, reached by its mailbox, refuses the policy.
  Reply wrong = pgtest::await(*c, pgtest::post(*c, 38, {"1350", words[0]}, mbox), 60);
  EXPECT_EQ(wrong.code, 102);
  EXPECT_TRUE(has(wrong.arg(1), "DRG-11105: policy 1350 is read in character set WE8ISO8859P1, not in "
                                "CL8MSWIN1251, this server's: its lexer names no CHARSET, so it goes to servers "
                                "of WE8ISO8859P1, its index's set (or the site's default); send it to one of "
                                "those (dispatcher.servers)"))
      << wrong.arg(1);
  EXPECT_FALSE(has(wrong.arg(1), "internal error")) << wrong.arg(1);
}

}  // namespace
