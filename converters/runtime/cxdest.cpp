// The output file of a command-line conversion: claimed without change,
// written beside and renamed into place (or, where that cannot keep what
// the file is, emptied only when the new text is written), removed on
// failure only when this run made it; and what the run made removed by the
// signals that end it early.
#include "converters/runtime/cxdest.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The signals that end a run early. Each of them is held while its handler
// runs, so that one handler removes what is left, once.
const int ksignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

const sigset_t &handled() {
  static sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : ksignals) sigaddset(&s, sig);
    return s;
  }();
  return set;
}

// What a signal removes: a file the run made, or its scratch folder (open
// as dirfd) with what is in it. The entries are filled in before they are
// marked used, and all of it with the signals held, so that a handler sees
// whole entries only; it needs no allocation and no lock.
struct leftover {
  volatile sig_atomic_t used;
  int dirfd;  // -1: a file
  char path[4096];
};
leftover gleft[8];
int gscratch = -1;  // the scratch folder's entry

// Holds the signals (nested: the outermost release lets them through).
int gholds = 0;
sigset_t gsaved;

void hold() {
  if (gholds++ == 0) sigprocmask(SIG_BLOCK, &handled(), &gsaved);
}

void release() {
  if (gholds > 0 && --gholds == 0) sigprocmask(SIG_SETMASK, &gsaved, nullptr);
}

// An entry for path; its index, or -1 (errno set) when none is free.
int enlist(const char *path, int dirfd) {
  size_t n = std::strlen(path);
  if (n >= sizeof gleft[0].path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int i = 0; i < static_cast<int>(sizeof gleft / sizeof gleft[0]); i++) {
    leftover &l = gleft[i];
    if (l.used) continue;
    std::memcpy(l.path, path, n + 1);
    l.dirfd = dirfd;
    l.used = 1;
    return i;
  }
  errno = ENFILE;
  return -1;
}

bool dots(const char *name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// Removes every file of the open folder fd. Only system calls, so that a
// signal handler may run it. A folder whose entries go while it is read
// may pass some over: it is read again until a pass removes nothing.
void emptydir(int fd) {
  for (int pass = 0; pass < 16; pass++) {
    bool removed = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    alignas(8) char buf[4096];
    for (ssize_t n; (n = ::getdents64(fd, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const dirent64 *>(buf + at);
        at += e->d_reclen;
        if (!dots(e->d_name) && ::unlinkat(fd, e->d_name, 0) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

void removeleft(leftover &l) {
  if (l.dirfd >= 0) {
    emptydir(l.dirfd);
    ::rmdir(l.path);
  } else {
    ::unlink(l.path);
  }
}

// Removes what the run made, then ends the process by the signal's own
// default action, so that its parent sees how it ended.
void onsignal(int sig) {
  for (leftover &l : gleft)
    if (l.used) removeleft(l);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered when the handler returns and the signal is let through
}

int openonce(const char *path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The first write into the file: an existing regular file is emptied, with
// the signals held from then to the end of the claim (a device or a pipe
// takes the bytes as they come, and may wait for ever for its reader; the
// standard output is appended to, never cut).
int begin(cxdest *d) {
  if (d->beside || d->cleared) return 0;
  if (d->regular && !d->held) {
    hold();
    d->held = true;
  }
  if (d->regular && !d->append && ::ftruncate(d->fd, 0) != 0) return -1;
  d->cleared = true;
  return 0;
}

// The process's file mode mask, which a file this run makes keeps to.
mode_t currentumask() {
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// The folder part of a path ("." for a bare name), into dir.
bool folderof(const char *path, char *dir, size_t cap) {
  const char *slash = std::strrchr(path, '/');
  if (!slash) return std::snprintf(dir, cap, ".") < static_cast<int>(cap);
  size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (n >= cap) return false;
  std::memcpy(dir, path, n);
  dir[n] = 0;
  return true;
}

// Reads a decimal run id at *p (no leading zero, at most 10 digits) into
// *v, moving p past it; false when there is none.
bool runid(const char *&p, long *v) {
  const char *from = p;
  long n = 0;
  for (; *p >= '0' && *p <= '9' && p - from < 10; p++) n = 10 * n + (*p - '0');
  *v = n;
  return p > from && (*from != '0' || p - from == 1);
}

// Whether name is one a run gives the file beside an output,
// ".kes-PID-N.tmp" with PID and N in decimal; PID into *pid.
bool besidename(const char *name, const char *, long *pid) {
  if (std::strncmp(name, ".kes-", 5) != 0) return false;
  const char *p = name + 5;
  long n;
  if (!runid(p, pid) || *p++ != '-' || !runid(p, &n)) return false;
  return std::strcmp(p, ".tmp") == 0;
}

// Whether name is one a run gives its scratch folder, "PREFIX.PID.XXXXXX"
// with PID in decimal and six letters or digits (mkdtemp's); PID into *pid.
bool scratchname(const char *name, const char *prefix, long *pid) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0 || name[n] != '.') return false;
  const char *p = name + n + 1;
  if (!runid(p, pid) || *p++ != '.') return false;
  for (int i = 0; i < 6; i++, p++)
    if (!((*p >= '0' && *p <= '9') || ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z'))) return false;
  return *p == 0;
}

// Removes from the folder dir what runs killed outright left there (a kill
// no handler sees): each entry whose name is one a run gives (named), of
// this user, whose run is gone: no process has its id, and none holds it
// locked, as every run holds its own from its making until it is put in
// place or removed (a run whose id another process took since, or one seen
// under another id from a container, keeps it). A file beside an output
// must be a regular file with no other name; a scratch folder (folder) a
// folder, removed with the files in it. Nothing else of the folder is
// touched, and a failure only leaves an entry where it is.
void sweep(const char *dir, bool (*named)(const char *, const char *, long *), const char *prefix, bool folder) {
  int dfd = openonce(dir, O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return;
  DIR *list = ::fdopendir(dfd);
  if (!list) {
    ::close(dfd);
    return;
  }
  for (const dirent *e; (e = ::readdir(list));) {
    long pid;
    struct stat sb, now;
    if (!named(e->d_name, prefix, &pid) || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (::fstatat(dfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || sb.st_uid != ::geteuid() ||
        (folder ? !S_ISDIR(sb.st_mode) : !S_ISREG(sb.st_mode) || sb.st_nlink != 1))
      continue;
    int fd = ::openat(dfd, e->d_name,
                      (folder ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    // Removed only while locked here, and only what was locked.
    if (::fstat(fd, &held) == 0 && held.st_dev == sb.st_dev && held.st_ino == sb.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      if (folder) emptydir(fd);
      ::unlinkat(dfd, e->d_name, folder ? AT_REMOVEDIR : 0);
    }
    ::close(fd);
  }
  ::closedir(list);
}

// Makes the new file beside name (in its folder) with mode, entered for
// removal at once and locked for as long as it is open (a later run's
// sweep passes it over); its descriptor, or -1 with errno set. What runs
// killed outright left in that folder goes first.
int makebeside(cxdest *d, const char *name, mode_t mode) {
  char dir[sizeof d->temp - 48];
  if (!folderof(name, dir, sizeof dir)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sweep(dir, besidename, nullptr, false);
  static unsigned tries = 0;
  for (int n = 0; n < 100; n++) {
    std::snprintf(d->temp, sizeof d->temp, "%s/.kes-%ld-%u.tmp", dir, static_cast<long>(::getpid()), tries++);
    // Made and entered for removal with the signals held: a signal between
    // the two would leave it behind.
    hold();
    int fd = openonce(d->temp, O_WRONLY | O_CREAT | O_EXCL);
    int err = errno;
    // The lock fails only on a file system that has none, where no sweep
    // can take a lock either, and so removes nothing.
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    if (fd >= 0 && ::fchmod(fd, mode) == 0 && (d->slot = enlist(d->temp, -1)) >= 0) {
      release();
      return fd;
    }
    if (fd >= 0) {
      err = errno;
      ::close(fd);
      ::unlink(d->temp);
    }
    release();
    errno = err;
    if (fd >= 0 || err != EEXIST) break;
  }
  d->temp[0] = 0;
  return -1;
}

// Removes the new file beside (unless kept) and its entry.
void dropbeside(cxdest *d, bool remove) {
  hold();
  if (remove && d->temp[0]) ::unlink(d->temp);
  if (d->slot >= 0) gleft[d->slot].used = 0;
  d->slot = -1;
  d->temp[0] = 0;
  release();
}

// Gives the new file the extended attributes of the existing one (its
// access lists among them); false when one of them cannot be given.
bool copyattrs(int from, int to) {
  ssize_t n = ::flistxattr(from, nullptr, 0);
  if (n < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<size_t>(n) + 1);
  n = ::flistxattr(from, names.data(), names.size());
  if (n < 0) return false;
  std::vector<char> value;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char *name = names.data() + at;
    ssize_t v = ::fgetxattr(from, name, nullptr, 0);
    if (v < 0) return false;
    value.resize(static_cast<size_t>(v) + 1);
    v = ::fgetxattr(from, name, value.data(), value.size());
    if (v < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(v), 0) != 0) return false;
  }
  return true;
}

// An existing regular file (open as d->fd, sb its status) gets its new text
// beside it when a file there can be given all that it is: its only name,
// its owner and group, its mode and attributes. Otherwise it is written in
// place, and nothing beside is left.
void besideexisting(cxdest *d, const struct stat &sb) {
  if (sb.st_nlink != 1 || !::realpath(d->path, d->where)) return;
  struct stat real;
  if (::stat(d->where, &real) != 0 || real.st_dev != sb.st_dev || real.st_ino != sb.st_ino) return;
  int fd = makebeside(d, d->where, 0600);
  if (fd < 0) return;
  struct stat made;
  bool ok = ::fstat(fd, &made) == 0 &&
            ((made.st_uid == sb.st_uid && made.st_gid == sb.st_gid) || ::fchown(fd, sb.st_uid, sb.st_gid) == 0) &&
            ::fchmod(fd, sb.st_mode & 07777) == 0 && copyattrs(d->fd, fd);
  if (!ok) {
    ::close(fd);
    dropbeside(d, true);
    return;
  }
  ::close(d->fd);
  d->fd = fd;
  d->beside = true;
}

// Puts the new file in place: over the existing file, or (one this run
// makes) only where no file has appeared meanwhile. 0, or -1 with errno set.
int putbeside(cxdest *d) {
  if (!d->made) return ::rename(d->temp, d->where);
  if (::renameat2(AT_FDCWD, d->temp, AT_FDCWD, d->where, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot rename so: a second name, then the first goes.
  if (::link(d->temp, d->where) == 0) {
    ::unlink(d->temp);
    return 0;
  }
  if (errno == EEXIST) return -1;
  return ::rename(d->temp, d->where);
}

} // namespace

void (*cxdestwritten)() = nullptr;

bool cxdeststd(const char *name) { return std::strcmp(name, "stdout") == 0 || std::strcmp(name, "-") == 0; }

int cxdeststat(const char *name, struct stat *sb) {
  return cxdeststd(name) ? ::fstat(STDOUT_FILENO, sb) : ::stat(name, sb);
}

int cxdestopen(cxdest *d, const char *path) {
  *d = cxdest{};
  d->path = path;
  if (cxdeststd(path)) {
    d->fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    d->append = true;
  } else {
    d->fd = openonce(path, O_WRONLY);
    if (d->fd < 0 && errno == ENOENT) {
      // A name that is there though nothing opens under it (a link to
      // nowhere) is refused rather than followed.
      struct stat sb;
      if (::lstat(path, &sb) == 0) {
        errno = EEXIST;
        return -1;
      }
      if (std::strlen(path) >= sizeof d->where) {
        errno = ENAMETOOLONG;
        return -1;
      }
      std::strcpy(d->where, path);
      char dir[sizeof d->where];
      if (!folderof(path, dir, sizeof dir) || ::stat(dir, &sb) != 0) return -1;
      d->fd = makebeside(d, path, 0666 & ~currentumask());
      if (d->fd < 0) return -1;
      d->made = d->beside = d->regular = true;
      d->dev = sb.st_dev;
      d->ino = sb.st_ino;
      return 0;
    }
  }
  if (d->fd < 0) return -1;
  struct stat sb;
  if (::fstat(d->fd, &sb) == 0) {
    d->regular = S_ISREG(sb.st_mode);
    d->dev = sb.st_dev;
    d->ino = sb.st_ino;
    if (d->regular && !d->append) besideexisting(d, sb);
  }
  return 0;
}

bool cxdestsame(const cxdest *a, const cxdest *b) {
  if (a->fd < 0 || b->fd < 0 || a->made != b->made || a->dev != b->dev || a->ino != b->ino) return false;
  if (!a->made) return true;
  const char *na = std::strrchr(a->where, '/'), *nb = std::strrchr(b->where, '/');
  return std::strcmp(na ? na + 1 : a->where, nb ? nb + 1 : b->where) == 0;
}

int cxdestwrite(cxdest *d, const void *data, size_t n) {
  if (d->fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (begin(d) != 0) return -1;
  auto *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = ::write(d->fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return -1;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  if (cxdestwritten) cxdestwritten();
  return 0;
}

int cxdestcopy(cxdest *d, const char *path) {
  int in = openonce(path, O_RDONLY);
  if (in < 0) return -1;
  char buf[65536];
  int rc = begin(d);
  for (ssize_t n; rc == 0;) {
    n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) rc = -1;
      break;
    }
    rc = cxdestwrite(d, buf, static_cast<size_t>(n));
  }
  int err = errno;
  ::close(in);
  errno = err;
  return rc;
}

int cxdestsave(const char *path, const char *copy) {
  cxdest to{};
  int in = openonce(path, O_RDONLY);
  if (in < 0) return -1;
  ::close(in);
  if (cxdestopen(&to, copy) != 0) return -1;
  int rc = cxdestcopy(&to, path);
  if (cxdestend(&to, rc == 0) != 0) rc = -1;
  return rc;
}

int cxdestend(cxdest *d, bool keep) {
  if (d->fd < 0) return 0;
  int rc = keep ? begin(d) : 0;
  int err = errno;
  if (::close(d->fd) != 0 && rc == 0) {
    rc = -1;
    err = errno;
  }
  d->fd = -1;
  if (d->beside) {
    // Renamed with the signals held, so that a handler never removes the
    // file beside once it is the output.
    hold();
    if (keep && rc == 0 && putbeside(d) != 0) {
      rc = -1;
      err = errno;
    }
    dropbeside(d, !keep || rc != 0);
    release();
  }
  if (d->held) {
    d->held = false;
    release();
  }
  errno = err;
  return keep ? rc : 0;
}

bool cxdestpartial(const cxdest *d) { return d->regular && d->cleared && !d->beside; }

void cxdestsignals() {
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sa.sa_mask = handled();
  for (int sig : ksignals) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

int cxdestscratch(const char *dir, const char *prefix, char *out, size_t cap) {
  int w = std::snprintf(out, cap, "%s/%s.%ld.XXXXXX", dir, prefix, static_cast<long>(::getpid()));
  if (w < 0 || static_cast<size_t>(w) >= cap) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (gscratch >= 0) {
    errno = EEXIST;
    return -1;
  }
  sweep(dir, scratchname, prefix, true);
  // Made, locked and entered for removal with the signals held: a signal
  // between them would leave it behind.
  hold();
  int rc = -1;
  if (::mkdtemp(out)) {
    int fd = ::open(out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The lock fails only on a file system that has none, where no sweep
    // can take a lock either, and so removes nothing.
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    if (fd >= 0 && (gscratch = enlist(out, fd)) >= 0) {
      rc = 0;
    } else {
      int err = errno;
      if (fd >= 0) ::close(fd);
      ::rmdir(out);
      errno = err;
    }
  }
  int err = errno;
  release();
  errno = err;
  return rc;
}

void cxdestscratchend() {
  if (gscratch < 0) return;
  hold();
  leftover &l = gleft[gscratch];
  removeleft(l);
  ::close(l.dirfd);
  l.used = 0;
  gscratch = -1;
  release();
}
