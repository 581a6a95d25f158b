// The normalized file header of every layout: sentinels placed at each
// layout's offsets come back through the accessors; flags, Far-East
// identifiers, the document properties and tables placed outside the stream.
#include <gtest/gtest.h>

#include <vector>


#include "filters/word/tests/wwtest.h"

namespace {

// The stream must outlast both the header offsets used here, the highest field ending at 682, and
// the table positions planted as sentinels, the highest being 0x8F0. A position beyond the end
// reads back as 0, as the last-but-one test shows, so a smaller size would make good sentinels
// vanish.
constexpr size_t ksize = 0x1000;

std::string blank() { return std::string(ksize, '\0'); }

// Stores the low width bytes of v at off, most significant first when big is set. With v = 0x1234
// and width 2, big gives 12 34 and little gives 34 12. Nothing is bounds-checked: off + width must
// stay within s, and width must not exceed 4, the size of v.
void put(std::string& s, size_t off, uint32_t v, int width, bool big) {
  for (int i = 0; i < width; i++) s[off + i] = static_cast<char>(v >> (8 * (big ? width - 1 - i : i)));
}

using acc = int32_t (*)(const wwstate*);

// A table pair: its accessors and its offsets in each layout, in the
// order level 6, levels 1-2, level 5, level 4, level 3 (0: none).
struct pairrow {
  acc fc, lcb;
  // Indexed by layout column, then 0 for the position and 1 for the length. Offset 0 can mark an
  // absent pair because the header's identifier sits there.
  int off[5][2];
};
// Positions take four bytes in each layout, so the second offset is the first plus 4. Despite its
// name, wwhassavedby is checked like the other length accessors: it must return the stored number,
// not just 0 or 1.
const pairrow kpairs[] = {
    {wwfcstsh, wwlcbstsh, {{96, 100}, {94, 98}, {70, 74}, {70, 74}, {36, 40}}},
    {wwfcftnref, wwlcbftnref, {{104, 108}, {100, 104}, {76, 80}, {76, 80}, {42, 46}}},
    {wwfcatntxt, wwlcbatntxt, {{128, 132}, {118, 122}, {0, 0}, {0, 0}, {0, 0}}},
    {wwfcsed, wwlcbsed, {{136, 140}, {124, 128}, {88, 92}, {88, 92}, {54, 58}}},
    {wwfchdd, wwlcbhdd, {{176, 180}, {154, 158}, {112, 116}, {112, 116}, {78, 82}}},
    {wwfcbtechp, wwlcbbtechp, {{184, 188}, {160, 164}, {118, 122}, {118, 122}, {84, 88}}},
    {wwfcbtepap, wwlcbbtepap, {{192, 196}, {166, 170}, {124, 128}, {124, 128}, {90, 94}}},
    {wwfcfonts, wwlcbfonts, {{208, 212}, {178, 182}, {194, 198}, {136, 140}, {102, 106}}},
    {wwfcbkmknames, wwlcbbkmknames, {{256, 260}, {214, 218}, {188, 192}, {0, 0}, {0, 0}}},
    {wwfcbkl, wwlcbbkl, {{272, 276}, {226, 230}, {206, 210}, {0, 0}, {0, 0}}},
    {wwfcassoc, wwlcbassoc, {{344, 348}, {280, 284}, {212, 216}, {0, 0}, {0, 0}}},
    {wwfcclx, wwlcbclx, {{352, 356}, {286, 290}, {172, 176}, {172, 176}, {114, 118}}},
    {wwfcdoamain, wwlcbdoamain, {{402, 406}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {wwfcsubd, wwlcbsubd, {{530, 534}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {wwfcsavedby, wwhassavedby, {{666, 670}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {wwfcsubdnames, wwlcbsubdnames, {{674, 678}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
};

struct scalarrow {
  acc get;
  // One offset per layout column. These values are four bytes wide wherever they exist, so no
  // width is kept.
  int off[5];
};
const scalarrow kscalars[] = {
    {wwfcmin, {24, 24, 20, 20, 120}},     {wwfcmac, {28, 28, 24, 24, 14}},
    {wwccptext, {52, 52, 36, 36, 124}},   {wwccpftn, {56, 56, 40, 40, 128}},
    {wwccphdd, {60, 60, 44, 44, 132}},    {wwccpatn, {68, 68, 52, 52, 0}},
    {wwccpedn, {72, 0, 0, 0, 0}},         {wwccphdrtxbx, {80, 0, 0, 0, 0}},
};

TEST(WordHeader, SentinelsAtEveryLayoutOffset) {
  // The order must match the columns of the tables above. Level 2 stands for the layout it shares
  // with level 1.
  const int levels[] = {6, 2, 5, 4, 3};
  for (int col = 0; col < 5; col++) {
    int ver = levels[col];
    SCOPED_TRACE(ver);
    // Levels 3 to 5 store their numbers most significant byte first, the others least significant
    // byte first.
    bool big = ver >= 3 && ver <= 5;
    // Table lengths grow from two bytes to four at level 6; positions are four bytes throughout.
    int lw = ver == 6 ? 4 : 2;
    std::string s = blank();
    for (size_t i = 0; i < std::size(kscalars); i++)
      if (kscalars[i].off[col]) put(s, kscalars[i].off[col], 0x11 + i, 4, big);
    for (size_t i = 0; i < std::size(kpairs); i++) {
      if (!kpairs[i].off[col][0]) continue;
      // Positions start at 0x800, clear of the header, and step by 16, so a pair read from its
      // neighbour's offset shows up. With lengths of 3 to 18 each table ends well inside the
      // stream and is neither dropped nor cut.
      put(s, kpairs[i].off[col][0], 0x800 + 16 * i, 4, big);
      put(s, kpairs[i].off[col][1], 3 + i, lw, big);
    }
    wwtestrun r(s, ver);
    wwfibread(&r.w);
    // Expected values are rebuilt from the row index, so the planting and checking loops must use
    // the same formulas. A field the layout lacks must read 0.
    for (size_t i = 0; i < std::size(kscalars); i++)
      EXPECT_EQ(kscalars[i].get(&r.w), kscalars[i].off[col] ? static_cast<int32_t>(0x11 + i) : 0) << i;
    for (size_t i = 0; i < std::size(kpairs); i++) {
      bool has = kpairs[i].off[col][0] != 0;
      EXPECT_EQ(kpairs[i].fc(&r.w), has ? static_cast<int32_t>(0x800 + 16 * i) : 0) << i;
      EXPECT_EQ(kpairs[i].lcb(&r.w), has ? static_cast<int32_t>(3 + i) : 0) << i;
    }
    // Story starts add the stored counts to the text start.
    EXPECT_EQ(wwcpftn(&r.w), wwfcmin(&r.w) + wwccptext(&r.w));
    // With these sentinels the text starts at 17 and holds 19, so the second story starts at 36;
    // adding its count of 20 puts the third at 56.
    EXPECT_EQ(wwcphdd(&r.w), wwcpftn(&r.w) + wwccpftn(&r.w));
  }
}

// Every field of every layout: a distinct sentinel at each offset the layout
// gives (a table position where a table pair begins, else a small value)
// comes back in its normalized field and through its accessor; fields a
// layout lacks read 0. Columns: level 6, levels 1-2, level 5, level 4,
// level 3; a width of 0 means no such field.
struct fieldrow {
  // The field's index as passed to wwhdrf.
  int n;
  // Offset and width in bytes for each column. Here the width, not the offset, tells whether the
  // field exists.
  int at[5][2];
};
// The indexes run from 14 to 92 without a gap. Levels 5 and 4 agree on many offsets but need
// separate columns: field 45, for one, is at 194 in level 5 and at 136 in level 4, and fields 55
// to 60 exist only in the former.
const fieldrow kfieldrows[] = {
    {14, {{24, 4}, {24, 4}, {20, 4}, {20, 4}, {120, 4}}},
    {15, {{28, 4}, {28, 4}, {24, 4}, {24, 4}, {14, 4}}},
    {16, {{32, 4}, {32, 4}, {28, 4}, {28, 4}, {0, 0}}},
    {17, {{52, 4}, {52, 4}, {36, 4}, {36, 4}, {124, 4}}},
    {18, {{56, 4}, {56, 4}, {40, 4}, {40, 4}, {128, 4}}},
    {19, {{60, 4}, {60, 4}, {44, 4}, {44, 4}, {132, 4}}},
    {20, {{64, 4}, {64, 4}, {48, 4}, {48, 4}, {0, 0}}},
    {21, {{68, 4}, {68, 4}, {52, 4}, {52, 4}, {0, 0}}},
    {22, {{72, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {23, {{76, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {24, {{80, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {25, {{88, 4}, {88, 4}, {64, 4}, {64, 4}, {30, 4}}},
    {26, {{92, 4}, {92, 2}, {68, 2}, {68, 2}, {34, 2}}},
    {27, {{96, 4}, {94, 4}, {70, 4}, {70, 4}, {36, 4}}},
    {28, {{100, 4}, {98, 2}, {74, 2}, {74, 2}, {40, 2}}},
    {29, {{104, 4}, {100, 4}, {76, 4}, {76, 4}, {42, 4}}},
    {30, {{108, 4}, {104, 2}, {80, 2}, {80, 2}, {46, 2}}},
    {31, {{112, 4}, {106, 4}, {82, 4}, {82, 4}, {48, 4}}},
    {32, {{116, 4}, {110, 2}, {86, 2}, {86, 2}, {52, 2}}},
    {33, {{120, 4}, {112, 4}, {0, 0}, {0, 0}, {0, 0}}},
    {34, {{124, 4}, {116, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {35, {{128, 4}, {118, 4}, {0, 0}, {0, 0}, {0, 0}}},
    {36, {{132, 4}, {122, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {37, {{136, 4}, {124, 4}, {88, 4}, {88, 4}, {54, 4}}},
    {38, {{140, 4}, {128, 2}, {92, 2}, {92, 2}, {58, 2}}},
    {39, {{176, 4}, {154, 4}, {112, 4}, {112, 4}, {78, 4}}},
    {40, {{180, 4}, {158, 2}, {116, 2}, {116, 2}, {82, 2}}},
    {41, {{184, 4}, {160, 4}, {118, 4}, {118, 4}, {84, 4}}},
    {42, {{188, 4}, {164, 2}, {122, 2}, {122, 2}, {88, 2}}},
    {43, {{192, 4}, {166, 4}, {124, 4}, {124, 4}, {90, 4}}},
    {44, {{196, 4}, {170, 2}, {128, 2}, {128, 2}, {94, 2}}},
    {45, {{208, 4}, {178, 4}, {194, 4}, {136, 4}, {102, 4}}},
    {46, {{212, 4}, {182, 2}, {198, 2}, {140, 2}, {106, 2}}},
    {47, {{216, 4}, {184, 4}, {0, 0}, {0, 0}, {0, 0}}},
    {48, {{220, 4}, {188, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {49, {{224, 4}, {190, 4}, {0, 0}, {0, 0}, {0, 0}}},
    {50, {{228, 4}, {194, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {51, {{232, 4}, {196, 4}, {0, 0}, {0, 0}, {0, 0}}},
    {52, {{236, 4}, {200, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {53, {{240, 4}, {202, 4}, {0, 0}, {0, 0}, {0, 0}}},
    {54, {{244, 4}, {206, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {55, {{256, 4}, {214, 4}, {188, 4}, {0, 0}, {0, 0}}},
    {56, {{260, 4}, {218, 2}, {192, 2}, {0, 0}, {0, 0}}},
    {57, {{264, 4}, {220, 4}, {200, 4}, {0, 0}, {0, 0}}},
    {58, {{268, 4}, {224, 2}, {204, 2}, {0, 0}, {0, 0}}},
    {59, {{272, 4}, {226, 4}, {206, 4}, {0, 0}, {0, 0}}},
    {60, {{276, 4}, {230, 2}, {210, 2}, {0, 0}, {0, 0}}},
    {61, {{336, 4}, {274, 4}, {154, 4}, {154, 4}, {0, 0}}},
    {62, {{340, 4}, {278, 2}, {158, 2}, {158, 2}, {0, 0}}},
    {63, {{344, 4}, {280, 4}, {212, 4}, {0, 0}, {0, 0}}},
    {64, {{348, 4}, {284, 2}, {216, 2}, {0, 0}, {0, 0}}},
    {65, {{352, 4}, {286, 4}, {172, 4}, {172, 4}, {114, 4}}},
    {66, {{356, 4}, {290, 2}, {176, 2}, {176, 2}, {118, 2}}},
    {67, {{360, 2}, {318, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {68, {{362, 2}, {320, 2}, {0, 0}, {0, 0}, {0, 0}}},
    {69, {{364, 2}, {322, 2}, {184, 2}, {184, 2}, {0, 0}}},
    {70, {{366, 2}, {324, 2}, {186, 2}, {186, 2}, {0, 0}}},
    {71, {{402, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {72, {{406, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {73, {{410, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {74, {{414, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {75, {{466, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {76, {{470, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {77, {{474, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {78, {{478, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {79, {{530, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {80, {{534, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {81, {{546, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {82, {{550, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {83, {{554, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {84, {{558, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {85, {{562, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {86, {{566, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {87, {{570, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {88, {{574, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {89, {{666, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {90, {{670, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {91, {{674, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {92, {{678, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
};

struct accrow {
  int n;
  acc get;
};
// Ties a named accessor to the field it must return. Fields without a row here, such as 16, 25 or
// 47 to 54, are checked through wwhdrf alone.
const accrow kaccessors[] = {
    {14, wwfcmin},        {15, wwfcmac},          {17, wwccptext},         {18, wwccpftn},
    {19, wwccphdd},       {20, wwccpmcr},         {21, wwccpatn},          {22, wwccpedn},
    {23, wwccptxbx},      {24, wwccphdrtxbx},     {27, wwfcstsh},          {28, wwlcbstsh},
    {29, wwfcftnref},     {30, wwlcbftnref},      {31, wwfcftntxt},        {32, wwlcbftntxt},
    {33, wwfcatnref},     {34, wwlcbatnref},      {35, wwfcatntxt},        {36, wwlcbatntxt},
    {37, wwfcsed},        {38, wwlcbsed},         {39, wwfchdd},           {40, wwlcbhdd},
    {41, wwfcbtechp},     {42, wwlcbbtechp},      {43, wwfcbtepap},        {44, wwlcbbtepap},
    {45, wwfcfonts},      {46, wwlcbfonts},       {55, wwfcbkmknames},     {56, wwlcbbkmknames},
    {57, wwfcbkf},        {58, wwlcbbkf},         {59, wwfcbkl},           {60, wwlcbbkl},
    {63, wwfcassoc},      {64, wwlcbassoc},       {65, wwfcclx},           {66, wwlcbclx},
    {71, wwfcdoamain},    {72, wwlcbdoamain},     {73, wwfcdoahdr},        {74, wwlcbdoahdr},
    {75, wwfcednref},     {76, wwlcbednref},      {77, wwfcedntxt},        {78, wwlcbedntxt},
    {79, wwfcsubd},       {80, wwlcbsubd},        {81, wwtxbxfc},          {82, wwlcbtxbxtxt},
    {85, wwfchdrtxbxtxt}, {86, wwlcbhdrtxbxtxt},  {89, wwfcsavedby},       {90, wwhassavedby},
    {91, wwfcsubdnames},  {92, wwlcbsubdnames},
};

// Table positions have odd indexes and their lengths the even index that follows. The gap from 66
// to 70 leaves out 67 and 69, which are odd but only two bytes wide: 65 gives true, 67 false.
bool tablepos(int n) { return n % 2 == 1 && ((n >= 25 && n <= 65) || (n >= 71 && n <= 91)); }
// Field 25, a position, gets 0x400 + 200 = 1224; field 26, its length, gets 0x100 + 26 = 282. The
// largest non-position value, 0x15C, fits the two-byte fields of the older layouts, and the
// highest position, 1752, plus its length stays inside the stream, so nothing is truncated, cut or
// dropped.
int32_t sentinel(int n) { return tablepos(n) ? 0x400 + 8 * n : 0x100 + n; }

TEST(WordHeader, EveryFieldOfEveryLayout) {
  // Levels 1 and 2 both map to column 1, so the level cannot be derived from the column and both
  // are kept.
  struct Level {
    int ver, col;
  } levels[] = {{6, 0}, {1, 1}, {2, 1}, {5, 2}, {4, 3}, {3, 4}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.ver);
    bool big = l.ver >= 3 && l.ver <= 5;
    std::string s = blank();
    put(s, 0, 0x1234, 2, big);  // identifier: none of the Far-East ones
    put(s, 4, 0x5678, 2, big);
    put(s, 6, 0x0409, 2, big);
    // Only level 6 has these two fields; the checks below expect 0 from them at the other levels.
    if (l.ver == 6) put(s, 20, 0x101, 2, false), put(s, 22, 0x102, 2, false);
    for (const fieldrow& f : kfieldrows)
      if (f.at[l.col][1]) put(s, f.at[l.col][0], sentinel(f.n), f.at[l.col][1], big);
    wwtestrun r(s, l.ver);
    wwfibread(&r.w);
    EXPECT_EQ(wwhdrf(&r.w, WWH_IDENT), 0x1234);
    EXPECT_EQ(wwhdrf(&r.w, WWH_PROD), 0x5678);
    EXPECT_EQ(wwlid(&r.w), 0x0409);
    EXPECT_EQ(wwhdrf(&r.w, WWH_CHS), l.ver == 6 ? 0x101 : 0);
    EXPECT_EQ(wwhdrf(&r.w, WWH_CHSTABLES), l.ver == 6 ? 0x102 : 0);
    // One byte a character also matters to the accessor loop below: with two, wwccptext would
    // return the doubled count and no longer equal field 17 as stored.
    EXPECT_EQ(wwhdrf(&r.w, WWH_CBCH), 1);
    for (const fieldrow& f : kfieldrows)
      EXPECT_EQ(wwhdrf(&r.w, f.n), f.at[l.col][1] ? sentinel(f.n) : 0) << "field " << f.n;
    // Compares against wwhdrf rather than the sentinel, since the loop before has already proved
    // those values.
    for (const accrow& a : kaccessors) EXPECT_EQ(a.get(&r.w), wwhdrf(&r.w, a.n)) << "field " << a.n;
    // The story starts follow one another in story order.
    EXPECT_EQ(wwcpftn(&r.w), wwfcmin(&r.w) + wwhdrf(&r.w, 17));
    // At a level with all the counts, the first start is 270 + 273 = 543, this one 543 + 274 = 817
    // and the next 817 + 275 = 1092. A count the layout lacks is 0, so neighbouring starts
    // coincide; at level 3 the starts from wwcpmcr onward are all equal.
    EXPECT_EQ(wwcphdd(&r.w), wwcpftn(&r.w) + wwccpftn(&r.w));
    EXPECT_EQ(wwcpmcr(&r.w), wwcphdd(&r.w) + wwccphdd(&r.w));
    EXPECT_EQ(wwcpatn(&r.w), wwcpmcr(&r.w) + wwccpmcr(&r.w));
    EXPECT_EQ(wwcpedn(&r.w), wwcpatn(&r.w) + wwccpatn(&r.w));
    EXPECT_EQ(wwcptxbx(&r.w), wwcpedn(&r.w) + wwccpedn(&r.w));
    EXPECT_EQ(wwcphdrtxbx(&r.w), wwcptxbx(&r.w) + wwccptxbx(&r.w));
  }
}

// Every value of the document properties at its offset in each level's
// layout: signed values come back signed, the others unsigned; a value the
// level does not store keeps the level's default. Columns: level 1, levels
// 2 and 6, levels 3-5 (-1: not read).
TEST(WordHeader, DocumentPropertiesOfEveryLevel) {
  struct Row {
    const char* what;
    acc get;
    // Offsets from the start of the properties, not of the stream. Absence is -1 because 0 is a
    // real offset: the page height at levels 3 to 5.
    int off[3];
    int width;
    uint32_t raw;
    // want differs from raw where the sign matters: 0xFFFE must come back as -2 for the revisions,
    // while 0xFFF0 must stay 65520 for the tab. defold does not apply to levels 2 and 6, where a
    // value that is not stored reads 0.
    int32_t want, defold;  // read value; default at levels 1 and 3-5
  } rows[] = {
      {"tab", wwdxatab, {24, 10, 14}, 2, 0xFFF0, 65520, 720},
      {"revisions", wwnrevs, {46, 32, -1}, 2, 0xFFFE, -2, 0},
      {"edit time", wwedittime, {48, 34, -1}, 4, 0x01020304, 0x01020304, 0},
      {"words", wwnwords, {52, 38, -1}, 4, 0x00050607, 0x00050607, 0},
      {"chars", wwnchars, {56, 42, -1}, 4, 0x00080909, 0x00080909, 0},
      {"pages", wwnpages, {60, 46, -1}, 2, 0xFFFD, -3, 0},
      {"height", wwyapage, {10, -1, 0}, 2, 0xFF00, 65280, 15840},
      {"width", wwxapage, {12, -1, 2}, 2, 11000, 11000, 12240},
      {"top", wwdyatop, {14, -1, 4}, 2, 0xFFEC, -20, 1440},
      {"left", wwdxaleft, {16, -1, 6}, 2, 0xFFEC, 65516, 1800},
      {"bottom", wwdyabottom, {18, -1, 8}, 2, 0xFFD8, -40, 1440},
      {"right", wwdxaright, {20, -1, 10}, 2, 900, 900, 1800},
      {"first page", wwpgnstart, {-1, -1, 22}, 2, 7, 7, 1},
  };
  for (int ver : {1, 2, 6, 3, 4, 5}) {
    SCOPED_TRACE(ver);
    // Level 6 shares the properties layout of level 2, though their headers differ.
    int col = ver == 1 ? 0 : ver == 2 || ver == 6 ? 1 : 2;
    bool big = col == 2;
    bool old = ver != 2 && ver != 6;
    std::string s = blank();
    // Level 3 keeps its properties at 172 whatever the header says; the
    // others where the header points.
    size_t at = ver == 3 ? 172 : 0x400;
    // Each size ends right after the last value in its column: 60 + 2 at level 1, 46 + 2 at levels
    // 2 and 6, 22 + 2 at levels 3 to 5. Level 3 has no header field to put it in, so there it goes
    // unused.
    int size = ver == 1 ? 62 : col == 1 ? 48 : 24;
    // The position and length go where fields 61 and 62 lie in this level's header, with the
    // length four bytes wide only at level 6.
    if (ver == 6) put(s, 336, at, 4, false), put(s, 340, size, 4, false);
    if (ver == 1 || ver == 2) put(s, 274, at, 4, false), put(s, 278, size, 2, false);
    if (ver == 4 || ver == 5) put(s, 154, at, 4, true), put(s, 158, size, 2, true);
    for (const Row& r : rows)
      if (r.off[col] >= 0) put(s, at + r.off[col], r.raw, r.width, big);
    // The two flag bytes open the properties at levels 1, 2 and 6, but follow the page measures at
    // levels 3 to 5.
    size_t flags = col == 2 ? 16 : 0;
    // Sets the highest and lowest bits together, so that both facing pages and landscape are on
    // where the level stores them.
    put(s, at + flags, 0x81, 1, big);
    put(s, at + flags + 1, 0x5A, 1, big);
    if (col < 2) {
      // The first date word packs the day above bit 11, the hour above bit 6 and the minute in the
      // low six bits. Using 31, 23 and 59 gives 0xFDFB and shows that no part spills into its
      // neighbour. The column picks offset 20 at levels 2 and 6 and 34 at level 1.
      put(s, at + (col ? 20 : 34), (31u << 11) | (23u << 6) | 59u, 2, false);
      // The second word holds the weekday in the top three bits, the year in nine and the month in
      // four: 6, 511 and 12 make 0xDFFC. The year comes back as stored, with no century added.
      put(s, at + (col ? 22 : 36), (6u << 13) | (511u << 4) | 12u, 2, false);
      // The revision date follows directly, with small values unlike the creation date's, so that
      // reading one date for the other would fail.
      put(s, at + (col ? 24 : 38), (1u << 11) | 1u, 2, false);
      put(s, at + (col ? 26 : 40), (1u << 4) | 1u, 2, false);
    }
    wwtestrun r(s, ver);
    // The header is read first because, except at level 3, the properties are found through its
    // position and length fields.
    wwfibread(&r.w);
    wwdopread(&r.w);
    for (const Row& row : rows) {
      int32_t def = row.get == wwdxatab ? 720 : old ? row.defold : 0;
      EXPECT_EQ(row.get(&r.w), row.off[col] >= 0 ? row.want : def) << row.what;
    }
    EXPECT_EQ(wwfacing(&r.w), 1);
    // Levels 2 and 6 must report 0 although the same bit is set in their flag byte.
    EXPECT_EQ(wwlandscape(&r.w), col == 1 ? 0 : 1);
    EXPECT_EQ(wwihdtflags(&r.w), 0x5A);
    const wwdate* c = wwdtcreated(&r.w);
    const wwdate* v = wwdtrevised(&r.w);
    if (col < 2) {
      EXPECT_EQ(std::vector<int32_t>({c->min, c->hour, c->day, c->month, c->year, c->wday}),
                std::vector<int32_t>({59, 23, 31, 12, 511, 6}));
      EXPECT_EQ(std::vector<int32_t>({v->min, v->hour, v->day, v->month, v->year, v->wday}),
                std::vector<int32_t>({1, 0, 1, 1, 1, 0}));
    } else {
      // Levels 3 to 5 give no dates. Joining the four values with a bitwise or yields 0 only if
      // each of them is 0.
      EXPECT_EQ(c->year | c->day | v->year | v->day, 0);
    }
  }
}

TEST(WordHeader, FlagsAndFarEast) {
  struct Case {
    int ver;
    unsigned id, prod, flags;
    // fe is 0 for none, or one more than the index of the single accessor in the array below that
    // must return 1; cbch is the number of bytes a character takes.
    int complex, fe, cbch;
  } cases[] = {
      {3, 0x34FE, 0, 5, 0, 0, 1},       {3, 0x34FE, 0, 1, 1, 0, 1},
      {4, 0x37FE, 0, 0x2000, 1, 0, 1},  {4, 0x37FE, 0, 0x0004, 0, 0, 1},
      {6, 0xA5DC, 0, 0x0004, 1, 0, 1},  {6, 0xA699, 0x1234, 0, 0, 0, 2},
      {6, 0xA699, 0xC049, 0, 0, 3, 2},  {6, 0x8099, 0xC04B, 0, 0, 4, 2},
      {6, 0x8097, 0, 0, 0, 1, 2},       {2, 0xA698, 0, 0, 0, 2, 2},
  };
  // The meaning of the flag word depends on the level. At level 3 the value 1 means complex but 5
  // does not; at level 4 it is 0x2000 and not 0x0004; at level 6 it is 0x0004. For identifier
  // 0xA699 the product code decides the Far-East kind, yet two bytes a character hold even when
  // that code matches none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    bool big = c.ver >= 3 && c.ver <= 5;
    std::string s = blank();
    put(s, 0, c.id, 2, big);
    put(s, 4, c.prod, 2, big);
    put(s, 10, c.flags, 2, big);
    // The text count and text start are placed by hand at the level's own offsets, the same as
    // those of fields 17 and 14 in the table above.
    put(s, c.ver == 6 || c.ver == 2 ? 52 : c.ver == 3 ? 124 : 36, 100, 4, big);
    put(s, c.ver == 3 ? 120 : c.ver == 4 ? 20 : 24, 0x200, 4, big);
    wwtestrun r(s, c.ver);
    wwfibread(&r.w);
    EXPECT_EQ(wwhdrf(&r.w, WWH_COMPLEX), c.complex);
    EXPECT_EQ(wwhdrf(&r.w, WWH_CBCH), c.cbch);
    acc fe[] = {wwfea, wwfeb, wwfec, wwfed};
    // At most one accessor may be set: for fe = 3 only index 2 returns 1, and for fe = 0 none
    // does.
    for (int i = 0; i < 4; i++) EXPECT_EQ(fe[i](&r.w), c.fe == i + 1 ? 1 : 0) << i;
    // Follows the four kinds, not the character width: 0xA699 with product 0x1234 has two-byte
    // characters and still reads 0.
    EXPECT_EQ(wwfeany(&r.w), c.fe ? 1 : 0);
    // Non-complex two-byte text counts each character twice, also where
    // the product code names no double-byte set; the story starts use the
    // count as stored.
    EXPECT_EQ(wwccptext(&r.w), c.cbch == 2 && !c.complex ? 200 : 100);
    // The sum stays 612 even in the cases where wwccptext itself reports 200.
    EXPECT_EQ(wwcpftn(&r.w), 0x200 + 100);
  }
}

TEST(WordHeader, CodePageAndTablesOutsideTheStream) {
  std::string s = blank();
  // A stored 256 must come back as 9999, while the blank level 2 header further down gives 819.
  put(s, 20, 256, 2, false);
  put(s, 96, ksize + 10, 4, false);  // style sheet past the end: absent
  put(s, 100, 40, 4, false);
  put(s, 184, ksize - 10, 4, false);  // character bins running past it: cut
  put(s, 188, 400, 4, false);
  // The top bit makes the position negative as a signed number. The length planted next is 10, but
  // must read 0 because the table cannot lie in the stream.
  put(s, 192, 0x80000000u, 4, false);  // a negative position
  put(s, 196, 10, 4, false);
  wwtestrun r(s, 6);
  wwfibread(&r.w);
  EXPECT_EQ(wwcodepage(&r.w), 9999);
  EXPECT_EQ(wwfcstsh(&r.w), 0);
  EXPECT_EQ(wwlcbstsh(&r.w), 0);
  // The table starts at 4086 and claims 400 bytes, of which 10 are left, so the position is kept
  // and only the length shrinks.
  EXPECT_EQ(wwfcbtechp(&r.w), static_cast<int32_t>(ksize - 10));
  EXPECT_EQ(wwlcbbtechp(&r.w), 10);
  EXPECT_EQ(wwlcbbtepap(&r.w), 0);
  wwtestrun r2(blank(), 2);
  wwfibread(&r2.w);
  EXPECT_EQ(wwcodepage(&r2.w), 819);
}

TEST(WordHeader, DocumentProperties) {
  // Level 1: 61 bytes keep the defaults, 62 are read.
  for (int size : {61, 62}) {
    std::string s = blank();
    put(s, 274, 0x400, 4, false);
    // The page count occupies bytes 60 and 61, so a size of 61 would split it; at that size none
    // of the properties is taken, not even those that fit.
    put(s, 278, size, 2, false);
    s[0x400] = static_cast<char>(0x81);
    put(s, 0x400 + 12, 11000, 2, false);
    put(s, 0x400 + 24, 360, 2, false);
    put(s, 0x400 + 34, (15u << 11) | (9u << 6) | 30u, 2, false);
    put(s, 0x400 + 36, (2u << 13) | (95u << 4) | 6u, 2, false);
    put(s, 0x400 + 60, 7, 2, false);
    wwtestrun r(s, 1);
    wwfibread(&r.w);
    wwdopread(&r.w);
    bool read = size == 62;
    EXPECT_EQ(wwxapage(&r.w), read ? 11000 : 12240);
    // The blank stream stores 0 here, and a stored 0 replaces the default. The same goes for the
    // left and top margins.
    EXPECT_EQ(wwyapage(&r.w), read ? 0 : 15840);
    EXPECT_EQ(wwdxaleft(&r.w), read ? 0 : 1800);
    EXPECT_EQ(wwdyatop(&r.w), read ? 0 : 1440);
    EXPECT_EQ(wwdxatab(&r.w), read ? 360 : 720);
    EXPECT_EQ(wwfacing(&r.w), read ? 1 : 0);
    EXPECT_EQ(wwlandscape(&r.w), read ? 1 : 0);
    // Level 1 does not store the first page number, so the default of 1 stands for both sizes.
    EXPECT_EQ(wwpgnstart(&r.w), 1);
    EXPECT_EQ(wwnpages(&r.w), read ? 7 : 0);
    const wwdate* d = wwdtcreated(&r.w);
    EXPECT_EQ(d->min, read ? 30 : 0);
    EXPECT_EQ(d->hour, read ? 9 : 0);
    EXPECT_EQ(d->day, read ? 15 : 0);
    EXPECT_EQ(d->month, read ? 6 : 0);
    EXPECT_EQ(d->year, read ? 95 : 0);
    EXPECT_EQ(d->wday, read ? 2 : 0);
  }
  // Levels 2 and 6: no page set-up in the properties.
  for (int ver : {2, 6}) {
    std::string s = blank();
    put(s, ver == 6 ? 336 : 274, 0x400, 4, false);
    put(s, ver == 6 ? 340 : 278, 48, ver == 6 ? 4 : 2, false);
    put(s, 0x400 + 10, 500, 2, false);
    put(s, 0x400 + 38, 1234, 4, false);
    wwtestrun r(s, ver);
    wwfibread(&r.w);
    wwdopread(&r.w);
    // Unlike at the other levels, the page width, right margin and first page number fall back to
    // 0 here, not to 12240, 1800 and 1.
    EXPECT_EQ(wwxapage(&r.w), 0);
    EXPECT_EQ(wwdxaright(&r.w), 0);
    EXPECT_EQ(wwpgnstart(&r.w), 0);
    EXPECT_EQ(wwdxatab(&r.w), 500);
    EXPECT_EQ(wwnwords(&r.w), 1234);
  }
  // Level 3: always at offset 172, whatever the header holds.
  std::string s = blank();
  // The header is left blank, so no field in it points to these bytes; the values can come back
  // only if the fixed offset is used.
  put(s, 172 + 2, 9000, 2, true);
  put(s, 172 + 16, 0x80, 1, true);
  put(s, 172 + 22, 5, 2, true);
  wwtestrun r(s, 3);
  wwfibread(&r.w);
  wwdopread(&r.w);
  EXPECT_EQ(wwxapage(&r.w), 9000);
  EXPECT_EQ(wwfacing(&r.w), 1);
  EXPECT_EQ(wwpgnstart(&r.w), 5);
}

}  // namespace
