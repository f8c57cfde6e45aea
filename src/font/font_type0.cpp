// Composite fonts: the font stack and the decoding of the next character by
// the FMapTypes, and the define_font and make_font procedures that carry a
// FontMatrix down to composite descendants.
#include "font/font_type0.h"

#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "font/font_cid0.h"

// One scaled composite descendant in the directory's cache.
struct qx_type0_scaled {
    qx_type0_scaled *next;
    const qm_font *source;
    qm_matrix mat;
    int depth;
    qm_font *scaled;
};

namespace {

void scaled_cache_forget(qm_font_type0 *font);

void type0_finalize(void *vfont)
{
    auto *font = static_cast<qm_font_type0 *>(vfont);
    qm_memory_t *mem = font->memory;
    // A copy that failed before it was linked has no directory (qm_makefont),
    // and may still carry its original's cache marks.
    if ((font->scaled_cache_source || font->scaled_cache_from) && font->dir != nullptr)
        scaled_cache_forget(font);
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

// ---- The cache of scaled composite descendants ---------------------------------
//
// A composite font scaled by a matrix scales its composite descendants by the
// same matrix; nested composites that name the same descendants would each
// scale their own copies of them (the work growing with the product of the
// widths of the levels). The directory keeps every scaled descendant by the
// font it was made from, the matrix and the depth below the font being
// scaled (which decides where scaling stops), and hands the same copy out
// again. The entries hold no font alive: a font's finaliser removes the
// entries that name it, as source or as copy.

uint scaled_bucket(const qm_font_dir *dir, const qm_font *source)
{
    const auto v = reinterpret_cast<std::uintptr_t>(source);
    return uint((v >> 4) ^ (v >> 12) ^ (v >> 24)) & dir->type0_scaled_mask;
}

bool same_bits(const qm_matrix *a, const qm_matrix *b)
{
    return std::memcmp(a, b, sizeof(qm_matrix)) == 0;
}

qm_font *scaled_cache_find(const qm_font_dir *dir, const qm_font *source, const qm_matrix *pmat,
                           int depth)
{
    if (dir->type0_scaled == nullptr)
        return nullptr;
    for (const qx_type0_scaled *e = dir->type0_scaled[scaled_bucket(dir, source)]; e; e = e->next)
        if (e->source == source && e->depth == depth && same_bits(&e->mat, pmat))
            return e->scaled;
    return nullptr;
}

// Doubles the buckets (or makes the first 64); false when memory is short.
bool scaled_cache_grow(qm_font_dir *dir)
{
    const uint old_count = dir->type0_scaled ? dir->type0_scaled_mask + 1 : 0;
    const uint count = old_count ? old_count * 2 : 64;
    if (count > (1u << 24))
        return false;
    auto **buckets = static_cast<qx_type0_scaled **>(static_cast<void *>(qm_alloc_bytes(
        dir->memory, uint(sizeof(qx_type0_scaled *) * count), "type0 scaled fonts(buckets)")));
    if (buckets == nullptr)
        return false;
    for (uint i = 0; i < count; ++i)
        buckets[i] = nullptr;
    qx_type0_scaled **old = dir->type0_scaled;
    dir->type0_scaled = buckets;
    dir->type0_scaled_mask = count - 1;
    for (uint i = 0; i < old_count; ++i) {
        for (qx_type0_scaled *e = old[i]; e;) {
            qx_type0_scaled *next = e->next;
            qx_type0_scaled **head = &buckets[scaled_bucket(dir, e->source)];
            e->next = *head;
            *head = e;
            e = next;
        }
    }
    if (old)
        qm_free_object(dir->memory, old, "type0 scaled fonts(buckets)");
    return true;
}

// Records a scaled descendant. Without memory it is simply not kept.
void scaled_cache_add(qm_font_dir *dir, const qm_font *source, const qm_matrix *pmat, int depth,
                      qm_font *scaled)
{
    if ((dir->type0_scaled == nullptr ||
         dir->type0_scaled_count >= 2 * (dir->type0_scaled_mask + 1)) &&
        !scaled_cache_grow(dir) && dir->type0_scaled == nullptr)
        return;
    auto *e = static_cast<qx_type0_scaled *>(static_cast<void *>(
        qm_alloc_bytes(dir->memory, sizeof(qx_type0_scaled), "type0 scaled fonts(entry)")));
    if (e == nullptr)
        return;
    e->source = source;
    e->mat = *pmat;
    e->depth = depth;
    e->scaled = scaled;
    qx_type0_scaled **head = &dir->type0_scaled[scaled_bucket(dir, source)];
    e->next = *head;
    *head = e;
    ++dir->type0_scaled_count;
    const_cast<qm_font_type0 *>(static_cast<const qm_font_type0 *>(source))->scaled_cache_source =
        true;
    type0_of(scaled)->scaled_cache_from = source;
}

// Removes from one bucket the entries whose source (or copy) is font.
void scaled_cache_remove(qm_font_dir *dir, const qm_font *key, const qm_font *font, bool as_source)
{
    for (qx_type0_scaled **pe = &dir->type0_scaled[scaled_bucket(dir, key)]; *pe;) {
        qx_type0_scaled *e = *pe;
        if (as_source ? e->source == font : e->scaled == font) {
            *pe = e->next;
            if (as_source)
                type0_of(e->scaled)->scaled_cache_from = nullptr;
            qm_free_object(dir->memory, e, "type0 scaled fonts(entry)");
            --dir->type0_scaled_count;
        } else {
            pe = &e->next;
        }
    }
}

void scaled_cache_forget(qm_font_type0 *font)
{
    qm_font_dir *dir = font->dir;
    if (dir->type0_scaled != nullptr) {
        if (font->scaled_cache_from)
            scaled_cache_remove(dir, font->scaled_cache_from, font, false);
        if (font->scaled_cache_source)
            scaled_cache_remove(dir, font, font, true);
    }
    font->scaled_cache_source = false;
    font->scaled_cache_from = nullptr;
}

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

void qx_type0_scaled_free(qm_font_dir *dir)
{
    if (dir->type0_scaled == nullptr)
        return;
    for (uint i = 0; i <= dir->type0_scaled_mask; ++i) {
        for (qx_type0_scaled *e = dir->type0_scaled[i]; e;) {
            qx_type0_scaled *next = e->next;
            const_cast<qm_font_type0 *>(static_cast<const qm_font_type0 *>(e->source))
                ->scaled_cache_source = false;
            type0_of(e->scaled)->scaled_cache_from = nullptr;
            qm_free_object(dir->memory, e, "type0 scaled fonts(entry)");
            e = next;
        }
    }
    qm_free_object(dir->memory, dir->type0_scaled, "type0 scaled fonts(buckets)");
    dir->type0_scaled = nullptr;
    dir->type0_scaled_mask = 0;
    dir->type0_scaled_count = 0;
}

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
    auto **fdep = reinterpret_cast<qm_font **>(static_cast<void *>(
        qm_alloc_bytes(mem, uint(sizeof(qm_font *) * (font->fdep_size ? font->fdep_size : 1)),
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
            const int depth = dir != nullptr ? dir->type0_scale_depth : 0;
            qm_font *scaled = dir != nullptr ? scaled_cache_find(dir, f, pmat, depth) : nullptr;
            if (scaled == nullptr) {
                if (dir != nullptr)
                    ++dir->type0_scale_depth;
                int code = qm_makefont(dir, f, pmat, &scaled);
                if (dir != nullptr)
                    --dir->type0_scale_depth;
                if (code < 0) {
                    qm_free_object(mem, fdep, "qm_type0_adjust_font(FDepVector)");
                    return code;
                }
                if (dir != nullptr)
                    scaled_cache_add(dir, f, pmat, depth, scaled);
            }
            f = scaled;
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

int qm_type0_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                       qm_font **ppfont)
{
    qm_font_type0 *font = type0_of(*ppfont);
    const qm_font_type0 *orig = static_cast<const qm_font_type0 *>(oldfont);
    qm_memory_t *mem = font->memory;
    // The cache marks were copied with the original's bytes.
    font->scaled_cache_source = false;
    font->scaled_cache_from = nullptr;
    // The copy gets arrays of its own, copied from the original's (the copy
    // may no longer point at them).
    uint *enc = reinterpret_cast<uint *>(static_cast<void *>(
        qm_alloc_bytes(mem, uint(sizeof(uint) * (font->encoding_size ? font->encoding_size : 1)),
                       "buildfont0(Encoding)")));
    auto **fdep = reinterpret_cast<qm_font **>(static_cast<void *>(
        qm_alloc_bytes(mem, uint(sizeof(qm_font *) * (font->fdep_size ? font->fdep_size : 1)),
                       "buildfont0(FDepVector)")));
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
