-- The running servers, as every enabled user may read them: the mailbox a
-- command may name (target_mbox of post and submit), the personality
-- letters of the commands each takes, and the character set it speaks
-- (its NLS_LANG set), by which a policy's commands find their servers (see
-- draserm.policy_sets). A server registered by an older install shows no
-- set. Nothing else of the registry shows: its sessions, files and log are
-- the servers' own.
CREATE OR REPLACE FUNCTION dispatcher.running_servers(OUT name text, OUT mailbox text,
                                                      OUT personality text, OUT charset text,
                                                      OUT started_at timestamptz)
RETURNS SETOF record
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM pg_stat_clear_snapshot();
  RETURN QUERY
  SELECT s.name::text, s.mbox::text, s.person_mask::text, draserm.set_name(s.speaks), s.started_at
    FROM draserm.server s
   WHERE draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start)
   ORDER BY s.started_at, s.name;
END $$;
REVOKE ALL ON FUNCTION dispatcher.running_servers() FROM PUBLIC;

CALL dr_def.make_view('dispatcher.servers', $v$
  SELECT r.name, r.mailbox, r.personality, r.charset, r.started_at
    FROM dispatcher.running_servers() r$v$);
REVOKE ALL ON dispatcher.servers FROM PUBLIC;
