// The piece table of fast-saved documents: property modifiers split into
// their three lists, text positions mapped through their pieces, the
// paragraph list taken from the piece of the paragraph's mark, and damaged
// tables that end every lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/tests/wwseeds.h"

namespace {

using wgen::kind;

struct piecedoc {
  kind k;
  std::vector<std::string> pieces;
  std::vector<unsigned> prms;  // one per piece
  std::string groups;          // property groups before the table
  int64_t plcsize = -1;        // the table's stored size, when not the true one
  std::string after;           // bytes after the first table
};

// A fast-saved stream whose Clx holds the groups, then a piece table with
// the pieces (stored last first) and their modifiers.
std::string stream(const piecedoc& d) {
  wgen::spec s;
  s.k = d.k;
  s.pieces = d.pieces;
  s.complex = true;
  std::string plc;
  int64_t cp = 0;
  plc += wgen::val(d.k, 0, 4);
  for (const std::string& p : d.pieces) plc += wgen::val(d.k, static_cast<uint64_t>(cp += static_cast<int64_t>(p.size())), 4);
  size_t header = wgen::layoutof(d.k).header;
  int64_t at = static_cast<int64_t>(header);
  std::vector<int64_t> fcs(d.pieces.size());
  for (size_t i = d.pieces.size(); i-- > 0;) fcs[i] = at, at += static_cast<int64_t>(d.pieces[i].size());
  for (size_t i = 0; i < d.pieces.size(); i++) {
    std::string prm = wgen::val(d.k, i < d.prms.size() ? d.prms[i] : 0, 2);
    plc += std::string(2, '\0') + wgen::val(d.k, static_cast<uint64_t>(fcs[i]), 4) + prm;
  }
  uint64_t size = d.plcsize >= 0 ? static_cast<uint64_t>(d.plcsize) : plc.size();
  s.clx = d.groups + "\x02" + wgen::val(d.k, size, d.k == wgen::word6 ? 4 : 2) + plc + d.after;
  wgen::bytes b = wgen::stream(s);
  return std::string(b.begin(), b.end());
}

int level(kind k) { return k == wgen::word6 ? 6 : k == wgen::word2 ? 2 : k == wgen::mac5 ? 5 : 1; }

struct piecerun : wwtestrun {
  piecerun(const piecedoc& d) : wwtestrun(stream(d), level(d.k)) {
    wwfibread(&w);
    wwclxread(&w);
  }
  ~piecerun() { wwclxfree(&w); }
  int32_t pos(int cp) { return wwfcmin(&w) + cp; }
  std::string chp(int cp) {
    const unsigned char* l = wwcpprm(&w, pos(cp), nullptr, nullptr);
    return l ? std::string(reinterpret_cast<const char*>(l) + 1, l[0]) : "";
  }
  std::string pap(int cp) {
    unsigned char b[512];
    int32_t f, l;
    if (!wwcppiece(&w, pos(cp), b, &f, &l)) return "<none>";
    // The empty form is a 16-bit 0; a list holds the 0xFFFF placeholder.
    unsigned n = wwbufw(&w, b);
    if (n != 0) { EXPECT_EQ(wwbufw(&w, b + 2), 0xFFFFu); }
    return std::string(reinterpret_cast<const char*>(b) + 4, n < 2 ? 0 : n - 2);
  }
  std::string sep(int cp) {
    unsigned char b[256];
    int32_t f, l;
    if (!wwcppiecesep(&w, pos(cp), b, &f, &l)) return "<none>";
    return std::string(reinterpret_cast<const char*>(b) + 1, b[0]);
  }
  // The text as the front end reads it: each position through its piece.
  std::string text(int n) {
    std::string t;
    for (int cp = 0; cp < n; cp++) t += static_cast<char>(wwgetch(&w, WW_MAIN, wwcp2fc(&w, pos(cp))));
    return t;
  }
};

// Single and grouped modifiers at level 6 and their lists.
TEST(WordPieces, ModifiersSplitByClass) {
  const std::string mixed = std::string("\x55\x01") + "\x05\x01" + "\x8e\x02" + "\x56\x01";
  struct Case {
    unsigned prm;
    std::string chp, pap, sep;
  } cases[] = {
      {0x55 << 1 | 0x100, "\x55\x01", "", ""},              // single bold
      {1, "\x55\x01\x56\x01", "\x05\x01", "\x8e\x02"},      // group 0, split by class
      {3, std::string("\x55\x01\x56\x00", 4), "", ""},      // group 1: character sprms only
      {6, "", std::string("\x03\x00", 2), ""},              // single code 3, operand 0
      {7, "\x55\x01", "", ""},                              // group 3
      {0, "", "", ""},                                      // single code 0: no list
      {1 << 1, "", "", ""},                                 // single code 1: no class
      {5, "\x55\x01", "\x05\x01", ""},                      // group 2 stops at a code of no class
  };
  std::string groups = wgen::group(wgen::word6, mixed) + wgen::group(wgen::word6, std::string("\x55\x01\x56\x00", 4)) +
                       wgen::group(wgen::word6, std::string("\x55\x01\x05\x01\x01\x02\x56\x01", 8)) +
                       wgen::group(wgen::word6, "\x55\x01");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prm);
    piecerun r({wgen::word6, {"Hello", " world\r"}, {c.prm, 0}, groups});
    EXPECT_EQ(r.text(12), "Hello world\r");
    EXPECT_EQ(r.chp(0), c.chp);
    // The paragraph list is the piece's that holds the mark.
    EXPECT_EQ(r.pap(0), "");
    EXPECT_EQ(r.sep(0), "");
  }
  // The mark's piece gives the paragraph and section lists.
  piecerun r({wgen::word6, {"Hello", " world\r"}, {0, 1}, groups});
  EXPECT_EQ(r.pap(0), "\x05\x01");
  EXPECT_EQ(r.pap(8), "\x05\x01");
  EXPECT_EQ(r.sep(0), "\x8e\x02");
  EXPECT_EQ(r.chp(0), "");
  EXPECT_EQ(r.chp(6), "\x55\x01\x56\x01");
}

// Levels 2 and 5: a 16-bit table size; at level 5 the group flag is the
// high bit of a big-endian word.
TEST(WordPieces, OlderLevels) {
  piecerun two({wgen::word2, {"Hello", " ", "world\n"}, {0, 0, 1}, wgen::group(wgen::word2, std::string("\x11\x10\x00", 3))});
  EXPECT_EQ(two.text(12), "Hello world\n");
  EXPECT_EQ(two.pap(0), std::string("\x11\x10\x00", 3));
  piecerun five({wgen::mac5, {"Hello", " world\r"}, {0x4101, 0x8001},
                 wgen::group(wgen::mac5, "") + wgen::group(wgen::mac5, "\x41\x01\x05\x01")});
  EXPECT_EQ(five.text(12), "Hello world\r");
  EXPECT_EQ(five.chp(0), "\x41\x01");
  EXPECT_EQ(five.chp(6), "\x41\x01");
  EXPECT_EQ(five.pap(0), "\x05\x01");
}

// Tables of one piece, of less than one, a second table, a group that is
// not there, and positions in no piece: every lookup ends.
TEST(WordPieces, DamagedTables) {
  piecerun one({wgen::word6, {"one\r"}, {}, "", 16});
  EXPECT_EQ(wwpiececount(&one.w), 1);
  EXPECT_EQ(one.text(4), "one\r");
  piecerun none({wgen::word6, {"one\r"}, {}, "", 15});
  EXPECT_EQ(wwpiececount(&none.w), 0);
  EXPECT_EQ(wwcp2fc(&none.w, none.pos(2)), none.pos(2));
  EXPECT_EQ(none.pap(0), "<none>");
  // A second table after the first is not read.
  std::string second = "\x02" + wgen::val(wgen::word6, 16, 4) + std::string(16, '\x7f');
  piecerun two({wgen::word6, {"ab", "cd\r"}, {}, "", -1, second});
  EXPECT_EQ(wwpiececount(&two.w), 2);
  EXPECT_EQ(two.text(5), "abcd\r");
  // A piece whose group is not there keeps its text, with no lists.
  piecerun missing({wgen::word6, {"ab", "cd\r"}, {9, 0}});
  EXPECT_EQ(wwpiececount(&missing.w), 2);
  EXPECT_EQ(missing.text(5), "abcd\r");
  EXPECT_EQ(missing.chp(0), "");
  EXPECT_EQ(missing.pap(0), "");
  EXPECT_EQ(missing.sep(0), "");
  // The position before the text start takes the first piece's list.
  piecerun r({wgen::word6, {"ab", "cd\r"}, {0x55 << 1 | 0x100, 0}});
  EXPECT_EQ(r.chp(-1), "\x55\x01");
  // Positions past every piece and far before them end too.
  for (int32_t p : {0, 5, 1 << 20, -7, INT32_MAX - 2}) (void)wwcp2fc(&r.w, p);
  // A table said to be far longer than the input.
  piecerun huge({wgen::word6, {"ab\r"}, {}, "", 0x7FFFFFF0});
  (void)huge.text(3);
}

// The orders a fast save stores pieces in.
enum storedorder { textorder, lastfirst, shuffled };

// A fast-saved Word 6 document of many pieces of some words (at least
// size characters), a paragraph ending with every sixth, stored in text
// order, last first or shuffled, with a character run every 97
// characters, a paragraph run per paragraph and one section, the runs
// laid where their text is stored; or the same document saved whole. A
// bare one has a paragraph a piece, and no runs or sections.
std::vector<uint8_t> manypieces(int n, storedorder order, bool whole, size_t size = 40, bool bare = false) {
  bool props = !bare;
  static const char* const kwords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::vector<std::string> pieces;
  std::string all;
  for (int i = 0; i < n; i++) {
    std::string p;
    for (int k = 0; p.size() < size; k++) p += std::string(kwords[(i * 7 + k) % 8]) + " ";
    if (bare || i % 6 == 5 || i == n - 1) p += "\r";
    pieces.push_back(p);
    all += p;
  }
  wgen::w6spec d;
  d.text = {wgen::word6, pieces, !whole, 6000};
  if (order != lastfirst)
    for (int i = 0; i < n; i++) d.text.order.push_back(static_cast<size_t>(i));
  if (order == shuffled) std::shuffle(d.text.order.begin(), d.text.order.end(), std::mt19937(7));
  for (size_t at = 0; props && at < all.size(); at += 97) d.chps.push_back({static_cast<int32_t>(at), at % 2 ? "\x55\x01" : ""});
  int32_t from = 0;
  for (size_t at = 0; props && at < all.size(); ++at)
    if (all[at] == '\r') {
      d.paps.push_back({from, at % 3 ? "\x05\x01" : ""});
      from = static_cast<int32_t>(at + 1);
    }
  if (props) d.seds = {{0, std::string("\x8a\x01", 2)}};
  wgen::bytes s = props ? wgen::word6fast(d) : wgen::word6stream(d);
  return wwole(std::vector<uint8_t>(s.begin(), s.end()));
}

// The look-ups of a document of pieces stored in text order, last first
// or shuffled cost a bounded number of steps a piece beyond those of the
// same document saved whole: they are found by halving, never by a walk
// from the piece, run or section found last; so a tenfold document costs
// no more a piece than a tenth of it. The text is the whole one.
TEST(WordPieces, ManyPiecesInAnyOrder) {
  for (storedorder order : {textorder, lastfirst, shuffled}) {
    SCOPED_TRACE(order);
    double apiece[2];
    for (int k = 0; k < 2; k++) {
      int n = k ? 10000 : 1000;
      int64_t whole = 0, steps = 0;
      std::string text = wwpull(manypieces(n, textorder, true), true, &whole);
      ASSERT_GT(fixgen::words(text).size(), 30u * n);
      EXPECT_EQ(wwpull(manypieces(n, order, false), true, &steps), text);
      EXPECT_LE(steps - whole, int64_t{100} * n) << steps << " steps, " << whole << " saved whole";
      apiece[k] = static_cast<double>(steps) / n;
    }
    EXPECT_LE(apiece[1], 2 * apiece[0]) << apiece[0] << " steps a piece of 1,000, " << apiece[1] << " of 10,000";
  }
}

// Lists longer than their count byte or the paragraph buffer are cut at a
// sprm boundary.
TEST(WordPieces, LongListsAreCut) {
  std::string body;
  for (int i = 0; i < 200; i++) body += "\x55\x01";
  for (int i = 0; i < 300; i++) body += "\x05\x01";
  piecerun r({wgen::word6, {"ab\r"}, {1}, wgen::group(wgen::word6, body)});
  std::string c = r.chp(0), p = r.pap(0);
  EXPECT_EQ(c.size(), 254u);
  EXPECT_EQ(p.size(), 508u);
}

}  // namespace

namespace {

void save(const char* dir, const std::string& name, const std::string& bytes) {
  wwsave(dir, name, bytes.data(), bytes.size());
}

std::string compound(const std::string& stream) {
  std::vector<uint8_t> b(stream.begin(), stream.end());
  wgen::bytes f = dft::write({{"WordDocument", b}});
  return std::string(f.begin(), f.end());
}

// Fast-saved documents for the fuzz corpus and the cross-check script:
// "Hello world" from three pieces
// stored backwards, with single and grouped modifiers.
WW_SEEDS(WordPiecesSeeds) {
  std::string g6 = wgen::group(wgen::word6, std::string("\x55\x01\x05\x01\x8e\x02", 6));
  piecedoc w6{wgen::word6, {"Hello", " ", "world\r"}, {0x55 << 1 | 0x100, 0, 1}, g6};
  std::string s6 = stream(w6);
  s6.resize(6000, '\0');  // past the small-stream limit, for the other readers
  save(dir, "fast-word6.doc", compound(s6));
  piecedoc w2{wgen::word2, {"Hello", " ", "world\r\n"}, {0, 0, 1}, wgen::group(wgen::word2, std::string("\x05\x01", 2))};
  save(dir, "fast-word2.doc", stream(w2));
  piecedoc m5{wgen::mac5, {"Hello", " ", "world\r"}, {0x4101, 0, 0x8000}, wgen::group(wgen::mac5, std::string("\x05\x01", 2))};
  save(dir, "fast-mac5.doc", stream(m5));
  // Many short pieces stored last first: every look-up far from the last.
  std::vector<uint8_t> many = manypieces(3000, lastfirst, false, 1, true);
  save(dir, "pieces-3000-word6.doc", std::string(many.begin(), many.end()));
}

// A Far-East document: two bytes a character, the piece boundaries counted
// in characters. Fast-saved with its pieces stored backwards, it gives the
// text of its plain form, the double-byte character among the words.
wgen::bytes fareast(const std::vector<std::string>& pieces, bool complex) {
  wgen::kind k = wgen::word6;
  wgen::spec s;
  s.k = k;
  s.pieces = pieces;
  s.complex = complex;
  int64_t nchars = 0;
  for (const std::string& p : pieces) nchars += static_cast<int64_t>(p.size() / 2);
  if (complex) {
    std::string plc = wgen::val(k, 0, 4);
    int64_t cp = 0;
    for (const std::string& p : pieces) plc += wgen::val(k, static_cast<uint64_t>(cp += static_cast<int64_t>(p.size() / 2)), 4);
    int64_t at = static_cast<int64_t>(wgen::layoutof(k).header);
    std::vector<int64_t> fcs(pieces.size());
    for (size_t i = pieces.size(); i-- > 0;) fcs[i] = at, at += static_cast<int64_t>(pieces[i].size());
    for (size_t i = 0; i < pieces.size(); i++)
      plc += std::string(2, '\0') + wgen::val(k, static_cast<uint64_t>(fcs[i]), 4) + std::string(2, '\0');
    s.clx = "\x02" + wgen::val(k, plc.size(), 4) + plc;
  }
  wgen::bytes b = wgen::stream(s);
  b[0] = 0x97, b[1] = 0x80;  // the first Far-East identifier: Shift-JIS
  wgen::put(b, 0x34, static_cast<uint64_t>(nchars), 4, false);
  b.resize(6000, 0);
  return wwole(b);
}

std::string wide(const std::string& s) {
  std::string out;
  for (char c : s) out += std::string(1, c) + '\0';
  return out;
}

TEST(WordPieces, FarEastFastSaved) {
  const std::string kana = "\xa0\x82";  // Shift-JIS 82 A0, stored low byte first
  std::vector<std::string> pieces = {wide("Hello "), kana + wide(" wide"), wide(" world\r")};
  std::string plain = wwpull(fareast(pieces, false), true);
  std::string fast = wwpull(fareast(pieces, true), true);
  EXPECT_EQ(fast, plain);
  EXPECT_EQ(fixgen::words(plain), "hello\nwide\nworld\n") << plain;
  // The double-byte character: its two bytes, high first, in multi-byte
  // mode; the single-byte ones outside it.
  std::string com = comshow(wwpull(fareast(pieces, true), false));
  EXPECT_NE(com.find("[MBC 0] [MBC 1,1,0]82A0[MBC 0] "), std::string::npos) << com;
}

}  // namespace
