// Test-side plain-file documents with a 2 x 2 table between two paragraphs,
// whose row sprms have their own numbers below level 6: level 2 defines
// its rows with current-form borders (154), levels 1, 4 and 5 with
// old-form ones (152); level 3 has no table sprms at all.
#ifndef KES_FILTERS_WORD_TESTS_WWTAB2_H
#define KES_FILTERS_WORD_TESTS_WWTAB2_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "converters/word/tests/wordgen.h"

// lead goes before the first cell's text, in its paragraph; fast stores
// the text as a fast-saved file does.
inline wgen::bytes wwoldtable(wgen::kind k, const std::string& lead = "", bool fast = false) {
  auto b1 = [](int v) { return std::string(1, static_cast<char>(v)); };
  auto w16 = [k](int v) { return wgen::val(k, static_cast<uint64_t>(v & 0xFFFF), 2); };
  bool mac = wgen::bigendian(k);
  std::string end = mac ? "\r" : "\r\n";
  std::string text;
  std::vector<std::pair<int64_t, std::string>> paras;
  std::string intab = b1(24) + b1(1);
  // Level 3's 128-byte pages have no room for cell records.
  std::string body = b1(2) + w16(0) + w16(1440) + w16(2880) + std::string(k == wgen::mac3 ? 0 : 20, '\0');
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + b1(k == wgen::word2 ? 154 : 152) +
                       w16(static_cast<int>(body.size())) + body;
  for (auto& p : std::vector<std::pair<std::string, std::string>>{{"before" + end, ""},
                                                                  {lead + "A1\x07", intab},
                                                                  {"B1\x07", intab},
                                                                  {"\x07", rowend},
                                                                  {"A2\x07", intab},
                                                                  {"B2\x07", intab},
                                                                  {"\x07", rowend},
                                                                  {"after" + end, ""}}) {
    paras.push_back({static_cast<int64_t>(text.size()), p.second});
    text += p.first;
  }
  wgen::fullspec f;
  f.text = {k, {text}};
  f.text.complex = fast;
  return wgen::withparas(f, paras);
}

inline wgen::bytes wwword2table() { return wwoldtable(wgen::word2); }

#endif
