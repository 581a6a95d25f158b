// The query-parser component and the normalisation it runs: query texts to
// normalised trees, the component's operations and their refusals, word
// expansion through a scripted word list, stored queries through an engine
// stand-in, and the nesting bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dr/drp/drpint.h"
#include "dr/drp/drtq.h"
#include "tests/fixtures/query/qdoubles.h"
#include "tests/fixtures/server/statefix.h"

namespace {

// Drives the query component through its operations table against scripted doubles for the lexer,
// stop list, word list and engine, and checks trees, messages and console output. A test scripts
// the doubles, then parse makes a fresh component, runs one query and gathers the outcome in an
// Out. The doubles live as long as the test, so what they recorded or were told to fail with
// carries over from one parse to the next until the test clears it. Tests of single operations
// call make instead and work on qp themselves.
struct Out {
  int rc = 0;
  std::string tree;
  std::vector<int> msgs;
  int32_t maxdoc = 0, first = 0, last = 0;
  std::string console;
};

// The server state is built anew for each test and released in TearDown, so messages and
// components do not pass from one test to another. The doubles are members and outlive every
// component that SetUp's state holds pointers for.
struct Component : ::testing::Test {
  drsrvstate *srv = nullptr;
  qdbl::Lexer lex;
  qdbl::Stops stops;
  qdbl::Words words;
  qdbl::Engine eng;
  drobj *qp = nullptr;

  void SetUp() override {
    ASSERT_EQ(statefix::build(&srv), 0);
    stops.words = {{"THE", 1}, {"A", 2}, {"OF", 3}, {"TO", 4}, {"ON", 5}};
    eng.srv = srv;
  }
  void TearDown() override { dracnfre(&srv); }

  const drtqops *ops() { return drops<drtqops>(qp); }
  drtqcmp *cmp() { return reinterpret_cast<drtqcmp *>(qp); }

  std::vector<int> stack() {
    std::vector<int> v;
    for (int i = 1; i <= rtmsgcnt(srv->msg); i++) v.push_back(rtmsgnum(srv->msg, i));
    return v;
  }

  // A new command with a component set up for flags.
  void make(uint16_t flags = DRTQ_QUERY, drobj *lexer = nullptr) {
    // Clears the messages of the command before, so that stack() shows just what the new one
    // pushed.
    drueclr(srv);
    ASSERT_EQ(dracnchp(srv), 0);
    qp = drtqnew(srv, DRTQ_KIND);
    ASSERT_NE(qp, nullptr);
    ASSERT_EQ(ops()->setup(qp, flags, "SCOTT", "42", words.obj(), nullptr,
                           lexer ? lexer : lex.obj(), stops.obj(), eng.obj(), 0),
              0);
  }

  // Runs q as a new command. The messages are copied before the tree is asked for, and the tree
  // and limits are filled on success alone: asking an unparsed component for its root pushes a
  // message of its own and writes to the console.
  Out parse(const std::string &q, uint16_t flags = DRTQ_QUERY, drobj *lexer = nullptr) {
    make(flags, lexer);
    Out o;
    testing::internal::CaptureStdout();
    o.rc = ops()->parse(qp, q.c_str());
    o.console = testing::internal::GetCapturedStdout();
    o.msgs = stack();
    if (o.rc == 0) {
      drpabuf *b = nullptr;
      drpanode *r = ops()->root(qp, &b);
      o.tree = r ? qdbl::render(b, b->root) : "";
      o.maxdoc = ops()->maxdoc(qp);
      o.first = ops()->first(qp);
      o.last = ops()->last(qp);
    }
    return o;
  }
};

// ---- query texts to normalised trees ----

struct Row {
  const char *query;
  const char *tree;  // null: refused with msg
  int msg = 0;
};

TEST_F(Component, QueriesNormaliseToTheirTrees) {
  // Weights show in thousandths: x * 2 * 3 gives 6000, and 0.29 * 1.5 = 0.435 gives 435. Of two
  // thresholds the higher stays, in either order. A modifier spreads over round brackets but stops
  // at square ones, so $(a | b) marks both words and $[a | b] neither. An operand that yields no
  // word drops out of an AND, but a MINUS needs its first one: a - {#} is A, {#} - b is refused.
  const Row rows[] = {
      {"Boat", "BOAT"},
      {"red\\-boat", "PHRASE(RED, BOAT)"},
      {"boat's", "PHRASE(BOAT, S)"},
      {"big boat's", "PHRASE(BIG, BOAT, S)"},
      {"[a & b] & c", "AND(A, B, C)"},
      {"[a - b] - c", "MINUS(A, B, C)"},
      {"a - [b - c]", "MINUS(A, MINUS(B, C))"},
      {"a ~ [b ~ c] ~ d", "NOT(A, NOT(B, C), D)"},
      {"x * 2 * 3", "WEIGHT 6000(X)"},
      {"x * 0.29 * 1.5", "WEIGHT 435(X)"},
      {"(x > 20) * 2", "WEIGHT 2000(THRESHOLD 20(X))"},
      {"x > 20 > 50", "THRESHOLD 50(X)"},
      {"x > 50 > 20", "THRESHOLD 50(X)"},
      {"?($a b)", "PHRASE(A$?, B?)"},
      {"?([$a] b)", "PHRASE(A$, B?)"},
      {"$(a | b)", "OR(A$, B$)"},
      {"$[a | b]", "OR(A, B)"},
      {"a ; boat's", "NEAR(A, PHRASE(BOAT, S))"},
      {"a = b = c", "EQUIVALENCE(A, B, C)"},
      {"boat's = ship", nullptr, DRPM_EQUIVARG},
      {"{#}", nullptr, DRPM_NOTHING},
      {"{#} & {-}", nullptr, DRPM_NOTHING},
      {"{#} - b", nullptr, DRPM_NOTHING},
      {"a - {#}", "A"},
      {"a & {#}", "A"},
  };
  for (const Row &r : rows) {
    Out o = parse(r.query);
    if (r.tree) {
      EXPECT_EQ(o.rc, 0) << r.query;
      EXPECT_EQ(o.tree, r.tree) << r.query;
    } else {
      EXPECT_EQ(o.rc, 1) << r.query;
      ASSERT_FALSE(o.msgs.empty()) << r.query;
      // The first message must be the reason itself; others may follow it. The console stays
      // empty, since a refused query is no internal failure.
      EXPECT_EQ(o.msgs.front(), r.msg) << r.query;
      EXPECT_EQ(o.console, "") << r.query;
    }
  }
}

TEST_F(Component, MaxDocAndFirstDocAreLiftedFromTheTop) {
  Out o = parse("boat : 5 # 1-3");
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.tree, "BOAT");
  EXPECT_EQ(o.maxdoc, 5);
  EXPECT_EQ(o.first, 1);
  EXPECT_EQ(o.last, 3);
  // The second query has no # part, so first must come back as 0 and not as the 1 of the query
  // before.
  o = parse("(red | boat) : 7");
  EXPECT_EQ(o.tree, "OR(RED, BOAT)");
  EXPECT_EQ(o.maxdoc, 7);
  EXPECT_EQ(o.first, 0);
}

// Tokens of the ideograph lexers: a piece before a word is matched whole, a
// last character at the end of a phrase adds nothing.
TEST_F(Component, PhraseWildcardPiecesAreFixedUp) {
  lex.script["kana1"] = {{DRTOK_SINGLE, "KA"}, {DRTOK_WORD, "NA"}};
  lex.script["kana2"] = {{DRTOK_WORD, "KA"}, {DRTOK_LAST, "NA"}};
  lex.script["kana3"] = {{DRTOK_PIECE, "KAN"}, {DRTOK_SINGLE, "A"}};
  // Here the last character stands alone instead of ending a phrase, so it is kept; dropping it
  // would leave the query without a word.
  lex.script["kana4"] = {{DRTOK_LAST, "NA"}};
  EXPECT_EQ(parse("kana1").tree, "PHRASE(KA, NA)");
  EXPECT_EQ(parse("kana2").tree, "KA");
  EXPECT_EQ(parse("kana3").tree, "PHRASE(KAN/92, A/93)");
  EXPECT_EQ(parse("kana4").tree, "NA/94");
}

// Sentence and paragraph marks vanish silently. The unknown type 3 is skipped too, but leaves
// message 100 although the parse succeeds. A token of type 0, or one whose third field is not 0,
// ends the query with an internal error.
TEST_F(Component, TokensThatAreNoWordsAreSkippedOrRefused) {
  lex.script["dot"] = {{DRTOK_WORD, "A"}, {DRTOK_SENTENCE, ""}, {DRTOK_PARAGRAPH, ""},
                       {DRTOK_WORD, "B"}};
  lex.script["odd"] = {{DRTOK_WORD, "A"}, {3, "X"}, {DRTOK_WORD, "B"}};
  lex.script["bad"] = {{DRTOK_WORD, "A", 1}};
  lex.script["zero"] = {{0, "A"}};
  EXPECT_EQ(parse("dot").tree, "PHRASE(A, B)");
  Out o = parse("odd");
  EXPECT_EQ(o.tree, "PHRASE(A, B)");
  EXPECT_EQ(o.msgs, std::vector<int>{100});
  for (const char *q : {"bad", "zero"}) {
    o = parse(q);
    EXPECT_EQ(o.rc, 1) << q;
    EXPECT_EQ(o.msgs, std::vector<int>{DRPM_INTERNAL}) << q;
  }
}

// Each word goes to the lexer once, with its wildcard flag.
TEST_F(Component, WordsReachTheLexerWithTheirWildcardFlag) {
  // Without DRTQ_WEXP the pattern is not expanded, so the tree shows the word just as the lexer
  // cut it.
  Out o = parse("boat riv%", DRTQ_QUERY & ~DRTQ_WEXP);
  EXPECT_EQ(o.tree, "PHRASE(BOAT, RIV%~)");
  EXPECT_EQ(lex.queries, (std::vector<std::pair<std::string, int>>{{"boat", 0}, {"riv%", 1}}));
}

// ---- a theme lexer ----

TEST_F(Component, ThemeLexerJoinsPhrasesAndWeighsWordParts) {
  qdbl::Lexer theme(3);
  // The script is keyed by the whole phrase, since this lexer gets the words joined by a blank in
  // one call rather than one by one. The two parts come back under an AND, the one with 5 weighing
  // 500 and the one with 10 weighing 1000.
  theme.script["red boat"] = {{DRTOK_PART, "RE", 0, 5, 10}, {DRTOK_PART, "BOAT", 0, 10, 10}};
  Out o = parse("red boat", DRTQ_QUERY, theme.obj());
  ASSERT_EQ(o.rc, 0) << ::testing::PrintToString(o.msgs);
  EXPECT_TRUE(cmp()->theme);
  EXPECT_EQ(o.tree, "AND(WEIGHT 500(RE), WEIGHT 1000(BOAT))");
  EXPECT_EQ(theme.queries, (std::vector<std::pair<std::string, int>>{{"red boat", 1}}));
  // A joined word may not outgrow a word.
  std::string longq(130, 'a');
  // Each half would pass as a word, but joined they are 130 + 1 + 130 = 261 bytes, more than the
  // 255 a word may have.
  longq += " " + std::string(130, 'b');
  o = parse(longq, DRTQ_QUERY, theme.obj());
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_TOOBIG});
}

// ---- the component's own operations ----

TEST_F(Component, ParseBeforeSetupIsRefused) {
  // The component is made but setup is left out. Both parse and reset must notice this, each with
  // its own message and console line.
  drueclr(srv);
  qp = drtqnew(srv, DRTQ_KIND);
  ASSERT_NE(qp, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ops()->parse(qp, "boat"), 1);
  EXPECT_EQ(ops()->reset(qp, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "parser not setup\nparser not setup\n");
  EXPECT_EQ(stack(), (std::vector<int>{DRPM_NOSETUP, DRPM_NOSETUP}));
}

TEST_F(Component, KindZeroRefusesSetup) {
  // A component of kind 0 can be made and freed, but setup turns it down with DRPM_NOKIND, so it
  // cannot reach a parse.
  qp = drtqnew(srv, 0);
  ASSERT_NE(qp, nullptr);
  EXPECT_EQ(ops()->setup(qp, DRTQ_QUERY, "SCOTT", nullptr, nullptr, nullptr, lex.obj(), nullptr,
                         nullptr, 0),
            1);
  EXPECT_EQ(stack(), std::vector<int>{DRPM_NOKIND});
  EXPECT_EQ(ops()->spare(qp), 1);
  EXPECT_EQ(ops()->free(qp), 0);
}

TEST_F(Component, WalksNeedAParsedQuery) {
  make();
  drpabuf *b = nullptr;
  // Starts as a real string so that the test can see text set it to null on refusal.
  const char *text = "x";
  char out[256];
  testing::internal::CaptureStdout();
  EXPECT_EQ(ops()->root(qp, &b), nullptr);
  EXPECT_EQ(ops()->text(qp, nullptr, &text, nullptr), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ops()->print(qp, out, sizeof out), 1);
  EXPECT_EQ(ops()->maxdoc(qp), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "query not parsed \nquery not parsed \nquery not parsed \n");
  // Four refusals but three console lines: maxdoc pushes its message without printing and answers
  // 0.
  EXPECT_EQ(stack(), std::vector<int>(4, DRPM_NOPARSE));

  // A reset that is no release keeps the tree; a release loses it.
  drueclr(srv);
  ASSERT_EQ(ops()->parse(qp, "red & boat"), 0);
  // Reset with 2 leaves the parsed tree in place for the walk below; reset with 1 further down
  // releases it, after which root is refused again.
  EXPECT_EQ(ops()->reset(qp, 2), 0);
  drpanode *r = ops()->root(qp, &b);
  ASSERT_NE(r, nullptr);
  // The walk goes from the root to its first child and on from sibling to sibling. Null ends it
  // both ways: after the last sibling, and below a word, which has no children.
  drpanode *c = ops()->child(qp, r, b);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(ops()->text(qp, c, &text, b), 0);
  EXPECT_STREQ(text, "RED");
  drpanode *n = ops()->next(qp, c, b);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(ops()->text(qp, n, &text, b), 0);
  EXPECT_STREQ(text, "BOAT");
  EXPECT_EQ(ops()->next(qp, n, b), nullptr);
  EXPECT_EQ(ops()->child(qp, n, b), nullptr);
  ASSERT_EQ(ops()->print(qp, out, sizeof out), 0);
  EXPECT_STREQ(out, "AND \n  WORD RED \n  WORD BOAT \n");
  EXPECT_EQ(ops()->reset(qp, 1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ops()->root(qp, &b), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "query not parsed \n");
  EXPECT_EQ(stack(), std::vector<int>{DRPM_NOPARSE});
  EXPECT_EQ(ops()->free(qp), 0);
}

TEST_F(Component, WordEndsAndStopWordNumbers) {
  make();
  // 255 bytes is the longest word: wend answers the address of its end. One byte more gives null
  // and an internal error.
  std::string w255(255, 'w'), w256(256, 'w');
  EXPECT_EQ(ops()->wend(qp, w255.c_str()), w255.c_str() + 255);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ops()->wend(qp, w256.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid word \n");
  EXPECT_EQ(stack(), std::vector<int>{DRPM_INTERNAL});
  int32_t num = 0;
  EXPECT_EQ(ops()->stop(qp, "BOAT", &num), 0);
  // Stop numbers start at 1, and -1 says that the word is none. The call itself succeeds in both
  // cases.
  EXPECT_EQ(num, -1);
  EXPECT_EQ(ops()->stop(qp, "OF", &num), 0);
  EXPECT_EQ(num, 3);
}

// A failed parse says why once: no internal error on top of its messages.
TEST_F(Component, FailedParseAddsNothingToItsMessages) {
  Out o = parse("a &");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_SYNTAX});
  EXPECT_EQ(o.console, "");
  o = parse("x * 11");
  // An error of range brings two messages, the particular one first and the general one after it,
  // whereas the syntax error above stands alone.
  EXPECT_EQ(o.msgs, (std::vector<int>{DRPM_WRANGE, DRPM_QUERY}));
  // A lexer that fails without a message: the normaliser names the failure,
  // once.
  lex.hd.ops.query = [](drobj *, const char *, uint8_t) { return 1; };
  o = parse("boat");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_INTERNAL});
  EXPECT_EQ(o.console, "");
  drpabuf *b = nullptr;
  // The failed parse left no tree, so root prints its complaint; capturing keeps that out of the
  // test's output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ops()->root(qp, &b), nullptr);
  testing::internal::GetCapturedStdout();
}

TEST_F(Component, ClassFifteenObjectMarksEveryEntry) {
  drobj *u = drucanew(srv, srv->seshp, 7);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->clsid, DRCLS_QUERYAUX);
  int32_t marks[3] = {0, 5, 0};
  EXPECT_EQ(drops<drucaops>(u)->check(u, 3, nullptr, marks), 0);
  // The 5 has to be overwritten as well: if it were kept and the others set to 1, the sum would be
  // 7.
  EXPECT_EQ(marks[0] + marks[1] + marks[2], 3);
  EXPECT_EQ(drops<drucaops>(u)->nop(u), 0);
  EXPECT_EQ(drops<drucaops>(u)->free(u), 0);
}

// ---- word expansion through the word list ----

TEST_F(Component, WordsWithoutModifiersCallNothing) {
  EXPECT_EQ(parse("red boat | ship").tree, "OR(PHRASE(RED, BOAT), SHIP)");
  EXPECT_TRUE(words.calls.empty());
}

TEST_F(Component, WildcardsBecomeEquivalencesInCollatingOrder) {
  // The scripted answer is unsorted and holds RIVER twice; the tree must show it sorted and once.
  // SHI% has one answer and becomes a single word, and XYZ% has none and keeps its pattern.
  words.table[{0, "RIV%"}] = {"RIVERS", "RIVER", "RIVERBANK", "RIVER"};
  words.table[{0, "SHI%"}] = {"SHIP"};
  Out o = parse("riv% & shi% & xyz%");
  ASSERT_EQ(o.rc, 0) << ::testing::PrintToString(o.msgs);
  EXPECT_EQ(o.tree, "AND(EQUIVALENCE(RIVER, RIVERBANK, RIVERS), SHIP~, XYZ%~)");
  // One call for the three words, each answered with its own terms.
  ASSERT_EQ(words.calls.size(), 1u);
  EXPECT_EQ(words.calls[0].first, 0);
  EXPECT_EQ(words.calls[0].second, (std::vector<std::string>{"RIV%", "SHI%", "XYZ%"}));
}

TEST_F(Component, ModifiersComposeInPassOrder) {
  // The number in the key is the kind of expansion: 0 for wildcards, 1 for !, 2 for ? and 3 for $.
  // The word itself joins its expansions even when the list leaves it out, as SWIM does beside
  // SWAM.
  words.table[{3, "RUN"}] = {"RUN", "RAN", "RUNS", "RUNS"};
  words.table[{3, "SWIM"}] = {"SWAM"};
  words.table[{1, "RAN"}] = {"RAIN"};
  words.table[{1, "RUN"}] = {"RAN", "RUNE"};
  Out o = parse("$run $swim");
  EXPECT_EQ(o.tree, "PHRASE(EQUIVALENCE(RAN, RUN, RUNS), EQUIVALENCE(SWAM, SWIM))");
  ASSERT_EQ(words.calls.size(), 1u);
  EXPECT_EQ(words.calls[0].second, (std::vector<std::string>{"RUN", "SWIM"}));

  // Stem, then soundex over the stems.
  words.calls.clear();
  // Stemming gives RAN and adds RUN itself. Soundex then turns RAN into RAIN and RUN into RAN and
  // RUNE; together with the two stems, and RAN counted once, that makes four terms.
  words.table[{3, "RUN"}] = {"RAN"};
  o = parse("$!run");
  EXPECT_EQ(o.tree, "EQUIVALENCE(RAIN, RAN, RUN, RUNE)");
  ASSERT_EQ(words.calls.size(), 2u);
  EXPECT_EQ(words.calls[1], (std::pair<int32_t, std::vector<std::string>>{1, {"RAN", "RUN"}}));
}

TEST_F(Component, ExpansionsStopBelowTheTermLimit) {
  std::vector<std::string> many;
  // T0 to T2557 are 2558 terms, and X itself makes 2559, the largest number that passes.
  for (int i = 0; i < 2558; ++i) many.push_back('T' + std::to_string(i));
  words.table[{2, "X"}] = many;
  Out o = parse("?x");  // 2559 with the word itself
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.tree.substr(0, 15), "EQUIVALENCE(T0,");
  // With the word itself, 2560: the word that stands for too many says so.
  words.table[{2, "X"}].push_back("T2558");
  o = parse("?x");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, (std::vector<int>{DRPM_TOOWIDE}));
  // An equivalence written out is held to the same limit.
  for (int n : {2559, 2560}) {
    // Builds w0=w1=... with exactly n terms. The limit is the same as above, but the message is
    // DRPM_TOOBIG, as no single word was expanded too far.
    std::string q = "w0";
    for (int i = 1; i < n; ++i) q += "=w" + std::to_string(i);
    o = parse(q);
    EXPECT_EQ(o.rc, n < 2560 ? 0 : 1) << n;
    if (n == 2560) { EXPECT_EQ(o.msgs, std::vector<int>{DRPM_TOOBIG}); }
  }
}

// A word list that fails ends the query with one message: its own when it
// says why, else one internal error.
TEST_F(Component, WordListFailuresEndTheQuery) {
  // The double fails without a message here, so the component supplies the internal error and the
  // console line. Once it pushes 50701 itself, neither is added.
  words.fail = 1;
  Out o = parse("riv%");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_INTERNAL});
  EXPECT_EQ(o.console, "component failed\n");
  words.srv = srv;
  words.refuse = 50701;
  for (const char *q : {"$dogs", "?dgo", "!dawg", "riv%"}) {
    o = parse(q);
    EXPECT_EQ(o.rc, 1) << q;
    EXPECT_EQ(o.msgs, std::vector<int>{50701}) << q;
    EXPECT_EQ(o.console, "") << q;
  }
  words.refuse = 0;
  // The code matters when the word list gives no message: 7 is reported as DRPM_TOOBIG, where 1
  // became DRPM_INTERNAL.
  words.fail = 7;
  o = parse("riv%");
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_TOOBIG});
}

// ---- stored queries ----

TEST_F(Component, StoredQueriesAreCheckedRefreshedOrInlined) {
  eng.sqe["Q1"] = "red boat";
  eng.sqe["Q2"] = "SQE(Q1) | ship";
  Out o = parse("SQE(Q2) & x");
  ASSERT_EQ(o.rc, 0) << ::testing::PrintToString(o.msgs);
  EXPECT_EQ(o.tree, "AND(SQE Q2(), X)");
  // Q2 is asked for first, and Q1 is found inside it with Q2 as its parent. Refreshing runs the
  // other way, so the inner query is up to date before the one that uses it.
  EXPECT_EQ(eng.refreshed, (std::vector<std::string>{"Q1", "Q2"}));
  EXPECT_EQ(eng.asked, (std::vector<std::pair<std::string, std::string>>{{"Q2", ""}, {"Q1", "Q2"}}));

  // The engine double keeps its records across parses; without this the check for no refresh would
  // see the names from above.
  eng.refreshed.clear();
  o = parse("SQE(Q2) & SQE(Q1)", DRTQ_INLINE);
  ASSERT_EQ(o.rc, 0) << ::testing::PrintToString(o.msgs);
  // Q1 is written out in both places, once through Q2 and once by its own name.
  EXPECT_EQ(o.tree, "AND(OR(PHRASE(RED, BOAT), SHIP), PHRASE(RED, BOAT))");
  EXPECT_TRUE(eng.refreshed.empty());

  // The query commands' pass neither refreshes nor inlines without 0x40.
  o = parse("SQE(Q1)", 63);
  EXPECT_EQ(o.tree, "SQE Q1()");
  EXPECT_TRUE(eng.refreshed.empty());
}

TEST_F(Component, StoredQueryNamingItselfFails) {
  // The query names itself, so following the names would have no end; the parse has to stop with
  // one internal error.
  eng.sqe["LOOP"] = "a & SQE(LOOP)";
  Out o = parse("SQE(LOOP)");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_INTERNAL});
  o = parse("SQE(NOPE) | a");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{50701});
}

// A stored query's own MAX_DOC stays its own; the table of names is bounded.
TEST_F(Component, StoredQueriesKeepTheirLimitsAndTheirTable) {
  eng.sqe["LIM"] = "red : 5";
  Out o = parse("SQE(LIM) & x", DRTQ_INLINE);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.tree, "AND(RED, X)");
  // Inlining drops the stored limit of 5 instead of lifting it: had it been lifted, the outer
  // query would stop at 5 documents.
  EXPECT_EQ(o.maxdoc, 0);

  std::string q;
  // The loop runs from 0 through 100 and so names 101 different stored queries, more than the
  // table takes.
  for (int i = 0; i <= 100; ++i) {
    std::string name = 'S' + std::to_string(i);
    eng.sqe.emplace(name, "w");
    q += (i ? " | SQE(" : "SQE(") + name + ")";
  }
  o = parse(q);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_TOOBIG});
  // A name of 32 characters is refused; with one taken off, 31 pass.
  std::string name(32, 'N');
  eng.sqe[name] = "w";
  o = parse("SQE(" + name + ") | a");
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_TOOBIG});
  name.pop_back();
  eng.sqe[name] = "w";
  EXPECT_EQ(parse("SQE(" + name + ") | a").rc, 0);
}

// ---- thesaurus statements ----

// Parameters become literals with their quotes doubled; a phrase is one.
TEST_F(Component, ThesaurusStatementsQuoteTheirParameters) {
  // Blanks join words into one parameter and commas part them, so the third row has the two
  // parameters it's x and y.
  const struct {
    const char *query;
    const char *stmt;
  } rows[] = {
      {"SYN(boat)", "CALL vek_ths.syn(:res, :err, 'boat')"},
      {"NTG(big red boat)", "CALL vek_ths.ntg(:res, :err, 'big red boat')"},
      {"BT({it's} x, y)", "CALL vek_ths.bt(:res, :err, 'it''s x', 'y')"},
  };
  for (const auto &r : rows) {
    // Flags of 0 leave out the normalisation, so the call is still in the tree for drppstmt to
    // turn into a statement.
    make(0);
    ASSERT_EQ(ops()->parse(qp, r.query), 0) << r.query;
    drpabuf *b = cmp()->buf;
    ASSERT_EQ(drppstmt("SCOTT", b->root, &cmp()->buf), 0) << r.query;
    // drppstmt gets the address of the buffer pointer and may change it, so the pointer is read
    // again before any node is looked up.
    b = cmp()->buf;
    EXPECT_STREQ(drpastrp(b, drpanodep(b, b->root)->text), r.stmt);
    // Nodes are counted from 1, so 0 means no child: the parameters now stand in the statement
    // text alone.
    EXPECT_EQ(drpanodep(b, b->root)->first, 0);
  }
  // A statement that would outgrow its area is refused.
  std::string big = "SYN(";
  // The words alone come to 250 * 130 = 32500 bytes, before quotes and commas are added.
  for (int i = 0; i < 250; ++i) big += (i ? ", " : "") + std::string(130, 'w');
  make(0);
  ASSERT_EQ(ops()->parse(qp, (big + ")").c_str()), 0);
  EXPECT_EQ(drppstmt("SCOTT", cmp()->buf->root, &cmp()->buf), 7);
  EXPECT_EQ(stack(), std::vector<int>{DRPM_CALLLONG});
}

// ---- nesting ----

TEST_F(Component, NestingIsBoundedAtAThousandLevels) {
  // depth levels: operators alternating so that nothing merges.
  auto nested = [](int depth) {
    // nested(3) gives w1 & (w2 | (w0)): an AND, an OR below it and the word w0 as the third level.
    // With one operator throughout, the levels would merge into a flat list and the depth would be
    // lost.
    std::string open, close;
    for (int i = 1; i < depth; ++i) {
      open += 'w' + std::to_string(i) + (i % 2 ? " & (" : " | (");
      close += ")";
    }
    return open + "w0" + close;
  };
  make(0);
  ASSERT_EQ(ops()->parse(qp, nested(1000).c_str()), 0);
  // Measured on the tree as parsed, which proves that the text really has 1000 levels before the
  // bound itself is tested.
  EXPECT_EQ(drpndepth(cmp()->buf, cmp()->buf->root, 5000), 1000);
  Out o = parse(nested(1000));
  EXPECT_EQ(o.rc, 0) << ::testing::PrintToString(o.msgs);
  o = parse(nested(1001));
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.msgs, std::vector<int>{DRPM_TOOBIG});
}

}  // namespace
