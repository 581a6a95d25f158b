/* The directory reader (class 10): lists one folder into a chain of its
 * regular files and hands them out one at a time to the translator; a loaded
 * file is deleted, a failed one kept with a warning. It reads no file, and
 * hands out none it could not open for reading without following a link out
 * of the folder. */
#ifndef KES_DR_DRBG_DRBG_H
#define KES_DR_DRBG_DRBG_H

#include <cstdint>

#include "dr/dras/dras.h"

/* One regular file found by the scan, from the reader's heap. */
struct drbgdfile {
  int64_t size;       /* bytes, when the scan saw it */
  int64_t mtime;      /* modification time, nanoseconds since the epoch */
  int64_t ino;        /* inode number */
  int32_t went;       /* records of it that went in, when it failed (0: none) */
  int32_t read;       /* records of it read to their end, when it failed */
  drbgdfile *next;
  char name[1];       /* the full path, NUL-terminated (allocated to fit) */
};

/* The directory reader's record. */
struct drbgdstate {
  drobjhd<drrdrops> hd;
  drsrvstate *st;
  drheap heap;
  int32_t prefid;     /* -1 until bound */
  int32_t polid;      /* -1 until bound */
  char dir[DRRDR_NAMESIZE]; /* the folder, from attribute 1 */
  char real[DRRDR_NAMESIZE]; /* its real path, as the scan found it */
  drbgdfile *cur;     /* the current file, null when none is left */
  drbgdfile *kept;    /* the files that failed, in their order: they stay */
  drbgdfile *keptlast;
};

/* Builds an unbound directory reader; null after pushing 10900. */
drobj *drbgdnew(drsrvstate *s, drheap h);
/* The folder a directory reader lists (empty until bound); null for any
 * other kind of reader. Named documents of a load file must lie inside it. */
const char *drbgddir(const drobj *rdr);
/* The file a directory reader has handed out last, as its scan saw it; null
 * when none is current, and for any other kind of reader. */
const drbgdfile *drbgdcur(const drobj *rdr);
/* Says of the current file of a directory reader, before it fails, that
 * went of the read records it read went in: its fail then says it was
 * loaded in part (12101) rather than not at all (12100). Nothing for any
 * other kind of reader. */
void drbgdpart(drobj *rdr, int32_t went, int32_t read);
/* Pushes again, in their order, the warning of every file that failed
 * since the scan (12100 or 12101 with its name), so that a batch's end
 * names each file it left; the count. 0 for any other kind of reader. */
int drbgdtell(drobj *rdr);

#endif
