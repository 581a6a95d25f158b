// The document-format filter. Each document is looked at afresh: which
// path takes it (program, converter, framework, inner HTML filter or plain
// text) is chosen by next and holds until the following next.
#include "dr/drgb/drgb.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dr/drd/drd.h"
#include "dr/drg/drga.h"
#include "dr/drg/sdrgb.h"
#include "dr/drgb/drgbt.h"
#include "dr/drgb/drgu.h"
#include "dr/drgh/drgh.h"
#include "dr/drs/drsx.h"

namespace {

// The cast holds only while hd is the first member of drgbstate: drgbnew hands out the address of
// hd.obj, and each method turns that same address back into the whole record.
drgbstate *filof(drobj *o) { return reinterpret_cast<drgbstate *>(o); }

// Pushes an internal error with the place it was raised, so callers pass __LINE__ themselves;
// taken inside this function it would name the same line for every failure.
void internal(drsrvstate *s, int num, int line) {
  dracnierr(s, DRFAC_DRG, num, 0, DRA_STR, __FILE__, DRA_INT, line, 0);
  druetrc();
}

// A buffer with a source pulls its bytes from that object, as the input does from the data store;
// a null source makes a scratch buffer that conversions write. The result is null when the heap
// gives nothing.
druvfd *newbuf(drgbstate *f, drobj *src) {
  auto *vf = static_cast<druvfd *>(drumalc(f->st, f->st->hpmgr, f->heap, 1, sizeof(druvfd),
                                           __FILE__, __LINE__));
  if (vf) druvfinit(vf, f->st, f->heap, src);
  return vf;
}

// Takes the address of the caller's pointer so that it can be cleared: a second call, or one for a
// buffer that was never made, does nothing. What the buffer holds goes before the block it lives
// in.
void freebuf(drgbstate *f, druvfd **vf) {
  if (!*vf) return;
  druvfdestroy(*vf);
  void *p = *vf;
  drumfre(f->st, f->st->hpmgr, f->heap, &p);
  *vf = nullptr;
}

void freeblk(drgbstate *f, void *p) {
  if (p) drumfre(f->st, f->st->hpmgr, f->heap, &p);
}

// Releases the program list.
void freeprogs(drgbstate *f) {
  for (int32_t i = 0; f->names && i < f->progs; ++i) freeblk(f, f->names[i]);
  freeblk(f, f->names);
  freeblk(f, f->rows);
  freeblk(f, f->bin);
  // Clearing the fields makes a repeated call harmless. A failed bind releases the list here, and
  // drgbfree comes through again later.
  f->names = nullptr;
  f->rows = nullptr;
  f->bin = nullptr;
  f->progs = 0;
}

// Both ranges include their ends: 13 and 996 pass, 14 and 995 are refused.
bool validformat(int16_t v) { return (v >= 0 && v <= 13) || (v >= 996 && v <= 999); }

// One parsed program-list value. Entries gather in an ordinary vector first, because the arrays in
// the filter's heap are sized once, when the full count is known.
struct Entry {
  int16_t row;
  std::string name;
};

// Keeps the program list in the filter's heap; 0 / 1.
int keepprogs(drgbstate *f, const std::vector<Entry> &list) {
  drsrvstate *st = f->st;
  size_t n = list.size();
  f->rows = static_cast<int16_t *>(drumalc(st, st->hpmgr, f->heap, n, sizeof(int16_t), __FILE__, __LINE__));
  f->names = static_cast<char **>(drumalc(st, st->hpmgr, f->heap, n, sizeof(char *), __FILE__, __LINE__));
  if (!f->rows || !f->names) return 1;
  // The count is set only once both arrays exist, and rows[i] and names[i] describe the same entry
  // from here on. After a result of 1 the caller has to run freeprogs.
  f->progs = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    f->rows[i] = list[i].row;
    f->names[i] = static_cast<char *>(
        drumalc(st, st->hpmgr, f->heap, 1, list[i].name.size() + 1, __FILE__, __LINE__));
    if (!f->names[i]) return 1;
    std::memcpy(f->names[i], list[i].name.c_str(), list[i].name.size() + 1);
  }
  return 0;
}

// Reads the preference's attributes; 0 / 1.
int attributes(drgbstate *f, int32_t prefid, uint8_t standalone, std::vector<Entry> *list) {
  drsrvstate *st = f->st;
  drdplist *l = nullptr;
  if (drdpopn(st, prefid, &l) != 0) {
    internal(st, 51501, __LINE__);
    return 1;
  }
  int rc = 0;
  drdmattr *a = nullptr;
  // An attribute that is refused sets rc and ends the walk, but control still reaches drdpcls, so
  // the opened list is closed on each way out.
  while (rc == 0 && drdpnxt(l, &a) == 0 && a) {
    switch (a->ordinal) {
      case DRGB_ATTR_FORMAT: {
        int16_t v = static_cast<int16_t>(drdpnum(a) & 0xFFFF);
        if (!validformat(v)) {
          dracnerr(st, DRFAC_DRG, 10707, 0, DRA_STR, "Filter", DRA_STR, "format", 0);
          rc = 1;
        }
        f->format = v;
        break;
      }
      case DRGB_ATTR_PROGRAM: {
        int16_t row = 0;
        char name[DRGB_NAMEMAX + 1];
        // A full list and a value that is not a string count as malformed, just like text
        // drgbplist cannot read. Only its answer 2, a forbidden character in the name, gets a
        // message of its own.
        int p = list->size() >= DRGB_MAXPROGS ? 1
                : a->datatype == 1 ? drgbplist(a->value.str, &row, name)
                                   : 1;
        if (p == 2) {
          dracnerr(st, DRFAC_DRG, 11205, 2, 0);
          rc = 1;
        } else if (p != 0) {
          internal(st, 51501, __LINE__);
          rc = 1;
        } else {
          list->push_back({row, name});
        }
        break;
      }
      // This filter and the user-program filter can share one preference. Bound as part of a
      // chain, the filter steps over this attribute; standalone, it has no place here and is an
      // error.
      case DRGU_SUB_PROGRAM:
        // The chaining filter's own program, read by the user-program filter.
        if (standalone) {
          internal(st, 51501, __LINE__);
          rc = 1;
        }
        break;
      case DRGU_SUB_TIMEOUT:
        // The time limit, shared with the user-program filter.
        if (standalone) {
          internal(st, 51501, __LINE__);
          rc = 1;
        }
        // Values outside the range are pulled to its nearer end, so -5 becomes 0. Without this
        // attribute the default from drgbnew stays.
        f->timeout = std::clamp<int32_t>(drdpnum(a), 0, DRGBT_TIMEOUT_MAX);
        break;
      default:
        internal(st, 51501, __LINE__);
        rc = 1;
    }
  }
  drdpcls(l);
  return rc;
}

int drgbbnd(drobj *o, int32_t polid, drobj *ds, int32_t prefid, uint8_t standalone) {
  drgbstate *f = filof(o);
  drsrvstate *st = f->st;
  // A filter is bound once. The policy id is stored before anything can fail, so a bind that
  // failed also blocks another try on the same object.
  if (f->polid != 0) {
    druetrc();
    return 1;
  }
  f->polid = polid;
  f->prefid = prefid;
  f->ds = ds;
  f->current = nullptr;
  f->format = DRGB_NONE;
  std::vector<Entry> list;
  if (attributes(f, prefid, standalone, &list) != 0) {
    druetrc();
    return 1;
  }
  if (!list.empty()) {
    if (keepprogs(f, list) != 0) {
      freeprogs(f);
      internal(st, 51501, __LINE__);
      return 1;
    }
    char bin[SDRG_PATHMAX];
    // The length leaves out the terminator, hence the + 1 in the allocation and the copy below.
    // Zero has its own message, while a negative length ends like a failed allocation. The folder
    // is looked up only when there are programs to run from it.
    int bl = drgbtbin(st, bin, sizeof bin);
    if (bl == 0) {
      freeprogs(f);
      dracnerr(st, DRFAC_DRG, 11208, 2, 0);
      druetrc();
      return 1;
    }
    f->bin = bl < 0 ? nullptr
                    : static_cast<char *>(drumalc(st, st->hpmgr, f->heap, 1,
                                                  static_cast<size_t>(bl) + 1, __FILE__, __LINE__));
    if (!f->bin) {
      freeprogs(f);
      internal(st, 51501, __LINE__);
      return 1;
    }
    std::memcpy(f->bin, bin, static_cast<size_t>(bl) + 1);
  }
  // The inner filter reads the same data store and preference, and the 0 tells it that it is not
  // standalone.
  if (drops<drfilops>(f->inner)->bnd(f->inner, polid, ds, prefid, 0) != 0) {
    druetrc();
    return 1;
  }
  // Each buffer is made only if the one before it was, so the single test of icf covers all three.
  // Those already made stay in the record until drgbfree.
  f->input = newbuf(f, ds);
  if (f->input) f->output = newbuf(f, nullptr);
  if (f->output) f->icf = newbuf(f, nullptr);
  if (!f->icf) {
    internal(st, 51501, __LINE__);
    return 1;
  }
  return 0;
}

int drgbcount(drobj *o, int32_t *count) {
  drgbstate *f = filof(o);
  return drops<drdsops>(f->ds)->count(f->ds, count);
}

// Common way out of a failed next. With active null, read, seek, tell, icf and mark refuse until a
// later next succeeds, so nothing of a half-taken document is handed out.
int failnext(drgbstate *f) {
  drgbtdirnext(&f->tmp);
  druvfclose(f->input);
  druvfclose(f->output);
  f->active = nullptr;
  f->current = nullptr;
  druetrc();
  return 1;
}

// Moves to the next document and picks its path. Choices are tried in order: a listed program, the
// inner filter for HTML, the framework when highlighting, a converter, then pass-through. With a
// null key the data store is not advanced and its current document is taken. Returns 0, 1 on
// failure, or 2 when the store has no more documents.
int drgbnext(drobj *o, int32_t *op, char *key) {
  drgbstate *f = filof(o);
  drsrvstate *st = f->st;
  int16_t cvid = DRGB_NONE, row = DRGB_NONE;
  const char *program = nullptr;
  f->active = o;
  f->current = nullptr;
  f->framework = 0;
  f->plainicf = 0;
  drgbtdirnext(&f->tmp);
  if (!f->input) {
    internal(st, 50600, __LINE__);
    return failnext(f);
  }
  if (druvfclose(f->input) != 0 || druvfclose(f->output) != 0) return failnext(f);
  if (key) {
    int rc = drops<drdsops>(f->ds)->next(f->ds, op, key);
    if (rc == 2) {
      f->active = nullptr;
      return 2;
    }
    // An operation other than 1 is passed up with the store's own result and no content is
    // prepared; active is null, so a read would fail.
    if (rc != 0 || (op && *op != 1)) {
      f->active = nullptr;
      return rc;
    }
  }
  if (!druvfopen(f->input, DRUVF_READ)) return failnext(f);
  // A program list forces recognition even when a fixed format is configured, since programs are
  // chosen by catalogue row. The format found then replaces the configured one.
  if (f->format == DRGB_RECOGNISE || f->progs > 0) {
    if (drgbsdetect(st, f->input, &cvid, &row, f->progs, &f->tmp) != 0) {
      // The bridge says itself which format it found and that nothing reads
      // it (11203), or that it found none (11201): one message a document.
      if (!druefind(st, 11203) && !druefind(st, 11201)) dracnerr(st, DRFAC_DRG, 11201, 2, 0);
      return failnext(f);
    }
  } else {
    cvid = f->format;
  }
  if (druvfclose(f->input) != 0) return failnext(f);
  // Recognising a compound document wrote a copy of it into the filter's
  // temporary folder, which only a conversion through temporary files
  // reads: every other path below lets it go (drgbtdirnext) as soon as it
  // has taken the document, so that no copy stays behind a highlight.
  for (int32_t i = 0; i < f->progs && !program; ++i)
    if (f->rows[i] == row) program = f->names[i];
  cvtentry entry = nullptr;
  // The first entry for a row wins, so a later entry with the same row is not used. A listed
  // program also comes before the inner filter here, even for HTML.
  if (!program && cvid == DRGB_HTML) {
    // A page recognised as HTML is the inner HTML filter's, whatever comes
    // before its first tag.
    if (drops<drdsops>(f->ds)->seek(f->ds, 0, 0) != 0 || drghtake(f->inner, key) != 0) return failnext(f);
    drgbtdirnext(&f->tmp);
    f->active = f->inner;
    return 0;
  }
  if (!program) {
    if (drgbsentry(cvid, &entry) == 0) {
      // To highlight, a document the framework reads goes to its reader,
      // told the format found here; any other is highlighted in the text it
      // was indexed from, converted or passed through as below.
      int reader = drgbsframe(cvid);
      // Mode 2 is highlighting. For instance, format 11 gets reader 49 and is handled here, while
      // format 13 has no reader (0) and goes on to its converter or passes through.
      if (f->mode == 2 && reader) {
        // One run fills both output and icf, so a later call of icf only copies what is already
        // there.
        if (drgbshost(st, f->input, f->icf, f->output, drsxmaxdoc(st), reader, 0) != 0) return failnext(f);
        drgbtdirnext(&f->tmp);
        // drgbshost leaves its source open, so the input is closed here; reading goes on from the
        // output.
        druvfclose(f->input);
        f->framework = 1;
        f->current = f->output;
        if (!druvfopen(f->current, DRUVF_READ)) return failnext(f);
        return 0;
      }
      // A known format without a converter passes through unchanged. Its intermediate form is put
      // off until icf asks, which spares a framework run for documents that never need one.
      f->plainicf = f->mode == 2 && !entry;
    } else if (f->progs > 0) {
      // Recognition has already read from the store, so it is rewound before the inner filter sees
      // the document. The null key makes that filter take the current document instead of
      // advancing.
      if (drops<drdsops>(f->ds)->seek(f->ds, 0, 0) != 0) return failnext(f);
      if (drops<drfilops>(f->inner)->next(f->inner, nullptr, nullptr) == 0) {
        drgbtdirnext(&f->tmp);
        f->active = f->inner;
        return 0;
      }
      dracnerr(st, DRFAC_DRG, 11214, 2, 0);
      return failnext(f);
    } else {
      dracnerr(st, DRFAC_DRG, 51508, 2, 0);
      return failnext(f);
    }
  }
  if (program || entry) {
    if (drgbconv(f, entry, program) != 0) return failnext(f);
    f->current = f->output;
  } else {
    drgbtdirnext(&f->tmp);
    f->current = f->input;
  }
  if (!druvfopen(f->current, DRUVF_READ)) return failnext(f);
  return 0;
}

int drgbread(drobj *o, void *dst, int32_t room, int32_t *got) {
  drgbstate *f = filof(o);
  if (!f->active) {
    druetrc();
    return 1;
  }
  if (f->active == f->inner) return drops<drfilops>(f->inner)->read(f->inner, dst, room, got);
  if (!f->current) return 1;
  // The buffer layer counts in 16 bits, so a room of 40000 yields at most 32767 bytes in one call
  // and the caller has to keep reading.
  int16_t n = druvfread(f->current, dst, static_cast<int16_t>(std::clamp<int32_t>(room, 0, INT16_MAX)));
  if (n < 0) return 1;
  *got = n;
  // The end of the document is reported as 2 only if there was room to fill; a call with room 0
  // returns 0 with nothing read.
  return n == 0 && room > 0 ? 2 : 0;
}

int drgbseek(drobj *o, int32_t off, uint8_t rel) {
  drgbstate *f = filof(o);
  if (!f->active) return 1;
  if (f->active == f->inner) return drops<drfilops>(f->inner)->seek(f->inner, off, rel);
  if (!f->current) return 1;
  return druvfseek(f->current, off, rel ? 1 : 0) < 0 ? 1 : 0;
}

int drgbtell(drobj *o, int32_t *off) {
  drgbstate *f = filof(o);
  if (!f->active) return 1;
  if (f->active == f->inner) return drops<drfilops>(f->inner)->tell(f->inner, off);
  if (!f->current) return 1;
  // A relative seek by 0 leaves the position alone and returns it.
  int32_t pos = druvfseek(f->current, 0, 1);
  if (pos < 0) return 1;
  *off = pos;
  return 0;
}

int drgbsetmode(drobj *o, int32_t mode) {
  drgbstate *f = filof(o);
  // The mode is consulted when next picks a path, so a change made between documents counts from
  // the following one; it does not reroute a document already taken.
  f->mode = mode;
  return drops<drfilops>(f->inner)->setmode(f->inner, mode);
}

// Makes the intermediate form of a plain-text document being highlighted,
// which passed through: the framework's plain-text reader takes its bytes
// in the server's character set. The document stays where it was read; 0 / 1.
int plainform(drgbstate *f) {
  // The framework run reads the input from the start and leaves it at another position, so the
  // caller's place is saved first and restored after. The text output is null because the
  // passed-through input already is the text.
  int32_t pos = druvfseek(f->input, 0, 1);
  if (pos < 0 || druvfclose(f->input) != 0 ||
      drgbshost(f->st, f->input, f->icf, nullptr, drsxmaxdoc(f->st), 1, drgbscodepage(f->st)) != 0 ||
      druvfseek(f->input, pos, 0) != pos) {
    druetrc();
    return 1;
  }
  // With the two flags swapped, a second call of icf finds the form ready and does not run the
  // framework again.
  f->plainicf = 0;
  f->framework = 1;
  return 0;
}

int drgbicf(drobj *o, drobj *writer) {
  drgbstate *f = filof(o);
  if (!f->active) {
    druetrc();
    return 1;
  }
  if (f->active == f->inner) return drops<drfilops>(f->inner)->icf(f->inner, writer);
  if (f->plainicf && plainform(f) != 0) return 1;
  if (!f->framework) {
    dracnerr(f->st, DRFAC_DRG, 50942, 2, DRA_STR,
             "the intermediate form exists only for documents being highlighted that the filter "
             "framework reads",
             DRA_STR, "", 0);
    druetrc();
    return 1;
  }
  if (!writer) return 0;  // only asked whether there is one
  // Closing and reopening puts the buffer back at its start, so the form can be written out more
  // than once.
  if (druvfclose(f->icf) != 0 || !druvfopen(f->icf, DRUVF_READ)) return 1;
  char buf[1999];
  int rc = 0;
  for (;;) {
    int16_t n = druvfread(f->icf, buf, sizeof buf);
    if (n < 0) rc = 1;
    if (n <= 0) break;
    if (drops<drrdocops>(writer)->append(writer, buf, static_cast<uint32_t>(n)) != 0) {
      rc = 1;
      break;
    }
  }
  if (druvfclose(f->icf) != 0) rc = 1;
  if (rc) druetrc();
  return rc;
}

int drgbmark(drobj *o, const int32_t *offs, const int32_t *lens, const int32_t *strengths,
             int32_t count, const char *stag, const char *etag, drobj *writer) {
  drgbstate *f = filof(o);
  if (!f->active) return 1;
  if (f->active == f->inner)
    return drops<drfilops>(f->inner)->mark(f->inner, offs, lens, strengths, count, stag, etag, writer);
  // The markup routine gets this filter object itself rather than a buffer, so it need not know
  // whether the text was converted or passed through.
  return drgamarkup(f->st, o, offs, lens, strengths, count, stag, etag, writer);
}

// Kind 1 also trims the input and output buffers. A failure there is kept in rc, and the inner
// filter is still reset.
int drgbreset(drobj *o, int32_t kind) {
  drgbstate *f = filof(o);
  int rc = 0;
  if (kind == 1 && (druvftrim(f->input, 1) != 0 || druvftrim(f->output, 1) != 0)) rc = 1;
  if (drops<drfilops>(f->inner)->reset(f->inner, kind) != 0) rc = 1;
  return rc;
}

// The record goes last, since the releases before it read their state and heap from it. The data
// store is only borrowed and is left alone.
int drgbfree(drobj *o) {
  drgbstate *f = filof(o);
  drsrvstate *s = f->st;
  freeprogs(f);
  freebuf(f, &f->input);
  freebuf(f, &f->output);
  freebuf(f, &f->icf);
  drgbtdirgone(&f->tmp);
  if (f->inner) drops<drfilops>(f->inner)->free(f->inner);
  void *self = f;
  drumfre(s, s->hpmgr, f->heap, &self);
  return 0;
}

// The method table that drobjnew puts into each new record. Designated initialisers must follow
// the order in which drfilops declares its members.
const drobjhd<drfilops> kTpl = {{DRCLS_FILTER, 1, nullptr},
                                {.bnd = drgbbnd,
                                 .count = drgbcount,
                                 .next = drgbnext,
                                 .read = drgbread,
                                 .seek = drgbseek,
                                 .tell = drgbtell,
                                 .setmode = drgbsetmode,
                                 .icf = drgbicf,
                                 .mark = drgbmark,
                                 .reset = drgbreset,
                                 .free = drgbfree}};

}  // namespace

drobj *drgbnew(drsrvstate *s, drheap h) {
  auto *f = drobjnew<drgbstate>(s, h, kTpl);
  if (!f) {
    internal(s, 51500, __LINE__);
    return nullptr;
  }
  f->format = DRGB_NONE;
  f->mode = 1;
  f->timeout = DRGBT_TIMEOUT;
  f->inner = drghnew(s, h);
  if (!f->inner) {
    // Only the record exists at this point, so it is freed directly and not through drgbfree.
    void *self = f;
    drumfre(s, s->hpmgr, h, &self);
    internal(s, 51500, __LINE__);
    return nullptr;
  }
  return &f->hd.obj;
}

int drgbconv(drgbstate *f, cvtentry entry, const char *program) {
  drsrvstate *st = f->st;
  std::string path;
  if (program) {
    path = std::string(f->bin ? f->bin : "") + program;
    // Checked before the job starts, so that a missing or non-executable program is reported with
    // its full path.
    if (sdrgisexe(st, path.c_str()) != 0) {
      dracnerr(st, DRFAC_DRG, 11206, 2, DRA_STR, path.c_str(), 0);
      druetrc();
      return 1;
    }
  }
  // The job borrows its path from the local string, which must stay unchanged until drgbtconv
  // returns.
  drgbtjob j = {st, f->input, f->output, program ? path.c_str() : nullptr,
                program ? path.c_str() : nullptr, entry, f->timeout, drsxmaxdoc(st), &f->tmp, 0};
  int rc = drgbtconv(&j);
  // A damaged or cut document is indexed up to the damage, and the note
  // left on the stack makes the run record it as damaged too.
  if (rc == 0 && j.damaged && f->mode == 1) dracnerr(st, DRFAC_DRG, DRFIL_DAMAGED, 1, 0);
  return rc;
}

// For " 12 ,conv" the blanks are skipped, row becomes 12 and name "conv". The first comma splits
// the value, so in "3,a,b" the name put to the check is "a,b". Row and name are written only on
// success.
int drgbplist(const char *value, int16_t *row, char *name) {
  if (!value) return 1;
  const char *comma = std::strchr(value, ',');
  if (!comma) return 1;
  // The row: digits, with blanks around them allowed, at most ten characters.
  const char *p = value;
  while (p < comma && *p == ' ') ++p;
  const char *d = p;
  int32_t v = 0;
  while (p < comma && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v far from overflow: "32768" reaches 3276 * 10 + 8, which is
    // over 32767, and is refused.
    if (v > INT16_MAX) return 1;
    ++p;
  }
  // No digit was read, as in ",conv" or " ,conv". This has to be tested before the trailing blanks
  // are skipped, while p still marks the end of the digits.
  if (p == d) return 1;
  while (p < comma && *p == ' ') ++p;
  if (p != comma || comma - value > 10) return 1;
  const char *n = comma + 1;
  size_t len = std::strlen(n);
  if (len == 0 || len > DRGB_NAMEMAX) return 1;
  if (drgbtname(n) != 0) return 2;
  std::memcpy(name, n, len + 1);
  *row = static_cast<int16_t>(v);
  return 0;
}
