// Speed of the Word reader: generated Word 6 and Word 2 documents (a few MB
// each, and many small ones) pulled as plain text through the host
// interface in 2000-byte chunks, the Word 6 text in bold and plain runs
// under a style sheet and a section; every other document is fast-saved,
// its text in pieces stored out of order. Beside it, in the same run,
// antiword on the same files (when it is installed; it refuses fast-saved
// Word 2 files). Target: at least half antiword's rate. A third set of
// documents for each front end carries the other stories: a header and a
// footer, a footnote every few paragraphs, and in the Word 6 ones fields
// and numbered paragraphs as well (Word 2 documents carry no list
// numbering, and the Word 2 generator lays no character runs beside its
// stories); every other Word 2 one is fast-saved.
//   kes_bench_ww            KES_BENCH_WW_KEEP=dir keeps the documents there
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/cvhost.h"
#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "filters/framework/runtime/cv.h"
#include "filters/readers/rdr.h"
#include "filters/word/ww.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
double mb(double bytes) { return bytes / (1 << 20); }

// Paragraphs of words from a fixed seed, about size bytes.
std::string paragraphs(wgen::kind k, size_t size, unsigned seed) {
  static const char* const w[] = {"alpha", "brown", "quick", "lazy", "document", "reader",
                                  "text",  "word",  "index", "query", "server", "table"};
  char mark = k == wgen::word2 ? '\n' : '\r';
  std::string s;
  while (s.size() < size) {
    for (int i = 0; i < 12; i++) {
      seed = seed * 1103515245u + 12345u;
      s += w[(seed >> 16) % 12];
      s += i == 11 ? mark : ' ';
    }
  }
  return s;
}

struct doc {
  std::string name, bytes;
};

// Pulls every document; the bytes of text it gave.
size_t pullall(const std::vector<doc>& docs) {
  size_t out = 0;
  char buf[2000];
  for (const doc& d : docs) {
    cvbench::host h{&d.bytes};
    convstate* st = convopen(&h, &cvbench::kcb);
    for (int n = 0;;) {
      if (convgettext(st, buf, sizeof buf, &n) == -1 || n <= 0) break;
      out += static_cast<size_t>(n);
    }
    convclose(st);
  }
  return out;
}

void report(const char* what, const std::vector<doc>& docs, const std::string& dir) {
  size_t in = 0;
  for (const doc& d : docs) in += d.bytes.size();
  auto a = Clock::now();
  size_t out = pullall(docs);
  auto b = Clock::now();
  std::printf("%-28s %4zu docs %8.2f MB  reader %8.2f MB/s (%zu bytes of text)\n", what, docs.size(), mb(in),
              mb(in) / secs(a, b), out);
  if (std::system("command -v antiword >/dev/null 2>&1") != 0) return;
  a = Clock::now();
  for (const doc& d : docs) {
    std::string cmd = "antiword '" + dir + "/" + d.name + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == -1) return;
  }
  b = Clock::now();
  std::printf("%-28s %4zu docs %8.2f MB  antiword %6.2f MB/s\n", what, docs.size(), mb(in), mb(in) / secs(a, b));
}

// The text cut into pieces of about n bytes each.
std::vector<std::string> cut(const std::string& text, size_t n) {
  std::vector<std::string> p;
  for (size_t at = 0; at < text.size(); at += n) p.push_back(text.substr(at, n));
  return p;
}

doc make(wgen::kind k, size_t size, unsigned seed, const std::string& dir, const std::string& name) {
  wgen::spec s;
  s.k = k;
  std::string text = paragraphs(k, size, seed);
  s.complex = seed % 2 == 1;
  s.pieces = s.complex ? cut(text, text.size() / 8 + 1) : std::vector<std::string>{text};
  s.padto = k == wgen::word6 ? 5000 : 0;
  wgen::bytes b;
  if (k == wgen::word6) {
    // Word 6 text in character runs, every other one bold, so that each
    // run switch goes through the properties and their output.
    wgen::w6spec w;
    w.text = s;
    int32_t len = static_cast<int32_t>(text.size());
    w.seds = {{0, std::string("\x8e\x02", 2)}};
    // The generator lists runs in text order, which for pieces stored out of
    // order is not the order of their file offsets that saved files keep:
    // fast-saved documents carry their text in the style's properties.
    for (int32_t cp = 0; cp < len && !s.complex; cp += 300)
      w.chps.push_back({cp, cp / 300 % 2 ? std::string("\x55\x01") : ""});
    b = wgen::word6doc(w);
  } else {
    b = wgen::make(s);
  }
  doc d{name, std::string(b.begin(), b.end())};
  fixgen::save(dir + "/" + name, d.bytes);
  return d;
}

// A Word 6 document of n footnotes, each referenced after a word of the
// main text, with a header and footer.
doc withnotes(int n) {
  std::string main, notes;
  wgen::w6spec w;
  for (int i = 0; i < n; i++) {
    w.fndref.push_back(static_cast<int32_t>(main.size() + 4));
    w.fndtxt.push_back(static_cast<int32_t>(notes.size()));
    main += "word\x02 ";
    notes += "\x02 note text " + std::to_string(i) + "\r";
  }
  main += "end\r";
  w.fndref.push_back(static_cast<int32_t>(main.size()));
  w.fndtxt.push_back(static_cast<int32_t>(notes.size()));
  std::string hf = "Header\rFooter\r";
  w.text = {wgen::word6, {main + notes + hf}, false, 5000};
  w.ccpftn = static_cast<int32_t>(notes.size());
  w.ccphdd = static_cast<int32_t>(hf.size());
  w.hdd = {0, 7, 14, 14};
  w.seds = {{0, std::string("\x99\x0a", 2)}};
  wgen::bytes st = wgen::word6stream(w);
  wgen::put(st, 60, hf.size(), 4, false);  // the header text's length
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(st.begin(), st.end())}});
  wgen::bytes b(f.begin(), f.end());
  return {"notes" + std::to_string(n) + ".doc", std::string(b.begin(), b.end())};
}

// Words of a paragraph of the stories corpus from a fixed seed.
std::string sentence(unsigned* seed, int n) {
  static const char* const w[] = {"alpha", "brown", "quick", "lazy", "document", "reader",
                                  "text",  "word",  "index", "query", "server", "table"};
  std::string s;
  for (int i = 0; i < n; i++) {
    *seed = *seed * 1103515245u + 12345u;
    if (i) s += ' ';
    s += w[(*seed >> 16) % 12];
  }
  return s;
}

// A Word 6 document of about size bytes with a header and a footer, a
// footnote every 20 paragraphs, a field every 7 (an unknown keyword, whose
// result is text, or a page number) and numbered paragraphs in lists of 4.
doc w6stories(size_t size, unsigned seed, const std::string& dir, const std::string& name) {
  auto b1 = [](int v) { return std::string(1, static_cast<char>(v)); };
  auto w16 = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
  // A paragraph list descriptor: arabic numbers from 1 followed by ".".
  std::string anld = b1(0) + b1(0) + b1(1) + b1(0) + b1(0) + b1(0) + w16(0xFFFF) + w16(0) + w16(1) + w16(0) + w16(0);
  anld += std::string(20 - anld.size(), '\0');
  anld += std::string(".") + std::string(31, '\0');
  std::string num = b1(13) + b1(10) + b1(12) + b1(52) + anld;
  wgen::w6spec w;
  std::string main, notes;
  for (int para = 0; main.size() < size; para++) {
    w.paps.push_back({static_cast<int32_t>(main.size()), para % 10 < 4 ? num : ""});
    std::string s = sentence(&seed, 12);
    if (para % 7 == 3) {
      // Field marks carry the special flag, the text between them not.
      std::string f = para % 14 == 3 ? "\x13 PAGE \x15" : "\x13" "FOO x\x14" "result words\x15";
      size_t word = s.find(' ') + 1;  // before the second word
      size_t at = main.size() + word;
      s.insert(word, f + " ");
      for (size_t i = 0; i < f.size(); i++) {
        bool mark = f[i] == 19 || f[i] == 20 || f[i] == 21;
        if (mark || i == 0 || f[i - 1] == 19 || f[i - 1] == 20 || f[i - 1] == 21)
          w.chps.push_back({static_cast<int32_t>(at + i), mark ? std::string("\x75\x01", 2) : ""});
      }
      w.chps.push_back({static_cast<int32_t>(at + f.size()), ""});
    }
    if (para % 20 == 5) {
      w.fndref.push_back(static_cast<int32_t>(main.size() + s.size()));
      w.fndtxt.push_back(static_cast<int32_t>(notes.size()));
      s += "\x02";
      notes += "\x02 note " + sentence(&seed, 6) + "\r";
    }
    main += s + "\r";
  }
  w.fndref.push_back(static_cast<int32_t>(main.size()));
  w.fndtxt.push_back(static_cast<int32_t>(notes.size()));
  if (w.chps.empty() || w.chps.front().cp != 0) w.chps.insert(w.chps.begin(), {0, ""});
  std::string hf = "Header words\rFooter words\r";
  w.text = {wgen::word6, {main + notes + hf}, false, 5000};
  w.ccpftn = static_cast<int32_t>(notes.size());
  w.ccphdd = static_cast<int32_t>(hf.size());
  w.hdd = {0, 13, 26, 26};
  w.seds = {{0, std::string("\x99\x0a", 2)}};
  w.runsperpage = 6;  // a page holds six numbered paragraphs
  wgen::bytes st = wgen::word6stream(w);
  wgen::put(st, 60, hf.size(), 4, false);  // the header text's length
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(st.begin(), st.end())}});
  doc d{name, std::string(f.begin(), f.end())};
  fixgen::save(dir + "/" + name, d.bytes);
  return d;
}

// A Word 2 document of about size bytes with a header, a footer and a
// footnote every 20 paragraphs; fast-saved when complex.
doc w2stories(size_t size, unsigned seed, bool complex, const std::string& dir, const std::string& name) {
  wgen::storyspec s;
  s.k = wgen::word2;
  for (int para = 0; s.main.size() < size; para++) {
    s.main += sentence(&seed, 12);
    if (para % 20 == 5) {
      s.notes.push_back({static_cast<int64_t>(s.main.size()), "\x02 note " + sentence(&seed, 6) + "\n"});
      s.main += "\x02";
    }
    s.main += "\n";
  }
  s.hf = {"Header words\n", "Footer words\n", ""};
  s.sections = {{0, "\x80\x0a"}};
  s.complex = complex;
  wgen::bytes b = wgen::makestories(s);
  doc d{name, std::string(b.begin(), b.end())};
  fixgen::save(dir + "/" + name, d.bytes);
  return d;
}

// The time per note must not grow with the number of notes.
void pernote() {
  for (int n : {500, 5000}) {
    std::vector<doc> one{withnotes(n)};
    auto a = Clock::now();
    size_t out = pullall(one);
    auto b = Clock::now();
    std::printf("Word 6, %5d footnotes        %8.2f us per note (%zu bytes of text)\n", n, 1e6 * secs(a, b) / n, out);
  }
}

}  // namespace

int main() {
  rdrregister();  // plain Word 2 files go to the format-44 entry
  const char* keep = std::getenv("KES_BENCH_WW_KEEP");
  std::string dir = keep ? keep : (std::filesystem::temp_directory_path() / "kes_bench_ww").string();
  std::filesystem::create_directories(dir);
  for (wgen::kind k : {wgen::word6, wgen::word2}) {
    const char* name = k == wgen::word6 ? "Word 6" : "Word 2";
    std::vector<doc> big, small;
    for (int i = 0; i < 3; i++) big.push_back(make(k, 3u << 20, i + 1, dir, std::string(name).substr(5) + "big" + std::to_string(i) + ".doc"));
    for (int i = 0; i < 200; i++)
      small.push_back(make(k, 2000, 100 + i, dir, std::string(name).substr(5) + "small" + std::to_string(i) + ".doc"));
    report((std::string(name) + ", large").c_str(), big, dir);
    report((std::string(name) + ", small").c_str(), small, dir);
    std::vector<doc> rich;
    for (int i = 0; i < 3; i++) {
      std::string file = std::string(name).substr(5) + "stories" + std::to_string(i) + ".doc";
      rich.push_back(k == wgen::word6 ? w6stories(1u << 20, 300 + i, dir, file)
                                      : w2stories(1u << 20, 300 + i, i % 2 == 1, dir, file));
    }
    report((std::string(name) + ", stories").c_str(), rich, dir);
  }
  if (!keep) std::filesystem::remove_all(dir);
  pernote();
  return 0;
}
