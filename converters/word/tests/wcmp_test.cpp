// Our words against an independent reader's: every Word 2 and Word 6
// document of the real-document folder and of the generated fixtures is
// read by antiword (catdoc where antiword refuses it or cuts the words of
// its table cells) and by the three ways this system reads it: the
// converter's text, the full reader's (with zones) and the filter
// framework's. Each way must find at least 99 % of
// the independent reader's words, counted with their repeats, but where a
// row of the table below names why it cannot. Skipped where antiword is
// not installed; tools/wordcmp.py prints the same comparison as a table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a command, "" when it fails.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return pclose(p) == 0 ? out : std::string();
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The words of a text, lower-cased, with their counts: runs of ASCII
// letters and digits (any other byte parts them, whatever its code page).
std::map<std::string, int> words(const std::string& t) {
  std::map<std::string, int> m;
  std::string w;
  for (char ch : t + ' ') {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 128 && std::isalnum(c)) {
      w += static_cast<char>(std::tolower(c));
    } else if (!w.empty()) {
      m[w]++;
      w.clear();
    }
  }
  return m;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Documents whose tables antiword lays out in columns narrower than their
// words, cutting the words and numbers of a cell over several lines:
// catdoc, which writes a cell's text whole, reads them.
const char* const kcatdoc[] = {"word95err.doc"};

// The independent reader's words; empty when none accepts the document.
std::map<std::string, int> independent(const fs::path& doc) {
  bool cells = std::find(std::begin(kcatdoc), std::end(kcatdoc), doc.filename().string()) != std::end(kcatdoc);
  std::string t = cells ? "" : capture("antiword -m UTF-8.txt " + quoted(doc) + " 2>/dev/null");
  if (t.find_first_not_of(" \r\n\t") == std::string::npos && installed("catdoc"))
    t = capture("catdoc -d utf-8 " + quoted(doc) + " 2>/dev/null");
  return words(t);
}

// Our words by one way; ok false when the run fails.
std::map<std::string, int> ours(const std::string& way, const fs::path& doc, const fs::path& tmp, bool* ok) {
  fs::create_directories(tmp / way);
  fs::path out = tmp / way / "out.txt";
  fs::remove(out);
  std::string cmd = way == "flt"    ? std::string(KESFLT) + " " + quoted(doc) + " " + quoted(out)
                    : way == "zone" ? std::string(KESCVT) + " -z " + quoted(tmp / "zones") + " " + quoted(doc) + " " + quoted(out)
                                    : std::string(KESCVT) + " " + quoted(doc) + " " + quoted(out);
  *ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0 && fs::exists(out);
  return *ok ? words(slurp(out)) : std::map<std::string, int>{};
}

// The rows below 99 % and why: what the readers are meant to do, or what
// a generated fixture lacks that a saved file has.
struct named {
  const char* doc;
  const char* way;
  const char* why;
};
const named kknown[] = {
    {"word2-fields.doc", "zone", "DATE, TIME, PAGE and NUMPAGES give the date and page records the readers "
                                 "write in place of the stored results"},
    {"word2-fields.doc", "flt", "the same fields' results are records the plain text drops"},
    {"word2-stories.doc", "cvt", "the note number the independent reader makes up"},
    {"word2-stories.doc", "zone", "the same"},
    {"word2-stories.doc", "flt", "the same"},
};

const named* knownrow(const std::string& doc, const std::string& way) {
  for (const named& k : kknown)
    if (doc == k.doc && way == k.way) return &k;
  return nullptr;
}

// The real documents' folder beside the project (or beside the folder of
// worktrees it may sit in); empty when there is none.
fs::path realdir() {
  for (const char* up : {"/../shared/data/real", "/../../shared/data/real"}) {
    fs::path p = std::string(KES_SOURCE_DIR) + up;
    if (fs::is_directory(p)) return p;
  }
  return {};
}

TEST(WordWords, IndependentReaderWordsAreOurs) {
  if (!installed("antiword")) GTEST_SKIP() << "antiword is not installed (scripts/packages.txt lists it)";
  char tmpl[] = "/tmp/kes-wcmp.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path tmp = tmpl, gen = tmp / "gen";
  fs::create_directory(gen);
  ASSERT_EQ(std::system((std::string(KES_WORDGEN) + " " + quoted(gen) + " >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((std::string(KES_WORD6GEN) + " " + quoted(gen) + " >/dev/null").c_str()), 0);
  std::vector<fs::path> docs;
  fs::path real = realdir();
  if (real.empty()) std::printf("no real documents beside the project: the fixtures alone are compared\n");
  for (const fs::path& dir : {real, gen}) {
    if (dir.empty()) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      bool word26 = n.rfind("word", 0) == 0 || n.rfind("Word6", 0) == 0 || n.rfind("Bug", 0) == 0;
      if (e.path().extension() == ".doc" && word26) docs.push_back(e.path());
    }
  }
  std::sort(docs.begin(), docs.end());
  // The small samples hold the large ones' text (and antiword refuses them).
  std::vector<fs::path> todo;
  for (const fs::path& doc : docs) {
    std::string name = doc.filename().string(), big = name;
    if (size_t at = big.find("-mini"); at != std::string::npos) big.replace(at, 5, "-big");
    if (big == name || !fs::exists(doc.parent_path() / big)) todo.push_back(doc);
  }
  // Every document in a task of its own, its ways one after the other in
  // a folder of its own; a named row is not run at all.
  struct row {
    std::string way, missing, why;
    int total = 0;
    double pct = 0;
    bool ok = false;
  };
  std::vector<std::future<std::vector<row>>> tasks;
  for (size_t i = 0; i < todo.size(); i++)
    tasks.push_back(std::async(std::launch::async, [&, i] {
      std::vector<row> rows;
      std::string name = todo[i].filename().string();
      std::map<std::string, int> want = independent(todo[i]);
      int total = 0;
      for (auto& [w, n] : want) total += n;
      if (total == 0) return rows;  // no independent reader accepts it
      for (const char* way : {"cvt", "zone", "flt"}) {
        row r{way, "", "", total};
        if (const named* k = knownrow(name, way)) {
          r.why = k->why;
          rows.push_back(r);
          continue;
        }
        std::map<std::string, int> got = ours(way, todo[i], tmp / std::to_string(i), &r.ok);
        int lost = 0;
        for (auto& [w, n] : want) {
          int have = got.count(w) ? got[w] : 0;
          if (have >= n) continue;
          lost += n - have;
          if (r.missing.size() < 200) r.missing += " " + w;
        }
        r.pct = 100.0 * (total - lost) / total;
        rows.push_back(r);
      }
      return rows;
    }));
  int compared = 0;
  for (size_t i = 0; i < todo.size(); i++) {
    std::string name = todo[i].filename().string();
    for (const row& r : tasks[i].get()) {
      if (!r.why.empty()) {
        std::printf("%-24s %-4s named: %s\n", name.c_str(), r.way.c_str(), r.why.c_str());
        continue;
      }
      std::printf("%-24s %-4s %5d words %6.1f%%%s\n", name.c_str(), r.way.c_str(), r.total, r.ok ? r.pct : 0.0,
                  r.ok ? "" : " FAILED");
      EXPECT_TRUE(r.ok) << name << " " << r.way;
      EXPECT_GE(r.pct, 99.0) << name << " " << r.way << ", missing:" << r.missing;
      compared++;
    }
  }
  EXPECT_GT(compared, 0);
  fs::remove_all(tmp);
}

}  // namespace
