// The Word 6 full reader's text walk: every position of the main text is
// looked up, written by the reader's character rules, and marks zones in
// the zone side file where hidden text, frames, tables, headers, footers
// and footnotes begin and end. Footnotes, header and footer stories and
// field texts are walked as sub-stories.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "converters/formats/w6full.h"
#include "converters/runtime/df.h"

namespace {

w6blk *blk(cxstate *st) { return static_cast<w6blk *>(st->w6blk); }

bool aborted(cxstate *st) { return st->sb->abortflag == 1; }

bool sameframe(const w6pap &a, const w6pap &b) {
  return a.pcvert.v == b.pcvert.v && a.pchorz.v == b.pchorz.v && a.dxaabs.v == b.dxaabs.v && a.dyaabs.v == b.dyaabs.v &&
         a.dxawidth.v == b.dxawidth.v;
}
bool hasframe(const w6pap &a) { return a.pcvert.v || a.pchorz.v || a.dxaabs.v || a.dyaabs.v || a.dxawidth.v; }
void copyframe(w6pap *to, const w6pap &from) {
  to->pcvert = from.pcvert, to->pchorz = from.pchorz, to->dxaabs = from.dxaabs, to->dyaabs = from.dyaabs;
  to->dxawidth = from.dxawidth;
}

// The hidden-text zone, closing and opening side.
void attroff(cxstate *st, const w6chp &b, const w6chp &a) {
  if (b.vanish.v != a.vanish.v && b.vanish.v) w6zone(st, 9, 0);
}
void attron(cxstate *st, const w6chp &b, const w6chp &a) {
  if (b.vanish.v != a.vanish.v && a.vanish.v) w6zone(st, 9, 1);
}

// A paragraph in a table takes the frame of the one before: frames do not
// delimit zones inside tables.
void tableframe(const w6pap &b, w6pap *a) {
  if (!sameframe(b, *a) && b.intable.v && a->intable.v) copyframe(a, b);
}

void parachange(cxstate *st, const w6pap &b, w6pap *a) {
  tableframe(b, a);
  if (!a->intable.v && b.intable.v) w6zone(st, 10, 0);
  if (!sameframe(b, *a) && hasframe(b)) w6zone(st, 4, 0);
}

int nextrow(cxstate *st, w6doc *d, int32_t p, w6pap *r);

void tablechange(cxstate *st, w6doc *d, const w6pap &b, w6pap *a, int32_t p) {
  tableframe(b, a);
  if (!sameframe(b, *a) && hasframe(*a)) w6zone(st, 4, 1);
  if (a->intable.v && !b.intable.v) {
    auto *r = static_cast<w6pap *>(w6alloc(st, sizeof(w6pap)));
    if (nextrow(st, d, p, r) == 0) w6zone(st, 10, 1);
    w6dealloc(st, r);
  }
}

// Looks for a row end (a cell mark whose paragraph ends a row) from p
// forward (step 1) or backward (step -1); 0 with r holding its paragraph
// properties, 1 when a paragraph outside a table or the scan's limit comes
// first.
int rowscan(cxstate *st, w6doc *d, int32_t p, int step, w6pap *r) {
  int32_t saved = dftell(st, d->vf);
  const w6doc::w6paraend pe = d->pe;
  int found = 1;
  // fcMac is a file offset: with two-byte characters its position lies
  // half as far from fcMin.
  // No row end lies where no text is.
  const int64_t mac =
      std::min<int64_t>(d->textend, d->fib.fcmin + (int64_t{d->fib.fcmac} - d->fib.fcmin) / w6cbch(d));
  // Nor before the first position that may hold text.
  const int64_t lo = std::max<int64_t>(d->fib.fcmin, w6lostend(d, d->fib.fcmin));
  for (; step > 0 ? p < mac : p >= lo; p += step) {
    cxstep(st);
    int c = w6readch(st, d, p);
    w6parapropsat(st, d, p, r);
    if (!r->intable.v) break;
    if (c == 7 && r->ttp.v) {
      found = 0;
      break;
    }
  }
  dfseek(st, d->vf, saved);
  d->pe = pe;
  return found;
}
int nextrow(cxstate *st, w6doc *d, int32_t p, w6pap *r) { return rowscan(st, d, p, 1, r); }
int prevrow(cxstate *st, w6doc *d, int32_t p, w6pap *r) { return rowscan(st, d, p - 1, -1, r); }

// A cell mark: the table zone breaks after every cell, and between rows
// only where the layout changes.
void cellmark(cxstate *st, w6doc *d, const w6pap &a, int32_t p) {
  if (!a.ttp.v) {
    w6zone(st, 10, 0);
    w6zone(st, 10, 1);
    return;
  }
  auto *r1 = static_cast<w6pap *>(w6alloc(st, sizeof(w6pap)));
  auto *r2 = static_cast<w6pap *>(w6alloc(st, sizeof(w6pap)));
  if (prevrow(st, d, p + 1, r1) == 0 && nextrow(st, d, p + 1, r2) == 0 &&
      std::memcmp(&r1->tap, &r2->tap, sizeof(w6tap)) != 0) {
    w6zone(st, 10, 0);
    w6zone(st, 10, 1);
  }
  w6dealloc(st, r2);
  w6dealloc(st, r1);
}

// The character writer: kind 0 main text, 1 footnote, 2 header or footer,
// 3 field text. Bytes 210 and 211 are the curly quotes of the Macintosh
// character set, written as those of the Windows one; in a document of the
// Windows sets they are letters (Ò and Ó, or Т and У in Cyrillic text) and
// stay as they are. A two-byte character is its two bytes, high first, or
// its low byte where the high one leads no double-byte character.
void w6char(cxstate *st, w6doc *d, int kind, int c, const w6chp &h, const w6pap &a, w6sep *s, int32_t *p) {
  if (c < 0 || h.strikerm.v) return;
  if (c > 255) {
    if (c < 0x8000) {
      w6char(st, d, kind, c & 0xFF, h, a, s, p);
    } else {
      // A trail byte below 32 is no character's: the rules of control
      // bytes take it, as the text extractor's do.
      w6putc(st, c >> 8);
      w6putc(st, c & 0xFF);
    }
    return;
  }
  if (h.spec.v) {
    w6special(st, d, c, p, s, &a, &h);
    return;
  }
  if (c >= 32) {
    bool mac = d->fib.chs == 256;
    w6putc(st, c == 160 ? ' ' : mac && c == 210 ? 147 : mac && c == 211 ? 148 : c);
    return;
  }
  switch (c) {
    case 7:
      w6putc(st, ' ');
      if (a.intable.v) cellmark(st, d, a, *p);
      break;
    case 9:
    case 11:
    case 12:
    case 14: w6putc(st, c); break;
    case 10: w6putc(st, 11); break;  // a line feed inside a paragraph ends its line
    case 13: {
      auto *next = static_cast<w6pap *>(w6alloc(st, sizeof(w6pap)));
      w6parapropsat(st, d, *p + 1, next);
      w6putc(st, 13);
      w6paranum(st, d, s, next);
      w6dealloc(st, next);
      break;
    }
    case 30: w6putc(st, '-'); break;
    default: break;
  }
}

// The comparisons of one step between the previous (b) and current (a)
// records; section changes are the main walk's.
void compare(cxstate *st, w6doc *d, bool chp, bool pap, const w6chp &cb, const w6chp &ca, const w6pap &pb, w6pap *pa,
             int32_t p, void (*sections)(cxstate *, w6doc *, void *), void *arg) {
  if (chp) attroff(st, cb, ca);
  if (pap) parachange(st, pb, pa);
  if (sections) sections(st, d, arg);
  if (pap) tablechange(st, d, pb, pa, p);
  if (chp) attron(st, cb, ca);
}

// A story's first position and limit, summed from header fields and table
// entries that a damaged file can set to anything: false when either falls
// outside the positions a walk can count, so that the story is left out. A
// span that starts below its story's first position (lo) would read the
// main text or another story again: it starts at lo instead, and *below
// tells the span was damaged.
bool storyspan(int64_t first, int64_t limit, int64_t lo, int32_t *f, int32_t *l, bool *below) {
  *below = first < lo;
  first = std::max(first, lo);
  if (first < INT32_MIN || first > INT32_MAX || limit < INT32_MIN || limit > INT32_MAX) return false;
  *f = static_cast<int32_t>(first);
  *l = static_cast<int32_t>(limit);
  return true;
}

// The span of footnote i: the text table's CPs from the note story, which
// starts after the main text, less its first skip characters (the note's
// mark, 0 or 1 of them) and the closing paragraph mark.
bool notespan(const w6doc *d, int32_t i, int skip, int32_t *f, int32_t *l, bool *below) {
  const w6fib &fb = d->fib;
  int64_t base = int64_t{fb.ccptext} + fb.fcmin;
  int64_t cp = w6le32(d->fndtxt + 4 * i);
  return storyspan(cp + base + (cp < 0 ? 0 : skip), w6le32(d->fndtxt + 4 * (i + 1)) + base - 1, base, f, l, below);
}

// The span of header or footer story k, in the story after the main text
// and the notes, less its closing paragraph mark.
bool hdrspan(const w6doc *d, int32_t k, int32_t *f, int32_t *l, bool *below) {
  const w6fib &fb = d->fib;
  int64_t base = int64_t{fb.fcmin} + fb.ccptext + fb.ccpftn;
  return storyspan(w6le32(d->hdd + 4 * k) + base, w6le32(d->hdd + 4 * (k + 1)) + base - 1, base, f, l, below);
}

int32_t hdrcount(const w6doc *d) { return d->hdd ? d->lhdd / 4 - 2 : 0; }

// The bounds of every span a note or header may be walked over, so that
// each position of those stories is read once (storyonce).
void storybounds(cxstate *st, w6doc *d) {
  int64_t most = 4 * int64_t{d->nfnrefs} + (d->hdd ? 2 * (int64_t{std::max(hdrcount(d), 0)} + 1) : 0);
  if (most == 0) return;
  if (most + 1 > INT32_MAX / 8) w6fail(st, CX_NOMEM);
  auto *b = static_cast<int32_t *>(w6alloc(st, static_cast<int32_t>(8 * (most + 1))));
  int32_t m = 0, f, l;
  bool below;
  auto add = [&] {
    if (f >= l) return;
    b[m++] = f;
    b[m++] = l;
  };
  for (int32_t i = 0; i < d->nfnrefs; ++i)
    for (int skip : {0, 1})
      if (notespan(d, i, skip, &f, &l, &below)) add();
  // A header story that starts below the header text damages the document
  // whether a section writes it or not, as the framework's reader finds it.
  // (The table's last story, which no section's flags take, is written
  // after the main text when it holds a word.)
  for (int32_t k = 0; k <= hdrcount(d) && d->hdd; ++k) {
    if (hdrspan(d, k, &f, &l, &below)) add();
    if (below && k < hdrcount(d)) d->damaged = 1;
  }
  std::sort(b, b + m);
  m = static_cast<int32_t>(std::unique(b, b + m) - b);
  int32_t *next = b + m;
  for (int32_t j = 0; j <= m; ++j) next[j] = j;
  d->nonce = m;
  d->oncebounds = b;
  d->oncenext = next;
}

// Walks the positions first..limit-1 of a note or header story that no
// walk has read yet, each unread stretch as one sub-story.
void storyonce(cxstate *st, w6doc *d, int32_t first, int32_t limit, int kind, w6sep *s, const w6pap *pap,
               const w6chp *chp) {
  const int32_t *b = d->oncebounds, m = d->nonce;
  if (!b || first >= limit) return;
  auto from = static_cast<int32_t>(std::lower_bound(b, b + m, first) - b);
  auto to = static_cast<int32_t>(std::lower_bound(b, b + m, limit) - b);
  if (from >= m || b[from] != first || to >= m || b[to] != limit) return;  // no span of the tables
  for (int32_t j = w6nextfree(d->oncenext, from); j < to;) {
    int32_t k = j;
    while (k < to && w6nextfree(d->oncenext, k) == k) {
      cxstep(st);
      d->oncenext[k] = k + 1;
      ++k;
    }
    w6storywalk(st, d, b[j], b[k], kind, s, pap, chp);
    j = w6nextfree(d->oncenext, k);
  }
}

bool wordch(int c);

// Whether the last byte written ends a line (or nothing is written yet).
bool linestart(cxstate *st) { return blk(st)->x.last == 10; }

// Header and footer stories of a section whose flag byte is g: each set
// bit takes the next story of the table. Each stands on lines of its own.
void hdrstories(cxstate *st, w6doc *d, int g, w6sep *s) {
  int32_t n = hdrcount(d);
  for (int i = 0; i < 6 && d->story < n; ++i) {
    if (!(g & 1 << i)) continue;
    int32_t k = d->story;
    int code = i == 0 || i == 1 || i == 4 ? 1 : 2;
    int32_t first, limit;
    bool below;
    if (hdrspan(d, k, &first, &limit, &below)) {
      if (below) d->damaged = 1;
      if (!linestart(st)) w6putc(st, 13);
      w6zone(st, code, 1);
      storyonce(st, d, first, limit, 2, s, nullptr, nullptr);
      w6zone(st, code, 0);
      if (!linestart(st)) w6putc(st, 13);
    }
    d->hdrdone[k] = 1;
    d->story = k + 1;
  }
}

// Whether positions first..limit-1 hold nothing but marks, line ends and
// spaces (the header story's closing one): no word, no line.
bool blank(cxstate *st, w6doc *d, int32_t first, int32_t limit) {
  for (int32_t p = first; p < limit && p < d->textend; ++p) {
    cxstep(st);
    if (int32_t next = w6lostend(d, p); next > p) {
      p = next - 1;
      continue;
    }
    if (w6readch(st, d, p) > ' ') return false;
  }
  return true;
}

// The stories of the header table no section wrote (the document's
// special stories, those of sections past the text, a text no section's
// flags claim, the table's last), each in zone 1 on lines of its own,
// after the main text; one that holds no word is passed over.
void hdrsleft(cxstate *st, w6doc *d, w6sep *s) {
  for (int32_t k = 0; d->hdd && k <= hdrcount(d); ++k) {
    int32_t first, limit;
    bool below;
    if (d->hdrdone[k] || !hdrspan(d, k, &first, &limit, &below) || blank(st, d, first, limit)) continue;
    if (!linestart(st)) w6putc(st, 13);
    w6zone(st, 1, 1);
    storyonce(st, d, first, limit, 2, s, nullptr, nullptr);
    w6zone(st, 1, 0);
    if (!linestart(st)) w6putc(st, 13);
  }
}

// The footnote references sorted by their file offsets, so that each
// character of the text finds its footnote by one search.
void footnoterefs(cxstate *st, w6doc *d) {
  if (!d->fndref || !d->fndtxt) return;
  int32_t n = std::max<int32_t>(0, (d->lfndref - 4) / 6);
  // Each footnote's text is bounded by two CPs of the text table.
  n = std::min(n, d->lfndtxt / 4 - 1);
  if (n <= 0) return;
  if (int64_t{n} * int64_t{sizeof(w6doc::w6fnref)} > INT32_MAX) w6fail(st, CX_NOMEM);
  auto *refs = static_cast<w6doc::w6fnref *>(w6alloc(st, static_cast<int32_t>(n * sizeof(w6doc::w6fnref))));
  for (int32_t i = 0; i < n; ++i) refs[i] = {int64_t{w6cbch(d)} * w6le32(d->fndref + 4 * i) + d->fib.fcmin, i};
  std::sort(refs, refs + n, [](const w6doc::w6fnref &a, const w6doc::w6fnref &b) {
    return a.fc != b.fc ? a.fc < b.fc : a.i < b.i;
  });
  d->fnrefs = refs;
  d->nfnrefs = n;
}

// The footnote whose reference lies at file offset o: its number, or -1.
// Of references at the same offset the first of the table counts.
int32_t footnoteat(const w6doc *d, int32_t o) {
  if (!d->fnrefs) return -1;
  const w6doc::w6fnref *begin = d->fnrefs, *end = begin + d->nfnrefs;
  const w6doc::w6fnref *at =
      std::lower_bound(begin, end, int64_t{o}, [](const w6doc::w6fnref &r, int64_t v) { return r.fc < v; });
  return at != end && at->fc == o ? at->i : -1;
}

// Notes the positions first..limit-1 of the footnote story as taken by a
// note.
void notetake(cxstate *st, w6doc *d, int32_t first, int32_t limit) {
  if (!d->notetail || first >= limit) return;
  if (d->nnotetaken >= d->notetakencap) {
    int64_t cap = d->notetakencap ? 2 * int64_t{d->notetakencap} : 16;
    if (8 * cap > INT32_MAX) w6fail(st, CX_NOMEM);
    auto *t = static_cast<uint64_t *>(w6alloc(st, static_cast<int32_t>(8 * cap)));
    if (d->nnotetaken) std::memcpy(t, d->notetaken, 8 * static_cast<size_t>(d->nnotetaken));
    w6dealloc(st, d->notetaken);
    d->notetaken = t;
    d->notetakencap = static_cast<int32_t>(cap);
  }
  d->notetaken[d->nnotetaken++] = uint64_t(uint32_t(first)) << 32 | uint32_t(limit);
}

// Whether a character belongs to a word: a letter or a digit (of any code
// page, or a two-byte character), not a space, a control character or a
// sign (ASCII punctuation, the bytes 128-191 where the code pages keep
// theirs).
bool wordch(int c) {
  if (c > 255) return true;
  if (c < 128) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return c >= 192;
}

// Footnote i's text in zone 3, at its reference, whose character is c. The
// text's first character is the note's mark when it is the automatic
// number or another control character, or the reference's own character
// (a mark of the author's); it is not written then. A letter there is
// the note's text. A note after a word (after) is parted from it by a
// space, as from a note before it that ends in a word, and from a word
// that follows it (before) too.
void footnote(cxstate *st, w6doc *d, int32_t i, int c, w6sep *s, const w6pap *pap, const w6chp *chp, bool after,
              bool before) {
  int32_t first, limit;
  bool below;
  if (!notespan(d, i, 0, &first, &limit, &below)) return;
  if (below) d->damaged = 1;
  notetake(st, d, first, limit + 1);
  if (w6le32(d->fndtxt + 4 * i) >= 0 && first < limit) {
    int m = w6readch(st, d, first);
    if ((m >= 0 && m < 32) || m == c) notespan(d, i, 1, &first, &limit, &below);
  }
  if ((after || wordch(blk(st)->x.last)) && first < limit && wordch(w6readch(st, d, first))) w6putc(st, ' ');
  w6zone(st, 3, 1);
  storyonce(st, d, first, limit, 1, s, pap, chp);
  w6zone(st, 3, 0);
  if (before && wordch(blk(st)->x.last)) w6putc(st, ' ');
}

// What no note took of the footnote story, when its tables cannot place
// it whole: each such stretch in zone 3 after the main text, in order.
void notesleft(cxstate *st, w6doc *d, w6sep *s) {
  const w6fib &fb = d->fib;
  int64_t base = int64_t{fb.fcmin} + std::max(fb.ccptext, 0), end = base + std::max(fb.ccpftn, 0);
  if (!d->notetail || end <= base || end > INT32_MAX) return;
  uint64_t *t = d->notetaken;
  int32_t n = d->nnotetaken;
  if (n > 1) std::sort(t, t + n);
  int64_t from = base;
  for (int32_t i = 0; i <= n && from < end; ++i) {
    cxstep(st);
    int64_t to = i < n ? std::min<int64_t>(end, static_cast<int32_t>(t[i] >> 32)) : end;
    if (from < to) {
      w6zone(st, 3, 1);
      w6storywalk(st, d, static_cast<int32_t>(from), static_cast<int32_t>(to), 1, s, nullptr, nullptr);
      w6zone(st, 3, 0);
    }
    if (i < n) from = std::max<int64_t>(from, static_cast<int32_t>(t[i] & 0xFFFFFFFFu));
  }
}

struct sectionstep {
  w6recs *r;
  bool changed;
};

void sectionhf(cxstate *st, w6doc *d, void *arg) {
  auto *ss = static_cast<sectionstep *>(arg);
  if (!ss->changed) return;
  if (ss->r->sa->grpfihdt.v) hdrstories(st, d, ss->r->sa->grpfihdt.v, ss->r->sa);
}

}  // namespace

int w6readch(cxstate *st, w6doc *d, int32_t p) {
  int32_t fc = w6cp2fc(st, d, p);
  if (fc < 0) return -1;  // lost text: no character
  dfseek(st, d->vf, fc);
  int lo = dfgetc(st, d->vf);
  if (w6cbch(d) != 2 || lo < 0) return lo;
  int hi = dfgetc(st, d->vf);
  return hi < 0 ? lo : lo | hi << 8;
}

void w6zone(cxstate *st, int code, int open) { cxzonemark(st, code, open); }

void w6putc(cxstate *st, int c) {
  wxset &x = blk(st)->x;
  int m = x.lemode;
  if (c >= 32 || c == 9) {
    cxputc(st, c);
    x.last = c;
    return;
  }
  switch (c) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
      if (m != 1) cxputc(st, 13);
      if (m != 2) cxputc(st, 10);
      x.last = 10;
      return;
    case 7: cxputc(st, ' '); x.last = ' '; return;
    case 30: cxputc(st, '-'); x.last = '-'; return;
    // Any other control byte (ESC among them) is no text, whether a
    // double-byte character's trail, a paragraph number's text or a symbol
    // brought it: it is dropped, as the text extractor drops it.
    default: return;
  }
}

void w6parapropsat(cxstate *st, w6doc *d, int32_t p, w6pap *r) {
  w6papat(st, d, p, r);
  if (d->pieces) w6pieceprm(st, d, p, nullptr, r, nullptr, &d->base);
}

void w6storywalk(cxstate *st, w6doc *d, int32_t first, int32_t limit, int kind, w6sep *s, const w6pap *pap,
                 const w6chp *chp) {
  int32_t saved = dftell(st, d->vf);
  const w6doc::w6paraend pe = d->pe;
  auto *pp = static_cast<w6pap *>(w6alloc(st, sizeof(w6pap)));
  auto *pc = static_cast<w6pap *>(w6alloc(st, sizeof(w6pap)));
  auto *cp = static_cast<w6chp *>(w6alloc(st, sizeof(w6chp)));
  auto *cc = static_cast<w6chp *>(w6alloc(st, sizeof(w6chp)));
  auto start = [&](w6pap *r, w6chp *q) {
    if (kind == 3 && pap && chp) {
      *r = *pap;
      *q = *chp;
    } else {
      w6papdefault(st, r);
      w6chpdefault(st, q);
    }
  };
  start(pp, cp);
  // A span from the file (a note's, a header's) ends where the text does.
  const int32_t end = std::min(limit, d->textend);
  for (int32_t p = first; p < end && !aborted(st); ++p) {
    cxstep(st);
    // Positions whose text a damaged piece table lost hold nothing.
    if (int32_t next = w6lostend(d, p); next > p) {
      p = next - 1;
      continue;
    }
    int c = w6readch(st, d, p);
    int rp = w6papatc(st, d, p, pc), rc = w6chpat(st, d, p, cc);
    int m = d->pieces ? w6pieceprm(st, d, p, s, pc, cc, &d->base) : 0;
    compare(st, d, rc != 1 || m, rp != 1 || m, *cp, *cc, *pp, pc, p, nullptr, nullptr);
    w6char(st, d, kind, c, *cc, *pc, s, &p);
    std::swap(pp, pc);
    std::swap(cp, cc);
  }
  start(pc, cc);
  compare(st, d, true, true, *cp, *cc, *pp, pc, limit, nullptr, nullptr);
  w6dealloc(st, cc);
  w6dealloc(st, cp);
  w6dealloc(st, pc);
  w6dealloc(st, pp);
  dfseek(st, d->vf, saved);
  d->pe = pe;
}

void w6walk(cxstate *st, w6doc *d, w6recs *r) {
  blk(st)->x.last = '\n';
  w6sepdefault(st, r->sb);
  w6papdefault(st, r->pb);
  w6chpdefault(st, r->cb);
  w6zone(st, 0, 1);
  footnoterefs(st, d);
  storybounds(st, d);
  // The first paragraph's number, against the default section.
  w6parapropsat(st, d, d->fib.fcmin, r->pa);
  w6paranum(st, d, r->sb, r->pa);
  // Positions are 32-bit: a damaged header cannot carry the walk past them,
  // nor past the last position that holds text.
  const int64_t end = std::min<int64_t>(d->textend, int64_t{d->fib.fcmin} + d->fib.ccptext);
  sectionstep ss{r, false};
  // Footnotes whose references stand inside a word or at its end (after a
  // letter or digit written, or after the marks of notes held already),
  // held until the word ends: the word is written whole, however many
  // references stand in it or beside each other, and each note after it.
  struct heldnote {
    int32_t i;
    int c;
  } *held = nullptr;
  int32_t nheld = 0, heldcap = 0;
  auto hold = [&](int32_t i, int c) {
    if (nheld == heldcap) {
      if (heldcap > INT32_MAX / 2 / static_cast<int32_t>(sizeof(heldnote))) w6fail(st, CX_NOMEM);
      heldcap = heldcap ? 2 * heldcap : 8;
      auto *more = static_cast<heldnote *>(w6alloc(st, heldcap * static_cast<int32_t>(sizeof(heldnote))));
      if (nheld) std::memcpy(more, held, sizeof(heldnote) * static_cast<size_t>(nheld));
      w6dealloc(st, held);
      held = more;
    }
    held[nheld++] = {i, c};
  };
  auto flush = [&] {
    for (int32_t j = 0; j < nheld; ++j) footnote(st, d, held[j].i, held[j].c, r->sb, r->pb, r->cb, true, false);
    nheld = 0;
  };
  int prev = -1;  // the main text's character before p, notes' marks passed over
  for (int32_t p = d->fib.fcmin; p < end && !aborted(st); ++p) {
    cxstep(st);
    if (int32_t next = w6lostend(d, p); next > p) {
      p = next - 1;
      continue;
    }
    int c = w6readch(st, d, p);
    int32_t note = footnoteat(d, w6cp2fc(st, d, p));
    // The held notes follow the word: at the first character that is no
    // part of it, a note's mark not counted.
    if (nheld && !wordch(c) && !(note >= 0 && c == 2)) flush();
    int rs = w6sepat(st, d, p, r->sa), rp = w6papatc(st, d, p, r->pa), rc = w6chpat(st, d, p, r->ca);
    int m = d->pieces ? w6pieceprm(st, d, p, r->sa, r->pa, r->ca, &d->base) : 0;
    ss.changed = rs != 1 || m;
    compare(st, d, rc != 1 || m, rp != 1 || m, *r->cb, *r->ca, *r->pb, r->pa, p, sectionhf, &ss);
    // A footnote's text takes the place of its reference's mark (the
    // automatic number, 2); any other character there (a mark of the
    // author's, or a letter a damaged table names) is text, written before
    // the note.
    if (note < 0 || c != 2) w6char(st, d, 0, c, *r->ca, *r->pa, r->sa, &p);
    if (note >= 0) {
      bool after = nheld > 0 || wordch(c != 2 ? c : prev);
      if (after) {
        hold(note, c);
      } else {
        bool before = p + 1 < end && wordch(w6readch(st, d, p + 1));
        footnote(st, d, note, c, r->sb, r->pb, r->cb, false, before);
      }
    }
    if (note < 0 || c != 2) prev = c;
    std::swap(r->sa, r->sb);
    std::swap(r->pa, r->pb);
    std::swap(r->ca, r->cb);
  }
  flush();
  w6dealloc(st, held);
  // Defaults after the last character close the zones still open.
  w6sepdefault(st, r->sa);
  w6papdefault(st, r->pa);
  w6chpdefault(st, r->ca);
  compare(st, d, true, true, *r->cb, *r->ca, *r->pb, r->pa, static_cast<int32_t>(end), nullptr, nullptr);
  // A footnote or header story its tables cannot place is written after
  // the main text, as the other readers write it: the footnotes' but for
  // what their notes took, the headers' whole.
  notesleft(st, d, r->sa);
  const w6fib &fb = d->fib;
  int64_t hbase = int64_t{fb.fcmin} + std::max(fb.ccptext, 0) + std::max(fb.ccpftn, 0);
  if (d->hdrtail && fb.ccpall[2] > 0) {
    int64_t limit = hbase + fb.ccpall[2];
    if (limit <= INT32_MAX) {
      w6zone(st, 1, 1);
      w6storywalk(st, d, static_cast<int32_t>(hbase), static_cast<int32_t>(limit), 2, r->sa, nullptr, nullptr);
      w6zone(st, 1, 0);
    }
  } else {
    hdrsleft(st, d, r->sa);
  }
  // The annotations, which this reader places nowhere else: their story
  // whole, after the headers' and the macros', on lines of its own.
  int64_t abase = hbase + std::max(fb.ccpall[2], 0) + std::max(fb.ccpall[3], 0), alimit = abase + fb.ccpall[4];
  if (fb.ccpall[4] > 0 && alimit <= INT32_MAX) {
    if (!linestart(st)) w6putc(st, 13);
    w6storywalk(st, d, static_cast<int32_t>(abase), static_cast<int32_t>(alimit), 1, r->sa, nullptr, nullptr);
  }
}
