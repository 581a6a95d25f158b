// Speed of the Word reader: generated Word 6 and Word 2 documents (a few MB
// each, and many small ones) pulled as plain text through the host
// interface in 2000-byte chunks. Every one has a style sheet, a section and
// a table of two rows of two cells after every 40th paragraph; the Word 6
// text is in bold and plain runs; every other document is fast-saved, its
// text in pieces stored out of order. Beside it, in the same run,
// antiword on the same files (when it is installed; it refuses fast-saved
// Word 2 files, whose bytes its rate then leaves out). Target: at least
// half antiword's rate. A third set of
// documents for each front end carries the other stories: a header and a
// footer, a footnote every few paragraphs and fields, and in the Word 6
// ones numbered paragraphs as well (the reader numbers lists only in Word 6
// documents); every other Word 2 one is fast-saved, its field marks' runs
// laid where the pieces store them. Figures: each set's rate beside
// antiword's, and the time per note of 5,000 footnotes over that of 500.
//   kes_bench_ww            KES_BENCH_WW_KEEP=dir keeps the documents there,
//                           KES_BENCH_WW_TABLES=0 leaves the tables out
#include <algorithm>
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

bool tables = true;  // a table after every 40th paragraph

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
double mb(double bytes) { return bytes / (1 << 20); }

// A run of properties from a position on: a character position, or once
// laid out, an offset into the stored text.
struct prun {
  int64_t at;
  std::string props;
};

// Paragraphs of words from a fixed seed, about size bytes, with a table of
// two rows of two cells after every 40th paragraph; the paragraph runs of
// the tables' cells and row ends, the text between them one run.
std::string paragraphs(wgen::kind k, size_t size, unsigned seed, std::vector<prun>* paps) {
  static const char* const w[] = {"alpha", "brown", "quick", "lazy", "document", "reader",
                                  "text",  "word",  "index", "query", "server", "table"};
  auto w16 = [k](int v) { return wgen::val(k, static_cast<uint64_t>(v & 0xFFFF), 2); };
  std::string intab("\x18\x01", 2), rowend("\x18\x01\x19\x01", 4);
  if (k == wgen::word2) {
    // Level 2 defines its rows with current-form borders.
    std::string body = std::string(1, 2) + w16(0) + w16(1440) + w16(2880) + std::string(20, '\0');
    rowend += std::string(1, static_cast<char>(154)) + w16(static_cast<int>(body.size())) + body;
  }
  // Word 2 ends its paragraphs with a carriage return and a line feed.
  std::string mark = k == wgen::word2 ? "\r\n" : "\r";
  std::string s;
  paps->assign(1, {0, ""});
  for (int para = 0; s.size() < size; para++) {
    for (int i = 0; i < 12; i++) {
      seed = seed * 1103515245u + 12345u;
      s += w[(seed >> 16) % 12];
      s += i == 11 ? mark : " ";
    }
    if (para % 40 != 0 || !tables) continue;
    for (int row = 0; row < 2; row++) {
      for (const char* cell : {"cellone words\x07", "celltwo words\x07", "\x07"}) {
        paps->push_back({static_cast<int64_t>(s.size()), cell[1] ? intab : rowend});
        s += cell;
      }
    }
    paps->push_back({static_cast<int64_t>(s.size()), ""});
  }
  return s;
}

// Runs over a text of pieces (their sizes in text order) placed where the
// text is stored: fast-saved, the pieces lie last one first, so each run is
// cut at the pieces' starts and the runs are listed in stored order, as
// property pages keep them.
std::vector<prun> stored(const std::vector<size_t>& sizes, bool complex, const std::vector<prun>& runs) {
  if (!complex) return runs;
  size_t n = sizes.size();
  std::vector<int64_t> cp(n), at(n);
  int64_t off = 0, from = 0;
  for (size_t i = n; i-- > 0;) at[i] = off, off += static_cast<int64_t>(sizes[i]);
  for (size_t i = 0; i < n; i++) cp[i] = from, from += static_cast<int64_t>(sizes[i]);
  std::vector<prun> out;
  size_t r = 0;
  for (size_t i = 0; i < n; i++) {
    while (r + 1 < runs.size() && runs[r + 1].at <= cp[i]) r++;
    out.push_back({at[i], runs[r].props});
    for (size_t j = r + 1; j < runs.size() && runs[j].at < cp[i] + static_cast<int64_t>(sizes[i]); j++)
      out.push_back({at[i] + runs[j].at - cp[i], runs[j].props});
  }
  std::stable_sort(out.begin(), out.end(), [](const prun& a, const prun& b) { return a.at < b.at; });
  return out;
}

// Appends property pages (paragraph pages when pap) of runs in stored
// order over a stored text of len bytes and points the header's bin table
// field at their table: as many runs to a page as fit.
void proppages(wgen::bytes& b, wgen::kind k, bool pap, const std::vector<prun>& runs, int64_t len) {
  size_t fcmin = wgen::layoutof(k).header;
  bool w6 = k == wgen::word6;
  size_t width = pap && w6 ? 7 : 1;
  // An entry with its count byte; none for a run of default properties.
  auto entry = [&](const std::string& p) {
    if (pap && w6) {
      std::string rec = std::string(2, '\0') + p;  // style index 0
      if (rec.size() % 2) rec.push_back('\0');
      return std::string(1, static_cast<char>(rec.size() / 2)) + rec;
    }
    if (p.empty()) return std::string();
    if (!pap) return std::string(1, static_cast<char>(p.size())) + p;
    size_t n = (8 + p.size() + 1) & ~static_cast<size_t>(1);  // style byte, then the modifiers from the 8th
    std::string e(n + 1, '\0');
    e[0] = static_cast<char>(n / 2);
    e.replace(8, p.size(), p);
    return e;
  };
  std::string fcs, pagenos;
  for (size_t i = 0; i < runs.size();) {
    size_t n = 0, used = 4;
    while (i + n < runs.size()) {
      size_t cost = 4 + width + entry(runs[i + n].props).size() + 1;
      if (used + cost > 511) break;
      used += cost, n++;
    }
    wgen::bytes page(512, 0);
    for (size_t j = 0; j <= n; j++)
      wgen::put(page, 4 * j, fcmin + static_cast<uint64_t>(i + j < runs.size() ? runs[i + j].at : len), 4, false);
    size_t at = 4 * (n + 1) + width * n;
    for (size_t j = 0; j < n; j++) {
      std::string e = entry(runs[i + j].props);
      if (e.empty()) continue;
      at = (at + 1) & ~static_cast<size_t>(1);
      page[4 * (n + 1) + width * j] = static_cast<uint8_t>(at / 2);
      for (size_t x = 0; x < e.size(); x++) page[at + x] = static_cast<uint8_t>(e[x]);
      at += e.size();
    }
    page[511] = static_cast<uint8_t>(n);
    size_t pageno = (b.size() + 511) / 512;
    b.resize(pageno * 512, 0);
    b.insert(b.end(), page.begin(), page.end());
    fcs += wgen::val(k, fcmin + static_cast<uint64_t>(runs[i].at), 4);
    pagenos += wgen::val(k, pageno, 2);
    i += n;
  }
  fcs += wgen::val(k, fcmin + static_cast<uint64_t>(len), 4);
  size_t field = w6 ? (pap ? 192 : 184) : (pap ? 166 : 160);
  wgen::attach(b, k, field, fcs + pagenos);
}

// The style sheet of the Word 2 documents: the standard styles and one of
// their own, bold with a left indent.
std::string w2styles() {
  std::string names = std::string("\0\xff\0", 3) + wgen::counted("Mine");
  std::string chps = std::string("\0\0\0", 3) + wgen::counted("\x01");
  std::string paps = std::string("\xff\0\0", 3) + wgen::counted(std::string("\x01\0\0\0\0\0\0\x11\x68\x01", 10));
  return wgen::stylesheet(wgen::word2, 2, names, chps, paps, {{0, 222}, {0, 222}, {0, 222}, {0, 0}});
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

// The plain text of a document.
std::string textof(const doc& d) {
  std::string out;
  char buf[2000];
  cvbench::host h{&d.bytes};
  convstate* st = convopen(&h, &cvbench::kcb);
  for (int n = 0;;) {
    if (convgettext(st, buf, sizeof buf, &n) == -1 || n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  convclose(st);
  return out;
}

// Prints the rates of the reader and of antiword on a set of documents,
// and the figure line (MB/s, ours and antiword's) named figure.
void report(const char* what, const char* figure, const std::vector<doc>& docs, const std::string& dir) {
  size_t in = 0;
  for (const doc& d : docs) in += d.bytes.size();
  auto a = Clock::now();
  size_t out = pullall(docs);
  auto b = Clock::now();
  double ours = mb(in) / secs(a, b);
  std::printf("%-28s %4zu docs %8.2f MB  reader %8.2f MB/s (%zu bytes of text)\n", what, docs.size(), mb(in), ours,
              out);
  if (std::system("command -v antiword >/dev/null 2>&1") != 0) {
    std::printf("figure\t%s\t%.3f\t-\t>=0.5x\n", figure, ours);
    return;
  }
  // antiword's rate counts only the documents it reads: a refused one (a
  // fast-saved Word 2 file) costs it almost nothing and must not add its
  // bytes to its rate.
  size_t read = 0, refused = 0;
  a = Clock::now();
  for (const doc& d : docs) {
    std::string cmd = "antiword '" + dir + "/" + d.name + "' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc == -1) return;
    if (rc == 0) read += d.bytes.size();
    else refused++;
  }
  b = Clock::now();
  double peer = mb(read) / secs(a, b);
  std::printf("%-28s %4zu docs %8.2f MB  antiword %6.2f MB/s (%zu refused)\n", what, docs.size() - refused, mb(read),
              peer, refused);
  std::printf("figure\t%s\t%.3f\t%.3f\t>=0.5x\n", figure, ours, peer);
}

// The text cut into pieces of about n bytes each.
std::vector<std::string> cut(const std::string& text, size_t n) {
  std::vector<std::string> p;
  for (size_t at = 0; at < text.size(); at += n) p.push_back(text.substr(at, n));
  return p;
}

doc make(wgen::kind k, size_t size, unsigned seed, const std::string& dir, const std::string& name) {
  std::vector<prun> paps;
  std::string text = paragraphs(k, size, seed, &paps);
  bool complex = seed % 2 == 1;
  wgen::bytes b;
  std::vector<size_t> sizes;
  if (k == wgen::word6) {
    // Word 6 text in character runs, every other one bold, so that each
    // run switch goes through the properties and their output.
    wgen::w6spec w;
    w.text.k = k;
    w.text.complex = complex;
    w.text.pieces = complex ? cut(text, text.size() / 8 + 1) : std::vector<std::string>{text};
    w.text.padto = 5000;
    for (const std::string& p : w.text.pieces) sizes.push_back(p.size());
    int32_t len = static_cast<int32_t>(text.size());
    w.seds = {{0, std::string("\x8e\x02", 2)}};
    // The generator lists runs in text order, which for pieces stored out of
    // order is not the order of their file offsets that saved files keep:
    // fast-saved documents carry their text in the style's properties.
    for (int32_t cp = 0; cp < len && !complex; cp += 300)
      w.chps.push_back({cp, cp / 300 % 2 ? std::string("\x55\x01") : ""});
    b = wgen::word6stream(w);
    proppages(b, k, true, stored(sizes, complex, paps), len);
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
    b.assign(f.begin(), f.end());
  } else {
    wgen::storyspec s;
    s.k = k;
    s.main = text;
    s.sections = {{0, "\x80\x0a"}};
    s.tables = {{wgen::STSH, w2styles()}};
    s.complex = complex;
    b = wgen::makestories(s);
    sizes = complex ? std::vector<size_t>{text.size() / 2, text.size() - text.size() / 2} : std::vector<size_t>{text.size()};
    proppages(b, k, true, stored(sizes, complex, paps), static_cast<int64_t>(text.size()));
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

// A Word 2 document of about size bytes with a header, a footer, a
// footnote every 20 paragraphs and a field every 7 (an unknown keyword,
// whose result is text, or a page number), its marks special characters;
// fast-saved when complex, the character runs then laid where the pieces
// store their text.
doc w2stories(size_t size, unsigned seed, bool complex, const std::string& dir, const std::string& name) {
  wgen::storyspec s;
  s.k = wgen::word2;
  std::vector<prun> chps{{0, ""}};
  for (int para = 0; s.main.size() < size; para++) {
    std::string t = sentence(&seed, 12);
    if (para % 7 == 3) {
      std::string f = para % 14 == 3 ? "\x13 PAGE \x15" : "\x13" "FOO x\x14" "result words\x15";
      size_t word = t.find(' ') + 1;  // before the second word
      int64_t at = static_cast<int64_t>(s.main.size() + word);
      t.insert(word, f + " ");
      for (size_t i = 0; i < f.size(); i++) {
        bool mark = f[i] == 19 || f[i] == 20 || f[i] == 21;
        if (mark || i == 0 || f[i - 1] == 19 || f[i - 1] == 20 || f[i - 1] == 21)
          chps.push_back({at + static_cast<int64_t>(i), mark ? std::string("\0\x02", 2) : ""});
      }
      chps.push_back({at + static_cast<int64_t>(f.size()), ""});
    }
    s.main += t;
    if (para % 20 == 5) {
      s.notes.push_back({static_cast<int64_t>(s.main.size()), "\x02 note " + sentence(&seed, 6) + "\r\n"});
      s.main += "\x02";
    }
    s.main += "\r\n";
  }
  s.hf = {"Header words\r\n", "Footer words\r\n", ""};
  s.sections = {{0, "\x80\x0a"}};
  s.tables = {{wgen::STSH, w2styles()}};
  s.complex = complex;
  wgen::bytes b = wgen::makestories(s);
  // The pieces as makestories lays them: the main text in two, then the
  // notes' texts and the headers' texts.
  size_t notes = 0, hf = 0;
  for (auto& n : s.notes) notes += n.second.size();
  for (auto& h : s.hf) hf += h.size();
  size_t half = s.main.size() / 2;
  std::vector<size_t> sizes{half, s.main.size() - half, notes, hf};
  proppages(b, wgen::word2, false, stored(sizes, complex, chps), static_cast<int64_t>(s.main.size() + notes + hf));
  doc d{name, std::string(b.begin(), b.end())};
  fixgen::save(dir + "/" + name, d.bytes);
  return d;
}

// The time per note must not grow with the number of notes.
void pernote() {
  double us[2] = {0, 0};
  int i = 0;
  for (int n : {500, 5000}) {
    std::vector<doc> one{withnotes(n)};
    auto a = Clock::now();
    size_t out = pullall(one);
    auto b = Clock::now();
    us[i++] = 1e6 * secs(a, b) / n;
    std::printf("Word 6, %5d footnotes        %8.2f us per note (%zu bytes of text)\n", n, us[i - 1], out);
  }
  std::printf("figure\tww_us_per_note_5000\t%.3f\t-\t-\n", us[1]);
  std::printf("figure\tww_note_time_5000_over_500\t%.3f\t-\t<=1.5\n", us[1] / us[0]);
}

}  // namespace

int main() {
  rdrregister();  // plain Word 2 files go to the format-44 entry
  const char* keep = std::getenv("KES_BENCH_WW_KEEP");
  const char* tab = std::getenv("KES_BENCH_WW_TABLES");
  tables = !tab || std::string(tab) != "0";
  std::string dir = keep ? keep : (std::filesystem::temp_directory_path() / "kes_bench_ww").string();
  std::filesystem::create_directories(dir);
  for (wgen::kind k : {wgen::word6, wgen::word2}) {
    const char* name = k == wgen::word6 ? "Word 6" : "Word 2";
    std::vector<doc> big, small;
    for (int i = 0; i < 3; i++) big.push_back(make(k, 3u << 20, i + 1, dir, std::string(name).substr(5) + "big" + std::to_string(i) + ".doc"));
    for (int i = 0; i < 200; i++)
      small.push_back(make(k, 2000, 100 + i, dir, std::string(name).substr(5) + "small" + std::to_string(i) + ".doc"));
    std::string fig = k == wgen::word6 ? "ww6_" : "ww2_";
    report((std::string(name) + ", large").c_str(), (fig + "large_mb_s").c_str(), big, dir);
    report((std::string(name) + ", small").c_str(), (fig + "small_mb_s").c_str(), small, dir);
    std::vector<doc> rich;
    for (int i = 0; i < 3; i++) {
      std::string file = std::string(name).substr(5) + "stories" + std::to_string(i) + ".doc";
      rich.push_back(k == wgen::word6 ? w6stories(1u << 20, 300 + i, dir, file)
                                      : w2stories(1u << 20, 300 + i, i % 2 == 1, dir, file));
    }
    report((std::string(name) + ", stories").c_str(), (fig + "stories_mb_s").c_str(), rich, dir);
  }
  // A fast-saved stories document gives the text of the same document
  // saved in one piece, fields and all, so the figures cover whole texts.
  doc fast = w2stories(1u << 20, 301, true, dir, "2check-fast.doc");
  doc whole = w2stories(1u << 20, 301, false, dir, "2check-plain.doc");
  std::string ft = textof(fast), wt = textof(whole);
  std::printf("Word 2, stories fast-saved   text %s the one-piece text (%zu and %zu bytes)\n",
              ft == wt ? "equals" : "DIFFERS FROM", ft.size(), wt.size());
  if (!keep) std::filesystem::remove_all(dir);
  pernote();
  return ft == wt ? 0 : 1;
}
