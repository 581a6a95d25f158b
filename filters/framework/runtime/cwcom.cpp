// The intermediate record format COM: the primitives that write record
// marks, codes and fields to the current output stream, and the field
// readers that parse them back from the current input stream.
#include "filters/framework/runtime/cv.h"
#include "filters/framework/runtime/cvint.h"

#include "converters/runtime/comcodes.h"

#include <cstring>

namespace {

int put(cvrun* run, int byte) { return cvsputc(run, run->out, byte); }

int get(cvrun* run) { return cvsgetc(run, run->in); }

void unget(cvrun* run, int byte) { cvsungetc(run, run->in, byte); }

// A record mark or a field goes out in one piece: straight into the page
// when it all fits there, else a byte at a time. The result of the last
// byte, as when each byte went on its own.
int putn(cvrun* run, const unsigned char* b, int n) {
  int h = run->out;
  cvpstream* s = h >= 0 && h < CV_NSTREAMS ? run->streams[h] : nullptr;
  if (s && s->limit - s->cur >= n) {
    std::memcpy(s->page + s->cur, b, static_cast<size_t>(n));
    s->cur += n;
    s->dirty = 1;
    if (s->cur > s->end) s->end = s->lastbytes = s->cur;
    return 0;
  }
  int r = 0;
  for (int i = 0; i < n; i++) r = put(run, b[i]);
  return r;
}

// Room for a field: a sign, ten digits and the US that ends it.
constexpr int kfield = 12;

}  // namespace

// Every field of every record comes through here: the count first, then two
// digits a step from a table, from the right.
int cwfmtdigits(unsigned char* out, uint32_t v) {
  static constexpr char kpairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  int k;
  if (v < 100) {
    k = v < 10 ? 1 : 2;
  } else if (v < 10000) {
    k = v < 1000 ? 3 : 4;
  } else {
    k = 5;
    for (uint32_t p = 100000; k < 10 && v >= p; p *= 10) k++;
  }
  int i = k;
  while (v >= 100) {
    uint32_t r = 2 * (v % 100);
    v /= 100;
    out[--i] = static_cast<unsigned char>(kpairs[r + 1]);
    out[--i] = static_cast<unsigned char>(kpairs[r]);
  }
  if (v >= 10) {
    out[1] = static_cast<unsigned char>(kpairs[2 * v + 1]);
    out[0] = static_cast<unsigned char>(kpairs[2 * v]);
  } else {
    out[0] = static_cast<unsigned char>('0' + v);
  }
  return k;
}

namespace {

int fmthex(unsigned char* out, uint32_t v, int n) {
  int k = 0;
  for (int sh = 4 * (n - 1); sh >= 0; sh -= 4) out[k++] = static_cast<unsigned char>(cwhexdigit(v >> sh));
  return k;
}

int digits(cvrun* run, uint32_t v) {
  unsigned char b[kfield];
  int n = cwfmtdigits(b, v);
  putn(run, b, n);
  return n;
}

int hexdigits(cvrun* run, uint32_t v, int n) {
  unsigned char b[kfield];
  putn(run, b, fmthex(b, v, n));
  return 0;
}

// A field into out: a sign when negative, the digits of the magnitude
// (under the mask), US; its length, at most kfield.
int fmtsigned(unsigned char* out, int32_t value, uint32_t mask) {
  int n = 0;
  uint32_t m = static_cast<uint32_t>(value);
  if (value < 0) {
    out[n++] = '-';
    m = 0u - m;
  }
  n += cwfmtdigits(out + n, m & mask);
  out[n++] = COM_US;
  return n;
}

int signedfield(cvrun* run, int32_t value, uint32_t mask) {
  unsigned char b[kfield];
  return putn(run, b, fmtsigned(b, value, mask)) < 0 ? -1 : 0;
}

int unsignedfield(cvrun* run, uint32_t value) {
  unsigned char b[kfield];
  int n = cwfmtdigits(b, value);
  b[n++] = COM_US;
  return putn(run, b, n) < 0 ? -1 : 0;
}

int hexfield(cvrun* run, uint32_t value, int digits) {
  unsigned char b[kfield];
  int n = fmthex(b, value, digits);
  b[n++] = COM_US;
  return putn(run, b, n) < 0 ? -1 : 0;
}

// ESC GS and the three code characters into out; their number.
int fmtmark(unsigned char* out, int code) {
  char t[4];
  comcodeunpack(code, t);
  out[0] = COM_ESC;
  out[1] = COM_GS;
  for (int i = 0; i < 3; i++) out[2 + i] = static_cast<unsigned char>(t[i]);
  return 5;
}

// The decimal readers share one loop; what they answer at RS and at the end
// of the input differs (see the table of the format). The value grows modulo
// 2^32, like the 32-bit field it reads.
struct decread {
  uint32_t v = 0;
  bool neg = false, digits = false;
  int stop = 0;  // US, RS or -1
};

decread readdec(cvrun* run, bool sign) {
  decread d;
  if (sign) {
    int c = get(run);
    if (c == '-')
      d.neg = true;
    else if (c != -1)
      unget(run, c);
  }
  for (;;) {
    int c = get(run);
    if (c == COM_US || c == COM_RS || c == -1) {
      if (c == COM_RS) unget(run, COM_RS);
      d.stop = c;
      return d;
    }
    if (c >= '0' && c <= '9') {
      d.v = d.v * 10u + static_cast<uint32_t>(c - '0');
      d.digits = true;
    }
  }
}

int value(const decread& d) {
  int v = static_cast<int>(d.v);
  return d.neg ? static_cast<int>(0u - d.v) : v;
}

}  // namespace

int cwhexdigit(unsigned v) {
  v &= 15;
  return static_cast<int>(v < 10 ? '0' + v : 'A' + v - 10);
}

int cwcodepack(const char* three) { return comcodepack(three); }

void cwcodeunpack(int code, char* out) { comcodeunpack(code, out); }

int cwrecbeg(cvrun* run, int code) {
  unsigned char b[5];
  putn(run, b, fmtmark(b, code));
  return 0;
}

int cwrecend(cvrun* run) { return put(run, COM_RS) < 0 ? -1 : 0; }

int cwrecone(cvrun* run, int code) {
  cwrecbeg(run, code);
  return cwrecend(run);
}

int cwdecrecv(cvrun* run, int code, const int* fields, int n) {
  // Most records have a few fields: they go out in one piece.
  constexpr int kfields = 16;
  if (n > kfields) {
    cwrecbeg(run, code);
    for (int i = 0; i < n; i++) cwparint(run, fields[i]);
    return cwrecend(run);
  }
  unsigned char b[5 + kfields * kfield + 1];
  int k = fmtmark(b, code);
  for (int i = 0; i < n; i++) k += fmtsigned(b + k, fields[i], 0xFFFF);
  b[k++] = COM_RS;
  return putn(run, b, k) < 0 ? -1 : 0;
}

int cwdigits(cvrun* run, unsigned v) { return digits(run, v & 0xFFFF); }

// The sign comes from the whole value, the digits from the low 16 bits of
// its magnitude: the field's range is that of a 16-bit number.
int cwparint(cvrun* run, int value) { return signedfield(run, value, 0xFFFF); }

int cwparuint(cvrun* run, unsigned value) { return unsignedfield(run, value & 0xFFFF); }

int cwparlong(cvrun* run, int32_t value) { return signedfield(run, value, 0xFFFFFFFF); }

int cwparulong(cvrun* run, uint32_t value) { return unsignedfield(run, value); }

int cwparpos(cvrun* run, int value) {
  // Any negative value means "no position", written as the letter A.
  if (value < 0) {
    const unsigned char b[] = {'A', COM_US};
    return putn(run, b, 2) < 0 ? -1 : 0;
  }
  return unsignedfield(run, static_cast<unsigned>(value) & 0xFFFF);
}

int cwparhex2(cvrun* run, unsigned value) { return hexfield(run, value, 2); }

int cwparhex4(cvrun* run, unsigned value) { return hexfield(run, value, 4); }

int cwparhex8(cvrun* run, uint32_t value) { return hexfield(run, value, 8); }

int cwhex2(cvrun* run, unsigned value) { return hexdigits(run, value, 2); }
int cwhex4(cvrun* run, unsigned value) { return hexdigits(run, value, 4); }
int cwhex8(cvrun* run, uint32_t value) { return hexdigits(run, value, 8); }

int cwgethex(cvrun* run) {
  uint32_t v = 0;
  for (;;) {
    int c = get(run);
    if (c == COM_US) return static_cast<int>(v);
    if (c == COM_RS || c == -1) {
      if (c == COM_RS) unget(run, COM_RS);
      return static_cast<int>(v) > 0 ? static_cast<int>(v) : -1;
    }
    int d = cvhexval(c);
    if (d >= 0) v = v * 16u + static_cast<uint32_t>(d);
  }
}

int cwgethex2(cvrun* run) {
  int v = 0;
  bool any = false;
  for (int i = 0; i < 2; i++) {
    int c = get(run);
    if (c == -1) return -1;
    if (c == COM_US) return any ? v : -1;
    if (c == COM_RS) {
      unget(run, COM_RS);
      return any ? v : -1;
    }
    any = true;
    int d = cvhexval(c);
    if (d >= 0) v = v * 16 + d;
  }
  return v;
}

int cwgetint(cvrun* run) {
  decread d = readdec(run, true);
  if (d.stop == COM_US) return value(d);
  if (d.stop == COM_RS) return d.digits ? value(d) : -1;
  return static_cast<int>(d.v) <= 0 ? -1 : value(d);
}

int cwgetuint(cvrun* run) {
  decread d = readdec(run, false);
  if (d.stop == COM_US) return value(d);
  if (d.stop == COM_RS) return d.digits ? value(d) : -1;
  return static_cast<int>(d.v) <= 0 ? -1 : value(d);
}

int cwgetint2(cvrun* run) {
  decread d = readdec(run, true);
  if (d.stop == COM_US) return value(d);
  return static_cast<int>(d.v) <= 0 ? -1 : value(d);
}

int cwgetuint2(cvrun* run) {
  decread d = readdec(run, false);
  if (d.stop == COM_US) return value(d);
  return d.v == 0 ? -1 : value(d);
}

int cwskiprec(cvrun* run) {
  for (int depth = 1, c; (c = get(run)) != -1;) {
    if (c == COM_ESC) depth++;
    if (c == COM_RS && --depth == 0) break;
  }
  return 0;
}

int cwskiptors(cvrun* run) {
  for (int c; (c = get(run)) != -1 && c != COM_RS;) {
  }
  return 0;
}
