// The stored-query leaf's row reader skips to a target by halving the
// entries left: over rows as the writer makes them (ascending ids, with or
// without the four zero bytes, a cut last entry) every target gives what
// an entry-by-entry walk gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dr/dreb/drebyint.h"

namespace {

void put(std::vector<uint8_t> &row, uint32_t id, uint8_t score) {
  for (int s = 24; s >= 0; s -= 8) row.push_back(static_cast<uint8_t>(id >> s));
  row.push_back(score);
}

// The first entry at or after target from at on, walking; 2 at the end.
int walk(const std::vector<uint8_t> &row, uint32_t *at, uint32_t target, uint32_t *doc) {
  for (; *at + 5 <= row.size(); *at += 5) {
    const uint8_t *p = row.data() + *at;
    uint32_t id = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                  static_cast<uint32_t>(p[2]) << 8 | p[3];
    if (id == 0) return 2;
    if (id >= target) {
      *doc = id;
      *at += 5;
      return 0;
    }
  }
  return 2;
}

TEST(StoredRow, SkippingToATargetFindsWhatAWalkFinds) {
  std::mt19937 rng(7);
  struct Case {
    int entries;
    int tail;  // 0 none, 1 the four zero bytes, 2 a cut entry
  };
  for (Case c : {Case{0, 1}, Case{1, 0}, Case{1, 1}, Case{2, 2}, Case{7, 1}, Case{13106, 1}, Case{500, 0},
                 Case{500, 2}}) {
    std::vector<uint8_t> row;
    uint32_t id = 0;
    for (int i = 0; i < c.entries; ++i) {
      id += 1 + rng() % 9;
      put(row, id, static_cast<uint8_t>(i));
    }
    if (c.tail == 1) row.insert(row.end(), 4, 0);
    if (c.tail == 2) row.insert(row.end(), {0, 0, 0xff});
    for (uint32_t step : {1u, 3u, 40u, 5000u}) {
      uint32_t at = 0, ref = 0, doc = 0, want = 0;
      uint8_t score = 0;
      for (uint32_t t = 0;; t += 1 + rng() % step) {
        int got = drebysread(row.data(), static_cast<uint32_t>(row.size()), &at, t, &doc, &score);
        int exp = walk(row, &ref, t, &want);
        ASSERT_EQ(got, exp) << c.entries << " entries, target " << t;
        if (got != 0) break;
        ASSERT_EQ(doc, want) << c.entries << " entries, target " << t;
        ASSERT_EQ(at, ref);
        ASSERT_EQ(score, row[at - 1]);
      }
    }
  }
}

}  // namespace
