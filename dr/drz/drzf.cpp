/* Policy resolution: which table reference of a statement a text column
 * belongs to, by the statement's scope rules, and which policy indexes it,
 * asked of the database side for the requesting user. Tables behind a
 * database link are refused where the FROM list is read. */
#include <cstring>

#include "dr/dru/drue.h"
#include "dr/drz/drzint.h"

namespace {

constexpr int32_t kNoPolicy = 11306;
constexpr int32_t kNoNamed = 10502;
constexpr int32_t kAmbiguous = 11327;
constexpr int32_t kColText = 93;

/* The database side reports on its own; the caller decides by the code. */
constexpr druorep kQuiet = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

/* The code of the last resolution that found the table not to be this
 * column's (an undefined column, or a table the user may not read), whose
 * words the session holds: the refusal of a column no table answers for is
 * raised with them. */
int lastmiss = DRUO_NOCOLUMN;

/* Whether a failed call was refused for a right the user lacks (SQLSTATE
 * 42501, which the database's words begin with). */
bool norights(drsrvstate *st, int rc) {
  char text[8];
  druotxt(st, rc, text, sizeof text);
  return std::strncmp(text, "42501", 5) == 0;
}

bool same(const drzgtstr *a, const drzgtstr *b) {
  return a && b && a->len == b->len && std::memcmp(a->text, b->text, a->len) == 0;
}

/* Copies text into a field of n bytes; false when it does not fit. */
bool fits(char *dst, size_t n, const char *text) {
  size_t len = std::strlen(text);
  if (len >= n) return false;
  std::memcpy(dst, text, len + 1);
  return true;
}

/* Fills a memo entry with a question; false when a name is too long to keep. */
bool ask(drzfmemo *m, const drzfreq *req, const char *polname) {
  m->hasschema = req->schema != nullptr;
  return fits(m->schema, sizeof m->schema, req->schema ? req->schema : "") &&
         fits(m->table, sizeof m->table, req->table) &&
         fits(m->column, sizeof m->column, req->column) &&
         fits(m->polarg, sizeof m->polarg, polname ? polname : "");
}

bool sameq(const drzfmemo *a, const drzfmemo *b) {
  return a->hasschema == b->hasschema && std::strcmp(a->schema, b->schema) == 0 &&
         std::strcmp(a->table, b->table) == 0 && std::strcmp(a->column, b->column) == 0 &&
         std::strcmp(a->polarg, b->polarg) == 0;
}

/* The answer a memo entry holds, as the database gave it. */
int answer(drsrvstate *st, const drzfmemo &m, drzstab *t, const drzfreq *req, drzfresult *res) {
  if (m.rc == 0) {
    res->colname = drzgtnewstr(st, req->column, static_cast<int32_t>(std::strlen(req->column)), 0);
    res->policy = m.policy;
    std::memcpy(res->polname, m.polname, sizeof res->polname);
    std::memcpy(res->textkey, m.textkey, sizeof res->textkey);
    std::memcpy(res->dblink, m.dblink, sizeof res->dblink);
    res->tab = t;
  }
  return m.rc;
}

/* The resolution of a column of a table reference: answered by the plan's
 * call when it asked, else asked of the database once per question in a
 * rewrite (a link is never kept: it is refused). */
int resolve(drsrvstate *st, drzsstate *rs, drzstab *t, const drzfreq *req, drzfresult *res,
            const char *polname, bool *planned) {
  *planned = false;
  drzfmemo q{};
  bool keep = !req->link && ask(&q, req, polname);
  if (keep && rs->plan && rs->plan->answered)
    for (int32_t i = 0; i < rs->plan->nasks; i++) {
      const drzfmemo &m = rs->plan->asks[i];
      if (m.rc < 0 || !sameq(&m, &q)) continue;
      *planned = true;
      return answer(st, m, t, req, res);
    }
  if (keep)
    for (const drzfmemo &m : rs->memo)
      if (m.rc >= 0 && sameq(&m, &q)) return answer(st, m, t, req, res);
  int rc = drzsops.resolve(st, t, req, res, rs->user->text, polname);
  if (keep && (rc == 0 || rc == 2 || rc == 7)) {
    drzfmemo &m = rs->memo[rs->memonext];
    rs->memonext = (rs->memonext + 1) % DRZF_MEMO;
    m = q;
    m.rc = rc;
    if (rc == 0) {
      m.policy = res->policy;
      std::memcpy(m.polname, res->polname, sizeof m.polname);
      std::memcpy(m.textkey, res->textkey, sizeof m.textkey);
      std::memcpy(m.dblink, res->dblink, sizeof m.dblink);
    }
  }
  return rc;
}

/* Grows an array of n elements of size bytes held in *base to room for at
 * least one more; cap is its capacity. */
void grow(drsrvstate *st, void **base, int32_t n, int32_t *cap, size_t size) {
  if (n < *cap) return;
  int32_t more = *cap ? *cap * 2 : 8;
  void *b = drzalloc(st, size * static_cast<size_t>(more), __FILE__, __LINE__);
  if (n) std::memcpy(b, *base, size * static_cast<size_t>(n));
  drzfree(st, *base);
  *base = b;
  *cap = more;
}

/* Whether the column, as the statement names it, may belong to the table
 * reference: a named table it is (binds and subqueries answer for no
 * column), and its schema and table qualifiers, where written, agree. */
bool mayhold(const drzsstate *rs, const drzstab *t, const drzgtnm *col) {
  const drzgtref *ref = t->ref;
  if (!ref || ref->kind == DRZGT_BIND || ref->kind == DRZGT_SUBQ) return false;
  if (col->schema &&
      !(ref->kind == DRZGT_SCHEMA ? same(col->schema, ref->schema) : same(col->schema, rs->user)))
    return false;
  return !col->table || same(col->table, ref->alias);
}

/* The dictionary question for the column in the table reference. */
drzfreq request(const drzgtref *ref, const drzgtnm *col) {
  return drzfreq{ref->kind == DRZGT_SCHEMA ? ref->schema->text : nullptr, ref->table->text,
                 col->column->text, ref->link ? ref->link->text : nullptr};
}

/* The first walk's resolution: every table reference in scope that the
 * column may belong to becomes a question of the plan and a candidate of
 * the predicate, in the order the real walk tries them; the first one
 * stands in for the answer. None at all is the real walk's error too. */
int collect(drsrvstate *st, drzstab **tab, drzsstate *rs, drzsblk *blk, const drzgtnm *col,
            drzfresult *res, const char *polname) {
  drzplan *pl = rs->plan;
  drzstab *first = nullptr;
  int32_t lvl = 0;
  for (drzsblk *b = blk; b; b = b->outer, lvl++)
    for (drzstab *t = b->tabs; t; t = t->next) {
      if (!mayhold(rs, t, col)) continue;
      if (!first) first = t;
      drzfreq req = request(t->ref, col);
      drzfmemo q{};
      if (req.link || !ask(&q, &req, polname)) {
        pl->partial = 1;
        continue;
      }
      int32_t k = 0;
      while (k < pl->nasks && !sameq(&pl->asks[k], &q)) k++;
      if (k == pl->nasks) {
        grow(st, reinterpret_cast<void **>(&pl->asks), pl->nasks, &pl->capasks, sizeof(drzfmemo));
        q.rc = -1;
        pl->asks[pl->nasks++] = q;
      }
      if (pl->curpred < 0) continue;
      int32_t cap1 = pl->capcand, cap2 = pl->capcand;
      grow(st, reinterpret_cast<void **>(&pl->candpred), pl->ncand, &cap1, sizeof(int32_t));
      grow(st, reinterpret_cast<void **>(&pl->candlvl), pl->ncand, &cap2, sizeof(int32_t));
      grow(st, reinterpret_cast<void **>(&pl->candask), pl->ncand, &pl->capcand, sizeof(int32_t));
      pl->candpred[pl->ncand] = pl->curpred;
      pl->candlvl[pl->ncand] = lvl;
      pl->candask[pl->ncand++] = k;
    }
  if (!first) drzgterr(st, DRZ_DB | 904);
  res->colname = drzgtnewstr(st, col->column->text, col->column->len, 0);
  res->policy = 0;
  res->tab = first;
  *tab = first;
  return 0;
}

}  // namespace

void drzfname(drsrvstate *st, char *base, int32_t *len, int32_t cap, const drzgtnm *col) {
  if (col->schema) {
    drzcat(st, base, len, cap, col->schema->text, col->schema->len);
    drzcat(st, base, len, cap, ".", 1);
  }
  if (col->table) {
    drzcat(st, base, len, cap, col->table->text, col->table->len);
    drzcat(st, base, len, cap, ".", 1);
  }
  if (col->column) drzcat(st, base, len, cap, col->column->text, col->column->len);
}

int drzpresolve(drsrvstate *st, drzstab **tab, drzsstate *rs, drzsblk *blk, const drzgtnm *col,
                drzfresult *res, const char *polname) {
  if (rs->collect) return collect(st, tab, rs, blk, col, res, polname);
  lastmiss = DRUO_NOCOLUMN;
  int matches = 0;
  drzstab *found = nullptr;
  drzfresult got{};
  /* The last table found without the column by the plan's answer. */
  drzstab *absent = nullptr;
  drzfreq absentreq{};
  for (drzsblk *b = blk; b && matches == 0; b = b->outer) {
    for (drzstab *t = b->tabs; t && matches < 2; t = t->next) {
      if (!mayhold(rs, t, col)) continue;
      drzfreq req = request(t->ref, col);
      drzfresult one{};
      bool planned = false;
      int rc = resolve(st, rs, t, &req, &one, polname, &planned);
      if (rc == 1) return 1;
      if (rc == 7) {
        absent = planned ? t : nullptr;
        absentreq = req;
        continue;
      }
      matches++;
      if (rc == 0 && matches == 1) {
        found = t;
        got = one;
      } else {
        drzrfreestr(st, &one.colname);
      }
      if (rc == 2 && matches == 1) found = nullptr;
    }
  }
  if (matches == 1 && found) {
    *tab = found;
    *res = got;
    return 0;
  }
  drzrfreestr(st, &got.colname);
  char text[kColText];
  int32_t n = 0;
  drzfname(st, text, &n, kColText - 1, col);
  text[n] = 0;
  if (matches == 0 && absent) {
    /* The error names the column in the database's own words for the last
     * table asked, as when each table is asked as the walk goes. */
    drzfresult again{};
    drzsops.resolve(st, absent, &absentreq, &again, rs->user->text, polname);
    drzrfreestr(st, &again.colname);
  }
  if (matches == 0) drzgterr(st, DRZ_DB | lastmiss);
  if (matches == 1) {
    if (polname && *polname) drzpush(st, kNoNamed, polname);
    else drzpush(st, kNoPolicy, text);
  } else {
    drzpush(st, kAmbiguous, text);
  }
  return 1;
}

int drzfres(drsrvstate *st, drzstab *tab, const drzfreq *req, drzfresult *res, const char *user,
            const char *polname) {
  if (req->link) {
    drzpush(st, 11334, req->table);
    return 1;
  }
  druocur *c = nullptr;
  if (druoprs(st, st->cmdhp,
              "CALL DR_REWRITE.RESOLVE_POLICY(:usrnam,:schnam,:tabnam,:colnam,:dblink,"
              " :pol_id,:polnam,:poltxk)",
              &c) != 0)
    return 1;
  char usr[31] = "", sch[31] = "", tabn[31] = "", col[31] = "";
  char link[129] = "", pol[62] = "", txk[257] = "";
  std::strncpy(usr, user, 30);
  if (req->schema) std::strncpy(sch, req->schema, 30);
  std::strncpy(tabn, req->table, 30);
  std::strncpy(col, req->column, 30);
  if (polname) std::strncpy(pol, polname, 61);
  int32_t polid = 0;
  int16_t schind = req->schema ? 0 : -1, linkind = -1, polind = pol[0] ? 0 : -1, idind = -1,
          txkind = -1;
  int rc = druobnd(st, c, ":usrnam", usr, sizeof usr, DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":schnam", sch, sizeof sch, DRUO_STRING, &schind, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":tabnam", tabn, sizeof tabn, DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":colnam", col, sizeof col, DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":dblink", link, sizeof link, DRUO_STRING, &linkind, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":pol_id", &polid, sizeof polid, DRUO_INTEGER, &idind, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":polnam", pol, sizeof pol, DRUO_STRING, &polind, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, c, ":poltxk", txk, sizeof txk, DRUO_STRING, &txkind, nullptr, &kQuiet);
  if (rc == 0) rc = druoexe(st, c, &kQuiet);
  druofre(st, st->cmdhp, &c);
  /* A table without the column, and one the user may not read, are both
   * "not this table": another of the statement may hold the column. */
  if (rc == DRUO_NOCOLUMN || (rc != 0 && norights(st, rc))) {
    lastmiss = rc;
    return 7;
  }
  if (rc != 0) drzgterr(st, DRZ_DB | rc);
  if (idind == -1) return 2;
  res->colname = drzgtnewstr(st, req->column, static_cast<int32_t>(std::strlen(req->column)), 0);
  res->policy = polid;
  std::memcpy(res->polname, pol, sizeof res->polname);
  res->polname[sizeof res->polname - 1] = 0;
  std::memcpy(res->textkey, txk, sizeof res->textkey);
  res->textkey[sizeof res->textkey - 1] = 0;
  res->dblink[0] = 0;
  res->tab = tab;
  return 0;
}
