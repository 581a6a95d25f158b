/* The highlight writers: the entries (offset, length, strength) of the
 * words found in one document go into a highlight table, 512 rows an array
 * insert with one commit each, or into arrays of up to 10000 entries that
 * the highlight command hands to the filter's markup. */
#include <cstring>

#include "dr/dra/dra.h"
#include "dr/dras/dras.h"
#include "dr/drr/drr.h"
#include "dr/dru/drue.h"

namespace {

/* The database's text alone for a failing step: the writer says what failed. */
constexpr druorep kRep = {0, 0, 0, 0, 0, 0, -1, 2, 2};

drrhtab *tabof(drobj *o) { return reinterpret_cast<drrhtab *>(o); }
drrhmem *memof(drobj *o) { return reinterpret_cast<drrhmem *>(o); }

template <class W>
void release(W *w) {
  void *p = w;
  drumfre(w->st, w->st->hpmgr, w->heap, &p);
}

/* ---- table writer ---- */

int drrhopen(drobj *o, const char *table, int32_t id) {
  drrhtab *w = tabof(o);
  drsrvstate *st = w->st;
  const char *name = table ? table : "";
  char sql[256];
  /* The insert is parsed on the work connection, which runs nothing of the
   * table's: a table that is not there, or lacks a column, fails here.
   * "offset" is a reserved word of the database, so the column is quoted. */
  int rc = druoidn(name, 2) && std::strlen(name) < sizeof w->table &&
                   drasmfmt(st->fmt, sql, sizeof sql,
                            "INSERT INTO %(1)s (id, \"offset\",   length, strength)"
                            " VALUES(:id, :offset, :length, :strength)",
                            DRA_STR, name, DRA_END) >= 0
               ? 0
               : 1;
  if (rc != 0) {
    dracnerr(st, DRFAC_DRG, 52009, 2, DRA_STR, name, 0);
  } else if (!w->user) {
    dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_STR, name, 0);
    rc = 1;
  } else {
    druocur check{};
    rc = druoprp(st, &check, DRUO_WORK, sql, &kRep);
    if (rc == 0) druocls(&check);
  }
  /* The rows go as the user, on the fence connection. */
  if (rc == 0) {
    std::memcpy(w->table, name, std::strlen(name) + 1);
    rc = druoprp(st, &w->cur, DRUO_FENCE,
                 "CALL dr_utl.insert_as(:usr, :tab, 'highlight', :id, NULL, NULL, :offs, :lens, :strs)",
                 &kRep);
    w->opened = rc == 0;
    w->id = id;
    if (rc == 0)
      rc = druobnd(st, &w->cur, ":usr", const_cast<char *>(w->user),
                   static_cast<int32_t>(std::strlen(w->user) + 1), DRUO_STRING, nullptr, nullptr, &kRep);
    if (rc == 0)
      rc = druobnd(st, &w->cur, ":tab", w->table, static_cast<int32_t>(std::strlen(w->table) + 1),
                   DRUO_STRING, nullptr, nullptr, &kRep);
    if (rc == 0) rc = druobnd(st, &w->cur, ":id", &w->id, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
    if (rc == 0)
      rc = druobna(st, &w->cur, ":offs", w->offs, 4, DRUO_INTEGER, nullptr, nullptr, DRR_BATCH,
                   &w->count, &kRep);
    if (rc == 0)
      rc = druobna(st, &w->cur, ":lens", w->lens, 4, DRUO_INTEGER, nullptr, nullptr, DRR_BATCH,
                   &w->count, &kRep);
    if (rc == 0)
      rc = druobna(st, &w->cur, ":strs", w->strs, 4, DRUO_INTEGER, nullptr, nullptr, DRR_BATCH,
                   &w->count, &kRep);
  }
  if (rc != 0) {
    if (w->opened) druocls(&w->cur);
    w->opened = 0;
    dracnerr(st, DRFAC_DRG, DRR_EHLOPEN, 2, DRA_STR, name, 0);
    druetrc();
    return 1;
  }
  w->rows = 0;
  return 0;
}

/* Inserts the buffered rows as the user (one call, which commits); 0, or 1
 * after 50850 and 10008 (the rows stay buffered). */
int send(drrhtab *w) {
  if (w->rows == 0) return 0;
  w->count = static_cast<uint32_t>(w->rows);
  w->dirty = 1;
  if (!w->opened || druoexe(w->st, &w->cur, &kRep) != 0) {
    dracnerr(w->st, DRFAC_DRG, DRR_EHLSEND, 2, 0);
    druetrc();
    return 1;
  }
  w->rows = 0;
  return 0;
}

int drrhadd(drobj *o, int32_t n, const int32_t *offs, const int32_t *lens, const int32_t *strs) {
  drrhtab *w = tabof(o);
  for (int32_t i = 0; i < n; ++i) {
    /* A batch that could not be sent is tried again before a row would lie
     * past the arrays. */
    if (w->rows >= w->batch && send(w) != 0) {
      dracnerr(w->st, DRFAC_DRG, DRR_EHLSEND, 2, 0);
      return 1;
    }
    w->offs[w->rows] = offs[i];
    w->lens[w->rows] = lens[i];
    w->strs[w->rows] = strs ? strs[i] : 0;
    if (++w->rows == w->batch && send(w) != 0) {
      dracnerr(w->st, DRFAC_DRG, DRR_EHLSEND, 2, 0);
      return 1;
    }
  }
  return 0;
}

int drrhfinish(drobj *o) {
  drrhtab *w = tabof(o);
  int rc = send(w);
  if (rc != 0) dracnerr(w->st, DRFAC_DRG, DRR_EHLSEND, 2, 0);
  if (w->opened) druocls(&w->cur);
  /* Whatever the table's code left in the fence's session goes. */
  if (w->dirty && druofrs(w->st) != 0) rc = 1;
  release(w);
  return rc;
}

/* ---- in-memory writer ---- */

int drrhiopen(drobj *o, const char *, int32_t) {
  memof(o)->count = 0;
  return 0;
}

int drrhiadd(drobj *o, int32_t n, const int32_t *offs, const int32_t *lens, const int32_t *strs) {
  drrhmem *w = memof(o);
  /* Entries past the arrays are dropped. */
  for (int32_t i = 0; i < n && w->count < DRR_HLMEM; ++i, ++w->count) {
    w->offs[w->count] = offs[i];
    w->lens[w->count] = lens[i];
    w->strs[w->count] = strs ? strs[i] : 0;
  }
  return 0;
}

int drrhifinish(drobj *o) {
  release(memof(o));
  return 0;
}

const drobjhd<drrhlops> kTable = {{DRCLS_HIGHLIGHT, 1, nullptr},
                                  {.open = drrhopen, .add = drrhadd, .finish = drrhfinish}};
const drobjhd<drrhlops> kMem = {{DRCLS_HIGHLIGHT, 1, nullptr},
                                {.open = drrhiopen, .add = drrhiadd, .finish = drrhifinish}};

}  // namespace

drobj *drrhnew(drsrvstate *s, drheap heap) {
  drrhtab *w = drobjnew<drrhtab>(s, heap, kTable);
  if (!w) return nullptr;
  w->batch = DRR_BATCH;
  return &w->hd.obj;
}

void drrhusr(drobj *o, const char *user) { tabof(o)->user = user; }

drobj *drrhinew(drsrvstate *s, drheap heap) {
  drrhmem *w = drobjnew<drrhmem>(s, heap, kMem);
  return w ? &w->hd.obj : nullptr;
}
