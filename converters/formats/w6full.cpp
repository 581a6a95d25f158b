// The Word 6 full reader: registry and fatal exit, the run's frame, the file
// header and the tables read before the text. Tables come from outside:
// every offset and length is checked against the stream before anything is
// read or allocated, and every count read from one is bounded by its table.
#include "converters/formats/w6full.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "converters/runtime/cxpiece.h"
#include "converters/runtime/df.h"

namespace {


w6blk *blk(cxstate *st) { return static_cast<w6blk *>(st->w6blk); }

void w6failcb(cxstate *st, int status) { w6fail(st, status); }

int32_t le32(const uint8_t *p) { return w6le32(p); }
int le16(const uint8_t *p) { return w6le16(p); }
int32_t readat(cxstate *st, w6doc *d, int32_t off, void *buf, int32_t n) { return w6readat(st, d, off, buf, n); }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A table of lcb bytes at fc, read whole into a registered block; a table
// that does not lie inside the stream ends the run with 9, or with 5 when
// the stream is what is left of a document cut short.
uint8_t *table(cxstate *st, w6doc *d, int32_t fc, int32_t lcb) {
  if (fc < 0 || lcb <= 0 || fc > d->size || lcb > d->size - fc) w6fail(st, dfcut(st) ? CX_WARN : CX_NOTFMT);
  auto *b = static_cast<uint8_t *>(w6alloc(st, lcb));
  if (readat(st, d, fc, b, lcb) != lcb) w6fail(st, CX_WARN);
  return b;
}

void parsefib(w6fib *f, const uint8_t *h) {
  f->ident = static_cast<uint16_t>(le16(h));
  f->flags = h[10];
  f->chs = static_cast<uint16_t>(le16(h + 20));
  int32_t *fields[] = {&f->fcmin,    &f->fcmac,     &f->ccptext,  &f->ccpftn,    &f->fcstshf,  &f->lcbstshf,
                       &f->fcfndref, &f->lcbfndref, &f->fcfndtxt, &f->lcbfndtxt, &f->fcsed,    &f->lcbsed,
                       &f->fchdd,    &f->lcbhdd,    &f->fcchpx,   &f->lcbchpx,   &f->fcpapx,   &f->lcbpapx,
                       &f->fcdop,    &f->lcbdop,    &f->fcclx,    &f->lcbclx,    &f->fcatnref, &f->lcbatnref,
                       &f->fcatntxt, &f->lcbatntxt};
  static const int offsets[] = {24,  28,  52,  56,  96,  100, 104, 108, 112, 116, 136, 140, 176,
                                180, 184, 188, 192, 196, 336, 340, 352, 356, 120, 124, 128, 132};
  for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) *fields[i] = le32(h + offsets[i]);
  for (int i = 0; i < 8; ++i) f->ccpall[i] = le32(h + 52 + 4 * i);
}

// The style sheet: its header values, then a walk over its styles that
// checks each against the table's end and the kinds' UPX counts. Nothing
// of the styles is kept: no part of the conversion resolves a style, so a
// style sheet that is missing or malformed leaves the text as it is, and
// the document's verdict is that of the other readers of the file.
void stylesheet(cxstate *st, w6doc *d) {
  const w6fib &f = d->fib;
  if (f.lcbstshf <= 0 || w6gone(d, f.fcstshf, f.lcbstshf)) return;
  uint8_t *t = table(st, d, f.fcstshf, f.lcbstshf);
  int32_t end = f.lcbstshf, at = 0;
  auto u16 = [&](int32_t i) { return i >= 0 && i + 2 <= end ? le16(t + i) : -1; };
  auto styles = [&] {
    int cbstshi = u16(0);
    if (cbstshi <= 13 || 2 + cbstshi > end) return;
    const uint8_t *h = t + 2;
    d->cstd = static_cast<uint16_t>(le16(h));
    d->cbbase = static_cast<uint16_t>(le16(h + 2));
    d->stdnames = h[4] & 1;
    d->stimax = static_cast<uint16_t>(le16(h + 6));
    d->istdmaxfixed = static_cast<uint16_t>(le16(h + 8));
    d->nverbuiltin = static_cast<uint16_t>(le16(h + 10));
    d->ftcstandard = static_cast<int16_t>(le16(h + 12));
    if (d->cbbase <= 7) return;
    at = 2 + cbstshi;
    auto even = [&] { at += (f.fcstshf + at) & 1; };
    // Skips one UPX (16-bit length and bytes); false past the table's end.
    auto upx = [&]() {
      even();
      int cb = u16(at);
      if (cb < 0 || at + 2 + cb > end) return false;
      at += 2 + cb;
      return true;
    };
    for (int i = 0; i < d->cstd; ++i) {
      even();
      int cbstd = u16(at);
      if (cbstd < 0) return;
      at += 2;
      if (cbstd == 0) continue;
      if (at + d->cbbase > end) return;
      int sgc = le16(t + at + 2) & 0xF, cupx = le16(t + at + 4) & 0xF;
      at += d->cbbase;
      even();
      if (at >= end) return;
      int nlen = t[at++];
      if (nlen) at += nlen + 1;
      if (at > end) return;
      int need = sgc == 1 ? 2 : sgc == 2 ? 1 : 0;
      if (cupx < need) return;
      if (need == 0) continue;
      for (int k = 0; k < cupx; ++k)
        if (!upx()) return;
    }
  };
  styles();
  w6dealloc(st, t);
}

// The header's tables (a 32-bit position, then a 32-bit length), as every
// reader of the file checks them: one the header places past the end of the
// stream is that of a document cut short or damaged, whether this reader
// reads it (notes, headers, pages) or not (bookmarks, fonts, fields). A
// field at or past fcMin is text, not one of a header that ends earlier.
void tablescut(w6doc *d, const uint8_t *h) {
  static const int16_t fields[] = {88,  96,  104, 112, 120, 128, 136, 176, 184, 192, 208,
                                   216, 224, 232, 240, 256, 264, 272, 336, 344, 352, 402,
                                   410, 466, 474, 530, 546, 554, 562, 570, 666, 674};
  for (int16_t at : fields) {
    if (at + 8 > d->fib.fcmin) break;
    int64_t fc = le32(h + at), lcb = le32(h + at + 4);
    if (lcb > 0 && (fc < 0 || fc + lcb > d->size)) d->damaged = 1;
  }
}

// The stored length of a section's properties at off: its first 16-bit
// word; -1 when the stream does not hold it.
int64_t sepxlen(void *ctx, int64_t off) {
  auto *c = static_cast<std::pair<cxstate *, w6doc *> *>(ctx);
  uint8_t b[2];
  if (off < 0 || off > INT32_MAX || readat(c->first, c->second, static_cast<int32_t>(off), b, 2) != 2) return -1;
  return le16(b);
}

// The tables that lay out the text and place the header story, judged by
// the rule every reader keeps (cxpiece.h): a damaged bin table of property
// pages or section table damages the document and is read as none; a
// header story the tables cannot place damages it too, its tables are read
// as none, and the walk writes it whole after the main text. So is the
// footnote story, but for the notes its tables do place (cxnotes).
// Damaged document properties damage it and are read as none: sound ones
// put their special stories (the note separators and the like) first in
// the header story, before the sections' texts.
void judge(cxstate *st, w6doc *d) {
  w6fib &f = d->fib;
  auto tab = [&](int32_t fc, int32_t lcb) -> cxtab {
    if (lcb <= 0 || fc < 0 || fc > d->size || lcb > d->size - fc) return {nullptr, 0};
    return {table(st, d, fc, lcb), lcb};
  };
  cxtab tabs[] = {tab(f.fcchpx, f.lcbchpx), tab(f.fcpapx, f.lcbpapx),     tab(f.fcsed, f.lcbsed),
                  tab(f.fchdd, f.lcbhdd),   tab(f.fcfndref, f.lcbfndref), tab(f.fcfndtxt, f.lcbfndtxt),
                  tab(f.fcdop, f.lcbdop)};
  const cxspan others[8] = {{f.fcchpx, f.lcbchpx},     {f.fcpapx, f.lcbpapx},     {f.fcsed, f.lcbsed},
                            {f.fchdd, f.lcbhdd},       {f.fcfndref, f.lcbfndref}, {f.fcfndtxt, f.lcbfndtxt},
                            {f.fcatnref, f.lcbatnref}, {f.fcatntxt, f.lcbatntxt}};
  cxtab dop = tabs[6];
  dop.lcb = f.lcbdop;
  int v = cxdop(dop, f.fcdop, f.fcmin, f.flags & 0x04 ? 0 : f.fcmac, others, 8, tabs[3]);
  if (v == CXT_DAMAGED) d->damaged = 1;
  if (v == CXT_SOUND) d->story = cxdopstories(dop);
  for (int i : {0, 1})
    if (cxbins(tabs[i], 0, f.fcmin, d->size, 512) == CXT_DAMAGED) {
      d->damaged = 1;
      (i == 0 ? f.lcbchpx : f.lcbpapx) = 0;
    }
  std::pair<cxstate *, w6doc *> ctx{st, d};
  int sections = cxsections(tabs[2], 12, 0, f.ccptext, f.fcmin, d->size, 2, sepxlen, &ctx);
  if (sections == CXT_DAMAGED) {
    d->damaged = 1;
    f.lcbsed = 0;
  }
  if (cxheaders(tabs[3], 0, f.ccpall[2], sections) != CXS_PLACED) {
    d->damaged = 1;
    d->hdrtail = 1;
    f.lcbhdd = 0;
  }
  if (int v = cxnotes(tabs[4], 2, tabs[5], 0, f.ccptext, f.ccpftn); v != CXS_PLACED) {
    d->damaged = 1;
    d->notetail = 1;
    if (v == CXS_NONE) f.lcbfndref = f.lcbfndtxt = 0;
  }
  for (cxtab &t : tabs) w6dealloc(st, const_cast<unsigned char *>(t.b));
}

// A fast-saved file whose pieces place none of its text: the walk reads
// the characters of the range first..limit-1 where the file stores them,
// as main text, and no footnotes or headers, whose tables address text
// only the pieces place.
void unplaced(cxstate *st, w6doc *d, int64_t first, int64_t limit) {
  d->damaged = 1;
  limit = std::min<int64_t>(limit, d->size);
  d->fib.ccptext = limit > first ? static_cast<int32_t>((limit - first) / w6cbch(d)) : 0;
  d->fib.ccpftn = 0;
  d->hdrtail = d->notetail = 0;
  for (uint8_t **t : {&d->fndref, &d->fndtxt, &d->hdd}) {
    w6dealloc(st, *t);
    *t = nullptr;
  }
  d->lfndref = d->lfndtxt = d->lhdd = 0;
}

// The complex part: property-modifier groups (type 1) and the piece table
// (type 2), which ends it, read by the rule every Word reader keeps
// (cxpiece.h). A Clx of length 0 is none: the file reads as one that is
// not fast-saved. One past the stream is that of a document cut short, and
// one that does not parse or places no text leaves the text where the file
// stores it (unplaced).
void readclx(cxstate *st, w6doc *d) {
  const w6fib &f = d->fib;
  int where = cxclxwhere(f.fcclx, f.lcbclx, d->size);
  if (where == CXP_PLAIN) return;
  uint8_t *t = where == CXP_PIECES ? table(st, d, f.fcclx, f.lcbclx) : nullptr;
  cxpiecetab pt{};
  if (t) where = cxpieceread(&pt, t, f.lcbclx, 0, 1, f.fcmin, d->size, w6cbch(d));
  if (where != CXP_PIECES) {
    w6dealloc(st, t);
    unplaced(st, d, f.fcmin, f.fcmac);
    return;
  }
  if (pt.lost) d->damaged = 1;
  int32_t groups = pt.groupsend, len = 4 + 12 * pt.n;
  d->groups = static_cast<uint8_t *>(w6alloc(st, groups > 0 ? groups : 1));
  std::memcpy(d->groups, t, static_cast<size_t>(groups));
  d->groupslen = groups;
  d->ngroups = pt.ngroups;
  d->pieces = static_cast<uint8_t *>(w6alloc(st, len));
  std::memcpy(d->pieces, t + pt.plc, static_cast<size_t>(len));
  d->piecelen = len;
  d->npieces = pt.n;
  d->held = static_cast<int32_t *>(w6alloc(st, 4 * pt.n));
  int64_t last = 0;
  for (int32_t i = 0; i < pt.n; ++i) {
    cxpiece p;
    cxpieceat(&pt, i, &p);
    d->held[i] = p.held;
    if (p.held > 0) last = std::max(last, int64_t{p.cp0} + p.held);
  }
  d->textend = clamp32(f.fcmin + last);
  // Main-text positions no piece holds have no text: damage.
  auto *scratch = static_cast<uint64_t *>(w6alloc(st, 8 * pt.n));
  if (cxpiecegap(&pt, f.ccptext, scratch)) d->damaged = 1;
  w6dealloc(st, scratch);
  w6dealloc(st, t);
}

// Where the text of a file that is not fast-saved (or whose pieces place
// none) ends: at fcMac, which no main text runs past in a sound file.
void plainend(w6doc *d) {
  const w6fib &f = d->fib;
  // A range that starts before the stream does (a damaged fcMin) cannot be
  // read: no text, as the other readers read it.
  if (f.fcmin < 0) {
    d->textend = f.fcmin;
    d->damaged = 1;
    return;
  }
  int64_t lim = f.fcmac > f.fcmin ? std::min<int64_t>(f.fcmac, d->size) : d->size;
  int64_t end = f.fcmin + std::max<int64_t>(0, lim - f.fcmin) / w6cbch(d);
  d->textend = clamp32(end);
  if (int64_t{f.fcmin} + std::max(f.ccptext, 0) > end) d->damaged = 1;
  // The notes, headers and text boxes follow the main text in the range:
  // one said to run past fcMac ends there (no walk passes textend).
  if (cxstoriespast(f.fcmin, f.fcmac, f.ccpall, 8, w6cbch(d))) d->damaged = 1;
}

// The CP of piece boundary i and the descriptor of piece i.
uint32_t piececp(const w6doc *d, int32_t i) { return static_cast<uint32_t>(le32(d->pieces + 4 * i)); }
const uint8_t *piecepcd(const w6doc *d, int32_t i) { return d->pieces + 4 * (d->npieces + 1) + 8 * i; }

// The first piece whose CPs hold dd (the offset of a position from fcMin);
// -1 when none does. A damaged table may hold CPs out of order, so that
// pieces overlap: the first of them holds the position, as a walk over the
// table from its start finds it.
int32_t pieceof(const w6doc *d, uint32_t dd) {
  if (!d->bounds) {
    for (int32_t k = 0; k < d->npieces; ++k)
      if (piececp(d, k) <= dd && dd < piececp(d, k + 1)) return k;
    return -1;
  }
  return w6spanof(d->bounds, d->boundpiece, d->nbounds, dd);
}

}  // namespace

int32_t w6bounds(uint32_t *v, int32_t n) {
  std::sort(v, v + n);
  return static_cast<int32_t>(std::unique(v, v + n) - v);
}

int32_t w6nextfree(int32_t *next, int32_t j) {
  int32_t root = j;
  while (next[root] != root) root = next[root];
  while (next[j] != root) {
    int32_t up = next[j];
    next[j] = root;
    j = up;
  }
  return root;
}

void w6spanowners(const uint32_t *lo, const uint32_t *hi, int32_t n, const uint32_t *bounds, int32_t m,
                  int32_t *owner, int32_t *next) {
  for (int32_t j = 0; j < m; ++j) owner[j] = -1;
  for (int32_t j = 0; j <= m; ++j) next[j] = j;
  // In order: each takes the spans of its range that no earlier one took,
  // so every span is given once.
  for (int32_t k = 0; k < n; ++k) {
    if (lo[k] >= hi[k]) continue;
    auto from = static_cast<int32_t>(std::lower_bound(bounds, bounds + m, lo[k]) - bounds);
    auto to = static_cast<int32_t>(std::lower_bound(bounds, bounds + m, hi[k]) - bounds);
    for (int32_t j = w6nextfree(next, from); j < to; j = w6nextfree(next, j + 1)) {
      owner[j] = k;
      next[j] = j + 1;
    }
  }
}

int32_t w6spanof(const uint32_t *bounds, const int32_t *owner, int32_t m, uint32_t v) {
  auto j = static_cast<int32_t>(std::upper_bound(bounds, bounds + m, v) - bounds) - 1;
  return j < 0 ? -1 : owner[j];
}

void w6piecetables(cxstate *st, w6doc *d) {
  int32_t n = d->npieces, g = d->ngroups;
  if (!d->pieces || n <= 0) return;
  // One block: the n + 1 CPs, their distinct values, the piece of the span
  // from each, scratch for the spans (one more, the end), the groups'
  // offsets, and the next span a piece holds from each.
  int64_t words = 5 * (int64_t{n} + 1) + 2 + g;
  if (words > INT32_MAX / 4) w6fail(st, CX_NOMEM);
  auto *cps = static_cast<uint32_t *>(w6alloc(st, static_cast<int32_t>(4 * words)));
  uint32_t *bounds = cps + n + 1;
  auto *piece = reinterpret_cast<int32_t *>(bounds + n + 1);
  int32_t *next = piece + n + 1, *groupat = next + n + 2, *held = groupat + g;
  for (int32_t i = 0; i <= n; ++i) cps[i] = bounds[i] = piececp(d, i);
  int32_t m = w6bounds(bounds, n + 1);
  w6spanowners(cps, cps + 1, n, bounds, m, piece, next);
  for (int32_t i = 0, at = 0; i < g; ++i) {
    groupat[i] = at;
    at += 3 + le16(d->groups + at + 1);
  }
  held[m] = m;
  for (int32_t j = m - 1; j >= 0; --j) held[j] = piece[j] >= 0 ? j : held[j + 1];
  d->nbounds = m;
  d->bounds = bounds;
  d->boundpiece = piece;
  d->groupat = groupat;
  d->boundnext = held;
  d->piecetab = cps;
}

bool w6gone(w6doc *d, int32_t off, int32_t n) {
  if (n <= 0 || (off >= 0 && off <= d->size && n <= d->size - off)) return false;
  d->damaged = 1;
  return true;
}

int32_t w6readat(cxstate *st, w6doc *d, int32_t off, void *buf, int32_t n) {
  if (off < 0 || off > d->size || n <= 0) return 0;
  if (n > d->size - off) n = d->size - off;
  dfseek(st, d->vf, off);
  return dfread(st, d->vf, buf, n);
}

void *w6alloc(cxstate *st, int32_t size) {
  w6blk *b = blk(st);
  void *p = size >= 0 ? cxalloc(st, static_cast<size_t>(size > 0 ? size : 1)) : nullptr;
  if (!p) w6fail(st, CX_NOMEM);
  std::memset(p, 0, static_cast<size_t>(size > 0 ? size : 1));
  for (void *&slot : b->reg)
    if (!slot) {
      slot = p;
      return p;
    }
  // No slot: the block is freed before the run ends.
  cxfree(st, p);
  w6fail(st, CX_NOMEM);
}

int w6dealloc(cxstate *st, void *block) {
  if (!block) return 0;
  for (void *&slot : blk(st)->reg)
    if (slot == block) {
      slot = nullptr;
      cxfree(st, block);
      break;
    }
  return 0;
}

void w6fail(cxstate *st, int status) {
  cxzoneclose(st);
  w6blk *b = blk(st);
  for (void *&slot : b->reg)
    if (slot) {
      cxfree(st, slot);
      slot = nullptr;
    }
  b->doc = nullptr;
  cxthrow(st, status);
}

int w6wideident(int ident) {
  switch (ident) {
    case 0xA5DC: return 0;
    case 0x8097:  // Japanese
    case 0xA697:
    case 0x8098:  // Korean
    case 0xA698:
    case 0x8099:  // Chinese
    case 0xA699: return 1;
    default: return -1;
  }
}

int w6readfib(cxstate *st, w6doc *d) {
  uint8_t h[682] = {};
  readat(st, d, 0, h, sizeof h);
  int wide = w6wideident(le16(h));
  if (wide < 0) w6fail(st, CX_NOTFMT);
  parsefib(&d->fib, h);
  const w6fib &f = d->fib;
  // Positions count characters; a Far-East edition's characters take two
  // bytes each, in the text range and in every piece alike.
  d->cbch = wide ? 2 : 1;
  tablescut(d, h);
  // No field of the document properties is read: properties shorter than
  // their 84 bytes, or none, leave them zero, as the other readers leave
  // them unread.
  if (f.lcbdop >= 84 && !w6gone(d, f.fcdop, f.lcbdop)) {
    uint8_t *dop = table(st, d, f.fcdop, f.lcbdop);
    std::memcpy(d->dop, dop, sizeof d->dop);
    w6dealloc(st, dop);
  }
  stylesheet(st, d);
  judge(st, d);
  w6buildindexes(st, d);
  if (f.lcbfndref > 0 && !w6gone(d, f.fcfndref, f.lcbfndref) && !w6gone(d, f.fcfndtxt, f.lcbfndtxt)) {
    d->fndref = table(st, d, f.fcfndref, f.lcbfndref);
    d->lfndref = f.lcbfndref;
    if (f.lcbfndtxt > 0) {
      d->fndtxt = table(st, d, f.fcfndtxt, f.lcbfndtxt);
      d->lfndtxt = f.lcbfndtxt;
    }
  }
  if (f.lcbhdd > 0 && !w6gone(d, f.fchdd, f.lcbhdd)) {
    d->hdd = table(st, d, f.fchdd, f.lcbhdd);
    d->lhdd = f.lcbhdd;
    d->hdrdone = static_cast<uint8_t *>(w6alloc(st, f.lcbhdd / 4 + 1));
  }
  if (f.flags & 0x04) {
    readclx(st, d);
    w6piecetables(st, d);
  }
  if (!d->pieces) plainend(d);
  return 0;
}

int32_t w6cp2fc(cxstate *, const w6doc *d, int32_t p) {
  int64_t w = w6cbch(d), fcmin = d->fib.fcmin;
  // Below fcMin lies the header, which holds no text.
  if (p >= d->textend || p < fcmin) return -1;
  if (!d->pieces || d->npieces <= 0) return clamp32(fcmin + w * (int64_t{p} - fcmin));
  auto dd = static_cast<uint32_t>(int64_t{p} - fcmin);
  int32_t i = pieceof(d, dd);
  // A position no piece holds has no text; one of a piece past the
  // characters the stream holds of it has no byte.
  if (i < 0) return -1;
  int64_t fc = le32(piecepcd(d, i) + 2);
  uint32_t off = dd - piececp(d, i);
  return off < static_cast<uint32_t>(d->held[i]) ? static_cast<int32_t>(fc + w * off) : -1;
}

int32_t w6lostend(const w6doc *d, int32_t p) {
  if (p >= d->textend) return INT32_MAX;
  int64_t fcmin = d->fib.fcmin;
  // A span from the file may start in the header, below fcMin: the walk
  // goes on at the first position that may hold text.
  if (p < fcmin) return w6lostend(d, d->fib.fcmin);
  if (!d->pieces || d->npieces <= 0) return p;
  auto dd = static_cast<uint32_t>(int64_t{p} - fcmin);
  int32_t i = pieceof(d, dd);
  if (i >= 0) {
    if (dd - piececp(d, i) < static_cast<uint32_t>(d->held[i])) return p;
    return clamp32(fcmin + int64_t{piececp(d, i + 1)});
  }
  // No piece holds p: the walk goes on at the next span a piece holds.
  if (d->bounds) {
    auto j = static_cast<int32_t>(std::upper_bound(d->bounds, d->bounds + d->nbounds, dd) - d->bounds);
    j = d->boundnext[j];
    return j < d->nbounds ? clamp32(fcmin + int64_t{d->bounds[j]}) : INT32_MAX;
  }
  int64_t next = INT64_MAX;
  for (int32_t k = 0; k < d->npieces; ++k)
    if (piececp(d, k) > dd && piececp(d, k) < piececp(d, k + 1)) next = std::min<int64_t>(next, piececp(d, k));
  return next == INT64_MAX ? INT32_MAX : clamp32(fcmin + next);
}

void w6prmapply(cxstate *st, const uint8_t prm[2], w6sep *sep, w6pap *pap, w6chp *chp, const w6chp *base) {
  int num = prm[0];
  if (((num >= 2 && num <= 52) || (num >= 182 && num <= 200)) && pap)
    w6sprmpap(st, prm, 2, pap);
  else if (num >= 65 && num <= 124 && chp)
    w6sprmchp(st, prm, 2, chp, base);
  else if (num >= 131 && num <= 171 && sep)
    w6sprmsep(st, prm, 2, sep);
}

int w6pieceprm(cxstate *st, const w6doc *d, int32_t p, w6sep *sep, w6pap *pap, w6chp *chp, const w6chp *base) {
  if (!d->pieces) return 0;
  int32_t k = pieceof(d, static_cast<uint32_t>(p - d->fib.fcmin));
  if (k < 0) return 0;
  int prm = le16(piecepcd(d, k) + 6);
  if (prm & 1) {
    int32_t index = (prm >> 1) & 0x7FFF;
    if (index >= d->ngroups) return 0;
    int32_t at = 0;
    if (d->groupat)
      at = d->groupat[index];
    else
      for (int32_t g = 0; g < index; ++g) at += 3 + le16(d->groups + at + 1);
    int len = le16(d->groups + at + 1);
    w6grpprlapply(st, d->groups + at + 3, len, sep, pap, chp, base);
    return 1;
  }
  if ((prm & 0xFF) == 0) return 0;
  const uint8_t one[2] = {static_cast<uint8_t>((prm & 0xFF) >> 1), static_cast<uint8_t>(prm >> 8)};
  w6prmapply(st, one, sep, pap, chp, base);
  return 1;
}

void w6fullrun(cxstate *st, const char *inpath, const char *outpath, char *closed) {
  w6blk *b = blk(st);
  cxzoneopen(st);
  wxoptions(st, &b->x);
  bfinit(st, 14, w6failcb);
  dfopenread(st, inpath, w6failcb);
  int vf = dfopenstream(st, "WordDocument", 20000);
  int out = cxopen(st, st->nm->intfile, 2, 2);
  if (out < 0) w6fail(st, CX_NOOUTPUT);
  if (cxbufinit(st, -1, out, 512) != 0) w6fail(st, CX_NOMEM);
  auto *d = static_cast<w6doc *>(w6alloc(st, sizeof(w6doc)));
  b->doc = d;
  d->vf = vf;
  d->size = dfsize(st, vf);
  d->textend = INT32_MAX;
  for (w6pair &p : d->pairs) p.ix = p.dt = -1;
  for (auto &name : b->tmpnames) name[0] = 0;
  for (int32_t &c : d->counters) c = 1;
  w6recs r{static_cast<w6sep *>(w6alloc(st, sizeof(w6sep))), static_cast<w6sep *>(w6alloc(st, sizeof(w6sep))),
           static_cast<w6pap *>(w6alloc(st, sizeof(w6pap))), static_cast<w6pap *>(w6alloc(st, sizeof(w6pap))),
           static_cast<w6chp *>(w6alloc(st, sizeof(w6chp))), static_cast<w6chp *>(w6alloc(st, sizeof(w6chp)))};
  (void)outpath;
  w6readfib(st, d);
  w6walk(st, d, &r);
  bool damaged = d->damaged != 0;
  w6closeall(st, d);
  for (void *rec : {static_cast<void *>(r.sa), static_cast<void *>(r.sb), static_cast<void *>(r.pa),
                    static_cast<void *>(r.pb), static_cast<void *>(r.ca), static_cast<void *>(r.cb)})
    w6dealloc(st, rec);
  w6zone(st, 0, 0);
  cxbufend(st);
  cxclose(st, out);
  // The text of a document cut short, or of damaged pieces, is what was
  // left of it.
  int status = dfcut(st) || damaged ? CX_WARN : CX_OK;
  dfclosestream(st, vf);
  dfclose(st);
  bfcloseall(st);
  *closed = 1;
  w6fail(st, status);
}
