-- What a statement rewrite asks of the database side in one call before its
-- walk: the policies of the columns it may name, and, when every text
-- predicate has one, its result tables (made for the user whose command the
-- server serves) and bookkeeping rows, all in the caller's transaction.
\set VERBOSITY terse
\c - postgres
-- The session plays the servers' login below: it searches what a session
-- of that login searches, not the schema named like it.
SET search_path = public, pg_temp;
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kes_rw') THEN
    CREATE ROLE kes_rw LOGIN;
  END IF;
END $$;
GRANT kestrin_user TO kes_rw;
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kes_rw2') THEN
    CREATE ROLE kes_rw2 LOGIN;
  END IF;
END $$;
GRANT kestrin_user TO kes_rw2;
SET SESSION AUTHORIZATION kestrin;
CREATE SCHEMA rw;
CREATE TABLE rw.emp (id integer PRIMARY KEY, text text, k1 text, k2 text);
CREATE TABLE rw.dept (dno integer PRIMARY KEY, name text);
CREATE TABLE rw.secret (id integer PRIMARY KEY, text text);
CREATE TABLE rw.note (id integer PRIMARY KEY, text text);
GRANT USAGE ON SCHEMA rw TO kes_rw;
GRANT SELECT ON rw.emp, rw.dept, rw.note TO kes_rw;
GRANT USAGE ON SCHEMA rw TO kes_rw2;
GRANT SELECT ON rw.note TO kes_rw2;
INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_key_name)
VALUES (81, 'EMP_TEXT', 'RW', 'EMP', 'TEXT', 'k1,k2'),
       (82, 'SECRET_TEXT', 'RW', 'SECRET', 'TEXT', 'id'),
       (83, 'NOTE_TEXT', 'RW', 'NOTE', 'TEXT', 'id');
-- The user of the message a server serves, by the server's name.
INSERT INTO dispatcher.message (id, command, return_address, username, args, state, server_name,
                                taken_at)
VALUES (9001, 34, 'x', 'kes_rw', '{}', 'S', 'RWSRV', clock_timestamp()),
       (9002, 34, 'x', 'kes_rw2', '{}', 'S', 'RWSRV2', clock_timestamp());
SELECT dr_rtm.requester_of('RWSRV') AS serving, dr_rtm.requester_of('OTHER') AS idle;

-- Each question answered as resolve_policy answers it: 0 with the policy,
-- 2 for a column without one, 7 for a table the user may not read or that
-- lacks the column (or that is not in the user's schema when none is
-- named). With no predicate there is nothing to make.
BEGIN;
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 1, 0,
  '{RW,RW,RW,RW,NULL}', '{EMP,EMP,EMP,SECRET,EMP}', '{TEXT,ID,NOSUCH,TEXT,TEXT}',
  '{NULL,NULL,NULL,NULL,NULL}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
ROLLBACK;

-- Two predicates on the column of a table of the enclosing block, one with
-- a bind variable, and a bind variable of the statement: a table each with
-- the policy's two key columns, granted to the message's user, and the rows.
BEGIN;
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 7, 0,
  '{RW,RW}', '{DEPT,EMP}', '{TEXT,TEXT}', '{NULL,NULL}',
  '{0,0,1,1}', '{1,2,1,2}', '{0,1,0,1}', '{dog,NULL}', '{NULL,Q}', '{0,1}', '{Q,B}', '{1,2}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
SELECT tablename, session_id, textkey_count, username FROM dr_rtm.result_table ORDER BY 1;
SELECT has_table_privilege('kes_rw', 'dr$rt_000001', 'INSERT') AS granted;
SELECT con_username, con_session, con_queryid, con_policy, con_contid, con_bind, con_pos,
       con_text, con_restab, con_dblink FROM dr$contains ORDER BY con_contid;
SELECT * FROM dr$bind ORDER BY bin_pos;
ROLLBACK;
SELECT count(*) AS left_behind FROM dr_rtm.result_table;

-- Shared: one table with the most key columns any predicate needs; a
-- policy named by the predicate is the one asked for.
BEGIN;
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 8, 1,
  '{RW,RW}', '{NOTE,EMP}', '{TEXT,TEXT}', '{NULL,EMP_TEXT}',
  '{0,1}', '{1,2}', '{0,0}', '{dog,cat}', '{NULL,NULL}', '{0,0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
SELECT tablename, textkey_count FROM dr_rtm.result_table;
ROLLBACK;

-- Nothing is made when a predicate's column is in two tables of its block,
-- in none the user may read, or has no policy.
BEGIN;
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 9, 0, '{RW}', '{EMP}', '{TEXT}', '{NULL}',
  '{0,0}', '{1,1}', '{0,0}', '{dog}', '{NULL}', '{0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 9, 0, '{RW,RW}', '{SECRET,DEPT}',
  '{TEXT,TEXT}', '{NULL,NULL}', '{0,0}', '{1,2}', '{0,1}', '{dog}', '{NULL}', '{0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 9, 0, '{RW}', '{EMP}', '{ID}', '{NULL}',
  '{0}', '{1}', '{0}', '{dog}', '{NULL}', '{0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
SELECT count(*) AS made FROM dr_rtm.result_table;
SELECT count(*) AS rows FROM dr$contains;
ROLLBACK;

-- A table is released once, and a table already gone is passed over.
CALL dr_rtm.allocate(4242, 'RESULT', NULL, 1) \gset
CALL dr_rewrite.release_table(upper(:'tablename'));
CALL dr_rewrite.release_table(upper(:'tablename'));
SELECT count(*) AS left_behind FROM dr_rtm.result_table;

-- A released table is kept, not dropped: emptied, with no right of its
-- user's left on it (he could not be dropped else), and reserved to every
-- command until a table of its shape is asked for again. The session that
-- had it last gets it back under the same name, granted anew.
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', pg_backend_pid(), 11, 0, '{RW}', '{NOTE}', '{TEXT}',
  '{NULL}', '{0}', '{1}', '{0}', '{dog}', '{NULL}', '{0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) \gset
SELECT :'restab' AS first_table \gset
SELECT trim(both '{}' from :'first_table') AS mine \gset
INSERT INTO :"mine" (textkey, score) VALUES ('1', 5);
CALL dr_rewrite.release(6, 'KES_RW', pg_backend_pid(), 11);
SELECT (SELECT count(*) FROM :"mine") AS rows_left,
       has_table_privilege('kes_rw', :'mine', 'SELECT') AS user_may_read,
       dr_rtm.reserved(:'mine') AS reserved, dr_rtm.managed(:'mine') AS managed,
       (SELECT count(*) FROM dr_rtm.result_table) AS handed_out,
       (SELECT count(*) FROM dr_rtm.kept_table WHERE tablename = :'mine') AS kept;
-- A table of another shape is made anew; one of the kept shape is the kept
-- one.
CALL dr_rtm.allocate(pg_backend_pid(), 'RESULT', NULL, 3);
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', pg_backend_pid(), 12, 0, '{RW}', '{NOTE}', '{TEXT}',
  '{NULL}', '{0}', '{1}', '{0}', '{cat}', '{NULL}', '{0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) \gset
SELECT :'restab' = :'first_table' AS same_name,
       has_table_privilege('kes_rw', :'mine', 'SELECT') AS user_may_read,
       dr_rtm.managed(:'mine') AS managed;

-- What a statement whose session ended without rw_close (4242 is no
-- backend) was handed is taken back by the next allocation that finds no
-- table kept, with its rows, and handed out again; a table handed out by
-- allocate alone under such a session is left to recover. The ended
-- statement's close, sent later, releases nothing of what another
-- statement now holds under that name.
CALL dr_rtm.allocate(4242, 'RESULT', NULL, 1) \gset
SELECT :'tablename' AS alone \gset
CALL dr_rewrite.prepare('KES_RW', 'RWSRV', 4242, 20, 0, '{RW}', '{NOTE}', '{TEXT}',
  '{NULL}', '{0}', '{1}', '{0}', '{dog}', '{NULL}', '{0}', '{Q}', '{1}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) \gset
SELECT trim(both '{}' from :'restab') AS ended \gset
CALL dr_rewrite.prepare('KES_RW2', 'RWSRV2', pg_backend_pid(), 21, 0, '{RW}', '{NOTE}',
  '{TEXT}', '{NULL}', '{0}', '{1}', '{0}', '{dog}', '{NULL}', '{0}', '{}', '{}',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) \gset
SELECT :'restab' = '{' || :'ended' || '}' AS taken_back,
       has_table_privilege('kes_rw2', :'ended', 'SELECT') AS new_user_may_read,
       has_table_privilege('kes_rw', :'ended', 'SELECT') AS old_user_may_read,
       (SELECT session_id FROM dr_rtm.result_table WHERE tablename = :'alone') AS alone_left_to,
       (SELECT count(*) FROM dr$contains WHERE con_session = 4242) AS ended_rows,
       (SELECT count(*) FROM dr$bind WHERE bin_session = 4242) AS ended_binds;
CALL dr_rewrite.release(6, 'KES_RW', 4242, 20);
SELECT username, session_id = pg_backend_pid() AS this_session
  FROM dr_rtm.result_table WHERE tablename = :'ended';

-- Only a table no vacuum or analyze has seen since it was made or emptied
-- is kept or handed out again: statistics of its last rows, or a count of
-- none, would plan it as what it is not. One analyzed while handed out is
-- dropped when it is given back; one analyzed while kept, when it is taken.
-- (No autovacuum on the kept one: it would analyze.)
CALL dr_rtm.allocate(pg_backend_pid(), 'RESULT', NULL, 5) \gset
INSERT INTO :"tablename" (textkey, score) SELECT g::text, 1 FROM generate_series(1, 100) g;
ANALYZE :"tablename";
CALL dr_rtm.deallocate(:'tablename');
SELECT to_regclass(:'tablename') IS NULL AS dropped;
CALL dr_rtm.allocate(pg_backend_pid(), 'RESULT', NULL, 5) \gset
ALTER TABLE :"tablename" SET (autovacuum_enabled = false);
CALL dr_rtm.deallocate(:'tablename');
SELECT reltuples AS kept_unseen FROM pg_class WHERE relname = :'tablename';
ANALYZE :"tablename";
SELECT :'tablename' AS analyzed \gset
CALL dr_rtm.allocate(pg_backend_pid(), 'RESULT', NULL, 5) \gset
SELECT :'tablename' <> :'analyzed' AS another, to_regclass(:'analyzed') IS NULL AS dropped,
       (SELECT reltuples FROM pg_class WHERE relname = :'tablename') AS unseen;

-- A table the manager cannot drop when it takes it back (a view of a
-- user's over it; anyone may make one over any table he can name) is set
-- aside under a name and a row that say so, with no right left on it, and
-- the release goes on. A view made over a kept table has it set aside when
-- it is next taken, and the allocation goes on with another. Once nothing
-- holds them, the sweep drops them (it tries each at most once a minute:
-- the last try is moved back here).
GRANT CREATE ON SCHEMA rw TO kes_rw;
SELECT dr_rtm.make_table(pg_backend_pid(), 'RESULT', 6, 'kes_rw') AS viewed \gset
SET SESSION AUTHORIZATION kes_rw;
CREATE VIEW rw.over_mine AS SELECT textkey FROM public.:"viewed";
SET SESSION AUTHORIZATION kestrin;
CALL dr_rtm.deallocate(:'viewed');
SELECT dr_rtm.make_table(pg_backend_pid(), 'RESULT', 7, NULL) AS kept \gset
CALL dr_rtm.deallocate(:'kept');
SET SESSION AUTHORIZATION kes_rw;
CREATE VIEW rw.over_kept AS SELECT textkey FROM public.:"kept";
SET SESSION AUTHORIZATION kestrin;
SELECT dr_rtm.make_table(pg_backend_pid(), 'RESULT', 7, NULL) <> :'kept' AS another;
SELECT tablename, was, last_user, why,
       has_table_privilege('kes_rw', tablename, 'SELECT') AS user_may_read,
       dr_rtm.reserved(tablename) AS reserved
  FROM dr_rtm.set_aside ORDER BY was;
SELECT count(*) AS kept_left FROM dr_rtm.kept_table WHERE tablename IN (:'viewed', :'kept');
DROP VIEW rw.over_mine, rw.over_kept;
UPDATE dr_rtm.set_aside SET tried_at = tried_at - interval '1 hour';
SELECT dr_rtm.make_table(pg_backend_pid(), 'RESULT', 1, NULL) IS NOT NULL AS allocated;
SELECT count(*) AS set_aside FROM dr_rtm.set_aside;
SELECT count(*) AS left_over FROM pg_class WHERE relname LIKE 'dr$rt%\_aside';
