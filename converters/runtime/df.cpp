// Reading compound documents: header and FAT list, directory search by name,
// and stream reads through the sectors of a stream's FAT chain or, for a
// small stream, its mini-FAT chain, each chain mapped once a document.
// Documents come from outside: every sector number is checked against the
// file's length and every chain walk is bounded, so damage ends in a status.
#include "converters/runtime/df.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kfree = -1;  // free or absent entry
constexpr int kwindow = 20480; // the document's virtual-file window

uint32_t le32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reports a failure through the callback (which normally ends the run) and
// gives the failure value when the callback returns or there is none.
template <class T>
T fail(cxstate *st, dferrcb_t cb, int status, T value) {
  if (cb) cb(st, status);
  return value;
}

dfslot *slotat(cxstate *st, int slot) {
  if (slot < 0 || slot >= DF_NSLOTS) return nullptr;
  return st->mn->dfslots[slot];
}

// The open document in slot, or null.
dfslot *openslot(cxstate *st, int slot) {
  dfslot *d = slotat(st, slot);
  return (d && d->inuse) ? d : nullptr;
}

// The callback to report a bad slot through: the slot's own when it has one.
dferrcb_t slotcb(cxstate *st, int slot) {
  dfslot *d = slotat(st, slot);
  return d ? d->errcb : nullptr;
}

dfstream *openstream(dfslot *d, int stream) {
  if (!d || stream < 0 || stream >= DF_NSTREAMS || !d->streams[stream].inuse) return nullptr;
  return &d->streams[stream];
}

// Reads n bytes of the document at off; the count read, short at its end.
int32_t rawread(cxstate *st, dfslot *d, int64_t off, void *buf, int32_t n) {
  int32_t size = bfsize(st, d->vfile);
  if (off < 0 || off >= size || n <= 0) return 0;
  if (off + n > size) n = static_cast<int32_t>(size - off);
  if (bfseek(st, d->vfile, static_cast<int32_t>(off)) != off) return 0;
  int32_t got = bfread(st, d->vfile, buf, n);
  return got < 0 ? 0 : got;
}

bool validsector(const dfslot *d, int64_t s) { return s >= 0 && s < d->nsectors; }

// A sector a stream's chain may pass through: one the file holds, or one
// the allocation table gives the document though a cut left it out of the
// file (its bytes read as zeros).
bool chainsector(const dfslot *d, int64_t s) {
  int64_t reach = int64_t{128} * d->hdr.nfat;
  return s >= 0 && s < std::max<int64_t>(d->nsectors, reach);
}

// The most sectors a chain may pass: one that does not loop passes each
// sector once, and each needs its entry in a FAT sector the file holds,
// 128 a sector. A chain walk is so bounded by the file's size, however
// many FAT sectors the header claims or the FAT list names again.
int64_t chainmax(const dfslot *d) { return std::max<int64_t>(d->nsectors, int64_t{128} * d->fatheld); }

int64_t sectoroff(int64_t s) { return DF_SECTOR + DF_SECTOR * s; }

// Reads the 32-bit value at off; false when the document ends before it.
bool read32(cxstate *st, dfslot *d, int64_t off, int32_t *v) {
  unsigned char b[4];
  if (rawread(st, d, off, b, 4) != 4) return false;
  *v = static_cast<int32_t>(le32(b));
  return true;
}

// The next sector of s's chain: the FAT entry for s, or -1 when the header
// is not loaded, s lies beyond the FAT list, or the document is cut short.
// Each is a step of a walk over the document's tables (cxstep).
int32_t dffatnext(cxstate *st, dfslot *d, int32_t s) {
  cxstep(st);
  if (!d->hdr.loaded || s < 0) return kfree;
  int32_t idx = s / 128;
  if (idx >= d->hdr.nfat) return kfree;
  int32_t fs = d->hdr.fat[idx];
  if (!validsector(d, fs)) return kfree;
  if (d->fatcached != idx) {
    // Whole FAT sectors are kept one at a time: a sequential walk then
    // reads each FAT sector once rather than once per entry.
    unsigned char b[DF_SECTOR];
    int32_t got = rawread(st, d, sectoroff(fs), b, DF_SECTOR);
    std::memset(b + got, 0xFF, DF_SECTOR - got);
    for (int i = 0; i < DF_SECTOR / 4; ++i) d->fatcache[i] = le32(b + 4 * i);
    d->fatcached = idx;
  }
  return static_cast<int32_t>(d->fatcache[s % 128]);
}

// Appends v to the array *a of *n values (room for *cap), which doubles
// when full; false when there is no memory for it.
bool append(cxstate *st, int32_t **a, int32_t *n, int32_t *cap, int32_t v) {
  if (*n == *cap) {
    int32_t more = *cap ? 2 * *cap : 64;
    auto *b = static_cast<int32_t *>(cxalloc(st, sizeof(int32_t) * static_cast<size_t>(more)));
    if (!b) return false;
    if (*n) std::memcpy(b, *a, sizeof(int32_t) * static_cast<size_t>(*n));
    if (*a) cxfree(st, *a);
    *a = b;
    *cap = more;
  }
  (*a)[(*n)++] = v;
  return true;
}

// The sectors of a chain from s in order, as far as it passes sectors the
// document may have (chainsector) and at most most of them, into *out
// (null when none). A chain cannot be longer than the document has
// sectors, so a loop ends too. The count, or -1 when there is no memory.
int32_t chainmap(cxstate *st, dfslot *d, int32_t s, int64_t most, int32_t **out) {
  int32_t n = 0, cap = 0;
  *out = nullptr;
  most = std::min(most, chainmax(d) + 1);
  for (; n < most && chainsector(d, s); s = dffatnext(st, d, s))
    if (!append(st, out, &n, &cap, s)) return -1;
  return n;
}

// Loads the header: FAT sector count, mini-FAT fields and the FAT list:
// 109 sectors from the header, then 127 from each sector of the extension
// chain, which ends where the list is full, at a sector the file does not
// hold, or at one it met before (a chain that loops). False when it is no
// document or there is no memory for the list.
bool dfhdrload(cxstate *st, dfslot *d) {
  if (d->hdr.loaded) return false;
  unsigned char h[DF_SECTOR];
  if (rawread(st, d, 0, h, DF_SECTOR) != DF_SECTOR) return false;
  d->hdr.fatcount = static_cast<int32_t>(le32(h + 44));
  d->hdr.minifat = static_cast<int32_t>(le32(h + 60));
  d->hdr.minifatcount = static_cast<int32_t>(le32(h + 64));
  if (d->hdr.fatcount <= 0) return false;
  int32_t nfat = std::min(d->hdr.fatcount, std::max(DF_NFATHEAD + 128, d->nsectors));
  d->hdr.fat = static_cast<int32_t *>(cxalloc(st, sizeof(int32_t) * static_cast<size_t>(nfat)));
  auto *held = static_cast<int32_t *>(cxalloc(st, sizeof(int32_t) * static_cast<size_t>(nfat)));
  // The extension sectors met, a bit each.
  auto *met = static_cast<unsigned char *>(cxalloc(st, static_cast<size_t>(d->nsectors) / 8 + 1));
  if (!d->hdr.fat || !held || !met) {
    if (held) cxfree(st, held);
    if (met) cxfree(st, met);
    return false;
  }
  std::memset(met, 0, static_cast<size_t>(d->nsectors) / 8 + 1);
  d->hdr.nfat = nfat;
  for (int32_t i = 0; i < nfat; ++i) d->hdr.fat[i] = i < DF_NFATHEAD ? static_cast<int32_t>(le32(h + 76 + 4 * i)) : kfree;
  uint32_t ext = le32(h + 68);
  for (int32_t at = DF_NFATHEAD; at < nfat && ext >= 1 && ext <= 0x7FFFFFFE && validsector(d, ext) &&
                                 !(met[ext / 8] & 1 << (ext % 8));
       at += 127) {
    met[ext / 8] |= static_cast<unsigned char>(1 << (ext % 8));
    unsigned char e[DF_SECTOR];
    if (rawread(st, d, sectoroff(ext), e, DF_SECTOR) != DF_SECTOR) break;
    for (int i = 0; i < 127 && at + i < nfat; ++i) d->hdr.fat[at + i] = static_cast<int32_t>(le32(e + 4 * i));
    ext = le32(e + 4 * 127);
  }
  cxfree(st, met);
  int n = 0;
  for (int32_t i = 0; i < nfat; ++i)
    if (validsector(d, d->hdr.fat[i])) held[n++] = d->hdr.fat[i];
  std::sort(held, held + n);
  d->fatheld = static_cast<int32_t>(std::unique(held, held + n) - held);
  cxfree(st, held);
  d->hdr.loaded = 1;
  d->hdr.mode = 1;
  return true;
}

// The entry name's characters against the wanted name's bytes, up to and
// including the entry's terminating 0; exact and case-sensitive.
bool dfnamecmp(const unsigned char *entry, const char *name) {
  for (int i = 0; i < 32; ++i) {
    uint32_t c = entry[2 * i] | (entry[2 * i + 1] << 8);
    if (c != static_cast<unsigned char>(name[i])) return false;
    if (c == 0) return true;
  }
  return false;
}

// Finds the directory entry of a name; its file offset, or -1.
int64_t dffind(cxstate *st, dfslot *d, const char *name) {
  if (!name || !*name) return -1;
  int32_t s = d->dirstart;
  // A directory sector a cut left out of the file names nothing; the
  // walk goes on to those after it.
  for (int64_t steps = 0; chainsector(d, s) && steps <= chainmax(d); ++steps) {
    unsigned char sec[DF_SECTOR];
    int32_t got = rawread(st, d, sectoroff(s), sec, DF_SECTOR);
    for (int e = 0; e + 128 <= got; e += 128)
      if (dfnamecmp(sec + e, name)) return sectoroff(s) + e;
    s = dffatnext(st, d, s);
  }
  return -1;
}

// Maps, once a document, the chains that place mini sectors: the mini
// FAT's sectors and the mini stream's (the root entry's chain); false when
// there is no memory for them.
bool minimaps(cxstate *st, dfslot *d) {
  if (d->minimapped) return true;
  int32_t root;
  d->nminifat = chainmap(st, d, d->hdr.minifat, INT64_MAX, &d->minifat);
  d->nroot = 0;
  if (validsector(d, d->dirstart) && read32(st, d, sectoroff(d->dirstart) + 116, &root))
    d->nroot = chainmap(st, d, root, INT64_MAX, &d->root);
  if (d->nminifat < 0 || d->nroot < 0) return false;
  d->minimapped = 1;
  return true;
}

// The next mini sector of m's chain in the mini FAT, or -1.
int32_t dfminifatnext(cxstate *st, dfslot *d, int32_t m) {
  cxstep(st);
  int32_t v;
  if (m < 0 || m / 128 >= d->nminifat || !read32(st, d, sectoroff(d->minifat[m / 128]) + 4 * (m % 128), &v))
    return kfree;
  return v;
}

// The file offset of mini sector m inside the mini stream, or -1.
int64_t dfminiloc(const dfslot *d, int32_t m) {
  if (m < 0 || m / 8 >= d->nroot) return -1;
  return sectoroff(d->root[m / 8]) + DF_MINISECTOR * (m % 8);
}

// Fills a map with the sectors of its stream that the document still holds
// and the bytes they give. A regular stream's chain is followed as far as
// the allocation table gives it, through sectors a cut left out of the
// file as well: the stream ends with the last byte the file holds, and a
// sector missing before that (a cut file's sectors are not in stream
// order) reads as zeros, so that what lies after it is kept; *hole says
// there is one. A small stream's chain is followed until it leaves the
// file or reaches a sector the file holds only part of, and gives no more;
// its map holds the mini sectors' file offsets. False when there is no
// memory for the map.
bool mapsectors(cxstate *st, dfslot *d, dfmap *m, bool *hole) {
  *hole = false;
  int32_t fsize = bfsize(st, d->vfile);
  int32_t size = m->declared;
  if (!m->mini) {
    int32_t n = chainmap(st, d, m->start, (int64_t{size} + DF_SECTOR - 1) / DF_SECTOR, &m->at);
    if (n < 0) return false;
    int64_t last = 0, have = 0;
    for (int32_t i = 0; i < n; ++i) {
      int64_t at = sectoroff(m->at[i]), pos = int64_t{DF_SECTOR} * i;
      if (at < fsize) {
        int64_t h = std::min<int64_t>({DF_SECTOR, size - pos, fsize - at});
        have += h;
        last = pos + h;
      }
    }
    m->count = n;
    m->size = static_cast<int32_t>(last);
    *hole = have < last;
    return true;
  }
  if (!minimaps(st, d)) return false;
  int32_t n = 0, cap = 0, got = 0;
  int64_t limit = static_cast<int64_t>(d->nsectors) * 8;
  for (int32_t s = m->start, steps = 0; got < size && steps <= limit; ++steps) {
    int64_t at = dfminiloc(d, s);
    if (at < 0 || at >= fsize) break;
    if (!append(st, &m->at, &n, &cap, static_cast<int32_t>(at))) return false;
    int64_t k = std::min<int64_t>({DF_MINISECTOR, size - got, fsize - at});
    got += static_cast<int32_t>(k);
    if (k < DF_MINISECTOR && got < size) break;
    s = dfminifatnext(st, d, s);
  }
  m->count = n;
  m->size = got;
  return true;
}

void dropmap(cxstate *st, dfmap *m) {
  if (m->name) cxfree(st, m->name);
  if (m->at) cxfree(st, m->at);
  *m = dfmap{};
}

// Whether the FAT gives the document a sector the file does not hold whole:
// a document cut short, whose streams may have lost their ends.
bool cutshort(cxstate *st, dfslot *d) {
  int32_t fsize = bfsize(st, d->vfile);
  for (int32_t idx = 0; idx < d->hdr.nfat; ++idx) {
    int32_t fs = d->hdr.fat[idx];
    if (fs < 0) continue;
    if (!validsector(d, fs) || sectoroff(fs) + DF_SECTOR > fsize) return true;
    unsigned char b[DF_SECTOR];
    if (rawread(st, d, sectoroff(fs), b, DF_SECTOR) != DF_SECTOR) return true;
    for (int i = DF_SECTOR / 4 - 1; i >= 0; --i)
      if (le32(b + 4 * i) != 0xFFFFFFFF) {
        if (sectoroff(int64_t{idx} * 128 + i) + DF_SECTOR > fsize) return true;
        break;
      }
  }
  return false;
}

// The map of a stream by name, made at its first open: its index, or -1
// when the document has no such stream (or no memory for its map, which
// is reported).
int dfmapof(cxstate *st, dfslot *d, const char *name) {
  if (!name) return -1;
  // A stream is small by its size in the directory, and read through the
  // mini stream only while the run says small streams are kept there.
  auto small = [&](int32_t declared) { return declared < DF_MINICUTOFF && st->fb->ministream == 1 ? 1 : 0; };
  for (int i = 0; i < DF_NMAPS; ++i)
    if (d->maps[i].name && std::strcmp(d->maps[i].name, name) == 0 && d->maps[i].mini == small(d->maps[i].declared))
      return i;
  int m = -1;
  int64_t off = dffind(st, d, name);
  if (off < 0) return -1;
  unsigned char e[128];
  if (rawread(st, d, off, e, 128) != 128) return -1;
  int32_t size = static_cast<int32_t>(le32(e + 120));
  if (size < 0) return -1;  // no stream this reader can hold
  // A free map, or else one no open stream reads: a document has fewer
  // open streams than maps while it opens one more.
  for (int i = 0; i < DF_NMAPS && m < 0; ++i)
    if (!d->maps[i].name) m = i;
  for (int k = 0; k < DF_NMAPS && m < 0; ++k) {
    int i = (d->nextmap + k) % DF_NMAPS;
    bool used = false;
    for (const dfstream &t : d->streams) used = used || (t.inuse && t.map == i);
    if (!used) m = i;
  }
  if (m < 0) return -1;
  d->nextmap = (m + 1) % DF_NMAPS;
  dfmap &p = d->maps[m];
  dropmap(st, &p);
  size_t len = std::strlen(name);
  p.name = static_cast<char *>(cxalloc(st, len + 1));
  bool hole = false;
  if (p.name) {
    std::memcpy(p.name, name, len + 1);
    for (int i = 0; i < 32; ++i) p.ename[i] = e[2 * i] | (e[2 * i + 1] << 8);
    p.entryoff = static_cast<int32_t>(off);
    p.start = static_cast<int32_t>(le32(e + 116));
    p.declared = size;
    // The size in the directory says where the stream lies, also once a
    // cut has left less of it: a stream whose chain runs out of a cut
    // document holds what is left.
    p.mini = small(size);
  }
  if (!p.name || !mapsectors(st, d, &p, &hole)) {
    dropmap(st, &p);
    return fail(st, d->errcb, CX_NOMEM, -1);
  }
  if (hole || p.size < size) d->cut = 1;
  return m;
}

// Opens the entry of a name into a stream entry; false when it is missing.
bool dfentopen(cxstate *st, dfslot *d, dfstream *t, const char *name) {
  int m = dfmapof(st, d, name);
  if (m < 0) return false;
  const dfmap &p = d->maps[m];
  std::memcpy(t->name, p.ename, sizeof t->name);
  t->start = p.start;
  t->size = p.size;
  t->entryoff = p.entryoff;
  t->mini = p.mini;
  t->map = m;
  return true;
}

// Reads n bytes from the stream's position through its mapped sectors, or
// mini sectors when it is small.
int32_t mapread(cxstate *st, dfslot *d, dfstream *t, unsigned char *out, int32_t n) {
  const dfmap &p = d->maps[t->map];
  int32_t unit = t->mini ? DF_MINISECTOR : DF_SECTOR;
  int32_t done = 0;
  while (done < n && t->pos / unit < p.count) {
    int64_t at = t->mini ? p.at[t->pos / unit] : sectoroff(p.at[t->pos / unit]);
    int32_t in = t->pos % unit;
    int32_t k = std::min(unit - in, n - done);
    int32_t got = rawread(st, d, at + in, out + done, k);
    // A sector cut short still serves the bytes it holds, and one a cut
    // left out of the file reads as zeros (the stream's size ends it at the
    // last byte the file holds).
    if (!t->mini && got < k && at + in + k > bfsize(st, d->vfile)) {
      std::memset(out + done + got, 0, static_cast<size_t>(k - got));
      got = k;
    }
    done += got;
    t->pos += got;
    if (got < k) break;
  }
  return done;
}

void releasepath(cxstate *st, dfslot *d) {
  if (d->path) cxfree(st, d->path);
  d->path = nullptr;
}

} // namespace

int dfopen(cxstate *st, const char *path, int mode, void *cookie, dferrcb_t errcb, const dfio *io) {
  cxmain *mn = st->mn;
  if (st->io->dffirst) {
    for (int i = 0; i < DF_NSLOTS; ++i) {
      if (!mn->dfslots[i]) mn->dfslots[i] = static_cast<dfslot *>(cxalloc(st, sizeof(dfslot)));
      if (!mn->dfslots[i]) return fail(st, errcb, CX_NOMEM, -1);
      std::memset(mn->dfslots[i], 0, sizeof(dfslot));
    }
    st->io->dffirst = 0;
  }
  int slot = -1;
  for (int i = 0; i < DF_NSLOTS && slot < 0; ++i)
    if (mn->dfslots[i] && !mn->dfslots[i]->inuse) slot = i;
  if (slot < 0 || !path || mode != 1) return fail(st, errcb, CX_WARN, -1);
  dfslot *d = mn->dfslots[slot];
  std::memset(d, 0, sizeof *d);
  d->errcb = errcb;
  d->fatcached = -1;
  size_t plen = std::strlen(path);
  d->path = static_cast<char *>(cxalloc(st, plen + 1));
  if (!d->path) return fail(st, errcb, CX_NOMEM, -1);
  std::memcpy(d->path, path, plen + 1);
  d->vfile = io ? bfopen(st, d->path, kwindow, 1, io->open, io->close, io->read, nullptr, io->seek, io->exists)
               : bfopen(st, d->path, kwindow, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (d->vfile < 0) {
    releasepath(st, d);
    return fail(st, errcb, CX_WARN, -1);
  }
  int32_t size = bfsize(st, d->vfile);
  d->nsectors = size > DF_SECTOR ? (size - DF_SECTOR + DF_SECTOR - 1) / DF_SECTOR : 0;
  static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char head[8];
  bool ok = rawread(st, d, 0, head, 8) == 8 && std::memcmp(head, sig, 4) == 0 &&
            std::memcmp(head + 4, sig + 4, 4) == 0 && dfhdrload(st, d);
  int32_t dir = kfree;
  if (!ok || !read32(st, d, 48, &dir)) {
    bfclose(st, d->vfile);
    releasepath(st, d);
    if (d->hdr.fat) cxfree(st, d->hdr.fat);
    std::memset(d, 0, sizeof *d);
    return fail(st, errcb, CX_NOTFMT, -1);
  }
  d->dirstart = dir;
  d->mode = mode;
  d->cookie = cookie;
  d->inuse = 1;
  d->cut = cutshort(st, d) ? 1 : 0;
  return slot;
}

int dfdocclose(cxstate *st, int slot) {
  dfslot *d = openslot(st, slot);
  if (!d) return fail(st, slotcb(st, slot), CX_WARN, 0);
  for (dfstream &t : d->streams) t.inuse = 0;
  for (dfmap &m : d->maps) dropmap(st, &m);
  if (d->minifat) cxfree(st, d->minifat);
  if (d->root) cxfree(st, d->root);
  if (d->hdr.fat) cxfree(st, d->hdr.fat);
  d->hdr.loaded = 0;
  int f = d->vfile;
  char *path = d->path;
  dferrcb_t cb = d->errcb;
  std::memset(d, 0, sizeof *d);
  d->errcb = cb;
  bfclose(st, f);
  cxfree(st, path);
  return 0;
}

int dfstmopen(cxstate *st, int slot, const char *name, int mode, int share) {
  dfslot *d = openslot(st, slot);
  if (!d) return fail(st, slotcb(st, slot), CX_WARN, -1);
  int free = -1;
  for (int i = 0; i < DF_NSTREAMS && free < 0; ++i)
    if (!d->streams[i].inuse) free = i;
  // Only existing streams open: a document is never written here.
  if (free < 0 || mode < 1 || mode > 3) return fail(st, d->errcb, CX_WARN, -1);
  dfstream t{};
  if (!dfentopen(st, d, &t, name)) return fail(st, d->errcb, CX_WARN, -1);
  t.mode = mode;
  t.share = share;
  t.pos = 0;
  t.inuse = 1;
  d->streams[free] = t;
  return free;
}

int32_t dfstmread(cxstate *st, int slot, int stream, void *buf, int32_t n) {
  dfslot *d = openslot(st, slot);
  dfstream *t = openstream(d, stream);
  if (!t || !buf) return fail(st, slotcb(st, slot), CX_WARN, 0);
  if (n <= 0 || t->pos >= t->size) return 0;
  if (n > t->size - t->pos) n = t->size - t->pos;
  return mapread(st, d, t, static_cast<unsigned char *>(buf), n);
}

int32_t dfstmwrite(cxstate *st, int slot, int stream, const void *data, int32_t n) {
  return fail(st, slotcb(st, slot), CX_WARN, -1);
}

int32_t dfstmseek(cxstate *st, int slot, int stream, int32_t offset, int origin) {
  dfslot *d = openslot(st, slot);
  dfstream *t = openstream(d, stream);
  if (!t) return fail(st, slotcb(st, slot), CX_WARN, -1);
  int64_t to;
  switch (origin) {
  case 0: to = offset; break;
  case 1: to = static_cast<int64_t>(t->pos) + offset; break;
  case 2: to = static_cast<int64_t>(t->size) + offset; break;
  default: return fail(st, d->errcb, CX_WARN, -1);
  }
  if (to < 0 || to > t->size) return fail(st, d->errcb, CX_WARN, -1);
  t->pos = static_cast<int32_t>(to);
  return t->pos;
}

int32_t dfstmsize(cxstate *st, int slot, int stream) {
  dfstream *t = openstream(openslot(st, slot), stream);
  return t ? t->size : fail(st, slotcb(st, slot), CX_WARN, -1);
}

int32_t dfstmtell(cxstate *st, int slot, int stream) {
  dfstream *t = openstream(openslot(st, slot), stream);
  return t ? t->pos : fail(st, slotcb(st, slot), CX_WARN, -1);
}

int32_t dfstmsetpos(cxstate *st, int slot, int stream, int32_t pos) {
  dfstream *t = openstream(openslot(st, slot), stream);
  if (!t) return fail(st, slotcb(st, slot), CX_WARN, -1);
  if (pos < 0 || pos > t->size) return -1;
  t->pos = pos;
  return pos;
}

int dfstmclose(cxstate *st, int slot, int stream) {
  dfstream *t = openstream(openslot(st, slot), stream);
  if (!t) return fail(st, slotcb(st, slot), CX_WARN, 0);
  *t = dfstream{};
  return 0;
}
