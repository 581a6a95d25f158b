// The HTML reader's run: set-up, the document defaults, the HTML check over
// the first bytes, the main loop with its white-space rules, the dispatch of
// tags and the entity references.
#include <algorithm>
#include <cstring>

#include "filters/readers/html/htr.h"
#include "filters/readers/html/htrdecl.h"
#include "filters/readers/html/htrnames.h"
#include "platform/nls/nls.h"

namespace {

constexpr int kpage = 4096;
// The bytes the HTML check reads: as many as format detection looks at, so
// that a page detected as HTML is not refused here.
constexpr int kcheck = 4096;

cvfontdesc fontdesc(const char* name, int vala, int family, int pitch, int dflt) {
  return {1, name, vala, family, pitch, CW_ENCBYTE, nullptr, dflt, 240};
}

// Whether buf[i..n) begins with word, case ignored, inside the bytes read.
bool at(const unsigned char* buf, int i, int n, const char* word) {
  for (int k = 0; word[k]; k++)
    if (i + k >= n || cvtoupper(buf[i + k]) != word[k]) return false;
  return true;
}

void putcp(cvrun* run, uint32_t cp);

// The character of a page that declares its set, whose first byte c (above
// ASCII) was read: a byte of Windows-1252, or a UTF-8 sequence read on
// (a byte that breaks it is read again after the replacement character).
uint32_t declaredcp(cvrun* run, int c) {
  if (htrreader(run)->cs != HTR_CS_UTF8) return nlscp1252(static_cast<unsigned char>(c));
  int w = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (w == 0) return 0xFFFD;
  uint32_t cp = static_cast<uint32_t>(c) & (0xFFu >> (w + 1));
  for (int k = 1; k < w; k++) {
    int d = cwgetc(run);
    if (d < 0 || (d & 0xC0) != 0x80) {
      if (d >= 0) cwungetc(run, d);
      return 0xFFFD;
    }
    cp = cp << 6 | (static_cast<uint32_t>(d) & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[w] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// The UTF-8 character a value's text holds at *p (its first byte above
// ASCII), *p left on its last byte; a broken sequence is the replacement
// character, and the byte that breaks it is read again.
uint32_t strutf8(const char** p) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(*p);
  int c = s[0];
  int w = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (w == 0) return 0xFFFD;
  uint32_t cp = static_cast<uint32_t>(c) & (0xFFu >> (w + 1));
  for (int k = 1; k < w; k++) {
    if ((s[k] & 0xC0) != 0x80) {
      *p += k - 1;
      return 0xFFFD;
    }
    cp = cp << 6 | (s[k] & 0x3Fu);
  }
  *p += w - 1;
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[w] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

void mainloop(cvrun* run) {
  htrstate* s = htrst(run);
  for (;;) {
    convyield(run, 1);
    int c = cwgetc(run);
    if (c < 0) break;
    if (c == '<') {
      htrtag(run);
    } else if (c == '&') {
      htrentity(run);
      s = htrst(run);
      s->blank = s->lineended = 0;
    } else if (c == '\t' || c == ' ') {
      if (s->suppress) continue;
      if ((s->ws & HTR_WSALL) || !s->blank) {
        if (s->ws & HTR_WSNBSP) {
          cwspecial(run, 0);
        } else {
          cwputc(run, ' ');
          s->blank = 1;
        }
      }
    } else if (c == '\n' || c == '\r') {
      if (s->suppress) continue;
      if (s->ws & HTR_WSHARD) {
        if (c == '\r') {
          int d = cwgetc(run);
          if (d >= 0 && d != '\n') cwungetc(run, d);
        }
        htrbreak(run, 0);
      } else if (s->ws & HTR_WSNBSP) {
        cwspecial(run, 0);
      } else if (!s->blank) {
        cwputc(run, ' ');
        s->blank = 1;
      }
    } else if (c < 32) {
      continue;
    } else {
      if (!s->suppress) htrsep(run);
      s->blank = s->lineended = 0;
      if (s->suppress) continue;
      if (s->math && c == '^') {
        s->supon = !s->supon;
        cwattr(run, CW_SUPER, s->supon, 60);
      } else if (s->math && c == '_') {
        s->subon = !s->subon;
        cwattr(run, CW_SUB, s->subon, 60);
      } else if (c >= 0x80 && htrreader(run)->cs != HTR_CS_NONE) {
        htrputhigh(run, c);
      } else {
        cwputc(run, c);
      }
    }
    // A handler may have restored a saved state over the live one; the
    // record stays where it is, so the pointer holds.
  }
}

// The bytes of a comment in style mode: read to "-->", tags inside skipped.
// 1 when the comment ended, 0 when the input ended first.
int stylecomment(cvrun* run) {
  for (;;) {
    int c = cwgetc(run);
    if (c < 0) return 0;
    if (c < 32) continue;
    if (c == '<') {
      if (htrtagskip(run) < 0) return 0;
      continue;
    }
    if (c != '-') continue;
    int d = cwgetc(run);
    if (d < 0) return 0;
    int e = cwgetc(run);
    if (d == '-' && e == '>') return 1;
    if (e >= 0) cwungetc(run, e);
    cwungetc(run, d);
  }
}

}  // namespace

int htrmain(cvrun* run, int argc, const char** argv) {
  cvinit(run, argc, argv, 1, 108, 2);
  auto* r = static_cast<htrrdr*>(cvalloc(run, sizeof(htrrdr)));
  auto* s = r ? static_cast<htrstate*>(cvalloc(run, sizeof(htrstate))) : nullptr;
  if (!s) {
    if (r) cvfree(run, r);
    cvshutdown(run);
    return RDR_NOMEM;
  }
  std::memset(r, 0, sizeof *r);
  std::memset(s, 0, sizeof *s);
  r->st = s;
  cvsetreader(run, r);
  htrdefaults(run);
  int status = 0;
  if (cvopenin(run, kpage) < 0) {
    status = RDR_NOINPUT;
  } else {
    s->in = run->in;
    status = htrcheck(run);
  }
  char* profile = nullptr;
  if (status == 0) {
    htrhead(run);
    if (cvopenout(run, kpage) < 0) {
      status = RDR_NOOUTPUT;
    } else {
      s->out = run->out;
      htrtagsort();
      htrentsort();
      s->optn = 0;
      char* v = cvgetparam(run, 4);
      profile = cvgetparam(run, 16);
      if (profile && *profile) htrprofile(run, profile);
      if (v) {
        if (v[0] >= '3') s->optn = 1;
        for (const char* p = v; *p; p++)
          if (*p == 'n' || *p == 'N') s->optn = 1;
        cvfree(run, v);
      }
      mainloop(run);
      // What the document left open is closed here, each by its own end,
      // so that the text conversion sees whole records: comments, scripts
      // and marked text that ran to the end of the input, and tables and
      // column sets.
      cwsubto(run, 0);
      while (cwtabdepth(run) > 0) cwtabend(run);
    }
  }
  if (profile) cvfree(run, profile);
  htrrulefree(run);
  s = r->st;
  while (r->lastsave) htrrestore(run);
  char buf[512];
  while (r->lastname) htrstylepop(run, buf);
  while (htrstate* c = r->sparesave) {
    r->sparesave = c->next;
    cvfree(run, c);
  }
  while (htrstyname* e = r->sparename) {
    r->sparename = e->newer;
    cvfree(run, e);
  }
  if (s->base) cvfree(run, s->base);
  if (r->attrbuf) cvfree(run, r->attrbuf);
  cvsetreader(run, nullptr);
  cvfree(run, s);
  cvfree(run, r);
  cvcloseio(run);
  cvshutdown(run);
  return status;
}

void htrdefaults(cvrun* run) {
  htrrdr* r = htrreader(run);
  htrstate* s = r->st;
  htrrulefree(nullptr);
  r->tabdepth = 0;
  r->bare = -1;
  r->firstsave = r->lastsave = nullptr;
  r->firstname = r->lastname = nullptr;
  s->pagew = 12240;
  s->pagel = 15840;
  s->lmar = s->rmar = 1440;
  s->tmar = s->bmar = 720;
  s->orient = 1;
  s->cursize = s->prevsize = 240;
  s->basesize = 3;
  s->blank = 1;
  for (int& l : s->lists) l = -1;
  s->listtop = -1;
  s->listkind = 1;
  for (int i = 0; i < 3; i++) s->bg[i] = s->text[i] = s->link[i] = s->fontcol[i] = s->rowbg[i] = -1;
  s->bullets = 1;
  cvfontdesc courier = fontdesc("Courier", 1, 1, 0, 0);
  cvfontdesc times = fontdesc("Times New Roman", 3, 1, 1, 1);
  cvfontdesc wing = fontdesc("Wingdings", 5, 0, 1, 0);
  s->fixedfont = cwfontdef(run, &courier);
  s->textfont = cwfontdef(run, &times);
  s->symfont = cwfontdef(run, &wing);
  cwdefrec d{};
  d.nowidth = 0;
  d.codepage = 819;
  d.tmar = d.bmar = 1440;
  d.hdrgap = d.ftrgap = 360;
  d.hdrpos = d.ftrpos = 1080;
  d.length = 15840;
  d.width = 12240;
  d.orient = 1;
  d.lmar = d.rmar = 1440;
  d.linespc = 240;
  d.pct1 = 4;
  d.pct2 = 10;
  d.widow = 2;
  d.font = s->textfont;
  d.size = 240;
  d.lang = 1033;
  cwdocdefs(run, &d);
  cwfontsize2(run, s->textfont, 240);
  s->curfont = s->savedfont = s->textfont;
}

int htrcheck(cvrun* run) {
  auto* buf = static_cast<unsigned char*>(cvalloc(run, kcheck));
  if (!buf) return RDR_NOMEM;
  int n = cvsread(run, run->in, buf, kcheck);
  if (n < 0) n = 0;
  int result = convdethtml(buf, n) == 108 ? 0 : RDR_FORMAT;
  size_t bom = 0;
  htrreader(run)->cs = htrdeclared(reinterpret_cast<const char*>(buf), static_cast<size_t>(n), &bom);
  for (int i = 0; i < n && result != 0; i++) {
    if (buf[i] != '<') continue;
    int j = i + 1;
    if (at(buf, j, n, "HTML") || at(buf, j, n, "TITLE") || at(buf, j, n, "HEAD") || at(buf, j, n, "!--")) {
      result = 0;
      break;
    }
    if (at(buf, j, n, "!DOCTYPE")) {
      result = RDR_FORMAT;
      for (int k = j + 8; k < n; k++)
        if (at(buf, k, n, "HTML")) result = 0;
      break;
    }
    while (i < n && buf[i] != '>') i++;
  }
  cvfree(run, buf);
  cvsseek(run, run->in, 0);
  return result;
}

namespace {

// Room for one more position in a growing array of run memory; false when
// none could be had.
bool growto(cvrun* run, int32_t** a, int32_t* cap, int32_t n) {
  if (n < *cap) return true;
  int32_t want = *cap ? *cap * 2 : 256;
  auto* b = static_cast<int32_t*>(cvalloc(run, static_cast<size_t>(want) * sizeof(int32_t)));
  if (!b) return false;
  if (*a) {
    std::memcpy(b, *a, static_cast<size_t>(n) * sizeof(int32_t));
    cvfree(run, *a);
  }
  *a = b;
  *cap = want;
  return true;
}

// Skips an unlisted tag with its nesting; one that the input ends inside is
// read again as text from where its name ended. The '<' inside it that were
// still open at the end are kept (their tags meet the end as well), so that
// a page of many unfinished tags is read through once, not once a tag.
void skipunlisted(cvrun* run, long at) {
  htrrdr* r = htrreader(run);
  if (std::binary_search(r->openlt, r->openlt + r->nopenlt, static_cast<int32_t>(at))) return;
  long pos = htrtell(run);
  htrtagscan t;
  r->nscanlt = 0;
  bool keep = true;
  for (;;) {
    convyield(run, 1);
    int c = cwgetc(run);
    if (c < 0) {
      htrseek(run, pos);
      if (keep) {
        std::swap(r->openlt, r->scanlt);
        std::swap(r->capopenlt, r->capscanlt);
        r->nopenlt = r->nscanlt;
      }
      return;
    }
    int depth = t.depth;
    if (htrscanbyte(&t, c)) return;
    if (t.depth > depth) {
      long lt = htrtell(run);
      keep = keep && lt <= INT32_MAX && growto(run, &r->scanlt, &r->capscanlt, r->nscanlt);
      if (keep) r->scanlt[r->nscanlt++] = static_cast<int32_t>(lt);
    } else if (t.depth < depth && r->nscanlt > 0) {
      r->nscanlt--;
    }
  }
}

}  // namespace

int htrtag(cvrun* run) {
  long at = htrtell(run);
  char name[HTR_TAGLEN + 1];
  htrtagname(run, name);
  // An empty element's tag written as XHTML has it ("<br/>"): the element
  // is the same.
  size_t len = std::strlen(name);
  if (len > 1 && name[len - 1] == '/') name[--len] = 0;
  int open = name[0] != '/';
  const htrtagrow* row = htrtagfind(name);
  htrstate* s = htrst(run);
  if (s->stylemode) {
    if (std::strcmp(name, "!--") == 0) {
      if (stylecomment(run)) return 0;
    } else if (!htreq(name, "/STYLE")) {
      row = nullptr;
    }
  }
  // The tag of a block parts the words on either side of it, unless its
  // handler parts them itself (a line end, a cell of its own).
  const char* el = name + (open ? 0 : 1);
  if (s->textseen && !s->blank && htrblock(el, std::strlen(el))) s->sep = 1;
  if (row)
    row->fn(run, open);
  else
    skipunlisted(run, at);
  return 0;
}

void htrsep(cvrun* run) {
  htrstate* s = htrst(run);
  if (s->sep && !s->blank) cwputc(run, ' ');
  s->sep = 0;
  s->textseen = 1;
}

int htrentname(cvrun* run, char* buf, int size) {
  int n = 0;
  for (;;) {
    int c = cwgetc(run);
    if (c < 0) break;
    if (c == ';') {
      buf[n] = 0;
      return 1;
    }
    if (c == '\r' || c == '\n' || c == ' ' || c == '<') {
      cwungetc(run, c);
      break;
    }
    if (n >= size - 1) {
      cwungetc(run, c);
      break;
    }
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = 0;
  return 0;
}

namespace {

void emitrow(cvrun* run, const htrentrow* row) {
  htrstate* s = htrst(run);
  if (row->cp == 0) {
    row->fn(run);
  } else if (row->cp == -1) {
    cwfontsel(run, s->symfont);
    cwputc(run, row->code);
    cwfontsel(run, s->curfont);
  } else {
    cwcodepage(run, row->cp);
    cwputc(run, row->code);
    cwcodepage(run, 819);
  }
}

// A character of the page by its code point: in code page 819 below 256,
// else through the code pages the writer knows ('_' where none holds it).
void putcp(cvrun* run, uint32_t cp) {
  if (cp < 256)
    cwputc(run, static_cast<int>(cp));
  else if (cp <= 0xFFFF)
    cwwchar(run, static_cast<int>(cp >> 8), static_cast<int>(cp & 0xFF));
  else
    cwwchar(run, 0xFF, 0xFD);
}

}  // namespace

void htrentwrite(cvrun* run, const char* name, int semi) {
  if (name[0] == '#') {
    // A numeric reference; what follows its digits in the name is text.
    uint32_t cp = 0xFFFD;
    size_t used = htrnumref(name + 1, std::strlen(name + 1), &cp);
    putcp(run, cp);
    if (used == 0) return;
    const char* rest = name + 1 + used;
    for (const char* p = rest; *p; p++) cwputc(run, static_cast<unsigned char>(*p));
    if (semi && *rest) cwputc(run, ';');
    return;
  }
  if (const htrentrow* row = htrentfind(name)) {
    emitrow(run, row);
    return;
  }
  if (uint32_t cp = htrnamecp(name, std::strlen(name))) {
    putcp(run, cp);
    return;
  }
  cwputc(run, '&');
  for (const char* p = name; *p; p++) cwputc(run, static_cast<unsigned char>(*p));
  if (semi) cwputc(run, ';');
}

int htrentity(cvrun* run) {
  char name[20];
  int semi = htrentname(run, name, sizeof name);
  if (htrst(run)->suppress) return 0;
  htrsep(run);
  htrentwrite(run, name, semi);
  return 0;
}

void htrputhigh(cvrun* run, int c) {
  uint32_t cp = declaredcp(run, c);
  if (cp != 0xFEFF) putcp(run, cp);  // a byte-order mark is no character
}

void htrentstr(cvrun* run, const char* text) {
  char name[20];
  const int cs = htrreader(run)->cs;
  for (const char* p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80 && cs != HTR_CS_NONE) {
      // A value holds the page's bytes: read in the set the page declares,
      // as its text is.
      uint32_t cp = cs == HTR_CS_UTF8 ? strutf8(&p) : nlscp1252(c);
      if (cp != 0xFEFF) putcp(run, cp);
      continue;
    }
    if (c != '&') {
      cwputc(run, c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
      continue;
    }
    // The name as htrentname reads it from the input.
    int n = 0, semi = 0;
    const char* q = p + 1;
    for (; *q && n < static_cast<int>(sizeof name) - 1; q++) {
      if (*q == ';') {
        semi = 1;
        q++;
        break;
      }
      if (*q == '\r' || *q == '\n' || *q == ' ' || *q == '<') break;
      name[n++] = *q;
    }
    name[n] = 0;
    htrentwrite(run, name, semi);
    p = q - 1;
  }
}

void htrentemit(cvrun* run, const char* name) {
  if (const htrentrow* row = htrentfind(name)) emitrow(run, row);
}

void htrignore(cvrun* run, int) { htrtagskip(run); }

void htrnbsp(cvrun* run) { cwspecial(run, 0); }

void htrentnone(cvrun*) {}
