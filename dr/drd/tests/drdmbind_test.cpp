// The real component kinds built through the registry when their binding
// fails: the build answers 1 with the cause on the error stack, the slot
// stays empty, and the object is freed once, by the registry (the
// sanitizers see a second free or a leak). Asking again fails the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dr/drbe/drbe.h"
#include "dr/drbg/drbg.h"
#include "dr/drbx/drbx.h"
#include "dr/drd/drd.h"
#include "dr/drd/tests/stubobj.h"
#include "dr/dreb/drebe.h"
#include "dr/drgb/drgr.h"
#include "dr/drgb/drgu.h"
#include "dr/drgh/drgh.h"
#include "dr/drl/drla.h"
#include "dr/drl/drlj.h"
#include "dr/drl/drlk.h"
#include "tests/fixtures/pipe/mixfix.h"
#include "tests/fixtures/pipe/pipefix.h"
#include "tests/fixtures/server/statefix.h"

namespace {

using pipefix::num;
using pipefix::str;

// The rows a server fills, for the kinds whose binding can fail.
void fill(drasmreg &t) {
  t.fil[2].fn = drgrnew;
  t.fil[3].fn = drghnew;
  t.fil[4].fn = drgunew;
  t.lex[1].fn = drlanew;
  t.lex[2].fn = drljnew;
  t.lex[3].fn = drlknew;
  t.lex[5].fn = drlcnew;
  t.eng[1].fn = drebnew;
  t.rdr[1].fn = drbgdnew;
  t.trn[1].fn = drbxnnew;
  t.trn[2].fn = drbxunew;
  t.ldr[1].fn = drbegnew;
}

int nostops(drobj *) { return 0; }

TEST(RegistryBinds, AFailedBindingIsFreedOnceAndSaysWhy) {
  mixfix::Scratch home{"kes-bindhome"}, tmp{"kes-bindtmp"};
  ASSERT_EQ(mkdir((home.dir + "/bin").c_str(), 0755), 0);
  mixfix::script(home.dir + "/bin/ok.sh", "cp \"$1\" \"$2\"");
  std::ofstream(home.dir + "/bin/plain.txt") << "not a program";
  // A home that holds one Korean dictionary of four: its set is taken, and
  // the binding fails on the first one missing (a home that held none would
  // leave the dictionaries beside the program, the build tree's, in use).
  ASSERT_EQ(std::system(("mkdir -p " + home.dir + "/vek73/data").c_str()), 0);
  std::ofstream(home.dir + "/vek73/data/drkoudic.dat") << "AB\n";
  const std::string longname(300, 'p');
  struct Row {
    const char *what;
    const char *nls;  // the server's NLS_LANG, or null
    int32_t cls, objid;
    std::vector<pipefix::Attr> attrs;
    int rc;           // the build's result
    int msg;          // a message the stack holds after a failure
    std::string says; // a text of the stack, or empty
  } const rows[] = {
      {"user program missing", nullptr, 3, 4, {str(1, "nosuch.sh")}, 1, 11206,
       "filter program nosuch.sh does not exist or cannot be run"},
      {"user program a folder", nullptr, 3, 4, {str(1, "..")}, 1, 11206, "filter program .. does"},
      {"user program name too long", nullptr, 3, 4, {str(1, longname)}, 1, 11206, "filter program ppp"},
      {"user program not runnable", nullptr, 3, 4, {str(1, "plain.txt")}, 1, 11206, ""},
      {"user program with a shell's word", nullptr, 3, 4, {str(1, "who.sh;id")}, 1, 11206, ""},
      {"user program name refused", nullptr, 3, 4, {str(1, "who.sh id")}, 1, 11205, ""},
      {"user program unnamed", nullptr, 3, 4, {}, 1, 51501, ""},
      {"user program that runs", nullptr, 3, 4, {str(1, "ok.sh")}, 0, 0, ""},
      {"chain: its user program missing", nullptr, 3, 2, {num(1, 997), str(3, "nosuch.sh")}, 1, 11206,
       "filter program nosuch.sh does not exist"},
      {"chain: its format program refused", nullptr, 3, 2, {num(1, 996), str(2, "1,a b")}, 1, 11205, ""},
      {"basic lexer: unknown attribute", nullptr, 4, 1, {num(99, 1)}, 1, 100, ""},
      {"Japanese lexer: unknown attribute", "JAPANESE_JAPAN.JA16EUC", 4, 2, {num(1, 1)}, 1, 100, ""},
      {"Korean lexer: dictionaries missing", "KOREAN_KOREA.KO16KSC5601", 4, 3, {}, 1, 11101, "/vek73/data/drkoxdic.dat"},
      {"Chinese lexer: unknown attribute", "SIMPLIFIED CHINESE_CHINA.ZHS16GBK", 4, 5, {num(1, 1)}, 1, 100, ""},
      {"base engine: policy not in the cache", nullptr, 7, 1, {}, 1, 50201, ""},
      {"reader: unknown attribute", nullptr, 10, 1, {num(2, 1)}, 1, 100, ""},
      {"reader: folder name too long", nullptr, 10, 1, {str(1, std::string(5000, 'd'))}, 1, 51805, ""},
      {"plain translator: unknown attribute", nullptr, 9, 1, {num(2, 1)}, 1, 100, ""},
      {"user translator: program missing", nullptr, 9, 2, {str(1, "nosuch")}, 1, 12002,
       "translator program"},
      {"user translator: name refused", nullptr, 9, 2, {str(1, "a b")}, 1, 11205, ""},
      {"loader: unknown attribute", nullptr, 8, 1, {num(2, 1)}, 1, 100, ""},
      {"loader: the set its files are read in", nullptr, 8, 1, {str(1, "UTF8")}, 0, 0, ""},
  };
  drasmreg saved = drasmtab;
  fill(drasmtab);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    drsrvstate *st = nullptr;
    ASSERT_EQ(statefix::build(&st, r.nls), 0);
    {
      // The product home is read when the program is looked for.
      mixfix::Env envhome("KESTRIN_HOME", home.dir.c_str());
      mixfix::Env envtmp("TMPDIR", tmp.dir.c_str());
      pipefix::Prefs prefs(st);
      drdmpol pol{};
      pol.id = 42;
      pol.comp[r.cls - 1].prefid = prefs.add(r.cls, r.objid, r.attrs);
      if (r.cls == DRCLS_ENGINE) {
        // The engine is built over the policy's stop list.
        auto *sl = stubobj::make<drstops>(DRCLS_STOPLIST, "stoplist");
        sl->hd.ops.count = nostops;
        pol.comp[DRCLS_STOPLIST - 1].obj = &sl->hd.obj;
      }
      for (int attempt = 0; attempt < 2; ++attempt) {
        rtmsgclr(st->msg);
        EXPECT_EQ(drasmobj(st, st->seshp, &pol, r.cls), r.rc) << attempt;
        if (r.rc == 0) {
          EXPECT_NE(pol.comp[r.cls - 1].obj, nullptr);
          break;
        }
        EXPECT_EQ(pol.comp[r.cls - 1].obj, nullptr) << attempt;
        EXPECT_TRUE(druefind(st, r.msg)) << attempt;
        char stack[8000];
        druestk(st, stack, sizeof stack);
        if (!r.says.empty()) { EXPECT_NE(std::strstr(stack, r.says.c_str()), nullptr) << stack; }
      }
      drasmrel(st, &pol);
      drasmtlfre(st, &pol);
    }
    dracnfre(&st);
  }
  drasmtab = saved;
  stubobj::events.clear();
  // No conversion ran: nothing is left in the temporary folder.
  EXPECT_EQ(mixfix::Scratch::list(tmp.dir), std::vector<std::string>{});
}

}  // namespace
