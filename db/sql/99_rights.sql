-- Who may use what. Callers (kestrin_user) and administrators (kestrin_admin)
-- get no right on any table or sequence of the database side: they reach
-- the servers only through the doors below, which act for their sender
-- (dispatcher.sender: the caller's login or the role in force, the user
-- himself in code the servers run for him). Everything else is for the
-- owner, the role the servers log in as.
--
-- Over a running site the rights change only where they differ from what
-- is listed here, all in one transaction: a right that stays is never taken
-- and given back, so no caller ever finds a door without its right while
-- an install runs, and an install of the same tree changes none. In the
-- schemas below, PUBLIC holds exactly the rights listed for it (whatever
-- else it holds there is revoked); the rights listed for kestrin_user are
-- granted when missing, and the grants other files make to it stay.

DO $$
DECLARE
  r record;
BEGIN
  FOR r IN
    WITH
    -- The doors, and what each role may read: (kind, object, role, right).
    listed(kind, obj, who, priv) AS (VALUES
      ('schema', 'dispatcher', 'kestrin_user', 'USAGE'),
      ('schema', 'svcq', 'kestrin_user', 'USAGE'),
      ('schema', 'dmlq', 'kestrin_user', 'USAGE'),
      ('table', 'dispatcher.messages', 'kestrin_user', 'SELECT'),
      -- The running servers, their mailboxes and sets (the view calls the
      -- function).
      ('table', 'dispatcher.servers', 'kestrin_user', 'SELECT'),
      ('routine', 'dispatcher.running_servers()', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.sender()', 'kestrin_user', 'EXECUTE'),  -- the view calls it
      ('routine', 'dispatcher.enqueue(integer, text[], text)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.await(integer, integer)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.submit(integer, text, text, text, text, text, text, text, text, text, text, '
                  'integer, integer, integer, text[], bytea, text)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.post(integer, text, text, text, text, text, text, text, text, text, text, '
                  'integer, text)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.wait_reply(integer, integer, integer, text[], bytea)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.interrupt(integer)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dispatcher.ring()', 'kestrin_user', 'EXECUTE'),
      ('routine', 'svcq.queue(text, integer, integer, boolean, text, text, text, text, text, text, text, '
                  'text, text, text, text, text)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dmlq.queue_change(integer, text)', 'kestrin_user', 'EXECUTE'),
      -- The doors are open to every role, so that one not enabled is told
      -- so and which grant to ask for (see dispatcher.not_enabled), instead
      -- of being denied the schema: each refuses him before anything else,
      -- and nothing else of the schemas opens to him.
      ('schema', 'dispatcher', 'PUBLIC', 'USAGE'),
      ('schema', 'svcq', 'PUBLIC', 'USAGE'),
      ('schema', 'dmlq', 'PUBLIC', 'USAGE'),
      ('schema', 'dr_opt', 'PUBLIC', 'USAGE'),
      ('routine', 'dispatcher.not_enabled()', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dispatcher.cancel_words()', 'PUBLIC', 'EXECUTE'),
      -- (submit's test of whether its caller may commit: it commits the
      -- caller's own transaction, and nothing else)
      ('routine', 'dispatcher.commit_now()', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dispatcher.submit(integer, text, text, text, text, text, text, text, text, text, text, '
                  'integer, integer, integer, text[], bytea, text)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dispatcher.post(integer, text, text, text, text, text, text, text, text, text, text, '
                  'integer, text)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dispatcher.wait_reply(integer, integer, integer, text[], bytea)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dispatcher.interrupt(integer)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'svcq.queue(text, integer, integer, boolean, text, text, text, text, text, text, text, '
                  'text, text, text, text, text)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dmlq.queue_change(integer, text)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dr_opt.optimize(integer, integer, integer, integer, integer)', 'PUBLIC', 'EXECUTE'),
      -- A text-loading source's owner reads what became of his batches (his
      -- rows only; the views call these).
      ('schema', 'srcq', 'kestrin_user', 'USAGE'),
      ('table', 'srcq.my_batches', 'kestrin_user', 'SELECT'),
      ('table', 'srcq.my_refused', 'kestrin_user', 'SELECT'),
      ('routine', 'dr_utl.role_name(text)', 'kestrin_user', 'EXECUTE'),
      ('routine', 'srcq.waiting(integer)', 'kestrin_user', 'EXECUTE'),
      -- A policy's owner reads which of its documents could not be indexed,
      -- and why (his rows only).
      ('table', 'svcq.my_unindexed', 'kestrin_user', 'SELECT'),
      -- Thesaurus operators and the access check run with the rights of the
      -- query's user, so callers may call them (the relation table stays
      -- closed); every procedure of the two schemas is listed below.
      ('schema', 'vek_ths', 'kestrin_user', 'USAGE'),
      ('schema', 'vek_access', 'kestrin_user', 'USAGE'),
      -- Code the servers run for a user ends its fence by calling these as
      -- that user (see dr_utl.settle).
      ('schema', 'dr_utl', 'kestrin_user', 'USAGE'),
      ('routine', 'dr_utl.settle()', 'kestrin_user', 'EXECUTE'),
      ('routine', 'dr_utl.command_mark()', 'kestrin_user', 'EXECUTE'),
      -- Whoever drops an object in the database has it checked against the
      -- names the servers hold (dr_utl.index_dropped, an event trigger that
      -- runs as he).
      ('schema', 'dr_names', 'PUBLIC', 'USAGE'),
      ('table', 'dr_names.held', 'PUBLIC', 'SELECT'),
      ('routine', 'dr_names.reserved(name)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dr_names.login()', 'PUBLIC', 'EXECUTE'),
      -- A rewritten statement compares a numeric key with a result table's
      -- text key through these, with its user's rights.
      ('schema', 'dr_rewrite', 'PUBLIC', 'USAGE'),
      ('routine', 'dr_rewrite.keyeq(integer, varchar)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dr_rewrite.keyeq(bigint, varchar)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dr_rewrite.keyeq(numeric, varchar)', 'PUBLIC', 'EXECUTE'),
      ('routine', 'dr_rewrite.keyeq(smallint, varchar)', 'PUBLIC', 'EXECUTE'),
      -- An administrator optimises through dr_opt (its procedures check
      -- his rights again).
      ('schema', 'dr_opt', 'kestrin_user', 'USAGE')),
    -- The schemas whose every object is closed to PUBLIC but for what is
    -- listed, and the dictionary's tables and sequences in public.
    closed(nsp) AS (VALUES ('dr_def'), ('drue'), ('draserm'), ('dispatcher'), ('listener'), ('svcq'),
                           ('srcq'), ('dmlq'), ('dr_rtm'), ('drdinte'), ('dr_utl'), ('dr_lst'),
                           ('vek_ths'), ('vek_access'), ('dr_names'), ('dr_rewrite'), ('dr_opt'),
                           ('dr_hold'), ('dr_sqe')),
    -- Every object of those: its kind as GRANT names it, its name as the
    -- statement takes it, its rights as they stand (acldefault when none
    -- were ever set).
    obj(cls, oid, kind, name, acl) AS (
      SELECT 'pg_namespace'::regclass, n.oid, 'SCHEMA', quote_ident(n.nspname),
             coalesce(n.nspacl, acldefault('n', n.nspowner))
        FROM pg_namespace n
      UNION ALL
      SELECT 'pg_class'::regclass, c.oid, CASE c.relkind WHEN 'S' THEN 'SEQUENCE' ELSE 'TABLE' END,
             c.oid::regclass::text,
             coalesce(c.relacl, acldefault(CASE c.relkind WHEN 'S' THEN 's' ELSE 'r' END::"char", c.relowner))
        FROM pg_class c
       WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')
      UNION ALL
      SELECT 'pg_proc'::regclass, p.oid, 'ROUTINE', p.oid::regprocedure::text,
             coalesce(p.proacl, acldefault('f', p.proowner))
        FROM pg_proc p),
    scope(cls, oid) AS (
      SELECT 'pg_namespace'::regclass, n.oid FROM pg_namespace n JOIN closed k ON k.nsp = n.nspname
      UNION ALL
      SELECT 'pg_class'::regclass, c.oid
        FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace JOIN closed k ON k.nsp = n.nspname
       WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')
      UNION ALL
      SELECT 'pg_class'::regclass, x::regclass
        FROM unnest(ARRAY['dr$policy', 'dr$text_index', 'dr$source', 'dr$preference',
                          'dr$preference_attribute', 'dr$object_attribute', 'dr$policy_preference',
                          'dr$text_index_log', 'drq_inprog', 'dr$id_seq', 'dr$preference_seq']) x
      UNION ALL
      -- (routines of the servers' login: the administrator's, in dr_utl,
      -- have their rights set by 98_admin.sql)
      SELECT 'pg_proc'::regclass, p.oid
        FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace JOIN closed k ON k.nsp = n.nspname
       WHERE pg_has_role(p.proowner, 'USAGE')),
    -- What is listed, by object; and the procedures of vek_ths and
    -- vek_access, and the routines of dr_opt, for kestrin_user.
    want(cls, oid, who, priv) AS (
      SELECT CASE l.kind WHEN 'schema' THEN 'pg_namespace' WHEN 'table' THEN 'pg_class' ELSE 'pg_proc'
             END::regclass,
             CASE l.kind WHEN 'schema' THEN l.obj::regnamespace::oid WHEN 'table' THEN l.obj::regclass::oid
                         ELSE l.obj::regprocedure::oid END,
             CASE l.who WHEN 'PUBLIC' THEN 0 ELSE l.who::regrole::oid END, l.priv
        FROM listed l
      UNION
      SELECT 'pg_proc'::regclass, p.oid, 'kestrin_user'::regrole::oid, 'EXECUTE'
        FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
       WHERE (n.nspname IN ('vek_ths', 'vek_access') AND p.prokind = 'p') OR n.nspname = 'dr_opt'),
    -- The rights as they stand, of those objects alone.
    have(cls, oid, who, priv) AS (
      SELECT o.cls, o.oid, a.grantee, a.privilege_type
        FROM obj o JOIN (SELECT s.cls, s.oid FROM scope s UNION SELECT w.cls, w.oid FROM want w) t
             USING (cls, oid),
             aclexplode(o.acl) a)
    -- PUBLIC's rights in the closed schemas that are not listed go; listed
    -- rights that are missing are given.
    SELECT format('REVOKE %s ON %s %s FROM PUBLIC', h.priv, o.kind, o.name) COLLATE "C" AS stmt
      FROM have h JOIN scope s USING (cls, oid) JOIN obj o USING (cls, oid)
     WHERE h.who = 0 AND NOT EXISTS (SELECT 1 FROM want w WHERE (w.cls, w.oid, w.who, w.priv) = (h.cls, h.oid, 0, h.priv))
    UNION ALL
    SELECT format('GRANT %s ON %s %s TO %s', w.priv, o.kind, o.name,
                  CASE w.who WHEN 0 THEN 'PUBLIC' ELSE w.who::regrole::text END)
      FROM want w JOIN obj o USING (cls, oid)
     WHERE NOT EXISTS (SELECT 1 FROM have h WHERE (h.cls, h.oid, h.who, h.priv) = (w.cls, w.oid, w.who, w.priv))
    -- (in one order, so that two installs of a tree leave the same rights
    -- lists, entry for entry)
    ORDER BY stmt
  LOOP
    EXECUTE r.stmt;
  END LOOP;
END $$;
