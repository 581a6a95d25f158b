// The reader entry of format 44, which the framework gives to plain Word
// for Windows 1.x and 2.x files. It runs the one library of the Word reader
// through its own front-end record: compound files and every signature but
// those of levels 1 and 2 are refused with status 9, and the document
// defaults turn the writer's table-grid mode on. Each run keeps all of its
// state in its own Word state, so runs of the two entries may alternate in
// one process.
#include "filters/word/ww.h"

const wwfront wwfront2 = {44, 1, 1, wwrtext2, wwrdatepic2, wwrputcp2};

int wwrmain2(cvrun* run, int argc, const char** argv) { return wwrfront(run, argc, argv, &wwfront2); }

void wwrtext2(wwstate* w, int32_t from, int32_t to, int kind, const wwsep* sep, const wwpap* pap,
              const wwchp* chp) {
  wwrrange(w, from, to, kind, sep, pap, chp);
}
void wwrdatepic2(wwstate* w, const char* pic) { wwrdatepic(w, pic); }

void wwrputcp2(wwstate* w, int ch, int cp) { wwrputcp(w, ch, cp); }
