// The text extractor of the Word converters: one routine for Word 1.x/2.0,
// Mac Word and Word 6, driven by a table of each format's header fields and
// its character filter. It finds the text through the piece table of a
// fast-saved file, read by the rule every Word reader keeps (cxpiece.h), or
// as the range fcMin..fcMac-1, and interprets nothing else.
// Documents come from outside: every walk ends at the end of the input, no
// count read from the file sizes an allocation before it is checked against
// the file's size, and the bytes written never exceed the input's size.
#include "converters/word/word.h"

#include <algorithm>
#include <cstring>

#include "converters/runtime/cvtframe.h"
#include "converters/runtime/cxpiece.h"
#include "converters/runtime/df.h"

namespace {

constexpr int CR = 13, LF = 10;

// Where a layout keeps the tables that place its other stories: the
// section table (with the size of its descriptors and of a SEPX's length
// field), the header story's positions and its length, and for footnotes
// and annotations the references, the texts, the size of a reference's
// entry and the story's length; of which the first notes are judged (the
// layout's readers place no others); and the bin tables of the character
// and paragraph property pages; and the document properties (-1: not
// judged).
struct wxplaces {
  int sed, dsize, lenwidth;
  int hdd, ccphdd;
  int ref[2], txt[2], refentry[2], ccp[2];
  int judged;
  int bins[2];
  int dop;
};
const wxplaces kw2places = {124, 6, 1, 154, 60, {100, 112}, {106, 118}, {2, 20}, {56, 68}, 2, {160, 166}, 274};
// Word 1.x keeps its document properties 12 bytes before Word 2.0's.
const wxplaces kw1places = {124, 6, 1, 154, 60, {100, 112}, {106, 118}, {2, 20}, {56, 68}, 2, {160, 166}, -1};
const wxplaces kw6places = {136, 12, 2, 176, 60, {104, 120}, {112, 128}, {2, 30}, {56, 68}, 1, {184, 192}, 336};

// Where one header layout keeps the fields the extractor reads. The end of
// the text is either a position (fcmac) or fcMin plus the story lengths.
struct wxhead {
  int b0, b1;        // bytes 0 and 1 that name the layout
  int flagat;        // offset of the complex flag's byte
  int flagmask;      // its bit(s)
  int fcmin, fcmac;  // 32-bit positions; fcmac -1: the end comes from lens
  int lens[3];       // 32-bit story lengths summed after fcMin, -1 unused
  int ccptext;       // 32-bit main-text length in characters
  int fcclx;         // 32-bit position of the Clx
  int clxlen;        // the Clx length (16-bit, or 32-bit for Word 6)
  int wide;          // characters take two bytes, low first
  // The header's tables (a 32-bit position, then a length of the Clx
  // length's width), ended by -1; with more when the 32-bit value at 188
  // is not 0 (Mac Word's layout 5). The extractor reads none of them, but
  // one that lies past the end of the input tells a document cut short.
  const int16_t* tables;
  const int16_t* tables188;
  // The 32-bit lengths of the stories that fill fcMin..fcMac one after the
  // other, ended by -1; null when the layout's range is not checked so.
  const int16_t* stories = nullptr;
  // The tables that place the other stories, judged as every reader
  // judges them (cxpiece.h); null when the layout's are not.
  const wxplaces* places = nullptr;
};

// The tables of each layout, as the framework's Word reader takes them.
const int16_t kw6tables[] = {88,  96,  104, 112, 120, 128, 136, 176, 184, 192, 208, 216, 224, 232, 240, 256,
                             264, 272, 336, 344, 352, 402, 410, 466, 474, 530, 546, 554, 562, 570, 666, 674, -1};
const int16_t kw2tables[] = {88,  94,  100, 106, 112, 118, 124, 154, 160, 166, 178,
                             184, 190, 196, 202, 214, 220, 226, 274, 280, 286, -1};
const int16_t kmw4tables[] = {64, 70, 76, 82, 88, 112, 118, 124, 136, 154, 172, -1};
const int16_t kmw5tables[] = {64, 70, 76, 82, 88, 112, 118, 124, 194, 188, 200, 206, 154, 212, 172, -1};
const int16_t kmw3tables[] = {30, 36, 42, 48, 54, 78, 84, 90, 102, 114, -1};
// Word 1.x/2.0: the main text, footnotes, headers, macros and annotations.
const int16_t kw2stories[] = {52, 56, 60, 64, 68, -1};
// Word 6: those, then the endnotes and the text boxes of the main text and
// of the headers.
const int16_t kw6stories[] = {52, 56, 60, 64, 68, 72, 76, 80, -1};

// Layout 3 of Mac Word keeps fcMin, the story lengths and the Clx where its
// own header has them (fcMin at 120, lengths from 124, Clx at 114 and 118,
// fast-saved when byte 11 is set); the offsets of layouts 4 and 5 hold other
// fields there, and an independent reader finds the text of such files only
// at fcMin 120.
const wxhead kw2heads[] = {
    {0xDB, 0xA5, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 286, 290, 0, kw2tables, nullptr, kw2stories, &kw2places},
    {0x9B, 0xA5, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 274, 278, 0, kw2tables, nullptr, kw2stories, &kw1places},
    {-1, -1, 0, 0, 0, 0, {-1, -1, -1}, 0, 0, 0, 0, nullptr, nullptr}};
const wxhead kmwheads[] = {
    {0xFE, 0x37, 10, 0x20, 20, 24, {-1, -1, -1}, 36, 172, 176, 0, kmw4tables, kmw5tables},
    {0xFE, 0x34, 11, 0xFF, 120, -1, {124, 128, 132}, 124, 114, 118, 0, kmw3tables, nullptr},
    {-1, -1, 0, 0, 0, 0, {-1, -1, -1}, 0, 0, 0, 0, nullptr, nullptr}};
// The Western edition's identifier, then the Japanese, Korean and Chinese
// editions' (two of each), whose documents store every character in two
// bytes whatever their product code says.
const wxhead kw6heads[] = {
    {0xDC, 0xA5, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 0, kw6tables, nullptr, kw6stories, &kw6places},
    {0x97, 0x80, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 1, kw6tables, nullptr, kw6stories, &kw6places},
    {0x97, 0xA6, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 1, kw6tables, nullptr, kw6stories, &kw6places},
    {0x98, 0x80, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 1, kw6tables, nullptr, kw6stories, &kw6places},
    {0x98, 0xA6, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 1, kw6tables, nullptr, kw6stories, &kw6places},
    {0x99, 0x80, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 1, kw6tables, nullptr, kw6stories, &kw6places},
    {0x99, 0xA6, 10, 0x04, 24, 28, {-1, -1, -1}, 52, 352, 356, 1, kw6tables, nullptr, kw6stories, &kw6places},
    {-1, -1, 0, 0, 0, 0, {-1, -1, -1}, 0, 0, 0, 0, nullptr, nullptr}};

// One variant of the extractor.
struct wxfmt {
  const wxhead* heads;  // layouts it accepts, ended by b0 -1
  int window;           // virtual-file window over the input
  int big;              // 16- and 32-bit values are big-endian
  int clx32;            // Clx and piece-table lengths are 32-bit
  int compound;         // the text lies in the "WordDocument" stream
  int progress;         // reports the input size and the first 1024 bytes
  int crlfend;          // a text ending in a lone CR gets its LF
  void (*filter)(cxstate* st, wxset* x, int c);
};

const wxfmt kw2 = {kw2heads, 5120, 0, 0, 0, 1, 1, w2xchar};
const wxfmt kmw = {kmwheads, 5120, 1, 0, 0, 1, 0, mwxchar};
const wxfmt kw6 = {kw6heads, 10240, 0, 1, 1, 0, 0, w6xchar};

// The input seen as bytes: chunks of the virtual file (or of the stream)
// with a position of its own. Positions outside the input read nothing.
struct wxsrc {
  cxstate* st;
  int vf;
  int compound;
  int big;
  int32_t size;
  int32_t pos;
  int32_t bufoff;
  int32_t buflen;
  unsigned char buf[4096];
};

// Loads the chunk at the position; false at the end or when it cannot be read.
bool wxfill(wxsrc* s) {
  if (s->pos < 0 || s->pos >= s->size) return false;
  int32_t n = s->size - s->pos;
  if (n > static_cast<int32_t>(sizeof s->buf)) n = sizeof s->buf;
  int32_t at = s->compound ? dfseek(s->st, s->vf, s->pos) : bfseek(s->st, s->vf, s->pos);
  int32_t got = at != s->pos ? -1
                : s->compound ? dfread(s->st, s->vf, s->buf, n)
                              : bfread(s->st, s->vf, s->buf, n);
  if (got != n) {
    // What cannot be read ends the input here.
    s->size = s->pos;
    s->buflen = 0;
    return false;
  }
  s->bufoff = s->pos;
  s->buflen = n;
  return true;
}

// The next byte 0-255, or -1 at the end of the input.
inline int wxgetc(wxsrc* s) {
  int32_t i = s->pos - s->bufoff;
  if (i < 0 || i >= s->buflen) {
    if (!wxfill(s)) return -1;
    i = 0;
  }
  s->pos++;
  return s->buf[i];
}

// Reads n bytes into b; false when the input ends first.
bool wxgetn(wxsrc* s, unsigned char* b, int n) {
  for (int i = 0; i < n; i++) {
    int c = wxgetc(s);
    if (c < 0) return false;
    b[i] = static_cast<unsigned char>(c);
  }
  return true;
}

// A signed 16-bit value in the format's byte order.
bool wxget16(wxsrc* s, int32_t* v) {
  unsigned char b[2];
  if (!wxgetn(s, b, 2)) return false;
  *v = ccget16(s->st, b, s->big);
  return true;
}

// A 32-bit value in the format's byte order.
bool wxget32(wxsrc* s, int32_t* v) {
  unsigned char b[4];
  if (!wxgetn(s, b, 4)) return false;
  *v = ccget32(s->st, b, s->big);
  return true;
}

// Moves to pos; a position outside the input leaves it at the end (so that
// nothing is read from a wrong place) and gives false.
bool wxseek(wxsrc* s, int64_t pos) {
  if (pos < 0 || pos > s->size) {
    s->pos = s->size;
    return false;
  }
  s->pos = static_cast<int32_t>(pos);
  return true;
}

// A 32-bit header field at off; 0 when the input ends before it.
int32_t wxhdr32(wxsrc* s, int off) {
  int32_t v = 0;
  if (!wxseek(s, off) || !wxget32(s, &v)) return 0;
  return v;
}

// A 16-bit (signed) or 32-bit header field at off; 0 when the input ends before it.
int32_t wxhdrn(wxsrc* s, int off, int wide) {
  int32_t v = 0;
  if (!wxseek(s, off)) return 0;
  if (!(wide ? wxget32(s, &v) : wxget16(s, &v))) return 0;
  return v;
}

// The run of one extraction: its format, settings, input and output budget.
struct wxrun {
  cxstate* st;
  const wxfmt* f;
  wxset* x;
  wxsrc* src;
  int64_t budget;  // bytes the pieces may still pass through the filter
  int wide;        // two bytes a character
  int64_t fcmin;   // where the text starts: below it lies the header
  bool damaged;    // text or a table lies past the end of the input
};

// Reads the next character and passes it through the filter; false at the
// end of the input. A two-byte character is its two bytes, high first, or
// its low byte where the high one leads no double-byte character.
// Either byte of a double-byte character is half of it, not a character of
// its own: 0xA0 there is no no-break space and stays as it is (other than
// in a field's code, whose bytes are collected as they come).
void wxhalf(wxrun* r, int b) {
  if (b == 0xA0 && !r->x->field)
    cxputc(r->st, b);
  else
    r->f->filter(r->st, r->x, b);
}

bool wxchar(wxrun* r) {
  int c = wxgetc(r->src);
  if (c < 0) return false;
  if (r->wide) {
    int hi = wxgetc(r->src);
    if (hi < 0) return false;
    if (hi >= 0x80) {
      wxhalf(r, hi);
      wxhalf(r, c);
      return true;
    }
  }
  r->f->filter(r->st, r->x, c);
  return true;
}

// Passes count characters from file position fc through the filter, as
// many as the budget leaves; an input that ends first (a read that fails)
// damages the document.
void wxpiece(wxrun* r, int64_t fc, int64_t count) {
  if (count <= 0) return;
  if (!wxseek(r->src, fc)) {
    r->damaged = true;
    return;
  }
  if (count > r->budget) count = r->budget;
  for (; count > 0; count--, r->budget--)
    if (!wxchar(r)) {
      r->damaged = true;
      return;
    }
}

// Writes the bytes fcmin..fcmac-1; a range that runs past the end of the
// input is that of a document cut short.
void wxrange(wxrun* r, int64_t fcmin, int64_t fcmac) {
  wxsrc* s = r->src;
  if (fcmac <= fcmin) return;
  if (!wxseek(s, fcmin)) {
    r->damaged = true;
    return;
  }
  for (int64_t at = fcmin; at < fcmac; at += r->wide ? 2 : 1)
    if (!wxchar(r)) {
      r->damaged = true;
      return;
    }
}

// The text of a fast-saved file through its Clx, by the one rule of every
// Word reader (cxpiece.h): the sound pieces in order, or the range
// fcmin..fcmac-1 when no piece places text. Where the text was found
// (CXP_PIECES or CXP_RANGE).
int wxclx(wxrun* r, int64_t fcclx, int64_t clxlen, int64_t fcmac, int64_t ccptext) {
  wxsrc* s = r->src;
  int where = cxclxwhere(fcclx, clxlen, s->size);
  auto* clx = where == CXP_PIECES ? static_cast<unsigned char*>(cxalloc(r->st, static_cast<size_t>(clxlen))) : nullptr;
  if (where == CXP_PIECES && !clx) cxthrow(r->st, CX_NOMEM);
  // A Clx that cannot be read whole does not parse, as one past the input.
  if (clx && !(wxseek(s, fcclx) && wxgetn(s, clx, static_cast<int>(clxlen)))) where = CXP_RANGE;
  cxpiecetab t{};
  if (where == CXP_PIECES)
    where = cxpieceread(&t, clx, static_cast<int32_t>(clxlen), r->f->big, r->f->clx32, r->fcmin, s->size,
                        r->wide ? 2 : 1);
  if (where != CXP_PIECES || t.lost) r->damaged = true;
  // Main-text positions no piece holds have no text: damage.
  if (where == CXP_PIECES && t.n > 0) {
    auto* scratch = static_cast<uint64_t*>(cxalloc(r->st, 8 * static_cast<size_t>(t.n)));
    if (!scratch) cxthrow(r->st, CX_NOMEM);
    if (cxpiecegap(&t, ccptext, scratch)) r->damaged = true;
    cxfree(r->st, scratch);
  } else if (where == CXP_PIECES && ccptext > 0) {
    r->damaged = true;
  }
  if (where == CXP_RANGE) wxrange(r, r->fcmin, fcmac);
  for (int32_t i = 0; where == CXP_PIECES && i < t.n; i++) {
    cxpiece p;
    cxpieceat(&t, i, &p);
    wxpiece(r, p.fc, p.held);
  }
  if (clx) cxfree(r->st, clx);
  return where;
}

// Whether a table of the header lies past the end of the input: a
// document cut short, though its text may be whole. A field at or past
// fcMin is text, not a field of a header that ends earlier.
bool wxtablescut(wxsrc* s, const wxhead* h, int wide, int64_t fcmin) {
  for (int pass = 0; pass < 2; pass++) {
    const int16_t* t = pass == 0 ? h->tables : h->tables188;
    if (pass == 1 && (!t || wxhdr32(s, 188) == 0)) break;
    for (; t && *t >= 0 && *t + 4 + (wide ? 4 : 2) <= fcmin; t++) {
      int64_t at = wxhdr32(s, *t), len = wxhdrn(s, *t + 4, wide);
      if (!wide) len &= 0xFFFF;
      if (len > 0 && (at < 0 || at + len > s->size)) return true;
    }
  }
  return false;
}

// Whether the stories the header counts after the main text run past
// fcMac (the full readers end them there): the range holds every story of
// the file, and what lies past it is the file's tables.
bool wxstoriespast(wxsrc* s, const wxhead* h, int64_t fcmin, int64_t fcmac) {
  if (!h->stories) return false;
  int32_t ccp[8];
  int n = 0;
  for (const int16_t* t = h->stories; *t >= 0 && n < 8; t++) ccp[n++] = wxhdr32(s, *t);
  return cxstoriespast(fcmin, fcmac, ccp, n, h->wide ? 2 : 1) != 0;
}

// A table of the header read whole into a block of the run: the field at
// off (a 32-bit position, then a 16-bit or, wide, 32-bit length). One the
// input does not hold whole (a document cut short, said so by
// wxtablescut) is read as none.
cxtab wxtable(wxrun* r, int off, int wide) {
  wxsrc* s = r->src;
  int64_t at = wxhdr32(s, off), len = wxhdrn(s, off + 4, wide);
  if (!wide) len &= 0xFFFF;
  if (len <= 0 || at < 0 || at > s->size || len > s->size - at) return {nullptr, 0};
  auto* b = static_cast<unsigned char*>(cxalloc(r->st, static_cast<size_t>(len)));
  if (!b) cxthrow(r->st, CX_NOMEM);
  if (!(wxseek(s, at) && wxgetn(s, b, static_cast<int>(len)))) {
    cxfree(r->st, b);
    return {nullptr, 0};
  }
  return {b, len};
}

// The stored length of the section properties at off: its first byte, or
// its first 16-bit word (the run's ctx names how many bytes it has).
int64_t wxsepxlen(void* ctx, int64_t off) {
  auto* r = static_cast<wxrun*>(ctx);
  int32_t v = 0;
  if (!wxseek(r->src, off)) return -1;
  if (r->f->clx32) return wxget16(r->src, &v) ? v & 0xFFFF : -1;
  int c = wxgetc(r->src);
  return c;
}

// Whether the tables that lay out the text are damaged, by the rule every
// reader keeps (cxpiece.h): a bin table of property pages or a section
// table that does not parse, a story the header counts that its tables do
// not place whole, or damaged document properties. The extractor writes
// every story where the file stores it whatever its tables say; the
// readers that place them write what they cannot place after the main
// text. textend: where a file that is not fast-saved ends its text (fcMac),
// 0 for a fast-saved one.
bool wxplacesbad(wxrun* r, const wxhead* h, int64_t textend) {
  const wxplaces* p = h->places;
  if (!p) return false;
  wxsrc* s = r->src;
  int wide = r->f->clx32;
  for (int bin : p->bins) {
    cxtab t = wxtable(r, bin, wide);
    int v = cxbins(t, r->f->big, r->fcmin, s->size, 512);
    if (t.b) cxfree(r->st, const_cast<unsigned char*>(t.b));
    if (v == CXT_DAMAGED) return true;
  }
  int64_t ccptext = wxhdr32(s, h->ccptext);
  cxtab sed = wxtable(r, p->sed, wide);
  int sections = cxsections(sed, p->dsize, r->f->big, ccptext, r->fcmin, s->size, p->lenwidth, wxsepxlen, r);
  cxtab hdd = wxtable(r, p->hdd, wide);
  bool bad = sections == CXT_DAMAGED || cxheaders(hdd, r->f->big, wxhdr32(s, p->ccphdd), sections) != CXS_PLACED;
  for (int k = 0; k < p->judged && !bad; k++) {
    cxtab ref = wxtable(r, p->ref[k], wide), txt = wxtable(r, p->txt[k], wide);
    bad = cxnotes(ref, p->refentry[k], txt, r->f->big, ccptext, wxhdr32(s, p->ccp[k])) != CXS_PLACED;
    for (cxtab* t : {&ref, &txt})
      if (t->b) cxfree(r->st, const_cast<unsigned char*>(t->b));
  }
  if (!bad && p->dop >= 0) {
    // The document properties beside the tables above.
    const int fields[8] = {p->bins[0], p->bins[1], p->sed, p->hdd, p->ref[0], p->txt[0], p->ref[1], p->txt[1]};
    cxspan others[8];
    for (int i = 0; i < 8; i++) {
      int64_t len = wxhdrn(s, fields[i] + 4, wide);
      others[i] = {wxhdr32(s, fields[i]), wide ? len : len & 0xFFFF};
    }
    int64_t len = wxhdrn(s, p->dop + 4, wide);
    cxtab dop = wxtable(r, p->dop, wide);
    dop.lcb = wide ? len : len & 0xFFFF;
    bad = cxdop(dop, wxhdr32(s, p->dop), r->fcmin, textend, others, 8, hdd) == CXT_DAMAGED;
    if (dop.b) cxfree(r->st, const_cast<unsigned char*>(dop.b));
  }
  for (cxtab* t : {&sed, &hdd})
    if (t->b) cxfree(r->st, const_cast<unsigned char*>(t->b));
  return bad;
}

// The header layout named by bytes 0 and 1, or null (after reading only
// byte 0 when it names none).
const wxhead* wxlayout(const wxfmt* f, wxsrc* s) {
  int b0 = wxgetc(s);
  bool known = false;
  for (const wxhead* h = f->heads; h->b0 >= 0; h++) known = known || h->b0 == b0;
  if (!known) return nullptr;
  int b1 = wxgetc(s);
  for (const wxhead* h = f->heads; h->b0 >= 0; h++)
    if (h->b0 == b0 && h->b1 == b1) return h;
  return nullptr;
}

// The settings of a Word 6 run: at the head of the Word 6 block.
wxset* w6set(cxstate* st) { return static_cast<wxset*>(st->w6blk); }

// Converts one document with one variant of the extractor; ends the run.
[[noreturn]] void wxextract(cxstate* st, const wxfmt* f, wxset* x, const char* inpath,
                            const char* outpath, char* closed) {
  wxoptions(st, x);
  x->field = 0;
  x->fstream = -1;
  x->last = 0;
  if (f->progress) cxprogbeg(st, cxfsize(st, inpath));
  if (bfslots(st, 4, nullptr) != 0) cxthrow(st, CX_NOMEM);
  int vf;
  if (f->compound) {
    // A document that does not open as a compound document has no stream
    // to open either: the run ends here rather than look in no document.
    if (dfopenread(st, inpath, nullptr) < 0) cxthrow(st, CX_NOINPUT);
    vf = dfopenstream(st, "WordDocument", f->window);
  } else {
    vf = bfopen(st, inpath, f->window, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (vf < 0) cxthrow(st, CX_NOINPUT);
  cvtoutname(st, outpath);
  int out = cxopen2(st, st->nm->intfile, 2);
  if (out < 0) cxthrow(st, CX_NOOUTPUT);
  if (cxbufinit(st, -1, out, 5120) != 0) cxthrow(st, CX_NOMEM);
  if (f->progress) cxprogadd(st, 1024);

  auto* src = static_cast<wxsrc*>(cxalloc(st, sizeof(wxsrc)));
  if (!src) cxthrow(st, CX_NOMEM);
  src->st = st;
  src->vf = vf;
  src->compound = f->compound;
  src->big = f->big;
  src->size = f->compound ? dfsize(st, vf) : bfsize(st, vf);
  const wxhead* h = wxlayout(f, src);
  if (!h) cxthrow(st, CX_NOTFMT);

  int flags = 0;
  if (wxseek(src, h->flagat)) flags = wxgetc(src);
  bool complex = flags > 0 && (flags & h->flagmask) != 0;
  int64_t fcmin = wxhdr32(src, h->fcmin);
  int64_t fcmac = fcmin;
  if (h->fcmac >= 0) {
    fcmac = wxhdr32(src, h->fcmac);
  } else {
    for (int len : h->lens) fcmac += wxhdr32(src, len);
  }
  int32_t fcclx = wxhdr32(src, h->fcclx);
  int32_t clxlen = wxhdrn(src, h->clxlen, f->clx32);

  wxrun r{st, f, x, src, src->size, h->wide, fcmin, false};
  // The Clx's length is a count of bytes: unsigned in 16 bits.
  if (complex && !f->clx32) clxlen &= 0xFFFF;
  int64_t ccptext = wxhdr32(src, h->ccptext);
  // The text read as the file stores it, when the pieces place none of
  // it, holds every story; their tables address text only pieces place.
  bool stored = false;
  if (complex && clxlen != 0) {
    stored = wxclx(&r, fcclx, clxlen, fcmac, ccptext) == CXP_RANGE;
  } else {
    // A main text said to run past fcMac is damage: the text is the range.
    int cut = 0;
    if (h->fcmac >= 0) cxplainend(fcmin, ccptext, fcmac, h->wide ? 2 : 1, &cut);
    if (cut || wxstoriespast(src, h, fcmin, fcmac)) r.damaged = true;
    wxrange(&r, fcmin, fcmac);
  }
  if (wxtablescut(src, h, f->clx32, fcmin) || (f->compound && dfcut(st))) r.damaged = true;
  if (!stored && wxplacesbad(&r, h, complex && clxlen != 0 ? 0 : fcmac)) r.damaged = true;

  if (f->crlfend && x->lemode == 3 && x->last == CR) cxputc(st, LF);
  // A document that ends inside a field code leaves the code unwritten.
  if (x->fstream >= 0) cxsclose(st, x->fstream);
  x->fstream = -1;
  cxfree(st, src);
  cxbufend(st);
  cxclose(st, out);
  if (f->compound) {
    dfclosestream(st, vf);
    dfclose(st);
  } else {
    bfclose(st, vf);
  }
  bfcloseall(st);
  cxprogend(st);
  *closed = 1;
  // A document cut short keeps the text read up to the cut, and says so.
  cxthrow(st, r.damaged ? CX_WARN : CX_OK);
}

// Writes a byte of the Word 1.x/2.0 filter and remembers it.
inline void w2put(cxstate* st, wxset* x, int c) {
  cxputc(st, c);
  x->last = c;
}

// Writes the line end of the mode for a Word 6 or Mac Word line-end byte.
inline void wxlineend(cxstate* st, const wxset* x) {
  if (x->lemode != 1) cxputc(st, CR);
  if (x->lemode != 2) cxputc(st, LF);
}

// Takes a byte while a field code is being collected: the separator (20) or
// end (21) closes the code and writes the one character it stands for;
// any other byte joins the code. False when no field code is open.
bool wxfieldbyte(cxstate* st, wxset* x, int c) {
  if (!x->field) return false;
  if (c == 20 || c == 21) {
    x->field = 0;
    cxputc(st, w2xsymbol(st, x));
    if (x->fstream >= 0) cxsclose(st, x->fstream);
    x->fstream = -1;
  } else if (x->fstream >= 0) {
    // A code whose stream could not be opened is not collected: the field
    // then stands for a space.
    cxsputc(st, c, x->fstream);
  }
  return true;
}

// Opens the collection of a field code at a field begin (19).
void wxfieldbegin(cxstate* st, wxset* x) {
  x->field = 1;
  x->fstream = cxsopen(st, 1024);
}

}  // namespace

void wxoptions(cxstate* st, wxset* x, int defcp) {
  x->lemode = 3;
  x->codepage = defcp;
  const char* o = st->nm->optstr;
  size_t n = strnlen(o, sizeof st->nm->optstr);
  if (n < 2) return;
  switch (o[1]) {
    case 'x': case 'X': x->lemode = 1; break;
    case 'm': case 'M': x->lemode = 2; break;
    case 'a': case 'A': x->lemode = 3; break;
    default: break;
  }
  if (n < 6) return;
  static const struct {
    const char* digits;
    int codepage;
  } pages[] = {{"0437", 437}, {"0850", 850}, {"0819", 819},
               {"9999", 9999}, {"8591", 8591}, {"8592", 8592}};
  for (const auto& p : pages)
    if (cxstrncmp(nullptr, o + 2, p.digits, 4) == 0) {
      x->codepage = p.codepage;
      return;
    }
}

void w2xchar(cxstate* st, wxset* x, int c) {
  if (wxfieldbyte(st, x, c)) return;
  int m = x->lemode;
  if (m == 3 && c == LF && x->last != CR) w2put(st, x, CR);
  if (m == 3 && x->last == CR && c != LF) w2put(st, x, LF);
  if (c == 11 || c == 12 || c == 14) {
    if (m == 2 || m == 3) w2put(st, x, CR);
    if (m == 1 || m == 3) w2put(st, x, LF);
  } else if (c == 7 || c == 160) {
    w2put(st, x, ' ');
  } else if (c >= 32 || c == 9 || c == LF || c == CR) {
    if (!(c == CR && m == 1) && !(c == LF && m == 2)) w2put(st, x, c);
  } else if (c == 19) {
    wxfieldbegin(st, x);
  } else if (c == 30) {
    w2put(st, x, '-');
  }
}

void w6xchar(cxstate* st, wxset* x, int c) {
  if (wxfieldbyte(st, x, c)) return;
  if (c == 7 || c == 160)
    cxputc(st, ' ');
  else if (c >= 32 || c == 9)
    cxputc(st, c);
  else if (c == 10 || c == 11 || c == 12 || c == 13 || c == 14)  // 10: a line feed inside a paragraph
    wxlineend(st, x);
  else if (c == 19)
    wxfieldbegin(st, x);
  else if (c == 30)
    cxputc(st, '-');
}

void mwxchar(cxstate* st, wxset* x, int c) {
  if (c == 13 || c == 11 || c == 12) {
    wxlineend(st, x);
  } else if (c == 7 || c == 202) {
    cxputc(st, ' ');
  } else if (c >= 128) {
    switch (c) {
      case 165: break;
      case 209: cxputc(st, '-'); break;
      case 210: case 211: cxputc(st, '"'); break;
      case 213: cxputc(st, '\''); break;
      default: {
        int t = cxcpconv(nullptr, 9999, x->codepage, c);
        // A character the target code page lacks is written as "_", as
        // everywhere else; a NUL byte would end up in the text.
        if (t == 0) t = '_';
        if (t > 0) cxputc(st, t);
      }
    }
  } else if (c >= 32 || c == 9) {
    cxputc(st, c);
  } else if (c == 30) {
    cxputc(st, '-');
  }
}

int w2xsymbol(cxstate* st, wxset* x) {
  int s = x->fstream;
  auto next = [&] { return s >= 0 ? cxsgetc(st, s) : -1; };
  static const char kname[] = "SYMBOL";
  bool symbol = true;
  for (int i = 0; i < 6; i++) symbol = next() == kname[i] && symbol;
  if (!symbol) return ' ';
  int c = next();
  while (c >= 0 && !(c >= '0' && c <= '9')) c = next();
  // The number is only ever a character: digits past 255 cannot make one,
  // so the value stops growing there instead of overflowing.
  int number = 0;
  for (; c >= '0' && c <= '9'; c = next())
    if (number <= 255) number = number * 10 + (c - '0');
  while (c > 0 && c != '"') c = next();
  int letter = c >= 0 ? next() : -1;
  int r = -1;
  if (number <= 255) {
    if (letter == 'M') r = cxcpconv(nullptr, 437, x->codepage, number);
    if (letter == 'S') r = cxcpconv(nullptr, 9998, x->codepage, number);
  }
  return r < 32 ? '_' : r;
}

void w2extract(cxstate* st, const char* inpath, const char* outpath, char* closed) {
  wxextract(st, &kw2, &static_cast<w2blk*>(st->w2blk)->x, inpath, outpath, closed);
}

void mwextract(cxstate* st, const char* inpath, const char* outpath, char* closed) {
  wxextract(st, &kmw, &static_cast<mwblk*>(st->mwblk)->x, inpath, outpath, closed);
}

void w6extract(cxstate* st, const char* inpath, const char* outpath, char* closed) {
  wxextract(st, &kw6, w6set(st), inpath, outpath, closed);
}
