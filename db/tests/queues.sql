-- Changed-row batches (type 3), linguistic requests (type 4) and text-loading
-- batches (type 5) reach servers whose masks take them; failed ones are
-- retried and then set aside.
\set VERBOSITY terse
-- A server polls only between two messages: what it took is answered (or
-- closed) before it looks again, and whatever of its is still in service
-- then, its poll puts back. A server of these scripts that polls again
-- answers what it took first, so.
CREATE PROCEDURE pg_temp.answered(sid integer) LANGUAGE sql AS $$
  UPDATE dispatcher.message SET state = 'D' WHERE server_name = 'DRSRV_' || sid AND state = 'S'
$$;
-- The servers this session plays speak the default set, whatever psql's own.
ALTER TABLE draserm.server ALTER COLUMN speaks SET DEFAULT 'LATIN1';
CALL draserm.add('DQM', NULL, NULL, NULL);
CALL draserm.add('LR', NULL, NULL, NULL);
INSERT INTO dr$policy (pol_id, pol_name, pol_owner) VALUES (77, 'P77', 'U');
INSERT INTO dr$source (src_id, src_name, src_owner) VALUES (88, 'S88', 'U');

-- Changed rows: one batch per policy, at most the capacity asked for.
CALL dmlq.queue_change(77, 'k1');
CALL dmlq.queue_change(77, 'k2');
CALL dmlq.queue_change(77, 'k3');
CALL dmlq.queue_change(77, '');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 2, NULL, NULL);
SELECT pkey, sid, pol_id FROM drq_inprog ORDER BY pkey;
CALL dmlq.batch_done(1);
-- A batch its server did not close (its take never reached it, say) is
-- put back by that server's next poll, the try not counted, and handed
-- out again: however often, it is never set aside for it, as only a
-- batch's own failure counts.
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
SELECT pkey, state, tries FROM dmlq.queue ORDER BY seq;
CALL dmlq.batch_done(1);
-- A batch the server failed goes back with why, which stays with its rows
-- once they are set aside.
DELETE FROM dmlq.queue;
CALL dmlq.queue_change(77, 'k4');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL dmlq.requeue_batch(1, 'try 1: table u.dr_00077_i1t1 is missing');
SELECT pkey, state, tries, errors FROM dmlq.queue ORDER BY seq;
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL dmlq.requeue_batch(1, 'try 2: table u.dr_00077_i1t1 is missing');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL dmlq.requeue_batch(1, 'try 3: table u.dr_00077_i1t1 is missing');
SELECT pkey, state, tries, errors FROM dmlq.queue ORDER BY seq;
-- A queue error reaches the server as a failed batch with its text.
CALL dmlq.queue_failure('queue broken');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);

-- Composite keys split on unescaped commas.
SELECT k, dmlq.get_textkey('a\,b,c\\d,,e', k) FROM generate_series(0, 5) AS k;

-- A linguistic request goes to the L server as type 4 with its parameters.
CALL svcq.queue(svctype => 'LING', priority => 0, svcno => NULL, do_commit => TRUE,
                par1 => 'P77', par5 => 'done_proc', errors => NULL, status => NULL);
CALL svcq.queue(svctype => 'INDEX_SVC', priority => 0, svcno => NULL, do_commit => TRUE,
                par1 => '77', errors => 'unreadable', status => 'E');
CALL svcq.queue(svctype => 'x; drop table y', svcno => NULL);
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'LR', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL svcq.request_error(1, 'it failed');
CALL svcq.batch_done(2);
SELECT svcno, svctype, status, errors, sid FROM svcq.request ORDER BY svcno;
-- The same failure recorded again (a run resumed meets the same document)
-- stays one row, with the last text; other parameters make a row of their own.
CALL svcq.queue(svctype => 'index_svc', svcno => NULL, par1 => '77', errors => 'unreadable again',
                status => 'E');
CALL svcq.queue(svctype => 'INDEX_SVC', svcno => NULL, par1 => '78', errors => 'unreadable',
                status => 'E');
SELECT svcno, par[1], errors FROM svcq.request WHERE svctype = 'INDEX_SVC' ORDER BY svcno;

-- A text-loading batch goes to the R server as type 5; a failed one is
-- requeued with the session's error stack, and set aside after three tries.
CALL srcq.queue_batch(88);
CALL srcq.queue_batch(99);
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'LR', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL drue.text_on_stack('load failed');
CALL srcq.requeue_batch(2);
SELECT src_id, state, tries, errors FROM srcq.batch;
UPDATE srcq.batch SET tries = 3;
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'LR', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL srcq.requeue_batch(2);
SELECT src_id, state, tries FROM srcq.batch;
-- Queued again by hand, it is served and closed.
CALL srcq.queue_batch(88);
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'LR', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL srcq.batch_done(88);
SELECT count(*) AS batches, (SELECT src_next FROM dr$source WHERE src_id = 88) FROM srcq.batch;

-- A run of policy 77 begins while a batch of it is in service: the hold
-- takes the batch back with the queued rows (the try not counted), the
-- server's batch is no longer its own to write, and one handed out past the
-- hold goes back to be held when it fails. The end lets them all go.
DELETE FROM dmlq.queue;
CALL dmlq.queue_change(77, 'k5');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL dmlq.queue_change(77, 'k6');
CALL dmlq.own_batch(1, 77, NULL);
CALL dmlq.hold_changes(77, true);
CALL dmlq.take_back(77);
CALL dmlq.own_batch(1, 77, NULL);
SELECT pkey, state, sid, tries FROM dmlq.queue ORDER BY seq;
UPDATE dmlq.queue SET state = 'I', sid = 1, tries = tries + 1 WHERE pkey = 'k6';
CALL dmlq.requeue_batch(1, 'given back');
SELECT pkey, state, sid, tries, errors FROM dmlq.queue ORDER BY seq;
CALL dmlq.hold_changes(77, false);
SELECT pkey, state FROM dmlq.queue ORDER BY seq;

-- A policy whose queued rows all wait for the batch writing their keys
-- holds up no other policy's: the look takes the next policy's rows, and
-- the waiting row goes out once that batch is done (to the server that
-- wrote it: U alone holds no more than one server, see below). Three
-- servers take changed rows (1, 3 and 4), so that two batches may be in
-- service.
DELETE FROM dmlq.queue;
INSERT INTO dr$policy (pol_id, pol_name, pol_owner) VALUES (76, 'P76', 'V');
CALL draserm.add('M', NULL, NULL, NULL);
CALL draserm.add('M', NULL, NULL, NULL);
CALL dmlq.queue_change(77, 'k7');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.queue_change(77, 'k7');
CALL dmlq.queue_change(76, 'k7');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
SELECT pol_id, pkey, state, sid FROM dmlq.queue ORDER BY seq;
CALL dmlq.batch_done(3);
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
CALL dmlq.batch_done(1);
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT pol_id, pkey, state, sid FROM dmlq.queue ORDER BY seq;
CALL dmlq.batch_done(1);
-- (Each server's next poll ends what it did, as a server polls once its
-- batch is done.)
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT cmd_type FROM listener.poll(3, 'DRMBOX_3', 'M', 500);

-- Batches run their owners' code: over all owners they hold at most the
-- live servers that take changed rows less one (two of the three here),
-- and no owner more than his share. U's batch is on server 1; U's second
-- policy, whose row is free to go, waits while V's waits too (U would
-- hold more than his share), and the look takes V's; the third server
-- takes none while two batches are in service. Once V's is done, U's
-- second still waits: an owner alone holds no more than one of the two
-- servers, leaving the other for the next owner who comes. It goes once
-- his first is done.
INSERT INTO dr$policy (pol_id, pol_name, pol_owner) VALUES (75, 'P75', 'U');
CALL dmlq.queue_change(77, 'k8');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.queue_change(75, 'k9');
CALL dmlq.queue_change(76, 'k9');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(4, 'DRMBOX_4', 'M', 500);
SELECT server_name, kind, letter, owner FROM listener.duty ORDER BY server_name;
CALL dmlq.batch_done(3);
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
CALL dmlq.batch_done(3);
CALL dmlq.batch_done(1);
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.batch_done(1);
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT cmd_type FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
SELECT count(*) AS left, (SELECT count(*) FROM listener.duty) AS duties FROM dmlq.queue;

-- A look passes a policy whose rows all wait without reading them: with
-- 200,000 rows of one key queued behind its batch in service, the look
-- finds V's one free row of another policy through the index of queued
-- rows by policy, and reads a few hundred rows (the first batch's worth
-- of the waiting ones, each asked whether its key waits), not the
-- 200,000.
CALL dmlq.queue_change(77, 'kk');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
INSERT INTO dmlq.queue (pol_id, pkey) SELECT 77, 'kk' FROM generate_series(1, 200000);
CALL dmlq.queue_change(76, 'k10');
ANALYZE dmlq.queue;
BEGIN;
SELECT seq_tup_read + idx_tup_fetch AS read_before
  FROM pg_stat_xact_user_tables WHERE schemaname = 'dmlq' AND relname = 'queue' \gset
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
SELECT seq_tup_read + idx_tup_fetch - :read_before < 2000 AS few_rows_read
  FROM pg_stat_xact_user_tables WHERE schemaname = 'dmlq' AND relname = 'queue';
COMMIT;
CALL dmlq.batch_done(3);
CALL dmlq.batch_done(1);
DELETE FROM dmlq.queue;
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT cmd_type FROM listener.poll(3, 'DRMBOX_3', 'M', 500);

-- With two servers that take changed rows (server 4 gone), one batch is
-- in service at most, whoever's: V's row waits while U's batch is
-- written, and goes once it is done. A server removed from the registry
-- takes its duty with it.
INSERT INTO listener.duty (server_name, kind) VALUES ('DRSRV_4', 'N') ON CONFLICT DO NOTHING;
DELETE FROM draserm.server WHERE name = 'DRSRV_4';
SELECT count(*) AS duties_of_4 FROM listener.duty WHERE server_name = 'DRSRV_4';
CALL dmlq.queue_change(77, 'k11');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.queue_change(76, 'k11');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(3, 'DRMBOX_3', 'M', 500);
CALL dmlq.batch_done(1);
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.batch_done(1);
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);

-- A batch that waited for a lock past LOCK_WAIT gives its server back:
-- its rows go back as they were, the try not counted, and its policy
-- pauses, a second the first time; the owner reads why, and when they
-- come out again. Another policy's rows go meanwhile. Given back again,
-- the pause doubles; a batch of the policy that is done ends it.
SELECT dispatcher.lock_wait(), dispatcher.lock_pause(1), dispatcher.lock_pause(2),
       dispatcher.lock_pause(9);
INSERT INTO dr$policy (pol_id, pol_name, pol_owner) VALUES (74, 'P74', upper(current_user));
CALL dmlq.queue_change(74, 'k12');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.give_back(1, 'waited 2001 ms for a lock');
SELECT policy, key, state, tries, waiting, out_again > clock_timestamp() AS paused
  FROM dmlq.my_changes;
CALL dmlq.queue_change(76, 'k12');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.batch_done(1);
UPDATE dmlq.paused SET until = clock_timestamp();
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.give_back(1, 'waited 2002 ms for a lock');
SELECT pol_id, waits, until - clock_timestamp() > interval '1.5 s' AS longer FROM dmlq.paused;
UPDATE dmlq.paused SET until = clock_timestamp();
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.batch_done(1);
SELECT count(*) AS paused FROM dmlq.paused;
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);

-- Commands weigh as the routing table says: users' code (a populate)
-- holds at most the servers of its personality less one, bob alone no
-- more than one of them (the other is left for the next owner who comes),
-- and a server that would be the last one free of those that answer
-- queries takes short commands only (a count_hits, a contains), which go
-- past the commands that wait. Servers 1, 5 and 6 take populates and
-- queries.
CALL draserm.add('DQ', NULL, NULL, NULL);
CALL draserm.add('DQ', NULL, NULL, NULL);
INSERT INTO dispatcher.message (id, command, personality, return_address, username, args)
SELECT dispatcher.next_id(), c, r.personality, 'X', u, ARRAY[NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL]::text[]
  FROM (VALUES (11, 'bob', 1), (11, 'bob', 2), (11, 'bob', 3), (38, 'alice', 4),
               (15, 'alice', 5)) v(c, u, o)
  JOIN dispatcher.command_route r ON r.command = v.c ORDER BY v.o;
SELECT cmd_type, disp_command FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type, disp_command FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
SELECT cmd_type, disp_command FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL pg_temp.answered(1);
SELECT cmd_type, disp_command FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT server_name, kind, letter, owner FROM listener.duty ORDER BY server_name;
-- Server 5 is done: bob's second populate goes there; his third waits
-- still.
CALL pg_temp.answered(5);
SELECT cmd_type, disp_command FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type, disp_command FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL pg_temp.answered(6);
SELECT cmd_type, disp_command FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
SELECT command, state, server_name FROM dispatcher.message ORDER BY id;
DELETE FROM dispatcher.message;
SELECT cmd_type FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
-- A crash empties the room's table (it is not logged): the next look
-- that decides puts its row back, rather than find the room contended
-- for ever.
DELETE FROM listener.room_lock;
SELECT listener.room('DRSRV_5', 'DQ', 'DRMBOX_5', NULL, 'Q', 'alice') AS why;
SELECT count(*) AS room_rows FROM listener.room_lock;
-- A command an administrator (this session's login) sends to one given
-- server goes there whatever the room; a user's waits like any other.
INSERT INTO dispatcher.message (id, command, personality, target_mbox, return_address, username,
                                args)
SELECT dispatcher.next_id(), 11, 'D', v.box, 'X', v.u, ARRAY[NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL]::text[]
  FROM (VALUES (NULL, 'bob', 1), (NULL, 'dan', 2), ('DRMBOX_1', 'carol', 3),
               ('DRMBOX_1', current_user, 4)) v(box, u, o) ORDER BY v.o;
SELECT cmd_type, disp_command FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type, disp_command FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
SELECT cmd_type, disp_command, disp_user = current_user AS admins
  FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT username = current_user AS admins, state, server_name FROM dispatcher.message
 WHERE target_mbox IS NOT NULL ORDER BY id;
DELETE FROM dispatcher.message;
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
SELECT cmd_type FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);

-- A source's batches go only to loading servers of the set its files are
-- read in: the set its loader's CHARSET names (as NLS_LANG or the database
-- names it), else the set of the server that took its first batch,
-- recorded then.
SELECT n, srcq.set_encoding(n)
  FROM unnest(ARRAY['UTF8', 'al32utf8', 'WE8ISO8859P1', 'latin1', 'utf-8', 'KLINGON', ' ']) n;
-- Source 88's batches above went to server 2, of this session's set.
SELECT src_id, encoding = srcq.session_set() AS recorded FROM srcq.source_set;
UPDATE draserm.server SET load_set = 'LATIN1' WHERE name = 'DRSRV_2';
UPDATE draserm.server SET load_set = 'UTF8' WHERE name = 'DRSRV_1';
UPDATE srcq.source_set SET encoding = 'UTF8';
CALL srcq.queue_batch(88);
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
-- Its loader's CHARSET comes first.
INSERT INTO dr$preference (pre_id, pre_name, pre_cla_id, pre_obj_id) VALUES (881, 'L881', 8, 1);
INSERT INTO dr$preference_attribute VALUES (881, 'CHARSET', 'WE8ISO8859P1', 1);
INSERT INTO dr$policy_preference VALUES (88, 8, 881);
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
CALL srcq.batch_done(88);
UPDATE dr$preference_attribute SET pat_value = 'utf8' WHERE pat_pre_id = 881;
CALL srcq.queue_batch(88);
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
-- Its owner reads why it waits: server 1, of UTF8, loads no text.
UPDATE dr$source SET src_owner = upper(current_user) WHERE src_id = 88;
SELECT source, state, waiting FROM srcq.my_batches;
UPDATE draserm.server SET load_set = 'UTF8' WHERE name = 'DRSRV_2';
SELECT source, state, waiting FROM srcq.my_batches;
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
-- A batch that waited for a lock past LOCK_WAIT gives its server back: it
-- goes back as it was, the try not counted, and waits out its pause; its
-- owner reads why.
CALL srcq.give_back(2, 'waited 2001 ms for a lock');
SELECT state, tries, waits, errors, out_at > clock_timestamp() AS paused FROM srcq.batch;
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
SELECT source, state, waiting LIKE 'its last try waited for a lock%' AS waits FROM srcq.my_batches;
UPDATE srcq.batch SET out_at = clock_timestamp();
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
CALL srcq.batch_done(88);
-- A source that names no set and has none recorded takes the set of the
-- server that takes its next batch.
DELETE FROM dr$policy_preference WHERE ppr_pol_id = 88 AND ppr_cla_id = 8;
DELETE FROM srcq.source_set;
UPDATE draserm.server SET load_set = 'LATIN1' WHERE name = 'DRSRV_2';
CALL srcq.queue_batch(88);
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
CALL srcq.batch_done(88);
SELECT src_id, encoding FROM srcq.source_set;
-- The set goes with its source; a batch whose source went after it was
-- queued is handed out all the same (its server fails it for want of the
-- source), and records none.
CALL srcq.queue_batch(88);
DELETE FROM dr$source WHERE src_id = 88;
SELECT count(*) FROM srcq.source_set;
SELECT cmd_type, disp_id FROM listener.poll(2, 'DRMBOX_2', 'LR', 500);
SELECT count(*) FROM srcq.source_set;

-- A batch of several changed rows given back, of one key and of several
-- (a, b, a, c, a, all queued before the look): every row goes back as it
-- was, its try not counted, and its policy pauses once. Given back again
-- while the pause cannot be noted (a constraint fails it), the rows go
-- back all the same, with a warning, and none is set aside.
DELETE FROM dmlq.queue;
DELETE FROM dmlq.paused;
DELETE FROM listener.duty;
INSERT INTO dr$policy (pol_id, pol_name, pol_owner) VALUES (73, 'P73', 'W');
CALL dmlq.queue_change(73, 'a');
CALL dmlq.queue_change(73, 'b');
CALL dmlq.queue_change(73, 'a');
CALL dmlq.queue_change(73, 'c');
CALL dmlq.queue_change(73, 'a');
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
CALL dmlq.give_back(1, 'waited 2001 ms for a lock');
SELECT pkey, state, tries, sid FROM dmlq.queue ORDER BY seq;
SELECT pol_id, waits, why FROM dmlq.paused;
UPDATE dmlq.paused SET until = clock_timestamp();
SELECT cmd_type, dml_numpkeys, dml_cid FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);
ALTER TABLE dmlq.paused ADD CONSTRAINT one_wait CHECK (waits < 2);
CALL dmlq.give_back(1, 'waited 2002 ms for a lock');
ALTER TABLE dmlq.paused DROP CONSTRAINT one_wait;
SELECT pkey, state, tries, sid FROM dmlq.queue ORDER BY seq;
-- A batch that failed for another reason ends the pause (the next lock
-- starts afresh), and so does the policy's deletion.
UPDATE dmlq.paused SET until = clock_timestamp() + interval '1 hour';
UPDATE dmlq.queue SET state = 'I', sid = 1 WHERE pol_id = 73;
CALL dmlq.requeue_batch(1, 'the table went');
SELECT count(*) AS paused FROM dmlq.paused;
INSERT INTO dmlq.paused VALUES (73, 3, clock_timestamp() + interval '1 hour', 'waited');
DELETE FROM dmlq.queue;
DELETE FROM dr$policy WHERE pol_id = 73;
SELECT count(*) AS paused FROM dmlq.paused;
SELECT cmd_type FROM listener.poll(1, 'DRMBOX_1', 'DQM', 500);

-- A site of two servers that answer queries (5 and 6; server 1 takes
-- changed rows only now): while one builds, the other answers every
-- command that reads an index or a result table (a contains, a gettab, a
-- count), and only those: a query with a structured condition (its
-- user's code), a sleep and a second populate wait for it.
UPDATE draserm.server SET person_mask = 'M' WHERE name = 'DRSRV_1';
INSERT INTO dispatcher.message (id, command, personality, return_address, username, args)
SELECT dispatcher.next_id(), c, r.personality, 'X', u,
       ARRAY[NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, v.cond]::text[]
  FROM (VALUES (11, 'bob', NULL, 1), (15, 'carol', 'ID > 3', 2), (200, 'dave', NULL, 3),
               (11, 'erin', NULL, 4), (15, 'alice', 'NULL', 5), (46, 'alice', NULL, 6),
               (38, 'alice', NULL, 7)) v(c, u, cond, o)
  JOIN dispatcher.command_route r ON r.command = v.c ORDER BY v.o;
SELECT cmd_type, disp_command, disp_user FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type, disp_command, disp_user FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
CALL pg_temp.answered(6);
SELECT cmd_type, disp_command, disp_user FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
CALL pg_temp.answered(6);
SELECT cmd_type, disp_command, disp_user FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
CALL pg_temp.answered(6);
SELECT cmd_type, disp_command, disp_user FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);
-- The build is done: its server takes what waited, in its order.
UPDATE dispatcher.message SET state = 'D' WHERE state = 'S';
SELECT cmd_type, disp_command, disp_user FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT server_name, kind, letter, owner FROM listener.duty ORDER BY server_name;
DELETE FROM dispatcher.message;
SELECT cmd_type FROM listener.poll(5, 'DRMBOX_5', 'DQ', 500);
SELECT cmd_type FROM listener.poll(6, 'DRMBOX_6', 'DQ', 500);

-- Owners' own work under the room's rules over 50 servers (45 more here,
-- all live), 47 of which take changed rows: users' work holds at most 46
-- of those, an owner alone leaves one of them for the next owner who
-- comes, and with others holding or waiting the 46 are shared out.
DO $$
DECLARE n text; a text; i integer;
BEGIN
  FOR k IN 1..45 LOOP CALL draserm.add('M', n, a, i); n := NULL; a := NULL; i := NULL; END LOOP;
END $$;
UPDATE draserm.server SET person_mask = 'M' WHERE name = 'DRSRV_1';
SELECT count(*) AS servers_of_m FROM draserm.server WHERE position('M' IN person_mask) > 0;
INSERT INTO listener.duty (server_name, kind, letter, owner)
SELECT s.name, 'U', 'M', 'bob' FROM draserm.server s
 WHERE position('M' IN s.person_mask) > 0 AND s.name NOT IN ('DRSRV_1', 'DRSRV_3')
 ORDER BY s.name LIMIT 47;
SELECT listener.room('DRSRV_1', 'M', 'DRMBOX_1', 'U', 'M', 'bob') AS bob_alone,
       listener.room('DRSRV_1', 'M', 'DRMBOX_1', 'U', 'M', 'alice') AS alice;
INSERT INTO listener.duty (server_name, kind, letter, owner) VALUES ('DRSRV_3', 'U', 'M', 'alice');
SELECT listener.room('DRSRV_1', 'M', 'DRMBOX_1', 'U', 'M', 'carol') AS carol_capped;
DELETE FROM listener.duty WHERE owner = 'bob' AND server_name IN
  (SELECT server_name FROM listener.duty WHERE owner = 'bob' ORDER BY server_name LIMIT 30);
CALL dmlq.queue_change(76, 'k50');
SELECT listener.room('DRSRV_1', 'M', 'DRMBOX_1', 'U', 'M', 'bob') AS bob_with_others,
       listener.room('DRSRV_1', 'M', 'DRMBOX_1', 'U', 'M', 'alice') AS alice_with_others;
DELETE FROM listener.duty;
DELETE FROM dmlq.queue;

-- Linguistic requests pass over an owner who holds his share, as changed
-- rows and text loads do: on three servers that take them, with two of
-- bob's requests queued and then one of alice's, the first server takes
-- bob's first, the second passes bob's second for alice's at once, and
-- the third takes none (users' work holds two of the three).
DELETE FROM svcq.request;
UPDATE draserm.server SET person_mask = 'M' WHERE position('L' IN person_mask) > 0;
DO $$
DECLARE n text; a text; i integer;
BEGIN
  FOR k IN 1..3 LOOP CALL draserm.add('L', n, a, i); n := NULL; a := NULL; i := NULL; END LOOP;
END $$;
SELECT min(audsid) AS l1 FROM draserm.server WHERE person_mask = 'L' \gset
INSERT INTO svcq.request (svctype, par, username)
VALUES ('LING', ARRAY['77', 'bob 1'], 'bob'), ('LING', ARRAY['77', 'bob 2'], 'bob'),
       ('LING', ARRAY['77', 'alice 1'], 'alice');
SELECT cmd_type, disp_user, disp_arg2 FROM listener.poll(:l1, 'DRMBOX_' || :l1, 'L', 500);
SELECT cmd_type, disp_user, disp_arg2 FROM listener.poll(:l1 + 1, 'DRMBOX_' || :l1 + 1, 'L', 500);
SELECT cmd_type, disp_user, disp_arg2 FROM listener.poll(:l1 + 2, 'DRMBOX_' || :l1 + 2, 'L', 500);
SELECT username, par[2], status FROM svcq.request ORDER BY svcno;
DELETE FROM svcq.request;
DELETE FROM listener.duty;
