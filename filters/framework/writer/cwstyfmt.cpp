// The records a style writes: its formatting when it is switched on or
// defined, and the records that undo it. Each keeps the pending and written
// formats in step with what it wrote, so the next flush repeats nothing.
#include "filters/framework/writer/cw.h"
#include "filters/framework/writer/cwint.h"

#include <cstring>

namespace {

cwstate* writer(cvrun* run) { return run->writer; }

// Both paragraph formats take a value.
template <class F>
void both(cwstate* w, F set) {
  set(w->para);
  set(w->paraw);
}

void leveltext(cvrun* run, const char* s, int enc) {
  cwstr(run, s, enc);
  cwendfield(run);
}

// Record 4560 of a style's levels; each level is also defined for the
// writer's lists.
void levels(cvrun* run, const cwpfmt& g) {
  cwrecbeg(run, 4560);
  cwparint(run, CW_NLEVELS);
  // All levels are written, because the record announces CW_NLEVELS of them.
  for (const cwstylvl* l : g.lvl) {
    if (l) {
      cwparint(run, l->fmt);
      leveltext(run, l->before, l->enc);
      cwparint(run, l->start);
      cwparint(run, 0);
      leveltext(run, l->after, l->enc);
      cwparint(run, l->value);
    } else {
      // A missing level keeps the same field order as a present one: format 1, an empty text
      // before, start 0, a zero, a full stop after and value 0.
      cwparint(run, 1);
      cwendfield(run);
      cwparint(run, 0);
      cwparint(run, 0);
      leveltext(run, ".", CW_ENCBYTE);
      cwparint(run, 0);
    }
  }
  cwrecend(run);
  for (int i = 0; i < CW_NLEVELS; i++) {
    const cwstylvl* l = g.lvl[i];
    // List levels count from 1 here, hence i + 1. A missing level is defined too, with format 1
    // and no texts, so the list does not keep an older definition at that position.
    cwlistdesc d{1, i + 1, l ? l->start : 0, l ? l->fmt : 1, l ? l->value : 0,
                 l ? l->before : nullptr, l ? l->after : nullptr, l ? l->enc : CW_ENCBYTE};
    cwlistdef(run, &d);
  }
}

bool boxlike(int kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 10; }

// Writes each group the style sets without comparing it with what is in force, then stores the
// value in the formats so that the next flush finds no difference. The argument use tells a style
// switched on in the text from a definition, and matters just for the tabs.
void parapart(cvrun* run, cwstypara* sp, bool use) {
  cwstate* w = writer(run);
  const cwpfmt& g = sp->g;
  int width = w->page.width;
  if (g.alignset) {
    cwalignof(run, g.align);
    both(w, [&](cwparafmt& f) { f.align = g.align; });
  }
  if (g.beforeset) {
    cwdecrec(run, 6227, {g.before});
    both(w, [&](cwparafmt& f) { f.before = g.before; });
  }
  if (g.bordset) {
    cwbordrec(run, 0, cwnibbles(g.bord), g.brgb);
    both(w, [&](cwparafmt& f) {
      std::memcpy(f.bord, g.bord, sizeof f.bord);
      std::memcpy(f.brgb, g.brgb, sizeof f.brgb);
    });
  }
  if (g.shadeset == 1) {
    cwshaderec(run, 1, g.shade.v);
    both(w, [&](cwparafmt& f) { f.shade = g.shade.v; });
  }
  if (g.lvlset == 1) levels(run, g);
  if (g.widowset) {
    cwdecrec(run, 14839, {g.widow});
    both(w, [&](cwparafmt& f) { f.widow = g.widow; });
  }
  if (g.once3set) {
    cwdecrec(run, 16547, {g.once3});
    both(w, [&](cwparafmt& f) { f.once3 = g.once3; });
  }
  if (g.lsset) {
    cwdecrec(run, 17010, {0, g.linespc / 120, g.linespc, g.spc2});
    both(w, [&](cwparafmt& f) {
      f.linespc = g.linespc;
      f.spc2 = g.spc2;
    });
  }
  if (g.afterset) {
    cwdecrec(run, 6195, {g.after});
    w->paraw.after = g.after;
  }
  if (g.pctset) {
    cwdecrec(run, 26898, {0, 0, g.pct1, g.pct2});
    both(w, [&](cwparafmt& f) {
      f.pct1 = g.pct1;
      f.pct2 = g.pct2;
    });
  }
  if (g.marset) {
    // The right margin is sent as an edge measured from the left of the page: 12240 - 1440 =
    // 10800, and 75 in units of 144.
    cwdecrec(run, 13938, {10, 70, g.lmar / 144, (width - g.rmar) / 144, g.lmar, width - g.rmar});
    both(w, [&](cwparafmt& f) {
      f.lmar = g.lmar;
      f.rmar = g.rmar;
      f.linepos = f.taborg = g.lmar;
    });
  }
  if (g.tabset == 1) {
    // A style switched on in the text writes its tab records only when
    // they change the table in force: paragraph after paragraph a style
    // brings the same table, and a table of a small default width holds
    // hundreds of stops, which would fill the intermediate file with its
    // copies long before the text. A definition always writes its own.
    bool same = use && cwtstopsame(run, &w->paraw.tabs, &sp->tabs);
    // The comparison has to be made before this point, because the table it looks at is freed and
    // replaced below.
    cwtstopclear(run);
    // Each format gets a copy of its own, since each later frees its table separately.
    both(w, [&](cwparafmt& f) {
      cwtstopfree(run, &f.tabs);
      cwtstopcopy(run, &f.tabs, &sp->tabs);
    });
    // With the flag cleared the next flush does not check the tabs either, so an unchanged table
    // leaves no record at all.
    if (same)
      w->para.sub &= ~CW_PTABS;
    else
      cwtstoprec(run);
  }
  if (g.indset) {
    // Indents count from the style's own left margin when it sets one, from 0 in a box or cell,
    // and otherwise from the run's default margin.
    int origin = g.marset ? g.lmar : boxlike(w->subkind) ? 0 : w->defs.lmar;
    both(w, [&](cwparafmt& f) {
      f.ind1st = g.ind1st;
      f.indleft = g.indleft;
      f.indright = g.indright;
      f.linepos = f.taborg = origin;
    });
    // cwindrec is given just the run, so the indents and the origin must already be stored in the
    // formats.
    cwindrec(run);
  }
  // Lets the next flush in mode 1 open the alignment again for the paragraph.
  w->parastart = 1;
}

void fieldbegin(cvrun* run, const cwfieldstate* f) {
  cwrecbeg(run, 20898);
  cwparhex2(run, cwfieldcode(f->kind, f->subtype, 0));
  // A first argument that is null means the parts are held in streams.
  bool streams = !f->args[0];
  // The subtype limits the parts: subtype 2 allows up to three, and five is the most. A missing
  // part ends the list early.
  for (int i = 0; i < 5 && i <= f->subtype; i++) {
    if (streams) {
      if (f->streams[i] < 0) break;
      cvscopy(run, f->streams[i], run->out);
    } else {
      if (!f->args[i]) break;
      cwstr(run, f->args[i], f->enc);
    }
    cwendfield(run);
  }
  cwrecend(run);
}

// The words of a change set's attribute group by slot of the character
// format: the on word and the value word (0 none).
constexpr int konword[CW_NATTR] = {1, 3, 5, 7, 9, 11, 12, 13, 15, 17, 18, 19, 20, 22, 24, 26, 27, 28, 29, 30};
// The words count from 1 while the array counts from 0, so users subtract 1. Slot 3 has on word 7
// and value word 8, which are read from attr[6] and attr[7].
constexpr int kvalword[CW_NATTR] = {2, 4, 4, 8, 10, 0, 0, 14, 16, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0};

bool differs3(const int32_t* a, const int32_t* b) { return std::memcmp(a, b, 3 * sizeof(int32_t)) != 0; }

// Unlike parapart, this writes a group only if it differs from the pending character format.
// Storing the new value there is enough for most groups, because cwstylefmt copies the whole
// format to the written one at the end.
void charpart(cvrun* run, cwchfmt* c) {
  cwcharfmt& p = writer(run)->chr;
  if (c->lhset && c->linehgt != p.linehgt) {
    cwdecrec(run, 8652, {c->linehgt});
    p.linehgt = c->linehgt;
  }
  if (c->bordset && std::memcmp(c->bord, p.bord, sizeof p.bord) != 0) {
    cwbordrec(run, 2, cwnibbles(c->bord), c->brgb);
    std::memcpy(p.bord, c->bord, sizeof p.bord);
    std::memcpy(p.brgb, c->brgb, sizeof p.brgb);
  }
  if (c->shadeset && c->shade.v.pct != p.shade.pct) {
    cwshaderec(run, 0, c->shade.v);
    p.shade = c->shade.v;
  }
  // A component of -1 means no colour, so a colour with one in it is neither written nor stored.
  if (c->colset && differs3(c->c1, p.c1) && c->c1[0] != -1 && c->c1[1] != -1 && c->c1[2] != -1) {
    cwcolourrec(run, c->c1, c->c2);
    std::memcpy(p.c1, c->c1, sizeof p.c1);
    std::memcpy(p.c2, c->c2, sizeof p.c2);
  }
  if (c->langset && c->lang != p.lang) {
    cwdecrec(run, 7571, {c->lang});
    p.lang = writer(run)->chrw.lang = c->lang;
  }
}

void font(cvrun* run, const cwstyle* s) {
  cwstate* w = writer(run);
  if (!s->fontflag && !s->sizeflag) return;
  cwfont* f = nullptr;
  // The name is preferred to the number when the style has one.
  if (s->fontflag) f = s->fontname ? cwfontfind(run, s->fontname, s->fontenc) : cwfontnum(run, s->fontnum);
  // A font that is not found, or a style that sets just a size, keeps the font in use.
  if (!f) f = w->font;
  int size = s->sizeflag ? s->size : w->size;
  // With no usable size from the style or the run, 240 is taken.
  if (size < 1) size = 240;
  if (!f) return;
  cwfontrecof(run, f, size);
  // Both the selected and the written font are set, so the flush does not repeat the record just
  // sent.
  w->font = w->fontw = f;
  w->size = w->sizew = size;
}

// The attribute words a change set switches on, as the pending format's slots.
void attributes(cvrun* run, const cwchfmt* c) {
  cwcharfmt& p = writer(run)->chr;
  if (!c->attrset) {
    for (cwattrword& a : p.attr) a.on = 0;
    return;
  }
  cwchfmton(run, c, false);
  // Marked on as the ordinary setters would, without their records.
  for (int i = 0; i < CW_NATTR; i++) {
    if (!c->attr[konword[i] - 1]) continue;
    p.attr[i].on = 1;
    p.attr[i].val = kvalword[i] ? c->attr[kvalword[i] - 1] : 0;
  }
  // Word 3 switches underlining on and word 4 gives its kind: 0 stays 0, 2 becomes 1, 3 stays 3,
  // and the rest, such as 1, become 2.
  if (c->attr[2]) {
    int k = c->attr[3];
    p.ulstyle = k == 0 ? 0 : k == 2 ? 1 : k == 3 ? 3 : 2;
  }
  writer(run)->pending |= CW_PCHAR;
}

}  // namespace

// Gives each kind of field its own range of codes: kind 1 with subtype 3 gives 35. For kind 2 the
// begin code is 64 whatever the subtype, while the end code adds it, so subtype 3 gives 64 and 67.
// An unknown kind gives 0.
int cwfieldcode(int kind, int subtype, int end) {
  switch (kind) {
    case 0: return subtype;
    case 1: return subtype + 32;
    case 2: return end ? subtype + 64 : 64;
    case 3: return subtype + 80;
    default: return 0;
  }
}

// Writes the parts in a fixed order: paragraph, field start, character values, font, attributes.
// The font is handled even when the style has no character part.
void cwstylefmt(cvrun* run, cwstyle* s, int use) {
  cwstate* w = writer(run);
  if (s->para) parapart(run, s->para, use != 0);
  if (s->field) fieldbegin(run, s->field);
  if (s->chr) charpart(run, s->chr);
  font(run, s);
  if (s->chr) {
    attributes(run, s->chr);
    // Comes last, after charpart and attributes have stored their values in the pending format, so
    // that the next flush sees nothing left to write.
    w->chrw = w->chr;
  }
}

// Ends the field and takes back the character formatting. Paragraph values are not touched;
// cwstyleparend undoes those.
void cwstyleunfmt(cvrun* run, cwstyle* s) {
  cwstate* w = writer(run);
  if (s->field) cwhexrec(run, 20901, cwfieldcode(s->field->kind, s->field->subtype, 1));
  const cwchfmt* c = s->chr;
  if (!c) return;
  // Reached only when the style has a character part, so undo is not called for a style without
  // one.
  if (s->undo) s->undo(run);
  if (c->lhset) cwdecrec(run, 8652, {0});
  if (c->bordset) {
    cwbordrec(run, 2, 0, nullptr);
    std::memset(w->chr.bord, 0, sizeof w->chr.bord);
    std::memset(w->chrw.bord, 0, sizeof w->chrw.bord);
  }
  if (c->shadeset) {
    cwdecrec(run, 4371, {0, 0});
    w->chr.shade.pct = w->chrw.shade.pct = 0;
  }
  if (c->langset) {
    // Returns to the run's default language, which cwrunstart sets to 1033.
    cwdecrec(run, 7571, {w->deflang});
    w->chr.lang = w->chrw.lang = w->deflang;
  }
  if (c->colset) {
    // Both formats go back to -1, meaning no colour, so a later style with a real colour differs
    // and is written.
    cwrecone(run, 12389);
    for (cwcharfmt* f : {&w->chr, &w->chrw})
      for (int i = 0; i < 3; i++) f->c1[i] = f->c2[i] = -1;
  }
  if (c->attrset) {
    // Only attributes named by the style are marked off below; others in force stay on.
    cwchfmtoff(run, c);
    for (int i = 0; i < CW_NATTR; i++)
      if (c->attr[konword[i] - 1]) w->chr.attr[i].on = w->chrw.attr[i].on = 0;
  }
}

// Takes back the paragraph groups a style set, returning most to the run's defaults. cwstyleprol
// calls it after the separator record, so these records form the closing half of a definition.
void cwstyleparend(cvrun* run, cwstyle* s) {
  cwstate* w = writer(run);
  if (!s->para) return;
  const cwpfmt& g = s->para->g;
  const cwrundefs& d = w->defs;
  // When the style's alignment is already the default there is nothing to undo.
  if (g.alignset && g.align != d.align) {
    both(w, [&](cwparafmt& f) { f.align = d.align; });
    cwalignof(run, d.align);
  }
  if (g.bordset) {
    cwbordrec(run, 0, 0, nullptr);
    both(w, [&](cwparafmt& f) { std::memset(f.bord, 0, sizeof f.bord); });
  }
  if (g.shadeset == 1) {
    cwdecrec(run, 4371, {1, 0});
    both(w, [&](cwparafmt& f) { std::memset(&f.shade, 0, sizeof f.shade); });
  }
  if (g.beforeset) {
    cwdecrec(run, 6227, {0, 0});
    both(w, [&](cwparafmt& f) { f.before = 0; });
  }
  if (g.afterset) {
    cwdecrec(run, 6195, {0, 0});
    both(w, [&](cwparafmt& f) { f.after = 0; });
  }
  if (g.widowset) {
    cwrecone(run, 26103);
    both(w, [&](cwparafmt& f) { f.widow = d.widow; });
  }
  if (g.lsset || g.ls2set) {
    // The formats are changed before the record, which reads its numbers from them. A style that
    // set just the second value therefore sends the line spacing still in force.
    if (g.lsset) both(w, [&](cwparafmt& f) { f.linespc = d.linespc; });
    if (g.ls2set) both(w, [&](cwparafmt& f) { f.spc2 = 0; });
    cwrecbeg(run, 17010);
    cwparint(run, 0);
    cwparint(run, 0);
    cwparint(run, w->para.linespc);
    if (g.ls2set) cwparint(run, w->para.spc2);
    cwrecend(run);
  }
  if (g.marset) {
    both(w, [&](cwparafmt& f) {
      f.lmar = d.lmar;
      f.rmar = d.rmar;
    });
    int width = w->page.width;
    // The same edge as in marginrec, from the defaults: a width of 12240 and a margin of 1440 give
    // 85 - 10 = 75 and 10800.
    cwdecrec(run, 13938, {0, 0, d.lmar / 144, width / 144 - d.rmar / 144, d.lmar, width - d.rmar});
  }
  cwfontdflsel(run);
}
