// The index command handlers: each finds the policy, makes sure the
// components it needs exist, puts them into their modes and calls the
// engine. The handlers index nothing themselves.
#include "dr/drd/drd.h"
#include "dr/drq/drq.h"
#include "dr/drt/drt.h"
#include "dr/dru/drue.h"

namespace {

// The classes prepared for a command, in the order they are built: the
// first five for most commands, all six when the word list takes part.
const int32_t kOrder[] = {DRCLS_DATASTORE, DRCLS_FILTER, DRCLS_LEXER, DRCLS_STOPLIST,
                          DRCLS_ENGINE, DRCLS_WORDLIST};

// The cached policy, or null after 50607. A policy is checked once a
// loading for what its owner and the servers' login must have set up (see
// drdcchk), so that a schema, table or column that is not there, or a
// schema the servers may not use, is refused as such rather than by the
// first statement that meets it; one that fails the check is read again
// from the dictionary at its next command.
//
// Then, at every command, what stands under the index's names must be the
// servers' own (see drdcown): command is the code the check takes, which
// tells a begin, drop or truncate (which make or remove objects) from the
// rest. The database keeps those names from every other role, so nothing
// of a user's can take their place for the rest of the command.
//
// A policy whose text is read in another set than this server's (its
// default lexer names no CHARSET, and its index was built in that set) is
// refused first: this server would read its letters replaced, and index or
// find other words than its other servers do. Only a command sent to this
// server by its mailbox meets it.
drdmpol *policy(drsrvstate *s, int32_t polid, int32_t command) {
  drdmpol *p = drqpol(s, polid);
  if (!p) {
    dracnerr(s, DRFAC_DRG, 50607, 2, DRA_INT, static_cast<int>(polid), 0);
    druetrc();
    return nullptr;
  }
  if (p->textset[0]) {
    dracnerr(s, DRFAC_DRG, 11105, 2, DRA_INT, static_cast<int>(polid), DRA_STR, p->textset, DRA_STR,
             dracncs(s)->name, 0);
    druetrc();
    return nullptr;
  }
  if (!p->checked) {
    if (drdcchk(s, p) != 0) {
      drdmref(s, polid);
      return nullptr;
    }
    p->checked = 1;
  }
  if (drdcown(s, polid, command) != 0) return nullptr;
  return p;
}

// Finds the policy and builds its first n components that are missing;
// the policy, or null (what was built stays for the next command).
//
// The components name the policy's token table by the suffix the cached
// record holds, which another server's two-table optimisation may have
// switched since (its refresh not yet taken, or never sent). An index
// command or a batch of changed rows would then write into, or drop, a
// table that is not the index's: the dictionary is read again first, and a
// switched policy reloaded (fresh). Queries do without that round trip:
// they meet a switched table as a missing one (see drcmdgone).
drdmpol *prepare(drsrvstate *s, int32_t polid, int32_t command, int n, bool fresh = true) {
  int moved = 0;
  if (fresh && drdmsw(s, polid, &moved) != 0) {
    druetrc();
    return nullptr;
  }
  drdmpol *p = policy(s, polid, command);
  if (!p) return nullptr;
  for (int i = 0; i < n; ++i) {
    if (drasmobj(s, s->seshp, p, kOrder[i]) != 0) {
      druetrc();
      return nullptr;
    }
  }
  return p;
}

drobj *comp(drdmpol *p, int32_t clsid) { return p->comp[clsid - 1].obj; }
const drengops *engops(drdmpol *p) { return drops<drengops>(comp(p, DRCLS_ENGINE)); }

// A handler's result from a slot's: the first failure is 1.
int res(int rc) {
  if (rc == 0) return 0;
  druetrc();
  return 1;
}

// A command that failed after the engine's step ended: the step's index-log
// row goes, so that the command can be run again with the same run
// sequence (the engine's steps and the word list's are made to be run
// again). 1.
int reopen(drsrvstate *s, int32_t polid, char oper, char stage, int32_t runseq) {
  drudlog log{polid, oper, stage, runseq, 0, 0, nullptr, 0};
  drudlogdel(s, s->seshp, &log);
  return res(1);
}

// A handler's result, after saying which table of the index was missing
// when that is why it failed.
int said(drsrvstate *s, int32_t polid, int rc) {
  if (rc != 0) drcmdgone(s, polid);
  return rc;
}

}  // namespace

int drcmdgone(drsrvstate *s, int32_t polid) {
  char name[DRUE_TXTMAX];
  if (!drdcgone(s, polid, name, sizeof name)) return 0;
  // The whole index gone (its owner dropped it, say) is not a table
  // dropped under it: the first says so alone.
  if (drdmpol *p = drqpol(s, polid); p && drdcidx(s, p) != 0) {
    if (druefind(s, 10565)) {
      drueclr(s);
      dracnerr(s, DRFAC_DRG, 10565, 2, DRA_INT, static_cast<int>(polid), 0);
    }
    return 1;
  }
  dracnerr(s, DRFAC_DRG, 10540, 2, DRA_STR, name, DRA_INT, static_cast<int>(polid), 0);
  return 1;
}

int drcmdobj(drsrvstate *s, int32_t polid) { return prepare(s, polid, DRDC_QUERY, 6, false) ? 0 : 1; }

int drcmdrel(drsrvstate *s, int32_t polid) {
  drdmpol *p = drqpol(s, polid);
  if (!p) {
    dracnerr(s, DRFAC_DRG, 50607, 2, DRA_INT, static_cast<int>(polid), 0);
    druetrc();
    return 1;
  }
  drasmrel(s, p);
  return 0;
}

int drcmdrst(drsrvstate *s, int32_t polid, int32_t type) {
  drdmpol *p = drqpol(s, polid);
  if (!p) {
    druetrc();
    return 1;
  }
  if (drobj *ds = comp(p, DRCLS_DATASTORE); ds && drops<drdsops>(ds)->reset(ds, type) != 0)
    return res(1);
  if (drobj *f = comp(p, DRCLS_FILTER); f && drops<drfilops>(f)->reset(f, type) != 0)
    return res(1);
  if (drobj *l = comp(p, DRCLS_LEXER); l && drops<drlexops>(l)->reset(l) != 0) return res(1);
  if (drobj *w = comp(p, DRCLS_WORDLIST); w && drops<drwlops>(w)->close(w, type) != 0)
    return res(1);
  return 0;
}

int drcmdbeg(drsrvstate *s, int32_t srvcnt, int32_t polid, int32_t runseq, char qual) {
  // A build reads the policy and its preferences anew, whatever the cache
  // holds: what an administrator changed since (a word list's table name)
  // holds for the whole run. The word list then looks at its clauses and at
  // what stands under its table's name before anything of the index is
  // made.
  (void)drdmref(s, polid);
  drdmpol *p = prepare(s, polid, 10, 6);
  if (!p) return said(s, polid, 1);
  if (drobj *w = comp(p, DRCLS_WORDLIST); drops<drwlops>(w)->open(w, 0, 3) != 0) return res(1);
  return said(s, polid, res(engops(p)->begx(comp(p, DRCLS_ENGINE), srvcnt, runseq, qual)));
}

int drcmdpop(drsrvstate *s, int32_t polid, int32_t srvcnt, int32_t srvno, int32_t runseq,
             char qual) {
  drdmpol *p = prepare(s, polid, 11, 6);
  if (!p) return said(s, polid, 1);
  drobj *ds = comp(p, DRCLS_DATASTORE), *f = comp(p, DRCLS_FILTER), *l = comp(p, DRCLS_LEXER);
  drobj *sl = comp(p, DRCLS_STOPLIST), *e = comp(p, DRCLS_ENGINE), *w = comp(p, DRCLS_WORDLIST);
  if (drops<drdsops>(ds)->start(ds, srvcnt, srvno, qual, runseq) != 0 ||
      drops<drfilops>(f)->setmode(f, 1) != 0 || drops<drlexops>(l)->mode(l, 1) != 0 ||
      drops<drwlops>(w)->open(w, 0, 1) != 0)
    return said(s, polid, res(1));
  return said(s, polid, res(engops(p)->popx(e, l, w, sl, runseq, srvno, qual)));
}

int drcmdend(drsrvstate *s, int32_t polid, int32_t runseq, char qual) {
  drdmpol *p = prepare(s, polid, 29, 5);
  if (!p || engops(p)->endx(comp(p, DRCLS_ENGINE), runseq, qual) != 0)
    return said(s, polid, res(1));
  // The word list learns the index's words before its table is finished;
  // only then are the changed rows held while the run was open let go, so
  // that no batch of them meets the table half made. An end that fails
  // keeps them held and says so, unless the word list refused its table in
  // a line that says what to do.
  drobj *w = drasmobj(s, s->seshp, p, DRCLS_WORDLIST) == 0 ? comp(p, DRCLS_WORDLIST) : nullptr;
  if (!w || drops<drwlops>(w)->load(w) != 0 || drops<drwlops>(w)->open(w, 0, 2) != 0 ||
      drqhold(s, polid, 0) != 0 || druocmt(s) != 0) {
    if (!druefind(s, 10819) && !druefind(s, 10820) && !druefind(s, 10830) && !druefind(s, 10831))
      dracnerr(s, DRFAC_DRG, 10558, 2, DRA_INT, static_cast<int>(polid), DRA_INT, static_cast<int>(runseq), 0);
    return said(s, polid, reopen(s, polid, qual, DRUD_END, runseq));
  }
  return 0;
}

int drcmddrp(drsrvstate *s, int32_t polid, int32_t runseq) {
  drdmpol *p = prepare(s, polid, 12, 5);
  if (!p || engops(p)->drpx(comp(p, DRCLS_ENGINE), runseq) != 0) return said(s, polid, res(1));
  if (drasmobj(s, s->seshp, p, DRCLS_WORDLIST) != 0)
    return said(s, polid, reopen(s, polid, DRUD_DROP, DRUD_POPULATE, runseq));
  drobj *w = comp(p, DRCLS_WORDLIST);
  // Then whatever else of the servers' stands under the index's names (the
  // optimisation's ranges, the other token table, what a refused DROP INDEX
  // CONCURRENTLY or a cancelled REINDEX left), so that nothing of the index
  // keeps its owner from leaving.
  if (drops<drwlops>(w)->open(w, 0, 4) != 0 || drdcdrop(s, polid) != 0)
    return said(s, polid, reopen(s, polid, DRUD_DROP, DRUD_POPULATE, runseq));
  // A dropped index leaves no components: the next command builds them anew.
  return said(s, polid, drcmdrel(s, polid));
}

int drcmdtrn(drsrvstate *s, int32_t polid) {
  drdmpol *p = prepare(s, polid, 13, 5);
  if (!p) return said(s, polid, 1);
  // Truncating an index that is not there would fail on its first object.
  if (drdcidx(s, p) != 0) return 1;
  return said(s, polid, engops(p)->trnx(comp(p, DRCLS_ENGINE)));
}

int drcmdbop(drsrvstate *s, int32_t polid, int32_t mode, int32_t srvcnt) {
  drdmpol *p = prepare(s, polid, 37, 5);
  if (!p) return said(s, polid, 1);
  return said(s, polid, engops(p)->bnox(comp(p, DRCLS_ENGINE), mode, srvcnt));
}

int drcmdopt(drsrvstate *s, int32_t polid, int32_t mode, int32_t srvcnt, int32_t srvno,
             int32_t thold) {
  drdmpol *p = prepare(s, polid, 14, 5);
  if (!p) return said(s, polid, 1);
  return said(s, polid, res(engops(p)->optx(comp(p, DRCLS_ENGINE), mode, srvcnt, srvno, thold)));
}

int drcmdeop(drsrvstate *s, int32_t polid, int32_t mode) {
  drdmpol *p = prepare(s, polid, 33, 5);
  if (!p) return said(s, polid, 1);
  return said(s, polid, engops(p)->enox(comp(p, DRCLS_ENGINE), mode));
}

int drcmddml(drsrvstate *s, int32_t polid, int32_t) {
  drdmpol *p = prepare(s, polid, 3, 6);
  if (!p) return said(s, polid, 1);
  drobj *ds = comp(p, DRCLS_DATASTORE), *l = comp(p, DRCLS_LEXER);
  drobj *sl = comp(p, DRCLS_STOPLIST), *e = comp(p, DRCLS_ENGINE), *w = comp(p, DRCLS_WORDLIST);
  if (drops<drdsops>(ds)->dml(ds) != 0 || drops<drlexops>(l)->mode(l, 1) != 0)
    return said(s, polid, res(1));
  // A word table that is not whole, or not the servers', waits for the
  // index to be built again: the policy's changed rows are held until its
  // end, as while a run is open, rather than tried until set aside.
  if (drops<drwlops>(w)->open(w, 0, 5) != 0) {
    if (druefind(s, 10831) || druefind(s, 10819) || druefind(s, 10830))
      (void)(drqhold(s, polid, 1) != 0 || druocmt(s) != 0);
    return said(s, polid, res(1));
  }
  return said(s, polid, res(engops(p)->popx(e, l, w, sl, 0, 0, 'M')));
}

int drcmdoob(drsrvstate *s) {
  int rc = drtloob(s);
  // The run that stops says why, whatever its caller makes of the result.
  if (rc == DRT_INTR) drtlwhy(s, s->mstate ? s->mstate->msgid : 0);
  return rc;
}
