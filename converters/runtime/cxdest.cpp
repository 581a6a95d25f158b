// The output file of a command-line conversion: claimed without change,
// emptied only when the new text is written, removed on failure only when
// this run made it; and what the run made removed by the signals that end
// it early.
#include "converters/runtime/cxdest.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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
leftover gleft[4];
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
  if (d->made || d->cleared) return 0;
  if (d->regular && !d->held) {
    hold();
    d->held = true;
  }
  if (d->regular && !d->append && ::ftruncate(d->fd, 0) != 0) return -1;
  d->cleared = true;
  return 0;
}

} // namespace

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
    // The file as it stands, else a new one. A name that is taken between
    // the two tries is tried again; one that stays taken though nothing
    // opens under it (a link to nowhere) is refused rather than followed.
    for (int tries = 0; tries < 4 && d->fd < 0; ++tries) {
      d->fd = openonce(path, O_WRONLY);
      if (d->fd >= 0 || errno != ENOENT) break;
      // Made and entered for removal at once: a signal between the two
      // would leave the new file behind.
      hold();
      d->fd = openonce(path, O_WRONLY | O_CREAT | O_EXCL);
      int err = errno;
      if (d->fd >= 0) {
        d->made = true;
        d->slot = enlist(path, -1);
      }
      release();
      errno = err;
      if (d->fd < 0 && errno != EEXIST) break;
    }
  }
  if (d->fd < 0) return -1;
  struct stat sb;
  d->regular = ::fstat(d->fd, &sb) == 0 && S_ISREG(sb.st_mode);
  return 0;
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
  hold();
  if ((!keep || rc != 0) && d->made) ::unlink(d->path);
  if (d->slot >= 0) gleft[d->slot].used = 0;
  d->slot = -1;
  release();
  if (d->held) {
    d->held = false;
    release();
  }
  errno = err;
  return keep ? rc : 0;
}

bool cxdestpartial(const cxdest *d) { return d->regular && d->cleared && !d->made; }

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

int cxdestscratch(char *templ) {
  hold();
  int rc = -1;
  if (gscratch < 0 && ::mkdtemp(templ)) {
    int fd = ::open(templ, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && (gscratch = enlist(templ, fd)) >= 0) {
      rc = 0;
    } else {
      int err = errno;
      if (fd >= 0) ::close(fd);
      ::rmdir(templ);
      errno = err;
    }
  } else if (gscratch >= 0) {
    errno = EEXIST;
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
