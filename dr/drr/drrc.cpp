/* The result-table writer: a query's hits by text key go into the caller's
 * result table as rows of key columns and score (and the caller's ids),
 * 512 rows an array insert with one commit each; the table is first
 * cleared by the caller's clearing mode. */
#include <cstring>
#include <string>

#include "dr/dra/dra.h"
#include "dr/dras/dras.h"
#include "dr/drr/drr.h"
#include "dr/dru/drud.h"
#include "dr/dru/drue.h"
#include "platform/nls/nls.h"

namespace {

drrcwr *wrof(drobj *o) { return reinterpret_cast<drrcwr *>(o); }

/* The database's text alone for a failing step: the writer says what failed. */
constexpr druorep kRep = {0, 0, 0, 0, 0, 0, -1, 2, 2};

/* Pushes the open's failure for the failing step's code: 10010 for a
 * column the table lacks, else 10001; closes the cursor; 1. */
// The statement that empties a result table of the servers' own: a
// truncate, or a delete where a truncate would wait for another session
// that has the table open (see dr_rtm.empty_table). (table is a checked
// name.)
std::string cleartext(const char *table) {
  return "select dr_rtm.empty_table('" + std::string(table) + "')";
}

int openfail(drrcwr *w, const char *table, int rc) {
  if (w->opened) druocls(&w->cur);
  w->opened = 0;
  dracnerr(w->st, DRFAC_DRG, rc == DRUO_NOCOLUMN ? DRR_ECOLUMN : DRR_EOPEN, 2, DRA_STR, table, 0);
  druetrc();
  return 1;
}

/* What a writer through the fence has gathered: the clearing statement,
 * sent with the first rows, the statement that fills the table (the copy's,
 * else the insert of the rows), and the rows not yet sent, as the members
 * of a JSON array. The values go beside the statements, bound as one JSON
 * document that both read as their $1 (see vals): no value is ever part
 * of a statement's text. */
struct Pending {
  std::string clear, fill, rows;
};

/* The writer's gathered statements, made on first use. */
Pending &pending(drrcwr *w) {
  if (!w->pend) w->pend = new Pending;
  return *static_cast<Pending *>(w->pend);
}

/* Appends text to a JSON document as a string: its quotes, backslashes
 * and control characters escaped, a character of several bytes copied
 * whole (in some sets a byte of one looks like a backslash or a quote). */
void jsonstr(drrcwr *w, std::string &out, const char *text) {
  static const char hex[] = "0123456789abcdef";
  const nlscs *cs = dracncs(w->st);
  size_t len = std::strlen(text);
  out += '"';
  for (size_t i = 0; i < len;) {
    size_t cl = nlsclen(cs, text + i, len - i);
    if (cl > 1 && i + cl <= len) {
      out.append(text + i, cl);
      i += cl;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

/* The JSON document the gathered statements read as their $1: the open's
 * contains and cursor ids, and the rows not yet sent. */
std::string vals(drrcwr *w) {
  return "{\"conid\":" + std::to_string(w->conid[0]) + ",\"curid\":" + std::to_string(w->curid[0]) +
         ",\"rows\":[" + pending(w).rows + "]}";
}

/* The insert of the rows of the document's "rows" member, each value as
 * the table's column takes it (as it would take a literal of no type). */
std::string rowsinsert(drrcwr *w) {
  std::string t = w->table, cols = "textkey", sel = "r.textkey";
  for (int32_t n = 2; n <= w->nkeys; ++n) {
    cols += ", textkey" + std::to_string(n);
    sel += ", r.textkey" + std::to_string(n);
  }
  static const char *const kCols[] = {", score", ", score, conid", ", score, conid, curid"};
  static const char *const kSel[] = {", r.score", ", r.score, r.conid", ", r.score, r.conid, r.curid"};
  cols += kCols[w->variant];
  sel += kSel[w->variant];
  return "insert into " + t + " (" + cols + ") select " + sel +
         " from pg_catalog.json_populate_recordset(NULL::" + t + ", $1 -> 'rows') r";
}

/* Runs the gathered statements on the user's table as the user, on the
 * fence connection (in one call, which commits); 0, or 1 after the
 * database's text. */
int fenced(drrcwr *w) {
  drsrvstate *st = w->st;
  Pending &p = pending(w);
  druocur c{};
  std::string u = w->user;
  std::string fill = !p.fill.empty() ? p.fill : p.rows.empty() ? std::string() : rowsinsert(w);
  std::string v = vals(w);
  int16_t clearind = p.clear.empty() ? -1 : 0, fillind = fill.empty() ? -1 : 0;
  int rc = druoprp(st, &c, DRUO_FENCE, "CALL dr_utl.write_as(:usr, :clr, :stmt, :vals)", &kRep);
  bool open = rc == 0;
  if (rc == 0)
    rc = druobnd(st, &c, ":usr", u.data(), static_cast<int32_t>(u.size() + 1), DRUO_STRING,
                 nullptr, nullptr, &kRep);
  if (rc == 0)
    rc = druobnd(st, &c, ":clr", p.clear.data(), static_cast<int32_t>(p.clear.size() + 1),
                 DRUO_STRING, &clearind, nullptr, &kRep);
  if (rc == 0)
    rc = druobnd(st, &c, ":stmt", fill.data(), static_cast<int32_t>(fill.size() + 1), DRUO_STRING,
                 &fillind, nullptr, &kRep);
  if (rc == 0)
    rc = druobnd(st, &c, ":vals", v.data(), static_cast<int32_t>(v.size() + 1), DRUO_STRING,
                 nullptr, nullptr, &kRep);
  if (rc == 0) rc = druoexe(st, &c, &kRep);
  if (open) druocls(&c);
  w->dirty = 1;
  p.clear.clear();
  p.fill.clear();
  p.rows.clear();
  return rc;
}

/* Resets the fence connection once the writer is done with it; 0 / 1. */
int reset(drrcwr *w) {
  if (!w->dirty) return 0;
  w->dirty = 0;
  return druofrs(w->st);
}

/* Sends what is gathered for the fence: at the end, or once the rows pass
 * a megabyte; 0 / 1. */
int flush(drrcwr *w, bool end) {
  Pending &p = pending(w);
  int rc = 0;
  if ((end && (!p.clear.empty() || !p.fill.empty() || !p.rows.empty())) || p.rows.size() > (1u << 20))
    rc = fenced(w);
  if (end && reset(w) != 0) rc = 1;
  return rc;
}

/* Whether the user's table has every column the insert names, asked of
 * the catalogue (preparing the insert on the server's connection would
 * plan the user's code with the server's rights), unless the question of
 * the user's rights already counted them; 0, DRUO_NOCOLUMN, or the failing
 * step's code after the database's text. */
int columns(drrcwr *w, const char *table, int32_t shr, int32_t k) {
  drsrvstate *st = w->st;
  char cols[DRR_COLLIST];
  if (drrccols(shr, k, cols, sizeof cols) != 0) return DRUO_NOCOLUMN;
  int32_t want = k + 1 + shr % 3, have = 0;
  if (w->colsknown) return w->colshave == want ? 0 : DRUO_NOCOLUMN;
  std::string t = table;
  druocur c{};
  int rc = druoprp(st, &c, DRUO_WORK,
                   "SELECT count(*) FROM pg_attribute WHERE attrelid = CAST(:tab AS regclass) "
                   "AND attnum > 0 AND NOT attisdropped AND attname = ANY(string_to_array(:cols, ','))",
                   &kRep);
  bool open = rc == 0;
  if (rc == 0)
    rc = druobnd(st, &c, ":tab", t.data(), static_cast<int32_t>(t.size() + 1), DRUO_STRING,
                 nullptr, nullptr, &kRep);
  if (rc == 0)
    rc = druobnd(st, &c, ":cols", cols, static_cast<int32_t>(std::strlen(cols) + 1), DRUO_STRING,
                 nullptr, nullptr, &kRep);
  if (rc == 0) rc = druodef(st, &c, 1, &have, sizeof have, DRUO_INTEGER, nullptr, nullptr, &kRep);
  if (rc == 0) rc = druoexf(st, &c, 1, &kRep);
  if (open) druocls(&c);
  if (rc == 0 && have != want) rc = DRUO_NOCOLUMN;
  return rc;
}

/* Adds the buffered rows to those gathered for a write through the fence,
 * and sends them once they are many; 0 / 1. */
int userrows(drrcwr *w) {
  std::string &rows = pending(w).rows;
  for (int32_t r = 0; r < w->rows; ++r) {
    rows += rows.empty() ? "{" : ",{";
    for (int32_t n = 0; n < w->nkeys; ++n) {
      rows += n == 0 ? "\"textkey\":" : ",\"textkey" + std::to_string(n + 1) + "\":";
      jsonstr(w, rows, w->keys[n][r]);
    }
    rows += ",\"score\":" + std::to_string(w->score[r]);
    if (w->variant >= 1) rows += ",\"conid\":" + std::to_string(w->conid[r]);
    if (w->variant == 2) rows += ",\"curid\":" + std::to_string(w->curid[r]);
    rows += "}";
  }
  return flush(w, false);
}

/* Clears a table of the server's whose truncate waits for the first rows:
 * the whole result of a query that fits one batch goes with the truncate,
 * its keys and scores bound as arrays of one insert run after the
 * truncate in the same transaction, committed in the same round trip
 * (where the truncate, the insert and the commit took one each); a larger
 * result truncates first and goes as array inserts. 0, or 1 after the
 * database's text; *done is set when the rows went with the truncate. */
int clearfirst(drrcwr *w, bool end, bool *done) {
  *done = false;
  if (!w->clearpend) return 0;
  std::string clear = cleartext(w->table);
  if (!end || w->rows <= 0) {
    // (committed at once, as a truncate of its own was)
    if (drqsexe(w->st, clear.c_str()) != 0 || druocmt(w->st, &kRep) != 0) return 1;
    w->clearpend = 0;
    return 0;
  }
  // An empty value is bound as null, by these arrays as by the array insert.
  std::string sql = "insert into " + std::string(w->table) + " (textkey";
  for (int32_t n = 2; n <= w->nkeys; ++n) sql += ", textkey" + std::to_string(n);
  sql += ", score) select * from unnest(cast(:textkey as varchar[])";
  for (int32_t n = 2; n <= w->nkeys; ++n)
    sql += ", cast(:textkey" + std::to_string(n) + " as varchar[])";
  sql += ", cast(:score as integer[]))";
  drsrvstate *st = w->st;
  druocur c{};
  uint32_t counts[DRR_MAXKEYS + 1];
  for (uint32_t &k : counts) k = static_cast<uint32_t>(w->rows);
  int rc = druoprp(st, &c, int{DRUO_WORK} | DRUO_ONCE, sql.c_str(), &kRep);
  bool open = rc == 0;
  for (int32_t n = 0; rc == 0 && n < w->nkeys; ++n) {
    std::string name = n == 0 ? ":textkey" : ":textkey" + std::to_string(n + 1);
    rc = druobna(st, &c, name.c_str(), w->keys[n], DRR_KEYCELL, DRUO_STRING, nullptr, nullptr,
                 counts[n], &counts[n], &kRep);
  }
  if (rc == 0)
    rc = druobna(st, &c, ":score", w->score, 4, DRUO_INTEGER, nullptr, nullptr,
                 counts[DRR_MAXKEYS], &counts[DRR_MAXKEYS], &kRep);
  if (rc == 0) rc = druoexc(st, &c, clear.c_str(), &kRep);
  if (open) druocls(&c);
  if (rc != 0) return 1;
  *done = true;
  w->clearpend = 0;
  return 0;
}

int prepnow(drrcwr *w);

/* Sends the buffered rows and commits (end: the last rows of the query);
 * 0, or 1 after 50850 and 10002 (the rows stay buffered). */
int send(drrcwr *w, bool end = false) {
  bool done = false;
  if (!w->user && clearfirst(w, end, &done) != 0) {
    dracnerr(w->st, DRFAC_DRG, DRR_ESEND, 2, 0);
    druetrc();
    return 1;
  }
  if (done) w->rows = 0;
  if (w->rows == 0) return 0;
  if (w->user ? userrows(w) != 0
              : prepnow(w) != 0 ||
                    druoexn(w->st, &w->cur, static_cast<uint32_t>(w->rows), &kRep) != 0 ||
                    druocmt(w->st, &kRep) != 0) {
    dracnerr(w->st, DRFAC_DRG, DRR_ESEND, 2, 0);
    druetrc();
    return 1;
  }
  w->rows = 0;
  return 0;
}

/* The statement's pieces by insert variant (0, 1, 2): the fixed texts of a
 * single key, and the middles and tails of several. */
const char *const kFixed[] = {
    "insert into %(1)s (textkey, score) values (:textkey, :score)",
    "insert into %(1)s (textkey, score, conid) values  (:textkey, :score, :conid)",
    "insert into %(1)s (textkey, score, conid, curid) values  (:textkey, :score,:conid, :curid)"};
const char *const kMiddle[] = {", score) values (:textkey,", ", score, conid) values (:textkey,",
                               ", score, conid, curid) values (:textkey,"};
const char *const kTail[] = {":score)", ":score, :conid)", ":score,:conid, :curid)"};

/* Formats a piece into the statement; false when it does not fit. */
template <class... A>
bool piece(drsrvstate *st, std::string &sql, size_t size, const char *fmt, A... args) {
  char buf[1024];
  int n = drasmfmt(st->fmt, buf, size, fmt, args..., DRA_END);
  if (n < 0) return false;
  sql.append(buf, static_cast<size_t>(n));
  return sql.size() < 1024;
}

/* The insert statement of a variant for k key columns; false when it does
 * not fit. */
bool insert(drsrvstate *st, const char *table, int variant, int32_t k, std::string &sql) {
  if (k <= 1) return piece(st, sql, 1024, kFixed[variant], DRA_STR, table);
  /* Pieces of several keys are formatted into 20-byte buffers, but the
   * table's name takes more. */
  bool ok = piece(st, sql, 1024, "insert into %(1)s (textkey", DRA_STR, table);
  for (int32_t n = 2; ok && n <= k; ++n) ok = piece(st, sql, 20, ", textkey%(1)d", DRA_INT, static_cast<int>(n));
  ok = ok && piece(st, sql, 1024, kMiddle[variant]);
  for (int32_t n = 2; ok && n <= k; ++n) ok = piece(st, sql, 20, " :textkey%(1)d, ", DRA_INT, static_cast<int>(n));
  return ok && piece(st, sql, 1024, kTail[variant]);
}

/* Prepares the writer's insert, sql, and binds its arrays; 0, or 1 after
 * the open's failure. */
int prepins(drrcwr *w, const std::string &sql) {
  drsrvstate *st = w->st;
  int rc = druoprp(st, &w->cur, DRUO_WORK, sql.c_str(), &kRep);
  w->opened = rc == 0;
  /* Step 3: the arrays. */
  for (int32_t n = 1; rc == 0 && n <= w->nkeys; ++n) {
    char name[20];
    drasmfmt(st->fmt, name, sizeof name, n == 1 ? ":textkey" : ":textkey%(1)d", DRA_INT,
             static_cast<int>(n), DRA_END);
    rc = druobnd(st, &w->cur, name, w->keys[n - 1], DRR_KEYCELL, DRUO_STRING, nullptr, nullptr, &kRep);
  }
  if (rc == 0) rc = druobnd(st, &w->cur, ":score", w->score, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
  if (rc == 0 && w->variant >= 1) {
    rc = druobnd(st, &w->cur, ":conid", w->conid, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
  }
  if (rc == 0 && w->variant == 2) {
    rc = druobnd(st, &w->cur, ":curid", w->curid, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
  }
  if (rc != 0) return openfail(w, w->table, rc);
  return 0;
}

/* Prepares the insert the open left to the first rows sent; 0, or 1 after
 * the open's failure. */
int prepnow(drrcwr *w) {
  if (!w->lazy) return 0;
  std::string sql;
  if (!insert(w->st, w->table, w->variant, w->nkeys, sql)) {
    dracnierr(w->st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_STR, w->table, 0);
    return openfail(w, w->table, 0);
  }
  if (prepins(w, sql) != 0) return 1;
  w->lazy = 0;
  return 0;
}

int drrcopen(drobj *o, const void *target, int32_t shr, int32_t conid, int32_t curid,
             int32_t nkeys) {
  drrcwr *w = wrof(o);
  drsrvstate *st = w->st;
  const char *table = static_cast<const char *>(target);
  if (!table || !druoidn(table, 2)) {
    dracnerr(st, DRFAC_DRG, 52009, 2, DRA_STR, table ? table : "", 0);
    druetrc();
    return 1;
  }
  if (shr < 0 || shr > 5) {
    dracnerr(st, DRFAC_DRG, DRR_ESHR, 2, DRA_SB4, &shr, 0);
    druetrc();
    return 1;
  }
  /* A policy has at least one key column; more than a table can take would
   * be written past the arrays. */
  if (nkeys > DRR_MAXKEYS) {
    dracnerr(st, DRFAC_DRG, DRR_EKEYCNT, 2, DRA_SB4, &nkeys, 0);
    druetrc();
    return 1;
  }
  int32_t k = nkeys < 1 ? 1 : nkeys;
  int variant = shr % 3;
  /* Step 1: clearing. */
  if (w->user) {
    /* A table the user made: cleared and filled as he, the rows of a
     * batch bound as one document. */
    int rc = columns(w, table, shr, k);
    if (rc != 0) return openfail(w, table, rc);
    std::string sql = shr == 0   ? "truncate table " + std::string(table)
                      : shr <= 2 ? "delete from " + std::string(table) +
                                       " where conid = cast($1 ->> 'conid' as integer)"
                                 : std::string();
    if (shr == 2) sql += " and curid = cast($1 ->> 'curid' as integer)";
    // The table is cleared with the first rows, or at the end: a command
    // that fails before leaves the user's rows as they were.
    pending(w).clear = sql;
  } else if (shr == 0) {
    /* Truncated with the first rows sent, or at the end (see clearfirst);
     * a table it cannot be is reported then. */
    w->clearpend = 1;
  } else if (shr <= 2) {
    char sql[256];
    const char *fmt = shr == 1 ? "delete from %(1)s where conid = :conid"
                               : "delete from %(1)s where conid = :conid and curid = :curid";
    if (drasmfmt(st->fmt, sql, sizeof sql, fmt, DRA_STR, table, DRA_END) < 0) return openfail(w, table, 0);
    int rc = druoprp(st, &w->cur, DRUO_WORK, sql, &kRep);
    w->opened = rc == 0;
    if (rc == 0) rc = druobnd(st, &w->cur, ":conid", &conid, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
    if (rc == 0 && shr == 2)
      rc = druobnd(st, &w->cur, ":curid", &curid, 4, DRUO_INTEGER, nullptr, nullptr, &kRep);
    if (rc == 0) rc = druoexe(st, &w->cur, &kRep);
    if (rc == 0) rc = druocmt(st, &kRep);
    if (rc != 0) return openfail(w, table, rc);
    druocls(&w->cur);
    w->opened = 0;
  }
  /* Step 2: the insert, kept open. */
  std::string sql;
  if (!insert(st, table, variant, k, sql)) {
    dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_STR, table, 0);
    return openfail(w, table, 0);
  }
  w->keys = static_cast<char(*)[DRR_BATCH][DRR_KEYCELL]>(
      drumalc(st, st->hpmgr, w->heap, static_cast<size_t>(k), sizeof(*w->keys), __FILE__, __LINE__));
  if (!w->keys) {
    druetrc();
    return 1;
  }
  w->nkeys = k;
  w->variant = variant;
  w->table = table;
  for (int32_t &c : w->conid) c = conid;
  for (int32_t &c : w->curid) c = curid;
  w->rows = 0;
  if (w->user) return 0;
  /* A table the command made itself has its insert prepared when rows are
   * first sent through it, which a query that writes them by a statement
   * of its own never does: the round trip would prepare what is not used. */
  w->lazy = shr >= 3 && drrcknown && drrcknown(st, table);
  if (w->lazy) return 0;
  return prepins(w, sql);
}

/* Refuses a key value that does not fit its cell; 1. */
int toolong(drrcwr *w, size_t len) {
  int32_t n = static_cast<int32_t>(len);
  dracnerr(w->st, DRFAC_DRG, DRR_EKEYLEN, 2, DRA_SB4, &n, 0);
  druetrc();
  return 1;
}

/* Copies one key text into the cells of row r: whole with one key column,
 * else split at the commas no backslash escapes, a value a column; values
 * past the key count are dropped. 0, or 1 for a value longer than a cell. */
int putkey(drrcwr *w, int32_t r, const char *key) {
  const nlscs *cs = dracncs(w->st);
  size_t len = std::strlen(key);
  if (w->nkeys == 1) {
    if (len >= DRR_KEYCELL) return toolong(w, len);
    std::memcpy(w->keys[0][r], key, len + 1);
    return 0;
  }
  int32_t col = 0;
  size_t at = 0;
  char *cell = w->keys[0][r];
  for (size_t i = 0; i < len;) {
    size_t cl = nlsclen(cs, key + i, len - i);
    if (cl == 0) cl = 1;
    if (cl == 1 && key[i] == ',') {
      cell[at] = '\0';
      ++i;
      if (++col >= w->nkeys) return 0;  /* the extra values are dropped */
      cell = w->keys[col][r];
      at = 0;
      continue;
    }
    if (cl == 1 && key[i] == '\\' && i + 1 < len) {
      ++i;  /* the next character stands for itself */
      cl = nlsclen(cs, key + i, len - i);
      if (cl == 0) cl = 1;
    }
    if (at + cl >= DRR_KEYCELL) return toolong(w, at + cl);
    std::memcpy(cell + at, key + i, cl);
    at += cl;
    i += cl;
  }
  cell[at] = '\0';
  /* Columns the key gave no value keep an empty value. */
  for (int32_t c = col + 1; c < w->nkeys; ++c) w->keys[c][r][0] = '\0';
  return 0;
}

int drrcputrows(drobj *o, int32_t n, const char *const *keys, const uint8_t *scores) {
  drrcwr *w = wrof(o);
  for (int32_t i = 0; i < n; ++i) {
    /* A batch that could not be sent is tried again before the row that
     * would lie past the arrays. */
    if (w->rows >= w->batch && send(w) != 0) {
      dracnerr(w->st, DRFAC_DRG, DRR_ESEND, 2, 0);
      return 1;
    }
    if (putkey(w, w->rows, keys[i]) != 0) return 1;
    w->score[w->rows] = scores[i];
    if (++w->rows == w->batch && send(w) != 0) {
      dracnerr(w->st, DRFAC_DRG, DRR_ESEND, 2, 0);
      return 1;
    }
  }
  return 0;
}

int drrcfinish(drobj *o) {
  drrcwr *w = wrof(o);
  if (send(w, true) != 0) return 1;
  if (w->user && flush(w, true) != 0) {
    dracnerr(w->st, DRFAC_DRG, DRR_ESEND, 2, 0);
    druetrc();
    return 1;
  }
  return 0;
}

int drrcclose(drobj *o, int32_t how) {
  drrcwr *w = wrof(o);
  if (how != 2) return 0;
  if (w->opened) druocls(&w->cur);
  w->opened = 0;
  w->rows = 0;
  w->clearpend = 0;
  w->lazy = 0;
  if (w->pend) *static_cast<Pending *>(w->pend) = Pending{};
  return 0;
}

int drrcdestroy(drobj *o) {
  drrcwr *w = wrof(o);
  drrcclose(o, 2);
  drsrvstate *st = w->st;
  drheap heap = w->heap;
  // A writer given up on leaves nothing of the user's on the fence.
  if (reset(w) != 0) druetrc();
  delete static_cast<Pending *>(w->pend);
  void *p = w->keys;
  if (p) drumfre(st, st->hpmgr, heap, &p);
  p = w;
  drumfre(st, st->hpmgr, heap, &p);
  return 0;
}

int drrcputhits(drobj *, int32_t, const uint32_t *, const uint8_t *) { return 0; }
int drrcbatch(drobj *) { return DRR_FEED; }

const drobjhd<drrwrops> kTpl = {{DRCLS_RESULT, 1, nullptr},
                                {.open = drrcopen,
                                 .putrows = drrcputrows,
                                 .finish = drrcfinish,
                                 .close = drrcclose,
                                 .destroy = drrcdestroy,
                                 .puthits = drrcputhits,
                                 .batchsize = drrcbatch}};

}  // namespace

int (*drrcknown)(drsrvstate *s, const char *table) = nullptr;

void drrcusr(drobj *o, const char *user) { wrof(o)->user = user; }

int drrccols(int32_t shr, int32_t nkeys, char *buf, size_t size) {
  if (shr < 0 || shr > 5 || nkeys > DRR_MAXKEYS) return 1;
  std::string cols = "textkey";
  for (int32_t n = 2; n <= nkeys; ++n) cols += ",textkey" + std::to_string(n);
  int variant = shr % 3;
  cols += variant == 0 ? ",score" : variant == 1 ? ",score,conid" : ",score,conid,curid";
  if (cols.size() >= size) return 1;
  std::memcpy(buf, cols.c_str(), cols.size() + 1);
  return 0;
}

int drrccopy(drobj *o, const char *src) {
  drrcwr *w = wrof(o);
  drsrvstate *st = w->st;
  if (!w->user || !w->keys || !w->table || w->rows != 0) {
    dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, 0);
    return 1;
  }
  if (!src || !druoidn(src, 2)) {
    dracnerr(st, DRFAC_DRG, 52009, 2, DRA_STR, src ? src : "", 0);
    druetrc();
    return 1;
  }
  std::string keys = "textkey", from = "s.textkey";
  for (int32_t n = 2; n <= w->nkeys; ++n) {
    keys += ", textkey" + std::to_string(n);
    from += ", s.textkey" + std::to_string(n);
  }
  // The conid is read from the document as the user's column takes it,
  // whatever type it is.
  std::string t = w->table;
  pending(w).fill = "insert into " + t + " (" + keys + ", score, conid) select " + from +
                    ", s.score, c.conid from " + std::string(src) +
                    " s, pg_catalog.json_populate_record(NULL::" + t + ", $1) c";
  int rc = fenced(w);
  if (reset(w) != 0) rc = 1;
  if (rc != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

void drrchave(drobj *o, int32_t have) {
  drrcwr *w = wrof(o);
  w->colsknown = have >= 0;
  w->colshave = have;
}

bool drrcinto(drobj *o, drrcdirect *d) {
  if (!o || drops<drrwrops>(o)->putrows != kTpl.ops.putrows) return false;
  drrcwr *w = wrof(o);
  // The writer must be open on its table (keys made) with nothing held.
  if (w->user || !w->keys || !w->table || w->nkeys != 1 || w->rows != 0) return false;
  d->table = w->table;
  d->variant = w->variant;
  d->conid = w->conid[0];
  d->curid = w->curid[0];
  d->clear = w->clearpend;
  return true;
}

int drrcfilled(drobj *o, const drrcdirect *d, bool ok) {
  drrcwr *w = wrof(o);
  if (ok && d->clear) {
    w->clearpend = 0;  // the statement that cleared the table committed itself
    return 0;
  }
  if (!ok || druocmt(w->st, &kRep) != 0) {
    dracnerr(w->st, DRFAC_DRG, DRR_ESEND, 2, 0);
    druetrc();
    return 1;
  }
  return 0;
}

drobj *drrcnew(drsrvstate *s, drheap heap) {
  drrcwr *w = drobjnew<drrcwr>(s, heap, kTpl);
  if (!w) return nullptr;
  w->batch = DRR_BATCH;
  w->nkeys = 1;
  return &w->hd.obj;
}
