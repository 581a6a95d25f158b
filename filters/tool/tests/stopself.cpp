// Linked into the tests' build of kescvt and kesflt only: the tool stops
// itself (SIGSTOP) once, after the first bytes it writes into a claimed
// output, so that a test may kill it there, in the middle of its writing.
#include <csignal>

#include "converters/runtime/cxdest.h"

namespace {

void stoponce() {
  static bool stopped = false;
  if (stopped) return;
  stopped = true;
  ::raise(SIGSTOP);
}

[[maybe_unused]] const bool installed = (cxdestwritten = stoponce, true);

}  // namespace
