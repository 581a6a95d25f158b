// Tests of the HTML filter: its text and markup through the filter slots,
// standalone and as a sub-filter (the binary test and the HTML check), its
// attribute, and the failures of its slots.
#include "dr/drgh/drgh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filters/readers/html/htrdecl.h"
#include "tests/fixtures/pipe/htmlfix.h"
#include "tests/fixtures/server/statefix.h"

namespace {

struct HtmlFilter : statefix::State {
  HtmlFilter() { logname = "drgh-test"; }
  std::unique_ptr<pipefix::Prefs> prefs;
  std::vector<drobj *> made;
  void SetUp() override {
    statefix::State::SetUp();
    prefs = std::make_unique<pipefix::Prefs>(st);
  }
  void TearDown() override {
    for (drobj *o : made) drops<drfilops>(o)->free(o);
    prefs.reset();
    statefix::State::TearDown();
  }
  drobj *filter(drobj *ds, uint8_t standalone, const std::vector<pipefix::Attr> &attrs = {}) {
    drobj *f = drghnew(st, st->seshp);
    EXPECT_NE(f, nullptr);
    made.push_back(f);
    int32_t pref = prefs->add(DRCLS_FILTER, 3, attrs);
    EXPECT_EQ(drops<drfilops>(f)->bnd(f, 42, ds, pref, standalone), 0);
    return f;
  }
  // The next document's result and its text.
  std::pair<int, std::string> next(drobj *f) {
    int32_t op = 0;
    char key[DRDS_KEYSIZE];
    int rc = drops<drfilops>(f)->next(f, &op, key);
    std::string text;
    if (rc != 0) return {rc, text};
    char buf[100];
    int32_t got = 0;
    while (drops<drfilops>(f)->read(f, buf, sizeof buf, &got) == 0) text.append(buf, static_cast<size_t>(got));
    return {rc, text};
  }
};

TEST_F(HtmlFilter, StandaloneTakesEveryDocument) {
  pipefix::MemStore ds({"plain text &amp; no tag", std::string("a\0b<p>c", 7),
                        "<html><head><title>T</title></head><body>x</body></html>"},
                       5);
  drobj *f = filter(ds.obj(), 1);
  EXPECT_EQ(next(f), std::make_pair(0, std::string("plain text & no tag")));
  EXPECT_EQ(next(f), std::make_pair(0, std::string("ab c")));
  EXPECT_EQ(drops<drfilops>(f)->setmode(f, 2), 0);
  EXPECT_EQ(next(f), std::make_pair(0, std::string("   T   x  ")));
  EXPECT_EQ(next(f).first, 2);
  EXPECT_EQ(drops<drfilops>(f)->bnd(f, 43, ds.obj(), 1, 1), 1);
  EXPECT_EQ(drops<drfilops>(f)->icf(f, nullptr), 1);
  // A preference that is not loaded fails the binding with an internal
  // error that names the unit.
  drobj *g = drghnew(st, st->seshp);
  made.push_back(g);
  EXPECT_EQ(drops<drfilops>(g)->bnd(g, 44, ds.obj(), 99999, 1), 1);
  std::vector<int> nums = stacknums();
  EXPECT_NE(std::find(nums.begin(), nums.end(), 51501), nums.end()) << stack();
}

TEST_F(HtmlFilter, SubFilterTakesOnlyHtml) {
  std::string ctl(100, 'a');
  ctl[4] = 0x03;
  std::string nuls2048 = "<html>x" + std::string(2048 - 7, '\0') + "tail";
  struct Case {
    std::string doc;
    int rc;
  } cases[] = {
      {"<!DOCTYPE html>\n<html><body>x</body></html>", 0},
      {"<body>x</body>", 1},
      {"short plain text", 1},  // ends before it proves to be HTML
      {"", 1},
      {std::string(33, 'a') + "<html>", 1},
      {std::string(40, 'a') + "<html>", 1},
      {ctl, 1},
      {std::string("abc") + std::string(10, '\0') + "defgh", 1},
      {std::string("<html>abcdefgh") + std::string(3, '\0'), 0},
      {nuls2048, 0},
      {"<html>\x1C\x01\x01\x01 x", 1},
      // An XHTML page: its XML declaration comes before the html tag.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
       "Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html xmlns=\"x\"><p>x",
       0},
  };
  for (const Case &k : cases) {
    pipefix::MemStore ds({k.doc}, 3);
    drobj *f = filter(ds.obj(), 0);
    EXPECT_EQ(next(f).first, k.rc) << k.doc.substr(0, 40);
    EXPECT_TRUE(stacknums().empty()) << k.doc.substr(0, 40);
  }
}

// A filter that recognised a page as HTML has the sub-filter take it from
// its first byte: text before the first tag is text, and the markup reads
// it the same way.
TEST_F(HtmlFilter, TakesWhatItIsGiven) {
  const std::string page = std::string(40, 'a') + " before <HTML><P>word</P></HTML>";
  pipefix::MemStore ds({page}, 3);
  drobj *f = filter(ds.obj(), 0);
  EXPECT_EQ(next(f).first, 1);
  ASSERT_EQ(drghtake(f, nullptr), 0) << stack();
  std::string text;
  char buf[100];
  int32_t got = 0;
  while (drops<drfilops>(f)->read(f, buf, sizeof buf, &got) == 0) text.append(buf, static_cast<size_t>(got));
  EXPECT_EQ(text, std::string(40, 'a') + " before   word  ");
  int32_t offs[] = {static_cast<int32_t>(text.find("word")) + 1}, lens[] = {4}, strengths[] = {1};
  pipefix::Writer w;
  EXPECT_EQ(drops<drfilops>(f)->mark(f, offs, lens, strengths, 1, "[", "]", w.obj()), 0);
  EXPECT_EQ(w.out, std::string(40, 'a') + " before <HTML><P>[word]</P></HTML>");
}

TEST_F(HtmlFilter, BinaryTest) {
  struct Case {
    std::string bytes;
    int bin;
  } cases[] = {
      {"", 0},
      {"abcd\x03" + std::string(95, 'a'), 1},
      {"abc" + std::string(10, '\0') + "defgh", 1},
      {"abcdefgh" + std::string(3, '\0'), 0},
      {"abcdefgh" + std::string(3, '\0') + "ijkl", 1},
      {"ab\x7F", 0},  // the last three bytes are never examined
      {"ab\xFF" "cdef", 1},
      {"text\tand\r\nlines\x1B[0m", 0},
      {std::string(2045, 'a') + "\x01", 0},
      {std::string(2040, 'a') + std::string(8, '\0') + "\x01\x01", 0},
  };
  for (const Case &k : cases) {
    pipefix::MemStore ds({k.bytes}, 7);
    ds.at(0);
    druvfd vf{};
    druvfinit(&vf, st, st->cmdhp, ds.obj());
    ASSERT_NE(druvfopen(&vf, DRUVF_READ), nullptr);
    EXPECT_EQ(drghbin(&vf), k.bin) << k.bytes.substr(0, 20);
    druvfdestroy(&vf);
  }
}

TEST_F(HtmlFilter, MarkWritesTheHtml) {
  const std::string page =
      "<html><head><title>Red boats</title></head>\n<body><p>A <b>red</b> boat sails</p></body></html>";
  pipefix::MemStore ds({page});
  drobj *f = filter(ds.obj(), 1);
  const std::string text = "   Red boats  \n  A red boat sails   ";
  EXPECT_EQ(next(f), std::make_pair(0, text));
  int32_t offs[] = {20}, lens[] = {8}, strengths[] = {100};
  pipefix::Writer w;
  EXPECT_EQ(drops<drfilops>(f)->mark(f, offs, lens, strengths, 1, "[", "]", w.obj()), 0);
  EXPECT_EQ(w.out, "<html><head><title>Red boats</title></head>\n<body><p>A <b>[red]</b>[ boat] sails</p></body></html>");
  pipefix::Writer none;
  EXPECT_EQ(drops<drfilops>(f)->mark(f, offs, lens, strengths, 0, "[", "]", none.obj()), 0);
  EXPECT_EQ(none.out, page);
  // The text stays readable after a markup, and a read larger than one
  // buffer read is served in part.
  std::vector<char> big(70000);
  int32_t got = 0;
  ASSERT_EQ(drops<drfilops>(f)->seek(f, 0, 0), 0);
  EXPECT_EQ(drops<drfilops>(f)->read(f, big.data(), 70000, &got), 0);
  EXPECT_EQ(std::string(big.data(), static_cast<size_t>(got)), text);
  int32_t pos = -1;
  EXPECT_EQ(drops<drfilops>(f)->tell(f, &pos), 0);
  EXPECT_EQ(pos, got);
  pipefix::Writer fails;
  fails.failat = 1;
  EXPECT_EQ(drops<drfilops>(f)->mark(f, offs, lens, strengths, 1, "[", "]", fails.obj()), 1);
}

// A page is read in the set it declares and its text is in the server's
// set (here WE8ISO8859P1, whose replacement character is 0xBF); a page that
// declares nothing, or a set the filter does not convert from, is read as
// the server's bytes.
TEST_F(HtmlFilter, DeclaredCharacterSets) {
  // The pad puts an "é" across the end of the first 2048 bytes read.
  const std::string meta = "<meta charset=\"utf-8\">", pad(2048 - meta.size() - 1, 'a');
  struct Case {
    std::string doc, text;
    int warned;
  } cases[] = {
      {meta + "<p>Caf\xC3\xA9 cr\xC3\xA8me", " Caf\xE9 cr\xE8me", 0},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"><p>Caf\xC3\xA9", " Caf\xE9", 0},
      {"<?xml version=\"1.0\" encoding='UTF-8'?><html><p>Caf\xC3\xA9", "  Caf\xE9", 0},
      {"\xEF\xBB\xBF<p>Caf\xC3\xA9", " Caf\xE9", 0},
      {meta + "Borntraeger\xC2\xA0x \xE2\x80\x99", "Borntraeger\xA0x \xBF", 1},
      {meta + pad + "\xC3\xA9", pad + "\xE9", 0},
      {meta + "Caf\xE9 x\xC3", "Caf\xBF x\xBF", 1},
      {"<meta charset=windows-1252><p>\x93" "Caf\xE9\x94", " \xBF" "Caf\xE9\xBF", 1},
      {"<meta charset=iso-8859-1><p>Caf\xE9", " Caf\xE9", 0},
      {"<p>Caf&eacute; cr&egrave;me", " Caf\xE9 cr\xE8me", 0},
      {"<p>Caf\xC3\xA9", " Caf\xC3\xA9", 0},
      {"<meta charset=euc-jp><p>Caf\xC3\xA9", " Caf\xC3\xA9", 0},
  };
  for (const Case &k : cases) {
    size_t before = log().size();
    pipefix::MemStore ds({k.doc});
    drobj *f = filter(ds.obj(), 1);
    EXPECT_EQ(next(f), std::make_pair(0, k.text)) << k.doc.substr(0, 60);
    std::string said = log().substr(before);
    EXPECT_EQ(said.find("outside character set WE8ISO8859P1") != std::string::npos, k.warned != 0)
        << k.doc.substr(0, 60) << said;
  }
  // The marked-up page is written in the server's set, its hit where the
  // text has it.
  pipefix::MemStore ds({meta + "<p>Caf\xC3\xA9 cr\xC3\xA8me"});
  drobj *f = filter(ds.obj(), 1);
  ASSERT_EQ(next(f).first, 0);
  int32_t offs[] = {7}, lens[] = {5}, strengths[] = {1};
  pipefix::Writer w;
  EXPECT_EQ(drops<drfilops>(f)->mark(f, offs, lens, strengths, 1, "[", "]", w.obj()), 0);
  EXPECT_EQ(w.out, meta + "<p>Caf\xE9 [cr\xE8me]");
}

int32_t gSent = 0;
int32_t sent(drobj *) { return gSent; }

TEST_F(HtmlFilter, TheSetTheTransportDeclaresComesFirst) {
  struct Case {
    int32_t sent;
    std::string doc, text;
  } cases[] = {
      {HTR_CS_UTF8, "<p>Caf\xC3\xA9", " Caf\xE9"},
      {HTR_CS_1252, "<meta charset=utf-8><p>Caf\xC3\xA9", " Caf\xC3\xA9"},
      {HTR_CS_UTF8, "<meta charset=windows-1252><p>Caf\xC3\xA9", " Caf\xE9"},
      {HTR_CS_UTF8, "\xEF\xBB\xBF<p>Caf\xC3\xA9", " Caf\xE9"},
      {HTR_CS_NONE, "<meta charset=utf-8><p>Caf\xC3\xA9", " Caf\xE9"},
  };
  drdscsfn = sent;
  for (const Case &k : cases) {
    gSent = k.sent;
    pipefix::MemStore ds({k.doc});
    drobj *f = filter(ds.obj(), 1);
    EXPECT_EQ(next(f), std::make_pair(0, k.text)) << k.sent << " " << k.doc;
  }
  drdscsfn = nullptr;
}

TEST_F(HtmlFilter, JapaneseAttribute) {
  pipefix::MemStore ds({"<p>x"});
  auto *off = reinterpret_cast<drghstate *>(filter(ds.obj(), 1, {pipefix::num(1, 0x100)}));
  EXPECT_EQ(off->japanese, nullptr);
  auto *on = reinterpret_cast<drghstate *>(filter(ds.obj(), 1, {pipefix::num(1, 1)}));
  EXPECT_NE(on->japanese, nullptr);
  auto *sub = reinterpret_cast<drghstate *>(filter(ds.obj(), 0));
  EXPECT_NE(sub->japanese, nullptr);
  auto *none = reinterpret_cast<drghstate *>(filter(ds.obj(), 1));
  EXPECT_EQ(none->japanese, nullptr);
  // A server of one byte per character detects nothing: the text is the
  // document's own.
  pipefix::MemStore one({"<p>\xB0\xFE\x82\xA0 x"});
  drobj *f = filter(one.obj(), 1, {pipefix::num(1, 1)});
  EXPECT_EQ(next(f), std::make_pair(0, std::string(" \xB0\xFE\x82\xA0 x")));
}

}  // namespace
