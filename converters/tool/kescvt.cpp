// kescvt: converts one document into plain text by hand, the way the
// indexing pipeline does: the recogniser names the format (from the first
// 4096 bytes, and a compound document from its directory and streams), the
// catalogue maps it to a converter id, the converter table gives the entry,
// and the entry writes the text into the output file. A conversion that
// ends short of the document's end (a damaged or cut file) keeps the text
// it wrote, as the server indexes it, says so and exits with 3.
// The converter writes into a scratch folder of the run's own, for the
// runtime replaces an output by deleting it, which would take an existing
// file's mode and links with it and pass over a write its owner forbade.
// The output (and the zone file) named on the command line is claimed
// before the run and written only by a run that gives text, the zone file
// only once the output is written, each whole or not at all (cxdest.h):
// an existing file keeps its mode, one that may not be written is refused
// and left as it was, and a failed or interrupted run removes only the
// files it made, and its scratch folder.
// Neither file is ever the input, nor the zone file the output, by any
// name or link.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "converters/formats/cvt.h"
#include "converters/runtime/cxdest.h"
#include "converters/runtime/fmtcat.h"
#include "converters/runtime/rcg.h"
#include "platform/os/os.h"

namespace {

const char kusage[] =
    "usage: kescvt [-c ID] [-z ZONEFILE] INPUT OUTPUT\n"
    "Writes the text of the document INPUT into OUTPUT. The converter is the\n"
    "one the document's format calls for, or the one of converter id ID.\n"
    "When the conversion or the output fails, an OUTPUT that existed is left\n"
    "as it was, and none is made (exit status 1). When the document is\n"
    "damaged or cut, OUTPUT holds the text read up to the damage, as the\n"
    "server indexes it, and the exit status is 3. With -z the converter also\n"
    "marks the zones of the text in ZONEFILE, which only a conversion that\n"
    "succeeds writes, once OUTPUT holds its text. An OUTPUT or ZONEFILE of\n"
    "stdout or - is the standard output. An OUTPUT that is a FIFO is opened\n"
    "before the conversion, which waits there until a reader opens it.\n"
    "Neither OUTPUT nor ZONEFILE may name INPUT, nor ZONEFILE OUTPUT, by\n"
    "any name or link (exit status 2).\n"
    CXDEST_USAGE;

// What a converter's status means.
const char* statustext(int status) {
  switch (status) {
    case -1: return "the converter's state could not be built";
    case 1: return "the input cannot be opened";
    case 2: return "a read from the input failed";
    case 3: return "the output (or a scratch file) cannot be opened";
    case 4: return "a write failed";
    case 5: return "data refused, missing or unusable (or no converter yet)";
    case 8: return "memory refused";
    case 9: return "the input is not of this converter's format or version";
    case 10: return "a write wrote nothing";
    case 11: return "a record longer than 512 bytes";
    case 12: return "a packet was missing or unusable";
    case 15: return "the document is encrypted";
    case 16: return "the document's codes are malformed";
    case 17: return "a seek in the input failed";
    default: return "failure";
  }
}

// The format code of a file; -1 when unreadable.
int detect(const char* path) {
  cxstate* st = rcgnew();
  if (!st) return -1;
  int32_t sub = 0;
  int code = rcgdetectfile(st, path, &sub);
  rcgfree(st);
  return code;
}

// The display text of a format code.
const char* formatname(int code) {
  if (code == 0) return "not recognised";
  if (code == RCG_WORD97) return "a compound document of Word 97 or later";
  int row = fmtfind(code);
  return row >= 0 ? fmtcat[row].description : "not in the catalogue";
}

// The scratch folder the converter writes in: made afresh (mode 0700) in
// the temporary directory; false when it cannot be.
bool scratchmake(std::string* dir) {
  char tmp[4096];
  if (ostmpdir(tmp, sizeof tmp) < 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  // The folder without its final slash.
  size_t n = std::strlen(tmp);
  if (n > 1 && tmp[n - 1] == '/') tmp[n - 1] = 0;
  char name[4096 + 64];
  if (cxdestscratch(tmp, "kescvt", name, sizeof name) != 0) return false;
  *dir = name;
  return true;
}

// Claims a file named on the command line, or says why it cannot be written.
bool claim(cxdest* d, const char* path) {
  if (cxdestopen(d, path) == 0) return true;
  std::fprintf(stderr, "kescvt: %s: %s\n", path, std::strerror(errno));
  return false;
}

// Writes a file of the run into its claimed destination and ends the claim.
bool place(cxdest* d, const char* from) {
  bool ok = cxdestcopy(d, from) == 0;
  if (cxdestend(d, ok) != 0) ok = false;
  if (!ok)
    std::fprintf(stderr, "kescvt: %s: %s%s\n", d->path, std::strerror(errno),
                 cxdestpartial(d) ? "; the file holds part of the text" : "");
  return ok;
}

// Whether two files are one (the same device and inode).
bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The converters as entries on a state the caller builds, for runs that
// mark zones: the zone-file name is set in the state before the entry runs.
struct zonerow {
  int id;
  cxstate* (*newst)();
  int16_t (*entry)(cxstate* st, const char* inpath, const char* outpath);
};
const zonerow kzonerows[] = {
    {1, wpc5newst, cvtwp5st},   {2, wdnewst, cvtworddosst},   {4, wpc5newst, cvtwp5st},
    {5, wpc6newst, cvtwp6st},   {6, mwnewst, cvtmacwordst},   {7, w2newst, cvtword2st},
    {8, apnewst, cvtamiprost},  {9, lotnewst, cvtlotusst},    {11, w6newst, cvtword6st},
    {13, xifnewst, cvtxifst},
};

const zonerow* zoneentry(int id) {
  for (const zonerow& z : kzonerows)
    if (z.id == id) return &z;
  return nullptr;
}

int withzones(const zonerow* z, const char* zones, const char* in, const char* out) {
  cxstate* st = z->newst();
  if (!st) return -1;
  size_t n = std::strlen(zones) + 1;
  st->mn->zonefile = static_cast<char*>(cxalloc(st, n));
  if (!st->mn->zonefile) {
    st->mn->destructor(st);
    return CX_NOMEM;
  }
  std::memcpy(st->mn->zonefile, zones, n);
  return z->entry(st, in, out);
}

}  // namespace

int main(int argc, char** argv) {
  int id = -1;
  const char* zones = nullptr;
  int a = 1;
  for (; a + 1 < argc && (std::strcmp(argv[a], "-c") == 0 || std::strcmp(argv[a], "-z") == 0); a += 2) {
    if (argv[a][1] == 'z') {
      zones = argv[a + 1];
      continue;
    }
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(argv[a + 1], &end, 10);
    if (errno || !*argv[a + 1] || *end || v < 0 || v > 0xFFFF) {
      std::fputs(kusage, stderr);
      return 2;
    }
    id = static_cast<int>(v);
  }
  if (argc - a != 2) {
    std::fputs(kusage, stderr);
    return 2;
  }
  const char* in = argv[a];
  const char* out = argv[a + 1];
  // Written over the input, either file would destroy the document; the
  // zone file over the output, the text. Names that reach no file yet are
  // compared once both are claimed.
  struct stat si, so, sz;
  bool hasin = ::stat(in, &si) == 0, hasout = cxdeststat(out, &so) == 0;
  bool haszones = zones && cxdeststat(zones, &sz) == 0;
  const struct {
    bool hit;
    const char* name;
    const char* what;
  } clashes[] = {
      {hasin && hasout && same(si, so), out, "the output names the input"},
      {hasin && haszones && same(si, sz), zones, "the zone file names the input"},
      {hasout && haszones && same(so, sz), zones, "the zone file names the output"},
  };
  for (const auto& c : clashes)
    if (c.hit) {
      std::fprintf(stderr, "kescvt: %s: %s\n", c.name, c.what);
      return 2;
    }
  cxdestsignals();
  if (id < 0) {
    int code = detect(in);
    if (code < 0) {
      std::fprintf(stderr, "kescvt: %s: %s\n", in, std::strerror(errno));
      return 1;
    }
    id = fmtcvtid(code);
    std::fprintf(stderr, "kescvt: %s: format %d (%s), converter %d\n", in, code, formatname(code), id);
  }
  cvtentry entry = nullptr;
  if (!cvtfind(id, &entry)) {
    std::fprintf(stderr, "kescvt: %s: no converter for this format\n", in);
    return 1;
  }
  if (!entry) {
    // A document that needs no converter is its own text.
    if (::access(in, R_OK) != 0) {
      std::fprintf(stderr, "kescvt: %s: %s\n", in, std::strerror(errno));
      return 1;
    }
    cxdest dout{};
    return claim(&dout, out) && place(&dout, in) ? 0 : 1;
  }
  const zonerow* z = nullptr;
  if (zones && !(z = zoneentry(id))) {
    std::fprintf(stderr, "kescvt: converter %d marks no zones\n", id);
    return 1;
  }
  cxdest dout{}, dzones{};
  if (!claim(&dout, out)) return 1;
  if (z && !claim(&dzones, zones)) {
    cxdestend(&dout, false);
    return 1;
  }
  if (z && cxdestsame(&dout, &dzones)) {
    std::fprintf(stderr, "kescvt: %s: the zone file names the output\n", zones);
    cxdestend(&dzones, false);
    cxdestend(&dout, false);
    return 2;
  }
  std::string scratch;
  if (!scratchmake(&scratch)) {
    std::fprintf(stderr, "kescvt: no scratch folder: %s\n", std::strerror(errno));
    cxdestend(&dout, false);
    cxdestend(&dzones, false);
    return 1;
  }
  std::string text = scratch + "/text", marks = scratch + "/zones";
  int status = z ? withzones(z, marks.c_str(), in, text.c_str()) : entry(in, text.c_str());
  int rc;
  if (status == 0 && z && ::access(marks.c_str(), R_OK) != 0) {
    // A run asked for zones that made no zone file has not succeeded: its
    // converter marks none (Lotus 1-2-3, Ami Pro, XIF).
    std::fprintf(stderr, "kescvt: %s: converter %d marks no zones; %s is not written\n", in, id, zones);
    cxdestend(&dzones, false);
    cxdestend(&dout, false);
    rc = 1;
  } else if (status == 0 && z && (!dzones.regular || dzones.append)) {
    // A zone file that keeps nothing (a device, a pipe, the standard
    // output) first: one that cannot be written leaves the output as it
    // was, or unmade.
    rc = place(&dzones, marks.c_str()) ? 0 : 1;
    if (rc == 0 && !place(&dout, text.c_str())) rc = 1;
    cxdestend(&dout, false);
  } else if (status == 0) {
    // The output first, the zone file only once the output holds the text:
    // an output that cannot be written (or a signal while it is) leaves no
    // zone file this run made, and one that was there as it was. A zone
    // file that then cannot be written puts the output back as it was.
    std::string before = scratch + "/before";
    bool saved = z && !dout.made && dout.regular && !dout.append && cxdestsave(out, before.c_str()) == 0;
    bool made = dout.made;
    rc = place(&dout, text.c_str()) ? 0 : 1;
    if (rc == 0 && z && !place(&dzones, marks.c_str())) {
      rc = 1;
      if (made) {
        ::unlink(out);
      } else if (saved) {
        cxdest back{};
        if (cxdestopen(&back, out) == 0) place(&back, before.c_str());
      }
    }
    cxdestend(&dzones, false);
  } else if ((status == 5 || status == 12) && ::access(text.c_str(), F_OK) == 0) {
    // A run that ended early or passed over what it could not read wrote
    // every word it read, which the server indexes: the text is kept, and
    // said to be incomplete; its zones are not.
    cxdestend(&dzones, false);
    rc = place(&dout, text.c_str()) ? 3 : 1;
    if (rc == 3)
      std::fprintf(stderr, "kescvt: %s: status %d: %s; the text in %s is incomplete\n", in, status,
                   statustext(status), out);
  } else {
    // What a failed run wrote is not the document's text.
    cxdestend(&dzones, false);
    cxdestend(&dout, false);
    std::fprintf(stderr, "kescvt: %s: status %d: %s\n", in, status, statustext(status));
    rc = 1;
  }
  cxdestscratchend();
  return rc;
}
