-- The short question the servers ask before a query reads a policy's index:
-- whether what stands under its names is as they made it and whole
-- (dr_utl.index_state). Asked at the head of the query's first round trip
-- on the servers' work connection, it fails when the answer is no, so that
-- the database runs nothing after it in that round trip: the statement it
-- rides with never reads a relation under the index's names while the
-- answer is no. The servers then ask dr_utl.index_check why, and refuse the
-- command with that. nsp is the policy's owner (its schema), as the
-- servers' statements name it.
--
-- The whole answer is worked out only when something it rests on changed
-- since this session last found it fine: the guard first reads a print of
-- every input of dr_utl.index_state (each catalog row under the index's
-- names, by oid and the transaction that wrote it, with an index's state;
-- the owner's schema and the word table's, by oid; the servers' login; the
-- token table's suffix) through the catalog's name index, and compares it
-- with the print of the last answer that was yes, which the session keeps
-- in a setting of its own. Whatever a role does under those names (a
-- table swapped, dropped or renamed, an index dropped or left invalid by a
-- cancelled REINDEX or DROP INDEX CONCURRENTLY, an owner or schema
-- changed), with the event triggers firing or not, writes one of those
-- rows anew and so changes the print: the next query asks the whole
-- question again. A print kept in a transaction that rolls back goes with
-- it. The database's event triggers cannot stand in for the print: they do
-- not see a REINDEX, a superuser's session_replication_role, nor a drop
-- they refuse after it marked an index invalid. The servers' work
-- connection runs no code of a user's, so nobody else sets that setting.
CREATE OR REPLACE FUNCTION dr_utl.index_guard(nsp text, pid integer) RETURNS boolean
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, pg_temp
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  -- (the two name ranges dr_utl.index_relations reads)
  lo name := dr_utl.index_name(pid);
  hi name := left(dr_utl.index_name(pid), -1) || '`';
  glo name := dr_utl.index_group(pid);
  ghi name := left(dr_utl.index_group(pid), -1) || '`';
  seen text := 'dr_guard.p' || translate(pid::text, '-', 'm');
  print text;
BEGIN
  print := concat_ws('/',
             (SELECT n.nspowner FROM pg_namespace n WHERE n.nspname = 'dr_utl'),
             (SELECT s.oid FROM pg_namespace s WHERE s.nspname = lower(nsp)::name),
             (SELECT w.nsp || ':' || coalesce((SELECT s.oid FROM pg_namespace s WHERE s.nspname = w.nsp)::text, '')
                FROM dr_utl.word_table w WHERE w.pol_id = pid),
             (SELECT t.txi_suffix FROM public.dr$text_index t WHERE t.txi_pol_id = pid),
             -- (an index's row in pg_index too: its state may change in
             -- place; every other relation by its own row alone, which a
             -- null for its index part would leave out of the print)
             (SELECT string_agg(c.oid || ':' || c.xmin || ':' ||
                                coalesce(CASE WHEN c.relkind = 'i'
                                              THEN (SELECT i.xmin || ':' || i.indisvalid || i.indislive
                                                      FROM pg_index i WHERE i.indexrelid = c.oid) END, ''), ',')
                FROM pg_class c
               WHERE (c.relname >= lo AND c.relname < hi) OR (c.relname >= glo AND c.relname < ghi)));
  IF print = current_setting(seen, true) THEN
    RETURN true;
  END IF;
  IF NOT coalesce((SELECT NOT s.strange AND s.whole FROM dr_utl.index_state(nsp, pid) s), false) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRI01',
      MESSAGE = format('the index of policy %s is not fit for use as it stands', pid);
  END IF;
  -- (the print was read before the answer: what changed in between makes
  -- the next print differ, and asks again)
  PERFORM set_config(seen, print, false);
  RETURN true;
END $$;
