// Word documents of every level pulled through the framework as plain text:
// the words come back in order, the version is taken from the signature,
// and what the reader cannot or must not read ends the pull at once.
#include <gtest/gtest.h>

#include <string>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/ww.h"

namespace {

struct WordPull : ::testing::Test {
  void SetUp() override { rdrregister(); }
};

// The framework finds only level 6 (format 49) by itself; the plain files
// of levels 1-5 come as text (1) or as format 44, so their pulls run the
// reader's entry in place of those formats' readers.
std::string pulled(const wgen::bytes& doc, int len = 777) {
  cvreaderscope text(1, wwrmain), w12(44, wwrmain);
  cvtesthost host(std::string(doc.begin(), doc.end()));
  return cvpullall(host.open(), len, true);
}

// The words of a pulled text, lower-cased, one a line.
std::string words(const std::string& s) { return fixgen::words(s); }

// The paragraph mark of each kind of file.
char mark(wgen::kind k) { return k == wgen::word1 || k == wgen::word2 ? '\n' : '\r'; }

TEST_F(WordPull, EveryLevelGivesItsWords) {
  struct Case {
    wgen::kind k;
    size_t padto;
    bool level5 = false;  // a Mac Word 5 file with fast-save information
  } cases[] = {{wgen::word1, 0}, {wgen::word2, 0}, {wgen::mac3, 0}, {wgen::mac5, 0},
               {wgen::mac5, 0, true}, {wgen::word6, 0}, {wgen::word6, 6000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.k));
    char m = mark(c.k);
    std::string text = std::string("Hello world") + m + "second\tpara here" + m + "last" + m;
    wgen::spec s;
    s.k = c.k;
    s.pieces = {text};
    s.padto = c.padto;
    wgen::bytes doc = wgen::make(s);
    if (c.level5) wgen::maclevel5(doc);
    std::string got = pulled(doc);
    EXPECT_EQ(words(got), "hello\nworld\nsecond\npara\nhere\nlast\n") << got;
  }
}

// Level 2 ends paragraphs with 10; the 13 before it is no mark and no text.
// Inside level-6 text a 10 is no mark either, but a line end all the same.
TEST_F(WordPull, MarksOfTheLevel) {
  wgen::spec s;
  s.k = wgen::word2;
  s.pieces = {"A\r\nB\r\n"};
  EXPECT_EQ(words(pulled(wgen::make(s))), "a\nb\n");
  s.k = wgen::word6;
  s.pieces = {"A\nB\rC\r"};
  std::string got = pulled(wgen::make(s));
  EXPECT_EQ(words(got), "a\nb\nc\n");
  EXPECT_EQ(got.substr(0, 4), "A\r\nB") << got;
}

// Special characters: cell mark 7 and page mark 12 end words, field marks
// (19-21) that are not marked special and other controls are characters
// of the code page that part words ('_' in the plain text, which has no
// form for them), 30 is a hyphen that does not break, 160 a blank, and NUL
// writes nothing.
TEST_F(WordPull, SpecialCharacters) {
  wgen::spec s;
  s.k = wgen::word6;
  s.pieces = {std::string("a\x07" "b\x0c" "c\x13" "d\x14" "e\x15" "f\x1e" "g\xa0" "h\x01" "i\x00" "j\r", 21)};
  std::string got = pulled(wgen::make(s));
  EXPECT_EQ(words(got), "a\nb\nc\nd\ne\nf\ng\nh\nij\n") << got;
  EXPECT_NE(got.find("c_d_e_f-g h_ij"), std::string::npos) << got;
}

// Fast-saved documents: the pieces are stored last first, so only the
// piece table puts the words in order; they come back as the words of the
// same text saved plainly.
TEST_F(WordPull, FastSavedInTextOrder) {
  struct Case {
    wgen::kind k;
    std::vector<std::string> pieces;
  } cases[] = {{wgen::word6, {"Hello", " ", "world\r"}},
               {wgen::word2, {"Hello", " ", "world\n"}},
               {wgen::word6, {"one par", "a two\rthree\r"}},  // a boundary inside a paragraph
               {wgen::mac5, {"Hello", " world\r"}},
               {wgen::word6, {"only piece\r"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.k));
    wgen::spec s;
    s.k = c.k;
    s.pieces = c.pieces;
    s.complex = true;
    std::string fast = words(pulled(wgen::make(s)));
    s.complex = false;
    std::string plain = words(pulled(wgen::make(s)));
    EXPECT_EQ(fast, plain);
    EXPECT_NE(fast, "");
  }
  // The same at level 5 (the Mac Word 5 layout with fast-save information).
  wgen::spec s;
  s.k = wgen::mac5;
  s.pieces = {"Hello", " world\r"};
  for (bool complex : {true, false}) {
    s.complex = complex;
    wgen::bytes b5 = wgen::make(s);
    wgen::maclevel5(b5);
    EXPECT_EQ(words(pulled(b5)), "hello\nworld\n") << complex;
  }
  // A level-1 file with the complex flag and no Clx is read as it stands.
  s = {};
  s.k = wgen::word1;
  s.pieces = {"Hello world\n"};
  wgen::bytes b = wgen::make(s);
  b[10] |= 0x04;
  EXPECT_EQ(words(pulled(b)), "hello\nworld\n");
}

// A later version's stream under the same name is refused, as is an
// encrypted document of level 2 or 6 (but not of level 1, which has no
// such bit).
TEST_F(WordPull, RefusedIdentifiersAndEncryption) {
  wgen::spec s;
  s.k = wgen::word6;
  s.pieces = {"secret words\r"};
  wgen::bytes b = wgen::stream(s);
  b[0] = 0xEC;  // the identifier of the next version
  EXPECT_EQ(pulled(dft::write({{"WordDocument", b}})), "<fail>");

  for (wgen::kind k : {wgen::word1, wgen::word2, wgen::word6}) {
    s.k = k;
    s.pieces = {std::string("secret words") + mark(k)};
    b = wgen::stream(s);
    b[11] |= 0x01;
    wgen::bytes doc = k == wgen::word6 ? dft::write({{"WordDocument", b}}) : b;
    std::string got = pulled(doc);
    if (k == wgen::word1)
      EXPECT_EQ(words(got), "secret\nwords\n");
    else
      EXPECT_EQ(got, "<fail>");
  }
}

// Damaged files end at once with a status or with what text there is.
TEST_F(WordPull, DamagedInput) {
  wgen::spec s;
  s.k = wgen::word2;
  s.pieces = {"some text here\n"};
  wgen::bytes good = wgen::make(s);
  for (size_t cut : {2u, 11u, 40u, 200u, 390u}) {
    wgen::bytes b(good.begin(), good.begin() + cut);
    (void)pulled(b);  // no hang, no fault under the sanitizers
  }
  // A Word 6 stream cut inside its header, or its text, ends the pull too.
  s.k = wgen::word6;
  s.pieces = {"some text here\r"};
  wgen::bytes w6 = wgen::stream(s);
  for (size_t cut : {3u, 30u, 520u}) {
    wgen::bytes b(w6.begin(), w6.begin() + cut);
    (void)pulled(dft::write({{"WordDocument", b}}));
  }
  // A text length far past the end of the file stops at the end.
  wgen::bytes b = good;
  wgen::put(b, 0x34, 0x7FFFFF00, 4, false);
  EXPECT_EQ(words(pulled(b)), "some\ntext\nhere\n");
  // Tables placed past the end count as absent.
  b = good;
  wgen::put(b, 274, 0x10000000, 4, false);
  wgen::put(b, 278, 0xFFFF, 2, false);
  EXPECT_EQ(words(pulled(b)), "some\ntext\nhere\n");
}

}  // namespace

namespace {

// Characters 128-255 in the document's code page unless their run names a
// character set of its own.
TEST_F(WordPull, CodePagesOfCharacters) {
  wgen::w6spec d;
  d.text = {wgen::word6, {"caf\xe9 na\xefve\r"}, false, 6000};
  d.chps = {{0, ""}, {5, std::string("\x49\x00\x00\x01", 4)}, {10, ""}};  // "na\xefve" in set 256
  std::string com = comshow(wwpull(wgen::word6doc(d), false));
  // The run with its own set writes its character in that set's code page.
  EXPECT_NE(com.find("caf[XCS 819,E9]"), std::string::npos) << com;
  EXPECT_NE(com.find("na[XCS 9999,EF]"), std::string::npos) << com;
}


// The Word 6 samples of the converters' tests give their words here too:
// among them a table row without a cell definition, whose cell marks still
// part the cells' texts.
TEST_F(WordPull, Word6SamplesGiveTheirWords) {
  for (const wgen::w6sample& s : wgen::word6samples()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(words(wwpull(wgen::word6doc(s.doc), true)), words(s.text));
  }
}

// Bytes 128-255 are read in the code page of their font's character set
// (level 6) or, where the font table gives none, of their language. The
// plain text is in code page 819, as the converters' text is: a letter 819
// has is that letter, at the byte 819 holds it at (the euro sign of 1251
// moves), and one 819 lacks is the document's own byte, the byte the
// converters index; so Central European and Cyrillic text keeps its bytes
// where the text used to show '_' in their place.
TEST_F(WordPull, CodePageOfFontOrLanguage) {
  struct Case {
    const char* what;
    wgen::kind k;
    int charset;  // of the Word 6 font table's one font
    int lid;      // the header's language
    std::string text;
    std::string want;  // in the plain text
  } cases[] = {
      {"western", wgen::word6, 0, 0x0409, "\x9cuvre \x85 \x93x\x94 \xd2\xd3", "\x9cuvre \x85 \x93x\x94 \xd2\xd3"},
      {"czech font", wgen::word6, 238, 0x0409, "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd", "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd"},
      {"cyrillic font", wgen::word6, 204, 0x0409, "\xd2\xe5\xf1\xf2 \xd3\xd2 \xa8\xb8 \x88\xab", "\xd2\xe5\xf1\xf2 \xd3\xd2 \xa8\xb8 \x80\xab"},
      {"hebrew font", wgen::word6, 177, 0x0409, "\xf9\xec\xe5\xed \xaa", "\xf9\xec\xe5\xed \xd7"},
      {"western font, russian text", wgen::word6, 0, 0x0419, "\xd2\xd3", "\xd2\xd3"},
      {"default set, russian text", wgen::word6, 1, 0x0419, "\xd2\xd3 \x88", "\xd2\xd3 \x80"},
      {"mac font", wgen::word6, 77, 0x0409, "caf\x8e", "caf\xe9"},
      {"word 2, czech", wgen::word2, -1, 0x0405, "\xf8\x9a\x9d", "\xf8\x9a\x9d"},
      {"word 2, russian", wgen::word2, -1, 0x0419, "\xd2\xd3\x88", "\xd2\xd3\x80"},
      {"word 2, english", wgen::word2, -1, 0x0409, "\x9c\xd2\x88", "\x9c\xd2\x88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wgen::spec s;
    s.k = c.k;
    s.pieces = {c.text + (c.k == wgen::word6 ? "\r" : "\n")};
    wgen::bytes b = wgen::stream(s);
    wgen::put(b, 6, c.lid, 2, false);
    if (c.charset >= 0) wgen::attach(b, c.k, wgen::fontfield(c.k), wgen::fonttable(c.k, {{"Text", 0, c.charset}}));
    wgen::bytes doc = c.k == wgen::word6 ? wgen::bytes(wwole(b)) : b;
    std::string text = c.k == wgen::word6 ? wwpull(doc, true) : [&] {
      cvreaderscope w12(44, wwrmain);
      cvtesthost host(std::string(doc.begin(), doc.end()));
      return cvpullall(host.open(), 777, true);
    }();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
}

// A Word 6 document of a Far-East edition stores its text two bytes a
// character also where its product code names none of the double-byte
// sets: the characters are read two bytes apart, plain or fast-saved, and
// one whose high byte leads no double-byte character is its low byte.
TEST_F(WordPull, TwoByteTextOfAnyProduct) {
  using wgen::twobyte;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex);
    wgen::spec s;
    s.k = wgen::word6;
    s.pieces = {twobyte("Thanks for the "), twobyte("client") + std::string("\x92\x10", 2) + twobyte("s visit\r")};
    s.complex = complex;
    wgen::bytes b = wgen::stream(s);
    wgen::fareast(b, s);
    std::string got = pulled(dft::write({{"WordDocument", b}}));
    EXPECT_EQ(words(got), "thanks\nfor\nthe\nclient\ns\nvisit\n") << got;
  }
}

}  // namespace
