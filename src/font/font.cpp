// Font objects, the font directory, definefont / makefont / scalefont with
// the scaled-font cache, purging and finalisation, the default font
// procedures and the cache settings kept in the directory.
#include "font/font.h"

#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "font/char_cache.h"
#include "font/font_type0.h"
#include "font/text.h"
#include "gfx/path.h"

// ---- UIDs ---------------------------------------------------------------------

bool qm_uid_equal(const qm_uid *a, const qm_uid *b)
{
    // A non-negative id is the whole identity. A negative id is minus the number of XUID values,
    // so the arrays behind it must be compared as well.
    if (a->id != b->id)
        return false;
    if (a->id >= 0)
        return true;
    // The ids are already known to be equal, so one count serves both arrays: an id of -3 compares
    // 3 values, 12 bytes.
    const long n = -a->id;
    if (a->xvalues == b->xvalues)
        return true;
    // Two null arrays were accepted by the pointer test above, so here a null on one side means
    // the other side has values and the two differ.
    if (!a->xvalues || !b->xvalues)
        return false;
    return std::memcmp(a->xvalues, b->xvalues, size_t(n) * sizeof(uint32_t)) == 0;
}

// Works in place on a UID that was copied as plain bytes: on entry xvalues still points at the
// source's array, on return at a private one. A UID without XUID values is left alone and counts
// as success.
int qm_uid_copy(qm_uid *puid, qm_memory_t *mem, client_name_t cname)
{
    if (puid->id >= 0 || puid->xvalues == nullptr)
        return 0;
    const uint n = uint(-puid->id);
    uint32_t *v =
        reinterpret_cast<uint32_t *>(qm_alloc_byte_array(mem, n, sizeof(uint32_t), cname));
    if (!v) {
        // The pointer still belongs to the source font here. Dropping it keeps a later qm_uid_free
        // on this copy from freeing the source's array.
        qm_uid_set_invalid(puid);
        qm_return_error(qm_error_VMerror);
    }
    std::memcpy(v, puid->xvalues, n * sizeof(uint32_t));
    puid->xvalues = v;
    return 0;
}

void qm_uid_free(qm_uid *puid, qm_memory_t *mem, client_name_t cname)
{
    if (puid->id < 0 && puid->xvalues)
        qm_free_object(mem, puid->xvalues, cname);
    // Resetting the pointer makes a second call on the same UID do nothing. It also discards a
    // plain id, which has no storage to free.
    qm_uid_set_invalid(puid);
}

// ---- Structure types -----------------------------------------------------------

// Fonts, the directory, its pair array and hash table are plain records: fonts
// live in the non-collected memory of their dictionary's VM space and are
// freed by the restore that removes their font data or at exit, never moved
// or traced by the collector (a moving collector would leave the pointers the
// graphics state and the glyph cache hold dangling).

const qm_memory_struct_type_t st_qm_font =
    qm_st_simple(sizeof(qm_font), "qm_font", qm_font_finalize);
const qm_memory_struct_type_t st_qm_font_base =
    qm_st_simple(sizeof(qm_font_base), "qm_font_base", qm_font_finalize);

// ---- Default procedures -----------------------------------------------------------

int qm_no_define_font(qm_font_dir *, qm_font *) { return 0; }
// Returning 0 accepts the copy qm_makefont has prepared exactly as it stands. A font type with
// storage of its own behind pointers needs a make_font that duplicates it.
int qm_no_make_font(qm_font_dir *, const qm_font *, const qm_matrix *, qm_font **) { return 0; }

// Called by qm_makefont once *ppfont holds a byte copy of the source font, so until this runs both
// fonts share one XUID array. An error makes qm_makefont discard the copy.
int qm_base_make_font(qm_font_dir *, const qm_font *, const qm_matrix *, qm_font **ppfont)
{
    // A scaled font owns its own copy of the XUID values.
    qm_font_base *pbfont = static_cast<qm_font_base *>(*ppfont);
    return qm_uid_copy(&pbfont->UID, pbfont->memory, "qm_base_make_font(XUID)");
}

qm_glyph qm_no_encode_char(qm_font *, qm_char, int) { return qm_no_glyph; }
qm_char qm_no_decode_glyph(qm_font *, qm_glyph) { return qm_no_char; }
int qm_no_enumerate_glyph(qm_font *, int *, int, qm_glyph *)
{
    qm_return_error(qm_error_undefined);
}
int qm_no_glyph_outline(qm_font *, int, qm_glyph, const qm_matrix *, qx_path *, double[4])
{
    qm_return_error(qm_error_undefined);
}
int qm_no_glyph_name(qm_font *, qm_glyph, qm_const_string *)
{
    qm_return_error(qm_error_undefined);
}
int qm_default_init_fstack(qm_text_enum_t *pte, qm_font *)
{
    pte->fstack.depth = -1;
    return 0;
}
int qm_no_build_char(qm_text_enum_t *, qm_state *, qm_font *, qm_char, qm_glyph) { return 1; }

// Fonts scaled from one original agree in every respect asked about, so the whole mask comes back.
// For different originals nothing is claimed.
int qm_default_same_font(const qm_font *font, const qm_font *ofont, int mask)
{
    return qm_font_root(font) == qm_font_root(ofont) ? mask : 0;
}

int qm_base_same_font(const qm_font *font, const qm_font *ofont, int mask)
{
    int same = qm_default_same_font(font, ofont, mask);
    // Different originals can still share an encoding, which is the 0x4 bit. Composite fonts are
    // excluded before the casts because they are not qm_font_base records. With a mask of 0x7 and
    // both encoding indexes 1, the result is 0x4.
    if (!same && (mask & 0x4) && font->FontType != ft_composite &&
        ofont->FontType != ft_composite) {
        const qm_font_base *a = static_cast<const qm_font_base *>(font);
        const qm_font_base *b = static_cast<const qm_font_base *>(ofont);
        // -1 stands for no known encoding, so two fonts that both have -1 must not be taken as
        // equal.
        if (a->encoding_index != -1 && a->encoding_index == b->encoding_index)
            same = 0x4;
    }
    return same;
}

bool qm_font_glyph_is_notdef(qm_font_base *font, qm_glyph glyph)
{
    if (glyph == qm_no_glyph)
        return false;
    // Glyphs from qm_min_cid_glyph up are CIDs offset by that value, so equality means CID 0, the
    // notdef of a CID font. They are settled here without asking for a name.
    if (glyph >= qm_min_cid_glyph)
        return glyph == qm_min_cid_glyph;
    qm_const_string gnstr;
    // A glyph whose name cannot be had is treated as an ordinary glyph, and the error is not
    // passed on.
    if (font->procs.glyph_name(font, glyph, &gnstr) < 0)
        return false;
    // The name is a counted string, so its length is tested before the 7 bytes are compared.
    return gnstr.size == 7 && std::memcmp(gnstr.data, ".notdef", 7) == 0;
}

// Fills in only what it can work out and records that in info->members; other requested members
// stay unset, and the caller must check the bits. Flags_requested is an input and must be set
// whenever FONT_INFO_FLAGS is asked for.
int qm_default_font_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info)
{
    const int wmode = font->WMode;
    qm_font_base *bfont = static_cast<qm_font_base *>(font);
    qm_matrix smat;
    const qm_matrix *pmat = nullptr;
    if (pscale) {
        qm_make_scaling(pscale->x, pscale->y, &smat);
        pmat = &smat;
    }
    info->members = 0;
    if (members & FONT_INFO_FLAGS)
        info->Flags_returned = 0;
    // bfont may not be used before this test: a composite font has no qm_font_base fields. It gets
    // a successful answer with no members.
    if (font->FontType == ft_composite)
        return 0;
    if (members & FONT_INFO_BBOX) {
        for (int i = 0; i < 4; ++i)
            info->BBox[i] = int(bfont->FontBBox[i]);
        info->members |= FONT_INFO_BBOX;
    }
    // Selects the width of the font's writing mode: WMode 0 gives 0x1 (WIDTH0), WMode 1 gives 0x2
    // (WIDTH1). The same WMode indexes glyph_info.width below.
    const int width_member = GLYPH_INFO_WIDTH0 << wmode;
    if ((members & FONT_INFO_FLAGS) && (info->Flags_requested & FONT_IS_FIXED_WIDTH)) {
        int index = 0, code = 0, ecode = 0, good = 0;
        int fixed_width = 0;
        bool have_width = false;
        qm_glyph glyph;
        // Compares the widths of all named glyphs. INT_MIN marks a font found not to be fixed
        // width and ends the scan early; an index back at 0 marks the end of the enumeration.
        while (fixed_width != INT_MIN &&
               (code = font->procs.enumerate_glyph(font, &index, GLYPH_SPACE_NAME, &glyph)) >= 0 &&
               index != 0) {
            qm_glyph_info_t glyph_info;
            code = font->procs.glyph_info(font, glyph, pmat, width_member, &glyph_info);
            if (code < 0) {
                // One glyph that fails does not spoil the answer. The error is kept and returned
                // only if no glyph at all could be measured.
                ecode = code;
                continue;
            }
            ++good;
            if (qm_font_glyph_is_notdef(bfont, glyph) &&
                !(info->members & FONT_INFO_MISSING_WIDTH)) {
                info->MissingWidth = int(glyph_info.width[wmode].x);
                info->members |= FONT_INFO_MISSING_WIDTH;
            }
            if (glyph_info.width[wmode].y != 0)
                fixed_width = INT_MIN;
            else if (!have_width) {
                // have_width is kept apart from the value because 0 is a possible first width.
                // With widths 600, 600, 250 the third glyph sets INT_MIN and the loop stops.
                fixed_width = int(glyph_info.width[wmode].x);
                have_width = true;
            } else if (int(glyph_info.width[wmode].x) != fixed_width)
                fixed_width = INT_MIN;
        }
        if (ecode < 0 && good == 0)
            return ecode;
        // Both INT_MIN and a common width of 0 fail this test, as does a font with no named
        // glyphs, so none of them is reported as fixed width.
        if (fixed_width > 0) {
            info->Flags |= FONT_IS_FIXED_WIDTH;
            info->members |= FONT_INFO_AVG_WIDTH | FONT_INFO_MAX_WIDTH | FONT_INFO_MISSING_WIDTH;
            info->AvgWidth = info->MaxWidth = info->MissingWidth = fixed_width;
        }
        // Says that the question was answered, whichever way. The answer itself is the bit in
        // Flags.
        info->Flags_returned |= FONT_IS_FIXED_WIDTH;
    } else if (members & FONT_INFO_MISSING_WIDTH) {
        // Reached only when the fixed-width scan was not run, since that scan picks up
        // MissingWidth on its way. This one stops at the first notdef glyph, and an error
        // measuring that glyph is returned.
        int index = 0;
        qm_glyph glyph;
        while (font->procs.enumerate_glyph(font, &index, GLYPH_SPACE_NAME, &glyph) >= 0 &&
               index != 0) {
            if (qm_font_glyph_is_notdef(bfont, glyph)) {
                qm_glyph_info_t glyph_info;
                int code = font->procs.glyph_info(font, glyph, pmat, width_member, &glyph_info);
                if (code < 0)
                    return code;
                info->MissingWidth = int(glyph_info.width[wmode].x);
                info->members |= FONT_INFO_MISSING_WIDTH;
                break;
            }
        }
    }
    return 0;
}

// Measures a glyph by running its outline procedure into a path set up to accumulate a bounding
// box. The end point of the path gives the advance width and the accumulated box gives bbox. Every
// way out after the initialisation must free the path.
int qm_default_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                          qm_glyph_info_t *info)
{
    const bool charstring = font->FontType == ft_encrypted || font->FontType == ft_encrypted2 ||
                            font->FontType == ft_CID_encrypted;
    qx_path path;
    qx_path_init_local(&path, font->memory);
    qx_path_init_bbox_accumulator(&path);
    // Starts the path at the origin, so that there is a current point before the outline procedure
    // runs.
    int code = qx_path_add_point(&path, 0, 0);
    // The mode passed to the outline procedure comes from the request, not from the font: asking
    // for WIDTH1 selects 1, anything else 0.
    const int wmode = (members & GLYPH_INFO_WIDTH1) ? 1 : 0;
    double sbw[4] = {0, 0, 0, 0};
    if (code >= 0)
        code = font->procs.glyph_outline(font, wmode, glyph, pmat, &path, sbw);
    if (code < 0) {
        info->members = 0;
        qx_path_free(&path, "qm_default_glyph_info");
        return code;
    }
    info->members = 0;
    // The width read from the path is stored under the font's own WMode, and only if that width
    // was requested.
    const int width_bit = GLYPH_INFO_WIDTH0 << font->WMode;
    if ((members & (GLYPH_INFO_WIDTH0 | GLYPH_INFO_WIDTH1)) && (members & width_bit)) {
        qm_fixed_point pt;
        if (qx_path_current_point(&path, &pt) >= 0) {
            info->width[font->WMode].x = fixed2float(pt.x);
            info->width[font->WMode].y = fixed2float(pt.y);
            info->members |= width_bit;
        }
    }
    if (members & GLYPH_INFO_BBOX) {
        qm_fixed_rect bbox;
        qx_path_bbox(&path, &bbox);
        info->bbox.p.x = fixed2float(bbox.p.x);
        info->bbox.p.y = fixed2float(bbox.p.y);
        info->bbox.q.x = fixed2float(bbox.q.x);
        info->bbox.q.y = fixed2float(bbox.q.y);
        info->members |= GLYPH_INFO_BBOX;
    }
    // Charstring fonts report their metrics through sbw: the origin vector in elements 0 and 1,
    // the advance in 2 and 3. This runs after the path-based width so that the reported advance
    // replaces it.
    if (charstring) {
        const int wbit = GLYPH_INFO_WIDTH0 << wmode;
        const int vbit = GLYPH_INFO_VVECTOR0 << wmode;
        if (members & wbit) {
            qm_point w = {sbw[2], sbw[3]};
            // Widths and vectors are distances, so the matrix is applied without its translation.
            // Without a matrix the values stay in character space.
            if (pmat)
                qm_distance_transform(sbw[2], sbw[3], pmat, &w);
            info->width[wmode] = w;
            info->members |= wbit;
        }
        // wmode shifts both bits alike: for mode 1 the width bit is 0x2 and the vector bit 0x80.
        if (members & vbit) {
            qm_point v = {sbw[0], sbw[1]};
            if (pmat)
                qm_distance_transform(sbw[0], sbw[1], pmat, &v);
            info->v = v;
            info->members |= vbit;
        }
    }
    if (members & GLYPH_INFO_NUM_PIECES) {
        info->num_pieces = 0;
        info->members |= GLYPH_INFO_NUM_PIECES;
    }
    // The pieces pointer is not written. The bit is echoed as answered, and num_pieces of 0 tells
    // the caller there is nothing to read.
    info->members |= members & GLYPH_INFO_PIECES;
    qx_path_free(&path, "qm_default_glyph_info");
    return 0;
}

// The entries are positional and must keep the order of the fields in qm_font_procs. qm_font_alloc
// copies a table like this into each font, so one font's procedures can be changed without
// touching the others.
const qm_font_procs qm_font_procs_default = {
    qm_no_define_font,   qm_no_make_font,    qm_default_font_info,   qm_default_same_font,
    qm_no_encode_char,   qm_no_decode_glyph, qm_no_enumerate_glyph,  qm_default_glyph_info,
    qm_no_glyph_outline, qm_no_glyph_name,   qm_default_init_fstack, qm_default_next_char_glyph,
    qm_no_build_char,
};

// ---- Allocation -------------------------------------------------------------

qm_font *qm_font_alloc(qm_memory_t *mem, qm_memory_type_ptr_t pstype, const qm_font_procs *procs,
                       qm_font_dir *dir, client_name_t cname)
{
    qm_font *font = static_cast<qm_font *>(qm_alloc_struct(mem, pstype, cname));
    if (!font)
        return nullptr;
    // Clears the size given by the structure type, not sizeof(qm_font), so the fields of derived
    // font records start at zero too.
    std::memset(static_cast<void *>(font), 0, qm_struct_type_size(pstype));
    font->memory = mem;
    font->dir = dir;
    qm_notify_init(&font->notify_list, qm_memory_stable(mem));
    font->id = uint32_t(qm_next_ids(mem, 1));
    // A font that is its own base is an original. qm_font_root stops there, and the list code
    // tells originals from scaled fonts by this test.
    font->base = font;
    font->ExactSize = font->InBetweenSize = font->TransformedChar = fbit_use_outlines;
    font->procs = *procs;
    return font;
}

qm_font_base *qm_font_base_alloc(qm_memory_t *mem, qm_memory_type_ptr_t pstype,
                                 const qm_font_procs *procs, qm_font_dir *dir, client_name_t cname)
{
    // pstype must describe a record at least as large as qm_font_base, because the fields past
    // qm_font are written below.
    qm_font_base *font = static_cast<qm_font_base *>(qm_font_alloc(mem, pstype, procs, dir, cname));
    if (!font)
        return nullptr;
    for (double &v : font->FontBBox)
        v = 0;
    qm_uid_set_invalid(&font->UID);
    // The cleared value 0 would name a real encoding, so "none" has to be set explicitly.
    font->encoding_index = font->nearest_encoding_index = -1;
    return font;
}

int qm_font_notify_register(qm_font *font, qm_notify_proc_t proc, void *proc_data)
{
    return qm_notify_register(&font->notify_list, proc, proc_data);
}

int qm_font_notify_unregister(qm_font *font, qm_notify_proc_t proc, void *proc_data)
{
    qm_notify_unregister(&font->notify_list, proc, proc_data);
    return 0;
}

// Unlinks font from its list; a head pointer is changed only when it is font.
static void font_unlink(qm_font_dir *dir, qm_font *font)
{
    qm_font *next = font->next, *prev = font->prev;
    // Neighbours are changed only if they point back at font. Together with the cleared links at
    // the end, this makes unlinking a font that is on no list harmless. The caller adjusts ssize.
    if (next && next->prev == font)
        next->prev = prev;
    if (prev) {
        if (prev->next == font)
            prev->next = next;
    } else if (dir) {
        if (dir->orig_fonts == font)
            dir->orig_fonts = next;
        else if (dir->scaled_fonts == font)
            dir->scaled_fonts = next;
    }
    font->next = font->prev = nullptr;
}

static void font_link_first(qm_font **phead, qm_font *font)
{
    // Overwrites both links, so the font must not be on a list already. Adding at the head keeps
    // the newest first, which qm_makefont relies on to find the oldest at the tail.
    font->next = *phead;
    font->prev = nullptr;
    if (*phead)
        (*phead)->prev = font;
    *phead = font;
}

void qm_font_finalize(void *vfont)
{
    qm_font *font = static_cast<qm_font *>(vfont);
    // Listeners are told first, while the font is still whole and linked. The list itself is
    // released only at the very end.
    qm_notify_all(&font->notify_list, nullptr);
    qm_purge_font_from_char_caches(font);
    qm_font_dir *dir = font->dir;
    // dir is null for a copy that qm_makefont gave up and for fonts that outlived their directory;
    // neither has lists to leave.
    if (dir) {
        // An only member of a list has no neighbours, hence the tests of the two heads. This must
        // be worked out before unlinking, which clears the evidence. Only scaled fonts count in
        // ssize.
        const bool linked = font->next || font->prev || dir->scaled_fonts == font ||
                            dir->orig_fonts == font;
        if (font->base != font && linked && dir->ssize > 0)
            dir->ssize--;
        if (linked)
            font_unlink(dir, font);
    }
    qm_notify_release(&font->notify_list);
}

// Makes font an original of this directory. It must not be on a list yet. It is linked only after
// its define_font procedure accepts it, so a refused font never becomes visible to searches.
int qm_definefont(qm_font_dir *dir, qm_font *font)
{
    font->dir = dir;
    font->base = font;
    int code = font->procs.define_font(dir, font);
    if (code < 0) {
        font->base = nullptr;
        return code;
    }
    font_link_first(&dir->orig_fonts, font);
    return 0;
}

// The font in *ppfont is the one to match. Any nonzero result of similar, an error included, ends
// the search and puts the candidate in *ppfont; when the result is 0 for all, *ppfont is
// unchanged.
int qm_font_find_similar(const qm_font_dir *dir, const qm_font **ppfont,
                         int (*similar)(const qm_font *, const qm_font *))
{
    const qm_font *font = *ppfont;
    for (const qm_font *f = dir->orig_fonts; f; f = f->next) {
        if (f == font || f->FontType != font->FontType)
            continue;
        int code = similar(font, f);
        if (code != 0) {
            *ppfont = f;
            return code;
        }
    }
    return 0;
}

qm_font *qm_find_font_by_id(qm_font_dir *dir, std::uint32_t id, const qm_matrix *pmat)
{
    for (qm_font *f = dir->orig_fonts; f; f = f->next)
        if (f->id == id && std::memcmp(&f->FontMatrix, pmat, sizeof(qm_matrix)) == 0)
            return f;
    return nullptr;
}

// Looks for a scaled font with the same base and resulting matrix before making one. Because base
// is the original, the route does not matter: from an identity FontMatrix, scaling by 2 and then
// by 3 finds the font made earlier by scaling by 6.
int qm_makefont(qm_font_dir *dir, const qm_font *font, const qm_matrix *pmat, qm_font **ppfont)
{
    qm_matrix newmat;
    int code = qm_matrix_multiply(&font->FontMatrix, pmat, &newmat);
    if (code < 0)
        return code;
    const bool can_cache = font->FontType != ft_composite;
    qm_font *prev = nullptr;
    if (can_cache) {
        for (qm_font *pf = dir->scaled_fonts; pf; pf = pf->next) {
            // After a search without a match, prev is the last font on the list, the oldest one,
            // and becomes the candidate to drop below.
            prev = pf;
            if (pf->FontType == font->FontType && pf->base == font->base &&
                pf->FontMatrix.xx == newmat.xx && pf->FontMatrix.xy == newmat.xy &&
                pf->FontMatrix.yx == newmat.yx && pf->FontMatrix.yy == newmat.yy &&
                pf->FontMatrix.tx == newmat.tx && pf->FontMatrix.ty == newmat.ty) {
                *ppfont = pf;
                return 0;
            }
        }
    }
    qm_memory_t *mem = font->memory;
    // Type and size are asked of the allocator, so the copy includes the fields of whatever
    // derived record the font really is.
    qm_memory_type_ptr_t stype = mem->procs.object_type(mem, font);
    const uint size = mem->procs.object_size(mem, font);
    qm_font *newfont = static_cast<qm_font *>(qm_alloc_struct(mem, stype, "qm_makefont"));
    if (!newfont)
        qm_return_error(qm_error_VMerror);
    std::memcpy(static_cast<void *>(newfont), font, size);
    // The byte copy shares the source's notification list and links. They are reset before
    // make_font can fail, so that discarding the copy cannot notify the source's listeners or
    // disturb its neighbours.
    qm_notify_init(&newfont->notify_list, qm_memory_stable(mem));
    newfont->next = newfont->prev = nullptr;
    newfont->FontMatrix = newmat;
    newfont->client_data = nullptr;
    newfont->dir = dir;
    newfont->base = font->base;
    newfont->is_cached = false;
    // Lets the font type finish the copy, for example by duplicating XUID values. It receives the
    // address of newfont and may change the pointer, so newfont is read afresh afterwards.
    code = newfont->procs.make_font(dir, font, pmat, &newfont);
    if (code < 0) {
        // Not yet counted or linked: the finaliser must leave the lists alone.
        newfont->dir = nullptr;
        qm_free_object(mem, newfont, "qm_makefont");
        return code;
    }
    if (can_cache) {
        // With smax 50 and 50 fonts listed, the tail is unlinked, ssize falls to 49 and returns to
        // 50 with the new font. The dropped font is not freed. The test of prev covers an empty
        // list, so even with smax 0 one font is kept.
        if (dir->ssize >= dir->smax && prev) {
            // Drop the oldest: it stays valid for whoever holds it.
            font_unlink(dir, prev);
            dir->ssize--;
        }
        dir->ssize++;
        font_link_first(&dir->scaled_fonts, newfont);
    } else {
        newfont->next = newfont->prev = nullptr;
    }
    *ppfont = newfont;
    return 1;
}

int qm_scalefont(qm_font_dir *dir, const qm_font *font, double scale, qm_font **ppfont)
{
    qm_matrix mat;
    qm_make_scaling(scale, scale, &mat);
    return qm_makefont(dir, font, &mat, ppfont);
}

bool qm_font_is_listed(const qm_font *font)
{
    const qm_font_dir *dir = font->dir;
    // next need not be tested: a listed font either has a predecessor or is the head of one of the
    // two lists.
    return dir != nullptr &&
           (font->prev != nullptr || dir->orig_fonts == font || dir->scaled_fonts == font);
}

int qm_purge_font(qm_font *font)
{
    qm_font_dir *dir = font->dir;
    if (dir) {
        // Scaled composite fonts are never listed (they are not reused).
        const bool listed = font->FontType != ft_composite || font->base == font;
        // A missing font is only reported; the rest of the purge still runs. A scaled font dropped
        // from a full cache by qm_makefont is off the lists too.
        if (listed && !qm_font_is_listed(font))
            qm_lprintf(font->memory, "purged font%s not found\n", qm_debug_address(font).text);
        // Must be taken before font_unlink clears the links, or ssize would keep counting a font
        // that has left the list.
        const bool was_scaled = font->base != font &&
                                (font->next || font->prev || dir->scaled_fonts == font);
        font_unlink(dir, font);
        if (was_scaled && dir->ssize > 0)
            dir->ssize--;
    // The recursive call unlinks pf and clears its next pointer, so the walk cannot go on from it
    // and starts again at the head. Each round removes one font, which makes the loop end.
    restart:
        for (qm_font *pf = dir->scaled_fonts; pf; pf = pf->next) {
            if (pf->base == font && pf != font) {
                int code = qm_purge_font(pf);
                if (code < 0)
                    return code;
                goto restart;
            }
        }
    }
    return qm_purge_font_from_char_caches(font);
}

// ---- The current font ---------------------------------------------------------

int qm_setfont(qm_state *pgs, qm_font *font)
{
    // Sets both fonts, so any descent into a composite font is forgotten. The character matrix
    // depends on the font and is marked stale.
    pgs->font = pgs->root_font = font;
    pgs->char_matrix_valid = 0;
    return 0;
}

void qm_set_currentfont(qm_state *pgs, qm_font *font)
{
    // Changes only the current font and keeps root_font, so the font selected by qm_setfont can
    // still be found.
    pgs->font = font;
    pgs->char_matrix_valid = 0;
}

qm_font *qm_currentfont(const qm_state *pgs) { return pgs->font; }
qm_font *qm_rootfont(const qm_state *pgs) { return pgs->root_font; }

// ---- Cache settings -----------------------------------------------------------

void qm_cachestatus(const qm_font_dir *dir, uint pstat[7])
{
    pstat[0] = dir->ccache.bits.bsize;
    pstat[1] = dir->ccache.bmax;
    pstat[2] = dir->fmcache.msize;
    pstat[3] = dir->fmcache.mmax;
    pstat[4] = dir->ccache.bits.csize;
    pstat[5] = dir->ccache.cmax;
    pstat[6] = dir->ccache.upper;
}

int qm_setcachesize(qm_state *pgs, qm_font_dir *dir, uint size)
{
    // The limits apply only in CPSI mode and only when a graphics state is given: 50000 becomes
    // 100000. Otherwise size is stored as passed. Nothing is evicted here; only the limit changes.
    if (pgs && qx_cpsi_mode(pgs)) {
        if (size < 100000)
            size = 100000;
        else if (size > 100000000)
            size = 100000000;
    }
    dir->ccache.bmax = size;
    return 0;
}
uint qm_currentcachesize(const qm_font_dir *dir) { return dir->ccache.bmax; }
int qm_setcachelower(qm_font_dir *dir, int size)
{
    // Negative sizes become 0, since converting them to unsigned would produce a huge limit
    // instead.
    dir->ccache.lower = size < 0 ? 0 : uint(size);
    return 0;
}
uint qm_currentcachelower(const qm_font_dir *dir) { return dir->ccache.lower; }
int qm_setcacheupper(qm_font_dir *dir, int size)
{
    dir->ccache.upper = size < 0 ? 0 : uint(size);
    return 0;
}
uint qm_currentcacheupper(const qm_font_dir *dir) { return dir->ccache.upper; }
int qm_setaligntopixels(qm_font_dir *dir, bool align)
{
    dir->align_to_pixels = align;
    return 0;
}
bool qm_currentaligntopixels(const qm_font_dir *dir) { return dir->align_to_pixels; }
int qm_setgridfittt(qm_font_dir *dir, uint grid)
{
    dir->grid_fit_tt = grid;
    return 0;
}
uint qm_currentgridfittt(const qm_font_dir *dir) { return dir->grid_fit_tt; }

// ---- The directory --------------------------------------------------------------

static const qm_memory_struct_type_t st_font_dir = qm_st_simple(sizeof(qm_font_dir), "qm_font_dir");

// Default marking procedure: it reports no glyph as marked, which gives the collector something to
// call until a client installs its own.
static bool no_mark_glyph(const qm_memory_t *, qm_glyph, void *) { return false; }

qm_font_dir *qm_font_dir_alloc2_limits(qm_memory_t *struct_mem, qm_memory_t *bits_mem, uint smax,
                                       uint bmax, uint mmax, uint cmax, uint upper)
{
    qm_font_dir *dir = static_cast<qm_font_dir *>(
        qm_alloc_struct(struct_mem, &st_font_dir, "font_dir_alloc(dir)"));
    if (!dir)
        return nullptr;
    // Has to come before qx_char_cache_alloc, which is handed the directory to set up its cache.
    // It also leaves type0_scaled null, meaning no table yet.
    std::memset(static_cast<void *>(dir), 0, sizeof(*dir));
    if (qx_char_cache_alloc(struct_mem, bits_mem, dir, bmax, mmax, cmax, upper) < 0) {
        qm_free_object(struct_mem, dir, "font_dir_alloc(dir)");
        return nullptr;
    }
    dir->orig_fonts = dir->scaled_fonts = nullptr;
    dir->ssize = 0;
    dir->smax = smax;
    dir->enum_index = dir->enum_offset = 0;
    dir->hash = 42;
    dir->align_to_pixels = false;
    dir->glyph_to_unicode_table = nullptr;
    dir->memory = struct_mem;
    dir->tti = dir->ttm = nullptr;
    dir->grid_fit_tt = 2;
    dir->san = nullptr;
    dir->global_glyph_code = nullptr;
    dir->text_enum_id = 0;
    return dir;
}

qm_font_dir *qm_font_dir_alloc2(qm_memory_t *struct_mem, qm_memory_t *bits_mem)
{
    // Tries the generous limits first and falls back to small ones when memory is short: 20 scaled
    // fonts instead of 50, 25000 bitmap bytes instead of 1000000. Null is returned only if both
    // fail.
    qm_font_dir *dir =
        qm_font_dir_alloc2_limits(struct_mem, bits_mem, 50, 1000000, 200, 5000, 32000);
    if (!dir)
        dir = qm_font_dir_alloc2_limits(struct_mem, bits_mem, 20, 25000, 40, 500, 100);
    if (!dir)
        return nullptr;
    dir->ccache.mark_glyph = no_mark_glyph;
    dir->ccache.mark_glyph_data = nullptr;
    return dir;
}

void qm_font_dir_free(qm_font_dir *dir)
{
    if (!dir)
        return;
    // Fonts that still point here forget the directory.
    for (qm_font *f = dir->orig_fonts; f;) {
        // next is read before the links are cleared. The fonts themselves are not freed; with dir
        // null, their finaliser later leaves the lists of the vanished directory alone.
        qm_font *next = f->next;
        f->next = f->prev = nullptr;
        f->dir = nullptr;
        f = next;
    }
    for (qm_font *f = dir->scaled_fonts; f;) {
        qm_font *next = f->next;
        f->next = f->prev = nullptr;
        f->dir = nullptr;
        f = next;
    }
    qx_type0_scaled_free(dir);
    // The cache's two allocators are fetched while the directory still exists; bitmap chunks and
    // tables were taken from different ones.
    qm_memory_t *smem = dir->ccache.struct_memory;
    qm_memory_t *bmem = dir->ccache.bits_memory;
    // Covers the full capacity, not only the pairs in use, so unused slots must hold a null xfont
    // and a UID without values.
    for (uint i = 0; i < dir->fmcache.mmax; ++i) {
        cached_fm_pair *pair = &dir->fmcache.mdata[i];
        if (pair->xfont) {
            pair->xfont->procs->release(pair->xfont, pair->memory);
            pair->xfont = nullptr;
        }
        qm_uid_free(&pair->UID, smem, "qm_font_dir_free");
    }
    qx_bits_cache_chunk *start = dir->ccache.bits.chunks;
    if (start) {
        // The chunks form a ring, so the walk ends on coming back to start. By then start has been
        // freed, but only its address is compared. The test for null also ends a chain that is not
        // closed.
        qx_bits_cache_chunk *c = start;
        do {
            qx_bits_cache_chunk *next = c->next;
            if (c->data)
                qm_free_object(bmem, c->data, "char cache chunk(data)");
            qm_free_object(bmem, c, "char cache chunk");
            c = next;
        } while (c && c != start);
    }
    qm_free_object(smem, dir->ccache.table, "font_dir_alloc(chars)");
    qm_free_object(smem, dir->fmcache.mdata, "font_dir_alloc(mdata)");
    // The directory goes last, because the tables and the allocator to free it with are all read
    // from it.
    qm_free_object(dir->memory, dir, "font_dir_alloc(dir)");
}
