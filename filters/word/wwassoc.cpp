// Associated strings and the saved-by list: two small tables of counted
// strings (after a first word that is not used) read at load time into
// copies the document head writes into the summary. Every walk stays within
// its table: a count that runs past the end gives the bytes up to the end,
// an entry that begins past it is empty.
#include <cstring>

#include "filters/word/ww.h"

namespace {

// The string bytes of a table (its length less the first word), zero-filled
// where the input ends first; null with *n 0 for a table with none.
unsigned char* tablebytes(wwstate* w, int32_t fc, int32_t lcb, int32_t* n) {
  *n = lcb - 2;
  if (*n <= 0) {
    *n = 0;
    return nullptr;
  }
  long back = wwtell(w, WW_MAIN);
  wwseek(w, WW_MAIN, fc + 2L);
  auto* buf = static_cast<unsigned char*>(wwalloc(w, *n));
  wwread(w, WW_MAIN, buf, *n);
  wwseek(w, WW_MAIN, back);
  return buf;
}

char* copyof(wwstate* w, const unsigned char* from, int32_t len) {
  auto* s = static_cast<char*>(wwalloc(w, len + 1L));
  std::memcpy(s, from, static_cast<size_t>(len));
  s[len] = 0;
  return s;
}

}  // namespace

void wwassocread(wwstate* w) {
  int32_t n;
  unsigned char* buf = tablebytes(w, wwfcassoc(w), wwlcbassoc(w), &n);
  if (!buf) return;
  int32_t at = 0;
  for (int i = 0; i < WW_NASSOC && at < n; i++) {
    int32_t len = buf[at++];
    if (len > n - at) len = n - at;
    if (len > 0) w->assoc[i] = copyof(w, buf + at, len);
    at += len;
  }
  wwfree(w, buf);
}

void wwassocfree(wwstate* w) {
  for (char*& s : w->assoc) {
    if (s) wwfree(w, s);
    s = nullptr;
  }
}

const char* wwassoc(const wwstate* w, int i) { return i >= 0 && i < WW_NASSOC ? w->assoc[i] : nullptr; }

void wwsavedby(wwstate* w) {
  int32_t n;
  unsigned char* buf = tablebytes(w, wwfcsavedby(w), wwhassavedby(w), &n);
  if (!buf) return;
  int32_t last = -1, lastlen = 0;
  for (int32_t at = 0; at < n;) {
    int32_t len = buf[at];
    if (len > n - at - 1) len = n - at - 1;
    last = at + 1;
    lastlen = len;
    at += len + 1;
  }
  if (last >= 0) w->savedby = copyof(w, buf + last, lastlen);
  wwfree(w, buf);
}

void wwsavedbyfree(wwstate* w) {
  if (w->savedby) wwfree(w, w->savedby);
  w->savedby = nullptr;
}

const char* wwsavedbystr(const wwstate* w, int) { return w->savedby; }
