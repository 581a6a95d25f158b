// What the loader refused, for the source's owner to read: a row of
// srcq.refused (through the view srcq.my_refused) for each record it
// refused and each load file that failed, with the reader's file, the
// record's line and the messages on the error stack that say why. The
// refusals of a batch's records go in one call, whatever their number.
#include <cstdio>
#include <cstring>
#include <string>

#include "dr/drbe/drbe.h"
#include "dr/drbg/drbg.h"
#include "dr/dru/drue.h"

namespace {

/* Appends n bytes to the kept text *buf (length *len, room *cap) from the
 * command heap; false when it cannot grow (10900 pushed). */
bool append(drsrvstate *st, char **buf, size_t *len, size_t *cap, const char *bytes, size_t n) {
  if (*len + n + 1 > *cap) {
    size_t room = *cap ? *cap : 4096;
    while (room < *len + n + 1) room *= 2;
    void *b = *buf ? drumrea(st, st->hpmgr, st->cmdhp, *buf, room, __FILE__, __LINE__)
                   : drumalz(st, st->hpmgr, st->cmdhp, room, __FILE__, __LINE__);
    if (!b) return false;
    *buf = static_cast<char *>(b);
    *cap = room;
  }
  std::memcpy(*buf + *len, bytes, n);
  *len += n;
  (*buf)[*len] = 0;
  return true;
}

}  // namespace

void drbegrefkeep(drbegstate *ld, int32_t line) {
  drsrvstate *st = ld->st;
  // Without a database (the loader's own tests) there is nobody to tell;
  // with an empty stack, nothing to tell.
  int num = 0, sev = 0;
  if (!st->login || drueget(st, 1, &num, &sev) != 0 || num == 0) return;
  char why[2000];
  size_t n = druestk(st, why, sizeof why);
  while (n > 0 && why[n - 1] == '\n') why[--n] = 0;
  // The line and the reason as elements of two arrays' texts: the reason
  // quoted, its quotes and backslashes escaped.
  char pos[16];
  int k = std::snprintf(pos, sizeof pos, "%s%d", ld->kcount ? "," : "", static_cast<int>(line));
  char q[2 * sizeof why + 4];
  size_t m = 0;
  if (ld->kcount) q[m++] = ',';
  q[m++] = '"';
  for (size_t i = 0; i < n; i++) {
    if (why[i] == '"' || why[i] == '\\') q[m++] = '\\';
    q[m++] = why[i];
  }
  q[m++] = '"';
  size_t llen = ld->kllen, wlen = ld->kwlen;
  if (!append(st, &ld->klines, &ld->kllen, &ld->klcap, pos, static_cast<size_t>(k)) ||
      !append(st, &ld->kwhys, &ld->kwlen, &ld->kwcap, q, m)) {
    // A refusal that cannot be kept is said in the log with the rest.
    ld->kllen = llen;
    ld->kwlen = wlen;
    return;
  }
  ld->kcount++;
}

void drbegrefsend(drbegstate *ld) {
  drsrvstate *st = ld->st;
  if (ld->kcount == 0) return;
  const char *file = ld->src[0] ? ld->src : ld->path;
  std::string l = "{" + std::string(ld->klines, ld->kllen) + "}";
  std::string w = "{" + std::string(ld->kwhys, ld->kwlen) + "}";
  ld->kcount = 0;
  ld->kllen = ld->kwlen = 0;
  // On the transport connection, which commits each call: the refusals
  // stay whatever becomes of the file's own transaction.
  static const druorep kQuiet = {0, 0, 0, 0, 0, 0, 0, 2, 2};
  druocur c{};
  int rc = druoprp(st, &c, DRUO_TRANSPORT, "CALL srcq.refuse(:s, :f, :l, :r)", &kQuiet);
  bool open = rc == 0;
  if (rc == 0) rc = druobnd(st, &c, ":s", &ld->polid, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":f", const_cast<char *>(file), static_cast<int32_t>(std::strlen(file) + 1),
                 DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":l", l.data(), static_cast<int32_t>(l.size() + 1), DRUO_STRING, nullptr,
                 nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":r", w.data(), static_cast<int32_t>(w.size() + 1), DRUO_STRING, nullptr,
                 nullptr, &kQuiet);
  if (rc == 0) rc = druoexe(st, &c, &kQuiet);
  if (open) druoend(st, &c, &kQuiet);
  // Refusals that cannot be recorded are said in the log with the rest.
  (void)rc;
}

void drbegrefforget(drbegstate *ld) {
  drsrvstate *st = ld->st;
  if (!st->login) return;
  const char *file = ld->src[0] ? ld->src : ld->path;
  static const druorep kQuiet = {0, 0, 0, 0, 0, 0, 0, 2, 2};
  druocur c{};
  int rc = druoprp(st, &c, DRUO_TRANSPORT, "DELETE FROM srcq.refused WHERE src_id = :s AND file = :f",
                   &kQuiet);
  bool open = rc == 0;
  if (rc == 0) rc = druobnd(st, &c, ":s", &ld->polid, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":f", const_cast<char *>(file), static_cast<int32_t>(std::strlen(file) + 1),
                 DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druoexe(st, &c, &kQuiet);
  if (open) druoend(st, &c, &kQuiet);
  // Refusals that cannot be forgotten stay listed until they are refused
  // again or the source's next batch; the log says why.
  if (rc != 0) {
    druelog(st);
    drueclr(st);
  }
}

void drbegrefuse(drbegstate *ld, int32_t line) {
  drbegrefkeep(ld, line);
  drbegrefsend(ld);
}

void drbegend(drbegstate *ld, drobj *rdr) {
  drsrvstate *st = ld->st;
  druelog(st);
  drueclr(st);
  drbgdtell(rdr);
  if (!st->login) return;
  char errs[4096];
  druestk(st, errs, sizeof errs);
  int32_t fin = ld->again ? 0 : 1;
  // On the transport connection, as the listener closes a batch: the
  // batch's row is the servers' to settle, whatever the loads committed.
  static const druorep kQuiet = {0, 0, 0, 0, 0, 0, 0, 2, 2};
  druocur c{};
  int rc = druoprp(st, &c, DRUO_TRANSPORT, "CALL srcq.batch_ran(:s, :a, :w, :f, :e)", &kQuiet);
  bool open = rc == 0;
  if (rc == 0) rc = druobnd(st, &c, ":s", &ld->polid, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, &c, ":a", &st->audsid, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, &c, ":w", &ld->bwent, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, &c, ":f", &fin, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":e", errs, static_cast<int32_t>(std::strlen(errs) + 1), DRUO_STRING, nullptr,
                 nullptr, &kQuiet);
  if (rc == 0) rc = druoexe(st, &c, &kQuiet);
  if (open) druoend(st, &c, &kQuiet);
}
