// Processor time of what serves a benchmark's statements: a veksrv process
// and every process of the database cluster (backends and helpers), read
// from /proc in nanoseconds. Wall time moves with the machine's load; the
// work a statement costs does not, so this is the figure to compare old and
// new builds by on a shared machine.
#ifndef KES_BENCH_PROCCPU_H
#define KES_BENCH_PROCCPU_H

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace proccpu {

// Nanoseconds a process's threads have run, or 0 when it is gone.
inline uint64_t runns(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  uint64_t sum = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE *f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (!f) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) sum += ns;
    std::fclose(f);
  }
  closedir(d);
  return sum;
}

// The parent of a process, or 0.
inline pid_t parent(pid_t pid) {
  FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The name in parentheses may hold anything; the state and parent follow
  // its last closing parenthesis.
  const char *p = std::strrchr(buf, ')');
  int ppid = 0;
  char state = 0;
  if (!p || std::sscanf(p + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

// Nanoseconds the cluster whose postmaster is pm has run: pm and every
// process it started that still runs.
inline uint64_t clusterns(pid_t pm) {
  uint64_t sum = runns(pm);
  DIR *d = opendir("/proc");
  if (!d) return sum;
  while (dirent *e = readdir(d)) {
    char *end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    if (parent(static_cast<pid_t>(pid)) == pm) sum += runns(static_cast<pid_t>(pid));
  }
  closedir(d);
  return sum;
}

// A reading of the server's and the cluster's processor time.
struct Clock {
  pid_t srv = 0, pm = 0;
  struct Mark {
    uint64_t srv = 0, db = 0;
  };
  Mark now() const { return {srv ? runns(srv) : 0, pm ? clusterns(pm) : 0}; }
  // Milliseconds since a mark: the server's and the database's.
  static double ms(uint64_t a, uint64_t b) { return b > a ? (b - a) / 1e6 : 0; }
};

}  // namespace proccpu

#endif
