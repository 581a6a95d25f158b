// The database client layer over libpq: sessions of two connections,
// cursors with prepared statements, bind and define conversions, implicit
// transactions with a savepoint per statement, and the error texts.
// Statement text rewriting and the code tables live in kdbsql.cpp.
#include "platform/db/db.h"

#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kHoldBlock = 500;  // rows per FETCH of a held cursor
// A held cursor of the reader connection asks for about this many bytes a
// block, within these rows: a block of short rows costs one round trip for
// many, and one of long texts stays small beside the server's memory limit
// while the next one is on its way.
constexpr size_t kReadBytes = size_t{512} << 10;
constexpr int kReadFirst = 100, kReadMin = 32, kReadMax = 1000;
// A block of a cursor whose rows may each be wide (kdbwide) holds no more
// rows than would make this many bytes were every one that wide: rows
// short so far say nothing of the next block's.
constexpr size_t kReadMost = size_t{8} << 20;
// Rows delivered between two reads of the reader's socket while its next
// block comes in.
constexpr int kReadPoll = 16;
constexpr Oid kByteaOid = 17;
// Most bytes of the arrays of one execution over arrays; more go row by row.
// The database takes no message past 1 GB and builds each array once more
// from what it is sent.
constexpr size_t kArrayBytes = size_t{256} << 20;
// How long a round trip waits for the database before it asks the
// session's watcher again whether to go on.
constexpr int kWatchMs = 200;
// Most statements a connection keeps prepared for reuse once their cursors
// are closed; past that the one used longest ago goes.
constexpr size_t kKeptStatements = 128;
// Round trips of deferred executions a connection keeps on their way; the
// answers to older ones are taken in before the next is sent, so that the
// answers never pile up unread.
constexpr size_t kDeferred = 16;

struct Column {
  std::string name;
  Oid type = 0;
  int mod = -1;
};

// A statement prepared on a connection, shared by the cursors that parsed
// its text and kept by the connection after they close, so that parsing
// the same text again costs no round trip. The database plans it again by
// itself when what it reads changed (tables, search path, statistics).
struct Prepared {
  std::string text;       // as sent to the database
  std::string name;
  std::string arrayname;  // its form over arrays, once prepared
  std::vector<Oid> ptypes;
  std::vector<Column> cols;
  uint64_t used = 0;      // when a cursor last took it
};

// What follows each later block of a cursor read as a user, whose gate set
// the user's role for the block (see kdbrunas): the role set back, before
// anything else runs on the reader.
constexpr char kRoleBack[] = "SELECT pg_catalog.set_config('role', 'none', true)";

// Runs a statement that must succeed before another is sent: null when it
// did, else its failed result (or null's stand-in, a result the connection
// made, when it could not even be sent).
PGresult* rungate(PGconn* c, const std::string& q, const std::vector<std::string>& ps) {
  std::vector<const char*> vs;
  for (const std::string& v : ps) vs.push_back(v.c_str());
  PGresult* r = PQexecParams(c, q.c_str(), static_cast<int>(vs.size()), nullptr,
                             vs.empty() ? nullptr : vs.data(), nullptr, nullptr, 0);
  if (r && PQresultStatus(r) == PGRES_TUPLES_OK) {
    PQclear(r);
    return nullptr;
  }
  return r ? r : PQmakeEmptyPGresult(c, PGRES_FATAL_ERROR);
}

// Runs the statement that follows a block whose gate readied the session
// for it (a later block of a cursor read as a user, see kdbrunas), once the
// block's statement, whose answer is first, ended well: its failure then
// stands for the block's, so that nothing more is read in a session it
// left as the gate set it. Returns the answer to deliver.
PGresult* blockafter(PGconn* c, PGresult* first, const std::string& after) {
  if (after.empty() || !first || PQresultStatus(first) != PGRES_TUPLES_OK) return first;
  PGresult* bad = rungate(c, after, {});
  if (!bad) return first;
  PQclear(first);
  return bad;
}

// The reader's helper thread. It sends a held cursor's next FETCH and takes
// in the answer (the reads from the socket and libpq's parse, which
// allocates the block's memory) while the caller works on the block before;
// the caller takes the answer, and the connection back, in settle. Only
// one of the two uses the connection at a time: the helper between the
// start of a job and its end, the caller otherwise. It takes no signals, so
// that they interrupt the caller's waits as before.
struct Helper {
  std::thread th;
  std::mutex m;
  std::condition_variable cv;
  PGconn* pg = nullptr;  // the connection of the job
  std::string query;     // the job: this statement, its rows in binary when format is 1
  std::vector<std::string> params;  // and its parameters, as text
  int format = 0;
  // A statement run first, alone: the job's statement is sent only once
  // it succeeded (else its failure is the answer).
  std::string gate;
  std::vector<std::string> gateparams;
  // A statement run once the job's statement has ended well (see
  // blockafter).
  std::string after;
  bool job = false;      // a job was given and its answer not yet taken
  bool done = false;     // its answer is in
  PGresult* answer = nullptr;
  bool quit = false;

  void run() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return quit || (job && !done); });
      if (quit) return;
      PGconn* c = pg;
      std::string q = query;
      std::vector<std::string> ps = params;
      int f = format;
      std::string g = gate;
      std::vector<std::string> gps = gateparams;
      std::string a = after;
      lk.unlock();
      PGresult* first = g.empty() ? nullptr : rungate(c, g, gps);
      std::vector<const char*> vs;
      for (const std::string& v : ps) vs.push_back(v.c_str());
      if (!first && PQsendQueryParams(c, q.c_str(), static_cast<int>(vs.size()), nullptr,
                                      vs.empty() ? nullptr : vs.data(), nullptr, nullptr, f)) {
        while (PGresult* r = PQgetResult(c)) {
          if (!first) first = r;
          else PQclear(r);
        }
        first = blockafter(c, first, a);
      }
      lk.lock();
      answer = first;
      done = true;
      cv.notify_all();
    }
  }
  // Starts the thread with every signal blocked in it; false when it could
  // not be started (the caller then reads ahead itself).
  bool start() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool ok = true;
    try {
      th = std::thread([this] { run(); });
    } catch (...) {
      ok = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }
  void give(PGconn* c, std::string q, std::vector<std::string> ps, int f, std::string g,
            std::vector<std::string> gps, std::string a) {
    std::lock_guard<std::mutex> lk(m);
    pg = c;
    query = std::move(q);
    params = std::move(ps);
    format = f;
    gate = std::move(g);
    gateparams = std::move(gps);
    after = std::move(a);
    job = true;
    done = false;
    answer = nullptr;
    cv.notify_all();
  }
  // Waits up to ms milliseconds for the job's answer; true when it is in.
  bool await(int ms) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return done; });
  }
  PGresult* take() {
    std::lock_guard<std::mutex> lk(m);
    PGresult* r = answer;
    answer = nullptr;
    job = false;
    done = false;
    return r;
  }
  ~Helper() {
    {
      std::lock_guard<std::mutex> lk(m);
      quit = true;
      cv.notify_all();
    }
    if (th.joinable()) th.join();
    if (answer) PQclear(answer);
  }
};

struct Pipe;

struct Conn {
  PGconn* pg = nullptr;
  bool autocommit = false;
  bool intxn = false;
  bool dead = false;
  std::string why;  // how it was lost, told again to whoever comes next
  std::vector<std::string> pending;  // statements to close with the next round trip
  std::vector<std::shared_ptr<Prepared>> kept;  // statements kept for reuse
  uint64_t clock = 0;                           // ticks of their use
  kdbcur* ahead = nullptr;  // the reader's cursor whose next block is on its way
  int held = 0;             // the reader's held cursors open in its transaction
  std::unique_ptr<Helper> helper;  // the reader's helper thread, once started
  PGcancel* cancel = nullptr;      // the reader's cancel key, for a job of the helper
  bool nohelper = false;           // the helper could not be started
  // The reader ran a user's code (a cursor read as a user, see kdbrunas):
  // its session is reset once the transaction of that reading ends.
  bool pinned = false;
  // Deferred executions (kdbexnd): their round trips, oldest first, sent in
  // pipeline mode and not yet answered; and the first failure among those
  // answered, which every later call on the connection is told until
  // kdbsync or a roll-back takes it.
  std::vector<std::unique_ptr<Pipe>> sent;
  int sentrc = 0;
  std::string senttext;
  // A guard (kdbguard) not yet sent: its text and its parameters' values.
  std::string guard;
  std::vector<std::string> guardvals;
  bool guarded = false;
  // Statements that ride with others, by their text (a guard, a check run
  // before a statement, see sideops): kept prepared once the connection
  // has them, so that the few fixed texts of every query are not parsed
  // and planned at every command. Entries are never removed while the
  // connection lives (round trips on their way point at them).
  struct Side {
    std::string name;       // its prepared statement's name; empty: none chosen
    bool ready = false;     // prepared on the connection
    bool inflight = false;  // its preparation sent and not answered yet
  };
  std::map<std::string, Side> side;
  Conn() = default;
  Conn& operator=(Conn&&);  // both where a Pipe is whole
  ~Conn();
};

struct Bind {
  std::string name;  // upper case, without the colon
  void* buf = nullptr;
  int32_t elemsize = 0;
  int ftype = 0;
  int16_t* ind = nullptr;
  uint16_t* alen = nullptr;
  uint16_t* rcode = nullptr;
  bool array = false;
  uint32_t maxarr = 0;
  uint32_t* curele = nullptr;
};

struct Define {
  void* buf = nullptr;
  int32_t elemsize = 0;
  int ftype = 0;
  int16_t* ind = nullptr;
  uint16_t* alen = nullptr;
  uint16_t* rcode = nullptr;
};

}  // namespace

struct kdbsess {
  Conn link[5];
  // What a connection opened later needs: the log-on's name, password and
  // database, the client character set, and the fence connection's set-up.
  std::string user, password, database, encoding, fencesetup;
  // What every connection runs first (see kdbmark).
  std::string mark;
  kdbtracefn trace = nullptr;
  void* tracectx = nullptr;
  kdbwatchfn watch = nullptr;
  void* watchctx = nullptr;
  bool watching = false;  // the watcher runs: round trips it makes are not watched
  int lastrc = 0;
  std::string lasttext;
  unsigned seq = 0;  // names of prepared statements and cursors
  // The function of each user's that reads as he in the reader's session
  // (see kdbrunas), by user: made again by the database when it is gone.
  std::map<std::string, std::string> readfns;
  std::mt19937_64 rng{std::random_device{}()};  // the unforeseeable part of those names
  bool losstold = false;  // kdbgone has told of a lost connection
  std::vector<kdbcur*> curs;  // open cursors, cut loose at log-off
};

struct kdbcur {
  kdbsess* sess = nullptr;
  int link = KDB_WORK;
  std::string sql;     // as the caller gave it
  std::string pgsql;   // placeholders rewritten
  std::string stmt;    // prepared statement name; empty when not prepared
  std::vector<std::string> params;  // placeholder names in $n order
  std::vector<Oid> ptypes;          // their types, as the database inferred them
  bool arrays = false;    // an insert of one row that n-row executions send as arrays
  std::string arraystmt;  // that statement, once prepared
  std::shared_ptr<Prepared> prep;  // the kept statement both names belong to
  bool reused = false;             // taken from those kept at its parse
  bool once = false;               // opened with KDB_ONCE
  std::vector<Bind> binds;          // by placeholder, same order as params
  std::vector<Define> defines;      // by position - 1
  std::vector<Column> cols;         // described select list
  int kind = KDB_FT_OTHER;
  bool hold = false;
  std::string holdname;  // open server-side cursor, when held
  bool holdopen = false;
  bool holdend = false;
  PGresult* res = nullptr;  // rows of the current query
  int nrows = 0;
  int next = 0;             // next row of res to deliver
  int lastrow = -1;         // row of res delivered last, for long pieces
  int fetchbase = 0;        // row of res that was row 0 of the last fetch (below 0
                            // when the fetch crossed into a new block of a held cursor)
  // The block the last fetch crossed out of, kept until the next fetch so
  // that the rows that fetch delivered from it can still be read in pieces.
  PGresult* prev = nullptr;
  int prevrows = 0;
  bool executed = false;
  int asked = kHoldBlock;   // rows the last FETCH of the held cursor asked for
  int32_t wide = 0;         // bytes a row may bring at most (kdbwide), 0 unknown
  int polled = 0;           // row of res delivered when the reader's socket was last read
  bool binary = false;      // the reader's blocks come in binary (see binable)
  std::string scratch;      // bytes of a value decoded on their way into a buffer
  // The answer to the reader's read-ahead, taken in early because another
  // command needed the connection (null with hasearly: the connection failed).
  PGresult* early = nullptr;
  bool hasearly = false;
  // Read as a user (kdbrunas): the database function that declares and
  // fetches the cursor inside his rights, the user, and the column list of
  // its rows as the database names their types.
  std::string runfn, rungate, runuser, coldefs;
  std::string runslot;  // the name of the user's function in the reader's session
  std::string coldefkey;  // the types and modifiers coldefs was made for
  // The parameters' types as the database names them, schema and all, for
  // the statement read as a user (see kdbelements).
  std::vector<std::string> ptypenames;
};

namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int setlda(kdblda* lda, int fc, int rc) {
  lda->fc = static_cast<uint8_t>(fc);
  lda->rc = static_cast<uint16_t>(rc);
  return rc;
}

int setcda(kdbcda* cda, int fc, int rc) {
  cda->fc = static_cast<uint8_t>(fc);
  cda->rc = static_cast<uint16_t>(rc);
  cda->v2rc = static_cast<int16_t>(rc);
  return rc;
}

// Record a layer error text on the session.
int fail(kdbsess* s, int rc, const std::string& text) {
  if (s) {
    s->lastrc = rc;
    s->lasttext = text;
  }
  return rc;
}

// Marks a connection whose backend went as lost, with libpq's words for
// it, which a later use of the connection reports.
void markdead(Conn& c) {
  c.dead = true;
  // libpq's text runs over several lines: one line here.
  std::string m;
  for (const char* p = PQerrorMessage(c.pg); *p; ++p) {
    bool blank = *p == '\n' || *p == '\t' || *p == ' ' || *p == '\r';
    if (!blank) m += *p;
    else if (!m.empty() && m.back() != ' ') m += ' ';
  }
  while (!m.empty() && m.back() == ' ') m.pop_back();
  c.why = "08006: lost the connection to the database: " + m;
}

// Record the error of a failed result or of the connection itself.
int failpg(kdbsess* s, Conn& c, const PGresult* r) {
  if (PQstatus(c.pg) == CONNECTION_BAD) {
    markdead(c);
    return fail(s, KDB_NOTCONNECTED, c.why);
  }
  const char* st = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* msg = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!msg) msg = PQerrorMessage(c.pg);
  std::string text = std::string(st ? st : "XX000") + ": " + (msg ? msg : "unknown error");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  int rc = kdbsqlstate(st, msg);
  if (rc == KDB_NOTCONNECTED) {
    c.dead = true;
    c.why = text;
  }
  return fail(s, rc, text);
}

// A connection found lost by a call that kept quiet (a wait, a clean-up)
// is reported by the next one with the reason it was lost.
int notconnected(kdbsess* s, const Conn& c) {
  if (!c.why.empty()) return fail(s, KDB_NOTCONNECTED, c.why);
  return fail(s, KDB_NOTCONNECTED, "08003: not connected to the database");
}

// Sets the session's character set on a connection just opened; 0, or
// the code. A connection that went meanwhile (ended as it opened) is a
// lost one, not an unknown character set.
int setencoding(kdbsess* s, Conn& c, const std::string& encoding) {
  if (encoding.empty() || PQsetClientEncoding(c.pg, encoding.c_str()) == 0) return 0;
  if (PQstatus(c.pg) == CONNECTION_BAD) return failpg(s, c, nullptr);
  return fail(s, KDB_GENERIC, "22023: unknown character set " + encoding);
}

void trace(kdbsess* s, const std::string& text) {
  if (s && s->trace) s->trace(s->tracectx, text.c_str());
}

// Asks the database to cancel what a connection runs now; the statement
// then fails with its own error, which the caller reads as usual.
void cancelnow(Conn& c) {
  PGcancel* k = PQgetCancel(c.pg);
  if (!k) return;
  char err[256];
  PQcancel(k, err, sizeof err);
  PQfreeCancel(k);
}

// The next result of a round trip. While the database works on it, the
// session's watcher is asked every kWatchMs (and at once after a signal)
// whether to go on; when it says no, the statement is cancelled, once, and
// its failure awaited like any result.
PGresult* nextresult(kdbsess* s, Conn& c) {
  if (s && s->watch && !s->watching) {
    int link = static_cast<int>(&c - s->link);
    bool cancelled = false;
    while (PQisBusy(c.pg)) {
      // A connection the library has dropped (the backend ended) has no
      // socket to wait on: PQgetResult tells the loss.
      if (PQstatus(c.pg) == CONNECTION_BAD || PQsocket(c.pg) < 0) break;
      pollfd p{PQsocket(c.pg), POLLIN, 0};
      int n = poll(&p, 1, kWatchMs);
      if (n > 0) {
        if (!PQconsumeInput(c.pg)) break;  // the connection failed: PQgetResult says so
        continue;
      }
      if (n < 0 && errno != EINTR) break;
      if (cancelled) continue;
      s->watching = true;
      int stop = s->watch(s->watchctx, link);
      s->watching = false;
      if (stop) {
        cancelnow(c);
        cancelled = true;
      }
    }
  }
  return PQgetResult(c.pg);
}

// Takes in the answer to a read-ahead still on its way on the connection
// and keeps it on its cursor for that cursor's next fetch, so that the
// connection is free for another command.
void takeahead(kdbsess* s, Conn& c) {
  kdbcur* k = c.ahead;
  if (!k) return;
  c.ahead = nullptr;
  PGresult* first = nullptr;
  if (c.helper && c.helper->job) {
    // The wait is watched as a round trip's is: a cancel ends the FETCH
    // with its error, which the helper takes in as the answer.
    bool cancelled = false;
    while (!c.helper->await(kWatchMs)) {
      if (cancelled || !s->watch || s->watching) continue;
      s->watching = true;
      int stop = s->watch(s->watchctx, KDB_READ);
      s->watching = false;
      if (stop && c.cancel) {
        char err[256];
        PQcancel(c.cancel, err, sizeof err);
        cancelled = true;
      }
    }
    first = c.helper->take();
  } else {
    while (PGresult* r = nextresult(s, c)) {
      if (!first) first = r;
      else PQclear(r);
    }
    if (!k->runfn.empty()) first = blockafter(c.pg, first, kRoleBack);
  }
  k->early = first;
  k->hasearly = true;
}

// One round trip of several commands in pipeline mode. Each command's
// results are kept; after a failure the rest are skipped by the server.
struct Pipe {
  struct Op {
    enum Kind { Query, Prepared, Prepare, Describe } kind;
    std::string text;  // query text, or statement name
    std::string name;  // for Prepare: the name
    int nparams = 0;   // values given (for Prepare: types given)
    std::vector<Oid> types;  // for Prepare: the parameters' types (none: inferred)
    std::vector<const char*> values;
    std::vector<int> lengths;
    bool keep = false;  // keep its result for the caller
    std::vector<int> formats;  // empty: every value as text
    int resultformat = 0;      // 1: the result's values in binary
    bool parse = false;        // a Prepare whose refusal is its statement's parse failing
    Conn::Side* side = nullptr;  // the side statement this op prepares or runs (see sideops)
    bool guard = false;          // it runs the connection's guard (see takeguard)
  };
  std::vector<Op> ops;
  std::vector<PGresult*> kept;  // one per op with keep, in order (may be null)
  PGresult* error = nullptr;    // the first failed result
  bool parsefail = false;       // that failure was of an op marked parse
  const Op* failed = nullptr;   // the op of that failure (null: not one of the round trip's)
  bool opened = false;          // the pipeline opens the implicit transaction
  bool savepoint = false;       // its commands run under a savepoint
  ~Pipe() {
    for (auto* r : kept)
      if (r) PQclear(r);
    if (error) PQclear(error);
  }
  void query(const std::string& q, bool keep = false) {
    ops.push_back({Op::Query, q, "", 0, {}, {}, {}, keep});
  }
};

Conn& Conn::operator=(Conn&&) = default;
Conn::~Conn() = default;

void collect(kdbsess* s, Conn& c, size_t keep);

// Frees the connection for another command: the answers to a read-ahead
// and to deferred executions still on their way are taken in.
void settle(kdbsess* s, Conn& c) {
  takeahead(s, c);
  if (!c.sent.empty()) collect(s, c, 0);
}

// Sends the commands of a round trip in pipeline mode, and its sync; 0, or
// the code of the failure (what was queued is then drained and pipeline
// mode left).
int sendpipe(kdbsess* s, Conn& c, const std::vector<const Pipe::Op*>& all) {
  if (!PQenterPipelineMode(c.pg)) return failpg(s, c, nullptr);
  bool sent = true;
  for (const Pipe::Op* op : all) {
    const Pipe::Op& o = *op;
    int ok = 0;
    switch (o.kind) {
      case Pipe::Op::Query:
        ok = PQsendQueryParams(c.pg, o.text.c_str(), o.nparams, nullptr,
                               o.nparams ? o.values.data() : nullptr,
                               o.nparams ? o.lengths.data() : nullptr,
                               o.formats.empty() ? nullptr : o.formats.data(), o.resultformat);
        break;
      case Pipe::Op::Prepared:
        ok = PQsendQueryPrepared(c.pg, o.text.c_str(), o.nparams,
                                 o.nparams ? o.values.data() : nullptr,
                                 o.nparams ? o.lengths.data() : nullptr,
                                 o.formats.empty() ? nullptr : o.formats.data(), o.resultformat);
        break;
      case Pipe::Op::Prepare:
        if (o.side) o.side->inflight = true;
        ok = PQsendPrepare(c.pg, o.name.c_str(), o.text.c_str(), o.nparams,
                           o.types.empty() ? nullptr : o.types.data());
        break;
      case Pipe::Op::Describe:
        ok = PQsendDescribePrepared(c.pg, o.text.c_str());
        break;
    }
    if (!ok) {
      sent = false;
      break;
    }
  }
  if (!sent || !PQpipelineSync(c.pg)) {
    int rc = failpg(s, c, nullptr);
    if (!c.dead) {
      // Drain whatever was queued before leaving pipeline mode.
      while (PGresult* r = PQgetResult(c.pg)) PQclear(r);
      PQexitPipelineMode(c.pg);
    }
    return rc;
  }
  return 0;
}

// What the answer to an op of a side statement says of it: a preparation
// that went through is kept, one refused (its name taken by code run in
// the session) gives up its name for a fresh one, one skipped after an
// earlier failure is tried again later. A prepared one found gone (code
// run in the session dropped statements) has every side statement of the
// connection prepared afresh, under new names, at its next use, as a kept
// statement is (see execute); a guard that went so is set again, so that
// it still runs before the next statement: a guard is never lost.
void noteside(Conn& c, const Pipe::Op& o, const PGresult* r) {
  ExecStatusType st = PQresultStatus(r);
  if (o.kind == Pipe::Op::Prepare) {
    o.side->inflight = false;
    if (st == PGRES_COMMAND_OK) o.side->ready = true;
    if (st == PGRES_FATAL_ERROR) o.side->name.clear();
    return;
  }
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (st != PGRES_FATAL_ERROR || !code || std::strcmp(code, "26000") != 0) return;
  for (auto& kv : c.side)
    if (!kv.second.inflight) {
      kv.second.ready = false;
      kv.second.name.clear();
    }
  if (o.guard) c.guarded = true;
}

// Reads the answers of one round trip up to its sync point, keeping the
// results its commands ask for and the first failure in p.error; 0, or
// the code of a lost connection. Pipeline mode is not left.
int readpipe(kdbsess* s, Conn& c, Pipe& p, const std::vector<const Pipe::Op*>& all) {
  // Results arrive op by op, each op's ended by a null; then the sync point.
  size_t idx = 0;
  PGresult* keep = nullptr;
  for (;;) {
    PGresult* r = nextresult(s, c);
    if (!r) {
      if (PQstatus(c.pg) == CONNECTION_BAD) break;
      if (idx < all.size() && all[idx]->keep) p.kept.push_back(keep);
      keep = nullptr;
      if (++idx > all.size() + 2) break;  // never spin on a confused stream
      continue;
    }
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    if (idx < all.size() && all[idx]->side) noteside(c, *all[idx], r);
    if (st == PGRES_FATAL_ERROR && !p.error) {
      p.error = r;
      p.parsefail = idx < all.size() && all[idx]->parse;
      p.failed = idx < all.size() ? all[idx] : nullptr;
    } else if (idx < all.size() && all[idx]->keep && !keep &&
               (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK)) {
      keep = r;
    } else {
      PQclear(r);
    }
  }
  if (keep) PQclear(keep);
  if (PQstatus(c.pg) == CONNECTION_BAD) {
    c.dead = true;
    return failpg(s, c, p.error);
  }
  return 0;
}

// The releases of statements closed since the last round trip, which go
// first in the next one.
std::vector<Pipe::Op> takeclosed(Conn& c) {
  std::vector<Pipe::Op> ops;
  for (auto& d : c.pending) ops.push_back({Pipe::Op::Query, d, "", 0, {}, {}, {}, false});
  c.pending.clear();
  return ops;
}

std::string freshname(kdbsess* s);

// The ops that run a side statement (text, with the given values) of the
// connection: its prepared statement once the connection has it, prepared
// first in the same round trip the first time; a plain query while its
// preparation is on its way in a round trip not yet answered.
std::vector<Pipe::Op> sideops(kdbsess* s, Conn& c, const std::string& text,
                              const std::vector<const char*>& values, const std::vector<int>& lengths) {
  std::vector<Pipe::Op> ops;
  Conn::Side& e = c.side[text];
  Pipe::Op run{Pipe::Op::Query, text, "", static_cast<int>(values.size()), {}, values, lengths, false};
  if (e.inflight) {
    ops.push_back(std::move(run));
    return ops;
  }
  if (!e.ready) {
    if (e.name.empty()) e.name = freshname(s);
    Pipe::Op prep;
    prep.kind = Pipe::Op::Prepare;
    prep.name = e.name;
    prep.text = text;
    prep.nparams = static_cast<int>(values.size());
    prep.side = &e;
    ops.push_back(std::move(prep));
  }
  run.kind = Pipe::Op::Prepared;
  run.text = e.name;
  run.side = &e;
  ops.push_back(std::move(run));
  return ops;
}

// Forgets which side statements a connection has prepared, after DISCARD
// ALL dropped them.
void sidesgone(Conn& c) {
  for (auto& kv : c.side) kv.second.ready = false;
}

// The connection's guard as ops (see sideops), taken off the connection
// (none when none waits); their values point into the connection's
// copies, which stay until the next guard is set.
std::vector<Pipe::Op> takeguard(kdbsess* s, Conn& c) {
  if (!c.guarded) return {};
  c.guarded = false;
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const std::string& v : c.guardvals) {
    values.push_back(v.c_str());
    lengths.push_back(static_cast<int>(v.size()));
  }
  std::vector<Pipe::Op> ops = sideops(s, c, c.guard, values, lengths);
  for (Pipe::Op& o : ops) o.guard = true;
  return ops;
}

// Puts the guard into a round trip's ops, after the opening of its
// transaction and savepoint, so that its failure is undone as a failed
// statement's is, and before everything else, which the database then
// skips.
// (from: the first of the round trip's own ops, after the releases of
// closed statements)
size_t guardat(const std::vector<const Pipe::Op*>& all, size_t from) {
  size_t at = from;
  while (at < all.size() && all[at]->kind == Pipe::Op::Query &&
         (all[at]->text == "BEGIN" || all[at]->text == "SAVEPOINT kdb_stmt"))
    ++at;
  return at;
}
void putguard(std::vector<const Pipe::Op*>& all, size_t from, const std::vector<Pipe::Op>& g) {
  if (g.empty()) return;
  size_t at = guardat(all, from);
  for (const Pipe::Op& o : g) all.insert(all.begin() + static_cast<std::ptrdiff_t>(at++), &o);
}

// Run a pipeline; 0, or the code of the first failure (recorded on the session).
int runpipe(kdbsess* s, Conn& c, Pipe& p) {
  if (c.dead || !c.pg) return notconnected(s, c);
  settle(s, c);
  if (c.dead) return notconnected(s, c);
  std::vector<Pipe::Op> closed = takeclosed(c);
  std::vector<Pipe::Op> g = takeguard(s, c);
  std::vector<const Pipe::Op*> all;
  for (auto& o : closed) all.push_back(&o);
  for (auto& o : p.ops) all.push_back(&o);
  putguard(all, closed.size(), g);
  if (int rc = sendpipe(s, c, all)) return rc;
  if (int rc = readpipe(s, c, p, all)) return rc;
  PQexitPipelineMode(c.pg);
  return p.error ? failpg(s, c, p.error) : 0;
}

// Run one statement outside any pipeline (commit, roll-back, set). After
// a deferred execution failed, anything but a whole roll-back (which ends
// what failed) is refused with that failure until kdbsync takes it.
int simple(kdbsess* s, Conn& c, const char* q) {
  if (c.dead || !c.pg) return notconnected(s, c);
  settle(s, c);
  if (c.dead) return notconnected(s, c);
  if (c.sentrc) {
    if (std::strcmp(q, "ROLLBACK") != 0) return fail(s, c.sentrc, c.senttext);
    c.sentrc = 0;
    c.senttext.clear();
  }
  PGresult* r = PQexec(c.pg, q);
  int rc = 0;
  ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) rc = failpg(s, c, r);
  if (r) PQclear(r);
  return rc;
}

// Takes in the answers to the connection's deferred executions, oldest
// first, until at most keep are left on their way. A failed one is undone
// as runwrapped undoes a statement, once the ones sent after it are
// answered too (they failed with it), and kept to be told; the session's
// last error stays the caller's.
void collect(kdbsess* s, Conn& c, size_t keep) {
  int keeprc = s->lastrc;
  std::string keeptext = s->lasttext;
  int firstrc = 0;
  std::string firsttext;
  bool undo = false;
  while (!c.sent.empty() && (c.sent.size() > keep || firstrc)) {
    std::unique_ptr<Pipe> p = std::move(c.sent.front());
    c.sent.erase(c.sent.begin());
    if (c.dead) {
      if (!firstrc) firstrc = notconnected(s, c), firsttext = s->lasttext;
      continue;
    }
    std::vector<const Pipe::Op*> all;
    for (auto& o : p->ops) all.push_back(&o);
    int rc = readpipe(s, c, *p, all);
    if (rc == 0 && p->error) rc = failpg(s, c, p->error);
    if (rc && !firstrc) {
      firstrc = rc;
      firsttext = s->lasttext;
      undo = p->savepoint;
    }
  }
  if (c.sent.empty() && !c.dead && PQpipelineStatus(c.pg) != PQ_PIPELINE_OFF) PQexitPipelineMode(c.pg);
  if (firstrc && !c.dead && undo &&
      simple(s, c, "ROLLBACK TO SAVEPOINT kdb_stmt; RELEASE SAVEPOINT kdb_stmt") != 0 && !c.dead) {
    simple(s, c, "ROLLBACK");
    c.intxn = false;
  }
  if (firstrc && !c.sentrc) {
    c.sentrc = firstrc;
    c.senttext = firsttext;
  }
  s->lastrc = keeprc;
  s->lasttext = keeptext;
}

// Sends a round trip whose answers are taken in later (kdbexnd), after
// taking in those of older ones beyond the few kept on their way; 0, or
// the failure that kept it from being sent.
int sendlater(kdbsess* s, Conn& c, std::unique_ptr<Pipe> p) {
  if (c.dead || !c.pg) return notconnected(s, c);
  takeahead(s, c);
  if (c.sent.size() >= kDeferred) collect(s, c, kDeferred - 1);
  if (c.dead) return notconnected(s, c);
  if (c.sentrc) return fail(s, c.sentrc, c.senttext);
  std::vector<Pipe::Op> ops = takeclosed(c);
  size_t nclosed = ops.size();
  for (auto& o : p->ops) ops.push_back(std::move(o));
  // The guard goes with the ops it keeps, as runpipe puts it.
  std::vector<Pipe::Op> g = takeguard(s, c);
  if (!g.empty()) {
    std::vector<const Pipe::Op*> view;
    for (auto& o : ops) view.push_back(&o);
    size_t at = guardat(view, nclosed);
    for (Pipe::Op& o : g) ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(at++), std::move(o));
  }
  p->ops = std::move(ops);
  std::vector<const Pipe::Op*> all;
  for (auto& o : p->ops) all.push_back(&o);
  if (int rc = sendpipe(s, c, all)) {
    // Round trips still on their way were drained with it: what they did
    // is unknown, so the connection is given up as lost.
    if (!c.sent.empty() && !c.dead) {
      c.dead = true;
      c.why = s->lasttext;
    }
    return rc;
  }
  if (p->opened) c.intxn = true;
  c.sent.push_back(std::move(p));
  return 0;
}

// Wrap the commands of a pipeline for the work connection: open the implicit
// transaction when none is open and the commands may change something, and
// put the commands under a savepoint so that their failure undoes only them.
// Queries and parses outside a transaction run on their own, so that a
// reading server holds no locks between commands. A pipeline that opens
// the transaction and commits it itself (commits: the caller adds the
// COMMIT) needs no savepoint: its failure rolls back the transaction,
// which holds only its commands (see runwrapped).
void wrap(Conn& c, Pipe& p, std::vector<Pipe::Op>& body, bool opens = true, bool commits = false) {
  p.opened = !c.autocommit && !c.intxn && opens;
  p.savepoint = !c.autocommit && (c.intxn || opens) && !(p.opened && commits);
  if (p.opened) p.query("BEGIN");
  if (p.savepoint) p.query("SAVEPOINT kdb_stmt");
  for (auto& o : body) p.ops.push_back(std::move(o));
  if (p.savepoint) p.query("RELEASE SAVEPOINT kdb_stmt");
}

// Resets the reader's session after a user's code ran in it (a cursor read
// as a user), once the transaction of that reading is over: what the code
// left in the session (settings, locks, temporary objects, prepared
// statements) goes before anyone else's reading. A reset that fails loses
// the connection, which is opened afresh at its next use.
void resetreader(kdbsess* s, Conn& c) {
  if (!c.pinned || c.dead || !c.pg || c.intxn) return;
  c.pinned = false;
  c.pending.clear();  // DISCARD ALL drops every prepared statement anyway
  c.kept.clear();
  sidesgone(c);
  for (kdbcur* k : s->curs)
    if (k->link == KDB_READ) k->prep.reset();
  int keeprc = s->lastrc;
  std::string keeptext = s->lasttext;
  // (DISCARD ALL takes the statement time-out too: set again for the next
  // user's reading, as at the connection's opening)
  if (simple(s, c, "DISCARD ALL") != 0 ||
      (!s->encoding.empty() && PQsetClientEncoding(c.pg, s->encoding.c_str()) != 0) ||
      (!s->fencesetup.empty() && simple(s, c, s->fencesetup.c_str()) != 0)) {
    c.dead = true;
    c.why = "08003: the reader connection could not be reset";
  }
  s->lastrc = keeprc;
  s->lasttext = keeptext;
}

// The statement that declares a cursor read as a user and fetches its
// first rows (its parameters: the user, the cursor's name, its query, the
// rows, the column list, the name of the user's function in the session
// and the query's values), and the one that fetches each later block
// straight from that function (parameters: the cursor's name and the
// rows), after the gate that checks it is still the one made. Either way
// the rows come as the select list's own types.
std::string pinnedtext(const kdbcur* c, bool open) {
  if (open) return "SELECT * FROM " + c->runfn + "($1, $2, $3, $4, $5, $6, $7) AS t(" + c->coldefs + ")";
  return "SELECT * FROM pg_temp." + c->runslot + "($1, NULL::text, $2::integer, NULL::text[]) AS t(" +
         c->coldefs + ")";
}

std::vector<std::string> pinnedparams(const kdbcur* c, int n) {
  return {c->holdname, std::to_string(n)};
}

// The gate of a later block: a statement of its own, run to its end before
// the block's statement is even parsed, so that what that statement names
// is what the gate found.
std::string gatetext(const kdbcur* c) { return "SELECT " + c->rungate + "($1, $2, $3)"; }

std::vector<std::string> gateparams(const kdbcur* c) {
  return {c->runuser, c->holdname, c->runslot};
}

// Closes every cursor WITH HOLD of the reader's transaction before its
// commit: the reader declares none, so each is one that code run as a user
// declared, whose query the commit would run with the login's rights.
const char* const kCloseHeld =
    "DO $kdb$DECLARE r record; BEGIN FOR r IN SELECT c.name FROM pg_catalog.pg_cursors c "
    "WHERE c.is_holdable AND c.name OPERATOR(pg_catalog.<>) '' LOOP "
    "EXECUTE pg_catalog.format('CLOSE %I', r.name); END LOOP; END$kdb$";

// Ends the reader's transaction after a failure in it, keeping the error
// of the failure: every held cursor in it is gone with it (the rows they
// took in stay to be delivered).
void readerabort(kdbsess* s, Conn& c) {
  int keeprc = s->lastrc;
  std::string keeptext = s->lasttext;
  if (c.intxn && !c.dead) simple(s, c, "ROLLBACK");
  c.intxn = false;
  c.held = 0;
  for (kdbcur* k : s->curs)
    if (k->link == KDB_READ) k->holdopen = false;
  resetreader(s, c);
  s->lastrc = keeprc;
  s->lasttext = keeptext;
}

int runwrapped(kdbsess* s, Conn& c, Pipe& p) {
  // After a deferred execution failed, nothing more runs until it is told.
  if (!c.dead && c.pg) settle(s, c);
  if (!c.dead && c.sentrc) return fail(s, c.sentrc, c.senttext);
  int rc = runpipe(s, c, p);
  if (c.dead) return rc;
  // A statement that failed inside the reader's transaction broke it.
  if (rc != 0 && c.intxn && &c == &s->link[KDB_READ]) {
    readerabort(s, c);
    return rc;
  }
  if (p.opened) c.intxn = true;
  if (rc != 0 && p.opened && !p.savepoint) {
    // Its own transaction, which held only what failed.
    std::string keeptext = s->lasttext;
    int keeprc = s->lastrc;
    simple(s, c, "ROLLBACK");
    c.intxn = false;
    s->lasttext = keeptext;
    s->lastrc = keeprc;
    return rc;
  }
  if (rc != 0 && p.savepoint) {
    // Undo the failed statement only. A failure before the savepoint (the
    // transaction was already broken) rolls the whole transaction back.
    std::string keeptext = s->lasttext;
    int keeprc = s->lastrc;
    if (simple(s, c, "ROLLBACK TO SAVEPOINT kdb_stmt; RELEASE SAVEPOINT kdb_stmt") != 0 &&
        !c.dead) {
      simple(s, c, "ROLLBACK");
      c.intxn = false;
    }
    s->lasttext = keeptext;
    s->lastrc = keeprc;
  }
  return rc;
}

kdbcur* curof(kdbcda* cda) { return cda ? cda->cur : nullptr; }

void dropprev(kdbcur* c) {
  if (c->prev) PQclear(c->prev);
  c->prev = nullptr;
  c->prevrows = 0;
}

void dropresult(kdbcur* c) {
  dropprev(c);
  if (c->res) PQclear(c->res);
  c->res = nullptr;
  c->nrows = 0;
  c->next = 0;
  c->polled = 0;
  c->lastrow = -1;
}

// A fetch goes on into the cursor's next block: the one it leaves is kept
// as the previous block until the next fetch.
void setaside(kdbcur* c) {
  PGresult* left = c->res;
  int rows = c->nrows;
  c->res = nullptr;
  dropresult(c);
  c->prev = left;
  c->prevrows = rows;
}

// Lets go of an answer to the read-ahead that nobody will fetch.
void dropearly(kdbcur* c) {
  if (c->early) PQclear(c->early);
  c->early = nullptr;
  c->hasearly = false;
}

void closehold(kdbcur* c) {
  if (c->holdopen) {
    c->holdopen = false;
    kdbsess* s = c->sess;
    Conn& cn = s->link[c->link];
    if (!cn.dead) {
      // The cursor may be gone with a rolled-back transaction; a failure
      // here is of no interest and must not disturb the last error.
      int keeprc = s->lastrc;
      std::string keeptext = s->lasttext;
      Pipe p;
      std::vector<Pipe::Op> body;
      body.push_back({Pipe::Op::Query, "CLOSE " + c->holdname, "", 0, {}, {}, {}, false});
      if (c->link == KDB_READ) {
        // The reader's transaction ends with its last held cursor: it holds
        // no snapshot and no lock longer than a scan needs them.
        p.ops = std::move(body);
        bool last = --cn.held <= 0;
        if (last) {
          p.query(kCloseHeld);
          p.query("COMMIT");
        }
        if (runwrapped(s, cn, p) == 0 && last) {
          cn.intxn = false;
          cn.held = 0;
          resetreader(s, cn);
        }
      } else {
        wrap(cn, p, body, false);
        runwrapped(s, cn, p);
      }
      s->lastrc = keeprc;
      s->lasttext = keeptext;
    }
  }
  dropearly(c);
  c->holdend = false;
}

// After a block of the reader's held cursor came in: the cursor is closed
// when that was its last, else its next block is asked for at once, sized
// from this one's bytes, and is read while the caller works on this one.
void nextblock(kdbcur* c) {
  if (c->holdend || !c->holdopen) {
    closehold(c);
    return;
  }
  size_t bytes = 0;
  int cols = c->res ? PQnfields(c->res) : 0;
  for (int r = 0; r < c->nrows; ++r)
    for (int k = 0; k < cols; ++k) bytes += static_cast<size_t>(PQgetlength(c->res, r, k)) + 8;
  size_t rows = bytes ? kReadBytes * static_cast<size_t>(c->nrows) / bytes : size_t{kReadMax};
  if (c->wide > 0) rows = std::min(rows, kReadMost / static_cast<size_t>(c->wide));
  c->asked = static_cast<int>(std::clamp<size_t>(rows, kReadMin, kReadMax));
  Conn& cn = c->sess->link[c->link];
  std::string q = "FETCH FORWARD " + std::to_string(c->asked) + " FROM " + c->holdname;
  std::vector<std::string> ps, gps;
  std::string g, a;
  if (!c->runfn.empty()) {
    q = pinnedtext(c, false);
    ps = pinnedparams(c, c->asked);
    g = gatetext(c);
    gps = gateparams(c);
    a = kRoleBack;
  }
  if (!cn.dead && !cn.helper && !cn.nohelper) {
    cn.helper = std::make_unique<Helper>();
    if (!cn.helper->start()) {
      cn.helper.reset();
      cn.nohelper = true;
    }
  }
  if (!cn.dead && cn.helper) {
    cn.helper->give(cn.pg, std::move(q), std::move(ps), c->binary, std::move(g), std::move(gps),
                    std::move(a));
    cn.ahead = c;
    return;
  }
  if (!cn.dead && !g.empty()) {
    if (PGresult* failed = rungate(cn.pg, g, gps)) {
      c->early = failed;
      c->hasearly = true;
      return;
    }
  }
  std::vector<const char*> vs;
  for (const std::string& v : ps) vs.push_back(v.c_str());
  if (cn.dead || !PQsendQueryParams(cn.pg, q.c_str(), static_cast<int>(vs.size()), nullptr,
                                    vs.empty() ? nullptr : vs.data(), nullptr, nullptr,
                                    c->binary)) {
    // The next fetch reports what became of the connection.
    c->early = nullptr;
    c->hasearly = true;
    return;
  }
  cn.ahead = c;
}

// Takes in the reader's block that nextblock asked for; 0 or the code (the
// failure ended the reader's transaction).
int readblock(kdbcur* c) {
  kdbsess* s = c->sess;
  Conn& cn = s->link[c->link];
  if (cn.ahead == c) settle(s, cn);
  if (!c->hasearly) return fail(s, KDB_BADCALL, "KDB-01002: fetch out of sequence");
  PGresult* r = c->early;
  c->early = nullptr;
  c->hasearly = false;
  if (!r || PQresultStatus(r) != PGRES_TUPLES_OK) {
    int rc = failpg(s, cn, r);
    if (r) PQclear(r);
    if (!cn.dead) readerabort(s, cn);
    c->holdopen = false;
    c->holdend = false;
    return rc;
  }
  setaside(c);
  c->res = r;
  c->nrows = PQntuples(r);
  if (c->nrows < c->asked) c->holdend = true;
  nextblock(c);
  return 0;
}

// Deallocates a prepared statement with the next round trip. The statement
// may be gone already (code run in the session can drop it), so its
// deallocation must not fail the round trip it joins.
void deallocate(kdbcur* c, const std::string& name) {
  if (name.empty() || !c->sess) return;
  Conn& cn = c->sess->link[c->link];
  if (!cn.dead)
    cn.pending.push_back("DO $kdb$BEGIN EXECUTE 'DEALLOCATE " + name +
                         "'; EXCEPTION WHEN invalid_sql_statement_name THEN NULL; END$kdb$");
}

// Deallocates a statement the connection no longer keeps and no cursor
// holds any more.
void dropprepared(Conn& cn, const Prepared& p) {
  if (cn.dead) return;
  for (const std::string* n : {&p.arrayname, &p.name})
    if (!n->empty())
      cn.pending.push_back("DO $kdb$BEGIN EXECUTE 'DEALLOCATE " + *n +
                           "'; EXCEPTION WHEN invalid_sql_statement_name THEN NULL; END$kdb$");
}

// The connection stops keeping a statement (it failed, or may read what
// DDL changed): the next parse of its text prepares it afresh. Cursors that
// hold it go on with it; the last one to let go deallocates it.
void forget(Conn& cn, const std::shared_ptr<Prepared>& p) {
  auto at = std::find(cn.kept.begin(), cn.kept.end(), p);
  if (at != cn.kept.end()) cn.kept.erase(at);
}

// Stops keeping every statement of the connection; those no cursor holds
// go now.
void forgetall(Conn& cn) {
  for (const auto& p : cn.kept)
    if (p.use_count() == 1) dropprepared(cn, *p);
  cn.kept.clear();
}

// Keeps a freshly prepared statement, letting go of the one used longest
// ago that no cursor holds when the connection keeps too many.
void keepprepared(Conn& cn, const std::shared_ptr<Prepared>& p) {
  if (cn.kept.size() >= kKeptStatements) {
    auto old = cn.kept.end();
    for (auto it = cn.kept.begin(); it != cn.kept.end(); ++it)
      if (it->use_count() == 1 && (old == cn.kept.end() || (*it)->used < (*old)->used)) old = it;
    if (old != cn.kept.end()) {
      dropprepared(cn, **old);
      cn.kept.erase(old);
    }
  }
  cn.kept.push_back(p);
}

// The cursor lets go of its statement: a kept one stays prepared for the
// next parse of its text; one the connection no longer keeps goes with the
// last cursor that held it.
void letgo(kdbcur* c) {
  if (c->prep) {
    if (c->prep.use_count() == 1 && c->sess) {
      Conn& cn = c->sess->link[c->link];
      if (std::find(cn.kept.begin(), cn.kept.end(), c->prep) == cn.kept.end())
        dropprepared(cn, *c->prep);
    }
    c->prep.reset();
  } else {
    deallocate(c, c->arraystmt);
    deallocate(c, c->stmt);
  }
  c->arraystmt.clear();
  c->stmt.clear();
}

void unprepare(kdbcur* c) {
  dropresult(c);
  closehold(c);
  letgo(c);
  c->params.clear();
  c->ptypes.clear();
  c->arrays = false;
  c->binds.clear();
  c->defines.clear();
  c->cols.clear();
  c->executed = false;
}

// Takes the statement the connection keeps for the cursor's text, when
// there is one; true when it did.
bool reuse(Conn& cn, kdbcur* c) {
  for (const auto& p : cn.kept) {
    if (p->text != c->pgsql) continue;
    p->used = ++cn.clock;
    c->prep = p;
    c->reused = true;
    c->stmt = p->name;
    c->arraystmt = p->arrayname;
    c->ptypes = p->ptypes;
    c->cols = p->cols;
    if (c->kind == KDB_FT_OTHER && !c->cols.empty()) c->kind = KDB_FT_QUERY;
    return true;
  }
  return false;
}

// A name for a prepared statement that nobody can foresee: code run in the
// session could otherwise take the names the layer uses next.
std::string freshname(kdbsess* s) {
  char tag[24];
  std::snprintf(tag, sizeof tag, "%016" PRIx64, s->rng());
  return "kdb_s" + std::to_string(++s->seq) + "_" + tag;
}

// Whether the cursor's statement is prepared by each execution (KDB_ONCE).
bool oneshot(const kdbcur* c) { return c->once && c->kind == KDB_FT_DML; }

// Prepares the cursor's statement under a fresh name (and, when describe is
// set, reads its select list); 0 or the code. A name that code run in the
// session took already is passed over. The connection keeps the statement
// for later parses of the same text.
int prepare(kdbsess* s, Conn& cn, kdbcur* c, bool describe) {
  int rc = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string name = freshname(s);
    Pipe p;
    std::vector<Pipe::Op> body;
    Pipe::Op prep;
    prep.kind = Pipe::Op::Prepare;
    prep.name = name;
    prep.text = c->pgsql;
    body.push_back(std::move(prep));
    if (describe) {
      Pipe::Op desc;
      desc.kind = Pipe::Op::Describe;
      desc.text = name;
      desc.keep = true;
      body.push_back(std::move(desc));
    }
    wrap(cn, p, body, false);
    rc = runwrapped(s, cn, p);
    if (rc && !cn.dead && s->lasttext.compare(0, 6, "42P05:") == 0) continue;
    if (rc) return rc;
    c->stmt = name;
    PGresult* d = p.kept.empty() ? nullptr : p.kept.back();
    if (d) {
      c->ptypes.clear();
      for (int k = 0; k < PQnparams(d); ++k) c->ptypes.push_back(PQparamtype(d, k));
      c->cols.clear();
      for (int k = 0; k < PQnfields(d); ++k)
        c->cols.push_back({PQfname(d, k), PQftype(d, k), PQfmod(d, k)});
      if (c->kind == KDB_FT_OTHER && PQnfields(d) > 0) c->kind = KDB_FT_QUERY;
    }
    auto kept = std::make_shared<Prepared>();
    kept->text = c->pgsql;
    kept->name = name;
    kept->ptypes = c->ptypes;
    kept->cols = c->cols;
    kept->used = ++cn.clock;
    c->prep = kept;
    c->reused = false;
    keepprepared(cn, kept);
    return 0;
  }
  return rc;
}

// --- value conversions ---------------------------------------------------

// A select list of bytes only (index rows, stored results) comes back in
// binary: half the bytes of the hex text and nothing to encode or decode.
// Other lists stay text, which every other conversion reads.
bool allbytes(const kdbcur* c) {
  if (c->cols.empty()) return false;
  for (const Column& k : c->cols)
    if (k.type != kByteaOid) return false;
  return true;
}

bool israw(int ftype) {
  return ftype == KDB_RAW || ftype == KDB_LONGRAW || ftype == KDB_LONGVARRAW;
}

// Bytes as the database's hex text of bytea.
std::string hextext(const uint8_t* d, size_t n) {
  static const char hexd[] = "0123456789abcdef";
  std::string out(2 + 2 * n, '\0');
  out[0] = '\\';
  out[1] = 'x';
  for (size_t k = 0; k < n; ++k) {
    out[2 + 2 * k] = hexd[d[k] >> 4];
    out[3 + 2 * k] = hexd[d[k] & 15];
  }
  return out;
}

// Element i of an integer bind as a signed or an unsigned value; false for
// an element size the layer does not know.
bool elemsigned(const Bind& b, uint32_t i, int64_t* v) {
  const uint8_t* p = static_cast<const uint8_t*>(b.buf) + static_cast<size_t>(i) * b.elemsize;
  switch (b.elemsize) {
    case 1: *v = *reinterpret_cast<const int8_t*>(p); return true;
    case 2: { int16_t x; std::memcpy(&x, p, 2); *v = x; return true; }
    case 4: { int32_t x; std::memcpy(&x, p, 4); *v = x; return true; }
    case 8: { int64_t x; std::memcpy(&x, p, 8); *v = x; return true; }
    default: return false;
  }
}
bool elemunsigned(const Bind& b, uint32_t i, uint64_t* v) {
  const uint8_t* p = static_cast<const uint8_t*>(b.buf) + static_cast<size_t>(i) * b.elemsize;
  switch (b.elemsize) {
    case 1: *v = *p; return true;
    case 2: { uint16_t x; std::memcpy(&x, p, 2); *v = x; return true; }
    case 4: { uint32_t x; std::memcpy(&x, p, 4); *v = x; return true; }
    case 8: { uint64_t x; std::memcpy(&x, p, 8); *v = x; return true; }
    default: return false;
  }
}

// The bytes of element i of a bind as the database is sent them, or false
// for NULL: characters and bytes as they stand in the caller's buffer,
// numbers as their text written into tmp (40 bytes).
bool bindview(const Bind& b, uint32_t i, std::string_view& out, char* tmp, int& rc) {
  if (b.ind && b.ind[i] < 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(b.buf) + static_cast<size_t>(i) * b.elemsize;
  auto asint = [&](bool sign) -> bool {
    int w;
    if (sign) {
      int64_t v = 0;
      if (!elemsigned(b, i, &v)) {
        rc = KDB_BADCALL;
        return false;
      }
      w = std::snprintf(tmp, 40, "%" PRId64, v);
    } else {
      uint64_t v = 0;
      if (!elemunsigned(b, i, &v)) {
        rc = KDB_BADCALL;
        return false;
      }
      w = std::snprintf(tmp, 40, "%" PRIu64, v);
    }
    out = std::string_view(tmp, static_cast<size_t>(w));
    return true;
  };
  size_t n = 0;
  const uint8_t* d = p;
  switch (b.ftype) {
    case KDB_INTEGER: return asint(true);
    case KDB_UNSIGNED: return asint(false);
    case KDB_FLOAT: {
      double v;
      if (b.elemsize == 4) { float f; std::memcpy(&f, p, 4); v = f; }
      else if (b.elemsize == 8) std::memcpy(&v, p, 8);
      else { rc = KDB_BADCALL; return false; }
      int w = std::snprintf(tmp, 40, "%.17g", v);
      out = std::string_view(tmp, static_cast<size_t>(w));
      return true;
    }
    case KDB_STRING:
    case KDB_CHARZ: {
      const void* z = b.elemsize > 0 ? std::memchr(p, 0, b.elemsize) : nullptr;
      n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p)
            : static_cast<size_t>(std::max(b.elemsize, 0));
      break;
    }
    case KDB_VARCHAR: {
      uint16_t l;
      std::memcpy(&l, p, 2);
      n = std::min<size_t>(l, b.elemsize > 2 ? b.elemsize - 2 : 0);
      d = p + 2;
      break;
    }
    case KDB_LONGVARCHAR:
    case KDB_LONGVARRAW: {
      int32_t l;
      std::memcpy(&l, p, 4);
      n = l < 0 ? 0 : std::min<size_t>(l, b.elemsize > 4 ? b.elemsize - 4 : 0);
      d = p + 4;
      break;
    }
    default:  // VARCHAR2, LONG, CHAR, RAW, LONG RAW
      n = b.alen ? std::min<size_t>(b.alen[i], static_cast<size_t>(std::max(b.elemsize, 0)))
                 : static_cast<size_t>(std::max(b.elemsize, 0));
      break;
  }
  if (n == 0) return false;  // an empty value is NULL
  out = std::string_view(reinterpret_cast<const char*>(d), n);
  return true;
}

// The text of element i of a bind, or false for NULL. Bytes go as the
// database's hex text, or as they are when bin is set (a bytea parameter
// sent in binary).
bool bindtext(const Bind& b, uint32_t i, std::string& out, int& rc, bool bin = false) {
  char tmp[40];
  std::string_view v;
  if (!bindview(b, i, v, tmp, rc)) return false;
  if (israw(b.ftype) && !bin) out = hextext(reinterpret_cast<const uint8_t*>(v.data()), v.size());
  else out.assign(v);
  return true;
}

// Decodes n bytes from 2n hex digits. A table of the digits' values: index
// rows and stored-query results come as tens of kilobytes of hex a row, and
// their decoding was most of a query's own time.
void unhex(const char* hex, size_t n, char* out) {
  static const auto hv = [] {
    std::array<int, 256> t{};
    for (int c = 0; c < 256; ++c) {
      char ch = static_cast<char>(c);
      t[static_cast<size_t>(c)] = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    }
    return t;
  }();
  const auto* in = reinterpret_cast<const unsigned char*>(hex);
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(hv[in[2 * k]] << 4 | hv[in[2 * k + 1]]);
}

// The bytes of a result value: bytea comes back in hex and is decoded.
std::string valuebytes(const PGresult* r, int row, int col, size_t cap = SIZE_MAX,
                       size_t* full = nullptr) {
  const char* v = PQgetvalue(r, row, col);
  size_t len = static_cast<size_t>(PQgetlength(r, row, col));
  if (PQftype(r, col) == kByteaOid && PQfformat(r, col) == 0 && len >= 2 && v[0] == '\\' && v[1] == 'x') {
    size_t n = (len - 2) / 2;
    if (full) *full = n;
    std::string out(std::min(n, cap), '\0');
    unhex(v + 2, out.size(), out.data());
    return out;
  }
  if (full) *full = len;
  return std::string(v, std::min(len, cap));
}

// The integer types whose binary form the layer reads: their values come
// in a fetch as big-endian integers of 2, 4 or 8 bytes (an oid unsigned).
bool binint(Oid t) { return t == 20 || t == 21 || t == 23 || t == 26; }

// A select list whose values all read the same in binary as in text, but
// for integers, which the layer turns into their digits itself: bytes, the
// character types (sent in the client's set either way) and integers. The
// blocks of a held cursor of the reader come in binary then: half the bytes
// of hex for bytes, and nothing to encode or decode on either side.
bool binable(const kdbcur* c) {
  if (c->cols.empty()) return false;
  for (const Column& k : c->cols)
    if (k.type != kByteaOid && k.type != 25 && k.type != 1042 && k.type != 1043 && k.type != 19 &&
        !binint(k.type))
      return false;
  return true;
}

// Column col of row row as the conversions into buffers take it, without a
// copy where none is needed: characters as they came, bytes of hex text
// decoded (at most cap of them) into scratch, an integer sent in binary as
// its digits in digits (24 bytes). *full: the whole value's length.
std::string_view fieldview(const PGresult* r, int row, int col, size_t cap, size_t* full,
                           std::string& scratch, char* digits) {
  const char* v = PQgetvalue(r, row, col);
  size_t len = static_cast<size_t>(PQgetlength(r, row, col));
  Oid t = PQftype(r, col);
  if (PQfformat(r, col) == 1 && binint(t)) {
    uint64_t u = 0;
    for (size_t k = 0; k < len && k < 8; ++k) u = u << 8 | static_cast<unsigned char>(v[k]);
    int64_t x = len == 2 ? static_cast<int16_t>(u) : len == 4 && t != 26 ? static_cast<int32_t>(u)
                                                                           : static_cast<int64_t>(u);
    char* end = t == 26 ? std::to_chars(digits, digits + 24, u).ptr
                        : std::to_chars(digits, digits + 24, x).ptr;
    *full = static_cast<size_t>(end - digits);
    return {digits, *full};
  }
  if (t == kByteaOid && PQfformat(r, col) == 0 && len >= 2 && v[0] == '\\' && v[1] == 'x') {
    *full = (len - 2) / 2;
    scratch.resize(std::min(*full, cap));
    unhex(v + 2, scratch.size(), scratch.data());
    return scratch;
  }
  *full = len;
  return {v, len};
}

// Bytes of the whole characters of v that fit in cap bytes, in the
// connection's client encoding: a text cut to fit never ends inside a
// character.
size_t wholecut(std::string_view v, size_t cap, int enc) {
  if (v.size() <= cap) return v.size();
  size_t n = 0;
  while (n < cap) {
    int w = PQmblenBounded(v.data() + n, enc);
    if (w < 1) w = 1;
    if (n + static_cast<size_t>(w) > cap) break;
    n += static_cast<size_t>(w);
  }
  return n;
}

// The integer a result text holds, when it holds one that the buffer's size
// and signedness can carry: a value with a fraction, out of range or not a
// number gives false with the code (1722 not a number, 1426 does not fit).
bool intvalue(std::string_view v, bool sign, int32_t size, int64_t* sv, uint64_t* uv, int* rc) {
  std::string t(v);
  if (t == "t" || t == "f") t = t == "t" ? "1" : "0";
  errno = 0;
  char* end = nullptr;
  bool whole;
  if (sign) {
    *sv = std::strtoll(t.c_str(), &end, 10);
    whole = end && *end == '\0' && end != t.c_str() && errno == 0;
  } else {
    *uv = std::strtoull(t.c_str(), &end, 10);
    // strtoull takes "-5" as a huge number: a sign makes it a decimal below.
    whole = end && *end == '\0' && end != t.c_str() && errno == 0 &&
            t.find('-') == std::string::npos;
  }
  if (!whole) {
    // A decimal, an exponent, or an integer beyond 64 bits.
    errno = 0;
    long double d = std::strtold(t.c_str(), &end);
    if (!end || *end != '\0' || end == t.c_str()) {
      *rc = KDB_BADNUMBER;
      return false;
    }
    if (!std::isfinite(static_cast<double>(d)) || d != std::floor(d)) {
      *rc = KDB_OVERFLOW;
      return false;
    }
    if (sign) {
      if (d < -9223372036854775808.0L || d >= 9223372036854775808.0L) {
        *rc = KDB_OVERFLOW;
        return false;
      }
      *sv = static_cast<int64_t>(d);
    } else {
      if (d < 0 || d >= 18446744073709551616.0L) {
        *rc = KDB_OVERFLOW;
        return false;
      }
      *uv = static_cast<uint64_t>(d);
    }
  }
  bool fits = true;
  if (sign) {
    switch (size) {
      case 1: fits = *sv >= INT8_MIN && *sv <= INT8_MAX; break;
      case 2: fits = *sv >= INT16_MIN && *sv <= INT16_MAX; break;
      case 4: fits = *sv >= INT32_MIN && *sv <= INT32_MAX; break;
      default: break;
    }
  } else {
    switch (size) {
      case 1: fits = *uv <= UINT8_MAX; break;
      case 2: fits = *uv <= UINT16_MAX; break;
      case 4: fits = *uv <= UINT32_MAX; break;
      default: break;
    }
  }
  if (!fits) *rc = KDB_OVERFLOW;
  return fits;
}

// Store one value (null when isnull) into element i of a buffer; returns 0,
// 1405 or 1406, or 1722 (not a number) or 1426 (a number the buffer cannot
// carry; the buffer is left alone). Text is cut at whole characters of the
// client encoding enc.
int store(void* buf, int32_t elemsize, int ftype, int16_t* ind, uint16_t* alen,
          uint16_t* rcode, uint32_t i, bool isnull, std::string_view v, int enc,
          size_t full = SIZE_MAX) {
  uint8_t* p = static_cast<uint8_t*>(buf) + static_cast<size_t>(i) * elemsize;
  int rc = 0;
  if (isnull || v.empty()) {
    if (ind) ind[i] = -1;
    if (alen) alen[i] = 0;
    rc = ind ? 0 : KDB_NULLVALUE;
    if (rcode) rcode[i] = static_cast<uint16_t>(rc);
    return rcode ? 0 : rc;
  }
  // v may hold only the start of a long value (see kdbfetch): n is the
  // whole value's length.
  size_t n = full == SIZE_MAX ? v.size() : full;
  size_t placed = 0;
  bool trunc = false;
  bool raw = israw(ftype);
  // Room for cap bytes of the value: text is cut at a whole character.
  auto fit = [&](size_t cap) {
    placed = raw ? std::min(n, cap) : wholecut(v, cap, enc);
    trunc = placed < n;
  };
  auto putint = [&](bool sign) {
    if (elemsize != 1 && elemsize != 2 && elemsize != 4 && elemsize != 8) {
      rc = KDB_BADCALL;
      return;
    }
    int64_t sv = 0;
    uint64_t uv = 0;
    if (!intvalue(v, sign, elemsize, &sv, &uv, &rc)) return;
    switch (elemsize) {
      case 1: { if (sign) *reinterpret_cast<int8_t*>(p) = static_cast<int8_t>(sv); else *p = static_cast<uint8_t>(uv); break; }
      case 2: { if (sign) { int16_t x = static_cast<int16_t>(sv); std::memcpy(p, &x, 2); } else { uint16_t x = static_cast<uint16_t>(uv); std::memcpy(p, &x, 2); } break; }
      case 4: { if (sign) { int32_t x = static_cast<int32_t>(sv); std::memcpy(p, &x, 4); } else { uint32_t x = static_cast<uint32_t>(uv); std::memcpy(p, &x, 4); } break; }
      default: { if (sign) std::memcpy(p, &sv, 8); else std::memcpy(p, &uv, 8); break; }
    }
    placed = elemsize;
  };
  switch (ftype) {
    case KDB_INTEGER: putint(true); break;
    case KDB_UNSIGNED: putint(false); break;
    case KDB_FLOAT: {
      if (elemsize != 4 && elemsize != 8) { rc = KDB_BADCALL; break; }
      char* end = nullptr;
      errno = 0;
      std::string t(v);
      double d = std::strtod(t.c_str(), &end);
      if (!end || *end || end == t.c_str()) { rc = KDB_BADNUMBER; break; }
      bool big = !std::isfinite(d) || (elemsize == 4 && std::fabs(d) > FLT_MAX);
      if (big && v != "Infinity" && v != "-Infinity" && v != "NaN") { rc = KDB_OVERFLOW; break; }
      if (elemsize == 4) { float f = static_cast<float>(d); std::memcpy(p, &f, 4); }
      else std::memcpy(p, &d, 8);
      placed = elemsize;
      break;
    }
    case KDB_STRING:
    case KDB_CHARZ: {
      if (elemsize <= 0) { rc = KDB_BADCALL; break; }
      fit(static_cast<size_t>(elemsize) - 1);
      std::memcpy(p, v.data(), placed);
      p[placed] = 0;
      break;
    }
    case KDB_VARCHAR: {
      fit(elemsize > 2 ? elemsize - 2 : 0);
      uint16_t l = static_cast<uint16_t>(placed);
      std::memcpy(p, &l, 2);
      std::memcpy(p + 2, v.data(), placed);
      break;
    }
    case KDB_LONGVARCHAR:
    case KDB_LONGVARRAW: {
      fit(elemsize > 4 ? elemsize - 4 : 0);
      int32_t l = static_cast<int32_t>(placed);
      std::memcpy(p, &l, 4);
      std::memcpy(p + 4, v.data(), placed);
      break;
    }
    case KDB_CHAR: {
      size_t cap = static_cast<size_t>(std::max(elemsize, 0));
      fit(cap);
      std::memcpy(p, v.data(), placed);
      std::memset(p + placed, ' ', cap - placed);
      break;
    }
    default: {  // VARCHAR2, LONG, RAW, LONG RAW
      fit(static_cast<size_t>(std::max(elemsize, 0)));
      std::memcpy(p, v.data(), placed);
      break;
    }
  }
  if (rc == 0 && trunc) rc = KDB_TRUNCATED;
  if (ind) ind[i] = trunc ? static_cast<int16_t>(n > 32767 ? -2 : static_cast<int16_t>(n)) : 0;
  if (alen) alen[i] = static_cast<uint16_t>(std::min<size_t>(placed, 65535));
  if (rcode) {
    rcode[i] = static_cast<uint16_t>(rc);
    return rc == KDB_TRUNCATED || rc == KDB_OVERFLOW ? 0 : rc;
  }
  return rc;
}

// The text of a failed conversion into the caller's buffers.
const char* convtext(int rc) {
  switch (rc) {
    case KDB_NULLVALUE: return "KDB-01405: fetched column value is NULL";
    case KDB_TRUNCATED: return "KDB-01406: fetched column value was truncated";
    case KDB_OVERFLOW: return "KDB-01426: fetched number does not fit its buffer";
    default: return "KDB-01722: invalid number";
  }
}

// Keep the worse of two conversion results: 1406 over 1405 over 0.
int worse(int a, int b) {
  auto rank = [](int x) {
    return x == 0 ? 0 : x == KDB_NULLVALUE ? 1 : x == KDB_TRUNCATED ? 2 : x == KDB_OVERFLOW ? 3 : 4;
  };
  return rank(b) > rank(a) ? b : a;
}

// Parse a PostgreSQL array text "{a,b,NULL,"c d"}" into its elements.
void arrayvalues(const std::string& t, std::vector<std::pair<bool, std::string>>& out) {
  out.clear();
  size_t i = 0;
  if (t.empty() || t[0] != '{') return;
  ++i;
  while (i < t.size() && t[i] != '}') {
    std::string v;
    bool quoted = false;
    if (t[i] == '"') {
      quoted = true;
      ++i;
      while (i < t.size() && t[i] != '"') {
        if (t[i] == '\\' && i + 1 < t.size()) ++i;
        v += t[i++];
      }
      ++i;
    } else {
      while (i < t.size() && t[i] != ',' && t[i] != '}') v += t[i++];
    }
    out.push_back({!quoted && v == "NULL", v});
    if (i < t.size() && t[i] == ',') ++i;
  }
}

// Appends v to o as a quoted element of an array's text. Only whole
// characters of the client encoding enc are looked at: a byte of a
// multibyte character that looks like a quote or a backslash is left alone.
void quoteelem(std::string& o, std::string_view v, int enc) {
  o += '"';
  for (size_t k = 0; k < v.size();) {
    int w = PQmblenBounded(v.data() + k, enc);
    if (w <= 1 || k + static_cast<size_t>(w) > v.size()) {
      if (v[k] == '"' || v[k] == '\\') o += '\\';
      o += v[k++];
    } else {
      o.append(v, k, static_cast<size_t>(w));
      k += static_cast<size_t>(w);
    }
  }
  o += '"';
}

Bind* findbind(kdbcur* c, const std::string& name) {
  for (auto& b : c->binds)
    if (b.name == name) return &b;
  return nullptr;
}

std::string bindname(const char* name) {
  if (!name) return "";
  if (*name == ':') ++name;
  return upper(name);
}

int dobind(kdbcda* cda, int fc, const std::string& name, void* buf, int32_t elemsize, int ftype,
           int16_t* ind, uint16_t* alen, uint16_t* rcode, bool array, uint32_t maxarr,
           uint32_t* curele) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, fc, KDB_NOTCONNECTED);
  if (!c || c->sql.empty())
    return setcda(cda, fc, fail(c ? c->sess : nullptr, KDB_BADCALL, "KDB-24300: no statement parsed on the cursor"));
  Bind* b = findbind(c, name);
  if (!b) {
    return setcda(cda, fc, fail(c->sess, KDB_BADNAME,
                                "KDB-01036: illegal variable name/number :" + name));
  }
  if (!buf && !(ind && ind[0] < 0)) {
    return setcda(cda, fc, fail(c->sess, KDB_BADCALL, "KDB-24300: no buffer for :" + name));
  }
  b->buf = buf;
  b->elemsize = elemsize;
  b->ftype = ftype;
  b->ind = ind;
  b->alen = alen;
  b->rcode = rcode;
  b->array = array;
  b->maxarr = maxarr;
  b->curele = curele;
  return setcda(cda, fc, 0);
}

std::string tracevalue(bool has, const std::string& v) {
  if (!has) return "NULL";
  std::string o = "'";
  for (char ch : v.substr(0, 200)) o += ch == '\'' ? std::string("''") : std::string(1, ch);
  if (v.size() > 200) o += "...";
  return o + "'";
}

// The array type of a built-in type; 0 for a type whose values the layer
// does not send in arrays.
Oid arrayof(Oid t) {
  static const Oid kPairs[][2] = {
      {16, 1000},   {17, 1001},   {18, 1002},   {19, 1003},   {20, 1016},   {21, 1005},
      {23, 1007},   {25, 1009},   {26, 1028},   {114, 199},   {700, 1021},  {701, 1022},
      {1042, 1014}, {1043, 1015}, {1082, 1182}, {1083, 1183}, {1114, 1115}, {1184, 1185},
      {1186, 1187}, {1700, 1231}, {2950, 2951}, {3802, 3807}};
  for (const auto& p : kPairs)
    if (p[0] == t) return p[1];
  return 0;
}

void put32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

// How the rows' values of a parameter go as one array: the array's text,
// or the database's binary form for element types whose binary form the
// layer writes from the caller's buffers (bytes; characters, which go in
// the client's set either way; integers, when every value fits).
enum { ARR_TEXT = 0, ARR_BYTES = 1, ARR_CHARS = 2, ARR_INTS = 3 };

int arrayform(const Bind& b, Oid elem) {
  if (elem == kByteaOid && israw(b.ftype)) return ARR_BYTES;
  bool chars = b.ftype == KDB_VARCHAR2 || b.ftype == KDB_STRING || b.ftype == KDB_CHARZ ||
               b.ftype == KDB_VARCHAR || b.ftype == KDB_LONG || b.ftype == KDB_LONGVARCHAR ||
               b.ftype == KDB_CHAR;
  if ((elem == 25 || elem == 1043) && chars) return ARR_CHARS;
  if ((elem == 20 || elem == 21 || elem == 23) && (b.ftype == KDB_INTEGER || b.ftype == KDB_UNSIGNED))
    return ARR_INTS;
  return ARR_TEXT;
}

// Element i of an integer bind in the binary form of elem (2, 4 or 8 bytes,
// big-endian) appended to a; false when it does not fit there (the array
// then goes as text, and the database says what is wrong with it).
bool putint(std::string& a, const Bind& b, uint32_t i, Oid elem) {
  bool neg = false;
  uint64_t mag = 0;  // the absolute value
  if (b.ftype == KDB_INTEGER) {
    int64_t v = 0;
    if (!elemsigned(b, i, &v)) return false;
    neg = v < 0;
    mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  } else if (!elemunsigned(b, i, &mag)) {
    return false;
  }
  int bytes = elem == 21 ? 2 : elem == 23 ? 4 : 8;
  uint64_t lim = uint64_t{1} << (8 * bytes - 1);  // |min|; the max is one less
  if (neg ? mag > lim : mag >= lim) return false;
  uint64_t v = neg ? 0 - mag : mag;
  put32(a, static_cast<uint32_t>(bytes));
  for (int k = bytes - 1; k >= 0; --k) a += static_cast<char>(v >> (8 * k));
  return true;
}

// The rows' values of parameter k as one array value, straight from the
// caller's buffers in the given form (ARR_*; elem the element type); 0, a
// code of an unusable bind, or -1 when integers do not fit (try text).
int arrayvalue(std::string& a, const Bind& b, int32_t rows, int form, Oid elem, int enc) {
  a.clear();
  char tmp[40];
  int rc = 0;
  std::string_view v;
  if (form != ARR_TEXT) {
    bool nulls = false;
    put32(a, 1);  // dimensions
    put32(a, 0);  // whether it holds nulls, set below
    put32(a, elem);
    put32(a, static_cast<uint32_t>(rows));
    put32(a, 1);  // lower bound
    for (int32_t r = 0; r < rows; ++r) {
      if (form == ARR_INTS && !(b.ind && b.ind[r] < 0)) {
        if (!putint(a, b, static_cast<uint32_t>(r), elem)) return -1;
        continue;
      }
      // A null bind, or an empty value, which binds as null.

      bool has = bindview(b, static_cast<uint32_t>(r), v, tmp, rc);
      if (rc) return rc;
      // The database reads characters up to their first NUL byte.
      if (has && form == ARR_CHARS) v = v.substr(0, std::min(v.size(), v.find('\0')));
      nulls = nulls || !has;
      put32(a, has ? static_cast<uint32_t>(v.size()) : 0xffffffffu);
      if (has) a.append(v);
    }
    if (nulls) a[7] = 1;
    return 0;
  }
  a = "{";
  for (int32_t r = 0; r < rows; ++r) {
    if (r) a += ',';
    bool has = bindview(b, static_cast<uint32_t>(r), v, tmp, rc);
    if (rc) return rc;
    if (!has) {
      a += "NULL";
      continue;
    }
    std::string hex;
    if (israw(b.ftype)) v = hex = hextext(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    // The database reads a value sent alone up to its first NUL byte: an
    // element ends there too.
    quoteelem(a, v.substr(0, std::min(v.size(), v.find('\0'))), enc);
  }
  a += '}';
  return 0;
}

// Prepares the cursor's insert over arrays; 0, or 1 when the database
// refuses it (the cursor then sends rows one by one, and the refusal is
// nobody's error).
int prepararrays(kdbsess* s, Conn& cn, kdbcur* c) {
  // Another cursor of the same kept statement prepared it already.
  if (c->prep && c->prep->name == c->stmt && !c->prep->arrayname.empty()) {
    c->arraystmt = c->prep->arrayname;
    return 0;
  }
  int np = static_cast<int>(c->params.size());
  Pipe::Op prep;
  prep.kind = Pipe::Op::Prepare;
  prep.name = c->stmt + "_a";
  long len = kdbunnest(c->pgsql.data(), c->pgsql.size(), np, nullptr, 0);
  prep.text.resize(static_cast<size_t>(len) + 1);
  kdbunnest(c->pgsql.data(), c->pgsql.size(), np, prep.text.data(), prep.text.size());
  prep.text.pop_back();
  prep.nparams = np;
  for (Oid t : c->ptypes) prep.types.push_back(arrayof(t));
  int keeprc = s->lastrc;
  std::string keeptext = s->lasttext;
  Pipe p;
  std::vector<Pipe::Op> body;
  body.push_back(std::move(prep));
  wrap(cn, p, body, false);
  if (runwrapped(s, cn, p) != 0) {
    s->lastrc = keeprc;
    s->lasttext = keeptext;
    c->arrays = false;
    return 1;
  }
  c->arraystmt = c->stmt + "_a";
  if (c->prep && c->prep->name == c->stmt) c->prep->arrayname = c->arraystmt;
  return 0;
}

// The column list of a cursor read as a user ("c1 type, c2 type, ..."),
// the types of its described select list as the database names them,
// asked once for the list it has; 0 or the code.
int coldefs(kdbsess* s, Conn& cn, kdbcur* c) {
  // Appended piece by piece: a chain of + on temporaries here is what
  // GCC's restrict check misreads once it is inlined.
  std::string types = "{", mods = "{", params = "{";
  for (size_t k = 0; k < c->cols.size(); ++k) {
    if (k) {
      types += ',';
      mods += ',';
    }
    types += std::to_string(c->cols[k].type);
    mods += std::to_string(c->cols[k].mod);
  }
  types += '}';
  mods += '}';
  for (size_t k = 0; k < c->ptypes.size(); ++k) {
    if (k) params += ',';
    params += std::to_string(c->ptypes[k]);
  }
  params += '}';
  if (c->cols.empty()) return fail(s, KDB_BADCALL, "KDB-24300: a cursor read as a user must select columns");
  if (c->ptypes.size() != c->params.size())
    return fail(s, KDB_BADCALL, "KDB-24300: the parameter types of a cursor read as a user are unknown");
  std::string key = types + mods + params;
  if (!c->coldefs.empty() && c->coldefkey == key) return 0;
  // The parameters' types go by schema and name, as no search path of the
  // user's can read them otherwise.
  Pipe p;
  Pipe::Op o;
  o.kind = Pipe::Op::Query;
  o.text = "SELECT (SELECT pg_catalog.string_agg(pg_catalog.format('c%s %s', x.i, "
           "pg_catalog.format_type(x.t, x.m)), ', ' ORDER BY x.i) FROM ROWS FROM "
           "(pg_catalog.unnest('";
  o.text += types;
  o.text += "'::pg_catalog.oid[]), pg_catalog.unnest('";
  o.text += mods;
  o.text += "'::pg_catalog.int4[])) WITH ORDINALITY AS x(t, m, i)), "
            "(SELECT pg_catalog.array_agg(pg_catalog.format('%I.%I', n.nspname, y.typname) "
            "ORDER BY x.i) FROM pg_catalog.unnest('";
  o.text += params;
  o.text += "'::pg_catalog.oid[]) WITH ORDINALITY AS x(o, i) JOIN pg_catalog.pg_type y "
            "ON y.oid OPERATOR(pg_catalog.=) x.o JOIN pg_catalog.pg_namespace n "
            "ON n.oid OPERATOR(pg_catalog.=) y.typnamespace)";
  o.keep = true;
  p.ops.push_back(std::move(o));
  if (int rc = runwrapped(s, cn, p)) return rc;
  PGresult* r = p.kept.empty() ? nullptr : p.kept[0];
  if (!r || PQntuples(r) != 1 || PQgetisnull(r, 0, 0))
    return fail(s, KDB_GENERIC, "KDB-24300: the column types of a cursor read as a user are unknown");
  std::vector<std::pair<bool, std::string>> names;
  if (!PQgetisnull(r, 0, 1)) arrayvalues(PQgetvalue(r, 0, 1), names);
  if (names.size() != c->ptypes.size())
    return fail(s, KDB_GENERIC, "KDB-24300: the parameter types of a cursor read as a user are unknown");
  c->ptypenames.clear();
  for (auto& n : names) c->ptypenames.push_back(n.second);
  c->coldefs = PQgetvalue(r, 0, 0);
  c->coldefkey = key;
  return 0;
}

// Executes the parsed statement once (n 0, with single binds), or for n
// rows. With before, that
// statement (its parameters the nbefore texts of bargs) runs first under
// the same savepoint; with commit
// the transaction the statement opened or joined is committed in the same
// round trip (on the work connection only). With defer a statement that
// changes rows on the work connection's transaction is sent and its answer
// left for later (kdbexnd); any other runs as it would without.
// A statement that rides with a cursor's execution (see kdbexecr).
// A ride as one op of a round trip: a ride with values runs its statement
// kept prepared on the connection (planned once there, not at every round
// trip) once it is, or once its preparation goes ahead of it in the same
// round trip (prepared, see ridepreps); else as a plain query.
Pipe::Op rideop(Conn& c, const kdbride& r, bool prepared) {
  Pipe::Op o;
  o.kind = Pipe::Op::Query;
  o.text = r.sql;
  o.nparams = r.nargs;
  for (int k = 0; k < r.nargs; ++k) {
    o.values.push_back(r.args[k]);
    o.lengths.push_back(r.args[k] ? static_cast<int>(std::strlen(r.args[k])) : 0);
  }
  if (r.nargs > 0) {
    Conn::Side& e = c.side[r.sql];
    if (e.ready || (prepared && e.inflight)) {
      o.kind = Pipe::Op::Prepared;
      o.text = e.name;
      o.side = &e;
    }
  }
  return o;
}

// The preparations of the rides with values that the connection has not
// prepared yet, to go at the head of a round trip's own statements.
std::vector<Pipe::Op> ridepreps(kdbsess* s, Conn& c, const kdbride* pre, int npre, const kdbride* post,
                                int npost) {
  std::vector<Pipe::Op> ops;
  for (int part = 0; part < 2; ++part) {
    const kdbride* rides = part == 0 ? pre : post;
    for (int k = 0; k < (part == 0 ? npre : npost); ++k) {
      const kdbride& r = rides[k];
      if (r.nargs <= 0) continue;
      Conn::Side& e = c.side[r.sql];
      if (e.ready || e.inflight) continue;
      if (e.name.empty()) e.name = freshname(s);
      Pipe::Op prep;
      prep.kind = Pipe::Op::Prepare;
      prep.name = e.name;
      prep.text = r.sql;
      prep.nparams = r.nargs;
      prep.side = &e;
      e.inflight = true;
      ops.push_back(std::move(prep));
    }
  }
  return ops;
}

int execute(kdbcda* cda, int fc, int32_t n, const char* before = nullptr, bool commit = false,
            bool defer = false, const char* const* bargs = nullptr, int nbefore = 0,
            const kdbride* pre = nullptr, int npre = 0, const kdbride* post = nullptr, int npost = 0,
            int* at = nullptr) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, fc, KDB_NOTCONNECTED);
  if (!c) return setcda(cda, fc, KDB_BADCALL);
  kdbsess* s = c->sess;
  Conn& cn = s->link[c->link];
  cda->rpc = 0;
  if (c->kind == KDB_FT_DDL) {  // carried out at parse
    c->executed = true;
    return setcda(cda, fc, 0);
  }
  if (cn.dead) return setcda(cda, fc, notconnected(s, cn));
  bool once = oneshot(c);
  if (c->stmt.empty() && !once)
    return setcda(cda, fc, fail(s, KDB_BADCALL, "KDB-24300: no statement parsed on the cursor"));
  dropresult(c);
  closehold(c);
  bool many = n > 0;
  int32_t rows = many ? n : 1;
  size_t np = c->params.size();
  // A statement prepared by its execution has its parameters' types
  // inferred there, but its bytes must be known for bytea now, to go in
  // binary as a parse would have had them go.
  std::string oncename;
  if (once) {
    c->ptypes.assign(np, 0);
    for (size_t k = 0; k < np; ++k)
      if (!c->binds[k].array && israw(c->binds[k].ftype)) c->ptypes[k] = kByteaOid;
    oncename = freshname(s);
  }
  int enc = PQclientEncoding(cn.pg);
  // Texts of every row's parameters; they live until the round trip is done.
  std::vector<std::string> texts;
  std::vector<char> isnull;
  // Bytes bound to a bytea parameter go in binary: half the bytes of the hex
  // text, and nothing to decode on either side.
  std::vector<int> formats(np, 0);
  bool collection = false;
  for (size_t k = 0; k < np; ++k) {
    Bind& b = c->binds[k];
    collection = collection || b.array;
    if (!b.buf && !b.ind) {
      return setcda(cda, fc, fail(s, KDB_NOTBOUND, "KDB-01008: not all variables bound (:" + b.name + ")"));
    }
    formats[k] = !b.array && israw(b.ftype) && k < c->ptypes.size() && c->ptypes[k] == kByteaOid;
  }
  // An insert of one row executed for n rows goes out as one statement over
  // arrays of the rows' values: the database runs one statement where it
  // would run one per row. The arrays are made from the caller's buffers.
  std::vector<std::string> arrays;
  std::vector<int> aformats(np, 0);
  if (many && rows > 1 && c->arrays && !collection &&
      (!c->arraystmt.empty() || prepararrays(s, cn, c) == 0)) {
    arrays.resize(np);
    size_t bytes = 0;
    for (size_t k = 0; k < np && bytes <= kArrayBytes; ++k) {
      Bind& b = c->binds[k];
      Oid elem = k < c->ptypes.size() ? c->ptypes[k] : 0;
      int form = arrayform(b, elem);
      int rc = arrayvalue(arrays[k], b, rows, form, elem, enc);
      if (rc < 0) rc = arrayvalue(arrays[k], b, rows, form = ARR_TEXT, elem, enc);
      if (rc) return setcda(cda, fc, fail(s, rc, "KDB-24300: bind :" + b.name + " has an unusable size or type"));
      aformats[k] = form != ARR_TEXT;
      bytes += arrays[k].size();
    }
    if (bytes > kArrayBytes) arrays.clear();
  }
  // The texts of the first textrows rows: every row's when they go one by
  // one, else the first row's for the trace; 0, or the code of a bind that
  // cannot be used (recorded).
  auto filltexts = [&](int32_t textrows) -> int {
    texts.assign(static_cast<size_t>(textrows) * np, std::string());
    isnull.assign(static_cast<size_t>(textrows) * np, 1);
    for (size_t k = 0; k < np; ++k) {
      Bind& b = c->binds[k];
      for (int32_t r = 0; r < textrows; ++r) {
        int rc = 0;
        std::string& t = texts[static_cast<size_t>(r) * np + k];
        bool has;
        if (b.array) {  // a collection: the elements as one array value
          uint32_t cnt = b.curele ? std::min(*b.curele, b.maxarr) : 0;
          std::string a = "{";
          for (uint32_t e = 0; e < cnt; ++e) {
            std::string v;
            bool h = bindtext(b, e, v, rc);
            if (e) a += ',';
            if (h) quoteelem(a, v, enc);
            else a += "NULL";
          }
          t = a + "}";
          has = true;
        } else {
          has = bindtext(b, static_cast<uint32_t>(r), t, rc, formats[k]);
        }
        if (rc) return fail(s, rc, "KDB-24300: bind :" + b.name + " has an unusable size or type");
        isnull[static_cast<size_t>(r) * np + k] = has ? 0 : 1;
      }
    }
    return 0;
  };
  if (int rc = filltexts(arrays.empty() ? rows : s->trace ? 1 : 0)) return setcda(cda, fc, rc);
  if (s->trace) {
    std::string t = "SQL: " + c->sql;
    if (many) t += "\n  (" + std::to_string(rows) + " rows)";
    for (size_t k = 0; k < np; ++k) {
      const std::string& v = texts[k];
      t += "\n  :" + c->binds[k].name + " = " +
           tracevalue(!isnull[k], formats[k] ? hextext(reinterpret_cast<const uint8_t*>(v.data()),
                                                       std::min<size_t>(v.size(), 100))
                                             : v);
    }
    trace(s, t);
  }
  bool held = c->hold && c->kind == KDB_FT_QUERY;
  // A held cursor of the reader lives in the reader's own transaction.
  bool reader = held && c->link == KDB_READ;
  if (held) c->holdname = "kdb_c" + std::to_string(++s->seq);
  c->asked = reader ? kReadFirst : kHoldBlock;
  c->binary = reader && binable(c);
  // A cursor read as a user: its query goes to the user's function, which
  // declares it and fetches its first block. The values go beside it, bound
  // as one array, each placeholder reading its element as its own type:
  // nothing of a value is ever part of the text the function reads.
  bool pinned = reader && !c->runfn.empty();
  std::string pinq, asked, pinvals;
  if (!c->runfn.empty()) {
    if (!reader || rows != 1 || !arrays.empty() || collection)
      return setcda(cda, fc, fail(s, KDB_BADCALL, "KDB-24300: a cursor read as a user is a held query of the reader"));
    if (int rc = coldefs(s, cn, c)) return setcda(cda, fc, rc);
    pinvals = "{";
    for (size_t k = 0; k < np; ++k) {
      if (k) pinvals += ',';
      if (isnull[k]) {
        pinvals += "NULL";
      } else if (formats[k]) {
        quoteelem(pinvals, hextext(reinterpret_cast<const uint8_t*>(texts[k].data()), texts[k].size()), enc);
      } else {
        quoteelem(pinvals, texts[k], enc);
      }
    }
    pinvals += '}';
    std::vector<const char*> types;
    for (const std::string& t : c->ptypenames) types.push_back(t.c_str());
    std::vector<char> out(c->sql.size() * 2 + 64);
    int need = kdbelements(c->sql.data(), c->sql.size(), types.data(), static_cast<int>(types.size()),
                           out.data(), out.size());
    if (need > 0) {
      out.resize(static_cast<size_t>(need));
      need = kdbelements(c->sql.data(), c->sql.size(), types.data(), static_cast<int>(types.size()),
                         out.data(), out.size());
    }
    if (need != 0) return setcda(cda, fc, fail(s, KDB_BADCALL, "KDB-24300: statement text too long"));
    pinq = out.data();
    asked = std::to_string(c->asked);
    // One function of each user's in the reader's session serves all his
    // cursors.
    auto slot = s->readfns.find(c->runuser);
    if (slot == s->readfns.end())
      slot = s->readfns.emplace(c->runuser, "kdb_f" + std::to_string(++s->seq)).first;
    c->runslot = slot->second;
    cn.pinned = true;
  }
  bool binary = std::find(formats.begin(), formats.end(), 1) != formats.end();
  // The rides' preparations that go ahead of the round trip (see ridepreps).
  size_t nprep = 0;
  std::vector<Conn::Side*> prepsides;
  auto body = [&]() {
    std::vector<Pipe::Op> ops;
    // Prepared first, so that a statement the database refuses fails
    // before anything runs, as its parse would have.
    if (once) {
      Pipe::Op o;
      o.kind = Pipe::Op::Prepare;
      o.name = oncename;
      o.text = c->pgsql;
      o.nparams = static_cast<int>(np);
      o.types = c->ptypes;
      o.parse = true;
      ops.push_back(std::move(o));
    }
    if (before && nbefore > 0) {
      // (a check with values is one of a few fixed texts: kept prepared)
      std::vector<const char*> vals(bargs, bargs + nbefore);
      std::vector<int> lens;
      for (const char* v : vals) lens.push_back(v ? static_cast<int>(std::strlen(v)) : 0);
      for (Pipe::Op& o : sideops(s, cn, before, vals, lens)) ops.push_back(std::move(o));
    } else if (before) {
      Pipe::Op o;
      o.kind = Pipe::Op::Query;
      o.text = before;
      o.nparams = nbefore;
      o.values.assign(bargs, bargs + nbefore);
      ops.push_back(std::move(o));
    }
    for (int k = 0; k < npre; ++k) ops.push_back(rideop(cn, pre[k], nprep > 0));
    if (!arrays.empty()) {
      Pipe::Op o;
      o.kind = Pipe::Op::Prepared;
      o.text = c->arraystmt;
      o.nparams = static_cast<int>(np);
      o.keep = true;
      for (size_t k = 0; k < np; ++k) {
        o.values.push_back(arrays[k].data());
        o.lengths.push_back(static_cast<int>(arrays[k].size()));
      }
      o.formats = aformats;
      ops.push_back(std::move(o));
      return ops;
    }
    if (pinned) {
      Pipe::Op o;
      o.kind = Pipe::Op::Query;
      o.text = pinnedtext(c, true);
      o.nparams = 7;
      for (const std::string* v :
           {&c->runuser, &c->holdname, &pinq, &asked, &c->coldefs, &c->runslot, &pinvals}) {
        o.values.push_back(v->c_str());
        o.lengths.push_back(static_cast<int>(v->size()));
      }
      o.keep = true;
      o.resultformat = c->binary;
      ops.push_back(std::move(o));
      return ops;
    }
    for (int32_t r = 0; r < rows; ++r) {
      Pipe::Op o;
      if (held) {
        o.kind = Pipe::Op::Query;
        o.text = "DECLARE " + c->holdname + " NO SCROLL CURSOR " + (reader ? "" : "WITH HOLD ") +
                 "FOR " + c->pgsql;
      } else {
        o.kind = Pipe::Op::Prepared;
        o.text = once ? oncename : c->stmt;
        o.resultformat = allbytes(c) ? 1 : 0;
      }
      o.nparams = static_cast<int>(np);
      o.keep = !held;
      for (size_t k = 0; k < np; ++k) {
        size_t at = static_cast<size_t>(r) * np + k;
        o.values.push_back(isnull[at] ? nullptr : texts[at].c_str());
        o.lengths.push_back(isnull[at] ? 0 : static_cast<int>(texts[at].size()));
      }
      if (binary) o.formats = formats;
      ops.push_back(std::move(o));
    }
    if (once) ops.push_back({Pipe::Op::Query, "DEALLOCATE " + oncename, "", 0, {}, {}, {}, false});
    if (held) {
      Pipe::Op f;
      f.kind = Pipe::Op::Query;
      f.text = "FETCH FORWARD " + std::to_string(c->asked) + " FROM " + c->holdname;
      f.keep = true;
      f.resultformat = c->binary;
      ops.push_back(std::move(f));
    }
    for (int k = 0; k < npost; ++k) ops.push_back(rideop(cn, post[k], nprep > 0));
    return ops;
  };
  // A held cursor opens the transaction too: declared outside one it would
  // be materialised whole at once, inside one only at the first commit.
  bool opens = c->kind != KDB_FT_QUERY || held || commit;
  commit = commit && !cn.autocommit;
  auto pp = std::make_unique<Pipe>();
  // (what the rides need prepared goes first, ahead of the round trip's own
  // statements and outside what a failure's place counts)
  std::vector<Pipe::Op> preps = ridepreps(s, cn, pre, npre, post, npost);
  nprep = preps.size();
  std::vector<Pipe::Op> ops = body();
  bool begins = reader && !cn.intxn;
  if (begins) pp->query("BEGIN");
  // A transaction the hold connection was left in by a failure is rolled
  // back first (the statements it rides with open and end its own).
  if (c->link == KDB_HOLD && PQtransactionStatus(cn.pg) == PQTRANS_INERROR) pp->query("ROLLBACK");
  for (Pipe::Op& o : preps) {
    prepsides.push_back(o.side);
    pp->ops.push_back(std::move(o));
  }
  size_t lead = pp->ops.size();
  wrap(cn, *pp, ops, opens, commit);
  if (commit) pp->query("COMMIT");
  if (defer && c->link == KDB_WORK && !cn.autocommit && c->kind == KDB_FT_DML && !before &&
      !commit && !held && !once) {
    int rc = sendlater(s, cn, std::move(pp));
    if (rc) {
      if (c->prep && !cn.dead) forget(cn, c->prep);
      return setcda(cda, fc, rc);
    }
    c->executed = true;
    return setcda(cda, fc, 0);
  }
  int rc = runwrapped(s, cn, *pp);
  // A preparation the round trip never reached (a failure before it) is
  // sent again with the next.
  for (Conn::Side* e : prepsides)
    if (e->inflight && !e->ready) e->inflight = false;
  if (at) {
    // Where a failure came: among the statements before the cursor's (0),
    // the cursor's own (1), or among those after it (2), and which of them.
    at[0] = at[1] = -1;
    if (rc && pp->failed) {
      const Pipe::Op* first = pp->ops.data();
      ptrdiff_t k = pp->failed - first;
      ptrdiff_t mine = static_cast<ptrdiff_t>(pp->ops.size() - lead) - npre - npost;
      if (k >= 0 && k < static_cast<ptrdiff_t>(pp->ops.size())) {
        k -= static_cast<ptrdiff_t>(lead);
        at[0] = k < npre ? 0 : k < npre + mine ? 1 : 2;
        at[1] = static_cast<int>(k < npre ? k : k < npre + mine ? 0 : k - npre - mine);
      }
    }
  }
  // A failure among the statements that ride after the cursor's own leaves
  // that statement's results standing (a poll's take, committed before the
  // ride failed): they are handed back all the same, with the failure's
  // code, so that what the statement did is never lost with them.
  int after = 0;
  if (rc && at && at[0] == 2) {
    after = rc;
    rc = 0;
  }
  if (begins && rc && !cn.dead) readerabort(s, cn);  // the BEGIN went through
  if (once && rc && !cn.dead && pp->parsefail && s->lasttext.compare(0, 6, "42P05:") == 0) {
    // Code run in the session took the name: another, once.
    oncename = freshname(s);
    pp = std::make_unique<Pipe>();
    ops = body();
    wrap(cn, *pp, ops, opens, commit);
    if (commit) pp->query("COMMIT");
    rc = runwrapped(s, cn, *pp);
  }
  if (once && rc) {
    // A statement prepared before the failure goes with the next round trip.
    if (!pp->parsefail) deallocate(c, oncename);
    return setcda(cda, pp->parsefail ? KDB_FC_PARSE : fc, rc);
  }
  // A kept statement whose select list changed since it was prepared (a
  // column added) is refused by the database: prepared afresh it reads what
  // a parse now would have.
  bool reshaped = c->reused && s->lasttext.compare(0, 6, "0A000:") == 0;
  if (rc && !held && !cn.dead && (s->lasttext.compare(0, 6, "26000:") == 0 || reshaped)) {
    // Code that ran in this session dropped the prepared statement (a
    // procedure a message names may run here): prepare it again, once.
    std::string keeptext = s->lasttext;
    if (c->prep) forget(cn, c->prep);
    letgo(c);  // one of the two may be left
    if (prepare(s, cn, c, reshaped) == 0) {
      if (!arrays.empty() && prepararrays(s, cn, c) != 0) {
        arrays.clear();
        if (int trc = filltexts(rows)) return setcda(cda, fc, trc);
      }
      pp = std::make_unique<Pipe>();
      ops = body();
      wrap(cn, *pp, ops, opens, commit);
      if (commit) pp->query("COMMIT");
      rc = runwrapped(s, cn, *pp);
    } else {
      fail(s, rc, keeptext);
    }
  }
  if (rc) {
    // A kept statement that failed is prepared afresh at its next parse,
    // where whatever no longer fits it (a table dropped since) shows.
    if (c->prep && !cn.dead) forget(cn, c->prep);
    return setcda(cda, fc, rc);
  }
  Pipe& p = *pp;
  if (commit) cn.intxn = false;
  c->executed = true;
  if (held) c->holdopen = true;
  if (reader) {
    cn.intxn = true;
    ++cn.held;
  }
  // Results: rows of a query are kept for fetching; a CALL hands its single
  // row back into the binds of the same names; DML counts changed rows.
  uint32_t changed = 0;
  int crc = 0;
  for (size_t k = 0; k < p.kept.size(); ++k) {
    PGresult* r = p.kept[k];
    if (!r) continue;
    if (c->kind != KDB_FT_CALL && PQresultStatus(r) == PGRES_TUPLES_OK) {
      if (c->kind == KDB_FT_DML) changed += static_cast<uint32_t>(PQntuples(r));
      if (!c->res) {
        c->res = r;
        p.kept[k] = nullptr;
        c->nrows = PQntuples(r);
        if (held && c->nrows < c->asked) c->holdend = true;
      }
    } else if (c->kind == KDB_FT_CALL && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
      for (int col = 0; col < PQnfields(r); ++col) {
        Bind* b = findbind(c, upper(PQfname(r, col)));
        if (!b || !b->buf) continue;
        bool nul = PQgetisnull(r, 0, col);
        std::string v = nul ? std::string() : valuebytes(r, 0, col);
        if (b->array) {
          std::vector<std::pair<bool, std::string>> el;
          if (!nul) arrayvalues(v, el);
          uint32_t cnt = static_cast<uint32_t>(std::min<size_t>(el.size(), b->maxarr));
          for (uint32_t e = 0; e < cnt; ++e)
            crc = worse(crc, store(b->buf, b->elemsize, b->ftype, b->ind, b->alen, b->rcode, e,
                                   el[e].first, el[e].second, enc));
          if (b->curele) *b->curele = cnt;
          if (el.size() > b->maxarr) crc = worse(crc, KDB_TRUNCATED);
        } else {
          crc = worse(crc, store(b->buf, b->elemsize, b->ftype, b->ind, b->alen, b->rcode, 0, nul, v,
                                 enc));
        }
      }
    } else {
      const char* t = PQcmdTuples(r);
      if (t && *t) changed += static_cast<uint32_t>(std::strtoul(t, nullptr, 10));
    }
  }
  cda->rpc = changed;
  if (reader) nextblock(c);
  if (after) return setcda(cda, fc, after);
  if (crc) fail(s, crc, convtext(crc));
  return setcda(cda, fc, crc);
}

// Fetch the next block of a held cursor.
int fetchblock(kdbcur* c) {
  if (c->link == KDB_READ) return readblock(c);
  kdbsess* s = c->sess;
  Conn& cn = s->link[c->link];
  Pipe p;
  std::vector<Pipe::Op> body;
  Pipe::Op f;
  f.kind = Pipe::Op::Query;
  f.text = "FETCH FORWARD " + std::to_string(kHoldBlock) + " FROM " + c->holdname;
  f.keep = true;
  body.push_back(std::move(f));
  wrap(cn, p, body, false);
  int rc = runwrapped(s, cn, p);
  if (rc) return rc;
  setaside(c);
  c->res = p.kept.empty() ? nullptr : p.kept[0];
  if (!p.kept.empty()) p.kept[0] = nullptr;
  c->nrows = c->res ? PQntuples(c->res) : 0;
  if (c->nrows < kHoldBlock) c->holdend = true;
  return 0;
}


// Opens connection k of the session with the log-on's user; 0, or 1 with the
// library's text in m.
int connectlink(kdbsess* s, int k, std::string& m) {
  const char* keys[8];
  const char* vals[8];
  int n = 0;
  keys[n] = "user", vals[n++] = s->user.c_str();
  if (!s->password.empty()) keys[n] = "password", vals[n++] = s->password.c_str();
  if (!s->database.empty()) keys[n] = "dbname", vals[n++] = s->database.c_str();
  keys[n] = "application_name",
  vals[n++] = k == KDB_WORK        ? "kestrin"
              : k == KDB_TRANSPORT ? "kestrin-transport"
              : k == KDB_FENCE     ? "kestrin-fence"
              : k == KDB_HOLD      ? "kestrin-hold"
                                   : "kestrin-reader";
  keys[n] = "connect_timeout", vals[n++] = "10";
  // A backend whose client went away notices it within a second, also in
  // the middle of a statement, so that what it held (a message in service)
  // is freed for others to see.
  // The search path is fixed here, for every connection alike, so that no
  // schema a user makes (one named like this login, say, which "$user"
  // would reach) can hold a table or a function the servers' statements
  // find in place of the database side's. The catalog is searched first
  // without being named (named first, it would also be where the servers'
  // own tables are made); pg_temp comes last, so that no temporary object
  // stands in for a table either. Code run for a user on the fence gets
  // that user's own path for its call (see dr_utl.run_as). Literals are
  // read as the standard has them, whatever an administrator set for the
  // database or the role: a backslash in one is a backslash, so that no
  // text of the servers' (nor of the database side's functions, parsed in
  // these sessions) is read as something else. A session's RESET ALL and
  // DISCARD ALL come back to these values too.
  // The hold connection stays inside a transaction while it waits for
  // nothing: a time-out an administrator set for idle transactions would
  // end it, and with it what it holds. Nothing it runs waits long for a
  // lock (another session holds a gate view for an instant at most, and a
  // reply's message for as long as a door's statement): one it waits for
  // longer fails its statement, and the server sends the reply otherwise.
  keys[n] = "options",
  vals[n++] = k == KDB_HOLD
                  ? "-c client_min_messages=warning -c client_connection_check_interval=1000"
                    " -c search_path=public,pg_temp -c standard_conforming_strings=on"
                    " -c idle_in_transaction_session_timeout=0 -c statement_timeout=0"
                    " -c lock_timeout=2s"
                  : "-c client_min_messages=warning -c client_connection_check_interval=1000"
                    " -c search_path=public,pg_temp -c standard_conforming_strings=on";
  keys[n] = nullptr, vals[n] = nullptr;
  Conn& c = s->link[k];
  c = Conn{};
  c.autocommit = k != KDB_WORK;
  c.pg = PQconnectdbParams(keys, vals, 0);
  if (!c.pg || PQstatus(c.pg) != CONNECTION_OK) {
    m = c.pg ? PQerrorMessage(c.pg) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (c.pg) PQfinish(c.pg);
    c.pg = nullptr;
    c.dead = true;
    return 1;
  }
  PQsetNoticeProcessor(c.pg, [](void*, const char*) {}, nullptr);
  if (k == KDB_READ) c.cancel = PQgetCancel(c.pg);
  return 0;
}

// Closes a connection; a job of the reader's helper is cancelled and its
// end awaited first.
void hangup(Conn& c) {
  if (c.helper) {
    if (c.helper->job && c.cancel) {
      char err[256];
      PQcancel(c.cancel, err, sizeof err);
    }
    c.helper.reset();
  }
  if (c.cancel) PQfreeCancel(c.cancel);
  c.cancel = nullptr;
  if (c.pg) PQfinish(c.pg);
  c.pg = nullptr;
  c.ahead = nullptr;
}

// Runs the session's mark (see kdbmark) on a fresh fence or reader
// connection, before anything else; one that fails it is closed, so that
// nothing runs on a connection the mark did not set up. 0 or the code.
int marklink(kdbsess* s, Conn& c, const char* which) {
  if (s->mark.empty()) return 0;
  int rc = simple(s, c, s->mark.c_str());
  if (rc == 0) return 0;
  std::string why = s->lasttext;
  hangup(c);
  c.dead = true;
  c.why = std::string("08001: the ") + which + " connection could not be set up: " + why;
  return fail(s, rc == KDB_NOTCONNECTED ? rc : KDB_NOTCONNECTED, c.why);
}

// Readies the fence connection for the next call of code the server does
// not own: a lost or unsettled one (left inside a transaction) is replaced,
// a used one is reset to a fresh session, and the set-up runs on it. 0 or
// the code.
int readyfence(kdbsess* s, bool reset) {
  Conn& c = s->link[KDB_FENCE];
  if (c.pg && !c.dead && PQtransactionStatus(c.pg) == PQTRANS_IDLE && reset) {
    c.pending.clear();  // DISCARD ALL drops every prepared statement anyway
    c.kept.clear();
    sidesgone(c);
    for (kdbcur* k : s->curs)
      if (k->link == KDB_FENCE) k->prep.reset();
    if (simple(s, c, "DISCARD ALL") != 0) c.dead = true;
    // DISCARD ALL sets the client character set back to the database's as
    // well: the session speaks the server's set again before anything of
    // the next call is sent, or a text of the server's would reach the
    // database unconverted.
    else if (!s->encoding.empty() && PQsetClientEncoding(c.pg, s->encoding.c_str()) != 0)
      c.dead = true;
  } else if (c.pg && (c.dead || PQtransactionStatus(c.pg) != PQTRANS_IDLE)) {
    c.dead = true;
  }
  bool fresh = false;
  if (!c.pg || c.dead) {
    if (c.pg) PQfinish(c.pg);
    c.pg = nullptr;
    // Cursors left on the old connection hold nothing there any more.
    for (kdbcur* k : s->curs)
      if (k->link == KDB_FENCE) k->stmt.clear(), k->arraystmt.clear(), k->prep.reset();
    std::string m;
    if (connectlink(s, KDB_FENCE, m) != 0)
      return fail(s, KDB_NOTCONNECTED, "08001: cannot open the fence connection: " + m);
    if (int rc = setencoding(s, c, s->encoding)) return rc;
    if (int rc = marklink(s, c, "fence")) return rc;
    fresh = true;
  }
  if ((reset || fresh) && !s->fencesetup.empty()) return simple(s, c, s->fencesetup.c_str());
  return 0;
}

// Readies the reader connection for a cursor: opened at its first use, and
// again after it was lost. 0 or the code.
int readyreader(kdbsess* s) {
  Conn& c = s->link[KDB_READ];
  if (c.pg && !c.dead && c.pinned && !c.intxn) resetreader(s, c);
  if (c.pg && !c.dead) return 0;
  hangup(c);
  for (kdbcur* k : s->curs)
    if (k->link == KDB_READ) {
      k->stmt.clear(), k->arraystmt.clear(), k->prep.reset();
      k->holdopen = false;
      dropearly(k);
    }
  std::string m;
  if (connectlink(s, KDB_READ, m) != 0)
    return fail(s, KDB_NOTCONNECTED, "08001: cannot open the reader connection: " + m);
  if (int rc = setencoding(s, c, s->encoding)) return rc;
  if (int rc = marklink(s, c, "reader")) return rc;
  // A reading runs a user's code (a view's functions) as the fence does,
  // under the same statement time-out: one block of it holds the server
  // no longer than an administrator allows.
  if (!s->fencesetup.empty()) return simple(s, c, s->fencesetup.c_str());
  return 0;
}
// Readies the hold connection for a cursor: opened at its first use, and
// again after it was lost (an administrator's end of an idle session, say):
// what it held went with it, and the caller, which found it lost, opens its
// cursors there afresh and sends again what had not been committed. 0 or
// the code.
int readyhold(kdbsess* s) {
  Conn& c = s->link[KDB_HOLD];
  if (c.pg && !c.dead) return 0;
  hangup(c);
  for (kdbcur* k : s->curs)
    if (k->link == KDB_HOLD) k->stmt.clear(), k->arraystmt.clear(), k->prep.reset();
  std::string m;
  if (connectlink(s, KDB_HOLD, m) != 0)
    return fail(s, KDB_NOTCONNECTED, "08001: cannot open the hold connection: " + m);
  if (int rc = setencoding(s, c, s->encoding)) return rc;
  return marklink(s, c, "hold");
}
}  // namespace

// ---------------------------------------------------------------------------

int kdblogon(kdblda* lda, const char* user, int32_t userlen) {
  if (!lda) return KDB_BADCALL;
  if (lda->sess) kdblogoff(lda);
  kdbsess* s = new (std::nothrow) kdbsess;
  if (!s) return setlda(lda, KDB_FC_LOGON, KDB_BADCALL);
  lda->sess = s;
  std::string u = user ? (userlen < 0 ? std::string(user) : std::string(user, userlen)) : "";
  while (!u.empty() && (u.back() == '\n' || u.back() == '\r' || u.back() == ' ')) u.pop_back();
  std::string name = u, password, database;
  size_t at = name.rfind('@');
  if (at != std::string::npos) {
    database = name.substr(at + 1);
    name.erase(at);
  }
  size_t slash = name.find('/');
  if (slash != std::string::npos) {
    password = name.substr(slash + 1);
    name.erase(slash);
  }
  if (name.empty()) {
    return setlda(lda, KDB_FC_LOGON, fail(s, KDB_BADCALL, "KDB-01017: no user name given to log on"));
  }
  s->user = name;
  s->password = password;
  s->database = database;
  for (int k = 0; k < 2; ++k) {
    std::string m;
    if (connectlink(s, k, m) != 0) {
      for (auto& ln : s->link) {
        if (ln.pg) PQfinish(ln.pg);
        ln.pg = nullptr;
        ln.dead = true;
      }
      return setlda(lda, KDB_FC_LOGON, fail(s, KDB_NOTCONNECTED, "08001: cannot log on: " + m));
    }
  }
  return setlda(lda, KDB_FC_LOGON, 0);
}

int kdblogoff(kdblda* lda) {
  if (!lda || !lda->sess) return lda ? setlda(lda, KDB_FC_LOGON, KDB_NOTCONNECTED) : KDB_BADCALL;
  kdbsess* s = lda->sess;
  int rc = 0;
  Conn& w = s->link[KDB_WORK];
  if (w.pg && !w.dead && w.intxn) rc = simple(s, w, "ROLLBACK");
  bool wasdead = s->link[KDB_WORK].dead || s->link[KDB_TRANSPORT].dead || !s->link[KDB_WORK].pg;
  for (auto& c : s->link) hangup(c);
  // Cursors still open stay valid to close; everything else on them reports
  // that the login is gone.
  for (kdbcur* c : s->curs) {
    dropresult(c);
    dropearly(c);
    c->sess = nullptr;
  }
  delete s;
  lda->sess = nullptr;
  if (wasdead && rc == 0) rc = KDB_NOTCONNECTED;
  return setlda(lda, KDB_FC_LOGON, rc);
}

// Ends the open transaction of the work connection with the given word
// (COMMIT or ROLLBACK); without one there is nothing to do. A roll-back
// also ends the scans the reader has open (the rows they took in stay to be
// fetched): the work they fed is undone, and a scan left open would keep
// its snapshot and its lock on the table it reads until its cursor is next
// used.
static int endtxn(kdblda* lda, const char* word) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  if (word[0] == 'R')
    for (kdbcur* k : s->curs)
      if (k->link == KDB_READ && k->holdopen) closehold(k);
  Conn& c = s->link[KDB_WORK];
  if (c.dead) return setlda(lda, 0, notconnected(s, c));
  // A deferred execution that failed is never committed past.
  settle(s, c);
  if (word[0] == 'C' && c.sentrc) return setlda(lda, 0, fail(s, c.sentrc, c.senttext));
  if (word[0] == 'R') {
    c.sentrc = 0;
    c.senttext.clear();
  }
  if (c.dead) return setlda(lda, 0, notconnected(s, c));
  if (!c.intxn) return setlda(lda, 0, 0);
  int rc = simple(s, c, word);
  c.intxn = false;
  return setlda(lda, 0, rc);
}

int kdbcommit(kdblda* lda) { return endtxn(lda, "COMMIT"); }

int kdbrollback(kdblda* lda) { return endtxn(lda, "ROLLBACK"); }

int kdbcharset(kdblda* lda, const char* encoding) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  s->encoding = encoding ? encoding : "";
  for (int k = 0; k < 5; ++k) {
    Conn& c = s->link[k];
    // The fence, the reader and the hold connection take it when they open.
    if ((k == KDB_FENCE || k == KDB_READ || k == KDB_HOLD) && (!c.pg || c.dead)) continue;
    if (c.dead || !c.pg) return setlda(lda, 0, notconnected(s, c));
    settle(s, c);
    if (int rc = s->encoding.empty() ? fail(s, KDB_GENERIC, "22023: no character set given")
                                     : setencoding(s, c, s->encoding))
      return setlda(lda, 0, rc);
  }
  return setlda(lda, 0, 0);
}

int kdbgone(kdblda* lda) {
  if (!lda || !lda->sess) return 0;
  kdbsess* s = lda->sess;
  // (the hold connection is opened again when it is lost, see readyhold,
  // unless the others went with it, as when the database restarts: a round
  // trip on each tells, their sockets may not yet)
  if (s->link[KDB_HOLD].dead) {
    kdbping(lda, KDB_WORK);
    kdbping(lda, KDB_TRANSPORT);
  }
  if (!s->link[KDB_WORK].dead && !s->link[KDB_TRANSPORT].dead) return 0;
  if (s->losstold) return 2;
  s->losstold = true;
  return 1;
}

int kdbalive(kdblda* lda, int link) {
  if (!lda || !lda->sess || link < 0 || link > KDB_HOLD) return 0;
  Conn& c = lda->sess->link[link];
  if (c.dead || !c.pg || PQstatus(c.pg) == CONNECTION_BAD) return 0;
  // A backend that ended has closed its end: the socket reads as ready,
  // and what the library reads from it tells the loss (the backend's last
  // words first, then the end, which a second read finds).
  for (int reads = 0; reads < 3; ++reads) {
    pollfd p{PQsocket(c.pg), POLLIN, 0};
    if (p.fd < 0) return 0;
    if (poll(&p, 1, 0) <= 0) return 1;
    if (!PQconsumeInput(c.pg) || PQstatus(c.pg) == CONNECTION_BAD) {
      markdead(c);
      return 0;
    }
  }
  return 1;
}

int kdbping(kdblda* lda, int link) {
  if (!kdbalive(lda, link)) return 0;
  kdbsess* s = lda->sess;
  Conn& c = s->link[link];
  // Asked while a statement runs (from the watcher of its wait), or with
  // answers on their way, the socket alone tells: those answers are not
  // this one's to take, and the session's last error stays what it was.
  if (s->watching || c.ahead || !c.sent.empty() || PQtransactionStatus(c.pg) == PQTRANS_ACTIVE)
    return 1;
  // A backend told to end may not have closed its socket yet; one that was
  // told before this statement reached it never answers it.
  PGresult* r = PQexec(c.pg, "");
  PQclear(r);
  if (!r || PQstatus(c.pg) == CONNECTION_BAD) {
    markdead(c);
    return 0;
  }
  return 1;
}

int kdbdead(kdblda* lda, int link) {
  if (!lda || !lda->sess || link < 0 || link > KDB_HOLD) return 1;
  const Conn& c = lda->sess->link[link];
  return c.dead || (c.pg && PQstatus(c.pg) == CONNECTION_BAD) ? 1 : 0;
}

int kdbmark(kdblda* lda, const char* stmt) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  s->mark = stmt ? stmt : "";
  if (s->mark.empty()) return setlda(lda, 0, 0);
  // The log-on's two connections run it now; the fence and the reader when
  // they open (see marklink).
  for (int k : {KDB_WORK, KDB_TRANSPORT})
    if (int rc = simple(s, s->link[k], s->mark.c_str())) return setlda(lda, 0, rc);
  return setlda(lda, 0, 0);
}

int kdbfence(kdblda* lda, const char* setup) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  if (setup) s->fencesetup = setup;
  if (!s->link[KDB_FENCE].pg) return setlda(lda, 0, 0);  // opened, and set up, at first use
  return setlda(lda, 0, readyfence(s, true));
}

void kdbwatch(kdblda* lda, kdbwatchfn fn, void* ctx) {
  if (!lda || !lda->sess) return;
  lda->sess->watch = fn;
  lda->sess->watchctx = ctx;
}

int kdbwait(kdblda* lda, int link, int32_t ms, const sigset_t* mask) {
  if (!lda || !lda->sess || (link != KDB_WORK && link != KDB_TRANSPORT)) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  Conn& c = s->link[link];
  if (c.dead || !c.pg) return setlda(lda, 0, notconnected(s, c));
  // Notifications that came in with the results of earlier statements are
  // queued already; all of them count as one wake-up. One this session
  // sent itself for the other listeners alone (its payload "others") is
  // no news to it: a wait that it alone ended goes on for the time left.
  const int me = PQbackendPID(c.pg);
  bool woke = false, mine = false;
  auto drain = [&] {
    while (PGnotify* n = PQnotifies(c.pg)) {
      if (n->be_pid == me && std::strcmp(n->extra, "others") == 0)
        mine = true;
      else
        woke = true;
      PQfreemem(n);
    }
  };
  drain();
  if (woke) return setlda(lda, 0, KDB_OK);
  using clk = std::chrono::steady_clock;
  const clk::time_point end = clk::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(end - clk::now()),
                               std::chrono::nanoseconds(0));
    pollfd p = {PQsocket(c.pg), POLLIN, 0};
    if (p.fd < 0) {
      c.dead = true;
      if (PQstatus(c.pg) == CONNECTION_BAD) return setlda(lda, 0, failpg(s, c, nullptr));
      return setlda(lda, 0, notconnected(s, c));
    }
    int r;
    if (mask) {
      timespec t{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      r = ppoll(&p, 1, &t, mask);
    } else {
      r = poll(&p, 1, static_cast<int>((left.count() + 999999) / 1000000));
    }
    // A signal ends the wait as time running out does: the caller looks at
    // why it was woken.
    if (r < 0 && errno != EINTR)
      return setlda(lda, 0, fail(s, KDB_GENERIC, std::string("poll: ") + std::strerror(errno)));
    if (r <= 0) return setlda(lda, 0, KDB_NODATA);
    if (!PQconsumeInput(c.pg)) return setlda(lda, 0, failpg(s, c, nullptr));
    mine = false;
    drain();
    if (PQstatus(c.pg) == CONNECTION_BAD) return setlda(lda, 0, failpg(s, c, nullptr));
    // Anything else the server sent (a notice, a parameter change) wakes
    // the caller too; it only polls once more.
    if (woke || !mine) return setlda(lda, 0, woke ? KDB_OK : KDB_NODATA);
  }
}

void kdbtrace(kdblda* lda, kdbtracefn fn, void* ctx) {
  if (!lda || !lda->sess) return;
  lda->sess->trace = fn;
  lda->sess->tracectx = ctx;
}

int kdberror(kdblda* lda, int rc, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  std::string t;
  if (lda && lda->sess && lda->sess->lastrc == rc && !lda->sess->lasttext.empty()) {
    t = lda->sess->lasttext;
  } else {
    char head[32];
    const char* known = kdbcodetext(rc);
    std::snprintf(head, sizeof head, known ? "KDB-%05d: " : "KDB-%d: ", rc);
    t = std::string(head) + (known ? known : "database error " + std::to_string(rc));
  }
  size_t n = std::min(t.size(), size - 1);
  std::memcpy(buf, t.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

int kdbopen(kdbcda* cda, kdblda* lda, int link) {
  if (!cda) return KDB_BADCALL;
  if (cda->cur) kdbclose(cda);
  cda->rpc = 0;
  if (!lda || !lda->sess) return setcda(cda, KDB_FC_OPEN, KDB_NOTCONNECTED);
  bool once = (link & KDB_ONCE) != 0;
  link &= ~KDB_ONCE;
  if (link != KDB_WORK && link != KDB_TRANSPORT && link != KDB_FENCE && link != KDB_READ &&
      link != KDB_HOLD)
    return setcda(cda, KDB_FC_OPEN, KDB_BADCALL);
  kdbsess* s = lda->sess;
  if (link == KDB_FENCE || link == KDB_READ || link == KDB_HOLD) {
    int rc = link == KDB_FENCE ? readyfence(s, false) : link == KDB_READ ? readyreader(s) : readyhold(s);
    if (rc) return setcda(cda, KDB_FC_OPEN, rc);
  }
  if (s->link[link].dead) return setcda(cda, KDB_FC_OPEN, notconnected(s, s->link[link]));
  kdbcur* c = new (std::nothrow) kdbcur;
  if (!c) return setcda(cda, KDB_FC_OPEN, KDB_BADCALL);
  c->sess = s;
  c->link = link;
  c->once = once;
  s->curs.push_back(c);
  cda->cur = c;
  return setcda(cda, KDB_FC_OPEN, 0);
}

int kdbclose(kdbcda* cda) {
  if (!cda) return KDB_BADCALL;
  kdbcur* c = cda->cur;
  if (!c) return setcda(cda, KDB_FC_CLOSE, KDB_BADCALL);
  if (c->sess) {
    unprepare(c);
    auto& v = c->sess->curs;
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
  } else {
    dropresult(c);
  }
  delete c;
  cda->cur = nullptr;
  return setcda(cda, KDB_FC_CLOSE, 0);
}

int kdbparse(kdbcda* cda, const char* sql, int32_t len) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_PARSE, KDB_NOTCONNECTED);
  if (!c || !sql) return cda ? setcda(cda, KDB_FC_PARSE, KDB_BADCALL) : KDB_BADCALL;
  kdbsess* s = c->sess;
  Conn& cn = s->link[c->link];
  unprepare(c);
  cda->rpc = 0;
  cda->ft = 0;
  size_t n = len < 0 ? std::strlen(sql) : static_cast<size_t>(len);
  c->sql.assign(sql, n);
  if (cn.dead) return setcda(cda, KDB_FC_PARSE, notconnected(s, cn));
  std::vector<char> out(n * 3 + 16), names(n + 16);
  int np = kdbplaceholders(sql, n, out.data(), out.size(), names.data(), names.size());
  if (np < 0) return setcda(cda, KDB_FC_PARSE, fail(s, KDB_BADCALL, "KDB-24300: statement text too long"));
  c->pgsql = out.data();
  for (const char* p = names.data(); *p; p += std::strlen(p) + 1) c->params.push_back(p);
  c->binds.resize(c->params.size());
  for (size_t k = 0; k < c->params.size(); ++k) c->binds[k].name = c->params[k];
  c->kind = kdbkind(sql, n);
  cda->ft = static_cast<uint16_t>(c->kind);
  if (c->kind == KDB_FT_DDL) {
    // DDL commits what went before it and itself, and runs now.
    if (s->trace) trace(s, "SQL: " + c->sql);
    if (!c->params.empty())
      return setcda(cda, KDB_FC_PARSE, fail(s, KDB_BADCALL, "KDB-24300: DDL cannot take binds"));
    // What the statements kept so far read may change (a table dropped, or
    // one of the same name made earlier on the search path): they are
    // prepared afresh, so that a parse still fails, or finds, as before.
    // Emptying a table or granting rights changes no statement's meaning.
    std::string head;
    for (char ch : c->sql) {
      if (std::isspace(static_cast<unsigned char>(ch))) {
        if (head.empty()) continue;
        break;
      }
      head += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (head.size() > 8) break;
    }
    if (head != "TRUNCATE" && head != "COMMENT" && head != "GRANT" && head != "REVOKE")
      forgetall(cn);
    if (!cn.autocommit && cn.intxn) {
      int rc = simple(s, cn, "COMMIT");
      cn.intxn = false;
      if (rc) return setcda(cda, KDB_FC_PARSE, rc);
    }
    if (!cn.pending.empty()) {
      Pipe flush;
      if (int rc = runpipe(s, cn, flush)) return setcda(cda, KDB_FC_PARSE, rc);
    }
    // Alone in a simple query, so that statements that refuse to run inside
    // a transaction block run too.
    return setcda(cda, KDB_FC_PARSE, simple(s, cn, c->pgsql.c_str()));
  }
  // A transaction the hold connection was left in by a failure refuses
  // every statement, a prepare too: it is rolled back first, as an
  // execution there would (what it held is let go with it).
  if (c->link == KDB_HOLD && cn.pg && PQtransactionStatus(cn.pg) == PQTRANS_INERROR) {
    int rc = simple(s, cn, "ROLLBACK");
    if (rc) return setcda(cda, KDB_FC_PARSE, rc);
  }
  // A statement that will not be seen again is prepared by its execution.
  if (oneshot(c)) return setcda(cda, KDB_FC_PARSE, 0);
  int rc = reuse(cn, c) ? 0 : prepare(s, cn, c, true);
  if (rc) return setcda(cda, KDB_FC_PARSE, rc);
  // n-row executions of an insert of one row go as arrays when every
  // parameter's type has an array type the layer knows.
  c->arrays = c->kind == KDB_FT_DML && !c->params.empty() &&
              c->ptypes.size() == c->params.size() &&
              std::all_of(c->ptypes.begin(), c->ptypes.end(), [](Oid t) { return arrayof(t); }) &&
              kdbunnest(c->pgsql.data(), c->pgsql.size(), static_cast<int>(c->params.size()),
                        nullptr, 0) > 0;
  return setcda(cda, KDB_FC_PARSE, 0);
}

int kdbrunas(kdbcda* cda, const char* fn, const char* gate, const char* user) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_OPTION, KDB_NOTCONNECTED);
  if (!c) return cda ? setcda(cda, KDB_FC_OPTION, KDB_BADCALL) : KDB_BADCALL;
  if (fn && *fn && (c->link != KDB_READ || !user || !*user || !gate || !*gate))
    return setcda(cda, KDB_FC_OPTION, fail(c->sess, KDB_BADCALL, "KDB-24300: only a cursor of the reader is read as a user, through a gate"));
  c->runfn = fn && *fn ? fn : "";
  c->rungate = c->runfn.empty() ? "" : gate;
  c->runuser = c->runfn.empty() ? "" : user;
  return setcda(cda, KDB_FC_OPTION, 0);
}

int kdbwide(kdbcda* cda, int32_t bytes) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_OPTION, KDB_NOTCONNECTED);
  if (!c) return cda ? setcda(cda, KDB_FC_OPTION, KDB_BADCALL) : KDB_BADCALL;
  c->wide = std::max<int32_t>(bytes, 0);
  return setcda(cda, KDB_FC_OPTION, 0);
}

int kdbhold(kdbcda* cda, int on) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_OPTION, KDB_NOTCONNECTED);
  if (!c) return cda ? setcda(cda, KDB_FC_OPTION, KDB_BADCALL) : KDB_BADCALL;
  c->hold = on != 0;
  return setcda(cda, KDB_FC_OPTION, 0);
}

int kdbbndrv(kdbcda* cda, const char* name, void* buf, int32_t elemsize, int ftype,
             int16_t* ind, uint16_t* alen, uint16_t* rcode) {
  if (!cda) return KDB_BADCALL;
  return dobind(cda, KDB_FC_BINDNAME, bindname(name), buf, elemsize, ftype, ind, alen, rcode,
                false, 0, nullptr);
}

int kdbbndrn(kdbcda* cda, int pos, void* buf, int32_t elemsize, int ftype, int16_t* ind,
             uint16_t* alen, uint16_t* rcode) {
  if (!cda) return KDB_BADCALL;
  return dobind(cda, KDB_FC_BINDNUM, std::to_string(pos), buf, elemsize, ftype, ind, alen, rcode,
                false, 0, nullptr);
}

int kdbbndra(kdbcda* cda, const char* name, void* buf, int32_t elemsize, int ftype,
             int16_t* ind, uint16_t* alen, uint16_t* rcode, uint32_t maxarr, uint32_t* curele) {
  if (!cda) return KDB_BADCALL;
  return dobind(cda, KDB_FC_BINDARRAY, bindname(name), buf, elemsize, ftype, ind, alen, rcode,
                true, maxarr, curele);
}

int kdbdefin(kdbcda* cda, int pos, void* buf, int32_t elemsize, int ftype, int16_t* ind,
             uint16_t* alen, uint16_t* rcode) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_DEFINE, KDB_NOTCONNECTED);
  if (!c) return cda ? setcda(cda, KDB_FC_DEFINE, KDB_BADCALL) : KDB_BADCALL;
  if (pos < 1 || pos > static_cast<int>(c->cols.size()) || !buf || elemsize <= 0)
    return setcda(cda, KDB_FC_DEFINE,
                  fail(c->sess, KDB_NOTINLIST, "KDB-01007: variable not in select list"));
  if (c->defines.size() < c->cols.size()) c->defines.resize(c->cols.size());
  c->defines[pos - 1] = {buf, elemsize, ftype, ind, alen, rcode};
  return setcda(cda, KDB_FC_DEFINE, 0);
}

int kdbdescr(kdbcda* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* name,
             int32_t* namelen, int16_t* prec, int16_t* scale, int16_t* nullok) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_DESCRIBE, KDB_NOTCONNECTED);
  if (!c) return cda ? setcda(cda, KDB_FC_DESCRIBE, KDB_BADCALL) : KDB_BADCALL;
  if (pos < 1 || pos > static_cast<int>(c->cols.size()))
    return setcda(cda, KDB_FC_DESCRIBE,
                  fail(c->sess, KDB_NOTINLIST, "KDB-01007: variable not in select list"));
  const Column& col = c->cols[pos - 1];
  int16_t type = KDB_LONG;
  int32_t size = 0;
  int16_t p = 0, sc = 0;
  switch (col.type) {
    case 16: case 20: case 21: case 23: case 700: case 701: case 1700:  // bool, ints, floats, numeric
      type = KDB_NUMBER;
      size = 22;
      if (col.type == 1700 && col.mod >= 4) {
        p = static_cast<int16_t>(((col.mod - 4) >> 16) & 0xffff);
        sc = static_cast<int16_t>((col.mod - 4) & 0xffff);
      }
      break;
    case 1043:  // varchar; without a length it holds as much as text
      if (col.mod >= 4) { type = KDB_VARCHAR2; size = col.mod - 4; } else { type = KDB_LONG; size = 0; }
      break;
    case 1042: type = KDB_CHAR; size = col.mod >= 4 ? col.mod - 4 : 1; break;          // char
    case 18: type = KDB_CHAR; size = 1; break;
    case 25: type = KDB_LONG; size = 0; break;                                         // text
    case 17: type = KDB_LONGRAW; size = 0; break;                                      // bytea
    case 1082: case 1114: case 1184: type = KDB_DATE; size = 7; break;
    case 19: type = KDB_VARCHAR2; size = 63; break;                                    // name
    default: type = KDB_VARCHAR2; size = 4000; break;
  }
  if (dbsize) *dbsize = size;
  if (dbtype) *dbtype = type;
  if (prec) *prec = p;
  if (scale) *scale = sc;
  if (nullok) *nullok = 1;
  if (name && namelen) {
    int32_t cap = *namelen;
    int32_t nl = static_cast<int32_t>(std::min<size_t>(col.name.size(), cap > 0 ? cap : 0));
    std::memcpy(name, col.name.data(), nl);
    *namelen = nl;
  }
  return setcda(cda, KDB_FC_DESCRIBE, 0);
}

int kdbexec(kdbcda* cda) {
  if (!cda) return KDB_BADCALL;
  return execute(cda, KDB_FC_EXEC, 0);
}

int kdbexecc(kdbcda* cda, const char* before, const char* const* args, int nargs) {
  if (!cda || nargs < 0 || (nargs > 0 && (!before || !args))) return KDB_BADCALL;
  return execute(cda, KDB_FC_EXEC, 0, before, true, false, args, nargs);
}

int kdbexecr(kdbcda* cda, const kdbride* pre, int npre, const kdbride* post, int npost, int* at) {
  if (at) at[0] = -1, at[1] = -1;
  if (!cda || npre < 0 || npost < 0 || (npre && !pre) || (npost && !post)) return KDB_BADCALL;
  kdbcur* c = curof(cda);
  if (c && c->link != KDB_HOLD) return setcda(cda, KDB_FC_EXEC, KDB_BADCALL);
  return execute(cda, KDB_FC_EXEC, 0, nullptr, false, false, nullptr, 0, pre, npre, post, npost, at);
}

int kdbexn(kdbcda* cda, int32_t n) {
  if (!cda) return KDB_BADCALL;
  if (n <= 0) return setcda(cda, KDB_FC_EXEC, KDB_BADCALL);
  return execute(cda, KDB_FC_EXEC, n);
}

int kdbexnd(kdbcda* cda, int32_t n) {
  if (!cda) return KDB_BADCALL;
  if (n < 0) return setcda(cda, KDB_FC_EXEC, KDB_BADCALL);
  return execute(cda, KDB_FC_EXEC, n, nullptr, false, true);
}

int kdbsync(kdblda* lda) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  Conn& c = s->link[KDB_WORK];
  if (c.pg && !c.dead) settle(s, c);
  else if (!c.sent.empty()) collect(s, c, 0);  // lost: told as the failure
  int rc = c.sentrc;
  if (rc) {
    fail(s, rc, c.senttext);
    c.sentrc = 0;
    c.senttext.clear();
  }
  return setlda(lda, 0, rc);
}

int kdbguard(kdblda* lda, const char* sql, const char* const* args, int nargs) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  Conn& c = lda->sess->link[KDB_WORK];
  c.guarded = sql && *sql;
  c.guard = c.guarded ? sql : "";
  c.guardvals.clear();
  for (int k = 0; c.guarded && k < nargs; ++k) c.guardvals.emplace_back(args[k] ? args[k] : "");
  return setlda(lda, 0, 0);
}

int kdbguardrun(kdblda* lda) {
  if (!lda || !lda->sess) return KDB_NOTCONNECTED;
  kdbsess* s = lda->sess;
  Conn& c = s->link[KDB_WORK];
  if (!c.guarded) return setlda(lda, 0, 0);
  if (c.dead || !c.pg) {
    c.guarded = false;
    return setlda(lda, 0, notconnected(s, c));
  }
  // Alone, under a savepoint when a transaction is open: the ops of the
  // round trip are only the guard, which runpipe puts in.
  Pipe p;
  std::vector<Pipe::Op> none;
  wrap(c, p, none, false);
  return setlda(lda, 0, runwrapped(s, c, p));
}

int kdbfetch(kdbcda* cda, int32_t n) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_FETCH, KDB_NOTCONNECTED);
  if (!c || n <= 0) return cda ? setcda(cda, KDB_FC_FETCH, KDB_BADCALL) : KDB_BADCALL;
  kdbsess* s = c->sess;
  if (c->kind != KDB_FT_QUERY || !c->executed)
    return setcda(cda, KDB_FC_FETCH, fail(s, KDB_BADCALL, "KDB-01002: fetch out of sequence"));
  int crc = 0;
  int32_t got = 0;
  c->fetchbase = c->next;
  dropprev(c);  // the last fetch's rows are done with
  int enc = s->link[c->link].pg ? PQclientEncoding(s->link[c->link].pg) : 0;
  while (got < n) {
    if (c->next >= c->nrows) {
      if (c->holdopen && !c->holdend) {
        c->fetchbase = -got;
        int rc = fetchblock(c);
        if (rc) return setcda(cda, KDB_FC_FETCH, rc);
        if (c->nrows == 0) break;
      } else {
        break;
      }
    }
    int row = c->next++;
    for (size_t k = 0; k < c->defines.size(); ++k) {
      Define& d = c->defines[k];
      if (!d.buf) continue;
      int col = static_cast<int>(k);
      bool nul = PQgetisnull(c->res, row, col);
      // A buffer takes at most its size of a value: only that much of a
      // long value is copied (and decoded) here; the rest is read in pieces
      // (kdbflngr) straight from the result.
      bool numeric = d.ftype == KDB_INTEGER || d.ftype == KDB_UNSIGNED || d.ftype == KDB_FLOAT;
      size_t cap = numeric || d.elemsize <= 0 ? SIZE_MAX : static_cast<size_t>(d.elemsize) + 8;
      size_t full = 0;
      char digits[24];
      std::string_view v =
          nul ? std::string_view() : fieldview(c->res, row, col, cap, &full, c->scratch, digits);
      crc = worse(crc, store(d.buf, d.elemsize, d.ftype, d.ind, d.alen, d.rcode,
                             static_cast<uint32_t>(got), nul, v, enc, nul ? SIZE_MAX : full));
    }
    c->lastrow = row;
    ++got;
  }
  cda->rpc += static_cast<uint32_t>(got);
  // The next block of the reader comes in while these rows are worked on:
  // taken off the socket now and then, it never fills the socket and
  // stops the database before its end.
  Conn& cn = s->link[c->link];
  if (cn.ahead == c && !cn.helper && c->next - c->polled >= kReadPoll) {
    c->polled = c->next;
    if (!PQconsumeInput(cn.pg)) settle(s, cn);  // the failure is told by the next block
  }
  int rc = crc ? crc : (got < n ? KDB_NODATA : 0);
  if (rc == KDB_NODATA) {
    fail(s, rc, "KDB-01403: no data found");
  } else if (rc) {
    fail(s, rc, convtext(rc));
  }
  return setcda(cda, KDB_FC_FETCH, rc);
}

int kdbexfet(kdbcda* cda, int32_t n) {
  if (!cda) return KDB_BADCALL;
  int rc = execute(cda, KDB_FC_EXFET, 0);
  if (rc) return rc;
  rc = kdbfetch(cda, n);
  return setcda(cda, KDB_FC_EXFET, rc);
}

int kdbflng(kdbcda* cda, int pos, void* buf, int32_t bufl, int ftype, uint32_t* retl,
            uint32_t offset) {
  kdbcur* c = curof(cda);
  int row = c ? c->lastrow - c->fetchbase : 0;
  return kdbflngr(cda, row, pos, buf, bufl, ftype, retl, offset);
}

int kdbflngr(kdbcda* cda, int row, int pos, void* buf, int32_t bufl, int ftype, uint32_t* retl,
             uint32_t offset) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_LONG, KDB_NOTCONNECTED);
  if (retl) *retl = 0;
  if (!c || !buf || bufl < 0) return cda ? setcda(cda, KDB_FC_LONG, KDB_BADCALL) : KDB_BADCALL;
  int r = c->fetchbase + row;
  PGresult* res = c->res;
  // A row the fetch delivered before it crossed into the next block is in
  // the block it left.
  if (row >= 0 && r < 0 && c->prev && r + c->prevrows >= 0) {
    res = c->prev;
    r += c->prevrows;
  } else if (!c->res || c->lastrow < 0 || row < 0 || r < 0 || r > c->lastrow) {
    return setcda(cda, KDB_FC_LONG, fail(c->sess, KDB_BADCALL, "KDB-01002: fetch out of sequence"));
  }
  if (pos < 1 || pos > PQnfields(res))
    return setcda(cda, KDB_FC_LONG, fail(c->sess, KDB_NOTINLIST, "KDB-01007: variable not in select list"));
  (void)ftype;
  // Only the piece is copied (and, for bytes, decoded): a value read in
  // pieces costs its length once, not once a piece.
  size_t size = 0;
  const char* v = nullptr;
  bool hex = false;
  if (!PQgetisnull(res, r, pos - 1)) {
    v = PQgetvalue(res, r, pos - 1);
    size = static_cast<size_t>(PQgetlength(res, r, pos - 1));
    hex = PQftype(res, pos - 1) == kByteaOid && PQfformat(res, pos - 1) == 0 && size >= 2 && v[0] == '\\' &&
          v[1] == 'x';
    if (hex) size = (size - 2) / 2;
  }
  size_t from = std::min<size_t>(offset, size);
  size_t n = std::min<size_t>(size - from, static_cast<size_t>(bufl));
  if (hex) {
    auto hv = [](char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; };
    auto* out = static_cast<char*>(buf);
    const char* in = v + 2 + 2 * from;
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(hv(in[2 * k]) << 4 | hv(in[2 * k + 1]));
  } else if (n) {
    std::memcpy(buf, v + from, n);
  }
  if (retl) *retl = static_cast<uint32_t>(n);
  return setcda(cda, KDB_FC_LONG, from + n >= size ? KDB_NODATA : 0);
}

int kdbcancel(kdbcda* cda) {
  kdbcur* c = curof(cda);
  if (c && !c->sess) return setcda(cda, KDB_FC_CANCEL, KDB_NOTCONNECTED);
  if (!c) return cda ? setcda(cda, KDB_FC_CANCEL, KDB_BADCALL) : KDB_BADCALL;
  dropresult(c);
  closehold(c);
  c->executed = false;
  return setcda(cda, KDB_FC_CANCEL, 0);
}
