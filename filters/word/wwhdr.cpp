// Headers and footers: the texts of all of them are stories of one header
// text, found through one table of positions. The document's special
// stories (note separators and the like) come first, one for each bit of
// the document's header flags; then each section that defines stories has
// one for each bit of its own flags, in bit order:
//   0 even-page header, 1 odd-page header, 2 even-page footer,
//   3 odd-page footer, 4 first-page header, 5 first-page footer.
// Each story a section defines is written once, at the section's start,
// whatever the document's facing pages and the section's title page say
// (they give the order and the pages of the stories): a section that does
// not define a kind writes nothing for it, so no story is written twice.
// What no section wrote of the header text (the document's special
// stories, those of sections the text never reaches, a text no section's
// flags claim) is written after the main text (wwhddleft), so that every
// word of the header text is in the text.
//
// A story is converted only within the header text, and a story being
// converted never writes headers itself, so a damaged section table
// inside a header cannot start the walk over again.
#include "filters/word/ww.h"

namespace {

// One story of a section's layout: the kind whose story is used, header
// or footer, and the writer's slot, pages and range.
struct place {
  int8_t bit, footer, slot, pages, range;
};

// The layouts by facing pages (first index) and title page (second), in
// the order their stories are written; a bit of -1 ends a layout.
const place klayout[2][2][7] = {
    {{{1, 0, 0, 3, 3}, {3, 1, 2, 3, 3}, {-1, 0, 0, 0, 0}},
     {{4, 0, 0, 0, 1}, {5, 1, 2, 0, 1}, {1, 0, 1, 3, 2}, {3, 1, 3, 3, 2}, {-1, 0, 0, 0, 0}}},
    {{{1, 0, 0, 1, 3}, {3, 1, 2, 1, 3}, {0, 0, 1, 2, 3}, {2, 1, 3, 2, 3}, {-1, 0, 0, 0, 0}},
     {{4, 0, 0, 0, 1},
      {5, 1, 2, 0, 1},
      {0, 0, 1, 2, 2},
      {2, 1, 3, 2, 2},
      {1, 0, 0, 1, 2},
      {3, 1, 2, 1, 2},
      {-1, 0, 0, 0, 0}}},
};

// The story limit: no story index above it is converted.
int32_t limit(const wwstate* w) { return w->nhdd - 2; }

// The text positions [*from, *to) of story index, less its last character
// (its closing mark), cut to the header text; false when it has none.
bool span(const wwstate* w, int32_t index, int32_t* from, int32_t* to) {
  if (index < 0 || index > limit(w)) return false;
  int64_t base = wwcphdd(w), end = base + static_cast<int64_t>(wwccphdd(w) > 0 ? wwccphdd(w) : 0) *
                                              wwhdrf(w, WWH_CBCH);
  int64_t a = base + w->hdd[index], b = base + w->hdd[index + 1] - 1;
  if (a < base) a = base;  // no text before the header text is read again
  if (b > end) b = end;
  if (a >= b || b > INT32_MAX) return false;
  *from = static_cast<int32_t>(a);
  *to = static_cast<int32_t>(b);
  return true;
}

// Whether the story's text [from, to) holds nothing but marks, line ends
// and spaces: no word.
bool blank(wwstate* w, int32_t from, int32_t to) {
  int32_t step = wwhdrf(w, WWH_CBCH), at = from;
  for (int ch; at < to && (ch = wwcpch(w, at)) >= 0 && ch <= ' ';) at += step;
  return at >= to;
}

void write1(wwstate* w, int32_t index, int slot, int pages, int range, bool footer, const wwsep* s, const wwpap* p,
            const wwchp* c) {
  if (index > limit(w)) return;
  cwhfdesc d{};
  d.version = 1;
  d.which = slot;
  d.occur = pages;
  d.v3 = range;
  if (footer) cwfootbeg(w->run, &d);
  else cwheadbeg(w->run, &d);
  int32_t from, to;
  if (span(w, index, &from, &to)) {
    w->hddbusy = 1;
    wwsubtext(w, from, to, 2, s, p, c);
    w->hddbusy = 0;
  }
  if (index >= 0) w->hdddone[index] = 1;
  if (footer) cwfootend(w->run);
  else cwheadend(w->run);
}

}  // namespace

int wwbitcount(int32_t v, int k) {
  int n = 0;
  for (int i = 0; i <= k && i < 32; i++) n += (static_cast<uint32_t>(v) >> i) & 1;
  return n;
}

void wwhddinit(wwstate* w) {
  w->hdd = nullptr;
  w->hdddone = nullptr;
  w->nhdd = w->hddnext = w->hddbusy = 0;
}

void wwhddread(wwstate* w) {
  int32_t fc = wwfchdd(w), lcb = wwlcbhdd(w);
  if (lcb <= 0 || (w->none & WWN_HDD)) return;
  long back = wwtell(w, WW_MAIN);
  int32_t n = lcb / 4;
  if (n > 0) {
    w->hdd = static_cast<int32_t*>(wwalloc(w, static_cast<long>(n) * static_cast<long>(sizeof(int32_t))));
    wwseek(w, WW_MAIN, fc);
    for (int32_t i = 0; i < n; i++) w->hdd[i] = wwgetl(w, WW_MAIN);
    w->hdddone = static_cast<unsigned char*>(wwalloc(w, n));
    w->nhdd = n;
    // A Word 6 story that starts below the header text (in the main text or
    // the notes) damages the document, written or not, as the full reader
    // finds it; a story is never read from before the header text.
    for (int32_t i = 0; i + 2 < n && w->ver == 6; i++)
      if (w->hdd[i] < 0) w->run->cut = 1;
  }
  w->hddnext = wwbitcount(wwihdtflags(w), 7);
  wwseek(w, WW_MAIN, back);
}

void wwhddfree(wwstate* w) {
  if (w->hdd) wwfree(w, w->hdd);
  if (w->hdddone) wwfree(w, w->hdddone);
  w->hdd = nullptr;
  w->hdddone = nullptr;
  w->nhdd = 0;
}

void wwhddemit(wwstate* w, int32_t flags, const wwsep* s, const wwpap* pap, const wwchp* chp) {
  if (!w->hdd || w->hddbusy) return;
  int32_t n = limit(w);
  if (n <= 0 || w->hddnext >= n) return;
  // The kinds the layout places, in its order and on its pages; then those
  // it does not place (even pages without facing pages, the first page
  // without a title page), as the fullest layout places them.
  // The kinds the layout does not place are written only when they hold a
  // word.
  bool written[6] = {};
  auto emit = [&](const place* p, bool placed) {
    for (; p->bit >= 0; p++) {
      if (!((flags >> p->bit) & 1) || written[p->bit]) continue;
      written[p->bit] = true;
      int32_t index = w->hddnext + wwbitcount(flags, p->bit) - 1, from, to;
      if (!placed && (!span(w, index, &from, &to) || blank(w, from, to))) continue;
      if (p->footer) wwftremit(w, index, p->slot, p->pages, p->range, s, pap, chp);
      else wwhdremit(w, index, p->slot, p->pages, p->range, s, pap, chp);
    }
  };
  emit(klayout[wwfacing(w) ? 1 : 0][s->fTitlePage ? 1 : 0], true);
  emit(klayout[1][1], false);
  w->hddnext += wwbitcount(flags, 5);
}

void wwhddleft(wwstate* w) {
  if (!w->hdd) return;
  wwsep sep;
  wwsepinit(w, &sep);
  for (int32_t i = 0; i <= limit(w); i++) {
    wwstep(w);
    int32_t from, to;
    // A story of nothing but marks, line ends and spaces (the header
    // text's closing one) holds no word: it adds no line.
    if (w->hdddone[i] || !span(w, i, &from, &to) || blank(w, from, to)) continue;
    // Each story starts a line of its own.
    cwnewline(w->run, 1);
    w->hddbusy = 1;
    wwsubtext(w, from, to, 2, &sep, nullptr, nullptr);
    w->hddbusy = 0;
  }
}

void wwhdremit(wwstate* w, int32_t index, int slot, int pages, int range, const wwsep* s, const wwpap* p,
               const wwchp* c) {
  write1(w, index, slot, pages, range, false, s, p, c);
}

void wwftremit(wwstate* w, int32_t index, int slot, int pages, int range, const wwsep* s, const wwpap* p,
               const wwchp* c) {
  write1(w, index, slot, pages, range, true, s, p, c);
}
