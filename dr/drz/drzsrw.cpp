/* The statement rewrite driver: rw_parse walks a statement token by token,
 * copies it into the output text, follows the clauses of every SELECT,
 * hands the text predicates to their handlers and ends with generation,
 * bookkeeping and, on request, evaluation; rw_close releases what it made. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dr/drr/drr.h"
#include "dr/dru/drue.h"
#include "dr/drz/drzint.h"

drzsvc drzsops = {drzfres, drrtalc, drzrrel, nullptr, drzrsave, drzrclean, drzrprep};

namespace {

constexpr int32_t kFail = 11300;
constexpr int32_t kNoCompare = 52050; /* a CONTAINS that is compared with nothing */
constexpr int32_t kSelects = 49;  /* SELECTs one statement may hold */
constexpr int32_t kNoQuery = 11340;  /* a text predicate outside any query of the statement */
constexpr int32_t kEmpty = 11341;    /* a statement of no token at all */

/* Token codes of the words that begin or end a condition. */
enum : uint16_t {
  kAnd = 8, kBetween = 17, kConnect = 30, kFor = 66, kGroup = 75, kHaving = 76, kIntersect = 92,
  kMinusKw = 112, kNot = 129, kOr = 140, kOrder = 141, kWhen = 147, kStart = 186, kExcept = 192,
  kThen = 198, kUnion = 202, kWhere = 213
};

/* Whether a token next to a CONTAINS leaves its score standing alone as a
 * condition: before it, a word or parenthesis after which a condition
 * begins; after it, the end of the text or a word that ends a condition.
 * Anything else (a comparison, arithmetic, a cast, a comma of a function's
 * arguments, BETWEEN, IN, IS, LIKE, a CASE's ELSE) makes the score part of
 * an expression, which PostgreSQL judges as it stands. */
bool alone(uint16_t tok, bool after) {
  switch (tok) {
    case kWhere:
    case kAnd:
    case kOr:
    case kHaving:
    case kWhen:
      return true;
    case kNot:
    case DRZGT_LPAREN:
      return !after;
    case DRZGT_EOT:
    case DRZGT_IDENT:
    case kConnect:
    case kFor:
    case kGroup:
    case kIntersect:
    case kMinusKw:
    case kOrder:
    case kStart:
    case kExcept:
    case kThen:
    case kUnion:
      return after;
    default:
      return false;
  }
}
constexpr int32_t kNameMax = 30;  /* bytes of the bookkeeping rows' user name */

int32_t clausemsg(int32_t clause) {
  static const int32_t msgs[] = {11323, 11317, 11318, 11319, 11316,
                                 11321, 11322, 11307, 11308, 11309};
  return clause >= 0 && clause <= 9 ? msgs[clause] : 11324;
}

/* The walk's own variables. */
struct walkvars {
  drzsblk *blk;      /* current query block */
  drzscol *rec;      /* pending select-list column */
  bool plain;        /* the item is so far a plain column reference */
  bool hasrowid;     /* the item holds ROWID */
  bool need;         /* a new record is needed */
  int32_t run;       /* identifiers, ROWID and "*" in a row */
  uint8_t marks[kSelects + 1];
  bool giveup;       /* ROWID tracking given up */
  int32_t selects;
  uint16_t prev;     /* the token before the current one, a BETWEEN's AND as BETWEEN */
  uint16_t opened;   /* the token before the current run of "(" */
  uint64_t between;  /* bit d: a BETWEEN at parenthesis depth d awaits its AND */
  bool scored;       /* a CONTAINS ended, a condition beginning before it */
  const char *first; /* the statement's first word, past its opening parentheses */
  volatile uint16_t *outside; /* where the word met outside any query is told, or null */
};

/* Bit of a parenthesis depth in walkvars.between; none past 63, where a
 * BETWEEN's AND is taken for a condition's. */
uint64_t depthbit(int32_t depth) { return depth >= 0 && depth < 64 ? uint64_t{1} << depth : 0; }

void freecol(drsrvstate *st, drzscol **c) {
  if (!*c) return;
  drzrfreestr(st, &(*c)->schema);
  drzrfreestr(st, &(*c)->table);
  drzrfreestr(st, &(*c)->column);
  drzrfreestr(st, &(*c)->alias);
  drzfree(st, *c);
  *c = nullptr;
}

drzgtstr *tokname(drsrvstate *st, const drzgtstate *gt) {
  return drzgtnewstr(st, gt->toktext, gt->toklen,
                     static_cast<int32_t>(gt->tokstart.pos - gt->text));
}

/* Writes text with every "%" doubled, so that only markers hold one. */
void outpct(drsrvstate *st, drzsstate *rs, const char *text, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    if (text[i] == '%') drzout(st, rs, "%", 1);
    drzout(st, rs, text + i, 1);
  }
}

drzscol *take(drsrvstate *st, walkvars *w) {
  if (w->need || !w->rec) {
    freecol(st, &w->rec);
    w->rec = static_cast<drzscol *>(drzalloc(st, sizeof(drzscol), __FILE__, __LINE__));
    w->need = false;
  }
  return w->rec;
}

void closeitem(drsrvstate *st, walkvars *w) {
  if (!w->giveup && w->rec && !w->need) {
    if (!w->rec->column) drzgterr(st, DRZ_DB | 1747);
    if (w->hasrowid) {
      if (w->blk->lastrowid) w->blk->lastrowid->next = w->rec;
      else w->blk->rowids = w->rec;
      w->blk->lastrowid = w->rec;
      w->rec = nullptr;
    } else {
      freecol(st, &w->rec);
    }
  }
  w->hasrowid = false;
  w->need = true;
}

void openblock(drsrvstate *st, drzsstate *rs, drzgtstate *gt, walkvars *w) {
  if (w->blk) w->blk->resume = gt->clause;
  if (++w->selects > kSelects) drzgterr(st, kFail);
  auto *b = static_cast<drzsblk *>(drzalloc(st, sizeof(drzsblk), __FILE__, __LINE__));
  b->id = gt->nextblk++;
  b->depth = gt->depth;
  b->outer = w->blk;
  w->marks[b->id] = 0;
  if (rs->lastblock) rs->lastblock->next = b;
  else rs->blocks = b;
  rs->lastblock = b;
  w->blk = b;
  gt->clause = DRZS_SELECT;
  w->plain = true;
  freecol(st, &w->rec);
  w->need = true;
  w->hasrowid = false;
}

void rowid(drsrvstate *st, drzgtstate *gt, walkvars *w, int32_t outpos) {
  if (gt->clause != DRZS_SELECT || !w->plain || w->run > 1 || w->hasrowid)
    drzgterr(st, DRZ_DB | 1747);
  if (w->giveup) return;
  for (int32_t i = 0; i < w->blk->id; i++)
    if (w->marks[i]) {
      w->giveup = true;
      return;
    }
  drzscol *c = take(st, w);
  drzrfreestr(st, &c->column);
  c->column = tokname(st, gt);
  c->columnpos = outpos;
  w->hasrowid = true;
  w->marks[w->blk->id] = 1;
}

void word(drsrvstate *st, drzgtstate *gt, walkvars *w, int32_t outpos) {
  if (w->giveup) return;
  drzscol *c = take(st, w);
  if (w->run == 2 && w->hasrowid) {
    drzrfreestr(st, &c->alias);
    c->alias = tokname(st, gt);
    c->aliaspos = outpos;
  } else {
    drzrfreestr(st, &c->column);
    c->column = tokname(st, gt);
    c->columnpos = outpos;
  }
}

void dot(drsrvstate *st, walkvars *w) {
  if (w->giveup || !w->rec || w->need) return;
  drzscol *c = w->rec;
  if (c->schema) drzgterr(st, DRZ_DB | 1747);
  c->schema = c->table;
  c->schemapos = c->tablepos;
  c->table = c->column;
  c->tablepos = c->columnpos;
  c->column = nullptr;
}

/* A text predicate stands only in a query: one met where no SELECT is open
 * (the statement is no query, as an UPDATE's WHERE, or a misspelt SELECT
 * that never opened one; or it follows a query that has closed) is refused
 * naming the statement's first word, rather than for a clause it never
 * reached. */
[[noreturn]] void outside(drsrvstate *st, walkvars *w, uint16_t tok) {
  const char *word = tok == DRZGT_CONTAINS ? "CONTAINS" : tok == DRZGT_SCORE ? "SCORE" : "HANDLE";
  if (w->outside) *w->outside = tok;
  rtfrmraise(st->msg, st->facid[DRFAC_DRG], kNoQuery, 2, DRA_STR, w->first ? w->first : "",
             DRA_STR, word, 0);
  std::abort();
}

void walk(drsrvstate *st, drzsstate *rs, drzgtstate *gt, walkvars *w) {
  bool reuse = false;
  for (;;) {
    uint16_t tok = reuse ? gt->token : (drzgtnext(st, gt), drzgtkeyw(st, gt));
    reuse = false;
    /* A CONTAINS stands for a score: PostgreSQL takes no number where a
     * condition belongs, so one compared with nothing is refused here. Of
     * one in parentheses, the token after them decides. */
    if (w->scored && tok != DRZGT_RPAREN) {
      if (alone(tok, true)) drzgterr(st, kNoCompare);
      w->scored = false;
    }
    bool copy = true;
    int32_t outpos = rs->textlen;
    int32_t saved = gt->clause;
    switch (tok) {
      case DRZGT_EOT:
        return;
      case DRZGT_IDENT:
      case DRZGT_STAR:
        if (++w->run > 2) drzgterr(st, DRZ_DB | 923);
        if (gt->clause == DRZS_SELECT && w->plain) word(st, gt, w, outpos);
        break;
      case DRZGT_STRING: {
        char q[2 * DRZGT_TEXTMAX + 4];
        int32_t n = drzsquote(st, q, sizeof q, gt->toktext, gt->toklen);
        if (n < 0 || n > 2003) drzgterr(st, 11301);
        outpct(st, rs, q, n);
        drzouts(st, rs, " ");
        copy = false;
        break;
      }
      case DRZGT_CONNECT:
      case DRZGT_START:
        drzgterr(st, 11320);
      case DRZGT_FROM:
        if (gt->clause == DRZS_SELECT) {
          if (w->plain) closeitem(st, w);
          gt->clause = DRZS_FROM;
          drzsfrom(st, rs, gt, w->blk);
          copy = false;
          reuse = true;
        }
        break;
      case DRZGT_GROUP:
        gt->clause = DRZS_GROUP;
        break;
      case DRZGT_ORDER:
        gt->clause = DRZS_ORDER;
        break;
      case DRZGT_ROWID:
        rowid(st, gt, w, outpos);
        ++w->run;
        break;
      case DRZGT_SELECT:
        openblock(st, rs, gt, w);
        break;
      case DRZGT_WHERE:
        if (gt->clause == DRZS_FROM) {
          if (!w->giveup && w->blk->tabs && w->blk->tabs->next)
            for (drzscol *c = w->blk->rowids; c; c = c->next)
              if (!c->table) drzgterr(st, DRZ_DB | 918);
          gt->clause = DRZS_WHERE;
        }
        break;
      case DRZGT_AMP:
      case DRZGT_COLON: {
        gt->clause = DRZS_BIND;
        drzsbnd *b = nullptr;
        drzsbind(st, rs, gt, w->blk, &b);
        drzouts(st, rs, ":");
        drzpword(st, rs->text, &rs->textlen, rs->textcap, b->name->text, b->name->len, 0);
        drzouts(st, rs, " ");
        gt->clause = saved;
        copy = false;
        reuse = true;
        break;
      }
      case DRZGT_COMMA:
        if (gt->clause == DRZS_SELECT && w->plain) {
          closeitem(st, w);
          w->plain = true;
        }
        break;
      case DRZGT_LPAREN:
        if (w->prev != DRZGT_LPAREN) w->opened = w->prev;
        gt->depth++;
        break;
      case DRZGT_DOT:
        if (gt->clause == DRZS_SELECT && w->plain) dot(st, w);
        break;
      case DRZGT_RPAREN:
        /* A BETWEEN inside the parentheses closed here awaits no more. */
        if (depthbit(gt->depth)) w->between &= depthbit(gt->depth) - 1;
        gt->depth--;
        while (w->blk && w->blk->depth > gt->depth) {
          w->blk = w->blk->outer;
          gt->clause = w->blk ? w->blk->resume : DRZS_NONE;
        }
        break;
      case DRZGT_CONTAINS:
        if (!w->blk) outside(st, w, tok);
        gt->clause = DRZS_CONTAINS;
        if (saved != DRZS_WHERE) drzgterr(st, 11313);
        if (drzscontains(st, rs, gt, w->blk) != 0) drzgterr(st, 11307);
        gt->clause = saved;
        copy = false;
        /* Of one in parentheses, the token before them decides: after a
         * condition's word they only group it; after a function's name
         * (or an operator) it is an argument, compared as the call is. */
        w->scored = alone(w->prev == DRZGT_LPAREN ? w->opened : w->prev, false);
        break;
      case DRZGT_HANDLE:
        if (!w->blk) outside(st, w, tok);
        gt->clause = DRZS_HANDLE;
        if (saved != DRZS_SELECT) drzgterr(st, 11315);
        if (drzshandle(st, rs, gt, w->blk) != 0) drzgterr(st, 11309);
        gt->clause = saved;
        copy = false;
        break;
      case DRZGT_SCORE:
        if (!w->blk) outside(st, w, tok);
        gt->clause = DRZS_SCORE;
        if (saved == DRZS_FROM) drzgterr(st, 11314);
        if (drzsscore(st, rs, gt, w->blk) != 0) drzgterr(st, 11308);
        gt->clause = saved;
        copy = false;
        break;
      default:
        break;
    }
    w->prev = tok;
    /* The AND of a BETWEEN joins its bounds, not two conditions: a score
     * after it is compared. */
    if (tok == kBetween) {
      w->between |= depthbit(gt->depth);
    } else if (tok == kAnd && (w->between & depthbit(gt->depth))) {
      w->between &= ~depthbit(gt->depth);
      w->prev = kBetween;
    }
    if (tok != DRZGT_IDENT && tok != DRZGT_ROWID && tok != DRZGT_STAR) w->run = 0;
    if (tok != DRZGT_DOT && tok != DRZGT_COMMA && tok != DRZGT_IDENT && tok != DRZGT_ROWID &&
        tok != DRZGT_STAR && tok != DRZGT_SELECT)
      w->plain = false;
    if (copy) {
      if (tok == DRZGT_IDENT) drzpword(st, rs->text, &rs->textlen, rs->textcap, gt->toktext, gt->toklen, 0);
      else outpct(st, rs, gt->toktext, gt->toklen);
      if (!drzgtglued(gt)) drzouts(st, rs, " ");
    }
  }
}

/* The statement's first word past its opening parentheses, into word (65
 * bytes), which a refusal names; an empty statement is refused here. Any
 * statement is walked: its text predicates are rewritten wherever a query
 * of it holds them (a SELECT, or the SELECT of an INSERT, a CREATE TABLE
 * ... AS, an EXPLAIN, a WITH). The scanner is the caller's to hold (gt)
 * while it reads, so that a text it cannot scan fails as the walk's would. */
void firstword(drsrvstate *st, drzgtstate *volatile *gt, const char *text, int32_t len,
               char *word) {
  *gt = drzgtnew(st, nullptr, 0, text, len);
  uint16_t tok;
  do {
    drzgtnext(st, *gt);
    tok = drzgtkeyw(st, *gt);
  } while (tok == DRZGT_LPAREN);
  std::snprintf(word, 65, "%.64s", (*gt)->toktext);
  drzgtstate *done = *gt;
  *gt = nullptr;
  drzgtfree(st, &done);
  if (tok == DRZGT_EOT) drzgterr(st, kEmpty);
}

/* Releases the tables the plan's call made while it still holds them. */
void releaseplan(drsrvstate *st, drzplan *pl) {
  if (!pl->saved || !pl->held) return;
  pl->held = 0;
  for (int32_t i = 0; i < pl->npreds; i++)
    if (pl->restab[i][0] && (i == 0 || std::strcmp(pl->restab[i], pl->restab[i - 1]) != 0))
      drzsops.release(st, pl->restab[i]);
}

/* Releases every result table the rewrite was given; failures to release
 * are left on the stack behind the rewrite's own. */
void releaseall(drsrvstate *st, drzsstate *rs, drzplan *pl) {
  if (pl) releaseplan(st, pl);
  if (!rs) return;
  if (rs->sharedtab[0]) {
    drzsops.release(st, rs->sharedtab);
    rs->sharedtab[0] = 0;
  }
  for (drzsblk *b = rs->blocks; b; b = b->next)
    for (drzstab *t = b->tabs; t; t = t->next)
      for (drzspred *p = t->preds; p; p = p->next)
        if (p->tabname[0] && rs->shared == 0) drzsops.release(st, p->tabname);
}

void freeplan(drsrvstate *st, drzplan **pl) {
  if (!*pl) return;
  drzplan *p = *pl;
  drzfree(st, p->asks);
  drzfree(st, p->candpred);
  drzfree(st, p->candask);
  drzfree(st, p->candlvl);
  drzfree(st, p->preds);
  drzfree(st, p->polid);
  drzfree(st, p->keys);
  drzfree(st, p->restab);
  drzfree(st, p);
  *pl = nullptr;
}

/* The first walk over the statement, which asks nothing and makes nothing,
 * then the plan's one call: the answers to every resolution the real walk
 * may ask for and, when every predicate has its policy, its tables and
 * bookkeeping rows. Null when there is nothing to ask in advance or it
 * cannot be asked (the first walk failed, a name is too long to keep, the
 * call failed): the real walk then asks as it goes, and fails where the
 * first walk did with the same messages, which this one does not leave. */
drzplan *makeplan(drsrvstate *st, const char *user, int32_t sid, int32_t curid, const char *stmt,
                  int32_t len, char *out, int32_t cap, int32_t shr, const char *first,
                  uint16_t *refused) {
  if (!drzsops.prepare) return nullptr;
  struct vars {
    drzsstate *volatile rs;
    drzgtstate *volatile gt;
    drzplan *volatile pl;
    volatile int ok;
    volatile uint16_t outside;
  } v{nullptr, nullptr, nullptr, 0, 0};
  vars *const vp = &v;
  const int base = rtmsgcnt(st->msg);
  rtframe fr;
  RTFRM_TRY(st->msg, fr) {
    vp->pl = static_cast<drzplan *>(drzalloc(st, sizeof(drzplan), __FILE__, __LINE__));
    vp->pl->curpred = -1;
    vp->rs = drzsnew(st, user, sid, curid, out, cap, shr, 2);
    vp->rs->collect = 1;
    vp->rs->plan = vp->pl;
    vp->gt = drzgtnew(st, nullptr, 0, stmt, len);
    walkvars w{};
    w.need = true;
    w.first = first;
    w.outside = &vp->outside;
    walk(st, vp->rs, vp->gt, &w);
    freecol(st, &w.rec);
    /* The generator resolves the columns of HANDLE items: asked too. */
    vp->pl->curpred = -1;
    for (drzsblk *b = vp->rs->blocks; b; b = b->next)
      for (drzshdl *h = b->handles; h; h = h->next) {
        drzstab *t = nullptr;
        drzfresult res{};
        drzpresolve(st, &t, vp->rs, b, h->column, &res, nullptr);
        drzrfreestr(st, &res.colname);
      }
    vp->ok = 1;
  }
  else {
    rtfrmenter(st->msg, &fr);
    rtfrmleave(st->msg, &fr);
  }
  rtfrmpop(st->msg, &fr, st->facid[DRFAC_DRG]);
  drzplan *pl = vp->pl;
  drzsstate *rs = vp->rs;
  *refused = vp->outside;
  if (vp->ok && !pl->partial && rs->user->len <= kNameMax &&
      (pl->nasks > 0 || pl->npreds > 0 || rs->binds)) {
    size_t n = static_cast<size_t>(pl->npreds > 0 ? pl->npreds : 1);
    pl->polid = static_cast<int32_t *>(drzalloc(st, sizeof(int32_t) * n, __FILE__, __LINE__));
    pl->keys = static_cast<int32_t *>(drzalloc(st, sizeof(int32_t) * n, __FILE__, __LINE__));
    pl->restab = static_cast<char(*)[33]>(drzalloc(st, 33 * n, __FILE__, __LINE__));
    if (drzsops.prepare(st, rs, pl) == 0) pl->answered = 1;
  }
  while (rtmsgcnt(st->msg) > base) rtmsgdel(st->msg, rtmsgcnt(st->msg));
  drzgtstate *gt = vp->gt;
  drzgtfree(st, &gt);
  drzsfree(st, &rs);
  if (cap > 0) out[0] = 0;
  if (!pl) return nullptr;
  /* The first walk's predicates are gone with it. */
  drzfree(st, pl->preds);
  pl->preds = nullptr;
  if (!pl->answered) {
    freeplan(st, &pl);
    return nullptr;
  }
  pl->held = pl->saved;
  return pl;
}

/* Hands the tables the plan's call made to the predicates of the walk when
 * the walk resolved each as the call did; false, handing nothing, when
 * it did not. */
bool take(drzsstate *rs, drzplan *pl) {
  int32_t n = 0;
  for (drzsblk *b = rs->blocks; b; b = b->next)
    for (drzstab *t = b->tabs; t; t = t->next)
      for (drzspred *p = t->preds; p; p = p->next) {
        int32_t keys = 1;
        for (const char *c = p->textkey; *c; ++c) keys += *c == ',';
        if (p->contid < 0 || p->contid >= pl->npreds || p->policy != pl->polid[p->contid] ||
            keys != pl->keys[p->contid] || !pl->restab[p->contid][0])
          return false;
        n++;
      }
  if (n != pl->npreds) return false;
  for (drzsblk *b = rs->blocks; b; b = b->next)
    for (drzstab *t = b->tabs; t; t = t->next)
      for (drzspred *p = t->preds; p; p = p->next)
        std::memcpy(p->tabname, pl->restab[p->contid], sizeof p->tabname);
  if (rs->shared && n > 0) {
    std::memcpy(rs->sharedtab, pl->restab[0], sizeof rs->sharedtab);
    rs->sharedtab[sizeof rs->sharedtab - 1] = 0;
    rs->tabkeys = rs->keycount;
  }
  pl->held = 0;
  return true;
}

/* What the error frame's handler reads: kept out of registers. */
struct runvars {
  drzsstate *volatile rs;
  drzgtstate *volatile gt;
  drzplan *volatile plan;
};

}  // namespace

int drzsrwp(drsrvstate *st, const char *user, int32_t sid, int32_t curid, const char *stmt,
            char *out, int32_t cap, int32_t shr, int32_t exec, int32_t *outlen) {
  runvars v{nullptr, nullptr, nullptr};
  runvars *const vp = &v;
  volatile int result = 1;
  char first[65] = "";
  if (outlen) *outlen = 0;
  if (cap > 0) out[0] = 0;
  rtframe fr;
  RTFRM_TRY(st->msg, fr) {
    if (shr == 2) drzgterr(st, 11329);
    if (!user || !*user) drzgterr(st, 11332);
    int32_t keycount = 1;
    const char *text = stmt ? stmt : "";
    const int32_t len = static_cast<int32_t>(std::strlen(text));
    firstword(st, &vp->gt, text, len, first);
    /* The first walk met a text predicate outside any query: refused now,
     * before anything is made for the statement. */
    uint16_t refused = 0;
    vp->plan = makeplan(st, user, sid, curid, text, len, out, cap, shr, first, &refused);
    if (refused) {
      walkvars w{};
      w.first = first;
      outside(st, &w, refused);
    }
    for (;;) {
      vp->rs = drzsnew(st, user, sid, curid, out, cap, shr, 2);
      vp->rs->keycount = keycount;
      vp->rs->plan = vp->plan;
      vp->gt = drzgtnew(st, nullptr, 0, text, len);
      walkvars w{};
      w.need = true;
      w.first = first;
      walk(st, vp->rs, vp->gt, &w);
      freecol(st, &w.rec);
      drzsstate *rs = vp->rs;
      drzout(st, rs, "", 1);
      if (w.giveup)
        for (drzsblk *b = rs->blocks; b; b = b->next) {
          for (drzscol *c = b->rowids, *next; c; c = next) {
            next = c->next;
            freecol(st, &c);
          }
          b->rowids = b->lastrowid = nullptr;
        }
      drzgtstate *gt = vp->gt;
      drzgtfree(st, &gt);
      vp->gt = nullptr;
      drzplan *pl = vp->plan;
      if (pl && pl->saved) {
        if (take(rs, pl)) break;
        /* The walk did not resolve its predicates as the plan's call did:
         * what the call made goes back, and the walk runs again making its
         * own tables. */
        druorbk(st, &druorepq);
        releaseplan(st, pl);
        pl->saved = 0;
        drzsstate *old = rs;
        vp->rs = nullptr;
        drzsfree(st, &old);
        continue;
      }
      if (shr == 1 && rs->tabkeys < rs->keycount) {
        /* The shared table was made with too few key columns: start again
         * knowing how many the statement needs. */
        drzsops.release(st, rs->sharedtab);
        rs->sharedtab[0] = 0;
        keycount = rs->keycount;
        drzsstate *old = rs;
        vp->rs = nullptr;
        drzsfree(st, &old);
        continue;
      }
      break;
    }
    drzsstate *rs = vp->rs;
    if (drzpgen(st, rs) != 0) drzgterr(st, 11310);
    if (!(vp->plan && vp->plan->saved) && drzsops.save(st, rs) != 0) drzgterr(st, 11328);
    if (exec == 1 && drzsexec(st, rs) != 0) drzgterr(st, 11312);
    if (outlen) *outlen = rs->textlen;
    result = 0;
  }
  else {
    rtfrmenter(st->msg, &fr);
    if (vp->gt) {
      /* A predicate outside any query is no fault of a clause. */
      if (fr.num != kNoQuery) dracnerr(st, DRFAC_DRG, clausemsg(vp->gt->clause), 2, 0);
      drzgtstate *gt = vp->gt;
      drzgtfree(st, &gt);
      vp->gt = nullptr;
    }
    dracnerr(st, DRFAC_DRG, kFail, 2, 0);
    rtfrmleave(st->msg, &fr);
    result = 1;
  }
  rtfrmpop(st->msg, &fr, st->facid[DRFAC_DRG]);
  /* An evaluation left by a raise is over as well: the records it marked
   * are freed below. */
  drzsevalend();
  if (result != 0) {
    /* Nothing a failed rewrite was given stays behind. The work done on
     * its tables is undone first, so that their release waits for no lock
     * of this session's own. */
    druorbk(st, &druorepq);
    releaseall(st, vp->rs, vp->plan);
    if (cap > 0) out[0] = 0;
  }
  drzsstate *rs = vp->rs;
  drzsfree(st, &rs);
  drzplan *pl = vp->plan;
  freeplan(st, &pl);
  return result;
}

int drzsrwc(drsrvstate *st, const char *user, int32_t sid, int32_t curid) {
  runvars v{nullptr, nullptr};
  runvars *const vp = &v;
  volatile int result = 1;
  char scratch[2049];
  rtframe fr;
  RTFRM_TRY(st->msg, fr) {
    vp->rs = drzsnew(st, user, sid, curid, scratch, sizeof scratch, 1, 2);
    if (drzsops.clean(st, vp->rs, 6) != 0) drzgterr(st, 11326);
    result = 0;
  }
  else {
    rtfrmenter(st->msg, &fr);
    if (fr.num != 11326) dracnerr(st, DRFAC_DRG, 11326, 2, 0);
    rtfrmleave(st->msg, &fr);
    result = 1;
  }
  rtfrmpop(st->msg, &fr, st->facid[DRFAC_DRG]);
  drzsstate *rs = vp->rs;
  drzsfree(st, &rs);
  return result;
}
