-- The server's poll for its next message (the look: 07_listener_4_look.sql).
-- Message types: 1 nothing arrived, 2 a command, 3 a batch of changed rows,
-- 4 a linguistic request, 5 a text-loading batch. A poll looks once and
-- returns at once: an idle server waits on its own connection for the
-- notification (channel dispatcher_work) that whoever queues work sends in
-- the same transaction, and looks anyway after a second or so.

CREATE SCHEMA IF NOT EXISTS listener;

-- The gates (see dispatcher.hold_row): each server holds, on a connection
-- of its own (its hold session), one of its gate rows at all times, in a
-- transaction that writes nothing until the final reply of a command: it
-- answers in that transaction and commits it, so that the submitter
-- waiting on the gate wakes the moment the reply is there, and takes
-- another gate row in the next one. After each poll it moves the same
-- way, so that a submitter whose command is queued wakes the moment a poll
-- has committed what it took. A gate row is held FOR UPDATE, which needs a
-- transaction id: a server busy with one command for long renews its hold
-- every few seconds (a new transaction, a new row), so that it keeps no
-- dead row of anyone's from being cleaned for longer.

-- The slot of the server of session id sid, for its hold session: its row
-- of listener.gate, made now when it has none (the first slot no running
-- server has), with the slot's gate rows. Runs outside the hold's
-- transaction, before it, as the hold session opens (again, after it was
-- lost). Null for a server that is not registered. (It makes the slot's
-- two gate views as well, which a server of the build before this one
-- locks instead.)
--
-- The hold session signs for the server too: the sign of the server's
-- registered backend (see draserm.sign) becomes this session's temporary
-- table, so that the server counts as alive while either session lives.
-- A server whose transport was lost (an administrator ended it) still
-- answers the command it serves on its hold session, and nobody settles
-- that command as the command of a server that ended meanwhile; once the
-- hold session ends as well, the server is gone.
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
  INSERT INTO dispatcher.hold_row (slot, k)
  SELECT n, x FROM generate_series(0, dispatcher.gate_rows() - 1) x
  ON CONFLICT DO NOTHING;
  -- (a session that may not make temporary tables leaves no sign: the
  -- server is then known by its registered backend's activity alone)
  BEGIN
    CREATE TEMPORARY TABLE IF NOT EXISTS dr$server_sign ();
    INSERT INTO draserm.sign AS g (pid, login, started, rel)
    SELECT s.backend_pid, s.backend_login, s.backend_start, 'pg_temp.dr$server_sign'::regclass
      FROM draserm.server s WHERE s.audsid = sid
    ON CONFLICT (pid) DO UPDATE SET login = excluded.login, started = excluded.started,
                                    rel = excluded.rel
    WHERE (g.login, g.started, g.rel) IS DISTINCT FROM (excluded.login, excluded.started, excluded.rel);
  EXCEPTION WHEN insufficient_privilege THEN
    NULL;
  END;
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

-- (the take of a gate row is the server's own statement: see dr/drm)
DROP FUNCTION IF EXISTS listener.hold(integer);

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
