// The directory reader of text loading without a database: what a scan of
// a folder hands out, and what it leaves there with a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dr/drbg/drbg.h"
#include "dr/drg/sdrgb.h"
#include "dr/dru/drue.h"

namespace {

// An entry whose path passes the longest path the system opens (here
// through a folder named at length) cannot be loaded: the scan says so with
// the warning of a file that failed, and the entry stays in the folder;
// the other files are handed out as ever.
TEST(DirectoryReader, AnEntryTooLongToNameIsWarnedAboutAndLeft) {
  drsrvstate *st = nullptr;
  ASSERT_EQ(dracnnew(&st), 0);
  char tmpl[] = "/tmp/drbgd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, name(150, 'n');
  std::ofstream(dir + "/a") << "a";
  std::ofstream(dir + "/" + name) << "n";
  std::string longdir = dir;
  while (longdir.size() < SDRG_PATHMAX - 100) longdir += "/.";

  drobj *o = drbgdnew(st, st->cmdhp);
  ASSERT_NE(o, nullptr);
  std::memcpy(reinterpret_cast<drbgdstate *>(o)->dir, longdir.c_str(), longdir.size() + 1);
  const drrdrops *ops = drops<drrdrops>(o);
  ASSERT_EQ(ops->scan(o), 0);
  char text[4000];
  druestk(st, text, sizeof text);
  EXPECT_TRUE(druefind(st, 12100)) << text;
  EXPECT_NE(std::string(text).find("DRG-12100: file " + dir + "/./."), std::string::npos) << text;
  drueclr(st);
  char got[DRRDR_NAMESIZE];
  ASSERT_EQ(ops->next(o, got), 0);
  EXPECT_EQ(std::string(got), longdir + "/a");
  EXPECT_EQ(ops->done(o), 2);
  EXPECT_NE(access((dir + "/a").c_str(), F_OK), 0) << "a loaded file goes";
  EXPECT_EQ(access((dir + "/" + name).c_str(), F_OK), 0) << "the entry stays";
  EXPECT_EQ(ops->free(&o), 0);
  std::filesystem::remove_all(dir);
  dracnfre(&st);
}

// A file that fails stays, with the warning that says how far it went
// in: loaded in part when some of its records did, else not loaded. At the
// batch's end every file that stays is named again, in the order they
// failed, and a file that loaded is not among them.
TEST(DirectoryReader, FilesThatFailAreNamedAgainWithHowFarTheyWentIn) {
  drsrvstate *st = nullptr;
  ASSERT_EQ(dracnnew(&st), 0);
  char tmpl[] = "/tmp/drbgd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  for (const char *f : {"a", "b", "c"}) std::ofstream(dir + "/" + f) << f;
  drobj *o = drbgdnew(st, st->cmdhp);
  ASSERT_NE(o, nullptr);
  std::memcpy(reinterpret_cast<drbgdstate *>(o)->dir, dir.c_str(), dir.size() + 1);
  const drrdrops *ops = drops<drrdrops>(o);
  ASSERT_EQ(ops->scan(o), 0);
  std::string said;
  char got[DRRDR_NAMESIZE], text[4000];
  for (int r = ops->next(o, got); r == 0; r = ops->next(o, got)) {
    std::string name = std::string(got).substr(dir.size() + 1);
    drueclr(st);
    if (name == "c") {
      r = ops->done(o);
    } else {
      if (name == "a") drbgdpart(o, 17, 20);
      r = ops->fail(o);
      druestk(st, text, sizeof text);
      said += text;
    }
    if (r != 0) break;
  }
  EXPECT_NE(said.find("DRG-12101: file " + dir + "/a was loaded in part: 17 of the 20 records read went in"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("DRG-12100: file " + dir + "/b was not loaded: it stays in the folder"),
            std::string::npos)
      << said;
  drueclr(st);
  EXPECT_EQ(drbgdtell(o), 2);
  druestk(st, text, sizeof text);
  EXPECT_EQ(std::string(text), said);
  EXPECT_EQ(access((dir + "/c").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/a").c_str(), F_OK), 0);
  EXPECT_EQ(ops->free(&o), 0);
  std::filesystem::remove_all(dir);
  dracnfre(&st);
}

}  // namespace
