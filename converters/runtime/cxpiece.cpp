// The piece table of a fast-saved Word file, by the one rule of cxpiece.h.
#include "converters/runtime/cxpiece.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t get16(const unsigned char *p, int big) { return big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }

int32_t get32(const unsigned char *p, int big) {
  uint32_t v = big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  return static_cast<int32_t>(v);
}

}  // namespace

int cxclxwhere(int64_t fcclx, int64_t lcbclx, int64_t size) {
  if (lcbclx == 0) return CXP_PLAIN;
  if (lcbclx < 0) return CXP_RANGE;
  if (fcclx < 0 || fcclx > size || lcbclx > size - fcclx) return CXP_RANGE;
  return CXP_PIECES;
}

int64_t cxpieceheld(int64_t cp0, int64_t cp1, int64_t fc, int64_t fcmin, int64_t size, int cbch) {
  int64_t len = cp1 - cp0;
  if (len <= 0 || cbch <= 0) return 0;
  // Every reader addresses a character by fcMin + its position in 32 bits.
  if (cp0 < 0 || fcmin + cp1 * cbch > INT32_MAX) return 0;
  // The header's bytes are no text, and there is none past the stream.
  if (fc < fcmin || fc < 0 || fc >= size) return 0;
  return std::min(len, (size - fc) / cbch);
}

int cxpieceread(cxpiecetab *t, const unsigned char *clx, int32_t clxlen, int big, int len32, int64_t fcmin,
                int64_t size, int cbch) {
  std::memset(t, 0, sizeof *t);
  t->clx = clx;
  t->clxlen = clxlen;
  t->big = big;
  t->plc = -1;
  t->fcmin = fcmin;
  t->size = size;
  t->cbch = cbch;
  int32_t at = 0;
  while (at < clxlen && clx[at] == 1) {
    if (clxlen - at < 3) return CXP_RANGE;
    uint32_t len = get16(clx + at + 1, big);
    if (len > static_cast<uint32_t>(clxlen - at - 3)) return CXP_RANGE;
    at += 3 + static_cast<int32_t>(len);
    t->ngroups++;
  }
  t->groupsend = at;
  int width = len32 ? 4 : 2;
  if (at >= clxlen || clx[at] != 2 || clxlen - at - 1 < width) return CXP_RANGE;
  int64_t plclen = len32 ? int64_t{get32(clx + at + 1, big)} : int64_t{get16(clx + at + 1, big)};
  int64_t room = int64_t{clxlen} - at - 1 - width;
  if (plclen < 4 || plclen > room) return CXP_RANGE;
  t->plc = at + 1 + width;
  t->n = static_cast<int32_t>((plclen - 4) / 12);
  for (int32_t i = 0; i < t->n; i++) {
    cxpiece p;
    cxpieceat(t, i, &p);
    if (p.held > 0) t->placed++;
    if (p.held < int64_t{p.cp1} - p.cp0) t->lost++;
  }
  return t->placed > 0 ? CXP_PIECES : CXP_RANGE;
}

void cxpieceat(const cxpiecetab *t, int32_t i, cxpiece *p) {
  const unsigned char *cps = t->clx + t->plc;
  p->cp0 = get32(cps + 4 * i, t->big);
  p->cp1 = get32(cps + 4 * (i + 1), t->big);
  p->pcd = cps + 4 * (int64_t{t->n} + 1) + 8 * int64_t{i};
  p->fc = get32(p->pcd + 2, t->big);
  p->prm = static_cast<uint16_t>(get16(p->pcd + 6, t->big));
  p->held = static_cast<int32_t>(cxpieceheld(p->cp0, p->cp1, p->fc, t->fcmin, t->size, t->cbch));
}

int cxpiecegap(const cxpiecetab *t, int64_t cpend, uint64_t *scratch) {
  if (cpend <= 0) return 0;
  if (t->plc < 0 || t->n <= 0) return 1;
  // The held spans clipped to the main text, as start << 32 | end, in order.
  int32_t m = 0;
  for (int32_t i = 0; i < t->n; i++) {
    cxpiece p;
    cxpieceat(t, i, &p);
    int64_t lo = p.cp0, hi = int64_t{p.cp0} + p.held;
    if (p.held <= 0 || lo >= cpend) continue;
    hi = std::min(hi, cpend);
    scratch[m++] = uint64_t(lo) << 32 | uint64_t(hi);
  }
  std::sort(scratch, scratch + m);
  int64_t covered = 0;
  for (int32_t i = 0; i < m && covered < cpend; i++) {
    auto lo = static_cast<int64_t>(scratch[i] >> 32), hi = static_cast<int64_t>(scratch[i] & 0xFFFFFFFFu);
    if (lo > covered) return 1;
    covered = std::max(covered, hi);
  }
  return covered < cpend;
}

int64_t cxplainend(int64_t fcmin, int64_t ccp, int64_t fcmac, int cbch, int *damaged) {
  int64_t end = fcmin + std::max<int64_t>(ccp, 0) * cbch;
  if (fcmac > fcmin && end > fcmac) {
    *damaged = 1;
    return fcmac;
  }
  return end;
}

int cxstoriespast(int64_t fcmin, int64_t fcmac, const int32_t *ccp, int n, int cbch) {
  if (fcmac <= fcmin) return 0;
  int64_t end = fcmin;
  for (int i = 0; i < n; i++) end += int64_t{std::max(ccp[i], 0)} * cbch;
  return end > fcmac;
}
