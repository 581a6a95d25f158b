// A test's database is a copy of a template that the database side was
// installed into once: the copy must be what an install makes, settings of
// roles in the database included, as pg_dump --create shows them. A change
// to db/install that leaves something a copy does not carry (a right on
// the database, say) fails here until the copy sets it again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/fixtures/server/pgtest.h"

namespace {

// The dump of a database, its name replaced, without the lines that differ
// from dump to dump.
std::string dump(const std::string &db) {
  std::string out, cmd = "pg_dump -U postgres --create -d " + db + " 2>&1";
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char line[8192];
    while (fgets(line, sizeof line, p)) {
      std::string l = line;
      if (l.rfind("\\restrict ", 0) == 0 || l.rfind("\\unrestrict ", 0) == 0) continue;
      for (size_t at; (at = l.find(db)) != std::string::npos;) l.replace(at, db.size(), "<db>");
      out += l;
    }
    pclose(p);
  }
  return out;
}

TEST(TestDatabase, ACopyOfTheTemplateIsWhatAnInstallMakes) {
  pgtest::Database copy;
  PGTEST_NEED_DB(copy);
  pgtest::Conn admin("postgres");
  ASSERT_TRUE(pgtest::tpl::have(admin, pgtest::tpl::name())) << "no template was made";
  const std::string fresh = copy.name + "_i";
  admin.one("CREATE DATABASE " + fresh);
  EXPECT_EQ(system(("PGDATABASE=" + fresh + " " KES_SOURCE_DIR "/db/install").c_str()), 0);
  std::string want = dump(fresh), got = dump(copy.name);
  PQclear(admin.exec("DROP DATABASE IF EXISTS " + fresh + " WITH (FORCE)", {}));
  EXPECT_GT(want.size(), 100000u) << want;
  EXPECT_TRUE(got == want) << "the copy differs from a fresh install:\n"
                           << [&] {
                                // (the first lines that differ, not two whole dumps)
                                size_t at = 0;
                                while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
                                size_t from = want.rfind('\n', at);
                                from = from == std::string::npos ? 0 : from + 1;
                                return "install: " + want.substr(from, 400) + "\ncopy:    " + got.substr(from, 400);
                              }();
}

}  // namespace
