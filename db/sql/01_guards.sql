-- How the install changes a table, an index, a view or a trigger that a
-- running site uses: only when it must. A change of a table's columns, of
-- its indexes or triggers or of a view takes a lock that waits for every
-- transaction that read it (or wrote it), and a submitter waiting for its
-- reply reads the queue of messages and the registry of servers in one
-- transaction for as long as it waits; every call that comes after such a
-- lock queues behind it. So each change is asked of the catalog first, and
-- an install that finds all in place takes no such lock at all. (One that
-- must change something waits at most for the install's lock time-out, see
-- db/install.)

CREATE SCHEMA IF NOT EXISTS dr_def;

-- Stops the install that waited for a lock on rel (see db/install) with a
-- message that names it, who holds it and what to do; SQLSTATE 55P03, as
-- the lock's own time-out, which db/install reads.
CREATE OR REPLACE PROCEDURE dr_def.busy(rel regclass)
LANGUAGE plpgsql AS $$
DECLARE
  who text;
  n integer;
BEGIN
  SELECT count(DISTINCT l.pid),
         string_agg(DISTINCT coalesce(nullif(a.application_name, ''), a.backend_type, 'a session'), ', ')
    INTO n, who
    FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid
   WHERE l.relation = rel AND l.granted AND l.pid <> pg_backend_pid();
  RAISE EXCEPTION USING ERRCODE = 'lock_not_available', MESSAGE = format(
    'it waited %s for %s, which %s other sessions hold open (%s): nothing past it was changed; run '
    'db/install again once they are done, or stop the servers first (db/README.md: "A newer tree '
    'over a running site")', current_setting('lock_timeout'), rel, n, coalesce(who, 'gone since'));
END $$;

-- Adds column col (declared as decl) to table tab when it has none.
CREATE OR REPLACE PROCEDURE dr_def.add_column(tab regclass, col name, decl text)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_attribute a
                  WHERE a.attrelid = tab AND a.attname = col AND NOT a.attisdropped) THEN
    EXECUTE format('ALTER TABLE %s ADD COLUMN %I %s', tab, col, decl);
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;

-- Gives a column of tab the default expr (null: none) when it has
-- another, as the catalog writes it.
CREATE OR REPLACE PROCEDURE dr_def.column_default(tab regclass, col name, expr text)
LANGUAGE plpgsql AS $$
DECLARE
  now text;
BEGIN
  SELECT pg_get_expr(d.adbin, d.adrelid) INTO now
    FROM pg_attribute a JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
   WHERE a.attrelid = tab AND a.attname = col;
  IF now IS NOT DISTINCT FROM expr THEN
    RETURN;
  END IF;
  IF expr IS NULL THEN
    EXECUTE format('ALTER TABLE %s ALTER COLUMN %I DROP DEFAULT', tab, col);
  ELSE
    EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET DEFAULT %s', tab, col, expr);
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;

-- Runs stmt, the making of trigger name on table tab, when tab has no
-- trigger of that name. (A trigger whose definition changes takes a new
-- name, and the old one goes by dr_def.drop_trigger.)
CREATE OR REPLACE PROCEDURE dr_def.make_trigger(tab regclass, name name, stmt text)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = tab AND t.tgname = name) THEN
    EXECUTE stmt;
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;

-- Drops trigger name of table tab when there is one.
CREATE OR REPLACE PROCEDURE dr_def.drop_trigger(tab regclass, name name)
LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = tab AND t.tgname = name) THEN
    EXECUTE format('DROP TRIGGER %I ON %s', name, tab);
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;

-- Drops constraint name of table tab when there is one.
CREATE OR REPLACE PROCEDURE dr_def.drop_constraint(tab regclass, name name)
LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conrelid = tab AND c.conname = name) THEN
    EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', tab, name);
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;

-- Sets storage parameter opt (as 'name=value') of table tab when it is not
-- set so.
CREATE OR REPLACE PROCEDURE dr_def.table_option(tab regclass, opt text)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT opt = ANY (coalesce((SELECT c.reloptions FROM pg_class c WHERE c.oid = tab), '{}')) THEN
    EXECUTE format('ALTER TABLE %s SET (%s)', tab, opt);
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;

-- Makes view name (schema-qualified) with query and storage options opts
-- (as 'security_barrier', or null), or replaces it when the one that
-- stands reads otherwise: the query is made as a temporary view first,
-- which the catalog writes as it writes the other, and the two are
-- compared. The temporary view goes again at once.
CREATE OR REPLACE PROCEDURE dr_def.make_view(name text, query text, opts text DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  have regclass := to_regclass(name);
  want text;
  with_opts text := CASE WHEN opts IS NULL THEN '' ELSE format(' WITH (%s)', opts) END;
BEGIN
  IF have IS NOT NULL THEN
    EXECUTE format('CREATE TEMPORARY VIEW dr_def_view_probe%s AS %s', with_opts, query);
    want := pg_get_viewdef('pg_temp.dr_def_view_probe'::regclass);
    IF want = pg_get_viewdef(have)
       AND (SELECT c.reloptions FROM pg_class c WHERE c.oid = 'pg_temp.dr_def_view_probe'::regclass)
           IS NOT DISTINCT FROM (SELECT c.reloptions FROM pg_class c WHERE c.oid = have) THEN
      DROP VIEW pg_temp.dr_def_view_probe;
      RETURN;
    END IF;
    DROP VIEW pg_temp.dr_def_view_probe;
  END IF;
  BEGIN
    EXECUTE format('CREATE OR REPLACE VIEW %s%s AS %s', name, with_opts, query);
  EXCEPTION WHEN lock_not_available THEN
    CALL dr_def.busy(have);
  END;
END $$;

-- Drops routine (its signature, as DROP takes it) when it stands with
-- other arguments (their names, modes and defaults) or another result than
-- args and result (as pg_get_function_arguments and pg_get_function_result
-- write them; null for a procedure): a shape CREATE OR REPLACE cannot
-- change. One already of that shape is left, for the file to replace in
-- place with its rights kept: a running site never finds it missing.
CREATE OR REPLACE PROCEDURE dr_def.drop_reshaped(routine text, args text, result text)
LANGUAGE plpgsql AS $$
DECLARE
  have regprocedure := to_regprocedure(routine);
BEGIN
  IF have IS NOT NULL AND (pg_get_function_arguments(have), pg_get_function_result(have))
                          IS DISTINCT FROM (args, result) THEN
    EXECUTE format('DROP ROUTINE %s', have);
  END IF;
END $$;

-- Runs stmt, the making of index name on table tab, when tab's schema has
-- no relation of that name: a CREATE INDEX, even one IF NOT EXISTS that
-- finds it made, first takes a lock that waits for every transaction that
-- wrote the table (a caller's that posted a message and has not yet
-- committed, say), and every write after it waits behind.
CREATE OR REPLACE PROCEDURE dr_def.make_index(tab regclass, name name, stmt text)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_class c
                  WHERE c.relname = name
                    AND c.relnamespace = (SELECT t.relnamespace FROM pg_class t WHERE t.oid = tab)) THEN
    EXECUTE stmt;
  END IF;
EXCEPTION WHEN lock_not_available THEN
  CALL dr_def.busy(tab);
END $$;
