// Highlighting checked over real documents through a veksrv process, with
// the figures it leaves:
//  - documents of every format (the real documents beside the project and
//    any folder named) indexed by the chaining filter with format 997 from
//    a file data store and from bytea rows, then highlighted for words of
//    their text spread over it: how many answer 101, how much of the
//    converters' text (kescvt's) the highlight text holds, and how many hit
//    offsets point at their word;
//  - the HTML pages under /usr/share/doc (or the folder of --pages) through
//    the HTML filter: how many marks of the marked-up pages enclose a tag,
//    and how many hits point at their word.
//   kes_bench_hl [--pages DIR] [--max N] [DOCDIR ...]
// Every document's figures are printed on a line of its own.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "tests/fixtures/server/sharedrole.h"
#include "tests/fixtures/pipe/hlfix.h"

namespace {

namespace fs = std::filesystem;
using benchdb::Pq;

pid_t gsrv = -1;  // the server, ended however the run ends

void endsrv() {
  if (gsrv > 0) {
    kill(gsrv, SIGTERM);
    waitpid(gsrv, nullptr, 0);
    gsrv = -1;
  }
}

// The real documents' folder beside the project (or beside the folder of
// worktrees it may sit in); empty when there is none.
fs::path realdir() {
  for (const char *up : {"/../shared/data/real", "/../../shared/data/real"}) {
    fs::path p = std::string(KES_SOURCE_DIR) + up;
    if (fs::is_directory(p)) return p;
  }
  return {};
}

std::string quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The output of a command, and whether it ended with 0.
bool run(const std::string &cmd) {
  int st = std::system(cmd.c_str());
  return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The converters' text of a document (kescvt's), else an HTML page's text
// as w3m gives it, else the document itself; how it was had in *how.
std::string reference(const fs::path &doc, const fs::path &tmp, std::string *how) {
  fs::path out = tmp / "ref.txt";
  fs::remove(out);
  if (run(std::string(KES_KESCVT) + " " + quoted(doc) + " " + quoted(out) + " >/dev/null 2>&1")) {
    *how = "kescvt";
    return benchdb::slurp(out);
  }
  std::string ext = doc.extension();
  if ((ext == ".htm" || ext == ".html") &&
      run("w3m -dump -T text/html -O ISO-8859-1 " + quoted(doc) + " > " + quoted(out) + " 2>/dev/null")) {
    *how = "w3m";
    return benchdb::slurp(out);
  }
  *how = "bytes";
  return benchdb::slurp(doc);
}

// Hex of bytes for a bytea literal.
std::string hex(const std::string &b) {
  static const char d[] = "0123456789abcdef";
  std::string h = "\\x";
  for (unsigned char c : b) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

void index(Pq &pq, int pol) {
  std::string p = std::to_string(pol);
  for (auto [code, args] : std::vector<std::pair<int, std::vector<std::string>>>{
           {10, {p, "1", "1", "C"}}, {11, {p, "1", "1", "1", "C"}}, {29, {p, "1", "C"}}}) {
    benchdb::Reply r = benchdb::submit(pq, code, args);
    if (r.code != 101) benchdb::die("index command " + std::to_string(code) + " of policy " + p + ": " + r.args);
  }
}

// The reason a populate left a document out, or "" when it indexed it.
std::string leftout(Pq &pq, int pol, int id) {
  return pq.one("SELECT string_agg(errors, ' ') FROM svcq.request WHERE svctype = 'INDEX_SVC' AND par[1] = $1"
                " AND par[2] = $2",
                {std::to_string(pol), std::to_string(id)});
}

struct Hit {
  long offset, length;
};

// Highlights document id of a policy for a query into the tables ft (the
// filtered text), hl (the hits) and mu (the marked-up text, when markup is
// given); the reply.
benchdb::Reply highlight(Pq &pq, int pol, int id, const std::string &query, const std::string &markup = "") {
  pq.run("DELETE FROM hlchk.ft; DELETE FROM hlchk.hl; DELETE FROM hlchk.mu");
  std::string k = std::to_string(id);
  return benchdb::submit(pq, 16, {std::to_string(pol), query, k, k, "NULL", "hlchk.ft", query == "NULL" ? "NULL" : "hlchk.hl",
                                  "NULL", markup.empty() ? "NULL" : "hlchk.mu", markup.empty() ? "NULL" : markup});
}

std::vector<Hit> hits(Pq &pq) {
  std::vector<Hit> out;
  PGresult *r = pq.run("SELECT \"offset\", length FROM hlchk.hl ORDER BY 1");
  for (int i = 0; i < PQntuples(r); ++i) out.push_back({std::atol(PQgetvalue(r, i, 0)), std::atol(PQgetvalue(r, i, 1))});
  PQclear(r);
  return out;
}

struct Tally {
  long docs = 0, indexed = 0, whole = 0, answered = 0, hits = 0, agree = 0, queries = 0, found = 0;
};

// Checks every document of a policy (ids from 1, names in order).
void checkdocs(Pq &pq, int pol, const char *store, const std::vector<fs::path> &docs, const fs::path &tmp,
               Tally *t) {
  for (size_t i = 0; i < docs.size(); ++i) {
    int id = static_cast<int>(i + 1);
    ++t->docs;
    std::string name = docs[i].filename();
    std::string why = leftout(pq, pol, id);
    if (!why.empty()) {
      std::printf("%-6s %-32s not indexed: %s\n", store, name.c_str(), why.c_str());
      continue;
    }
    ++t->indexed;
    std::string how;
    std::string ref = reference(docs[i], tmp, &how);
    std::vector<std::string> words = hlfix::picks(ref, 4);
    if (words.empty()) words.push_back("NULL");
    bool ok = true;
    double cover = -1;
    long dochits = 0, docagree = 0, answered = 0, found = 0;
    std::string text, fail;
    for (const std::string &w : words) {
      benchdb::Reply r = highlight(pq, pol, id, w == "NULL" ? w : "{" + w + "}");
      ++t->queries;
      if (r.code != 101) {
        ok = false;
        fail = r.args;
        continue;
      }
      ++answered;
      if (cover < 0) {
        text = pq.one("SELECT document FROM hlchk.ft");
        cover = hlfix::coverage(ref, text);
      }
      if (w == "NULL") continue;
      std::vector<Hit> hs = hits(pq);
      found += !hs.empty();
      for (const Hit &h : hs) {
        ++dochits;
        docagree += hlfix::hitsword(text, h.offset, h.length, w);
      }
    }
    t->answered += answered;
    t->found += found;
    t->hits += dochits;
    t->agree += docagree;
    bool whole = ok && cover >= 0.99;
    t->whole += whole;
    std::printf("%-6s %-32s %s: %ld/%zu answered, text %zu bytes (%s %zu), words held %.1f %%, "
                "words found %ld, hits on their word %ld/%ld%s%s\n",
                store, name.c_str(), whole ? "whole" : "SHORT", answered, words.size(), text.size(), how.c_str(),
                ref.size(), cover < 0 ? 0.0 : 100 * cover, found, docagree, dochits, fail.empty() ? "" : ": ",
                fail.c_str());
  }
}

// The HTML pages: marks that enclose a tag, and hits on their word.
void checkpages(Pq &pq, int pol, const std::vector<fs::path> &pages, long *spans, long *withtag, long *hitsn,
                long *agree, long *failed) {
  for (size_t i = 0; i < pages.size(); ++i) {
    int id = static_cast<int>(i + 1);
    if (!leftout(pq, pol, id).empty()) continue;
    benchdb::Reply r = highlight(pq, pol, id, "NULL");
    if (r.code != 101) {
      ++*failed;
      continue;
    }
    std::string text = pq.one("SELECT document FROM hlchk.ft");
    std::vector<std::string> words = hlfix::picks(text, 5);
    if (words.empty()) continue;
    std::string query;
    for (const std::string &w : words) query += (query.empty() ? "{" : " | {") + w + "}";
    // Marks no page holds of its own: "[[[" and "]]]" are common in the
    // code of the pages and would be counted as marks.
    r = highlight(pq, pol, id, query, ",[[hl[,]hl]]");
    if (r.code != 101) {
      ++*failed;
      std::printf("page %s: %d %s\n", pages[i].c_str(), r.code, r.args.c_str());
      continue;
    }
    text = pq.one("SELECT document FROM hlchk.ft");
    hlfix::Marks m = hlfix::marks(pq.one("SELECT document FROM hlchk.mu"), "[[hl[", "]hl]]");
    *spans += m.spans;
    *withtag += m.withtag;
    long pagehits = 0, pageagree = 0;
    for (const Hit &h : hits(pq)) {
      ++pagehits;
      bool on = false;
      for (const std::string &w : words) on = on || hlfix::hitsword(text, h.offset, h.length, w);
      pageagree += on;
    }
    *hitsn += pagehits;
    *agree += pageagree;
    if (m.withtag > 0 || pageagree != pagehits)
      std::printf("page %s: %ld of %ld marks enclose a tag, %ld of %ld hits on their word\n", pages[i].c_str(),
                  m.withtag, m.spans, pageagree, pagehits);
  }
}

// The regular files of a folder (and its subfolders when deep), in name order.
std::vector<fs::path> filesof(const fs::path &dir, bool deep, bool html) {
  std::vector<fs::path> out;
  auto keep = [&](const fs::directory_entry &e) {
    if (!e.is_regular_file() || e.path().filename() == "README.md") return;
    std::string ext = e.path().extension();
    if (!html || ext == ".html" || ext == ".htm") out.push_back(e.path());
  };
  if (deep) {
    for (const auto &e : fs::recursive_directory_iterator(dir)) keep(e);
  } else {
    for (const auto &e : fs::directory_iterator(dir)) keep(e);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void policy(Pq &pq, int pol, const std::string &table, const std::string &column, int type, int filter,
            const std::string &path) {
  std::string p = std::to_string(pol);
  pq.run("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_text_type,"
         " pol_key_name, pol_key_type) VALUES (" + p + ", 'HLCHK" + p + "', 'HLCHK', '" + table + "', '" + column +
         "', " + std::to_string(type) + ", 'ID', 2)");
  pq.run("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (" + p + "3, 'HLCHK" + p +
         "_FILTER', 3, " + std::to_string(filter) + "), (" + p + "7, 'HLCHK" + p + "_ENGINE', 7, 1)");
  pq.run("INSERT INTO dr$policy_preference VALUES (" + p + ", 3, " + p + "3), (" + p + ", 7, " + p + "7)");
  if (filter == 2) pq.run("INSERT INTO dr$preference_attribute VALUES (" + p + "3, 'DOCUMENT_FORMAT', '997', 1)");
  if (!path.empty()) {
    pq.run("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (" + p + "1, 'HLCHK" + p +
           "_FILES', 1, 3)");
    pq.run("INSERT INTO dr$preference_attribute VALUES (" + p + "1, 'PATH', $1, 1)", {path});
    pq.run("INSERT INTO dr$policy_preference VALUES (" + p + ", 1, " + p + "1)");
  }
}

void dropall(Pq &pq) {
  pq.run("DROP SCHEMA IF EXISTS hlchk CASCADE; DELETE FROM svcq.request;"
         "DELETE FROM dr$policy_preference WHERE ppr_pol_id BETWEEN 2190 AND 2199;"
         "DELETE FROM dr$text_index_log WHERE txil_pol_id BETWEEN 2190 AND 2199;"
         "DELETE FROM dr$text_index WHERE txi_pol_id BETWEEN 2190 AND 2199;"
         "DELETE FROM dr$preference WHERE pre_id BETWEEN 21900 AND 21999;"
         "DELETE FROM dr$policy WHERE pol_id BETWEEN 2190 AND 2199");
}

}  // namespace

int main(int argc, char **argv) {
  fs::path pagedir = "/usr/share/doc";
  size_t maxpages = 400;
  std::vector<fs::path> dirs;
  for (int a = 1; a < argc; ++a) {
    std::string s = argv[a];
    if (s == "--pages" && a + 1 < argc) {
      pagedir = argv[++a];
    } else if (s == "--max" && a + 1 < argc) {
      maxpages = std::strtoul(argv[++a], nullptr, 10);
    } else {
      dirs.push_back(s);
    }
  }
  if (dirs.empty() && !realdir().empty()) dirs.push_back(realdir());
  std::vector<fs::path> docs;
  for (const fs::path &d : dirs) {
    std::vector<fs::path> f = filesof(d, false, false);
    docs.insert(docs.end(), f.begin(), f.end());
  }
  std::vector<fs::path> pages = fs::is_directory(pagedir) ? filesof(pagedir, true, true) : std::vector<fs::path>{};
  if (pages.size() > maxpages) pages.resize(maxpages);

  char tmpl[] = "/tmp/kes-hlbench.XXXXXX";
  if (!mkdtemp(tmpl)) benchdb::die("no temporary folder");
  fs::path tmp = tmpl, store = tmp / "docs";
  chmod(tmpl, 0755);
  if (!srvacct::give(tmp)) benchdb::die("could not hand " + tmp.string() + " to the servers' account");
  // Files of the data store by number: names the file store reads whatever
  // the documents are called. They stay this program's: a file of the
  // servers' account is none the file store reads.
  fs::create_directory(store);
  for (size_t i = 0; i < docs.size(); ++i) fs::copy_file(docs[i], store / std::to_string(i + 1));
  if (!srvacct::share(store.string())) benchdb::die("could not let the servers' account read " + store.string());
  setenv("KESTRIN_HOME", KES_SOURCE_DIR, 0);
  setenv("VEK73", KES_BINARY_DIR, 0);  // the stemming lexicons

  {
    const char *admin = std::getenv("KES_ADMIN_USER");
    std::string conn = std::string("user=") + (admin ? admin : "postgres");
    PGconn *a = PQconnectdb(conn.c_str());
    if (PQstatus(a) != CONNECTION_OK) benchdb::die(PQerrorMessage(a));
    // The servers read a policy's table as its owner, who must be enabled.
    for (const char *group : {"kestrin_files", "kestrin_user"}) {
      PGresult *r = PQexec(a, sharedrole::sql("hlchk", group).c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK) benchdb::die(PQerrorMessage(a));
      PQclear(r);
    }
    PQfinish(a);
  }
  Pq pq;
  dropall(pq);
  pq.run("CREATE SCHEMA hlchk; CREATE TABLE hlchk.files (id integer PRIMARY KEY, name text);"
         "CREATE TABLE hlchk.docs (id integer PRIMARY KEY, body bytea);"
         "CREATE TABLE hlchk.pages (id integer PRIMARY KEY, body bytea);"
         "CREATE TABLE hlchk.ft (id integer, document text);"
         "CREATE TABLE hlchk.hl (id integer, \"offset\" integer, length integer, strength integer);"
         "CREATE TABLE hlchk.mu (id integer, document text);"
         // The servers read the policies' tables, and write the results,
         // as the policies' owner.
         "GRANT USAGE ON SCHEMA hlchk TO hlchk;"
         "GRANT SELECT ON hlchk.files, hlchk.docs, hlchk.pages TO hlchk;"
         "GRANT SELECT, INSERT, DELETE, TRUNCATE ON hlchk.ft, hlchk.hl, hlchk.mu TO hlchk");
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string id = std::to_string(i + 1);
    pq.run("INSERT INTO hlchk.files VALUES ($1::integer, $2)", {id, id});
    pq.run("INSERT INTO hlchk.docs VALUES ($1::integer, $2::bytea)", {id, hex(benchdb::slurp(docs[i]))});
  }
  for (size_t i = 0; i < pages.size(); ++i)
    pq.run("INSERT INTO hlchk.pages VALUES ($1::integer, $2::bytea)",
           {std::to_string(i + 1), hex(benchdb::slurp(pages[i]))});
  policy(pq, 2191, "FILES", "NAME", 1, 2, store);
  policy(pq, 2192, "DOCS", "BODY", 24, 2, "");
  policy(pq, 2193, "PAGES", "BODY", 24, 3, "");
  // The texts are read back a byte a character, as the server wrote them.
  pq.run("SET client_encoding TO 'LATIN1'");

  gsrv = benchdb::startsrv(KES_VEKSRV, "DQM", (tmp / "server.log").string());
  std::atexit(endsrv);
  for (int pol : {2191, 2192, 2193}) index(pq, pol);

  Tally t;
  checkdocs(pq, 2191, "file", docs, tmp, &t);
  checkdocs(pq, 2192, "bytea", docs, tmp, &t);
  long spans = 0, withtag = 0, phits = 0, pagree = 0, pfailed = 0;
  checkpages(pq, 2193, pages, &spans, &withtag, &phits, &pagree, &pfailed);

  std::printf("documents: %ld tries (file store and bytea), %ld indexed, %ld highlighted whole; %ld of %ld "
              "highlights answered 101, %ld found their word; %ld of %ld hits on their word\n",
              t.docs, t.indexed, t.whole, t.answered, t.queries, t.found, t.agree, t.hits);
  std::printf("pages: %zu, %ld highlights failed; %ld of %ld marks enclose a tag; %ld of %ld hits on their word\n",
              pages.size(), pfailed, withtag, spans, pagree, phits);
  std::printf("figure\tdocuments highlighted whole (of those indexed)\t%ld\t-\t%ld\n", t.whole, t.indexed);
  std::printf("figure\tdocument hits off their word\t%ld\t-\t0\n", t.hits - t.agree);
  std::printf("figure\tmarks enclosing a tag\t%ld\t-\t0\n", withtag);
  std::printf("figure\tpage hits off their word\t%ld\t-\t0\n", phits - pagree);

  endsrv();
  if (std::getenv("KES_BENCH_KEEP")) {
    std::printf("kept %s\n", tmpl);
  } else {
    dropall(pq);
    fs::remove_all(tmp);
  }
  return 0;
}
