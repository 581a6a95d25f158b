// Sub-documents: a container starts from a clean format and the text after
// it carries on as before; boxes, comments and marked text; the limits of
// the stack.
#include <gtest/gtest.h>

#include "filters/framework/writer/tests/cwtest.h"

namespace {

// The -1 put in each entry of more stands for a value not given: TheBoxRecord finds such entries
// written as "A", while the one it sets to 12 is written as "12".
cwboxdesc box(int width = 0) {
  cwboxdesc d{};
  d.version = 1;
  d.width = width;
  for (int32_t& v : d.more) v = -1;
  return d;
}

TEST(SubDocuments, BoldInsideABoxDoesNotLeakAfterIt) {
  cwtestrun t;
  t.settle();
  cwboxdesc d = box();
  cwboxbeg(t.run, &d);
  cwattr(t.run, CW_BOLD, 1, 0);
  t.text("in");
  cwboxend(t.run);
  // The mark comes after the box's end, so records the end itself writes are left out. Bold still
  // pending or still in force would show up before "out".
  t.marknow();
  t.text("out");
  EXPECT_EQ(t.show(), comshow("out"));
  EXPECT_FALSE(t.w->chr.attr[0].on);
  EXPECT_TRUE(comwellformed(t.t.com()));
}

// Fields left at 0 are written as "0", and the negative off1 and dist[0] come out as "0" too. The
// four line values are packed as one hex digit each: 1, 0, 0 and 15 give "100F".
TEST(SubDocuments, TheBoxRecord) {
  cwboxdesc d = box(2880);
  d.boxkind = 2;
  d.anchor = 1, d.pos1 = 2, d.pos2 = 4, d.wrap = 1, d.flag = 1, d.height = 720;
  d.off1 = -5, d.off2 = 30;
  d.dist[0] = -1, d.dist[2] = 90;
  d.lines[0] = 1, d.lines[3] = 15;
  d.val1 = 7, d.val2 = 8, d.name = "Frame", d.nameenc = CW_ENCBYTE, d.value = 9;
  d.more[1] = 12;
  std::string got = cwwrites([&](cwtestrun& t) {
    // The box is left open, so the two checks read the state that holds inside it.
    cwboxbeg(t.run, &d);
    EXPECT_EQ(t.w->rightlimit, 2880);
    EXPECT_EQ(t.w->subkind, 2);
  });
  EXPECT_EQ(got, comshow(recs(15873, {"02", "1", "2", "4", "1", "1", "2880", "720", "0", "30", "0", "0", "90", "0",
                                      "100F", "7", "8", "Frame", "9", "A", "12", "A", "A"})));
}

TEST(SubDocuments, ABoxOfWidth0KeepsTheEnclosingLineWidth) {
  cwtestrun t;
  t.settle();
  // Set by hand to a width of its own, so that a limit kept from outside can be told from one
  // worked out anew.
  t.w->rightlimit = 7000;
  cwboxdesc d = box(0);
  cwboxbeg(t.run, &d);
  EXPECT_EQ(t.w->rightlimit, 7000);
  cwboxend(t.run);
}

// What follows each container's end: the alignment record of the restored
// alignment, except after comments and marked text.
TEST(SubDocuments, TheAlignmentRecordAfterContainers) {
  // Each expected string is only the tail of the output. After a box it ends in the alignment
  // record; after the other two nothing may follow the bytes that close their own record.
  const cwcallrow<cwruncalls> rows[] = {
      {"box", [](cvrun* r) { cwboxdesc d = box(); cwboxbeg(r, &d); cwboxend(r); }, rec(6657) + rec(1122)},
      {"comment", [](cvrun* r) { cwcmtbegin(r); cwcmtend(r); }, "\x1F\x1E"},
      {"marked text", [](cvrun* r) { cwdelbegin(r); cwdelend(r); }, "\x1F\x1E"},
  };
  for (const auto& row : rows) {
    cwtestrun t;
    t.settle();
    cwalign(t.run, 1);
    cwflush(t.run, 1);
    row.run(t.run);
    std::string got = t.com();
    // Must stop the test when the output is too short: the unsigned subtraction in the next check
    // would wrap round and substr would throw.
    ASSERT_GE(got.size(), row.want.size()) << row.what;
    EXPECT_EQ(got.substr(got.size() - row.want.size()), row.want) << row.what << ": " << t.show();
  }
}

// Alignment and left margin carry over into the comment, while italic, attr[3] here, is off inside
// it. The end has to bring italic back from the saved state, not just clear the format.
TEST(SubDocuments, ACommentKeepsTheEnclosingLayoutButNoAttributes) {
  cwtestrun t;
  t.settle();
  cwalign(t.run, 1);
  cwattr(t.run, CW_ITALIC, 1, 0);
  t.text("a");
  cwcmtbegin(t.run);
  EXPECT_EQ(t.w->para.align, 1);
  EXPECT_EQ(t.w->para.lmar, 1440);
  EXPECT_FALSE(t.w->chr.attr[3].on);
  cwcmtend(t.run);
  EXPECT_TRUE(t.w->chr.attr[3].on);
}

TEST(SubDocuments, MultiByteModeAfterContainers) {
  struct row {
    const char* what;
    std::function<void(cvrun*)> begin, end;
    bool switched;  // off inside and on again after
  };
  const row rows[] = {
      {"box", [](cvrun* r) { cwboxdesc d = box(); cwboxbeg(r, &d); }, cwboxend, true},
      {"comment", cwcmtbegin, cwcmtend, false},
      {"marked text", cwdelbegin, cwdelend, false},
  };
  for (const row& r : rows) {
    cwtestrun t;
    t.settle();
    cwmbyteon(t.run, 1, 0);
    // Marked after the mode is switched on, so a 3149 record with 1, 1, 0 found later can only
    // come from the container switching it on again.
    t.marknow();
    r.begin(t.run);
    EXPECT_EQ(t.w->mbhex, r.switched ? 0 : 1) << r.what;
    r.end(t.run);
    EXPECT_EQ(t.w->mbhex, 1) << r.what;
    bool again = t.com().find(rec(3149, {1, 1, 0})) != std::string::npos;
    EXPECT_EQ(again, r.switched) << r.what << ": " << t.show();
  }
}

// Ten levels go on the stack and the eleventh only raises subover, so cwsubopen gives 10 + 1 = 11.
// Ends must be matched to counted levels first, or a box still on the stack would be closed too
// early.
TEST(SubDocuments, TheEleventhLevelIsCountedAndItsEndLeavesNothing) {
  cwtestrun t;
  t.settle();
  for (int i = 0; i < 11; i++) {
    cwboxdesc d = box();
    cwboxbeg(t.run, &d);
    t.text(std::string(1, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(t.w->subn, 10);
  EXPECT_EQ(t.w->subover, 1);
  EXPECT_EQ(cwsubopen(t.run), 11);
  // This end belongs to the counted level: subn stays at 10, and the ten ends after it bring it to
  // 0.
  cwboxend(t.run);
  EXPECT_EQ(t.w->subn, 10);
  for (int i = 0; i < 10; i++) cwboxend(t.run);
  EXPECT_EQ(t.w->subn, 0);
  // More ends than begins do nothing.
  cwboxend(t.run);
  cwsubend(t.run);
  EXPECT_EQ(t.w->subn, 0);
  EXPECT_TRUE(comwellformed(t.com()));
}

TEST(SubDocuments, ALevelWhoseStateCannotBeHadIsCounted) {
  cwtestrun t;
  t.settle();
  // Refuses any block over 8000 bytes, which is enough to deny the level its saved state. The
  // refusal is lifted right after the begin, so only that step runs short of memory.
  t.t.host.refuse = [](size_t n) { return n > 8000; };
  cwcmtbegin(t.run);
  t.t.host.refuse = nullptr;
  EXPECT_EQ(t.w->subn, 0);
  EXPECT_EQ(t.w->subover, 1);
  cwcmtend(t.run);
  EXPECT_EQ(t.w->subover, 0);
  EXPECT_TRUE(comwellformed(t.com()));
}

// A container's end ends what was begun inside it and is still open, each
// by its own end, and an end whose container is not open does nothing: the
// records nest whatever order a reader's tags come in.
TEST(SubDocuments, AnEndClosesWhatWasBegunInsideItAndNoOtherContainer) {
  // Leaves the table open in its first cell, which the closing cwcellnext enters. Cells are 900
  // wide and start every 1000, so two columns give 0 to 900 and 1000 to 1900.
  auto table = [](cvrun* run, int ncols) {
    cwtabdesc d{1, ncols, 0, {}, {}};
    cwtabbeg(run, &d);
    for (int i = 0; i < ncols; i++) cwcelladd(run, i * 1000, i * 1000 + 900);
    cwtabstart(run);
    cwcellnext(run);
  };
  // Leaves the column set open as a level; the row that calls it must end it, or rely on an
  // enclosing end.
  auto columns = [](cvrun* run) {
    cwcoldesc d{0, 2, {0, 0, 0}};
    cwcolbegin(run, &d);
    cwcoladd(run, 0, 3000);
    cwcoladd(run, 3200, 6000);
    cwcolemit(run);
  };
  // Only the first five bytes of the comment record are matched, so its fields do not matter.
  const std::string cmt = comrec(20899).substr(0, 5), cmtend = "\x1F\x1E";
  const struct {
    const char* what;
    cwruncalls calls;
    std::vector<std::string> want;  // found in the output in this order
    int open;          // levels open after the calls
  } rows[] = {
      {"a comment in a column set",
       [&](cvrun* run) {
         // The column set's end closes the comment first, then writes its own 13413. The comment's
         // own end after "y" finds no comment open and writes nothing.
         columns(run);
         cwcmtbegin(run);
         cwputs(run, "x");
         cwcolend(run);
         cwputs(run, "y");
         cwcmtend(run);
       },
       {cmt + "x" + cmtend + rec(13413) + "y"}, 0},
      {"a comment in a cell, the next cell",
       [&](cvrun* run) {
         // Moving to the next cell ends the comment before the cell it was begun in, so "y" lands
         // in the second cell and outside the comment.
         table(run, 2);
         cwcmtbegin(run);
         cwputs(run, "x");
         cwcellnext(run);
         cwputs(run, "y");
         cwtabend(run);
       },
       {cmt + "x" + cmtend + rec(2152) + rec(15458, {2, 1, 1, 0, 0, 2, 0}) + "y"}, 0},
      {"a comment in a cell, a new row",
       [&](cvrun* run) {
         table(run, 1);
         cwcmtbegin(run);
         cwputs(run, "x");
         cwrownew(run);
         cwcellnext(run);
         cwputs(run, "y");
         cwtabend(run);
       },
       {cmt + "x" + cmtend + rec(2152) + comrec(15938).substr(0, 5)}, 0},
      {"marked text in a comment in a footnote",
       [](cvrun* run) {
         // One end closes three levels, innermost first: marked text, comment, then the footnote
         // with its 14533.
         cwftnbeg(run);
         cwcmtbegin(run);
         cwdelbegin(run);
         cwputs(run, "x");
         cwftnend(run);
       },
       {"x" + cmtend + cmtend + rec(14533)}, 0},
      {"a comment's end inside a footnote of no comment",
       [](cvrun* run) {
         // Neither end has a container of its kind open, so "x" and "y" stay adjacent. The
         // footnote is never ended here, hence one open level.
         cwftnbeg(run);
         cwputs(run, "x");
         cwcmtend(run);
         cwboxend(run);
         cwputs(run, "y");
       },
       {"xy"}, 1},
      {"a table and a column set left open in a comment",
       [&](cvrun* run) {
         cwcmtbegin(run);
         columns(run);
         table(run, 1);
         cwputs(run, "x");
         cwcmtend(run);
         cwputs(run, "y");
       },
       {'x' + rec(2152) + rec(13413), rec(13413) + cmtend + "y"}, 0},
      {"a column set begun between a table's begin and its first cell",
       [&](cvrun* run) {
         // The cell is entered inside the column set, so the table's end closes the cell but not
         // the columns: "y" is still written in them, and 13413 follows at their own end.
         cwtabdesc d{1, 1, 0, {}, {}};
         cwtabbeg(run, &d);
         cwcelladd(run, 0, 900);
         cwtabstart(run);
         columns(run);
         cwcellnext(run);
         cwputs(run, "x");
         cwtabend(run);
         cwputs(run, "y");
         cwcolend(run);
       },
       {'x' + rec(2152) + rec(13413), 'y' + rec(13413)}, 0},
      {"the end of such a column set inside the cell ends the table once",
       [&](cvrun* run) {
         cwtabdesc d{1, 1, 0, {}, {}};
         cwtabbeg(run, &d);
         cwcelladd(run, 0, 900);
         cwtabstart(run);
         columns(run);
         cwcellnext(run);
         cwputs(run, "x");
         cwcolend(run);
         // The table's own later calls are ignored up to its end.
         cwputs(run, "y");
         cwcellnext(run);
         cwtabend(run);
         EXPECT_EQ(cwtabdepth(run), 0);
         cwputs(run, "z");
       },
       {'x' + rec(2152) + rec(13413), rec(13413), "y", "z"}, 0},
      {"a table in a column set in a cell, ended by the column set's end",
       [&](cvrun* run) {
         // The column set's end closes the comment and the inner table too. The first cwtabend
         // then only pairs with that inner table, leaving depth 1; the second ends the outer one.
         table(run, 1);
         columns(run);
         table(run, 1);
         cwcmtbegin(run);
         cwputs(run, "x");
         cwcolend(run);
         cwtabend(run);
         EXPECT_EQ(cwtabdepth(run), 1);
         cwputs(run, "y");
         cwtabend(run);
         EXPECT_EQ(cwtabdepth(run), 0);
       },
       {"x" + cmtend + rec(2152) + rec(13413), rec(13413), 'y' + rec(2152) + rec(13413)}, 0},
      {"columns given out twice enter one level",
       [&](cvrun* run) {
         // A second cwcolemit must not enter another level, or the single cwcolend would leave one
         // open.
         columns(run);
         cwcolemit(run);
         cwputs(run, "x");
         cwcolend(run);
       },
       {'x' + rec(13413)}, 0},
  };
  for (const auto& r : rows) {
    cwtestrun t;
    t.settle();
    r.calls(t.run);
    EXPECT_EQ(cwsubopen(t.run), r.open) << r.what;
    // Closes what the row left open, so it must come after the count of open levels and before the
    // output is checked.
    cwsubto(t.run, 0);
    cwflush(t.run, 1);
    std::string com = t.com();
    EXPECT_TRUE(comwellformed(com)) << r.what << ": " << t.show();
    EXPECT_EQ(t.run->outdepth, -1) << r.what;
    size_t at = 0;
    for (const std::string& w : r.want) {
      // Each search starts where the previous string was found, not after it, so neighbouring
      // strings may overlap. A miss stops the whole test, later rows included.
      at = com.find(w, at);
      ASSERT_NE(at, std::string::npos) << r.what << ": " << t.show() << "\nwant " << comshow(w);
    }
  }
}

}  // namespace
