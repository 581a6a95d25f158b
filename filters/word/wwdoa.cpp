// Drawing objects and text boxes of Word 6 documents. A position table
// anchors each object at a character of the main text or of the header
// text and points to its drawing-object record (DO) elsewhere in the file;
// the text of every text box is a story of its own sub-document. At an
// anchor the object is written in place of the character: a positioned
// frame holding the DO's bytes as an embedded object, then one frame per
// text box holding its story's text.
//
// Damaged records are read within their bounds: a primitive of size 0 or
// less ends the walk, no primitive is read past its DO, a horizontal
// reference the frame cannot map takes the default one, and a text box
// whose story the text-box table does not give is written without text.
// The text boxes of an object take the stories after those of the objects
// before it, so no story is written twice in one pass over a text.

#include "filters/word/wwbkmk.h"

namespace {

inline constexpr int DOHEAD = 10;  // bytes of the DO header
inline constexpr int32_t DOMIN = 144;

int s16(const unsigned char* p) { return cwget16(p, 0); }
int32_t s32(const unsigned char* p) { return cwget32(p, 0); }

bool istxbx(int kind) { return kind == 1026 || kind == 2055; }

// The primitives of a DO's bytes: f is called with each primitive's offset
// and the bytes of it that lie within the DO, until it returns false. Kind
// 6400 is taken as 14 bytes long, its size field rewritten.
template <class F>
void prims(unsigned char* b, int32_t size, F f) {
  int32_t off = DOHEAD;
  while (off + 4 <= size) {
    int kind = s16(b + off);
    if (kind == 6400) cwput16(14, b + off + 2, 0);
    int n = s16(b + off + 2);
    if (!f(off, kind, size - off)) return;
    if (n <= 0) return;  // a primitive that would not move the walk on
    off += n;
  }
}

// x, y, width and height of a primitive at off, as far as it holds them.
void place(const unsigned char* b, int32_t off, int32_t avail, wwdogeom* g) {
  if (avail >= 12) {
    g->x = s16(b + off + 4);
    g->y = s16(b + off + 6);
    g->width = s16(b + off + 8);
    g->height = s16(b + off + 10);
  }
}

void margin(const unsigned char* b, int32_t off, int32_t avail, int kind, wwdogeom* g) {
  if (kind == 1026 && avail >= 40) g->margin = s16(b + off + 38);
}

// The geometry of text box j of a DO's bytes; 0 when it has none.
int txbxof(unsigned char* b, int32_t size, int j, wwdogeom* g) {
  g->x = g->y = g->width = g->height = 0;
  g->margin = 20;
  g->href = size > 4 ? b[4] : 0;
  g->vref = size > 5 ? b[5] : 0;
  int k = 0, found = 0;
  prims(b, size, [&](int32_t off, int kind, int32_t avail) {
    if (!istxbx(kind)) return true;
    if (k++ < j) return true;
    place(b, off, avail, g);
    margin(b, off, avail, kind, g);
    found = 1;
    return false;
  });
  return found;
}

// A frame of the writer at the given geometry.
void frame(wwstate* w, const wwdogeom* g) {
  cwboxdesc d{};
  d.version = 1;
  d.boxkind = 0;
  d.anchor = g->vref == 2 ? 0 : 1;
  d.pos1 = d.pos2 = 4;
  // A reference code outside 0-2 takes the default reference (the margin)
  // rather than ending the document.
  d.wrap = g->href == 1 ? 0 : g->href == 2 ? 2 : 1;
  d.skipped = 0;
  d.flag = 1;
  d.width = g->width;
  d.height = g->height;
  d.off1 = g->x;
  d.off2 = g->y;
  for (int i = 0; i < 4; i++) {
    d.dist[i] = g->margin;
    d.lines[i] = 0;
    d.more[i] = -1;
  }
  d.name = nullptr;
  d.nameenc = 0;
  wwfrmbeghook(w);
  cwboxbeg(w->run, &d);
  wwmbyteon(w);
}

void frameend(wwstate* w) {
  wwfrmendhook(w);
  cwboxend(w->run);
}

// The anchoring paragraph takes frames only when it is neither placed nor
// in a table.
bool framed(const wwpap* p) {
  return !p || (!p->pcVert && !p->pcHorz && !p->dxaAbs && !p->dyaAbs && !p->dxaWidth && !p->fInTable);
}

int32_t anchorof(wwstate* w, const wwstate::wwdoatab* t, int hdr, int i) {
  int64_t base = hdr ? wwcphdd(w) : wwfcmin(w);
  int64_t v = base + s32(t->plc + 4 * i);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t dooffset(const wwstate::wwdoatab* t, int i) { return s32(t->plc + 4 * (t->count + 1) + 6 * i); }

// The text of story k of a text-box table, held within its sub-document;
// its last character is not converted.
void story(wwstate* w, const wwstate::wwdoatab* t, int hdr, int32_t k, const wwsep* s, const wwpap* p) {
  int32_t nstories = t->txbx ? t->txbxlen / 4 - 1 : 0;
  if (k < 0 || k >= nstories) return;  // no such story: a frame without text
  int64_t base = hdr ? wwcphdrtxbx(w) : wwcptxbx(w);
  int64_t len = hdr ? wwccphdrtxbx(w) : wwccptxbx(w);
  int64_t from = base + s32(t->txbx + 4 * k), to = base + s32(t->txbx + 4 * (k + 1)) - 1;
  if (from < base) from = base;
  if (to > base + len) to = base + len;
  if (from >= to) return;
  wwrtext(w, static_cast<int32_t>(from), static_cast<int32_t>(to), 1, s, p, nullptr);
}

// Writes object i; the number of its text boxes.
int writeobj(wwstate* w, wwstate::wwdoatab* t, int hdr, int i, const wwsep* s, wwpap* p) {
  wwdogeom g{};
  int32_t len = 0;
  unsigned char* b = wwdowalk(w, dooffset(t, i), &g, &len);
  bool boxed = framed(p);
  if (boxed) frame(w, &g);
  wwdotext(w, b, len);
  if (boxed) frameend(w);
  // The first primitive's place, before the 144-twip minimum.
  int32_t fx = 0, fy = 0;
  prims(b, len, [&](int32_t off, int, int32_t avail) {
    wwdogeom f{};
    place(b, off, avail, &f);
    fx = f.x, fy = f.y;
    return false;
  });
  for (int j = 0; j < g.ntxbx; j++) {
    wwdogeom tg{};
    txbxof(b, len, j, &tg);
    if (tg.x == fx && tg.y == fy) {
      tg.x += j + 1;
      tg.y += j + 1;
    }
    if (boxed) frame(w, &tg);
    story(w, t, hdr, t->txnext + j, s, p);
    if (boxed) frameend(w);
  }
  wwfree(w, b);
  return g.ntxbx;
}

int txbxcount(wwstate* w, int32_t at) {
  wwdogeom g{};
  int32_t len = 0;
  unsigned char* b = wwdowalk(w, at, &g, &len);
  wwfree(w, b);
  return g.ntxbx;
}

}  // namespace

void wwdoaread(wwstate* w) {
  if (w->ver != 6 || !w->hdr) return;
  long at = wwtell(w, WW_MAIN);
  const int32_t fc[2][4] = {{wwfcdoamain(w), wwlcbdoamain(w), wwtxbxfc(w), wwlcbtxbxtxt(w)},
                            {wwfcdoahdr(w), wwlcbdoahdr(w), wwfchdrtxbxtxt(w), wwlcbhdrtxbxtxt(w)}};
  for (int h = 0; h < 2; h++) {
    wwstate::wwdoatab* t = &w->doa[h];
    int32_t count = fc[h][1] > 0 ? (fc[h][1] - 4) / 10 : 0;
    if (count <= 0) continue;
    t->plclen = 4 * (count + 1) + 6 * count;
    t->plc = wwreadtab(w, fc[h][0], t->plclen);
    if (!t->plc) continue;
    t->count = count;
    if (fc[h][3] > 0) {
      t->txbx = wwreadtab(w, fc[h][2], fc[h][3]);
      t->txbxlen = t->txbx ? fc[h][3] : 0;
    }
  }
  w->doapresent = w->doa[0].count > 0 || w->doa[1].count > 0;
  wwseek(w, WW_MAIN, at);
}

void wwdoafree(wwstate* w) {
  for (auto& t : w->doa) {
    if (t.plc) wwfree(w, t.plc);
    if (t.txbx) wwfree(w, t.txbx);
    t.plc = t.txbx = nullptr;
    t.plclen = t.txbxlen = t.count = t.next = t.txnext = 0;
  }
  w->doapresent = 0;
}

int wwhasdoa(wwstate* w) { return w->ver == 6 && w->doapresent ? 1 : 0; }

int wwdoaemit(wwstate* w, int kind, int32_t pos, wwsep* s, wwpap* p) {
  if (!wwhasdoa(w)) return 0;
  int hdr = kind == 2 ? 1 : 0;
  if (kind != 0 && kind != 2) return 0;
  wwstate::wwdoatab* t = &w->doa[hdr];
  if (t->count <= 0) return 0;
  // A story converted again (a header written for another section) starts
  // its anchors again; a walk that only moves forward never looks back.
  if (t->next > 0 && pos < anchorof(w, t, hdr, t->next - 1)) t->next = t->txnext = 0;
  while (t->next < t->count) {
    int i = t->next;
    int32_t a = anchorof(w, t, hdr, i);
    if (pos < a) return 0;
    long at = wwtell(w, WW_MAIN);
    if (pos == a) {
      t->txnext += writeobj(w, t, hdr, i, s, p);
      t->next++;
      wwseek(w, WW_MAIN, at);
      return 1;
    }
    // An anchor the walk passed is not written; its stories are skipped.
    t->txnext += txbxcount(w, dooffset(t, i));
    t->next++;
    wwseek(w, WW_MAIN, at);
  }
  return 0;
}

unsigned char* wwdowalk(wwstate* w, int32_t at, wwdogeom* g, int32_t* len) {
  long saved = wwtell(w, WW_MAIN);
  *g = wwdogeom{};
  g->margin = 20;
  unsigned char head[DOHEAD] = {};
  if (at >= 0) {
    wwseek(w, WW_MAIN, at);
    wwread(w, WW_MAIN, head, DOHEAD);
  }
  int32_t size = s16(head + 2);
  if (size < DOHEAD) size = DOHEAD;  // a header at least
  auto* b = static_cast<unsigned char*>(wwalloc(w, size));
  if (at >= 0) {
    wwseek(w, WW_MAIN, at);
    wwread(w, WW_MAIN, b, size);
  }
  cwput16(size, b + 2, 0);
  g->href = b[4];
  g->vref = b[5];
  prims(b, size, [&](int32_t off, int kind, int32_t avail) {
    if (off == DOHEAD) place(b, off, avail, g);
    if (istxbx(kind)) g->ntxbx++;
    margin(b, off, avail, kind, g);
    return true;
  });
  if (g->width < DOMIN) g->width = DOMIN;
  if (g->height < DOMIN) g->height = DOMIN;
  wwseek(w, WW_MAIN, saved);
  *len = size;
  return b;
}

int wwdotxbx(wwstate* w, int32_t at, int j, wwdogeom* g) {
  wwdogeom whole{};
  int32_t len = 0;
  unsigned char* b = wwdowalk(w, at, &whole, &len);
  int found = txbxof(b, len, j, g);
  wwfree(w, b);
  return found;
}

void wwdotext(wwstate* w, unsigned char* bytes, int32_t len) {
  w->dobytes = bytes;
  w->doread = 0;
  w->dolen = len;
  cwobjdesc d{};
  d.version = 2;
  d.value1 = 0;
  d.format = 622;
  d.getbyte = wwdogetc;
  d.inlined = 1;
  d.getblock = nullptr;
  d.slot = -1;
  d.stream = nullptr;
  cwobject(w->run, &d);
  w->dobytes = nullptr;
  w->doread = w->dolen = -1;
}

int wwdogetc(cvrun* run) {
  auto* w = static_cast<wwstate*>(cvreader(run));
  if (!w || !w->dobytes || w->doread < 0 || w->doread >= w->dolen) return -1;
  return w->dobytes[w->doread++];
}

void wwfrmbeghook(wwstate*) {}
void wwfrmendhook(wwstate*) {}
