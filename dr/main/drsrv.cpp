// The server's life after the marker file: state, banner, options, log
// file, connection (log-on, the database's check of DDL, registration,
// dictionary cache, dispatcher), the linguistic service, the listener
// loop, and the shutdown that undoes each step once.
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dr/dras/drasrv.h"
#include "dr/drbe/drbe.h"
#include "dr/drbg/drbg.h"
#include "dr/drbx/drbx.h"
#include "dr/drd/drd.h"
#include "dr/drea/drea.h"
#include "dr/dreb/dreb.h"
#include "dr/drg/drga.h"
#include "dr/drgb/drgr.h"
#include "dr/drgb/drgu.h"
#include "dr/drgh/drgh.h"
#include "dr/drl/drla.h"
#include "dr/drl/drlj.h"
#include "dr/drl/drlk.h"
#include "dr/drm/drm.h"
#include "dr/drp/drtq.h"
#include "dr/drs/drsx.h"
#include "dr/drt/drt.h"
#include "dr/dru/dru.h"
#include "dr/drwa/drwa.h"
#include "dr/drws/drws.h"
#include "dr/main/drmain.h"
#include "platform/os/os.h"

namespace {

const droptent kOptEnt[] = {
    {"-user", 1, 1, 1, DROPT_VALUE},
    {"-sqltrace", 1, 2, 0, DROPT_FLAG},
    {"-logfile", 1, 1, 0, DROPT_VALUE},
    {"-personality", 1, 1, 0, DROPT_VALUE},
};
const dropttab kOptTab = {4, drtusage, kOptEnt};

int polbyspec(drsrvstate *s, const char *spec, int32_t *polid) {
  drdmpol *p = drqpnm(s, spec);
  if (!p) return 1;
  *polid = p->id;
  return 0;
}

// Fills the entry points of the components the listener calls.
void drsrvsvc() {
  drtsvc = drtlsvc{};
  drtsvc.dmini = drdmini;
  drtsvc.dmfre = drdmfre;
  drtsvc.dmref = drdmref;
  drtsvc.polbyspec = polbyspec;
  drtsvc.loadcyc = drqsldc;
  drtsvc.dmlbatch = drcmddml;
  // The indexing driver checks for interrupts through the listener.
  dreupoob = drcmdoob;
  // Long loops and long statements stop on an interrupt or a signal.
  druointr = drtlpoint;
  druowatch = drtlwatch;
  drtsvc.lingstart = drtlsini;
}

// Puts the constructors of the component kinds this server is built with into
// their registry rows, one typed line per row; a row left empty refuses with
// 10515.
void drsrvreg() {
  drasmtab.ds[0].fn = drsdirnew;
  drasmtab.ds[1].fn = drsdirnew;
  drasmtab.ds[2].fn = drsdetnew;
  drasmtab.ds[3].fn = drsfilnew;
  drasmtab.ds[4].fn = drsurlnew;
  drasmtab.fil[0].fn = drganew;
  drasmtab.fil[1].fn = drganew;
  drasmtab.fil[2].fn = drgrnew;
  drasmtab.fil[3].fn = drghnew;
  drasmtab.fil[4].fn = drgunew;
  drasmtab.lex[0].fn = drlanew;
  drasmtab.lex[1].fn = drlanew;
  drasmtab.lex[2].fn = drljnew;
  drasmtab.lex[3].fn = drlknew;
  drasmtab.lex[5].fn = drlcnew;
  drasmtab.sl[0].fn = drwsanew;
  drasmtab.sl[1].fn = drwsanew;
  drasmtab.sl[2].fn = drwsanew;
  drasmtab.q15[0].fn = drucanew;
  drasmtab.q15[1].fn = drucanew;
  drasmtab.wl[0].fn = drwanew;
  drasmtab.wl[1].fn = drwanew;
  drasmtab.eng[0].fn = dreanew;
  drasmtab.eng[1].fn = drebnew;
  drasmtab.eng[2].fn = dreanew;
  drasmtab.rdr[0].fn = drbgdnew;
  drasmtab.rdr[1].fn = drbgdnew;
  drasmtab.trn[0].fn = drbxnnew;
  drasmtab.trn[1].fn = drbxnnew;
  drasmtab.trn[2].fn = drbxunew;
  drasmtab.ldr[0].fn = drbegnew;
  drasmtab.ldr[1].fn = drbegnew;
}

void say(drsrvstate *s, const char *line) { dracnprt(s, s->log, line, 0); }

// Why the log file path could not be opened, after the open's own message:
// its folder is missing, or the account the server runs under may not
// write there; each names the folder to give that account.
void logwhy(drsrvstate *s, const char *path) {
  std::string dir = path;
  size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct stat sb;
  if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
    dracnerr(s, DRFAC_DRG, 11109, 2, DRA_STR, dir.c_str(), 0);
    return;
  }
  if (access(dir.c_str(), W_OK | X_OK) == 0 && (access(path, F_OK) != 0 || access(path, W_OK) == 0))
    return;  // nothing the account lacks: the open's message is all there is
  char buf[1024];
  struct passwd pw, *who = nullptr;
  std::string account = std::to_string(geteuid());
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &who) == 0 && who) account = who->pw_name;
  dracnerr(s, DRFAC_DRG, 11110, 2, DRA_STR, account.c_str(), DRA_STR, path, DRA_STR, dir.c_str(), 0);
}

// The database's check of DDL on the index objects (its event triggers)
// must be in place: without it any role could make, rename or drop
// relations under the names the servers keep for their indexes. A restore
// by the servers' login loses the triggers (only a superuser makes them),
// and nothing else would say so. 0 when both stand and fire, else 1
// after pushing 11103 naming those that do not.
int guarded(drsrvstate *s) {
  static const char kMissing[] =
      "SELECT pg_catalog.string_agg(t.n, ', ' ORDER BY t.o) "
      "FROM pg_catalog.unnest(ARRAY['kes_index_drop', 'kes_index_ddl']) "
      "WITH ORDINALITY AS t(n, o) WHERE NOT EXISTS (SELECT FROM pg_catalog.pg_event_trigger e "
      "WHERE e.evtname = t.n AND e.evtenabled IN ('O', 'A'))";
  druocur c{};
  char missing[128] = "";
  int16_t ind = -1;
  int rc = druoprp(s, &c, DRUO_TRANSPORT, kMissing, &druorepf);
  if (rc == 0) {
    rc = druodef(s, &c, 1, missing, sizeof missing, DRUO_STRING, &ind, nullptr, &druorepf);
    if (rc == 0) rc = druoexf(s, &c, 1, &druorepf);
    if (rc == DRUO_NODATA) rc = 0;
    druocls(&c);
  }
  if (rc != 0) {
    druetrc();
    return 1;
  }
  if (ind == -1) return 0;
  dracnerr(s, DRFAC_DRG, 11103, 3, DRA_STR, missing, 0);
  return 1;
}

// A server that ends with a failure while its log is a file says why on
// its standard error too, each entry of the error stack a line, so that
// whoever started it (a terminal, a service manager) sees the reason
// without opening the log.
void tellerr(drsrvstate *s, const char *logpath) {
  int cnt = s && s->msg ? rtmsgcnt(s->msg) : 0;
  for (int i = 1; i <= cnt; ++i) {
    char buf[DRUE_TXTMAX];
    if (druetxt(s, i, buf, sizeof buf) != 0) continue;
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    std::fprintf(stderr, "veksrv: %s\n", buf);
  }
  std::fprintf(stderr, "veksrv: the server stopped (its log: %s)\n", logpath);
}

}  // namespace

void drsrvhide(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    uint8_t idx = 0, kind = 0;
    if (droptfind(&kOptTab, argv[i], &idx, &kind) != 0 || kind == DROPT_FLAG) continue;
    // A value never begins with "-": without one the option stood alone.
    if (i + 1 >= argc || argv[i + 1][0] == '-') continue;
    char *v = argv[++i];
    if (idx != 0) continue;
    // As the log-on reads it: the database after the last "@", the
    // password after the first "/" before it.
    size_t len = strlen(v);
    char *at = strrchr(v, '@');
    char *end = at ? at : v + len;
    char *slash = strchr(v, '/');
    if (!slash || slash > end) continue;
    size_t tail = len - static_cast<size_t>(end - v);
    memmove(slash, end, tail);
    memset(slash + tail, 0, static_cast<size_t>(v + len - (slash + tail)));
  }
}

int dracncon(drsrvstate *s) {
  if (dracnlog(s, s->user, s->sqltrace) != 0) {
    druetrc();
    return 1;
  }
  int rc = guarded(s);
  if (rc == 0) rc = drasmadd(s);
  if (rc == 0) rc = drasmlog(s);
  if (rc == 0) rc = drasmfil(s);
  if (rc == 0 && drtsvc.dmini) rc = drtsvc.dmini(s);
  if (rc == 0) rc = drmini(s);
  if (rc != 0) {
    dracndis(s);
    druetrc();
    return 1;
  }
  return 0;
}

int dracndis(drsrvstate *s) {
  if (!s->login) {
    druetrc();
    return 1;
  }
  drasmdel(s);
  drmfre(s);
  if (drtsvc.dmfre) drtsvc.dmfre(s);
  int rc = dracnlof(s);
  s->mstate = nullptr;
  s->dmcache = nullptr;
  if (rc != 0) {
    druetrc();
    return 1;
  }
  return 0;
}

int drsrvrun(int argc, char **argv) {
  drsrvsvc();
  drsrvreg();
  drsrvstate *s = nullptr;
  if (dracnnew(&s) != 0) return 3;
  static drtopts opts;
  memset(&opts, 0, sizeof opts);
  s->log = rtstdout(s->rt);
  nlscpy(drmcs(s), opts.mask, sizeof opts.mask, "DQM");
  opts.sqltrace = 0;

  // The banner opens the log, and says where the language settings came
  // from: nothing goes to the console the server was started from but why
  // it could not start (or its log, when it has none).
  char banner[152];
  drtbanner(banner);
  auto opening = [&] {
    dracnprt(s, s->log, "%s\n", DRA_STR, banner, 0);
    if (s->nlsdefault) dracnprt(s, s->log, "NLS_LANG not set - using defaults.\n", 0);
  };

  rtstream *logf = nullptr;
  bool shut = false;
  droptrec rec;
  droptini(s, &rec, &kOptTab, drtoptcb, &opts);
  if (osisroot()) {
    // As root, a policy that may read files reads every file of the machine,
    // and filter and translator programs would run as root: no option lets
    // the server run so.
    opening();
    dracnerr(s, DRFAC_DRG, 10201, 3, 0);
  } else if (droptparse(&rec, argc, argv) != 0) {
    drsrvhide(argc, argv);
    opening();
    if (druefind(s, 10100)) drtusage(s);
  } else {
    // The options hold their copies now: from here on ps and
    // /proc/<pid>/cmdline show the command line without the password.
    drsrvhide(argc, argv);
    s->pmask = opts.mask;
    s->sqltrace = opts.sqltrace;
    s->user = opts.user;
    s->log = rtstdout(s->rt);
    s->tstamp = 1;
    int rc = 0;
    if (opts.logfile[0] != '\0') {
      rc = dracnfop(s, nullptr, 0, opts.logfile, RTF_WRITE | RTF_CREATE, 0, 0, 0, 0, &logf);
      if (rc == 0) s->log = logf;
      else logwhy(s, opts.logfile);
      // Under the name every other path is resolved to, links and ".." gone.
      static char logreal[PATH_MAX];
      if (rc == 0 && realpath(opts.logfile, logreal)) s->logpath = logreal;
    }
    opening();
    if (rc == 0) {
      say(s, "=== DR server startup ===\n");
      say(s, "Initialized RTB\n");
      dracnprt(s, s->log, "Character set %s\n", DRA_STR, s->csname, 0);
      // Where the data files are read from, so that a missing one shows
      // before the first command needs it.
      drwaslog(s);
      drlklog(s);
      rc = dracncon(s);
    }
    if (rc == 0) {
      say(s, "=== Server startup completed. ===\n");
      // The service starts at the first L at most once, however many the
      // mask holds.
      for (const char *c = s->pmask; *c; ++c) {
        if (*c != 'L') continue;
        rc = drtsvc.lingstart ? drtsvc.lingstart(&s) : 1;
        if (rc == 0) say(s, "=== Initialized Linguistics ===\n");
        break;
      }
    }
    if (rc == 0) shut = drtlmain(s) == 0;
  }
  if (!shut) {
    say(s, "=== Server failure ===\n");
    druelog(s);
    if (logf) tellerr(s, s->logpath ? s->logpath : opts.logfile);
    drueclr(s);
  }
  say(s, "=== Server shutting down ===\n");
  dracndis(s);
  if (logf) {
    s->log = rtstdout(s->rt);
    dracnfcl(s, logf);
  }
  drueclr(s);
  dracnfre(&s);
  return shut ? 0 : 3;
}
