// Test-side level-2 document with a 2 x 2 table between two paragraphs,
// whose row sprms have their own numbers at this level.
#ifndef KES_FILTERS_WORD_TESTS_WWTAB2_H
#define KES_FILTERS_WORD_TESTS_WWTAB2_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "converters/word/tests/wordgen.h"

inline wgen::bytes wwword2table() {
  auto b1 = [](int v) { return std::string(1, static_cast<char>(v)); };
  auto w16 = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
  std::string text;
  std::vector<std::pair<int64_t, std::string>> paras;
  std::string intab = b1(24) + b1(1);
  std::string body = b1(2) + w16(0) + w16(1440) + w16(2880) + std::string(20, '\0');
  std::string rowend = b1(24) + b1(1) + b1(25) + b1(1) + b1(154) + w16(static_cast<int>(body.size())) + body;
  for (auto& p : std::vector<std::pair<std::string, std::string>>{{"before\r\n", ""},
                                                                  {"A1\x07", intab},
                                                                  {"B1\x07", intab},
                                                                  {"\x07", rowend},
                                                                  {"A2\x07", intab},
                                                                  {"B2\x07", intab},
                                                                  {"\x07", rowend},
                                                                  {"after\r\n", ""}}) {
    paras.push_back({static_cast<int64_t>(text.size()), p.second});
    text += p.first;
  }
  wgen::fullspec f;
  f.text = {wgen::word2, {text}};
  return wgen::withparas(f, paras);
}

#endif
