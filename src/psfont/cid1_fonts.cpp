// CIDFontType 1 fonts (FontType 10): CIDFonts whose glyphs a BuildGlyph
// procedure draws, and the reading of CIDSystemInfo dictionaries.
#include <cstring>

#include "base/errors.h"
#include "font/font_cid.h"
#include "psfont/cid2_fonts.h"
#include "psfont/cid_system_info.h"
#include "psfont/font_building.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iutil.h"

// Builds a CIDFont in two stages: the Registry and Ordering strings are first only referred to
// where they lie in the dictionary, then copied into one block that the font owns. The builder
// reads CIDSystemInfo before the font exists, makes the copy, installs the scaling procedure and
// defines the font last. Scaling repeats the copy, so that no two fonts share a block. The
// FontType 11 code calls the same reading and copying functions, and its operators are registered
// in the table at the end.
static int cidsi_string(const ref *pdict, const char *key, qm_const_string *pstr)
{
    ref *p = nullptr;
    if (dict_find_string(pdict, key, &p) <= 0)
        qm_return_error(qm_error_rangecheck);
    if (!r_has_type(p, t_string))
        return check_type_failed(p);
    if (!r_has_attr(p, a_read))
        qm_return_error(qm_error_invalidaccess);
    pstr->data = p->value.const_bytes;
    pstr->size = r_size(p);
    return 0;
}

// A CIDSystemInfo dictionary; the strings are referred to.
int cid_system_info_param(qm_cid_system_info_t *pcidsi, const ref *prcidsi)
{
    if (!r_has_type(prcidsi, t_dictionary))
        return check_type_failed(prcidsi);
    int code;
    if ((code = cidsi_string(prcidsi, "Registry", &pcidsi->Registry)) < 0 ||
        (code = cidsi_string(prcidsi, "Ordering", &pcidsi->Ordering)) < 0)
        return code;
    // The default of -1 lies outside the accepted range of 0 to 0x7fffffff. A positive code is
    // folded to 0, so callers see just success or an error.
    code = dict_int_param(prcidsi, "Supplement", 0, 0x7fffffff, -1, &pcidsi->Supplement);
    return code < 0 ? code : 0;
}

// The CIDSystemInfo of a CIDFont dictionary (required: rangecheck).
int cid_font_system_info_param(qm_cid_system_info_t *pcidsi, const ref *op)
{
    ref *prcidsi = nullptr;
    if (dict_find_string(op, "CIDSystemInfo", &prcidsi) <= 0)
        qm_return_error(qm_error_rangecheck);
    return cid_system_info_param(pcidsi, prcidsi);
}

// Puts both strings into one allocation, Ordering directly after Registry and without terminators:
// sizes 5 and 6 take 11 bytes, with Ordering at offset 5. *pstrings receives the start of the
// block, and on VMerror neither it nor *dst is changed.
int cid_copy_system_info(qm_memory_t *mem, client_name_t cname, const qm_cid_system_info_t &src,
                         qm_cid_system_info_t *dst, byte **pstrings)
{
    const uint n = src.Registry.size + src.Ordering.size;
    // Two empty strings still ask for one byte, so a null result can only mean that the allocation
    // failed.
    byte *copy = qm_alloc_bytes(mem, n ? n : 1, cname);
    if (copy == nullptr)
        qm_return_error(qm_error_VMerror);
    if (src.Registry.size)
        std::memcpy(copy, src.Registry.data, src.Registry.size);
    if (src.Ordering.size)
        std::memcpy(copy + src.Registry.size, src.Ordering.data, src.Ordering.size);
    *pstrings = copy;
    dst->Registry = {copy, src.Registry.size};
    dst->Ordering = {copy + src.Registry.size, src.Ordering.size};
    dst->Supplement = src.Supplement;
    return 0;
}

namespace {

// Points the font's CIDSystemInfo at its own copy of the two strings.
int copy_cidsi_strings(qm_font_cid1 *pcid, const qm_cid_system_info_t &cidsi)
{
    return cid_copy_system_info(pcid->memory, "buildfont10(CIDSystemInfo)", cidsi,
                                &pcid->cidata.CIDSystemInfo, &pcid->cidsi_strings);
}

// A scaled CIDFontType 1 font owns its copy of the strings too.
int zcid1_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                    qm_font **ppfont)
{
    auto *pcid = static_cast<qm_font_cid1 *>(*ppfont);
    // A local copy, because the destination of the copying below is this same field of the same
    // font.
    const qm_cid_system_info_t cidsi = pcid->cidata.CIDSystemInfo;
    // Cleared first, so a failed allocation leaves null here and not a pointer to a block this
    // font did not allocate.
    pcid->cidsi_strings = nullptr;
    int code = copy_cidsi_strings(pcid, cidsi);
    if (code < 0)
        return code;
    return zbase_make_font(dir, oldfont, pmat, ppfont);
}

// <key> <dict> .buildfont10 <key> <dict>
int zbuildfont10(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    build_proc_refs build;
    int code = build_qm_font_procs(op, &build);
    if (code < 0)
        return code;
    qm_cid_system_info_t cidsi;
    if ((code = cid_font_system_info_param(&cidsi, op)) < 0)
        return code;
    make_null(&build.BuildChar);
    qm_font_base *pfont = nullptr;
    code = build_qm_simple_font(i_ctx_p, op, &pfont, ft_CID_user_defined, &st_qm_font_cid1, &build,
                                bf_Encoding_optional | bf_UniqueID_ignored);
    // A positive code ends the operator with success too; the set-up below runs only after exactly
    // 0.
    if (code != 0)
        return code < 0 ? code : 0;
    auto *pcid = static_cast<qm_font_cid1 *>(pfont);
    // The font keeps its own copy: the dictionary's strings may move.
    if ((code = copy_cidsi_strings(pcid, cidsi)) < 0) {
        // The font is not defined yet at this point, so it is freed here before the error is
        // returned.
        qm_free_object(pfont->memory, pfont, "buildfont(font)");
        return code;
    }
    pcid->procs.make_font = zcid1_make_font;
    pcid->cidata.CIDCount = 0;
    pcid->cidata.GDBytes = 0;
    return define_qm_font(i_ctx_p, pfont);
}

}  // namespace

extern const op_def zfcid1_op_defs[] = {
    {"2.buildfont10", zbuildfont10},
    {"2.buildfont11", zbuildfont11},
    {"2.type11mapcid", ztype11mapcid},
    {"5.fillCIDMap", zfillCIDMap},
    {"1.fillIdentityCIDMap", zfillIdentityCIDMap},
    {nullptr, nullptr},
};
