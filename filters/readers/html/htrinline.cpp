// Inline and document tags of the HTML reader: attributes and fonts, links
// and bookmarks, pictures, the body's colours, the base reference, TITLE and
// STYLE, comments and scripts as comment sub-documents, font sizes, FONT,
// BIG and SMALL, centring, non-breaking text and the formula mode.
#include <cstring>

#include "filters/readers/html/htr.h"

namespace {

constexpr int kattr = 2048;

// Reads the attributes of the tag, calling fn(name, unquoted value or null);
// the tag is left after its '>'.
template <typename F>
void attrs(cvrun* run, F fn) {
  htreachattr(run, kattr, fn);
  htrtagskip(run);
}

// A picture reference: leading '/' dropped, a '|' in second place made ':'.
void picref(char* v) {
  // Works in place: "/C|/pics/a.gif" becomes "C:/pics/a.gif". The ranges overlap, hence memmove,
  // and the added 1 moves the terminating zero as well.
  size_t i = 0;
  while (v[i] == '/') i++;
  if (i) std::memmove(v, v + i, std::strlen(v + i) + 1);
  if (v[0] && v[1] == '|') v[1] = ':';
}

// Used by htranchor with op 1 and 2 for the start and end of a bookmark, and 4 and 5 for those of
// a link. The target is only lent, and the two streams are marked as absent with -1.
void link(cvrun* run, int op, int sub, const char* target) {
  cwxrefdesc d{};
  d.version = 1;
  d.kind = op;
  d.value = sub;
  d.target = target;
  d.text = nullptr;
  d.enc = CW_ENCBYTE;
  d.tstream = d.xstream = -1;
  cwxref(run, &d);
}

// The end tag passes 0 as the value whatever the start tag used, so callers give just the value
// for switching the attribute on.
void attrtag(cvrun* run, int open, int bit, int value) {
  htrtagskip(run);
  cwattr(run, bit, open, open ? value : 0);
}

// Position of a size in htrsizes, or -1 when the current size is not on that scale; BIG and SMALL
// must check for it.
int sizeindex(int size) {
  for (int i = 0; i < 7; i++)
    if (htrsizes[i] == size) return i;
  return -1;
}

void setsize(cvrun* run, int size) {
  htrstate* s = htrst(run);
  s->cursize = size;
  cwfontsize(run, size);
}

}  // namespace

void htrbold(cvrun* run, int open) { attrtag(run, open, CW_BOLD, 500); }
void htritalic(cvrun* run, int open) { attrtag(run, open, CW_ITALIC, 60); }
void htrvar(cvrun* run, int open) { attrtag(run, open, CW_ITALIC, 60); }
void htru(cvrun* run, int open) { attrtag(run, open, CW_UNDERLINE, 1); }

void htrtt(cvrun* run, int open) {
  htrtagskip(run);
  htrstate* s = htrst(run);
  if (open) {
    // The font in force is kept for the end tag. curfont is changed before cwfontsel, which takes
    // its font from there in both cases.
    s->savedfont = s->curfont;
    s->curfont = s->fixedfont;
  } else {
    s->curfont = s->savedfont;
  }
  cwfontsel(run, s->curfont);
}

void htranchor(cvrun* run, int open) {
  htrstate* s = htrst(run);
  // When this flag is set, no colour or underline is written for links. The start and end tags
  // both test it, so what one switches on the other switches off.
  bool hyp = cvsimflags(run) & 2;
  if (!open) {
    htrtagskip(run);
    if (s->linkkind) {
      if (!hyp) {
        cwcolor(run, 1, s->text[0], s->text[1], s->text[2]);
        cwattr(run, CW_UNDERLINE, 0, 0);
      }
      // The kind remembered by the start tag picks the number that closes the link, so this choice
      // must stay in step with the one made for HREF below.
      int sub = s->linkkind == 128 ? 13 : (s->linkkind & 2) ? 139 : 11;
      link(run, 5, sub, nullptr);
      s->linkkind = 0;
    } else if (s->bookmark) {
      link(run, 2, 11, nullptr);
      s->bookmark = 0;
    }
    return;
  }
  // Colours not set so far get defaults once: blue links on black text values. A nonzero colset
  // protects colours that are already there.
  if (!s->colset) {
    s->link[0] = s->link[1] = 0;
    s->link[2] = 255;
    for (int i = 0; i < 3; i++) s->bg[i] = s->text[i] = 0;
    s->colset = 1;
  }
  attrs(run, [&](const char* name, char* val) {
    if (!val) return;
    if (htrprefix(name, "href", 4)) {
      if (!hyp) {
        cwcolor(run, 1, s->link[0], s->link[1], s->link[2]);
        cwattr(run, CW_UNDERLINE, 1, 1);
      }
      // The resolved address is owned here and freed after link has used it; target may point into
      // it, one character past its start.
      char* ref = htrurl(run, val);
      if (!ref) return;
      size_t n = std::strlen(val);
      int sub = n > 0 && val[n - 1] == '/' ? 13 : 11;
      const char* target = ref;
      // Three kinds of target: "#top" stays in the page, is passed as "top" and sets linkkind 1;
      // one ending in '/' sets 128 with number 13; any other sets 2 with number 139.
      if (ref[0] == '#') {
        target = ref + 1;
        s->linkkind = 1;
      } else if (sub == 13) {
        s->linkkind = 128;
      } else {
        sub = 139;
        s->linkkind = 2;
      }
      link(run, 4, sub, target);
      cvfree(run, ref);
    } else if (htrprefix(name, "name", 4)) {
      link(run, 1, 11, val);
      s->bookmark = 1;
    }
  });
}

void htrimg(cvrun* run, int) {
  htrstate* s = htrst(run);
  s->lineended = 0;
  cwobjdesc d{};
  d.version = 1;
  d.value1 = 3;
  d.format = -1;
  d.inlined = 1;
  d.slot = -1;
  int align = 0;
  char* alt = nullptr;
  char* src = nullptr;
  char* lowsrc = nullptr;
  attrs(run, [&](const char* name, char* val) {
    if (!val) return;
    if (htrprefix(name, "align", 5)) {
      int a = htralign(static_cast<unsigned char>(val[0]), 0);
      if (a >= 0) align = a;
    } else if (htrprefix(name, "alt", 3)) {
      if (alt) cvfree(run, alt);
      alt = cvstrdup(run, val, CW_ENCBYTE);
    } else if (htrprefix(name, "height", 6) || htrprefix(name, "width", 5)) {
      // Percentages are ignored and leave the dimension 0. Numbers are clamped before being
      // multiplied by 12, so the product stays within an int.
      if (!std::strchr(val, '%')) {
        int v = htrnum(val);
        v = v < 0 ? 0 : v > 100000 ? 1200000 : v * 12;
        (htrprefix(name, "height", 6) ? d.height : d.width) = v;
      }
    } else if (htrprefix(name, "lowsrc", 6) || htrprefix(name, "src", 3)) {
      // picref edits the value in place, so it must run before htrurl makes its own string from
      // it.
      picref(val);
      char*& slot = htrprefix(name, "lowsrc", 6) ? lowsrc : src;
      if (slot) cvfree(run, slot);
      slot = htrurl(run, val);
    }
  });
  // The alignment is known only after all attributes are read, and must be started before the
  // first picture is written.
  if (align == 1) cwctrbeg(run);
  if (align == 2) {
    cwstrdesc e{0, nullptr, 0};
    cwflrbeg(run, &e);
  }
  if (lowsrc) {
    cwgraphic(run, &d, lowsrc, CW_ENCBYTE);
    // The same description serves both pictures; format is set back to -1 so that nothing left
    // from the first one decides how the second is read.
    d.format = -1;
  }
  cwgraphic(run, &d, src, CW_ENCBYTE);
  if (alt && *alt) {
    // The alternative text is the picture's words, whether the picture
    // was written or not, apart from the words on either side.
    htrstate* t = htrst(run);
    // A blank is added only when words came before and none follows them yet.
    if (t->textseen && !t->blank) cwputc(run, ' ');
    htrentstr(run, alt);
    t = htrst(run);
    // The picture's words now end the text, so blank is cleared and a blank after the tag counts
    // again.
    t->blank = 0;
    t->textseen = t->sep = 1;
  }
  if (alt) cvfree(run, alt);
  if (src) cvfree(run, src);
  if (lowsrc) cvfree(run, lowsrc);
  if (align != 0) htrbreak(run, 0);
}

void htrbody(cvrun* run, int open) {
  if (!open) {
    htrtagskip(run);
    return;
  }
  htrstate* s = htrst(run);
  attrs(run, [&](const char* name, char* val) {
    if (!val) return;
    if (htrprefix(name, "background", 10)) {
      picref(val);
      if (char* ref = htrurl(run, val)) {
        // Unlike an inline picture, the background is sent with version 3 and marked as linked.
        // BGCOLOR is not handled here, as the head pass has already applied it.
        cwobjdesc d{};
        d.version = 3;
        d.value1 = 3;
        d.format = -1;
        d.inlined = 1;
        d.slot = -1;
        d.linked = 1;
        d.linkid = 1;
        cwgraphic(run, &d, ref, CW_ENCBYTE);
        cvfree(run, ref);
      }
    } else if (htrprefix(name, "link", 4)) {
      // The link colour is only stored, for htranchor to use later, while the text colour below
      // takes effect at once.
      htrcolor(val, &s->link[0], &s->link[1], &s->link[2]);
    } else if (htrprefix(name, "text", 4)) {
      htrcolor(val, &s->text[0], &s->text[1], &s->text[2]);
      cwcolor(run, 1, s->text[0], s->text[1], s->text[2]);
    }
  });
  htrsettle(s);
}

void htrbase(cvrun* run, int) {
  htrstate* s = htrst(run);
  attrs(run, [&](const char* name, char* val) {
    if (!val || !htrprefix(name, "href", 4)) return;
    if (s->base) cvfree(run, s->base);
    // Cleared before the allocation, so a failure leaves no base instead of a pointer to freed
    // memory.
    s->base = nullptr;
    // cut ends as the index of the last separator, or stays n when there is none. For "docs/a.htm"
    // it is 4, and the base becomes "docs/".
    size_t n = std::strlen(val), cut = n;
    for (size_t i = n; i-- > 0;)
      if (val[i] == '/' || val[i] == ':' || val[i] == '\\') {
        cut = i;
        break;
      }
    // Two extra bytes cover the longest case, a value that ends in ':' or a backslash: "C:"
    // becomes "C:/", which is n + 1 characters and the terminating zero.
    auto* b = static_cast<char*>(cvalloc(run, n + 2));
    if (!b) return;
    // An empty HREF gives an empty base, which is not the same as having none.
    if (n == 0) {
      b[0] = 0;
    } else if (cut == n) {
      b[0] = val[0];
      b[1] = '/';
      b[2] = 0;
    } else {
      std::memcpy(b, val, cut + 1);
      if (val[cut] != '/') b[cut + 1] = '/', b[cut + 2] = 0;
      else b[cut + 1] = 0;
    }
    s->base = b;
  });
}

void htrtitle(cvrun* run, int open) {
  htrtagskip(run);
  // The head pass has already put the title into the summary, so its text is not wanted again in
  // the body.
  htrst(run)->suppress = open;
}

void htrstyle(cvrun* run, int open) {
  htrtagskip(run);
  htrstate* s = htrst(run);
  s->suppress = s->stylemode = open;
}

void htrcomment(cvrun* run, int) {
  htrrdr* r = htrreader(run);
  // cmtdepth belongs to the reader, not to the text state, and counts the calls of this function
  // in progress. It is raised here and lowered at the single exit below, so each way out of the
  // loop must be a break.
  r->cmtdepth++;
  cwcmtbegin(run);
  for (;;) {
    convyield(run, 1);
    int c = cwgetc(run);
    if (c < 0) break;
    if (c < 32) continue;
    if (c == '-') {
      // Two characters are read ahead to find "-->". Otherwise they are put back, the later one
      // first, so they come out in their old order. In "--->" the first '-' fails the test, and
      // the next three characters then end the comment.
      int d = cwgetc(run);
      int e = d < 0 ? -1 : cwgetc(run);
      if (d == '-' && e == '>') {
        cwcmtend(run);
        break;
      }
      if (e >= 0) cwungetc(run, e);
      if (d >= 0) cwungetc(run, d);
      continue;
    }
    if (c == '<') {
      int d = cwgetc(run);
      if (d == '!') {
        // A declaration inside the comment ("<![endif]-->" of a
        // conditional comment, a "<!--" that does not nest): read to its
        // '>'; one whose '>' follows "--" is the comment's own end.
        int e = -1, p1 = 0, p2 = 0;
        // p1 and p2 hold the last two characters before the '>', which is all that is needed to
        // tell a plain declaration from one that ends the comment.
        while ((e = cwgetc(run)) >= 0 && e != '>') {
          convyield(run, 1);
          p2 = p1;
          p1 = e;
        }
        if (e < 0) break;
        if (p1 == '-' && p2 == '-') {
          cwcmtend(run);
          break;
        }
        continue;
      }
      // '<' is already consumed, and htrtag expects to start at the tag's name, so its first
      // character goes back.
      if (d >= 0) cwungetc(run, d);
      // Tags act inside a comment, to a bounded depth.
      if (r->cmtdepth < HTR_MAXCMT)
        htrtag(run);
      else
        htrtagskip(run);
      continue;
    }
    cwputc(run, c);
  }
  r->cmtdepth--;
  htrst(run)->blank = 1;
}

void htrcmttag(cvrun* run, int open) {
  // Handles only the tag itself; what stands between the start and end tags is left to the main
  // pass.
  htrtagskip(run);
  if (open)
    cwcmtbegin(run);
  else
    cwcmtend(run);
  htrst(run)->blank = 1;
}

void htrscript(cvrun* run, int open) {
  htrtagskip(run);
  if (open) {
    cwcmtbegin(run);
    // Set after a line end has been written, so that CR LF and empty lines give a single new line.
    bool nl = false;
    char name[HTR_TAGLEN + 1];
    for (;;) {
      convyield(run, 1);
      int c = cwgetc(run);
      if (c < 0) break;
      if (c == '<') {
        // A '<' in a script is often an operator. Unless the name after it is /SCRIPT, the sign
        // and the name already read are written out as text, so "a<b" is kept.
        htrtagname(run, name);
        if (htreq(name, "/SCRIPT")) {
          htrtagskip(run);
          break;
        }
        cwputc(run, '<');
        for (const char* p = name; *p; p++) cwputc(run, static_cast<unsigned char>(*p));
        nl = false;
      } else if (c == '\r' || c == '\n') {
        if (!nl) cwnewline(run, 1);
        nl = true;
      } else {
        cwputc(run, c);
        nl = false;
      }
    }
    // Reached both from the end tag and from the end of input, so the comment is closed in either
    // case.
    cwcmtend(run);
  }
  htrst(run)->blank = 1;
}

// ---------------------------------------------------------------- fonts and sizes

void htrbasefont(cvrun* run, int) {
  htrstate* s = htrst(run);
  attrs(run, [&](const char* name, char* val) {
    if (!val || !htrprefix(name, "size", 4)) return;
    s->basesize = htrnum(val);
    // The scale is indexed from 0, so SIZE=3 picks htrsizes[2]. A number outside 1 to 7 leaves
    // cursize alone, and basesize is then clamped to the nearer end: 9 becomes 7.
    if (s->basesize >= 1 && s->basesize <= 7) s->cursize = htrsizes[s->basesize - 1];
    if (s->basesize < 1) s->basesize = 1;
    if (s->basesize > 7) s->basesize = 7;
    s->prevsize = s->cursize;
    cwfontsize(run, s->cursize);
  });
}

void htrfont(cvrun* run, int open) {
  htrstate* s = htrst(run);
  if (!open) {
    htrtagskip(run);
    s->cursize = s->prevsize;
    s->curfont = s->textfont;
    cwfontsize2(run, s->textfont, s->cursize);
    // A value of -1 in all three parts means no FONT colour is in force; only otherwise is the
    // body's text colour written back.
    if (s->fontcol[0] != -1 || s->fontcol[1] != -1 || s->fontcol[2] != -1) {
      cwcolor(run, 1, s->text[0], s->text[1], s->text[2]);
      s->fontcol[0] = s->fontcol[1] = s->fontcol[2] = -1;
    }
    return;
  }
  attrs(run, [&](const char* name, char* val) {
    if (!val) return;
    if (htrprefix(name, "color", 5)) {
      htrcolor(val, &s->fontcol[0], &s->fontcol[1], &s->fontcol[2]);
      cwcolor(run, 1, s->fontcol[0], s->fontcol[1], s->fontcol[2]);
      s->prevsize = s->cursize;
    } else if (htrprefix(name, "face", 4)) {
      cwfontname(run, val, CW_ENCBYTE);
    } else if (htrprefix(name, "size", 4)) {
      // The size in force is saved before it changes, because the end tag goes back to prevsize.
      s->prevsize = s->cursize;
      int n = htrnum(val);
      int num;
      // A sign makes the number relative to basesize: with a base of 3, "+2" gives 5 and "-1"
      // gives 2. After '-', a number that is not negative counts as -1. Without a sign the number
      // is the size itself.
      if (val[0] == '+')
        num = s->basesize + n;
      else if (val[0] == '-')
        num = s->basesize + (n > -1 ? -1 : n);
      else
        num = n;
      // Sizes are clamped to the scale.
      if (num < 1) num = 1;
      if (num > 7) num = 7;
      s->cursize = htrsizes[num - 1];
    }
  });
  cwfontsize(run, s->cursize);
}

void htrbig(cvrun* run, int open) {
  htrstate* s = htrst(run);
  int i = sizeindex(s->cursize);
  // Opening needs room below 720. Closing acts only while bigs shows an enlargement still open, so
  // a stray end tag does not shrink the text.
  if (open ? s->cursize < 720 : s->bigs != 0 && s->cursize > 160) {
    s->prevsize = s->cursize;
    int to = open ? i + 1 : i - 1;
    // i is tested as well as to, because a size off the scale has i -1, and one step up from it
    // would be 0, a valid index.
    if (i >= 0 && to >= 0 && to < 7) {
      setsize(run, htrsizes[to]);
      s->bigs += open ? 1 : -1;
    } else {
      cwfontsize(run, s->cursize);
    }
  }
  htrtagskip(run);
}

void htrsmall(cvrun* run, int open) {
  htrstate* s = htrst(run);
  int i = sizeindex(s->cursize);
  // The mirror of BIG, with a counter of its own, so an end tag of one does not undo the other.
  if (open ? s->cursize > 160 : s->smalls != 0 && s->cursize < 720) {
    s->prevsize = s->cursize;
    int to = open ? i - 1 : i + 1;
    if (i >= 0 && to >= 0 && to < 7) {
      setsize(run, htrsizes[to]);
      s->smalls += open ? 1 : -1;
    } else {
      cwfontsize(run, s->cursize);
    }
  }
  htrtagskip(run);
}

void htrcode(cvrun* run, int open) {
  htrtagskip(run);
  htrstate* s = htrst(run);
  // Unlike TT, this leaves curfont and savedfont alone, and the end tag always goes back to
  // textfont.
  cwfontsel(run, open ? s->fixedfont : s->textfont);
}

void htrblink(cvrun* run, int open) { attrtag(run, open, 0x10000, 0); }
void htrsub(cvrun* run, int open) { attrtag(run, open, CW_SUB, 60); }
void htrsup(cvrun* run, int open) { attrtag(run, open, CW_SUPER, 60); }
// The value for strike-out is the character to strike with, not a measure.
void htrstrike(cvrun* run, int open) { attrtag(run, open, CW_STRIKE, '-'); }

void htrins(cvrun* run, int open) {
  cwattr(run, CW_REVISION, open, 0);
  htrtagskip(run);
}

void htrdel(cvrun* run, int open) {
  if (open)
    cwdelbegin(run);
  else
    cwdelend(run);
  htrtagskip(run);
}

void htrcredit(cvrun* run, int open) {
  htrtagskip(run);
  if (open) {
    // The break comes before italics start and, at the end tag, after they stop, so the credit
    // stands on its own line and the breaks lie outside the attribute.
    htrbreak(run, 0);
    cwattr(run, CW_ITALIC, 1, 60);
  } else {
    cwattr(run, CW_ITALIC, 0, 0);
    htrbreak(run, 0);
  }
}

void htrdfn(cvrun* run, int open) {
  htrtagskip(run);
  if (open) {
    cwattr(run, CW_BOLD, 1, 500);
    cwattr(run, CW_ITALIC, 1, 60);
  } else {
    // Switched off in the reverse of the order they were switched on, so the two stay properly
    // nested.
    cwattr(run, CW_ITALIC, 0, 0);
    cwattr(run, CW_BOLD, 0, 0);
  }
}

void htrnobr(cvrun* run, int open) {
  htrtagskip(run);
  // The line is broken before the flag changes, so the text already written is finished under the
  // old setting. Only the one bit of ws is touched.
  htrbreak(run, 0);
  htrstate* s = htrst(run);
  if (open)
    s->ws |= HTR_WSNBSP;
  else
    s->ws &= ~HTR_WSNBSP;
}

void htrcenter(cvrun* run, int open) {
  htrtagskip(run);
  htrstate* s = htrst(run);
  if (open) {
    // The break comes before the alignment changes in both branches, so the paragraph just
    // finished keeps its own alignment.
    htrbreak(run, 0);
    cwalign(run, 1);
    s->center = 1;
  } else {
    htrbreak(run, 1);
    cwalign(run, 0);
    s->center = 0;
  }
}

void htrmath(cvrun* run, int open) {
  htrtagskip(run);
  // Only the flag changes here; nothing is written.
  htrst(run)->math = open;
}

void htrover(cvrun* run, int) {
  // The fraction bar is written as a slash, so "1<OVER>2" reads "1/2".
  cwputc(run, '/');
  htrtagskip(run);
}
