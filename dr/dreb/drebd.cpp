// The doc-id manager: forwards to the key map and the id-list store in a
// fixed order, and journals the blocks a run reserves so that undo can
// remove what the run wrote, newest block first.
#include <cstring>

#include "dr/dreb/dreb.h"
#include "dr/dru/drue.h"

namespace {

// Ties each document key to a numeric doc id by driving two owned objects, the key map and the
// id-list store, through one operation table. A block of ids passes through alloc, which journals
// it, and ins, which sends its key rows; drebdsync then waits for those rows. Release, drebdleave
// and drebdforget empty the journal without deleting key rows, while undo uses it to find the rows
// to delete. Deletion runs on a second path: retire unmaps keys and lists their ids as deleted,
// take and dead hand such ids to an optimisation, and delids clears them afterwards.
int drebdfree(drobj *o);
int drebdclose(drobj *o, int32_t unused);
int drebdtabs(drobj *o, int32_t action);
int drebdalloc(drobj *o, int32_t count, int32_t *first);
int drebdins(drobj *o, int32_t count, const char *const *keys, int32_t first);
int drebdrelease(drobj *o);
int drebdundo(drobj *o);
int drebdretire(drobj *o, int32_t count, const char *const *keys);
int drebddelids(drobj *o, int32_t count, const int32_t *ids);
int drebdkeys(drobj *o, int32_t count, const int32_t *ids, int32_t *found, char **keys,
              uint8_t *scores, const char *view);
int drebddead(drobj *o, int32_t max, int32_t *count, int32_t **list);
int drebdids(drobj *o, int32_t count, const char *const *keys, int32_t *found, int32_t *ids);
int drebdmaxid(drobj *o, int32_t *id);
int drebdtake(drobj *o);

// drebdnew copies this table into each manager. Designated initialisers must keep the declaration
// order of drdidops, whose slot numbers the header pins, so a new operation has to be added in the
// same place in both.
const drobjhd<drdidops> kTpl = {{0, 0, "Base engine doc id manager"},
                                {.free = drebdfree,
                                 .close = drebdclose,
                                 .tabs = drebdtabs,
                                 .alloc = drebdalloc,
                                 .ins = drebdins,
                                 .release = drebdrelease,
                                 .undo = drebdundo,
                                 .retire = drebdretire,
                                 .delids = drebddelids,
                                 .keys = drebdkeys,
                                 .dead = drebddead,
                                 .ids = drebdids,
                                 .maxid = drebdmaxid,
                                 .take = drebdtake}};

// The cast holds because hd is the first member of drebdmgr and callers are given the address of
// the obj inside it. The functions outside the namespace check the type before they use it.
drebdmgr *mgr(drobj *o) { return reinterpret_cast<drebdmgr *>(o); }
const drkeyops *km(drebdmgr *m) { return drops<drkeyops>(m->keymap); }
const drilsops *il(drebdmgr *m) { return drops<drilsops>(m->idlist); }

// Returns 1 so that a caller can report and fail in one statement; a and b carry the two values
// that explain the broken condition.
int internal(drsrvstate *st, int line, int32_t a = 0, int32_t b = 0) {
  dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, line, DRA_SB4, &a, DRA_SB4, &b,
            DRA_END);
  druetrc();
  return 1;
}

void *take(drebdmgr *m, size_t bytes) {
  return drumalz(m->st, m->st->hpmgr, m->heap, bytes, __FILE__, __LINE__);
}

// drumfre gets the address of this local copy, so the caller's own pointer keeps its old value and
// must not be used again.
void give(drebdmgr *m, void *p) {
  if (p) drumfre(m->st, m->st->hpmgr, m->heap, &p);
}

// Also works on a half-built manager: drebdnew calls it while keymap or idlist may still be null.
int drebdfree(drobj *o) {
  drebdmgr *m = mgr(o);
  int rc = 0;
  // The store goes even when the key map reports a failure.
  if (m->keymap && km(m)->free(m->keymap) != 0) rc = 1;
  if (m->idlist && il(m)->free(m->idlist) != 0) rc = 1;
  void *p = m;
  drumfre(m->st, m->st->hpmgr, m->heap, &p);
  if (rc) druetrc();
  return rc;
}

int drebdclose(drobj *o, int32_t) {
  drebdmgr *m = mgr(o);
  int rc = km(m)->close(m->keymap, 3) != 0;
  // Runs even when the key map failed to close, so one failure does not leave the other object's
  // statements open.
  if (il(m)->close(m->idlist, 3) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

int drebdtabs(drobj *o, int32_t action) {
  drebdmgr *m = mgr(o);
  if (km(m)->tabs(m->keymap, action) != 0 || il(m)->tabs(m->idlist, action) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebdalloc(drobj *o, int32_t count, int32_t *first) {
  drebdmgr *m = mgr(o);
  // A block the journal could not record could never be undone: refuse it
  // before it is reserved.
  if (m->jused >= DREBD_JOURNAL) return internal(m->st, __LINE__, m->jused, count);
  int rc = il(m)->alloc(m->idlist, count, first);
  if (rc != 0) {
    druetrc();
    return rc;
  }
  // Journaled only once the reservation succeeded, so undo meets no block that was never reserved.
  // A first block of 100 ids from 501 gives jfirst[0] = 501 and jcount[0] = 100.
  m->jfirst[m->jused] = *first;
  m->jcount[m->jused] = count;
  ++m->jused;
  return 0;
}

int drebdins(drobj *o, int32_t count, const char *const *keys, int32_t first) {
  drebdmgr *m = mgr(o);
  int rc = km(m)->put(m->keymap, count, keys, first);
  if (rc != 0) druetrc();
  return rc;
}

int drebdrelease(drobj *o) {
  drebdmgr *m = mgr(o);
  int rc = il(m)->release(m->idlist);
  // Emptied whatever release returned, so a later undo deletes no key rows of these blocks.
  m->jused = 0;
  if (rc != 0) druetrc();
  return rc;
}

int drebdundo(drobj *o) {
  drebdmgr *m = mgr(o);
  // Newest block first; a failure keeps that block and the older ones, so
  // that a later undo can finish the work.
  while (m->jused > 0) {
    int i = m->jused - 1;
    if (km(m)->delrange(m->keymap, m->jfirst[i], m->jcount[i]) != 0) {
      druetrc();
      return 1;
    }
    // Dropped only after its rows are gone. With three blocks and a failure on the middle one,
    // jused stays 2 and the next undo starts again at index 1.
    --m->jused;
  }
  // Reached only when every journaled block has lost its key rows, so no range is turned into
  // deleted ids while this run's keys still point into it. It also runs when the journal was empty
  // from the start.
  if (il(m)->retire(m->idlist) != 0) {
    druetrc();
    return 1;
  }
  m->jused = 0;
  return 0;
}

int drebdretire(drobj *o, int32_t count, const char *const *keys) {
  drebdmgr *m = mgr(o);
  if (count <= 0) return 0;
  auto *ids = static_cast<int32_t *>(take(m, sizeof(int32_t) * static_cast<size_t>(count)));
  if (!ids) {
    druetrc();
    return 1;
  }
  int32_t found = 0;
  // Keys without a document yield no id, so found may be less than count; the two steps below work
  // on found ids only.
  int rc = km(m)->ids(m->keymap, count, keys, &found, ids);
  if (rc == 0) rc = km(m)->delids(m->keymap, found, ids);
  if (rc == 0) rc = il(m)->putdel(m->idlist, found, ids);
  // One commit covers both the removed key rows and the new deleted ids, so neither becomes
  // durable without the other.
  if (rc == 0 && druocmt(m->st, &druorepq) != 0) rc = 1;  // a failed commit pushes nothing
  give(m, ids);
  if (rc != 0) druetrc();
  return rc;
}

int drebddelids(drobj *o, int32_t count, const int32_t *ids) {
  drebdmgr *m = mgr(o);
  // The purge is skipped when the key rows could not be deleted, so the taken lists are still
  // there for another attempt.
  if (km(m)->delids(m->keymap, count, ids) != 0 || il(m)->purge(m->idlist) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebdkeys(drobj *o, int32_t count, const int32_t *ids, int32_t *found, char **keys,
              uint8_t *scores, const char *view) {
  drebdmgr *m = mgr(o);
  auto *store = reinterpret_cast<drebpstore *>(m->idlist);
  int rc = km(m)->keys(m->keymap, store->lst, count, ids, found, keys, scores, view);
  // 2 only means the end of the data, so it is passed on without a trace.
  if (rc == 1) druetrc();
  return rc;
}

// The caller must set *list before the call, since its value selects the mode: an array to fill,
// or null to have one made. The second mode reads in pieces because max may be far above what
// exists: for a max of 524288 and few deleted ids, one piece of 80000 bytes is taken instead of 2
// MB at once.
int drebddead(drobj *o, int32_t max, int32_t *count, int32_t **list) {
  drebdmgr *m = mgr(o);
  *count = 0;
  if (*list) {
    int rc = il(m)->getdel(m->idlist, max, count, *list);
    if (rc == 1) druetrc();
    return rc;
  }
  if (max <= 0) return 0;  // nothing asked, nothing read
  // Rounds up, with one slot to spare on exact multiples: 524288 gives 27 slots, for 26 full
  // pieces and one of 4288, while 40000 gives 3 and uses 2.
  int32_t slots = max / DREBD_PIECE + 1;
  auto **pieces = static_cast<int32_t **>(take(m, sizeof(int32_t *) * static_cast<size_t>(slots)));
  if (!pieces) {
    druetrc();
    return 1;
  }
  std::memset(pieces, 0, sizeof(int32_t *) * static_cast<size_t>(slots));
  int32_t used = 0, total = 0, lastgot = 0;
  int rc = 0;
  while (total < max) {
    if (used == slots) {
      rc = internal(m->st, __LINE__, used, max);
      break;
    }
    int32_t n = max - total < DREBD_PIECE ? max - total : int32_t{DREBD_PIECE};
    pieces[used] = static_cast<int32_t *>(take(m, sizeof(int32_t) * static_cast<size_t>(n)));
    if (!pieces[used]) {
      rc = 1;
      break;
    }
    // Counted before the read, so the cleanup loop frees this piece even when getdel fails.
    ++used;
    int32_t got = 0;
    rc = il(m)->getdel(m->idlist, n, &got, pieces[used - 1]);
    if (rc == 1) break;
    total += got;
    lastgot = got;
    if (rc == 2) break;
    // A short piece is accepted only together with 2. The copy below relies on this, as it takes
    // every piece but the last to be full.
    if (got != n) {
      rc = internal(m->st, __LINE__, got, n);
      break;
    }
  }
  if (rc != 1 && total > 0) {
    auto *all = static_cast<int32_t *>(take(m, sizeof(int32_t) * static_cast<size_t>(total)));
    if (!all) {
      rc = 1;
    } else {
      int32_t at = 0;
      for (int32_t i = 0; i < used; ++i) {
        // With 45000 ids the pieces hold 20000, 20000 and 5000 and land at offsets 0, 20000 and
        // 40000. If the end shows only on an empty read, lastgot is 0 and that piece adds nothing.
        int32_t n = i + 1 < used ? int32_t{DREBD_PIECE} : lastgot;
        std::memcpy(all + at, pieces[i], sizeof(int32_t) * static_cast<size_t>(n));
        at += n;
      }
      *list = all;
    }
  }
  for (int32_t i = 0; i < used; ++i) give(m, pieces[i]);
  give(m, pieces);
  // On failure *count is still 0 and *list still null, so the caller has nothing to free.
  if (rc == 1) {
    druetrc();
    return 1;
  }
  *count = total;
  return rc;
}

int drebdids(drobj *o, int32_t count, const char *const *keys, int32_t *found, int32_t *ids) {
  drebdmgr *m = mgr(o);
  if (!keys || !found) {
    druetrc();
    return 1;
  }
  int rc = km(m)->ids(m->keymap, count, keys, found, ids);
  if (rc != 0) druetrc();
  return rc;
}

int drebdmaxid(drobj *o, int32_t *id) {
  drebdmgr *m = mgr(o);
  int rc = il(m)->maxid(m->idlist, id);
  if (rc != 0) druetrc();
  return rc;
}

int drebdtake(drobj *o) {
  drebdmgr *m = mgr(o);
  int rc = il(m)->take(m->idlist);
  if (rc != 0) druetrc();
  return rc;
}

}  // namespace

int drebdsync(drobj *o) {
  // drebdkeys is local to this source, so finding it in the keys slot proves that o was made by
  // drebdnew and that the cast in mgr is valid. drebdleave, drebdforget and drebdinto use the same
  // test.
  if (!o || drops<drdidops>(o)->keys != drebdkeys) return 0;
  if (drebksync(mgr(o)->keymap) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebdleave(drobj *o) {
  if (!o || drops<drdidops>(o)->keys != drebdkeys) return -1;
  drebdmgr *m = mgr(o);
  m->jused = 0;
  // What the run wrote since its last commit lies past its last durable
  // document, and a failed statement leaves nothing more to commit.
  druorbk(m->st, &druorepq);
  // Comes after the rollback, which could otherwise take back what this call writes along with the
  // failed work.
  if (drebpleave(m->idlist) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

void drebdforget(drobj *o) {
  if (!o || drops<drdidops>(o)->keys != drebdkeys) return;
  drebdmgr *m = mgr(o);
  m->jused = 0;
  // Unlike drebdleave, this does not go on to the id-list store.
  druorbk(m->st, &druorepq);
}

int drebdinto(drobj *o, int32_t n, const int32_t *ids, const uint8_t *scores, const char *view,
              const drrcdirect *d) {
  if (!o || drops<drdidops>(o)->keys != drebdkeys) return -1;
  drebdmgr *m = mgr(o);
  auto *store = reinterpret_cast<drebpstore *>(m->idlist);
  if (drebkinto(m->keymap, store->lst, n, ids, scores, view, d) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

drobj *drebdnew(drsrvstate *st, drheap heap, int32_t polid, drdplist *attrs) {
  auto *m = drobjnew<drebdmgr>(st, heap, kTpl);
  if (!m) return nullptr;
  m->polid = polid;
  m->attrs = attrs;
  m->keymap = drebknew(st, heap);
  // The key map must be bound before the store is made. If any of the three steps fails, idlist
  // stays null, so the single test below catches them all.
  if (m->keymap && drops<drkeyops>(m->keymap)->bnd(m->keymap, polid, attrs) == 0)
    m->idlist = drebpnew(st, heap, polid, attrs);
  if (!m->idlist) {
    drebdfree(&m->hd.obj);
    druetrc();
    return nullptr;
  }
  return &m->hd.obj;
}
