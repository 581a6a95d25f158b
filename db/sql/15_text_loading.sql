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
-- Class 8, the loader engine (object ids 0 and 1), takes no attributes.
INSERT INTO dr$object_attribute AS oa (oat_cla_id, oat_obj_id, oat_name, oat_ordinal, oat_datatype)
VALUES (10, 0, 'DIRECTORY', 1, 'STRING'),
       (10, 1, 'DIRECTORY', 1, 'STRING'),
       (9, 0, 'FILE_NAMES', 1, 'NUMBER'),
       (9, 1, 'FILE_NAMES', 1, 'NUMBER'),
       (9, 2, 'PROGRAM', 1, 'STRING'),
       (9, 2, 'PROGRAM_TIMEOUT', 2, 'NUMBER')
ON CONFLICT (oat_cla_id, oat_obj_id, oat_name) DO UPDATE
   SET oat_ordinal = excluded.oat_ordinal, oat_datatype = excluded.oat_datatype;

-- How far the records of a source's file went in. The loader counts the
-- records of a file it has committed in the transaction of each, so that a
-- batch tried again (after a record failed, or after its server died) goes
-- on after them instead of loading them a second time. A file is known by
-- what it was when the reader listed it: its inode, size and modification
-- time (nanoseconds); a file that changed starts again from its first
-- record. The row goes once the file has loaded whole.
CREATE TABLE IF NOT EXISTS srcq.file_progress (
  src_id  integer NOT NULL,
  inode   bigint NOT NULL,
  size    bigint NOT NULL,
  mtime   bigint NOT NULL,
  records integer NOT NULL,
  PRIMARY KEY (src_id, inode)
);

-- Inserts a record of a load file into its source's table with the rights
-- of the source's owner, inside the fence (see dr_utl.write_as), so that a
-- trigger, default, check or rule of his table runs as he: stmt is the
-- loader's INSERT of the record, its values written in it as literals.
-- With a file's identity (src, ino, sz, mt), the file's count of records
-- done, n, is kept in the same transaction, as the servers, so that a
-- batch tried again passes over exactly the records that went in.
CREATE OR REPLACE PROCEDURE dr_utl.load_as(usr text, stmt text, src integer, ino bigint,
                                           sz bigint, mt bigint, n integer)
LANGUAGE plpgsql AS $$
BEGIN
  IF stmt IS NULL OR stmt !~* '^insert into ' THEN
    CALL dr_def.raise_error(format('%s is not an insert of a record', left(coalesce(stmt, 'null'), 200)));
  END IF;
  CALL dr_utl.write_as(dr_utl.role_name(usr), NULL, stmt);
  IF src IS NOT NULL THEN
    INSERT INTO srcq.file_progress (src_id, inode, size, mtime, records)
    VALUES (src, ino, sz, mt, n)
    ON CONFLICT (src_id, inode) DO UPDATE
       SET size = excluded.size, mtime = excluded.mtime, records = excluded.records;
  END IF;
END $$;
