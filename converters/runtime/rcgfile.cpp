// Detection with the whole file at hand. The first 4096 bytes are named as
// the pipeline names them; the directory of a compound document, though,
// often lies further on (and is what names it), and its "WordDocument"
// stream may be of a version no converter here reads. Both are read from
// the file itself through the compound-document reader of a small run.
#include <cstdio>
#include <cstring>

#include "converters/runtime/cx.h"
#include "converters/runtime/df.h"
#include "converters/runtime/rcg.h"

namespace {

const unsigned char ksig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool hasstream(cxstate *st, int slot, const char *name) {
  int s = dfstmopen(st, slot, name, 1, 1);
  if (s < 0) return false;
  dfstmclose(st, slot, s);
  return true;
}

// A "WordDocument" stream starts with its identifier and its version
// number: Word 97 and later have the identifier A5EC or a version from 193
// on. A stream too short to tell is left to the Word 6 converter, which
// refuses what it cannot read.
int wordcode(cxstate *st, int slot) {
  int s = dfstmopen(st, slot, "WordDocument", 1, 1);
  if (s < 0) return 49;
  unsigned char b[4];
  int32_t got = dfstmread(st, slot, s, b, 4);
  dfstmclose(st, slot, s);
  if (got != 4) return 49;
  int ident = b[0] | b[1] << 8, version = b[2] | b[3] << 8;
  return ident == 0xA5EC || version >= 193 ? RCG_WORD97 : 49;
}

// A document in memory read through the compound-document reader's file
// calls: one per thread, while compound reads it; a handle is a position.
struct memdoc {
  const unsigned char *data = nullptr;
  int32_t size = 0;
  int32_t pos[4] = {};
  bool used[4] = {};
};
thread_local memdoc *tmem = nullptr;

int memexists(cxstate *, const char *) { return tmem ? 0 : -1; }
int memopen(cxstate *, const char *, int mode, int) {
  if (!tmem || mode != 1) return -1;
  for (int h = 0; h < 4; ++h)
    if (!tmem->used[h]) {
      tmem->used[h] = true;
      tmem->pos[h] = 0;
      return h;
    }
  return -1;
}
bool memheld(int h) { return tmem && h >= 0 && h < 4 && tmem->used[h]; }
int memclose(cxstate *, int h) {
  if (!memheld(h)) return -1;
  tmem->used[h] = false;
  return 0;
}
int memread(cxstate *, int h, void *buf, int n) {
  if (!memheld(h) || n < 0) return -1;
  int32_t left = tmem->size - tmem->pos[h];
  int k = n < left ? n : left;
  if (k > 0) std::memcpy(buf, tmem->data + tmem->pos[h], static_cast<size_t>(k));
  tmem->pos[h] += k;
  return k;
}
int memseek(cxstate *, int h, int offset, int origin) {
  if (!memheld(h)) return -1;
  int64_t base = origin == 1 ? tmem->pos[h] : origin == 2 ? tmem->size : 0;
  int64_t to = base + offset;
  if (to < 0 || to > INT32_MAX) return -1;
  tmem->pos[h] = static_cast<int32_t>(to);
  return tmem->pos[h];
}
const dfio kmemio = {memopen, memclose, memread, memseek, memexists};

// The code a compound document's streams give, in the order of the
// recogniser's own compound tests (presentation, word processor, workbook);
// -1 when the file does not open as a compound document. With io the
// document is read through it.
int compound(const char *path, int32_t *sub, const dfio *io = nullptr) {
  cxstate *st = cxnewst(nullptr, 0, nullptr);
  if (!st) return -1;
  int code = -1;
  cxentry(st, [&]() -> int {
    if (bfinit(st, 2, nullptr) != 0) return 0;
    st->fb->ministream = 1;
    int slot = dfopen(st, path, 1, nullptr, nullptr, io);
    if (slot < 0) return 0;
    *sub = 0;
    if (hasstream(st, slot, "PP40")) {
      code = 619, *sub = 2;
    } else if (hasstream(st, slot, "PowerPoint Document")) {
      code = 619, *sub = 3;
    } else if (hasstream(st, slot, "WordDocument")) {
      code = wordcode(st, slot);
    } else if (hasstream(st, slot, "Book")) {
      code = 21, *sub = 4;
    } else {
      code = 0;
    }
    dfdocclose(st, slot);
    return 0;
  });
  cxfreest(st);
  return code;
}

}  // namespace

int rcgdetectfile(cxstate *st, const char *path, int32_t *subcode) {
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  unsigned char buf[4096];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return rcgdetecthead(st, path, buf, static_cast<int32_t>(n), subcode);
}

int rcgdetecthead(cxstate *st, const char *path, const void *head, int32_t length, int32_t *subcode) {
  const unsigned char *buf = static_cast<const unsigned char *>(head);
  size_t n = buf && length > 0 ? static_cast<size_t>(length) : 0;
  if (n > 4096) n = 4096;
  int32_t sub = 0;
  // A compound document is named by its streams alone: the first bytes'
  // name is needed only when it does not open as one.
  int code = -1;
  if (n >= sizeof ksig && std::memcmp(buf, ksig, sizeof ksig) == 0) code = compound(path, &sub);
  if (code < 0) {
    sub = 0;
    code = rcgdetect(st, buf, static_cast<int32_t>(n), 0, &sub);
  }
  if (subcode) *subcode = sub;
  return code;
}

int rcgdetectmem(cxstate *st, const void *doc, int64_t size, int32_t *subcode) {
  const unsigned char *buf = static_cast<const unsigned char *>(doc);
  if (!buf || size < 0) size = 0;
  // The reader's positions are 32 bits, as a file's are to it.
  if (size > INT32_MAX) return -1;
  int32_t n = size < 4096 ? static_cast<int32_t>(size) : 4096;
  int32_t sub = 0;
  int code = -1;
  if (n >= static_cast<int32_t>(sizeof ksig) && std::memcmp(buf, ksig, sizeof ksig) == 0) {
    memdoc m;
    m.data = buf;
    m.size = static_cast<int32_t>(size);
    memdoc *was = tmem;
    tmem = &m;
    code = compound("(memory)", &sub, &kmemio);
    tmem = was;
  }
  if (code < 0) {
    sub = 0;
    code = rcgdetect(st, buf, n, 0, &sub);
  }
  if (subcode) *subcode = sub;
  return code;
}
