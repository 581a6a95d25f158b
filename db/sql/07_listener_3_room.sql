-- The room: what each server does that is not short, and whether there is
-- room for more of it (see listener.room).

-- What each server does now that is not short, as the look that handed
-- it out recorded it: its kind (U a user's own work, N any other, see
-- dispatcher.command_route.kind: batches of changed rows, text loads and
-- linguistic requests are U), the personality letter it came by, and
-- whose it is (a command's sender; a batch's policy or source owner), and
-- since when (work of one kind, letter and owner in a row is one duty).
-- The server's next look ends it; a server with no row is free, or serves
-- a short command.
--
-- Duties and the room's lock live no longer than the servers' sessions, as
-- the messages do (see dispatcher.message): not logged, so that a look
-- that hands out work that is not short never waits for the disk, and a
-- crash leaves them empty (the room's row is put back by the next look
-- that decides, see listener.room). Tables made logged before are changed
-- once. A duty names its server without a foreign key, whose check would
-- lock the server's row, a logged write, at each duty recorded: the
-- registry's trigger below removes the duties of the servers it removes,
-- and the looks read duties only of servers that live.
CREATE UNLOGGED TABLE IF NOT EXISTS listener.duty (
  server_name varchar(29) PRIMARY KEY,
  kind        char(1) NOT NULL CHECK (kind IN ('U', 'N')),
  letter      char(1),
  owner       text,
  since       timestamptz NOT NULL DEFAULT clock_timestamp()
);

-- The one row a look locks while it decides on work that is not short
-- (see listener.room), till its transaction ends.
CREATE UNLOGGED TABLE IF NOT EXISTS listener.room_lock (
  id integer PRIMARY KEY CHECK (id = 1)
);
CALL dispatcher.set_unlogged(ARRAY['listener.duty', 'listener.room_lock']::regclass[]);
INSERT INTO listener.room_lock VALUES (1) ON CONFLICT (id) DO NOTHING;
CALL dr_def.drop_constraint('listener.duty', 'duty_server_name_fkey');

CREATE OR REPLACE FUNCTION listener.duty_gone() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM listener.duty d WHERE d.server_name IN (SELECT g.name FROM gone g);
  RETURN NULL;
END $$;
CALL dr_def.make_trigger('draserm.server', 'duty_gone', $t$
  CREATE TRIGGER duty_gone AFTER DELETE ON draserm.server REFERENCING OLD TABLE AS gone
    FOR EACH STATEMENT EXECUTE FUNCTION listener.duty_gone()$t$);

-- The owners but owner who hold users' code on the live servers of
-- personality letter ('*': any server) other than the server me, which
-- looks, or whose users' code waits for a server of mask and mailbox box
-- (queued commands of kind U, changed rows of policies that are not
-- paused or held, text-loading batches that are not paused, linguistic
-- requests): how many (n), and how many of them have such work waiting
-- (waiting).
CALL dr_def.drop_reshaped('listener.contenders(text, text, text, char, text)',
  'me text, mask text, box text, letter character, owner text, OUT n integer, OUT waiting integer', 'record');
CREATE OR REPLACE FUNCTION listener.contenders(me text, mask text, box text, letter char,
                                               owner text, OUT n integer, OUT waiting integer)
LANGUAGE plpgsql SET enable_bitmapscan = off AS $$
BEGIN
  WITH RECURSIVE pols(pol_id) AS (
    (SELECT q.pol_id FROM dmlq.queue q
      WHERE q.state = 'Q' AND position('M' IN contenders.mask) > 0 ORDER BY q.pol_id, q.seq LIMIT 1)
    UNION ALL
    SELECT x.pol_id
      FROM pols, LATERAL (SELECT q.pol_id FROM dmlq.queue q
                           WHERE q.state = 'Q' AND q.pol_id > pols.pol_id
                           ORDER BY q.pol_id, q.seq LIMIT 1) x),
  who(o, waits) AS (
    SELECT d.owner, false FROM listener.duty d JOIN draserm.server_signed s ON s.name = d.server_name
     WHERE d.kind = 'U' AND s.name <> contenders.me
       AND (contenders.letter = '*' OR position(contenders.letter IN coalesce(s.person_mask, '')) > 0)
       AND CASE WHEN s.signed THEN true
                ELSE draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start) END
    UNION
    SELECT m.username, true FROM dispatcher.message m
     WHERE m.state = 'Q' AND m.weight = 'U'
       AND (m.target_mbox = contenders.box
            OR (m.target_mbox IS NULL
                AND (m.personality IS NULL OR position(m.personality IN contenders.mask) > 0)))
    UNION
    SELECT dr_utl.role_name(p.pol_owner), true FROM pols JOIN public.dr$policy p ON p.pol_id = pols.pol_id
     WHERE NOT EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = p.pol_id)
       AND NOT EXISTS (SELECT 1 FROM dmlq.paused w
                        WHERE w.pol_id = p.pol_id AND w.until > clock_timestamp())
    UNION
    SELECT dr_utl.role_name(s.src_owner), true FROM srcq.batch b
      JOIN public.dr$source s ON s.src_id = b.src_id
     WHERE position('R' IN contenders.mask) > 0 AND b.state = 'Q'
       AND (b.out_at IS NULL OR b.out_at <= clock_timestamp())
    UNION
    SELECT x.username, true FROM svcq.request x
     WHERE position('L' IN contenders.mask) > 0 AND x.status = 'Q' AND x.svctype = 'LING')
  SELECT count(DISTINCT who.o), count(DISTINCT who.o) FILTER (WHERE who.waits)
    INTO n, waiting
    FROM who WHERE who.o IS DISTINCT FROM contenders.owner;
END $$;

-- Whether the server me, looking with personality mask and mailbox box,
-- may take work that is not short now: null when it may, else why not
-- ('contended': another look is deciding; 'no room': nothing that is not
-- short may go; 'capped': no users' code of this personality may; 'share':
-- its owner holds his share, or just had his turn on this server while
-- another owner's such work waits). kind is the work's (U a user's own
-- work, null any other), letter the personality it comes by ('*' for
-- work any server takes), owner whose it is. Over the live registered
-- servers, read in one statement:
-- - a server that would be the last one free (or serving a short command)
--   of those that answer queries (Q) takes short commands only, so that
--   another user's query is always answered; while one server answers
--   queries, it takes everything in turn;
-- - users' own work (batches of changed rows, text loads, populates,
--   optimisations, highlights, linguistic requests, sleeps) holds at most
--   the servers of its personality less one (one while a server of it is
--   alone), over all owners;
-- - no owner more of them than his share: those servers shared out among
--   the owners who hold or wait for such work; an owner alone leaves one
--   of them, when they are two or more, for the next owner who comes, so
--   that what that owner sends goes at once rather than after the first
--   one's slow work;
-- - and a server whose last work was an owner's own takes the next one of
--   another owner who waits before that owner's next: where a server frees
--   only as slow work ends, owners take turns.
-- One look decides at a time: the first locks listener.room_lock till its end,
-- and another that finds it locked passes the work and looks again once
-- that one is done. What the look takes is then what the next look that
-- decides sees in listener.duty.
CREATE OR REPLACE FUNCTION listener.room(me text, mask text, box text, kind char, letter char,
                                         owner text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
  c record;
  o record;
  cap integer;
  share integer;
BEGIN
  PERFORM 1 FROM listener.room_lock g WHERE g.id = 1 FOR UPDATE SKIP LOCKED;
  IF NOT FOUND THEN
    -- (a row that is locked is still seen: none at all is one a crash
    -- took, put back here)
    IF EXISTS (SELECT 1 FROM listener.room_lock g WHERE g.id = 1) THEN
      RETURN 'contended';
    END IF;
    INSERT INTO listener.room_lock VALUES (1) ON CONFLICT (id) DO NOTHING;
    PERFORM 1 FROM listener.room_lock g WHERE g.id = 1 FOR UPDATE SKIP LOCKED;
    IF NOT FOUND THEN
      RETURN 'contended';
    END IF;
  END IF;
  SELECT count(*) FILTER (WHERE s.holds) AS pool,
         count(*) FILTER (WHERE s.holds AND d.kind = 'U' AND s.name <> room.me) AS held,
         count(*) FILTER (WHERE s.holds AND d.kind = 'U' AND s.name <> room.me
                            AND d.owner = room.owner) AS mine,
         count(*) FILTER (WHERE s.asks) AS asks,
         count(*) FILTER (WHERE s.asks AND s.name <> room.me AND d.server_name IS NULL) AS free,
         coalesce(bool_or(s.name = room.me AND d.kind = 'U' AND d.owner = room.owner), false)
           AS again
    INTO c
    FROM (SELECT x.name,
                 room.letter = '*' OR position(room.letter IN coalesce(x.person_mask, '')) > 0
                   AS holds,
                 position('Q' IN coalesce(x.person_mask, '')) > 0 AS asks
            FROM draserm.server_signed x
           WHERE CASE WHEN x.signed THEN true
                      ELSE draserm.backend_live(x.backend_pid, x.backend_login, x.backend_start)
                 END) s
    LEFT JOIN listener.duty d ON d.server_name = s.name;
  IF position('Q' IN mask) > 0 AND c.asks >= 2 AND c.free = 0 THEN
    RETURN 'no room';
  END IF;
  IF kind IS DISTINCT FROM 'U' THEN
    RETURN NULL;
  END IF;
  cap := greatest(c.pool - 1, 1);
  IF c.held >= cap THEN
    RETURN 'capped';
  END IF;
  IF c.mine = 0 AND NOT c.again THEN
    RETURN NULL;
  END IF;
  o := listener.contenders(me, mask, box, letter, owner);
  share := greatest(CASE WHEN o.n = 0 THEN cap - 1 ELSE cap / (1 + o.n) END, 1);
  IF c.mine >= share OR (c.again AND o.waiting > 0) THEN
    RETURN 'share';
  END IF;
  RETURN NULL;
END $$;

-- The look asks the room here, for work of kind, letter and owner (see
-- listener.room): why comes back null when it may go; otherwise the look
-- learns what else may not go now: another look decides (contended: look
-- again once it is done), nothing that is not short may go (space
-- false), no users' code of this letter may (capped), or none of this
-- owner's (filled, as letter:owner).
DROP PROCEDURE IF EXISTS listener.no_room(text, char, text, boolean, boolean, text[], text[]);
CREATE OR REPLACE PROCEDURE listener.ask_room(me text, mask text, box text, kind char,
    letter char, owner text, INOUT why text, INOUT contended boolean, INOUT space boolean,
    INOUT capped text[], INOUT filled text[])
LANGUAGE plpgsql AS $$
BEGIN
  why := listener.room(me, mask, box, kind, letter, owner);
  IF why IS NULL THEN
    RETURN;
  ELSIF why = 'share' THEN
    filled := filled || (letter || ':' || coalesce(owner, ''));
  ELSIF why = 'capped' THEN
    capped := capped || letter::text;
  ELSE
    contended := contended OR why = 'contended';
    space := false;
  END IF;
END $$;
