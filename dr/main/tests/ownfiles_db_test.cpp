// What the servers keep to themselves never reaches a user through them: a
// file store reads none of their logs, start-up markers or private folders,
// no file of their account, nor the kernel's views of their processes, with
// or without PATH and however the name is spelt or linked; and the password
// of a server's -user option does not stay on its command line.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/query/boats.h"

namespace {

using pgtest::Conn;
using pgtest::Reply;

constexpr char kPol[] = "1990";
constexpr char kPassword[] = "S3cretPw";

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The -user value of db with a password put in before the database.
std::string withpassword(const pgtest::Database &db) {
  std::string u = db.user();
  return u.substr(0, u.find('@')) + "/" + kPassword + u.substr(u.find('@'));
}

struct OwnFiles : ::testing::Test {
  pgtest::Database db;
  pgtest::Server srv, other;
  std::unique_ptr<Conn> c;
  std::string dir;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    char tmpl[] = "/tmp/kes-ownfiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/plain.txt") << "the harbour wall\n";
    ASSERT_TRUE(pgtest::share(dir));
    setenv("NLS_LANG", boats::kNls, 1);
    srv.start({"-user", withpassword(db), "-logfile", srv.logpath, "-personality", "DQM"}, db.name);
    // A second server of the same database, which takes no indexing.
    other.start({"-user", db.user(), "-logfile", other.logpath, "-personality", "Q"}, db.name);
    unsetenv("NLS_LANG");
    c = std::make_unique<Conn>(db.name);
    ASSERT_TRUE(srv.ready()) << srv.out();
    ASSERT_TRUE(other.ready()) << other.out();
    Conn admin(db.name, "postgres");
    admin.one(sharedrole::sql("qown", "kestrin_files"));
    // The policy's owner, whose rights read its table: an enabled user.
    admin.one(sharedrole::sql("qown", "kestrin_user"));
  }
  void TearDown() override {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
  Reply cmd(int code, const std::vector<std::optional<std::string>> &args) {
    return pgtest::submit(*c, code, args, 120);
  }
};

TEST_F(OwnFiles, TheServersFilesAreNoDocuments) {
  // What another user's copy of a document in a private folder looks like.
  const std::string copy = other.tmp() + "/copy.txt";
  std::ofstream(copy) << "harbour\n";
  ASSERT_EQ(symlink(other.logpath.c_str(), (dir + "/notes").c_str()), 0);
  ASSERT_EQ(symlink(("/proc/" + std::to_string(srv.pid) + "/environ").c_str(), (dir + "/env").c_str()), 0);
  // A password file of the servers' account, which only it may read, and
  // another server's log by a second name of the same file.
  std::ofstream(dir + "/pgpass") << "*:*:*:kestrin:hunterpass\n";
  ASSERT_TRUE(pgtest::give(dir + "/pgpass"));
  ASSERT_EQ(chmod((dir + "/pgpass").c_str(), 0600), 0);
  ASSERT_EQ(link(other.logpath.c_str(), (dir + "/hardlog").c_str()), 0);
  // Each name, and the message that refuses it: a folder of a server's,
  // closed to others, is named as any process finds it closed (10730),
  // whatever lies in it; a file others may not read says so (10731); what
  // any process may reach but belongs to the system or the servers reads
  // as a file that cannot be opened (11101).
  struct {
    const char *what;
    std::string name;
    int msg;
  } const rows[] = {
      {"a document", dir + "/plain.txt", 0},
      {"its own log", srv.logpath, 10730},
      {"its own log by way of its private folder", srv.tmp() + "/../server.log", 10730},
      {"another server's log", other.logpath, 10730},
      {"another server's log through a link", dir + "/notes", 10730},
      {"its own marker", srv.marker(), 10730},
      {"another server's marker", other.marker(), 10730},
      {"a file in another server's private folder", copy, 10730},
      {"its command line", "/proc/" + std::to_string(srv.pid) + "/cmdline", 11101},
      {"another server's environment", "/proc/" + std::to_string(other.pid) + "/environ", 11101},
      {"itself", "/proc/self/status", 11101},
      {"its environment through a link", dir + "/env", 11101},
      {"a file of the servers' account", dir + "/pgpass", 10731},
      {"another server's log by a hard link", dir + "/hardlog", 11101},
  };
  c->one("CREATE SCHEMA qown");
  // The owner reads its tables with his own rights: the schema and what
  // the servers' login makes in it are his to read.
  c->one("GRANT USAGE ON SCHEMA qown TO qown");
  c->one("ALTER DEFAULT PRIVILEGES IN SCHEMA qown GRANT SELECT ON TABLES TO qown");
  c->one("CREATE TABLE qown.files (id integer PRIMARY KEY, name varchar(1000))");
  int key = 0;
  for (const auto &r : rows) c->one("INSERT INTO qown.files VALUES ($1::integer, $2)", {std::to_string(++key), r.name});
  c->one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
         " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'OWNFILES', 'QOWN', 'FILES',"
         " 'NAME', 1, 'ID', 2)",
         {kPol});
  // A file store without PATH over the base engine.
  c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
         " ($1::integer * 10 + 1, 'OWNFILES_STORE', 1, 3), ($1::integer * 10 + 7, 'OWNFILES_ENGINE', 7, 1)",
         {kPol});
  c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 1, $1::integer * 10 + 1),"
         " ($1::integer, 7, $1::integer * 10 + 7)",
         {kPol});
  ASSERT_EQ(cmd(10, {kPol, "1", "1", "C"}).code, 101) << srv.log();
  Reply p = cmd(11, {kPol, "1", "1", "1", "C"});
  ASSERT_EQ(p.code, 101) << p.arg(1) << srv.log();
  ASSERT_EQ(cmd(29, {kPol, "1", "C"}).code, 101) << srv.log();

  // Every refusal names the file, and nothing of those files reached the
  // index.
  key = 0;
  for (const auto &r : rows) {
    ++key;
    auto err = c->one("SELECT errors FROM svcq.request WHERE svctype = 'INDEX_SVC' AND par[2] = $1",
                      {std::to_string(key)});
    if (r.msg == 0) {
      EXPECT_FALSE(err) << r.what << ": " << *err;
    } else {
      ASSERT_TRUE(err) << r.what;
      std::string says = r.msg == 11101 ? "DRG-11101: could not open file " + r.name
                                        : "DRG-" + std::to_string(r.msg) + ": file " + r.name + " is no document";
      EXPECT_TRUE(has(*err, says)) << r.what << ": " << *err;
    }
  }
  EXPECT_EQ(pgtest::keysof(*c, kPol, "harbour"), "1");
  for (const char *word : {"startup", "personality", "pgdatabase", "vmrss", "hunterpass"})
    EXPECT_EQ(pgtest::keysof(*c, kPol, word), "") << word;
}

// The option stays, its password goes, and the server logs on with it.
TEST_F(OwnFiles, ThePasswordLeavesTheCommandLine) {
  std::string cmdline = pgtest::slurp("/proc/" + std::to_string(srv.pid) + "/cmdline");
  for (char &ch : cmdline)
    if (ch == '\0') ch = ' ';
  EXPECT_FALSE(has(cmdline, kPassword)) << cmdline;
  std::string u = db.user();
  EXPECT_TRUE(has(cmdline, "-user " + u)) << cmdline;
  EXPECT_TRUE(has(cmdline, "-personality DQM")) << cmdline;
  Reply r = cmd(201, {"2", "40"});
  EXPECT_EQ(r.arg(3), "42");
}

// A file store reads for a user only what any process could: a file
// readable by others, in folders that others may enter. One that the
// servers' account reaches only as what it is (its group, an access list
// naming it, on the file or on a folder above it, or a folder it owns) is
// refused with what any process sees: the folder on its way that others
// may not enter, or that others may not read the file. Every file that
// another server registered as one the client library reads for it (its
// password file, its service file and the password file an entry of that
// names) is refused as a file that cannot be opened, whichever server
// serves the row and by whatever name.
TEST(OtherServers, OnlyWhatAnyoneMayReadIsADocument) {
  if (geteuid() != 0) GTEST_SKIP() << "files of root and of the servers' group need root";
  pgtest::Database db;
  PGTEST_NEED_DB(db);
  {
    pgtest::Conn admin(db.name, "postgres");
    admin.one(sharedrole::sql("qgrp", "kestrin_files"));
    admin.one(sharedrole::sql("qgrp", "kestrin_user"));
  }
  std::string acct;
  if (FILE *f = popen((std::string(srvacct::script()) + " name").c_str(), "r")) {
    char buf[64] = "";
    if (fgets(buf, sizeof buf, f)) acct = buf;
    pclose(f);
  }
  while (!acct.empty() && acct.back() == '\n') acct.pop_back();
  struct passwd *pw = getpwnam(acct.c_str());
  ASSERT_NE(pw, nullptr) << acct;
  const gid_t group = pw->pw_gid;
  char tmpl[] = "/tmp/kes-grpfiles-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/doc.txt") << "the harbour wall\n";
  ASSERT_TRUE(pgtest::share(dir));
  // Made after the folder was shared, so that only their own rights count.
  auto make = [&](const std::string &name, const std::string &text, mode_t mode, gid_t gid) {
    std::ofstream(dir + "/" + name) << text;
    EXPECT_EQ(chown((dir + "/" + name).c_str(), 0, gid), 0);
    EXPECT_EQ(chmod((dir + "/" + name).c_str(), mode), 0);
  };
  auto folder = [&](const std::string &name, mode_t mode, uid_t uid, gid_t gid) {
    EXPECT_EQ(mkdir((dir + "/" + name).c_str(), mode), 0);
    EXPECT_EQ(chown((dir + "/" + name).c_str(), uid, gid), 0);
    EXPECT_EQ(chmod((dir + "/" + name).c_str(), mode), 0);
  };
  auto aclfor = [&](const std::string &name, const char *perm) {
    std::string cmd = "setfacl -m 'u:" + acct + ":" + perm + "' '" + dir + "/" + name + "'";
    return std::system(cmd.c_str()) == 0;
  };
  make("grouppass", "*:*:*:kestrin:grouppw\n", 0640, group);
  make("groupdoc", "groupsecret\n", 0640, group);
  make("shared", "sharedword\n", 0600, 0);
  ASSERT_TRUE(aclfor("shared", "r"));
  ASSERT_EQ(symlink((dir + "/grouppass").c_str(), (dir + "/link").c_str()), 0);
  // Files anyone may read, in folders only the account may enter: its own,
  // root's of the account's group, and root's whose access list names it.
  folder("acctdir", 0700, pw->pw_uid, group);
  make("acctdir/doc", "acctword\n", 0644, 0);
  folder("grpdir", 0750, 0, group);
  make("grpdir/doc", "grpword\n", 0644, 0);
  folder("acldir", 0700, 0, 0);
  ASSERT_TRUE(aclfor("acldir", "rx"));
  make("acldir/doc", "aclword\n", 0644, 0);
  // A service file whose entry names a password file; both are readable by
  // anyone here, so that only their being the library's refuses them.
  make("svcpass", "*:*:*:kestrin:svcpw\n", 0644, 0);
  make("named", "[kes]\npassfile = " + dir + "/svcpass\nnamedpw = 1\n", 0644, 0);

  // Server p's client library reads the password and the service file;
  // server b's reads neither.
  pgtest::Server p, b;
  setenv("PGPASSFILE", (dir + "/grouppass").c_str(), 1);
  setenv("PGSERVICEFILE", (dir + "/named").c_str(), 1);
  p.start({"-user", db.user(), "-logfile", p.logpath, "-personality", "DQ"}, db.name);
  unsetenv("PGPASSFILE");
  unsetenv("PGSERVICEFILE");
  ASSERT_TRUE(p.ready()) << p.out();
  b.start({"-user", db.user(), "-logfile", b.logpath, "-personality", "DQ"}, db.name);
  ASSERT_TRUE(b.ready()) << b.out();
  pgtest::Conn c(db.name);
  const std::vector<std::string> boxes = c.col("SELECT mbox FROM draserm.server ORDER BY audsid");
  ASSERT_EQ(boxes.size(), 2u);

  // Each file's name, and what its refusal says after the name ("" for
  // the document).
  const std::string unread = " is no document: others may not read it (mode 0640)";
  auto closed = [&](const char *folder) {
    return " is no document: folder " + dir + "/" + folder + " (mode 07";
  };
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"doc.txt", ""},
      {"grouppass", unread},
      {"link", unread},
      {"named", "DRG-11101"},
      {"groupdoc", unread},
      {"shared", unread},
      {"acctdir/doc", closed("acctdir")},
      {"grpdir/doc", closed("grpdir")},
      {"acldir/doc", closed("acldir")},
      {"svcpass", "DRG-11101"}};
  c.one("CREATE SCHEMA qgrp");
  c.one("GRANT USAGE ON SCHEMA qgrp TO qgrp");
  c.one("ALTER DEFAULT PRIVILEGES IN SCHEMA qgrp GRANT SELECT ON TABLES TO qgrp");
  c.one("CREATE TABLE qgrp.files (id integer PRIMARY KEY, name varchar(1000))");
  for (size_t k = 0; k < rows.size(); ++k)
    c.one("INSERT INTO qgrp.files VALUES ($1::integer, $2)", {std::to_string(k + 1), dir + "/" + rows[k].first});
  // One policy for each server, which alone builds its index.
  for (size_t s = 0; s < boxes.size(); ++s) {
    const std::string pol = std::to_string(1995 + s);
    c.one("INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr,"
          " pol_text_type, pol_key_name, pol_key_type) VALUES ($1::integer, 'GRP' || $1, 'QGRP',"
          " 'FILES', 'NAME', 1, 'ID', 2)",
          {pol});
    c.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES"
          " ($1::integer * 10 + 1, 'GRP_STORE' || $1, 1, 3), ($1::integer * 10 + 7, 'GRP_ENGINE' || $1, 7, 1)",
          {pol});
    c.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 1, $1::integer * 10 + 1),"
          " ($1::integer, 7, $1::integer * 10 + 7)",
          {pol});
    for (const auto &args : std::vector<std::vector<std::optional<std::string>>>{
             {pol, "1", "1", "C"}, {pol, "1", "1", "1", "C"}, {pol, "1", "C"}}) {
      int code = args.size() == 4 ? 10 : args.size() == 5 ? 11 : 29;
      pgtest::Reply r = pgtest::await(c, pgtest::post(c, code, args, boxes[s]), 120);
      ASSERT_EQ(r.code, 101) << pol << " " << code << ": " << r.arg(1) << p.log() << b.log();
    }
    for (size_t k = 0; k < rows.size(); ++k) {
      auto err = c.one("SELECT errors FROM svcq.request WHERE svctype = 'INDEX_SVC' AND par[1] = $1"
                       " AND par[2] = $2",
                       {pol, std::to_string(k + 1)});
      const std::string &says = rows[k].second;
      const std::string name = dir + "/" + rows[k].first;
      if (says.empty())
        EXPECT_FALSE(err) << pol << " " << rows[k].first << ": " << *err;
      else if (says == "DRG-11101")
        EXPECT_TRUE(err && has(*err, "DRG-11101: could not open file " + name))
            << pol << " " << rows[k].first << ": " << err.value_or("indexed");
      else
        EXPECT_TRUE(err && has(*err, "file " + name + says))
            << pol << " " << rows[k].first << ": " << err.value_or("indexed");
    }
    EXPECT_EQ(pgtest::keysof(c, pol, "harbour"), "1") << pol;
    for (const char *word : {"grouppw", "groupsecret", "namedpw", "sharedword", "acctword", "grpword",
                             "aclword", "svcpw"})
      EXPECT_EQ(pgtest::keysof(c, pol, word), "") << pol << " " << word;
  }
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(pgtest::submit(c, 21).code, 101);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
