// Seed writers of the fuzz corpora. They are no tests: each test program of
// this folder, started as `PROGRAM --seeds DIR` (its main is wwmain.cpp),
// runs the writers of its file into DIR instead of its tests, and the
// target ww_seeds runs every program so into <build>/filters/word/tests/seeds,
// from which the corpora and the cross-checks of fixtures/ take their files.
#ifndef KES_FILTERS_WORD_TESTS_WWSEEDS_H
#define KES_FILTERS_WORD_TESTS_WWSEEDS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using wwseedfn = void (*)(const char* dir);

// The writers of the program, in the order their files register them.
inline std::vector<wwseedfn>& wwseedfns() {
  static std::vector<wwseedfn> fns;
  return fns;
}
struct wwseedreg {
  explicit wwseedreg(wwseedfn fn) { wwseedfns().push_back(fn); }
};

// Defines a seed writer, which writes its files into dir.
#define WW_SEEDS(name)                          \
  void name(const char* dir);                   \
  const wwseedreg name##reg(name);              \
  void name([[maybe_unused]] const char* dir)

// Writes one seed file; a file that cannot be written ends the program.
inline void wwsave(const char* dir, const std::string& name, const void* data, size_t size) {
  std::string path = std::string(dir) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

inline void wwwriteseeds(const char* dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  for (const auto& s : seeds) wwsave(dir, s.first, s.second.data(), s.second.size());
}

#endif
