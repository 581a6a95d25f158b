// Statement texts of the dictionary cache: the policy (or text-loading
// source) of an id, the preferences of a policy with their details and
// attributes, and the policy of a column specification.
#ifndef KES_DR_DRD_DRDSQL_H
#define KES_DR_DRD_DRDSQL_H

// The policy (or text-loading source) of an id. Its next to last column
// stands for what the policy's word list reads from the dictionary (its
// preference and that preference's attributes), so that a server whose
// reading is older than the dictionary (a TABLE_NAME changed since, its
// refresh not taken) can tell without reading the preference itself. The
// last names the set a default lexer that names no CHARSET reads the
// policy's text in (that of its index, or the site's), when the session
// speaks another (null when it speaks it): such a server reads that text
// with letters replaced.
inline constexpr const char DRD_POL_SQL[] =
    "SELECT pol_id, pol_name, pol_owner, COALESCE(pol_tablename, 'UNDEFINED'),"
    " COALESCE(pol_text_expr, 'UNDEFINED'), COALESCE(pol_text_type, 0),"
    " COALESCE(pol_key_name, 'UNDEFINED'), COALESCE(pol_key_type, 0),"
    " COALESCE(pol_ln_name, 'UNDEFINED'), COALESCE(pol_ln_type, 0), COALESCE(txi_suffix, '1'),"
    " (SELECT md5(w.pre || ':' || COALESCE(string_agg(a.pat_name || '#' || a.pat_seq || '='"
    " || COALESCE(a.pat_value, ''), ',' ORDER BY a.pat_name COLLATE \"C\", a.pat_seq), ''))"
    " FROM (SELECT COALESCE((SELECT pp.ppr_pre_id FROM public.dr$policy_preference pp"
    " WHERE pp.ppr_pol_id = pol_id AND pp.ppr_cla_id = 5), 5) AS pre) w"
    " LEFT JOIN public.dr$preference_attribute a ON a.pat_pre_id = w.pre GROUP BY w.pre),"
    " (SELECT draserm.set_name(x) FROM draserm.text_set(pol_id) x"
    " WHERE x <> pg_catalog.pg_client_encoding())"
    " FROM public.dr$policy LEFT JOIN public.dr$text_index ON txi_pol_id = pol_id WHERE pol_id = :cid"
    " UNION SELECT src_id, src_name, src_owner, COALESCE(src_table_name, 'UNDEFINED'),"
    " COALESCE(src_column_name, 'UNDEFINED'), src_refresh, CAST(src_next AS text),"
    " COALESCE(src_sid, 0), src_owner, COALESCE(src_sid, 0), src_name, '-', NULL"
    " FROM public.dr$source WHERE src_id = :cid";

// The preference ids of a policy, one per class.
inline constexpr const char DRD_PRFS_SQL[] = "CALL drdinte.get_preferences(:cid, :prids)";

// Name, class and object id of a preference.
inline constexpr const char DRD_PRFD_SQL[] =
    "CALL drdinte.get_pref_details(:prid, :prname, :clid, :obid)";

// The attributes of a preference, by name and sequence.
inline constexpr const char DRD_ATTR_SQL[] =
    "SELECT at.pat_name, COALESCE(at.pat_value, 'UNDEFINED'), oa.oat_ordinal,"
    " CASE oa.oat_datatype WHEN 'STRING' THEN 1 ELSE 0 END,"
    " CASE oa.oat_optional WHEN 'Y' THEN 1 ELSE 0 END"
    " FROM public.dr$preference pr, public.dr$preference_attribute at, public.dr$object_attribute oa"
    " WHERE pr.pre_id = :preference AND pr.pre_id = at.pat_pre_id"
    " AND pr.pre_obj_id = oa.oat_obj_id AND pr.pre_cla_id = oa.oat_cla_id"
    " AND oa.oat_name = at.pat_name ORDER BY at.pat_name COLLATE \"C\", at.pat_seq";

// The policy of a column specification.
inline constexpr const char DRD_COL_SQL[] = "CALL dr_utl.get_policy_id(:colspec, :cid)";

#endif
