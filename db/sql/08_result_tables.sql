-- Result tables handed to servers for query results and SQL rewrite.
-- A table of type RESULT (or any type but STRUCT_VIEW) is created with its key
-- columns TEXTKEY, TEXTKEY2 .. and the columns the result writers fill; a
-- STRUCT_VIEW name is reserved and the server creates the view under it.

CREATE SCHEMA IF NOT EXISTS dr_rtm;
CREATE SEQUENCE IF NOT EXISTS dr_rtm.table_seq;

CREATE TABLE IF NOT EXISTS dr_rtm.result_table (
  tablename     varchar(31) PRIMARY KEY,
  session_id    integer,
  table_type    varchar(30) NOT NULL,
  textkey_count integer NOT NULL,
  allocated_at  timestamptz NOT NULL DEFAULT clock_timestamp()
);
-- The user whose message asked for the table, who gets its rights.
CALL dr_def.add_column('dr_rtm.result_table', 'username', 'text');

-- The manager never lets one user's objects or transactions stop another's
-- allocation: every lock it takes waits 3 seconds at most (its routines
-- set lock_timeout), and a table it takes back but then cannot empty or
-- drop (a user's object depends on it, a view over it say, or a
-- transaction holds it longer) is set aside here. Each is renamed to say
-- so when it can be (<name>_aside; a table held by a lock keeps its name),
-- holds no right of anyone's, and is reserved to every command like a kept
-- table. The sweep tries again, without waiting, to drop each at most once
-- a minute, and forgets it once dropped.
CREATE TABLE IF NOT EXISTS dr_rtm.set_aside (
  tablename  name PRIMARY KEY,            -- its name now
  was        varchar(31) NOT NULL,        -- the name it was handed out under
  last_user  text,
  why        text NOT NULL,
  set_at     timestamptz NOT NULL DEFAULT clock_timestamp(),
  tried_at   timestamptz NOT NULL DEFAULT clock_timestamp()
);

-- The user of the message the calling server has in service, or null when
-- it serves none (a call made outside a command). This and the functions
-- below that a command calls are in PL/pgSQL, whose plans a session keeps:
-- a SQL function that reads a table is planned again in every transaction.
CREATE OR REPLACE FUNCTION dr_rtm.requester() RETURNS text
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN (SELECT m.username FROM dispatcher.message m
            JOIN draserm.server s ON s.name = m.server_name
           WHERE s.backend_pid = pg_backend_pid() AND m.state IN ('S', 'W')
           ORDER BY m.taken_at DESC LIMIT 1);
END $$;

-- The user of the message the server of that name has in service, or null
-- when it serves none: dr_rtm.requester for a session of the server other
-- than the one it registered with (its work connection).
CREATE OR REPLACE FUNCTION dr_rtm.requester_of(srv text) RETURNS text
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN (SELECT m.username FROM dispatcher.message m
           WHERE m.server_name = srv AND m.state IN ('S', 'W')
           ORDER BY m.taken_at DESC LIMIT 1);
END $$;

-- Result tables of type RESULT given back: kept for the next allocation
-- of the same shape instead of being dropped, since making a table is most
-- of what an allocation costs and a name that comes back lets a user's
-- session find a rewritten text it has run before. A kept table is empty,
-- no role but the servers' login holds a right on it (a right left behind
-- would keep its user from being dropped), and it is not in result_table,
-- so that it counts as reserved to every command until it is handed out
-- again. last_session and last_user say whose it was last, for handing it
-- back to the same session first.
CREATE TABLE IF NOT EXISTS dr_rtm.kept_table (
  tablename     varchar(31) PRIMARY KEY,
  table_type    varchar(30) NOT NULL,
  textkey_count integer NOT NULL,
  last_session  integer,
  last_user     text,
  kept_at       timestamptz NOT NULL DEFAULT clock_timestamp()
);
CALL dr_def.make_index('dr_rtm.kept_table', 'kept_table_shape',
  $i$CREATE INDEX IF NOT EXISTS kept_table_shape ON dr_rtm.kept_table (table_type, textkey_count)$i$);

-- Does what a release would have done for tables whose sessions ended
-- without one: the tables a rewrite's bookkeeping rows name, once the
-- rewrite's session (a backend process id) has ended without rw_close,
-- and the other tables handed out to a user (by gettab, say) once no
-- session of that user is left. (Not when the session that asked for one
-- ends: a user may ask in one session and fill and read the table in the
-- next.) Each is given back as a release would (a table of type RESULT is
-- kept, the rest dropped), and the bookkeeping rows are deleted, which
-- would otherwise name a table handed out again. Then the tables set aside
-- are tried again (see set_aside). Called at every allocation (once a
-- transaction), so that what ended sessions left is used again rather
-- than grown, and no right on a table keeps a user whose sessions are gone
-- from being dropped. A table handed out with no user (no message in
-- service) is left to recover: its session id is the caller's to choose,
-- and need not name a backend. The bookkeeping tables are the rewrite's,
-- made after this package.
CREATE OR REPLACE PROCEDURE dr_rtm.sweep()
LANGUAGE plpgsql SET lock_timeout = '3s' AS $$
DECLARE
  r record;
BEGIN
  -- The sessions as they are now: a transaction keeps the list it read
  -- first, which lacks sessions that began since, and another server may
  -- have handed out a table to one of them meanwhile.
  PERFORM pg_stat_clear_snapshot();
  FOR r IN SELECT x.tablename, x.session_id FROM dr_rtm.result_table x
             CROSS JOIN LATERAL (SELECT EXISTS (
                                   SELECT 1 FROM dr$contains c
                                    WHERE c.con_session = x.session_id
                                      AND lower(c.con_restab) = x.tablename) AS rewrite) k
            WHERE CASE WHEN k.rewrite
                       THEN NOT EXISTS (SELECT 1 FROM pg_stat_get_activity(x.session_id))
                       ELSE x.username IS NOT NULL
                            AND NOT EXISTS (SELECT 1 FROM pg_stat_get_activity(NULL) a
                                              JOIN pg_roles u ON u.oid = a.usesysid
                                             WHERE u.rolname = x.username) END
            ORDER BY x.tablename
              FOR UPDATE OF x SKIP LOCKED
  LOOP
    -- deallocate sets aside what it cannot take back; whatever else goes
    -- wrong with one table leaves it to the next sweep rather than failing
    -- the allocation that sweeps.
    BEGIN
      CALL dr_rtm.deallocate(r.tablename);
    EXCEPTION WHEN OTHERS THEN
      CONTINUE;
    END;
    WITH gone AS (
      DELETE FROM dr$contains c
       WHERE lower(c.con_restab) = r.tablename AND c.con_session = r.session_id
      RETURNING c.con_username, c.con_session, c.con_queryid)
    DELETE FROM dr$bind b USING gone g
     WHERE b.bin_username = g.con_username AND b.bin_session = g.con_session
       AND b.bin_queryid = g.con_queryid;
  END LOOP;
  FOR r IN SELECT a.tablename, c.oid::regclass AS rel, c.relkind FROM dr_rtm.set_aside a
             LEFT JOIN pg_class c ON c.relname = a.tablename
                                 AND c.relnamespace = 'public'::regnamespace
            WHERE a.tried_at < clock_timestamp() - interval '1 minute'
            ORDER BY a.tablename
              FOR UPDATE OF a SKIP LOCKED
  LOOP
    BEGIN
      IF r.rel IS NOT NULL THEN
        EXECUTE format('LOCK TABLE %s IN ACCESS EXCLUSIVE MODE NOWAIT', r.rel);
        EXECUTE format('DROP %s %s', CASE r.relkind WHEN 'v' THEN 'VIEW' ELSE 'TABLE' END, r.rel);
      END IF;
      DELETE FROM dr_rtm.set_aside a WHERE a.tablename = r.tablename;
    EXCEPTION WHEN OTHERS THEN
      UPDATE dr_rtm.set_aside a SET tried_at = clock_timestamp(), why = SQLERRM
       WHERE a.tablename = r.tablename;
    END;
  END LOOP;
END $$;

-- Takes every right on a table from every grantee but its owner. Grantees
-- are named by their oids: a role renamed since the grant loses its rights
-- all the same.
CREATE OR REPLACE PROCEDURE dr_rtm.revoke_grants(rel regclass)
LANGUAGE plpgsql AS $$
DECLARE
  who text;
BEGIN
  SELECT string_agg(DISTINCT CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE a.grantee::regrole::text END,
                    ', ')
    INTO who
    FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
   WHERE c.oid = rel AND a.grantee <> c.relowner;
  IF who IS NOT NULL THEN
    EXECUTE format('REVOKE ALL ON %s FROM %s', rel, who);
  END IF;
END $$;

-- Sets aside a table the manager took back and cannot empty or drop (why
-- says what stopped it): every right on it is taken (a right left would
-- keep its user from being dropped), it is renamed to <name>_aside when
-- that can be done without waiting, and recorded. Needs no lock on it.
CREATE OR REPLACE PROCEDURE dr_rtm.put_aside(rel regclass, last_user text, why text)
LANGUAGE plpgsql AS $$
DECLARE
  nm name;
  was name;
BEGIN
  SELECT c.relname INTO was FROM pg_class c WHERE c.oid = rel;
  IF was IS NULL THEN
    RETURN;
  END IF;
  nm := was;
  CALL dr_rtm.revoke_grants(rel);
  BEGIN
    EXECUTE format('LOCK TABLE %s IN ACCESS EXCLUSIVE MODE NOWAIT', rel);
    EXECUTE format('ALTER TABLE %s RENAME TO %I', rel, was || '_aside');
    nm := was || '_aside';
  EXCEPTION WHEN OTHERS THEN
    NULL;  -- held: it keeps its name, which no allocation hands out again
  END;
  INSERT INTO dr_rtm.set_aside AS a (tablename, was, last_user, why)
  VALUES (nm, was, last_user, why)
  ON CONFLICT (tablename) DO UPDATE
     SET why = excluded.why, tried_at = clock_timestamp();
END $$;

-- A kept table of a shape taken out of the keep for a session, or null when
-- none is kept: the session's own first (the one it had last for the same
-- predicate, as far as the order of names tells it), then any. Skips one
-- another allocation is taking.
CREATE OR REPLACE FUNCTION dr_rtm.take_kept(sid integer, typ text, keys integer, usr text)
RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
  nm text;
BEGIN
  DELETE FROM dr_rtm.kept_table k
   WHERE k.tablename = (SELECT x.tablename FROM dr_rtm.kept_table x
                         WHERE x.table_type = typ AND x.textkey_count = keys
                         ORDER BY x.last_session IS NOT DISTINCT FROM sid
                                  AND x.last_user IS NOT DISTINCT FROM usr DESC,
                                  x.tablename
                         LIMIT 1 FOR UPDATE SKIP LOCKED)
  RETURNING k.tablename INTO nm;
  RETURN nm;
END $$;

-- True while no vacuum or analyze has seen a table since it was made or
-- last truncated (its reltuples stays -1 till then). The manager keeps and
-- empties by its rows only such a table: one with statistics, or a count
-- of rows, is planned by them, and a vacuum frees space amid its pages.
CREATE OR REPLACE FUNCTION dr_rtm.unvacuumed(tab regclass) RETURNS boolean
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN coalesce((SELECT c.reltuples < 0 FROM pg_catalog.pg_class c WHERE c.oid = tab), false);
END $$;

-- True when an object of someone's depends on a table besides its own
-- parts: a user's view over it, say. Such a table can be neither dropped
-- nor handed to another user, who would fill what that object reads.
CREATE OR REPLACE FUNCTION dr_rtm.depended_on(tab regclass) RETURNS boolean
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                  WHERE d.refclassid = 'pg_catalog.pg_class'::regclass AND d.refobjid = tab
                    AND d.deptype = 'n');
END $$;

-- Makes a result table of a type with a number of key columns (1 to 16)
-- for a session, records it, and gives usr (the user whose command asked
-- for it; null for none) the rights to fill, read and empty it; its name.
-- The first allocation of a transaction sweeps first. A table of type
-- RESULT is a kept one when there is one of its shape, else a new one.
-- Scores are whole numbers: an integer column gives a rewritten
-- statement's score columns one type with the 0 of its rows without a hit,
-- which the planner needs to push a condition on them into each branch.
-- The table is unlogged: its rows are a result that lives no longer than
-- the session it was made for (a crash ends that session, and recover drops
-- the table), and writing a large result to the log cost as much again as
-- writing the rows.
CREATE OR REPLACE FUNCTION dr_rtm.make_table(session_id integer, table_type text,
                                            textkey_count integer, usr text) RETURNS text
LANGUAGE plpgsql SET lock_timeout = '3s' AS $$
DECLARE
  t text := upper(coalesce(table_type, 'RESULT'));
  seq text;
  nm text;
  rel regclass;
  cols text := 'textkey varchar(256)';
BEGIN
  IF textkey_count IS NULL OR textkey_count NOT BETWEEN 1 AND 16 THEN
    CALL dr_def.raise_error(format('invalid key column count %s', textkey_count));
  END IF;
  -- (A setting of the transaction: it ends with it.)
  IF current_setting('dr_rtm.swept', true) IS DISTINCT FROM 'on' THEN
    CALL dr_rtm.sweep();
    PERFORM set_config('dr_rtm.swept', 'on', true);
  END IF;
  IF t = 'RESULT' THEN
    LOOP
      nm := dr_rtm.take_kept(make_table.session_id, t, make_table.textkey_count, usr);
      EXIT WHEN nm IS NULL;
      rel := to_regclass(format('public.%I', nm));
      -- One dropped behind the manager's back is forgotten, and so is
      -- anything under its name that the servers did not make.
      CONTINUE WHEN rel IS NULL OR (SELECT c.relowner FROM pg_class c WHERE c.oid = rel)
                                   <> dr_names.login();
      -- One vacuumed or analyzed while kept (it was empty, so no
      -- statistics were written) goes: it would be planned as a table
      -- known to be empty, where a new one is planned as one of unknown
      -- size. So does one that something came to depend on while kept.
      EXIT WHEN dr_rtm.unvacuumed(rel) AND NOT dr_rtm.depended_on(rel);
      BEGIN
        EXECUTE format('DROP TABLE %s', rel);
      EXCEPTION WHEN OTHERS THEN
        CALL dr_rtm.put_aside(rel, NULL, SQLERRM);
      END;
    END LOOP;
  END IF;
  IF nm IS NULL THEN
    seq := nextval('dr_rtm.table_seq')::text;
    -- Padded to six digits, never cut: a cut number would name a table
    -- handed out before.
    nm := 'dr$rt_' || lpad(seq, greatest(6, length(seq)), '0');
    IF t <> 'STRUCT_VIEW' THEN
      FOR k IN 2 .. textkey_count LOOP
        cols := cols || format(', textkey%s varchar(256)', k);
      END LOOP;
      EXECUTE format('CREATE UNLOGGED TABLE %I (%s, score integer, conid integer, curid integer)',
                     nm, cols);
    END IF;
  END IF;
  IF t <> 'STRUCT_VIEW' AND usr IS NOT NULL AND usr <> current_user THEN
    EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE, TRUNCATE ON %I TO %I', nm, usr);
  END IF;
  INSERT INTO dr_rtm.result_table (tablename, session_id, table_type, textkey_count, username)
  VALUES (nm, make_table.session_id, t, make_table.textkey_count, usr);
  RETURN nm;
END $$;

-- Hand out a result table of a type with a number of key columns (1 to 16)
-- to the user whose command the calling server serves.
CREATE OR REPLACE PROCEDURE dr_rtm.allocate(session_id integer, table_type text,
                                            INOUT tablename text, textkey_count integer)
LANGUAGE plpgsql AS $$
BEGIN
  tablename := dr_rtm.make_table(allocate.session_id, table_type, allocate.textkey_count,
                                 dr_rtm.requester());
END $$;

-- Take a result table back: one of type RESULT is emptied, every right on
-- it revoked, and kept (see dr_rtm.kept_table); the rest are dropped. One
-- that cannot be taken back within the manager's lock wait (a user's
-- transaction holds it) or dropped (a user's object depends on it) is set
-- aside: the release is done all the same.
CREATE OR REPLACE PROCEDURE dr_rtm.deallocate(tablename text)
LANGUAGE plpgsql SET lock_timeout = '3s' AS $$
DECLARE
  r dr_rtm.result_table%ROWTYPE;
  rel regclass;
BEGIN
  DELETE FROM dr_rtm.result_table x WHERE x.tablename = lower(deallocate.tablename)
  RETURNING * INTO r;
  IF r.tablename IS NULL THEN
    CALL dr_def.raise_error(format('result table %s is not allocated', tablename));
  END IF;
  rel := to_regclass(format('public.%I', r.tablename));
  IF rel IS NULL THEN
    RETURN;
  END IF;
  BEGIN
    -- Locked first as the truncate or drop would, so that a vacuum or
    -- analyze still running on the table is over before it is looked at.
    EXECUTE format('LOCK TABLE %s IN ACCESS EXCLUSIVE MODE', rel);
    -- Only a table that no vacuum or analyze has seen since it was made or
    -- last truncated is kept: one that has statistics of its last rows, or
    -- a count of them, would be planned by them when it is handed out
    -- again, where a new table is planned as one of unknown size.
    IF r.table_type <> 'RESULT' OR NOT dr_rtm.unvacuumed(rel) OR dr_rtm.depended_on(rel) THEN
      EXECUTE format('DROP %s %s',
                     CASE (SELECT c.relkind FROM pg_class c WHERE c.oid = rel)
                          WHEN 'v' THEN 'VIEW' ELSE 'TABLE' END, rel);
      RETURN;
    END IF;
    -- Truncated, not deleted from: a transaction whose snapshot is older
    -- than this release would still see deleted rows, and the next user of
    -- the table may read it in such a transaction; a truncated table is
    -- empty to every snapshot.
    EXECUTE format('TRUNCATE TABLE %s', rel);
  EXCEPTION WHEN OTHERS THEN
    CALL dr_rtm.put_aside(rel, r.username, SQLERRM);
    RETURN;
  END;
  CALL dr_rtm.revoke_grants(rel);
  INSERT INTO dr_rtm.kept_table (tablename, table_type, textkey_count, last_session, last_user)
  VALUES (r.tablename, r.table_type, r.textkey_count, r.session_id, r.username);
END $$;

-- Take back every result table whose session (a backend process id) has
-- ended; one that goes wrong is left for the next call.
CREATE OR REPLACE PROCEDURE dr_rtm.recover()
LANGUAGE plpgsql SET lock_timeout = '3s' AS $$
DECLARE
  r record;
BEGIN
  FOR r IN SELECT x.tablename FROM dr_rtm.result_table x
            WHERE x.session_id IS NULL
               OR NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = x.session_id)
  LOOP
    BEGIN
      CALL dr_rtm.deallocate(r.tablename);
    EXCEPTION WHEN OTHERS THEN
      NULL;
    END;
  END LOOP;
END $$;

-- Whether a table a message names holds the database side's own data: any
-- relation of its schemas, and the dictionary's dr$ tables beside the
-- result tables handed out above. No message may fill, empty or read those.
CREATE OR REPLACE FUNCTION dr_rtm.reserved(tab text) RETURNS boolean
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  r regclass;
  sch text;
  nm text;
BEGIN
  BEGIN
    r := to_regclass(tab);
  EXCEPTION WHEN OTHERS THEN
    RETURN false;  -- no name at all: nothing of ours
  END;
  IF r IS NULL THEN
    RETURN false;
  END IF;
  SELECT n.nspname, c.relname INTO sch, nm
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = r;
  RETURN sch IN ('dr_def', 'drue', 'draserm', 'dispatcher', 'listener', 'svcq', 'srcq', 'dmlq',
                 'dr_rtm', 'drdinte', 'dr_utl', 'dr_lst', 'vek_ths', 'vek_access')
      OR (sch = 'public' AND (nm LIKE 'dr$%' OR nm = 'drq_inprog')
          AND NOT EXISTS (SELECT 1 FROM dr_rtm.result_table x WHERE x.tablename = nm));
END $$;

-- Whether a table is one the manager handed out (the server writes it
-- with its own rights) rather than one a user made (written with his).
CREATE OR REPLACE FUNCTION dr_rtm.managed(tab text) RETURNS boolean
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  r regclass;
BEGIN
  BEGIN
    r := to_regclass(tab);
  EXCEPTION WHEN OTHERS THEN
    RETURN false;
  END;
  RETURN r IS NOT NULL AND EXISTS (
    SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
      JOIN dr_rtm.result_table x ON x.tablename = c.relname
     WHERE c.oid = r AND n.nspname = 'public');
END $$;

-- What a query command needs to know of a table a message names besides
-- the user's rights on it, from one look-up of the name: whether it is one
-- of the database side's own (as dr_rtm.reserved), whether the manager
-- handed it out (as dr_rtm.managed) and, when asked, the code of its own
-- it would run (dr_utl.attached_code of named, the table as the caller's
-- search path finds it). For the servers' checked names of one or two
-- plain identifiers only, which cannot fail to parse: that is what lets it
-- do without the guards of the functions above, each of which would start
-- a subtransaction and set its own search path.
CREATE OR REPLACE FUNCTION dr_rtm.table_rights(tab text, named regclass, write boolean,
                                               want_code boolean, OUT reserved boolean,
                                               OUT managed boolean, OUT code text)
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  r regclass := to_regclass(tab);
  sch name;
  nm name;
BEGIN
  reserved := false;
  managed := false;
  IF r IS NOT NULL THEN
    SELECT n.nspname, c.relname INTO sch, nm
      FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = r;
    managed := sch = 'public'
               AND EXISTS (SELECT 1 FROM dr_rtm.result_table x WHERE x.tablename = nm);
    reserved := sch IN ('dr_def', 'drue', 'draserm', 'dispatcher', 'listener', 'svcq', 'srcq',
                        'dmlq', 'dr_rtm', 'drdinte', 'dr_utl', 'dr_lst', 'vek_ths', 'vek_access')
                OR (sch = 'public' AND (nm LIKE 'dr$%' OR nm = 'drq_inprog') AND NOT managed);
  END IF;
  IF want_code THEN
    code := left(dr_utl.attached_code(named, write), 190);
  END IF;
END $$;

-- Empties a result table of the manager's in the caller's transaction. A
-- small one is emptied by a DELETE: a truncate gives the table new files,
-- which throws away every plan of the session that writes it (the next
-- insert is planned again) and has the commit wait for the log, where the
-- delete of a few pages costs less than either. Its dead rows stay until
-- the table outgrows the limit, and the truncate then takes them all. Only
-- while no vacuum or analyze has run since the table was last truncated
-- (reltuples is -1 till then): a vacuum frees space and line pointers
-- amid the pages, where the next rows would go in before the ones written
-- after them, and rows come back from the table in the order they were
-- written only while each goes in after the last. A truncate that would
-- wait is a delete too: it waits for every other session that has the
-- table open, however it got it (the table's user reading it in a
-- transaction he keeps open, or any login at all, which may lock a
-- relation by its id alone and keep the lock to the end of its
-- transaction), and the delete empties the table beside them.
CREATE OR REPLACE FUNCTION dr_rtm.empty_table(tab regclass) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp SET lock_timeout = '3s' AS $$
BEGIN
  IF dr_rtm.unvacuumed(tab)
     AND pg_relation_size(tab) <= 32 * current_setting('block_size')::bigint THEN
    EXECUTE format('DELETE FROM %s', tab);
  ELSE
    BEGIN
      EXECUTE format('LOCK TABLE %s IN ACCESS EXCLUSIVE MODE NOWAIT', tab);
      EXECUTE format('TRUNCATE TABLE %s', tab);
    EXCEPTION WHEN lock_not_available THEN
      EXECUTE format('DELETE FROM %s', tab);
    END;
  END IF;
END $$;

-- Clears a table of the manager's that a query is about to fill, in the
-- statement before the rows go in, once it finds that the user may insert
-- into it and truncate it, that it is none of the database side's own and
-- that the manager handed it out; else it raises and leaves the table
-- alone, and the server asks again the long way for what to report. The
-- table comes as the caller resolved its name (to_regclass in the server's
-- statement, where its name resolves as in the server's other statements,
-- the insert that follows among them), so every check is made on the
-- table that is written. Saves the query a round trip of its own for the
-- rights, and checks them in the transaction that writes. One call: the
-- look-ups of dr_rtm.table_rights and the emptying of dr_rtm.empty_table
-- are made here, in the one search path and lock timeout this call sets,
-- since each call of a function of its own that sets them costs a query
-- more than the statements it runs.
DROP FUNCTION IF EXISTS dr_rtm.clear_for_fill(boolean, boolean, boolean, boolean, regclass);
-- (A name of its own for the call with leave_small: an overload of
-- fill_guard would make the call of two arguments ambiguous for a database
-- that an older install went over again.)
DROP FUNCTION IF EXISTS dr_rtm.fill_guard(text, regclass, boolean);
CREATE OR REPLACE FUNCTION dr_rtm.fill_guard_leaving(usr text, tab regclass, leave_small boolean)
RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp SET lock_timeout = '3s'
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  sch name;
  nm name;
  unvacuumed boolean;
  managed boolean := false;
BEGIN
  IF tab IS NOT NULL THEN
    SELECT n.nspname, c.relname, c.reltuples < 0 INTO sch, nm, unvacuumed
      FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = tab;
    -- Handed out by the manager, hence in public and none of the database
    -- side's own (dr_rtm.reserved counts such a dr$ table as the user's).
    managed := sch = 'public' AND EXISTS (SELECT 1 FROM dr_rtm.result_table x WHERE x.tablename = nm);
  END IF;
  IF NOT coalesce(managed AND has_table_privilege(usr, tab, 'INSERT')
                  AND has_table_privilege(usr, tab, 'TRUNCATE'), false) THEN
    RAISE EXCEPTION 'result table % may not be filled here', tab USING ERRCODE = '42501';
  END IF;
  -- As dr_rtm.empty_table. A small table's rows are left, with
  -- leave_small, to the caller's own statement, which deletes them as it
  -- fills the table: a statement made here for each table is parsed and
  -- planned at every call, and costs a query more than the deleting.
  IF unvacuumed AND pg_relation_size(tab) <= 32 * current_setting('block_size')::bigint THEN
    IF NOT leave_small THEN
      EXECUTE format('DELETE FROM %s', tab);
    END IF;
  ELSE
    BEGIN
      EXECUTE format('LOCK TABLE %s IN ACCESS EXCLUSIVE MODE NOWAIT', tab);
      EXECUTE format('TRUNCATE TABLE %s', tab);
    EXCEPTION WHEN lock_not_available THEN
      EXECUTE format('DELETE FROM %s', tab);
    END;
  END IF;
END $$;
CREATE OR REPLACE FUNCTION dr_rtm.fill_guard(usr text, tab regclass) RETURNS void
LANGUAGE sql AS $$ SELECT dr_rtm.fill_guard_leaving(usr, tab, false) $$;
