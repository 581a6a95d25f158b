/* One conversion through temporary files, shared by the document-format
 * and the user-program filters: the document is written to a file in a
 * private temporary folder, a converter entry or a program reads it and
 * writes the text to a second file there, and the text is read back. Both
 * files are gone afterwards, whatever happened, and the folder too unless
 * it is the filter's own. */
#ifndef KES_DR_DRGB_DRGBT_H
#define KES_DR_DRGB_DRGBT_H

#include <cstdint>

#include "converters/formats/cvt.h"
#include "dr/drg/sdrgb.h"
#include "dr/drs/druvf.h"

/* Seconds a filter program may run unless its preference says otherwise. */
enum { DRGBT_TIMEOUT = SDRG_RUNSECS, DRGBT_TIMEOUT_MAX = SDRG_RUNSECS_MAX };

/* A filter's private temporary folder, made at its first conversion and
 * kept, emptied after every job, until the filter ends: making and removing
 * a folder per document costs more than converting a small one. Its input
 * file is kept too, open and emptied after each job, while only converter
 * entries read it: making a file costs more than rewriting one, and a
 * compound document written to it for its directory is converted from that
 * same copy. */
struct drgbtdir {
  char path[4096]; /* empty until made */
  int fd;          /* the kept input file, while open is 1 */
  uint8_t open;
  uint8_t held;    /* the input file holds the current document */
  int64_t size;    /* bytes in the input file */
};
/* Removes the folder and whatever is left in it; the record is empty after. */
void drgbtdirgone(drgbtdir *d);
/* A new document, or none: the kept input file lets go of the current one. */
void drgbtdirnext(drgbtdir *d);

/* What to convert and how. */
struct drgbtjob {
  drsrvstate *st;
  druvfd *in;         /* the document, closed; read from its start */
  druvfd *out;        /* receives the text (rewritten, closed after) */
  const char *path;   /* the program to run, or null for the entry */
  const char *name;   /* the program's name in messages */
  cvtentry entry;     /* the converter, when no program */
  int timeout;        /* seconds the program may run; 0 none */
  int64_t limit;      /* bytes the text may have */
  drgbtdir *dir;      /* the filter's folder, or null for one of the job's own */
  uint8_t damaged;    /* set: the converter stopped short of the document's end
                         (status 5 or 12), the text holds what it read */
};

/* Runs the job; 0, or 1 after pushing why: 11101 (a temporary file), 51800
 * (copying), 11206 (program not started), 11212 and 11207 (stopped at its
 * time limit), 11207 (nonzero status), 11200 (converter status), 11213
 * (text too long), or the interrupt point's reason (the program stopped
 * because the server was told to stop). */
int drgbtconv(drgbtjob *j);

/* Names a compound document by its whole file: the document (open for
 * reading) is written to a private temporary folder and the recogniser
 * reads its directory where the header places it, which is often past the
 * first 4096 bytes. A document of up to 8 MB is named from a copy kept in
 * memory while it is written; a longer one from the file, its first bytes
 * from head (the document's first len bytes, its first 4096 or all of a
 * shorter one) when the caller has read them, else null (they are read
 * back from the file). The file is written either way: the conversion
 * reads it. 0 with *code (0 when nothing
 * matched) and *sub set and the document open again at its start, or 1
 * after pushing why. */
int drgbtwhole(drsrvstate *st, druvfd *in, const void *head, int32_t len, int *code, int32_t *sub,
               drgbtdir *dir);

/* The 19 characters a program name may not hold: it must name a file right
 * in the bin folder, and no character of it may mean anything to a shell
 * that a site's script might hand it to. */
extern const char DRGBT_FORBIDDEN[];
/* 0 when the name is fit to run from the bin folder, else 1. */
int drgbtname(const char *name);
/* The bin folder of the product home into out ("<home>/bin/"); its length,
 * 0 when KESTRIN_HOME is not set, -1 when it does not fit. */
int drgbtbin(drsrvstate *st, char *out, size_t size);

#endif
