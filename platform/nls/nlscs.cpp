// The character sets: their byte tables, how a character's length follows
// from its bytes, and the character-aware string operations over them.
// Trail bytes are checked so that a stray lead byte never swallows the
// quote, comma or NUL that follows it.
#include "platform/nls/nls.h"

#include <array>
#include <climits>
#include <cstring>

namespace {

using u8 = unsigned char;
using table16 = std::array<uint16_t, 256>;
using table8 = std::array<uint8_t, 256>;

constexpr bool in(u8 b, u8 lo, u8 hi) { return b >= lo && b <= hi; }

// Classes of the ASCII half, shared by every set.
constexpr uint16_t asciicls(unsigned b) {
  if (b == ' ') return NLS_SPACE;
  if (b >= 9 && b <= 13) return NLS_SPACE | NLS_CNTRL;
  if (b < 32 || b == 127) return NLS_CNTRL;
  if (b >= '0' && b <= '9') return NLS_DIGIT;
  if (b >= 'A' && b <= 'Z') return NLS_ALPHA | NLS_UPPER;
  if (b >= 'a' && b <= 'z') return NLS_ALPHA | NLS_LOWER;
  if (b < 128) return NLS_PUNCT;
  return 0;
}

// Classes of ISO 8859-1 (the upper half as well).
constexpr uint16_t latin1cls(unsigned b) {
  if (b < 128) return asciicls(b);
  if (b < 0xA0) return NLS_CNTRL;
  if (b == 0xA0) return NLS_SPACE;
  if (b == 0xAA || b == 0xB5 || b == 0xBA) return NLS_ALPHA | NLS_LOWER;
  if (b < 0xC0 || b == 0xD7 || b == 0xF7) return NLS_PUNCT;
  if (b < 0xDF) return NLS_ALPHA | NLS_UPPER;
  return NLS_ALPHA | NLS_LOWER;
}

constexpr unsigned latin1upper(unsigned b) {
  if (b >= 'a' && b <= 'z') return b - 32;
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return b - 32;
  return b;
}

// Accented Latin-1 letters and their base letters.
constexpr unsigned latin1base(unsigned b) {
  constexpr const char* upper = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUY";  // 0xC0 to 0xDD
  if (b >= 0xC0 && b <= 0xDD && b != 0xC6 && b != 0xD7) return static_cast<u8>(upper[b - 0xC0]);
  if (b >= 0xE0 && b <= 0xFD && b != 0xE6 && b != 0xF7) return static_cast<u8>(upper[b - 0xE0]) + 32;
  if (b == 0xFF) return 'y';
  return b;
}

constexpr table16 mkcls(bool latin1) {
  table16 t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = latin1 ? latin1cls(b) : asciicls(b);
  return t;
}

constexpr table8 mkupper(bool latin1) {
  table8 t{};
  for (unsigned b = 0; b < 256; ++b)
    t[b] = static_cast<u8>(latin1 ? latin1upper(b) : (b >= 'a' && b <= 'z' ? b - 32 : b));
  return t;
}

constexpr table8 mkbase(bool latin1) {
  table8 t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<u8>(latin1 ? latin1base(b) : b);
  return t;
}

// The other single-byte sets are told by the code point of each byte of
// their upper half (0 where the set has none); their classes, upper cases
// and base letters follow from the code points, within the scripts they
// hold: Latin Extended-A, Greek, Cyrillic, and the punctuation around them.
using halfmap = std::array<uint16_t, 128>;

// Letters of Latin Extended-A alternate capital and small, with the
// capitals on the even code points in three runs and on the odd ones in two.
constexpr bool extaupper(unsigned cp) {
  if (cp == 0x0178) return true;
  if (cp == 0x0138 || cp == 0x0149 || cp == 0x017F) return false;
  bool odd = cp & 1u;
  if ((cp >= 0x0139 && cp <= 0x0148) || (cp >= 0x0179 && cp <= 0x017E)) return odd;
  return !odd;
}

constexpr uint16_t ucls(unsigned cp) {
  if (cp == 0) return 0;
  if (cp < 0x100) return latin1cls(cp);
  if (cp <= 0x017F) return NLS_ALPHA | (extaupper(cp) ? NLS_UPPER : NLS_LOWER);
  if (cp == 0x0386 || (cp >= 0x0388 && cp <= 0x038F) || (cp >= 0x0391 && cp <= 0x03AB) ||
      (cp >= 0x0400 && cp <= 0x042F) || cp == 0x0490)
    return NLS_ALPHA | NLS_UPPER;
  if (cp == 0x0390 || (cp >= 0x03AC && cp <= 0x03CE) || (cp >= 0x0430 && cp <= 0x045F) ||
      cp == 0x0491)
    return NLS_ALPHA | NLS_LOWER;
  return NLS_PUNCT;  // accents standing alone, dashes, quotes, currency, No. and TM signs
}

constexpr unsigned uupper(unsigned cp) {
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  if (cp == 0xFF) return 0x0178;
  // (kra, n preceded by apostrophe and long s have no capital)
  if (cp == 0x0138 || cp == 0x0149 || cp == 0x017F) return cp;
  if (cp >= 0x0100 && cp <= 0x017F) return extaupper(cp) ? cp : cp - 1;
  if (cp == 0x03AC) return 0x0386;
  if (cp >= 0x03AD && cp <= 0x03AF) return cp - 0x25;
  if (cp == 0x03C2) return 0x03A3;  // final sigma
  if (cp >= 0x03B1 && cp <= 0x03CB) return cp - 0x20;
  if (cp == 0x03CC) return 0x038C;
  if (cp == 0x03CD || cp == 0x03CE) return cp - 0x3F;
  if (cp >= 0x0430 && cp <= 0x044F) return cp - 0x20;
  if (cp >= 0x0450 && cp <= 0x045F) return cp - 0x50;
  if (cp == 0x0491) return 0x0490;
  return cp;
}

// Base letters: Latin letters without their marks, Greek vowels without
// tonos and dialytika, Cyrillic io as ie.
constexpr unsigned ubase(unsigned cp) {
  // 0x0100 to 0x017F; '*' keeps the letter (ligatures, eng, kra, long s).
  constexpr const char* exta =
      "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKk*LlLlLlLlLlNnNnNn***OoOoOo**RrRrRrSs"
      "SsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz*";
  if (cp < 0x100) return latin1base(cp);
  if (cp <= 0x017F) return exta[cp - 0x100] == '*' ? cp : static_cast<unsigned>(exta[cp - 0x100]);
  switch (cp) {
    case 0x0386: return 0x0391;
    case 0x0388: return 0x0395;
    case 0x0389: return 0x0397;
    case 0x038A: case 0x03AA: return 0x0399;
    case 0x038C: return 0x039F;
    case 0x038E: case 0x03AB: return 0x03A5;
    case 0x038F: return 0x03A9;
    case 0x0390: case 0x03AF: case 0x03CA: return 0x03B9;
    case 0x03AC: return 0x03B1;
    case 0x03AD: return 0x03B5;
    case 0x03AE: return 0x03B7;
    case 0x03B0: case 0x03CB: case 0x03CD: return 0x03C5;
    case 0x03CC: return 0x03BF;
    case 0x03CE: return 0x03C9;
    case 0x0401: return 0x0415;
    case 0x0451: return 0x0435;
    default: return cp;
  }
}

constexpr unsigned cpof(const halfmap& h, unsigned b) { return b < 0x80 ? b : h[b - 0x80]; }

// The byte of the set that holds code point cp, or def.
constexpr unsigned byteof(const halfmap& h, unsigned cp, unsigned def) {
  if (cp == 0) return def;  // a byte that is no character maps to itself
  if (cp < 0x80) return cp;
  for (unsigned b = 0x80; b < 0x100; ++b)
    if (h[b - 0x80] == cp) return b;
  return def;
}

constexpr table16 mkhalfcls(const halfmap& h) {
  table16 t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = b < 0x80 ? asciicls(b) : ucls(h[b - 0x80]);
  return t;
}

constexpr table8 mkhalfupper(const halfmap& h) {
  table8 t{};
  for (unsigned b = 0; b < 256; ++b)
    t[b] = static_cast<u8>(b < 0x80 ? (b >= 'a' && b <= 'z' ? b - 32 : b)
                                    : byteof(h, uupper(cpof(h, b)), b));
  return t;
}

constexpr table8 mkhalfbase(const halfmap& h) {
  table8 t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<u8>(byteof(h, ubase(cpof(h, b)), b));
  return t;
}

// ISO 8859-2, Central and Eastern European Latin.
constexpr halfmap kLatin2Half = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// ISO 8859-5, Cyrillic.
constexpr halfmap kCyrillicHalf = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407,
    0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x00AD, 0x040E, 0x040F,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x2116, 0x0451, 0x0452, 0x0453, 0x0454, 0x0455, 0x0456, 0x0457,
    0x0458, 0x0459, 0x045A, 0x045B, 0x045C, 0x00A7, 0x045E, 0x045F,
};

// Windows-1251, Cyrillic with the typographic quotes and dashes of
// Russian text (0x98 is no character).
constexpr halfmap kWin1251Half = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// ISO 8859-7, Greek (0xAE, 0xD2 and 0xFF are no characters).
constexpr halfmap kGreekHalf = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x2018, 0x2019, 0x00A3, 0x20AC, 0x20AF, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x037A, 0x00AB, 0x00AC, 0x00AD, 0x0000, 0x2015,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x0385, 0x0386, 0x00B7,
    0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F,
    0x0390, 0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397,
    0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F,
    0x03A0, 0x03A1, 0x0000, 0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7,
    0x03A8, 0x03A9, 0x03AA, 0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF,
    0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF,
    0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4, 0x03C5, 0x03C6, 0x03C7,
    0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0x0000,
};

constexpr table16 kLatin2Cls = mkhalfcls(kLatin2Half);
constexpr table8 kLatin2Upper = mkhalfupper(kLatin2Half);
constexpr table8 kLatin2Base = mkhalfbase(kLatin2Half);
constexpr table16 kCyrillicCls = mkhalfcls(kCyrillicHalf);
constexpr table8 kCyrillicUpper = mkhalfupper(kCyrillicHalf);
constexpr table8 kCyrillicBase = mkhalfbase(kCyrillicHalf);
constexpr table16 kWin1251Cls = mkhalfcls(kWin1251Half);
constexpr table8 kWin1251Upper = mkhalfupper(kWin1251Half);
constexpr table8 kWin1251Base = mkhalfbase(kWin1251Half);
constexpr table16 kGreekCls = mkhalfcls(kGreekHalf);
constexpr table8 kGreekUpper = mkhalfupper(kGreekHalf);
constexpr table8 kGreekBase = mkhalfbase(kGreekHalf);

// Shift-JIS: the half-width katakana stand alone as single bytes.
constexpr table16 mksjiscls() {
  table16 t = mkcls(false);
  for (unsigned b = 0xA1; b <= 0xA5; ++b) t[b] = NLS_PUNCT;
  for (unsigned b = 0xA6; b <= 0xDF; ++b) t[b] = NLS_ALPHA;
  return t;
}

constexpr table16 kAsciiCls = mkcls(false);
constexpr table16 kLatin1Cls = mkcls(true);
constexpr table16 kSjisCls = mksjiscls();
constexpr table8 kAsciiUpper = mkupper(false);
constexpr table8 kLatin1Upper = mkupper(true);
constexpr table8 kIdentity = mkbase(false);
constexpr table8 kLatin1Base = mkbase(true);

// Widths. Each reads p[k] only for k < n.

size_t wsingle(const u8*, size_t n) { return n ? 1 : 0; }

// A lead byte in [lo, hi] followed by a trail byte the test accepts makes
// two bytes; a lead byte followed by anything else stands alone.
template <u8 lo, u8 hi, bool (*trail)(u8)>
size_t wdouble(const u8* p, size_t n) {
  if (n == 0) return 0;
  if (!in(p[0], lo, hi)) return 1;
  if (n < 2) return 0;
  return trail(p[1]) ? 2 : 1;
}

bool trailhigh(u8 b) { return in(b, 0xA1, 0xFE); }
bool trailgbk(u8 b) { return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE); }
bool trailbig5(u8 b) { return in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE); }

size_t weucjp(const u8* p, size_t n) {
  if (n == 0) return 0;
  u8 b = p[0];
  if (b == 0x8E) {  // half-width katakana
    if (n < 2) return 0;
    return in(p[1], 0xA1, 0xDF) ? 2 : 1;
  }
  if (b == 0x8F) {  // JIS X 0212
    if (n < 2) return 0;
    if (!in(p[1], 0xA1, 0xFE)) return 1;
    if (n < 3) return 0;
    return in(p[2], 0xA1, 0xFE) ? 3 : 1;
  }
  if (in(b, 0xA1, 0xFE)) {
    if (n < 2) return 0;
    return in(p[1], 0xA1, 0xFE) ? 2 : 1;
  }
  return 1;
}

// EUC-TW: 0x8E opens four bytes (plane 0xA1 to 0xB0, then a double-byte
// character of that plane); other characters take one or two bytes.
size_t weuctw(const u8* p, size_t n) {
  if (n == 0) return 0;
  u8 b = p[0];
  if (b == 0x8E) {
    if (n < 2) return 0;
    if (!in(p[1], 0xA1, 0xB0)) return 1;
    for (size_t k = 2; k < 4; ++k) {
      if (k >= n) return 0;
      if (!in(p[k], 0xA1, 0xFE)) return 1;
    }
    return 4;
  }
  if (in(b, 0xA1, 0xFE)) {
    if (n < 2) return 0;
    return in(p[1], 0xA1, 0xFE) ? 2 : 1;
  }
  return 1;
}

size_t wsjis(const u8* p, size_t n) {
  if (n == 0) return 0;
  u8 b = p[0];
  if (!in(b, 0x81, 0x9F) && !in(b, 0xE0, 0xFC)) return 1;
  if (n < 2) return 0;
  return in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFC) ? 2 : 1;
}

size_t wutf8(const u8* p, size_t n) {
  if (n == 0) return 0;
  u8 b = p[0];
  size_t len;
  u8 lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b < 0x80) return 1;
  if (in(b, 0xC2, 0xDF)) len = 2;
  else if (in(b, 0xE0, 0xEF)) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;   // no overlong forms
    if (b == 0xED) hi = 0x9F;   // no surrogates
  } else if (in(b, 0xF0, 0xF4)) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else
    return 1;
  for (size_t k = 1; k < len; ++k) {
    if (k >= n) return 0;
    u8 c = p[k];
    if (k == 1 ? !in(c, lo, hi) : !in(c, 0x80, 0xBF)) return 1;
  }
  return len;
}

// Classes of multi-byte characters: the set's ideographic space is white
// space, its row of symbols punctuation, everything else a letter (Kanji,
// Hanzi, Hangul, kana, full-width Latin). A multi-byte character is never a
// digit: the lexers take full-width digits from their own tables.
uint16_t mbrow(const u8* p, size_t len, u8 symrow, u8 spc1, u8 spc2) {
  if (len >= 2 && p[0] == spc1 && p[1] == spc2) return NLS_SPACE;
  if (p[0] == symrow && len == 2) return NLS_PUNCT;
  return NLS_ALPHA;
}

uint16_t mbeuc(const u8* p, size_t len) { return mbrow(p, len, 0xA1, 0xA1, 0xA1); }
uint16_t mbsjis(const u8* p, size_t len) { return mbrow(p, len, 0x81, 0x81, 0x40); }
uint16_t mbbig5(const u8* p, size_t len) { return mbrow(p, len, 0xA1, 0xA1, 0x40); }
uint16_t mbnone(const u8*, size_t) { return 0; }

uint32_t utf8cp(const u8* p, size_t len) {
  if (len == 2) return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  if (len == 3) return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
}

uint16_t mbutf8(const u8* p, size_t len) {
  uint32_t cp = utf8cp(p, len);
  if (cp < 0x100) return latin1cls(cp);
  if (cp == 0x3000 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
      cp == 0x2029 || cp == 0x202F || cp == 0x205F)
    return NLS_SPACE;
  if ((cp >= 0x2010 && cp <= 0x2027) || (cp >= 0x2030 && cp <= 0x205E) ||
      (cp >= 0x3001 && cp <= 0x3003) || (cp >= 0x3008 && cp <= 0x3011) ||
      (cp >= 0xFF01 && cp <= 0xFF0F))
    return NLS_PUNCT;
  return NLS_ALPHA;
}

const nlscs kSets[] = {
    {NLS_US7ASCII, "US7ASCII", "LATIN1", "ASCII", NLS_CS_SINGLE, 1, 0, kAsciiCls.data(),
     kAsciiUpper.data(), kIdentity.data(), wsingle, mbnone},
    {NLS_WE8ISO8859P1, "WE8ISO8859P1", "LATIN1", "ISO-8859-1", NLS_CS_SINGLE, 1, 0,
     kLatin1Cls.data(), kLatin1Upper.data(), kLatin1Base.data(), wsingle, mbnone},
    {NLS_EE8ISO8859P2, "EE8ISO8859P2", "LATIN2", "ISO-8859-2", NLS_CS_SINGLE, 1, 0,
     kLatin2Cls.data(), kLatin2Upper.data(), kLatin2Base.data(), wsingle, mbnone},
    {NLS_CL8ISO8859P5, "CL8ISO8859P5", "ISO_8859_5", "ISO-8859-5", NLS_CS_SINGLE, 1, 0,
     kCyrillicCls.data(), kCyrillicUpper.data(), kCyrillicBase.data(), wsingle, mbnone},
    {NLS_CL8MSWIN1251, "CL8MSWIN1251", "WIN1251", "CP1251", NLS_CS_SINGLE, 1, 0,
     kWin1251Cls.data(), kWin1251Upper.data(), kWin1251Base.data(), wsingle, mbnone},
    {NLS_EL8ISO8859P7, "EL8ISO8859P7", "ISO_8859_7", "ISO-8859-7", NLS_CS_SINGLE, 1, 0,
     kGreekCls.data(), kGreekUpper.data(), kGreekBase.data(), wsingle, mbnone},
    {NLS_JA16EUC, "JA16EUC", "EUC_JP", "EUC-JP", 0, 3, 0, kAsciiCls.data(), kAsciiUpper.data(),
     kIdentity.data(), weucjp, mbeuc},
    {NLS_JA16SJIS, "JA16SJIS", "SJIS", "CP932", 0, 2, 0, kSjisCls.data(), kAsciiUpper.data(),
     kIdentity.data(), wsjis, mbsjis},
    {NLS_KO16KSC5601, "KO16KSC5601", "EUC_KR", "EUC-KR", 0, 2, 0, kAsciiCls.data(),
     kAsciiUpper.data(), kIdentity.data(), wdouble<0xA1, 0xFE, trailhigh>, mbeuc},
    {NLS_ZHS16CGB231280, "ZHS16CGB231280", "EUC_CN", "EUC-CN", 0, 2, 0, kAsciiCls.data(),
     kAsciiUpper.data(), kIdentity.data(), wdouble<0xA1, 0xFE, trailhigh>, mbeuc},
    {NLS_ZHS16GBK, "ZHS16GBK", "GBK", "GBK", 0, 2, 0, kAsciiCls.data(), kAsciiUpper.data(),
     kIdentity.data(), wdouble<0x81, 0xFE, trailgbk>, mbeuc},
    {NLS_ZHT32EUC, "ZHT32EUC", "EUC_TW", "EUC-TW", 0, 4, 0, kAsciiCls.data(), kAsciiUpper.data(),
     kIdentity.data(), weuctw, mbeuc},
    {NLS_ZHT16BIG5, "ZHT16BIG5", "BIG5", "BIG5", 0, 2, 0, kAsciiCls.data(), kAsciiUpper.data(),
     kIdentity.data(), wdouble<0x81, 0xFE, trailbig5>, mbbig5},
    {NLS_UTF8, "UTF8", "UTF8", "UTF-8", 0, 4, 0, kAsciiCls.data(), kAsciiUpper.data(),
     kIdentity.data(), wutf8, mbutf8},
    {NLS_AL32UTF8, "AL32UTF8", "UTF8", "UTF-8", 0, 4, 0, kAsciiCls.data(), kAsciiUpper.data(),
     kIdentity.data(), wutf8, mbutf8},
};

const u8* up(const char* p) { return reinterpret_cast<const u8*>(p); }

// Width of the character at s in a NUL-terminated string with rem bytes
// before the NUL: the NUL is a hard end, so a lead byte just before it
// stands alone instead of being cut.
size_t strwidth(const nlscs* cs, const char* s, size_t rem) {
  size_t w = cs->width(up(s), rem + 1);
  return w > rem ? 1 : w;
}

// Upper case of one character into out (same length as the character).
void upperchar(const nlscs* cs, const u8* p, size_t len, u8* out) {
  std::memcpy(out, p, len);
  if (len == 1) {
    out[0] = cs->upper[p[0]];
    return;
  }
  if ((cs->id == NLS_UTF8 || cs->id == NLS_AL32UTF8) && len == 2) {
    uint32_t cp = utf8cp(p, len);
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) {
      out[1] = static_cast<u8>(p[1] - 0x20);  // C3 A0..BE -> C3 80..9E
    } else if (cp == 0xFF) {                  // y with diaeresis -> U+0178
      out[0] = 0xC5;
      out[1] = 0xB8;
    }
  }
}

// What the copies do to each character on the way.
enum class cmap { same, upper, base };

// Common loop of the copies: whole characters of src (at most srclen bytes,
// stopping at a NUL, at most maxchars characters), optionally upper-cased or
// letter-converted.
size_t copychars(const nlscs* cs, char* dst, size_t dstsize, const char* src, size_t srclen,
                 size_t maxchars, cmap map = cmap::same) {
  if (dstsize == 0) return 0;
  size_t len = 0, chars = 0;
  size_t avail = strnlen(src, srclen);
  bool bounded = avail < srclen || srclen == SIZE_MAX;  // the source's own NUL ends it
  while (len < avail && chars < maxchars) {
    size_t rem = avail - len;
    size_t w = bounded ? strwidth(cs, src + len, rem) : cs->width(up(src + len), rem);
    if (w == 0 || len + w > dstsize - 1) break;
    if (map == cmap::upper) {
      u8 tmp[4];
      upperchar(cs, up(src + len), w, tmp);
      std::memcpy(dst + len, tmp, w);
    } else if (map == cmap::base && w == 1) {
      dst[len] = static_cast<char>(cs->base[up(src)[len]]);
    } else {
      std::memmove(dst + len, src + len, w);
    }
    len += w;
    ++chars;
  }
  dst[len] = '\0';
  return len;
}

int casecmp(const nlscs* cs, const char* a, const char* b, size_t n) {
  size_t la = strnlen(a, n), lb = strnlen(b, n);
  size_t i = 0, j = 0;
  while (i < la && j < lb) {
    size_t wa = strwidth(cs, a + i, la - i), wb = strwidth(cs, b + j, lb - j);
    u8 ua[4], ub[4];
    upperchar(cs, up(a + i), wa, ua);
    upperchar(cs, up(b + j), wb, ub);
    size_t w = wa < wb ? wa : wb;
    int c = std::memcmp(ua, ub, w);
    if (c != 0) return c;
    if (wa != wb) return wa < wb ? -1 : 1;
    i += wa;
    j += wb;
  }
  if (i < la) return 1;
  if (j < lb) return -1;
  return 0;
}

}  // namespace

const nlscs* nlscsbyid(uint16_t id) {
  for (const nlscs& cs : kSets)
    if (cs.id == id) return &cs;
  return nullptr;
}

const nlscs* nlscsbyname(const char* name) {
  if (!name) return nullptr;
  for (const nlscs& cs : kSets)
    if (strcasecmp(cs.name, name) == 0) return &cs;
  return nullptr;
}

const char* nlspgenc(const char* csname) {
  const nlscs* cs = nlscsbyname(csname);
  return cs ? cs->pgenc : nullptr;
}

size_t nlswidth(const nlscs* cs, unsigned char lead) {
  // The widest valid sequence this lead byte can start.
  u8 probe[4] = {lead, 0, 0, 0};
  switch (cs->id) {
    case NLS_JA16EUC: return lead == 0x8F ? 3 : (lead == 0x8E || in(lead, 0xA1, 0xFE)) ? 2 : 1;
    case NLS_ZHT32EUC: return lead == 0x8E ? 4 : in(lead, 0xA1, 0xFE) ? 2 : 1;
    case NLS_UTF8:
    case NLS_AL32UTF8:
      return lead < 0xC2 ? 1 : lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : lead <= 0xF4 ? 4 : 1;
    default:
      // Double-byte sets: the width function answers 0 (cut) for a lead byte alone.
      return cs->width(probe, 1) == 0 ? 2 : 1;
  }
}

size_t nlsclen(const nlscs* cs, const char* p, size_t n) { return cs->width(up(p), n); }

size_t nlscount(const nlscs* cs, const char* p, size_t n) {
  size_t pos = 0, count = 0;
  while (pos < n) {
    size_t w = cs->width(up(p + pos), n - pos);
    if (w == 0) break;
    pos += w;
    ++count;
  }
  return count;
}

size_t nlscut(const nlscs* cs, const char* p, size_t len, size_t max) {
  return len <= max ? len : nlswhole(cs, p, max);
}

size_t nlswhole(const nlscs* cs, const char* p, size_t n) {
  return nlsbytes(cs, p, n, SIZE_MAX);
}

size_t nlsbytes(const nlscs* cs, const char* p, size_t n, size_t count) {
  size_t pos = 0;
  for (size_t k = 0; k < count && pos < n; ++k) {
    size_t w = cs->width(up(p + pos), n - pos);
    if (w == 0) break;
    pos += w;
  }
  return pos;
}

uint16_t nlscls(const nlscs* cs, const char* p, size_t n) {
  size_t w = cs->width(up(p), n);
  if (w == 0) return 0;
  if (w == 1) return cs->cls[up(p)[0]];
  return cs->mbcls(up(p), w);
}

uint16_t nlscls1(const nlscs* cs, unsigned char b) { return cs->cls[b]; }
unsigned char nlsupper1(const nlscs* cs, unsigned char b) { return cs->upper[b]; }
unsigned char nlsbase1(const nlscs* cs, unsigned char b) { return cs->base[b]; }

size_t nlscpy(const nlscs* cs, char* dst, size_t dstsize, const char* src) {
  return copychars(cs, dst, dstsize, src, SIZE_MAX, SIZE_MAX);
}

size_t nlsncpy(const nlscs* cs, char* dst, size_t dstsize, const char* src, size_t srclen) {
  return copychars(cs, dst, dstsize, src, srclen, SIZE_MAX);
}

size_t nlsccpy(const nlscs* cs, char* dst, size_t dstsize, const char* src, size_t maxchars) {
  return copychars(cs, dst, dstsize, src, SIZE_MAX, maxchars);
}

size_t nlscat(const nlscs* cs, char* dst, size_t dstsize, const char* src) {
  size_t len = strnlen(dst, dstsize);
  if (len >= dstsize) return len;  // no terminator within the room: leave it alone
  return len + copychars(cs, dst + len, dstsize - len, src, SIZE_MAX, SIZE_MAX);
}

size_t nlsupper(const nlscs* cs, char* dst, size_t dstsize, const char* src, size_t srclen) {
  return copychars(cs, dst, dstsize, src, srclen, SIZE_MAX, cmap::upper);
}

size_t nlsbase(const nlscs* cs, char* dst, size_t dstsize, const char* src, size_t srclen) {
  return copychars(cs, dst, dstsize, src, srclen, SIZE_MAX, cmap::base);
}

uint32_t nlsinfo(const nlscs* cs, int item) {
  // The letter conversion works byte by byte: it is only offered where one
  // byte is one character, which is what the width item tells callers.
  if (item == NLS_INFO_WIDTH) return cs->maxwidth;
  return 0;
}

int nlscmp(const nlscs*, const char* a, const char* b) { return std::strcmp(a, b); }

int nlsncmp(const nlscs*, const char* a, const char* b, size_t n) {
  return std::strncmp(a, b, n);
}

int nlscasecmp(const nlscs* cs, const char* a, const char* b) {
  return casecmp(cs, a, b, SIZE_MAX);
}

int nlsncasecmp(const nlscs* cs, const char* a, const char* b, size_t n) {
  return casecmp(cs, a, b, n);
}

const char* nlschr(const nlscs* cs, const char* s, unsigned char c) {
  size_t rem = std::strlen(s);
  while (rem > 0) {
    size_t w = strwidth(cs, s, rem);
    if (w == 1 && up(s)[0] == c) return s;
    s += w;
    rem -= w;
  }
  return c == 0 ? s : nullptr;
}

int nlsatoi(const nlscs*, const char* s, size_t n, int32_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= n || s[i] < '0' || s[i] > '9') return 1;
  int64_t v = 0;
  for (; i < n && s[i] != '\0'; ++i) {
    if (s[i] < '0' || s[i] > '9') return 1;
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 1;
  *out = static_cast<int32_t>(v);
  return 0;
}

void nlscurset(nlscur* cur, const nlscs* cs, const char* text, size_t len) {
  cur->cs = cs;
  cur->pos = text;
  cur->end = text + len;
}

size_t nlscurlen(const nlscur* cur) {
  return cur->cs->width(up(cur->pos), static_cast<size_t>(cur->end - cur->pos));
}

uint16_t nlscurcls(const nlscur* cur) {
  return nlscls(cur->cs, cur->pos, static_cast<size_t>(cur->end - cur->pos));
}

bool nlscuris(const nlscur* cur, unsigned char c) {
  return nlscurlen(cur) == 1 && up(cur->pos)[0] == c;
}

void nlscurnext(nlscur* cur) { cur->pos += nlscurlen(cur); }
