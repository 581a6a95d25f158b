// Bookmarks and subdocuments: positions of the main text that the output
// marks. A bookmark becomes a start anchor and an end anchor carrying its
// name, written as the walk passes them; a subdocument of a master document
// becomes a file include naming its file, resolved against the source
// document's folder. What the walk never reaches is written after it.
//
// Every table is read only within its stated length: a name table with
// more names than the start table has entries stops at the last entry, an
// end index outside the end table gives no end anchor, and a file-name
// entry past its table gives an empty name.
#include <cstring>

#include "filters/word/wwbkmk.h"

namespace {

// A text position: the text start plus a stored cp, unscaled, held within
// the positions the walk can reach.
int32_t textpos(const wwstate* w, int64_t cp) {
  int64_t v = static_cast<int64_t>(wwfcmin(w)) + cp;
  return v > WW_BKMKNONE - 1 ? WW_BKMKNONE - 1 : v < 0 ? 0 : static_cast<int32_t>(v);
}

struct bkrec {
  int32_t pos, flag;
  int32_t name[WW_BKMKNAME + 1];
};
static_assert(sizeof(bkrec) == WW_BKMKREC);

void put(wwstate* w, int h, const int32_t* name, int32_t pos, int32_t flag) {
  if (h < 0) return;
  wwseek(w, h, wwsize(w, h));
  bkrec r{};
  r.pos = pos;
  r.flag = flag;
  for (int i = 0; name && i < WW_BKMKNAME && name[i]; i++) r.name[i] = name[i];
  wwwrite(w, h, &r, WW_BKMKREC);
}

int get(wwstate* w, int h, int index, bkrec* r) {
  if (h < 0 || index < 0 || static_cast<long>(index + 1) * WW_BKMKREC > wwsize(w, h)) return 0;
  wwseek(w, h, static_cast<long>(index) * WW_BKMKREC);
  wwread(w, h, r, WW_BKMKREC);
  r->name[WW_BKMKNAME] = 0;
  return 1;
}

void set(wwstate* w, int h, int index, const bkrec* r) {
  if (h < 0 || index < 0 || static_cast<long>(index + 1) * WW_BKMKREC > wwsize(w, h)) return;
  wwseek(w, h, static_cast<long>(index) * WW_BKMKREC);
  wwwrite(w, h, r, WW_BKMKREC);
}

int getout(wwstate* w, int h, int index, int32_t* name, int32_t* pos, int32_t* flag) {
  bkrec r{};
  int ok = get(w, h, index, &r);
  if (name) std::memcpy(name, r.name, sizeof r.name);
  if (pos) *pos = r.pos;
  if (flag) *flag = r.flag;
  return ok;
}

void setrec(wwstate* w, int h, int index, const int32_t* name, int32_t pos, int32_t flag) {
  bkrec r{};
  r.pos = pos;
  r.flag = flag;
  for (int i = 0; name && i < WW_BKMKNAME && name[i]; i++) r.name[i] = name[i];
  set(w, h, index, &r);
}

void done(wwstate* w, int h, int index, int32_t flag) {
  bkrec r{};
  if (!get(w, h, index, &r)) return;
  r.flag = flag;
  set(w, h, index, &r);
}

// One anchor: kind 1 at a bookmark's start, 2 at its end.
void anchor(wwstate* w, const int32_t* name, int kind) {
  char* s = wwstrdup(w, name);
  cwxrefdesc d{};
  d.version = 1;
  d.kind = kind;
  d.value = 0;
  d.target = s;
  d.text = "?";
  d.enc = 5;
  d.tstream = d.xstream = -1;
  cwxref(w->run, &d);
  wwfree(w, s);
}

// The anchors of one stream due before pos, from its next index on; the
// scan stops at the first record not yet passed, so records are written in
// their table's order.
void due(wwstate* w, int h, int kind, int32_t* next, int32_t* threshold, int32_t pos) {
  if (h < 0 || *threshold >= pos) return;
  bkrec r{};
  int i = *next;
  for (; get(w, h, i, &r); i++) {
    if (r.pos >= pos) {
      *next = i;
      *threshold = r.pos;
      return;
    }
    if (r.flag) continue;  // an end the table could not give
    anchor(w, r.name, kind);
    r.flag = 1;
    set(w, h, i, &r);
  }
  *next = i;
  *threshold = WW_BKMKNONE;
}

void flush(wwstate* w, int h, int kind) {
  bkrec r{};
  for (int i = 0; get(w, h, i, &r); i++) {
    if (r.flag) continue;
    anchor(w, r.name, kind);
    r.flag = 1;
    set(w, h, i, &r);
  }
}

}  // namespace

void wwanchorinit(wwstate* w) {
  w->bkfstm = w->bklstm = -1;
  w->bkfnext = w->bklnext = 0;
  w->bkfthr = w->bklthr = -1;
  w->subdnames = nullptr;
  w->subdnamelen = 0;
  w->subdcount = -1;
  w->subdplc = nullptr;
  w->subddone = nullptr;
  w->subdnext = 0;
  for (auto& t : w->doa) {
    t.plc = t.txbx = nullptr;
    t.plclen = t.txbxlen = t.count = t.next = t.txnext = 0;
  }
  w->doapresent = 0;
  w->dobytes = nullptr;
  w->doread = w->dolen = -1;
}

// ---------------------------------------------------------------- bookmarks

void wwbkmkstmnew(wwstate* w) {
  if (w->bkfstm < 0) w->bkfstm = wwtmpnew(w, 1024);
  if (w->bklstm < 0) w->bklstm = wwtmpnew(w, 1024);
  if (w->bkfstm < 0 || w->bklstm < 0) wwfatal(w, RDR_NOMEM);
}

void wwbkmkstmfree(wwstate* w) {
  wwtmpdel(w, w->bkfstm);
  wwtmpdel(w, w->bklstm);
  w->bkfstm = w->bklstm = -1;
}

void wwbkmkfree(wwstate* w) { wwbkmkstmfree(w); }

void wwbkmkread(wwstate* w) {
  int32_t nlen = wwlcbbkmknames(w), flen = wwlcbbkf(w), llen = wwlcbbkl(w);
  if (!w->hdr || nlen <= 0 || flen <= 0 || llen <= 0) return;
  long at = wwtell(w, WW_MAIN);
  wwbkmkstmnew(w);
  unsigned char* names = wwreadtab(w, wwfcbkmknames(w), nlen);
  unsigned char* starts = wwreadtab(w, wwfcbkf(w), flen);
  unsigned char* ends = wwreadtab(w, wwfcbkl(w), llen);
  if (!names || !starts || !ends) nlen = 0;  // no names are read
  int unit = wwhdrf(w, WWH_CBCH) == 2 ? 2 : 1;
  int dsize = w->ver == 6 ? 4 : 2;
  int32_t nstart = (flen - 4) / (4 + dsize);  // start entries the table holds
  int32_t nend = llen / 4;
  int32_t limit = nlen - 2 * unit;  // bytes of names after the first 2 * unit
  int32_t off = 2 * unit;           // the first 2 * unit bytes are not used
  auto* name = static_cast<int32_t*>(wwalloc(w, (WW_BKMKNAME + 1) * sizeof(int32_t)));
  auto ch = [&](int32_t o) -> int {
    if (o + unit > nlen) return -1;
    return unit == 2 ? names[o] | names[o + 1] << 8 : names[o];
  };
  for (int32_t h = 0; h < nstart && off - 2 * unit < limit; h++) {
    int n = ch(off);
    if (n < 0) break;
    off += unit;
    int k = 0;
    for (int i = 0; i < n; i++, off += unit) {
      int c = ch(off);
      if (c < 0) break;  // the name runs past its table
      if (k < WW_BKMKNAME) name[k++] = c;  // longer names are cut
    }
    name[k] = 0;
    uint32_t cp = wwbuful(w, starts + 4 * h);
    unsigned e = wwbufw(w, starts + 4 * (nstart + 1) + dsize * h);
    int32_t spos = textpos(w, cp);
    wwbkfput(w, name, spos, 0);
    if (static_cast<int32_t>(e) < nend)
      wwbklput(w, name, textpos(w, wwbuful(w, ends + 4 * e)), 0);
    else
      wwbklput(w, name, spos, 1);  // no end: nothing to write for it
  }
  wwfree(w, name);
  if (names) wwfree(w, names);
  if (starts) wwfree(w, starts);
  if (ends) wwfree(w, ends);
  wwseek(w, WW_MAIN, at);
}

void wwbkfput(wwstate* w, const int32_t* name, int32_t pos, int32_t flag) { put(w, w->bkfstm, name, pos, flag); }
void wwbklput(wwstate* w, const int32_t* name, int32_t pos, int32_t flag) { put(w, w->bklstm, name, pos, flag); }
int wwbkfget(wwstate* w, int i, int32_t* name, int32_t* pos, int32_t* flag) {
  return getout(w, w->bkfstm, i, name, pos, flag);
}
int wwbklget(wwstate* w, int i, int32_t* name, int32_t* pos, int32_t* flag) {
  return getout(w, w->bklstm, i, name, pos, flag);
}
void wwbkfset(wwstate* w, int i, const int32_t* name, int32_t pos, int32_t flag) {
  setrec(w, w->bkfstm, i, name, pos, flag);
}
void wwbklset(wwstate* w, int i, const int32_t* name, int32_t pos, int32_t flag) {
  setrec(w, w->bklstm, i, name, pos, flag);
}
void wwbkfdone(wwstate* w, int i, int32_t flag) { done(w, w->bkfstm, i, flag); }
void wwbkldone(wwstate* w, int i, int32_t flag) { done(w, w->bklstm, i, flag); }

int wwbkmkcount(wwstate* w) { return w->bkfstm < 0 ? 0 : static_cast<int>(wwsize(w, w->bkfstm) / WW_BKMKREC); }

void wwbkmkemit(wwstate* w, int32_t pos) {
  due(w, w->bkfstm, 1, &w->bkfnext, &w->bkfthr, pos);
  due(w, w->bklstm, 2, &w->bklnext, &w->bklthr, pos);
}

void wwbkmkflush(wwstate* w) {
  flush(w, w->bkfstm, 1);
  flush(w, w->bklstm, 2);
}

// ---------------------------------------------------------------- subdocuments

void wwsubdread(wwstate* w) {
  if (!w->hdr || wwfcsubdnames(w) <= 0 || wwlcbsubdnames(w) <= 0 || wwfcsubd(w) <= 0 || wwlcbsubd(w) <= 0) return;
  long at = wwtell(w, WW_MAIN);
  w->subdnames = wwreadtab(w, wwfcsubdnames(w), wwlcbsubdnames(w));
  w->subdnamelen = wwlcbsubdnames(w);
  w->subdcount = (wwlcbsubd(w) - 4) / 14;
  if (w->subdcount > 0) {
    w->subdplc = wwreadtab(w, wwfcsubd(w), 4 * (w->subdcount + 1));
    w->subddone = static_cast<unsigned char*>(wwalloc(w, w->subdcount));
  }
  wwseek(w, WW_MAIN, at);
}

void wwsubdfree(wwstate* w) {
  if (w->subdnames) wwfree(w, w->subdnames);
  if (w->subdplc) wwfree(w, w->subdplc);
  if (w->subddone) wwfree(w, w->subddone);
  w->subdnames = w->subdplc = w->subddone = nullptr;
  w->subdnamelen = 0;
  w->subdcount = -1;
}

const unsigned char* wwsubdname(wwstate* w, int i) {
  static const unsigned char empty[1] = {0};
  if (!w->subdnames || i < 0 || i >= w->subdcount) return empty;
  int32_t off = 2;
  for (int k = 0; k < i; k++) {
    if (off >= w->subdnamelen) return empty;
    off += w->subdnames[off] + 1 + 8;
  }
  // The entry and its whole name lie within the table, or it is empty.
  if (off >= w->subdnamelen || off + 1 + w->subdnames[off] > w->subdnamelen) return empty;
  return w->subdnames + off;
}

namespace {

void include(wwstate* w, int i) {
  const unsigned char* e = wwsubdname(w, i);
  w->subddone[i] = 1;
  if (!e[0]) return;
  auto* name = static_cast<char*>(wwalloc(w, e[0] + 1));
  std::memcpy(name, e + 1, e[0]);
  cvrun* run = w->run;
  char* src = cvgetparam(run, 0);
  char* path = cwpathjoin(run, name, src);
  if (!path) wwfatal(w, RDR_NOMEM);
  cwfileinc(run, path, 5, 0);
  cvfree(run, path);
  if (src) cvfree(run, src);
  wwfree(w, name);
}

}  // namespace

void wwsubdemit(wwstate* w, int32_t pos) {
  // Entries are taken in table order and each once; past the last one
  // there is nothing left to look at (the flush writes any skipped).
  while (w->subdcount > 0 && w->subdnext < w->subdcount) {
    int i = w->subdnext;
    if (!w->subddone[i]) {
      if (textpos(w, wwbufl(w, w->subdplc + 4 * i)) > pos) return;
      include(w, i);
    }
    w->subdnext++;
  }
}

void wwsubdflush(wwstate* w) {
  for (int i = 0; i < w->subdcount; i++)
    if (!w->subddone[i]) include(w, i);
}
