-- The registry of running servers. A server registers on its transport
-- connection; that connection's backend identifies it to dispatcher.get_oob
-- and stands for the server: the server lives while that very backend does
-- (its process id and start time, see draserm.backend_live), so that others
-- can tell at once that a server died. Nothing a user or his code can hold
-- (an advisory lock, a row of his) counts: any session may take any
-- advisory lock, so a lock was no sign of a server.

CREATE SCHEMA IF NOT EXISTS draserm;
CREATE SEQUENCE IF NOT EXISTS draserm.server_seq;

CREATE TABLE IF NOT EXISTS draserm.server (
  name        varchar(29) PRIMARY KEY,
  mbox        varchar(29) NOT NULL UNIQUE,
  audsid      integer NOT NULL UNIQUE,
  person_mask varchar(30),
  status      varchar(16) NOT NULL DEFAULT 'RUN',
  idle_time   integer NOT NULL DEFAULT 0,
  backend_pid integer NOT NULL,
  started_at  timestamptz NOT NULL DEFAULT clock_timestamp(),
  updated_at  timestamptz NOT NULL DEFAULT clock_timestamp()
);
-- When the server last took a message (the poll looks more often while busy).
CALL dr_def.add_column('draserm.server', 'served_at', $c$timestamptz NOT NULL DEFAULT '-infinity'$c$);
-- The real path of the server's log file (null while it logs to standard
-- output): no server's file store reads it as a document.
CALL dr_def.add_column('draserm.server', 'log_path', 'text');

-- The login and start time of the backend that registered the server:
-- with its process id they name that one backend, whose process id a later
-- backend may reuse.
CALL dr_def.add_column('draserm.server', 'backend_login', 'oid');
CALL dr_def.add_column('draserm.server', 'backend_start', 'timestamptz');
-- Servers were once known alive by an advisory lock, which anyone may take.
DROP FUNCTION IF EXISTS draserm.lock_class();

-- The sign a server's backend leaves as it registers (draserm.add): a
-- temporary table of its session, which lives exactly as long as that
-- backend (the backend drops it as it ends, however its session ends), and
-- which no other session can make or keep: a relation's id is the
-- database's to give, and another session's temporary tables are out of
-- everyone's reach. The row that names it is not logged, so that a crash,
-- which ends every backend without their dropping anything, leaves no sign
-- standing; after a clean restart the row is left, its table gone. The
-- table is in this database's catalog, so a sign is always of a backend
-- connected to this database. Only the servers' login reads or writes it.
CREATE UNLOGGED TABLE IF NOT EXISTS draserm.sign (
  pid     integer PRIMARY KEY,
  login   oid NOT NULL,
  started timestamptz,
  rel     oid NOT NULL
);
REVOKE ALL ON draserm.sign FROM PUBLIC;

-- True while the backend of this process id, login and start time lives
-- and serves this database. The start time names one backend for good (a
-- later one may reuse the id, never both), and nobody can give his session
-- another's. A backend of another database of the cluster is no server of
-- this one, live as it may be: a database restored from a dump of another
-- holds that one's registry, whose servers serve the other. The owner's
-- rights see it for every session of the servers' login and of the users
-- it serves (a session of a role it cannot see, a superuser's, shows none,
-- and is then known by its id and login). A backend that left its sign
-- (draserm.sign) is known by it, an index look-up or two: reading the
-- activity of the backends copies the state of every session the cluster
-- has, which costs in proportion to them and at every call. That activity
-- is read for any other backend, once in a transaction, which keeps it: a
-- caller whose transaction may have read it a while ago (a submitter waits
-- for its reply inside one) calls pg_stat_clear_snapshot() first, once for
-- the statement rather than here for every row.
--
-- The signs that stand: their rows, and the temporary tables their
-- sessions made, which go with those sessions. Only the servers' login
-- and its own functions read them.
CALL dr_def.make_view('draserm.standing_sign', $v$
  SELECT g.pid, g.login, g.started
    FROM draserm.sign g JOIN pg_catalog.pg_class c ON c.oid = g.rel
   WHERE c.relpersistence = 't' AND c.relname = 'dr$server_sign'$v$);
REVOKE ALL ON draserm.standing_sign FROM PUBLIC;

-- The registered servers with whether their backend's sign stands: what a
-- statement that asks it of every server reads, a join of a few rows
-- rather than a look-up per server. (A server whose sign does not stand
-- may still live: draserm.backend_live says.)
CALL dr_def.make_view('draserm.server_signed', $v$
  SELECT s.name, s.mbox, s.audsid, s.person_mask, s.backend_pid, s.backend_login, s.backend_start,
         g.pid IS NOT NULL AS signed
    FROM draserm.server s
    LEFT JOIN draserm.standing_sign g
      ON g.pid = s.backend_pid AND g.login = s.backend_login
     AND g.started IS NOT DISTINCT FROM s.backend_start$v$);
REVOKE ALL ON draserm.server_signed FROM PUBLIC;

-- Whether the backend's sign stands, for one backend.
CREATE OR REPLACE FUNCTION draserm.signed(pid integer, login oid, started timestamptz)
RETURNS boolean
LANGUAGE sql STABLE AS $$
  SELECT EXISTS (SELECT 1 FROM draserm.standing_sign g
                  WHERE g.pid = $1 AND g.login = $2 AND g.started IS NOT DISTINCT FROM $3)
$$;
REVOKE ALL ON FUNCTION draserm.signed(integer, oid, timestamptz) FROM PUBLIC;

CREATE OR REPLACE FUNCTION draserm.backend_live(pid integer, login oid, started timestamptz)
RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF pid IS NULL OR login IS NULL THEN
    RETURN false;
  END IF;
  IF draserm.signed(pid, login, started) THEN
    RETURN true;
  END IF;
  RETURN EXISTS (SELECT 1 FROM pg_stat_get_activity(pid) a
                  WHERE a.usesysid = login AND a.backend_start IS NOT DISTINCT FROM started
                    AND a.datid = (SELECT d.oid FROM pg_database d
                                    WHERE d.datname = current_database()));
END $$;
REVOKE ALL ON FUNCTION draserm.backend_live(integer, oid, timestamptz) FROM PUBLIC;

-- True when a registered server that lives would take a command of the
-- personality letter pers (null: any server will do) or, with box, the one
-- server of that mailbox: what a door asks before it queues a command.
-- A server whose sign stands (draserm.sign) is found by it alone, in one
-- statement; only when none is, the activity of every backend is read
-- afresh (draserm.backend_live), as the answer that no server runs says
-- what it read.
CREATE OR REPLACE FUNCTION draserm.serving(pers text, box text) RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM draserm.server_signed s
              WHERE CASE WHEN box IS NOT NULL THEN s.mbox = box
                         ELSE pers IS NULL OR position(pers IN coalesce(s.person_mask, '')) > 0 END
                AND s.signed) THEN
    RETURN true;
  END IF;
  PERFORM pg_stat_clear_snapshot();
  RETURN EXISTS (SELECT 1 FROM draserm.server s
                  WHERE CASE WHEN box IS NOT NULL THEN s.mbox = box
                             ELSE pers IS NULL OR position(pers IN coalesce(s.person_mask, '')) > 0 END
                    AND draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start));
END $$;
REVOKE ALL ON FUNCTION draserm.serving(text, text) FROM PUBLIC;

-- The login and start time of the calling session's backend, as
-- backend_live reads them.
CREATE OR REPLACE FUNCTION draserm.me(OUT login oid, OUT started timestamptz)
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT a.usesysid, a.backend_start FROM pg_stat_get_activity(pg_backend_pid()) a
$$;
REVOKE ALL ON FUNCTION draserm.me() FROM PUBLIC;

-- True while the server of this session id is registered and the backend
-- that registered it lives.
CREATE OR REPLACE FUNCTION draserm.alive(audsid integer) RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM pg_stat_clear_snapshot();
  RETURN EXISTS (SELECT 1 FROM draserm.server s
                  WHERE s.audsid = alive.audsid
                    AND draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start));
END $$;

-- Register the calling server: its name, mailbox address and session id.
-- Nothing here waits for a lock another session holds for longer than a
-- few seconds: past them, registration fails and says what it waited for.
CREATE OR REPLACE PROCEDURE draserm.add(person_mask text, INOUT name text,
                                        INOUT addr text, INOUT audsid integer)
LANGUAGE plpgsql SET lock_timeout = '5s' AS $$
DECLARE
  n integer;
  what text;
BEGIN
  CALL dispatcher.recover_stale();
  n := nextval('draserm.server_seq');
  name := 'DRSRV_' || n;
  addr := 'DRMBOX_' || n;
  audsid := n;
  INSERT INTO draserm.server (name, mbox, audsid, person_mask, backend_pid, backend_login,
                              backend_start)
  SELECT add.name, add.addr, add.audsid, upper(add.person_mask), pg_backend_pid(), m.login,
         m.started
    FROM draserm.me() m;
  -- The backend's sign (see draserm.sign); a session that may not make
  -- temporary tables leaves none, and is known by its activity.
  BEGIN
    CREATE TEMPORARY TABLE IF NOT EXISTS dr$server_sign ();
    INSERT INTO draserm.sign (pid, login, started, rel)
    SELECT pg_backend_pid(), m.login, m.started, 'pg_temp.dr$server_sign'::regclass
      FROM draserm.me() m
    ON CONFLICT (pid) DO UPDATE SET login = excluded.login, started = excluded.started,
                                    rel = excluded.rel
    -- (a session that signs again leaves its row as it is: each new
    -- version of one row would lengthen every look-up of it that the
    -- room makes for the session's servers)
    WHERE (draserm.sign.login, draserm.sign.started, draserm.sign.rel)
          IS DISTINCT FROM (excluded.login, excluded.started, excluded.rel);
  EXCEPTION WHEN insufficient_privilege THEN
    NULL;
  END;
EXCEPTION WHEN lock_not_available THEN
  GET STACKED DIAGNOSTICS what = PG_EXCEPTION_CONTEXT;
  CALL dr_def.raise_error(format(
    'registering the server waited %s for a lock that another session holds, and gave up: %s',
    current_setting('lock_timeout'), split_part(what, E'\n', 1)));
END $$;

-- Report a server's status, mask and idle time.
CREATE OR REPLACE PROCEDURE draserm.upd(name text, status text, person_mask text, idle_time integer)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE draserm.server s
     SET status = upd.status, person_mask = upper(upd.person_mask),
         idle_time = coalesce(upd.idle_time, 0), updated_at = clock_timestamp()
   WHERE s.name = upper(upd.name);
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format('server %s is not registered', upd.name));
  END IF;
END $$;

-- Record the calling server's log file.
CREATE OR REPLACE PROCEDURE draserm.set_log(name text, log_path text)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE draserm.server s SET log_path = set_log.log_path WHERE s.name = upper(set_log.name);
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format('server %s is not registered', set_log.name));
  END IF;
END $$;

-- The files of each registered server that no server's file store reads
-- as a document, by identity ("device:inode", as the server's stat gives
-- them): those the client library reads for it (its password file, service
-- file, SSL key and certificates) and its log, recorded by the server
-- itself as it registers (another server may well be able to read them:
-- the same account, a group they share). They go with the server's row.
CREATE TABLE IF NOT EXISTS draserm.server_file (
  name varchar(29) NOT NULL REFERENCES draserm.server (name) ON DELETE CASCADE,
  id   text NOT NULL,
  PRIMARY KEY (name, id)
);
CALL dr_def.make_index('draserm.server_file', 'server_file_id',
  $i$CREATE INDEX IF NOT EXISTS server_file_id ON draserm.server_file (id)$i$);

-- Record the calling server's files: ids, their identities separated by
-- blanks (those it recorded before go).
CREATE OR REPLACE PROCEDURE draserm.set_files(name text, ids text)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = upper(set_files.name)) THEN
    CALL dr_def.raise_error(format('server %s is not registered', set_files.name));
  END IF;
  DELETE FROM draserm.server_file f WHERE f.name = upper(set_files.name);
  INSERT INTO draserm.server_file (name, id)
  SELECT DISTINCT upper(set_files.name), x
    FROM unnest(string_to_array(ids, ' ')) x WHERE x ~ '^[0-9]+:[0-9]+$';
END $$;

-- Remove a server from the registry; what it still had is settled.
CREATE OR REPLACE PROCEDURE draserm.del(name text)
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM draserm.server s WHERE s.name = upper(del.name);
  CALL dispatcher.recover_stale();
END $$;

-- The runs of index steps in progress, one row for each step of the index
-- log (policy, operation, stage, run sequence, server) that a run holds:
-- the backend that holds it, by process id and start time. The run lives
-- while that backend does (draserm.backend_live); a row whose backend is
-- gone is a run that died, and the next run of the step takes it over.
-- Only the servers' login reads or writes it: no user, and no code run
-- for a user, holds a run. The servers take a step on their transport
-- connection, which commits each statement at once and lives as long as
-- the server.
CREATE TABLE IF NOT EXISTS draserm.step_run (
  pol_id        integer NOT NULL,
  operation     char(1) NOT NULL,
  stage         char(1) NOT NULL,
  run_seq       integer NOT NULL,
  server_id     integer NOT NULL,
  pid           integer NOT NULL,
  login         oid NOT NULL,
  backend_start timestamptz,
  PRIMARY KEY (pol_id, operation, stage, run_seq, server_id)
);
REVOKE ALL ON draserm.step_run FROM PUBLIC;

-- Takes the run of a step for the calling session: 1 when it took it now,
-- 2 when this session held it already, 0 when a live run of another
-- session holds it. Waits for no run: only for another session's take of
-- the same step, one statement long.
CREATE OR REPLACE FUNCTION draserm.take_step(pol integer, oper text, stage text, rseq integer,
                                             srv integer) RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me record := draserm.me();
  h draserm.step_run%ROWTYPE;
BEGIN
  LOOP
    SELECT * INTO h FROM draserm.step_run r
     WHERE r.pol_id = pol AND r.operation = oper AND r.stage = take_step.stage
       AND r.run_seq = rseq AND r.server_id = srv
       FOR UPDATE;
    IF NOT FOUND THEN
      INSERT INTO draserm.step_run (pol_id, operation, stage, run_seq, server_id, pid, login,
                                    backend_start)
      VALUES (pol, oper, take_step.stage, rseq, srv, pg_backend_pid(), me.login, me.started)
      ON CONFLICT DO NOTHING;
      IF FOUND THEN
        RETURN 1;
      END IF;
      CONTINUE;  -- another session took it in between: look at its row
    END IF;
    IF h.pid = pg_backend_pid() AND h.login = me.login
       AND h.backend_start IS NOT DISTINCT FROM me.started THEN
      RETURN 2;
    END IF;
    PERFORM pg_stat_clear_snapshot();
    IF draserm.backend_live(h.pid, h.login, h.backend_start) THEN
      RETURN 0;
    END IF;
    UPDATE draserm.step_run r
       SET pid = pg_backend_pid(), login = me.login, backend_start = me.started
     WHERE r.pol_id = pol AND r.operation = oper AND r.stage = take_step.stage
       AND r.run_seq = rseq AND r.server_id = srv;
    RETURN 1;
  END LOOP;
END $$;
REVOKE ALL ON FUNCTION draserm.take_step(integer, text, text, integer, integer) FROM PUBLIC;

-- Lets go of the run of a step that the calling session holds.
CREATE OR REPLACE PROCEDURE draserm.free_step(pol integer, oper text, stage text, rseq integer,
                                              srv integer)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM draserm.step_run r
   WHERE r.pol_id = pol AND r.operation = oper AND r.stage = free_step.stage
     AND r.run_seq = rseq AND r.server_id = srv
     AND r.pid = pg_backend_pid();
END $$;
REVOKE ALL ON PROCEDURE draserm.free_step(integer, text, text, integer, integer) FROM PUBLIC;

-- A database restored from a dump of another holds that one's registry:
-- its servers, and the runs of index steps they held, serve the other
-- database (see draserm.backend_live). The install takes them out, with
-- whatever else names a backend that does not serve this database; the
-- registry of its own running servers stays.
DELETE FROM draserm.server s
 WHERE NOT draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start);
DELETE FROM draserm.step_run r WHERE NOT draserm.backend_live(r.pid, r.login, r.backend_start);
