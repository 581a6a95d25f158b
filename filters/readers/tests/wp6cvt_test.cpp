// The framework's WordPerfect 6 reader against the converter family's
// WordPerfect 6 converter on the same generated documents.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filters/readers/tests/wpcross.h"

namespace {

using namespace wpg;

TEST(Wp6ReaderAndConverter, TheSameWordsButForTheIntendedDifferences) {
  // Reader's text (words) where it differs on purpose from the converter's:
  //  - a box text is converted only from a packet flagged as one (0x02);
  //  - a comment is not text; the fields of D4/06 and D4/07 keep their
  //    texts to themselves.
  const std::map<std::string, std::string> differs = {
      {"wp6-box", "Before After"},
      {"wp6-marks", "a Hd b"},
      {"r6-box", "Before Boxed words After"},
  };
  wpcross::samewords(true, reader6(), differs);
}

}  // namespace
