// The character properties of the Word 1.x/2.0 full reader: the width table
// a font's name chooses when its records are written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "converters/runtime/tests/cxtest.h"
#include "converters/word/wfull.h"
#include "converters/word/wread.h"

namespace {

struct WordFontWidths : cxtestrun {
  // The widths the font of that name takes at 12 points.
  std::vector<int32_t> widths(const char* name) {
    auto d = std::make_unique<wrd>();
    d->version = 2;
    d->layout = 5;
    wpapclear(d.get(), &d->pap);
    wchpreset(d.get(), &d->chp);
    wchpreset(d.get(), &d->style);
    d->nfonts = 1;
    d->fontname[0] = name;
    d->fontnamelen[0] = static_cast<int>(std::strlen(name));
    d->chp.font = 0;
    d->chp.size = 24;
    wchpemit(st, d.get());
    const auto* w = static_cast<const int32_t*>(st->mn->curwidths);
    return w ? std::vector<int32_t>(w, w + 256) : std::vector<int32_t>{};
  }
};

// The first family name a font's name holds, in the order Helv, Arial,
// Swiss (proportional, table A), Modern, Courier, Pica, MS Line (fixed
// pitch), says its widths, whatever else the name holds; a name holding
// none takes table B.
TEST_F(WordFontWidths, TheFirstFamilyTheNameHoldsChoosesTheTable) {
  output();
  const std::vector<int32_t> fixed(256, 12 * 12), a = widths("Helv"), b = widths("Tms Rmn");
  ASSERT_EQ(a.size(), 256u);
  ASSERT_NE(a, b);
  ASSERT_NE(a, fixed);
  struct {
    const char* name;
    const std::vector<int32_t>* want;
  } cases[] = {
      {"Courier New", &fixed},  {"MS LineDraw", &fixed},  {"Arial", &a},         {"Helv Modern", &a},
      {"Courier Arial", &a},    {"modern swiss", &a},     {"Pica Elite", &fixed}, {"Roman", &b},
  };
  for (const auto& c : cases) EXPECT_EQ(widths(c.name), *c.want) << c.name;
  written();
}

}  // namespace
