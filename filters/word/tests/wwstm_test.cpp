// The stream layer: typed reads in each level's byte order, short reads,
// reading at the current position, and the wide strings with their keyword
// matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "filters/word/tests/wwtest.h"

namespace {

TEST(WordStreams, TypedReadsFollowTheLevel) {
  struct Case {
    int ver;
    std::string bytes;
    long want;
    int kind;  // 0 wwgetw, 1 wwgetsw, 2 wwgetl, 3 wwgetul
  } cases[] = {
      {3, "\x12\x34", 0x1234, 0},         {1, "\x12\x34", 0x3412, 0},
      {2, "\x12\x34", 0x3412, 0},         {6, "\x12\x34", 0x3412, 0},
      {6, "\xff\xfe", -257, 1},           {3, "\xff\xfe", -2, 1},
      {4, "\x01\x02\x03\x04", 0x01020304, 2}, {6, "\x01\x02\x03\x04", 0x04030201, 2},
      {6, "\xff\xff\xff\xff", 0xFFFFFFFFL, 3}, {5, "\xff\xff\xff\xfe", -2, 2},
      // Short reads: what is missing reads as zero bytes.
      {6, "\x01", 1, 2},                  {4, "\x01", 0x0100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ver);
    wwtestrun r(c.bytes, c.ver);
    long got = c.kind == 0   ? static_cast<long>(wwgetw(&r.w, WW_MAIN))
               : c.kind == 1 ? wwgetsw(&r.w, WW_MAIN)
               : c.kind == 2 ? wwgetl(&r.w, WW_MAIN)
                             : static_cast<long>(wwgetul(&r.w, WW_MAIN));
    EXPECT_EQ(got, c.want) << c.kind;
  }
}

TEST(WordStreams, BuffersAndPositions) {
  const unsigned char b[] = {1, 2, 3, 4};
  wwtestrun r6("abcdef", 6), r4("abcdef", 4);
  EXPECT_EQ(wwbuf3b(&r6.w, b), 0x030201);
  EXPECT_EQ(wwbuf3b(&r4.w, b), 0x020304);
  unsigned char out[2];
  wwputw(&r4.w, out, 0xABCD);
  EXPECT_EQ(out[0], 0xAB);
  wwputw(&r6.w, out, 0xABCD);
  EXPECT_EQ(out[0], 0xCD);
  EXPECT_EQ(wwgetch(&r6.w, WW_MAIN, 2), 'c');
  EXPECT_EQ(wwgetch(&r6.w, WW_MAIN, -1), 'd');  // on from where the last read ended
  EXPECT_EQ(wwtell(&r6.w, WW_MAIN), 4);
  EXPECT_EQ(wwsize(&r6.w, WW_MAIN), 6);
  EXPECT_EQ(wwgetch(&r6.w, WW_MAIN, 6), -1);
  // A work stream keeps records in the document's byte order.
  int h = wwtmpnew(&r4.w, 128);
  ASSERT_GE(h, 0);
  wwputw(&r4.w, out, 0x1234);
  wwwrite(&r4.w, h, out, 2);
  wwseek(&r4.w, h, 0);
  EXPECT_EQ(wwgetw(&r4.w, h), 0x1234u);
  wwtmpdel(&r4.w, h);
}

std::vector<int32_t> wide(const std::string& s) {
  std::vector<int32_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEST(WordStreams, WideStringsAndKeywords) {
  auto inc = wide("include more");
  EXPECT_EQ(wwkwmatch(inc.data(), "INCLUDE"), 1);
  EXPECT_EQ(wwkwmatch(inc.data(), "INCLUDEPICTURE"), 0);
  auto fld = wide(" x  Page 3");
  const int32_t* at = wwkwfind(fld.data(), "PAGE");
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at - fld.data(), 4);
  EXPECT_EQ(wwkwfind(fld.data(), "TOC"), nullptr);
  auto digits = wide("123456789012345");
  EXPECT_EQ(wwfldint(digits.data()), static_cast<int>(12345678901L));
  auto neg = wide("  -42abc");
  EXPECT_EQ(wwfldint(neg.data()), -42);
  int32_t empty[] = {0};
  EXPECT_EQ(wwiswide(empty), 0);
  int32_t big[] = {'a', 300, 0};
  EXPECT_EQ(wwiswide(big), 1);
  EXPECT_EQ(wwwdist(big, big), 0);
  EXPECT_EQ(wwwdist(big + 2, big), 8);
  int32_t copy[3];
  EXPECT_EQ(wwwcpy(copy, big), 2);
  EXPECT_EQ(wwweq(copy, big), 1);
  copy[1] = 301;
  EXPECT_EQ(wwweq(copy, big), 0);
  wwtestrun r("", 6);
  int32_t* w = wwwiden(&r.w, "\xe9t\xe9");
  EXPECT_EQ(w[0], 0xE9);
  EXPECT_EQ(wwwlen(w), 3);
  char* back = wwstrdup(&r.w, w);
  EXPECT_STREQ(back, "\xe9t\xe9");
  EXPECT_EQ(wwstrdup(&r.w, nullptr), nullptr);
  char up[] = "ab{z\xe9";
  EXPECT_EQ(wwupper(up), 5);
  EXPECT_STREQ(up, "AB{Z\xe9");
  wwfree(&r.w, back);
  wwfree(&r.w, w);
}

}  // namespace

// Run look-ups: the record holding a position is the first of the stream
// whose span holds it, and a position no record holds lies in the gap
// between the spans around it; the same whatever order the records lie in
// and the positions are asked in, and each look-up a halving of the spans.
TEST(WordStreams, RunLookUps) {
  using runs = std::vector<std::array<int32_t, 2>>;
  struct Case {
    const char* what;
    runs r;
  } cases[] = {
      {"in order with gaps", {{10, 20}, {20, 30}, {40, 50}, {50, 51}, {60, 100}}},
      {"an empty run among them", {{10, 20}, {20, 20}, {20, 30}, {35, 40}}},
      {"out of order", {{40, 50}, {10, 20}, {60, 70}, {20, 30}}},
      {"overlapping", {{10, 30}, {20, 40}, {30, 50}}},
      {"one inside another", {{10, 60}, {20, 30}, {5, 12}, {55, 70}}},
      {"backwards", {{10, 20}, {30, 25}, {40, 50}}},
      {"none holding anything", {{30, 25}, {7, 7}}},
  };
  // What a pass over every record finds: the first holding fc, else the
  // gap between the nearest spans around it.
  auto linear = [](const runs& r, int32_t fc, int32_t* lo, int32_t* hi) {
    int64_t below = INT32_MIN, above = INT32_MAX;
    long at = -1;
    for (long i = 0; i < static_cast<long>(r.size()) && at < 0; i++) {
      if (r[i][0] >= r[i][1]) continue;
      if (r[i][0] <= fc && fc < r[i][1]) at = i;
      if (r[i][1] <= fc) below = std::max<int64_t>(below, r[i][1]);
      if (r[i][0] > fc) above = std::min<int64_t>(above, r[i][0]);
    }
    *lo = static_cast<int32_t>(below);
    *hi = static_cast<int32_t>(above);
    return at;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> asks;
    for (int32_t fc = 0; fc <= 110; fc++) asks.push_back(fc);
    for (int32_t fc = 110; fc >= 0; fc -= 3) asks.push_back(fc);
    for (int32_t i = 0; i < 200; i++) asks.push_back((i * 37) % 111);
    wwtestrun t("", 2);
    int64_t steps = 0;
    t.w.run->steps = &steps;
    int h = wwtmpnew(&t.w, 64);
    for (auto& x : c.r) {
      int32_t rec[4] = {x[0], x[1], 7, 9};
      wwwrite(&t.w, h, rec, 16);
    }
    wwspans x;
    wwspansinit(&x);
    for (int32_t fc : asks) {
      int32_t lo, hi, wantlo, wanthi;
      long want = linear(c.r, fc, &wantlo, &wanthi);
      int64_t before = steps;
      long rec = wwspanat(&t.w, &x, h, 16, fc, &lo, &hi);
      ASSERT_EQ(rec, want) << fc;
      // The positions a record holds around fc: its span, less those an
      // earlier record holds; a gap: the one between the spans around fc.
      EXPECT_LE(lo, fc);
      EXPECT_GT(hi, fc);
      if (rec < 0) {
        EXPECT_EQ(lo, wantlo);
        EXPECT_EQ(hi, wanthi);
      }
      for (int32_t q = lo < 0 ? 0 : lo; q < (hi > 110 ? 110 : hi); q++) {
        int32_t l2, h2;
        ASSERT_EQ(linear(c.r, q, &l2, &h2), rec) << fc << " " << q;
      }
      if (before > 0) {
        EXPECT_LE(steps - before, 5) << fc;  // a halving of at most 8 spans
      }
    }
    // A record more: the index is made again.
    int32_t more[4] = {100, 105, 7, 9};
    wwwrite(&t.w, h, more, 16);
    int32_t lo, hi;
    EXPECT_EQ(wwspanat(&t.w, &x, h, 16, 102, &lo, &hi), static_cast<long>(c.r.size()));
    wwspansfree(&t.w, &x);
    wwtmpdel(&t.w, h);
  }
}

// A damaged Word 6 document of two bytes per character whose piece
// positions reach the largest 32-bit value (found by fuzzing): a character
// read there has its second byte past any position, and the pull ends
// without reading it, as plain text and as records alike.
TEST(WordStreams, ATwoByteCharacterAtTheLargestPosition) {
  FILE* f = std::fopen((std::string(KES_SOURCE_DIR) + "/filters/word/tests/fixtures/word6-overflow.doc").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> doc;
  for (int c; (c = std::fgetc(f)) != EOF;) doc.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  ASSERT_EQ(doc.size(), 26004u);
  for (bool text : {true, false}) {
    std::string got = wwpull(doc, text);
    EXPECT_NE(got, "<fail>") << text;
  }
}
