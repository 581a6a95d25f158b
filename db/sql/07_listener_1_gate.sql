-- The server's poll for its next message (the look: 07_listener_4_look.sql).
-- Message types: 1 nothing arrived, 2 a command, 3 a batch of changed rows,
-- 4 a linguistic request, 5 a text-loading batch. A poll looks once and
-- returns at once: an idle server waits on its own connection for the
-- notification (channel dispatcher_work) that whoever queues work sends in
-- the same transaction, and looks anyway after a second or so.

CREATE SCHEMA IF NOT EXISTS listener;

-- The gates: each server holds, on a connection of its own (its hold
-- session), one of its two gate views at all times, in a transaction that
-- writes nothing until the final reply of a command: it answers in that
-- transaction and commits it, so that the submitter waiting on the gate
-- wakes the moment the reply is there, and takes the other view in the
-- next one. After each poll it moves the same way, so that a submitter
-- whose command is queued wakes the moment a poll has committed what it
-- took. Two views, taken in turn, so that a submitter which found one held
-- before it looked at its message cannot wait on it taken again after a
-- poll it did not see.

-- The slot of the server of session id sid, for its hold session: its row
-- of listener.gate, made now when it has none (the first slot no running
-- server has), with the two views of the slot. Runs outside the hold's
-- transaction, before it. Null for a server that is not registered.
CREATE OR REPLACE FUNCTION listener.hold_slot(sid integer) RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  srv text := (SELECT s.name FROM draserm.server s WHERE s.audsid = sid);
  n integer;
BEGIN
  IF srv IS NULL THEN
    RETURN NULL;
  END IF;
  DELETE FROM listener.gate g
   WHERE NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = g.server_name);
  LOOP
    SELECT g.slot INTO n FROM listener.gate g WHERE g.server_name = srv;
    EXIT WHEN FOUND;
    BEGIN
      INSERT INTO listener.gate (slot, server_name)
      SELECT min(x), srv FROM generate_series(0, 32767) x
       WHERE NOT EXISTS (SELECT 1 FROM listener.gate g WHERE g.slot = x);
    EXCEPTION WHEN unique_violation THEN
      NULL;  -- another server took that slot in between: the next
    END;
  END LOOP;
  FOR p IN 0 .. 1 LOOP
    IF to_regclass(dispatcher.gate_view(n, p)) IS NULL THEN
      BEGIN
        EXECUTE format('CREATE VIEW %s AS SELECT', dispatcher.gate_view(n, p));
      EXCEPTION WHEN duplicate_table OR unique_violation THEN
        NULL;
      END;
    END IF;
  END LOOP;
  RETURN n;
END $$;

-- The waits of an earlier poll, which slept between looks in the database.
DROP FUNCTION IF EXISTS listener.idle_wait(), listener.busy_step(), listener.idle_step(),
  listener.busy_window();

-- Puts the session's advisory locks right after a look that failed: the
-- failed block undid the look's rows and settings but not the bell, a
-- session-level lock (see dispatcher.wake), which the next look takes
-- afresh. (mbox is what an earlier install's callers pass.)
CREATE OR REPLACE PROCEDURE listener.let_go(sid integer, mbox text)
LANGUAGE plpgsql AS $$
BEGIN
  WHILE EXISTS (SELECT 1 FROM pg_locks x
                 WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid() AND x.granted
                   AND x.objsubid = 2 AND x.mode = 'ShareLock'
                   AND x.classid::bigint = dispatcher.bell_class() AND x.objid = 0) LOOP
    EXIT WHEN NOT pg_advisory_unlock_shared(dispatcher.bell_class(), 0);
  END LOOP;
  PERFORM set_config('dispatcher.bell', '', false);
END $$;
