// Pages that declare their character set, and plain text that begins with a
// byte-order mark, indexed by a veksrv process whose set is Latin-1: the same pages from a file store, from a column of bytes
// and from URLs on a loopback HTTP server (which alone can declare a set in
// its Content-Type header), all through the HTML filter. A page in UTF-8 or
// Windows-1252 that says so is found by its letters, as is a page of
// entities; a page that declares nothing is read in the server's set as it
// always was, so that its UTF-8 bytes still make the word "CAFÃ".
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/fixtures/pipe/httpsrv.h"
#include "tests/fixtures/query/boats.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

// "Café crème" in UTF-8, in Windows-1252 between curly quotes, and as
// entities.
const std::string kUtf8 = "Caf\xC3\xA9 cr\xC3\xA8me", kLatin = "Caf\xE9 cr\xE8me";

std::string page(const std::string &head, const std::string &body) {
  return "<html><head>" + head + "<title>t</title></head><body><p>" + body + "</p></body></html>";
}

// The pages by key; those marked http are served by the URL store alone.
struct Page {
  const char *key;
  std::string bytes, header;  // header: the Content-Type field the server sends, if any
  bool http;
};
const Page kPages[] = {
    {"1", page("<meta charset=\"utf-8\">", kUtf8), "", false},
    {"2", page("", kUtf8), "Content-Type: text/html; charset=UTF-8\r\n", true},
    {"3", page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
               "\x93" + kLatin + "\x94"),
     "", false},
    {"4", page("", "Caf&eacute; cr&egrave;me"), "", false},
    {"5", page("", kLatin), "", false},
    {"6", page("", kUtf8), "", false},
    // The header comes before the page's own, wrong, declaration.
    {"7", page("<meta charset=\"utf-8\">", kLatin), "Content-Type: text/html; charset=iso-8859-1\r\n",
     true},
};

std::string hex(const std::string &b) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

struct Charsets : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  httpsrv::server web{"127.0.0.1", 600};
  std::string dir;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    char tmpl[] = "/tmp/kes-charsets-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    boats::start(srv, db);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    Conn admin(db.name, "postgres");
    admin.one(sharedrole::sql("qcs", "kestrin_files"));
    // The policy's owner, whose rights read its table: an enabled user.
    admin.one(sharedrole::sql("qcs", "kestrin_user"));
    c->one("CREATE SCHEMA qcs");
    // The owner reads its tables with his own rights: the schema and what
    // the servers' login makes in it are his to read.
    c->one("GRANT USAGE ON SCHEMA qcs TO qcs");
    c->one("ALTER DEFAULT PRIVILEGES IN SCHEMA qcs GRANT SELECT ON TABLES TO qcs");
    c->one("CREATE TABLE qcs.files (id integer PRIMARY KEY, name varchar(200))");
    c->one("CREATE TABLE qcs.rows (id integer PRIMARY KEY, body bytea)");
    c->one("CREATE TABLE qcs.urls (id integer PRIMARY KEY, url varchar(2000))");
    for (const Page &p : kPages) {
      const std::string path = std::string("/p") + p.key + ".html";
      web.script(path, httpsrv::reply(200, p.bytes, p.header));
      c->one("INSERT INTO qcs.urls VALUES ($1::integer, $2)", {p.key, web.base() + path});
      if (p.http) continue;
      std::ofstream(dir + path, std::ios::binary) << p.bytes;
      c->one("INSERT INTO qcs.files VALUES ($1::integer, $2)", {p.key, path.substr(1)});
      c->one("INSERT INTO qcs.rows VALUES ($1::integer, decode($2, 'hex'))", {p.key, hex(p.bytes)});
    }
    ASSERT_TRUE(pgtest::share(dir));
    policy("1981", "FILES", "NAME", 1, 3);
    policy("1982", "ROWS", "BODY", 24, 0);
    policy("1983", "URLS", "URL", 1, 4);
  }
  void TearDown() override {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
  Reply cmd(int code, const std::vector<std::optional<std::string>> &args) {
    return pgtest::submit(*c, code, args, 120);
  }
  // An indexed policy over the HTML filter (or the filter of object id
  // `filter`); store 0 is the row's own bytes.
  void policy(const std::string &pol, const std::string &table, const std::string &column, int type,
              int store, int filter = 3) {
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, $2, 'QCS', $2, $3,"
           " $4::integer, 'ID', 2)",
           {pol, table, column, std::to_string(type)});
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
           " ($1::integer * 10 + 3, $2::text || '_FILTER', 3, $3::integer),"
           " ($1::integer * 10 + 7, $2::text || '_ENGINE', 7, 1)",
           {pol, table, std::to_string(filter)});
    if (filter == 3)
      c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer * 10 + 3, 'DETECT_JAPANESE', '0', 1)",
             {pol});
    c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 3, $1::integer * 10 + 3),"
           " ($1::integer, 7, $1::integer * 10 + 7)",
           {pol});
    if (store != 0) {
      c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
             " ($1::integer * 10 + 1, $2::text || '_STORE', 1, $3::integer)",
             {pol, table, std::to_string(store)});
      c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer * 10 + 1, 'PATH', $2, 1)", {pol, dir});
      c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 1, $1::integer * 10 + 1)", {pol});
    }
    ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101) << srv.log();
    Reply r = cmd(11, {pol, "1", "1", "1", "C"});
    ASSERT_EQ(r.code, 101) << r.arg(1) << srv.log();
    ASSERT_EQ(cmd(29, {pol, "1", "C"}).code, 101) << srv.log();
  }
};

TEST_F(Charsets, DeclaredPagesAreFoundByTheirLetters) {
  struct {
    const char *pol, *word, *keys;
  } const cases[] = {
      {"1981", "café", "1 3 4 5"},     {"1981", "crème", "1 3 4 5"}, {"1981", "cafã", "6"},
      {"1982", "café", "1 3 4 5"},     {"1982", "crème", "1 3 4 5"}, {"1982", "cafã", "6"},
      {"1983", "café", "1 2 3 4 5 7"}, {"1983", "crème", "1 2 3 4 5 7"}, {"1983", "cafã", "6"},
  };
  for (const auto &k : cases) EXPECT_EQ(pgtest::keysof(*c, k.pol, k.word), k.keys) << k.pol << " " << k.word;
  EXPECT_EQ(c->one("SELECT count(*) FROM svcq.request WHERE svctype = 'INDEX_SVC'"), "0") << srv.log();
  // The page declared by its header alone is marked up in the server's set,
  // the hit where the text has it.
  c->one("CREATE TABLE mu (id integer, document text)");
  const std::string id = c->one("SELECT docid::text FROM qcs.dr_01983_ktb WHERE textkey = '2'").value_or("");
  Reply r = cmd(16, {"1983", "crème", "2", id, "NULL", "NULL", "NULL", "NULL", "mu", ",[,]"});
  ASSERT_EQ(r.code, 101) << r.arg(1) << srv.log();
  EXPECT_EQ(c->one("SELECT document FROM mu"), page("", "Café [crème]"));
}

// Plain text read through the plain-text filter from a column of bytes: a
// text that begins with a byte-order mark of UTF-8 or UTF-16 is read as the
// letters it holds, one without a mark byte for byte as before; the hit of
// a highlight is where the converted text has it.
TEST_F(Charsets, PlainTextIsReadInTheSetItsByteOrderMarkNames) {
  std::string le = "\xFF\xFE";
  for (char ch : kLatin + " au lait") le += {ch, '\0'};
  c->one("CREATE TABLE qcs.plain (id integer PRIMARY KEY, body bytea)");
  const std::string texts[] = {"\xEF\xBB\xBF" + kUtf8 + " au lait", le, kUtf8 + " au lait"};
  for (int i = 0; i < 3; i++)
    c->one("INSERT INTO qcs.plain VALUES ($1::integer, decode($2, 'hex'))", {std::to_string(i + 1), hex(texts[i])});
  policy("1984", "PLAIN", "BODY", 24, 0, 0);
  EXPECT_EQ(pgtest::keysof(*c, "1984", "café"), "1 2");
  EXPECT_EQ(pgtest::keysof(*c, "1984", "crème"), "1 2");
  EXPECT_EQ(pgtest::keysof(*c, "1984", "cafã"), "3");
  EXPECT_EQ(pgtest::keysof(*c, "1984", "lait"), "1 2 3");
  c->one("CREATE TABLE mu (id integer, document text)");
  const std::string id = c->one("SELECT docid::text FROM qcs.dr_01984_ktb WHERE textkey = '2'").value_or("");
  Reply r = cmd(16, {"1984", "lait", "2", id, "NULL", "NULL", "NULL", "NULL", "mu", ",[,]"});
  ASSERT_EQ(r.code, 101) << r.arg(1) << srv.log();
  EXPECT_EQ(c->one("SELECT document FROM mu"), "Café crème au [lait]");
}

}  // namespace
