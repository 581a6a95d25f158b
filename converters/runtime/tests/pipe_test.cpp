// The pipe file client against a fake peer on a pipe pair: request layout,
// replies in pieces, the end-of-file reply, bad signatures, and the
// capacity a write needs.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "converters/runtime/tests/cxtest.h"

namespace {

// Numbers travel with the highest byte first. The string grows when needed, and new bytes are
// zero.
void put32(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4);
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Without the unsigned cast a byte from 0x80 on could be sign-extended and overwrite the higher
  // bytes already read.
  for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string reply(int cmd, int value, const std::string& data = "", uint32_t sig = 0x18436572,
                  bool ok = true) {
  // The record holds its length at 0, signature at 4, serial word at 8, command at 12 and value at
  // 16. From 20 on, commands 3 and 11 carry raw bytes, while other commands carry a number, given
  // here as decimal text.
  std::string r(256, '\0');
  put32(r, 4, sig);
  put32(r, 8, ok ? 0x80000000u : 0);
  put32(r, 12, static_cast<uint32_t>(cmd));
  put32(r, 16, static_cast<uint32_t>(value));
  if (cmd == 3 || cmd == 11) {
    r.replace(20, data.size(), data);
  } else if (!data.empty()) {
    put32(r, 20, static_cast<uint32_t>(std::stoi(data)));
  }
  put32(r, 0, static_cast<uint32_t>(r.size()));
  return r;
}

// A peer that answers each request with the replies its handler gives.
struct Peer {
  // In each pair index 0 is the reading end and 1 the writing end. The client writes to req[1] and
  // reads from rep[0]; the thread uses the other two.
  int req[2], rep[2];
  std::vector<std::string> seen;
  std::thread th;
  Peer(int nrequests, std::function<std::vector<std::string>(const std::string&)> handler) {
    EXPECT_EQ(::pipe(req), 0);
    EXPECT_EQ(::pipe(rep), 0);
    // The handler and the request count are copied, since the constructor's parameters are gone
    // while the thread still runs.
    th = std::thread([=, this] {
      for (int i = 0; i < nrequests; i++) {
        std::string r(256, '\0');
        if (!readall(req[0], r.data(), 256)) return;
        // The first 256 bytes tell the full length. A write request of 4114 bytes leaves 3858 to
        // read; leaving them in the pipe would make the next request start in the middle of this
        // one.
        uint32_t len = get32(r, 0);
        if (len > 256) {
          r.resize(len);
          if (!readall(req[0], r.data() + 256, len - 256)) return;
        }
        // The request is stored before its replies go out, so a test that has its answer can look
        // at it.
        seen.push_back(r);
        for (const std::string& out : handler(r))
          if (::write(rep[1], out.data(), out.size()) < 0) return;
      }
    });
  }
  // A pipe may hand over fewer bytes than asked, so reading goes on until n are there. End of file
  // or an error gives false.
  static bool readall(int fd, char* p, size_t n) {
    while (n) {
      ssize_t k = ::read(fd, p, n);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  // The request pipe's writing end is closed before the join: a thread still waiting for a request
  // then reads end of file and stops. Joining first could wait forever.
  ~Peer() {
    ::close(req[1]);
    th.join();
    ::close(req[0]);
    ::close(rep[0]);
    ::close(rep[1]);
  }
};

struct Pipe : ::testing::Test {
  cxstate* st = cxteststate();
  // Call this before any file call. The capacity, both descriptors and flag 0x400 are in place
  // before cxregsinit runs.
  void attach(Peer& p, int cap) {
    st->fb->pipecap = cap;
    st->fb->pipereq = p.req[1];
    st->fb->pipereply = p.rep[0];
    st->ob->optflags |= 0x400;
    ASSERT_EQ(cxregsinit(st), 0);
  }
  void TearDown() override { cxfreest(st); }
};

TEST_F(Pipe, WriteOfTenBytes) {
  Peer peer(1, [](const std::string&) { return std::vector<std::string>{reply(4, 10)}; });
  attach(peer, 8192);
  EXPECT_EQ(cxwrite(st, 7, "0123456789", 10), 10);
  ASSERT_EQ(peer.seen.size(), 1u);
  const std::string& r = peer.seen[0];
  // The length is 4114 although only 10 bytes are written. Handle and byte count stand at 16 and
  // 20, the data at 24.
  EXPECT_EQ(get32(r, 0), 4114u);
  EXPECT_EQ(get32(r, 4), 0x18436572u);
  EXPECT_EQ(get32(r, 8), 0u);  // the first serial
  EXPECT_EQ(get32(r, 12), 4u);
  EXPECT_EQ(get32(r, 16), 7u);
  EXPECT_EQ(get32(r, 20), 10u);
  EXPECT_EQ(r.substr(24, 10), "0123456789");
  EXPECT_EQ(st->cm->pipeserial, 1);
}

TEST_F(Pipe, WriteNeedsCapacity) {
  Peer peer(0, [](const std::string&) { return std::vector<std::string>{}; });
  attach(peer, 0);
  // With capacity 0 the write fails by itself; the peer serves no request and would not answer.
  EXPECT_EQ(cxwrite(st, 7, "x", 1), -1);
}

TEST_F(Pipe, ReadsInPiecesAndAtTheEnd) {
  int call = 0;
  Peer peer(2, [&](const std::string&) {
    // One request may get several replies: 60 and 40 bytes fill the 100 asked for. Command 11 ends
    // a read early, so the second call returns 30.
    if (call++ == 0) return std::vector<std::string>{reply(3, 60, std::string(60, 'a')),
                                                     reply(3, 40, std::string(40, 'b'))};
    return std::vector<std::string>{reply(11, 30, std::string(30, 'c'))};
  });
  attach(peer, 8192);
  char buf[100];
  EXPECT_EQ(cxread(st, 5, buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_EQ(get32(peer.seen[0], 20), 100u);
  EXPECT_EQ(cxread(st, 5, buf, 100), 30);
}

TEST_F(Pipe, ReplyLargerThanAskedNeverOverflows) {
  Peer peer(1, [](const std::string&) {
    return std::vector<std::string>{reply(11, 200, std::string(200, 'z'))};
  });
  attach(peer, 8192);
  char buf[16];
  // The peer sends 200 bytes for a request of 10; the client keeps to the number asked for, as buf
  // holds just 16.
  EXPECT_EQ(cxread(st, 5, buf, 10), 10);
}

TEST_F(Pipe, OpenSizeExistAndBadSignature) {
  Peer peer(4, [](const std::string& r) {
    switch (get32(r, 12)) {
      case 2: return std::vector<std::string>{reply(2, 42)};
      case 7: return std::vector<std::string>{reply(7, 0, "1234")};
      case 10: return std::vector<std::string>{reply(10, 0)};
      default: return std::vector<std::string>{reply(6, 0, "", 0x12345678)};
    }
  });
  attach(peer, 8192);
  EXPECT_EQ(cxopen(st, "some/file", 3, 1), 42);
  EXPECT_EQ(std::string(peer.seen[0].data() + 16), "some/file");
  // The numbers follow the path and its terminator without padding: "some/file" takes 10 bytes
  // from offset 16, so they stand at 26 and 30.
  EXPECT_EQ(get32(peer.seen[0], 16 + 10), 3u);
  EXPECT_EQ(get32(peer.seen[0], 16 + 14), 1u);
  EXPECT_EQ(cxfsize2(st, "f"), 1234);
  EXPECT_EQ(pioexist(st, "f"), 0);
  EXPECT_EQ(piofclose(st, 42), -1);  // wrong signature
}

// The trace names a record's command from the table, or by number when the
// peer sent one the table lacks.
TEST_F(Pipe, TraceNamesTheCommand) {
  struct {
    int cmd;
    const char* shown;
  } cases[] = {{7, "GET_FILE_SIZE"}, {12, "END_OF_FILE"}, {13, "13"}, {-1, "-1"}};
  for (const auto& c : cases) {
    // The serial shown is 0x80000000 because reply puts that value at offset 8 unless told
    // otherwise.
    std::string r = reply(c.cmd, 0);
    ::testing::internal::CaptureStdout();
    piotrace(st, reinterpret_cast<const unsigned char*>(r.data()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string("Client Record:\ncommand:    ") + c.shown +
                  "\nsignature:  18436572\nserial #:   0x80000000\n");
  }
}

}  // namespace
