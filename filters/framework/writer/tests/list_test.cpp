// List levels: numbers counted per level with the deeper levels restarting,
// the numbers of the levels above, the level's own formatting around its
// number, record 4560, and the number texts of every numbering format.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "filters/framework/writer/cwint.h"
#include "filters/framework/writer/tests/cwtest.h"

namespace {

// Everything not passed here is zeroed, so a level has no font, size, character formatting or
// indent of its own until a test sets it. A null text means none.
cwlistdesc level(int lvl, int start, int fmt, const char* before = nullptr, const char* after = nullptr) {
  cwlistdesc d{};
  d.version = 2;
  d.level = lvl;
  d.start = start;
  d.fmt = fmt;
  d.higher = 0;
  d.before = before;
  d.after = after;
  d.enc = CW_ENCBYTE;
  return d;
}

// What each list number wrote between records 14576 and 14853.
std::vector<std::string> numbers(const std::string& com) {
  std::vector<std::string> out;
  // The first five characters are the part of the record ahead of its fields, so the search
  // matches the opening record of any level. The closing record has no fields and is matched
  // whole.
  const std::string open = comrec(14576, {}).substr(0, 5), close = comrec(14853);
  for (size_t at = 0; (at = com.find(open, at)) != std::string::npos;) {
    // The number starts after the \x1E that ends the opening record. Without a closing record, end
    // is npos: the rest of the output becomes the last entry and the next search ends the loop.
    size_t begin = com.find('\x1E', at) + 1, end = com.find(close, begin);
    out.push_back(comshow(com.substr(begin, end - begin)));
    at = end;
  }
  return out;
}

TEST(ListLevels, CountersPerLevel) {
  cwtestrun t;
  t.settle();
  cwlistdesc one = level(1, 1, 0), two = level(2, 1, 2);
  ASSERT_EQ(cwlistdef(t.run, &one), 0);
  ASSERT_EQ(cwlistdef(t.run, &two), 0);
  // Ten calls give seven numbers. A number on level 1 sends level 2 back to its start, so after
  // "4" it shows "a" again. Level 5 was never defined and 0 and 10 are no levels, so these three
  // write nothing that counts as a number.
  for (int lvl : {1, 1, 1, 2, 2, 1, 2, 5, 0, 10}) cwlistnum(t.run, lvl);
  EXPECT_EQ(numbers(t.com()), (std::vector<std::string>{"1", "2", "3", "a", "b", "4", "a"}));
}

TEST(ListLevels, TheNumbersOfTheLevelsAbove) {
  cwtestrun t;
  t.settle();
  cwlistdesc one = level(1, 1, 0, nullptr, "."), two = level(2, 1, 0, nullptr, ")"), three = level(3, 1, 4);
  // With higher set, a level writes the numbers above it together with their own texts, which is
  // where the "." and ")" inside "1.1)i" come from.
  two.higher = three.higher = 1;
  for (cwlistdesc* d : {&one, &two, &three}) cwlistdef(t.run, d);
  // Level 1 was never numbered: it shows 1.
  cwlistnum(t.run, 2);
  cwlistnum(t.run, 3);
  // Showing level 1 as 1 above counted as using that number, so this call writes "2." and restarts
  // the deeper levels: level 3 then gives "2.1)i".
  cwlistnum(t.run, 1);
  cwlistnum(t.run, 3);
  EXPECT_EQ(numbers(t.com()), (std::vector<std::string>{"1.1)", "1.1)i", "2.", "2.1)i"}));
}

TEST(ListLevels, DefiningAgainTheSameChangesNothing) {
  cwtestrun t;
  t.settle();
  cwlistdesc d = level(1, 3, 5, "(", ")");
  EXPECT_EQ(cwlistdef(t.run, &d), 0);
  EXPECT_NE(t.w->para.sub & CW_PLEVELS, 0);
  // Both marks are cleared by hand, so whatever the checks below find can only come from the
  // definitions in between.
  t.w->para.sub = 0;
  t.w->pending = 0;
  EXPECT_EQ(cwlistdef(t.run, &d), 0);
  // -1 and CW_KEEPTEXT leave the stored values as they are, so this description changes nothing
  // although it differs from d in these fields.
  cwlistdesc keep = level(1, -1, -1, CW_KEEPTEXT, CW_KEEPTEXT);
  keep.higher = -1;
  EXPECT_EQ(cwlistdef(t.run, &keep), 0);
  EXPECT_EQ(t.w->para.sub, 0);
  EXPECT_EQ(t.w->pending, 0u);
  d.start = 4;
  EXPECT_EQ(cwlistdef(t.run, &d), 0);
  EXPECT_NE(t.w->para.sub & CW_PLEVELS, 0);
  for (int bad : {0, 10}) {
    cwlistdesc b = level(bad, 1, 0);
    EXPECT_EQ(cwlistdef(t.run, &b), -1) << bad;
  }
}

// A copy of the paragraph format keeps its level text only when it holds
// the same bytes: two 16-bit texts of one length that differ in their
// second character are not the same.
TEST(ListLevels, ACopyTakesAChangedSixteenBitText) {
  cwtestrun t;
  t.settle();
  cwparafmt copy{};
  // With the literal's own zero each text has six bytes: two 16-bit characters and a 16-bit zero.
  // Read byte by byte, both would end after "(", since the second byte is 0. The copy is kept
  // across both passes, so the second pass has an old text to replace.
  for (const char* before : {"(\0a\0\0", "(\0b\0\0"}) {
    cwlistdesc d = level(1, 1, 0, before);
    d.enc = CW_ENC16;
    ASSERT_EQ(cwlistdef(t.run, &d), 0);
    cwparacopy(t.run, &copy, &t.w->para);
    ASSERT_NE(copy.lvl[0], nullptr);
    EXPECT_EQ(std::memcmp(copy.lvl[0]->before, before, 6), 0) << before[2];
  }
  cwparaclear(t.run, &copy);
}

TEST(ListLevels, TheLevelRecordGoesWithTheNextParagraph) {
  cwtestrun t;
  t.settle();
  cwnewline(t.run, 1);
  cwlistdesc d = level(1, 5, 3, "(", ")");
  cwlistdef(t.run, &d);
  // The mark is set while the level definition is still pending, so finding its record behind the
  // mark shows that the text wrote it out, not cwlistdef.
  t.marknow();
  t.text("x");
  EXPECT_NE(t.com().find(levelsrec({{"5", "(", "3", "0", ")", "0"}})), std::string::npos) << t.show();
}

TEST(ListLevels, TheLevelsOwnFormatting) {
  cvfontdesc symbol = {1, "Symbol", 0, 0, 0, CW_ENCBYTE, nullptr, 0, 240};
  cvfontdesc arial = {1, "Arial", 0, -1, -1, CW_ENCBYTE, nullptr, 0, 240};
  cwchfmt bold{};
  bold.attrset = 1;
  bold.attr[0] = 1;
  bold.attr[1] = 700;
  bold.langset = 1;
  bold.lang = 1031;
  const struct {
    const char* what;
    std::function<void(cwlistdesc&)> set;
    // Only what stands between the two number records. Character formatting is undone inside them,
    // in reverse order, while a font row ends with the number itself.
    std::string want;
  } rows[] = {
      {"its own font", [](cwlistdesc& d) { d.ownfont = 1, d.fontname = "Arial", d.fontenc = CW_ENCBYTE; },
       recs(6675, {"0", "0", "12", "2", "200", "Arial"}) + "1"},
      {"its own size", [](cwlistdesc& d) { d.ownsize = 1, d.size = 480; },
       recs(6675, {"0", "0", "5", "0", "480", "Courier", "0", "1"}) + "1"},
      {"no font record for a symbol face",
       [](cwlistdesc& d) { d.ownfont = 1, d.fontname = "Symbol", d.fontenc = CW_ENCBYTE; }, "1"},
      {"character formatting on and off around it", [&bold](cwlistdesc& d) { d.chfmt = &bold; },
       rec(7571, {1031}) + rec(20546, {700}) + "1" + rec(20549) + rec(7571, {1033})},
  };
  // This is the font around the number. The Arial record keeps its size of 200, not the 240 of
  // Arial's own definition, and the row with its own size keeps the name Courier with 480.
  cvfontdesc courier = {1, "Courier", 0, 1, 0, CW_ENCBYTE, nullptr, 1, 200};
  for (const auto& r : rows) {
    cwtestrun t;
    cwfontdef(t.run, &courier);
    cwfontdef(t.run, &symbol);
    cwfontdef(t.run, &arial);
    t.settle();
    cwlistdesc d = level(1, 1, 0);
    r.set(d);
    cwlistdef(t.run, &d);
    cwlistnum(t.run, 1);
    EXPECT_EQ(numbers(t.com()), std::vector<std::string>{comshow(r.want)}) << r.what;
  }
}

TEST(ListLevels, AnIndentTabsToTheText) {
  cwtestrun t;
  t.settle();
  cwnewline(t.run, 1);
  cwflush(t.run, 1);
  cwlistdesc d = level(1, 1, 0, nullptr, ".");
  d.indent = 720;
  cwlistdef(t.run, &d);
  t.marknow();
  cwlistnum(t.run, 1);
  EXPECT_EQ(t.show(), comshow(rec(14576, {1}) + "1." + rec(14853) + rec(2100) +
                              recs(6675, {"0", "0", "12", "0", "200", "Courier", "0", "1"})));
  EXPECT_EQ(t.w->para.linepos, 2160);
}

// Letters put one "a" in front for each full 26: 28 is one round plus 2, "ab", and 53 is two
// rounds plus 1, "aaa". Ordinals look at the last two digits first, so 111 and 1013 take "th"
// while 21 and 102 do not. Words write nothing for -1 or 9999, and a round hundred or thousand
// keeps the space after it.
TEST(ListLevels, NumberTexts) {
  using calls = std::function<void(cvrun*, int)>;
  const struct {
    const char* what;
    calls write;
    int n;
    std::string want;
  } rows[] = {
      {"decimal", cwnumdec, -12, "-12"},
      {"letters", cwnumlalpha, 1, "a"},
      {"letters", cwnumlalpha, 26, "z"},
      {"letters", cwnumlalpha, 27, "aa"},
      {"letters", cwnumlalpha, 28, "ab"},
      {"letters", cwnumlalpha, 53, "aaa"},
      {"letters", cwnumlalpha, 0, ""},
      {"capitals", cwnumualpha, 28, "AB"},
      {"ordinal", cwnumord, 1, "1st"},
      {"ordinal", cwnumord, 2, "2nd"},
      {"ordinal", cwnumord, 3, "3rd"},
      {"ordinal", cwnumord, 4, "4th"},
      {"ordinal", cwnumord, 11, "11th"},
      {"ordinal", cwnumord, 12, "12th"},
      {"ordinal", cwnumord, 13, "13th"},
      {"ordinal", cwnumord, 21, "21st"},
      {"ordinal", cwnumord, 102, "102nd"},
      {"ordinal", cwnumord, 111, "111th"},
      {"ordinal", cwnumord, 112, "112th"},
      {"ordinal", cwnumord, 113, "113th"},
      {"ordinal", cwnumord, 1013, "1013th"},
      {"words", cwnumwords, 0, "Zero"},
      {"words", cwnumwords, 1205, "One Thousand Two Hundred Five"},
      {"words", cwnumwords, 42, "Forty-Two"},
      {"words", cwnumwords, 90, "Ninety"},
      {"words", cwnumwords, 1000, "One Thousand "},
      {"words", cwnumwords, 300, "Three Hundred "},
      {"words", cwnumwords, 9998, "Nine Thousand Nine Hundred Ninety-Eight"},
      {"words", cwnumwords, 9999, ""},
      {"words", cwnumwords, -1, ""},
      {"roman", [](cvrun* r, int n) { cwnumroman(r, n, 0); }, 1994, "MCMXCIV"},
      {"roman", [](cvrun* r, int n) { cwnumroman(r, n, 0); }, 4000, "MQ"},
      {"roman", [](cvrun* r, int n) { cwnumroman(r, n, 0); }, 49, "XLIX"},
      {"roman", [](cvrun* r, int n) { cwnumroman(r, n, 0); }, 100001, "I"},
      {"roman", [](cvrun* r, int n) { cwnumroman(r, n, 1); }, 1994, "mcmxciv"},
  };
  for (const auto& r : rows) {
    cwtestrun t;
    t.settle();
    r.write(t.run, r.n);
    EXPECT_EQ(t.com(), r.want) << r.what << " " << r.n;
  }
}

TEST(ListLevels, NumberTextsCountTheirWidths) {
  cwtestrun t;
  t.settle();
  t.w->nowidth = 0;
  int start = t.w->para.linepos;
  cwnumwords(t.run, 42);  // "Forty", the width of a space unwritten, "-Two"
  EXPECT_EQ(t.w->para.linepos - start, 10 * 120);
  cwnumlalpha(t.run, 27);
  EXPECT_EQ(t.w->para.linepos - start, 12 * 120);
}

}  // namespace
