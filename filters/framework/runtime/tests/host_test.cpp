// The host interface through the test host: documents without a reader,
// the Word entries' fatal end, readers that end fatally or free null, what
// each failure tells the host, a format the host gives, and a host without
// memory. The readers' own pulls are tested with the readers.
#include <gtest/gtest.h>

#include "filters/framework/runtime/tests/cvtest.h"

namespace {

const std::string kdoc = "A plain text document.\n";

int calls = 0;

int fatalreader(cvrun* run, int argc, const char** argv) {
  calls++;
  cvinit(run, argc, argv, 1, 1, 1);
  convfatal(run, 5);
  return 0;
}

int nullfreereader(cvrun* run, int argc, const char** argv) {
  cvinit(run, argc, argv, 1, 1, 1);
  cvfree(run, nullptr);
  return 0;
}

// Pulls that fail: each returns -1, leaves the count and the converted flag
// alone and prints nothing; why the last one failed: "status in routine".
std::string failingpulls(convstate* st, int pulls) {
  char buf[8];
  int n = 7;
  testing::internal::CaptureStdout();
  for (int i = 0; i < pulls; i++) EXPECT_EQ(convgettext(st, buf, sizeof buf, &n), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(st->converted, 0);
  const char* where = nullptr;
  int why = convwhy(st, &where);
  return std::to_string(why) + " in " + (where ? where : "?");
}

int argvreader(cvrun* run, int argc, const char** argv) {
  calls++;
  cvinit(run, argc, argv, 1, 1, 1);
  // What the reader was given, as the text of its document.
  int out = cvopenout(run, 512);
  if (out < 0) convfatal(run, RDR_NOOUTPUT);
  for (int i = 1; i < argc; i++)
    for (const char* p = argv[i]; *p; p++) cvsputc(run, out, *p == '/' ? ' ' : *p);
  cvcloseio(run);
  cvshutdown(run);
  return 0;
}

TEST(Host, DocumentsWithoutAReaderFailEveryPull) {
  std::string binary;
  for (int i = 0; i < 600; i++) binary += static_cast<char>(0x80 + i % 100);
  const struct {
    const char* what;
    std::string doc;
  } rows[] = {
      {"empty", ""},
      {"unrecognised", binary},
      {"text, no reader installed", kdoc},
  };
  for (const auto& r : rows) {
    cvtesthost host(r.doc);
    convstate* st = host.open();
    char buf[16];
    int n = 99;
    EXPECT_EQ(convgettext(st, buf, sizeof buf, &n), -1) << r.what;
    EXPECT_EQ(convgettext(st, buf, sizeof buf, &n), -1) << r.what;
    EXPECT_EQ(convgetint(st, buf, sizeof buf, &n), -1) << r.what;
    EXPECT_EQ(n, 99) << r.what;
    EXPECT_EQ(host.pos, 0) << r.what;
    const char* where = nullptr;
    EXPECT_EQ(convwhy(st, &where), CONV_NOREADER) << r.what;
  }
}

TEST(Host, EntriesOfReadersToComeEndWithTheirStatus) {
  std::string w12(64, '\0');
  w12[0] = '\xDB';
  w12[1] = '\xA5';
  w12[24] = '\x80';
  w12[25] = '\x01';
  std::string wp(64, '\0');
  wp.replace(0, 4, "\xFFWPC");
  wp[8] = 1;
  wp[9] = 10;
  std::string wp6 = wp;
  wp6[10] = 2;
  const struct {
    const char* what;
    std::string doc;
  } rows[] = {
      {"Word for Windows 1.x/2.x", w12},
      {"WordPerfect 5", wp},
      {"WordPerfect 6", wp6},
      {"HTML", "<html><body>x</body></html>"},
  };
  for (const auto& r : rows) {
    cvtesthost host(r.doc);
    EXPECT_EQ(failingpulls(host.open(), 1), "9 in rdrnone") << r.what;
  }
}

// A format the host gives is read by its reader without detection (a text
// whose line ends detection takes for no format), with the code page it
// gives; a format without a reader slot is refused and changes nothing.
TEST(Host, TheHostsFormatIsNotDetectedAgain) {
  cvreaderscope text(1, argvreader);
  std::string mixed;
  for (int i = 0; i < 40; i++) mixed += i % 2 ? "a line\r\n" : "a line\n";
  cvtesthost detected(mixed);
  EXPECT_EQ(failingpulls(detected.open(), 1), std::to_string(CONV_NOREADER) + " in convdetect");
  calls = 0;
  cvtesthost given(mixed);
  convstate* st = given.open();
  EXPECT_EQ(convsetformat(st, 3, 0), -1);
  EXPECT_EQ(convsetformat(st, 1, 8591), 0);
  EXPECT_EQ(cvpullall(st, 100), "source.doc v0 t=kvj99int.tmp cp=8591");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(convwhy(st, nullptr), 0);
}

TEST(Pull, FatalExitFailsThePullAndTheNextPullRunsAgain) {
  cvreaderscope fatal(1, fatalreader);
  calls = 0;
  cvtesthost host(kdoc);
  EXPECT_EQ(failingpulls(host.open(), 2), "5 in fatalreader");
  EXPECT_EQ(calls, 2);
}

TEST(Pull, FreeingNullIsAMemoryError) {
  cvreaderscope nullfree(1, nullfreereader);
  cvtesthost host(kdoc);
  EXPECT_EQ(failingpulls(host.open(), 1), std::to_string(RDR_NOMEM) + " in cvfree");
}

TEST(Host, OpenFailsWhenTheHostHasNoMemory) {
  cvtesthost host(kdoc);
  host.refuse = [](size_t) { return true; };
  EXPECT_EQ(host.open(), nullptr);
}

}  // namespace
