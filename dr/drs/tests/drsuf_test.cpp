// The fetch engine and the HTTP client against a loopback server.
#include "dr/drs/drsuf.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filters/readers/html/htrdecl.h"
#include "tests/fixtures/pipe/httpsrv.h"

namespace {

constexpr int32_t kUrlsize = 256;

// An empty proxy or exemption string is what the direct fetches use. The exemption list goes
// through the client's own parser, so a list it refuses fails the test here and not later as a
// wrong route.
drsufcfg makecfg(int timeout = 30, const char *proxy = "", const char *noproxy = "") {
  drsufcfg c{};
  c.timeout = timeout;
  c.urlsize = kUrlsize;
  std::snprintf(c.http_proxy, sizeof c.http_proxy, "%s", proxy);
  EXPECT_EQ(drsufnoproxy(&c, noproxy), 0);
  return c;
}

// A slot in its own block, fetched on the calling thread.
struct fetch {
  // The slot lives inside this block, so the block must neither be resized nor copied while s is
  // in use. Lists of fetches therefore hold them by unique_ptr.
  std::vector<char> block;
  drsufslot *s;
  // The block is zeroed before the slot is laid out in it. snprintf cuts a URL that does not fit
  // without a word, so overlong URLs are tested through drsufurl or a redirection and not through
  // this constructor.
  fetch(const drsufcfg *cfg, const std::string &url) : block(drsufslotsize(cfg->urlsize), 0) {
    s = drsufslotinit(block.data(), cfg);
    std::snprintf(s->url, static_cast<size_t>(cfg->urlsize), "%s", url.c_str());
  }
  // Closes the socket that a successful fetch leaves open for its reader. A failed fetch has
  // already set the descriptor to -1, which is passed on as it is.
  ~fetch() { drsufclose(s->sock->fd); }
  // The first bytes and the rest of the body, read as the data store does.
  std::string body() {
    // The fetch itself has already taken the first count bytes off the socket, so they must come
    // before anything received here.
    std::string b(s->body, static_cast<size_t>(s->sock->count));
    char buf[1024];
    for (;;) {
      int32_t r = drsufrecv(s->cfg, s->sock->fd, buf, sizeof buf);
      // A result above the buffer's size cannot be a byte count: failures come back as message
      // numbers such as 11614. Either kind of end stops the loop, and a body cut short shows up in
      // the caller's comparison.
      if (r <= 0 || r > 1024) break;
      b.append(buf, static_cast<size_t>(r));
    }
    return b;
  }
};

using httpsrv::deadport;
using httpsrv::openfds;

TEST(FetchClient, SplitsUrls) {
  drsufcfg cfg = makecfg();
  // Return code 1 stands for a file URL and 2 for an HTTP one; the others are message numbers. The
  // overlong row has 9 + 256 = 265 characters against an area of 256.
  struct {
    std::string url;
    int32_t rc;
    const char *host, *path;
    int32_t port;
  } cases[] = {
      {"http://h.example/a/b#frag", 2, "h.example", "/a/b", 80},
      {"http://h:8080", 2, "h", "/", 8080},
      {"HTTP://h/x?q=1", 2, "h", "/x?q=1", 80},
      {"http://h#only", 2, "h", "/", 80},
      {"http://h:81?q", 2, "h", "/?q", 81},
      {"file:///tmp/a.txt", 1, "", "/tmp/a.txt", 80},
      {"ftp://x/", 11611, "", "", 80},
      {"nocolon", 11611, "", "", 80},
      {"http:///x", 11608, "", "", 80},
      {"http://h:/x", 11608, "", "", 80},
      {"http://h:99999/x", 11608, "", "", 80},
      {"http://h:8o/x", 11608, "", "", 80},
      {"http://h/" + std::string(kUrlsize, 'a'), 11617, "", "", 80},
      // Bytes that would end a request's line or field early.
      {"http://h/a\r\nX-Added: 1", 11625, "", "", 80},
      {"http://h/a\nGET /b", 11625, "", "", 80},
      {"http://h/a b", 11625, "", "", 80},
      {"http://h\t/a", 11625, "", "", 80},
      {"http://h/a\x7f", 11625, "", "", 80},
      {"http://h/a\r", 11625, "", "", 80},
      {"file:///tmp/a\nb", 11625, "", "", 80},
      // A file URL names its path as it stands, blanks and all.
      {"file:///tmp/a b.txt", 1, "", "/tmp/a b.txt", 80},
  };
  for (auto &c : cases) {
    char host[kUrlsize], path[kUrlsize];
    int32_t port = 0;
    EXPECT_EQ(drsufurl(&cfg, c.url.c_str(), host, path, &port), c.rc) << c.url;
    // A refused URL promises nothing about host, path and port, and the two arrays start
    // uninitialised, so they are compared only after a success.
    if (c.rc != 1 && c.rc != 2) continue;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

TEST(FetchClient, ReadsTheCharsetOfTheContentType) {
  // The charset counts only inside the Content-Type field: the same words in X-Note, or in a meta
  // tag after the blank line, give none. The field name matches in any case, quotes are dropped,
  // iso-8859-1 is taken as 1252, and a name such as Shift_JIS also gives none.
  struct {
    const char *head;
    int32_t cs;
  } const cases[] = {
      {"HTTP/1.0 200 X\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n", HTR_CS_UTF8},
      {"HTTP/1.0 200 X\r\nServer: s\r\ncontent-type: text/html;charset=\"iso-8859-1\"\r\n\r\n",
       HTR_CS_1252},
      {"HTTP/1.0 200 X\r\nContent-Type: text/html\r\nX-Note: charset=utf-8\r\n\r\n", HTR_CS_NONE},
      {"HTTP/1.0 200 X\r\nContent-Type: text/html; charset=Shift_JIS\r\n\r\n", HTR_CS_NONE},
      {"HTTP/1.0 200 X\r\nContent-Type: text/html\r\n\r\n<meta charset=utf-8>", HTR_CS_NONE},
      {"HTTP/1.0 200 X\r\n\r\n", HTR_CS_NONE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(drsufcharset(c.head, static_cast<int32_t>(std::strlen(c.head))), c.cs) << c.head;
}

TEST(FetchClient, SplitsNoProxyAtCommas) {
  drsufcfg c{};
  // Blanks around an entry are dropped and the empty entry between the two commas is not counted,
  // which leaves three.
  EXPECT_EQ(drsufnoproxy(&c, " a.com, b.com ,,c.org"), 0);
  ASSERT_EQ(c.nnoproxy, 3);
  EXPECT_STREQ(c.no_proxy[0], "a.com");
  EXPECT_STREQ(c.no_proxy[1], "b.com");
  EXPECT_STREQ(c.no_proxy[2], "c.org");
  std::string many;
  // Builds h0 to h16, seventeen entries, more than the table accepts. The whole list is refused
  // with -1.
  for (int i = 0; i < 17; i++) many += 'h' + std::to_string(i) + ",";
  EXPECT_EQ(drsufnoproxy(&c, many.c_str()), -1);
}

TEST(FetchClient, FetchesAndFollowsRedirections) {
  httpsrv::server srv;
  std::string b = srv.base();
  std::string big(3000, 'x');
  big[0] = 'B';
  // At 265 characters this target cannot fit the URL area. The fetch ends with 11617 after one
  // request, and the final URL stays the one asked.
  std::string longloc = "http://h/" + std::string(kUrlsize, 'l');
  srv.script("/ok", httpsrv::reply(200, "hello"));
  srv.script("/big", httpsrv::reply(200, big));
  srv.script("/empty", httpsrv::reply(200));
  srv.script("/nf", httpsrv::reply(404, "gone"));
  srv.script("/garbage", "garbage\r\n\r\n");
  // This chain takes three requests, /r1, /r2 and /ok, which is as many as a fetch makes: /loop
  // and /perm end with 11616 after their third. The fragment stays in the final URL but is not
  // part of the request.
  srv.script("/r1", httpsrv::redirect(302, b + "/r2"));
  srv.script("/r2", httpsrv::redirect(302, b + "/ok#x"));
  srv.script("/loop", httpsrv::redirect(302, b + "/loop"));
  srv.script("/perm", httpsrv::redirect(301, b + "/perm"));
  // A redirection without a Location leads back to the same URL, so it is asked three times and
  // then ends like a loop.
  srv.script("/noloc", httpsrv::reply(302));
  // A redirection to a file URL is not followed. The fetch keeps status 302 and reports the file
  // URL as final, leaving the decision to its caller.
  srv.script("/tofile", httpsrv::redirect(302, "file:///etc/passwd"));
  srv.script("/longloc", httpsrv::redirect(302, longloc));
  srv.script("/bighead", httpsrv::reply(200, "", "X-Pad: " + std::string(1 << 20, 'p') + "\r\n"));
  // Bare line feeds, a lower-case field name and several blanks before the value must all be
  // accepted.
  srv.script("/lower", "HTTP/1.0 302 X\nlocation:   " + b + "/ok\n\n");
  using rs = std::vector<httpsrv::response>;
  // The connection breaks before any byte, inside the header, and inside the first bytes of the
  // body. All three must give 11614, so a partial page is never taken for a whole one.
  srv.script("/rst0", rs{{"", false, true}});
  srv.script("/rsthead", rs{{"HTTP/1.0 200 OK\r\nContent-", false, true}});
  srv.script("/rstbody", rs{{"HTTP/1.0 200 OK\r\n\r\npart", false, true}});
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once. The blank line inside it must not be taken for the header's end.
  srv.script("/noise", httpsrv::reply(200, std::string("\0\xff\r\n\n\x80", 6)));
  // Locations relative to the URL asked.
  srv.script("/rel", httpsrv::redirect(302, "/ok"));
  srv.script("/dir/rel", httpsrv::redirect(301, "page.html"));
  srv.script("/dir/page.html", httpsrv::reply(200, "page"));
  // From /dir/sub/ the two dots lead to /dir/, so the request is /dir/page.html?x=1 while the
  // final URL also keeps #top.
  srv.script("/dir/sub/rel", httpsrv::redirect(302, "../page.html?x=1#top"));
  srv.script("/dir/page.html?x=1", httpsrv::reply(200, "query"));
  srv.script("/netrel", httpsrv::redirect(302, "//127.0.0.1:" + std::to_string(srv.port()) + "/ok"));
  struct {
    std::string url;
    int32_t status;
    std::string body;     // for 200
    std::string final;    // "" when not checked
    size_t requests;      // requests the server saw
  } cases[] = {
      {b + "/ok", 200, "hello", b + "/ok", 1},
      {b + "/big", 200, big, "", 1},
      {b + "/empty", 200, "", "", 1},
      {b + "/nf", 404, "", "", 1},
      {b + "/garbage", 11607, "", "", 1},
      {b + "/r1", 200, "hello", b + "/ok#x", 3},
      {b + "/loop", 11616, "", "", 3},
      {b + "/perm", 11616, "", "", 3},
      {b + "/noloc", 11616, "", b + "/noloc", 3},
      {b + "/tofile", 302, "", "file:///etc/passwd", 1},
      {b + "/longloc", 11617, "", b + "/longloc", 1},
      {b + "/bighead", 11614, "", "", 1},
      {b + "/lower", 200, "hello", b + "/ok", 2},
      {b + "/rst0", 11614, "", "", 1},
      {b + "/rsthead", 11614, "", "", 1},
      {b + "/rstbody", 11614, "", "", 1},
      {b + "/noise", 200, std::string("\0\xff\r\n\n\x80", 6), "", 1},
      {b + "/rel", 200, "hello", b + "/ok", 2},
      {b + "/dir/rel", 200, "page", b + "/dir/page.html", 2},
      {b + "/dir/sub/rel", 200, "query", b + "/dir/page.html?x=1#top", 2},
      {b + "/netrel", 200, "hello", b + "/ok", 2},
      {"", 11619, "", "", 0},
      {"ftp://x/", 11611, "", "", 0},
      {"http:///x", 11608, "", "", 0},
      {"http://nowhere.invalid/", 11612, "", "", 0},
      {"http://127.0.0.1:" + std::to_string(deadport()) + "/", 11621, "", "", 0},
  };
  drsufcfg cfg = makecfg();
  // Taken once the server is up and before the first fetch, so the server's own listening sockets
  // are in both counts and only a leaked connection makes a difference.
  int fds = openfds();
  for (auto &c : cases) {
    // The server's list of requests grows over the whole test, so each case is judged by the
    // difference.
    size_t before = srv.requests().size();
    fetch f(&cfg, c.url);
    // The fetch function returns its own argument. The engine hands that pointer to drsufwait,
    // which is how a reaper learns which slot has ended.
    EXPECT_EQ(drsufthread(f.s), f.s) << c.url;
    EXPECT_EQ(f.s->status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_LE(f.s->sock->count, DRSUF_FIRST) << c.url;
      EXPECT_EQ(f.body(), c.body) << c.url;
    } else {
      // This covers the unfollowed 302 as well as the message numbers: no status but 200 may leave
      // a socket behind.
      EXPECT_EQ(f.s->sock->fd, -1) << c.url;
    }
    if (!c.final.empty()) {
      EXPECT_STREQ(f.s->final, c.final.c_str()) << c.url;
    }
    EXPECT_EQ(srv.requests().size() - before, c.requests) << c.url;
  }
  // Every failure closed its socket; every success's was closed by its fetch.
  // The server closes its ends as it sees the client's close: once it has,
  // it holds none of its own here.
  ASSERT_TRUE(srv.settle());
  EXPECT_EQ(openfds(), fds);
}

TEST(FetchClient, SendsPlainRequestLines) {
  httpsrv::server srv;
  srv.script("/p", httpsrv::reply(200, "x"));
  srv.script("/", httpsrv::reply(200, "root"));
  drsufcfg cfg = makecfg();
  for (std::string u : {srv.base() + "/p#frag", srv.base()}) {
    fetch f(&cfg, u);
    drsufthread(f.s);
    EXPECT_EQ(f.s->status, 200) << u;
  }
  auto rq = srv.requests();
  ASSERT_EQ(rq.size(), 2u);
  // rfind with position 0 succeeds only when the request begins with this text. The port is part
  // of Host because it is not 80.
  EXPECT_EQ(rq[0].raw.rfind("GET /p HTTP/1.0\nHost: 127.0.0.1:" + std::to_string(srv.port()) + "\nFrom: ", 0), 0u)
      << rq[0].raw;
  EXPECT_EQ(rq[1].target, "/");
}

// A server that holds several sites answers by the Host a request names:
// each request names the host of its URL, through a proxy too, and a
// redirection's next request names the host it leads to.
TEST(FetchClient, NamesTheHostItAsks) {
  httpsrv::server srv;
  const std::string port = std::to_string(srv.port());
  srv.script("/site", httpsrv::reply(200, "x"));
  // Both names reach the same loopback server, so the Host field is what tells the two requests
  // apart.
  srv.script("/away", httpsrv::redirect(302, "http://localhost:" + port + "/site"));
  std::string proxy = "127.0.0.1:" + std::to_string(srv.proxyport());
  drsufcfg direct = makecfg(), viaproxy = makecfg(30, proxy.c_str());
  struct {
    const drsufcfg *cfg;
    std::string url;
    std::vector<std::string> hosts;  // of the requests the server saw
  } const cases[] = {
      {&direct, "http://127.0.0.1:" + port + "/site", {"127.0.0.1:" + port}},
      {&direct, "http://localhost:" + port + "/site", {"localhost:" + port}},
      {&viaproxy, "http://localhost:" + port + "/site", {"localhost:" + port}},
      {&direct, "http://127.0.0.1:" + port + "/away", {"127.0.0.1:" + port, "localhost:" + port}},
  };
  for (const auto &c : cases) {
    size_t before = srv.requests().size();
    fetch f(c.cfg, c.url);
    drsufthread(f.s);
    EXPECT_EQ(f.s->status, 200) << c.url;
    auto rq = srv.requests();
    ASSERT_EQ(rq.size() - before, c.hosts.size()) << c.url;
    for (size_t i = 0; i < c.hosts.size(); i++) {
      const std::string &raw = rq[before + i].raw;
      size_t at = raw.find("\nHost: ");
      ASSERT_NE(at, std::string::npos) << raw;
      // The prefix "\nHost: " is 7 characters long, so the value starts at at + 7. The search for
      // its end starts at at + 1 to pass over the line feed that opens the match. With at = 20 and
      // the next line feed at 41, the value has 41 - 20 - 7 = 14 characters.
      EXPECT_EQ(raw.substr(at + 7, raw.find('\n', at + 1) - at - 7), c.hosts[i]) << c.url;
      EXPECT_EQ(raw.find("Host:", at + 7), std::string::npos) << raw;  // once
    }
  }
}

TEST(FetchClient, ResolvesLocationsAgainstTheUrlAsked) {
  const char *base = "http://h:8080/a/b/c.html?q=1#f";
  // A relative path replaces what follows the last slash of the base, so d.html lands in /a/b/.
  // Extra steps upward stop at the root. A lone query keeps the path, a lone fragment keeps path
  // and query, and an empty reference drops only the base's fragment.
  struct {
    const char *ref, *url;
  } const cases[] = {
      {"http://o.org/x", "http://o.org/x"},
      {"HTTPS://o.org/", "HTTPS://o.org/"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"//o.org/x", "http://o.org/x"},
      {"/x/y", "http://h:8080/x/y"},
      {"d.html", "http://h:8080/a/b/d.html"},
      {"./d.html", "http://h:8080/a/b/d.html"},
      {"../d.html", "http://h:8080/a/d.html"},
      {"../../../../d.html", "http://h:8080/d.html"},
      {"e/../d.html?x#y", "http://h:8080/a/b/d.html?x#y"},
      {"..", "http://h:8080/a/"},
      {"?z=2", "http://h:8080/a/b/c.html?z=2"},
      {"#g", "http://h:8080/a/b/c.html?q=1#g"},
      {"", "http://h:8080/a/b/c.html?q=1"},
  };
  for (const auto &c : cases) {
    // Old text in the output shows that the result replaces it and is not appended.
    std::string out = "stale";
    EXPECT_EQ(drsufresolve(base, c.ref, &out), DRSUF_OK) << c.ref;
    EXPECT_EQ(out, c.url) << c.ref;
  }
  std::string out;
  EXPECT_EQ(drsufresolve("http://h", "x", &out), DRSUF_OK);
  EXPECT_EQ(out, "http://h/x");
  EXPECT_EQ(drsufresolve("no scheme", "x", &out), DRSUF_MSG_SCHEME);
}

TEST(FetchClient, BuildsRequestsFromCheckedPartsOnly) {
  // The parts are host, port, path and whether the request goes to a proxy, which needs the
  // absolute URL on its first line. Port 80 is left out of both that URL and Host, while 8080
  // appears in both.
  struct {
    drsufreq rq;
    int32_t rc;
    std::string text;
  } const cases[] = {
      {{"h", 80, "/a?b=1", false}, DRSUF_OK, "GET /a?b=1 HTTP/1.0\nHost: h\nFrom: kestrin-fetch@localhost\n\n"},
      {{"h", 8080, "/a", false}, DRSUF_OK, "GET /a HTTP/1.0\nHost: h:8080\nFrom: kestrin-fetch@localhost\n\n"},
      {{"h", 80, "/a", true}, DRSUF_OK, "GET http://h/a HTTP/1.0\nHost: h\nFrom: kestrin-fetch@localhost\n\n"},
      {{"h", 8080, "/", true}, DRSUF_OK,
       "GET http://h:8080/ HTTP/1.0\nHost: h:8080\nFrom: kestrin-fetch@localhost\n\n"},
      {{"h", 80, "/a\r\nX-Added: 1", false}, DRSUF_MSG_BADURL, ""},
      {{"h", 80, "/a b", false}, DRSUF_MSG_BADURL, ""},
      {{"h\r\nX: 1", 80, "/", true}, DRSUF_MSG_BADURL, ""},
      {{"h x", 80, "/", true}, DRSUF_MSG_BADURL, ""},
      {{"", 80, "/", false}, DRSUF_MSG_BADURL, ""},
      {{"h", 80, "a", false}, DRSUF_MSG_BADURL, ""},
      {{"h", 0, "/", false}, DRSUF_MSG_BADURL, ""},
  };
  for (const auto &c : cases) {
    // A refused request must also clear this text, so that no earlier request is left in it to be
    // sent.
    std::string out = "stale";
    EXPECT_EQ(drsufreqtext(&c.rq, &out), c.rc) << c.rq.host << c.rq.path;
    EXPECT_EQ(out, c.text) << c.rq.host << c.rq.path;
  }
}

TEST(FetchClient, SendsNothingForAUrlThatWouldSplitTheRequest) {
  // Rows and a redirection that would add a header or a second request if
  // their bytes were sent as they stand: none of them reaches the server
  // beyond the one request that answered with the redirection.
  httpsrv::server srv;
  const std::string b = srv.base();
  srv.script("/p", httpsrv::reply(200, "x"));
  srv.script("/second", httpsrv::reply(200, "y"));
  // The carriage return inside the Location value is not followed by a line feed. The target is
  // therefore not followed, and the fetch ends with status 302 after its one request.
  srv.script("/crloc", "HTTP/1.0 302 Found\r\nLocation: " + b + "/p\rX-Added: 1\r\n\r\n");
  std::string proxy = "127.0.0.1:" + std::to_string(srv.proxyport());
  drsufcfg direct = makecfg(), viaproxy = makecfg(30, proxy.c_str());
  struct {
    const drsufcfg *cfg;
    std::string url;
    int32_t status;
    size_t requests;
  } const cases[] = {
      {&direct, b + "/p\r\nX-Added: 1", 11625, 0},
      {&direct, b + "/p HTTP/1.0\r\n\r\nGET /second", 11625, 0},
      {&direct, b + "/p\nX-Added: 1", 11625, 0},
      {&direct, b + "/p\r", 11625, 0},
      {&direct, b + "/a b", 11625, 0},
      {&viaproxy, b + "/p\r\nX-Added: 1", 11625, 0},
      {&direct, b + "/crloc", 302, 1},
  };
  for (const auto &c : cases) {
    size_t before = srv.requests().size();
    fetch f(c.cfg, c.url);
    drsufthread(f.s);
    EXPECT_EQ(f.s->status, c.status) << c.url;
    EXPECT_EQ(f.s->sock->fd, -1) << c.url;
    EXPECT_EQ(srv.requests().size() - before, c.requests) << c.url;
  }
  for (const auto &r : srv.requests()) {
    EXPECT_EQ(r.raw.find("X-Added"), std::string::npos) << r.raw;
    EXPECT_NE(r.target, "/second");
  }
}

TEST(FetchClient, RoutesThroughTheProxyUnlessExempt) {
  httpsrv::server srv;
  srv.script("/d", httpsrv::reply(200, "page"));
  std::string proxy = "127.0.0.1:" + std::to_string(srv.proxyport());
  // Only localhost is exempt. Both URLs lead to the same server, so the request's form shows the
  // route: the path alone when direct, the whole URL through the proxy.
  drsufcfg cfg = makecfg(30, proxy.c_str(), "localhost");
  std::string port = std::to_string(srv.port());
  for (std::string u : {"http://localhost:" + port + "/d", "http://127.0.0.1:" + port + "/d"}) {
    fetch f(&cfg, u);
    drsufthread(f.s);
    EXPECT_EQ(f.s->status, 200) << u;
    EXPECT_EQ(f.body(), "page") << u;
  }
  auto rq = srv.requests();
  ASSERT_EQ(rq.size(), 2u);
  EXPECT_FALSE(rq[0].proxy);
  EXPECT_EQ(rq[0].target, "/d");
  EXPECT_TRUE(rq[1].proxy);
  EXPECT_EQ(rq[1].target, "http://127.0.0.1:" + port + "/d");
}

TEST(FetchClient, GivesUpOnASilentServer) {
  httpsrv::server srv;
  srv.script("/silent", std::vector<httpsrv::response>{{"", true}});
  drsufcfg cfg = makecfg(1);
  fetch f(&cfg, srv.base() + "/silent");
  drsufthread(f.s);
  EXPECT_EQ(f.s->status, 11614);
  // A server that trickles its header or its first bytes, each byte well
  // within the timeout, is given up at the same time.
  httpsrv::response head{httpsrv::reply(200, "x", "X-Pad: " + std::string(2000, 'p') + "\r\n")};
  // At 50 ms a byte, 2000 bytes take 100 seconds. A timeout that started afresh with each byte
  // would not expire, so the limit has to cover the header and first bytes as a whole.
  head.pace_ms = 50;
  httpsrv::response body{httpsrv::reply(200, std::string(2000, 'b'))};
  body.pace_ms = 50;
  srv.script("/head", std::vector<httpsrv::response>{head});
  srv.script("/body", std::vector<httpsrv::response>{body});
  for (const char *p : {"/head", "/body"}) {
    fetch t(&cfg, srv.base() + p);
    drsufthread(t.s);
    EXPECT_EQ(t.s->status, 11614) << p;
    EXPECT_EQ(t.s->sock->fd, -1) << p;
  }
}

// Threads held at a gate until the test opens it.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Static, so that it has the plain function type drsufstart takes. It returns its argument so
  // the reaper can check which pointer came back.
  static void *hold(void *arg) {
    gate *g = static_cast<gate *>(arg);
    std::unique_lock<std::mutex> l(g->mu);
    // The condition is tested under the lock before sleeping, so a thread that arrives after the
    // release passes straight through, and a spurious wakeup goes back to waiting.
    g->cv.wait(l, [g] { return g->open; });
    return arg;
  }
  void release() {
    // Setting the flag under the lock keeps it from changing between a thread's test and its
    // sleep, where the notification would be lost.
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(FetchEngine, RegistersAtMost256AndReapsOneAtATime) {
  ASSERT_EQ(drsufinit(), DRSUF_OK);
  EXPECT_EQ(drsufinit(), DRSUF_FAIL);
  void *code = nullptr;
  // With no thread registered the wait fails at once; blocking here would never end.
  EXPECT_EQ(drsufwait(&code), DRSUF_FAIL);
  gate g;
  // None of these threads can finish while the gate is shut, so the table really fills and the
  // next start must be refused without changing the count.
  for (int i = 0; i < DRSUF_THREADS; i++) ASSERT_EQ(drsufstart(gate::hold, &g), DRSUF_OK) << i;
  EXPECT_EQ(drsufstart(gate::hold, &g), DRSUF_FAIL);
  EXPECT_EQ(drsufcount(), DRSUF_THREADS);
  // Must come before the first wait, as no thread can end until then.
  g.release();
  for (int i = DRSUF_THREADS; i > 0; i--) {
    // Cleared on each round, so the check below shows that this wait stored the pointer and not an
    // earlier one.
    code = nullptr;
    ASSERT_EQ(drsufwait(&code), DRSUF_OK);
    EXPECT_EQ(code, &g);
    EXPECT_EQ(drsufcount(), i - 1);
  }
  EXPECT_EQ(drsufwait(&code), DRSUF_FAIL);
  EXPECT_EQ(drsuflock(1), DRSUF_OK);
  EXPECT_EQ(drsufunlock(1), DRSUF_OK);
  EXPECT_EQ(drsuflock(3), DRSUF_FAIL);
  EXPECT_EQ(drsufterm(), DRSUF_OK);
  EXPECT_EQ(drsufterm(), DRSUF_FAIL);
}

TEST(FetchEngine, RunsFetchesSideBySide) {
  httpsrv::server srv;
  drsufcfg cfg = makecfg();
  // The list grows while slots already exist. Holding each fetch by pointer keeps its slot at a
  // fixed address for the thread that will work on it.
  std::vector<std::unique_ptr<fetch>> fs;
  for (int i = 0; i < 20; i++) {
    std::string p = "/doc" + std::to_string(i);
    srv.script(p, httpsrv::reply(200, "body " + std::to_string(i)));
    fs.push_back(std::make_unique<fetch>(&cfg, srv.base() + p));
    // Threads end in any order; this number leads from a reaped slot back to its fetch and
    // expected body.
    fs.back()->s->index = i;
  }
  ASSERT_EQ(drsufinit(), DRSUF_OK);
  for (auto &f : fs) ASSERT_EQ(drsufstart(drsufthread, f->s), DRSUF_OK);
  std::vector<bool> seen(fs.size());
  for (size_t i = 0; i < fs.size(); i++) {
    void *code = nullptr;
    ASSERT_EQ(drsufwait(&code), DRSUF_OK);
    drsufslot *s = static_cast<drsufslot *>(code);
    // A slot reaped twice fails here. With as many waits as fetches, that also means each one was
    // reaped.
    ASSERT_FALSE(seen[static_cast<size_t>(s->index)]);
    seen[static_cast<size_t>(s->index)] = true;
    EXPECT_EQ(s->status, 200);
    EXPECT_EQ(fs[static_cast<size_t>(s->index)]->body(), "body " + std::to_string(s->index));
  }
  EXPECT_EQ(drsufcount(), 0);
  EXPECT_EQ(drsufterm(), DRSUF_OK);
}

// A stop ends every wait of the fetch threads at once, here their wait for
// a server that never answers. Until then a wait for their end gives up
// after its time with none reaped; after it each thread ends, failed, with
// its socket closed, and the next group fetches as before.
TEST(FetchEngine, AStopEndsEveryFetchAtOnce) {
  httpsrv::server srv;
  srv.script("/silent", std::vector<httpsrv::response>{{"", true}});
  srv.script("/ok", httpsrv::reply(200, "fine"));
  // Far longer than the test runs, so the stop and not a timeout must be what ends the fetches.
  drsufcfg cfg = makecfg(3600);
  std::vector<std::unique_ptr<fetch>> fs;
  for (int i = 0; i < 8; i++) fs.push_back(std::make_unique<fetch>(&cfg, srv.base() + "/silent"));
  ASSERT_EQ(drsufinit(), DRSUF_OK);
  for (auto &f : fs) ASSERT_EQ(drsufstart(drsufthread, f->s), DRSUF_OK);
  // Every one of them waits on the server.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Once the server has seen a request, its fetch is past connecting and sending and has only the
  // answer to wait for. The deadline keeps a fetch that never gets there from hanging the test.
  while (srv.requests().size() < fs.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(srv.requests().size(), fs.size());
  void *code = nullptr;
  // Running threads give DRSUF_BUSY, unlike the DRSUF_FAIL of an engine with none, and all eight
  // stay registered.
  EXPECT_EQ(drsufwaitfor(&code, 50), DRSUF_BUSY);
  EXPECT_EQ(drsufcount(), 8);
  drsufstop();
  for (size_t i = 0; i < fs.size(); i++) {
    ASSERT_EQ(drsufwait(&code), DRSUF_OK);
    drsufslot *s = static_cast<drsufslot *>(code);
    // A stopped fetch reports the same message as one that timed out.
    EXPECT_EQ(s->status, 11614);
    EXPECT_EQ(s->sock->fd, -1);
  }
  EXPECT_EQ(drsufterm(), DRSUF_OK);
  fetch f(&cfg, srv.base() + "/ok");
  // The stop must not outlast the engine it was given to: after drsufterm and a new drsufinit, a
  // fetch runs to its end again.
  ASSERT_EQ(drsufinit(), DRSUF_OK);
  ASSERT_EQ(drsufstart(drsufthread, f.s), DRSUF_OK);
  ASSERT_EQ(drsufwait(&code), DRSUF_OK);
  EXPECT_EQ(f.s->status, 200);
  EXPECT_EQ(f.body(), "fine");
  EXPECT_EQ(drsufterm(), DRSUF_OK);
}

}  // namespace
