// The server's side of the result-table package dr_rtm: allocate a table
// for a session, release it, recover what ended sessions left. Each call runs
// on a cursor of its own on the transport connection, so a table handed out
// is known to the package at once.
#include <cstring>
#include <string>

#include "dr/drr/drr.h"
#include "dr/dru/dru.h"

namespace {

// A call whose cursor cannot be opened or parsed is fatal; a failing bind or
// execution reports the database's text, then the call's own message.
constexpr druorep kCall = {DRUE_OPEN, DRUE_PARSE, 0, 0, 0, 0, -1, 3, 2};

// Pushes the call's own message after a failure; 1.
int drrtfail(drsrvstate *s, int msg) {
  dracnerr(s, DRFAC_DRG, msg, 2, 0);
  druetrc();
  return 1;
}

// Executes the bound call and closes it; 0, or 1 after the call's message.
int drrtend(drsrvstate *s, druocur *c, int rc, int msg) {
  if (rc == 0) rc = druoexe(s, c, &kCall);
  druocls(c);
  return rc == 0 ? 0 : drrtfail(s, msg);
}

}  // namespace

int drrtalc(drsrvstate *s, int32_t sessid, const char *type, char *name, int32_t keycnt) {
  druocur c{};
  name[0] = '\0';
  if (druoprp(s, &c, DRUO_TRANSPORT,
              "CALL dr_rtm.allocate(:session_id, :table_type, :tablename, :textkey_count)",
              &kCall) != 0)
    return drrtfail(s, 52005);
  int16_t nameind = -1;
  int rc = druobnd(s, &c, ":session_id", &sessid, sizeof sessid, DRUO_INTEGER, nullptr, nullptr,
                   &kCall);
  if (rc == 0)
    rc = druobnd(s, &c, ":table_type", const_cast<char *>(type),
                 static_cast<int32_t>(strlen(type) + 1), DRUO_STRING, nullptr, nullptr, &kCall);
  if (rc == 0)
    rc = druobnd(s, &c, ":tablename", name, DRR_TABNAME, DRUO_STRING, &nameind, nullptr, &kCall);
  if (rc == 0)
    rc = druobnd(s, &c, ":textkey_count", &keycnt, sizeof keycnt, DRUO_INTEGER, nullptr, nullptr,
                 &kCall);
  rc = drrtend(s, &c, rc, 52005);
  if (rc == 0 && nameind == -1) name[0] = '\0';
  return rc;
}

int drrtdea(drsrvstate *s, const char *name) {
  druocur c{};
  if (druoprp(s, &c, DRUO_TRANSPORT, "CALL dr_rtm.deallocate(:tablename)", &kCall) != 0)
    return drrtfail(s, 52006);
  int rc = druobnd(s, &c, ":tablename", const_cast<char *>(name),
                   static_cast<int32_t>(strlen(name) + 1), DRUO_STRING, nullptr, nullptr, &kCall);
  return drrtend(s, &c, rc, 52006);
}

int drrtrcv(drsrvstate *s) {
  druocur c{};
  if (druoprp(s, &c, DRUO_TRANSPORT, "CALL dr_rtm.recover()", &kCall) != 0)
    return drrtfail(s, 52007);
  return drrtend(s, &c, 0, 52007);
}

int drrtprv(drsrvstate *s, const char *user, const char *table, const char *right, int *fence) {
  return drrtprv2(s, user, table, right, nullptr, fence);
}

int drrtprv2(drsrvstate *s, const char *user, const char *table, const char *right,
             const char *right2, int *fence, const char *cols, int32_t *have) {
  if (!druoidn(table, 2)) {
    dracnerr(s, DRFAC_DRG, 52009, 2, DRA_STR, table ? table : "", 0);
    druetrc();
    return 1;
  }
  // Asked on the work connection outside any transaction: no lock is kept.
  // Both rights are asked in one statement: a query command that clears
  // its table and fills it needs two, and a round trip each was most of
  // the cost of a selective query.
  druocur c{};
  int32_t may = 0, may2 = 0, own = 0, gone = 0;
  int16_t mayind = -1, may2ind = -1;
  char code[200] = "";
  int16_t codeind = -1;
  std::string u = user ? user : "", t = table, r = right, r2 = right2 ? right2 : right;
  // A table the user made may carry code of its own (triggers, rules, row
  // security, functions in defaults or a view). A caller that writes it
  // with the user's rights (fence) runs that code as the user; for the
  // others it would run with the servers' rights: such a table is refused.
  // The rights come first, so that a user or table that does not exist is
  // reported as before; the rest is one function resolving the table once,
  // called once (the subquery is kept whole), which leaves out the code
  // check when the caller has a fence and does not need it.
  // With a writer's column list, the columns of it that a table the
  // manager did not hand out holds are counted in the same statement: the
  // writer that fills such a table through the fence needs them, and its
  // own question was a round trip of its own.
  int32_t managed = 0, want = fence ? 0 : 1, ncols = -1;
  int16_t ncolsind = -1;
  bool count = cols && have;
  if (count) *have = -1;
  std::string cl = count ? cols : "";
  // A table that is not there is said to be missing, before any right is
  // asked of it (the rights' question would fail on it with the
  // database's own text).
  std::string sql = "SELECT s.may, s.may2, (s.r).reserved, (s.r).code, (s.r).managed, s.gone";
  if (count)
    sql += ", CASE WHEN NOT (s.r).managed THEN (SELECT count(*) FROM pg_attribute a"
           " WHERE a.attrelid = to_regclass(:tab) AND a.attnum > 0 AND NOT a.attisdropped"
           " AND a.attname = ANY(string_to_array(:cols, ','))) END";
  sql += " FROM (SELECT t.o IS NULL gone, "
         "CASE WHEN t.o IS NOT NULL THEN has_table_privilege(:usr, t.o, :priv) END may, "
         "CASE WHEN t.o IS NOT NULL THEN has_table_privilege(:usr, t.o, :priv2) END may2, "
         "dr_rtm.table_rights(:tab, t.o, "
         ":priv <> 'SELECT' OR :priv2 <> 'SELECT', cast(:want as integer) <> 0) r "
         "FROM (SELECT to_regclass(:tab) o OFFSET 0) t OFFSET 0) s";
  int rc = druoprp(s, &c, DRUO_WORK, sql.c_str());
  if (rc != 0) {
    druetrc();
    return 1;
  }
  rc = druobnd(s, &c, ":usr", u.data(), static_cast<int32_t>(u.size() + 1), DRUO_STRING);
  if (rc == 0)
    rc = druobnd(s, &c, ":tab", t.data(), static_cast<int32_t>(t.size() + 1), DRUO_STRING);
  if (rc == 0)
    rc = druobnd(s, &c, ":priv", r.data(), static_cast<int32_t>(r.size() + 1), DRUO_STRING);
  if (rc == 0)
    rc = druobnd(s, &c, ":priv2", r2.data(), static_cast<int32_t>(r2.size() + 1), DRUO_STRING);
  if (rc == 0) rc = druobnd(s, &c, ":want", &want, sizeof want, DRUO_INTEGER);
  if (rc == 0) rc = druodef(s, &c, 1, &may, sizeof may, DRUO_INTEGER, &mayind);
  if (rc == 0) rc = druodef(s, &c, 2, &may2, sizeof may2, DRUO_INTEGER, &may2ind);
  if (rc == 0) rc = druodef(s, &c, 3, &own, sizeof own, DRUO_INTEGER);
  if (rc == 0) rc = druodef(s, &c, 4, code, sizeof code, DRUO_STRING, &codeind);
  if (rc == 0) rc = druodef(s, &c, 5, &managed, sizeof managed, DRUO_INTEGER);
  if (rc == 0) rc = druodef(s, &c, 6, &gone, sizeof gone, DRUO_INTEGER);
  if (rc == 0 && count)
    rc = druobnd(s, &c, ":cols", cl.data(), static_cast<int32_t>(cl.size() + 1), DRUO_STRING);
  if (rc == 0 && count) rc = druodef(s, &c, 7, &ncols, sizeof ncols, DRUO_INTEGER, &ncolsind);
  // A user who does not exist is reported by the database, then as a
  // right he does not hold.
  static const druorep kFetch = {DRUE_OPEN, DRUE_PARSE, DRUE_BIND, DRUE_DEFINE, 0, 0, -1, 2, 2};
  if (rc == 0) rc = druoexf(s, &c, 1, &kFetch);
  druocls(&c);
  if (rc == 0 && gone) {
    dracnerr(s, DRFAC_DRG, 52012, 2, DRA_STR, table, 0);
    druetrc();
    return 1;
  }
  if (rc == 0 && own) {
    // The server's own tables are no message's, whoever sends it.
    dracnerr(s, DRFAC_DRG, 52010, 2, DRA_STR, table, 0);
    druetrc();
    return 1;
  }
  // The first right the user lacks is the one reported.
  if (rc != 0 || !may || !may2) {
    const char *lack = rc != 0 || !may ? r.c_str() : r2.c_str();
    dracnerr(s, DRFAC_DRG, 52008, 2, DRA_STR, u.c_str(), DRA_STR, table, DRA_STR, lack, 0);
    druetrc();
    return 1;
  }
  if (count) *have = managed || ncolsind < 0 ? -1 : ncols;
  if (fence) {
    *fence = !managed;
    return 0;
  }
  if (codeind >= 0 && !own) {
    dracnerr(s, DRFAC_DRG, 52011, 2, DRA_STR, table, DRA_STR, code, 0);
    druetrc();
    return 1;
  }
  return 0;
}
