-- Optimisation of an index as its owner or an administrator runs it: begin
-- (37), one optimise (14) per server, sent together and awaited together,
-- then end (33). Modes 3 to 5 with several servers work through ranges of
-- words assigned beforehand to each server in the policy's work-range table
-- (suffix RDTOPT); after a two-table mode (3 or 4) the policy's token table
-- becomes the new one: its suffix is switched, the old table is dropped and
-- every running server is told to read the policy again (20), in one
-- transaction.
--
--   CALL dr_opt.optimize(policy, mode, servers, threshold);
--
-- The caller needs the rights of the commands (the policy's owner or an
-- administrator), checked before anything is sent. He holds no right on
-- the database side's tables: the steps that read the registry or touch
-- the policy's tables run in the security-definer routines below, which
-- check those rights again.
CREATE SCHEMA IF NOT EXISTS dr_opt;
DROP FUNCTION IF EXISTS dr_opt.send(integer, text[]);

-- An optimise step holds its part as its server's own backend, in the
-- servers' table of runs (draserm.step_run), as index steps do. An earlier
-- install salted advisory keys for it here, which any session could take
-- once it had seen them held: the salt goes. Its drop waits for nobody (a
-- session that holds the table leaves it to the next install).
DO $$
BEGIN
  PERFORM set_config('lock_timeout', '1000', true);
  DROP TABLE IF EXISTS dr_opt.step_salt;
EXCEPTION WHEN lock_not_available THEN
  RAISE WARNING 'dr_opt.step_salt, which nothing reads now, is left for the next install: another session holds it';
END $$;

-- The name of one of a policy's tables by its suffix word.
CREATE OR REPLACE FUNCTION dr_opt.table_name(pid integer, sfx text) RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
  SELECT format('%I.%I', lower(p.pol_owner), dr_utl.index_name(p.pol_id, sfx))
    FROM dr$policy p WHERE p.pol_id = pid
$$;

-- The policy's suffix character of its token table ('1' or '2').
CREATE OR REPLACE FUNCTION dr_opt.suffix(pid integer) RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
  SELECT coalesce((SELECT nullif(t.txi_suffix, '') FROM dr$text_index t WHERE t.txi_pol_id = pid), '1')
$$;

-- Fills the work-range table of a run of modes 3 to 5: the words of the
-- token table by their first character, in as many ranges as 4 per server
-- (fewer when there are fewer characters), of about equal rows, assigned
-- to the servers in turn. A range's high value is a first character: the
-- servers read it as every word that begins with it, so ranges never
-- share a word.
CREATE OR REPLACE PROCEDURE dr_opt.fill_ranges(pid integer, servers integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  wr text := dr_opt.table_name(pid, 'rdtopt');
  tok text := dr_opt.table_name(pid, 'i1t' || dr_opt.suffix(pid));
BEGIN
  -- (which refuses too an index of which something under its names is not
  -- the servers': the tables below are written and read with their rights)
  CALL dispatcher.check_rights(dispatcher.sender(), 14,
                               ARRAY[pid::text, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]);
  IF servers IS NULL OR servers < 1 THEN
    CALL dr_def.raise_error(format('an optimisation needs at least one server, not %s', servers));
  END IF;
  -- (made by the first run of such a mode, and kept: a run after it
  -- finds it without a word of it to the caller)
  IF to_regclass(wr) IS NULL THEN
    EXECUTE format('CREATE TABLE %s (lowval varchar(64), highval varchar(64), status char(1), server integer)',
                   wr);
  END IF;
  EXECUTE format('DELETE FROM %s', wr);
  EXECUTE format($q$
    WITH c AS (SELECT left(word_text, 1) AS ch, count(*) AS n FROM %s GROUP BY 1),
         t AS (SELECT ch, ntile(%s) OVER (ORDER BY ch COLLATE "C") AS k FROM c),
         r AS (SELECT min(ch COLLATE "C") AS lo, max(ch COLLATE "C") AS hi, k FROM t GROUP BY k)
    INSERT INTO %s (lowval, highval, status, server)
    SELECT lo, hi, 'F', ((row_number() OVER (ORDER BY k) - 1) %% %s) + 1 FROM r$q$,
    tok, servers * 4, wr, servers);
END $$;

-- The optimisation of each policy that runs: one at a time, for two runs
-- of one policy would fill one other token table, and fail on it or on
-- each other's steps. A run lives while the statement that took it does
-- (dr_opt.optimize, in the session of that process id, login and start
-- time, its statement begun by then and running): a run that stopped,
-- failed or was cancelled holds nothing, whatever its session does next,
-- and needs no letting go. Only the servers' login reads or writes it.
CREATE TABLE IF NOT EXISTS dr_opt.run (
  pol_id        integer PRIMARY KEY,
  pid           integer NOT NULL,
  login         oid NOT NULL,
  backend_start timestamptz,
  taken_at      timestamptz NOT NULL,
  username      text NOT NULL
);
REVOKE ALL ON dr_opt.run FROM PUBLIC;

-- Takes the run of a policy's optimisation for the calling statement: null,
-- or the refusal when another run of it lives, or a step of one its sender
-- sent himself is queued or in service. A run that lives is told by its
-- session's activity: a statement of that session that began before the
-- run was taken, and runs. One whose activity the servers' login may not
-- see (a session of a role it was never joined to) lives while its session
-- is inside a transaction (its lock on its own transaction, which every
-- role sees). For the policy's owner or an administrator only.
CREATE OR REPLACE FUNCTION dr_opt.take_run(pid integer) RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  me record := draserm.me();
  h dr_opt.run%ROWTYPE;
  m record;
BEGIN
  CALL dispatcher.check_rights(dispatcher.sender(), 37,
                               ARRAY[pid::text, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]);
  LOOP
    SELECT * INTO h FROM dr_opt.run r WHERE r.pol_id = take_run.pid FOR UPDATE;
    EXIT WHEN NOT FOUND;
    PERFORM pg_stat_clear_snapshot();
    IF NOT (h.pid = pg_backend_pid() AND h.login = me.login
            AND h.backend_start IS NOT DISTINCT FROM me.started)
       AND draserm.backend_live(h.pid, h.login, h.backend_start)
       AND EXISTS (SELECT 1 FROM pg_stat_get_activity(h.pid) a
                    WHERE CASE WHEN a.state IS NULL
                               THEN EXISTS (SELECT 1 FROM pg_locks l
                                             WHERE l.pid = h.pid AND l.locktype = 'virtualxid'
                                               AND l.granted)
                               ELSE a.state <> 'idle' AND a.query_start <= h.taken_at END) THEN
      RETURN format('an optimisation of policy %s runs already (sent by %s at %s): wait for its end, '
                    'then send this one again', take_run.pid, h.username,
                    to_char(h.taken_at, 'YYYY-MM-DD HH24:MI:SS'));
    END IF;
    DELETE FROM dr_opt.run r WHERE r.pol_id = take_run.pid;
  END LOOP;
  SELECT x.id, x.command, x.username INTO m FROM dispatcher.message x
   WHERE x.command IN (37, 14, 33) AND x.state IN ('Q', 'S', 'W')
     AND btrim(x.args[1]) = take_run.pid::text
   ORDER BY x.id LIMIT 1;
  IF FOUND THEN
    RETURN format('an optimisation of policy %s runs already (%s sent its step %s%s, message %s, not '
                  'yet answered): wait for its end, then send this one again', take_run.pid,
                  m.username, m.command, dispatcher.command_name(m.command), m.id);
  END IF;
  -- A run that takes it at the same moment waits here for this one's
  -- commit, and then finds it.
  INSERT INTO dr_opt.run (pol_id, pid, login, backend_start, taken_at, username)
  VALUES (take_run.pid, pg_backend_pid(), me.login, me.started, clock_timestamp(), dispatcher.sender())
  ON CONFLICT (pol_id) DO NOTHING;
  IF NOT FOUND THEN
    RETURN dr_opt.take_run(take_run.pid);
  END IF;
  RETURN NULL;
END $$;

-- Lets go of the run of a policy's optimisation that the calling session
-- holds.
CREATE OR REPLACE PROCEDURE dr_opt.free_run(pid integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
  DELETE FROM dr_opt.run r WHERE r.pol_id = free_run.pid AND r.pid = pg_backend_pid();
END $$;

-- Refuses a run its caller may not start, before anything is sent: each of
-- its commands is for the policy's owner or an administrator.
CREATE OR REPLACE PROCEDURE dr_opt.check_run(pid integer, servers integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  cmd integer;
BEGIN
  FOREACH cmd IN ARRAY ARRAY[37, 14, 33] LOOP
    CALL dispatcher.check_rights(dispatcher.sender(), cmd,
                                 ARRAY[pid::text, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]);
  END LOOP;
  IF servers IS NULL OR servers < 1 THEN
    CALL dr_def.raise_error(format('an optimisation needs at least one server, not %s', servers));
  END IF;
END $$;

-- Makes the other token table of a two-table run the policy's own: only
-- when it exists with its unique index (an end-optimise made it). The old
-- table is dropped, and every running server is sent a refresh of the
-- policy, so that it reads the new table; their ids come back, for the
-- caller to await once this is committed. A server that misses its refresh
-- finds the switch itself when it next uses the policy.
DO $$ BEGIN
  -- An earlier procedure of the same name.
  IF EXISTS (SELECT 1 FROM pg_proc p
              WHERE p.oid = to_regprocedure('dr_opt.switch_table(integer)') AND p.prokind = 'p') THEN
    DROP PROCEDURE dr_opt.switch_table(integer);
  END IF;
END $$;
CREATE OR REPLACE FUNCTION dr_opt.switch_table(pid integer) RETURNS integer[]
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  old text := dr_opt.suffix(pid);
  new text := CASE old WHEN '1' THEN '2' ELSE '1' END;
  newtab regclass;
  box text;
  ids integer[] := '{}';
BEGIN
  CALL dispatcher.check_rights(dispatcher.sender(), 33,
                               ARRAY[pid::text, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]);
  newtab := to_regclass(dr_opt.table_name(pid, 'i1t' || new));
  IF newtab IS NULL OR NOT EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = newtab AND i.indisunique) THEN
    CALL dr_def.raise_error(format('policy %s has no new token table to switch to', pid));
  END IF;
  INSERT INTO dr$text_index AS t (txi_pol_id, txi_suffix) VALUES (pid, new)
  ON CONFLICT (txi_pol_id) DO UPDATE SET txi_suffix = new;
  EXECUTE format('DROP TABLE IF EXISTS %s', dr_opt.table_name(pid, 'i1t' || old));
  PERFORM pg_stat_clear_snapshot();
  FOR box IN SELECT s.mbox FROM draserm.server s
              WHERE s.mbox IS NOT NULL
                AND draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start) LOOP
    ids := ids || dispatcher.queue_command(20, ARRAY[pid::text, NULL, NULL, NULL, NULL, NULL, NULL,
                                                      NULL, NULL, NULL], box, true);
  END LOOP;
  RETURN ids;
END $$;

-- Queues one command (for one server's mailbox when given): its id, or
-- why the door refused it (its caller raises that itself, so that a
-- refusal shows the caller alone as its context, not this function and the
-- door's inner calls). The caller commits, so that the servers see it.
CALL dr_def.drop_reshaped('dr_opt.send(integer, text[], text)',
  'command integer, args text[], mbox text DEFAULT NULL::text, OUT id integer, OUT refused text', 'record');
CREATE OR REPLACE FUNCTION dr_opt.send(command integer, args text[], mbox text DEFAULT NULL,
                                       OUT id integer, OUT refused text)
LANGUAGE plpgsql AS $$
BEGIN
  id := dispatcher.enqueue(command, args || array_fill(NULL::text, ARRAY[10 - cardinality(args)]), mbox);
EXCEPTION WHEN SQLSTATE 'DRT01' THEN
  GET STACKED DIAGNOSTICS refused = MESSAGE_TEXT;
END $$;

-- Waits for the replies of commands (for at most timeout_s seconds in all)
-- and answers what went wrong, or null. Every one is awaited, so that no
-- run is left going unnoticed, and each leaves no row behind: an answered
-- command's message and replies go with its wait, one not answered in
-- time is withdrawn. A refresh is answered only when it fails, and counts
-- as done once a server took it. The caller commits, then raises.
CREATE OR REPLACE FUNCTION dr_opt.await_all(ids integer[], timeout_s integer) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
  deadline timestamptz := clock_timestamp() + make_interval(secs => greatest(coalesce(timeout_s, 60), 0));
  id integer;
  o record;
  failed text;
BEGIN
  FOREACH id IN ARRAY coalesce(ids, '{}') LOOP
    SELECT * INTO o
      FROM dispatcher.await(id, greatest(ceil(extract(epoch FROM deadline - clock_timestamp())), 0)::integer);
    IF o.outcome = 'timeout' THEN
      failed := coalesce(failed || '; ', '') ||
                format('message %s got no reply within %s s (state %s): withdrawn', id, o.waited,
                       o.last_state);
    ELSIF o.outcome = 'answered' AND o.reply_code IS DISTINCT FROM 101 THEN
      failed := coalesce(failed || '; ', '') ||
                format('message %s failed: %s', id, coalesce(array_to_string(o.reply_args, ' '), ''));
    END IF;
  END LOOP;
  RETURN failed;
END $$;

DROP PROCEDURE IF EXISTS dr_opt.settle(text);
DROP PROCEDURE IF EXISTS dr_opt.await(integer, integer);
-- Each step is queued, committed and awaited in turn: begin (37), one
-- optimise (14) per server, end (33). What stops the run (a refusal at the
-- door, a step that failed) is raised here, after the commit, with this
-- procedure alone as its context.
CREATE OR REPLACE PROCEDURE dr_opt.optimize(pid integer, mode integer, servers integer DEFAULT 1,
                                            threshold integer DEFAULT 50, timeout_s integer DEFAULT 3600)
LANGUAGE plpgsql AS $$
DECLARE
  ids integer[] := '{}';
  n integer := coalesce(servers, 1);
  failed text;
  unable record;
  sent record;
  code integer;
BEGIN
  -- (a cancel that lands in the check is raised by the door itself, with
  -- one line of context, the door's)
  BEGIN
    unable := dispatcher.not_enabled();
  EXCEPTION WHEN query_canceled THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = dispatcher.cancel_words();
  END;
  IF unable.message IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = unable.message, HINT = unable.hint;
  END IF;
  -- A mode outside 1 to 5 would run and do nothing, and look like success.
  IF mode IS NULL OR mode NOT BETWEEN 1 AND 5 THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'dr_opt.optimize needs the optimisation mode in its argument mode: 1 (lazy deletes), 2 (in-place '
      'compaction), 3 (compaction into a second table), 4 (the same, leaving deleted documents out) or 5 '
      '(in-place compaction leaving them out), not %s', coalesce(mode::text, 'null'));
  END IF;
  -- A threshold outside 1 to 99 would be taken as 50 by the servers.
  IF threshold NOT BETWEEN 1 AND 99 THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'dr_opt.optimize needs the threshold in its argument threshold: a whole number from 1 to 99 (the '
      'percentage of full rows in-place compaction allows), or left out (50), not %s', threshold);
  END IF;
  -- A refusal is raised by the door itself (see dispatcher.post).
  BEGIN
    CALL dr_opt.check_run(pid, n);
  EXCEPTION WHEN SQLSTATE 'DRT01' THEN
    GET STACKED DIAGNOSTICS failed = MESSAGE_TEXT;
  END;
  IF failed IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = failed;
  END IF;
  -- One run of a policy at a time: another is refused before anything is
  -- sent. The run is this statement's until it ends, however it ends.
  failed := dr_opt.take_run(pid);
  IF failed IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = failed;
  END IF;
  FOREACH code IN ARRAY ARRAY[37, 14, 33] LOOP
    -- The words are divided once the begin has gone through: a run the
    -- door refuses leaves no table of ranges behind.
    IF code = 14 AND mode BETWEEN 3 AND 5 AND n > 1 THEN
      CALL dr_opt.fill_ranges(pid, n);
      COMMIT;
    END IF;
    ids := '{}';
    FOR s IN 1 .. CASE code WHEN 14 THEN n ELSE 1 END LOOP
      sent := dr_opt.send(code, CASE code
        WHEN 37 THEN ARRAY[pid::text, n::text, mode::text]
        WHEN 14 THEN ARRAY[pid::text, mode::text, coalesce(threshold, 50)::text, n::text, s::text]
        ELSE ARRAY[pid::text, mode::text] END);
      IF sent.refused IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = sent.refused;
      END IF;
      ids := ids || sent.id;
    END LOOP;
    COMMIT;
    failed := dr_opt.await_all(ids, timeout_s);
    COMMIT;
    IF failed IS NOT NULL THEN
      RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = failed;
    END IF;
  END LOOP;
  IF mode IN (3, 4) THEN
    ids := dr_opt.switch_table(pid);
    COMMIT;
    -- Every running server reads the policy again, with its new table,
    -- before the run ends. One busy for longer is left to find the switch
    -- itself: the run is done either way.
    failed := dr_opt.await_all(ids, least(timeout_s, 60));
    COMMIT;
    IF failed IS NOT NULL THEN
      RAISE WARNING 'policy % now reads its new token table; not every server was told: %', pid, failed;
    END IF;
  END IF;
  CALL dr_opt.free_run(pid);
END $$;

-- (The rights on dr_opt, its use and its routines for kestrin_user, and
-- optimize for PUBLIC, are set in 99_rights.sql.)
