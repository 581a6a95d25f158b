// Stream sockets and threads over POSIX. Waits are made with poll on the
// socket and the stop sign together, so that a wait of any thread ends as
// soon as the sign goes up; a name is resolved in the background, looked
// at a few times a second for the same reason.
#include "platform/os/osnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

// A limit of ms milliseconds from now; none for 0 or less.
struct limit {
  bool none;
  clk::time_point at;
  explicit limit(long ms) : none(ms <= 0), at(clk::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left, rounded up, as poll takes them: -1 without a limit,
  // 0 once it has passed.
  int left() const {
    if (none) return -1;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - clk::now()).count();
    if (us <= 0) return 0;
    return static_cast<int>(std::min<int64_t>((us + 999) / 1000, INT32_MAX));
  }
};

// Waits for events on fd or for the stop sign: 1 ready, 0 when the time
// passed or a signal came, -2 when the sign is up, -1 on a failure.
int waitfor(int fd, short events, int ms, int stop) {
  pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
  int n = poll(p, stop >= 0 ? 2 : 1, ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (stop >= 0 && (p[1].revents & POLLIN)) return -2;
  return n > 0 ? 1 : 0;
}

bool raised(int stop) {
  if (stop < 0) return false;
  pollfd p = {stop, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// One resolution in the background, with its name and service: the
// resolver reads them while it works.
struct gaireq {
  gaicb cb;
  addrinfo hints;
  char serv[16];
  char host[1];  // as long as the name
};

// Requests given up while the resolver still works on them: freed once it
// is done with them.
std::mutex gonemu;
std::vector<gaireq *> gone;

void dropreq(gaireq *q) {
  if (q->cb.ar_result) freeaddrinfo(q->cb.ar_result);
  std::free(q);
}

void sweep() {
  std::lock_guard<std::mutex> l(gonemu);
  auto keep = std::remove_if(gone.begin(), gone.end(), [](gaireq *q) {
    if (gai_error(&q->cb) == EAI_INPROGRESS) return false;
    dropreq(q);
    return true;
  });
  gone.erase(keep, gone.end());
}

// Milliseconds between looks at a resolution in the background.
constexpr int kLookMs = 100;

int resolve(const char *host, int port, addrinfo **res, const limit &t, int stop) {
  *res = nullptr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  char serv[16];
  std::snprintf(serv, sizeof serv, "%d", port);
  // An address needs no resolver.
  in_addr addr;
  if (inet_pton(AF_INET, host, &addr) == 1) {
    hints.ai_flags = AI_NUMERICHOST;
    return getaddrinfo(host, serv, &hints, res) == 0 && *res ? OSNET_OK : OSNET_NOHOST;
  }
  sweep();
  size_t hl = std::strlen(host);
  auto *q = static_cast<gaireq *>(std::calloc(1, sizeof(gaireq) + hl));
  if (!q) return OSNET_NOHOST;
  std::memcpy(q->host, host, hl + 1);
  std::memcpy(q->serv, serv, sizeof serv);
  q->hints = hints;
  q->cb.ar_name = q->host;
  q->cb.ar_service = q->serv;
  q->cb.ar_request = &q->hints;
  gaicb *list[1] = {&q->cb};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    std::free(q);
    return OSNET_NOHOST;
  }
  for (;;) {
    int e = gai_error(&q->cb);
    if (e != EAI_INPROGRESS) {
      int rc = e == 0 && q->cb.ar_result ? OSNET_OK : OSNET_NOHOST;
      if (rc == OSNET_OK) {
        *res = q->cb.ar_result;
        q->cb.ar_result = nullptr;
      }
      dropreq(q);
      return rc;
    }
    bool stopped = raised(stop);
    int ms = t.left();
    if (stopped || ms == 0) {
      if (gai_cancel(&q->cb) == EAI_CANCELED) {
        dropreq(q);
      } else {
        std::lock_guard<std::mutex> l(gonemu);
        gone.push_back(q);
      }
      return stopped ? OSNET_STOPPED : OSNET_NOHOST;
    }
    int slice = ms < 0 ? kLookMs : std::min(ms, kLookMs);
    timespec ts = {0, slice * 1000000L};
    const gaicb *wait[1] = {&q->cb};
    gai_suspend(wait, 1, &ts);
  }
}

}  // namespace

int osnetstopnew(void) { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void osnetstopset(int stop) {
  if (stop < 0) return;
  uint64_t one = 1;
  ssize_t w = write(stop, &one, sizeof one);
  (void)w;
}

void osnetstopclr(int stop) {
  if (stop < 0) return;
  uint64_t v;
  ssize_t r = read(stop, &v, sizeof v);
  (void)r;
}

int osnetconnect(const char *host, int port, int *fd, long ms, int stop) {
  *fd = -1;
  if (port <= 0 || port > 65535) return OSNET_NOCONN;
  limit t(ms);
  addrinfo *res = nullptr;
  int rc = resolve(host, port, &res, t, stop);
  if (rc != OSNET_OK) return rc;
  int s = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol);
  if (s < 0) {
    freeaddrinfo(res);
    return OSNET_NOCONN;
  }
  int c = connect(s, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (c != 0 && errno != EINPROGRESS && errno != EINTR) rc = OSNET_NOCONN;
  while (c != 0 && rc == OSNET_OK) {
    int w = waitfor(s, POLLOUT, t.left(), stop);
    if (w == -2) {
      rc = OSNET_STOPPED;
    } else if (w < 0 || (w == 0 && t.left() == 0)) {
      rc = OSNET_NOCONN;
    } else if (w == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) rc = OSNET_NOCONN;
      break;
    }
  }
  if (rc != OSNET_OK) {
    close(s);
    return rc;
  }
  // Connected, the socket blocks again: a send is one small request, and
  // a receive waits through poll first.
  int fl = fcntl(s, F_GETFL);
  if (fl < 0 || fcntl(s, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(s);
    return OSNET_NOCONN;
  }
  *fd = s;
  return OSNET_OK;
}

int osnetwait(int fd, long ms, int stop) {
  int w = waitfor(fd, POLLIN, ms > 0 ? static_cast<int>(std::min<long>(ms, INT32_MAX)) : -1, stop);
  return w < 0 && w != -2 ? 1 : w;  // a failure is for the receive to tell
}

long osnetrecv(int fd, void *buf, size_t n, long ms, int stop) {
  limit t(ms);
  for (;;) {
    int w = waitfor(fd, POLLIN, t.left(), stop);
    if (w == -2) return -2;
    if (w < 0) return -1;
    if (w == 0) {
      if (t.left() == 0) return -1;
      continue;  // a signal: the time is not up
    }
    ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return errno == ESHUTDOWN ? 0 : -1;
    return static_cast<long>(got);
  }
}

int osnetsend(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

void osnetclose(int fd) {
  if (fd >= 0) close(fd);
}

int osthrstart(osthrfn fn, void *arg, unsigned long *id) {
  // The thread starts with every signal blocked (it inherits the mask), so
  // that a signal to the process reaches a thread that acts on it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t t;
  int rc = pthread_create(&t, nullptr, fn, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) return -1;
  *id = static_cast<unsigned long>(t);
  return 0;
}

int osthrjoin(unsigned long id, void **result) {
  return pthread_join(static_cast<pthread_t>(id), result) == 0 ? 0 : -1;
}
