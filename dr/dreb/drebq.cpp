/* The base engine's query and highlight: the evaluation tree of the parsed
 * query walked in document order, its hits mapped to keys in ascending
 * batches of at most 1000 and handed to the result writer (the best MAX_DOC
 * kept in a heap, the FIRST_DOC window applied to positions), or, for a
 * whole result going into a result table of the server's own, gathered and
 * written with their keys by the database; or handed on by number; and the occurrences of the query's words in one document,
 * found through that document's in-memory index. */
#include <cstring>
#include <string>

#include "dr/dras/drrhlops.h"
#include "dr/dras/drrwrops.h"
#include "dr/dreb/dreb.h"
#include "dr/dreb/dreby.h"
#include "dr/drh/drh.h"
#include "dr/drr/drr.h"
#include "dr/dru/drue.h"
#include "dr/dry/dry.h"

namespace {

drebobj *eng(drobj *o) { return reinterpret_cast<drebobj *>(o); }
const drrwrops *wro(drobj *w) { return drops<drrwrops>(w); }

/* Before the writer is handed anything: the user's rights on its table,
 * when the command left them to be found held with the first write and
 * this write is not the one insert that asks for them itself; 0 / 1. */
int rightsfirst(drebqstate *q) {
  drsrvstate *st = q->st;
  if (!st || !st->qrights) return 0;
  int (*check)(drsrvstate *) = st->qrights;
  st->qrights = nullptr;
  if (check(st) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

/* ---- the MAX_DOC heap: a min-heap by score ---- */

void hswap(drebqstate *q, int32_t a, int32_t b) {
  char *k = q->hkeys[a];
  q->hkeys[a] = q->hkeys[b];
  q->hkeys[b] = k;
  uint8_t s = q->hscores[a];
  q->hscores[a] = q->hscores[b];
  q->hscores[b] = s;
}

/* Moves entry i down in a heap of size entries while a child scores lower
 * (the left child when both score the same). */
void hdown(drebqstate *q, int32_t i, int32_t size) {
  for (;;) {
    int32_t l = 2 * i + 1, r = l + 1;
    if (l >= size) return;
    int32_t c = r < size && q->hscores[r] < q->hscores[l] ? r : l;
    if (q->hscores[c] >= q->hscores[i]) return;
    hswap(q, c, i);
    i = c;
  }
}

/* Offers a key to the heap: kept while there is room, else only when it
 * scores above the lowest kept (a later key never displaces an equal one). */
void hoffer(drebqstate *q, char *key, uint8_t score) {
  if (q->hcount < q->maxdoc) {
    int32_t i = q->hcount++;
    q->hkeys[i] = key;
    q->hscores[i] = score;
    while (i > 0 && q->hscores[(i - 1) / 2] > q->hscores[i]) {
      hswap(q, i, (i - 1) / 2);
      i = (i - 1) / 2;
    }
  } else if (score > q->hscores[0]) {
    q->hkeys[0] = key;
    q->hscores[0] = score;
    hdown(q, 0, q->hcount);
  }
}

/* Sorts the heap in place into descending scores and hands the window's
 * positions to the writer in batches; the writer's 1 or 2, else 0. */
int hflush(drebqstate *q) {
  if (rightsfirst(q) != 0) return 1;
  for (int32_t size = q->hcount; size > 1; --size) {
    hswap(q, 0, size - 1);
    hdown(q, 0, size - 1);
  }
  uint32_t to = static_cast<uint32_t>(q->hcount - 1);
  if (q->last < to) to = q->last;
  for (uint32_t at = q->first; at <= to && at < static_cast<uint32_t>(q->hcount);) {
    uint32_t k = to - at + 1;
    if (k > static_cast<uint32_t>(q->bsize)) k = static_cast<uint32_t>(q->bsize);
    int rc = wro(q->writer)->putrows(q->writer, static_cast<int32_t>(k), q->hkeys + at, q->hscores + at);
    if (rc == 1 || rc == 2) return rc;
    at += k;
  }
  return 0;
}

/* Takes a hit of the walk into the batch when it counts (not the end, not
 * past the ceiling); whether the batch must go on now: it is full, or the
 * walk ends or reaches the ceiling (*last). */
bool take(drebqstate *q, uint32_t doc, uint32_t score, bool *last) {
  if (doc != 0 && doc <= q->ceiling) {
    q->ids[q->n] = static_cast<int32_t>(doc);
    q->scores[q->n++] = static_cast<uint8_t>(score);
  }
  *last = doc == 0 || doc >= q->ceiling;
  return q->n > 0 && (*last || q->n == q->bsize);
}

/* Maps the batch's ids to keys and hands them on: the window's positions
 * to the writer, or every key to the MAX_DOC heap. 0, or the 1 or 2 the
 * hit callback returns at once. */
int mapbatch(drebqstate *q) {
  if (rightsfirst(q) != 0) return 1;
  int32_t k = 0;
  q->mapped = 1;
  int rc = drops<drdidops>(q->docids)->keys(q->docids, q->n, q->ids, &k, q->keys, q->scores, q->view);
  q->n = 0;
  if (rc == 1) {
    druetrc();
    return 1;
  }
  if (rc == 2) q->end = 1;
  if (k > 0 && q->maxdoc == 0) {
    /* The keys are the query's hits in id order: only the window's
     * positions go on. */
    uint32_t p = q->pos;
    if (p > q->last) {
      q->end = 1;
    } else {
      uint32_t from = p > q->first ? p : q->first;
      uint64_t end = static_cast<uint64_t>(p) + static_cast<uint32_t>(k) - 1;
      uint32_t to = end < q->last ? static_cast<uint32_t>(end) : q->last;
      if (from <= to) {
        rc = wro(q->writer)->putrows(q->writer, static_cast<int32_t>(to - from + 1),
                                     q->keys + (from - p), q->scores + (from - p));
        if (rc == 1 || rc == 2) return rc;
      }
      q->pos = p + static_cast<uint32_t>(k);
    }
  } else {
    for (int32_t i = 0; i < k; ++i) hoffer(q, q->keys[i], q->scores[i]);
  }
  return 0;
}

/* A query's whole result, every hit without a window or MAX_DOC, written
 * into a result table of the server's: the hits are gathered and go with
 * their keys into the table by one statement of the database's (see
 * drebkinto), committed in the same round trip, where mapping them here
 * fetched every key and sent it back, 512 rows and a commit at a time.
 * Hits gathered for one statement at most, and the ids one may span: past
 * either the hits so far go, and the rest follow in further statements. */
constexpr int32_t kGatherMax = 1 << 20;
constexpr int64_t kGatherSpan = int64_t{1} << 22;

/* Whether the query's hits may be gathered: a result table of the
 * server's own takes them all, nothing mapped yet. */
bool gatherable(drebqstate *q) {
  drrcdirect d{};
  return q->st && !q->mapped && q->maxdoc == 0 && q->first == 0 && q->last == UINT32_MAX &&
         drrcinto(q->writer, &d);
}

/* Adds the batch to the gathered hits; 0, or 1 after 10900. */
int gadd(drebqstate *q) {
  if (q->gcount + q->n > q->gcap) {
    int32_t cap = q->gcap > 0 ? q->gcap : 4 * DREBQ_BATCH;
    while (cap < q->gcount + q->n) cap *= 2;
    drsrvstate *st = q->st;
    void *ids = q->gids ? drumrea(st, st->hpmgr, q->heap, q->gids, static_cast<size_t>(cap) * sizeof(int32_t),
                                  __FILE__, __LINE__)
                        : drumalc(st, st->hpmgr, q->heap, static_cast<size_t>(cap), sizeof(int32_t),
                                  __FILE__, __LINE__);
    if (!ids) return 1;
    q->gids = static_cast<int32_t *>(ids);
    void *sc = q->gscores ? drumrea(st, st->hpmgr, q->heap, q->gscores, static_cast<size_t>(cap),
                                    __FILE__, __LINE__)
                          : drumalc(st, st->hpmgr, q->heap, static_cast<size_t>(cap), 1, __FILE__, __LINE__);
    if (!sc) return 1;
    q->gscores = static_cast<uint8_t *>(sc);
    q->gcap = cap;
  }
  std::memcpy(q->gids + q->gcount, q->ids, static_cast<size_t>(q->n) * sizeof(int32_t));
  std::memcpy(q->gscores + q->gcount, q->scores, static_cast<size_t>(q->n));
  q->gcount += q->n;
  q->n = 0;
  return 0;
}

/* Writes n gathered hits (ids ascending) with their keys into the writer's
 * table by one statement; a doc-id manager that cannot has them mapped
 * batch by batch the usual way. 0, or 1 or 2 as mapbatch. */
int gwrite(drebqstate *q, int32_t n, const int32_t *ids, const uint8_t *scores) {
  drrcdirect d{};
  if (n > 0 && drrcinto(q->writer, &d)) {
    // The insert that clears the table asks for the rights itself; one
    // that does not is preceded by the question.
    if (!d.clear && rightsfirst(q) != 0) return 1;
    bool asks = d.clear && q->st && q->st->qrights;
    int rc = drebdinto(q->docids, n, ids, scores, q->view, &d);
    if (rc == 0 && asks) q->st->qrights = nullptr;
    if (rc >= 0) return drrcfilled(q->writer, &d, rc == 0) != 0 ? 1 : 0;
  }
  for (int32_t at = 0; at < n && !q->end;) {
    int32_t k = n - at < q->bsize ? n - at : q->bsize;
    if (ids + at != q->ids) {
      std::memmove(q->ids, ids + at, static_cast<size_t>(k) * sizeof(int32_t));
      std::memmove(q->scores, scores + at, static_cast<size_t>(k));
    }
    q->n = k;
    int rc = mapbatch(q);
    if (rc != 0) return rc;
    at += k;
  }
  return 0;
}

/* A query with no rows to write whose table is still to be cleared and
 * whose rights are still to be asked: the statement that asks for them
 * clears it, committed in the same round trip, where the question and the
 * truncate took one each. 0, or 1 after the writer's 10002. */
int emptyclear(drebqstate *q) {
  drsrvstate *st = q->st;
  drrcdirect d{};
  const char *vals[2] = {};
  if (!st || !st->qrights || !drrcinto(q->writer, &d) || !d.clear || drebkguard(st, d.table, vals) != 0)
    return 0;
  druocur c{};
  int rc = druoprp(st, &c, DRUO_WORK, DREBK_GUARD);
  if (rc == 0) rc = druobnd(st, &c, ":usr", const_cast<char *>(vals[0]),
                            static_cast<int32_t>(std::strlen(vals[0]) + 1), DRUO_STRING);
  if (rc == 0) rc = druobnd(st, &c, ":tab", const_cast<char *>(vals[1]),
                            static_cast<int32_t>(std::strlen(vals[1]) + 1), DRUO_STRING);
  if (rc == 0) {
    rc = druoexc(st, &c, nullptr);
    druocls(&c);
  }
  if (rc == 0) st->qrights = nullptr;
  return drrcfilled(q->writer, &d, rc == 0) != 0 ? 1 : 0;
}

}  // namespace

drebyctx drebqctx(drobj *o) {
  drebobj *e = eng(o);
  auto *x = reinterpret_cast<drebiobj *>(e->indexer);
  const drudcol *c = x->tab->cols;
  drebyctx ctx{};
  ctx.table = x->tab->name;
  ctx.wordtext = c[0].name;
  ctx.firstdoc = c[1].name;
  ctx.firstdoctype = c[1].extype;
  ctx.wordinfo = c[3].name;
  ctx.kind = x->kind;
  if (e->sqm) ctx.sqr = &reinterpret_cast<drebsobj *>(e->sqm)->leaf;
  return ctx;
}

int drebqinit(drebqstate *q, drobj *docids, drobj *writer, uint32_t ceiling, const char *view,
              int32_t maxdoc, int32_t firstdoc, int32_t lastdoc) {
  q->docids = docids;
  q->writer = writer;
  int b = wro(writer)->batchsize(writer);
  q->bsize = b < 1 ? 1 : b > DREBQ_BATCH ? DREBQ_BATCH : b;
  q->ceiling = ceiling;
  q->view = view;
  q->maxdoc = maxdoc > 0 ? maxdoc : 0;
  q->first = firstdoc > 0 ? static_cast<uint32_t>(firstdoc - 1) : 0;
  q->last = lastdoc > 0 ? static_cast<uint32_t>(lastdoc - 1) : UINT32_MAX;
  return 0;
}

int drebqhit(void *state, uint32_t doc, uint32_t score) {
  auto *q = static_cast<drebqstate *>(state);
  bool last = false;
  bool ready = take(q, doc, score, &last);
  if (ready && !q->gather && !q->mapped && gatherable(q)) q->gather = 1;
  if (q->gather) {
    int rc = 0;
    if (ready && last && q->gcount == 0) {
      // The whole result is this batch: written from where it is.
      rc = gwrite(q, q->n, q->ids, q->scores);
      q->n = 0;
    } else {
      if (ready) rc = gadd(q);
      if (rc == 0 && q->gcount > 0 &&
          (last || q->gcount >= kGatherMax ||
           int64_t{q->gids[q->gcount - 1]} - q->gids[0] >= kGatherSpan)) {
        rc = gwrite(q, q->gcount, q->gids, q->gscores);
        q->gcount = 0;
      }
    }
    if (rc == 1 || rc == 2) return rc;
    return last || q->end ? 2 : 0;
  }
  if (ready) {
    int rc = mapbatch(q);
    if (rc != 0) return rc;
  }
  if (q->maxdoc > 0 && q->hcount > 0 && (last || q->end)) {
    q->end = 1;
    int rc = hflush(q);
    q->hcount = 0;
    if (rc == 1 || rc == 2) return rc;
  }
  return last || q->end ? 2 : 0;
}

int drebqhitid(void *state, uint32_t doc, uint32_t score) {
  auto *q = static_cast<drebqstate *>(state);
  bool last = false;
  if (take(q, doc, score, &last)) {
    if (rightsfirst(q) != 0) return 1;
    int rc = wro(q->writer)->puthits(q->writer, q->n, reinterpret_cast<const uint32_t *>(q->ids), q->scores);
    q->n = 0;
    if (rc == 1 || rc == 2) return rc;
  }
  return last ? 2 : 0;
}

int drebhlhit(void *state, const dryocc *occ) {
  auto *h = static_cast<drebhstate *>(state);
  if (occ) {
    h->offs[h->n] = static_cast<int32_t>(occ->off) + 1;
    h->lens[h->n] = occ->ext;
    h->strs[h->n++] = occ->score;
    if (h->n < DREBQ_BATCH) return 0;
  }
  /* A full set, or the end: the end hands over what is held, even nothing. */
  int rc = drops<drrhlops>(h->writer)->add(h->writer, h->n, h->offs, h->lens, h->strs);
  h->n = 0;
  return rc;
}

int drebqry(drobj *o, drobj *qp, drobj *writer, drobj *, uint8_t bynum, uint32_t start,
            uint32_t ceiling, const char *view, int32_t maxdoc, int32_t firstdoc, int32_t lastdoc) {
  drebobj *e = eng(o);
  drsrvstate *st = e->st;
  drheap heap = st->cmdhp;
  if (drops<drdidops>(e->docids)->close(e->docids, 0) != 0) {
    druetrc();
    return 1;
  }
  drebyctx ctx = drebqctx(o);
  drytree *tree = nullptr;
  if (drymbuild(st, heap, qp, &tree, drebytnew, drebypnew, drebyenew, drebysnew, &ctx, DRY_DOCS, 0,
                nullptr) != 0) {
    drymfree(tree);
    druetrc();
    return 1;
  }
  auto *q = static_cast<drebqstate *>(drumalc(st, st->hpmgr, heap, 1, sizeof(drebqstate), __FILE__, __LINE__));
  int rc = q ? 0 : 1;
  if (rc == 0) {
    drebqinit(q, e->docids, writer, ceiling, view, bynum ? 0 : maxdoc, firstdoc, lastdoc);
    q->st = st;
    q->heap = heap;
  }
  if (rc == 0 && q->maxdoc > 0) {
    q->hkeys = static_cast<char **>(
        drumalc(st, st->hpmgr, heap, static_cast<size_t>(q->maxdoc), sizeof(char *), __FILE__, __LINE__));
    q->hscores = static_cast<uint8_t *>(
        drumalc(st, st->hpmgr, heap, static_cast<size_t>(q->maxdoc), 1, __FILE__, __LINE__));
    if (!q->hkeys || !q->hscores) rc = 1;
  }
  if (rc == 0 && bynum) {
    /* By number nothing is mapped: no MAX_DOC, no FIRST_DOC. */
    q->first = 0;
    q->last = UINT32_MAX;
  }
  if (rc == 0) rc = drymeval(tree, start, bynum ? drebqhitid : drebqhit, q);
  if (rc == 0 && q && (emptyclear(q) != 0 || rightsfirst(q) != 0)) rc = 1;
  if (rc == 0 && wro(writer)->finish(writer) != 0) rc = 1;
  if (drymfree(tree) != 0) rc = 1;
  if (q) {
    void *p = q->hkeys;
    if (p) drumfre(st, st->hpmgr, heap, &p);
    p = q->hscores;
    if (p) drumfre(st, st->hpmgr, heap, &p);
    p = q->gids;
    if (p) drumfre(st, st->hpmgr, heap, &p);
    p = q->gscores;
    if (p) drumfre(st, st->hpmgr, heap, &p);
    p = q;
    drumfre(st, st->hpmgr, heap, &p);
  }
  if (rc) druetrc();
  return rc;
}

int drebhlite(drobj *o, drobj *lexer, drobj *, drobj *qp, drobj *, const char *, drobj *writer,
              int32_t polid) {
  drebobj *e = eng(o);
  drsrvstate *st = e->st;
  drheap heap = st->cmdhp;
  drhiidx *idx = drhinew(st, polid);
  if (!idx) {
    druetrc();
    return 1;
  }
  drobj *ix = &idx->hd.obj;
  const drhiops *ops = drops<drhiops>(ix);
  drebyctx ctx = drebqctx(o);
  drytree *tree = nullptr;
  int rc = ops->build(ix, lexer);
  if (rc == 0 && drymbuild(st, heap, qp, &tree, drebytnew, drebypnew, drebyenew, drebysnew, &ctx,
                           DRY_OCCS, polid, idx) != 0)
    rc = 1;
  drebhstate *h = nullptr;
  if (rc == 0) {
    h = static_cast<drebhstate *>(drumalc(st, st->hpmgr, heap, 1, sizeof(drebhstate), __FILE__, __LINE__));
    if (!h) rc = 1;
  }
  if (rc == 0) {
    h->writer = writer;
    rc = drymoccur(tree, drebhlhit, h);
  }
  /* The tree's cursors belong to the index: the tree goes first. */
  if (drymfree(tree) != 0) rc = 1;
  if (ops->free(ix) != 0) rc = 1;
  if (h) {
    void *p = h;
    drumfre(st, st->hpmgr, heap, &p);
  }
  if (rc) druetrc();
  return rc;
}
