/* The loader engine (class 8): parses each load file the translator hands
 * out into records of column values and a text body, and inserts one row
 * per record into the target table, a batch of records at a time, each
 * batch committed with the count of the file's records done. The
 * attribute part of
 * a record is cut into pieces that end after a "," or ">" outside quotes, so
 * that the statement scanner never sees a token split. */
#ifndef KES_DR_DRBE_DRBE_H
#define KES_DR_DRBE_DRBE_H

#include <cstdint>

#include "dr/dras/dras.h"
#include "dr/drbx/drbx.h"
#include "dr/dru/druo.h"
#include "dr/drz/drz.h"

enum {
  DRBEG_MAXCOLS = 254,     /* columns of a target table that are described */
  DRBEG_PIECE = 8152,      /* capacity of the read and piece buffers */
  DRBEG_TEXTMAX = 65535,   /* longest text body */
  DRBEG_NAMEDMAX = 256,    /* longest line naming a document */
  DRBEG_INSERT = 2048,     /* bytes of the INSERT text */
  DRBEG_LINEBUF = 65536,   /* the load file's own read-ahead */
  DRBEG_BATCHROWS = 1000,  /* records of a batch written in one call */
  DRBEG_BATCHBYTES = 4 << 20, /* bytes of a batch's rows, past which it is written */
  DRBEG_STOPPED = 4           /* a result: the server's stop ended the load */
};

/* The loader's keyword table: four blank records, TEXTEND and TEXTSTART,
 * the punctuation it knows, and a zero record. */
enum { DRBEG_KWCOUNT = 13, DRBEG_TEXTSTART = 400, DRBEG_TEXTEND = 401, DRBEG_EQ = 221,
       DRBEG_GT = 222, DRBEG_LT = 224 };
extern const drzgtkw drbegkw[DRBEG_KWCOUNT];

/* One column of the target table as the engine binds it. */
struct drbegcol {
  char bind[16];     /* ":c<position>" */
  char name[64];     /* the column's name, upper case */
  int32_t type;      /* DRUO_STRING, or DRUO_LONGVARCHAR / DRUO_LONGVARRAW for the text */
  int32_t size;      /* bytes of its buffer */
  int32_t chars;     /* characters a value may have (varchar(n), char(n)); 0: no bound */
  int32_t att;       /* its number in the table (attnum) */
};

struct drbegstate;
/* Takes the row the record filled: 0, 1 after a failure (pushed), 3 for a
 * duplicate key (pushed; the session rolled back), DRBEG_STOPPED when the
 * server's stop cancelled it. The database's takes it into the batch,
 * which goes in once full or at the end of the file, and reports refused
 * records itself; it never answers 3. */
using drbegins = int (*)(drbegstate *ld);

/* The loader engine's record. */
struct drbegstate {
  drobjhd<drldrops> hd;
  drsrvstate *st;
  drheap heap;
  int32_t prefid;              /* -1 until bound */
  int32_t polid;               /* -1 until bound */
  /* The file being loaded. */
  char table[DRBX_TARGET];
  char column[DRBX_TARGET];    /* the source's text column; empty: the last long one */
  uint8_t withname;            /* 1: the body names a file in the source's folder */
  int32_t textsize;            /* bytes of the text column's buffer */
  drzgtstate *gt;              /* the scanner over the current piece, or null */
  char insert[DRBEG_INSERT];
  int32_t line;                /* lines read so far: the record number of messages */
  int32_t recline;             /* the line of the current record's "<TEXTSTART" */
  int32_t ltline;              /* the line of the last "<" outside a record */
  int32_t qline;               /* the line of a quote never closed (11523), 0 */
  int32_t ncols;
  drbegcol cols[DRBEG_MAXCOLS];
  /* The set whose characters the database counts in a value's bytes (the
   * server's, which the values are read in), or null when it reads them in
   * its own, whatever that is: the bound of a column is then the
   * database's to check but for a value of ASCII alone. */
  const struct nlscs *charcs;
  drzeset *rows;               /* one row of every column */
  char path[DRRDR_NAMESIZE];   /* the load file */
  char dir[DRRDR_NAMESIZE];    /* the source's folder (resolved), empty when unknown */
  char owner[64];              /* the source's owner, whose rights insert the rows */
  druocur cur;                 /* the parsed INSERT, a check of the table */
  uint8_t fenced;              /* a row of the file went through the fence */
  uint8_t curopen;
  int fd;                      /* the load file, -1 when closed */
  char *rbuf;                  /* read buffer: what is not yet cut into pieces */
  int32_t rfill;
  char *pbuf;                  /* the piece the scanner reads */
  int32_t plen;
  /* Where the lines of the two buffers start, so that a token is told by
   * its line: the line of each buffer's first byte, and the offsets at
   * which a later line starts (its line ends became blanks). */
  int32_t rline, pline;
  int32_t nrstart, npstart;
  uint16_t rstart[DRBEG_PIECE], pstart[DRBEG_PIECE];
  char *lbuf;                  /* the load file's read-ahead */
  int32_t lpos, lend;
  uint8_t leof;                /* the end of the load file was read */
  uint8_t atstart;             /* the next read starts a line */
  int32_t textcol;             /* the text column's position, -1 when none */
  drbegins ins;                /* how a row goes in: the database, or a test's */
  void *user;                  /* for ins */
  /* How far the current file went in. A file of the directory reader is
   * known by what it was when listed (inode, size, modification time); how
   * far its records went in is kept with each batch's commit (see
   * srcq.file_progress), so that a batch tried again passes over the
   * records an earlier try committed, and takes again those it refused. */
  char src[DRRDR_NAMESIZE];    /* the reader's file; empty: no count is kept */
  int64_t srcsize, srcmtime, srcino;
  int32_t skip;                /* records an earlier try dealt with: passed over, */
  int32_t *holes;              /* but for these, which it refused (ascending; from */
  int32_t nholes, holecap;     /* the command heap) */
  int32_t records;             /* records of the file read so far */
  int32_t same;                /* records of the file whose rows stood already,
                                  with the same values: passed over */
  int32_t nrefused;            /* records of the file refused by this try, by the
                                  table (a duplicate key too) or by the engine:
                                  the file stays, and a try again takes them */
  uint8_t faulted;             /* the file's form failed it inside a record */
  /* The batch: records that went in (with those of earlier tries), and
   * whether a try again might go otherwise (a refusal by the table's code,
   * a failure that is no fault of a file's records or form). */
  int32_t bwent;
  uint8_t again;
  uint8_t bad;                 /* the current record is refused: read to its end */
  uint8_t passing;             /* the current record went in before: passed over */
  /* Records refused without reaching the table (by the engine, or alone by
   * a call that failed whole), not yet kept with a commit: sent with the
   * next batch's call. From the command heap. */
  int32_t *refs;
  int32_t nrefs, refcap;
  /* The batch: the values of the records parsed and not yet written, one
   * after the other, and their lengths (-1 for a null), ncols a record,
   * with where each record's values start and its record's line. */
  char *bbuf;                  /* from the command heap, grown as needed */
  size_t blen, bcap;
  int32_t *blens;              /* from the command heap, grown as needed */
  size_t blcap;
  int32_t bcount;              /* records in the batch */
  uint32_t boffs[DRBEG_BATCHROWS];
  int32_t blines[DRBEG_BATCHROWS];
  int32_t brecs[DRBEG_BATCHROWS];  /* the file's number of each (from 1) */
  /* Refusals of the file kept to be recorded in one call (drbegrefkeep,
   * drbegrefsend): their lines and their reasons, each as the elements of
   * an array's text, from the command heap. */
  char *klines, *kwhys;
  size_t kllen, klcap, kwlen, kwcap;
  int32_t kcount;
};

/* Builds an unbound loader engine; null after pushing 10900. */
drobj *drbegnew(drsrvstate *s, drheap h);

/* Takes the column table from the table's shape (names, type codes and
 * sizes as the cursor layer describes them: a DRUO_VARCHAR2 or DRUO_CHAR
 * column of a size above 0 takes that many characters; and the columns'
 * numbers in the table, null for 1 to n), chooses the text column (the
 * source's, ld->column, or without one the last long column), writes the
 * INSERT text and builds the row arrays; 0, or 1 after pushing 11506,
 * 11517, 11520 or 10900. */
int drbegcolset(drbegstate *ld, const char *const *names, const int16_t *types,
                const int32_t *sizes, int32_t n, const int32_t *atts = nullptr);
/* Appends the row of values the record filled to the batch: the bytes of
 * each value (a character value up to its first NUL, as the database reads
 * it) and its length, -1 for a null or an empty value. The database gets
 * them as bound bytes and lengths, never as a statement's text, and reads
 * each value in the server's character set. 0, or 1 after 10900. */
int drbegrow(drbegstate *ld);
/* Takes the read buffers from the command heap; 0, or 1 after 10900. */
int drbegbufs(drbegstate *ld);
/* Reads the records of the open load file (ld->fd) and inserts each through
 * ld->ins, passing over the first ld->skip records (an earlier try's) but
 * those of ld->holes. A record refused is logged and kept for the owner
 * with its line, counted in ld->nrefused, and the records after it go on.
 * 0 at the file's end, 1 after pushing why the file failed (11514 last),
 * or DRBEG_STOPPED when the server's stop ended it (nothing pushed: no
 * record failed). */
int drbegrows(drbegstate *ld);
/* Cuts the next piece of the attribute part into the piece buffer; 0, 2 at
 * the end of the file, 1 after pushing 11503 (a read error, or a read buffer
 * full without a delimiter). */
int drbegfbuf(drbegstate *ld);
/* Bytes up to and including the last "," or ">" of the len bytes at buf
 * that stands outside quotes; 0 when there is none. */
int32_t drbegfield(const nlscs *cs, const char *buf, int32_t len);
/* The offset of the quote that opens a quoted stretch the len bytes at buf
 * never close, as drbegfield reads quotes; -1 when every one closes. */
int32_t drbegopenq(const nlscs *cs, const char *buf, int32_t len);
/* Frees the row arrays, the scanner and the buffers, closes the INSERT and
 * the load file. */
void drbegclose(drbegstate *ld);
/* Records for the source's owner that the record starting at line (0: the
 * whole file) was refused, with the messages on the stack; nothing without
 * a database or with an empty stack. A failure to record is pushed with
 * the rest. */
void drbegrefuse(drbegstate *ld, int32_t line);
/* Keeps such a refusal with those of the file not yet recorded. */
void drbegrefkeep(drbegstate *ld, int32_t line);
/* Records the refusals kept, in one call. */
void drbegrefsend(drbegstate *ld);
/* Forgets what an earlier try of the batch refused of the file about to
 * be loaded: this try refuses again whatever is still wrong with it, and
 * a record that goes in now is no longer listed as refused. */
void drbegrefforget(drbegstate *ld);
/* The end of a batch that went through every file the reader handed out,
 * some of which stay in the folder: names each of them again on the stack
 * (loaded in part, 12101, or not at all, 12100), in their order, and
 * tells the batch how many records went in; a batch that no try again
 * could load further (every file that stays was refused for what its
 * records hold or for its form) ends at once, set aside with those
 * messages, instead of being queued again. A failure of that call is
 * pushed with the rest (the listener then queues the batch again). */
void drbegend(drbegstate *ld, drobj *rdr);

#endif
