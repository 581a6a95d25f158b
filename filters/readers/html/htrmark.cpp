// Reading HTML markup and the state every tag handler shares: tag names,
// attributes and their values, skipping tags, references against the base,
// the paragraph break with its indents, the saved states, the list-kind and
// style-name stacks, the width of a preformatted block and hex colours.
#include <cstring>

#include "filters/readers/html/htr.h"

namespace {

// End of input (-1) is not a space, so the loops that skip blanks stop there.
bool space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Where the next cwgetc will read. Bytes put back but not yet read again lie behind the stream's
// own position, so their count is taken off.
long htrtell(cvrun* run) {
  int h = run->in;
  long pos = cvstell(run, h);
  cvpstream* s = h >= 0 && h < CV_NSTREAMS ? run->streams[h] : nullptr;
  if (s && s->pending && s->pushback >= 0) pos -= cvstell(run, s->pushback);
  return pos;
}

void htrseek(cvrun* run, long pos) { cvsseek(run, run->in, pos); }

int htrnum(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  bool neg = *s == '-';
  if (*s == '-' || *s == '+') s++;
  long v = 0;
  // Digits past the ninth are read but dropped, so the result fits an int: "12345678901" gives
  // 123456789. Reading stops at the first other character, so "50%" is 50, and text without digits
  // is 0.
  for (; *s >= '0' && *s <= '9'; s++)
    if (v < 100000000) v = v * 10 + (*s - '0');
  return static_cast<int>(neg ? -v : v);
}

// Goes by one letter, case ignored. -1 means no known alignment, which is also the answer for 'D'
// where the caller does not allow decimal.
int htralign(int c, int decimal) {
  switch (cvtoupper(c)) {
    case 'L': return 0;
    case 'M':
    case 'C': return 1;
    case 'R': return 2;
    case 'J': return 3;
    case 'D': return decimal ? 5 : -1;
    default: return -1;
  }
}

void htrsettle(htrstate* s) {
  for (int i = 0; i < 3; i++) {
    // A channel still at the -1 of htrdefaults is filled in by itself; a link colour never set
    // becomes 0, 0, 255.
    if (s->link[i] < 0) s->link[i] = i == 2 ? 255 : 0;
    if (s->bg[i] < 0) s->bg[i] = 0;
    if (s->text[i] < 0) s->text[i] = 0;
  }
  s->colset = 1;
}

int htrprefix(const char* s, const char* word, int n) {
  for (int i = 0; i < n; i++) {
    // A word shorter than n has matched in full: "CENTERED" with n 8 matches the word "CENTER".
    if (!word[i]) return 1;
    if (cvtoupper(static_cast<unsigned char>(s[i])) != cvtoupper(static_cast<unsigned char>(word[i]))) return 0;
  }
  return 1;
}

int htreq(const char* a, const char* b) {
  for (;; a++, b++) {
    if (cvtoupper(static_cast<unsigned char>(*a)) != cvtoupper(static_cast<unsigned char>(*b))) return 0;
    if (!*a) return 1;
  }
}

void htrtagname(cvrun* run, char* buf) {
  int n = 0;
  buf[0] = 0;
  for (;;) {
    int c = cwgetc(run);
    if (c < 0) break;
    if (c == '>') {
      // The '>' goes back so that the attribute readers and htrtagskip can find the tag's end.
      cwungetc(run, c);
      break;
    }
    if (c == '\r' || c == '\n' || c == ' ') break;
    buf[n++] = static_cast<char>(c);
    buf[n] = 0;
    // Stopping right after "!--" keeps a comment's text out of the name even when no space
    // follows.
    if (n >= HTR_TAGLEN || std::strcmp(buf, "!--") == 0) break;
  }
  buf[n] = 0;
}

// Feeds one byte to the scan; 1 means the tag has ended. A quote opens only after '=', blanks
// between allowed, so a stray apostrophe hides nothing, while the first '>' in ALT="a>b" is passed
// over. A '<' outside quotes needs a '>' of its own first.
int htrscanbyte(htrtagscan* t, int c) {
  if (t->quote) {
    if (c == t->quote) t->quote = 0;
    return 0;
  }
  if ((c == '"' || c == '\'') && t->eq) {
    t->quote = c;
    t->eq = 0;
    return 0;
  }
  if (!space(c)) t->eq = c == '=';
  if (c == '<') t->depth++;
  return c == '>' && --t->depth == 0 ? 1 : 0;
}

int htrtagskip(cvrun* run) {
  htrtagscan t;
  for (;;) {
    convyield(run, 1);
    int c = cwgetc(run);
    if (c < 0) return -1;
    if (htrscanbyte(&t, c)) return '>';
  }
}

// The name is compared with its slash, as htrtagname leaves it. The matching tag is itself
// consumed, up to and including its '>'.
void htrskipto(cvrun* run, const char* name) {
  char tag[HTR_TAGLEN + 1];
  for (;;) {
    convyield(run, 1);
    int c = cwgetc(run);
    if (c < 0) return;
    if (c != '<') continue;
    htrtagname(run, tag);
    int end = htrtagskip(run);
    if (htreq(tag, name) || end < 0) return;
  }
}

// Returns 1 when a value follows, -1 at the tag's '>', and 0 after a name that ends without either
// or at the end of input. With -1 buf may still hold a name, as in "<TD NOWRAP>". A name too long
// for buf is cut but read to its end.
int htrattr(cvrun* run, char* buf, int size) {
  int n = 0;
  buf[0] = 0;
  int c;
  do c = cwgetc(run);
  while (space(c));
  for (;;) {
    if (c < 0) return 0;
    if (c == '>') {
      cwungetc(run, c);
      return -1;
    }
    if (c == '=') return 1;
    if (space(c)) {
      if (htreq(buf, "ISMAP") || htreq(buf, "BORDER")) return 0;
    } else if (n < size - 1) {
      buf[n++] = static_cast<char>(c);
      buf[n] = 0;
    }
    c = cwgetc(run);
  }
}

// The quotes stay in buf for htrunquote to remove. -1 means the '>' was reached and put back, 0
// that the value ended otherwise.
int htrattrval(cvrun* run, char* buf, int size) {
  int n = 0;
  buf[0] = 0;
  int c;
  do c = cwgetc(run);
  while (space(c));
  if (c == '"' || c == '\'') {
    // A value that opens with a quote runs to the same quote, '>' and line
    // ends included.
    for (int q = c;; c = cwgetc(run)) {
      if (c < 0) return 0;
      if (n < size - 1) {
        buf[n++] = static_cast<char>(c);
        buf[n] = 0;
      }
      // The opening quote is stored first and must not end the value, hence n > 1; this needs a
      // size of at least 3.
      if (c == q && n > 1) return 0;
    }
  }
  int quotes = 0;
  for (;;) {
    if (c < 0) return 0;
    if (c == '>') {
      cwungetc(run, c);
      return -1;
    }
    if (c == '\t' || c == '\n' || c == '\r') return 0;
    // Inside a double quote that opens partway through a value, blanks belong to it: a"b c" is
    // read whole.
    if (c == ' ' && quotes == 0) return 0;
    if (n < size - 1) {
      buf[n++] = static_cast<char>(c);
      buf[n] = 0;
    }
    if (c == '"' && ++quotes == 2) return 0;
    c = cwgetc(run);
  }
}

void htrskipattrs(cvrun* run) {
  char name[64], val[64];
  for (;;) {
    int a = htrattr(run, name, sizeof name);
    if (a < 0 || (a == 0 && !name[0])) break;
    if (a == 1 && htrattrval(run, val, sizeof val) < 0) break;
  }
  // Takes the '>' that the attribute readers put back.
  htrtagskip(run);
}

void htrunquote(char* s) {
  size_t i = 0;
  if (s[0] == '\'') {
    // A value in single quotes loses them.
    size_t n = std::strlen(s);
    // The closing quote may be absent, as when htrattrval cut a long value; a lone quote becomes
    // an empty string.
    if (n >= 2 && s[n - 1] == '\'') s[n - 1] = 0;
    std::memmove(s, s + 1, std::strlen(s + 1) + 1);
    return;
  }
  while (s[i] == '"') i++;
  if (i) std::memmove(s, s + i, std::strlen(s + i) + 1);
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == '"') s[--n] = 0;
}

// Joins base and reference as they stand: "docs/" and "a.html" give "docs/a.html". A reference
// with "://" is taken alone. The caller owns the result, which is null when memory runs out.
char* htrurl(cvrun* run, const char* ref) {
  const char* base = htrst(run)->base;
  if (std::strstr(ref, "://") || !base) base = "";
  size_t a = std::strlen(base), b = std::strlen(ref);
  auto* out = static_cast<char*>(cvalloc(run, a + b + 1));
  if (!out) return nullptr;
  std::memcpy(out, base, a);
  std::memcpy(out + a, ref, b + 1);
  return out;
}

void htrbreak(cvrun* run, int blankline) {
  htrstate* s = htrst(run);
  // Further breaks before any text add no lines; the main loop clears the flag when text arrives.
  if (!s->lineended) {
    cwnewline(run, 1);
    if (blankline) cwnewline(run, 1);
    s->lineended = 1;
  }
  s->blank = 1;
  int depth = s->bqdepth + s->blockqdepth + s->uldepth + s->oldepth + s->dldepth;
  if (depth > HTR_MAXINDENT) depth = HTR_MAXINDENT;
  if (depth > 0) {
    // A list inside one quote has depth 2, so both indents are 720, and the one quote level makes
    // the third argument 720 too.
    int ind = depth == 1 && s->listkind == 2 ? 0 : depth * 360;
    int quotes = s->bqdepth + s->blockqdepth;
    cwindents(run, ind, ind, (quotes > HTR_MAXQUOTE ? HTR_MAXQUOTE : quotes) * 720);
  }
}

htrstate* htrsave(cvrun* run) {
  htrrdr* r = htrreader(run);
  htrstate* copy = nullptr;
  if (r->nsaved >= HTR_MAXSAVED) {
    // The oldest copy goes, and its block takes the new one.
    copy = r->firstsave;
    r->firstsave = copy->next;
    r->firstsave->prev = nullptr;
    r->nsaved--;
  } else if (r->sparesave) {
    copy = r->sparesave;
    r->sparesave = copy->next;
  } else {
    copy = static_cast<htrstate*>(cvalloc(run, sizeof(htrstate)));
    // Nothing has been linked or counted yet, so the saved states stay as they were.
    if (!copy) return nullptr;
  }
  r->nsaved++;
  *copy = *r->st;
  // The assignment above also copied the live record's links, so they are set only after it.
  copy->prev = r->lastsave;
  copy->next = nullptr;
  if (r->lastsave)
    r->lastsave->next = copy;
  else
    r->firstsave = copy;
  r->lastsave = copy;
  return copy;
}

void htrrestore(cvrun* run) {
  htrrdr* r = htrreader(run);
  htrstate* copy = r->lastsave;
  if (!copy) return;
  // The base reference belongs to the live state: a BASE met since the save
  // must not be lost or freed twice.
  char* base = r->st->base;
  *r->st = *copy;
  r->st->base = base;
  // The live record is never a member of the list, so the links copied into it are cleared.
  r->st->prev = r->st->next = nullptr;
  r->lastsave = copy->prev;
  r->nsaved--;
  if (r->lastsave)
    r->lastsave->next = nullptr;
  else
    r->firstsave = nullptr;
  // The block is kept for the next htrsave; htrmain frees the spares at the end.
  copy->next = r->sparesave;
  r->sparesave = copy;
}

void htrlistpush(htrrdr* r) {
  htrstate* s = r->st;
  // Stores the current kind without changing it; a listtop of -1 is an empty stack.
  if (s->listtop < HTR_NLISTS - 1) s->lists[++s->listtop] = s->listkind;
}

void htrlistpop(htrrdr* r) {
  htrstate* s = r->st;
  if (s->listtop >= 0) s->listkind = s->lists[s->listtop--];
}

htrstyname* htrstylepush(cvrun* run, const char* name) {
  htrrdr* r = htrreader(run);
  htrstyname* e = nullptr;
  if (r->nnames >= HTR_MAXNAMES) {
    // The oldest name goes, and its block takes the new one.
    e = r->firstname;
    r->firstname = e->newer;
    r->firstname->older = nullptr;
    r->nnames--;
  } else if (r->sparename) {
    e = r->sparename;
    r->sparename = e->newer;
  } else {
    e = static_cast<htrstyname*>(cvalloc(run, sizeof(htrstyname)));
    if (!e) return nullptr;
  }
  r->nnames++;
  std::strncpy(e->name, name, sizeof e->name - 1);
  // strncpy writes no terminator when the name fills the field.
  e->name[sizeof e->name - 1] = 0;
  e->older = r->lastname;
  e->newer = nullptr;
  if (r->lastname)
    r->lastname->newer = e;
  else
    r->firstname = e;
  r->lastname = e;
  return e;
}

// The buffer must have room for a whole stored name; it comes back empty when the stack is.
void htrstylepop(cvrun* run, char* buf) {
  htrrdr* r = htrreader(run);
  htrstyname* e = r->lastname;
  buf[0] = 0;
  if (!e) return;
  std::strcpy(buf, e->name);
  r->lastname = e->older;
  r->nnames--;
  if (r->lastname)
    r->lastname->newer = nullptr;
  else
    r->firstname = nullptr;
  e->newer = r->sparename;
  r->sparename = e;
}

// Reads ahead to the closing tag and then returns to where it began, so the block is still there
// to convert. Tags count nothing and an entity counts one: lines of 10 and 24 characters give 24 *
// 144 = 3456.
int htrprewidth(cvrun* run, const char* closing) {
  long pos = htrtell(run);
  int count = 0, widest = 0;
  char tag[HTR_TAGLEN + 1], ent[40];
  for (;;) {
    convyield(run, 1);
    int c = cwgetc(run);
    if (c < 0) break;
    if (c == '<') {
      htrtagname(run, tag);
      if (htreq(tag, closing)) {
        if (count > widest) widest = count;
        break;
      }
      if (htrtagskip(run) < 0) break;
    } else if (c == '&') {
      htrentname(run, ent, sizeof ent);
      count++;
    } else if (c == '\r' || c == '\n') {
      if (count > widest) widest = count;
      count = 0;
    } else {
      count++;
    }
  }
  htrseek(run, pos);
  // The limit keeps the product at 14400000 or less, inside an int.
  if (widest > 100000) widest = 100000;
  return widest * 144;
}

// Works from the right and changes text to upper case in place, so it must be writable. "FF" is 15
// + 15 * 16 = 255. A character that is no hex digit adds nothing but still takes a place, so "1G"
// is 16.
int htrhexval(char* text) {
  cvstrupr(text);
  unsigned v = 0, weight = 1;
  for (int i = static_cast<int>(std::strlen(text)) - 1; i >= 0; i--) {
    int c = static_cast<unsigned char>(text[i]);
    if (c >= '0' && c <= '9') v += (c - '0') * weight;
    if (c >= 'A' && c <= 'F') v += (c - 'A' + 10) * weight;
    weight *= 16;
  }
  return static_cast<int>(v & 0x7FFFFFFF);
}

void htrhexcolor(char* text, int32_t* r, int32_t* g, int32_t* b) {
  if (*text == '#') text++;
  int32_t* ch[3] = {r, g, b};
  char pair[3] = {0, 0, 0};
  size_t n = std::strlen(text);
  // Each digit of the short form is doubled: "F80" is read as FF, 88, 00, giving 255, 136, 0.
  if (n == 3) {
    for (int i = 0; i < 3; i++) {
      pair[0] = pair[1] = text[i];
      *ch[i] = htrhexval(pair);
    }
    return;
  }
  // Only whole pairs are read, and a channel without one keeps its old value: "FF80" sets red and
  // green alone.
  for (size_t i = 0; i < 3 && 2 * i + 1 < n; i++) {
    pair[0] = text[2 * i];
    pair[1] = text[2 * i + 1];
    *ch[i] = htrhexval(pair);
  }
}
