// Posting-list codec: golden byte vectors written and read, random lists
// through pieces of two first sizes against an independent encoder and
// every reader, the big-list counter, the readers' edge cases, damaged
// lists and the writer's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dr/dreu/dreu.h"
#include "tests/fixtures/engine/postings.h"
#include "tests/fixtures/server/statefix.h"

namespace {

using postfix::group;
using postfix::Post;
using postfix::Posts;
using Bytes = std::vector<uint8_t>;

// Four chars hold the longest output of one step, a space, two digits and the terminator. The
// first byte gets no space, so the text compares equal to the vectors written out in the tests.
std::string hex(const Bytes &b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) {
    snprintf(t, sizeof t, "%s%02x", s.empty() ? "" : " ", x);
    s += t;
  }
  return s;
}

// Takes two characters for every byte, so digits must come in whole pairs: a single digit at the
// end would carry p past the terminator.
Bytes unhex(const char *s) {
  Bytes b;
  for (const char *p = s; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

// An encoder written from the format's tables alone, nibble by nibble: the
// smallest code of the field whose data nibbles hold the value.
struct RefEnc {
  // Both tables are indexed by kind and code nibble: field says what the value is (0 end, 1
  // document delta, 2 position delta, 3 group A, 4 group B), data how many nibbles follow the
  // code. Within a field the counts ascend, which val relies on to find the smallest code first.
  static constexpr uint8_t field[2][16] = {{0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4},
                                           {0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4}};
  static constexpr uint8_t data[2][16] = {{0, 1, 2, 3, 4, 5, 6, 8, 1, 2, 3, 8, 1, 2, 1, 2},
                                          {0, 1, 2, 3, 4, 8, 1, 2, 3, 8, 1, 2, 3, 1, 2, 3}};
  int kind;
  std::vector<uint8_t> nibs;
  // Appends one value as code and data nibbles. For kind 0 and position 0x12345, five nibbles are
  // needed; the position codes 8 to 11 hold 1, 2, 3 and 8, so code 11 is taken and 5 4 3 2 1 0 0 0
  // follow. The value must fit the widest code of its field, because the search for a code has no
  // other stop.
  void val(int f, uint32_t v) {
    // Starts at 1 because a zero still takes one data nibble, and stops at 8 because shifting a
    // 32-bit value by 32 is undefined.
    int s = 1;
    while (s < 8 && (v >> (4 * s))) ++s;
    int c = 1;
    while (!(field[kind][c] == f && data[kind][c] >= s)) ++c;
    nibs.push_back(static_cast<uint8_t>(c));
    for (int i = 0; i < data[kind][c]; ++i) nibs.push_back((v >> (4 * i)) & 0xf);
  }
  // Positions restart from 0 at each document, while document deltas run through the whole list.
  // Five-nine in kind 0 gives the nibbles 1 5, 8 3, 8 4, 1 4, 8 1 and the end code 0: eleven
  // nibbles, so six bytes with the last high half left 0. Postings must be grouped by document,
  // and the first document must not be 0, or no delta would be written for it.
  Bytes list(const Posts &ps) {
    uint32_t doc = 0, pos = 0;
    for (const Post &p : ps) {
      if (p.doc != doc) {
        val(1, p.doc - doc);
        doc = p.doc;
        pos = 0;
      }
      val(2, p.pos - pos);
      pos = p.pos;
      for (uint16_t x : p.a) val(3, x);
      for (uint16_t x : p.b) val(4, x);
    }
    nibs.push_back(0);
    Bytes out((nibs.size() + 1) / 2, 0);
    // Even nibbles go into the low half of a byte and odd ones into the high half.
    for (size_t i = 0; i < nibs.size(); ++i) out[i / 2] |= nibs[i] << (4 * (i & 1));
    return out;
  }
};

// A stored list in a heap block of exactly its size, so that any read past
// it is caught.
struct Stored {
  std::unique_ptr<uint8_t[]> buf;
  uint32_t len;
  // An empty list still gets a one-byte block, but len stays 0, so a reader has no byte it may
  // touch.
  explicit Stored(const Bytes &b) : buf(new uint8_t[b.size() ? b.size() : 1]), len(static_cast<uint32_t>(b.size())) {
    if (!b.empty()) std::memcpy(buf.get(), b.data(), b.size());
  }
};

using postfix::decode;

struct Codec : statefix::State {
  drlstmgr *mgr = nullptr;
  drlwlist *lastlist = nullptr;  // the list of the last write, for counting its pieces
  void TearDown() override {
    // The manager frees its memory through the server state and heap it was built with, so it has
    // to go before the base class tears down.
    if (mgr) mgr->ops.free(mgr);
    statefix::State::TearDown();
  }
  // Replaces the manager, which ends every list and piece of the one before, lastlist included. A
  // first size of 0 selects the default of 12 bytes.
  drlstmgr *fresh(uint16_t first) {
    if (mgr) mgr->ops.free(mgr);
    drlstreq req{};
    req.type = DRLST_LIGHT;
    req.first = first;
    // dreulnew can fail without setting its result; the null keeps TearDown from freeing the old
    // manager a second time.
    mgr = nullptr;
    EXPECT_EQ(dreulnew(st, st->seshp, &req, &mgr), 0);
    return mgr;
  }
  int put(drelent *e, int kind, const Post &p) { return postfix::put(st, mgr, e, kind, p); }
  // Writes a list through a fresh manager and copies it out.
  Bytes write(int kind, const Posts &ps, uint16_t first = 0, uint32_t *firstdoc = nullptr,
              uint32_t *big = nullptr) {
    fresh(first);
    postfix::Written w = postfix::write(st, mgr, kind, ps);
    // The handle lives in the manager's arena and is good only until the next call of fresh.
    lastlist = w.list;
    if (firstdoc) *firstdoc = w.firstdoc;
    if (big) *big = w.big;
    return w.bytes;
  }
};

const Posts kFiveNine = {{5, 3, {}, {}}, {5, 7, {}, {}}, {9, 1, {}, {}}};

// Each vector is checked three ways: the reference encoder must produce it, the writer must
// produce it with either first piece size, and decoding it must give the postings back. All are at
// most 6 bytes, less than the 11 an entry holds inline, so longer lists are left to the random
// test.
TEST_F(Codec, GoldenVectorsWriteAndReadBack) {
  struct Case {
    int kind;
    Posts posts;
    const char *bytes;
  } cases[] = {
      {0, kFiveNine, "51 38 48 41 18 00"},
      {1, kFiveNine, "51 36 46 41 16 00"},
      {0, {{291, 1, {}, {}}}, "33 12 18 00"},
      // "the cat and the dog", stop words the=1 and and=2
      {0, {{1, 2, {1}, {2, 1}}}, "11 28 1c 2e 1e 00"},  // cat
      {0, {{1, 5, {2, 1}, {}}}, "11 58 2c 1c 00"},       // dog
      {1, {{1, 2, {256}, {}}}, "11 26 0c 10 00"},
      {0, {{1, 0x12345, {}, {}}}, "11 5b 34 12 00 00"},
      {1, {{1, 0x12345, {}, {}}}, "11 59 34 12 00 00"},
      {0, {{0xffffffff, 0, {}, {}}}, "f7 ff ff ff 8f 00"},
      {0, {{1, 1, {255}, {}}}, "11 18 fd 0f"},  // the end code in a high half
      {1, {{1, 1, {}, {4095}}}, "11 16 ff ff 00"},
  };
  for (const Case &c : cases) {
    Bytes want = unhex(c.bytes);
    EXPECT_EQ(hex(RefEnc{c.kind, {}}.list(c.posts)), c.bytes) << "the table itself";
    for (uint16_t first : {12, 16}) {
      uint32_t fd = 0;
      EXPECT_EQ(hex(write(c.kind, c.posts, first, &fd)), c.bytes);
      EXPECT_EQ(fd, c.posts[0].doc);
    }
    Posts got;
    // The decoder answers 2 when it reaches the end code, so 2 is the successful outcome here.
    EXPECT_EQ(decode(c.kind, want, &got), 2) << c.bytes;
    EXPECT_EQ(got, c.posts) << c.bytes;
  }
}

// Postings with deltas of every width and groups up to the kind's limit
// (or, without groups, as an empty stop list gives them: the writer's
// shorter way for an occurrence that fits its piece).
Posts randomposts(uint32_t seed, int kind, int ndocs, bool groups = true) {
  std::mt19937 rng(seed);
  // Draws the bit width first and then the value, so that short and long codes all turn up; plain
  // 32-bit draws would nearly all be wide. Width 32 is handled apart because that shift is
  // undefined. max must be below 0xffffffff, or max + 1 would wrap to 0 and the remainder would
  // divide by zero.
  auto wide = [&](uint32_t max) {
    uint32_t bits = rng() % 33;
    uint32_t v = bits == 32 ? rng() : rng() & ((uint32_t{1} << bits) - 1);
    return v % (max + 1);
  };
  uint32_t lim = kind ? DREL_GRPLIM1 : DREL_GRPLIM0;
  Posts ps;
  uint32_t doc = 0;
  for (int d = 0; d < ndocs; ++d) {
    // Ids left above the current document. Among 400 documents eight may advance by up to
    // 0x20000000 each, enough to pass the 32-bit range, so the delta is held within this room.
    uint32_t room = 0xffffffffu - doc;
    if (room == 0) break;
    uint32_t most = d % 50 == 0 ? 0x1fffffffu : 0xffffu;  // now and then 8 nibbles
    // The added 1 makes every delta at least 1, so documents strictly ascend, as the writer
    // requires.
    doc += 1 + wide(room - 1 < most ? room - 1 : most);
    uint32_t pos = 0;
    int nocc = 1 + static_cast<int>(rng() % 4);
    for (int o = 0; o < nocc; ++o) {
      // A delta of 0 is possible, so a position may repeat. Four steps of at most 0x0fffffff
      // cannot overflow 32 bits.
      pos += wide(0x0fffffffu);
      Post p{doc, pos, {}, {}};
      for (uint32_t i = rng() % 4; groups && i; --i) p.a.push_back(static_cast<uint16_t>(wide(lim)));
      for (uint32_t i = rng() % 4; groups && i; --i) p.b.push_back(static_cast<uint16_t>(wide(lim)));
      ps.push_back(p);
    }
  }
  return ps;
}

TEST_F(Codec, RandomListsRoundTripThroughPiecesAndEveryReader) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    for (int kind : {0, 1}) {
      // Seeds 1 to 5 carry groups and 6 to 8 do not; adding the kind gives each kind postings of
      // its own.
      Posts ps = randomposts(seed * 7 + static_cast<uint32_t>(kind), kind, 400, seed <= 5);
      Bytes want = RefEnc{kind, {}}.list(ps);
      for (uint16_t first : {12, 16, 64}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " kind " + std::to_string(kind) +
                     " first " + std::to_string(first));
        uint32_t fd = 0;
        Bytes got = write(kind, ps, first, &fd);
        ASSERT_EQ(got.size(), want.size()) << "the byte count is the stored length";
        ASSERT_TRUE(got == want);
        EXPECT_EQ(fd, ps[0].doc);
      }
      Posts back;
      ASSERT_EQ(decode(kind, want, &back), 2);
      ASSERT_TRUE(back == ps);

      // drelgetdoc and drelgetsum against counts and sums of the postings;
      // drelseek to a target between documents lands on the next one.
      Stored s(want);
      // Each entry is a cursor of its own, so the three readers advance over the same bytes
      // independently.
      drelent eg, es, ek;
      drelrdinit(&eg, s.buf.get(), s.len);
      drelrdinit(&es, s.buf.get(), s.len);
      drelrdinit(&ek, s.buf.get(), s.len);
      uint32_t prev = 0;
      // The inner loop moves i past all postings of one document, counting them and adding up
      // their group B values.
      for (size_t i = 0; i < ps.size();) {
        uint32_t doc = ps[i].doc, n = 0, sum = 0;
        for (; i < ps.size() && ps[i].doc == doc; ++i, ++n)
          for (uint16_t x : ps[i].b) sum += x;
        dreldoc d{}, u{};
        ASSERT_EQ(drelgetdoc(&eg, kind, &d, 0), 0);
        ASSERT_EQ(drelgetsum(&es, kind, &u, 0), 0);
        EXPECT_EQ(d.doc, doc);
        EXPECT_EQ(d.val, n);
        EXPECT_EQ(u.doc, doc);
        EXPECT_EQ(u.val, sum);
        // Only documents with an odd count are sought, so ek falls behind and must pass over the
        // others. With documents 5 (two occurrences) and 9 (one), the first seek has target 6 and
        // must land on 9 from the start of the list.
        if (n % 2) {  // some documents, sought by a target just above the one before
          uint32_t got = 0;
          ASSERT_EQ(drelseek(&ek, kind, &got, prev + 1), 0);
          EXPECT_EQ(got, doc);
        }
        prev = doc;
      }
      dreldoc d{1, 1};
      EXPECT_EQ(drelgetdoc(&eg, kind, &d, 0), 2);
      EXPECT_EQ(d.doc, 1u) << "untouched at the end";
    }
  }
}

TEST_F(Codec, ListsPastTheBigSizeCountEveryFurtherPiece) {
  // One document with enough occurrences for well over 32768 bytes.
  Posts ps;
  // From the second occurrence on, each delta is 300 (0x12c), a code and three data nibbles, so 2
  // bytes; the whole list comes to about 60000 bytes.
  for (uint32_t i = 0; i < 30000; ++i) ps.push_back({3, 1 + i * 300, {}, {}});
  uint32_t big = 0;
  Bytes got = write(0, ps, 16, nullptr, &big);
  EXPECT_TRUE((got == RefEnc{0, {}}.list(ps)));
  ASSERT_GT(got.size(), 40000u);
  // Walk the written pieces: every piece that leaves the running byte count
  // above 32768 counts once.
  drlwlist *h = nullptr;
  ASSERT_EQ(mgr->ops.open(st, mgr, lastlist, DRLST_READ, &h), 0);
  // The writer's byte count starts with the inline area, so this one does too. With a first size
  // of 16 the payloads are 12, 20, 28 and so on, giving 23, 43, 71; the 90th piece brings it to
  // 33131, the first total above the limit.
  uint32_t bytes = DREL_INLINE, want = 0;
  uint16_t size = 0;
  uint8_t *addr = nullptr;
  while (mgr->ops.piece(st, mgr, h, &size, &addr) == 0)
    if ((bytes += size) > DREL_BIGLIST) ++want;
  EXPECT_GT(want, 1u);
  EXPECT_EQ(big, want);
}

TEST_F(Codec, ReadersMoveAsTheirTargetsSay) {
  // Steps over (5: 3, 7) (9: 1) (12: 2, 4), kind 0.
  Posts ps = kFiveNine;
  ps.push_back({12, 2, {}, {}});
  ps.push_back({12, 4, {}, {}});
  Bytes list = RefEnc{0, {}}.list(ps);
  enum Op { SEEK, GETDOC, NEXTENT };
  // One call and its expected answer. doc_or_pos is a position for NEXTENT and a document
  // otherwise; count matters to GETDOC alone, and neither is compared when rc is not 0.
  struct Step {
    Op op;
    uint32_t target;
    int rc;
    uint32_t doc_or_pos, count;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
      {"target 0 twice gives the first and then the second document",
       {{SEEK, 0, 0, 5, 0}, {SEEK, 0, 0, 9, 0}, {SEEK, 0, 0, 12, 0}, {SEEK, 0, 2, 0, 0}}},
      {"a target skips documents below it",
       {{SEEK, 10, 0, 12, 0}, {SEEK, 0, 2, 0, 0}, {SEEK, 0, 2, 0, 0}}},
      {"getdoc counts occurrences and answers 2 past the last document",
       {{GETDOC, 0, 0, 5, 2}, {GETDOC, 6, 0, 9, 1}, {GETDOC, 0, 0, 12, 2}, {GETDOC, 0, 2, 0, 0}}},
      {"nextent below the first position gives the first, then 2 at the end",
       {{SEEK, 0, 0, 5, 0}, {NEXTENT, 1, 0, 3, 0}, {NEXTENT, 0, 0, 7, 0}, {NEXTENT, 0, 2, 0, 0},
        {NEXTENT, 0, 2, 0, 0}, {SEEK, 0, 0, 9, 0}}},
      {"nextent with a target passes over earlier occurrences",
       {{SEEK, 0, 0, 5, 0}, {NEXTENT, 5, 0, 7, 0}, {SEEK, 0, 0, 9, 0}, {NEXTENT, 2, 2, 0, 0}}},
  };
  for (const Case &c : cases) {
    Stored s(list);
    // One entry serves all steps of a case, so each step starts where the one before left the
    // cursor.
    drelent e;
    drelrdinit(&e, s.buf.get(), s.len);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &t = c.steps[i];
      SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(i));
      uint32_t doc = 0;
      dreldoc d{};
      drelocc occ{};
      int rc = t.op == SEEK     ? drelseek(&e, 0, &doc, t.target)
               : t.op == GETDOC ? drelgetdoc(&e, 0, &d, t.target)
                                : drelnextent(&e, 0, &occ, t.target);
      ASSERT_EQ(rc, t.rc);
      if (rc != 0) continue;
      uint32_t got = t.op == SEEK ? doc : t.op == GETDOC ? d.doc : occ.pos;
      EXPECT_EQ(got, t.doc_or_pos);
      if (t.op == GETDOC) {
        EXPECT_EQ(d.val, t.count);
      }
    }
  }
}

// Walks a list with every reader until each stops; the worst result seen.
int walk(int kind, const Bytes &b) {
  Stored s(b);
  drelent e1, e2, e3;
  drelrdinit(&e1, s.buf.get(), s.len);
  drelrdinit(&e2, s.buf.get(), s.len);
  drelrdinit(&e3, s.buf.get(), s.len);
  // 2 means that every reader came to the end code; a single 1 from one of them turns the result
  // into 1.
  int worst = 2;
  Posts ignored;
  int rc = decode(kind, b, &ignored);
  if (rc == 1) worst = 1;
  dreldoc d{};
  while ((rc = drelgetdoc(&e1, kind, &d, 0)) == 0) {
  }
  if (rc == 1) worst = 1;
  while ((rc = drelgetsum(&e2, kind, &d, 0)) == 0) {
  }
  if (rc == 1) worst = 1;
  uint32_t doc = 0;
  // The target skips a document that directly follows the current one. After 0xffffffff the sum
  // wraps to 1, but a seek always moves past the current document, so the loop still ends.
  while ((rc = drelseek(&e3, kind, &doc, doc + 2)) == 0) {
  }
  if (rc == 1) worst = 1;
  if (rc == 1) {
    EXPECT_EQ(drelseek(&e3, kind, &doc, 0), 1) << "a damaged list stays damaged";
  }
  return worst;
}

TEST_F(Codec, DamagedListsEndInFailureWithoutReadingPastTheirBytes) {
  const char *lists[][2] = {
      {"0", "51 38 48 41 18 00"}, {"1", "51 36 46 41 16 00"}, {"0", "11 28 1c 2e 1e 00"},
      {"0", "11 5b 34 12 00 00"}, {"1", "11 59 34 12 00 00"}, {"0", "f7 ff ff ff 8f 00"},
      {"1", "11 26 0c 10 00"},
  };
  for (auto &l : lists) {
    // The first column is the kind as a digit.
    int kind = l[0][0] - '0';
    Bytes b = unhex(l[1]);
    EXPECT_EQ(walk(kind, b), 2) << l[1];
    // Every proper prefix lacks the end code.
    for (size_t n = 0; n < b.size(); ++n)
      EXPECT_EQ(walk(kind, Bytes(b.begin(), b.begin() + static_cast<long>(n))), 1)
          << l[1] << " cut to " << n;
    // Read with the other kind: whatever comes out, it stays inside.
    walk(1 - kind, b);
  }
  EXPECT_EQ(walk(0, unhex("07")), 1) << "a document delta with 8 nibbles in a 1-byte list";
  drelent e;
  // A zero byte is a complete empty list in kinds 0 and 1, so the failure below can come only from
  // the kind.
  uint8_t one = 0;
  drelrdinit(&e, &one, 1);
  uint32_t doc = 0;
  EXPECT_EQ(drelseek(&e, 2, &doc, 0), 1) << "no kind 2";
}

TEST_F(Codec, GroupCopiesStopAtTheArraySize) {
  // A stored group of 40 values, more than the writer ever writes.
  Post p{1, 1, std::vector<uint16_t>(40, 3), {7}};
  Bytes list = RefEnc{0, {}}.list({p});
  Stored s(list);
  drelent e;
  drelrdinit(&e, s.buf.get(), s.len);
  drelgroup ga{}, gb{};
  drelocc occ{99, 0, &ga, &gb};
  ASSERT_EQ(drelseek(&e, 0, nullptr, 0), 0);
  ASSERT_EQ(drelnextent(&e, 0, &occ, 0), 0);
  EXPECT_EQ(ga.count, static_cast<uint32_t>(DREL_GRPMAX));
  EXPECT_EQ(gb.count, 1u);
  // Finding 7 here shows that the eight group A values beyond the array were read past, not
  // mistaken for group B.
  EXPECT_EQ(gb.val[0], 7);
  EXPECT_EQ(occ.word, 99u) << "left alone";
  EXPECT_EQ(drelnextent(&e, 0, &occ, 0), 2);
}

// Each case puts a refused posting between two good ones, (3, 5) and (8, 1), and compares the
// finished list with one of the good two alone.
TEST_F(Codec, TheWriterRefusesWhatItCannotWriteAndKeepsTheList) {
  struct Case {
    const char *what;
    int kind;
    Post post;
  } cases[] = {
      {"kind 0 group value 256", 0, {4, 2, {256}, {}}},
      {"kind 1 group value 4096", 1, {4, 2, {}, {4096}}},
      {"33 values in a group", 0, {4, 2, std::vector<uint16_t>(33, 1), {}}},
      {"a document going back", 0, {2, 1, {}, {}}},
      {"a position going back", 0, {3, 0, {}, {}}},
      {"kind 2", 2, {4, 2, {}, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh(12);
    drelent e;
    drelinit(&e);
    // The invalid kind is used for the refused call only; the good postings need a real one.
    int kind = c.kind == 2 ? 0 : c.kind;
    ASSERT_EQ(put(&e, kind, {3, 5, {}, {}}), 0);
    drelgroup ga{}, gb{};
    ga.count = static_cast<uint32_t>(c.post.a.size());
    // The remainder keeps the 33rd value inside the 32-entry array, while count stays 33, which is
    // what the writer has to refuse.
    for (size_t i = 0; i < c.post.a.size(); ++i) ga.val[i % DREL_GRPMAX] = c.post.a[i];
    gb = group(c.post.b);
    drelpost dp{c.post.doc, c.post.pos, &ga, &gb};
    EXPECT_EQ(drelputdoc(st, mgr, &e, c.kind, &dp, nullptr), 1);
    EXPECT_EQ(rtmsgnum(st->msg, 1), 50600);
    drueclr(st);
    // Nothing of the refused occurrence was written.
    ASSERT_EQ(put(&e, kind, {8, 1, {}, {}}), 0);
    ASSERT_EQ(drelputend(st, mgr, &e), 0);
    Bytes out(64);
    uint32_t n = 0, fd = 0;
    ASSERT_EQ(drelread(st, mgr, &e, kind, out.data(), 64, &n, &fd), 0);
    out.resize(n);
    // In kind 0 this is 31 58 51 18 00. The delta to document 8 is 5, counted from document 3; had
    // a refused document 4 been remembered, it would be 4.
    EXPECT_EQ(hex(out), hex(RefEnc{kind, {}}.list({{3, 5, {}, {}}, {8, 1, {}, {}}})));
  }
  fresh(12);
  drelent e;
  drelinit(&e);
  drelpost zero{0, 1, nullptr, nullptr};
  EXPECT_EQ(drelputdoc(st, mgr, &e, 0, &zero, nullptr), 1) << "document 0";
}

TEST_F(Codec, CopyOutOfAnEmptyListAndIntoTooSmallABuffer) {
  // Starts at a value other than 0, so the check below shows that the copy really sets it.
  uint32_t fd = 5;
  EXPECT_EQ(hex(write(0, {}, 12, &fd)), "00");
  EXPECT_EQ(fd, 0u);

  fresh(12);
  drelent e;
  drelinit(&e);
  // Every document takes a delta of 1 and a position of 1, four nibbles or 2 bytes. Twenty make 40
  // bytes and the end code needs a 41st, so the 40-byte buffer is short by exactly one.
  for (uint32_t i = 1; i <= 20; ++i) ASSERT_EQ(put(&e, 0, {i, 1, {}, {}}), 0);
  ASSERT_EQ(drelputend(st, mgr, &e), 0);
  EXPECT_EQ(e.nbytes, 41u);
  uint8_t small[40];
  uint32_t n = 0;
  EXPECT_EQ(drelread(st, mgr, &e, 0, small, sizeof small, &n, &fd), 1);
  EXPECT_EQ(rtmsgnum(st->msg, 1), 50600);
}

TEST_F(Codec, ADamagedListIsReportedByItsCaller) {
  // The readers push nothing themselves, so the term can reach the message only through this call.
  drelbad(st, "cat");
  char text[200];
  ASSERT_EQ(druetxt(st, 1, text, sizeof text), 0);
  EXPECT_NE(std::string(text).find("posting list of cat is damaged"), std::string::npos) << text;
}

}  // namespace
