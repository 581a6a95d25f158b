-- What stands under the names the servers give an index's objects, and
-- whether it is theirs: the names themselves (dr_utl.index_name,
-- index_group, dr_names.reserved), the list of an index's objects and what
-- stands under them (index_objects, index_relations), the one answer every
-- command asks first (index_state, index_check), the last step of a drop
-- (index_drop), the guard of a policy's row while its index stands
-- (policy_keep), and the database's check of every role's DDL under those
-- names (the index_ddl_* functions of the event triggers 98_admin.sql makes).

CREATE SCHEMA IF NOT EXISTS dr_utl;
CREATE SCHEMA IF NOT EXISTS dr_names;

-- The servers' login: the role that owns the database side (its schema
-- dr_utl). The one definition of it, for the database side's functions and
-- for the database's check of every role's DDL, which runs with that
-- role's rights (so in dr_names, which every role may use). In PL/pgSQL,
-- whose plan a session keeps: a SQL function with a query is planned
-- again at each execution of the statement that calls it, which cost the
-- index's question (dr_utl.index_state) a third of its time.
CREATE OR REPLACE FUNCTION dr_names.login() RETURNS oid
LANGUAGE plpgsql STABLE PARALLEL SAFE AS $$
BEGIN
  RETURN (SELECT n.nspowner FROM pg_catalog.pg_namespace n
           WHERE n.nspname OPERATOR(pg_catalog.=) 'dr_utl');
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

-- The word tables the servers made, one for each policy whose word list
-- keeps one, by schema and name: a word table may stand under any name an
-- administrator gives it (TABLE_NAME), so its name alone does not tell
-- whose it is. A table the servers' login owns under that name is the
-- policy's word table only while it is recorded here for that policy, and
-- a name recorded for one policy is no other's. Names, not oids: a dump
-- and restore keep them. Only the servers' login reads or writes it.
CREATE TABLE IF NOT EXISTS dr_utl.word_table (
  pol_id integer PRIMARY KEY,
  nsp    name NOT NULL,
  rel    name NOT NULL,
  UNIQUE (nsp, rel)
);

-- What stands under the name nsp.rel as the word table of policy pid,
-- whose word list has groups group columns, in one answer:
--   N       nothing, and the name is one the word table may take
--   Y, YI   the policy's word table as the servers made it: owned by their
--           login, an ordinary table with no trigger, rule or row security,
--           recorded in dr_utl.word_table for this policy; YI with its key
--           and every group index, valid
--   X<kind>:<owner>  a relation that is not such a table of the servers'
--           (a view, a user's table, a table of theirs that carries code)
--   R<why>  a name that is not this word table's to take: recorded for
--           another policy, one of the names the servers keep for the
--           objects of indexes (but the policy's own, in its owner's
--           schema), in a schema of the database side's or of the system,
--           in a schema the servers may not use (its owner not joined),
--           a table of theirs not made for this policy, or the name of a
--           new one while the word table of the last build still stands
-- The one definition of "the servers' own word table": every step of the
-- word list, its drop included, asks it.
CREATE OR REPLACE FUNCTION dr_utl.word_table_state(pid integer, nsp name, rel name, groups integer)
RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  srv oid := dr_names.login();
  own name;
  c record;
  s record;
  w dr_utl.word_table%ROWTYPE;
  other integer;
BEGIN
  SELECT lower(p.pol_owner)::name INTO own FROM public.dr$policy p WHERE p.pol_id = pid;
  SELECT n.oid, n.nspowner INTO s FROM pg_namespace n WHERE n.nspname = word_table_state.nsp;
  SELECT x.oid, x.relkind, x.relowner, x.relhasrules, x.relrowsecurity INTO c
    FROM pg_class x WHERE x.relnamespace = s.oid AND x.relname = word_table_state.rel;
  IF c.oid IS NOT NULL AND (c.relowner <> srv OR c.relkind <> 'r' OR c.relhasrules OR c.relrowsecurity
                            OR EXISTS (SELECT FROM pg_trigger t WHERE t.tgrelid = c.oid)) THEN
    RETURN 'X' || CASE c.relkind
                    WHEN 'r' THEN CASE WHEN c.relowner = srv
                                       THEN 'a table with a trigger, rule or row security' ELSE 'a table' END
                    WHEN 'v' THEN 'a view' WHEN 'm' THEN 'a materialized view'
                    WHEN 'f' THEN 'a foreign table' WHEN 'p' THEN 'a partitioned table'
                    ELSE 'a relation' END || ':' || pg_get_userbyid(c.relowner);
  END IF;
  SELECT x.pol_id INTO other FROM dr_utl.word_table x
   WHERE x.nsp = word_table_state.nsp AND x.rel = word_table_state.rel AND x.pol_id <> pid;
  IF other IS NOT NULL THEN
    RETURN format('Rit is the word table of policy %s: set the word list''s TABLE_NAME to another name', other);
  ELSIF dr_names.reserved(rel) AND NOT (nsp = own AND rel = dr_utl.index_name(pid, 'i1w')) THEN
    RETURN 'Rits name is one the servers keep for the objects of text indexes: set the word list''s '
           'TABLE_NAME to another name';
  ELSIF s.oid IS NULL THEN
    RETURN format('Rschema %I does not exist: make it, or set the word list''s TABLE_NAME to a name in '
                  'another schema', nsp);
  ELSIF nsp IN ('public', 'information_schema') OR nsp ~ '^pg_'
        OR (s.nspowner = srv AND nsp IS DISTINCT FROM own) THEN
    RETURN format('Rschema %I holds the database side''s or the system''s own objects: set the word list''s '
                  'TABLE_NAME to a name in another schema', nsp);
  ELSIF NOT (has_schema_privilege(s.oid, 'USAGE') AND has_schema_privilege(s.oid, 'CREATE')) THEN
    -- As the policy's own schema is refused: said before a statement
    -- fails on it, in one line that says what to run.
    RETURN format('Rthe servers may not use schema %I: the servers'' login must first run SELECT '
                  'dr_utl.join_user(%L) for the schema''s owner, or set the word list''s TABLE_NAME to a '
                  'name in another schema', nsp, pg_get_userbyid(s.nspowner));
  END IF;
  SELECT * INTO w FROM dr_utl.word_table x WHERE x.pol_id = pid;
  IF w.pol_id IS NOT NULL AND (w.nsp, w.rel) <> (nsp, rel) AND EXISTS (
       SELECT FROM pg_class x JOIN pg_namespace n ON n.oid = x.relnamespace
        WHERE n.nspname = w.nsp AND x.relname = w.rel AND x.relowner = srv) THEN
    RETURN format('Rthe index was built with its word table as %I.%I, the name its word list gave then: '
                  'drop the index and build it again, or set TABLE_NAME back to that name', w.nsp, w.rel);
  ELSIF c.oid IS NULL THEN
    RETURN 'N';
  ELSIF w.pol_id IS NULL OR (w.nsp, w.rel) <> (nsp, rel) THEN
    RETURN format('Rit is a table of the servers'' that they did not make for policy %s: set the word '
                  'list''s TABLE_NAME to another name', pid);
  ELSIF EXISTS (SELECT FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary)
        AND (SELECT count(*) FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid
              WHERE i.indrelid = c.oid AND i.indisvalid AND i.indislive
                AND x.relname IN (SELECT dr_utl.index_group(pid, g) FROM generate_series(1, groups) g))
            = groups THEN
    RETURN 'YI';
  END IF;
  RETURN 'Y';
END $$;
REVOKE ALL ON FUNCTION dr_utl.word_table_state(integer, name, name, integer) FROM PUBLIC;

-- Makes dr_names.held what the catalog shows: the relations under the
-- names that the servers' login owns. Run by each install (so after a
-- restore, or after an administrator let DDL pass with the triggers off),
-- and only there. A server may be making or dropping an index meanwhile:
-- what is missing is added and what no longer stands is taken away, row
-- by row, so that neither waits for nor undoes the other.
CREATE OR REPLACE FUNCTION dr_utl.index_adopt() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  srv oid := dr_names.login();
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
  -- Word tables made before the servers recorded theirs: a table of theirs
  -- that carries their group indexes of a policy, or that stands under the
  -- policy's own name for it in its owner's schema.
  INSERT INTO dr_utl.word_table (pol_id, nsp, rel)
  SELECT DISTINCT ON (y.pid) y.pid, y.nsp, y.rel
    FROM (SELECT substring(x.relname FROM '^dr_([0-9]+)_grp_')::integer, n.nspname, c.relname
            FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid
            JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace
           WHERE x.relname ~ '^dr_(0[0-9]|[1-9][0-9]+)_grp_[1-9][0-9]*_i1i$' AND c.relowner = srv
             AND c.relkind = 'r'
          UNION ALL
          SELECT p.pol_id, n.nspname, c.relname
            FROM public.dr$policy p JOIN pg_namespace n ON n.nspname = lower(p.pol_owner)
            JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = dr_utl.index_name(p.pol_id, 'i1w')
           WHERE c.relowner = srv AND c.relkind = 'r') y(pid, nsp, rel)
   ORDER BY y.pid
  ON CONFLICT DO NOTHING;
END $$;
SELECT dr_utl.index_adopt();
-- The record of a word table goes with its policy's row (see
-- dr_utl.policy_ties_gone); records an older install left behind a
-- deleted policy go here.
DELETE FROM dr_utl.word_table w WHERE NOT EXISTS (SELECT 1 FROM public.dr$policy p WHERE p.pol_id = w.pol_id);
-- (PUBLIC's rights on dr_names, its use, held, reserved and login and
-- nothing else, are set in 99_rights.sql.)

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
-- owner's schema, the one the servers' statements name; the group indexes
-- stand with the word table, in the schema dr_utl.word_table records for
-- the policy (the owner's, unless its word list names another). fault is
-- null when the relation is as the servers made it, else why not: another
-- owner's, another kind, an index not valid or not live, a relation the
-- servers never make, or theirs in another schema than that (a policy
-- whose owner changed under its index). Relations of other roles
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
                        dr_names.login() AS srv,
                        (SELECT s.oid FROM pg_catalog.pg_namespace s
                          WHERE s.nspname OPERATOR(pg_catalog.=) pg_catalog.lower(nsp)::pg_catalog.name) AS ns,
                        -- (the word table's schema, where its group indexes stand)
                        (SELECT s.oid FROM dr_utl.word_table w JOIN pg_catalog.pg_namespace s
                             ON s.nspname OPERATOR(pg_catalog.=) w.nsp
                          WHERE w.pol_id OPERATOR(pg_catalog.=) pid) AS wns) y),
       o AS MATERIALIZED (SELECT w.nm, w.kind, w.step FROM x, dr_utl.index_objects(pid, x.sfx) w)
  SELECT n.nspname, c.relname, c.relowner, c.relowner OPERATOR(pg_catalog.=) x.srv,
         COALESCE(o.step, CASE WHEN g.grp THEN 'o'::"char" END),
         CASE WHEN o.nm IS NULL AND NOT g.grp THEN 'not one the servers make'
              WHEN c.relowner OPERATOR(pg_catalog.<>) x.srv THEN 'another owner''s'
              WHEN g.grp AND n.oid OPERATOR(pg_catalog.<>) COALESCE(x.wns, x.ns)
                   THEN 'not in the word table''s schema'
              WHEN NOT g.grp AND n.oid OPERATOR(pg_catalog.<>) x.ns THEN 'not in the owner''s schema'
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
   WHERE (n.oid OPERATOR(pg_catalog.=) x.ns OR c.relowner OPERATOR(pg_catalog.=) x.srv
          OR (g.grp AND n.oid OPERATOR(pg_catalog.=) x.wns))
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
CALL dr_def.drop_reshaped('dr_utl.index_state(text, integer)', 'nsp text, pid integer',
                          'TABLE(strange boolean, whole boolean)');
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
CALL dr_def.drop_reshaped('dr_utl.index_check(integer, integer)', 'pid integer, command integer', 'text');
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
  wnsp name;  -- the policy's word table, when the users' relations are its indexes
  wrel name;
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
           FILTER (WHERE x.theirs) AS odd,
         bool_and(x.onwt) FILTER (WHERE NOT x.theirs) AS wtonly
    INTO r
    FROM (SELECT q.schema_name, q.nm, q.own, q.theirs, q.fault,
                 -- (an index of the word table recorded for the policy)
                 EXISTS (SELECT FROM dr_utl.word_table w
                           JOIN pg_namespace wn ON wn.nspname = w.nsp
                           JOIN pg_class wc ON wc.relnamespace = wn.oid AND wc.relname = w.rel
                           JOIN pg_index i ON i.indrelid = wc.oid
                           JOIN pg_class ic ON ic.oid = i.indexrelid
                          WHERE w.pol_id = pid AND ic.relnamespace = wn.oid AND ic.relname = q.nm
                            AND w.nsp = q.schema_name)
            FROM dr_utl.index_relations(ons, pid) q
           WHERE q.fault IS NOT NULL
          UNION ALL
          SELECT ons, t.typname, t.typowner, false, 'a type', false
            FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
           WHERE command = 10 AND n.nspname = ons AND t.typrelid = 0
             AND (t.typname IN (SELECT o.nm FROM dr_utl.index_objects(pid, sfx) o)
                  OR t.typname ~ ('^' || dr_utl.index_group(pid) || '[1-9][0-9]*_i1i$'))) x(sch, nm, own, theirs, fault, onwt);
  IF r.wtonly THEN
    SELECT w.nsp, w.rel INTO wnsp, wrel FROM dr_utl.word_table w WHERE w.pol_id = pid;
  END IF;
  -- (the names last: a long list is what a reply may cut)
  IF r.users IS NOT NULL AND wrel IS NOT NULL THEN
    -- Only the group indexes of the word table the servers made for the
    -- policy (recorded so), gone with their table to its new owner: what
    -- a restore's hand-back of a user's relations does to a word table of
    -- a name of its own. Whether it is still the table they made is the
    -- administrator's to judge; the guard holds either way. The remedy
    -- comes first: a reply keeps the first 255 bytes of a message.
    RETURN format('the index of policy %s cannot be used: its word table %I.%I is %s''s: if the servers '
                  'made it, an administrator gives it back (ALTER TABLE %I.%I OWNER TO %I); else %s drops '
                  'it, then %s (%s)',
                  pid, wnsp, wrel, r.whose, wnsp, wrel, pg_get_userbyid(dr_names.login()), r.whose,
                  CASE command WHEN 10 THEN 'sends the begin again'
                               WHEN 12 THEN 'sends the drop again'
                               ELSE 'drops the index and builds it again' END, r.users);
  ELSIF r.users IS NOT NULL THEN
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

-- A policy's row while its index stands: it is not deleted, nor given
-- another id or owner (a new policy of that id would answer from the
-- index), nor another table, text expression or key columns, or their
-- types (the index answers for the rows and columns it was built from),
-- while relations of the servers' stand under its index's names or its
-- word table stands. Its owner drops the index first.
CREATE OR REPLACE FUNCTION dr_utl.policy_keep() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  names text;
BEGIN
  IF TG_OP = 'UPDATE' AND NEW.pol_id = OLD.pol_id AND lower(NEW.pol_owner) = lower(OLD.pol_owner)
     AND (NEW.pol_tablename, NEW.pol_text_expr, NEW.pol_text_type, NEW.pol_key_name, NEW.pol_key_type)
         IS NOT DISTINCT FROM
         (OLD.pol_tablename, OLD.pol_text_expr, OLD.pol_text_type, OLD.pol_key_name, OLD.pol_key_type) THEN
    RETURN NEW;
  END IF;
  SELECT string_agg(x.nm, ', ' ORDER BY x.nm) INTO names
    FROM (SELECT format('%I.%I', q.schema_name, q.nm)
            FROM dr_utl.index_relations(OLD.pol_owner, OLD.pol_id) q WHERE q.theirs
          UNION
          SELECT format('%I.%I', w.nsp, w.rel)
            FROM dr_utl.word_table w JOIN pg_namespace n ON n.nspname = w.nsp
            JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = w.rel
           WHERE w.pol_id = OLD.pol_id AND c.relowner = dr_names.login()) x(nm);
  IF names IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'the index of policy %s stands: its owner drops it first (CALL dispatcher.submit(12, %L, '
      '''<a run sequence not used yet>'')), then its row may go or change (%s)', OLD.pol_id,
      OLD.pol_id::text, names);
  END IF;
  RETURN CASE TG_OP WHEN 'DELETE' THEN OLD ELSE NEW END;
END $$;
CREATE OR REPLACE TRIGGER policy_keep
  BEFORE DELETE OR UPDATE OF pol_id, pol_owner, pol_tablename, pol_text_expr, pol_text_type, pol_key_name,
                             pol_key_type ON public.dr$policy
  FOR EACH ROW EXECUTE FUNCTION dr_utl.policy_keep();

-- Users' DDL never reaches a name of the servers': two short functions,
-- one per event trigger (made by the administrator, 98_admin.sql), run
-- with the rights of whoever runs the command. They read nothing but the
-- catalog, the event's own data and dr_names, which every role may use,
-- whatever rights public has (nothing of dr_utl, which other roles may not
-- use), and never the statement's text. The servers' login (their
-- sessions, and their routines a user calls) and superusers pass, and
-- keep dr_names.held.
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
  ELSIF NOT (current_user = pg_get_userbyid(dr_names.login())
               OR (SELECT r.rolsuper FROM pg_roles r WHERE r.rolname = current_user)) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'only the servers make, change or drop the objects of a text index (drop the index first): %s', names);
  END IF;
  DELETE FROM dr_names.held h
   USING pg_event_trigger_dropped_objects() d
   WHERE d.classid = 'pg_class'::regclass AND h.nsp = d.schema_name AND h.rel = d.object_name;
END $$;

-- At the start of a DROP OWNED: a role that owns a schema holding an index
-- of the servers would have its DROP OWNED refused by the database, which
-- lists each of the servers' relations in the schema. Said first, in one
-- line naming the index. The statement's text is not read, so only the
-- schemas of the role that runs it are looked at (a user who leaves drops
-- his own objects); an administrator's DROP OWNED BY a user is answered
-- by the database. A role that owns no such schema pays one look.
CREATE OR REPLACE FUNCTION dr_utl.index_ddl_owned() RETURNS event_trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  pols text;
  nsps text;
  n integer;
BEGIN
  SELECT string_agg(DISTINCT (regexp_match(h.rel, '^dr_0*([0-9]+)_'))[1], ', '),
         string_agg(DISTINCT quote_ident(h.nsp), ', '), count(*) INTO pols, nsps, n
    FROM dr_names.held h JOIN pg_namespace n ON n.nspname = h.nsp
   WHERE n.nspowner = (SELECT r.oid FROM pg_roles r WHERE r.rolname = current_user)
     AND h.rel ~ '^dr_[0-9]+_ktb$';
  IF pols IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'schema %s of %I holds %s, which only the servers drop: its owner drops %s first '
      '(CALL dispatcher.submit(12, %L, ''<a run sequence not used yet>''))',
      nsps, current_user, CASE WHEN n = 1 THEN 'the index of policy ' ELSE 'the indexes of policies ' END || pols,
      CASE WHEN n = 1 THEN 'the index' ELSE 'each index' END, CASE WHEN n = 1 THEN pols ELSE '<policy id>' END);
  END IF;
END $$;

-- At the end of a command that can make, rename or move a relation or
-- type, or alter a schema: what it made, renamed, moved or altered under
-- the names (relations, the indexes of a table it altered, a constraint's
-- index, types and a range's multirange type), and the schemas it altered
-- that hold the servers' relations, are refused to any other role. Most
-- commands name what they made, and none of it under the names: one look
-- at those names is enough. A command that alters a relation is looked at
-- further only when one of the relation's indexes starts like the names
-- (the indexes a SET SCHEMA moves, or a constraint makes or renames, are
-- not named by the command): a role's ALTER TABLE (an owner set, a key
-- added, as a restore sends them for every table) costs it one look at
-- its indexes.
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
                     OR (e.command_tag LIKE 'ALTER %' AND e.classid = 'pg_namespace'::regclass)
                     OR (e.command_tag LIKE 'ALTER %' AND e.classid = 'pg_class'::regclass
                         AND EXISTS (SELECT FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid
                                      WHERE i.indrelid = e.objid AND x.relname ~ '^dr_[0-9]'))) THEN
    RETURN;
  END IF;
  srv := dr_names.login();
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
  ELSIF NOT (current_user = pg_get_userbyid(dr_names.login())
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
