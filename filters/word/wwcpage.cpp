// The code page of a document's bytes 128 to 255. A Word file of these
// levels stores every character as a byte of the code page of its font's
// character set: Windows 1252 for Western fonts, 1250 for Central European,
// 1251 for Cyrillic ones. The font table of level 6 gives each font's set;
// the older tables give none, and there the language of the text says which
// code page its letters are in. Code pages the writer has no table of go
// out as 16-bit characters.
#include "filters/word/ww.h"

namespace {

// Windows 1251 from 0x80 to 0xBF (0x98, which it leaves out, as the
// replacement character); from 0xC0 on the letters А to я follow in order.
const uint16_t kcp1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

}  // namespace

int wwchscp(int charset) {
  switch (charset) {
    case 0: return 819;     // ANSI
    case 77: return 9999;   // Macintosh
    case 177: return 1255;  // Hebrew
    case 178: return 1256;  // Arabic
    case 204: return 1251;  // Cyrillic
    case 238: return 1250;  // Central European
    default: return 0;      // the default set, symbols, Far-East and the rest
  }
}

int wwlidcp(int lid) {
  if (lid == 0x0C1A) return 1251;  // Serbian in Cyrillic letters
  switch (lid & 0x3FF) {
    case 0x02:  // Bulgarian
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
    case 0x2F:  // Macedonian
      return 1251;
    case 0x05:  // Czech
    case 0x0E:  // Hungarian
    case 0x15:  // Polish
    case 0x18:  // Romanian
    case 0x1A:  // Croatian, Serbian in Latin letters
    case 0x1B:  // Slovak
    case 0x1C:  // Albanian
    case 0x24:  // Slovenian
      return 1250;
    default: return 0;
  }
}

int wwtextcp(wwstate* w, const wwchp* c) {
  if (w->ver >= 3 && w->ver <= 5) return 9999;  // Mac files are in the Mac set
  int font = wwchpv(c, WC_FONT), lang = wwchpv(c, WC_LANG);
  if (w->cpfont == font && w->cplang == lang && w->cpval > 0) return w->cpval;
  int cp = w->ver == 6 ? wwchscp(wwfontchs(w, font)) : 0;
  if (!cp) cp = wwlidcp(lang);
  if (!cp) cp = wwcodepage(w);
  w->cpfont = font;
  w->cplang = lang;
  w->cpval = cp;
  return cp;
}

int wwcpucs(int cp, int ch) {
  if (cp != 1251 || ch < 0x80 || ch > 0xFF) return -1;
  return ch >= 0xC0 ? 0x0410 + (ch - 0xC0) : kcp1251[ch - 0x80];
}
