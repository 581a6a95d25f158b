// What the loader refused, for the source's owner to read: a row of
// srcq.refused (through the view srcq.my_refused) for each record it
// refused and each load file that failed, with the reader's file, the
// record's line and the messages on the error stack that say why.
#include <cstring>

#include "dr/drbe/drbe.h"
#include "dr/dru/drue.h"

void drbegrefuse(drbegstate *ld, int32_t line) {
  drsrvstate *st = ld->st;
  // Without a database (the loader's own tests) there is nobody to tell;
  // with an empty stack, nothing to tell.
  int num = 0, sev = 0;
  if (!st->login || drueget(st, 1, &num, &sev) != 0 || num == 0) return;
  char why[2000];
  size_t n = druestk(st, why, sizeof why);
  while (n > 0 && why[n - 1] == '\n') why[--n] = 0;
  const char *file = ld->src[0] ? ld->src : ld->path;
  // On the transport connection, which commits each call: the refusal
  // stays whatever becomes of the file's own transaction.
  static const druorep kQuiet = {0, 0, 0, 0, 0, 0, 0, 2, 2};
  druocur c{};
  int rc = druoprp(st, &c, DRUO_TRANSPORT, "CALL srcq.refuse(:s, :f, :l, :r)", &kQuiet);
  bool open = rc == 0;
  if (rc == 0) rc = druobnd(st, &c, ":s", &ld->polid, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":f", const_cast<char *>(file), static_cast<int32_t>(std::strlen(file) + 1),
                 DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druobnd(st, &c, ":l", &line, 4, DRUO_INTEGER, nullptr, nullptr, &kQuiet);
  if (rc == 0)
    rc = druobnd(st, &c, ":r", why, static_cast<int32_t>(n + 1), DRUO_STRING, nullptr, nullptr, &kQuiet);
  if (rc == 0) rc = druoexe(st, &c, &kQuiet);
  if (open) druoend(st, &c, &kQuiet);
  // A refusal that cannot be recorded is said in the log with the rest.
  (void)rc;
}
