// The piece table of a fast-saved Word file, by the one rule of cxpiece.h.
#include "converters/runtime/cxpiece.h"

#include <algorithm>
#include <cstring>

namespace {

// The result is unsigned, so a stored length of 0x8000 or more does not turn negative.
uint32_t get16(const unsigned char *p, int big) { return big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }

// Each byte is widened to unsigned before the shift, so a set top bit does not overflow an int.
// The final conversion makes a stored 0xFFFFFFFF read as -1, which cxsections relies on.
int32_t get32(const unsigned char *p, int big) {
  uint32_t v = big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  return static_cast<int32_t>(v);
}

}  // namespace

int cxclxwhere(int64_t fcclx, int64_t lcbclx, int64_t size) {
  if (lcbclx == 0) return CXP_PLAIN;
  if (lcbclx < 0) return CXP_RANGE;
  // Comparing with size - fcclx avoids adding two untested numbers, and the offset is checked
  // first so that the difference is not negative. In a stream of 1000 bytes, 100 bytes at 900 fit
  // and 101 do not.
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
  // Only whole characters count: with 51 bytes left and 2 bytes a character, a piece of 100
  // positions holds 25.
  return std::min(len, (size - fc) / cbch);
}

// Steps over the property groups, checks that the piece table fits, then visits each piece once to
// count the sound and the damaged ones. Each length is compared with the bytes that remain before
// it is used to move on.
int cxpieceread(cxpiecetab *t, const unsigned char *clx, int32_t clxlen, int big, int len32, int64_t fcmin,
                int64_t size, int cbch) {
  std::memset(t, 0, sizeof *t);
  t->clx = clx;
  t->clxlen = clxlen;
  t->big = big;
  // Set before parsing, so that a table that fails to parse is recognised by cxpiecegap.
  t->plc = -1;
  t->fcmin = fcmin;
  t->size = size;
  t->cbch = cbch;
  int32_t at = 0;
  while (at < clxlen && clx[at] == 1) {
    // A group needs its type byte and two length bytes before the length can be read.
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
  // A negative 32-bit length also fails here, as it is below the 4 bytes of a single position.
  if (plclen < 4 || plclen > room) return CXP_RANGE;
  t->plc = at + 1 + width;
  // Each piece takes a 4-byte position and an 8-byte descriptor, with one more position at the
  // end: 28 bytes give (28 - 4) / 12 = 2 pieces. Both plc and n must be set before the loop,
  // because cxpieceat reads them.
  t->n = static_cast<int32_t>((plclen - 4) / 12);
  for (int32_t i = 0; i < t->n; i++) {
    cxpiece p;
    cxpieceat(t, i, &p);
    // A piece cut off by the end of the stream counts as placed and as lost; an empty one counts
    // as neither.
    if (p.held > 0) t->placed++;
    if (p.held < int64_t{p.cp1} - p.cp0) t->lost++;
  }
  return t->placed > 0 ? CXP_PIECES : CXP_RANGE;
}

// Does no bounds check of its own: the index must be in range and the table must have been parsed.
void cxpieceat(const cxpiecetab *t, int32_t i, cxpiece *p) {
  const unsigned char *cps = t->clx + t->plc;
  p->cp0 = get32(cps + 4 * i, t->big);
  p->cp1 = get32(cps + 4 * (i + 1), t->big);
  // The descriptors follow all n + 1 positions. With two pieces, that of piece 1 lies 12 + 8 = 20
  // bytes after the first position.
  p->pcd = cps + 4 * (int64_t{t->n} + 1) + 8 * int64_t{i};
  p->fc = get32(p->pcd + 2, t->big);
  p->prm = static_cast<uint16_t>(get16(p->pcd + 6, t->big));
  p->held = static_cast<int32_t>(cxpieceheld(p->cp0, p->cp1, p->fc, t->fcmin, t->size, t->cbch));
}

// Collects the spans that hold text, sorts them by start and sweeps once from position 0. Sorting
// is needed because a damaged table may list its positions out of order.
int cxpiecegap(const cxpiecetab *t, int64_t cpend, uint64_t *scratch) {
  if (cpend <= 0) return 0;
  if (t->plc < 0 || t->n <= 0) return 1;
  // The held spans clipped to the main text, as start << 32 | end, in order.
  int32_t m = 0;
  for (int32_t i = 0; i < t->n; i++) {
    cxpiece p;
    cxpieceat(t, i, &p);
    int64_t lo = p.cp0, hi = int64_t{p.cp0} + p.held;
    // A piece that holds text has a start of at least 0 and an end within 32 bits, so both fit the
    // packed value below, and comparing those values orders the spans by start.
    if (p.held <= 0 || lo >= cpend) continue;
    hi = std::min(hi, cpend);
    scratch[m++] = uint64_t(lo) << 32 | uint64_t(hi);
  }
  std::sort(scratch, scratch + m);
  int64_t covered = 0;
  for (int32_t i = 0; i < m && covered < cpend; i++) {
    auto lo = static_cast<int64_t>(scratch[i] >> 32), hi = static_cast<int64_t>(scratch[i] & 0xFFFFFFFFu);
    // With the spans 0..10 and 12..20 the sweep has covered 10 when the next one starts at 12, so
    // positions 10 and 11 have no text.
    if (lo > covered) return 1;
    // The maximum keeps a short span that lies inside an earlier one from moving the end back.
    covered = std::max(covered, hi);
  }
  return covered < cpend;
}

// The flag is only ever set here, so the caller must clear it first. With fcmin 768, 1000 one-byte
// characters and fcmac 1500, the computed end 1768 is cut to 1500.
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
  // The sum is kept in 64 bits, so several large damaged lengths cannot wrap round to a small end.
  for (int i = 0; i < n; i++) end += int64_t{std::max(ccp[i], 0)} * cbch;
  return end > fcmac;
}

// Checks the positions first and then each section's properties, and stops at the first fault.
int cxsections(cxtab sed, int dsize, int big, int64_t ccptext, int64_t fcmin, int64_t size, int lenwidth,
               cxsepxlen len, void *ctx) {
  if (sed.lcb <= 0 || !sed.b) return CXT_NONE;
  // As in the piece table there is one position more than there are entries: 36 bytes with 12-byte
  // descriptors give (36 - 4) / 16 = 2 sections.
  int64_t n = (sed.lcb - 4) / (4 + dsize);
  if (sed.lcb < 4 || n < 1) return CXT_DAMAGED;
  if (get32(sed.b, big) != 0) return CXT_DAMAGED;
  for (int64_t i = 0; i < n; i++)
    if (get32(sed.b + 4 * (i + 1), big) <= get32(sed.b + 4 * i, big)) return CXT_DAMAGED;
  if (get32(sed.b + 4 * n, big) < ccptext) return CXT_DAMAGED;
  for (int64_t i = 0; i < n; i++) {
    int64_t at = get32(sed.b + 4 * (n + 1) + dsize * i + 2, big);
    if (at == -1) continue;
    // The length field itself must lie inside the stream before the callback is asked to read it.
    if (at < fcmin || at > size - lenwidth) return CXT_DAMAGED;
    // Without a callback the length counts as unreadable, so a section that has properties makes
    // the table damaged.
    int64_t l = len ? len(ctx, at) : -1;
    if (l < 0 || l > size - at - lenwidth) return CXT_DAMAGED;
  }
  return CXT_SOUND;
}

int cxbins(cxtab bin, int big, int64_t fcmin, int64_t size, int pagesize) {
  if (bin.lcb <= 0 || !bin.b) return CXT_NONE;
  int64_t n = (bin.lcb - 4) / 6;
  if (bin.lcb < 4 || n < 1) return CXT_DAMAGED;
  for (int64_t i = 0; i < n; i++) {
    if (get32(bin.b + 4 * (i + 1), big) <= get32(bin.b + 4 * i, big)) return CXT_DAMAGED;
    int64_t page = get16(bin.b + 4 * (n + 1) + 2 * i, big);
    // The whole page must lie between the start of the text and the end of the stream. Page 3 of
    // 512 bytes begins at 1536 and needs a stream of at least 2048.
    if (page * pagesize < fcmin || (page + 1) * pagesize > size) return CXT_DAMAGED;
  }
  return CXT_SOUND;
}

int cxnotes(cxtab ref, int refentry, cxtab txt, int big, int64_t ccptext, int64_t ccp) {
  if (ccp <= 0) return CXS_PLACED;
  int64_t nref = ref.b && ref.lcb >= 4 ? (ref.lcb - 4) / (4 + refentry) : 0;
  int64_t ntxt = txt.b && txt.lcb > 0 ? txt.lcb / 4 : 0;
  // Note i has its reference and its text's two positions.
  int64_t n = std::min(nref, ntxt - 1);
  if (n < 1) return CXS_NONE;
  auto r = [&](int64_t i) { return int64_t{get32(ref.b + 4 * i, big)}; };
  auto t = [&](int64_t i) { return int64_t{get32(txt.b + 4 * i, big)}; };
  if (t(0) != 0 || r(0) < 0 || r(0) >= ccptext) return CXS_NONE;
  for (int64_t i = 0; i < n; i++)
    if (t(i + 1) < t(i) || t(i) > ccp) return CXS_NONE;
  // Counts the leading notes with usable references; the first was checked above. Position k then
  // ends the last of them.
  int64_t k = 1;
  while (k < n && r(k) > r(k - 1) && r(k) < ccptext) k++;
  // In a story of 50 characters with text positions 0, 20 and 49, two good references reach 49 and
  // place it. If only the first is good, the notes reach 20 and the story is placed in part.
  return t(k) >= ccp - 1 ? CXS_PLACED : CXS_PART;
}

// Takes the verdict of cxsections as input, so the section table has to be judged first.
int cxheaders(cxtab hdd, int big, int64_t ccp, int sections) {
  if (ccp <= 0) return CXS_PLACED;
  int64_t n = hdd.b && hdd.lcb > 0 ? hdd.lcb / 4 : 0;
  if (sections != CXT_SOUND || n < 2 || get32(hdd.b, big) != 0) return CXS_NONE;
  for (int64_t i = 0; i + 1 < n; i++)
    if (get32(hdd.b + 4 * (i + 1), big) < get32(hdd.b + 4 * i, big) || get32(hdd.b + 4 * i, big) > ccp)
      return CXS_NONE;
  return get32(hdd.b + 4 * (n - 1), big) >= ccp - 1 ? CXS_PLACED : CXS_NONE;
}

int cxdopstories(cxtab dop) {
  if (!dop.b || dop.lcb < 2) return 0;
  int n = 0;
  // Counts the set bits of the second byte: 0x05 gives 2.
  for (int v = dop.b[1]; v; v >>= 1) n += v & 1;
  return n;
}

// The tests for position come before the one for length, so a short table that lies in the header
// or the text is reported as damaged and not as absent.
int cxdop(cxtab dop, int64_t fc, int64_t fcmin, int64_t textend, const cxspan *others, int n, cxtab hdd) {
  if (dop.lcb <= 0) return CXT_NONE;
  if (!dop.b) return CXT_DAMAGED;
  if (fc < fcmin) return CXT_DAMAGED;
  int64_t end = fc + dop.lcb;
  // Both ranges exclude their end, so properties that begin exactly where the text ends do not
  // overlap it. A textend of 0 skips the test.
  if (textend > fcmin && fc < textend && end > fcmin) return CXT_DAMAGED;
  for (int i = 0; i < n; i++)
    if (others[i].lcb > 0 && fc < others[i].fc + others[i].lcb && others[i].fc < end) return CXT_DAMAGED;
  if (dop.lcb < CXDOP_LEAST) return CXT_NONE;
  // A table of n + 1 positions bounds n stories, so at least two positions, 8 bytes, are needed
  // for one.
  int64_t stories = hdd.b && hdd.lcb >= 8 ? hdd.lcb / 4 - 1 : 0;
  return cxdopstories(dop) > stories ? CXT_DAMAGED : CXT_SOUND;
}
