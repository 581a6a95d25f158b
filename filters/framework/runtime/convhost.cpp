// The host interface of the framework and its conversion driver: opening a
// document, the two pulls, detection, run set-up and the reader call, and the
// fatal exit that unwinds a conversion back to the pull in progress.
#include "filters/framework/runtime/cv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The fatal unwind: thrown by convinterr, caught only by convguard.
struct convunwind {};
// The early end of a reader whose document is cut short: thrown by
// convendcut, caught where convrun calls the reader.
struct convcutend {};

int guards = 0;  // convguard calls in progress; the innermost one is the return point

// The routine and status of the internal-error exit that unwound last; the
// pull it ended keeps them in its filter state.
const char* faultwhere = nullptr;
int faultstatus = 0;

constexpr const char* kintfile = "kvj99int.tmp";
constexpr const char* ktextfile = "ascii.tmp";

// The readers by format code, in the order of kformats.
constexpr int kformats[] = {1, 7, 44, 48, 49, 108};
constexpr int knformats = sizeof kformats / sizeof kformats[0];

int formatslot(int format) {
  for (int i = 0; i < knformats; i++)
    if (kformats[i] == format) return i;
  return -1;
}

// The entries of the formats whose readers do not exist yet: the run starts
// and ends at once with status 9 (not a supported version).
int rdrnone(cvrun* run, int argc, const char** argv, int format) {
  cvinit(run, argc, argv, 1, format, 1);
  convfatal(run, RDR_FORMAT);
  return 0;
}
template <int format>
int rdrnone(cvrun* run, int argc, const char** argv) {
  return rdrnone(run, argc, argv, format);
}

rdrentry readers[knformats] = {nullptr, rdrnone<7>, rdrnone<44>, rdrnone<48>, rdrnone<49>, rdrnone<108>};

struct pull {
  convstate* st;
  void* buf;
  int len;
  int* count;
  bool text;
};

// A pull that fails, and why (unless convrun said so already).
int failed(convstate* st, const char* where) {
  if (st->failstatus == 0) {
    st->failstatus = CONV_FAILED;
    st->failwhere = where;
  }
  return -1;
}

// One pull: on the first call the conversion, then the next bytes of the file.
int pullbody(void* arg) {
  auto* p = static_cast<pull*>(arg);
  convstate* st = p->st;
  if (!st->converted) {
    if (convrun(st) == -1) return failed(st, "convrun");
    st->converted = 1;
  }
  int* open = p->text ? &st->textopen : &st->intopen;
  int* handle = p->text ? &st->texth : &st->inth;
  if (p->text && !st->textmade) {
    if (convtotext(st) == -1) return failed(st, "convtotext");
    st->textmade = 1;
  }
  if (!*open) {
    int h = convmfcreate(st, p->text ? ktextfile : kintfile, 1);
    if (h == -1) return failed(st, "convmfcreate");
    *handle = h;
    *open = 1;
  }
  int n = convmfget(st, *handle, p->buf, p->len);
  if (n == -1) return failed(st, "convmfget");
  *p->count = n;
  return 1;
}

int pullfile(convstate* st, void* buf, int len, int* count, bool text) {
  if (!st || !buf || !count) return -1;
  pull p{st, buf, len, count, text};
  st->failstatus = 0;
  st->failwhere = nullptr;
  faultwhere = nullptr;
  faultstatus = 0;
  int r = convguard(pullbody, &p);
  if (r == -1 && faultstatus != 0) {
    // An internal-error exit: its routine and status say why.
    st->failstatus = faultstatus;
    st->failwhere = faultwhere;
  } else if (r == -1) {
    failed(st, "pull");
  }
  return r;
}

}  // namespace

rdrentry convsetreader(int format, rdrentry entry) {
  int i = formatslot(format);
  if (i < 0) return nullptr;
  rdrentry old = readers[i];
  readers[i] = entry;
  return old;
}

rdrentry convgetreader(int format) {
  int i = formatslot(format);
  return i < 0 ? nullptr : readers[i];
}

convstate* convopen(void* user, const convhostcb* cb) {
  if (!cb || !cb->alloc) return nullptr;
  auto* st = static_cast<convstate*>(cb->alloc(user, sizeof(convstate)));
  if (!st) return nullptr;
  std::memset(st, 0, sizeof *st);
  st->user = user;
  st->cb = *cb;
  return st;
}

int convsetformat(convstate* st, int format, int codepage) {
  if (!st || formatslot(format) < 0) return -1;
  st->format = format;
  st->codepage = codepage > 0 ? codepage : 0;
  return 0;
}

int convwhy(convstate* st, const char** where) {
  if (where) *where = st ? st->failwhere : nullptr;
  return st ? st->failstatus : 0;
}

int convcut(convstate* st) { return st && st->run && st->run->cut ? 1 : 0; }

int convgettext(convstate* st, void* buf, int len, int* count) { return pullfile(st, buf, len, count, true); }

int convgetint(convstate* st, void* buf, int len, int* count) { return pullfile(st, buf, len, count, false); }

int convclose(convstate* st) {
  if (!st) return 1;
  if (st->textopen) convmfshut(st, st->texth);
  if (st->intopen) convmfshut(st, st->inth);
  // What the run tracked outlives the run for the pulls; it goes now, with
  // the run record among the filter's blocks.
  if (st->run) cvfreeall(st->run);
  convbfreeall(st);
  st->cb.free(st->user, st);
  return 1;
}

int convrun(convstate* st) {
  // A format the host knows is not detected again: detection could take
  // the document for another format, or for none.
  int format = st->format;
  if (format)
    st->cb.seek(st->user, 0, 0);
  else
    format = convdetect(st);
  rdrentry entry = convgetreader(format);
  if (!entry) {
    st->failstatus = CONV_NOREADER;
    st->failwhere = "convdetect";
    return -1;
  }
  if (convsetup(st) == -1) return -1;
  // A reader that returns a status instead of ending through convfatal
  // failed all the same: its run wrote no document.
  int r;
  try {
    r = entry(st->run, st->argc, st->argv);
  } catch (const convcutend&) {
    r = 0;
  }
  if (r != 0) {
    st->failstatus = r > 0 ? r : CONV_FAILED;
    st->failwhere = "convrun";
    return -1;
  }
  // A page that could not be written, or memory that could not be had,
  // leaves the intermediate file incomplete: no text is better than a
  // truncated one handed out as whole.
  if (st->run->lost) {
    st->failstatus = CONV_FAILED;
    st->failwhere = "cvseterr";
    return -1;
  }
  return 0;
}

int convsetup(convstate* st) {
  // A pull after a failed one converts again on a new run: what the failed
  // run tracked is of no more use.
  if (st->run) cvfreeall(st->run);
  auto* run = static_cast<cvrun*>(convbnew(st, sizeof(cvrun)));
  if (!run) return -1;
  std::memset(run, 0, sizeof *run);
  auto* argv = static_cast<const char**>(convbnew(st, 10 * sizeof(char*)));
  if (!argv) return -1;
  std::memset(argv, 0, 10 * sizeof(char*));
  argv[0] = "";
  argv[1] = "source.doc";
  argv[2] = "/v0";
  argv[3] = "/t=kvj99int.tmp";
  st->argc = 4;
  if (st->codepage > 0) {
    // The code page the host gave, for the plain-text reader (option CP).
    auto* cp = static_cast<char*>(convbnew(st, 16));
    if (!cp) return -1;
    std::snprintf(cp, 16, "/cp=%d", st->codepage);
    argv[st->argc++] = cp;
  }
  st->run = run;
  st->argv = argv;
  run->state = st;
  return 0;
}

void convfatal(cvrun* run, int code, const char* where) {
  cvshutdown(run);
  if (code != 0) convinterr(where, code);
}

void convendcut(cvrun* run) {
  run->cut = 1;
  throw convcutend{};
}

void convinterr(const char* where, int code) {
  if (guards == 0) {
    // No pull is in progress: there is nowhere to unwind to.
    std::fprintf(stderr, "filter framework: fatal exit in %s (status %d) outside a conversion\n",
                 where ? where : "?", code);
    std::abort();
  }
  faultwhere = where;
  // A fatal exit always fails its pull, whatever status it was given.
  faultstatus = code > 0 ? code : RDR_DAMAGED;
  throw convunwind{};
}

int convguard(int (*fn)(void* arg), void* arg) {
  guards++;
  int r;
  try {
    r = fn(arg);
  } catch (...) {
    // The fatal unwind, or anything a reader let escape: the pull fails.
    r = -1;
  }
  guards--;
  return r;
}
