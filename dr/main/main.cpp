// veksrv: the text-retrieval server process.
#include "dr/main/drmain.h"
#include "platform/os/os.h"

int main(int argc, char **argv) {
  // The marker comes before anything else, so that other processes see the
  // server from its first moment.
  if (drmkfile() != 0) return 3;
  // What servers that no longer run left in the temporary directory goes
  // before this one makes its own folder there.
  char tmp[260];
  if (ostmpdir(tmp, sizeof tmp) > 0) drmksweep(tmp);
  if (drmkdir() != 0) {
    drmkdone();
    return 3;
  }
  int rc = drsrvrun(argc, argv);
  drmkdone();
  return rc;
}
