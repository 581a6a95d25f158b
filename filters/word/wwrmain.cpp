// The front end of the Word reader: the reader entry of format 49 (the one
// of format 44 shares it, wwrmain2.cpp), the Word state, the version level
// from the signature, the modules loaded in their order and released in
// reverse, and the conversion loop over text positions.
//
// The text is written after the document head with its fonts, character
// and paragraph formatting, its sections, tables and positioned frames,
// fields and pictures, read through the piece table in a fast-saved
// document; at every mark the properties of what follows are loaded and
// the formats switched.
#include <algorithm>
#include <cstring>

#include "converters/runtime/cxpiece.h"
#include "filters/word/ww.h"
#include "filters/word/wwfld.h"
#include "filters/word/wwbkmk.h"

namespace {

// Identifiers of the Word 6 stream: the western one and the Far-East ones.
bool word6id(unsigned id) {
  switch (id) {
    case 0xA5DC:
    case 0x8097:
    case 0xA697:
    case 0x8098:
    case 0xA698:
    case 0x8099:
    case 0xA699: return true;
    default: return false;
  }
}

int parmark(const wwstate* w) { return w->ver <= 2 ? 10 : 13; }

// The code page of right-to-left text: Arabic when the document has the
// Arabic font (under its usual name or the misspelt one some documents
// carry), else Hebrew.
int rtlpage(wwstate* w) {
  return wwfontknown(w, "Simplified Arabic") || wwfontknown(w, "Simplifed Arabic") ? 1256 : 1255;
}

// One ordinary or special character of the text. A control character with
// no case of its own is written as a character of its code page, so that
// it parts the words on either side as the document shows them, and a line
// feed inside a paragraph is a line break; NUL, which shows nothing, and the carriage
// return before the paragraph mark of levels 1 and 2 write nothing. A
// character's own character set or right-to-left flag gives its code page,
// else its font's character set or its language (wwtextcp); a letter of a
// code page the plain text cannot show (Central European, Cyrillic, Hebrew,
// Arabic) keeps the document's byte (wwcp819). A double-byte
// character is its two bytes, high first; in a document of two-byte
// characters that names no double-byte set, a character whose high byte
// leads none is its low byte.
void wwrchar(wwstate* w, int ch, const wwchp* c) {
  cvrun* run = w->run;
  switch (ch) {
    case 9: cwspecial(run, 6); return;
    case 10:  // a line feed inside a paragraph of levels 3 to 6
    case 11: cwnewline(run, 2); return;
    case 30: cwspecial(run, 2); return;   // non-breaking hyphen
    case 31: cwspecial(run, 3); return;   // optional hyphen, its width counted
    case 160: cwspecial(run, 0); return;  // non-breaking space
    default: break;
  }
  bool own = wwchpisset(c, WC_CHARSET) != 0;
  int owncp = wwchpv(c, WC_CHARSET) == 256 ? 9999 : 819;
  if (ch < 32) {
    if (ch > 0 && !(ch == 13 && w->ver <= 2)) wwrputcp(w, ch, own ? owncp : wwcodepage(w));
    return;
  }
  if (ch > 255) {
    if (!wwfeany(w) && ch < 0x8000) {
      wwrchar(w, ch & 0xFF, c);
      return;
    }
    cwputc(run, (ch >> 8) & 0xFF);
    cwputc(run, ch & 0xFF);
    return;
  }
  bool rtl = wwchpv(c, WC_RTL) && wwchpisset(c, WC_RTL);
  if (ch < 128 && !rtl) {
    if (wwfeany(w)) {
      cwmbyteoff(run);
      cwputc(run, ch);
      wwmbyteon(w);
    } else {
      cwputc(run, ch);
    }
    return;
  }
  int cp = ch < 128 ? rtlpage(w) : own ? owncp : rtl ? rtlpage(w) : wwtextcp(w, c);
  // A code page the plain text has no table for: the character's form in
  // code page 819, or the document's own byte where 819 has none, as the
  // converters write it and the index holds it.
  if (int b = wwcp819(cp, ch); b >= 0) {
    ch = b;
    cp = 819;
  }
  if (wwfeany(w) || cp != cwgetcodepage(run))
    wwrputcp(w, ch, cp);
  else
    cwputc(run, ch);  // in the current code page, the character's own
}

// Whether a character belongs to a word: a letter or a digit (of any code
// page, or a two-byte character), not a space, a control character or a
// sign.
bool wordchar(int ch) { return ch > ' ' && !wwnotemark(ch); }

// The property records of one conversion: the current records describe
// the text being written, the scratch ones the mark or the position before.
struct wwset {
  wwsep sep, scrsep;
  wwpap pap, scrpap;
};

// The page margins of a paragraph that is neither in a table nor placed, in
// a single-column section of the main text.
void margins(wwstate* w, const wwpap* p, const wwsep* s, int kind) {
  if (p->fInTable || p->pcVertset || p->pcHorzset || p->dxaAbsset || p->dyaAbsset || p->dxaWidthset) return;
  if (kind != 0 || s->ccolM1 != 0) return;
  wwpgmarl(w, s->dxaLeft);
  wwpgmarr(w, s->dxaRight);
}

// Opens the section, frame, table and paragraph formats at a range's start.
void wwrbegin(wwstate* w, wwset* ws, int32_t from, int kind) {
  wwsepget(w, from, &ws->sep);
  wwpapget(w, from, &ws->pap);
  ws->scrsep = ws->sep;
  ws->scrpap = ws->pap;
  wwmbyteon(w);
  if (kind == 0) wwsepemit(w, &ws->sep, &ws->pap, nullptr, from);
  wwapoon(w, nullptr, &ws->pap, from);
  wwtaprow(w, nullptr, &ws->pap, &ws->sep, from);
  if (!ws->pap.fTtp) wwstyleemit(w, ws->pap.istd);
  cwparareset(w->run);
  margins(w, &ws->pap, &ws->sep, kind);
  cwcharreset(w->run);
  wwpapon(w, &ws->pap, &ws->sep, from, kind);
}

// Closes what wwrbegin and the marks opened.
void wwrend(wwstate* w, wwset* ws, int32_t pos) {
  wwtapend(w, &ws->pap, nullptr);
  wwapooff(w, &ws->pap, nullptr, pos);
  wwpapoff(w, &ws->pap, &ws->sep);
}

// A paragraph, cell or page mark at p: the properties of what follows are
// loaded and the section, frame, table and paragraph formats switched.
void wwrparend(wwstate* w, wwset* ws, int kind, int ch, int32_t p, int pm) {
  cvrun* run = w->run;
  int32_t step = wwhdrf(w, WWH_CBCH);
  int32_t next = wwrislast(w, p) ? p : p + step;
  wwsepget(w, p, &ws->scrsep);
  wwsepget(w, next, &ws->sep);
  wwpapget(w, p, &ws->scrpap);
  wwpapget(w, next, &ws->pap);
  bool ends = wwissect(w, p) != 0;
  // The character after the mark, where a fast-saved document stores it.
  // A paragraph that begins with a page break is opened twice, here and
  // again after the break; its number belongs after the break, so here it
  // gets level 0, which numbers nothing. Clearing the set flag as well
  // would read as an unnumbered paragraph and restart the list.
  if (wwcpch(w, p + step) == 12 && ws->pap.nLvlAnmset && !ends) ws->pap.nLvlAnm = 0;
  if (ch == 7) {
    // A cell mark outside any row that could be written still parts the
    // cells' texts.
    if (w->celldepth > 0 || ws->scrpap.fTtp)
      wwtapcell(w, &ws->scrpap, p, ws->scrsep.dxaLeft);
    else
      cwspecial(run, 6);
  } else if (ch == 12) {
    cwnewline(run, 1);
    wwsepend(w, &ws->scrsep);
  } else if (ch == pm) {
    cwnewline(run, 1);
  }
  if (kind == 4) cwgenend(run);
  wwapooff(w, &ws->scrpap, &ws->pap, p);
  if (ch == 12) {
    if (!(ends && ws->sep.bkc == 0)) cwnewline(run, 3);
    wwsepemit(w, &ws->sep, &ws->pap, nullptr, p);
  }
  wwapoon(w, &ws->scrpap, &ws->pap, p);
  wwtaprow(w, &ws->scrpap, &ws->pap, &ws->sep, p);
  cwcharreset(run);
  if (!ws->pap.fTtp) wwstyleemit(w, ws->pap.istd);
  cwparareset(run);
  margins(w, &ws->pap, &ws->sep, kind);
  cwcharreset(run);
  if (ch == 12 && ws->scrpap.dxaLeft1 == ws->pap.dxaLeft1 && ws->scrpap.dxaLeft1set == ws->pap.dxaLeft1set)
    ws->pap.dxaLeft1 = ws->pap.dxaLeft1set = 0;
  wwpapon(w, &ws->pap, &ws->sep, p, kind);
}

// The style flag of a run switch: 1 when neither CHP names a character
// style of its own.
int nostyle(const wwstate* w, const wwchp* a, const wwchp* b) {
  return w->ver == 6 && wwchpv(a, WC_CSTYLE) == 10 && wwchpv(b, WC_CSTYLE) == 10;
}

// After an ordinary character at p, the characters that follow it with the
// same properties, in the same piece and short of every anchor, written
// straight through; the last position written (p when none). A run of
// plain text then costs a block read and the writer's own fast path per
// character instead of the look-ups of the loop below. It stops at the
// first position where any of the loop's look-ups would do more than find
// its cache valid: where the character, paragraph-style, run or piece
// caches end, at a note reference or bookmark anchor still to come, and
// at any byte that is not printed as it stands; so the output is exactly
// the loop's. Far-East text, right-to-left text, text of its own
// character set or of a code page other than the current one, special
// characters and documents with drawing objects or pending subdocuments
// always take the loop.
int32_t plainrun(wwstate* w, int32_t p, int32_t to, int kind, const wwchp* cur) {
  if (wwhdrf(w, WWH_CBCH) != 1 || wwfeany(w) || wwhasdoa(w)) return p;
  if ((wwchpv(cur, WC_SPECIAL) && wwchpisset(cur, WC_SPECIAL)) || (wwchpv(cur, WC_RTL) && wwchpisset(cur, WC_RTL)) ||
      wwchpisset(cur, WC_CHARSET))
    return p;
  if (kind == 0 && w->subdcount > 0 && w->subdnext < w->subdcount) return p;
  // Bytes above 127 go out in the current code page: only a run whose
  // code page it is can take them so.
  if (wwtextcp(w, cur) != cwgetcodepage(w->run)) return p;
  // The character look-up gives the final properties without looking
  // anything up only while the style index is the one they were built for.
  if (w->chpistd != w->istdval || std::memcmp(&w->chpfinal, cur, sizeof *cur) != 0) return p;
  int64_t lo = int64_t{p} + 1, lim = to;
  int64_t delta = 0;  // file offset less text position
  if (w->hdr && wwhdrf(w, WWH_COMPLEX)) {
    const wwpiecerec& r = w->pcfound;
    if (!(r.start < r.end && r.start <= p && p < r.end)) return p;
    lim = std::min<int64_t>(lim, r.end);
    delta = int64_t{r.fc} - r.start;
    // The piece look-up takes the position before the first for the first.
    int64_t odd = int64_t{wwfcmin(w)} - 1;
    if (odd >= lo && odd < lim) lim = odd;
    lo = std::max<int64_t>(lo, -delta);  // offsets below 0 read as 0
  }
  // Offsets (position + delta) within the run and style-index caches,
  // positions within the final cache.
  lo = std::max({lo, int64_t{w->runfirst} - delta, int64_t{w->istdfirst} - delta, int64_t{w->finfirst}});
  lim = std::min({lim, int64_t{w->runlimit} - delta, int64_t{w->istdlimit} - delta, int64_t{w->finlimit}});
  if (kind == 0 && w->hasnote)
    for (int k = 0; k < 3; k++)
      if (w->notenext[k] < w->nnote[k]) lim = std::min(lim, int64_t{wwfcmin(w)} + w->noteref[k][w->notenext[k]]);
  // A bookmark anchor is looked for at the position after each character.
  if (kind == 0 && w->bkfstm >= 0) lim = std::min<int64_t>(lim, w->bkfthr);
  if (kind == 0 && w->bklstm >= 0) lim = std::min<int64_t>(lim, w->bklthr);
  if (lo != int64_t{p} + 1 || lim <= lo) return p;
  lim = std::min(lim, wwsize(w, WW_MAIN) - delta);
  cvrun* run = w->run;
  unsigned char buf[4096];
  // The blocks grow from a short one: a run mostly ends at its paragraph's
  // mark a few dozen bytes on, and what a block holds past that is read
  // again by the loop, through a page of the input loaded again when the
  // block ran into the next one; so a paragraph costs its own length, not
  // a block's.
  int64_t block = 64;
  for (int64_t q = lo; q < lim; block = std::min<int64_t>(2 * block, sizeof buf)) {
    int n = static_cast<int>(std::min<int64_t>(block, lim - q));
    wwseek(w, WW_MAIN, static_cast<long>(q + delta));
    wwread(w, WW_MAIN, buf, n);
    for (int i = 0; i < n; i++) {
      int c = buf[i];
      if (c < 32 || c == 160) return static_cast<int32_t>(q + i - 1);
      cwputc(run, c);
    }
    q += n;
  }
  return static_cast<int32_t>(std::max(lim, lo) - 1);
}

// The positions [from, to) with their character runs: a run ends where the
// CHP of a position differs from the one before in any byte, set flags
// included, and the formats are begun again after every mark.
//
// The main text (kind 0), a note or text box (1) and a header or footer (2)
// open their own section, frame, table and paragraph formats at their start
// and close them at their end. A field result (3) and a TOC, INDEX or TOA
// result (5) go on in the formats of the paragraph their field stands in:
// they start with the caller's section, paragraph and character records
// (sep is required; a null pap or chp stands for the defaults) and open no
// table row or frame of their own, so a field in a table cell or a frame
// leaves that cell or frame as it was. A kind-5 result writes the
// paragraph style of its caller first and then runs as a field result
// whose generated region ends after its last character, or with its
// paragraph mark when that is the last one (a closing mark of a field
// result is handled as kind 4).
void convert(wwstate* w, int32_t from, int32_t to, int kind, const wwsep* sep, const wwpap* pap, const wwchp* chp) {
  int32_t step = wwhdrf(w, WWH_CBCH);
  int pm = parmark(w);
  if (from < 0) from = 0;  // a damaged text start
  if (to > w->textlim) to = w->textlim;
  auto* ws = static_cast<wwset*>(wwalloc(w, sizeof(wwset)));
  wwsepinit(w, &ws->scrsep);
  wwpapinit(w, &ws->scrpap);
  if (sep)
    ws->sep = *sep;
  else
    wwsepinit(w, &ws->sep);
  bool story = kind <= 2;
  bool genend = false;  // a kind-5 result: the generated region ends with it
  wwchp prev, cur;
  if (story) {
    wwrbegin(w, ws, from, kind);
    wwchpget(w, from, &prev);
    wwchpon(w, &prev, 0);
  } else {
    if (kind == 5) {
      if (pap) wwstyleemit(w, pap->istd);
      kind = 3;
      genend = true;
    }
    if (pap)
      ws->pap = *pap;
    else
      wwpapinit(w, &ws->pap);
    if (chp)
      cur = *chp;
    else
      wwchpinit(w, &cur);
    // The run switches at the first position as at any other: against the
    // properties of the position before it.
    wwchpget(w, from >= step ? from - step : from, &prev);
  }
  bool reopen = false;
  // Notes whose references stand inside a word or at its end (after a
  // letter or digit, or after the marks of notes held already), held until
  // the word ends: the word is written whole, however many references
  // stand in it or beside each other, and each note after it, parted from
  // it by a space.
  struct heldnote {
    int kind;
    int32_t i;
    int ch;
  }* held = nullptr;
  int32_t nheld = 0, heldcap = 0;
  auto hold = [&](int nk, int32_t ni, int nch) {
    if (nheld == heldcap) {
      heldcap = heldcap ? 2 * heldcap : 8;
      auto* more = static_cast<heldnote*>(wwalloc(w, static_cast<long>(heldcap) * static_cast<long>(sizeof(heldnote))));
      if (nheld) std::memcpy(more, held, sizeof(heldnote) * static_cast<size_t>(nheld));
      if (held) wwfree(w, held);
      held = more;
    }
    held[nheld++] = {nk, ni, nch};
  };
  auto write = [&](int nk, int32_t ni, int nch, bool afterword) {
    if (afterword) cwputc(w->run, ' ');
    wwnotewrite(w, nk, ni, nch, &ws->sep, &ws->pap);
  };
  auto flush = [&] {
    for (int32_t j = 0; j < nheld; j++) write(held[j].kind, held[j].i, held[j].ch, true);
    if (nheld) reopen = true;
    nheld = 0;
  };
  int32_t p = from;
  for (; p < to; p += step) {
    int ch = wwcpch(w, p);
    if (ch < 0) {
      // A damaged piece table's lost text holds no character: the text
      // goes on after it. Else the text runs past the end of the input.
      int32_t next = wwcplost(w, p);
      if (next <= p) break;
      p = next - step;
      continue;
    }
    // Levels 1 and 2 end a paragraph with CR LF, the mark being the LF; a
    // file that keeps no paragraph pages may store the CR alone, which then
    // is the mark, so that the paragraphs' words stay apart.
    if (ch == 13 && w->ver <= 2 && wwcpch(w, p + step) != 10) ch = pm;
    bool mark = ch == pm || ch == 7 || ch == 12;
    // A note reference (looked for in the main text only, so notes never
    // nest, and not on a paragraph, cell or page mark).
    int nk = 0;
    int32_t ni = 0;
    bool atnote = kind == 0 && !mark && w->hasnote && wwnoteat(w, p, &nk, &ni);
    // The held notes follow the word: at the first character that is no
    // part of it, a note's mark not counted.
    if (nheld && !wordchar(ch) && !(atnote && wwnotemark(ch))) flush();
    wwchpget(w, p, &cur);
    if (reopen) {
      if (std::memcmp(&prev, &cur, sizeof cur) != 0) wwchpoff(w, &prev, 0);
      wwchpon(w, &cur, 0);
      reopen = false;
    } else if (std::memcmp(&prev, &cur, sizeof cur) != 0) {
      int ns = nostyle(w, &prev, &cur);
      wwchpoff(w, &prev, ns);
      wwchpon(w, &cur, ns);
    }
    prev = cur;
    // Subdocument links and bookmark anchors of the main text.
    if (kind == 0) wwsubdemit(w, p);
    if (kind == 0 && !mark) wwbkmkemit(w, p + step);
    if (mark) {
      // A deleted-text region never spans a mark.
      if (wwchpv(&cur, WC_DELETED) && wwchpisset(&cur, WC_DELETED)) wwdeloff(w);
      wwrparend(w, ws, kind == 3 && p == to - step ? 4 : kind, ch, p, pm);
      reopen = true;
      continue;
    }
    // A note, then a drawing object, each written in place of its anchor
    // character: both are asked, and the character is written only when
    // neither took it. A note's mark is not written; a letter a damaged
    // table puts its reference on is. A mark after a letter or digit of the
    // text (or after held notes' marks), or such a letter, stands inside a
    // word or at its end: its note waits for the word's end (held); any
    // other is written here, before the character.
    int note = 0;
    bool wrote = false;
    if (atnote) {
      note = wwnotemark(ch) ? 1 : 2;
      bool afterword = nheld || (p >= from + step && wordchar(wwcpch(w, p - step)));
      if (afterword && (note == 1 || wordchar(ch))) {
        hold(nk, ni, ch);
      } else {
        flush();
        write(nk, ni, ch, afterword);
        wrote = true;
      }
    }
    bool doa = wwhasdoa(w) && wwdoaemit(w, kind, p, &ws->sep, &ws->pap);
    if (wrote) reopen = true;
    if (note == 1 || doa) continue;
    // A letter a note's reference stood on goes on in its own run.
    if (wrote) {
      wwchpon(w, &cur, 0);
      reopen = false;
    }
    if ((ch == 19 || ch == 1) && wwchpv(&cur, WC_SPECIAL) && wwchpisset(&cur, WC_SPECIAL)) {
      // Fields and pictures (wwfld.h). A field moves p past what it
      // consumed; its own conversions switched formats, so the run begins
      // again at the next character.
      if (ch == 19) {
        wwfldconv(w, &p, to, &ws->sep, &ws->pap, &cur);
        reopen = true;
      } else {
        wwobjconv(w, &cur);
      }
    } else if (wwchpv(&cur, WC_SPECIAL) && wwchpisset(&cur, WC_SPECIAL)) {
      wwrspecial(w, ch, &p, &cur);
    } else if (ch == 14) {
      if (!ws->pap.fInTable) cwcolbreak(w->run);
    } else {
      wwrchar(w, ch, &cur);
      if (!nheld) p = plainrun(w, p, to, kind, &cur);
    }
    // A line break, or a carriage return of levels 1 and 2, as the last
    // character leaves the region open.
    if (genend && p == to - step && ch != 11 && ch != 13) cwgenend(w->run);
  }
  flush();
  if (held) wwfree(w, held);
  if (kind == 0) {
    wwsubdflush(w);
    wwbkmkflush(w);
  }
  // Every conversion closes its last character run and any deleted text
  // it left open: the loop that called it takes up its own run again, and
  // deleted text left open would swallow the text after a field.
  wwchpoff(w, &prev, 0);
  wwdeloff(w);
  // A note, text box, header or footer closes its formats where it opened
  // them, at its start; the main text at its end.
  if (story) wwrend(w, ws, kind == 0 ? p : from);
  wwfree(w, ws);
}

// Whether a position is the first or last of the main text or of a story.
bool edge(const wwstate* w, int32_t pos, bool last) {
  const int64_t starts[] = {wwfcmin(w), wwcpftn(w), wwcphdd(w), wwcpmcr(w), wwcpatn(w),
                            wwcpedn(w), wwcptxbx(w), wwcphdrtxbx(w),
                            static_cast<int64_t>(wwcphdrtxbx(w)) + wwccphdrtxbx(w)};
  int64_t step = wwhdrf(w, WWH_CBCH);
  for (int i = 0; i + 1 < 9; i++) {
    if (starts[i + 1] <= starts[i]) continue;
    if (!last && pos == starts[i]) return true;
    if (last && pos == starts[i + 1] - step) return true;
  }
  return false;
}

// The level of a plain file from its first word; 0 when none.
int plainlevel(wwstate* w) {
  wwseek(w, WW_MAIN, 0);
  unsigned id = wwgetw(w, WW_MAIN);
  switch (id) {
    case 0xA5DB:
    case 0xA548: return 2;
    case 0xA59B: return 1;
    case 0x34FE: wwsetmac(w, 1); return 3;
    case 0x37FE:
      wwsetmac(w, 1);
      wwsetver(w, 4);
      wwseek(w, WW_MAIN, 188);
      return wwgetl(w, WW_MAIN) != 0 ? 5 : 4;
    default: return 0;
  }
}

// The note and header stories whose tables a file cut short lost, or
// cannot place whole (judge): what no note or header took of each is
// written after the main text, so that no text the file still holds is
// left out; so is each header story no section wrote.
void laststories(wwstate* w, int64_t size) {
  int64_t cbch = wwhdrf(w, WWH_CBCH);
  struct {
    int lost;
    int32_t from, count;
    int kind;  // a note kind, or -1 the headers
  } stories[] = {{WWL_NOTES, wwcpftn(w), wwccpftn(w), WW_FTN},
                 {WWL_HDD, wwcphdd(w), wwccphdd(w), -1},
                 {WWL_ATN, wwcpatn(w), wwccpatn(w), WW_ATN}};
  // The header stories no section wrote, of a table that places them.
  if (!(w->lost & WWL_HDD)) wwhddleft(w);
  for (auto& s : stories) {
    if (!(w->lost & s.lost) || s.count <= 0 || s.from < 0) continue;
    int64_t to = s.from + cbch * s.count;
    if (!wwhdrf(w, WWH_COMPLEX) && to > size) to = size;
    if (to <= s.from || to > INT32_MAX) continue;
    if (s.kind >= 0) {
      wwnoteleft(w, s.kind, s.from, static_cast<int32_t>(to - s.from));
      continue;
    }
    wwsep sep;
    wwsepinit(w, &sep);
    // The story starts a line: the main text ends without its final mark.
    cwnewline(w->run, 1);
    wwsubtext(w, s.from, static_cast<int32_t>(to), 2, &sep, nullptr, nullptr);
  }
}

// A table of the header read whole: none when the header names none.
cxtab tableof(wwstate* w, int32_t at, int32_t len) {
  if (at < 0 || len <= 0) return {nullptr, 0};
  return {wwreadtab(w, at, len), len};
}

// The stored length of a section's properties at off: its first byte, or
// in Word 6 its first 16-bit word; -1 past the stream.
int64_t sepxlen(void* ctx, int64_t off) {
  auto* w = static_cast<wwstate*>(ctx);
  int width = w->ver == 6 ? 2 : 1;
  if (off < 0 || off + width > wwsize(w, WW_MAIN)) return -1;
  wwseek(w, WW_MAIN, static_cast<long>(off));
  return width == 2 ? static_cast<int64_t>(wwgetw(w, WW_MAIN)) : wwgetb(w, WW_MAIN);
}

}  // namespace

// The tables that lay out the text and place its other stories (Word
// 1.x/2.0 and Word 6), judged by the rule every reader keeps (cxpiece.h):
// a damaged bin or section table, or damaged document properties, damage
// the document and are read as none. A story the tables cannot place whole damages it too: tables that
// place nothing of it are read as none, and what no note or header takes
// of it is written after the main text (laststories). Word 6's annotations
// are not judged: the full reader reads none. A fast-saved file whose
// pieces place no text reads none of the notes and headers whatever this
// says (wwrfront).
void wwrjudge(wwstate* w) {
  if (w->ver != 1 && w->ver != 2 && w->ver != 6) return;
  bool six = w->ver == 6;
  long back = wwtell(w, WW_MAIN);
  int64_t size = wwsize(w, WW_MAIN);
  // The stories' lengths as the header stores them, in characters.
  int32_t ccptext = wwhdrf(w, 17), ccpftn = wwhdrf(w, 18), ccphdd = wwhdrf(w, 19), ccpatn = wwhdrf(w, 21);
  cxtab tabs[] = {tableof(w, wwfcbtechp(w), wwlcbbtechp(w)), tableof(w, wwfcbtepap(w), wwlcbbtepap(w)),
                  tableof(w, wwfcsed(w), wwlcbsed(w)),       tableof(w, wwfchdd(w), wwlcbhdd(w)),
                  tableof(w, wwfcftnref(w), wwlcbftnref(w)), tableof(w, wwfcftntxt(w), wwlcbftntxt(w)),
                  tableof(w, wwfcatnref(w), wwlcbatnref(w)), tableof(w, wwfcatntxt(w), wwlcbatntxt(w))};
  for (int i : {0, 1})
    if (cxbins(tabs[i], 0, wwfcmin(w), size, 512) == CXT_DAMAGED) {
      w->run->cut = 1;
      w->none |= i == 0 ? WWN_CHP : WWN_PAP;
    }
  int sections = cxsections(tabs[2], six ? 12 : 6, 0, ccptext, wwfcmin(w), size, six ? 2 : 1, sepxlen, w);
  if (sections == CXT_DAMAGED) {
    w->run->cut = 1;
    w->none |= WWN_SED;
  }
  if (cxheaders(tabs[3], 0, ccphdd, sections) != CXS_PLACED) {
    w->run->cut = 1;
    w->lost |= WWL_HDD;
    w->none |= WWN_HDD;
  }
  const struct {
    int none, entry, ref, lost;
    int32_t ccp;
  } notes[] = {{WWN_FTN, 2, 4, WWL_NOTES, ccpftn}, {WWN_ATN, 20, 6, WWL_ATN, ccpatn}};
  for (const auto& n : notes) {
    if (six && n.none != WWN_FTN) continue;
    int v = cxnotes(tabs[n.ref], n.entry, tabs[n.ref + 1], 0, ccptext, n.ccp);
    if (v == CXS_PLACED) continue;
    w->run->cut = 1;
    w->lost |= n.lost;
    if (v == CXS_NONE) w->none |= n.none;
  }
  // The document properties, beside the tables above; a plain file's text
  // ends at fcMac.
  cxspan others[8];
  const int32_t at[8][2] = {{wwfcbtechp(w), wwlcbbtechp(w)}, {wwfcbtepap(w), wwlcbbtepap(w)},
                            {wwfcsed(w), wwlcbsed(w)},       {wwfchdd(w), wwlcbhdd(w)},
                            {wwfcftnref(w), wwlcbftnref(w)}, {wwfcftntxt(w), wwlcbftntxt(w)},
                            {wwfcatnref(w), wwlcbatnref(w)}, {wwfcatntxt(w), wwlcbatntxt(w)}};
  for (int i = 0; i < 8; i++) others[i] = {at[i][0], at[i][1]};
  int32_t dopat = wwhdrf(w, 61), doplen = wwhdrf(w, 62);
  cxtab dop = dopat >= 0 && doplen > 0 && int64_t{dopat} + doplen <= size ? tableof(w, dopat, doplen)
                                                                           : cxtab{nullptr, doplen};
  // (Word 1.x's are not judged: its header keeps them elsewhere.)
  int64_t textend = wwhdrf(w, WWH_COMPLEX) ? 0 : wwfcmac(w);
  if (w->ver != 1 && cxdop(dop, dopat, wwfcmin(w), textend, others, 8, tabs[3]) == CXT_DAMAGED) {
    w->run->cut = 1;
    w->none |= WWN_DOP;
  }
  if (dop.b) wwfree(w, const_cast<unsigned char*>(dop.b));
  for (cxtab& t : tabs)
    if (t.b) wwfree(w, const_cast<unsigned char*>(t.b));
  wwseek(w, WW_MAIN, back);
}

void wwrinit(wwstate* w) {
  w->hdr = nullptr;
  w->dop = nullptr;
  w->lost = 0;
  w->none = 0;
  w->unplaced = 0;
  w->textlim = INT32_MAX;
  w->ver = -1;
  w->big = 0;
  w->in = -1;
  w->stg = -1;
  w->fontstm = -1;
  w->macfonts = nullptr;
  w->nmacfonts = 0;
  w->chpistd = -1;
  w->runfirst = w->runlimit = -1;
  w->finfirst = w->finlimit = -1;
  w->chprunstm = w->chpxstm = -1;
  wwspansinit(&w->chpspans);
  w->delopen = 0;
  w->cpfont = w->cplang = -1;
  w->cpval = 0;
  wwanchorinit(w);
  w->markstart = w->markend = w->markpos = -1;
  w->papistd = -1;
  w->paprunfirst = w->paprunlimit = -1;
  w->papfinfirst = w->papfinlimit = -1;
  w->istdfirst = w->istdlimit = -1;
  w->istdval = 0;
  w->paprunstm = w->papxstm = -1;
  wwspansinit(&w->papspans);
  w->piecestm = w->plstm = -1;
  wwspansinit(&w->piecespans);
  w->pcfound = wwpiecerec{};
  w->gaplo = w->gaphi = -1;
  w->gapset = 0;
  w->pcend = 0;
  w->pmlow = w->pmhigh = w->pmmark = -1;
  w->smlow = w->smhigh = w->smmark = -1;
  w->mbstm = -1;
  w->mblen = 0;
  w->stdstm = w->stddstm = -1;
  w->cstcstd = -1;
  w->stemitted = 0;
  // Fields, list numbering and objects.
  w->flddepth = 0;
  w->numfmt = -1;
  w->numctr = w->numrestart = 0;
  w->numstart1 = w->numstart1set = 0;
  for (int k = 0; k < 9; k++) w->olctr[k] = w->hdctr[k] = 0;
  w->olreload = 0;
  w->hdreload = 1;
  w->picend = -1;
  w->seprunstm = w->sepxstm = -1;
  wwspansinit(&w->sepspans);
  w->sepfirst = w->seplimit = w->seppfirst = w->sepplimit = -1;
  w->sepsect = w->seppiece = nullptr;
  w->celldepth = 0;
  w->rowitc = 0;
  w->rowqfirst = w->rowqlast = -1;
  w->frameopen = 0;
  wwnoteinit(w);
  wwhddinit(w);
  for (char*& a : w->assoc) a = nullptr;
  w->savedby = nullptr;
}

const wwfront wwfront1 = {49, 0, 0, wwrrange, wwrdatepic, wwrputcp};

int wwrmain(cvrun* run, int argc, const char** argv) { return wwrfront(run, argc, argv, &wwfront1); }

int wwrfront(cvrun* run, int argc, const char** argv, const wwfront* fe) {
  cvinit(run, argc, argv, 1, fe->format, 1);
  auto* w = static_cast<wwstate*>(cvalloc(run, sizeof(wwstate)));
  if (!w) {
    cvcloseio(run);
    convfatal(run, RDR_NOMEM);
  }
  std::memset(w, 0, sizeof *w);
  w->run = run;
  cvsetreader(run, w);
  wwrinit(w);
  w->front = fe;
  if (char* name = cvgetparam(run, 0)) {
    w->stg = olstopen(run, name);
    cvfree(run, name);
  }
  if (w->stg >= 0) {
    if (fe->oldonly) wwfatal(w, RDR_FORMAT);
    int slot = olstfind(run, w->stg, "WordDocument");
    if (slot < 0) wwfatal(w, RDR_FORMAT);
    wwsetstm(w, slot);
    wwsetver(w, 6);
    // Later versions keep their text in the same stream under another
    // identifier and other offsets: never read them as Word 6.
    wwseek(w, WW_MAIN, 0);
    if (!word6id(wwgetw(w, WW_MAIN))) wwfatal(w, RDR_FORMAT);
  } else {
    int in = cvopenin(run, WW_PAGE);
    if (in < 0) wwfatal(w, RDR_FORMAT);
    wwsetstm(w, cvinhandle(run));
    wwsetver(w, 2);
    int level = plainlevel(w);
    if (!level || (fe->oldonly && level > 2)) wwfatal(w, RDR_FORMAT);
    wwsetver(w, level);
  }
  wwseek(w, WW_MAIN, 0);
  if (cvopenout(run, WW_PAGE) < 0) wwfatal(w, RDR_NOMEM);
  cvsetbe(run, 0);
  wwrload(w);
  wwrhead(w);
  cwfontsize2(run, wwfeany(w) ? 2 : 0, 10);
  cwcodepage(run, w->ver >= 3 && w->ver <= 5 ? 9999 : wwcodepage(w));
  // The styles are defined once, before the text; their default tab stops
  // end at the right edge of the text.
  int32_t xapage = wwxapage(w) > 0 ? wwxapage(w) : 12240, dxaright = wwdxaright(w) > 0 ? wwdxaright(w) : 1800;
  wwstshemit(w, xapage - dxaright);
  // The last position holds the document's final paragraph mark. A text
  // said to run past the end of the input stops there; a damaged header
  // whose text would end below 0 has none (cut to 32 bits, such an end
  // would turn into a position two thousand million characters on).
  int64_t end = static_cast<int64_t>(wwfcmin(w)) + wwccptext(w) - wwhdrf(w, WWH_CBCH);
  int64_t size = wwsize(w, WW_MAIN);
  bool complex = wwhdrf(w, WWH_COMPLEX) != 0;
  // A text that runs past the end of a plain file is that of a file cut
  // short.
  if (!complex && end > size) run->cut = 1;
  // A file that is not fast-saved holds its text in fcMin..fcMac-1: a main
  // text said to run past fcMac ends there (cxpiece.h).
  if (!complex && wwfcmac(w) > wwfcmin(w) && end + wwhdrf(w, WWH_CBCH) > wwfcmac(w)) {
    run->cut = 1;
    end = int64_t{wwfcmac(w)} - wwhdrf(w, WWH_CBCH);
  }
  // Word 1.x/2.0 and Word 6 keep their notes, headers, macros, annotations
  // and text boxes after the main text in the same range: a story said to
  // run past fcMac ends there (no conversion reads past it: the bytes there
  // are the file's tables), and the document is damaged.
  if (!complex && (w->ver <= 2 || w->ver == 6) && wwfcmac(w) > wwfcmin(w)) {
    int32_t ccp[8];
    for (int i = 0; i < 8; i++) ccp[i] = wwhdrf(w, 17 + i);
    if (cxstoriespast(wwfcmin(w), wwfcmac(w), ccp, 8, wwhdrf(w, WWH_CBCH))) run->cut = 1;
    w->textlim = wwfcmac(w);
  }
  // A fast-saved file whose Clx does not parse (one past the end of the
  // stream among them) or places no text (no piece table, or only pieces
  // in the header or past the stream: zeroed, say) is damaged. Its text is read as the file stores it, the bytes
  // fcMin..fcMac-1, as the converters read it then, and the notes and
  // headers are not, for their tables address text only the pieces place.
  bool unplaced = complex && w->unplaced;
  if (unplaced) {
    run->cut = 1;
    end = int64_t{wwfcmac(w)} - wwhdrf(w, WWH_CBCH);
    wwnotefree(w);
    wwhddfree(w);
  }
  convert(w, wwfcmin(w), static_cast<int32_t>(std::max<int64_t>(0, std::min(end, size))), 0, nullptr, nullptr,
          nullptr);
  if (!unplaced) laststories(w, size);
  cwnewline(run, 1);
  wwrunload(w);
  if (w->stg >= 0) {
    olstclose(run, w->in);
    olstshut(run, w->stg);
  }
  cvsetreader(run, nullptr);
  cvfree(run, w);
  cvcloseio(run);
  cvshutdown(run);
  return 0;
}

void wwrload(wwstate* w) {
  wwfibread(w);
  wwrjudge(w);
  wwdopread(w);
  wwfontread(w);
  wwstshread(w);
  wwsedread(w);
  wwpapbinread(w);
  wwchpbinread(w);
  wwdoaread(w);
  wwbkmkread(w);
  wwnoteread(w);
  wwhddread(w);
  wwassocread(w);
  wwsavedby(w);
  if (wwhdrf(w, WWH_COMPLEX)) wwclxread(w);
  wwsubdread(w);
}

void wwrunload(wwstate* w) {
  wwsubdfree(w);
  wwbkmkfree(w);
  wwdoafree(w);
  wwclxfree(w);
  wwhddfree(w);
  wwnotefree(w);
  wwsavedbyfree(w);
  wwassocfree(w);
  wwchpbinfree(w);
  wwpapbinfree(w);
  wwsedfree(w);
  wwstshfree(w);
  wwfontfree(w);
  wwdopfree(w);
  wwfibfree(w);
}

void wwrtext(wwstate* w, int32_t from, int32_t to, int kind, const wwsep* sep, const wwpap* pap, const wwchp* chp) {
  if (w->front)
    w->front->text(w, from, to, kind, sep, pap, chp);
  else
    wwrrange(w, from, to, kind, sep, pap, chp);
}

void wwfdatepic(wwstate* w, const char* pic) {
  if (w->front)
    w->front->datepic(w, pic);
  else
    wwrdatepic(w, pic);
}

void wwfputcp(wwstate* w, int ch, int cp) {
  if (w->front)
    w->front->putcp(w, ch, cp);
  else
    wwrputcp(w, ch, cp);
}

void wwrrange(wwstate* w, int32_t from, int32_t to, int kind, const wwsep* sep, const wwpap* pap,
              const wwchp* chp) {
  long at = wwtell(w, WW_MAIN);
  convert(w, from, to, kind, sep, pap, chp);
  wwseek(w, WW_MAIN, at);
}

int wwrisfirst(const wwstate* w, int32_t pos) { return edge(w, pos, false); }
int wwrislast(const wwstate* w, int32_t pos) { return edge(w, pos, true); }
