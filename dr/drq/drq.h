/* The server's side of the request queues kept in the database: closing
 * and requeuing batches of the service, text-loading and changed-rows
 * queues, recording a failed request, running a request's completion and
 * error procedures, and queuing a new service request. */
#ifndef KES_DR_DRQ_DRQ_H
#define KES_DR_DRQ_DRQ_H

#include <cstddef>
#include <cstdint>

#include "dr/dra/dra.h"

/* Parameters a service request carries. */
enum { DRQ_NPAR = 10 };
/* Kinds of request procedures. */
enum { DRQ_DONE = 0, DRQ_ERROR = 1 };

/* Closes this session's batch of service requests (svcq.batch_done); 0 / 1. */
int drqssbd(drsrvstate *s);
/* Records the error text of a failed request (svcq.request_error); 0 / 1. */
int drqsrqe(drsrvstate *s, int32_t svcno, const char *errors);
/* Runs a request's completion (kind 0, two texts) or error procedure (kind
 * 1, one text) named by the request, with the rights of the user who queued
 * it (dr_utl.run_as); nothing for an empty name. A name that is not a plain
 * [schema.]identifier is refused with 11415. 0 / 1. */
int drqsprc(drsrvstate *s, int kind, const char *proc, const char *user, int32_t svcno,
            const char *text1, const char *text2);
/* Records a failed service request of type INDEX_SVC (status "E", a
 * document a run could not read) with the given (non-null) parameters
 * through the servers' own road (svcq.record_failure), committed by the
 * package; any other type or status is refused (50801): a server queues
 * nothing to be served as itself. 0 / 1. */
int drqsque(drsrvstate *s, const char *svctype, int32_t priority, const char *status,
            const char *errors, const char *const par[DRQ_NPAR]);
/* Writes the call that records a failed request of type INDEX_SVC with the
 * given parameters into buf (at most size bytes); 0, or 1 for another type
 * or when it does not fit. */
int drqsqtxt(const char *svctype, const char *const par[DRQ_NPAR], char *buf, size_t size);
/* Closes a text-loading batch (srcq.batch_done); 0 / 1. */
int drqssrc(drsrvstate *s, int32_t srcid);
/* Puts this session's failed text-loading batch back on the queue, or sets
 * it aside, with the error text that says what ended it
 * (srcq.requeue_batch); 0 / 1. */
int drqsrqb(drsrvstate *s, const char *errors);
/* Puts this session's text-loading batch back on the queue as it was, the
 * try not counted, after the server's stop ended it (srcq.put_back_batch);
 * 0 / 1. */
int drqsput(drsrvstate *s, const char *errors);
/* Puts this session's text-loading batch back on the queue as it was, the
 * try not counted, after one of its statements waited for a lock past the
 * bound; it comes out again after a pause (srcq.give_back, why saying what
 * it waited for); 0 / 1. */
int drqsgb(drsrvstate *s, const char *why);
/* Closes this session's batch of changed rows (dmlq.batch_done); 0 / 1. */
int drqbdn(drsrvstate *s);
/* Holds the changed rows of a policy from now on, while a run builds its
 * index (hold 1, at its begin), or lets them go to be re-indexed (hold 0,
 * at its end or drop) (dmlq.hold_changes). Unlike the other calls it runs
 * on the work connection, in the transaction that the index step commits
 * with its log row; 0 / 1. */
int drqhold(drsrvstate *s, int32_t polid, int hold);
/* Once a hold of a policy's changed rows is committed: waits for the
 * servers writing a batch of the policy and takes back the batches in
 * service (dmlq.take_back). On the work connection, like drqhold; 0 / 1. */
int drqtake(drsrvstate *s, int32_t polid);
/* Whether this session's batch of changed rows of a policy is still its
 * own to write into the index (*mine 1), or a run of the policy's index
 * took it back (0) (dmlq.own_batch). It runs on the work connection, first
 * in a transaction that writes the batch, which it keeps from being taken
 * back until that transaction ends; 0 / 1. */
int drqmine(drsrvstate *s, int32_t polid, int *mine);
/* Puts this session's failed batch of changed rows back on the queue, or
 * sets it aside, with the error text that failed it (dmlq.requeue_batch);
 * 0 / 1. */
int drqbrq(drsrvstate *s, const char *errors);
/* Puts this session's batch of changed rows back on the queue as it was,
 * the try not counted, after one of its statements waited for a lock past
 * the bound; its policy's rows come out again after a pause
 * (dmlq.give_back, why saying what it waited for); 0 / 1. */
int drqbgb(drsrvstate *s, const char *why);

#endif
