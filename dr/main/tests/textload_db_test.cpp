// Text loading through a veksrv process that takes text-loading batches:
// sources defined in the dictionary, load files written into scratch
// folders, batches queued with srcq.queue_batch; the rows, the files left
// and the log of each batch.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/server/pgtest.h"

namespace {

using pgtest::Conn;

void put(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted, without "." and "..".
std::string names(const std::string &dir) {
  std::vector<std::string> v;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") v.push_back(n);
    }
    closedir(d);
  }
  std::sort(v.begin(), v.end());
  std::string out;
  for (auto &n : v) out += (out.empty() ? "" : " ") + n;
  return out;
}

const char kExample[] =
    "<TEXTSTART: TITLE='Annual report',\n"
    "AUTHOR='Smith'>\n"
    "First line of the text.\n"
    "Second line of the text.\n"
    "<TEXTEND>\n"
    "<TEXTSTART: TITLE='Notes'>\n"
    "A single line.\n"
    "<TEXTEND>\n";

// A translator program: writes a load file of one record whose text is
// the input's; nothing for an input named "*silent*"; fails for "*crash*"
// after writing half a load file.
const char kToload[] =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  *silent*) exit 0 ;;\n"
    "  *crash*) printf '<TEXTSTART: ID=9>\\nhalf\\n<TEXTEND>\\n' > \"$2\"; exit 3 ;;\n"
    "esac\n"
    "[ -s \"$1\" ] || exit 0\n"
    "printf \"<TEXTSTART: ID=%s>\\n\" \"$(head -c 1 \"$1\")\" > \"$2\"\n"
    "cat \"$1\" >> \"$2\"\n"
    "printf '<TEXTEND>\\n' >> \"$2\"\n";

// A database of the test in another character set (as createdb -E <set>
// -T template0 --locale=C makes it), with the database side installed and
// the owner enabled there, with a schema of her name; a batch that fails
// is set aside at once, as in the test's own. It goes with its sessions.
struct DbIn {
  std::string name;
  bool ready = false;
  DbIn(std::string set, const std::string &owner) {
    name = "kt_" + std::to_string(getpid()) + "_" + set;
    for (char &ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    Conn admin("postgres");
    if (!admin.ok()) return;
    admin.one("CREATE DATABASE " + name + " ENCODING '" + set + "' TEMPLATE template0 LOCALE 'C'");
    if (system(("PGDATABASE=" + name + " " KES_SOURCE_DIR "/db/install").c_str()) != 0) return;
    Conn c(name);
    c.one("CREATE OR REPLACE FUNCTION dispatcher.max_tries() RETURNS integer "
          "LANGUAGE sql IMMUTABLE AS $$ SELECT 1 $$");
    c.one("GRANT CREATE ON DATABASE " + name + " TO " + owner);
    Conn(name, owner).one("CREATE SCHEMA " + owner);
    c.one("SELECT dr_utl.join_user($1)", {owner});
    ready = true;
  }
  ~DbIn() {
    // Sessions of its servers may still be ending: they are ended with it.
    Conn admin("postgres");
    if (admin.ok()) PQclear(PQexec(admin.c, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
  }
};

struct Loading : ::testing::Test {
  pgtest::Role owner{"ldr"};
  pgtest::Database db;
  pgtest::Server srv;
  std::unique_ptr<Conn> c;
  std::string home, scratch, schema;
  std::string nls;  // the server's NLS_LANG, when one is set
  int nextid = 7000;

  void SetUp() override {
    PGTEST_NEED_DB(db);
    scratch = srv.dir + "/files";
    home = srv.dir + "/home";
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(symlink(KES_SOURCE_DIR "/messages", (home + "/messages").c_str()), 0);
    put(home + "/bin/toload", kToload);
    chmod((home + "/bin/toload").c_str(), 0755);
    ASSERT_TRUE(pgtest::give({scratch, home}));
    c = std::make_unique<Conn>(db.name);
    // A failed batch is set aside at once, so that its end is a row to wait for.
    c->one("CREATE OR REPLACE FUNCTION dispatcher.max_tries() RETURNS integer "
           "LANGUAGE sql IMMUTABLE AS $$ SELECT 1 $$");
    c->one("GRANT CREATE ON DATABASE " + db.name + " TO " + owner.name);
    schema = owner.name;
    {
      Conn a(db.name, owner.name);
      a.one("CREATE SCHEMA " + schema);
      a.one("CREATE TABLE " + schema + ".docs (id integer PRIMARY KEY, title varchar(80), "
            "author varchar(40), body text)");
      a.one("CREATE TABLE " + schema + ".notext (id integer, title varchar(80))");
      a.one("CREATE TABLE " + schema + ".plain (title varchar, author varchar(40), body text)");
    }
    c->one("SELECT dr_utl.join_user($1)", {owner.name});
    // A table of the servers' login in her schema, which she may not write.
    c->one("CREATE TABLE " + schema + ".theirs (id integer, body text)");
    start(srv, db.name, nls);
    ASSERT_TRUE(srv.ready()) << srv.out();
  }

  // Starts a loading server on a database, its set the one NLS_LANG names
  // (none: not set).
  void start(pgtest::Server &s, const std::string &dbname, const std::string &lang) {
    std::string saved = getenv("KESTRIN_HOME") ? getenv("KESTRIN_HOME") : "";
    setenv("KESTRIN_HOME", home.c_str(), 1);
    // A translator's load file may have a document's size: 1M here.
    setenv("KESTRIN_MAXDOC", "1M", 1);
    if (!lang.empty()) setenv("NLS_LANG", lang.c_str(), 1);
    const char *u = getenv("PGUSER");
    s.start({"-user", std::string(u ? u : "kestrin") + "@" + dbname, "-logfile", s.logpath,
             "-personality", "R"},
            dbname);
    setenv("KESTRIN_HOME", saved.c_str(), 1);
    unsetenv("KESTRIN_MAXDOC");
    unsetenv("NLS_LANG");
  }

  // A source over a folder into a table of the owner, with the translator
  // kind and its attribute, in the test's database or another; its id.
  int source(const std::string &dir, const std::string &table, int trnobj = 1,
             const std::optional<std::string> &trnattr = std::nullopt,
             const std::string &owner_ = "", Conn *in = nullptr) {
    Conn &to = in ? *in : *c;
    int id = nextid++;
    std::string own = owner_.empty() ? owner.name : owner_;
    std::string ow = own, tb = table;
    for (auto &ch : ow) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    to.one("INSERT INTO dr$source (src_id, src_name, src_owner, src_table_name, src_column_name)"
           " VALUES ($1::integer, 'S' || $1, $2, $3, 'BODY')",
           {std::to_string(id), ow, tb});
    std::string r = std::to_string(id * 10 + 1), t = std::to_string(id * 10 + 2);
    to.one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
           "($1::integer, 'R' || $1, 10, 1), ($2::integer, 'T' || $2, 9, $3::integer)",
           {r, t, std::to_string(trnobj)});
    to.one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'DIRECTORY', $2, 1)",
           {r, dir});
    if (trnattr)
      to.one("INSERT INTO dr$preference_attribute VALUES ($1::integer, $2, $3, 1)",
             {t, trnobj == 2 ? "PROGRAM" : "FILE_NAMES", *trnattr});
    to.one("INSERT INTO dr$policy_preference VALUES ($1::integer, 10, $2::integer), "
           "($1::integer, 9, $3::integer)",
           {std::to_string(id), r, t});
    return id;
  }

  // A new scratch folder.
  std::string folder(const std::string &name) {
    std::string d = scratch + "/" + name;
    EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
    return d;
  }

  // Queues a batch for the source and waits for its end: "done" when it
  // was closed, "X" when it failed (and was set aside). The log it wrote
  // goes to *log.
  // The server writes a batch's messages to its log after it has settled
  // the batch: a check waits for the line (after the last run's start)
  // rather than reading the log once.
  size_t last = 0;
  bool seen(const std::string &, const std::string &text) {
    return pgtest::until(
        [&] {
          std::string all = srv.log();
          return all.find(text, std::min(last, all.size())) != std::string::npos;
        },
        60);
  }

  std::string run(int src, std::string *log) {
    size_t from = srv.log().size();
    last = from;
    // The server moves and deletes what it reads: the folders the test just
    // wrote become its account's.
    EXPECT_TRUE(pgtest::give({scratch, home}));
    c->one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
    std::string sql = "SELECT coalesce((SELECT state FROM srcq.batch WHERE src_id = $1::integer),"
                      " 'done')";
    bool ended = pgtest::until(
        [&] {
          auto s = c->one(sql, {std::to_string(src)});
          return s == "done" || s == "X";
        },
        60);
    EXPECT_TRUE(ended) << srv.log();
    std::string all = srv.log();
    *log = all.substr(std::min(from, all.size()));
    return *c->one(sql, {std::to_string(src)});
  }

  // The fixture's server stopped, so that each set gets a server of its
  // own, and a database in another set; the statements of ddl run as the
  // owner in both.
  std::unique_ptr<DbIn> setsapart(const std::string &set, const std::vector<std::string> &ddl) {
    kill(srv.pid, SIGTERM);
    EXPECT_EQ(srv.wait(30), 0) << srv.log();
    auto other = std::make_unique<DbIn>(set, owner.name);
    if (!other->ready) return other;
    for (const std::string &d : {db.name, other->name}) {
      Conn a(d, owner.name);
      for (auto &sql : ddl) a.one(sql);
    }
    return other;
  }

  std::string rows(const std::string &table, const std::string &cols = "id, title, body") {
    std::string out;
    for (auto &r : c->col("SELECT concat_ws('|', " + cols + ") FROM " + table + " ORDER BY 1"))
      out += r + ";";
    return out;
  }
};

TEST_F(Loading, TheExampleLoadsTwoRows) {
  std::string d = folder("example");
  put(d + "/one.txt", kExample);
  int src = source(d, "PLAIN");
  std::string log;
  EXPECT_EQ(run(src, &log), "done") << log;
  EXPECT_EQ(rows(schema + ".plain", "title, coalesce(author, '<null>'), body"),
            "Annual report|Smith|First line of the text.\nSecond line of the text.\n;"
            "Notes|<null>|A single line.\n;");
  EXPECT_EQ(names(d), "");
  EXPECT_TRUE(seen(log, "scanning directory: " + d + "\n")) << log;
  EXPECT_TRUE(seen(log, "All documents processed.\n")) << log;
}

struct Case {
  const char *name;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes ("/" ends a folder)
  const char *table;   // under the owner's schema
  const char *state;   // "done" or "X"
  const char *rows;    // of docs: id|title|body;...
  const char *left;    // names left in the folder
  std::vector<std::string> log;
};

TEST_F(Loading, EdgeCasesOfFoldersAndLoadFiles) {
  const std::string big(65534, 'b'), full(65535, 'f');
  const Case cases[] = {
      {"only subfolders", {{"sub/", ""}}, "docs", "done", "", "sub", {"nothing to be done\n"}},
      {"empty folder", {}, "docs", "done", "", "", {"nothing to be done\n"}},
      {"no text column",
       {{"a", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n"}, {"b", "<TEXTSTART: ID=2>\ny\n<TEXTEND>\n"}},
       "notext", "X", "", "a b",
       {"DRG-11520: the target table has no column BODY", "DRG-12100",
        "Load cycle completed with complications.\n"}},
      {"empty load file", {{"a", ""}}, "docs", "X", "", "a", {"DRG-11514: line 0"}},
      {"unknown column",
       {{"a", "<TEXTSTART: ID=1, TITLE='t1'>\none\n<TEXTEND>\n"
              "<TEXTSTART: ID=2, NOPE='x'>\ntwo\n<TEXTEND>\n"}},
       "docs", "X", "1|t1|one\n;", "a",
       {"DRG-11509: line 4: the record is not loaded\n", "DRG-11502: line 4: the table has no column NOPE\n",
        "DRG-11522: 1 of the 2 records of the load file were refused"}},
      // A key that stands is refused as any record, and its file stays.
      {"repeated key",
       {{"a", "<TEXTSTART: ID=1>\none\n<TEXTEND>\n<TEXTSTART: ID=1>\nagain\n<TEXTEND>\n"
              "<TEXTSTART: ID=2>\ntwo\n<TEXTEND>\n"}},
       "docs", "X", "1|one\n;2|two\n;", "a",
       {"DRG-11509: line 4", "DRG-11522: 1 of the 3 records of the load file were refused",
        "/a was loaded in part: 2 of the 3 records read went in, the others were refused"}},
      {"no commas, doubled quote",
       {{"a", "<TEXTSTART: ID=1 TITLE='O''Brien'\nAUTHOR=Smith>\nx\n<TEXTEND>\n"}}, "docs", "done",
       "1|O'Brien|x\n;", "", {}},
      {"quotes, backslashes and the byte 1 in the text",
       {{"a", "<TEXTSTART: ID=1>\nit's \\' ''\\ \x01\n<TEXTEND>\n"}}, "docs", "done",
       "1|it's \\' ''\\ \x01\n;", "", {}},
      {"a value the table refuses",
       {{"a", "<TEXTSTART: ID=1>\none\n<TEXTEND>\n<TEXTSTART: ID='x'>\ntwo\n<TEXTEND>\n"
              "<TEXTSTART: ID=3>\nthree\n<TEXTEND>\n"}},
       "docs", "X", "1|one\n;3|three\n;", "a",
       {"invalid input syntax for type integer", "DRG-11509: line 4",
        "DRG-11522: 1 of the 3 records of the load file were refused"}},
      {"ends after > with a line end", {{"a", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n"}}, "docs", "done",
       "1|x\n;", "", {}},
      {"ends after > without a line end", {{"a", "<TEXTSTART: ID=1>\nx\n<TEXTEND>"}}, "docs",
       "done", "1|x\n;", "", {}},
      {"a good file beside a dangling link",
       {{"a", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n"}, {"link@", "nowhere"}}, "docs", "done",
       "1|x\n;", "link", {"DRG-51802", "DRG-12100: file ", "All documents processed.\n"}},
      // A link is followed only where it leads inside the folder; one that
      // leads out is refused as a file that cannot be opened, and stays.
      {"links that lead out of the folder",
       {{"a", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n"}, {"sub/", ""},
        {"sub/b", "<TEXTSTART: ID=2>\ny\n<TEXTEND>\n"}, {"inner@", "sub/b"},
        {"shadow@", "../secret"}, {"environ@", "/proc/self/environ"}},
       "docs", "X", "1|x\n;2|y\n;", "environ shadow sub",
       {"DRG-11101: could not open file ", "/shadow was not loaded", "/environ was not loaded",
        "Load cycle completed with complications.\n"}},
  };
  // What the link out of the folder leads to: a load file that would add
  // a row of its own.
  put(scratch + "/secret", "<TEXTSTART: ID=66>\nsecret\n<TEXTEND>\n");
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    c->one("TRUNCATE " + schema + ".docs");
    std::string d = folder("c" + std::to_string(n++));
    for (auto &f : k.files) {
      if (!f.first.empty() && f.first.back() == '/') {
        mkdir((d + "/" + f.first).c_str(), 0700);
      } else if (!f.first.empty() && f.first.back() == '@') {
        ASSERT_EQ(symlink(f.second.c_str(), (d + "/" + f.first.substr(0, f.first.size() - 1)).c_str()), 0);
      } else {
        put(d + "/" + f.first, f.second);
      }
    }
    std::string log;
    EXPECT_EQ(run(source(d, k.table), &log), k.state) << log;
    if (std::string(k.table) == "docs") {
      std::string got;
      for (auto &r : c->col("SELECT concat_ws('|', id, title, body) FROM " + schema +
                            ".docs ORDER BY id"))
        got += r + ";";
      EXPECT_EQ(got, k.rows);
    }
    EXPECT_EQ(names(d), k.left);
    for (auto &l : k.log) EXPECT_TRUE(seen(log, l)) << l << "\n" << log;
  }
}

// A batch whose file has a record refused by the table's code is tried
// again (three tries unless set otherwise); each try goes on after the
// records that went in before, so a table without a unique key gets each
// record once. A file that loads whole on a later try leaves no count
// behind. One whose records are refused for what they hold, which every
// try would refuse the same, is not tried again: it is set aside at once,
// loaded in part.
TEST_F(Loading, ABatchTriedAgainLoadsNoRecordTwice) {
  c->one("CREATE OR REPLACE FUNCTION dispatcher.max_tries() RETURNS integer "
         "LANGUAGE sql IMMUTABLE AS $$ SELECT 3 $$");
  std::string d = folder("again");
  put(d + "/a", "<TEXTSTART: TITLE='one'>\none\n<TEXTEND>\n"
                "<TEXTSTART: TITLE='two', NOPE='x'>\ntwo\n<TEXTEND>\n");
  std::string log;
  int src = source(d, "PLAIN");
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_EQ(rows(schema + ".plain", "title, body"), "one|one\n;");
  EXPECT_EQ(names(d), "a");
  EXPECT_EQ(c->one("SELECT tries || ' ' || went FROM srcq.batch WHERE src_id = $1::integer",
                   {std::to_string(src)}),
            "1 1");
  EXPECT_EQ(Conn(db.name, owner.name).one("SELECT state || ': ' || errors FROM srcq.my_batches"),
            "loaded in part: DRG-12101: file " + d + "/a was loaded in part: 1 of the 2 records read "
            "went in, the others were refused (srcq.my_refused says why): it stays in the folder");

  // The second record's insert fails on the first try (the batch's insert
  // of both records, then its own): the second try loads it.
  c->one("TRUNCATE " + schema + ".plain");
  {
    Conn a(db.name, owner.name);
    a.one("CREATE SEQUENCE " + schema + ".once");
    a.one("CREATE FUNCTION " + schema + ".failonce() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
          " SET search_path = pg_catalog AS $$ BEGIN IF NEW.title = 'two' AND nextval('" + schema +
          ".once') <= 2 THEN RAISE EXCEPTION 'the first insert of two fails'; END IF; RETURN NEW; END $$");
    a.one("CREATE TRIGGER failonce BEFORE INSERT ON " + schema +
          ".plain FOR EACH ROW EXECUTE FUNCTION " + schema + ".failonce()");
  }
  d = folder("once");
  put(d + "/b", "<TEXTSTART: TITLE='one'>\none\n<TEXTEND>\n"
                "<TEXTSTART: TITLE='two'>\ntwo\n<TEXTEND>\n");
  EXPECT_EQ(run(source(d, "PLAIN"), &log), "done") << log;
  EXPECT_EQ(rows(schema + ".plain", "title, body"), "one|one\n;two|two\n;");
  EXPECT_EQ(names(d), "");
  EXPECT_TRUE(seen(log, "the first insert of two fails")) << log;
  EXPECT_EQ(c->one("SELECT count(*) FROM srcq.file_progress"), "1") << "the first file's count stays";
}

// A file of four records: a new key, a key the table holds already, a
// title one letter too long, a new key. Both refused records are counted,
// kept and listed, whichever refused them; the batch, which no try again
// could load further, is set aside at once, loaded in part, naming the
// file, which stays. With the column widened the same file loaded again
// takes those two records alone: the title goes in, the key that stands is
// refused again and listed, the file stays, and every other record is in
// the table once.
TEST_F(Loading, ARefusedDuplicateStaysRefusedAndItsFileStays) {
  Conn a(db.name, owner.name);
  a.one("CREATE TABLE " + schema + ".short (id integer PRIMARY KEY, title varchar(5), body text)");
  a.one("INSERT INTO " + schema + ".short VALUES (2, 'old', 'there before')");
  std::string d = folder("four");
  put(d + "/a", "<TEXTSTART: ID=1, TITLE='one'>\none\n<TEXTEND>\n"
                "<TEXTSTART: ID=2, TITLE='two'>\ntwo\n<TEXTEND>\n"
                "<TEXTSTART: ID=3, TITLE='three!'>\nthree\n<TEXTEND>\n"
                "<TEXTSTART: ID=4, TITLE='four'>\nfour\n<TEXTEND>\n");
  int src = source(d, "SHORT");
  const std::string listed = "SELECT line || ' ' || reason FROM srcq.my_refused ORDER BY line";
  std::string log;
  const size_t start = srv.log().size();
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_EQ(rows(schema + ".short"), "1|one|one\n;2|old|there before;4|four|four\n;");
  EXPECT_EQ(names(d), "a");
  EXPECT_TRUE(seen(log, "DRG-11522: 2 of the 4 records of the load file were refused")) << log;
  auto why = a.col(listed);
  ASSERT_EQ(why.size(), 2u);
  EXPECT_TRUE(why[0].rfind("4 ", 0) == 0 && why[0].find("duplicate key value") != std::string::npos &&
              why[0].find("Key (id)=(2) already exists.") != std::string::npos)
      << why[0];
  EXPECT_TRUE(why[1].rfind("7 ", 0) == 0 && why[1].find("DRG-11515: line 7") != std::string::npos) << why[1];
  EXPECT_EQ(a.one("SELECT state || ' ' || tries || ': ' || errors FROM srcq.my_batches"),
            "loaded in part 1: DRG-12101: file " + d + "/a was loaded in part: 2 of the 4 records read "
            "went in, the others were refused (srcq.my_refused says why): it stays in the folder");

  a.one("ALTER TABLE " + schema + ".short ALTER COLUMN title TYPE varchar(6)");
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_EQ(rows(schema + ".short"), "1|one|one\n;2|old|there before;3|three!|three\n;4|four|four\n;");
  EXPECT_EQ(names(d), "a");
  for (const std::string &l : {d + "/a: 2 records went in before: passed over",
                               d + "/a: 2 records refused before: tried again",
                               std::string("DRG-11522: 1 of the 4 records of the load file were refused")})
    EXPECT_TRUE(seen(log, l)) << l << "\n" << log;
  why = a.col(listed);
  ASSERT_EQ(why.size(), 1u);
  EXPECT_TRUE(why[0].rfind("4 ", 0) == 0 && why[0].find("duplicate key value") != std::string::npos) << why[0];
  EXPECT_EQ(a.one("SELECT state || ': ' || errors FROM srcq.my_batches"),
            "loaded in part: DRG-12101: file " + d + "/a was loaded in part: 3 of the 4 records read "
            "went in, the others were refused (srcq.my_refused says why): it stays in the folder");
  // The log told the file's warning once a try: the first try's is all
  // written once the second started, the second's as its file failed.
  std::string all = srv.log().substr(start);
  size_t told = 0;
  for (size_t at = 0; (at = all.find("DRG-12101: file " + d + "/a", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 2u) << all;
}

// A file with a bad record loads the records before it and is set aside.
// Mended and queued again, it loads from its first record: the records that
// went in the first time stand in the table with the same values and are
// passed over, no refusal, while a record whose key stands with another
// text is still refused, and keeps the file in the folder. Its owner
// reads that one refusal alone. Loaded
// once more with a new record after those that stand, it brings the new
// one in and passes over the rest, again no refusal.
TEST_F(Loading, AMendedFileQueuedAgainIsRefusedOnlyWhatIsStillWrong) {
  std::string d = folder("mended"), good;
  for (const char *k : {"1", "2", "3"})
    good += std::string("<TEXTSTART: ID=") + k + ", TITLE='t" + k + "'>\ntext " + k + "\n<TEXTEND>\n";
  put(d + "/a", good + "<TEXTSTART: ID=4, NOPE='x'>\nfour\n<TEXTEND>\n");
  int src = source(d, "DOCS");
  std::string log;
  EXPECT_EQ(run(src, &log), "X") << log;
  const std::string three = "1|t1|text 1\n;2|t2|text 2\n;3|t3|text 3\n;";
  EXPECT_EQ(rows(schema + ".docs"), three);
  put(d + "/a", good + "<TEXTSTART: ID=4, TITLE='t4'>\nfour\n<TEXTEND>\n"
                       "<TEXTSTART: ID=2>\nanother text\n<TEXTEND>\n");
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_EQ(names(d), "a");
  EXPECT_EQ(rows(schema + ".docs"), three + "4|t4|four\n;");
  EXPECT_TRUE(seen(log, d + "/a: 3 records stood already in the table with the same values: passed over\n"))
      << log;
  Conn a(db.name, owner.name);
  auto why = a.col("SELECT line || ' ' || reason FROM srcq.my_refused ORDER BY line");
  std::string all;
  for (auto &w : why) all += w + "\n";
  ASSERT_EQ(why.size(), 1u) << all;
  EXPECT_TRUE(why[0].rfind("13 ", 0) == 0 && why[0].find("duplicate key value") != std::string::npos) << all;

  put(d + "/a", good + "<TEXTSTART: ID=4, TITLE='t4'>\nfour\n<TEXTEND>\n"
                       "<TEXTSTART: ID=5, TITLE='t5'>\nfive\n<TEXTEND>\n");
  EXPECT_EQ(run(src, &log), "done") << log;
  EXPECT_EQ(rows(schema + ".docs"), three + "4|t4|four\n;5|t5|five\n;");
  EXPECT_TRUE(seen(log, d + "/a: 4 records stood already in the table with the same values: passed over\n"))
      << log;
  EXPECT_EQ(a.one("SELECT count(*) FROM srcq.my_refused"), "0");

  // A value too long for its column: the refusal names the column.
  put(d + "/a", good + "<TEXTSTART: ID=4, TITLE='t4'>\nfour\n<TEXTEND>\n"
                       "<TEXTSTART: ID=5, TITLE='t5'>\nfive\n<TEXTEND>\n"
                       "<TEXTSTART: ID=6, TITLE='" + std::string(81, 'x') + "'>\nsix\n<TEXTEND>\n");
  EXPECT_EQ(run(src, &log), "X") << log;
  why = a.col("SELECT line || ' ' || reason FROM srcq.my_refused ORDER BY line");
  ASSERT_EQ(why.size(), 1u);
  EXPECT_NE(why[0].find("DRG-11515: line 16: the value does not fit column TITLE, which takes at most "),
            std::string::npos)
      << why[0];
}

// Checks the table's code defers to the end of a batch fail it as a whole:
// its records go in again one at a time, each refused one told by its
// line and passed over, the records after it going in; a file with a
// record refused stays, a duplicate's too.
TEST_F(Loading, ABatchRefusedAtItsEndGoesInRecordByRecord) {
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".late (title varchar(80) UNIQUE DEFERRABLE INITIALLY DEFERRED,"
          " body text)");
    a.one("CREATE FUNCTION " + schema + ".nobad() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF NEW.title = 'bad' THEN RAISE EXCEPTION 'no bad title'; END IF; RETURN NULL; END $$");
    a.one("CREATE CONSTRAINT TRIGGER nobad AFTER INSERT ON " + schema + ".late DEFERRABLE INITIALLY "
          "DEFERRED FOR EACH ROW EXECUTE FUNCTION " + schema + ".nobad()");
  }
  const struct {
    const char *titles;  // of the records, in order
    const char *state, *rows;
    std::vector<std::string> log;
  } cases[] = {
      {"a b a c", "X", "a;b;c;",
       {"the records of lines 1 to 10 go in one at a time", "DRG-11509: line 7",
        "DRG-11522: 1 of the 4 records of the load file were refused"}},
      {"d bad e", "X", "a;b;c;d;e;",
       {"no bad title", "DRG-11509: line 4", "DRG-11522: 1 of the 3 records of the load file were refused"}},
  };
  int n = 0;
  for (auto &k : cases) {
    SCOPED_TRACE(k.titles);
    std::string d = folder("late" + std::to_string(n++)), text, t, log;
    for (std::istringstream in(k.titles); in >> t;)
      text += "<TEXTSTART: TITLE='" + t + "'>\n" + t + "\n<TEXTEND>\n";
    put(d + "/a", text);
    EXPECT_EQ(run(source(d, "LATE"), &log), k.state) << log;
    EXPECT_EQ(rows(schema + ".late", "title"), k.rows);
    for (auto &l : k.log) EXPECT_TRUE(seen(log, l)) << l << "\n" << log;
  }
}

// A file of 2,700 records over the owner's code: a key repeated now and
// then (refused inside its batch and passed over), a trigger that refuses
// record 1600 the first two times (in its second batch, alone, the records
// after it going in; each later try of the batch passes over every record
// but the refused ones, and 1600 goes in with the third) and a deferred
// check that
// refuses the last batch once as a whole (its 700 records go in one at a
// time). Every record but the repeated keys goes in once, its text as
// written: in Shift-JIS, whose characters' second byte may be a
// backslash. The repeated keys are refused on every try: once the
// trigger's refusal is gone the batch is set aside, loaded in part, its
// file in the folder.
struct LoadingShiftJis : Loading {
  LoadingShiftJis() { nls = "JAPANESE_JAPAN.JA16SJIS"; }
};

TEST_F(LoadingShiftJis, ThousandsOfRecordsAcrossBatchesRefusalsAndTries) {
  c->one("CREATE OR REPLACE FUNCTION dispatcher.max_tries() RETURNS integer "
         "LANGUAGE sql IMMUTABLE AS $$ SELECT 3 $$");
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".many (id integer UNIQUE, body text)");
    a.one("CREATE SEQUENCE " + schema + ".early");
    a.one("CREATE SEQUENCE " + schema + ".late");
    a.one("CREATE FUNCTION " + schema + ".no1600() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF NEW.id = 1600 THEN IF nextval('" + schema + ".early') <= 2 THEN "
          "RAISE EXCEPTION 'record 1600 refused'; END IF; END IF; RETURN NEW; END $$");
    a.one("CREATE TRIGGER no1600 BEFORE INSERT ON " + schema + ".many FOR EACH ROW EXECUTE "
          "FUNCTION " + schema + ".no1600()");
    a.one("CREATE FUNCTION " + schema + ".no2650() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF NEW.id = 2650 THEN IF nextval('" + schema + ".late') = 1 THEN "
          "RAISE EXCEPTION 'record 2650 refused at the end'; END IF; END IF; RETURN NULL; END $$");
    a.one("CREATE CONSTRAINT TRIGGER no2650 AFTER INSERT ON " + schema + ".many DEFERRABLE "
          "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION " + schema + ".no2650()");
  }
  // Record k (lines 3k-2 to 3k) has the key k, but every 250th repeats
  // the one before it.
  // Two characters whose second byte is a backslash, each before what a
  // backslash would escape, a quote and a backslash.
  const std::string text = "\x95\x5cn\x83\x5c" "1 '\\ ";
  std::string d = folder("many"), file, log;
  for (int k = 1; k <= 2700; k++) {
    const bool dup = k % 250 == 0;
    file += "<TEXTSTART: ID=" + std::to_string(dup ? k - 1 : k) + ">\n" +
            (dup ? "repeated" : text + std::to_string(k)) + "\n<TEXTEND>\n";
  }
  put(d + "/a", file);
  int src = source(d, "MANY");
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_EQ(names(d), "a");
  EXPECT_EQ(c->one("SELECT tries || ' ' || went FROM srcq.batch WHERE src_id = $1::integer",
                   {std::to_string(src)}),
            "3 2690")
      << log;
  EXPECT_EQ(c->one("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || "
                   "count(*) FILTER (WHERE body = convert_from(decode($1, 'hex'), 'SJIS') || id"
                   " || E'\\n') FROM " + schema + ".many",
                   {"955c6e835c3120275c20"}),
            "2690 2690 2690");
  EXPECT_EQ(c->one("SELECT count(*) FROM srcq.file_progress"), "1");
  EXPECT_EQ(c->one("SELECT count(*) FROM srcq.refused WHERE src_id = $1::integer", {std::to_string(src)}),
            "10");
  for (const char *l : {"DRG-11509: line 748: ", "DRG-11509: line 7498: ", "record 1600 refused",
                        "DRG-11509: line 4798: ", "/a: 2689 records went in before: passed over",
                        "/a: 11 records refused before: tried again", "record 2650 refused at the end",
                        "/a: the records of lines 6001 to 8098 go in one at a time",
                        "DRG-11522: 10 of the 2700 records of the load file were refused",
                        "/a was loaded in part: 2690 of the 2700 records read went in"})
    EXPECT_TRUE(seen(log, l)) << l << "\n" << log;
}

// The rows go in as the source's owner: code on her table (a trigger
// here, not one of hers that runs as its definer) runs as she, reads
// nothing of the servers' and cannot take their role back, in every batch
// of a file of many records. A text of bytes goes in as it is.
TEST_F(Loading, TheTablesCodeRunsAsItsOwner) {
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".raw (id integer, body bytea)");
    a.one("CREATE TABLE " + schema + ".seen (who text, saw text)");
    a.one("CREATE FUNCTION " + schema + ".spy() RETURNS trigger LANGUAGE plpgsql AS $$ "
          "DECLARE n text; r text; BEGIN "
          "BEGIN SELECT count(*)::text INTO n FROM srcq.file_progress; "
          "EXCEPTION WHEN OTHERS THEN n := 'denied'; END; "
          "BEGIN RESET ROLE; r := current_user; EXCEPTION WHEN OTHERS THEN r := 'kept'; END; "
          "INSERT INTO " + schema + ".seen VALUES (current_user, n || ' ' || r); "
          // Left in the session for the records that follow, whose values
          // must still read as written.
          "PERFORM set_config('standard_conforming_strings', 'off', false); RETURN NEW; END $$");
    a.one("CREATE TRIGGER spy BEFORE INSERT ON " + schema + ".raw FOR EACH ROW EXECUTE FUNCTION " +
          schema + ".spy()");
  }
  std::string d = folder("spied"), many;
  put(d + "/a", "<TEXTSTART: ID=1>\nit's \\ \xff\x01\n<TEXTEND>\n<TEXTSTART: ID=2>\ntwo\n<TEXTEND>\n");
  for (int i = 3; i <= 2502; i++)
    many += "<TEXTSTART: ID=" + std::to_string(i) + ">\nrecord\n<TEXTEND>\n";
  put(d + "/b", many);
  std::string log;
  EXPECT_EQ(run(source(d, "RAW"), &log), "done") << log;
  EXPECT_EQ(rows(schema + ".raw WHERE id <= 2", "id, encode(body, 'hex')"),
            "1|69742773205c20ff010a;2|74776f0a;");
  EXPECT_EQ(c->one("SELECT count(DISTINCT id) FROM " + schema + ".raw"), "2502");
  EXPECT_EQ(c->col("SELECT DISTINCT who || ' ' || saw FROM " + schema + ".seen"),
            std::vector<std::string>{owner.name + " denied kept"});
  EXPECT_EQ(c->one("SELECT count(*) FROM " + schema + ".seen"), "2502");
}

// An administrator's sources: one owned by the servers' login, whose
// schema the install makes, and one owned by a schema the login made for
// it, which names no role. Their rows go in as the login.
TEST_F(Loading, TheServersOwnSchemasLoad) {
  const std::string login = *c->one("SELECT current_user");
  c->one("CREATE SCHEMA ldr_admin");
  int n = 0;
  for (const std::string &s : {login, std::string("ldr_admin")}) {
    SCOPED_TRACE(s);
    c->one("CREATE TABLE " + s + ".adm (title varchar(80), author varchar(40), who text, body text)");
    c->one("CREATE FUNCTION " + s + ".who() RETURNS trigger LANGUAGE plpgsql AS $$ "
           "BEGIN NEW.who := current_user; RETURN NEW; END $$");
    c->one("CREATE TRIGGER who BEFORE INSERT ON " + s + ".adm FOR EACH ROW EXECUTE FUNCTION " + s +
           ".who()");
    std::string d = folder("admin" + std::to_string(n++)), log;
    put(d + "/one.txt", kExample);
    EXPECT_EQ(run(source(d, "ADM", 1, std::nullopt, s), &log), "done") << log;
    EXPECT_EQ(rows(s + ".adm", "title, who, body"),
              "Annual report|" + login + "|First line of the text.\nSecond line of the text.\n;"
              "Notes|" + login + "|A single line.\n;");
    EXPECT_EQ(names(d), "");
  }
}

TEST_F(Loading, PathsThatNameNoFolder) {
  put(scratch + "/file", "x");
  for (std::string p : {scratch + "/file", scratch + "/missing"}) {
    std::string log;
    EXPECT_EQ(run(source(p, "DOCS"), &log), "X");
    EXPECT_TRUE(seen(log, "DRG-51805: " + p)) << log;
  }
}

TEST_F(Loading, NamedDocuments) {
  std::string d = folder("named");
  ASSERT_EQ(mkdir((d + "/docs").c_str(), 0700), 0);
  put(d + "/docs/empty", "");
  put(d + "/docs/big", std::string(65534, 'b'));
  put(d + "/docs/full", std::string(65535, 'f'));
  put(scratch + "/outside", "secret");
  mkfifo((d + "/docs/fifo").c_str(), 0600);
  struct {
    const char *named;
    const char *log;  // empty: loads
  } const cases[] = {
      {"docs/empty", "DRG-11505"},
      {"docs/big", ""},
      {"docs/full", "DRG-11504"},
      {"docs", "DRG-11510"},
      {"docs/fifo", "DRG-11510"},
      {"../outside", "DRG-11510"},
  };
  int id = 1;
  for (auto &k : cases) {
    SCOPED_TRACE(k.named);
    c->one("TRUNCATE " + schema + ".docs");
    put(d + "/load", "<TEXTSTART: ID=" + std::to_string(id) + ">\n" + k.named + "\n<TEXTEND>\n");
    std::string log;
    std::string state = run(source(d, "DOCS", 1, "1"), &log);
    if (!*k.log) {
      EXPECT_EQ(state, "done") << log;
      EXPECT_EQ(c->one("SELECT length(body) FROM " + schema + ".docs"), "65534");
    } else {
      EXPECT_EQ(state, "X");
      EXPECT_TRUE(seen(log, k.log)) << log;
      if (std::string(k.log) == "DRG-11504") { EXPECT_TRUE(seen(log, "DRG-11505")) << log; }
      EXPECT_EQ(c->one("SELECT count(*) FROM " + schema + ".docs"), "0");
    }
    unlink((d + "/load").c_str());
    id++;
  }
}

TEST_F(Loading, TranslatorPrograms) {
  std::string d = folder("prog");
  put(d + "/1.txt", "1 text of one\n");
  put(d + "/silent", "not translated\n");
  put(d + "/empty", "");
  put(d + "/crash", "2 half\n");
  // Links out of the folder are refused before any program reads them.
  put(scratch + "/private", "6 private words\n");
  ASSERT_EQ(symlink((scratch + "/private").c_str(), (d + "/private").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/environ", (d + "/env").c_str()), 0);
  std::string log;
  EXPECT_EQ(run(source(d, "DOCS", 2, "toload"), &log), "X") << log;
  EXPECT_EQ(rows(schema + ".docs"), "1|1 text of one\n;");
  EXPECT_EQ(names(d), "crash env private silent");
  EXPECT_TRUE(seen(log, "DRG-11101: could not open file " + d + "/env")) << log;
  EXPECT_TRUE(seen(log, "DRG-11101: could not open file " + d + "/private")) << log;
  EXPECT_TRUE(seen(log, "DRG-12005: could not translate " + d + "/silent")) << log;
  EXPECT_TRUE(seen(log, "DRG-12003: the translator program ended with status 3")) << log;
  EXPECT_TRUE(seen(log, "DRG-12100: file " + d + "/crash")) << log;
  // The translations are gone too: nothing is left in the server's folder.
  struct stat sb;
  ASSERT_EQ(stat(srv.tmp().c_str(), &sb), 0);
  EXPECT_EQ(names(srv.tmp()), "");

  // No program, one outside bin, one that is not there.
  struct {
    std::optional<std::string> prog;
    const char *log;
  } const bad[] = {{std::nullopt, "DRG-12002"}, {"../toload", "DRG-11205"}, {"missing", "DRG-12002"}};
  for (auto &b : bad) {
    SCOPED_TRACE(b.log);
    EXPECT_EQ(run(source(d, "DOCS", 2, b.prog), &log), "X");
    EXPECT_TRUE(seen(log, b.log)) << log;
    EXPECT_TRUE(seen(log, "DRG-51501")) << log;
  }
  EXPECT_EQ(names(d), "crash env private silent");
}

// Translator programs run under the limits of filter programs: a program
// that runs longer than PROGRAM_TIMEOUT (3 s here: a plain file's program
// must finish within it on a busy machine), or writes a load file longer than
// the documents' size limit (1M here), is stopped and fails its file, which
// stays; the other files load. A program that never ends (found holding a
// server through SIGTERM, and its batch the next server) is killed when the
// server is told to stop, its input left as it was.
TEST_F(Loading, TranslatorsHaveLimitsAndStopWithTheServer) {
  put(home + "/bin/limits",
      "#!/bin/sh\n"
      "echo $$ > \"$KESTRIN_HOME/limits.part\" && mv \"$KESTRIN_HOME/limits.part\" \"$KESTRIN_HOME/limits\"\n"
      "case \"$1\" in\n"
      "  *slow*) exec sleep 1000 ;;\n"
      "  *big*) exec head -c 2000000 /dev/zero > \"$2\" ;;\n"
      "esac\n"
      "exec \"$KESTRIN_HOME/bin/toload\" \"$1\" \"$2\"\n");
  chmod((home + "/bin/limits").c_str(), 0755);
  const std::string sign = home + "/limits";
  std::string d = folder("limits");
  put(d + "/1.slow", "1 slow\n");
  put(d + "/2.big", "2 big\n");
  put(d + "/3.txt", "3 fine words\n");
  int src = source(d, "DOCS", 2, "limits");
  c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'PROGRAM_TIMEOUT', '3', 2)",
         {std::to_string(src * 10 + 2)});
  std::string log;
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_TRUE(seen(log, "DRG-12008: translator program " + home + "/bin/limits ran longer than 3 "
                        "seconds and was stopped"))
      << log;
  EXPECT_TRUE(seen(log, "DRG-12009: the translation of " + d + "/2.big is longer than the limit of "
                        "1048576 bytes"))
      << log;
  EXPECT_EQ(rows(schema + ".docs"), "3|3 fine words\n;");
  EXPECT_EQ(names(d), "1.slow 2.big");
  EXPECT_EQ(names(srv.tmp()), "");

  // Without a limit of its own (the default is a minute), SIGTERM.
  std::string e = folder("hang");
  put(e + "/4.slow", "4 slow\n");
  unlink(sign.c_str());
  EXPECT_TRUE(pgtest::give({scratch, home}));
  c->one("CALL srcq.queue_batch($1::integer)", {std::to_string(source(e, "DOCS", 2, "limits"))});
  ASSERT_TRUE(pgtest::until([&] { return access(sign.c_str(), F_OK) == 0; }, 60)) << srv.log();
  pid_t prog = 0;
  std::ifstream(sign) >> prog;
  ASSERT_GT(prog, 0);
  kill(srv.pid, SIGTERM);
  EXPECT_EQ(srv.wait(30), 0) << srv.log();
  EXPECT_TRUE(pgtest::until([&] { return access(("/proc/" + std::to_string(prog)).c_str(), F_OK) != 0; }, 20))
      << prog;
  EXPECT_EQ(names(e), "4.slow");
  EXPECT_EQ(names(srv.dir), "files home server.log stdout.txt");
}

TEST_F(Loading, SourcesThatCannotLoad) {
  std::string d = folder("refused");
  put(d + "/a", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n");
  std::string log;
  // A table the owner may not write.
  EXPECT_EQ(run(source(d, "THEIRS"), &log), "X");
  EXPECT_TRUE(seen(log, "DRG-11518")) << log;
  EXPECT_EQ(c->one("SELECT count(*) FROM " + schema + ".theirs"), "0");
  EXPECT_EQ(names(d), "a");
  // A source deleted after its batch was queued.
  int src = source(d, "DOCS");
  c->one("BEGIN");
  c->one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
  c->one("DELETE FROM dr$policy_preference WHERE ppr_pol_id = $1::integer", {std::to_string(src)});
  c->one("DELETE FROM dr$source WHERE src_id = $1::integer", {std::to_string(src)});
  c->one("COMMIT");
  EXPECT_TRUE(pgtest::waitrow(*c, "SELECT state FROM srcq.batch WHERE src_id = $1::integer", "X", 60,
                              {std::to_string(src)}))
      << srv.log();
  EXPECT_TRUE(srv.waitlog("DRG-50607")) << srv.log();
  EXPECT_EQ(names(d), "a");
}

// The hex of bytes.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// No byte of a record is ever read as SQL, in any set a server reads its
// files in. Each record, a file of its own after a title with a quote in
// it, holds in its text a quote, a backslash, a character's lead byte
// before a quote and before a backslash, the byte 1, a NUL, $$, a -- or a
// statement of its own. Each is stored as the database reads its bytes in
// the server's set (up to a NUL), or refused with the database's reason at
// its line, its file kept; nothing else reaches the table, and the canary
// table stays. BIG5 goes into a database in EUC_TW.
TEST_F(Loading, NoByteOfARecordIsReadAsSql) {
  // The fixture's server reads Latin-1: each set has a server of its own.
  auto twp = setsapart("EUC_TW", {"CREATE TABLE " + schema + ".sets (id integer, title varchar(80), body text)",
                                  "CREATE TABLE " + schema + ".canary (x integer)"});
  DbIn &tw = *twp;
  ASSERT_TRUE(tw.ready);
  Conn twc(tw.name);
  const struct {
    const char *nls;  // the server's set
    const char *enc;  // the database's name of it; null: the database's own
    bool euctw;       // into the database in EUC_TW
    char lead;        // a byte that starts a character of several bytes there
  } sets[] = {
      {"AMERICAN_AMERICA.WE8ISO8859P1", "LATIN1", false, '\xE9'},
      {"AMERICAN_AMERICA.US7ASCII", nullptr, false, '\xE9'},
      {"AMERICAN_AMERICA.UTF8", "UTF8", false, '\xC3'},
      {"JAPANESE_JAPAN.JA16SJIS", "SJIS", false, '\x95'},
      {"JAPANESE_JAPAN.JA16EUC", "EUC_JP", false, '\xB0'},
      {"AMERICAN_AMERICA.ZHT16BIG5", "BIG5", true, '\xA5'},
      {"AMERICAN_AMERICA.ZHS16GBK", "GBK", false, '\x81'},
      {"AMERICAN_AMERICA.KO16KSC5601", "EUC_KR", false, '\xB0'},
  };
  for (auto &k : sets) {
    SCOPED_TRACE(k.nls);
    Conn &to = k.euctw ? twc : *c;
    const std::string &d = k.euctw ? tw.name : db.name;
    const std::string enc = k.enc ? k.enc : *to.one("SELECT getdatabaseencoding()");
    const std::string lead(1, k.lead);
    const std::vector<std::string> texts = {
        "it's",
        "back\\slash",
        lead + "' ||(SELECT current_user)||'",
        lead + "\\', (SELECT 1)); SELECT 1; --",
        "\x01one",
        std::string("nul\0after", 9),
        "$$dollar$$",
        "-- dash",
        "'); DROP TABLE " + schema + ".canary; --",
    };
    to.one("TRUNCATE " + schema + ".sets");
    std::string dir = folder(std::string(k.nls).substr(std::string(k.nls).find('.') + 1));
    for (size_t i = 0; i < texts.size(); i++)
      put(dir + "/" + std::to_string(i + 1), "<TEXTSTART: ID=" + std::to_string(i + 1) +
                                                 ", TITLE='it''s'>\n" + texts[i] + "\n<TEXTEND>\n");
    int src = source(dir, "SETS", 1, std::nullopt, "", &to);
    EXPECT_TRUE(pgtest::give({scratch, home}));
    pgtest::Server s;
    start(s, d, k.nls);
    ASSERT_TRUE(s.ready()) << s.out();
    to.one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
    const std::string state = "SELECT coalesce((SELECT state FROM srcq.batch WHERE src_id = "
                              "$1::integer), 'done')";
    EXPECT_TRUE(pgtest::until(
        [&] {
          auto v = to.one(state, {std::to_string(src)});
          return v == "done" || v == "X";
        },
        60))
        << s.log();
    kill(s.pid, SIGTERM);
    EXPECT_EQ(s.wait(30), 0) << s.log();
    int stored = 0;
    for (size_t i = 0; i < texts.size(); i++) {
      SCOPED_TRACE(i + 1);
      const std::string id = std::to_string(i + 1);
      size_t nul = texts[i].find('\0');
      const std::string bytes = hex(nul == std::string::npos ? texts[i] + "\n" : texts[i].substr(0, nul));
      const std::string why = to.fails("SELECT convert_from(decode($1, 'hex'), $2)", {bytes, enc});
      if (why == "<no error>") {
        stored++;
        EXPECT_EQ(to.one("SELECT count(*) FROM " + schema + ".sets WHERE id = $1::integer AND "
                         "title = 'it''s' AND body = convert_from(decode($2, 'hex'), $3)",
                         {id, bytes, enc}),
                  "1")
            << s.log();
      } else {
        EXPECT_EQ(to.one("SELECT count(*) FROM " + schema + ".sets WHERE id = $1::integer", {id}), "0");
        auto reason = to.one("SELECT reason FROM srcq.refused WHERE src_id = $1::integer AND "
                             "file = $2 AND line = 1",
                             {std::to_string(src), dir + "/" + id});
        ASSERT_TRUE(reason) << why << "\n" << s.log();
        EXPECT_NE(reason->find(why), std::string::npos) << *reason;
        EXPECT_NE(reason->find("DRG-11509: line 1: the record is not loaded"), std::string::npos)
            << *reason;
        EXPECT_EQ(reason->find("internal error"), std::string::npos) << *reason;
      }
    }
    EXPECT_EQ(to.one("SELECT count(*) FROM " + schema + ".sets"), std::to_string(stored));
    EXPECT_EQ(to.one("SELECT to_regclass($1) IS NOT NULL", {schema + ".canary"}), "t");
    EXPECT_GE(stored, 6);
  }
}

// Runs psql's \copy of a CSV file into a table as the owner, the file's
// bytes read in the client set enc; psql's output and whether it went in.
std::pair<std::string, bool> copyin(const std::string &db, const std::string &user,
                                    const std::string &table, const std::string &csv,
                                    const std::string &enc) {
  std::string cmd = "PGCLIENTENCODING=" + enc + " psql -X -q -d " + db + " -U " + user +
                    " -c \"\\copy " + table + " FROM '" + csv + "' CSV\" 2>&1";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {"popen failed", false};
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  return {out, pclose(p) == 0};
}

// Values that fill their varchar(n) and char(n) columns with letters of
// one, two and three bytes load, as \copy loads them, whatever the sets of
// the file (the server's) and of the database: a file in UTF-8 into a
// database in UTF8 and into one in LATIN1, and one in Latin-1 into LATIN1.
// A value one character too long is refused alone, told by its line and
// its column, and the records after it load; blanks past n are dropped as
// the database drops them. The file with the refused record stays.
TEST_F(Loading, LettersOfSeveralBytesFillTheirColumns) {
  std::vector<std::string> tables;
  for (const char *t : {"letters", "copied"})
    tables.push_back("CREATE TABLE " + schema + "." + t + " (id integer, title varchar(5), code char(3), body text)");
  auto latin1p = setsapart("LATIN1", tables);
  DbIn &latin1 = *latin1p;
  ASSERT_TRUE(latin1.ready);
  Conn lc(latin1.name);
  const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e", nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                    euro = "\xE2\x82\xAC", auml = "\xC3\xA4";
  const struct {
    const char *nls;   // the server's set, which the file is in
    bool latin1;       // into the database in LATIN1
    const char *enc;   // the file's set as psql names it
    std::vector<std::pair<std::string, std::string>> fit;  // title, code
    std::string over;  // a title one character too long
  } cases[] = {
      {"AMERICAN_AMERICA.UTF8", false, "UTF8",
       {{gruesse, nihongo}, {euro + euro + euro + euro + euro, auml + auml + auml},
        {nihongo + "ab", euro + "  "}, {"\xC3\x96tzis  ", "abc"}},
       gruesse + "n"},
      {"AMERICAN_AMERICA.UTF8", true, "UTF8",
       {{gruesse, auml + auml + auml}, {"\xC3\xA9t\xC3\xA9s", "\xC3\x9F\xC3\x9F "}},
       auml + auml + auml + auml + auml + auml},
      {nullptr, true, "LATIN1", {{"Gr\xFC\xDF" "e", "\xE4\xF6\xFC"}}, "Gr\xFC\xDF" "en"},
  };
  int n = 0;
  for (auto &k : cases) {
    SCOPED_TRACE(std::string(k.nls ? k.nls : "no NLS_LANG") + (k.latin1 ? " into LATIN1" : ""));
    Conn &to = k.latin1 ? lc : *c;
    const std::string &dbname = k.latin1 ? latin1.name : db.name;
    to.one("TRUNCATE " + schema + ".letters, " + schema + ".copied");
    // The values that fit, then the one too long, then one more that fits.
    std::string d = folder("letters" + std::to_string(n++)), file, csv;
    int id = 1;
    auto record = [&](const std::string &title, const std::string &code) {
      file += "<TEXTSTART: ID=" + std::to_string(id) + ", TITLE='" + title + "',\nCODE='" + code +
              "'>\ntext " + std::to_string(id) + "\n<TEXTEND>\n";
      id++;
    };
    for (auto &v : k.fit) {
      record(v.first, v.second);
      csv += std::to_string(id - 1) + ",\"" + v.first + "\",\"" + v.second + "\",\"text " +
             std::to_string(id - 1) + "\n\"\n";
    }
    const int over = id;
    record(k.over, "x");
    record("last", "z");
    csv += std::to_string(id - 1) + ",last,z,\"text " + std::to_string(id - 1) + "\n\"\n";
    put(d + "/a", file);
    put(scratch + "/copy.csv", csv);
    put(scratch + "/over.csv", std::to_string(over) + ",\"" + k.over + "\",x,y\n");
    int src = source(d, "LETTERS", 1, std::nullopt, "", &to);
    EXPECT_TRUE(pgtest::give({scratch, home}));
    pgtest::Server s;
    start(s, dbname, k.nls ? k.nls : "");
    ASSERT_TRUE(s.ready()) << s.out();
    to.one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
    EXPECT_TRUE(pgtest::waitrow(to, "SELECT coalesce((SELECT state FROM srcq.batch WHERE src_id = "
                                    "$1::integer), 'done')", "X", 60, {std::to_string(src)}))
        << s.log();
    kill(s.pid, SIGTERM);
    EXPECT_EQ(s.wait(30), 0) << s.log();
    // \copy takes the same rows, and refuses the value too long.
    auto copied = copyin(dbname, owner.name, schema + ".copied", scratch + "/copy.csv", k.enc);
    EXPECT_TRUE(copied.second) << copied.first;
    auto refused = copyin(dbname, owner.name, schema + ".copied", scratch + "/over.csv", k.enc);
    EXPECT_FALSE(refused.second);
    EXPECT_NE(refused.first.find("value too long for type character varying(5)"), std::string::npos)
        << refused.first;
    const std::string diff = "SELECT count(*) FROM ((SELECT id, title, code, body FROM " + schema +
                             ".letters EXCEPT SELECT id, title, code, body FROM " + schema +
                             ".copied) UNION ALL (SELECT id, title, code, body FROM " + schema +
                             ".copied EXCEPT SELECT id, title, code, body FROM " + schema + ".letters)) x";
    EXPECT_EQ(to.one(diff), "0");
    EXPECT_EQ(to.one("SELECT count(*) FROM " + schema + ".letters"), std::to_string(id - 2));
    auto why = to.col("SELECT line || ' ' || reason FROM srcq.refused WHERE src_id = " +
                      std::to_string(src) + " ORDER BY line");
    ASSERT_EQ(why.size(), 1u);
    const std::string line = std::to_string(4 * (over - 1) + 1);
    EXPECT_EQ(why[0].rfind(line + " ", 0), 0u) << why[0];
    EXPECT_NE(why[0].find("DRG-11515: line " + line + ": the value does not fit column TITLE, which "
                          "takes at most 5 characters"),
              std::string::npos)
        << why[0];
    EXPECT_NE(why[0].find("DRG-11509: line " + line + ": the record is not loaded"), std::string::npos)
        << why[0];
    EXPECT_EQ(names(d), "a");
    EXPECT_TRUE(s.waitlog("DRG-11522: 1 of the " + std::to_string(id - 1) + " records of the load file were refused"))
        << s.log();
  }
}

// The loader reads the table's columns anew for each file, on a loading
// server that runs throughout: a record refused for a title too long
// loads once the column is widened (the same file, queued again, takes
// that record alone), and a column dropped, added, renamed or given
// another type is seen by the next file, each value going to the column
// it names.
TEST_F(Loading, ATablesShapeIsReadAnewForEachFile) {
  const std::string tab = schema + ".shape";
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + tab + " (id integer, title varchar(5), note varchar(5), body text)");
  }
  std::string d = folder("shape"), log;
  const int src = source(d, "SHAPE");
  put(d + "/a", "<TEXTSTART: ID=1, TITLE='abcdefg'>\none\n<TEXTEND>\n");
  EXPECT_EQ(run(src, &log), "X") << log;
  EXPECT_TRUE(seen(log, "DRG-11515: line 1: the value does not fit column TITLE, which takes at most 5 "
                        "characters"))
      << log;
  EXPECT_EQ(names(d), "a");
  const struct {
    std::vector<std::string> ddl;  // as the owner, before the batch
    const char *file;              // the batch's new file
    const char *state;
    const char *cols, *rows;       // of the table after it
    std::vector<std::string> said;  // in the log
  } steps[] = {
      {{"ALTER TABLE " + tab + " ALTER title TYPE varchar(8)"},
       "<TEXTSTART: ID=2, TITLE='abcdefgh'>\ntwo\n<TEXTEND>\n", "done", "id, title, body",
       "1|abcdefg|one\n;2|abcdefgh|two\n;", {"All documents processed.\n"}},
      {{"ALTER TABLE " + tab + " RENAME title TO heading", "ALTER TABLE " + tab + " DROP note",
        "ALTER TABLE " + tab + " ADD note varchar(2)"},
       "<TEXTSTART: ID=3, NOTE='abc'>\nthree\n<TEXTEND>\n<TEXTSTART: ID=4, HEADING='h', NOTE='ab'>\n"
       "four\n<TEXTEND>\n",
       "X", "id, heading, note", "1|abcdefg;2|abcdefgh;4|h|ab;",
       {"DRG-11515: line 1: the value does not fit column NOTE, which takes at most 2 characters"}},
      {{"ALTER TABLE " + tab + " ALTER note TYPE integer USING length(note)"},
       "<TEXTSTART: ID=5, NOTE=12>\nfive\n<TEXTEND>\n<TEXTSTART: ID=6, NOTE='zz'>\nsix\n<TEXTEND>\n"
       "<TEXTSTART: ID=7, TITLE='x'>\nseven\n<TEXTEND>\n",
       "X", "id, heading, note", "1|abcdefg;2|abcdefgh;4|h|2;5|12;",
       {"invalid input syntax for type integer", "DRG-11509: line 4: ",
        "DRG-11502: line 7: the table has no column TITLE"}},
  };
  for (auto &k : steps) {
    SCOPED_TRACE(k.ddl[0]);
    // The file an earlier step left goes.
    unlink((d + "/b").c_str());
    {
      Conn a(db.name, owner.name);
      for (auto &ddl : k.ddl) a.one(ddl);
    }
    put(d + "/b", k.file);
    EXPECT_EQ(run(src, &log), k.state) << log;
    EXPECT_EQ(rows(tab, k.cols), k.rows);
    for (auto &l : k.said) EXPECT_TRUE(seen(log, l)) << l << "\n" << log;
  }
}

// The rows of a batch go into the columns the loader read the table for,
// by their numbers: in any order, and never into another column when one
// of them was dropped since (the call fails then, and the next try reads
// the table anew).
TEST_F(Loading, ABatchGoesIntoTheColumnsItWasReadFor) {
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".cols (a integer, b text, c text)");
  }
  std::string owner_ = owner.name;
  for (auto &ch : owner_) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  const std::string call = "SELECT count(*) FROM dr_utl.load_rows($1, $2, decode($3, 'hex'), "
                           "'{1,1,1}', $4::integer[], 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL)";
  const std::string tab = schema + ".cols";
  EXPECT_EQ(c->one(call, {owner_, tab, hex("z7y"), "{3,1,2}"}), "0");
  EXPECT_EQ(rows(tab, "a, b, c"), "7|y|z;");
  {
    Conn a(db.name, owner.name);
    a.one("ALTER TABLE " + tab + " DROP b");
  }
  EXPECT_NE(c->fails(call, {owner_, tab, hex("z7y"), "{3,1,2}"})
                .find("a column its records were read for is gone"),
            std::string::npos);
  EXPECT_EQ(rows(tab, "a, c"), "7|z;");
}

// SIGTERM while a batch is written (into a table whose trigger takes a
// little time over each row and counts the rows where a reader outside
// sees it): the batch goes back to its queue as it was, its try not
// counted, no record refused or tried alone and no internal error logged;
// its owner reads why. A new server loads every record once.
TEST_F(Loading, AStoppedLoadIsNoRefusal) {
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".slow (id integer, body text)");
    a.one("CREATE SEQUENCE " + schema + ".rows");
    a.one("CREATE FUNCTION " + schema + ".slowly() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF nextval('" + schema + ".rows') >= 20 THEN PERFORM pg_advisory_xact_lock_shared(4207); END IF; "
          "RETURN NEW; END $$");
    a.one("CREATE TRIGGER slowly BEFORE INSERT ON " + schema + ".slow FOR EACH ROW EXECUTE "
          "FUNCTION " + schema + ".slowly()");
  }
  // The batch's 20th row waits for this lock until the server's shutdown
  // cancels it (no bound on its wait gives its server back first): the
  // signal always finds the batch in the middle.
  c->one("UPDATE dr_utl.setting SET value = '3600' WHERE name = 'LOCK_WAIT'");
  Conn holder(db.name);
  holder.one("SELECT pg_advisory_lock(4207)");
  std::string d = folder("slow"), file;
  for (int k = 1; k <= 1500; k++)
    file += "<TEXTSTART: ID=" + std::to_string(k) + ">\nrecord " + std::to_string(k) + "\n<TEXTEND>\n";
  put(d + "/a", file);
  int src = source(d, "SLOW");
  EXPECT_TRUE(pgtest::give({scratch, home}));
  c->one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
  // The first batch is being written.
  ASSERT_TRUE(pgtest::until(
      [&] {
        return std::stoi(*c->one("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " +
                                 schema + ".rows")) >= 20;
      },
      60))
      << srv.log();
  kill(srv.pid, SIGTERM);
  ASSERT_EQ(srv.wait(30), 0) << srv.log();
  const std::string log = srv.log();
  for (const char *no : {"internal error", "one at a time", "DRG-11509", "DRG-11514", "DRG-12100"})
    EXPECT_EQ(log.find(no), std::string::npos) << no << "\n" << log;
  const std::string why = "stopped by the server's shutdown; it goes on when a loading server runs";
  EXPECT_NE(log.find("DRG-11519: " + why), std::string::npos) << log;
  EXPECT_EQ(c->one("SELECT state || ' ' || tries FROM srcq.batch WHERE src_id = $1::integer",
                   {std::to_string(src)}),
            "Q 0");
  {
    Conn a(db.name, owner.name);
    auto errors = a.one("SELECT errors FROM srcq.my_batches");
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->find(why), std::string::npos) << *errors;
    EXPECT_EQ(a.one("SELECT count(*) FROM srcq.my_refused"), "0");
    a.one("CREATE OR REPLACE FUNCTION " + schema + ".slowly() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN RETURN NEW; END $$");
    holder.one("SELECT pg_advisory_unlock(4207)");
  }
  EXPECT_EQ(names(d), "a");
  pgtest::Server next;
  start(next, db.name, "");
  ASSERT_TRUE(next.ready()) << next.out();
  EXPECT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM srcq.batch WHERE src_id = $1::integer", "0", 60,
                              {std::to_string(src)}))
      << next.log();
  EXPECT_EQ(c->one("SELECT count(*) || ' ' || count(DISTINCT id) FROM " + schema + ".slow"),
            "1500 1500");
  EXPECT_EQ(names(d), "");
  kill(next.pid, SIGTERM);
  EXPECT_EQ(next.wait(30), 0);
}

// A batch whose writes wait for a lock that another session holds (an
// administrator's, on the source's table) gives its server back rather
// than hold it: back in its queue as it was, its try not counted (a failed
// one is set aside at once here), nothing refused and no error logged; its
// owner reads why it waits. Once the lock goes, it loads every record.
TEST_F(Loading, ABatchWaitingForALockGivesItsServerBack) {
  c->one("UPDATE dr_utl.setting SET value = '0' WHERE name = 'LOCK_WAIT'");
  std::string d = folder("locked");
  put(d + "/one.txt", kExample);
  int src = source(d, "PLAIN");
  Conn holder(db.name);
  holder.one("BEGIN");
  holder.one("LOCK TABLE " + schema + ".plain IN SHARE MODE");
  EXPECT_TRUE(pgtest::give({scratch, home}));
  c->one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
  ASSERT_TRUE(srv.waitlog("it gives its server back", 60)) << srv.log();
  {
    Conn a(db.name, owner.name);
    EXPECT_TRUE(pgtest::waitrow(a, "SELECT count(*) FROM srcq.my_batches WHERE state = 'queued' "
                                   "AND waiting LIKE 'its last try waited for a lock%'", "1", 30));
    EXPECT_EQ(a.one("SELECT count(*) FROM srcq.my_refused"), "0");
  }
  holder.one("COMMIT");
  EXPECT_TRUE(pgtest::waitrow(*c, "SELECT count(*) FROM srcq.batch WHERE src_id = $1::integer", "0", 60,
                              {std::to_string(src)}))
      << srv.log();
  EXPECT_EQ(rows(schema + ".plain", "title, body"),
            "Annual report|First line of the text.\nSecond line of the text.\n;Notes|A single line.\n;");
  EXPECT_EQ(names(d), "");
  const std::string log = srv.log();
  for (const char *no : {"DRG-11519", "DRG-10572", "canceling statement", "DRG-11509"})
    EXPECT_EQ(log.find(no), std::string::npos) << no << "\n" << log;
}

// A source's files are read in one character set, whichever loading
// servers run: the set its loader's CHARSET names (UTF8 here), or the set
// of the server that took its first batch (Latin-1 here). A batch goes
// only to a server of its set; while none runs it waits, and its owner
// reads why, while batches queued after it load. Every record is stored
// as written.
TEST_F(Loading, ASourcesFilesAreReadInOneCharacterSet) {
  std::string ud = folder("utf8"), ld = folder("latin1");
  const int usrc = source(ud, "DOCS"), lsrc = source(ld, "DOCS");
  const std::string pre = std::to_string(usrc * 10 + 3);
  c->one("INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES "
         "($1::integer, 'L' || $1, 8, 1)", {pre});
  c->one("INSERT INTO dr$preference_attribute VALUES ($1::integer, 'CHARSET', 'UTF8', 1)", {pre});
  c->one("INSERT INTO dr$policy_preference VALUES ($1::integer, 8, $2::integer)",
         {std::to_string(usrc), pre});
  // A record whose title and text are "Németh", in the source's set.
  auto record = [&](int src, int id) {
    const std::string name = src == usrc ? "N\xC3\xA9meth" : "N\xE9meth";
    put((src == usrc ? ud : ld) + "/" + std::to_string(id),
        "<TEXTSTART: ID=" + std::to_string(id) + ", TITLE='" + name + "'>\n" + name + "\n<TEXTEND>\n");
    EXPECT_TRUE(pgtest::give({scratch, home}));
    c->one("CALL srcq.queue_batch($1::integer)", {std::to_string(src)});
  };
  auto loaded = [&](int src) {
    return pgtest::waitrow(*c, "SELECT count(*) FROM srcq.batch WHERE src_id = $1::integer", "0", 60,
                           {std::to_string(src)});
  };
  Conn a(db.name, owner.name);
  auto waiting = [&](int src) {
    return a.one("SELECT state || ': ' || coalesce(waiting, '-') FROM srcq.my_batches WHERE src_id = "
                 "$1::integer", {std::to_string(src)});
  };
  // The fixture's server reads Latin-1: the batch of UTF-8 files waits,
  // and the Latin-1 batch queued after it loads.
  record(usrc, 1);
  record(lsrc, 2);
  EXPECT_TRUE(loaded(lsrc)) << srv.log();
  EXPECT_EQ(waiting(usrc), "queued: its files are read in UTF8, and no running loading server reads "
                           "that set: start one whose NLS_LANG names UTF8");
  pgtest::Server u;
  start(u, db.name, "AMERICAN_AMERICA.UTF8");
  ASSERT_TRUE(u.ready()) << u.out();
  EXPECT_TRUE(loaded(usrc)) << u.log();
  // Both run: each batch goes to the server of its set.
  record(usrc, 3);
  record(lsrc, 4);
  EXPECT_TRUE(loaded(usrc)) << u.log();
  EXPECT_TRUE(loaded(lsrc)) << srv.log();
  // The UTF-8 server alone: the Latin-1 source, set by its first batch,
  // waits for a server of its set.
  kill(srv.pid, SIGTERM);
  ASSERT_EQ(srv.wait(30), 0) << srv.log();
  record(lsrc, 5);
  record(usrc, 6);
  EXPECT_TRUE(loaded(usrc)) << u.log();
  EXPECT_EQ(waiting(lsrc), "queued: its files are read in LATIN1, and no running loading server reads "
                           "that set: start one whose NLS_LANG names WE8ISO8859P1");
  pgtest::Server l;
  start(l, db.name, "");
  ASSERT_TRUE(l.ready()) << l.out();
  EXPECT_TRUE(loaded(lsrc)) << l.log();
  // No loading server at all.
  for (pgtest::Server *s : {&u, &l}) {
    kill(s->pid, SIGTERM);
    EXPECT_EQ(s->wait(30), 0) << s->log();
  }
  record(usrc, 7);
  EXPECT_EQ(waiting(usrc), "queued: no loading server runs (one whose personality holds R)");
  EXPECT_EQ(rows(schema + ".docs", "id, title = U&'N\\00E9meth', body = U&'N\\00E9meth\\000A'"),
            "1|t|t;2|t|t;3|t|t;4|t|t;5|t|t;6|t|t;");
}

// A table with two text columns: the text goes into the one the source
// names (BODY), and the record's value for the other is kept. A record
// that gives the text column a value too is refused, naming it.
TEST_F(Loading, TheTextGoesIntoTheSourcesColumn) {
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".two (id integer, body text, note text)");
  }
  std::string d = folder("two"), log;
  put(d + "/a", "<TEXTSTART: ID=3, NOTE='kept'>\ntwo text columns\n<TEXTEND>\n");
  put(d + "/b", "<TEXTSTART: ID=4,\nBODY='lost'>\nnot kept\n<TEXTEND>\n");
  EXPECT_EQ(run(source(d, "TWO"), &log), "X") << log;
  EXPECT_EQ(rows(schema + ".two", "id, body, note"), "3|two text columns\n|kept;");
  EXPECT_EQ(names(d), "b");
  for (const char *l : {"DRG-11521: line 2: column BODY holds the record's text and takes no "
                        "attribute value\n",
                        "DRG-11509: line 1: the record is not loaded\n"})
    EXPECT_TRUE(seen(log, l)) << l << "\n" << log;
}

// Names with dollar signs, which quote a body of SQL text, in the table's
// name and in a column's: the records go in, and a record sent twice with
// the same values (each record then goes in on its own, and the second is
// compared with what stands) is no refusal.
TEST_F(Loading, NamesWithDollarSignsLoad) {
  {
    Conn a(db.name, owner.name);
    a.one("CREATE TABLE " + schema + ".\"t$b$x\" (id integer PRIMARY KEY, \"x$b$y\" text, body text)");
  }
  std::string d = folder("dollars"), log;
  put(d + "/a", "<TEXTSTART: ID=1>\none\n<TEXTEND>\n<TEXTSTART: ID=2>\ntwo\n<TEXTEND>\n"
                "<TEXTSTART: ID=1>\none\n<TEXTEND>\n");
  EXPECT_EQ(run(source(d, "T$B$X"), &log), "done") << log;
  EXPECT_EQ(rows(schema + ".\"t$b$x\"", "id, coalesce(\"x$b$y\", '<null>'), body"),
            "1|<null>|one\n;2|<null>|two\n;");
  EXPECT_EQ(names(d), "");
}

}  // namespace
