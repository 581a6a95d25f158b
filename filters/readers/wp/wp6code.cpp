// The WordPerfect 6 code tables and their dispatch: each function code of
// the body is classified by its row, consumed by the row's handler or, with
// no row or with processing off, by the skip that knows only the framing.
#include <cstdlib>
#include <cstring>

#include "filters/readers/wp/wp6.h"

namespace {

// Handlers of the characters and breaks that shape plain text.
int space(cvrun* run) { cwputc(run, ' '); return 0; }
int hardspace(cvrun* run) { cwspecial(run, 0); return 0; }
int softhyphen(cvrun* run) {
  cwspecial(run, 3);
  // wp6disp moves this into afterhyphen at the next code, where a soft line end looks at it to
  // decide whether the word goes on.
  wp6st(run)->hyphen = 1;
  return 0;
}
int hardhyphen(cvrun* run) { cwputc(run, '-'); return 0; }
int none(cvrun* run) { return wp6skip(run); }

// Functions whose handlers this reader does not have yet: read whole and
// dropped, so that their framing is checked as the handlers would.
int drop(cvrun* run) {
  // A null result needs no freeing: wp6fnread has by then dealt with the buffer itself.
  unsigned char* f = wp6fnread(run);
  if (f) wp6fnfree(run, f);
  return 0;
}

// An extended character: number, then set; "_" when it cannot be written.
int extchar(cvrun* run) {
  int number = cwgetc(run), set = cwgetc(run);
  cwgetc(run);
  // Counts the three bytes after the code, before the check, so progress is reported for a
  // character cut short as well.
  convyield(run, 3);
  if (number < 0 || set < 0) return 0;
  if (wp6charout(run, set, number) == -1) cwputc(run, '_');
  return 0;
}

// Processing off (kind 0) and on again (kind 1) by the id of the pair.
int proconoff(cvrun* run) {
  wp6state* s = wp6st(run);
  int kind = cwgetc(run), lo = cwgetc(run), hi = cwgetc(run);
  cwgetc(run);
  convyield(run, 4);
  if (kind < 0 || lo < 0 || hi < 0) return 0;
  int id = lo | hi << 8;
  // Only the first "off" takes hold; others met meanwhile are ignored, and only the "on" with the
  // same id releases it. After off 5, off 7, on 7, on 5, text returns at the last of these.
  if (kind == 0 && s->f.heldid == -1) {
    s->f.heldid = id;
    s->f.proc = WP6_OFF;
  } else if (kind == 1 && s->f.heldid == id) {
    s->f.proc = WP6_ON;
    s->f.heldid = -1;
  }
  return 0;
}

int hl(cvrun* run) { return wp6hline(run, wp6st(run)->key[0]); }
int fn(cvrun* run) { return wp6fnhandler(run); }
int sub(cvrun* run) { return wp6subhandler(run); }
int box(cvrun* run) { return wp6boxhandler(run); }
int ref(cvrun* run) { return wp6refhandler(run); }

// The second character colour: FB sets it, FC clears it.
int bgcolor(cvrun* run) {
  int on = wp6st(run)->key[0] == 0xFB;
  int c[5];
  // Five bytes follow the code, as the table's length of 6 says. They are read for FC too, though
  // only FB uses the first three.
  for (int& x : c) x = cwgetc(run);
  convyield(run, 5);
  if (on)
    cwbgcolor(run, 1, c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
  else
    cwbgcolor(run, 0, 0, 0, 0);
  return 0;
}

constexpr uint32_t S = WP_SINGLE, F = WP_FIXED, V = WP_VARIABLE;

}  // namespace

#define R1(c, h) {c, 0, S, 0, h}
// The length n counts the code byte itself, so a handler or wp6skip has n - 1 bytes to consume;
// the two must agree or the following text is read from the wrong place.
#define R2(c, n, h) {c, 0, F, n, h}
// No length is kept here, because a variable function carries its size in the input right after
// the subcode.
#define R4(c, s, h) {c, s, V, 0, h}

// Kept in the order written; every run sorts it before the first dispatch.
wpcoderow wp6codetab[] = {
    // Single-byte functions.
    R1(0x00, none), R1(0x86, none), R1(0x8A, none), R1(0x8B, none), R1(0x8C, none), R1(0x8D, none),
    R1(0x8E, none), R1(0x8F, none), R1(0x91, none), R1(0x92, none), R1(0x93, none), R1(0x94, none),
    R1(0x95, none), R1(0x96, none), R1(0x97, none), R1(0x98, none), R1(0x99, none), R1(0x9A, none),
    R1(0x9B, none), R1(0x9C, none), R1(0x9D, none), R1(0x9E, none), R1(0x9F, none), R1(0xA0, none),
    R1(0xA1, none), R1(0xA2, none), R1(0xA3, none), R1(0xA4, none), R1(0xA5, none), R1(0xA6, none),
    R1(0xA7, none), R1(0xA8, none), R1(0xA9, none), R1(0xAA, none), R1(0xAB, none), R1(0xAC, none),
    R1(0xAD, none), R1(0xAE, none), R1(0xAF, none), R1(0xB0, none), R1(0xB1, none), R1(0xB2, none),
    R1(0xB3, none), R1(0xC3, none), R1(0xC4, none),
    R1(0xC5, none), R1(0xC6, none),
    R1(0x80, space), R1(0x81, hardspace), R1(0x82, softhyphen), R1(0x83, hl), R1(0x85, hl), R1(0x84, hardhyphen),
    R1(0x87, hl), R1(0xC0, hl), R1(0xC1, hl), R1(0xC2, hl), R1(0xB7, hl), R1(0xB8, hl), R1(0xB9, hl), R1(0xCA, hl), R1(0xCB, hl), R1(0xCC, hl),
    R1(0x88, hl), R1(0x89, hl), R1(0x90, hl),
    R1(0xB4, hl), R1(0xC7, hl), R1(0xB5, hl), R1(0xB6, hl), R1(0xC8, hl), R1(0xC9, hl),
    R1(0xBA, hl), R1(0xBB, hl), R1(0xBC, hl), R1(0xCD, hl), R1(0xCE, hl), R1(0xCF, hl),
    R1(0xBD, wp6tabend), R1(0xBE, wp6tabend), R1(0xBF, wp6tabend),
    // Fixed-length functions.
    R2(0xF0, 4, extchar), R2(0xF1, 5, proconoff), R2(0xF2, 3, wp6attr), R2(0xF3, 3, wp6attr), R2(0xF4, 3, none),
    R2(0xF5, 3, none), R2(0xF6, 4, none), R2(0xF7, 4, none), R2(0xF8, 4, none), R2(0xF9, 5, none),
    R2(0xFA, 5, none), R2(0xFB, 6, bgcolor), R2(0xFC, 6, bgcolor), R2(0xFD, 8, none), R2(0xFE, 8, none),
    R2(0xFF, 1, none),
    // Line, column and page ends, table rows, cells and ends of group D0.
    R4(0xD0, 0x01, fn), R4(0xD0, 0x14, fn), R4(0xD0, 0x15, fn), R4(0xD0, 0x16, fn),
    R4(0xD0, 0x02, fn), R4(0xD0, 0x03, fn),
    R4(0xD0, 0x04, fn), R4(0xD0, 0x05, fn), R4(0xD0, 0x06, fn),
    R4(0xD0, 0x17, fn), R4(0xD0, 0x18, fn), R4(0xD0, 0x19, fn),
    R4(0xD0, 0x07, fn), R4(0xD0, 0x08, fn), R4(0xD0, 0x1A, fn), R4(0xD0, 0x1B, fn),
    R4(0xD0, 0x1C, fn), R4(0xD0, 0x09, fn),
    R4(0xD0, 0x0A, wp6tabhandler), R4(0xD0, 0x0B, wp6tabhandler), R4(0xD0, 0x0C, wp6tabhandler),
    R4(0xD0, 0x0D, wp6tabhandler), R4(0xD0, 0x0E, wp6tabhandler), R4(0xD0, 0x0F, wp6tabhandler),
    R4(0xD0, 0x10, wp6tabhandler), R4(0xD0, 0x11, wp6tabend), R4(0xD0, 0x12, wp6tabend), R4(0xD0, 0x13, wp6tabend),
    // Page layout.
    R4(0xD1, 0x00, fn), R4(0xD1, 0x01, fn), R4(0xD1, 0x02, fn), R4(0xD1, 0x03, fn), R4(0xD1, 0x04, fn),
    R4(0xD1, 0x05, fn), R4(0xD1, 0x06, fn), R4(0xD1, 0x10, wp6bordfn), R4(0xD1, 0x11, fn), R4(0xD1, 0x1A, fn),
    R4(0xD1, 0x1B, fn),
    R4(0xD2, 0x00, fn), R4(0xD2, 0x01, fn), R4(0xD2, 0x02, fn), R4(0xD2, 0x03, wp6bordfn),
    // Paragraph layout.
    R4(0xD3, 0x00, fn), R4(0xD3, 0x01, fn), R4(0xD3, 0x02, fn), R4(0xD3, 0x03, fn), R4(0xD3, 0x04, fn),
    R4(0xD3, 0x05, fn), R4(0xD3, 0x06, fn), R4(0xD3, 0x08, ref), R4(0xD3, 0x09, ref), R4(0xD3, 0x16, ref),
    R4(0xD3, 0x0A, fn), R4(0xD3, 0x0B, fn), R4(0xD3, 0x0C, fn), R4(0xD3, 0x0D, fn), R4(0xD3, 0x0E, ref),
    R4(0xD3, 0x0F, wp6bordfn), R4(0xD3, 0x12, wp6linenum), R4(0xD3, 0x17, wp6bordgrp), R4(0xD3, 0x13, fn), R4(0xD3, 0x14, fn),
    R4(0xD3, 0x18, fn),
    // Characters, fields, dates, tables.
    R4(0xD4, 0x00, drop), R4(0xD4, 0x02, fn), R4(0xD4, 0x03, none), R4(0xD4, 0x06, ref), R4(0xD4, 0x07, sub),
    R4(0xD4, 0x0A, sub), R4(0xD4, 0x0B, sub), R4(0xD4, 0x0C, sub), R4(0xD4, 0x0D, sub), R4(0xD4, 0x08, ref),
    R4(0xD4, 0x09, ref), R4(0xD4, 0x10, fn), R4(0xD4, 0x11, fn), R4(0xD4, 0x42, fn), R4(0xD4, 0x43, fn),
    R4(0xD4, 0x16, fn), R4(0xD4, 0x18, fn), R4(0xD4, 0x19, fn), R4(0xD4, 0x1A, fn), R4(0xD4, 0x1B, fn),
    R4(0xD4, 0x1C, fn), R4(0xD4, 0x1D, sub), R4(0xD4, 0x1E, fn), R4(0xD4, 0x1F, fn), R4(0xD4, 0x20, sub),
    R4(0xD4, 0x21, sub), R4(0xD4, 0x22, sub), R4(0xD4, 0x25, ref), R4(0xD4, 0x28, fn), R4(0xD4, 0x2A, wp6tabhandler),
    R4(0xD4, 0x2B, wp6tabhandler), R4(0xD4, 0x2C, wp6tabhandler), R4(0xD4, 0x32, sub), R4(0xD4, 0x33, sub),
    R4(0xD4, 0x34, ref), R4(0xD4, 0x37, ref),
    R4(0xD5, 0x04, ref), R4(0xD5, 0x05, ref), R4(0xD5, 0x0C, ref), R4(0xD5, 0x0D, ref), R4(0xD5, 0x0E, ref),
    R4(0xD5, 0x0F, ref), R4(0xD5, 0x10, ref), R4(0xD5, 0x11, ref),
    // Headers, notes, numbering, suppression, styles, boxes, tabs.
    R4(0xD6, WP_ANYSUB, sub), R4(0xD7, 0x00, sub), R4(0xD7, 0x02, sub), R4(0xD8, WP_ANYSUB, sub),
    R4(0xD9, WP_ANYSUB, ref), R4(0xDA, WP_ANYSUB, sub),
    R4(0xDB, 0x02, sub), R4(0xDB, 0x07, sub), R4(0xDB, 0x08, sub), R4(0xDC, 0x02, sub), R4(0xDC, 0x07, sub),
    R4(0xDC, 0x08, sub),
    R4(0xDD, 0x00, sub), R4(0xDD, 0x01, sub), R4(0xDD, 0x02, sub), R4(0xDD, 0x03, sub), R4(0xDD, 0x04, sub),
    R4(0xDD, 0x05, none), R4(0xDD, 0x06, none), R4(0xDD, 0x07, sub), R4(0xDD, 0x08, sub), R4(0xDD, 0x09, sub),
    R4(0xDE, WP_ANYSUB, fn), R4(0xDF, 0x00, box), R4(0xDF, 0x01, box), R4(0xDF, 0x02, box),
    R4(0xE0, WP_ANYSUB, fn),
};

// Taken from the array, so adding a row needs no other change.
const size_t wp6ncodes = sizeof wp6codetab / sizeof *wp6codetab;

#undef R1
#undef R2
#undef R4

// The letters the bytes 0x01 to 0x20 stand for, all of set 1.
wp6chrrow wp6chartab[32] = {
    {0x01, 1, 35}, {0x02, 1, 34}, {0x03, 1, 37}, {0x04, 1, 36}, {0x05, 1, 31}, {0x06, 1, 30}, {0x07, 1, 27},
    {0x08, 1, 33}, {0x09, 1, 29}, {0x0A, 1, 77}, {0x0B, 1, 76}, {0x0C, 1, 39}, {0x0D, 1, 38}, {0x0E, 1, 45},
    {0x0F, 1, 41}, {0x10, 1, 40}, {0x11, 1, 47}, {0x12, 1, 43}, {0x13, 1, 49}, {0x14, 1, 57}, {0x15, 1, 56},
    {0x16, 1, 81}, {0x17, 1, 80}, {0x18, 1, 83}, {0x19, 1, 82}, {0x1A, 1, 63}, {0x1B, 1, 62}, {0x1C, 1, 71},
    {0x1D, 1, 70}, {0x1E, 1, 67}, {0x1F, 1, 73}, {0x20, 1, 23},
};

// Compares the code alone, which lets wp6disp search with a key whose other fields are 0. The
// binary search relies on wp6chartab being in rising order of code.
int wp6chrcmp(const void* a, const void* b) {
  int x = static_cast<const wp6chrrow*>(a)->code, y = static_cast<const wp6chrrow*>(b)->code;
  return x < y ? -1 : x > y;
}

// Sets up key, hyphen flags and row in the state, then hands the input to one consumer. Handlers
// and wp6skip rely on those fields being those of the current code, and on the input standing just
// after the code or subcode.
int wp6disp(cvrun* run, int code) {
  wp6state* s = wp6st(run);
  int sub = 0;
  // Codes in this range have a subcode byte; for the others sub stays 0, as in their table rows.
  if (code >= 0xD0 && code <= 0xEF) {
    sub = cwgetc(run);
    if (sub < 0) {
      run->cut = 1;
      return 0;
    }
  }
  s->key[0] = static_cast<uint8_t>(code);
  s->key[1] = static_cast<uint8_t>(sub);
  // A hyphen flag lives for exactly one further dispatch: it is handed on here and cleared, and
  // the handler about to run may set a new one.
  s->afterhyphen = s->hyphen;
  s->hyphen = 0;
  s->row = wprowfind(wp6codetab, wp6ncodes, code, sub);
  if (s->row) {
    if (s->f.proc != WP6_OFF) return s->row->handler(run);
    return wp6skip(run);
  }
  wp6chrrow key{static_cast<uint8_t>(code), 0, 0};
  const auto* c = static_cast<const wp6chrrow*>(
      std::bsearch(&key, wp6chartab, sizeof wp6chartab / sizeof *wp6chartab, sizeof key, wp6chrcmp));
  // Neither a function nor a letter: with a null row wp6skip takes it as variable and passes over
  // it by its size.
  if (!c) return wp6skip(run);
  // The letter is a single byte, already read, so with processing off there is nothing left to
  // skip.
  if (s->f.proc == WP6_OFF) return 0;
  int r = wp6charout(run, c->set, c->number);
  if (r == -1) cwputc(run, '_');
  return r;
}

// Works from the row that wp6disp stored last, so it has to be called before another code is
// dispatched.
int wp6skip(cvrun* run) {
  wp6state* s = wp6st(run);
  const wpcoderow* row = s->row;
  if (!row || row->kind & WP_VARIABLE) {
    // The size is unsigned: a function of 32 KB or more is skipped by it
    // like any other rather than taken as running to the end of the input.
    int size = wp6readw(run);
    if (size < 0) {
      run->cut = 1;
      return 0;
    }
    // The end of the input was tested as a negative value first; after this mask it could no
    // longer be told from a large size.
    size &= 0xFFFF;
    convyield(run, size);
    // The size includes the code, the subcode and its own two bytes. With 4 or less there is no
    // body, the framing can't be followed further, and the input is given up.
    if (size <= 4) {
      wp6cutin(run);
      return 0;
    }
    for (int i = 4; i < size; i++)
      if (cwgetc(run) < 0) {
        run->cut = 1;
        break;
      }
    return 0;
  }
  if (row->kind & WP_FIXED) {
    // Even while text is being skipped this pair has to be obeyed, since otherwise processing
    // could never be switched on again.
    if (s->key[0] == 0xF1) return proconoff(run);
    convyield(run, static_cast<int>(row->length));
    // Starts at 1 because the code byte is already consumed and counts in the length. Single-byte
    // functions reach neither branch and need no reading.
    for (uint32_t i = 1; i < row->length; i++)
      if (cwgetc(run) < 0) {
        run->cut = 1;
        break;
      }
  }
  return 0;
}

// Returns the whole function with its four leading bytes put back, so handlers use offsets counted
// from the code. The caller owns the buffer and gives it to wp6fnfree. Null means that there is
// nothing to handle, and a handler must then return without freeing.
unsigned char* wp6fnread(cvrun* run) {
  wp6state* s = wp6st(run);
  int size = wp6readw(run);
  if (size < 0) {  // the input has ended
    run->cut = 1;
    return nullptr;
  }
  size &= 0xFFFF;  // sizes up to 65535
  convyield(run, size);
  // At least one byte has to follow the four leading ones, because the flags at offset 4 are
  // looked at below.
  if (size < 5) {
    wp6cutin(run);
    return nullptr;
  }
  auto* buf = static_cast<unsigned char*>(cvalloc(run, static_cast<size_t>(size)));
  // The next lines write through buf, so this relies on wp6fatal not returning.
  if (!buf) wp6fatal(run, RDR_NOMEM);
  buf[0] = s->key[0];
  buf[1] = s->key[1];
  // The size goes back low byte first: 0x1234 is stored as 0x34, 0x12.
  buf[2] = static_cast<unsigned char>(size & 0xFF);
  buf[3] = static_cast<unsigned char>(size >> 8);
  for (int i = 4; i < size; i++) {
    int c = cwgetc(run);
    if (c < 0) {
      cvfree(run, buf);
      run->cut = 1;
      return nullptr;
    }
    buf[i] = static_cast<unsigned char>(c);
  }
  // A function with this flag has been read to its end but is not to be handled. The caller sees
  // null as for a cut input, yet cut stays unset and conversion goes on with the next code.
  if (buf[4] & 0x40) {
    cvfree(run, buf);
    return nullptr;
  }
  return buf;
}

void wp6cutin(cvrun* run) {
  run->cut = 1;
  // Moves the input to its end so that the next read finds nothing more, but only while getidx is
  // negative.
  if (run->getidx < 0) cvsseek(run, run->in, cvssize(run, run->in));
}

void wp6fnfree(cvrun* run, unsigned char* buf) {
  // A null here is fatal rather than ignored, so each handler has to test the result of wp6fnread
  // first.
  if (!buf) wp6fatal(run, RDR_DAMAGED);
  cvfree(run, buf);
}

namespace {

// The first code-page column holding the character: its index, and the byte.
int lookup(int set, int number, int* byte) {
  // Sets are numbered from 1 while the table starts at 0; only the ten sets with a table get past
  // this test.
  if (set < 1 || set > 10) return -1;
  const wp6charset& t = wp6settab[set - 1];
  for (int i = 0; i < t.n; i++) {
    if (t.rows[i].v[0] != number) continue;
    for (int c = 0; c < 12; c++) {
      // Entry 0 of a row is the character number and entries 1 to 12 are the bytes for the twelve
      // code pages, with -1 where a page lacks it. The first page that has it wins, and byte is
      // written only then.
      if (t.rows[i].v[c + 1] != -1) {
        *byte = t.rows[i].v[c + 1];
        return c;
      }
    }
    return -1;
  }
  return -1;
}

// Text elsewhere is written under page 437, so the page has to be set back straight after the one
// character.
void inpage(cvrun* run, int cp, int byte) {
  cwcodepage(run, cp);
  cwputc(run, byte);
  cwcodepage(run, 437);
}

}  // namespace

// Returns -1 when nothing could be written, on which the callers put out "_"; 0 means that no
// substitute is wanted.
int wp6charout(cvrun* run, int set, int number) {
  const int vals[3] = {set, number, -1};
  // Sent ahead of the lookup, so the set and number are passed on even for a character that then
  // fails.
  cwvallist(run, vals, 1);
  int byte = 0, col;
  switch (set) {
    case 0:
      if (number < 32 || number > 127) return -1;
      cwputc(run, number);
      return 0;
    case 1:
      col = lookup(set, number, &byte);
      if (col < 0) return -1;
      // A character of the first column is written without a change of page.
      if (col == 0)
        cwputc(run, byte);
      else
        inpage(run, wp6cpcols[col], byte);
      return 0;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
      col = lookup(set, number, &byte);
      if (col < 0) return -1;
      if (byte < 32)
        cwputc(run, byte);
      else
        inpage(run, wp6cpcols[col], byte);
      return 0;
    case 11: case 13: case 14:
      // These sets have no table here, so their characters always end as the caller's "_".
      return -1;
    case 12:
      if (number >= 128)
        inpage(run, 819, number);
      else
        cwputc(run, number);
      return 0;
    default:
      // An unknown set counts as done: the caller writes no "_" and the character leaves no text.
      return 0;
  }
}

// Makes a choice like that of wp6charout but reports page and byte instead of writing them. On -1
// both results are left unset, so they may be used only after 0.
int wp6charcp(cvrun* run, int set, int number, int* cp, int* byte) {
  (void)run;
  if (set == 0) {
    if (number < 32 || number > 127) return -1;
    *cp = 437;
    *byte = number;
    return 0;
  }
  if (set == 12) {
    *cp = number >= 128 ? 819 : 437;
    *byte = number & 0xFF;
    return 0;
  }
  // Set 9 is refused here, although wp6charout does look it up.
  if (set < 1 || set > 10 || set == 9) return -1;
  int b, col = lookup(set, number, &b);
  if (col < 0) return -1;
  if (b < 32) {
    *cp = 437;
    *byte = number;
  } else {
    *cp = wp6cpcols[col];
    *byte = b;
  }
  return 0;
}

void wp6charpaged(cvrun* run, int set, int number) {
  int cp, b;
  // Unlike the callers of wp6charout, this writes no "_" for a character without a page.
  if (wp6charcp(run, set, number, &cp, &b) != 0) return;
  cwcodepage(run, cp);
  cwputc(run, b);
  cwcodepage(run, 437);
}
