// WordPerfect 6 functions that refer to something beyond their place in
// the text: cross-references, links and link regions, marked texts, file
// includes, fields whose texts live in packets, generated-text regions,
// outline definitions and numbering methods.
#include <cstring>

#include "filters/readers/wp/wp6.h"

namespace {

// The bytes of a packet (at most 65535 of them), read through a push so that
// the input the handler came from is left where it stood; null when the
// packet is already open or memory runs out.
unsigned char* pktbytes(cvrun* run, const wp6packet* p, unsigned* n) {
  *n = 0;
  if (!wp6pushpkt(run, p->offset, p->size)) return nullptr;
  uint32_t size = p->size < 65535 ? p->size : 65535;
  auto* b = static_cast<unsigned char*>(cvalloc(run, size ? size : 1));
  if (!b) {
    wp6poppkt(run);
    wp6fatal(run, RDR_NOMEM);
  }
  unsigned got = 0;
  for (int c; got < size && (c = cwgetc(run)) >= 0;) b[got++] = static_cast<unsigned char>(c);
  convyield(run, static_cast<int>(got));
  wp6poppkt(run);
  *n = got;
  return b;
}

// A bounded reader of a buffer: past its end every value is 0.
struct rd {
  const unsigned char* p;
  unsigned n, at;
};
unsigned rb(rd& r) { return r.at < r.n ? r.p[r.at++] : (r.at = r.n, 0u); }
unsigned rw(rd& r) {
  unsigned lo = rb(r);
  return lo | rb(r) << 8;
}
bool rend(const rd& r) { return r.at >= r.n; }
void rskipw(rd& r) {
  while (!rend(r) && rw(r) != 0) {}
}

// A target or mark name in 16-bit characters, built in the run's byte order.
constexpr int kname = 255;
struct wname {
  char b[2 * (kname + 1)];
  int n;
};

void wadd(cvrun* run, wname* w, int hi, int lo) {
  if (w->n >= kname) return;
  int l = run->bigendian ? 1 : 0;
  w->b[2 * w->n + l] = static_cast<char>(lo);
  w->b[2 * w->n + 1 - l] = static_cast<char>(hi);
  w->n++;
}

// Adds a WordPerfect character (number c of set): through its code page to
// its 16-bit form; with digits, the control characters of set 0 as their
// decimal digits. Characters with no form are left out.
void wchar(cvrun* run, wname* w, int set, int c, bool digits) {
  if (digits && set == 0 && c < 32) {
    if (c >= 10) wadd(run, w, 0, '0' + c / 10);
    wadd(run, w, 0, '0' + c % 10);
    return;
  }
  int cp, byte, hi, lo;
  if (wp6charcp(run, set, c, &cp, &byte) != 0) return;
  if (cvucsmap(run, cp, byte, &hi, &lo) != 0 && (cvunctab(run, cp, 1) != 0 || cvucsmap(run, cp, byte, &hi, &lo) != 0))
    return;
  if (hi == 0 && lo == 0) return;
  wadd(run, w, hi, lo);
}

// The name of 16-bit characters from a reader, to a zero character.
void wread(cvrun* run, wname* w, rd& r, bool digits) {
  w->n = 0;
  while (!rend(r)) {
    unsigned c = rb(r), set = rb(r);
    if (c == 0 && set == 0) break;
    wchar(run, w, static_cast<int>(set), static_cast<int>(c), digits);
  }
  w->b[2 * w->n] = w->b[2 * w->n + 1] = 0;
}

// The name held in a packet; false when the packet is missing or open.
bool pktname(cvrun* run, const wp6packet* p, wname* w, bool digits) {
  unsigned n;
  unsigned char* b = p ? pktbytes(run, p, &n) : nullptr;
  if (!b) return false;
  rd r{b, n, 0};
  wread(run, w, r, digits);
  cvfree(run, b);
  return true;
}

void xref(cvrun* run, int kind, int sub, const char* target, int text) {
  cwxrefdesc d{};
  d.version = 2;
  d.kind = kind;
  d.value = sub;
  d.target = target;
  d.enc = CW_ENC16;
  d.tstream = -1;
  d.xstream = text;
  cwxref(run, &d);
}

wp6packet* prefixpkt(cvrun* run, const unsigned char* f, unsigned at) {
  int num = static_cast<int>(wp6w(f, at));
  return num > 0 ? wp6findpkt(run, num) : nullptr;
}

// ---------------------------------------------------------------- link regions

void regionbegin(cvrun* run, wp6state* s, const unsigned char* f, int kind, int sub) {
  // One region at a time: one still open ends where the next begins.
  if (s->linkout >= 0) {
    if (run->out != s->linkout) return;
    wp6linkdone(run, true);
    s = wp6st(run);
  }
  unsigned at = wp6b(f, 4) & 0x80 ? 8 + 2 * wp6b(f, 5) : 7;
  wname w;
  rd r{f, wp6fnsize(f), at};
  wread(run, &w, r, false);
  int h = cvsscratch(run, 512);
  if (h < 0) return;
  if (cvpushout(run, h) < 0) {
    cvsclose(run, h);
    return;
  }
  s->linktarget = w.n ? cvstrdup(run, w.b, CW_ENC16) : nullptr;
  s->linkout = h;
  s->linkkind = kind;
  s->linksub = sub;
  s->linktexts = s->ntexts;
}

// ---------------------------------------------------------------- fields

// Writes a string of 16-bit characters as text into a stream made the
// output for the time.
void fieldtext(cvrun* run, int h, const unsigned char* p, unsigned n) {
  if (cvpushout(run, h) < 0) return;
  for (unsigned i = 0; i + 1 < n; i += 2) {
    int c = p[i], set = p[i + 1];
    if (set == 0) {
      cwputc(run, c);
    } else {
      wp6charpaged(run, set, c);
    }
  }
  cvpopout(run);
}

// The end of a zero-terminated 16-bit string in a buffer from `at`, and
// where the next begins.
unsigned wend(const unsigned char* p, unsigned n, unsigned at, unsigned* next) {
  unsigned i = at;
  while (i + 1 < n && (p[i] || p[i + 1])) i += 2;
  *next = i + 1 < n ? i + 2 : n;
  return i < n ? i : n;
}

// D4/06: the field's second and third strings, from its packet or from
// the input that follows it.
void field2(cvrun* run, const unsigned char* f) {
  unsigned char* b = nullptr;
  unsigned n = 0;
  if (wp6b(f, 4)) {
    wp6packet* p = prefixpkt(run, f, 6);
    b = p ? pktbytes(run, p, &n) : nullptr;
    if (!b) {
      wp6st(run)->missing = 1;
      return;
    }
  } else {
    // Three strings at most from the body, the third only when its first
    // byte is not 0 (that byte is put back otherwise).
    constexpr unsigned kcap = 3 * 2 * 256;
    b = static_cast<unsigned char*>(cvalloc(run, kcap));
    if (!b) wp6fatal(run, RDR_NOMEM);
    for (int k = 0; k < 3; k++) {
      if (k == 2) {
        int c = cwgetc(run);
        if (c < 0) break;
        cvsungetc(run, run->in, c);
        if (c == 0) break;
      }
      for (unsigned used = 0;; used++) {
        int c = cwgetc(run), set = c < 0 ? -1 : cwgetc(run);
        if (set < 0) break;
        convyield(run, 2);
        if (used < 255 || (c == 0 && set == 0)) {
          b[n++] = static_cast<unsigned char>(c);
          b[n++] = static_cast<unsigned char>(set);
        }
        if (c == 0 && set == 0) break;
      }
    }
  }
  unsigned next, first = 0;
  wend(b, n, first, &next);
  unsigned second = next, e2 = wend(b, n, second, &next);
  unsigned third = next, e3 = third < n && b[third] ? wend(b, n, third, &next) : third;
  cwfielddesc d{};
  d.version = 2;
  d.kind = 1;
  for (int32_t& h : d.streams) h = -1;
  d.streams[0] = cvsscratch(run, 128);
  if (e3 > third) d.streams[1] = cvsscratch(run, 128);
  cwfldbeg(run, &d);
  if (d.streams[0] >= 0) fieldtext(run, d.streams[0], b + second, e2 - second);
  if (d.streams[1] >= 0) fieldtext(run, d.streams[1], b + third, e3 - third);
  cwfldend(run);
  for (int32_t h : d.streams)
    if (h >= 0) cvsclose(run, h);
  cvfree(run, b);
}

// ---------------------------------------------------------------- file includes

// D4/09: the file each reference packet names, a graphic link when the file
// is a picture, else a file include; further references listed by a packet
// of an odd type are followed once each.
void fileinc(cvrun* run, const unsigned char* f) {
  constexpr int kmax = 64;
  int todo[kmax], ntodo = 0;
  todo[ntodo++] = static_cast<int>(wp6w(f, 6));
  char* base = cvgetparam(run, 0);
  for (int k = 0; k < ntodo; k++) {
    wp6packet* p = todo[k] > 0 ? wp6findpkt(run, todo[k]) : nullptr;
    unsigned n;
    unsigned char* b = p ? pktbytes(run, p, &n) : nullptr;
    if (!b) {
      wp6st(run)->missing = 1;
      continue;
    }
    rd r{b, n, 0};
    if (p->type & 1) {
      unsigned m = rw(r);
      for (unsigned i = 0; i < m && !rend(r); i++) {
        int num = static_cast<int>(rw(r));
        bool seen = false;
        for (int j = 0; j < ntodo; j++) seen = seen || todo[j] == num;
        if (!seen && ntodo < kmax) todo[ntodo++] = num;
      }
      for (unsigned i = 0; i < m && !rend(r); i++) rw(r);
    }
    char name[256];
    int len = 0;
    for (unsigned c; !rend(r) && (c = rw(r) & 0xFF) != 0;)
      if (len < 255) name[len++] = static_cast<char>(c);
    name[len] = '\0';
    cvfree(run, b);
    if (len == 0) continue;
    char* joined = cwpathjoin(run, name, base);
    const char* use = joined ? joined : name;
    if (cvfexists(run, use)) {
      int extra = 0;
      int fmt = cvfmtid(run, use, &extra);
      if (fmt >= 500 && fmt <= 699) {
        cwobjdesc g{};
        g.version = 1;
        g.format = fmt;
        g.slot = -1;
        cwgraphic(run, &g, use, CW_ENCBYTE);
      } else {
        cwfileinc(run, use, CW_ENCBYTE, 5);
      }
    }
    if (joined) cvfree(run, joined);
  }
  if (base) cvfree(run, base);
}

// ---------------------------------------------------------------- outlines and numbering

// Level kinds of outlines and lists.
int levelkind(unsigned k) {
  static const int map[7] = {0, 2, 3, 4, 5, 1, 0};
  return k < 7 ? map[k] : -1;
}

// Numbering methods: the writer's numbering kind.
int method(unsigned m) { return m >= 1 && m <= 4 ? static_cast<int>(m) + 1 : 0; }

bool numcode(unsigned c) { return c == '0' || c == '1' || c == 'A' || c == 'I' || c == 'a' || c == 'i'; }

struct outlevel {
  int kind, multi;
  char before[6], after[6];
};

// D3/0E: an outline's levels defined as list levels.
void outline(cvrun* run, wp6state* s, const unsigned char* f) {
  for (int i = 0; i < 8; i++) s->outkinds[i] = levelkind(wp6b(f, 28 + static_cast<unsigned>(i)));
  wp6packet* p = prefixpkt(run, f, 6);
  unsigned n;
  unsigned char* b = p ? pktbytes(run, p, &n) : nullptr;
  if (!b) return;
  s = wp6st(run);
  outlevel lv[8] = {};
  rd r{b, n, 0};
  rw(r);
  for (int i = 0; i < 8; i++) rw(r);
  rb(r);
  rw(r);
  for (int i = 0; i < 8; i++) {
    unsigned k = rb(r);
    lv[i].kind = levelkind(k);
    if (k == 5) {
      for (int j = 0; j < 24; j++) rw(r);
      rskipw(r);
    }
  }
  unsigned fmtoff = rw(r);
  for (int i = 0; i < 8; i++) rw(r);
  unsigned first = 0;
  for (int i = 0; !rend(r); i++) {
    unsigned c = rw(r) & 0xFF;
    if (c == 0) break;
    if (i == 0) first = c;
  }
  bool formats = first < 0xAF;
  if (formats) {
    if (fmtoff > r.at) r.at = fmtoff < n ? fmtoff : n;
    rskipw(r);
    for (outlevel& l : lv) {
      // The characters of a level's format: a number code marks where the
      // number goes, the text before the first and after the last kept.
      unsigned chars[64];
      int nc = 0, firstcode = -1, lastcode = -1, codes = 0;
      for (unsigned c; !rend(r) && (c = rw(r) & 0xFF) != 0;) {
        if (nc < 64) {
          if (numcode(c)) {
            if (firstcode < 0) firstcode = nc;
            lastcode = nc;
            codes++;
          }
          chars[nc++] = c;
        }
      }
      if (firstcode < 0) continue;
      l.multi = codes >= 2;
      int from = firstcode > 5 ? firstcode - 5 : 0, m = 0;
      for (int i = from; i < firstcode; i++) l.before[m++] = static_cast<char>(chars[i]);
      m = 0;
      for (int i = lastcode + 1; i < nc && m < 5; i++) l.after[m++] = static_cast<char>(chars[i]);
    }
  }
  cvfree(run, b);
  auto define = [&](int level, int kind, int multi, const char* before, const char* after) {
    cwlistdesc d{};
    d.version = 1;
    d.level = level;
    d.start = 1;
    d.fmt = kind;
    d.higher = multi;
    d.before = before;
    d.after = after;
    d.enc = CW_ENCBYTE;
    cwlistdef(run, &d);
  };
  if (first == 0xAF || first == 0xB2) {
    for (int i = 0; i < 8; i++) define(i + 1, 0, i > 0, nullptr, ".");
  } else if (first == 0xB0) {
    static const char* const bullets[8] = {nullptr, "o", "-", "\xFE", "*", "+", "\xFA", "x"};
    for (int i = 0; i < 8; i++) define(i + 1, 6, 0, bullets[i], nullptr);
  }
  // The outlines named by code read no level formats: the texts and the
  // multi-level flag of the step before stay as they are.
  for (int i = 0; i < 8; i++) {
    int kind = s->outkinds[i] >= 0 ? s->outkinds[i] : lv[i].kind >= 0 ? lv[i].kind : 0;
    if (formats)
      define(i + 1, kind, lv[i].multi, lv[i].before, lv[i].after);
    else
      define(i + 1, kind, -1, CW_KEEPTEXT, CW_KEEPTEXT);
  }
}

// D9: a numbering method for pages, list levels, notes or line numbers.
void numbering(cvrun* run, wp6state* s, const unsigned char* f, int sub) {
  unsigned o = wp6b(f, 4) ? 10 : 7;
  unsigned level = wp6b(f, o), m = wp6b(f, o + 1);
  int kind = method(m);
  if (m == 5 && sub != 2 && sub != 6 && sub != 9) {
    char* str = sub == 7 ? s->ftnstr : s->ednstr;
    int len = 0;
    for (unsigned at = o + 2; at + 1 < wp6fnsize(f) && len < 63; at += 2) {
      unsigned c = wp6b(f, at);
      if (c == 0 && wp6b(f, at + 1) == 0) break;
      str[len++] = static_cast<char>(c);
    }
    str[len] = '\0';
  }
  switch (sub) {
    case 2: cwsetpgfmt(run, kind); break;
    case 6:
      if (level < 8) {
        cwlistdesc d{};
        d.version = 1;
        d.level = static_cast<int32_t>(level) + 1;
        d.start = -1;
        d.fmt = kind;
        d.higher = -1;
        d.before = d.after = CW_KEEPTEXT;
        d.enc = CW_ENCBYTE;
        cwlistdef(run, &d);
      }
      break;
    case 7: case 8: {
      cwnotefmtdesc d{};
      d.version = 1;
      d.kind = sub == 7 ? 0 : 2;
      d.style = m == 5 ? 10 : kind;
      d.enc = CW_ENCBYTE;
      cwnotefmt(run, &d);
      if (m == 5) {
        const char* str = sub == 7 ? s->ftnstr : s->ednstr;
        cwnotenum(run, sub == 7 ? 0 : 2, reinterpret_cast<intptr_t>(str), CW_ENCBYTE);
      }
      break;
    }
    case 9: s->f.linerestart = kind; break;
    default: break;
  }
}

// ---------------------------------------------------------------- generated text

void gentitle(cvrun* run, const unsigned char* f) {
  wp6packet* p = prefixpkt(run, f, 6);
  unsigned n;
  unsigned char* b = p ? pktbytes(run, p, &n) : nullptr;
  if (!b) return;
  rd r{b, n, 0};
  unsigned count = rw(r);
  for (unsigned i = 0; i < count && !rend(r); i++) rw(r);
  rb(r), rb(r), rb(r);
  wname w{};
  for (unsigned c; w.n < kname && !rend(r) && (c = rw(r) & 0xFF) != 0;) wadd(run, &w, 0, static_cast<int>(c));
  w.b[2 * w.n] = w.b[2 * w.n + 1] = 0;
  cvfree(run, b);
  wp6state* s = wp6st(run);
  if (w.n) s->gentitle = cvstrdup(run, w.b, CW_ENC16);
}

}  // namespace

void wp6linkdone(cvrun* run, bool write) {
  wp6state* s = wp6st(run);
  if (s->linkout < 0 || run->out != s->linkout) return;
  int h = s->linkout;
  cvpopout(run);
  s->linkout = -1;
  if (write) {
    xref(run, s->linkkind, s->linksub, s->linktarget, h);
    // The plain text keeps no record's contents: the region's words follow
    // the record as text too, so that they are not lost.
    cvscopy(run, h, run->out);
  }
  cvsclose(run, h);
  if (s->linktarget) cvfree(run, s->linktarget);
  s->linktarget = nullptr;
}

void wp6linkfree(cvrun* run, wp6state* s) {
  if (s->linktarget) cvfree(run, s->linktarget);
  if (s->gentitle) cvfree(run, s->gentitle);
  s->linktarget = s->gentitle = nullptr;
}

int wp6refhandler(cvrun* run) {
  wp6state* s = wp6st(run);
  int code = s->key[0], sub = s->key[1];
  unsigned char* f = wp6fnread(run);
  if (!f) return 0;
  s = wp6st(run);
  switch (code << 8 | sub) {
    case 0xD408: {
      wname w;
      if (pktname(run, prefixpkt(run, f, 6), &w, false)) xref(run, 3, 9, w.b, -1);
      break;
    }
    case 0xD434: {
      if (wp6b(f, 12) != 1) break;
      wp6packet* p = prefixpkt(run, f, 8);
      if (!p) p = prefixpkt(run, f, 6);
      wname w;
      if (!pktname(run, p, &w, true)) break;
      xref(run, 4, 11, w.b, -1);
      wp6st(run)->linkopen = 1;
      break;
    }
    case 0xD437:
      if (s->linkopen) {
        xref(run, 5, 11, nullptr, -1);
        s->linkopen = 0;
      }
      break;
    case 0xD425: {
      wp6packet* p = wp6b(f, 4) & 0x80 ? prefixpkt(run, f, 6) : nullptr;
      wname w;
      if (!pktname(run, p, &w, true))
        wp6st(run)->missing = 1;
      else if (w.n)
        xref(run, 3, 9, w.b, -1);
      break;
    }
    case 0xD406: field2(run, f); break;
    case 0xD409: fileinc(run, f); break;
    case 0xD504: regionbegin(run, s, f, 0, 0); break;
    case 0xD50C: regionbegin(run, s, f, 0, 1); break;
    case 0xD50E: regionbegin(run, s, f, 2, 2); break;
    case 0xD510: regionbegin(run, s, f, 3, 3); break;
    case 0xD505: case 0xD50D: case 0xD50F: case 0xD511: wp6linkdone(run, true); break;
    case 0xD316:
      s->genkind = static_cast<int>(wp6b(f, 10));
      if (s->gentitle) cvfree(run, s->gentitle);
      s->gentitle = nullptr;
      if (s->genkind == 1 && wp6b(f, 4) & 0x80) gentitle(run, f);
      break;
    case 0xD308: {
      cwgendesc d{};
      d.kindword = 1;
      d.enc = CW_ENC16;
      switch (s->genkind) {
        case 1:
          d.kind = 3;
          d.str1 = s->gentitle;
          break;
        case 2: d.kind = 1; break;
        case 3: d.kind = 2; break;
        default: break;
      }
      cwgenbeg(run, &d);
      break;
    }
    case 0xD309:
      s->genkind = 0;
      cwgenend(run);
      break;
    case 0xD30E: outline(run, s, f); break;
    default:
      if (code == 0xD9) numbering(run, s, f, sub);
      break;
  }
  wp6fnfree(run, f);
  return 0;
}
