// Fuzz target: arbitrary documents through the reader entry of format 44.
// Plain files the detection gives to format 44 run it through the
// framework; every other input runs the entry directly, so that its
// refusals (compound files, other signatures) are reached as well.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/ww.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (rdrregister(), true);
  (void)registered;
  cvtesthost host(std::string(reinterpret_cast<const char*>(data), size));
  convstate* st = host.open();
  if (convdetect(st) != 44 && convsetup(st) != -1) {
    int r = cvguarded([&] { return wwrmain2(st->run, st->argc, st->argv); });
    if (r != 0 || st->run->lost) {
      convclose(st);
      if (!host.blocks.empty()) std::abort();
      return 0;
    }
    st->converted = 1;
  }
  std::string out = cvpullall(st, size > 1 ? 1 + data[1] % 97 : 2000);
  std::string com = cvpullall(st, 2000, false);
  if (out != "<fail>" && com == "<fail>") std::abort();
  convclose(st);
  if (!host.blocks.empty()) std::abort();
  return 0;
}
