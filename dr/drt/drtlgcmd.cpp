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

// A final reply and the next poll in one round trip (see listener.reply_poll).
const char drtlrpsql[] =
    "CALL listener.reply_poll(:address, :id, :command, :arg1, :arg2, :arg3, :arg4, :arg5, :arg6, "
    ":arg7, :arg8, :arg9, :arg10, :sid, :mbox, :pmask, :cmd_type, :disp_id, :disp_return_address, "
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

// Sets the transport connection's client encoding; 0 or 1.
int setenc(drsrvstate *s, const char *enc) {
  char sql[64];
  std::snprintf(sql, sizeof sql, "SET client_encoding TO '%s'", enc);
  druocur *c = nullptr;
  int rc = druoprst(s, s->seshp, sql, &c);
  if (rc == 0) rc = druoexe(s, c);
  if (c) druofre(s, s->seshp, &c);
  return rc != 0;
}

// A message holding a character the session's set cannot carry fails the
// poll in that set; it is taken again in UTF8 and each such character
// replaced by the set's replacement character, so that neither the message
// nor the server is lost over it. The poll's return code.
int pollutf8(drsrvstate *s, druocur *c, const druorep *rep, drtlpoll *p) {
  const nlscs *cs = dracncs(s);
  if (!cs->pgenc || setenc(s, "UTF8") != 0) return DRUO_BADTEXT;
  int rc = druoexe(s, c, rep);
  if (setenc(s, cs->pgenc) != 0) rc = DRUO_NOTCONN;
  if (rc != 0 && rc != DRUO_TRUNC) return rc;
  drmcmd *cmd = p->cmd;
  drmslot *slots[2 + DRM_NARGS] = {&cmd->addr, &cmd->user};
  for (unsigned i = 0; i < DRM_NARGS; ++i) slots[2 + i] = &cmd->args[i];
  size_t replaced = 0;
  for (drmslot *slot : slots) {
    if (slot->ind == -1) continue;
    static char out[DRM_SLOTMAX + 1];
    size_t len = strnlen(slot->text, DRM_SLOTMAX), used = 0;
    long n = nlsfromutf8(cs, out, DRM_SLOTMAX, slot->text, len, &used, &replaced);
    if (n < 0) return DRUO_BADTEXT;
    std::memcpy(slot->text, out, static_cast<size_t>(n));
    slot->text[n] = '\0';
    slot->len = static_cast<uint16_t>(n);
  }
  uint32_t nrep = static_cast<uint32_t>(replaced);
  drtlrepl = nrep;
  s->qlost = nrep;
  dracnprt(s, s->log, "Warning: message %d holds %d characters outside character set %s: replaced\n",
           DRA_SB4, &cmd->id, DRA_UB4, &nrep, DRA_STR, cs->name, 0);
  return rc;
}

}  // namespace

uint32_t drtlrepl = 0;

int drtlgbnd(drsrvstate *s, druocur *c, drtlpoll *p) {
  drtlrepl = 0;
  s->qlost = 0;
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

// A reply slot sent with its explicit length; zero length goes as null.
int bindin(drsrvstate *s, druocur *c, const char *name, drmslot *slot) {
  return druobnd(s, c, name, slot->text, DRM_SLOTMAX, DRUO_VARCHAR2, &slot->ind, &slot->len,
                 &druorepf);
}

constexpr const char *kReplyArgs[DRM_NARGS] = {":arg1", ":arg2", ":arg3", ":arg4", ":arg5",
                                               ":arg6", ":arg7", ":arg8", ":arg9", ":arg10"};

}  // namespace

int drtlgcmd(drsrvstate *s, int32_t *type, drmcmd *cmd, drtldml *dml) {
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
    // that look goes unannounced.
    druocur l{};
    int rc = druoprp(s, &l, DRUO_TRANSPORT, drtllsql, &druorepf);
    if (rc == 0) {
      rc = druoexe(s, &l, &druorepf);
      druoend(s, &l, &druorepq);
    }
    if (rc != 0) return fail(s);
    if (druoprp(s, c, DRUO_TRANSPORT, drtlgsql) != 0) return fail(s);
    m->lsnprs = 1;
    // The gate is held before the first look, so that a submitter whose
    // command that look takes finds it held.
    (void)drmhsend(s, nullptr);
  }
  // Bound by address, so it must stay put between the binds and the
  // execution; one poll at a time on the main thread.
  static drtlpoll p;
  p.cmd = cmd;
  p.dml = dml;
  if (drtlgbnd(s, c, &p) != 0) return fail(s);
  // A value longer than its slot is handled below, not reported as a failure.
  int rc = druoexe(s, c, &kExec);
  if (rc == DRUO_BADTEXT) rc = pollutf8(s, c, &kExec, &p);
  rc = polled(s, rc, p, type);
  // What the poll took is committed: the gate moves, and whoever waits on
  // it looks again.
  if (rc == 0) (void)drmhsend(s, nullptr);
  return rc;
}

int drtlrpoll(drsrvstate *s, drmcmd *reply) {
  drmstate *m = s->mstate;
  if (!m || !m->lsnprs || m->rpoheld) return drmrply(s, reply);
  next.p.cmd = &next.cmd;
  next.p.dml = &next.dml;
  if (drmhsend(s, reply) == 0) {
    // The reply goes on the hold session, committed with the gate's move,
    // while the next poll runs on the transport; the gate moves again once
    // that poll is committed.
    druocur *c = &m->lsncur;
    int rc = drtlgbnd(s, c, &next.p) == 0 ? druoexe(s, c, &kExec) : DRUO_NOTCONN;
    if (rc == DRUO_BADTEXT) rc = pollutf8(s, c, &kExec, &next.p);
    int sent = drmhwait(s);
    if (sent == 1) sent = drmrply(s, reply);
    m->rpoheld = 1;
    next.rc = rc;
    if (rc == 0 || rc == DRUO_TRUNC) (void)drmhsend(s, nullptr);
    return sent;
  }
  druocur *c = &m->rpocur;
  if (!m->rpoprs) {
    // A database side without the call still takes the reply alone.
    if (druoprp(s, c, DRUO_TRANSPORT, drtlrpsql, &druorepq) != 0) return drmrply(s, reply);
    m->rpoprs = 1;
  }
  next.p.cmd = &next.cmd;
  next.p.dml = &next.dml;
  int rc = bindin(s, c, ":address", &reply->addr);
  if (rc == 0) rc = druobnd(s, c, ":id", &reply->id, sizeof reply->id, DRUO_INTEGER, nullptr,
                            nullptr, &druorepf);
  if (rc == 0) rc = druobnd(s, c, ":command", &reply->cmd, sizeof reply->cmd, DRUO_INTEGER,
                            nullptr, nullptr, &druorepf);
  for (unsigned i = 0; rc == 0 && i < DRM_NARGS; ++i)
    rc = bindin(s, c, kReplyArgs[i], &reply->args[i]);
  if (rc == 0) rc = drtlgbnd(s, c, &next.p);
  if (rc != 0) {
    dracnerr(s, DRFAC_DRG, 50300, 3, 0);
    druetrc();
    return 1;
  }
  rc = druoexe(s, c, &kExec);
  if (rc == DRUO_BADTEXT) {
    // The database refused what the reply carries, before anything was
    // answered or polled (see drmrply).
    druetrc();
    return 2;
  }
  if (rc != 0 && rc != DRUO_TRUNC) {
    dracnerr(s, DRFAC_DRG, 50300, 3, 0);
    druetrc();
    return 1;
  }
  // The reply is committed. A poll that was not made (type 0, not null)
  // leaves the next one to the loop.
  m->rpoheld = !(next.p.ind[0] != -1 && next.p.type == 0);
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
  // A wait that cannot be made must not turn the loop into a spin; the
  // next poll reports a lost connection.
  if (rc != 0 && rc != DRUO_NODATA) rtsleep(10);
  return 0;
}
