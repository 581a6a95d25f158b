// The cursor layer over the client library: every open, parse, bind,
// define, execute and fetch of the server, each failure reported through
// druoerr; the one-statement runner; the identifier check and the quoter.
#include "dr/dru/druo.h"

#include <cstring>
#include <string>

#include "dr/dru/drue.h"
#include "platform/db/db.h"

// cda() lays the client's record over the bytes of a druocur, so the two sizes must agree exactly;
// a larger client record would be written past the end of the cursor.
static_assert(sizeof(druocur) == sizeof(kdbcda), "the cursor area is the client's");
// The cursor layer's codes go to the client as they stand, so each must
// equal the client's own. The two sets are enumerations of their own: they
// are compared as the integers they are passed as.
static constexpr bool same(int ours, int client) { return ours == client; }
static_assert(same(DRUO_ONCE, KDB_ONCE));
// The cast in cda() also needs the alignment: a druocur placed at any address valid for it must be
// valid for the client's record.
static_assert(alignof(druocur) >= alignof(kdbcda));
static_assert(sizeof(kdblda) <= sizeof(((drsrvstate *)nullptr)->logarea),
              "login area fits the server state");
static_assert(same(DRUO_WORK, KDB_WORK) && same(DRUO_TRANSPORT, KDB_TRANSPORT) &&
              same(DRUO_FENCE, KDB_FENCE) && same(DRUO_READ, KDB_READ));
static_assert(same(DRUO_VARCHAR2, KDB_VARCHAR2) && same(DRUO_INTEGER, KDB_INTEGER) &&
              same(DRUO_FLOAT, KDB_FLOAT) && same(DRUO_STRING, KDB_STRING) &&
              same(DRUO_LONG, KDB_LONG) && same(DRUO_VARCHAR, KDB_VARCHAR) &&
              same(DRUO_RAW, KDB_RAW) && same(DRUO_LONGRAW, KDB_LONGRAW) &&
              same(DRUO_UNSIGNED, KDB_UNSIGNED) && same(DRUO_LONGVARCHAR, KDB_LONGVARCHAR) &&
              same(DRUO_LONGVARRAW, KDB_LONGVARRAW) && same(DRUO_CHAR, KDB_CHAR) &&
              same(DRUO_CHARZ, KDB_CHARZ));
static_assert(same(DRUO_UNIQUE, KDB_UNIQUE) && same(DRUO_NOTABLE, KDB_NOTABLE) &&
              same(DRUO_EXISTS, KDB_EXISTS) && same(DRUO_NOTINLIST, KDB_NOTINLIST) &&
              same(DRUO_NODATA, KDB_NODATA) && same(DRUO_NULL, KDB_NULLVALUE) &&
              same(DRUO_TRUNC, KDB_TRUNCATED) && same(DRUO_NOSEQ, KDB_NOSEQUENCE) &&
              same(DRUO_NOTCONN, KDB_NOTCONNECTED) && same(DRUO_NOPROC, KDB_NOPROC) &&
              same(DRUO_OVERFLOW, KDB_OVERFLOW) && same(DRUO_BADTEXT, KDB_BADTEXT) &&
              same(DRUO_AGAIN, KDB_AGAIN) && same(DRUO_BADNAME, KDB_BADNAME) &&
              same(DRUO_NOCOLUMN, KDB_UNDEFCOLUMN));

// The table how() falls back on when a caller passes none. The 0 among the steps still reports,
// since report() stays quiet only for negative step numbers.
const druorep druorepd = {DRUE_OPEN, DRUE_PARSE, DRUE_BIND, DRUE_DEFINE, DRUE_EXEC, 0,
                          DRUE_CLOSE, 2, 2};
// Closing is the silent step here: its -1 keeps report() from pushing anything, while the code is
// still returned.
const druorep druorepf = {DRUE_OPEN, DRUE_PARSE, DRUE_BIND, DRUE_DEFINE, DRUE_EXEC, 0, -1, 3, 2};
// With each step negative, nothing is pushed for the steps taken from this table; the caller has
// only the return code to go by.
const druorep druorepq = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

kdblda *lda(void *login) { return static_cast<kdblda *>(login); }

// The client's cursor area inside ours: the unsigned char array of druocur
// provides the storage the client's record lives in.
kdbcda *cda(druocur *c) { return reinterpret_cast<kdbcda *>(c->area); }
const kdbcda *cda(const druocur *c) { return reinterpret_cast<const kdbcda *>(c->area); }

// Lets the steps below take a null rep and still read a complete table.
const druorep &how(const druorep *rep) { return rep ? *rep : druorepd; }

// Reports a failing step unless rc is 0 or one the caller takes as a result.
int report(drsrvstate *st, int rc, int step, int sev, const char *file, int line, int result = -1) {
  // The code goes back to the caller whether or not it was pushed. The result argument names one
  // nonzero code that is an answer rather than a failure, as DRUO_NODATA is for a fetch.
  if (rc != 0 && rc != result && step >= 0) druoerr(st, rc, step, sev, file, line);
  return rc;
}

// Allocate, open on the given connection and parse, for druoprs and druoprst.
int prs(drsrvstate *st, drheap heap, const char *sql, int link, druocur **out) {
  *out = nullptr;
  // The cursor block comes from the given heap, so druofre must later be passed that same heap.
  void *blk = drumalz(st, st->hpmgr, heap, sizeof(druocur), __FILE__, __LINE__);
  if (!blk) {
    druetrc();
    return 1;
  }
  druocur *cur = static_cast<druocur *>(blk);
  std::memset(cur, 0, sizeof *cur);
  // druoprp leaves no open cursor behind when it fails, so only the memory has to be given back
  // here. The caller's pointer stays null in that case.
  if (druoprp(st, cur, link, sql) != 0) {
    drumfre(st, st->hpmgr, heap, &blk);
    druetrc();
    return 1;
  }
  *out = cur;
  return 0;
}

// Spelled out as ASCII ranges, so the answer does not change with the locale and bytes above 127
// are refused.
bool idstart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits and '$' may follow but not lead: "a1$" passes, "1a" does not.
bool idpart(char c) { return idstart(c) || (c >= '0' && c <= '9') || c == '$'; }

}  // namespace

/* ---- cursors ---- */

int druoopn(druocur *cur, void *login) { return kdbopen(cda(cur), lda(login), KDB_WORK); }

// Hands back the client's code without pushing anything and without checking login; druoopc is the
// form that reports and copes with a state that has no login.
int druoopnt(druocur *cur, void *login) { return kdbopen(cda(cur), lda(login), KDB_TRANSPORT); }

// Unreported close, for paths where an earlier error is the one that matters; druoend is the
// reporting form.
int druocls(druocur *cur) { return kdbclose(cda(cur)); }

int druoprs(drsrvstate *st, drheap heap, const char *sql, druocur **out) {
  return prs(st, heap, sql, DRUO_WORK, out);
}

int druoprst(drsrvstate *st, drheap heap, const char *sql, druocur **out) {
  return prs(st, heap, sql, DRUO_TRANSPORT, out);
}

// The close has to come before the free, because the client's record lives inside the block. Its
// result is dropped. Clearing the caller's pointer makes a second call do nothing.
int druofre(drsrvstate *st, drheap heap, druocur **cur) {
  if (!cur || !*cur) return 0;
  kdbclose(cda(*cur));
  void *blk = *cur;
  drumfre(st, st->hpmgr, heap, &blk);
  *cur = nullptr;
  return 0;
}

int drqsexe(drsrvstate *st, const char *sql) {
  // Opening, parsing and executing all report with step 0 instead of the numbered steps of
  // druorepd.
  static const druorep text = {0, 0, 0, 0, 0, 0, -1, 2, 2};
  druocur cur{};
  int rc = druoprp(st, &cur, DRUO_WORK, sql, &text);
  // Closed only when druoprp succeeded, since it closes the cursor itself after a failed parse.
  // The result of the close is ignored so that rc remains that of the execution.
  if (rc == 0) {
    rc = druoexe(st, &cur, &text);
    druocls(&cur);
  }
  // Callers see only 0 or 1; the database's own code is not returned.
  if (rc != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

/* ---- steps ---- */

int druoopc(drsrvstate *st, druocur *cur, int link, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // Without a login the client is not called at all: DRUO_NOTCONN stands in as the result and is
  // reported like a failed open.
  int rc = st->login ? kdbopen(cda(cur), lda(st->login), link) : DRUO_NOTCONN;
  return report(st, rc, r.open, r.opsev, file, line);
}

int druopar(drsrvstate *st, druocur *cur, const char *sql, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // A parse failure takes the severity of opening, opsev; the later steps use sev.
  return report(st, kdbparse(cda(cur), sql), r.parse, r.opsev, file, line);
}

int druoprp(drsrvstate *st, druocur *cur, int link, const char *sql, const druorep *rep,
            const char *file, int line) {
  int rc = druoopc(st, cur, link, rep, file, line);
  if (rc != 0) return rc;
  rc = druopar(st, cur, sql, rep, file, line);
  // druopar has already reported, so the cursor is closed through the client directly: nothing
  // further is pushed and the parse's code is what the caller gets. After any nonzero result the
  // caller has no cursor to close.
  if (rc != 0) kdbclose(cda(cur));
  return rc;
}

int druoend(drsrvstate *st, druocur *cur, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbclose(cda(cur)), r.close, r.sev, file, line);
}

int druobnd(drsrvstate *st, druocur *cur, const char *name, void *buf, int32_t size, int type,
            int16_t *ind, uint16_t *alen, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbbndrv(cda(cur), name, buf, size, type, ind, alen), r.bind, r.sev, file,
                line);
}

int druobnn(drsrvstate *st, druocur *cur, int pos, void *buf, int32_t size, int type, int16_t *ind,
            uint16_t *alen, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbbndrn(cda(cur), pos, buf, size, type, ind, alen), r.bind, r.sev, file, line);
}

int druobna(drsrvstate *st, druocur *cur, const char *name, void *buf, int32_t size, int type,
            int16_t *ind, uint16_t *alen, uint32_t max, uint32_t *count, const druorep *rep,
            const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbbndra(cda(cur), name, buf, size, type, ind, alen, nullptr, max, count),
                r.bind, r.sev, file, line);
}

int druodef(drsrvstate *st, druocur *cur, int pos, void *buf, int32_t size, int type, int16_t *ind,
            uint16_t *alen, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbdefin(cda(cur), pos, buf, size, type, ind, alen), r.define, r.sev, file,
                line);
}

int druodfc(drsrvstate *st, druocur *cur, int pos, void *buf, int32_t size, int type,
            int16_t *ind, uint16_t *alen, uint16_t *rcode, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // As druodef, with the caller's rcode handed to the client as well.
  return report(st, kdbdefin(cda(cur), pos, buf, size, type, ind, alen, rcode), r.define, r.sev,
                file, line);
}

int druoexe(drsrvstate *st, druocur *cur, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  // No code is exempt here: DRUO_NODATA from a plain execution is reported as a failure, unlike in
  // druoexf.
  return report(st, kdbexec(cda(cur)), r.exec, r.sev, file, line);
}

int druoexc(drsrvstate *st, druocur *cur, const char *before, const druorep *rep,
            const char *const *vals, int nvals, const char *file, int line) {
  const druorep &r = how(rep);
  int rc = 0;
  // Three cases: values with a text have their placeholders renumbered first, values without a
  // text are a bad call, and with no values the text goes to the client as it stands, null
  // included.
  if (nvals > 0 && before) {
    // The placeholders of before as the database numbers them; as many
    // names as values, or the call is a fault of its caller.
    size_t len = std::strlen(before);
    // Room for the text to grow by 8 bytes a value as placeholders are rewritten, plus a
    // terminator: 40 characters and 3 values give 40 + 24 + 1 = 65 bytes.
    std::string text(len + 8 * static_cast<size_t>(nvals) + 1, '\0');
    std::string names(len + 2, '\0');
    int n = kdbplaceholders(before, len, text.data(), text.size(), names.data(), names.size());
    // On a mismatch nothing is executed, neither the text in before nor the cursor's statement.
    rc = n == nvals ? kdbexecc(cda(cur), text.c_str(), vals, nvals) : KDB_BADCALL;
  } else {
    rc = nvals > 0 ? KDB_BADCALL : kdbexecc(cda(cur), before);
  }
  // Only a statement opened with DRUO_ONCE is parsed by its execution.
  if (rc != 0 && cda(cur)->fc == KDB_FC_PARSE) return report(st, rc, r.parse, r.opsev, file, line);
  return report(st, rc, r.exec, r.sev, file, line);
}

int druoexn(drsrvstate *st, druocur *cur, uint32_t n, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // The client counts in signed 32 bits, so n must not exceed 2147483647; the same holds for the
  // other row counts cast below.
  return report(st, kdbexn(cda(cur), static_cast<int32_t>(n)), r.exec, r.sev, file, line);
}

int druoexd(drsrvstate *st, druocur *cur, uint32_t n, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  return report(st, kdbexnd(cda(cur), static_cast<int32_t>(n)), r.exec, r.sev, file, line);
}

int druosyn(drsrvstate *st, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  // Works on the login rather than on a cursor, hence the check for one, as in druoopc.
  int rc = st->login ? kdbsync(lda(st->login)) : DRUO_NOTCONN;
  return report(st, rc, r.exec, r.sev, file, line);
}

// Pushes nothing itself, not even for a missing login: each result is a bare code the caller must
// look at.
int druogrd(drsrvstate *st, const char *sql, const char *const *vals, int nvals) {
  if (!st->login) return DRUO_NOTCONN;
  // A null or empty text reaches the client as null, with no values.
  if (!sql || !*sql) return kdbguard(lda(st->login), nullptr);
  // The placeholders as the database numbers them; as many names as
  // values, or the call is a fault of its caller.
  size_t len = std::strlen(sql);
  // Sized as in druoexc, but with no test of nvals beforehand: it must not be negative, or the
  // cast would ask for an enormous string.
  std::string text(len + 8 * static_cast<size_t>(nvals) + 1, '\0');
  std::string names(len + 2, '\0');
  int n = kdbplaceholders(sql, len, text.data(), text.size(), names.data(), names.size());
  if (n != nvals) return KDB_BADCALL;
  return kdbguard(lda(st->login), text.c_str(), vals, nvals);
}

int druogrn(drsrvstate *st, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  int rc = st->login ? kdbguardrun(lda(st->login)) : DRUO_NOTCONN;
  return report(st, rc, r.exec, r.sev, file, line);
}

int druoexf(drsrvstate *st, druocur *cur, uint32_t n, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // Running out of rows is an ordinary outcome of execute-and-fetch, so DRUO_NODATA is returned
  // without a push.
  return report(st, kdbexfet(cda(cur), static_cast<int32_t>(n)), r.exec, r.sev, file, line,
                DRUO_NODATA);
}

namespace {
// The fetch seam: fetches left before the chosen one, and its answer.
long g_fetchat = 0;
int g_fetchrc = 0;
}  // namespace

// Arms the seam for the nth druofet from now: with n = 3 two fetches go to the client and the
// third answers rc. Zero or less disarms it. The counter is shared by all states and cursors, and
// druoexf and druolng do not count.
void druofetat(long n, int rc) {
  g_fetchat = n;
  g_fetchrc = rc;
}

int druofet(drsrvstate *st, druocur *cur, uint32_t n, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // The counter stops at 0, so the chosen answer is given once and later fetches are real again.
  // That one fetch never reaches the client, and its code is reported by the usual rules.
  if (g_fetchat > 0 && --g_fetchat == 0)
    return report(st, g_fetchrc, r.fetch, r.sev, file, line, DRUO_NODATA);
  return report(st, kdbfetch(cda(cur), static_cast<int32_t>(n)), r.fetch, r.sev, file, line,
                DRUO_NODATA);
}

int druohld(drsrvstate *st, druocur *cur, int on, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbhold(cda(cur), on), r.exec, r.sev, file, line);
}

int druowid(drsrvstate *st, druocur *cur, int32_t bytes, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  return report(st, kdbwide(cda(cur), bytes), r.exec, r.sev, file, line);
}

int druoras(drsrvstate *st, druocur *cur, const char *user, const druorep *rep, const char *file,
            int line) {
  const druorep &r = how(rep);
  // A null or empty user turns the first name into null, while the second name and user itself are
  // passed in either case.
  return report(st, kdbrunas(cda(cur), user && *user ? "dr_utl.read_as" : nullptr, "dr_utl.read_next", user), r.exec,
                r.sev, file, line);
}

int druolng(drsrvstate *st, druocur *cur, int row, int pos, void *buf, int32_t size, int type,
            uint32_t *got, uint32_t offset, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  // Reported as a fetch step, with DRUO_NODATA left as a plain result.
  return report(st, kdbflngr(cda(cur), row, pos, buf, size, type, got, offset), r.fetch, r.sev,
                file, line, DRUO_NODATA);
}

int druodsc(drsrvstate *st, druocur *cur, int pos, int32_t *size, int16_t *type, char *name,
            int32_t *namelen, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  // The client fills these in, but they are dropped: callers get size, type and name only.
  int16_t prec = 0, scale = 0, nullok = 0;
  // DRUO_NOTINLIST comes back unreported, so a caller can step through the positions until it
  // appears.
  return report(st, kdbdescr(cda(cur), pos, size, type, name, namelen, &prec, &scale, &nullok),
                r.define, r.sev, file, line, DRUO_NOTINLIST);
}

int druocan(drsrvstate *st, druocur *cur, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  return report(st, kdbcancel(cda(cur)), r.exec, r.sev, file, line);
}

int druocmt(drsrvstate *st, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  int rc = st->login ? kdbcommit(lda(st->login)) : DRUO_NOTCONN;
  // The step is a fixed 0 and not read from rep, so even a table of negative steps such as
  // druorepq does not silence a failed commit.
  return report(st, rc, 0, r.sev, file, line);
}

int druorbk(drsrvstate *st, const druorep *rep, const char *file, int line) {
  const druorep &r = how(rep);
  int rc = st->login ? kdbrollback(lda(st->login)) : DRUO_NOTCONN;
  // Fixed step 0, as in druocmt.
  return report(st, rc, 0, r.sev, file, line);
}

int druoalive(drsrvstate *st, int link) {
  return st->login ? kdbalive(lda(st->login), link) : 0;
}

int druoping(drsrvstate *st, int link) {
  return st->login ? kdbping(lda(st->login), link) : 0;
}

int druodead(drsrvstate *st, int link) {
  // Without a login the link counts as dead, which matches the 0 that druoalive and druoping give.
  return st->login ? kdbdead(lda(st->login), link) : 1;
}

int druowai(drsrvstate *st, int link, int32_t ms, const druorep *rep, const sigset_t *mask,
            const char *file, int line) {
  const druorep &r = how(rep);
  int rc = st->login ? kdbwait(lda(st->login), link, ms, mask) : DRUO_NOTCONN;
  // DRUO_NODATA is an answer of the wait and not a failure, so it skips the report.
  if (rc == DRUO_NODATA) return rc;
  return report(st, rc, r.exec, r.sev, file, line);
}

int druoexr(drsrvstate *st, druocur *cur, const druoride *pre, int npre, const druoride *post,
            int npost, int *at, const druorep *rep, const char *file, int line) {
  // The arrays are passed on by a cast, so the client walks them with its own element size; a
  // difference would misread the entries after the first.
  static_assert(sizeof(druoride) == sizeof(kdbride), "a ride is the client layer's");
  const druorep &r = how(rep);
  int rc = kdbexecr(cda(cur), reinterpret_cast<const kdbride *>(pre), npre,
                    reinterpret_cast<const kdbride *>(post), npost, at);
  return report(st, rc, r.exec, r.sev, file, line);
}

// Read straight from the client's record, so it speaks for the cursor's latest call only and has
// to be fetched before the next one.
uint32_t druorows(const druocur *cur) { return cda(cur)->rpc; }

int druorc(const druocur *cur) { return cda(cur)->rc; }

const char *druofcn(const druocur *cur) { return kdbfcname(cda(cur)->fc); }

int druobnr(char *buf, size_t size, const char *product, uint32_t version, int status) {
  return kdbbanner(buf, size, product, version, status);
}

/* ---- names in statement texts ---- */

bool druoidn(const char *name, int parts) {
  // Accepts one to parts names joined by dots: with parts = 2 both "a" and "a.b" pass and "a.b.c"
  // does not. The whole string must match, so blanks, quotes and an empty name are refused.
  if (!name) return false;
  const char *p = name;
  for (int part = 0; part < parts; ++part) {
    const char *start = p;
    if (!idstart(*p)) return false;
    while (idpart(*p)) ++p;
    // The limit of 63 bytes holds for each part on its own, not for the dotted name.
    if (p - start > 63) return false;
    if (*p == '\0') return true;
    if (*p != '.') return false;
    // Past the dot another part must begin, so "a." fails at idstart on the terminator.
    ++p;
  }
  return false;
}

int druoquo(char *dst, size_t size, const char *text, char q) {
  if (!dst || size == 0) return 1;
  size_t n = 0;
  auto put = [&](char c) {
    // Keeps one byte back for the terminator, so n stays below size.
    if (n + 1 >= size) return false;
    dst[n++] = c;
    return true;
  };
  bool ok = put(q);
  for (const char *p = text ? text : ""; ok && *p; ++p) {
    // A quote character inside the text is doubled. With q a single quote, it's becomes 'it''s', 7
    // characters, and needs a size of at least 8. Null text gives just the two quotes.
    if (*p == q) ok = put(q);
    if (ok) ok = put(*p);
  }
  if (ok) ok = put(q);
  // When it does not fit, dst becomes the empty string: a cut literal would lack its closing quote
  // and change the meaning of the statement around it.
  dst[ok ? n : 0] = '\0';
  return ok ? 0 : 1;
}
