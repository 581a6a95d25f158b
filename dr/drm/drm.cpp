// The dispatcher: its state, the replies sent through dispatcher.reply and
// the out-of-band read through dispatcher.get_oob. Both statements run on
// the login's transport connection, which commits each call at once: a
// reply or an interrupt must be seen by others while the command's own work
// is still uncommitted.
#include "dr/drm/drm.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kReply[] =
    "CALL dispatcher.reply(:address, :id, :command, :arg1, :arg2, :arg3, :arg4, :arg5, :arg6, "
    ":arg7, :arg8, :arg9, :arg10)";
constexpr char kOob[] =
    "CALL dispatcher.get_oob(:ret, :id, :return_address, :user, :command, :arg1)";

constexpr const char *kArgNames[DRM_NARGS] = {":arg1", ":arg2", ":arg3", ":arg4", ":arg5",
                                              ":arg6", ":arg7", ":arg8", ":arg9", ":arg10"};

// The hold session's statements (see drmhmove).
constexpr char kHoldSlot[] = "SELECT listener.hold_slot(:sid)";
constexpr char kAnswer[] =
    "SELECT dispatcher.answer($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)";
// The lock of the server's gate row for the hold session's next
// transaction: the newest row of its slot, which the transaction before
// made as it let the last one go (none when the server has been idle:
// then it holds nothing, and no transaction id). The session notes which
// row it holds, for the move that lets it go (listener.gate_next). A row
// a waiter shares this instant is passed over (SKIP LOCKED): the server
// never waits for its submitters. A statement of its own rather than a
// routine's, as each poll runs one.
#define KHOLD(slot)                                                                              \
  "SELECT pg_catalog.set_config('listener.gate_k', h.k::text, false) FROM (SELECT x.k FROM "     \
  "dispatcher.hold x WHERE x.slot = " slot " ORDER BY x.k DESC LIMIT 1 FOR UPDATE SKIP LOCKED) h"
constexpr char kHold[] = KHOLD("$1");
constexpr char kHoldCur[] = KHOLD(":slot");
#undef KHOLD
// The move of the gate before the commit of a transaction that did not
// poll (a poll moves it itself): after a final reply sent on its own, and
// at a renewal.
constexpr char kNext[] = "SELECT listener.gate_next(false)";
constexpr char kRenew[] = "SELECT listener.gate_next(true)";
// How long the hold session keeps one transaction (and its transaction
// id) while the server is busy with one command (see drmhrenew).
constexpr int64_t kRenewMs = 2000;

int64_t nowms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A slot sent with its explicit length; zero length goes as null.
int bindin(drsrvstate *s, druocur *c, const char *name, drmslot *slot) {
  return druobnd(s, c, name, slot->text, DRM_SLOTMAX, DRUO_VARCHAR2, &slot->ind, &slot->len,
                 &druorepf);
}

// A slot filled by the call: null until the call says otherwise.
int bindout(drsrvstate *s, druocur *c, const char *name, drmslot *slot) {
  slot->ind = -1;
  slot->len = 0;
  slot->text[0] = '\0';
  return druobnd(s, c, name, slot->text, DRM_SLOTMAX + 1, DRUO_STRING, &slot->ind, &slot->len,
                 &druorepf);
}

// An integer filled by the call; it keeps its value when the call leaves it
// null.
int bindnum(drsrvstate *s, druocur *c, const char *name, int32_t *v, int16_t *ind) {
  return druobnd(s, c, name, v, sizeof *v, DRUO_INTEGER, ind, nullptr, &druorepf);
}

void setnull(drmslot *slot) {
  slot->len = 0;
  slot->ind = -1;
  slot->text[0] = '\0';
}

int sendfail(drsrvstate *s) {
  dracnerr(s, DRFAC_DRG, 50300, 3, 0);
  druetrc();
  return 1;
}

}  // namespace

const nlscs *drmcs(drsrvstate *s) {
  const nlscs *cs = dracncs(s);
  return cs ? cs : nlscsbyid(NLS_WE8ISO8859P1);
}

int drmhslot(drsrvstate *s) {
  drmstate *m = s->mstate;
  if (!m) return 1;
  if (m->hldslot >= 0) return 0;
  // The slot of the server's gate views, made when it has none; asked
  // outside a transaction of the hold session, which commits it.
  druocur c{};
  int32_t got = -1;
  int16_t ind = -1;
  int rc = druoprp(s, &c, DRUO_HOLD, kHoldSlot, &druorepf);
  if (rc == 0) rc = druobnd(s, &c, ":sid", &s->audsid, sizeof s->audsid, DRUO_INTEGER, nullptr, nullptr,
                            &druorepf);
  if (rc == 0) rc = druodef(s, &c, 1, &got, sizeof got, DRUO_INTEGER, &ind, nullptr, &druorepf);
  if (rc == 0) rc = druoexf(s, &c, 1, &druorepf);
  druoend(s, &c, &druorepq);
  if (rc != 0 && rc != DRUO_NODATA) {
    druetrc();
    return 1;
  }
  if (ind == -1 || got < 0) {
    // The database side names no slot for this server (it is not
    // registered, or of another build).
    dracnierr(s, DRFAC_DRG, 50801, 3, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
    druetrc();
    return 1;
  }
  std::snprintf(m->hldarg, sizeof m->hldarg, "%d", static_cast<int>(got));
  m->hldargs[0] = m->hldarg;
  m->hldslot = got;
  return 0;
}

int drmhopen(drsrvstate *s, druoride *rides) {
  drmstate *m = s->mstate;
  if (m && m->hldon) return 0;
  rides[0] = {"BEGIN", nullptr, 0};
  return 1;
}

int drmhmove(drsrvstate *s, int next, druoride *rides) {
  drmstate *m = s->mstate;
  int n = 0;
  if (next) rides[n++] = {kNext, nullptr, 0};
  rides[n++] = {"COMMIT", nullptr, 0};
  rides[n++] = {"BEGIN", nullptr, 0};
  rides[n++] = {kHold, m->hldargs, 1};
  return n;
}

void drmhdone(drsrvstate *s, int moves, int rc) {
  drmstate *m = s->mstate;
  if (!m) return;
  if (rc != 0) {
    // The transaction that held the gate is over (a failure in it undid
    // it): the next execution opens another.
    m->hldon = 0;
    return;
  }
  if (moves > 0) {
    m->hldon = 1;
    m->hldat = nowms();
  }
}

int drmhrenew(drsrvstate *s) {
  drmstate *m = s->mstate;
  if (!m || !m->hldon || m->hldslot < 0 || nowms() - m->hldat < kRenewMs) return 0;
  if (!m->hldcprs) {
    if (druoprp(s, &m->hldcur, DRUO_HOLD, kHoldCur, &druorepq) != 0 ||
        druobnd(s, &m->hldcur, ":slot", &m->hldslot, sizeof m->hldslot, DRUO_INTEGER, nullptr,
                nullptr, &druorepq) != 0) {
      druocls(&m->hldcur);
      drmhlost(s, 0);
      druetrc();
      return 0;
    }
    m->hldcprs = 1;
  }
  druoride pre[3] = {{kRenew, nullptr, 0}, {"COMMIT", nullptr, 0}, {"BEGIN", nullptr, 0}};
  int at[2];
  int rc = druoexr(s, &m->hldcur, pre, 3, nullptr, 0, at, &druorepq);
  drmhdone(s, 1, rc);
  if (rc != 0) {
    // The next poll opens the hold again (on a new connection when this one
    // was lost).
    drmhlost(s, rc);
    druetrc();
  }
  return 0;
}

int drmhlost(drsrvstate *s, int) {
  drmstate *m = s->mstate;
  // (a server whose other sessions went too, the database's restart say,
  // has lost everything: the caller tells that as it is. Their backends
  // may be ending still, their sockets open: a round trip on each tells.)
  if (!m || !druodead(s, DRUO_HOLD) || !druoping(s, DRUO_TRANSPORT) || !druoping(s, DRUO_WORK))
    return 0;
  // (the database's words for the loss are told once, by what fails for
  // good; a hold session opened again fails nothing)
  dracnprt(s, s->log, "The hold session was lost: it is opened again\n", 0);
  if (m->lsnprs) druocls(&m->lsncur);
  if (m->rplhprs) druocls(&m->rplhcur);
  if (m->hldcprs) druocls(&m->hldcur);
  m->lsnprs = 0;
  m->rplhprs = 0;
  m->hldcprs = 0;
  m->hldon = 0;
  return 1;
}

int drmhanswer(drsrvstate *, const drmcmd *reply, drmanswer *a, druoride *ride) {
  // The reply's values, as text: the slots carry text of the session's
  // character set, which the database converts as it reads them.
  const drmslot *slots[11] = {&reply->addr};
  for (unsigned i = 0; i < DRM_NARGS; ++i) slots[1 + i] = &reply->args[i];
  std::snprintf(a->num[0], sizeof a->num[0], "%d", static_cast<int>(reply->id));
  std::snprintf(a->num[1], sizeof a->num[1], "%d", static_cast<int>(reply->cmd));
  a->vals[1] = a->num[0];
  a->vals[2] = a->num[1];
  for (unsigned i = 0; i < 11; ++i) {
    unsigned k = i == 0 ? 0 : i + 2;
    const drmslot *sl = slots[i];
    if (sl->ind == -1 || sl->len == 0) {
      a->vals[k] = nullptr;
      continue;
    }
    std::memcpy(a->text[k], sl->text, sl->len);
    a->text[k][sl->len] = '\0';
    a->vals[k] = a->text[k];
  }
  *ride = {kAnswer, a->vals, 13};
  return 1;
}

int drmini(drsrvstate *s) {
  dracnprt(s, s->log, "=== Initializing dispatcher ===\n", 0);
  auto *m = static_cast<drmstate *>(
      drumalc(s, s->hpmgr, s->seshp, 1, sizeof(drmstate), __FILE__, __LINE__));
  if (!m) {
    druetrc();
    return 1;
  }
  m->hldslot = -1;
  s->mstate = m;
  return 0;
}

int drmfre(drsrvstate *s) {
  drmstate *m = s->mstate;
  if (!m) return 0;
  if (m->rplprs) druocls(&m->rplcur);
  if (m->rplhprs) druocls(&m->rplhcur);
  if (m->oobprs) druocls(&m->oobcur);
  if (m->lsnprs) druocls(&m->lsncur);
  if (m->hldcprs) druocls(&m->hldcur);
  void *p = m;
  drumfre(s, s->hpmgr, s->seshp, &p);
  s->mstate = nullptr;
  return 0;
}

void drmrpini(drsrvstate *, const drmcmd *cmd, drmcmd *reply) {
  reply->id = cmd->id;
  reply->addr.len = cmd->addr.len;
  reply->addr.ind = cmd->addr.ind;
  memcpy(reply->addr.text, cmd->addr.text, sizeof reply->addr.text);
  setnull(&reply->user);
  for (drmslot &a : reply->args) setnull(&a);
}

int drmrply(drsrvstate *s, drmcmd *reply) {
  drmstate *m = s->mstate;
  if (!m) return sendfail(s);
  // A final reply goes on the hold session, in the transaction that holds
  // the gate its submitter waits on, and is committed with the gate's move;
  // a data reply (which nobody waits on alone) on the transport, which
  // commits it at once.
  bool final = reply->cmd == DRM_RPOK || reply->cmd == DRM_RPERR;
  if (final && drmhslot(s) != 0) return sendfail(s);
  druocur *c = final ? &m->rplhcur : &m->rplcur;
  int32_t &prs = final ? m->rplhprs : m->rplprs;
  int rc = 0;
  // A final reply whose hold session was lost on the way is sent once more
  // on a new one (an answer that went already leaves the message as it
  // stands, so the second never answers twice).
  for (int tries = 0; tries < 2; ++tries) {
    if (!prs) {
      if (druoprp(s, c, final ? DRUO_HOLD : DRUO_TRANSPORT, kReply, &druorepf) != 0) return sendfail(s);
      prs = 1;
    }
    rc = bindin(s, c, ":address", &reply->addr);
    if (rc == 0) rc = bindnum(s, c, ":id", &reply->id, nullptr);
    if (rc == 0) rc = bindnum(s, c, ":command", &reply->cmd, nullptr);
    for (unsigned i = 0; i < DRM_NARGS; ++i)
      if (rc == 0) rc = bindin(s, c, kArgNames[i], &reply->args[i]);
    if (rc != 0) return sendfail(s);
    if (!final) {
      rc = druoexe(s, c, &druorepf);
      break;
    }
    druoride pre[1], post[4];
    int npre = drmhopen(s, pre), npost = drmhmove(s, 1, post);
    int at[2];
    rc = druoexr(s, c, pre, npre, post, npost, at, &druorepq);
    drmhdone(s, 1, rc);
    // The reply is committed once the move's COMMIT went: what failed after
    // it is no failure of the reply (the next round trip opens the hold).
    if (rc != 0 && at[0] == 2 && at[1] > 1) rc = 0;
    if (rc == 0 || rc == DRUO_BADTEXT || tries > 0 || !drmhlost(s, rc)) break;
  }
  if (final && rc != 0 && rc != DRUO_BADTEXT) druoerr(s, rc, 0, 2);
  if (rc == DRUO_BADTEXT) {
    // What the reply carries is no text of the session's character set: the
    // database refused the reply, not the connection. The caller can still
    // be told, with an error reply.
    if (final) druoerr(s, rc, 0, 2);
    druetrc();
    return 2;
  }
  return rc == 0 ? 0 : sendfail(s);
}

int drmrpok(drsrvstate *s, drmcmd *reply) {
  reply->cmd = DRM_RPOK;
  return drmrply(s, reply);
}

int drmrperr(drsrvstate *s, drmcmd *reply) {
  reply->cmd = DRM_RPERR;
  drmslot *a = &reply->args[0];
  // The texts are joined at whole characters within the slot.
  size_t n = druestk(s, a->text, sizeof a->text);
  a->len = static_cast<uint16_t>(n);
  a->ind = 0;
  int rc = drmrply(s, reply);
  if (rc != 2) return rc;
  // The database refused the texts: send them with every byte outside
  // ASCII written as \xNN, which any character set carries, and nothing
  // else.
  for (unsigned i = 1; i < DRM_NARGS; ++i) setnull(&reply->args[i]);
  static char text[DRM_SLOTMAX + 1];
  druestk(s, text, sizeof text);
  size_t k = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p < 0x80) {
      if (k + 1 > DRM_SLOTMAX) break;
      a->text[k++] = static_cast<char>(*p);
    } else {
      if (k + 4 > DRM_SLOTMAX) break;
      snprintf(a->text + k, 5, "\\x%02x", *p);
      k += 4;
    }
  }
  a->text[k] = '\0';
  a->len = static_cast<uint16_t>(k);
  rc = drmrply(s, reply);
  return rc == 0 ? 0 : 1;
}

int drmrpdat(drsrvstate *s, const drmcmd *cmd, const void *data, uint32_t len) {
  static drmcmd reply;  // one reusable record; the main thread only
  drmrpini(s, cmd, &reply);
  reply.cmd = DRM_RPDAT;
  const auto *p = static_cast<const unsigned char *>(data);
  // The offset is 32 bits wide, so data of any length goes out once.
  for (uint32_t off = 0; off < len; off += DRM_CHUNK) {
    uint32_t n = len - off < uint32_t{DRM_CHUNK} ? len - off : uint32_t{DRM_CHUNK};
    drmsetraw(s, &reply, 0, n, p + off);
    int rc = drmrply(s, &reply);
    if (rc != 0) return rc;
  }
  return 0;
}

int drmoob(drsrvstate *s, drmcmd *msg) {
  drmstate *m = s->mstate;
  if (!m) {
    dracnerr(s, DRFAC_DRG, 50302, 3, 0);
    return 100;
  }
  druocur *c = &m->oobcur;
  int rc = 0;
  if (druodead(s, DRUO_TRANSPORT)) return 101;
  if (!m->oobprs) {
    rc = druoprp(s, c, DRUO_TRANSPORT, kOob, &druorepf);
    if (rc == 0) m->oobprs = 1;
  }
  int32_t ret = 0;
  // An idle check leaves the integers null: they keep these values.
  int16_t ind[3];
  msg->id = 0;
  msg->cmd = 0;
  if (rc == 0) rc = bindout(s, c, ":return_address", &msg->addr);
  if (rc == 0) rc = bindout(s, c, ":user", &msg->user);
  if (rc == 0) rc = bindnum(s, c, ":command", &msg->cmd, &ind[0]);
  if (rc == 0) rc = bindout(s, c, ":arg1", &msg->args[0]);
  if (rc == 0) rc = bindnum(s, c, ":id", &msg->id, &ind[1]);
  if (rc == 0) rc = bindnum(s, c, ":ret", &ret, &ind[2]);
  if (rc == 0) rc = druoexe(s, c, &druorepq);
  if (rc != 0) {
    // (a transport that was lost is the caller's to tell, once)
    if (druodead(s, DRUO_TRANSPORT)) return 101;
    druoerr(s, rc, 0, 2);
    dracnerr(s, DRFAC_DRG, 50302, 3, 0);
    druetrc();
    return 100;
  }
  return ret;
}

uint16_t drmsettxt(drsrvstate *s, drmcmd *reply, unsigned idx, const char *text) {
  drmslot *a = &reply->args[idx];
  size_t n = nlscpy(drmcs(s), a->text, DRM_SLOTMAX, text ? text : "");
  a->len = static_cast<uint16_t>(n);
  a->ind = n == 0 ? -1 : 0;
  return a->len;
}

void drmsetint(drsrvstate *s, drmcmd *reply, unsigned idx, int32_t value) {
  drmslot *a = &reply->args[idx];
  int n = lsffmt(s->fmt, a->text, sizeof a->text, "%d", DRA_SB4, &value, 0);
  a->len = static_cast<uint16_t>(n > 0 ? n : 0);
  a->ind = 0;
}

void drmsetuint(drsrvstate *s, drmcmd *reply, unsigned idx, uint32_t value) {
  drmslot *a = &reply->args[idx];
  int n = lsffmt(s->fmt, a->text, sizeof a->text, "%d", DRA_UB4, &value, 0);
  a->len = static_cast<uint16_t>(n > 0 ? n : 0);
  a->ind = 0;
}

uint16_t drmsetraw(drsrvstate *, drmcmd *reply, unsigned idx, size_t len, const void *bytes) {
  drmslot *a = &reply->args[idx];
  // Never more than the slot holds, whatever the caller asked for.
  if (len > DRM_SLOTMAX) len = DRM_SLOTMAX;
  if (len > 0) memmove(a->text, bytes, len);
  a->text[len] = '\0';
  a->len = static_cast<uint16_t>(len);
  a->ind = len == 0 ? -1 : 0;
  return a->len;
}

int drmlstwalk(drsrvstate *s, const char *list, drmlstcb cb, void *data, uint32_t *count) {
  *count = 0;
  if (!list || list[0] == '\0') return 0;
  const nlscs *cs = drmcs(s);
  unsigned char delim = static_cast<unsigned char>(list[0]);
  const char *p = list + 1;
  char item[DRM_SLOTMAX + 1];
  for (;;) {
    const char *end = nlschr(cs, p, delim);
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    // The set's known character sets have no shift states, so a copy never
    // ends shifted and needs no shift-in byte.
    nlsncpy(cs, item, sizeof item, p, n);
    int rc = cb(s, data, *count, item);
    ++*count;
    if (rc != 0) return rc;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

int drmlstjoin(drsrvstate *s, char *buf, size_t size, drmlstcb cb, void *data, uint32_t count,
               const char *delim) {
  if (size == 0) return 1;
  const nlscs *cs = drmcs(s);
  buf[0] = '\0';
  size_t len = 0;
  char item[DRM_SLOTMAX];
  for (uint32_t i = 0; i < count; ++i) {
    item[0] = '\0';
    int rc = cb(s, data, i, item);
    if (rc != 0) return rc;
    item[sizeof item - 1] = '\0';
    size_t need = 1 + strlen(item);
    if (len + need > size - 1) {
      dracnierr(s, DRFAC_DRG, 51922, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
      druetrc();
      return 1;
    }
    buf[len++] = delim && delim[0] ? delim[0] : ',';
    buf[len] = '\0';
    len = nlscat(cs, buf, size, item);
  }
  return 0;
}

int drmnop(void) { return 1; }
