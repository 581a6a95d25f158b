// The command-line driver: a document converts by hand as the pipeline
// would convert it; refusals end with a failing exit code and a message.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>

#include "converters/formats/tests/lotgen.h"
#include "converters/formats/tests/wpgen.h"
#include "converters/runtime/tests/cxtest.h"
#include "converters/runtime/tests/dftest.h"
#include "converters/word/tests/piecedamage.h"
#include "converters/word/tests/wordgen.h"

namespace {

int kescvt(const std::string &args) {
  int rc = std::system((std::string(KESCVT) + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct kcase {
  const char *name;
  std::string args;
  int rc;
  const char *out;  // the output file afterwards; none: no file is left
};

// Runs each case with its paths in the scratch folder.
void run(const cxtestdir &d, const std::vector<kcase> &cases) {
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string args;
    for (size_t i = 0, j; i < c.args.size(); i = j + 1) {
      j = c.args.find(' ', i);
      if (j == std::string::npos) j = c.args.size();
      std::string w = c.args.substr(i, j - i);
      args += (w[0] == '-' || (w[0] >= '0' && w[0] <= '9') || w == "x" ? w : d.file(w)) + " ";
    }
    EXPECT_EQ(kescvt(args), c.rc);
    if (c.rc == 2) continue;  // usage errors name no output
    std::string out = c.args.substr(c.args.rfind(' ') + 1);
    bool left = ::access(d.file(out).c_str(), F_OK) == 0;
    EXPECT_EQ(left, c.out != nullptr);
    if (c.out && left) { EXPECT_EQ(d.get(out), c.out); }
  }
}

TEST(Kescvt, ConvertsAsThePipelineAndRefusesWithExitCodes) {
  cxtestdir d;
  wgen::bytes w2 = wgen::make({wgen::word2, {"Hello\r", "World\r"}, true});
  wgen::bytes w6 = wgen::make({wgen::word6, {"Hello\r"}});
  d.put("w2.doc", std::string(w2.begin(), w2.end()));
  wgen::bytes w2p = wgen::make({wgen::word2, {"Hello\r\n", "World\r\n"}});
  d.put("w6.doc", std::string(w6.begin(), w6.end()));
  d.put("w2p.doc", std::string(w2p.begin(), w2p.end()));
  d.put("plain.txt", "just text\r\n");
  d.put("odd.bin", std::string(600, '\x90'));
  std::vector<kcase> cases = {
      {"recognised word 2", "w2.doc w2.txt", 0, "Hello\r\nWorld\r\n"},
      {"recognised word 6", "w6.doc w6.txt", 0, "Hello\r\n"},
      {"plain text passes through", "plain.txt plain.out", 0, "just text\r\n"},
      {"converter chosen by id", "-c 11 w2.doc c11.txt", 1, nullptr},
      {"unknown format", "odd.bin odd.txt", 1, nullptr},
      {"missing input", "none.doc none.txt", 1, nullptr},
      {"no output named", "w2.doc", 2, nullptr},
      {"bad id", "-c x w2.doc x.txt", 2, nullptr},
      // A zone file asks the Word converters for their full reader.
      {"zone file", "-z zones.txt w2p.doc z1.txt", 0, "Hello\r\nWorld\r\n"},
      {"zone file and id in either order", "-c 7 -z zones2.txt w2p.doc z2.txt", 0, "Hello\r\nWorld\r\n"},
      {"zone file with a converter of another format", "-z zones3.txt -c 9 w2p.doc z3.txt", 1, nullptr},
      {"zone file not named", "-z", 2, nullptr},
      // Never over the input; a failed run leaves an earlier output as it was.
      {"output naming the input", "w6.doc w6.doc", 2, nullptr},
      {"output of an earlier run", "-c 11 w2.doc w2.txt", 1, "Hello\r\nWorld\r\n"},
  };
  run(d, cases);
  EXPECT_EQ(d.get("zones.txt"), "0, 13, 0\r\n");
  EXPECT_EQ(d.get("zones2.txt"), "0, 13, 0\r\n");
  EXPECT_EQ(d.get("w6.doc"), std::string(w6.begin(), w6.end()));
  // "stdout" is the standard output, appended to as the shell opened it.
  d.put("log.txt", "first\n");
  EXPECT_EQ(kescvt(d.file("plain.txt") + " stdout >>" + d.file("log.txt")), 0);
  EXPECT_EQ(d.get("log.txt"), "first\njust text\r\n");
  EXPECT_NE(::access("stdout", F_OK), 0);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const cxtestdir &d) {
  std::map<std::string, std::string> all;
  for (const std::string &f : d.files()) all[f] = d.get(f);
  return all;
}

// The zone file is never the input nor the output: named as the input (by
// its name, a ./ form, a symbolic or a hard link) or as the output (there
// or not yet, or the standard output under its two names), the run is
// refused with 2, and every file is as it was, with none made.
TEST(Kescvt, NeverWritesTheZoneFileOverTheInputOrTheOutput) {
  cxtestdir d;
  wgen::bytes w2 = wgen::make({wgen::word2, {"Hello\r\n", "World\r\n"}});
  d.put("doc.doc", std::string(w2.begin(), w2.end()));
  d.put("out.txt", "earlier text\n");
  d.put("stdout.txt", "");
  d.put("stderr", "");
  ASSERT_EQ(::link(d.file("doc.doc").c_str(), d.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("doc.doc", d.file("soft").c_str()), 0);
  const std::map<std::string, std::string> before = snapshot(d);
  struct {
    const char *what;
    const char *args;
    const char *err;
  } cases[] = {
      {"the input's name", "-z doc.doc doc.doc new.txt", "the zone file names the input"},
      {"a ./ form of it", "-z ./doc.doc doc.doc new.txt", "the zone file names the input"},
      {"a symbolic link to it", "-z soft doc.doc new.txt", "the zone file names the input"},
      {"a hard link to it", "-c 7 -z hard doc.doc new.txt", "the zone file names the input"},
      {"the output", "-z out.txt doc.doc out.txt", "the zone file names the output"},
      {"a ./ form of the output", "-c 7 -z ./out.txt doc.doc out.txt", "the zone file names the output"},
      {"the output, not there yet", "-z new.txt doc.doc ./new.txt", "the zone file names the output"},
      {"the standard output as both", "-z stdout doc.doc -", "the zone file names the output"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = "cd " + d.path + " && " + KESCVT + " " + c.args + " >stdout.txt 2>stderr";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
    std::string err = d.get("stderr");
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    d.put("stderr", "");
    EXPECT_EQ(snapshot(d), before);
  }
}

// A run ended by a signal leaves nothing it made: no output, no zone file,
// no scratch folder in the temporary directory; an output that was there
// is as it was. The converter waits for ever on its input, a FIFO nobody
// writes to, and the signal goes once its scratch folder shows the run
// has begun.
TEST(Kescvt, AnInterruptedRunLeavesNothingBehind) {
  cxtestdir d;
  std::string tmp = d.file("tmp"), fifo = d.file("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct {
    const char *what;
    int sig;
    bool zones;
    const char *earlier;  // the output before the run; null: none
  } cases[] = {
      {"interrupted, with a zone file", SIGINT, true, nullptr},
      {"terminated, over an earlier output", SIGTERM, false, "earlier text\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    if (c.earlier) d.put("out.txt", c.earlier);
    std::vector<std::string> args = {"-c", "7"};
    if (c.zones) args.insert(args.end(), {"-z", d.file("zones.txt")});
    args.insert(args.end(), {fifo, d.file("out.txt")});
    pid_t pid = ::fork();
    if (pid == 0) {
      // A signal ignored or held here (a test run in the background) would
      // be so for the tool too.
      ::signal(c.sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      std::vector<char *> argv{const_cast<char *>(KESCVT)};
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KESCVT, argv.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The sign: the scratch folder. A run that ends before it shows (or
    // does not show it within minutes, as a guard against a hang) has
    // failed the test.
    bool begun = false, ended = false;
    for (int i = 0, status; !begun && !ended && i < 300000; i++) {
      begun = !std::filesystem::is_empty(tmp);
      ended = !begun && ::waitpid(pid, &status, WNOHANG) == pid;
      if (!begun && !ended) ::usleep(1000);
    }
    if (!begun && !ended && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(begun) << "kescvt did not begin to convert";
    ASSERT_EQ(::kill(pid, c.sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(::access(d.file("zones.txt").c_str(), F_OK), -1);
    if (c.earlier) {
      EXPECT_EQ(d.get("out.txt"), c.earlier);
    } else {
      EXPECT_EQ(::access(d.file("out.txt").c_str(), F_OK), -1);
    }
    std::filesystem::remove_all(tmp);
  }
}

// Compound documents are named by their directory and the version of their
// "WordDocument" stream: a Word 6 stream wrapped with its directory past the
// first 4096 bytes converts; Word 97 documents, whether an office suite wrote
// them or the directory lies early, are no converter's, and fail without
// leaving an output file. A converter forced onto a file of another format
// or release ends with a status and leaves nothing either.
TEST(Kescvt, NamesCompoundDocumentsByStreamAndLeavesNothingOnFailure) {
  cxtestdir d;
  std::vector<std::string> paras;
  std::string want;
  for (int i = 0; i < 120; i++) {
    paras.push_back("Paragraph " + std::to_string(i) + " of a long enough document.\r");
    want += "Paragraph " + std::to_string(i) + " of a long enough document.\r\n";
  }
  wgen::bytes w6 = wgen::stream({wgen::word6, paras});
  ASSERT_GT(w6.size(), 4096u);
  dft::bytes late = dft::write({{"WordDocument", dft::bytes(w6.begin(), w6.end())}}, nullptr, true, true);
  d.put("late.doc", std::string(late.begin(), late.end()));
  dft::bytes w97 = dft::pattern(9000, 3);
  dft::put16(w97, 0, 0xA5EC);
  dft::put16(w97, 2, 193);
  dft::bytes early = dft::write({{"WordDocument", w97}});
  d.put("early97.doc", std::string(early.begin(), early.end()));
  std::ifstream in(std::string(KES_SOURCE_DIR) + "/converters/runtime/tests/fixtures/small.doc", std::ios::binary);
  d.put("suite97.doc", std::string(std::istreambuf_iterator<char>(in), {}));
  d.put("r97.123", lgen::release97({lgen::label(lgen::wk3, 0, 0, "Name"), lgen::number(lgen::wk3, 1, 1, 12.5)}));
  d.put("wp6.wpd", wpg::wp6("Greek " + wpg::wp6ext(8, 3) + "eta, door\x83gaans"));
  d.put("text.txt", "just text\r\n");
  std::vector<kcase> cases = {
      {"word 6, directory past 4096 bytes", "late.doc late.txt", 0, want.c_str()},
      {"word 97, directory early", "early97.doc e.txt", 1, nullptr},
      {"word 97 by an office suite", "suite97.doc s.txt", 1, nullptr},
      {"word 97 forced to the word 6 converter", "-c 11 suite97.doc s11.txt", 1, nullptr},
      {"lotus converter on release 97", "-c 9 r97.123 r.txt", 1, nullptr},
      {"lotus converter on text", "-c 9 text.txt t9.txt", 1, nullptr},
      {"wordperfect 6 converter on text", "-c 5 text.txt t5.txt", 1, nullptr},
      {"wordperfect 5 converter on a 6.x document", "-c 1 wp6.wpd w5.txt", 1, nullptr},
      {"word for dos converter on word 97", "-c 2 suite97.doc d2.txt", 1, nullptr},
      {"wordperfect 6 text for indexing", "wp6.wpd wp6.txt", 0, "Greek _eta, doorgaans"},
  };
  run(d, cases);
}

// A document the converter reads only up to damage (a packet it refers to
// missing, the file cut short, a document area past the file's end) keeps
// the text read, as the server indexes it, with exit code 3 and a message
// that says it is incomplete; a zone file is not kept then, nor the text of
// a run that failed outright.
TEST(Kescvt, ADocumentThatEndsShortKeepsTheTextRead) {
  cxtestdir d;
  d.put("missing.wpd", wpg::wp6("a" + wpg::wp6note(3) + "b", {{8, wpg::wp6text("Note")}}));
  // Documents whose header puts the document area one byte past the end:
  // a seek there succeeds, and they would read as empty documents.
  auto past = [](std::string doc) { return doc.replace(4, 4, wpg::le32(static_cast<uint32_t>(doc.size() + 1))); };
  d.put("past5.wp", past(wpg::wp5("Hello")));
  d.put("past6.wpd", past(wpg::wp6("Hello")));
  // A 5.x document cut inside a group that holds no text.
  std::string cut5 = wpg::wp5("a" + wpg::wp5group(0xD0, 0, wpg::zeros(12)) + "b");
  d.put("cut5.wp", cut5.substr(0, cut5.size() - 10));
  std::vector<kcase> cases = {
      {"a packet missing", "missing.wpd m.txt", 3, "ab"},
      {"a packet missing, with zones", "-z z.txt missing.wpd mz.txt", 3, "ab"},
      {"a 5.x document area past the end", "past5.wp p5.txt", 3, ""},
      {"a 6.x document area past the end", "past6.wpd p6.txt", 3, ""},
      {"a 5.x document cut inside a group", "cut5.wp c5.txt", 3, "a"},
      {"the same whole", "whole5.wp w5.txt", 0, "ab"},
  };
  d.put("whole5.wp", cut5);
  run(d, cases);
  EXPECT_NE(::access(d.file("z.txt").c_str(), F_OK), 0);
  int rc = std::system((std::string(KESCVT) + " " + d.file("missing.wpd") + " " + d.file("m2.txt") + " 2>" +
                        d.file("err")).c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 3);
  EXPECT_NE(d.get("err").find("status 12: a packet was missing or unusable; the text in"), std::string::npos)
      << d.get("err");
  EXPECT_NE(d.get("err").find("is incomplete"), std::string::npos) << d.get("err");
  // A real WordPerfect 6.1 document cut within its text gives the text up
  // to the cut: the beginning of the whole document's.
  std::filesystem::path real;
  for (const char *up : {"/../shared/data/real", "/../../shared/data/real"})
    if (real.empty() && std::filesystem::is_directory(std::string(KES_SOURCE_DIR) + up))
      real = std::string(KES_SOURCE_DIR) + up;
  if (real.empty()) GTEST_SKIP() << "the real documents (../shared/data/real) are absent";
  std::ifstream in(real / "testWordPerfect_6_61.wpd", std::ios::binary);
  std::string whole(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(whole.size(), 3000u);
  d.put("whole.wpd", whole);
  d.put("cut.wpd", whole.substr(0, 3000));
  ASSERT_EQ(kescvt(d.file("whole.wpd") + " " + d.file("whole.txt")), 0);
  EXPECT_EQ(kescvt(d.file("cut.wpd") + " " + d.file("cut.txt")), 3);
  std::string all = d.get("whole.txt"), cut = d.get("cut.txt");
  EXPECT_GT(cut.size(), 50u);
  EXPECT_LT(cut.size(), all.size());
  EXPECT_EQ(all.compare(0, cut.size(), cut), 0) << cut;
}

// With -z (before or after -c) the converter runs on a state that names the
// zone file, and marks the zones of the text there. A run that fails leaves
// neither its output nor its zone file, and an earlier zone file as it was.
TEST(Kescvt, ZoneFileOption) {
  cxtestdir d;
  d.put("wp6.wpd", wpg::wp6("Hello"));
  d.put("text.txt", "just text\r\n");
  std::vector<kcase> cases = {
      {"zones of a recognised document", "-z z1.txt wp6.wpd a.txt", 0, "Hello"},
      {"zones with a converter chosen", "-c 5 -z z2.txt wp6.wpd b.txt", 0, "Hello"},
      {"converter chosen after the zone file", "-z z3.txt -c 5 wp6.wpd c.txt", 0, "Hello"},
      {"no zone file named", "-c 5 -z", 2, nullptr},
      {"word for dos converter on text", "-c 2 -z z4.txt text.txt d.txt", 1, nullptr},
      {"word 6 converter on text", "-c 11 -z z5.txt text.txt e.txt", 1, nullptr},
      {"wordperfect 6 converter on text", "-c 5 -z z6.txt text.txt f.txt", 1, nullptr},
      {"a zone file of an earlier run", "-c 5 -z z7.txt text.txt g.txt", 1, nullptr},
  };
  d.put("z7.txt", "0, 9, 0\r\n");
  run(d, cases);
  for (const char *z : {"z1.txt", "z2.txt", "z3.txt"}) EXPECT_EQ(d.get(z), "0, 4, 0\r\n") << z;
  for (const char *z : {"z4.txt", "z5.txt", "z6.txt"}) EXPECT_NE(::access(d.file(z).c_str(), F_OK), 0) << z;
  EXPECT_EQ(d.get("z7.txt"), "0, 9, 0\r\n");
}

// The zone file is placed only after the output: an output that cannot be
// written (/dev/full) fails the run and leaves no zone file the run made,
// and one that was there as it was; a file as output gets both.
TEST(Kescvt, AZoneFileOnlyFollowsAWrittenOutput) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  cxtestdir d;
  for (wgen::kind k : {wgen::word2, wgen::word6}) {
    wgen::bytes doc = pdmg::make(k, pdmg::SOUND);
    d.put("doc", std::string(doc.begin(), doc.end()));
    for (const char *earlier : {"", "0, 9, 0\r\n"}) {
      SCOPED_TRACE(std::string(k == wgen::word2 ? "word 2" : "word 6") + (*earlier ? ", over a zone file" : ""));
      ::unlink(d.file("zones.txt").c_str());
      if (*earlier) d.put("zones.txt", earlier);
      EXPECT_EQ(kescvt("-z " + d.file("zones.txt") + " " + d.file("doc") + " /dev/full"), 1);
      if (*earlier) {
        EXPECT_EQ(d.get("zones.txt"), earlier);
      } else {
        EXPECT_NE(::access(d.file("zones.txt").c_str(), F_OK), 0);
      }
      EXPECT_EQ(kescvt("-z " + d.file("zones.txt") + " " + d.file("doc") + " " + d.file("out.txt")), 0);
      EXPECT_NE(d.get("zones.txt"), earlier);
      EXPECT_NE(d.get("out.txt").find("Alpha one"), std::string::npos);
      ::unlink(d.file("out.txt").c_str());
    }
  }
}

// A zone file that cannot be written (/dev/full) fails the run and leaves
// the output as it was, or unmade; a converter that marks no zones (Lotus
// 1-2-3) says so, and leaves neither file.
TEST(Kescvt, AZoneFileThatCannotBeWrittenLeavesTheOutput) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  cxtestdir d;
  for (wgen::kind k : {wgen::word2, wgen::word6}) {
    wgen::bytes doc = pdmg::make(k, pdmg::SOUND);
    d.put("doc", std::string(doc.begin(), doc.end()));
    for (const char *earlier : {"", "earlier text\n"}) {
      SCOPED_TRACE(std::string(k == wgen::word2 ? "word 2" : "word 6") + (*earlier ? ", over an output" : ""));
      ::unlink(d.file("out.txt").c_str());
      if (*earlier) d.put("out.txt", earlier);
      EXPECT_EQ(kescvt("-z /dev/full " + d.file("doc") + " " + d.file("out.txt")), 1);
      if (*earlier) {
        EXPECT_EQ(d.get("out.txt"), earlier);
      } else {
        EXPECT_NE(::access(d.file("out.txt").c_str(), F_OK), 0);
      }
    }
  }
  d.put("sheet.wk1", lgen::sheet(lgen::wk1, {lgen::label(lgen::wk1, 0, 0, "Name")}));
  int rc = std::system((std::string(KESCVT) + " -z " + d.file("z.txt") + " " + d.file("sheet.wk1") + " " +
                        d.file("s.txt") + " 2>" + d.file("err")).c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1);
  EXPECT_NE(d.get("err").find("converter 9 marks no zones"), std::string::npos) << d.get("err");
  for (const char *f : {"z.txt", "s.txt"}) EXPECT_NE(::access(d.file(f).c_str(), F_OK), 0) << f;
}

}  // namespace
