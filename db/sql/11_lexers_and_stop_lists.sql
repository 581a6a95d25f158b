-- The attributes of the default lexer (class 4, object ids 0 and 1) and of
-- the stop lists (class 6, object ids 0 to 2). A preference sets them by
-- name in dr$preference_attribute; the server reads them by their ordinal.
-- CHARSET names the set the policy's text is written in (as NLS_LANG or the
-- database names it): its commands go to servers of that set only (see
-- draserm.policy_sets), and a server of another set refuses the policy.
-- Without it they go to the servers of the set the index was built in, or
-- of the site's default set (see draserm.text_set).
-- A stop list takes one STOP_WORD row per word (pat_seq 1, 2, ...): the
-- words are numbered in that order.
INSERT INTO dr$object_attribute AS oa (oat_cla_id, oat_obj_id, oat_name, oat_ordinal, oat_datatype)
SELECT 4, o, a.name, a.ord, a.type
  FROM (VALUES (0), (1)) AS obj (o),
       (VALUES ('SENTENCE_MARKS', 1, 'STRING'),
               ('KEPT_JOINERS', 2, 'STRING'),
               ('DROPPED_JOINERS', 3, 'STRING'),
               ('DECIMAL_MARK', 4, 'STRING'),
               ('GROUP_MARK', 5, 'STRING'),
               ('LINE_JOINERS', 6, 'STRING'),
               ('BASE_LETTERS', 7, 'NUMBER'),
               ('CHARSET', 8, 'STRING')) AS a (name, ord, type)
UNION ALL
SELECT 6, o, 'STOP_WORD', 2, 'STRING' FROM (VALUES (0), (1), (2)) AS obj (o)
ON CONFLICT (oat_cla_id, oat_obj_id, oat_name) DO UPDATE
   SET oat_ordinal = excluded.oat_ordinal, oat_datatype = excluded.oat_datatype;
