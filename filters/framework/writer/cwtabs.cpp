// Tab stops: the tab table of the paragraph format kept sorted by position,
// the search for the next or previous stop from a line position, and the
// two records that describe a table: the stops with kinds and leaders, and a
// compact form with a bit map of positions in tenths of an inch.
#include "filters/framework/writer/cw.h"
#include "filters/framework/writer/cwint.h"

#include <cstring>

namespace {

cwstate* writer(cvrun* run) { return run->writer; }

// What a table's positions are measured from in line positions.
int baseof(const cwtabtab& t, int lmar) { return t.mode == 0 ? lmar : 0; }

// The letter of a kind in record 12978.
int kindletter(int kind) {
  switch (kind) {
    case 1: return 'C';
    case 2: return 'R';
    case 3: return 'D';
    case 4: return 'V';
    default: return 'L';
  }
}

// The nibble of a kind in record 2702, for the high half of a byte.
unsigned kindnibble(int kind) {
  switch (kind) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 8;
    default: return 0;
  }
}

void sort(cwtabtab& t) {
  for (int i = 1; i < t.count; i++) {
    // A stop already in order stays (tables are mostly sorted already).
    if (cwtstopcmp(&t.stops[i - 1], &t.stops[i]) <= 0) continue;
    cwtabstop s = t.stops[i];
    int j = i;
    for (; j > 0 && cwtstopcmp(&t.stops[j - 1], &s) > 0; j--) t.stops[j] = t.stops[j - 1];
    t.stops[j] = s;
  }
}

bool sameleader(cvrun* run, const cwtabstop& a, const cwtabstop& b) {
  if (!a.leader || !b.leader) return !a.leader && !b.leader;
  int n = cvstrlen(run, a.leader, a.lenc);
  if (n != cvstrlen(run, b.leader, b.lenc)) return false;
  return cvstrncmp(run, a.leader, b.leader, n, a.lenc) == 1;
}

bool sametable(cvrun* run, const cwtabtab& a, const cwtabtab& b) {
  if (a.count != b.count || a.mode != b.mode) return false;
  // Stops alike byte for byte are the same stops (the leader the same too).
  if (std::memcmp(a.stops, b.stops, sizeof(cwtabstop) * a.count) == 0) return true;
  for (int i = 0; i < a.count; i++) {
    const cwtabstop &x = a.stops[i], &y = b.stops[i];
    if (x.pos != y.pos || x.kind != y.kind || !sameleader(run, x, y)) return false;
  }
  return true;
}

// The fields of the tab records gather here and go out in few writes:
// every paragraph style carries its table of stops, so these two records
// are among the most written. whole stays set while every byte so far is
// still in the buffer.
struct fieldbuf {
  cvrun* run;
  unsigned char b[8192];
  int n = 0;
  bool whole = true;

  void flush() {
    if (n > 0) cvswrite(run, run->out, b, n);
    n = 0;
    whole = false;
  }
  unsigned char* room(int k) {
    if (n + k > static_cast<int>(sizeof b)) flush();
    return b + n;
  }
  void byte(int c) { *room(1) = static_cast<unsigned char>(c), n++; }
  // As cwrecbeg: ESC, GS and the code's three letters.
  void mark(int code) {
    char t[4];
    cwcodeunpack(code, t);
    unsigned char* o = room(5);
    o[0] = COM_ESC;
    o[1] = COM_GS;
    for (int i = 0; i < 3; i++) o[2 + i] = static_cast<unsigned char>(t[i]);
    n += 5;
  }
  // As cwparint: the sign of the whole value, the digits of the low 16
  // bits of its magnitude, US.
  void integer(int value) {
    unsigned char* o = room(8);
    int k = 0;
    uint32_t m = static_cast<uint32_t>(value);
    if (value < 0) {
      o[k++] = '-';
      m = 0u - m;
    }
    k += cwfmtdigits(o + k, m & 0xFFFF);
    o[k++] = COM_US;
    n += k;
  }
  // As cwparhex2: two hex digits, US (the digits of cwhexdigit, looked up
  // here: the compact record alone has 92 of these fields).
  void hex2(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    unsigned char* o = room(3);
    o[0] = static_cast<unsigned char>(digits[(value >> 4) & 15]);
    o[1] = static_cast<unsigned char>(digits[value & 15]);
    o[2] = COM_US;
    n += 3;
  }
};

}  // namespace

// The bytes of the tab records written last and the table they describe
// (positions, kinds, what the positions are measured from; no leaders):
// paragraph after paragraph the same table comes again, and its records are
// copied rather than formatted anew.
struct cwtabcache {
  int32_t mode, count, base, len;
  int32_t pos[CW_NTABS], kind[CW_NTABS];
  unsigned char bytes[sizeof(fieldbuf::b)];
};

namespace {

bool cachedtable(const cwtabcache* c, const cwtabtab& t, int base) {
  if (!c || c->mode != t.mode || c->count != t.count || c->base != base) return false;
  for (int i = 0; i < t.count; i++)
    if (c->pos[i] != t.stops[i].pos || c->kind[i] != t.stops[i].kind) return false;
  return true;
}

void cachetable(cvrun* run, const cwtabtab& t, int base, const fieldbuf& f) {
  cwstate* w = writer(run);
  if (!w->tabcache) w->tabcache = static_cast<cwtabcache*>(cvalloc(run, sizeof(cwtabcache)));
  cwtabcache* c = w->tabcache;
  if (!c) return;
  c->mode = t.mode;
  c->count = t.count;
  c->base = base;
  for (int i = 0; i < t.count; i++) c->pos[i] = t.stops[i].pos, c->kind[i] = t.stops[i].kind;
  c->len = f.n;
  std::memcpy(c->bytes, f.b, static_cast<size_t>(f.n));
}

}  // namespace

int cwtstopcmp(const cwtabstop* a, const cwtabstop* b) { return a->pos - b->pos; }

// The stops beyond a table's count are always empty, so that freeing and
// copying a table touch only the stops in use.
void cwtstopfree(cvrun* run, cwtabtab* t) {
  for (int i = 0; i < t->count; i++)
    if (t->stops[i].leader) cvfree(run, t->stops[i].leader);
  std::memset(t->stops, 0, sizeof(cwtabstop) * t->count);
  t->count = 0;
  t->mode = 0;
}

void cwtstopcopy(cvrun* run, cwtabtab* to, const cwtabtab* from) {
  to->count = from->count;
  to->mode = from->mode;
  for (int i = 0; i < from->count; i++) {
    to->stops[i] = from->stops[i];
    to->stops[i].leader = from->stops[i].leader ? cvstrdup(run, from->stops[i].leader, from->stops[i].lenc) : nullptr;
  }
  // A copy comes out in order whatever order a reader's defaults gave, so
  // that every table an insert meets is sorted (a sorted one stays as it is).
  sort(*to);
}

int cwtstopsame(cvrun* run, const cwtabtab* a, const cwtabtab* b) { return sametable(run, *a, *b) ? 1 : 0; }

void cwtstopclear(cvrun* run) {
  cwtstopfree(run, &writer(run)->para.tabs);
  cwparapend(run, CW_PTABS);
}

void cwtstopkind(cvrun* run, int mode) {
  cwtabtab& t = writer(run)->para.tabs;
  if (t.mode == mode) return;
  t.mode = mode;
  cwparapend(run, CW_PTABS);
}

int cwtstopins(cvrun* run, cwtabtab* t, int lmar, int pos, int kind, const char* leader, int lenc) {
  if (t->count >= CW_NTABS) return 0;
  if (static_cast<int64_t>(lmar) + pos < 0 || pos > writer(run)->page.width) return -1;
  // Every table is kept in order (copies are sorted as they are made), so
  // the stop's place is found by halving, at once after the last stop where
  // readers add their stops in order, and the stops after it move up by
  // one: a paragraph's table of n stops costs n look-ups of log n steps
  // (counted where the run counts its steps), not n sorts of it.
  int lo = 0, hi = t->count;
  if (hi > 0 && t->stops[hi - 1].pos < pos) lo = hi;
  while (lo < hi) {
    if (run->steps) ++*run->steps;
    int mid = lo + (hi - lo) / 2;
    if (t->stops[mid].pos < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  cwtabstop* s = &t->stops[lo];
  if (lo < t->count && s->pos == pos) {
    if (s->leader) cvfree(run, s->leader);
  } else {
    std::memmove(s + 1, s, sizeof(cwtabstop) * static_cast<size_t>(t->count - lo));
    t->count++;
  }
  *s = {pos, kind, leader ? cvstrdup(run, leader, lenc) : nullptr, lenc};
  return 0;
}

int cwtstopadd(cvrun* run, int pos, int kind, const char* leader, int lenc) {
  cwstate* w = writer(run);
  if (cwtstopins(run, &w->para.tabs, w->para.lmar, pos, kind, leader, lenc) < 0) return -1;
  cwparapend(run, CW_PTABS);
  return 0;
}

int cwtstopnext(cvrun* run, int pos, int dir, int* kind) {
  cwstate* w = writer(run);
  const cwtabtab& t = w->para.tabs;
  int base = baseof(t, w->para.lmar);
  auto at = [&](int i) {
    if (kind) *kind = t.stops[i].kind;
    return t.stops[i].pos + base;
  };
  int i = 0;
  while (i < t.count && t.stops[i].pos + base < pos) i++;
  if (dir == -1) return i == 0 ? 0 : at(i - 1);
  if (t.count == 0) return -1;
  if (t.count == 1) return t.stops[0].pos + base > pos ? at(0) : -1;
  // The last stop of the table is never a next stop.
  if (i >= t.count - 1) return -1;
  return t.stops[i].pos + base == pos ? at(i + 1) : at(i);
}

int cwtstopat(cvrun*, const cwtabtab* t, int pos, int* kind) {
  for (int i = 0; i < t->count; i++)
    if (t->stops[i].pos == pos) {
      if (kind) *kind = t->stops[i].kind;
      return 1;
    }
  return 0;
}

int cwtstopfind(cvrun* run, int pos, int* kind) { return cwtstopat(run, &writer(run)->para.tabs, pos, kind); }

void cwtstopchk(cvrun* run) {
  cwstate* w = writer(run);
  if (!cwtstopsame(run, &w->para.tabs, &w->paraw.tabs)) cwtstoprec(run);
}

void cwtstoprec(cvrun* run) {
  cwstate* w = writer(run);
  cwtabtab& t = w->para.tabs;
  sort(t);
  int base = baseof(t, w->para.lmar);
  bool leaders = false;
  for (int i = 0; i < t.count && !leaders; i++) leaders = t.stops[i].leader != nullptr;
  if (!leaders && cachedtable(w->tabcache, t, base)) {
    cvswrite(run, run->out, w->tabcache->bytes, w->tabcache->len);
    w->para.sub &= ~CW_PTABS;
    return;
  }
  // Stops left of the margin lead the table; the stop list leaves them out.
  int first = 0;
  while (first < t.count && t.stops[first].pos < 0) first++;
  fieldbuf f{run};
  f.mark(12978);
  f.hex2(t.mode);
  f.integer(t.count - first);
  for (int i = first; i < t.count; i++) f.integer(t.stops[i].pos);
  for (int i = first; i < t.count; i++) {
    f.byte(kindletter(t.stops[i].kind));
    f.byte(COM_US);
  }
  for (int i = first; i < t.count; i++) {
    if (t.stops[i].leader) {
      f.flush();
      cwstr(run, t.stops[i].leader, t.stops[i].lenc);
    }
    f.byte(COM_US);
  }
  f.byte(COM_RS);
  unsigned char map[32] = {};
  for (int i = 0; i < t.count; i++) {
    uint32_t c = static_cast<uint32_t>(t.stops[i].pos + base + 72) / 144;
    if (c <= 255) map[c / 8] |= static_cast<unsigned char>(0x80 >> (c % 8));
  }
  unsigned char kinds[20] = {};
  for (int i = 0; i < t.count && i < 40; i++) {
    unsigned n = kindnibble(t.stops[i].kind);
    kinds[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? n << 4 : n);
  }
  f.mark(2702);
  for (unsigned char b : map) f.hex2(b);
  for (unsigned char b : kinds) f.hex2(b);
  for (int i = 0; i < 40; i++) {
    const char* l = i < t.count ? t.stops[i].leader : nullptr;
    f.hex2(!l ? 0 : t.stops[i].lenc == CW_ENCBYTE ? static_cast<unsigned char>(l[0]) : '.');
  }
  f.integer(t.count);
  for (int i = 0; i < t.count; i++) f.integer(t.stops[i].pos + base);
  f.byte(COM_RS);
  if (!leaders && f.whole) cachetable(run, t, base, f);
  f.flush();
  w->para.sub &= ~CW_PTABS;
}
