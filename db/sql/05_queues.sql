-- The queues that feed servers besides commands: service requests (svcq),
-- text-loading batches (srcq) and changed rows to re-index (dmlq). The
-- listener hands their items out; these packages close, requeue or set aside.
-- An item that fails or whose server dies is retried; after
-- dispatcher.max_tries() attempts it is set aside with its error, not
-- requeued forever.

CREATE SCHEMA IF NOT EXISTS svcq;
CREATE SCHEMA IF NOT EXISTS srcq;
CREATE SCHEMA IF NOT EXISTS dmlq;
CREATE SCHEMA IF NOT EXISTS dispatcher;

-- How often a message, batch or request is handed out before it is set aside.
CREATE OR REPLACE FUNCTION dispatcher.max_tries() RETURNS integer
LANGUAGE sql IMMUTABLE AS $$ SELECT 3 $$;

-- A batch of changed rows or a text-loading batch whose statement waits
-- for a lock that another session holds (an administrator's LOCK TABLE,
-- a backup, a long transaction, a lock its owner's code waits for) does
-- not keep its server for as long as the lock stays: once the wait passes
-- LOCK_WAIT seconds (dr_utl.setting, which an administrator may change),
-- its server cancels it and gives the batch back as it was, the try not
-- counted, and the batch comes out again after a pause that grows while
-- the lock stays (dispatcher.lock_pause). Work that computes for long
-- without waiting keeps its server, and so does a command, whatever it
-- waits for (see listener.room for what keeps a server for others).
INSERT INTO dr_utl.setting VALUES ('LOCK_WAIT', '2') ON CONFLICT (name) DO NOTHING;

-- LOCK_WAIT in milliseconds (2000 when it is no number of seconds).
CREATE OR REPLACE FUNCTION dispatcher.lock_wait() RETURNS integer
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT least(greatest(value::numeric, 0) * 1000, 86400000)::integer
                     FROM dr_utl.setting WHERE name = 'LOCK_WAIT'
                      AND value ~ '^[[:space:]]*[0-9]+([.][0-9]*)?[[:space:]]*$'), 2000)
$$;

-- The pause before a batch given back for the n-th time in a row comes
-- out again: a second, doubled each time, at most a minute.
CREATE OR REPLACE FUNCTION dispatcher.lock_pause(n integer) RETURNS interval
LANGUAGE sql IMMUTABLE AS $$
  SELECT make_interval(secs => least(power(2, least(greatest(n, 1), 7) - 1), 60))
$$;

-- The bell that wakes idle servers: anything queued for a server rings it,
-- in the transaction that queues it, so that the servers hear of it when it
-- is committed (several rings of one transaction are one notification).
CREATE OR REPLACE PROCEDURE dispatcher.ring()
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM pg_notify('dispatcher_work', '');
END $$;
DROP SEQUENCE IF EXISTS dispatcher.bell_seq;

-- The user a call at one of the doors acts for. In a user's own session it
-- is his login, or the role he set with SET ROLE, whose rights he then
-- acts with. Code that the servers run for a user runs in a session of
-- the servers' login under that user's role, which the code cannot set
-- back (see dr_utl.run_as and dr_utl.read_as): there the role in force is
-- the user. Every session a server opens (main, transport, fence, reader)
-- is registered (dr_utl.fenced_session) before anything runs in it, and in
-- them the servers' login is nobody: with no role set, or with its own, a
-- call is refused, so that code which found its way past a pin of the
-- role (reset, never set), or into a statement a server runs as itself,
-- acts for no one, and every door refuses it. The servers never send
-- anything as themselves through a door; what they record as themselves
-- goes through its own road (svcq.record_failure). Only a plain session of
-- the servers' login (an administrator's psql) acts for it. The function
-- runs as its owner, the servers' login (current_user here), to read the
-- registry; the role setting still names the role in force. (Its own
-- search path: the view of messages calls it with the caller's.)
CREATE OR REPLACE FUNCTION dispatcher.sender() RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r text := current_setting('role');
BEGIN
  IF r IS NULL OR r = 'none' THEN
    r := session_user;
  END IF;
  IF r = current_user AND dr_utl.fenced() THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE =
      'this is a session of the servers, which acts for no one while no user''s role is set in '
      'it: the doors refuse it';
  END IF;
  RETURN r;
END $$;

-- Service requests. Type LING goes to servers whose mask holds L, as
-- message type 4; other types (INDEX_SVC: a document the indexer could not
-- read) are records for the administrator.
CREATE SEQUENCE IF NOT EXISTS svcq.request_seq;
CREATE TABLE IF NOT EXISTS svcq.request (
  svcno     integer PRIMARY KEY DEFAULT nextval('svcq.request_seq'),
  svctype   varchar(30) NOT NULL,
  priority  integer NOT NULL DEFAULT 0,
  status    char(1) NOT NULL DEFAULT 'Q',  -- Q queued, I in service, D done, E error, X set aside
  par       text[] NOT NULL,
  errors    text,
  username  text NOT NULL DEFAULT dispatcher.sender(),  -- whose rights its procedures run with
  sid       integer,
  tries     integer NOT NULL DEFAULT 0,
  queued_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  taken_at  timestamptz
);
CALL dr_def.make_index('svcq.request', 'request_queued',
  $i$CREATE INDEX IF NOT EXISTS request_queued ON svcq.request (priority DESC, svcno) WHERE status = 'Q'$i$);
-- (what a server took and did not close, looked for at its polls)
CALL dr_def.make_index('svcq.request', 'request_taken',
  $i$CREATE INDEX IF NOT EXISTS request_taken ON svcq.request (sid) WHERE status = 'I'$i$);
CALL dr_def.column_default('svcq.request', 'username', 'dispatcher.sender()');

-- Failed requests of a type and parameters, looked for by the next such.
CALL dr_def.make_index('svcq.request', 'request_failed',
  $i$CREATE INDEX IF NOT EXISTS request_failed ON svcq.request (svctype, par) WHERE status = 'E'$i$);

-- Queue a service request for its sender (dispatcher.sender), whose rights
-- the procedures it names will run with: a request that a user's own
-- procedure queues is his as well. A request given with status 'E' is
-- recorded as failed and not served, once: the same type and parameters
-- recorded as failed already (a run that is resumed or retried meets the
-- same document again) get the new error text in that row. The transport
-- connection runs in autocommit, so the request is durable when the call
-- returns; do_commit asks no more than that.
CREATE OR REPLACE PROCEDURE svcq.queue(svctype text, priority integer DEFAULT 0,
    INOUT svcno integer DEFAULT NULL, do_commit boolean DEFAULT true,
    par1 text DEFAULT NULL, par2 text DEFAULT NULL, par3 text DEFAULT NULL,
    par4 text DEFAULT NULL, par5 text DEFAULT NULL, par6 text DEFAULT NULL,
    par7 text DEFAULT NULL, par8 text DEFAULT NULL, par9 text DEFAULT NULL,
    par10 text DEFAULT NULL, errors text DEFAULT NULL, status text DEFAULT NULL)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  unable record;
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
  IF svctype IS NULL OR svctype !~ '^[A-Za-z_][A-Za-z0-9_]*$' THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format('invalid service type %s', svctype);
  END IF;
  IF upper(status) = 'E' THEN
    UPDATE svcq.request r
       SET errors = queue.errors, priority = coalesce(queue.priority, 0),
           username = dispatcher.sender(), queued_at = clock_timestamp()
     WHERE r.status = 'E' AND r.svctype = upper(queue.svctype)
       AND r.par = ARRAY[par1, par2, par3, par4, par5, par6, par7, par8, par9, par10]
    RETURNING r.svcno INTO svcno;
    IF FOUND THEN
      RETURN;
    END IF;
  END IF;
  INSERT INTO svcq.request (svctype, priority, status, par, errors, username)
  VALUES (upper(svctype), coalesce(priority, 0),
          CASE WHEN upper(status) IN ('E', 'D') THEN upper(status) ELSE 'Q' END,
          ARRAY[par1, par2, par3, par4, par5, par6, par7, par8, par9, par10], errors,
          dispatcher.sender())
  RETURNING request.svcno INTO svcno;
  CALL dispatcher.ring();
END $$;

-- The servers' one road to record something as themselves: a document
-- that an index run could not read (service type INDEX_SVC), recorded as
-- failed for the administrator, with the error text; the same parameters
-- recorded already (a run resumed or retried meets the same document
-- again) get the new text in that row. Its user is the servers' login,
-- named here and not taken from the session, whose servers' sessions act
-- for no one (see dispatcher.sender). A failed record is never served, so
-- nothing runs for the name it holds, and the road takes no other type,
-- status or name: code that ever ran in a server's session with no
-- user's role set could add a record, never a request served for
-- someone. Only the servers' login may call it.
CREATE OR REPLACE PROCEDURE svcq.record_failure(priority integer DEFAULT 0,
    INOUT svcno integer DEFAULT NULL,
    par1 text DEFAULT NULL, par2 text DEFAULT NULL, par3 text DEFAULT NULL,
    par4 text DEFAULT NULL, par5 text DEFAULT NULL, par6 text DEFAULT NULL,
    par7 text DEFAULT NULL, par8 text DEFAULT NULL, par9 text DEFAULT NULL,
    par10 text DEFAULT NULL, errors text DEFAULT NULL)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := pg_get_userbyid(dr_names.login())::text;
BEGIN
  UPDATE svcq.request r
     SET errors = record_failure.errors, priority = coalesce(record_failure.priority, 0),
         username = me, queued_at = clock_timestamp()
   WHERE r.status = 'E' AND r.svctype = 'INDEX_SVC'
     AND r.par = ARRAY[par1, par2, par3, par4, par5, par6, par7, par8, par9, par10]
  RETURNING r.svcno INTO svcno;
  IF FOUND THEN
    RETURN;
  END IF;
  INSERT INTO svcq.request (svctype, priority, status, par, errors, username)
  VALUES ('INDEX_SVC', coalesce(priority, 0), 'E',
          ARRAY[par1, par2, par3, par4, par5, par6, par7, par8, par9, par10], errors, me)
  RETURNING request.svcno INTO svcno;
END $$;

-- The documents of the sender's policies that a populate or a batch of
-- changed rows could not index, each with why: the servers' records of
-- them stay theirs, and a policy's owner reads his own rows here (granted
-- in 99_rights.sql). The sender is the role in force (see
-- dispatcher.sender); nobody sees another owner's rows, whatever his query
-- asks first (security barrier).
CALL dr_def.make_view('svcq.my_unindexed', $v$
  SELECT p.pol_id, p.pol_name AS policy, r.par[2] AS key, r.par[3] AS run_seq,
         rtrim(r.errors, E'\r\n') AS reason,
         r.queued_at AS failed_at
    FROM svcq.request r JOIN dr$policy p ON p.pol_id::text = r.par[1]
   WHERE r.svctype = 'INDEX_SVC' AND r.status = 'E'
     AND dr_utl.role_name(p.pol_owner) = dispatcher.sender()$v$, 'security_barrier');

-- Close the requests that the session served.
CREATE OR REPLACE PROCEDURE svcq.batch_done(audsid integer)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE svcq.request SET status = 'D' WHERE sid = audsid AND status = 'I';
END $$;

-- Record a request as failed with its error text.
CREATE OR REPLACE PROCEDURE svcq.request_error(svcno integer, errors text)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE svcq.request r SET status = 'E', errors = request_error.errors
   WHERE r.svcno = request_error.svcno;
END $$;

-- Text-loading batches: one row per source waiting to be loaded.
CREATE TABLE IF NOT EXISTS srcq.batch (
  src_id    integer PRIMARY KEY,
  state     char(1) NOT NULL DEFAULT 'Q',  -- Q queued, H held, I in service, X set aside
  sid       integer,
  tries     integer NOT NULL DEFAULT 0,
  errors    text,
  queued_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  taken_at  timestamptz
);

-- A source's files are all read in one character set, whichever server
-- loads them: a batch goes only to a loading server that reads that set,
-- and waits while none runs (srcq.my_batches says so). The set is the
-- CHARSET of the source's loader preference (class 8), else the set of the
-- server that took its first batch, recorded here. Sets go by the names
-- the database gives them (what a load reads the files' bytes as).
CREATE TABLE IF NOT EXISTS srcq.source_set (
  src_id    integer PRIMARY KEY REFERENCES public.dr$source ON DELETE CASCADE,
  encoding  text NOT NULL,
  set_at    timestamptz NOT NULL DEFAULT clock_timestamp()
);

-- The character sets the servers speak, by the name NLS_LANG gives each,
-- and the database's name of the set a server of it loads files in: its
-- own, but the database's for US7ASCII, whose bytes the database takes
-- as they are.
CREATE OR REPLACE FUNCTION srcq.sets(OUT nls text, OUT encoding text) RETURNS SETOF record
LANGUAGE sql STABLE AS $$
  VALUES ('UTF8', 'UTF8'), ('AL32UTF8', 'UTF8'), ('WE8ISO8859P1', 'LATIN1'),
         ('EE8ISO8859P2', 'LATIN2'), ('CL8MSWIN1251', 'WIN1251'), ('CL8ISO8859P5', 'ISO_8859_5'),
         ('EL8ISO8859P7', 'ISO_8859_7'),
         ('JA16EUC', 'EUC_JP'), ('JA16SJIS', 'SJIS'), ('KO16KSC5601', 'EUC_KR'),
         ('ZHS16CGB231280', 'EUC_CN'), ('ZHS16GBK', 'GBK'), ('ZHT32EUC', 'EUC_TW'),
         ('ZHT16BIG5', 'BIG5'), ('US7ASCII', pg_catalog.getdatabaseencoding())
$$;

-- The database's name of a set a CHARSET names: as NLS_LANG names it, or
-- as the database does; a name neither knows comes back as it is (upper
-- case), which no server reads. Null for none.
CREATE OR REPLACE FUNCTION srcq.set_encoding(name text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT s.encoding FROM srcq.sets() s WHERE s.nls = upper(btrim(name))),
                  nullif(pg_catalog.pg_encoding_to_char(pg_catalog.pg_char_to_encoding(btrim(name))), ''),
                  nullif(upper(btrim(name)), ''))
$$;

-- The set the calling session's server loads files in: the set its
-- sessions speak (see srcq.sets).
CREATE OR REPLACE FUNCTION srcq.session_set() RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT CASE pg_catalog.pg_client_encoding() WHEN 'SQL_ASCII' THEN pg_catalog.getdatabaseencoding()
              ELSE pg_catalog.pg_client_encoding() END
$$;

-- Each server's set, as it registers (on its transport connection, which
-- speaks its set): the look hands it the batches of that set only.
CALL dr_def.add_column('draserm.server', 'load_set', 'text');
CALL dr_def.column_default('draserm.server', 'load_set', 'srcq.session_set()');

-- The set a source's files are read in (see srcq.source_set); null while
-- it names none and no batch of it was taken.
CREATE OR REPLACE FUNCTION srcq.files_set(src integer) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce(
    (SELECT srcq.set_encoding(a.pat_value)
       FROM public.dr$policy_preference pp
       JOIN public.dr$preference p ON p.pre_id = pp.ppr_pre_id AND p.pre_cla_id = 8
       JOIN public.dr$preference_attribute a ON a.pat_pre_id = p.pre_id AND a.pat_name = 'CHARSET'
      WHERE pp.ppr_pol_id = src AND pp.ppr_cla_id = 8 AND btrim(a.pat_value) <> ''
      ORDER BY a.pat_seq LIMIT 1),
    (SELECT s.encoding FROM srcq.source_set s WHERE s.src_id = src))
$$;

-- Queue a text-loading batch for a source (again, if it was set aside).
CREATE OR REPLACE PROCEDURE srcq.queue_batch(src_id integer)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM dr$source s WHERE s.src_id = queue_batch.src_id) THEN
    CALL dr_def.raise_error(format('source %s does not exist', src_id));
  END IF;
  INSERT INTO srcq.batch AS b (src_id) VALUES (queue_batch.src_id)
  ON CONFLICT ON CONSTRAINT batch_pkey DO UPDATE
     SET state = 'Q', tries = 0, errors = NULL, sid = NULL
   WHERE b.state = 'X';
  CALL dispatcher.ring();
END $$;

-- A text-loading batch succeeded.
CREATE OR REPLACE PROCEDURE srcq.batch_done(src_id integer)
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM srcq.batch b WHERE b.src_id = batch_done.src_id;
  UPDATE dr$source s SET src_next = s.src_next + 1 WHERE s.src_id = batch_done.src_id;
END $$;

-- The session's text-loading batch failed: queue it again, or set it aside
-- after too many tries, with the messages that say what ended it.
DROP PROCEDURE IF EXISTS srcq.requeue_batch(integer);
CREATE OR REPLACE PROCEDURE srcq.requeue_batch(sid integer, errors text DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  stack text := drue.get_stack();
BEGIN
  UPDATE srcq.batch b
     SET state = CASE WHEN b.tries >= dispatcher.max_tries() THEN 'X' ELSE 'Q' END,
         errors = coalesce(nullif(requeue_batch.errors, ''), stack, 'text-loading batch failed'),
         sid = NULL
   WHERE b.sid = requeue_batch.sid AND b.state = 'I';
  CALL dispatcher.ring();
END $$;

-- The session's text-loading batch was stopped (its server's shutdown):
-- it goes back to the queue as it was, the try not counted, and the next
-- server goes on after the records that went in.
CREATE OR REPLACE PROCEDURE srcq.put_back_batch(sid integer, errors text)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE srcq.batch b
     SET state = 'Q', tries = greatest(b.tries - 1, 0), errors = put_back_batch.errors, sid = NULL
   WHERE b.sid = put_back_batch.sid AND b.state = 'I';
  CALL dispatcher.ring();
END $$;

-- The session's text-loading batch waited on a lock past LOCK_WAIT and
-- gave its server back (see dispatcher.lock_wait): it goes back to the
-- queue as after a stop, the try not counted, the next server going on
-- after the records that went in, and comes out again once out_at has
-- passed; waits counts the give-backs in a row, which lengthen the pause.
CALL dr_def.add_column('srcq.batch', 'waits', 'integer NOT NULL DEFAULT 0');
CALL dr_def.add_column('srcq.batch', 'out_at', 'timestamptz');
CREATE OR REPLACE PROCEDURE srcq.give_back(sid integer, why text)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE srcq.batch b
     SET state = 'Q', tries = greatest(b.tries - 1, 0), errors = give_back.why, sid = NULL,
         waits = b.waits + 1, out_at = clock_timestamp() + dispatcher.lock_pause(b.waits + 1)
   WHERE b.sid = give_back.sid AND b.state = 'I';
END $$;

-- Changed rows to re-index, by policy. Rows handed to a session are visible to
-- it through DRQ_INPROG.
CREATE TABLE IF NOT EXISTS dmlq.queue (
  seq       bigserial PRIMARY KEY,
  pol_id    integer NOT NULL,
  pkey      varchar(256) NOT NULL,
  state     char(1) NOT NULL DEFAULT 'Q',  -- Q queued, H held, I in service, X set aside
  sid       integer,
  tries     integer NOT NULL DEFAULT 0,
  queued_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
-- Why the rows' last batch failed (kept when they are set aside).
CALL dr_def.add_column('dmlq.queue', 'errors', 'text');
CALL dr_def.make_index('dmlq.queue', 'queue_queued',
  $i$CREATE INDEX IF NOT EXISTS queue_queued ON dmlq.queue (seq) WHERE state = 'Q'$i$);
CALL dr_def.make_index('dmlq.queue', 'queue_sid',
  $i$CREATE INDEX IF NOT EXISTS queue_sid ON dmlq.queue (sid) WHERE state = 'I'$i$);
-- A policy's queued rows in their order: a look takes the first few of a
-- policy through it, however many rows of other policies stand before
-- them (see listener.take).
CALL dr_def.make_index('dmlq.queue', 'queue_policy_queued',
  $i$CREATE INDEX IF NOT EXISTS queue_policy_queued ON dmlq.queue (pol_id, seq) WHERE state = 'Q'$i$);
-- A row's earlier changes of its key that are still queued or in service
-- (a look hands out no key while another batch may be writing it). The
-- policy leads, so that a lookup reads that policy's rows of the key and
-- no other's. An index of the key first, which an earlier install made
-- under this name, is replaced.
DO $$
BEGIN
  IF (SELECT a.attname FROM pg_index i
        JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]
       WHERE i.indexrelid = to_regclass('dmlq.queue_key_seq')) IS DISTINCT FROM 'pol_id' THEN
    DROP INDEX IF EXISTS dmlq.queue_key_seq;
  END IF;
END $$;
CALL dr_def.make_index('dmlq.queue', 'queue_key_seq',
  $i$CREATE INDEX IF NOT EXISTS queue_key_seq ON dmlq.queue (pol_id, pkey, seq) WHERE state IN ('Q', 'I')$i$);

CALL dr_def.make_view('drq_inprog', $v$
  SELECT pkey, sid, pol_id FROM dmlq.queue WHERE state = 'I'$v$);

-- The policies whose index a run is building, or whose index was dropped:
-- begun, or dropped, and not yet ended. Their changed rows are held (state
-- H) until an end: a batch that went into the index before its populate
-- would be indexed again by it, and one of an index that is not there
-- could only fail. The end lets them go (see dmlq.hold_changes), and the
-- listener holds those queued meanwhile rather than hand them out.
CREATE TABLE IF NOT EXISTS dmlq.open_run (
  pol_id integer PRIMARY KEY
);

-- An owner's turns are counted with everyone's now (see listener.room).
DROP TABLE IF EXISTS dmlq.turn;

-- The policies whose last batch of changed rows waited on a lock past
-- LOCK_WAIT and gave its server back (see dispatcher.lock_wait): a look
-- hands out none of their rows before until, and waits counts the
-- give-backs in a row, which lengthen the pause. A lock that holds one
-- batch of a policy (on its table, its index's tables, or in its owner's
-- code) holds its others as a rule, so they wait with it rather than each
-- take a server to wait in turn. A batch of the policy that is done ends
-- the pause.
CREATE TABLE IF NOT EXISTS dmlq.paused (
  pol_id integer PRIMARY KEY,
  waits  integer NOT NULL,
  until  timestamptz NOT NULL,
  why    text
);

-- A run of a policy's index began, or its index was dropped (hold true:
-- its changed rows wait from now on), or a run ended (false: they are let
-- go, and the servers woken for them). For the servers.
--
-- A hold also takes back the batches of the policy that servers have in
-- service: a batch handed out before the run began must not be written
-- into the index the run makes, where its populate would read the same
-- rows again. The hold is committed first; then dmlq.take_back waits for
-- the servers that are writing a batch of the policy and takes back what
-- they (or a look that began before the hold was there) still have. Only
-- then does the begin make the index's tables.
CREATE OR REPLACE PROCEDURE dmlq.hold_changes(pol_id integer, hold boolean)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF hold THEN
    INSERT INTO dmlq.open_run VALUES (hold_changes.pol_id) ON CONFLICT DO NOTHING;
    -- A batch taken back does not count as a try of its rows.
    UPDATE dmlq.queue q
       SET state = 'H', sid = NULL,
           tries = CASE WHEN q.state = 'I' THEN greatest(q.tries - 1, 0) ELSE q.tries END
     WHERE q.pol_id = hold_changes.pol_id AND q.state IN ('Q', 'I');
    RETURN;
  END IF;
  -- The delete waits for any look that is holding rows of the policy (it
  -- locked the run's row), and the rows it held are then let go with the
  -- rest; a look after it finds no run.
  DELETE FROM dmlq.open_run o WHERE o.pol_id = hold_changes.pol_id;
  UPDATE dmlq.queue q SET state = 'Q'
   WHERE q.pol_id = hold_changes.pol_id AND q.state = 'H';
  IF FOUND THEN
    CALL dispatcher.ring();
  END IF;
END $$;

-- After a hold was committed: waits until no server is writing a batch of
-- the policy (each holds the policy's dictionary row while it writes, see
-- dmlq.own_batch; the update lock waits for them all, and those that
-- look after the hold was committed find it and take no lock), then takes
-- back the batches still in service. For the servers.
CREATE OR REPLACE PROCEDURE dmlq.take_back(pol_id integer)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM 1 FROM public.dr$policy p WHERE p.pol_id = take_back.pol_id FOR UPDATE;
  UPDATE dmlq.queue q
     SET state = 'H', sid = NULL, tries = greatest(q.tries - 1, 0)
   WHERE q.pol_id = take_back.pol_id AND q.state = 'I'
     AND EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = take_back.pol_id);
END $$;

-- Whether the session's batch of changed rows of a policy is still its
-- own to write (mine 1) or was given back to a run of the policy's index
-- (0): its rows are in service under the session, and the policy has no
-- hold. A server calls it first in every transaction in which it writes a
-- batch into the index, and writes only when it answers 1: the policy's
-- dictionary row it then holds (key share) until that transaction ends
-- keeps a hold's take-back (dmlq.take_back), and so the index's begin or
-- drop, waiting until the transaction is done. Once a hold is there no
-- lock is taken, so that a take-back waits only for the writers that
-- came before it.
CREATE OR REPLACE PROCEDURE dmlq.own_batch(audsid integer, pol_id integer,
    INOUT mine integer DEFAULT 0)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  mine := 0;
  IF EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = own_batch.pol_id) THEN
    RETURN;
  END IF;
  PERFORM 1 FROM public.dr$policy p WHERE p.pol_id = own_batch.pol_id FOR KEY SHARE;
  -- Looked at again once the lock is held: a take-back it waited for has
  -- committed its hold before.
  IF NOT EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = own_batch.pol_id)
     AND EXISTS (SELECT 1 FROM dmlq.queue q
                  WHERE q.sid = own_batch.audsid AND q.state = 'I' AND q.pol_id = own_batch.pol_id) THEN
    mine := 1;
  END IF;
END $$;

-- Errors of the queue itself, handed to the next M server as a failed batch.
CREATE TABLE IF NOT EXISTS dmlq.queue_error (
  seq    bigserial PRIMARY KEY,
  errors text NOT NULL
);

-- Queue one changed row of a policy for its sender; pkey is the key text
-- (a composite key joins its values with commas, escaping a comma or
-- backslash by a backslash). Only the policy's owner or an administrator
-- may queue its rows, and only of a policy that exists, by a key its key
-- column can hold (a number for a numeric key): a row no batch could find
-- would be taken and index nothing. A refusal is raised by the door
-- itself (see dispatcher.post).
CREATE OR REPLACE PROCEDURE dmlq.queue_change(pol_id integer, pkey text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  usr text := dispatcher.sender();
  p dr$policy%ROWTYPE;
  unable record;
  refused text;
  held boolean;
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
  BEGIN
    IF pkey IS NULL OR pkey = '' THEN
      CALL dr_def.raise_error('a changed row needs its key');
    END IF;
    SELECT * INTO p FROM dr$policy x WHERE x.pol_id = queue_change.pol_id;
    IF NOT FOUND THEN
      CALL dr_def.raise_error(format('policy %s does not exist', queue_change.pol_id));
    END IF;
    IF NOT dispatcher.is_admin(usr) AND dr_utl.role_name(p.pol_owner) IS DISTINCT FROM usr THEN
      CALL dr_def.raise_error(format(
        'user %s may not queue changed rows of policy %s: only its owner or an administrator may',
        usr, queue_change.pol_id));
    END IF;
    IF p.pol_key_type = 2 AND position(',' IN p.pol_key_name) = 0
       AND pkey !~ '^ *[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)? *$' THEN
      CALL dr_def.raise_error(format(
        'policy %s has a numeric key (pol_key_type 2): send the changed row''s key as a number, not %L',
        queue_change.pol_id, pkey));
    END IF;
    -- While a begin or a drop holds the policy's changes, its index is
    -- being made or removed, one table after another: a change then waits
    -- for the end, and a missing table is no fault of the index (it is
    -- looked at as for a begin).
    held := EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = queue_change.pol_id);
    BEGIN
      CALL dr_utl.check_policy(queue_change.pol_id, CASE WHEN held THEN 10 ELSE 3 END);
    EXCEPTION WHEN SQLSTATE 'DRT01' THEN
      -- A run that began (or a drop) between the two looks has committed
      -- its hold before it touched a table: what its tables lack now is
      -- no fault, and the change waits for its end.
      IF held OR NOT EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = queue_change.pol_id) THEN
        RAISE;
      END IF;
      CALL dr_utl.check_policy(queue_change.pol_id, 10);
    END;
  EXCEPTION WHEN SQLSTATE 'DRT01' THEN
    GET STACKED DIAGNOSTICS refused = MESSAGE_TEXT;
  END;
  IF refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = refused;
  END IF;
  INSERT INTO dmlq.queue (pol_id, pkey) VALUES (queue_change.pol_id, queue_change.pkey);
  CALL dispatcher.ring();
END $$;

-- Report a queue error to the next server that takes changed rows.
CREATE OR REPLACE PROCEDURE dmlq.queue_failure(errors text)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO dmlq.queue_error (errors) VALUES (coalesce(errors, 'queue error'));
  CALL dispatcher.ring();
END $$;

-- The session's batch of changed rows is done, and so is a pause of its
-- policy.
CREATE OR REPLACE PROCEDURE dmlq.batch_done(audsid integer)
LANGUAGE plpgsql AS $$
BEGIN
  WITH done AS (
    DELETE FROM dmlq.queue WHERE sid = audsid AND state = 'I' RETURNING pol_id)
  DELETE FROM dmlq.paused p WHERE p.pol_id IN (SELECT d.pol_id FROM done d);
END $$;

-- The session's batch of changed rows waited on a lock past LOCK_WAIT and
-- gave its server back: its rows go back to the queue as they were (held,
-- when a run of their policy began meanwhile), the try not counted and
-- their last error kept, and their policy pauses (see dmlq.paused), why
-- saying what the batch waited for. However many rows and policies the
-- batch held, each policy pauses once, until one moment: the pause is
-- noted only after the rows are back, and a pause that cannot be noted
-- costs a pause, never the rows (the next look hands them out again).
CREATE OR REPLACE PROCEDURE dmlq.give_back(audsid integer, why text)
LANGUAGE plpgsql AS $$
DECLARE
  pols integer[];
  at timestamptz := clock_timestamp();
BEGIN
  WITH back AS (
    UPDATE dmlq.queue q
       SET state = CASE WHEN EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = q.pol_id)
                        THEN 'H' ELSE 'Q' END,
           tries = greatest(q.tries - 1, 0), sid = NULL
     WHERE q.sid = give_back.audsid AND q.state = 'I'
    RETURNING q.pol_id)
  SELECT array_agg(DISTINCT b.pol_id) INTO pols FROM back b;
  IF pols IS NULL THEN
    RETURN;
  END IF;
  BEGIN
    INSERT INTO dmlq.paused AS p (pol_id, waits, until, why)
    SELECT u.pol_id, 1, at + dispatcher.lock_pause(1), give_back.why FROM unnest(pols) u(pol_id)
    ON CONFLICT (pol_id) DO UPDATE
       SET waits = p.waits + 1, until = at + dispatcher.lock_pause(p.waits + 1),
           why = excluded.why;
  EXCEPTION WHEN OTHERS THEN
    RAISE WARNING 'the pause of policies % after a batch gave its server back was not noted: %',
      pols, SQLERRM;
  END;
END $$;

-- A pause ends with its cause: a batch of the policy that failed for
-- another reason than a lock (see dmlq.requeue_batch), or the policy
-- itself deleted (a new policy given its id waits for nothing of it).
CREATE OR REPLACE FUNCTION dmlq.pause_gone() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM dmlq.paused w WHERE w.pol_id = OLD.pol_id;
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER pause_gone AFTER DELETE ON public.dr$policy
  FOR EACH ROW EXECUTE FUNCTION dmlq.pause_gone();
DELETE FROM dmlq.paused w
 WHERE NOT EXISTS (SELECT 1 FROM public.dr$policy p WHERE p.pol_id = w.pol_id);

-- The session's batch of changed rows failed: its rows are queued again, or
-- set aside after too many tries, with the error that failed them.
CREATE OR REPLACE PROCEDURE dmlq.requeue_batch(audsid integer, errors text)
LANGUAGE plpgsql AS $$
BEGIN
  -- Rows of a policy whose run is open wait for its end with the rows it
  -- holds, and that try does not count (a batch handed out as the run
  -- began is given back so). What failed the others was no lock: a pause
  -- of their policy ends, and the next lock starts its pauses afresh.
  WITH failed AS (
    UPDATE dmlq.queue q
       SET state = CASE WHEN r.open THEN 'H' WHEN q.tries >= dispatcher.max_tries() THEN 'X' ELSE 'Q' END,
           tries = CASE WHEN r.open THEN greatest(q.tries - 1, 0) ELSE q.tries END,
           errors = CASE WHEN r.open THEN q.errors
                         ELSE coalesce(requeue_batch.errors, 'batch of changed rows failed') END,
           sid = NULL
      FROM (SELECT y.seq, EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = y.pol_id) AS open
              FROM dmlq.queue y WHERE y.sid = requeue_batch.audsid AND y.state = 'I') r
     WHERE q.seq = r.seq AND q.sid = requeue_batch.audsid AND q.state = 'I'
    RETURNING q.pol_id, r.open)
  DELETE FROM dmlq.paused w WHERE w.pol_id IN (SELECT f.pol_id FROM failed f WHERE NOT f.open);
  CALL dispatcher.ring();
END $$;

-- Column value k (from 1) of a composite key text.
CREATE OR REPLACE FUNCTION dmlq.get_textkey(pkey text, k integer) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  i integer := 1;
  n integer := 1;
  c text;
  cur text := '';
BEGIN
  IF pkey IS NULL OR k < 1 THEN
    RETURN NULL;
  END IF;
  WHILE i <= length(pkey) LOOP
    c := substr(pkey, i, 1);
    IF c = E'\\' AND i < length(pkey) THEN
      i := i + 1;
      cur := cur || substr(pkey, i, 1);
    ELSIF c = ',' THEN
      IF n = k THEN
        RETURN cur;
      END IF;
      n := n + 1;
      cur := '';
    ELSE
      cur := cur || c;
    END IF;
    i := i + 1;
  END LOOP;
  RETURN CASE WHEN n = k THEN cur END;
END $$;

-- Why queued changed rows that no run holds and no pause keeps still
-- wait, as their owner reads it (null while a server may take them at its
-- next look): no live server takes changed rows, or those that do are all
-- busy, with users' own work (the room's rules keep one free for queries
-- and share the others out among owners, see listener.room) or with
-- other work. Runs as the servers' login, which alone reads the registry.
CREATE OR REPLACE FUNCTION dmlq.wait_reason() RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  live integer;
  own integer;
  busy integer;
BEGIN
  SELECT count(*), count(*) FILTER (WHERE d.kind = 'U'), count(d.server_name)
    INTO live, own, busy
    FROM draserm.server_signed s LEFT JOIN listener.duty d ON d.server_name = s.name
   WHERE position('M' IN coalesce(s.person_mask, '')) > 0
     AND CASE WHEN s.signed THEN true
              ELSE draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start) END;
  IF live = 0 THEN
    RETURN 'no server that takes changed rows (personality M) runs: they wait until an '
           'administrator starts one';
  END IF;
  IF own > 0 THEN
    RETURN format('waiting for a server: %s of the %s servers that take changed rows run users'' '
                  'own work, and the rest are kept for queries or for other owners', own, live);
  END IF;
  IF busy >= live THEN
    RETURN format('waiting for a server: the %s servers that take changed rows are all busy', live);
  END IF;
  RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION dmlq.wait_reason() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION dmlq.wait_reason() TO kestrin_user;

-- The sender's policies with queued changed rows that no running server of
-- M takes, for none speaks a set their lexer reads, and why (see
-- draserm.unserved): each policy asked once, whatever rows it has queued.
CREATE OR REPLACE FUNCTION dmlq.set_waits(OUT pol_id integer, OUT why text) RETURNS SETOF record
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
  SELECT d.pol_id, w.why
    FROM (SELECT DISTINCT q.pol_id FROM dmlq.queue q JOIN dr$policy p ON p.pol_id = q.pol_id
           WHERE q.state = 'Q' AND dr_utl.role_name(p.pol_owner) = dispatcher.sender()) d,
         LATERAL (SELECT draserm.unserved('the changed rows', 'M', d.pol_id) AS why) w
   WHERE w.why IS NOT NULL
$$;
REVOKE ALL ON FUNCTION dmlq.set_waits() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION dmlq.set_waits() TO kestrin_user;

-- The sender's policies' changed rows not yet indexed, for their owner
-- (the queue stays the servers'; granted to kestrin_user): each row's
-- state (queued, in service, held while a run builds the index, set
-- aside), its tries and the error of its last failed batch; and, while
-- the policy's last batch waited on a lock past LOCK_WAIT and gave its
-- server back (see dmlq.paused), what it waited for and when its rows
-- come out again. The sender is the role in force (see
-- dispatcher.sender); nobody sees another owner's rows (security
-- barrier). The rows of a policy that no running server takes for the set
-- its lexer reads say so (see dmlq.set_waits).
CALL dr_def.make_view('dmlq.my_changes', $v$
  SELECT q.pol_id, p.pol_name AS policy, q.pkey AS key,
         CASE q.state WHEN 'Q' THEN 'queued' WHEN 'I' THEN 'in service' WHEN 'H' THEN 'held'
                      WHEN 'X' THEN 'set aside' END AS state,
         q.tries, q.errors, q.queued_at,
         CASE WHEN q.state = 'Q' AND w.until > clock_timestamp() THEN w.why
              WHEN q.state = 'Q' THEN coalesce(sw.why, (SELECT dmlq.wait_reason())) END AS waiting,
         CASE WHEN q.state = 'Q' AND w.until > clock_timestamp() THEN w.until END AS out_again
    FROM dmlq.queue q JOIN dr$policy p ON p.pol_id = q.pol_id
    LEFT JOIN dmlq.paused w ON w.pol_id = q.pol_id
    LEFT JOIN dmlq.set_waits() sw ON sw.pol_id = q.pol_id
   WHERE dr_utl.role_name(p.pol_owner) = dispatcher.sender()$v$, 'security_barrier');
GRANT SELECT ON dmlq.my_changes TO kestrin_user;
