// kesflt: pulls one document through the filter framework by hand, the way
// the server's host does: the readers are installed, the document is read
// through the five host callbacks over a file, and its plain text (with -i
// the intermediate file) is written into the output file. A document the
// framework cannot convert leaves a line on standard error that says why,
// no output file, and the exit status 1. A document cut short or damaged
// inside a structure its reader passed over keeps the text read up to
// there, says so, and exits with 3. The input is never written to: an
// output that is the input (by any name or link) is refused before anything
// is opened. The output is claimed only once the document has given text,
// and never harmed by a failure: the text takes the place of an existing
// file whole (cxdest.h), which keeps its mode, and one the run could not
// write is left as it was; a file the run made and could not finish, or
// was interrupted in, is removed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "converters/runtime/cxdest.h"
#include "filters/framework/runtime/cv.h"
#include "filters/readers/rdr.h"

namespace {

const char kusage[] =
    "usage: kesflt [-i] [-f FORMAT] INPUT OUTPUT\n"
    "Writes the plain text of the document INPUT into OUTPUT; with -i the\n"
    "intermediate file instead. With -f the reader of that format code\n"
    "(1, 7, 44, 48, 49, 108) reads it, without detection: 49 reads a Mac Word\n"
    "file too, which detection takes for plain text. Plain text is read in\n"
    "code page 437. When the conversion or the output fails, an OUTPUT that\n"
    "existed is left as it was, and none is made (exit status 1). When the\n"
    "document is cut or damaged, OUTPUT holds the text read up to the damage\n"
    "and the exit status is 3. An OUTPUT of stdout or - is the standard\n"
    "output. An OUTPUT that is a FIFO is opened once the document has given\n"
    "its text, which waits there until a reader opens it. An OUTPUT that\n"
    "names INPUT, by any name or link, is refused (exit status 2).\n"
    CXDEST_USAGE;

FILE* fileof(void* user) { return static_cast<FILE*>(user); }

int hostread(void* user, void* buf, int len, int* count) {
  size_t n = std::fread(buf, 1, len > 0 ? static_cast<size_t>(len) : 0, fileof(user));
  *count = static_cast<int>(n);
  return std::ferror(fileof(user)) ? -1 : *count;
}

long hostseek(void* user, long offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  if (std::fseek(fileof(user), offset, whence) != 0) return -1;
  return std::ftell(fileof(user));
}

long hosttell(void* user, long* pos) { return *pos = std::ftell(fileof(user)); }

// The hosts of this system hand out zero-filled blocks.
void* hostalloc(void*, size_t size) { return std::calloc(1, size); }

int hostfree(void*, void* block) {
  std::free(block);
  return 0;
}

const char* formatname(int format) {
  switch (format) {
    case 1: return "plain text";
    case 7: return "WordPerfect 5";
    case 44: return "Word (early)";
    case 48: return "WordPerfect 6";
    case 49: return "Word";
    case 108: return "HTML";
    default: return "not recognised";
  }
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  bool intermediate = false;
  int given = 0;
  for (; a < argc && argv[a][0] == '-'; a++) {
    if (std::strcmp(argv[a], "-i") == 0) {
      intermediate = true;
    } else if (std::strcmp(argv[a], "-f") == 0 && a + 1 < argc) {
      given = std::atoi(argv[++a]);
    } else {
      std::fputs(kusage, stderr);
      return 2;
    }
  }
  if (argc - a != 2) {
    std::fputs(kusage, stderr);
    return 2;
  }
  const char* in = argv[a];
  const char* out = argv[a + 1];
  // The same file by another path, a hard link or a symbolic link (or the
  // standard output opened on it) is the same device and inode: writing it
  // would destroy the document.
  struct stat si, so;
  if (::stat(in, &si) == 0 && cxdeststat(out, &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
    std::fprintf(stderr, "kesflt: %s: the output names the input\n", out);
    return 2;
  }
  cxdestsignals();
  FILE* doc = std::fopen(in, "rb");
  if (!doc) {
    std::fprintf(stderr, "kesflt: %s: %s\n", in, std::strerror(errno));
    return 1;
  }
  rdrregister();
  static const convhostcb cb = {hostread, hostseek, hosttell, hostalloc, hostfree};
  convstate* st = convopen(doc, &cb);
  if (!st) {
    std::fprintf(stderr, "kesflt: %s: no memory\n", in);
    std::fclose(doc);
    return 1;
  }
  int format = given ? given : convdetect(st);
  if (given && convsetformat(st, given, 0) != 0) {
    std::fprintf(stderr, "kesflt: no reader has format code %d\n", given);
    convclose(st);
    std::fclose(doc);
    return 2;
  }
  std::fprintf(stderr, "kesflt: %s: format %d (%s)\n", in, format, formatname(format));
  // The output is claimed at the first text the document gives (or at its
  // end when it holds none): a document refused or failed before then
  // leaves an existing output as it was and makes none.
  cxdest dst{};
  bool claimed = false;
  auto claim = [&]() {
    claimed = cxdestopen(&dst, out) == 0;
    if (!claimed) std::fprintf(stderr, "kesflt: %s: %s\n", out, std::strerror(errno));
    return claimed;
  };
  auto writefailed = [&]() {
    std::fprintf(stderr, "kesflt: %s: %s%s\n", out, std::strerror(errno),
                 cxdestpartial(&dst) ? "; the file holds part of the text" : "");
  };
  int rc = 0;
  static char buf[65536];
  for (;;) {
    int n = 0;
    int r = intermediate ? convgetint(st, buf, sizeof buf, &n) : convgettext(st, buf, sizeof buf, &n);
    if (r == -1) {
      const char* where = nullptr;
      int why = convwhy(st, &where);
      if (why == CONV_NOREADER || why == RDR_FORMAT)
        std::fprintf(stderr, "kesflt: %s: not a format this framework reads\n", in);
      else
        std::fprintf(stderr, "kesflt: %s: the conversion failed in %s (status %d)\n", in, where ? where : "?", why);
      rc = 1;
      break;
    }
    if (n <= 0) break;
    if (!claimed && !claim()) {
      rc = 1;
      break;
    }
    if (cxdestwrite(&dst, buf, static_cast<size_t>(n)) != 0) {
      writefailed();
      rc = 1;
      break;
    }
  }
  if (rc == 0 && !claimed && !claim()) rc = 1;
  // A failed run removes only what it made.
  if (claimed && cxdestend(&dst, rc == 0) != 0) {
    writefailed();
    rc = 1;
  }
  if (rc == 0 && convcut(st)) {
    std::fprintf(stderr, "kesflt: %s: the document is cut or damaged; the text in %s is incomplete\n", in, out);
    rc = 3;
  }
  convclose(st);
  std::fclose(doc);
  return rc;
}
