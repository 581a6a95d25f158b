// Notes, headers and footers of Word documents pulled through the
// framework: which stories each section writes and with which layout, the
// notes at their references, and damaged position tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/tests/wwseeds.h"

namespace {

using wgen::bytes;
using note = std::pair<int32_t, std::string>;  // reference position, text

// A level-6 document with stories: the main text, then footnotes, header
// and footer stories, annotations and endnotes, one after the other.
// Tables given explicitly (position lists) replace the ones derived from
// the texts, for damage.
struct storydoc {
  std::string main;
  std::vector<note> ftn, atn, edn;
  std::vector<std::string> hf;  // header and footer stories in table order
  std::vector<std::pair<int32_t, std::string>> seds;  // section start, sprms
  int facing = 0, ihdt = 0;
  std::vector<int32_t> hdd, ftnref, ftntxt;  // explicit tables
  bool hddgiven = false, ftngiven = false;
  int32_t sedend = -1;  // where the last section ends: the main text's end
  std::vector<wgen::w6run> chps;                   // character runs over all the stories
  std::vector<std::pair<int, std::string>> tabs;   // further tables: header field, bytes
};

std::string cat(const std::vector<note>& v) {
  std::string s;
  for (auto& n : v) s += n.second;
  return s;
}

std::vector<int32_t> starts(const std::vector<std::string>& v) {
  std::vector<int32_t> p{0};
  for (auto& s : v) p.push_back(p.back() + static_cast<int32_t>(s.size()));
  return p;
}

std::vector<std::string> texts(const std::vector<note>& v) {
  std::vector<std::string> t;
  for (auto& n : v) t.push_back(n.second);
  return t;
}

std::string le(uint64_t v, int w) { return wgen::val(wgen::word6, v, w); }

// A reference table: the positions, the main text's length, 2-byte entries.
std::string refs(const std::vector<note>& v, int32_t mainlen) {
  std::string t;
  for (auto& n : v) t += le(static_cast<uint32_t>(n.first), 4);
  t += le(static_cast<uint32_t>(mainlen), 4);
  return t + std::string(2 * v.size(), '\0');
}

std::string cps(const std::vector<int32_t>& v) {
  std::string t;
  for (int32_t c : v) t += le(static_cast<uint32_t>(c), 4);
  return t;
}

bytes make(const storydoc& s) {
  std::string hf;
  for (auto& h : s.hf) hf += h;
  std::string ftn = cat(s.ftn), atn = cat(s.atn), edn = cat(s.edn);
  wgen::w6spec d;
  d.text = {wgen::word6, {s.main + ftn + hf + atn + edn}, false, 6000};
  // The builder ends the main text and the last section where the
  // footnotes and headers leave; the stories after them are counted there
  // too, and the true lengths are put in afterwards.
  int32_t total = static_cast<int32_t>(s.main.size() + ftn.size() + hf.size() + atn.size() + edn.size());
  d.ccpftn = static_cast<int32_t>(ftn.size());
  d.ccphdd = total - d.ccpftn - (s.sedend >= 0 ? s.sedend : static_cast<int32_t>(s.main.size()));
  for (auto& sd : s.seds) d.seds.push_back({sd.first, sd.second});
  d.chps = s.chps;
  if (!s.ftn.empty() || s.ftngiven) {
    d.fndref = {0};  // replaced below
    d.fndtxt = {0};
  }
  bytes b = wgen::word6stream(d);
  int32_t mainlen = static_cast<int32_t>(s.main.size());
  wgen::put(b, 52, s.main.size(), 4, false);
  wgen::put(b, 60, hf.size(), 4, false);
  wgen::put(b, 68, atn.size(), 4, false);
  wgen::put(b, 72, edn.size(), 4, false);
  auto table = [&](int field, const std::string& t) {
    if (t.empty()) {
      wgen::put(b, static_cast<size_t>(field), 0, 8, false);
      return;
    }
    wgen::w6g::table(b, field, t);
  };
  if (s.ftngiven) {
    table(104, s.ftnref.empty() ? "" : cps(s.ftnref) + std::string(2 * (s.ftnref.size() - 1), '\0'));
    table(112, cps(s.ftntxt));
  } else if (!s.ftn.empty()) {
    table(104, refs(s.ftn, mainlen));
    table(112, cps(starts(texts(s.ftn))));
  }
  if (!s.atn.empty()) {
    table(120, refs(s.atn, mainlen) + std::string(18 * s.atn.size(), '\0'));
    table(128, cps(starts(texts(s.atn))));
  }
  if (!s.edn.empty()) {
    table(466, refs(s.edn, mainlen));
    table(474, cps(starts(texts(s.edn))));
  }
  if (s.hddgiven) table(176, cps(s.hdd));
  else if (!s.hf.empty()) table(176, cps(starts(s.hf)));
  for (auto& t : s.tabs) table(t.first, t.second);
  // The document properties: facing pages and the special stories' flags.
  size_t dop = b[336] | b[337] << 8 | b[338] << 16 | static_cast<size_t>(b[339]) << 24;
  b[dop] = static_cast<uint8_t>(s.facing);
  b[dop + 1] = static_cast<uint8_t>(s.ihdt);
  return wwole(b);
}

std::string text(const storydoc& s) { return wwpull(make(s), true); }
std::string com(const storydoc& s) { return comshow(wwpull(make(s), false)); }

// The text of a stretch of the intermediate format as comshow shows it,
// its records left out.
std::string bare(const std::string& c) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < c.size(); i++) {
    if (c[i] == '[') {
      depth++;
      i += 3;  // the record's name
    } else if (c[i] == ']' && depth > 0) {
      depth--;
    } else if (depth == 0) {
      out += c[i];
    }
  }
  return out;
}

// The headers and footers of a document in the order written: H or F, the
// text, and the end record's code and range, e.g. "H(Head)04,3".
std::string hfs(const storydoc& d) {
  std::string c = com(d), out;
  for (size_t at = 0;;) {
    size_t h = c.find("[HF]", at), f = c.find("[HF\\", at);
    size_t b = std::min(h, f);
    if (b == std::string::npos) break;
    size_t close = c.find(']', b + 4);
    size_t end = c.find("[HFX ", close);
    if (end == std::string::npos) break;
    size_t stop = c.find(']', end);
    std::string params = c.substr(end + 5, stop - end - 5);  // 0,code,0,range
    size_t c1 = params.find(','), c2 = params.find(',', c1 + 1), c3 = params.find(',', c2 + 1);
    out += (b == h ? "H(" : "F(") + bare(c.substr(close + 1, end - close - 1)) + ")" +
           params.substr(c1 + 1, c2 - c1 - 1) + "," + params.substr(c3 + 1) + " ";
    at = stop;
  }
  return out;
}

std::string sprm(int code, int v) { return std::string{static_cast<char>(code), static_cast<char>(v)}; }
// A section's header/footer flags and title page.
std::string hdflags(int flags, int title = 0) { return sprm(0x99, flags) + (title ? sprm(0x8F, 1) : ""); }

// Stories named by their index, each ending in its closing mark.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; i++) v.push_back('s' + std::to_string(i) + "\r");
  return v;
}

// Which stories a section writes, in which order and on which pages: the
// end record's code is 4/5 (every page), 8/9 (odd or title page), 16/17
// (even pages) for headers and 6/7, 10/11, 18/19 for footers; the range is
// 3 every page, 1 the first page, 2 the pages after it. Each story a
// section defines is written once: those the page layout places first,
// then the others (the first page's, the even pages') that hold a word; a
// kind a section does not define writes nothing.
TEST(WordHeaders, Layouts) {
  struct Case {
    const char* name;
    int facing, ihdt;
    std::vector<std::pair<int, int>> sections;  // flags, title page
    int stories;
    const char* want;
  } cases[] = {
      {"odd first, then every other kind once", 0, 0, {{0x3F, 0}, {0x08, 0}}, 9,
       "H(s1)04,3 F(s3)06,3 H(s4)08,1 F(s5)0A,1 H(s0)11,2 F(s2)13,2 F(s6)06,3 "},
      {"a footer alone writes no header", 0, 0, {{0x08, 0}}, 3, "F(s0)06,3 "},
      {"special stories come first", 0, 0x07, {{0x0A, 0}}, 7, "H(s3)04,3 F(s4)06,3 "},
      {"the next section's own stories", 0, 0, {{0x0A, 0}, {0x0A, 0}}, 6,
       "H(s0)04,3 F(s1)06,3 H(s2)04,3 F(s3)06,3 "},
      {"title page", 0, 0, {{0x3A, 1}}, 6, "H(s2)08,1 F(s3)0A,1 H(s0)05,2 F(s1)07,2 "},
      {"facing pages", 1, 0, {{0x0F, 0}}, 6, "H(s1)08,3 F(s3)0A,3 H(s0)11,3 F(s2)13,3 "},
      {"facing pages and title page", 1, 0, {{0x3F, 1}}, 8,
       "H(s4)08,1 F(s5)0A,1 H(s0)11,2 F(s2)13,2 H(s1)08,2 F(s3)0A,2 "},
      {"flags 0 write nothing", 0, 0, {{0, 0}}, 4, ""},
      {"stories past the table's end", 0, 0, {{0x0A, 0}, {0x0A, 0}}, 3, "H(s0)04,3 F(s1)06,3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storydoc d;
    std::string main;
    for (size_t i = 0; i < c.sections.size(); i++) {
      d.seds.push_back({static_cast<int32_t>(main.size()), hdflags(c.sections[i].first, c.sections[i].second)});
      main += "Sec" + std::to_string(i) + (i + 1 < c.sections.size() ? "\x0c" : "\r");
    }
    d.main = main;
    d.hf = numbered(c.stories);
    d.facing = c.facing;
    d.ihdt = c.ihdt;
    EXPECT_EQ(hfs(d), c.want);
  }
}

// A header story whose position table cannot place it (too short to reach
// its end, running backwards, starting before it) writes no header or
// footer: the story goes whole after the main text, every word of it, as
// the other readers write it (and the document is damaged, which the
// tools' tests see). A header holding a section's end writes no headers
// inside itself.
TEST(WordHeaders, DamagedTables) {
  for (const std::vector<int32_t>& hdd : std::vector<std::vector<int32_t>>{
           {0, 4}, {0, 3, 6}, {6, 3, 0, 0}, {-50, 3, 100000, 100000}}) {
    SCOPED_TRACE(hdd.size());
    storydoc d;
    d.main = "Body\r";
    d.seds = {{0, hdflags(0x0A)}};
    d.hf = {"s0\r", "s1\r", "s2\r"};
    d.hdd = hdd;
    d.hddgiven = true;
    EXPECT_EQ(hfs(d), "");
    EXPECT_EQ(fixgen::words(text(d)), "body\ns0\ns1\ns2\n");
  }
}

TEST(WordHeaders, SectionEndInsideAHeader) {
  // The section table runs over the header text and a section starts just
  // after a page mark of the first header.
  storydoc d;
  d.main = "Body\r";
  d.hf = {"A\x0c" "B\r", "s1\r", "s2\r", "s3\r", ""};
  d.seds = {{0, hdflags(0x0A)}, {7, hdflags(0x0A)}};
  d.sedend = 20;
  std::string got = hfs(d);
  EXPECT_EQ(got.substr(0, 2), "H(");
  EXPECT_EQ(std::count(got.begin(), got.end(), '('), 2) << got;
}

// Notes at their references: the number mark numbers the note, any other
// character is its own mark; the note's text without its mark and its last
// character (an annotation keeps its first); the reference characters
// themselves are not written. A note after a word is parted from it. An
// annotation is a note of no number, whose text the plain text shows.
TEST(WordNotes, AtTheirReferences) {
  storydoc d;
  d.main = "One\x02 two* three\x02 four\x05 five\r";
  d.ftn = {{3, "\x02" "ab\r"}, {8, "*cd\r"}};
  d.edn = {{15, "\x02" "en\r"}};
  d.atn = {{21, "xyz\r"}};
  d.seds = {{0, hdflags(0x0A)}};
  d.hf = {"Top\r", "Bottom\r", ""};
  std::string c = com(d);
  EXPECT_NE(c.find("One [FNI 00,0,0,,]"), std::string::npos) << c;   // kind 0, style 0
  EXPECT_NE(c.find("[FNI 00,0,1,,][FNA][FNT 01,01,2A"), std::string::npos) << c;  // '*'
  EXPECT_NE(c.find("[FNI 02,0,0,,]"), std::string::npos) << c;  // an endnote
  EXPECT_NE(c.find("[FNT 04,00,00,"), std::string::npos) << c;  // an annotation
  EXPECT_GT(c.find("xyz"), c.find("[FNT 04,00,00,")) << c;
  EXPECT_EQ(c.find("[CMT"), std::string::npos) << c;
  EXPECT_EQ(bare(c), "TopBottomOne ab two cd three en four xyz five");
  // The plain text keeps the header, footer, note and annotation texts
  // where they stand.
  std::string t = text(d);
  EXPECT_EQ(fixgen::words(t), "top\nbottom\none\nab\ntwo\ncd\nthree\nen\nfour\nxyz\nfive\n") << t;
}

// Notes do not nest: a reference character inside a header or a note is
// an ordinary character, and a kind without both tables has no notes. A
// note whose reference lies outside the main text is written after it.
TEST(WordNotes, NoNesting) {
  storydoc d;
  d.main = "Body*\r";
  d.seds = {{0, hdflags(0x02)}};
  d.hf = {"H*x\r", ""};
  d.ftn = {{4, "*in*ner\r"}, {6, "*never\r"}};  // the second at a header position
  std::string b = bare(com(d));
  EXPECT_NE(b.find("H*x"), std::string::npos) << b;
  EXPECT_NE(b.find("in*ner"), std::string::npos) << b;
  EXPECT_GT(b.find("never"), b.find("in*ner")) << b;
  EXPECT_EQ(b.find("never"), b.rfind("never")) << b;

  storydoc e;
  e.main = "A*b\r";
  e.ftn = {{1, "*zz\r"}};
  e.ftngiven = true;
  e.ftntxt = {0, 4};  // a text table and no reference table
  EXPECT_NE(text(e).find("A*b"), std::string::npos);
}

// Damaged note tables: counts that disagree, texts running backwards or
// past their story, overlapping texts, references out of order. Every
// reference is written at most once and no story position twice; text
// positions that fall back or a first reference outside the main text
// place no note at all. What no note takes of the story follows the main
// text: no word of it is lost.
TEST(WordNotes, DamagedTables) {
  struct Case {
    const char* name;
    std::vector<int32_t> ref, txt;
    const char* want;  // the note texts in the order written, '|' between
  } cases[] = {
      {"more references than texts", {1, 3, 5, 9}, {0, 4}, "ab||"},
      {"more texts than references", {1, 9}, {0, 4, 8, 12}, "ab"},
      {"texts backwards", {1, 3, 9}, {8, 4, 0}, ""},
      {"texts past the story", {1, 3, 9}, {0, 4, 100000}, "ab|cd*ef"},
      {"overlapping texts", {1, 3, 5, 9}, {0, 8, 4, 12}, ""},
      {"references out of order", {3, 1, 5, 9}, {0, 4, 8, 12}, "ab|ef"},
      {"negative reference", {-3, 1, 9}, {0, 4, 8}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storydoc d;
    d.main = "a*b*c*d\r";
    d.ftn = {{0, "*ab\r*cd\r*ef\r"}};  // the texts; the tables are given
    d.ftngiven = true;
    d.ftnref = c.ref;
    d.ftntxt = c.txt;
    std::string cm = com(d), got;
    for (size_t at = 0; (at = cm.find("[FNT ", at)) != std::string::npos;) {
      size_t end = cm.find("[EFN]", at);
      if (!got.empty() || at != cm.find("[FNT ")) got += "|";
      std::string part = bare(cm.substr(cm.find(']', at) + 1, end - cm.find(']', at) - 1));
      got += part;
      at = end;
    }
    EXPECT_EQ(got, c.want);
    std::string words = fixgen::words(text(d));
    for (const char* w : {"ab\n", "cd\n", "ef\n"}) EXPECT_NE(words.find(w), std::string::npos) << w << words;
  }
}

// A document of many footnotes: each reference writes its note once, and
// the walk over the references does not start again after the last one.
TEST(WordNotes, ManyNotes) {
  storydoc d;
  for (int i = 0; i < 3000; i++) {
    d.ftn.push_back({static_cast<int32_t>(d.main.size() + 1), "\x02n" + std::to_string(i) + "\r"});
    d.main += "w\x02 ";
  }
  d.main += "end\r";
  std::string t = text(d);
  EXPECT_EQ(t.substr(0, 25), "w n0\r\n w n1\r\n w n2\r\n w n3");
  EXPECT_NE(t.find("w n2999\r\n end"), std::string::npos);
  size_t n = 0;
  for (size_t at = 0; (at = t.find("w n", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 3000u);
}

// A Word 2 document whose footnote reference stands on the first "e" of
// "Member".
wgen::storyspec onletter2() {
  wgen::storyspec s;
  s.k = wgen::word2;
  s.main = "Main Member\n";
  s.notes = {{6, "\x02 Foot\n"}};
  return s;
}

// A reference a damaged table puts on a letter or a digit of the text
// takes nothing of the text, and the word it stands in stays whole: the
// note, numbered, follows the word. A sign there is the note's own mark,
// as the automatic number mark is its number; a space is the text's.
TEST(WordNotes, AReferenceTakesNoLetter) {
  struct Case {
    char ch;
    bool kept;
  } cases[] = {{'e', true}, {'E', true}, {'7', true}, {' ', true}, {'\xe9', true},
               {'*', false}, {'\x86', false}, {'\x02', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.ch)));
    storydoc d;
    d.main = std::string("One M") + c.ch + "mber\r";
    d.ftn = {{5, "\x02" "ab\r"}};
    std::string cm = com(d);
    std::string want = c.ch == ' ' ? std::string("One M ab mber")
                                   : std::string("One M") + (c.kept ? std::string(1, c.ch) : "") + "mber ab";
    if (static_cast<unsigned char>(c.ch) < 128) {
      EXPECT_EQ(bare(cm), want) << cm;
    }
    bool own = !c.kept && c.ch != 2;
    EXPECT_NE(cm.find(own ? "[FNI 00,0,1,,]" : "[FNI 00,0,0,,]"), std::string::npos) << cm;
    EXPECT_EQ(text(d).find(c.ch) != std::string::npos, c.kept) << text(d);
  }
  // A Word 2 document's reference on a letter.
  std::string t = wwpull(wgen::makestories(onletter2()), true);
  EXPECT_EQ(fixgen::words(t), "main\nmember\nfoot\n") << t;
}

// A level-2 document: its header, footer, footnote and annotation tables
// have other places and narrower lengths in the file header.
TEST(WordNotes, Level2) {
  wgen::storyspec s;
  s.k = wgen::word2;
  s.main = "Main\x02 text\n";
  s.notes = {{4, "\x02 Foot\n"}};
  s.hf = {"Head\n", "Foot\n", ""};
  s.sections = {{0, "\x80\x0a"}};
  std::string t = wwpull(wgen::makestories(s), true);
  EXPECT_EQ(fixgen::words(t), "head\nfoot\nmain\nfoot\ntext\n") << t;
}

// A document of every kind of story and of the texts that plain text
// leaves out: a header, a footer and a footnote; date, time, page and
// page-count fields, index and contents entries, an included file, deleted
// text and a bookmark. In the body, { | } stand for the field marks and
// [ ] enclose deleted text.
storydoc plaindoc() {
  const std::string body =
      "Alpha {DATE \\@ \"dd MMMM yyyy\"|datewords} bravo {TIME|timewords} charlie {PAGE|pagewords} delta "
      "{NUMPAGES|countwords} echo {XE \"entryword\"}foxtrot {TC \"tcword\" \\l 1}golf [gone]hotel\x02 india "
      "{INCLUDETEXT incfile.doc|inctext} juliet";
  storydoc d;
  std::vector<wgen::w6run> runs;
  bool deleted = false;
  for (char c : body) {
    int32_t at = static_cast<int32_t>(d.main.size());
    if (c == '[' || c == ']') {
      deleted = c == '[';
      runs.push_back({at, deleted ? std::string("\x41\x01", 2) : ""});
      continue;
    }
    bool mark = c == '{' || c == '|' || c == '}';
    if (mark) runs.push_back({at, std::string("\x75\x01", 2)});
    d.main += c == '{' ? '\x13' : c == '|' ? '\x14' : c == '}' ? '\x15' : c;
    if (mark) runs.push_back({at + 1, deleted ? std::string("\x41\x01", 2) : ""});
  }
  d.main += "\r";
  if (runs.empty() || runs.front().cp != 0) runs.insert(runs.begin(), {0, ""});
  // A run starting where the previous one starts replaces it.
  for (const wgen::w6run& r : runs) {
    if (!d.chps.empty() && d.chps.back().cp == r.cp) d.chps.back() = r;
    else d.chps.push_back(r);
  }
  int32_t note = static_cast<int32_t>(d.main.find('\x02'));
  d.ftn = {{note, "\x02 noteword\r"}};
  d.seds = {{0, hdflags(0x0A)}};
  d.hf = {"headword\r", "footword\r", ""};
  int32_t from = static_cast<int32_t>(d.main.find("bravo")), to = from + 5;
  d.tabs = {{256, std::string(2, '\0') + "\x08markname"},
            {264, le(static_cast<uint32_t>(from), 4) + le(10000, 4) + le(0, 4)},
            {272, le(static_cast<uint32_t>(to), 4) + le(10000, 4)}};
  return d;
}

// The words of every story come back in plain text where their stories
// stand (the header and footer first, the note at its reference); the
// texts that plain text leaves out are in the intermediate format, where
// the writer keeps them, and absent from the plain text.
TEST(WordPlainText, StoriesKeptAndTextsLeftOut) {
  storydoc d = plaindoc();
  std::string plain = text(d), c = com(d);
  EXPECT_EQ(fixgen::words(plain),
            "headword\nfootword\nalpha\nbravo\ncharlie\ndelta\necho\nfoxtrot\ngolf\nhotel\nnoteword\nindia\njuliet\n")
      << plain;
  struct Left {
    const char* what;
    const char* word;
    bool recorded;  // the intermediate format carries it
  } left[] = {
      {"a date field's picture", "MMMM", false},     {"a date field's result", "datewords", false},
      {"a time field's result", "timewords", false}, {"a page field's result", "pagewords", false},
      {"a page count's result", "countwords", false}, {"an index entry", "entryword", true},
      {"a contents entry", "tcword", true},           {"deleted text", "gone", true},
      {"a bookmark's name", "markname", true},       {"an included file's name", "incfile", true},
      {"an included file's stored result", "inctext", false},
      {"a field's keyword", "NUMPAGES", false},
  };
  std::string lower = fixgen::words(plain);
  for (const Left& l : left) {
    SCOPED_TRACE(l.what);
    std::string w = fixgen::words(l.word);
    EXPECT_EQ(lower.find(w.substr(0, w.size() - 1)), std::string::npos) << plain;
    EXPECT_EQ(c.find(l.word) != std::string::npos, l.recorded) << c;
  }
}

// The pull fuzz target's seeds of this area.
WW_SEEDS(WordNotesSeeds) {
  storydoc d;
  d.main = "One\x02 two* three\x02 four\x05 five\x0cSecond section\r";
  d.ftn = {{3, "\x02" "ab\r"}, {8, "*cd\r"}};
  d.edn = {{15, "\x02" "en\r"}};
  d.atn = {{21, "xyz\r"}};
  d.hf = numbered(10);
  d.facing = 1;
  d.ihdt = 1;
  d.seds = {{0, hdflags(0x3F, 1)}, {28, hdflags(0x08)}};
  wgen::storyspec s;
  s.k = wgen::word2;
  s.main = "Main\x02 text\x05\n";
  s.notes = {{4, "\x02 Foot\n"}};
  s.hf = {"Head\n", "Foot\n", ""};
  s.annots = {{10, "ann\n"}};
  s.sections = {{0, "\x80\x0a"}};
  storydoc letter;
  letter.main = "One Member\r";
  letter.ftn = {{5, "\x02" "ab\r"}};
  struct Seed {
    const char* name;
    bytes doc;
  } seeds[] = {{"w6notes-headers.doc", make(d)},
               {"w2notes-headers.doc", wgen::makestories(s)},
               {"w6plain-left-out.doc", make(plaindoc())},
               {"note-on-letter-word6.doc", make(letter)},
               {"note-on-letter-word2.doc", wgen::makestories(onletter2())}};
  for (const Seed& e : seeds) {
    wwsave(dir, e.name, e.doc.data(), e.doc.size());
  }
}

}  // namespace
