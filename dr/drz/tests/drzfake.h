// The rewrite's outside services answered in process, for the tests of the
// walk and the generator and for the fuzz target: a fixed table of columns
// and their policies, result tables named R1, R2 ... whose allocations and
// releases are counted, and bookkeeping and evaluation that only count.
#ifndef KES_DR_DRZ_TESTS_DRZFAKE_H
#define KES_DR_DRZ_TESTS_DRZFAKE_H

#include <cstdio>
#include <cstring>

#include "dr/drz/drz.h"

namespace drzfake {

struct Column {
  const char *table, *column;
  int32_t policy;     // 0: the column has no policy
  const char *keys;
};

inline const Column kColumns[] = {
    {"EMP", "TEXT", 5, "ID"},      {"EMP", "ID", 0, ""},   {"EMP", "A", 0, ""},
    {"EMP", "B", 0, ""},           {"DEPT", "DNO", 0, ""}, {"DEPT", "A", 0, ""},
    {"T", "A", 0, ""},             {"T", "B", 0, ""},      {"T", "X", 0, ""},
    {"T1", "C", 8, "K"},           {"T3", "C", 9, "K1,K2,K3"},
    {"BIG", "C", 10, "K1,K2,K3,K4,K5,K6,K7,K8,K9,K10,K11,K12,K13,K14,K15,K16,K17"},
    {"BOATS", "BODY", 1900, "ID"},
};

struct Counts {
  int allocs = 0, releases = 0, saves = 0, queries = 0, resolves = 0, prepares = 0;
  int32_t lastkeys = 0;
  int owned = 0;     // evaluations whose table the rewrite said was its own
  int foreign = 0;   // ... that said so of a table it was not handed
  int failat = 0;    // the evaluation that fails (from 1); 0 none
  int live() const { return allocs - releases; }
};
inline Counts counts;

inline int resolve(drsrvstate *st, drzstab *tab, const drzfreq *req, drzfresult *res,
                   const char *user, const char *polname) {
  (void)user;
  (void)polname;
  counts.resolves++;
  for (const Column &c : kColumns) {
    if (std::strcmp(c.table, req->table) != 0 || std::strcmp(c.column, req->column) != 0) continue;
    if (!c.policy) return 2;
    res->colname = drzgtnewstr(st, req->column, static_cast<int32_t>(std::strlen(req->column)), 0);
    res->policy = c.policy;
    std::snprintf(res->polname, sizeof res->polname, "P%d", static_cast<int>(c.policy));
    std::snprintf(res->textkey, sizeof res->textkey, "%s", c.keys);
    res->tab = tab;
    return 0;
  }
  return 7;
}

inline int alloc(drsrvstate *, int32_t, const char *, char *name, int32_t keys) {
  counts.lastkeys = keys;
  std::snprintf(name, 32, "R%d", ++counts.allocs);
  return 0;
}
inline int release(drsrvstate *, const char *) {
  counts.releases++;
  return 0;
}
inline int save(drsrvstate *, drzsstate *) {
  counts.saves++;
  return 0;
}
inline int clean(drsrvstate *, drzsstate *, int32_t) { return 0; }
inline int query(drsrvstate *st, const char *, const char *, int32_t, const char *,
                 const char *restab, int32_t, int32_t, int32_t) {
  counts.queries++;
  counts.owned += drzsown(st, restab);
  counts.foreign += drzsown(st, "EMP");
  return counts.queries == counts.failat ? 1 : 0;
}

// The plan's one call as the database side makes it: every question
// answered, and when each predicate's column belongs to one table of the
// innermost block that has it, with a policy, its tables (named as alloc
// names them) and its rows, counted as allocations and a save.
inline int prepare(drsrvstate *st, drzsstate *rs, drzplan *pl) {
  counts.prepares++;
  for (int32_t i = 0; i < pl->nasks; i++) {
    drzfmemo &a = pl->asks[i];
    drzfreq req{a.hasschema ? a.schema : nullptr, a.table, a.column, nullptr};
    drzfresult res{};
    a.rc = resolve(st, nullptr, &req, &res, rs->user->text, a.polarg);
    if (a.rc != 0) continue;
    a.policy = res.policy;
    std::memcpy(a.polname, res.polname, sizeof a.polname);
    std::memcpy(a.textkey, res.textkey, sizeof a.textkey);
    a.dblink[0] = 0;
    drzrfreestr(st, &res.colname);
  }
  for (int32_t i = 0; i < pl->npreds; i++) {
    int32_t pick = -1, lvl = -1, cnt = 0;
    for (int32_t k = 0; k < pl->ncand; k++) {
      int rc = pl->asks[pl->candask[k]].rc;
      if (pl->candpred[k] != i || (rc != 0 && rc != 2)) continue;
      if (lvl >= 0 && pl->candlvl[k] != lvl) break;
      lvl = pl->candlvl[k];
      cnt++;
      if (pick < 0) pick = pl->candask[k];
    }
    if (cnt != 1 || pl->asks[pick].rc != 0) return 0;
    pl->polid[i] = pl->asks[pick].policy;
    pl->keys[i] = 1;
    for (const char *c = pl->asks[pick].textkey; *c; ++c) pl->keys[i] += *c == ',';
  }
  int32_t most = 1;
  for (int32_t i = 0; i < pl->npreds; i++) most = pl->keys[i] > most ? pl->keys[i] : most;
  for (int32_t i = 0; i < pl->npreds; i++) {
    if (rs->shared && i > 0) std::memcpy(pl->restab[i], pl->restab[0], 33);
    else alloc(st, rs->sid, "RESULT", pl->restab[i], rs->shared ? most : pl->keys[i]);
  }
  counts.saves++;
  pl->saved = 1;
  return 0;
}

// Installs the fakes and clears the counts.
inline void install() {
  drzsops = drzsvc{resolve, alloc, release, query, save, clean, prepare};
  counts = Counts{};
}

}  // namespace drzfake

#endif
