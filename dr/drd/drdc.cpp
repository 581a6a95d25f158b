// Names of a policy's index objects, whether a command may use them, its
// table suffix and the one the database reports missing, and the policy
// dump written to the server log.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <strings.h>

#include "dr/drd/drd.h"
#include "dr/dru/drue.h"

static drdmcache *dict(drsrvstate *s) { return s ? s->dmcache : nullptr; }

int drdcname(char *buf, size_t size, const char *owner, int32_t polid, const char *suffix) {
  if (!buf || size == 0) return -1;
  long id = static_cast<long>(polid);
  int n = std::snprintf(buf, size, id >= 0 && id <= 99999 ? "%s%sDR_%05ld_%s" : "%s%sDR_%ld_%s",
                        owner ? owner : "", owner ? "." : "", id, suffix ? suffix : "");
  return n;
}

int drdcgrp(char *buf, size_t size, int32_t polid, int32_t grp) {
  if (!buf || size == 0) return -1;
  return std::snprintf(buf, size, "DR_%02ld_GRP_%ld_I1I", static_cast<long>(polid),
                       static_cast<long>(grp));
}

int drdcnam(drsrvstate *s, int32_t polid, const char *suffix, char *buf, uint16_t size) {
  drdmpol *p = drqpol(s, polid);
  if (!p) {
    dracnierr(s, DRFAC_DRG, 50200, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT, (int)polid, 0);
    druetrc();
    return 1;
  }
  int n = drdcname(buf, size, p->owner, p->id, suffix);
  if (n < 0 || n >= static_cast<int>(size)) {
    if (size) buf[0] = '\0';
    dracnierr(s, DRFAC_DRG, 50100, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT, n, 0);
    druetrc();
    return 1;
  }
  // The name is pasted into statement texts: owner and name must be plain.
  if (!druoidn(buf, 2)) {
    dracnerr(s, DRFAC_DRG, 10518, 2, DRA_INT, (int)polid, DRA_STR, p->owner, DRA_STR,
             suffix ? suffix : "", 0);
    druetrc();
    return 1;
  }
  if (n > 32) {
    dracnierr(s, DRFAC_DRG, 50604, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT, (int)polid, 0);
    druetrc();
    return 1;
  }
  return 0;
}

int drdcsfx(drsrvstate *s, int32_t polid, char *buf) {
  drdmpol *p = drqpol(s, polid);
  if (!p) {
    dracnierr(s, DRFAC_DRG, 50200, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_INT, (int)polid, 0);
    druetrc();
    return 1;
  }
  std::memcpy(buf, p->suffix, sizeof p->suffix);
  buf[sizeof p->suffix - 1] = '\0';
  return 0;
}

int drdcgone(drsrvstate *s, int32_t polid, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  char stem[24];
  drdcname(stem, sizeof stem, nullptr, polid, "");
  size_t sn = std::strlen(stem);
  auto namech = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  for (int i = 1;; ++i) {
    int num = 0, sev = 0;
    if (drueget(s, i, &num, &sev) != 0 || num == 0) return 0;
    char text[DRUE_TXTMAX];
    // The database's report of an undefined table: its state, then a text
    // in the database's language that names the table as the statement did.
    if (num != DRUE_DBTEXT || druetxt(s, i, text, sizeof text) != 0 ||
        std::strncmp(text, "42P01", 5) != 0)
      continue;
    for (const char *t = text; *t; ++t) {
      if (strncasecmp(t, stem, sn) != 0 || (t > text && namech(t[-1]))) continue;
      const char *from = t, *to = t + sn;
      while (from > text && (namech(from[-1]) || from[-1] == '.')) --from;
      while (namech(*to)) ++to;
      size_t n = static_cast<size_t>(to - from);
      if (n >= size) n = size - 1;
      std::memcpy(buf, from, n);
      buf[n] = '\0';
      return 1;
    }
  }
}

void drdmdmp(drsrvstate *s, drdmpol *p) {
  if (!s || !p) return;
  rtstream *log = s->log;
  dracnprt(s, log, "POLICY {\n", 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "id", DRA_SB4, &p->id, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "polnam", DRA_STR, p->name, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "owner", DRA_STR, p->owner, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "table", DRA_STR, p->table, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "column", DRA_STR, p->textexpr, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "coltype", DRA_SB4, &p->texttype, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "keycol", DRA_STR, p->keycols, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "keytype", DRA_SB4, &p->keytype, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "linecol", DRA_STR, p->lncol, 0);
  dracnprt(s, log, "%15s = %s\n", DRA_STR, "linetype", DRA_SB4, &p->lntype, 0);
  static const char *const labels[] = {"Data Store", "Compressor", "Filter",
                                       "Lexer",      "Word List",  "Stop List"};
  for (int k = 0; k < 6; ++k) {
    dracnprt(s, log, "%15s {\n", DRA_STR, labels[k], 0);
    drdmpref *pr = druhitm(s, p->comp[k].prefid);
    if (pr) {
      dracnprt(s, log, "%20s = %s\n", DRA_STR, "id", DRA_SB4, &pr->id, 0);
      dracnprt(s, log, "%20s = %s\n", DRA_STR, "name", DRA_STR, pr->name, 0);
      dracnprt(s, log, "%20s = %s\n", DRA_STR, "objid", DRA_SB4, &pr->objid, 0);
    } else {
      dracnprt(s, log, "%20s \n", DRA_STR, "ERROR ...", 0);
    }
    dracnprt(s, log, "%15s\n", DRA_STR, "}", 0);
  }
  dracnprt(s, log, "%15s\n", DRA_STR, "}\n", 0);
}

void drdmdal(drsrvstate *s) {
  drdmcache *c = dict(s);
  if (!c || !c->pols) return;
  int32_t n = 0;
  void *e = nullptr;
  while (druhnxt(c->pols, &e) == 0 && e) {
    drdmdmp(s, static_cast<drdmpol *>(e));
    ++n;
  }
  dracnprt(s, s->log, "Number of policies loaded: %s\n", DRA_SB4, &n, 0);
}

namespace {

// One row for any policy: "S" when the owner's schema is missing, "O" and
// the schema owner's role when that is another user (the servers read the
// policy's table as its owner: whatever the schema's owner put there, a
// view's function, a default, would run with the policy owner's rights),
// "U" and the schema owner's role when the servers may not use it, "T" when the
// table is missing, "C<n>:<name>" for the first of the named columns the
// table lacks, else "". Only names that can be plain column names are
// looked for; the catalogue is read whatever the servers' rights.
constexpr const char kCheckSql[] =
    "SELECT CASE WHEN n.oid IS NULL THEN 'S'"
    " WHEN NOT (n.nspowner OPERATOR(pg_catalog.=) dr_names.login()"
    " OR n.nspowner OPERATOR(pg_catalog.=) CAST('pg_database_owner' AS pg_catalog.regrole)"
    " OR EXISTS (SELECT FROM pg_catalog.pg_roles r WHERE r.oid OPERATOR(pg_catalog.=) n.nspowner"
    " AND (r.rolsuper OR r.rolname OPERATOR(pg_catalog.=) p.o))"
    " OR EXISTS (SELECT FROM pg_catalog.pg_database d WHERE d.datname OPERATOR(pg_catalog.=)"
    " pg_catalog.current_database() AND d.datdba OPERATOR(pg_catalog.=) n.nspowner))"
    " THEN 'O' OPERATOR(pg_catalog.||) pg_catalog.pg_get_userbyid(n.nspowner)"
    " WHEN NOT (pg_catalog.has_schema_privilege(n.oid, 'USAGE')"
    " AND pg_catalog.has_schema_privilege(n.oid, 'CREATE'))"
    " THEN 'U' OPERATOR(pg_catalog.||) pg_catalog.pg_get_userbyid(n.nspowner)"
    " WHEN c.oid IS NULL THEN 'T'"
    " ELSE coalesce((SELECT 'C' OPERATOR(pg_catalog.||) w.i OPERATOR(pg_catalog.||) ':'"
    " OPERATOR(pg_catalog.||) w.k"
    " FROM pg_catalog.unnest(pg_catalog.string_to_array(p.c, ',')) WITH ORDINALITY AS w(k, i)"
    " WHERE w.k OPERATOR(pg_catalog.~) '^[a-z_][a-z0-9_$]*$' AND NOT EXISTS (SELECT FROM"
    " pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) c.oid"
    " AND a.attname OPERATOR(pg_catalog.=) w.k AND a.attnum OPERATOR(pg_catalog.>) 0"
    " AND NOT a.attisdropped) ORDER BY w.i LIMIT 1), '') END"
    " FROM (SELECT pg_catalog.lower(:o) AS o, pg_catalog.lower(:t) AS t,"
    " pg_catalog.lower(pg_catalog.replace(:c, ' ', '')) AS c) p"
    " LEFT JOIN pg_catalog.pg_namespace n ON n.nspname OPERATOR(pg_catalog.=) p.o"
    " LEFT JOIN pg_catalog.pg_class c ON c.relnamespace OPERATOR(pg_catalog.=) n.oid"
    " AND c.relname OPERATOR(pg_catalog.=) p.t";

// Runs sql with the text binds of names and fetches its one text into out;
// 0 / 1.
int fetchone(drsrvstate *s, const char *sql, std::initializer_list<std::pair<const char *, const char *>> binds,
             char *out, int32_t size) {
  druocur *cur = nullptr;
  int16_t ind = 0;
  out[0] = '\0';
  int rc = druoprs(s, s->seshp, sql, &cur);
  for (auto &b : binds)
    if (rc == 0)
      rc = druobnd(s, cur, b.first, const_cast<char *>(b.second), static_cast<int32_t>(std::strlen(b.second) + 1),
                   DRUO_STRING);
  if (rc == 0) rc = druodef(s, cur, 1, out, size, DRUO_STRING, &ind);
  if (rc == 0) rc = druoexf(s, cur, 1);
  if (rc == DRUO_NODATA || ind == -1) rc = 0, out[0] = '\0';
  if (cur) druofre(s, s->seshp, &cur);
  if (rc != 0) druetrc();
  return rc != 0;
}

}  // namespace

int drdcchk(drsrvstate *s, const drdmpol *p) {
  // The key columns, the text column and the line column in that order.
  char cols[sizeof p->keycols + sizeof p->textexpr + sizeof p->lncol + 2];
  int nkeys = 1;
  for (const char *c = p->keycols; *c; ++c) nkeys += *c == ',';
  bool line = p->lncol[0] && std::strcmp(p->lncol, "UNDEFINED") != 0;
  std::snprintf(cols, sizeof cols, "%s,%s%s%s", p->keycols, p->textexpr, line ? "," : "", line ? p->lncol : "");
  char out[DRUE_TXTMAX];
  if (fetchone(s, kCheckSql, {{":o", p->owner}, {":t", p->table}, {":c", cols}}, out, sizeof out) != 0)
    return 1;
  int id = static_cast<int>(p->id);
  char schema[sizeof p->owner];
  for (size_t i = 0; i < sizeof schema; ++i)
    schema[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p->owner[i])));
  switch (out[0]) {
    case 'S': dracnerr(s, DRFAC_DRG, 10561, 2, DRA_INT, id, DRA_STR, schema, 0); break;
    case 'O': dracnerr(s, DRFAC_DRG, 10559, 2, DRA_STR, schema, DRA_INT, id, DRA_STR, out + 1, 0); break;
    case 'U': dracnerr(s, DRFAC_DRG, 10560, 2, DRA_STR, schema, DRA_INT, id, DRA_STR, out + 1, 0); break;
    case 'T': dracnerr(s, DRFAC_DRG, 10562, 2, DRA_INT, id, DRA_STR, schema, DRA_STR, p->table, 0); break;
    case 'C': {
      int n = std::atoi(out + 1);
      const char *name = std::strchr(out, ':');
      const char *field = n <= nkeys ? "pol_key_name" : n == nkeys + 1 ? "pol_text_expr" : "pol_ln_name";
      dracnerr(s, DRFAC_DRG, 10563, 2, DRA_INT, id, DRA_STR, schema, DRA_STR, p->table, DRA_STR,
               name ? name + 1 : out, DRA_STR, field, 0);
      break;
    }
    default: return 0;
  }
  druetrc();
  return 1;
}

int drdcidx(drsrvstate *s, const drdmpol *p) {
  char name[96], out[8];
  drdcname(name, sizeof name, p->owner, p->id, "ktb");
  for (char *c = name; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  if (fetchone(s, "SELECT CASE WHEN pg_catalog.to_regclass(:n) IS NULL THEN 'N' ELSE 'Y' END", {{":n", name}}, out,
               sizeof out) != 0)
    return 1;
  if (out[0] != 'N') return 0;
  dracnerr(s, DRFAC_DRG, 10565, 2, DRA_INT, static_cast<int>(p->id), 0);
  druetrc();
  return 1;
}

namespace {

// The policy whose short question a query sent ahead (see drdcown), or -1.
int32_t g_guarded = -1;

// Pushes 10580 with the whole check's refusal for a command on the policy;
// 0 when it has none.
int refuse(drsrvstate *s, int32_t polid, int32_t command) {
  char pid[16], cmd[16], why[1024];
  std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(polid));
  std::snprintf(cmd, sizeof cmd, "%ld", static_cast<long>(command));
  // One question, on every command: dr_utl.index_check asks the short one
  // (dr_utl.index_state) first and says why only when its answer is not
  // plainly fine.
  if (fetchone(s, "SELECT pg_catalog.left(dr_utl.index_check(:p::integer, :c::integer), 1000)",
               {{":p", pid}, {":c", cmd}}, why, sizeof why) != 0)
    return 1;
  if (why[0] == '\0') return 0;
  dracnerr(s, DRFAC_DRG, 10580, 2, DRA_STR, why, 0);
  druetrc();
  return 1;
}

}  // namespace

int drdcown(drsrvstate *s, int32_t polid, int32_t command) {
  // A query asks the short question first, on every command: whether
  // anything under the names is not as the servers made it, or the index
  // is not whole (dr_utl.index_guard asks dr_utl.index_state, and fails
  // when the answer is no). It goes at the head of the command's first
  // round trip on the work connection, which the database then skips when
  // it fails: the first statement that reads the index never runs before
  // the answer is yes, and costs no round trip of its own. drdctrip turns
  // a failed one into the whole check's refusal. Only then, and for every
  // other command, the whole check, which says why.
  if (command == DRDC_QUERY) {
    drdmpol *p = drqpol(s, polid);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(polid));
    const char *vals[2] = {p ? p->owner : "", pid};
    if (p && druogrd(s, "SELECT dr_utl.index_guard(:o, :p::integer)", vals, 2) == 0) {
      g_guarded = polid;
      return 0;
    }
  }
  return refuse(s, polid, command);
}

int drdctrip(drsrvstate *s, int failed) {
  int32_t polid = g_guarded;
  g_guarded = -1;
  if (polid < 0) return 0;
  // A question no statement took goes now: a command that read nothing of
  // the index is answered as one that did, and so is one that failed on
  // the way (its refusal first, as the question was asked first).
  int rc = druogrn(s, &druorepq);
  druogrd(s, nullptr);
  if (rc != 0) druoerr(s, rc, 0, 2);  // its text, looked for below
  if (rc == 0 && !failed) return 0;
  bool tripped = false;
  for (int i = 1; !tripped; ++i) {
    int num = 0, sev = 0;
    if (drueget(s, i, &num, &sev) != 0 || num == 0) break;
    char text[DRUE_TXTMAX];
    tripped = num == DRUE_DBTEXT && druetxt(s, i, text, sizeof text) == 0 &&
              std::strncmp(text, "DRI01", 5) == 0;
  }
  // (a question that could not be asked is a failure as the database
  // says it)
  if (!tripped) return rc != 0 ? 1 : 0;
  // What the question's failure left (and the statement it kept from
  // running) goes; the refusal says why.
  drueclr(s);
  if (refuse(s, polid, DRDC_QUERY) == 0) {
    // Made whole again between the two questions: said as a failure that
    // may be sent again.
    dracnerr(s, DRFAC_DRG, 10580, 2, DRA_STR, "the index changed while the command ran: send it again", 0);
    druetrc();
  }
  return 1;
}

int drdcdrop(drsrvstate *s, int32_t polid) {
  char pid[16], n[16];
  std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(polid));
  // DDL: committed before and after, as every drop of the servers' is.
  if (fetchone(s, "SELECT dr_utl.index_drop(:p::integer)", {{":p", pid}}, n, sizeof n) != 0) return 1;
  return druocmt(s) != 0;
}
