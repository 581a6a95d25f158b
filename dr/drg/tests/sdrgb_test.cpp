// The operating-system services: running programs without a shell,
// attributes, sizes and listings over a scratch folder. Failures come from
// missing paths and dangling links, which hold for root as well.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "dr/drg/sdrgb.h"
#include "dr/dru/druo.h"
#include "tests/fixtures/server/procfix.h"
#include "tests/fixtures/server/statefix.h"

namespace {

using procfix::gone;

// Asks pred every 20 ms until it holds, for at most 20 s: a test waits for
// a sign this way, never for a guessed time.
template <class Pred>
bool eventually(Pred pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class Os : public statefix::State {
 protected:
  std::string dir;
  void SetUp() override {
    statefix::State::SetUp();
    char tmpl[] = "/tmp/kes-sdrg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    statefix::State::TearDown();
  }
  std::string file(const std::string &name, const std::string &text, mode_t mode = 0644) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
    return p;
  }
  std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Os, RunGivesTheProgramsStatus) {
  std::string out = dir + "/args.txt";
  std::string script = file("prog.sh",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out +
                                "'\n[ \"$1\" = kill ] && kill -TERM $$\nexit 7\n",
                            0755);
  struct {
    std::vector<const char *> argv;
    int want;
    const char *args;  // what the program saw, or null
  } const cases[] = {
      // Arguments a shell would take for commands reach the program as they are.
      {{script.c_str(), "a b", "x;y", "|", "$(id)", nullptr}, 7, "[a b]\n[x;y]\n[|]\n[$(id)]\n"},
      {{script.c_str(), "kill", nullptr}, 128 + SIGTERM, "[kill]\n"},
      {{"/no/such/program", nullptr}, -1, nullptr},
      {{"", nullptr}, -1, nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sdrgrun(st, c.argv.data()), c.want) << c.argv[0];
    if (c.args) { EXPECT_EQ(slurp(out), c.args); }
  }
  EXPECT_EQ(sdrgrun(st, nullptr), -1);
}

TEST_F(Os, ProgramsGetNoSettingsOrDescriptorsOfTheServer) {
  // The server's database settings and whatever else its starter put in its
  // environment, and descriptors opened without close-on-exec (a pipe and a
  // socket, as a library or the starting process might leave them).
  struct Var {
    const char *name, *value;
    bool kept;
  } const vars[] = {
      {"PGPASSWORD", "secret", false}, {"PGHOST", "/run/db", false},
      {"PGUSER", "kestrin", false},    {"PGSERVICEFILE", "/etc/svc", false},
      {"KES_TEST_TOKEN", "t0k", false}, {"LANG", "C.UTF-8", true},
      {"LC_CTYPE", "C.UTF-8", true},   {"TMPDIR", "/tmp", true},
      {"PATH", "/usr/bin:/bin", true},  {"HOME", "/nonexistent", true},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const Var &v : vars) {
    const char *old = getenv(v.name);
    saved.emplace_back(v.name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(v.name, v.value, 1);
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // The program's environment, and the descriptors of a program it runs in
  // its place (ls holds one more of its own: the folder it lists).
  std::string script = file("look.sh",
                            "#!/bin/sh\nenv > \"$1.env\"\nexec ls /proc/self/fd > \"$1.fd\"\n", 0755);
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "sdrgrunlim" : "sdrgrun");
    std::string out = dir + (limited ? "/lim" : "/run");
    const char *argv[] = {script.c_str(), out.c_str(), nullptr};
    ASSERT_EQ(limited ? sdrgrunlim(st, argv, 30, 0) : sdrgrun(st, argv), 0);
    std::string env = slurp(out + ".env");
    for (const Var &v : vars) {
      bool seen = ("\n" + env).find("\n" + std::string(v.name) + "=" + v.value + "\n") != std::string::npos;
      EXPECT_EQ(seen, v.kept) << v.name << "\n" << env;
    }
    EXPECT_EQ(("\n" + env).find("\nPG"), std::string::npos) << env;
    EXPECT_EQ(slurp(out + ".fd"), "0\n1\n2\n3\n");
  }
  close(p[0]);
  close(p[1]);
  close(sock);
  for (const auto &[name, value] : saved) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

// The interrupt point as the tests set it: stop once the sign file exists,
// or at every look.
std::string stopsign;
bool stopnow = false;
int looks = 0;
int stophook(drsrvstate *) {
  ++looks;
  return stopnow || access(stopsign.c_str(), F_OK) == 0 ? 1 : 0;
}

// A program that waits for ever stops, with the child it started, as soon
// as the interrupt point says stop; a stop that came first starts nothing.
// The time limit is only there so that a wait that does not stop fails.
TEST_F(Os, ProgramsStopWhenTheServerIsToldTo) {
  std::string script = file("hang.sh",
                            "#!/bin/sh\nsleep 1000 &\necho \"$$ $!\" > \"$1.part\" && mv \"$1.part\" \"$1\"\n"
                            "wait\n",
                            0755);
  stopsign = dir + "/started";
  const char *argv[] = {script.c_str(), stopsign.c_str(), nullptr};
  int (*saved)(drsrvstate *) = druointr;
  druointr = stophook;
  for (bool first : {false, true}) {
    SCOPED_TRACE(first ? "stopped before" : "stopped while running");
    stopnow = first;
    looks = 0;
    unlink(stopsign.c_str());
    EXPECT_EQ(sdrgrunlim(st, argv, 30, 0), SDRG_STOPPED);
    EXPECT_GT(looks, 0);
    std::ifstream in(stopsign);
    pid_t prog = 0, kid = 0;
    in >> prog >> kid;
    if (first) {
      EXPECT_EQ(prog, 0) << "the program ran";
      continue;
    }
    ASSERT_GT(prog, 0);
    ASSERT_GT(kid, 0);
    EXPECT_TRUE(gone(prog));
    EXPECT_TRUE(eventually([&] { return gone(kid); })) << kid;
    if (!gone(kid)) kill(kid, SIGKILL);
  }
  druointr = saved;
}

// A server killed outright takes the program it waits for with it.
TEST_F(Os, ProgramsDieWithTheirServer) {
  std::string script = file("wait.sh",
                            "#!/bin/sh\necho $$ > \"$1.part\" && mv \"$1.part\" \"$1\"\nexec sleep 1000\n", 0755);
  std::string sign = dir + "/running";
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    const char *argv[] = {script.c_str(), sign.c_str(), nullptr};
    sdrgrunlim(st, argv, 0, 0);
    _exit(0);
  }
  ASSERT_TRUE(eventually([&] { return access(sign.c_str(), F_OK) == 0; }));
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  pid_t prog = 0;
  std::ifstream(sign) >> prog;
  ASSERT_GT(prog, 0);
  EXPECT_TRUE(eventually([&] { return gone(prog); })) << prog;
  if (!gone(prog)) kill(prog, SIGKILL);
}

TEST_F(Os, AttributesAndExecutables) {
  std::string plain = file("plain.txt", "x");
  std::string prog = file("prog", "#!/bin/sh\n", 0755);
  std::string dangling = dir + "/dangling";
  ASSERT_EQ(symlink((dir + "/gone").c_str(), dangling.c_str()), 0);
  struct {
    std::string path;
    uint8_t attr;
    int exe;
  } const cases[] = {
      {dir, 1, -1},       {plain, 0, -1},     {prog, 0, 0},
      {dir + "/none", 255, -1}, {dangling, 255, -1}, {"", 255, -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sdrgfattr(c.path.c_str()), c.attr) << c.path;
    EXPECT_EQ(sdrgisexe(st, c.path.c_str()), c.exe) << c.path;
  }
}

TEST_F(Os, OpensForLoadingWithoutFollowingLinksOut) {
  // A folder to load from and, beside it, what its links must not reach.
  std::string outside = dir + "/outside.txt";
  std::ofstream(outside) << "secret";
  std::string d = dir + "/load";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  std::ofstream(d + "/in.txt") << "in";
  std::ofstream(d + "/sub/deep.txt") << "deep";
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  const std::pair<const char *, std::string> links[] = {
      {"toin", "in.txt"},  {"todeep", "sub/deep.txt"}, {"toout", outside},
      {"toenv", "/proc/self/environ"}, {"dangling", "gone"}, {"tosub", "sub"},
      {"toself", "."}, {"upandin", "../load/in.txt"},
  };
  for (const auto &[name, target] : links)
    ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0) << name;
  char real[PATH_MAX];
  ASSERT_NE(realpath(d.c_str(), real), nullptr);
  struct {
    std::string path;
    const char *realdir;  // null: no folder, no link is followed
    int within;
    const char *text;     // what the file holds, or null when refused
  } const cases[] = {
      {d + "/in.txt", real, 0, "in"},
      {d + "/toin", real, 0, "in"},
      {d + "/todeep", real, 0, "deep"},
      {d + "/upandin", real, 0, "in"},
      {d + "/toout", real, 0, nullptr},
      {d + "/toenv", real, 0, nullptr},
      {d + "/dangling", real, 0, nullptr},
      {d + "/tosub", real, 0, nullptr},
      {d + "/toself", real, 0, nullptr},
      {d + "/sub", real, 0, nullptr},
      {d + "/fifo", real, 0, nullptr},  // refused, never waited on
      {d + "/in.txt", nullptr, 0, "in"},
      {d + "/toin", nullptr, 0, nullptr},
      {outside, nullptr, 0, "secret"},  // a translation lies outside the folder
      {d + "/sub/deep.txt", real, 1, "deep"},
      {d + "/../outside.txt", real, 1, nullptr},
      {outside, real, 1, nullptr},
      {d + "/toout", real, 1, nullptr},
      {"", real, 0, nullptr},
  };
  for (const auto &c : cases) {
    int fd = sdrgopenin(c.realdir, c.path.c_str(), c.within);
    if (!c.text) {
      EXPECT_EQ(fd, -1) << c.path;
      if (fd >= 0) close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << c.path;
    char buf[16] = {};
    EXPECT_GT(read(fd, buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, c.text) << c.path;
    close(fd);
  }
}

TEST_F(Os, SizesAreSixtyFourBits) {
  std::string big = dir + "/sparse";
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const off_t five = off_t{5} << 30;
  ASSERT_EQ(ftruncate(fd, five), 0);
  close(fd);
  int64_t size = 0, mtime = 0;
  ASSERT_EQ(sdrgfsize(big.c_str(), &size, &mtime), 0);
  EXPECT_EQ(size, five);
  EXPECT_GT(mtime, 0);
  EXPECT_EQ(sdrgfsize((dir + "/none").c_str(), &size, &mtime), 1);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(mtime, -1);
}

TEST_F(Os, ListingNamesEveryEntryWhole) {
  file("a.txt", "a");
  file("b.txt", "b");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  sdrgent first{};
  ASSERT_EQ(sdrgdirlist(st, st->cmdhp, dir.c_str(), &first), 0);
  std::set<std::string> got;
  for (sdrgent *e = &first; e; e = e->next) got.insert(e->path);
  std::set<std::string> want = {dir + "/.", dir + "/..", dir + "/a.txt", dir + "/b.txt", dir + "/sub"};
  EXPECT_EQ(got, want);
  // A folder given with its trailing separator gets no second one.
  ASSERT_EQ(sdrgdirlist(st, st->cmdhp, (dir + "/").c_str(), &first), 0);
  EXPECT_EQ(std::string(first.path).find("//"), std::string::npos);
  struct {
    std::string path;
  } const refused[] = {{""}, {dir + "/a.txt"}, {dir + "/none"}};
  for (const auto &c : refused) EXPECT_EQ(sdrgdirlist(st, st->cmdhp, c.path.c_str(), &first), 1) << c.path;

  // Through a folder named at length, an entry's path passes the room: it
  // is listed marked cut, with the start of its path, and the others whole.
  std::string name(150, 'n');
  file(name, "n");
  std::string longdir = dir;
  while (longdir.size() < SDRG_PATHMAX - 100) longdir += "/.";
  ASSERT_EQ(sdrgdirlist(st, st->cmdhp, longdir.c_str(), &first), 0);
  std::set<std::string> cut, whole;
  for (sdrgent *e = &first; e; e = e->next) (e->cut ? cut : whole).insert(e->path);
  EXPECT_EQ(whole.count(longdir + "/a.txt"), 1u);
  ASSERT_EQ(cut.size(), 1u);
  std::string shown = *cut.begin();
  EXPECT_EQ(shown.size(), SDRG_PATHMAX - 1u);
  EXPECT_EQ(shown.substr(0, longdir.size() + 2), longdir + "/n");
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

TEST_F(Os, TemporaryFilesAreNewAndPrivate) {
  char *a = sdrgtmpnam(st, dir.c_str(), "drg");
  char *b = sdrgtmpnam(st, dir.c_str(), "drg");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).rfind(dir + "/drg", 0), 0u) << a;
  struct stat sb;
  ASSERT_EQ(stat(a, &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // Written and read back by descriptor.
  int fd = sdrgopen(st, a, O_WRONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sdrgwrite(st, fd, "hello", 5), 5);
  EXPECT_EQ(sdrgclose(st, fd), 0);
  fd = sdrgopen(st, a, O_RDONLY, 0);
  char buf[8];
  EXPECT_EQ(sdrgread(st, fd, buf, sizeof buf), 5);
  EXPECT_EQ(sdrgread(st, fd, buf, sizeof buf), 0);
  sdrgclose(st, fd);
  std::string an = a;
  EXPECT_EQ(sdrgdelname(st, a), 0);
  EXPECT_EQ(access(an.c_str(), F_OK), -1);
  EXPECT_EQ(sdrgunlink(st, b), 0);
  EXPECT_EQ(sdrgunlink(st, b), 0);  // a missing file is no error
  sdrgfree(st, b);
  EXPECT_LT(sdrgopen(st, (dir + "/none").c_str(), O_RDONLY, 0), 0);
}

}  // namespace
