// The framework's command-line driver: a document's plain text or its
// intermediate file, a format given, and the exit codes and messages of its
// refusals, which make no output file and leave an existing one as it was
// (the converters' driver too); a compound file is never written
// out as text, however much of its first bytes looks like text. A document
// cut short gets the verdict and the text the converters' driver gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "converters/formats/cvt.h"
#include "converters/formats/tests/wpgen.h"
#include "converters/runtime/fmtcat.h"
#include "converters/runtime/df.h"
#include "converters/runtime/rcg.h"
#include "converters/runtime/tests/cxtest.h"
#include "converters/runtime/tests/dftest.h"
#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/piecedamage.h"
#include "converters/word/tests/word6gen.h"
#include "converters/word/tests/wordgen.h"
#include "converters/word/word.h"
#include "filters/framework/runtime/cv.h"
#include "filters/framework/runtime/tests/olsttest.h"
#include "filters/readers/rdr.h"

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
      {"a document area past the end of the file", "past.wp past.out", 3, "", "is incomplete"},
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

// An output that is the input, by whatever name: both tools refuse it with
// 2 before they open anything, and the document is left as it was.
TEST(Kesflt, NeverWritesItsInput) {
  cxtestdir d;
  std::string page = "<html><p>A page kept whole</p></html>";
  d.put("doc.html", page);
  ASSERT_EQ(::link(d.file("doc.html").c_str(), d.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("doc.html", d.file("soft").c_str()), 0);
  std::string dir = d.path.substr(d.path.rfind('/') + 1);
  struct {
    const char* what;
    std::string out;  // relative to the test's directory
  } cases[] = {
      {"the same path", "doc.html"},
      {"a ./ form", "./doc.html"},
      {"a ../ form", "../" + dir + "/doc.html"},
      {"a hard link", "hard"},
      {"a symbolic link", "soft"},
  };
  for (const char* tool : {KESFLT, KESCVT}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      std::string cmd = "cd " + d.path + " && " + tool + " doc.html " + c.out + " 2>stderr";
      int rc = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
      EXPECT_NE(d.get("stderr").find("the output names the input"), std::string::npos) << d.get("stderr");
      EXPECT_EQ(d.get("doc.html"), page);
      EXPECT_EQ(d.get("hard"), page);
    }
  }
}

// "stdout" and "-" name the standard output for both tools, written as the
// shell opened it (appended to here), and make no file of that name. A
// device as output keeps nothing of what was written to it: a write that
// fails there is not said to have left part of the text in it.
TEST(Kesflt, BothToolsTakeStdoutAndDashAsTheStandardOutput) {
  cxtestdir d;
  wgen::bytes w6 = wgen::make({wgen::word6, {"Hello from Word\r"}});
  d.put("w6.doc", std::string(w6.begin(), w6.end()));
  for (const char* tool : {KESFLT, KESCVT}) {
    for (const char* name : {"stdout", "-"}) {
      SCOPED_TRACE(std::string(tool) + " " + name);
      d.put("log.txt", "first\n");
      std::string cmd = "cd " + d.path + " && " + tool + " w6.doc " + name + " >>log.txt 2>stderr";
      int rc = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << d.get("stderr");
      EXPECT_EQ(d.get("log.txt"), "first\nHello from Word\r\n");
      EXPECT_NE(::access(d.file(name).c_str(), F_OK), 0);
    }
    if (::access("/dev/full", W_OK) != 0) continue;
    SCOPED_TRACE(std::string(tool) + " /dev/full");
    std::string cmd = std::string(tool) + " " + d.file("w6.doc") + " /dev/full 2>" + d.file("stderr");
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1);
    std::string err = d.get("stderr");
    EXPECT_NE(err.find("/dev/full: No space left on device"), std::string::npos) << err;
    EXPECT_EQ(err.find("part of the text"), std::string::npos) << err;
  }
}

// Runs a tool as an ordinary user: as itself, or, when the test runs as
// root (who may write any file), as the unprivileged uid 65534. Its exit
// code.
int asuser(const char* tool, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool, argv.data());
    ::_exit(127);
  }
  int rc = -1;
  if (pid < 0 || ::waitpid(pid, &rc, 0) != pid) return -1;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Neither tool harms a file it was not to write. An output its owner may
// not write, a folder, or any output of a document that fails, stays as it
// was, the same file, mode and all, with exit 1; a file that is written
// keeps its mode, owner and group (a private file stays private). The files
// are the user's, in the user's own folder, where a delete would succeed.
TEST(Kesflt, NeitherToolHarmsAFileItWasNotToWrite) {
  cxtestdir d;
  bool root = ::geteuid() == 0;
  auto own = [&](const std::string& path) {
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
  };
  ASSERT_EQ(::chmod(d.path.c_str(), 0755), 0);
  own(d.path);
  wgen::bytes w6 = wgen::make({wgen::word6, {"Hello from Word\r"}});
  d.put("w6.doc", std::string(w6.begin(), w6.end()));
  d.put("odd.ole", olt::build({olt::stream("Contents", "not a document we read")}));
  ASSERT_EQ(::chmod(d.file("w6.doc").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(d.file("odd.ole").c_str(), 0644), 0);
  struct {
    const char* what;
    const char* in;
    mode_t mode;   // of the output made before the run; a folder when S_IFDIR is set
    int rc;
    bool written;  // the output holds the text afterwards
  } cases[] = {
      {"an output its owner may not write", "w6.doc", 0444, 1, false},
      {"a folder named as output", "w6.doc", S_IFDIR | 0755, 1, false},
      {"a private output", "w6.doc", 0600, 0, true},
      {"an output of a document that fails", "odd.ole", 0640, 1, false},
  };
  for (const char* tool : {KESFLT, KESCVT}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      std::string out = d.file("out");
      std::filesystem::remove_all(out);
      if (c.mode & S_IFDIR) {
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
      } else {
        d.put("out", "keep\n");
      }
      own(out);
      ASSERT_EQ(::chmod(out.c_str(), c.mode & 07777), 0);
      struct stat before {};
      ASSERT_EQ(::stat(out.c_str(), &before), 0);
      EXPECT_EQ(asuser(tool, {d.file(c.in), out}), c.rc);
      struct stat after {};
      if (::stat(out.c_str(), &after) != 0) {
        ADD_FAILURE() << "the output is gone";
        continue;
      }
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      // A file written is its new text put in its place.
      if (!c.written) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
      if (!(c.mode & S_IFDIR)) {
        std::string text = d.get("out");
        if (c.written) {
          EXPECT_EQ(text, "Hello from Word\r\n");
        } else {
          EXPECT_EQ(text, "keep\n");
        }
      }
    }
  }
  std::filesystem::remove_all(d.file("out"));
}

// Runs a tool with args, its standard error gone; the child's pid. With
// stop, the tests' build of the tool runs, which stops itself once it has
// written its first bytes into a claimed output.
pid_t starttool(const char* tool, const std::vector<std::string>& args, bool stop) {
  if (stop) tool = std::strcmp(tool, KESCVT) == 0 ? KESCVT_STOPSELF : KESFLT_STOPSELF;
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The folders named prefix in a folder.
std::vector<std::string> foldersof(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

// Runs the tools with TMPDIR naming a folder of the test's own for as long
// as it lives.
struct tmpdirset {
  std::string dir, was;
  bool had;
  explicit tmpdirset(std::string d) : dir(std::move(d)) {
    const char* t = std::getenv("TMPDIR");
    had = t != nullptr;
    if (t) was = t;
    std::filesystem::create_directory(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~tmpdirset() {
    if (had)
      ::setenv("TMPDIR", was.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
  }
};

// A tool killed while its text goes into the output (SIGKILL, which no
// handler sees) leaves the output whole or as it was: an earlier output as
// it was, none where there was none, and beside it only the hidden new file
// (".kes-") that the kill kept from taking its place, which the next run
// into the folder removes; so does the next run of kescvt with its scratch
// folder in the temporary folder. The tests' build of the tool stops
// itself once its first bytes are written, the sign the test waits for
// before the kill; a run that goes on writes the whole text. Three times
// each, both tools, with and without a zone file.
TEST(Kesflt, AKilledToolLeavesTheOutputWholeOrAsItWas) {
  cxtestdir d;
  tmpdirset tmp(d.file("tmp"));
  std::vector<std::string> paras;
  for (int i = 0; i < 6000; i++) paras.push_back("Paragraph " + std::to_string(i) + " of a text that takes many blocks.\r\n");
  wgen::bytes doc = wgen::make({wgen::word2, paras});
  d.put("big.doc", std::string(doc.begin(), doc.end()));
  std::string run = d.file("run");
  struct {
    const char* what;
    const char* tool;
    bool zones;
    const char* earlier;  // the output before the run; null: none
  } cases[] = {
      {"kescvt over an output", KESCVT, false, "earlier text\n"},
      {"kescvt -z over an output", KESCVT, true, "earlier text\n"},
      {"kescvt, no output yet", KESCVT, false, nullptr},
      {"kesflt over an output", KESFLT, false, "earlier text\n"},
      {"kesflt, no output yet", KESFLT, false, nullptr},
  };
  for (auto& c : cases) {
    std::string whole;
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      std::filesystem::remove_all(run);
      ASSERT_TRUE(std::filesystem::create_directory(run));
      std::string out = run + "/out.txt";
      if (c.earlier) std::ofstream(out, std::ios::binary) << c.earlier;
      std::vector<std::string> args;
      if (c.zones) args = {"-z", run + "/zones.txt"};
      args.insert(args.end(), {d.file("big.doc"), out});
      pid_t pid = starttool(c.tool, args, true);
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      if (!WIFSTOPPED(status)) {
        ADD_FAILURE() << "the tool ended before it wrote: " << status;
        continue;
      }
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      if (c.earlier) {
        std::ifstream in(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.earlier);
      } else {
        EXPECT_FALSE(std::filesystem::exists(out));
      }
      // The names in the folder but the output and the zone file.
      auto left = [&]() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(run)) {
          std::string name = e.path().filename().string();
          if (name != "out.txt" && name != "zones.txt") names.push_back(name);
        }
        return names;
      };
      std::vector<std::string> kept = left();
      EXPECT_FALSE(kept.empty());
      for (const std::string& name : kept) {
        EXPECT_EQ(name.rfind(".kes-", 0), 0u) << name;
      }
      bool cvt = std::strcmp(c.tool, KESCVT) == 0;
      EXPECT_EQ(foldersof(tmp.dir, "kescvt.").size(), cvt ? 1u : 0u);
      // Not stopped, the tool writes the whole text, the same each time,
      // and removes the file and the scratch folder the killed run left.
      pid = starttool(c.tool, args, false);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(left(), std::vector<std::string>{});
      EXPECT_EQ(foldersof(tmp.dir, "kescvt."), std::vector<std::string>{});
      std::ifstream in(out, std::ios::binary);
      std::string text(std::istreambuf_iterator<char>(in), {});
      EXPECT_GT(text.size(), 200000u);
      EXPECT_NE(text.find("Paragraph 5999 of"), std::string::npos);
      if (round == 0) whole = text;
      EXPECT_EQ(text, whole);
    }
  }
  std::filesystem::remove_all(run);
}

// A Word 6 document of 100,000 paragraphs whose default tab stops lie a
// twip apart (255 of them a paragraph) gives every word: its intermediate
// file holds the text and the table once, not a table a paragraph, which
// would fill the framework's 100,000,000 bytes long before the text.
TEST(Kesflt, ManyParagraphsOfATinyTabWidthGiveEveryWord) {
  cxtestdir d;
  static const char* const kwords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string text;
  for (int i = 0; i < 100000; i++)
    for (int j = 0; j < 8; j++) text += std::string(kwords[(i + j) % 8]) + (j < 7 ? " " : "\r");
  wgen::w6spec w;
  w.text = {wgen::word6, {text}, false, 6000};
  wgen::bytes s = wgen::word6stream(w);
  wgen::deftabwidth(s, 1);
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
  d.put("tabs.doc", std::string(f.begin(), f.end()));
  std::string err;
  EXPECT_EQ(kesflt(d.file("tabs.doc") + " " + d.file("out.txt"), d, &err), 0) << err;
  std::string out = d.get("out.txt");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 100000);
  EXPECT_TRUE(fixgen::words(out) == fixgen::words(text));
}

// A run that makes a file beside its output first removes from that
// folder what runs killed outright left there, and nothing else: of the
// names a run gives such a file, only a regular file of this user, with no
// other name, whose run's id no process has and which no process holds
// locked (as a live run holds its own). Both tools. So does kescvt with the
// scratch folders in the temporary folder: only a folder of this user of
// the name a run gives it, whose run is gone and which no process holds
// locked, with the files in it.
TEST(Kesflt, ARunRemovesOnlyWhatKilledRunsLeftBesideTheirOutputs) {
  cxtestdir d;
  tmpdirset tmp(d.file("tmp"));
  wgen::bytes w6 = wgen::make({wgen::word6, {"Hello from Word\r"}});
  d.put("w6.doc", std::string(w6.begin(), w6.end()));
  // An id no process has: a child's, once it has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child), live = std::to_string(::getpid());
  const bool root = ::geteuid() == 0;
  for (const char* tool : {KESFLT, KESCVT}) {
    SCOPED_TRACE(tool);
    std::string dir = d.file("dir");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    auto put = [&](const std::string& name) {
      std::ofstream(dir + "/" + name) << "left\n";
      return dir + "/" + name;
    };
    // The cases made here are plain files; the others are made below.
    struct Case {
      std::string name, what;
      bool removed, plain = false;
    };
    std::vector<Case> cases = {
        {".kes-" + gone + "-0.tmp", "a dead run's", true, true},
        {".kes-" + gone + "-4294967295.tmp", "a dead run's, its last number", true, true},
        {".kes-" + live + "-0.tmp", "a live run's", false, true},
        {".kes-0" + gone + "-5.tmp", "not a run's name", false, true},
        {".kes-" + gone + "-6.tmpx", "not a run's name", false, true},
        {"kes-" + gone + "-7.tmp", "not a run's name", false, true},
        {".kes-" + gone + ".tmp", "not a run's name", false, true},
        {".kes--8.tmp", "not a run's name", false, true},
        {".kes-" + gone + "-1.tmp", "locked by a live process", false},
        {".kes-" + gone + "-2.tmp", "with a second name", false},
        {".kes-" + gone + "-3.tmp", "a symbolic link", false},
        {".kes-" + gone + "-4.tmp", "a folder", false},
    };
    for (const Case& c : cases)
      if (c.plain) put(c.name);
    int locked = ::open(put(".kes-" + gone + "-1.tmp").c_str(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    ASSERT_EQ(::link(put(".kes-" + gone + "-2.tmp").c_str(), (dir + "/second").c_str()), 0);
    put("target");
    ASSERT_EQ(::symlink("target", (dir + "/.kes-" + gone + "-3.tmp").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/.kes-" + gone + "-4.tmp"));
    if (root) {
      // Another user's file stays whoever runs.
      cases.push_back({".kes-" + gone + "-9.tmp", "another user's", false});
      ASSERT_EQ(::chown(put(".kes-" + gone + "-9.tmp").c_str(), 65534, 65534), 0);
    }
    pid_t pid = starttool(tool, {d.file("w6.doc"), dir + "/out.txt"}, false);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(d.get("dir/out.txt"), "Hello from Word\r\n");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ": " + c.what);
      std::error_code ec;
      EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + c.name, ec)), c.removed);
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/target"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/second"));
    ::close(locked);
  }
  std::filesystem::remove_all(d.file("dir"));
  // Scratch folders: a folder, with a file in it, made by name; the others
  // below.
  struct Scratch {
    std::string name, what;
    bool removed, folder = true;
  };
  std::vector<Scratch> scratch = {
      {"kescvt." + gone + ".a1B2c3", "a dead run's", true},
      {"kescvt." + live + ".a1B2c3", "a live run's", false},
      {"kescvt." + gone + ".a1B2c", "not a run's name", false},
      {"kescvt.0" + gone + ".a1B2c3", "not a run's name", false},
      {"kescvt." + gone + ".a1B-c3", "not a run's name", false},
      {"kesflt." + gone + ".a1B2c3", "not a run's name", false},
      {"kescvt." + gone + ".d4E5f6", "locked by a live process", false},
      {"kescvt." + gone + ".g7H8i9", "a file", false, false},
      {"kescvt." + gone + ".j0K1l2", "a symbolic link", false, false},
  };
  for (const Scratch& c : scratch)
    if (c.folder) {
      ASSERT_TRUE(std::filesystem::create_directory(tmp.dir + "/" + c.name));
      std::ofstream(tmp.dir + "/" + c.name + "/text") << "left\n";
    }
  std::ofstream(tmp.dir + "/kescvt." + gone + ".g7H8i9") << "left\n";
  ASSERT_TRUE(std::filesystem::create_directory(tmp.dir + "/target"));
  ASSERT_EQ(::symlink("target", (tmp.dir + "/kescvt." + gone + ".j0K1l2").c_str()), 0);
  int locked = ::open((tmp.dir + "/kescvt." + gone + ".d4E5f6").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  if (root) {
    scratch.push_back({"kescvt." + gone + ".m3N4o5", "another user's", false});
    ASSERT_TRUE(std::filesystem::create_directory(tmp.dir + "/kescvt." + gone + ".m3N4o5"));
    ASSERT_EQ(::chown((tmp.dir + "/kescvt." + gone + ".m3N4o5").c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(std::filesystem::create_directory(d.file("dir")));
  pid_t pid = starttool(KESCVT, {d.file("w6.doc"), d.file("dir/out.txt")}, false);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const Scratch& c : scratch) {
    SCOPED_TRACE(c.name + ": " + c.what);
    std::error_code ec;
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(tmp.dir + "/" + c.name, ec)), c.removed);
  }
  EXPECT_TRUE(std::filesystem::exists(tmp.dir + "/target"));
  ::close(locked);
  std::filesystem::remove_all(d.file("dir"));
}

// An output written keeps what makes it the file it is: a second name (a
// hard link) holds the new text too, a symbolic link stays a link to the
// file that gets the text, a file in a folder where nothing may be made is
// written all the same, and (as root) another user's file keeps its owner
// and group. Both tools.
TEST(Kesflt, AWrittenOutputKeepsItsNamesLinksAndOwner) {
  cxtestdir d;
  bool root = ::geteuid() == 0;
  wgen::bytes w6 = wgen::make({wgen::word6, {"Hello from Word\r"}});
  d.put("w6.doc", std::string(w6.begin(), w6.end()));
  ASSERT_EQ(::chmod(d.file("w6.doc").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(d.path.c_str(), 0755), 0);
  const std::string text = "Hello from Word\r\n";
  std::string dir = d.file("dir");
  // The folder and its files are the user's that asuser runs as.
  auto own = [&](const std::string& path) {
    if (root) {
      ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
    }
  };
  auto put = [&](const std::string& path) {
    std::ofstream(path, std::ios::binary) << "keep\n";
    own(path);
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* tool : {KESFLT, KESCVT}) {
    SCOPED_TRACE(tool);
    auto fresh = [&]() {
      std::filesystem::remove_all(dir);
      ASSERT_TRUE(std::filesystem::create_directory(dir));
      own(dir);
    };
    {
      SCOPED_TRACE("a second name");
      fresh();
      put(dir + "/out");
      ASSERT_EQ(::link((dir + "/out").c_str(), (dir + "/second").c_str()), 0);
      EXPECT_EQ(asuser(tool, {d.file("w6.doc"), dir + "/out"}), 0);
      EXPECT_EQ(read(dir + "/out"), text);
      EXPECT_EQ(read(dir + "/second"), text);
    }
    {
      SCOPED_TRACE("a symbolic link");
      fresh();
      put(dir + "/target");
      ASSERT_EQ(::symlink("target", (dir + "/out").c_str()), 0);
      own(dir + "/out");
      EXPECT_EQ(asuser(tool, {d.file("w6.doc"), dir + "/out"}), 0);
      EXPECT_TRUE(std::filesystem::is_symlink(dir + "/out"));
      EXPECT_EQ(read(dir + "/target"), text);
    }
    {
      SCOPED_TRACE("a folder where nothing may be made");
      fresh();
      put(dir + "/out");
      ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
      EXPECT_EQ(asuser(tool, {d.file("w6.doc"), dir + "/out"}), 0);
      EXPECT_EQ(read(dir + "/out"), text);
      EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename(), "out");
      ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    if (root) {
      SCOPED_TRACE("another user's file, written by root");
      fresh();
      put(dir + "/out");
      ASSERT_EQ(::chmod((dir + "/out").c_str(), 0640), 0);
      std::string cmd = std::string(tool) + " " + d.file("w6.doc") + " " + dir + "/out 2>/dev/null";
      int rc = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0);
      struct stat sb {};
      ASSERT_EQ(::stat((dir + "/out").c_str(), &sb), 0);
      EXPECT_EQ(sb.st_uid, 65534u);
      EXPECT_EQ(sb.st_gid, 65534u);
      EXPECT_EQ(sb.st_mode & 07777, 0640u);
      EXPECT_EQ(read(dir + "/out"), text);
    }
  }
  std::filesystem::remove_all(dir);
}

// The words of a text in order of their bytes: the two tools lay a
// document out differently (tabs or spaces, headers where their section
// starts or after the main text), but give the same words.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  std::string cur;
  for (unsigned char c : text + " ") {
    if (std::isalnum(c) || c >= 0x80) {
      cur += static_cast<char>(c);
    } else if (!cur.empty()) {
      w.push_back(cur);
      cur.clear();
    }
  }
  std::sort(w.begin(), w.end());
  return w;
}

struct verdict {
  int rc;
  std::string text;  // "" when no output was left
};

// Both tools on one file: their exit codes and texts.
void both(const cxtestdir& d, const std::string& file, verdict* cvt, verdict* flt) {
  for (verdict* v : {cvt, flt}) {
    std::string out = d.file(v == cvt ? "cvt.out" : "flt.out");
    ::unlink(out.c_str());
    std::string cmd = std::string(v == cvt ? KESCVT : KESFLT) + " " + d.file(file) + " " + out + " 2>/dev/null";
    int rc = std::system(cmd.c_str());
    v->rc = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    v->text = ::access(out.c_str(), F_OK) == 0 ? d.get(v == cvt ? "cvt.out" : "flt.out") : "";
  }
}

// A document cut at 10, 50 and 90 % of its bytes: both tools give the same
// exit code, never 0, and the same words: a cut that leaves text behind
// gives 3 with the text read up to the cut, one that leaves nothing to
// recognise gives 1. Generated documents (a Word 2 file and a Word 6
// compound file, plain and fast-saved); the real ones follow below.
TEST(Kesflt, ACutDocumentGetsTheVerdictAndTextOfTheConverters) {
  cxtestdir d;
  std::string text;
  for (int i = 0; i < 40; i++) text += "Paragraph " + std::to_string(i) + " of a document cut short.\r";
  auto str = [](const wgen::bytes& b) { return std::string(b.begin(), b.end()); };
  std::vector<std::pair<std::string, std::string>> docs = {
      {"word2.doc", str(wgen::make({wgen::word2, {text}}))},
      {"word2-fast.doc", str(wgen::make({wgen::word2, {text.substr(0, 700), text.substr(700)}, true}))},
      {"word6.doc", str(wgen::make({wgen::word6, {text}, false, 6000}))},
      {"word6-fast.doc", str(wgen::make({wgen::word6, {text.substr(0, 700), text.substr(700)}, true, 6000}))},
  };
  for (const auto& [name, whole] : docs) {
    ASSERT_GT(whole.size(), 1000u) << name;
    for (int pct : {100, 10, 50, 90}) {
      SCOPED_TRACE(name + " cut at " + std::to_string(pct) + " %");
      d.put("doc", whole.substr(0, whole.size() * pct / 100));
      verdict cvt, flt;
      both(d, "doc", &cvt, &flt);
      if (pct == 100) {
        EXPECT_EQ(cvt.rc, 0);
        EXPECT_EQ(flt.rc, 0);
        continue;
      }
      EXPECT_EQ(cvt.rc, flt.rc);
      EXPECT_TRUE(cvt.rc == 3 || cvt.rc == 1) << cvt.rc;
      EXPECT_EQ(words(cvt.text), words(flt.text)) << "kescvt:\n" << cvt.text << "\nkesflt:\n" << flt.text;
    }
  }
}

// A fast-saved Word 6 document whose Clx is zeroed: no piece places its
// text, and both tools read the text as it is stored and call the
// document damaged, rather than one of them none.
TEST(Kesflt, BothToolsReadTheTextOfAWordDocumentWhosePieceTableIsZeroed) {
  cxtestdir d;
  wgen::spec s{wgen::word6, {"The first piece of text, ", "then the second.\r"}, true};
  s.clx = std::string(42, '\0');
  wgen::bytes doc = wgen::make(s);
  d.put("zeroed.doc", std::string(doc.begin(), doc.end()));
  verdict cvt, flt;
  both(d, "zeroed.doc", &cvt, &flt);
  EXPECT_EQ(cvt.rc, 3);
  EXPECT_EQ(flt.rc, 3);
  EXPECT_EQ(words(cvt.text).size(), 8u) << cvt.text;
  EXPECT_EQ(words(cvt.text), words(flt.text)) << "kescvt:\n" << cvt.text << "\nkesflt:\n" << flt.text;
}

// ---------------------------------------------------------------- real documents, cut

// The two tools' conversions run in this process, as the tools run them,
// so that the table of cut documents costs no process start per cut.

// The Word converters as kescvt -z runs them: on a state that names a
// zone file, which makes them take their full readers.
struct zonerow {
  int id;
  cxstate* (*newst)();
  int16_t (*entry)(cxstate* st, const char* inpath, const char* outpath);
};
const zonerow kzonerows[] = {{6, mwnewst, cvtmacwordst}, {7, w2newst, cvtword2st}, {11, w6newst, cvtword6st}};

// The converters' side, as kescvt takes it: the recogniser names the
// format, the converter writes the text (with zones, its full reader);
// 0, 3 for a run that ended short of the document with its text kept (5 or
// 12), else 1 and no text.
verdict converted(const cxtestdir& d, const std::string& bytes, bool zones = false) {
  std::string in = d.file("cut"), out = d.file("cut.txt");
  d.put("cut", bytes);
  ::unlink(out.c_str());
  verdict v{1, ""};
  cxstate* st = rcgnew();
  int32_t sub = 0;
  int code = st ? rcgdetectfile(st, in.c_str(), &sub) : -1;
  if (st) rcgfree(st);
  cvtentry entry = nullptr;
  if (code < 0 || !cvtfind(fmtcvtid(code), &entry) || !entry) return v;
  int status = -1;
  if (!zones) {
    status = entry(in.c_str(), out.c_str());
  } else {
    for (const zonerow& z : kzonerows)
      if (z.id == fmtcvtid(code)) {
        cxstate* zst = z.newst();
        if (wzonefile(zst, d.file("cut.zones").c_str()) == 0) status = z.entry(zst, in.c_str(), out.c_str());
      }
  }
  bool kept = ::access(out.c_str(), F_OK) == 0;
  if (status == 0 || ((status == 5 || status == 12) && kept)) {
    v.rc = status == 0 ? 0 : 3;
    v.text = kept ? d.get("cut.txt") : "";
  }
  return v;
}

// The framework's side, as kesflt takes it, over the bytes in memory.
struct memhost {
  const std::string* bytes;
  long pos;
};
int memread(void* user, void* buf, int len, int* count) {
  auto* h = static_cast<memhost*>(user);
  long left = static_cast<long>(h->bytes->size()) - h->pos;
  int n = static_cast<int>(std::max(0L, std::min<long>(len, left)));
  std::memcpy(buf, h->bytes->data() + h->pos, n);
  h->pos += n;
  return *count = n;
}
long memseek(void* user, long offset, int origin) {
  auto* h = static_cast<memhost*>(user);
  long to = (origin == 0 ? 0 : origin == 1 ? h->pos : static_cast<long>(h->bytes->size())) + offset;
  if (to < 0) return -1;
  return h->pos = to;
}
long memtell(void* user, long* pos) { return *pos = static_cast<memhost*>(user)->pos; }
void* memalloc(void*, size_t size) { return std::calloc(1, size); }
int memfree(void*, void* block) {
  std::free(block);
  return 0;
}

verdict filtered(const std::string& bytes, int format = 0) {
  rdrregister();
  static const convhostcb cb = {memread, memseek, memtell, memalloc, memfree};
  memhost h{&bytes, 0};
  convstate* st = convopen(&h, &cb);
  verdict v{1, ""};
  if (!st) return v;
  if (format && convsetformat(st, format, 0) != 0) {
    convclose(st);
    return v;
  }
  std::string text;
  static char buf[65536];
  for (int n = 1, r = 0; n > 0;) {
    r = convgettext(st, buf, sizeof buf, &n);
    if (r == -1) {
      convclose(st);
      return v;
    }
    if (n > 0) text.append(buf, n);
  }
  v.rc = convcut(st) ? 3 : 0;
  v.text = text;
  convclose(st);
  return v;
}

// The words of a text, with their counts.
std::multiset<std::string> wordset(const std::string& text) {
  std::vector<std::string> w = words(text);
  return {w.begin(), w.end()};
}

std::multiset<std::string> minus(const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
  std::multiset<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

bool within(const std::multiset<std::string>& part, const std::multiset<std::string>& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// Every real Word 2, Word 6 and WordPerfect document, cut at 5 to 97 % of
// its bytes and with its last 1 to 4 bytes missing: both tools give the
// same verdict, never 0 (every one of these files is shorter than its
// header or its allocation table says), and the same words, but for the
// words the two already part on in the whole document; so does the full
// reader of the Word documents (kescvt -z), which writes the notes and
// headers whose tables a cut took after the main text, as the others do.
// A fast-saved Word 6 file cut near its end keeps the pieces that lie
// inside the file.
// The folder of the real documents, beside the project's root; empty when
// it is absent.
std::filesystem::path realdocs() {
  for (const char* up : {"/../shared/data/real", "/../../shared/data/real"})
    if (std::filesystem::is_directory(std::string(KES_SOURCE_DIR) + up)) return std::string(KES_SOURCE_DIR) + up;
  return {};
}

TEST(Kesflt, EveryCutOfTheRealDocumentsGetsOneVerdictFromBothTools) {
  std::filesystem::path real = realdocs();
  if (real.empty()) GTEST_SKIP() << "the real documents (../shared/data/real) are absent";
  cxtestdir d;
  for (const char* name : {"word2.doc", "Bug51944.doc", "Word6.doc", "Word6_sections.doc", "Word6_sections2.doc",
                           "word95err.doc", "TOPOPREC.WPD", "testWordPerfect_6_61.wpd"}) {
    std::ifstream in(real / name, std::ios::binary);
    std::string whole(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(whole.size(), 1000u) << name;
    verdict cvtwhole = converted(d, whole), fltwhole = filtered(whole);
    ASSERT_EQ(cvtwhole.rc, 0) << name;
    ASSERT_EQ(fltwhole.rc, 0) << name;
    std::multiset<std::string> cw = wordset(cvtwhole.text), fw = wordset(fltwhole.text);
    // What only one tool reads of the whole document (a WordPerfect
    // figure's caption, say) it may read of a cut one.
    std::multiset<std::string> cvtonly = minus(cw, fw), fltonly = minus(fw, cw);
    // The Word documents through the full reader too (kescvt -z).
    bool word = std::string(name).ends_with(".doc");
    verdict zwhole = word ? converted(d, whole, true) : verdict{};
    std::multiset<std::string> zw = wordset(zwhole.text), zonly = minus(zw, cw), notz = minus(cw, zw);
    if (word) {
      ASSERT_EQ(zwhole.rc, 0) << name;
    }
    std::vector<size_t> cuts;
    for (int pct : {5, 10, 30, 50, 70, 90, 97}) cuts.push_back(whole.size() * pct / 100);
    for (size_t k = 1; k <= 4; k++) cuts.push_back(whole.size() - k);
    for (size_t n : cuts) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(n) + " of " + std::to_string(whole.size()));
      std::string cut = whole.substr(0, n);
      verdict cvt = converted(d, cut), flt = filtered(cut);
      EXPECT_EQ(cvt.rc, flt.rc);
      EXPECT_TRUE(cvt.rc == 3 || cvt.rc == 1) << cvt.rc;
      std::multiset<std::string> c = wordset(cvt.text), f = wordset(flt.text);
      EXPECT_TRUE(within(minus(c, f), cvtonly) && within(minus(f, c), fltonly))
          << "kescvt: " << c.size() << " words, kesflt: " << f.size();
      if (word) {
        verdict z = converted(d, cut, true);
        std::multiset<std::string> zs = wordset(z.text);
        EXPECT_EQ(z.rc, cvt.rc) << "kescvt -z";
        EXPECT_TRUE(within(minus(zs, c), zonly) && within(minus(c, zs), notz))
            << "kescvt: " << c.size() << " words, kescvt -z: " << zs.size();
      }
      if (std::string(name) == "Bug51944.doc" && n == whole.size() * 97 / 100) {
        // 830 bytes of 27,648 missing, from the middle of its text's stream.
        EXPECT_GE(5 * c.size(), 4 * cw.size());
        EXPECT_GE(5 * f.size(), 4 * fw.size());
      }
    }
  }
}

// ---------------------------------------------------------------- damaged piece tables

// The "WordDocument" stream of a compound file; empty when it has none.
std::string wordstream(const std::string& path) {
  std::string out;
  cxstate* st = cxteststate();
  if (!st) return out;
  if (bfinit(st, 4, nullptr) == 0) {
    int slot = dfopen(st, path.c_str(), 1, nullptr, nullptr);
    int s = slot >= 0 ? dfstmopen(st, slot, "WordDocument", 1, 1) : -1;
    if (s >= 0) {
      out.resize(static_cast<size_t>(std::max(0, dfstmsize(st, slot, s))));
      out.resize(static_cast<size_t>(std::max(0, dfstmread(st, slot, s, out.data(), static_cast<int32_t>(out.size())))));
      dfstmclose(st, slot, s);
    }
    if (slot >= 0) dfdocclose(st, slot);
  }
  cxrunend(st);
  cxfreest(st);
  return out;
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// Where a Word 6 stream's piece descriptors start, and how many there are.
std::pair<size_t, size_t> descriptors(const std::string& s) {
  size_t at = le32(s, 352), end = at + le32(s, 356);
  while (at < end && s.at(at) == 1) at += 3 + (le32(s, at + 1) & 0xFFFF);
  if (at >= end || s.at(at) != 2) return {0, 0};
  size_t n = (le32(s, at + 1) - 4) / 12;
  return {at + 5 + 4 * (n + 1), n};
}

// The words of a text in their order.
std::vector<std::string> inorder(const std::string& text) {
  std::vector<std::string> w;
  std::string cur;
  for (unsigned char c : text + " ") {
    if (std::isalnum(c) || c >= 0x80) {
      cur += static_cast<char>(c);
    } else if (!cur.empty()) {
      w.push_back(cur);
      cur.clear();
    }
  }
  return w;
}

// A fast-saved Word 6 document whose piece descriptors are zeroed (one at
// a time, and from the k-th to the last) has pieces that the table places
// in the file's header; others place them past the end of the stream.
// Both tools call it damaged (3), give the same words, keep the text of
// the pieces that are sound, in their order, and write no byte of the
// header: a piece read from there would begin with the file's identifier.
// A table that places no text at all (every descriptor zeroed, or the
// whole Clx) leaves both tools reading the text as the file stores it, the
// same words either way (and the full reader, kescvt -z, the same as the
// extractor). A generated document, and a real one when the real documents
// are there.
TEST(Kesflt, BothToolsDropThePiecesADamagedTablePutsInTheHeader) {
  cxtestdir d;
  std::vector<std::pair<std::string, std::string>> streams;
  std::vector<std::string> text;
  for (const char* w : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"})
    text.push_back(std::string(w) + " piece of the text; ");
  text.back() += "\r";
  wgen::bytes gen = wgen::stream({wgen::word6, text, true});
  streams.push_back({"generated", std::string(gen.begin(), gen.end())});
  std::filesystem::path real = realdocs();
  if (!real.empty()) streams.push_back({"Bug51944.doc", wordstream(real / "Bug51944.doc")});
  auto wrap = [](const std::string& s) {
    dft::bytes b = dft::write({{"WordDocument", dft::bytes(s.begin(), s.end())}});
    return std::string(b.begin(), b.end());
  };
  for (const auto& [name, whole] : streams) {
    SCOPED_TRACE(name);
    auto [at, n] = descriptors(whole);
    ASSERT_GT(n, 2u);
    verdict cw = converted(d, wrap(whole)), fw = filtered(wrap(whole));
    ASSERT_EQ(cw.rc, 0);
    ASSERT_EQ(fw.rc, 0);
    std::vector<std::string> all = inorder(cw.text);
    const std::string id[] = {whole.substr(0, 2), {whole[1], whole[0]}};
    for (const std::string& t : {cw.text, fw.text})
      for (const std::string& i : id) ASSERT_EQ(t.find(i), std::string::npos);
    // Every single descriptor, tails from a sample of k, the Clx, and
    // pieces past the stream.
    struct damage {
      size_t from, to;  // descriptors zeroed; the Clx when from > to
      bool past;        // their offsets put past the stream instead
    };
    std::vector<damage> cases;
    for (size_t i = 0; i < n; i++) cases.push_back({i, i + 1, false});
    for (size_t k = 0; k < n; k += k < 3 ? 1 : 4) cases.push_back({k, n, false});
    cases.push_back({1, 0, false});
    cases.push_back({1, 2, true});
    cases.push_back({n / 2, n, true});
    std::set<std::vector<std::string>> unplaced;
    for (const damage& c : cases) {
      SCOPED_TRACE(c.from > c.to ? "the Clx zeroed"
                                 : "descriptors " + std::to_string(c.from) + " to " + std::to_string(c.to - 1) +
                                       (c.past ? " past the stream" : ""));
      std::string s = whole;
      if (c.from > c.to) {
        s.replace(le32(s, 352), le32(s, 356), le32(s, 356), '\0');
      } else if (c.past) {
        for (size_t i = c.from; i < c.to; i++) s.replace(at + 8 * i + 2, 4, wpg::le32(static_cast<uint32_t>(s.size())));
      } else {
        s.replace(at + 8 * c.from, 8 * (c.to - c.from), 8 * (c.to - c.from), '\0');
      }
      verdict cvt = converted(d, wrap(s)), flt = filtered(wrap(s));
      EXPECT_EQ(cvt.rc, 3);
      EXPECT_EQ(flt.rc, 3);
      EXPECT_EQ(words(cvt.text), words(flt.text)) << "kescvt:\n" << cvt.text << "\nkesflt:\n" << flt.text;
      // The full reader (kescvt -z) of the real document, whose tables it
      // reads, on the cases of more than one piece.
      if (name != "generated" && c.to != c.from + 1) {
        verdict z = converted(d, wrap(s), true);
        EXPECT_EQ(z.rc, 3);
        EXPECT_EQ(words(z.text), words(cvt.text)) << "kescvt -z:\n" << z.text;
      }
      for (const std::string& t : {cvt.text, flt.text})
        for (const std::string& i : id) EXPECT_EQ(t.find(i), std::string::npos) << t;
      if (c.from > c.to || (c.from == 0 && c.to == n)) {
        unplaced.insert(words(cvt.text));
      } else if (c.to == n) {
        // The text up to the first zeroed piece, its last word perhaps cut.
        std::vector<std::string> part = inorder(cvt.text);
        ASSERT_LE(part.size(), all.size());
        if (!part.empty()) part.pop_back();
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin()));
      }
    }
    EXPECT_EQ(unplaced.size(), 1u);
    EXPECT_FALSE(unplaced.begin()->empty());
  }
}

// A damaged piece table gets one verdict and one text on every road: the
// converters' text extractor (kescvt), their full reader (kescvt -z) and
// the framework (kesflt; Mac Word given as format 49). A piece in the
// header (a zeroed descriptor) or at 0x7ffffff0 gives no text, and the
// sound pieces give theirs; a table that does not parse or places nothing
// leaves the text where the file stores it: all of it here, stored last
// piece first (a Clx that runs past the input is such a table). Either is
// damage (3), and no byte of the header is text. Main-text positions no
// piece holds give nothing, and a file that is not fast-saved gives nothing
// past fcMac: damage, and no byte of the tables is text. A sound piece over
// two stories gives each its part (0).
TEST(Kesflt, EveryRoadReadsADamagedPieceTableByOneRule) {
  cxtestdir d;
  std::vector<std::string> p = pdmg::pieces(wgen::word6), h = pdmg::headers(wgen::word2);
  std::string all = p[0] + p[1] + p[2] + p[3];
  struct {
    const char* what;
    pdmg::shape shape;
    int rc;
    std::string text;  // its words, in any order
  } cases[] = {
      {"a sound table", pdmg::SOUND, 0, all},
      {"the second half of the descriptors zeroed", pdmg::TAILZEROED, 3, p[0] + p[1]},
      {"every descriptor zeroed", pdmg::ALLZEROED, 3, all},
      {"a table length past the input", pdmg::LENGTHPAST, 3, all},
      {"a zeroed Clx that ends the file", pdmg::ZEROEDATEND, 3, all},
      {"the Clx pointer on the text", pdmg::ONTEXT, 3, all},
      {"a piece at 0x7ffffff0", pdmg::PIECEAT2G, 3, p[0] + p[2] + p[3]},
      {"one piece over the main text, a header and a footer", pdmg::ACROSSSTORIES, 0, all + h[0] + h[1]},
      {"a main text past the pieces", pdmg::MAINPAST, 3, all},
      {"positions no piece holds", pdmg::FIRSTGAP, 3, p[1] + p[2] + p[3]},
      {"a Clx past the input", pdmg::CLXPAST, 3, all},
      {"not fast-saved, a main text past fcMac", pdmg::PLAINPAST, 3, all},
  };
  const struct {
    const char* name;
    wgen::kind k;
  } kinds[] = {{"Word 2", wgen::word2}, {"Mac Word 5", wgen::mac5}, {"Word 6", wgen::word6}};
  for (const auto& kind : kinds) {
    for (const auto& c : cases) {
      // Stories over pieces in Word 2: the generator writes no Word 6
      // headers, and the framework writes none of Mac Word's sections.
      if (kind.k != wgen::word2 && c.shape == pdmg::ACROSSSTORIES) continue;
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      wgen::bytes b = pdmg::make(kind.k, c.shape);
      std::string doc(b.begin(), b.end());
      const struct {
        const char* road;
        verdict v;
      } roads[] = {{"kescvt", converted(d, doc)},
                   {"kescvt -z", converted(d, doc, true)},
                   {"kesflt", filtered(doc, kind.k == wgen::mac5 ? 49 : 0)}};
      for (const auto& r : roads) {
        EXPECT_EQ(r.v.rc, c.rc) << r.road;
        EXPECT_EQ(words(r.v.text), words(c.text)) << r.road << ":\n" << r.v.text;
      }
    }
  }
}

}  // namespace

namespace {

// A name that holds a byte the converters' records are made of (ESC opens
// a record, GS and US divide it, RS ends it): a style's, a font's, a
// bookmark's (and the field's that refers to it) and the file an INCLUDE
// field names. Every road keeps every word it keeps of the same document
// with a plain mark in the names, and the full reader its zones too.
TEST(Kesflt, EveryRoadKeepsTheWordsAroundNamesHoldingRecordBytes) {
  cxtestdir d;
  const char* roadnames[] = {"kescvt", "kescvt -z", "kesflt"};
  auto roads = [&](const wgen::bytes& b, std::vector<verdict>* v, std::string* zones) {
    std::string doc(b.begin(), b.end());
    *v = {converted(d, doc), converted(d, doc, true)};
    *zones = d.get("cut.zones");
    v->push_back(filtered(doc));
  };
  std::vector<verdict> want;
  std::string wantzones;
  roads(wgen::namesdoc('_'), &want, &wantzones);
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(roadnames[i]);
    EXPECT_EQ(want[i].rc, 0);
    EXPECT_TRUE(within(wordset("Alpha words bravo charlie Delta words close it"), wordset(want[i].text)))
        << want[i].text;
  }
  for (char mark : {'\x1b', '\x1d', '\x1e', '\x1f'}) {
    std::vector<verdict> got;
    std::string zones;
    roads(wgen::namesdoc(mark), &got, &zones);
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE(std::string(roadnames[i]) + ", names holding byte " + std::to_string(mark));
      EXPECT_EQ(got[i].rc, want[i].rc);
      EXPECT_EQ(words(got[i].text), words(want[i].text)) << got[i].text;
    }
    EXPECT_EQ(got[1].text, want[1].text);
    EXPECT_EQ(zones, wantzones);
  }
}

// A Word file that is not fast-saved keeps every story in fcMin..fcMac-1
// and its tables after it. A story the header's lengths carry past fcMac
// (the header story, pushed there by a main text 100 longer or itself
// 10,000 longer, or an fcMac lowered into it) ends at fcMac, and the
// document is damaged: no road writes a byte past fcMac (a bookmark name
// lies there in Word 2; the words of the header and footer past the
// lowered fcMac), each keeps the main text, and each says 3. Word 2 and
// Word 6 alike.
TEST(Kesflt, NoRoadReadsAStoryPastFcMac) {
  cxtestdir d;
  const char* roadnames[] = {"kescvt", "kescvt -z", "kesflt"};
  for (wgen::kind k : {wgen::word2, wgen::word6}) {
    std::string eol = pdmg::end(k), head = "Header hotel india juliet." + eol, foot = "Footer kilo lima." + eol;
    std::string main = "Alpha bravo \x02 charlie delta echo." + eol, note = "Note" + eol;
    wgen::bytes sound;
    if (k == wgen::word2) {
      wgen::storyspec s{k, main};
      s.notes = {{12, note}};
      s.hf = {head, foot};
      s.sections = {{0, "\x80\x0a"}};
      s.tables = {{wgen::BKNAMES, std::string(2, '\0') + wgen::counted("Zulu") + wgen::counted("Yankee")}};
      sound = wgen::makestories(s);
    } else {
      wgen::w6spec s;
      s.text = {k, {main + note + head + foot}};
      s.ccpftn = static_cast<int32_t>(note.size());
      s.ccphdd = static_cast<int32_t>(head.size() + foot.size());
      s.fndref = {12, static_cast<int32_t>(main.size())};
      s.fndtxt = {0, s.ccpftn};
      s.seds = {{0, std::string("\x99\x05", 2)}};
      s.hdd = {0, static_cast<int32_t>(head.size()), s.ccphdd, s.ccphdd};
      sound = wgen::word6stream(s);
      wgen::put(sound, 60, static_cast<uint64_t>(s.ccphdd), 4, false);
    }
    auto changed = [&](wgen::bytes b, size_t at, int64_t by) {
      wgen::put(b, at, pdmg::get(b, at, 4, false) + by, 4, false);
      if (k == wgen::word2) return b;
      dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
      return wgen::bytes(f.begin(), f.end());
    };
    // fcMac after "Header hotel ": the rest of the header and the footer
    // lie past it.
    int64_t intoheader = static_cast<int64_t>(main.size() + note.size() + 13) -
                         static_cast<int64_t>(pdmg::get(sound, 28, 4, false) - pdmg::get(sound, 24, 4, false));
    struct {
      std::string what;
      wgen::bytes doc;
      int rc;
      int header;  // the header's and footer's words: 0 none, 1 some or none (as main text), 2 as sound
    } cases[] = {
        {"sound", changed(sound, 52, 0), 0, 2},
        {"the main text 100 longer", changed(sound, 52, 100), 3, 1},
        {"the header story 10,000 longer", changed(sound, 60, 10000), 3, 2},
        {"fcMac inside the header story", changed(sound, 28, intoheader), 3, 0},
    };
    if (k == wgen::word2) {
      wgen::bytes none = wgen::make({k, {"Alpha bravo charlie delta echo." + eol}});
      wgen::put(none, 60, 10000, 4, false);
      EXPECT_EQ(converted(d, std::string(none.begin(), none.end())).rc, 3) << "no header story, one 10,000 long";
    }
    std::vector<verdict> whole;
    for (auto& c : cases) {
      std::string doc(c.doc.begin(), c.doc.end());
      std::vector<verdict> v = {converted(d, doc), converted(d, doc, true), filtered(doc)};
      if (whole.empty()) whole = v;
      for (int r = 0; r < 3; r++) {
        SCOPED_TRACE(std::string(k == wgen::word2 ? "Word 2, " : "Word 6, ") + c.what + ", " + roadnames[r]);
        EXPECT_EQ(v[r].rc, c.rc);
        EXPECT_TRUE(within(wordset("Alpha bravo charlie delta echo"), wordset(v[r].text))) << v[r].text;
        for (const char* past : {"Zulu", "Yankee", "india", "juliet", "kilo", "lima"}) {
          bool may = c.header > 0 && past[0] >= 'a';
          EXPECT_TRUE(may || v[r].text.find(past) == std::string::npos) << past << " in\n" << v[r].text;
        }
        // What each road writes of the sound document (the filter, say,
        // writes no header a section of this one does not place).
        EXPECT_TRUE(c.header < 2 || within(wordset(whole[r].text), wordset(v[r].text))) << v[r].text;
      }
    }
  }
}

}  // namespace

namespace {

// How many times a word stands in a text, joined to others or not (the
// full reader writes a header before the main text with no break between).
size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

// Damage a Word 6 file holds in its tables: a section's properties or a
// property page past the stream, a note's or a header's span that starts
// below its story. Every road judges these tables by one rule (the
// extractor too, which reads no more of them than that needs): each calls
// it damage (3), and both readers read each word once, keeping the words
// of the extractor.
TEST(Kesflt, BothReadersOfTheTablesCallTheirDamageDamage) {
  cxtestdir d;
  using wgen::w6spec;
  auto runs = [](const std::string& text, const std::string& special) {
    std::vector<wgen::w6run> r;
    int last = -1;
    for (size_t i = 0; i < text.size(); ++i) {
      int spec = special.find(text[i]) != std::string::npos;
      if (spec != last) r.push_back({static_cast<int32_t>(i), spec ? std::string("\x75\x01", 2) : ""});
      last = spec;
    }
    return r;
  };
  auto note = [&](std::vector<int32_t> txt) {
    w6spec s;
    s.text = {wgen::word6, {"one\x02 two\r\x02 note\r"}};
    s.ccpftn = 7;
    s.chps = runs(s.text.pieces[0], "\x02");
    s.fndref = {3, 9};
    s.fndtxt = txt;
    return wgen::word6stream(s);
  };
  auto header = [](std::vector<int32_t> hdd) {
    w6spec s;
    s.text = {wgen::word6, {"body\rHead\rFoot\r"}};
    s.ccphdd = 10;
    s.seds = {{0, std::string("\x99\x05", 2)}};
    s.hdd = hdd;
    wgen::bytes b = wgen::word6stream(s);
    wgen::put(b, 60, 10, 4, false);
    return b;
  };
  // The first SEPX or page number the tables name, moved past the stream.
  auto past = [](wgen::bytes b, bool page) {
    size_t fc = pdmg::get(b, page ? 192 : 136, 4, false), lcb = pdmg::get(b, page ? 196 : 140, 4, false);
    size_t n = (lcb - 4) / (page ? 6 : 16);
    if (page)
      wgen::put(b, fc + 4 * (n + 1), b.size() / 512 + 10, 2, false);
    else
      wgen::put(b, fc + 4 * (n + 1) + 2, b.size() + 100, 4, false);
    return b;
  };
  w6spec paged;
  paged.text = {wgen::word6, {"alpha\rbravo\r"}};
  paged.paps = {{0, ""}, {6, ""}};
  paged.seds = {{0, std::string("\x99\x05", 2)}};
  wgen::bytes sound = wgen::word6stream(paged);
  struct {
    const char* what;
    wgen::bytes stream;
    int rc;
    const char* once;
  } cases[] = {
      {"sound sections and pages", sound, 0, "alpha bravo"},
      {"a section's properties past the stream", past(sound, false), 3, "alpha bravo"},
      {"a paragraph page past the stream", past(sound, true), 3, "alpha bravo"},
      {"a sound note", note({0, 7}), 0, "one two note"},
      {"a note span below its story", note({-9, 7}), 3, "one two note"},
      {"a note span far below the text", note({-2000000000, 7}), 3, "one two"},
      {"a sound header", header({0, 5, 10, 10}), 0, "body"},
      {"a header story below the header text", header({-10, 5, 10, 10}), 3, "body"},
      {"a header story far below the text", header({-2000000000, 10, 10, 10}), 3, "body"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    dft::bytes f = dft::write({{"WordDocument", dft::bytes(c.stream.begin(), c.stream.end())}});
    std::string doc(f.begin(), f.end());
    verdict plain = converted(d, doc), zones = converted(d, doc, true), flt = filtered(doc);
    EXPECT_EQ(plain.rc, c.rc);
    EXPECT_EQ(zones.rc, c.rc);
    EXPECT_EQ(flt.rc, c.rc);
    for (const std::string& word : words(c.once)) {
      EXPECT_EQ(count(zones.text, word), 1u) << word << " in\n" << zones.text;
      EXPECT_EQ(count(flt.text, word), 1u) << word << " in\n" << flt.text;
    }
  }
}

// A Word 1.x/2.0 paragraph ends with CR LF; a file that keeps no paragraph
// pages may store the CR alone. Every road keeps the paragraphs apart: the
// words around the mark are never joined.
TEST(Kesflt, EveryRoadKeepsTheWordsAroundAParagraphMarkStoredAlone) {
  cxtestdir d;
  for (const char* text : {"The lazy dog.\rPack my box.\r", "The lazy dog.\r\nPack my box.\r\n",
                           "The lazy dog.\rPack my\r\nbox.\r"}) {
    SCOPED_TRACE(text);
    wgen::bytes b = wgen::make({wgen::word2, {text}});
    std::string doc(b.begin(), b.end());
    for (const verdict& v : {converted(d, doc), converted(d, doc, true), filtered(doc)}) {
      EXPECT_EQ(v.rc, 0);
      EXPECT_EQ(words(v.text), words("The lazy dog Pack my box")) << v.text;
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- stories the tables cannot place, notes in words

std::string str(const wgen::bytes& b) { return std::string(b.begin(), b.end()); }

// The words of a multiset, for a message.
std::string listed(const std::multiset<std::string>& w) {
  std::string s;
  for (const std::string& x : w) s += " " + x;
  return s;
}

// Every road on one document (kesflt given a format for Mac Word): the
// verdict of each, and whether each holds every word of the extractor's
// text. The verdicts are returned, kescvt's first.
std::vector<verdict> everyroad(const cxtestdir& d, const std::string& doc, int format = 0) {
  std::vector<verdict> v = {converted(d, doc), converted(d, doc, true), filtered(doc, format)};
  const char* names[] = {"kescvt", "kescvt -z", "kesflt"};
  std::multiset<std::string> want = wordset(v[0].text);
  for (size_t r = 0; r < v.size(); r++) {
    SCOPED_TRACE(names[r]);
    EXPECT_EQ(v[r].rc, v[0].rc);
    std::multiset<std::string> got = wordset(v[r].text);
    EXPECT_TRUE(within(want, got)) << "missing:" << listed(minus(want, got)) << "\n" << v[r].text;
  }
  return v;
}

// A copy of a Word file (or Word 6 stream) whose table at header field f
// (a 32-bit position, then a length of width bytes) is damaged: its bytes
// zeroed, moved onto the file's header or the text, over the table of
// field g, or its length 0.
enum tabdamage { ZEROED, ONHEADER, ONTEXT, OVER, NOLENGTH, FILLED };
const char* const kdamagenames[] = {"zeroed", "moved onto the header", "moved onto the text", "over another table",
                                    "of length 0", "filled with 0xFF"};
wgen::bytes tabdamaged(wgen::bytes b, size_t f, int width, tabdamage how, size_t g = 0) {
  size_t fc = pdmg::get(b, f, 4, false), lcb = pdmg::get(b, f + 4, width, false);
  switch (how) {
    case ZEROED:
    case FILLED:
      for (size_t i = fc; i < fc + lcb && i < b.size(); i++) b[i] = how == FILLED ? 0xFF : 0;
      break;
    case ONHEADER: wgen::put(b, f, 0, 4, false); break;
    case ONTEXT: wgen::put(b, f, pdmg::get(b, 24, 4, false), 4, false); break;
    case OVER: wgen::put(b, f, pdmg::get(b, g, 4, false), 4, false); break;
    case NOLENGTH: wgen::put(b, f, 0, width, false) , wgen::put(b, f + 4, 0, width, false); break;
  }
  return b;
}

std::string ole(const wgen::bytes& stream) {
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(stream.begin(), stream.end())}});
  return std::string(f.begin(), f.end());
}

// A Word 2 document of n notes, each referenced inside the text of a
// paragraph of its own; fast-saved or not.
wgen::bytes notesdoc(int n, bool fast) {
  wgen::storyspec s;
  s.k = wgen::word2;
  for (int i = 0; i < n; i++) {
    s.main += "Main words one two three four five";
    s.notes.push_back({static_cast<int64_t>(s.main.size()), "\x02 Note n" + std::to_string(i) + " text\r\n"});
    s.main += "\x02 six.\r\n";
  }
  s.complex = fast;
  return wgen::makestories(s);
}

// A story the header counts that its tables cannot place is damage (3) on
// every road, and every road keeps each word of it once: what the tables
// do place where they place it, the rest after the main text. Notes:
// 1,000 notes whose tables are cut to 500 (both, or either), plain and
// fast-saved. Headers: a section table or header story table zeroed, moved
// onto the file's header or the text, over the other table, or of length
// 0, on a generated Word 2 document and on word2.doc.
TEST(Kesflt, EveryRoadKeepsTheStoriesItsTablesCannotPlace) {
  cxtestdir d;
  const size_t ref = wgen::tableat(wgen::word2, wgen::FNDREF), txt = wgen::tableat(wgen::word2, wgen::FNDTXT);
  for (bool fast : {false, true}) {
    wgen::bytes sound = notesdoc(1000, fast);
    auto cut = [&](bool refs, bool texts) {
      wgen::bytes b = sound;
      if (refs) wgen::put(b, ref + 4, 4 * 501 + 2 * 500, 2, false);
      if (texts) wgen::put(b, txt + 4, 4 * 501, 2, false);
      return b;
    };
    struct {
      const char* what;
      wgen::bytes doc;
      int rc;
    } cases[] = {{"sound", sound, 0},
                 {"both tables cut to 500 notes", cut(true, true), 3},
                 {"the references cut to 500", cut(true, false), 3},
                 {"the texts cut to 500", cut(false, true), 3}};
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(fast ? "fast-saved, " : "") + c.what);
      std::vector<verdict> v = everyroad(d, str(c.doc));
      EXPECT_EQ(v[0].rc, c.rc);
      for (const verdict& r : v) {
        std::multiset<std::string> w = wordset(r.text);
        for (const char* note : {"n0", "n499", "n500", "n999"}) EXPECT_EQ(w.count(note), 1u) << note;
      }
    }
  }
  // Headers and footers placed by a section table.
  wgen::storyspec s;
  s.k = wgen::word2;
  s.main = "Alpha bravo charlie.\r\nDelta echo\x02 foxtrot.\r\n";
  s.notes = {{static_cast<int64_t>(s.main.find('\x02')), "\x02 Golf hotel note.\r\n"}};
  s.hf = {"India juliet header.\r\n", "Kilo lima footer.\r\n", ""};
  s.sections = {{0, "\x80\x0a"}};
  std::vector<std::pair<std::string, wgen::bytes>> docs = {{"generated", wgen::makestories(s)}};
  std::filesystem::path real = realdocs();
  if (!real.empty()) {
    std::ifstream in(real / "word2.doc", std::ios::binary);
    std::string w2(std::istreambuf_iterator<char>(in), {});
    docs.push_back({"word2.doc", wgen::bytes(w2.begin(), w2.end())});
  }
  const size_t sed = wgen::tableat(wgen::word2, wgen::SED), hdd = wgen::tableat(wgen::word2, wgen::HDD);
  for (const auto& [name, doc] : docs) {
    SCOPED_TRACE(name);
    std::vector<verdict> whole = everyroad(d, str(doc));
    EXPECT_EQ(whole[0].rc, 0);
    for (size_t table : {sed, hdd}) {
      for (tabdamage how : {ZEROED, ONHEADER, ONTEXT, OVER, NOLENGTH}) {
        SCOPED_TRACE(std::string(table == sed ? "the section table " : "the header table ") + kdamagenames[how]);
        std::vector<verdict> v = everyroad(d, str(tabdamaged(doc, table, 2, how, table == sed ? hdd : sed)));
        EXPECT_EQ(v[0].rc, 3);
        // No road writes a word more often than the sound document has it.
        for (size_t r = 1; r < v.size(); r++) {
          std::multiset<std::string> w = wordset(v[r].text);
          EXPECT_TRUE(within(w, wordset(whole[0].text))) << "more than once:" << listed(minus(w, wordset(whole[0].text)));
        }
      }
    }
  }
}

// A note's text keeps its first letter, and a note whose reference stands
// inside a word leaves the word whole on every road: the note follows the
// word. Notes and table cells are parted from the words around them, and
// headers and footers from the main text. Word 2 (with a table of three
// cells, as the generator's stories document has it), Word 6 and a real
// Cyrillic Word 6 document; the reference after a word, inside one (on the
// automatic number, in Latin and Cyrillic text) and on a letter a damaged
// table puts it on.
TEST(Kesflt, NotesKeepTheirLettersAndTheWordsAroundThem) {
  cxtestdir d;
  auto m = [](std::initializer_list<int> b) {
    std::string r;
    for (int v : b) r += static_cast<char>(v);
    return r;
  };
  auto w16 = [&](int v) { return m({v & 0xFF, v >> 8 & 0xFF}); };
  wgen::storyspec s;
  s.k = wgen::word2;
  std::string first = "First section words.\r\n\x0c";
  std::string cells = "Alpha\x07" "Beta\x07" "Gamma\x07" "\x07";
  std::string body = "\r\nBody with a note\x02 and more.\r\nKo\x02mpania and \xCA\xEE\x02\xEC\xEF\xE0\xED\xE8\xFF stand.\r\n"
                     "A Member of it.\r\n";
  s.main = first + cells + body;
  size_t at = first.size();
  std::vector<size_t> refs;
  for (size_t i = s.main.find('\x02'); i != std::string::npos; i = s.main.find('\x02', i + 1)) refs.push_back(i);
  refs.push_back(s.main.find("Member") + 4);  // on its "e"
  const char* const texts[] = {"The note text.\r\n", "\x02 Second note.\r\n", "\x02 Third note.\r\n", "Fourth note.\r\n"};
  for (size_t i = 0; i < refs.size(); i++) s.notes.push_back({static_cast<int64_t>(refs[i]), texts[i]});
  s.hf = {"Odd head\r\n", "Odd foot\r\n", ""};
  s.sections = {{0, m({128, 0x0A})}};
  std::string def = m({3}) + w16(0) + w16(1440) + w16(2880) + w16(4320) + std::string(30, '\0');
  std::string in = m({24, 1});
  auto a = static_cast<int64_t>(at);
  s.paras = {{0, ""}, {a, in}, {a + 6, in}, {a + 11, in},
             {a + 17, in + m({25, 1, 153}) + w16(-480 & 0xFFFF) + m({152}) + w16(static_cast<int>(def.size())) + def},
             {a + 18, ""}};
  std::vector<verdict> v = everyroad(d, str(wgen::makestories(s)));
  EXPECT_EQ(v[0].rc, 0);
  for (const verdict& r : v) {
    std::multiset<std::string> w = wordset(r.text);
    for (const char* word : {"The", "Kompania", "\xCA\xEE\xEC\xEF\xE0\xED\xE8\xFF", "Member", "Fourth", "Alpha", "Beta",
                             "head", "foot", "First"})
      EXPECT_EQ(w.count(word), 1u) << word << " in\n" << r.text;
  }
  // The same notes in a Word 6 document, the numbers' marks special
  // characters.
  wgen::w6spec w6;
  std::string main = "Body with a note\x02 and Ko\x02mpania stand, a Member of it.\r";
  std::string notes = "\x02 Second note.\r\x02 Third note.\r\x02 Fourth note.\r";
  w6.text = {wgen::word6, {main + notes}};
  w6.ccpftn = static_cast<int32_t>(notes.size());
  w6.chps = {{0, ""}};
  for (size_t i = 0; i < (main + notes).size(); i++)
    if ((main + notes)[i] == '\x02') w6.chps.push_back({static_cast<int32_t>(i), "\x55\x01"}), w6.chps.push_back({static_cast<int32_t>(i + 1), ""});
  w6.fndref = {static_cast<int32_t>(main.find('\x02')), static_cast<int32_t>(main.find("mpania") - 1),
               static_cast<int32_t>(main.find("Member") + 4), static_cast<int32_t>(main.size())};
  w6.fndtxt = {0, 15, 29, static_cast<int32_t>(notes.size())};
  v = everyroad(d, ole(wgen::word6stream(w6)));
  EXPECT_EQ(v[0].rc, 0);
  for (const verdict& r : v) {
    std::multiset<std::string> w = wordset(r.text);
    for (const char* word : {"Body", "Kompania", "Member", "Second", "Third", "Fourth"})
      EXPECT_EQ(w.count(word), 1u) << word << " in\n" << r.text;
  }
  // A real Cyrillic document given a footnote whose reference stands
  // inside its first word, "Компания" (in its code page), and whose text
  // is the main text's last words: tables written into zeros the stream
  // holds past fcMac.
  std::filesystem::path real = realdocs();
  if (real.empty()) return;
  std::string st = wordstream(real / "word95err.doc");
  wgen::bytes b(st.begin(), st.end());
  size_t fcmac = pdmg::get(b, 28, 4, false), zeros = st.find(std::string(48, '\0'), fcmac);
  ASSERT_NE(zeros, std::string::npos);
  const std::string word = "\xCA\xEE\xEC\xEF\xE0\xED\xE8\xFF";
  ASSERT_EQ(st.substr(pdmg::get(b, 24, 4, false), word.size()), word);
  int64_t ccp = static_cast<int64_t>(pdmg::get(b, 52, 4, false));
  int64_t len = ccp - 1 - static_cast<int64_t>(st.rfind(' ', pdmg::get(b, 24, 4, false) + ccp - 2) -
                                               pdmg::get(b, 24, 4, false));
  for (auto [off, v32] : {std::pair{zeros, int64_t{2}}, std::pair{zeros + 4, ccp - len}, std::pair{zeros + 16, int64_t{0}},
                          std::pair{zeros + 20, len}})
    wgen::put(b, off, static_cast<uint64_t>(v32), 4, false);
  wgen::put(b, 104, zeros, 4, false);
  wgen::put(b, 108, 10, 4, false);
  wgen::put(b, 112, zeros + 16, 4, false);
  wgen::put(b, 116, 8, 4, false);
  wgen::put(b, 52, static_cast<uint64_t>(ccp - len), 4, false);
  wgen::put(b, 56, static_cast<uint64_t>(len), 4, false);
  v = everyroad(d, ole(b));
  EXPECT_EQ(v[0].rc, 0);
  for (const verdict& r : v) EXPECT_EQ(wordset(r.text).count(word), wordset(v[0].text).count(word)) << r.text;
}

// Damage of the tables that lay out a text gets one verdict on every road,
// and every road keeps the extractor's words: a Word 6 section table
// zeroed or moved onto the file's header, a paragraph-run table over
// another table (a generated document, and real ones where they are); a
// Word 2 document whose fields' table lies past its end, or whose bytes
// past fcMac (its tables) are zeroed or 0xFF; a Word 1 file of 281 bytes
// and a Word 2 file cut inside its header.
TEST(Kesflt, EveryRoadGivesDamagedLayoutTablesOneVerdict) {
  cxtestdir d;
  const int sed = 136, chp = 184, pap = 192;
  wgen::w6spec g;
  g.text = {wgen::word6, {"alpha bravo\rcharlie delta\rHead words\rFoot words\r"}, false, 6000};
  g.ccphdd = 22;
  g.paps = {{0, ""}, {12, std::string("\x05\x01", 2)}};
  g.chps = {{0, ""}, {6, "\x55\x01"}, {11, ""}};
  g.seds = {{0, std::string("\x99\x0a", 2)}};
  g.hdd = {0, 11, 22, 22};
  wgen::bytes gen = wgen::word6stream(g);
  wgen::put(gen, 60, 22, 4, false);
  std::vector<std::pair<std::string, wgen::bytes>> streams = {{"generated", gen}};
  std::filesystem::path real = realdocs();
  // The real documents whose streams lie past the compound file's small
  // streams, where the copies go too (the readers want a Word 6 stream
  // there).
  for (const char* name : {"Word6_sections2.doc", "Bug51944.doc", "word95err.doc"}) {
    if (real.empty()) break;
    std::string s = wordstream(real / name);
    streams.push_back({name, wgen::bytes(s.begin(), s.end())});
  }
  for (const auto& [name, stream] : streams) {
    SCOPED_TRACE(name);
    EXPECT_EQ(everyroad(d, ole(stream))[0].rc, 0);
    struct {
      const char* what;
      wgen::bytes doc;
      int rc;  // -1: one verdict, whichever
    } cases[] = {
        {"the section table zeroed", tabdamaged(stream, sed, 4, ZEROED), 3},
        {"the section table moved onto the header", tabdamaged(stream, sed, 4, ONHEADER), 3},
        {"the paragraph runs' table over the section table", tabdamaged(stream, pap, 4, OVER, sed), 3},
        {"the paragraph runs' table over the character runs' table", tabdamaged(stream, pap, 4, OVER, chp), -1},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<verdict> v = everyroad(d, ole(c.doc));
      if (c.rc >= 0) {
        EXPECT_EQ(v[0].rc, c.rc);
      }
    }
  }
  // Word 1.x/2.0.
  std::vector<std::pair<std::string, wgen::bytes>> docs = {
      {"word2-full", wgen::makefull({{wgen::word2, {"Alpha bravo charlie.\r\n"}},
                                     {{wgen::STSH, wgen::stylesheet(wgen::word2, 0, wgen::counted("Normal"), "", "",
                                                                    {{0, 222}})},
                                      {wgen::FONTS, wgen::wordfonts(wgen::word2, {"Arial"})}},
                                     {{0, ""}}})},
      {"word2-paras", wgen::withparas({{wgen::word2, {"Alpha bravo.\r\nCharlie delta.\r\n"}}, {}, {{0, ""}}},
                                      {{0, std::string("\x05\x01", 2)}, {14, ""}})},
  };
  {
    wgen::storyspec s;
    s.k = wgen::word2;
    s.main = "Delta echo\x02 foxtrot.\r\n";
    s.notes = {{10, "\x02 Golf note.\r\n"}};
    s.hf = {"India header.\r\n", ""};
    s.sections = {{0, "\x80\x02"}};
    docs.push_back({"stories", wgen::makestories(s)});
  }
  if (!real.empty()) {
    std::ifstream in(real / "word2.doc", std::ios::binary);
    std::string w2(std::istreambuf_iterator<char>(in), {});
    docs.push_back({"word2.doc", wgen::bytes(w2.begin(), w2.end())});
  }
  for (const auto& [name, doc] : docs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(everyroad(d, str(doc))[0].rc, 0);
    wgen::bytes fields = doc;
    wgen::put(fields, 190, doc.size() + 100, 4, false);
    wgen::put(fields, 194, 10, 2, false);
    SCOPED_TRACE("the fields' table past the end");
    EXPECT_EQ(everyroad(d, str(fields))[0].rc, 3);
    size_t fcmac = pdmg::get(doc, 28, 4, false);
    for (uint8_t fill : {0x00, 0xFF}) {
      SCOPED_TRACE("the bytes past fcMac all " + std::to_string(fill));
      wgen::bytes b = doc;
      std::fill(b.begin() + static_cast<long>(fcmac), b.end(), fill);
      everyroad(d, str(b));
    }
  }
  for (auto [k, n] : {std::pair{wgen::word1, size_t{281}}, std::pair{wgen::word2, size_t{200}}}) {
    SCOPED_TRACE("a file cut to " + std::to_string(n) + " bytes");
    wgen::bytes b = wgen::make({k, {"Some words of a text.\r\n"}});
    b.resize(n);
    std::vector<verdict> v = everyroad(d, str(b));
    EXPECT_EQ(v[0].rc, 3);
  }
}

// ---------------------------------------------------------------- every story on every road

// A document's shape: its sections, each by the header and footer flags
// it sets (0 none; the header story holds a text for each flag set, in
// order, and then the texts no flag takes), whether a section mark ends
// each but the last, a title page in each; words holding note references
// (a word each: n references apart in it, or -n side by side); words
// holding an annotation's reference; the document's facing pages, and a
// damage of its document properties.
struct shape {
  const char* what;
  std::vector<int> flags;
  int unclaimed = 0;
  bool marks = true, title = false;
  std::vector<int> notes;
  int annots = 0;
  bool facing = false;
  int dop = -1;  // a tabdamage
  int rc = 0;
};

// The texts of a shape: the main text, its note references' and
// annotations' positions, the notes', headers' and annotations' texts; eol
// ends a paragraph, each note's and annotation's text starting with its
// mark.
struct shapetext {
  std::string main;
  std::vector<int64_t> noterefs, annotrefs;
  std::vector<std::string> notes, hf, annots;
};

shapetext textof(const shape& sh, const std::string& eol) {
  shapetext t;
  for (size_t i = 0; i < sh.flags.size(); i++) {
    t.main += "Section" + std::to_string(i) + " body words";
    if (i == 0) {
      for (size_t w = 0; w < sh.notes.size(); w++) {
        int n = sh.notes[w];
        t.main += " w" + std::to_string(w);
        for (int k = 0; k < std::abs(n); k++) {
          if (n > 0) t.main += static_cast<char>('a' + k);
          t.noterefs.push_back(static_cast<int64_t>(t.main.size()));
          t.main += '\x02';
          t.notes.push_back("\x02 Note" + std::to_string(t.notes.size()) + " text." + eol);
        }
        t.main += "end";
      }
      for (int a = 0; a < sh.annots; a++) {
        t.main += " remarked" + std::to_string(a);
        t.annotrefs.push_back(static_cast<int64_t>(t.main.size()));
        t.main += '\x05';
        t.annots.push_back("\x05Remark" + std::to_string(a) + " words." + eol);
      }
    }
    t.main += "." + eol;
    if (sh.marks && i + 1 < sh.flags.size()) t.main += '\x0c';
    for (int k = 0; k < 6; k++)
      if (sh.flags[i] >> k & 1) t.hf.push_back("S" + std::to_string(i) + "k" + std::to_string(k) + " words." + eol);
  }
  for (int u = 0; u < sh.unclaimed; u++) t.hf.push_back("Spare" + std::to_string(u) + " words." + eol);
  return t;
}

// The section starts of a main text: at 0 and after each section mark, or
// (without marks) after each paragraph.
std::vector<int64_t> sectionstarts(const shape& sh, const std::string& main, char mark) {
  std::vector<int64_t> at{0};
  for (size_t i = 0; i + 1 < main.size() && at.size() < sh.flags.size(); i++)
    if (main[i] == mark) at.push_back(static_cast<int64_t>(i) + 1);
  return at;
}

wgen::bytes word2of(const shape& sh) {
  shapetext t = textof(sh, "\r\n");
  wgen::storyspec s;
  s.k = wgen::word2;
  s.main = t.main;
  for (size_t i = 0; i < t.notes.size(); i++) s.notes.push_back({t.noterefs[i], t.notes[i]});
  for (size_t i = 0; i < t.annots.size(); i++) s.annots.push_back({t.annotrefs[i], t.annots[i]});
  s.hf = t.hf;
  std::vector<int64_t> at = sectionstarts(sh, t.main, sh.marks ? '\x0c' : '\n');
  for (size_t i = 0; i < sh.flags.size(); i++) {
    std::string mods;
    if (sh.flags[i]) mods += std::string("\x80") + static_cast<char>(sh.flags[i]);
    if (sh.title) mods += std::string("\x76\x01", 2);
    s.sections.push_back({at[i], mods});
  }
  s.tables = {{wgen::DOP, std::string(1, sh.facing ? '\x01' : '\0') + std::string(47, '\0')}};
  wgen::bytes b = wgen::makestories(s);
  if (sh.dop >= 0) b = tabdamaged(b, 274, 2, static_cast<tabdamage>(sh.dop), 154);
  return b;
}

wgen::bytes word6of(const shape& sh) {
  shapetext t = textof(sh, "\r");
  std::string notes, hf, annots;
  std::vector<int32_t> ftxt{0}, hdd{0}, atxt{0};
  for (const std::string& n : t.notes) ftxt.push_back(static_cast<int32_t>((notes += n).size()));
  for (const std::string& h : t.hf) hdd.push_back(static_cast<int32_t>((hf += h).size()));
  for (const std::string& a : t.annots) atxt.push_back(static_cast<int32_t>((annots += a).size()));
  wgen::w6spec w;
  std::string all = t.main + notes + hf + annots;
  w.text = {wgen::word6, {all}, false, 6000};
  w.ccpftn = static_cast<int32_t>(notes.size());
  w.ccphdd = static_cast<int32_t>(hf.size());
  w.ccpatn = static_cast<int32_t>(annots.size());
  // The notes' and annotations' marks are special characters.
  w.chps = {{0, ""}};
  for (size_t i = 0; i < all.size(); i++)
    if (all[i] == '\x02' || all[i] == '\x05')
      w.chps.push_back({static_cast<int32_t>(i), "\x55\x01"}), w.chps.push_back({static_cast<int32_t>(i) + 1, ""});
  for (int64_t r : t.noterefs) w.fndref.push_back(static_cast<int32_t>(r));
  for (int64_t r : t.annotrefs) w.atnref.push_back(static_cast<int32_t>(r));
  if (!w.fndref.empty()) w.fndref.push_back(static_cast<int32_t>(t.main.size())), w.fndtxt = ftxt;
  if (!w.atnref.empty()) w.atnref.push_back(static_cast<int32_t>(t.main.size())), w.atntxt = atxt;
  if (!t.hf.empty()) w.hdd = hdd;
  std::vector<int64_t> at = sectionstarts(sh, t.main, sh.marks ? '\x0c' : '\r');
  for (size_t i = 0; i < sh.flags.size(); i++) {
    std::string sprms;
    if (sh.flags[i]) sprms += std::string("\x99") + static_cast<char>(sh.flags[i]);
    if (sh.title) sprms += std::string("\x8f\x01", 2);
    w.seds.push_back({static_cast<int32_t>(at[i]), sprms});
  }
  wgen::bytes b = wgen::word6stream(w);
  if (sh.facing) b[pdmg::get(b, 336, 4, false)] = 1;
  if (sh.dop >= 0) b = tabdamaged(b, 336, 4, static_cast<tabdamage>(sh.dop), 176);
  return b;
}

// Every story the index road (kescvt) reads, every other road reads too,
// and no word more: the same words and the same verdict from kescvt -z and
// kesflt. Word 2 and Word 6 documents of each shape: sections that flag
// none, some or all of their headers and footers (odd, even, first) and a
// header story that holds texts no flag takes, from 1 to 1,000 sections,
// with and without section marks; words holding 1 to 4 note references,
// apart or side by side; annotations; damaged document properties, which
// are damage (3) on every road and lose no word.
TEST(Kesflt, EveryRoadReadsEveryStoryOfTheIndexRoad) {
  cxtestdir d;
  auto many = [](size_t n, std::vector<int> cycle) {
    std::vector<int> f;
    for (size_t i = 0; i < n; i++) f.push_back(cycle[i % cycle.size()]);
    return f;
  };
  std::vector<shape> shapes = {
      {"one section flags nothing, the header story holds texts", {0}, 3},
      {"1,000 sections flag nothing", many(1000, {0}), 4},
      {"100 sections flag all six", many(100, {0x3F})},
      {"100 sections flag all six, no section marks", many(100, {0x3F}), 0, false},
      {"sections flag some, a text no flag takes", many(12, {0x0A, 0, 0x3F, 0x05, 0x30}), 2},
      {"1,000 sections flag some, no section marks", many(1000, {0x02, 0, 0x28}), 1, false},
      {"even and odd, facing pages, a title page", {0x3F, 0x0F}, 0, true, true, {}, 0, true},
      {"notes: 1 to 4 in a word", {0x0A}, 0, true, false, {1, 2, 3, 4}},
      {"notes: 2 to 4 side by side", {0x0A}, 0, true, false, {-2, -3, -4, 1}},
      {"annotations", {0x3F}, 0, true, false, {2}, 3},
  };
  for (tabdamage how : {ZEROED, FILLED, ONHEADER, ONTEXT, OVER, NOLENGTH}) {
    // Four header stories: fewer than the eight special ones a filled
    // table names.
    shape sh{kdamagenames[how], {0x0A, 0x02}, 1};
    sh.dop = how;
    sh.rc = how == ZEROED || how == NOLENGTH ? 0 : 3;
    shapes.push_back(sh);
  }
  for (const shape& sh : shapes) {
    for (bool six : {false, true}) {
      SCOPED_TRACE(std::string(six ? "Word 6: " : "Word 2: ") + sh.what);
      std::string doc = six ? ole(word6of(sh)) : str(word2of(sh));
      std::vector<verdict> v = everyroad(d, doc);
      EXPECT_EQ(v[0].rc, sh.rc);
      std::multiset<std::string> want = wordset(v[0].text);
      // Each section's text, header or footer text and annotation holds the
      // word once.
      EXPECT_EQ(want.count("words"), textof(sh, "").hf.size() + sh.flags.size() + static_cast<size_t>(sh.annots));
      for (size_t r : {1, 2}) {
        std::multiset<std::string> got = wordset(v[r].text);
        EXPECT_TRUE(within(got, want)) << "more than the index road: " << listed(minus(got, want));
      }
    }
  }
}

}  // namespace
