// WordPerfect 6 layout and character-format functions: line, column and
// page ends, page size and margins, text columns, line height and spacing,
// tab sets, justification, indents and aligned regions; fonts, sizes,
// attributes, colours and languages. Each variable-length handler reads its
// function whole and takes its values by offset; a value past the
// function's end reads as 0.
#include <cstring>

#include "filters/readers/wp/wp6.h"

namespace {

// Takes the value as an unsigned 16-bit word and scales it by 6/5, so 1200 becomes 1440. Signed
// values can't go through here: the first-line indent does its own scaling.
int tw(unsigned v) { return static_cast<int>((v & 0xFFFF) * 6 / 5); }

// A header or footer being converted counts its lines.
void countline(wp6state* s) {
  // These totals, at 240 a line, are added to the page margins when the margin functions arrive.
  if (s->f.hdron) s->f.hdrlines++;
  if (s->f.ftron) s->f.ftrlines++;
}

void reindent(cvrun* run, wp6state* s) {
  // Called after hard line and page ends so that the indent of the first line holds for the
  // paragraph that begins there.
  if (s->f.firstind != 0) cwind1stadd(run, s->f.firstind);
}

void colstep(wp6state* s) {
  if (!s->f.colson) return;
  // Wraps round at the last column: with three columns curcol goes 0, 1, 2, 0.
  if (++s->f.curcol >= s->f.ncols) s->f.curcol = 0;
}

void margins(cvrun* run, wp6state* s) {
  // While a table is open the new values stay in the state only; the next call with no table open
  // sends them.
  if (s->f.tabopen) return;
  cwlmargin(run, s->f.lmar + s->f.ladj);
  cwrmargin(run, s->f.rmar + s->f.radj);
}

// A soft line end: it parts the words on either side, but not after a soft
// hyphen, nor when it is deletable (a break inside a word: after a hyphen,
// or in a word too long for its line); after a hyphen whose line end is
// already written it adds none.
void softline(cvrun* run, wp6state* s, bool deletable) {
  // The value 2 comes from codes 0x83 and 0x85, which have written their line end and counted the
  // line, so counting here would count it twice.
  if (s->afterhyphen == 2) return;
  cwnewline(run, deletable || s->afterhyphen == 1 ? 5 : 0);
  countline(s);
}

void hardline(cvrun* run, wp6state* s) {
  // A closed style suppresses the line end itself, but the line still counts towards a header or
  // footer.
  if (!s->f.styleclosed) cwnewline(run, 1);
  countline(s);
}

void textcols(cvrun* run, wp6state* s, const unsigned char* f) {
  unsigned type = wp6b(f, 7);
  int n = static_cast<int>(wp6b(f, 12));
  // Fewer than two columns means the end of columns, and the state goes back to plain text.
  if (n < 2) {
    s->f.colson = 0;
    s->f.curcol = 0;
    cwcolend(run);
    return;
  }
  // The arrays below hold 49 entries, which is 25 columns and the 24 gaps between them.
  if (n > 25) n = 25;
  if (s->f.colson) {
    cwcolend(run);
    s->f.curcol = 0;
  }
  int val[49], fixed[49];
  int avail = s->f.pagew - s->f.rmar - s->f.lmar;
  // Columns and gaps alternate, a column at each even index, three bytes each: a flag and a word.
  // A fixed one gives its width and is taken off the room between the margins; the others hold a
  // share of what remains.
  for (int i = 0; i < 2 * n - 1; i++) {
    unsigned at = 13 + 3 * static_cast<unsigned>(i);
    fixed[i] = wp6b(f, at) != 0;
    val[i] = fixed[i] ? tw(wp6w(f, at + 1)) : static_cast<int>(wp6w(f, at + 1));
    if (fixed[i]) avail -= val[i];
  }
  // Kept to 16 bits so that the product with a 16-bit share fits in 32 bits.
  unsigned a16 = static_cast<unsigned>(avail) & 0xFFFF;
  // This has to wait until all fixed widths are taken off. A share counts in 65536ths: 32768 of
  // 9000 gives 4500.
  for (int i = 0; i < 2 * n - 1; i++)
    if (!fixed[i]) val[i] = static_cast<int>((static_cast<unsigned>(val[i]) * a16) >> 16);
  cwcoldesc d{};
  d.ncols = n;
  if (type & 0x02) {
    d.opt[0] = 1;
  } else {
    d.opt[1] = type != 0;
  }
  cwcolbegin(run, &d);
  int x = s->f.lmar;
  for (int i = 0; i < n; i++) {
    // The last column has no gap after it, and val has no entry there either.
    int w = val[2 * i], g = i + 1 < n ? val[2 * i + 1] : 0;
    // Columns are given by their edges. With a left margin of 1440, a width of 4000 and a gap of
    // 500, the first is 1440 to 5440 and the second starts at 5940.
    cwcoladd(run, x, x + w);
    x += w + g;
  }
  cwcolemit(run);
  s->f.colson = 1;
  s->f.ncols = n;
  s->f.curcol = 0;
}

void tabset(cvrun* run, wp6state* s, const unsigned char* f) {
  int rel = wp6b(f, 7) != 0;
  int moff = tw(wp6w(f, 8));
  unsigned n = wp6w(f, 10);
  // Each stop takes three bytes from offset 11 on, so this is the number of whole entries that the
  // function can hold.
  unsigned have = (wp6fnsize(f) > 11 ? wp6fnsize(f) - 11 : 0) / 3;
  if (n > have) n = have;  // bounded by the bytes present
  cwtstopclear(run);
  if (rel) {
    cwtstopkind(run, 0);
    const char none16[2] = {0, 0};
    // Relative stops begin with one at position 0; absolute ones get no such stop.
    cwtstopadd(run, 0, 0, none16, CW_ENC16);
  } else {
    cwtstopkind(run, 1);
  }
  int count = 0, pos = 0, kind = -1;
  bool leader = false;
  static const int kinds[4] = {0, 1, 2, 3};
  for (unsigned i = 0; i < n && count < 256; i++) {
    unsigned at = 11 + 3 * i;
    unsigned type = f[at];
    int p = tw(wp6w(f, at + 1));
    int repeat = 1;
    // An entry with this bit repeats the stop before it: the low seven bits say how often, and the
    // word is the step. A stop at 600 followed by a repeat of 3 with step 600 gives 720, 1440,
    // 2160 and 2880. Kind and leader carry over from the earlier entry.
    if (type & 0x80) {
      repeat = static_cast<int>(type & 0x7F);
    } else {
      pos = p - (rel ? moff : 0);
      kind = (type & 7) < 4 ? static_cast<int>(type & 7) : -1;
      leader = type & 0x10;
      // The position is already set, so the loop below must add nothing to it.
      p = 0;
    }
    for (int r = 0; r < repeat && count < 256; r++, count++) {
      pos += p;
      // A kind above 3 writes no stop, but the position still moves and the stop still counts
      // towards the limit of 256.
      if (kind < 0) continue;
      static const int types[4] = {0, 1, 2, 3};  // L C R D
      const char lead[4] = {static_cast<char>(s->f.leader), 0, 0, 0}, none16[2] = {0, 0};
      cwtstopadd(run, pos, types[kinds[kind]], leader ? lead : none16, CW_ENC16);
    }
  }
}

}  // namespace

// Handles the single-byte line, column and page ends. Hard ends write line kind 1 and renew the
// first-line indent; soft ones go through softline, which weighs the hyphen before them. In
// columns, curcol is stepped along with the break.
int wp6hline(cvrun* run, int kind) {
  wp6state* s = wp6st(run);
  switch (kind) {
    case 0x87: case 0xB9: case 0xCC: case 0xC0: case 0xC1: case 0xC2:
      cwnewline(run, 1);
      countline(s);
      reindent(run, s);
      break;
    case 0xB7: case 0xCA:
      cwnewline(run, 1);
      countline(s);
      cwcolsoft(run);
      cwnewline(run, 4);
      reindent(run, s);
      break;
    case 0xB8: case 0xCB:
      cwnewline(run, 1);
      countline(s);
      cwcolsoft(run);
      reindent(run, s);
      break;
    case 0xB4: case 0xC7:
      cwnewline(run, 1);
      cwnewline(run, 3);
      s->f.pagecount++;
      reindent(run, s);
      break;
    case 0xB5:
      cwcolsoft(run);
      // A column end that also ends the page writes line kind 4 after the column break; curcol
      // then moves on.
      cwnewline(run, 4);
      colstep(s);
      break;
    case 0xB6:
      // Outside columns a column's end ends the line.
      if (!s->f.colson) {
        softline(run, s, false);
        break;
      }
      cwcolsoft(run);
      colstep(s);
      break;
    case 0xC8:
      cwcolbreak(run);
      cwnewline(run, 4);
      colstep(s);
      break;
    case 0xC9:
      if (!s->f.colson) {
        cwnewline(run, 0);
        break;
      }
      cwcolbreak(run);
      colstep(s);
      break;
    case 0xBA: case 0xCD:
      // Of each pair the lower code is the deletable one, which does not part the word.
      softline(run, s, kind == 0xBA);
      cwcolsoft(run);
      cwnewline(run, 4);
      break;
    case 0xBB: case 0xCE:
      softline(run, s, kind == 0xBB);
      cwcolsoft(run);
      break;
    case 0xBC: case 0xCF:
      softline(run, s, kind == 0xBC);
      break;
    case 0x83: case 0x85:
      // A hyphen that vanishes at a line's end: the line ends without
      // parting the word.
      cwspecial(run, 3);
      cwnewline(run, 5);
      countline(s);
      // Set after wp6disp has cleared the flag, so it reaches the next code, where a soft line end
      // then writes nothing.
      s->hyphen = 2;
      break;
    case 0x88:
      // The region was recorded when an aligned stretch began, 2 for a centred one and 4 for a
      // flush-right one, and it decides which end is written. It is then cleared, so a second end
      // code writes nothing.
      if (s->f.region == 4 || s->f.region == 8) cwflrend(run);
      if (s->f.region == 2) cwctrend(run);
      s->f.region = 0;
      break;
    case 0x89:
      if (s->f.region == 4) cwflrend(run);
      s->f.region = 0;
      break;
    case 0x90:
      cwr23811(run);
      break;
    default:
      break;
  }
  return 0;
}

// The attribute functions F2 (on) and F3 (off).
int wp6attr(cvrun* run) {
  wp6state* s = wp6st(run);
  int on = s->key[0] == 0xF2;
  int a = cwgetc(run);
  cwgetc(run);
  convyield(run, 2);
  // The closing byte has been consumed before this test, so an ignored attribute leaves the input
  // in the right place.
  if (a < 0 || a & 0x80) return 0;
  a &= 0x3F;
  if (a <= 4) {
    static const int pct[5] = {200, 150, 120, 80, 60};
    if (on) {
      // Taken from the current base size and not from the last change, so nested sizes do not
      // multiply: with 240, code 1 gives 360 whatever is open around it.
      int size = s->f.cursize * pct[a] / 100;
      cwfontsize(run, size ? size : 240);
      s->f.sizecount++;
    } else {
      if (s->f.sizecount > 0) s->f.sizecount--;
      // Only when the last open size ends is the base size sent again. Until then an inner end
      // leaves the size as it is.
      if (s->f.sizecount == 0) {
        cwfontsize(run, s->f.cursize);
        if (s->f.curfont) {
          // The converted name belongs to this code and is freed after use; if the conversion
          // gives null, the name is not sent.
          if (char* w = cvwfroma(run, s->f.curfont->name)) {
            cwfontname(run, w, CW_ENC16);
            cvfree(run, w);
          }
        }
      }
    }
    return 0;
  }
  if (a <= 15) {
    int ul = s->f.ulmode != 0;
    // Codes 5 to 15 map to entries 0 to 10 here and in kinds, so the two lists must stay in step.
    const int bits[11] = {CW_SUPER, CW_SUB, CW_OUTLINE, CW_ITALIC, CW_SHADOW, CW_REVISION, CW_UNDERLINE,
                          CW_BOLD, CW_STRIKE, CW_UNDERLINE, CW_SMALLCAPS};
    const int kinds[11] = {60, 60, 0, 60, 0, 0, ul ? 3 : 2, 500, 45, ul ? 1 : 0, 0};
    int k = a - 5;
    // Entries 6 and 9 are both underline and differ only in kind, so the kind is needed to end the
    // right one.
    int kind = on ? kinds[k] : (k == 6 || k == 9 ? kinds[k] : 0);
    cwattr(run, bits[k], on, kind);
    if (on)
      s->f.attrbits |= 1 << k;
    else
      s->f.attrbits &= ~(1 << k);
  } else if (a == 16) {
    cwattr(run, 0x10000, on, 0);
  } else if (a == 17) {
    cwattr(run, 0x8000, on, 0);
  }
  return 0;
}

// The variable-length layout and format functions, by key.
int wp6fnhandler(cvrun* run) {
  wp6state* s = wp6st(run);
  int code = s->key[0], sub = s->key[1];
  unsigned char* f = wp6fnread(run);
  if (!f) return 0;
  s = wp6st(run);
  // Code and subcode become one number, so code 0xD0 with subcode 0x01 is 0xD001.
  switch (code << 8 | sub) {
    case 0xD001:
      softline(run, s, false);
      break;
    case 0xD014: case 0xD015: case 0xD016:
      softline(run, s, true);
      break;
    case 0xD002:
      // Outside columns the column's end still ends the line, so that the
      // words on either side stay apart.
      if (s->f.colson) {
        cwcolsoft(run);
        colstep(s);
      } else {
        softline(run, s, false);
      }
      break;
    case 0xD003:
      if (s->f.colson) {
        cwcolsoft(run);
        colstep(s);
      } else {
        softline(run, s, false);
      }
      // The page end follows in both cases, after the column or the line has been closed.
      cwnewline(run, 4);
      break;
    case 0xD004: case 0xD017: case 0xD018: case 0xD019:
      hardline(run, s);
      reindent(run, s);
      break;
    case 0xD005:
      hardline(run, s);
      cwcolsoft(run);
      break;
    case 0xD006:
      hardline(run, s);
      cwnewline(run, 4);
      break;
    case 0xD007: case 0xD008: case 0xD01A: case 0xD01B: case 0xD01C:
      // Outside columns a column break ends the line.
      if (s->f.colson) {
        cwcolbreak(run);
        colstep(s);
      } else {
        cwnewline(run, 0);
      }
      break;
    case 0xD009:
      cwnewline(run, 1);
      cwnewline(run, 3);
      reindent(run, s);
      s->f.pagecount++;
      break;
    case 0xD100:
      s->f.tmar = tw(wp6w(f, 7));
      cwsethdrpos(run, s->f.tmar);
      // The body starts below the header: two header lines, a gap of 120 and a margin of 1440 make
      // 480 + 120 + 1440 = 2040. The bottom margin is built the same way from the footer.
      cwsettmar(run, s->f.hdrlines * 240 + s->f.hdrgap + s->f.tmar);
      break;
    case 0xD101:
      s->f.bmar = tw(wp6w(f, 7));
      cwsetftrpos(run, s->f.bmar);
      cwsetbmar(run, s->f.ftrlines * 240 + s->f.ftrgap + s->f.bmar);
      break;
    case 0xD102:
      cwr3603(run, static_cast<int>(wp6b(f, 7) & 0x3F));
      break;
    case 0xD103: {
      unsigned k = wp6b(f, 17);
      // Several positions fall together: 10 counts as 8, 9 as 4, and anything above 10 becomes 0.
      int kind = k == 8 || k == 10 ? 8 : k == 4 || k == 9 ? 4 : k > 10 ? 0 : static_cast<int>(k);
      cwr16915(run, kind);
      break;
    }
    case 0xD104:
      // Only the value 1 has an effect here; the next function picks between the two other modes.
      if (wp6b(f, 7) == 1) cwsetpgmode(run, 0);
      break;
    case 0xD105:
      cwsetpgmode(run, wp6b(f, 7) == 1 ? 1 : 2);
      break;
    case 0xD106:
      cwwidow(run, wp6b(f, 7) != 0, 2);
      break;
    case 0xD111:
      // Length and width are kept because the text columns are later measured against the page
      // width.
      s->f.pagel = tw(wp6w(f, 10));
      s->f.pagew = tw(wp6w(f, 12));
      cwsetorient(run, wp6b(f, 15) ? 2 : 1);
      cwsetpage(run, s->f.pagel, s->f.pagew);
      break;
    case 0xD11A:
      s->f.hdrgap = tw(wp6w(f, 7));
      cwsethdrgap(run, s->f.hdrgap);
      break;
    case 0xD11B:
      s->f.ftrgap = tw(wp6w(f, 7));
      cwsetftrgap(run, s->f.ftrgap);
      break;
    case 0xD200:
      s->f.lmar = tw(wp6w(f, 7));
      margins(run, s);
      break;
    case 0xD201:
      s->f.rmar = tw(wp6w(f, 7));
      margins(run, s);
      break;
    case 0xD30C:
      s->f.ladj = tw(wp6w(f, 7));
      margins(run, s);
      break;
    case 0xD30D:
      s->f.radj = tw(wp6w(f, 7));
      margins(run, s);
      break;
    case 0xD202:
      textcols(run, s, f);
      break;
    case 0xD300:
      cwlinehgt(run, tw(wp6w(f, 7)));
      break;
    case 0xD301:
      // The word at 7 is a fraction of a line and the one at 9 the whole lines, at 240 each. One
      // and a half lines is 32768 * 100 / 27306 + 240 = 120 + 240 = 360.
      cwlinespc(run, 1, static_cast<int>(wp6w(f, 7) * 100 / 27306 + wp6w(f, 9) * 240));
      break;
    case 0xD302:
      s->f.pct1 = static_cast<int>(wp6b(f, 7));
      // Both percentages are sent together, so each function keeps its own and repeats the other
      // from the state.
      cwparapct(run, s->f.pct1, s->f.pct2);
      break;
    case 0xD303:
      s->f.pct2 = static_cast<int>(wp6b(f, 7));
      cwparapct(run, s->f.pct1, s->f.pct2);
      break;
    case 0xD304:
      tabset(run, s, f);
      break;
    case 0xD305: {
      static const int align[5] = {0, 3, 1, 2, 4};
      unsigned j = wp6b(f, 7);
      s->f.just = static_cast<int>(j);
      // Values from 5 up are recorded but change no alignment, as the map has five entries.
      if (j < 5) cwalign(run, align[j]);
      break;
    }
    case 0xD306:
      cwattr(run, 0x4000, wp6b(f, 7) & 1, 0);
      break;
    case 0xD30A: {
      unsigned fr = wp6w(f, 7), w = wp6w(f, 9);
      // One line is the normal distance, so only what exceeds it becomes space after the
      // paragraph: 2 with fraction 32768 gives 240 + 240 / 2 = 360. The test on fr keeps a zero
      // fraction out of the division.
      int after = (w > 1 ? static_cast<int>(w) - 1 : 0) * 240;
      if (fr) after += 240 / static_cast<int>(65536 / fr);
      cwparaspc(run, 1, after);
      break;
    }
    case 0xD30B: {
      // The indent may be negative, which tw would turn into a large positive width: -600 has to
      // become -720.
      int v = static_cast<int16_t>(wp6w(f, 7));
      s->f.firstind = v * 6 / 5;
      if (s->f.firstind) cwind1st(run, s->f.firstind);
      break;
    }
    case 0xD313:
      cwr7686(run, s->f.pagecount, static_cast<int>(wp6b(f, 7)));
      break;
    case 0xD314:
      cwr13838(run);
      break;
    case 0xD318:
      if (wp6b(f, 5) == 0) cwtextdir(run, 0, 0, 1);
      break;
    case 0xD402: {
      s->f.ulmode = static_cast<int>(wp6b(f, 7));
      // An underline already open was sent with a kind of the old mode, so it is sent again with
      // the kind of the new one.
      if (s->f.attrbits & 1 << 6) cwattr(run, CW_UNDERLINE, 1, s->f.ulmode ? 3 : 2);
      if (s->f.attrbits & 1 << 9) cwattr(run, CW_UNDERLINE, 1, s->f.ulmode ? 1 : 0);
      break;
    }
    case 0xD410: case 0xD442:
      cwattr(run, 0x20000, 1, 0);
      break;
    case 0xD411: case 0xD443:
      cwattr(run, 0x20000, 0, 0);
      break;
    case 0xD416:
      if (wp6b(f, 7) & 1)
        cwattr(run, 2048, 1, -5);
      else
        cwattr(run, 2048, 0, 0);
      break;
    case 0xD418:
      // The state copy is what a bordered group compares its own colour with and goes back to at
      // its end.
      s->f.color[0] = static_cast<int>(wp6b(f, 7));
      s->f.color[1] = static_cast<int>(wp6b(f, 8));
      s->f.color[2] = static_cast<int>(wp6b(f, 9));
      cwcolor(run, 1, s->f.color[0], s->f.color[1], s->f.color[2]);
      break;
    case 0xD419: {
      cvshade sh{};
      sh.v.pct = static_cast<int32_t>(wp6b(f, 7));
      cwcharshade(run, &sh);
      break;
    }
    case 0xD41A: {
      int32_t pkt = static_cast<int32_t>(wp6w(f, 6)), id = static_cast<int32_t>(wp6w(f, 12));
      // The packet number is tried first and the word at 12 second. If neither finds a font, the
      // function changes nothing, not even the size.
      wp6font* ft = wp6fontfind(run, &pkt, 2);
      if (!ft) ft = wp6fontfind(run, &id, 4);
      if (ft) {
        s->f.curfont = ft;
        // Scales by 2/5, so 600 becomes 240. A result of 0 keeps the size in force, whereas the
        // size function below falls back to 240.
        int size = static_cast<int>(wp6w(f, 16) * 2 / 5);
        if (size > 0) s->f.cursize = size;
        wp6fontsize(run);
      }
      break;
    }
    case 0xD41B: {
      int size = static_cast<int>(wp6w(f, 10) * 2 / 5);
      s->f.cursize = size ? size : 240;
      wp6fontsize(run);
      break;
    }
    case 0xD41C: {
      static const struct {
        const char* code;
        int number;
      } langs[] = {{"AF", 0},    {"CA", 1027}, {"CZ", 1029}, {"HR", 1050}, {"DK", 1030}, {"NL", 1043},
                   {"US", 1033}, {"OZ", 3081}, {"CE", 3000}, {"UK", 2057}, {"SU", 1035}, {"CF", 3084},
                   {"FR", 1036}, {"GA", 0},    {"DE", 1031}, {"SD", 2055}, {"GR", 1032}, {"MA", 1038},
                   {"IS", 1039}, {"IT", 1040}, {"JP", 1041}, {"NO", 2068}, {"PL", 1045}, {"BR", 1046},
                   {"PO", 2070}, {"RU", 1049}, {"SL", 1051}, {"SO", 0},    {"ES", 1034}, {"EA", 1034},
                   {"SV", 1053}, {"TR", 1055}, {"YK", 0},    {"??", 0}};
      char c0 = static_cast<char>(wp6b(f, 7)), c1 = static_cast<char>(wp6b(f, 8));
      int lang = 0;
      for (const auto& l : langs)
        if (l.code[0] == c0 && l.code[1] == c1) {
          lang = l.number;
          break;
        }
      cwlang(run, lang);
      break;
    }
    case 0xD41E:
      // Tab sets read later use this character for their leaders; stops already written are not
      // changed.
      s->f.leader = static_cast<int>(wp6b(f, 7));
      s->f.leader2 = static_cast<int>(wp6b(f, 8));
      break;
    case 0xD41F:
      cwparaval3(run, static_cast<int>(wp6b(f, 7)));
      break;
    case 0xD428:
      cwr1552(run);
      break;
    default:
      if (code == 0xDE) {
        switch (sub) {
          case 5: cwr35053(run); break;
          case 10: cwr2285(run); break;
          case 13: cwr36077(run); break;
          case 16: cwr28909(run); break;
          case 19: cwr29933(run); break;
          case 20: case 28: cwr1261(run); break;
          case 25: cwr31981(run); break;
          default: break;
        }
      } else if (code == 0xE0) {
        // The kind is the upper five bits of the subcode, and the low three are options: 0x82 is
        // kind 16 with option 0x02, a flush-right region with dots.
        int kind = sub >> 3 & 0x1F;
        // An indent, an aligned region or a tab of a kind the text shows
        // as no tab stands between words all the same: a paragraph's
        // number and its text stay apart.
        if ((kind >= 6 && kind <= 9) || kind == 16 || kind == 18 || kind == 26) cwputc(run, ' ');
        if (kind == 0) {
          cwbacktab(run, 0);
        } else if (kind >= 1 && kind <= 4) {
          cwspecial(run, 6);
        } else if (kind == 6 || kind == 7) {
          // Both kinds add a left indent and a first-line step; kind 7 indents from the right as
          // well.
          cwindleftadd(run, 0);
          cwind1stadd(run, 0);
          if (kind == 7) cwindrightadd(run, 0);
        } else if (kind == 8 || kind == 9) {
          cwctrbeg(run);
          // Recorded so that the end code 0x88 knows to close a centred region.
          s->f.region = 2;
        } else if (kind == 10) {
          cwspecial(run, 7);
        } else if (kind == 16) {
          cwstrdesc d{};
          if (sub & 0x02) {
            d.flags = 1;
            d.text = ".";
            d.enc = CW_ENCBYTE;
          }
          cwflrbeg(run, &d);
          s->f.region = 4;
        } else if (kind == 18) {
          cwspecial(run, 9);
        } else if (kind == 26) {
          cwspecial(run, 8);
        }
      }
      break;
  }
  wp6fnfree(run, f);
  return 0;
}
