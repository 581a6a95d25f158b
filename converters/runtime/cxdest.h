// The output file a command-line conversion names (kescvt, kesflt). The
// file is claimed before anything is written and changed only by a run
// that finishes: an existing file keeps its bytes, mode, owner and links
// until the text is written into it, and a run that fails leaves it as it
// was; a file the run created is removed when the run fails. The file is
// never deleted to be made again, nor its mode changed: what its owner may
// not write is refused. A run ended by a signal leaves nothing it made
// either (cxdestsignals).
#ifndef KES_CONVERTERS_RUNTIME_CXDEST_H
#define KES_CONVERTERS_RUNTIME_CXDEST_H

#include <cstddef>
#include <sys/stat.h>

struct cxdest {
  const char *path = nullptr;
  int fd = -1;          // open for writing; -1 before the claim and once ended
  bool made = false;    // this run created the file
  bool cleared = false; // writing has begun (an existing file emptied first)
  bool append = false;  // the standard output: written as it comes, never cut
  bool regular = false; // a regular file, which keeps what was written to it
  bool held = false;    // signals are held while an existing file is rewritten
  int slot = -1;        // the file's entry among what a signal removes
};

// Whether a name of an output stands for the standard output ("stdout" or
// "-"): the one meaning both tools give these names.
bool cxdeststd(const char *name);
// The file an output name reaches, the standard output's for its names: 0,
// or -1 with errno set when it reaches none (yet).
int cxdeststat(const char *name, struct stat *sb);
// Claims path: an existing file is opened for writing as it is (nothing in
// it changes yet), a missing one is created, exclusively; the standard
// output for its names. 0, or -1 with errno set (nothing changed, nothing
// made).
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
// Whether a write that failed left part of the text in the file: an
// existing regular file (the standard output among them) whose writing had
// begun. A device or a pipe keeps nothing, and a file the run made is
// removed.
bool cxdestpartial(const cxdest *d);

// Interrupt, terminate, hang-up and broken-pipe signals end the run after
// removing what it made and has not kept: the files cxdestopen created and
// the scratch folder of cxdestscratch, with whatever a converter left in it.
// An existing file is rewritten with these signals held, so that it holds
// either its old bytes or the whole new text. A signal the process was
// started to ignore stays ignored. Called once, before any claim.
void cxdestsignals();
// Copies the file at path, as it stands, into a new file at copy (to put
// it back later with cxdestcopy): 0, or -1 with errno set.
int cxdestsave(const char *path, const char *copy);
// Makes a scratch folder (mode 0700) from a mkdtemp template, which
// receives its name: 0, or -1 with errno set.
int cxdestscratch(char *templ);
// Removes the scratch folder with every file in it.
void cxdestscratchend();

#endif  // KES_CONVERTERS_RUNTIME_CXDEST_H
