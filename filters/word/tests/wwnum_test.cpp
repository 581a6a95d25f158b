// List numbering: paragraph lists that continue and restart, outline
// counters over levels, the number's character format, and number texts
// whose counts run past their areas.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "converters/word/tests/word6gen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/framework/writer/tests/cwtest.h"
#include "filters/word/tests/wwseeds.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/wwfld.h"

namespace {

// A Word state over a small document, with the writer behind it.
struct numrun : cwhookscope {
  wwtestrun r;
  numrun() : r(stream(), 6) {
    wwfibread(&r.w);
    wwfontread(&r.w);
    wwpapbinread(&r.w);
    wwchpbinread(&r.w);
  }
  ~numrun() { wwpapbinfree(&r.w); }
  static std::string stream() {
    wgen::w6spec d;
    d.text = {wgen::word6, {"one\rtwo\rthree\r"}, false, 6000};
    d.chps = {{0, ""}, {4, "\x55\x01"}, {8, ""}};  // "two" and its mark bold
    wgen::bytes b = wgen::word6stream(d);
    return std::string(b.begin(), b.end());
  }
  std::string com() {
    cwflush(r.t.run, 0);
    return comshow(r.t.streambytes(cvouthandle(r.t.run)));
  }
};

wwanld anld(int nfc, int start, const std::string& before = "", const std::string& after = ".") {
  wwanld a{};
  a.nfc = nfc;
  a.iStartAt = start;
  a.ftc = -1;
  a.cxchTextBefore = static_cast<int32_t>(before.size());
  a.cxchTextAfter = static_cast<int32_t>(after.size());
  std::string t = before + after;
  std::memcpy(a.rgch, t.data(), std::min<size_t>(t.size(), 32));
  return a;
}

// Paragraph lists: a step is 10/11/12 (a numbered, bullet or skipped
// paragraph), 0 (no numbering outside a table) or -1 (inside one).
TEST(WordNumbers, ParagraphLists) {
  struct Case {
    const char* what;
    std::vector<int> steps;
    std::vector<int> numbers;  // the counter after each level-10 paragraph
  } cases[] = {
      {"continues", {10, 10, 10}, {1, 2, 3}},
      {"restarts after a plain paragraph", {10, 10, 0, 10}, {1, 2, 1}},
      {"a bullet does not restart", {10, 10, 11, 10}, {1, 2, 3}},
      {"a table paragraph does not restart", {10, 10, -1, 10}, {1, 2, 3}},
      {"a skipped paragraph does not count", {10, 12, 10}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    numrun n;
    wwanld a = anld(0, 1);
    std::vector<int> got;
    for (int s : c.steps) {
      if (s >= 10) {
        wwnumpara(&n.r.w, &a, 0, 0, s, 0);
        if (s == 10) got.push_back(n.r.w.numctr);
      } else {
        wwnumoff(&n.r.w, s < 0);
      }
    }
    EXPECT_EQ(got, c.numbers);
  }
  // Another format starts a new list at its own start.
  numrun n;
  wwanld a = anld(0, 1), b = anld(1, 5);
  wwnumpara(&n.r.w, &a, 0, 0, 10, 0);
  wwnumpara(&n.r.w, &b, 0, 0, 10, 0);
  EXPECT_EQ(n.r.w.numctr, 5);
  EXPECT_NE(n.com().find("V."), std::string::npos);
}

TEST(WordNumbers, OutlineLevels) {
  numrun n;
  wwanld lv[9];
  for (int k = 0; k < 9; k++) lv[k] = anld(0, 1, "", "");
  unsigned char text[64] = {};
  wwnumoff(&n.r.w, 0);
  std::vector<std::vector<int>> got;
  for (int l : {1, 2, 2, 1, 2}) {
    wwnumolst(&n.r.w, lv, text, 0, 0, l, 0);
    got.push_back({n.r.w.olctr[0], n.r.w.olctr[1]});
  }
  EXPECT_EQ(got, (std::vector<std::vector<int>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}));
  // The first outline paragraph of a run reloads nothing: its counters
  // start from 0, whatever the levels' starts.
  numrun m;
  for (int k = 0; k < 9; k++) lv[k] = anld(0, 7, "", "");
  wwnumolst(&m.r.w, lv, text, 0, 0, 2, 0);
  EXPECT_EQ(m.r.w.olctr[0], 0);
  EXPECT_EQ(m.r.w.olctr[1], 1);
  // Levels whose text counts add up past the 64 text bytes take only what
  // the area holds: level 2's texts begin at 60 and keep 4 bytes, the
  // levels after it have none. The area is a block of exactly 64 bytes, so
  // that a read past it is caught.
  numrun o;
  for (int k = 0; k < 9; k++) lv[k] = anld(0, 1, std::string(30, 'b'), std::string(30, 'a'));
  auto area = std::make_unique<unsigned char[]>(64);
  for (int i = 0; i < 64; i++) area[i] = static_cast<unsigned char>(i < 60 ? 'x' : 'y');
  wwnumolst(&o.r.w, lv, area.get(), 0, 0, 3, 0);
  std::string com = o.com();
  EXPECT_NE(com.find(std::string(30, 'x')), std::string::npos) << com;
  EXPECT_NE(com.find("yyyy"), std::string::npos) << com;
  EXPECT_EQ(com.find("yyyyy"), std::string::npos) << com;
}

// The number's character format and font from the descriptor and from
// the paragraph mark, colours by index, and texts held to their areas.
TEST(WordNumbers, CharacterFormat) {
  numrun n;
  struct Case {
    const char* what;
    int pos;  // -1: the defaults
    wwanld a;
    bool bold;
    int size;
  } cases[] = {
      {"defaults", -1, anld(0, 1), false, 0},
      {"a bold mark makes the number bold", 512 + 4, anld(0, 1), true, 0},
      {"hps 21 is 10 points", -1, [] { wwanld a = anld(0, 1); a.hps = 21; return a; }(), false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cwlistdesc d{};
    cwchfmt f;
    wwnumanld(&n.r.w, &c.a, c.pos, &d, &f);
    EXPECT_EQ(f.attr[0], c.bold ? 1 : 0);
    if (c.size) {
      EXPECT_EQ(d.size, c.size);
    }
    EXPECT_EQ(f.attrset, 1);
  }
  struct Colour {
    int ico, r, g, b, any;
  } colours[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {2, 0, 0, 255, 1}, {13, 127, 0, 0, 1},
                 {15, 127, 127, 127, 1}, {16, 192, 192, 192, 1}, {17, 0, 0, 0, 0}, {31, 0, 0, 0, 0}};
  for (const Colour& c : colours) {
    int r = 0, g = 0, b = 0;
    EXPECT_EQ(wwnumcolor(c.ico, &r, &g, &b), c.any) << c.ico;
    if (c.any) {
      EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b})) << c.ico;
    }
  }
  // Counts past the 32 bytes of the text area write what the area holds.
  wwanld a = anld(0, 1, std::string(30, 'b'), "xyz");
  a.cxchTextBefore = 200;
  a.cxchTextAfter = 100;
  wwnumpara(&n.r.w, &a, 0, 0, 10, 0);
  EXPECT_NE(n.com().find(std::string(30, 'b') + "xy"), std::string::npos);
}

}  // namespace

namespace {

std::string b1(int v) { return std::string(1, static_cast<char>(v)); }
std::string w16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// A stored number descriptor (52 bytes): format, texts before and after,
// the flag byte with fPrev, start and the texts.
std::string storedanld(int nfc, int start, const std::string& before, const std::string& after, bool prev = false) {
  std::string a = b1(nfc) + b1(static_cast<int>(before.size())) + b1(static_cast<int>(after.size())) +
                  b1(prev ? 4 : 0) + b1(0) + b1(0) + w16(0xFFFF) + w16(0) + w16(start) + w16(0) + w16(0);
  a += std::string(20 - a.size(), '\0');
  std::string t = before + after;
  t.resize(32, '\0');
  return a + t;
}

// A level-6 document of paragraphs with their sprms and one section;
// fast-saved, each paragraph a piece, stored last one first.
wgen::bytes numdoc(const std::vector<std::pair<std::string, std::string>>& paras, const std::string& sepx = "",
                   bool fast = false) {
  wgen::w6spec d;
  std::string text;
  d.text = {wgen::word6, {}, fast, 6000};
  for (auto& p : paras) {
    d.paps.push_back({static_cast<int32_t>(text.size()), p.second});
    text += p.first;
    d.text.pieces.push_back(p.first);
  }
  if (!fast) d.text.pieces = {text};
  if (!sepx.empty()) d.seds = {{0, sepx}};
  return wwole(fast ? wgen::word6fast(d) : wgen::word6stream(d));
}

// The lines of a plain text.
std::vector<std::string> lines(const std::string& plain) {
  std::vector<std::string> out;
  std::string line;
  for (char c : plain) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

namespace {

// Lists that continue and restart, and a list starting at 5.
wgen::bytes listsdoc() {
  std::string num = b1(13) + b1(10) + b1(12) + b1(52) + storedanld(0, 1, "", ".");
  std::string five = b1(13) + b1(10) + b1(12) + b1(52) + storedanld(1, 5, "(", ")");
  return numdoc({{"one\r", num}, {"two\r", num}, {"gap\r", ""}, {"three\r", num},
                 {"four\r", num}, {"roman\r", five}, {"end\r", ""}});
}

// Outline levels 1, 2, 2, 1, 2: level 1 "n." and level 2 "(n)" after it.
wgen::bytes outlinedoc() {
  std::string olst;
  for (int k = 0; k < 9; k++) {
    std::string lv = b1(k == 1 ? 4 : 0) + b1(k == 1 ? 1 : 0) + b1(1) + b1(k == 1 ? 4 : 0) + b1(0) + b1(0) +
                     w16(0xFFFF) + w16(0) + w16(1) + w16(0) + w16(0);
    olst += lv;
  }
  olst += std::string(4, '\0');
  std::string texts = std::string(".") + "()" + std::string(7, ')');
  texts.resize(64, '\0');
  olst += texts;
  std::string sepx = b1(133) + b1(212) + olst;
  auto level = [](int l) { return b1(13) + b1(l); };
  return numdoc({{"start\r", ""}, {"a\r", level(1)}, {"b\r", level(2)}, {"c\r", level(2)},
                 {"d\r", level(1)}, {"e\r", level(2)}, {"end\r", ""}}, sepx);
}

}  // namespace

// The paragraph output numbers the paragraphs of the main text: lists that
// continue and restart, a list starting at 5, and outline levels from the
// section's list with their texts and the higher level's number.
TEST(WordNumbers, NumberedParagraphsPulled) {
  EXPECT_EQ(lines(wwpull(listsdoc(), true)),
            (std::vector<std::string>{"1.one", "2.two", "gap", "1.three", "2.four", "(V)roman", "end"}));
  EXPECT_EQ(lines(wwpull(outlinedoc(), true)),
            (std::vector<std::string>{"start", "1.a", "1.(a)b", "1.(b)c", "2.d", "2.(a)e", "end"}));
}

// A paragraph that begins with a page break keeps its number, written after
// the break, and the list runs on through it; a list that restarts at the
// start the last one had (two lists of one paragraph) shows that start
// again. Each in one piece and fast-saved, where the break is found where
// the fast-saved document stores it.
TEST(WordNumbers, ListsAcrossBreaksAndRestarts) {
  std::string num = b1(13) + b1(10) + b1(12) + b1(52) + storedanld(0, 1, "", ".");
  struct {
    std::vector<std::pair<std::string, std::string>> paras;
    std::vector<std::string> want;
  } cases[] = {
      {{{"one\r", num}, {"\x0ctwo\r", num}, {"three\r", num}, {"end\r", ""}},
       {"1.one", "2.two", "3.three", "end"}},
      {{{"one\r", num}, {"two\r", num}, {"\x0cthree\r", num}, {"\x0c\x0c" "four\r", num}},
       {"1.one", "2.two", "3.three", "4.four"}},
      {{{"solo\r", num}, {"gap\r", ""}, {"again\r", num}, {"\x0c" "break\r", ""}, {"last\r", num}},
       {"1.solo", "gap", "1.again", "break", "1.last"}},
  };
  for (const auto& c : cases)
    for (bool fast : {false, true})
      EXPECT_EQ(lines(wwpull(numdoc(c.paras, "", fast), true)), c.want) << c.paras[0].first << " fast " << fast;
}

namespace {

// A level-6 style sheet of Normal and the heading styles 1 to 9 (istd =
// sti = the level), each heading with the paragraph sprms given.
std::string headingsheet(const std::vector<std::string>& papx) {
  std::string s = w16(14) + w16(static_cast<int>(papx.size()) + 1) + w16(10) + std::string(10, '\0');
  for (size_t i = 0; i <= papx.size(); i++) {
    if (s.size() % 2) s += '\0';
    std::string name = i ? "heading " + std::to_string(i) : "Normal";
    std::string e = w16(static_cast<int>(i)) + w16(1 | (i ? 0 : 0xFFF) << 4) + w16(2) + std::string(4, '\0');
    size_t at = s.size() + 2;  // the entry starts after its size
    e += b1(static_cast<int>(name.size())) + name + '\0';
    if ((at + e.size()) % 2) e += '\0';
    std::string p = std::string(2, '\0') + (i ? papx[i - 1] : "");
    e += w16(static_cast<int>(p.size())) + p;
    if ((at + e.size()) % 2) e += '\0';
    e += w16(0);
    s += w16(static_cast<int>(e.size())) + e;
  }
  return s;
}

}  // namespace

namespace {

// Headings whose styles start heading k at k, heading 2 showing heading 1's
// number before its own.
wgen::bytes headingdoc() {
  std::vector<std::string> styles;
  for (int k = 1; k <= 9; k++) styles.push_back(b1(12) + b1(52) + storedanld(0, k, "", ".", k == 2));
  auto heading = [](int k) { return b1(2) + w16(k) + b1(13) + b1(k); };  // style k, level k
  wgen::w6spec d;
  std::string text;
  std::vector<std::string> want;
  int seq[] = {1, 2, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  for (size_t i = 0; i < sizeof seq / sizeof *seq; i++) {
    d.paps.push_back({static_cast<int32_t>(text.size()), heading(seq[i])});
    text += "h" + std::to_string(seq[i]) + "\r";
  }
  d.paps.push_back({static_cast<int32_t>(text.size()), ""});
  text += "end\r";
  d.text = {wgen::word6, {text}, false, 6000};
  wgen::bytes b = wgen::word6stream(d);
  wgen::attach(b, wgen::word6, 96, headingsheet(styles));
  return wwole(b);
}

}  // namespace

// Headings take their numbers from the descriptors of the nine heading
// styles: heading k starts at k here, heading 2 shows heading 1's number
// before its own, and a level restarts the levels below it.
TEST(WordNumbers, HeadingStyles) {
  EXPECT_EQ(lines(wwpull(headingdoc(), true)),
            (std::vector<std::string>{"1.h1", "1.2.h2", "1.3.h2", "2.h1", "2.2.h2", "3.h3", "4.h4", "5.h5", "6.h6",
                                      "7.h7", "8.h8", "9.h9", "10.h9", "end"}));
}

// The numbered documents for the cross-check with other readers
// (fixtures/numbers-check.sh).
WW_SEEDS(WordNumbersSeeds) {
  wwwriteseeds(dir, {{"w6numbers.doc", listsdoc()}, {"w6outline.doc", outlinedoc()}, {"w6headings.doc", headingdoc()}});
}
