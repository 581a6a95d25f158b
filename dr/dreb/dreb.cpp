// The base engine: bind to the engine preference, the index's life cycle
// (begin, populate, end, drop, truncate) recorded in the index log, the
// settling of id ranges a killed run left before a resumed one, and the
// thin stored-query and LIKE slots (queries and highlighting are drebq's).
// Optimisation: lazy deletes and the compaction modes, in place or into
// the other token table of the pair.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dr/drd/drd.h"
#include "dr/dreb/dreb.h"
#include "dr/drq/drq.h"
#include "dr/dru/drue.h"

namespace {

drebobj *eng(drobj *o) { return reinterpret_cast<drebobj *>(o); }
const dridxops *ixo(drebobj *e) { return drops<dridxops>(e->indexer); }
const drdidops *dmo(drebobj *e) { return drops<drdidops>(e->docids); }
const drsqmops *sqo(drebobj *e) { return drops<drsqmops>(e->sqm); }


int drebbnd(drobj *o, int32_t polid, int32_t prefid, drobj *sl) {
  drebobj *e = eng(o);
  drsrvstate *st = e->st;
  e->polid = polid;
  e->prefid = prefid;
  e->mode = DREB_MODE;
  e->memlimit = DREB_MEMORY;
  e->deadlimit = DREB_DEADLIMIT;
  if (drdpopn(st, prefid, &e->attrs) != 0) {
    druetrc();
    return 1;
  }
  drdmattr *a = nullptr;
  int rc;
  while ((rc = drdpnxt(e->attrs, &a)) == 0) {
    if (a->ordinal == 1) e->mode = drdpnum(a);
    else if (a->ordinal == 2) e->memlimit = static_cast<uint32_t>(drdpnum(a));
    else if (a->ordinal == -2) e->deadlimit = drdpnum(a);
  }
  if (rc != 2) {
    druetrc();
    return 1;
  }
  e->docids = drebdnew(st, e->heap, polid, e->attrs);
  if (!e->docids) {
    druetrc();
    return 1;
  }
  int32_t nstop = sl ? drops<drstops>(sl)->count(sl) : 0;
  if (ixo(e)->bnd(e->indexer, polid, prefid, e->attrs, e->mode, nstop) != 0 ||
      sqo(e)->bnd(e->sqm, polid, e->attrs) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebrun(drebobj *e, const char *sql, int32_t *a, int32_t *b, const char *text,
            char *out = nullptr, int32_t outsize = 0);

// A column of the one row a statement answers: a text of size bytes at
// buf, or a 4-byte integer when size is 0; null tells whether it was null
// (or there was no row). At most eight.
struct drebcol {
  void *buf;
  int32_t size;
  bool null;
};
int drebrow(drebobj *e, const char *sql, int32_t *a, int32_t *b, const char *text, drebcol *cols,
            int ncols);

drudlog logrec(drebobj *e, char oper, char stage, int32_t runseq, int32_t srvid) {
  return drudlog{e->polid, oper, stage, runseq, srvid, 0, nullptr, 0};
}

// Holds the policy's changed rows and takes back the batches servers have
// in service, each committed: the take-back waits for the servers that are
// writing a batch, and after it none writes one until the hold is let go.
// So no batch handed out before finds the tables a begin then makes, or
// writes into those a drop removes. 0 / 1.
int drebhold(drebobj *e) {
  drsrvstate *st = e->st;
  if (drqhold(st, e->polid, 1) != 0 || druocmt(st) != 0 || drqtake(st, e->polid) != 0 ||
      druocmt(st) != 0) {
    druorbk(st, &druorepq);
    druetrc();
    return 1;
  }
  return 0;
}

// Begins the index once the run's lock is held.
int drebbegin(drebobj *e, int32_t srvcnt, int32_t runseq, char oper, drudlog &log) {
  drsrvstate *st = e->st;
  // A begin sent again after one that got through finds the index made:
  // it says so and leaves the index alone. After one that failed, or once
  // the index was dropped, the index log may still hold a begin row of the
  // run, with whatever letter it was sent: it goes, so that the new try
  // starts afresh.
  char found[8];
  int32_t pol = e->polid, run = runseq;
  const char *toktab = reinterpret_cast<drebiobj *>(e->indexer)->tab->name;
  if (drebrun(e, "select case when to_regclass(:t) is null then '' else 'y' end", nullptr,
              nullptr, toktab, found, sizeof found) != 0)
    return 1;
  if (found[0]) {
    dracnerr(st, DRFAC_DRG, 10539, 2, DRA_INT, static_cast<int>(e->polid), DRA_STR, toktab, 0);
    druetrc();
    return 1;
  }
  // A run sequence names one run: one whose populate or end ran (the
  // index was dropped since) cannot make the index again, for its steps
  // would be refused as run already.
  char ran[16];
  if (drebrun(e,
              "select case when bool_or(txil_oper_stage = 'T') then 'end' else 'populate' end"
              " from public.dr$text_index_log where txil_pol_id = :a and txil_run_seq = :b"
              " and txil_oper_stage in ('P', 'T') and txil_operation <> 'D'"
              " and txil_end_time is not null having count(*) > 0",
              &pol, &run, nullptr, ran, sizeof ran) != 0)
    return 1;
  if (ran[0]) {
    dracnerr(st, DRFAC_DRG, 10556, 2, DRA_INT, static_cast<int>(pol), DRA_INT,
             static_cast<int>(run), DRA_STR, ran, 0);
    druetrc();
    return 1;
  }
  // From here on the policy's changed rows wait for the run's end, and a
  // batch a server has in service is taken back: written into the tables
  // made below, it would be indexed again by the populate.
  if (drebhold(e) != 0) {
    druetrc();
    return 1;
  }
  // No index stands, so the begin rows that ended belong to indexes that
  // are gone: they go, whatever letter this begin was sent with, so that
  // an ended begin row always names the run of the index that stands, and
  // an index standing without one was begun unlogged (N). A begin row of
  // this run that did not end goes too, so that a new try starts afresh.
  if (drebrun(e, "delete from public.DR$TEXT_INDEX_LOG where txil_pol_id = :a"
                 " and txil_oper_stage = 'I' and txil_server_id = 0"
                 " and (txil_run_seq = :b or txil_end_time is not null)",
              &pol, &run, nullptr) != 0 ||
      druocmt(st) != 0) {
    druetrc();
    return 1;
  }
  if (drudlogins(st, e->heap, &log) != 0) {
    druetrc();
    return 1;
  }
  if (dmo(e)->tabs(e->docids, 0) != 0) {
    druetrc();
    return 1;
  }
  bool tok = false, sqr = false;
  int rc = 0;
  // Several servers filling one table: the storage clause says so when the
  // preference gives none.
  drudtab *t = reinterpret_cast<drebiobj *>(e->indexer)->tab;
  char freelists[32];
  bool own = srvcnt > 1 && !t->storage;
  if (own) {
    std::snprintf(freelists, sizeof freelists, " freelists %d ", srvcnt);
    t->storage = freelists;
  }
  if (ixo(e)->crt(e->indexer) != 0) rc = 1;
  else tok = true;
  if (own) t->storage = nullptr;
  if (rc == 0 && sqo(e)->crt(e->sqm) != 0) rc = 1;
  else if (rc == 0) sqr = true;
  // The run's server count, beside its begin row, for its end to tell the
  // populates it lacks; and the set the index is built in, whose servers
  // alone read its text as this one does when its lexer names no CHARSET
  // (see draserm.text_set). Both go in with the begin's end time.
  char cnt[16];
  std::snprintf(cnt, sizeof cnt, "%d", static_cast<int>(srvcnt));
  if (rc == 0 &&
      (drebrun(e, "update public.dr$text_index_log set txil_server_count = cast(:t as integer)"
                  " where txil_pol_id = :a and txil_run_seq = :b and txil_oper_stage = 'I'"
                  " and txil_server_id = 0",
               &pol, &run, cnt) != 0 ||
       drebrun(e, "insert into public.dr$text_index (txi_pol_id, txi_charset)"
                  " values (:a, pg_catalog.pg_client_encoding()) on conflict (txi_pol_id)"
                  " do update set txi_charset = excluded.txi_charset",
               &pol, nullptr, nullptr) != 0))
    rc = 1;
  if (rc == 0) {
    log.kind = 'E';
    if (drudlogupd(st, e->heap, &log) != 0) rc = 1;
  }
  if (rc != 0) {
    // What was made goes again, so that a failed begin leaves no tables.
    dmo(e)->tabs(e->docids, 2);
    if (tok) ixo(e)->drop(e->indexer);
    if (sqr) sqo(e)->drop(e->sqm);
    druetrc();
    return 1;
  }
  return 0;
}

// Lets go of the lock of a step's run once the step ended as rc says; a
// failed release fails the step. The result.
int drebdone(drebobj *e, const drudlog &log, int rc) {
  if (drudlogfree(e->st, e->heap, &log) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

// A begin sent again while the first runs is refused before it looks at
// anything: the first may be making the index this one would find made.
int drebbegx(drobj *o, int32_t srvcnt, int32_t runseq, char oper) {
  drebobj *e = eng(o);
  drudlog log = logrec(e, oper, DRUD_BEGIN, runseq, 0);
  if (drudloglock(e->st, e->heap, &log) != 0) {
    druetrc();
    return 1;
  }
  return drebdone(e, log, drebbegin(e, srvcnt, runseq, oper, log));
}

// Runs one statement with up to two integer binds and an optional text
// bind on a cursor of its own; with out, fetches one text into it ("" for
// no row or null). 0 / 1.
int drebrun(drebobj *e, const char *sql, int32_t *a, int32_t *b, const char *text, char *out,
            int32_t outsize) {
  drebcol col{out, outsize, false};
  int rc = drebrow(e, sql, a, b, text, out ? &col : nullptr, out ? 1 : 0);
  if (out && col.null) out[0] = '\0';
  return rc;
}

// drebrun with the columns of the row it fetches, each by its place; with
// none, the statement is only run. 0 / 1.
int drebrow(drebobj *e, const char *sql, int32_t *a, int32_t *b, const char *text, drebcol *cols,
            int ncols) {
  drsrvstate *st = e->st;
  druocur *cur = nullptr;
  int16_t ind[8] = {};
  if (ncols > 8) ncols = 8;
  int rc = druoprs(st, e->heap, sql, &cur);
  if (rc == 0 && a) rc = druobnd(st, cur, ":a", a, 4, DRUO_INTEGER);
  if (rc == 0 && b) rc = druobnd(st, cur, ":b", b, 4, DRUO_INTEGER);
  if (rc == 0 && text)
    rc = druobnd(st, cur, ":t", const_cast<char *>(text), static_cast<int32_t>(std::strlen(text) + 1),
                 DRUO_STRING);
  for (int i = 0; rc == 0 && i < ncols; ++i) {
    drebcol &c = cols[i];
    if (c.size > 0) static_cast<char *>(c.buf)[0] = '\0';
    rc = c.size > 0 ? druodef(st, cur, i + 1, c.buf, c.size, DRUO_STRING, &ind[i])
                    : druodef(st, cur, i + 1, c.buf, 4, DRUO_INTEGER, &ind[i]);
  }
  bool row = false;
  if (rc == 0 && ncols > 0) {
    rc = druoexf(st, cur, 1);
    row = rc == 0;
    if (rc == DRUO_NODATA) rc = 0;
  } else if (rc == 0) {
    rc = druoexe(st, cur);
  }
  for (int i = 0; i < ncols; ++i) cols[i].null = !row || ind[i] == -1;
  if (cur) druofre(st, e->heap, &cur);
  if (rc != 0) druetrc();
  return rc != 0;
}

// Before a resumed run, or one that takes over the row of a run that died:
// the id ranges that servers no longer running left reserved, and those a
// run its server stopped left to no server, are settled.
// The interrupted run's log holds the key of the last document a full flush
// made durable; ids above that document's lose their key rows and their
// token rows and become deleted ids, the ids up to it stay as they are.
// With no such key, every id of those ranges goes so: the run starts again
// from its first row. A token row holds the postings of one flush, and a
// flush after the last full one holds only ids past its last document (a
// full flush empties every list): the rows whose first id lies past it were
// written by the dead run after that flush (lists flushed early for their
// size, committed on their own), and would stay as postings of ids without
// a key beside the ones the run taken up writes again.
int drebsettle(drebobj *e, int32_t runseq) {
  drsrvstate *st = e->st;
  auto *dm = reinterpret_cast<drebdmgr *>(e->docids);
  const char *lst = reinterpret_cast<drebpstore *>(dm->idlist)->lst;
  const char *ktb = reinterpret_cast<drebkmap *>(dm->keymap)->ktb;
  const char *tok = reinterpret_cast<drebiobj *>(e->indexer)->tab->name;
  char key[DREUP_KEYSIZE] = "", last[24] = "";
  int32_t pol = e->polid, rseq = runseq;
  int rc = drebrun(e,
                   "select max(txil_last_doc) from public.dr$text_index_log where txil_pol_id = :a"
                   " and txil_run_seq = :b and txil_operation in ('C', 'R')"
                   " and txil_oper_stage = 'P' and txil_curr_run is null"
                   " having count(*) = 1 and count(txil_end_time) = 0",
                   &pol, &rseq, nullptr, key, sizeof key);
  char sql[1024];
  if (rc == 0 && key[0]) {
    std::snprintf(sql, sizeof sql, "select docid from %s where textkey = :t", ktb);
    rc = drebrun(e, sql, nullptr, nullptr, key, last, sizeof last);
  }
  // A last document without its key row: the ids up to it are not what
  // the log says they are, and resuming after it would skip documents the
  // index lacks. Only a run started again can mend that.
  if (rc == 0 && key[0] && !last[0]) {
    dracnerr(st, DRFAC_DRG, 10544, 2, DRA_INT, static_cast<int>(pol), DRA_INT,
             static_cast<int>(rseq), DRA_STR, key, 0);
    druetrc();
    return 1;
  }
  int32_t lastid = last[0] ? std::atoi(last) : 0;
  // The stale reserved rows, and of each the part after the last id.
  constexpr char kStale[] = "l.ltype = 'R' and not draserm.alive(l.sid::integer)";
  constexpr char kFrom[] = "greatest(l.data::bigint, :a::bigint + 1)";
  // The key rows of those ids, then the token rows that start with one.
  const struct {
    const char *table, *id;
  } gone[] = {{ktb, "docid"}, {tok, "first_doc"}};
  for (const auto &g : gone) {
    if (rc != 0) break;
    std::snprintf(sql, sizeof sql,
                  "delete from %s x using %s l where %s and x.%s between %s"
                  " and l.data::bigint + l.idcount - 1",
                  g.table, lst, kStale, g.id, kFrom);
    rc = drebrun(e, sql, &lastid, nullptr, nullptr);
  }
  if (rc == 0) {
    std::snprintf(sql, sizeof sql,
                  "insert into %s (sid, ltype, contiguous, idcount, data)"
                  " select null, 'D', 1, l.data::bigint + l.idcount - %s, (%s)::text"
                  " from %s l where %s and l.data::bigint + l.idcount - 1 > :a",
                  lst, kFrom, kFrom, lst, kStale);
    rc = drebrun(e, sql, &lastid, nullptr, nullptr);
  }
  if (rc == 0) {
    std::snprintf(sql, sizeof sql, "delete from %s l where %s", lst, kStale);
    rc = drebrun(e, sql, nullptr, nullptr, nullptr);
  }
  if (rc == 0 && druocmt(st) != 0) rc = 1;
  if (rc != 0) {
    druorbk(st, &druorepq);
    druetrc();
    return 1;
  }
  return 0;
}

// Whether a populate or an end with the run sequence belongs to the index
// that stands: begun with that run sequence, or begun unlogged (N), which
// leaves no begin row, and then the run is whichever the populate and end
// carry. A begin clears the ended begin rows of indexes that are gone, so
// an ended row names the run of the index that stands. Otherwise the
// refusal names what works next: the run the index was begun with, or a
// drop when that run ended; with no index, a begin with this run
// sequence, or with a new one when this one was used already. srvno is a
// populate's server number (-1 for an end): a populate of a run whose end
// ran is refused too. 0, or 1 after pushing.
int drebrunof(drebobj *e, int32_t runseq, int32_t srvno) {
  int32_t pol = e->polid, rseq = runseq;
  const char *toktab = reinterpret_cast<drebiobj *>(e->indexer)->tab->name;
  // Whether the index stands, and whether the run is its own; the step
  // that used the run sequence (with no index); the run sequence of the
  // last begin that ended, and whether that run's end ran.
  int32_t standing = 0, belongs = 0, begun = 0, built = 0;
  char used[16];
  drebcol cols[] = {{&standing, 0, false}, {&belongs, 0, false}, {used, sizeof used, false},
                    {&begun, 0, false}, {&built, 0, false}};
  if (drebrow(e,
              "with b as (select txil_run_seq as run, txil_end_time as ended from public.dr$text_index_log"
              "  where txil_pol_id = :a and txil_oper_stage = 'I' and txil_server_id = 0"
              "  and txil_end_time is not null),"
              " ran as (select txil_run_seq as run, txil_oper_stage as stage from public.dr$text_index_log"
              "  where txil_pol_id = :a and txil_oper_stage in ('P', 'T') and txil_operation <> 'D'"
              "  and txil_end_time is not null),"
              " last as (select b.run from b order by b.ended desc, b.run desc limit 1)"
              " select (to_regclass(:t) is not null)::int as standing,"
              "  (not exists (select 1 from b) or exists (select 1 from b where run = :b))::int as belongs,"
              "  (select case when bool_or(stage = 'T') then 'end' else 'populate' end from ran"
              "   where run = :b having count(*) > 0) as used,"
              "  (select run from last) as begun,"
              "  exists (select 1 from ran where ran.run = (select run from last) and ran.stage = 'T')::int"
              "   as built",
              &pol, &rseq, toktab, cols, 5) != 0) {
    druetrc();
    return 1;
  }
  // A populate of the run whose end ran would add its rows to an index
  // its end called whole: refused, as a populate of a built index is. (One
  // of a server number that ran is refused as run already, below.)
  bool ended = srvno >= 0 && standing && belongs && !cols[2].null && std::strcmp(used, "end") == 0;
  if (ended) {
    char num[16], ran[8];
    std::snprintf(num, sizeof num, "%d", static_cast<int>(srvno));
    if (drebrun(e,
                "select 'y' from public.dr$text_index_log where txil_pol_id = :a and txil_run_seq = :b"
                " and txil_oper_stage = 'P' and txil_operation in ('C', 'R')"
                " and txil_server_id = cast(:t as integer)",
                &pol, &rseq, num, ran, sizeof ran) != 0) {
      druetrc();
      return 1;
    }
    ended = !ran[0];
  }
  if (standing && belongs && !ended) return 0;
  if (ended) begun = rseq, built = 1;
  int p = static_cast<int>(pol), r = static_cast<int>(rseq), was = static_cast<int>(begun);
  if (!standing && cols[2].null)
    dracnerr(e->st, DRFAC_DRG, 10555, 2, DRA_INT, p, DRA_INT, r, 0);
  else if (!standing)
    dracnerr(e->st, DRFAC_DRG, 10556, 2, DRA_INT, p, DRA_INT, r, DRA_STR, used, 0);
  else
    dracnerr(e->st, DRFAC_DRG, built ? 10547 : 10546, 2, DRA_INT, p, DRA_INT, r, DRA_INT, was, 0);
  druetrc();
  return 1;
}

// Takes the run's lock and inserts the populate's log row; a resumed run
// goes on with the interrupted run's row when it is there and not ended. *settle says
// whether ids a dead run left are to be settled before the run: for a
// resumed run, and for a run that takes over the row of a run that died
// (a row without an end time whose lock was free). 0 / 1.
int drebpoplog(drebobj *e, const drudlog *log, bool resume, bool *settle) {
  *settle = resume;
  // Unlogged, a populate sent with the letter of the changed-rows batch
  // (which is no populate of a server's share: it has no server id) still
  // runs only while the step has not ended under another letter.
  if (log->oper == 'N') {
    if (log->srvid != 0 && drudlogran(e->st, e->heap, log) != 0) {
      druetrc();
      return 1;
    }
    return 0;
  }
  if (drudloglock(e->st, e->heap, log) != 0) {
    druetrc();
    return 1;
  }
  char found[8] = "";
  int32_t pol = e->polid, rseq = log->runseq;
  char sql[512];
  std::snprintf(sql, sizeof sql,
                "select case when txil_end_time is null then 'u' else 'e' end from public.dr$text_index_log"
                " where txil_pol_id = :a and txil_run_seq = :b and txil_operation = 'C'"
                " and txil_oper_stage = 'P' and txil_server_id = %d",
                static_cast<int>(log->srvid));
  if (drebrun(e, sql, &pol, &rseq, nullptr, found, sizeof found) != 0) {
    druetrc();
    return 1;
  }
  // A resume takes up a run that did not end; one that ended ran already,
  // which the insert says.
  if (resume && found[0] == 'u') return 0;
  if (found[0] == 'u') *settle = true;
  if (drudlogins(e->st, e->heap, log) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

// Populates once the run's lock is held.
int drebpopulate(drebobj *e, drobj *lex, drobj *wl, drobj *sl, int32_t runseq, int32_t srvid,
                 char qual, drudlog &log) {
  drsrvstate *st = e->st;
  char oper = log.oper;
  bool settle = false;
  // A populate fills the index its run's begin made: with no begin of the
  // run that ended (refused, say, because another run's index is there) it
  // would write into an index it does not belong to.
  if ((qual != 'M' && drebrunof(e, runseq, srvid) != 0) ||
      drebpoplog(e, &log, qual != 'C' && qual != 'M', &settle) != 0 ||
      (settle && drebsettle(e, runseq) != 0)) {
    druetrc();
    return 1;
  }
  if (dreupnew(st, e->heap, sl, e->mode, e->memlimit, &e->run) != 0) {
    druetrc();
    return 1;
  }
  e->run->polid = e->polid;
  e->run->runseq = runseq;
  e->run->srvid = srvid;
  e->run->qual = qual;
  e->run->oper = oper;
  auto *x = reinterpret_cast<drebiobj *>(e->indexer);
  if (x->curstate == DREBI_PARSED) x->curstate = DREBI_OPEN;
  int rc = dreupindex(e->run, e->indexer, lex, wl, e->docids, sl);
  if (x->curstate == DREBI_PARSED) x->curstate = DREBI_OPEN;
  dreupfree(e->run);
  e->run = nullptr;
  if (rc != 2) {
    druetrc();
    return 1;
  }
  if (oper == 'C') {
    log.kind = 'E';
    if (drudlogupd(st, e->heap, &log) != 0) {
      druetrc();
      return 1;
    }
  }
  return 0;
}

int drebpopx(drobj *o, drobj *lex, drobj *wl, drobj *sl, int32_t runseq, int32_t srvid,
             char qual) {
  drebobj *e = eng(o);
  drudlog log = logrec(e, dreupoper(qual), DRUD_POPULATE, runseq, srvid);
  return drebdone(e, log, drebpopulate(e, lex, wl, sl, runseq, srvid, qual, log));
}

// Runs a stage between its index-log row and the row's end time: steps
// gives the stage's result; 0 / 1.
template <class Steps>
int logged(drebobj *e, drudlog log, Steps steps) {
  int rc = drudlogins(e->st, e->heap, &log) != 0 || steps() != 0;
  if (rc == 0) {
    log.kind = 'E';
    rc = drudlogupd(e->st, e->heap, &log) != 0;
  }
  return drebdone(e, log, rc);
}

// An index whose run lacks a populate that ran to its end lacks documents:
// its end is refused, with what to send. A run begun for several servers
// lacks one while any server number of its count has no populate; a run
// begun by an earlier install, whose count is not known, while none ran.
// 0, or 1 after pushing.
int drebended(drebobj *e, int32_t runseq) {
  int32_t pol = e->polid, rseq = runseq;
  // How many populates the run has, the first server whose populate did
  // not end (null when every one did), the run's server count (null when
  // not known) and the server numbers of that count with no populate, as
  // the refusal names them (null when none lacks one).
  int32_t populates = 0, open = 0, count = 0;
  char missing[256];
  drebcol cols[] = {{&populates, 0, false}, {&open, 0, false}, {&count, 0, false},
                    {missing, sizeof missing, false}};
  if (drebrow(e,
              "with p as (select txil_server_id as srv, txil_end_time as ended"
              "  from public.dr$text_index_log where txil_pol_id = :a and txil_run_seq = :b"
              "  and txil_operation in ('C', 'R') and txil_oper_stage = 'P'),"
              " b as (select max(txil_server_count) as n from public.dr$text_index_log"
              "  where txil_pol_id = :a and txil_run_seq = :b and txil_oper_stage = 'I'"
              "  and txil_server_id = 0),"
              " m as (select k from b, generate_series(1, b.n) k"
              "  where not exists (select 1 from p where p.srv = k))"
              " select (select count(*) from p)::int as populates,"
              "  (select min(srv) from p where ended is null) as open,"
              "  (select n from b) as count,"
              "  (select case when count(*) = 1 then 'server ' || min(k)"
              "   else 'servers ' || pg_catalog.left(string_agg(k::text, ', ' order by k), 200)"
              "   end from m having count(*) > 0) as missing",
              &pol, &rseq, nullptr, cols, 4) != 0) {
    druetrc();
    return 1;
  }
  if (populates > 0 && cols[1].null && cols[3].null) return 0;
  if (populates > 0 && !cols[1].null)
    dracnerr(e->st, DRFAC_DRG, 10543, 2, DRA_INT, static_cast<int>(pol), DRA_INT,
             static_cast<int>(rseq), DRA_INT, static_cast<int>(open), 0);
  else if (populates > 0)
    dracnerr(e->st, DRFAC_DRG, 10548, 2, DRA_INT, static_cast<int>(pol), DRA_INT,
             static_cast<int>(rseq), DRA_INT, static_cast<int>(count), DRA_STR, missing, 0);
  else
    dracnerr(e->st, DRFAC_DRG, 10545, 2, DRA_INT, static_cast<int>(pol), DRA_INT,
             static_cast<int>(rseq), 0);
  druetrc();
  return 1;
}

int drebendx(drobj *o, int32_t runseq, char oper) {
  drebobj *e = eng(o);
  drudlog log = logrec(e, oper, DRUD_END, runseq, 0);
  if (oper != 'N' && (drebrunof(e, runseq, -1) != 0 || drebended(e, runseq) != 0)) {
    druetrc();
    return 1;
  }
  // An end that writes no row is still refused once the run's end ran.
  if (oper == 'N' && drudlogran(e->st, e->heap, &log) != 0) {
    druetrc();
    return 1;
  }
  // The changed rows held while the run was open are let go once the
  // whole end is done, the word list's table included (the command's
  // handler lets them go), to be re-indexed over what the populate read.
  // An end that fails keeps them held for the next end that succeeds, and
  // says so.
  int rc = logged(e, log, [e] { return dmo(e)->tabs(e->docids, 1) != 0 || ixo(e)->cridx(e->indexer) != 0; });
  if (rc != 0 && !druefind(e->st, 10542) && !druefind(e->st, 10541))
    dracnerr(e->st, DRFAC_DRG, 10558, 2, DRA_INT, static_cast<int>(e->polid), DRA_INT,
             static_cast<int>(runseq), 0);
  return rc;
}

int drebdrpx(drobj *o, int32_t runseq) {
  drebobj *e = eng(o);
  // The policy's changed rows are held first, and a batch a server has in
  // service taken back, so that none is written into the tables as they
  // go or into those of the next begin: they wait for the end of the run
  // that builds the index again.
  // With the index goes the set it was built in: the next one is built in
  // the set its policy reads then.
  int32_t pol = e->polid;
  return logged(e, logrec(e, DRUD_DROP, DRUD_POPULATE, runseq, 0), [e, &pol] {
    return drebhold(e) != 0 || dmo(e)->tabs(e->docids, 2) != 0 || ixo(e)->drop(e->indexer) != 0 ||
           sqo(e)->drop(e->sqm) != 0 ||
           drebrun(e, "update public.dr$text_index set txi_charset = null where txi_pol_id = :a",
                   &pol, nullptr, nullptr) != 0;
  });
}

int drebtrnx(drobj *o) {
  drebobj *e = eng(o);
  if (dmo(e)->tabs(e->docids, 3) != 0 || ixo(e)->trunc(e->indexer) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

// Modes 3 and 4 write every row into the other token table of the pair:
// begin-optimise creates it, the run fills it, end-optimise indexes it (the
// database side then switches the policy's suffix and drops the old one).
// Each step may run in a server of its own, so each describes the table.
bool twotable(int32_t mode) { return mode == 3 || mode == 4; }
// Modes that leave out the postings of dead documents.
bool lazy(int32_t mode) { return mode == 1 || mode == 4 || mode == 5; }

// A lazy mode first takes the deleted ids there are: every server of the
// run reads these, and the end purges only these.
int drebbnox(drobj *o, int32_t mode, int32_t) {
  drebobj *e = eng(o);
  if (lazy(mode) && dmo(e)->take(e->docids) != 0) {
    druetrc();
    return 1;
  }
  if (!twotable(mode)) return 0;
  int rc = drebialt(e->indexer, 1, 1);
  if (drebialt(e->indexer, 0, 0) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

int dreboptx(drobj *o, int32_t mode, int32_t srvcnt, int32_t srvno, int32_t thold) {
  drebobj *e = eng(o);
  drsrvstate *st = e->st;
  int32_t n = 0;
  int32_t *dead = nullptr;
  if (lazy(mode)) {
    int rc = dmo(e)->dead(e->docids, e->deadlimit, &n, &dead);
    if (rc == 1) {
      druetrc();
      return 1;
    }
    if (n >= e->deadlimit) {
      if (dead) {
        void *p = dead;
        drumfre(st, st->hpmgr, e->heap, &p);
      }
      dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_SB4, &n, DRA_END);
      druetrc();
      return 1;
    }
    std::sort(reinterpret_cast<uint32_t *>(dead), reinterpret_cast<uint32_t *>(dead) + n);
  }
  // Two steps of one part at once (sent by hand to two servers) would
  // both write its rows: into the other table twice over, or in place over
  // each other's merges. A step holds its part, by policy, part and number
  // of parts, until it ends; another is refused at once. It holds it as
  // the server's transport backend, a row of the servers' table of runs
  // as an index step holds its run: only a live server holds a part (one
  // that dies lets it go), and no other session can hold one, nor keep a
  // step waiting, whatever it sees of the servers' locks.
  int32_t pol = static_cast<int32_t>(e->polid), part = srvno, parts = srvcnt, got = 0;
  drudlog hold = logrec(e, DRUD_OPTPART, DRUD_OPTPART, parts, part);
  int rc = drudruntake(st, e->heap, &hold, &got);
  bool held = rc == 0 && got != 0;
  if (rc == 0 && !held) {
    dracnerr(st, DRFAC_DRG, 10585, 2, DRA_INT, static_cast<int>(pol), DRA_INT, static_cast<int>(part),
             DRA_INT, static_cast<int>(parts), 0);
    rc = 1;
  }
  if (rc == 0 && twotable(mode) && drebialt(e->indexer, 1, 0) != 0) rc = 1;
  if (rc == 0 && (mode != 1 || n > 0))
    rc = ixo(e)->opt(e->indexer, e->lm, srvcnt, srvno, n > 0 ? dead : nullptr, n, mode, thold);
  if (twotable(mode) && drebialt(e->indexer, 0, 0) != 0) rc = 1;
  // (on the transport, which a step that failed inside its transaction
  // leaves as it was)
  if (held && drudlogfree(st, e->heap, &hold) != 0) rc = 1;
  if (dead) {
    void *p = dead;
    if (drumfre(st, st->hpmgr, e->heap, &p) != 0) rc = 1;
  }
  if (rc) druetrc();
  return rc;
}

int drebenox(drobj *o, int32_t mode) {
  drebobj *e = eng(o);
  int rc = 0;
  if (twotable(mode)) {
    rc = drebialt(e->indexer, 1, 0) != 0 || ixo(e)->cridx(e->indexer) != 0;
    if (drebialt(e->indexer, 0, 0) != 0) rc = 1;
  }
  if (rc == 0 && lazy(mode) && dmo(e)->delids(e->docids, 0, nullptr) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

// The evaluation of a stored query reads the highest settled id, its
// limit, in the statement that reads the definition's mark.
int drebsqeval(drebobj *e, const char *name, const char *sessid, drobj *qp) {
  if (sqo(e)->eval(e->sqm, name, sessid, &e->hd.obj, qp) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebsqsave(drobj *o, const char *name, const char *sessid, const char *text, drobj *qp,
               int32_t scope) {
  drebobj *e = eng(o);
  if (sqo(e)->save(e->sqm, name, sessid, text, scope) != 0 || drebsqeval(e, name, sessid, qp) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebsqdel(drobj *o, const char *name, const char *sessid, int32_t scope) {
  drebobj *e = eng(o);
  return sqo(e)->del(e->sqm, name, sessid, scope);
}

int drebsqref(drobj *o, const char *name, const char *sessid, drobj *qp, uint16_t clear) {
  drebobj *e = eng(o);
  if ((clear != 0 && sqo(e)->clr(e->sqm, name, sessid) != 0) ||
      drebsqeval(e, name, sessid, qp) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drebsqpurge(drobj *o, const char *sessid) {
  drebobj *e = eng(o);
  return sqo(e)->purge(e->sqm, sessid);
}

int drebsqtext(drobj *o, const char *name, const char *sessid, char *buf, uint16_t size,
               const char *outer) {
  drebobj *e = eng(o);
  return sqo(e)->get(e->sqm, name, sessid, buf, size, outer);
}

int drebunsup(drobj *, ...) { return 1; }

int dreblik(drobj *o, const char *const *pats, int32_t n, drubbuf *arena, char **result,
            int32_t *nresult, int32_t capacity) {
  drebobj *e = eng(o);
  return ixo(e)->lik(e->indexer, pats, n, arena, result, nresult, capacity);
}

int drebclose(drobj *o) {
  drebobj *e = eng(o);
  int rc = ixo(e)->nop(e->indexer);
  if (e->docids && dmo(e)->close(e->docids, 0) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

int drebfree(drobj *o) {
  drebobj *e = eng(o);
  int rc = 0;
  if (e->indexer && ixo(e)->free(e->indexer) != 0) rc = 1;
  if (e->sqm && sqo(e)->free(e->sqm) != 0) rc = 1;
  if (e->docids && dmo(e)->free(e->docids) != 0) rc = 1;
  if (e->run) dreupfree(e->run);
  drdpcls(e->attrs);
  void *p = e;
  if (drumfre(e->st, e->st->hpmgr, e->heap, &p) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

const drobjhd<drengops> kTpl = {{DRCLS_ENGINE, 1, "Base engine"},
                                {.bnd = drebbnd,
                                 .begx = drebbegx,
                                 .popx = drebpopx,
                                 .endx = drebendx,
                                 .drpx = drebdrpx,
                                 .trnx = drebtrnx,
                                 .bnox = drebbnox,
                                 .optx = dreboptx,
                                 .enox = drebenox,
                                 .qry = drebqry,
                                 .sqsave = drebsqsave,
                                 .sqdel = drebsqdel,
                                 .sqref = drebsqref,
                                 .sqpurge = drebsqpurge,
                                 .sqtext = drebsqtext,
                                 .hlite = drebhlite,
                                 .unsup = drebunsup,
                                 .lik = dreblik,
                                 .close = drebclose,
                                 .free = drebfree}};

}  // namespace

drobj *drebnew(drsrvstate *st, drheap heap) {
  auto *e = drobjnew<drebobj>(st, heap, kTpl);
  if (!e) return nullptr;
  e->indexer = drebinew(st, heap);
  if (e->indexer) e->sqm = drebsnew(st, heap);
  if (!e->indexer || !e->sqm) {
    drebfree(&e->hd.obj);
    druetrc();
    return nullptr;
  }
  return &e->hd.obj;
}
