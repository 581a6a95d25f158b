// The main of the Word reader's test programs: `--seeds DIR` writes the
// fuzz seeds of the program's file into DIR (wwseeds.h); anything else runs
// its tests.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/word/tests/wwseeds.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--seeds") == 0) {
    for (wwseedfn fn : wwseedfns()) fn(argv[2]);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
