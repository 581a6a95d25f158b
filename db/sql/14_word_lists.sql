-- The word list (class 5, object ids 0 and 1). Its word table keeps the
-- sound code of each word, which the fuzzystrmatch extension's soundex
-- gives. A preference sets the attributes by name in
-- dr$preference_attribute; the word list reads them by their ordinal.
CREATE EXTENSION IF NOT EXISTS fuzzystrmatch SCHEMA public;

INSERT INTO dr$object_attribute AS oa (oat_cla_id, oat_obj_id, oat_name, oat_ordinal, oat_datatype)
SELECT 5, o.id, a.name, a.ordinal, a.datatype
  FROM (VALUES (0), (1)) o(id),
       (VALUES ('TABLE_NAME', 1, 'STRING'),
               ('TABLE_CLAUSE', 2, 'STRING'),
               ('INDEX_CLAUSE', 3, 'STRING'),
               ('MAX_WORD_LENGTH', 4, 'NUMBER'),
               ('GROUPS', 5, 'NUMBER'),
               ('STEMMER', 6, 'NUMBER'),
               ('SPARE_NUMBER', 7, 'NUMBER'),
               ('SPARE_FLAG', 8, 'NUMBER'),
               ('WORD_TABLE', 9, 'NUMBER'),
               ('FUZZY_MODE', 10, 'NUMBER')) a(name, ordinal, datatype)
ON CONFLICT (oat_cla_id, oat_obj_id, oat_name) DO UPDATE
   SET oat_ordinal = excluded.oat_ordinal, oat_datatype = excluded.oat_datatype;

-- The word list's steps on its table, each one statement: the look
-- (dr_utl.word_table_state) and what the step makes or drops after it run
-- in one transaction, under the look's lock, so that nobody can drop what
-- was looked at and put another relation under the name in between, and
-- a drop removes the very relation the look found. tab is the name as the
-- servers' statements write it (schema.name, unquoted); groups the word
-- list's group columns; step:
--   L  look only;
--   T  make the table when nothing stands under the name (a populate, or
--      an end that finds it missing) and record it for the policy; a
--      populate while no index of the policy stands (refused by the
--      engine's step that follows: a run sequence used already, say) makes
--      nothing and answers Z, or the look's refusal of the name;
--   I  make what the table lacks of its key and group indexes, the table
--      too when nothing stands there (the end);
--   D  drop the table recorded for the policy, whatever name its word list
--      gives now, while it is the servers' own, and forget it (the drop of
--      the index); nothing else is ever dropped.
-- The answer is word_table_state's once the step is done. The clauses are
-- an administrator's (TABLE_CLAUSE, INDEX_CLAUSE), added to the statements
-- as written: the servers refuse one that would end its statement.
DROP FUNCTION IF EXISTS dr_utl.word_table_drop(text);
CREATE OR REPLACE FUNCTION dr_utl.word_table(pid integer, tab text, groups integer, step text,
                                             maxlen integer, tclause text, iclause text)
RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  parts text[];
  nsp name;
  rel name;
  c oid;
  k "char";
  ans text;
  cols text;
BEGIN
  BEGIN
    parts := parse_ident(tab);
  EXCEPTION WHEN OTHERS THEN
    parts := NULL;
  END;
  -- The drop goes by what was recorded, whatever the attribute names now
  -- (even no name at all): a name that is no table's never keeps an index
  -- from being dropped.
  IF step = 'D' THEN
    SELECT w.nsp, w.rel INTO nsp, rel FROM dr_utl.word_table w WHERE w.pol_id = pid;
    IF NOT FOUND AND cardinality(parts) IS DISTINCT FROM 2 THEN
      RETURN 'N';
    END IF;
  END IF;
  IF (nsp IS NULL AND cardinality(parts) IS DISTINCT FROM 2) OR groups IS NULL OR groups < 1 OR maxlen IS NULL
     OR step IS NULL OR step NOT IN ('L', 'T', 'I', 'D') THEN
    CALL dr_def.raise_error(format('%s is not a step of the word list of policy %s on table %s',
                                   coalesce(step, 'null'), pid, coalesce(tab, 'null')));
  END IF;
  IF nsp IS NULL THEN
    nsp := parts[1];
    rel := parts[2];
  END IF;
  -- A plain table is locked first, then looked at: the lock holds until
  -- the transaction ends. (Another kind is not the servers' whatever it
  -- holds, and is never locked: a lock on a view would reach the tables
  -- under it.)
  SELECT x.oid, x.relkind INTO c, k FROM pg_class x JOIN pg_namespace n ON n.oid = x.relnamespace
   WHERE n.nspname = nsp AND x.relname = rel;
  IF k = 'r' THEN
    BEGIN
      EXECUTE format('LOCK TABLE %I.%I IN ACCESS SHARE MODE', nsp, rel);
    EXCEPTION WHEN undefined_table OR wrong_object_type OR insufficient_privilege THEN
      NULL;
    END;
    SELECT x.oid INTO c FROM pg_class x JOIN pg_namespace n ON n.oid = x.relnamespace
     WHERE n.nspname = nsp AND x.relname = rel;
  END IF;
  IF step = 'T' AND NOT EXISTS (
       SELECT FROM public.dr$policy p JOIN pg_namespace n ON n.nspname = lower(p.pol_owner)
         JOIN pg_class x ON x.relnamespace = n.oid AND x.relname = dr_utl.index_name(pid, 'ktb')
        WHERE p.pol_id = pid) THEN
    ans := dr_utl.word_table_state(pid, nsp, rel, groups);
    RETURN CASE WHEN ans LIKE 'X%' OR ans LIKE 'R%' THEN ans ELSE 'Z' END;
  END IF;
  ans := dr_utl.word_table_state(pid, nsp, rel, groups);
  IF step = 'D' THEN
    IF ans LIKE 'Y%' THEN
      EXECUTE format('DROP TABLE %s', c::regclass);
    END IF;
    DELETE FROM dr_utl.word_table w WHERE w.pol_id = pid;
    RETURN ans;
  ELSIF step = 'L' OR ans NOT IN ('N', 'Y') OR (ans = 'Y' AND step = 'T') THEN
    RETURN ans;
  END IF;
  IF ans = 'N' THEN
    cols := format('word varchar(%s) COLLATE "C"', maxlen);
    FOR g IN 1 .. groups LOOP
      cols := cols || format(', group%s varchar(%s) COLLATE "C"', g, maxlen);
    END LOOP;
    BEGIN
      EXECUTE format('CREATE TABLE %I.%I (%s)%s', nsp, rel, cols, coalesce(tclause, ''));
    EXCEPTION WHEN duplicate_table OR unique_violation THEN
      -- Made at the same time by another server of the run: looked at as
      -- anything else that stands there.
      BEGIN
        EXECUTE format('LOCK TABLE %I.%I IN ACCESS SHARE MODE', nsp, rel);
      EXCEPTION WHEN undefined_table OR wrong_object_type OR insufficient_privilege THEN
        NULL;
      END;
      ans := dr_utl.word_table_state(pid, nsp, rel, groups);
      IF step = 'T' OR ans NOT LIKE 'Y%' THEN
        RETURN ans;
      END IF;
    END;
    INSERT INTO dr_utl.word_table AS w (pol_id, nsp, rel) VALUES (pid, nsp, rel)
    ON CONFLICT (pol_id) DO UPDATE SET nsp = excluded.nsp, rel = excluded.rel;
    IF step = 'T' THEN
      RETURN dr_utl.word_table_state(pid, nsp, rel, groups);
    END IF;
  END IF;
  SELECT x.oid INTO c FROM pg_class x JOIN pg_namespace n ON n.oid = x.relnamespace
   WHERE n.nspname = nsp AND x.relname = rel;
  IF NOT EXISTS (SELECT FROM pg_index i WHERE i.indrelid = c AND i.indisprimary) THEN
    EXECUTE format('ALTER TABLE %I.%I ADD PRIMARY KEY (word)', nsp, rel);
  END IF;
  FOR g IN 1 .. groups LOOP
    IF NOT EXISTS (SELECT FROM pg_class x JOIN pg_namespace n ON n.oid = x.relnamespace
                    WHERE n.nspname = nsp AND x.relname = dr_utl.index_group(pid, g)) THEN
      EXECUTE format('CREATE INDEX %I ON %I.%I (group%s) %s', dr_utl.index_group(pid, g), nsp, rel, g,
                     coalesce(iclause, ''));
    END IF;
  END LOOP;
  RETURN dr_utl.word_table_state(pid, nsp, rel, groups);
END $$;
REVOKE ALL ON FUNCTION dr_utl.word_table(integer, text, integer, text, integer, text, text) FROM PUBLIC;
