// The framework's command-line driver: a document's plain text or its
// intermediate file, a format given, and the exit codes and messages of its
// refusals, which leave no output file; a compound file is never written
// out as text, however much of its first bytes looks like text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "converters/formats/tests/wpgen.h"
#include "converters/runtime/tests/cxtest.h"
#include "converters/word/tests/wordgen.h"
#include "filters/framework/runtime/tests/olsttest.h"

namespace {

// Runs kesflt; its exit code, with its standard error in *err.
int kesflt(const std::string& args, const cxtestdir& d, std::string* err) {
  std::string cmd = std::string(KESFLT) + " " + args + " 2>" + d.file("stderr");
  int rc = std::system(cmd.c_str());
  *err = d.get("stderr");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Kesflt, PullsADocumentAndRefusesWithExitCodes) {
  cxtestdir d;
  d.put("plain.txt", "just text\nmore\n");
  d.put("page.html", "<html><title>T</title><p>A <b>page</b></html>");
  d.put("odd.ole", olt::build({olt::stream("Contents", "not a document we read")}));
  // A compound file whose first 4 KB are mostly lines of text, as a word
  // processor's small file has them, and a Word 97 file.
  std::string lines;
  while (lines.size() < 8000) lines += "a line of text in a stream\n";
  std::string texty = olt::build({olt::stream("Contents", lines)});
  ASSERT_GT(std::count(texty.begin(), texty.begin() + 4096, '\n'), 60);
  d.put("texty.ole", texty);
  {
    std::ifstream in(KES_SOURCE_DIR "/converters/runtime/tests/fixtures/small.doc", std::ios::binary);
    d.put("w97.doc", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::string mixed;
  for (int i = 0; i < 40; i++) mixed += i % 2 ? "mixed\r\n" : "mixed\n";
  d.put("mixed.txt", mixed);
  wgen::spec w6;
  w6.k = wgen::word6;
  w6.pieces = {"Hello from Word\r"};
  w6.padto = 5000;
  wgen::bytes w6doc = wgen::make(w6);
  d.put("w6.doc", std::string(w6doc.begin(), w6doc.end()));
  wgen::spec w2;
  w2.k = wgen::word2;
  w2.pieces = {"Hello from Word 2\n"};
  wgen::bytes w2doc = wgen::make(w2);
  d.put("w2.doc", std::string(w2doc.begin(), w2doc.end()));
  wgen::spec mac;
  mac.k = wgen::mac5;
  mac.pieces = {"Hello from a Mac\r"};
  wgen::bytes macdoc = wgen::make(mac);
  d.put("mac.doc", std::string(macdoc.begin(), macdoc.end()));
  // A WordPerfect 5.1 document whose header puts its document area past
  // the end of the file, right after its prefix.
  std::string wp = wpg::wp5("", 1, wpg::wp5prefix(wpg::wp5fonts({"Times"})));
  wp.replace(4, 4, wpg::le32(static_cast<uint32_t>(wp.size() + 1)));
  d.put("past.wp", wp);
  // Documents cut inside a code: the text before the cut stands, but the
  // pull says the document is incomplete, as the converters do.
  std::string cut6 = wpg::wp6("Hello" + wpg::wp6code(0xD0, 4, wpg::zeros(20)));
  d.put("cut6.wpd", cut6.substr(0, cut6.size() - 10));
  std::string cut5 = wpg::wp5("Hello" + wpg::wp5group(0xD0, 0, wpg::zeros(12)), 1,
                              wpg::wp5prefix(wpg::wp5fonts({"Times"})));
  d.put("cut5.wp", cut5.substr(0, cut5.size() - 10));
  struct {
    const char* what;
    std::string args;
    int rc;
    std::string out;  // the output file afterwards
    std::string err;  // a part of the message
  } cases[] = {
      {"plain text", "plain.txt plain.out", 0, "just text\r\nmore\r\n", "format 1 (plain text)"},
      {"the intermediate file", "-i plain.txt plain.com", 0, "\x1B\x1D" "DID1", "format 1"},
      {"an HTML page", "page.html page.out", 0, "\r\n\r\nA page", "format 108 (HTML)"},
      {"a Word 6 document", "w6.doc w6.out", 0, "Hello from Word\r\n", "format 49"},
      {"a Word 2 document, through the early Word entry", "w2.doc w2.out", 0, "Hello from Word 2\r\n",
       "format 44 (Word (early))"},
      {"a compound file of no known format", "odd.ole odd.out", 1, "", "not a format this framework reads"},
      {"a compound file of lines", "texty.ole texty.out", 1, "", "not a format this framework reads"},
      {"a Word 97 document", "w97.doc w97.out", 1, "", "not a format this framework reads"},
      {"lines whose ends detection refuses", "mixed.txt mixed.out", 1, "", "not a format this framework reads"},
      {"the same given as plain text", "-f 1 mixed.txt mixed.out", 0, "mixed\r\nmixed\r\n", "format 1"},
      {"a format without a reader", "-f 3 mixed.txt mixed.out", 2, "", "no reader has format code 3"},
      {"a Mac Word file given as Word", "-f 49 mac.doc mac.out", 0, "Hello from a Mac\r\n", "format 49"},
      {"a document area past the end of the file", "past.wp past.out", 1, "", "the conversion failed"},
      {"a 6.x document cut inside a code", "cut6.wpd cut6.out", 3, "Hello", "the text in"},
      {"a 5.x document cut inside a group", "cut5.wp cut5.out", 3, "Hello", "is incomplete"},
      {"a missing file", "none.txt none.out", 1, "", "No such file"},
      {"no output named", "plain.txt", 2, "", "usage"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string args;
    for (size_t i = 0, j; i < c.args.size(); i = j + 1) {
      j = c.args.find(' ', i);
      if (j == std::string::npos) j = c.args.size();
      std::string w = c.args.substr(i, j - i);
      args += (w[0] == '-' || std::isdigit(static_cast<unsigned char>(w[0])) ? w : d.file(w)) + " ";
    }
    std::string err;
    EXPECT_EQ(kesflt(args, d, &err), c.rc);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    if (c.rc == 2) continue;  // usage errors name no output of their own
    std::string out = c.args.substr(c.args.rfind(' ') + 1);
    // A refused document leaves no output file; a cut one its text so far.
    bool text = c.rc == 0 || c.rc == 3;
    EXPECT_EQ(::access(d.file(out).c_str(), F_OK) == 0, text);
    if (text) { EXPECT_EQ(d.get(out).substr(0, c.out.size()), c.out); }
  }
}

}  // namespace
