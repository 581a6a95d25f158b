// The server registry calls. Each runs once on a cursor of its own on the
// transport connection, so other sessions see the registration at once.
#include "dr/dras/drasrv.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dr/dru/dru.h"

namespace {

// Opens and parses a registry call on the transport connection; a failure
// here is fatal for the server.
int drasrvopn(drsrvstate *s, druocur *c, const char *sql) {
  return druoprp(s, c, DRUO_TRANSPORT, sql, &druorepf) == 0 ? 0 : 1;
}

// Binds one value of a registry call, reported as a bind of the call.
int drasrvbnd(drsrvstate *s, druocur *c, const char *name, void *buf, int32_t size, int type,
              int16_t *ind = nullptr) {
  return druobnd(s, c, name, buf, size, type, ind, nullptr, &druorepf);
}

// Executes the bound call unless a bind failed (rc) and closes it; 0 / 1.
int drasrvend(drsrvstate *s, druocur *c, int rc) {
  if (rc == 0) rc = druoexe(s, c, &druorepf);
  druocls(c);
  if (rc != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

}  // namespace

int drasmadd(drsrvstate *s) {
  druocur c{};
  if (drasrvopn(s, &c, "CALL draserm.add(:person_mask, :name, :addr, :audsid)") != 0) return 1;
  // Name and address go in as null whatever the state held, and come back
  // filled by the call.
  int16_t nameind = -1;
  int16_t addrind = -1;
  s->srvname[0] = '\0';
  s->mbox[0] = '\0';
  int rc = drasrvbnd(s, &c, ":person_mask", s->pmask, 31, DRUO_STRING);
  if (rc == 0) rc = drasrvbnd(s, &c, ":name", s->srvname, sizeof s->srvname, DRUO_STRING, &nameind);
  if (rc == 0) rc = drasrvbnd(s, &c, ":addr", s->mbox, sizeof s->mbox, DRUO_STRING, &addrind);
  if (rc == 0) rc = drasrvbnd(s, &c, ":audsid", &s->audsid, sizeof s->audsid, DRUO_INTEGER);
  rc = drasrvend(s, &c, rc);
  if (nameind == -1) s->srvname[0] = '\0';
  if (addrind == -1) s->mbox[0] = '\0';
  return rc;
}

int drasmlog(drsrvstate *s) {
  if (!s->logpath) return 0;
  druocur c{};
  if (drasrvopn(s, &c, "CALL draserm.set_log(:name, :log_path)") != 0) return 1;
  std::string path = s->logpath;
  int rc = drasrvbnd(s, &c, ":name", s->srvname, sizeof s->srvname, DRUO_STRING);
  if (rc == 0)
    rc = drasrvbnd(s, &c, ":log_path", path.data(), static_cast<int32_t>(path.size() + 1), DRUO_STRING);
  return drasrvend(s, &c, rc);
}

namespace {

// Calls each with the name of every file in the folder (a folder of
// revocation lists): the library reads whichever it needs.
void eachin(const std::string &dir, void (*each)(const char *path, void *ctx), void *ctx) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    each((dir + "/" + e->d_name).c_str(), ctx);
  }
  closedir(d);
}

// Calls each with the name of every file that an entry of the service file
// names for the library to read (its password file, SSL key, certificates
// and revocation lists), in every entry: which one a connection takes is
// the environment's to say, and any of them holds what only the servers
// should read.
void servicefiles(const std::string &file, void (*each)(const char *path, void *ctx), void *ctx) {
  static const char *const kKeys[] = {"passfile", "sslkey", "sslcert", "sslrootcert", "sslcrl"};
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto trim = [](std::string s) {
      size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    line = trim(line);
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (value.empty()) continue;
    if (key == "sslcrldir") eachin(value, each, ctx);
    for (const char *k : kKeys)
      if (key == k) each(value.c_str(), ctx);
  }
}

}  // namespace

void drasmpqf(void (*each)(const char *path, void *ctx), void *ctx) {
  struct Want {
    const char *var;
    const char *home;  // beside the home folder, when the variable is unset
  };
  static const Want kWant[] = {
      {"PGPASSFILE", ".pgpass"},
      {"PGSERVICEFILE", ".pg_service.conf"},
      {"PGSSLKEY", ".postgresql/postgresql.key"},
      {"PGSSLCERT", ".postgresql/postgresql.crt"},
      {"PGSSLROOTCERT", ".postgresql/root.crt"},
      {"PGSSLCRL", ".postgresql/root.crl"},
  };
  std::string homes[2];
  if (const char *h = std::getenv("HOME")) homes[0] = h;
  struct passwd pw, *got = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &got) == 0 && got && got->pw_dir)
    homes[1] = got->pw_dir;
  std::vector<std::string> services;
  for (const Want &w : kWant) {
    bool service = std::strcmp(w.var, "PGSERVICEFILE") == 0;
    const char *v = std::getenv(w.var);
    if (v && *v) {
      each(v, ctx);
      if (service) services.push_back(v);
      continue;
    }
    for (const std::string &h : homes) {
      if (h.empty()) continue;
      std::string path = h + "/" + w.home;
      each(path.c_str(), ctx);
      if (service) services.push_back(path);
    }
  }
  if (const char *crls = std::getenv("PGSSLCRLDIR"); crls && *crls) eachin(crls, each, ctx);
  // The system-wide service file, in the folder the variable names or else
  // where the library was built to look.
  const char *sys = std::getenv("PGSYSCONFDIR");
  if (!sys || !*sys) sys = KES_PG_SYSCONFDIR;
  if (*sys) {
    std::string path = std::string(sys) + "/pg_service.conf";
    each(path.c_str(), ctx);
    services.push_back(path);
  }
  // And what the service files name for it to read.
  for (const std::string &s : services) servicefiles(s, each, ctx);
}

int drasmfil(drsrvstate *s) {
  // "device:inode" of each file that is there, blank-separated.
  std::string ids;
  auto add = [](const char *path, void *ctx) {
    struct stat sb;
    if (stat(path, &sb) != 0) return;
    std::string &to = *static_cast<std::string *>(ctx);
    to += std::to_string(sb.st_dev);
    to += ':';
    to += std::to_string(sb.st_ino);
    to += ' ';
  };
  drasmpqf(add, &ids);
  if (s->logpath) add(s->logpath, &ids);
  druocur c{};
  if (drasrvopn(s, &c, "CALL draserm.set_files(:name, :ids)") != 0) return 1;
  int rc = drasrvbnd(s, &c, ":name", s->srvname, sizeof s->srvname, DRUO_STRING);
  if (rc == 0)
    rc = drasrvbnd(s, &c, ":ids", ids.data(), static_cast<int32_t>(ids.size() + 1), DRUO_STRING);
  return drasrvend(s, &c, rc);
}

int drasmupd(drsrvstate *s) {
  druocur c{};
  if (drasrvopn(s, &c, "CALL draserm.upd(:name, :status, :person_mask, :idle_time)") != 0) return 1;
  char status[] = "RUN";
  int32_t idle = 0;
  int rc = drasrvbnd(s, &c, ":name", s->srvname, sizeof s->srvname, DRUO_STRING);
  if (rc == 0) rc = drasrvbnd(s, &c, ":status", status, sizeof status, DRUO_STRING);
  if (rc == 0) rc = drasrvbnd(s, &c, ":person_mask", s->pmask, 31, DRUO_STRING);
  if (rc == 0) rc = drasrvbnd(s, &c, ":idle_time", &idle, sizeof idle, DRUO_INTEGER);
  return drasrvend(s, &c, rc);
}

int drasmdel(drsrvstate *s) {
  druocur c{};
  if (drasrvopn(s, &c, "CALL draserm.del(:name)") != 0) return 1;
  int rc = drasrvbnd(s, &c, ":name", s->srvname, sizeof s->srvname, DRUO_STRING);
  return drasrvend(s, &c, rc);
}
