/* The server registry: entering the server in the database's registry of
 * running servers (which names it and gives it its mailbox address and
 * session id), reporting it running, and leaving the registry. */
#ifndef KES_DR_DRAS_DRASRV_H
#define KES_DR_DRAS_DRASRV_H

#include "dr/dra/dra.h"

/* Registers the server with its personality mask (draserm.add); the state
 * then holds the name, mailbox address and session id assigned. 0 / 1. */
int drasmadd(drsrvstate *s);
/* Records the real path of the server's log file in its registry row
 * (draserm.set_log), so that no server reads it as a document; nothing to
 * do while the log goes to standard output. 0 / 1. */
int drasmlog(drsrvstate *s);
/* Calls each with the name of every file the client library may read for
 * this process, whether it is there or not: the password file, the service
 * files, the SSL key, its certificate, the root certificate and the
 * revocation list, each named by its variable or, unset, where the library
 * looks for it in the account's home (as the variable HOME names it, and
 * as the account's entry does), the files of the revocation-list folder,
 * and every such file that an entry of a service file names (passfile,
 * sslkey, sslcert, sslrootcert, sslcrl, the files of sslcrldir). */
void drasmpqf(void (*each)(const char *path, void *ctx), void *ctx);
/* Records in the registry (draserm.set_files) the identities, device and
 * inode, of those of the files drasmpqf names that are there and of the
 * server's log, so that no server's file store reads them as documents,
 * whatever name reaches them; 0 / 1. */
int drasmfil(drsrvstate *s);
/* Reports the server running with no idle time (draserm.upd); 0 / 1. */
int drasmupd(drsrvstate *s);
/* Removes the server from the registry (draserm.del); 0 / 1. */
int drasmdel(drsrvstate *s);

#endif
