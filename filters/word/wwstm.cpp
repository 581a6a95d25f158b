// Stream access for the whole library: the main input (a paged stream over
// a plain file, or a stream of a compound file at level 6) and the paged work
// streams, the typed readers in the document's byte order, the library's
// memory, its one fatal exit, and the wide strings of fields and bookmarks.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filters/word/ww.h"

namespace {

// The real handle of h and whether the compound-file reader serves it.
int real(const wwstate* w, int h, bool* ole) {
  *ole = false;
  if (h != WW_MAIN) return h;
  *ole = w->ver > 5;
  return w->in;
}

}  // namespace

void wwsetstm(wwstate* w, int h) {
  w->in = h;
  w->mbstm = -1;  // the mark scans' block was another stream's
}

int wwtmpnew(wwstate* w, int pagesize) { return cvsscratch(w->run, pagesize); }

void wwtmpdel(wwstate* w, int h) {
  if (h >= 0) cvsclose(w->run, h);
}

long wwtell(wwstate* w, int h) {
  bool ole;
  int r = real(w, h, &ole);
  return ole ? olsttell(w->run, r) : cvstell(w->run, r);
}

void wwseek(wwstate* w, int h, long pos) {
  bool ole;
  int r = real(w, h, &ole);
  // A place past the stream's end (a cut file's table, say) reads nothing:
  // a refused seek would leave the next read at the place the last one
  // left, and hand that structure's bytes for this one's.
  if (pos < 0 || pos > wwsize(w, h)) pos = wwsize(w, h);
  if (ole)
    olstseek(w->run, r, pos);
  else
    cvsseek(w->run, r, pos);
}

long wwsize(wwstate* w, int h) {
  bool ole;
  int r = real(w, h, &ole);
  return ole ? olstsize(w->run, r) : cvssize(w->run, r);
}

// A short read leaves zeros, never the bytes of an earlier read, in the
// part of the buffer it did not fill.
void wwread(wwstate* w, int h, void* buf, int n) {
  if (n <= 0) return;
  int got = wwreadsome(w, h, buf, n);
  if (got < n) std::memset(static_cast<unsigned char*>(buf) + got, 0, n - got);
}

int wwreadsome(wwstate* w, int h, void* buf, int n) {
  if (n <= 0) return 0;
  bool ole;
  int r = real(w, h, &ole);
  int got = ole ? olstread(w->run, r, buf, n) : cvsread(w->run, r, buf, n);
  if (got < 0) got = 0;
  if (h == WW_MAIN) convyield(w->run, got);
  return got;
}

void wwwrite(wwstate* w, int h, const void* buf, int n) {
  if (h >= 0 && n > 0) cvswrite(w->run, h, buf, n);
}

int wwstmgetc(wwstate* w, int h) {
  bool ole;
  int r = real(w, h, &ole);
  return ole ? olstgetc(w->run, r) : cvsgetc(w->run, r);
}

int wwgetb(wwstate* w, int h) { return wwstmgetc(w, h); }

unsigned wwgetw(wwstate* w, int h) {
  unsigned char b[2];
  wwread(w, h, b, 2);
  return cwget16u(b, w->big);
}

int wwgetsw(wwstate* w, int h) {
  unsigned char b[2];
  wwread(w, h, b, 2);
  return cwget16(b, w->big);
}

int32_t wwgetl(wwstate* w, int h) {
  unsigned char b[4];
  wwread(w, h, b, 4);
  return cwget32(b, w->big);
}

uint32_t wwgetul(wwstate* w, int h) {
  unsigned char b[4];
  wwread(w, h, b, 4);
  return cwget32u(b, w->big);
}

// Far-East documents store each character as two bytes, low byte first;
// the two bytes are placed separately, as a piece boundary may fall between.
int wwgetch(wwstate* w, int, int32_t pos) {
  if (w->hdr && wwhdrf(w, WWH_CBCH) == 2) {
    // A damaged piece table can place a character at the largest position:
    // its second byte would lie past it, in no stream.
    if (pos == INT32_MAX) return -1;
    if (pos != -1) wwseek(w, WW_MAIN, pos);
    int lo = wwstmgetc(w, WW_MAIN);
    if (pos != -1) wwseek(w, WW_MAIN, pos + 1);
    int hi = wwstmgetc(w, WW_MAIN);
    if (lo < 0) return -1;
    return lo + 256 * (hi < 0 ? 0 : hi);
  }
  if (pos != -1) wwseek(w, WW_MAIN, pos);
  return wwstmgetc(w, WW_MAIN);
}

namespace {

bool spanbefore(const wwspan& a, const wwspan& b) { return a.lo != b.lo ? a.lo < b.lo : a.rec < b.rec; }

// Cuts the spans a[0..m) (records by stream order, each [lo, hi) with lo <
// hi) into spans apart from each other, each held by the first record
// whose span holds it: a sweep over the spans in order of their starts,
// the records open at each point kept in a heap by their number. Fills out
// (room for 2m) and returns the count.
int32_t sweep(wwstate* w, wwspan* a, int32_t m, wwspan* out) {
  std::sort(a, a + m, spanbefore);
  auto* heap = static_cast<int32_t*>(wwalloc(w, static_cast<long>(m) * 4));
  auto later = [a](int32_t i, int32_t j) { return a[i].rec > a[j].rec; };
  int32_t hn = 0, n = 0, i = 0;
  int64_t x = a[0].lo;
  for (;;) {
    while (i < m && a[i].lo == x) {
      heap[hn++] = i++;
      std::push_heap(heap, heap + hn, later);
    }
    // Records whose span ended are dropped once they come to the top.
    while (hn > 0 && a[heap[0]].hi <= x) std::pop_heap(heap, heap + hn--, later);
    if (hn == 0) {
      if (i >= m) break;
      x = a[i].lo;
      continue;
    }
    const wwspan& o = a[heap[0]];
    int64_t next = o.hi;
    if (i < m && a[i].lo < next) next = a[i].lo;
    if (n > 0 && out[n - 1].hi == x && out[n - 1].rec == o.rec)
      out[n - 1].hi = static_cast<int32_t>(next);
    else
      out[n++] = {static_cast<int32_t>(x), static_cast<int32_t>(next), o.rec};
    wwstep(w);
    x = next;
  }
  wwfree(w, heap);
  return n;
}

void build(wwstate* w, wwspans* x, int h, int reclen, long nrec) {
  wwspansfree(w, x);
  x->nrec = static_cast<int32_t>(nrec);
  if (nrec <= 0) return;
  auto* a = static_cast<wwspan*>(wwalloc(w, nrec * static_cast<long>(sizeof(wwspan))));
  int32_t m = 0;
  bool ordered = true;
  unsigned char b[4096];
  long per = static_cast<long>(sizeof b) / reclen;
  wwseek(w, h, 0);
  for (long i = 0; i < nrec; i += per) {
    long k = nrec - i < per ? nrec - i : per;
    wwread(w, h, b, static_cast<int>(k * reclen));
    for (long j = 0; j < k; j++) {
      int32_t f[2];
      std::memcpy(f, b + j * reclen, sizeof f);
      wwstep(w);
      if (f[0] >= f[1]) continue;  // an empty span holds nothing
      if (m > 0 && f[0] < a[m - 1].hi) ordered = false;
      a[m++] = {f[0], f[1], static_cast<int32_t>(i + j)};
    }
  }
  if (m == 0) {
    wwfree(w, a);
    return;
  }
  // Records in order, apart from each other (every sound table): each is a
  // span of its own.
  if (ordered) {
    x->s = a;
    x->n = m;
    return;
  }
  auto* out = static_cast<wwspan*>(wwalloc(w, 2 * static_cast<long>(m) * static_cast<long>(sizeof(wwspan))));
  x->n = sweep(w, a, m, out);
  x->s = out;
  wwfree(w, a);
}

}  // namespace

void wwspansinit(wwspans* x) {
  x->s = nullptr;
  x->n = 0;
  x->nrec = -1;
  x->last = {0, 0, -1};
  x->lastset = 0;
  x->at = 0;
}

void wwspansfree(wwstate* w, wwspans* x) {
  if (x->s) wwfree(w, x->s);
  wwspansinit(x);
}

long wwspanat(wwstate* w, wwspans* x, int h, int reclen, int32_t pos, int32_t* lo, int32_t* hi) {
  long nrec = h < 0 ? 0 : wwsize(w, h) / reclen;
  if (nrec != x->nrec) build(w, x, h, reclen, nrec);
  wwstep(w);
  if (!x->lastset || pos < x->last.lo || pos >= x->last.hi) {
    // The last span starting at or before pos is the only one that can
    // hold it; else pos lies in the gap before the next. l counts the
    // spans that start at or before pos: in text order one more than at
    // the look-up before, or as many; else it is found by halving.
    auto counts = [x, pos](int32_t l) {
      return l >= 0 && l <= x->n && (l == 0 || x->s[l - 1].lo <= pos) && (l == x->n || x->s[l].lo > pos);
    };
    int32_t l = x->at + 1;
    wwstep(w);
    if (!counts(l)) l = x->at;
    if (!counts(l)) {
      l = 0;
      int32_t r = x->n;
      while (l < r) {
        int32_t mid = l + (r - l) / 2;
        wwstep(w);
        if (x->s[mid].lo <= pos)
          l = mid + 1;
        else
          r = mid;
      }
    }
    x->at = l;
    if (l > 0 && pos < x->s[l - 1].hi) {
      x->last = x->s[l - 1];
    } else {
      x->last.lo = l > 0 ? x->s[l - 1].hi : INT32_MIN;
      x->last.hi = l < x->n ? x->s[l].lo : INT32_MAX;
      x->last.rec = -1;
    }
    x->lastset = 1;
  }
  *lo = x->last.lo;
  *hi = x->last.hi;
  return x->last.rec;
}

int wwbufb(const wwstate*, const unsigned char* p) { return p[0]; }
int wwbufsb(const wwstate*, const unsigned char* p) { return static_cast<signed char>(p[0]); }
unsigned wwbufw(const wwstate* w, const unsigned char* p) { return cwget16u(p, w->big); }
int wwbufsw(const wwstate* w, const unsigned char* p) { return cwget16(p, w->big); }
int32_t wwbufl(const wwstate* w, const unsigned char* p) { return cwget32(p, w->big); }
uint32_t wwbuful(const wwstate* w, const unsigned char* p) { return cwget32u(p, w->big); }
int32_t wwbuf3b(const wwstate* w, const unsigned char* p) {
  return static_cast<int32_t>(cwget32u(p, w->big) & 0x00FFFFFFu);
}
int wwputb(wwstate*, unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v);
  return v;
}
void wwputw(wwstate* w, unsigned char* p, unsigned v) { cwput16u(v, p, w->big); }
void wwputsw(wwstate* w, unsigned char* p, int v) { cwput16(v, p, w->big); }

void* wwalloc(wwstate* w, long size) {
  size = wwlen(size);
  void* p = size >= 0 ? cvalloc(w->run, static_cast<size_t>(size)) : nullptr;
  if (!p) wwfatal(w, RDR_NOMEM);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void wwfree(wwstate* w, void* block) { cvfree(w->run, block); }

unsigned char* wwreadtab(wwstate* w, int32_t at, int32_t len) {
  if (at < 0 || len <= 0) return nullptr;
  auto* b = static_cast<unsigned char*>(wwalloc(w, len));
  wwseek(w, WW_MAIN, at);
  wwread(w, WW_MAIN, b, len);
  return b;
}

void wwfatal(wwstate* w, int code) {
  wwsedfree(w);
  wwpapbinfree(w);
  wwchpbinfree(w);
  wwstshfree(w);
  wwfontfree(w);
  wwbkmkfree(w);
  wwclxfree(w);
  cvrun* run = w->run;
  cvcloseio(run);
  convfatal(run, code);
  std::abort();  // convfatal unwinds to the framework's caller
}

// ---------------------------------------------------------------- wide strings

int wwwlen(const int32_t* s) {
  int n = 0;
  while (s[n]) n++;
  return n;
}

int wwwcpy(int32_t* dst, const int32_t* src) {
  int n = 0;
  while ((dst[n] = src[n]) != 0) n++;
  return n;
}

int wwweq(const int32_t* a, const int32_t* b) {
  for (int i = 0;; i++) {
    if (a[i] != b[i]) return 0;
    if (!a[i]) return 1;
  }
}

int wwiswide(const int32_t* s) {
  for (int i = 0;; i++) {
    if (s[i] > 255) return 1;
    if (!s[i]) return 0;
  }
}

int32_t* wwwiden(wwstate* w, const char* s) {
  long n = static_cast<long>(std::strlen(s));
  auto* out = static_cast<int32_t*>(wwalloc(w, (n + 1) * static_cast<long>(sizeof(int32_t))));
  for (long i = 0; i < n; i++) out[i] = static_cast<unsigned char>(s[i]);
  out[n] = 0;
  return out;
}

char* wwstrdup(wwstate* w, const int32_t* s) {
  if (!s) return nullptr;
  int n = wwwlen(s);
  auto* out = static_cast<char*>(wwalloc(w, n + 1));
  for (int i = 0; i < n; i++) out[i] = static_cast<char>(wwbyte(s[i]));
  out[n] = 0;
  return out;
}

long wwwdist(const void* later, const void* earlier) {
  return static_cast<const char*>(later) - static_cast<const char*>(earlier);
}

int wwupch(int c) { return c >= 97 && c <= 122 ? c - 32 : c; }

int wwupper(char* s) {
  int n = 0;
  for (; s[n]; n++) s[n] = static_cast<char>(wwupch(static_cast<unsigned char>(s[n])));
  return n;
}

int wwkwmatch(const int32_t* s, const char* kw) {
  for (int i = 0; kw[i]; i++)
    if (wwupch(static_cast<unsigned char>(kw[i])) != wwupch(s[i])) return 0;
  return 1;
}

const int32_t* wwkwfind(const int32_t* s, const char* kw) {
  for (; *s; s++)
    if (wwkwmatch(s, kw)) return s;
  return nullptr;
}

int wwfldint(const int32_t* s) {
  char buf[12];
  int n = 0;
  while (n < 11 && s[n]) {
    buf[n] = static_cast<char>(wwbyte(s[n]));
    n++;
  }
  buf[n] = 0;
  return static_cast<int>(std::strtol(buf, nullptr, 10));
}
