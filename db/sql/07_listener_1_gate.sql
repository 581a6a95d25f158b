-- The server's poll for its next message (the look: 07_listener_4_look.sql).
-- Message types: 1 nothing arrived, 2 a command, 3 a batch of changed rows,
-- 4 a linguistic request, 5 a text-loading batch. A poll looks once and
-- returns at once: an idle server waits on its own connection for the
-- notification (channel dispatcher_work) that whoever queues work sends in
-- the same transaction, and looks anyway after a second or so.

CREATE SCHEMA IF NOT EXISTS listener;

-- The gate and the bell: the advisory locks by which submitters wait for
-- a server's next poll, and idle servers for word of new work.

-- The waits of an earlier poll, which slept between looks in the database.
DROP FUNCTION IF EXISTS listener.idle_wait(), listener.busy_step(), listener.idle_step(),
  listener.busy_window();

-- Each poll moves the polling server's gate: it holds one of two advisory
-- locks (classes gate_class() and gate_class() + 1, keyed by its session id)
-- at all times, takes the other one and lets the one it held go when the
-- poll's transaction commits. A submitter whose command is still queued
-- waits on the gate a server holds, and so wakes the moment that server's
-- next poll has committed what it took. The gate held is noted in a setting
-- of the session; an empty one means none (a session's first poll, or one
-- after a failed look, see listener.poll).
--
-- The move comes last in a look, after everything that could fail, and
-- waits for nothing but submitters that test the new gate with a shared
-- lock held for an instant (dispatcher.held, dispatcher.wait_lock): were
-- that to last longer (10 ms) it gives up and the gate stays where it was
-- until the next poll.
CREATE OR REPLACE PROCEDURE listener.move_gate(sid integer)
LANGUAGE plpgsql AS $$
DECLARE
  setting text := 'dispatcher.gate_' || sid;
  old text := current_setting(setting, true);
  new integer := CASE WHEN old = '0' THEN 1 ELSE 0 END;
  was text := current_setting('lock_timeout');
  gate integer := dispatcher.gate_class();
  -- (what the calls below return: they are assigned rather than performed,
  -- which spares each a statement of its own on a road every poll takes)
  ok text;
BEGIN
  IF NOT pg_try_advisory_lock(gate + new, sid) THEN
    -- A submitter holds it for an instant: waited for in the lock queue,
    -- which wakes this poll the moment it is let go (a sleep between tries
    -- costs a millisecond or more where the scheduler's timers are coarse,
    -- and the poll of a busy server is what every submitter waits for).
    -- The wait is for the transaction, inside a block undone on the
    -- timeout, so that a timeout that fires as the lock is granted leaves
    -- nothing held; once granted, the session's hold is taken beside it.
    -- While this poll waits in the queue, a submitter's test finds the new
    -- gate taken and may wait on it rather than on the old one: it then
    -- wakes at the next poll, as one that tests between the move and the
    -- commit does, or looks again within its wait's bound.
    BEGIN
      ok := set_config('lock_timeout', '10', true);
      ok := pg_advisory_xact_lock(gate + new, sid);
    EXCEPTION WHEN lock_not_available THEN
      RETURN;
    END;
    ok := set_config('lock_timeout', was, true);
    IF NOT pg_try_advisory_lock(gate + new, sid) THEN
      RETURN;
    END IF;
  END IF;
  -- The old gate is this session's own, so the try is granted at once; one
  -- that another session holds is not this session's to let go (nor to
  -- wait for).
  IF old IN ('0', '1')
     AND pg_try_advisory_xact_lock(gate + old::integer, sid) THEN
    ok := pg_advisory_unlock(gate + old::integer, sid);
  END IF;
  ok := set_config(setting, new::text, false);
END $$;

-- Puts the session's advisory locks right after a look that failed: the
-- failed block undid the look's rows and settings but not its session-level
-- locks. Every gate goes (the next poll takes one afresh), and so does the
-- lock of any message this server does not have in service.
CREATE OR REPLACE PROCEDURE listener.let_go(sid integer, mbox text)
LANGUAGE plpgsql AS $$
DECLARE
  l record;
BEGIN
  FOR l IN SELECT x.classid::bigint::integer AS cls, x.objid::bigint::integer AS key
             FROM pg_locks x
            WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid() AND x.granted
              AND x.objsubid = 2 AND x.mode = 'ExclusiveLock'
              AND ((x.classid::bigint IN (dispatcher.gate_class(), dispatcher.gate_class() + 1)
                    AND x.objid::bigint = sid)
                   OR (x.classid::bigint = dispatcher.lock_class()
                       AND NOT EXISTS (SELECT 1 FROM dispatcher.message m
                                         JOIN draserm.server s ON s.name = m.server_name
                                        WHERE m.lock_key = x.objid::bigint AND m.state IN ('S', 'W')
                                          AND s.mbox = upper(let_go.mbox)))) LOOP
    -- A session-level lock may be held more than once; each unlock lets go
    -- of one hold, and the lock table shows it until the last.
    LOOP
      EXIT WHEN NOT pg_advisory_unlock(l.cls, l.key);
      EXIT WHEN NOT EXISTS (SELECT 1 FROM pg_locks x
                             WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid()
                               AND x.objsubid = 2 AND x.mode = 'ExclusiveLock'
                               AND x.classid::bigint = l.cls AND x.objid::bigint = l.key);
    END LOOP;
  END LOOP;
  PERFORM set_config('dispatcher.gate_' || sid, '', false);
  -- So does the bell: the failed block undid the setting that says it is
  -- held, and the next look takes it afresh.
  WHILE EXISTS (SELECT 1 FROM pg_locks x
                 WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid() AND x.granted
                   AND x.objsubid = 2 AND x.mode = 'ShareLock'
                   AND x.classid::bigint = dispatcher.bell_class() AND x.objid = 0) LOOP
    EXIT WHEN NOT pg_advisory_unlock_shared(dispatcher.bell_class(), 0);
  END LOOP;
  PERFORM set_config('dispatcher.bell', '', false);
END $$;
