// The text-loading cycle for a source defined in the dictionary, driven by
// stand-in readers, translators and loader engines built through the
// registry; and a real batch while those kinds are not part of the server.
#include <cstring>
#include <string>
#include <vector>

#include "dr/drd/tests/dbfix.h"
#include "dr/drd/tests/stubobj.h"

using drdtest::sql;

namespace {

using stubobj::events;
using stubobj::make;
int scanrc = 0, loadrc = 2;
std::string target, column;

template <class Ops>
int bnd(drobj *o, int32_t polid, int32_t) {
  events.push_back("bnd " + stubobj::of<Ops>(o).kind + " " + std::to_string(polid));
  return 0;
}
int scan(drobj *) {
  events.push_back("scan");
  return scanrc;
}
int tgt(drobj *, const char *t, const char *c) {
  target = t;
  column = c;
  events.push_back("target");
  return 0;
}
int load(drobj *, drobj *trn, drobj *rdr) {
  events.push_back("load");
  return trn && rdr ? loadrc : 1;
}

drobj *rdrnew(drsrvstate *, drheap) {
  auto *st = make<drrdrops>(DRCLS_READER, "reader");
  st->hd.ops.bnd = bnd<drrdrops>;
  st->hd.ops.scan = scan;
  return &st->hd.obj;
}
drobj *trnnew(drsrvstate *, drheap) {
  auto *st = make<drtrnops>(DRCLS_TRANSLATOR, "translator");
  st->hd.ops.bnd = bnd<drtrnops>;
  st->hd.ops.target = tgt;
  return &st->hd.obj;
}
drobj *ldrnew(drsrvstate *, drheap) {
  auto *st = make<drldrops>(DRCLS_LOADER, "loader");
  st->hd.ops.bnd = bnd<drldrops>;
  st->hd.ops.load = load;
  return &st->hd.obj;
}

class Cycle : public ::testing::Test {
 protected:
  drsrvstate *s = nullptr;
  drasmreg saved{};
  void SetUp() override {
    saved = drasmtab;
    s = drdtest::logon();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(drdmini(s), 0) << drdtest::stack(s);
    sql(s, "INSERT INTO dr$source (src_id, src_name, src_owner, src_table_name, src_column_name,"
           " src_refresh, src_next) VALUES (41500, 'SRC41500', 'LOADER', 'TARGET', 'TEXT', 0, 7)");
    events.clear();
    scanrc = 0;
    loadrc = 2;
  }
  void TearDown() override {
    drasmtab = saved;
    drdtest::logoff(s);
  }
  void standins() {
    drasmtab.rdr[1].fn = rdrnew;
    drasmtab.trn[1].fn = trnnew;
    drasmtab.ldr[1].fn = ldrnew;
  }
};

TEST_F(Cycle, RunsThroughAndFreesTheComponents) {
  standins();
  struct {
    int scan, load, rc;
    const char *last;
  } const cases[] = {
      {0, 2, 0, "load"},  // all documents processed
      {2, 2, 0, "scan"},  // nothing to be done
      {0, 0, 2, "load"},  // complications: files failed, each told as it failed
      {0, 1, 1, "load"},
      {1, 2, 1, "scan"},  // the reader failed
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.scan) + "/" + std::to_string(c.load));
    events.clear();
    scanrc = c.scan;
    loadrc = c.load;
    EXPECT_EQ(drqsldc(s, 41500), c.rc) << drdtest::stack(s);
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0], "new reader");
    EXPECT_EQ(events[1], "bnd reader 41500");
    std::vector<std::string> tail(events.end() - 3, events.end());
    std::vector<std::string> frees = {"free reader", "free translator", "free loader"};
    EXPECT_EQ(tail, frees);
    EXPECT_EQ(events[events.size() - 4], c.last);
    drdmpol *src = drqpol(s, 41500);
    for (int k : {8, 9, 10}) EXPECT_EQ(src->comp[k - 1].obj, nullptr);
  }
  EXPECT_EQ(target, "LOADER.TARGET");
  EXPECT_EQ(column, "TEXT");
  drdmpol *src = drqpol(s, 41500);
  EXPECT_STREQ(src->keycols, "7");  // src_next as text
}

TEST_F(Cycle, UnknownSourceAndMissingKinds) {
  EXPECT_EQ(drqsldc(s, 41599), 1);
  EXPECT_TRUE(druefind(s, 50607));
  drueclr(s);
  // Without the text-loading kinds in this server a real batch fails, naming
  // the class and the object id.
  EXPECT_EQ(drqsldc(s, 41500), 1);
  EXPECT_TRUE(druefind(s, 10515));
  EXPECT_NE(drdtest::stack(s).find("10"), std::string::npos);
}

}  // namespace
