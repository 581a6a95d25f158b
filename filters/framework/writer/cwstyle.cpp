// The style table: up to 256 styles a reader defines, each owning copies of
// its formatting; switching them on and off; the definitions the prologue
// writes, and the inline definitions some readers write themselves.
#include "filters/framework/writer/cw.h"
#include "filters/framework/writer/cwint.h"

#include <algorithm>
#include <cstring>

namespace {

cwstate* writer(cvrun* run) { return run->writer; }

template <class T>
T* zalloc(cvrun* run) {
  auto* p = static_cast<T*>(cvalloc(run, sizeof(T)));
  // Pointers start as null, which lets freepara walk an object whose filling stopped halfway.
  if (p) std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

// A copy of a string that may be absent; false when a present one could not
// be copied.
bool dupstr(cvrun* run, const char* s, int enc, char** out) {
  *out = nullptr;
  // An absent or empty string gives null and success, so callers must test the result and not the
  // pointer.
  if (!s || cvstrlen(run, s, enc) == 0) return true;
  *out = cvstrdup(run, s, enc);
  return *out != nullptr;
}

void freepara(cvrun* run, cwstypara* p) {
  if (!p) return;
  for (const cwstylvl* l : p->g.lvl) {
    if (!l) continue;
    cwrelease(run, l->before);
    cwrelease(run, l->after);
    cwrelease(run, l);
  }
  // The stops own their leader strings, so the table is freed before the struct that holds it.
  cwtstopfree(run, &p->tabs);
  cwrelease(run, p);
}

// Frees the argument strings and leaves stream handles open. Closing those is left to freestyle,
// so a failed copy does not close streams the caller still holds.
void freefield(cvrun* run, cwfieldstate* f) {
  if (!f) return;
  for (char* a : f->args) cwrelease(run, a);
  cwrelease(run, f);
}

void freestyle(cvrun* run, cwstyle* s) {
  cwrelease(run, s->name);
  cwrelease(run, s->fontname);
  freepara(run, s->para);
  cwrelease(run, s->chr);
  if (s->field) {
    // A field part given by streams owns them.
    if (!s->field->args[0])
      for (int h : s->field->streams)
        if (h >= 0) cvsclose(run, h);
    // The handles are stored inside the field, so they had to be closed before this.
    freefield(run, s->field);
  }
  cwrelease(run, s);
}

// The groups of a paragraph change set that are set; null when none is or
// memory ran out (*failed then).
cwstypara* copypara(cvrun* run, const cwpfmt* g, bool* failed) {
  *failed = false;
  auto* p = zalloc<cwstypara>(run);
  if (!p) {
    *failed = true;
    return nullptr;
  }
  cwpfmt& n = p->g;
  bool any = false;
  // Notes that some group is set and reduces the flag to yes or no.
  auto take = [&](int32_t set) { any = any || set; return set != 0; };
  if (take(g->marset)) n.marset = 1, n.lmar = g->lmar, n.rmar = g->rmar;
  if (take(g->alignset)) n.alignset = 1, n.align = g->align;
  if (take(g->lsset)) n.lsset = 1, n.linespc = g->linespc;
  if (take(g->ls2set)) n.ls2set = 1;
  // Copied whatever the flags say, because parapart sends it with the line spacing even when
  // ls2set is off.
  n.spc2 = g->spc2;
  if (take(g->afterset)) n.afterset = 1, n.after = g->after;
  if (take(g->beforeset)) n.beforeset = 1, n.before = g->before;
  // Indents that are all zero count as not set.
  if (g->indset && (g->ind1st || g->indleft || g->indright)) {
    any = true;
    n.indset = 1, n.ind1st = g->ind1st, n.indleft = g->indleft, n.indright = g->indright;
  }
  if (take(g->once3set)) n.once3set = 1, n.once3 = g->once3;
  if (take(g->once4set)) n.once4set = 1, n.once4 = g->once4;
  if (take(g->pctset)) n.pctset = 1, n.pct1 = g->pct1, n.pct2 = g->pct2;
  if (take(g->widowset)) n.widowset = 1, n.widow = g->widow;
  if (take(g->bordset)) {
    n.bordset = 1;
    std::memcpy(n.bord, g->bord, sizeof n.bord);
    std::memcpy(n.brgb, g->brgb, sizeof n.brgb);
  }
  // Shading, levels and tabs are taken only when their flag is exactly 1; another value is
  // ignored.
  if (g->shadeset == 1) any = true, n.shadeset = 1, n.shade = g->shade;
  if (g->lvlset == 1) {
    any = true;
    n.lvlset = 1;
    for (int i = 0; i < CW_NLEVELS; i++) {
      const cwstylvl* from = g->lvl[i];
      if (!from) continue;
      auto* l = zalloc<cwstylvl>(run);
      char *b = nullptr, *a = nullptr;
      if (!l || !dupstr(run, from->before, from->enc, &b) || !dupstr(run, from->after, from->enc, &a)) {
        // This level is not in the table yet, so freepara would miss it and its first text; they
        // are released by hand.
        cwrelease(run, l);
        cwrelease(run, b);
        freepara(run, p);
        *failed = true;
        return nullptr;
      }
      *l = {from->fmt, from->start, from->value, b, a, from->enc};
      n.lvl[i] = l;
    }
  }
  if (g->tabset == 1) {
    any = true;
    n.tabset = 1;
    // A negative count becomes 0 and an excessive one CW_NTABS, the size of the array below.
    int count = std::clamp(g->ntabs, 0, CW_NTABS);
    const cwdeftab* sorted[CW_NTABS];
    for (int i = 0; i < count; i++) sorted[i] = &g->tabs[i];
    // Pointers are sorted, so the reader's own array keeps its order. The sort is stable, which is
    // what lets the first of two stops at one position win: 1440, 720, 720 becomes the two 720s as
    // given, then 1440.
    std::stable_sort(sorted, sorted + count, [](const cwdeftab* a, const cwdeftab* b) { return a->pos < b->pos; });
    cwtabtab& t = p->tabs;
    t.mode = g->tabmode;
    for (int i = 0; i < count; i++) {
      // Of two stops at one position the first stays.
      if (i > 0 && sorted[i]->pos == sorted[i - 1]->pos) continue;
      // The count goes up before the leader is copied, so on failure freepara finds this stop in
      // the table as well.
      cwtabstop& s = t.stops[t.count++];
      s = {sorted[i]->pos, sorted[i]->kind, nullptr, sorted[i]->lenc};
      if (!dupstr(run, sorted[i]->leader, sorted[i]->lenc, &s.leader)) {
        freepara(run, p);
        *failed = true;
        return nullptr;
      }
    }
  }
  if (n.indset) {
    // The indents set stops of their own where the table has none.
    int base = n.marset ? n.lmar : writer(run)->defs.lmar;
    for (int pos : {n.ind1st, n.indleft})
      if (!cwtstopat(run, &p->tabs, pos, nullptr)) cwtstopins(run, &p->tabs, base, pos, 4, nullptr, CW_ENCBYTE);
    // The table may have been filled just now, and parapart writes it only with this flag on.
    n.tabset = 1;
  }
  // Nothing was set, which is no failure: the style simply has no paragraph part.
  if (!any) {
    freepara(run, p);
    return nullptr;
  }
  return p;
}

cwfieldstate* copyfield(cvrun* run, const cwfielddesc* d, bool* failed) {
  *failed = false;
  auto* f = zalloc<cwfieldstate>(run);
  if (!f) {
    *failed = true;
    return nullptr;
  }
  f->version = d->version;
  f->kind = d->kind;
  f->subtype = d->subtype;
  f->closed = d->closed;
  f->enc = d->enc;
  // The allocation is zeroed, but 0 counts as an open handle where streams are closed, so unused
  // entries must be -1.
  for (int32_t& h : f->streams) h = -1;
  // Below version 2 the field keeps just its kind, subtype and flags, with neither arguments nor
  // streams.
  if (d->version >= 2) {
    if (d->args[0]) {
      // The list ends at the first null argument. A null copy is a failure only when the string
      // had some length.
      for (int i = 0; i < 5 && d->args[i]; i++)
        if (!(f->args[i] = cvstrdup(run, d->args[i], d->enc)) && cvstrlen(run, d->args[i], d->enc) > 0) {
          freefield(run, f);
          *failed = true;
          return nullptr;
        }
    } else {
      // Just the handle numbers are copied. Once the style is stored it closes them, so the caller
      // must leave them open.
      for (int i = 0; i < 5 && d->streams[i] >= 0; i++) f->streams[i] = d->streams[i];
    }
  }
  return f;
}

// One layout serves both ends of a style: 26259 when it goes on and 6803 when it goes off.
void namerec(cvrun* run, int code, const cwstyle* s) {
  cwrecbeg(run, code);
  cwstr(run, s->name, s->nameenc);
  cwendfield(run);
  cwparint(run, s->key);
  cwparint(run, s->kind);
  cwrecend(run);
}

// Record 21299 opened with the name and key, and 17203 with the kind inside it.
void defhead(cvrun* run, const cwstyle* s) {
  // Record 21299 stays open on return, so the formatting that follows lands inside it. Writing
  // COM_RS in cwstyleprol or cwstyledefend closes it.
  cwrecbeg(run, 21299);
  cwstr(run, s->name, s->nameenc);
  cwendfield(run);
  cwparint(run, s->key);
  cwdecrec(run, 17203, {s->kind});
  cwendfield(run);
}

cwstyle* byname(cvrun* run, const char* name, int enc) {
  // Searched in order of definition, so the first of two styles with one name is found.
  for (cwstyle* s = writer(run)->styles; s; s = s->next) {
    bool same = enc == CW_ENC16 ? cvwequal(run, s->name, name) : cvstreq(run, s->name, name, enc);
    if (same) return s;
  }
  return nullptr;
}

}  // namespace

cwstyle* cwstylekey(cvrun* run, int key) {
  for (cwstyle* s = writer(run)->styles; s; s = s->next)
    if (s->key == key) return s;
  return nullptr;
}

int cwstyledef(cvrun* run, const cwstyledesc* d) {
  cwstate* w = writer(run);
  // Counts the keys handed out, so a style that failed after getting its key still uses up a
  // place.
  if (w->nstyles >= CW_NSTYLES) return -1;
  auto* s = zalloc<cwstyle>(run);
  if (!s) return -1;
  if (w->nstyles == 0) cvaddcleanup(run, cwstylefree);
  if (!dupstr(run, d->name, d->nameenc, &s->name)) {
    cwrelease(run, s);
    return -1;
  }
  // From here the key is used, whatever follows.
  s->key = w->nstyles++;
  s->kind = d->kind;
  s->nameenc = d->nameenc;
  s->selffmt = d->selffmt;
  s->savedsize = 240;
  // With selffmt 1 the style keeps its name, key and kind but no formatting, and cwstylefmt then
  // writes nothing for it.
  if (d->selffmt != 1) {
    bool failed = false;
    // Paragraph formatting is kept for kind 0 only.
    if (d->kind == 0 && d->para) s->para = copypara(run, d->para, &failed);
    if (!failed && d->chr) {
      s->chr = cwchfmtcopy(run, d->chr);
      // A null copy is a failure only when the reader set at least one group; otherwise there was
      // nothing to copy.
      failed = !s->chr && (d->chr->attrset || d->chr->lhset || d->chr->colset || d->chr->langset ||
                           d->chr->shadeset || d->chr->bordset);
    }
    s->sizeflag = d->sizeflag;
    s->size = d->size;
    if (!failed && d->fontflag) {
      s->fontflag = 1;
      s->fontenc = d->fontenc;
      if (d->fontname) {
        failed = !dupstr(run, d->fontname, d->fontenc, &s->fontname);
        // The number is stored beside the name and serves when the name is empty, since dupstr
        // then leaves null. A font that is not found gives 0.
        int n = cwfontbyid(run, d->fontname, d->fontenc);
        s->fontnum = n < 0 ? 0 : n;
      } else {
        s->fontnum = d->fontnum;
      }
    }
    s->on = d->on;
    s->undo = d->undo;
    if (!failed && d->field) s->field = copyfield(run, d->field, &failed);
    if (failed) {
      // The style is not linked into the table yet, so it can be freed without touching the list.
      freestyle(run, s);
      return -1;
    }
  }
  // Appended at the end, so cwstyleprol writes the definitions in key order.
  if (w->stylelast)
    w->stylelast->next = s;
  else
    w->styles = s;
  w->stylelast = s;
  w->curpara = w->curchar = nullptr;
  return s->key;
}

void cwstyleonfmt(cvrun* run, cwstyle* s) {
  cwstate* w = writer(run);
  // Space before the paragraph is also sent as records 12744, one for each 240 twips, rounded to
  // the nearest: 119 gives none, 120 gives one and 360 gives two.
  if (s->para && s->para->g.beforeset)
    for (int i = (s->para->g.before + 120) / 240; i > 0; i--) cwdecrec(run, 12744, {1});
  namerec(run, 26259, s);
  if (s->on) s->on(run);
  // Saved before cwstylefmt, which replaces the font and size with the style's own. cwstyleoffrst
  // puts them back.
  s->savedsize = w->size;
  s->savedfont = w->font;
  cwstylefmt(run, s, 1);
  cwrecone(run, 5779);
  if (s->kind == 1)
    w->curchar = s;
  else
    w->curpara = s;
  w->para.sub |= CW_PBOUND;
}

void cwstyleoffrst(cvrun* run, cwstyle* s) {
  cwstate* w = writer(run);
  namerec(run, 6803, s);
  cwstyleunfmt(run, s);
  cwrecone(run, 5779);
  if (w->curpara && s->savedfont) {
    // The font and size in force before this style come back.
    w->font = s->savedfont;
    w->size = s->savedsize;
    cwcharpend(run, CW_CFONT);
  }
  w->curchar = nullptr;
}

void cwstyleuse(cvrun* run, int key) {
  cwstate* w = writer(run);
  cwstyle* s = cwstylekey(run, key);
  if (!s) return;
  cwflushpending(run);
  // One character style is in force at a time. Asking for the current one again changes nothing; a
  // different one first ends the old, so the new style saves the font and size that leaves behind.
  if (s->kind == 1 && w->curchar) {
    if (w->curchar == s) return;
    cwstyleoffrst(run, w->curchar);
  }
  cwstyleonfmt(run, s);
}

void cwstyleusen(cvrun* run, const char* name, int enc) {
  cwflushpending(run);
  if (cwstyle* s = byname(run, name, enc)) cwstyleuse(run, s->key);
}

void cwstyleoffkey(cvrun* run, int key) {
  cwstyle* s = cwstylekey(run, key);
  // Checked before the flush, so an unknown key or a paragraph style writes nothing.
  if (!s || s->kind != 1) return;
  cwflushpending(run);
  cwstyleoffrst(run, s);
}

cwstyle* cwstyleoffn(cvrun* run, const char* name, int enc) {
  cwflushpending(run);
  cwstyle* s = byname(run, name, enc);
  if (!s) return nullptr;
  // A style that is not a character style is handed back untouched for the caller to end. Null
  // means it was ended here or not found.
  if (s->kind != 1) return s;
  cwstyleoffrst(run, s);
  return nullptr;
}

// Writes just the opening record. The caller sends the formatting itself and finishes with
// cwstyleclose, which writes 5779.
void cwstyleon(cvrun* run, int key) {
  cwstyle* s = cwstylekey(run, key);
  if (!s) return;
  cwflushpending(run);
  namerec(run, 26259, s);
  writer(run)->curpara = s;
  writer(run)->para.sub |= CW_PBOUND;
}

// The counterpart of cwstyleon: it opens the off sequence, and the caller again closes it with
// cwstyleclose.
void cwstyleoff(cvrun* run, int key) {
  cwstyle* s = cwstylekey(run, key);
  if (!s) return;
  cwflushpending(run);
  namerec(run, 6803, s);
  writer(run)->curpara = s;
  writer(run)->para.sub |= CW_PBOUND;
}

void cwstyleclose(cvrun* run) {
  cwflushpending(run);
  cwrecone(run, 5779);
  writer(run)->curpara = nullptr;
}

// Ends the current paragraph style in one step, with opening record, undo records and closing
// 5779, where cwstyleoff leaves the middle to the caller.
void cwstyleend(cvrun* run) {
  cwstyle* s = writer(run)->curpara;
  if (!s) return;
  namerec(run, 6803, s);
  cwstyleunfmt(run, s);
  cwrecone(run, 5779);
}

void cwstyledefbeg(cvrun* run, int key) {
  cwstate* w = writer(run);
  if (!w->prolwritten) {
    // Must be set before the prologue, because cwstyleprol checks it there. Otherwise the prologue
    // would define the styles that are about to be defined inline.
    w->inlinestyles = 1;
    cwprologue(run);
    w->prolwritten = 1;
  }
  cwdefsreset(run);
  // The defaults are flushed before the definition opens, so their records stay outside it.
  cwflushpending(run);
  cwstyle* s = cwstylekey(run, key);
  if (!s) return;
  defhead(run, s);
  w->para.sub |= CW_PBOUND;
  w->para.linepos = w->para.taborg = w->para.lmar;
}

void cwstyledefsep(cvrun* run) {
  cwstate* w = writer(run);
  cwflushpending(run);
  // Divides a definition into what switches the style on and what switches it off, as in
  // cwstyleprol.
  cwrecone(run, 16563);
  cwindreset(run);
  w->para.linepos = w->para.taborg = w->para.lmar;
  w->para.sub |= CW_PBOUND;
}

void cwstyledefend(cvrun* run) {
  cwstate* w = writer(run);
  // What is still pending belongs to the definition, so it is written before COM_RS closes the
  // record.
  cwflushpending(run);
  cwcolfree(run);
  cwtabcleanup(run);
  cvsputc(run, run->out, COM_RS);
  cwdefsapply(run);
  w->para.sub |= CW_PBOUND;
  cwindreset(run);
}

void cwstyleprol(cvrun* run) {
  cwstate* w = writer(run);
  if (w->inlinestyles || !w->styles) return;
  // The definitions leave the formatting as they found it.
  cwsubbegin(run, -1);
  for (cwstyle* s = w->styles; s; s = s->next) {
    // Each definition starts from the defaults, so values left by one style do not affect the
    // next.
    cwdefsreset(run);
    defhead(run, s);
    // Passing 0 marks a definition, so its tab records are written even when the table matches the
    // one in force.
    cwstylefmt(run, s, 0);
    cwrecone(run, 16563);
    // The undo records follow the separator and must come before COM_RS, which closes the
    // definition.
    cwstyleparend(run, s);
    cwstyleunfmt(run, s);
    cvsputc(run, run->out, COM_RS);
  }
  cwsubend(run);
}

void cwstylefree(cvrun* run) {
  cwstate* w = writer(run);
  if (!w) return;
  for (cwstyle* s = w->styles; s;) {
    // Read before the style is freed, since the link lies inside it.
    cwstyle* next = s->next;
    freestyle(run, s);
    s = next;
  }
  // Later lookups find an empty list and no current style instead of freed ones.
  w->styles = w->stylelast = nullptr;
  w->curpara = w->curchar = nullptr;
}
