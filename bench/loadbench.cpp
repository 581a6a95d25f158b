// Text loading through veksrv against its peers, in three cases:
// - an administrator's source (owned by the servers' login, its table in
//   the login's own schema): records of man-page text (bodies of 2 KB to
//   60 KB) in 100 load files of a folder, loaded by the loader engine
//   through a source batch; the same rows through psql with one INSERT and
//   commit per row; and through COPY;
// - a user's source (an enabled user owns it and its table, which the rows
//   are written as): 3,000 short records of 12 words in one load file,
//   against psql's INSERT and commit per row as that user;
// - a reload: the same user's file of 1,000 short records (one batch), and
//   of 2,000, loaded again while their keys stand with the same values, so
//   that every record is passed over as loaded, against the same load into
//   an empty table.
// Prints rows/s and MB/s of each, the medians of the runs, and the figures
// for scripts/bench (rows/s of the loader against the per-row INSERT's,
// and the reload's time over the first load's).
//   kes_bench_load [records] [runs]    (defaults 10000 and 3)
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "bench/mancorpus.h"
#include "tests/fixtures/server/sharedrole.h"

namespace {

using benchdb::die;
using benchdb::Pq;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100;
constexpr int kShort = 3000;  // records of the user's load file
constexpr int kWords = 12;    // words of each
constexpr char kUser[] = "kes_loadbench";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The whole corpus as one text of printable ASCII and line ends.
std::string plain(const std::vector<std::string> &pages) {
  std::string all;
  for (auto &p : pages) all += p;
  for (char &c : all)
    if (c != '\n' && (c < ' ' || c > '~')) c = ' ';
  return all;
}

// Bodies of 2 KB to 60 KB cut from the text, sizes spread evenly over the
// range.
std::vector<std::string> bodies(const std::string &all, int n) {
  std::vector<std::string> out;
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    size_t len = 2048 + static_cast<size_t>(i) * 7919 % (60 * 1024 - 2048);
    if (at + len > all.size()) at = 0;
    std::string b = all.substr(at, len);
    at += len;
    // A line of the text that reads as a record's end would end it early.
    for (size_t p = b.find("<"); p != std::string::npos; p = b.find("<", p + 1)) b[p] = '(';
    out.push_back(b);
  }
  return out;
}

// n lines of kWords words each, taken in turn from the text's words (of
// letters only).
std::vector<std::string> lines(const std::string &all, int n) {
  std::vector<std::string> words;
  std::string w;
  for (char c : all) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      w += c;
    } else if (!w.empty()) {
      words.push_back(w);
      w.clear();
    }
  }
  if (words.empty()) die("the corpus holds no words");
  std::vector<std::string> out;
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    std::string l;
    for (int k = 0; k < kWords; ++k) l += (k ? " " : "") + words[at++ % words.size()];
    out.push_back(l);
  }
  return out;
}

void run(const std::string &cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) die(cmd + " failed");
}

// A literal of SQL for psql's INSERT.
std::string quoted(const std::string &s) {
  std::string q = "'";
  for (char ch : s) {
    q += ch;
    if (ch == '\'') q += '\'';
  }
  return q + "'";
}

// Queues a batch of the source and waits for its end; its seconds. A batch
// set aside, or one that takes longer than the deadline, ends the run with
// the server's messages.
double loadbatch(Pq &pq, int src, const std::string &log, int deadline_s) {
  const std::string id = std::to_string(src);
  auto t0 = Clock::now();
  pq.one("CALL srcq.queue_batch(" + id + ")");
  for (;;) {
    std::string state = pq.one("SELECT coalesce((SELECT string_agg(state, '') FROM srcq.batch"
                               " WHERE src_id = " + id + "), 'done')");
    if (state == "done") break;
    if (state.find('X') != std::string::npos ||
        Clock::now() - t0 > std::chrono::seconds(deadline_s)) {
      std::string text = benchdb::slurp(log), drg;
      for (size_t p = text.find("DRG-"); p != std::string::npos && drg.size() < 2000;
           p = text.find("DRG-", p + 1))
        drg += text.substr(p, text.find('\n', p) - p + 1);
      die("the batch of source " + id + (state.find('X') != std::string::npos
                                             ? " was set aside"
                                             : " did not end within " +
                                                   std::to_string(deadline_s) + " s") +
          "; the server said:\n" + drg + "see " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A source over a folder into a table; its preferences' ids are the
// source's own times ten plus one.
void source(Pq &pq, int src, const std::string &owner, const char *table, const std::string &dir) {
  const std::string id = std::to_string(src), pre = std::to_string(src * 10 + 1);
  pq.one("DELETE FROM dr$policy_preference WHERE ppr_pol_id = " + id);
  pq.one("DELETE FROM dr$preference_attribute WHERE pat_pre_id = " + pre);
  pq.one("DELETE FROM dr$preference WHERE pre_id = " + pre);
  pq.one("DELETE FROM dr$source WHERE src_id = " + id);
  pq.one("INSERT INTO dr$source (src_id, src_name, src_owner, src_table_name, src_column_name)"
         " VALUES (" + id + ", $1, $2, $3, 'BODY')", {table, owner, table});
  pq.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id)"
         " VALUES (" + pre + ", $1, 10, 1)", {std::string(table) + "_DIR"});
  pq.one("INSERT INTO dr$preference_attribute VALUES (" + pre + ", 'DIRECTORY', $1, 1)", {dir});
  pq.one("INSERT INTO dr$policy_preference VALUES (" + id + ", 10, " + pre + ")");
}

// Copies the load files into the folder the server loads and empties.
void refill(const std::string &files, const std::string &inbox) {
  std::filesystem::remove_all(inbox);
  std::filesystem::copy(files, inbox);
  // The server deletes what it loaded: the folder is its account's.
  if (!srvacct::give(inbox)) die("could not hand " + inbox + " to the servers' account");
}

}  // namespace

int main(int argc, char **argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : 10000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (records < kFiles || runs < 1) die("usage: kes_bench_load [records >= 100] [runs]");
  {
    // The user of the second case: an enabled user the servers write as.
    const char *admin = std::getenv("KES_ADMIN_USER");
    std::string conn = std::string("user=") + (admin && *admin ? admin : "postgres");
    PGconn *a = PQconnectdb(conn.c_str());
    if (PQstatus(a) != CONNECTION_OK) die(std::string("administrator: ") + PQerrorMessage(a));
    PGresult *r = PQexec(a, sharedrole::sql(kUser, "kestrin_user").c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(a));
    PQclear(r);
    PQfinish(a);
  }
  Pq pq;
  std::string all = plain(mancorpus::pages(KES_MANCORPUS, 8 << 20));
  std::vector<std::string> docs = bodies(all, records), shorts = lines(all, kShort);
  double mb = 0, shortmb = 0;
  for (auto &d : docs) mb += static_cast<double>(d.size());
  for (auto &s : shorts) shortmb += static_cast<double>(s.size());
  mb /= 1e6;
  shortmb /= 1e6;
  std::string tmp = "/tmp/kes-bench-load-" + std::to_string(getpid());
  std::filesystem::create_directories(tmp);
  // The administrator's source loads into the schema named like the
  // servers' login, which the install makes theirs; its table is named
  // with that schema, whatever the session's search path.
  const std::string login = pq.one("SELECT current_user");
  const std::string table = pq.one("SELECT quote_ident($1) || '.loadbench'", {login});
  const std::string shortt = std::string(kUser) + ".short";
  // The reload's tables, of 1,000 and of 2,000 records.
  const std::string againt[2] = {std::string(kUser) + ".again1000", std::string(kUser) + ".again2000"};
  PQclear(pq.run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                 " (id integer PRIMARY KEY, title varchar(80), body text)"));
  pq.one("SELECT dr_utl.join_user($1)", {kUser});
  PQclear(pq.run(std::string("DROP SCHEMA IF EXISTS ") + kUser + " CASCADE; CREATE SCHEMA " + kUser +
                 " AUTHORIZATION " + kUser + "; SET ROLE " + kUser + "; CREATE TABLE " + shortt +
                 " (id integer PRIMARY KEY, body text); CREATE TABLE " + againt[0] +
                 " (id integer PRIMARY KEY, body text); CREATE TABLE " + againt[1] +
                 " (id integer PRIMARY KEY, body text); RESET ROLE"));
  // The load files, written once; each run copies them into the folder.
  std::string files = tmp + "/files", inbox = tmp + "/inbox";
  std::string sfiles = tmp + "/sfiles", sinbox = tmp + "/sinbox";
  std::filesystem::create_directories(files);
  std::filesystem::create_directories(sfiles);
  for (int f = 0; f < kFiles; ++f) {
    std::ofstream out(files + "/load" + std::to_string(f), std::ios::binary);
    for (int i = f; i < records; i += kFiles)
      out << "<TEXTSTART: ID=" << i + 1 << ", TITLE='page " << i + 1 << "'>\n"
          << docs[static_cast<size_t>(i)] << "\n<TEXTEND>\n";
  }
  // The files of the reload: the first 1,000 and 2,000 short records.
  const int kAgain[] = {1000, 2000};
  std::string afiles[2], ainbox[2];
  for (int a = 0; a < 2; ++a) {
    afiles[a] = tmp + "/afiles" + std::to_string(kAgain[a]);
    ainbox[a] = tmp + "/ainbox" + std::to_string(kAgain[a]);
    std::filesystem::create_directories(afiles[a]);
  }
  {
    std::ofstream out(sfiles + "/short", std::ios::binary);
    std::ofstream a1(afiles[0] + "/again", std::ios::binary), a2(afiles[1] + "/again", std::ios::binary);
    for (int i = 0; i < kShort; ++i) {
      std::string rec = "<TEXTSTART: ID=" + std::to_string(i + 1) + ">\n" +
                        shorts[static_cast<size_t>(i)] + "\n<TEXTEND>\n";
      out << rec;
      if (i < kAgain[0]) a1 << rec;
      if (i < kAgain[1]) a2 << rec;
    }
  }
  // One INSERT per row, committed on its own (psql's autocommit), and COPY.
  {
    std::ofstream ins(tmp + "/insert.sql", std::ios::binary), copy(tmp + "/copy.txt", std::ios::binary);
    for (int i = 0; i < records; ++i) {
      std::string b = docs[static_cast<size_t>(i)], c;
      for (char ch : b) {
        if (ch == '\\') c += "\\\\";
        else if (ch == '\n') c += "\\n";
        else if (ch == '\t') c += "\\t";
        else c += ch;
      }
      ins << "INSERT INTO " << table << " VALUES (" << i + 1 << ", 'page " << i + 1 << "', "
          << quoted(b + "\n") << ");\n";
      copy << i + 1 << "\tpage " << i + 1 << "\t" << c << "\\n\n";
    }
    std::ofstream sins(tmp + "/sinsert.sql", std::ios::binary);
    sins << "SET ROLE " << kUser << ";\n";
    for (int i = 0; i < kShort; ++i)
      sins << "INSERT INTO " << shortt << " VALUES (" << i + 1 << ", "
           << quoted(shorts[static_cast<size_t>(i)] + "\n") << ");\n";
  }
  std::string log = tmp + "/veksrv.log";
  if (!srvacct::give(tmp)) die("could not hand " + tmp + " to the servers' account");
  pid_t pid = benchdb::startsrv(KES_VEKSRV, "R", log);
  // A run that stops stops its server too: left running, it would hold the
  // output that scripts/bench reads, and the run would never end.
  auto fail = [&](const std::string &why) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    die(why);
  };
  source(pq, 9900, pq.one("SELECT upper(current_user)"), "LOADBENCH", inbox);
  source(pq, 9901, "KES_LOADBENCH", "SHORT", sinbox);
  source(pq, 9902, "KES_LOADBENCH", "AGAIN1000", ainbox[0]);
  source(pq, 9903, "KES_LOADBENCH", "AGAIN2000", ainbox[1]);

  std::vector<double> engine, insert, copy, sengine, sinsert, afirst[2], aagain[2];
  for (int r = 0; r < runs; ++r) {
    pq.one("TRUNCATE " + table);
    refill(files, inbox);
    engine.push_back(loadbatch(pq, 9900, log, 3600));
    if (pq.one("SELECT count(*) FROM " + table) != std::to_string(records))
      fail("the loader engine did not load every record; see " + log);

    pq.one("TRUNCATE " + table);
    auto t0 = Clock::now();
    run("psql -X -q -v ON_ERROR_STOP=1 -f " + tmp + "/insert.sql >/dev/null");
    insert.push_back(std::chrono::duration<double>(Clock::now() - t0).count());

    pq.one("TRUNCATE " + table);
    t0 = Clock::now();
    run("psql -X -q -v ON_ERROR_STOP=1 -c '\\copy " + table + " FROM " + tmp + "/copy.txt'");
    copy.push_back(std::chrono::duration<double>(Clock::now() - t0).count());

    pq.one("TRUNCATE " + shortt);
    refill(sfiles, sinbox);
    sengine.push_back(loadbatch(pq, 9901, log, 3600));
    if (pq.one("SELECT count(*) FROM " + shortt) != std::to_string(kShort))
      fail("the loader engine did not load every short record; see " + log);

    pq.one("TRUNCATE " + shortt);
    t0 = Clock::now();
    run("psql -X -q -v ON_ERROR_STOP=1 -f " + tmp + "/sinsert.sql >/dev/null");
    sinsert.push_back(std::chrono::duration<double>(Clock::now() - t0).count());

    for (int a = 0; a < 2; ++a) {
      const int src = 9902 + a;
      pq.one("TRUNCATE " + againt[a]);
      refill(afiles[a], ainbox[a]);
      afirst[a].push_back(loadbatch(pq, src, log, 3600));
      refill(afiles[a], ainbox[a]);
      aagain[a].push_back(loadbatch(pq, src, log, 3600));
      if (pq.one("SELECT count(*) FROM " + againt[a]) != std::to_string(kAgain[a]) ||
          pq.one("SELECT count(*) FROM srcq.refused WHERE src_id = " + std::to_string(src)) != "0")
        fail("the reload did not load each record once and pass over each again; see " + log);
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  auto line = [&](const char *what, double s, int n, double m) {
    std::printf("  %-38s %8.2f s %10.0f rows/s %8.1f MB/s\n", what, s, n / s, m / s);
  };
  double e = median(engine), i = median(insert), c = median(copy);
  double se = median(sengine), si = median(sinsert);
  std::printf("%d records, %.1f MB of text, %d load files, median of %d runs\n", records, mb,
              kFiles, runs);
  line("loader engine (veksrv, source batch)", e, records, mb);
  line("psql, INSERT and commit per row", i, records, mb);
  line("COPY", c, records, mb);
  std::printf("  loader engine / per-row INSERT: %.2f;  loader engine / COPY: %.2f\n", i / e, c / e);
  std::printf("%d records of %d words in one load file, owned by user %s\n", kShort, kWords, kUser);
  line("loader engine (veksrv, source batch)", se, kShort, shortmb);
  line("psql as the user, INSERT and commit per row", si, kShort, shortmb);
  std::printf("  loader engine / per-row INSERT: %.2f\n", si / se);
  double ratio[2];
  for (int a = 0; a < 2; ++a) {
    double f = median(afirst[a]), g = median(aagain[a]);
    ratio[a] = g / f;
    std::printf("%d short records into an empty table, then again while their keys stand\n",
                kAgain[a]);
    double amb = 0;
    for (int k = 0; k < kAgain[a]; ++k) amb += static_cast<double>(shorts[static_cast<size_t>(k)].size()) / 1e6;
    line("loader engine, into an empty table", f, kAgain[a], amb);
    line("loader engine, every key standing", g, kAgain[a], amb);
    std::printf("  reload / load: %.2f\n", ratio[a]);
  }
  std::printf("figure\tload_rows_s\t%.1f\t%.1f\t>=1x\n", records / e, records / i);
  std::printf("figure\tload_short_rows_s\t%.1f\t%.1f\t>=1x\n", kShort / se, kShort / si);
  std::printf("figure\tload_reload_1000_times\t%.2f\t-\t<=2x\n", ratio[0]);
  std::printf("figure\tload_reload_2000_times\t%.2f\t-\t<=2.5x\n", ratio[1]);
  std::filesystem::remove_all(tmp);
  return 0;
}
