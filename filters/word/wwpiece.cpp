// The piece table of complex (fast-saved) documents: the Clx read once into
// fixed-size piece records and the pieces' property lists split by class,
// text positions mapped to file offsets through their piece, and the
// character, paragraph and section lists that a piece gives its text.
// A look-up finds its piece by halving an index of the pieces (wwspanat),
// whatever order the pieces lie in and the positions are asked in. Every
// scan is bounded: a position in no piece has no text (its walk goes on at
// the next piece), and a mark scan stops at the end of the pieces. The
// table is read by the rule every Word reader keeps
// (converters/runtime/cxpiece.h): a piece that lies in the header (below
// the text's start) or past the end of the stream is damage: its text is
// lost, its positions read no byte, and the run is marked cut.
#include <algorithm>
#include <cstring>

#include "converters/runtime/cxpiece.h"
#include "filters/word/ww.h"

namespace {

constexpr int kreclen = static_cast<int>(sizeof(wwpiecerec));
static_assert(kreclen == 44, "a piece record is eleven 32-bit words");

enum { NOCLASS, CHP, PAP, SEP };

bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }

// The class of a sprm code at a level, by the code ranges of each level.
int classof(int ver, int c) {
  switch (ver) {
    case 6:
      if (in(c, 65, 124)) return CHP;
      if (in(c, 2, 64) || in(c, 182, 207)) return PAP;
      if (in(c, 131, 181)) return SEP;
      break;
    case 5:
    case 4:
      if (in(c, 57, ver == 5 ? 83 : 78) || in(c, 94, 95)) return CHP;
      if (in(c, 2, ver == 5 ? 56 : 36) || in(c, 146, 163)) return PAP;
      if (in(c, 117, 132)) return SEP;
      break;
    case 3:
      if (in(c, 27, 41) || in(c, 48, 49)) return CHP;
      if (in(c, 2, 22)) return PAP;
      if (in(c, 54, 69)) return SEP;
      break;
    case 2:
      if (in(c, 53, 111)) return CHP;
      if (in(c, 2, 52) || in(c, 146, 164)) return PAP;
      if (in(c, 112, 145)) return SEP;
      break;
    case 1:
      if (in(c, 57, 116)) return CHP;
      if (in(c, 2, 56) || in(c, 146, 163)) return PAP;
      if (in(c, 117, 145)) return SEP;
      break;
    default: break;
  }
  return NOCLASS;
}

// The length of a section sprm at a level, code included: -1 for a code
// that is none of the level's, 0 for the one that ends a list. A column
// sprm's length depends on the column count, so it cannot be measured.
int seclen(int ver, int c) {
  if (ver == 6) {
    switch (c) {
      case 133: return 214;
      case 134: case 135: case 136: return -1;
      case 137: return 4;
      case 140: case 141: case 144: case 145: case 148: case 149: case 154: case 155: case 156: case 157:
      case 160: case 161: case 164: case 165: case 166: case 167: case 168: case 169: case 170: case 171:
      case 179: case 181:
        return 3;
      case 163: return 0;
      default: return c >= 131 && c <= 181 && !(c >= 172 && c <= 178) ? 2 : -1;
    }
  }
  if (ver == 2) {
    switch (c) {
      case 113: return -1;
      case 115: case 116: case 119: case 120: case 123: case 124: case 129: case 130: case 131: case 132:
      case 135: case 136: case 139: case 140: case 141: case 142: case 143: case 144: case 145:
        return 3;
      default: return c >= 112 && c <= 145 ? 2 : -1;
    }
  }
  // Levels 3-5 number the shared sprms from 54 and 117; level 1 as level 2
  // without the ones it lacks.
  int base = ver == 3 ? 54 : 117;
  if (ver == 1) {
    if (c == 121 || c == 123 || c == 124 || c < 117 || c > 136) return -1;
  } else if (c < base || c > base + 15) {
    return -1;
  }
  switch (c - base) {
    case 2: case 3: case 6: case 7: case 12: case 13: case 14: case 15: case 18: case 19: return 3;
    default: return 2;
  }
}

// The length of a sprm of a class, measured in a copy whose tail is zeros
// so that an operand's length byte past the group reads 0.
int lengthof(wwstate* w, int cls, const unsigned char* p) {
  switch (cls) {
    case CHP: return wwsprmchpx(w, p);
    case PAP: return wwsprmpapx(w, p);
    case SEP: return seclen(w->ver, p[0]);
    default: return -1;
  }
}

void readrec(wwstate* w, long rec, wwpiecerec* r) {
  unsigned char b[kreclen];
  wwseek(w, w->piecestm, rec * kreclen);
  wwread(w, w->piecestm, b, kreclen);
  std::memcpy(r, b, kreclen);
}

bool holds(const wwpiecerec& r, int32_t pos) { return r.start <= pos && pos < r.end; }

// A piece whose text is lost keeps its positions and lists with no file
// offset: its fc (and fc end) is -1.
bool lost(const wwpiecerec& r) { return r.fc < 0; }

// The lists being built for one piece: character and section lists keep at
// most 255 sprm bytes, the paragraph list what fits a 512-byte wwpapx.
struct lists {
  unsigned char chp[256];
  unsigned char pap[512];
  unsigned char sep[256];
  int nchp, npap, nsep;  // sprm bytes
  bool cut[4];
};

void add(lists* l, int cls, const unsigned char* p, int len) {
  unsigned char* at;
  int* n;
  int most;
  switch (cls) {
    case CHP: at = l->chp + 1, n = &l->nchp, most = 255; break;
    case PAP: at = l->pap + 4, n = &l->npap, most = 508; break;
    default: at = l->sep + 1, n = &l->nsep, most = 255; break;
  }
  // A list that is full keeps what it has: a later sprm is not applied
  // out of its order.
  if (l->cut[cls] || *n + len > most) {
    l->cut[cls] = true;
    return;
  }
  std::memcpy(at + *n, p, len);
  *n += len;
}

void finish(wwstate* w, lists* l) {
  l->chp[0] = static_cast<unsigned char>(l->nchp);
  l->sep[0] = static_cast<unsigned char>(l->nsep);
  wwputw(w, l->pap, static_cast<unsigned>(l->npap + 2));
  wwputw(w, l->pap + 2, 0xFFFF);
}

// Splits a property group into the three lists. A sprm of no class, or one
// whose length cannot be measured or runs past the group, leaves the rest
// of the group without sprm boundaries: the split stops there.
void split(wwstate* w, const unsigned char* g, int n, lists* l) {
  for (int p = 0; p < n;) {
    int cls = classof(w->ver, g[p]);
    if (cls == NOCLASS) break;
    int len = lengthof(w, cls, g + p);
    if (len <= 0 || len > n - p) break;
    add(l, cls, g + p, len);
    p += len;
  }
}

// A group of the Clx: its offset and size.
struct groupref {
  int32_t at, size;
};

// Writes the record of a piece, or the records of its parts: the
// characters whose text the stream holds (held, by the rule every Word
// reader keeps, cxpiece.h), and a record with no file offset for the
// positions whose text is lost (the whole piece when it lies in the header
// or past the stream, else the part that runs past the stream's end).
void putpiece(wwstate* w, wwpiecerec r, int64_t held, const unsigned char* chp, const unsigned char* pap,
              const unsigned char* sep) {
  int64_t len = int64_t{r.end} - r.start, cbch = wwhdrf(w, WWH_CBCH);
  if (len <= 0) {
    wwpieceput(w, &r, chp, pap, sep);
    return;
  }
  held *= cbch;
  if (held > 0) {
    wwpiecerec whole = r;
    whole.end = static_cast<int32_t>(r.start + held);
    whole.fcend = static_cast<int32_t>(r.fc + held);
    wwpieceput(w, &whole, chp, pap, sep);
  }
  if (held < len) {
    r.start = static_cast<int32_t>(r.start + held);
    r.fc = r.fcend = -1;
    wwpieceput(w, &r, chp, pap, sep);
  }
}

// Reads the pieces of a table; groups are the Clx's groups, at their file
// offsets.
void pieces(wwstate* w, const cxpiecetab* t, const groupref* groups, int ngroups) {
  int64_t start0 = wwfcmin(w), cbch = wwhdrf(w, WWH_CBCH);
  bool bigbits = w->ver >= 3 && w->ver <= 5;
  for (int32_t i = 0; i < t->n; i++) {
    cxpiece p;
    cxpieceat(t, i, &p);
    int64_t start = start0 + int64_t{p.cp0} * cbch, end = start0 + int64_t{p.cp1} * cbch;
    // A piece whose positions leave 32 bits holds none of the reader's
    // positions: it has no record.
    if (start < INT32_MIN || start > INT32_MAX || end < INT32_MIN || end > INT32_MAX) continue;
    const unsigned char* d = p.pcd;
    wwpiecerec r{};
    r.start = static_cast<int32_t>(start);
    r.end = static_cast<int32_t>(end);
    r.noparaend = bigbits ? (d[0] >> 7) & 1 : d[0] & 1;
    r.fc = p.fc;
    r.fcend = static_cast<int32_t>(std::clamp<int64_t>(int64_t{p.fc} + end - start, INT32_MIN, INT32_MAX));
    int b0 = d[6], b1 = d[7];
    bool grouped = bigbits ? (b0 & 0x80) != 0 : (b0 & 1) != 0;
    lists l{};
    if (!grouped) {
      int code = bigbits ? b0 & 0x7F : b0 >> 1;
      unsigned char s[2] = {static_cast<unsigned char>(code), static_cast<unsigned char>(b1)};
      int cls = classof(w->ver, code);
      if (cls != NOCLASS) add(&l, cls, s, 2);
      finish(w, &l);
      putpiece(w, r, p.held, cls == CHP ? l.chp : nullptr, cls == PAP ? l.pap : nullptr, cls == SEP ? l.sep : nullptr);
      continue;
    }
    int k = bigbits ? ((b0 << 8) | b1) & 0x7FFF : ((b1 << 8) | b0) >> 1;
    // A piece whose group is not in the Clx keeps its text, with no
    // properties of its own.
    if (k >= ngroups) {
      putpiece(w, r, p.held, nullptr, nullptr, nullptr);
      continue;
    }
    int size = groups[k].size;
    auto* g = static_cast<unsigned char*>(wwalloc(w, size + 512));
    wwseek(w, WW_MAIN, groups[k].at);
    wwread(w, WW_MAIN, g, size);
    split(w, g, size, &l);
    wwfree(w, g);
    finish(w, &l);
    putpiece(w, r, p.held, l.chp, l.pap, l.sep);
  }
}

// Reads a list of a record into buf, or its empty form.
void readlist(wwstate* w, int32_t at, int32_t len, int cap, unsigned char* buf, bool wide) {
  std::memset(buf, 0, cap);
  if (len <= 0) return;
  if (len > cap) len = cap;
  wwseek(w, w->plstm, at);
  wwread(w, w->plstm, buf, len);
  // A paragraph list is held to what the buffer carries.
  if (wide && static_cast<int>(wwbufw(w, buf)) > cap - 2) wwputw(w, buf, static_cast<unsigned>(cap - 2));
}

// The bytes of the main stream from offset at (inside the stream), at most
// want of them, through the block the mark scans keep: a scan starts near
// the last one's mark (a cell's or a paragraph's end is looked up again and
// again, paragraph after paragraph), so most scans read no stream at all.
// Bytes the stream cannot give read as zeros, which are no marks.
int markblock(wwstate* w, int64_t at, int64_t want, const unsigned char** out) {
  if (w->mbstm != w->in || at < w->mbat || at >= w->mbat + w->mblen) {
    int64_t left = wwsize(w, WW_MAIN) - at;
    int len = static_cast<int>(std::min<int64_t>(sizeof w->mbbuf, left > 0 ? left : 0));
    wwseek(w, WW_MAIN, static_cast<long>(at));
    int got = wwreadsome(w, WW_MAIN, w->mbbuf, len);
    w->mbstm = w->in;
    w->mbat = at;
    w->mblen = got;
    if (got <= 0) {
      // Nothing could be read here: a stretch of zeros as long as the
      // block, as a read of it would have left; nothing kept.
      std::memset(w->mbbuf, 0, sizeof w->mbbuf);
      w->mbstm = -1;
      w->mblen = 0;
      *out = w->mbbuf;
      return static_cast<int>(std::min<int64_t>(want, len > 0 ? len : 1));
    }
  }
  *out = w->mbbuf + (at - w->mbat);
  return static_cast<int>(std::min<int64_t>(want, w->mbat + w->mblen - at));
}

// The mark ending the stretch of text from a position: the first position
// from it whose byte is one of the marks, or where the pieces end. The
// stream position is kept.
int32_t markscan(wwstate* w, int32_t pos, int m1, int m2, int32_t bound) {
  long back = wwtell(w, WW_MAIN);
  // Each text position of a sound document has a byte of its own, so a
  // stretch longer than the stream can only come from damaged pieces that
  // map many positions onto the same bytes: the scan ends there.
  int64_t most = int64_t{pos} + wwsize(w, WW_MAIN) + 1;
  if (most < bound) bound = static_cast<int32_t>(most);
  int32_t p = pos;
  for (; p < bound; p++) {
    wwstep(w);
    // Positions between pieces hold no text of their own (a damaged table
    // can leave gaps of millions): the scan goes on at the next piece.
    wwpiecerec r;
    int got = wwpiecefind(w, p, &r);
    if (got == 0) {
      if (r.end >= bound) {
        p = bound;
        break;
      }
      p = r.end - 1;
      continue;
    }
    // A piece whose text is lost holds no mark: the scan goes on after it.
    if (got == 1 && lost(r)) {
      if (r.end >= bound) {
        p = bound;
        break;
      }
      p = r.end - 1;
      continue;
    }
    // Inside the piece just found the positions map on in step with the
    // bytes, and every look-up of them finds that piece again: its bytes
    // are searched a block at a time (the position the look-up takes for
    // the first one is left to the byte-by-byte step).
    int64_t odd = int64_t{wwfcmin(w)} - wwhdrf(w, WWH_CBCH);
    int64_t delta = got == 1 ? int64_t{r.fc} - r.start : 0;
    if (got == 1 && w->hdr && wwhdrf(w, WWH_COMPLEX) && p != odd && holds(r, p) && p + delta >= 0) {
      int64_t lim = std::min<int64_t>(bound, r.end);
      if (odd > p && odd < lim) lim = odd;
      int64_t avail = wwsize(w, WW_MAIN) - (p + delta);
      int64_t n = std::min(lim - p, avail > 0 ? avail : 0);
      int64_t q = p;
      bool hit = false;
      while (q < p + n && !hit) {
        const unsigned char* buf;
        wwstep(w);
        int k = markblock(w, q + delta, p + n - q, &buf);
        int i = 0;
        while (i < k && buf[i] != m1 && buf[i] != m2) i++;
        q += i;
        hit = i < k;
      }
      // A mark, or the stream's end short of the stretch (read as -1).
      if (hit || n < lim - p) {
        p = static_cast<int32_t>(q);
        break;
      }
      p = static_cast<int32_t>(lim - 1);
      continue;
    }
    wwseek(w, WW_MAIN, wwcp2fc(w, p));
    int c = wwgetb(w, WW_MAIN);
    if (c < 0 || c == m1 || c == m2) break;
  }
  if (p >= bound && bound > pos) p = bound - 1;
  wwseek(w, WW_MAIN, back);
  return p;
}

bool complexdoc(const wwstate* w) { return w->hdr && wwhdrf(w, WWH_COMPLEX) != 0; }

}  // namespace

void wwpiecestmnew(wwstate* w) {
  if (w->piecestm < 0) w->piecestm = wwtmpnew(w, 1024);
  if (w->plstm < 0) w->plstm = wwtmpnew(w, 1024);
  if (w->piecestm < 0 || w->plstm < 0) wwfatal(w, RDR_NOMEM);
}

void wwpiecestmfree(wwstate* w) {
  wwspansfree(w, &w->piecespans);
  w->pcfound = wwpiecerec{};
  w->gapset = 0;
  if (w->piecestm >= 0) wwtmpdel(w, w->piecestm);
  if (w->plstm >= 0) wwtmpdel(w, w->plstm);
  w->piecestm = w->plstm = -1;
}

void wwclxfree(wwstate* w) { wwpiecestmfree(w); }

void wwpieceput(wwstate* w, const wwpiecerec* r0, const unsigned char* chp, const unsigned char* pap,
                const unsigned char* sep) {
  wwpiecerec r = *r0;
  int32_t* at[3] = {&r.chpat, &r.papat, &r.sepat};
  int32_t* len[3] = {&r.chplen, &r.paplen, &r.seplen};
  const unsigned char* l[3] = {chp, pap, sep};
  for (int i = 0; i < 3; i++) {
    long end = wwsize(w, w->plstm);
    *at[i] = static_cast<int32_t>(end);
    *len[i] = 0;
    if (!l[i]) continue;
    int n = i == 1 ? static_cast<int>(wwbufw(w, l[i])) + 2 : l[i][0] + 1;
    *len[i] = n;
    wwseek(w, w->plstm, end);
    wwwrite(w, w->plstm, l[i], n);
  }
  unsigned char b[kreclen];
  std::memcpy(b, &r, kreclen);
  wwseek(w, w->piecestm, wwsize(w, w->piecestm));
  wwwrite(w, w->piecestm, b, kreclen);
  if (r.end > w->pcend) w->pcend = r.end;
  // What the look-ups found before holds no more.
  w->pcfound = wwpiecerec{};
  w->gapset = 0;
}

void wwclxread(wwstate* w) {
  if (!complexdoc(w)) return;
  int32_t fcclx = wwfcclx(w), lcb = wwlcbclx(w);
  // A Word 1 file marked fast-saved without pieces reads as plain, unless
  // a cut took its pieces away.
  if (w->ver == 1 && lcb == 0 && !(w->lost & WWL_CLX)) {
    wwclrcomplex(w);
    return;
  }
  wwpiecestmnew(w);
  // A table that runs past the stream (a file cut short, or one damaged
  // length) does not parse: the text is read where the file stores it.
  if (w->lost & WWL_CLX) {
    w->unplaced = 1;
    return;
  }
  // No table at all (the header's length is 0).
  if (lcb <= 0) return;
  long back = wwtell(w, WW_MAIN);
  auto* clx = static_cast<unsigned char*>(wwalloc(w, lcb));
  wwseek(w, WW_MAIN, fcclx);
  cxpiecetab t;
  if (wwreadsome(w, WW_MAIN, clx, lcb) != lcb) {
    // A Clx that cannot be read does not parse, as one cut off with the
    // file.
    w->unplaced = 1;
    w->run->cut = 1;
  } else if (cxpieceread(&t, clx, lcb, w->ver >= 3 && w->ver <= 5, w->ver == 6, wwfcmin(w), wwsize(w, WW_MAIN),
                         wwhdrf(w, WWH_CBCH)) != CXP_PIECES) {
    // A table that does not parse or places no text leaves the text where
    // the file stores it (wwrfront); its records would map every position
    // nowhere.
    w->unplaced = 1;
  } else {
    // The groups first, so that each piece finds its group at once.
    auto* groups = static_cast<groupref*>(wwalloc(w, static_cast<long>(t.ngroups + 1) * sizeof(groupref)));
    for (int32_t at = 0, k = 0; at < t.groupsend; k++) {
      auto n = static_cast<int32_t>(wwbufw(w, clx + at + 1));
      groups[k] = {fcclx + at + 3, n};
      at += 3 + n;
    }
    pieces(w, &t, groups, t.ngroups);
    if (t.lost) w->run->cut = 1;
    // Main-text positions no piece holds have no text: damage.
    auto* scratch = static_cast<uint64_t*>(wwalloc(w, static_cast<long>(t.n > 0 ? t.n : 1) * 8));
    if (cxpiecegap(&t, wwhdrf(w, 17), scratch)) w->run->cut = 1;
    wwfree(w, scratch);
    wwfree(w, groups);
  }
  wwfree(w, clx);
  wwseek(w, WW_MAIN, back);
}

int wwpiececount(wwstate* w) { return w->piecestm < 0 ? 0 : static_cast<int>(wwsize(w, w->piecestm) / kreclen); }

int wwpiecefind(wwstate* w, int32_t pos, wwpiecerec* out) {
  int32_t cbch = wwhdrf(w, WWH_CBCH);
  if (pos == int64_t{wwfcmin(w)} - cbch) pos = wwfcmin(w);
  // Positions come in text order: the piece found last usually holds the
  // next one too, and a gap's other positions are in no piece either.
  if (w->pcfound.start < w->pcfound.end && holds(w->pcfound, pos)) {
    *out = w->pcfound;
    return 1;
  }
  if (w->gapset && pos >= w->gaplo && pos < w->gaphi) {
    *out = wwpiecerec{};
    out->start = w->gaplo, out->end = w->gaphi;
    out->fc = out->fcend = -1;
    return 0;
  }
  if (wwpiececount(w) <= 0) return -1;
  int32_t lo, hi;
  long rec = wwspanat(w, &w->piecespans, w->piecestm, kreclen, pos, &lo, &hi);
  if (rec < 0) {
    // No piece holds the position: the gap around it is kept, so that its
    // other positions are passed over at once.
    w->gaplo = lo, w->gaphi = hi, w->gapset = 1;
    *out = wwpiecerec{};
    out->start = lo, out->end = hi;
    out->fc = out->fcend = -1;
    return 0;
  }
  wwpiecerec r;
  readrec(w, rec, &r);
  // The piece cut to the positions it holds (of pieces that overlap, the
  // first in the table holds): inside them its offsets run in step.
  if (!lost(r)) {
    int64_t fc = int64_t{r.fc} + (int64_t{lo} - r.start);
    r.fc = static_cast<int32_t>(std::clamp<int64_t>(fc, INT32_MIN, INT32_MAX));
    r.fcend = static_cast<int32_t>(std::clamp<int64_t>(fc + (int64_t{hi} - lo), INT32_MIN, INT32_MAX));
  }
  r.start = lo, r.end = hi;
  *out = r;
  w->pcfound = r;
  return 1;
}

int32_t wwcp2fc(wwstate* w, int32_t pos) {
  if (!complexdoc(w)) return pos;
  wwpiecerec r;
  int got = wwpiecefind(w, pos, &r);
  if (got < 0) return pos;
  // Lost text, and a position no piece holds, map to the end of the
  // stream, where no byte is read.
  if (got == 0 || lost(r)) return static_cast<int32_t>(std::min<int64_t>(wwsize(w, WW_MAIN), INT32_MAX));
  int64_t fc = static_cast<int64_t>(pos) - r.start + r.fc;
  return fc < 0 ? 0 : fc > INT32_MAX ? INT32_MAX : static_cast<int32_t>(fc);
}

int wwcpch(wwstate* w, int32_t cp) { return wwgetch(w, WW_MAIN, wwcp2fc(w, cp)); }

int32_t wwcplost(wwstate* w, int32_t pos) {
  if (!complexdoc(w)) return pos;
  wwpiecerec r;
  int got = wwpiecefind(w, pos, &r);
  if (got == 1 && lost(r)) return r.end;
  // A position in no piece has no text: the text goes on at the next piece.
  if (got == 0) return r.end;
  return pos;
}

const unsigned char* wwcpprm(wwstate* w, int32_t pos, int32_t* first, int32_t* limit) {
  if (!complexdoc(w)) return nullptr;
  wwpiecerec r;
  int got = wwpiecefind(w, pos, &r);
  if (got <= 0) {
    // No piece holds the position: its properties hold for it alone.
    if (first) *first = pos;
    if (limit) *limit = pos + 1;
    return nullptr;
  }
  if (first) *first = r.start;
  if (limit) *limit = r.end;
  if (r.chplen <= 0) return nullptr;
  readlist(w, r.chpat, r.chplen, 256, w->pcchp, false);
  return w->pcchp;
}

int32_t wwcpmark(wwstate* w, int32_t pos) {
  if (!complexdoc(w)) return pos;
  if (w->pmlow < 0 || pos < w->pmlow || pos > w->pmhigh) {
    w->pmlow = pos;
    w->pmhigh = w->pmmark = markscan(w, pos, 13, 7, w->pcend);
  }
  return w->pmmark;
}

int wwcppiece(wwstate* w, int32_t pos, unsigned char* buf, int32_t* first, int32_t* limit) {
  std::memset(buf, 0, 4);
  if (!complexdoc(w)) return 0;
  int32_t mark = wwcpmark(w, pos);
  wwpiecerec r;
  if (wwpiecefind(w, mark, &r) <= 0) return 0;
  readlist(w, r.papat, r.paplen, 512, buf, true);
  if (first) *first = r.fc;
  if (limit) *limit = r.fcend;
  return 1;
}

int wwcppiecesep(wwstate* w, int32_t pos, unsigned char* buf, int32_t* first, int32_t* limit) {
  buf[0] = 0;
  if (!complexdoc(w)) return 0;
  if (w->smlow < 0 || pos < w->smlow || pos > w->smhigh) {
    // The pieces hold every story's text, so no mark lies past their end;
    // a damaged header's story positions cannot stretch the scan further.
    int32_t end = w->pcend;
    w->smlow = pos;
    w->smhigh = w->smmark = markscan(w, pos, 12, 12, end);
  }
  wwpiecerec r;
  if (wwpiecefind(w, w->smmark, &r) <= 0) return 0;
  readlist(w, r.sepat, r.seplen, 256, buf, false);
  if (first) *first = r.fc;
  if (limit) *limit = r.fcend;
  return 1;
}
