// Test-side Word 6 documents with tables appended to the "WordDocument"
// stream at header fields of any offset: the text starts at 768, after a
// header long enough for every field the reader reads, and the stories
// follow one another from there.
#ifndef KES_FILTERS_WORD_TESTS_WWTAB6_H
#define KES_FILTERS_WORD_TESTS_WWTAB6_H

#include <cstdint>
#include <string>
#include <vector>

#include "converters/word/tests/word6gen.h"

namespace wtab {

using wgen::bytes;

inline std::string le(uint32_t v, int n) { return wgen::val(wgen::word6, v, n); }

// A table of the stream: the header field of its position (its length
// follows) and its bytes.
struct tab {
  int fib;
  std::string bytes;
};

struct doc {
  std::string main;                 // the main text, ending with its paragraph mark
  std::string txbx, hdrtxbx;        // text-box stories after it
  std::string hdd;                  // header stories, after the main text
  std::vector<tab> tabs;
  std::vector<wgen::w6run> chps, paps;  // character positions from the main text's start
  std::vector<dft::stream> more;    // further streams of the compound file
};

inline constexpr int TEXTAT = 768;

// The "WordDocument" stream of a document.
inline bytes stream(const doc& d) {
  const int shift = TEXTAT - 512;
  wgen::w6spec s;
  std::string all = std::string(shift, '\0') + d.main + d.hdd + d.txbx + d.hdrtxbx;
  s.text = {wgen::word6, {all}, false, 6000};
  for (auto r : d.chps) s.chps.push_back({r.cp + shift, r.sprms});
  for (auto r : d.paps) s.paps.push_back({r.cp + shift, r.sprms});
  if (!s.paps.empty() && s.paps[0].cp != 0) s.paps.insert(s.paps.begin(), {0, ""});
  if (!s.chps.empty() && s.chps[0].cp != 0) s.chps.insert(s.chps.begin(), {0, ""});
  s.runsperpage = 40;
  bytes b = wgen::word6stream(s);
  size_t stories = d.main.size() + d.hdd.size() + d.txbx.size() + d.hdrtxbx.size();
  wgen::put(b, 24, TEXTAT, 4, false);
  wgen::put(b, 28, TEXTAT + stories, 4, false);
  wgen::put(b, 52, d.main.size(), 4, false);
  wgen::put(b, 56, 0, 4, false);
  wgen::put(b, 60, d.hdd.size(), 4, false);
  wgen::put(b, 76, d.txbx.size(), 4, false);
  wgen::put(b, 80, d.hdrtxbx.size(), 4, false);
  for (const tab& t : d.tabs) wgen::w6g::table(b, t.fib, t.bytes);
  return b;
}

// The document file: the stream and the further streams in a compound file.
inline bytes file(const doc& d) {
  bytes s = stream(d);
  std::vector<dft::stream> all = {{"WordDocument", dft::bytes(s.begin(), s.end())}};
  all.insert(all.end(), d.more.begin(), d.more.end());
  dft::bytes f = dft::write(all);
  return bytes(f.begin(), f.end());
}

}  // namespace wtab

#endif
