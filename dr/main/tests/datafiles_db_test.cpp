// Where a veksrv process finds its data files with no variable pointing at
// them: the build tree's stemming lexicons and Korean dictionaries beside
// the program, said in the log at start-up; and a copy of the program
// that finds none, which indexes and answers every query that needs no
// stem, and refuses a stem with a message naming the lexicon and where it
// was looked for.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/fixtures/query/boats.h"

namespace {

namespace fs = std::filesystem;
using pgtest::Conn;
using pgtest::Reply;

// Unsets a variable for the life of the object.
struct Unset {
  std::string name, old;
  bool had;
  explicit Unset(const char *n) : name(n), had(std::getenv(n) != nullptr) {
    if (had) old = std::getenv(n);
    unsetenv(n);
  }
  ~Unset() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
  }
};

struct DataFiles : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  Unset vek{"VEK73"};

  void SetUp() override { PGTEST_NEED_DB(db); }
  void start() {
    boats::start(srv, db);
    ASSERT_TRUE(srv.ready()) << srv.out() << srv.log();
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(boats::load(*c));
    ASSERT_TRUE(boats::index(*c)) << srv.log();
  }
  Reply contains(const std::string &query, const std::string &res) {
    return pgtest::submit(*c, 15, {boats::pol, query, res, "0", "0", "0", "0", "0", std::nullopt, "NULL"}, 60);
  }
  std::string restab() {
    Reply r = pgtest::submit(*c, 46, {"0", "RESULT", "1"}, 60);
    EXPECT_EQ(r.code, 101) << r.arg(1);
    return r.arg(4);
  }
};

TEST_F(DataFiles, TheBuildTreesAreFoundBesideTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string log = srv.log();
  std::string admin = fs::canonical(KES_BINARY_DIR).string() + "/admin/";
  EXPECT_NE(log.find("Stemming lexicons in " + admin +
                     ": mlen.is mlen.ds mlfr.is mlde.is mlit.is mlho.is mles.is\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("missing"), std::string::npos) << log;
  if (fs::exists(KES_BINARY_DIR "/vek73/data/drkoudic.dat")) {
    EXPECT_NE(log.find("Korean dictionaries in " + fs::canonical(KES_BINARY_DIR).string() +
                       "/vek73/data/\n"),
              std::string::npos)
        << log;
  }
  std::string res = restab();
  Reply r = contains("$boat", res);
  EXPECT_EQ(r.code, 101) << r.arg(1);
  EXPECT_EQ(boats::rows(*c, res), "1:10 4:20 6:10 8:10");
}

TEST_F(DataFiles, WithoutALexiconOnlyStemmingFails) {
  // A copy of the program where no folder near it holds data files.
  std::string bin = srv.dir + "/a/b/bin";
  fs::create_directories(bin);
  srv.prog = bin + "/veksrv";
  fs::copy_file(KES_BINARY_DIR "/dr/main/veksrv", srv.prog);
  ASSERT_TRUE(pgtest::give(srv.dir + "/a"));
  ASSERT_NO_FATAL_FAILURE(start());
  std::string log = srv.log();
  EXPECT_NE(log.find("Stemming lexicons missing: mlen.is mlen.ds mlfr.is mlde.is mlit.is mlho.is "
                     "mles.is (not in $VEK73/admin (VEK73 is not set), the current folder or "
                     "beside the program (" + bin + ")): queries that stem with them fail\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Korean dictionaries missing (not in $KESTRIN_HOME/vek73/data ("), std::string::npos)
      << log;
  // The index was built above; a query of words, wildcards, sounds and
  // resemblances has its hits.
  std::string res = restab();
  struct Case {
    const char *query, *rows;
  } cases[] = {{"boat", "1:10 4:20 6:10"}, {"river%", "4:10 7:40"}, {"?rivr", "4:10 7:20"}};
  for (const Case &k : cases) {
    Reply r = contains(k.query, res);
    EXPECT_EQ(r.code, 101) << k.query << ": " << r.arg(1);
    EXPECT_EQ(boats::rows(*c, res), k.rows) << k.query;
  }
  // A stem is refused, saying why; the server goes on.
  Reply r = contains("$boat", res);
  EXPECT_EQ(r.code, 102);
  EXPECT_NE(r.arg(1).find("DRG-51026: stemming is not available: lexicon mlen.is not found in "
                          "$VEK73/admin"),
            std::string::npos)
      << r.arg(1);
  r = contains("boat", res);
  EXPECT_EQ(r.code, 101) << r.arg(1);
}

}  // namespace
