// Tab stops: the table kept sorted, stops replaced and refused, the search
// for the next and previous stop, and the two records of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "filters/framework/writer/tests/cwtest.h"

namespace {

// A settled run whose pending table is empty, in a mode.
void emptytabs(cwtestrun& t, int mode) {
  t.settle();
  cwtstopclear(t.run);
  cwtstopkind(t.run, mode);
}

std::string hex2(int v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// Record 2702: the map bytes (the rest 0), the kind bytes, the leader bytes
// and the positions.
std::string maprec(const std::vector<std::pair<int, int>>& mapbits, const std::vector<int>& kinds,
                   const std::vector<int>& leaders, const std::vector<int>& positions) {
  std::vector<int> map(32, 0);
  for (auto [byte, bits] : mapbits) map[byte] = bits;
  std::vector<std::string> f;
  for (int b : map) f.push_back(hex2(b));
  for (int i = 0; i < 20; i++) f.push_back(hex2(i < static_cast<int>(kinds.size()) ? kinds[i] : 0));
  for (int i = 0; i < 40; i++) f.push_back(hex2(i < static_cast<int>(leaders.size()) ? leaders[i] : 0));
  f.push_back(std::to_string(positions.size()));
  for (int p : positions) f.push_back(std::to_string(p));
  return recv(2702, f);
}

TEST(TabStops, KeptSortedAndReplacedInPlace) {
  cwtestrun t;
  emptytabs(t, 1);
  EXPECT_EQ(cwtstopadd(t.run, 2880, 0, nullptr, CW_ENCBYTE), 0);
  EXPECT_EQ(cwtstopadd(t.run, 720, 0, nullptr, CW_ENCBYTE), 0);
  EXPECT_EQ(cwtstopadd(t.run, 1440, 1, "-", CW_ENCBYTE), 0);
  EXPECT_EQ(cwtstopadd(t.run, 1440, 2, ".", CW_ENCBYTE), 0);
  const cwtabtab& tab = t.w->para.tabs;
  ASSERT_EQ(tab.count, 3);
  EXPECT_EQ(tab.stops[0].pos, 720);
  EXPECT_EQ(tab.stops[1].pos, 1440);
  EXPECT_EQ(tab.stops[2].pos, 2880);
  EXPECT_EQ(tab.stops[1].kind, 2);
  EXPECT_STREQ(tab.stops[1].leader, ".");
  // Off the page: left of the page edge, or beyond the page's width.
  EXPECT_EQ(cwtstopadd(t.run, -1441, 0, nullptr, CW_ENCBYTE), -1);
  EXPECT_EQ(cwtstopadd(t.run, 12241, 0, nullptr, CW_ENCBYTE), -1);
  EXPECT_EQ(tab.count, 3);
  // A full table takes no more.
  for (int i = 0; tab.count < CW_NTABS; i++) cwtstopadd(t.run, 3000 + i, 0, nullptr, CW_ENCBYTE);
  EXPECT_EQ(cwtstopadd(t.run, 100, 0, nullptr, CW_ENCBYTE), 0);
  EXPECT_EQ(tab.count, CW_NTABS);
  EXPECT_EQ(tab.stops[0].pos, 720);
}

// Stops added in any order, and again at positions the table holds, leave
// it sorted, each found in at most the steps of halving the full table:
// never a walk over the stops, nor a sort of them, after each one.
TEST(TabStops, AddedInAnyOrderAtHalvingsCost) {
  for (int n : {25, 250}) {
    std::vector<int> inorder, reversed, shuffled;
    for (int i = 0; i < n; i++) inorder.push_back(40 * (i + 1));
    reversed.assign(inorder.rbegin(), inorder.rend());
    shuffled = inorder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::vector<int>* order : {&inorder, &reversed, &shuffled}) {
      SCOPED_TRACE(std::to_string(n) + " stops, order " + std::to_string(order - &inorder));
      cwtestrun t;
      emptytabs(t, 1);
      int64_t steps = 0;
      t.run->steps = &steps;
      for (int pass = 0; pass < 2; pass++)
        for (int pos : *order) ASSERT_EQ(cwtstopadd(t.run, pos, pass, nullptr, CW_ENCBYTE), 0);
      t.run->steps = nullptr;
      const cwtabtab& tab = t.w->para.tabs;
      ASSERT_EQ(tab.count, n);
      for (int i = 0; i < n; i++) {
        EXPECT_EQ(tab.stops[i].pos, inorder[static_cast<size_t>(i)]);
        EXPECT_EQ(tab.stops[i].kind, 1);  // replaced by the second pass
      }
      EXPECT_LE(steps, 2 * n * 9) << steps << " steps for " << 2 * n << " stops";
    }
  }
}

TEST(TabStops, NextAndPreviousStop) {
  const struct {
    const char* what;
    int mode;
    std::vector<int> stops;
    int pos, dir, want;
  } rows[] = {
      {"the last stop is never next", 1, {720, 1440}, 1000, 1, -1},
      {"the first stop after", 1, {720, 1440}, 500, 1, 720},
      {"on a stop: the one after it", 1, {720, 1440, 2160}, 720, 1, 1440},
      {"one stop after the position", 1, {720}, 500, 1, 720},
      {"one stop at the position", 1, {720}, 720, 1, -1},
      {"no stop", 1, {}, 0, 1, -1},
      {"the stop before", 1, {720, 1440}, 1000, -1, 720},
      {"none before the first: 0", 1, {720, 1440}, 500, -1, 0},
      {"relative: the margin added", 0, {720, 1440, 2160}, 2000, 1, 2160},
  };
  for (const auto& r : rows) {
    cwtestrun t;
    emptytabs(t, r.mode);
    for (int p : r.stops) cwtstopadd(t.run, p, 3, nullptr, CW_ENCBYTE);
    int kind = -1;
    EXPECT_EQ(cwtstopnext(t.run, r.pos, r.dir, &kind), r.want) << r.what;
    if (r.want > 0) {
      EXPECT_EQ(kind, 3) << r.what;
    }
  }
}

TEST(TabStops, TheTwoRecordsOfATable) {
  const struct {
    const char* what;
    int mode;
    std::vector<std::pair<int, int>> stops;  // position, kind
    std::string want;
  } rows[] = {
      {"a stop left of the margin is only in the map record", 0, {{-100, 0}, {1440, 2}},
       recs(12978, {"00", "1", "1440", "R", ""}) + maprec({{1, 0x40}, {2, 0x08}}, {0x02}, {}, {1340, 2880})},
      {"kinds two to a byte", 1, {{720, 2}, {1440, 3}, {2160, 4}},
       recs(12978, {"01", "3", "720", "1440", "2160", "R", "D", "V", "", "", ""}) +
           maprec({{0, 0x04}, {1, 0x21}}, {0x23, 0x80}, {}, {720, 1440, 2160})},
  };
  for (const auto& r : rows) {
    cwtestrun t;
    emptytabs(t, r.mode);
    for (auto [pos, kind] : r.stops) cwtstopadd(t.run, pos, kind, nullptr, CW_ENCBYTE);
    t.marknow();
    cwtstoprec(t.run);
    EXPECT_EQ(t.show(), comshow(r.want)) << r.what;
  }
}

TEST(TabStops, LeadersInTheRecords) {
  cwtestrun t;
  emptytabs(t, 1);
  cwtstopadd(t.run, 720, 1, "-", CW_ENCBYTE);
  cwtstopadd(t.run, 1440, 0, wide(".").data(), CW_ENC16);
  t.marknow();
  cwtstoprec(t.run);
  EXPECT_EQ(t.show(), comshow(recs(12978, {"01", "2", "720", "1440", "C", "L", "-", "."}) +
                              maprec({{0, 0x04}, {1, 0x20}}, {0x10}, {'-', '.'}, {720, 1440})));
}

// A full table writes records longer than the writer gathers at a time,
// a leader coming after the other fields.
TEST(TabStops, AFullTableInTheRecords) {
  cwtestrun t;
  emptytabs(t, 1);
  std::vector<std::string> f{"01", "256"};
  std::vector<int> positions;
  for (int i = 0; i < 256; i++) {
    cwtstopadd(t.run, 10000 + i, i == 255 ? 1 : 0, i == 255 ? "-" : nullptr, CW_ENCBYTE);
    f.push_back(std::to_string(10000 + i));
    positions.push_back(10000 + i);
  }
  for (int i = 0; i < 256; i++) f.push_back(i == 255 ? "C" : "L");
  for (int i = 0; i < 256; i++) f.push_back(i == 255 ? "-" : "");
  t.marknow();
  cwtstoprec(t.run);
  // Columns 69-71 of tenths of an inch, in byte 8 of the map.
  EXPECT_EQ(t.show(), comshow(recv(12978, f) + maprec({{8, 0x07}}, {}, {}, positions)));
}

// The records of one table after another in the same run are those of a
// run that writes that table alone: a table differing from the one before
// only in a kind, a stop, a leader, its mode or its margin gets records of
// its own, and the one before comes back whole after it.
TEST(TabStops, EachTableInARunWritesItsOwnRecords) {
  struct table {
    const char* what;
    int mode, lmar;
    std::vector<std::pair<int, int>> stops;  // position, kind
    const char* leader;                      // of the last stop
  };
  const table a{"a table", 0, 0, {{720, 0}, {1440, 2}}, nullptr};
  const table rows[] = {
      a,
      {"the same table again", 0, 0, {{720, 0}, {1440, 2}}, nullptr},
      {"a kind changed", 0, 0, {{720, 0}, {1440, 3}}, nullptr},
      a,
      {"a stop moved", 0, 0, {{720, 0}, {1450, 2}}, nullptr},
      {"a stop more", 0, 0, {{720, 0}, {1440, 2}, {2160, 0}}, nullptr},
      a,
      {"another margin", 0, 360, {{720, 0}, {1440, 2}}, nullptr},
      {"another mode", 1, 0, {{720, 0}, {1440, 2}}, nullptr},
      {"a leader", 0, 0, {{720, 0}, {1440, 2}}, "-"},
      a,
      {"no stops", 0, 0, {}, nullptr},
      a,
  };
  auto fill = [](cwtestrun& t, const table& r) {
    emptytabs(t, r.mode);
    t.w->para.lmar = r.lmar;
    for (size_t i = 0; i < r.stops.size(); i++)
      cwtstopadd(t.run, r.stops[i].first, r.stops[i].second, i + 1 == r.stops.size() ? r.leader : nullptr,
                 CW_ENCBYTE);
  };
  cwtestrun run;
  for (const table& r : rows) {
    cwtestrun alone;
    fill(alone, r);
    alone.marknow();
    cwtstoprec(alone.run);
    fill(run, r);
    run.marknow();
    cwtstoprec(run.run);
    EXPECT_EQ(run.show(), alone.show()) << r.what;
  }
}

TEST(TabStops, AChangedTableIsWrittenWithTheNextParagraph) {
  cwtestrun t;
  t.settle();
  cwnewline(t.run, 1);
  t.text("a");
  cwtstopadd(t.run, 1000, 0, nullptr, CW_ENCBYTE);
  t.marknow();
  t.text("b");
  EXPECT_EQ(t.show(), "b");
  cwnewline(t.run, 1);
  t.text("c");
  EXPECT_NE(t.com().find(comrec(12978).substr(0, 5)), std::string::npos) << t.show();
  // The same table again: no records.
  cwnewline(t.run, 1);
  t.marknow();
  t.text("d");
  EXPECT_EQ(t.show(), "d");
}

}  // namespace
