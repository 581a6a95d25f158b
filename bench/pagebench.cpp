// Web pages as they are written today: the HTML pages the installed
// packages carry under /usr/share/doc (every regular file named *.html or
// *.htm of 1 KB to 512 KB, in path order), indexed by a veksrv of this build
// three ways:
//   - html:  the files through the HTML filter;
//   - url:   the same bytes served by a loopback HTTP server, through the
//            URL store and the HTML filter;
//   - chain: the files through the chaining filter (DOCUMENT_FORMAT 997:
//            the HTML filter, then the built-in converters).
// The words: w3m -dump renders each page as text (UTF-8); a word is a run of
// letters and digits (a non-ASCII letter counts as one, punctuation and
// symbols above ASCII part words); the candidates of a page are its words of
// 4 to 32 ASCII letters, and the three that occur in the fewest pages'
// texts (letter case ignored) are taken, the first to occur first among
// words as rare. Each is queried with contains on each
// path; a word counts as found when its page is among the hits.
// Prints, for each path, the pages refused (with their messages) and the
// words found, the misses by their likely cause (a character of UTF-8
// beside the word, which a server of one byte per character reads as a
// letter; a word that w3m cut out of a longer one; other), then every miss
// with its page, its cause, the text w3m gives around the word and the
// bytes of the page around it. Target: no page refused and at least 99 % of
// the words found through the HTML filter, UTF-8 misses aside.
//   kes_bench_pages [veksrv path]
// Needs the PG environment of a cluster with db/install run, w3m, and an
// administrator (KES_ADMIN_USER, postgres by default) who may create a role.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "tests/fixtures/pipe/httpsrv.h"
#include "tests/fixtures/server/sharedrole.h"

namespace {

using benchdb::die;
using benchdb::Pq;

constexpr int kPol = 990400;  // html, url and chain: kPol, kPol + 1, kPol + 2
constexpr const char *kDoc = "/usr/share/doc";

using benchdb::endsrv;
using benchdb::srvpid;

struct Page {
  std::string rel;   // path below kDoc
  std::string html;  // its bytes
  std::string text;  // w3m's rendering
  std::vector<std::string> words;
};

// The pages, in path order.
std::vector<Page> pages() {
  std::vector<Page> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(kDoc, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".html" && ext != ".htm") continue;
    auto size = it->file_size(ec);
    if (ec || size < 1024 || size > 512 * 1024) continue;
    out.push_back({std::filesystem::relative(it->path(), kDoc).string(), "", "", {}});
  }
  std::sort(out.begin(), out.end(), [](const Page &a, const Page &b) { return a.rel < b.rel; });
  return out;
}

std::string w3m(const std::string &path) {
  std::string cmd = "w3m -dump -T text/html -O UTF-8 -cols 200 '" + path + "' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) die("w3m could not run");
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) die("w3m failed on " + path + " (is it installed?)");
  return out;
}

// Whether a character above ASCII is a letter of a word: punctuation,
// symbols and spaces of the Latin-1 range and of the general punctuation,
// arrows, mathematical, technical, box and shape blocks part words.
bool letter(uint32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
  if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  if (cp == 0xFEFF || (cp >= 0xFF00 && cp <= 0xFF0F) || cp == 0xFFFD) return false;
  return true;
}

// The words of a UTF-8 text in order; a byte that is no valid UTF-8 counts
// as a letter.
std::vector<std::string> words(const std::string &t) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < t.size();) {
    unsigned char b = static_cast<unsigned char>(t[i]);
    uint32_t cp = b;
    size_t n = 1;
    if (b >= 0xC0 && b < 0xF8) {
      n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      cp = b & (0x3F >> (n - 1));
      for (size_t k = 1; k < n; ++k) {
        if (i + k >= t.size() || (static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) {
          n = 1;
          cp = 0x100;  // a stray byte: a letter
          break;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
      }
    } else if (b >= 0x80) {
      cp = 0x100;
    }
    if (letter(cp)) {
      cur.append(t, i, n);
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool candidate(const std::string &w) {
  if (w.size() < 4 || w.size() > 32) return false;
  for (char c : w)
    if (!std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Picks the words of every page: the three rarest in the whole set.
void pick(std::vector<Page> &ps) {
  std::map<std::string, int> df;
  std::vector<std::vector<std::string>> all(ps.size());
  for (size_t i = 0; i < ps.size(); ++i) {
    std::set<std::string> seen;
    for (const std::string &w : words(ps[i].text)) {
      std::string u = upper(w);
      if (seen.insert(u).second) {
        df[u]++;
        all[i].push_back(w);
      }
    }
  }
  for (size_t i = 0; i < ps.size(); ++i) {
    // The rarest first, and among words as rare the one that comes first.
    std::vector<std::pair<int, size_t>> c;
    for (size_t k = 0; k < all[i].size(); ++k)
      if (candidate(all[i][k])) c.push_back({df[upper(all[i][k])], k});
    std::sort(c.begin(), c.end());
    for (size_t k = 0; k < c.size() && k < 3; ++k) ps[i].words.push_back(all[i][c[k].second]);
  }
}

// A line of text around the first place where w stands, case ignored, with
// line ends shown as blanks and bytes outside printable ASCII in hex.
std::string around(const std::string &s, const std::string &w) {
  std::string us = upper(s), uw = upper(w);
  size_t at = us.find(uw);
  if (at == std::string::npos) return "(not there)";
  size_t from = at > 60 ? at - 60 : 0;
  size_t to = std::min(s.size(), at + w.size() + 60);
  std::string out;
  for (size_t i = from; i < to; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether the byte at i of s belongs to a well-formed UTF-8 sequence of two
// bytes or more.
bool inutf8(const std::string &s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (i >= s.size() || b(i) < 0x80) return false;
  size_t start = i;
  while (start > 0 && i - start < 3 && (b(start) & 0xC0) == 0x80) --start;
  unsigned char lead = b(start);
  size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || start + n > s.size() || i >= start + n) return false;
  for (size_t k = 1; k < n; ++k)
    if ((b(start + k) & 0xC0) != 0x80) return false;
  return true;
}

// Why a word may miss its page, read from the page's bytes: "utf-8" when
// each place that holds it has a character of UTF-8 beside it (a server of
// one byte per character reads its bytes as letters), "w3m" when a letter
// of another kind stands beside it everywhere (the word w3m gave is part
// of a longer one), "other" when some place holds it alone.
std::string cause(const std::string &page, const std::string &w) {
  std::string up = upper(page), uw = upper(w);
  auto word = [&](size_t k) {
    unsigned char c = static_cast<unsigned char>(page[k]);
    return std::isalnum(c) || c >= 0x80;
  };
  bool utf8 = false, any = false;
  for (size_t at = up.find(uw); at != std::string::npos; at = up.find(uw, at + 1)) {
    any = true;
    size_t end = at + uw.size();
    bool l = at > 0 && word(at - 1), r = end < page.size() && word(end);
    if (!l && !r) return "other";
    if ((l && inutf8(page, at - 1)) || (r && inutf8(page, end))) utf8 = true;
  }
  return !any ? "w3m" : utf8 ? "utf-8" : "w3m";
}

struct Path {
  const char *name;
  int pol;
  std::map<std::string, std::string> refused;  // key: messages
  int found = 0, asked = 0;
  std::vector<std::pair<size_t, std::string>> misses;  // page, word
};

}  // namespace

int main(int argc, char **argv) {
  const std::string prog = argc > 1 ? argv[1] : KES_VEKSRV;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("PGDATABASE")) die("no PG environment: start the private cluster first");
  setenv("KESTRIN_HOME", KES_SOURCE_DIR, 0);

  std::vector<Page> ps = pages();
  if (ps.empty()) die(std::string("no HTML pages under ") + kDoc);
  size_t bytes = 0;
  for (Page &p : ps) {
    p.html = benchdb::slurp(std::string(kDoc) + "/" + p.rel);
    p.text = w3m(std::string(kDoc) + "/" + p.rel);
    bytes += p.html.size();
  }
  pick(ps);
  size_t nwords = 0;
  for (const Page &p : ps) nwords += p.words.size();
  std::printf("%zu pages of 1 KB to 512 KB under %s (%.1f MB); %zu rare words from w3m's text\n", ps.size(),
              kDoc, bytes / 1048576.0, nwords);

  httpsrv::server web("127.0.0.1", 3600);
  for (size_t i = 0; i < ps.size(); ++i)
    web.script("/p" + std::to_string(i + 1) + ".html", httpsrv::reply(200, ps[i].html));

  Pq pq;
  pq.one("SET client_min_messages = warning");
  {
    // The policies' owner reads files of this machine, which an
    // administrator grants.
    const char *admin = std::getenv("KES_ADMIN_USER");
    std::string conninfo = std::string("user=") + (admin && *admin ? admin : "postgres");
    PGconn *a = PQconnectdb(conninfo.c_str());
    if (PQstatus(a) != CONNECTION_OK) die(std::string("administrator: ") + PQerrorMessage(a));
    // The servers read a policy's table as its owner, who must be enabled.
    for (const char *group : {"kestrin_files", "kestrin_user"}) {
      const std::string sql = sharedrole::sql("kes_pagebench", group);
      PGresult *r = PQexec(a, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK) die(sql + ": " + PQerrorMessage(a));
      PQclear(r);
    }
    PQfinish(a);
  }
  pq.one("DROP SCHEMA IF EXISTS kes_pagebench CASCADE");
  for (const char *sql : {"DELETE FROM dr$text_index_log WHERE txil_pol_id BETWEEN $1::integer AND $1::integer + 2",
                          "DELETE FROM dr$policy_preference WHERE ppr_pol_id BETWEEN $1::integer AND $1::integer + 2",
                          "DELETE FROM dr$preference_attribute WHERE pat_pre_id / 10 BETWEEN $1::integer AND $1::integer + 2",
                          "DELETE FROM dr$preference WHERE pre_id / 10 BETWEEN $1::integer AND $1::integer + 2",
                          "DELETE FROM dr$policy WHERE pol_id BETWEEN $1::integer AND $1::integer + 2"})
    pq.one(sql, {std::to_string(kPol)});
  pq.one("DELETE FROM svcq.request WHERE svctype = 'INDEX_SVC'");
  pq.one("CREATE SCHEMA kes_pagebench");
  pq.one("CREATE TABLE kes_pagebench.pages (id integer PRIMARY KEY, name varchar(1000), url varchar(200))");
  // The servers read the policies' table as its owner.
  pq.one("GRANT USAGE ON SCHEMA kes_pagebench TO kes_pagebench");
  pq.one("GRANT SELECT ON kes_pagebench.pages TO kes_pagebench");
  for (size_t i = 0; i < ps.size(); ++i)
    pq.one("INSERT INTO kes_pagebench.pages VALUES ($1::integer, $2, $3)",
           {std::to_string(i + 1), ps[i].rel, web.base() + "/p" + std::to_string(i + 1) + ".html"});

  std::vector<Path> paths = {{"html", kPol, {}, 0, 0, {}}, {"url", kPol + 1, {}, 0, 0, {}}, {"chain", kPol + 2, {}, 0, 0, {}}};
  for (const Path &p : paths) {
    const std::string id = std::to_string(p.pol), ds = std::to_string(p.pol * 10 + 1),
                      fil = std::to_string(p.pol * 10 + 3);
    bool url = std::string(p.name) == "url", chain = std::string(p.name) == "chain";
    pq.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
           " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'PAGEBENCH' || $1,"
           " 'KES_PAGEBENCH', 'PAGES', $2, 1, 'ID', 2)",
           {id, url ? "URL" : "NAME"});
    pq.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
           " ($1::integer, 'PAGEBENCH_DS' || $1, 1, $3::integer), ($2::integer, 'PAGEBENCH_F' || $2, 3, $4::integer)",
           {ds, fil, url ? "4" : "3", chain ? "2" : "3"});
    if (url)
      pq.one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'MAXTHREADS', '8', 1)", {ds});
    else
      pq.one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'PATH', $2, 1)", {ds, kDoc});
    if (chain)
      pq.one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'DOCUMENT_FORMAT', '997', 1)", {fil});
    pq.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 1, $2::integer), ($1::integer, 3, $3::integer)",
           {id, ds, fil});
  }

  char tmpl[] = "/tmp/kes-pagebench-XXXXXX";
  if (!mkdtemp(tmpl)) die("no scratch folder");
  const std::string dir = tmpl, log = dir + "/veksrv.log";
  if (!srvacct::give(dir)) die("could not hand " + dir + " to the servers' account");
  srvpid = benchdb::startsrv(prog, "DQM", log);
  std::atexit(endsrv);

  for (Path &p : paths) {
    const std::string id = std::to_string(p.pol);
    if (benchdb::submit(pq, 10, {id, "1", "1", "C"}).code != 101) die("begin failed; see " + log);
    if (benchdb::submit(pq, 11, {id, "1", "1", "1", "C"}).code != 101) die("populate failed; see " + log);
    if (benchdb::submit(pq, 29, {id, "1", "C"}).code != 101) die("end failed; see " + log);
    PGresult *r = pq.run("SELECT coalesce(par[2], ''), coalesce(errors, '') FROM svcq.request"
                         " WHERE svctype = 'INDEX_SVC' AND par[1] = $1",
                         {id});
    for (int i = 0; i < PQntuples(r); ++i) p.refused[PQgetvalue(r, i, 0)] = PQgetvalue(r, i, 1);
    PQclear(r);
  }

  benchdb::Reply tab = benchdb::submit(pq, 46, {"0", "RESULT", "1"});
  const std::string res = benchdb::fourth(tab);
  if (tab.code != 101 || res.empty()) die("no result table: " + tab.args);
  for (Path &p : paths) {
    const std::string id = std::to_string(p.pol);
    for (size_t i = 0; i < ps.size(); ++i) {
      for (const std::string &w : ps[i].words) {
        pq.one("DELETE FROM " + res);
        benchdb::Reply r = benchdb::submit(pq, 15, {id, "{" + w + "}", res, "0", "0", "0", "0", "0", "", "NULL"});
        if (r.code != 101) std::printf("query %s on %s: %s\n", w.c_str(), p.name, r.args.c_str());
        ++p.asked;
        if (pq.one("SELECT count(*) FROM " + res + " WHERE textkey = $1", {std::to_string(i + 1)}) == "1")
          ++p.found;
        else
          p.misses.push_back({i, w});
      }
    }
  }
  benchdb::submit(pq, 21, {});
  waitpid(srvpid, nullptr, 0);
  srvpid = 0;

  for (const Path &p : paths) {
    std::printf("%-6s %zu of %zu pages refused; %d of %d words find their page (%.1f %%)\n", p.name,
                p.refused.size(), ps.size(), p.found, p.asked, p.asked ? 100.0 * p.found / p.asked : 0);
    for (const auto &[key, why] : p.refused) {
      size_t k = static_cast<size_t>(std::atoi(key.c_str()));
      std::string first = why.substr(0, why.find('\n'));
      std::printf("  refused %s: %s\n", k >= 1 && k <= ps.size() ? ps[k - 1].rel.c_str() : key.c_str(),
                  first.c_str());
    }
  }
  // The misses of each path by their cause, and the share found among the
  // words that a character of UTF-8 beside them does not hide.
  for (const Path &p : paths) {
    std::map<std::string, int> by;
    for (const auto &m : p.misses) by[cause(ps[m.first].html, m.second)]++;
    int utf8 = by["utf-8"];
    std::printf("%-6s misses: %d beside UTF-8 characters, %d that w3m reads as part of longer words, %d other;"
                " %d of %d words without UTF-8 beside them found (%.1f %%)\n",
                p.name, utf8, by["w3m"], by["other"], p.found, p.asked - utf8,
                p.asked > utf8 ? 100.0 * p.found / (p.asked - utf8) : 0);
  }
  // Every miss once, with the paths that miss it.
  std::map<std::pair<size_t, std::string>, std::string> missed;
  for (const Path &p : paths)
    for (const auto &m : p.misses) missed[m] += std::string(missed[m].empty() ? "" : ",") + p.name;
  std::printf("%zu words missed by some path:\n", missed.size());
  for (const auto &[m, by] : missed) {
    const Page &pg = ps[m.first];
    std::printf("- %s  %s  [%s] %s\n    w3m:  %s\n    page: %s\n", m.second.c_str(), pg.rel.c_str(), by.c_str(),
                cause(pg.html, m.second).c_str(), around(pg.text, m.second).c_str(),
                around(pg.html, m.second).c_str());
  }
  for (const Path &p : paths)
    std::printf("figure\tpages_%s_found_pct\t%.1f\t-\t%s\n", p.name, p.asked ? 100.0 * p.found / p.asked : 0,
                std::string(p.name) == "html" ? ">=99" : "-");
  for (const Path &p : paths)
    std::printf("figure\tpages_%s_refused\t%zu\t-\t0\n", p.name, p.refused.size());
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
