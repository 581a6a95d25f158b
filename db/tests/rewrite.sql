-- What a statement rewrite asks of the database side in one call before its
-- walk: the policies of the columns it may name, and, when every text
-- predicate has one, its result tables (made for the user whose command the
-- server serves) and bookkeeping rows, all in the caller's transaction.
\set VERBOSITY terse
\c - postgres
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kes_rw') THEN
    CREATE ROLE kes_rw LOGIN;
  END IF;
END $$;
GRANT kestrin_user TO kes_rw;
SET SESSION AUTHORIZATION kestrin;
CREATE SCHEMA rw;
CREATE TABLE rw.emp (id integer PRIMARY KEY, text text, k1 text, k2 text);
CREATE TABLE rw.dept (dno integer PRIMARY KEY, name text);
CREATE TABLE rw.secret (id integer PRIMARY KEY, text text);
CREATE TABLE rw.note (id integer PRIMARY KEY, text text);
GRANT USAGE ON SCHEMA rw TO kes_rw;
GRANT SELECT ON rw.emp, rw.dept, rw.note TO kes_rw;
INSERT INTO dr$policy (pol_id, pol_name, pol_owner, pol_tablename, pol_text_expr, pol_key_name)
VALUES (81, 'EMP_TEXT', 'RW', 'EMP', 'TEXT', 'k1,k2'),
       (82, 'SECRET_TEXT', 'RW', 'SECRET', 'TEXT', 'id'),
       (83, 'NOTE_TEXT', 'RW', 'NOTE', 'TEXT', 'id');
-- The user of the message a server serves, by the server's name.
INSERT INTO dispatcher.message (id, command, return_address, username, args, state, server_name,
                                taken_at)
VALUES (9001, 34, 'x', 'kes_rw', '{}', 'S', 'RWSRV', clock_timestamp());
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
