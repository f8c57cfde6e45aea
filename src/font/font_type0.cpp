// Composite fonts: the font stack and the decoding of the next character by
// the FMapTypes, and the define_font and make_font procedures that carry a
// FontMatrix down to composite descendants.
#include "font/font_type0.h"

#include <cstring>

#include "base/errors.h"
#include "font/font_cid0.h"

namespace {

void type0_finalize(void *vfont)
{
    auto *font = static_cast<qm_font_type0 *>(vfont);
    qm_memory_t *mem = font->memory;
    if (font->Encoding)
        qm_free_object(mem, font->Encoding, "buildfont0(Encoding)");
    if (font->FDepVector)
        qm_free_object(mem, font->FDepVector, "buildfont0(FDepVector)");
    if (font->subs_owned)
        qm_free_object(mem, font->subs_owned, "buildfont0(SubsVector)");
    font->Encoding = nullptr;
    font->FDepVector = nullptr;
    font->subs_owned = nullptr;
    qm_font_finalize(vfont);
}

qm_font_type0 *type0_of(qm_font *font) { return static_cast<qm_font_type0 *>(font); }

bool is_modal(const qm_font *font)
{
    if (font->FontType != ft_composite)
        return false;
    const int fmt = static_cast<const qm_font_type0 *>(font)->FMapType;
    return fmt == fmap_escape || fmt == fmap_double_escape || fmt == fmap_shift;
}

byte root_esc_char(const qm_text_enum_t *pte)
{
    return static_cast<const qm_font_type0 *>(pte->fstack.items[0].font)->EscChar;
}

// The decoding of one call: the position, the depth on entry and whether
// a stack entry changed.
struct decoder {
    qm_text_enum_t *pte;
    const byte *str;
    uint end;
    uint p;
    int entry_depth;
    bool changed;

    // At least n bytes after the current one (at p).
    int need(uint n) const
    {
        if (end - p <= n)
            qm_return_error(qm_error_rangecheck);
        return 0;
    }
    // Font number fnum of the composite font at level k.
    int select(int k, uint fnum)
    {
        qm_font_stack &fs = pte->fstack;
        qm_font_type0 *F = type0_of(fs.items[k].font);
        if (fnum >= F->encoding_size)
            qm_return_error(qm_error_rangecheck);
        if (k >= MAX_FONT_STACK)
            qm_return_error(qm_error_invalidfont);
        qm_font *desc = F->FDepVector[F->Encoding[fnum]];
        fs.items[k].index = fnum;
        if (k + 1 > entry_depth || fs.items[k + 1].font != desc) {
            fs.items[k + 1].font = desc;
            fs.items[k + 1].index = 0;
            changed = true;
        }
        return 0;
    }
};

// The escape or shift code of modal font F at the current byte c: 1 with
// the font number and the bytes it takes, 0 when c is not one, or an error.
// An escape that a second escape follows is left to the caller (fnum is
// then the escape).
int modal_code(const decoder &d, const qm_font_type0 *F, byte c, byte esc, uint *pfnum, uint *pused)
{
    int code;
    switch (F->FMapType) {
    case fmap_double_escape:
    case fmap_escape:
        if (c != esc)
            return 0;
        if ((code = d.need(1)) < 0)
            return code;
        *pfnum = d.str[d.p + 1];
        *pused = 2;
        if (F->FMapType == fmap_double_escape && *pfnum == esc) {
            if ((code = d.need(2)) < 0)
                return code;
            *pfnum = 256 + d.str[d.p + 2];
            *pused = 3;
        }
        return 1;
    case fmap_shift:
        if (c != F->ShiftIn && c != F->ShiftOut)
            return 0;
        *pfnum = c == F->ShiftIn ? 0 : 1;
        *pused = 1;
        return 1;
    default:
        return 0;
    }
}

// Leading escape or shift codes at the start of the text set the root's
// modal chain.
int start_of_text(decoder &d)
{
    qm_font_stack &fs = d.pte->fstack;
    const byte esc = root_esc_char(d.pte);
    int k = 0;
    int code;
    while (fs.items[k].font->FontType == ft_composite) {
        if (d.p >= d.end)
            return 2;
        const qm_font_type0 *F = type0_of(fs.items[k].font);
        uint fnum = 0, used = 0;
        if ((code = modal_code(d, F, d.str[d.p], esc, &fnum, &used)) < 0)
            return code;
        if (code == 0)
            break;
        d.p += used;
        if ((code = d.select(k, fnum)) < 0)
            return code;
        ++k;
    }
    if (k > 0) {
        fs.depth = k;
        if ((code = qm_stack_modal_fonts(d.pte)) < 0)
            return code;
        if (fs.depth > k)
            d.changed = true;
        d.entry_depth = fs.depth;
    }
    return 0;
}

// FMapType 9 at level L: c is the current code, the byte at offset m of the
// text unless an outer level replaced it.
int decode_cmap(decoder &d, int L, qm_char *pc, qm_glyph *pglyph, bool *pfinish)
{
    qm_text_enum_t *pte = d.pte;
    const qm_font_type0 *F = type0_of(pte->fstack.items[L].font);
    if (F->CMap == nullptr)
        qm_return_error(qm_error_invalidfont);
    const uint m = d.p - 1;
    uint fidx = 0;
    qm_char chr = 0;
    qm_glyph glyph = qm_no_glyph;
    int code;
    if (d.str[m] == *pc) {
        const qm_const_string whole = {d.str, d.end};
        uint index = m;
        code = qm_cmap_decode_next(F->CMap, &whole, &index, &fidx, &chr, &glyph);
        if (code < 0)
            return code;
        d.p = index;
    } else {
        byte buf[4];
        const uint n = d.end - m < 4 ? d.end - m : 4;
        std::memcpy(buf, d.str + m, n);
        buf[0] = byte(*pc);
        const qm_const_string part = {buf, n};
        uint index = 0;
        code = qm_cmap_decode_next(F->CMap, &part, &index, &fidx, &chr, &glyph);
        if (code < 0)
            return code;
        d.p = m + index;
    }
    pte->cmap_code = code;
    if (code > 0) {
        // A character code of code bytes, given in the glyph.
        *pc = glyph;
        *pglyph = qm_no_glyph;
    } else if (glyph != qm_no_glyph) {
        *pc = chr;
        *pglyph = glyph;
    } else {
        *pc = chr;
        *pglyph = qm_min_cid_glyph;
        *pfinish = true;
    }
    return d.select(L, fidx);
}

// Non-modal decoding from level L with the current byte c at p.
int decode_nonmodal(decoder &d, int *pL, qm_char *pc, qm_glyph *pglyph)
{
    qm_font_stack &fs = d.pte->fstack;
    int L = *pL;
    qm_char c = *pc;
    int code;
    d.p++;
    while (fs.items[L].font->FontType == ft_composite) {
        const qm_font_type0 *F = type0_of(fs.items[L].font);
        uint fnum = 0;
        bool finish = false;
        switch (F->FMapType) {
        case fmap_8_8:
            if (d.p >= d.end)
                qm_return_error(qm_error_rangecheck);
            fnum = c;
            c = d.str[d.p++];
            break;
        case fmap_1_7:
            fnum = c >> 7;
            c &= 0x7f;
            break;
        case fmap_9_7: {
            if (d.p >= d.end)
                qm_return_error(qm_error_rangecheck);
            const byte b = d.str[d.p++];
            fnum = (c << 1) + (b >> 7);
            c = b & 0x7f;
            break;
        }
        case fmap_SubsVector: {
            const uint w = F->subs_width;
            if (d.end - d.p < w - 1)
                qm_return_error(qm_error_rangecheck);
            std::uint32_t t = c & 0xff;
            for (uint i = 1; i < w; ++i)
                t = (t << 8) | d.str[d.p++];
            uint i = 0;
            for (; i < F->subs_size; ++i) {
                std::uint32_t r = 0;
                for (uint j = 0; j < w; ++j)
                    r = (r << 8) | F->SubsVector.data[i * w + j];
                if (t < r)
                    break;
                t -= r;
            }
            fnum = i;
            c = t;
            break;
        }
        case fmap_CMap:
            if ((code = decode_cmap(d, L, &c, pglyph, &finish)) < 0)
                return code;
            ++L;
            if (finish) {
                *pL = L;
                *pc = c;
                return 1;
            }
            continue;
        default:
            qm_return_error(qm_error_invalidfont);
        }
        if ((code = d.select(L, fnum)) < 0)
            return code;
        ++L;
    }
    *pL = L;
    *pc = c;
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_qm_font_type0 =
    qm_st_simple(sizeof(qm_font_type0), "qm_font_type0", type0_finalize);

int qm_stack_modal_fonts(qm_text_enum_t *pte)
{
    qm_font_stack &fs = pte->fstack;
    while (is_modal(fs.items[fs.depth].font)) {
        if (fs.depth >= MAX_FONT_STACK)
            qm_return_error(qm_error_invalidfont);
        qm_font_type0 *F = type0_of(fs.items[fs.depth].font);
        if (F->encoding_size == 0)
            qm_return_error(qm_error_invalidfont);
        fs.items[fs.depth].index = 0;
        fs.items[fs.depth + 1].font = F->FDepVector[F->Encoding[0]];
        fs.items[fs.depth + 1].index = 0;
        fs.depth++;
    }
    return 0;
}

int qm_type0_init_fstack(qm_text_enum_t *pte, qm_font *font)
{
    if (!(pte->text.operation & (TEXT_SRC_STRING | TEXT_SRC_BYTES)))
        qm_return_error(qm_error_invalidfont);
    pte->fstack.depth = 0;
    pte->fstack.items[0].font = font;
    pte->fstack.items[0].index = 0;
    return qm_stack_modal_fonts(pte);
}

int qm_type0_next_char_glyph(qm_text_enum_t *pte, qm_char *pchr, qm_glyph *pglyph)
{
    decoder d{pte, pte->text.data.bytes, pte->text.size, pte->index, pte->fstack.depth, false};
    qm_font_stack &fs = pte->fstack;
    qm_glyph glyph = qm_no_glyph;
    pte->FontBBox_as_Metrics2.x = pte->FontBBox_as_Metrics2.y = 0;
    int code;
    if (d.p == 0 && (code = start_of_text(d)) != 0)
        return code;
    if (d.p >= d.end) {
        pte->index = d.p;
        return 2;
    }
    const byte esc = root_esc_char(pte);
    qm_char c = d.str[d.p];
    int L = fs.depth;
    for (;;) {
        // The modal scan: an escape or shift code of a modal font above.
        bool escaped = false;
        int m = 0;
        uint fnum = 0, used = 0;
        while (L > 0 && !escaped) {
            const qm_font_type0 *F = type0_of(fs.items[L - 1].font);
            if ((code = modal_code(d, F, byte(c), esc, &fnum, &used)) < 0)
                return code;
            if (code == 0) {
                if (F->FMapType == fmap_escape || F->FMapType == fmap_double_escape ||
                    F->FMapType == fmap_shift)
                    break;
                --L;
                continue;
            }
            if (F->FMapType == fmap_escape && fnum == esc && L - 1 > 0) {
                // A pair of escapes leaves this level.
                d.p++;
                c = d.str[d.p];
                --L;
                continue;
            }
            escaped = true;
            m = L - 1;
        }
        if (!escaped)
            break;
        // Escape or shift: select at level m, then the escape chains below.
        d.p += used;
        if (d.p >= d.end) {
            pte->index = d.p;
            return 2;
        }
        c = d.str[d.p];
        if ((code = d.select(m, fnum)) < 0)
            return code;
        int level = m + 1;
        while (fs.items[level].font->FontType == ft_composite &&
               type0_of(fs.items[level].font)->FMapType == fmap_escape) {
            if ((code = d.select(level, 0)) < 0)
                return code;
            ++level;
        }
        fs.depth = level;
        L = level;
    }
    if ((code = decode_nonmodal(d, &L, &c, &glyph)) < 0)
        return code;
    // Finish at level L.
    qm_font *top = fs.items[L].font;
    if (top->FontType == ft_CID_encrypted || top->FontType == ft_CID_TrueType) {
        const qm_font_base *bfont = static_cast<const qm_font_base *>(top);
        pte->FontBBox_as_Metrics2.x = bfont->FontBBox[2];
        pte->FontBBox_as_Metrics2.y = bfont->FontBBox[3];
    }
    // A CIDFontType 0 top font keeps the FDArray index of the glyph (that of
    // CID 0 when the glyph has none); any other top entry has index 0.
    int fidx = 0;
    if (top->FontType == ft_CID_encrypted &&
        (code = qm_cid0_glyph_fdindex(static_cast<qm_font_cid0 *>(top), glyph, &fidx)) < 0)
        return code;
    if (fs.items[L].index != uint(fidx)) {
        fs.items[L].index = uint(fidx);
        d.changed = true;
    }
    if (L != d.entry_depth)
        d.changed = true;
    *pchr = c;
    *pglyph = glyph;
    pte->index = d.p;
    fs.depth = L;
    return d.changed ? 1 : 0;
}

int qm_type0_adjust_matrix(qm_font_dir *dir, qm_font_type0 *font, const qm_matrix *pmat)
{
    bool any = false;
    for (uint i = 0; i < font->fdep_size; ++i)
        any |= font->FDepVector[i]->FontType == ft_composite;
    if (!any)
        return 0;
    // A composite descendant at the depth of the show machinery's font stack
    // can never be shown: it keeps its matrix. This bounds the work of
    // scaling composites nested deeper (each level may name many others).
    if (dir != nullptr && dir->type0_scale_depth >= MAX_FONT_STACK - 1)
        return 0;
    qm_memory_t *mem = font->memory;
    auto **fdep = reinterpret_cast<qm_font **>(static_cast<void *>(qm_alloc_bytes(
        mem, uint(sizeof(qm_font *) * (font->fdep_size ? font->fdep_size : 1)),
        "qm_type0_adjust_font(FDepVector)")));
    if (fdep == nullptr)
        qm_return_error(qm_error_VMerror);
    for (uint i = 0; i < font->fdep_size; ++i) {
        qm_font *f = font->FDepVector[i];
        // A descendant named again shares the copy made for it already.
        uint j = 0;
        while (j < i && font->FDepVector[j] != f)
            ++j;
        if (j < i) {
            fdep[i] = fdep[j];
            continue;
        }
        if (f->FontType == ft_composite) {
            if (dir != nullptr)
                ++dir->type0_scale_depth;
            int code = qm_makefont(dir, f, pmat, &f);
            if (dir != nullptr)
                --dir->type0_scale_depth;
            if (code < 0) {
                qm_free_object(mem, fdep, "qm_type0_adjust_font(FDepVector)");
                return code;
            }
        }
        fdep[i] = f;
    }
    if (font->FDepVector)
        qm_free_object(mem, font->FDepVector, "buildfont0(FDepVector)");
    font->FDepVector = fdep;
    return 1;
}

int qm_type0_define_font(qm_font_dir *dir, qm_font *font)
{
    const qm_matrix &m = font->FontMatrix;
    if (m.xx == 1 && m.xy == 0 && m.yx == 0 && m.yy == 1 && m.tx == 0 && m.ty == 0)
        return 0;
    int code = qm_type0_adjust_matrix(dir, type0_of(font), &font->FontMatrix);
    return code < 0 ? code : 0;
}

int qm_type0_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat, qm_font **ppfont)
{
    qm_font_type0 *font = type0_of(*ppfont);
    const qm_font_type0 *orig = static_cast<const qm_font_type0 *>(oldfont);
    qm_memory_t *mem = font->memory;
    // The copy gets arrays of its own, copied from the original's (the copy
    // may no longer point at them).
    uint *enc = reinterpret_cast<uint *>(static_cast<void *>(qm_alloc_bytes(
        mem, uint(sizeof(uint) * (font->encoding_size ? font->encoding_size : 1)), "buildfont0(Encoding)")));
    auto **fdep = reinterpret_cast<qm_font **>(static_cast<void *>(qm_alloc_bytes(
        mem, uint(sizeof(qm_font *) * (font->fdep_size ? font->fdep_size : 1)), "buildfont0(FDepVector)")));
    byte *subs = orig->subs_owned
                     ? qm_alloc_bytes(mem, font->SubsVector.size ? font->SubsVector.size : 1,
                                      "buildfont0(SubsVector)")
                     : nullptr;
    if (enc == nullptr || fdep == nullptr || (orig->subs_owned && subs == nullptr)) {
        if (enc)
            qm_free_object(mem, enc, "buildfont0(Encoding)");
        if (fdep)
            qm_free_object(mem, fdep, "buildfont0(FDepVector)");
        if (subs)
            qm_free_object(mem, subs, "buildfont0(SubsVector)");
        font->Encoding = nullptr;
        font->FDepVector = nullptr;
        font->subs_owned = nullptr;
        qm_return_error(qm_error_VMerror);
    }
    if (font->encoding_size)
        std::memcpy(enc, orig->Encoding, sizeof(uint) * font->encoding_size);
    if (font->fdep_size)
        std::memcpy(fdep, orig->FDepVector, sizeof(qm_font *) * font->fdep_size);
    if (subs) {
        if (font->SubsVector.size)
            std::memcpy(subs, orig->SubsVector.data, font->SubsVector.size);
        font->SubsVector.data = subs;
    }
    font->Encoding = enc;
    font->FDepVector = fdep;
    font->subs_owned = subs;
    int code = qm_type0_adjust_matrix(dir, font, pmat);
    return code < 0 ? code : 0;
}
