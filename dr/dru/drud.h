// SQL text builders and statement helpers over table, index and sequence
// descriptions; the work-range claims and the index-log writes. Included
// through dr/drd/drd.h.
#ifndef KES_DR_DRU_DRUD_H
#define KES_DR_DRU_DRUD_H

#include <cstdint>

#include "dr/dra/dra.h"
#include "dr/dru/dru.h"

struct nlscs;

// A column of a table description.
struct drudcol {
  const char *type;   // type text for create table ("number", "varchar2(10) not null")
  const char *name;   // column name
  uint8_t extype;     // external datatype used to bind or define it
};

// A table description; the column array ends with a null name.
struct drudtab {
  const char *name;        // table name, possibly "owner.table"
  const char *tablespace;  // " tablespace %s" when set
  const char *storage;     // " storage (%s)" when set
  const char *extra;       // " %s" when set (create table only)
  drudcol *cols;
  uint16_t ncols;          // set by the create-table, insert and select builders
};

// An index description.
struct drudidx {
  const char *name;
  uint8_t unique;
  const char *table;
  const char *const *cols;
  uint16_t ncols;
  const char *tablespace;
  const char *storage;
  const char *extra;
};

// A sequence description, passed by value.
struct drudseq {
  int16_t incr;
  int32_t start;
  int32_t maxv;
  int32_t minv;
  uint8_t cycle;
  int32_t cache;
  uint8_t order;
  uint8_t replace;
};

// A placeholder inside a statement text held by the caller.
struct drudph {
  const char *addr;
  uint8_t len;
};

// The stages and the drop operation an index-log row names.
enum : char {
  DRUD_BEGIN = 'I',     // stage: begin index
  DRUD_POPULATE = 'P',  // stage: populate, and the one stage of a drop
  DRUD_END = 'T',       // stage: end index
  DRUD_DROP = 'D',      // operation: drop index
  DRUD_ANYOP = '*',     // the run of a step other than a drop, in the table of runs
  DRUD_OPTPART = 'O',   // operation and stage: the part an optimise step holds, in the table of runs
};

// An index-log record.
struct drudlog {
  int32_t polid;
  char oper;         // operation letter; 'N' turns logging off
  char stage;        // stage letter
  int32_t runseq;
  int32_t srvid;
  char kind;         // update kind: 'E', 'F', 'L' or 'Y'
  const char *key;   // document key
  int32_t count;     // document count
};

// Creates a table from its description; a replace flag of 1 drops a table of
// the same name first. 0 / 1.
int drudcrtab(drsrvstate *s, drudtab *t, char *buf, uint16_t size, uint8_t replace);
// Drops a table; a missing table passes. 0 / 1.
int druddroptab(drsrvstate *s, const char *table);
// Truncates a table; a missing table passes. 0 / 1.
int drudtrunc(drsrvstate *s, const char *table);
// Creates a sequence. 0 / 1.
int drudcrseq(drsrvstate *s, const char *name, drudseq seq);
// Drops a sequence; a missing sequence passes. 0 / 1.
int druddropseq(drsrvstate *s, const char *name);
// Creates an index from its description. 0 / 1.
int drudcridx(drsrvstate *s, drudidx *x, uint8_t replace);
// Drops an index. 0 / 1.
int druddropidx(drsrvstate *s, const char *name);
// Creates a synonym for an object. 0 / 1.
int drudcrsyn(drsrvstate *s, const char *object, const char *synonym, uint8_t replace);
// Drops a synonym. 0 / 1.
int druddropsyn(drsrvstate *s, const char *synonym);
// Runs one data-definition text on a cursor of its own; done is 0 when the
// database refused it as a name in use or an object missing. 0 / 1.
int drudddl(drsrvstate *s, const char *text, uint8_t *done, int32_t *errcode);
// Builds and parses the insert statement of a table on the caller's cursor. 0 / 1.
int drudins(drsrvstate *s, drudtab *t, drudph *ph, char *buf, uint16_t size, druocur *cur);
// Binds one value per column and executes once. 0 / 1.
int drudexec1(drsrvstate *s, drudtab *t, drudph *ph, const int32_t *sizes, void *const *vals,
              druocur *cur);
// Binds an array of values per column and executes for nrows rows. 0 / 1.
int drudexecn(drsrvstate *s, drudtab *t, drudph *ph, const int32_t *sizes, void *const *vals,
              uint16_t *const *lens, uint32_t nrows, druocur *cur);
// drudexec1 and drudexecn without waiting for the database: the rows are
// sent and the answer is taken in later; a failure is told by drudsync,
// and until then every statement of the work connection but a roll-back
// fails with it. 0 / 1.
int drudexec1d(drsrvstate *s, drudtab *t, drudph *ph, const int32_t *sizes, void *const *vals,
               druocur *cur);
int drudexecnd(drsrvstate *s, drudtab *t, drudph *ph, const int32_t *sizes, void *const *vals,
               uint16_t *const *lens, uint32_t nrows, druocur *cur);
// Waits for the executions drudexecnd sent; 0, or 1 after the database's
// text of the first that failed.
int drudsync(drsrvstate *s);
// Builds and parses a select over a table and records its placeholders
// (':' then a name, up to the next blank; literals, quoted names, comments
// and "::" casts hold none) in ph, which holds at most maxph. 0, or 1 (a
// text with more placeholders than ph holds is refused with 50600).
int drudsel(drsrvstate *s, drudtab *t, drudph *ph, uint16_t maxph, char *buf, uint16_t size,
            const char *where, const char *order, druocur *cur, uint16_t *nph);
// Binds the placeholders of a select and executes it. 0 / 1.
int drudselbnd(drsrvstate *s, drudtab *t, drudph *ph, const int32_t *sizes, void *const *vals,
               uint16_t nph, druocur *cur);
// drudsel, then drudselbnd. 0 / 1.
int drudselx(drsrvstate *s, drudtab *t, drudph *ph, uint16_t maxph, char *buf, uint16_t size,
             const char *where, const char *order, druocur *cur, const int32_t *sizes,
             void *const *vals);
// Fetches rows of the select, one per group of column addresses, until the
// addresses are used up (0) or the rows end (2). 0 / 1 / 2.
int drudfetch(drsrvstate *s, drudtab *t, const int32_t *sizes, void *const *vals,
              uint32_t nvals, druocur *cur);

// Claims the next free work range of a server; 0 with the range (the high
// value padded by drudpadhigh), 2 when none is left, 1 on failure.
int drudgetrange(drsrvstate *s, drheap h, const char *table, char *low, char *high,
                 int32_t server);
// Pads a range's high value (a buffer of 65 bytes) towards 64 characters,
// within 64 bytes, with the highest character the session's character set
// carries, so that every key of the range compares below it in the "C"
// order: the byte 255 in a single-byte set, U+10FFFF in UTF8.
void drudpadhigh(const nlscs *cs, char *high);
// Completes ("C") or claims ("I") a range of a server; 0 / 1.
int drudsetstat(drsrvstate *s, drheap h, const char *table, const char *status,
                int32_t server);
// Inserts the index-log row of a record, taking the step's run first
// (drudloglock). A row of the same step, run and server that has no end
// time is taken over, started afresh: no live run holding it, the try that
// wrote it failed or died. One that ended, with this operation letter or
// another, pushes 10541: the step ran already with that run sequence. 0 with the run held (drudlogfree lets it
// go when the step ends); 1 with the run as it was before the call.
int drudlogins(drsrvstate *s, drheap h, const drudlog *rec);
// Takes the run of a record's step (its row's five names) for the session
// in the servers' table of runs, where the session's transport backend
// holds it until drudlogfree or its end; taking it again in the same
// session is no second hold. 0, or 1 when a live run of another session
// holds it (10542 pushed: the step is in progress). Operation 'N' takes
// nothing.
int drudloglock(drsrvstate *s, drheap h, const drudlog *rec);
// Takes the run of a record's step as drudloglock does, and answers in got
// rather than pushes who holds it: 1 when taken now, 2 when this session
// held it already, 0 when a live run of another session holds it. An
// optimise step holds its part so (operation and stage DRUD_OPTPART, the
// run sequence its count of parts, the server its part), until
// drudlogfree. 0, or 1 when the statement failed.
int drudruntake(drsrvstate *s, drheap h, const drudlog *rec, int32_t *got);
// Whether the step of a record ended already with its run sequence and
// server, whatever operation letter it ran with (a drop counting only as a
// drop), for a step that writes no row of its own (operation 'N'): 0 when
// it did not, 1 when it did (10541 pushed) or the look failed.
int drudlogran(drsrvstate *s, drheap h, const drudlog *rec);
// Lets go of the run of a record's step when this session holds it; 0 / 1.
int drudlogfree(drsrvstate *s, drheap h, const drudlog *rec);
// Removes the index-log row of a record and commits: a command that failed
// after its step ended undoes the step's row, so that the command can be
// run again with the same run sequence. 0 / 1.
int drudlogdel(drsrvstate *s, drheap h, const drudlog *rec);
// Updates the index-log row of a record by its update kind; 0 / 1.
int drudlogupd(drsrvstate *s, drheap h, const drudlog *rec);

// Test seam: called with each data-definition text as it is run.
extern void (*drudtrace)(const char *text);

#endif
