-- The schemas of the database side, and the one named like the servers'
-- login, are that login's own. A session's default search path starts with
-- "$user", the schema named like the role: one a user made under that name
-- could hold a dr$policy (or any other name the servers use) that such a
-- session finds first. The servers pin their own path at connect time, and
-- the install makes that schema itself, so that no user can take the name.
-- One that another role made first stops the install, which says whose it
-- is: running on would leave the name his. So does a right of another
-- role to make objects in public, the dictionary's schema, which the
-- servers' pinned path searches right after the catalog: a function or
-- operator he made there could be what a statement of theirs calls.
DO $$
DECLARE
  me text := current_user;
  s text;
  own text;
BEGIN
  FOREACH s IN ARRAY ARRAY[me, 'dr_def', 'drue', 'drdinte', 'dr_utl', 'draserm', 'svcq', 'srcq',
                           'dmlq', 'dispatcher', 'listener', 'dr_rtm', 'dr_lst', 'vek_ths',
                           'vek_access', 'dr_sqe', 'dr_rewrite', 'dr_opt', 'dr_names'] LOOP
    SELECT r.rolname INTO own
      FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner
     WHERE n.nspname = s;
    IF own IS NOT NULL AND own <> me THEN
      RAISE EXCEPTION 'the schema % belongs to %, not to the servers'' login %: the install stops', s, own, me
        USING HINT = 'Nothing of the database side may stand in a schema of another role: rename or '
                     'drop that schema (after seeing what it holds), then install again.';
    END IF;
  END LOOP;
  -- Superusers may make anything anywhere; nothing stops them here.
  SELECT string_agg(r.rolname, ', ' ORDER BY r.rolname) INTO own
    FROM pg_roles r
   WHERE r.rolname <> me AND NOT r.rolsuper AND NOT starts_with(r.rolname, 'pg_')
     AND has_schema_privilege(r.oid, 'public', 'CREATE');
  IF own IS NOT NULL THEN
    RAISE EXCEPTION 'roles other than the servers'' login % may make objects in schema public: %: the install stops', me, own
      USING HINT = 'The servers'' statements find the dictionary in public: revoke those rights '
                   '(REVOKE CREATE ON SCHEMA public FROM ...), then install again.';
  END IF;
  EXECUTE format('CREATE SCHEMA IF NOT EXISTS %I', me);
  -- Sessions of the servers' login opened by hand (psql, the tests) find
  -- what the servers find: "$user" would now be that schema.
  EXECUTE format('ALTER ROLE %I IN DATABASE %I SET search_path = public, pg_temp', me,
                 current_database());
END $$;
