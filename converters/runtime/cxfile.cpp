// The converter file layer: every file operation, allocation and temporary
// name of a run goes through here (or, in pipe mode, through the pipe client).
// It also keeps the run's handle registry and starts external converter programs.
#include "converters/runtime/cx.h"
#include "platform/os/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool pipemode(cxstate* st) {
  return (st->ob->optflags & 0x400) != 0;
}

bool stdhandle(cxstate* st, int h) {
  return h >= 0 && (h == st->cm->stdinhandle || h == st->cm->stdouthandle);
}

char* dupname(cxstate* st, const char* s) {
  size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(cxalloc(st, n));
  if (p) std::memcpy(p, s, n);
  return p;
}

// Records a handle the run opened: its own files (mode 2 or 3 with share 3)
// under their names, every other handle in an anonymous slot.
void regrecord(cxstate* st, const char* path, int h, int mode, int share) {
  cxcommon* cm = st->cm;
  if ((mode == 2 || mode == 3) && share == 3) {
    for (int& a : cm->reganon)
      if (a == h) a = -1;
    for (auto& r : cm->regnamed)
      if (r.name && std::strcmp(r.name, path) == 0) {
        r.handle = h;
        return;
      }
    for (auto& r : cm->regnamed)
      if (!r.name && r.handle == -1) {
        r.name = dupname(st, path);
        if (r.name) r.handle = h;
        return;
      }
    return;
  }
  for (int& a : cm->reganon)
    if (a == -1 || a == h) {
      a = h;
      return;
    }
}

// Records a name without a handle (a reserved temporary name).
void regname(cxstate* st, const char* path) {
  for (auto& r : st->cm->regnamed)
    if (r.name && std::strcmp(r.name, path) == 0) return;
  for (auto& r : st->cm->regnamed)
    if (!r.name && r.handle == -1) {
      r.name = dupname(st, path);
      return;
    }
}

int opentry(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// ---------------------------------------------------------------- memory

void* cxalloc(cxstate* st, size_t n) {
  if (n < 64) n = 64;
  cxcommon* cm = st->cm;
  size_t total = sizeof(cxablk) + n;
  if (total < n) return nullptr;
  void* raw = cm->hostalloc ? cm->hostalloc(total) : std::malloc(total);
  if (!raw) return nullptr;
  std::memset(raw, 0, total);
  auto* b = static_cast<cxablk*>(raw);
  b->size = n;
  b->next = cm->allochead;
  if (cm->allochead) cm->allochead->prev = b;
  cm->allochead = b;
  cm->allocs++;
  return b + 1;
}

int cxfree(cxstate* st, void* block) {
  if (!block) return 0;
  cxcommon* cm = st->cm;
  auto* b = static_cast<cxablk*>(block) - 1;
  if (b->prev)
    b->prev->next = b->next;
  else
    cm->allochead = b->next;
  if (b->next) b->next->prev = b->prev;
  cm->allocs--;
  if (cm->hostfree) return cm->hostfree(b);
  std::free(b);
  return 0;
}

void cxfreeall(cxstate* st) {
  // Whatever the run still holds: the registry's names and the stream and
  // buffer pointers into these blocks go with them, so clear those first.
  for (auto& r : st->cm->regnamed) r.name = nullptr;
  cxmain* mn = st->mn;
  mn->tmphead = mn->tmptail = nullptr;
  mn->stext = mn->xtext = mn->zonefile = nullptr;
  mn->dfslots[0] = mn->dfslots[1] = nullptr;
  mn->bftab = nullptr;
  st->io->bfcount = 0;
  for (auto& s : mn->strms) s = nullptr;
  st->fb->nstreams = 0;
  mn->inbuf = mn->outbuf[0] = mn->outbuf[1] = mn->pbbuf = nullptr;
  st->fb->pipereqbuf = st->fb->piperepbuf = nullptr;
  while (st->cm->allochead) cxfree(st, st->cm->allochead + 1);
}

// ---------------------------------------------------------------- files

int cxopen(cxstate* st, const char* path, int mode, int share) {
  if (pipemode(st)) cxsetlimit(st, 4096);
  if (std::strcmp(path, "stdout") == 0 || std::strcmp(path, "stdin") == 0) {
    cxsetlimit(st, 4096);
    if (path[3] == 'o') return st->cm->stdouthandle = STDOUT_FILENO;
    return st->cm->stdinhandle = STDIN_FILENO;
  }
  if (pipemode(st)) return piofopen(st, path, mode, share);
  int fd = -1;
  switch (mode) {
    case 2: {
      // A name that cannot be deleted (the folder forbids it, or it is a
      // folder) is left as it is, mode and all: a file's own mode never
      // lets a delete through, and the exclusive create below then fails.
      struct stat sb;
      if (::lstat(path, &sb) == 0) ::unlink(path);
      // Created exclusively: a file that appears between the delete and the
      // create belongs to someone else and is never shared.
      fd = opentry(path, O_RDWR | O_CREAT | O_EXCL);
      if (fd < 0 && errno != EEXIST) fd = opentry(path, O_WRONLY | O_CREAT | O_EXCL);
      break;
    }
    case 3:
      fd = opentry(path, O_RDWR);
      if (fd < 0) fd = opentry(path, O_RDWR | O_CREAT);
      break;
    case 4:
      fd = opentry(path, O_RDWR | O_APPEND);
      if (fd < 0) fd = opentry(path, O_RDWR | O_CREAT);
      break;
    default:
      fd = opentry(path, O_RDONLY);
      break;
  }
  if (fd < 0) return -1;
  regrecord(st, path, fd, mode, share);
  return fd;
}

int cxopen2(cxstate* st, const char* path, int mode) {
  return cxopen(st, path, mode, 0);
}

int cxclose(cxstate* st, int handle) {
  if (stdhandle(st, handle)) return 0;
  if (handle < 0) return -1;
  cxcommon* cm = st->cm;
  bool found = false;
  for (auto& r : cm->regnamed)
    if (r.handle == handle) {
      r.handle = -1;
      found = true;
      break;
    }
  if (!found)
    for (int& a : cm->reganon)
      if (a == handle) {
        a = -1;
        break;
      }
  if (pipemode(st)) return piofclose(st, handle);
  return ::close(handle);
}

int cxread(cxstate* st, int handle, void* buf, int n) {
  if (pipemode(st) && !stdhandle(st, handle)) return piofread(st, handle, buf, n);
  if (n < 0) return -1;
  ssize_t r;
  do r = ::read(handle, buf, static_cast<size_t>(n));
  while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

int cxwrite(cxstate* st, int handle, const void* data, int n) {
  if (pipemode(st) && !stdhandle(st, handle)) return piofwrite(st, handle, data, n);
  if (n < 0) return -1;
  ssize_t r;
  do r = ::write(handle, data, static_cast<size_t>(n));
  while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

int cxseek(cxstate* st, int handle, int offset, int origin) {
  if (pipemode(st) && !stdhandle(st, handle)) return pioseek(st, handle, offset, origin);
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(handle, offset, whence);
  if (r < 0 || r > INT32_MAX) return -1;
  return static_cast<int>(r);
}

int cxunlink(cxstate* st, const char* path) {
  int r = pipemode(st) ? piounlink(st, path) : ::unlink(path);
  for (auto& r2 : st->cm->regnamed)
    if (r2.name && std::strcmp(r2.name, path) == 0) {
      cxfree(st, r2.name);
      r2.name = nullptr;
      break;
    }
  return r;
}

int cclinkrename(cxstate* st, const char* oldp, const char* newp) {
  if (::link(oldp, newp) != 0) return -1;
  return ::unlink(oldp);
}

int cxrename(cxstate* st, const char* oldp, const char* newp) {
  if (pipemode(st)) return piorename(st, oldp, newp);
  return cclinkrename(st, oldp, newp);
}

int cxexists(cxstate* st, const char* path) {
  if (pipemode(st)) pioexist(st, path);
  struct stat sb;
  return ::stat(path, &sb) == 0 ? 0 : -1;
}

int32_t cxfsize(cxstate* st, const char* path) {
  struct stat sb;
  if (::stat(path, &sb) != 0) return -1;
  if (sb.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(sb.st_size);
}

int32_t cxfsize2(cxstate* st, const char* path) {
  if (pipemode(st)) return piofsize(st, path);
  return cxfsize(st, path);
}

int cxnow(cxstate* st, unsigned char* out) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  out[0] = static_cast<unsigned char>(tm.tm_wday);
  out[1] = static_cast<unsigned char>(tm.tm_year + 1900 - 1980);
  out[2] = static_cast<unsigned char>(tm.tm_mon + 1);
  out[3] = static_cast<unsigned char>(tm.tm_mday);
  out[4] = static_cast<unsigned char>(tm.tm_hour);
  out[5] = static_cast<unsigned char>(tm.tm_min);
  out[6] = static_cast<unsigned char>(tm.tm_sec);
  out[7] = 0;
  return 0;
}

// ---------------------------------------------------------------- temporary names

namespace {

// The run's temporary names "WWnnnnnn.TMP" in the directory of a path: the
// six digits count up from the run's serial; the run's intermediate file is
// passed over.
struct cctmpseq {
  cxstate* st;
  char* digits;  // where the digits go in the name
};

int cctmpnext(void* user, unsigned, char* buf, size_t) {
  auto* q = static_cast<cctmpseq*>(user);
  int serial = q->st->io->tmpserial++;
  std::snprintf(q->digits, 11, "%06d.TMP", ((serial % 1000000) + 1000000) % 1000000);
  return std::strcmp(buf, q->st->nm->intfile) == 0 ? 1 : 0;
}

}  // namespace

int cctmpname(cxstate* st, const char* path, char* out) {
  cxio* io = st->io;
  if (io->tmpserial == 0) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    io->tmpserial = tm.tm_hour * 65536 + tm.tm_min * 256 + tm.tm_sec;
  }
  std::strcpy(out, path);
  char* cut = nullptr;
  for (char* p = out; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') cut = p;
  char* prefix = cut ? cut + 1 : out;
  std::strcpy(prefix, "WW");
  cctmpseq q = {st, prefix + 2};
  size_t size = static_cast<size_t>(q.digits - out) + 11;
  if (pipemode(st)) {
    // The files are the peer's: a name is free when the peer has no such file.
    for (unsigned n = 0; n < 1000000; n++)
      if (cctmpnext(&q, n, out, size) == 0 && cxexists(st, out) != 0) return 0;
    return 0;
  }
  // Reserved by creating the file exclusively, so that no other run takes
  // it; deleted at the run's end unless the run deletes it first. When no
  // file can be made the last name stays in out and the caller's open says
  // why.
  if (ostmpmake(cctmpnext, &q, 1000000, out, size) == 0) regname(st, out);
  return 0;
}

int cctmpadd(cxstate* st, const char* name) {
  size_t n = std::strlen(name);
  auto* node = static_cast<cxtmpnode*>(cxalloc(st, sizeof(cxtmpnode) + n));
  if (!node) return 0;
  std::memcpy(node->name, name, n + 1);
  if (st->mn->tmptail)
    st->mn->tmptail->next = node;
  else
    st->mn->tmphead = node;
  st->mn->tmptail = node;
  return 0;
}

int cctmpclean(cxstate* st) {
  for (cxtmpnode* p = st->mn->tmphead; p; p = p->next)
    if (cxexists(st, p->name) == 0) cxunlink(st, p->name);
  return 0;
}

int ccrunclean(cxstate* st) {
  cxscloseall(st);
  if (st->mn->zonefile) {
    cxfree(st, st->mn->zonefile);
    st->mn->zonefile = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------- registry

int cxregsinit(cxstate* st) {
  cxcommon* cm = st->cm;
  for (auto& r : cm->regnamed) r.handle = -1;
  for (int& a : cm->reganon) a = -1;
  cxfileblk* fb = st->fb;
  if (!fb->pipereqbuf) {
    // Room for at least the fixed-size record even when no capacity is set.
    size_t cap = static_cast<size_t>(fb->pipecap > CX_PIPEHDR ? fb->pipecap : CX_PIPEHDR) + 4;
    fb->pipereqbuf = static_cast<unsigned char*>(cxalloc(st, cap));
    fb->piperepbuf = static_cast<unsigned char*>(cxalloc(st, cap));
    if (!fb->pipereqbuf || !fb->piperepbuf) cxthrow(st, CX_NOMEM);
  }
  return 0;
}

int cxregsreset(cxstate* st) {
  for (auto& r : st->cm->regnamed) {
    r.handle = -1;
    r.name = nullptr;
  }
  for (int& a : st->cm->reganon) a = -1;
  return 0;
}

int cxregcloseall(cxstate* st) {
  cxcommon* cm = st->cm;
  for (auto& r : cm->regnamed) {
    if (r.handle >= 0) {
      int h = r.handle;
      r.handle = -1;
      if (pipemode(st))
        piofclose(st, h);
      else
        ::close(h);
    }
    if (r.name) {
      if (std::strcmp(r.name, st->nm->intfile) != 0) {
        if (pipemode(st))
          piounlink(st, r.name);
        else
          ::unlink(r.name);
      }
      cxfree(st, r.name);
      r.name = nullptr;
    }
  }
  for (int& a : cm->reganon)
    if (a >= 0) {
      if (!stdhandle(st, a)) {
        if (pipemode(st))
          piofclose(st, a);
        else
          ::close(a);
      }
      a = -1;
    }
  return 0;
}

// ---------------------------------------------------------------- paths

int ccstrrev(cxstate* st, char* text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n / 2; i++) {
    char c = text[i];
    text[i] = text[n - 1 - i];
    text[n - 1 - i] = c;
  }
  return static_cast<int>(n / 2);
}

int ccpathpart(cxstate* st, char* out, const char* path, int kind) {
  char rev[256];
  std::snprintf(rev, sizeof rev, "%s", path);
  ccstrrev(st, rev);
  size_t o = 0;
  const char* p = rev;
  switch (kind) {
    case 0: {
      bool dotseen = false;
      for (; *p && *p != '/' && *p != ':'; p++) {
        if (*p == '.' && !dotseen) {
          dotseen = true;
          o = 0;  // drop the last extension
          continue;
        }
        out[o++] = *p;
      }
      break;
    }
    case 1:
      while (*p && *p != '/' && *p != ':') p++;
      for (; *p; p++) out[o++] = *p;
      break;
    default:
      for (; *p && *p != '.'; p++) {
        if (*p == '/' || *p == ':') {
          o = 0;
          p = "";
          break;
        }
        out[o++] = *p;
      }
      if (!*p) o = 0;
      break;
  }
  out[o] = '\0';
  ccstrrev(st, out);
  return 0;
}

int ccpathjoin(cxstate* st, const char* dir, const char* base, const char* ext, int ignored,
               char* out) {
  std::strcat(out, dir);
  std::strcat(out, base);
  if (ext && *ext) {
    std::strcat(out, ".");
    std::strcat(out, ext);
  }
  return 0;
}

// ---------------------------------------------------------------- external programs

namespace {

// The names "<temporary directory>kvjext<six hex digits>" of the extent file
// an external converter program writes.
struct cxextseq {
  char dir[260];
  unsigned start;
};

int cxextnext(void* user, unsigned n, char* buf, size_t size) {
  auto* e = static_cast<const cxextseq*>(user);
  int w = std::snprintf(buf, size, "%skvjext%06X", e->dir, (e->start + n) & 0xFFFFFF);
  return w < 0 || static_cast<size_t>(w) >= size ? -1 : 0;
}

// Makes a new, empty extent file; 0 with its name in buf, -1 when none can be made.
int cxtmpext(char* buf, size_t size) {
  cxextseq e{};
  if (ostmpdir(e.dir, sizeof e.dir) < 0) return -1;
  e.start = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr));
  return ostmpmake(cxextnext, &e, 1u << 20, buf, size);
}

}  // namespace

int cxspawn(cxstate* st, int number, int direction, const char* path1, const char* path2,
            int verbosity) {
  // The extent file's name goes to the child through its own environment,
  // never through the process's: the server runs other work beside it.
  char extpath[300];
  if (cxtmpext(extpath, sizeof extpath) != 0) return -1;
  std::string envext = std::string("KVJEXTENT=") + extpath;

  std::string dir;
  if (st->nm->convdir[0]) {
    dir = st->nm->convdir;
  } else {
    const char* slash = std::strrchr(st->mn->progpath, '/');
    if (slash) dir.assign(st->mn->progpath, static_cast<size_t>(slash + 1 - st->mn->progpath));
  }
  char num[16];
  std::snprintf(num, sizeof num, number >= 0 && number < 10 ? "0%d" : "%d", number);
  std::string prog = dir + ((number >= 500 && number <= 700) ? "yrm" : "vtl") + num +
                     (direction == 1 ? "t" : "f");
  st->cm->queuearg = -1;
  std::string src = direction == 1 ? path2 : path1;
  std::string dst = std::string("-t=") + (direction == 1 ? path1 : path2);
  std::string verb = "-v" + std::to_string(verbosity);
  std::vector<char*> argv = {prog.data(), src.data(), dst.data(), verb.data(),
                             const_cast<char*>("-n"), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, "KVJEXTENT=", 10) != 0) envp.push_back(*e);
  envp.push_back(envext.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = ::posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data());
  int result = -1;
  if (rc == 0) {
    int ws;
    pid_t w;
    do w = ::waitpid(pid, &ws, 0);
    while (w < 0 && errno == EINTR);
    // A program killed by a signal did not succeed: report it as not started.
    if (w == pid && WIFEXITED(ws)) result = WEXITSTATUS(ws);
  }
  // Read the extent the program left, then remove the file.
  st->cm->extent[0] = st->cm->extent[1] = 0;
  if (std::FILE* f = std::fopen(extpath, "r")) {
    int a = 0, b = 0;
    if (std::fscanf(f, "%d", &a) == 1) st->cm->extent[0] = a;
    if (std::fscanf(f, "%d", &b) == 1) st->cm->extent[1] = b;
    std::fclose(f);
  }
  ::unlink(extpath);
  return result;
}

int cxextentread(cxstate* st) {
  st->cm->extent[0] = st->cm->extent[1] = 0;
  const char* name = std::getenv("KVJEXTENT");
  if (!name) return 0;
  std::FILE* f = std::fopen(name, "r");
  if (!f) return 0;
  int a = 0, b = 0;
  if (std::fscanf(f, "%d", &a) == 1) st->cm->extent[0] = a;
  if (std::fscanf(f, "%d", &b) == 1) st->cm->extent[1] = b;
  std::fclose(f);
  ::unlink(name);
  return 0;
}

int cxextentwrite(cxstate* st, int a, int b) {
  const char* name = std::getenv("KVJEXTENT");
  if (!name) return 0;
  std::FILE* f = std::fopen(name, "w");
  if (!f) return 0;
  std::fprintf(f, "%d\n%d\n", a, b);
  std::fclose(f);
  return 0;
}

int cxfmtveto(cxstate* st, int code, int zero) {
  return 0;
}

int cxdetect(cxstate* st, const char* name, int* subcode) {
  if (subcode) *subcode = 0;
  return 1;
}
