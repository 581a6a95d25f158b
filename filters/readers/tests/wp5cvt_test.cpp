// The framework's WordPerfect 5 reader against the converter family's
// WordPerfect 5 converter on the same generated documents.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filters/readers/tests/wpcross.h"

namespace {

using namespace wpg;

TEST(Wp5ReaderAndConverter, TheSameWordsButForTheIntendedDifferences) {
  // Reader's text (words) where it differs on purpose from the converter's:
  //  - a comment is not text, nor is a figure's text after its caption;
  //  - a box's text comes before its caption;
  //  - the field functions of the body write no text of their own;
  //  - a text box gives its text and then its caption, each ended.
  const std::map<std::string, std::string> differs = {
      {"wp51-groups", "a x bc d e In ner"},
      {"r5-box50", "Before Boxed words Caption After"},
      {"r5-box51", "Before Boxed words Caption After"},
  };
  wpcross::samewords(false, reader5(), differs);
}

}  // namespace
