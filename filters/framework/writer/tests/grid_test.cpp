// Table grid merge: consecutive one-row tables written again as one table on
// a common grid of columns, or as they were when they do not fit.
#include <gtest/gtest.h>

#include "filters/framework/writer/tests/cwtest.h"

namespace {

// One-row tables of the given boundaries, one text byte per cell, then the
// text after them.
void tables(cwtestrun& t, const std::vector<std::vector<int>>& edges) {
  t.w->gridmode = 1;
  // Letters run on from one table to the next, so each names its table and cell: with two columns
  // in both tables, a and b are the first row, c and d the second. More than 25 cells would reach
  // the z that marks the text after the tables.
  char text = 'a';
  for (const auto& e : edges) {
    cwtabdesc d{};
    d.version = 1;
    // A list of n boundaries makes n - 1 columns, so it needs at least two entries: {0, 2000,
    // 4000} gives the cells 0 to 2000 and 2000 to 4000.
    d.ncols = static_cast<int>(e.size()) - 1;
    cwtabbeg(t.run, &d);
    // Every cell is declared before cwtabstart; the texts go in afterwards, each behind the
    // cwcellnext that opens its cell.
    for (size_t i = 0; i + 1 < e.size(); i++) cwcelladd(t.run, e[i], e[i + 1]);
    cwtabstart(t.run);
    for (size_t i = 0; i + 1 < e.size(); i++) {
      cwcellnext(t.run);
      t.text(std::string(1, text++));
    }
    cwtabend(t.run);
  }
  // Plain text ends the run of consecutive tables, so whatever became of them has to come out
  // ahead of it; tests check that z is the last byte.
  t.text("z");
}

// Grid columns count from 1. A cell spanning two columns is followed by a cell record for the
// second column too, with a span of 1 and covered set to 1.
std::string cellr(int i, int cspan, int covered = 0) { return rec(15458, {i, cspan, 1, covered, 0, 2, 0}); }

// The edges 0, 2000, 4000 and 0, 1000, 4000 join into 0, 1000, 2000, 4000. In the first row a
// spans columns 1 and 2, with 2 covered, and b takes 3; in the second row c takes 1 and d spans 2
// and 3, with 3 covered.
TEST(GridMerge, TwoTablesOnThreeColumns) {
  cwtestrun t;
  t.settle();
  tables(t, {{0, 2000, 4000}, {0, 1000, 4000}});
  std::string row = recs(15938, {"3", "0", "0", "0000", "0000", "0000", "0", "0"});
  // The column edges appear twice: first divided by 144 and rounded, so that 1000, 2000 and 4000
  // give 7, 14 and 28, then as they were passed in. A 0 follows each pair.
  std::string want = recs(19587, {"0A", "3", "0", "7", "0", "7", "14", "0", "14", "28", "0", "0", "1000", "0", "1000",
                                  "2000", "0", "2000", "4000", "0"}) +
                     rec(13410) + row + cellr(1, 2) + "a" + rec(2152) + cellr(2, 1, 1) + rec(2152) + cellr(3, 1) +
                     "b" + rec(2152) + row + cellr(1, 1) + "c" + rec(2152) + cellr(2, 2) + "d" + rec(2152) +
                     cellr(3, 1, 1) + rec(2152) + rec(13413);
  std::string com = t.com();
  EXPECT_NE(com.find(want), std::string::npos) << t.show();
  EXPECT_EQ(com.substr(com.size() - 1), "z");
  EXPECT_EQ(t.run->outdepth, -1);
  EXPECT_TRUE(comwellformed(com));
}

// The column count of the merged definition, or 0 when the tables were
// written as they came.
int merged(const std::vector<std::vector<int>>& edges) {
  cwtestrun t;
  t.settle();
  tables(t, edges);
  std::string show = t.show();
  size_t at = show.find("[CDS 0A,");
  // The search text is 8 characters long, so the column count starts at + 8, and atoi stops at the
  // first character after its digits.
  return at == std::string::npos ? 0 : std::atoi(show.c_str() + at + 8);
}

// The two limits differ: outer edges merge up to and including 144 apart, while inner edges 144
// apart already stay separate. In the last row the inner edges 1000, 1200 and 1500 all survive
// between 0 and 3000, which makes four columns.
TEST(GridMerge, WhatFitsOneGrid) {
  const struct {
    const char* what;
    std::vector<std::vector<int>> edges;
    int columns;
  } rows[] = {
      {"inner edges 100 apart are snapped", {{0, 2000, 4000}, {0, 2100, 4000}}, 2},
      {"inner edges 144 apart are not", {{0, 2000, 4000}, {0, 2144, 4000}}, 3},
      {"outer edges 144 apart are merged", {{0, 9000}, {0, 9144}}, 1},
      {"outer edges 145 apart are not", {{0, 9000}, {0, 9145}}, 0},
      {"a single table is written as it is", {{0, 1000, 2000}}, 0},
      {"an edge left of the first column is not merged", {{500, 1000}, {450, 300, 1000}}, 0},
      {"inner edges 200 apart make columns of their own", {{0, 1000, 1500, 3000}, {0, 1200, 3000}}, 4},
  };
  for (const auto& r : rows) EXPECT_EQ(merged(r.edges), r.columns) << r.what;
}

// Both tables have exactly the edges of the grid, so no cell needs a span. The row record holds
// the count 2, a 0 and then a 0000 for each column, and two closing zeros.
TEST(GridMerge, ATableWhoseRowMatchesTheGridKeepsItsRowRecord) {
  cwtestrun t;
  t.settle();
  t.w->gridmode = 1;
  tables(t, {{0, 1000, 2000}, {0, 1000, 2000}});
  EXPECT_NE(t.com().find(recs(15938, {"2", "0", "0", "0000", "0000", "0", "0"})), std::string::npos) << t.show();
}

TEST(GridMerge, ANoteInATableIsCopiedWithIt) {
  cwtestrun t;
  t.settle();
  t.w->gridmode = 1;
  cwtabdesc d{1, 1, 0, {}, {}};
  for (int i = 0; i < 2; i++) {
    cwtabbeg(t.run, &d);
    cwcelladd(t.run, 0, 3000);
    cwtabstart(t.run);
    cwcellnext(t.run);
    cwftnbeg(t.run);
    t.text("note");
    cwftnend(t.run);
    cwtabend(t.run);
  }
  t.text("z");
  std::string com = t.com();
  EXPECT_NE(t.show().find("[CDS 0A,1,"), std::string::npos) << t.show();
  // Each table has a note of its own with the same text, so a second match after the first shows
  // that merging dropped neither.
  size_t first = com.find("note");
  EXPECT_NE(com.find("note", first + 1), std::string::npos);
  EXPECT_TRUE(comwellformed(com));
}

TEST(GridMerge, ATableInsideAGridTableHasAGridOfItsOwn) {
  cwtestrun t;
  t.settle();
  t.w->gridmode = 1;
  cwtabdesc d{1, 1, 0, {}, {}};
  // The outer widths 3000 and 3100 and the inner widths 1000 and 1050 lie within the 144 allowed
  // for outer edges, so there is something to merge on both levels, the inner pair while an outer
  // cell is still open.
  for (int i = 0; i < 2; i++) {
    cwtabbeg(t.run, &d);
    cwcelladd(t.run, 0, 3000 + i * 100);
    cwtabstart(t.run);
    cwcellnext(t.run);
    t.text("outer");
    for (int j = 0; j < 2; j++) {
      cwtabbeg(t.run, &d);
      cwcelladd(t.run, 0, 1000 + j * 50);
      cwtabstart(t.run);
      cwcellnext(t.run);
      t.text("inner");
      cwtabend(t.run);
    }
    cwtabend(t.run);
  }
  t.text("z");
  std::string com = t.com();
  EXPECT_TRUE(comwellformed(com));
  EXPECT_EQ(t.run->outdepth, -1);
  size_t n = 0;
  for (size_t at = 0; (at = com.find("inner", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 4u) << t.show();
  EXPECT_EQ(com.substr(com.size() - 1), "z");
}

// A one-column table of the given width with its first cell open.
void opentable(cvrun* run, int width) {
  // The caller puts its content into the open cell and must end the table with cwtabend; two
  // widths at most 144 apart give tables that can merge.
  cwtabdesc d{1, 1, 0, {}, {}};
  cwtabbeg(run, &d);
  cwcelladd(run, 0, width);
  cwtabstart(run);
  cwcellnext(run);
}

// A table that ends inside a container leaves its grid pending; the grid is
// written once, in the output that held the table, whatever is entered or
// ended next: the enclosing cell's text, the comment around it and the
// table after the container all come out whole.
TEST(GridMerge, AGridPendingWhereAContainerBeginsOrARowEndsIsWrittenOnce) {
  // The last member of each row lists the words expected in the output, separated by spaces and in
  // order of appearance.
  const cwcallrow<cwruncalls> rows[] = {
      {"a note begun after a table in a comment in a cell",
       [](cvrun* run) {
         opentable(run, 900);
         cwcmtbegin(run);
         opentable(run, 900);
         cwputs(run, "in");
         cwtabend(run);
         cwednbeg(run);
         opentable(run, 2914);
         cwputs(run, "note");
         cwtabend(run);
         cwednend(run);
         cwcmtend(run);
         cwtabend(run);
       },
       "in note"},
      {"a note right after two tables that merge",
       [](cvrun* run) {
         opentable(run, 3000);
         cwputs(run, "a");
         cwtabend(run);
         opentable(run, 3050);
         cwputs(run, "b");
         cwtabend(run);
         cwftnbeg(run);
         cwputs(run, "note");
         cwftnend(run);
       },
       "a b note"},
      {"an empty note between tables",
       [](cvrun* run) {
         opentable(run, 3000);
         cwputs(run, "a");
         cwtabend(run);
         cwftnbeg(run);
         cwftnend(run);
         opentable(run, 3000);
         cwputs(run, "b");
         cwtabend(run);
       },
       "a b"},
      {"a new row right after a table in a cell",
       [](cvrun* run) {
         opentable(run, 3000);
         cwputs(run, "outer");
         opentable(run, 1000);
         cwputs(run, "inner");
         cwtabend(run);
         cwrownew(run);
         cwcellnext(run);
         cwputs(run, "next");
         cwtabend(run);
       },
       "outer inner next"},
      {"a row flushed right after a table in a cell",
       [](cvrun* run) {
         opentable(run, 3000);
         opentable(run, 1000);
         cwputs(run, "inner");
         cwtabend(run);
         cwrowflush(run);
         cwcellnext(run);
         cwputs(run, "next");
         cwtabend(run);
       },
       "inner next"},
  };
  for (const auto& r : rows) {
    cwtestrun t;
    t.settle();
    t.w->gridmode = 1;
    r.run(t.run);
    t.text("z");
    cwflush(t.run, 1);
    std::string com = t.com();
    EXPECT_TRUE(comwellformed(com)) << r.what << ": " << t.show();
    EXPECT_EQ(t.run->outdepth, -1) << r.what;
    EXPECT_EQ(cwsubopen(t.run), 0) << r.what;
    // Every word once, in order, and the text after them last.
    size_t at = 0;
    // The added space ends the last word as well, so the loop needs no case for it. The search
    // covers the whole stream, records included, so a word in a new row must not also occur inside
    // a record.
    std::string want = std::string(r.want) + " ";
    for (size_t b = 0, e; (e = want.find(' ', b)) != std::string::npos; b = e + 1) {
      std::string word = want.substr(b, e - b);
      size_t found = com.find(word, at);
      EXPECT_NE(found, std::string::npos) << r.what << ": " << word << " in " << t.show();
      // Without a match there is no position to go on from, and found + 1 would wrap round to 0.
      if (found == std::string::npos) break;
      EXPECT_EQ(com.find(word, found + 1), std::string::npos) << r.what << ": " << word << " twice";
      at = found + word.size();
    }
    EXPECT_EQ(com.substr(com.size() - 1), "z") << r.what;
  }
}

// A note right after tables that merge follows the merged table: its record
// is not left inside the table, before the table's end record.
TEST(GridMerge, ANoteAfterMergedTablesFollowsTheTable) {
  cwtestrun t;
  t.settle();
  t.w->gridmode = 1;
  // Widths 50 apart merge into one column. The last check of the test confirms that they did,
  // since the order of note and table end is only of interest for a merged table.
  for (int width : {3000, 3050}) {
    opentable(t.run, width);
    t.text("cell");
    cwtabend(t.run);
  }
  cwftnbeg(t.run);
  t.text("note");
  cwftnend(t.run);
  cwflush(t.run, 1);
  std::string com = t.com();
  // The last table end is compared with the first note record, which is found by its opening bytes
  // alone because its fields do not matter here.
  size_t end = com.rfind(rec(13413)), note = com.find(comrec(20934, {}).substr(0, 5));
  ASSERT_NE(end, std::string::npos) << t.show();
  ASSERT_NE(note, std::string::npos) << t.show();
  EXPECT_LT(end, note) << t.show();
  EXPECT_NE(t.show().find("[CDS 0A,1,"), std::string::npos) << t.show();
}

}  // namespace
