// Drawing objects and text boxes of Word 6 documents pulled through the
// framework: a frame holding the object's bytes at its anchor, a frame per
// text box holding its story's text, and damaged object records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "converters/runtime/tests/fixgen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/tests/wwseeds.h"
#include "filters/word/tests/wwtab6.h"
#include "filters/word/tests/wwtest.h"

namespace {

using wgen::bytes;
using wtab::le;

// A primitive of a DO record: kind, stored size, place and size, and for
// a text box of kind 1026 its distance from the text (at offset 38).
std::string prim(int kind, int size, int x = 0, int y = 0, int w = 0, int h = 0, int margin = -1) {
  std::string p = le(kind, 2) + le(size, 2) + le(x, 2) + le(y, 2) + le(w, 2) + le(h, 2);
  int n = size > 12 ? size : 12;
  if (margin >= 0 && n < 40) n = 40;
  p.resize(n, '\0');
  if (margin >= 0) p.replace(38, 2, le(margin, 2));
  return p;
}

// A DO record: its header (size, horizontal and vertical reference) and
// its primitives.
std::string dorec(const std::vector<std::string>& prims, int href = 0, int vref = 0, int size = -1) {
  std::string body;
  for (const std::string& p : prims) body += p;
  int n = size >= 0 ? size : static_cast<int>(10 + body.size());
  return le(0, 2) + le(n, 2) + std::string(1, static_cast<char>(href)) + std::string(1, static_cast<char>(vref)) +
         std::string(4, '\0') + body;
}

struct anchor {
  uint32_t cp;
  std::string record;
};

// A document whose objects (main text, or headers when hdr) are anchored
// at the given positions, their DO records appended to the stream.
bytes objstream(const wtab::doc& d, const std::vector<anchor>& objs, const std::vector<uint32_t>& stories,
                bool hdr = false) {
  bytes s = wtab::stream(d);
  std::vector<uint32_t> at;
  for (const anchor& a : objs) {
    if (s.size() % 2) s.push_back(0);
    at.push_back(static_cast<uint32_t>(s.size()));
    s.insert(s.end(), a.record.begin(), a.record.end());
  }
  std::string plc;
  for (const anchor& a : objs) plc += le(a.cp, 4);
  plc += le(100000, 4);
  for (uint32_t o : at) plc += le(o, 4) + le(0, 2);
  std::string tx;
  for (uint32_t cp : stories) tx += le(cp, 4);
  wgen::w6g::table(s, hdr ? 410 : 402, plc);
  wgen::w6g::table(s, hdr ? 562 : 546, tx);
  return s;
}

bytes withobjects(const wtab::doc& d, const std::vector<anchor>& objs, const std::vector<uint32_t>& stories) {
  bytes s = objstream(d, objs, stories);
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
  return bytes(f.begin(), f.end());
}

// The body of the intermediate format: text, "/" for a line end, a frame
// as "[ar w,h,x,y,m " (vertical flag, horizontal reference, size, place,
// distance from the text) up to its "]", an embedded object as "*"; other
// records left out.
std::string render(const std::string& raw) {
  std::string com = comshow(raw), out;
  size_t from = com.find("[STE]");
  for (size_t i = from == std::string::npos ? 0 : from + 5; i < com.size();) {
    if (com[i] != '[') {
      out += com[i++];
      continue;
    }
    size_t end = i, depth = 0;
    for (; end < com.size(); end++) {
      if (com[end] == '[') depth++;
      if (com[end] == ']' && --depth == 0) break;
    }
    std::string rec = com.substr(i + 1, end - i - 1);
    if (rec.rfind("APO ", 0) == 0) {
      std::vector<std::string> f;
      size_t a = 4;
      for (size_t b; (b = rec.find(',', a)) != std::string::npos; a = b + 1) f.push_back(rec.substr(a, b - a));
      out += "[" + f[1] + f[4] + " " + f[6] + "," + f[7] + "," + f[8] + "," + f[9] + "," + f[10] + " ";
    }
    if (rec == "APF") out += "]";
    if (rec.rfind("PDS 622,", 0) == 0) out += "*";
    if (rec == "HNL") out += "/";
    i = end + 1;
  }
  return out;
}

const std::string first = prim(1, 12, 100, 200, 1000, 500);

TEST(WordDrawings, Frames) {
  wtab::doc d;
  d.main = "ab\x08" "cd\r";
  d.txbx = "one\rtwo\rabcd\r";
  const std::vector<uint32_t> stories = {0, 4, 8, 12};  // the last of four characters
  struct Case {
    const char* what;
    std::string record;
    std::string body;
  } cases[] = {
      {"no text boxes: the object alone", dorec({first}), "ab[11 1000,500,100,200,20 *]cd/"},
      {"sizes below 144 raised for the object only", dorec({prim(1, 12, 10, 20, 100, 50), prim(1026, 40, 30, 40, 100, 50, 0)}),
       "ab[11 144,144,10,20,0 *][11 100,50,30,40,0 one]cd/"},
      {"text boxes at the first primitive's place move by 1 and 2",
       dorec({first, prim(2055, 12, 100, 200, 900, 400), prim(2055, 12, 100, 200, 800, 300)}),
       "ab[11 1000,500,100,200,20 *][11 900,400,101,201,20 one][11 800,300,102,202,20 two]cd/"},
      {"the last kind-1026 primitive gives the object's distance",
       dorec({first, prim(1026, 40, 5, 5, 900, 400, 30), prim(1026, 40, 6, 6, 900, 400, 60)}),
       "ab[11 1000,500,100,200,60 *][11 900,400,5,5,30 one][11 900,400,6,6,60 two]cd/"},
      {"references: vertical 2, horizontal 1", dorec({first}, 1, 2), "ab[00 1000,500,100,200,20 *]cd/"},
      {"horizontal reference 2", dorec({first}, 2, 0), "ab[12 1000,500,100,200,20 *]cd/"},
      {"an unknown horizontal reference takes the default", dorec({first}, 7, 0), "ab[11 1000,500,100,200,20 *]cd/"},
      {"a kind-6400 primitive of size 0 counts as 14 bytes",
       dorec({first, prim(6400, 0) + std::string(2, '\0'), prim(2055, 12, 1, 2, 900, 400)}),
       "ab[11 1000,500,100,200,20 *][11 900,400,1,2,20 one]cd/"},
      {"a primitive of size 0 ends the walk", dorec({first, prim(7, 0), prim(2055, 12, 1, 2, 900, 400)}),
       "ab[11 1000,500,100,200,20 *]cd/"},
      {"a primitive running past its record", dorec({first, prim(2055, 12, 1, 2, 900, 400)}, 0, 0, 26),
       "ab[11 1000,500,100,200,20 *][11 0,0,0,0,20 one]cd/"},
      {"a record shorter than its header", dorec({first}, 0, 0, 4), "ab[11 144,144,0,0,20 *]cd/"},
      {"more text boxes than stories: frames without text",
       dorec({first, prim(2055, 12, 1, 1, 900, 400), prim(2055, 12, 2, 2, 900, 400), prim(2055, 12, 3, 3, 900, 400),
              prim(2055, 12, 4, 4, 900, 400)}),
       "ab[11 1000,500,100,200,20 *][11 900,400,1,1,20 one][11 900,400,2,2,20 two][11 900,400,3,3,20 abc]"
       "[11 900,400,4,4,20 ]cd/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render(wwpull(withobjects(d, {{2, c.record}}, stories), false)), c.body);
  }
}

// The text boxes of an object take the stories after those of the objects
// before it, also of one whose anchor the walk passed without writing it.
TEST(WordDrawings, Stories) {
  wtab::doc d;
  d.main = "a\x08" "b\rc\x08" "d\x08\r";
  d.txbx = "alpha\rbeta\rgamma\rdelta\r\r";
  const std::vector<uint32_t> stories = {0, 6, 11, 17, 23, 24};
  std::string one = dorec({first, prim(2055, 12, 1, 1, 900, 400)});
  std::string two = dorec({first, prim(2055, 12, 1, 1, 900, 400), prim(2055, 12, 2, 2, 900, 400)});
  const std::string obj = "[11 1000,500,100,200,20 *]";
  EXPECT_EQ(render(wwpull(withobjects(d, {{1, one}, {5, two}, {7, one}}, stories), false)),
            "a" + obj + "[11 900,400,1,1,20 alpha]b/c" + obj + "[11 900,400,1,1,20 beta][11 900,400,2,2,20 gamma]d" +
                obj + "[11 900,400,1,1,20 delta]/");
  // The first anchor lies on a paragraph mark, which takes no object.
  EXPECT_EQ(render(wwpull(withobjects(d, {{3, one}, {5, one}}, stories), false)),
            "ab/c" + obj + "[11 900,400,1,1,20 beta]d/");
  // No text-box table: the frames stand without text.
  EXPECT_EQ(render(wwpull(withobjects(d, {{1, one}}, {}), false)), "a" + obj + "[11 900,400,1,1,20 ]b/cd/");
  // The words of the text boxes come back in the plain text, in place.
  EXPECT_EQ(fixgen::words(wwpull(withobjects(d, {{1, one}, {5, two}}, stories), true)),
            "a\nalpha\nb\nc\nbeta\ngamma\nd\n");
}

// An object in a table cell writes no frames: the object and its text-box
// text follow in the flow. The object's bytes are the record's, with the
// size of a kind-6400 primitive made 14.
TEST(WordDrawings, InTheFlow) {
  wtab::doc d;
  d.main = std::string("ab\rC\x08x\x07two\x07\x07") + "end\r";
  d.paps = {{0, ""}, {3, "\x18\x01"}, {11, std::string("\x18\x01\x19\x01", 4)}, {12, ""}};
  d.txbx = "alpha\r\r";
  std::string rec = dorec({first, prim(6400, 0) + std::string(2, '\0'), prim(2055, 12, 1, 2, 900, 400)});
  std::string raw = wwpull(withobjects(d, {{4, rec}}, {0, 6, 7}), false);
  std::string body = render(raw);
  EXPECT_EQ(body.find('['), std::string::npos) << body;
  EXPECT_NE(body.find("C*alphax"), std::string::npos) << body;
  std::string hex;
  for (size_t i = 0; i < rec.size(); i++) {
    static const char* digits = "0123456789ABCDEF";
    unsigned char c = static_cast<unsigned char>(i == 24 ? 14 : rec[i]);
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_NE(comshow(raw).find("[PCT " + hex + "]"), std::string::npos) << comshow(raw);
}

// An object anchored in a header story is found in the header tables and
// its text box takes the header text-box story.
TEST(WordDrawings, HeaderStories) {
  wtab::doc d;
  d.main = "ab\r";
  d.hdd = "h\x08i\r";
  d.txbx = "main\r\r";
  d.hdrtxbx = "inhead\r\r";
  std::string one = dorec({first, prim(2055, 12, 1, 1, 900, 400)});
  bytes s = objstream(d, {{1, one}}, {0, 7, 8}, true);
  rdrregister();  // the writer's hooks, which a run made here needs
  wwtestrun r(std::string(s.begin(), s.end()), 6);
  cvsetreader(r.t.run, &r.w);
  wwrload(&r.w);
  int32_t at = wwcphdd(&r.w);
  wwsep sep;
  wwsepinit(&r.w, &sep);
  // Twice, as the header of two sections: the same object each time.
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    size_t before = r.t.com().size();
    wwrtext(&r.w, at, at + 3, 2, &sep, nullptr, nullptr);
    EXPECT_EQ(render(r.t.com().substr(before)), "h[11 1000,500,100,200,20 *][11 900,400,1,1,20 inhead]i");
  }
  // Notes and text boxes (kind 1) and field results (kind 3) write none.
  for (int kind : {1, 3}) {
    size_t before = r.t.com().size();
    wwrtext(&r.w, at, at + 3, kind, &sep, nullptr, nullptr);
    EXPECT_EQ(render(r.t.com().substr(before)).find('*'), std::string::npos);
  }
  wwrunload(&r.w);
  cvsetreader(r.t.run, nullptr);
}

WW_SEEDS(WordDrawingsSeeds) {
  wtab::doc d;
  d.main = "a \x08 b\rc \x08 d \x08\r";  // anchors apart from the words
  d.txbx = "alpha\rbeta\rgamma\rdelta\r\r";
  std::string one = dorec({first, prim(1026, 40, 1, 1, 900, 400, 30)});
  std::string two = dorec({first, prim(6400, 0) + std::string(2, '\0'), prim(2055, 12, 1, 1, 900, 400),
                           prim(2055, 12, 2, 2, 900, 400)}, 2, 2);
  wwwriteseeds(dir, {{"w6drawing.doc", withobjects(d, {{2, one}, {8, two}, {12, one}}, {0, 6, 11, 17, 23, 24})}});
}

}  // namespace
