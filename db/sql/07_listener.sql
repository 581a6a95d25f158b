-- The server's poll for its next message.
-- Message types: 1 nothing arrived, 2 a command, 3 a batch of changed rows,
-- 4 a linguistic request, 5 a text-loading batch. A poll looks once and
-- returns at once: an idle server waits on its own connection for the
-- notification (channel dispatcher_work) that whoever queues work sends in
-- the same transaction, and looks anyway after a second or so.

CREATE SCHEMA IF NOT EXISTS listener;

-- The waits of an earlier poll, which slept between looks in the database.
DROP FUNCTION IF EXISTS listener.idle_wait(), listener.busy_step(), listener.idle_step(),
  listener.busy_window();

-- Each poll moves the polling server's gate: it holds one of two advisory
-- locks (classes gate_class() and gate_class() + 1, keyed by its session id)
-- at all times, takes the other one and lets the one it held go when the
-- poll's transaction commits. A submitter whose command is still queued
-- waits on the gate a server holds, and so wakes the moment that server's
-- next poll has committed what it took. The gate held is noted in a setting
-- of the session; an empty one means none (a session's first poll, or one
-- after a failed look, see listener.poll).
--
-- The move comes last in a look, after everything that could fail, and
-- waits for nothing but submitters that test the new gate with a shared
-- lock held for an instant (dispatcher.held, dispatcher.wait_lock): were
-- that to last longer (10 ms) it gives up and the gate stays where it was
-- until the next poll.
CREATE OR REPLACE PROCEDURE listener.move_gate(sid integer)
LANGUAGE plpgsql AS $$
DECLARE
  setting text := 'dispatcher.gate_' || sid;
  old text := current_setting(setting, true);
  new integer := CASE WHEN old = '0' THEN 1 ELSE 0 END;
BEGIN
  IF NOT pg_try_advisory_lock(dispatcher.gate_class() + new, sid) THEN
    -- A submitter holds it for an instant: waited for in the lock queue,
    -- which wakes this poll the moment it is let go (a sleep between tries
    -- costs a millisecond or more where the scheduler's timers are coarse,
    -- and the poll of a busy server is what every submitter waits for).
    -- The wait is for the transaction, inside a block undone on the
    -- timeout, so that a timeout that fires as the lock is granted leaves
    -- nothing held; once granted, the session's hold is taken beside it.
    -- While this poll waits in the queue, a submitter's test finds the new
    -- gate taken and may wait on it rather than on the old one: it then
    -- wakes at the next poll, as one that tests between the move and the
    -- commit does, or looks again within its wait's bound.
    BEGIN
      PERFORM set_config('lock_timeout', '10', true);
      PERFORM pg_advisory_xact_lock(dispatcher.gate_class() + new, sid);
    EXCEPTION WHEN lock_not_available THEN
      RETURN;
    END;
    PERFORM set_config('lock_timeout', '0', true);
    IF NOT pg_try_advisory_lock(dispatcher.gate_class() + new, sid) THEN
      RETURN;
    END IF;
  END IF;
  -- The old gate is this session's own, so the try is granted at once; one
  -- that another session holds is not this session's to let go (nor to
  -- wait for).
  IF old IN ('0', '1')
     AND pg_try_advisory_xact_lock(dispatcher.gate_class() + old::integer, sid) THEN
    PERFORM pg_advisory_unlock(dispatcher.gate_class() + old::integer, sid);
  END IF;
  PERFORM set_config(setting, new::text, false);
END $$;

-- Puts the session's advisory locks right after a look that failed: the
-- failed block undid the look's rows and settings but not its session-level
-- locks. Every gate goes (the next poll takes one afresh), and so does the
-- lock of any message this server does not have in service.
CREATE OR REPLACE PROCEDURE listener.let_go(sid integer, mbox text)
LANGUAGE plpgsql AS $$
DECLARE
  l record;
BEGIN
  FOR l IN SELECT x.classid::bigint::integer AS cls, x.objid::bigint::integer AS key
             FROM pg_locks x
            WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid() AND x.granted
              AND x.objsubid = 2 AND x.mode = 'ExclusiveLock'
              AND ((x.classid::bigint IN (dispatcher.gate_class(), dispatcher.gate_class() + 1)
                    AND x.objid::bigint = sid)
                   OR (x.classid::bigint = dispatcher.lock_class()
                       AND NOT EXISTS (SELECT 1 FROM dispatcher.message m
                                         JOIN draserm.server s ON s.name = m.server_name
                                        WHERE m.id = x.objid::bigint AND m.state IN ('S', 'W')
                                          AND s.mbox = upper(let_go.mbox)))) LOOP
    -- A session-level lock may be held more than once; each unlock lets go
    -- of one hold, and the lock table shows it until the last.
    LOOP
      EXIT WHEN NOT pg_advisory_unlock(l.cls, l.key);
      EXIT WHEN NOT EXISTS (SELECT 1 FROM pg_locks x
                             WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid()
                               AND x.objsubid = 2 AND x.mode = 'ExclusiveLock'
                               AND x.classid::bigint = l.cls AND x.objid::bigint = l.key);
    END LOOP;
  END LOOP;
  PERFORM set_config('dispatcher.gate_' || sid, '', false);
  -- So does the bell: the failed block undid the setting that says it is
  -- held, and the next look takes it afresh.
  WHILE EXISTS (SELECT 1 FROM pg_locks x
                 WHERE x.locktype = 'advisory' AND x.pid = pg_backend_pid() AND x.granted
                   AND x.objsubid = 2 AND x.mode = 'ShareLock'
                   AND x.classid::bigint = dispatcher.bell_class() AND x.objid = 0) LOOP
    EXIT WHEN NOT pg_advisory_unlock_shared(dispatcher.bell_class(), 0);
  END LOOP;
  PERFORM set_config('dispatcher.bell', '', false);
END $$;

-- Raises untranslatable_character when a text the poll would hand out has
-- a character the session's character set cannot carry, before anything is
-- taken: the server then polls again in UTF8 (see drtlgcmd), rather than
-- the poll's transaction failing after the look moved its locks.
CREATE OR REPLACE PROCEDURE listener.check_carried(texts text[])
LANGUAGE plpgsql AS $$
DECLARE
  enc text := pg_client_encoding();
BEGIN
  IF enc IN ('UTF8', 'SQL_ASCII') OR enc = current_setting('server_encoding') THEN
    RETURN;
  END IF;
  PERFORM convert_to(array_to_string(texts, ' '), enc);
END $$;

-- The look itself, as a function: keys is the most changed rows a batch
-- may take (500 when null). The server selects from listener.poll below; a
-- function costs a fraction of a procedure called with twenty INOUT
-- arguments, and the procedures get_cmd and get_cmd_blk stay as the
-- other callers know them.
--
-- A look never waits for a lock that another session holds: rows that
-- another session has locked are left for a later look (SKIP LOCKED, here
-- and in dispatcher.recover_stale), and so is a message whose lock someone
-- else holds. A submitter waits for the server's gate while holding its
-- own locks (and a caller may hold rows of the queues in its transaction
-- while it waits for a command), so a look that waited for rows while it
-- held the gate could close a cycle with such a session and be chosen as
-- its deadlock's victim. The session-level locks a look takes (the
-- message's, the gate's) come last, after everything that could fail.
--
-- The queues hold a few live rows and many dead ones between vacuums, and
-- the planner, which sees few rows, would read them through a bitmap of
-- their partial index: that reads every dead entry at every look and never
-- marks one dead. An ordered index scan stops at the first live row and
-- marks the dead entries it passes, so later looks skip them.
CREATE OR REPLACE FUNCTION listener.take(sid integer, mbox text, pmask text, keys integer,
    OUT cmd_type integer, OUT disp_id integer,
    OUT disp_return_address text, OUT disp_user text, OUT disp_command integer,
    OUT disp_arg1 text, OUT disp_arg2 text, OUT disp_arg3 text, OUT disp_arg4 text,
    OUT disp_arg5 text, OUT disp_arg6 text, OUT disp_arg7 text, OUT disp_arg8 text,
    OUT disp_arg9 text, OUT disp_arg10 text,
    OUT dml_numpkeys integer, OUT dml_cid integer)
LANGUAGE plpgsql SET enable_bitmapscan = off AS $$
DECLARE
  mask text := upper(coalesce(pmask, ''));
  box text := upper(coalesce(mbox, ''));
  srv draserm.server%ROWTYPE;
  m dispatcher.message%ROWTYPE;
  r svcq.request%ROWTYPE;
  want_m boolean := position('M' IN mask) > 0;
  want_l boolean := position('L' IN mask) > 0;
  want_r boolean := position('R' IN mask) > 0;
  cap integer := least(greatest(coalesce(keys, 500), 1), 500);
  n integer;
  pol integer;
  passed integer[] := '{}';
  line integer[];
  k integer;
  whose text;
  turns integer;
  contended boolean := false;
  src integer;
  myset text;
  a text[];
  errtxt text;
  now_ms bigint;
  settled bigint;
  rung boolean;
  tried boolean := false;
  missed integer;
BEGIN
  -- The other results start null; the key count comes back as it was
  -- given unless a batch is handed out.
  cmd_type := 1;
  dml_numpkeys := keys;

  SELECT * INTO srv FROM draserm.server s WHERE s.mbox = box;
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format('no server is registered with mailbox %s', mbox));
  END IF;

  -- The registry shows the mask the server polls with (a look that finds
  -- its row locked leaves it to the next).
  IF srv.person_mask IS DISTINCT FROM mask THEN
    UPDATE draserm.server s SET person_mask = mask
     WHERE s.name = (SELECT x.name FROM draserm.server x WHERE x.name = srv.name
                     FOR UPDATE SKIP LOCKED);
  END IF;
  -- Polls settle what servers that died left behind, so that their
  -- submitters hear of it even when no server is idle. A server that
  -- died is seen at every poll (its registered backend is gone);
  -- messages in service of servers no longer registered, which a settling
  -- that met locked rows can leave, are looked for at most five times a
  -- second, for that looks at every message in service, and a submitter
  -- whose server died learns of it from its own wait within a second in
  -- any case.
  now_ms := (extract(epoch FROM clock_timestamp()) * 1000)::bigint;
  settled := nullif(current_setting('dispatcher.settled_at', true), '')::bigint;
  PERFORM pg_stat_clear_snapshot();
  IF EXISTS (SELECT 1 FROM draserm.server s
              WHERE s.audsid IS DISTINCT FROM take.sid
                AND NOT draserm.backend_live(s.backend_pid, s.backend_login,
                                             s.backend_start)) THEN
    CALL dispatcher.recover_stale();
  ELSIF settled IS NULL OR now_ms - settled NOT BETWEEN 0 AND 199 THEN
    PERFORM set_config('dispatcher.settled_at', now_ms::text, false);
    IF dispatcher.stale(take.sid) THEN
      CALL dispatcher.recover_stale();
    END IF;
  END IF;

  -- Rows of a changed-rows batch this session did not close failed: retry
  -- them later, or set them aside. Only a look of this session hands rows
  -- out under its session id, and it notes so in a setting of the session
  -- (undone with the look should its transaction fail): a session that
  -- handed none out since rows were last put back has none to put back,
  -- and its polls, most of which take no batch, skip the statement.
  IF current_setting('dispatcher.dml_out', true) = '1' THEN
    UPDATE dmlq.queue q
       SET state = CASE WHEN q.tries >= dispatcher.max_tries() THEN 'X' ELSE 'Q' END, sid = NULL
     WHERE q.seq IN (SELECT y.seq FROM dmlq.queue y WHERE y.state = 'I' AND y.sid = take.sid
                     FOR UPDATE SKIP LOCKED);
    IF NOT EXISTS (SELECT 1 FROM dmlq.queue y WHERE y.state = 'I' AND y.sid = take.sid) THEN
      PERFORM set_config('dispatcher.dml_out', '', false);
    END IF;
  END IF;

  -- The bell (see dispatcher.wake) is held before any look that may find
  -- nothing, so that work committed after that look began finds it held
  -- and rings; a look that finds work lets it go again below. A server
  -- that does not hold it (it found work last time) looks first without
  -- it, and takes it and looks again only when that look found nothing:
  -- while the server is busy, submitters find the bell free and ring
  -- nobody.
  rung := coalesce(current_setting('dispatcher.bell', true) = '1', false);
  LOOP
    <<look>>
    BEGIN
      -- A command for this server or for its personality.
      SELECT * INTO m FROM dispatcher.message x
       WHERE x.state = 'Q'
         AND (x.target_mbox = box
              OR (x.target_mbox IS NULL
                  AND (x.personality IS NULL OR position(x.personality IN mask) > 0)))
       ORDER BY x.id LIMIT 1 FOR UPDATE SKIP LOCKED;
      IF FOUND THEN
        CALL listener.check_carried(m.args || ARRAY[m.return_address, m.username]);
        IF coalesce((SELECT cr.replies FROM dispatcher.command_route cr
                      WHERE cr.command = m.command), true) THEN
          -- Held until the final reply, so that the submitter can wait on
          -- it. Nobody else takes it while the command is queued, but any
          -- session may take an advisory lock on any key: one held
          -- elsewhere is not waited for, nor does the command wait (every
          -- look would find it first and leave it, and the queue behind it
          -- with it). It is served without the hold, and the session notes
          -- that it served one so: its replies then look up which locks it
          -- holds rather than let go of one it may not (see
          -- dispatcher.reply), and the submitter, which finds the lock
          -- taken, looks at the message again within a second.
          IF NOT pg_try_advisory_lock(dispatcher.lock_class(), m.id) THEN
            PERFORM set_config('dispatcher.unheld', '1', false);
          END IF;
          UPDATE dispatcher.message x
             SET state = 'S', server_name = srv.name, tries = x.tries + 1,
                 taken_at = clock_timestamp()
           WHERE x.id = m.id;
        ELSE
          -- Answered only when it fails: its submitter stops waiting now.
          UPDATE dispatcher.message x
             SET state = 'N', server_name = srv.name, tries = x.tries + 1,
                 taken_at = clock_timestamp()
           WHERE x.id = m.id;
        END IF;
        cmd_type := 2;
        disp_id := m.id;
        disp_return_address := m.return_address;
        disp_user := m.username;
        disp_command := m.command;
        a := m.args;
        disp_arg1 := a[1]; disp_arg2 := a[2]; disp_arg3 := a[3]; disp_arg4 := a[4];
        disp_arg5 := a[5]; disp_arg6 := a[6]; disp_arg7 := a[7]; disp_arg8 := a[8];
        disp_arg9 := a[9]; disp_arg10 := a[10];
        EXIT look;
      END IF;

      IF want_m THEN
        -- A queue error is handed out as a failed batch.
        DELETE FROM dmlq.queue_error e
         WHERE e.seq = (SELECT y.seq FROM dmlq.queue_error y ORDER BY y.seq LIMIT 1
                        FOR UPDATE SKIP LOCKED)
        RETURNING e.errors INTO errtxt;
        IF FOUND THEN
          CALL listener.check_carried(ARRAY[errtxt]);
          CALL drue.text_on_stack(errtxt);
          cmd_type := 3; dml_numpkeys := -1; dml_cid := 0; disp_id := 0;
          EXIT look;
        END IF;
        -- The changed rows of a policy whose index a run is building wait
        -- for its end: they are held, and the next policy's looked for.
        -- So is the next policy when none of a policy's rows may go out
        -- now (their keys wait for batches being written, see below), or
        -- when its owner has as many batches in service as he may have:
        -- work another policy has ready never waits behind them.
        --
        -- Policies come in the order of their first queued row: first that
        -- of the first row of all, and once it is passed, the others, found
        -- through the policies' own index (one step a policy with queued
        -- rows, however many rows each has), never by reading past the
        -- rows of those passed, which may be many.
        passed := '{}';
        line := NULL;
        k := 0;
        LOOP
          IF line IS NULL THEN
            SELECT q.pol_id INTO pol FROM dmlq.queue q
             WHERE q.state = 'Q'
             ORDER BY q.seq LIMIT 1 FOR UPDATE SKIP LOCKED;
            EXIT WHEN NOT FOUND;
          ELSE
            k := k + 1;
            EXIT WHEN k > cardinality(line);
            pol := line[k];
            CONTINUE WHEN pol = ANY (passed);
          END IF;
          <<policy>>
          BEGIN
            PERFORM 1 FROM dmlq.open_run o WHERE o.pol_id = pol FOR KEY SHARE;
            IF FOUND THEN
              UPDATE dmlq.queue q SET state = 'H'
               WHERE q.seq IN (SELECT y.seq FROM dmlq.queue y
                                WHERE y.state = 'Q' AND y.pol_id = pol FOR UPDATE SKIP LOCKED);
              EXIT policy;
            END IF;
            -- No owner holds every server that takes changed rows: while
            -- one owner's batches are slow, stuck or many, another's
            -- changes, and the commands of everyone (a server takes a
            -- command before a batch), find a server free. An owner has at
            -- most as many batches in service as there are live servers
            -- that take changed rows, less one (one while a server is
            -- alone). His turn is counted under a lock of his row in
            -- dmlq.turn, which another look taking his batch now holds:
            -- that look hands out the turn, and this one passes his
            -- policies and looks again once it is done (see below).
            SELECT p.pol_owner INTO whose FROM public.dr$policy p WHERE p.pol_id = pol;
            IF whose IS NOT NULL THEN
              IF NOT EXISTS (SELECT 1 FROM dmlq.turn t WHERE t.owner = whose) THEN
                -- (Waits only for a look that adds the same owner at this
                -- instant, and not long.)
                BEGIN
                  PERFORM set_config('lock_timeout', '10', true);
                  INSERT INTO dmlq.turn (owner) VALUES (whose) ON CONFLICT DO NOTHING;
                  PERFORM set_config('lock_timeout', '0', true);
                EXCEPTION WHEN lock_not_available OR deadlock_detected THEN
                  contended := true;
                  EXIT policy;
                END;
              END IF;
              PERFORM 1 FROM dmlq.turn t WHERE t.owner = whose FOR UPDATE SKIP LOCKED;
              IF NOT FOUND THEN
                contended := true;
                EXIT policy;
              END IF;
              IF turns IS NULL THEN
                SELECT greatest(count(*), 1)::integer INTO turns FROM draserm.server s
                 WHERE s.name <> srv.name AND position('M' IN upper(coalesce(s.person_mask, ''))) > 0
                   AND draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start);
              END IF;
              -- (the batches servers hold: a row in service of a session
              -- that is no server takes no server from anyone)
              IF (SELECT count(DISTINCT q.sid) FROM dmlq.queue q
                    JOIN draserm.server s ON s.audsid = q.sid
                   WHERE q.state = 'I' AND q.sid <> take.sid
                     AND q.pol_id IN (SELECT p.pol_id FROM public.dr$policy p
                                       WHERE p.pol_owner = whose)) >= turns THEN
                EXIT policy;
              END IF;
            END IF;
            -- A key is written by one batch at a time: two batches of one
            -- key, on two servers, would each find its old entry, and the
            -- second to write would fail on the entry the first made. So a
            -- row whose key has an earlier row still queued or in service,
            -- other than those this look takes, waits: for the batch that
            -- has it, or for the look that is taking it now (whose rows this
            -- look skips as locked but still sees queued).
            WITH picked AS (
              SELECT q.seq, q.pkey FROM dmlq.queue q
               WHERE q.state = 'Q' AND q.pol_id = pol
               ORDER BY q.seq LIMIT cap FOR UPDATE SKIP LOCKED),
            -- (Asked row by row, through the key's index: as an anti-join,
            -- planned once for a queue that looked empty, it compared every
            -- row taken with every row queued. In the index's order, for a
            -- queue whose rows are mostly of one key reads the table in
            -- full for each row, wherever its earlier row lies.)
            batch AS (
              SELECT p.seq FROM picked p
               WHERE (SELECT o.seq FROM dmlq.queue o
                       WHERE o.pol_id = pol AND o.pkey = p.pkey AND o.seq < p.seq
                         AND o.state IN ('Q', 'I')
                         AND o.seq NOT IN (SELECT x.seq FROM picked x)
                       ORDER BY o.pol_id, o.pkey, o.seq LIMIT 1) IS NULL)
            UPDATE dmlq.queue q SET state = 'I', sid = take.sid, tries = q.tries + 1
              FROM batch b WHERE q.seq = b.seq;
            GET DIAGNOSTICS n = ROW_COUNT;
            IF n > 0 THEN
              PERFORM set_config('dispatcher.dml_out', '1', false);
              cmd_type := 3; dml_numpkeys := n; dml_cid := pol; disp_id := 0;
              EXIT look;
            END IF;
          END;
          passed := passed || pol;
          IF line IS NULL THEN
            -- The policies with queued rows, each with its first: a loose
            -- scan of the index of queued rows by policy, one step a
            -- policy.
            WITH RECURSIVE p(pol_id, seq) AS (
              (SELECT q.pol_id, q.seq FROM dmlq.queue q
                WHERE q.state = 'Q' ORDER BY q.pol_id, q.seq LIMIT 1)
              UNION ALL
              SELECT x.pol_id, x.seq
                FROM p, LATERAL (SELECT q.pol_id, q.seq FROM dmlq.queue q
                                  WHERE q.state = 'Q' AND q.pol_id > p.pol_id
                                  ORDER BY q.pol_id, q.seq LIMIT 1) x)
            SELECT coalesce(array_agg(p.pol_id ORDER BY p.seq), '{}') INTO line FROM p;
          END IF;
        END LOOP;
      END IF;

      IF want_l THEN
        SELECT * INTO r FROM svcq.request x
         WHERE x.status = 'Q' AND x.svctype = 'LING'
         ORDER BY x.priority DESC, x.svcno LIMIT 1 FOR UPDATE SKIP LOCKED;
        IF FOUND THEN
          CALL listener.check_carried(r.par || r.username);
          UPDATE svcq.request x SET status = 'I', sid = take.sid, tries = x.tries + 1,
                 taken_at = clock_timestamp()
           WHERE x.svcno = r.svcno;
          cmd_type := 4;
          disp_id := r.svcno;
          disp_user := r.username;
          a := r.par;
          disp_arg1 := a[1]; disp_arg2 := a[2]; disp_arg3 := a[3]; disp_arg4 := a[4];
          disp_arg5 := a[5]; disp_arg6 := a[6]; disp_arg7 := a[7]; disp_arg8 := a[8];
          disp_arg9 := a[9]; disp_arg10 := a[10];
          EXIT look;
        END IF;
      END IF;

      IF want_r THEN
        -- A source's files are read in one character set: its batches go
        -- to servers that read that set, and the first batch of a source
        -- that names none gives it this server's (see srcq.source_set).
        -- (A server registered before servers recorded their sets reads
        -- in the set its session speaks.)
        myset := coalesce(srv.load_set, srcq.session_set());
        SELECT b.src_id INTO src FROM srcq.batch b
         WHERE b.state = 'Q' AND coalesce(srcq.files_set(b.src_id), myset) = myset
         ORDER BY b.queued_at, b.src_id LIMIT 1 FOR UPDATE SKIP LOCKED;
        IF FOUND THEN
          -- (A source deleted since its batch was queued, or being deleted
          -- now, gets none: its batch fails for want of it.)
          IF srcq.files_set(src) IS NULL THEN
            INSERT INTO srcq.source_set (src_id, encoding)
            SELECT s.src_id, myset FROM public.dr$source s
             WHERE s.src_id = src FOR KEY SHARE SKIP LOCKED
            ON CONFLICT (src_id) DO NOTHING;
          END IF;
          UPDATE srcq.batch b SET state = 'I', sid = take.sid, tries = b.tries + 1,
                 taken_at = clock_timestamp()
           WHERE b.src_id = src;
          cmd_type := 5;
          disp_id := src;
          EXIT look;
        END IF;
      END IF;
    END;
    EXIT WHEN cmd_type <> 1 OR rung OR tried;
    tried := true;
    rung := pg_try_advisory_lock_shared(dispatcher.bell_class(), 0);
    EXIT WHEN NOT rung;
    PERFORM set_config('dispatcher.bell', '1', false);
  END LOOP;

  CALL listener.move_gate(sid);
  IF cmd_type = 1 AND contended THEN
    -- Another look was handing out a batch of an owner whose rows this one
    -- passed: once it is done, the owner may have a turn left for this
    -- server, which then looks again rather than wait for new work.
    PERFORM pg_notify('dispatcher_work', '');
  END IF;
  IF cmd_type <> 1 THEN
    -- Busy: the next poll comes without word of new work.
    IF rung THEN
      PERFORM pg_advisory_unlock_shared(dispatcher.bell_class(), 0);
      PERFORM set_config('dispatcher.bell', '0', false);
    END IF;
  ELSIF NOT rung THEN
    -- The bell could not be held (a submitter tried it this very instant):
    -- the server is told to look again at once rather than wait unheard.
    -- Any session may take an advisory lock on any key, though, and one
    -- that held the bell would keep an idle server looking again and again:
    -- after three looks that could not hold it since one last could, the
    -- server waits for word of new work as usual, which it gets all the
    -- same, for submitters then find the bell taken and ring (see wake).
    -- The looks missed are counted in the setting, as a negative number.
    missed := CASE WHEN current_setting('dispatcher.bell', true) ~ '^-[0-9]$'
                   THEN -current_setting('dispatcher.bell', true)::integer ELSE 0 END + 1;
    PERFORM set_config('dispatcher.bell', (-least(missed, 9))::text, false);
    IF missed <= 3 THEN
      PERFORM pg_notify('dispatcher_work', '');
    END IF;
  END IF;
END $$;


CREATE OR REPLACE PROCEDURE listener.get_cmd(sid integer, mbox text, pmask text,
    INOUT cmd_type integer, INOUT disp_id integer,
    INOUT disp_return_address text, INOUT disp_user text, INOUT disp_command integer,
    INOUT disp_arg1 text, INOUT disp_arg2 text, INOUT disp_arg3 text, INOUT disp_arg4 text,
    INOUT disp_arg5 text, INOUT disp_arg6 text, INOUT disp_arg7 text, INOUT disp_arg8 text,
    INOUT disp_arg9 text, INOUT disp_arg10 text,
    INOUT dml_numpkeys integer, INOUT dml_cid integer)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT * INTO cmd_type, disp_id, disp_return_address, disp_user, disp_command,
         disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
         disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10, dml_numpkeys, dml_cid
    FROM listener.take(sid, mbox, pmask, dml_numpkeys) t;
END $$;

-- The poll as the server runs it: the message, and the error stack as text
-- (empty when all went well).
CREATE OR REPLACE FUNCTION listener.poll(sid integer, mbox text, pmask text, keys integer,
    OUT cmd_type integer, OUT disp_id integer,
    OUT disp_return_address text, OUT disp_user text, OUT disp_command integer,
    OUT disp_arg1 text, OUT disp_arg2 text, OUT disp_arg3 text, OUT disp_arg4 text,
    OUT disp_arg5 text, OUT disp_arg6 text, OUT disp_arg7 text, OUT disp_arg8 text,
    OUT disp_arg9 text, OUT disp_arg10 text,
    OUT dml_numpkeys integer, OUT dml_cid integer, OUT error_stack text)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM drue.get_stack();
  BEGIN
    SELECT * INTO cmd_type, disp_id, disp_return_address, disp_user, disp_command,
         disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
         disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10, dml_numpkeys, dml_cid
      FROM listener.take(sid, mbox, pmask, keys) t;
    error_stack := drue.get_stack();
  EXCEPTION
  WHEN untranslatable_character THEN
    -- A text the session's character set cannot carry, found before the
    -- look took anything or moved a lock: the poll fails as a whole and the
    -- server polls again in UTF8.
    RAISE;
  WHEN deadlock_detected OR lock_not_available OR serialization_failure THEN
    -- A look that lost a race for a lock took nothing: the failed block
    -- undid its rows, and the locks it held for the session go here. It
    -- counts as a look that found nothing, and the server is woken to look
    -- again at once (its own notification), so the message waits for no
    -- safety-net step.
    CALL listener.let_go(sid, mbox);
    cmd_type := 1;
    disp_id := NULL;
    dml_numpkeys := keys;
    dml_cid := NULL;
    PERFORM drue.get_stack();
    PERFORM pg_notify('dispatcher_work', '');
  WHEN OTHERS THEN
    CALL listener.let_go(sid, mbox);
    cmd_type := NULL;
    dml_numpkeys := keys;
    CALL drue.text_on_stack(SQLERRM);
    error_stack := drue.get_stack();
  END;
END $$;

-- The same poll as a procedure.
CREATE OR REPLACE PROCEDURE listener.get_cmd_blk(sid integer, mbox text, pmask text,
    INOUT cmd_type integer, INOUT disp_id integer,
    INOUT disp_return_address text, INOUT disp_user text, INOUT disp_command integer,
    INOUT disp_arg1 text, INOUT disp_arg2 text, INOUT disp_arg3 text, INOUT disp_arg4 text,
    INOUT disp_arg5 text, INOUT disp_arg6 text, INOUT disp_arg7 text, INOUT disp_arg8 text,
    INOUT disp_arg9 text, INOUT disp_arg10 text,
    INOUT dml_numpkeys integer, INOUT dml_cid integer, INOUT error_stack text)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT * INTO cmd_type, disp_id, disp_return_address, disp_user, disp_command,
         disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
         disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10, dml_numpkeys, dml_cid, error_stack
    FROM listener.poll(sid, mbox, pmask, dml_numpkeys) p;
END $$;

-- A final reply and the next poll in one call, for a server that goes on
-- polling as soon as it has answered: the reply is committed first, exactly
-- as dispatcher.reply alone commits it (its submitter wakes then), and the
-- poll runs after it in a transaction of its own, so that a busy server
-- spends one round trip a command instead of two. A reply that fails
-- fails the call before anything is polled. cmd_type 0 says no poll was
-- made (a message the session's character set cannot carry waits): the
-- server then polls on its own, as after any other reply.
CREATE OR REPLACE PROCEDURE listener.reply_poll(address text, id integer, command integer,
    arg1 text, arg2 text, arg3 text, arg4 text, arg5 text,
    arg6 text, arg7 text, arg8 text, arg9 text, arg10 text,
    sid integer, mbox text, pmask text,
    INOUT cmd_type integer, INOUT disp_id integer,
    INOUT disp_return_address text, INOUT disp_user text, INOUT disp_command integer,
    INOUT disp_arg1 text, INOUT disp_arg2 text, INOUT disp_arg3 text, INOUT disp_arg4 text,
    INOUT disp_arg5 text, INOUT disp_arg6 text, INOUT disp_arg7 text, INOUT disp_arg8 text,
    INOUT disp_arg9 text, INOUT disp_arg10 text,
    INOUT dml_numpkeys integer, INOUT dml_cid integer, INOUT error_stack text)
LANGUAGE plpgsql AS $$
DECLARE
  keys integer := dml_numpkeys;
BEGIN
  CALL dispatcher.reply(address, id, command, arg1, arg2, arg3, arg4, arg5,
                        arg6, arg7, arg8, arg9, arg10);
  COMMIT;
  BEGIN
    SELECT * INTO cmd_type, disp_id, disp_return_address, disp_user, disp_command,
           disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
           disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10, dml_numpkeys, dml_cid,
           error_stack
      FROM listener.poll(sid, mbox, pmask, keys) p;
  EXCEPTION WHEN untranslatable_character THEN
    cmd_type := 0;
    disp_id := NULL;
    dml_numpkeys := keys;
    dml_cid := NULL;
    error_stack := NULL;
  END;
END $$;
