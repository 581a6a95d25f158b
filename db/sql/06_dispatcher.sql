-- Commands to the servers and their replies.
-- A command waits in dispatcher.message until a server whose personality mask
-- holds the command's letter takes it through listener.get_cmd; the server
-- answers through dispatcher.reply. Servers call these on a connection in
-- autocommit, so a reply is seen at once. Queuing a command notifies the
-- servers (dispatcher.ring) in the same transaction, so an idle server
-- wakes when it is committed. The server that takes a command holds a
-- session-level advisory lock on its id until the final reply, so a
-- waiting submitter blocks on that lock instead of polling (see await).
--
-- Users reach this only through the doors at the end (submit, post,
-- wait_reply, interrupt and the view messages): the functions that touch the
-- tables run with the owner's rights (SECURITY DEFINER, fixed search_path)
-- and act for their sender alone (dispatcher.sender: the caller's login, or
-- the role in force, as in code the servers run for a user), so nobody can
-- read, take, forge or reorder another user's messages or replies, and code
-- run for a user acts for him, never for the servers' login.

CREATE SCHEMA IF NOT EXISTS dispatcher;
CREATE SCHEMA IF NOT EXISTS listener;
-- Message ids wrap to ids not in use (see next_id), so they never run out.
CREATE UNLOGGED SEQUENCE IF NOT EXISTS dispatcher.message_seq AS integer MINVALUE 1 CYCLE;
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_sequence q
                  WHERE q.seqrelid = 'dispatcher.message_seq'::regclass AND q.seqtypid = 'integer'::regtype
                    AND q.seqmin = 1 AND q.seqmax = 2147483647 AND q.seqcycle) THEN
    ALTER SEQUENCE dispatcher.message_seq AS integer MINVALUE 1 MAXVALUE 2147483647 CYCLE;
  END IF;
END $$;

-- What each command is, one row a command, which the door, the weight of
-- a message, the session id a query carries and the checks of tables and
-- arguments all read: the letter of the personality mask that takes it
-- (null: any server); the right its sender must hold (admin: an
-- administrator; owner: the owner of the policy its policy_arg names, or
-- an administrator; select: SELECT on that policy's table); whether a
-- successful command is answered at all; and how it weighs on the servers
-- when it is handed out (kind, see listener.room): S short (it reads an
-- index, a result table or the dictionary only, or does nothing, and runs
-- no user's code: it may take the last server free), U a user's own work
-- (it runs a policy owner's code, or takes a server for as long as its
-- sender says, as a sleep does: counted against the servers its
-- personality may give such work, and against its sender's share), null
-- any other (an index's begin, drop, truncation and ends: it may not take
-- the last server free). A query reads an index for its sender: the door
-- puts his session id into its session_arg (never one he wrote), and a
-- structured condition in its condition_arg (a condition on the policy's
-- table that its user wrote) runs his code, so that such a query weighs
-- as other work does (see dispatcher.weight). table_args are the
-- arguments that name a table the servers write or read for the sender
-- (see check_tables), arg_checks those the door checks one by one (see
-- check_args). A code not listed is no command of the servers: the door
-- refuses it (see check_args).
CREATE TABLE IF NOT EXISTS dispatcher.command_route (
  command     integer PRIMARY KEY,
  personality char(1) CHECK (personality IN ('D', 'M', 'Q', 'R', 'L')),
  name        varchar(30) NOT NULL
);
DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_attribute a
              WHERE a.attrelid = 'dispatcher.command_route'::regclass AND a.attname = 'personality'
                AND a.attnotnull) THEN
    ALTER TABLE dispatcher.command_route ALTER COLUMN personality DROP NOT NULL;
  END IF;
END $$;
CALL dr_def.add_column('dispatcher.command_route', 'needs',
                       $c$varchar(8) CHECK (needs IN ('admin', 'owner', 'select'))$c$);
CALL dr_def.add_column('dispatcher.command_route', 'policy_arg',
                       'smallint CHECK (policy_arg BETWEEN 1 AND 10)');
CALL dr_def.add_column('dispatcher.command_route', 'replies', 'boolean NOT NULL DEFAULT true');
CALL dr_def.add_column('dispatcher.command_route', 'kind', $c$char(1) CHECK (kind IN ('S', 'U'))$c$);
CALL dr_def.add_column('dispatcher.command_route', 'session_arg',
                       'smallint CHECK (session_arg BETWEEN 1 AND 10)');
CALL dr_def.add_column('dispatcher.command_route', 'condition_arg',
                       'smallint CHECK (condition_arg BETWEEN 1 AND 10)');
CALL dr_def.add_column('dispatcher.command_route', 'table_args', 'smallint[]');
CALL dr_def.add_column('dispatcher.command_route', 'arg_checks', 'jsonb');
-- Each checked argument (arg_checks): its place, its kind (count: a whole
-- number from 1; number: one from 1 to the count in place 2; id: a whole
-- number of 0 or more; whole: any whole number; score: one from 0 to 100;
-- mode: an optimisation mode, 1 to 5, the only ones that do anything;
-- percent: one from 1 to 99, or left out; any: a whole number, or left
-- out, which the server reads as 0; keys: a key column count, 1 to 16;
-- result: the table type RESULT, or left out; text: anything but blanks;
-- letter: a text whose first character, which is all the server reads of
-- it, shows; markup: a highlight's start and end tags after a comma each,
-- or left out) and what it is.
INSERT INTO dispatcher.command_route AS r (command, personality, name, needs, policy_arg, replies,
                                           kind, session_arg, condition_arg, table_args, arg_checks)
VALUES
  (10, 'D', 'begin_index', 'owner', 1, true, NULL, NULL, NULL, NULL,
   '[[2, "count", "the server count"], [3, "id", "the run sequence"],
     [4, "letter", "the qualifier (C to create, R to resume)"]]'),
  (11, 'D', 'populate_index', 'owner', 1, true, 'U', NULL, NULL, NULL,
   '[[2, "count", "the server count"], [3, "number", "the server number"],
     [4, "id", "the run sequence"], [5, "letter", "the qualifier (C to create, R to resume)"]]'),
  (12, 'D', 'drop_index', 'owner', 1, true, NULL, NULL, NULL, NULL, '[[2, "id", "the run sequence"]]'),
  (13, 'D', 'truncate_index', 'owner', 1, true, NULL, NULL, NULL, NULL, NULL),
  (14, 'D', 'opt_index', 'owner', 1, true, 'U', NULL, NULL, NULL,
   '[[2, "mode", "the optimisation mode"], [3, "percent", "the threshold"]]'),
  (29, 'D', 'end_index', 'owner', 1, true, NULL, NULL, NULL, NULL,
   '[[2, "id", "the run sequence"], [3, "letter", "the qualifier (C to create, R to resume)"]]'),
  (33, 'D', 'end_opt_index', 'owner', 1, true, NULL, NULL, NULL, NULL,
   '[[2, "mode", "the optimisation mode"]]'),
  (37, 'D', 'begin_opt_index', 'owner', 1, true, NULL, NULL, NULL, NULL,
   '[[3, "mode", "the optimisation mode"]]'),
  (40, 'D', 'vop', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (18, 'M', 'sync_to_now', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (19, 'M', 'sync_to_timestamp', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (15, 'Q', 'contains', 'select', 1, true, 'S', 9, 10, '{3}', '[[3, "text", "the result table"]]'),
  (16, 'Q', 'highlight', 'select', 1, true, 'U', NULL, NULL, '{5,6,7,8,9}',
   '[[10, "markup", "the markup"]]'),
  (17, 'Q', 'html_highlight', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (30, 'Q', 'bankquery', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (31, 'Q', 'wordassist', NULL, NULL, true, 'S', NULL, NULL, NULL,
   '[[1, "any", "the policy id"], [2, "any", "the assist type"], [4, "any", "the limit"]]'),
  (32, 'Q', 'check_query', 'select', 1, true, 'S', NULL, NULL, NULL, NULL),
  (34, 'Q', 'rw_parse', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (35, 'Q', 'rw_noop', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (36, 'Q', 'rw_close', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (38, 'Q', 'count_hits', 'select', 1, true, 'S', 4, 10, NULL, NULL),
  (39, 'Q', 'estimate_hits', 'select', 1, true, 'S', 4, 10, NULL, NULL),
  (41, 'Q', 'contains_fetch', 'select', 1, true, 'S', 8, 10, NULL,
   '[[3, "whole", "the floor id (0 for the first page)"]]'),
  (42, 'Q', 'sqe', 'select', 2, true, 'S', 3, NULL, NULL, NULL),
  (43, 'Q', 'sorted_fetch', 'select', 1, true, 'S', 8, 10, NULL,
   '[[3, "whole", "the floor id (0 for the first page)"],
     [4, "score", "the score limit (100 for the first page)"],
     [5, "id", "the ceiling id (0 for the first page)"]]'),
  (44, 'Q', 'clear_result', NULL, NULL, true, 'S', NULL, NULL, '{1,2}',
   '[[1, "text", "the result table"], [3, "text", "the result type (1)"]]'),
  (46, 'Q', 'gettab', NULL, NULL, true, 'S', NULL, NULL, NULL,
   '[[2, "result", "the table type RESULT"], [3, "keys", "the key column count"]]'),
  (47, 'Q', 'reltab', NULL, NULL, true, 'S', NULL, NULL, '{1}', NULL),
  (48, 'Q', 'inst_callback', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (20, NULL, 'refresh', NULL, NULL, false, 'S', NULL, NULL, NULL, NULL),
  (21, NULL, 'shutdown', 'admin', NULL, true, 'S', NULL, NULL, NULL, NULL),
  (22, NULL, 'change_mask', 'admin', NULL, true, 'S', NULL, NULL, NULL, NULL),
  (23, NULL, 'continue', 'admin', NULL, true, 'S', NULL, NULL, NULL, NULL),
  (24, NULL, 'continue', 'admin', NULL, true, 'S', NULL, NULL, NULL, NULL),
  (25, NULL, 'change_mask', 'admin', NULL, true, 'S', NULL, NULL, NULL, NULL),
  -- The test commands, which any server takes: listed so that the door
  -- knows every code a server knows, and refuses any other before it is
  -- queued.
  (200, NULL, 'sleep', NULL, NULL, true, 'U', NULL, NULL, NULL, NULL),
  (201, NULL, 'add', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL),
  (204, NULL, 'reverse', NULL, NULL, true, 'S', NULL, NULL, NULL, NULL)
ON CONFLICT (command) DO UPDATE
   SET personality = excluded.personality, name = excluded.name, needs = excluded.needs,
       policy_arg = excluded.policy_arg, replies = excluded.replies, kind = excluded.kind,
       session_arg = excluded.session_arg, condition_arg = excluded.condition_arg,
       table_args = excluded.table_args, arg_checks = excluded.arg_checks
 WHERE (r.personality, r.name, r.needs, r.policy_arg, r.replies, r.kind, r.session_arg,
        r.condition_arg, r.table_args, r.arg_checks)
       IS DISTINCT FROM (excluded.personality, excluded.name, excluded.needs, excluded.policy_arg,
                         excluded.replies, excluded.kind, excluded.session_arg,
                         excluded.condition_arg, excluded.table_args, excluded.arg_checks);

-- A message's weight: its command's kind (see command_route), but a query
-- that names a structured condition runs its user's code, and waits for a
-- second free server as other work does. One expression, evaluated in
-- place by the statements that ask it: weight_at of the kind and the
-- condition's argument, which the door reads with the command's route,
-- and weight of a command's code, which reads them.
CREATE OR REPLACE FUNCTION dispatcher.weight_at(kind char, condition_arg smallint, args text[])
RETURNS char
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN $1 = 'S' AND $2 IS NOT NULL AND coalesce($3[$2], '') NOT IN ('', 'NULL') THEN NULL
              ELSE $1 END
$$;
CREATE OR REPLACE FUNCTION dispatcher.weight(kind char, command integer, args text[])
RETURNS char
LANGUAGE sql STABLE AS $$
  SELECT dispatcher.weight_at($1, (SELECT r.condition_arg FROM dispatcher.command_route r
                                    WHERE r.command = $2), $3)
$$;

-- States: Q queued, S in service, D answered, N taken by a server that
-- answers only a failure (nobody waits for it), W withdrawn by its
-- submitter while in service (its late reply is dropped).
CREATE UNLOGGED TABLE IF NOT EXISTS dispatcher.message (
  id             integer PRIMARY KEY,
  command        integer NOT NULL,
  personality    char(1),                 -- letter the mask must hold; null: any server
  target_mbox    varchar(29),             -- one given server, or null
  return_address varchar(64) NOT NULL,
  username       text NOT NULL,           -- the sender (dispatcher.sender)
  args           text[] NOT NULL,
  state          char(1) NOT NULL DEFAULT 'Q',
  server_name    varchar(29),
  tries          integer NOT NULL DEFAULT 0,
  queued_at      timestamptz NOT NULL DEFAULT clock_timestamp(),
  taken_at       timestamptz
);
CALL dr_def.column_default('dispatcher.message', 'id', NULL);
CALL dr_def.column_default('dispatcher.message', 'username', NULL);
-- The process of the session that queued the message: when it is gone as
-- well as the server (a restart of the database ends every session), no
-- one is left to read the answer (see recover_stale).
CALL dr_def.add_column('dispatcher.message', 'submitter', 'integer');
CALL dr_def.column_default('dispatcher.message', 'submitter', 'pg_backend_pid()');
-- The key of an earlier install's advisory locks on a message, drawn at
-- random as it was queued: nothing reads it now. It goes once no session
-- uses the table; until then its default fills it in.
DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_attribute a
              WHERE a.attrelid = 'dispatcher.message'::regclass AND a.attname = 'lock_key'
                AND NOT a.attisdropped) THEN
    PERFORM set_config('lock_timeout', '100', true);
    ALTER TABLE dispatcher.message DROP COLUMN lock_key;
  END IF;
EXCEPTION WHEN lock_not_available THEN
  NULL;
END $$;
CALL dr_def.make_index('dispatcher.message', 'message_queued',
  $i$CREATE INDEX IF NOT EXISTS message_queued ON dispatcher.message (id) WHERE state = 'Q'$i$);
-- The sets a server must speak to take the message, by their client
-- encodings (see draserm.policy_sets); null: any server.
CALL dr_def.add_column('dispatcher.message', 'sets', 'text[]');
CALL dr_def.make_index('dispatcher.message', 'message_served',
  $i$CREATE INDEX IF NOT EXISTS message_served ON dispatcher.message (server_name) WHERE state IN ('S', 'W')$i$);

-- How the message weighs (dispatcher.weight of its command's route: S
-- short, U a user's own work, null other), kept with it as it is queued,
-- so that a look that may hand out short commands only finds the first
-- of them by an index, however many others wait before it; and those
-- sent to one server likewise.
CALL dr_def.add_column('dispatcher.message', 'weight', 'char(1)');
CREATE OR REPLACE FUNCTION dispatcher.message_weight() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.weight := dispatcher.weight((SELECT r.kind FROM dispatcher.command_route r
                                    WHERE r.command = NEW.command),
                                  NEW.command, NEW.args);
  RETURN NEW;
END $$;
REVOKE ALL ON FUNCTION dispatcher.message_weight() FROM PUBLIC;
-- The door weighs what it queues in its own statement (a trigger's call
-- cost each command more than the rest of its insert): the trigger weighs
-- a row inserted without a weight, and every change of a command or its
-- arguments. (A weight the door found null is asked again, and found null.)
CALL dr_def.make_trigger('dispatcher.message', 'message_weight', $t$
  CREATE TRIGGER message_weight BEFORE INSERT ON dispatcher.message
    FOR EACH ROW WHEN (NEW.weight IS NULL) EXECUTE FUNCTION dispatcher.message_weight()$t$);
CALL dr_def.make_trigger('dispatcher.message', 'message_weight_change', $t$
  CREATE TRIGGER message_weight_change BEFORE UPDATE OF command, args ON dispatcher.message
    FOR EACH ROW EXECUTE FUNCTION dispatcher.message_weight()$t$);
-- (what was queued before the column was)
UPDATE dispatcher.message SET command = command WHERE state = 'Q' AND weight IS NULL;
CALL dr_def.make_index('dispatcher.message', 'message_queued_short',
  $i$CREATE INDEX IF NOT EXISTS message_queued_short ON dispatcher.message (id)
  WHERE state = 'Q' AND weight = 'S'$i$);
CALL dr_def.make_index('dispatcher.message', 'message_queued_boxed',
  $i$CREATE INDEX IF NOT EXISTS message_queued_boxed ON dispatcher.message (target_mbox, id)
  WHERE state = 'Q' AND target_mbox IS NOT NULL$i$);

CREATE UNLOGGED TABLE IF NOT EXISTS dispatcher.reply_message (
  seq            bigserial PRIMARY KEY,
  message_id     integer NOT NULL,
  return_address varchar(64),
  code           integer NOT NULL,        -- 101 success, 102 error, 105 data
  args           text[] NOT NULL,
  created_at     timestamptz NOT NULL DEFAULT clock_timestamp()
);
CALL dr_def.make_index('dispatcher.reply_message', 'reply_message_id',
  $i$CREATE INDEX IF NOT EXISTS reply_message_id ON dispatcher.reply_message (message_id)$i$);
-- Every command inserts, updates and deletes rows of these tables, which
-- hold a few live rows and many dead ones until a vacuum. A vacuum that
-- truncated them would leave the long-lived sessions of servers and
-- submitters planning their statements for empty tables (scans of the whole
-- table), plans they keep while the dead rows pile up again; kept at their
-- size, the tables are read through their indexes.
CALL dr_def.table_option('dispatcher.message', 'vacuum_truncate=false');
CALL dr_def.table_option('dispatcher.reply_message', 'vacuum_truncate=false');
-- Even so, a session that plans while the tables are new (or just
-- vacuumed) sees a page or two and reads them whole, or through a bitmap of
-- an index, and keeps that plan while the dead rows pile up: every reply
-- and every pass of a waiting submitter then reads all of them. The
-- routines of a command's path that read these tables by key therefore run
-- with sequential and bitmap scans off, so that an index scan, which stops
-- at the key and marks the dead entries it passes, is the plan. They run
-- without JIT as well: a statement that has no index to use (the small
-- registry of servers) keeps its sequential scan, whose cost is then
-- counted so high that every run of it would be compiled first.

-- Out-of-band messages for a server, oldest first.
CREATE UNLOGGED TABLE IF NOT EXISTS dispatcher.oob (
  seq            bigserial PRIMARY KEY,
  server_name    varchar(29) NOT NULL,
  return_address varchar(64),
  username       text,
  command        integer NOT NULL,
  arg1           text,
  created_at     timestamptz NOT NULL DEFAULT clock_timestamp()
);

-- A message, its state, its replies and its interrupts live no longer than
-- the sessions of its sender and its server, which a crash of the database
-- ends: the tables that hold them are not logged, so that queuing,
-- taking, answering and reading a command never waits for the disk, and a
-- crash leaves them empty (a clean restart keeps them, and the servers'
-- polls settle what the ended sessions left). What must last is written
-- elsewhere, in its own transactions: the index's tables and log, the
-- changed rows of dmlq.queue, loaded rows, the registry. A standby has
-- them empty, as it is promoted with no session of either. Tables made
-- logged before are changed once (their message ids too), by the
-- install's own procedure below (the listener's tables of duties use it
-- too).
CREATE OR REPLACE PROCEDURE dispatcher.set_unlogged(rels regclass[])
LANGUAGE plpgsql AS $$
DECLARE
  r regclass;
BEGIN
  FOREACH r IN ARRAY rels LOOP
    CONTINUE WHEN (SELECT c.relpersistence FROM pg_class c WHERE c.oid = r) <> 'p';
    IF (SELECT c.relkind FROM pg_class c WHERE c.oid = r) = 'S' THEN
      EXECUTE format('ALTER SEQUENCE %s SET UNLOGGED', r);
    ELSE
      EXECUTE format('ALTER TABLE %s SET UNLOGGED', r);
    END IF;
  END LOOP;
END $$;
REVOKE ALL ON PROCEDURE dispatcher.set_unlogged(regclass[]) FROM PUBLIC;
CALL dispatcher.set_unlogged(ARRAY['dispatcher.message', 'dispatcher.reply_message', 'dispatcher.oob',
                                   'dispatcher.message_seq']::regclass[]);

-- The caller's messages not yet answered, for finding the id of a command to
-- interrupt.
CALL dr_def.make_view('dispatcher.messages', $v$
  SELECT m.id, m.command, m.username AS "user",
         CASE m.state WHEN 'Q' THEN 'queued' ELSE 'in service' END AS state,
         m.server_name, m.queued_at
    FROM dispatcher.message m
   WHERE m.state IN ('Q', 'S') AND m.username = dispatcher.sender()$v$);

-- The holds: what a waiting submitter sleeps on until a server has taken
-- or answered its command, and what a submitter behind it in line sleeps
-- on. Every login sees every advisory key and every relation lock with
-- its holder (pg_locks), may take any advisory key, and may hold locks on
-- any relation by its id alone, in any schema: ACCESS SHARE (the size
-- functions) and ROW EXCLUSIVE (the sequence functions, which keep it to
-- the end of their transaction, a caught error or a rolled-back savepoint
-- notwithstanding). So no wait of the hand-off rests on a key or on a
-- relation's lock: it rests on row locks of the rows below, in a table
-- that only the servers' login may read, lock or write. A wait on such a
-- row is a wait on the transaction of its holder, which no other login
-- can hold or join; the table lock that reading or locking a row takes
-- (ROW SHARE) conflicts with neither mode another login may take.
--
-- A row is held FOR UPDATE by one transaction, a server's hold session's
-- or a queued submitter's, and its holder lets it go by deleting it as it
-- commits. A waiter asks for a share of it (FOR KEY SHARE) only while it
-- is held (its xmax set), in a block that is always undone: the share
-- waits for the holder, and then finds the row gone, so that it locks
-- nothing and costs the waiter no transaction id. (A share that finds a
-- row nobody holds any more, its holder having ended without deleting it,
-- is undone at once with the block.)
--
-- Rows of slot -1 are the lines, one for each queued message (k its id),
-- made with the message; rows of slot n >= 0 are the gates of the server
-- whose gate slot is n (listener.gate): at most one at a time, the newest
-- (the highest k), which the server makes as it lets go of the one before.
-- Nothing here is made by the install: a crash, which empties the table,
-- leaves nothing the hand-off misses.
CREATE UNLOGGED TABLE IF NOT EXISTS dispatcher.hold (
  slot integer NOT NULL,
  k    bigint NOT NULL,
  PRIMARY KEY (slot, k)
);
REVOKE ALL ON dispatcher.hold FROM PUBLIC;
CREATE UNLOGGED SEQUENCE IF NOT EXISTS dispatcher.hold_seq;
REVOKE ALL ON dispatcher.hold_seq FROM PUBLIC;
-- Every move of a gate deletes a row and makes one: the table is vacuumed
-- after a few thousand of them, rather than after a fifth of its size,
-- which a table this small reaches at every move.
CALL dr_def.table_option('dispatcher.hold', 'autovacuum_vacuum_scale_factor=0');
CALL dr_def.table_option('dispatcher.hold', 'autovacuum_vacuum_threshold=2000');
CALL dr_def.table_option('dispatcher.hold', 'vacuum_truncate=false');

-- Waits up to ms milliseconds for the holder of hold row (slot, k) to let
-- it go, or, with k null, for the holder of the slot's gate; returns at
-- once when nobody holds it. The clock tells the caller which it was.
-- (The gate is the slot's newest row: read from the top of the index, it
-- is found before the rows earlier moves deleted.)
CREATE OR REPLACE FUNCTION dispatcher.wait_on(slot integer, k bigint, ms integer) RETURNS void
LANGUAGE plpgsql SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off AS $$
DECLARE
  was text := current_setting('lock_timeout');
  ok text;
BEGIN
  ok := set_config('lock_timeout', greatest(ms, 1)::text, true);
  BEGIN
    IF k IS NULL THEN
      PERFORM 1 FROM dispatcher.hold h
       WHERE h.slot = wait_on.slot AND h.xmax <> '0'::xid
       ORDER BY h.k DESC LIMIT 1 FOR KEY SHARE;
    ELSE
      PERFORM 1 FROM dispatcher.hold h
       WHERE h.slot = wait_on.slot AND h.k = wait_on.k AND h.xmax <> '0'::xid
         FOR KEY SHARE;
    END IF;
    RAISE EXCEPTION USING ERRCODE = 'DRW01';
  EXCEPTION WHEN lock_not_available OR SQLSTATE 'DRW01' THEN
    NULL;
  END;
  ok := set_config('lock_timeout', was, true);
END $$;

-- What the hand-off of the build before this one waited on: rows of
-- dispatcher.hold_row, which a server of that build still running locks
-- (it finds no gate rows there now, and holds none: its submitters look
-- for its answers in short sleeps), and the functions a wait begun before
-- this install calls. They stay until the next install, which drops them.
CREATE UNLOGGED TABLE IF NOT EXISTS dispatcher.hold_row (
  slot smallint NOT NULL,
  k    smallint NOT NULL,
  PRIMARY KEY (slot, k)
);
REVOKE ALL ON dispatcher.hold_row FROM PUBLIC;
CREATE OR REPLACE FUNCTION dispatcher.line_count() RETURNS integer
LANGUAGE sql IMMUTABLE AS $$ SELECT 1024 $$;
CREATE OR REPLACE FUNCTION dispatcher.gate_rows() RETURNS integer
LANGUAGE sql IMMUTABLE AS $$ SELECT 4 $$;
CREATE OR REPLACE FUNCTION dispatcher.held_row(slot integer, k integer) RETURNS boolean
LANGUAGE plpgsql AS $$
BEGIN
  RETURN false;
END $$;
CREATE OR REPLACE FUNCTION dispatcher.wait_row(slot integer, k integer, ms integer) RETURNS boolean
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_sleep(least(greatest(ms, 1), 20) / 1000.0);
  RETURN false;
END $$;
CREATE OR REPLACE FUNCTION dispatcher.take_row(slot integer, k integer) RETURNS boolean
LANGUAGE plpgsql AS $$
BEGIN
  RETURN false;
END $$;
CREATE OR REPLACE FUNCTION dispatcher.gate_at(slot integer, first integer DEFAULT 0)
RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
  RETURN NULL;
END $$;

-- Which gates a server uses: a slot of its own among the servers that
-- run, its row here, taken by its hold session as it starts and freed when
-- the server is gone.
CREATE TABLE IF NOT EXISTS listener.gate (
  slot        smallint PRIMARY KEY,
  server_name varchar(29) NOT NULL UNIQUE
);
REVOKE ALL ON listener.gate FROM PUBLIC;

-- The bell of servers that may be waiting for word of new work (see wake):
-- an advisory lock, which any session may take, and may: it decides only
-- whether a submitter notifies the servers, and one held by anyone but an
-- idle server makes every submitter notify them, as if it had no bell.
CREATE OR REPLACE FUNCTION dispatcher.bell_class() RETURNS integer
LANGUAGE sql IMMUTABLE AS $$ SELECT 19289 $$;

-- The views of schema dr_hold, which the hand-off two builds back locked,
-- and its functions on them: nothing has called them since the build
-- before this one was installed.
DROP FUNCTION IF EXISTS dispatcher.gate_view(integer, integer), dispatcher.line_view(integer),
  dispatcher.hold_held(text), dispatcher.hold_wait(text, integer), dispatcher.hold_take(text),
  dispatcher.gate_held(integer, integer);
DO $$
BEGIN
  IF to_regnamespace('dr_hold') IS NOT NULL THEN
    PERFORM set_config('client_min_messages', 'warning', true);
    DROP SCHEMA dr_hold CASCADE;
  END IF;
END $$;

-- The advisory locks of the hand-off three builds back (a message's, its
-- reply's commit, the line's, the gates'), which any session could take,
-- and its release of them.
DROP FUNCTION IF EXISTS dispatcher.lock_class(), dispatcher.gate_class(), dispatcher.commit_class(),
  dispatcher.line_class(), dispatcher.wait_lock(integer, integer, integer, boolean),
  dispatcher.held(integer, integer);
DROP PROCEDURE IF EXISTS dispatcher.let_go(integer);
DROP FUNCTION IF EXISTS dispatcher.live(integer, integer);
-- The servers' login: the role that owns the database side.
CREATE OR REPLACE FUNCTION dispatcher.login() RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT pg_get_userbyid(dr_names.login())::text
$$;

-- True for an administrator: a member of kestrin_admin, or the owner of the
-- database side (the role the servers log in as), but the owner only in a
-- session where no other role is in force: code the servers run for a
-- user holds that user's role, and must not pass for the servers. In
-- PL/pgSQL, like the other functions the commands' paths call, so that a
-- session plans it once rather than in every transaction.
CREATE OR REPLACE FUNCTION dispatcher.is_admin(usr text) RETURNS boolean
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  srv text := dispatcher.login();
BEGIN
  IF usr = srv THEN
    RETURN current_setting('role') IN ('none', srv);
  END IF;
  RETURN EXISTS (SELECT 1 FROM pg_roles r WHERE r.rolname = usr)
         AND pg_has_role(usr, 'kestrin_admin', 'MEMBER');
END $$;

-- Why the sender may not use the doors, with the grant to ask for; both
-- null when he may (a member of kestrin_user, or the servers' login). The
-- doors and their schema are open to everyone so that a sender never
-- enabled learns this, where the closed schema would only deny him; each
-- door asks it before anything else, and nothing past it opens to him.
-- The door raises what it says itself (see submit).
CREATE OR REPLACE FUNCTION dispatcher.not_enabled(OUT message text, OUT hint text)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  usr text := dispatcher.sender();
BEGIN
  IF pg_has_role(usr, 'kestrin_user', 'MEMBER') OR dispatcher.is_admin(usr) THEN
    RETURN;
  END IF;
  message := format('user %s is not enabled: only members of kestrin_user may send the servers '
                    'commands', usr);
  hint := format('An administrator enables it with GRANT kestrin_user TO %s;', quote_ident(usr));
END $$;

-- The next message id not in use; the sequence wraps after 2^31 - 1. Looks
-- by key through an index scan alone (see below the table of messages).
CREATE OR REPLACE FUNCTION dispatcher.next_id() RETURNS integer
LANGUAGE plpgsql SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off AS $$
DECLARE
  n integer;
BEGIN
  FOR i IN 1 .. 10000 LOOP
    n := nextval('dispatcher.message_seq');
    IF NOT EXISTS (SELECT 1 FROM dispatcher.message m WHERE m.id = n)
       AND NOT EXISTS (SELECT 1 FROM dispatcher.reply_message r WHERE r.message_id = n) THEN
      RETURN n;
    END IF;
  END LOOP;
  CALL dr_def.raise_error('no free message id');
END $$;

-- Refuses a command its sender may not send (see command_route).
CREATE OR REPLACE PROCEDURE dispatcher.check_rights(usr text, command integer, args text[])
LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  r dispatcher.command_route%ROWTYPE;
  a text;
  pid integer;
  p dr$policy%ROWTYPE;
  tab regclass;
  sch text;
  sowner text;
BEGIN
  SELECT * INTO r FROM dispatcher.command_route x WHERE x.command = check_rights.command;
  IF NOT FOUND OR r.needs IS NULL THEN
    RETURN;
  END IF;
  IF r.needs = 'admin' THEN
    IF NOT dispatcher.is_admin(usr) THEN
      CALL dr_def.raise_error(format('user %s may not send command %s (%s): it is for administrators',
                                     usr, command, r.name));
    END IF;
    RETURN;
  END IF;
  a := btrim(args[r.policy_arg]);
  IF a IS NULL OR a !~ '^[+-]?[0-9]{1,10}$' OR a::bigint NOT BETWEEN -2147483648 AND 2147483647 THEN
    CALL dr_def.raise_error(format('command %s (%s) needs a policy id in argument %s, not %s',
                                   command, r.name, r.policy_arg, coalesce(quote_literal(a), 'null')));
  END IF;
  pid := a::integer;
  SELECT * INTO p FROM dr$policy x WHERE x.pol_id = pid;
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format('policy %s does not exist', pid));
  END IF;
  -- The servers name an index's objects by the policy's id (dr_01000_ktb)
  -- in a schema they name unquoted, which folds to lower case: a policy
  -- whose names they cannot write is refused here, naming what to set.
  IF pid < 0 THEN
    CALL dr_def.raise_error(format('policy %s has an id out of range: the servers name its index''s '
      'objects by it, so a policy''s id is a whole number of 0 or more: give the policy such an id', pid));
  END IF;
  IF dr_utl.role_name(p.pol_owner) !~ '^[a-z_][a-z0-9_$]*$' THEN
    CALL dr_def.raise_error(format('policy %s names owner %s in pol_owner, a role whose name needs '
      'quotes, which the servers do not write: an owner is a role and schema of a plain lower-case '
      'name, written in upper case (EVE for eve)', pid, p.pol_owner));
  END IF;
  IF dr_utl.policy_checked(command) THEN
    CALL dr_utl.check_policy(pid, command);
  END IF;
  IF r.needs = 'owner' THEN
    IF dr_utl.role_name(p.pol_owner) IS DISTINCT FROM usr AND NOT dispatcher.is_admin(usr) THEN
      -- A role whose name needs quotes is never the owner a plain name
      -- stands for: said, where it would look like his own policy.
      CALL dr_def.raise_error(format(
        'user %s may not send command %s (%s) for policy %s: only its owner or an administrator may%s',
        usr, command, r.name, pid,
        CASE WHEN usr !~ '^[a-z_][a-z0-9_$]*$' AND upper(usr) = upper(p.pol_owner) THEN format(
          ' (its owner %s is role %s: a role whose name needs quotes, as %s, cannot own a policy)',
          p.pol_owner, dr_utl.role_name(p.pol_owner), quote_ident(usr)) ELSE '' END));
    END IF;
  ELSE
    -- A plain name in the owner's schema, the usual case, is read here from
    -- the policy row already at hand: what dr_utl.policy_table finds first.
    -- Any other (a qualified name, a table elsewhere) is asked of it.
    IF position('.' IN p.pol_tablename) = 0 THEN
      SELECT c.oid INTO tab FROM pg_namespace n JOIN pg_class c ON c.relnamespace = n.oid
       WHERE n.nspname = dr_utl.role_name(p.pol_owner) AND c.relname = lower(p.pol_tablename)
         AND c.relpersistence <> 't' AND has_schema_privilege(n.oid, 'USAGE');
    END IF;
    IF tab IS NULL THEN
      tab := dr_utl.policy_table(pid);
    END IF;
    -- A table in a schema the servers may not use is not seen at all:
    -- that is what the owner must have set up, not a missing table.
    IF tab IS NULL THEN
      SELECT n.nspname, pg_get_userbyid(n.nspowner) INTO sch, sowner FROM pg_namespace n
       WHERE n.nspname = dr_utl.role_name(p.pol_owner) AND NOT has_schema_privilege(n.oid, 'USAGE');
      IF FOUND THEN
        CALL dr_def.raise_error(format('the servers may not use schema %s of policy %s: the servers'' '
          'login must first run SELECT dr_utl.join_user(%L) for the schema''s owner', sch, pid, sowner));
      END IF;
      CALL dr_def.raise_error(format('the table of policy %s does not exist', pid));
    END IF;
    IF NOT has_table_privilege(usr, tab, 'SELECT') THEN
      CALL dr_def.raise_error(format(
        'user %s may not send command %s (%s) for policy %s: no SELECT right on its table %s',
        usr, command, r.name, pid, tab));
    END IF;
  END IF;
END $$;

-- " (name)" of a command the routing table names, else nothing.
CREATE OR REPLACE FUNCTION dispatcher.command_name(command integer) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT ' (' || r.name || ')' FROM dispatcher.command_route r
                    WHERE r.command = command_name.command), '')
$$;

-- Refuses a command that names, in one of its table_args (see
-- command_route), a temporary table of the sender's session (pg_temp.m,
-- or m where his session finds pg_temp.m first): the servers' own sessions
-- cannot see it, and would answer that no such table exists. A session
-- without temporary tables asks nothing. (A function: a CALL in the path
-- of every command costs a submit more than the whole check.)
CREATE OR REPLACE FUNCTION dispatcher.check_tables(command integer, args text[]) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  tmp oid := pg_my_temp_schema();
  places smallint[];
  n integer;
  a text;
  parts text[];
  temporary boolean;
BEGIN
  IF tmp = 0 THEN
    RETURN;
  END IF;
  places := (SELECT r.table_args FROM dispatcher.command_route r
              WHERE r.command = check_tables.command);
  IF places IS NULL THEN
    RETURN;
  END IF;
  FOREACH n IN ARRAY places LOOP
    a := args[n];
    CONTINUE WHEN a IS NULL OR a IN ('', 'NULL');
    -- (a plain name, or a plain schema and name, as most are, is read
    -- without the subtransaction that catching a bad name's error takes)
    IF a ~ '^[A-Za-z_][A-Za-z0-9_$]*([.][A-Za-z_][A-Za-z0-9_$]*)?$' THEN
      parts := string_to_array(lower(a), '.');
    ELSE
      BEGIN
        parts := parse_ident(a);
      EXCEPTION WHEN OTHERS THEN
        CONTINUE;  -- the server says what is wrong with the name
      END;
    END IF;
    temporary := CASE cardinality(parts)
      WHEN 1 THEN EXISTS (SELECT 1 FROM pg_class c WHERE c.relnamespace = tmp AND c.relname = parts[1])
      WHEN 2 THEN parts[1] IN ('pg_temp', tmp::regnamespace::text)
      ELSE false END;
    IF temporary THEN
      CALL dr_def.raise_error(format('command %s%s: table %s in argument %s is a temporary table, '
        'which only this session sees and the servers cannot: name a table of a schema instead',
        command, dispatcher.command_name(command), a, n));
    END IF;
  END LOOP;
END $$;

-- Refuses a command the servers could only fail on, naming the argument and
-- what it must hold: an argument longer than the 2,000 bytes of a
-- message's slot (before anything is stored), a temporary table where the
-- servers are to read or write one (see check_tables), and each argument
-- of the command's arg_checks (see command_route): those without which a
-- command would fail inside the server rather than with a message a user
-- can act on (the server count and number of a begin and a populate, the
-- run sequence of a begin, populate, end and drop, which names its
-- index-log rows: an empty one would be taken as 0, a negative one kept;
-- the qualifier of a begin, populate and end; the result table of a
-- contains and of a clear_result with its result type, 1: another number
-- is the server's to refuse; the page of a sorted fetch and of a
-- contains_fetch; the numbers of a wordassist; the optimisation mode of a
-- begin, run and end of an optimisation, 1 to 5: a server takes any other
-- as a mode with no work, and answers success; the threshold of a run, 1
-- to 99, or left out: a server takes any other as 50, which is not what
-- was asked; the table type and key column count of a gettab), and a
-- highlight's markup with text before its first comma and no room left
-- for both tags, where the start tag was meant (the text there is a
-- session's name for the query, no tag: '<b>,</b>' would mark each hit
-- with </b> before it and >>> after it). A number is one the server holds
-- in 32 bits: a refused one of too many digits is told the bound it
-- passed, since it is the whole number of 0 or more the refusal asks for.
-- Every other argument is the server's to read (an empty number counts as
-- 0 there). A code that no server knows is refused as well.
-- (queue_command calls it for a code not known, a command with
-- arg_checks or table_args, and arguments that together pass 2,000
-- bytes.)
CREATE OR REPLACE PROCEDURE dispatcher.check_args(command integer, args text[])
LANGUAGE plpgsql AS $$
DECLARE
  need jsonb;
  n integer;
  kind text;
  a text;
  ok boolean;
  what text;
  over text;
BEGIN
  FOR i IN 1 .. 10 LOOP
    IF octet_length(args[i]) > 2000 THEN
      CALL dr_def.raise_error(format(
        'command %s%s: argument %s holds %s bytes, more than the 2,000 a message slot holds',
        command, dispatcher.command_name(command), i, octet_length(args[i])));
    END IF;
  END LOOP;
  SELECT r.arg_checks INTO need FROM dispatcher.command_route r
   WHERE r.command = check_args.command;
  IF NOT FOUND THEN
    CALL dr_def.raise_error(format(
      'command %s is no command of the servers: send one of the codes of db/README.md''s command reference',
      command));
  END IF;
  PERFORM dispatcher.check_tables(command, args);
  IF need IS NULL THEN
    RETURN;
  END IF;
  FOR k IN 0 .. jsonb_array_length(need) - 1 LOOP
    n := (need -> k ->> 0)::integer;
    kind := need -> k ->> 1;
    what := need -> k ->> 2;
    a := btrim(args[n], E' \t\n\r\v\f');
    -- The casts come only after the pattern matched (an AND may be read
    -- in any order).
    ok := CASE WHEN kind = 'text' THEN a <> ''
               WHEN kind = 'markup' THEN args[n] IS NULL OR args[n] IN ('', 'NULL')
                                         OR left(args[n], 1) = ','
                                         OR length(regexp_replace(regexp_replace(args[n], E'\\\\.', '', 'g'),
                                                                  '[^,]', '', 'g')) >= 2
               WHEN kind = 'letter' THEN args[n] ~ '^[^[:space:][:cntrl:]]'
               WHEN kind = 'one' THEN a = '1'
               WHEN kind = 'result' THEN args[n] IS NULL OR upper(a) = 'RESULT'
               WHEN kind IN ('any', 'percent') AND coalesce(a, '') = '' THEN true
               WHEN a !~ '^[+-]?[0-9]{1,10}$' THEN false
               WHEN kind IN ('any', 'whole') THEN a::bigint BETWEEN -2147483648 AND 2147483647
               WHEN kind = 'id' THEN a::bigint BETWEEN 0 AND 2147483647
               WHEN kind = 'keys' THEN a::bigint BETWEEN 1 AND 16
               WHEN kind = 'score' THEN a::bigint BETWEEN 0 AND 100
               WHEN kind = 'mode' THEN a::bigint BETWEEN 1 AND 5
               WHEN kind = 'percent' THEN a::bigint BETWEEN 1 AND 99
               WHEN kind = 'count' THEN a::bigint BETWEEN 1 AND 2147483647
               ELSE a::bigint BETWEEN 1 AND btrim(args[2], E' \t\n\r\v\f')::bigint
          END;
    IF ok IS NOT TRUE AND kind = 'markup' THEN
      CALL dr_def.raise_error(format('command %s%s needs %s in argument %s as a comma, the start '
        'tag, a comma and the end tag (%L), not %L: the text before the first comma is no tag',
        command, dispatcher.command_name(command), what, n, ',<b>,</b>', args[n]));
    END IF;
    IF ok IS NOT TRUE THEN
      -- A number of too many digits reads as what it says, which is a
      -- whole number of the right sign: the refusal names the bound.
      IF a ~ '^[+-]?[0-9]+$' AND kind IN ('count', 'number', 'id', 'whole', 'any') THEN
        over := CASE WHEN a::numeric > 2147483647 THEN ', which is past the largest, 2147483647'
                     WHEN a::numeric < -2147483648 THEN ', which is below the smallest, -2147483648' END;
      END IF;
      CALL dr_def.raise_error(format('command %s%s needs %s in argument %s%s%s%s',
        command, dispatcher.command_name(command), what, n,
        CASE kind
          WHEN 'count' THEN ': a whole number of 1 or more'
          WHEN 'number' THEN format(': a whole number from 1 to the server count %s',
                                    btrim(args[2], E' \t\n\r\v\f'))
          WHEN 'id' THEN ': a whole number of 0 or more'
          WHEN 'whole' THEN ': a whole number'
          WHEN 'any' THEN ': a whole number from -2147483648 to 2147483647, or left out (0)'
          WHEN 'keys' THEN ': a whole number from 1 to 16, one for each key column of the policies '
                           'whose results it takes'
          WHEN 'score' THEN ': a whole number from 0 to 100'
          WHEN 'mode' THEN ': 1 (lazy deletes), 2 (in-place compaction), 3 (compaction into a second '
                           'table), 4 (the same, leaving deleted documents out) or 5 (in-place '
                           'compaction leaving them out)'
          WHEN 'percent' THEN ': a whole number from 1 to 99 (the percentage of full rows in-place '
                              'compaction allows), or left out (50)'
          ELSE '' END,
        CASE WHEN args[n] IS NULL THEN '' ELSE ', not ' || quote_literal(args[n]) END,
        coalesce(over, '')));
    END IF;
  END LOOP;
END $$;

-- Queues a command for its sender after checking the sender's rights and
-- that a running server can take it; its id. With ring, the servers hear of
-- it when it is committed; without, the caller wakes them (see wake).
--
-- Every command sent pays for this, so what most commands need not ask is
-- not asked: the arguments are checked one by one (check_args) only when
-- together they pass what one may hold, or the command is one whose
-- arguments are checked, names a table, or is not known; the rights only
-- for a command that needs some; the servers' activity only when no
-- server's sign shows (draserm.serving). Its statements and those of the
-- functions it calls run on the plans a session keeps, as do those of the
-- wait, the reply and the guards of a query: the plans the database makes
-- for each call's values cost more than the statements, and for a command
-- of no personality the look for a serving server got one at every call,
-- a tenth of a millisecond. (The servers' look is left to choose: its
-- statements over changed rows need a plan for the policy's rows.)
CREATE OR REPLACE FUNCTION dispatcher.queue_for(command integer, args text[], target_mbox text,
    ring boolean, OUT message_id integer, OUT refused text, OUT cancelled boolean)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp
SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  usr text := dispatcher.sender();
  pers char(1);
  needs text;
  box text := upper(target_mbox);
  route_kind char(1);
  cond smallint;
  sess smallint;
  checks jsonb;
  tabs smallint[];
  polarg smallint;
  sets text[];
  mask text;
BEGIN
  cancelled := false;
  -- The checks, in a block of their own that writes nothing (so that it
  -- takes no transaction id of its own): a refusal comes back in refused,
  -- and so does a cancel that lands meanwhile, for the door to raise with
  -- its own context alone. The message is queued after it.
  BEGIN
  IF command IS NULL THEN
    CALL dr_def.raise_error('a command needs its code');
  END IF;
  IF coalesce(array_length(args, 1), 0) <> 10 THEN
    CALL dr_def.raise_error('a command takes ten arguments');
  END IF;
  SELECT r.personality, r.needs, r.kind, r.condition_arg, r.session_arg, r.arg_checks, r.table_args,
         r.policy_arg
    INTO pers, needs, route_kind, cond, sess, checks, tabs, polarg
    FROM dispatcher.command_route r
   WHERE r.command = queue_for.command;
  -- Its arguments are checked when it has arguments to check or tables
  -- to look at; but a command whose only check is that its one table is
  -- named (a contains naming its result table), sent from a session with
  -- no temporary tables, has nothing left for check_args to ask: the
  -- commonest query skips the call.
  IF NOT FOUND
     OR ((checks IS NOT NULL OR tabs IS NOT NULL)
         AND NOT (pg_my_temp_schema() = 0 AND cardinality(tabs) = 1
                  AND jsonb_array_length(checks) = 1 AND checks->0->>1 = 'text'
                  AND (checks->0->>0)::integer = tabs[1]
                  AND coalesce(btrim(args[tabs[1]], E' \t\n\r\v\f'), '') <> ''))
     OR octet_length(array_to_string(args, '')) > 2000 THEN
    CALL dispatcher.check_args(command, args);
  END IF;
  -- A command that needs no right skips the call (one the most frequent
  -- commands would pay on every submit).
  IF needs IS NOT NULL THEN
    CALL dispatcher.check_rights(usr, command, args);
  END IF;
  -- A result table (gettab, a rewrite) is handed out in schema public:
  -- one its user may not use would only fail him when he reads it.
  IF command IN (34, 46) AND NOT has_schema_privilege(usr, 'public', 'USAGE') THEN
    CALL dr_def.raise_error(format('user %s may not use schema public, where the result tables of '
      'command %s%s stand: an administrator grants it (GRANT USAGE ON SCHEMA public TO %s)',
      usr, command, dispatcher.command_name(command), usr));
  END IF;
  -- The session id of a command is the submitter's own, never one it names.
  IF sess IS NOT NULL THEN
    args[sess] := dr_utl.session_id();
  END IF;
  -- A policy's command goes only to a server that speaks a set its lexer
  -- reads (see draserm.policy_sets); one sent to a given server goes there.
  IF polarg IS NOT NULL AND box IS NULL THEN
    sets := draserm.policy_sets(args[polarg]);
  END IF;
  -- A command that no running server could take would only wait for its
  -- timeout: refuse it now.
  IF NOT draserm.serving(pers, box, sets) THEN
    IF box IS NOT NULL THEN
      CALL dr_def.raise_error(format('no running server has the mailbox %s: dispatcher.servers '
        'lists the mailboxes of the running servers', target_mbox));
    END IF;
    -- (one runs, but none that speaks a set the policy's lexer reads)
    IF sets IS NOT NULL AND draserm.serving(pers, box) THEN
      CALL dr_def.raise_error(coalesce(draserm.unserved(format('command %s%s', command,
        dispatcher.command_name(command)), pers, btrim(args[polarg])::integer),
        'a server that takes the command has just started: send it again'));
    END IF;
    -- What to start: a server of the personality the command needs (any,
    -- when it needs none), logged in as the servers' login.
    IF pers IS NULL THEN
      CALL dr_def.raise_error(format('no running server takes command %s: no server runs: start one '
        '(veksrv -user %s@%s -personality DQM, say, as the README''s "Running veksrv by hand" '
        'does)', command, dispatcher.login(), current_database()));
    END IF;
    CALL dr_def.raise_error(format('no running server takes command %s: none has the personality %s: '
      'start a server with %s among the letters of its -personality (veksrv -user %s@%s '
      '-personality %s, say)', command, pers, pers, dispatcher.login(), current_database(), pers));
  END IF;
  -- A server reached by its mailbox takes only the commands of its
  -- personality's letters: one without the letter would take the command
  -- and fail it.
  IF box IS NOT NULL AND pers IS NOT NULL THEN
    SELECT coalesce(s.person_mask, '') INTO mask FROM draserm.server s WHERE s.mbox = box;
    IF position(pers IN mask) = 0 THEN
      CALL dr_def.raise_error(format('the server with mailbox %s does not take command %s%s: its '
        'personality is %s, without %s: send the command without target_mbox, or to the mailbox of a '
        'server with %s among its letters (dispatcher.servers lists them)', target_mbox, command,
        dispatcher.command_name(command), mask, pers, pers));
    END IF;
  END IF;
  EXCEPTION WHEN SQLSTATE 'DRT01' THEN
    GET STACKED DIAGNOSTICS refused = MESSAGE_TEXT;
    RETURN;
  WHEN query_canceled THEN
    cancelled := true;
    RETURN;
  END;
  -- The next id in the statement that queues: another when it is in use
  -- (after the sequence wrapped, see next_id).
  INSERT INTO dispatcher.message (id, command, personality, target_mbox, return_address,
                                  username, args, weight, sets)
  SELECT x.n, queue_for.command, pers, box, 'SUBMIT_' || x.n, usr, args,
         dispatcher.weight_at(route_kind, cond, args), sets
    FROM (SELECT nextval('dispatcher.message_seq')::integer AS n) x
   WHERE NOT EXISTS (SELECT 1 FROM dispatcher.message m WHERE m.id = x.n)
     AND NOT EXISTS (SELECT 1 FROM dispatcher.reply_message r WHERE r.message_id = x.n)
  RETURNING id INTO message_id;
  IF message_id IS NULL THEN
    message_id := dispatcher.next_id();
    INSERT INTO dispatcher.message (id, command, personality, target_mbox, return_address,
                                    username, args, weight, sets)
    VALUES (message_id, queue_for.command, pers, box, 'SUBMIT_' || message_id, usr, args,
            dispatcher.weight_at(route_kind, cond, args), sets);
  END IF;
  -- Its line row (see dispatcher.hold), which its submitter holds while
  -- the command waits behind another, so that the one behind it waits on
  -- it rather than on the servers.
  INSERT INTO dispatcher.hold (slot, k) VALUES (-1, message_id);
  IF ring THEN
    CALL dispatcher.ring();
  END IF;
END $$;

-- The same, raising a refusal (and a cancel during the checks) itself.
CREATE OR REPLACE FUNCTION dispatcher.queue_command(command integer, args text[],
                                                    target_mbox text, ring boolean)
RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
  q record;
BEGIN
  q := dispatcher.queue_for(command, args, target_mbox, ring);
  IF q.cancelled THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = dispatcher.cancel_words();
  ELSIF q.refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = q.refused;
  END IF;
  RETURN q.message_id;
END $$;


-- Queues a command for its sender (see queue_command); the servers hear
-- of it when it is committed.
CREATE OR REPLACE FUNCTION dispatcher.enqueue(command integer, args text[],
                                              target_mbox text DEFAULT NULL)
RETURNS integer
LANGUAGE sql AS $$ SELECT dispatcher.queue_command(command, args, target_mbox, true) $$;

-- Rings the servers' bell after a command was committed, when one of them
-- may be waiting for word of new work: a server holds the bell (shared, key
-- 0) from before a look that may find nothing until a look finds work, so
-- that a busy server is not interrupted for every command queued while it
-- serves. The test is tried for this transaction, which the caller commits
-- at once; true when the servers were told.
CREATE OR REPLACE FUNCTION dispatcher.wake() RETURNS boolean
LANGUAGE plpgsql AS $$
DECLARE
  ok text;
BEGIN
  IF pg_try_advisory_xact_lock(dispatcher.bell_class(), 0) THEN
    RETURN false;
  END IF;
  ok := pg_notify('dispatcher_work', '');
  RETURN true;
END $$;

-- The same test made before the command is committed, in the transaction
-- that queues it: when a server holds the bell (it may be waiting for word
-- of new work), the servers are told with that commit, and true comes
-- back; the transaction then needs no test after it. When nobody holds it,
-- a server may take it and look before the command is committed, so false
-- comes back and the caller tests again once it is (see wake). The test is
-- a session-level hold let go at once, so that it keeps no server from the
-- bell while the command is being queued.
CREATE OR REPLACE FUNCTION dispatcher.wake_early() RETURNS boolean
LANGUAGE plpgsql AS $$
DECLARE
  ok text;
BEGIN
  IF pg_try_advisory_lock(dispatcher.bell_class(), 0) THEN
    ok := pg_advisory_unlock(dispatcher.bell_class(), 0);
    RETURN false;
  END IF;
  ok := pg_notify('dispatcher_work', '');
  RETURN true;
END $$;

-- Queue a command without waiting; its id comes back.
CREATE OR REPLACE PROCEDURE dispatcher.post(command integer,
    arg1 text DEFAULT NULL, arg2 text DEFAULT NULL, arg3 text DEFAULT NULL,
    arg4 text DEFAULT NULL, arg5 text DEFAULT NULL, arg6 text DEFAULT NULL,
    arg7 text DEFAULT NULL, arg8 text DEFAULT NULL, arg9 text DEFAULT NULL,
    arg10 text DEFAULT NULL, INOUT message_id integer DEFAULT NULL,
    target_mbox text DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  unable record;
  refused text;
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
  -- A refusal is raised again by the door itself, so that psql shows its
  -- message alone and not the door's inner calls as its context; so is a
  -- cancel that lands while the door checks (nothing is queued then).
  BEGIN
    message_id := dispatcher.enqueue(command,
      ARRAY[arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10], target_mbox);
  EXCEPTION WHEN SQLSTATE 'DRT01' THEN
    GET STACKED DIAGNOSTICS refused = MESSAGE_TEXT;
  WHEN query_canceled THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled',
                          MESSAGE = 'canceling statement due to user request: nothing was queued';
  END;
  IF refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = refused;
  END IF;
END $$;

-- Gives up on a message: still queued, it is deleted; in service, its
-- server is told to interrupt it and its late reply will be dropped.
CREATE OR REPLACE PROCEDURE dispatcher.withdraw(message_id integer)
LANGUAGE plpgsql AS $$
DECLARE
  m dispatcher.message%ROWTYPE;
BEGIN
  SELECT * INTO m FROM dispatcher.message x WHERE x.id = withdraw.message_id FOR NO KEY UPDATE;
  IF m.state = 'Q' OR (m.state = 'S' AND EXISTS (SELECT 1 FROM dispatcher.reply_message r
                                                   WHERE r.message_id = m.id AND r.code IN (101, 102))) THEN
    -- (queued, or answered already: nobody reads it any more)
    DELETE FROM dispatcher.reply_message r WHERE r.message_id = m.id;
    DELETE FROM dispatcher.message x WHERE x.id = m.id;
    DELETE FROM dispatcher.hold h WHERE h.slot = -1 AND h.k = m.id;
  ELSIF m.state = 'S' THEN
    INSERT INTO dispatcher.oob (server_name, return_address, username, command, arg1)
    VALUES (m.server_name, 'INTERRUPT_' || m.id, m.username, 1, m.id::text);
    UPDATE dispatcher.message x SET state = 'W' WHERE x.id = m.id;
  END IF;
END $$;

-- Waits, until deadline, for the outcome of one of its sender's messages,
-- at most slice_ms milliseconds in this call: 'answered' with the final
-- reply's code and arguments and the data of the data replies joined in
-- order (the message and its replies are then removed); 'taken' when a
-- server took a command that it answers only on failure (code null);
-- 'timeout' after withdrawing it, with the state it was in; 'waiting'
-- when the slice ended first, with the state it is in; 'left' when the
-- caller held its line row (lined) and the command left the queue: the
-- row is gone, and the caller commits, which lets the one behind it in
-- line go (see wait_for, which commits between slices too, so that a
-- submitter keeps no snapshot, and holds back no row's cleaning, for
-- longer than a slice). A message whose server died is answered here
-- with an error that says so.
--
-- The wait blocks on the hold rows (see dispatcher.hold), which only the
-- servers and the doors take, never on a fixed sleep, and each block
-- lasts at most a second (a fifth of one while the command is queued),
-- after which the message is looked at again:
-- - queued behind another command of the same kind (the last queued
--   before it of the same personality, server and sets, short if it is
--   short, for servers pass over work that must wait, or that needs
--   another set, never over a short command they may take): on the line
--   row of that command while its submitter holds it; a caller that may
--   commit (may_line) holds its own line row meanwhile (line), for the
--   one behind it;
-- - first in line: on the gate of a server that could take the command,
--   which the server lets go as its poll commits what it took;
-- - in service: on its server's gate, which the server lets go as its
--   final reply commits; a server that dies lets go of everything at once.
-- A server that holds no gate (it moves its gate this instant, it has
-- been idle for a while, or it is of an older build) is looked at, and
-- the message again, after short sleeps. A wait takes no lock (the row
-- it waited on is gone when it wakes), so a pass costs no transaction
-- id; the line row its caller holds costs one, the caller's own.
--
-- Each pass reads the message's row, what it needs to choose a wait and
-- whether its final reply is there, in one statement: the final reply is
-- written in the transaction that marks the message answered, or kept
-- (when the sender's own interrupt held the message) with the message
-- still in service, and the replies are read (and removed) once at the
-- end. Its statements read a row or two by key, through an index scan
-- alone (see below the table of messages).
CREATE OR REPLACE FUNCTION dispatcher.await_pass(message_id integer, deadline timestamptz,
    slice_ms integer, lined boolean, may_line boolean, may_withdraw boolean,
    OUT outcome text, OUT reply_code integer, OUT reply_args text[], OUT reply_data bytea,
    OUT last_state text, OUT line boolean, OUT refused text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp
SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  usr text := dispatcher.sender();
  slice_end timestamptz := least(deadline, clock_timestamp()
                                            + make_interval(secs => greatest(slice_ms, 0) / 1000.0));
  st char(1);
  srv text;
  pers char(1);
  box text;
  kept boolean;
  -- the gate slot of the server in service
  slot integer;
  -- the command ahead in line, and whether its submitter holds its line
  ahead integer;
  ahead_held boolean;
  -- the gate row of the server in service, and those of the servers that
  -- could take a queued command (their slots, and the rows they hold),
  -- as the pass read them: a wait is on one of these very rows, so that a
  -- commit between the read and the wait, which deletes it, is not missed
  gk bigint;
  slots integer[];
  ks bigint[];
  -- the turn among the servers that could take it
  turn integer := 0;
  left_ms integer;
  -- passes whose wait ended at once, one after another
  quick integer := 0;
  atonce boolean;
  t0 timestamptz;
  -- what a pass found to do besides waiting (see below)
  act text;
  ok text;
BEGIN
  line := lined;
  LOOP
    -- A pass reads and waits and writes nothing, in a block that a cancel
    -- ends with the outcome 'cancelled' (its caller then withdraws the
    -- command); what it decided that writes comes after the block.
    act := NULL;
    BEGIN
      SELECT x.state, x.server_name, x.personality, x.target_mbox,
             x.state = 'S' AND EXISTS (SELECT 1 FROM dispatcher.reply_message r
                                        WHERE r.message_id = x.id AND r.code IN (101, 102)),
             g.slot, (SELECT h.k FROM dispatcher.hold h
                       WHERE x.state IN ('S', 'W') AND h.slot = g.slot ORDER BY h.k DESC LIMIT 1),
             a.id, EXISTS (SELECT 1 FROM dispatcher.hold h
                            WHERE h.slot = -1 AND h.k = a.id AND h.xmax <> '0'::xid),
             c.slots, c.ks
        INTO st, srv, pers, box, kept, slot, gk, ahead, ahead_held, slots, ks
        FROM dispatcher.message x
        LEFT JOIN listener.gate g ON g.server_name = x.server_name
        LEFT JOIN LATERAL (
          SELECT y.id FROM dispatcher.message y
           WHERE x.state = 'Q' AND y.state = 'Q' AND y.id < x.id
             AND CASE WHEN x.weight = 'S' THEN y.weight = 'S' ELSE y.weight IS DISTINCT FROM 'S' END
             AND y.personality IS NOT DISTINCT FROM x.personality
             AND y.target_mbox IS NOT DISTINCT FROM x.target_mbox
             AND y.sets IS NOT DISTINCT FROM x.sets
           ORDER BY y.id DESC LIMIT 1) a ON true
        -- (queued: the gates the servers that could take it hold now; those
        -- free of work that is not short come first: the gate of a server
        -- busy with a build moves only as it renews its hold, and a wait on
        -- it would not see another server take the command meanwhile)
        LEFT JOIN LATERAL (
          SELECT array_agg(q.slot ORDER BY q.busy, q.slot) AS slots,
                 array_agg(q.k ORDER BY q.busy, q.slot) AS ks
            FROM (SELECT e.slot, d.server_name IS NOT NULL AS busy,
                         (SELECT h.k FROM dispatcher.hold h
                           WHERE h.slot = e.slot AND h.xmax <> '0'::xid
                           ORDER BY h.k DESC LIMIT 1) AS k
                    FROM draserm.server s JOIN listener.gate e ON e.server_name = s.name
                    LEFT JOIN listener.duty d ON d.server_name = s.name
                   WHERE x.state = 'Q'
                     AND (x.target_mbox = s.mbox
                          OR (x.target_mbox IS NULL
                              AND (x.personality IS NULL
                                   OR position(x.personality IN coalesce(s.person_mask, '')) > 0)))) q
           WHERE q.k IS NOT NULL) c ON true
       WHERE x.id = await_pass.message_id AND x.username = usr;
      IF NOT FOUND THEN
        act := 'unknown';
      ELSIF line AND st <> 'Q' THEN
        act := 'left';
      ELSIF st = 'D' OR kept THEN
        -- (a final reply its server kept while an interrupt of hers held
        -- the message answers it too)
        act := 'answered';
      ELSIF st = 'N' THEN
        act := 'taken';
      ELSE
        last_state := CASE st WHEN 'Q' THEN 'queued' ELSE 'in service' END;
        left_ms := floor(extract(epoch FROM deadline - clock_timestamp()) * 1000);
        IF left_ms <= 0 THEN
          act := 'timeout';
        ELSIF clock_timestamp() >= slice_end THEN
          act := 'waiting';
        ELSIF st = 'Q' AND ahead IS NOT NULL AND NOT line AND may_line THEN
          act := 'line';
        END IF;
      END IF;
      IF act IS NULL THEN
        left_ms := least(left_ms,
                         floor(extract(epoch FROM slice_end - clock_timestamp()) * 1000)::integer);
        -- Waits that end at once one after another (a state in passing)
        -- back off a little, so that nothing spins.
        IF quick > 2 THEN
          ok := pg_sleep(least(quick - 2, 10, left_ms) / 1000.0);
        END IF;
        t0 := clock_timestamp();
        -- (whether the pass found nothing to wait on, or its wait ended at
        -- once: a state in passing, or a server that holds no gate)
        atonce := false;
        IF st = 'Q' THEN
          -- A command can also leave the queue without any server (an
          -- interrupt answers it): looked at again five times a second.
          left_ms := greatest(least(left_ms, 200), 1);
          IF ahead_held THEN
            PERFORM dispatcher.wait_on(-1, ahead, left_ms);
          ELSIF slots IS NULL THEN
            -- No server that could take it holds a gate: it moves its gate
            -- this instant, or it has been idle (and takes the command as
            -- it hears of it), or none runs of this build.
            atonce := true;
          ELSE
            -- Servers take turns, and with several a wait is short, so that
            -- one that moved its gate and found the command taken by another
            -- does not keep this one waiting.
            turn := turn + 1;
            PERFORM dispatcher.wait_on(slots[1 + turn % cardinality(slots)],
                                       ks[1 + turn % cardinality(slots)],
                                       CASE WHEN cardinality(slots) > 1 THEN least(left_ms, 10)
                                            ELSE left_ms END);
          END IF;
          atonce := atonce OR clock_timestamp() - t0 < interval '100 microseconds';
        ELSE
          -- In service (S), or withdrawn while in service (W).
          IF gk IS NOT NULL THEN
            PERFORM dispatcher.wait_on(slot, gk, greatest(least(left_ms, 1000), 1));
          END IF;
          atonce := gk IS NULL OR clock_timestamp() - t0 < interval '100 microseconds';
          IF atonce AND quick > 1 THEN
            -- Its server holds no gate, pass after pass: it may have died
            -- (and let go of everything), or it is of an older build.
            ok := pg_stat_clear_snapshot();
            IF NOT EXISTS (SELECT 1 FROM draserm.server s
                            WHERE s.name = srv
                              AND draserm.backend_live(s.backend_pid, s.backend_login,
                                                       s.backend_start)) THEN
              -- Its server is gone: settled with an error reply, read on
              -- the next pass. Another session may be settling it right
              -- now (its rows locked): this pass then waits as below.
              CALL dispatcher.recover_stale();
            END IF;
          END IF;
        END IF;
        quick := CASE WHEN atonce THEN quick + 1 ELSE 0 END;
      END IF;
    EXCEPTION WHEN query_canceled THEN
      act := 'cancelled';
    END;
    CASE act
    WHEN 'unknown' THEN
      outcome := 'none';
      refused := format('message %s has no reply to read: a reply is read once, by submit or the '
                        'first wait_reply, and this one was read already, or no message %s of '
                        'yours was sent', message_id, message_id);
      RETURN;
    WHEN 'left' THEN
      -- It left the queue: its line row goes, and once the caller commits,
      -- the one behind it wakes.
      DELETE FROM dispatcher.hold h WHERE h.slot = -1 AND h.k = await_pass.message_id;
      line := false;
      outcome := 'left';
      RETURN;
    WHEN 'line' THEN
      -- Behind another: its own line row held, for the one behind it (a
      -- lock its caller's transaction keeps until it commits).
      PERFORM 1 FROM dispatcher.hold h WHERE h.slot = -1 AND h.k = await_pass.message_id
         FOR UPDATE;
      line := FOUND;
    WHEN 'timeout' THEN
      outcome := 'timeout';
      IF may_withdraw THEN
        CALL dispatcher.withdraw(message_id);
      END IF;
      line := false;
      RETURN;
    WHEN 'waiting', 'cancelled' THEN
      IF line THEN
        -- The caller commits, which lets its line row go: made afresh, so
        -- that the one behind it wakes, and finds it held no more until it
        -- is taken again.
        DELETE FROM dispatcher.hold h WHERE h.slot = -1 AND h.k = await_pass.message_id;
        INSERT INTO dispatcher.hold (slot, k) VALUES (-1, message_id);
        line := false;
      END IF;
      outcome := act;
      RETURN;
    WHEN 'answered', 'taken' THEN
      outcome := act;
      EXIT;
    ELSE
      NULL;
    END CASE;
  END LOOP;
  -- The replies go with the message and its line row, read as they are
  -- removed.
  WITH r AS (DELETE FROM dispatcher.reply_message r WHERE r.message_id = await_pass.message_id
             RETURNING r.seq, r.code, r.args),
       m AS (DELETE FROM dispatcher.message x WHERE x.id = await_pass.message_id),
       h AS (DELETE FROM dispatcher.hold h WHERE h.slot = -1 AND h.k = await_pass.message_id)
  SELECT f.code, f.args, d.data INTO reply_code, reply_args, reply_data
    FROM (SELECT convert_to(string_agg(coalesce(r.args[1], ''), '' ORDER BY r.seq), 'UTF8') AS data
            FROM r WHERE r.code = 105) d
    LEFT JOIN LATERAL (SELECT r.code, r.args FROM r WHERE r.code IN (101, 102)
                        ORDER BY r.seq LIMIT 1) f ON true;
  line := false;
END $$;

-- The wait of an earlier install's doors (one pass, no line), and the same
-- wait in one call, up to timeout_s seconds (a timeout of 0 looks once),
-- with the seconds it waited: what a caller that cannot commit between
-- slices calls. They raise what the pass says.
CREATE OR REPLACE FUNCTION dispatcher.await_until(message_id integer, deadline timestamptz,
    slice_ms integer, OUT outcome text, OUT reply_code integer, OUT reply_args text[],
    OUT reply_data bytea, OUT last_state text)
LANGUAGE plpgsql AS $$
DECLARE
  a record;
BEGIN
  a := dispatcher.await_pass(message_id, deadline, slice_ms, false, false, true);
  IF a.refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = a.refused;
  ELSIF a.outcome = 'cancelled' THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = dispatcher.cancel_words();
  END IF;
  outcome := a.outcome;
  reply_code := a.reply_code;
  reply_args := a.reply_args;
  reply_data := a.reply_data;
  last_state := a.last_state;
END $$;

CREATE OR REPLACE FUNCTION dispatcher.await(message_id integer, timeout_s integer,
    OUT outcome text, OUT reply_code integer, OUT reply_args text[], OUT reply_data bytea,
    OUT waited numeric, OUT last_state text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  started timestamptz := clock_timestamp();
BEGIN
  SELECT a.outcome, a.reply_code, a.reply_args, a.reply_data, a.last_state
    INTO outcome, reply_code, reply_args, reply_data, last_state
    FROM dispatcher.await_until(message_id,
                                started + make_interval(secs => greatest(coalesce(timeout_s, 60), 0)),
                                2147483647) a;
  waited := round(extract(epoch FROM clock_timestamp() - started)::numeric, 1);
END $$;
-- What a wait that was cancelled says, in refused (see wait_for), and its
-- door then raises as a cancel.
CREATE OR REPLACE FUNCTION dispatcher.cancel_words() RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT 'canceling statement due to user request' $$;

-- Waits for the reply to a command (see await_pass): its code, its ten
-- arguments and the data of any data replies joined in order; or, in
-- refused, why there is none to read: a reply read already, or a timeout,
-- which withdraws the command and is committed first. The door that called
-- raises that itself (see post). A wait that is cancelled gives up as on a
-- timeout, so that its command leaves nothing behind, and says so in
-- refused with dispatcher.cancel_words(), which the door raises as the
-- cancel it was: one line of context, the door's, whatever the wait was
-- doing when the cancel came.
--
-- It commits between slices of a second, and as its command leaves the
-- queue when it held its line row (see await_pass), so that it keeps no
-- snapshot or transaction id longer. A wait inside its caller's own
-- transaction block cannot commit: it waits in one piece and holds no line
-- row, and its time-out cannot withdraw the command (the error would undo
-- the withdrawal with the rest of the block): the command goes on, and the
-- time-out's words say so.
CREATE OR REPLACE PROCEDURE dispatcher.wait_for(message_id integer, timeout_s integer,
    INOUT reply_code integer, INOUT reply_args text[], INOUT reply_data bytea,
    INOUT refused text)
LANGUAGE plpgsql AS $$
DECLARE
  o record;
  started timestamptz := clock_timestamp();
  deadline timestamptz := clock_timestamp()
                          + make_interval(secs => greatest(coalesce(timeout_s, 60), 0));
  -- whether the transaction is the wait's own (submit's are): it may
  -- commit, and its commits need not wait for the disk (a wait writes
  -- nothing that must last). Asked of any other caller once.
  own boolean := coalesce(current_setting('dispatcher.own_wait', true) = 'on', false);
  may boolean := own;
  lined boolean := false;
  ok text;
BEGIN
  refused := NULL;
  IF NOT may THEN
    CALL dispatcher.can_commit(may);
    own := may;
  END IF;
  LOOP
    IF own THEN
      ok := set_config('synchronous_commit', 'off', true);
    END IF;
    o := dispatcher.await_pass(message_id, deadline, CASE WHEN may THEN 1000 ELSE 2147483647 END,
                               lined, may, may);
    lined := o.line;
    IF o.refused IS NOT NULL THEN
      refused := o.refused;
      RETURN;
    END IF;
    EXIT WHEN o.outcome NOT IN ('waiting', 'left');
    COMMIT;
  END LOOP;
  IF o.outcome = 'cancelled' THEN
    IF may THEN
      o := dispatcher.await_pass(message_id, clock_timestamp(), 0, lined, may, true);
      COMMIT;
    END IF;
    refused := dispatcher.cancel_words();
    RETURN;
  END IF;
  IF o.outcome = 'timeout' THEN
    IF NOT may THEN
      refused := format('message %s got no reply within %s s (state %s): not withdrawn, for the '
                        'wait ran inside a transaction block, which this error ends: the command '
                        'goes on; read its reply with CALL dispatcher.wait_reply(%s) outside a '
                        'transaction block, or give it up with CALL dispatcher.interrupt(%s)',
                        message_id,
                        round(extract(epoch FROM clock_timestamp() - started)::numeric, 1),
                        o.last_state, message_id, message_id);
      RETURN;
    END IF;
    COMMIT;
    refused := format('message %s got no reply within %s s (state %s): withdrawn', message_id,
                      round(extract(epoch FROM clock_timestamp() - started)::numeric, 1),
                      o.last_state);
    RETURN;
  END IF;
  reply_code := o.reply_code;
  reply_args := o.reply_args;
  reply_data := o.reply_data;
END $$;

-- Waits for the reply to a command (see wait_for) and returns its code (101,
-- 102, or null for a command answered only on failure), its ten arguments
-- and the data of any data replies joined in order. A timeout withdraws the
-- command and raises an error that names the message and the time waited;
-- a timeout of 0 looks once. Needs to run outside an explicit transaction,
-- so that the withdrawal is committed before the error.
CREATE OR REPLACE PROCEDURE dispatcher.wait_reply(message_id integer, timeout_s integer DEFAULT 60,
    INOUT reply_code integer DEFAULT NULL, INOUT reply_args text[] DEFAULT NULL,
    INOUT reply_data bytea DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  unable record;
  refused text;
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
  IF timeout_s IS NULL OR timeout_s < 0 THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'timeout_s is the seconds wait_reply waits for the reply: a whole number of 0 or more, not %s',
      coalesce(timeout_s::text, 'null'));
  END IF;
  CALL dispatcher.wait_for(message_id, timeout_s, reply_code, reply_args, reply_data, refused);
  IF refused = dispatcher.cancel_words() THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = refused;
  ELSIF refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = refused;
  END IF;
END $$;

-- Commits what the caller's transaction holds so far (nothing of submit's:
-- it runs before anything is queued); true when it could not, the call
-- being inside a transaction block (psql with AUTOCOMMIT off opens one
-- before every statement) or a function, where no procedure may commit.
-- A COMMIT that fails there fails inside an exception block alike (a
-- subtransaction is active), but with other words: those of a commit
-- that is refused for the block alone are the reference, so that the
-- test holds in any language the database answers in.
CREATE OR REPLACE PROCEDURE dispatcher.commit_now()
LANGUAGE plpgsql AS $$
BEGIN
  COMMIT;
END $$;

-- Whether the calling procedure may commit: false inside a transaction
-- block or a function, where no procedure may. A COMMIT tried inside an
-- exception block fails there alike (a subtransaction is active), but
-- with other words: those of a commit that is refused for the block
-- alone are the reference, so that the test holds in any language the
-- database answers in.
CREATE OR REPLACE PROCEDURE dispatcher.can_commit(INOUT ok boolean DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  refused text;
  words text;
BEGIN
  ok := true;
  BEGIN
    COMMIT;
  EXCEPTION WHEN invalid_transaction_termination THEN
    GET STACKED DIAGNOSTICS refused = MESSAGE_TEXT;
  END;
  IF refused IS NOT NULL AND refused <> 'cannot commit while a subtransaction is active' THEN
    BEGIN
      CALL dispatcher.commit_now();
    EXCEPTION WHEN invalid_transaction_termination THEN
      GET STACKED DIAGNOSTICS words = MESSAGE_TEXT;
    END;
    ok := refused IS DISTINCT FROM words;
  END IF;
END $$;

-- Queue a command for the servers whose mask takes it (or for the one server
-- of target_mbox), commit, and wait for its reply (see wait_reply). Needs to
-- run outside an explicit transaction: inside one, it is refused with a hint
-- before anything is queued.
DO $$ BEGIN
  -- An earlier signature without target_mbox.
  DROP PROCEDURE IF EXISTS dispatcher.submit(integer, text, text, text, text, text, text, text,
    text, text, text, integer, integer, integer, text[], bytea);
END $$;
CREATE OR REPLACE PROCEDURE dispatcher.submit(command integer,
    arg1 text DEFAULT NULL, arg2 text DEFAULT NULL, arg3 text DEFAULT NULL,
    arg4 text DEFAULT NULL, arg5 text DEFAULT NULL, arg6 text DEFAULT NULL,
    arg7 text DEFAULT NULL, arg8 text DEFAULT NULL, arg9 text DEFAULT NULL,
    arg10 text DEFAULT NULL, timeout_s integer DEFAULT 60,
    INOUT message_id integer DEFAULT NULL, INOUT reply_code integer DEFAULT NULL,
    INOUT reply_args text[] DEFAULT NULL, INOUT reply_data bytea DEFAULT NULL,
    target_mbox text DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  unable record;
  refused text;
  ok text;
  may boolean;
  q record;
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
  IF timeout_s IS NULL OR timeout_s < 1 THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = format(
      'timeout_s is the seconds submit waits for the reply: a whole number of 1 or more, not %s',
      coalesce(timeout_s::text, 'null'));
  END IF;
  -- A call that cannot commit would queue its command and then fail with
  -- the bare words of its first COMMIT: it says what to do instead.
  BEGIN
    COMMIT;
  EXCEPTION WHEN invalid_transaction_termination THEN
    GET STACKED DIAGNOSTICS refused = MESSAGE_TEXT;
  END;
  IF refused IS NOT NULL
     AND refused <> 'cannot commit while a subtransaction is active' THEN
    -- Words other than those of a commit refused for the subtransaction
    -- alone (another language, say): asked in full.
    CALL dispatcher.can_commit(may);
    IF NOT may THEN
      RAISE EXCEPTION USING ERRCODE = 'invalid_transaction_termination',
        MESSAGE = 'dispatcher.submit cannot run inside a transaction block: it commits the '
                  'command before it waits for the reply',
        HINT = 'Call it outside one (in psql, with AUTOCOMMIT on), or, inside one, queue the '
               'command with CALL dispatcher.post(...) and, after COMMIT, read its reply with '
               'CALL dispatcher.wait_reply(message_id).';
    END IF;
  END IF;
  -- Refusals, and a cancel during the checks, are raised here (see post);
  -- the message is queued in the door's own transaction, with no block
  -- of its own (which would cost it a second transaction id).
  q := dispatcher.queue_for(command, ARRAY[arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10],
                            target_mbox, false);
  IF q.cancelled THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled',
                          MESSAGE = 'canceling statement due to user request: nothing was queued';
  ELSIF q.refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = q.refused;
  END IF;
  message_id := q.message_id;
  -- An idle server, the usual case of a command that waits for nothing
  -- else, hears of it with the commit that queues it: one transaction
  -- fewer before the server looks.
  IF NOT dispatcher.wake_early() THEN
    COMMIT;
    ok := dispatcher.wake();
  END IF;
  COMMIT;
  ok := set_config('dispatcher.own_wait', 'on', true);
  CALL dispatcher.wait_for(message_id, timeout_s, reply_code, reply_args, reply_data, refused);
  IF refused = dispatcher.cancel_words() THEN
    RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = refused;
  ELSIF refused IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01', MESSAGE = refused;
  END IF;
END $$;

-- A server's reply (101 success, 102 error, 105 data) to a message. Only a
-- message in service takes replies: one whose submitter withdrew it or
-- does not wait for it drops them (and goes with its final reply). Reads
-- the message by key, through an index scan alone (see below the table of
-- messages). A server of this build sends its final reply on its hold
-- session, in the transaction that holds the gate its submitter waits on,
-- and commits the two together (see the gates, 07_listener_1_gate.sql);
-- dispatcher.reply is the call that sends one on its own. A function of
-- one statement, so that a caller runs it as one statement (a fraction of
-- a procedure's call) and it runs one more, planned once a session (in
-- PL/pgSQL: a function in SQL plans its statement at every call): a
-- final reply (101, 102) answers a message in service (its state says so
-- from now on) and ends one whose submitter withdrew it. Besides the
-- servers, only the sender's own doors lock a message in service: an
-- interrupt or a withdrawal, in a transaction of hers that may stay open.
-- The server never waits for her (SKIP LOCKED): the reply is kept as it
-- stands, a final reply the wait reads as the answer whatever state she
-- commits. The state is compared as text so that the planner cannot read
-- the row through the partial index of messages in service (every entry
-- of it, live and dead, to find one id) rather than through the primary
-- key. A data reply (105) goes with a message in service only, under a
-- share of its key, which keeps the message from going meanwhile and
-- waits for nobody's interrupt or withdrawal.
CREATE OR REPLACE FUNCTION dispatcher.answer(address text, id integer, command integer,
    arg1 text, arg2 text, arg3 text, arg4 text, arg5 text,
    arg6 text, arg7 text, arg8 text, arg9 text, arg10 text)
RETURNS void
LANGUAGE plpgsql SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off
SET plan_cache_mode = force_generic_plan AS $$
BEGIN
  WITH m AS (
    SELECT x.id, x.state FROM dispatcher.message x
     WHERE $3 IN (101, 102) AND x.id = $2 AND x.state::text IN ('S', 'W')
       FOR NO KEY UPDATE SKIP LOCKED),
  answered AS (
    UPDATE dispatcher.message y SET state = 'D' FROM m
     WHERE y.id = m.id AND m.state = 'S' RETURNING y.id),
  gone AS (
    DELETE FROM dispatcher.message y USING m
     WHERE y.id = m.id AND m.state = 'W' RETURNING y.id),
  gone_replies AS (
    DELETE FROM dispatcher.reply_message r USING gone g WHERE r.message_id = g.id),
  kept AS (
    SELECT 1 FROM dispatcher.message x
     WHERE $3 IN (101, 102) AND x.id = $2 AND x.state::text IN ('S', 'W')
       AND NOT EXISTS (SELECT 1 FROM m)),
  data AS (
    SELECT 1 FROM dispatcher.message x
     WHERE $3 NOT IN (101, 102) AND x.id = $2 AND x.state = 'S'
       FOR KEY SHARE)
  INSERT INTO dispatcher.reply_message (message_id, return_address, code, args)
  SELECT $2, $1, $3, ARRAY[$4, $5, $6, $7, $8, $9, $10, $11, $12, $13]
   WHERE EXISTS (SELECT 1 FROM answered) OR EXISTS (SELECT 1 FROM kept)
      OR EXISTS (SELECT 1 FROM data);
  -- (a final reply moves the gate of the hold session it goes on as that
  -- commits: see listener.gate_next, which clears the mark; a mark of the
  -- session, for one set for the transaction would go with this function,
  -- which sets its own settings)
  IF $3 IN (101, 102) THEN
    PERFORM set_config('listener.moved', '1', false);
  END IF;
END $$;

CREATE OR REPLACE PROCEDURE dispatcher.reply(address text, id integer, command integer,
    arg1 text, arg2 text, arg3 text, arg4 text, arg5 text,
    arg6 text, arg7 text, arg8 text, arg9 text, arg10 text)
LANGUAGE plpgsql AS $$
DECLARE
  ok text;
BEGIN
  ok := dispatcher.answer(address, id, command, arg1, arg2, arg3, arg4, arg5,
                            arg6, arg7, arg8, arg9, arg10);
END $$;

-- Interrupt one of its sender's commands: in service, its server gets an
-- out-of-band message naming it; still queued, it is withdrawn and answered
-- with an error.
CREATE OR REPLACE PROCEDURE dispatcher.interrupt(message_id integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  m dispatcher.message%ROWTYPE;
  usr text := dispatcher.sender();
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
  SELECT * INTO m FROM dispatcher.message x
   WHERE x.id = interrupt.message_id AND x.username = usr FOR NO KEY UPDATE;
  IF NOT FOUND OR m.state NOT IN ('Q', 'S') THEN
    RAISE EXCEPTION USING ERRCODE = 'DRT01',
      MESSAGE = format('message %s is neither queued nor in service', message_id);
  END IF;
  IF m.state = 'S' THEN
    INSERT INTO dispatcher.oob (server_name, return_address, username, command, arg1)
    VALUES (m.server_name, 'INTERRUPT_' || m.id, usr, 1, m.id::text);
  ELSE
    UPDATE dispatcher.message x SET state = 'D' WHERE x.id = m.id;
    INSERT INTO dispatcher.reply_message (message_id, return_address, code, args)
    VALUES (m.id, m.return_address, 102,
            ARRAY[format('message %s interrupted before a server took it', m.id) || E'\n',
                  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]);
  END IF;
END $$;

-- The next out-of-band message for the calling server: ret 0 with the
-- message, or 1 when none waits.
CREATE OR REPLACE PROCEDURE dispatcher.get_oob(INOUT ret integer, INOUT id integer,
    INOUT return_address text, INOUT "user" text, INOUT command integer, INOUT arg1 text)
LANGUAGE plpgsql AS $$
DECLARE
  o dispatcher.oob%ROWTYPE;
BEGIN
  DELETE FROM dispatcher.oob x
   WHERE x.seq = (SELECT y.seq FROM dispatcher.oob y
                   WHERE y.server_name IN (SELECT s.name FROM draserm.server s
                                            WHERE s.backend_pid = pg_backend_pid())
                   ORDER BY y.seq LIMIT 1 FOR UPDATE SKIP LOCKED)
  RETURNING * INTO o;
  IF o.seq IS NULL THEN
    ret := 1;
    RETURN;
  END IF;
  ret := 0;
  id := o.seq;
  return_address := o.return_address;
  "user" := o.username;
  command := o.command;
  arg1 := o.arg1;
END $$;

-- Settles what servers whose session ended left behind. A command they had
-- in service is answered with an error that says so and not handed to
-- another server (it may have done part of its work; indexing commands have
-- their own resume); one its submitter withdrew goes, and so does one
-- (answered or not) whose submitter's session has ended too, with its
-- replies, as an answered message goes when its reply is read: nobody is
-- left to read it. Batches and requests are retried, and set aside after
-- too many tries.
--
-- It waits for no lock: the servers' polls run it, and so do submitters in
-- the middle of their wait, while holding locks others wait for. A row
-- that another session has locked is left (SKIP LOCKED): that session is
-- settling it, or the next call does.
CREATE OR REPLACE PROCEDURE dispatcher.recover_stale()
LANGUAGE plpgsql AS $$
DECLARE
  n integer;
  requeued integer := 0;
BEGIN
  PERFORM pg_stat_clear_snapshot();
  DELETE FROM draserm.server s
   WHERE s.name IN (SELECT x.name FROM draserm.server x
                     WHERE NOT draserm.backend_live(x.backend_pid, x.backend_login,
                                                    x.backend_start)
                    FOR UPDATE SKIP LOCKED);
  -- Signs whose backend is gone (its table went with it).
  DELETE FROM draserm.sign g WHERE NOT EXISTS (SELECT 1 FROM pg_class c WHERE c.oid = g.rel);
  -- Gate slots of servers no longer registered (see listener.hold_slot).
  DELETE FROM listener.gate g
   WHERE NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = g.server_name);
  -- Runs of index steps whose backend is gone died with it.
  DELETE FROM draserm.step_run r
   WHERE r.ctid IN (SELECT x.ctid FROM draserm.step_run x
                     WHERE NOT draserm.backend_live(x.pid, x.login, x.backend_start)
                    FOR UPDATE SKIP LOCKED);

  WITH unread AS (
    SELECT m.id FROM dispatcher.message m
     WHERE m.state IN ('S', 'D', 'N') AND m.submitter IS NOT NULL
       AND NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = m.server_name)
       AND NOT EXISTS (SELECT 1 FROM pg_stat_get_activity(m.submitter))
     FOR UPDATE SKIP LOCKED),
  replies AS (
    DELETE FROM dispatcher.reply_message r USING unread u WHERE r.message_id = u.id),
  lines AS (
    DELETE FROM dispatcher.hold h USING unread u WHERE h.slot = -1 AND h.k = u.id)
  DELETE FROM dispatcher.message m USING unread u WHERE m.id = u.id;
  -- Line rows of messages gone, and gates of slots no server has.
  DELETE FROM dispatcher.hold h
   WHERE (h.slot, h.k) IN (SELECT x.slot, x.k FROM dispatcher.hold x
                            WHERE CASE WHEN x.slot = -1
                                       THEN NOT EXISTS (SELECT 1 FROM dispatcher.message m
                                                         WHERE m.id = x.k)
                                       ELSE NOT EXISTS (SELECT 1 FROM listener.gate g
                                                         WHERE g.slot = x.slot) END
                           FOR UPDATE SKIP LOCKED);

  WITH orphan AS (
    SELECT m.id FROM dispatcher.message m
     WHERE m.state = 'S'
       AND NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = m.server_name)
     FOR UPDATE SKIP LOCKED),
  gone AS (
    UPDATE dispatcher.message m SET state = 'D'
      FROM orphan o WHERE m.id = o.id
    RETURNING m.id, m.return_address, m.server_name)
  INSERT INTO dispatcher.reply_message (message_id, return_address, code, args)
  SELECT g.id, g.return_address, 102,
         ARRAY[format('server %s ended while serving message %s; the command may be partly done',
                      g.server_name, g.id) || E'\n',
               NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]
    FROM gone g;
  WITH w AS (
    DELETE FROM dispatcher.message m
     WHERE m.id IN (SELECT x.id FROM dispatcher.message x
                     WHERE x.state = 'W'
                       AND (NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = x.server_name)
                            OR EXISTS (SELECT 1 FROM dispatcher.reply_message r
                                        WHERE r.message_id = x.id AND r.code IN (101, 102)))
                     FOR UPDATE SKIP LOCKED)
    RETURNING m.id)
  DELETE FROM dispatcher.reply_message r USING w WHERE r.message_id = w.id;

  UPDATE srcq.batch b
     SET state = CASE WHEN b.tries >= dispatcher.max_tries() THEN 'X' ELSE 'Q' END,
         errors = coalesce(b.errors, 'server ended while loading'), sid = NULL
   WHERE b.src_id IN (SELECT x.src_id FROM srcq.batch x
                       WHERE x.state = 'I'
                         AND NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.audsid = x.sid)
                       FOR UPDATE SKIP LOCKED);
  GET DIAGNOSTICS n = ROW_COUNT;
  requeued := requeued + n;
  UPDATE svcq.request r
     SET status = CASE WHEN r.tries >= dispatcher.max_tries() THEN 'X' ELSE 'Q' END, sid = NULL
   WHERE r.svcno IN (SELECT x.svcno FROM svcq.request x
                      WHERE x.status = 'I'
                        AND NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.audsid = x.sid)
                      FOR UPDATE SKIP LOCKED);
  GET DIAGNOSTICS n = ROW_COUNT;
  requeued := requeued + n;
  UPDATE dmlq.queue q
     SET state = CASE WHEN q.tries >= dispatcher.max_tries() THEN 'X' ELSE 'Q' END, sid = NULL
   WHERE q.seq IN (SELECT x.seq FROM dmlq.queue x
                    WHERE x.state = 'I'
                      AND NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.audsid = x.sid)
                    FOR UPDATE SKIP LOCKED);
  GET DIAGNOSTICS n = ROW_COUNT;
  -- Work queued again wakes the servers; a call that settled nothing (its
  -- rows locked by another) rings nobody, so that a poll does not wake
  -- itself over and over.
  IF requeued + n > 0 THEN
    CALL dispatcher.ring();
  END IF;
END $$;

-- What a live server left under its name without serving it, settled as
-- it polls (it serves one message at a time and polls only between two,
-- so nothing of its is in service then). A command it took whose poll's
-- answer never reached it (lost with its connection) goes back to the
-- queue, the take not counted, and is served once; one that had sent data
-- replies, and so ran, is answered with an error that says its final reply
-- was lost. One withdrawn while in service goes, with its replies (a
-- final reply that met the withdrawal goes with it). Changed rows,
-- requests and text-loading batches it took and did not close go back to
-- their queues, the try not counted: a try counts a batch's own failure
-- (dmlq.requeue_batch, srcq.requeue_batch, svcq.request_error), or the
-- death of the server that ran it (recover_stale), never a server that
-- could not run it. Rows another session holds (a sender's interrupt
-- left open) are left for the next poll.
CREATE OR REPLACE PROCEDURE dispatcher.settle_own(srv text, sid integer)
LANGUAGE plpgsql SET enable_seqscan = off SET enable_bitmapscan = off SET jit = off AS $$
BEGIN
  UPDATE dispatcher.message m
     SET state = 'Q', server_name = NULL, taken_at = NULL, tries = greatest(m.tries - 1, 0)
   WHERE m.id IN (SELECT x.id FROM dispatcher.message x
                   WHERE x.server_name = srv AND x.state = 'S'
                     AND NOT EXISTS (SELECT 1 FROM dispatcher.reply_message r
                                      WHERE r.message_id = x.id)
                   FOR UPDATE SKIP LOCKED);
  WITH lost AS (
    UPDATE dispatcher.message m SET state = 'D'
     WHERE m.id IN (SELECT x.id FROM dispatcher.message x
                     WHERE x.server_name = srv AND x.state = 'S'
                       AND NOT EXISTS (SELECT 1 FROM dispatcher.reply_message r
                                        WHERE r.message_id = x.id AND r.code IN (101, 102))
                     FOR UPDATE SKIP LOCKED)
    RETURNING m.id, m.return_address)
  INSERT INTO dispatcher.reply_message (message_id, return_address, code, args)
  SELECT l.id, l.return_address, 102,
         ARRAY[format('server %s lost its final reply to message %s; the command may be partly done',
                      srv, l.id) || E'\n',
               NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL]
    FROM lost l;
  WITH w AS (
    DELETE FROM dispatcher.message m
     WHERE m.id IN (SELECT x.id FROM dispatcher.message x
                     WHERE x.server_name = srv AND x.state = 'W' FOR UPDATE SKIP LOCKED)
    RETURNING m.id)
  DELETE FROM dispatcher.reply_message r USING w WHERE r.message_id = w.id;
  UPDATE dmlq.queue q
     SET state = CASE WHEN EXISTS (SELECT 1 FROM dmlq.open_run o WHERE o.pol_id = q.pol_id)
                      THEN 'H' ELSE 'Q' END,
         tries = greatest(q.tries - 1, 0), sid = NULL
   WHERE q.seq IN (SELECT y.seq FROM dmlq.queue y WHERE y.state = 'I' AND y.sid = settle_own.sid
                   FOR UPDATE SKIP LOCKED);
  UPDATE svcq.request r SET status = 'Q', tries = greatest(r.tries - 1, 0), sid = NULL
   WHERE r.svcno IN (SELECT x.svcno FROM svcq.request x
                      WHERE x.status = 'I' AND x.sid = settle_own.sid FOR UPDATE SKIP LOCKED);
  UPDATE srcq.batch b SET state = 'Q', tries = greatest(b.tries - 1, 0), sid = NULL
   WHERE b.src_id IN (SELECT x.src_id FROM srcq.batch x
                       WHERE x.state = 'I' AND x.sid = settle_own.sid FOR UPDATE SKIP LOCKED);
END $$;

-- True when a server whose session ended left something to settle; poller
-- is the session id of the server that asks, which lives. In PL/pgSQL
-- rather than SQL, so that a server's poll reuses the plans its session
-- made instead of planning them again in every transaction.
DROP FUNCTION IF EXISTS dispatcher.stale();
CREATE OR REPLACE FUNCTION dispatcher.stale(poller integer) RETURNS boolean
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  PERFORM pg_stat_clear_snapshot();
  RETURN EXISTS (SELECT 1 FROM draserm.server s
                  WHERE s.audsid IS DISTINCT FROM poller
                    AND NOT draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start))
      OR EXISTS (SELECT 1 FROM dispatcher.message m
                  WHERE m.state IN ('S', 'W')
                    AND NOT EXISTS (SELECT 1 FROM draserm.server s WHERE s.name = m.server_name));
END $$;

-- submit runs with its caller's rights and calls these besides the doors
-- (wake as its caller: it reads the bell's class and notifies, nothing more).
GRANT EXECUTE ON FUNCTION dispatcher.queue_command(integer, text[], text, boolean),
                          dispatcher.wake(), dispatcher.wake_early(), dispatcher.bell_class()
  TO kestrin_user;
GRANT EXECUTE ON PROCEDURE dispatcher.wait_for(integer, integer, integer, text[], bytea, text),
                           dispatcher.can_commit(boolean)
  TO kestrin_user;
GRANT EXECUTE ON FUNCTION dispatcher.await_until(integer, timestamptz, integer),
  dispatcher.await_pass(integer, timestamptz, integer, boolean, boolean, boolean),
  dispatcher.queue_for(integer, text[], text, boolean)
  TO kestrin_user;
