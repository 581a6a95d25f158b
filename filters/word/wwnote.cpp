// Notes: footnotes, endnotes and annotations live in stories of their own;
// the main text holds a reference character where each belongs. Each kind
// has a table of reference positions and a table of text positions, entry
// i of the one belonging to entry i of the other. At a reference the note
// is written in place of its mark: its format, a note begin, its text
// converted as a story, a note end. The mark is the character there when
// it is one (the automatic number, a sign such as '*'); a reference that a
// damaged table puts on a letter or digit of the text takes nothing of the
// text: the note is written as numbered, and the letter after it.
//
// The walk over the references only moves forward, as the main text does,
// so the cost per position stays constant however many notes there are.
// A reference with no text entry writes an empty note, a text range is cut
// to its story, and no position of a story is converted twice, so damaged
// tables cannot make the output grow beyond the stories' lengths.
#include <algorithm>
#include <cstring>

#include "filters/word/ww.h"

namespace {

int32_t stepof(const wwstate* w) {
  int32_t s = w->hdr ? wwhdrf(w, WWH_CBCH) : 1;
  return s > 0 ? s : 1;
}

// n signed 32-bit values at a file offset, in the file's byte order.
int32_t* readcps(wwstate* w, int32_t fc, int32_t n) {
  auto* t = static_cast<int32_t*>(wwalloc(w, static_cast<long>(n) * static_cast<long>(sizeof(int32_t))));
  wwseek(w, WW_MAIN, fc);
  for (int32_t i = 0; i < n; i++) t[i] = wwgetl(w, WW_MAIN);
  return t;
}

// The first position of a kind's story and its character count.
void story(const wwstate* w, int kind, int64_t* base, int64_t* len) {
  switch (kind) {
    case WW_FTN: *base = wwcpftn(w), *len = wwccpftn(w); break;
    case WW_EDN: *base = wwcpedn(w), *len = wwccpedn(w); break;
    default: *base = wwcpatn(w), *len = wwccpatn(w); break;
  }
  if (*len < 0) *len = 0;
}

// Notes the story positions [from, to) of a kind as taken by a note.
void take(wwstate* w, int kind, int64_t from, int64_t to) {
  if (from >= to) return;
  if (w->nnotetaken[kind] >= w->notetakencap[kind]) {
    int32_t cap = w->notetakencap[kind] ? 2 * w->notetakencap[kind] : 16;
    auto* t = static_cast<uint64_t*>(wwalloc(w, static_cast<long>(cap) * static_cast<long>(sizeof(uint64_t))));
    if (w->nnotetaken[kind]) std::memcpy(t, w->notetaken[kind], sizeof(uint64_t) * w->nnotetaken[kind]);
    if (w->notetaken[kind]) wwfree(w, w->notetaken[kind]);
    w->notetaken[kind] = t;
    w->notetakencap[kind] = cap;
  }
  w->notetaken[kind][w->nnotetaken[kind]++] = uint64_t(from) << 32 | uint64_t(to);
}

// The positions [from, to) of note i's text, cut to its story and to what
// earlier notes of the kind left; empty (from == to) when there is none.
// A footnote or endnote drops its text's last character (the paragraph
// mark) and its first when that is the note's mark: the automatic number
// or another control character, or the reference's own character (a mark
// of the author's); a letter there is the text's. An annotation keeps its
// first character.
void range(wwstate* w, int kind, int32_t i, int ch, int64_t* from, int64_t* to) {
  *from = *to = 0;
  if (i + 1 >= w->nnotetxt[kind]) return;
  int64_t base, len;
  story(w, kind, &base, &len);
  int64_t step = stepof(w);
  const int32_t* t = w->notetxt[kind];
  int64_t a = base + t[i], b = base + t[i + 1] - 1;
  // A span that starts below its story (in the main text or a story before
  // it) starts at the story, which is never read twice, and in Word 6 it is
  // damage, as the full reader finds it.
  if (t[i] < 0 && w->ver == 6) w->run->cut = 1;
  if (a < base) a = base;
  if (a < w->notedone[kind]) a = w->notedone[kind];
  if (b > base + len * step) b = base + len * step;
  if (b > INT32_MAX) b = INT32_MAX;
  if (a < b + 1 && a <= INT32_MAX) take(w, kind, a - base, std::min(b + 1, base + len * step) - base);
  if (kind != WW_ATN && a == base + t[i] && a < b) {
    int first = wwcpch(w, static_cast<int32_t>(a));
    if ((first >= 0 && first < 32) || (first == ch && ch >= 0)) a++;
  }
  if (a >= b) return;
  *from = a;
  *to = b;
}

// Whether the character at a reference can be the note's mark: a control
// character (the automatic number 2, the annotation's 5) or a sign, which
// no word holds: ASCII punctuation, and the bytes 128-191, where the
// Windows and Latin code pages keep their signs (dagger, section,
// paragraph). A space, a letter or a digit, a byte from 192 on (where
// their letters lie) and a two-byte character are the text's own.
bool markchar(int ch) {
  if (ch < 32) return true;
  if (ch < 128) return ch != ' ' && !(ch >= '0' && ch <= '9') && !((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z');
  return ch < 192;
}

void note(wwstate* w, int kind, int32_t i, int ch, const wwsep* s, const wwpap* p) {
  cvrun* run = w->run;
  if (kind != WW_ATN) {
    // The automatic number mark numbers the note, as does a character
    // that is no mark; any other is the note's own mark.
    bool own = ch != 2 && markchar(ch);
    cwnotefmtdesc f{};
    f.version = 1;
    f.kind = (kind == WW_FTN ? 0 : 2) + (own ? 1 : 0);
    f.style = own ? 10 : 0;
    f.before = "";
    f.after = "";
    f.enc = CW_ENCBYTE;
    cwnotefmt(run, &f);
    if (own) {
      char mark[2] = {static_cast<char>(ch & 0xFF), 0};
      cwnotenum(run, kind == WW_FTN ? 0 : 2, reinterpret_cast<intptr_t>(mark), CW_ENCBYTE);
    }
  }
  if (kind == WW_FTN) cwftnbeg(run);
  else if (kind == WW_EDN) cwednbeg(run);
  else cwatnbeg(run);
  int64_t from, to;
  range(w, kind, i, ch, &from, &to);
  if (from < to) {
    wwsubtext(w, static_cast<int32_t>(from), static_cast<int32_t>(to), 1, s, p, nullptr);
    w->notedone[kind] = static_cast<int32_t>(to);
  }
  if (kind == WW_FTN) cwftnend(run);
  else if (kind == WW_EDN) cwednend(run);
  else cwatnend(run);
}

}  // namespace

void wwnoteinit(wwstate* w) {
  for (int k = 0; k < 3; k++) {
    w->noteref[k] = w->notetxt[k] = nullptr;
    w->nnote[k] = w->nnotetxt[k] = w->notenext[k] = w->notedone[k] = 0;
    w->notetaken[k] = nullptr;
    w->nnotetaken[k] = w->notetakencap[k] = 0;
  }
  w->hasnote = 0;
}

void wwnoteread(wwstate* w) {
  long back = wwtell(w, WW_MAIN);
  const int32_t tables[3][4] = {
      {wwfcftnref(w), wwlcbftnref(w), wwfcftntxt(w), wwlcbftntxt(w)},
      {wwfcednref(w), wwlcbednref(w), wwfcedntxt(w), wwlcbedntxt(w)},
      {wwfcatnref(w), wwlcbatnref(w), wwfcatntxt(w), wwlcbatntxt(w)},
  };
  const int none[3] = {WWN_FTN, 0, WWN_ATN};
  for (int k = 0; k < 3; k++) {
    const int32_t* t = tables[k];
    if (t[1] <= 0 || t[3] <= 0 || (w->none & none[k])) continue;
    int32_t count = (t[1] - 4) / 6;
    if (count <= 0) continue;
    w->noteref[k] = readcps(w, t[0], count + 1);
    w->nnotetxt[k] = t[3] / 4;
    if (w->nnotetxt[k] > 0) w->notetxt[k] = readcps(w, t[2], w->nnotetxt[k]);
    w->nnote[k] = count;
    w->hasnote = 1;
  }
  wwseek(w, WW_MAIN, back);
}

void wwnotefree(wwstate* w) {
  for (int k = 0; k < 3; k++) {
    if (w->noteref[k]) wwfree(w, w->noteref[k]);
    if (w->notetxt[k]) wwfree(w, w->notetxt[k]);
    if (w->notetaken[k]) wwfree(w, w->notetaken[k]);
    w->noteref[k] = w->notetxt[k] = nullptr;
    w->notetaken[k] = nullptr;
    w->nnote[k] = w->nnotetxt[k] = w->nnotetaken[k] = w->notetakencap[k] = 0;
  }
  w->hasnote = 0;
}

void wwnoteleft(wwstate* w, int kind, int32_t base, int32_t len) {
  uint64_t* t = w->notetaken[kind];
  int32_t n = w->nnotetaken[kind];
  if (n > 1) std::sort(t, t + n);
  int64_t from = 0;
  for (int32_t i = 0; i <= n && from < len; i++) {
    wwstep(w);
    int64_t to = i < n ? std::min<int64_t>(len, static_cast<int64_t>(t[i] >> 32)) : len;
    if (from < to) {
      wwsep sep;
      wwsepinit(w, &sep);
      // Each stretch starts a line: the text before it ends where it may
      // (without its final mark, in the middle of a note's).
      cwnewline(w->run, 1);
      if (kind == WW_ATN) cwatnbeg(w->run);
      wwsubtext(w, base + static_cast<int32_t>(from), base + static_cast<int32_t>(to), 1, &sep, nullptr, nullptr);
      if (kind == WW_ATN) cwatnend(w->run);
    }
    if (i < n) from = std::max<int64_t>(from, static_cast<int64_t>(t[i] & 0xFFFFFFFFu));
  }
}

int wwhasnote(const wwstate* w) { return w->hasnote; }

int wwnoteat(wwstate* w, int32_t pos, int* kind, int32_t* i) {
  if (!w->hasnote) return 0;
  int64_t fcmin = wwfcmin(w);
  for (int k = 0; k < 3; k++) {
    // References behind the position were stepped over and are not
    // written; after the last one the kind is done.
    while (w->notenext[k] < w->nnote[k]) {
      wwstep(w);
      int64_t r = fcmin + w->noteref[k][w->notenext[k]];
      if (pos < r) break;
      if (pos == r) {
        *kind = k;
        *i = w->notenext[k]++;
        return 1;
      }
      w->notenext[k]++;
    }
  }
  return 0;
}

void wwnotewrite(wwstate* w, int kind, int32_t i, int ch, const wwsep* s, const wwpap* p) { note(w, kind, i, ch, s, p); }

int wwnotemark(int ch) { return markchar(ch) ? 1 : 0; }

void wwsubtext(wwstate* w, int32_t from, int32_t to, int kind, const wwsep* s, const wwpap* p, const wwchp* c) {
  // A story converted inside a table cell or a frame has tables and frames
  // of its own; the enclosing row's cell count and merge flags and its
  // frame stay as they were for the text that follows.
  int32_t depth = w->celldepth, frame = w->frameopen, itc = w->rowitc;
  int32_t cells[3], merged[WW_MAXCELL];
  std::memcpy(cells, w->cellno, sizeof cells);
  std::memcpy(merged, w->rowmerged, sizeof merged);
  w->celldepth = 0;
  w->frameopen = 0;
  wwrtext(w, from, to, kind, s, p, c);
  w->celldepth = depth;
  w->frameopen = frame;
  w->rowitc = itc;
  std::memcpy(w->cellno, cells, sizeof cells);
  std::memcpy(w->rowmerged, merged, sizeof merged);
}
