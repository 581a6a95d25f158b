// Index build of veksrv against the database's GIN index over the same
// rows, for two corpora: paragraphs of the machine's man pages (at least
// 100,000 rows), and 200,000 paragraphs of /usr/share/doc/*/copyright and
// the licence texts of /usr/share/common-licenses (repeated as needed), in
// the database the PG environment names (the private cluster, db/install run).
// Times begin + populate + end through dispatcher.submit with an empty stop
// list at the default memory limit and at 64 MB, each on a fresh veksrv,
// and CREATE INDEX ... USING gin (to_tsvector('simple', body)) with
// maintenance_work_mem 64MB. Prints rows, MB of text, seconds, rows/s,
// index bytes, flushes, veksrv's RSS after start-up and at its peak, and
// both indexes' document counts for a few plain words. Targets: at 64 MB at
// least twice as fast as the GIN build; peak RSS within the memory limit
// plus a fixed overhead.
//   kes_bench_index [veksrv path [corpus cache [man|doc|both|render]]]
// ("render" only makes the man-page cache, needing no database.)
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/benchdb.h"
#include "bench/mancorpus.h"
#include "dr/dreu/dreu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 100000;    // rows at least
constexpr size_t kDocRows = 200000; // rows of the copyright corpus
constexpr size_t kCorpus = 50u << 20;  // bytes of pages rendered for them
constexpr int kPol = 990100;        // dictionary ids of the benchmark's policies
const char *const kWords[] = {"file", "option", "output", "directory", "default", "zlib"};

double secs(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}
double mb(double bytes) { return bytes / (1 << 20); }

using benchdb::die;
using benchdb::Pq;
using benchdb::slurp;

// The paragraphs of the pages (blank-line separated, at least 40 bytes),
// repeated when there are too few, up to rows rows at least.
std::vector<std::string> paragraphs(const std::vector<std::string> &pages, size_t rows = kRows) {
  std::vector<std::string> out;
  for (const std::string &p : pages) {
    size_t at = 0;
    while (at < p.size()) {
      size_t end = p.find("\n\n", at);
      if (end == std::string::npos) end = p.size();
      if (end - at >= 40) out.push_back(p.substr(at, end - at));
      at = end + 2;
    }
  }
  if (out.empty()) die("no paragraphs");
  for (size_t i = 0; out.size() < rows; ++i) out.push_back(out[i]);
  return out;
}

// The copyright files of the installed packages and the common licence
// texts, in name order, bytes outside ASCII and NULs made question marks
// (the table's text is of the database's encoding either way).
std::vector<std::string> copyrights() {
  std::vector<std::string> names;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/usr/share/doc", ec)) {
    fs::path c = e.path() / "copyright";
    if (fs::is_regular_file(c, ec)) names.push_back(c.string());
  }
  for (const auto &e : fs::directory_iterator("/usr/share/common-licenses", ec))
    if (fs::is_regular_file(e.path(), ec)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string &n : names) {
    std::string t = slurp(n);
    for (char &c : t)
      if (static_cast<unsigned char>(c) > 127 || c == '\0') c = '?';
    // The licence texts inside the machine-readable files part their
    // paragraphs with a line of " ."; made blank, they part rows too.
    for (size_t at = 0; (at = t.find("\n .\n", at)) != std::string::npos;) t.replace(at, 4, "\n\n");
    out.push_back(std::move(t));
  }
  if (out.empty()) die("no copyright files under /usr/share/doc");
  return out;
}

// A value of /proc/<pid>/status in kB (VmRSS, VmHWM).
long status(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return 0;
}

// User and system CPU seconds of a process so far (/proc/<pid>/stat).
double cpu(long pid) {
  std::string text = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::vector<std::string> f;
  for (size_t i = at + 2; i < text.size();) {
    size_t e = text.find(' ', i);
    if (e == std::string::npos) e = text.size();
    f.push_back(text.substr(i, e - i));
    i = e + 1;
  }
  // Fields 14 and 15 of the line; f[0] is field 3.
  if (f.size() < 13) return 0;
  return static_cast<double>(std::atol(f[11].c_str()) + std::atol(f[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The documents of the index that hold a word (an upper-cased token).
size_t documents(Pq &pq, int pol, const std::string &word) {
  char base[64];
  std::snprintf(base, sizeof base, "kes_idxbench.dr_%05d_", pol);
  std::unordered_set<uint32_t> keyed;
  PGresult *k = pq.run(std::string("SELECT docid FROM ") + base + "ktb");
  for (int i = 0; i < PQntuples(k); ++i) keyed.insert(std::strtoul(PQgetvalue(k, i, 0), nullptr, 10));
  PQclear(k);
  size_t n = 0;
  PGresult *r = pq.run(std::string("SELECT word_info FROM ") + base + "i1t1 WHERE word_text = $1",
                       {word});
  for (int i = 0; i < PQntuples(r); ++i) {
    size_t len = 0;
    unsigned char *b = PQunescapeBytea(reinterpret_cast<const unsigned char *>(PQgetvalue(r, i, 0)), &len);
    drelent e;
    drelrdinit(&e, b, static_cast<uint32_t>(len));
    uint32_t doc = 0;
    while (drelseek(&e, DREL_KIND0, &doc, 0) == 0) n += keyed.count(doc);
    PQfreemem(b);
  }
  PQclear(r);
  return n;
}

struct Run {
  const char *name;
  std::string memory;  // the MEMORY attribute, or empty for the default
  double begin = 0, populate = 0, end = 0;
  long rss0 = 0, peak = 0, bytes = 0;
  double srvcpu = 0, dbcpu = 0;  // CPU seconds of veksrv and of its database backends
  std::string dbsplit;            // dbcpu by connection
  std::string digest;             // of the token rows and the key map
  int flushes = 0;
  std::map<std::string, size_t> counts;
};

void build(Pq &pq, const std::string &prog, Run &r, int pol) {
  std::string p = std::to_string(pol);
  pq.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
         " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'IDXBENCH' || $1,"
         " 'KES_IDXBENCH', 'DOCS', 'BODY', 8, 'ID', 2)",
         {p});
  if (!r.memory.empty()) {
    std::string pref = std::to_string(pol);
    pq.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
           " ($1::integer, 'IDXBENCH' || $1, 7, 1)",
           {pref});
    pq.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 7, $1::integer)", {pref});
    pq.one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'MEMORY', $2, 1)",
           {pref, r.memory});
  }
  std::string log = "/tmp/kes-bench-index-" + std::to_string(getpid()) + ".log";
  pid_t pid = benchdb::startsrv(prog, "D", log);
  r.rss0 = status(pid, "VmRSS:");
  auto check = [&](const char *what, const std::string &sql) {
    PGresult *res = pq.run(sql);
    std::string code = PQgetvalue(res, 0, 1);
    if (code != "101") die(std::string(what) + " answered " + code + ": " + PQgetvalue(res, 0, 2));
    PQclear(res);
  };
  auto timed = [&](const char *what, const std::string &sql) {
    auto t0 = Clock::now();
    check(what, sql);
    return secs(t0, Clock::now());
  };
  r.begin = timed("begin", "CALL dispatcher.submit(10, '" + p + "', '1', '1', 'C', timeout_s => 3600)");
  r.populate = timed("populate", "CALL dispatcher.submit(11, '" + p + "', '1', '1', '1', 'C', timeout_s => 3600)");
  r.end = timed("end", "CALL dispatcher.submit(29, '" + p + "', '1', 'C', timeout_s => 3600)");
  r.peak = status(pid, "VmHWM:");
  r.srvcpu = cpu(pid);
  PGresult *b = pq.run("SELECT pid, application_name FROM pg_stat_activity WHERE application_name"
                       " LIKE 'kestrin%' ORDER BY application_name");
  for (int i = 0; i < PQntuples(b); ++i) {
    double c = cpu(std::atol(PQgetvalue(b, i, 0)));
    r.dbcpu += c;
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.2f", r.dbsplit.empty() ? "" : ", ", PQgetvalue(b, i, 1), c);
    r.dbsplit += part;
  }
  PQclear(b);
  check("shutdown", "CALL dispatcher.submit(21, timeout_s => 60)");
  waitpid(pid, nullptr, 0);
  std::string text = slurp(log);
  for (size_t at = text.find("Index data for "); at != std::string::npos;
       at = text.find("Index data for ", at + 1))
    ++r.flushes;
  std::remove(log.c_str());
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "dr_%05d_%%", pol);
  r.bytes = std::atol(pq.one("SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c JOIN"
                             " pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname ="
                             " 'kes_idxbench' AND c.relkind = 'r' AND c.relname LIKE $1",
                             {prefix})
                          .c_str());
  // A digest of what was stored, to compare builds of two trees: the token
  // rows in word and first-document order, and the key map.
  std::string tab = std::string("kes_idxbench.dr_") + (prefix + 3);
  tab.resize(tab.size() - 1);
  r.digest = pq.one("SELECT md5(string_agg(word_text || ':' || first_doc || ':' || doclsize || ':' ||"
                    " md5(word_info), ',' ORDER BY word_text, first_doc)) FROM " + tab + "i1t1") +
             " " +
             pq.one("SELECT md5(string_agg(textkey || ':' || docid, ',' ORDER BY docid)) FROM " +
                    tab + "ktb") +
             " lists " +
             pq.one("SELECT sum(octet_length(word_info)) || ' bytes, ' || sum(pg_column_size(word_info))"
                    " || ' stored' FROM " + tab + "i1t1");
  for (const char *w : kWords) {
    std::string up = w;
    for (char &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    r.counts[w] = documents(pq, pol, up);
  }
}

void cleanup(Pq &pq) {
  pq.one("DROP SCHEMA IF EXISTS kes_idxbench CASCADE");
  pq.one("DELETE FROM dr$preference_attribute WHERE pat_pre_id BETWEEN $1::integer AND $1::integer + 9",
         {std::to_string(kPol)});
  pq.one("DELETE FROM dr$policy_preference WHERE ppr_pol_id BETWEEN $1::integer AND $1::integer + 9",
         {std::to_string(kPol)});
  pq.one("DELETE FROM dr$preference WHERE pre_id BETWEEN $1::integer AND $1::integer + 9",
         {std::to_string(kPol)});
  pq.one("DELETE FROM dr$text_index_log WHERE txil_pol_id BETWEEN $1::integer AND $1::integer + 9",
         {std::to_string(kPol)});
  pq.one("DELETE FROM dr$policy WHERE pol_id BETWEEN $1::integer AND $1::integer + 9",
         {std::to_string(kPol)});
}

// One corpus: its rows loaded, both veksrv runs and the GIN build timed,
// the table and figures printed under the corpus's name.
void corpus(Pq &pq, const std::string &prog, const char *name, const std::vector<std::string> &rows) {
  double text = 0;
  for (const std::string &r : rows) text += static_cast<double>(r.size());
  std::printf("\n== corpus %s: %zu rows, %.1f MB of text\n", name, rows.size(), mb(text));

  cleanup(pq);
  pq.one("CREATE SCHEMA kes_idxbench");
  pq.one("CREATE TABLE kes_idxbench.docs (id integer PRIMARY KEY, body text)");
  // The rows are committed durably before the vacuum, which can mark their
  // pages all-visible only then (the private cluster commits without
  // waiting for its log), so that the table is at rest as a table indexed
  // in earnest is: the build reads it as it would read any other.
  pq.one("SET synchronous_commit = on");
  pq.load("kes_idxbench.docs", rows);
  pq.one("VACUUM ANALYZE kes_idxbench.docs");
  pq.one("RESET synchronous_commit");
  if (pq.one("SELECT relallvisible > 0 FROM pg_class WHERE oid = 'kes_idxbench.docs'::regclass") != "t")
    std::printf("(the table's pages are not all-visible after its vacuum)\n");

  Run runs[] = {{"veksrv, memory 2 MB (default)", ""}, {"veksrv, memory 64 MB", "67108864"}};
  for (size_t i = 0; i < std::size(runs); ++i) build(pq, prog, runs[i], kPol + static_cast<int>(i));

  pq.one("SET maintenance_work_mem = '64MB'");
  auto t0 = Clock::now();
  pq.one("CREATE INDEX docs_gin ON kes_idxbench.docs USING gin (to_tsvector('simple', body))");
  double gin = secs(t0, Clock::now());
  long ginbytes = std::atol(pq.one("SELECT pg_relation_size('kes_idxbench.docs_gin')").c_str());
  std::map<std::string, size_t> gincounts;
  for (const char *w : kWords)
    gincounts[w] = std::stoul(pq.one("SELECT count(*) FROM kes_idxbench.docs WHERE"
                                     " to_tsvector('simple', body) @@ to_tsquery('simple', $1)",
                                     {w}));

  double n = static_cast<double>(rows.size());
  std::printf("\n%-34s %8s %8s %8s %8s %9s %8s %12s %7s %10s %10s %8s %8s\n", "", "begin s",
              "pop. s", "end s", "total s", "rows/s", "MB/s", "index bytes", "flushes", "RSS0 MB",
              "peak MB", "srv cpu", "db cpu");
  for (const Run &r : runs) {
    double total = r.begin + r.populate + r.end;
    std::printf("%-34s %8.2f %8.2f %8.2f %8.2f %9.0f %8.2f %12ld %7d %10.1f %10.1f %8.2f %8.2f\n",
                r.name, r.begin, r.populate, r.end, total, n / total, mb(text) / total, r.bytes,
                r.flushes, r.rss0 / 1024.0, r.peak / 1024.0, r.srvcpu, r.dbcpu);
  }
  for (const Run &r : runs) std::printf("digest %-27s %s\n", r.name, r.digest.c_str());
  for (const Run &r : runs) std::printf("db cpu %-27s %s\n", r.name, r.dbsplit.c_str());
  std::printf("%-34s %8s %8s %8s %8.2f %9.0f %8.2f %12ld\n", "GIN to_tsvector('simple'), 64MB", "",
              "", "", gin, n / gin, mb(text) / gin, ginbytes);
  double fast = runs[1].begin + runs[1].populate + runs[1].end;
  std::printf("\nveksrv at 64 MB is %.2f times as fast as the GIN build (target: 2 or more)\n",
              gin / fast);
  std::printf("peak RSS at 64 MB: %.1f MB, %.1f MB above the limit\n", runs[1].peak / 1024.0,
              runs[1].peak / 1024.0 - 64);
  // The figures for scripts/bench: seconds, ours against the GIN build's.
  // The man-page corpus keeps the figure names it always had.
  std::string tag = std::string(name) == "man" ? "" : std::string("_") + name;
  std::printf("figure\tindex_build%s_64mb_s\t%.3f\t%.3f\t<=0.5x\n", tag.c_str(), fast, gin);
  std::printf("figure\tindex_peak_rss%s_over_memory_mb\t%.3f\t-\t<=32\n", tag.c_str(),
              runs[1].peak / 1024.0 - 64);
  std::printf("\ndocuments holding %-12s %10s %10s %10s\n", "word", "2 MB", "64 MB", "GIN");
  for (const char *w : kWords)
    std::printf("%30s %10zu %10zu %10zu\n", w, runs[0].counts[w], runs[1].counts[w], gincounts[w]);
  cleanup(pq);
}

}  // namespace

int main(int argc, char **argv) {
  setenv("KESTRIN_HOME", KES_SOURCE_DIR, 0);
  std::string prog = argc > 1 && *argv[1] ? argv[1] : KES_VEKSRV;
  std::string cache = argc > 2 && *argv[2] ? argv[2] : KES_MANCORPUS;
  std::string which = argc > 3 ? argv[3] : "both";
  if (which == "render") {
    mancorpus::pages(cache, kCorpus);
    return 0;
  }
  if (which != "man" && which != "doc" && which != "both") die("corpus: man, doc, both or render");
  if (!std::getenv("PGHOST") || !std::getenv("PGDATABASE"))
    die("no PG environment: start the private cluster first");

  Pq pq;
  pq.one("SET client_min_messages = warning");
  if (which != "doc") corpus(pq, prog, "man", paragraphs(mancorpus::pages(cache, kCorpus)));
  if (which != "man") corpus(pq, prog, "doc", paragraphs(copyrights(), kDocRows));
  return 0;
}
