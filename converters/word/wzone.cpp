// The second pass of the Word 1.x/2.0 and Mac Word full readers: the
// intermediate records of the first pass read back into plain text, with
// the stretches that belong to headers, footers, footnotes, frames, entries,
// hidden text and table cells written to the zone file. Records that stand
// for text (line end, tab, a character of a code page) give that text;
// every other record is dropped with whatever it holds.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "converters/word/wfull.h"

namespace {

constexpr int ESC = 27, RS = 30, US = 31;

// Writes one line end in the settings' mode: 1 LF, 2 CR, 3 CR LF.
void lineend(cxstate* st, const wxset* x) {
  if (x->lemode != 1) cxputc(st, 13);
  if (x->lemode != 2) cxputc(st, 10);
}

// One text character of a Word 1.x/2.0 intermediate file.
void w2outchar(cxstate* st, const wxset* x, int c) {
  if (c >= 32 || c == 9) {
    cxputc(st, c);
    return;
  }
  switch (c) {
    case 11: case 12: case 13: case 14: lineend(st, x); return;
    case 7: cxputc(st, ' '); return;
    case 30: cxputc(st, '-'); return;
    case 31: return;
    default: {
      int v = cxcpconv(nullptr, 819, x->codepage, c);
      if (v >= 0) cxputc(st, v);
      return;
    }
  }
}

// One text character of a Mac Word intermediate file (Macintosh set).
void mwoutchar(cxstate* st, const wxset* x, int c) {
  switch (c) {
    case 11: case 12: case 13: lineend(st, x); return;
    case 7: case 202: cxputc(st, ' '); return;
    case 165: return;
    case 209: case 30: cxputc(st, '-'); return;
    case 210: case 211: cxputc(st, '"'); return;
    case 213: cxputc(st, '\''); return;
    default: break;
  }
  if (c >= 128) {
    int v = cxcpconv(nullptr, 9999, x->codepage, c);
    if (v >= 0) cxputc(st, v);
  } else if (c >= 32 || c == 9) {
    cxputc(st, c);
  }
}

void outchar(cxstate* st, const wxset* x, int mac, int c) {
  if (mac)
    mwoutchar(st, x, c);
  else
    w2outchar(st, x, c);
}

// The zone an entry's first field names: 6 contents, 7 index, 8 other.
int entryzone(int field) {
  if (field >= 0 && field <= 31) return 6;
  if (field >= 32 && field <= 63) return 7;
  return 8;
}

// The text held inside a record up to its RS: nested records are skipped
// whole, the field separators vanish, the RS is left for the record's end.
void recordtext(cxstate* st, const wxset* x, int mac) {
  for (;;) {
    int c = cxgetc(st);
    if (c == -1) return;
    if (c == RS) {
      cxpushback(st, RS);
      return;
    }
    if (c == ESC)
      cmskiptoken(st);
    else if (c != US)
      outchar(st, x, mac, c);
  }
}

// A character of a named code page (record 19576: the code page in
// decimal, the character in hex): written in the output code page. The
// first pass follows it with the character's code page 437 form for readers
// of that code page only (record 19573 or 24744, or one plain byte), which
// is skipped here, so the character is neither lost nor written twice.
void cpchar(cxstate* st, const wxset* x, int mac) {
  int cp = cmgetdec(st);
  int c = cmgethex(st);
  cmskiptoken(st);
  if (c > 0 && c < 256) {
    if (mac && cp == 9999) {
      mwoutchar(st, x, c);
    } else if (!mac && (c < 32 || cp == x->codepage)) {
      w2outchar(st, x, c);
    } else {
      int v = cxcpconv(nullptr, cp, x->codepage, c);
      if (v > 0)
        cxputc(st, v);
      else if (v == 0)
        cxputc(st, '_');
    }
  }
  if (cmpeek(st, WR_CHAR437) == 0 || cmpeek(st, WR_CTRL437) == 0) {
    for (int i = 0; i < 5; i++) cxgetc(st);
    cmskiptoken(st);
  } else {
    int b = cxgetc(st);
    if (b == ESC) cxpushback(st, b);  // another record: not a fallback byte
  }
}

// Whether a byte of the output belongs to a word: a letter or a digit
// (from 192 on, where the code pages keep their letters), not a space, a
// line end or a sign.
bool wordbyte(int c) {
  if (c < 128) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return c >= 192;
}

// The read-back's output as the separators need it: the last byte written
// (to the output, not to a held note), and the notes held back. A note
// whose reference stands inside a word or at its end (after a letter or
// digit) is written when the word ends, after it, and so is every note
// whose reference follows it before then: their texts wait in a scratch
// stream, the zones they open and close with their offsets in it, until
// the main text writes a byte that is no part of a word, or a record that
// parts words.
// The output while a note is held goes to the stream the run's settings
// name.
wxset* setsof(cxstate* st) {
  return st->mwblk ? &static_cast<mwblk*>(st->mwblk)->x : &static_cast<w2blk*>(st->w2blk)->x;
}
int heldput(cxstate* st, int byte) { return cxsputc(st, byte, setsof(st)->held); }
int heldunput(cxstate* st) { return cxspop(st, setsof(st)->held); }

// Whether the last byte written ends a line (or nothing is written yet).
bool linestart(int c) { return c == 10 || c == 13; }

struct readback {
  cxstate* st;
  int last = '\n';
  int held = -1;      // the stream of the held notes, -1 none
  bool holding = false;  // the output goes into it: a held note is being read
  int notezone = -1;     // the zone of the note being read (0 none; -1 no note is)
  struct zone {
    int32_t at;
    int code, open;
  };
  std::vector<zone> zones;

  int32_t heldlen() const { return cxsavail(st, held); }
  // The last byte the output received.
  void wrote() {
    int c = cxlastout(st);
    if (c >= 0) last = c;
  }
  void mark(int code, int open) {
    if (holding)
      zones.push_back({heldlen(), code, open});
    else
      cxzonemark(st, code, open);
  }
  // A note at a reference: held when the text before it ends in a word,
  // or when notes are held already (their references stand side by side,
  // or in one word); all follow the word. Zone 3 marks a footnote's text;
  // an annotation's has none.
  void notebegin(int zone) {
    if (!holding && held >= 0) {
      cxoutredir(st, heldput, heldunput);
      holding = true;
    } else if (!holding && wordbyte(last)) {
      held = cxsopen(st, 1024);
      if (held >= 0) {
        setsof(st)->held = held;
        cxoutredir(st, heldput, heldunput);
        holding = true;
      }
    }
    if (zone) mark(zone, 1);
    notezone = zone;
  }
  void noteend() {
    if (notezone > 0) mark(notezone, 0);
    notezone = -1;
    if (holding) {
      cxoutnorm(st);
      holding = false;
    }
  }
  // Writes the held notes after the word, parted from it by a space.
  void flush() {
    if (held < 0 || holding) return;
    int s = held;
    held = -1;
    if (wordbyte(last)) cxputc(st, ' ');
    int32_t done = 0;
    unsigned char buf[512];
    size_t nzones = zones.size();
    for (size_t i = 0; i <= nzones; i++) {
      int32_t to = i < nzones ? zones[i].at : INT32_MAX;
      while (done < to) {
        int n = cxsgets(st, s, buf, static_cast<int>(std::min<int32_t>(sizeof buf, to - done)));
        if (n <= 0) break;
        for (int k = 0; k < n; k++) cxputc(st, buf[k]);
        done += n;
      }
      if (i < nzones) cxzonemark(st, zones[i].code, zones[i].open);
    }
    zones.clear();
    cxsclose(st, s);
    wrote();
  }
};

}  // namespace

void wreadback(cxstate* st, wxset* x, int mac) {
  int lasthf = WR_HEADER;  // a header/footer end before any start closes zone 1
  bool cell = false;
  bool hfopen = false, hftext = false;  // a header or footer is open; it has written text
  readback rb{st};
  // A byte of text: a held note is written first when the byte is no part
  // of a word; every byte is noted as the last written.
  auto text = [&](int c) {
    if (!rb.holding && !wordbyte(c)) rb.flush();
    // A header or footer text stands on lines of its own: its first
    // character starts a line.
    if (hfopen && !hftext && !rb.holding && !linestart(rb.last)) {
      outchar(st, x, mac, 13);
      rb.wrote();
    }
    outchar(st, x, mac, c);
    if (!rb.holding) rb.wrote();
    if (hfopen) hftext = true;
  };
  // Parts the text from what follows when it ends inside a word: a record
  // that starts or ends a cell or an entry (a space, as the extractor
  // writes a cell mark or a field).
  auto part = [&](int c) {
    rb.flush();
    if (!rb.holding && wordbyte(rb.last)) text(c);
  };
  for (;;) {
    int c = cxgetc(st);
    if (c == -1) break;
    if (c != ESC) {
      text(c);
      continue;
    }
    cxgetc(st);  // GS
    char code[3];
    for (char& k : code) k = static_cast<char>(cxgetc(st));
    int rec = cmpack(code);
    if (rec != WR_CHAR && rec != WR_FTNEND && rec != WR_ATNEND) {
      // Records that stand for text or part it end a word.
      switch (rec) {
        case WR_TAB: case WR_LINEEND: case WR_HEADER: case WR_FOOTER: case WR_HFEND: case WR_FRAMEBEG:
        case WR_FRAMEEND: case WR_CELLBEG: case WR_CELLEND: case WR_HIDDEN: case WR_ENTRY:
          rb.flush();
          break;
        default: break;
      }
    }
    switch (rec) {
      case WR_TAB: text(9); break;
      case WR_LINEEND: text(13); break;
      case WR_HEADER:
      case WR_FOOTER:
        rb.mark(rec == WR_HEADER ? 1 : 2, 1);
        lasthf = rec;
        hfopen = true;
        break;
      case WR_HFEND:
        // The text after a header or footer starts a line too.
        rb.flush();
        if (hftext && !rb.holding && !linestart(rb.last)) text(13);
        hfopen = hftext = false;
        rb.mark(lasthf == WR_HEADER ? 1 : 2, 0);
        break;
      case WR_FTNBEG: rb.notebegin(3); break;
      case WR_FTNEND: rb.noteend(); break;
      case WR_ATNBEG: rb.notebegin(0); break;
      case WR_ATNEND: rb.noteend(); break;
      case WR_FRAMEBEG: rb.mark(4, 1); break;
      case WR_FRAMEEND: rb.mark(4, 0); break;
      case WR_CELLBEG:
        part(7);
        rb.mark(10, 1);
        cell = true;
        break;
      case WR_CELLEND:
        if (cell) rb.mark(10, 0);
        cell = false;
        part(7);
        break;
      case WR_HIDDENON: rb.mark(9, 1); break;
      case WR_HIDDENOFF: rb.mark(9, 0); break;
      case WR_HIDDEN:
        rb.mark(9, 1);
        recordtext(st, x, mac);
        if (!rb.holding) rb.wrote();
        rb.mark(9, 0);
        break;
      case WR_ENTRY:
        // An entry's text (a contents or index entry's) stands apart from
        // the word before it.
        part(' ');
        rb.mark(entryzone(cmgethex(st)), 1);
        if (!mac) recordtext(st, x, mac);
        if (!rb.holding) rb.wrote();
        part(' ');
        break;
      case WR_ENTRYEND: rb.mark(entryzone(cmgethex(st)), 0); break;
      case WR_CHAR:
        cpchar(st, x, mac);
        if (!rb.holding) rb.wrote();
        continue;  // its record is already skipped
      default: break;
    }
    cmskiptoken(st);
  }
  // A note left open at the end goes back to the output; the held ones
  // follow the text.
  if (rb.holding) rb.noteend();
  rb.flush();
}

void wsecond(cxstate* st, int mac, const char* outpath, char* closed, int status) {
  // The records move to a temporary name beside the output; the name is
  // listed with the run's temporary files, so that a pass that fails on
  // the way leaves nothing behind.
  std::string tmp(std::strlen(outpath) + 16, '\0');
  cctmpname(st, outpath, tmp.data());
  tmp.resize(std::strlen(tmp.c_str()));
  cctmpadd(st, tmp.c_str());
  cxunlink(st, tmp.c_str());  // the name was reserved as an empty file
  if (cxrename(st, outpath, tmp.c_str()) != 0) cxthrow(st, CX_NOOUTPUT);
  int in = cxopen2(st, tmp.c_str(), 1);
  if (in < 0) cxthrow(st, CX_NOOUTPUT);
  int out = cxopen2(st, outpath, 2);
  if (out < 0) {
    cxclose(st, in);
    cxthrow(st, CX_NOOUTPUT);
  }
  if (cxbufinit(st, in, out, 4096) != 0) cxthrow(st, CX_NOMEM);
  if (cxzoneopen(st) != 0) cxthrow(st, CX_NOOUTPUT);
  wxset* x = mac ? &static_cast<mwblk*>(st->mwblk)->x : &static_cast<w2blk*>(st->w2blk)->x;
  wxoptions(st, x);
  cxzonemark(st, 0, 1);
  wreadback(st, x, mac);
  cxzonemark(st, 0, 0);
  cxzoneclose(st);
  cxbufend(st);
  cxclose(st, out);
  cxclose(st, in);
  cxunlink(st, tmp.c_str());
  *closed = 1;
  cxthrow(st, status);
}
