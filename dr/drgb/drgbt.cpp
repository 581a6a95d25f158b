// Temporary-file conversions. The two files live in a private folder (mode
// 0700), made for the one conversion or kept by the filter for all of its
// own, so that the output's name is ours before the program makes the file,
// and nobody else can put a file or a link there.
#include "dr/drgb/drgbt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converters/runtime/rcg.h"
#include "dr/drg/sdrgb.h"
#include "platform/os/os.h"
#include "platform/rt/rt.h"

const char DRGBT_FORBIDDEN[] = "!@#$%^&*()~`',/\\ :\"";

namespace {

// The names of a job's two files in its folder.
const char kIn[] = "/drbin", kOut[] = "/drbou";

// Empties the conversion's folder (what a program left there included;
// nothing below it is followed), all but the file named skip.
void empty(const std::string &dir, const char *skip) {
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (skip && std::strcmp(e->d_name, skip) == 0) continue;
      std::string p = dir + "/" + e->d_name;
      unlink(p.c_str());
    }
    closedir(d);
  }
}

// Lets the kept input file's descriptor go; the file goes with the folder's
// next emptying.
void dropin(drgbtdir *d) {
  if (!d) return;
  if (d->open) close(d->fd);
  d->open = 0;
  d->held = 0;
  d->size = 0;
}

// The file the document is written to (from its start): the folder's kept
// input file while it is still there, else a new one made exclusively (and
// kept when the folder keeps one). Its descriptor, or below 0.
int infile(drsrvstate *st, const std::string &path, drgbtdir *keep) {
  if (keep && keep->open) {
    struct stat sb;
    // Still the one link of the folder's own file: nothing removed it.
    if (fstat(keep->fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_nlink == 1) return keep->fd;
    dropin(keep);
    unlink(path.c_str());
  }
  int fd = sdrgopen(st, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Only this process puts files into a kept folder: one left there by a
  // job that failed is its own to replace.
  if (fd < 0 && keep && errno == EEXIST && unlink(path.c_str()) == 0)
    fd = sdrgopen(st, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 && keep) {
    keep->fd = fd;
    keep->open = 1;
    keep->size = 0;
  }
  return fd;
}

// Writes n bytes at offset at of the file; 0 / 1.
int putat(int fd, const char *buf, size_t n, int64_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, buf + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 1;
    done += static_cast<size_t>(w);
  }
  return 0;
}

int copyerr(drsrvstate *st) {
  dracnerr(st, DRFAC_DRG, 51800, 2, 0);
  druetrc();
  return 1;
}

// Documents up to this size are kept in memory too while they are written,
// when the caller asks, so that their structure is read from there.
constexpr size_t kHeld = size_t{8} << 20;

// Writes the document to the file, which keep (the filter's folder, when
// the job runs in it) holds open; with copy, a document of up to kHeld
// bytes is kept there too (else copy is left empty). 0 / 1.
int put(drgbtjob *j, const std::string &path, drgbtdir *keep, std::string *copy = nullptr) {
  drsrvstate *st = j->st;
  int fd = infile(st, path, keep);
  if (fd < 0) {
    dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, path.c_str(), 0);
    druetrc();
    return 1;
  }
  int rc = 0;
  if (druvfclose(j->in) != 0 || !druvfopen(j->in, DRUVF_READ)) rc = 1;
  char buf[16384];
  int64_t total = 0;
  while (rc == 0) {
    int16_t n = druvfread(j->in, buf, sizeof buf);
    if (n < 0) rc = 1;
    if (n <= 0) break;
    // Written at its place, so that the kept file needs no seek first.
    if (putat(fd, buf, static_cast<size_t>(n), total) != 0) rc = 1;
    total += n;
    if (copy && static_cast<size_t>(total) <= kHeld) {
      copy->append(buf, static_cast<size_t>(n));
    } else if (copy) {
      copy->clear();
      copy = nullptr;
    }
  }
  if (druvfclose(j->in) != 0) rc = 1;
  if (keep) {
    // The kept file is written over, not emptied first: the file system
    // writes a file emptied and filled again through to the disk when it
    // is closed, and the converter closes it. A shorter document cuts off
    // what is left of the longer one before it.
    if (rc == 0 && total < keep->size && ftruncate(fd, total) != 0) rc = 1;
    keep->size = total;
    // A file half written is no copy of the document.
    if (rc != 0) dropin(keep);
  } else if (sdrgclose(st, fd) != 0) {
    rc = 1;
  }
  return rc != 0 ? copyerr(st) : 0;
}

// Reads the text back into the output buffer; 0 / 1.
int get(drgbtjob *j, const std::string &path) {
  drsrvstate *st = j->st;
  int fd = sdrgopen(st, path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, path.c_str(), 0);
    druetrc();
    return 1;
  }
  int rc = 0;
  bool big = false;
  if (druvfclose(j->out) != 0 || !druvfopen(j->out, DRUVF_REWRITE)) rc = 1;
  char buf[16384];
  int64_t total = 0;
  while (rc == 0) {
    long n = sdrgread(st, fd, buf, sizeof buf);
    // A failed read is a failure, never the end of a cut text.
    if (n < 0) rc = 1;
    if (n <= 0) break;
    total += n;
    if (j->limit > 0 && total > j->limit) {
      big = true;
      rc = 1;
      break;
    }
    if (druvfwrite(j->out, buf, static_cast<int16_t>(n)) != n) rc = 1;
  }
  if (druvfclose(j->out) != 0) rc = 1;
  sdrgclose(st, fd);
  if (big) {
    std::string lim = std::to_string(j->limit);
    dracnerr(st, DRFAC_DRG, 11213, 2, DRA_STR, lim.c_str(), 0);
    druetrc();
    return 1;
  }
  return rc != 0 ? copyerr(st) : 0;
}

// Runs the program or the converter; 0 / 1.
int run(drgbtjob *j, const std::string &in, const std::string &out) {
  drsrvstate *st = j->st;
  if (j->path) {
    const char *argv[] = {j->path, in.c_str(), out.c_str(), nullptr};
    // The output file may not grow much past what would be read of it.
    int64_t cap = j->limit > 0 ? j->limit + 1 : 0;
    int32_t status = sdrgrunlim(st, argv, j->timeout, cap);
    // Stopped for the server: the reason is pushed, and the document is no
    // more at fault than the program.
    if (status == SDRG_STOPPED) {
      druetrc();
      return 1;
    }
    if (status == -1) {
      dracnerr(st, DRFAC_DRG, 11206, 2, DRA_STR, j->name, 0);
      druetrc();
      return 1;
    }
    if (status == SDRG_TIMEOUT) {
      std::string secs = std::to_string(j->timeout);
      dracnerr(st, DRFAC_DRG, 11212, 2, DRA_STR, j->name, DRA_STR, secs.c_str(), 0);
      status = 128 + 9;
    }
    if (status != 0) {
      dracnerr(st, DRFAC_DRG, 11207, 2, DRA_SB4, &status, 0);
      druetrc();
      return 1;
    }
    return 0;
  }
  int16_t status = j->entry ? j->entry(in.c_str(), out.c_str()) : -1;
  // 5 and 12 are the converters' warnings: the run ended early or passed
  // over a part it could not read (a damaged or cut file), and its output
  // holds every word it read. Those words are indexed.
  if (status != 0 && status != 5 && status != 12) {
    dracnerr(st, DRFAC_DRG, 11200, 0, DRA_SB2, &status, 0);
    druetrc();
    return 1;
  }
  if (status != 0) j->damaged = 1;
  return 0;
}

// Makes a private folder into dir; 0 / 1 after pushing why.
int mkfolder(drsrvstate *st, std::string *dir) {
  char tmp[SDRG_PATHMAX];
  if (ostmpdir(tmp, sizeof tmp) < 0) {
    dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, "TEMPFILE", 0);
    druetrc();
    return 1;
  }
  *dir = std::string(tmp) + "drbXXXXXX";
  if (!mkdtemp(dir->data())) {
    dir->clear();
    dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, "TEMPFILE", 0);
    druetrc();
    return 1;
  }
  return 0;
}

// The user this process acts as, which does not change while it runs.
uid_t me() {
  static const uid_t uid = geteuid();
  return uid;
}

// The folder of one job: the filter's kept folder while it is still a
// directory of ours that nobody else may enter (something may have swept
// the temporary area meanwhile), else a new one, kept when the filter keeps
// one. 0 / 1 after pushing why.
int folder(drsrvstate *st, drgbtdir *keep, std::string *dir) {
  if (keep && keep->path[0]) {
    struct stat sb;
    if (lstat(keep->path, &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == me() &&
        (sb.st_mode & 077) == 0) {
      *dir = keep->path;
      return 0;
    }
    // Left to whoever took it, but without the copy of a document.
    if (keep->open && lstat(keep->path, &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == me())
      unlink((std::string(keep->path) + kIn).c_str());
    keep->path[0] = 0;
    dropin(keep);
  }
  if (mkfolder(st, dir) != 0) return 1;
  if (keep && dir->size() < sizeof keep->path) std::memcpy(keep->path, dir->c_str(), dir->size() + 1);
  return 0;
}

// The filter's folder when the job runs in it, else null.
drgbtdir *kept(drgbtdir *d, const std::string &dir) { return d && dir == d->path ? d : nullptr; }

// Ends a job: empties its folder, all but the input file the filter keeps,
// and removes it unless the filter keeps it.
void release(const std::string &dir, const drgbtdir *keep) {
  if (dir.empty()) return;
  bool kept = keep && dir == keep->path;
  empty(dir, kept && keep->open ? kIn + 1 : nullptr);
  if (!kept) rmdir(dir.c_str());
}

// Forgets that the kept input file holds the current document.
void forget(drgbtdir *d) {
  if (d) d->held = 0;
}

// Lets no document stay behind its job in the kept input file: its bytes
// are freed, its length kept (emptying it would have the file system write
// the next one through to the disk when the converter closes it).
void blank(drgbtdir *d) {
  if (!d || !d->open || d->size <= 0) return;
  if (fallocate(d->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, d->size) == 0) return;
  // A file system that cannot free a file's bytes in place empties it.
  if (ftruncate(d->fd, 0) == 0) {
    d->size = 0;
    return;
  }
  dropin(d);
}

}  // namespace

void drgbtdirgone(drgbtdir *d) {
  if (!d) return;
  dropin(d);
  if (!d->path[0]) return;
  std::string dir = d->path;
  d->path[0] = 0;
  release(dir, nullptr);
}

void drgbtdirnext(drgbtdir *d) {
  if (d && d->held) blank(d);
  forget(d);
}

int drgbtconv(drgbtjob *j) {
  drsrvstate *st = j->st;
  std::string dir;
  // The copy written for the document's directory serves its conversion,
  // in the folder checked when it was written, for this same document.
  bool held = j->dir && j->dir->path[0] && j->dir->open && j->dir->held;
  if (held) {
    dir = j->dir->path;
  } else if (folder(st, j->dir, &dir) != 0) {
    return 1;
  }
  std::string in = dir + kIn, out = dir + kOut;
  drgbtdir *keep = kept(j->dir, dir);
  int rc = held ? 0 : put(j, in, keep);
  if (rc == 0) rc = run(j, in, out);
  if (rc == 0) rc = get(j, out);
  // A program may have done anything to its input: it goes with the rest.
  if (j->path) dropin(keep);
  forget(keep);
  blank(keep);
  // A converter that succeeded removed what it made but its text; anything
  // else may have left more behind.
  if (keep && !j->path && rc == 0) {
    unlink(out.c_str());
  } else {
    release(dir, keep);
  }
  if (rc != 0) druetrc();
  return rc;
}

int drgbtwhole(drsrvstate *st, druvfd *in, const void *head, int32_t len, int *code, int32_t *sub,
               drgbtdir *keep) {
  std::string dir;
  if (folder(st, keep, &dir) != 0) return 1;
  drgbtjob j = {};
  j.st = st;
  j.in = in;
  drgbtdir *own = kept(keep, dir);
  std::string path = dir + kIn, mem;
  int rc = put(&j, path, own, &mem);
  if (rc == 0) {
    cxstate *r = rcgnew();
    if (!r) {
      dracnerr(st, DRFAC_DRG, 10900, 2, 0);
      rc = 1;
    } else {
      int32_t s = 0;
      // Named from the copy in memory when there is one (a document may
      // be empty, and its copy then too); else the first bytes come from
      // the caller's copy and only the structure is read from the file.
      int c = !mem.empty() ? rcgdetectmem(r, mem.data(), static_cast<int64_t>(mem.size()), &s)
              : head       ? rcgdetecthead(r, path.c_str(), head, len, &s)
                           : rcgdetectfile(r, path.c_str(), &s);
      rcgfree(r);
      // The file was just written: failing to read it back is a copy fault.
      if (c < 0) {
        rc = copyerr(st);
      } else {
        *code = c;
        *sub = s;
      }
    }
  }
  // The filter's conversion of this document reads the same copy.
  if (own && own->open && rc == 0) {
    own->held = 1;
  } else {
    forget(own);
    release(dir, own);
  }
  // put leaves the document closed; the caller reads it on from its start.
  if (!druvfopen(in, DRUVF_READ)) rc = 1;
  if (rc != 0) druetrc();
  return rc;
}

int drgbtname(const char *name) {
  if (!name || !*name) return 1;
  for (const char *c = DRGBT_FORBIDDEN; *c; ++c)
    if (std::strchr(name, *c)) return 1;
  // Control characters have no place in a file name either.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return 1;
  return 0;
}

int drgbtbin(drsrvstate *st, char *out, size_t size) {
  char home[SDRG_PATHMAX];
  if (rtcfg(st->rt, "KESTRIN_HOME", home, sizeof home) <= 0) return 0;
  size_t hl = std::strlen(home);
  const char *sep = hl > 0 && home[hl - 1] == '/' ? "bin/" : "/bin/";
  int n = std::snprintf(out, size, "%s%s", home, sep);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}
