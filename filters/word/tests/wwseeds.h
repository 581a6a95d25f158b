// Writes seeds of a fuzz target into the folder WW_CORPUS names; the test
// is skipped when it names none.
#ifndef KES_FILTERS_WORD_TESTS_WWSEEDS_H
#define KES_FILTERS_WORD_TESTS_WWSEEDS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

inline void wwwriteseeds(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  const char* dir = std::getenv("WW_CORPUS");
  if (!dir) GTEST_SKIP();
  for (const auto& s : seeds) {
    FILE* f = std::fopen((std::string(dir) + "/" + s.first).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(s.second.data(), 1, s.second.size(), f);
    std::fclose(f);
  }
}

#endif
