// CID-keyed fonts: CIDFontType 1 records and the CIDSystemInfo queries.
#include "font/font_cid.h"
#include "font/font_cid2.h"

#include <cstring>

#include "font/font_cid0.h"

namespace {

void cid1_finalize(void *vfont)
{
    // A record whose cidsi_strings is null skips the free, and the common finaliser runs in either
    // case.
    auto *font = static_cast<qm_font_cid1 *>(vfont);
    if (font->cidsi_strings)
        qm_free_object(font->memory, font->cidsi_strings, "buildfont10(CIDSystemInfo)");
    font->cidsi_strings = nullptr;
    qm_font_finalize(vfont);
}

bool same_bytes(const qm_const_string &a, const qm_const_string &b)
{
    // Comparing sizes first keeps memcmp inside both strings, and two empty strings match without
    // memcmp seeing their data pointers, which may be null.
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

}  // namespace

const qm_memory_struct_type_t st_qm_font_cid1 =
    qm_st_simple(sizeof(qm_font_cid1), "qm_font_cid1", cid1_finalize);

const qm_cid_system_info_t *qm_font_cid_system_info(const qm_font *font)
{
    // The cast must follow FontType: cidata lies behind the Type 42 part in qm_font_cid2 but
    // directly after the base in the others. The result points into the font and dies with it.
    if (font->FontType == ft_CID_TrueType)
        return &static_cast<const qm_font_cid2 *>(font)->cidata.CIDSystemInfo;
    if (font->FontType == ft_CID_user_defined)
        return &static_cast<const qm_font_cid1 *>(font)->cidata.CIDSystemInfo;
    if (font->FontType == ft_CID_encrypted)
        return &static_cast<const qm_font_cid0 *>(font)->cidata.CIDSystemInfo;
    return nullptr;
}

int qm_is_CIDSystemInfo_compatible(const qm_cid_system_info_t *a, const qm_cid_system_info_t *b)
{
    // Null, as the query above gives for other font types, matches nothing, not even another null.
    if (a == nullptr || b == nullptr)
        return 0;
    return same_bytes(a->Registry, b->Registry) && same_bytes(a->Ordering, b->Ordering) ? 1 : 0;
}
