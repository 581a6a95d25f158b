-- The server's poll for its next message (the look: 07_listener_4_look.sql).
-- Message types: 1 nothing arrived, 2 a command, 3 a batch of changed rows,
-- 4 a linguistic request, 5 a text-loading batch. A poll looks once and
-- returns at once: an idle server waits on its own connection for the
-- notification (channel dispatcher_work) that whoever queues work sends in
-- the same transaction, and looks anyway after a second or so.

CREATE SCHEMA IF NOT EXISTS listener;

-- The gates (see dispatcher.hold): a server's hold session, on a
-- connection of its own, holds its gate row FOR UPDATE in a transaction
-- from a poll that took something until a look that took nothing: the
-- submitters of what it takes and serves wait on it. The transaction of a poll takes
-- what it takes there, that of a final reply answers there (with the next
-- poll), and each commits with a move: the row held is deleted and the
-- next made (listener.gate_next), and the next transaction locks that one
-- (the server's own statement, see dr/drm). So a commit that took or
-- answered something wakes those waiting on the gate, who find the row
-- gone and so lock nothing. A server busy with one command for long
-- renews its hold every two seconds (a move of its own), so that it keeps
-- no transaction id longer; a server whose look found nothing holds no
-- gate, and no transaction id at all (an idle server, or one that heard
-- of a command another took): the submitters of what it takes next look
-- for it in short sleeps, until its take makes a gate again.

-- The slot of the server of session id sid, for its hold session: its row
-- of listener.gate, made now when it has none (the first slot no running
-- server has). Runs outside the hold's transaction, before it, as the
-- hold session opens (again, after it was lost), and notes the slot in the
-- session for the gate's moves; what a hold session of the slot left
-- (one that was lost, or a server that ended) goes. Null for a server
-- that is not registered.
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
  DELETE FROM dispatcher.hold h
   WHERE (h.slot, h.k) IN (SELECT x.slot, x.k FROM dispatcher.hold x WHERE x.slot = n
                           FOR UPDATE SKIP LOCKED);
  PERFORM set_config('listener.gate_slot', n::text, false);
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
  RETURN n;
END $$;

-- The gate's move, in the hold session's transaction before it commits:
-- the row it holds (its lock noted it in listener.gate_k) goes, and the
-- next is made when the transaction took or answered something (moved, or
-- the mark listener.moved that a final reply leaves): its submitters wait
-- on that one. A look that took nothing, and answered nothing, makes none
-- (a server idle since its last move, or one that found the command it
-- heard of taken by another): the server holds no gate from this commit
-- on, and what is left of its slot goes too. (A row a waiter shares this
-- instant is left: one that met a row nobody held.)
CREATE OR REPLACE FUNCTION listener.gate_next(moved boolean) RETURNS void
LANGUAGE plpgsql SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off AS $$
DECLARE
  myslot integer := nullif(current_setting('listener.gate_slot', true), '')::integer;
  held bigint := nullif(current_setting('listener.gate_k', true), '')::bigint;
  ok text;
BEGIN
  IF myslot IS NULL THEN
    RETURN;
  END IF;
  IF held IS NOT NULL THEN
    DELETE FROM dispatcher.hold h WHERE h.slot = myslot AND h.k = held;
    ok := set_config('listener.gate_k', '', false);
  END IF;
  IF moved OR current_setting('listener.moved', true) = '1' THEN
    ok := set_config('listener.moved', '', false);
    INSERT INTO dispatcher.hold (slot, k) VALUES (myslot, nextval('dispatcher.hold_seq'));
  ELSIF held IS NOT NULL THEN
    DELETE FROM dispatcher.hold h
     WHERE (h.slot, h.k) IN (SELECT x.slot, x.k FROM dispatcher.hold x WHERE x.slot = myslot
                             FOR UPDATE SKIP LOCKED);
  END IF;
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
