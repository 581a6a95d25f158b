// One verdict on every road: damaged Word 6 and Word 2 documents of the seed corpora
// read by the converter's text extractor (kescvt), its full reader with
// zones (kescvt -z) and the filter framework's reader (kesflt) end with the
// same exit status, and with the words the extractor finds where the full
// reader is meant to find them all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "converters/runtime/tests/fixgen.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }

std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The exit status of one road on a document, and its text.
int road(const std::string &way, const fs::path &doc, const fs::path &dir, std::string *text) {
  fs::path out = dir / (way + ".txt");
  std::string cmd = way == "flt"    ? std::string(KESFLT) + " " + quoted(doc) + " " + quoted(out)
                    : way == "zone" ? std::string(KESCVT) + " -z " + quoted(dir / "zones") + " " + quoted(doc) + " " +
                                          quoted(out)
                                    : std::string(KESCVT) + " " + quoted(doc) + " " + quoted(out);
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  *text = fs::exists(out) ? slurp(out) : "";
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(W6Roads, DamagedDocumentsHaveOneVerdict) {
  const fs::path corpus = fs::path(KES_SOURCE_DIR) / "converters/formats/tests/corpus/w6full_fuzz";
  const fs::path word2 = fs::path(KES_SOURCE_DIR) / "converters/word/tests/corpus/w2z_fuzz";
  struct {
    std::string doc;
    int verdict;
    bool samewords;  // the full reader finds the extractor's words
  } cases[] = {
      // A table of bookmarks the header places past the stream.
      {"bookmarks-past-stream-word6.doc", 3, true},
      // A document cut inside its compound file's directory: its stream
      // holds 16 bytes of the header, and no text.
      {"cut-bug51944-3600.doc", 3, true},
      {"cut-bug51944-3900.doc", 3, true},
      // Pieces past the stream's end, document properties too short.
      {"pieces-over-one-byte.doc", 3, true},
      // Piece positions at the largest 32-bit value; a style sheet too
      // short. The readers' character rules differ on its damaged text.
      {"word6-overflow.doc", 3, false},
      {"pieces-clx-past-word6.doc", 3, true},
      {"pieces-main-past-word6.doc", 3, true},
      // A story past fcMac, in a file that is not fast-saved: Word 6's header
      // story 10,000 longer; Word 2's main text 100 longer, its header story
      // 10,000 longer, and the generator's word2.doc with such a header
      // story.
      {"story-past-fcmac-word6.doc", 3, false},
      {word2 / "main-into-stories-word2.doc", 3, false},
      {word2 / "header-past-fcmac-word2.doc", 3, false},
      {word2 / "word2-header-past.doc", 3, false},
      // A paragraph page or a section's properties past the stream; a
      // header story that starts below its story, or below fcMin: tables
      // the extractor judges as the other readers do, by one rule.
      {"page-past-stream-word6.doc", 3, true},
      {"sepx-past-stream-word6.doc", 3, false},
      {"header-story-below-its-story.doc", 3, false},
      {"header-story-below-fcmin.doc", 3, false},
  };
  char tmpl[] = "/tmp/kes-w6roads.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path tmp = tmpl;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.doc);
    fs::path doc = corpus / c.doc;
    ASSERT_TRUE(fs::exists(doc));
    std::string cvt, zone, flt;
    EXPECT_EQ(road("cvt", doc, tmp, &cvt), c.verdict);
    EXPECT_EQ(road("zone", doc, tmp, &zone), c.verdict);
    EXPECT_EQ(road("flt", doc, tmp, &flt), c.verdict);
    if (c.samewords) {
      EXPECT_EQ(fixgen::words(zone), fixgen::words(cvt));
    }
  }
  fs::remove_all(tmp);
}

}  // namespace
