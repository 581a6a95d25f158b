-- Commands travel from post/submit through get_cmd to reply and back. This
-- session plays the servers: it registers them and polls for them. A
-- server polls only between two messages: whatever of its is still in
-- service when it looks, its poll puts back (it never reached it), so a
-- server of this script that polls again answers what it took first.
\set VERBOSITY terse
CREATE PROCEDURE pg_temp.answered(sid integer) LANGUAGE sql AS $$
  UPDATE dispatcher.message SET state = 'D' WHERE server_name = 'DRSRV_' || sid AND state = 'S'
$$;
-- The servers this session plays speak the default set, whatever psql's own.
ALTER TABLE draserm.server ALTER COLUMN speaks SET DEFAULT 'LATIN1';
CALL draserm.add('DQM', NULL, NULL, NULL);
CALL draserm.add('D', NULL, NULL, NULL);
SELECT name, mbox, audsid, person_mask, backend_pid = pg_backend_pid() AS mine,
       draserm.alive(audsid) AS alive
  FROM draserm.server ORDER BY audsid;
CREATE TABLE docs (id integer PRIMARY KEY, body text);
INSERT INTO dr$policy (pol_id, pol_name, pol_tablename, pol_text_expr)
VALUES (77, 'DOCS_POL', 'DOCS', 'BODY');

-- An add command reaches the server as type 2 with its arguments.
CALL dispatcher.post(201, '2', '40', message_id => NULL);
SELECT id, command, "user", state, server_name FROM dispatcher.messages;
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
SELECT id, command, state, server_name FROM dispatcher.messages;
-- Data replies and the final reply come back to the waiting submitter.
CALL dispatcher.reply('SUBMIT_x', 1, 105, 'abc', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.reply('SUBMIT_x', 1, 105, 'def', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.reply('SUBMIT_x', 1, 101, NULL, NULL, '42', NULL, NULL, NULL, NULL, NULL, NULL, NULL);
-- No advisory lock of the session's decides anything of the hand-off: the
-- poll and the replies took none (the bell aside, which an idle look holds).
SELECT count(*) AS advisory_held FROM pg_locks
 WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND classid <> dispatcher.bell_class();
CALL dispatcher.wait_reply(1, 5);
SELECT count(*) AS left_over FROM dispatcher.message;

-- Routing: a query command is not taken by a server without Q; the Q server takes it.
CALL dispatcher.post(16, '77', 'dog', message_id => NULL);
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'D', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'dqm', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
-- A command addressed to one server goes only there (server 1's poll takes
-- up again its own message 2, which it has not answered, and passes the
-- other over).
CALL dispatcher.post(201, '1', '1', message_id => NULL, target_mbox => 'DRMBOX_2');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'D', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);

-- Interrupting a command in service sends its server an out-of-band message.
CALL dispatcher.get_oob(NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.interrupt(2);
CALL dispatcher.get_oob(NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.get_oob(NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.reply('a', 2, 102, E'interrupted\n', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.wait_reply(2, 5);
-- Interrupting a queued command withdraws it with an error reply.
CALL dispatcher.post(200, '100', message_id => NULL);
CALL dispatcher.interrupt(4);
CALL dispatcher.wait_reply(4, 5);
CALL dispatcher.interrupt(4);

-- A submitter that gives up withdraws its command: a queued one goes ...
CALL dispatcher.post(15, '77', 'q', 'r', message_id => NULL);
CALL dispatcher.wait_reply(5, 0);
SELECT id, command, state FROM dispatcher.messages ORDER BY id;
-- ... one in service is interrupted, and its late reply dropped.
CALL dispatcher.wait_reply(3, 0);
SELECT id, state FROM dispatcher.message ORDER BY id;
CALL dispatcher.get_oob(NULL, NULL, NULL, NULL, NULL, NULL);
CALL dispatcher.reply('b', 3, 102, E'interrupted\n', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
SELECT (SELECT count(*) FROM dispatcher.message) AS messages,
       (SELECT count(*) FROM dispatcher.reply_message) AS replies;

-- A command no running server could take is refused at once.
CALL dispatcher.post(201, '1', '1', message_id => NULL, target_mbox => 'DRMBOX_9');
CALL dispatcher.post(15, 'x', 'q', 'r', message_id => NULL);
CALL dispatcher.post(15, '99', 'q', 'r', message_id => NULL);

-- A refresh is answered only when it fails: its submitter stops waiting as
-- soon as a server took it, with no reply code.
CALL dispatcher.post(20, '77', message_id => NULL);
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
CALL dispatcher.wait_reply(6, 5);
SELECT count(*) AS advisory_held FROM pg_locks
 WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND classid <> dispatcher.bell_class();

-- An idle poll returns type 1 (the server then waits for word of new work
-- on its own connection).
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);

-- An unknown mailbox is an error on the stack, not an exception.
CALL listener.get_cmd_blk(9, 'NOBODY', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);

-- A server whose session ends (here: whose row names a backend that is
-- gone) holds no message: the next poll of any server answers what it
-- served with an error that says so, and hands it to nobody else.
CALL dispatcher.post(201, '5', '5', message_id => NULL, target_mbox => 'DRMBOX_1');
CALL listener.get_cmd_blk(1, 'DRMBOX_1', 'DQM', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
UPDATE draserm.server SET backend_start = '-infinity' WHERE audsid = 1;
CALL listener.get_cmd_blk(2, 'DRMBOX_2', 'D', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
SELECT name FROM draserm.server ORDER BY name;
SELECT id, state, server_name FROM dispatcher.message;
CALL dispatcher.wait_reply(7, 1);
-- With no server of personality M left, a command for one is refused.
CALL dispatcher.post(18, message_id => NULL);
-- The submitter learns it itself as well, without any poll.
CALL draserm.add('Q', NULL, NULL, NULL);
CALL dispatcher.post(201, '6', '6', message_id => NULL, target_mbox => 'DRMBOX_3');
CALL listener.get_cmd_blk(3, 'DRMBOX_3', 'Q', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 500, NULL, NULL);
UPDATE draserm.server SET backend_start = '-infinity' WHERE audsid = 3;
CALL dispatcher.wait_reply(8, 5);

-- Message ids wrap to ids not in use (1 is).
SELECT setval('dispatcher.message_seq', 1, false);
CALL dispatcher.post(201, message_id => NULL);
SELECT setval('dispatcher.message_seq', 2147483646);
CALL dispatcher.post(201, message_id => NULL);
CALL dispatcher.post(201, message_id => NULL);
SELECT id FROM dispatcher.message ORDER BY id;

CALL draserm.upd('DRSRV_2', 'RUN', 'DQ', 0);
SELECT name, person_mask, status FROM draserm.server;
CALL draserm.upd('DRSRV_9', 'RUN', 'DQ', 0);
CALL draserm.del('DRSRV_2');
SELECT count(*) FROM draserm.server;

-- A look that loses a race for a lock finds nothing and says nothing (the
-- server looks again); any other failure is reported.
BEGIN;
CREATE OR REPLACE FUNCTION listener.take(sid integer, mbox text, pmask text, keys integer,
    OUT cmd_type integer, OUT disp_id integer,
    OUT disp_return_address text, OUT disp_user text, OUT disp_command integer,
    OUT disp_arg1 text, OUT disp_arg2 text, OUT disp_arg3 text, OUT disp_arg4 text,
    OUT disp_arg5 text, OUT disp_arg6 text, OUT disp_arg7 text, OUT disp_arg8 text,
    OUT disp_arg9 text, OUT disp_arg10 text,
    OUT dml_numpkeys integer, OUT dml_cid integer)
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = CASE sid WHEN 1 THEN '40P01' WHEN 2 THEN '55P03' ELSE '22012' END;
END $$;
SELECT s, cmd_type, dml_numpkeys, error_stack IS NULL AS quiet
  FROM generate_series(1, 3) s, LATERAL listener.poll(s, 'DRMBOX_1', 'D', 500) p ORDER BY s;
ROLLBACK;

-- The bell: a poll that could find nothing ends holding it, so that the
-- next command committed rings the server awake; a poll that found work
-- lets it go, and so does the busy server's next poll that finds more.
DELETE FROM dispatcher.message;
CALL draserm.add('DQM', NULL, NULL, NULL);
SELECT audsid AS sid, mbox FROM draserm.server
 WHERE backend_pid = pg_backend_pid() AND draserm.alive(audsid) \gset
CREATE TEMP VIEW bell AS
  SELECT count(*) AS bell_held FROM pg_locks
   WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND mode = 'ShareLock'
     AND classid = dispatcher.bell_class() AND objid = 0;
SELECT cmd_type FROM listener.poll(:sid, :'mbox', 'DQM', 500);
SELECT * FROM bell;
CALL dispatcher.post(201, '1', '1', message_id => NULL, target_mbox => :'mbox');
SELECT cmd_type, disp_arg1 FROM listener.poll(:sid, :'mbox', 'DQM', 500);
SELECT * FROM bell;
CALL dispatcher.post(201, '2', '2', message_id => NULL, target_mbox => :'mbox');
CALL pg_temp.answered(:sid);
SELECT cmd_type, disp_arg1 FROM listener.poll(:sid, :'mbox', 'DQM', 500);
SELECT * FROM bell;
CALL pg_temp.answered(:sid);
SELECT cmd_type FROM listener.poll(:sid, :'mbox', 'DQM', 500);
SELECT * FROM bell;

-- The door weighs what it queues as a row put in without a weight is
-- weighed: an add short, a sleep a user's own work.
BEGIN;
SELECT count(dispatcher.enqueue(c, array_fill(NULL::text, ARRAY[10]))) AS queued
  FROM (VALUES (201), (200)) v(c);
SELECT m.command, m.weight,
       m.weight IS NOT DISTINCT FROM dispatcher.weight(r.kind, m.command, m.args) AS as_routed
  FROM dispatcher.message m JOIN dispatcher.command_route r ON r.command = m.command
 WHERE m.state = 'Q' ORDER BY m.id;
ROLLBACK;

-- A command is refused before anything of it is queued when an argument is
-- longer than a slot holds, or when it lacks one without which the server
-- could only fail; each refusal names the command, the argument and what it
-- must hold. Any other empty number still goes (the server counts it as 0),
-- and so do arguments beyond a command's own and an unknown code.
CREATE FUNCTION pg_temp.sent(cmd integer, args text[]) RETURNS text
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM dispatcher.enqueue(cmd, args || array_fill(NULL::text, ARRAY[10 - cardinality(args)]));
  RAISE EXCEPTION USING ERRCODE = 'DRQ01', MESSAGE = 'queued';
EXCEPTION WHEN OTHERS THEN
  RETURN SQLERRM;
END $$;
SELECT cmd, CASE WHEN octet_length(array_to_string(args, ',')) > 100
                 THEN octet_length(args[2]) || ' bytes in argument 2'
                 ELSE args::text END AS args,
       pg_temp.sent(cmd, args) AS answer
  FROM (VALUES
    (10, ARRAY['77']), (10, ARRAY['77', '', '1', 'C']), (10, ARRAY['77', '0', '1', 'C']),
    (10, ARRAY['77', 'two', '1', 'C']), (10, ARRAY['77', '1', '1']),
    (10, ARRAY['77', '1', '1', '']), (10, ARRAY['77', '1', '', 'C']),
    (11, ARRAY['77']), (11, ARRAY['77', '2']), (11, ARRAY['77', '2', '0', '1', 'C']),
    (11, ARRAY['77', '2', '3', '1', 'C']), (11, ARRAY['77', '2', '2', '1']),
    (11, ARRAY['77', '2', '2', '1', ' C']), (11, ARRAY['77', ' 2 ', '2', '1', 'R']),
    (29, ARRAY['77', '1']), (29, ARRAY['77', '1', 'C', 'extra']),
    (15, ARRAY['77', 'cat']), (15, ARRAY['77', 'cat', '  ']), (15, ARRAY['77', 'cat', 'r']),
    (43, ARRAY['77', 'cat']), (43, ARRAY['77', 'cat', '0']), (43, ARRAY['77', 'cat', '0', '100']),
    (43, ARRAY['77', 'cat', '0', '100', '']), (43, ARRAY['77', 'cat', '0', '100', '0']),
    (10, ARRAY['77', '1', '-1', 'C']), (11, ARRAY['77', '1', '1', '1.5', 'C']),
    (29, ARRAY['77', '', 'C']), (12, ARRAY['77']), (12, ARRAY['77', '-1']), (12, ARRAY['77', '0']),
    (43, ARRAY['77', 'cat', '-1', '100', '0']), (43, ARRAY['77', 'cat', '0', '-1', '0']),
    (43, ARRAY['77', 'cat', '0', '101', '0']), (43, ARRAY['77', 'cat', '0', '0', '-9']),
    (201, ARRAY['1', repeat('x', 2001)]), (201, ARRAY['1', repeat('é', 1000)]),
    (12, ARRAY['77', repeat('é', 1001)]), (45, ARRAY[]::text[])) AS c(cmd, args);
SELECT count(*) AS left_queued FROM dispatcher.message WHERE state = 'Q';

-- A server is known alive by the sign its backend left as it registered
-- (a temporary table of that backend, which goes as it ends): while this
-- session lives its servers count, and once it has ended none of them
-- does, so the door gives the answer that no server runs.
SELECT pg_backend_pid() AS gone_pid, max(audsid) AS gone_sid FROM draserm.server
 WHERE backend_pid = pg_backend_pid() \gset
SELECT draserm.alive(:gone_sid) AS alive, draserm.serving(NULL, NULL) AS serving,
       count(*) AS signs FROM draserm.sign WHERE pid = :gone_pid;
\c
-- (the session's end is over once its backend has left the activity)
SET x.gone = :'gone_pid';
DO $$
DECLARE
  until timestamptz := clock_timestamp() + interval '120 s';
BEGIN
  WHILE EXISTS (SELECT 1 FROM pg_stat_activity
                 WHERE pid = current_setting('x.gone')::integer) LOOP
    IF clock_timestamp() > until THEN
      RAISE EXCEPTION 'the ended session''s backend never left the activity';
    END IF;
    PERFORM pg_sleep(0.01);
    -- (the activity is read once a transaction unless let go)
    PERFORM pg_stat_clear_snapshot();
  END LOOP;
END $$;
SELECT draserm.alive(:gone_sid) AS alive, draserm.serving(NULL, NULL) AS serving;
CALL dispatcher.post(201, '1', '1', message_id => NULL);

-- The holds: a server's hold session takes a gate slot of its own, and
-- keeps it; a slot freed by a server that is gone is the next server's.
-- Nothing is made before it is needed: a queued message brings its line
-- row, a server's move its gate row. The rows are the servers' alone: no
-- other role may read, lock or change them.
DELETE FROM dispatcher.message;
DELETE FROM draserm.server;
CALL draserm.add('Q', NULL, NULL, NULL) \gset h1_
CALL draserm.add('Q', NULL, NULL, NULL) \gset h2_
\set h1 :h1_audsid
\set h2 :h2_audsid
SELECT listener.hold_slot(:h1) AS first_slot, listener.hold_slot(:h2) AS second_slot,
       listener.hold_slot(:h1) AS first_again, listener.hold_slot(999) AS not_registered;
SELECT count(*) AS rows_made FROM dispatcher.hold;
SELECT has_table_privilege('kestrin_user', 'dispatcher.hold', 'SELECT') AS users_read,
       has_table_privilege('kestrin_user', 'dispatcher.hold', 'UPDATE') AS users_lock;
DELETE FROM draserm.server WHERE audsid = :h1;
CALL draserm.add('Q', NULL, NULL, NULL) \gset h3_
SELECT listener.hold_slot(:h3_audsid) AS slot_of_the_next;
-- The moves of slot 0 (the session's, noted by hold_slot): one that took
-- or answered something lets the row it holds go and makes the next,
-- which the next transaction locks; one that did not makes none, and the
-- server holds no gate.
\set hold 'SELECT pg_catalog.set_config(''listener.gate_k'', h.k::text, false) IS NOT NULL AS held FROM (SELECT x.k FROM dispatcher.hold x WHERE x.slot = 0 ORDER BY x.k DESC LIMIT 1 FOR UPDATE SKIP LOCKED) h'
BEGIN;
SELECT listener.gate_next(true);
COMMIT;
BEGIN;
:hold;
SELECT count(*) AS gates, count(*) FILTER (WHERE h.xmax <> '0'::xid) AS locked
  FROM dispatcher.hold h WHERE h.slot = 0;
SELECT listener.gate_next(true);
COMMIT;
SELECT count(*) AS gates_after_a_move FROM dispatcher.hold h WHERE h.slot = 0;
BEGIN;
:hold;
SELECT listener.gate_next(false);
COMMIT;
SELECT count(*) AS gates_when_idle FROM dispatcher.hold h WHERE h.slot = 0;
-- A wait on a row nobody holds ends at once and locks nothing; a wait on
-- the line row of a queued message its submitter does not hold likewise.
SELECT 'waited for nobody' AS wait FROM (SELECT dispatcher.wait_on(0, NULL, 1000)) w;
INSERT INTO dispatcher.hold (slot, k) VALUES (-1, 7);
SELECT 'not held' AS line, (SELECT h.xmax = '0'::xid FROM dispatcher.hold h
                             WHERE h.slot = -1 AND h.k = 7) AS untouched
  FROM (SELECT dispatcher.wait_on(-1, 7, 1000)) w;
DELETE FROM dispatcher.hold WHERE slot = -1 AND k = 7;
