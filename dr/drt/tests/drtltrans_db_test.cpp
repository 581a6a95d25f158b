// The message transport of the database side driven the way the server and
// a submitter use it: registration, the server's poll and its answer through
// the command table, and a submitter blocked in dispatcher.submit; and the
// server's own sessions, which act for nobody at the doors.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dr/dras/drasrv.h"
#include "dr/drt/drt.h"
#include "dr/dru/dru.h"
#include "tests/fixtures/db/pguser.h"
#include "tests/fixtures/server/statefix.h"

namespace {

using pgtest::userstring;

// A logged-on state whose log goes nowhere; null (and a failure) when not.
drsrvstate *logon() {
  drsrvstate *s = nullptr;
  if (statefix::build(&s) != 0) {
    ADD_FAILURE() << "no server state";
    return nullptr;
  }
  EXPECT_EQ(dracnfop(s, nullptr, 0, "/dev/null", 6, 0, 0, 0, 0, &s->log), 0);
  std::string u = userstring();
  if (dracnlog(s, u.c_str(), 0) != 0) {
    ADD_FAILURE() << "log-on failed as " << u;
    dracnfre(&s);
  }
  return s;
}

void logoff(drsrvstate *&s) {
  if (!s) return;
  if (s->login) dracnlof(s);
  dracnfcl(s, s->log);
  dracnfre(&s);
}

TEST(Transport, ACommandTravelsFromSubmitToTheServerAndBack) {
  if (!std::getenv("PGHOST")) GTEST_SKIP() << "no PG environment";
  drsrvstate *s = logon();
  ASSERT_NE(s, nullptr);
  char mask[31] = "DQM";
  s->pmask = mask;
  ASSERT_EQ(drasmadd(s), 0);
  ASSERT_EQ(drmini(s), 0);
  EXPECT_EQ(std::string(s->srvname).rfind("DRSRV_", 0), 0u);
  EXPECT_EQ(std::string(s->mbox).rfind("DRMBOX_", 0), 0u);
  EXPECT_GT(s->audsid, 0);

  // The server's own sessions act for nobody at the doors: a call names
  // no procedure it could reach, and a command it sends is refused.
  {
    druocur c{};
    EXPECT_EQ(druoprp(s, &c, DRUO_TRANSPORT, "CALL dispatcher.submit(201, :a, :b, no_such_argument => 1)",
                      &druorepq),
              DRUO_NOPROC);
    drueclr(s);
    ASSERT_EQ(druoprp(s, &c, DRUO_TRANSPORT, "CALL dispatcher.submit(201, '2', '40', timeout_s => 1)"), 0);
    EXPECT_NE(druoexe(s, &c), 0);
    char stack[4000];
    druestk(s, stack, sizeof stack);
    EXPECT_NE(std::string(stack).find("acts for no one"), std::string::npos) << stack;
    druocls(&c);
    drueclr(s);
  }

  // The submitter, a plain session of the login, blocks in dispatcher.submit
  // until the reply is written; the command names this server's mailbox, so
  // that no other server takes it.
  int32_t code = 0;
  std::string args;
  std::thread submitter([&] {
    std::string u = userstring();
    PGconn *pq = PQconnectdb(("user=" + u.substr(0, u.find('@'))).c_str());
    ASSERT_EQ(PQstatus(pq), CONNECTION_OK) << PQerrorMessage(pq);
    const char *mbox[1] = {s->mbox};
    PGresult *r = PQexecParams(pq,
                               "CALL dispatcher.submit(201, '2', '40', timeout_s => 20,"
                               " target_mbox => $1)",
                               1, nullptr, mbox, nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
      code = std::atoi(PQgetvalue(r, 0, PQfnumber(r, "reply_code")));
      args = PQgetvalue(r, 0, PQfnumber(r, "reply_args"));
    } else {
      ADD_FAILURE() << PQerrorMessage(pq);
    }
    PQclear(r);
    PQfinish(pq);
  });
  // The server's own poll: idle until the command arrives, which the
  // command table then runs and answers.
  static drmcmd cmd, reply;
  static drtldml dml;
  int32_t type = DRT_IDLE;
  auto t0 = std::chrono::steady_clock::now();
  while (type == DRT_IDLE && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15)) {
    ASSERT_EQ(drtlgcmd(s, &type, &cmd, &dml), 0);
    EXPECT_EQ(rtmsgcnt(s->msg), 0);
  }
  ASSERT_EQ(type, DRT_CMD);
  EXPECT_EQ(cmd.cmd, 201);
  EXPECT_EQ(std::string(cmd.args[0].text, cmd.args[0].len), "2");
  EXPECT_EQ(std::string(cmd.args[1].text, cmd.args[1].len), "40");
  EXPECT_EQ(cmd.args[2].ind, -1);
  EXPECT_EQ(drtlcmd(s, &cmd, &reply), 0);
  submitter.join();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(args, "{NULL,NULL,42,NULL,NULL,NULL,NULL,NULL,NULL,NULL}");

  // Nothing waits now: the next poll is idle and pushes nothing.
  ASSERT_EQ(drtlgcmd(s, &type, &cmd, &dml), 0);
  EXPECT_EQ(type, DRT_IDLE);
  EXPECT_EQ(rtmsgcnt(s->msg), 0);
  drmfre(s);
  drasmdel(s);
  logoff(s);
}

}  // namespace
