-- CREATE OR REPLACE keeps a routine's owner. A database restored by the
-- servers' login (pg_restore --no-owner, or --role) has the routines below
-- owned by the login, and they then run with its rights alone, not a
-- superuser's: join_user cannot grant a user's role, session_id and
-- session_live cannot see the start of another user's session. They are
-- given back to the administrator first (their rights are granted again
-- below, as the new owner's), and the install says so; it says too which
-- of the event triggers further down were missing or disabled where the
-- database side stood already (such a restore loses them: only a superuser
-- makes them), which are made again.
DO $$
DECLARE
  f regprocedure;
  was text;
  gone text;
BEGIN
  FOREACH f IN ARRAY ARRAY[to_regprocedure('dr_utl.join_user(text)'), to_regprocedure('dr_utl.session_id()'),
                           to_regprocedure('dr_utl.session_live(text)')] LOOP
    SELECT r.rolname::text INTO was FROM pg_proc p JOIN pg_roles r ON r.oid = p.proowner
     WHERE p.oid = f AND NOT r.rolsuper;
    IF FOUND THEN
      EXECUTE format('ALTER FUNCTION %s OWNER TO %I', f, current_user);
      RAISE WARNING 'mended: % was owned by %, now by %, as it must be to work', f, was, current_user;
    END IF;
  END LOOP;
  IF to_regprocedure('dr_utl.join_user(text)') IS NULL THEN
    RETURN;  -- a first install
  END IF;
  SELECT string_agg(t.n, ', ' ORDER BY t.o) INTO gone
    FROM unnest(ARRAY['kes_index_drop', 'kes_index_owned', 'kes_index_ddl']) WITH ORDINALITY t(n, o)
   WHERE NOT EXISTS (SELECT FROM pg_event_trigger e WHERE e.evtname = t.n AND e.evtenabled IN ('O', 'A'));
  IF gone IS NOT NULL THEN
    RAISE WARNING 'mended: the event triggers that guard the index objects were missing or disabled (%): made again', gone;
  END IF;
END $$;

-- The one thing the servers need that their login may not do itself: to
-- take on the role of an enabled user, so that code run for that user
-- (procedures a message names, tables the user names) runs with the user's
-- rights only. Made by the installing administrator, who owns it; only the
-- servers' login may call it, and it grants nothing but membership of an
-- enabled user's login role to the servers' login (the owner of the
-- database side), and never of a role that holds more than a user may
-- (superuser, CREATEROLE, replication, row-security bypass, or the right to
-- grant any role on).

CREATE OR REPLACE FUNCTION dr_utl.join_user(usr text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  -- (the servers' login as dr_names.login() finds it, read here from the
  -- catalog: a routine of the administrator's runs none of the login's)
  srv text := (SELECT pg_get_userbyid(n.nspowner)::text FROM pg_namespace n
                WHERE n.nspname = 'dr_utl');
  r pg_roles%ROWTYPE;
BEGIN
  -- The servers' own session only: not code they run for a user, which
  -- holds that user's role.
  IF session_user::text <> srv OR current_setting('role') NOT IN ('none', srv) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01',
      MESSAGE = format('only the servers'' login %s may take on a user''s role', srv);
  END IF;
  SELECT * INTO r FROM pg_roles WHERE rolname = usr;
  IF NOT FOUND THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01',
      MESSAGE = format('user %s does not exist', coalesce(usr, 'null'));
  END IF;
  IF pg_has_role(srv, r.oid, 'MEMBER') THEN
    RETURN;
  END IF;
  IF NOT r.rolcanlogin OR starts_with(usr, 'pg_')
     OR NOT pg_has_role(usr, 'kestrin_user', 'MEMBER') THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01',
      MESSAGE = format('user %s is not enabled (a login role that is a member of kestrin_user)', usr);
  END IF;
  IF r.rolsuper OR r.rolcreaterole OR r.rolreplication OR r.rolbypassrls
     OR EXISTS (SELECT 1 FROM pg_auth_members m
                 WHERE m.admin_option AND pg_has_role(r.oid, m.member, 'MEMBER')) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01',
      MESSAGE = format('user %s holds more rights than the servers may take on '
                       '(superuser, CREATEROLE, replication, row-security bypass or a role '
                       'with admin option)', usr);
  END IF;
  -- Two servers (or a server's sessions) taking on the same user at once
  -- both find him not joined; the second GRANT then waits for the first
  -- and fails on the catalogue's unique index, though what it asked for
  -- now stands.
  BEGIN
    EXECUTE format('GRANT %I TO %I', usr, srv);
  EXCEPTION WHEN unique_violation THEN
    NULL;
  END;
END $$;
REVOKE ALL ON FUNCTION dr_utl.join_user(text) FROM PUBLIC;
SELECT format('GRANT EXECUTE ON FUNCTION dr_utl.join_user(text) TO %I', :'srv') \gexec

-- The session id of the calling session for its stored queries and query
-- results: the process id and the backend's start in microseconds (the
-- start of another user's backend is hidden from the servers' login, which
-- the dispatcher runs as). Only the servers' login may call these.
-- Every query command a user submits asks for it, so a session reads it
-- once: reading a backend's start copies the status of every backend of
-- the cluster, which costs in proportion to them. The session's sign keeps
-- it (dr_utl.session_sign): a row by process id, which no user may read or
-- write, with the id and the number the session drew for it from
-- dr_utl.session_seq. The row is the session's while that number is the
-- last the session drew from the sequence: what a session drew last from
-- a sequence (currval) is its own, kept by the backend and shown to no
-- other; and a session draws from this one only here, since nobody else
-- may (no user holds a right on it). A later backend of the same process
-- id drew another number or none, as did any backend a row was moved to,
-- so each reads its own id afresh; so does a session that discarded what
-- it drew (DISCARD SEQUENCES, DISCARD ALL), which gets the same id again.
-- Nothing another session can see or take (a lock in pg_locks, a setting
-- of its own) counts. (A temporary table, as the servers' sign, would cost
-- every session its making and dropping, and a schema of its own.)
CREATE OR REPLACE FUNCTION dr_utl.session_id() RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  id text;
  drawn bigint;
BEGIN
  SELECT s.sid, s.k INTO id, drawn FROM dr_utl.session_sign s WHERE s.pid = pg_backend_pid();
  IF id IS NOT NULL THEN
    BEGIN
      IF drawn = currval('dr_utl.session_seq') THEN
        RETURN id;
      END IF;
    EXCEPTION WHEN object_not_in_prerequisite_state THEN
      NULL;  -- (the session drew no number)
    END;
  END IF;
  id := (SELECT pg_backend_pid() || '.' || floor(extract(epoch FROM a.backend_start) * 1000000)::bigint
           FROM pg_stat_get_activity(pg_backend_pid()) a);
  IF id IS NULL THEN
    RETURN NULL;
  END IF;
  INSERT INTO dr_utl.session_sign AS s (pid, sid, k)
  VALUES (pg_backend_pid(), id, nextval('dr_utl.session_seq'))
  ON CONFLICT (pid) DO UPDATE SET sid = excluded.sid, k = excluded.k;
  RETURN id;
END $$;
REVOKE ALL ON FUNCTION dr_utl.session_id() FROM PUBLIC;
SELECT format('GRANT EXECUTE ON FUNCTION dr_utl.session_id() TO %I', :'srv') \gexec

-- True while the session of a session id made by dr_utl.session_id lives.
CREATE OR REPLACE FUNCTION dr_utl.session_live(sid text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM pg_stat_activity a
                  WHERE a.pid || '.' || floor(extract(epoch FROM a.backend_start) * 1000000)::bigint
                        = sid)
$$;
REVOKE ALL ON FUNCTION dr_utl.session_live(text) FROM PUBLIC;
SELECT format('GRANT EXECUTE ON FUNCTION dr_utl.session_live(text) TO %I', :'srv') \gexec

-- Users' DDL under the names the servers keep for their indexes is refused
-- at every command, by one short function per trigger (dr_utl.index_ddl_*):
-- a drop of what the servers made when it is done, anything that makes,
-- renames or moves a relation or type under those names, or alters a
-- schema holding the servers' tables, at its end. Only a superuser may make
-- event triggers.
-- (kes_index_leave, of an earlier install, read the statement's text)
DROP EVENT TRIGGER IF EXISTS kes_index_leave;
DROP FUNCTION IF EXISTS dr_utl.index_ddl();
DROP FUNCTION IF EXISTS dr_utl.index_ddl_leave();
-- Each trigger is made anew only when it stands otherwise (or not at all),
-- its drop and making in one transaction: over a running site no user's
-- DDL ever goes unchecked while an install runs.
DO $$
DECLARE
  t record;
BEGIN
  FOR t IN SELECT * FROM (VALUES
    ('kes_index_drop', 'sql_drop', 'dr_utl.index_ddl_drop()'::regprocedure, NULL::text[]),
    -- A DROP OWNED of a role whose schema holds an index, refused in one
    -- line before the database lists what depends on the schema.
    ('kes_index_owned', 'ddl_command_start', 'dr_utl.index_ddl_owned()'::regprocedure,
     ARRAY['DROP OWNED']),
    -- The end of a command is looked at only for the commands that can
    -- make, rename or move a relation or type, or alter a schema: a drop
    -- names nothing new (its check is the sql_drop one), and each call
    -- costs a role that never uses the servers a little of every DDL
    -- statement.
    ('kes_index_ddl', 'ddl_command_end', 'dr_utl.index_ddl_end()'::regprocedure,
     ARRAY['CREATE TABLE', 'CREATE TABLE AS', 'SELECT INTO', 'CREATE VIEW',
           'CREATE MATERIALIZED VIEW', 'CREATE SEQUENCE', 'CREATE INDEX', 'CREATE TYPE',
           'CREATE DOMAIN', 'CREATE FOREIGN TABLE', 'CREATE SCHEMA', 'IMPORT FOREIGN SCHEMA',
           'CREATE EXTENSION', 'ALTER EXTENSION', 'ALTER TABLE', 'ALTER INDEX', 'ALTER SEQUENCE',
           'ALTER VIEW', 'ALTER MATERIALIZED VIEW', 'ALTER FOREIGN TABLE', 'ALTER TYPE',
           'ALTER DOMAIN', 'ALTER SCHEMA'])) AS x(name, event, fn, tags)
  LOOP
    CONTINUE WHEN EXISTS (SELECT 1 FROM pg_event_trigger e
                           WHERE e.evtname = t.name AND e.evtevent = t.event AND e.evtfoid = t.fn
                             AND e.evtenabled = 'O' AND e.evttags IS NOT DISTINCT FROM t.tags);
    EXECUTE format('DROP EVENT TRIGGER IF EXISTS %I', t.name);
    EXECUTE format('CREATE EVENT TRIGGER %I ON %I%s EXECUTE FUNCTION %s', t.name, t.event,
                   CASE WHEN t.tags IS NULL THEN ''
                   ELSE format(' WHEN TAG IN (%s)',
                               (SELECT string_agg(quote_literal(g), ', ') FROM unnest(t.tags) g)) END,
                   t.fn);
  END LOOP;
END $$;

-- Relations and types of other roles that stood under those names before
-- the triggers did are named here, for the administrator and their owners:
-- the servers use no index while one stands under its names (see
-- dr_utl.index_check), and refuse its commands naming it. A word table the
-- servers made for a policy (dr_utl.word_table), under a name of its own,
-- that another role owns now takes its group indexes along: one line names
-- it with what mends it, which only an administrator can judge (a restore's
-- hand-back that gave it to a user, or a table no longer theirs). And the
-- schemas named for a role that the servers' login owns, their callbacks'
-- aside, are named too: a restore by the login leaves each user's so, and
-- an administrator gives them back (db/README.md says how).
DO $$
DECLARE
  srv oid := dr_names.login();
  bad text;
  w record;
BEGIN
  FOR w IN SELECT t.pol_id, t.nsp, t.rel, pg_get_userbyid(c.relowner) AS own
             FROM dr_utl.word_table t JOIN pg_namespace n ON n.nspname = t.nsp
             JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = t.rel
            WHERE c.relowner <> srv
            ORDER BY t.pol_id LOOP
    RAISE WARNING 'the word table %.% of policy %, which the servers made, is %''s now, with its indexes under their names: the policy''s index cannot be used until an administrator who finds it the table they made (a restore handed it to %, say) gives it back to their login (ALTER TABLE %.% OWNER TO %), or % drops it and the index is dropped and built again',
      quote_ident(w.nsp), quote_ident(w.rel), w.pol_id, w.own, w.own, quote_ident(w.nsp), quote_ident(w.rel),
      quote_ident(pg_get_userbyid(srv)), w.own;
  END LOOP;
  SELECT string_agg(x.nm, ', ' ORDER BY x.nm) INTO bad FROM (
    SELECT format('%I.%I (%s)', n.nspname, c.relname, pg_get_userbyid(c.relowner))
      FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
     WHERE dr_names.reserved(c.relname) AND c.relowner <> srv
       AND NOT EXISTS (SELECT FROM pg_index i JOIN pg_class wc ON wc.oid = i.indrelid
                         JOIN dr_utl.word_table t ON t.nsp = n.nspname AND t.rel = wc.relname
                        WHERE i.indexrelid = c.oid AND wc.relnamespace = n.oid)
    UNION ALL
    SELECT format('%I.%I (%s)', n.nspname, t.typname, pg_get_userbyid(t.typowner))
      FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
     WHERE dr_names.reserved(t.typname) AND t.typrelid = 0 AND t.typowner <> srv) x(nm);
  IF bad IS NOT NULL THEN
    RAISE WARNING 'not the servers'' though under the names they keep for their indexes (their owners drop them): %', bad;
  END IF;
  SELECT string_agg(quote_ident(n.nspname), ', ' ORDER BY n.nspname) INTO bad
    FROM pg_namespace n JOIN pg_roles r ON r.rolname = n.nspname
   WHERE n.nspowner = srv AND r.oid <> srv
     AND NOT (EXISTS (SELECT FROM pg_proc p WHERE p.pronamespace = n.oid AND p.proname = 'dr$callback')
              AND NOT EXISTS (SELECT FROM pg_class c WHERE c.relnamespace = n.oid));
  IF bad IS NOT NULL THEN
    RAISE WARNING 'schemas named for a role belong to the servers'' login %, as a restore by the login (pg_restore --no-owner, or --role) leaves a user''s: %: an administrator gives each user his schema and objects back (db/README.md: "An administrator mends either restore"), unless they are the login''s on purpose',
      quote_ident(pg_get_userbyid(srv)), bad;
  END IF;
END $$;

-- Enabled users read the result tables the servers hand out (gettab, a
-- rewrite) in schema public, where the dictionary stands too, and a
-- rewritten statement reads the forms of public it calls (decode, to_char,
-- the comparison of a numeric key with a result table's): they keep the
-- right to use the schema whatever rights it has for every role, once an
-- administrator hardens it (REVOKE USAGE ON SCHEMA public FROM PUBLIC).
-- The right to use a schema lets them see what names it holds, nothing
-- more: no right on any of its tables comes with it.
GRANT USAGE ON SCHEMA public TO kestrin_user;
