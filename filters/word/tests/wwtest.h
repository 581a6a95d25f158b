// Test-side Word state over a run of the framework: the bytes given become
// the main input at a chosen version level, a paged stream below level 6 and
// the "WordDocument" stream of a compound file at level 6.
#ifndef KES_FILTERS_WORD_TESTS_WWTEST_H
#define KES_FILTERS_WORD_TESTS_WWTEST_H

#include <regex.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "converters/runtime/tests/dftest.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/readers/rdr.h"
#include "filters/word/ww.h"

// A document pulled whole through the framework: its intermediate records
// (text false) or its plain text; "<fail>" when the reader failed. A
// document that is not a compound file is run through the reader directly,
// as the framework's detection would not pick the Word reader for it; so is
// one whose look-up steps are counted (into *steps).
inline std::string wwpull(const std::vector<uint8_t>& doc, bool text, int64_t* steps = nullptr) {
  rdrregister();
  cvtesthost host(std::string(doc.begin(), doc.end()));
  convstate* st = host.open();
  bool plain = doc.size() < 2 || !(doc[0] == 0xD0 && doc[1] == 0xCF);
  if (plain || steps) {
    if (convsetup(st) == -1) return "<fail>";
    st->run->steps = steps;
    if (cvguarded([&] { return wwrmain(st->run, st->argc, st->argv); }) != 0 || st->run->lost) return "<fail>";
    st->converted = 1;
  }
  return cvpullall(st, 777, text);
}

// Whether a POSIX extended expression matches somewhere in text, NULs
// included; an expression that does not compile is a fault of the test.
inline bool wwfound(const std::string& text, const std::string& re) {
  regex_t r;
  if (regcomp(&r, re.c_str(), REG_EXTENDED) != 0) {
    std::fprintf(stderr, "bad expression %s\n", re.c_str());
    std::abort();
  }
  regmatch_t m[1];
  m[0].rm_so = 0;
  m[0].rm_eo = static_cast<regoff_t>(text.size());
  bool hit = regexec(&r, text.data(), 1, m, REG_STARTEND) == 0;
  regfree(&r);
  return hit;
}

// A level-6 "WordDocument" stream in a compound file of its own.
inline std::vector<uint8_t> wwole(const std::vector<uint8_t>& stream) {
  return dft::write({{"WordDocument", stream}});
}

struct wwtestrun {
  cvtestrun t;
  wwstate w{};
  explicit wwtestrun(const std::string& bytes, int ver) : t("text", {}, 49) {
    w.run = t.run;
    wwrinit(&w);
    wwsetver(&w, ver);
    if (ver == 6) {
      olstreset(t.run);
      std::vector<uint8_t> b(bytes.begin(), bytes.end());
      std::vector<uint8_t> file = dft::write({{"WordDocument", b}});
      cvputfile(t.st, "doc.ole", std::string(file.begin(), file.end()));
      w.stg = olstopen(t.run, "doc.ole");
      wwsetstm(&w, olstfind(t.run, w.stg, "WordDocument"));
    } else {
      wwsetstm(&w, t.input(bytes, 64));
    }
    wwsetmac(&w, ver >= 3 && ver <= 5 ? 1 : 0);
  }
  ~wwtestrun() {
    wwchpbinfree(&w);
    wwfontfree(&w);
    wwdopfree(&w);
    wwfibfree(&w);
  }
};

#endif
