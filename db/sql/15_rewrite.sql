-- SQL statements rewritten to read result tables: the bookkeeping of each
-- rewritten statement (its text predicates and bind variables), the
-- resolution of a text column to its policy, the release of a statement's
-- result tables, and the few forms the rewritten texts use that PostgreSQL
-- does not have of itself.

CREATE TABLE IF NOT EXISTS dr$contains (
  con_username varchar(30) NOT NULL,
  con_session  integer NOT NULL,
  con_queryid  integer NOT NULL,
  con_policy   integer,
  con_contid   integer,
  con_bind     varchar(30),
  con_pos      integer,
  con_text     varchar(2000),
  con_restab   varchar(31),
  con_dblink   varchar(128)
);
CALL dr_def.make_index('dr$contains', 'dr$contains_cursor',
  $i$CREATE INDEX IF NOT EXISTS dr$contains_cursor ON dr$contains (con_session, con_queryid)$i$);

CREATE TABLE IF NOT EXISTS dr$bind (
  bin_username varchar(30) NOT NULL,
  bin_session  integer NOT NULL,
  bin_queryid  integer NOT NULL,
  bin_bind     varchar(30),
  bin_pos      integer
);
CALL dr_def.make_index('dr$bind', 'dr$bind_cursor',
  $i$CREATE INDEX IF NOT EXISTS dr$bind_cursor ON dr$bind (bin_session, bin_queryid)$i$);

REVOKE ALL ON dr$contains, dr$bind FROM PUBLIC;

-- (Its rights, PUBLIC's use of the forms below and nothing else, are set
-- in 99_rights.sql.)
CREATE SCHEMA IF NOT EXISTS dr_rewrite;

-- A name as the statement gave it (upper case unless it was quoted) as the
-- catalog holds it: an all-upper name stands for its lower-case form.
CREATE OR REPLACE FUNCTION dr_rewrite.catname(nm text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN nm = upper(nm) THEN lower(nm) ELSE nm END
$$;

-- Policies are looked up by table as the statement names it, in any case.
CALL dr_def.make_index('dr$policy', 'dr$policy_table_upper',
  $i$CREATE INDEX IF NOT EXISTS dr$policy_table_upper
     ON dr$policy (upper(pol_owner), upper(pol_tablename))$i$);

-- The role of a user and the table (or view) a statement of his names,
-- with its qualified name, as the catalog holds them; null where there is
-- none. The schema defaults to the user's own.
CREATE OR REPLACE FUNCTION dr_rewrite.table_of(usrnam text, schnam text, tabnam text,
    OUT who oid, OUT rel oid, OUT name text)
LANGUAGE sql STABLE AS $$
  SELECT (SELECT r.oid FROM pg_roles r
           WHERE r.rolname IN (usrnam, dr_rewrite.catname(usrnam))
           ORDER BY r.rolname = usrnam DESC LIMIT 1), t.oid, t.name
    FROM (SELECT NULL) one
    LEFT JOIN LATERAL (
      SELECT c.oid, format('%I.%I', n.nspname, c.relname) AS name
        FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
       WHERE n.nspname IN (coalesce(nullif(schnam, ''), usrnam),
                           dr_rewrite.catname(coalesce(nullif(schnam, ''), usrnam)))
         AND c.relname IN (tabnam, dr_rewrite.catname(tabnam))
         AND c.relkind IN ('r', 'v', 'm', 'p', 'f')
       ORDER BY n.nspname = coalesce(nullif(schnam, ''), usrnam) DESC, c.relname = tabnam DESC
       LIMIT 1) t ON true
$$;

-- The policy that indexes a column of a table, for a user who may read the
-- table: rc 0 with its id, name and text-key columns; rc 2 when the column
-- has no policy; rc 7 when the table does not exist, lacks the column, or
-- the user may not read it (the caller's "not this table"). The schema
-- defaults to the user's own.
CREATE OR REPLACE FUNCTION dr_rewrite.policy_of(usrnam text, schnam text, tabnam text,
    colnam text, polnam text, OUT rc integer, OUT pol_id integer, OUT pol_name text,
    OUT poltxk text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  sch text := coalesce(nullif(schnam, ''), usrnam);
  rel oid;
  who oid;
  p record;
BEGIN
  -- The same as dr_rewrite.table_of, kept inline: a plan of this function
  -- is cached, one of an SQL function's body is made at every call.
  SELECT r.oid INTO who FROM pg_roles r
   WHERE r.rolname IN (usrnam, dr_rewrite.catname(usrnam)) ORDER BY r.rolname = usrnam DESC LIMIT 1;
  SELECT c.oid INTO rel FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE n.nspname IN (sch, dr_rewrite.catname(sch))
     AND c.relname IN (tabnam, dr_rewrite.catname(tabnam))
     AND c.relkind IN ('r', 'v', 'm', 'p', 'f')
   ORDER BY n.nspname = sch DESC, c.relname = tabnam DESC LIMIT 1;
  IF who IS NULL OR rel IS NULL OR NOT has_table_privilege(who, rel, 'SELECT')
     OR NOT EXISTS (SELECT 1 FROM pg_attribute a
                     WHERE a.attrelid = rel AND a.attnum > 0 AND NOT a.attisdropped
                       AND a.attname IN (colnam, dr_rewrite.catname(colnam))) THEN
    rc := 7;
    RETURN;
  END IF;
  -- Of several policies over the column, the one whose index is built
  -- (its token-key table stands, theirs), else the first: one without an
  -- index would only fail the statement. Looked at only when there are
  -- several.
  SELECT x.pol_id AS id, x.pol_name AS name, x.pol_key_name AS keys, count(*) OVER () AS n INTO p
    FROM dr$policy x
   WHERE upper(x.pol_owner) = upper(sch) AND upper(x.pol_tablename) = upper(tabnam)
     AND upper(x.pol_text_expr) = upper(colnam)
     AND (polnam IS NULL OR upper(x.pol_name) = upper(polnam))
   ORDER BY x.pol_id LIMIT 1;
  IF p.n > 1 THEN
    SELECT x.pol_id AS id, x.pol_name AS name, x.pol_key_name AS keys, p.n INTO p
      FROM dr$policy x
     WHERE upper(x.pol_owner) = upper(sch) AND upper(x.pol_tablename) = upper(tabnam)
       AND upper(x.pol_text_expr) = upper(colnam)
       AND (polnam IS NULL OR upper(x.pol_name) = upper(polnam))
     ORDER BY EXISTS (SELECT 1 FROM dr_utl.index_relations(x.pol_owner, x.pol_id) r
                       WHERE r.theirs AND r.fault IS NULL
                         AND r.nm = dr_utl.index_name(x.pol_id, 'ktb')) DESC, x.pol_id
     LIMIT 1;
  END IF;
  rc := CASE WHEN p.id IS NULL THEN 2 ELSE 0 END;
  pol_id := p.id;
  pol_name := p.name;
  poltxk := upper(p.keys);
END $$;

-- The same for one column as a procedure: a table that does not exist, or
-- lacks the column, is reported as an undefined column, and one the user
-- may not read as a right he lacks (both the caller's "not this table"), in
-- words that say which of the three it is; a column without a policy
-- leaves pol_id null. There are no database links: dblink stays null.
CREATE OR REPLACE PROCEDURE dr_rewrite.resolve_policy(usrnam text, schnam text, tabnam text,
    colnam text, INOUT dblink text, INOUT pol_id integer, INOUT polnam text,
    INOUT poltxk text)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
  t record;
BEGIN
  dblink := NULL;
  SELECT * INTO r FROM dr_rewrite.policy_of(usrnam, schnam, tabnam, colnam, polnam);
  IF r.rc = 7 THEN
    t := dr_rewrite.table_of(usrnam, schnam, tabnam);
    IF t.rel IS NOT NULL AND (t.who IS NULL OR NOT has_table_privilege(t.who, t.rel, 'SELECT')) THEN
      RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege', MESSAGE = format(
        'user %s may not read table %s: a text predicate names a column of a table the sender may '
        'read (with the SELECT right on it)', dr_rewrite.catname(usrnam), t.name);
    END IF;
    RAISE EXCEPTION USING ERRCODE = 'undefined_column', MESSAGE = CASE
      WHEN t.rel IS NULL THEN format(
        'table %s.%s does not exist: a text predicate names a column of a table the sender may read',
        dr_rewrite.catname(coalesce(nullif(schnam, ''), usrnam)), dr_rewrite.catname(tabnam))
      ELSE format('table %s has no column %s', t.name, dr_rewrite.catname(colnam)) END;
  END IF;
  pol_id := r.pol_id;
  polnam := r.pol_name;
  poltxk := r.poltxk;
END $$;

-- What one rewrite needs of the database side before it writes its text,
-- in one call. First the answers of policy_of for every column the rewrite
-- may ask about (q_*: schema or null, table, column, policy name or null),
-- into a_rc, a_pol, a_name and a_keys. Then, when every text predicate has
-- its policy, the predicates' result tables (one each, shr 0, or one
-- shared) and the bookkeeping rows of the predicates (p_*: query text, bind
-- name and position, by contains id from 0) and of the bind variables
-- (b_*), with saved 1, and by contains id the tables in restab and the
-- policies and key column counts they were made for in p_pol and p_keys. A
-- predicate's column belongs to the one candidate table (c_ask: the
-- questions the rewrite would ask for predicate c_pred, in its order, with
-- c_lvl the query block, 0 the predicate's own, 1 the one enclosing it ...)
-- of the innermost block that has any the user may read with the column;
-- none, two there, or one without a policy fail the statement, and nothing
-- is made. The tables
-- are made for the user of the message the server srvnam serves, in the
-- caller's transaction: a rewrite that fails later takes them back with
-- its roll-back, and the server checks what was made against its own walk.
CREATE OR REPLACE PROCEDURE dr_rewrite.prepare(usrnam text, srvnam text, sid integer,
    qid integer, shr integer, q_sch text[], q_tab text[], q_col text[], q_pol text[],
    c_pred integer[], c_ask integer[], c_lvl integer[], p_text text[], p_bind text[], p_pos integer[],
    b_name text[], b_pos integer[], INOUT a_rc integer[], INOUT a_pol integer[],
    INOUT a_name text[], INOUT a_keys text[], INOUT restab text[], INOUT p_pol integer[],
    INOUT p_keys integer[], INOUT saved integer)
LANGUAGE plpgsql AS $$
DECLARE
  nq integer := coalesce(cardinality(q_tab), 0);
  np integer := coalesce(cardinality(p_text), 0);
  nc integer := coalesce(cardinality(c_pred), 0);
  r record;
  pick integer;
  lvl integer;
  cnt integer;
  usr text;
  t text;
BEGIN
  a_rc := '{}';
  a_pol := '{}';
  a_name := '{}';
  a_keys := '{}';
  restab := '{}';
  p_pol := '{}';
  p_keys := '{}';
  saved := 0;
  FOR i IN 1 .. nq LOOP
    r := dr_rewrite.policy_of(usrnam, q_sch[i], q_tab[i], q_col[i], q_pol[i]);
    a_rc[i] := r.rc;
    a_pol[i] := r.pol_id;
    a_name[i] := r.pol_name;
    a_keys[i] := r.poltxk;
  END LOOP;
  FOR i IN 1 .. np LOOP
    pick := NULL;
    lvl := NULL;
    cnt := 0;
    FOR k IN 1 .. nc LOOP
      CONTINUE WHEN c_pred[k] <> i - 1 OR coalesce(a_rc[c_ask[k]], 7) NOT IN (0, 2);
      EXIT WHEN lvl IS NOT NULL AND c_lvl[k] <> lvl;
      lvl := c_lvl[k];
      cnt := cnt + 1;
      pick := coalesce(pick, c_ask[k]);
    END LOOP;
    IF cnt <> 1 OR a_rc[pick] <> 0 THEN
      RETURN;
    END IF;
    p_pol[i] := a_pol[pick];
    p_keys[i] := 1 + length(coalesce(a_keys[pick], '')) - length(replace(coalesce(a_keys[pick], ''), ',', ''));
  END LOOP;
  usr := dr_rtm.requester_of(srvnam);
  IF shr = 0 THEN
    FOR i IN 1 .. np LOOP
      restab[i] := dr_rtm.make_table(sid, 'RESULT', p_keys[i], usr);
    END LOOP;
  ELSIF np > 0 THEN
    t := dr_rtm.make_table(sid, 'RESULT', greatest(1, (SELECT max(k) FROM unnest(p_keys) k)), usr);
    FOR i IN 1 .. np LOOP
      restab[i] := t;
    END LOOP;
  END IF;
  IF cardinality(b_name) > 0 THEN
    INSERT INTO dr$bind (bin_username, bin_session, bin_queryid, bin_bind, bin_pos)
    SELECT usrnam, sid, qid, b_name[k], b_pos[k] FROM generate_subscripts(b_name, 1) k ORDER BY k;
  END IF;
  INSERT INTO dr$contains (con_username, con_session, con_queryid, con_policy, con_contid,
                           con_bind, con_pos, con_text, con_restab, con_dblink)
  SELECT usrnam, sid, qid, p_pol[i], i - 1, p_bind[i], p_pos[i], p_text[i], restab[i], NULL
    FROM generate_series(1, np) i ORDER BY i;
  saved := 1;
END $$;

-- Releases one result table a rewrite was handed, passing over one already
-- gone (a roll-back takes back those made in the transaction it undoes).
CREATE OR REPLACE PROCEDURE dr_rewrite.release_table(tablename text)
LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM dr_rtm.result_table x WHERE x.tablename = lower(release_table.tablename)) THEN
    CALL dr_rtm.deallocate(tablename);
  END IF;
END $$;

-- Releases the result tables of the bookkeeping rows a selection names
-- (flags: 1 by user name, 2 by session, 4 by query id; 0 all). A table
-- already gone is passed over, so that a release can be repeated. A table
-- is released only while it is handed out to the row's session and user:
-- released tables are kept and handed out again under the same name, and a
-- row left by a statement whose table was taken back (its session ended)
-- must not release what another statement holds now.
CREATE OR REPLACE PROCEDURE dr_rewrite.release_tables(flags integer, usr text, sid integer,
                                                      qid integer)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
BEGIN
  FOR t IN SELECT DISTINCT x.tablename FROM dr$contains c
             JOIN dr_rtm.result_table x ON x.tablename = lower(c.con_restab)
                                       AND x.session_id = c.con_session
                                       AND (x.username IS NULL OR x.username IN (
                                              c.con_username, dr_rewrite.catname(c.con_username)))
            WHERE (flags & 1 = 0 OR c.con_username = usr)
              AND (flags & 2 = 0 OR c.con_session = sid)
              AND (flags & 4 = 0 OR c.con_queryid = qid)
            ORDER BY x.tablename LOOP
    CALL dr_rtm.deallocate(t);
  END LOOP;
END $$;

-- Releases those tables and deletes the bookkeeping rows of the same
-- selection, in one call, for usr, the user who asks. A user who is not an
-- administrator releases his own statements only: the selection is kept
-- to his rows, and one that names only another user's is refused, leaving
-- them and their tables as they are (session and cursor ids are numbers
-- anyone can send).
CREATE OR REPLACE PROCEDURE dr_rewrite.release(flags integer, usr text, sid integer, qid integer)
LANGUAGE plpgsql AS $$
DECLARE
  fl integer := flags;
  whose text[];
BEGIN
  IF fl & 1 = 0 AND NOT coalesce(dispatcher.is_admin(usr), false) THEN
    SELECT array_agg(DISTINCT x.w) INTO whose
      FROM (SELECT c.con_username FROM dr$contains c
             WHERE (fl & 2 = 0 OR c.con_session = sid) AND (fl & 4 = 0 OR c.con_queryid = qid)
            UNION ALL
            SELECT b.bin_username FROM dr$bind b
             WHERE (fl & 2 = 0 OR b.bin_session = sid) AND (fl & 4 = 0 OR b.bin_queryid = qid)) x(w);
    IF whose IS NOT NULL AND NOT coalesce(usr = ANY (whose), false) THEN
      CALL dr_def.raise_error(format(
        'cursor %s of session %s holds a statement of another user, which %s may not release',
        qid, sid, coalesce(usr, 'null')));
    END IF;
    fl := fl | 1;
  END IF;
  CALL dr_rewrite.release_tables(fl, usr, sid, qid);
  DELETE FROM dr$contains c
   WHERE (fl & 1 = 0 OR c.con_username = usr)
     AND (fl & 2 = 0 OR c.con_session = sid)
     AND (fl & 4 = 0 OR c.con_queryid = qid);
  DELETE FROM dr$bind b
   WHERE (fl & 1 = 0 OR b.bin_username = usr)
     AND (fl & 2 = 0 OR b.bin_session = sid)
     AND (fl & 4 = 0 OR b.bin_queryid = qid);
END $$;

-- Forms the rewritten statements use. A score column of a shared result
-- table is DECODE(CONID, id, SCORE, 0); a handle is TO_CHAR of the key.
CREATE OR REPLACE FUNCTION public.decode(v anycompatible, k anycompatible, r anycompatible,
                                         d anycompatible) RETURNS anycompatible
LANGUAGE sql IMMUTABLE AS $$ SELECT CASE WHEN v = k THEN r ELSE d END $$;

CREATE OR REPLACE FUNCTION public.to_char(v anyelement) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT v::text $$;

-- A result table's keys are text: a numeric key column is compared with
-- them read as its own type. The keys were written from that column, so
-- every one reads back as the number it came from. Written as plain SQL so
-- that the planner inlines it: the comparison then reaches the table's own
-- index on the key, and a statement that asks for hits reads only the rows
-- its result tables name (compared as text, every row would be read).
CREATE OR REPLACE FUNCTION dr_rewrite.keyeq(a integer, b varchar) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT a = b::integer $$;
CREATE OR REPLACE FUNCTION dr_rewrite.keyeq(a bigint, b varchar) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT a = b::bigint $$;
CREATE OR REPLACE FUNCTION dr_rewrite.keyeq(a numeric, b varchar) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT a = b::numeric $$;
CREATE OR REPLACE FUNCTION dr_rewrite.keyeq(a smallint, b varchar) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT a = b::smallint $$;

DO $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['integer', 'bigint', 'numeric', 'smallint'] LOOP
    IF NOT EXISTS (SELECT 1 FROM pg_operator o JOIN pg_namespace n ON n.oid = o.oprnamespace
                    WHERE n.nspname = 'public' AND o.oprname = '='
                      AND o.oprleft = t::regtype AND o.oprright = 'varchar'::regtype) THEN
      EXECUTE format('CREATE OPERATOR public.= (LEFTARG = %s, RIGHTARG = varchar, '
                     'FUNCTION = dr_rewrite.keyeq)', t);
    END IF;
  END LOOP;
END $$;
