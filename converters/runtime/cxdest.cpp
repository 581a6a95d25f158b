// The output file of a command-line conversion: claimed without change,
// emptied only when the new text is written, removed on failure only when
// this run made it.
#include "converters/runtime/cxdest.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openonce(const char *path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Empties an existing file before the first byte of the new text. Only a
// regular file has a length to cut; a device or a pipe takes the bytes as
// they come.
int clear(cxdest *d) {
  if (d->made || d->cleared) return 0;
  struct stat sb;
  if (::fstat(d->fd, &sb) != 0) return -1;
  if (S_ISREG(sb.st_mode) && ::ftruncate(d->fd, 0) != 0) return -1;
  d->cleared = true;
  return 0;
}

} // namespace

int cxdestopen(cxdest *d, const char *path) {
  *d = cxdest{};
  d->path = path;
  // The file as it stands, else a new one. A name that is taken between the
  // two tries is tried again; one that stays taken though nothing opens
  // under it (a link to nowhere) is refused rather than followed.
  for (int tries = 0; tries < 4; ++tries) {
    d->fd = openonce(path, O_WRONLY);
    if (d->fd >= 0) return 0;
    if (errno != ENOENT) return -1;
    d->fd = openonce(path, O_WRONLY | O_CREAT | O_EXCL);
    if (d->fd >= 0) {
      d->made = true;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int cxdestwrite(cxdest *d, const void *data, size_t n) {
  if (d->fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (clear(d) != 0) return -1;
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
  int rc = clear(d);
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

int cxdestend(cxdest *d, bool keep) {
  if (d->fd < 0) return 0;
  int rc = keep ? clear(d) : 0;
  int err = errno;
  if (::close(d->fd) != 0 && rc == 0) {
    rc = -1;
    err = errno;
  }
  d->fd = -1;
  if ((!keep || rc != 0) && d->made) ::unlink(d->path);
  errno = err;
  return keep ? rc : 0;
}
