/* Result tables and result writers: the server's side of the database
 * package dr_rtm that hands out result tables for a session and takes them
 * back; the writers that take a query's hits into a result table, the
 * reply (a page sorted by score, a window in document order, a count), and
 * the writers that take a highlighted document's entries and texts. */
#ifndef KES_DR_DRR_DRR_H
#define KES_DR_DRR_DRR_H

#include <cstddef>
#include <cstdint>

#include "dr/dra/dra.h"
#include "dr/dras/drrdocops.h"
#include "dr/dras/drrhlops.h"
#include "dr/dras/drrwrops.h"
#include "dr/dru/druo.h"

struct drmcmd;

/* Bytes of a result table's name with its NUL. */
enum { DRR_TABNAME = 32 };

/* Asks dr_rtm.allocate for a table of a type with keycnt key columns for a
 * session; its name goes into name (DRR_TABNAME bytes). 0, or 1 after 52005. */
int drrtalc(drsrvstate *s, int32_t sessid, const char *type, char *name, int32_t keycnt);
/* Gives a table back through dr_rtm.deallocate; 0, or 1 after 52006. */
int drrtdea(drsrvstate *s, const char *name);
/* Asks dr_rtm.recover to recover the package's tables; 0, or 1 after 52007. */
int drrtrcv(drsrvstate *s);
/* Checks that a user holds a right (SELECT, INSERT, DELETE ...) on a table
 * a message names, before the server uses the table for him; 0, or 1 after
 * 52009 (not a plain [schema.]name), 52010 (a table of the database side's
 * own) or 52008. With fence null, a table that carries code of its own is
 * refused (52011); else *fence is set to 1 for a table the result-table
 * manager did not hand out, which the caller then writes with the user's
 * rights (drrcusr), and to 0 for one it did. */
int drrtprv(drsrvstate *s, const char *user, const char *table, const char *right,
            int *fence = nullptr);
/* drrtprv for two rights asked at once (right2 null: right alone); a
 * missing right is reported as drrtprv reports it, the first one first.
 * With cols (a result writer's column list, drrccols) and have, a table
 * the manager did not hand out also has the columns of that list it holds
 * counted into *have in the same statement (-1 for one it did), which a
 * writer through the fence would otherwise ask in a round trip of its own
 * (drrchave). */
int drrtprv2(drsrvstate *s, const char *user, const char *table, const char *right,
             const char *right2, int *fence = nullptr, const char *cols = nullptr,
             int32_t *have = nullptr);

/* ---- result writers (class 11) ---- */

enum {
  DRR_BATCH = 512,    /* rows of one array insert */
  DRR_KEYCELL = 257,  /* a key value's cell: 256 bytes and a NUL */
  DRR_MAXKEYS = 16,   /* key columns of a result table */
  DRR_FEED = 1000,    /* hits per call the table and count writers prefer */
  DRR_PAGE = 250,     /* hits of one reply page */
  DRR_TEXT = 2000,    /* bytes of one reply argument's text */
  DRR_COLLIST = 256   /* bytes of a writer's column list (drrccols) */
};

/* Messages of the writers. */
enum {
  DRR_EOPEN = 10001,     /* the result table cannot be cleared or prepared */
  DRR_ESEND = 10002,     /* a batch of rows could not be inserted */
  DRR_ESHR = 10003,      /* a clearing mode outside 0 to 5 */
  DRR_EDOCOPEN = 10004,  /* the document table cannot be prepared */
  DRR_EDOC = 10005,      /* the document could not be stored */
  DRR_EDOCBIG = 10016,   /* the document is larger than a document table takes */
  DRR_EKEYLEN = 10006,   /* a key value longer than its cell */
  DRR_EHLOPEN = 10007,   /* the highlight table cannot be prepared */
  DRR_EHLSEND = 10008,   /* a batch of highlight rows could not be inserted */
  DRR_ETABLEN = 10009,   /* a document table's name longer than 34 bytes */
  DRR_ECOLUMN = 10010,   /* the result table lacks a column the insert names */
  DRR_EKEYCNT = 10011    /* a key count outside 1 to 16 */
};

/* The result-table writer: hits by text key into a result table, 512 rows
 * an array insert. */
struct drrcwr {
  drobjhd<drrwrops> hd;
  drsrvstate *st;
  drheap heap;
  druocur cur;             /* open from open until close with how 2 */
  uint8_t opened;
  int32_t batch;           /* DRR_BATCH */
  int32_t rows;            /* rows buffered */
  char (*keys)[DRR_BATCH][DRR_KEYCELL];  /* one array of cells per key column */
  int32_t score[DRR_BATCH];
  int32_t curid[DRR_BATCH];
  int32_t conid[DRR_BATCH];
  int32_t nkeys;           /* key columns, 1 to 16 */
  const char *user;        /* set: written as this user through the fence */
  const char *table;       /* the table, while written through the fence */
  int variant;             /* the insert's columns (0, 1, 2) */
  void *pend;              /* through the fence: rows not yet sent, as text */
  uint8_t dirty;           /* through the fence: the connection wants its reset */
  uint8_t clearpend;       /* the table is truncated with the first rows sent */
  uint8_t lazy;            /* the insert is prepared with the first rows sent */
  uint8_t colsknown;       /* through the fence: colshave was asked with the rights */
  int32_t colshave;        /* ... the columns of the insert's list the table holds */
};

/* One held hit of the sorted writer: its document and the next entry of the
 * same score (0 ends the chain). */
struct drrsent {
  uint32_t doc;
  uint8_t next;
};

/* The sorted writer: the best page of hits by score, in the reply. */
struct drrswr {
  drobjhd<drrwrops> hd;
  drsrvstate *st;
  drheap heap;
  drmcmd *reply;
  uint8_t scl;             /* score limit */
  uint32_t dceil;          /* first document allowed at the score limit */
  uint32_t floor;          /* lowest document that qualified but is not held */
  uint8_t low;             /* lowest held score */
  uint8_t held;            /* hits held, 0 to 250 */
  uint8_t heads[101];      /* most recent entry of each score */
  drrsent ent[DRR_PAGE + 1];  /* entries 1 to 250 */
};

/* The fetch writer: hits in document order from a start id, in the reply. */
struct drrpwr {
  drobjhd<drrwrops> hd;
  drsrvstate *st;
  drheap heap;
  drmcmd *reply;
  uint32_t written;        /* hits written */
  char buf[DRR_TEXT];
  uint32_t filled;         /* reply arguments filled */
  uint16_t used;           /* bytes of buf used */
  uint32_t resume;         /* the id the next fetch starts from */
};

/* The count writer: the number of hits, in the reply. */
struct drrnwr {
  drobjhd<drrwrops> hd;
  drsrvstate *st;
  drheap heap;
  drmcmd *reply;
  uint32_t total;
};

/* The result-table writer, from heap; null after 10900. */
drobj *drrcnew(drsrvstate *s, drheap heap);
/* Makes the result-table writer, before its open, clear and fill the table
 * as user, through dr_utl.write_as on the fence connection, so that code on
 * a table the user made runs as he; user stays the caller's until the
 * writer is destroyed. */
void drrcusr(drobj *w, const char *user);
/* Fills the table of a result-table writer opened for a user (drrcusr)
 * with the rows of a table he may read: its key columns and score, under
 * the open's conid, by one insert of his, sent with the open's clearing in
 * one call through the fence, so that a copy that fails leaves the table's
 * rows as they were. 0, or 1 after the database's text (or 52009 for a
 * source that is not a plain [schema.]name). */
int drrccopy(drobj *w, const char *src);
/* The columns a result writer's insert names for a clearing mode and a
 * count of key columns, separated by commas, into buf (at least
 * DRR_COLLIST bytes); 0, or 1 for a mode or count its open refuses. */
int drrccols(int32_t shr, int32_t nkeys, char *buf, size_t size);
/* Tells a writer through the fence, before its open, how many of the
 * columns drrccols names for that open its table holds, as asked with the
 * user's rights: the open then does not ask the catalogue again. */
void drrchave(drobj *w, int32_t have);
/* What a query needs to write the rows of a result-table writer with one
 * insert of its own (keys selected from the key map with the hits' scores),
 * saving the round trips of fetching the keys and sending them back. */
struct drrcdirect {
  const char *table;    /* the table, a checked [schema.]name */
  int variant;          /* the insert's columns (0: key and score, 1: and conid, 2: and curid) */
  int32_t conid, curid;
  uint8_t clear;        /* the table is to be truncated first, in the same transaction */
};
/* Whether w is a result-table writer whose rows such an insert may write:
 * a table of the server's own (not written through the fence), one key
 * column, nothing buffered; fills *d. */
bool drrcinto(drobj *w, drrcdirect *d);
/* Whether a table is one the command in service made itself with every
 * column a writer's insert can name (a rewrite's own result table while
 * its predicates are evaluated); null, or 0, for any other. The writer
 * prepares its insert into such a table only when it sends rows through
 * it: a query that writes its rows by a statement of its own (drrcinto)
 * never does, and the insert could not fail to prepare at the open. */
extern int (*drrcknown)(drsrvstate *s, const char *table);
/* Tells the writer how an insert of the caller's went (ok: it wrote its
 * rows, and cleared the table first when d->clear was set) and commits one
 * that did not clear; 0, or 1 after 10002 (the insert or the commit failed,
 * as a batch of the writer's own reports it). */
int drrcfilled(drobj *w, const drrcdirect *d, bool ok);
/* The sorted writer (open: reply, scl, 0, dceil). */
drobj *drrsnew(drsrvstate *s, drheap heap);
/* The fetch writer (open: reply). */
drobj *drrpnew(drsrvstate *s, drheap heap);
/* The count writer (open: reply). */
drobj *drrnnew(drsrvstate *s, drheap heap);

/* ---- highlight writers (class 12) and the document writer (class 16) ---- */

enum {
  DRR_HLMEM = 10000,          /* entries the in-memory writer keeps */
  DRR_DOCCAP = 67108864,      /* bytes of one document (64 MiB) */
  DRR_DOCFIRST = 16384,       /* first capacity of its buffer */
  DRR_DOCQUAD = 4194304,      /* below this the buffer grows fourfold, then twofold */
  DRR_DOCTAB = 34             /* bytes of a document table's name */
};

/* The highlight table writer: entries into a highlight table, 512 rows an
 * array insert. */
struct drrhtab {
  drobjhd<drrhlops> hd;
  drsrvstate *st;
  drheap heap;
  druocur cur;
  uint8_t opened;
  int32_t batch;
  int32_t offs[DRR_BATCH];
  int32_t id;              /* the document of the entries */
  int32_t lens[DRR_BATCH];
  int32_t strs[DRR_BATCH];
  int32_t rows;
  const char *user;        /* written as this user through the fence (drrhusr) */
  uint32_t count;          /* rows of the arrays sent */
  uint8_t dirty;           /* the fence ran the user's code: reset it at the end */
  char table[128];
};

/* The in-memory highlight writer: the command reads its arrays after the
 * engine has fed it, before finish. */
struct drrhmem {
  drobjhd<drrhlops> hd;
  drsrvstate *st;
  drheap heap;
  int32_t offs[DRR_HLMEM];
  int32_t lens[DRR_HLMEM];
  int32_t strs[DRR_HLMEM];
  uint32_t count;
};

/* The document writer: one document's bytes into one row of a table. */
struct drrdwr {
  drobjhd<drrdocops> hd;
  drsrvstate *st;
  drheap heap;
  druocur cur;
  int32_t id;
  uint8_t *buf;            /* null until the first append */
  uint32_t held;
  uint32_t cap;
  uint8_t written;         /* the row is stored, or the writer is full or failed */
  uint8_t mode;            /* 1: a full writer stores what it has and answers 6 */
  uint8_t opened;
  uint8_t full;            /* the document passed the cap */
  char table[DRR_DOCTAB + 1];
  const char *user;        /* written as this user through the fence (drrdusr) */
};

/* The highlight table writer, from heap; null after 10900. */
drobj *drrhnew(drsrvstate *s, drheap heap);
/* The in-memory highlight writer, from heap; null after 10900. */
drobj *drrhinew(drsrvstate *s, drheap heap);
/* The document writer of a mode, from heap; null after 10900. */
drobj *drrdnew(drsrvstate *s, drheap heap, uint8_t mode);
/* Has a highlight table writer or a document writer write its rows as
 * user, through dr_utl.insert_as on the fence connection, so that whatever
 * code the table carries (triggers, rules, defaults, checks, policies) runs
 * as he and never as the servers; the fence is reset once the writer is
 * done. user stays the caller's until then. Without one nothing is
 * written. */
void drrhusr(drobj *w, const char *user);
void drrdusr(drobj *w, const char *user);

#endif
