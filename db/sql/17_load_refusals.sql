-- What became of a text-loading source's batches, for its owner: the
-- servers' tables of batches and of refused records stay theirs, and each
-- owner reads his own rows through two views (granted in 99_rights.sql).

-- A record of a load file that the loader refused (a key that is there
-- already, a column the table lacks, a value that does not fit or that the
-- database refuses), or a load file that failed: the reader's file, the
-- line (a record's: the line of its <TEXTSTART; a file's that failed
-- outside a record: the line it failed at, 0 before its first line), and
-- the messages that say why, the database's own text among them.
-- The rows of a source go when a new batch of it is queued.
CREATE TABLE IF NOT EXISTS srcq.refused (
  src_id     integer NOT NULL,
  file       text NOT NULL,
  line       integer NOT NULL,
  reason     text NOT NULL,
  refused_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (src_id, file, line)
);

-- Records refusals of one load file: the records at lines (0: the file
-- itself), each with the reason of the same place in whys, all in one
-- call; the same file and line again (a batch tried again) keeps the last
-- reason.
DROP PROCEDURE IF EXISTS srcq.refuse(integer, text, integer, text);
CREATE OR REPLACE PROCEDURE srcq.refuse(src integer, loadfile text, lines integer[], whys text[])
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO srcq.refused AS r (src_id, file, line, reason)
  SELECT DISTINCT ON (x.l) src, loadfile, x.l, x.w
    FROM (SELECT coalesce(u.l, 0) AS l, coalesce(u.w, 'not loaded') AS w, u.o
            FROM unnest(lines, whys) WITH ORDINALITY AS u(l, w, o)) x
   ORDER BY x.l, x.o DESC
  ON CONFLICT (src_id, file, line) DO UPDATE
     SET reason = excluded.reason, refused_at = excluded.refused_at;
END $$;

-- A batch queued anew (not a try of one queued already, nor one put back
-- after its server's stop) starts with no refusals: those of the source's
-- last batch go.
CREATE OR REPLACE FUNCTION srcq.forget_refused() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.state <> 'X' THEN
    RETURN NULL;
  END IF;
  DELETE FROM srcq.refused r WHERE r.src_id = NEW.src_id;
  RETURN NULL;
END $$;
CALL dr_def.make_trigger('srcq.batch', 'forget_refused', $t$
  CREATE TRIGGER forget_refused AFTER INSERT OR UPDATE OF tries ON srcq.batch
    FOR EACH ROW WHEN (NEW.tries = 0) EXECUTE FUNCTION srcq.forget_refused()$t$);

-- How many records of its files the last try of a batch put in (with
-- those earlier tries put in), when it went through all of them and some
-- stay in the folder; null for any other. The batch is then set aside
-- with that number, or queued again (see srcq.batch_ran); a try that
-- takes it, or a batch queued anew, forgets it.
CALL dr_def.add_column('srcq.batch', 'went', 'integer');
CREATE OR REPLACE FUNCTION srcq.batch_went() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  NEW.went := NULL;
  RETURN NEW;
END $$;
CALL dr_def.make_trigger('srcq.batch', 'batch_went', $t$
  CREATE TRIGGER batch_went BEFORE UPDATE OF state ON srcq.batch
    FOR EACH ROW WHEN (OLD.went IS NOT NULL AND (NEW.state = 'I' OR (NEW.state = 'Q' AND NEW.tries = 0)))
    EXECUTE FUNCTION srcq.batch_went()$t$);

-- The end of the batch of session sid, for source src, that went through
-- every file its folder listed, some of which stay: went records of them
-- went in. When a try again could load no further (ends 1: every file
-- that stays was refused for what its records hold or for its form, which
-- a try again would refuse the same), it is set aside at once with the
-- messages that name each file that stays, instead of being tried again
-- to no end; else the server queues it again as any batch that failed,
-- and its next try comes after a pause that grows with its tries (1, 2, 4
-- seconds...), so that what the table's code refused may go in then.
CREATE OR REPLACE PROCEDURE srcq.batch_ran(src integer, sid integer, went integer, ends integer,
                                           errors text)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE srcq.batch b
     SET went = batch_ran.went,
         state = CASE WHEN ends = 1 THEN 'X' ELSE b.state END,
         errors = CASE WHEN ends = 1 THEN coalesce(nullif(batch_ran.errors, ''), b.errors) ELSE b.errors END,
         sid = CASE WHEN ends = 1 THEN NULL ELSE b.sid END,
         out_at = CASE WHEN ends = 1 THEN b.out_at
                       ELSE clock_timestamp() + dispatcher.lock_pause(b.tries) END
   WHERE b.src_id = batch_ran.src AND b.sid = batch_ran.sid AND b.state = 'I';
END $$;

-- Why a source's queued batch waits, for its owner (the sender, see
-- dispatcher.sender; null for anyone else): its last try waited for a lock
-- and gave its server back (see srcq.give_back), or its table's code
-- refused records and the next try waits out its pause (see
-- srcq.batch_ran), no loading server runs,
-- or none that reads the set its files are read in; null when one runs
-- that may take it. Only servers alive count (draserm.backend_live).
CREATE OR REPLACE FUNCTION srcq.waiting(src integer) RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  enc text;
  nls text;
  out_at timestamptz;
  went integer;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM public.dr$source s
                  WHERE s.src_id = waiting.src
                    AND dr_utl.role_name(s.src_owner) = dispatcher.sender()) THEN
    RETURN NULL;
  END IF;
  SELECT b.out_at, b.went INTO out_at, went FROM srcq.batch b
   WHERE b.src_id = waiting.src AND b.state = 'Q' AND b.out_at > clock_timestamp();
  IF FOUND AND went IS NOT NULL THEN
    RETURN format('its last try went through its files, but its table''s code refused records of them '
                  '(srcq.my_refused says which, and why), which may go in another time: it is tried '
                  'again at %s', out_at);
  ELSIF FOUND THEN
    RETURN format('its last try waited for a lock that another session holds, longer than '
                  'LOCK_WAIT, and gave its server back: it comes out again at %s', out_at);
  END IF;
  PERFORM pg_stat_clear_snapshot();
  IF NOT EXISTS (SELECT 1 FROM draserm.server v
                  WHERE position('R' IN coalesce(v.person_mask, '')) > 0
                    AND draserm.backend_live(v.backend_pid, v.backend_login, v.backend_start)) THEN
    RETURN 'no loading server runs (one whose personality holds R)';
  END IF;
  enc := srcq.files_set(src);
  IF enc IS NULL OR EXISTS (SELECT 1 FROM draserm.server v
                             WHERE position('R' IN coalesce(v.person_mask, '')) > 0
                               AND v.load_set = enc
                               AND draserm.backend_live(v.backend_pid, v.backend_login,
                                                        v.backend_start)) THEN
    RETURN NULL;
  END IF;
  nls := (SELECT x.nls FROM srcq.sets() x WHERE x.encoding = enc LIMIT 1);
  RETURN format('its files are read in %s, and no running loading server reads that set: '
                'start one whose NLS_LANG names %s', enc, coalesce(nls, enc));
END $$;

-- The sender's sources' batches waiting, in service or set aside (a batch
-- that loaded is gone; one set aside after some of its records went in is
-- loaded in part), and their refused records and files. The sender is
-- the role in force (see dispatcher.sender); nobody sees another owner's
-- rows, whatever his query asks first (security barrier). waiting says
-- why a queued batch is not taken (see srcq.waiting). The reasons of the
-- servers end with a line end, as their messages do: left out here.
CALL dr_def.make_view('srcq.my_batches', $v$
  SELECT s.src_id, s.src_name AS source,
         CASE b.state WHEN 'Q' THEN 'queued' WHEN 'I' THEN 'in service'
                      WHEN 'X' THEN CASE WHEN b.went > 0 THEN 'loaded in part' ELSE 'set aside' END
         END AS state,
         b.tries, rtrim(b.errors, E'\r\n') AS errors, b.queued_at, b.taken_at,
         CASE WHEN b.state = 'Q' THEN srcq.waiting(b.src_id) END AS waiting
    FROM srcq.batch b JOIN dr$source s ON s.src_id = b.src_id
   WHERE dr_utl.role_name(s.src_owner) = dispatcher.sender()$v$, 'security_barrier');

CALL dr_def.make_view('srcq.my_refused', $v$
  SELECT s.src_id, s.src_name AS source, r.file, r.line, rtrim(r.reason, E'\r\n') AS reason, r.refused_at
    FROM srcq.refused r JOIN dr$source s ON s.src_id = r.src_id
   WHERE dr_utl.role_name(s.src_owner) = dispatcher.sender()$v$, 'security_barrier');
