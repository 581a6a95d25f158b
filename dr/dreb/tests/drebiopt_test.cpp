// The optimisation's settings from the environment: terms per batch from
// VEK_TERM_BATCH and the lazy-delete scan variant from VEK_O1_OPT, with the
// values that fall back to the defaults.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dr/dreb/drebiopt.h"

namespace {

TEST(OptimiseSettings, TermBatchAndScanVariant) {
  struct Case {
    const char *value;  // null: unset
    int32_t mode1, mode3;
  } batches[] = {
      {nullptr, 1, 25}, {"", 1, 25},    {"0", 1, 25},   {"abc", 1, 25}, {"150", 1, 25},
      {"100", 100, 100}, {"1", 1, 1},    {"07", 7, 7},   {"1000", 100, 100}, {"-5", 1, 25},
  };
  for (const Case &c : batches) {
    if (c.value) setenv("VEK_TERM_BATCH", c.value, 1);
    else unsetenv("VEK_TERM_BATCH");
    EXPECT_EQ(drebitermbatch(1), c.mode1) << (c.value ? c.value : "unset");
    EXPECT_EQ(drebitermbatch(3), c.mode3) << (c.value ? c.value : "unset");
    EXPECT_EQ(drebitermbatch(4), c.mode3) << (c.value ? c.value : "unset");
  }
  unsetenv("VEK_TERM_BATCH");
  struct Var {
    const char *value;
    int want;
  } vars[] = {{nullptr, 0}, {"1", 1}, {"2", 2}, {"3", 0}, {"0", 0}, {"2x", 2}, {"", 0}};
  for (const Var &v : vars) {
    if (v.value) setenv("VEK_O1_OPT", v.value, 1);
    else unsetenv("VEK_O1_OPT");
    EXPECT_EQ(drebio1var(), v.want) << (v.value ? v.value : "unset");
  }
  unsetenv("VEK_O1_OPT");
}

}  // namespace
