// Paragraphs, sections, tables and frames of generated documents pulled
// through the framework: the intermediate records they give, and the
// plain text of tables (each cell's text on a line of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/tests/wwtab2.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/ww.h"
#include "filters/word/tests/wwseeds.h"

namespace {

using wgen::bytes;

std::string comof(const bytes& doc) { return comshow(wwpull(doc, false)); }
std::string textof(const bytes& doc) { return wwpull(doc, true); }
bytes ole(const bytes& stream) { return wwole(stream); }

std::string b1(int v) { return std::string(1, static_cast<char>(v)); }
std::string w16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// A level-6 row definition of n cells with the boundaries given, gap 108.
std::string rowdef(const std::vector<int>& bounds, const std::string& cells = "") {
  std::string body = b1(static_cast<int>(bounds.size()) - 1);
  for (int x : bounds) body += w16(x);
  body += cells;
  return b1(190) + w16(static_cast<int>(body.size())) + body + b1(184) + w16(108);
}

// A level-6 document of paragraphs, each with its sprms.
bytes word6(const std::vector<std::pair<std::string, std::string>>& paras,
            const std::vector<std::pair<int32_t, std::optional<std::string>>>& seds = {}, bool fast = false) {
  wgen::w6spec d;
  std::string text;
  for (auto& p : paras) {
    d.paps.push_back({static_cast<int32_t>(text.size()), p.second});
    text += p.first;
  }
  d.text = {wgen::word6, {text}, fast, 6000};
  d.seds = seds;
  return ole(wgen::word6stream(d));
}

// A level-6 document of paragraphs whose field marks, written {, | and },
// carry the special-character flag.
bytes word6fields(const std::vector<std::pair<std::string, std::string>>& paras) {
  wgen::w6spec d;
  std::string text;
  for (auto& p : paras) {
    d.paps.push_back({static_cast<int32_t>(text.size()), p.second});
    text += p.first;
  }
  bool special = false;
  for (size_t i = 0; i < text.size(); i++) {
    char& c = text[i];
    bool mark = c == '{' || c == '|' || c == '}';
    if (mark) c = c == '{' ? 19 : c == '|' ? 20 : 21;
    if (i == 0 || mark || special) d.chps.push_back({static_cast<int32_t>(i), mark ? std::string("\x75\x01", 2) : ""});
    special = mark;
  }
  d.text = {wgen::word6, {text}, false, 6000};
  d.runsperpage = 40;
  return ole(wgen::word6stream(d));
}

// In these expressions a bracket takes a backslash as itself: [^]] is
// anything but a closing bracket, and [^\n] (a real newline) stands where
// a match must not run on to the next line.
bool has(const std::string& com, const std::string& re) { return wwfound(com, re); }

}  // namespace

// Alignment, indents and spacing of level-6 paragraphs reach the output as
// the records of the paragraph that follows them.
TEST(WordParaOut, AttributesOfLevelSix) {
  std::string com = comof(word6({{"Centred\r", b1(5) + b1(1)},
                                 {"Indented\r", b1(17) + w16(720) + b1(19) + w16(0xFE98)},
                                 {"Spaced\r", b1(21) + w16(240) + b1(22) + w16(120)},
                                 {"Exact\r", b1(20) + w16(0xFF10) + w16(0)},
                                 {"Right\r", b1(5) + b1(2)},
                                 {"Odd\r", b1(5) + b1(4)},
                                 {"end\r", ""}}));
  EXPECT_TRUE(has(com, "\\[BCA\\](\\[[^]]*\\])*Centred")) << com;
  EXPECT_TRUE(has(com, "\\[BRA\\](\\[[^]]*\\])*Right")) << com;
  EXPECT_FALSE(has(com, "\\[BJU\\](\\[[^]]*\\])*Odd")) << com;
  // First-line indent 720 - 360, left 720.
  EXPECT_TRUE(has(com, "\\[IPS [0-9]+,[0-9]+,[0-9]+,[0-9]+,[0-9]+,720,360,0\\](\\[[^]]*\\])*Indented")) << com;
  EXPECT_EQ(fixgen::words(textof(word6({{"Centred\r", b1(5) + b1(1)}, {"end\r", ""}}))), "centred\nend\n");
}

// A 2 x 2 table at level 6: each row is a table of its own, each cell's
// text comes out on its own line, in row order.
TEST(WordParaOut, TableOfTwoRows) {
  std::string intab = b1(24) + b1(1);
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1440, 2880}, std::string(20, '\0'));
  bytes doc = word6({{"before\r", ""},
                     {"A1\x07", intab},
                     {"B1\x07", intab},
                     {"\x07", rowend},
                     {"A2\x07", intab},
                     {"B2\x07", intab},
                     {"\x07", rowend},
                     {"after\r", ""},
                     {"end\r", ""}});
  std::string com = comof(doc);
  std::string text = textof(doc);
  EXPECT_EQ(fixgen::words(text), "before\na1\nb1\na2\nb2\nafter\nend\n") << text;
  // Each cell's text on its own line.
  EXPECT_FALSE(has(text, "A1[^\n]*B1")) << text;
  EXPECT_FALSE(has(text, "B1[^\n]*A2")) << text;
  // Two table definitions, cells (108, 1332) and (1548, 2772) from the left margin.
  size_t tables = 0;
  for (size_t at = com.find("[CDS "); at != std::string::npos; at = com.find("[CDS ", at + 1)) tables++;
  EXPECT_EQ(tables, 2u) << com;
}

// Merged cells fold into one output cell, their texts parted; a row whose
// end is never found writes no table, and its text still comes out.
TEST(WordParaOut, MergedAndUnendedRows) {
  std::string intab = b1(24) + b1(1);
  std::string tc0 = w16(1) + std::string(8, '\0'), tc1 = w16(2) + std::string(8, '\0'), tc2 = std::string(10, '\0');
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1000, 2000, 3000}, tc0 + tc1 + tc2);
  bytes doc = word6({{"x\r", ""},
                     {"a\x07", intab},
                     {"b\x07", intab},
                     {"c\x07", intab},
                     {"\x07", rowend},
                     {"lost\x07", intab},
                     {"y\r", ""},
                     {"end\r", ""}});
  std::string text = textof(doc);
  EXPECT_EQ(fixgen::words(text), "x\na\nb\nc\nlost\ny\nend\n") << text;
  EXPECT_TRUE(has(text, "a b")) << text;
}

// A table whose first cell follows a long text without a paragraph mark:
// that text is the first cell's paragraph, and finding each row's end
// must not look up the paragraph again for every character before it
// (that took time growing with the square of the text). Both rows come
// out, the long text with the first cell.
TEST(WordParaOut, TableAfterLongUnmarkedText) {
  std::string intab = b1(24) + b1(1);
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1440, 2880}, std::string(20, '\0'));
  std::string run;
  for (int i = 0; run.size() < 400000; i++) run += "word" + std::to_string(i % 10) + " ";
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast-saved" : "plain");
    bytes doc = word6({{run + "A1\x07", intab},
                       {"B1\x07", intab},
                       {"\x07", rowend},
                       {"A2\x07", intab},
                       {"B2\x07", intab},
                       {"\x07", rowend},
                       {"after\r", ""}},
                      {}, fast);
    std::string text = textof(doc);
    ASSERT_GT(text.size(), run.size()) << text.substr(0, 200);
    EXPECT_EQ(text.compare(0, 10, "word0 word"), 0) << text.substr(0, 200);
    EXPECT_EQ(fixgen::words(text.substr(run.size() - 1)), "a1\nb1\na2\nb2\nafter\n") << text.substr(run.size() - 1);
    std::string com = comof(doc);
    size_t tables = 0;
    for (size_t at = com.find("[CDS "); at != std::string::npos; at = com.find("[CDS ", at + 1)) tables++;
    EXPECT_EQ(tables, 2u);
  }
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "level 2, fast-saved" : "level 2");
    bytes doc = wwoldtable(wgen::word2, run, fast);
    std::string text = textof(doc);
    ASSERT_GT(text.size(), run.size()) << text.substr(0, 200);
    EXPECT_EQ(fixgen::words(text.substr(run.size() + 7)), "a1\nb1\na2\nb2\nafter\n") << text.substr(run.size());
  }
}

// A table of a fast-saved document whose paragraphs and cells are pieces
// of their own, stored last one first: each row's end is found where the
// pieces store the cell marks, so the output is the one-piece document's.
TEST(WordParaOut, TableInPieces) {
  std::string intab = b1(24) + b1(1);
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1440, 2880}, std::string(20, '\0'));
  std::vector<std::pair<std::string, std::string>> paras = {
      {"before\r", ""}, {"A1\x07", intab}, {"B1\x07", intab}, {"\x07", rowend}, {"A2\x07", intab},
      {"B2\x07", intab}, {"\x07", rowend}, {"after\r", ""}};
  std::string plain = comof(word6(paras));
  wgen::w6spec d;
  d.text = {wgen::word6, {}, true, 6000};
  int32_t at = 0;
  for (auto& p : paras) {
    d.paps.push_back({at, p.second});
    d.text.pieces.push_back(p.first);
    at += static_cast<int32_t>(p.first.size());
  }
  EXPECT_EQ(comof(ole(wgen::word6fast(d))), plain);
  size_t rows = 0;
  for (size_t i = plain.find("[CDS "); i != std::string::npos; i = plain.find("[CDS ", i + 1)) rows++;
  EXPECT_EQ(rows, 2u) << plain;
}

// Sections: a second section of two columns after a page mark, its page
// set-up written again; continuous sections write no page break.
TEST(WordParaOut, SectionsAndColumns) {
  std::string first = "One section.\r\x0c", second = "Two columns here.\r";
  bytes doc = word6({{first, ""}, {second, ""}, {"end\r", ""}},
                    {{0, b1(164) + w16(15840) + b1(166) + w16(1000)},
                     {static_cast<int32_t>(first.size()), b1(144) + w16(1) + b1(145) + w16(720)}});
  std::string com = comof(doc);
  // The first section's page width, then the second's default width and its
  // two evenly spaced columns of (12240 - 1800 - 1800 - 720) / 2.
  EXPECT_TRUE(has(com, "\\[PGW [0-9]+,15840\\][^\n]*\\[RSM [^]]*,1000,14040\\]")) << com;
  EXPECT_TRUE(has(com, "\\[HNP\\]\\[PGW 85,12240\\][^\n]*\\[CDS [0-9]+,2,[^]]*1800,5760,0,6480,10440")) << com;
  EXPECT_EQ(fixgen::words(textof(doc)), "one\nsection\ntwo\ncolumns\nhere\nend\n");
}

// Positioned paragraphs: two with the same position share one box, a third
// placed elsewhere gets its own, an unplaced one none.
TEST(WordParaOut, Frames) {
  std::string placed = b1(26) + w16(0xFFF8) + b1(29) + b1(0x80);  // right, anchored to the page
  std::string other = b1(27) + w16(1440);
  bytes doc = word6({{"p\r", ""}, {"f1\r", placed}, {"f2\r", placed}, {"g\r", other}, {"q\r", ""}, {"end\r", ""}});
  std::string com = comof(doc);
  EXPECT_EQ(fixgen::words(textof(doc)), "p\nf1\nf2\ng\nq\nend\n");
  // An anchor code of 3 takes the default anchor rather than failing.
  bytes odd = word6({{"p\r", ""}, {"f\r", b1(26) + w16(100) + b1(29) + b1(0xC0)}, {"end\r", ""}});
  EXPECT_EQ(fixgen::words(textof(odd)), "p\nf\nend\n");
  auto count = [&](const std::string& rec) {
    size_t n = 0;
    for (size_t at = com.find(rec); at != std::string::npos; at = com.find(rec, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("[APO "), 2u) << com;
  EXPECT_EQ(count("[APF]"), 2u) << com;
  // Right of the page (1, anchor 2), then 1440 down (vertical code 4).
  EXPECT_TRUE(has(com, "\\[APO 00,1,4,1,2,[^]]*\\](\\[[^]]*\\])*f1")) << com;
  EXPECT_TRUE(has(com, "\\[APO [^]]*,1440,[^]]*\\](\\[[^]]*\\])*g")) << com;
}

// A field result goes on in the cell or frame of the paragraph its field
// stands in: it starts no table row and ends no frame of its own, so the
// text after the field stays on the field's line and in its frame.
TEST(WordParaOut, FieldResultsInCellsAndFrames) {
  std::string intab = b1(24) + b1(1);
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1440, 2880}, std::string(20, '\0'));
  std::string placed = b1(26) + w16(0xFFF8) + b1(29) + b1(0x80);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> paras;
    const char* rec;  // the record the field's paragraph opens once
  } cases[] = {
      {"cell",
       {{"p\r", ""}, {"x { MERGEFIELD a |res} y\x07", intab}, {"B1\x07", intab}, {"\x07", rowend}, {"end\r", ""}},
       "[CDS "},
      {"frame", {{"p\r", ""}, {"x { MERGEFIELD a |res} y\r", placed}, {"q\r", ""}, {"end\r", ""}}, "[APO "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes doc = word6fields(c.paras);
    std::string com = comof(doc), text = textof(doc);
    EXPECT_TRUE(has(text, "x res y")) << text;
    size_t n = 0;
    for (size_t at = com.find(c.rec); at != std::string::npos; at = com.find(c.rec, at + 1)) n++;
    EXPECT_EQ(n, 1u) << com;
  }
  // The frame ends after the text that follows the field.
  std::string com = comof(word6fields({{"x { MERGEFIELD a |res} y\r", placed}, {"end\r", ""}}));
  EXPECT_TRUE(has(com, "x res y(\\[[^]]*\\])*\\[APF\\]")) << com;
}

// The document head: the summary of a document without a saved-by list
// names its input, the dates are written as text.
TEST(WordParaOut, Head) {
  std::string com = comof(word6({{"text\r", ""}}));
  EXPECT_NE(com.find("SOURCE.DOC"), std::string::npos) << com;
  EXPECT_NE(com.find("Sunday, 0, 1900 12:00 am"), std::string::npos) << com;
}

// Date text and date pictures.
TEST(WordHead, DatesAndPictures) {
  struct D {
    wwdate d;
    const char* want;
  } dates[] = {{{0, 0, 0, 0, 0, 0}, "Sunday, 0, 1900 12:00 am"},
               {{5, 12, 3, 2, 99, 1}, "Monday, February 3, 1999 12:05 pm"},
               {{30, 13, 1, 12, 126, 5}, "Friday, December 1, 2026 1:30 pm"},
               {{59, 23, 31, 13, 0, 9}, "31, 1900 11:59 pm"},
               {{99999, 99999, 99999, 99999, 2000000000, -1}, nullptr}};
  for (const D& c : dates) {
    char buf[40];
    wwrdatestr(&c.d, buf);
    if (c.want) { EXPECT_STREQ(buf, c.want); }
    EXPECT_LT(std::strlen(buf), 40u);
  }
  struct P {
    std::string pic;
    std::vector<int> want;
  } pics[] = {{"MM/DD/YY", {258, 47, 257, 47, 261}},
              {"HH:mm", {263, 58, 265}},
              {"DDDD, MMMM DD, MMM", {262, 44, 32, 259, 32, 257, 44, 32, 260}},
              {"yyyy", {261, 261}},
              {"mmm", {260}},
              {"mmmm", {260, 265}},
              {"HH'lit'mm", {263, 265}},
              {"HH'never closed mm", {263}},
              {"`b`hh A/P", {264, 32, 256}},
              {std::string(25, '/'), std::vector<int>(19, 47)},
              {"", {}},
              {"\"MM", {}},
              {"h\"MM", {264}}};
  for (const P& c : pics) {
    SCOPED_TRACE(c.pic);
    int32_t items[20];
    int n = wwrdatepicitems(c.pic.c_str(), items);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    for (int i = 0; i < n; i++) EXPECT_EQ(items[i], c.want[i]);
    EXPECT_EQ(items[n], -1);
  }
}

// Seeds of the pull fuzz target: sections, tables and frames.
WW_SEEDS(WordParaOutSeeds) {
  std::string intab = b1(24) + b1(1);
  std::string tc0 = w16(1) + std::string(8, '\0'), tc1 = w16(2) + std::string(8, '\0'), tc2 = std::string(10, '\0');
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1000, 2000, 3000}, tc0 + tc1 + tc2);
  std::string olst = b1(133) + b1(212) + std::string(212, '\x01');
  std::string first = "One.\r\x0c";
  std::string rowend2 = b1(24) + b1(1) + b1(25) + b1(1) + rowdef({0, 1440, 2880}, std::string(20, '\0'));
  struct Seed {
    const char* name;
    bytes doc;
  } seeds[] = {
      {"word2-2x2.doc", wwword2table()},
      {"word1-2x2.doc", wwoldtable(wgen::word1)},
      {"mac4-2x2.doc", wwoldtable(wgen::mac5)},
      {"mac3-2x2.doc", wwoldtable(wgen::mac3)},
      {"mac5-2x2.doc", [] {
         bytes b = wwoldtable(wgen::mac5);
         wgen::maclevel5(b);
         return b;
       }()},
      {"word6-2x2.doc", word6({{"before\r", ""},
                               {"A1\x07", intab},
                               {"B1\x07", intab},
                               {"\x07", rowend2},
                               {"A2\x07", intab},
                               {"B2\x07", intab},
                               {"\x07", rowend2},
                               {"after\r", ""},
                               {"end\r", ""}})},
      {"word6-paras.doc", word6({{"Centred\r", b1(5) + b1(1)},
                                 {"Indented\r", b1(17) + w16(720) + b1(19) + w16(0xFE98)},
                                 {"Right\r", b1(5) + b1(2)},
                                 {"end\r", ""}})},
      {"word6-table.doc", word6({{"x\r", b1(5) + b1(1)},
                                 {"a\x07", intab},
                                 {"b\x07", intab},
                                 {"c\x07", intab},
                                 {"\x07", rowend},
                                 {"f\r", b1(26) + w16(0xFFF8) + b1(29) + b1(0x80)},
                                 {"end\r", ""}})},
      {"word6-sections.doc", word6({{first, b1(17) + w16(720)}, {"Two.\r", ""}, {"end\r", ""}},
                                   {{0, olst + b1(144) + w16(2) + b1(138) + b1(0) + b1(136) + std::string(20, '\x02')},
                                    {static_cast<int32_t>(first.size()), b1(144) + w16(1) + b1(142) + b1(0)}})},
  };
  for (const Seed& sd : seeds) {
    wwsave(dir, sd.name, sd.doc.data(), sd.doc.size());
  }
}

TEST(WordParaOut, TableAtLevelTwo) {
  bytes doc = wwword2table();
  std::string com = comof(doc), plain = textof(doc);
  EXPECT_EQ(fixgen::words(plain), "before\na1\nb1\na2\nb2\nafter\n") << plain;
  EXPECT_FALSE(has(plain, "A1[^\n]*B1")) << plain;
  size_t tables = 0;
  for (size_t at = com.find("[CDS "); at != std::string::npos; at = com.find("[CDS ", at + 1)) tables++;
  EXPECT_EQ(tables, 2u) << com;
}

// The same 2 x 2 table at levels 1, 4 and 5 (rows defined with old-form
// borders, Mac files big-endian) gives the table records of level 2; level
// 3 has no table sprms, so its cells stay paragraphs of the text.
TEST(WordParaOut, TablesOfTheOlderLevels) {
  auto tables = [](const std::string& com) {
    std::string all;
    // Every cell-definition record, each up to its closing bracket.
    for (size_t at = com.find("[CDS "); at != std::string::npos; at = com.find("[CDS ", at)) {
      size_t end = com.find(']', at);
      if (end == std::string::npos) break;
      all += com.substr(at, end + 1 - at);
      at = end + 1;
    }
    return all;
  };
  std::string want = tables(comof(wwword2table()));
  ASSERT_NE(want, "");
  struct Case {
    const char* what;
    wgen::kind k;
    bool level5, table;
  } cases[] = {{"level 1", wgen::word1, false, true},
               {"level 4", wgen::mac5, false, true},
               {"level 5", wgen::mac5, true, true},
               {"level 3", wgen::mac3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes doc = wwoldtable(c.k);
    if (c.level5) wgen::maclevel5(doc);
    std::string com = comof(doc), plain = textof(doc);
    EXPECT_EQ(fixgen::words(plain), "before\na1\nb1\na2\nb2\nafter\n") << plain;
    EXPECT_EQ(tables(com), c.table ? want : "") << com;
    if (c.table) { EXPECT_FALSE(has(plain, "A1[^\n]*B1")) << plain; }
  }
}

// Default tab stops: every 720 below the page width less the right margin,
// none with a width of 0, and no more than the writer's table holds on the
// widest page a section can name.
// A level-6 document of a text in one section of a page width, whose
// default tab stops lie tabwidth apart.
bytes tabdoc(const std::string& text, int tabwidth, int page = 12240) {
  wgen::w6spec d;
  d.text = {wgen::word6, {text}, false, 6000};
  d.seds = {{0, b1(164) + w16(page)}};
  bytes s = wgen::word6stream(d);
  wgen::deftabwidth(s, tabwidth);
  return ole(s);
}

TEST(WordParaOut, DefaultTabStops) {
  auto doc = [](int tabwidth, int page) { return tabdoc("one\rtwo\r", tabwidth, page); };
  // The stop count of the last tab record: its positions end the record,
  // the count just before them.
  auto stops = [](const std::string& com) {
    size_t at = com.rfind("[NTB ");
    if (at == std::string::npos) return -1;
    std::vector<std::string> tok;
    std::string rec = com.substr(at + 5, com.find(']', at) - at - 5), t;
    for (char ch : rec + ",") {
      if (ch == ',') tok.push_back(t), t.clear();
      else t += ch;
    }
    int n = static_cast<int>(tok.size());
    for (int k = 1; k < n; k++)
      if (tok[n - 1 - k] == std::to_string(k)) return k;
    return -1;
  };
  EXPECT_EQ(stops(comof(doc(720, 12240))), 1 + (12240 - 1800 - 1) / 720);
  EXPECT_EQ(stops(comof(doc(0, 12240))), 1);
  int wide = stops(comof(doc(720, 65535)));
  EXPECT_GT(wide, 20);
  EXPECT_LE(wide, 256);
  EXPECT_EQ(fixgen::words(textof(doc(1, 65535))), "one\ntwo\n");
}

// Paragraph after paragraph of default stops a twip apart (255 of them a
// paragraph) the intermediate file grows by the text, not by the table:
// its tab records are written once, not with every paragraph, and the
// stops of each paragraph's table cost a step each. So a tenfold document
// costs no more a paragraph, in bytes of the intermediate file and in
// steps, than a tenth of it, and gives every word.
TEST(WordParaOut, ManyParagraphsOfATinyTabWidth) {
  static const char* const kwords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  const std::string head = comrec(12978, {}).substr(0, 5);
  double size[2], steps[2];
  int tables[2];
  for (int k = 0; k < 2; k++) {
    int n = k ? 10000 : 1000;
    std::string text;
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < 8; j++) text += std::string(kwords[(i + j) % 8]) + (j < 7 ? " " : "\r");
    }
    bytes doc = tabdoc(text, 1);
    int64_t counted = 0;
    std::string com = wwpull(doc, false, &counted);
    EXPECT_EQ(fixgen::words(wwpull(doc, true)), fixgen::words(text));
    tables[k] = 0;
    for (size_t at = com.find(head); at != std::string::npos; at = com.find(head, at + 1)) tables[k]++;
    size[k] = static_cast<double>(com.size()) / n;
    steps[k] = static_cast<double>(counted) / n;
  }
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_LE(size[1], 2 * size[0]) << size[0] << " bytes a paragraph of 1,000, " << size[1] << " of 10,000";
  EXPECT_LE(steps[1], 2 * steps[0]) << steps[0] << " steps a paragraph of 1,000, " << steps[1] << " of 10,000";
}
