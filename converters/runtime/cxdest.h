// The output file a command-line conversion names (kescvt, kesflt). The
// file is claimed before anything is written and changed only by a run
// that finishes: the text is written into a new file beside it (in its
// folder, with its owner, group, mode and extended attributes) and renamed
// onto it at the end, so that whatever ends the run, even a signal that
// cannot be caught, the file holds either its old bytes or the whole new
// text; a file the run makes appears only whole. A file whose owner, group
// or attributes the new one cannot be given, one with other links (which
// a rename would leave holding the old text), or one in a folder where
// nothing may be made is written in place instead, emptied only when the
// text goes into it, with the catchable signals held. What its owner may
// not write is refused, and a run that fails leaves the file as it was.
// A run ended by a signal leaves nothing it made (cxdestsignals), but for
// the new file beside the output when the signal could not be caught; the
// next run that makes one in that folder removes it (a file of the name
// every run gives it, of this user, whose run is gone).
#ifndef KES_CONVERTERS_RUNTIME_CXDEST_H
#define KES_CONVERTERS_RUNTIME_CXDEST_H

#include <cstddef>
#include <sys/stat.h>

struct cxdest {
  const char *path = nullptr;
  int fd = -1;          // where the text goes; -1 before the claim and once ended
  bool made = false;    // the output did not exist: this run makes it
  bool cleared = false; // writing has begun (a file written in place emptied first)
  bool append = false;  // the standard output: written as it comes, never cut
  bool regular = false; // a regular file, which keeps what was written to it
  bool beside = false;  // written into the file beside, renamed onto the output at the end
  bool held = false;    // signals are held while an existing file is rewritten in place
  int slot = -1;        // the file's entry among what a signal removes
  dev_t dev = 0;        // the output's file, or the folder a file to be made goes in
  ino_t ino = 0;
  char where[4096] = {};  // the name the new file is renamed to (a link followed)
  char temp[4096] = {};   // the new file beside it
};

/* What an output written through these means for a run that is stopped,
 * as the tools' usage texts end. */
#define CXDEST_USAGE                                                           \
  "An interrupted run leaves nothing it made, and an OUTPUT that existed\n"    \
  "either as it was or holding the whole text. The text goes into a hidden\n"  \
  "file beside OUTPUT (.kes-PID-N.tmp) that takes its place at the end; a\n"   \
  "run killed outright (SIGKILL) leaves that file, and the next run that\n"    \
  "writes into the folder removes it. An OUTPUT with a second name (a hard\n"  \
  "link) is written in place instead, so that every name keeps the text\n"     \
  "(as is one whose owner a new file could not be given, or one in a folder\n" \
  "where nothing may be made): a run killed outright while it writes leaves\n" \
  "it holding part of the text.\n"

// Whether a name of an output stands for the standard output ("stdout" or
// "-"): the one meaning both tools give these names.
bool cxdeststd(const char *name);
// The file an output name reaches, the standard output's for its names: 0,
// or -1 with errno set when it reaches none (yet).
int cxdeststat(const char *name, struct stat *sb);
// Claims path: an existing file is opened for writing as it is (nothing in
// it changes yet) and a new file made beside it, or beside the name of one
// that is missing; the standard output for its names. 0, or -1 with errno
// set (nothing changed, nothing left made).
int cxdestopen(cxdest *d, const char *path);
// Whether two claims reach one output (by any name or link, made or not).
bool cxdestsame(const cxdest *a, const cxdest *b);
// Appends n bytes; the first write into a file written in place (or a
// keeping end) empties it first. 0, or -1 with errno set.
int cxdestwrite(cxdest *d, const void *data, size_t n);
// Called after every write into a claimed file when set: null in the tools
// as shipped; the tests' build of the tools sets it to stop there once, so
// that a test may kill a tool while it writes.
extern void (*cxdestwritten)();
// Appends the whole file at path. 0, or -1 with errno set.
int cxdestcopy(cxdest *d, const char *path);
// Ends the claim: keep puts what was written in place (the file beside
// renamed onto the output; 0, or -1 with errno set when that or the close
// fails, and the output is then as it was, or missing when this run was to
// make it); otherwise what this run made is removed and an existing file
// left as it is.
int cxdestend(cxdest *d, bool keep);
// Whether a write that failed left part of the text in the file: an
// existing regular file written in place (the standard output among them)
// whose writing had begun. A device or a pipe keeps nothing, and a file
// written beside is removed.
bool cxdestpartial(const cxdest *d);

// Interrupt, terminate, hang-up and broken-pipe signals end the run after
// removing what it made and has not kept: the files cxdestopen made and
// the scratch folder of cxdestscratch, with whatever a converter left in it.
// An existing file written in place is rewritten with these signals held,
// so that it holds either its old bytes or the whole new text. A signal the
// process was started to ignore stays ignored. Called once, before any
// claim.
void cxdestsignals();
// Copies the file at path, as it stands, into a new file at copy (to put
// it back later with cxdestcopy): 0, or -1 with errno set.
int cxdestsave(const char *path, const char *copy);
// Makes a scratch folder (mode 0700) in the folder dir, named prefix, the
// run's id and six characters of mkdtemp ("kescvt.1234.a1B2c3"), its name
// into out (cap bytes): 0, or -1 with errno set. It is held locked for the
// run's life. What runs killed outright left there first goes: each folder
// of such a name and of this user whose run is gone and which no process
// holds locked, with the files in it; nothing else of dir is touched.
int cxdestscratch(const char *dir, const char *prefix, char *out, size_t cap);
// Removes the scratch folder with every file in it.
void cxdestscratchend();

#endif  // KES_CONVERTERS_RUNTIME_CXDEST_H
