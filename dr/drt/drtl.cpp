// The listener loop and what it runs besides commands: the out-of-band
// check, the sleep command, batches of changed rows, linguistic requests,
// text-loading batches and the change of the personality mask.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "dr/dras/drasrv.h"
#include "dr/drq/drq.h"
#include "dr/drt/drt.h"
#include "dr/drt/drtint.h"
#include "dr/dru/dru.h"

drtlsvc drtsvc;
unsigned drtslpms = 1000;
volatile sig_atomic_t drtstop = 0;

namespace {

// The message being served was interrupted: an out-of-band check took the
// message that says so, and every later check answers the same until the
// next message.
bool interrupted = false;
// The code of the command being served (0 for any other message): what an
// interrupted one is told to send again depends on it.
int32_t serving = 0;
constexpr int32_t kPopulate = 11;
// The batch being served (changed rows or a text load) gives its server
// back once a statement of it has waited for a lock that another session
// holds past the bound the database sets (LOCK_WAIT): the statement is
// cancelled, the batch stops as an interrupted command would, and it goes
// back to its queue as it was (see yieldback). A batch that computes for
// long keeps its server, and so does every command.
bool inbatch = false;
bool yielded = false;
char yieldwhy[256];
// The transport connection was lost and said so (see drtloob).
bool translost = false;
// When the out-of-band table was last asked (drtlpoint asks at most every
// kAskMs).
std::chrono::steady_clock::time_point asked;
constexpr auto kAskMs = std::chrono::milliseconds(300);

const char *text(const drmslot *a) { return a->ind == -1 ? "" : a->text; }

// A user's text as the log may show it, its control characters escaped,
// in the k-th of three buffers (a log line shows at most three of them).
const char *esc(int k, const char *t) {
  static char buf[3][4 * DRM_SLOTMAX + 1];
  dracnesc(t, buf[k], sizeof buf[k]);
  return buf[k];
}

// A session of the server that waits for a lock another session holds
// says so in the log once it has waited kHeldUpMs, with who holds it
// (process, application, login), once for each wait: an administrator
// then knows whom to ask, or to end. The wait is asked at every watch of
// a batch (see below), and at most once a second of anything else.
constexpr int32_t kHeldUpMs = 5000;
bool heldtold = false;
std::chrono::steady_clock::time_point heldasked;

// Whether a statement of the batch being served has waited for a lock
// past the bound: then the batch gives its server back, and says so in the
// log and on the stack (10572: what its stop pushes after it is logged
// nowhere, see druelog). Whatever the server serves, a long wait is told
// (see kHeldUpMs).
bool lockwaited(drsrvstate *s) {
  bool batch = inbatch && !yielded;
  auto now = std::chrono::steady_clock::now();
  if (!batch && now - heldasked < std::chrono::seconds(1)) return false;
  heldasked = now;
  int32_t waited = -1, bound = 0;
  char holders[1024] = "";
  if (druolkw(s, &waited, &bound, holders, sizeof holders) != 0) return false;
  if (waited < 0) {
    heldtold = false;
    return false;
  }
  if (waited >= kHeldUpMs && !heldtold) {
    heldtold = true;
    int32_t secs = waited / 1000;
    dracnprt(s, s->log, "Held up: a session of this server has waited %d s for a lock that %s holds\n",
             DRA_SB4, &secs, DRA_STR, holders[0] ? holders : "another session", 0);
  }
  if (!batch || waited < bound) return false;
  std::snprintf(yieldwhy, sizeof yieldwhy,
                "waited %d ms for a lock that another session holds, longer than LOCK_WAIT "
                "(%d ms): given back, it comes out again after a pause",
                static_cast<int>(waited), static_cast<int>(bound));
  dracnprt(s, s->log, "Batch waited %d ms for a lock (LOCK_WAIT %d ms): it gives its server back\n",
           DRA_SB4, &waited, DRA_SB4, &bound, 0);
  dracnerr(s, DRFAC_DRG, 10572, 2, DRA_SB4, &waited, DRA_SB4, &bound, 0);
  yielded = true;
  return true;
}

// A batch that gave its server back failed nothing: what its stop left on
// the stack goes, its work is undone, and put back (put) it comes out
// again after a pause, the try not counted. The put-back is asked twice:
// a batch whose rows stayed in service would be put back by the next poll
// with its try counted, and after a few such tries set aside for nothing
// but a lock. 0, or 1 when it could not be put back.
int yieldback(drsrvstate *s, int (*put)(drsrvstate *, const char *)) {
  drueclr(s);
  drtlend(s, 0);
  if (put(s, yieldwhy) != 0) {
    druetrc();
    if (put(s, yieldwhy) != 0) {
      druetrc();
      return 1;
    }
  }
  dracnprt(s, s->log, "End batch: given back to its queue\n", 0);
  return 0;
}

// One text-loading batch: the cycle, then the batch closed or requeued.
int loadbatch(drsrvstate *s, int32_t id) {
  if (id == 0) return 0;
  int rc;
  bool told = false;
  if (!drtsvc.loadcyc) {
    dracnerr(s, DRFAC_DRG, 50701, 2, DRA_STR, "text loading", 0);
    rc = 1;
  } else {
    inbatch = true;
    int r = drtsvc.loadcyc(s, id);
    inbatch = false;
    rc = r == 0 ? 0 : 1;
    told = r == 2;
  }
  // A batch whose statement was cancelled for its wait is given back: no
  // part of it is taken for done. One that ended all the same (the cancel
  // came as its last statement committed) is done, and closed as such.
  if (yielded && rc != 0) return yieldback(s, drqsgb);
  if (yielded) drueclr(s);
  if (rc == 0) return drqssrc(s, id) == 0 ? 0 : 1;
  // What ended the batch stays with it for its source's owner; a batch the
  // server's stop ended goes back as it was, for the next server to go on.
  char errs[DRM_SLOTMAX];
  druestk(s, errs, sizeof errs);
  // The failed files' warnings went to the log one by one as each failed:
  // their lines here are the batch's, and stay off the log.
  if (told) drueclr(s);
  if (druefind(s, 11519)) drqsput(s, errs);
  else drqsrqb(s, errs);
  druetrc();
  return 1;
}

}  // namespace

int drtlmain(drsrvstate *s) {
  auto *cmd = static_cast<drmcmd *>(
      drumalc(s, s->hpmgr, s->seshp, 1, sizeof(drmcmd), __FILE__, __LINE__));
  auto *reply = static_cast<drmcmd *>(
      drumalc(s, s->hpmgr, s->seshp, 1, sizeof(drmcmd), __FILE__, __LINE__));
  auto *dml = static_cast<drtldml *>(
      drumalc(s, s->hpmgr, s->seshp, 1, sizeof(drtldml), __FILE__, __LINE__));
  int rc = 1;
  if (!cmd || !reply || !dml) {
    dracnerr(s, DRFAC_DRG, 50703, 2, 0);
    druetrc();
  } else {
    drtlrpon = 1;
    for (;;) {
      // A message taken with the last reply is served first, as one taken
      // just before a signal would be.
      if (!drtlrpend(s) && drtlsig(s)) {
        rc = DRT_SHUT;
        break;
      }
      // A server whose transport or work session was lost (an administrator
      // ended it) takes nothing more: without the one it can neither hear
      // of new work nor read an interrupt, without the other it can run no
      // command. What it served was answered; it says why it stops, in one
      // line. (Its hold session, which is opened again when it is lost,
      // keeps it counted as alive meanwhile.)
      // When the others went as well, everything went (the database's
      // restart, say): the poll tells that as any lost connection. Their
      // backends may be ending still, their sockets open: a round trip on
      // each tells.
      if (!drtlrpend(s) && druoalive(s, DRUO_HOLD)) {
        const char *lost = !druoalive(s, DRUO_TRANSPORT) ? "transport"
                           : !druoalive(s, DRUO_WORK)    ? "work"
                                                         : nullptr;
        if (lost && druoping(s, DRUO_HOLD) &&
            druoping(s, lost[0] == 't' ? DRUO_WORK : DRUO_TRANSPORT)) {
          dracnprt(s, s->log, "The %s session was lost: the server stops\n", DRA_STR, lost, 0);
          rc = 1;
          break;
        }
      }
      int32_t type = 0;
      if (drtlgcmd(s, &type, cmd, dml) != 0) {
        rc = 1;
        break;
      }
      if (type == DRT_IDLE) {
        if (drtlwait(s) != 0) {
          rc = 1;
          break;
        }
        continue;
      }
      // Only a command can be answered about arguments that did not fit;
      // any other message with such an argument fails as it stands.
      if (type != DRT_CMD && druefind(s, 50705)) type = -type;
      switch (type) {
        case DRT_CMD:
          serving = cmd->cmd;
          rc = drtlcmd(s, cmd, reply);
          break;
        case DRT_DML:
          // A queue error was logged by the poll; the batch counts as failed.
          rc = (dml->nkeys < 0 && dml->polid == 0) ? 1 : drtldmb(s, dml);
          break;
        case DRT_LING: {
          auto *req = static_cast<drtlreq *>(
              drumalc(s, s->hpmgr, s->cmdhp, 1, sizeof(drtlreq), __FILE__, __LINE__));
          if (!req) {
            rc = 1;
            break;
          }
          req->id = cmd->id;
          memcpy(req->args, cmd->args, sizeof req->args);
          rc = drtlling(s, req, text(&cmd->user));
          break;
        }
        case DRT_LOAD:
          rc = loadbatch(s, cmd->id);
          break;
        default:
          if (type < 0) {
            rc = 1;
            break;
          }
          dracnout(s, "Unknown command type: %d\n", DRA_SB4, &type, 0);
          rc = 1;
          break;
      }
      // Whatever the message left open on the work connection ends with it
      // (a command's own answer has ended it already).
      if (type != DRT_CMD && drtlend(s, rc == 0) != 0) rc = 1;
      if (dracnchp(s) != 0) rc = 1;
      drtlnext();
      if (rc == DRT_SHUT) break;
      if (rc == 1) {
        druelog(s);
        if (druefatal(s)) break;
        drueclr(s);
      }
    }
  }
  drtlrpon = 0;
  if (drtlrpend(s)) {
    // The loop ended on a fatal failure after a reply that took the next
    // message: that message is answered as one whose server ended.
    dracnprt(s, s->log, "A message taken with the last reply is left unserved\n", 0);
  }
  drumfre(s, s->hpmgr, s->seshp, reinterpret_cast<void **>(&dml));
  drumfre(s, s->hpmgr, s->seshp, reinterpret_cast<void **>(&reply));
  drumfre(s, s->hpmgr, s->seshp, reinterpret_cast<void **>(&cmd));
  return rc == DRT_SHUT ? 0 : 1;
}

int drtlsig(drsrvstate *s) {
  if (!drtstop) return 0;
  // A termination signal ends the server the way the shutdown command does.
  int32_t sig = drtstop;
  dracnprt(s, s->log, "Signal %d: shutting down server...\n", DRA_SB4, &sig, 0);
  return 1;
}

void drtlnext() {
  interrupted = false;
  serving = 0;
  inbatch = false;
  yielded = false;
}

int drtlintr() { return drtstop || interrupted || yielded ? 1 : 0; }

int drtloob(drsrvstate *s) {
  static drmcmd m;  // one at a time on the main thread; too big for the stack of a deep caller
  if (interrupted || yielded) return DRT_INTR;
  asked = std::chrono::steady_clock::now();
  // Work that runs long renews the hold its submitters wait on every few
  // seconds (each check asks), so that it keeps no transaction id longer.
  drmhrenew(s);
  int ret = drmoob(s, &m);
  // (a server that lost its work or hold session as well can neither go on
  // nor answer: that is its end, told as any lost connection)
  if (ret == 101 && (!druoalive(s, DRUO_WORK) || !druoalive(s, DRUO_HOLD))) {
    dracnerr(s, DRFAC_DRG, 50302, 3, 0);
    druetrc();
    return 1;
  }
  if (ret == 101) {
    // The transport was lost (an administrator ended it): no interrupt can
    // be read any more. The message being served goes on, answered on the
    // hold session, which keeps the server counted as alive meanwhile, and
    // the server stops after it (see drtlmain).
    if (!translost) {
      translost = true;
      dracnprt(s, s->log, "The transport session was lost: what is being served goes on without "
                          "interrupts, and the server stops once it is answered\n", 0);
    }
    return drtstop ? DRT_INTR : 0;
  }
  if (ret == 100) {
    dracnierr(s, DRFAC_DRG, 50302, 3, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
    druetrc();
    return 1;
  }
  // A termination signal interrupts the command being served.
  if (drtstop) return DRT_INTR;
  if (ret == 1 || ret == 3) return 0;
  dracnprt(s, s->log, "OOB user=%s, func_code=%d, return_addr=%s,\n  args=(%s)\n", DRA_STR,
           esc(0, text(&m.user)), DRA_SB4, &m.cmd, DRA_STR, esc(1, text(&m.addr)), DRA_STR,
           esc(2, text(&m.args[0])), 0);
  int32_t cur = s->mstate ? s->mstate->msgid : 0;
  dracnprt(s, s->log, "OOB current mesg id = %d\n", DRA_SB4, &cur, 0);
  if (drtlnum(&m.args[0]) != cur) return 0;
  interrupted = true;
  return DRT_INTR;
}

int drtlask(drsrvstate *s) {
  if (drtstop || interrupted || yielded) return DRT_INTR;
  // Before the dispatcher is there (start-up) only a signal can stop.
  if (!s->mstate || std::chrono::steady_clock::now() - asked < kAskMs) return 0;
  return drtloob(s);
}

void drtlwhy(drsrvstate *s, int32_t id) {
  // A batch that gives its server back said why as it did.
  if (yielded || druefind(s, 50707)) return;
  dracnerr(s, DRFAC_DRG, 50707, 2, DRA_SB4, &id, 0);
  int32_t sig = drtstop;
  if (sig) {
    dracnerr(s, DRFAC_DRG, 10568, 2, DRA_SB4, &sig, 0);
    // A populate sent again as it was would start its run anew, or be
    // refused as a run in progress: the qualifier R takes it up where its
    // durable documents end.
    dracnerr(s, DRFAC_DRG, serving == kPopulate ? 10571 : 10570, 2, 0);
  } else if (interrupted) {
    dracnerr(s, DRFAC_DRG, 10569, 2, 0);
  }
}

int drtlpoint(drsrvstate *s) {
  int rc = drtlask(s);
  if (rc == 0) return 0;
  // The loop that stops says why once, however many loops it unwinds.
  if (rc == DRT_INTR) drtlwhy(s, s->mstate ? s->mstate->msgid : 0);
  return 1;
}

int drtlwatch(drsrvstate *s, int link) {
  // The transport and hold connections carry the listener's own short
  // waits, its polls, replies and the check itself: they are never
  // cancelled, so no message is half taken or half answered.
  if (link == DRUO_TRANSPORT || link == DRUO_HOLD) return 0;
  if (lockwaited(s)) return 1;
  return drtlask(s) != 0;
}

int drtlslp(drsrvstate *s, int32_t count) {
  dracnprt(s, s->log, "drtlslp(%d) begin\n", DRA_SB4, &count, 0);
  if (count < 0) {
    dracnierr(s, DRFAC_DRG, 50702, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
    druetrc();
    return 1;
  }
  while (count > 0) {
    int rc = drtloob(s);
    if (rc == 1) {
      dracnprt(s, s->log, "drtlslp: fatal error checking for interrupts\n", 0);
      dracnierr(s, DRFAC_DRG, 50702, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
      druetrc();
      return 1;
    }
    if (rc == DRT_INTR) {
      dracnprt(s, s->log, "drtlslp: interrupted\n", 0);
      druetrc();
      return DRT_INTR;
    }
    --count;
    rtsleep(drtslpms);
  }
  return 0;
}

int drtldmb(drsrvstate *s, drtldml *dml) {
  uint32_t pol = static_cast<uint32_t>(dml->polid);
  dracnprt(s, s->log, "DML batch: cid=%d, number of rows=%d\n", DRA_UB4, &pol, DRA_SB4,
           &dml->nkeys, 0);
  if (!drtsvc.dmlbatch) {
    dracnerr(s, DRFAC_DRG, 50701, 2, DRA_STR, "changed-rows batch", 0);
    druetrc();
    return 1;
  }
  inbatch = true;
  int brc = drtsvc.dmlbatch(s, dml->polid, dml->nkeys);
  inbatch = false;
  // (Given back only when the cancel failed it: a batch that committed
  // its work is done, whatever its last wait.)
  if (yielded && brc != 0) return yieldback(s, drqbgb);
  if (yielded) drueclr(s);
  if (brc != 0) {
    // The rows go back to the queue with why they failed, which stays with
    // them when they are set aside (a put-back by the next poll would leave
    // no reason).
    char errs[DRM_SLOTMAX];
    druestk(s, errs, sizeof errs);
    drqbrq(s, errs);
    druetrc();
    return 1;
  }
  int32_t zero = 0;
  dracnprt(s, s->log, "End batch, return code is %d\n", DRA_SB4, &zero, 0);
  return drqbdn(s) == 0 ? 0 : 1;
}

int drtlling(drsrvstate *s, drtlreq *req, const char *user) {
  const char *spec = text(&req->args[0]);
  const char *done = text(&req->args[4]);
  const char *onerr = text(&req->args[5]);
  int32_t polid = 0;
  int rc = 0;
  if (spec[0] != ' ') {
    if (!drtsvc.polbyspec || drtsvc.polbyspec(s, spec, &polid) != 0) {
      dracnerr(s, DRFAC_DRG, 10502, 2, DRA_STR, spec, 0);
      rc = 1;
    }
  }
  if (rc == 0) {
    dracnprt(s, s->log, "LING cmd: user=%s, svcno=%d, cid=%d\n", DRA_STR, esc(0, user), DRA_SB4,
             &req->id, DRA_SB4, &polid, 0);
    if (drtsvc.lingreq) {
      rc = drtsvc.lingreq(s, req->id, polid, text(&req->args[1]), text(&req->args[2]),
                          text(&req->args[3]));
    } else {
      // The service is a component outside this program; until one is
      // configured no request can be served.
      dracnerr(s, DRFAC_DRG, 50701, 2, DRA_STR, "the linguistic service", 0);
      rc = 1;
    }
    int32_t r = rc;
    dracnprt(s, s->log, "End LING cmd, return code is %d\n", DRA_SB4, &r, 0);
  }
  // The service's own work is kept or undone before the request's
  // procedures run and the request is closed.
  if (drtlend(s, rc == 0) != 0) rc = 1;
  if (rc == 0) {
    int prc = drqsprc(s, 0, done, user, req->id, "SUCCESS", "");
    int brc = drqssbd(s);
    if (prc != 0) {
      druetrc();
      return 1;
    }
    return brc == 0 ? 0 : 1;
  }
  char errs[DRM_SLOTMAX];
  druestk(s, errs, sizeof errs);
  drqsrqe(s, req->id, errs);
  drqsprc(s, 0, done, user, req->id, "ERROR", errs);
  drqsprc(s, 1, onerr, user, req->id, errs, nullptr);
  druetrc();
  return 1;
}

int drtlmask(drsrvstate *s, const drmslot *a) {
  // The mask holds 30 characters; a longer one is cut there.
  char mask[31];
  nlsccpy(drmcs(s), mask, sizeof mask, text(a), 30);
  for (const char *c = mask; *c; ++c) {
    if (*c != 'L') continue;
    if (s->lingsvc) break;
    int rc = drtsvc.lingstart ? drtsvc.lingstart(&s) : 1;
    if (rc != 0) {
      dracnerr(s, DRFAC_DRG, 11422, 2, 0);
      druetrc();
      return rc;
    }
    break;
  }
  // The database side routes by the mask of the next poll; the registry
  // shows it from now on.
  memcpy(s->pmask, mask, sizeof mask);
  if (drasmupd(s) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drtlsini(drsrvstate **sp) {
  drsrvstate *s = *sp;
  // The stand-in keeps no state of its own; the field only says it runs.
  s->lingsvc = s;
  return 0;
}
