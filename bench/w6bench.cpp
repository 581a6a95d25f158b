// Converts a generated corpus of Word 6 documents (a few large ones and
// many small ones padded past 4096 bytes, since antiword refuses streams in
// the mini stream) with the full reader (a zone file named), with the text
// extractor, and with antiword, in the same run; prints the input megabytes
// per second of each. The documents carry character and paragraph runs;
// the fast-saved ones hold their text in pieces stored last first.
// Then the full reader's time on a damaged document of the shared data
// (a mutation whose paragraphs cross many pieces) against a real document
// of the same size, as a figure: the walk's cost follows the size of a
// document, whatever its pieces.
// Usage: kes_bench_w6full [FOLDER]   (the corpus is written there, or in /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/cvtrun.h"
#include "converters/word/tests/word6gen.h"

namespace {

// The Word 6 entry with a zone file beside the output.
int16_t fullreader(const char* in, const char* out) {
  std::string zones = std::string(out) + ".zones";
  cxstate* st = w6newst();
  wzonefile(st, zones.c_str());
  int16_t status = cvtword6st(st, in, out);
  std::remove(zones.c_str());
  return status;
}

std::string document(const benchgroup& g, int i) {
  std::string text = benchtext(g.size, static_cast<unsigned>(i), false, "\r");
  wgen::w6spec d;
  d.text.pieces = {text};
  if (std::string(g.name).find("fast-saved") != std::string::npos) {
    // Pieces of 1000 characters or so, which most paragraphs cross.
    d.text.complex = true;
    d.text.pieces.clear();
    for (size_t at = 0; at < text.size(); at += 997) d.text.pieces.push_back(text.substr(at, 997));
  }
  d.text.padto = 6000;
  // Bold every few words and a run of paragraph properties every paragraph.
  for (size_t at = 0; at < text.size(); at += 97) d.chps.push_back({static_cast<int32_t>(at), at % 2 ? "\x55\x01" : ""});
  int32_t from = 0;
  for (size_t at = 0; at < text.size(); ++at)
    if (text[at] == '\r') {
      d.paps.push_back({from, at % 3 ? "\x05\x01" : ""});
      from = static_cast<int32_t>(at + 1);
    }
  if (from < static_cast<int32_t>(text.size())) d.paps.push_back({from, ""});
  wgen::bytes b = wgen::word6doc(d);
  return std::string(b.begin(), b.end());
}

// The median milliseconds of the full reader on a file, over runs.
double medianms(const std::string& in, const std::string& out, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    if (fullreader(in.c_str(), out.c_str()) != 0) return -1;
    ms.push_back(1000 * benchseconds(t0));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The damaged document against the real one of its size, taken in turns so
// that a busy machine slows both alike.
void slowzones() {
  namespace fs = std::filesystem;
  fs::path data;
  for (const char* up : {"/../shared/data", "/../../shared/data"})
    if (data.empty() && fs::is_directory(std::string(KES_SOURCE_DIR) + up)) data = std::string(KES_SOURCE_DIR) + up;
  fs::path slow = data / "fuzz/word6-slow-zones.doc", real = data / "real/Bug51944.doc";
  if (data.empty() || !fs::exists(slow) || !fs::exists(real)) {
    std::printf("the shared data (../shared/data) is absent: no figure of word6-slow-zones.doc\n");
    return;
  }
  std::string out = fs::temp_directory_path() / ("kes-bench-w6full-" + std::to_string(::getpid()) + ".txt");
  std::vector<double> a, b;
  for (int round = 0; round < 5; round++) {
    a.push_back(medianms(slow, out, 5));
    b.push_back(medianms(real, out, 5));
  }
  std::remove(out.c_str());
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a[0] < 0 || b[0] < 0) {
    std::printf("the full reader failed on %s or %s\n", slow.c_str(), real.c_str());
    return;
  }
  std::printf("full reader, ms: word6-slow-zones.doc %.2f, Bug51944.doc %.2f\n", a[2], b[2]);
  std::printf("figure\tw6full_slow_zones_vs_real_ms\t%.3f\t%.3f\t<=3x\n", a[2], b[2]);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchgroup> groups = {{"full reader, 3 x 4 MB", 11, 3, 4000000, ".doc"},
                                    {"extractor, 3 x 4 MB", 11, 3, 4000000, ".doc"},
                                    {"full reader, 400 x 3 KB", 11, 400, 3000, ".doc"},
                                    {"extractor, 400 x 3 KB", 11, 400, 3000, ".doc"},
                                    {"full reader, fast-saved, 3 x 4 MB", 11, 3, 4000000, ".doc"},
                                    {"extractor, fast-saved, 3 x 4 MB", 11, 3, 4000000, ".doc"}};
  groups[0].entry = groups[2].entry = groups[4].entry = fullreader;
  int rc = benchrun(argc, argv, "kes-bench-w6full", groups, "antiword", document);
  slowzones();
  return rc;
}
