-- Stored query expressions: the definitions of every policy in one table
-- (each policy's results live in its own table, suffix SQR, which the
-- engine makes), the blocks the engine runs on them, and the session id
-- the dispatcher puts into the commands that read or save them.
--
-- A definition belongs to the session that saved it, or with the session id
-- 'SYSTEM' to every session. A name is unique within a policy for the
-- sessions that see it: a session's own definition and a 'SYSTEM' one of
-- the same name never exist together, so that every look-up by
-- "session_id IN (:sid, 'SYSTEM')" finds one row at most.

CREATE SCHEMA IF NOT EXISTS dr_sqe;

CREATE TABLE IF NOT EXISTS dr$sqe (
  query_name  varchar(32) NOT NULL,      -- upper-cased
  session_id  varchar(32) NOT NULL,      -- the saving session's id, or 'SYSTEM'
  query_text  varchar(2000) NOT NULL,
  tstamp      timestamptz,               -- when saved
  hwmark      bigint DEFAULT 0,          -- the highest document id whose hits are stored
  pol_id      integer
);
CALL dr_def.make_index('dr$sqe', 'dr$sqe_key',
  $i$CREATE UNIQUE INDEX IF NOT EXISTS dr$sqe_key ON dr$sqe (pol_id, query_name, session_id)$i$);

-- The session id of the calling session: its process id and the start of
-- its backend in microseconds, so that a later session given the same
-- process id does not inherit the definitions of a dead one.
-- (dr_utl.session_id, made by the administrator in 98_admin.sql, reads the
-- start time, which the servers' login may not see of other users.)

-- The sign of a session that asked for its id (see dr_utl.session_id, made
-- by the administrator in 98_admin.sql, which alone reads and writes it and
-- draws from the sequence): its id, and in k the number the session drew
-- for it. Not logged: a crash, which ends every session, leaves no row.
CREATE UNLOGGED TABLE IF NOT EXISTS dr_utl.session_sign (
  pid integer PRIMARY KEY,
  sid text NOT NULL,
  k   bigint NOT NULL
);
REVOKE ALL ON dr_utl.session_sign FROM PUBLIC;
CREATE SEQUENCE IF NOT EXISTS dr_utl.session_seq;
REVOKE ALL ON SEQUENCE dr_utl.session_seq FROM PUBLIC;
-- (an earlier install kept there the random key of an advisory lock, which
-- no session draws: those rows go, and their sessions read their ids again)
DELETE FROM dr_utl.session_sign s
 WHERE s.k NOT BETWEEN 1 AND (SELECT q.last_value FROM dr_utl.session_seq q);

-- Puts the submitter's session id into the argument of a command that
-- carries one (its session_arg, see dispatcher.command_route: the sqe
-- command and the query commands). A session id the user wrote is never
-- used.
CREATE OR REPLACE FUNCTION dr_sqe.with_session(command integer, args text[]) RETURNS text[]
LANGUAGE plpgsql AS $$
DECLARE
  n integer := (SELECT r.session_arg FROM dispatcher.command_route r
                 WHERE r.command = with_session.command);
BEGIN
  IF n IS NOT NULL THEN
    args[n] := dr_utl.session_id();
  END IF;
  RETURN args;
END $$;

-- The check of a result table name the engine hands in.
CREATE OR REPLACE FUNCTION dr_sqe.result_table(tab text) RETURNS regclass
LANGUAGE sql STABLE AS $$ SELECT to_regclass(tab) $$;

-- A name's turn to be saved: one row for each name of a policy that a save
-- took, whose row lock two saves of the name take in turn, so that they
-- never both find it free. Only the servers' login may touch it, so no
-- other session can hold a save up: a user may neither read nor lock its
-- rows. A name's row goes with its last definition (dr_sqe.end_turns).
CREATE TABLE IF NOT EXISTS dr_sqe.save_turn (
  pol_id     integer NOT NULL,
  query_name text NOT NULL,   -- upper-cased
  PRIMARY KEY (pol_id, query_name)
);
REVOKE ALL ON dr_sqe.save_turn FROM PUBLIC;

-- Lets go of the turns of a policy's names (of one name, when given) that
-- no definition has any more; one a save holds now is left to it, unwaited
-- for.
CREATE OR REPLACE PROCEDURE dr_sqe.end_turns(cid integer, qname text DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM dr_sqe.save_turn t
   WHERE t.ctid IN (SELECT u.ctid FROM dr_sqe.save_turn u
                     WHERE u.pol_id = cid AND (qname IS NULL OR u.query_name = upper(qname))
                       FOR UPDATE SKIP LOCKED)
     AND NOT EXISTS (SELECT 1 FROM dr$sqe s WHERE s.pol_id = t.pol_id AND s.query_name = t.query_name);
END $$;

-- Saves a definition; status 1 (nothing saved) when the name is taken for
-- this session: by its own definition or a 'SYSTEM' one, or, saving for
-- 'SYSTEM', by any session's.
CREATE OR REPLACE PROCEDURE dr_sqe.save(cid integer, qname text, sid text, qtext text,
                                        INOUT status integer DEFAULT 0)
LANGUAGE plpgsql AS $$
BEGIN
  -- Two saves of one name wait for each other here, on the name's turn,
  -- held to the commit a few milliseconds on (the lock of the update that
  -- the conflict takes, though it changes nothing).
  INSERT INTO dr_sqe.save_turn AS t (pol_id, query_name) VALUES (cid, upper(qname))
  ON CONFLICT (pol_id, query_name) DO UPDATE SET query_name = excluded.query_name WHERE false;
  IF EXISTS (SELECT 1 FROM dr$sqe s
              WHERE s.pol_id = cid AND s.query_name = upper(qname)
                AND (s.session_id IN (sid, 'SYSTEM') OR sid = 'SYSTEM')) THEN
    status := 1;
    RETURN;
  END IF;
  INSERT INTO dr$sqe (query_name, session_id, query_text, tstamp, pol_id)
  VALUES (upper(qname), sid, qtext, clock_timestamp(), cid);
  status := 0;
END $$;

-- Deletes a definition and its results; status 1 when there is none, 2
-- when it is a 'SYSTEM' one and scope is 0 (nothing deleted).
CREATE OR REPLACE PROCEDURE dr_sqe.del(cid integer, qname text, sid text, scope integer,
                                       tab text, INOUT status integer DEFAULT 0)
LANGUAGE plpgsql AS $$
DECLARE
  owner text;
BEGIN
  SELECT s.session_id INTO owner FROM dr$sqe s
   WHERE s.pol_id = cid AND s.query_name = upper(qname) AND s.session_id IN (sid, 'SYSTEM')
   FOR UPDATE;
  IF NOT FOUND THEN
    status := 1;
    RETURN;
  END IF;
  IF owner = 'SYSTEM' AND coalesce(scope, 0) = 0 THEN
    status := 2;
    RETURN;
  END IF;
  DELETE FROM dr$sqe s
   WHERE s.pol_id = cid AND s.query_name = upper(qname) AND s.session_id = owner;
  IF dr_sqe.result_table(tab) IS NOT NULL THEN
    EXECUTE format('DELETE FROM %s WHERE query_name = upper($1) AND session_id = $2',
                   dr_sqe.result_table(tab)) USING qname, owner;
  END IF;
  CALL dr_sqe.end_turns(cid, qname);
  status := 0;
END $$;

-- Deletes a definition's results and sets its high-water mark to 0.
CREATE OR REPLACE PROCEDURE dr_sqe.clr(cid integer, qname text, sid text, tab text)
LANGUAGE plpgsql AS $$
BEGIN
  IF dr_sqe.result_table(tab) IS NOT NULL THEN
    EXECUTE format('DELETE FROM %s WHERE query_name = upper($1) AND session_id IN ($2, ''SYSTEM'')',
                   dr_sqe.result_table(tab)) USING qname, sid;
  END IF;
  UPDATE dr$sqe s SET hwmark = 0
   WHERE s.pol_id = cid AND s.query_name = upper(qname) AND s.session_id IN (sid, 'SYSTEM');
END $$;

-- Removes, within one policy, the definitions and results of the given
-- session and of every session that has ended; 'SYSTEM' ones stay.
CREATE OR REPLACE PROCEDURE dr_sqe.purge(cid integer, sid text, tab text)
LANGUAGE plpgsql AS $$
DECLARE
  gone text[];
BEGIN
  SELECT coalesce(array_agg(DISTINCT s.session_id), '{}') INTO gone FROM dr$sqe s
   WHERE s.pol_id = cid AND s.session_id <> 'SYSTEM'
     AND (s.session_id = sid OR NOT dr_utl.session_live(s.session_id));
  DELETE FROM dr$sqe s WHERE s.pol_id = cid AND s.session_id = ANY (gone);
  IF dr_sqe.result_table(tab) IS NOT NULL THEN
    EXECUTE format('DELETE FROM %s WHERE session_id <> ''SYSTEM'' AND (session_id = $1'
                   ' OR NOT dr_utl.session_live(session_id))', dr_sqe.result_table(tab))
      USING sid;
  END IF;
  CALL dr_sqe.end_turns(cid);
END $$;

-- Nobody but the servers' login touches these: users reach stored queries
-- through the sqe command.
REVOKE ALL ON SCHEMA dr_sqe FROM PUBLIC;
REVOKE ALL ON dr$sqe FROM PUBLIC;
REVOKE ALL ON ALL ROUTINES IN SCHEMA dr_sqe FROM PUBLIC;
