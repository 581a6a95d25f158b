// The property modifiers of the Word 1.x/2.0 and Mac Word full readers,
// applied to a reading state of their own: what each sets, the lengths the
// list walk steps by, and lists and table operands that reach past their
// containers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "converters/word/wfull.h"
#include "converters/word/wread.h"

namespace {

// Builds a reading state by hand, so a modifier can be applied without opening a document.
// Paragraph, character and style properties go through the reader's own clear and reset calls
// after mac, version and layout are set. The left margin of 1800 is what the tab tests add to each
// stored position.
std::unique_ptr<wrd> state(int mac, int layout = 5) {
  auto d = std::make_unique<wrd>();
  d->mac = mac;
  d->version = 2;
  d->layout = layout;
  d->leftm = 1800;
  wpapclear(d.get(), &d->pap);
  wchpreset(d.get(), &d->chp);
  wchpreset(d.get(), &d->style);
  return d;
}

// One table row: before prepares the state, list is applied to it, and check looks at the result.
// A len of -1 means the modifier is refused. The list may go on past its first modifier.
struct modcase {
  const char* name;
  int mac;
  std::vector<unsigned char> list;
  int len;  // of the first modifier
  std::function<void(wrd&)> before;
  std::function<void(const wrd&)> check;
};

TEST(WordParagraphModifiers, SetTheirFieldsAndStepByTheirLengths) {
  auto none = [](wrd&) {};
  const modcase cases[] = {
      {"left indent never below 0", 0, {18, 0x00, 0xFE}, 3, [](wrd& d) { d.pap.leftindent = 100; },
       [](const wrd& d) { EXPECT_EQ(d.pap.leftindent, 0); }},
      {"anchors 0xF0 keep both", 0, {29, 0xF0}, 2, [](wrd& d) { d.pap.vertanchor = d.pap.horzanchor = 1; },
       [](const wrd& d) {
         // Both two-bit fields of 0xF0 are 3, the value that leaves an anchor as it was, so the 1s
         // set beforehand stay.
         EXPECT_EQ(d.pap.vertanchor, 1);
         EXPECT_EQ(d.pap.horzanchor, 1);
       }},
      {"anchors 0x30 set the horizontal one", 0, {29, 0x30}, 2, [](wrd& d) { d.pap.vertanchor = d.pap.horzanchor = 1; },
       [](const wrd& d) {
         // In 0x30 bits 4-5 are 3 and keep the vertical anchor, while bits 6-7 are 0 and overwrite
         // the horizontal one.
         EXPECT_EQ(d.pap.vertanchor, 1);
         EXPECT_EQ(d.pap.horzanchor, 0);
       }},
      {"toggle 128 takes the style's value", 0, {60, 128}, 2, [](wrd& d) { d.style.flag[0] = 1; },
       [](const wrd& d) { EXPECT_EQ(d.chp.flag[0], 1); }},
      {"toggle 129 its complement", 0, {61, 129}, 2, [](wrd& d) { d.chp.flag[1] = 0; },
       [](const wrd& d) { EXPECT_EQ(d.chp.flag[1], 1); }},
      {"toggle 2 changes nothing", 0, {62, 2}, 2, [](wrd& d) { d.chp.flag[2] = 1; },
       [](const wrd& d) { EXPECT_EQ(d.chp.flag[2], 1); }},
      {"70 takes four bytes", 0, {70, 20, 4, 0, 5, 1}, 4, none,
       [](const wrd& d) {
         // The first modifier ends after four bytes. The justify value comes from the 5, 1 behind
         // it, which takes effect only through the second call in the loop below.
         EXPECT_EQ(d.chp.size, 24);
         EXPECT_EQ(d.pap.justify, 1);
       }},
      {"space before, signed", 0, {21, 0x68, 0x01}, 3, none, [](const wrd& d) { EXPECT_EQ(d.pap.spacebefore, 360); }},
      {"border words 38-43 as 30-35", 0, {40, 0x49, 0x00}, 3, none, [](const wrd& d) { EXPECT_EQ(d.pap.border[2], 0x49); }},
      {"143 stores 0 for a negative value", 0, {143, 0xFF, 0xFF}, 3, none,
       [](const wrd& d) { EXPECT_EQ(d.modfield[143], 0); }},
      {"unknown code ends the list", 0, {200, 1, 5, 1}, -1, none, [](const wrd& d) { EXPECT_EQ(d.pap.justify, 0); }},
      {"operand past the list", 0, {21, 0x68}, -1, none, [](const wrd& d) { EXPECT_EQ(d.pap.spacebefore, 0); }},
      {"counted modifier past the list", 0, {15, 9, 0, 1}, -1, none, [](const wrd& d) { EXPECT_EQ(d.pap.tabcount, 0); }},
      {"tab stops from the margin, in order", 0, {15, 8, 0, 2, 0xD0, 0x07, 0xE8, 0x03, 0x01, 0x0A}, 10, none,
       [](const wrd& d) {
         // The list stores 2000 with descriptor 0x01, then 1000 with 0x0A. With the margin of 1800
         // they become 3800 and 2800, and sorting has to move each descriptor along with its
         // position.
         ASSERT_EQ(d.pap.tabcount, 2);
         EXPECT_EQ(d.pap.tabpos[0], 2800);
         EXPECT_EQ(d.pap.tabdesc[0], 0x0A);
         EXPECT_EQ(d.pap.tabpos[1], 3800);
       }},
      {"Mac anchors", 1, {29, 0x0D}, 2, none,
       [](const wrd& d) {
         EXPECT_EQ(d.pap.vertanchor, 0);
         EXPECT_EQ(d.pap.horzanchor, 1);
       }},
      {"Mac operands big-endian", 1, {17, 0x01, 0x68}, 3, none, [](const wrd& d) { EXPECT_EQ(d.pap.leftindent, 360); }},
      {"Mac has no 37", 1, {37, 1}, -1, none, [](const wrd&) {}},
      {"Mac tab kind from the high bits, bit 7 skipped", 1, {15, 8, 0, 2, 0x01, 0x68, 0x02, 0xD0, 0x44, 0x80}, 10, none,
       [](const wrd& d) {
         // Two stops are listed, but the second has descriptor 0x80 and is left out. The first is
         // 0x0168 = 360, plus 1800 = 2160.
         ASSERT_EQ(d.pap.tabcount, 1);
         EXPECT_EQ(d.pap.tabpos[0], 2160);
         EXPECT_EQ(d.pap.tabdesc[0], 2 | 1 << 3);
       }},
  };
  for (const modcase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = state(c.mac);
    c.before(*d);
    int n = static_cast<int>(c.list.size());
    EXPECT_EQ(wapplymod(nullptr, d.get(), c.list.data(), n, 0), c.len);
    // Bytes left over are applied as a list of their own, which shows that the returned length
    // lands on the next modifier's code. Testing len above 0 first keeps a refused list's -1 out
    // of the pointer arithmetic.
    if (c.len > 0 && c.len < n) {
      EXPECT_GT(wapplymod(nullptr, d.get(), c.list.data() + c.len, n - c.len, 0), 0);
    }
    c.check(*d);
  }
}

TEST(WordParagraphModifiers, MacWord3RemapsCodes) {
  auto d = state(1, 3);
  const unsigned char list[] = {26, 0x00, 0x10};
  // 26 is below 27: a frame position, unchanged.
  EXPECT_EQ(wapplymod(nullptr, d.get(), list, 3, 0), 3);
  // Mac operands are big-endian: 0x00, 0x10 is 16.
  EXPECT_EQ(d->pap.framex, 16);
  // 31 becomes 61, a character toggle.
  const unsigned char tog[] = {31, 1};
  EXPECT_EQ(wapplymod(nullptr, d.get(), tog, 2, 0), 2);
  EXPECT_EQ(d->chp.flag[1], 1);
  // A section list's 54 becomes 117.
  const unsigned char sec[] = {54, 3};
  // The last argument is 1 for a section list and 0 for the other lists here; it selects the
  // remapping of 54.
  EXPECT_EQ(wapplymod(nullptr, d.get(), sec, 2, 1), 2);
  EXPECT_EQ(d->modfield[117], 3);
}

TEST(WordParagraphModifiers, TabsAndCellsStayInsideTheirTables) {
  // Sixty additions: the record holds fifty.
  auto d = state(0);
  // Code, size byte, number of deletions (0), number of additions (60). The size is filled in once
  // the list is complete.
  std::vector<unsigned char> m = {15, 0, 0, 60};
  // The high byte is 1, so the positions run from 257 to 316, all different and rising.
  for (int i = 0; i < 60; i++) m.insert(m.end(), {static_cast<unsigned char>(i + 1), 1});
  for (int i = 0; i < 60; i++) m.push_back(0);
  // The size leaves out the code and itself: 4 + 120 + 60 = 184 bytes give 182, which still fits
  // in one byte.
  m[1] = static_cast<unsigned char>(m.size() - 2);
  // The whole length is returned although ten stops find no room, so a walk would still step to
  // the next modifier.
  EXPECT_EQ(wapplymod(nullptr, d.get(), m.data(), static_cast<int>(m.size()), 0), static_cast<int>(m.size()));
  EXPECT_EQ(d->pap.tabcount, WMAXTABS);
  for (int i = 1; i < d->pap.tabcount; i++) EXPECT_LT(d->pap.tabpos[i - 1], d->pap.tabpos[i]);

  // Table operands past 32 cells, and deletions and insertions out of range.
  const std::vector<std::vector<unsigned char>> tables = {
      {152, 2, 0, 200, 0},            {158, 0, 200, 0x10, 0},     {158, 30, 200, 0x10, 0},
      {159, 40, 2},                   {159, 0, 200},              {160, 0, 255, 0xFF, 0x7F},
      {161, 0, 255},                  {157, 0, 255, 15, 0x18, 0}, {147, 0xFF, 0x7F},
      {148, 0x01, 0x80},
  };
  // The state is kept between rounds, so each operand also meets the cell table that the others
  // left behind.
  for (int round = 0; round < 3; round++)
    for (const auto& t : tables) {
      int n = static_cast<int>(t.size());
      EXPECT_EQ(wapplymod(nullptr, d.get(), t.data(), n, 0), n);
      EXPECT_LE(d->tdef.cellcount, WMAXCELLS);
      EXPECT_GE(d->tdef.cellcount, 0);
    }
}

TEST(WordParagraphModifiers, TableDefinitionReadsBoundariesAndMerges) {
  auto d = state(0);
  // Three cells of 1440 twips, the last two merged.
  std::vector<unsigned char> def = {152, 0, 0, 3, 0, 0, 0xA0, 0x05, 0x40, 0x0B, 0xE0, 0x10};
  // Ten bytes per descriptor, and four descriptors for three cells. Bit 0 of the first byte marks
  // the first cell of a merge, bit 1 a cell merged into it.
  for (int c = 0; c < 4; c++) {
    unsigned char f = c == 1 ? 1 : c == 2 ? 2 : 0;
    def.insert(def.end(), {f, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  // The count covers what follows the code and the 16-bit count itself: 52 - 3 = 49.
  def[1] = static_cast<unsigned char>(def.size() - 3);
  EXPECT_EQ(wapplymod(nullptr, d.get(), def.data(), static_cast<int>(def.size()), 0), static_cast<int>(def.size()));
  EXPECT_EQ(d->tdef.cellcount, 3);
  // Three cells have four boundaries, so index 3 is the right edge of the last cell: 3 * 1440.
  EXPECT_EQ(d->tdef.cellx[3], 4320);
  EXPECT_EQ(d->tdef.cell[1].first, 1);
  EXPECT_EQ(d->tdef.cell[2].merged, 1);
}

// The story stack holds 12 excursions: a 13th is refused and changes
// nothing, neither the current story nor what the 12th will return to.
TEST(WordStoryStack, AThirteenthStoryIsRefused) {
  for (int mac : {0, 1}) {
    SCOPED_TRACE(mac);
    auto d = state(mac);
    d->nstories = WNSTORIES;
    d->cur = 0;
    for (int i = 0; i < WMAXDEPTH; i++) {
      // The indent numbers each push, so a saved paragraph state can be recognised later: the
      // twelfth holds 11.
      d->pap.leftindent = i;
      ASSERT_TRUE(wstorypush(d.get(), 1 + i % (WNSTORIES - 1))) << i;
    }
    EXPECT_EQ(d->depth, 12);
    int cur = d->cur;
    wrd::wreturn last = d->ret[WMAXDEPTH - 1];
    // A refused push that still saved the paragraph state would leave 99 in the last entry instead
    // of 11.
    d->pap.leftindent = 99;
    EXPECT_FALSE(wstorypush(d.get(), cur == 1 ? 2 : 1));
    EXPECT_EQ(d->depth, 12);
    EXPECT_EQ(d->cur, cur);
    EXPECT_EQ(d->ret[WMAXDEPTH - 1].story, last.story);
    EXPECT_EQ(d->ret[WMAXDEPTH - 1].pap.leftindent, 11);
  }
}

}  // namespace

// A fast-saved piece's modifier word: one modifier of its own (codes 1-48),
// or with the top bit an index into the grouped lists; a group's walk stops
// at a code it does not take.
TEST(WordParagraphModifiers, PieceModifierWordsAndTheirGroups) {
  // Four groups (a tag byte, a 16-bit count, the bytes): justify 1, 2, 3,
  // then justify 1, spacing 60 and keep together 7.
  std::vector<unsigned char> groups = {1, 2, 0, 5, 1, 1, 2, 0, 5, 2, 1, 2, 0, 5, 3, 1, 6, 0, 5, 1, 60, 1, 7, 1};
  struct {
    const char* name;
    // Without the top bit, the high byte is the code and the low byte its operand. With it, the
    // other 15 bits are a group index counted from 0, so index 2 is the third group.
    uint16_t word;
    int justify, keep;
  } cases[] = {
      {"a word of its own: justify 2", 5 << 8 | 2, 2, 0},
      {"code 49 applies nothing", 49 << 8 | 1, 0, 0},
      {"code 0 applies nothing", 1, 0, 0},
      {"the group of index 2", 0x8000 | 2, 3, 0},
      {"5, 60, 7 applies only the first", 0x8000 | 3, 1, 0},
      {"an index past the groups", 0x8000 | 4, 0, 0},
      {"a far index", 0xFFFF, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = state(0);
    // The state points into the vector, which is declared outside the loop and outlives each
    // state.
    d->groups = groups.data();
    d->groupsat = 0;
    d->groupsend = d->groupslen = static_cast<int>(groups.size());
    wpiecemod(nullptr, d.get(), c.word);
    EXPECT_EQ(d->pap.justify, c.justify);
    // In the last group, 60 stops the walk before 7 is reached, so keep stays 0.
    EXPECT_EQ(d->pap.keeptogether, c.keep);
  }
}
