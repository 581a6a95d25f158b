// The rule by which every Word reader judges the tables that lay out a
// text and place its other stories: bin tables of property pages, the
// section table, the note tables, the header story's table and the
// document properties.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "converters/runtime/cxpiece.h"

namespace {

// Keeps the low four bytes, lowest first: 384 is 0x180 and becomes 80 01 00 00. The unsigned cast
// lets negative values through as two's complement, so -1 becomes four 0xFF bytes.
std::string le32(int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}
std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }

// A table of positions, then entry bytes.
std::string plc(const std::vector<int64_t>& pos, const std::string& entries = "") {
  // A table of n entries has n + 1 positions, since an entry covers the span from its own position
  // to the next. Callers must pass one position more than the entries they append.
  std::string t;
  for (int64_t p : pos) t += le32(p);
  return t + entries;
}

// The result only points into the string, so the string must outlive it; a case's own member does.
cxtab tab(const std::string& t) {
  return {reinterpret_cast<const unsigned char*>(t.data()), static_cast<int64_t>(t.size())};
}

// The SEPX lengths of a stream: 10 at every offset it holds.
int64_t sepxlen(void*, int64_t off) { return off < 5000 ? 10 : -1; }

TEST(WordTables, BinTables) {
  // With pages of 512 bytes the stream holds 4096 / 512 = 8 of them, numbered 0 to 7. Page 8 is
  // therefore the first one past the end, and page 0 contains the header, as the text starts at
  // 384.
  const int64_t fcmin = 384, size = 4096;
  struct {
    const char* what;
    std::string t;
    int want;
  } cases[] = {
      {"none", "", CXT_NONE},
      {"two pages", plc({384, 500, 900}, le16(2) + le16(3)), CXT_SOUND},
      {"no whole entry", plc({384}), CXT_DAMAGED},
      {"zeroed", std::string(10, '\0'), CXT_DAMAGED},
      {"positions that fall back", plc({500, 400}, le16(2)), CXT_DAMAGED},
      {"a page in the header", plc({384, 500}, le16(0)), CXT_DAMAGED},
      {"a page past the stream", plc({384, 500}, le16(8)), CXT_DAMAGED},
      {"the stream's last page", plc({384, 500}, le16(7)), CXT_SOUND},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as the expectation's line is the same for all rows.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cxbins(tab(c.t), 0, fcmin, size, 512), c.want);
  }
}

TEST(WordTables, SectionTables) {
  const int64_t ccptext = 100, fcmin = 384, size = 4096;
  // An entry here is 6 bytes: two zero bytes, then the offset of the section's properties, where
  // -1 means it has none. One section takes 2 * 4 + 6 = 14 bytes, the length of the zeroed row, so
  // that row is refused for its contents and not its size.
  auto sed = [](std::vector<int64_t> cps, std::vector<int64_t> sepx) {
    std::string t = plc(cps);
    for (int64_t s : sepx) t += le16(0) + le32(s);
    return t;
  };
  struct {
    const char* what;
    std::string t;
    int want;
  } cases[] = {
      {"none", "", CXT_NONE},
      {"one section", sed({0, 100}, {2000}), CXT_SOUND},
      {"a section without properties", sed({0, 100}, {-1}), CXT_SOUND},
      {"two sections past the main text", sed({0, 40, 130}, {2000, -1}), CXT_SOUND},
      {"zeroed", std::string(14, '\0'), CXT_DAMAGED},
      {"no whole section", plc({0}), CXT_DAMAGED},
      {"a first section that does not start at 0", sed({5, 100}, {2000}), CXT_DAMAGED},
      {"starts that do not ascend", sed({0, 50, 50, 100}, {-1, -1, -1}), CXT_DAMAGED},
      {"the last ending before the main text", sed({0, 99}, {2000}), CXT_DAMAGED},
      {"properties in the header", sed({0, 100}, {0}), CXT_DAMAGED},
      {"properties past the stream", sed({0, 100}, {4095}), CXT_DAMAGED},
      {"properties the stream does not hold whole", sed({0, 100}, {4090}), CXT_DAMAGED},
      {"properties whose length cannot be read", sed({0, 100}, {5000}), CXT_DAMAGED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 6 is the entry size that sed builds. sepxlen supplies the length of the properties: at
    // 4090 they would end at 4090 + 10 = 4100, past the 4096 bytes of the stream, while those at
    // 2000 fit. The last position may pass ccptext (130 against 100) but may not fall short of it
    // (99).
    EXPECT_EQ(cxsections(tab(c.t), 6, 0, ccptext, fcmin, size, 1, sepxlen, nullptr), c.want);
  }
}

TEST(WordTables, NoteTables) {
  const int64_t ccptext = 100;
  // References carry two bytes each, one entry fewer than positions. The list must not be empty,
  // because size() - 1 would wrap round; rows without a table pass an empty string instead.
  auto refs = [](std::vector<int64_t> r) { return plc(r, std::string(2 * (r.size() - 1), '\0')); };
  struct {
    const char* what;
    std::string ref, txt;
    int64_t ccp;
    int want;
  } cases[] = {
      {"no story", "", "", 0, CXS_PLACED},
      {"two notes", refs({10, 20, 100}), plc({0, 8, 16}), 16, CXS_PLACED},
      // The story's closing mark belongs to no note, and the text table
      // may end in a position no note uses.
      {"a closing mark after the last note", refs({10, 20, 100}), plc({0, 8, 15, 16}), 16, CXS_PLACED},
      {"no tables", "", "", 16, CXS_NONE},
      {"a text table alone", "", plc({0, 16}), 16, CXS_NONE},
      {"texts that do not start at 0", refs({10, 100}), plc({4, 16}), 16, CXS_NONE},
      {"texts that fall back", refs({10, 20, 100}), plc({0, 12, 8}), 16, CXS_NONE},
      {"a text past the story", refs({10, 20, 100}), plc({0, 40, 41}), 16, CXS_NONE},
      {"a first reference past the main text", refs({100, 100}), plc({0, 16}), 16, CXS_NONE},
      {"tables cut to the first note", refs({10, 100}), plc({0, 8}), 16, CXS_PART},
      {"texts cut to the first note", refs({10, 20, 100}), plc({0, 8}), 16, CXS_PART},
      {"references out of order", refs({20, 10, 100}), plc({0, 8, 16}), 16, CXS_PART},
      {"a reference past the main text", refs({10, 120, 100}), plc({0, 8, 16}), 16, CXS_PART},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 2 and the 0 are the entry sizes of the two tables, as the text table has positions only.
    // In these rows text positions that fall back or leave the story cost the whole table, while a
    // bad later reference, or a table cut after the first note, still gives CXS_PART.
    EXPECT_EQ(cxnotes(tab(c.ref), 2, tab(c.txt), 0, ccptext, c.ccp), c.want);
  }
}

TEST(WordTables, HeaderTables) {
  struct {
    const char* what;
    std::string hdd;
    int64_t ccp;
    // The verdict on the section table is an input here: without a sound one the header stories
    // are not placed, however good their own table is.
    int sections, want;
  } cases[] = {
      {"no story", "", 0, CXT_NONE, CXS_PLACED},
      {"two stories and their guard", plc({0, 10, 22, 22}), 22, CXT_SOUND, CXS_PLACED},
      {"a last position past the story", plc({0, 10, 21, 26}), 22, CXT_SOUND, CXS_PLACED},
      {"no section table", plc({0, 10, 22}), 22, CXT_NONE, CXS_NONE},
      {"a damaged section table", plc({0, 10, 22}), 22, CXT_DAMAGED, CXS_NONE},
      {"no table", "", 22, CXT_SOUND, CXS_NONE},
      {"one position", plc({0}), 22, CXT_SOUND, CXS_NONE},
      {"zeroed", plc({0, 0, 0}), 22, CXT_SOUND, CXS_NONE},
      {"not starting at 0", plc({-10, 10, 22}), 22, CXT_SOUND, CXS_NONE},
      {"falling back", plc({0, 15, 10, 22}), 22, CXT_SOUND, CXS_NONE},
      {"a story past the header story", plc({0, 40, 60}), 22, CXT_SOUND, CXS_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the last position may lie past the story: 26 is accepted at the end for a story of 22,
    // but 40 in the middle is not. Equal neighbours such as 22, 22 are allowed, unlike in the
    // section table, though a table of zeros alone is refused.
    EXPECT_EQ(cxheaders(tab(c.hdd), 0, c.ccp, c.sections), c.want);
  }
}

// Document properties at 2000 of a text at 384..1384 (a file that is not
// fast-saved), beside a header story's table of three stories at 1500 and
// a section table at 1600, with the special stories their second byte
// names.
TEST(WordTables, DocumentProperties) {
  // Four positions make three stories and 16 bytes, which is the length of the first span below.
  const std::string hdd = plc({0, 10, 20, 30});
  // Offset and length of the tables the properties must not overlap. The second covers 1600 to
  // 1619, so 1620 is free again; the third has no bytes and blocks nothing, even at its own
  // offset.
  const cxspan others[] = {{1500, 16}, {1600, 20}, {1700, 0}};
  // Sets only the second byte, whose set bits are the special stories: 0x07 names three, which the
  // table holds, and 0x0F names four, which it does not. A length of 47 is one byte short and
  // counts as no properties at all.
  auto dop = [](int flags, size_t len = 48) {
    std::string t(len, '\0');
    if (len > 1) t[1] = static_cast<char>(flags);
    return t;
  };
  struct {
    const char* what;
    std::string dop;
    // The offset of the properties and the end of the text, which is itself outside the text: 48
    // bytes at 1337 reach 1385 and touch its last byte, while 1384 is clear. An end of 0 stands
    // for a fast-saved file, where offset 900 is accepted.
    int64_t fc, textend;
    int want, stories;
  } cases[] = {
      {"none", "", 2000, 1384, CXT_NONE, 0},
      {"sound, no special story", dop(0), 2000, 1384, CXT_SOUND, 0},
      {"sound, three special stories", dop(0x07), 2000, 1384, CXT_SOUND, 3},
      {"more special stories than the table holds", dop(0x0F), 2000, 1384, CXT_DAMAGED, 0},
      {"filled with 0xFF", std::string(48, '\xFF'), 2000, 1384, CXT_DAMAGED, 0},
      {"shorter than its fields", dop(0xFF, 47), 2000, 1384, CXT_NONE, 0},
      {"in the file's header", dop(0), 100, 1384, CXT_DAMAGED, 0},
      {"over the text", dop(0), 384, 1384, CXT_DAMAGED, 0},
      {"over the text's last byte", dop(0), 1337, 1384, CXT_DAMAGED, 0},
      {"after the text", dop(0), 1384, 1384, CXT_SOUND, 0},
      {"among a fast-saved file's text", dop(0), 900, 0, CXT_SOUND, 0},
      {"over the header story's table", dop(0), 1500, 1384, CXT_DAMAGED, 0},
      {"over the section table's last byte", dop(0), 1619 - 47, 1384, CXT_DAMAGED, 0},
      {"beside the section table", dop(0), 1620, 1384, CXT_SOUND, 0},
      {"where a table of no bytes points", dop(0), 1700, 1384, CXT_SOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cxdop(tab(c.dop), c.fc, 384, c.textend, others, 3, tab(hdd)), c.want);
    // The story count means something only for sound properties; the 0 in the other rows is a
    // filler that is not compared.
    if (c.want == CXT_SOUND) {
      EXPECT_EQ(cxdopstories(tab(c.dop)), c.stories);
    }
  }
  // Bytes the stream does not hold: damage.
  EXPECT_EQ(cxdop(cxtab{nullptr, 48}, 2000, 384, 1384, others, 3, tab(hdd)), CXT_DAMAGED);
}

}  // namespace
