// Fuzz target: arbitrary documents through the reader entry of format 44.
// Plain files the detection gives to format 44 run it through the
// framework; every other input runs the entry directly, so that its
// refusals (compound files, other signatures) are reached as well.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/tests/wwfuzz.h"
#include "filters/word/ww.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (rdrregister(), true);
  (void)registered;
  return wwfuzzpull(data, size, [](int f) { return f != 44; }, wwrmain2);
}
