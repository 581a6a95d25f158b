// Documents of every format the index reads, highlighted by a veksrv
// process through the chaining filter with format 997, from a file data
// store and from bytea rows: the converter family's fixtures and the real
// documents beside the project where they are. Every document the populate
// indexed answers a highlight with 101; its highlight text holds the words
// of the text it was indexed from (kescvt's, or its own for plain text);
// every hit points at its word; a plain text keeps its letters beyond
// ASCII; a compound file nothing reads is never highlighted as text.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "converters/formats/tests/wdgen.h"
#include "dr/dreu/dreu.h"
#include "tests/fixtures/pipe/hlfix.h"
#include "tests/fixtures/pipe/mixfix.h"
#include "tests/fixtures/query/boats.h"

namespace {

namespace fs = std::filesystem;
using pgtest::Conn;
using pgtest::Reply;

// The real documents' folder beside the project (or beside the folder of
// worktrees it may sit in); empty when there is none.
fs::path realdir() {
  for (const char *up : {"/../shared/data/real", "/../../shared/data/real"}) {
    fs::path p = std::string(KES_SOURCE_DIR) + up;
    if (fs::is_directory(p)) return p;
  }
  return {};
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string corpus(const std::string &rel) { return slurp(fs::path(KES_SOURCE_DIR) / rel); }

// One document: its name, bytes and the words a highlight looks for (none:
// words of its reference text, spread over it).
struct Doc {
  std::string name, bytes;
  std::vector<std::string> words;
  bool plain = false;  // its reference is itself (plain text), not kescvt's
  bool html = false;   // an HTML page: the HTML filter takes it, no reference
};

std::vector<Doc> fixtures() {
  using namespace lgen;
  std::string sam = "[ver]\r\n\t4\r\n[sty]\r\n[Body Text]\r\n[txt]\r\n@Body Text@An Ami Pro amiproword text\r\n"
                    "\r\nwith a second paragraph\r\n\r\n>\r\n";
  std::vector<Doc> d = {
      {"plain.txt", "Der B\xE4r l\xE4uft \xFC" "ber die Stra\xDF" "e\r\nplainword in a second line\r\n",
       {"plainword", "l\xE4uft", "Stra\xDF" "e"}, true},
      {"page.html", mixfix::html("hypertextword"), {"hypertextword"}, false, true},
      {"word2.doc", mixfix::word2("wordtwoword"), {"wordtwoword"}},
      {"word6.doc", mixfix::word6("wordsixword"), {"wordsixword"}},
      {"word6late.doc", mixfix::word6late("latesixword"), {"latesixword"}},
      {"mac5.doc", mixfix::str(wgen::make(wgen::spec{wgen::mac5, {"A Mac Word macwordword text\r"}})),
       {"macwordword"}},
      {"wp51.wp", mixfix::wp51("perfectword"), {"perfectword"}},
      // A 6.x document holds its spaces as the code 0x80.
      {"wp6.wpd", wpg::wp6("A\x80WordPerfect\x80six\x80perfsixword\x80text"), {"perfsixword"}},
      {"sheet.wk1", sheet(wk1, {label(wk1, 0, 0, "sheetoneword"), integer(1, 0, 4321)}), {"sheetoneword"}},
      {"sheet.wk3", sheet(wk3, {label(wk3, 0, 0, "sheetthreeword")}), {"sheetthreeword"}},
      {"sheet.wks", sheet(wks, {label(wks, 0, 0, "sheetworksword")}), {"sheetworksword"}},
      {"write.wri", wdgen::make(wdgen::spec{"A Write writeword text\r\nwith a second line\r\n"}), {"writeword"}},
      {"ami.sam", sam, {"amiproword"}},
      {"small.xif", corpus("converters/formats/tests/corpus/xif_fuzz/small.xif"), {}},
  };
  // The real documents, where they are.
  if (fs::path real = realdir(); !real.empty()) {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(real))
      if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
      std::string ext = f.extension();
      d.push_back({"real/" + f.filename().string(), slurp(f), {}, false, ext == ".htm" || ext == ".html"});
    }
  } else {
    std::fprintf(stderr, "no real documents beside the project: the fixtures alone are highlighted\n");
  }
  return d;
}

std::string hexof(const std::string &bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string h;
  for (unsigned char ch : bytes) h += {hex[ch >> 4], hex[ch & 15]};
  return h;
}

// kescvt's text of a document, or "" when it reads none.
std::string kescvt(const fs::path &dir, const std::string &bytes) {
  fs::path in = dir / "ref.in", out = dir / "ref.out";
  std::ofstream(in, std::ios::binary) << bytes;
  fs::remove(out);
  std::string cmd = std::string(KESCVT) + " '" + in.string() + "' '" + out.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? slurp(out) : "";
}

struct Highlights : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  mixfix::Scratch files{"kes-hlfiles"};

  void SetUp() override {
    PGTEST_NEED_DB(db);
    boats::start(srv, db);
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    // The owner reads files of this machine, which an administrator grants.
    Conn admin(db.name, "postgres");
    admin.one(sharedrole::sql("qhl", "kestrin_files"));
    // The policy's owner, whose rights read its table: an enabled user.
    admin.one(sharedrole::sql("qhl", "kestrin_user"));
    c->one("CREATE SCHEMA qhl");
    // The owner reads its tables with his own rights: the schema and what
    // the servers' login makes in it are his to read.
    c->one("GRANT USAGE ON SCHEMA qhl TO qhl");
    c->one("ALTER DEFAULT PRIVILEGES IN SCHEMA qhl GRANT SELECT ON TABLES TO qhl");
    c->one("CREATE TABLE qhl.files (id integer PRIMARY KEY, name text)");
    c->one("CREATE TABLE qhl.docs (id integer PRIMARY KEY, body bytea)");
    c->one("CREATE TABLE qhl.ft (id integer, document text)");
    c->one("CREATE TABLE qhl.hl (id integer, \"offset\" integer, length integer, strength integer)");
    // The texts are read back a byte a character, as the server wrote them.
    c->one("SET client_encoding TO 'LATIN1'");
  }
  Reply cmd(int code, const std::vector<std::optional<std::string>> &args) {
    return pgtest::submit(*c, code, args, 600);
  }
  void policy(const std::string &pol, const std::string &table, const std::string &column, int type,
              const std::string &path, const std::string &format = "997") {
    c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type,"
           " pol_key_name, pol_key_type) VALUES (" + pol + ", 'HL" + pol + "', 'QHL', '" + table + "', '" +
           column + "', " + std::to_string(type) + ", 'ID', 2)");
    c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (" + pol + "3, 'HL" +
           pol + "_FILTER', 3, 2), (" + pol + "7, 'HL" + pol + "_ENGINE', 7, 1)");
    c->one("INSERT INTO dr$preference_attribute VALUES (" + pol + "3, 'DOCUMENT_FORMAT', $1, 1)", {format});
    c->one("INSERT INTO dr$policy_preference VALUES (" + pol + ", 3, " + pol + "3), (" + pol + ", 7, " + pol +
           "7)");
    if (!path.empty()) {
      c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (" + pol + "1, 'HL" +
             pol + "_FILES', 1, 3)");
      c->one("INSERT INTO dr$preference_attribute VALUES (" + pol + "1, 'PATH', $1, 1)", {path});
      c->one("INSERT INTO dr$policy_preference VALUES (" + pol + ", 1, " + pol + "1)");
    }
    ASSERT_EQ(cmd(10, {pol, "1", "1", "C"}).code, 101) << srv.log();
    Reply r = cmd(11, {pol, "1", "1", "1", "C"});
    ASSERT_EQ(r.code, 101) << r.arg(1) << srv.log();
    ASSERT_EQ(cmd(29, {pol, "1", "C"}).code, 101) << srv.log();
  }
  // Why the populate of a policy left document id out; "" when it indexed it.
  std::string leftout(const std::string &pol, int id) {
    return c->one("SELECT coalesce(string_agg(errors, ' '), '') FROM svcq.request WHERE svctype = 'INDEX_SVC'"
                  " AND par[1] = $1 AND par[2] = $2",
                  {pol, std::to_string(id)})
        .value_or("");
  }
  // Highlights document id for a word (a query "{word}"), or for no query
  // when word is empty; the reply, the highlight text and the hits.
  Reply highlight(const std::string &pol, int id, const std::string &word, std::string *text,
                  std::vector<std::pair<long, long>> *hits) {
    c->one("DELETE FROM qhl.ft");
    c->one("DELETE FROM qhl.hl");
    std::string k = std::to_string(id);
    Reply r = cmd(16, {pol, word.empty() ? "NULL" : "{" + word + "}", k, k, "NULL", "qhl.ft",
                       word.empty() ? "NULL" : "qhl.hl", "NULL", "NULL", "NULL"});
    *text = c->one("SELECT coalesce(max(document), '') FROM qhl.ft").value_or("");
    hits->clear();
    for (const std::string &h : c->col("SELECT \"offset\" || ' ' || length FROM qhl.hl ORDER BY 1"))
      hits->push_back({std::stol(h), std::stol(h.substr(h.find(' ') + 1))});
    return r;
  }
};

TEST_F(Highlights, EveryIndexedDocumentIsHighlightedInItsIndexedText) {
  std::vector<Doc> docs = fixtures();
  // The Word 97 document that nothing reads, between the others.
  docs.push_back({"word97.doc", mixfix::word97(), {}});
  chmod(files.dir.c_str(), 0755);
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string id = std::to_string(i + 1);
    std::ofstream(files.dir + "/" + id, std::ios::binary) << docs[i].bytes;
    c->one("INSERT INTO qhl.files VALUES ($1::integer, $1)", {id});
    c->one("INSERT INTO qhl.docs VALUES ($1::integer, decode($2, 'hex'))", {id, hexof(docs[i].bytes)});
  }
  ASSERT_TRUE(pgtest::share(files.dir));
  policy("1980", "FILES", "NAME", 1, files.dir);
  policy("1981", "DOCS", "BODY", 24, "");

  mixfix::Scratch tmp{"kes-hlref"};
  for (const std::string pol : {"1980", "1981"}) {
    for (size_t i = 0; i < docs.size(); ++i) {
      const Doc &d = docs[i];
      int id = static_cast<int>(i + 1);
      SCOPED_TRACE(pol + " " + d.name);
      std::string why = leftout(pol, id);
      if (d.name == "word97.doc") {
        // Recognised, but nothing reads it: not indexed, and never
        // highlighted as text.
        EXPECT_NE(why.find("DRG-11203"), std::string::npos) << why;
        std::string text;
        std::vector<std::pair<long, long>> hits;
        EXPECT_NE(highlight(pol, id, "", &text, &hits).code, 101);
        EXPECT_EQ(text, "");
        continue;
      }
      ASSERT_EQ(why, "") << srv.log();
      std::string ref = d.plain ? d.bytes : d.html ? "" : kescvt(tmp.dir, d.bytes);
      if (!d.plain && !d.html) { EXPECT_NE(ref, "") << "kescvt reads no text of it"; }
      std::vector<std::string> words = d.words;
      if (words.empty()) {
        // Words of the reference, or for a page of the text it gives.
        std::string text;
        std::vector<std::pair<long, long>> hits;
        if (d.html) { ASSERT_EQ(highlight(pol, id, "", &text, &hits).code, 101); }
        words = hlfix::picks(d.html ? text : ref, 3);
      }
      ASSERT_FALSE(words.empty());
      for (const std::string &w : words) {
        SCOPED_TRACE(w);
        std::string text;
        std::vector<std::pair<long, long>> hits;
        Reply r = highlight(pol, id, w, &text, &hits);
        ASSERT_EQ(r.code, 101) << r.arg(1);
        if (!ref.empty() && w == words[0]) { EXPECT_GE(hlfix::coverage(ref, text), 0.99) << text; }
        EXPECT_FALSE(hits.empty()) << text;
        for (auto [off, len] : hits) EXPECT_TRUE(hlfix::hitsword(text, off, len, w)) << off << " " << len;
      }
    }
  }
}

// A Czech text in Windows 1250, in a Word 6 document whose one font has
// the Central European character set: letters that code page 819 has
// (\xED, \xFD, \x9A) and letters it lacks (\xF8, \xE8, \x9D).
std::string centraleuropean() {
  wgen::spec s{wgen::word6, {"P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1" "belsk\xE9 \xF3" "dy; "
                             "\xE8" "e\x9Ak\xFD k\xF9\xF2 a \xE8" "e\x9Ak\xE1 \xF8\xE8" "e\r"}};
  s.padto = 4096;
  wgen::bytes b = wgen::word6full(s);
  wgen::put(b, 6, 0x0405, 2, false);  // Czech
  wgen::attach(b, wgen::word6, wgen::fontfield(wgen::word6), wgen::fonttable(wgen::word6, {{"Text", 0, 238}}));
  return mixfix::str(dft::write({{"WordDocument", b}}));
}

// A text with the letters of ISO 8859-1 in upper case, as the index holds
// its words.
std::string folded(std::string t) {
  for (char &ch : t) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ch = static_cast<char>(c - 0x20);
  }
  return t;
}

// The words of an index that a highlight text does not show.
std::vector<std::string> notshown(const std::vector<std::string> &held, const std::string &text) {
  std::string upper = folded(text);
  std::vector<std::string> missing;
  for (const std::string &w : held)
    if (upper.find(w) == std::string::npos) missing.push_back(w);
  return missing;
}

// Word documents whose letters lie in a code page the plain text has no
// table for keep the document's bytes in their highlight, as the index
// holds them from the converters' text: the real Cyrillic Word 95 document
// and a generated Central European Word 6 one, each under a policy of its
// own. Every word the index holds of a document is in its highlight text,
// and a highlight of a word with letters beyond ASCII marks as many hits
// as the index holds occurrences of it, each on the word.
TEST_F(Highlights, RealCyrillicAndGeneratedCentralEuropeanWordKeepTheirLetters) {
  std::vector<std::pair<std::string, std::string>> docs = {{"generated central european word 6", centraleuropean()}};
  if (fs::path real = realdir(); !real.empty())
    docs.push_back({"real cyrillic word95err.doc", slurp(real / "word95err.doc")});
  else
    std::fprintf(stderr, "no real documents beside the project: the generated document alone is highlighted\n");
  for (size_t k = 0; k < docs.size(); ++k) {
    SCOPED_TRACE(docs[k].first);
    std::string pol = std::to_string(1984 + k), table = "W" + std::to_string(k);
    c->one("CREATE TABLE qhl." + table + " (id integer PRIMARY KEY, body bytea)");
    c->one("INSERT INTO qhl." + table + " VALUES (1, decode($1, 'hex'))", {hexof(docs[k].second)});
    policy(pol, table, "BODY", 24, "");
    ASSERT_EQ(leftout(pol, 1), "") << srv.log();
    std::string tokens = "qhl.dr_0" + pol + "_i1t1";
    std::vector<std::string> held = c->col("SELECT word_text FROM " + tokens + " ORDER BY word_text");
    ASSERT_GT(held.size(), 5u);
    std::string text;
    std::vector<std::pair<long, long>> hits;
    ASSERT_EQ(highlight(pol, 1, "", &text, &hits).code, 101);
    EXPECT_EQ(notshown(held, text), std::vector<std::string>{}) << "words of the index not in the highlight text " << text;
    std::vector<std::string> beyond;
    for (const std::string &w : held) {
      if (std::any_of(w.begin(), w.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
        beyond.push_back(w);
    }
    ASSERT_FALSE(beyond.empty());
    // The occurrences the index holds of a word: its posting lists decoded.
    auto occurrences = [&](const std::string &w) {
      long n = 0;
      PGresult *r = c->run("SELECT encode(word_info, 'hex') FROM " + tokens + " WHERE word_text = $1", {w});
      for (int i = 0; i < PQntuples(r); ++i) {
        std::string hex = PQgetvalue(r, i, 0);
        std::vector<uint8_t> b;
        for (size_t j = 0; j + 1 < hex.size(); j += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(j, 2), nullptr, 16)));
        drelent e;
        drelrdinit(&e, b.data(), static_cast<uint32_t>(b.size()));
        uint32_t doc = 0;
        while (drelseek(&e, DREL_KIND0, &doc, 0) == 0) {
          drelocc occ{};
          int rc;
          while ((rc = drelnextent(&e, DREL_KIND0, &occ, 0)) == 0) ++n;
          if (rc != 2) break;
        }
      }
      PQclear(r);
      return n;
    };
    for (size_t i = 0; i < 4; ++i) {
      const std::string &w = beyond[i * beyond.size() / 4];
      SCOPED_TRACE(w);
      long want = occurrences(w);
      EXPECT_GT(want, 0);
      ASSERT_EQ(highlight(pol, 1, w, &text, &hits).code, 101);
      EXPECT_EQ(static_cast<long>(hits.size()), want);
      for (auto [off, len] : hits) {
        bool inside = off >= 1 && len > 0 && static_cast<size_t>(off - 1 + len) <= text.size();
        EXPECT_TRUE(inside && folded(text.substr(static_cast<size_t>(off - 1), static_cast<size_t>(len))) == w)
            << off << " " << len;
      }
    }
  }
}

// What a highlight shows of a document is the text that was indexed: every
// word the index holds of each real document that is read is in its
// highlight text, whatever its format (a word the index holds alone, such
// as a note's first word after its generated number, must stand in the
// text).
TEST_F(Highlights, EveryWordTheIndexHoldsOfARealDocumentIsInItsHighlightText) {
  fs::path real = realdir();
  if (real.empty()) GTEST_SKIP() << "no real documents beside the project";
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(real))
    if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int indexed = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].filename().string());
    std::string pol = std::to_string(1990 + k), table = "R" + std::to_string(k);
    c->one("CREATE TABLE qhl." + table + " (id integer PRIMARY KEY, body bytea)");
    c->one("INSERT INTO qhl." + table + " VALUES (1, decode($1, 'hex'))", {hexof(slurp(files[k]))});
    policy(pol, table, "BODY", 24, "");
    // A format nothing reads is left out of the index, and says why.
    if (std::string why = leftout(pol, 1); !why.empty()) {
      EXPECT_NE(why.find("DRG-11203"), std::string::npos) << why;
      continue;
    }
    ++indexed;
    std::vector<std::string> held = c->col("SELECT DISTINCT word_text FROM qhl.dr_0" + pol + "_i1t1 ORDER BY 1");
    EXPECT_FALSE(held.empty());
    std::string text;
    std::vector<std::pair<long, long>> hits;
    ASSERT_EQ(highlight(pol, 1, "", &text, &hits).code, 101);
    EXPECT_EQ(notshown(held, text), std::vector<std::string>{}) << "words of the index not in the highlight text";
  }
  EXPECT_GE(indexed, 8);
}

// Plain text as the policy declares it (format 999) is highlighted as the
// bytes that were indexed, whatever its line ends, and its letters beyond
// ASCII are its own; its intermediate form is made when asked, in the
// server's character set.
TEST_F(Highlights, PlainTextIsHighlightedAsItWasIndexed) {
  const std::string doc = "Der B\xE4r l\xE4uft\r\n\xFC" "ber die Stra\xDF" "e\nmixedword\r\n";
  std::string lines;
  for (int i = 0; i < 20; i++) lines += i % 2 ? "mixed line ends\r\n" : "mixed line ends\n";
  c->one("INSERT INTO qhl.docs VALUES (1, decode($1, 'hex')), (2, decode($2, 'hex'))",
         {hexof(doc), hexof(lines + doc)});
  policy("1982", "DOCS", "BODY", 24, "", "999");
  c->one("CREATE TABLE qhl.icf (id integer, document text)");
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    for (const std::string w : {"l\xE4uft", "Stra\xDF" "e", "mixedword"}) {
      SCOPED_TRACE(w);
      std::string text;
      std::vector<std::pair<long, long>> hits;
      Reply r = highlight("1982", id, w, &text, &hits);
      ASSERT_EQ(r.code, 101) << r.arg(1);
      EXPECT_EQ(text, id == 1 ? doc : lines + doc);
      ASSERT_EQ(hits.size(), 1u);
      EXPECT_TRUE(hlfix::hitsword(text, hits[0].first, hits[0].second, w));
    }
  }
  Reply r = cmd(16, {"1982", "NULL", "1", "1", "NULL", "NULL", "NULL", "qhl.icf", "NULL", "NULL"});
  ASSERT_EQ(r.code, 101) << r.arg(1);
  std::string form = c->one("SELECT document FROM qhl.icf").value_or("");
  EXPECT_NE(form.find("mixedword"), std::string::npos) << form;
}

}  // namespace
