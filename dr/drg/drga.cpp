// The plain-text filter: every slot goes straight to the data store, since
// its text needs no preparation; and the markup every filter whose prepared
// text is the text the hits were found in shares.
#include "dr/drg/drga.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/nls/nls.h"

namespace {

drgastate *filof(drobj *o) { return reinterpret_cast<drgastate *>(o); }

// The data store of a bound filter, or null after pushing why.
drobj *drgads(drgastate *f) {
  if (f->ds) return f->ds;
  dracnierr(f->st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
  druetrc();
  return nullptr;
}

// Binds the filter once; a second binding is refused without a message.
int drgabnd(drobj *o, int32_t polid, drobj *ds, int32_t prefid, uint8_t) {
  drgastate *f = filof(o);
  if (f->polid != 0) {
    druetrc();
    return 1;
  }
  f->polid = polid;
  f->prefid = prefid;
  f->ds = ds;
  return 0;
}

// The data store's document count.
int drgacount(drobj *o, int32_t *count) {
  drobj *ds = drgads(filof(o));
  return ds ? drops<drdsops>(ds)->count(ds, count) : 1;
}

// The set a document's byte-order mark names, when the server's set is
// another: the text is then converted, as every character of a text column
// already is. A document without one is read as the server's set, byte for
// byte, as it always was.
enum Mark { NONE, UTF8, UTF16LE, UTF16BE };

bool utf8set(const nlscs *cs) { return cs->id == NLS_UTF8 || cs->id == NLS_AL32UTF8; }

// Appends code point cp to out as UTF-8.
void pututf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 of either order as UTF-8; a lone surrogate, or a byte left over at
// the end, is the replacement character.
std::string fromutf16(const std::string &in, bool little) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  auto unit = [&](size_t at) -> uint32_t {
    unsigned char a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  for (; i + 1 < in.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
      uint32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        pututf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    pututf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  if (i < in.size()) pututf8(out, 0xFFFD);
  return out;
}

// Makes room for size bytes in the record's converted text; 0, or 1 after
// the heap manager's 10900.
int room(drgastate *f, size_t size) {
  if (size > INT32_MAX) size = INT32_MAX;
  if (static_cast<size_t>(f->convcap) >= size) return 0;
  drsrvstate *st = f->st;
  void *p = f->conv ? drumrea(st, st->hpmgr, f->heap, f->conv, size, __FILE__, __LINE__)
                    : drumalz(st, st->hpmgr, f->heap, size, __FILE__, __LINE__);
  if (!p) {
    druetrc();
    return 1;
  }
  f->conv = static_cast<char *>(p);
  f->convcap = static_cast<int32_t>(size);
  return 0;
}

// Looks at the start of the document just taken: one whose byte-order mark
// names another set than the server's is read whole and converted; any
// other is left at its start for the data store to serve. 0 or 1.
int prepare(drgastate *f, drobj *ds, const char *key) {
  const drdsops *ops = drops<drdsops>(ds);
  f->converted = 0;
  f->convlen = f->convpos = 0;
  unsigned char head[3];
  int32_t have = 0;
  while (have < 3) {
    int32_t got = 0;
    int rc = ops->read(ds, head + have, 3 - have, &got);
    if (rc == 1) {
      druetrc();
      return 1;
    }
    have += got;
    if (rc == 2 || got == 0) break;
  }
  const nlscs *cs = dracncs(f->st);
  Mark mark = NONE;
  int32_t marklen = 0;
  if (have >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    mark = UTF16LE;
    marklen = 2;
  } else if (have >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    mark = UTF16BE;
    marklen = 2;
  } else if (have >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF && !utf8set(cs)) {
    mark = UTF8;
    marklen = 3;
  }
  if (ops->seek(ds, mark == NONE ? 0 : marklen, 0) != 0) {
    druetrc();
    return 1;
  }
  if (mark == NONE) return 0;
  std::string raw;
  char buf[2000];
  for (;;) {
    int32_t got = 0;
    int rc = ops->read(ds, buf, sizeof buf, &got);
    if (rc == 1) {
      druetrc();
      return 1;
    }
    raw.append(buf, static_cast<size_t>(got));
    if (rc == 2 || got == 0) break;
  }
  std::string u8 = mark == UTF8 ? std::move(raw) : fromutf16(raw, mark == UTF16LE);
  size_t out = 0, in = 0, replaced = 0;
  if (utf8set(cs)) {
    if (room(f, u8.size() + 1) != 0) return 1;
    std::memcpy(f->conv, u8.data(), u8.size());
    out = u8.size();
  } else {
    for (;;) {
      if (room(f, out + (u8.size() - in) + 16) != 0) return 1;
      size_t used = 0;
      long n = nlsfromutf8(cs, f->conv + out, static_cast<size_t>(f->convcap) - out, u8.data() + in,
                           u8.size() - in, &used, &replaced);
      if (n < 0) {
        dracnerr(f->st, DRFAC_DRG, 11102, 2, DRA_STR, cs->name, 0);
        druetrc();
        return 1;
      }
      out += static_cast<size_t>(n);
      in += used;
      // Stopped with room to spare: only a character cut off by the end
      // of the text is left.
      if (in >= u8.size() || static_cast<size_t>(f->convcap) - out >= 8) break;
    }
  }
  f->convlen = static_cast<int32_t>(out);
  f->converted = 1;
  if (replaced > 0) {
    uint32_t n = static_cast<uint32_t>(replaced);
    dracnprt(f->st, f->st->log,
             "Warning: document %s holds %d characters outside character set %s: replaced\n",
             DRA_STR, key, DRA_UB4, &n, DRA_STR, cs->name, 0);
  }
  return 0;
}

// With a key buffer the data store's next document, looked at for a
// byte-order mark; without one there is nothing to prepare.
int drganext(drobj *o, int32_t *op, char *key) {
  if (!key) return 0;
  drgastate *f = filof(o);
  drobj *ds = drgads(f);
  if (!ds) return 1;
  f->converted = 0;
  int rc = drops<drdsops>(ds)->next(ds, op, key);
  if (rc != 0) return rc;
  return prepare(f, ds, key);
}

// The data store's read, or the converted text's.
int drgaread(drobj *o, void *dst, int32_t room, int32_t *got) {
  drgastate *f = filof(o);
  if (f->converted) {
    int32_t n = std::min(room < 0 ? 0 : room, f->convlen - f->convpos);
    if (n > 0) std::memcpy(dst, f->conv + f->convpos, static_cast<size_t>(n));
    f->convpos += n;
    *got = n;
    return n == 0 ? 2 : 0;
  }
  drobj *ds = drgads(f);
  return ds ? drops<drdsops>(ds)->read(ds, dst, room, got) : 1;
}

// The data store's seek (from the start, or with rel from where it is), or
// the converted text's.
int drgaseek(drobj *o, int32_t off, uint8_t rel) {
  drgastate *f = filof(o);
  if (f->converted) {
    int64_t at = int64_t{rel ? f->convpos : 0} + off;
    if (at < 0 || at > f->convlen) {
      dracnierr(f->st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
      druetrc();
      return 1;
    }
    f->convpos = static_cast<int32_t>(at);
    return 0;
  }
  drobj *ds = drgads(f);
  return ds ? drops<drdsops>(ds)->seek(ds, off, rel) : 1;
}

// The data store's tell, or the converted text's.
int drgatell(drobj *o, int32_t *off) {
  drgastate *f = filof(o);
  if (f->converted) {
    *off = f->convpos;
    return 0;
  }
  drobj *ds = drgads(f);
  return ds ? drops<drdsops>(ds)->tell(ds, off) : 1;
}

// Plain text has no modes and nothing buffered.
int drgasetmode(drobj *, int32_t) { return 0; }
int drgareset(drobj *, int32_t) { return 0; }

// Plain text has no intermediate form.
int drgaicf(drobj *o, drobj *) {
  dracnerr(filof(o)->st, DRFAC_DRG, 11210, 2, 0);
  druetrc();
  return 1;
}

// The markup over the filter's own text.
int drgamark(drobj *o, const int32_t *offs, const int32_t *lens, const int32_t *strengths,
             int32_t count, const char *starttag, const char *endtag, drobj *writer) {
  return drgamarkup(filof(o)->st, o, offs, lens, strengths, count, starttag, endtag, writer);
}

// Frees the record; the data store is the policy's.
int drgafree(drobj *o) {
  drgastate *f = filof(o);
  drsrvstate *s = f->st;
  if (f->conv) {
    void *conv = f->conv;
    drumfre(s, s->hpmgr, f->heap, &conv);
  }
  void *self = f;
  drumfre(s, s->hpmgr, f->heap, &self);
  return 0;
}

const drobjhd<drfilops> kTpl = {{DRCLS_FILTER, 1, nullptr},
                                {.bnd = drgabnd,
                                 .count = drgacount,
                                 .next = drganext,
                                 .read = drgaread,
                                 .seek = drgaseek,
                                 .tell = drgatell,
                                 .setmode = drgasetmode,
                                 .icf = drgaicf,
                                 .mark = drgamark,
                                 .reset = drgareset,
                                 .free = drgafree}};

// The markup's window over the filter's text: whole characters are handed
// out from it, a character cut at its end waits for the next read.
struct drgawin {
  enum { SIZE = 2000 };
  drobj *fil;
  drobj *writer;
  const nlscs *cs;
  char buf[SIZE];
  size_t start = 0;      // first unwritten byte
  size_t end = 0;        // end of the bytes read
  size_t avail = 0;      // whole characters from start
  int64_t written = 0;   // characters written so far
  bool inside = false;   // a tagged range is open
};

// Sends bytes to the writer's append slot; 0 / 1.
int drgaput(drgawin *w, const char *bytes, size_t n) {
  if (n == 0) return 0;
  return drops<drrdocops>(w->writer)->append(w->writer, bytes, static_cast<uint32_t>(n)) == 0 ? 0
                                                                                                : 1;
}

// Writes the next n characters of the text; 1 when the text ends first or a
// read or write fails.
int drgacopy(drgawin *w, int64_t n) {
  while (n > 0) {
    if (w->avail == 0) {
      std::memmove(w->buf, w->buf + w->start, w->end - w->start);
      w->end -= w->start;
      w->start = 0;
      // A read may end inside a character: read on until one is whole.
      while (w->avail == 0) {
        int32_t got = 0;
        size_t room = drgawin::SIZE - w->end;
        int rc = drops<drfilops>(w->fil)->read(w->fil, w->buf + w->end,
                                               static_cast<int32_t>(room), &got);
        if (rc == 2) (void)drgaput(w, w->buf, w->end);  // what there is, before failing
        if (rc != 0 || got <= 0 || static_cast<size_t>(got) > room) return 1;
        w->end += static_cast<size_t>(got);
        w->avail = nlscount(w->cs, w->buf, w->end);
      }
    }
    size_t k = n < static_cast<int64_t>(w->avail) ? static_cast<size_t>(n) : w->avail;
    size_t bytes = nlsbytes(w->cs, w->buf + w->start, w->end - w->start, k);
    if (drgaput(w, w->buf + w->start, bytes) != 0) return 1;
    w->start += bytes;
    w->avail -= k;
    n -= static_cast<int64_t>(k);
    w->written += static_cast<int64_t>(k);
  }
  return 0;
}

}  // namespace

drobj *drganew(drsrvstate *s, drheap h) {
  auto *f = drobjnew<drgastate>(s, h, kTpl);
  if (!f) return nullptr;
  return &f->hd.obj;
}

int drgamarkup(drsrvstate *s, drobj *fil, const int32_t *offs, const int32_t *lens,
               const int32_t *, int32_t count, const char *starttag, const char *endtag,
               drobj *writer) {
  const drfilops *ops = drops<drfilops>(fil);
  if (ops->seek(fil, 0, 0) != 0) {
    druetrc();
    return 1;
  }
  drgawin w{};
  w.fil = fil;
  w.writer = writer;
  w.cs = dracncs(s);
  const char *open = starttag ? starttag : "<<<";
  const char *close = endtag ? endtag : ">>>";
  auto tag = [&](const char *t) { return drgaput(&w, t, std::strlen(t)); };
  int rc = 0;
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    // Offsets are 1-based: the range starts after offset - 1 characters.
    int64_t n = static_cast<int64_t>(offs[i]) - 1 - w.written;
    if (n > 0) {
      if (w.inside) {
        rc = tag(close);
        w.inside = false;
      }
      if (rc == 0) rc = drgacopy(&w, n);
    }
    if (rc != 0) break;
    n = static_cast<int64_t>(offs[i]) + lens[i] - 1 - w.written;
    if (n <= 0) continue;
    if (!w.inside) {
      rc = tag(open);
      w.inside = true;
    }
    if (rc == 0) rc = drgacopy(&w, n);
  }
  if (rc == 0 && w.inside) rc = tag(close);
  if (rc == 0) rc = drgaput(&w, w.buf + w.start, w.end - w.start);
  while (rc == 0) {
    int32_t got = 0;
    int r = ops->read(fil, w.buf, drgawin::SIZE, &got);
    // A read that brings nothing ends the text as well: asking again would
    // ask forever.
    if (r == 2 || (r == 0 && got == 0)) return 0;
    if (r != 0 || got < 0 || got > drgawin::SIZE) break;
    rc = drgaput(&w, w.buf, static_cast<size_t>(got));
  }
  druetrc();
  return 1;
}
