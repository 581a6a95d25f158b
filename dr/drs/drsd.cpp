// The kinds of data store over the row reader: plain rows, where the text
// column holds the document; detail rows, where a document is every row of
// a key in line order; and files, where the text column names the file. The
// last two gather the document in the record's document buffer.
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dr/dras/drasrv.h"
#include "dr/drs/drsurl.h"
#include "dr/drs/drsx.h"
#include "dr/dru/drue.h"
#include "platform/nls/nls.h"

namespace {

constexpr drobjhd<drdsops> kPlain = {
    {DRCLS_DATASTORE, 1, nullptr},
    {.start = drsxstart, .dml = drsxdml, .key = drsxkey, .count = drsxcount,
     .next = drsxnextkey, .read = drsxfetch, .seek = drsxseek, .tell = drsxtell,
     .reset = drsxreset, .free = drsxclose}};

constexpr drobjhd<drdsops> kDetail = {
    {DRCLS_DATASTORE, 2, nullptr},
    {.start = drsxstart, .dml = drsxdml, .key = drsxkey, .count = drsxcount,
     .next = drsdetnext, .read = drsdetread, .seek = drsdetseek, .tell = drsdettell,
     .reset = drsxreset, .free = drsdetfree}};

constexpr drobjhd<drdsops> kFile = {
    {DRCLS_DATASTORE, 3, nullptr},
    {.start = drsxstart, .dml = drsxdml, .key = drsxkey, .count = drsxcount,
     .next = drsfilnext, .read = drsfilread, .seek = drsfilseek, .tell = drsfiltell,
     .reset = drsxreset, .free = drsfilfree}};

// Bytes of a file name: a longer name is refused, never cut.
constexpr int32_t kNameMax = 512;

drobj *make(drsrvstate *st, drheap heap, int32_t polid, int32_t prefid, int32_t kind,
            const drobjhd<drdsops> &tpl, bool buffer) {
  drsxstate *x = drsxnew(st, heap, polid, prefid, kind);
  if (!x) {
    druetrc();
    return nullptr;
  }
  x->hd = tpl;
  if (buffer) druvfinit(&x->doc, st, heap, nullptr);
  return &x->hd.obj;
}

// Appends the current row's text (and its line break) to the buffer.
int append(drsxstate *x) {
  char buf[2000];
  int32_t got = 0;
  for (;;) {
    int rc = drsxfetch(&x->hd.obj, buf, sizeof buf, &got);
    if (rc == 2) return 0;
    if (rc != 0) return 1;
    if (druvfwrite(&x->doc, buf, static_cast<int16_t>(got)) < 0) return 1;
  }
}

// Whether the name (len bytes) is "VEK", one to eight upper-case hex digits
// and ext: a server's start-up marker (.TMP) or private folder (.DIR).
bool vekname(const char *name, size_t len, const char *ext) {
  size_t el = std::strlen(ext);
  if (len < 3 + 1 + el || len > 3 + 8 + el || std::strncmp(name, "VEK", 3) != 0 ||
      std::strncmp(name + len - el, ext, el) != 0)
    return false;
  for (const char *c = name + 3; c < name + len - el; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'F'))) return false;
  return true;
}

// The identity of a file as the registry records it (see drasmfil).
std::string fileid(const struct stat &sb) {
  std::string id = std::to_string(sb.st_dev);
  id += ':';
  id += std::to_string(sb.st_ino);
  return id;
}

// Whether the file at the resolved path real, whose identity is sb, is one
// of a server registered in this database: its log, by its name or by its
// device and inode (a hard link, another mount, a name the registry never
// saw), or a file the client library reads for it, as the server recorded
// them when it registered (its password file, say, which another server's
// account may well read). 0 no, 1 yes, -1 after pushing why the registry
// could not say.
int regfile(drsrvstate *st, const char *real, const struct stat &sb) {
  static const druorep kRep = {0, 0, 0, 0, 0, 0, -1, 2, 2};
  druocur c{};
  char path[PATH_MAX + 1] = "";
  int16_t ind = 0;
  // A row with no path is a recorded file of that identity.
  int rc = druoprp(st, &c, DRUO_TRANSPORT,
                   "SELECT log_path FROM draserm.server WHERE log_path IS NOT NULL "
                   "UNION ALL SELECT NULL FROM draserm.server_file WHERE id = :id",
                   &kRep);
  bool open = rc == 0;
  std::string id = fileid(sb);
  if (rc == 0)
    rc = druobnd(st, &c, ":id", id.data(), static_cast<int32_t>(id.size() + 1), DRUO_STRING,
                 nullptr, nullptr, &kRep);
  if (rc == 0)
    rc = druodef(st, &c, 1, path, sizeof path, DRUO_STRING, &ind, nullptr, &kRep);
  int found = 0;
  for (rc = rc == 0 ? druoexf(st, &c, 1, &kRep) : rc; rc == 0; rc = druofet(st, &c, 1, &kRep)) {
    struct stat lb;
    if (ind != 0 || std::strcmp(path, real) == 0 ||
        (stat(path, &lb) == 0 && lb.st_dev == sb.st_dev && lb.st_ino == sb.st_ino))
      found = 1;
  }
  if (rc == DRUO_NODATA) rc = 0;
  if (open) druocls(&c);
  if (rc != 0) {
    druetrc();
    return -1;
  }
  return found;
}

// Whether the file of identity sb is one that the client library reads for
// this server (see drasmpqf): the registry has them as it registered, this
// looks again, for one made since.
bool pqfile(const struct stat &sb) {
  struct Look {
    const struct stat *sb;
    bool found;
  } look{&sb, false};
  drasmpqf(
      [](const char *name, void *ctx) {
        Look &l = *static_cast<Look *>(ctx);
        struct stat fb;
        if (stat(name, &fb) == 0 && fb.st_dev == l.sb->st_dev && fb.st_ino == l.sb->st_ino)
          l.found = true;
      },
      &look);
  return look.found;
}

// Whether the open file of identity sb belongs to the servers' account:
// nobody else could read a file the account owns, whatever its mode (its
// logs and the copies it keeps are commonly readable by anyone).
bool ownreadable(const struct stat &sb) { return sb.st_uid == geteuid(); }

// Whether the resolved path real belongs to the system or to the servers
// rather than to documents: the kernel's views of itself (/proc, /sys) and
// the devices (/dev); a server's start-up marker, or anything inside a
// server's private folder, in whatever temporary folder (each server may
// have its own); and the log of this server. The markers tell which
// servers run, the folders can hold copies of other users' documents, the
// logs every user's query words. The other servers' logs are told by the
// file opened (see ownfile). 1 yes, 0 no.
int sysfile(drsrvstate *st, const char *real) {
  static const char *const kSystem[] = {"/proc", "/sys", "/dev"};
  for (const char *top : kSystem) {
    size_t n = std::strlen(top);
    if (std::strncmp(real, top, n) == 0 && (real[n] == '/' || real[n] == '\0')) return 1;
  }
  for (const char *p = real; *p;) {
    while (*p == '/') ++p;
    const char *end = std::strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (vekname(p, len, ".DIR") || vekname(p, len, ".TMP")) return 1;
    p += len;
  }
  if (st->logpath && std::strcmp(st->logpath, real) == 0) return 1;
  return 0;
}

// Whether the open file of identity sb, reached by the resolved path real,
// is the servers' own, whatever name reached it: a file of their account,
// this server's log, a log of any server registered in this database, or a
// file the client library reads for any of them. Compared by device and
// inode, so that a hard link or another mount of the same file is the same
// file. 0 no, 1 yes, -1 after pushing why it could not be told.
int ownfile(drsrvstate *st, const char *real, const struct stat &sb) {
  if (ownreadable(sb)) return 1;
  struct stat lb;
  if (st->logpath && stat(st->logpath, &lb) == 0 && lb.st_dev == sb.st_dev && lb.st_ino == sb.st_ino)
    return 1;
  if (pqfile(sb)) return 1;
  return st->login ? regfile(st, real, sb) : 0;
}

// Whether the open file lies on one of the kernel's own file systems,
// however it was reached (another mount of /proc, say).
bool kernelfs(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The folder that holds the file at the resolved path real, reached as
// any process with none of the servers' account's identity could reach
// it: from the root down, one name at a time and never through a link
// (O_NOFOLLOW: a folder swapped for a link since the name was resolved is
// refused), each folder searchable by others, told by fstat of the
// descriptor opened, so that what is used is what was checked. Reach that
// comes only from the account's user, its groups, or an access-list entry
// naming either is none: with an access list the mode's group bits are its
// mask, but its "other" bits are still exactly what an unrelated process
// gets. An O_PATH descriptor of the folder, with the file's own name in
// last; -1 when the way is closed to others.
int othersway(const char *real, std::string *last) {
  int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const char *p = real; dir >= 0;) {
    struct stat db;
    if (fstat(dir, &db) != 0 || !S_ISDIR(db.st_mode) || !(db.st_mode & S_IXOTH)) break;
    while (*p == '/') ++p;
    const char *end = std::strchr(p, '/');
    std::string name = end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
    if (name.empty() || name == "." || name == "..") break;  // a resolved name has none
    if (!end) {
      *last = name;
      return dir;
    }
    int next = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
    p = end;
  }
  if (dir >= 0) close(dir);
  return -1;
}

// The permission bits of a mode as a text ("0700").
std::string modetext(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the file that name (the path full) names is no document, as any
// process of the machine could tell: the path is walked from the root as
// the kernel resolves a name, links followed, but a folder is looked into
// only when others may search it, so that nothing is told of what lies
// behind a folder closed to them (not even whether it holds the file).
// Pushes 10729 when the file is not there, 10730 naming the first folder
// on the way that is closed to others, and 11101 when the walk reaches the
// file or cannot tell.
void whynot(drsrvstate *st, const char *name, const std::string &full) {
  std::string path = full;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    path = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
  }
  // The names still to walk, the next one last; the folders walked, each
  // with its path.
  std::vector<std::string> todo;
  auto push = [&todo](const std::string &p) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= p.size();) {
      size_t end = p.find('/', at);
      if (end == std::string::npos) end = p.size();
      if (end > at) names.push_back(p.substr(at, end - at));
      at = end + 1;
    }
    todo.insert(todo.end(), names.rbegin(), names.rend());
  };
  std::vector<std::pair<int, std::string>> way;
  auto unwind = [&way](size_t keep) {
    while (way.size() > keep) {
      close(way.back().first);
      way.pop_back();
    }
  };
  way.push_back({open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), ""});
  push(path);
  int num = 11101, links = 0;
  std::string closed;
  while (way.back().first >= 0 && !todo.empty()) {
    std::string next = todo.back();
    todo.pop_back();
    if (next == ".") continue;
    int dir = way.back().first;
    struct stat db;
    if (fstat(dir, &db) != 0) break;
    if (!(db.st_mode & S_IXOTH)) {
      num = 10730;
      closed = way.back().second.empty() ? "/" : way.back().second;
      closed += " (mode " + modetext(db.st_mode) + ")";
      break;
    }
    if (next == "..") {
      if (way.size() > 1) unwind(way.size() - 1);
      continue;
    }
    struct stat sb;
    if (fstatat(dir, next.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) num = 10729;
      break;
    }
    if (S_ISLNK(sb.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = ++links > 40 ? -1 : readlinkat(dir, next.c_str(), target, sizeof target - 1);
      if (n <= 0) break;
      target[n] = '\0';
      if (target[0] == '/') unwind(1);
      push(target);
      continue;
    }
    if (todo.empty()) break;  // the file itself: its folders let others through
    // A name that is no folder where the path goes on: nothing is there.
    if (!S_ISDIR(sb.st_mode)) {
      num = 10729;
      break;
    }
    way.push_back({openat(dir, next.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                   way.back().second + "/" + next});
  }
  unwind(0);
  if (num == 10730) dracnerr(st, DRFAC_DRG, num, 2, DRA_STR, name, DRA_STR, closed.c_str(), 0);
  else dracnerr(st, DRFAC_DRG, num, 2, DRA_STR, name, 0);
}

}  // namespace

// Opens a document file for reading, as the database guards reading files
// of its machine: the name is resolved (links, "." and "..") and, where the
// policy sets PATH, must stay inside that folder; only a regular file is
// opened, and without blocking, so that a FIFO, device, socket or folder is
// a document error and never a wait. A file is read for a user only when
// any process could read it: readable by others, in folders all searchable
// by others (see othersway); what the servers' account reaches only as
// itself, through its groups or an access list naming either, is not. What
// belongs to the system or to the servers is never a document, PATH or
// not, told by its name and again by the file opened (a file of their
// account, their logs, the files the client library reads for any
// registered server): each is refused as a file that cannot be opened,
// which tells nothing of why. A file that is not there, or that others
// may not read, is refused with what any process could see of it (see
// whynot): that it is not there, or which folder on its way, or the file
// itself, others may not enter or read. The descriptor, or -1 after
// pushing why.
int drsfilopen(drsrvstate *st, const char *dir, const char *name) {
  std::string full = name;
  if (dir && *dir && name[0] != '/') full = std::string(dir) + "/" + name;
  char real[PATH_MAX];
  if (!realpath(full.c_str(), real)) {
    whynot(st, name, full);
    return -1;
  }
  if (dir && *dir) {
    char top[PATH_MAX];
    if (!realpath(dir, top)) {
      dracnerr(st, DRFAC_DRG, 11107, 2, DRA_STR, dir, 0);
      return -1;
    }
    size_t n = std::strlen(top);
    bool inside = std::strncmp(real, top, n) == 0 && (real[n] == '/' || (n == 1 && top[0] == '/'));
    if (!inside) {
      dracnerr(st, DRFAC_DRG, 10725, 2, DRA_STR, name, DRA_STR, dir, 0);
      return -1;
    }
  }
  std::string last;
  int way = othersway(real, &last);
  if (way < 0) {
    // Told by the name as given, as others find it: the way the servers'
    // account resolved it may pass where others cannot, and then where it
    // led (whether to a file of the servers, even) is not theirs to learn.
    whynot(st, name, full);
    return -1;
  }
  // Its kind is told before anything opens it: a device is never opened.
  struct stat kind;
  if (fstatat(way, last.c_str(), &kind, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(kind.st_mode)) {
    close(way);
    dracnerr(st, DRFAC_DRG, 10726, 2, DRA_STR, name, 0);
    return -1;
  }
  if (sysfile(st, real) != 0) {
    close(way);
    dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, name, 0);
    return -1;
  }
  // What others may not read is not opened; its mode is theirs to see.
  if (!(kind.st_mode & S_IROTH)) {
    close(way);
    dracnerr(st, DRFAC_DRG, 10731, 2, DRA_STR, name, DRA_STR, modetext(kind.st_mode).c_str(), 0);
    return -1;
  }
  int fd = openat(way, last.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  close(way);
  // What is read is the file whose kind was told, and others may read it.
  struct stat sb;
  if (fd >= 0 && (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_dev != kind.st_dev ||
                  sb.st_ino != kind.st_ino || !(sb.st_mode & S_IROTH) || kernelfs(fd) ||
                  ownfile(st, real, sb) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, name, 0);
  return fd;
}

drobj *drsdirnew(drsrvstate *st, drheap heap, int32_t polid, int32_t prefid) {
  return make(st, heap, polid, prefid, DRSX_ROWKIND, kPlain, false);
}

drobj *drsdetnew(drsrvstate *st, drheap heap, int32_t polid, int32_t prefid) {
  return make(st, heap, polid, prefid, DRSX_DETAILKIND, kDetail, true);
}

drobj *drsfilnew(drsrvstate *st, drheap heap, int32_t polid, int32_t prefid) {
  return make(st, heap, polid, prefid, DRSX_ROWKIND, kFile, true);
}

int drsdetnext(drobj *ds, int32_t *op, char *key) {
  drsxstate *x = drsxof(ds);
  int rc = drsxnextkey(ds, op, key);
  // A deleted document has no text; the buffer keeps what it held.
  if (rc != 0 || *op == DRSX_OPDELETE) return rc;
  if (drsxrewrite(x) != 0 || append(x) != 0) {
    druetrc();
    return 1;
  }
  const nlscs *cs = dracncs(x->st);
  char next[DRDS_KEYSIZE];
  int32_t nop = 0;
  while ((rc = drsxnextkey(ds, &nop, next)) == 0 && nlscmp(cs, next, key) == 0) {
    if (append(x) != 0) {
      druetrc();
      return 1;
    }
  }
  if (rc == 1) {
    druetrc();
    return 1;
  }
  // The row of the next key (or the end) is handed out again next time.
  drsxunread(x);
  if (drsxreadback(x) != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drsfilnext(drobj *ds, int32_t *op, char *key) {
  drsxstate *x = drsxof(ds);
  drsrvstate *st = x->st;
  int rc = drsxnextkey(ds, op, key);
  if (rc != 0) return rc;
  // One byte more than a name may hold tells a name that is too long.
  char name[kNameMax + 2];
  int32_t got = 0;
  rc = drsxfetch(ds, name, kNameMax + 1, &got);
  if (rc == 1) return 1;
  if (rc == 2) got = 0;
  if (got > kNameMax) {
    dracnerr(st, DRFAC_DRG, 10724, 2, DRA_INT, static_cast<int>(kNameMax), 0);
    return drsxfail(x);
  }
  name[got] = '\0';
  // A file that cannot be read is an error of this document alone, which
  // says so itself.
  int fd = name[0] ? drsfilopen(st, x->path, name) : -1;
  if (name[0] && fd < 0) {
    druetrc();
    return 1;
  }
  bool bad = drsxrewrite(x) != 0;
  char buf[DRUVF_BLOCK];
  while (fd >= 0 && !bad) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, name, 0);
    if (n <= 0) {
      bad = n < 0;
      break;
    }
    bad = druvfwrite(&x->doc, buf, static_cast<int16_t>(n)) < 0;
  }
  if (fd >= 0) close(fd);
  if (bad || drsxreadback(x) != 0) return drsxfail(x);
  return 0;
}

int drsdetread(drobj *ds, void *dst, int32_t n, int32_t *got) {
  int16_t want = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n < 0 ? 0 : n);
  int16_t r = druvfread(&drsxof(ds)->doc, dst, want);
  *got = r < 0 ? 0 : r;
  if (r < 0) {
    druetrc();
    return 1;
  }
  return r == 0 ? 2 : 0;
}

int drsdetseek(drobj *ds, int32_t off, uint8_t rel) {
  if (druvfseek(&drsxof(ds)->doc, off, rel ? 1 : 0) < 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drsdettell(drobj *ds, int32_t *off) {
  int32_t pos = druvfseek(&drsxof(ds)->doc, 0, 1);
  if (pos < 0) {
    druetrc();
    return 1;
  }
  *off = pos;
  return 0;
}

int drsdetfree(drobj *ds) {
  drsxstate *x = drsxof(ds);
  if ((x->doc.open && druvfclose(&x->doc) < 0) || druvfdestroy(&x->doc) != 0) {
    druetrc();
    return 1;
  }
  return drsxclose(ds);
}
