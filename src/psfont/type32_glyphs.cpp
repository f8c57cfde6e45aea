// Type 32 glyph records: .makeglyph32 writes the metrics record of a bitmap
// glyph, .getmetrics32 reads one back, .removeglyphs purges cached glyphs.
#include <cmath>
#include <cstdint>

#include "font/char_cache.h"
#include "font/glyph.h"
#include "psfont/font_operators.h"
#include "psi/iutil.h"

namespace {

// The font operand of the Type 32 operators.
int type32_font_param(i_ctx_t *i_ctx_p, const ref *op, qm_font **ppfont)
{
    int code = font_param(i_ctx_p, op, ppfont);
    if (code < 0)
        return code;
    if ((*ppfont)->FontType != ft_CID_bitmap)
        qm_return_error(qm_error_invalidfont);
    return 0;
}

// A CID operand: an integer from 0 to 65535.
int cid_param(const ref *op, int *pcid)
{
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    if (op->value.intval < 0 || op->value.intval > 65535)
        qm_return_error(qm_error_rangecheck);
    *pcid = int(op->value.intval);
    return 0;
}

// Stores the high byte first, the order get16 reads. -3.7 is cut to -3 and kept as ff fd, which
// get16 turns back into -3; a value beyond -32768 to 32767 keeps just its low 16 bits.
void put16(byte *p, double v)
{
    // Truncated to an integer, then to 16 bits.
    const auto i = std::uint16_t(std::int64_t(std::trunc(v)) & 0xffff);
    p[0] = byte(i >> 8);
    p[1] = byte(i & 0xff);
}

int get16(const byte *p) { return int(std::int16_t(std::uint16_t((p[0] << 8) | p[1]))); }

// <metrics> <bitmap> <cid> <font> <string> .makeglyph32
//   <metrics> <bitmap> <cid> <font> <substring>
int zmakeglyph32(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(5);
    const ref *pmetrics = op - 4, *pbitmap = op - 3;
    if (!r_is_array(pmetrics))
        return check_type_failed(pmetrics);
    const uint n = r_size(pmetrics);
    if (n != 6 && n != 10)
        qm_return_error(qm_error_rangecheck);
    double m[10];
    bool integral[10];
    for (uint i = 0; i < n; ++i) {
        ref elt;
        int code = array_get(imemory, pmetrics, long(i), &elt);
        if (code < 0)
            return code;
        if ((code = real_param(&elt, &m[i])) < 0)
            return code;
        integral[i] = r_has_type(&elt, t_integer);
        // Elements 2 to 5 are the glyph's box. They must be integers because the bitmap's length
        // is checked against the pixel width and height taken from them; the others may be reals.
        if (i >= 2 && i <= 5 && !integral[i])
            qm_return_error(qm_error_typecheck);
    }
    if (!r_has_type(pbitmap, t_string))
        return check_type_failed(pbitmap);
    if (!r_has_attr(pbitmap, a_read))
        qm_return_error(qm_error_invalidaccess);
    const double width = std::trunc(m[4] - m[2]), height = std::trunc(m[5] - m[3]);
    // Rows are padded to whole bytes. A box 10 wide and 3 high needs floor(17 / 8) = 2 bytes a
    // row, so the bitmap must be exactly 6 bytes long; an empty box needs an empty string.
    if (width < 0 || height < 0 ||
        (std::floor((width + 7) / 8)) * height != double(r_size(pbitmap)))
        qm_return_error(qm_error_rangecheck);
    int cid = 0;
    int code = cid_param(op - 2, &cid);
    if (code < 0)
        return code;
    qm_font *font = nullptr;
    if ((code = type32_font_param(i_ctx_p, op - 1, &font)) < 0)
        return code;
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    // Room for the longest record, 2 + 2 * 10 bytes, is required up front, even when the short
    // form will need 5.
    if (r_size(op) < 22)
        qm_return_error(qm_error_rangecheck);
    byte *p = op->value.bytes;
    uint len;
    const double llx = m[2] + 128, lly = m[3] + 128;
    // The short form has one-byte fields. A zero width would read back as the long form's marker,
    // a vertical advance has no field, and the lower left corner is kept with 128 added, so it
    // must lie between -128 and 127. A corner at -2 is stored as 126.
    if (n == 6 && integral[0] && m[1] == 0 && width != 0 && height != 0 && width <= 255 &&
        height <= 255 && m[0] >= 0 && m[0] <= 255 && llx >= 0 && llx <= 255 && lly >= 0 &&
        lly <= 255) {
        p[0] = byte(width);
        p[1] = byte(height);
        p[2] = byte(m[0]);
        p[3] = byte(llx);
        p[4] = byte(lly);
        len = 5;
    } else {
        // A zero first byte marks the long form, the second tells 6 values from 10, and the values
        // follow in two bytes each: 14 or 22 bytes in all.
        p[0] = 0;
        p[1] = n == 10 ? 1 : 0;
        for (uint i = 0; i < n; ++i)
            put16(p + 2 + 2 * i, m[i]);
        len = 2 + 2 * n;
    }
    // The result is the caller's own string cut to the bytes written; the other four operands stay
    // below it.
    r_set_size(op, len);
    return 0;
}

// <string> .getmetrics32 <width> <height> <m1> ... <mn> <used>
int zgetmetrics32(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    const uint size = r_size(op);
    if (size < 5)
        qm_return_error(qm_error_rangecheck);
    const byte *p = op->value.const_bytes;
    int m[10], n, used;
    if (p[0] != 0) {
        // Short form: width height wx llx+128 lly+128.
        m[0] = p[2];
        m[1] = 0;
        m[2] = int(p[3]) - 128;
        m[3] = int(p[4]) - 128;
        m[4] = m[2] + p[0];
        m[5] = m[3] + p[1];
        n = 6;
        used = 5;
    } else {
        n = p[1] == 0 ? 6 : 10;
        used = 2 + 2 * n;
        if (size < uint(used))
            qm_return_error(qm_error_rangecheck);
        for (int i = 0; i < n; ++i)
            m[i] = get16(p + 2 + 2 * i);
    }
    // The first result overwrites the string's own slot, so the record has been copied into m
    // before the push. Six values give nine results: width, height, the six and the byte count.
    const os_ptr base = op;
    push(n + 2);
    make_int(base, m[4] - m[2]);
    make_int(base + 1, m[5] - m[3]);
    for (int i = 0; i < n; ++i)
        make_int(base + 2 + i, m[i]);
    make_int(base + 2 + n, used);
    return 0;
}

struct cid_range {
    const qm_font *font;
    qm_glyph first, last;
};

// The cached glyphs of the font, at any size, within the CID range.
bool select_cid_range(const qm_memory_t *, cached_char *cc, void *data)
{
    const auto *r = static_cast<const cid_range *>(data);
    // Fonts scaled from one base font share base, which is how glyphs at other sizes are matched.
    // An entry without a scale pair is left alone.
    const qm_font *f = cc->pair ? cc->pair->font : nullptr;
    return f != nullptr && (f == r->font || f->base == r->font->base) && cc->code >= r->first &&
           cc->code <= r->last;
}

// <cidmin> <cidmax> <font> .removeglyphs -
int zremoveglyphs(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(3);
    int cidmin = 0, cidmax = 0;
    int code = cid_param(op - 2, &cidmin);
    if (code < 0 || (code = cid_param(op - 1, &cidmax)) < 0)
        return code;
    qm_font *font = nullptr;
    if ((code = type32_font_param(i_ctx_p, op, &font)) < 0)
        return code;
    // Cache codes of CID glyphs start at qm_min_cid_glyph, so both ends are moved there. Both are
    // included, and a minimum above the maximum selects nothing.
    cid_range range{font, qm_min_cid_glyph + qm_glyph(cidmin), qm_min_cid_glyph + qm_glyph(cidmax)};
    if (font->dir)
        qx_purge_selected_cached_chars(font->dir, select_cid_range, &range);
    pop(3);
    return 0;
}

}  // namespace

extern const op_def zchar32_op_defs[] = {
    {"5.makeglyph32", zmakeglyph32},
    {"1.getmetrics32", zgetmetrics32},
    {"3.removeglyphs", zremoveglyphs},
    {nullptr, nullptr},
};
