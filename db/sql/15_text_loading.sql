-- The attributes of the text-loading kinds. A source's preferences set them
-- by name in dr$preference_attribute; the server reads them by ordinal.
-- Class 10, the directory reader (object ids 0 and 1): DIRECTORY, the folder
-- whose files are loaded (each file is deleted once loaded).
-- Class 9, the plain translator (object ids 0 and 1): FILE_NAMES, 1 when a
-- record's body is one line naming the file (inside the folder) that holds
-- its text. The user-program translator (object id 2): PROGRAM, a program
-- in $KESTRIN_HOME/bin run with an input file and the load file to write,
-- and PROGRAM_TIMEOUT (seconds it may run on one file, 0 none; 60 by
-- default).
-- Class 8, the loader engine (object ids 0 and 1): CHARSET, the character
-- set the source's files are written in (see srcq.source_set), which the
-- listener hands its batches out by; the engine reads them in its
-- server's set, which is that one.
INSERT INTO dr$object_attribute AS oa (oat_cla_id, oat_obj_id, oat_name, oat_ordinal, oat_datatype)
VALUES (10, 0, 'DIRECTORY', 1, 'STRING'),
       (10, 1, 'DIRECTORY', 1, 'STRING'),
       (9, 0, 'FILE_NAMES', 1, 'NUMBER'),
       (9, 1, 'FILE_NAMES', 1, 'NUMBER'),
       (9, 2, 'PROGRAM', 1, 'STRING'),
       (9, 2, 'PROGRAM_TIMEOUT', 2, 'NUMBER'),
       (8, 0, 'CHARSET', 1, 'STRING'),
       (8, 1, 'CHARSET', 1, 'STRING')
ON CONFLICT (oat_cla_id, oat_obj_id, oat_name) DO UPDATE
   SET oat_ordinal = excluded.oat_ordinal, oat_datatype = excluded.oat_datatype;

-- How far the records of a source's file went in, kept by the loader in
-- the transaction of each batch it commits, so that a batch tried again
-- (after records were refused, or after its server died) goes on after
-- them instead of loading them a second time: records, how many of the
-- file's first records were dealt with (each is in the table, or is one
-- of refused), and refused, the numbers (from 1) of records refused (by
-- the table, a duplicate key too, or by the loader), which are not in the
-- table and which a try again takes once more. A file is known by what it was when
-- the reader listed it: its inode, size and modification time
-- (nanoseconds); a file that changed starts again from its first record.
-- The row goes once the file has loaded whole.
CREATE TABLE IF NOT EXISTS srcq.file_progress (
  src_id  integer NOT NULL,
  inode   bigint NOT NULL,
  size    bigint NOT NULL,
  mtime   bigint NOT NULL,
  records integer NOT NULL,
  PRIMARY KEY (src_id, inode)
);
CALL dr_def.add_column('srcq.file_progress', 'refused', $d$integer[] NOT NULL DEFAULT '{}'$d$);

-- Inserts records of a load file into its source's table with the rights
-- of the source's owner, inside the fence (see dr_utl.write_as), so that a
-- trigger, default, check or rule of his table runs as he: a batch of
-- records in one call, so that the fence is set up once for all of them.
-- tab is the table (owner.name). vals holds the records' values one after
-- the other, a value of each column of atts a record (the columns' numbers,
-- attnum, as the loader read the table's shape), each the bytes the loader
-- read; lens their lengths (-1 for NULL). A column of atts that the table
-- no longer has (dropped since the loader read it) fails the call: its
-- records are refused, and the next try reads the table anew. Every value
-- is bound: the statement that inserts them names the table, its columns
-- and their types, and nothing a record holds. A value is read in the
-- character set enc (the server's; null: the database's own) and given to
-- its column's type as its text, but in the column raw (its place in atts
-- from 1; 0 for none), which takes the bytes themselves. The rows go in
-- with one INSERT; when it fails, one at a time, each in a subtransaction
-- of its own, so that a row refused is passed over and the rows after it
-- go in. A row refused with a duplicate key that the table holds already
-- with the same values (a file mended and queued again brings back the
-- records that went in before) is no refusal: it comes back with the code
-- 'same'. Such rows are looked for first, the whole batch in one statement
-- by the key of the table's unique index, and the rest of the batch goes
-- in with one INSERT again; one at a time only when that fails too (or the
-- table has no such key). The refused rows come back: k the row's place in
-- the batch (from 1), code the SQLSTATE, msg the database's text. A
-- cancelled statement (the server's stop, a time-out) is no refusal: it
-- fails the call. An owner
-- that is no role but a schema of the servers' own (see read_role) writes
-- as the servers' login. Checks deferred by his code fire inside; a
-- failure there fails the whole call and nothing of it stays. With a
-- file's identity (src, ino, sz, mt), how far the file went in is kept in
-- the same transaction (see srcq.file_progress), so that a batch tried
-- again passes over exactly the records that went in: nums are the file's
-- numbers (from 1) of the batch's records, refs those of records the
-- loader refused itself; the records up to the batch's last are dealt
-- with, those refused (by the table or the loader) are kept as refused,
-- and one kept as refused that went in now is kept so no longer.
DROP PROCEDURE IF EXISTS dr_utl.load_as(text, text, integer, bigint, bigint, bigint, integer);
DROP FUNCTION IF EXISTS dr_utl.load_rows(text, text, text, integer, bigint, bigint, bigint, integer);
DROP FUNCTION IF EXISTS dr_utl.load_rows(text, text, bytea, integer[], integer, integer, text, integer,
                                         bigint, bigint, bigint, integer);
CREATE OR REPLACE FUNCTION dr_utl.load_rows(usr text, tab text, vals bytea, lens integer[],
                                            atts integer[], raw integer, enc text, src integer,
                                            ino bigint, sz bigint, mt bigint, nums integer[],
                                            refs integer[])
RETURNS TABLE (k integer, code text, msg text)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  rel regclass;
  uid oid;
  own boolean;
  u record;
  fn text;
  ins text;
  cols text;
  exprs text;
  rexprs text;
  same text;
  vals_of text;
  keyeq text;
  alleq text;
  cmp text;
  rest text;
  body text;
  rows integer;
  ks integer[];
  codes text[];
  msgs text[];
  ncols integer;
  bad integer[];
  toolong text;
BEGIN
  IF tab IS NULL OR tab !~ '^[A-Za-z_][A-Za-z0-9_$]*([.][A-Za-z_][A-Za-z0-9_$]*)?$' THEN
    CALL dr_def.raise_error(format('%s is not a table''s name', left(coalesce(tab, 'null'), 200)));
  END IF;
  rel := to_regclass(tab);
  IF rel IS NULL THEN
    CALL dr_def.raise_error(format('%s is not a table''s name', tab));
  END IF;
  ncols := cardinality(atts);
  IF ncols IS NULL OR ncols < 1 OR array_ndims(atts) <> 1 OR array_ndims(lens) IS DISTINCT FROM 1
     OR cardinality(lens) % ncols <> 0
     OR (src IS NOT NULL AND cardinality(nums) IS DISTINCT FROM cardinality(lens) / ncols) THEN
    CALL dr_def.raise_error('not a load of records');
  END IF;
  IF (SELECT count(*) FROM unnest(atts) ua(att)
        JOIN pg_attribute y ON y.attrelid = rel AND y.attnum = ua.att
       WHERE y.attnum > 0 AND NOT y.attisdropped) <> ncols THEN
    CALL dr_def.raise_error(format('table %s changed while its load file was read: a column its '
                                   'records were read for is gone (the next try reads the table anew)', tab));
  END IF;
  vals := coalesce(vals, ''::bytea);  -- records of nulls alone
  rows := cardinality(lens) / ncols;
  enc := coalesce(enc, getdatabaseencoding());
  -- The columns of the records' values in the table's order, each
  -- type named with its schema, so that no type of the owner's own stands
  -- in for it: as the batch's INSERT reads them (v.a, the record's values,
  -- $4 the set), and as the INSERT of one record does (dr_v and dr_e, see
  -- below).
  SELECT string_agg(format('%I', a.attname), ', ' ORDER BY a.attnum),
         string_agg(CASE WHEN a.j = raw THEN format('v.a[%s]', a.j)
                    ELSE format('pg_catalog.convert_from(v.a[%s], $4)::%I.%I',
                                a.j, tn.nspname, t.typname) END,
                    ', ' ORDER BY a.attnum),
         string_agg(CASE WHEN a.j = raw THEN format('dr_v[%s]', a.j)
                    ELSE format('pg_catalog.convert_from(dr_v[%s], dr_e)::%I.%I',
                                a.j, tn.nspname, t.typname) END,
                    ', ' ORDER BY a.attnum),
         -- (a record's row as it stands, each column compared as its type
         -- compares: $1 the record's values, $2 the set; planned with
         -- them, so that the table's indexes find it)
         string_agg(format('CASE WHEN $1[%s] IS NULL THEN t.%I IS NULL ELSE t.%I = %s END',
                           a.j, a.attname, a.attname,
                           CASE WHEN a.j = raw THEN format('$1[%s]', a.j)
                           ELSE format('pg_catalog.convert_from($1[%s], $2)::%I.%I',
                                       a.j, tn.nspname, t.typname) END),
                    ' AND ' ORDER BY a.attnum),
         -- (the rows of the batch that stand already as they would be
         -- written: joined with the table by the key of its unique index,
         -- every column compared as its type compares)
         string_agg(format('t.%I = %s', a.attname, a.v), ' AND ' ORDER BY a.attnum)
           FILTER (WHERE a.attnum = ANY (k.cols)),
         string_agg(format('t.%I IS NOT DISTINCT FROM %s', a.attname, a.v), ' AND ' ORDER BY a.attnum)
    INTO cols, exprs, rexprs, same, keyeq, alleq
    FROM (SELECT x.*, CASE WHEN x.j = raw THEN format('v.a[%s]', x.j)
                      ELSE format('pg_catalog.convert_from(v.a[%s], $4)::%I.%I',
                                  x.j, xn.nspname, xt.typname) END AS v
            FROM (SELECT y.attname, y.attnum, y.atttypid, ua.j
                    FROM unnest(atts) WITH ORDINALITY ua(att, j)
                    JOIN pg_attribute y ON y.attrelid = rel AND y.attnum = ua.att
                   WHERE y.attnum > 0 AND NOT y.attisdropped) x
            JOIN pg_type xt ON xt.oid = x.atttypid
            JOIN pg_namespace xn ON xn.oid = xt.typnamespace) a
    JOIN pg_type t ON t.oid = a.atttypid
    JOIN pg_namespace tn ON tn.oid = t.typnamespace
    -- The key: of the primary key, else of the unique index of fewest
    -- columns, that is checked at once, over plain columns, for every row,
    -- all of them columns the records have values of. A record of the
    -- batch whose key stands is refused by it, whatever else the table
    -- checks.
    LEFT JOIN LATERAL (
      SELECT q.cols FROM (
        SELECT (SELECT pg_catalog.array_agg(kc.c) FROM unnest(i.indkey::int2[]) WITH ORDINALITY kc(c, o)
                 WHERE kc.o <= i.indnkeyatts) AS cols, i.indisprimary, i.indnkeyatts, i.indexrelid
          FROM pg_index i
         WHERE i.indrelid = rel AND i.indisunique AND i.indimmediate AND i.indisvalid
           AND i.indpred IS NULL AND i.indexprs IS NULL) q
       WHERE q.cols::integer[] <@ atts
       ORDER BY q.indisprimary DESC, q.indnkeyatts, q.indexrelid LIMIT 1) k ON true;
  -- The database's refusal of a value too long for its column names no
  -- column: the refusal of a record says which, the first of the columns
  -- of a bounded length (varchar(n), char(n)) whose value is longer, as the
  -- INSERT of one record reads it.
  SELECT coalesce('CASE ' || string_agg(
           format('WHEN dr_v[%s] IS NOT NULL AND pg_catalog.length(pg_catalog.rtrim('
                  'pg_catalog.convert_from(dr_v[%s], dr_e), '' '')) > %s THEN %L',
                  x.j, x.j, x.atttypmod - 4, format(' (column %s holds at most %s characters)', x.attname,
                                                     x.atttypmod - 4)),
           ' ' ORDER BY x.attnum) || ' ELSE '''' END', '''''')
    INTO toolong
    FROM (SELECT y.attname, y.attnum, y.atttypid, y.atttypmod, ua.j
            FROM unnest(atts) WITH ORDINALITY ua(att, j)
            JOIN pg_attribute y ON y.attrelid = rel AND y.attnum = ua.att
           WHERE y.attnum > 0 AND NOT y.attisdropped) x
   WHERE x.atttypid IN ('pg_catalog.varchar'::regtype, 'pg_catalog.bpchar'::regtype) AND x.atttypmod > 4
     AND x.j <> raw;
  -- $1 the values, $2 their lengths, $3 values a row, $4 the set they are
  -- read in. Each value is cut from the bytes where the lengths before it
  -- end.
  vals_of := 'SELECT pg_catalog.array_agg(CASE WHEN y.l >= 0 THEN pg_catalog.substring($1, y.s, y.l) END'
             ' ORDER BY y.o) AS a, y.r FROM ('
             'SELECT x.l, x.o, (x.o - 1) / $3 AS r, (pg_catalog.sum(CASE WHEN x.l > 0 THEN x.l ELSE 0 END)'
             ' OVER (ORDER BY x.o) - CASE WHEN x.l > 0 THEN x.l ELSE 0 END + 1)::integer AS s'
             ' FROM pg_catalog.unnest($2) WITH ORDINALITY AS x(l, o)) y'
             ' GROUP BY y.r ORDER BY y.r';
  ins := format('INSERT INTO %s (%s) SELECT %s FROM (%s) v', rel, cols, exprs, vals_of);
  -- The rows (from 1) of the batch that stand already, as $1 to $4 give
  -- them; and the batch but the rows of $5. None without a key.
  IF keyeq IS NOT NULL THEN
    cmp := format('SELECT pg_catalog.array_agg(v.r + 1 ORDER BY v.r) FROM (%s) v JOIN %s t ON %s WHERE %s',
                  vals_of, rel, keyeq, alleq);
    rest := format('INSERT INTO %s (%s) SELECT %s FROM (%s) v WHERE v.r + 1 <> ALL ($5)',
                   rel, cols, exprs, vals_of);
  END IF;
  usr := dr_utl.role_name(usr);  -- a source's owner as the dictionary writes it
  SELECT x.uid, x.own INTO uid, own FROM dr_utl.read_role(usr) x;
  IF own THEN
    SELECT * INTO u FROM dr_utl.enter_user(session_user::text);
  ELSE
    SELECT * INTO u FROM dr_utl.enter_user(usr);
    PERFORM set_config('role', usr, true);
  END IF;
  fn := format('pg_temp.%I', 'dr_load_for_' || u.uid);
  same := format('SELECT EXISTS (SELECT FROM %s t WHERE %s)', rel, same);
  -- The rows go in with one INSERT. When it fails, one at a time: each
  -- record's values are cut where the last one's ended, so that the batch
  -- is cut once whatever its size, and go in through one INSERT, the same
  -- for every record and planned once (the function is made anew for each
  -- call, with the table's columns in it, and never a value). A record
  -- refused with a duplicate key is looked for as it would stand; a
  -- table that cannot be compared so (a type without equality, no right
  -- to read it) counts it refused.
  -- The body goes in as a quoted literal: no name of a table, column or
  -- type can end it, whatever it holds ($ signs and quotes included).
  body := format($f$
#variable_conflict use_variable
DECLARE
  dr_v bytea[];
  dr_at integer := 1;
  dr_len integer;
  dr_same boolean;
  dr_stand integer[];
  dr_done boolean := false;
  dr_detail text;
BEGIN
  BEGIN
    EXECUTE ins USING b, l, n, dr_e;
  EXCEPTION WHEN OTHERS THEN
    -- The rows that stand already, found at once; the rest go in together
    -- when they can. A table that cannot be compared so (a type without
    -- equality, no right to read it) has none found.
    IF cmp IS NOT NULL THEN
      BEGIN
        EXECUTE cmp INTO dr_stand USING b, l, n, dr_e;
      EXCEPTION WHEN OTHERS THEN
        dr_stand := NULL;
      END;
    END IF;
    IF pg_catalog.cardinality(dr_stand) > 0 THEN
      BEGIN
        EXECUTE rest USING b, l, n, dr_e, dr_stand;
        dr_done := true;
      EXCEPTION WHEN OTHERS THEN
        NULL;
      END;
    END IF;
    IF dr_done THEN
      FOREACH k IN ARRAY dr_stand LOOP
        code := 'same';
        msg := 'the row stands already with the same values';
        RETURN NEXT;
      END LOOP;
    END IF;
    FOR i IN 1 .. rows LOOP
      EXIT WHEN dr_done;
      dr_v := '{}';
      FOR j IN (i - 1) * n + 1 .. i * n LOOP
        dr_len := l[j];
        IF dr_len >= 0 THEN
          dr_v := pg_catalog.array_append(dr_v, pg_catalog.substring(b, dr_at, dr_len));
          dr_at := dr_at + dr_len;
        ELSE
          dr_v := pg_catalog.array_append(dr_v, NULL::bytea);
        END IF;
      END LOOP;
      IF i = ANY (dr_stand) THEN
        k := i;
        code := 'same';
        msg := 'the row stands already with the same values';
        RETURN NEXT;
        CONTINUE;
      END IF;
      BEGIN
        INSERT INTO %s (%s) VALUES (%s);
      EXCEPTION WHEN OTHERS THEN
        k := i;
        code := SQLSTATE;
        msg := SQLERRM;
        IF code = '22001' THEN
          msg := msg || %s;
        END IF;
        IF code = '23505' THEN
          -- (which key: the database says it in the error's detail,
          -- "Key (id)=(5) already exists.")
          GET STACKED DIAGNOSTICS dr_detail = PG_EXCEPTION_DETAIL;
          IF dr_detail <> '' THEN
            msg := msg || ': ' || dr_detail;
          END IF;
          BEGIN
            EXECUTE %L INTO dr_same USING dr_v, dr_e;
          EXCEPTION WHEN OTHERS THEN
            dr_same := false;
          END;
          IF dr_same THEN
            code := 'same';
          END IF;
        END IF;
        RETURN NEXT;
      END;
    END LOOP;
  END;
  PERFORM dr_utl.settle();
END $f$, rel, cols, rexprs, toolong, same);
  EXECUTE format('CREATE OR REPLACE FUNCTION %s(ins text, b bytea, l integer[], n integer, rows integer, '
                 'dr_e text, cmp text, rest text) RETURNS TABLE (k integer, code text, msg text) LANGUAGE plpgsql '
                 'SECURITY DEFINER SET search_path = "$user", public AS %L', fn, body);
  EXECUTE format('SELECT array_agg(x.k ORDER BY x.k), array_agg(x.code ORDER BY x.k), '
                 'array_agg(x.msg ORDER BY x.k) FROM %s($1, $2, $3, $4, $5, $6, $7, $8) x', fn)
    INTO ks, codes, msgs USING ins, vals, lens, ncols, rows, enc, cmp, rest;
  PERFORM set_config('role', 'none', true);
  CALL dr_utl.leave_user(u.names, u.vals, u.locks, u.cursors);
  IF src IS NOT NULL THEN
    -- The records refused here (a duplicate key too) and by the loader;
    -- every other record of the batch is in the table, or stood there
    -- already with the same values.
    bad := ARRAY(SELECT DISTINCT x FROM (SELECT nums[y.k] FROM unnest(ks, codes) AS y(k, c)
                                          WHERE y.c <> 'same'
                                         UNION ALL SELECT unnest(refs)) AS z(x)
                  WHERE x IS NOT NULL ORDER BY x);
    INSERT INTO srcq.file_progress AS p (src_id, inode, size, mtime, records, refused)
    VALUES (src, ino, sz, mt, (SELECT max(x) FROM unnest(nums) x), bad)
    ON CONFLICT (src_id, inode) DO UPDATE
       SET size = excluded.size, mtime = excluded.mtime,
           records = CASE WHEN p.size = excluded.size AND p.mtime = excluded.mtime
                          THEN greatest(p.records, excluded.records) ELSE excluded.records END,
           refused = ARRAY(SELECT DISTINCT x
                             FROM unnest(CASE WHEN p.size = excluded.size AND p.mtime = excluded.mtime
                                              THEN p.refused ELSE '{}' END || excluded.refused) x
                            WHERE x = ANY (excluded.refused) OR x <> ALL (nums)
                            ORDER BY x);
  END IF;
  RETURN QUERY SELECT * FROM unnest(ks, codes, msgs);
END $$;
