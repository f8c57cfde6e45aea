// Type 32 (bitmap CID) fonts: .buildfont32, and .getshowoperator for the
// glyph procedure's error reports.
#include "psfont/font_building.h"
#include "psfont/text_operators.h"

namespace {

// <key> <dict> .buildfont32 <key> <dict>
int zbuildfont32(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    build_proc_refs build;
    int code = build_proc_name_refs(imemory, &build, nullptr, "%Type32BuildGlyph");
    if (code < 0)
        return code;
    qm_font_base *pfont = nullptr;
    code = build_qm_simple_font(i_ctx_p, op, &pfont, ft_CID_bitmap, &st_qm_font_base, &build,
                                bf_Encoding_optional);
    if (code < 0)
        return code;
    // Bitmaps that may be transformed; glyphs are reached by CID only.
    pfont->BitmapWidths = true;
    pfont->ExactSize = fbit_transform_bitmaps;
    pfont->InBetweenSize = fbit_transform_bitmaps;
    pfont->TransformedChar = fbit_transform_bitmaps;
    pfont->procs.encode_char = qm_no_encode_char;
    return define_qm_font(i_ctx_p, pfont);
}

// - .getshowoperator <operator>|<null>
int zgetshowoperator(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    const qm_text_enum_t *penum = op_show_find(i_ctx_p);
    if (penum != nullptr && penum->enum_client_data != nullptr) {
        make_oper(op, 0, reinterpret_cast<op_proc_t>(penum->enum_client_data));
        r_set_attrs(op, a_executable);
    } else {
        make_null(op);
    }
    return 0;
}

}  // namespace

extern const op_def zfont32_op_defs[] = {
    {"2.buildfont32", zbuildfont32},
    {"0.getshowoperator", zgetshowoperator},
    {nullptr, nullptr},
};
