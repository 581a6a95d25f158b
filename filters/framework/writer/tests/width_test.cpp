// Character widths by font family, size and style, the width caches, and
// the small 8-bit string operations.
#include <gtest/gtest.h>

#include "filters/framework/writer/tests/cwtest.h"

namespace {

// These tests check character widths, which come from tables made per font name, size and style
// and kept in a fixed number of slots of the writer. cwwidthtab makes a table current and cwwidth
// reads from that one, while cwcharwidth takes the font with each query. Here each row gets a
// fresh run, so no table made for an earlier row can answer for it. Widths scale with the size and
// truncate: 'A' in Arial is 135 at 240 and 112, not 112.5, at 200. The last test covers the byte
// string helpers and needs no run.
TEST(Widths, FamiliesAndSizes) {
  const struct {
    const char* name;
    int size;
    int c;
    int want;
  } rows[] = {
      {"Arial", 240, 'A', 135},        {"Arial", 240, ' ', 45},     {"Garamond", 240, 'A', 135},
      {"Garamond", 240, ' ', 60},      {"Courier New", 200, 'A', 120}, {"Courier New", 200, 0xE9, 120},
      {"MS LineDraw", 240, 'i', 144},  {"helvetica", 240, 'i', 45},  {"Times", 240, 'i', 45},
      {"Times", 240, ' ', 60},         {"Arial", 200, 'A', 112},     {"ARIAL narrow", 240, 0x80, 60},
      {"Arial", 240, 300, 120},
  };
  for (const auto& r : rows) {
    cwtestrun t;
    ASSERT_EQ(cwwidthtab(t.run, r.name, r.size, 0, CW_ENCBYTE), 0);
    EXPECT_EQ(cwwidth(t.run, r.c), r.want) << r.name << " " << r.size << " " << r.c;
  }
}

TEST(Widths, TheCurrentFontGivesTheTable) {
  cwtestrun t;
  EXPECT_EQ(cwwidth(t.run, 'A'), 120);  // no font, no table
  // Without a table the whole text measures 120, not 120 for each character.
  EXPECT_EQ(cwtextwidth(t.run, "AA"), 120);
  cvfontdesc arial = {1, "Arial", 0, -1, -1, CW_ENCBYTE, nullptr, 0, 240};
  cwfontdef(t.run, &arial);
  cwfontsize2(t.run, 0, 240);
  EXPECT_EQ(cwwidth(t.run, 'A'), 135);  // built on demand
  // 135 + 135 + 45 for the blank.
  EXPECT_EQ(cwtextwidth(t.run, "AA "), 315);
  // With counting on, bold and italic rebuild the table for their style.
  t.w->nowidth = 0;
  cwattr(t.run, CW_BOLD, 1, 500);
  // The style is a sum of bits, 1 for bold and 2 for italic, so both give 3 and taking bold away
  // leaves 2.
  EXPECT_EQ(t.w->widthcur->style, 1);
  cwattr(t.run, CW_ITALIC, 1, 60);
  EXPECT_EQ(t.w->widthcur->style, 3);
  cwattr(t.run, CW_BOLD, 0, 0);
  EXPECT_EQ(t.w->widthcur->style, 2);
  cwfontsize2(t.run, 0, 200);  // this selection always takes the plain style
  EXPECT_EQ(t.w->widthcur->style, 0);
  EXPECT_EQ(cwwidth(t.run, 'A'), 112);
}

TEST(Widths, ASixteenthTableReplacesTheFirst) {
  cwtestrun t;
  char name[16];  // room for any int
  // Fills each slot with a font of its own, so the next new name has to displace one.
  for (int i = 0; i < CW_NWIDTHS; i++) {
    std::snprintf(name, sizeof name, "F%d", i);
    ASSERT_EQ(cwwidthtab(t.run, name, 240, 0, CW_ENCBYTE), 0);
  }
  // Kept to show that the slot's entry is reused in place: the pointer stays and only its contents
  // change.
  cwwidthent* first = t.w->widths[0];
  ASSERT_EQ(cwwidthtab(t.run, "Courier", 240, 0, CW_ENCBYTE), 0);
  EXPECT_EQ(t.w->widths[0], first);
  EXPECT_STREQ(first->name, "Courier");
  EXPECT_EQ(cwwidth(t.run, 'A'), 144);
  // A table still cached is found again, not computed.
  ASSERT_EQ(cwwidthtab(t.run, "F1", 240, 0, CW_ENCBYTE), 0);
  EXPECT_EQ(t.w->widthcur, t.w->widths[1]);
}

TEST(Widths, QueriesByName) {
  cwtestrun t;
  cvrun* r = t.run;
  EXPECT_EQ(cwcharwidth(r, "Arial", CW_ENCBYTE, 240, 0, 'A'), 135);
  EXPECT_EQ(cwcharwidth(r, "ARIAL", CW_ENCBYTE, 240, 0, ' '), 45);  // cached: case ignored
  EXPECT_EQ(cwcharwidth(r, wide("Arial").data(), CW_ENC16, 240, 0, ' '), 45);
  EXPECT_EQ(cwcharwidth(r, "Arial", CW_ENCSJIS, 240, 0, ' '), 60);  // double-byte names: second table
  EXPECT_EQ(cwcharwidth(r, "Courier", CW_ENCBYTE, 200, 0, 'W'), 120);
  EXPECT_EQ(cwcharwidth(r, "Courier", CW_ENCBYTE, 200, 0, 999), 120);
  // From here each allocation fails, so a font without a table yet reports -1, while cwwidth still
  // answers.
  t.t.host.refuse = [](size_t) { return true; };
  EXPECT_EQ(cwcharwidth(r, "Helv", CW_ENCBYTE, 200, 0, 'W'), -1);
  EXPECT_EQ(cwwidthtab(r, "Helv", 200, 0, CW_ENCBYTE), -1);
  EXPECT_EQ(cwwidth(r, 'W'), 120);
  t.t.host.refuse = nullptr;
}

TEST(SmallStrings, Operations) {
  EXPECT_EQ(cvtoupper('a'), 'A');
  EXPECT_EQ(cvtoupper(0xE9), 0xE9);
  EXPECT_EQ(cvtolower('Z'), 'z');
  EXPECT_EQ(cvtolower('['), '[');
  char s[] = "MiXed 1";
  cvstrupr(s);
  EXPECT_STREQ(s, "MIXED 1");
  cvstrlwr(s);
  EXPECT_STREQ(s, "mixed 1");
  cvstrrev(s);
  EXPECT_STREQ(s, "1 dexim");
  std::string big(300, 'x');
  unsigned char p[302] = {};
  cvc2pstr(big.c_str(), p);
  // The length byte holds 300 mod 256 = 44, yet all 300 characters are copied, so the target must
  // be sized by the text and not by the length byte.
  EXPECT_EQ(p[0], 44);
  EXPECT_EQ(p[300], 'x');
  const unsigned char pas[] = {3, 'a', 'b', 'c', 'z'};
  char out[8];
  cvp2cstr(pas, out);
  // The length byte 3 ends the copy, so the 'z' behind it stays out.
  EXPECT_STREQ(out, "abc");
}

}  // namespace
