// HTML conversion. The document streams through a fixed input area and a
// fixed output area; every rule looks at most a few bytes ahead, and the
// input is kept at least kLook bytes ahead of the scan until the source ends,
// so that names split over two reads still compare whole. One scan serves
// both modes, which differ only in what they write.
#include "dr/drgh/drghc.h"

#include <cstdlib>
#include <cstring>

#include "filters/readers/html/htrnames.h"
#include "platform/nls/nls.h"

namespace {

// Bytes the scan keeps unread ahead of it while the source has more: enough
// for the longest tag name of a block ("/blockquote" and the byte after
// it) and the longest entity ("&#x" with eight digits and ";").
constexpr long kLook = 16;
// A chunk ends once the output passes this mark; the room above it takes the
// character, entity or hit tag that crossed it.
constexpr long kHigh = DRGHC_AREA - 1024;

// Results of the scan and the tag rule.
enum { R_END = 0, R_FAIL = 1, R_SUSPEND = 3 };

void *drghcmal(size_t n) { return std::calloc(1, n); }
void drghcfre(void *p) { std::free(p); }

long unread(const drghcstate *c) { return c->inend - c->inpos; }

// Case-blind comparison of the next bytes with a tag name.
bool tagis(const drghcstate *c, const char *name) {
  size_t n = std::strlen(name);
  return static_cast<size_t>(unread(c)) >= n &&
         nlsncasecmp(dracncs(c->st), c->inpos, name, n) == 0;
}

// Refills the input: the unread bytes move to the area's start and reads
// follow until kLook bytes are unread, the area is full or the source ends;
// 0, or 1 when a read fails (the buffer pushed why).
int drghcfill(drghcstate *c) {
  if (c->eos) return 0;
  long keep = unread(c);
  std::memmove(c->in, c->inpos, static_cast<size_t>(keep));
  c->inpos = c->in;
  c->inend = c->in + keep;
  while (!c->eos && unread(c) < kLook) {
    long room = DRGHC_AREA - 1 - (c->inend - c->in);
    if (room <= 0) break;
    int16_t got = druvfread(c->src, c->inend, static_cast<int16_t>(room));
    if (got < 0) return 1;
    if (got == 0) c->eos = 1;
    c->inend += got;
  }
  return 0;
}

// Writes a hit tag unless it is empty or does not fit.
void drghcins(drghcstate *c, const char *tag) {
  size_t n = std::strlen(tag);
  if (n == 0 || static_cast<size_t>(c->outend - c->outpos) <= n) return;
  std::memcpy(c->outpos, tag, n);
  c->outpos += n;
}

// A range's start tag is written only before a character the page shows
// in its text (textdue), and its end tag before any tag of the page
// (endpiece), so that the marks never enclose a tag: a range over inline
// tags is marked in one piece per run of text, and a range that begins
// or ends on the blank of a block's tag or in an alternative text leaves
// no empty piece.
void opentag(drghcstate *c) { c->open = 1; }

void endpiece(drghcstate *c) {
  if (!c->marked) return;
  drghcins(c, c->etag);
  c->marked = 0;
}

void closetag(drghcstate *c) {
  endpiece(c);
  c->open = 0;
}

// Hit bookkeeping before the character at the counter: a range starts at
// its first hit's offset and runs on over touching and overlapping hits.
void drghchit(drghcstate *c) {
  if (c->intitle || c->hitidx >= c->nhits) return;
  const uint32_t at = c->counter;
  if (static_cast<uint32_t>(c->offs[c->hitidx]) == at) {
    opentag(c);
    c->nextb = static_cast<uint32_t>(c->offs[c->hitidx]) + static_cast<uint32_t>(c->lens[c->hitidx]);
    return;
  }
  while (c->nextb <= at) {
    if (++c->hitidx >= c->nhits) break;
    c->nextb = static_cast<uint32_t>(c->offs[c->hitidx]);
    if (c->nextb > at) {
      closetag(c);
      return;
    }
    c->nextb += static_cast<uint32_t>(c->lens[c->hitidx]);
  }
  if (c->hitidx >= c->nhits) {
    closetag(c);
    c->nextb = UINT32_MAX;
  }
}

void hitdue(drghcstate *c) {
  if (c->nextb <= c->counter) drghchit(c);
}

// Hit bookkeeping before a character written to the page's text: the
// range's start tag goes before it when the range is open.
void textdue(drghcstate *c) {
  hitdue(c);
  if (c->open && !c->marked && !c->intitle) {
    drghcins(c, c->stag);
    c->marked = 1;
  }
}

// Hits that start before the counter (inside the title, or inside an
// image's alternative text) get no tags: they are passed over.
void skiphits(drghcstate *c) {
  while (c->hitidx < c->nhits && static_cast<uint32_t>(c->offs[c->hitidx]) < c->counter)
    ++c->hitidx;
  c->nextb = c->hitidx < c->nhits ? static_cast<uint32_t>(c->offs[c->hitidx]) : UINT32_MAX;
}

void leavetitle(drghcstate *c) {
  c->intitle = 0;
  skiphits(c);
}

// Writes a character in the server's set at out (room for 8 bytes): the
// character itself, or the set's replacement character when the set does
// not hold it; the bytes written.
long putcp(drghcstate *c, uint32_t cp, char *out) {
  if (cp < 0x80) {
    *out = static_cast<char>(cp);
    return 1;
  }
  char u[4];
  size_t n = 0;
  if (cp < 0x800) {
    u[n++] = static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    u[n++] = static_cast<char>(0xE0 | (cp >> 12));
    u[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    u[n++] = static_cast<char>(0xF0 | (cp >> 18));
    u[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    u[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  u[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  size_t used = 0, replaced = 0;
  long w = nlsfromutf8(dracncs(c->st), out, 8, u, n, &used, &replaced);
  if (w > 0) return w;
  return static_cast<long>(nlsrepl(dracncs(c->st), out));
}

// The entity reference at p (after its "&"), within n bytes: the bytes it
// takes (a ";" right after it included), 0 when p holds none; its character
// into *cp. A name counts whole (its letters and digits are exactly the
// name); "amp", "lt", "gt" and "quot" also count at the start of a longer
// run, as pages have always been read.
long entref(const char *p, long n, uint32_t *cp) {
  static const struct {
    const char *name;
    uint32_t cp;
  } kBare[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}};
  long len = 0;
  if (n >= 1 && p[0] == '#') {
    size_t used = htrnumref(p + 1, static_cast<size_t>(n - 1), cp);
    if (used > 0) len = 1 + static_cast<long>(used);
  } else {
    long run = 0;
    while (run < n && run <= static_cast<long>(HTR_NAMEMAX) &&
           ((p[run] >= 'a' && p[run] <= 'z') || (p[run] >= 'A' && p[run] <= 'Z') ||
            (p[run] >= '0' && p[run] <= '9')))
      ++run;
    if (run > 0 && run <= static_cast<long>(HTR_NAMEMAX) &&
        (*cp = htrnamecp(p, static_cast<size_t>(run))) != 0) {
      len = run;
    } else {
      for (const auto &e : kBare) {
        long k = static_cast<long>(std::strlen(e.name));
        if (n >= k && std::memcmp(p, e.name, static_cast<size_t>(k)) == 0) {
          len = k;
          *cp = e.cp;
          break;
        }
      }
    }
  }
  if (len > 0 && len < n && p[len] == ';') ++len;
  return len;
}

// The entity rule, after the "&": a recognised entity is one character of
// the text; anything else leaves its bytes to be scanned as text.
int drghcent(drghcstate *c) {
  uint32_t cp = 0;
  long len = entref(c->inpos, unread(c), &cp);
  if (len == 0) {
    if (c->mode == 1) *c->outpos++ = '&';
    return 0;
  }
  if (c->mode == 0) {
    c->outpos += putcp(c, cp, c->outpos);
  } else {
    textdue(c);
    if (c->outend - c->outpos <= 1 + len) return R_FAIL;
    *c->outpos++ = '&';
    std::memcpy(c->outpos, c->inpos, static_cast<size_t>(len));
    c->outpos += len;
  }
  c->inpos += len;
  ++c->counter;
  return 0;
}

// The attribute reader of an image tag: where it stands.
enum { A_NONE, A_TAGNAME, A_SPACE, A_NAME, A_AFTERNAME, A_EQ, A_VALUE };

bool blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f'; }

void startname(drghcstate *c, unsigned char b) {
  c->attr = A_NAME;
  c->namelen = 0;
  c->name[c->namelen++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
}

// An "=" after an attribute's name: its value is the alternative text when
// the name is "alt" and no alt value came before.
void startvalue(drghcstate *c) {
  c->attr = A_EQ;
  c->isalt = c->namelen == 3 && std::memcmp(c->name, "alt", 3) == 0 && c->altlen == 0;
}

// One byte of an image tag after its "<" and first byte, the ">" that ends
// it excepted: the bytes of the first alt value are kept.
void attrbyte(drghcstate *c, unsigned char b) {
  if (b == 0) return;
  switch (c->attr) {
    case A_TAGNAME:
      if (blank(b) || b == '/') c->attr = A_SPACE;
      break;
    case A_SPACE:
      if (!blank(b) && b != '/') startname(c, b);
      break;
    case A_NAME:
      if (b == '=') {
        startvalue(c);
      } else if (blank(b)) {
        c->attr = A_AFTERNAME;
      } else if (c->namelen < sizeof c->name) {
        c->name[c->namelen++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      }
      break;
    case A_AFTERNAME:
      if (b == '=') startvalue(c);
      else if (!blank(b)) startname(c, b);
      break;
    case A_EQ:
      if (blank(b)) break;
      c->attr = A_VALUE;
      c->quote = b == '"' || b == '\'' ? static_cast<char>(b) : 0;
      if (!c->quote && c->isalt) c->alt[c->altlen++] = static_cast<char>(b);
      break;
    case A_VALUE:
      if (c->quote ? b == static_cast<unsigned char>(c->quote) : blank(b)) {
        c->attr = A_SPACE;
        c->isalt = 0;
      } else if (c->isalt && c->altlen < DRGHC_ALT) {
        c->alt[c->altlen++] = static_cast<char>(b);
      }
      break;
    default:
      break;
  }
}

// The alternative text of an image, at the end of its tag: a blank, the
// text with its entities decoded, a blank. Both modes count its
// characters; text mode writes them, and no hit inside it gets tags.
void altend(drghcstate *c) {
  c->attr = A_NONE;
  long n = c->altlen;
  c->altlen = 0;
  const char *p = c->alt;
  while (n > 0 && blank(static_cast<unsigned char>(*p))) ++p, --n;
  while (n > 0 && blank(static_cast<unsigned char>(p[n - 1]))) --n;
  if (n == 0) return;
  const nlscs *cs = dracncs(c->st);
  char buf[2 * DRGHC_ALT + 2];
  long w = 0;
  uint32_t chars = 2;
  buf[w++] = ' ';
  for (long i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '&') {
      uint32_t cp = 0;
      long len = entref(p + i + 1, n - i - 1, &cp);
      ++i;
      if (len == 0) continue;  // a bare "&" is no character, as in the text
      w += putcp(c, cp, buf + w);
      i += len;
    } else if (b >= 0x80) {
      size_t k = nlsclen(cs, p + i, static_cast<size_t>(n - i));
      if (k == 0) k = static_cast<size_t>(n - i);
      std::memcpy(buf + w, p + i, k);
      w += static_cast<long>(k);
      i += static_cast<long>(k);
    } else {
      buf[w++] = static_cast<char>(b);
      ++i;
    }
    ++chars;
  }
  buf[w++] = ' ';
  c->counter += chars;
  if (c->mode == 0) {
    std::memcpy(c->outpos, buf, static_cast<size_t>(w));
    c->outpos += w;
  } else if (!c->open) {
    skiphits(c);
  }
}

// Passes one byte of a tag through the link rewriter. When the rewriter
// fails the tag keeps what it held, unchanged, and the rest of the tag is
// copied as it comes.
int emit(drghcstate *c, unsigned char b) {
  if (c->tagraw) {
    *c->outpos++ = static_cast<char>(b);
    return 0;
  }
  uint32_t n = 0;
  if (drghclink(c->link, b, &n, c->outpos, c->outend) == 0) {
    c->outpos += n;
    return 0;
  }
  if (drghclend(c->link, &n, c->outpos, c->outend - 1) != 0) return R_FAIL;
  c->outpos += n;
  *c->outpos++ = static_cast<char>(b);
  c->tagraw = 1;
  return 0;
}

// Ends a tag in highlight mode: a value the rewriter still holds (a ">"
// inside quotes ended the tag) is written as it came.
int endtag(drghcstate *c) {
  c->intag = 0;
  if (c->attr != A_NONE) altend(c);
  if (c->mode != 1) return 0;
  c->tagraw = 0;
  uint32_t n = 0;
  if (drghclend(c->link, &n, c->outpos, c->outend) != 0) return R_FAIL;
  c->outpos += n;
  return 0;
}

// The bytes of an ordinary tag up to and including its ">": dropped in text
// mode, passed through the rewriter in highlight mode. Stops with R_SUSPEND
// when the output lacks the room one byte may need; the tag goes on in the
// next chunk.
int tagbody(drghcstate *c) {
  for (;;) {
    if (c->inpos >= c->inend) {
      if (c->eos) return endtag(c);
      if (drghcfill(c) != 0) return R_FAIL;
      continue;
    }
    if (c->mode == 0) {
      if (c->tagfirst) {
        c->tagfirst = 0;
        ++c->inpos;
        continue;
      }
      if (c->attr != A_NONE) {
        unsigned char b = static_cast<unsigned char>(*c->inpos++);
        if (b == '>') return endtag(c);
        attrbyte(c, b);
        continue;
      }
      auto *gt = static_cast<char *>(std::memchr(c->inpos, '>', static_cast<size_t>(unread(c))));
      if (!gt) {
        c->inpos = c->inend;
        continue;
      }
      c->inpos = gt + 1;
      return endtag(c);
    }
    if (c->outend - c->outpos < DRGHCL_ROOM) return R_SUSPEND;
    unsigned char b = static_cast<unsigned char>(*c->inpos++);
    if (b != 0 && emit(c, b) != 0) return R_FAIL;
    if (c->tagfirst) {
      c->tagfirst = 0;
      continue;
    }
    if (b == '>') return endtag(c);
    if (c->attr != A_NONE) attrbyte(c, b);
  }
}

// The name of the tag at the input (after its "<" and a "/"), lower-cased
// into name (room for 12 bytes); its length, 0 when it is longer than any
// block's or not followed by a blank, "/", ">" or the end of the input.
size_t tagname(const drghcstate *c, char *name) {
  const char *p = c->inpos;
  long n = unread(c);
  if (n > 0 && *p == '/') ++p, --n;
  size_t k = 0;
  while (static_cast<long>(k) < n && k < 11 &&
         ((p[k] >= 'a' && p[k] <= 'z') || (p[k] >= 'A' && p[k] <= 'Z') || (p[k] >= '0' && p[k] <= '9'))) {
    name[k] = static_cast<char>(p[k] >= 'A' && p[k] <= 'Z' ? p[k] - 'A' + 'a' : p[k]);
    ++k;
  }
  name[k] = 0;
  if (static_cast<long>(k) < n && !blank(static_cast<unsigned char>(p[k])) && p[k] != '/' && p[k] != '>') return 0;
  return k;
}

// The tag rule, after the "<".
int drghctag(drghcstate *c) {
  // Declarations and processing instructions (the XML declaration of an
  // XHTML page) may come before the "<html" tag.
  bool decl = unread(c) > 0 && (*c->inpos == '!' || *c->inpos == '?');
  char name[12];
  size_t len = decl ? 0 : tagname(c, name);
  bool block = htrblock(name, len);
  bool img = len == 3 && *c->inpos != '/' && std::memcmp(name, "img", 3) == 0;
  // The blank of a block's tag and an image's alternative text are text:
  // a hit range that ends or starts there does so before the tag.
  if (c->mode == 1 && (block || img)) hitdue(c);
  if (c->mode == 1) endpiece(c);
  if (c->mode == 1 && emit(c, '<') != 0) return R_FAIL;
  if (!c->html && tagis(c, "HTML")) c->html = 1;
  if (c->mode == 1) {
    if (!c->intitle && tagis(c, "TITLE")) c->intitle = 1;
    else if (c->intitle && tagis(c, "/TITLE")) leavetitle(c);
  }
  if (!c->html && !decl) return R_FAIL;  // not HTML
  if (block) {
    // A block's tag is one blank of the text, keeping the words on either
    // side apart.
    if (c->mode == 0) *c->outpos++ = ' ';
    ++c->counter;
  } else if (img) {
    c->attr = A_TAGNAME;
    c->isalt = 0;
    c->altlen = 0;
  }
  c->intag = 1;
  c->tagfirst = 1;
  return tagbody(c);
}

// Scans input bytes into the output until the chunk is full (R_END with
// input left), the input is done (R_END), or the document is refused or a
// read fails (R_FAIL).
int drghcscan(drghcstate *c) {
  const nlscs *cs = dracncs(c->st);
  if (c->intag) {
    int r = tagbody(c);
    if (r != 0) return r == R_SUSPEND ? R_END : r;
  }
  for (;;) {
    if (c->outpos >= c->hiwat) return R_END;
    if (unread(c) < kLook && !c->eos && drghcfill(c) != 0) return R_FAIL;
    if (c->inpos >= c->inend) return R_END;
    unsigned char b = static_cast<unsigned char>(*c->inpos);
    if (b == 0) {
      ++c->inpos;  // a NUL is no character of the text
    } else if (b >= 0x80) {
      size_t n = nlsclen(cs, c->inpos, static_cast<size_t>(unread(c)));
      if (n == 0) n = static_cast<size_t>(unread(c));  // cut off by the end of the document
      if (c->mode == 1) textdue(c);
      ++c->counter;
      std::memcpy(c->outpos, c->inpos, n);
      c->outpos += n;
      c->inpos += n;
    } else if (b == '&') {
      if (!c->html) return R_FAIL;
      ++c->inpos;
      if (drghcent(c) != 0) return R_FAIL;
    } else if (b == '<') {
      ++c->inpos;
      int r = drghctag(c);
      if (r == R_SUSPEND) return R_END;
      if (r != 0) return R_FAIL;
    } else {
      if (!c->html && c->counter > 32) return R_FAIL;
      if (c->mode == 1) textdue(c);
      ++c->counter;
      *c->outpos++ = static_cast<char>(b);
      ++c->inpos;
    }
  }
}

// The next chunk at the output area's start: its length, 0 when the
// conversion is complete, -1 on a refusal or failure.
long drghcchunk(drghcstate *c) {
  c->outpos = c->chunk = c->out;
  if (drghcscan(c) != R_END) return -1;
  return c->outpos - c->out;
}

// Starts a run; 0 / 1.
int drghcstart(drghcstate *c, druvfd *src, int32_t mode, uint8_t html) {
  if (!c->in || !c->out) return 1;
  c->mode = mode;
  c->html = html;
  c->hitidx = 0;
  c->nextb = mode == 1 && c->nhits > 0 ? static_cast<uint32_t>(c->offs[0]) : UINT32_MAX;
  c->inpos = c->inend = c->in;
  c->outpos = c->chunk = c->out;
  c->eos = 0;
  c->intitle = 0;
  c->counter = 1;
  c->intag = c->tagfirst = c->tagraw = c->open = c->marked = 0;
  c->attr = A_NONE;
  c->altlen = 0;
  c->src = src;
  c->link = drghclinit(c->st, drdscurl(src->src));
  return druvfseek(src, 0, 0) < 0 ? 1 : 0;
}

int drghcrun(drghcstate *c, druvfd *src, druvfd *dst, int32_t mode, uint8_t html) {
  int rc = drghcstart(c, src, mode, html);
  while (rc == 0) {
    long n = drghcchunk(c);
    if (n < 0 || n > DRGHC_AREA) rc = 1;
    if (n <= 0) break;
    if (druvfwrite(dst, c->out, static_cast<int16_t>(n)) != n) rc = 1;
  }
  // A document that ends before it proved to be HTML is no HTML page,
  // however short it is.
  if (rc == 0 && !c->html) rc = 1;
  // A range still marked at the document's end is closed there.
  if (rc == 0 && c->marked) {
    c->outpos = c->out;
    closetag(c);
    long n = c->outpos - c->out;
    if (n > 0 && druvfwrite(dst, c->out, static_cast<int16_t>(n)) != n) rc = 1;
  }
  c->src = nullptr;
  return rc;
}

}  // namespace

drghcstate *drghcnew(drsrvstate *st) {
  auto *c = static_cast<drghcstate *>(drghcmal(sizeof(drghcstate)));
  if (!c) return nullptr;
  c->st = st;
  c->in = static_cast<char *>(drghcmal(DRGHC_AREA));
  c->out = static_cast<char *>(drghcmal(DRGHC_AREA));
  if (!c->in || !c->out) {
    drghcfree(c);
    return nullptr;
  }
  c->hiwat = c->out + kHigh;
  c->outend = c->out + DRGHC_AREA;
  return c;
}

void drghcfree(drghcstate *c) {
  if (!c) return;
  drghcfre(c->out);
  drghcfre(c->in);
  drghcfre(c);
}

int drghctext(drghcstate *c, druvfd *src, druvfd *dst, uint8_t html) {
  c->offs = c->lens = c->strengths = nullptr;
  c->nhits = 0;
  c->stag = c->etag = "";
  return drghcrun(c, src, dst, 0, html);
}

int drghcmark(drghcstate *c, druvfd *src, druvfd *dst, uint8_t html, const int32_t *offs,
              const int32_t *lens, const int32_t *strengths, uint32_t nhits,
              const char *stag, const char *etag) {
  c->offs = offs;
  c->lens = lens;
  c->strengths = strengths;
  c->nhits = offs && lens ? nhits : 0;
  c->stag = stag ? stag : "<FONT SIZE=+4>";
  c->etag = etag ? etag : "</FONT>";
  return drghcrun(c, src, dst, 1, html);
}
