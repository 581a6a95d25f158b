// Body shared by the Word reader's fuzz targets: the document is pulled as
// plain text and as intermediate records; inputs the detection does not
// give to the entry under test (direct(format) true) run that entry
// directly, so that its own refusals are reached too. Aborts when a failed
// reader leaves blocks behind or the two pulls disagree on failure.
#ifndef KES_FILTERS_WORD_TESTS_WWFUZZ_H
#define KES_FILTERS_WORD_TESTS_WWFUZZ_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/framework/runtime/tests/cvtest.h"

template <typename Direct>
int wwfuzzpull(const uint8_t* data, size_t size, Direct direct, int (*entry)(cvrun*, int, const char**)) {
  cvtesthost host(std::string(reinterpret_cast<const char*>(data), size));
  convstate* st = host.open();
  if (direct(convdetect(st)) && convsetup(st) != -1) {
    int r = cvguarded([&] { return entry(st->run, st->argc, st->argv); });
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

#endif
