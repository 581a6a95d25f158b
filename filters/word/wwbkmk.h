// Bookmarks, subdocuments and drawing objects of the Word reader: the
// position-driven emitters the text walk calls at each position, and the
// loaders and releasers of their tables.
#ifndef KES_FILTERS_WORD_WWBKMK_H
#define KES_FILTERS_WORD_WWBKMK_H

#include <cstdint>

#include "filters/word/ww.h"

struct wwsep;  // section properties, defined by their module

// wwanchorinit: the start values of the modules' groups of the Word state.
void wwanchorinit(wwstate* w);

// ---------------------------------------------------------------- bookmarks

// A bookmark record of the start or end stream: the position, the emitted
// flag and the name as a wide string of at most WW_BKMKNAME characters.
inline constexpr int WW_BKMKNAME = 41;
inline constexpr int WW_BKMKREC = 176;
inline constexpr int32_t WW_BKMKNONE = 134217727;  // threshold: no more records

void wwbkmkread(wwstate* w);
void wwbkmkfree(wwstate* w);
// wwbkmkemit: writes the anchors of the records positioned before pos.
void wwbkmkemit(wwstate* w, int32_t pos);
void wwbkmkflush(wwstate* w);
void wwbkmkstmnew(wwstate* w);
void wwbkmkstmfree(wwstate* w);
void wwbkfput(wwstate* w, const int32_t* name, int32_t pos, int32_t flag);
void wwbklput(wwstate* w, const int32_t* name, int32_t pos, int32_t flag);
// wwbkfget, wwbklget: name (WW_BKMKNAME + 1 characters), position and flag
// of a record; null out-pointers are skipped. 0 when there is no such record.
int wwbkfget(wwstate* w, int index, int32_t* name, int32_t* pos, int32_t* flag);
int wwbklget(wwstate* w, int index, int32_t* name, int32_t* pos, int32_t* flag);
void wwbkfset(wwstate* w, int index, const int32_t* name, int32_t pos, int32_t flag);
void wwbklset(wwstate* w, int index, const int32_t* name, int32_t pos, int32_t flag);
void wwbkfdone(wwstate* w, int index, int32_t flag);
void wwbkldone(wwstate* w, int index, int32_t flag);
int wwbkmkcount(wwstate* w);

// ---------------------------------------------------------------- subdocuments

void wwsubdread(wwstate* w);
void wwsubdfree(wwstate* w);
// wwsubdname: entry i of the file-name table as a length byte and its bytes
// (a view into the table); an empty entry when there is none.
const unsigned char* wwsubdname(wwstate* w, int i);
void wwsubdemit(wwstate* w, int32_t pos);
void wwsubdflush(wwstate* w);

// ---------------------------------------------------------------- drawing objects and text boxes

// The geometry of a drawing object or of one of its text boxes.
struct wwdogeom {
  int32_t x, y, width, height, href, vref, margin, ntxbx;
};

void wwdoaread(wwstate* w);
void wwdoafree(wwstate* w);
int wwhasdoa(wwstate* w);
// wwdoaemit: 1 when it wrote the drawing object anchored at pos (the
// character is then not written), else 0. Kinds 0 and 2 write objects.
int wwdoaemit(wwstate* w, int kind, int32_t pos, wwsep* s, wwpap* p);
// wwdowalk: the DO at a file offset walked for its geometry; its bytes
// (length *len), which the caller frees.
unsigned char* wwdowalk(wwstate* w, int32_t at, wwdogeom* g, int32_t* len);
// wwdotxbx: the geometry of the DO's text box j; 0 when it has none.
int wwdotxbx(wwstate* w, int32_t at, int j, wwdogeom* g);
void wwdotext(wwstate* w, unsigned char* bytes, int32_t len);
int wwdogetc(cvrun* run);
void wwfrmbeghook(wwstate* w);
void wwfrmendhook(wwstate* w);

#endif
