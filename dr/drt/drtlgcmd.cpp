// The poll: one call of listener.get_cmd for the next message addressed to
// this server. The statement is parsed once on the dispatcher's listener
// cursor and only re-bound and executed for each poll; its binds are made in
// one place, which the benchmark and the transport's test use too.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "dr/drt/drt.h"
#include "dr/drt/drtint.h"
#include "dr/dru/dru.h"
#include "platform/nls/nls.h"

const char drtlgsql[] =
    "CALL listener.get_cmd_blk(:sid, :mbox, :pmask, :cmd_type, :disp_id, :disp_return_address, "
    ":disp_user, :disp_command, :disp_arg1, :disp_arg2, :disp_arg3, :disp_arg4, :disp_arg5, "
    ":disp_arg6, :disp_arg7, :disp_arg8, :disp_arg9, :disp_arg10, :dml_numpkeys, :dml_cid, "
    ":error_stack)";

int drtlrpon = 0;

// Whoever queues work for a server notifies this channel in the same
// transaction; the listener waits for it on its transport connection.
const char drtllsql[] = "LISTEN dispatcher_work";
unsigned drtwaitms = 2000;

namespace {

constexpr const char *kArgNames[DRM_NARGS] = {
    ":disp_arg1", ":disp_arg2", ":disp_arg3", ":disp_arg4", ":disp_arg5",
    ":disp_arg6", ":disp_arg7", ":disp_arg8", ":disp_arg9", ":disp_arg10"};

int bindslot(drsrvstate *s, druocur *c, const char *name, drmslot *slot) {
  slot->ind = -1;
  slot->len = 0;
  slot->text[0] = '\0';
  return druobnd(s, c, name, slot->text, DRM_SLOTMAX + 1, DRUO_STRING, &slot->ind, &slot->len,
                 &druorepf);
}

int bindnum(drsrvstate *s, druocur *c, const char *name, int32_t *v, int16_t *ind = nullptr) {
  return druobnd(s, c, name, v, sizeof *v, DRUO_INTEGER, ind, nullptr, &druorepf);
}

int bindtext(drsrvstate *s, druocur *c, const char *name, char *buf, int32_t size,
             int16_t *ind = nullptr) {
  return druobnd(s, c, name, buf, size, DRUO_STRING, ind, nullptr, &druorepf);
}

int fail(drsrvstate *s) {
  dracnerr(s, DRFAC_DRG, 50301, 3, 0);
  druetrc();
  return 1;
}

// Executes the poll (cursor c, on the hold session) once, with the move
// of the gate after it and, when reply is not null, the final reply before
// it, all in one round trip and one transaction: what the poll takes and
// what the reply answers are committed together as the gate moves, so that
// the submitters waiting on the gate wake the moment their command is
// taken or answered. With enc, the session's character set goes back to
// enc between the poll's commit and the next transaction. The poll's
// return code as druoexe gives it (its own failure, or DRUO_NOTCONN for a
// move whose commit failed, which undid what it took), or -1 when the poll
// did not run; *sent the reply's: 0 sent (committed), 2 refused for what
// it carries (its text pushed), 3 undone with a poll or a commit that
// failed after it (to be sent again on its own), 1 failed. A connection
// lost in the round trip (where nothing tells what went) is the caller's
// to see (drmhlost) before anything here is believed.
int pollheld(drsrvstate *s, druocur *c, const druoride *reply, const char *enc, int *sent) {
  druoride pre[2], post[5];
  int npre = drmhopen(s, pre);
  int answerat = npre;
  if (reply) pre[npre++] = *reply;
  int npost = drmhmove(s, 0, post);
  char set[64];
  if (enc) {
    std::snprintf(set, sizeof set, "SET client_encoding TO '%s'", enc);
    post[3] = post[2];
    post[2] = post[1];
    post[1] = {set, nullptr, 0};
    ++npost;
  }
  int at[2];
  int rc = druoexr(s, c, pre, npre, post, npost, at, &druorepq);
  drmhdone(s, 1, rc);
  *sent = 0;
  if (rc == 0 || rc == DRUO_TRUNC) return rc;
  if (at[0] == 0) {
    // Before the poll: the transaction's opening, or the reply, failed
    // (the reply refused for what it carries, or not sent). The poll did
    // not run.
    if (reply) {
      druoerr(s, rc, 0, 2);
      *sent = at[1] == answerat && rc == DRUO_BADTEXT ? 2 : 1;
    }
    return -1;
  }
  if (at[0] == 1 || at[1] == 0) {
    // The poll failed, or the commit after it: the transaction went back,
    // and the reply that rode in it with it.
    if (reply) *sent = 3;
    return at[0] == 1 ? rc : DRUO_NOTCONN;
  }
  // The commit went: what it took is handed out whatever failed after it
  // (the client layer read the poll's results all the same), and the next
  // round trip opens the hold again.
  return 0;
}

// Sets the hold session's client encoding, outside its transaction (a
// failed poll ended that transaction); 0 or 1.
int setenc(drsrvstate *s, const char *enc) {
  char sql[64];
  std::snprintf(sql, sizeof sql, "SET client_encoding TO '%s'", enc);
  druocur c{};
  int at[2];
  int rc = druoprp(s, &c, DRUO_HOLD, sql);
  if (rc == 0) rc = druoexr(s, &c, nullptr, 0, nullptr, 0, at);
  druoend(s, &c, &druorepq);
  return rc != 0;
}

// A message holding a character the session's set cannot carry fails the
// poll in that set; it is taken again in UTF8 and each such character
// replaced by the set's replacement character, so that neither the message
// nor the server is lost over it. The poll's return code.
int pollutf8(drsrvstate *s, druocur *c, drtlpoll *p) {
  const nlscs *cs = dracncs(s);
  int sent;
  if (!cs->pgenc || setenc(s, "UTF8") != 0) return DRUO_BADTEXT;
  int rc = pollheld(s, c, nullptr, cs->pgenc, &sent);
  if (rc != 0 && rc != DRUO_TRUNC) return rc < 0 ? DRUO_NOTCONN : rc;
  drmcmd *cmd = p->cmd;
  drmslot *slots[2 + DRM_NARGS] = {&cmd->addr, &cmd->user};
  for (unsigned i = 0; i < DRM_NARGS; ++i) slots[2 + i] = &cmd->args[i];
  size_t replaced = 0;
  const nlscs *holder = nullptr;
  for (drmslot *slot : slots) {
    if (slot->ind == -1) continue;
    static char out[DRM_SLOTMAX + 1];
    size_t len = strnlen(slot->text, DRM_SLOTMAX), used = 0, before = replaced;
    long n = nlsfromutf8(cs, out, DRM_SLOTMAX, slot->text, len, &used, &replaced);
    if (n < 0) return DRUO_BADTEXT;
    // The set a refusal of the query names: one that holds what this
    // argument lost (the first of the arguments that lost any says).
    if (replaced > before && !holder && slot != &cmd->addr && slot != &cmd->user)
      holder = nlsholder(cs, slot->text, len);
    std::memcpy(slot->text, out, static_cast<size_t>(n));
    slot->text[n] = '\0';
    slot->len = static_cast<uint16_t>(n);
  }
  uint32_t nrep = static_cast<uint32_t>(replaced);
  drtlrepl = nrep;
  s->qlost = nrep;
  s->qlostset = holder ? holder->name : nullptr;
  dracnprt(s, s->log, "Warning: message %d holds %d characters outside character set %s: replaced\n",
           DRA_SB4, &cmd->id, DRA_UB4, &nrep, DRA_STR, cs->name, 0);
  return rc;
}

}  // namespace

uint32_t drtlrepl = 0;

int drtlgbnd(drsrvstate *s, druocur *c, drtlpoll *p) {
  drtlrepl = 0;
  s->qlost = 0;
  s->qlostset = nullptr;
  drmcmd *cmd = p->cmd;
  drtldml *dml = p->dml;
  p->stack[0] = '\0';
  p->stackind = -1;
  p->type = 0;
  cmd->id = 0;
  cmd->cmd = 0;
  dml->polid = 0;
  dml->nkeys = DRT_DMLCAP;
  int rc = bindnum(s, c, ":sid", &s->audsid);
  if (rc == 0) rc = bindtext(s, c, ":mbox", s->mbox, sizeof s->mbox);
  if (rc == 0) rc = bindtext(s, c, ":error_stack", p->stack, sizeof p->stack, &p->stackind);
  if (rc == 0) rc = bindtext(s, c, ":pmask", s->pmask, 31);
  if (rc == 0) rc = bindnum(s, c, ":cmd_type", &p->type, &p->ind[0]);
  if (rc == 0) rc = bindslot(s, c, ":disp_return_address", &cmd->addr);
  if (rc == 0) rc = bindslot(s, c, ":disp_user", &cmd->user);
  if (rc == 0) rc = bindnum(s, c, ":disp_command", &cmd->cmd, &p->ind[1]);
  for (unsigned i = 0; rc == 0 && i < DRM_NARGS; ++i)
    rc = bindslot(s, c, kArgNames[i], &cmd->args[i]);
  if (rc == 0) rc = bindnum(s, c, ":disp_id", &cmd->id, &p->ind[2]);
  if (rc == 0) rc = bindnum(s, c, ":dml_cid", &dml->polid, &p->ind[3]);
  if (rc == 0) rc = bindnum(s, c, ":dml_numpkeys", &dml->nkeys, &p->ind[4]);
  return rc == 0 ? 0 : 1;
}

namespace {

// A poll made with the last reply, not yet handed to the loop (while the
// dispatcher state says so): its message and batch, and the poll's return
// code.
struct ahead {
  int rc;
  drtlpoll p;
  drmcmd cmd;
  drtldml dml;
};
ahead next;

const druorep kExec = {DRUE_OPEN, DRUE_PARSE, DRUE_BIND, DRUE_DEFINE, -1, 0, -1, 3, 2};

// What follows the execution of a poll: values longer than their slot, the
// database side's error text; 0 with the message type, or 1 after 50301.
int polled(drsrvstate *s, int rc, drtlpoll &p, int32_t *type) {
  drmcmd *cmd = p.cmd;
  drtldml *dml = p.dml;
  *type = p.type;
  if (rc == DRUO_TRUNC) {
    // A value longer than its slot: the message was still handed to this
    // server, with every value cut to fit. It is refused rather than served
    // with cut arguments or left for the next server to choke on.
    drmslot *slots[2 + DRM_NARGS] = {&cmd->addr, &cmd->user};
    for (unsigned i = 0; i < DRM_NARGS; ++i) slots[2 + i] = &cmd->args[i];
    for (unsigned i = 0; i < 2 + DRM_NARGS; ++i) {
      // The indicator holds the value's length, or -2 for more than 32767
      // bytes; 0 and -1 (null) are whole values.
      if (slots[i]->ind == 0 || slots[i]->ind == -1) continue;
      slots[i]->ind = 0;
      int32_t argno = static_cast<int32_t>(i) - 1;
      dracnerr(s, DRFAC_DRG, 50705, 2, DRA_SB4, &cmd->id, DRA_SB4, &argno, 0);
    }
    if (p.stackind > 0) p.stackind = 0;
    rc = 0;
  }
  if (rc != 0) {
    druoerr(s, rc, 0, 2);
    return fail(s);
  }
  if (p.stackind == -1) p.stack[0] = '\0';
  if (p.type == DRT_DML && dml->nkeys < 0 && dml->polid == 0 && p.stack[0] != '\0') {
    // A queue error arrives as a failed batch: logged here, then the loop
    // counts the batch as failed and goes on.
    dracnerr(s, DRFAC_DRG, 50850, 2, DRA_STR, p.stack, 0);
    druelog(s);
    rtfflush(s->log);
    drueclr(s);
    return 0;
  }
  if (p.stack[0] != '\0') {
    dracnerr(s, DRFAC_DRG, 50850, 2, DRA_STR, p.stack, 0);
    return fail(s);
  }
  s->mstate->msgid = cmd->id;
  return 0;
}

}  // namespace

int drtlgcmd(drsrvstate *s, int32_t *type, drmcmd *cmd, drtldml *dml) {
  // A hold session lost in the poll is opened again and the poll made once
  // more there: what the lost one took, if it committed, the next poll puts
  // back (see dispatcher.settle_own).
  static int again = 0;
  drmstate *m = s->mstate;
  if (!m) return fail(s);
  if (m->rpoheld) {
    // Polled with the last reply: handed over as if polled now.
    m->rpoheld = 0;
    std::memcpy(cmd, &next.cmd, sizeof *cmd);
    *dml = next.dml;
    next.p.cmd = cmd;
    next.p.dml = dml;
    return polled(s, next.rc, next.p, type);
  }
  druocur *c = &m->lsncur;
  if (!m->lsnprs) {
    // Listening starts before the first look, so that nothing queued after
    // that look goes unannounced. The look itself runs on the hold session
    // (see pollheld), whose gate slot is known first.
    druocur l{};
    int rc = druoprp(s, &l, DRUO_TRANSPORT, drtllsql, &druorepf);
    if (rc == 0) {
      rc = druoexe(s, &l, &druorepf);
      druoend(s, &l, &druorepq);
    }
    if (rc != 0) return fail(s);
    if (drmhslot(s) != 0) return fail(s);
    if (druoprp(s, c, DRUO_HOLD, drtlgsql) != 0) return fail(s);
    m->lsnprs = 1;
  }
  // Bound by address, so it must stay put between the binds and the
  // execution; one poll at a time on the main thread.
  static drtlpoll p;
  p.cmd = cmd;
  p.dml = dml;
  if (drtlgbnd(s, c, &p) != 0) return fail(s);
  // A value longer than its slot is handled below, not reported as a failure.
  int sent;
  int rc = pollheld(s, c, nullptr, nullptr, &sent);
  if (rc < 0) rc = DRUO_NOTCONN;
  if (rc != 0 && rc != DRUO_TRUNC && !again && drmhlost(s, rc)) {
    again = 1;
    rc = drtlgcmd(s, type, cmd, dml);
    again = 0;
    return rc;
  }
  if (rc == DRUO_BADTEXT) rc = pollutf8(s, c, &p);
  return polled(s, rc, p, type);
}

int drtlrpoll(drsrvstate *s, drmcmd *reply) {
  drmstate *m = s->mstate;
  if (!m || !m->lsnprs || m->rpoheld) return drmrply(s, reply);
  // The final reply, the next poll and the move after them, in one round
  // trip and one transaction on the hold session: its commit wakes the
  // reply's submitter and the submitter of what the poll took.
  next.p.cmd = &next.cmd;
  next.p.dml = &next.dml;
  druocur *c = &m->lsncur;
  if (drtlgbnd(s, c, &next.p) != 0) {
    dracnerr(s, DRFAC_DRG, 50300, 3, 0);
    druetrc();
    return 1;
  }
  static drmanswer a;
  druoride answer;
  drmhanswer(s, reply, &a, &answer);
  int sent;
  int rc = pollheld(s, c, &answer, nullptr, &sent);
  if (rc != 0 && rc != DRUO_TRUNC && drmhlost(s, rc < 0 ? DRUO_NOTCONN : rc)) {
    // The hold session was lost in the round trip, which may or may not have
    // committed the reply: it is sent again on a new one (an answer that
    // went already leaves it as it stands), and the loop polls after it.
    m->rpoheld = 0;
    return drmrply(s, reply);
  }
  if (sent == 3) {
    // The reply went back with a poll that failed after it: sent again on
    // its own, and the loop polls after it.
    m->rpoheld = 0;
    return drmrply(s, reply);
  }
  if (sent == 1) {
    dracnerr(s, DRFAC_DRG, 50300, 3, 0);
    druetrc();
    return 1;
  }
  if (sent == 2) {
    // The database refused what the reply carries, before anything was
    // answered or polled (see drmrply).
    druetrc();
    return 2;
  }
  // The reply is committed. A poll that did not run leaves the next one to
  // the loop; one that failed is told there, as a poll of its own would be.
  if (rc == DRUO_BADTEXT) rc = pollutf8(s, c, &next.p);
  m->rpoheld = rc != -1;
  next.rc = rc;
  return 0;
}

int drtlrpend(drsrvstate *s) {
  return s->mstate && s->mstate->rpoheld && !(next.p.ind[0] != -1 && next.p.type == DRT_IDLE);
}

int drtlwait(drsrvstate *s) {
  // The stop signals are held back from the look at their flag until the
  // wait lets them in: one that comes just before the wait begins ends it
  // at once, as one that comes during it does, and the server never waits
  // out the whole time with a stop already asked for.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  int rc = DRUO_NODATA;
  if (!drtstop)
    rc = druowai(s, DRUO_TRANSPORT, static_cast<int32_t>(drtwaitms), &druorepq, &before);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The transport lost is the server's end, as a poll that finds its own
  // connection lost: the polls run on the hold connection, which may live
  // on, and would never tell it.
  if (rc == DRUO_NOTCONN) {
    druoerr(s, rc, 0, 2);
    return fail(s);
  }
  // A wait that cannot be made must not turn the loop into a spin.
  if (rc != 0 && rc != DRUO_NODATA) rtsleep(10);
  return 0;
}
