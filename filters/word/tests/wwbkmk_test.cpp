// Bookmarks and subdocuments of Word documents pulled through the
// framework: anchors where bookmarks start and end, file includes where
// subdocuments stand, and tables that run past their lengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "converters/word/tests/word6gen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/tests/wwseeds.h"
#include "filters/word/tests/wwtab6.h"
#include "filters/word/tests/wwtest.h"

namespace {

using wgen::bytes;

using wtab::le;
using wtab::tab;

bytes doc6(const std::string& text, const std::vector<tab>& tabs) {
  wtab::doc d;
  d.main = text;
  d.tabs = tabs;
  return wtab::file(d);
}

struct bk {
  std::string name;
  uint32_t first, last;
};

// The three bookmark tables of level 6: names, starts with the index of
// each end, ends.
std::vector<tab> bookmarks(const std::vector<bk>& marks) {
  std::string names(2, '\0'), starts, data, ends;
  for (size_t i = 0; i < marks.size(); i++) {
    names += static_cast<char>(marks[i].name.size()) + marks[i].name;
    starts += le(marks[i].first, 4);
    data += le(static_cast<uint32_t>(i), 4);
    ends += le(marks[i].last, 4);
  }
  starts += le(1000, 4);
  ends += le(1000, 4);
  return {{256, names}, {264, starts + data}, {272, ends}};
}

// The body of a document's intermediate format: its text, "/" for a line
// end, "<N" and "N>" for the start and end anchors of bookmark N, "{F}"
// for a file include of F; other records left out.
std::string render(const std::string& raw) {
  std::string com = comshow(raw), out;
  for (size_t i = 0; i < com.size();) {
    if (com[i] != '[') {
      out += com[i++];
      continue;
    }
    size_t end = i, depth = 0;
    for (; end < com.size(); end++) {
      if (com[end] == '[') depth++;
      if (com[end] == ']' && --depth == 0) break;
    }
    std::string rec = com.substr(i + 1, end - i - 1);
    if (rec.rfind("XRF 01,0,", 0) == 0) out += "<" + rec.substr(9, rec.size() - 11);
    if (rec.rfind("XRF 02,0,", 0) == 0) out += rec.substr(9, rec.size() - 11) + ">";
    if (rec == "HNL") out += "/";
    if (rec.rfind("FIC ", 0) == 0) out += "{" + rec.substr(4, rec.find(',') - 4) + "}";
    i = end + 1;
  }
  return out;
}

std::string body(const bytes& doc) { return render(wwpull(doc, false)); }

TEST(WordBookmarks, Anchors) {
  const std::string text = "0123456789abcdefghij\r";
  const std::string long100(100, 'n');
  struct Case {
    const char* what;
    std::string text;
    std::vector<tab> tabs;
    std::string body;
  } cases[] = {
      {"one bookmark", text, bookmarks({{"A", 2, 5}}), "01<A234A>56789abcdefghij/"},
      {"nested: the inner end waits for the outer one", text, bookmarks({{"A", 2, 12}, {"B", 4, 6}}),
       "01<A23<B456789abA>B>cdefghij/"},
      {"zero length", text, bookmarks({{"Z", 4, 4}}), "0123<ZZ>456789abcdefghij/"},
      {"at the first character", text, bookmarks({{"F", 0, 3}}), "<F012F>3456789abcdefghij/"},
      {"on a paragraph mark", "ab\rcd\r", bookmarks({{"P", 2, 4}}), "ab/<PcP>d/"},
      {"beyond the main text: written after it", text, bookmarks({{"N", 2, 300}, {"M", 200, 300}}),
       "01<N23456789abcdefghij<MN>M>/"},
      {"a name over 41 characters is cut", text, bookmarks({{long100, 1, 2}}),
       "0<" + std::string(41, 'n') + "1" + std::string(41, 'n') + ">23456789abcdefghij/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(body(doc6(c.text, c.tabs)), c.body);
  }
}

// Word for Windows 1.x/2.x and Mac Word 5 files keep bookmarks with 16-bit
// end indexes, the Mac file in big-endian order.
TEST(WordBookmarks, OlderLevels) {
  for (wgen::kind k : {wgen::word2, wgen::word1, wgen::mac5}) {
    SCOPED_TRACE(k);
    bool big = k == wgen::mac5;
    char m = k == wgen::mac5 ? '\r' : '\n';
    wgen::fullspec f;
    f.text = {k, {std::string("0123456789") + m}};
    bytes b = wgen::makefull(f);
    std::string names = std::string(2, '\0') + "\x01" "A" "\x01" "B";
    std::string starts = wgen::val(k, 2, 4) + wgen::val(k, 4, 4) + wgen::val(k, 1000, 4) + wgen::val(k, 0, 2) +
                         wgen::val(k, 1, 2);
    std::string ends = wgen::val(k, 5, 4) + wgen::val(k, 4, 4);
    const int at[3] = {k == wgen::mac5 ? 188 : 214, k == wgen::mac5 ? 200 : 220, k == wgen::mac5 ? 206 : 226};
    const std::string* tabs[3] = {&names, &starts, &ends};
    for (int i = 0; i < 3; i++) {
      wgen::put(b, at[i], b.size(), 4, big);
      wgen::put(b, at[i] + 4, tabs[i]->size(), 2, big);
      b.insert(b.end(), tabs[i]->begin(), tabs[i]->end());
    }
    EXPECT_EQ(body(b), "01<A23<B4A>B>56789/");
  }
}

// A Far-East document keeps its names in two-byte units after four unused
// bytes, each name a length unit and that many units; an anchor carries the
// low bytes of the name's characters. Positions are the stored ones added
// to the text start as they stand, two a character.
TEST(WordBookmarks, FarEastNames) {
  auto unit = [](int v) { return le(static_cast<uint32_t>(v), 2); };
  struct Case {
    const char* what;
    std::string names;
    std::string body;
  } cases[] = {
      {"low bytes of the units", std::string(4, '\0') + unit(2) + unit(0x3041) + unit(0x0042) + unit(1) + unit('C'),
       "01<AB23<C4AB>C>56789/"},
      {"a name of 100 units is cut at 41",
       std::string(4, '\0') + unit(100) + [&] {
         std::string n;
         for (int i = 0; i < 100; i++) n += unit('n');
         return n;
       }() + unit(1) + unit('C'),
       "01<" + std::string(41, 'n') + "23<C4" + std::string(41, 'n') + ">C>56789/"},
      {"a name running past the table ends with it", std::string(4, '\0') + unit(1) + unit('A') + unit(9) + unit('X'),
       "01<A23<X4A>X>56789/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wtab::doc d;
    for (char ch : std::string("0123456789\r")) d.main += std::string(1, ch) + '\0';
    std::string starts = le(4, 4) + le(8, 4) + le(1000, 4) + le(0, 4) + le(1, 4);
    std::string ends = le(10, 4) + le(10, 4) + le(1000, 4);
    d.tabs = {{256, c.names}, {264, starts}, {272, ends}};
    bytes st = wtab::stream(d);
    st[0] = 0x97, st[1] = 0x80;  // a Shift-JIS document
    wgen::put(st, 52, 11, 4, false);
    EXPECT_EQ(body(wwole(st)), c.body);
  }
}

// Tables that do not agree with each other or with their lengths are read
// only within them.
TEST(WordBookmarks, DamagedTables) {
  const std::string text = "0123456789abcdefghij\r";
  std::vector<tab> more = bookmarks({{"A", 2, 4}, {"B", 6, 8}});
  more[1].bytes = le(2, 4) + le(1000, 4) + le(0, 4);  // one start entry for two names
  std::vector<tab> farend = bookmarks({{"A", 2, 4}});
  farend[1].bytes = le(2, 4) + le(1000, 4) + le(7, 4);  // end index 7 of one end
  std::vector<tab> pastname = bookmarks({{"A", 2, 4}});
  pastname[0].bytes = std::string(2, '\0') + "\x50" "AB";  // a name longer than its table
  std::vector<tab> noends = bookmarks({{"A", 2, 4}});
  noends.pop_back();
  struct Case {
    const char* what;
    std::vector<tab> tabs;
    std::string body;
  } cases[] = {
      {"more names than starts", more, "01<A23A>456789abcdefghij/"},
      {"end index outside the end table", farend, "01<A23456789abcdefghij/"},
      {"a name running past its table", pastname, "01<AB23AB>456789abcdefghij/"},
      {"no end table: no bookmarks", noends, "0123456789abcdefghij/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(body(doc6(text, c.tabs)), c.body);
  }
}

// The subdocument tables: anchors and the file names.
std::vector<tab> subdocs(const std::vector<std::pair<uint32_t, std::string>>& subs) {
  std::string plc, data, names(2, '\0');
  for (auto& s : subs) {
    plc += le(s.first, 4);
    data += std::string(10, '\0');
    names += static_cast<char>(s.second.size()) + s.second + std::string(8, '\0');
  }
  plc += le(1000, 4);
  return {{530, plc + data}, {674, names}};
}

// A document pulled with further files in the run's file layer.
std::string bodywith(const bytes& doc, const std::vector<std::string>& files) {
  rdrregister();
  cvtesthost host(std::string(doc.begin(), doc.end()));
  convstate* st = host.open();
  for (const std::string& f : files) cvputfile(st, f.c_str(), "x");
  return render(cvpullall(st, 777, false));
}

TEST(WordSubdocuments, Includes) {
  const std::string text = "abcdef\r";
  std::vector<tab> both = subdocs({{300, "late.doc"}});
  for (const tab& t : bookmarks({{"N", 2, 300}})) both.push_back(t);
  std::vector<tab> fewnames = subdocs({{1, "one.doc"}, {3, "two.doc"}});
  fewnames[1].bytes = std::string(2, '\0') + "\x07one.doc" + std::string(8, '\0') + "\x40two";
  struct Case {
    const char* what;
    std::string text;
    std::vector<tab> tabs;
    std::string body;
  } cases[] = {
      {"before its character", text, subdocs({{3, "sub.doc"}}), "abc{sub.doc}def/"},
      {"two at one place", text, subdocs({{3, "a.doc"}, {3, "b.doc"}}), "abc{a.doc}{b.doc}def/"},
      {"on a paragraph mark", "ab\rcd\r", subdocs({{2, "x.doc"}}), "ab{x.doc}/cd/"},
      {"after the walk, before the bookmarks", text, both, "ab<Ncdef{late.doc}N>/"},
      {"a name past its table", text, fewnames, "a{one.doc}bcdef/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(body(doc6(c.text, c.tabs)), c.body);
  }
}

// A stored name is taken as it stands unless only its last part names a
// file beside the source document.
TEST(WordSubdocuments, Resolution) {
  for (const char* name : {"C:\\dir\\part.doc", "dir/part.doc", "part.doc"}) {
    SCOPED_TRACE(name);
    bytes doc = doc6("ab\r", subdocs({{1, name}}));
    EXPECT_EQ(bodywith(doc, {}), std::string("a{") + name + "}b/");
    EXPECT_EQ(bodywith(doc, {"part.doc"}), "a{part.doc}b/");
  }
}

WW_SEEDS(WordBookmarksSeeds) {
  std::vector<tab> tabs = bookmarks({{"A", 2, 12}, {"B", 4, 6}, {std::string(60, 'n'), 1, 300}});
  for (const tab& t : subdocs({{3, "sub.doc"}, {300, "late.doc"}})) tabs.push_back(t);
  wwwriteseeds(dir, {{"w6bookmarks.doc", doc6("0123456789abcdefghij\r", tabs)}});
}

}  // namespace
