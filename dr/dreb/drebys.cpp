/* The stored-query leaf: the hits the stored-query manager saved for a
 * named query, read row by row from the policy's result table in the order
 * of their first document. Only document mode has it: highlighting puts
 * the stored query's own tree in its place. */
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "dr/dra/dra.h"
#include "dr/dras/dras.h"
#include "dr/dreb/drebyint.h"
#include "dr/drp/drtq.h"
#include "dr/dru/drue.h"
#include "dr/dru/druo.h"

/* What a leaf keeps of the rows one statement read: each row's bytes by
 * its token, the row's table, place and version, which no other row and no
 * later version of it shares (a row rewritten or written again gets
 * another), so that bytes kept under a token are those the row still
 * holds. */
struct drebyssnap {
  std::unordered_map<std::string, std::shared_ptr<const std::vector<uint8_t>>> rows;
  size_t bytes = 0;
};

/* The rows read last of each definition (by name), the
 * definitions used longest ago given up first past the bounds below. */
struct drebyskeep {
  struct Slot {
    std::shared_ptr<const drebyssnap> snap;
    uint64_t used = 0;
  };
  std::map<std::string, Slot> slots;
  size_t bytes = 0;
  uint64_t clock = 0;
};

namespace {

/* Bounds of what is kept across queries, and the longest token. */
constexpr size_t kKeepBytes = size_t{64} << 20;
constexpr size_t kKeepSlots = 64;
constexpr int32_t kTokenMax = 64;

/* A leaf's read: what was kept when its statement ran (the tokens it named
 * as known), and what it has read since, which is kept in their place once
 * every row is read. */
struct drebysrd {
  std::string key;
  std::shared_ptr<const drebyssnap> old;
  std::shared_ptr<drebyssnap> fresh;
  std::shared_ptr<const std::vector<uint8_t>> cur;  /* the current row's bytes */
  std::vector<char> known;                          /* kTokenMax bytes a token */
  uint32_t nknown = 0;
  bool keeping = false;  /* fresh holds every row read so far */
};

struct drebysqe : drynode {
  char *name;
  druocur cur;
  uint8_t *row;           /* DREBY_ROWSIZE bytes */
  int16_t ind;
  uint16_t len;
  uint8_t tok[kTokenMax]; /* the row's token; null for a null row */
  int16_t tind;
  uint16_t tlen;
  drebylong big;          /* a row longer than the slot, read whole */
  const uint8_t *data;    /* the current row */
  uint32_t dlen;
  uint32_t at;            /* read position in it */
  uint8_t nextrow;        /* 1: the next entry comes from the next row */
  int32_t opened;
  drebyskeep *keep;
  drebysrd *rd;
};

drebysqe *sqe(drynode *n) { return static_cast<drebysqe *>(n); }

/* Keeps a leaf's rows as those of its definition, in place of what was
 * kept; a store past its bounds gives up the definitions used longest ago. */
void publish(drebyskeep *k, drebysrd *rd) {
  if (!k || !rd->keeping || rd->fresh->bytes > kKeepBytes) return;
  try {
    drebyskeep::Slot &slot = k->slots[rd->key];
    if (slot.snap) k->bytes -= slot.snap->bytes;
    slot.snap = rd->fresh;
    slot.used = ++k->clock;
    k->bytes += rd->fresh->bytes;
    while ((k->bytes > kKeepBytes || k->slots.size() > kKeepSlots) && k->slots.size() > 1) {
      auto old = k->slots.end();
      for (auto it = k->slots.begin(); it != k->slots.end(); ++it)
        if (it->first != rd->key && (old == k->slots.end() || it->second.used < old->second.used)) old = it;
      if (old->second.snap) k->bytes -= old->second.snap->bytes;
      k->slots.erase(old);
    }
  } catch (...) {
    drebyskeepclear(k);
  }
  rd->keeping = false;
}

/* Makes the fetched row the current one: a null row holds no entry, a row
 * the statement named as known is the one kept, another one is read (and
 * kept when the leaf keeps). quiet: a row cut at its slot ends the keeping
 * instead of being read in pieces. 0, or 1 (after pushing unless quiet). */
int take(drsrvstate *st, drheap heap, drebysqe *n, bool quiet) {
  drebysrd *rd = n->rd;
  rd->cur.reset();
  n->data = n->row;
  n->dlen = 0;
  if (n->tind == -1) return 0;
  std::string token;
  try {
    token.assign(reinterpret_cast<const char *>(n->tok), n->tlen);
  } catch (...) {
    if (!quiet) dracnerr(st, DRFAC_DRG, 10900, 3, 0);
    return 1;
  }
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (n->ind == -1) {
    auto it = rd->old ? rd->old->rows.find(token) : decltype(rd->old->rows.end()){};
    if (!rd->old || it == rd->old->rows.end()) {
      if (!quiet)
        dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_STR, n->name, DRA_END);
      return 1;
    }
    bytes = it->second;
  } else {
    const uint8_t *data = n->row;
    uint32_t len = n->len;
    if (quiet && n->ind != 0) return 1;
    if (drebyrowget(st, heap, &n->cur, 0, n->ind, &data, &len, &n->big, n->name) != 0) return 1;
    n->data = data;
    n->dlen = len;
    if (!rd->keeping) return 0;
    try {
      bytes = std::make_shared<const std::vector<uint8_t>>(data, data + len);
    } catch (...) {
      rd->keeping = false;
      return 0;
    }
  }
  if (rd->keeping) {
    try {
      rd->fresh->rows[token] = bytes;
      rd->fresh->bytes += bytes->size() + token.size();
    } catch (...) {
      rd->keeping = false;
    }
  }
  rd->cur = bytes;
  n->data = bytes->data();
  n->dlen = static_cast<uint32_t>(bytes->size());
  return 0;
}

int drebysnext(drsrvstate *st, drheap heap, drynode *dn, uint32_t t, int) {
  drebysqe *n = sqe(dn);
  n->doc = 0;
  n->score = 0;
  for (;;) {
    if (n->nextrow) {
      int rc = druofet(st, &n->cur, 1, &druorepq);
      if (rc == DRUO_NODATA) {
        n->state = DRY_DONE;
        publish(n->keep, n->rd);
        return 0;
      }
      if (rc != 0 && rc != DRUO_TRUNC) {
        druoerr(st, rc, 0, 2);
        return 1;
      }
      n->nextrow = 0;
      n->at = 0;
      if (take(st, heap, n, false) != 0) return 1;
    }
    uint32_t doc = 0;
    uint8_t score = 0;
    if (drebysread(n->data, n->dlen, &n->at, t, &doc, &score) == 0) {
      n->doc = doc;
      n->score = score;
      return 0;
    }
    n->nextrow = 1;
  }
}

int drebysrefuse(drsrvstate *, drheap, drynode *, uint32_t, int) { return 1; }

int drebysfree(drsrvstate *st, drheap heap, drynode *dn, int32_t mode) {
  if (mode == DRY_OCCS) return 1;
  drebysqe *n = sqe(dn);
  if (n->rd && n->rd->keeping && n->opened && n->state != DRY_DONE) {
    /* A walk that ended early: the rows it did not reach came with the
     * statement; read on (nothing goes to the database) so that the next
     * query finds them all kept. */
    for (;;) {
      int rc = druofet(st, &n->cur, 1, &druorepq);
      if (rc == DRUO_NODATA) {
        publish(n->keep, n->rd);
        break;
      }
      if ((rc != 0 && rc != DRUO_TRUNC) || take(st, heap, n, true) != 0) break;
    }
  }
  delete n->rd;
  n->rd = nullptr;
  if (n->opened) {
    if (druocls(&n->cur) != 0) {
      druoerr(st, druorc(&n->cur), DRUE_CLOSE, 2);
      return 1;
    }
    n->opened = 0;
  }
  drebylongfree(st, heap, &n->big);
  void *p = n->row;
  if (p) drumfre(st, st->hpmgr, heap, &p);
  p = n->name;
  if (p) drumfre(st, st->hpmgr, heap, &p);
  return drymrel(st, heap, n);
}

int drebysprint(void *, drynode *dn, int depth) {
  drymline(dn, depth, "\n%.*s%s SQE docid=%d qname=%s ...", "drebysprint", sqe(dn)->name);
  return 0;
}

const drytmpl kSqe = {1, DRYT_SQE, nullptr,
                      {.next = drebysnext, .seek = drebysrefuse, .pos = drebysrefuse,
                       .occ = drebysrefuse, .free = drebysfree, .dump = drebysprint}};

/* Names the tokens of the rows kept for the leaf's definition as known, so
 * that the statement sends only the rows written since. Short of memory
 * the leaf reads every row and keeps nothing; 1 when there is not even
 * room for an empty list, else 0. */
int known(drebysqe *n) {
  drebysrd *rd = n->rd;
  try {
    /* By the name as the statement matches it: a token names one row of
     * one table whichever session's definition it belongs to, so that the
     * sessions that read one 'SYSTEM' definition share what is kept. */
    rd->key = n->name;
    for (char &c : rd->key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    rd->known.assign(kTokenMax, '\0');
    if (!n->keep) return 0;
    rd->fresh = std::make_shared<drebyssnap>();
    auto it = n->keep->slots.find(rd->key);
    if (it != n->keep->slots.end() && it->second.snap) {
      rd->old = it->second.snap;
      it->second.used = ++n->keep->clock;
      rd->known.assign(static_cast<size_t>(kTokenMax) * (rd->old->rows.size() + 1), '\0');
      for (const auto &[token, bytes] : rd->old->rows) {
        if (token.size() >= static_cast<size_t>(kTokenMax)) continue;
        std::memcpy(rd->known.data() + static_cast<size_t>(kTokenMax) * rd->nknown, token.data(), token.size());
        ++rd->nknown;
      }
    }
    rd->keeping = true;
  } catch (...) {
    rd->old.reset();
    rd->fresh.reset();
    rd->nknown = 0;
    rd->keeping = false;
    return rd->known.empty() ? 1 : 0;
  }
  return 0;
}

/* Opens the node's statement and runs it; 0, or 1 after pushing. Each row
 * comes with its token, and with its bytes only when its token is not one
 * of those kept (a row not sent is not read from its table either). */
int drebyssql(drsrvstate *st, const drebysqr *q, drebysqe *n) {
  const char *names[] = {q->result, q->name, q->session, q->firstdoc};
  bool ok = q->table && druoidn(q->table, 2);
  for (const char *c : names) ok = ok && c && druoidn(c, 1);
  if (!ok) {
    dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_STR,
              q->table ? q->table : "(null)", DRA_END);
    return 1;
  }
  n->keep = q->keep;
  n->rd = new (std::nothrow) drebysrd();
  if (!n->rd || known(n) != 0) {
    dracnerr(st, DRFAC_DRG, 10900, 3, 0);
    return 1;
  }
  /* The file too: a table rewritten whole (VACUUM FULL) places rows anew,
   * where a row written by the same transaction as another may take its
   * place. */
  static const char kToken[] =
      "(r.tableoid::text || ':' || pg_relation_filenode(r.tableoid)::text || ':' || r.ctid::text"
      " || ':' || r.xmin::text)";
  char sql[1024];
  if (drasmfmt(st->fmt, sql, sizeof sql,
               "SELECT CASE WHEN %(6)s = ANY(cast(:known as text[])) THEN NULL ELSE r.%(2)s END,"
               " CASE WHEN r.%(2)s IS NULL THEN NULL ELSE convert_to(%(6)s, 'UTF8') END"
               " FROM %(1)s r WHERE r.%(3)s = UPPER(:qname) and r.%(4)s IN ('SYSTEM', :sid)"
               " ORDER BY r.%(5)s",
               DRA_STR, q->table, DRA_STR, q->result, DRA_STR, q->name, DRA_STR, q->session,
               DRA_STR, q->firstdoc, DRA_STR, kToken, DRA_END) < 0) {
    dracnierr(st, DRFAC_DRG, 50600, 2, DRA_STR, __FILE__, DRA_INT, __LINE__, DRA_END);
    return 1;
  }
  if (druoprp(st, &n->cur, DRUO_WORK, sql) != 0) return 1;
  n->opened = 1;
  drebysrd *rd = n->rd;
  if (druobnd(st, &n->cur, ":qname", n->name, static_cast<int32_t>(std::strlen(n->name) + 1),
              DRUO_STRING) != 0 ||
      druobnd(st, &n->cur, ":sid", st->qsess, static_cast<int32_t>(strnlen(st->qsess, sizeof st->qsess - 1) + 1),
              DRUO_STRING) != 0 ||
      druobna(st, &n->cur, ":known", rd->known.data(), kTokenMax, DRUO_STRING, nullptr, nullptr,
              rd->nknown + 1, &rd->nknown) != 0 ||
      druodef(st, &n->cur, 1, n->row, DREBY_ROWSIZE, DRUO_LONGRAW, &n->ind, &n->len) != 0 ||
      druodef(st, &n->cur, 2, n->tok, kTokenMax, DRUO_LONGRAW, &n->tind, &n->tlen) != 0 ||
      druoexe(st, &n->cur) != 0)
    return 1;
  return 0;
}

}  // namespace

int drebysread(const uint8_t *row, uint32_t len, uint32_t *at, uint32_t target, uint32_t *doc,
               uint8_t *score) {
  auto idat = [row](uint32_t k) {
    const uint8_t *p = row + k;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  };
  /* Entries ascend and a zero id ends them: a target past the next entry
   * is found by halving the whole entries left (a zero counting as past
   * every target), so that a rare word ANDed with a large stored query
   * does not walk every entry in between. */
  if (*at <= len && len - *at >= 10) {
    uint32_t n = (len - *at) / 5;
    uint32_t first = idat(*at);
    if (first != 0 && first < target) {
      uint32_t lo = 0, hi = n;  /* entry lo is below the target; hi is not or is past the end */
      while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t id = idat(*at + mid * 5);
        if (id != 0 && id < target) lo = mid;
        else hi = mid;
      }
      *at += hi * 5;
    }
  }
  for (;;) {
    /* An entry that does not fit in what is left ends the row. */
    if (*at > len || len - *at < 5) return 2;
    const uint8_t *p = row + *at;
    uint32_t id = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                  static_cast<uint32_t>(p[2]) << 8 | p[3];
    if (id == 0) return 2;
    *at += 5;
    if (id < target) continue;
    *doc = id;
    *score = p[4];
    return 0;
  }
}

drynode *drebysnew(void *user, drytree *t, drpanode *pn, int32_t nchild, drynode **children) {
  if (t->mode == DRY_OCCS) return nullptr;
  drsrvstate *st = t->srv;
  auto *ctx = static_cast<drebyctx *>(user);
  if (!ctx || !ctx->sqr) {
    dracnerr(st, DRFAC_DRG, 50701, 2, DRA_STR, "stored query expressions in queries", DRA_END);
    return nullptr;
  }
  const char *text = nullptr;
  drops<drtqops>(t->cmp)->text(t->cmp, pn, &text, t->buf);
  auto *n = static_cast<drebysqe *>(drymalc(t, sizeof(drebysqe), &kSqe));
  if (!n) return nullptr;
  size_t len = std::strlen(text ? text : "");
  n->name = static_cast<char *>(drumalc(st, st->hpmgr, t->heap, 1, len + 1, __FILE__, __LINE__));
  n->row = static_cast<uint8_t *>(drumalz(st, st->hpmgr, t->heap, DREBY_ROWSIZE, __FILE__, __LINE__));
  if (n->name) std::memcpy(n->name, text ? text : "", len + 1);
  n->nextrow = 1;
  if (!n->name || !n->row || drebyssql(st, ctx->sqr, n) != 0) {
    drebysfree(st, t->heap, n, DRY_DOCS);
    return nullptr;
  }
  n->stopalt = nullptr;
  n->nchild = nchild;
  n->child = children;
  return n;
}

drebyskeep *drebyskeepnew() { return new (std::nothrow) drebyskeep(); }

void drebyskeepclear(drebyskeep *k) {
  if (!k) return;
  k->slots.clear();
  k->bytes = 0;
}

void drebyskeepfree(drebyskeep *k) { delete k; }
