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
CALL dr_def.make_view('dr_utl.dba_objects', $v$
  SELECT upper(n.nspname)::text AS owner, upper(p.proname)::text AS object_name,
         CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END AS object_type
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
  UNION ALL
  SELECT upper(n.nspname), upper(c.relname),
         CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'S' THEN 'SEQUENCE'
                        WHEN 'i' THEN 'INDEX' ELSE 'TABLE' END
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE c.relkind IN ('r', 'v', 'S', 'i', 'p')$v$);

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
  -- (the table in the owner's schema, where the caller may use it, is
  -- found without the subtransaction that catching a failed look-up's
  -- error takes: a name made of quoted parts is always one)
  IF position('.' IN p.pol_tablename) = 0
     AND coalesce((SELECT has_schema_privilege(n.oid, 'USAGE') FROM pg_namespace n
                    WHERE n.nspname = dr_utl.role_name(p.pol_owner)), false) THEN
    t := to_regclass(format('%I.%I', dr_utl.role_name(p.pol_owner), lower(p.pol_tablename)));
  END IF;
  IF t IS NULL THEN
    BEGIN
      IF position('.' IN p.pol_tablename) = 0 THEN
        t := to_regclass(format('%I.%I', dr_utl.role_name(p.pol_owner), lower(p.pol_tablename)));
      END IF;
      t := coalesce(t, to_regclass(lower(p.pol_tablename)));
    EXCEPTION WHEN OTHERS THEN
      RETURN NULL;  -- not a name at all
    END;
  END IF;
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

CALL dr_def.drop_reshaped('dr_utl.enter_user(text)', 'usr text, OUT uid oid, OUT names text[], '
                          'OUT vals text[], OUT locks text[], OUT cursors text[]', 'record');
CREATE OR REPLACE FUNCTION dr_utl.enter_user(usr text, OUT uid oid, OUT names text[], OUT vals text[],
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
-- part of the statements' text. A truncate that would wait (the table is
-- open in another session: his own, reading it in a transaction he keeps
-- open, or any login's, which may lock a relation by its id alone) is a
-- delete of every row instead.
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
  IF a ~* '^truncate table ' THEN
    BEGIN
      EXECUTE regexp_replace(a, '^truncate table ([^ ]+).*$', 'lock table \1 in access exclusive mode nowait',
                             'i');
      EXECUTE a;
    EXCEPTION WHEN lock_not_available THEN
      EXECUTE regexp_replace(a, '^truncate table ', 'delete from ', 'i');
    END;
  ELSIF a <> '' THEN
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
  -- Each block under the administrator's time-out, whatever the user's
  -- code set in the session while an earlier block ran.
  PERFORM pg_catalog.set_config('statement_timeout', dr_utl.call_timeout(), false);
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

-- Whether dr_utl.check_policy has anything to ask of a command: the
-- commands of its checks below (queries have none). Inlined where it is
-- asked, so that a caller skips the call for the others.
CREATE OR REPLACE FUNCTION dr_utl.policy_checked(command integer) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT $1 IN (3, 10, 11, 12, 13, 14, 16, 29, 33, 37)
$$;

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
  IF NOT dr_utl.policy_checked(command) THEN
    RETURN;
  END IF;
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
  -- change or drop it. A query asks nothing here: the servers ask before
  -- each, as they must, and say the same.
  IF command NOT IN (3, 10, 11, 12, 13, 14, 29, 33, 37) THEN
    RETURN;
  END IF;
  lost := dr_utl.index_check(pid, command);
  IF lost IS NOT NULL THEN
    CALL dr_def.raise_error(lost);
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
