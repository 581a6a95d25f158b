// The output file a command-line conversion names (kescvt, kesflt). The
// file is claimed before anything is written and changed only by a run
// that finishes: an existing file keeps its bytes, mode, owner and links
// until the text is written into it, and a run that fails leaves it as it
// was; a file the run created is removed when the run fails. The file is
// never deleted to be made again, nor its mode changed: what its owner may
// not write is refused.
#ifndef KES_CONVERTERS_RUNTIME_CXDEST_H
#define KES_CONVERTERS_RUNTIME_CXDEST_H

#include <cstddef>

struct cxdest {
  const char *path = nullptr;
  int fd = -1;          // open for writing; -1 before the claim and once ended
  bool made = false;    // this run created the file
  bool cleared = false; // an existing file has been emptied for the new text
};

// Claims path: an existing file is opened for writing as it is (nothing in
// it changes yet), a missing one is created, exclusively. 0, or -1 with
// errno set (nothing changed, nothing made).
int cxdestopen(cxdest *d, const char *path);
// Appends n bytes; the first write (or a keeping end) empties an existing
// file first. 0, or -1 with errno set.
int cxdestwrite(cxdest *d, const void *data, size_t n);
// Appends the whole file at path. 0, or -1 with errno set.
int cxdestcopy(cxdest *d, const char *path);
// Ends the claim: keep closes the file with what was written (0, or -1 with
// errno set when the close fails); otherwise the file is closed and, when
// this run created it, removed (an existing file is left as it is). A
// failed keeping end removes what this run created too.
int cxdestend(cxdest *d, bool keep);

#endif  // KES_CONVERTERS_RUNTIME_CXDEST_H
