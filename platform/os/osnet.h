/* Stream sockets over the internet family and the threads that use them:
 * the few calls a fetch needs, with results as plain codes and no errno
 * left for the caller to interpret. Every wait is bounded, and can be ended
 * from another thread through a stop sign. */
#ifndef KES_PLATFORM_OS_OSNET_H
#define KES_PLATFORM_OS_OSNET_H

#include <cstddef>

/* Results of osnetconnect. */
enum { OSNET_OK = 0, OSNET_NOHOST = 1, OSNET_NOCONN = 2, OSNET_STOPPED = 3 };

/* A stop sign that the waits below watch: once raised, every wait that
 * watches it ends at once, on any thread, until it is lowered. A
 * descriptor, or -1 when none can be had. Raising it is safe in a signal
 * handler. */
int osnetstopnew(void);
void osnetstopset(int stop);
void osnetstopclr(int stop);

/* Resolves host and connects a stream socket to its first address on
 * port, within ms milliseconds (0: no limit) and unless the stop sign
 * (-1: none) goes up; on success *fd holds the socket, on failure no
 * socket is left open. */
int osnetconnect(const char *host, int port, int *fd, long ms = 0, int stop = -1);
/* Waits at most ms milliseconds (0: no limit) until a receive on fd would
 * not wait: 1; 0 when the time passed first (or a signal came), -2 when the
 * stop sign (-1: none) went up. */
int osnetwait(int fd, long ms, int stop = -1);
/* Receives up to n bytes waiting at most ms milliseconds (0: no limit):
 * the count, 0 at the end of the stream, -1 on a failure or time-out, -2
 * when the stop sign (-1: none) went up. */
long osnetrecv(int fd, void *buf, size_t n, long ms, int stop = -1);
/* Sends all n bytes without raising a signal on a closed peer: 0 or -1. */
int osnetsend(int fd, const void *buf, size_t n);
void osnetclose(int fd);

/* A joinable thread running fn(arg); 0 or -1. The thread takes no signals:
 * they reach the process's other threads, whose waits they cut short. */
typedef void *(*osthrfn)(void *arg);
int osthrstart(osthrfn fn, void *arg, unsigned long *id);
/* Waits for the thread to end and gives its result. */
int osthrjoin(unsigned long id, void **result);

#endif
