-- The sessions of the servers' log-ons, and how long they wait for locks.

-- The sessions of each log-on of a server (its main and transport
-- sessions as it logs on, its fence and reader sessions as each opens),
-- each recorded by the session itself before anything else runs in it,
-- under the number its log-on drew (tag): so that the server can ask how
-- long any of its sessions has waited for a lock (listener.lock_wait).
-- Only the servers' login reads or writes it.
CREATE UNLOGGED TABLE IF NOT EXISTS listener.session (
  pid     integer PRIMARY KEY,
  started timestamptz NOT NULL,
  tag     bigint NOT NULL
);
CALL dr_def.make_index('listener.session', 'session_tag',
  $i$CREATE INDEX IF NOT EXISTS session_tag ON listener.session (tag)$i$);

-- Records the calling session under its log-on's tag; what ended sessions
-- left goes.
CREATE OR REPLACE FUNCTION listener.own_session(tag bigint) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO listener.session AS x (pid, started, tag)
  SELECT pg_backend_pid(), a.backend_start, own_session.tag
    FROM pg_stat_get_activity(pg_backend_pid()) a
   WHERE a.backend_start IS NOT NULL
  ON CONFLICT (pid) DO UPDATE SET started = excluded.started, tag = excluded.tag;
  DELETE FROM listener.session x
   WHERE NOT EXISTS (SELECT 1 FROM pg_stat_get_activity(x.pid) a
                      WHERE a.backend_start = x.started);
END $$;

-- How long (milliseconds) the session of a server's log-on (its tag) that
-- has waited longest for a lock another session holds has waited so far,
-- -1 when none waits; and the bound past which a batch gives its server
-- back (dispatcher.lock_wait). A server asks while a statement of a batch
-- takes long: a statement that computes waits for no lock.
CREATE OR REPLACE FUNCTION listener.lock_wait(tag bigint, OUT waited integer, OUT bound integer)
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM pg_stat_clear_snapshot();
  SELECT coalesce(max(extract(epoch FROM clock_timestamp()
                              - coalesce(l.waitstart, clock_timestamp())) * 1000), -1)::integer
    INTO waited
    FROM listener.session s JOIN pg_locks l ON l.pid = s.pid AND NOT l.granted
   WHERE s.tag = lock_wait.tag
     AND EXISTS (SELECT 1 FROM pg_stat_get_activity(s.pid) a WHERE a.backend_start = s.started);
  bound := dispatcher.lock_wait();
END $$;

-- The same, with who holds the lock that the session which has waited
-- longest waits for (as one line: process, application, login of each):
-- what a server held up for long says in its log. Every login may read
-- the activity's process, application and login of any session.
CREATE OR REPLACE FUNCTION listener.lock_holders(tag bigint, OUT waited integer, OUT bound integer,
                                                 OUT holders text)
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  w record;
BEGIN
  PERFORM pg_stat_clear_snapshot();
  SELECT s.pid, (extract(epoch FROM clock_timestamp()
                         - coalesce(l.waitstart, clock_timestamp())) * 1000)::integer AS ms
    INTO w
    FROM listener.session s JOIN pg_locks l ON l.pid = s.pid AND NOT l.granted
   WHERE s.tag = lock_holders.tag
     AND EXISTS (SELECT 1 FROM pg_stat_get_activity(s.pid) a WHERE a.backend_start = s.started)
   ORDER BY l.waitstart NULLS LAST LIMIT 1;
  waited := coalesce(w.ms, -1);
  bound := dispatcher.lock_wait();
  IF w.pid IS NOT NULL THEN
    SELECT string_agg(format('process %s (application %s, login %s)', b.pid,
                             coalesce(nullif(a.application_name, ''), 'unnamed'),
                             coalesce(pg_get_userbyid(a.usesysid)::text, 'unknown')),
                      ', ' ORDER BY b.pid)
      INTO holders
      FROM unnest(pg_blocking_pids(w.pid)) b(pid)
      LEFT JOIN pg_stat_get_activity(b.pid) a ON true;
  END IF;
END $$;
