// Line ends, page breaks and aligned regions: the record of each kind of
// line end, the space a soft line end adds, the blank lines of the
// paragraph spacing, and the region of every line of a centred paragraph.
#include <gtest/gtest.h>

#include "filters/framework/writer/tests/cwtest.h"

namespace {

// The family and pitch of 0 come out as the last two fields of the font record. The row that uses
// this expects font number 1, not 0.
void font(cvrun* run) {
  cvfontdesc d = {1, "Arial", 0, 0, 0, CW_ENCBYTE, nullptr, 0, 240};
  cwfontsize2(run, cwfontdef(run, &d), 240);
}

// A soft line end adds its space after a letter or a font record, but not after a space, hyphen,
// slash, either special hyphen or another soft line end. Kind 4 first ends an unfinished line like
// kind 0, space included, and after a hard line end writes only its page record.
TEST(LineEnds, RecordsAndSpacesByKind) {
  const cwcallrow<cwcalls> rows[] = {
      {"soft after a letter adds a space", [](cwtestrun& t) { t.text("ab"); cwnewline(t.run, 0); },
       "ab " + rec(12755)},
      {"soft after a hyphen", [](cwtestrun& t) { t.text("ab-"); cwnewline(t.run, 0); }, "ab-" + rec(12755)},
      {"soft after a slash", [](cwtestrun& t) { t.text("a/"); cwnewline(t.run, 0); }, "a/" + rec(12755)},
      {"soft after a space", [](cwtestrun& t) { t.text("a "); cwnewline(t.run, 0); }, "a " + rec(12755)},
      {"soft after an optional hyphen", [](cwtestrun& t) { t.text("a"); cwspecial(t.run, 1); cwnewline(t.run, 0); },
       "a" + rec(3347) + rec(12755)},
      {"soft after a non-breaking hyphen",
       [](cwtestrun& t) { t.text("a"); cwspecial(t.run, 2); cwnewline(t.run, 0); }, "a" + rec(3336) + rec(12755)},
      {"soft after a soft line end", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 0); cwnewline(t.run, 0); },
       "a " + rec(12755) + rec(12755)},
      {"soft after a font record adds a space",
       [](cwtestrun& t) {
         // The flush writes the pending font record before the line end, so that a record and not
         // the letter is the last thing in the output.
         t.text("a");
         font(t.run);
         cwflush(t.run, 1);
         cwnewline(t.run, 0);
       },
       "a" + recs(6675, {"0", "0", "10", "1", "240", "Arial", "0", "0"}) + " " + rec(12755)},
      {"soft after a record holding a record: the outer one counts",
       [](cwtestrun& t) {
         // The record is built by hand with another one as its only field; the COM_US byte ends
         // that field.
         t.text("a");
         cwrecbeg(t.run, 12755);
         cwrecone(t.run, 3347);
         cvsputc(t.run, t.run->out, COM_US);
         cwrecend(t.run);
         cwnewline(t.run, 0);
       },
       "a" + recs(12755, {comrec(3347)}) + rec(12755)},
      {"hard", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 1); }, "a" + rec(12744)},
      {"break inside a paragraph", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 2); },
       "a" + rec(14734) + rec(12744)},
      {"hard page", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 3); }, "a" + rec(16840)},
      {"soft page after text", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 4); },
       "a " + rec(12755) + rec(16851)},
      {"soft page after a hard line end", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 1); cwnewline(t.run, 4); },
       "a" + rec(12744) + rec(16851)},
      {"soft without a space", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 5); }, "a" + rec(12755, {1})},
      {"a kind beyond 5 writes nothing", [](cwtestrun& t) { t.text("a"); cwnewline(t.run, 6); }, "a"},
      {"the one-shot value 4 ends at the next line end",
       [](cwtestrun& t) {
         // Setting the value shows no record at this point; 15083 appears only behind the line end
         // that finishes it.
         t.text("a");
         cwparaval4(t.run, 3);
         cwnewline(t.run, 0);
       },
       "a " + rec(12755) + rec(15083)},
  };
  for (const auto& r : rows) EXPECT_EQ(cwwrites(r.run), comshow(r.want)) << r.what;
}

// Clearing the pending bits keeps the run from writing anything ahead of the line end, so there is
// no earlier output to judge by, and the space is added as after a letter.
TEST(LineEnds, ASoftLineEndAsTheFirstOutputAddsASpace) {
  cwtestrun t;
  t.w->pending = 0;
  cwnewline(t.run, 0);
  EXPECT_EQ(t.show(), comshow(' ' + rec(12755)));
}

// Kinds 1 and 3 both clear the indents and the spacing, but only kind 1 sets CW_PBOUND. The line
// position follows the indent that is left: the margin alone after a reset, the margin plus 720
// otherwise.
TEST(LineEnds, WhatAHardLineEndResets) {
  const struct {
    int kind;
    bool resets;
  } rows[] = {{1, true}, {3, true}, {2, false}, {0, false}};
  for (const auto& r : rows) {
    cwtestrun t;
    t.settle();
    cwindents(t.run, 0, 720, 360);
    cwparaspc(t.run, 0, 240);
    t.text("a");
    // Cleared by hand so that the 1 checked below can only come from the line end.
    t.w->parastart = 0;
    cwnewline(t.run, r.kind);
    const cwparafmt& p = t.w->para;
    EXPECT_EQ(p.indleft, r.resets ? 0 : 720) << r.kind;
    EXPECT_EQ(p.before, r.resets ? 0 : 240) << r.kind;
    EXPECT_EQ(p.linepos, p.lmar + p.indleft) << r.kind;
    EXPECT_EQ(t.w->parastart, 1) << r.kind;
    EXPECT_EQ((p.sub & CW_PBOUND) != 0, r.kind == 1) << r.kind;
  }
  // Kind 5 leaves the line's region and start alone.
  cwtestrun t;
  t.settle();
  t.w->parastart = 0;
  cwnewline(t.run, 5);
  EXPECT_EQ(t.w->parastart, 0);
}

// The count is the space after divided by 240, with halves rounded up, or (after + 120) / 240 in
// whole numbers: 119 gives 239 / 240 = 0, 359 gives 479 / 240 = 1 and 360 gives 480 / 240 = 2.
// Each blank line is a 12744 record with the field 1.
TEST(LineEnds, TheSpaceAfterAsBlankLines) {
  const struct {
    int after, blank;
  } rows[] = {{119, 0}, {120, 1}, {240, 1}, {359, 1}, {360, 2}, {600, 3}};
  for (const auto& r : rows) {
    cwtestrun t;
    t.settle();
    cwparaspc(t.run, 1, r.after);
    t.text("a");
    // Output is compared from here on, so the text before the line end is not part of it.
    t.marknow();
    cwnewline(t.run, 1);
    std::string want = rec(12744);
    for (int i = 0; i < r.blank; i++) want += rec(12744, {1});
    EXPECT_EQ(t.show(), comshow(want)) << r.after;
  }
}

TEST(AlignedRegions, EveryLineOfACentredParagraphIsARegion) {
  cwtestrun t;
  t.settle();
  // The alignment takes effect behind the hard line end: 12744 comes first, then 1122 and the
  // start of the first region. After a soft line end the region starts again with the next text,
  // and the closing hard line end leaves none open.
  cwalign(t.run, 1);
  cwnewline(t.run, 1);
  t.text("one");
  cwnewline(t.run, 0);
  t.text("two");
  cwnewline(t.run, 0);
  t.text("three");
  cwnewline(t.run, 1);
  // Each line end closes the region before it decides on the space.
  std::string open = rec(25219, {0, 0, 0}), close = rec(20581), soft = " " + rec(12755);
  EXPECT_EQ(t.show(), comshow(rec(12744) + rec(1122) + open + "one" + close + soft + open + "two" + close + soft +
                              open + "three" + close + rec(12744)));
}

// A region may be ended by its own call or by the next line end, which then writes the end record
// before its own. The second kind of each region differs only in the first field of its start
// record, 1 instead of 0 for centring.
TEST(AlignedRegions, ExplicitRegions) {
  const cwcallrow<cwcalls> rows[] = {
      {"centred, ended", [](cwtestrun& t) { cwctrbeg(t.run); t.text("a"); cwctrend(t.run); },
       rec(25219, {0, 0, 0}) + "a" + rec(20581)},
      {"centred of the second kind, closed by the line end",
       [](cwtestrun& t) { cwctrbeg2(t.run); t.text("a"); cwnewline(t.run, 1); },
       rec(25219, {1, 0, 0}) + "a" + rec(20581) + rec(12744)},
      {"flush right with a fill text",
       [](cwtestrun& t) {
         cwstrdesc d = {0, "..", CW_ENCBYTE};
         cwflrbeg(t.run, &d);
         t.text("a");
         cwflrend(t.run);
       },
       recs(18625, {"10", "0", "0", ".."}) + "a" + rec(20517)},
      {"flush right of the second kind, no text",
       [](cwtestrun& t) {
         cwstrdesc d = {0, nullptr, CW_ENCBYTE};
         cwflrbeg2(t.run, &d);
         t.text("a");
         cwnewline(t.run, 1);
       },
       rec(18625, {44, 0, 0}) + "a" + rec(20517) + rec(12744)},
  };
  for (const auto& r : rows) {
    // The callback looks at the run after the row's calls: both the paragraph's and the character
    // state's region must be 0 again, whichever way the region was ended.
    std::string got = cwwrites(r.run, [&](cwtestrun& t) {
      EXPECT_EQ(t.w->para.region, 0) << r.what;
      EXPECT_EQ(t.w->chr.region, 0) << r.what;
    });
    EXPECT_EQ(got, comshow(r.want)) << r.what;
  }
}

}  // namespace
