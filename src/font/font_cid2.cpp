// CIDFontType 2 font objects: the record's finalisation and the CIDFont
// made from a Type 42 font for writers that need one.
#include "font/font_cid2.h"

#include <cstring>

#include "base/errors.h"

namespace {

void cid2_finalize(void *vfont)
{
    auto *font = static_cast<qm_font_cid2 *>(vfont);
    if (font->cidsi_strings)
        qm_free_object(font->memory, font->cidsi_strings, "buildfont11(CIDSystemInfo)");
    font->cidsi_strings = nullptr;
    qm_font_finalize(vfont);
}

int identity_CIDMap_proc(qm_font_cid2 *font, qm_glyph glyph)
{
    const qm_glyph cid = glyph - qm_min_cid_glyph;
    if (cid >= (qm_glyph)font->cidata.CIDCount)
        qm_return_error(qm_error_rangecheck);
    return (int)cid;
}

}  // namespace

const qm_memory_struct_type_t st_qm_font_cid2 =
    qm_st_simple(sizeof(qm_font_cid2), "qm_font_cid2", cid2_finalize);

int qm_font_cid2_from_type42(qm_font_cid2 **ppfcid, qm_font_type42 *pfont42, int wmode,
                             qm_memory_t *mem)
{
    auto *pfcid = static_cast<qm_font_cid2 *>(
        qm_alloc_struct(mem, &st_qm_font_cid2, "qm_font_cid2_from_type42"));
    if (!pfcid)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pfcid), 0, sizeof(*pfcid));
    static_cast<qm_font_type42 &>(*pfcid) = *pfont42;
    pfcid->memory = mem;
    pfcid->next = pfcid->prev = nullptr;
    pfcid->dir = nullptr;
    pfcid->is_cached = false;
    pfcid->data.is_resource = false;
    // The length table and GSUB copy belong to the Type 42 font: the copy
    // measures glyphs from loca and substitutes nothing.
    pfcid->data.len_glyphs = nullptr;
    pfcid->data.gsub = nullptr;
    pfcid->data.gsub_size = 0;
    qm_notify_init(&pfcid->notify_list, mem);
    pfcid->id = qm_next_ids(mem, 1);
    pfcid->base = pfcid;
    pfcid->FontType = ft_CID_TrueType;
    pfcid->WMode = wmode;
    pfcid->cidata.CIDSystemInfo = qm_cid_system_info_t{};
    pfcid->cidata.CIDCount = (int)pfont42->data.numGlyphs;
    pfcid->cidata.GDBytes = 2;
    pfcid->MetricsCount = 0;
    pfcid->CIDMap_proc = identity_CIDMap_proc;
    *ppfcid = pfcid;
    return 0;
}
