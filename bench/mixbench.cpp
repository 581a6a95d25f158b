// Indexing-side conversion of mixed Word documents through the chaining
// filter (format 997), three ways in one run: the built-in converters; a
// program list that hands Word 2 and Word 6 documents to antiword; and, as
// floors, the converter entries alone over the same files (what the kescvt
// tool runs) and antiword alone, one process per file. A fifth way is the
// converter entries with the file work the filter cannot do without: the
// filter gets each document's bytes from its data store and hands back
// text, so it writes the bytes to a private temporary file for the entry
// and reads the entry's text back, where the entries alone start from files
// written before the run and leave the text in a file. Prints documents/s
// and input MB/s of each, with wall and processor time (user and system,
// the children's too) and the spread of the repetitions, and the filter's
// cost against the entries, taken repetition by repetition.
// Usage: kes_bench_mix [DOCS_PER_KIND] [REPETITIONS] [WAYS]
// WAYS picks some of the five ways by their numbers, e.g. "135" (default all).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/cvtrun.h"
#include "converters/formats/cvt.h"
#include "converters/runtime/fmtcat.h"
#include "dr/drgb/drgr.h"
#include "platform/os/os.h"
#include "platform/rt/rt.h"
#include "tests/fixtures/pipe/mixfix.h"
#include "tests/fixtures/pipe/pipefix.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double most(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

// Processor seconds (user and system) of this process and its waited-for
// children so far.
double cpuseconds() {
  double s = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    s += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return s;
}

// Reads every document through the filter; the number of documents read.
int drain(drobj *f) {
  int n = 0;
  int32_t op = 0;
  char key[DRDS_KEYSIZE];
  char buf[8192];
  while (drops<drfilops>(f)->next(f, &op, key) == 0) {
    int32_t got = 0;
    while (drops<drfilops>(f)->read(f, buf, sizeof buf, &got) == 0) {
    }
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int per = argc > 1 ? std::atoi(argv[1]) : 1000;
  int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string pick = argc > 3 ? argv[3] : "1234";
  // Everything of the run lies in the temporary folder the filter uses too
  // ($TMPDIR, else /tmp), so that all ways create their files on the same
  // file system.
  struct Home {
    std::string dir;
    ~Home() { mixfix::Scratch::wipe(dir); }
  } home;
  char tmp[4096];
  if (ostmpdir(tmp, sizeof tmp) < 0) return 1;
  home.dir = std::string(tmp) + "kes-bench-mix-XXXXXX";
  if (!mkdtemp(home.dir.data())) return 1;
  mkdir((home.dir + "/bin").c_str(), 0755);
  if (symlink(KES_SOURCE_DIR "/messages", (home.dir + "/messages").c_str()) != 0) return 1;
  mixfix::script(home.dir + "/bin/aw.sh", "exec antiword \"$1\" > \"$2\" 2>/dev/null");
  setenv("KESTRIN_HOME", home.dir.c_str(), 1);
  setenv("NLS_LANG", "AMERICAN_AMERICA.WE8ISO8859P1", 1);
  std::vector<std::string> docs;
  double bytes = 0;
  for (int i = 0; i < 2 * per; ++i) {
    bool six = i % 2;
    std::string text = benchtext(3000, static_cast<unsigned>(i), false, "\r");
    wgen::spec s{six ? wgen::word6 : wgen::word2, {text}};
    if (six) s.padto = 4096;
    wgen::bytes b = six ? dft::write({{"WordDocument", wgen::word6full(s)}}) : wgen::make(s);
    docs.emplace_back(b.begin(), b.end());
    bytes += static_cast<double>(b.size());
    std::ofstream(home.dir + "/d" + std::to_string(i) + ".doc", std::ios::binary) << docs.back();
  }
  drsrvstate *st = nullptr;
  if (dracnnew(&st) != 0) return 1;
  auto prefsp = std::make_unique<pipefix::Prefs>(st);
  pipefix::Prefs &prefs = *prefsp;
  char w2[32], w6[32];
  std::snprintf(w2, sizeof w2, "%d,aw.sh", fmtfind(44));
  std::snprintf(w6, sizeof w6, "%d,aw.sh", fmtfind(49));
  int32_t builtin = prefs.add(DRCLS_FILTER, 2, {pipefix::num(1, 997)});
  int32_t program = prefs.add(DRCLS_FILTER, 2, {pipefix::num(1, 997), pipefix::str(2, w2), pipefix::str(2, w6)});

  // The data store hands out the documents from memory; it is made once,
  // outside the timing, and stood at its start before each run.
  pipefix::MemStore ds(docs);
  auto through = [&](int32_t pref) {
    ds.at(-1);
    drobj *f = drgrnew(st, st->seshp);
    if (!f || drops<drfilops>(f)->bnd(f, 1, ds.obj(), pref, 1) != 0) std::exit(1);
    int n = drain(f);
    drops<drfilops>(f)->free(f);
    if (n != static_cast<int>(docs.size())) std::fprintf(stderr, "only %d documents read\n", n);
  };
  // Each run of the entries makes its files in a folder of its own, made
  // for the run as the filter makes its folder when it is bound: a new file
  // costs more in a folder whose neighbours were just removed, so all ways
  // start alike.
  auto runfolder = [&] {
    std::string d = std::string(tmp) + "kes-bench-run-XXXXXX";
    if (!mkdtemp(d.data())) std::exit(1);
    return d;
  };
  auto entries = [&] {
    std::string own = runfolder(), out = own + "/out.txt";
    for (size_t i = 0; i < docs.size(); ++i) {
      std::string in = home.dir + "/d" + std::to_string(i) + ".doc";
      cvtentry e = nullptr;
      cvtfind(i % 2 ? 11 : 7, &e);
      if (e(in.c_str(), out.c_str()) != 0) std::fprintf(stderr, "document %zu failed\n", i);
    }
    unlink(out.c_str());
    rmdir(own.c_str());
  };
  // The entries with the filter's file work: each document written over one
  // kept file in a private folder, converted, its text read back and its
  // output file removed.
  auto entriesfiles = [&] {
    std::string own = runfolder(), in = own + "/in", out = own + "/out";
    int fd = open(in.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::vector<char> text(1 << 16);
    for (size_t i = 0; i < docs.size(); ++i) {
      const std::string &d = docs[i];
      if (pwrite(fd, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size()) ||
          ftruncate(fd, static_cast<off_t>(d.size())) != 0)
        std::fprintf(stderr, "document %zu not written\n", i);
      cvtentry e = nullptr;
      cvtfind(i % 2 ? 11 : 7, &e);
      if (e(in.c_str(), out.c_str()) != 0) std::fprintf(stderr, "document %zu failed\n", i);
      int o = open(out.c_str(), O_RDONLY | O_CLOEXEC);
      while (o >= 0 && read(o, text.data(), text.size()) > 0) {
      }
      if (o >= 0) close(o);
      unlink(out.c_str());
    }
    close(fd);
    unlink(in.c_str());
    rmdir(own.c_str());
  };
  auto antiword = [&] {
    for (size_t i = 0; i < docs.size(); ++i) benchspawn("antiword", home.dir + "/d" + std::to_string(i) + ".doc");
  };
  struct Way {
    const char *name;
    std::function<void()> run;
  } ways[] = {{"chaining filter, built-in converters", [&] { through(builtin); }},
              {"chaining filter, antiword program list", [&] { through(program); }},
              {"converter entries alone (kescvt's work)", entries},
              {"antiword alone", antiword},
              {"entries with the filter's file work", entriesfiles}};
  std::printf("%d documents (Word 2 and Word 6 in turn), %.1f MB, median of %d\n", 2 * per, bytes / 1e6, reps);
  // The ways take turns within each repetition, so that each meets the file
  // system in much the same state (creating a file costs more the more files
  // were removed just before), and every other repetition runs them in the
  // opposite order, so that none always follows the same one.
  size_t nways = std::size(ways);
  std::vector<std::vector<double>> secs(nways), cpu(nways);
  for (int r = 0; r < reps; ++r) {
    for (size_t at = 0; at < nways; ++at) {
      size_t k = r % 2 ? nways - 1 - at : at;
      if (pick.find(static_cast<char>('1' + k)) == std::string::npos) continue;
      double c0 = cpuseconds();
      auto t0 = std::chrono::steady_clock::now();
      ways[k].run();
      secs[k].push_back(benchseconds(t0));
      cpu[k].push_back(cpuseconds() - c0);
      rtmsgclr(st->msg);
    }
  }
  std::printf("%-38s %11s %8s %8s %8s %8s\n", "way", "documents/s", "MB/s", "wall s", "cpu s", "wall range");
  for (size_t k = 0; k < nways; ++k) {
    if (secs[k].empty()) continue;
    double s = median(secs[k]);
    std::printf("%-38s %11.1f %8.2f %8.3f %8.3f %8.3f-%.3f\n", ways[k].name, 2 * per / s, bytes / 1e6 / s, s,
                median(cpu[k]), least(secs[k]), most(secs[k]));
  }
  // The filter against the entries, taken within each repetition: the two
  // met the file system in the same state.
  auto ratio = [&](size_t a, size_t b) {
    if (secs[a].empty() || secs[a].size() != secs[b].size()) return;
    std::vector<double> wall, proc;
    for (size_t r = 0; r < secs[a].size(); ++r) {
      wall.push_back(secs[a][r] / secs[b][r]);
      proc.push_back(cpu[a][r] / cpu[b][r]);
    }
    std::printf("%s / %s: wall %.2fx (%.2f-%.2f), processor %.2fx (%.2f-%.2f)\n", ways[a].name, ways[b].name,
                median(wall), least(wall), most(wall), median(proc), least(proc), most(proc));
  };
  ratio(0, 2);
  ratio(0, 4);
  ratio(4, 2);
  prefsp.reset();
  dracnfre(&st);
  return 0;
}
