-- Dictionary lookups the server calls: preferences of a policy, details of a
-- preference, and a policy by its column specification.

CREATE SCHEMA IF NOT EXISTS drdinte;
CREATE SCHEMA IF NOT EXISTS dr_utl;

-- The preference id per class 1 to 10 of a policy or source; 0 where none is set.
CREATE OR REPLACE PROCEDURE drdinte.get_preferences(cid integer, INOUT prids integer[])
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM dr$policy WHERE pol_id = cid)
     AND NOT EXISTS (SELECT 1 FROM dr$source WHERE src_id = cid) THEN
    CALL dr_def.raise_error(format('policy %s does not exist', cid));
  END IF;
  SELECT array_agg(coalesce(p.ppr_pre_id, 0) ORDER BY k)
    INTO prids
    FROM generate_series(1, 10) AS k
    LEFT JOIN dr$policy_preference p ON p.ppr_pol_id = cid AND p.ppr_cla_id = k;
END $$;

-- Name, class and object id of a preference.
CREATE OR REPLACE PROCEDURE drdinte.get_pref_details(prid integer, INOUT prname text,
                                                     INOUT clid integer, INOUT obid integer)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT pre_name, pre_cla_id, pre_obj_id INTO prname, clid, obid
    FROM dr$preference WHERE pre_id = prid;
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format('preference %s does not exist', prid));
  END IF;
END $$;

-- The role a user name of the dictionary names (policy owners, the users
-- of callbacks): the dictionary keeps a plain name upper case, which stands
-- for PostgreSQL's folded lower-case name; any other name is the role's
-- name exactly (a quoted identifier keeps its case), so that "Alice" is
-- never alice.
CREATE OR REPLACE FUNCTION dr_utl.role_name(usr text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN usr ~ '^[A-Z_][A-Z0-9_$]*$' THEN lower(usr) ELSE usr END
$$;

-- The policy of a column specification: [owner.]policy, or [owner.]table.column.
CREATE OR REPLACE PROCEDURE dr_utl.get_policy_id(colspec text, INOUT cid integer)
LANGUAGE plpgsql AS $$
DECLARE
  parts text[] := string_to_array(upper(btrim(coalesce(colspec, ''))), '.');
  n integer := coalesce(array_length(parts, 1), 0);
BEGIN
  cid := NULL;
  IF n = 1 THEN
    SELECT pol_id INTO cid FROM dr$policy
     WHERE upper(pol_name) = parts[1] AND upper(pol_owner) = upper(current_user);
    IF cid IS NULL THEN
      SELECT min(pol_id) INTO cid FROM dr$policy WHERE upper(pol_name) = parts[1];
    END IF;
  ELSIF n = 2 THEN
    SELECT pol_id INTO cid FROM dr$policy
     WHERE upper(pol_owner) = parts[1] AND upper(pol_name) = parts[2];
    IF cid IS NULL THEN
      SELECT min(pol_id) INTO cid FROM dr$policy
       WHERE upper(pol_tablename) = parts[1] AND upper(pol_text_expr) = parts[2];
    END IF;
  ELSIF n = 3 THEN
    SELECT min(pol_id) INTO cid FROM dr$policy
     WHERE upper(pol_owner) = parts[1] AND upper(pol_tablename) = parts[2]
       AND upper(pol_text_expr) = parts[3];
  END IF;
  IF cid IS NULL THEN
    CALL dr_def.raise_error(format('no policy for column specification %s', colspec));
  END IF;
END $$;

-- Objects by owner, name and type, as name checks in the server expect them.
CREATE OR REPLACE VIEW dr_utl.dba_objects AS
  SELECT upper(n.nspname)::text AS owner, upper(p.proname)::text AS object_name,
         CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END AS object_type
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
  UNION ALL
  SELECT upper(n.nspname), upper(c.relname),
         CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'S' THEN 'SEQUENCE'
                        WHEN 'i' THEN 'INDEX' ELSE 'TABLE' END
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE c.relkind IN ('r', 'v', 'S', 'i', 'p');

-- The per-user callback through which the server copies query results into
-- a user's table: <user>.dr$callback(statement, value 1, length 1, ...,
-- value 10, length 10) runs the statement with :a1 .. :a10 replaced by the
-- values as literals, with the rights of that user (the role is switched and
-- the statement runs inside a security-definer function the user owns, so
-- no code it reaches can switch back). Only the one statement shape the
-- server sends is run, rebuilt with its names quoted:
-- INSERT INTO <table>(<key columns>,SCORE,CONID) SELECT <key columns>,SCORE,:a1
-- FROM <table>, its names found as the user's search path finds them. The
-- schema and the procedure belong to the installer, so the user cannot put
-- other code in its place.

-- Whether the callback of a user can be called with the installer's rights:
-- its schema is the installer's and no other role may create in it (else a
-- procedure of that role, or an overload that fits the call better, would
-- run in its place with those rights), and every dr$callback there is the
-- installer's and as this install makes it.
CREATE OR REPLACE FUNCTION dr_utl.callback_ready(usrnam text) RETURNS boolean
LANGUAGE sql STABLE AS $$
  SELECT coalesce(bool_and(
           n.nspowner = me.oid
           AND NOT EXISTS (SELECT 1 FROM aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a
                            WHERE a.privilege_type = 'CREATE' AND a.grantee <> me.oid)
           AND EXISTS (SELECT 1 FROM pg_proc p
                        WHERE p.pronamespace = n.oid AND p.proname = 'dr$callback')
           AND NOT EXISTS (SELECT 1 FROM pg_proc p
                            WHERE p.pronamespace = n.oid AND p.proname = 'dr$callback'
                              AND (p.proowner <> me.oid
                                   -- one of an earlier install, whose fence let out
                                   -- what its code deferred
                                   OR position('dr_utl.settle()' IN p.prosrc) = 0))), false)
    FROM pg_namespace n, (SELECT oid FROM pg_roles WHERE rolname = current_user) me
   WHERE n.nspname = dr_utl.role_name(coalesce(usrnam, ''))
$$;

CREATE OR REPLACE PROCEDURE dr_utl.install_callback(usrnam text)
LANGUAGE plpgsql AS $$
DECLARE
  sch text := dr_utl.role_name(coalesce(usrnam, ''));
  usr text;
  args text := '';
BEGIN
  IF sch !~ '^[A-Za-z_][A-Za-z0-9_$]*$' THEN
    CALL dr_def.raise_error(format('invalid user name %s', usrnam));
  END IF;
  SELECT rolname INTO usr FROM pg_roles WHERE rolname = sch;
  IF usr IS NULL THEN
    CALL dr_def.raise_error(format('user %s does not exist', usrnam));
  END IF;
  FOR k IN 1 .. 10 LOOP
    args := args || format(', v%s text DEFAULT NULL, l%s integer DEFAULT 0', k, k);
  END LOOP;
  EXECUTE format('CREATE SCHEMA IF NOT EXISTS %I', sch);
  IF NOT EXISTS (SELECT 1 FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner
                  WHERE n.nspname = sch AND r.rolname = current_user) THEN
    CALL dr_def.raise_error(format('the schema %s is not the installer''s alone: '
                                   'no callback is installed in it', sch));
  END IF;
  EXECUTE format($f$
CREATE OR REPLACE PROCEDURE %I.dr$callback(stmt text%s)
LANGUAGE plpgsql AS $b$
DECLARE
  m text[];
  vals text[] := ARRAY[v1, v2, v3, v4, v5, v6, v7, v8, v9, v10];
  cols text := '';
  s text;
  u record;
  fn text;
BEGIN
  m := regexp_match(stmt,
    E'^\\s*INSERT\\s+INTO\\s+([A-Za-z_][A-Za-z0-9_$]*)(\\.([A-Za-z_][A-Za-z0-9_$]*))?\\s*' ||
    E'\\(((TEXTKEY[0-9]*)(,TEXTKEY[0-9]*)*),SCORE,CONID\\)\\s+SELECT\\s+\\4,SCORE,:a1\\s+' ||
    E'FROM\\s+([A-Za-z_][A-Za-z0-9_$]*)(\\.([A-Za-z_][A-Za-z0-9_$]*))?\\s*$', 'i');
  IF m IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01',
      MESSAGE = format('the callback does not run this statement: %%s', left(stmt, 200));
  END IF;
  SELECT string_agg(quote_ident(lower(c)), ',') INTO cols
    FROM unnest(string_to_array(m[4], ',')) AS c;
  s := format('INSERT INTO %%s(%%s,score,conid) SELECT %%s,score,%%s FROM %%s',
              concat_ws('.', quote_ident(lower(m[1])), quote_ident(lower(m[3]))), cols, cols,
              quote_nullable(vals[1]),
              concat_ws('.', quote_ident(lower(m[7])), quote_ident(lower(m[9]))));
  SELECT * INTO u FROM dr_utl.enter_user(%L);
  PERFORM pg_catalog.set_config('role', %L, true);
  fn := format('pg_temp.%%I', 'dr_callback_' || u.uid);
  EXECUTE format('CREATE OR REPLACE FUNCTION %%s(s text) RETURNS void LANGUAGE plpgsql'
                 ' SECURITY DEFINER AS $x$ BEGIN EXECUTE s; PERFORM dr_utl.settle(); END $x$', fn);
  EXECUTE format('SELECT %%s($1)', fn) USING s;
  PERFORM pg_catalog.set_config('role', 'none', true);
  CALL dr_utl.leave_user(u.names, u.vals, u.locks, u.cursors);
END $b$
$f$, sch, args, usr, usr);
  EXECUTE format('REVOKE ALL ON PROCEDURE %I.dr$callback FROM PUBLIC', sch);
  IF NOT dr_utl.callback_ready(sch) THEN
    CALL dr_def.raise_error(format('the schema %s is not the installer''s alone: '
                                   'no callback is installed in it', sch));
  END IF;
END $$;

-- Install the callback of a user unless it is there.
CREATE OR REPLACE PROCEDURE dr_utl.ensure_callback(usrnam text)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT dr_utl.callback_ready(usrnam) THEN
    CALL dr_utl.install_callback(usrnam);
  END IF;
END $$;

-- The table of a policy: its name as stored, looked for in the schema named
-- like the policy's owner first, then as the search path finds it (never a
-- temporary table); null when there is none.
CREATE OR REPLACE FUNCTION dr_utl.policy_table(pid integer) RETURNS regclass
LANGUAGE plpgsql STABLE AS $$
DECLARE
  p dr$policy%ROWTYPE;
  t regclass;
BEGIN
  SELECT * INTO p FROM dr$policy x WHERE x.pol_id = pid;
  IF NOT FOUND OR p.pol_tablename IS NULL THEN
    RETURN NULL;
  END IF;
  BEGIN
    IF position('.' IN p.pol_tablename) = 0 THEN
      t := to_regclass(format('%I.%I', dr_utl.role_name(p.pol_owner), lower(p.pol_tablename)));
    END IF;
    t := coalesce(t, to_regclass(lower(p.pol_tablename)));
  EXCEPTION WHEN OTHERS THEN
    RETURN NULL;  -- not a name at all
  END;
  IF t IS NULL OR (SELECT c.relpersistence = 't' FROM pg_class c WHERE c.oid = t) THEN
    RETURN NULL;
  END IF;
  RETURN t;
END $$;

-- The fence. Code that the servers run for a user (a procedure a request
-- names, a thesaurus or stored-function call of a query, the clearing and
-- filling of a table of his, the condition of a structured query) runs in
-- a session of the servers' login with the user's role set for the
-- transaction, called from a security-definer function the user owns:
-- inside such a function PostgreSQL lets no code set the role back. What
-- would run after that function returns is what the fence has to keep
-- from the code:
-- - checks and triggers deferred to the commit (and the query of a cursor
--   declared WITH HOLD, run at the commit): they would run after the role
--   is reset, with the servers' rights, outside any security-definer
--   function, where they could take any role back. dr_utl.settle fires
--   the deferred ones inside the fence; leave_user closes such cursors.
-- - the search path the code set: the statements after it resolve names
--   through that path, so a function of the user's named like one of the
--   catalog's would run there. They name everything with its schema, and
--   the search path is pinned until leave_user sets the session's back.
-- And whatever a user's code could still reach with no role of his set
-- finds nobody there (see fenced_session).

-- The sessions of the servers: every one a server opens (its main and
-- transport sessions as it logs on, its fence and reader sessions as each
-- opens), each registered by the session itself before anything else runs
-- in it: its process id and the start of its backend, so that a later
-- backend of the same process id is never taken for it. A user's objects
-- are evaluated only in the fence and the reader, under his role; but no
-- session of a server is one where the servers' login acts for anyone by
-- accident of a role never set or set back. Only the servers' login writes
-- the table, so no code run in such a session can take its own row out.
-- There, a session with no user's role set stands for nobody: the servers'
-- login acts for no one at a door (see dispatcher.sender), whatever reset
-- or never set the role, and a plain session of the login (psql) still
-- acts for it.
CREATE UNLOGGED TABLE IF NOT EXISTS dr_utl.fenced_session (
  pid     integer PRIMARY KEY,
  started timestamptz NOT NULL
);

-- Registers the calling session of the servers' login as one of the
-- servers' (see above); what ended sessions left of it, and of the
-- readings they made (read_made), goes.
CREATE OR REPLACE FUNCTION dr_utl.fence_session() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO dr_utl.fenced_session AS f (pid, started)
  SELECT pg_backend_pid(), a.backend_start FROM pg_stat_get_activity(pg_backend_pid()) a
   WHERE a.backend_start IS NOT NULL
  ON CONFLICT (pid) DO UPDATE SET started = excluded.started;
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format(
      'session %s cannot read the start of its own backend (a session of another login?): '
      'it is not registered as a session of the servers', pg_backend_pid()));
  END IF;
  DELETE FROM dr_utl.fenced_session f
   WHERE NOT EXISTS (SELECT 1 FROM pg_stat_get_activity(f.pid) a
                      WHERE a.backend_start = f.started);
  DELETE FROM dr_utl.read_made m
   WHERE NOT EXISTS (SELECT 1 FROM pg_stat_get_activity(m.pid) a
                      WHERE a.backend_start = m.started);
END $$;

-- True in a session registered by fence_session.
CREATE OR REPLACE FUNCTION dr_utl.fenced() RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM dr_utl.fenced_session f, pg_stat_get_activity(pg_backend_pid()) a
                  WHERE f.pid = pg_backend_pid() AND f.started = a.backend_start)
$$;

-- The transaction's command counter as a write made now uses it: the
-- session's row is written and its command id read back. Two readings one
-- apart mean nothing was written in between.
CREATE UNLOGGED TABLE IF NOT EXISTS dr_utl.write_mark (
  pid integer PRIMARY KEY,
  n   bigint NOT NULL DEFAULT 0
);
CREATE OR REPLACE FUNCTION dr_utl.command_mark() RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  c bigint;
BEGIN
  INSERT INTO dr_utl.write_mark AS m (pid) VALUES (pg_backend_pid())
  ON CONFLICT (pid) DO UPDATE SET n = m.n + 1
  RETURNING m.cmin::text::bigint INTO c;
  RETURN c;
END $$;

-- Fires, inside the fence and as its user, every check and trigger that
-- the code run for him deferred to the commit. A pass makes them all
-- immediate, which fires them; the code they run may defer more, but only
-- by writing rows, so a pass in which nothing was written leaves nothing
-- deferred. Code that goes on deferring fails its call. Called by the
-- fence's security-definer function, last.
CREATE OR REPLACE FUNCTION dr_utl.settle() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  was bigint := dr_utl.command_mark();
  now_at bigint;
BEGIN
  FOR k IN 1 .. 10 LOOP
    SET CONSTRAINTS ALL IMMEDIATE;
    -- What fired may have set a search path of its own (for the session:
    -- the function's own setting would not hold it off).
    PERFORM pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', false);
    now_at := dr_utl.command_mark();
    IF now_at OPERATOR(pg_catalog.=) (was OPERATOR(pg_catalog.+) 1) THEN
      RETURN;
    END IF;
    was := now_at;
  END LOOP;
  RAISE EXCEPTION USING ERRCODE = 'DRT01',
    MESSAGE = 'the code run for user ' || current_user
              || ' went on deferring checks and triggers to the end of its transaction';
END $$;

-- Readies the session to run code as a user: the user must be enabled (a
-- member of kestrin_user, or an administrator), and the calling role gets
-- membership in the user's role when it lacks it, through the
-- administrator's dr_utl.join_user.
-- Answers the user's oid, the session's settings a user may change, the
-- advisory locks and the cursors WITH HOLD the session holds, for
-- dr_utl.leave_user once the role is reset.
-- (The first part, the user's oid once he is enabled and joined, is
-- enable_user, which a reading as the user needs alone.)
CREATE OR REPLACE FUNCTION dr_utl.enable_user(usr text) RETURNS oid
LANGUAGE plpgsql AS $$
DECLARE
  uid oid;
BEGIN
  SELECT oid INTO uid FROM pg_roles WHERE rolname = usr;
  IF uid IS NULL THEN
    CALL dr_def.raise_error(format('user %s does not exist', coalesce(usr, 'null')));
  END IF;
  IF NOT dispatcher.is_admin(usr) AND NOT pg_has_role(usr, 'kestrin_user', 'MEMBER') THEN
    CALL dr_def.raise_error(format('user %s is not enabled (a member of kestrin_user)', usr));
  END IF;
  IF NOT pg_has_role(session_user, uid, 'MEMBER') THEN
    PERFORM dr_utl.join_user(usr);
  END IF;
  RETURN uid;
END $$;

DROP FUNCTION IF EXISTS dr_utl.enter_user(text);
CREATE FUNCTION dr_utl.enter_user(usr text, OUT uid oid, OUT names text[], OUT vals text[],
                                  OUT locks text[], OUT cursors text[])
LANGUAGE plpgsql AS $$
BEGIN
  uid := dr_utl.enable_user(usr);
  SELECT array_agg(s.name ORDER BY s.name), array_agg(s.setting ORDER BY s.name)
    INTO names, vals
    FROM pg_settings s WHERE s.context = 'user';
  SELECT array_agg(concat_ws('/', l.classid, l.objid, l.objsubid, l.mode))
    INTO locks
    FROM pg_locks l WHERE l.locktype = 'advisory' AND l.pid = pg_backend_pid();
  SELECT array_agg(c.name || '/' || extract(epoch FROM c.creation_time)) INTO cursors
    FROM pg_cursors c WHERE c.is_holdable;
END $$;

-- Undoes what code run as a user changed of the session's settings, left
-- in its temporary schema, locked for the session or declared to outlive
-- the transaction, since the session goes on serving others. Called once
-- the role is reset, with the search path still pinned (see settle), which
-- is set back last: until then every name here resolves in the catalog.
-- (Not through a search path of the procedure's own: the one it restores
-- would not outlast it.)
DROP PROCEDURE IF EXISTS dr_utl.leave_user(text[], text[], text[]);
CREATE OR REPLACE PROCEDURE dr_utl.leave_user(names text[], vals text[], locks text[],
                                              cursors text[])
LANGUAGE plpgsql AS $$
DECLARE
  r record;
BEGIN
  PERFORM pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', false);
  FOR r IN SELECT v.name, v.val FROM unnest(names, vals) AS v(name, val)
             JOIN pg_settings s ON s.name = v.name
            WHERE s.setting IS DISTINCT FROM v.val AND v.name <> 'search_path' LOOP
    BEGIN
      PERFORM set_config(r.name, r.val, false);
    EXCEPTION WHEN OTHERS THEN
      NULL;  -- one that cannot be set back now cannot have been changed either
    END;
  END LOOP;
  -- Advisory locks it took for the session would speak for this session's
  -- own (a server's life, a message in service): they go.
  FOR r IN SELECT l.classid, l.objid, l.objsubid, l.mode FROM pg_locks l
            WHERE l.locktype = 'advisory' AND l.pid = pg_backend_pid()
              AND NOT concat_ws('/', l.classid, l.objid, l.objsubid, l.mode)
                      = ANY (coalesce(locks, '{}'))
  LOOP
    IF r.objsubid = 2 AND r.mode = 'ShareLock' THEN
      PERFORM pg_advisory_unlock_shared(r.classid::integer, r.objid::integer);
    ELSIF r.objsubid = 2 THEN
      PERFORM pg_advisory_unlock(r.classid::integer, r.objid::integer);
    ELSIF r.mode = 'ShareLock' THEN
      PERFORM pg_advisory_unlock_shared((r.classid::bigint << 32) | r.objid::bigint);
    ELSE
      PERFORM pg_advisory_unlock((r.classid::bigint << 32) | r.objid::bigint);
    END IF;
  END LOOP;
  -- A cursor WITH HOLD runs its query at the commit, with the servers'
  -- rights: it is closed before.
  FOR r IN SELECT c.name FROM pg_cursors c
            WHERE c.is_holdable AND c.name <> ''
              AND NOT c.name || '/' || extract(epoch FROM c.creation_time)
                      = ANY (coalesce(cursors, '{}')) LOOP
    EXECUTE format('CLOSE %I', r.name);
  END LOOP;
  DISCARD TEMP;
  PERFORM set_config('search_path', vals[array_position(names, 'search_path')], false);
END $$;

-- Runs a procedure that a request names, proc(svcno, arg1) or, with nargs
-- 3, proc(svcno, arg1, arg2), with the rights of the user the request came
-- from, inside the fence (see above). The servers' sessions hold a search
-- path of the database side's alone; the user's code finds its own objects
-- as in a session of his own, through the default path ("$user", public),
-- for as long as it runs.
CREATE OR REPLACE PROCEDURE dr_utl.run_as(usr text, proc text, svcno integer, arg1 text,
                                          arg2 text, nargs integer)
LANGUAGE plpgsql AS $$
DECLARE
  u record;
  fn text;
BEGIN
  IF proc IS NULL OR proc !~ '^[A-Za-z_][A-Za-z0-9_$]*([.][A-Za-z_][A-Za-z0-9_$]*)?$' THEN
    CALL dr_def.raise_error(format('%s is not a plain procedure name', coalesce(proc, 'null')));
  END IF;
  IF nargs IS NULL OR nargs NOT IN (2, 3) THEN
    CALL dr_def.raise_error(format('a request procedure takes 2 or 3 arguments, not %s', nargs));
  END IF;
  SELECT * INTO u FROM dr_utl.enter_user(usr);
  PERFORM pg_catalog.set_config('role', usr, true);
  fn := format('pg_temp.%I', 'dr_run_as_' || u.uid);
  EXECUTE format($f$
CREATE OR REPLACE FUNCTION %s(p text, n integer, a integer, b text, c text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = "$user", public AS $b$
BEGIN
  IF n = 2 THEN
    EXECUTE format('CALL %%s($1, $2)', p) USING a, b;
  ELSE
    EXECUTE format('CALL %%s($1, $2, $3)', p) USING a, b, c;
  END IF;
  PERFORM dr_utl.settle();
END $b$ $f$, fn);
  EXECUTE format('SELECT %s($1, $2, $3, $4, $5)', fn) USING proc, nargs, svcno, arg1, arg2;
  PERFORM pg_catalog.set_config('role', 'none', true);
  CALL dr_utl.leave_user(u.names, u.vals, u.locks, u.cursors);
END $$;

-- Runs a call of a thesaurus procedure or stored function that a text
-- query makes, with the rights of the query's user, as run_as does. The
-- statement is the query parser's, CALL name(:res) or CALL name(:res,
-- :err), :res and :err standing for the procedure's INOUT answer and error
-- number; no other shape is run. The call's further arguments are the
-- texts of args, each handed to the procedure as a literal of no type,
-- quoted here: a procedure of the user's takes it as whatever type it
-- declares, and it reads the same whatever the session's settings.
DROP PROCEDURE IF EXISTS dr_utl.call_as(text, integer, text, text);
CREATE OR REPLACE PROCEDURE dr_utl.call_as(INOUT res text, INOUT err integer, usr text, stmt text,
                                           args text[] DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  u record;
  fn text;
  witherr boolean;
  body text;
BEGIN
  IF stmt IS NULL OR stmt !~ ('^CALL [A-Za-z_][A-Za-z0-9_$]*([.][A-Za-z_][A-Za-z0-9_$]*)?'
                              '[(]:res(, :err)?[)]$') THEN
    CALL dr_def.raise_error(format('%s is not a call of a text query', coalesce(stmt, 'null')));
  END IF;
  witherr := stmt ~ ', :err[)]$';
  body := regexp_replace(stmt, '[(]:res(, :err)?[)]$',
                         CASE WHEN witherr THEN '($1, $2' ELSE '($1' END)
          || coalesce((SELECT string_agg(format(', %L', x.a), '' ORDER BY x.i)
                         FROM unnest(args) WITH ORDINALITY AS x(a, i)), '')
          || ')';
  SELECT * INTO u FROM dr_utl.enter_user(usr);
  PERFORM pg_catalog.set_config('role', usr, true);
  fn := format('pg_temp.%I', 'dr_call_as_' || u.uid);
  EXECUTE format($f$
CREATE OR REPLACE FUNCTION %s(s text, e boolean, INOUT r text, INOUT n integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = "$user", public AS $b$
BEGIN
  IF e THEN
    EXECUTE s INTO r, n USING r, n;
  ELSE
    EXECUTE s INTO r USING r;
  END IF;
  PERFORM dr_utl.settle();
END $b$ $f$, fn);
  EXECUTE format('SELECT * FROM %s($1, $2, $3, $4)', fn) INTO res, err USING body, witherr, res, err;
  PERFORM pg_catalog.set_config('role', 'none', true);
  CALL dr_utl.leave_user(u.names, u.vals, u.locks, u.cursors);
END $$;

-- Writes into a table a user named (a result table of his own) with his
-- rights, inside the fence, so that a trigger, rule, policy or default on
-- the table runs as he and cannot take back the session's role. Only a
-- plain insert, delete or truncate of one table is run: first clr, then
-- stmt (either may be null), each with vals as its $1: what the servers
-- write or name there (the rows, a contains or cursor id) is bound, never
-- part of the statements' text.
DROP PROCEDURE IF EXISTS dr_utl.write_as(text, text);
DROP PROCEDURE IF EXISTS dr_utl.write_as(text, text, text);
CREATE OR REPLACE PROCEDURE dr_utl.write_as(usr text, clr text, stmt text, vals json DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  u record;
  fn text;
  s text;
BEGIN
  FOREACH s IN ARRAY ARRAY[coalesce(clr, ''), coalesce(stmt, '')] LOOP
    IF s <> '' AND (s !~* ('^(insert into|delete from|truncate table) '
                           '[A-Za-z_][A-Za-z0-9_$]*([.][A-Za-z_][A-Za-z0-9_$]*)?( |$)')
                    OR position(';' IN regexp_replace(s, '''([^'']|'''')*''', '', 'g')) > 0) THEN
      CALL dr_def.raise_error(format('%s is not a write of a result table', left(s, 200)));
    END IF;
  END LOOP;
  SELECT * INTO u FROM dr_utl.enter_user(usr);
  PERFORM pg_catalog.set_config('role', usr, true);
  fn := format('pg_temp.%I', 'dr_write_as_' || u.uid);
  EXECUTE format($f$
CREATE OR REPLACE FUNCTION %s(a text, b text, v json) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = "$user", public AS $b$
BEGIN
  IF a <> '' THEN
    EXECUTE a USING v;
  END IF;
  IF b <> '' THEN
    EXECUTE b USING v;
  END IF;
  PERFORM dr_utl.settle();
END $b$ $f$, fn);
  EXECUTE format('SELECT %s($1, $2, $3)', fn) USING coalesce(clr, ''), coalesce(stmt, ''), vals;
  PERFORM pg_catalog.set_config('role', 'none', true);
  CALL dr_utl.leave_user(u.names, u.vals, u.locks, u.cursors);
END $$;

-- Writes what a command makes for a user into a table his message names (a
-- highlight table, a document table) with his rights, inside the fence as
-- write_as does: what = 'highlight' inserts the entries (id, offs[i],
-- lens[i], strs[i]); 'text', 'bytes' and 'utf8' insert the row (id, t), (id,
-- b) and (id, b read as UTF-8).
CREATE OR REPLACE PROCEDURE dr_utl.insert_as(usr text, tab text, what text, id integer, t text,
                                             b bytea, offs integer[], lens integer[],
                                             strs integer[])
LANGUAGE plpgsql AS $$
DECLARE
  u record;
  fn text;
  s text;
BEGIN
  IF tab IS NULL OR tab !~ '^[A-Za-z_][A-Za-z0-9_$]*([.][A-Za-z_][A-Za-z0-9_$]*)?$' THEN
    CALL dr_def.raise_error(format('%s is not a table''s name', left(coalesce(tab, 'null'), 200)));
  END IF;
  s := CASE what
         WHEN 'highlight' THEN format('INSERT INTO %s (id, "offset", length, strength) SELECT $1, '
                                      'x.o, x.l, x.s FROM ROWS FROM (pg_catalog.unnest($4), pg_catalog.unnest($5), '
                                      'pg_catalog.unnest($6)) AS x(o, l, s)', tab)
         WHEN 'text' THEN format('INSERT INTO %s (id, document) VALUES ($1, $2)', tab)
         WHEN 'bytes' THEN format('INSERT INTO %s (id, document) VALUES ($1, $3)', tab)
         WHEN 'utf8' THEN format('INSERT INTO %s (id, document) '
                                 'VALUES ($1, pg_catalog.convert_from($3, ''UTF8''))', tab)
       END;
  IF s IS NULL THEN
    CALL dr_def.raise_error(format('%s is not a write of a user''s table', coalesce(what, 'null')));
  END IF;
  SELECT * INTO u FROM dr_utl.enter_user(usr);
  PERFORM pg_catalog.set_config('role', usr, true);
  fn := format('pg_temp.%I', 'dr_insert_as_' || u.uid);
  EXECUTE format($f$
CREATE OR REPLACE FUNCTION %s(s text, a integer, t text, b bytea, x integer[], y integer[],
                              z integer[]) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = "$user", public AS $b$
BEGIN
  EXECUTE s USING a, t, b, x, y, z;
  PERFORM dr_utl.settle();
END $b$ $f$, fn);
  EXECUTE format('SELECT %s($1, $2, $3, $4, $5, $6, $7)', fn) USING s, id, t, b, offs, lens, strs;
  PERFORM pg_catalog.set_config('role', 'none', true);
  CALL dr_utl.leave_user(u.names, u.vals, u.locks, u.cursors);
END $$;

-- The body of the function a reading as a user runs in (see read_as): it
-- declares cursor c for q, its values v bound as $1, when q is given, and
-- returns the next n rows of c.
CREATE OR REPLACE FUNCTION dr_utl.read_source() RETURNS text
LANGUAGE sql IMMUTABLE AS $f$ SELECT $b$
BEGIN
  IF q IS NOT NULL THEN
    EXECUTE pg_catalog.format('DECLARE %I NO SCROLL CURSOR FOR %s', c, q) USING v;
  END IF;
  RETURN QUERY EXECUTE pg_catalog.format('FETCH FORWARD %s FROM %I', n, c);
  PERFORM dr_utl.settle();
END $b$::text $f$;

-- What a reading as a user (see read_as) made of a temporary function of
-- the session: its row of pg_proc as the reading left it (read_fn_row),
-- by the session (process id and backend start) that made it. Only the
-- servers' login reads or writes it, so code run as the user cannot change
-- what his function is held to.
CREATE UNLOGGED TABLE IF NOT EXISTS dr_utl.read_made (
  pid     integer NOT NULL,
  fname   text NOT NULL,
  started timestamptz NOT NULL,
  fn_row  text NOT NULL,
  PRIMARY KEY (pid, fname)
);

-- The row of the session's temporary function fname in pg_proc, every
-- column but its oid, as a digest; null unless exactly one function of the
-- session has that name (another of the name, of other arguments, would
-- stand beside it).
CREATE OR REPLACE FUNCTION dr_utl.read_fn_row(fname text) RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN count(*) = 1
              THEN encode(sha256(convert_to(min((to_jsonb(p) - 'oid')::text), 'UTF8')), 'hex') END
    FROM pg_proc p WHERE p.pronamespace = pg_my_temp_schema() AND p.proname = read_fn_row.fname
$$;

-- Whether the session's temporary function fname is still the one a
-- reading as the role uid made (see read_as): his, the only one of its
-- name, and its row of pg_proc as the reading left it, every column of it:
-- code run as a user may alter, replace or add to the functions he owns
-- in the session (its rights, its strictness, its body, its settings, its
-- owner), and any change of how it is called shows there.
CREATE OR REPLACE FUNCTION dr_utl.read_fn_ok(fname text, uid oid) RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce((SELECT m.fn_row = dr_utl.read_fn_row(read_fn_ok.fname)
                     FROM dr_utl.read_made m
                    WHERE m.pid = pg_backend_pid() AND m.fname = read_fn_ok.fname), false)
         AND EXISTS (SELECT 1 FROM pg_proc p
                      WHERE p.pronamespace = pg_my_temp_schema() AND p.proname = read_fn_ok.fname
                        AND p.proowner = read_fn_ok.uid)
$$;

-- The role a reading as usr (a policy's owner as the dictionary writes it)
-- runs as: usr's own, or the servers' login for an owner that is no role
-- but a schema of the servers' own (one an administrator made the policy
-- for): nothing a user made is in it. Null when it is neither.
CREATE OR REPLACE FUNCTION dr_utl.read_role(usr text, OUT uid oid, OUT own boolean)
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  SELECT r.oid INTO uid FROM pg_roles r WHERE r.rolname = usr;
  own := uid IS NULL AND EXISTS (
           SELECT 1 FROM pg_namespace n JOIN pg_roles o ON o.oid = n.nspowner
            WHERE n.nspname = usr AND o.rolname = session_user);
  IF own THEN
    SELECT r.oid INTO uid FROM pg_roles r WHERE r.rolname = session_user;
  END IF;
END $$;

-- Reads a user's objects (a policy's table or view) with his rights, for a
-- cursor of the servers' reader connection: a call with q declares cursor
-- cur for q (a query that reads its values as elements of the array vals,
-- its $1: none is written in it), and every call fetches the next n rows
-- of cur, as a set of rows of the columns cols
-- ("c1 type, ..."; the caller names them so too). Both happen inside a
-- security-definer function the user owns, pg_temp.<fname>(c, q, n, v), made
-- while the role is his (and made again when it is no longer the one made,
-- see read_fn_ok), so that whatever the rows evaluate (a view's or a
-- policy's functions, a domain's check, an operator, a rule) runs as he and
-- cannot set the session's role back. A cursor's query runs as whoever
-- fetches it, so its rows are never fetched anywhere else; checks deferred
-- by that code fire inside, and cursors WITH HOLD it declared (which would
-- run at the commit, with the servers' rights) are closed before the call
-- ends. Later blocks may be fetched from that function straight, behind
-- read_next. The session is reset when the reading's transaction ends.
DROP FUNCTION IF EXISTS dr_utl.read_as(text, text, text, integer, text);
DROP FUNCTION IF EXISTS dr_utl.read_as(text, text, text, integer, text, text);
CREATE OR REPLACE FUNCTION dr_utl.read_as(usr text, cur text, q text, n integer, cols text,
                                          fname text, vals text[])
RETURNS SETOF record
LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp SET standard_conforming_strings = on AS $$
DECLARE
  uid oid;
  own boolean;
  made boolean;
  fn text;
  body text;
  r record;
BEGIN
  usr := dr_utl.role_name(usr);  -- a policy's owner as the dictionary writes it
  IF cur IS NULL OR cur !~ '^[a-z_][a-z0-9_]*$' OR n IS NULL OR n < 1 OR cols IS NULL
     OR fname IS NULL OR fname !~ '^[a-z_][a-z0-9_]*$' THEN
    CALL dr_def.raise_error('a reading as a user names its cursor, its rows, its columns and its function');
  END IF;
  SELECT * INTO uid, own FROM dr_utl.read_role(usr);
  made := dr_utl.read_fn_ok(fname, uid);
  -- (Once his function is made, in this transaction, he was enabled.)
  IF NOT own AND q IS NOT NULL AND NOT made THEN
    uid := dr_utl.enable_user(usr);
  END IF;
  IF uid IS NULL THEN
    CALL dr_def.raise_error(format('user %s does not exist', coalesce(usr, 'null')));
  END IF;
  fn := format('pg_temp.%I', fname);
  IF NOT made THEN
    body := dr_utl.read_source();
    IF NOT own THEN
      PERFORM pg_catalog.set_config('role', usr, true);
    END IF;
    EXECUTE format('CREATE OR REPLACE FUNCTION %s(c text, q text, n integer, v text[]) '
                   'RETURNS SETOF record LANGUAGE plpgsql SECURITY DEFINER '
                   'SET search_path = "$user", public AS %L',
                   fn, body);
    PERFORM pg_catalog.set_config('role', 'none', true);
    -- Made, it is his alone (another of the name, one his code added,
    -- would stand beside it; one of another role of his keeps its owner),
    -- and is held to its row as it is now, before anything of his runs.
    IF dr_utl.read_fn_row(fname) IS NULL OR NOT EXISTS (
         SELECT 1 FROM pg_proc p
          WHERE p.pronamespace = pg_my_temp_schema() AND p.proname = read_as.fname
            AND p.proowner = uid) THEN
      CALL dr_def.raise_error(format(
        'the reading of cursor %s as %s found a function of its own name that it did not make',
        cur, usr));
    END IF;
    INSERT INTO dr_utl.read_made AS m (pid, fname, started, fn_row)
    SELECT pg_backend_pid(), read_as.fname, a.backend_start, dr_utl.read_fn_row(read_as.fname)
      FROM pg_stat_get_activity(pg_backend_pid()) a
    ON CONFLICT ON CONSTRAINT read_made_pkey
    DO UPDATE SET started = excluded.started, fn_row = excluded.fn_row;
  END IF;
  IF NOT own THEN
    PERFORM pg_catalog.set_config('role', usr, true);
  END IF;
  RETURN QUERY EXECUTE format('SELECT * FROM %s($1, $2, $3, $4) AS t(%s)', fn, cols)
    USING cur, q, n, vals;
  PERFORM pg_catalog.set_config('role', 'none', true);
  FOR r IN SELECT c.name FROM pg_cursors c WHERE c.is_holdable AND c.name <> '' LOOP
    EXECUTE format('CLOSE %I', r.name);
  END LOOP;
END $$;

-- The gate of a later block of a reading as usr: the servers fetch the
-- block from function fname of read_as straight, in a statement sent once
-- this one ended well, so that no row is stored once more on its way out.
-- That is only while the function is still the one read_as made (see
-- read_fn_ok): else the reading fails here, before anything of the user's
-- runs, and before the servers' statement is even parsed (a function of
-- his own of that name could be inlined into it). Passed, it sets his role
-- for the transaction, as read_as does around the first block, so that
-- the block runs as the first did: his code finds his role in force (and
-- cannot set it back, inside his function), never none. The servers set
-- it back once the block's statement has ended, before anything else runs
-- on the connection. (Cursors WITH HOLD his code declares are closed with
-- the reader's commit.) Returns cur.
DROP FUNCTION IF EXISTS dr_utl.read_next(text, text);
CREATE OR REPLACE FUNCTION dr_utl.read_next(usr text, cur text, fname text) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  uid oid;
  own boolean;
BEGIN
  usr := dr_utl.role_name(usr);
  IF cur IS NULL OR cur !~ '^[a-z_][a-z0-9_]*$' OR fname IS NULL THEN
    CALL dr_def.raise_error('a reading as a user names its cursor and its function');
  END IF;
  SELECT x.uid, x.own INTO uid, own FROM dr_utl.read_role(usr) x;
  IF uid IS NULL OR NOT dr_utl.read_fn_ok(fname, uid) THEN
    CALL dr_def.raise_error(format(
      'the reading of cursor %s as %s was changed under it by code run as that user: '
      'it is read no further', cur, coalesce(usr, 'null')));
  END IF;
  IF NOT own THEN
    PERFORM pg_catalog.set_config('role', usr, true);
  END IF;
  RETURN cur;
END $$;

-- Settings an administrator may change (UPDATE dr_utl.setting SET value =
-- ... WHERE name = ...); a second install keeps them.
--   CALL_TIMEOUT  seconds a procedure a message names may run (0: no limit)
CREATE TABLE IF NOT EXISTS dr_utl.setting (
  name  text PRIMARY KEY,
  value text NOT NULL
);
INSERT INTO dr_utl.setting VALUES ('CALL_TIMEOUT', '60') ON CONFLICT (name) DO NOTHING;

-- The statement time-out of code the server runs for users, as a setting
-- of statement_timeout (milliseconds).
CREATE OR REPLACE FUNCTION dr_utl.call_timeout() RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT (greatest(value::numeric, 0) * 1000)::bigint::text
                     FROM dr_utl.setting WHERE name = 'CALL_TIMEOUT'
                      AND value ~ '^[[:space:]]*[0-9]+([.][0-9]*)?[[:space:]]*$'), '60000')
$$;

-- Refuses a command that would read files of the server's machine for a
-- policy whose owner may not read them, as the database itself guards
-- reading files: the owner must hold pg_read_server_files or kestrin_files,
-- which an administrator grants. A file store reads files; so does a URL
-- store that sets PATH, for its file: addresses. Commands that read documents: begin (10),
-- populate (11), highlight (16), and changed rows (3).
CREATE OR REPLACE PROCEDURE dr_utl.check_files(pid integer, command integer)
LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  own text;
BEGIN
  IF command NOT IN (3, 10, 11, 16) OR NOT EXISTS (
       SELECT 1 FROM dr$policy_preference pp JOIN dr$preference pr ON pr.pre_id = pp.ppr_pre_id
        WHERE pp.ppr_pol_id = pid AND pp.ppr_cla_id = 1
          AND (pr.pre_obj_id = 3
               -- A URL store reads file: addresses inside its PATH.
               OR (pr.pre_obj_id = 4 AND EXISTS (
                     SELECT 1 FROM dr$preference_attribute a
                      WHERE a.pat_pre_id = pr.pre_id AND upper(a.pat_name) = 'PATH'
                        AND coalesce(a.pat_value, '') <> '')))) THEN
    RETURN;
  END IF;
  SELECT dr_utl.role_name(p.pol_owner) INTO own FROM dr$policy p WHERE p.pol_id = pid;
  IF NOT EXISTS (SELECT 1 FROM pg_roles r WHERE r.rolname = own)
     OR NOT (pg_has_role(own, 'pg_read_server_files', 'MEMBER')
             OR pg_has_role(own, 'kestrin_files', 'MEMBER')) THEN
    CALL dr_def.raise_error(format(
      'policy %s reads files of the server''s machine, and its owner %s may not: an administrator '
      'grants pg_read_server_files or kestrin_files for that', pid, coalesce(own, 'null')));
  END IF;
END $$;

-- The names the servers give the objects of a policy's index: dr_, the
-- policy id in five digits (more when it needs more), _ and the object's
-- suffix, in lower case as the servers' unquoted names fold. The one
-- definition of them in the database side; the servers build the same.
CREATE OR REPLACE FUNCTION dr_utl.index_name(pid integer, sfx text DEFAULT '') RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  -- (one expression, every name qualified: inlined where it is called)
  SELECT 'dr_' OPERATOR(pg_catalog.||)
         CASE WHEN pid OPERATOR(pg_catalog.>=) 0 AND pid OPERATOR(pg_catalog.<=) 99999
              THEN pg_catalog.lpad(pid::pg_catalog.text, 5, '0') ELSE pid::pg_catalog.text END
         OPERATOR(pg_catalog.||) '_' OPERATOR(pg_catalog.||) pg_catalog.lower(COALESCE(sfx, ''))
$$;

-- The name of the word list's index on its group column grp (null: the
-- stem of those names): dr_, the policy id in at least two digits, _grp_.
CREATE OR REPLACE FUNCTION dr_utl.index_group(pid integer, grp integer DEFAULT NULL) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT 'dr_' OPERATOR(pg_catalog.||)
         CASE WHEN pid OPERATOR(pg_catalog.>=) 0 AND pid OPERATOR(pg_catalog.<=) 9
              THEN '0' OPERATOR(pg_catalog.||) pid::pg_catalog.text ELSE pid::pg_catalog.text END
         OPERATOR(pg_catalog.||) '_grp_'
         OPERATOR(pg_catalog.||) COALESCE(grp::pg_catalog.text OPERATOR(pg_catalog.||) '_i1i', '')
$$;

-- The names the database keeps for the servers, whatever the policy id,
-- existing or not: exactly those they make, no more (dr_utl.index_objects
-- lists an index's; dr_utl.index_group's form for the word list's group
-- indexes). The policy id as dr_utl.index_name writes it: five digits, or
-- more with no leading zero. What stands under them in any schema is the
-- servers' alone (see the dr_utl.index_ddl_* triggers), so a name can never
-- be a user's before the servers make it; dr_2024_sales or dr_12_notes are
-- nobody's to keep. In a schema every role may use: the database's check
-- of every role's DDL asks it, with that role's rights.
CREATE SCHEMA IF NOT EXISTS dr_names;
CREATE OR REPLACE FUNCTION dr_names.reserved(nm name) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT nm OPERATOR(pg_catalog.~) ('^dr_([0-9]{5}|[1-9][0-9]{5,})_'
                                    '(ktb|ksq|kik|kid|lst|lix|sqr|sri|i1t[12]|i1i[12]|rdtopt|i1w|i1w_pkey)$')
      OR nm OPERATOR(pg_catalog.~) '^dr_(0[0-9]|[1-9][0-9]+)_grp_[1-9][0-9]*_i1i$'
$$;

-- The relations the servers made under those names and still own, by
-- schema and name: what a user's DROP may not take away (the owner of a
-- schema may drop whatever stands in it). Kept by the database's check of
-- DDL as the servers' login and superusers run it, and made anew from the
-- catalog at each install, so that it holds after a dump and restore too.
-- Anyone may read it: it tells only names the catalog shows anyone.
CREATE TABLE IF NOT EXISTS dr_names.held (
  nsp name NOT NULL,
  rel name NOT NULL,
  PRIMARY KEY (nsp, rel)
);

-- Makes dr_names.held what the catalog shows: the relations under the
-- names that the servers' login owns. Run by each install (so after a
-- restore, or after an administrator let DDL pass with the triggers off),
-- and only there. A server may be making or dropping an index meanwhile:
-- what is missing is added and what no longer stands is taken away, row
-- by row, so that neither waits for nor undoes the other.
CREATE OR REPLACE FUNCTION dr_utl.index_adopt() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  srv oid := (SELECT d.nspowner FROM pg_namespace d WHERE d.nspname = 'dr_utl');
BEGIN
  INSERT INTO dr_names.held (nsp, rel)
  SELECT n.nspname, c.relname
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE dr_names.reserved(c.relname) AND c.relkind IN ('r', 'S', 'i') AND c.relowner = srv
  ON CONFLICT DO NOTHING;
  DELETE FROM dr_names.held h
   WHERE NOT EXISTS (SELECT FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                      WHERE n.nspname = h.nsp AND c.relname = h.rel AND c.relowner = srv
                        AND c.relkind IN ('r', 'S', 'i'));
END $$;
SELECT dr_utl.index_adopt();
REVOKE ALL ON SCHEMA dr_names FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA dr_names FROM PUBLIC;
GRANT USAGE ON SCHEMA dr_names TO PUBLIC;
GRANT SELECT ON dr_names.held TO PUBLIC;
GRANT EXECUTE ON FUNCTION dr_names.reserved(name) TO PUBLIC;

-- What was kept before: objects by their identity when made, which a
-- restore does not keep.
DROP FUNCTION IF EXISTS public.dr$index_held(oid[], oid[], oid[]);
DROP FUNCTION IF EXISTS dr_utl.index_hold(integer, boolean, boolean);
DROP FUNCTION IF EXISTS dr_utl.index_record(integer);
DROP FUNCTION IF EXISTS dr_utl.index_place(integer);
DROP FUNCTION IF EXISTS dr_utl.index_missing(integer);
DROP TABLE IF EXISTS dr_utl.index_object;

-- Every relation the servers make for a policy's index, by name, with the
-- kind it is and the step that makes it: b the begin (what every index
-- has), e the end (what a built one has too), o the rest (the other token
-- table and its index of a two-table optimisation, the optimisation's
-- ranges, the word list's table and key; its group indexes take the form
-- of dr_utl.index_group). sfx is the token table's suffix the policy reads
-- now ('1' or '2'). The one list: what the servers check before a command,
-- what a drop removes, what the database keeps for them.
CREATE OR REPLACE FUNCTION dr_utl.index_objects(pid integer, sfx text)
RETURNS TABLE (nm name, kind "char", step "char")
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT dr_utl.index_name(pid, w.s)::pg_catalog.name, w.k::"char", w.t::"char"
    FROM (VALUES ('ktb', 'r', 'b'), ('ksq', 'S', 'b'), ('lst', 'r', 'b'), ('sqr', 'r', 'b'),
                 ('sri', 'i', 'b'), ('i1t' OPERATOR(pg_catalog.||) sfx, 'r', 'b'),
                 ('kik', 'i', 'e'), ('kid', 'i', 'e'), ('lix', 'i', 'e'),
                 ('i1i' OPERATOR(pg_catalog.||) sfx, 'i', 'e'),
                 (CASE sfx WHEN '2' THEN 'i1t1' ELSE 'i1t2' END, 'r', 'o'),
                 (CASE sfx WHEN '2' THEN 'i1i1' ELSE 'i1i2' END, 'i', 'o'),
                 ('rdtopt', 'r', 'o'), ('i1w', 'r', 'o'), ('i1w_pkey', 'i', 'o')) w(s, k, t)
$$;

-- What stands under a policy's index names, in any schema: each relation
-- named as the index's objects are (dr_utl.index_objects, or a group index
-- of its word list), and each of the servers' login's that starts like
-- them (what a cancelled REINDEX CONCURRENTLY leaves, say). nsp is the
-- owner's schema, the one the servers' statements name. fault is null
-- when the relation is as the servers made it, else why not: another
-- owner's, another kind, an index not valid or not live, a relation the
-- servers never make, or theirs in another schema than the owner's (a
-- policy whose owner changed under its index). Relations of other roles
-- elsewhere, or under other names, are nobody's concern. Plain SQL, every
-- name qualified, so that the caller's statement takes it in.
CREATE OR REPLACE FUNCTION dr_utl.index_relations(nsp text, pid integer)
RETURNS TABLE (schema_name name, nm name, own oid, theirs boolean, step "char", fault text)
LANGUAGE sql STABLE AS $$
  -- (what depends on the policy alone, and the list of its objects, each
  -- worked out once, not once per relation looked at)
  WITH x AS MATERIALIZED (
         SELECT y.*, (y.stem COLLATE "C")::pg_catalog.name AS lo,
                (pg_catalog.left(y.stem, -1) OPERATOR(pg_catalog.||) '`' COLLATE "C")::pg_catalog.name AS hi,
                (y.gstem COLLATE "C")::pg_catalog.name AS glo,
                (pg_catalog.left(y.gstem, -1) OPERATOR(pg_catalog.||) '`' COLLATE "C")::pg_catalog.name AS ghi,
                '^' OPERATOR(pg_catalog.||) y.gstem OPERATOR(pg_catalog.||) '[1-9][0-9]*_i1i$' AS gre
           FROM (SELECT dr_utl.index_name(pid) AS stem, dr_utl.index_group(pid) AS gstem,
                        COALESCE((SELECT NULLIF(t.txi_suffix, '') FROM public.dr$text_index t
                                   WHERE t.txi_pol_id OPERATOR(pg_catalog.=) pid), '1') AS sfx,
                        (SELECT s.nspowner FROM pg_catalog.pg_namespace s
                          WHERE s.nspname OPERATOR(pg_catalog.=) 'dr_utl') AS srv,
                        (SELECT s.oid FROM pg_catalog.pg_namespace s
                          WHERE s.nspname OPERATOR(pg_catalog.=) pg_catalog.lower(nsp)::pg_catalog.name) AS ns) y),
       o AS MATERIALIZED (SELECT w.nm, w.kind, w.step FROM x, dr_utl.index_objects(pid, x.sfx) w)
  SELECT n.nspname, c.relname, c.relowner, c.relowner OPERATOR(pg_catalog.=) x.srv,
         COALESCE(o.step, CASE WHEN g.grp THEN 'o'::"char" END),
         CASE WHEN o.nm IS NULL AND NOT g.grp THEN 'not one the servers make'
              WHEN c.relowner OPERATOR(pg_catalog.<>) x.srv THEN 'another owner''s'
              WHEN n.oid OPERATOR(pg_catalog.<>) x.ns THEN 'not in the owner''s schema'
              WHEN c.relkind OPERATOR(pg_catalog.<>) COALESCE(o.kind, 'i') THEN 'not of its kind'
              WHEN c.relkind OPERATOR(pg_catalog.=) 'i'
                   AND NOT (i.indisvalid AND i.indislive) THEN 'invalid' END
    FROM x
   -- (each range its own scan of the catalog's name index: one scan with
   -- the two ranges joined by OR read the whole catalog)
   CROSS JOIN LATERAL (
          SELECT c.oid, c.relname, c.relowner, c.relnamespace, c.relkind FROM pg_catalog.pg_class c
           WHERE c.relname OPERATOR(pg_catalog.>=) x.lo AND c.relname OPERATOR(pg_catalog.<) x.hi
          UNION ALL
          SELECT c.oid, c.relname, c.relowner, c.relnamespace, c.relkind FROM pg_catalog.pg_class c
           WHERE c.relname OPERATOR(pg_catalog.>=) x.glo AND c.relname OPERATOR(pg_catalog.<) x.ghi
             AND NOT (c.relname OPERATOR(pg_catalog.>=) x.lo AND c.relname OPERATOR(pg_catalog.<) x.hi)) c
    JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
    LEFT JOIN o ON o.nm OPERATOR(pg_catalog.=) c.relname
    LEFT JOIN pg_catalog.pg_index i ON i.indexrelid OPERATOR(pg_catalog.=) c.oid
   CROSS JOIN LATERAL (SELECT c.relname OPERATOR(pg_catalog.~) x.gre AS grp) g
   WHERE (n.oid OPERATOR(pg_catalog.=) x.ns OR c.relowner OPERATOR(pg_catalog.=) x.srv)
     AND (o.nm IS NOT NULL OR g.grp OR c.relowner OPERATOR(pg_catalog.=) x.srv)
$$;

-- Whether a policy's index may be used as it stands, in two answers:
-- strange, when anything under its names is not as the servers made it
-- (dr_utl.index_relations: another owner's, another kind, an index not
-- valid or not live, an extra relation of theirs, theirs in another
-- schema); whole, when what a begin makes stands whole or not at all, and
-- what an end makes likewise (not without the begin's). What every
-- command on an index asks first, at the door and in the servers
-- (dr_utl.index_check says why, when the answer is not fine): one
-- statement, planned once, that the caller's takes in.
DROP FUNCTION IF EXISTS dr_utl.index_strangers(integer);
DROP FUNCTION IF EXISTS dr_utl.index_strangers(text, integer);
DROP FUNCTION IF EXISTS dr_utl.index_state(text, integer);
CREATE OR REPLACE FUNCTION dr_utl.index_state(nsp text, pid integer)
RETURNS TABLE (strange boolean, whole boolean)
LANGUAGE sql STABLE AS $$
  SELECT COALESCE(pg_catalog.bool_or(r.fault IS NOT NULL), false),
         CASE pg_catalog.count(*) FILTER (WHERE r.fault IS NULL AND r.step OPERATOR(pg_catalog.=) 'b')
           WHEN 0 THEN pg_catalog.count(*) FILTER (WHERE r.fault IS NULL AND r.step OPERATOR(pg_catalog.=) 'e')
                       OPERATOR(pg_catalog.=) 0
           WHEN 6 THEN pg_catalog.count(*) FILTER (WHERE r.fault IS NULL AND r.step OPERATOR(pg_catalog.=) 'e')
                       OPERATOR(pg_catalog.=) ANY ('{0,4}'::pg_catalog.int8[])
           ELSE false END
    FROM dr_utl.index_relations(nsp, pid) r
$$;

-- Whether a policy's index may be used by a command, and if not why: null,
-- or the refusal, which names what stands in the way and what to do. The
-- servers ask it before each command on an index (and the door before it
-- queues one), the short question of dr_utl.index_state first. The login
-- holds every joined user's role, so the database would let the servers'
-- statements reach a user's relation under the names: they use what stands
-- there only while each is theirs by owner, kind and state, in the owner's
-- schema. A user cannot make a relation be the login's, and the database
-- refuses him any name of theirs (dr_utl.index_ddl_*), so nothing of his is
-- ever read or written as theirs; what a user put there before that rule
-- stood is named here, for him to drop. Name, kind and owner are what a
-- dump and restore keep. Begin (10) and truncate (13) make or empty the
-- index and a drop (12) removes it, so for those a missing object is no
-- fault, and a drop takes away what of theirs is not as they made it; for
-- every other command an index that lost some of its objects is refused,
-- naming them.
DROP FUNCTION IF EXISTS dr_utl.index_check(integer, integer);
DROP FUNCTION IF EXISTS dr_utl.index_check(integer, integer, boolean);
CREATE OR REPLACE FUNCTION dr_utl.index_check(pid integer, command integer)
RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp SET plan_cache_mode = force_generic_plan AS $$
-- It runs before every command on an index, at the door and in the
-- servers: the short question first, planned once a session (a plan for
-- each call's values cost more than the rest); the names only when it fails.
DECLARE
  ons name;   -- the owner's schema, which the servers' statements name
  sfx text;
  strange boolean;
  whole boolean;
  r record;
BEGIN
  SELECT lower(y.pol_owner)::name, coalesce(nullif(t.txi_suffix, ''), '1'), x.strange, x.whole
    INTO ons, sfx, strange, whole
    FROM public.dr$policy y LEFT JOIN public.dr$text_index t ON t.txi_pol_id = y.pol_id
   CROSS JOIN LATERAL dr_utl.index_state(y.pol_owner, pid) x
   WHERE y.pol_id = pid;
  IF ons IS NULL THEN
    RETURN NULL;  -- no such policy
  ELSIF NOT strange AND command <> 10 AND (command IN (12, 13) OR whole) THEN
    RETURN NULL;  -- (the common case, at one statement's cost)
  END IF;
  -- For a begin, which makes them, types under the names that are no
  -- relation's (domains, enums, ranges) stand in the way too.
  SELECT string_agg(format('%I.%I', x.sch, x.nm), ', ' ORDER BY x.nm) FILTER (WHERE NOT x.theirs) AS users,
         string_agg(DISTINCT pg_get_userbyid(x.own)::text, ', ') FILTER (WHERE NOT x.theirs) AS whose,
         string_agg(format('%I.%I (%s)', x.sch, x.nm, x.fault), ', ' ORDER BY x.nm)
           FILTER (WHERE x.theirs) AS odd
    INTO r
    FROM (SELECT q.schema_name, q.nm, q.own, q.theirs, q.fault FROM dr_utl.index_relations(ons, pid) q
           WHERE q.fault IS NOT NULL
          UNION ALL
          SELECT ons, t.typname, t.typowner, false, 'a type'
            FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
           WHERE command = 10 AND n.nspname = ons AND t.typrelid = 0
             AND (t.typname IN (SELECT o.nm FROM dr_utl.index_objects(pid, sfx) o)
                  OR t.typname ~ ('^' || dr_utl.index_group(pid) || '[1-9][0-9]*_i1i$'))) x(sch, nm, own, theirs, fault);
  -- (the names last: a long list is what a reply may cut)
  IF r.users IS NOT NULL THEN
    RETURN format('the index of policy %s cannot be used: what stands under its names is not the '
                  'servers'' but %s''s: %s drops it, then %s (%s)', pid, r.whose, r.whose,
                  CASE command WHEN 10 THEN 'sends the begin again'
                               WHEN 12 THEN 'sends the drop again'
                               ELSE 'drops the index and builds it again' END, r.users);
  ELSIF r.odd IS NOT NULL AND command <> 12 THEN
    -- (a drop takes what of theirs is not as they made it away with the rest)
    RETURN format('the index of policy %s was altered under it: drop the index and build it again '
                  '(not as the servers made it: %s)', pid, r.odd);
  ELSIF command IN (10, 12, 13) OR whole THEN
    RETURN NULL;
  END IF;
  RETURN format('the index of policy %s lacks %s (dropped or altered under it): drop the index and '
                'build it again', pid,
                (SELECT string_agg(format('%I.%I', ons, o.nm), ', ' ORDER BY o.k)
                   FROM dr_utl.index_objects(pid, sfx) WITH ORDINALITY o(nm, kind, step, k)
                  WHERE (o.step = 'b' OR (o.step = 'e' AND EXISTS (
                           SELECT FROM dr_utl.index_relations(ons, pid) q WHERE q.step = 'e' AND q.fault IS NULL)))
                    AND NOT EXISTS (SELECT FROM dr_utl.index_relations(ons, pid) q
                                     WHERE q.nm = o.nm AND q.fault IS NULL)));
END $$;

-- The last step of a drop: every relation of the servers' that still
-- stands under the index's names, whatever step made it (the
-- optimisation's ranges and the other token table among them) and
-- whatever became of it (an index left invalid, a copy a cancelled
-- REINDEX left), so that a user who dropped his index leaves with DROP
-- OWNED BY. Only the servers' own, as their login runs it: a user's
-- relation is never touched. Tables first (their indexes go with them).
-- The names are the catalog's, quoted.
CREATE OR REPLACE FUNCTION dr_utl.index_drop(pid integer) RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r record;
  n integer := 0;
BEGIN
  FOR r IN SELECT q.schema_name, q.nm, c.relkind
             FROM public.dr$policy y CROSS JOIN LATERAL dr_utl.index_relations(y.pol_owner, pid) q
             JOIN pg_namespace s ON s.nspname = q.schema_name
             JOIN pg_class c ON c.relnamespace = s.oid AND c.relname = q.nm
            WHERE y.pol_id = pid AND q.theirs AND c.relkind IN ('r', 'S', 'i')
            ORDER BY c.relkind DESC, q.nm LOOP
    -- (an index may have gone with its table)
    CONTINUE WHEN NOT EXISTS (SELECT FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace
                               WHERE s.nspname = r.schema_name AND c.relname = r.nm);
    EXECUTE format('DROP %s %I.%I',
                   CASE r.relkind WHEN 'r' THEN 'TABLE' WHEN 'S' THEN 'SEQUENCE' ELSE 'INDEX' END,
                   r.schema_name, r.nm);
    n := n + 1;
  END LOOP;
  RETURN n;
END $$;
REVOKE ALL ON FUNCTION dr_utl.index_drop(integer) FROM PUBLIC;

-- The identity of a policy whose index stands: its row is not deleted, nor
-- given another id or owner, while relations of the servers' stand under
-- its index's names (a new policy of that id would answer from them). Its
-- owner drops the index first.
CREATE OR REPLACE FUNCTION dr_utl.policy_keep() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  names text;
BEGIN
  IF TG_OP = 'UPDATE' AND NEW.pol_id = OLD.pol_id AND lower(NEW.pol_owner) = lower(OLD.pol_owner) THEN
    RETURN NEW;
  END IF;
  SELECT string_agg(format('%I.%I', q.schema_name, q.nm), ', ' ORDER BY q.nm) INTO names
    FROM dr_utl.index_relations(OLD.pol_owner, OLD.pol_id) q WHERE q.theirs;
  IF names IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'the index of policy %s stands: its owner drops it first (CALL dispatcher.submit(12, %L, '
      '''<a run sequence not used yet>'')), then its row may go or change (%s)', OLD.pol_id,
      OLD.pol_id::text, names);
  END IF;
  RETURN CASE TG_OP WHEN 'DELETE' THEN OLD ELSE NEW END;
END $$;
CREATE OR REPLACE TRIGGER policy_keep BEFORE DELETE OR UPDATE OF pol_id, pol_owner ON public.dr$policy
  FOR EACH ROW EXECUTE FUNCTION dr_utl.policy_keep();

-- Users' DDL never reaches a name of the servers': three short functions,
-- one per event trigger (made by the administrator, 98_admin.sql), run
-- with the rights of whoever runs the command. They read nothing but the
-- catalog and dr_names, which every role may use, whatever rights public
-- has (nothing of dr_utl, which other roles may not use). The servers' login (their sessions, and their routines a user
-- calls) and superusers pass, and keep dr_names.held.
-- After every drop: a relation the servers hold (dr_names.held) is theirs
-- to drop; for them the record follows.
CREATE OR REPLACE FUNCTION dr_utl.index_ddl_drop() RETURNS event_trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  names text;
BEGIN
  SELECT string_agg(format('%I.%I', h.nsp, h.rel), ', ' ORDER BY h.nsp, h.rel) INTO names
    FROM pg_event_trigger_dropped_objects() d
    JOIN dr_names.held h ON h.nsp = d.schema_name AND h.rel = d.object_name
   WHERE d.classid = 'pg_class'::regclass;
  IF names IS NULL THEN
    RETURN;
  ELSIF NOT (current_user = (SELECT pg_get_userbyid(n.nspowner) FROM pg_namespace n WHERE n.nspname = 'dr_utl')
               OR (SELECT r.rolsuper FROM pg_roles r WHERE r.rolname = current_user)) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'only the servers make, change or drop the objects of a text index (drop the index first): %s', names);
  END IF;
  DELETE FROM dr_names.held h
   USING pg_event_trigger_dropped_objects() d
   WHERE d.classid = 'pg_class'::regclass AND h.nsp = d.schema_name AND h.rel = d.object_name;
END $$;

-- At the end of a command that can make, rename or move a relation or
-- type, or alter a schema: what it made, renamed, moved or altered under
-- the names (relations, the indexes of a table it altered, a constraint's
-- index, types and a range's multirange type), and the schemas it altered
-- that hold the servers' relations, are refused to any other role. Most
-- commands name what they made, and none of it under the names: one look
-- at those names is enough.
CREATE OR REPLACE FUNCTION dr_utl.index_ddl_end() RETURNS event_trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  srv oid;
  names text;
  schemas oid[];
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_event_trigger_ddl_commands() e
                  WHERE e.object_identity ~ 'dr_[0-9]{2,}_'
                     OR e.classid = 'pg_constraint'::regclass
                     OR (e.command_tag = 'CREATE TYPE' AND e.classid = 'pg_type'::regclass)
                     OR (e.command_tag LIKE 'ALTER %' AND e.classid IN ('pg_class'::regclass,
                                                                        'pg_namespace'::regclass))) THEN
    RETURN;
  END IF;
  srv := (SELECT n.nspowner FROM pg_namespace n WHERE n.nspname = 'dr_utl');
  WITH d AS (SELECT e.classid, e.objid, e.command_tag FROM pg_event_trigger_ddl_commands() e),
       r AS (SELECT d.objid AS oid FROM d WHERE d.classid = 'pg_class'::regclass
             UNION
             SELECT i.indexrelid FROM d JOIN pg_index i ON i.indrelid = d.objid
              WHERE d.classid = 'pg_class'::regclass
             UNION
             SELECT k.conindid FROM d JOIN pg_constraint k ON k.oid = d.objid
              WHERE d.classid = 'pg_constraint'::regclass)
  SELECT string_agg(x.nm, ', ' ORDER BY x.nm), array_agg(DISTINCT x.ns) INTO names, schemas
    FROM (SELECT format('%I.%I', n.nspname, c.relname), n.oid
            FROM r JOIN pg_class c ON c.oid = r.oid JOIN pg_namespace n ON n.oid = c.relnamespace
           WHERE dr_names.reserved(c.relname)
          UNION ALL
          SELECT format('%I.%I', n.nspname, t.typname), n.oid
            FROM (SELECT d.objid FROM d WHERE d.classid = 'pg_type'::regclass
                  UNION
                  SELECT g.rngmultitypid FROM d JOIN pg_range g ON g.rngtypid = d.objid
                   WHERE d.classid = 'pg_type'::regclass) y
            JOIN pg_type t ON t.oid = y.objid JOIN pg_namespace n ON n.oid = t.typnamespace
           WHERE dr_names.reserved(t.typname)
          UNION ALL
          SELECT format('%I', n.nspname), n.oid
            FROM d JOIN pg_namespace n ON n.oid = d.objid
           WHERE d.classid = 'pg_namespace'::regclass AND d.command_tag = 'ALTER SCHEMA'
             AND EXISTS (SELECT 1 FROM pg_class c
                          WHERE c.relnamespace = n.oid AND dr_names.reserved(c.relname)
                            AND c.relowner = srv)) x(nm, ns);
  IF names IS NULL THEN
    RETURN;
  ELSIF NOT (current_user = (SELECT pg_get_userbyid(n.nspowner) FROM pg_namespace n WHERE n.nspname = 'dr_utl')
               OR (SELECT r.rolsuper FROM pg_roles r WHERE r.rolname = current_user)) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'only the servers make, change or drop the objects of a text index, and the names they give '
      'them are theirs, in every schema (choose another name; for an index''s objects, drop the '
      'index first): %s', names);
  END IF;
  -- The servers' own DDL, or a superuser's: the record of the schemas it
  -- touched follows what the login owns there now (a superuser may have
  -- renamed a schema: what was recorded under its old name goes).
  DELETE FROM dr_names.held h
   WHERE (h.nsp IN (SELECT n.nspname FROM pg_namespace n WHERE n.oid = ANY (schemas))
          OR current_user <> pg_get_userbyid(srv))
     AND NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                      WHERE n.nspname = h.nsp AND c.relname = h.rel AND c.relowner = srv
                        AND c.relkind IN ('r', 'S', 'i'));
  INSERT INTO dr_names.held (nsp, rel)
  SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE n.oid = ANY (schemas) AND dr_names.reserved(c.relname) AND c.relowner = srv
     AND c.relkind IN ('r', 'S', 'i')
  ON CONFLICT DO NOTHING;
END $$;

-- At the start of DROP OWNED and DROP SCHEMA: without CASCADE, one that
-- would take a schema holding an index fails all the same (the servers'
-- tables stand in it), after listing every object that depends on it. It
-- is said in one line instead, naming the index and the command that drops
-- it, when the command's words name such a schema or its owner (a command
-- start shows nothing else of its targets; with CASCADE the check of what
-- is dropped answers).
CREATE OR REPLACE FUNCTION dr_utl.index_ddl_leave() RETURNS event_trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  words text[] := regexp_split_to_array(lower(current_query()), '[^a-z0-9_$]+');
  names text;
  lead text;
BEGIN
  IF 'cascade' = ANY (words) THEN
    RETURN;
  END IF;
  SELECT string_agg(DISTINCT format('policy %s (schema %s)', x.id, x.nsp), ', '), min(x.id)::text
    INTO names, lead
    FROM (SELECT substring(c.relname FROM '^dr_([0-9]+)_')::bigint, n.nspname
            FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
           WHERE dr_names.reserved(c.relname)
             AND c.relowner = (SELECT d.nspowner FROM pg_namespace d WHERE d.nspname = 'dr_utl')
             AND CASE TG_TAG
                   WHEN 'DROP SCHEMA' THEN n.nspname::text = ANY (words)
                   ELSE pg_get_userbyid(n.nspowner)::text = ANY (words)
                        OR (n.nspowner = (SELECT r.oid FROM pg_roles r WHERE r.rolname = current_user)
                            AND 'current_user' = ANY (words))
                        OR (n.nspowner = (SELECT r.oid FROM pg_roles r WHERE r.rolname = session_user)
                            AND 'session_user' = ANY (words)) END) x(id, nsp);
  IF names IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'the text index of %s stands in what this would drop: its owner drops each index first '
      '(CALL dispatcher.submit(12, %L, ''<a run sequence not used yet>'')), then his objects',
      names, lead);
  END IF;
END $$;

-- Refuses a command on a policy (or a changed row, command 3) that cannot
-- be served: files its owner may not read, a table that carries code of
-- its own, or an index whose objects are not as the servers made them
-- (see dr_utl.index_check).
CREATE OR REPLACE PROCEDURE dr_utl.check_policy(pid integer, command integer)
LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp SET plan_cache_mode = force_generic_plan AS $$
-- (it runs at every command sent: its statements planned once a session)
DECLARE
  lost text;
BEGIN
  CALL dr_utl.check_files(pid, command);
  IF command IN (3, 10, 11) THEN
    lost := dr_utl.attached_code(dr_utl.policy_table(pid), false);
    IF lost IS NOT NULL THEN
      CALL dr_def.raise_error(format(
        'the table of policy %s carries code of its own (%s), which the servers do not run: '
        'index a plain table, or a view that calls built-in functions only', pid, lost));
    END IF;
  END IF;
  -- What stands under the index's names, for the commands that build,
  -- change or drop it (the short question first, the whole check when its
  -- answer is not plainly fine). A query asks nothing here: the servers
  -- ask before each, as they must, and say the same.
  IF command NOT IN (3, 10, 11, 12, 13, 14, 29, 33, 37) THEN
    RETURN;
  ELSIF command IN (10, 12, 13) OR NOT coalesce((
       SELECT NOT x.strange AND x.whole
         FROM dr$policy p CROSS JOIN LATERAL dr_utl.index_state(p.pol_owner, pid) x
        WHERE p.pol_id = pid), true) THEN
    lost := dr_utl.index_check(pid, command);
    IF lost IS NOT NULL THEN
      CALL dr_def.raise_error(lost);
    END IF;
  END IF;
END $$;

-- What code of its own a table or view that a user names would run when the
-- servers read it (with write false) or write into it: row-level security,
-- rules of a table, functions of the database's users in a view's
-- definition and, for writes, triggers and such functions in defaults,
-- generated columns, checks and index expressions. A text that says what,
-- or null when it carries none (or is no table). The servers refuse such a
-- table rather than run that code with their rights.
CREATE OR REPLACE FUNCTION dr_utl.attached_code(c regclass, write boolean) RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r pg_class%ROWTYPE;
  why text[] := '{}';
BEGIN
  IF c IS NULL THEN
    RETURN NULL;
  END IF;
  SELECT * INTO r FROM pg_class x WHERE x.oid = c;
  IF r.relrowsecurity THEN
    why := why || 'row-level security'::text;
  END IF;
  IF r.relkind <> 'v' AND EXISTS (SELECT 1 FROM pg_rewrite w WHERE w.ev_class = c) THEN
    why := why || 'rules'::text;
  END IF;
  IF write AND EXISTS (SELECT 1 FROM pg_trigger g WHERE g.tgrelid = c AND NOT g.tgisinternal) THEN
    why := why || 'triggers'::text;
  END IF;
  -- Functions made in this database (not built in) that the view's
  -- definition calls, or, for writes, that defaults, generated columns,
  -- checks and index expressions call.
  IF EXISTS (
       SELECT 1 FROM pg_depend d
        WHERE d.refclassid = 'pg_proc'::regclass AND d.refobjid >= 16384
          AND ((d.classid = 'pg_rewrite'::regclass
                AND d.objid IN (SELECT w.oid FROM pg_rewrite w WHERE w.ev_class = c))
               OR (write AND d.classid = 'pg_attrdef'::regclass
                   AND d.objid IN (SELECT a.oid FROM pg_attrdef a WHERE a.adrelid = c))
               OR (write AND d.classid = 'pg_constraint'::regclass
                   AND d.objid IN (SELECT k.oid FROM pg_constraint k WHERE k.conrelid = c))
               OR (write AND d.classid = 'pg_class'::regclass
                   AND d.objid IN (SELECT i.indexrelid FROM pg_index i WHERE i.indrelid = c)))) THEN
    why := why || 'functions of its own'::text;
  END IF;
  IF write AND r.relkind NOT IN ('r', 'p') THEN
    why := why || 'no plain table'::text;
  END IF;
  IF cardinality(why) = 0 THEN
    RETURN NULL;
  END IF;
  RETURN array_to_string(why, ', ');
END $$;

-- The same for a table's name as the caller's search path finds it.
CREATE OR REPLACE FUNCTION dr_utl.attached_code(tab text, write boolean) RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
  c regclass;
BEGIN
  BEGIN
    c := to_regclass(tab);
  EXCEPTION WHEN OTHERS THEN
    RETURN NULL;
  END;
  RETURN dr_utl.attached_code(c, write);
END $$;
