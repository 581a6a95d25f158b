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

}  // namespace
