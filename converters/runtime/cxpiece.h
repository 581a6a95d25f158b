// The piece table of a fast-saved Word file, read by one rule in every Word
// reader: the converters' text extractor and full readers
// (converters/word, converters/formats) and the framework's Word reader
// (filters/word). So `kescvt`, with or without a zone file, and `kesflt`
// give a damaged table one verdict and one text.
//
// - The Clx: property-modifier groups (type 1, a 16-bit length and its
//   bytes), then the piece table (type 2, its length L, 16-bit or for Word 6
//   32-bit, and L bytes: n + 1 character positions, then n descriptors of 8
//   bytes, n = (L - 4) / 12), all inside the Clx. Whatever follows the
//   first piece table is not read. A Clx of any other shape does not parse.
// - A piece gives the text of its positions from its file offset on. A
//   piece whose offset lies in the header (below fcMin) or past the end of
//   the stream, or whose positions leave 32 bits, gives none; one that runs
//   past the end of the stream gives what the stream holds. Such pieces are
//   damage: the document is damaged, and the sound pieces give their text.
// - A position of the main text that no piece holds (past the last piece,
//   in a gap between pieces) has no text: it gives nothing, and the document
//   is damaged. Its text is not looked for through another piece.
// - A table that does not parse, or whose pieces give no text at all, does
//   not place the text: the text is read where the file stores it, the bytes
//   fcMin..fcMac-1, and the document is damaged.
// - A Clx length of 0 is no table: the file reads as one that is not
//   fast-saved. A Clx that runs past the end of the stream (a file cut short,
//   or one damaged length) is a table that does not parse.
// - A file that is not fast-saved holds its text in fcMin..fcMac-1: a main
//   text said to run past fcMac ends there, and the document is damaged.
#ifndef KES_CONVERTERS_RUNTIME_CXPIECE_H
#define KES_CONVERTERS_RUNTIME_CXPIECE_H

#include <cstdint>

// Where the Clx of a fast-saved file leaves its text (cxclxwhere,
// cxpieceread).
enum : int {
  CXP_PLAIN = 0,   // no Clx: the file reads as one that is not fast-saved
  CXP_PIECES = 1,  // the pieces place the text
  CXP_RANGE = 2,   // no table, or no piece places text: the range fcMin..fcMac-1, damaged
};

// A piece table read from a Clx held in memory.
struct cxpiecetab {
  const unsigned char *clx;
  int32_t clxlen;
  int big;            // values big-endian (Mac Word)
  int32_t groupsend;  // the groups lie at clx[0..groupsend)
  int32_t ngroups;
  int32_t plc;        // offset in clx of the first position; -1: no table
  int32_t n;          // pieces
  int64_t fcmin, size;
  int cbch;           // bytes a character
  int32_t placed;     // pieces that give text
  int32_t lost;       // pieces that lose text, all of it or the part past the stream
};

// One piece of a table.
struct cxpiece {
  int32_t cp0, cp1;         // it holds the character positions cp0..cp1-1
  int32_t fc;               // file offset of its first character
  const unsigned char *pcd; // its 8-byte descriptor as stored
  uint16_t prm;             // the descriptor's property modifier
  int32_t held;             // characters from cp0 whose text the stream holds; 0: none
};

// cxclxwhere: the Clx of a fast-saved file at fcclx, lcbclx bytes, in a
// stream of size bytes: CXP_PLAIN for a length of 0, CXP_RANGE for a
// negative one or a Clx that runs past the stream, else CXP_PIECES (read it
// and ask cxpieceread).
int cxclxwhere(int64_t fcclx, int64_t lcbclx, int64_t size);
// cxpieceread: reads the piece table of the Clx clx[0..clxlen) into t (big:
// big-endian values, len32: a 32-bit table length), for a text that starts
// at fcmin in a stream of size bytes, cbch bytes a character. CXP_PIECES
// when some piece gives text (the document is damaged when t->lost is not
// 0), else CXP_RANGE. The table points into clx, which must outlive it.
int cxpieceread(cxpiecetab *t, const unsigned char *clx, int32_t clxlen, int big, int len32, int64_t fcmin,
                int64_t size, int cbch);
// cxpieceat: piece i (0 <= i < t->n) of a table.
void cxpieceat(const cxpiecetab *t, int32_t i, cxpiece *p);
// cxpieceheld: of a piece of the positions cp0..cp1-1 whose text starts at
// file offset fc, the characters from cp0 whose text the stream holds: 0 for
// an empty piece or one that is damage, fewer than cp1 - cp0 for one that
// runs past the end of the stream.
int64_t cxpieceheld(int64_t cp0, int64_t cp1, int64_t fc, int64_t fcmin, int64_t size, int cbch);
// cxpiecegap: 1 when some position of 0..cpend-1 (the main text's) has no
// text that a piece of the table holds, else 0. scratch holds t->n values
// (8 bytes each) of the caller's; null when t->n is 0.
int cxpiecegap(const cxpiecetab *t, int64_t cpend, uint64_t *scratch);
// cxplainend: of a file that is not fast-saved, the end of its main text
// (a file offset): fcmin + ccp characters of cbch bytes, or fcmac when that
// runs past it (*damaged is then set). An fcmac at or below fcmin names no
// end (a header that keeps none) and cuts nothing.
int64_t cxplainend(int64_t fcmin, int64_t ccp, int64_t fcmac, int cbch, int *damaged);
// cxstoriespast: of a file that is not fast-saved, 1 when its n stories (the
// main text first, then the notes, headers and the rest, ccp characters of
// cbch bytes each, a length below 0 counted as 0) run past fcmac, the end
// of the range that holds them one after the other, else 0. What lies past
// fcmac is the file's tables, never text: such a story ends there, and the
// document is damaged. An fcmac at or below fcmin names no end.
int cxstoriespast(int64_t fcmin, int64_t fcmac, const int32_t *ccp, int n, int cbch);

// ---------------------------------------------------------------- the other stories' tables
//
// Word 1.x/2.0 and Word 6 place their other stories through tables of the
// header: the section table (which sections there are, and the properties
// that say which header and footer texts each writes), the header story's
// position table, and for each kind of note a table of reference positions
// in the main text and a table of text positions in the note story. Every
// reader judges these tables by one rule, so that a table that cannot place
// its story gets one verdict on every road, and the story's text is still
// written: after the main text, as the text of a story whose tables a cut
// took is written.

// A table of the header, as its bytes: lcb bytes at b (none: lcb 0).
struct cxtab {
  const unsigned char *b;
  int64_t lcb;
};

// What the section table is: none (no table, no section), sound, or
// damaged: it does not parse (no whole section in its bytes), its first
// section does not start at 0, its sections' starts do not ascend, the last
// ends before the main text does, or a section's properties (SEPX) lie in
// the file's header (below fcMin) or are not held whole by the stream.
enum : int { CXT_NONE = 0, CXT_SOUND = 1, CXT_DAMAGED = 2 };

// The stored length of a section's properties at file offset off: its
// first byte (Word 1.x/2.0) or 16-bit word (Word 6), -1 when the stream
// does not hold it.
typedef int64_t (*cxsepxlen)(void *ctx, int64_t off);

// cxsections: the section table sed of a document whose main text holds
// ccptext characters: n + 1 positions, then n descriptors of dsize bytes
// (6, Word 6: 12) whose 32-bit SEPX offset lies at byte 2 (-1: none); the
// SEPX's length field is lenwidth bytes (1, Word 6: 2), read through len.
int cxsections(cxtab sed, int dsize, int big, int64_t ccptext, int64_t fcmin, int64_t size, int lenwidth,
               cxsepxlen len, void *ctx);

// cxbins: a bin table of character or paragraph property pages (n + 1
// ascending file offsets, then n 16-bit page numbers) of a stream of size
// bytes whose text starts at fcmin: none, sound, or damaged: it holds no
// whole entry, its offsets do not ascend, or it names a page that lies in
// the file's header (below fcMin) or that the stream does not hold whole.
int cxbins(cxtab bin, int big, int64_t fcmin, int64_t size, int pagesize);

// How far the tables place a story of ccp characters: wholly (or the story
// is empty), in part (the first notes, not what follows them: the rest has
// no note to hold it), or not at all (the tables are read as absent).
enum : int { CXS_PLACED = 0, CXS_PART = 1, CXS_NONE = 2 };

// cxnotes: a note story (footnotes, annotations) of ccp characters whose
// references ref (n + 1 positions, then n entries of refentry bytes) lie
// in a main text of ccptext characters and whose texts' positions are txt
// (positions only). Its notes place nothing when no note has both tables,
// the texts do not start at 0, their positions fall back or one but the
// last lies past the story, or the first reference lies outside the main
// text; else the first notes whose
// references ascend inside the main text place their texts, and the story
// is placed when these reach its last character or the one before it (the
// story's closing mark, which no note holds).
int cxnotes(cxtab ref, int refentry, cxtab txt, int big, int64_t ccptext, int64_t ccp);

// cxheaders: the header story of ccp characters, whose texts' positions
// are hdd, in a document whose section table is sections (CXT_*): placed
// when the sections are sound and the positions start at 0, never fall
// back, all but the last lie in the story, and the last reaches the
// story's last character or the one before it; else
// nothing of it is placed (there is no section to write a text, or no
// position to find it by).
int cxheaders(cxtab hdd, int big, int64_t ccp, int sections);

// A table of the header by where it lies: lcb bytes from file offset fc.
struct cxspan {
  int64_t fc, lcb;
};

// The shortest document properties of Word 2.0 and Word 6 whose fields the
// readers read; shorter ones are none: every field takes its default.
enum : int { CXDOP_LEAST = 48 };

// cxdop: the document properties dop (its stored length in dop.lcb, its
// bytes in dop.b, null when the stream does not hold them whole) at file
// offset fc, of a stream whose text starts at fcmin and, in a file that is
// not fast-saved, ends at textend (0 for a fast-saved one): none (no table,
// or one shorter than CXDOP_LEAST), sound, or damaged: the stream does not hold
// it, it lies in the file's header or in the text, it shares a byte with
// one of the n tables others (the tables that lay out the text and place
// its stories), or its header flags (the set bits of its second byte, one
// special story each: the note separators and the like, which come first
// in the header story) name more stories than the header story's table
// hdd holds. A damaged one is read as none: its special stories are none,
// and what the sections do not write of the header story is written after
// the main text.
int cxdop(cxtab dop, int64_t fc, int64_t fcmin, int64_t textend, const cxspan *others, int n, cxtab hdd);
// cxdopstories: the special stories of sound document properties (their
// header flags' set bits), 0 for none.
int cxdopstories(cxtab dop);

#endif  // KES_CONVERTERS_RUNTIME_CXPIECE_H
