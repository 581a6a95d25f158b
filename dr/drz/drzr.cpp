/* The bookkeeping of a rewritten statement: one DR$CONTAINS row per text
 * predicate and one DR$BIND row per bind variable, sent 16 rows at a time
 * in the command's transaction, or made with the result tables by the
 * rewrite's one call to the database side before its walk; and their
 * release at rw_close with the result tables they name. */
#include <cstdio>
#include <cstring>

#include "dr/dru/drue.h"
#include "dr/drz/drzint.h"

namespace {

constexpr int32_t kRows = 16;
constexpr int32_t kNameMax = 30;

constexpr drzecol kBindCols[] = {
    {":1", DRUO_CHAR, kNameMax, 0},   {":2", DRUO_INTEGER, 4, 0}, {":3", DRUO_INTEGER, 4, 0},
    {":4", DRUO_CHAR, kNameMax, 0},   {":5", DRUO_INTEGER, 4, 0}};
/* Wide enough for every value a predicate holds: a query of 2000 bytes, a
 * table name of 31 and a link of 128, each with its terminator. */
constexpr drzecol kContCols[] = {
    {":1", DRUO_CHAR, kNameMax, 0}, {":2", DRUO_INTEGER, 4, 0},  {":3", DRUO_INTEGER, 4, 0},
    {":4", DRUO_INTEGER, 4, 0},     {":5", DRUO_INTEGER, 4, 0},  {":6", DRUO_STRING, 31, 0},
    {":7", DRUO_INTEGER, 4, 0},     {":8", DRUO_STRING, 2001, 0}, {":9", DRUO_STRING, 32, 0},
    {":10", DRUO_STRING, 129, 0}};

void putchars(drzeset *s, int c, const char *text, int32_t n) {
  int32_t r = s->filled;
  std::memcpy(s->values[c] + r * s->sizes[c], text, static_cast<size_t>(n));
  s->lens[c][r] = static_cast<uint16_t>(n);
  s->inds[c][r] = 0;
}

void putstr(drzeset *s, int c, const char *text) {
  int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(s->sizes[c] - 1)));
  int32_t r = s->filled;
  char *v = s->values[c] + r * s->sizes[c];
  std::memcpy(v, text, static_cast<size_t>(n));
  v[n] = 0;
  s->lens[c][r] = static_cast<uint16_t>(n + 1);
  s->inds[c][r] = 0;
}

void putint(drzeset *s, int c, int32_t v) {
  int32_t r = s->filled;
  std::memcpy(s->values[c] + r * s->sizes[c], &v, sizeof v);
  s->lens[c][r] = 4;
  s->inds[c][r] = 0;
}

/* Sends the set when it is full (or, with flush, when it holds any row). */
int sendif(drsrvstate *st, druocur *c, drzeset *s, bool flush) {
  if (s->filled == 0 || (!flush && s->filled < s->rows)) return 0;
  return drzeins(st, c, s);
}

int fail(drsrvstate *st, druocur **c, drzeset **s) {
  druorbk(st);
  drzefree(st, s);
  druofre(st, st->cmdhp, c);
  return 1;
}

/* Whether every value fits its column: the user name, the bind names. */
int checknames(drsrvstate *st, const drzsstate *rs) {
  if (rs->user->len > kNameMax) {
    drzpush(st, 11331, rs->user->text);
    return 1;
  }
  for (const drzsbnd *b = rs->binds; b; b = b->next)
    if (b->name->len > kNameMax) {
      drzpush(st, 11331, b->name->text);
      return 1;
    }
  return 0;
}

}  // namespace

int drzrsave(drsrvstate *st, drzsstate *rs) {
  if (checknames(st, rs) != 0) return 1;
  druocur *c = nullptr;
  drzeset *s = nullptr;
  /* Most statements bind nothing: their DR$BIND insert is not even made. */
  if (rs->binds && druoprs(st, st->cmdhp,
              "INSERT INTO public.DR$BIND (bin_username, bin_session, bin_queryid, bin_bind, bin_pos ) "
              "VALUES (:1, :2, :3, :4, :5)",
              &c) != 0)
    return fail(st, &c, &s);
  if (rs->binds) drzenew(st, &s, kRows, kBindCols, 5);
  for (const drzsbnd *b = rs->binds; b; b = b->next) {
    if (sendif(st, c, s, false) != 0) return fail(st, &c, &s);
    putchars(s, 0, rs->user->text, rs->user->len);
    putint(s, 1, rs->sid);
    putint(s, 2, rs->curid);
    putchars(s, 3, b->name->text, b->name->len);
    putint(s, 4, b->pos);
    s->filled++;
  }
  if (s && sendif(st, c, s, true) != 0) return fail(st, &c, &s);
  if (s) drzefree(st, &s);
  if (c) druofre(st, st->cmdhp, &c);
  if (druoprs(st, st->cmdhp,
              "INSERT INTO public.DR$CONTAINS (con_username, con_session, con_queryid, con_policy, "
              "con_contid, con_bind, con_pos, con_text, con_restab, con_dblink) VALUES (:1, :2, "
              ":3, :4, :5, :6, :7, :8, :9, :10)",
              &c) != 0)
    return fail(st, &c, &s);
  drzenew(st, &s, kRows, kContCols, 10);
  for (const drzsblk *b = rs->blocks; b; b = b->next)
    for (const drzstab *t = b->tabs; t; t = t->next)
      for (const drzspred *p = t->preds; p; p = p->next) {
        if (sendif(st, c, s, false) != 0) return fail(st, &c, &s);
        putchars(s, 0, rs->user->text, rs->user->len);
        putint(s, 1, rs->sid);
        putint(s, 2, rs->curid);
        putint(s, 3, p->policy);
        putint(s, 4, p->contid);
        putstr(s, 5, p->bind ? p->bind->name->text : "");
        putint(s, 6, p->bind ? p->bind->pos : 0);
        putstr(s, 7, p->query);
        putstr(s, 8, p->tabname);
        putstr(s, 9, p->dblink);
        s->filled++;
      }
  if (sendif(st, c, s, true) != 0) return fail(st, &c, &s);
  /* Not committed here: the rows go with the first predicate's result when
   * the statement is evaluated, else with the command, whose end commits
   * before it answers; a round trip fewer on the evaluating path, and a
   * rewrite that fails after this point leaves no rows behind. */
  drzefree(st, &s);
  druofre(st, st->cmdhp, &c);
  return 0;
}

void drzrsel(drsrvstate *st, drzsstate *rs, const char *prefix, int32_t flags) {
  if (flags == 0) return;
  drzouts(st, rs, "WHERE ");
  bool first = true;
  auto sep = [&] {
    if (!first) drzouts(st, rs, "AND ");
    first = false;
  };
  if (flags & 1) {
    sep();
    drzouts(st, rs, prefix);
    drzouts(st, rs, "_username = '");
    /* The name is a literal: a quote in it is doubled. */
    for (int32_t i = 0; i < rs->user->len; i++) {
      if (rs->user->text[i] == '\'') drzout(st, rs, "'", 1);
      drzout(st, rs, rs->user->text + i, 1);
    }
    drzouts(st, rs, "' ");
  }
  if (flags & 2) {
    sep();
    drzouts(st, rs, prefix);
    drzouts(st, rs, "_session = ");
    drzoutn(st, rs, rs->sid);
    drzouts(st, rs, " ");
  }
  if (flags & 4) {
    sep();
    drzouts(st, rs, prefix);
    drzouts(st, rs, "_queryid = ");
    drzoutn(st, rs, rs->curid);
    drzouts(st, rs, " ");
  }
}

int drzrclean(drsrvstate *st, drzsstate *rs, int32_t flags) {
  /* The database side walks the rows the selection names, releases each
   * table and deletes the rows, in one call; it takes the selection's
   * values, not a text. */
  druocur *c = nullptr;
  if (druoprs(st, st->cmdhp, "CALL DR_REWRITE.RELEASE(:flags, :usr, :sid, :qid)", &c) != 0) {
    druorbk(st);
    return 1;
  }
  char usr[256];
  std::snprintf(usr, sizeof usr, "%s", rs->user->text);
  int32_t fl = flags, sid = rs->sid, qid = rs->curid;
  int rc = druobnd(st, c, ":flags", &fl, 4, DRUO_INTEGER);
  if (rc == 0) rc = druobnd(st, c, ":usr", usr, sizeof usr, DRUO_STRING);
  if (rc == 0) rc = druobnd(st, c, ":sid", &sid, 4, DRUO_INTEGER);
  if (rc == 0) rc = druobnd(st, c, ":qid", &qid, 4, DRUO_INTEGER);
  /* Committed in the call's own round trip. A refusal (another user's
   * statement) is the database's text alone. */
  if (rc == 0) rc = druoexc(st, c, nullptr, &drzdbtext);
  druofre(st, st->cmdhp, &c);
  if (rc != 0) {
    druorbk(st);
    return 1;
  }
  return 0;
}

namespace {

/* The blocks of one call's arrays from the command heap, freed together. */
struct blocks {
  drsrvstate *st;
  void *got[40];
  int n;
  /* count elements of T (at least one, so that no bind takes a null buffer). */
  template <class T>
  T *get(int32_t count) {
    void *b = drzalloc(st, sizeof(T) * static_cast<size_t>(count > 0 ? count : 1), __FILE__, __LINE__);
    got[n++] = b;
    return static_cast<T *>(b);
  }
  void free() {
    while (n > 0) drzfree(st, got[--n]);
  }
};

/* Copies a name into a field of n bytes (the caller checked that it fits). */
void field(char *dst, size_t n, const char *text) {
  size_t len = strnlen(text, n - 1);
  std::memcpy(dst, text, len);
  dst[len] = 0;
}

}  // namespace

int drzrprep(drsrvstate *st, drzsstate *rs, drzplan *pl) {
  const int32_t nq = pl->nasks, nc = pl->ncand, np = pl->npreds;
  int32_t nb = 0;
  for (const drzsbnd *b = rs->binds; b; b = b->next) nb++;
  blocks m{st, {}, 0};
  /* The questions, the candidates, the predicates and the binds. */
  auto *qsch = m.get<char[31]>(nq);
  auto *qtab = m.get<char[31]>(nq);
  auto *qcol = m.get<char[31]>(nq);
  auto *qpol = m.get<char[62]>(nq);
  auto *schind = m.get<int16_t>(nq);
  auto *polind = m.get<int16_t>(nq);
  for (int32_t i = 0; i < nq; i++) {
    const drzfmemo &q = pl->asks[i];
    field(qsch[i], sizeof qsch[i], q.schema);
    field(qtab[i], sizeof qtab[i], q.table);
    field(qcol[i], sizeof qcol[i], q.column);
    field(qpol[i], sizeof qpol[i], q.polarg);
    schind[i] = q.hasschema ? 0 : -1;
    polind[i] = q.polarg[0] ? 0 : -1;
  }
  auto *cpred = m.get<int32_t>(nc);
  auto *cask = m.get<int32_t>(nc);
  auto *clvl = m.get<int32_t>(nc);
  for (int32_t i = 0; i < nc; i++) {
    cpred[i] = pl->candpred[i];
    cask[i] = pl->candask[i] + 1;
    clvl[i] = pl->candlvl[i];
  }
  auto *ptext = m.get<char[2001]>(np);
  auto *pbind = m.get<char[31]>(np);
  auto *ppos = m.get<int32_t>(np);
  for (int32_t i = 0; i < np; i++) {
    const drzspred *p = pl->preds[i];
    field(ptext[i], sizeof ptext[i], p->query);
    field(pbind[i], sizeof pbind[i], p->bind ? p->bind->name->text : "");
    ppos[i] = p->bind ? p->bind->pos : 0;
  }
  auto *bname = m.get<char[31]>(nb);
  auto *bpos = m.get<int32_t>(nb);
  int32_t k = 0;
  for (const drzsbnd *b = rs->binds; b; b = b->next, k++) {
    field(bname[k], sizeof bname[k], b->name->text);
    bpos[k] = b->pos;
  }
  /* The answers. */
  auto *arc = m.get<int32_t>(nq);
  auto *apol = m.get<int32_t>(nq);
  auto *aname = m.get<char[62]>(nq);
  auto *akeys = m.get<char[257]>(nq);
  auto *arcind = m.get<int16_t>(nq);
  auto *apolind = m.get<int16_t>(nq);
  auto *anameind = m.get<int16_t>(nq);
  auto *akeysind = m.get<int16_t>(nq);
  auto *restab = m.get<char[33]>(np);
  auto *ppol = m.get<int32_t>(np);
  auto *pkeys = m.get<int32_t>(np);
  auto *restabind = m.get<int16_t>(np);
  auto *ppolind = m.get<int16_t>(np);
  auto *pkeysind = m.get<int16_t>(np);
  char usr[kNameMax + 1], srv[sizeof st->srvname];
  field(usr, sizeof usr, rs->user->text);
  field(srv, sizeof srv, st->srvname);
  int32_t sid = rs->sid, qid = rs->curid, shr = rs->shared, saved = 0;
  uint32_t cq = static_cast<uint32_t>(nq), cc = static_cast<uint32_t>(nc),
           cp = static_cast<uint32_t>(np), cb = static_cast<uint32_t>(nb);
  uint32_t oarc = 0, oapol = 0, oaname = 0, oakeys = 0, orestab = 0, oppol = 0, opkeys = 0;
  /* Nothing is reported: a failure leaves the rewrite to ask as it goes. */
  const druorep *q = &druorepq;
  druocur c{};
  int rc = druoprp(st, &c, DRUO_WORK,
                   "CALL DR_REWRITE.PREPARE(:usrnam, :srvnam, :sid, :qid, :shr, :q_sch, :q_tab, "
                   ":q_col, :q_pol, :c_pred, :c_ask, :c_lvl, :p_text, :p_bind, :p_pos, :b_name, :b_pos, "
                   ":a_rc, :a_pol, :a_name, :a_keys, :restab, :p_pol, :p_keys, :saved)",
                   q);
  if (rc != 0) {
    m.free();
    return 1;
  }
  rc = druobnd(st, &c, ":usrnam", usr, sizeof usr, DRUO_STRING, nullptr, nullptr, q);
  if (rc == 0) rc = druobnd(st, &c, ":srvnam", srv, sizeof srv, DRUO_STRING, nullptr, nullptr, q);
  if (rc == 0) rc = druobnd(st, &c, ":sid", &sid, 4, DRUO_INTEGER, nullptr, nullptr, q);
  if (rc == 0) rc = druobnd(st, &c, ":qid", &qid, 4, DRUO_INTEGER, nullptr, nullptr, q);
  if (rc == 0) rc = druobnd(st, &c, ":shr", &shr, 4, DRUO_INTEGER, nullptr, nullptr, q);
  if (rc == 0) rc = druobna(st, &c, ":q_sch", qsch, 31, DRUO_STRING, schind, nullptr, cq, &cq, q);
  if (rc == 0) rc = druobna(st, &c, ":q_tab", qtab, 31, DRUO_STRING, nullptr, nullptr, cq, &cq, q);
  if (rc == 0) rc = druobna(st, &c, ":q_col", qcol, 31, DRUO_STRING, nullptr, nullptr, cq, &cq, q);
  if (rc == 0) rc = druobna(st, &c, ":q_pol", qpol, 62, DRUO_STRING, polind, nullptr, cq, &cq, q);
  if (rc == 0) rc = druobna(st, &c, ":c_pred", cpred, 4, DRUO_INTEGER, nullptr, nullptr, cc, &cc, q);
  if (rc == 0) rc = druobna(st, &c, ":c_ask", cask, 4, DRUO_INTEGER, nullptr, nullptr, cc, &cc, q);
  if (rc == 0) rc = druobna(st, &c, ":c_lvl", clvl, 4, DRUO_INTEGER, nullptr, nullptr, cc, &cc, q);
  if (rc == 0) rc = druobna(st, &c, ":p_text", ptext, 2001, DRUO_STRING, nullptr, nullptr, cp, &cp, q);
  if (rc == 0) rc = druobna(st, &c, ":p_bind", pbind, 31, DRUO_STRING, nullptr, nullptr, cp, &cp, q);
  if (rc == 0) rc = druobna(st, &c, ":p_pos", ppos, 4, DRUO_INTEGER, nullptr, nullptr, cp, &cp, q);
  if (rc == 0) rc = druobna(st, &c, ":b_name", bname, 31, DRUO_STRING, nullptr, nullptr, cb, &cb, q);
  if (rc == 0) rc = druobna(st, &c, ":b_pos", bpos, 4, DRUO_INTEGER, nullptr, nullptr, cb, &cb, q);
  if (rc == 0) rc = druobna(st, &c, ":a_rc", arc, 4, DRUO_INTEGER, arcind, nullptr, cq, &oarc, q);
  if (rc == 0) rc = druobna(st, &c, ":a_pol", apol, 4, DRUO_INTEGER, apolind, nullptr, cq, &oapol, q);
  if (rc == 0) rc = druobna(st, &c, ":a_name", aname, 62, DRUO_STRING, anameind, nullptr, cq, &oaname, q);
  if (rc == 0) rc = druobna(st, &c, ":a_keys", akeys, 257, DRUO_STRING, akeysind, nullptr, cq, &oakeys, q);
  if (rc == 0) rc = druobna(st, &c, ":restab", restab, 33, DRUO_STRING, restabind, nullptr, cp, &orestab, q);
  if (rc == 0) rc = druobna(st, &c, ":p_pol", ppol, 4, DRUO_INTEGER, ppolind, nullptr, cp, &oppol, q);
  if (rc == 0) rc = druobna(st, &c, ":p_keys", pkeys, 4, DRUO_INTEGER, pkeysind, nullptr, cp, &opkeys, q);
  if (rc == 0) rc = druobnd(st, &c, ":saved", &saved, 4, DRUO_INTEGER, nullptr, nullptr, q);
  if (rc == 0) rc = druoexe(st, &c, q);
  druocls(&c);
  /* A failed call was undone with its savepoint. */
  if (rc != 0) {
    m.free();
    return 1;
  }
  /* Every question answered, each with a code the resolution knows, and
   * the tables, when made, one for each predicate. */
  bool ok = oarc == cq && (saved == 0 || (orestab == cp && oppol == cp && opkeys == cp));
  for (int32_t i = 0; ok && i < nq; i++)
    ok = arcind[i] == 0 && (arc[i] == 0 || arc[i] == 2 || arc[i] == 7);
  if (!ok) {
    if (saved != 0) druorbk(st, &druorepq);
    m.free();
    return 1;
  }
  for (int32_t i = 0; i < nq; i++) {
    drzfmemo &a = pl->asks[i];
    a.rc = arc[i];
    if (a.rc != 0) continue;
    a.policy = i < static_cast<int32_t>(oapol) && apolind[i] == 0 ? apol[i] : 0;
    field(a.polname, sizeof a.polname, i < static_cast<int32_t>(oaname) && anameind[i] == 0 ? aname[i] : "");
    field(a.textkey, sizeof a.textkey, i < static_cast<int32_t>(oakeys) && akeysind[i] == 0 ? akeys[i] : "");
    a.dblink[0] = 0;
  }
  /* The tables and rows, when made: one per predicate, each with the policy
   * and keys it was made for. */
  if (saved != 0) {
    for (int32_t i = 0; i < np; i++) {
      pl->polid[i] = ppolind[i] == 0 ? ppol[i] : 0;
      pl->keys[i] = pkeysind[i] == 0 ? pkeys[i] : 0;
      field(pl->restab[i], sizeof pl->restab[i], restabind[i] == 0 ? restab[i] : "");
    }
    pl->saved = 1;
  }
  m.free();
  return 0;
}

int drzrrel(drsrvstate *st, const char *name) {
  druocur c{};
  /* On the transport connection, as the tables were handed out: committed
   * at once, whatever the work connection's transaction does. */
  int rc = druoprp(st, &c, DRUO_TRANSPORT, "CALL DR_REWRITE.RELEASE_TABLE(:tablename)");
  if (rc != 0) {
    dracnerr(st, DRFAC_DRG, 52006, 2, 0);
    return 1;
  }
  rc = druobnd(st, &c, ":tablename", const_cast<char *>(name),
               static_cast<int32_t>(std::strlen(name) + 1), DRUO_STRING);
  if (rc == 0) rc = druoexe(st, &c);
  druocls(&c);
  if (rc != 0) {
    dracnerr(st, DRFAC_DRG, 52006, 2, 0);
    return 1;
  }
  return 0;
}
