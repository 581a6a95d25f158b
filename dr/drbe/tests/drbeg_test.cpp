// The loader engine's reading of load files, without a database: pieces cut
// after delimiters outside quotes, the record states, the text bodies, and
// what makes a file fail, each case checked by its rows and its messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dr/drbe/tests/drbefix.h"
#include "tests/fixtures/server/statefix.h"

namespace {

struct Loader : ::testing::Test {
  drsrvstate *st = nullptr;
  std::string logpath;
  rtstream *logst = nullptr;
  void SetUp() override {
    ASSERT_EQ(dracnnew(&st), 0);
    char tmpl[] = "/tmp/drbeg-log-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    logpath = tmpl;
    ASSERT_EQ(rtfopen(st->rt, logpath.c_str(), RTF_WRITE | RTF_TRUNC, 0, 0, 0, 0, nullptr, &logst),
              0);
    st->log = logst;
  }
  void TearDown() override {
    st->log = rtstdout(st->rt);
    rtfclose(logst);
    unlink(logpath.c_str());
    dracnfre(&st);
  }
  std::string log() {
    rtfflush(logst);
    std::ifstream in(logpath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// The message numbers of a log, in order.
std::string numbers(const std::string &log) {
  std::string out;
  for (size_t at = log.find("DRG-"); at != std::string::npos; at = log.find("DRG-", at + 1))
    out += (out.empty() ? "" : " ") + log.substr(at + 4, 5);
  return out;
}

std::string join(const std::vector<std::string> &v) {
  std::string out;
  for (auto &s : v) out += s + ";";
  return out;
}

TEST(LoaderPieces, CutAfterTheLastDelimiterOutsideQuotes) {
  drsrvstate *st = nullptr;
  ASSERT_EQ(dracnnew(&st), 0);
  const nlscs *cs = dracncs(st);
  struct {
    const char *text;
    int32_t cut;
  } const cases[] = {
      {"", 0},
      {"<TEXTSTART: A='x'", 0},
      {"<TEXTSTART: A='x',", 18},
      {"A='x', B='y'> rest", 13},
      {"A='a,b>c'", 0},
      {"A='it''s, >'", 0},
      {"A='it''s', B", 10},
      {"A=\"x,>\" ,", 9},
      {"A='never closed, >", 0},
  };
  for (auto &k : cases)
    EXPECT_EQ(drbegfield(cs, k.text, static_cast<int32_t>(std::strlen(k.text))), k.cut) << k.text;
  dracnfre(&st);
}

TEST_F(Loader, RecordsOfLoadFiles) {
  const std::string big(20000, 'a');
  struct Case {
    const char *name;
    std::string bytes;
    int rc;
    const char *rows;  // ID|TITLE|AUTHOR|BODY;...
    const char *msgs;  // message numbers logged, in order
    int refused = 0;   // records refused (duplicates too), the file read on
  };
  std::string many = "<TEXTSTART: ";
  for (int i = 0; i < 10000; i++) many += "ID=" + std::to_string(i) + ", ";
  many += "TITLE='last'>\nbody\n<TEXTEND>\n";
  const Case cases[] = {
      {"the example",
       "<TEXTSTART: TITLE='Annual report',\nAUTHOR='Smith'>\nFirst line of the text.\n"
       "Second line of the text.\n<TEXTEND>\n<TEXTSTART: TITLE='Notes'>\nA single line.\n"
       "<TEXTEND>\n",
       0,
       "<null>|Annual report|Smith|First line of the text.\nSecond line of the text.\n;"
       "<null>|Notes|<null>|A single line.\n;",
       ""},
      {"no commas, doubled quote, names as values",
       "<TEXTSTART: ID=1 TITLE='O''Brien'\nAUTHOR=smith>\nx\n<TEXTEND>", 0,
       "1|O'Brien|SMITH|x\n;", ""},
      {"text end without a line end", "<TEXTSTART: ID=1>\nx\n<TEXTEND>", 0, "1|<null>|<null>|x\n;",
       ""},
      {"crlf line ends", "<TEXTSTART: ID=1,\r\nTITLE='t'>\r\nx\r\n<TEXTEND>\r\n", 0,
       "1|t|<null>|x\r\n;", ""},
      {"records on one line and text end with blanks",
       "junk <TEXTSTART: ID=1>\nx\n  < textend > <TEXTSTART: ID=2>\ny\n<TEXTEND>\n", 0,
       "1|<null>|<null>|x\n;2|<null>|<null>|y\n;", ""},
      {"an empty body", "<TEXTSTART: ID=1>\n<TEXTEND>\n", 0, "1|<null>|<null>|;", ""},
      {"an empty file", "", 1, "", "11514"},
      // A record refused for what it holds goes nowhere, and the records
      // after it are read on.
      {"an unknown column between good records",
       "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n<TEXTSTART: ID=2, NOPE='x', TITLE='t'>\ny\n<TEXTEND>\n"
       "<TEXTSTART: ID=3>\nz\n<TEXTEND>\n",
       0, "1|<null>|<null>|x\n;3|<null>|<null>|z\n;", "11502 11509", 1},
      {"a repeated key", "<TEXTSTART: ID=7>\nx\n<TEXTEND>\n<TEXTSTART: ID=8>\ny\n<TEXTEND>\n", 0,
       "8|<null>|<null>|y\n;", "11509", 1},
      {"no = after a name", "<TEXTSTART: ID 1>\nx\n<TEXTEND>\n", 1, "", "11511 11509 11514"},
      {"a value that is punctuation", "<TEXTSTART: ID=:>\nx\n<TEXTEND>\n", 1, "",
       "11512 11509 11514"},
      {"a value too long for its column",
       "<TEXTSTART: AUTHOR='" + std::string(41, 'a') + "'>\nx\n<TEXTEND>\n<TEXTSTART: ID=2>\ny\n<TEXTEND>\n",
       0, "2|<null>|<null>|y\n;", "11515 11509", 1},
      {"two values too long, then a record too long for the text",
       "<TEXTSTART: AUTHOR='" + std::string(41, 'a') + "', TITLE='" + std::string(81, 't') +
           "', NOPE=1>\nx\n<TEXTEND>\n<TEXTSTART: ID=2>\n" + std::string(70000, 'b') +
           "\n<TEXTEND>\n<TEXTSTART: ID=3>\ny\n<TEXTEND>\n",
       0, "3|<null>|<null>|y\n;", "11515 11509 11505 11508 11509", 2},
      {"values that fill their columns, blanks beyond", "<TEXTSTART: AUTHOR='" + std::string(40, 'a') +
           "     ', TITLE='" + std::string(80, 't') + "'>\nx\n<TEXTEND>\n",
       0, nullptr, ""},
      {"a name that is not a name", "<TEXTSTART: 12=1>\nx\n<TEXTEND>\n", 1, "", "11501 11509 11514"},
      // The text column holds the text: a value for it would be lost.
      {"a value for the text column", "<TEXTSTART: ID=1, BODY='lost'>\nx\n<TEXTEND>\n", 0, "",
       "11521 11509", 1},
      // A fault of the file's form stops it there.
      {"a bad form after a refusal", "<TEXTSTART: NOPE=1, ID 1>\nx\n<TEXTEND>\n", 1, "",
       "11502 11509 11511 11509 11514"},
      {"> between records", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n>\n", 1, "1|<null>|<null>|x\n;",
       "11513 11514"},
      {"a file that ends inside a record", "<TEXTSTART: ID=1>\nx\n", 1, "", "11500 11508 11509 11514"},
      {"a file that ends after TEXTEND", "<TEXTSTART: ID=1>\nx\n<TEXTEND", 1, "", "11500 11514"},
      // A record started in the file's last piece, cut by no delimiter, is
      // seen all the same; a file in which no record starts fails as an
      // empty one does.
      {"a file that ends inside a record's start", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n<TEXTSTART: ID=2", 1,
       "1|<null>|<null>|x\n;", "11500 11514"},
      {"text without a record", "a letter, not a load file\n", 1, "", "11514"},
      {"an attribute part of 20 KB without a delimiter", "<TEXTSTART: ID=1 " + big, 1, "",
       "11503 11514"},
      {"quotes never closed", "<TEXTSTART: TITLE='x, y>\nx\n<TEXTEND>\n", 1, "", "11523 11514"},
      {"quotes never closed after a record", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n<TEXTSTART: ID=2,\nTITLE='y>\n",
       1, "1|<null>|<null>|x\n;", "11523 11514"},
      {"a quote never closed outside a record", "<TEXTSTART: ID=1>\nx\n<TEXTEND>\nThat's all.\n", 0,
       "1|<null>|<null>|x\n;", ""},
      {"a quote never closed within 8152 bytes",
       "<TEXTSTART: ID=1, TITLE='" + big + "'>\nx\n<TEXTEND>\n", 1, "", "11523 11509 11514"},
      {"a string over 2000 bytes", "<TEXTSTART: TITLE='" + std::string(2100, 'x') + "'>\nx\n<TEXTEND>\n",
       1, "", "11509 11514"},
      {"10,000 attributes", many, 0, "9999|last|<null>|body\n;", ""},
      {"a body of 1 MB", "<TEXTSTART: ID=1>\n" + std::string(1 << 20, 'b') + "\n<TEXTEND>\n", 0,
       "", "11505 11508 11509", 1},
      {"a body of 65535 bytes", "<TEXTSTART: ID=1>\n" + std::string(65534, 'b') + "\n<TEXTEND>\n",
       0, nullptr, ""},
      {"a body of 65536 bytes", "<TEXTSTART: ID=1>\n" + std::string(65535, 'b') + "\n<TEXTEND>\n",
       0, "", "11505 11508 11509", 1},
      {"100 MB without a line end", std::string(100 << 20, 'x'), 1, "", "11503 11514"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    size_t from = log().size();
    drbefix::Sink sink;
    sink.dups = {"7"};
    drbegstate *ld = drbefix::loader(st, &sink);
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(drbefix::run(st, ld, k.bytes), k.rc);
    druelog(st);
    drueclr(st);
    if (k.rows) EXPECT_EQ(join(sink.rows), k.rows);
    else EXPECT_EQ(sink.rows.size(), 1u);
    std::string l = log().substr(from);
    EXPECT_EQ(numbers(l), k.msgs) << l;
    EXPECT_EQ(ld->nrefused, k.refused);
    drbegclose(ld);
    drobj *o = &ld->hd.obj;
    drops<drldrops>(o)->free(&o);
  }
}

// A record refused, for a key that stands too, is kept as refused by its
// number in the file, with the next batch's commit, so that a try again
// takes it once more.
TEST_F(Loader, RecordsRefusedAreKeptByTheirNumbers) {
  const std::string file = "<TEXTSTART: ID=1>\na\n<TEXTEND>\n<TEXTSTART: NOPE=2>\nb\n<TEXTEND>\n"
                           "<TEXTSTART: ID=7>\nc\n<TEXTEND>\n<TEXTSTART: AUTHOR='" +
                           std::string(41, 'x') + "'>\nd\n<TEXTEND>\n<TEXTSTART: ID=5>\ne\n<TEXTEND>\n";
  drbefix::Sink sink;
  sink.dups = {"7"};
  drbegstate *ld = drbefix::loader(st, &sink);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(drbefix::run(st, ld, file), 0);
  druelog(st);
  drueclr(st);
  EXPECT_EQ(join(sink.rows), "1|<null>|<null>|a\n;5|<null>|<null>|e\n;");
  EXPECT_EQ(std::vector<int32_t>(ld->refs, ld->refs + ld->nrefs), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(ld->nrefused, 3);
  EXPECT_EQ(ld->records, 5);
  drbegclose(ld);
  drobj *o = &ld->hd.obj;
  drops<drldrops>(o)->free(&o);
}

// A value's characters are counted as the database counts them, in the set
// the server reads the file in: letters of two and three bytes fill
// varchar(n) and char(n) to n characters, one more is refused (the next
// record read on), and blanks beyond n are the database's to drop. A
// server of US7ASCII, whose bytes the database reads in its own set,
// counts values of ASCII alone and leaves the others to the database.
TEST(LoaderCharacters, AValueIsMeasuredAsItsColumnCountsIt) {
  const char *names[] = {"id", "title", "code", "body"};
  const int16_t types[] = {2, DRUO_VARCHAR2, DRUO_CHAR, DRUO_LONG};
  const int32_t sizes[] = {22, 5, 3, 0};
  const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e";        // 5 characters, 7 bytes
  const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 3 characters, 9 bytes
  const std::string latin = "Gr\xFC\xDF" "e";                     // 5 characters, 5 bytes
  const struct {
    const char *nls;
    std::string title, code;
    bool loads;
  } cases[] = {
      {"AMERICAN_AMERICA.UTF8", gruesse, nihongo, true},
      {"AMERICAN_AMERICA.UTF8", gruesse + "n", "abc", false},
      {"AMERICAN_AMERICA.UTF8", "abc", nihongo + "x", false},
      {"AMERICAN_AMERICA.UTF8", gruesse + "   ", nihongo + "  ", true},
      {"AMERICAN_AMERICA.UTF8", gruesse + " x", "abc", false},
      {"AMERICAN_AMERICA.AL32UTF8", nihongo + nihongo.substr(0, 6), "abc", true},
      {"AMERICAN_AMERICA.WE8ISO8859P1", latin, "\xE9\xE8\xEA", true},
      {"AMERICAN_AMERICA.WE8ISO8859P1", latin + "\xE9", "abc", false},
      {"JAPANESE_JAPAN.JA16SJIS", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\x5c", "abc", true},
      {"JAPANESE_JAPAN.JA16SJIS", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\x5cx", "abc", false},
      // Without NLS_LANG the server reads Latin-1: bytes of UTF-8 are as
      // many letters, in the database too.
      {nullptr, gruesse, "abc", false},
      {nullptr, latin, "abc", true},
      {"AMERICAN_AMERICA.US7ASCII", "abcde", "abc", true},
      {"AMERICAN_AMERICA.US7ASCII", "abcdef", "abc", false},
      {"AMERICAN_AMERICA.US7ASCII", gruesse, "abc", true},
      {"AMERICAN_AMERICA.US7ASCII", gruesse + gruesse, "abc", true},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(std::string(k.nls ? k.nls : "no NLS_LANG") + " " + k.title + " " + k.code);
    drsrvstate *st = nullptr;
    ASSERT_EQ(statefix::build(&st, k.nls), 0);
    drbefix::Sink sink;
    drbegstate *ld = drbefix::loader(st, &sink, names, types, sizes, 4);
    ASSERT_NE(ld, nullptr);
    const std::string file = "<TEXTSTART: ID=1, TITLE='" + k.title + "', CODE='" + k.code +
                             "'>\nx\n<TEXTEND>\n<TEXTSTART: ID=2>\ny\n<TEXTEND>\n";
    EXPECT_EQ(drbefix::run(st, ld, file), 0);
    EXPECT_EQ(ld->nrefused, k.loads ? 0 : 1);
    EXPECT_EQ(druefind(st, 11515), 0) << "logged at the record";
    ASSERT_EQ(sink.rows.size(), k.loads ? 2u : 1u);
    if (k.loads) {
      EXPECT_EQ(sink.rows[0], "1|" + k.title + "|" + k.code + "|x\n");
    }
    EXPECT_EQ(sink.rows.back(), "2|<null>|<null>|y\n");
    druelog(st);
    drueclr(st);
    drbegclose(ld);
    drobj *o = &ld->hd.obj;
    drops<drldrops>(o)->free(&o);
    dracnfre(&st);
  }
}

// A refused record is told by the line of its "<TEXTSTART" (11509), also
// when its attributes span lines, whatever the line its fault is on.
TEST_F(Loader, ARefusedRecordIsToldByItsFirstLine) {
  const struct {
    const char *name;
    std::string bytes;
    const char *said;  // in the log
  } cases[] = {
      {"an unknown column a line after the start",
       "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n\n<TEXTSTART: ID=2,\nNOPE='x'>\ny\n<TEXTEND>\n",
       "DRG-11502: line 6: the table has no column NOPE\nDRG-11509: line 5: "},
      {"attributes without a delimiter on their first lines",
       "\n<TEXTSTART: ID=2\nTITLE='t'\nNOPE='x'>\ny\n<TEXTEND>\n", "DRG-11509: line 2: "},
      {"a duplicate", "\n\n<TEXTSTART:\nID=7>\nx\n<TEXTEND>\n", "DRG-11509: line 3: "},
      {"a record after another on one line",
       "<TEXTSTART: ID=1>\nx\n  < textend > <TEXTSTART: ID=7>\ny\n<TEXTEND>\n", "DRG-11509: line 3: "},
      // A quote never closed is told where it opened, not where the file
      // ends, also when the attributes before it were cut into pieces.
      {"a quote never closed",
       "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n<TEXTSTART: ID=2,\nAUTHOR='Smith>\ny\n<TEXTEND>\n"
       "<TEXTSTART: ID=3>\nz\n<TEXTEND>\n",
       "DRG-11523: line 5: a quoted value starts here and is never closed"},
      {"a quote never closed on the first line",
       "<TEXTSTART: TITLE='x>\ny\n<TEXTEND>\n\n\n", "DRG-11523: line 1: "},
      // A later record's quotes close it and open another: still told
      // where it opened.
      {"a quote never closed before records that hold quotes",
       "<TEXTSTART: ID=1>\nx\n<TEXTEND>\n<TEXTSTART: ID=2, TITLE='Smith>\ny\n<TEXTEND>\n"
       "<TEXTSTART: ID=3, TITLE='Jones'>\nz\n<TEXTEND>\n",
       "DRG-11523: line 4: a quoted value starts here and is never closed"},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.name);
    size_t from = log().size();
    drbefix::Sink sink;
    sink.dups = {"7"};
    drbegstate *ld = drbefix::loader(st, &sink);
    ASSERT_NE(ld, nullptr);
    drbefix::run(st, ld, k.bytes);
    druelog(st);
    drueclr(st);
    std::string l = log().substr(from);
    EXPECT_NE(l.find(k.said), std::string::npos) << l;
    drbegclose(ld);
    drobj *o = &ld->hd.obj;
    drops<drldrops>(o)->free(&o);
  }
}

// A try that follows one which committed some records of the file passes
// over that many records, whatever they hold (a record that would be
// refused now counts as one), but those it refused, which it takes again,
// and inserts the rest; its count of records done goes on from there.
TEST_F(Loader, RecordsAnEarlierTryCommittedArePassedOver) {
  const std::string file = "<TEXTSTART: ID=1, NOPE=1>\na\n<TEXTEND>\n<TEXTSTART: ID=7>\nb\n<TEXTEND>\n"
                           "<TEXTSTART: ID=3>\nc\n<TEXTEND>\n<TEXTSTART: ID=4>\nd\n<TEXTEND>\n";
  struct {
    int32_t skip;
    std::vector<int32_t> holes;  // refused by the earlier try
    const char *rows;
    int refused;
  } const cases[] = {
      {0, {}, "3|<null>|<null>|c\n;4|<null>|<null>|d\n;", 2},
      {2, {}, "3|<null>|<null>|c\n;4|<null>|<null>|d\n;", 0},
      {4, {}, "", 0},
      {9, {}, "", 0},
      {4, {3}, "3|<null>|<null>|c\n;", 0},
      {3, {1, 3}, "3|<null>|<null>|c\n;4|<null>|<null>|d\n;", 1},
      {2, {4}, "3|<null>|<null>|c\n;4|<null>|<null>|d\n;", 0},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.skip);
    drbefix::Sink sink;
    sink.dups = {"7"};
    drbegstate *ld = drbefix::loader(st, &sink);
    ASSERT_NE(ld, nullptr);
    ld->skip = k.skip;
    for (int32_t h : k.holes) {
      ASSERT_TRUE(drbefix::hole(st, ld, h));
    }
    EXPECT_EQ(drbefix::run(st, ld, file), 0);
    druelog(st);
    drueclr(st);
    EXPECT_EQ(join(sink.rows), k.rows);
    EXPECT_EQ(ld->records, 4);
    EXPECT_EQ(ld->nrefused, k.refused);
    drbegclose(ld);
    drobj *o = &ld->hd.obj;
    drops<drldrops>(o)->free(&o);
  }
}

// How far a file went, as its end tells it: the records read to their
// end, those of them refused (a key that stands too), and a record the
// file's form failed in, counted once as read and not loaded, also when
// it was refused before its fault.
TEST_F(Loader, HowFarAFileWentCountsEachRecordOnce) {
  const std::string one = "<TEXTSTART: ID=1>\na\n<TEXTEND>\n";
  const struct {
    const char *name;
    std::string bytes;
    int32_t records, refused;
    uint8_t faulted;
  } cases[] = {
      {"a key that stands between good records", one + "<TEXTSTART: ID=7>\nb\n<TEXTEND>\n" + one, 3, 1, 0},
      {"a fault of form in a record", one + "<TEXTSTART: ID 2>\nb\n<TEXTEND>\n", 1, 0, 1},
      {"a fault after a refusal in one record", one + "<TEXTSTART: NOPE=1, ID 2>\nb\n<TEXTEND>\n", 1, 0, 1},
      {"a fault between records", one + ">\n", 1, 0, 0},
      {"a quote never closed", one + "<TEXTSTART: TITLE='b>\nb\n<TEXTEND>\n", 1, 0, 1},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.name);
    drbefix::Sink sink;
    sink.dups = {"7"};
    drbegstate *ld = drbefix::loader(st, &sink);
    ASSERT_NE(ld, nullptr);
    drbefix::run(st, ld, k.bytes);
    druelog(st);
    drueclr(st);
    EXPECT_EQ(ld->records, k.records);
    EXPECT_EQ(ld->nrefused, k.refused);
    EXPECT_EQ(ld->faulted, k.faulted);
    drbegclose(ld);
    drobj *o = &ld->hd.obj;
    drops<drldrops>(o)->free(&o);
  }
}

TEST_F(Loader, TablesWithoutATextColumnOrWithSeveral) {
  drbefix::Sink sink;
  auto *ld = reinterpret_cast<drbegstate *>(drbegnew(st, st->cmdhp));
  ASSERT_NE(ld, nullptr);
  std::strcpy(ld->table, "T");
  ld->textsize = DRBEG_TEXTMAX + 4;
  const char *names[] = {"a", "b", "c"};
  const int16_t none[] = {DRUO_VARCHAR2, 2, 12};
  const int32_t sizes[] = {10, 22, 7};
  EXPECT_EQ(drbegcolset(ld, names, none, sizes, 3), 1);
  EXPECT_EQ(druefind(st, 11517), 1);
  drueclr(st);
  // Of several long columns the last is the text, unless the source names
  // one; the others take values.
  const int16_t two[] = {DRUO_LONG, DRUO_LONGRAW, 2};
  const struct {
    const char *column;  // the source's
    int32_t textcol;     // -1: none (11520)
    int type;
  } cases[] = {
      {"", 1, DRUO_LONGVARRAW},
      {"A", 0, DRUO_LONGVARCHAR},
      {"b", 1, DRUO_LONGVARRAW},
      {"c", 2, DRUO_LONGVARCHAR},
      {"D", -1, 0},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.column);
    std::strcpy(ld->column, k.column);
    if (k.textcol < 0) {
      EXPECT_EQ(drbegcolset(ld, names, two, sizes, 3), 1);
      EXPECT_EQ(druefind(st, 11520), 1);
      drueclr(st);
      continue;
    }
    ASSERT_EQ(drbegcolset(ld, names, two, sizes, 3), 0);
    EXPECT_EQ(ld->textcol, k.textcol);
    EXPECT_EQ(ld->cols[k.textcol].type, k.type);
    for (int32_t c = 0; c < 3; c++)
      if (c != k.textcol) {
        EXPECT_EQ(ld->cols[c].type, DRUO_STRING) << c;
      }
    EXPECT_STREQ(ld->insert, "INSERT into T values(:c1, :c2, :c3)");
    drzefree(st, &ld->rows);
  }
  drbegclose(ld);
  drobj *o = &ld->hd.obj;
  drops<drldrops>(o)->free(&o);
}

// The rows of a batch as the database gets them: each value's bytes as
// they are, whatever the set makes of them (a quote, a backslash, the
// second byte of a Shift-JIS character 0x95 0x5C, the byte 1), a character
// value up to its first NUL, and the lengths, -1 for a null or empty one.
TEST(LoaderRows, ValuesAsTheDatabaseGetsThem) {
  const std::string file = std::string("<TEXTSTART: ID=1, TITLE='it''s'>\na\\b\x01\x95\x5c\"{,}\n") +
                           '\0' + "z\n<TEXTEND>\n<TEXTSTART: ID=2>\n<TEXTEND>\n";
  for (const char *nls : {static_cast<const char *>(nullptr), "JAPANESE_JAPAN.JA16SJIS"}) {
    SCOPED_TRACE(nls ? nls : "no NLS_LANG");
    drsrvstate *st = nullptr;
    ASSERT_EQ(statefix::build(&st, nls), 0);
    drbefix::Sink sink;
    drbegstate *ld = drbefix::loader(st, &sink);
    ASSERT_NE(ld, nullptr);
    ld->ins = drbegrow;
    EXPECT_EQ(drbefix::run(st, ld, file), 0);
    ASSERT_EQ(ld->bcount, 2);
    EXPECT_EQ(std::string(ld->bbuf, ld->blen), "1it'sa\\b\x01\x95\x5c\"{,}\n2");
    EXPECT_EQ(std::vector<int32_t>(ld->blens, ld->blens + 8),
              (std::vector<int32_t>{1, 4, -1, 11, 1, -1, -1, -1}));
    EXPECT_EQ(ld->boffs[1], 16u);
    EXPECT_EQ(ld->blines[0], 1);
    EXPECT_EQ(ld->blines[1], 5);
    drbegclose(ld);
    drobj *o = &ld->hd.obj;
    drops<drldrops>(o)->free(&o);
    dracnfre(&st);
  }
}

}  // namespace
