-- The character sets of the servers, and which servers a policy's commands
-- may go to. A server reads documents and query words in the set it speaks
-- (its NLS_LANG), and a policy's lexer reads only some sets: the Japanese
-- lexer JA16EUC and JA16SJIS, the Korean lexer KO16KSC5601, the multi-byte
-- lexer the three Chinese sets, the default lexer any set of one byte a
-- character. A policy's commands (and its changed rows) go only to servers
-- that speak a set its lexer reads, narrowed to the one set the lexer
-- preference names with CHARSET, when it names one: text written in Russian
-- is read only by a server of a Cyrillic set, whatever other single-byte
-- servers run beside it. A default lexer that names none is narrowed too,
-- to the set its index was built in (or, with none, the site's default
-- set): the sets of one byte a character each hold other letters, and a
-- French row read by a Cyrillic server loses its accents, so that the
-- index would hold some rows whole and others with letters replaced.

-- The sets a server may speak: the name NLS_LANG gives each, the name
-- PostgreSQL gives its client encoding (what a server's sessions speak;
-- US7ASCII takes the database's bytes as they are), and whether one byte
-- is one character of it.
CREATE OR REPLACE FUNCTION draserm.sets(OUT nls text, OUT encoding text, OUT single boolean)
RETURNS SETOF record
LANGUAGE sql IMMUTABLE AS $$
  VALUES ('WE8ISO8859P1', 'LATIN1', true), ('US7ASCII', 'SQL_ASCII', true),
         ('EE8ISO8859P2', 'LATIN2', true), ('CL8MSWIN1251', 'WIN1251', true),
         ('CL8ISO8859P5', 'ISO_8859_5', true), ('EL8ISO8859P7', 'ISO_8859_7', true),
         ('JA16EUC', 'EUC_JP', false), ('JA16SJIS', 'SJIS', false),
         ('KO16KSC5601', 'EUC_KR', false), ('ZHS16CGB231280', 'EUC_CN', false),
         ('ZHS16GBK', 'GBK', false), ('ZHT16BIG5', 'BIG5', false), ('ZHT32EUC', 'EUC_TW', false),
         ('UTF8', 'UTF8', false), ('AL32UTF8', 'UTF8', false)
$$;

-- The client encoding of a set named as NLS_LANG names it or as the
-- database does (blanks and case aside); a name neither knows comes back
-- as it is, upper case, which no server speaks. Null for none.
CREATE OR REPLACE FUNCTION draserm.set_encoding(name text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT s.encoding FROM draserm.sets() s WHERE s.nls = upper(btrim(name)) LIMIT 1),
                  nullif(pg_catalog.pg_encoding_to_char(pg_catalog.pg_char_to_encoding(btrim(name))), ''),
                  nullif(upper(btrim(name)), ''))
$$;

-- The NLS_LANG name of a client encoding (UTF8 for both of its names), or
-- the encoding itself.
CREATE OR REPLACE FUNCTION draserm.set_name(encoding text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT s.nls FROM draserm.sets() s WHERE s.encoding = set_name.encoding LIMIT 1),
                  encoding)
$$;

-- The set each server speaks, as it registers (on its transport
-- connection, which speaks its set). A server registered before the
-- column was made has none: it takes any policy's commands, as it did.
CALL dr_def.add_column('draserm.server', 'speaks', 'text');
CALL dr_def.column_default('draserm.server', 'speaks', 'pg_client_encoding()');

-- The lexers, by the object id of a lexer preference (class 4): the name
-- their refusals give them and the sets they read.
CREATE OR REPLACE FUNCTION draserm.lexer(obj integer, OUT what text, OUT sets text[])
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE obj WHEN 2 THEN 'Japanese' WHEN 3 THEN 'Korean' WHEN 5 THEN 'multi-byte'
                  ELSE 'default' END,
         CASE obj WHEN 2 THEN ARRAY['EUC_JP', 'SJIS'] WHEN 3 THEN ARRAY['EUC_KR']
                  WHEN 5 THEN ARRAY['EUC_CN', 'GBK', 'BIG5']
                  ELSE ARRAY(SELECT s.encoding FROM draserm.sets() s WHERE s.single) END
$$;

-- The set the text of a policy is read in when its default lexer names no
-- CHARSET, and no index of it stands built in another: CHARSET of
-- dr_utl.setting, WE8ISO8859P1 (the set a server speaks without NLS_LANG)
-- unless an administrator says otherwise, by its client encoding.
INSERT INTO dr_utl.setting VALUES ('CHARSET', 'WE8ISO8859P1') ON CONFLICT (name) DO NOTHING;
CREATE OR REPLACE FUNCTION draserm.default_set() RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(draserm.set_encoding((SELECT s.value FROM dr_utl.setting s WHERE s.name = 'CHARSET')),
                  'LATIN1')
$$;

-- The set an index was built in: the client encoding of the server whose
-- begin made it (written by that begin, cleared by a drop). Null for an
-- index an earlier install built, which the site's default set serves.
CALL dr_def.add_column('public.dr$text_index', 'txi_charset', 'text');

-- A policy's lexer: its object id, and the set its preference names with
-- CHARSET (its client encoding), or null. The default preference of
-- class 4 (id 4, the default lexer) for a policy that names none.
CREATE OR REPLACE FUNCTION draserm.policy_lexer(pol integer, OUT obj integer, OUT charset text)
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
  SELECT p.pre_obj_id, draserm.set_encoding(a.pat_value) INTO obj, charset
    FROM dr$preference p
    LEFT JOIN dr$preference_attribute a
      ON a.pat_pre_id = p.pre_id AND a.pat_name = 'CHARSET' AND btrim(a.pat_value) <> ''
   WHERE p.pre_id = coalesce((SELECT pp.ppr_pre_id FROM dr$policy_preference pp
                               WHERE pp.ppr_pol_id = pol AND pp.ppr_cla_id = 4), 4)
   ORDER BY a.pat_seq LIMIT 1;
END $$;

-- The one set (its client encoding) the text of policy pol is read in
-- when its lexer (object id obj) is the default lexer and names no CHARSET
-- (charset null): the set its index was built in (built true), else the
-- site's default set. Null for any other lexer: the sets it reads decide.
CREATE OR REPLACE FUNCTION draserm.text_set(pol integer, obj integer, charset text,
                                            OUT encoding text, OUT built boolean)
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
  IF charset IS NOT NULL OR (draserm.lexer(obj)).what <> 'default' THEN
    RETURN;
  END IF;
  SELECT nullif(btrim(t.txi_charset), '') INTO encoding FROM dr$text_index t WHERE t.txi_pol_id = pol;
  built := encoding IS NOT NULL;
  encoding := coalesce(encoding, draserm.default_set());
END $$;

-- The same for a policy by its id alone (what a server asks as it reads
-- the policy).
CREATE OR REPLACE FUNCTION draserm.text_set(pol integer) RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  l record := draserm.policy_lexer(pol);
BEGIN
  RETURN (draserm.text_set(pol, l.obj, l.charset)).encoding;
END $$;

-- The client encodings of the servers a policy's commands may go to: the
-- sets its lexer reads, or the one of them its CHARSET names (empty when
-- it names one the lexer does not read: no server may take them), or for
-- a default lexer that names none the set of draserm.text_set. Null for no
-- policy of that id: any server.
CREATE OR REPLACE FUNCTION draserm.policy_sets(pol integer) RETURNS text[]
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  l record;
  sets text[];
  one text;
BEGIN
  IF pol IS NULL OR NOT EXISTS (SELECT 1 FROM dr$policy p WHERE p.pol_id = pol) THEN
    RETURN NULL;
  END IF;
  l := draserm.policy_lexer(pol);
  sets := (draserm.lexer(l.obj)).sets;
  one := coalesce(l.charset, (draserm.text_set(pol, l.obj, l.charset)).encoding);
  IF one IS NOT NULL THEN
    sets := CASE WHEN one = ANY (sets) THEN ARRAY[one] ELSE '{}' END;
  END IF;
  RETURN sets;
END $$;

-- The same for a command's policy argument, as its sender wrote it: null
-- for one that is no policy id.
CREATE OR REPLACE FUNCTION draserm.policy_sets(pol text) RETURNS text[]
LANGUAGE sql STABLE AS $$
  SELECT CASE WHEN btrim(pol) ~ '^[0-9]{1,9}$' THEN draserm.policy_sets(btrim(pol)::integer) END
$$;

-- True when a server that lives would take a command of the personality
-- letter pers (null: any server will do) and speaks one of sets (null: any
-- set will do). A server whose sign stands is found by it, as in
-- draserm.serving; only when none is, the activity of every backend is
-- read afresh.
CREATE OR REPLACE FUNCTION draserm.serving(pers text, box text, sets text[]) RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF sets IS NULL OR box IS NOT NULL THEN
    RETURN draserm.serving(pers, box);
  END IF;
  IF EXISTS (SELECT 1 FROM draserm.server s JOIN draserm.standing_sign g
                ON g.pid = s.backend_pid AND g.login = s.backend_login
               AND g.started IS NOT DISTINCT FROM s.backend_start
              WHERE (pers IS NULL OR position(pers IN coalesce(s.person_mask, '')) > 0)
                AND (s.speaks IS NULL OR s.speaks = ANY (sets))) THEN
    RETURN true;
  END IF;
  PERFORM pg_stat_clear_snapshot();
  RETURN EXISTS (SELECT 1 FROM draserm.server s
                  WHERE (pers IS NULL OR position(pers IN coalesce(s.person_mask, '')) > 0)
                    AND (s.speaks IS NULL OR s.speaks = ANY (sets))
                    AND draserm.backend_live(s.backend_pid, s.backend_login, s.backend_start));
END $$;
REVOKE ALL ON FUNCTION draserm.serving(text, text, text[]) FROM PUBLIC;

-- How the sets of a policy read: "JA16EUC or JA16SJIS".
CREATE OR REPLACE FUNCTION draserm.set_list(sets text[], conj text DEFAULT 'or') RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT CASE WHEN cardinality(n) < 2 THEN n[1]
              ELSE array_to_string(n[1:cardinality(n) - 1], ', ') || ' ' || conj || ' '
                   || n[cardinality(n)] END
    FROM (SELECT ARRAY(SELECT DISTINCT ON (draserm.set_name(x)) draserm.set_name(x)
                         FROM unnest(sets) WITH ORDINALITY u (x, k)
                        ORDER BY draserm.set_name(x), k) AS n) q
$$;

-- Why no running server of the personality letter pers (null: any) takes
-- the commands or changed rows of policy pol, for the set its lexer
-- reads; null when one does. What names the work ("command 11
-- (populate_index)", say).
CREATE OR REPLACE FUNCTION draserm.unserved(what text, pers text, pol integer) RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  l record;
  lx record;
  t record;
  unnamed text;
  sets text[] := draserm.policy_sets(pol);
  none text := CASE WHEN pers IS NULL THEN 'none'
                    ELSE format('none with %s in its personality', pers) END;
  hint text;
BEGIN
  IF sets IS NULL OR draserm.serving(pers, NULL, sets) THEN
    RETURN NULL;
  END IF;
  l := draserm.policy_lexer(pol);
  lx := draserm.lexer(l.obj);
  t := draserm.text_set(pol, l.obj, l.charset);
  -- (for a default lexer that names no CHARSET: which set its text is read in)
  unnamed := format('its lexer preference names no CHARSET, so its text is read in %s, %s',
                    draserm.set_name(t.encoding),
                    CASE WHEN t.built THEN 'the set its index was built in'
                         ELSE 'the site''s default set (CHARSET of dr_utl.setting)' END);
  IF cardinality(sets) = 0 AND t.encoding IS NOT NULL THEN
    RETURN format('no server can take %s for policy %s: %s, which its lexer, the default lexer, '
                  'does not read: name the set of its text with CHARSET on its lexer preference '
                  '(one of %s)', what, pol, unnamed, draserm.set_list(lx.sets));
  END IF;
  IF cardinality(sets) = 0 THEN
    RETURN format('no server can take %s for policy %s: its lexer, the %s lexer, reads %s, and '
                  'its lexer preference names %s with CHARSET: name one of the sets the lexer '
                  'reads there, or none', what, pol, lx.what, draserm.set_list(lx.sets),
                  draserm.set_name(l.charset));
  END IF;
  hint := format('start one whose NLS_LANG names %s (NLS_LANG=AMERICAN_AMERICA.%s veksrv -user '
                 '%s@%s -personality %s, say); dispatcher.servers lists the running servers and '
                 'the sets they speak',
                 CASE WHEN cardinality(sets) > 1 THEN 'one of them' ELSE 'it' END,
                 draserm.set_name(sets[1]), dispatcher.login(), current_database(),
                 coalesce(pers, 'DQM'));
  IF l.charset IS NOT NULL THEN
    RETURN format('no running server takes %s for policy %s: its text is read in %s, the set '
                  'its lexer preference names with CHARSET, and %s speaks it: %s', what, pol,
                  draserm.set_name(l.charset), none, hint);
  END IF;
  IF t.encoding IS NOT NULL THEN
    RETURN format('no running server takes %s for policy %s: %s, and %s speaks it: %s; text of '
                  'another set names that set with CHARSET on its lexer preference', what, pol,
                  unnamed, none, hint);
  END IF;
  RETURN format('no running server takes %s for policy %s: its lexer, the %s lexer, reads %s, '
                'and %s speaks %s: %s', what, pol, lx.what, draserm.set_list(sets), none,
                CASE WHEN cardinality(sets) > 1 THEN 'any of them' ELSE 'it' END, hint);
END $$;
REVOKE ALL ON FUNCTION draserm.unserved(text, text, integer) FROM PUBLIC;
