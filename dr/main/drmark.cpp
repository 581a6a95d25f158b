// The start-up marker: a file VEK<pid in hex>.TMP in the temporary directory
// that tells the machine's other processes this server runs and with which
// personality. It lives exactly as long as the process, removed on any exit.
// Beside it the server keeps its private folder VEK<pid in hex>.DIR, where
// it and the programs it runs make their temporary files; a server that
// starts removes the markers and folders that servers which no longer run
// left behind (killed outright, say).
#include "dr/main/drmain.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dr/drt/drt.h"
#include "platform/os/os.h"

namespace {

// The marker's path, kept where the signal handlers can reach it without
// allocating; empty while there is no marker.
char markpath[4096];
int markfd = -1;
// The private folder's path; empty while there is none.
char folderpath[4096];

// Removes a file, or a folder with everything in it, below the folder
// open as parent; a link is removed, never followed. 0, or -1.
int rmtree(int parent, const char *name, int depth) {
  if (unlinkat(parent, name, 0) == 0) return 0;
  if ((errno != EISDIR && errno != EPERM) || depth > 64) return -1;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -1;
  }
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) rmtree(fd, e->d_name, depth + 1);
  }
  closedir(d);
  return unlinkat(parent, name, AT_REMOVEDIR);
}

int rmpath(const char *path) { return rmtree(AT_FDCWD, path, 0); }

// The folder goes before the marker: while the marker is there, no other
// server takes the folder for one left behind.
void drmkunlink() {
  if (folderpath[0] != '\0') {
    rmpath(folderpath);
    folderpath[0] = '\0';
  }
  if (markpath[0] != '\0') {
    unlink(markpath);
    markpath[0] = '\0';
  }
}

// The first terminating signal asks the listener to shut the server down
// as the shutdown command does (it logs, leaves the registry and removes the
// marker on the way out); a second one removes the marker and then ends the
// process the way the signal would have. Its folder, which cannot be
// removed safely in a signal handler, is left for the next server's sweep.
void drmksig(int sig) {
  if (!drtstop) {
    drtstop = sig;
    return;
  }
  if (markpath[0] != '\0') unlink(markpath);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Creates the marker exclusively, without following a link, readable by its
// owner only. A file already under the name (which carries this process's
// id) was left by a dead process or put there by someone: it is removed
// first, unless a live process holds its lock. A descriptor, or -1.
int drmkopen(const char *path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
    int old = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old >= 0) {
      bool live = flock(old, LOCK_EX | LOCK_NB) != 0;
      close(old);
      if (live) {
        errno = EEXIST;
        return -1;
      }
    } else if (errno != ELOOP) {
      return -1;  // not ours to judge (another user's file, say)
    }
    if (unlink(path) != 0) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool drmkblank(char c) { return c == ' ' || c == '\t'; }

// Appends at most what fits below size - 1; returns false when cut.
bool drmkcat(char *buf, size_t size, size_t *len, const char *text, size_t n) {
  bool whole = true;
  if (*len + n > size - 1) {
    n = size - 1 - *len;
    whole = false;
  }
  memcpy(buf + *len, text, n);
  *len += n;
  buf[*len] = '\0';
  return whole;
}

// Says which call failed and why, before any server state exists.
int drmkfail(const char *what) {
  int32_t err = oslasterr();
  dracnout(nullptr, "%s failed with error: %d\n", DRA_STR, what, DRA_SB4, &err, 0);
  return 1;
}

}  // namespace

size_t drmktext(int pid, const char *cmdline, char *buf, size_t size) {
  if (size == 0) return 0;
  buf[0] = '\0';
  size_t len = 0;
  char head[32];
  int n = snprintf(head, sizeof head, "-pid %d ", pid);
  drmkcat(buf, size, &len, head, static_cast<size_t>(n));
  const char *variant = strstr(cmdline, "veksrx73") ? "veksrx73 " : "veksrv73 ";
  drmkcat(buf, size, &len, variant, strlen(variant));
  // "-personality" must stand as a word of its own, followed by another word.
  static const char opt[] = "-personality";
  for (const char *p = strstr(cmdline, opt); p; p = strstr(p + 1, opt)) {
    bool starts = p == cmdline || drmkblank(p[-1]);
    const char *q = p + sizeof opt - 1;
    if (!starts || (*q != '\0' && !drmkblank(*q))) continue;
    while (drmkblank(*q)) ++q;
    size_t wl = 0;
    while (q[wl] != '\0' && !drmkblank(q[wl])) ++wl;
    if (wl == 0) break;
    // A word too long for the buffer is cut there: the marker is a hint for
    // other processes, never a reason to write past it.
    if (drmkcat(buf, size, &len, "-personality ", 13)) drmkcat(buf, size, &len, q, wl);
    break;
  }
  return len;
}

int drmkfile() {
  char dir[260];
  if (ostmpdir(dir, sizeof dir) < 0) return drmkfail("ostmpdir");
  int pid = ospid();
  char path[sizeof markpath];
  if (ostmpname(dir, "VEK", static_cast<unsigned>(pid), path, sizeof path) != 0)
    return drmkfail("ostmpname");
  int fd = drmkopen(path);
  if (fd < 0) return drmkfail("open");
  memcpy(markpath, path, sizeof path);
  markfd = fd;
  // The lock lets a reader tell a live marker from one a crash left behind.
  flock(fd, LOCK_EX | LOCK_NB);
  atexit(drmkunlink);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = drmksig;
  // No restart: a start-up step waiting for input gives up at once.
  sa.sa_flags = 0;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (lseek(fd, 0, SEEK_SET) != 0) return drmkfail("lseek");

  enum { CMDMAX = 65536 };
  char *cmd = static_cast<char *>(malloc(CMDMAX));
  if (cmd == nullptr) return 1;
  if (oscmdline(cmd, CMDMAX) < 0) cmd[0] = '\0';
  for (char *c = cmd; *c; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  char text[512];
  size_t len = drmktext(pid, cmd, text, sizeof text);
  free(cmd);
  if (write(fd, text, len) != static_cast<ssize_t>(len)) return drmkfail("write");
  return 0;
}

const char *drmkpath() { return markpath; }

const char *drmkdirpath() { return folderpath; }

void drmkdone() {
  drmkunlink();
  if (markfd >= 0) {
    close(markfd);
    markfd = -1;
  }
}

namespace {

// The process id a marker's or folder's name carries: "VEK", hex digits,
// then ext; 0 when the name is not of that form.
int drmkpidof(const char *name, const char *ext) {
  if (strncmp(name, "VEK", 3) != 0) return 0;
  const char *p = name + 3;
  unsigned long v = 0;
  const char *q = p;
  while (isxdigit(static_cast<unsigned char>(*q)) && !islower(static_cast<unsigned char>(*q)) &&
         q - p < 8) {
    v = v * 16 + static_cast<unsigned long>(isdigit(static_cast<unsigned char>(*q)) ? *q - '0' : *q - 'A' + 10);
    ++q;
  }
  if (q == p || strcmp(q, ext) != 0 || v == 0 || v > INT32_MAX) return 0;
  return static_cast<int>(v);
}

// Whether the marker named by name in the folder open as dirfd says that
// its server may still run: it is not ours to judge (another owner, not a
// plain file), its text names another process than its name, or someone
// holds its lock. A missing marker says nothing.
bool drmklive(int dirfd, const char *name, int pid) {
  int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  struct stat sb;
  bool live = fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != geteuid();
  if (!live) {
    char text[64] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    char want[32];
    int wl = snprintf(want, sizeof want, "-pid %d ", pid);
    live = n < wl || strncmp(text, want, static_cast<size_t>(wl)) != 0;
  }
  if (!live) live = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return live;
}

// Whether a process with the id runs (or may: one of another user's counts).
bool drmkruns(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

int drmksweep(const char *dir) {
  int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return 0;
  DIR *d = fdopendir(dirfd);
  if (!d) {
    close(dirfd);
    return 0;
  }
  // Names first, removals after: the listing is not changed under it.
  struct gone {
    char name[32];
    bool folder;
  };
  gone *list = nullptr;
  size_t n = 0, cap = 0;
  while (struct dirent *e = readdir(d)) {
    int pid = drmkpidof(e->d_name, ".TMP");
    bool folder = false;
    if (pid == 0) {
      pid = drmkpidof(e->d_name, ".DIR");
      folder = true;
    }
    size_t len = strlen(e->d_name);
    if (pid == 0 || len >= sizeof list->name) continue;
    struct stat sb;
    if (fstatat(dirfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || sb.st_uid != geteuid()) continue;
    if (folder ? !S_ISDIR(sb.st_mode) : !S_ISREG(sb.st_mode)) continue;
    char marker[32];
    snprintf(marker, sizeof marker, "VEK%X.TMP", static_cast<unsigned>(pid));
    if (drmklive(dirfd, marker, pid) || drmkruns(pid)) continue;
    if (n == cap) {
      cap = cap ? cap * 2 : 16;
      gone *more = static_cast<gone *>(realloc(list, cap * sizeof *list));
      if (!more) break;
      list = more;
    }
    memcpy(list[n].name, e->d_name, len + 1);
    list[n++].folder = folder;
  }
  // Folders before markers, as a server that ends removes them.
  int swept = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < n; ++i) {
      if (list[i].folder != (pass == 0)) continue;
      if (rmtree(dirfd, list[i].name, 0) == 0 && !list[i].folder) ++swept;
    }
  }
  free(list);
  closedir(d);
  return swept;
}

int drmkdir() {
  char dir[260];
  if (ostmpdir(dir, sizeof dir) < 0) return drmkfail("ostmpdir");
  char path[sizeof folderpath];
  int n = snprintf(path, sizeof path, "%sVEK%X.DIR", dir, static_cast<unsigned>(ospid()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return drmkfail("snprintf");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (mkdir(path, 0700) == 0) break;
    struct stat sb;
    // One under this process's id is a dead process's, as the marker was:
    // ours to remove, unless it is not ours at all.
    if (errno != EEXIST || attempt > 0 || lstat(path, &sb) != 0 || sb.st_uid != geteuid() ||
        !S_ISDIR(sb.st_mode) || rmpath(path) != 0)
      return drmkfail("mkdir");
  }
  memcpy(folderpath, path, static_cast<size_t>(n) + 1);
  if (setenv("TMPDIR", path, 1) != 0) return drmkfail("setenv");
  return 0;
}
