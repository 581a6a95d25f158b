// The character set a page declares in its first bytes, shared by the
// server's HTML filter and the framework's HTML reader: a byte-order mark, a
// META tag's charset (<meta charset=...> or the http-equiv Content-Type's
// "charset=" parameter), an XML declaration's encoding, in that order. Only
// the sets the readers convert from are told apart; a page that declares
// another (a Japanese set, say) counts as declaring none, so that its bytes
// are read as they always were.
#ifndef KES_FILTERS_READERS_HTML_HTRDECL_H
#define KES_FILTERS_READERS_HTML_HTRDECL_H

#include <cstddef>
#include <cstring>

// Declared sets. ISO 8859-1 and US-ASCII are read as Windows-1252, which
// holds both and is what pages so declared are written in when they carry
// quotation marks or dashes at 0x80 to 0x9F.
enum { HTR_CS_NONE = 0, HTR_CS_UTF8 = 1, HTR_CS_1252 = 2 };

// Bytes of the first bytes of a page in which a declaration is looked for.
inline constexpr size_t HTR_DECLSCAN = 4096;

inline char htrlow(char b) { return b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b; }

// Whether the bytes at p (n of them) start with the lower-case word w, in
// any case.
inline bool htrhas(const char* p, size_t n, const char* w) {
  size_t k = std::strlen(w);
  if (n < k) return false;
  for (size_t i = 0; i < k; ++i)
    if (htrlow(p[i]) != w[i]) return false;
  return true;
}

// The set a name stands for (the len bytes at p, any case).
inline int htrcsname(const char* p, size_t len) {
  static const struct {
    const char* name;
    int cs;
  } kNames[] = {{"utf-8", HTR_CS_UTF8},        {"utf8", HTR_CS_UTF8},
                {"iso-8859-1", HTR_CS_1252},   {"iso8859-1", HTR_CS_1252},
                {"iso_8859-1", HTR_CS_1252},   {"latin1", HTR_CS_1252},
                {"latin-1", HTR_CS_1252},      {"l1", HTR_CS_1252},
                {"windows-1252", HTR_CS_1252}, {"cp1252", HTR_CS_1252},
                {"x-cp1252", HTR_CS_1252},     {"us-ascii", HTR_CS_1252},
                {"ascii", HTR_CS_1252}};
  for (const auto& e : kNames)
    if (std::strlen(e.name) == len && htrhas(p, len, e.name)) return e.cs;
  return HTR_CS_NONE;
}

// The name after "charset" or "encoding" at p (n bytes): blanks, "=",
// blanks and a quote may come before it; its set, or -1 when no name
// follows.
inline int htrcsvalue(const char* p, size_t n) {
  size_t i = 0;
  auto blank = [&] {
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  };
  blank();
  if (i >= n || p[i] != '=') return -1;
  ++i;
  blank();
  if (i < n && (p[i] == '"' || p[i] == '\'')) ++i;
  size_t s = i;
  while (i < n && ((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z') ||
                   (p[i] >= '0' && p[i] <= '9') || p[i] == '-' || p[i] == '_' || p[i] == '.' ||
                   p[i] == ':'))
    ++i;
  return i > s ? htrcsname(p + s, i - s) : -1;
}

// The set the first n bytes of a page declare; *skip is the bytes of its
// byte-order mark (0 without one).
inline int htrdeclared(const char* p, size_t n, size_t* skip) {
  *skip = 0;
  if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
    *skip = 3;
    return HTR_CS_UTF8;
  }
  if (n > HTR_DECLSCAN) n = HTR_DECLSCAN;
  // The first META tag that names a set.
  for (size_t i = 0; i + 5 < n; ++i) {
    if (p[i] != '<' || !htrhas(p + i + 1, n - i - 1, "meta")) continue;
    for (size_t j = i + 5; j < n && p[j] != '>'; ++j) {
      if (!htrhas(p + j, n - j, "charset")) continue;
      int cs = htrcsvalue(p + j + 7, n - j - 7);
      if (cs >= 0) return cs;
    }
  }
  // The XML declaration, which starts the page.
  if (htrhas(p, n, "<?xml")) {
    for (size_t j = 5; j + 1 < n && !(p[j] == '?' && p[j + 1] == '>'); ++j) {
      if (!htrhas(p + j, n - j, "encoding")) continue;
      int cs = htrcsvalue(p + j + 8, n - j - 8);
      if (cs >= 0) return cs;
    }
  }
  return HTR_CS_NONE;
}

#endif
