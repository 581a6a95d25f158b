-- The look: what a poll hands out (see 07_listener_1_gate.sql for the
-- message types and the gate and bell it moves).

-- The texts a poll would hand out, in the session's character set: raises
-- untranslatable_character when one has a character the set cannot carry.
-- The look asks it before anything is taken, when the set may fail to
-- carry a text (narrow in listener.take): the server then polls again in
-- UTF8 (see drtlgcmd), rather than the poll's transaction failing after
-- the look moved its locks. A function of one expression, which the look
-- evaluates in place: as a procedure (check_carried, of an earlier
-- install) each test was a statement of its own.
DROP PROCEDURE IF EXISTS listener.check_carried(text[]);
CREATE OR REPLACE FUNCTION listener.carried(texts text[]) RETURNS bytea
LANGUAGE sql STABLE AS $$ SELECT convert_to(array_to_string(texts, ' '), pg_client_encoding()) $$;

-- Whether each queue a look takes from holds something queued: messages
-- (m), queue errors (e), changed rows (q), requests (l), batches (r). Each
-- is read as the look reads its queue, through the index of what is
-- queued, from the first entry, so that dead entries it passes are marked
-- for later looks; and only when the statement asks for it.
CALL dr_def.make_view('listener.queued', $v$
  SELECT (SELECT y.id FROM dispatcher.message y WHERE y.state = 'Q'
           ORDER BY y.id LIMIT 1) IS NOT NULL AS m,
         (SELECT y.seq FROM dmlq.queue_error y ORDER BY y.seq LIMIT 1) IS NOT NULL AS e,
         (SELECT y.seq FROM dmlq.queue y WHERE y.state = 'Q'
           ORDER BY y.seq LIMIT 1) IS NOT NULL AS q,
         (SELECT y.svcno FROM svcq.request y WHERE y.status = 'Q'
           ORDER BY y.priority DESC, y.svcno LIMIT 1) IS NOT NULL AS l,
         EXISTS (SELECT 1 FROM srcq.batch y WHERE y.state = 'Q') AS b$v$);
REVOKE ALL ON listener.queued FROM PUBLIC;

-- The look itself, as a function: keys is the most changed rows a batch
-- may take (500 when null). The server selects from listener.poll below; a
-- function costs a fraction of a procedure called with twenty INOUT
-- arguments, and the procedures get_cmd and get_cmd_blk stay as the
-- other callers know them.
--
-- A look never waits for a lock that another session holds: rows that
-- another session has locked are left for a later look (SKIP LOCKED, here
-- and in dispatcher.recover_stale). A caller may hold rows of the queues
-- in his transaction while he waits for a command, and a look that waited
-- for them would wait on him. The look takes no lock that outlives its
-- transaction but the bell (see dispatcher.wake), and that only at its
-- end: the gate its submitters wait on is its server's hold session's
-- (see the gates, 07_listener_1_gate.sql), which moves it once the poll
-- has committed.
--
-- Servers are shared (see listener.room): a look hands out work that is
-- not short only while there is room for it, and work that must wait
-- lets the work queued after it go first. What the look hands out that is
-- not short it records as the server's duty (listener.duty), which its
-- next look ends; the session notes it in a setting (by session id, as
-- the gate's), so that a look after short work or none, or one that goes
-- on with work of the same kind and owner, writes nothing.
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
  -- the server's name, mask, load set and the set it speaks, and whether
  -- another server's sign is missing (see below)
  srv record;
  -- the set the server speaks: a policy's work goes only to servers that
  -- speak a set its lexer reads (see draserm.policy_sets)
  speaks text;
  -- the message, with its command's route (replies, kind)
  m record;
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
  dead boolean := false;
  -- whether the session's character set may fail to carry a text handed
  -- out (see listener.carried), asked once rather than at each text
  narrow boolean := pg_client_encoding() NOT IN ('UTF8', 'SQL_ASCII')
                    AND pg_client_encoding() <> current_setting('server_encoding');
  carried bytea;
  -- (what the calls below return: they are assigned rather than
  -- performed, which spares each a statement of its own)
  ok text;
  -- what the server did until this look (its duty as kind, letter, ':'
  -- and owner; '' for none), and what it takes now when that is not short
  was text := coalesce(current_setting('listener.duty_' || sid, true), '');
  task char(1);
  task_letter char(1);
  task_owner text;
  freed boolean;
  -- room for work that is not short (see listener.room): null while not
  -- asked, false once there was none for anything; the letters whose
  -- users' code has no room left, and the owners (letter:owner) who hold
  -- their share
  space boolean;
  capped text[] := '{}';
  filled text[] := '{}';
  -- what the room said of the last work each branch asked it about (null:
  -- yes): the commands', the changed rows', the requests', the batches'
  why_m text;
  why_q text;
  why_l text;
  why_r text;
  got boolean;
  replies boolean;
  weight char(1);
  after_id integer;
  -- whether each queue has something queued (see below), and whether the
  -- look settled or put back what may be queued now
  queued_m boolean;
  queued_e boolean;
  queued_q boolean;
  queued_l boolean;
  queued_b boolean;
  settling boolean := false;
BEGIN
  -- The other results start null; the key count comes back as it was
  -- given unless a batch is handed out.
  cmd_type := 1;
  dml_numpkeys := keys;

  SELECT s.name, s.person_mask, s.load_set, s.speaks,
         EXISTS (SELECT 1 FROM draserm.server_signed g
                  WHERE g.audsid IS DISTINCT FROM take.sid AND NOT g.signed) AS unsigned,
         EXISTS (SELECT 1 FROM dispatcher.message y
                  WHERE y.server_name = s.name AND y.state IN ('S', 'W'))
         OR EXISTS (SELECT 1 FROM dmlq.queue y WHERE y.sid = take.sid AND y.state = 'I')
         OR EXISTS (SELECT 1 FROM svcq.request y WHERE y.sid = take.sid AND y.status = 'I')
         OR EXISTS (SELECT 1 FROM srcq.batch y WHERE y.sid = take.sid AND y.state = 'I') AS own,
         want_m AND q.e AS queued_e, want_m AND q.q AS queued_q,
         want_l AND q.l AS queued_l, want_r AND q.b AS queued_b, q.m AS queued_m
    INTO srv FROM draserm.server s, listener.queued q WHERE s.mbox = box;
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format('no server is registered with mailbox %s', mbox));
  END IF;
  -- A look that finds nothing, the commonest of all (an idle server's, and
  -- the one that goes with each final reply of a server that answers one
  -- submitter at a time), is this statement alone: nothing queued that it
  -- could take, nothing of its own or of a server that died to settle, no
  -- duty to end, the bell held since a look before (so that whatever is
  -- queued after this statement began rings it), and the settling of dead
  -- servers' messages not due.
  IF NOT (srv.queued_m OR srv.queued_e OR srv.queued_q OR srv.queued_l OR srv.queued_b
          OR srv.own OR srv.unsigned)
     AND was = '' AND srv.person_mask IS NOT DISTINCT FROM mask
     AND current_setting('dispatcher.bell', true) = '1'
     AND (extract(epoch FROM clock_timestamp()) * 1000)::bigint
         - coalesce(nullif(current_setting('dispatcher.settled_at', true), '')::bigint, 0)
         BETWEEN 0 AND 199 THEN
    RETURN;
  END IF;
  -- (a server registered before servers recorded their sets speaks the
  -- set of its session)
  speaks := coalesce(srv.speaks, pg_client_encoding());

  -- The registry shows the mask the server polls with (a look that finds
  -- its row locked leaves it to the next).
  IF srv.person_mask IS DISTINCT FROM mask THEN
    UPDATE draserm.server s SET person_mask = mask
     WHERE s.name = (SELECT x.name FROM draserm.server x WHERE x.name = srv.name
                     FOR UPDATE SKIP LOCKED);
  END IF;
  -- Polls settle what servers that died left behind, so that their
  -- submitters hear of it even when no server is idle. A server that died
  -- is seen at every poll by its sign (draserm.sign): its backend's
  -- temporary table is gone, which the statement that reads this server's
  -- row reads by key for the few registered servers, and only then is
  -- its backend asked after
  -- (draserm.backend_live, which reads the activity of the backends for a
  -- server that left no sign). Messages in service of servers no longer
  -- registered, which a settling that met locked rows can leave, are
  -- looked for at most five times a second, for that looks at every
  -- message in service and at every server's backend, and a submitter
  -- whose server died learns of it from its own wait within a second in
  -- any case.
  now_ms := (extract(epoch FROM clock_timestamp()) * 1000)::bigint;
  settled := nullif(current_setting('dispatcher.settled_at', true), '')::bigint;
  IF srv.unsigned THEN
    ok := pg_stat_clear_snapshot();
    dead := EXISTS (SELECT 1 FROM draserm.server s
                     WHERE s.audsid IS DISTINCT FROM take.sid
                       AND NOT draserm.backend_live(s.backend_pid, s.backend_login,
                                                    s.backend_start));
  END IF;
  IF dead THEN
    CALL dispatcher.recover_stale();
    settling := true;
  ELSIF settled IS NULL OR now_ms - settled NOT BETWEEN 0 AND 199 THEN
    ok := set_config('dispatcher.settled_at', now_ms::text, false);
    IF dispatcher.stale(take.sid) THEN
      CALL dispatcher.recover_stale();
      settling := true;
    END IF;
  END IF;

  -- What this server left under its name without serving it (see
  -- dispatcher.settle_own): a server polls only between two messages, so
  -- nothing of its is in service as it polls.
  IF srv.own THEN
    CALL dispatcher.settle_own(srv.name, take.sid);
    settling := true;
  END IF;

  -- What is queued, as the statement that read the server's row saw it:
  -- a queue with nothing in it is not looked at (its statements cost a
  -- look with nothing to take more than the rest of it). What the look
  -- put back or settled since is looked for in full. Work queued after
  -- that statement began is seen by the look again, once the bell is
  -- held, or its submitter found the bell held and rings. The messages
  -- are looked for at once: a busy server finds one there at most looks,
  -- and asking first whether there is one would read their index twice.
  queued_m := true;
  queued_e := srv.queued_e OR (want_m AND settling);
  queued_q := srv.queued_q OR (want_m AND settling);
  queued_l := srv.queued_l OR (want_l AND settling);
  queued_b := srv.queued_b OR (want_r AND settling);

  -- The bell (see dispatcher.wake) is held before any look that may find
  -- nothing, so that work committed after that look began finds it held
  -- and rings; a look that finds work lets it go again below. A server
  -- that does not hold it (it found work last time) looks first without
  -- it, and takes it and looks again only when that look found nothing:
  -- while the server is busy, submitters find the bell free and ring
  -- nobody.
  rung := coalesce(current_setting('dispatcher.bell', true) = '1', false);
  LOOP
    IF tried THEN
      -- (the look again, now that the bell is held: what was queued since
      -- the first look began; none of it, and there is nothing to look at)
      SELECT q.m, want_m AND q.e, want_m AND q.q, want_l AND q.l, want_r AND q.b
        INTO queued_m, queued_e, queued_q, queued_l, queued_b FROM listener.queued q;
      EXIT WHEN NOT (queued_m OR queued_e OR queued_q OR queued_l OR queued_b);
    END IF;
    <<look>>
    BEGIN
      -- A command for this server or for its personality: the first
      -- queued that may go now. A short one always may; any other only
      -- while there is room for it (see listener.room), and one that must
      -- wait lets those queued after it go first. What may not go is passed
      -- over by the statement that looks, never locked nor asked one by
      -- one: a no of the room to work of one letter and owner passes all
      -- of theirs (capped, filled), one that leaves no room passes every
      -- command that is not short (space), so the look asks the room at
      -- most once for each letter and owner whatever waits. Only the
      -- command taken is locked, once the room said yes, by the statement
      -- that takes it; one that another look locked meanwhile is passed as
      -- well.
      after_id := 0;
      LOOP
        IF space IS NOT DISTINCT FROM false THEN
          -- Short commands only (and what an administrator sends to this
          -- server): found by their indexes, past whatever else waits.
          SELECT x.id, x.command, x.personality, x.target_mbox, x.return_address, x.username,
                 x.args, cr.replies, x.weight AS kind
            INTO m
            FROM ((SELECT y.id FROM dispatcher.message y
                    WHERE y.state = 'Q' AND y.weight = 'S' AND y.id > after_id
                      AND (y.target_mbox = box
                           OR (y.target_mbox IS NULL
                               AND (y.personality IS NULL
                                    OR position(y.personality IN mask) > 0)
                               AND (y.sets IS NULL OR speaks = ANY (y.sets))))
                    ORDER BY y.id LIMIT 1)
                  UNION ALL
                  (SELECT y.id FROM dispatcher.message y
                    WHERE y.state = 'Q' AND y.target_mbox = box AND y.id > after_id
                      AND dispatcher.is_admin(y.username)
                    ORDER BY y.id LIMIT 1)) f
            JOIN dispatcher.message x ON x.id = f.id
            LEFT JOIN dispatcher.command_route cr ON cr.command = x.command
           ORDER BY x.id LIMIT 1;
        ELSE
          SELECT x.id, x.command, x.personality, x.target_mbox, x.return_address, x.username,
                 x.args, cr.replies, x.weight AS kind
            INTO m
            FROM dispatcher.message x
            LEFT JOIN dispatcher.command_route cr ON cr.command = x.command
           WHERE x.state = 'Q' AND x.id > after_id
             AND (x.target_mbox = box
                  OR (x.target_mbox IS NULL
                      AND (x.personality IS NULL OR position(x.personality IN mask) > 0)
                      AND (x.sets IS NULL OR speaks = ANY (x.sets))))
             AND (x.weight = 'S'
                  OR NOT coalesce(x.weight = 'U'
                                  AND (coalesce(x.personality, '*') = ANY (capped)
                                       OR coalesce(x.personality, '*') || ':' || x.username
                                          = ANY (filled)), false)
                  OR (x.target_mbox IS NOT NULL AND dispatcher.is_admin(x.username)))
           ORDER BY x.id LIMIT 1;
        END IF;
        -- (found nothing, the look leaves m's fields null)
        EXIT WHEN NOT FOUND;
        replies := m.replies;
        weight := m.kind;
        -- One that an administrator sends to one given server goes there
        -- whatever the room: he steers that server himself.
        IF weight IS DISTINCT FROM 'S'
           AND NOT (m.target_mbox IS NOT NULL AND dispatcher.is_admin(m.username)) THEN
          CALL listener.ask_room(srv.name, mask, box, weight, coalesce(m.personality, '*'),
                                 m.username, why_m, contended, space, capped, filled);
          IF why_m IS NOT NULL THEN
            after_id := m.id;
            CONTINUE;
          END IF;
        END IF;
        -- In service (S), or answered only when it fails (N): its
        -- submitter stops waiting now.
        UPDATE dispatcher.message x
           SET state = CASE WHEN coalesce(replies, true) THEN 'S' ELSE 'N' END,
               server_name = srv.name, tries = x.tries + 1, taken_at = clock_timestamp()
         WHERE x.id = (SELECT y.id FROM dispatcher.message y WHERE y.id = m.id AND y.state = 'Q'
                         FOR UPDATE SKIP LOCKED);
        EXIT WHEN FOUND;
        after_id := m.id;
      END LOOP;
      IF m.id IS NOT NULL THEN
        -- (a text the set cannot carry fails the poll, which undoes the
        -- taking; nothing was held yet)
        IF narrow THEN
          carried := listener.carried(m.args || ARRAY[m.return_address, m.username]);
        END IF;
        IF weight IS DISTINCT FROM 'S' THEN
          task := coalesce(weight, 'N'); task_letter := coalesce(m.personality, '*');
          task_owner := m.username;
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

      IF want_m AND (queued_e OR queued_q) THEN
        -- A queue error is handed out as a failed batch.
        DELETE FROM dmlq.queue_error e
         WHERE e.seq = (SELECT y.seq FROM dmlq.queue_error y ORDER BY y.seq LIMIT 1
                        FOR UPDATE SKIP LOCKED)
        RETURNING e.errors INTO errtxt;
        IF FOUND THEN
          IF narrow THEN
            carried := listener.carried(ARRAY[errtxt]);
          END IF;
          CALL drue.text_on_stack(errtxt);
          cmd_type := 3; dml_numpkeys := -1; dml_cid := 0; disp_id := 0;
          EXIT look;
        END IF;
        -- The changed rows of a policy whose index a run is building wait
        -- for its end: they are held, and the next policy's looked for.
        -- So is the next policy when none of a policy's rows may go out
        -- now (their keys wait for batches being written, see below), when
        -- its last batch waited on a lock and gave its server back (see
        -- dmlq.paused), or when its owner holds his share of the servers:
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
        <<changes>>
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
            IF EXISTS (SELECT 1 FROM dmlq.paused w
                        WHERE w.pol_id = pol AND w.until > clock_timestamp()) THEN
              EXIT policy;
            END IF;
            -- Its rows go only to a server that speaks a set its lexer reads.
            EXIT policy WHEN NOT speaks = ANY (coalesce(draserm.policy_sets(pol), ARRAY[speaks]));
            -- A batch runs its owner's code: it goes out only while there
            -- is room for it (see listener.room).
            EXIT changes WHEN space = false OR 'M' = ANY (capped);
            SELECT dr_utl.role_name(p.pol_owner) INTO whose FROM public.dr$policy p
             WHERE p.pol_id = pol;
            EXIT policy WHEN 'M:' || whose = ANY (filled);
            CALL listener.ask_room(srv.name, mask, box, 'U', 'M', whose, why_q, contended, space,
                                   capped, filled);
            EXIT policy WHEN why_q IS NOT NULL;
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
              task := 'U'; task_letter := 'M'; task_owner := whose;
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

      IF want_l AND queued_l AND space IS DISTINCT FROM false AND NOT 'L' = ANY (capped) THEN
        -- A request runs its sender's completion and error procedures: it
        -- is his own work, under the room's rules as his other code. The
        -- first queued goes, by priority; one whose owner holds his share
        -- lets the next owner's go first.
        got := false;
        LOOP
          SELECT * INTO r FROM svcq.request x
           WHERE x.status = 'Q' AND x.svctype = 'LING'
             AND NOT 'L:' || coalesce(x.username, '') = ANY (filled)
           ORDER BY x.priority DESC, x.svcno LIMIT 1 FOR UPDATE SKIP LOCKED;
          EXIT WHEN NOT FOUND;
          CALL listener.ask_room(srv.name, mask, box, 'U', 'L', coalesce(r.username, ''), why_l,
                                 contended, space, capped, filled);
          got := why_l IS NULL;
          EXIT WHEN got OR space = false OR 'L' = ANY (capped);
        END LOOP;
        IF got THEN
          IF narrow THEN
            carried := listener.carried(r.par || r.username);
          END IF;
          UPDATE svcq.request x SET status = 'I', sid = take.sid, tries = x.tries + 1,
                 taken_at = clock_timestamp()
           WHERE x.svcno = r.svcno;
          task := 'U'; task_letter := 'L'; task_owner := r.username;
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

      IF want_r AND queued_b AND space IS DISTINCT FROM false AND NOT 'R' = ANY (capped) THEN
        -- A source's files are read in one character set: its batches go
        -- to servers that read that set, and the first batch of a source
        -- that names none gives it this server's (see srcq.source_set).
        -- (A server registered before servers recorded their sets reads
        -- in the set its session speaks.) A batch that waited on a lock
        -- waits out its pause (see srcq.give_back), and one whose owner
        -- holds his share lets the next owner's go first.
        myset := coalesce(srv.load_set, srcq.session_set());
        got := false;
        LOOP
          SELECT b.src_id, dr_utl.role_name(s.src_owner) INTO src, whose
            FROM srcq.batch b LEFT JOIN public.dr$source s ON s.src_id = b.src_id
           WHERE b.state = 'Q' AND coalesce(srcq.files_set(b.src_id), myset) = myset
             AND (b.out_at IS NULL OR b.out_at <= clock_timestamp())
             AND NOT 'R:' || coalesce(dr_utl.role_name(s.src_owner), '') = ANY (filled)
           ORDER BY b.queued_at, b.src_id LIMIT 1 FOR UPDATE OF b SKIP LOCKED;
          EXIT WHEN NOT FOUND;
          CALL listener.ask_room(srv.name, mask, box, 'U', 'R', coalesce(whose, ''), why_r,
                                 contended, space, capped, filled);
          got := why_r IS NULL;
          EXIT WHEN got OR space = false OR 'R' = ANY (capped);
        END LOOP;
        IF got THEN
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
          task := 'U'; task_letter := 'R'; task_owner := whose;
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
    ok := set_config('dispatcher.bell', '1', false);
  END LOOP;

  -- The server's duty: what it takes now that is not short, else none.
  -- When work of its that was not short is done, other servers that found
  -- no room while it ran may find some now.
  IF task IS NOT NULL
     AND was IS DISTINCT FROM task || coalesce(task_letter, '') || ':' || coalesce(task_owner, '') THEN
    INSERT INTO listener.duty AS d (server_name, kind, letter, owner)
    VALUES (srv.name, task, task_letter, task_owner)
    ON CONFLICT (server_name) DO UPDATE
       SET kind = excluded.kind, letter = excluded.letter, owner = excluded.owner,
           since = excluded.since;
    ok := set_config('listener.duty_' || sid,
                       task || coalesce(task_letter, '') || ':' || coalesce(task_owner, ''), false);
  ELSIF task IS NULL AND was <> '' THEN
    DELETE FROM listener.duty d WHERE d.server_name = srv.name;
    ok := set_config('listener.duty_' || sid, '', false);
  END IF;
  freed := was <> '' AND (task IS NULL OR (left(was, 1) = 'U' AND task <> 'U'));

  IF cmd_type = 1 AND contended THEN
    -- Another look was deciding on work this one passed: there may be room
    -- now, for this server (which then looks again rather than wait for
    -- new work) and for the others.
    ok := pg_notify('dispatcher_work', '');
  ELSIF freed THEN
    -- This server is done with work that held room: there may be room now
    -- for the others. Not for this one, whose look counted no duty of its
    -- own (see listener.room): its own notification, marked 'others', does
    -- not wake it for a look that would find what this one found.
    ok := pg_notify('dispatcher_work', 'others');
  END IF;
  IF cmd_type <> 1 THEN
    -- Busy: the next poll comes without word of new work.
    IF rung THEN
      ok := pg_advisory_unlock_shared(dispatcher.bell_class(), 0);
      ok := set_config('dispatcher.bell', '0', false);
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
    ok := set_config('dispatcher.bell', (-least(missed, 9))::text, false);
    IF missed <= 3 THEN
      ok := pg_notify('dispatcher_work', '');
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

-- The poll as the server runs it (get_cmd_blk): the message, and the error
-- stack as text (empty when all went well). The stack starts empty (what
-- an earlier call of the session left on it is not this poll's) and is
-- read once, at the end, only when something was put on it: most polls
-- touch it not at all. The procedure runs the look itself, so that a poll
-- is two statements of the session's (the call and the look), not three.
CREATE OR REPLACE PROCEDURE listener.get_cmd_blk(sid integer, mbox text, pmask text,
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
  error_stack := NULL;
  IF current_setting('drue.stack', true) <> '' THEN
    PERFORM set_config('drue.stack', '', false);
  END IF;
  BEGIN
    SELECT * INTO cmd_type, disp_id, disp_return_address, disp_user, disp_command,
         disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
         disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10, dml_numpkeys, dml_cid
      FROM listener.take(sid, mbox, pmask, keys) t;
    IF current_setting('drue.stack', true) <> '' THEN
      error_stack := drue.get_stack();
    END IF;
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
  -- The gate moves with what this poll took (or the final reply before
  -- it answered) as the hold session commits (see listener.gate_next).
  PERFORM listener.gate_next(cmd_type IS DISTINCT FROM 1);
END $$;

-- The same poll as a function, for callers that select it.
CREATE OR REPLACE FUNCTION listener.poll(sid integer, mbox text, pmask text, keys integer,
    OUT cmd_type integer, OUT disp_id integer,
    OUT disp_return_address text, OUT disp_user text, OUT disp_command integer,
    OUT disp_arg1 text, OUT disp_arg2 text, OUT disp_arg3 text, OUT disp_arg4 text,
    OUT disp_arg5 text, OUT disp_arg6 text, OUT disp_arg7 text, OUT disp_arg8 text,
    OUT disp_arg9 text, OUT disp_arg10 text,
    OUT dml_numpkeys integer, OUT dml_cid integer, OUT error_stack text)
LANGUAGE plpgsql AS $$
BEGIN
  dml_numpkeys := keys;
  CALL listener.get_cmd_blk(sid, mbox, pmask, cmd_type, disp_id, disp_return_address, disp_user,
                            disp_command, disp_arg1, disp_arg2, disp_arg3, disp_arg4, disp_arg5,
                            disp_arg6, disp_arg7, disp_arg8, disp_arg9, disp_arg10, dml_numpkeys,
                            dml_cid, error_stack);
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
  ok text;
BEGIN
  ok := dispatcher.answer(address, id, command, arg1, arg2, arg3, arg4, arg5,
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

-- The gates of an earlier install: two advisory locks a server moved at
-- each poll, which any session could take. (Dropped here, once the look
-- above no longer moves them.)
DROP PROCEDURE IF EXISTS listener.move_gate(integer);
