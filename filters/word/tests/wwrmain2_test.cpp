// The reader entry of format 44: plain Word 1.x and 2.x documents found by
// the framework's detection come back with their words; every other kind
// of Word file is refused there; tables differ from the first entry's
// output only by the table-grid mode; runs of the two entries alternate in
// one process without touching each other; and the ranges the library
// converts for a field go through the front end that started the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/tests/wwtab2.h"
#include "filters/word/tests/wwtest.h"
#include "filters/word/ww.h"
#include "filters/word/tests/wwseeds.h"

namespace {

using wgen::bytes;

struct Word44 : ::testing::Test {
  void SetUp() override { rdrregister(); }
};

// A document pulled through the framework's own detection.
std::string detected(const bytes& doc, bool text = true) {
  cvtesthost host(std::string(doc.begin(), doc.end()));
  return cvpullall(host.open(), 777, text);
}

// A document pulled through one entry, whatever the detection says.
std::string through(rdrentry entry, const bytes& doc, bool text = true) {
  cvtesthost host(std::string(doc.begin(), doc.end()));
  convstate* st = host.open();
  if (convsetup(st) == -1) return "<fail>";
  if (cvguarded([&] { return entry(st->run, st->argc, st->argv); }) != 0 || st->run->lost) return "<fail>";
  st->converted = 1;
  return cvpullall(st, 777, text);
}

std::string words(const std::string& s) { return fixgen::words(s); }

bytes plain(wgen::kind k, const std::string& text) {
  wgen::spec s;
  s.k = k;
  s.pieces = {text};
  return wgen::make(s);
}

// A level-2 document with fields: { } | stand for the field marks 19, 21
// and 20, which carry the special-character flag.
bytes word2fields(const std::string& body) {
  std::string text = body + "\r\n";
  wgen::fullspec f;
  bool special = false;
  for (size_t i = 0; i < text.size(); i++) {
    char& c = text[i];
    bool mark = c == '{' || c == '|' || c == '}';
    if (c == '{') c = 19;
    if (c == '|') c = 20;
    if (c == '}') c = 21;
    if (i == 0 || mark != special) f.runs.push_back({static_cast<int64_t>(i), mark ? std::string("\0\x02", 2) : ""});
    special = mark;
  }
  f.text = {wgen::word2, {text}};
  return wgen::makefull(f);
}

TEST_F(Word44, LevelsOneAndTwoThroughDetection) {
  for (wgen::kind k : {wgen::word1, wgen::word2}) {
    SCOPED_TRACE(static_cast<int>(k));
    bytes doc = plain(k, "Hello world\nsecond\tpara here\nlast\n");
    ASSERT_EQ(doc[24], 0x80);  // the text starts at 0x180
    ASSERT_EQ(doc[25], 0x01);
    EXPECT_EQ(words(detected(doc)), "hello\nworld\nsecond\npara\nhere\nlast\n");
  }
  // Fast-saved too.
  wgen::spec s;
  s.k = wgen::word2;
  s.pieces = {"Hello", " ", "world\n"};
  s.complex = true;
  EXPECT_EQ(words(detected(wgen::make(s))), "hello\nworld\n");
  // 48 A5, which the detection does not give to format 44, is level 2 here.
  bytes doc = plain(wgen::word2, "Other mark\n");
  doc[0] = 0x48;
  EXPECT_EQ(words(through(wwrmain2, doc)), "other\nmark\n");
}

// Compound files, Mac files and any other signature end with status 9
// through this entry; the first entry reads the same files.
TEST_F(Word44, OtherFilesRefused) {
  struct Case {
    const char* what;
    bytes doc;
  } cases[] = {
      {"a Word 6 compound file", plain(wgen::word6, "Word six\r")},
      {"Mac Word 3 (FE 34)", plain(wgen::mac3, "Mac three\r")},
      {"Mac Word 5 (FE 37)", plain(wgen::mac5, "Mac five\r")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(through(wwrmain2, c.doc), "<fail>");
    EXPECT_NE(words(through(wwrmain, c.doc)), "");
  }
  bytes doc = plain(wgen::word2, "Not Word\n");
  doc[0] = 0xDC;
  EXPECT_EQ(through(wwrmain2, doc), "<fail>");
  EXPECT_EQ(through(wwrmain2, bytes{0xDB}), "<fail>");
}

// A table: the same records as through the first entry up to the table,
// but for the run's format; in table-grid mode the writer merges the two
// rows into one table on a common grid.
TEST_F(Word44, TableInGridMode) {
  bytes doc = wwword2table();
  std::string one = comshow(through(wwrmain, doc, false)), two = comshow(through(wwrmain2, doc, false));
  EXPECT_EQ(words(through(wwrmain2, doc)), "before\na1\nb1\na2\nb2\nafter\n");
  ASSERT_EQ(one.rfind("[DID 49,", 0), 0u) << one;
  ASSERT_EQ(two.rfind("[DID 44,", 0), 0u) << two;
  size_t at = one.find("[CDS ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(one.substr(8, at - 8), two.substr(8, at - 8));
  auto tables = [](const std::string& com) {
    size_t n = 0;
    for (size_t i = com.find("[CDS "); i != std::string::npos; i = com.find("[CDS ", i + 1)) n++;
    return n;
  };
  EXPECT_EQ(tables(one), 2u) << one;
  EXPECT_EQ(tables(two), 1u) << two;
  // Without the records of the table's structure (definitions, rows,
  // cells, their ends), the rest is the same: text, paragraphs, formats.
  auto bare = [](const std::string& com) {
    static const char* const grid[] = {"CDS", "BCM", "BRO", "BCO", "HCB", "ECM", "ERJ"};
    std::string out;
    for (size_t i = com.find(']') + 1; i < com.size();) {
      size_t end = com[i] == '[' ? com.find(']', i) : std::string::npos;
      if (end == std::string::npos) {
        out += com[i++];
        continue;
      }
      bool drop = false;
      for (const char* g : grid) drop = drop || com.compare(i + 1, 3, g) == 0;
      if (!drop) out += com.substr(i, end + 1 - i);
      i = end + 1;
    }
    return out;
  };
  EXPECT_EQ(bare(one), bare(two));
}

// Runs of the two entries alternating in one process give the outputs of
// separate runs.
TEST_F(Word44, AlternatingRuns) {
  bytes six = plain(wgen::word6, "Word six text\rsecond\r"), two = wwword2table(),
        fields = word2fields("a {FOO x|result words} b");
  std::string alone6 = detected(six, false), alone2 = detected(two, false), alonef = detected(fields, false);
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(detected(six, false), alone6);
    EXPECT_EQ(detected(two, false), alone2);
    EXPECT_EQ(detected(fields, false), alonef);
  }
  EXPECT_EQ(words(detected(six)), "word\nsix\ntext\nsecond\n");
}

// The field result of a format-44 run is converted through that run's front
// end: a probe with the second entry's settings sees every range.
std::vector<std::tuple<int32_t, int32_t, int>> seen;

void probetext(wwstate* w, int32_t from, int32_t to, int kind, const wwsep* s, const wwpap* p, const wwchp* c) {
  seen.emplace_back(from, to, kind);
  wwrtext2(w, from, to, kind, s, p, c);
}

std::vector<std::string> pictures;
std::vector<std::pair<int, int>> symbols;

void probedate(wwstate* w, const char* pic) {
  pictures.emplace_back(pic);
  wwrdatepic2(w, pic);
}

void probeputcp(wwstate* w, int ch, int cp) {
  symbols.emplace_back(ch, cp);
  wwrputcp2(w, ch, cp);
}

const wwfront probe = {44, 1, 1, probetext, probedate, probeputcp};

int probemain(cvrun* run, int argc, const char** argv) { return wwrfront(run, argc, argv, &probe); }

TEST_F(Word44, CallBacksReachTheRunsFrontEnd) {
  cvreaderscope scope(44, probemain);
  seen.clear();
  bytes doc = word2fields("a {FOO x|result words} b");
  std::string got = detected(doc);
  EXPECT_EQ(words(got), "a\nresult\nwords\nb\n") << got;
  ASSERT_EQ(seen.size(), 1u);
  // The result: from the separator at 0x180 + 8 up to the end mark.
  EXPECT_EQ(std::get<0>(seen[0]), 0x180 + 8);
  EXPECT_EQ(std::get<2>(seen[0]), 3);
  // The first entry's runs never reach the probe.
  seen.clear();
  EXPECT_EQ(words(through(wwrmain, doc)), "a\nresult\nwords\nb\n");
  EXPECT_TRUE(seen.empty());
}

// A footnote, a header and a footer of a format-44 run are converted
// through that run's front end too: kind 2 for the header and the footer,
// kind 1 for the note, each once.
TEST_F(Word44, NotesAndHeadersReachTheRunsFrontEnd) {
  cvreaderscope scope(44, probemain);
  wgen::storyspec s;
  s.k = wgen::word2;
  s.main = "Main\x02 text\n";
  s.notes = {{4, "\x02 Foot\n"}};
  s.hf = {"Head\n", "Bottom\n", ""};
  s.sections = {{0, "\x80\x0a"}};
  bytes doc = wgen::makestories(s);
  ASSERT_EQ(doc[24], 0x80);  // detected as format 44
  seen.clear();
  EXPECT_EQ(words(detected(doc)), "head\nbottom\nmain\nfoot\ntext\n");
  std::vector<int> kinds;
  for (auto& r : seen) kinds.push_back(std::get<2>(r));
  EXPECT_EQ(kinds, (std::vector<int>{2, 2, 1}));
  seen.clear();
  EXPECT_EQ(words(through(wwrmain, doc)), "head\nbottom\nmain\nfoot\ntext\n");
  EXPECT_TRUE(seen.empty());
}

// DATE and TIME pictures and the character of a SYMBOL field in the Symbol
// font go through the front end of the run too; the first entry's run of
// the same document gives the same words and reaches none of the probe's
// operations.
TEST_F(Word44, DateAndSymbolFieldsReachTheRunsFrontEnd) {
  cvreaderscope scope(44, probemain);
  bytes doc = word2fields("a {DATE \\@ \"yyyy\"|1999} {TIME|noon} {SYMBOL 65 \\f Symbol|A} {SYMBOL 66} b");
  pictures.clear();
  symbols.clear();
  std::string viaprobe = detected(doc, false);
  EXPECT_EQ(pictures, (std::vector<std::string>{"yyyy", "hh:mm AM/PM"})) << viaprobe;
  EXPECT_EQ(symbols, (std::vector<std::pair<int, int>>{{65, 9998}})) << viaprobe;
  pictures.clear();
  symbols.clear();
  EXPECT_EQ(words(through(wwrmain, doc)), words(detected(doc)));
  pictures.clear();
  symbols.clear();
  (void)through(wwrmain, doc);
  EXPECT_TRUE(pictures.empty());
  EXPECT_TRUE(symbols.empty());
}

}  // namespace

namespace {

// Seeds of the format-44 fuzz target: fields, a table, associated strings.
WW_SEEDS(Word44Seeds) {
  wgen::fullspec f;
  f.text = {wgen::word2, {"Body text\n"}};
  f.tables = {{wgen::ASSOC, std::string(2, '\0') + "\x04next\x04tmpl\x05title\x07subject"}};
  struct Seed {
    const char* name;
    bytes doc;
  } seeds[] = {
      {"word2-fields.doc", word2fields("a {FOO x|result words} b {PAGE} {SYMBOL 65 \\f Symbol}")},
      {"word2-table.doc", wwword2table()},
      {"word2-assoc.doc", wgen::makefull(f)},
  };
  for (const Seed& sd : seeds) {
    wwsave(dir, sd.name, sd.doc.data(), sd.doc.size());
  }
}

}  // namespace
