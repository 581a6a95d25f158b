// Associated strings and the saved-by list: the walks over their tables,
// held within the tables' lengths, and the summary entries the document
// head makes of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/framework/writer/tests/cwtest.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/ww.h"

namespace {

// A state over a document whose table (first word 0, then the bytes) is
// appended after the text; the header names it at fields fc and fc + 1,
// with a length of len (-1: the table's own).
struct tablerun {
  std::string doc;
  wwtestrun r;
  tablerun(wgen::kind k, int field, const std::string& table, int len)
      : doc(make(k, table)), r(doc, k == wgen::word6 ? 6 : 2) {
    wwfibread(&r.w);
    wwdopread(&r.w);
    r.w.hdr->f[field - 1] = static_cast<int32_t>(doc.size() - table.size() - 2);
    r.w.hdr->f[field] = len >= 0 ? len : static_cast<int32_t>(table.size() + 2);
    wwassocread(&r.w);
    wwsavedby(&r.w);
  }
  ~tablerun() {
    wwsavedbyfree(&r.w);
    wwassocfree(&r.w);
  }
  static std::string make(wgen::kind k, const std::string& table) {
    wgen::spec s;
    s.k = k;
    s.pieces = {k == wgen::word6 ? "text\r" : "text\n"};
    wgen::bytes b = wgen::stream(s);
    std::string d(b.begin(), b.end());
    return d + std::string(2, '\0') + table;
  }
};

std::string str(const char* s) { return s ? s : "<none>"; }

TEST(WordAssoc, AssociatedStrings) {
  struct Case {
    const char* what;
    std::string table;
    int len;  // -1: the table's own length
    std::vector<std::string> slots;  // slots 0.. as far as given; the rest none
  } cases[] = {
      {"no table", "\x03one", 0, {}},
      {"a table of 1 byte", "", 1, {}},
      {"a table of 2 bytes", "", 2, {}},
      {"three strings then zeros", std::string("\x03one\x03two\x05three") + std::string(8, '\0'), -1,
       {"one", "two", "three"}},
      {"entry 2 empty, later ones read", std::string("\x01" "a" "\x01" "b") + '\0' + "\x07subject\x08keywords", -1,
       {"a", "b", "<none>", "subject", "keywords"}},
      {"a count past the end gives what is there", std::string("\x00\x00\x00\x50" "abc", 7), -1,
       {"<none>", "<none>", "<none>", "abc"}},
      {"a length past the input", "\x03one\x03two", 400, {"one", "two"}},
      {"more than 17 entries", "", -1, {}},
  };
  // 20 strings of one letter each: the first 17 are taken.
  for (int i = 0; i < 20; i++) cases[7].table += std::string("\x01") + static_cast<char>('a' + i);
  for (int i = 0; i < 17; i++) cases[7].slots.push_back(std::string(1, static_cast<char>('a' + i)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (wgen::kind k : {wgen::word2, wgen::word6}) {
      tablerun t(k, 63, c.table, c.len);
      for (int i = 0; i < WW_NASSOC; i++) {
        std::string want = i < static_cast<int>(c.slots.size()) ? c.slots[i] : "<none>";
        EXPECT_EQ(str(wwassoc(&t.r.w, i)), want) << i;
      }
      EXPECT_EQ(wwassoc(&t.r.w, 17), nullptr);
      EXPECT_EQ(wwassoc(&t.r.w, -1), nullptr);
    }
  }
}

TEST(WordAssoc, SavedByList) {
  struct Case {
    const char* what;
    std::string table;
    int len;
    const char* last;
  } cases[] = {
      {"none", "", 0, nullptr},
      {"a table of 1 byte", "", 1, nullptr},
      {"a table of 2 bytes", "", 2, nullptr},
      {"one string", "\x05" "Alice", -1, "Alice"},
      {"three strings: the third", "\x03one\x03two\x05three", -1, "three"},
      {"a count past the end is cut there", "\x03one\x40two", -1, "two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tablerun t(wgen::word6, 89, c.table, c.len);
    EXPECT_EQ(str(wwsavedbystr(&t.r.w, 0)), str(c.last));
  }
  // The document head names the document by it.
  cwhookscope writer;
  tablerun t(wgen::word6, 89, "\x03one\x05" "Alice", -1);
  wwfontread(&t.r.w);
  wwrhead(&t.r.w);
  cwflush(t.r.t.run, 0);
  std::string com = comshow(t.r.t.streambytes(cvouthandle(t.r.t.run)));
  EXPECT_NE(com.find(",Alice,"), std::string::npos) << com;
  EXPECT_EQ(com.find("SOURCE.DOC"), std::string::npos) << com;
  wwfontfree(&t.r.w);
}

// The summary: subject, author, last revised by, keywords, comments to
// entries 0-4, the title to 8, and entry 20 the last saved-by string, or
// the input name without a saved-by list.
TEST(WordAssoc, SummaryEntries) {
  std::string table;
  for (const char* s : {"next", "tmpl", "The title", "The subject", "key words", "Comments", "Ann Author", "Rev Iser"})
    table += std::string(1, static_cast<char>(std::strlen(s))) + s;
  wgen::fullspec f;
  f.text = {wgen::word2, {"Body text\n"}};
  f.tables = {{wgen::ASSOC, std::string(2, '\0') + table}};
  wgen::bytes doc = wgen::makefull(f);
  std::string com = comshow(wwpull(doc, false));
  EXPECT_NE(com.find("[SSI The subject,Ann Author,Rev Iser,key words,Comments,,"), std::string::npos) << com;
  EXPECT_NE(com.find(",The title,"), std::string::npos) << com;
  EXPECT_NE(com.find("SOURCE.DOC"), std::string::npos) << com;
  EXPECT_EQ(fixgen::words(wwpull(doc, true)), "body\ntext\n");
}

}  // namespace
