// The Word 6 full reader's text walk on generated documents: the text it
// writes and the zones it marks for hidden text, frames, tables, notes,
// headers and fields, paragraph numbers, date and time characters on a
// fixed clock, and the statuses of damaged tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "converters/formats/tests/fmttest.h"
#include "converters/formats/w6full.h"
#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"

namespace {

using ft::result;
using ft::zoned;
using wgen::w6spec;

// The fixed clock: Wednesday 4 March 2026, 14:07:00 unless a test moves it.
unsigned char gnow[8] = {3, 46, 3, 4, 14, 7, 0, 0};
int fixedclock(cxstate *, unsigned char *out) {
  std::memcpy(out, gnow, sizeof gnow);
  return 0;
}
cxstate *clockst() {
  cxstate *st = w6newst();
  static_cast<w6blk *>(st->w6blk)->clock = fixedclock;
  return st;
}

std::string str(const wgen::bytes &b) { return std::string(b.begin(), b.end()); }

result conv(const w6spec &d, const char *opts = "0") {
  return ft::runst(cvtword6st, clockst, str(wgen::word6doc(d)), {opts, true});
}

// Character runs that make every field character (19, 20, 21) and every
// character in specials special, the rest plain.
std::vector<wgen::w6run> specials(const std::string &text, const std::string &more = "") {
  std::vector<wgen::w6run> runs;
  int last = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int spec = c == 19 || c == 20 || c == 21 || more.find(c) != std::string::npos;
    if (spec != last) runs.push_back({static_cast<int32_t>(i), spec ? std::string("\x75\x01", 2) : ""});
    last = spec;
  }
  return runs;
}

w6spec plain(const std::string &text) {
  w6spec d;
  d.text.pieces = {text};
  return d;
}

const std::string kintable("\x18\x01", 2), krowend("\x18\x01\x19\x01", 4);

// An outline list of nine decimal levels starting at 1 with "." after
// levels 1 and 2; level 2 numbers its parents too.
std::string outline() {
  std::string o(212, '\0');
  for (int l = 0; l < 9; ++l) {
    o[16 * l + 10] = 1;  // start at 1
    if (l < 2) o[16 * l + 2] = 1;
  }
  o[16 * 1 + 3] = 0x04;  // fPrev
  o[148] = '.', o[149] = '.';
  return std::string("\x85\xd4", 2) + o;
}

// The generated samples give the words of the extractor, and the words
// they were written with (which other readers confirm: fixtures/word6.sh).
TEST(W6Walk, SamplesGiveTheExtractorsWords) {
  for (const wgen::w6sample &s : wgen::word6samples()) {
    SCOPED_TRACE(s.name);
    std::string doc = str(wgen::word6doc(s.doc));
    result full = ft::runst(cvtword6st, clockst, doc, {"0", true});
    result ext = ft::run(11, doc);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(ext.status, 0);
    EXPECT_EQ(fixgen::words(full.out), fixgen::words(s.text));
    EXPECT_EQ(fixgen::words(full.out), fixgen::words(ext.out));
  }
}

TEST(W6Walk, LineEndsAndCharacterRules) {
  w6spec ab = plain("A\rB\r");
  EXPECT_EQ(conv(ab, "0a").out, "A\r\nB\r\n");
  EXPECT_EQ(conv(ab, "0x").out, "A\nB\n");
  EXPECT_EQ(conv(ab, "0m").out, "A\rB\r");
  // A line feed inside a paragraph ends a line; 210 and 211 are letters of
  // the Windows sets (Ò and Ó, Т and У) and the curly quotes of the Mac one.
  w6spec d = plain("x\ny\xa0\xd2\xd3\x80\x1e\t\x0b\r");
  result r = conv(d);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x\r\ny \xd2\xd3\x80-\t\r\n\r\n");
  wgen::bytes mac = wgen::word6stream(d);
  wgen::put(mac, 20, 256, 2, false);
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(mac.begin(), mac.end())}});
  r = ft::runst(cvtword6st, clockst, std::string(f.begin(), f.end()), {"0", true});
  EXPECT_EQ(r.out, "x\r\ny \x93\x94\x80-\t\r\n\r\n");
}

// A Far-East edition's document keeps every character in two bytes, low
// first, also where its product code names no double-byte set; both the
// text extractor and the full reader read it so, plain or fast-saved. A
// character whose high byte leads no double-byte character is its low
// byte.
TEST(W6Walk, TwoByteTextOfAFarEastEdition) {
  using wgen::twobyte;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex);
    w6spec d;
    d.text.pieces = {twobyte("Thanks for the "), twobyte("client") + std::string("\x92\x10", 2) + twobyte("s visit\r")};
    d.text.complex = complex;
    wgen::bytes b = wgen::word6stream(d);
    wgen::fareast(b, d.text);
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
    std::string doc(f.begin(), f.end());
    result full = ft::runst(cvtword6st, clockst, doc, {"0", true});
    result ext = ft::run(11, doc);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out, "Thanks for the client\x92s visit\r\n");
    EXPECT_EQ(ext.status, 0);
    EXPECT_EQ(ext.out, "Thanks for the client\x92s visit\r\n");
  }
}

// The text of a Cyrillic (1251) and of a Czech (1250) document, as their
// fonts' character sets have it, is written byte for byte by both readers:
// no byte of theirs is taken for a quote.
TEST(W6Walk, CyrillicAndCzechTextStaysAsItIs) {
  struct {
    const char *name;
    int charset;
    std::string text;
  } cases[] = {
      {"cyrillic", 204, "\xd2\xe5\xf1\xf2 \xd3\xd2\xc2\xc5\xd0\xc6\xc4\xc5\xcd\xce \xab\xe4\xe0\xbb"},
      {"czech", 238, "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2 \xd2\xd3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    w6spec d = plain(c.text + "\r");
    wgen::bytes b = wgen::word6stream(d);
    wgen::attach(b, wgen::word6, wgen::fontfield(wgen::word6), wgen::fonttable(wgen::word6, {{"Text", 0, c.charset}}));
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
    std::string doc(f.begin(), f.end());
    result full = ft::runst(cvtword6st, clockst, doc, {"0", true});
    EXPECT_EQ(full.out, c.text + "\r\n");
    EXPECT_EQ(ft::run(11, doc).out, c.text + "\r\n");
  }
}

TEST(W6Walk, ZonesOfPropertiesAndStories) {
  struct {
    const char *name;
    w6spec doc;
    std::string out, zones;
  } cases[] = {
      {"a hidden run", [] {
         w6spec d = plain("ab hid cd\r");
         d.chps = {{0, ""}, {3, "\x5c\x01"}, {6, ""}};
         return d;
       }(), "ab hid cd\r\n", "0{ab }9{hid}0{ cd\r\n}"},
      {"deleted text", [] {
         w6spec d = plain("ab gone cd\r");
         d.chps = {{0, ""}, {3, "\x41\x01"}, {8, ""}};
         return d;
       }(), "ab cd\r\n", "0{ab cd\r\n}"},
      {"two framed paragraphs at one position", [] {
         w6spec d = plain("a\rb\rc\rd\r");
         d.paps = {{0, ""}, {2, "\x1a\x10\x00"}, {4, "\x1a\x10\x00"}, {6, ""}};
         return d;
       }(), "a\r\nb\r\nc\r\nd\r\n", "0{a\r\n}4{b\r\nc\r\n}0{d\r\n}"},
      {"a different frame position", [] {
         w6spec d = plain("a\rb\rc\r");
         d.paps = {{0, "\x1a\x10\x00"}, {2, "\x1a\x20\x00"}, {4, ""}};
         return d;
       }(), "a\r\nb\r\nc\r\n", "4{a\r\n}4{b\r\n}0{c\r\n}"},
      {"a table of two rows of one layout", [] {
         w6spec d = plain("a\x07" "b\x07\x07" "c\x07" "d\x07\x07" "e\r");
         d.paps = {{0, kintable}, {4, krowend}, {5, kintable}, {9, krowend}, {10, ""}};
         return d;
       }(), "a b  c d  e\r\n", "10{a }10{b }10{ c }10{d }10{ }0{e\r\n}"},
      {"rows of two layouts", [] {
         w6spec d = plain("a\x07\x07" "b\x07\x07" "e\r");
         d.paps = {{0, kintable}, {2, krowend}, {3, kintable}, {5, krowend + "\xb6\x01\x00"}, {6, ""}};
         return d;
       }(), "a  b  e\r\n", "10{a }10{ }10{b }10{ }0{e\r\n}"},
      {"a footnote", [] {
         w6spec d = plain("a\x02" "b\r" "\x02 note\r");
         d.ccpftn = 7;
         d.chps = specials("a\x02" "b\r" "\x02 note\r", "\x02");
         d.fndref = {1, 4};
         d.fndtxt = {0, 7};
         return d;
       }(), "ab note\r\n", "0{ab}3{ note}0{\r\n}"},
      {"a note reference without note tables", [] {
         w6spec d = plain("a\x02" "b\r");
         d.chps = specials("a\x02" "b\r", "\x02");
         return d;
       }(), "ab\r\n", "0{ab\r\n}"},
      {"a header and a footer", [] {
         w6spec d = plain("body\rHead\rFoot\r");
         d.ccphdd = 10;
         d.seds = {{0, std::string("\x99\x05", 2)}};
         d.hdd = {0, 5, 10, 10};
         return d;
       }(), "Head\r\nFoot\r\nbody\r\n", "1{Head}0{\r\n}2{Foot}0{\r\nbody\r\n}"},
      {"a section without SEPX", [] {
         w6spec d = plain("body\r");
         d.seds = {{0, std::nullopt}};
         return d;
       }(), "body\r\n", "0{body\r\n}"},
      {"outline numbers", [] {
         w6spec d = plain("x\ra\rb\rc\r");
         d.seds = {{0, outline()}};
         d.paps = {{0, ""}, {2, "\x0d\x01"}, {4, "\x0d\x02"}, {6, "\x0d\x02"}};
         return d;
       }(), "x\r\n1.a\r\n1.1.b\r\n1.2.c\r\n", "0{x\r\n1.a\r\n1.1.b\r\n1.2.c\r\n}"},
      {"date and time characters", [] {
         w6spec d = plain("\x1e\x0b\r");
         d.chps = {{0, "\x75\x01"}, {2, ""}};
         return d;
       }(), "3/4/26 14:07 \r\n", "0{3/4/26 14:07 \r\n}"},
      {"a symbol", [] {
         w6spec d = plain("(\r");
         d.chps = {{0, std::string("\x4a\x03\x00\x00\xb7", 5)}, {1, ""}};
         return d;
       }(), "\xb7\r\n", "0{\xb7\r\n}"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    result r = conv(c.doc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(zoned(r), c.zones);
    EXPECT_EQ(r.files, (std::vector<std::string>{"in.doc", "out.txt", "zones.txt"}));
  }
}

TEST(W6Walk, Fields) {
  struct {
    const char *name;
    std::string text, out, zones;
  } cases[] = {
      {"TOC with a result", "a\x13TOC \x14" "Entry\r\x15" "b\r", "aEntryb\r\n", "0{a}6{Entry}0{b\r\n}"},
      {"GOTOBUTTON", "\x13 GOTOBUTTON target Click here\x14res\x15\r", "Click here\r\n", "0{Click here\r\n}"},
      {"INDEX", "\x13index \\c\x14" "i 1\r\x15\r", "i 1\r\n", "7{i 1}0{\r\n}"},
      {"TOA", "\x13TOA\x14t\r\x15\r", "t\r\n", "8{t}0{\r\n}"},
      {"another field's result", "\x13PAGE\x14" "3\x15\r", "3\r\n", "0{3\r\n}"},
      {"nested fields", "\x13PAGE\x14<\x13PAGE\x14" "4\x15>\x15\r", "<4>\r\n", "0{<4>\r\n}"},
      {"no separator", "a\x13INDEX\x15\x13TOC\x15\x13PAGE\x15" "b\r", "ab\r\n", "0{a}0{b\r\n}"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    w6spec d = plain(c.text);
    d.chps = specials(c.text);
    result r = conv(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(zoned(r), c.zones);
  }
}

TEST(W6Walk, DatesAndNumberTexts) {
  char out[60];
  unsigned char midnight[8] = {3, 46, 3, 4, 0, 7, 0, 0}, y2000[8] = {6, 20, 1, 1, 9, 5, 0, 0};
  struct {
    const char *picture;
    const unsigned char *now;
    const char *want;
  } dates[] = {
      {"2/1/5 ", gnow, "3/4/26 "},   {"7:9 ", gnow, "14:07 "},         {"7:9 ", midnight, "12:07 "},
      {"5 ", y2000, "0 "},           {"6,3 1,4 ", gnow, "Wednesday,March 4,2026 "},
      {"$6 %1 $3", gnow, "Wed 04 Mar"}, {"8 0", gnow, "2 pm"},         {"8 0", midnight, "12 am"},
  };
  for (auto &c : dates) {
    w6datefmt(c.picture, out, sizeof out, c.now);
    EXPECT_STREQ(out, c.want) << c.picture;
  }
  // A long picture is cut at the buffer less 9.
  w6datefmt(std::string(100, '6').c_str(), out, sizeof out, gnow);
  EXPECT_LE(std::strlen(out), 60u);
  char num[64];
  struct {
    int32_t n;
    int nfc;
    const char *want;
  } nums[] = {{28, 3, "BB"}, {53, 4, "aaa"}, {12, 5, "12th"}, {22, 5, "22nd"}, {11, 5, "11th"}, {1994, 1, "MCMXCIV"},
              {49, 2, "xlix"}, {0, 1, ""},    {-3, 3, ""},    {65537, 0, "1"},  {7, 9, ""}};
  for (auto &c : nums) {
    w6numtext(c.n, c.nfc, num);
    EXPECT_STREQ(num, c.want) << c.n << " " << c.nfc;
  }
  // Huge counters give bounded texts.
  for (int nfc : {1, 2, 3, 4}) {
    w6numtext(1000000000, nfc, num);
    EXPECT_EQ(std::strlen(num), 63u) << nfc;
  }
}

TEST(W6Walk, DamagedTablesEndWithAStatus) {
  auto patched = [](w6spec d, size_t at, uint32_t v) {
    wgen::bytes s = wgen::word6stream(d);
    wgen::put(s, at, v, 4, false);
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
    return std::string(f.begin(), f.end());
  };
  w6spec runs = plain("ab hid cd\r");
  runs.chps = {{0, ""}, {3, "\x5c\x01"}, {6, ""}};
  runs.paps = {{0, "\x05\x01"}};
  runs.seds = {{0, std::string("\x99\x00", 2)}};
  wgen::bytes s = wgen::word6stream(runs);
  auto field = [&](size_t at) { return static_cast<uint32_t>(s[at] | s[at + 1] << 8 | s[at + 2] << 16 | s[at + 3] << 24); };
  w6spec fast;
  fast.text = {wgen::word6, {"Hello\r", "World\r"}, true};
  w6spec noend = plain("\x13TOC \x14" "abc\r");
  noend.chps = specials(noend.text.pieces[0]);
  struct {
    const char *name;
    std::string doc;
    int status;
  } cases[] = {
      {"character bin table past the stream", patched(runs, 184, 0x7FFFFF00), CX_WARN},
      // A page or SEPX that a table places past the stream is absent, and
      // the properties it held are lost: damage.
      {"paragraph page past the stream", patched(runs, field(192) + 8, 0x00FF00FF), CX_WARN},
      {"a SEPX past the stream", patched(runs, field(136) + 8 + 2, 0x7FFFFFF0), CX_WARN},
      {"main text past the stream", patched(runs, 52, 0x10000), CX_WARN},
      {"a field with no end", str(wgen::word6doc(noend)), CX_WARN},
      {"a position past the last piece", patched(fast, 52, 13), CX_WARN},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    result r = ft::runst(cvtword6st, clockst, c.doc, {"0", true});
    EXPECT_EQ(r.status, c.status);
    for (const std::string &f : r.files) EXPECT_TRUE(f == "in.doc" || f == "out.txt" || f == "zones.txt") << f;
  }
  // A position past the last piece has no text: none is looked for
  // through the last piece.
  EXPECT_EQ(ft::runst(cvtword6st, clockst, patched(fast, 52, 13), {"0", true}).out, "Hello\r\nWorld\r\n");
  // A page that claims 255 runs is read within its 512 bytes.
  wgen::bytes big = wgen::word6stream(runs);
  size_t pageno = static_cast<size_t>(big[field(184) + 8] | big[field(184) + 9] << 8);
  big[pageno * 512 + 511] = 255;
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(big.begin(), big.end())}});
  result r = ft::runst(cvtword6st, clockst, std::string(f.begin(), f.end()), {"0", true});
  EXPECT_TRUE(r.status == CX_OK || r.status == CX_WARN) << r.status;
}

// Every walk ends within the stream, whatever lengths a damaged header or
// table names: counted in steps (positions walked), not time. A main text
// of two thousand million characters past the last piece, or in a file that
// is not fast-saved, and a footnote as long, each take no more steps than
// the stream has bytes, and give the text the stream holds; so does a
// stored range that starts far before the stream.
int64_t gsteps;
cxstate *countst() {
  cxstate *st = clockst();
  gsteps = 0;
  st->sb->steps = &gsteps;
  return st;
}

TEST(W6Walk, WalksEndWithinTheStream) {
  auto patched = [](w6spec d, std::vector<std::pair<size_t, uint32_t>> p) {
    wgen::bytes s = wgen::word6stream(d);
    for (auto [at, v] : p) wgen::put(s, at, v, 4, false);
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
    return std::string(f.begin(), f.end());
  };
  auto field = [](const w6spec &d, size_t at) {
    wgen::bytes s = wgen::word6stream(d);
    return static_cast<uint32_t>(s[at] | s[at + 1] << 8 | s[at + 2] << 16 | s[at + 3] << 24);
  };
  w6spec fast;
  fast.text = {wgen::word6, {"Hello\r", "World\r"}, true};
  // The last piece's descriptor: after the Clx's group (3 + its length)
  // and table header (5), the 3 CPs and the first descriptor.
  uint32_t clx = field(fast, 352);
  wgen::bytes fs = wgen::word6stream(fast);
  size_t lastpcd = clx + 3 + fs[clx + 1] + 5 + 12 + 8;
  w6spec note = plain("a\x02" "b\r");
  note.chps = specials(note.text.pieces[0], "\x02");
  note.fndref = {1, 2};
  note.fndtxt = {0, 0x7FFF0000};
  const uint32_t huge = 0x7FFFF000;
  struct {
    const char *name;
    std::string doc;
    int status;
    std::string out;
  } cases[] = {
      {"the last piece lost, the main text past it", patched(fast, {{lastpcd + 2, 0x7000000}, {52, huge}}),
       CX_WARN, "Hello\r\n"},
      {"the main text past the pieces", patched(fast, {{52, huge}}), CX_WARN, "Hello\r\nWorld\r\n"},
      {"a plain file's main text past fcMac", patched(plain("Hello\r"), {{52, huge}}), CX_WARN, "Hello\r\n"},
      {"a footnote past the stream", patched(note, {}), CX_OK, "ab\r\n"},
      // The stored range of a Clx past the stream, from an fcMin far below
      // 0: no byte of it (nor of the header) can be text.
      {"a stored range from below the stream", patched(fast, {{24, 0xFE000200}, {356, 0x7FFFFFFF}}), CX_WARN, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    result r = ft::runst(cvtword6st, countst, c.doc, {"0", true});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (!c.out.empty()) {
      EXPECT_GT(gsteps, 0);
    }
    EXPECT_LT(gsteps, 4 * static_cast<int64_t>(c.doc.size()));
  }
}

}  // namespace

namespace {

// The words of the full reader's text and of the extractor's: the same,
// each once.
void samewords(const std::string &doc, const std::string &want) {
  result full = ft::runst(cvtword6st, clockst, doc, {"0", true});
  result ext = ft::run(11, doc);
  EXPECT_EQ(fixgen::words(full.out), fixgen::words(want));
  EXPECT_EQ(fixgen::words(ext.out), fixgen::words(want));
  EXPECT_EQ(full.out.find_first_of(std::string("\x00\x01\x02\x05\x1b", 5)), std::string::npos) << full.out;
}

// A header table whose first span lies below its story (in the main text
// or the notes) places none of the story: the story is written whole after
// the main text, no text is read twice, and the document is damaged. A
// note text table that starts below its story, or whose spans
// fall back (two notes of one span), places none of the note story: the
// story is written after the main text, and the document is damaged. A
// note reference on a letter keeps the letter, and the word it stands in
// whole: the note follows the word.
TEST(W6Walk, NotesAndHeadersAreReadOnceInTheirStories) {
  auto note = [](const std::string &main, const std::string &notes, std::vector<int32_t> ref,
                 std::vector<int32_t> txt, const std::string &special) {
    w6spec d = plain(main + notes);
    d.ccpftn = static_cast<int32_t>(notes.size());
    d.chps = specials(main + notes, special);
    d.fndref = ref;
    d.fndtxt = txt;
    return d;
  };
  auto header = [](std::vector<int32_t> hdd) {
    w6spec d = plain("body\rHead\rFoot\r");
    d.ccphdd = 10;
    d.seds = {{0, std::string("\x99\x05", 2)}};
    d.hdd = hdd;
    return d;
  };
  struct {
    const char *name;
    w6spec doc;
    int status;
    std::string out;
  } cases[] = {
      {"a note span below its story", note("one\x02 two\r", "\x02 note\r", {3, 9}, {-9, 7}, "\x02"), CX_WARN,
       "one two\r\n note\r\n"},
      {"a note span far below the text", note("one\x02 two\r", "\x02 note\r", {3, 9}, {-2000000000, 7}, "\x02"),
       CX_WARN, "one two\r\n note\r\n"},
      {"two notes of one span", note("a\x02 b\x02 c\x02\r", "\x02 note\r", {1, 4, 7, 9}, {0, 7, 0, 7}, "\x02"),
       CX_WARN, "a b c\r\n note\r\n"},
      {"a header span below its story", header({-10, 5, 10, 10}), CX_WARN, "body\r\nHead\r\nFoot\r\n"},
      {"a header span far below the text", header({-2000000000, 10, 10, 10}), CX_WARN,
       "body\r\nHead\r\nFoot\r\n"},
      {"a note reference on a letter", note("Member\r", "\x02 n\r", {4, 7}, {0, 4}, ""), CX_OK, "Member n\r\n"},
      {"a note reference inside a word", note("Member\r", "\x02 n\r", {3, 7}, {0, 4}, ""), CX_OK,
       "Member n\r\n"},
      {"a note reference on an author's mark", note("one* two\r", "* note\r", {3, 9}, {0, 7}, ""), CX_OK,
       "one* note two\r\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    result r = conv(c.doc);
    EXPECT_EQ(r.status, c.status);
    std::string want = c.out;
    // The automatic number mark is no character of the text.
    want.erase(std::remove(want.begin(), want.end(), '\x02'), want.end());
    EXPECT_EQ(r.out, want);
  }
}

// No control byte reaches the text, ESC above all: not from a name (a
// font's, a bookmark's, a style's, a field's argument, which the reader
// never writes), nor from a paragraph number's text, a symbol or the trail
// byte of a double-byte character, which it writes. Every word is kept, as
// the extractor keeps it.
TEST(W6Walk, NoControlByteReachesTheText) {
  const std::string esc("\x1b"), words = "alpha beta\r";
  auto stream = [&](const std::string &text, auto &&edit) {
    w6spec d = plain(text);
    d.chps = specials(text);
    edit(d);
    wgen::bytes b = wgen::word6stream(d);
    return b;
  };
  auto file = [](const wgen::bytes &b) {
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
    return std::string(f.begin(), f.end());
  };
  auto none = [](w6spec &) {};
  {
    SCOPED_TRACE("a font name");
    wgen::bytes b = stream(words, none);
    wgen::attach(b, wgen::word6, wgen::fontfield(wgen::word6), wgen::fonttable(wgen::word6, {{"Ar" + esc + "al"}}));
    samewords(file(b), words);
  }
  {
    SCOPED_TRACE("a bookmark name");
    wgen::bytes b = stream(words, none);
    std::string names = std::string("\x0a\x00\x04", 3) + "a" + esc + "b" + "c";
    wgen::attach(b, wgen::word6, 264, names);
    wgen::attach(b, wgen::word6, 272, wgen::w6g::cps({0, 5}) + std::string(4, '\0'));
    wgen::attach(b, wgen::word6, 280, wgen::w6g::cps({5, 10}));
    samewords(file(b), words);
  }
  {
    SCOPED_TRACE("a style name");
    wgen::bytes b = stream(words, none);
    size_t stsh = static_cast<size_t>(b[96] | b[97] << 8 | b[98] << 16);
    for (size_t i = stsh; i + 6 <= b.size(); ++i)
      if (std::string(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i) + 6) == "Normal")
        b[i + 2] = 0x1b;
    samewords(file(b), words);
  }
  for (const std::string &code : {"INCLUDE a" + esc + "b", " GOTOBUTTON t" + esc + "u alpha" + esc + "beta"}) {
    SCOPED_TRACE(code);
    std::string text = "\x13" + code + "\x14" + "alpha beta\x15\r";
    bool go = code.find("GOTO") != std::string::npos;
    result r = ft::runst(cvtword6st, clockst, file(stream(text, none)), {"0", true});
    EXPECT_EQ(r.status, CX_OK);
    EXPECT_EQ(r.out, go ? "alphabeta\r\n" : "alpha beta\r\n");
  }
  {
    SCOPED_TRACE("a number text and a symbol");
    std::string o = outline();
    o[2 + 148] = 0x1b, o[2 + 149] = 0x02;  // the text after levels 1 and 2
    wgen::bytes b = stream("x\ra(\r", [&](w6spec &d) {
      d.seds = {{0, o}};
      d.paps = {{0, ""}, {2, "\x0d\x02"}};
      d.chps = {{0, ""}, {3, std::string("\x4a\x03\x00\x00\x1b", 5)}, {4, ""}};
    });
    result r = ft::runst(cvtword6st, clockst, file(b), {"0", true});
    EXPECT_EQ(r.status, CX_OK);
    EXPECT_EQ(r.out, "x\r\n01a\r\n");
  }
}

// The trail byte of a double-byte character below 32 is dropped, as the
// extractor drops it; the lead byte stays.
TEST(W6Walk, ControlTrailBytesOfTwoByteText) {
  w6spec d;
  d.text.pieces = {wgen::twobyte("ab ") + std::string("\x02\x9d\x05\xa7", 4) + wgen::twobyte(" cd\r")};
  wgen::bytes b = wgen::word6stream(d);
  wgen::fareast(b, d.text);
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
  std::string doc(f.begin(), f.end());
  result full = ft::runst(cvtword6st, clockst, doc, {"0", true});
  EXPECT_EQ(full.status, CX_OK);
  EXPECT_EQ(full.out, "ab \x9d\xa7 cd\r\n");
  EXPECT_EQ(ft::run(11, doc).out, full.out);
}

// A byte 0xA0 of a double-byte character, its trail or its lead (as GBK
// and the Korean set have them), is half of the character, never a
// no-break space: both readers keep it.
TEST(W6Walk, HalvesOfTwoByteTextAtA0StayAsTheyAre) {
  w6spec d;
  d.text.pieces = {wgen::twobyte("ab ") + std::string("\xa0\x81\x41\xa0\xa0\xb0", 6) + wgen::twobyte(" cd\r")};
  wgen::bytes b = wgen::word6stream(d);
  wgen::fareast(b, d.text);
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
  std::string doc(f.begin(), f.end());
  result full = ft::runst(cvtword6st, clockst, doc, {"0", true}), ext = ft::run(11, doc);
  EXPECT_EQ(ext.status, CX_OK);
  EXPECT_EQ(ext.out, "ab \x81\xa0\xa0\x41\xb0\xa0 cd\r\n");
  EXPECT_EQ(full.out, ext.out);
}

// A fast-saved document of n pieces with a paragraph run and a character
// run of each piece, stored in text order, last first or shuffled: every
// lookup finds its piece and run in one search, and a window of the stream
// read anywhere costs its own sectors, not a walk of the stream's chain
// from its first; so the steps of both readers (the extractor's are those
// of the chains) grow with the text, whatever the order, and a tenfold
// text costs no more a piece than a tenth of it.
TEST(W6Walk, PiecesInAnyOrderTakeStepsOfTheText) {
  enum { text, reversed, shuffled };
  auto doc = [](int n, int order, std::string *all) {
    w6spec d;
    d.text.k = wgen::word6;
    d.text.complex = true;
    int32_t cp = 0;
    for (int i = 0; i < n; ++i) {
      std::string p = "w" + std::to_string(i) + (i % 10 == 9 ? "\r" : " ");
      d.text.pieces.push_back(p);
      *all += p;
      d.chps.push_back({cp, i % 2 ? std::string("\x55\x01", 2) : ""});
      if (i % 10 == 0) d.paps.push_back({cp, ""});
      cp += static_cast<int32_t>(p.size());
    }
    if (order != reversed)
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) d.text.order.push_back(i);
    if (order == shuffled) std::shuffle(d.text.order.begin(), d.text.order.end(), std::mt19937(7));
    d.runsperpage = 8;
    wgen::bytes s = wgen::word6fast(d);
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
    return std::string(f.begin(), f.end());
  };
  for (bool full : {false, true}) {
    for (int order : {text, reversed, shuffled}) {
      SCOPED_TRACE(std::string(full ? "full reader, " : "extractor, ") + "order " + std::to_string(order));
      double apiece[2];
      for (int k = 0; k < 2; ++k) {
        int n = k ? 10000 : 1000;
        std::string all;
        result r = ft::runst(cvtword6st, countst, doc(n, order, &all), {"0", full});
        EXPECT_EQ(r.status, CX_OK);
        EXPECT_EQ(fixgen::words(r.out), fixgen::words(all));
        EXPECT_LT(gsteps, 4 * static_cast<int64_t>(all.size()));
        apiece[k] = static_cast<double>(gsteps) / n;
      }
      EXPECT_LE(apiece[1], 2 * apiece[0]) << apiece[0] << " steps a piece of 1,000, " << apiece[1] << " of 10,000";
    }
  }
}

// Paragraphs whose default tab stops lie a twip apart cost both readers
// no more a paragraph in a tenfold document than in a tenth of it, and
// give every word.
TEST(W6Walk, ParagraphsOfATinyTabWidthTakeStepsOfTheText) {
  static const char *const kwords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full reader" : "extractor");
    double apara[2];
    for (int k = 0; k < 2; ++k) {
      int n = k ? 10000 : 1000;
      w6spec d;
      std::string text;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < 8; ++j) text += std::string(kwords[(i + j) % 8]) + (j < 7 ? " " : "\r");
      d.text = {wgen::word6, {text}, false, 6000};
      wgen::bytes s = wgen::word6stream(d);
      wgen::deftabwidth(s, 1);
      dft::bytes f = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
      result r = ft::runst(cvtword6st, countst, std::string(f.begin(), f.end()), {"0", full});
      EXPECT_EQ(r.status, CX_OK);
      EXPECT_EQ(fixgen::words(r.out), fixgen::words(text));
      apara[k] = static_cast<double>(gsteps + 1) / n;
    }
    EXPECT_LE(apara[1], 2 * apara[0]) << apara[0] << " steps a paragraph of 1,000, " << apara[1] << " of 10,000";
  }
}

}  // namespace
