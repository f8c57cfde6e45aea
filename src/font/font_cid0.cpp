// CIDFontType 0 fonts: the queries on their FDArray.
#include "font/font_cid0.h"

#include "base/errors.h"
#include "base/lib_ctx.h"

qm_font_type1 *qm_cid0_indexed_font(qm_font *font, int index)
{
    if (font->FontType != ft_CID_encrypted) {
        qm_lprintf(font->memory, "Unexpected font type: %d\n", font->FontType);
        return nullptr;
    }
    auto *pcid = static_cast<qm_font_cid0 *>(font);
    // With FDArray_size 3, indexes 0 to 2 pass; the slot itself may still hold null.
    if (index < 0 || uint(index) >= pcid->FDArray_size)
        return nullptr;
    return pcid->FDArray[index];
}

int qm_cid0_has_type2(qm_font *font)
{
    if (font->FontType != ft_CID_encrypted) {
        qm_lprintf(font->memory, "Unexpected font type: %d\n", font->FontType);
        return 0;
    }
    auto *pcid = static_cast<qm_font_cid0 *>(font);
    // Slots emptied by a freed member are skipped, and the first Type 2 member settles the answer.
    for (uint i = 0; i < pcid->FDArray_size; ++i)
        if (pcid->FDArray[i] != nullptr && pcid->FDArray[i]->FontType == ft_encrypted2)
            return 1;
    return 0;
}

int qm_cid0_glyph_fdindex(qm_font_cid0 *pfont, qm_glyph glyph, int *pfidx)
{
    // The second lookup, for CID 0, runs only when the first fails, and its success also returns
    // 0, so callers cannot tell a fallback from a direct hit. When both fail, the index is reset
    // to 0 before the error returns.
    if (pfont->glyph_data(pfont, glyph, nullptr, pfidx) >= 0 ||
        pfont->glyph_data(pfont, qm_min_cid_glyph, nullptr, pfidx) >= 0)
        return 0;
    *pfidx = 0;
    qm_return_error(qm_error_invalidfont);
}
