// The WordPerfect 5 code table and the handlers of the functions that shape
// lines, pages and characters: the single-byte functions, the fixed-length
// ones (tabs and aligned regions, indents, attributes) and the format groups
// D0 to D3, D8 and D9. Every group handler reads the whole group first and
// takes its fields only within the group's length: a group too short for
// them has been consumed and does nothing.
#include <cstring>

#include "filters/readers/wp/wp5.h"

namespace {

// Lengths in 1/1200 inch as twips.
int tw(unsigned v) { return cvsixfifth(static_cast<int>(v)); }

// ---------------------------------------------------------------- single-byte functions

int special(cvrun* run, int kind) {
  cwspecial(run, kind);
  return 0;
}
int f02(cvrun* run) { return special(run, 4); }
int fa0(cvrun* run) { return special(run, 0); }
// A soft hyphen: it shows only where a line ends at it.
int fac(cvrun* run) {
  // Leaves a mark for the function that follows: a soft line end (0D), or a soft page end (0B)
  // outside columns, finds it as afterhyphen 1 and writes line end kind 5, so the word is not
  // parted.
  wp5st(run)->hyphen = 1;
  return special(run, 3);
}
int line(cvrun* run, int kind) {
  cwnewline(run, kind);
  return 0;
}
int f0a(cvrun* run) { return line(run, 1); }
// A soft line end parts the words on either side, but not after a soft
// hyphen; after a hyphen whose line end is already written it adds none.
int f0d(cvrun* run) {
  int h = wp5st(run)->afterhyphen;
  // Three cases: after a hyphen that wrote its own line end (2) nothing is added, after a soft
  // hyphen (1) kind 5 keeps the word whole, and otherwise kind 0 parts the words.
  return h == 2 ? 0 : line(run, h == 1 ? 5 : 0);
}
// While columns are on, this code ends a column and the hyphen state is not looked at. Outside
// columns a soft hyphen just before first gets its joining line end, then kind 4 follows.
int f0b(cvrun* run) {
  int h = wp5st(run)->afterhyphen;
  if (wp5st(run)->colsactive) {
    cwcolsoft(run);
    return 0;
  }
  if (h == 2) return 0;
  if (h == 1) cwnewline(run, 5);
  return line(run, 4);
}
// With columns on, the break moves to the next column; without them it is line end kind 3.
// colsactive therefore has to follow each column start and end exactly.
int f0c(cvrun* run) {
  if (wp5st(run)->colsactive) {
    cwcolbreak(run);
    return 0;
  }
  return line(run, 3);
}
int align(cvrun* run, int a) {
  cwalign(run, a);
  return 0;
}
int f81(cvrun* run) { return align(run, 2); }
int f82(cvrun* run) { return align(run, 0); }
// Closes the region that tabalign opened, with the end call that matches its start: 1 for centred,
// 2 for flush right. With no region open it writes nothing, so a stray end code does no harm. The
// table uses it for both 0x83 and 0x8F.
int f83(cvrun* run) {
  wp5state* s = wp5st(run);
  if (s->region == 1) cwctrend(run);
  if (s->region == 2) cwflrend(run);
  s->region = 0;
  return 0;
}
int f86(cvrun* run) {
  cwsetpgmode(run, 0);
  return 0;
}
// Turns columns on with the definition that coldef stored last, so D2/01 has to come before this
// code. The descriptor opens the set, each column adds its left and right edge in twips, and
// cwcolemit finishes it.
int f87(cvrun* run) {
  wp5state* s = wp5st(run);
  cwcoldesc d{};
  d.kind = 1;
  d.ncols = s->ncoldef;
  d.opt[0] = s->colkind ? 1 : 0;
  cwcolbegin(run, &d);
  for (int i = 0; i < s->ncoldef && i < WP5_MAXCOLS; i++) cwcoladd(run, s->colleft[i], s->colright[i]);
  cwcolemit(run);
  s->colsactive = 1;
  return 0;
}
// Ends columns only when they are on, so callers need not check first; f88 by contrast calls the
// writer's end in either state.
int colsoff(cvrun* run) {
  wp5state* s = wp5st(run);
  if (s->colsactive) {
    cwcolend(run);
    s->colsactive = 0;
  }
  return 0;
}
int f88(cvrun* run) {
  cwcolend(run);
  wp5st(run)->colsactive = 0;
  return 0;
}
int f8a(cvrun* run) {
  cwwidow(run, 1, 2);
  return 0;
}
int f8b(cvrun* run) {
  cwwidow(run, 0, 0);
  return 0;
}
int f8c(cvrun* run) {
  cwnewline(run, 1);
  return line(run, 4);
}
// A dormant hard line end (at a page's top) ends its line all the same;
// 0x90 ends one as a soft line end does.
int f99(cvrun* run) { return line(run, 1); }
int f90(cvrun* run) { return line(run, 0); }
int f9a(cvrun* run) {
  cwr23811(run);
  return 0;
}
// 9E switches attribute bit 0x4000 off and 9F switches it on: the lower code is the off one.
int f9e(cvrun* run) {
  cwattr(run, 0x4000, 0, 0);
  return 0;
}
int f9f(cvrun* run) {
  cwattr(run, 0x4000, 1, 0);
  return 0;
}
int fa9(cvrun* run) {
  cwputc(run, '-');
  return 0;
}
// Hyphens where a line (AA, AD) or a page (AB, AE) ends: hard ones shown,
// soft ones shown there only. The word runs on in the next line.
int hyphenend(cvrun* run, bool hard, bool page) {
  if (hard)
    cwputc(run, '-');
  else
    cwspecial(run, 3);
  cwnewline(run, 5);
  if (page) cwnewline(run, 4);
  // Value 2 tells a soft line end right behind this code that the line has already been ended, so
  // the line is not ended twice.
  wp5st(run)->hyphen = 2;
  return 0;
}
int faa(cvrun* run) { return hyphenend(run, true, false); }
int fab(cvrun* run) { return hyphenend(run, true, true); }
int fad(cvrun* run) { return hyphenend(run, false, false); }
int fae(cvrun* run) { return hyphenend(run, false, true); }
// The columns are closed first, so that the line end falls after them and not inside the last one.
int faf(cvrun* run) {
  colsoff(run);
  return line(run, 1);
}
int fb0(cvrun* run) { return colsoff(run); }

// ---------------------------------------------------------------- fixed-length functions

// C1: a tab, a back tab or an aligned region, by its flags. Whatever it
// moves to stands between words: a paragraph's number and its text stay
// apart.
int tabalign(cvrun* run) {
  wp5state* s = wp5st(run);
  int f = cwgetc(run);
  // The flag byte and these seven make up the rest of the 9-byte function. They are consumed
  // before the end-of-input check, so the text loop goes on at the byte after the function.
  wp5skipn(run, 7);
  if (f < 0) return 0;
  // Groups 0x40 and 0xC0 write a space to keep the words apart; a plain tab and a back tab do not.
  if ((f & 0xC0) != 0 && (f & 0xC0) != 0x80) cwputc(run, ' ');
  cwstrdesc none{};
  // The top two bits choose the group, and bits 0x20 and 8 the variant within it. For example 0xE0
  // is group 0xC0 with 0x20 and opens a centred region; 0x48 is group 0x40 with 8 and opens a
  // flush right one through cwflrbeg2. The region is noted so that f83 can close it with the
  // matching call.
  switch (f & 0xC0) {
    case 0:
      cwspecial(run, 6);
      s->region = 0;
      break;
    case 0xC0:
      if (f & 0x20) {
        cwctrbeg(run);
        s->region = 1;
      } else if (f & 8) {
        cwspecial(run, 7);
        s->region = 0;
      } else {
        cwctrbeg2(run);
        s->region = 1;
      }
      break;
    case 0x80:
      cwbacktab(run, 0);
      break;
    default:
      if (f & 0x20) {
        cwflrbeg(run, &none);
        s->region = 2;
      } else if (f & 8) {
        cwflrbeg2(run, &none);
        s->region = 2;
      } else {
        cwspecial(run, 8);
        s->region = 0;
      }
      break;
  }
  return 0;
}

// C2: the first-line and left indents (and the right one by flag) advance.
// The indent stands between words, as a tab does.
int indent(cvrun* run) {
  int f = cwgetc(run);
  int amount = wp5readw(run);
  wp5skipn(run, 7);
  if (f < 0) return 0;
  cwputc(run, ' ');
  // wp5readw gives a signed value; the mask restores the unsigned word, so 0x9C40 counts as 40000
  // and not as -25536. An amount of 600 becomes 720 twips.
  int t = tw(static_cast<unsigned>(amount) & 0xFFFF);
  // The amount is added to the indents in force, not set in their place, so repeated indents go
  // deeper.
  cwind1stadd(run, t);
  cwindleftadd(run, t);
  if (f & 1) cwindrightadd(run, t);
  return 0;
}

// The byte after the attribute number is read and dropped. At the end of the input the number is
// -1 and nothing is changed.
int attron(cvrun* run) {
  int n = cwgetc(run);
  cwgetc(run);
  if (n >= 0) wp5attron(run, n);
  return 0;
}

int attroff(cvrun* run) {
  int n = cwgetc(run);
  cwgetc(run);
  if (n >= 0) wp5attroff(run, n);
  return 0;
}

int fc7(cvrun* run) {
  wp5skipn(run, 6);
  return 0;
}

// ---------------------------------------------------------------- format groups

// Reads the group; null when it cannot hold `need` bytes (it is consumed then).
unsigned char* group(cvrun* run, unsigned need) {
  // The size counts the four bytes of code, subfunction and length, so need is the highest offset
  // a handler reads plus one. An empty group has size 4 and fails any greater need. A group that
  // is returned belongs to the handler, which must free it on every path.
  unsigned char* g = wp5grpread(run);
  if (wp5grpsize(g) < need) {
    wp5grpfree(run, g);
    return nullptr;
  }
  return g;
}

int d0_00(cvrun* run) {
  unsigned char* g = group(run, 8);
  if (!g) return 0;
  cwlinehgt(run, tw(wp5getw(g + 6)));
  wp5grpfree(run, g);
  return 0;
}

int d0_01(cvrun* run) {
  unsigned char* g = group(run, 12);
  if (!g) return 0;
  cwlmargin(run, tw(wp5getw(g + 8)));
  cwrmargin(run, tw(wp5getw(g + 10)));
  wp5grpfree(run, g);
  return 0;
}

int d0_02(cvrun* run) {
  unsigned char* g = group(run, 8);
  if (!g) return 0;
  int a = g[6], b = g[7];
  // Spacing in units of 240 to the line: b counts whole lines and a is a fraction in 256ths. With
  // b = 1 and a = 128 the fraction gives 100 * 120 / 100 = 120, and the sum 360 is one and a half
  // lines.
  cwlinespc(run, 1, b * 240 + ((a * 100) >> 7) * 120 / 100);
  wp5grpfree(run, g);
  return 0;
}

int d0_03(cvrun* run) {
  unsigned char* g = group(run, 8);
  if (!g) return 0;
  // The bytes are fractions in 256ths turned into whole percents, rounded down: 128 gives 50 and
  // 255 gives 99.
  cwparapct(run, (g[6] * 100) >> 8, (g[7] * 100) >> 8);
  wp5grpfree(run, g);
  return 0;
}

int d0_05(cvrun* run) {
  unsigned char* g = group(run, 12);
  if (!g) return 0;
  cwsettmar(run, tw(wp5getw(g + 8)));
  cwsetbmar(run, tw(wp5getw(g + 10)));
  wp5grpfree(run, g);
  return 0;
}

int d0_06(cvrun* run) {
  unsigned char* g = group(run, 6);
  if (!g) return 0;
  // Translates the file's alignment number into the writer's; numbers of 5 and above lie outside
  // the table and leave the alignment as it is.
  static const int map[5] = {0, 3, 1, 2, 5};
  if (g[5] < 5) cwalign(run, map[g[5]]);
  wp5grpfree(run, g);
  return 0;
}

int d0_07(cvrun* run) {
  unsigned char* g = group(run, 6);
  if (!g) return 0;
  cwr3603(run, g[5] & 0x3F);
  wp5grpfree(run, g);
  return 0;
}

int d0_08(cvrun* run) {
  unsigned char* g = group(run, 8);
  if (!g) return 0;
  if (g[7] <= 8) cwr16915(run, g[7]);
  wp5grpfree(run, g);
  return 0;
}

int d0_0b(cvrun* run) {
  // The highest offset used is 193, the orientation byte, hence 194. The two page measures are
  // words at odd offsets, which wp5getw reads byte by byte; 10200 there becomes 12240 twips.
  unsigned char* g = group(run, 194);
  if (!g) return 0;
  cwsetorient(run, g[193] ? 2 : 1);
  cwsetpage(run, tw(wp5getw(g + 99)), tw(wp5getw(g + 101)));
  wp5grpfree(run, g);
  return 0;
}

int d1_00(cvrun* run) {
  unsigned char* g = group(run, 10);
  if (!g) return 0;
  cwcolor(run, 1, g[7], g[8], g[9]);
  wp5grpfree(run, g);
  return 0;
}

// D2/01: the column definition, used when columns are turned on.
int coldef(cvrun* run) {
  wp5state* s = wp5st(run);
  unsigned char* g = group(run, 102);
  if (!g) return 0;
  unsigned size = wp5grpsize(g);
  // The low five bits are the number of columns, at most 31, which keeps the index inside the
  // arrays of WP5_MAXCOLS (32) entries.
  int b = g[101];
  s->colkind = b >= 64 ? 1 : 0;
  int n = b & 0x1F;
  s->ncoldef = 0;
  // Pair i takes the bytes from 102 + 4i to 105 + 4i and is read only when the group holds all of
  // them. A group of 110 bytes that claims five columns yields two, and ncoldef counts just those
  // stored.
  for (int i = 0; i < n && 106u + 4u * i <= size; i++) {
    s->colleft[i] = tw(wp5getw(g + 102 + 4 * i));
    s->colright[i] = tw(wp5getw(g + 104 + 4 * i));
    s->ncoldef = i + 1;
  }
  wp5grpfree(run, g);
  return 0;
}

// D2/02: eight outline levels.
int outline(cvrun* run) {
  wp5state* s = wp5st(run);
  // Eight levels of three bytes from offset 44 end at 68, which is enough for 5.0. Version 5.1
  // also needs the mask byte at 104.
  unsigned char* g = group(run, s->version ? 105 : 68);
  if (!g) return 0;
  int mask = s->version ? g[104] : 0;
  int fmt = 0;
  for (int i = 0; i < 8; i++) {
    // Three bytes to a level: the character before the number, the format letter and the character
    // after it. The bytes ( 1 ) give the text "(" before, format 0 and ")" after.
    const unsigned char* l = g + 44 + 3 * i;
    switch (l[1]) {
      case '1': fmt = 0; break;
      case 'a': fmt = 2; break;
      case 'A': fmt = 3; break;
      case 'i': fmt = 4; break;
      case 'I': fmt = 5; break;
      default: break;  // the format of the level before
    }
    char pre[2] = {static_cast<char>(l[0]), 0}, suf[2] = {static_cast<char>(l[2]), 0};
    char* wpre = l[0] && l[0] != ' ' ? cvwfroma(run, pre) : nullptr;
    // A zero first byte marks a level without a number: it gets format 6 and no text on either
    // side, even if a third byte is there. Spaces are not passed on as text.
    char* wsuf = l[0] && l[2] && l[2] != ' ' ? cvwfroma(run, suf) : nullptr;
    cwlistdesc d{};
    d.version = 1;
    d.level = i + 1;
    d.start = 1;
    d.fmt = l[0] ? fmt : 6;
    // Bit i of the mask belongs to level i + 1; a 5.0 document has no mask, so the field is 0 at
    // every level.
    d.higher = mask >> i & 1;
    d.before = wpre;
    d.after = wsuf;
    d.enc = CW_ENC16;
    cwlistdef(run, &d);
    if (wpre) cvfree(run, wpre);
    if (wsuf) cvfree(run, wsuf);
  }
  wp5grpfree(run, g);
  return 0;
}

// Nothing is taken from this group, but it must still be read, or its bytes would be converted as
// text.
int d3_00(cvrun* run) {
  wp5grpfree(run, wp5grpread(run));
  return 0;
}

int d3_01(cvrun* run) {
  unsigned char* g = group(run, 6);
  if (!g) return 0;
  // Kept in the state because attrof picks the underline values of attributes 11 and 14 by it; the
  // change shows the next time one of them is switched.
  wp5st(run)->ulmode = g[5] & 3 ? 1 : 0;
  wp5grpfree(run, g);
  return 0;
}

int pagenum(cvrun* run) {
  wp5state* s = wp5st(run);
  unsigned char* g = group(run, 10);
  if (!g) return 0;
  // The low 15 bits are the page number. In 5.0 the top bit also chooses the number format, so
  // 0x8003 is page 3 in format 5; in 5.1 the byte at 9 chooses it and the top bit is only masked
  // off.
  unsigned w = wp5getw(g + 6);
  cwsetpgnum(run, static_cast<int>(w & 0x7FFF));
  if (s->version)
    cwsetpgfmt(run, g[9] ? 5 : 0);
  else
    cwsetpgfmt(run, w & 0x8000 ? 5 : 0);
  wp5grpfree(run, g);
  return 0;
}

int linenum(cvrun* run) {
  unsigned char* g = group(run, 14);
  if (!g) return 0;
  // The top three bits are separate flags, handed on from bit 7 down. The word at 12 serves twice:
  // whole as the start value and by its low five bits as low.
  int f = g[9];
  unsigned n = wp5getw(g + 12);
  cwlinedesc d{};
  d.mode = 1;
  d.bit0 = f >> 7 & 1;
  d.bit1 = f >> 6 & 1;
  d.bit2 = f >> 5 & 1;
  d.low = static_cast<int>(n & 0x1F);
  d.start = static_cast<int>(n);
  d.interval = tw(wp5getw(g + 10));
  cwlinenum(run, &d);
  wp5grpfree(run, g);
  return 0;
}

int d3_07(cvrun* run) {
  unsigned char* g = group(run, 7);
  if (!g) return 0;
  cwr7686(run, 1, g[6] & 1);
  wp5grpfree(run, g);
  return 0;
}

int lang(cvrun* run) {
  static const struct {
    char a, b;
    int lang;
  } langs[] = {{'C', 'A', 1027}, {'H', 'R', 1050}, {'C', 'Z', 1029}, {'D', 'K', 1030}, {'N', 'L', 1043},
               {'O', 'Z', 3081}, {'U', 'K', 2057}, {'E', 'S', 1034}, {'U', 'S', 1033}, {'S', 'U', 1035},
               {'C', 'F', 3084}, {'F', 'R', 1036}, {'D', 'E', 1031}, {'S', 'D', 2055}, {'G', 'R', 1032},
               {'M', 'A', 1038}, {'I', 'S', 1039}, {'I', 'T', 1040}, {'N', 'O', 1044}, {'B', 'R', 1046},
               {'P', 'O', 2070}, {'R', 'U', 1049}, {'S', 'L', 1051}, {'S', 'V', 1053}};
  unsigned char* g = group(run, 8);
  if (!g) return 0;
  // Both letters must match in upper case as listed. A pair that is not in the list leaves the
  // language unchanged.
  for (const auto& l : langs)
    if (g[6] == static_cast<unsigned char>(l.a) && g[7] == static_cast<unsigned char>(l.b)) cwlang(run, l.lang);
  wp5grpfree(run, g);
  return 0;
}

// D8/00: the date format as a list of codes ended by -1.
int datefmt(cvrun* run) {
  unsigned char* g = group(run, 4);
  if (!g) return 0;
  unsigned end = wp5getw(g + 2);  // the closing length word's offset
  if (end > wp5grpsize(g)) end = wp5grpsize(g);
  // There are fewer codes than end, since reading starts at offset 4, so end + 1 entries always
  // leave room for the closing -1.
  auto* codes = static_cast<int*>(cvalloc(run, sizeof(int) * (end + 1)));
  if (codes) {
    int n = 0;
    // Stops at a zero byte or at the closing length word. Digits become 256 plus their value, to
    // stand apart from literal characters, and $ and % are dropped: "3 1, 4" gives 259, 32, 257,
    // 44, 32, 260 and then -1. An empty group gives a list of -1 alone.
    for (unsigned i = 4; i < end && g[i]; i++) {
      int c = g[i];
      if (c == '$' || c == '%') continue;
      codes[n++] = c >= '0' && c <= '9' ? 256 + (c - '0') : c;
    }
    codes[n] = -1;
    cwdatefmt(run, codes);
    cvfree(run, codes);
  }
  wp5grpfree(run, g);
  return 0;
}

int d8_01(cvrun* run) {
  unsigned char* g = group(run, 5);
  if (!g) return 0;
  // The file counts list numbers from 0 in the low seven bits, the writer from 1: 0x80 and 0 both
  // give 1.
  cwlistnum(run, (g[4] & 0x7F) + 1);
  wp5grpfree(run, g);
  return 0;
}

int d9_01(cvrun* run) {
  unsigned char* g = group(run, 5);
  if (!g) return 0;
  cwparaval3(run, g[4]);
  wp5grpfree(run, g);
  return 0;
}

int d9_03(cvrun* run) {
  unsigned char* g = group(run, 6);
  if (!g) return 0;
  if (g[5])
    cwattr(run, 2048, 1, -5);
  else
    cwattr(run, 2048, 0, 0);
  wp5grpfree(run, g);
  return 0;
}

int d9_05(cvrun* run) {
  unsigned char* g = group(run, 12);
  if (!g) return 0;
  cwlinespc(run, 3, tw(wp5getw(g + 8)));
  cwparaspc(run, 1, tw(wp5getw(g + 10)));
  wp5grpfree(run, g);
  return 0;
}

int skip(cvrun* run) { return wp5skip(run); }

constexpr uint32_t S = WP_SINGLE, F = WP_FIXED, V = WP_VARIABLE;

}  // namespace

// ---------------------------------------------------------------- attributes

namespace {

// Percentages of the base size for attributes 0 to 4: with a base of 240 they give 480, 360, 288,
// 192 and 144.
const int ksizes[5] = {200, 150, 120, 80, 60};

// The attribute bit and its on and off values of numbers 5 to 15.
struct attrrow {
  int bit, on, off;
};

// Callers deal with 0 to 4 as sizes and stop at 15, so the default row stands for 15 alone.
// Numbers 11 and 14 share bit 2 of the writer and differ only in their values, which follow
// ulmode.
attrrow attrof(const wp5state* s, int n) {
  switch (n) {
    case 5: return {64, 60, 60};
    case 6: return {128, 60, 60};
    case 7: return {256, 0, 0};
    case 8: return {4, 45, 0};
    case 9: return {1024, 0, 0};
    case 10: return {512, 0, 0};
    case 11: return {2, s->ulmode ? 3 : 2, s->ulmode ? 3 : 2};
    case 12: return {1, 500, 0};
    case 13: return {8, 45, 0};
    case 14: return {2, s->ulmode ? 1 : 0, s->ulmode ? 1 : 0};
    default: return {32, 0, 0};
  }
}

}  // namespace

void wp5attron(cvrun* run, int n) {
  wp5state* s = wp5st(run);
  // Numbers above 15 are dropped, which also keeps the index into ksizes in range, as the number
  // comes straight from the document.
  if (n < 0 || n > 15) return;
  if (n < 5) {
    // Sizes are always taken from the base and not from the size in force, so two size attributes
    // in a row do not multiply; the later one wins.
    cwfontsize(run, s->basesize * ksizes[n] / 100);
    return;
  }
  attrrow a = attrof(s, n);
  cwattr(run, a.bit, 1, a.on);
}

void wp5attroff(cvrun* run, int n) {
  wp5state* s = wp5st(run);
  if (n < 0 || n > 15) return;
  if (n < 5) {
    // Switching off any size attribute goes back to the base size, whichever one was on.
    cwfontsize(run, s->basesize);
    return;
  }
  attrrow a = attrof(s, n);
  cwattr(run, a.bit, 0, a.off);
}

// Switches on every attribute whose bit is set, from bit 0 up, so with several size bits the
// highest one decides. Mask 0x1020 switches on numbers 5 and 12. It differs from wp5attron in one
// value: number 8 gets 60 here and not 45.
void wp5maskon(cvrun* run, unsigned mask) {
  wp5state* s = wp5st(run);
  for (int k = 0; k < 16; k++) {
    if (!(mask >> k & 1)) continue;
    if (k < 5) {
      cwfontsize(run, s->basesize * ksizes[k] / 100);
    } else {
      attrrow a = attrof(s, k);
      cwattr(run, a.bit, 1, k == 8 ? 60 : a.on);
    }
  }
}

// The counterpart of wp5maskon. Numbers 5 and 6 are switched off with the value 0, where
// wp5attroff passes 60.
void wp5maskoff(cvrun* run, unsigned mask) {
  wp5state* s = wp5st(run);
  for (int k = 0; k < 16; k++) {
    if (!(mask >> k & 1)) continue;
    if (k < 5) {
      cwfontsize(run, s->basesize);
    } else {
      attrrow a = attrof(s, k);
      cwattr(run, a.bit, 0, k == 5 || k == 6 ? 0 : a.off);
    }
  }
}

#define R1(c, h) {c, 0, S, 0, h}
#define R2(c, n, h) {c, 0, F, n, h}
#define R4(c, s, h) {c, s, V, 0, h}

// Kept in the order written; every run sorts it before the first dispatch.
wpcoderow wp5codetab[112] = {
    // Single-byte functions.
    R1(0x02, f02), R1(0x0A, f0a), R1(0x0B, f0b), R1(0x0C, f0c), R1(0x0D, f0d), R1(0x81, f81), R1(0x82, f82),
    R1(0x83, f83), R1(0x86, f86), R1(0x87, f87), R1(0x88, f88), R1(0x8A, f8a), R1(0x8B, f8b), R1(0x8C, f8c),
    R1(0x8F, f83), R1(0x90, f90), R1(0x99, f99), R1(0x9A, f9a), R1(0x9E, f9e), R1(0x9F, f9f), R1(0xA0, fa0), R1(0xA9, fa9), R1(0xAA, faa),
    R1(0xAB, fab), R1(0xAC, fac), R1(0xAD, fad), R1(0xAE, fae), R1(0xAF, faf), R1(0xB0, fb0),
    // Fixed-length functions, by their whole length.
    R2(0xC0, 4, wp5extchar), R2(0xC1, 9, tabalign), R2(0xC2, 11, indent), R2(0xC3, 4, attron),
    R2(0xC4, 3, attroff), R2(0xC5, 5, skip), R2(0xC6, 6, skip), R2(0xC7, 7, fc7), R2(0xC8, 4, skip),
    R2(0xC9, 5, skip), R2(0xCA, 6, skip), R2(0xCB, 6, skip), R2(0xCC, 8, skip), R2(0xCD, 10, skip),
    R2(0xCE, 10, skip), R2(0xCF, 12, skip),
    // Line and page format.
    R4(0xD0, 0x00, d0_00), R4(0xD0, 0x01, d0_01), R4(0xD0, 0x02, d0_02), R4(0xD0, 0x03, d0_03),
    R4(0xD0, 0x04, wp5tabset), R4(0xD0, 0x05, d0_05), R4(0xD0, 0x06, d0_06), R4(0xD0, 0x07, d0_07),
    R4(0xD0, 0x08, d0_08), R4(0xD0, 0x0B, d0_0b),
    // Colour and font.
    R4(0xD1, 0x00, d1_00), R4(0xD1, 0x01, wp5fontchg),
    // Definitions: columns, outline, box options, tables.
    R4(0xD2, 0x01, coldef), R4(0xD2, 0x02, outline), R4(0xD2, 0x05, wp5boxopts), R4(0xD2, 0x06, wp5boxopts),
    R4(0xD2, 0x07, wp5boxopts), R4(0xD2, 0x08, wp5boxopts), R4(0xD2, 0x09, wp5boxopts), R4(0xD2, 0x0B, wp5tabdef),
    // Numbering and page format.
    R4(0xD3, 0x00, d3_00), R4(0xD3, 0x01, d3_01), R4(0xD3, 0x02, wp5notenum), R4(0xD3, 0x03, wp5notenum),
    R4(0xD3, 0x04, pagenum), R4(0xD3, 0x05, linenum), R4(0xD3, 0x07, d3_07), R4(0xD3, 0x11, lang),
    R4(0xD4, 0x00, skip), R4(0xD4, 0x04, wp5inltext),
    // Headers and footers, notes.
    R4(0xD5, 0x00, wp5hdrftr), R4(0xD5, 0x01, wp5hdrftr), R4(0xD5, 0x02, wp5hdrftr), R4(0xD5, 0x03, wp5hdrftr),
    R4(0xD6, 0x00, wp5footnote), R4(0xD6, 0x01, wp5endnote),
    // Fields and marks.
    R4(0xD7, 0x00, wp5field), R4(0xD7, 0x01, wp5field), R4(0xD7, 0x03, wp5field), R4(0xD7, 0x04, wp5field),
    R4(0xD7, 0x05, wp5field), R4(0xD7, 0x07, wp5field), R4(0xD7, 0x08, wp5field), R4(0xD7, 0x09, wp5field),
    R4(0xD7, 0x0A, wp5field), R4(0xD7, 0x0B, wp5field),
    R4(0xD8, 0x00, datefmt), R4(0xD8, 0x01, d8_01),
    R4(0xD9, 0x01, d9_01), R4(0xD9, 0x02, wp5comment), R4(0xD9, 0x03, d9_03), R4(0xD9, 0x05, d9_05),
    // Boxes, styles, tables.
    R4(0xDA, 0x00, wp5box), R4(0xDA, 0x01, wp5box), R4(0xDA, 0x02, wp5box), R4(0xDA, 0x03, wp5box),
    R4(0xDA, 0x04, wp5box),
    R4(0xDB, 0x00, wp5styleonoff), R4(0xDB, 0x01, wp5styleonoff), R4(0xDB, 0x02, wp5styleonoff),
    R4(0xDB, 0x03, wp5styleonoff),
    R4(0xDC, 0x00, wp5tabcell), R4(0xDC, 0x01, wp5tabrow), R4(0xDC, 0x02, wp5tabend),
    R4(0xDD, 0x01, wp5tabrow), R4(0xDD, 0x02, wp5tabendpg), R4(0xDD, 0x03, wp5tabrow),
};

#undef R1
#undef R2
#undef R4

// ---------------------------------------------------------------- tab set and font change

int wp5tabset(cvrun* run) {
  wp5state* s = wp5st(run);
  // Forty positions from 104 and forty nibbles from 184 end at 204; a 5.1 group goes on to 208 and
  // holds the margin word at 206.
  unsigned char* g = group(run, s->version ? 208 : 204);
  if (!g) return 0;
  s->ntabs = 0;
  for (int i = 0; i < 40; i++) {
    unsigned w = wp5getw(g + 104 + 2 * i);
    // 0xFFFF marks an unused slot, which is left out, so ntabs counts the stops really set.
    if (w == 0xFFFF) continue;
    s->tabpos[s->ntabs++] = tw(w);
  }
  for (int j = 0; j < 40; j++) {
    int b = g[184 + j / 2];
    // Two slots to a byte, the high nibble first. Its low two bits index LCRD and bit 4 asks for a
    // dot leader: 0x72 makes slot 0 a D stop with dots and slot 1 an R stop without.
    int nib = j % 2 == 0 ? b >> 4 : b & 0xF;
    s->tabkind[j] = "LCRD"[nib & 3];
    s->tableader[j] = nib & 4 ? '.' : 0;
  }
  if (s->version) {
    unsigned m = wp5getw(g + 206);
    // A margin word other than 0xFFFF makes the stops relative to that margin, so it is taken off
    // each position: a stop at 1800 with a margin of 1200 ends at 2160 - 1440 = 720 twips.
    if (m == 0xFFFF) {
      s->tabmode = 0;
    } else {
      s->tabmode = 1;
      for (int i = 0; i < s->ntabs; i++) s->tabpos[i] -= tw(m);
    }
  }
  wp5grpfree(run, g);
  // The old stops are cleared and the kind is set before any stop is added, so the new set
  // replaces the former one entirely.
  cwtstopclear(run);
  cwtstopkind(run, s->tabmode == 1 ? 0 : 1);
  for (int i = 0; i < s->ntabs; i++) {
    // Turns the letter back into its index, 0 to 3. The search cannot fail, because the loop above
    // stores nothing but these four letters.
    int type = static_cast<int>(std::strchr("LCRD", s->tabkind[i]) - "LCRD");
    char leader[2] = {s->tableader[i], 0};
    cwtstopadd(run, s->tabpos[i], type, s->tableader[i] ? leader : nullptr, CW_ENCBYTE);
  }
  return 0;
}

wp5font* wp5fontfind(cvrun* run, const unsigned char* desc, int number) {
  wp5state* s = wp5st(run);
  int i = 0;
  for (wp5font* f = s->fonts; f; f = f->next, i++) {
    // Goes down the list and takes the first font that matches either way: by the first 24 bytes
    // of its description or by its place. Place 0 is never matched by number, so 0 leaves the
    // description to decide. The result stays owned by the list.
    if (std::memcmp(f->desc, desc, 24) == 0) return f;
    if (number != 0 && i == number) return f;
  }
  return nullptr;
}

int wp5fontchg(cvrun* run) {
  wp5state* s = wp5st(run);
  unsigned char* g = group(run, s->version ? 34 : 30);
  if (!g) return 0;
  // The 24 description bytes fill offsets 5 to 28 and the font's number follows at 29. For a font
  // that is not in the prefix neither name nor size changes.
  if (wp5font* f = wp5fontfind(run, g + 5, g[29])) {
    if (char* w = cvwfroma(run, f->name)) {
      cwfontname(run, w, CW_ENC16);
      cvfree(run, w);
    }
    if (s->version) {
      // The file's size word is in 3600ths of an inch, the writer's in twentieths of a point: 500
      // becomes 600 and then 200, which is 10 points.
      int size = tw(wp5getw(g + 32)) / 3;
      cwfontsize(run, size);
      // The new size also becomes the base from which the size attributes are worked out and to
      // which they return.
      s->basesize = size;
    }
  }
  wp5grpfree(run, g);
  return 0;
}
