// Operating-system services over POSIX and /proc.
#include "platform/os/os.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps POSIX calls and /proc reads so that results land in a buffer the caller owns, with a
// length or 0 for success and -1 for failure. Text that does not fit is refused rather than cut,
// except for the command line, which is shortened. Temporary files go through one loop that asks a
// callback for candidate names and tries to create each; ostmpname supplies hexadecimal names to
// it. The data file search starts from a given folder or the executable's own and climbs towards
// the root. Nothing is kept between calls.
int ostmpdir(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  const char *d = std::getenv("TMPDIR");
  if (!d || !*d) d = "/tmp";
  size_t n = std::strlen(d);
  bool slash = d[n - 1] == '/';
  int w = std::snprintf(buf, size, "%s%s", d, slash ? "" : "/");
  // snprintf returns the length the whole text needs, so a value equal to size already means the
  // last character was lost to the NUL.
  if (w < 0 || static_cast<size_t>(w) >= size) {
    buf[0] = 0;
    errno = ENAMETOOLONG;
    return -1;
  }
  return w;
}

int ostmpmake(ostmpfn name, void *user, unsigned tries, char *buf, size_t size) {
  if (!name || !buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  for (unsigned n = 0; n < tries; n++) {
    int rc = name(user, n, buf, size);
    if (rc < 0) {
      buf[0] = 0;
      errno = ENAMETOOLONG;
      return -1;
    }
    // A candidate passed over still uses up one of the tries.
    if (rc > 0) continue;
    // O_CREAT with O_EXCL tests and creates in one step, so two processes walking the same names
    // cannot both win one. The empty file left behind keeps the name taken after the close.
    int fd = open(buf, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    // Only a name that is taken is worth passing over: a directory that
    // cannot be written fails every name alike.
    if (errno != EEXIST) return -1;
  }
  buf[0] = 0;
  errno = EEXIST;
  return -1;
}

namespace {

// The names "<dir>/<prefix><number in hex>.TMP" of ostmpname.
struct tmphex {
  // Borrowed pointers: they must outlive the ostmpmake call that uses them.
  const char *dir, *sep, *pfx;
  unsigned start;
};

int tmphexname(const tmphex *t, unsigned u, char *buf, size_t size) {
  int w = std::snprintf(buf, size, "%s%s%s%X.TMP", t->dir, t->sep, t->pfx, u);
  return w < 0 || static_cast<size_t>(w) >= size ? -1 : 0;
}

int tmphexnext(void *user, unsigned n, char *buf, size_t size) {
  auto *t = static_cast<const tmphex *>(user);
  // The sum wraps within 16 bits, and 0 becomes 1. From a start of 0xFFFE the numbers run FFFE,
  // FFFF, 1, 1, 2; the repeat merely costs one try.
  unsigned u = (t->start + n) & 0xFFFF;
  return tmphexname(t, u ? u : 1, buf, size);
}

}  // namespace

int ostmpname(const char *dir, const char *prefix, unsigned unique, char *buf, size_t size) {
  if (!dir || !buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  size_t dl = std::strlen(dir);
  char pfx[4];
  // Four bytes hold three characters and the NUL, so "kestrin" becomes "kes" and a null prefix
  // becomes empty.
  std::snprintf(pfx, sizeof pfx, "%s", prefix ? prefix : "");
  tmphex t = {dir, (dl && dir[dl - 1] == '/') ? "" : "/", pfx,
              static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr))};
  if (unique) {
    // The caller's number is used unmasked and no file is touched, so the name may already exist.
    if (tmphexname(&t, unique, buf, size) != 0) {
      buf[0] = 0;
      errno = ENAMETOOLONG;
      return -1;
    }
    return 0;
  }
  return ostmpmake(tmphexnext, &t, 65536, buf, size);
}

int ospid(void) { return static_cast<int>(getpid()); }

int osisroot(void) {
  uid_t r = 0, e = 0, sv = 0;
  if (getresuid(&r, &e, &sv) != 0) return 1;  // cannot tell: assume the worst
  return r == 0 || e == 0 || sv == 0;
}

int oscmdline(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = 0;
  // One byte stays free for the NUL. Reading goes on until end of file or a full buffer, since one
  // read may return only part.
  while (n + 1 < size) {
    ssize_t r = read(fd, buf + n, size - 1 - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      close(fd);
      buf[0] = 0;
      return -1;
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  close(fd);
  // Arguments are separated by NULs, the last one ends with one.
  while (n > 0 && buf[n - 1] == 0) n--;
  // Trailing NULs are gone by now, so only separators are left: the six bytes of "ls", NUL, "-l",
  // NUL were trimmed to five and become "ls -l".
  for (size_t i = 0; i < n; i++)
    if (buf[i] == 0) buf[i] = ' ';
  buf[n] = 0;
  return static_cast<int>(n);
}

int osfmttime(time_t t, const char *format, char *buf, size_t size) {
  if (!format || !buf || size == 0) return -1;
  struct tm tmv;
  if (!localtime_r(&t, &tmv)) {
    buf[0] = 0;
    return -1;
  }
  // strftime returns 0 for an empty result as well as for one that does not fit, so an empty
  // format is answered before it.
  if (!*format) {
    buf[0] = 0;
    return 0;
  }
  size_t n = std::strftime(buf, size, format, &tmv);
  if (n == 0) {
    buf[0] = 0;
    return -1;
  }
  return static_cast<int>(n);
}

int oslocaltime(const char *format, char *buf, size_t size) {
  time_t t = time(nullptr);
  if (t == static_cast<time_t>(-1)) return -1;
  return osfmttime(t, format, buf, size);
}

// errno belongs to the calling thread and later calls may overwrite it, so read it right after the
// failure.
int oslasterr(void) { return errno; }

int osexpand(const char *path, char *buf, size_t size) {
  if (!path || !buf || size == 0) return -1;
  size_t n = 0;
  auto put = [&](const char *s, size_t len) {
    // Refusing equality keeps n below size, which leaves room for the final NUL.
    if (n + len >= size) return false;
    std::memcpy(buf + n, s, len);
    n += len;
    return true;
  };
  for (const char *p = path; *p;) {
    // A name is letters, digits and underscores; anything else between two
    // signs is text.
    const char *close = nullptr;
    if (*p == '%') {
      const char *q = p + 1;
      while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_') q++;
      // An empty name does not count: in "%%A%" the first sign is copied as text, then "%A%" is
      // expanded.
      if (*q == '%' && q > p + 1) close = q;
    }
    bool ok;
    if (close) {
      std::string name(p + 1, close);
      const char *v = std::getenv(name.c_str());
      // A variable that is set but empty adds nothing and succeeds; an unset one fails the whole
      // call.
      ok = v && put(v, std::strlen(v));
      p = close + 1;
    } else {
      ok = put(p, 1);
      p++;
    }
    if (!ok) {
      buf[0] = 0;
      return -1;
    }
  }
  buf[n] = 0;
  return static_cast<int>(n);
}

int osexedir(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    buf[0] = 0;
    return -1;
  }
  // readlink does not terminate its result; the byte held back from its size makes room for this.
  path[n] = 0;
  char *slash = std::strrchr(path, '/');
  if (!slash) {
    buf[0] = 0;
    return -1;
  }
  *slash = 0;
  size_t len = std::strlen(path);
  if (len == 0) {  // a program in the root folder
    path[0] = '/';
    path[1] = 0;
    len = 1;
  }
  if (len >= size) {
    buf[0] = 0;
    return -1;
  }
  std::memcpy(buf, path, len + 1);
  return static_cast<int>(len);
}

int osbeside(const char *dir, const char *rel, char *buf, size_t size) {
  if (!rel || !*rel || !buf || size == 0) return -1;
  buf[0] = 0;
  char own[4096];
  if (!dir) {
    if (osexedir(own, sizeof own) < 0) return -1;
    dir = own;
  }
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // The program's folder and three above it: a build tree's programs lie
  // up to three folders below its top (dr/drwa/tests/...), an installed
  // one in bin/ beside share/.
  for (int up = 0; up <= 3; up++) {
    // The root becomes an empty base because each middle part brings its own slash; otherwise the
    // path would start with two.
    std::string base = d == "/" ? "" : d;
    for (const char *mid : {"/", "/share/kestrin/"}) {
      std::string p = base + mid + rel;
      struct stat sb;
      if (FILE *f = std::fopen(p.c_str(), "r")) {
        // A directory can be opened for reading too, so the type is checked, on the open stream so
        // that it describes the very file opened.
        bool file = fstat(fileno(f), &sb) == 0 && S_ISREG(sb.st_mode);
        std::fclose(f);
        if (!file) continue;
        if (p.size() >= size) return -1;
        std::memcpy(buf, p.c_str(), p.size() + 1);
        return 0;
      }
    }
    if (base.empty()) break;
    size_t cut = d.find_last_of('/');
    // From "/opt/k/bin" the search goes on to "/opt/k", "/opt" and "/", where the empty base ends
    // it.
    d = cut == 0 || cut == std::string::npos ? "/" : d.substr(0, cut);
  }
  return -1;
}
