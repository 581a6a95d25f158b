// The Word 6 full reader, taken when a zone-file name is set: its
// allocation registry and fatal exit, the file header of the "WordDocument"
// stream, the piece table with its property-modifier groups, and the
// footnote and header/footer position tables; the property indexes with
// their lookups (w6index.cpp); the text walk with its zones (w6walk.cpp);
// fields, date and time characters and paragraph numbers (w6field.cpp).
#ifndef KES_CONVERTERS_FORMATS_W6FULL_H
#define KES_CONVERTERS_FORMATS_W6FULL_H

#include <cstdint>

#include "converters/formats/cvt.h"
#include "converters/formats/w6prop.h"

// The file header fields the conversion uses.
struct w6fib {
  uint16_t ident;
  uint8_t flags;  // bit 0x04: complex file
  uint16_t chs;   // the text's character set: 256 the Macintosh one
  int32_t fcmin, fcmac, ccptext, ccpftn;
  // Every story's length, the main text's first (cxstoriespast).
  int32_t ccpall[8];
  int32_t fcstshf, lcbstshf, fcfndref, lcbfndref, fcfndtxt, lcbfndtxt, fcsed, lcbsed, fchdd, lcbhdd;
  int32_t fcchpx, lcbchpx, fcpapx, lcbpapx, fcdop, lcbdop, fcclx, lcbclx;
  int32_t fcatnref, lcbatnref, fcatntxt, lcbatntxt;
};

// A lookup's one-run cache: the run last found.
struct w6cache {
  uint32_t first, limit;
};

// A pair of temporary virtual files: fixed 12-byte index entries (first
// offset, limit, data offset) and the runs' stored modifiers.
struct w6pair {
  int ix, dt;  // -1 when not open
};

// The entries of a pair's index, held in memory once the index is built,
// with the table that finds the run of an offset in one search: the
// distinct offsets where runs begin or end, ascending, and for the span
// from each to the next the first entry that holds it (-1: none).
struct w6runs {
  int32_t n;
  uint32_t *first, *limit;
  int32_t *data;
  int32_t nbounds;
  uint32_t *bounds;
  int32_t *boundentry;
};

enum { W6_CHP, W6_PAP, W6_SEP, W6_NPAIRS };

// The full reader's document tables.
struct w6doc {
  int vf;  // the "WordDocument" stream
  int32_t size;
  w6fib fib;
  int32_t cbch;  // bytes a character: 2 in a Far-East edition's document
  uint8_t dop[84];
  // Style sheet header values.
  uint16_t cstd, cbbase, stimax, istdmaxfixed, nverbuiltin;
  uint8_t stdnames;
  int16_t ftcstandard;
  // Piece table: n + 1 CPs then n 8-byte descriptors, and the characters
  // from its first the stream holds of each piece (0: a piece that is
  // damage, cxpiece.h).
  int32_t piecelen, npieces;
  uint8_t *pieces;
  int32_t *held;
  // The pieces lost text, or placed none (the walk then reads the stored
  // range), or the Clx lies past the stream: the document is damaged.
  uint8_t damaged;
  // The position from which no position holds text: past the last text a
  // piece holds, or in a file that is not fast-saved, past the range
  // fcMin..fcMac-1 (or the stream). Every walk ends there.
  int32_t textend = INT32_MAX;
  // Property-modifier groups, as stored: 16-bit length and bytes each.
  int32_t groupslen, ngroups;
  uint8_t *groups;
  // The piece of every CP, found in one search instead of a walk over the
  // table: the distinct piece boundaries in ascending order, for the span
  // from each to the next the first piece that holds it (-1: none), and the
  // offset of each modifier group in groups; all in the block piecetab.
  // Null until w6piecetables.
  int32_t nbounds;
  uint32_t *bounds, *piecetab;
  int32_t *boundpiece, *groupat;
  // For the span from each bound, the first span from it on that a piece
  // holds (nbounds: none), so that a walk passes a run of positions no
  // piece holds in one step.
  int32_t *boundnext;
  // The last paragraph end a lookup of a complex file found: every
  // position from 'from' to 'to' ends its paragraph at 'to', whose file
  // offset is fc. A sub-story's walk or a row scan keeps its caller's, so
  // that the caller's paragraph is not read again after it.
  struct w6paraend {
    int32_t from, to;
    uint32_t fc;
    uint8_t valid;
  } pe;
  uint8_t *fndref, *fndtxt, *hdd;
  int32_t lfndref, lfndtxt, lhdd;
  // 1 for each story of the header table a section wrote: the others are
  // written after the main text.
  uint8_t *hdrdone;
  // The header story's tables cannot place it (cxpiece.h): the walk writes
  // it whole after the main text. The footnotes' tables cannot place
  // their story whole: the walk writes what no note took of it after the
  // main text, the stretches the notes took noted as they are walked
  // (first << 32 | limit, positions).
  uint8_t hdrtail, notetail;
  uint64_t *notetaken;
  int32_t nnotetaken, notetakencap;
  // The footnote references by file offset, ascending, each with its
  // number; the first of equal offsets first. Built by the main walk.
  struct w6fnref {
    int64_t fc;
    int32_t i;
  } *fnrefs;
  int32_t nfnrefs;
  // The note and header text read so far: every bound a note's or header's
  // span may have, ascending, and over the spans between them the first
  // one from each on that is not read yet (a span is read once, whatever
  // spans of a damaged table name it again). Built by the main walk.
  int32_t nonce;
  int32_t *oncebounds, *oncenext;
  // The next story of the header table a section's flags take: the
  // document's special stories (one for each header flag of sound document
  // properties) come first.
  int32_t story;
  // Property indexes and the caches of their lookups: character, paragraph
  // (the walk's, and the one at paragraph marks), section.
  w6pair pairs[W6_NPAIRS];
  w6runs runs[W6_NPAIRS];  // one registered block holds all three (runs[0].first)
  w6cache cchp, cpapc, cpap, csep;
  w6chp rchp;
  w6pap rpapc, rpap;
  w6sep rsep;
  w6chp base;  // the base character record: zero during a conversion
  // Numbering counters of levels 1 to 11.
  int32_t counters[12];
};

// The six property records of the walk: A the current character's, B the
// previous one's.
struct w6recs {
  w6sep *sa, *sb;
  w6pap *pa, *pb;
  w6chp *ca, *cb;
};

// w6cbch: the bytes of one character of the document.
inline int32_t w6cbch(const w6doc *d) { return d->cbch == 2 ? 2 : 1; }

inline int32_t w6le32(const uint8_t *p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline int w6le16(const uint8_t *p) { return p[0] | p[1] << 8; }

// w6gone: whether n bytes at off lie past the end of the stream (a document
// cut short, or a damaged pointer): such a table, page or SEPX is read as
// absent, so that the text the stream holds is read, as the other readers
// read it, and the document is damaged (what it held is lost).
bool w6gone(w6doc *d, int32_t off, int32_t n);
// w6readat: n bytes of the stream at off into buf; the count read (short
// at the stream's end, 0 for an offset outside it).
int32_t w6readat(cxstate *st, w6doc *d, int32_t off, void *buf, int32_t n);

// w6alloc: a zeroed block entered in the registry; a refused block or a
// full registry ends the run with 8. w6dealloc frees a registered block.
void *w6alloc(cxstate *st, int32_t size);
int w6dealloc(cxstate *st, void *block);
// w6fail: closes the zone file, frees every registered block and ends the
// run with the status. Also the error callback of the run's virtual files
// and compound document.
[[noreturn]] void w6fail(cxstate *st, int status);

// w6wideident: 1 when a Word 6 identifier is a Far-East edition's, whose
// documents store their text two bytes a character; 0 for the Western one,
// -1 for none of them.
int w6wideident(int ident);
// w6readfib: reads the header and document properties into doc and loads
// the style sheet's header, the footnote and header/footer tables and, for
// a complex file, the piece table; a malformed header or table ends the
// run with 9.
int w6readfib(cxstate *st, w6doc *d);
// w6piecetables: the lookup tables of the piece table (bounds,
// boundpiece, groupat); without them the lookups walk the table.
void w6piecetables(cxstate *st, w6doc *d);
// Spans of ranges, for lookups that find the first of several ranges
// holding a value in one search. w6bounds sorts the n values of v and
// keeps each once; their count. w6spanowners: with bounds the distinct
// values of the ranges' ends (m of them, ascending), gives each span from
// bounds[j] to bounds[j + 1] the first k below n whose range lo[k] to
// hi[k] (exclusive) holds it, or -1 (owner[j]); next is scratch of m + 1.
// w6spanof: the owner of the span that holds v; -1 when none does.
int32_t w6bounds(uint32_t *v, int32_t n);
void w6spanowners(const uint32_t *lo, const uint32_t *hi, int32_t n, const uint32_t *bounds, int32_t m,
                  int32_t *owner, int32_t *next);
int32_t w6spanof(const uint32_t *bounds, const int32_t *owner, int32_t m, uint32_t v);
// w6nextfree: of spans 0..m-1 and a table next (m + 1 entries) where
// next[j] is j for a span still free and j + 1 (or beyond) for one taken,
// the first free span from j on (m: none); shortens the paths it follows.
int32_t w6nextfree(int32_t *next, int32_t j);
// w6cp2fc: the stream offset of internal position p (fcMin + CP); -1 for a
// position that has no text: one of a piece whose text is lost, one no
// piece holds, one below fcMin or from textend on.
int32_t w6cp2fc(cxstate *st, const w6doc *d, int32_t p);
// w6lostend: the first position from p whose text is not lost: the end of
// the lost stretch of the piece holding p, the first piece after a p no
// piece holds or below fcMin (INT32_MAX when none follows, or from textend
// on), or p itself.
int32_t w6lostend(const w6doc *d, int32_t p);
// w6pieceprm: applies the property modifier of the piece holding p to the
// records given; 1 when one was applied.
int w6pieceprm(cxstate *st, const w6doc *d, int32_t p, w6sep *sep, w6pap *pap, w6chp *chp, const w6chp *base);
// w6prmapply: one sprm (number, operand) to the record of its kind.
void w6prmapply(cxstate *st, const uint8_t prm[2], w6sep *sep, w6pap *pap, w6chp *chp, const w6chp *base);

// Property indexes (w6index.cpp). w6buildindexes copies the section,
// paragraph and character runs into their pairs; a table or page that
// cannot be read whole ends the run with 5.
void w6buildindexes(cxstate *st, w6doc *d);
// Lookups by the file offset of position p: 1 when p lies in the run of
// the previous lookup (record copied from the cache), 0 found and built,
// -1 no run holds it (the record keeps its defaults).
int w6chpat(cxstate *st, w6doc *d, int32_t p, w6chp *r);
int w6papatc(cxstate *st, w6doc *d, int32_t p, w6pap *r);
// w6papat: the same lookup with its own cache; a hit reports 0.
int w6papat(cxstate *st, w6doc *d, int32_t p, w6pap *r);
int w6sepat(cxstate *st, w6doc *d, int32_t p, w6sep *r);
// w6closeall: frees the document tables, closes and deletes the pairs.
void w6closeall(cxstate *st, w6doc *d);

// The text walk (w6walk.cpp).
// w6readch: the character at position p (of two bytes, low first, in a
// document of two-byte characters); -1 exactly at the stream's end (beyond
// it the run ends with 5).
int w6readch(cxstate *st, w6doc *d, int32_t p);
void w6zone(cxstate *st, int code, int open);
void w6putc(cxstate *st, int c);
void w6walk(cxstate *st, w6doc *d, w6recs *r);
// w6storywalk: positions first up to limit (exclusive) as a sub-story of
// kind 1 footnote, 2 header or footer, 3 field text.
void w6storywalk(cxstate *st, w6doc *d, int32_t first, int32_t limit, int kind, w6sep *s, const w6pap *pap,
                 const w6chp *chp);
// w6parapropsat: the paragraph properties at p with the piece's modifier.
void w6parapropsat(cxstate *st, w6doc *d, int32_t p, w6pap *r);

// Fields, special characters, paragraph numbers (w6field.cpp).
void w6special(cxstate *st, w6doc *d, int c, int32_t *p, w6sep *s, const w6pap *pap, const w6chp *chp);
// w6datefmt: formats now (weekday, year - 1980, month, day, hour, minute,
// second) by the picture into out (size bytes, NUL-ended).
void w6datefmt(const char *picture, char *out, int size, const unsigned char *now);
void w6paranum(cxstate *st, w6doc *d, const w6sep *s, const w6pap *pap);
// w6numtext: number n in format nfc into out (64 bytes, NUL-ended).
void w6numtext(int32_t n, int nfc, char *out);

// w6fullrun: the full reader's run, inside the entry's frame.
[[noreturn]] void w6fullrun(cxstate *st, const char *inpath, const char *outpath, char *closed);

#endif  // KES_CONVERTERS_FORMATS_W6FULL_H
