// The code page of a document's bytes 128 to 255. A Word file of these
// levels stores every character as a byte of the code page of its font's
// character set: Windows 1252 for Western fonts, 1250 for Central European,
// 1251 for Cyrillic ones. The font table of level 6 gives each font's set;
// the older tables give none, and there the language of the text says which
// code page its letters are in. The plain text is in code page 819, which
// is what the converters write and the index holds: a character of a code
// page it has no table for is written as its 819 form, and where 819 has
// none as the document's own byte, the byte the converters indexed.
#include "filters/word/ww.h"

namespace {

// The characters of these code pages that code page 819 holds at another
// byte. Every other byte of theirs from 128 up is either the same character
// in 819 (their letters and signs shared with the Western set lie where
// 1252 has them) or one that 819 lacks.
struct moved {
  int cp;
  int from, to;
};
constexpr moved kmoved[] = {
    {1251, 0x88, 0x80},  // the euro sign
    {1255, 0xAA, 0xD7},  // the multiplication sign
    {1255, 0xBA, 0xF7},  // the division sign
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

int wwcp819(int cp, int ch) {
  if (cp != 1250 && cp != 1251 && cp != 1255 && cp != 1256) return -1;
  for (const moved& m : kmoved)
    if (m.cp == cp && m.from == ch) return m.to;
  return ch;
}
