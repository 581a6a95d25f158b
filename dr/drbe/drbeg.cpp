// The loader engine: load files of records
//   <TEXTSTART: NAME=value, ...> body <TEXTEND>
// parsed with the statement scanner over pieces of the attribute part, and
// inserted one row per record into the source's table, as its owner, a
// batch of records in one call and one commit. A record refused (by the
// table, or for what it holds) goes nowhere and the records after it go
// on; each commit keeps how far the file went in and which of its records
// were refused, so that a batch tried again passes over the records that
// are in already and takes the refused ones again.
#include "dr/drbe/drbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dr/drbg/drbg.h"
#include "dr/drd/drd.h"
#include "dr/drg/sdrgb.h"

namespace {

constexpr drzgtkw kw(const char *word, int16_t code) {
  drzgtkw r{};
  uint8_t n = 0;
  for (; word[n]; n++) r.text[n] = word[n];
  r.len = n;
  for (uint8_t i = n; i < sizeof r.text; i++) r.text[i] = ' ';
  r.code = code;
  return r;
}

drbegstate *ldrof(drobj *o) { return reinterpret_cast<drbegstate *>(o); }

/* Error frames around the scanner: its raises become a result of 1 with
 * their message left on the stack. */
int tkopen(drbegstate *ld) {
  drsrvstate *st = ld->st;
  rtframe fr;
  volatile int rc = 0;
  RTFRM_TRY(st->msg, fr) {
    ld->gt = drzgtnew(st, drbegkw, DRBEG_KWCOUNT, ld->pbuf, ld->plen);
  }
  else {
    rtfrmenter(st->msg, &fr);
    rc = 1;
    rtfrmleave(st->msg, &fr);
  }
  rtfrmpop(st->msg, &fr, st->facid[DRFAC_DRG]);
  return rc;
}

int tknext(drbegstate *ld, uint16_t *tok) {
  drsrvstate *st = ld->st;
  rtframe fr;
  volatile int rc = 0;
  RTFRM_TRY(st->msg, fr) { *tok = drzgtnext(st, ld->gt); }
  else {
    rtfrmenter(st->msg, &fr);
    rc = 1;
    rtfrmleave(st->msg, &fr);
  }
  rtfrmpop(st->msg, &fr, st->facid[DRFAC_DRG]);
  return rc;
}

void tkfree(drbegstate *ld) {
  if (ld->gt) drzgtfree(ld->st, &ld->gt);
}

void push(drbegstate *ld, int num, int sev) {
  dracnerr(ld->st, DRFAC_DRG, num, sev, DRA_SB4, &ld->line, 0);
}

/* 11509 for the current record, once, after what refused it. */
void refused(drbegstate *ld) {
  dracnerr(ld->st, DRFAC_DRG, 11509, 2, DRA_SB4, &ld->recline, 0);
}

/* Reads from the load file through the line end or up to cap bytes; 0 with
 * the count, 2 at the end of the file, 1 on a read error. A last line
 * without a line end keeps all its bytes. */
int drbegline(drbegstate *ld, char *out, int32_t cap, int32_t *len, bool *began) {
  int32_t n = 0;
  bool nl = false;
  while (n < cap && !nl) {
    if (ld->lpos == ld->lend) {
      if (ld->leof) break;
      long r = sdrgread(ld->st, ld->fd, ld->lbuf, DRBEG_LINEBUF);
      if (r < 0) return 1;
      if (r == 0) {
        ld->leof = 1;
        break;
      }
      ld->lpos = 0;
      ld->lend = static_cast<int32_t>(r);
    }
    int32_t take = ld->lend - ld->lpos;
    if (take > cap - n) take = cap - n;
    const char *at = ld->lbuf + ld->lpos;
    if (const void *e = std::memchr(at, '\n', static_cast<size_t>(take))) {
      take = static_cast<int32_t>(static_cast<const char *>(e) - at) + 1;
      nl = true;
    }
    std::memcpy(out + n, at, static_cast<size_t>(take));
    n += take;
    ld->lpos += take;
  }
  if (n == 0) return 2;
  *began = ld->atstart != 0;
  if (ld->atstart) ld->line++;
  ld->atstart = nl;
  *len = n;
  return 0;
}

/* The scanner's next token, reading on into the next piece at the end of
 * one: 0, 2 at the end of the file, 1 after a read error (pushed), 3 after a
 * scanner error (its message pushed). */
int next(drbegstate *ld, uint16_t *tok) {
  for (;;) {
    if (ld->gt) {
      if (tknext(ld, tok) != 0) return 3;
      if (*tok != DRZGT_EOT) return 0;
      tkfree(ld);
    }
    int r = drbegfbuf(ld);
    if (r != 0) return r;
    if (tkopen(ld) != 0) return 3;
  }
}

/* True when a body line starts (after blanks) with "<" and the word TEXTEND. */
bool isend(const char *p, int32_t n) {
  int32_t i = 0;
  auto blank = [&] {
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\f' || p[i] == '\v'))
      i++;
  };
  blank();
  if (i >= n || p[i] != '<') return false;
  i++;
  blank();
  static const char word[] = "TEXTEND";
  for (int k = 0; k < 7; k++, i++) {
    if (i >= n || (p[i] & ~0x20) != word[k]) return false;
  }
  if (i >= n) return true;
  unsigned char c = static_cast<unsigned char>(p[i]);
  return !(c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
           c == '_' || c == '$' || c == '#');
}

/* The text column's value: a 4-byte length, then the bytes. */
char *textval(drbegstate *ld) { return ld->rows->values[ld->textcol]; }
void settextlen(drbegstate *ld, int32_t n) {
  std::memcpy(textval(ld), &n, 4);
  ld->rows->inds[ld->textcol][0] = 0;
}

/* Every column NULL, the text empty. */
void clearrow(drbegstate *ld) {
  for (int32_t c = 0; c < ld->ncols; c++) {
    ld->rows->inds[c][0] = -1;
    if (ld->rows->lens[c]) ld->rows->lens[c][0] = 0;
  }
  int32_t zero = 0;
  std::memcpy(textval(ld), &zero, 4);
}

/* Resolves a named document inside the source's folder and opens it when it
 * is a regular file there; the descriptor, or -1. */
int opennamed(drbegstate *ld, const char *name) {
  if (!ld->dir[0] || !name[0]) return -1;
  char joined[PATH_MAX + DRBEG_NAMEDMAX + 2];
  if (name[0] == '/') {
    std::snprintf(joined, sizeof joined, "%s", name);
  } else {
    std::snprintf(joined, sizeof joined, "%s/%s", ld->dir, name);
  }
  return sdrgopenin(ld->dir, joined, 1);
}

/* The body from the lines that follow the attribute part, up to a line that
 * starts "<TEXTEND"; that line becomes the current piece. 0; 2 after
 * pushing 11505 for a text too long, read to its end all the same; or 1
 * after pushing why the record's end cannot be found. */
int bodylines(drbegstate *ld) {
  int32_t total = 0;
  bool over = false;
  for (;;) {
    int32_t n = 0;
    bool began = false;
    int r = drbegline(ld, ld->rbuf, DRBEG_PIECE, &n, &began);
    if (r == 2) {
      push(ld, 11500, 2);
      return 1;
    }
    if (r == 1) {
      dracnerr(ld->st, DRFAC_DRG, 11503, 2, DRA_SB4, &ld->line, DRA_STR, ld->path, 0);
      return 1;
    }
    if (began && isend(ld->rbuf, n)) {
      std::memcpy(ld->pbuf, ld->rbuf, static_cast<size_t>(n));
      ld->pbuf[n] = 0;
      ld->plen = n;
      ld->pline = ld->line;
      ld->npstart = 0;
      settextlen(ld, total);
      if (tkopen(ld) != 0) return 1;
      return over ? 2 : 0;
    }
    if (over) continue;
    if (n > DRBEG_TEXTMAX - total) {
      push(ld, 11505, 2);
      over = true;
      continue;
    }
    std::memcpy(textval(ld) + 4 + total, ld->rbuf, static_cast<size_t>(n));
    total += n;
  }
}

/* The body from the document the next line names. 0; 2 after pushing why
 * the document gives no text (the record's end follows); or 1 after
 * pushing why the line cannot be read. */
int bodynamed(drbegstate *ld) {
  int32_t n = 0;
  bool began = false;
  char name[DRBEG_NAMEDMAX + 2];
  int r = drbegline(ld, name, DRBEG_NAMEDMAX + 1, &n, &began);
  if (r == 2) {
    push(ld, 11500, 2);
    return 1;
  }
  if (r == 1) {
    dracnerr(ld->st, DRFAC_DRG, 11503, 2, DRA_SB4, &ld->line, DRA_STR, ld->path, 0);
    return 1;
  }
  if (n > 0 && name[n - 1] == '\n') n--;
  if (n > 0 && name[n - 1] == '\r') n--;
  if (n > DRBEG_NAMEDMAX || std::memchr(name, 0, static_cast<size_t>(n))) {
    push(ld, 11510, 2);
    return 2;
  }
  name[n] = 0;
  int fd = opennamed(ld, name);
  if (fd < 0) {
    push(ld, 11510, 2);
    return 2;
  }
  // Reads until the end of the file, however the reads are cut: a document
  // loads when 0 < length < 65535.
  char *dst = textval(ld) + 4;
  int32_t total = 0;
  int rc = 0;
  for (;;) {
    int32_t room = DRBEG_TEXTMAX + 1 - total;
    if (room <= 0) break;
    long got = sdrgread(ld->st, fd, dst + total, static_cast<size_t>(room));
    if (got < 0) {
      rc = 11510;
      break;
    }
    if (got == 0) break;
    total += static_cast<int32_t>(got);
  }
  close(fd);
  if (rc == 0) {
    if (total == DRBEG_TEXTMAX) push(ld, 11504, 1);
    if (total == 0 || total >= DRBEG_TEXTMAX) rc = 11505;
  }
  if (rc != 0) {
    push(ld, rc, 2);
    return 2;
  }
  settextlen(ld, total);
  return 0;
}

/* A column by its name (upper case), or -1. */
int32_t findcol(drbegstate *ld, const char *name) {
  for (int32_t c = 0; c < ld->ncols; c++)
    if (std::strcmp(ld->cols[c].name, name) == 0) return c;
  return -1;
}

/* The line of the current token. */
int32_t tokline(drbegstate *ld) {
  const drzgtstate *gt = ld->gt;
  if (!gt) return ld->line;
  auto at = static_cast<int32_t>(gt->tokstart.pos - gt->text);
  int32_t n = ld->pline;
  for (int32_t i = 0; i < ld->npstart; i++)
    if (ld->pstart[i] <= at) n++;
  return n;
}

/* Whether the n bytes at v hold more characters than column col takes,
 * counted as the database counts them: up to the first NUL (where it stops
 * reading), and without the blanks at the end, which it drops where they
 * do not fit. They are counted in the set the database reads them in; when
 * that is its own, unknown here, a value of ASCII alone is counted (a
 * character a byte in every set), and a longer one is the database's to
 * refuse. */
bool toolong(const drbegstate *ld, const drbegcol &col, const char *v, size_t n) {
  if (col.chars <= 0) return false;
  n = strnlen(v, n);
  while (n > 0 && v[n - 1] == ' ') n--;
  const auto most = static_cast<size_t>(col.chars);
  if (n <= most) return false;  // no set has fewer bytes than characters
  if (ld->charcs) return nlscount(ld->charcs, v, n) > most;
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(v[i]) >= 0x80) return false;
  return true;
}

/* Stores the current token as the value of column c (not the text
 * column, whose buffer holds the text, while every other one holds any
 * token); 0, or 1 when it has more characters than the column takes. */
int setval(drbegstate *ld, int32_t c) {
  const drzgtstate *gt = ld->gt;
  int32_t n = gt->toklen;
  char *slot = ld->rows->values[c];
  if (toolong(ld, ld->cols[c], gt->toktext, static_cast<size_t>(n))) return 1;
  std::memcpy(slot, gt->toktext, static_cast<size_t>(n));
  slot[n] = 0;
  if (ld->rows->lens[c]) ld->rows->lens[c][0] = static_cast<uint16_t>(n + 1);
  ld->rows->inds[c][0] = 0;
  return 0;
}

enum State { OUTSIDE, LT, START, ATTRS, AFTER, END };

/* The failure of a file: 11514 with the line, the stack into the log, and
 * a refusal for the owner at the line of the record it failed in (line
 * 0: none; the line of the failure then). */
int failfile(drbegstate *ld, int32_t line = 0) {
  // A record the file failed in is counted as read and not loaded, once:
  // one refused already for what it held is no longer counted so.
  if (line > 0 && line == ld->recline && !ld->faulted) {
    ld->faulted = 1;
    if (ld->bad) ld->nrefused--;
  }
  push(ld, 11514, 2);
  tkfree(ld);
  drbegrefuse(ld, line > 0 ? line : ld->line);
  druelog(ld->st);
  drueclr(ld->st);
  druetrc();
  return 1;
}

/* Room for need numbers in *a (room for *cap), from the command heap;
 * false when it cannot grow (10900 pushed). */
bool growints(drsrvstate *st, int32_t **a, int32_t *cap, int32_t need) {
  if (need <= *cap) return true;
  int32_t room = *cap ? *cap : 64;
  while (room < need) room *= 2;
  size_t bytes = static_cast<size_t>(room) * sizeof(int32_t);
  void *b = *a ? drumrea(st, st->hpmgr, st->cmdhp, *a, bytes, __FILE__, __LINE__)
               : drumalz(st, st->hpmgr, st->cmdhp, bytes, __FILE__, __LINE__);
  if (!b) return false;
  *a = static_cast<int32_t *>(b);
  *cap = room;
  return true;
}

/* Record k of the file was refused without reaching the table: kept with
 * the next batch's commit as refused, so that a try again takes it once
 * more. False after pushing 10900. */
bool keepref(drbegstate *ld, int32_t k) {
  if (!growints(ld->st, &ld->refs, &ld->refcap, ld->nrefs + 1)) return false;
  ld->refs[ld->nrefs++] = k;
  return true;
}

/* A record refused, the record starting at line: 11509 with the line after
 * what refused it, into the log, and kept for the source's owner
 * (drbegrefsend records it). Every refusal, a duplicate key's too, counts
 * against the file, which then stays in the folder; the records after it
 * go on. own: refused for what it holds (its form, a key that stands, a
 * value its column refuses), which a try again would refuse the same;
 * else (the table's code refused it) a try again may take it. */
void refuserec(drbegstate *ld, int32_t line, bool own) {
  dracnerr(ld->st, DRFAC_DRG, 11509, 2, DRA_SB4, &line, 0);
  drbegrefkeep(ld, line);
  druelog(ld->st);
  drueclr(ld->st);
  ld->nrefused++;
  if (!own) ld->again = 1;
}

/* Whether the database's refusal of a record (its SQLSTATE) is for what
 * the record holds: a key that stands, a value its column's type, check
 * or NOT NULL refuses. */
bool ownstate(const char *state) {
  static const char *const own[] = {"23505", "23514", "23502", "23P01"};
  if (std::strncmp(state, "22", 2) == 0) return true;
  for (const char *o : own)
    if (std::strcmp(state, o) == 0) return true;
  return false;
}

/* The engine refuses the current record for what it holds (a column the
 * table lacks, a value that does not fit): the rest of it is read to find
 * its end, and it goes nowhere. */
void reject(drbegstate *ld) {
  refuserec(ld, ld->recline, true);
  ld->bad = 1;
}

/* Whether record k went in with an earlier try: one of the first ld->skip
 * records that try did not refuse. */
bool wentin(const drbegstate *ld, int32_t k) {
  if (k > ld->skip) return false;
  int32_t lo = 0, hi = ld->nholes;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (ld->holes[mid] < k) lo = mid + 1;
    else hi = mid;
  }
  return lo == ld->nholes || ld->holes[lo] != k;
}

}  // namespace

int drbegrow(drbegstate *ld) {
  drsrvstate *st = ld->st;
  drzeset *row = ld->rows;
  int32_t tlen = 0;
  std::memcpy(&tlen, textval(ld), 4);
  size_t size = static_cast<size_t>(tlen);
  for (int32_t c = 0; c < ld->ncols; c++) size += static_cast<size_t>(ld->cols[c].size);
  if (ld->bcount == 0) ld->blen = 0;
  size_t nlens = static_cast<size_t>(ld->bcount + 1) * static_cast<size_t>(ld->ncols);
  if (ld->blen + size > ld->bcap || nlens > ld->blcap) {
    size_t cap = ld->bcap ? ld->bcap : 64 << 10;
    while (cap < ld->blen + size) cap *= 2;
    size_t lcap = static_cast<size_t>(DRBEG_BATCHROWS) * static_cast<size_t>(ld->ncols);
    void *b = cap == ld->bcap ? ld->bbuf
              : ld->bbuf      ? drumrea(st, st->hpmgr, st->cmdhp, ld->bbuf, cap, __FILE__, __LINE__)
                              : drumalz(st, st->hpmgr, st->cmdhp, cap, __FILE__, __LINE__);
    void *l = ld->blens ? ld->blens
                        : drumalz(st, st->hpmgr, st->cmdhp, lcap * sizeof(int32_t), __FILE__,
                                  __LINE__);
    if (b) ld->bbuf = static_cast<char *>(b), ld->bcap = cap;
    if (l) ld->blens = static_cast<int32_t *>(l), ld->blcap = lcap;
    if (!b || !l) {
      druetrc();
      return 1;
    }
  }
  ld->boffs[ld->bcount] = static_cast<uint32_t>(ld->blen);
  ld->blines[ld->bcount] = ld->recline;
  ld->brecs[ld->bcount] = ld->records + 1;
  int32_t *lens = ld->blens + static_cast<size_t>(ld->bcount) * static_cast<size_t>(ld->ncols);
  for (int32_t c = 0; c < ld->ncols; c++) {
    const char *v = row->values[c];
    size_t len = 0;
    if (c == ld->textcol) {
      v += 4;
      len = static_cast<size_t>(tlen);
      // The database reads characters up to their first NUL byte.
      if (ld->cols[c].type != DRUO_LONGVARRAW) len = strnlen(v, len);
    } else if (row->inds[c][0] != -1) {
      len = strnlen(v, static_cast<size_t>(ld->cols[c].size));
    }
    lens[c] = len ? static_cast<int32_t>(len) : -1;
    std::memcpy(ld->bbuf + ld->blen, v, len);
    ld->blen += len;
  }
  ld->bcount++;
  return 0;
}

namespace {

/* The server's stop ended the call that failed: what it left on the stack
 * goes to the log (the cancelled statement is no refusal and no fault of
 * the file), and the load ends with the file as it is. True when so. */
bool stopped(drbegstate *ld) {
  drsrvstate *st = ld->st;
  druelog(st);
  drueclr(st);
  if (druochk(st) == 0) return false;
  drueclr(st);  // why it stops is said once, by the load (11519)
  return true;
}

/* The n numbers at v as the text of an array, from the command heap (its
 * length in *len); null when there is no room. */
char *arraytext(drsrvstate *st, const int32_t *v, size_t n, size_t *len) {
  char *t = static_cast<char *>(drumalc(st, st->hpmgr, st->cmdhp, 1, 12 * n + 3, __FILE__, __LINE__));
  if (!t) return nullptr;
  size_t at = 0;
  t[at++] = '{';
  for (size_t i = 0; i < n; i++)
    at += static_cast<size_t>(std::snprintf(t + at, 13, i ? ",%d" : "%d", static_cast<int>(v[i])));
  t[at++] = '}';
  t[at] = 0;
  *len = at;
  return t;
}

/* Writes records from .. from+n-1 of the batch as the source's owner, on
 * the fence connection, in one call (dr_utl.load_rows) that commits them
 * with how far the file went in when that is kept (the records refused
 * without reaching the table, ld->refs, with them): the table's code never
 * runs with the servers' rights. The records go as one bound array, with
 * the numbers of the columns their values are for, so that a column
 * dropped since the table was read is not taken for another; the
 * statement's text is the same for every file. The fence is reset once the
 * file is done. 0 when the call went through: each record refused is
 * logged and kept (see refuserec), the others went in; 2 when it failed as
 * a whole, nothing of it kept, its return code in *code, the database's
 * text in why and nothing pushed. */
int loadcall(drbegstate *ld, int32_t from, int32_t n, int *code, char *why, size_t whysize) {
  drsrvstate *st = ld->st;
  // A statement that fails is the caller's to tell: a stop is no failure,
  // and a refusal is the database's text alone.
  static const druorep kRep = {-1, -1, DRUE_BIND, DRUE_DEFINE, -1, -1, DRUE_CLOSE, 2, 2};
  // The records' values and their lengths; the lengths, the columns, the
  // records' numbers and the refused as arrays' texts.
  size_t at = ld->boffs[from];
  size_t end = from + n < ld->bcount ? ld->boffs[from + n] : ld->blen;
  size_t nl = static_cast<size_t>(n) * static_cast<size_t>(ld->ncols);
  const int32_t *lens = ld->blens + static_cast<size_t>(from) * static_cast<size_t>(ld->ncols);
  int32_t atts[DRBEG_MAXCOLS];
  for (int32_t c = 0; c < ld->ncols; c++) atts[c] = ld->cols[c].att;
  size_t lt = 0, atl = 0, nt = 0, rt = 0;
  char *texts[4] = {arraytext(st, lens, nl, &lt), arraytext(st, atts, static_cast<size_t>(ld->ncols), &atl),
                    arraytext(st, ld->brecs + from, static_cast<size_t>(n), &nt),
                    arraytext(st, ld->refs, static_cast<size_t>(ld->nrefs), &rt)};
  auto freetexts = [&] {
    for (char *&t : texts) {
      if (!t) continue;
      void *p = t;
      drumfre(st, st->hpmgr, st->cmdhp, &p);
      t = nullptr;
    }
  };
  if (!texts[0] || !texts[1] || !texts[2] || !texts[3]) {
    freetexts();
    std::snprintf(why, whysize, "%s", "no memory for the lengths of the batch's values");
    *code = 0;
    return 2;
  }
  // The text column's position when it takes bytes; the server's set,
  // none for US7ASCII, whose bytes the database takes as its own.
  int32_t raw = ld->cols[ld->textcol].type == DRUO_LONGVARRAW ? ld->textcol + 1 : 0;
  const nlscs *cs = dracncs(st);
  char enc[32];
  int16_t encind = 0, valind = end > at ? 0 : -1;
  if (!cs || !cs->pgenc || cs->id == NLS_US7ASCII) {
    enc[0] = 0;
    encind = -1;
  } else {
    std::snprintf(enc, sizeof enc, "%s", cs->pgenc);
  }
  druocur c{};
  int rc = druoprp(st, &c, DRUO_FENCE,
                   "SELECT k, code, left(msg, 1000) FROM dr_utl.load_rows(:usr, :tab, :vals, :lens,"
                   " :atts, :raw, :enc, :s, :i, :z, :m, :nums, :refs)",
                   &kRep);
  bool open = rc == 0;
  ld->fenced = 1;
  // No count kept: the file's binds go as nulls.
  int16_t keep = ld->src[0] ? 0 : -1;
  int32_t k = 0;
  char state[8], msg[4096];
  if (rc == 0)
    rc = druobnd(st, &c, ":usr", ld->owner, static_cast<int32_t>(std::strlen(ld->owner) + 1),
                 DRUO_STRING, nullptr, nullptr, &kRep);
  if (rc == 0)
    rc = druobnd(st, &c, ":tab", ld->table, static_cast<int32_t>(std::strlen(ld->table) + 1),
                 DRUO_STRING, nullptr, nullptr, &kRep);
  char none = 0;
  if (rc == 0)
    rc = druobnd(st, &c, ":vals", end > at ? ld->bbuf + at : &none, static_cast<int32_t>(end - at),
                 DRUO_LONGRAW, &valind, nullptr, &kRep);
  const char *names[4] = {":lens", ":atts", ":nums", ":refs"};
  const size_t sizes[4] = {lt, atl, nt, rt};
  for (int t = 0; t < 4 && rc == 0; t++)
    rc = druobnd(st, &c, names[t], texts[t], static_cast<int32_t>(sizes[t] + 1), DRUO_STRING, nullptr,
                 nullptr, &kRep);
  if (rc == 0) rc = druobnd(st, &c, ":raw", &raw, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
  if (rc == 0)
    rc = druobnd(st, &c, ":enc", enc, static_cast<int32_t>(sizeof enc), DRUO_STRING, &encind,
                 nullptr, &kRep);
  if (rc == 0) rc = druobnd(st, &c, ":s", &ld->polid, 4, DRUO_INTEGER, &keep, nullptr, &kRep);
  if (rc == 0) rc = druobnd(st, &c, ":i", &ld->srcino, 8, DRUO_INTEGER, &keep, nullptr, &kRep);
  if (rc == 0) rc = druobnd(st, &c, ":z", &ld->srcsize, 8, DRUO_INTEGER, &keep, nullptr, &kRep);
  if (rc == 0) rc = druobnd(st, &c, ":m", &ld->srcmtime, 8, DRUO_INTEGER, &keep, nullptr, &kRep);
  if (rc == 0) rc = druodef(st, &c, 1, &k, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
  if (rc == 0) rc = druodef(st, &c, 2, state, sizeof state, DRUO_STRING, nullptr, nullptr, &kRep);
  if (rc == 0) rc = druodef(st, &c, 3, msg, sizeof msg, DRUO_STRING, nullptr, nullptr, &kRep);
  if (rc == 0) rc = druoexf(st, &c, 1, &kRep);
  *code = open ? druorc(&c) : rc;
  int out = rc != 0 && rc != DRUO_NODATA ? 2 : 0;
  if (out == 2) druotxt(st, *code, why, whysize);
  else ld->nrefs = 0;  // kept with the call's commit
  // The records it refused, in their order, each passed over and kept as
  // refused (a duplicate key's too, see load_rows). A record whose row
  // stands already as it would write it (a mended file loaded again) is
  // no refusal: it is counted, and the file's end says how many.
  while (rc == 0 && out == 0) {
    int32_t i = from + k - 1;
    if (k < 1 || k > n) {
      dracnierr(st, DRFAC_DRG, 100, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT,
                static_cast<int>(k), 0);
      out = 2;
      break;
    }
    if (std::strcmp(state, "same") == 0) {
      ld->same++;
    } else {
      dracnerr(st, DRFAC_DRG, DRUE_DBTEXT, 2, DRA_STR, msg, 0);
      refuserec(ld, ld->blines[i], ownstate(state));
    }
    rc = druofet(st, &c, 1, &kRep);
    if (rc != 0 && rc != DRUO_NODATA) out = 2;
  }
  if (open) druoend(st, &c, &kRep);
  drbegrefsend(ld);
  freetexts();
  return out;
}

/* The end of record i of the batch, which a call of its own refused as a
 * whole (the database's text pushed): refused like any record, and kept
 * as refused with the next call's commit. A deferred unique check refuses
 * it for what it holds; anything else may go otherwise another time. 0,
 * or 1 after pushing 10900. */
int alone(drbegstate *ld, int32_t i, int code) {
  refuserec(ld, ld->blines[i], code == DRUO_UNIQUE);
  drbegrefsend(ld);
  if (!keepref(ld, ld->brecs[i])) return 1;
  return 0;
}

/* Writes the batch and empties it. A batch that fails as a whole (a check
 * its code deferred, a time-out) is written again a record at a time, so
 * that each record is told apart as it was read. A call the server's stop
 * cancelled ends the file as it is: nothing of the batch went in, nothing
 * is refused, and the next try goes on after the records counted before
 * it. 0, 1 when the file fails (10900 pushed), or DRBEG_STOPPED. */
int flush(drbegstate *ld) {
  drsrvstate *st = ld->st;
  int32_t n = ld->bcount;
  if (n == 0) return 0;
  int code = 0;
  char why[2048];
  int r = loadcall(ld, 0, n, &code, why, sizeof why);
  if (r == 2 && stopped(ld)) {
    r = DRBEG_STOPPED;
  } else if (r == 2 && n == 1) {
    dracnerr(st, DRFAC_DRG, DRUE_DBTEXT, 2, DRA_STR, why, 0);
    r = alone(ld, 0, code);
  } else if (r == 2) {
    dracnerr(st, DRFAC_DRG, DRUE_DBTEXT, 2, DRA_STR, why, 0);
    dracnprt(st, st->log, "%s: the records of lines %d to %d go in one at a time\n", DRA_STR,
             ld->path, DRA_SB4, &ld->blines[0], DRA_SB4, &ld->blines[n - 1], 0);
    druelog(st);
    drueclr(st);
    r = 0;
    for (int32_t i = 0; i < n && r == 0; i++) {
      if ((r = loadcall(ld, i, 1, &code, why, sizeof why)) != 2) continue;
      if (stopped(ld)) {
        r = DRBEG_STOPPED;
      } else {
        dracnerr(st, DRFAC_DRG, DRUE_DBTEXT, 2, DRA_STR, why, 0);
        r = alone(ld, i, code);
      }
    }
  }
  ld->bcount = 0;
  ld->blen = 0;
  return r;
}

/* Takes the record's row into the batch, and writes the batch once it is
 * full. */
int dbins(drbegstate *ld) {
  if (drbegrow(ld) != 0) return 1;
  if (ld->bcount < DRBEG_BATCHROWS && ld->blen < DRBEG_BATCHBYTES) return 0;
  return flush(ld);
}

}  // namespace

const drzgtkw drbegkw[DRBEG_KWCOUNT] = {
    kw("", 0),   kw("", 1),   kw("", 2),   kw("", 3),   kw("TEXTEND", DRBEG_TEXTEND),
    kw("TEXTSTART", DRBEG_TEXTSTART),   kw("&", 216), kw(":", 218), kw(",", 219),
    kw("=", DRBEG_EQ), kw(">", DRBEG_GT), kw("<", DRBEG_LT), drzgtkw{}};

namespace {

/* Whether one of the n line starts at starts lies after from and up to to. */
bool spans(const uint16_t *starts, int32_t n, int32_t from, int32_t to) {
  for (int32_t k = 0; k < n; k++)
    if (starts[k] > from && starts[k] <= to) return true;
  return false;
}

/* Reads the len bytes at buf as drbegfield does: the bytes up to and
 * including the last "," or ">" outside quotes (0: none), and in *open
 * the offset of the quote that opens a stretch never closed (-1: none). A
 * double quote opens and closes a stretch; a single quote opens one, in
 * which a doubled single quote stays inside. Characters of the session's
 * set are never split. With span, *span is the offset of the first quote
 * whose stretch holds one of the nstarts line starts at starts (-1: none). */
int32_t quoted(const nlscs *cs, const char *buf, int32_t len, int32_t *open,
               const uint16_t *starts = nullptr, int32_t nstarts = 0, int32_t *span = nullptr) {
  int32_t last = 0, at = -1;
  char q = 0;
  int32_t i = 0;
  if (span) *span = -1;
  auto closes = [&](int32_t end) {
    if (span && *span < 0 && spans(starts, nstarts, at, end)) *span = at;
  };
  while (i < len) {
    size_t w = nlsclen(cs, buf + i, static_cast<size_t>(len - i));
    if (w == 0) break;  // a character cut by the end: it waits for more bytes
    if (w == 1) {
      char c = buf[i];
      if (q == '"') {
        if (c == '"') {
          q = 0;
          closes(i);
        }
      } else if (q == '\'') {
        if (c == '\'') {
          if (i + 1 < len && buf[i + 1] == '\'') {
            i += 2;
            continue;
          }
          q = 0;
          closes(i);
        }
      } else if (c == '"' || c == '\'') {
        q = c;
        at = i;
      } else if (c == ',' || c == '>') {
        last = i + 1;
      }
    }
    i += static_cast<int32_t>(w);
  }
  if (q) closes(len);
  *open = q ? at : -1;
  return last;
}

}  // namespace

int32_t drbegfield(const nlscs *cs, const char *buf, int32_t len) {
  int32_t open = -1;
  return quoted(cs, buf, len, &open);
}

int32_t drbegopenq(const nlscs *cs, const char *buf, int32_t len) {
  int32_t open = -1;
  quoted(cs, buf, len, &open);
  return open;
}

namespace {

/* Where what the read buffer holds, which can be cut no further (the file
 * ended, or the buffer filled without a delimiter), opens a quote it never
 * closes: its offset, and in ld->qline the line where the quote that was
 * left open opened (for the file's failure to be told there); -1, and 0
 * there, when every quote closes. A value is written on one line: a quote
 * left open takes the lines after it up to the next quote, which closes it,
 * and a later quote then stands open instead. So the line told is that of
 * the first quote whose stretch holds the start of a line, when one does
 * before the quote that stands open. */
int32_t unclosed(drbegstate *ld, const nlscs *cs) {
  int32_t at = -1, span = -1;
  quoted(cs, ld->rbuf, ld->rfill, &at, ld->rstart, ld->nrstart, &span);
  ld->qline = 0;
  if (at < 0) return -1;
  int32_t from = span >= 0 && span < at ? span : at;
  int32_t line = ld->rline;
  for (int32_t i = 0; i < ld->nrstart; i++)
    if (ld->rstart[i] <= from) line++;
  ld->qline = line;
  return at;
}

/* Moves the first k bytes of the read buffer into the piece buffer. The
 * lines that start inside the piece go with it; those after it move to the
 * front, and one that starts right at the cut is the line of what is
 * left. */
void cut(drbegstate *ld, int32_t k) {
  std::memcpy(ld->pbuf, ld->rbuf, static_cast<size_t>(k));
  ld->pbuf[k] = 0;
  ld->plen = k;
  std::memmove(ld->rbuf, ld->rbuf + k, static_cast<size_t>(ld->rfill - k));
  ld->rfill -= k;
  ld->pline = ld->rline;
  ld->npstart = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < ld->nrstart; i++) {
    int32_t at = ld->rstart[i];
    if (at < k) {
      ld->pstart[ld->npstart++] = static_cast<uint16_t>(at);
    } else if (at == k) {
      ld->rline++;
    } else {
      ld->rstart[kept++] = static_cast<uint16_t>(at - k);
    }
  }
  ld->rline += ld->npstart;
  ld->nrstart = kept;
}

/* 11523 at the line of the quote never closed. */
void quotefail(drbegstate *ld) { dracnerr(ld->st, DRFAC_DRG, 11523, 2, DRA_SB4, &ld->qline, 0); }

}  // namespace

int drbegfbuf(drbegstate *ld) {
  const nlscs *cs = dracncs(ld->st);
  for (;;) {
    int32_t k = drbegfield(cs, ld->rbuf, ld->rfill);
    if (k > 0) {
      cut(ld, k);
      return 0;
    }
    int32_t n = 0;
    bool began = false;
    const bool full = ld->rfill >= DRBEG_PIECE;  // no delimiter in a full buffer
    int r = full ? 1 : drbegline(ld, ld->rbuf + ld->rfill, DRBEG_PIECE - ld->rfill, &n, &began);
    if (full && unclosed(ld, cs) >= 0) {
      quotefail(ld);
      return 1;
    }
    if (r == 1) {
      dracnerr(ld->st, DRFAC_DRG, 11503, 2, DRA_SB4, &ld->line, DRA_STR, "drbegfbuf", 0);
      return 1;
    }
    if (r == 2) {
      // What is left at the end of the file is its last piece, up to a
      // quote it never closes, so that a record it starts is seen (and
      // fails the file as one the file ends inside); the caller tells the
      // quote, at its line, when it stands in a record.
      if (ld->rfill == 0) return 2;
      int32_t at = unclosed(ld, cs);
      if (at < 0) at = ld->rfill;
      if (at > 0) cut(ld, at);
      ld->rfill = 0;
      ld->nrstart = 0;
      return at > 0 ? 0 : 2;
    }
    if (ld->rfill == 0) {
      ld->rline = ld->line;
      ld->nrstart = 0;
    } else if (began) {
      ld->rstart[ld->nrstart++] = static_cast<uint16_t>(ld->rfill);
    }
    // The line end becomes a blank, so that the tokens on either side of it
    // stay apart.
    char *e = ld->rbuf + ld->rfill + n;
    if (e[-1] == '\n') {
      e[-1] = ' ';
      if (n > 1 && e[-2] == '\r') e[-2] = ' ';
    }
    ld->rfill += n;
  }
}

int drbegrows(drbegstate *ld) {
  drsrvstate *st = ld->st;
  uint16_t tok = 0;
  ld->nrefused = ld->nrefs = 0;
  ld->bad = ld->passing = ld->faulted = 0;
  ld->qline = 0;
  bool started = false;  // a record started: a file without one fails
  int r = drbegfbuf(ld);
  if (r == 2 && ld->qline > 0) quotefail(ld);
  if (r != 0) return failfile(ld, ld->qline);
  if (tkopen(ld) != 0) {
    push(ld, 11513, 2);
    return failfile(ld);
  }
  State s = OUTSIDE;
  r = next(ld, &tok);
  for (;;) {
    if (r == 2) {
      if ((s == OUTSIDE || s == LT || s == START) && started) return 0;
      if (s == OUTSIDE || s == LT || s == START) {
        if (ld->qline > 0) quotefail(ld);
        return failfile(ld, ld->qline);
      }
      // Told where it went wrong: at the quote that never closed, else at
      // the end.
      if (ld->qline > 0) quotefail(ld);
      else push(ld, 11500, 2);
      return failfile(ld, ld->recline);
    }
    if (r == 1) {
      // A read that failed, or a quote never closed (at its line).
      if (s == ATTRS) {
        refused(ld);
        return failfile(ld, ld->recline);
      }
      return failfile(ld, ld->qline);
    }
    if (r == 3) {
      if (s == ATTRS) {
        refused(ld);
        return failfile(ld, ld->recline);
      }
      if (s == OUTSIDE || s == LT || s == START) push(ld, 11513, 2);
      return failfile(ld);
    }
    switch (s) {
      case OUTSIDE:
      case LT:
      case START:
        if (s == START && tok == DRZGT_COLON) {
          druelog(st);
          drueclr(st);
          clearrow(ld);
          ld->recline = ld->ltline;
          ld->bad = 0;
          started = true;
          ld->passing = wentin(ld, ld->records + 1);
          s = ATTRS;
        } else if (s == LT && tok == DRBEG_TEXTSTART) {
          s = START;
        } else if (tok == DRBEG_LT) {
          ld->ltline = tokline(ld);
          s = LT;
        } else if (tok == DRBEG_GT) {
          push(ld, 11513, 2);
          return failfile(ld);
        } else {
          s = OUTSIDE;
        }
        r = next(ld, &tok);
        break;
      case ATTRS: {
        if (tok == DRBEG_GT) {
          // The body starts with the next line: the rest of this one goes.
          tkfree(ld);
          ld->rfill = 0;
          int br = ld->withname ? bodynamed(ld) : bodylines(ld);
          if (br == 1) {
            push(ld, 11508, 2);
            refused(ld);
            return failfile(ld, ld->recline);
          }
          // A text too long, or a named document that gives none, refuses
          // the record alone: its end is found.
          if (br == 2 && ld->passing) {
            drueclr(st);
          } else if (br == 2 && ld->bad) {
            druelog(st);
            drueclr(st);
          } else if (br == 2) {
            push(ld, 11508, 2);
            reject(ld);
          }
          s = AFTER;
          r = next(ld, &tok);
          break;
        }
        if (tok != DRZGT_IDENT) {
          push(ld, 11501, 2);
          refused(ld);
          return failfile(ld, ld->recline);
        }
        // A column the table lacks refuses the record, and so does a value
        // for the text column, which takes the record's text (the value
        // would be lost without a word); its attributes are read on to its
        // end. A record that went in before is only read.
        int32_t c = ld->passing || ld->bad ? -1 : findcol(ld, ld->gt->toktext);
        if (c < 0 && !ld->passing && !ld->bad) {
          dracnerr(st, DRFAC_DRG, 11502, 1, DRA_STR, ld->gt->toktext, DRA_SB4, &ld->line, 0);
          reject(ld);
        } else if (c >= 0 && c == ld->textcol) {
          dracnerr(st, DRFAC_DRG, 11521, 2, DRA_STR, ld->gt->toktext, DRA_SB4, &ld->line, 0);
          reject(ld);
          c = -1;
        }
        r = next(ld, &tok);
        if (r != 0) continue;
        if (tok != DRBEG_EQ) {
          dracnerr(st, DRFAC_DRG, 11511, 2, DRA_SB4, &ld->line, DRA_STR, "=", 0);
          refused(ld);
          return failfile(ld, ld->recline);
        }
        r = next(ld, &tok);
        if (r != 0) continue;
        if (tok != DRZGT_IDENT && tok != DRZGT_NUMBER && tok != DRZGT_STRING) {
          push(ld, 11512, 2);
          refused(ld);
          return failfile(ld, ld->recline);
        }
        if (c >= 0 && setval(ld, c) != 0) {
          // Said with the column, as the record names it, and what it takes.
          dracnerr(st, DRFAC_DRG, 11515, 2, DRA_SB4, &ld->line, DRA_STR, ld->cols[c].name, DRA_INT,
                   static_cast<int>(ld->cols[c].chars), 0);
          reject(ld);
        }
        r = next(ld, &tok);
        if (r == 0 && tok == DRZGT_COMMA) r = next(ld, &tok);
        break;
      }
      case AFTER:
        if (tok == DRBEG_TEXTEND) s = END;
        r = next(ld, &tok);
        break;
      case END:
        if (tok != DRBEG_GT) {
          s = tok == DRBEG_TEXTEND ? END : AFTER;
          r = next(ld, &tok);
          break;
        }
        {
          // A record an earlier try of the batch committed is passed over;
          // one refused goes nowhere, kept as refused with the next commit.
          int ir = ld->passing ? 0 : ld->bad ? (keepref(ld, ld->records + 1) ? 0 : 1) : ld->ins(ld);
          if (ir == 3) {
            refuserec(ld, ld->recline, true);
            drbegrefsend(ld);
            if (!keepref(ld, ld->records + 1)) return failfile(ld, ld->recline);
          } else if (ir == DRBEG_STOPPED) {
            tkfree(ld);
            return ir;
          } else if (ir != 0) {
            return failfile(ld, ld->recline);
          }
          ld->records++;
        }
        s = OUTSIDE;
        r = next(ld, &tok);
        break;
    }
  }
}

int drbegbufs(drbegstate *ld) {
  drsrvstate *st = ld->st;
  ld->rbuf = static_cast<char *>(drumalc(st, st->hpmgr, st->cmdhp, 1, DRBEG_PIECE + 1, __FILE__,
                                         __LINE__));
  ld->pbuf = ld->rbuf ? static_cast<char *>(drumalc(st, st->hpmgr, st->cmdhp, 1, DRBEG_PIECE + 1,
                                                    __FILE__, __LINE__))
                      : nullptr;
  ld->lbuf = ld->pbuf ? static_cast<char *>(drumalc(st, st->hpmgr, st->cmdhp, 1, DRBEG_LINEBUF,
                                                    __FILE__, __LINE__))
                      : nullptr;
  ld->rfill = ld->plen = ld->lpos = ld->lend = 0;
  ld->leof = 0;
  ld->atstart = 1;
  ld->bcount = 0;
  ld->blen = 0;
  if (!ld->lbuf) {
    druetrc();
    return 1;
  }
  return 0;
}

int drbegcolset(drbegstate *ld, const char *const *names, const int16_t *types,
                const int32_t *sizes, int32_t n, const int32_t *atts) {
  drsrvstate *st = ld->st;
  const nlscs *cs = dracncs(st);
  if (n > DRBEG_MAXCOLS) n = DRBEG_MAXCOLS;
  ld->ncols = 0;
  ld->textcol = -1;
  // The database reads the values in the server's set, but those of a
  // server of US7ASCII in its own (see loadcall).
  ld->charcs = cs && cs->pgenc && cs->id != NLS_US7ASCII ? cs : nullptr;
  int32_t len = std::snprintf(ld->insert, sizeof ld->insert, "INSERT into %s values(", ld->table);
  if (len < 0 || len >= DRBEG_INSERT - 5) {
    dracnerr(st, DRFAC_DRG, 11506, 2, 0);
    return 1;
  }
  // The source names the column its texts go into, whatever other columns
  // share its type; a source that names none takes the last long column.
  char want[sizeof ld->cols[0].name];
  nlsupper(cs, want, sizeof want, ld->column, std::strlen(ld->column));
  for (int32_t c = 0; c < n; c++) {
    drbegcol &col = ld->cols[c];
    std::snprintf(col.bind, sizeof col.bind, ":c%d", static_cast<int>(c + 1));
    nlsupper(cs, col.name, sizeof col.name, names[c], std::strlen(names[c]));
    col.att = atts ? atts[c] : c + 1;
    col.chars = 0;
    const bool named = want[0] && std::strcmp(col.name, want) == 0;
    const bool islong = types[c] == DRUO_LONG || types[c] == DRUO_LONGVARCHAR ||
                        types[c] == DRUO_LONGRAW || types[c] == DRUO_LONGVARRAW;
    if (named || (!want[0] && islong)) {
      // The text column; other long columns take attribute values like any
      // character column.
      ld->textcol = c;
      col.type = types[c] == DRUO_LONGRAW || types[c] == DRUO_LONGVARRAW ? DRUO_LONGVARRAW
                                                                          : DRUO_LONGVARCHAR;
      col.size = ld->textsize;
    } else {
      // Any other column takes a value of any length the scanner reads as
      // one token, which the database takes or refuses as its type does;
      // varchar(n) and char(n) take n characters, which are counted here,
      // so that a record that would be refused is refused alone and the
      // rest of its batch goes in with one INSERT.
      col.type = DRUO_STRING;
      col.size = DRZGT_TEXTMAX + 1;
      if ((types[c] == DRUO_VARCHAR2 || types[c] == DRUO_CHAR) && sizes[c] > 0) col.chars = sizes[c];
    }
    int w = std::snprintf(ld->insert + len, sizeof ld->insert - static_cast<size_t>(len), "%s%s",
                          c ? ", " : "", col.bind);
    if (w < 0 || len + w >= DRBEG_INSERT - 5) {
      dracnerr(st, DRFAC_DRG, 11506, 2, 0);
      return 1;
    }
    len += w;
    ld->ncols = c + 1;
  }
  for (int32_t c = 0; c < ld->ncols; c++) {
    if (c != ld->textcol && (ld->cols[c].type != DRUO_STRING)) {
      ld->cols[c].type = DRUO_STRING;
      ld->cols[c].size = DRZGT_TEXTMAX + 1;
      ld->cols[c].chars = 0;
    }
  }
  if (ld->textcol < 0) {
    if (want[0]) dracnerr(st, DRFAC_DRG, 11520, 2, DRA_STR, ld->column, 0);
    else dracnerr(st, DRFAC_DRG, 11517, 2, 0);
    return 1;
  }
  std::memcpy(ld->insert + len, ")", 2);
  drzecol dc[DRBEG_MAXCOLS];
  for (int32_t c = 0; c < ld->ncols; c++) {
    dc[c] = {ld->cols[c].bind, ld->cols[c].type, ld->cols[c].size,
             c == ld->textcol ? static_cast<uint32_t>(DRZE_NOLEN) : 0u};
  }
  rtframe fr;
  volatile int rc = 0;
  RTFRM_TRY(st->msg, fr) { drzenew(st, &ld->rows, 1, dc, ld->ncols); }
  else {
    rtfrmenter(st->msg, &fr);
    rc = 1;
    rtfrmleave(st->msg, &fr);
  }
  rtfrmpop(st->msg, &fr, st->facid[DRFAC_DRG]);
  return rc;
}

void drbegclose(drbegstate *ld) {
  drsrvstate *st = ld->st;
  tkfree(ld);
  drzefree(st, &ld->rows);
  if (ld->curopen) {
    druoend(st, &ld->cur);
    ld->curopen = 0;
  }
  if (ld->fd >= 0) {
    close(ld->fd);
    ld->fd = -1;
  }
  char **bufs[] = {&ld->rbuf, &ld->pbuf, &ld->lbuf, &ld->bbuf, &ld->klines, &ld->kwhys};
  for (char **b : bufs) {
    if (*b) {
      void *p = *b;
      drumfre(st, st->hpmgr, st->cmdhp, &p);
      *b = nullptr;
    }
  }
  int32_t **ints[] = {&ld->blens, &ld->holes, &ld->refs};
  for (int32_t **a : ints) {
    if (*a) {
      void *p = *a;
      drumfre(st, st->hpmgr, st->cmdhp, &p);
      *a = nullptr;
    }
  }
  ld->nholes = ld->holecap = ld->nrefs = ld->refcap = 0;
  ld->bcount = 0;
  ld->blen = ld->bcap = ld->blcap = 0;
  ld->kcount = 0;
  ld->kllen = ld->klcap = ld->kwlen = ld->kwcap = 0;
}

namespace {

/* The source's owner may put rows into the table: it owns it or holds
 * INSERT on it; an owner that is no role but a schema of the servers' own
 * writes as the servers' login (see dr_utl.read_role). A load file must
 * not reach tables its source could not. */
int mayinsert(drbegstate *ld) {
  drsrvstate *st = ld->st;
  drdmpol *src = drqpol(st, ld->polid);
  if (!src) {
    dracnerr(st, DRFAC_DRG, 50607, 2, DRA_INT, static_cast<int>(ld->polid), 0);
    return 1;
  }
  druocur c{};
  int32_t ok = 0;
  int16_t ind = 0;
  char owner[64], table[DRBX_TARGET];
  std::snprintf(owner, sizeof owner, "%s", src->owner);
  std::snprintf(ld->owner, sizeof ld->owner, "%s", src->owner);
  std::snprintf(table, sizeof table, "%s", ld->table);
  int rc = druoprp(st, &c, DRUO_WORK,
                   "SELECT count(*)::integer FROM dr_utl.read_role(dr_utl.role_name(:o)) r "
                   "WHERE has_table_privilege(r.uid, to_regclass(:t), 'INSERT')");
  if (rc != 0) return 1;
  rc = druobnd(st, &c, ":o", owner, sizeof owner, DRUO_STRING);
  if (rc == 0) rc = druobnd(st, &c, ":t", table, sizeof table, DRUO_STRING);
  if (rc == 0) rc = druodef(st, &c, 1, &ok, 4, DRUO_INTEGER, &ind);
  if (rc == 0) {
    rc = druoexf(st, &c, 1);
    if (rc == DRUO_NODATA) rc = 0;
  }
  druoend(st, &c);
  druorbk(st);  // the check leaves no transaction open
  if (rc != 0) return 1;
  if (ok < 1) {
    dracnerr(st, DRFAC_DRG, 11518, 2, DRA_STR, src->owner, DRA_STR, ld->table, 0);
    return 1;
  }
  return 0;
}

/* The table's columns as the catalog has them now, in their order: each
 * one's number and name, its type code as the cursor layer describes a
 * column (long text, bytea, varchar(n) and char(n), anything else) and
 * its bound in characters. Read for every file, never described from a
 * statement the connection keeps prepared, which would describe the table
 * as it stood when first prepared: a column widened, added or dropped
 * since is seen at once. */
constexpr char kShape[] =
    "SELECT a.attnum::integer, a.attname::text,"
    " CASE WHEN a.atttypid = 'pg_catalog.text'::pg_catalog.regtype"
    "        OR (a.atttypid = 'pg_catalog.varchar'::pg_catalog.regtype AND a.atttypmod < 4) THEN 8"
    "      WHEN a.atttypid = 'pg_catalog.bytea'::pg_catalog.regtype THEN 24"
    "      WHEN a.atttypid = 'pg_catalog.varchar'::pg_catalog.regtype THEN 1"
    "      WHEN a.atttypid = 'pg_catalog.bpchar'::pg_catalog.regtype THEN 96 ELSE 5 END,"
    " CASE WHEN a.atttypid IN ('pg_catalog.varchar'::pg_catalog.regtype,"
    "                          'pg_catalog.bpchar'::pg_catalog.regtype) AND a.atttypmod >= 4"
    "      THEN a.atttypmod - 4 ELSE 0 END"
    " FROM pg_catalog.pg_attribute a"
    " WHERE a.attrelid = pg_catalog.to_regclass(:t) AND a.attnum > 0 AND NOT a.attisdropped"
    " ORDER BY a.attnum";

/* Reads the table's shape and builds the INSERT over its columns. */
int drbegdesc(drbegstate *ld) {
  drsrvstate *st = ld->st;
  if (!druoidn(ld->table, 2)) {
    dracnerr(st, DRFAC_DRG, 10722, 2, DRA_STR, ld->table, 0);
    return 1;
  }
  if (mayinsert(ld) != 0) return 1;
  druocur dc{};
  char table[DRBX_TARGET], name[256];
  std::snprintf(table, sizeof table, "%s", ld->table);
  int32_t att = 0, type = 0, size = 0;
  static char names[DRBEG_MAXCOLS][64];
  const char *np[DRBEG_MAXCOLS];
  int16_t types[DRBEG_MAXCOLS];
  int32_t sizes[DRBEG_MAXCOLS], atts[DRBEG_MAXCOLS];
  int32_t n = 0;
  int rc = druoprp(st, &dc, DRUO_WORK, kShape);
  if (rc == 0) {
    rc = druobnd(st, &dc, ":t", table, sizeof table, DRUO_STRING);
    if (rc == 0) rc = druodef(st, &dc, 1, &att, 4, DRUO_INTEGER);
    if (rc == 0) rc = druodef(st, &dc, 2, name, sizeof name, DRUO_STRING);
    if (rc == 0) rc = druodef(st, &dc, 3, &type, 4, DRUO_INTEGER);
    if (rc == 0) rc = druodef(st, &dc, 4, &size, 4, DRUO_INTEGER);
    for (rc = rc == 0 ? druoexf(st, &dc, 1) : rc; rc == 0 && n < DRBEG_MAXCOLS; rc = druofet(st, &dc, 1)) {
      size_t nl = strnlen(name, sizeof names[n] - 1);
      std::memcpy(names[n], name, nl);
      names[n][nl] = 0;
      np[n] = names[n];
      types[n] = static_cast<int16_t>(type);
      sizes[n] = size;
      atts[n] = att;
      n++;
    }
    if (rc == DRUO_NODATA || n == DRBEG_MAXCOLS) rc = 0;
    druoend(st, &dc);
  }
  druorbk(st);  // the read leaves no transaction open
  if (rc == 0) rc = drbegcolset(ld, np, types, sizes, n, atts);
  if (rc == 0) {
    rc = druoprp(st, &ld->cur, DRUO_WORK, ld->insert) != 0;
    ld->curopen = rc == 0;
  }
  if (rc != 0) {
    drzefree(st, &ld->rows);
    druelog(st);
    drueclr(st);
  }
  return rc;
}

/* How far the file went in, in srcq.file_progress (see there): the records
 * dealt with, each with the records among them refused (one row each, in
 * their order; none, one row with a null). */
constexpr char kProgressKey[] =
    " WHERE src_id = :s AND inode = :i AND size = :z AND mtime = :m";
constexpr char kProgressGet[] =
    "SELECT p.records, x FROM srcq.file_progress p LEFT JOIN LATERAL pg_catalog.unnest(p.refused) x"
    " ON true";
constexpr char kProgressOrder[] = " ORDER BY 2";
constexpr char kProgressForget[] = "DELETE FROM srcq.file_progress";

/* Binds the names of the file's row that the statement holds. */
int bindfile(drbegstate *ld, druocur *cur) {
  drsrvstate *st = ld->st;
  int rc = druobnd(st, cur, ":s", &ld->polid, 4, DRUO_INTEGER);
  if (rc == 0) rc = druobnd(st, cur, ":z", &ld->srcsize, 8, DRUO_INTEGER);
  if (rc == 0) rc = druobnd(st, cur, ":m", &ld->srcmtime, 8, DRUO_INTEGER);
  if (rc == 0) rc = druobnd(st, cur, ":i", &ld->srcino, 8, DRUO_INTEGER);
  return rc;
}

/* Where the file the reader handed out stands: what it is, how many of its
 * records an earlier try of the batch dealt with and which of those it
 * refused (a file that changed since has none). No count is kept for a
 * file of another kind of reader. 0, or 1 after logging why it cannot be
 * known. */
int drbegwhere(drbegstate *ld, drobj *rdr) {
  drsrvstate *st = ld->st;
  ld->src[0] = 0;
  ld->skip = ld->records = ld->nholes = ld->nrefused = 0;
  ld->faulted = 0;
  const drbgdfile *f = drbgdcur(rdr);
  if (!f || std::strlen(f->name) >= sizeof ld->src) return 0;
  std::memcpy(ld->src, f->name, std::strlen(f->name) + 1);
  ld->srcsize = f->size;
  ld->srcmtime = f->mtime;
  ld->srcino = f->ino;
  char sql[sizeof kProgressGet + sizeof kProgressKey + sizeof kProgressOrder];
  std::snprintf(sql, sizeof sql, "%s%s%s", kProgressGet, kProgressKey, kProgressOrder);
  druocur c{};
  int32_t records = 0, hole = 0;
  int16_t ind = 0, hind = 0;
  int rc = druoprp(st, &c, DRUO_WORK, sql);
  if (rc == 0) {
    rc = bindfile(ld, &c);
    if (rc == 0) rc = druodef(st, &c, 1, &records, 4, DRUO_INTEGER, &ind);
    if (rc == 0) rc = druodef(st, &c, 2, &hole, 4, DRUO_INTEGER, &hind);
    for (rc = rc == 0 ? druoexf(st, &c, 1) : rc; rc == 0; rc = druofet(st, &c, 1)) {
      if (ind != -1) ld->skip = records;
      if (hind == -1) continue;
      if (!growints(st, &ld->holes, &ld->holecap, ld->nholes + 1)) {
        rc = 1;
        break;
      }
      ld->holes[ld->nholes++] = hole;
    }
    if (rc == DRUO_NODATA) rc = 0;
    druoend(st, &c);
  }
  druorbk(st);  // the look leaves no transaction open
  if (rc != 0) {
    ld->src[0] = 0;
    ld->skip = ld->nholes = 0;
    druelog(st);
    drueclr(st);
    return 1;
  }
  // Those refused before are taken again.
  int32_t before = ld->skip;
  for (int32_t i = 0; i < ld->nholes; i++)
    if (ld->holes[i] <= ld->skip) before--;
  if (before > 0)
    dracnprt(st, st->log, "%s: %d records went in before: passed over\n", DRA_STR, ld->src,
             DRA_SB4, &before, 0);
  if (ld->nholes > 0)
    dracnprt(st, st->log, "%s: %d records refused before: tried again\n", DRA_STR, ld->src,
             DRA_SB4, &ld->nholes, 0);
  return 0;
}

/* The file loaded whole: its count goes. A count left behind names a file
 * by what it was, so that it would not be taken for another's: a failure
 * here is only logged. */
void drbegforget(drbegstate *ld) {
  drsrvstate *st = ld->st;
  if (!ld->src[0]) return;
  char sql[sizeof kProgressForget + sizeof kProgressKey];
  std::snprintf(sql, sizeof sql, "%s%s", kProgressForget, kProgressKey);
  druocur c{};
  int rc = druoprp(st, &c, DRUO_WORK, sql);
  if (rc == 0) {
    rc = bindfile(ld, &c);
    if (rc == 0) rc = druoexe(st, &c);
    druoend(st, &c);
  }
  if (rc == 0) rc = druocmt(st);
  if (rc != 0) {
    druorbk(st);
    druelog(st);
    drueclr(st);
  }
  ld->src[0] = 0;
}

/* Loads one file into the table, its texts into the column; 0, 1 when it
 * failed (the stack is in the log), or DRBEG_STOPPED when the server's
 * stop ended it (nothing refused: the file stays as it is). */
int drbegfile(drbegstate *ld, const char *path, const char *table, const char *column,
              uint8_t withname) {
  drsrvstate *st = ld->st;
  std::snprintf(ld->path, sizeof ld->path, "%s", path);
  std::snprintf(ld->table, sizeof ld->table, "%s", table);
  std::snprintf(ld->column, sizeof ld->column, "%s", column);
  ld->withname = withname;
  ld->textsize = DRBEG_TEXTMAX + 4;
  ld->line = ld->recline = ld->ltline = 0;
  ld->same = 0;
  ld->fd = -1;
  drbegrefforget(ld);
  int rc = drbegbufs(ld);
  if (rc == 0) rc = drbegdesc(ld);
  if (rc == 0) {
    // A link put in the folder after the reader handed the file out is
    // followed only inside the folder, as the reader follows it.
    ld->fd = sdrgopenin(ld->dir, ld->path, 0);
    if (ld->fd < 0) {
      dracnerr(st, DRFAC_DRG, 11101, 2, DRA_STR, ld->path, 0);
      dracnerr(st, DRFAC_DRG, 11516, 2, 0);
      rc = 1;
    }
  }
  // What fails a file before its records (the table, the owner's right, a
  // file that cannot be opened) may be mended by a try again.
  if (rc != 0) ld->again = 1;
  if (rc == 0) {
    rc = drbegrows(ld);
    // The records the batch still holds go in, also when a record after
    // them failed the file; not after a stop.
    int fr = rc == DRBEG_STOPPED ? 0 : flush(ld);
    if (fr == DRBEG_STOPPED) {
      // The file failed after these records, but nothing of them went in:
      // the next try tells its failure again.
      druelog(st);
      drueclr(st);
      rc = fr;
    } else if (fr != 0) {
      if (rc == 0) {
        rc = failfile(ld, ld->recline);
      } else {
        drbegrefuse(ld, ld->recline);
        druelog(st);
        drueclr(st);
      }
    }
    drbegrefsend(ld);
    // Records refused, the rest in: the file stays in the folder, and its
    // next load takes those records alone (see drbegwhere).
    if (rc == 0 && ld->nrefused > 0) {
      dracnerr(st, DRFAC_DRG, 11522, 2, DRA_SB4, &ld->nrefused, DRA_SB4, &ld->records, 0);
      druelog(st);
      drueclr(st);
      rc = 1;
    }
  }
  if (ld->same > 0)
    dracnprt(st, st->log, "%s: %d records stood already in the table with the same values: passed over\n",
             DRA_STR, ld->path, DRA_SB4, &ld->same, 0);
  // A step before the records that the server's stop cancelled (its
  // statement waited for a lock, say) is no fault of the file either.
  if (rc == 1 && druochk(st) != 0) rc = DRBEG_STOPPED;
  // Whatever the table's code left in the fence's session goes.
  if (ld->fenced && druofrs(st) != 0 && rc != DRBEG_STOPPED) rc = 1;
  ld->fenced = 0;
  if (rc == DRBEG_STOPPED) {
    druelog(st);
    drueclr(st);
    drbegclose(ld);
    return rc;
  }
  // A file that failed before its records (a table without a text column,
  // a file that cannot be opened) is refused whole; one that failed at a
  // record, or whose records were refused, was told by its lines (the
  // stack is empty then).
  if (rc != 0) drbegrefuse(ld, 0);
  druelog(st);
  drueclr(st);
  drbegclose(ld);
  return rc;
}

int drbegbnd(drobj *o, int32_t polid, int32_t prefid) {
  drbegstate *ld = ldrof(o);
  if (ld->polid != -1) return ld->polid == polid ? 0 : 1;
  ld->polid = polid;
  ld->prefid = prefid;
  drdplist *l = nullptr;
  if (drdpopn(ld->st, prefid, &l) != 0) {
    druetrc();
    return 1;
  }
  int rc = 0;
  drdmattr *a = nullptr;
  while (rc == 0 && drdpnxt(l, &a) == 0) {
    // CHARSET (1), the set the source's files are written in, chooses the
    // server that loads them (only one that reads that set takes the
    // batch), so the engine reads them in its own.
    if (a->ordinal == 1) continue;
    dracnierr(ld->st, DRFAC_DRG, 100, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT,
              static_cast<int>(a->ordinal), 0);
    rc = 1;
  }
  drdpcls(l);
  if (rc != 0) druetrc();
  return rc;
}

/* The load ends at the server's stop: 11519 alone tells the owner, and the
 * listener puts the batch back as it was. */
void stop(drbegstate *ld) {
  drueclr(ld->st);
  dracnerr(ld->st, DRFAC_DRG, 11519, 2, 0);
}

int drbegload(drobj *o, drobj *trn, drobj *rdr) {
  drbegstate *ld = ldrof(o);
  const drtrnops *t = drops<drtrnops>(trn);
  // Named documents are read only inside the source's folder.
  ld->dir[0] = 0;
  if (const char *d = drbgddir(rdr)) {
    char real[PATH_MAX];
    if (d[0] && realpath(d, real) && std::strlen(real) < sizeof ld->dir)
      std::memcpy(ld->dir, real, std::strlen(real) + 1);
  }
  static char name[DRRDR_NAMESIZE];
  char table[DRBX_TARGET], column[DRBX_TARGET];
  uint8_t withname = 0;
  bool failed = false;
  ld->bwent = 0;
  ld->again = 0;
  // What the scan reported goes to the log now, so that a warning 12100
  // found after a next is the translator's: an input it could not
  // translate and reported to the reader as failed.
  druelog(ld->st);
  drueclr(ld->st);
  int rc = t->next(trn, rdr, name, table, column, &withname);
  for (;;) {
    // A file the reader or the translator failed before the loader saw it
    // (one that cannot be opened, a program that failed or ran too long)
    // may go otherwise another time.
    if (druefind(ld->st, 12100)) {
      failed = true;
      ld->again = 1;
    }
    if (rc != 0) break;
    // A stop loads no further file, and fails none: each stays as it is.
    if (druochk(ld->st) != 0) {
      stop(ld);
      rc = 1;
      break;
    }
    int fr = drbegwhere(ld, rdr);
    if (fr != 0) ld->again = 1;
    if (fr == 0) fr = drbegfile(ld, name, table, column, withname);
    if (fr == DRBEG_STOPPED) {
      stop(ld);
      rc = 1;
      break;
    }
    // The records that went in, with those an earlier try put in: all that
    // were read but those refused.
    int32_t went = ld->records > ld->nrefused ? ld->records - ld->nrefused : 0;
    ld->bwent += went;
    if (fr != 0) {
      failed = true;
      // A file some of whose records went in says so as it stays.
      drbgdpart(rdr, went, ld->records + ld->faulted);
      rc = t->fail(trn, rdr);
      // Its warning goes to the log now: what the next file's next pushes
      // is the reader's or the translator's own.
      if (rc != 1) {
        druelog(ld->st);
        drueclr(ld->st);
      }
    } else {
      rc = t->done(trn, rdr);
      drbegforget(ld);
    }
    if (rc != 0) break;
    name[0] = table[0] = column[0] = 0;
    rc = t->next(trn, rdr, name, table, column, &withname);
  }
  if (failed && rc == 2) drbegend(ld, rdr);
  if (failed && rc != 1) return 0;
  return rc;
}

int drbegfree(drobj **po) {
  if (!po || !*po) return 0;
  drbegstate *ld = ldrof(*po);
  drsrvstate *st = ld->st;
  void *b = ld;
  drumfre(st, st->hpmgr, ld->heap, &b);
  *po = nullptr;
  return 0;
}

const drobjhd<drldrops> kTpl = {{DRCLS_LOADER, 1, nullptr},
                                {.bnd = drbegbnd, .load = drbegload, .free = drbegfree}};

}  // namespace

drobj *drbegnew(drsrvstate *s, drheap h) {
  auto *ld = drobjnew<drbegstate>(s, h, kTpl);
  if (!ld) return nullptr;
  ld->prefid = -1;
  ld->polid = -1;
  ld->fd = -1;
  ld->textcol = -1;
  ld->ins = dbins;
  return &ld->hd.obj;
}
