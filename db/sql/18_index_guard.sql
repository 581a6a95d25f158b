-- The short question the servers ask before a query reads a policy's index:
-- whether what stands under its names is as they made it and whole
-- (dr_utl.index_state). Asked at the head of the query's first round trip
-- on the servers' work connection, it fails when the answer is no, so that
-- the database runs nothing after it in that round trip: the statement it
-- rides with never reads a relation under the index's names while the
-- answer is no. The servers then ask dr_utl.index_check why, and refuse the
-- command with that. nsp is the policy's owner (its schema), as the
-- servers' statements name it.
CREATE OR REPLACE FUNCTION dr_utl.index_guard(nsp text, pid integer) RETURNS boolean
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp
SET plan_cache_mode = force_generic_plan AS $$
BEGIN
  IF NOT coalesce((SELECT NOT s.strange AND s.whole FROM dr_utl.index_state(nsp, pid) s), false) THEN
    RAISE EXCEPTION USING ERRCODE = 'DRI01',
      MESSAGE = format('the index of policy %s is not fit for use as it stands', pid);
  END IF;
  RETURN true;
END $$;
