// The word list object: its attributes, the modes the index commands open it
// in, the statements that make, check and drop its table, its close and its
// release, and the messages every part of it shares.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dr/dras/dras.h"
#include "dr/drd/drd.h"
#include "dr/dru/drue.h"
#include "dr/drwa/drwa.h"
#include "platform/nls/nls.h"

namespace {

drwaobj *wa(drobj *o) { return reinterpret_cast<drwaobj *>(o); }

// One number attribute: its range and default.
struct numattr {
  int32_t ord, lo, hi, dflt;
};
const numattr kNums[] = {{4, 6, 64, 64}, {5, 3, 10, 3}, {6, 1, 10, 1}, {7, 1, 10, 2},
                         {8, 0, 1, 0},   {9, 0, 1, 0},  {10, 1, 2, 1}};

int32_t &numfield(drwaattr *a, int32_t ord, int32_t &scratch) {
  switch (ord) {
    case 4: return a->maxlen;
    case 5: return a->groups;
    case 6: return a->stemtype;
    case 7: return a->attr7;
    case 10: return a->fuzzmode;
    default: return scratch;
  }
}

// The default of every attribute; 0, or 1 when a name does not fit.
int defaults(drsrvstate *st, drdmpol *pol, drwaattr *a) {
  (void)st;
  int n = drdcname(a->wtab, sizeof a->wtab, pol ? pol->owner : "", pol ? pol->id : 0, "I1W");
  if (n < 0 || n >= static_cast<int>(sizeof a->wtab)) return 1;
  a->tclause[0] = a->iclause[0] = '\0';
  for (const numattr &n : kNums) {
    int32_t scratch = 0;
    numfield(a, n.ord, scratch) = n.dflt;
  }
  a->attr8 = 0;
  a->table = 0;
  a->badname = 0;
  return 0;
}

// Stores one attribute; 0, or 1 after pushing why.
int setattr(drsrvstate *st, drwaattr *a, const drdmattr *at, int report) {
  const nlscs *cs = dracncs(st);
  if (at->ordinal >= 1 && at->ordinal <= 3) {
    const char *v = at->datatype == 1 && at->value.str ? at->value.str : "";
    // A name or clause that does not fit its field is refused, never cut:
    // a cut name would address another table.
    if (std::strlen(v) >= DRWA_NAME) {
      dracnerr(st, DRFAC_DRG, 10706, 2, DRA_STR, "Word List", DRA_STR, at->name, DRA_INT,
               static_cast<int>(DRWA_NAME), 0);
      druetrc();
      return 1;
    }
    char *dst = at->ordinal == 1 ? a->wtab : at->ordinal == 2 ? a->tclause : a->iclause;
    nlscpy(cs, dst, DRWA_NAME, v);
    return 0;
  }
  for (const numattr &n : kNums) {
    if (n.ord != at->ordinal) continue;
    int32_t v = drdpnum(at);
    int32_t c = std::clamp(v, n.lo, n.hi);
    int32_t given = v;
    if (n.ord >= 8) given = static_cast<int8_t>(v & 0xff);
    if (n.ord == 8) a->attr8 = static_cast<uint8_t>(c);
    else if (n.ord == 9) a->table = static_cast<uint8_t>(c);
    else {
      int32_t scratch = 0;
      numfield(a, n.ord, scratch) = c;
    }
    if (c != given) drwaeclamp(st, n.lo, n.hi, at->name, v, report);
    return 0;
  }
  dracnierr(st, DRFAC_DRG, DRWA_EATTR, 0, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT,
            static_cast<int>(at->ordinal), 0);
  druetrc();
  return 1;
}

// Makes a provider of a kind from the object's heap; 0 or 1.
int provider(drwaobj *w, drwaattr *a, int kind) {
  drsrvstate *st = w->st;
  auto *p = static_cast<drwaprov *>(
      drumalc(st, st->hpmgr, w->heap, 1, sizeof(drwaprov), __FILE__, __LINE__));
  if (!p) return 1;
  a->prov[kind] = p;
  if (kind == DRWA_FUZZY) {
    drobj *eng = w->pol ? w->pol->comp[DRCLS_ENGINE - 1].obj : nullptr;
    return drwafnew(st, p, eng, a->fuzzmode, w);
  }
  return drwasnew(st, p, nullptr, a->stemtype);
}

// A DDL step failed: its line and its message with the clause; 1.
int ddlfail(drsrvstate *st, const char *line, int num, const char *clause) {
  dracnout(st, line, 0);
  dracnerr(st, DRFAC_DRG, num, 2, DRA_STR, clause, 0);
  druetrc();
  return 1;
}

// Closes a cursor a step of its own opened; 0, or 1 after the report.
int endcur(drwaobj *w, druocur *cur, const char *line) {
  if (druoend(w->st, cur, &druorepq) == 0) return 0;
  return drwacurfail(w, cur, line, __FILE__, __LINE__);
}

// A character of an identifier (or of a dollar quote's tag).
bool identch(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
         static_cast<unsigned char>(ch) >= 0x80;
}

// Whether a clause could end the statement it is added to: a ';' outside
// quotes ('...', "...", $tag$...$tag$) and comments. The text reaches the
// database as written, in the DDL dr_utl.word_table runs, where a second
// statement would run as the servers' login. A backslash in a quoted literal leaves open
// where the literal ends (E'' strings, standard_conforming_strings), so any
// ';' after one counts too. A quote left open is no second statement: the
// database parses the whole text before it runs any of it.
bool separates(const char *t) {
  for (size_t i = 0; t[i];) {
    char c = t[i];
    if (c == ';') return true;
    if (c == '\'' || c == '"') {
      bool unsure = false;
      for (++i; t[i]; ++i) {
        if (c == '\'' && t[i] == '\\') unsure = true;
        if (t[i] == c && t[++i] != c) break;
      }
      if (unsure && std::strchr(t + i, ';')) return true;
      continue;
    }
    if (c == '-' && t[i + 1] == '-') {
      while (t[i] && t[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && t[i + 1] == '*') {
      // Block comments nest.
      for (int depth = 0; t[i];) {
        if (t[i] == '/' && t[i + 1] == '*') {
          ++depth, i += 2;
        } else if (t[i] == '*' && t[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      continue;
    }
    // A dollar quote: '$', a tag that starts with no digit, '$'; not
    // inside a name, where '$' is a letter.
    if (c == '$' && (i == 0 || (!identch(t[i - 1]) && t[i - 1] != '$')) &&
        !std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
      size_t j = i + 1;
      while (identch(t[j])) ++j;
      if (t[j] == '$') {
        std::string tag(t + i, j + 1 - i);
        const char *end = std::strstr(t + j + 1, tag.c_str());
        if (!end) return false;
        i = static_cast<size_t>(end - t) + tag.size();
        continue;
      }
    }
    ++i;
  }
  return false;
}

}  // namespace

void drwaierr(drsrvstate *st, int num, int sev, const char *file, int line) {
  dracnierr(st, DRFAC_DRG, num, sev, DRA_STR, file, DRA_INT, line, 0);
  druetrc();
}

int drwafail(drsrvstate *st, const char *line, int num, const char *file, int fline) {
  if (line) dracnout(st, "%s", DRA_STR, line, 0);
  drwaierr(st, num, 2, file, fline);
  return 1;
}

void drwaekci(drsrvstate *st, void *, const druocur *cur) {
  char text[900];
  int len = druotxt(st, druorc(cur), text, sizeof text);
  const char *fn = druofcn(cur);
  // Each a line of the log of its own, with its time: the database's text
  // (its own line ends shown escaped) and the call that failed.
  char esc[4 * sizeof text];
  dracnesc(text, esc, sizeof esc);
  dracnprt(st, st->log, "%(1)s %(2)s\n", DRA_INT, len, DRA_STR, esc, 0);
  dracnprt(st, st->log, "Processing KCI function %(1)s\n", DRA_STR, fn ? fn : "", 0);
  dracnout(st, "\n\n%s", DRA_STR, text, 0);
  dracnout(st, "Processing KCI function %s\n", DRA_STR, fn ? fn : "", 0);
}

int drwacurfail(drwaobj *w, const druocur *cur, const char *line, const char *file, int fline) {
  drsrvstate *st = w->st;
  if (line) dracnout(st, "%s", DRA_STR, line, 0);
  int rc = druorc(cur);
  (void)druoerr(st, rc, 0, 2, file, fline);
  dracnierr(st, DRFAC_DRG, DRWA_ECUR, 2, DRA_STR, file, DRA_INT, fline, DRA_STR, druofcn(cur),
            DRA_INT, rc, 0);
  drwaekci(st, w->login, cur);
  druetrc();
  return 1;
}

int drwacurprep(drwaobj *w, druocur *cur, const char *sql) {
  drsrvstate *st = w->st;
  if (druoopc(st, cur, DRUO_WORK, &druorepq) != 0)
    return drwacurfail(w, cur, "cannot open cursor data area...\n", __FILE__, __LINE__);
  if (druopar(st, cur, sql, &druorepq) == 0) return 0;
  dracnout(st, " cannot parse query %s\n", DRA_STR, sql, 0);
  drwacurfail(w, cur, nullptr, __FILE__, __LINE__);
  (void)druoend(st, cur, &druorepq);
  return 1;
}

int drwacurdrop(drwaobj *w, druocur *cur, const char *line, const char *closeline) {
  drwacurfail(w, cur, line, __FILE__, __LINE__);
  if (druoend(w->st, cur, &druorepq) != 0) drwacurfail(w, cur, closeline, __FILE__, __LINE__);
  return 1;
}

void drwaeclamp(drsrvstate *st, int32_t lo, int32_t hi, const char *name, int32_t given,
                int report) {
  if (!report) return;
  dracnerr(st, DRFAC_DRG, 10704, 1, DRA_STR, "Word List", DRA_STR, name, DRA_INT, lo, DRA_INT,
           hi, 0);
  dracnerr(st, DRFAC_DRG, 10705, 1, DRA_STR, "Word List", DRA_STR, name, DRA_INT, given, 0);
}

int drwaoattr(drsrvstate *st, drwaobj *w, int32_t prefid, drdmpol *pol, drwaattr *a,
              int report) {
  w->prefid = prefid;
  w->pol = pol;
  int rc = defaults(st, pol, a);
  // The providers work over the policy's components: the fuzzy one reads
  // the index's words through the engine.
  static const int32_t kBuild[] = {DRCLS_DATASTORE, DRCLS_FILTER, DRCLS_LEXER, DRCLS_STOPLIST,
                                   DRCLS_ENGINE};
  for (int32_t c : kBuild)
    if (rc == 0 && pol && drasmobj(st, w->heap, pol, c) != 0) rc = 1;
  drdplist *l = nullptr;
  if (rc == 0 && drdpopn(st, prefid, &l) != 0) rc = 1;
  if (rc == 0) {
    drdmattr *at = nullptr;
    while (rc == 0 && drdpnxt(l, &at) == 0) rc = setattr(st, a, at, report);
  }
  if (l) drdpcls(l);
  // A name of one part names a table in the policy owner's schema, as the
  // default does: resolved here once, every statement and the database
  // side's look and drop name the same table, whatever a search path finds.
  if (rc == 0 && pol && a->wtab[0] && !std::strchr(a->wtab, '.')) {
    char one[DRWA_NAME];
    std::snprintf(one, sizeof one, "%s", a->wtab);
    int n = std::snprintf(a->wtab, sizeof a->wtab, "%s.%s", pol->owner, one);
    if (n < 0 || n >= static_cast<int>(sizeof a->wtab)) {
      dracnerr(st, DRFAC_DRG, 10706, 2, DRA_STR, "Word List", DRA_STR, "TABLE_NAME", DRA_INT,
               static_cast<int>(DRWA_NAME), 0);
      druetrc();
      rc = 1;
    }
  }
  // The word table's name reaches statement texts: one that is no plain
  // name is never used, and every open but the drop's refuses it (see
  // drwaopen). The word list is still made, so that the index it belongs
  // to can be dropped: the drop removes the table recorded for the index,
  // whatever name the attribute gives now.
  a->badname = rc == 0 && !druoidn(a->wtab, 2);
  if (rc == 0 && !a->prov[DRWA_FUZZY]) rc = provider(w, a, DRWA_FUZZY);
  if (rc == 0 && !a->prov[DRWA_STEM]) rc = provider(w, a, DRWA_STEM);
  if (rc != 0) {
    drwaierr(st, DRWA_EFAIL, 2, __FILE__, __LINE__);
    return 1;
  }
  return 0;
}

int drwaoinit(drsrvstate *st, drwaobj *w, int32_t value) {
  w->st = st;
  w->value = value;
  w->login = st->login;
  w->cmdhp = st->cmdhp;
  // The index reads its current token table; a two-table run switches the
  // suffix, so the name is taken again at every open.
  if (w->pol) {
    char sfx[sizeof w->pol->suffix + 4];
    std::snprintf(sfx, sizeof sfx, "I1T%s", w->pol->suffix);
    int n = drdcname(w->attr.ttab, sizeof w->attr.ttab, w->pol->owner, w->pol->id, sfx);
    if (n < 0 || n >= static_cast<int>(sizeof w->attr.ttab)) w->attr.ttab[0] = '\0';
  }
  if (!druoidn(w->attr.ttab, 2)) w->attr.ttab[0] = '\0';
  return 0;
}

int drwaoclause(drwaobj *w) {
  const struct {
    const char *text, *name;
  } clauses[] = {{w->attr.tclause, "TABLE_CLAUSE"}, {w->attr.iclause, "INDEX_CLAUSE"}};
  for (const auto &c : clauses) {
    if (!separates(c.text)) continue;
    dracnerr(w->st, DRFAC_DRG, DRWA_ECLAUSE, 2, DRA_STR, c.name, 0);
    druetrc();
    return 1;
  }
  return 0;
}

namespace {

// One step of the word list on its table, in one statement (see
// dr_utl.word_table): 'L' look, 'T' make the table, 'I' make its key and
// group indexes, 'D' drop it. What stands under the name once the step is
// done lands in out; a step that makes or drops is committed. 0, or 1
// after the report.
int step(drwaobj *w, char which, drwaown *out) {
  drsrvstate *st = w->st;
  drwaattr &a = w->attr;
  out->what = 'N';
  out->whole = 0;
  out->kind[0] = out->owner[0] = out->why[0] = '\0';
  char pid[16], groups[16], maxlen[16], what[2] = {which, '\0'};
  std::snprintf(pid, sizeof pid, "%d", static_cast<int>(w->pol ? w->pol->id : 0));
  std::snprintf(groups, sizeof groups, "%d", static_cast<int>(a.groups));
  std::snprintf(maxlen, sizeof maxlen, "%d", static_cast<int>(a.maxlen));
  const struct {
    const char *name;
    char *value;
    int32_t size;
  } binds[] = {{":p", pid, sizeof pid},          {":t", a.wtab, DRWA_NAME},
               {":g", groups, sizeof groups},    {":s", what, sizeof what},
               {":m", maxlen, sizeof maxlen},    {":tc", a.tclause, DRWA_NAME},
               {":ic", a.iclause, DRWA_NAME}};
  druocur cur{};
  if (drwacurprep(w, &cur,
                  "SELECT dr_utl.word_table(:p::integer, :t, :g::integer, :s, :m::integer, :tc, :ic)") != 0)
    return 1;
  char ans[512];
  int16_t ind = 0;
  const char *why = nullptr;
  for (const auto &b : binds)
    if (!why && druobnd(st, &cur, b.name, b.value, b.size, DRUO_STRING, nullptr, nullptr, &druorepq) != 0)
      why = "*cursor bind problem \n";
  if (!why && druodef(st, &cur, 1, ans, sizeof ans, DRUO_STRING, &ind, nullptr, &druorepq) != 0)
    why = "*cursor bind problem \n";
  if (!why && (druoexf(st, &cur, 1, &druorepq) != 0 || ind != 0)) why = "cursor fetch problem \n";
  if (why) return drwacurdrop(w, &cur, why, "!!!!!druocls failed\n");
  if (endcur(w, &cur, "!!!!!druocls failed\n") != 0) return 1;
  if (which != 'L' && druocmt(st) != 0) return 1;
  out->what = ans[0];
  out->whole = ans[0] == 'Y' && ans[1] == 'I';
  if (ans[0] == 'X') {
    const char *colon = std::strrchr(ans, ':');
    size_t k = colon ? static_cast<size_t>(colon - ans - 1) : 0;
    std::snprintf(out->kind, sizeof out->kind, "%.*s", static_cast<int>(k), ans + 1);
    std::snprintf(out->owner, sizeof out->owner, "%s", colon ? colon + 1 : "");
  } else if (ans[0] == 'R') {
    std::snprintf(out->why, sizeof out->why, "%.*s", static_cast<int>(sizeof out->why - 1), ans + 1);
  }
  return 0;
}

// The refusal of a name the word table may not take, or of a relation
// that is not the servers' own table under it; 1.
int refused(drwaobj *w, const drwaown &o) {
  int pid = static_cast<int>(w->pol ? w->pol->id : 0);
  if (o.what == 'R')
    dracnerr(w->st, DRFAC_DRG, DRWA_ENAME, 2, DRA_STR, w->attr.wtab, DRA_INT, pid, DRA_STR, o.why, 0);
  else
    dracnerr(w->st, DRFAC_DRG, DRWA_ENOTOURS, 2, DRA_STR, w->attr.wtab, DRA_INT, pid, DRA_STR, o.kind,
             DRA_STR, o.owner, 0);
  druetrc();
  return 1;
}

bool theirs(const drwaown &o) { return o.what == 'N' || o.what == 'Y'; }

// A query or a batch of changed rows reads and writes the table as the end
// left it, whole, and makes nothing: a table missing, or without its key
// and group indexes, is refused (only the end makes them). An index that is
// not there at all says so first. 0, or 1 after pushing.
int whole(drwaobj *w, const drwaown &o) {
  if (!theirs(o)) return refused(w, o);
  if (o.whole) return 0;
  if (o.what == 'N' && w->pol && drdcidx(w->st, w->pol) != 0) return 1;
  dracnerr(w->st, DRFAC_DRG, DRWA_EWHOLE, 2, DRA_STR, w->attr.wtab, DRA_INT,
           static_cast<int>(w->pol ? w->pol->id : 0), DRA_STR,
           o.what == 'N' ? "does not exist" : "lacks its key or group indexes", 0);
  druetrc();
  return 1;
}

}  // namespace

int drwaoown(drwaobj *w, drwaown *out) { return step(w, 'L', out); }

int drwaoproved(drwaobj *w) {
  drwaown o{};
  if (step(w, 'L', &o) != 0) return 1;
  return theirs(o) ? 0 : refused(w, o);
}

int drwaocrtab(drwaobj *w) {
  if (drwaoclause(w) != 0) return 1;
  drwaown o{};
  if (step(w, 'T', &o) != 0) return ddlfail(w->st, "failure to create table \n", DRWA_ECRTAB, w->attr.tclause);
  // No index stands: the engine's step refuses the populate, which makes
  // nothing, the word table neither.
  if (o.what == 'Z') return 0;
  if (!theirs(o)) return refused(w, o);
  if (o.what != 'Y') return ddlfail(w->st, "failure to create table \n", DRWA_ECRTAB, w->attr.tclause);
  return 0;
}

int drwaocridx(drwaobj *w) {
  if (drwaoclause(w) != 0) return 1;
  drwaown o{};
  if (step(w, 'I', &o) != 0) return ddlfail(w->st, "failure to create index \n", DRWA_ECRIDX, w->attr.iclause);
  if (!theirs(o)) return refused(w, o);
  // The end answers for a table the look finds the servers' own after its
  // last index.
  if (!o.whole) return ddlfail(w->st, "failure to create index \n", DRWA_ECRIDX, w->attr.iclause);
  return 0;
}

int drwaodroptab(drwaobj *w) {
  drsrvstate *st = w->st;
  // Only the table made for the index is dropped, while it is the servers'
  // own: a relation of a user's that an administrator named (TABLE_NAME),
  // or another index's, stays as it is, and the drop of the index goes on
  // without it.
  drwaown o{};
  if (step(w, 'D', &o) != 0) return ddlfail(st, "failure to drop table \n", DRWA_EDROP, w->attr.iclause);
  if (o.what == 'X' || o.what == 'R')
    dracnprt(st, st->log,
             "word table %(1)s of policy %(2)s is not the servers' own (%(3)s): the drop leaves it as it is\n",
             DRA_STR, w->attr.wtab, DRA_INT, static_cast<int>(w->pol ? w->pol->id : 0), DRA_STR,
             o.what == 'R' ? o.why : (std::string(o.kind) + " of " + o.owner).c_str(), 0);
  return 0;
}

int drwaomake(drwaobj *w) { return drwaocridx(w); }

int drwaopen(drobj *o, int32_t value, int32_t mode) {
  drwaobj *w = wa(o);
  drsrvstate *st = w->st;
  w->hd.ops.mode = mode;
  if (w->prefid == 0) {
    dracnout(st, "cannot initialize wordlist \n", 0);
    drwaierr(st, DRWA_ENOPREF, 2, __FILE__, __LINE__);
    return 1;
  }
  (void)drwaoinit(st, w, value);
  if (!w->attr.table) {
    w->opened = 1;
    if (mode == 5) w->hd.ops.mode = 0;
    return 0;
  }
  if (w->attr.badname && mode != 4) {
    dracnerr(st, DRFAC_DRG, DRWA_ENAME, 2, DRA_STR, w->attr.wtab, DRA_INT,
             static_cast<int>(w->pol ? w->pol->id : 0), DRA_STR,
             "it is not a plain name (schema.name or name, each a letter or _ then letters, digits, _ or $, "
             "at most 63 bytes): "
             "set the word list's TABLE_NAME to such a name",
             0);
    druetrc();
    return 1;
  }
  // Every open looks at what stands under the word table's name before a
  // statement touches it (a user may have dropped the servers' table in
  // his schema and put his own there since the last command); a refusal
  // says so alone, with no internal error after it.
  int rc = 0;
  drwaown own{};
  switch (mode) {
    case 1:
      // Populate: made when nothing stands there; a table of theirs (made
      // by another server of the run, or by a run resumed) is used.
      rc = drwaocrtab(w);
      break;
    case 2:
      rc = drwaocridx(w);
      if (rc == 0) w->opened = 1;
      break;
    case 3:
      // Begin: the clauses and what stands under the name are looked at
      // before anything of the index is made.
      rc = drwaoclause(w) != 0 ? 1 : drwaoproved(w);
      break;
    case 4:
      w->opened = 1;
      rc = drwaclose(o, 2);
      if (rc == 0) rc = drwaodroptab(w);
      if (rc == 0) w->opened = 0;
      break;
    default:
      // A query or a batch: only reads and adds to the table its end made.
      rc = drwaoown(w, &own);
      if (rc == 0) rc = whole(w, own);
      if (rc == 0) w->opened = 1;
      break;
  }
  if (rc != 0 && (druefind(st, DRWA_ENOTOURS) || druefind(st, DRWA_ECLAUSE) || druefind(st, DRWA_ENAME) ||
                  druefind(st, DRWA_EWHOLE) || druefind(st, 10565)))
    return 1;
  if (rc != 0) return drwafail(st, "call failed\n", DRWA_EFAIL, __FILE__, __LINE__);
  return 0;
}

int drwaclose(drobj *o, int32_t how) {
  drwaobj *w = wa(o);
  drsrvstate *st = w->st;
  if (!w->opened) {
    drwaierr(st, DRWA_ENOTOPEN, 2, __FILE__, __LINE__);
    return 1;
  }
  if (how != 2) return 0;
  int rc = 0;
  if (w->iw && drwaiclose(w) != 0) rc = 1;
  if (w->qw && drwaqclose(w) != 0) rc = 1;
  return rc;
}

namespace {

int drwaprefs(drobj *o, int32_t prefid, drdmpol *pol) {
  drwaobj *w = wa(o);
  // The scratch record gets providers of its own only to be read through:
  // they are released with it at once.
  drwaattr scratch{};
  int rc = drwaoattr(w->st, w, prefid, pol, &scratch, 1);
  for (drwaprov *&p : scratch.prov) {
    if (!p) continue;
    if (p->destroy) (void)p->destroy(p);
    void *v = p;
    drumfre(w->st, w->st->hpmgr, w->heap, &v);
  }
  if (rc != 0) {
    dracnout(w->st, "failed to construct preference\n", 0);
    return 1;
  }
  return 0;
}

int drwafree(drobj *o) {
  drwaobj *w = wa(o);
  drsrvstate *st = w->st;
  if (w->opened && drwaclose(o, 2) != 0) {
    dracnout(st, "failed to clean up cursors\n", 0);
    return 1;
  }
  for (drwaprov *&p : w->attr.prov) {
    if (!p) continue;
    if (p->destroy) (void)p->destroy(p);
    void *v = p;
    drumfre(st, st->hpmgr, w->heap, &v);
    p = nullptr;
  }
  void *v = w;
  drumfre(st, st->hpmgr, w->heap, &v);
  return 0;
}

const drobjhd<drwlops> kTpl = {{DRCLS_WORDLIST, 1, nullptr},
                               {.mode = 0,
                                .open = drwaopen,
                                .prefs = drwaprefs,
                                .add = drwaadd,
                                .load = drwaload,
                                .exp = drwaexp,
                                .w2r = drwaw2r,
                                .close = drwaclose,
                                .free = drwafree}};

}  // namespace

drobj *drwanew(drsrvstate *st, drheap heap, int32_t prefid, drdmpol *pol) {
  if (prefid == 0) {
    dracnierr(st, DRFAC_DRG, DRWA_ENEW, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT,
              static_cast<int>(prefid), 0);
    druetrc();
    return nullptr;
  }
  auto *w = drobjnew<drwaobj>(st, heap, kTpl);
  if (!w) return nullptr;
  w->login = st->login;
  if (drwaoattr(st, w, prefid, pol, &w->attr, 1) != 0) {
    dracnout(st, "failed to construct preference\n", 0);
    dracnierr(st, DRFAC_DRG, DRWA_ENEW, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT,
              static_cast<int>(prefid), 0);
    druetrc();
    w->opened = 0;
    (void)drops<drwlops>(&w->hd.obj)->free(&w->hd.obj);
    return nullptr;
  }
  return &w->hd.obj;
}
