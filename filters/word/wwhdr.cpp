// Headers and footers: the texts of all of them are stories of one header
// text, found through one table of positions. The document's special
// stories (note separators and the like) come first, one for each bit of
// the document's header flags; then each section that defines stories has
// one for each bit of its own flags, in bit order:
//   0 even-page header, 1 odd-page header, 2 even-page footer,
//   3 odd-page footer, 4 first-page header, 5 first-page footer.
// A section that does not define a kind takes over the story the last
// earlier section defined for it. Which stories a section writes follows
// from the document's facing pages and the section's title page.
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
  if (index >= 0) {
    // The story's last character (its closing mark) is not converted.
    int64_t base = wwcphdd(w), end = base + static_cast<int64_t>(wwccphdd(w) > 0 ? wwccphdd(w) : 0) *
                                                wwhdrf(w, WWH_CBCH);
    int64_t from = base + w->hdd[index], to = base + w->hdd[index + 1] - 1;
    if (from < base) from = base;  // no text before the header text is read again
    if (to > end) to = end;
    if (from < to && to <= INT32_MAX) {
      w->hddbusy = 1;
      wwsubtext(w, static_cast<int32_t>(from), static_cast<int32_t>(to), 2, s, p, c);
      w->hddbusy = 0;
    }
  }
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
  w->nhdd = w->hddnext = w->hddbusy = 0;
  for (int32_t& l : w->hddlast) l = -1;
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
  w->hdd = nullptr;
  w->nhdd = 0;
}

void wwhddemit(wwstate* w, int32_t flags, const wwsep* s, const wwpap* pap, const wwchp* chp) {
  if (!w->hdd || w->hddbusy) return;
  int32_t n = limit(w);
  if (n <= 0 || w->hddnext >= n) return;
  int32_t index[6];
  for (int k = 0; k < 6; k++)
    index[k] = (flags >> k) & 1 ? w->hddnext + wwbitcount(flags, k) - 1 : w->hddlast[k];
  const place* p = klayout[wwfacing(w) ? 1 : 0][s->fTitlePage ? 1 : 0];
  for (; p->bit >= 0; p++) {
    if (p->footer) wwftremit(w, index[p->bit], p->slot, p->pages, p->range, s, pap, chp);
    else wwhdremit(w, index[p->bit], p->slot, p->pages, p->range, s, pap, chp);
  }
  for (int k = 0; k < 6; k++)
    if ((flags >> k) & 1) w->hddlast[k] = index[k];
  w->hddnext += wwbitcount(flags, 5);
}

void wwhdremit(wwstate* w, int32_t index, int slot, int pages, int range, const wwsep* s, const wwpap* p,
               const wwchp* c) {
  write1(w, index, slot, pages, range, false, s, p, c);
}

void wwftremit(wwstate* w, int32_t index, int slot, int pages, int range, const wwsep* s, const wwpap* p,
               const wwchp* c) {
  write1(w, index, slot, pages, range, true, s, p, c);
}
