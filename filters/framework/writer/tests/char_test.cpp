// Character format: writer calls and the records the flush writes for them,
// each only when its value differs from what was written last.
#include <gtest/gtest.h>

#include "filters/framework/writer/tests/cwtest.h"

namespace {

// Fills a zeroed cvshade: pct is the percentage, c1 takes the first three colour values and c2 the
// last three.
cvshade shading(int pct, int r1, int g1, int b1, int r2, int g2, int b2) {
  cvshade s{};
  s.v.pct = pct;
  s.v.c1[0] = r1, s.v.c1[1] = g1, s.v.c1[2] = b1;
  s.v.c2[0] = r2, s.v.c2[1] = g2, s.v.c2[2] = b2;
  return s;
}

// Each row runs through cwwrites on a fresh, settled run, so the expected string holds just what
// the row's own calls wrote. Format calls leave their change pending, and the next text() flushes
// it ahead of its characters, which is why the records stand before the letters.
TEST(CharacterFormat, RecordsForCalls) {
  const cwcallrow<cwcalls> rows[] = {
      {"bold on and off around characters",
       [](cwtestrun& t) {
         cwattr(t.run, CW_BOLD, 1, 500);
         t.text("x");
         cwattr(t.run, CW_BOLD, 0, 0);
         t.text("y");
       },
       rec(20546, {500}) + "x" + rec(20549) + "y"},
      {"bold on twice across two flushes is written once",
       [](cwtestrun& t) {
         cwattr(t.run, CW_BOLD, 1, 500);
         t.text("x");
         // The value equals the one written before "x", so the flush for "y" finds no difference
         // and adds no record.
         cwattr(t.run, CW_BOLD, 1, 500);
         t.text("y");
       },
       rec(20546, {500}) + "xy"},
      {"double underline and its end",
       [](cwtestrun& t) {
         cwattr(t.run, CW_UNDERLINE, 1, 3);
         t.text("x");
         // The off call passes kind 2 although kind 3 was switched on. The end is still 21637, the
         // partner of the 21634 that opened the underline.
         cwattr(t.run, CW_UNDERLINE, 0, 2);
         t.text("y");
       },
       rec(14003, {0, 3}) + rec(21634) + "x" + rec(21637) + "y"},
      {"underline kind 5",
       [](cwtestrun& t) {
         // Kind 5 is written as style 2 in record 14003, and as 3 in the second field of 12962,
         // where kind 1 gives 1.
         cwattr(t.run, CW_UNDERLINE, 1, 5);
         t.text("x");
       },
       rec(14003, {0, 2}) + rec(12962, {0, 3}) + "x"},
      {"underline kinds 0 and 20",
       [](cwtestrun& t) {
         cwattr(t.run, CW_UNDERLINE, 1, 0);
         t.text("x");
         cwattr(t.run, CW_UNDERLINE, 0, 0);
         t.text("y");
         // Kind 20 goes back to style 2 after kind 0 wrote style 0, and its 12962 has the single
         // field 1 instead of two fields.
         cwattr(t.run, CW_UNDERLINE, 1, 20);
         t.text("z");
       },
       rec(14003, {0, 0}) + rec(12962, {1, 1}) + "x" + rec(12965) + "y" + rec(14003, {0, 2}) + rec(12962, {1}) +
           "z"},
      {"the underline style goes with every change while underlined",
       [](cwtestrun& t) {
         cwattr(t.run, CW_UNDERLINE, 1, 1);
         t.text("a");
         // A language change repeats the style record 14003 behind its own record, but not the
         // begin record 12962. The line height below does the same.
         cwlang(t.run, 1036);
         t.text("b");
         cwlinehgt(t.run, 300);
         t.text("c");
       },
       rec(14003, {0, 2}) + rec(12962, {0, 1}) + "a" + rec(7571, {1036}) + rec(14003, {0, 2}) + "b" +
           rec(8652, {300}) + rec(14003, {0, 2}) + "c"},
      {"first colour",
       [](cwtestrun& t) {
         // The blue value 10 is held and written as 0, while 200 and 100 come out unchanged.
         cwcolor(t.run, 1, 200, 100, 10);
         t.text("x");
         EXPECT_EQ(t.w->chr.c1[2], 0);
       },
       rec(12386, {14, 200, 100, 0, 0, 0, 0}) + "x"},
      {"second colour codes",
       [](cwtestrun& t) {
         // The second colour fills the last three fields and leaves the first three at 0. Its code
         // is a sum in the first field, 64 + 160 + 144 = 368.
         cwbgcolor(t.run, 1, 64, 192, 255);
         t.text("x");
       },
       rec(12386, {64 + 160 + 144, 0, 0, 0, 64, 192, 255}) + "x"},
      {"a written colour cleared",
       [](cwtestrun& t) {
         cwcolor(t.run, 1, 255, 0, 0);
         t.text("x");
         cwcolor(t.run, 0, 0, 0, 0);
         t.text("y");
       },
       rec(12386, {12, 255, 0, 0, 0, 0, 0}) + "x" + rec(12389) + "y"},
      {"vertical position moved without switching off",
       [](cwtestrun& t) {
         cwattr(t.run, CW_VPOS, 1, -5);
         t.text("x");
         // The old position is ended with 18789 before the new one begins. The first field is the
         // direction and the second the distance, so -5 becomes {0, 5} and 10 becomes {1, 10}.
         cwattr(t.run, CW_VPOS, 1, 10);
         t.text("y");
       },
       rec(18603, {0, 5}) + "x" + rec(18789) + rec(18603, {1, 10}) + "y"},
      {"shading colours alone write nothing",
       [](cwtestrun& t) {
         cvshade s = shading(0, 10, 20, 30, 1, 2, 3);
         cwcharshade(t.run, &s);
         t.text("x");
         // With pct at 0 the colours above wrote nothing. At 25 percent the record appears, with
         // its colours as two hex digits per component.
         s = shading(25, 255, 0, 0, 0, 0, 255);
         cwcharshade(t.run, &s);
         t.text("y");
       },
       'x' + recs(4371, {"0", "25", "FF", "00", "00", "0", "00", "00", "FF"}) + "y"},
      {"attributes that have one record for on and off",
       [](cwtestrun& t) {
         cwattr(t.run, 4096, 1, 0);
         t.text("x");
         // Switching 4096 off writes 16920 again, so the record by itself does not tell on from
         // off; its place in the sequence does.
         cwattr(t.run, 4096, 0, 0);
         t.text("y");
         cwattr(t.run, 0x40000, 1, 0);
         t.text("z");
       },
       rec(16920) + "x" + rec(16920) + "y" + rec(19044) + "z"},
      {"strike-out carries its character raw; values of the others",
       [](cwtestrun& t) {
         // '-' is 45, the same number italic gets below, so the row shows both forms: "-" raw in
         // 15970 and decimal 45 in 16009. Italic is written first although strike-out was called
         // first, so the order of the records is not the order of the calls.
         cwattr(t.run, CW_STRIKE, 1, '-');
         cwattr(t.run, CW_ITALIC, 1, 45);
         cwattr(t.run, CW_SUPER, 1, 60);
         cwattr(t.run, 0x20000, 1, 0);
         t.text("x");
       },
       rec(16009, {45}) + recs(15970, {"-"}) + rec(19987, {60}) + rec(20738) + "x"},
      {"a bit no attribute has: pending, nothing written",
       [](cwtestrun& t) {
         cwattr(t.run, 0x80000, 1, 0);
         // The call raises the pending bit without checking that the attribute exists; the flush
         // then finds nothing to write.
         EXPECT_TRUE(t.w->pending & CW_PCHAR);
         t.text("x");
       },
       "x"},
      {"line height and language only when they differ",
       [](cwtestrun& t) {
         cwlinehgt(t.run, 0);
         cwlang(t.run, 0);
         EXPECT_EQ(t.w->pending, 0u);
         cwlinehgt(t.run, 280);
         cwlang(t.run, 1031);
         t.text("x");
       },
       rec(8652, {280}) + rec(7571, {1031}) + "x"},
      {"character borders",
       [](cwtestrun& t) {
         cwcharbline(t.run, 5, 3);  // no such side
         EXPECT_EQ(t.w->pending, 0u);
         cwcharbline(t.run, 0, 3);
         cwcharbline(t.run, 3, 1);
         // Components are clamped to 0..255, so 300 is held as 255 and -4 as 0. Side 9 below does
         // not exist and is ignored.
         cwcharbrgb(t.run, 1, 300, -4, 7);
         cwcharbrgb(t.run, 9, 1, 1, 1);
         EXPECT_EQ(t.w->chr.brgb[1][0], 255);
         EXPECT_EQ(t.w->chr.brgb[1][1], 0);
         t.text("x");
       },
       recs(3152, {"3001", "2", "00", "00", "00", "00"}) + "x"},
  };
  // Both sides pass through comshow, so a mismatch prints in the same readable form.
  for (const auto& r : rows) EXPECT_EQ(cwwrites(r.run), comshow(r.want)) << r.what;
}

TEST(CharacterFormat, ResetWritesAtOnce) {
  cwtestrun t;
  t.settle();
  cwattr(t.run, CW_BOLD, 1, 500);
  cwcolor(t.run, 1, 200, 100, 10);
  // Set directly in the state to show that the reset leaves the character style alone.
  t.w->chr.charstyle = 7;
  t.text("x");
  cwattr(t.run, CW_ITALIC, 1, 60);  // pending, not yet written
  t.marknow();
  // The reset ends what was written, colour and bold, and sets the language to 1033 without
  // waiting for a flush. The italic above was still pending, so no end is written for it.
  cwcharreset(t.run);
  EXPECT_EQ(t.show(), comshow(rec(12389) + rec(20549) + rec(7571, {1033})));
  EXPECT_EQ(t.w->chr.charstyle, 7);
  // chr is the pending copy and takes the default, while chrw, the copy of what was written, is
  // set to -1, which is no colour component.
  EXPECT_EQ(t.w->chr.ulstyle, 2);
  EXPECT_EQ(t.w->chrw.ulstyle, -1);
  EXPECT_EQ(t.w->chrw.c1[0], -1);
  EXPECT_EQ(t.w->chr.attr[3].on, 0);
  EXPECT_TRUE(t.w->pending & CW_PCHAR);  // as it was
  EXPECT_EQ(t.w->font, cwfontdfl(t.run));
}

TEST(CharacterFormat, AllOffAndAllOnForListNumbers) {
  cwtestrun t;
  t.settle();
  cwattr(t.run, CW_BOLD, 1, 500);
  cwattr(t.run, CW_UNDERLINE, 1, 5);
  cwattr(t.run, CW_ITALIC, 1, 60);
  cwattr(t.run, CW_VPOS, 1, -3);
  // No text came between, so the four attributes were still pending, yet cwattrallof writes an end
  // for each of them.
  cwattrallof(t.run);
  EXPECT_EQ(t.show(), comshow(rec(20549) + rec(12965) + rec(6793) + rec(18789)));
  t.marknow();
  // Writes the font and then the attributes again with their values, at once. The underline begins
  // with a bare 12962, without the fields a flush gives it, and -3 becomes {0, 3}.
  cwattrallon(t.run);
  EXPECT_EQ(t.show(), comshow(recs(6675, {"0", "0", "12", "0", "200", "Courier", "0", "1"}) +
                              rec(20546, {500}) + rec(12962) + rec(16009, {60}) + rec(18603, {0, 3})));
}

}  // namespace
