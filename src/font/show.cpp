// The show machinery: the default text enumerator and its steps (the main
// loop, rendering a glyph, the cache device, the width and the move).
#include "font/show.h"
#include "device/device_holder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/dcolor.h"
#include "device/default_text.h"
#include "font/font_cid0.h"
#include "font/font_type0.h"
#include "font/text_begin.h"

const qm_memory_struct_type_t st_qm_show_enum = qm_st_simple(sizeof(qm_show_enum), "qm_show_enum");

// These steps return 0 when done, a negative error, or a positive TEXT_STEP code that hands
// control to the client. The client then calls qx_show_text_process again, which runs whatever
// continue_proc was left behind: show_proceed at the start, continue_show_update after a glyph
// procedure, continue_kshow after a callback between glyphs.
static int show_proceed(qm_show_enum *penum);
static int show_finish(qm_show_enum *penum);
static int show_update(qm_show_enum *penum);
static int show_move(qm_show_enum *penum);
static int continue_show_update(qm_show_enum *penum);
static int continue_kshow(qm_show_enum *penum);
static int show_state_setup(qm_show_enum *penum);

const qm_text_enum_procs_t default_text_procs = {
    qx_show_text_resync,        qx_show_text_process,   qx_show_text_is_width_only,
    qx_show_text_current_width, qx_show_text_set_cache, qx_show_text_retry,
    qx_show_text_release,
};

// The address of the procedure table serves as the type tag, so an enumerator that carries a copy
// of the table would not be recognised.
bool qm_is_show_enum(const qm_text_enum_t *pte) { return pte->procs == &default_text_procs; }

// Called when the last reference goes. The release procedure runs first, while the enumerator's
// fields can still be read, and the structure itself is freed only after it; a release procedure
// must therefore not free the enumerator.
void rc_free_text_enum(qm_memory_t *mem, void *obj, client_name_t cname)
{
    qm_text_enum_t *pte = static_cast<qm_text_enum_t *>(obj);
    pte->procs->release(pte, cname);
    qm_free_object(mem, pte, cname);
}

// Returns null when memory runs out. The structure starts zeroed with one reference, and
// auto_release is true, so show_finish lets it go by itself unless the creator clears the flag.
qm_show_enum *qm_show_enum_alloc(qm_memory_t *mem, qm_state *pgs, client_name_t cname)
{
    qm_show_enum *penum =
        static_cast<qm_show_enum *>(qm_alloc_struct(mem, &st_qm_show_enum, cname));
    if (!penum)
        return nullptr;
    std::memset(static_cast<void *>(penum), 0, sizeof(*penum));
    rc_init_free(static_cast<qm_text_enum_t *>(penum), mem, 1, rc_free_text_enum);
    penum->auto_release = true;
    penum->text.operation = 0;
    penum->dev = nullptr;
    penum->pgs = pgs;
    penum->show_gstate = nullptr;
    penum->dev_cache = penum->dev_cache2 = nullptr;
    penum->dev_null = nullptr;
    // A depth of -1 means that no font stack is in use, and qm_show_current_font then answers with
    // the graphics state's font. Zero would already name an entry of the stack.
    penum->fstack.depth = -1;
    // Here -1 means that no scale was imposed from outside; compute_glyph_raster_params tests the
    // x value against it before it works out a scale of its own. Zero would count as a real scale.
    penum->FAPI_log2_scale_x = penum->FAPI_log2_scale_y = -1;
    penum->FAPI_shift.x = penum->FAPI_shift.y = 0;
    penum->procs = &default_text_procs;
    return penum;
}

// ---- Beginning ---------------------------------------------------------------

int qx_default_text_begin_show(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                               qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                               const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    if (!pgs)
        qm_return_error(qm_error_Fatal);
    qm_show_enum *penum = qm_show_enum_alloc(mem, pgs, "qx_default_text_begin");
    if (!penum)
        qm_return_error(qm_error_VMerror);
    int code = qm_text_enum_init(penum, &default_text_procs, dev, pis, text, font, path, pdcolor,
                                 pcpath, mem);
    // At this point the structure is freed directly; failures further down go through
    // qm_text_release, since the enumerator is complete by then and may own devices.
    if (code < 0) {
        qm_free_object(mem, penum, "qx_default_text_begin");
        return code;
    }
    // The caller gets the enumerator through ppte and must release it, so show_finish has to leave
    // it alone.
    penum->auto_release = false;
    // The save level outside any glyph. show_update and qx_show_text_is_width_only compare the
    // current level with it: one above means inside a glyph, two above means inside a glyph that
    // draws into the cache.
    penum->level = pgs->level;
    // The first matching bit wins, so a strokable path takes precedence over a fillable one. Text
    // with TEXT_DRAW_GLYPHS takes the mode that show_render_glyph stored in the graphics state, so
    // text shown by a glyph procedure during a charpath goes on collecting a path instead of
    // painting.
    const std::uint32_t op = text->operation;
    if (op & TEXT_CHARPATH_STROKABLE)
        penum->charpath_flag = PATHMODE_CHARPATH;
    else if (op & TEXT_CHARPATH_FILLABLE)
        penum->charpath_flag = PATHMODE_CHARPATH_FILL;
    else if (op & TEXT_CHARBOXPATH_STROKABLE)
        penum->charpath_flag = PATHMODE_BOXPATH;
    else if (op & TEXT_CHARBOXPATH_FILLABLE)
        penum->charpath_flag = PATHMODE_BOXPATH_FILL;
    else if (op & TEXT_MOVE_BY_WIDTH)
        penum->charpath_flag = PATHMODE_WIDTH;
    else if (op & TEXT_DRAW_GLYPHS)
        penum->charpath_flag = pgs->charpath_mode;
    else
        penum->charpath_flag = PATHMODE_SHOW;
    // The value 1 allows cached glyphs to be used and new ones added. For character paths, -1
    // bypasses the cache altogether, because a bitmap has no outline to give. For box paths, 0
    // lets a cached glyph supply its box while set_cache_device refuses to add one. The tests
    // depend on the numeric order of the PATHMODE values.
    penum->can_cache = penum->charpath_flag <= PATHMODE_WIDTH           ? 1
                       : penum->charpath_flag <= PATHMODE_CHARPATH_FILL ? -1
                                                                        : 0;
    penum->cc = nullptr;
    penum->continue_proc = show_proceed;
    if ((code = show_state_setup(penum)) < 0) {
        qm_text_release(penum, "qx_default_text_begin");
        return code;
    }
    // The state whose path collects the outlines. Text nested in a glyph procedure during a
    // charpath adds to the outer text's state; other text adds to its own.
    penum->show_gstate =
        (op & TEXT_DRAW_GLYPHS) && pgs->charpath_mode && pgs->show_state ? pgs->show_state : pgs;
    // A width-only text runs on a null device inside its own gsave, starting from the point (0,
    // 0). Where the current point ends up is then the total width, which show_finish reads before
    // it undoes the gsave.
    if (SHOW_IS_STRINGWIDTH(penum)) {
        qx_device_null *dev_null = static_cast<qx_device_null *>(
            qm_alloc_struct(mem, &st_device_null, "stringwidth(dev_null)"));
        if (!dev_null) {
            qm_text_release(penum, "qx_default_text_begin");
            qm_return_error(qm_error_VMerror);
        }
        // Until penum->dev_null is set, the enumerator does not know the device, so a failure here
        // must free it separately.
        if ((code = qm_gsave(pgs)) < 0) {
            qm_free_object(mem, dev_null, "stringwidth(dev_null)");
            qm_text_release(penum, "qx_default_text_begin");
            return code;
        }
        // The gsave above raised the level, and the glyph checks count from the level outside a
        // glyph, so it has to be taken again.
        penum->level = pgs->level;
        // Forwarding to the real device keeps platform-font questions answered.
        qm_make_null_device(dev_null, pgs->device, mem);
        pgs->ctm_default_set = 0;
        penum->dev_null = dev_null;
        // This is the enumerator's own hold on the null device; qx_show_text_release gives it up.
        qx_device_retain(dev_null, true);
        qm_setdevice_no_init(pgs, dev_null);
        qm_newpath(pgs);
        qx_translate_to_fixed(pgs, 0, 0);
        code = qx_path_add_point(pgs->path, 0, 0);
        // The state is restored first, so that it no longer has the null device installed when the
        // enumerator lets go of that device.
        if (code < 0) {
            qm_grestore(pgs);
            qm_text_release(penum, "qx_default_text_begin");
            return code;
        }
    }
    *ppte = penum;
    return 0;
}

// ---- Show state -------------------------------------------------------------------

// A composite font's descendant: its FontMatrix times its parent's, after
// the FDArray member's of a CIDFontType 0 leaf (the stack item's index).
static int composite_char_matrix(qm_show_enum *penum)
{
    // Needs a depth of at least 1, since it reads the parent at depth - 1; both callers test for
    // that.
    const int d = penum->fstack.depth;
    const qm_font *font = penum->fstack.items[d].font;
    const qm_font *parent = penum->fstack.items[d - 1].font;
    qm_matrix mat = font->FontMatrix;
    int code;
    if (font->FontType == ft_CID_encrypted) {
        const auto *pcid = static_cast<const qm_font_cid0 *>(font);
        const uint fidx = penum->fstack.items[d].index;
        // The index comes from the text being decoded, so both the range and the array slot are
        // checked before the member is used.
        if (fidx >= pcid->FDArray_size || pcid->FDArray[fidx] == nullptr)
            return qm_error_here(qm_error_invalidfont);
        if ((code = qm_matrix_multiply(&pcid->FDArray[fidx]->FontMatrix, &font->FontMatrix, &mat)) <
            0)
            return code;
    }
    qm_matrix cmat;
    // The order of the factors matters: the glyph passes through the member's matrix, then the
    // descendant's, then the parent's. With a member scale of 0.001, a descendant scale of 1 and a
    // parent scale of 2, the glyph gets 0.002.
    if ((code = qm_matrix_multiply(&mat, &parent->FontMatrix, &cmat)) < 0)
        return code;
    return qm_setcharmatrix(penum->pgs, &cmat);
}

// A CIDFontType 0 root font: the FontMatrix of the glyph's FDArray member
// (the text is a single CID glyph) comes first.
static int cid0_char_matrix(qm_show_enum *penum, qm_font *font)
{
    auto *pcid = static_cast<qm_font_cid0 *>(font);
    // Text that is not a single glyph has no glyph to choose by yet, so the lowest CID stands in
    // and its member supplies the matrix.
    const qm_glyph glyph = penum->text.operation & TEXT_SRC_ONE_GLYPH ? penum->text.data.d_glyph
                                                                      : qm_min_cid_glyph;
    int fidx = 0;
    int code = qm_cid0_glyph_fdindex(pcid, glyph, &fidx);
    if (code < 0)
        return code;
    const qm_font_type1 *member = pcid->FDArray[fidx];
    if (member == nullptr)
        return qm_error_here(qm_error_invalidfont);
    qm_matrix mat;
    if ((code = qm_matrix_multiply(&member->FontMatrix, &font->FontMatrix, &mat)) < 0)
        return code;
    return qm_setcharmatrix(penum->pgs, &mat);
}

// Brings the enumerator in line with the current font and matrix: current_font, the character
// matrix, the clip boxes, the pixel offsets and the encoding procedure. It must run again whenever
// one of its inputs may have changed, so it is called at the start, on a font change within the
// text, and after a callback between glyphs.
static int show_state_setup(qm_show_enum *penum)
{
    qm_state *pgs = penum->pgs;
    qm_font *font;
    if (penum->fstack.depth <= 0) {
        font = pgs->font;
        int code;
        if (font->FontType == ft_CID_encrypted) {
            if ((code = cid0_char_matrix(penum, font)) < 0)
                return code;
        } else {
            // The copy in cm is not used; the call is made for the character matrix it brings up
            // to date in the graphics state, whose translation is read further down.
            qm_matrix cm;
            if ((code = qm_currentcharmatrix(pgs, &cm, true)) < 0)
                return code;
        }
    } else {
        font = penum->fstack.items[penum->fstack.depth].font;
        int code = composite_char_matrix(penum);
        if (code < 0)
            return code;
    }
    penum->current_font = font;
    // The boxes and offsets matter only where cached glyphs can be used, so character paths skip
    // them.
    if (penum->can_cache >= 0) {
        qx_clip_path *pcpath;
        if (qx_effective_clip_path(pgs, &pcpath) >= 0) {
            qm_fixed_rect cbox;
            qx_cpath_inner_box(pcpath, &cbox);
            penum->ibox.p.x = fixed2int(cbox.p.x);
            penum->ibox.p.y = fixed2int(cbox.p.y);
            penum->ibox.q.x = fixed2int_ceiling(cbox.q.x);
            penum->ibox.q.y = fixed2int_ceiling(cbox.q.y);
            // The outer box is widened to whole pixels: an extent from 1.25 to 9.5 becomes 1 to
            // 10, so no pixel the clip touches is lost.
            qx_cpath_outer_box(pcpath, &cbox);
            penum->obox.p.x = fixed2int(cbox.p.x);
            penum->obox.p.y = fixed2int(cbox.p.y);
            penum->obox.q.x = fixed2int_ceiling(cbox.q.x);
            penum->obox.q.y = fixed2int_ceiling(cbox.q.y);
            // ftx and fty are the whole pixels by which the character matrix shifts a glyph beyond
            // the CTM. The fixed values are used when both matrices have them; otherwise the
            // floating-point difference is checked first, because converting a double beyond the
            // range of int is undefined.
            if (pgs->ctm.txy_fixed_valid && pgs->char_matrix.txy_fixed_valid) {
                penum->ftx = int(fixed2int(pgs->char_matrix.tx_fixed - pgs->ctm.tx_fixed));
                penum->fty = int(fixed2int(pgs->char_matrix.ty_fixed - pgs->ctm.ty_fixed));
            } else {
                const double fdx = double(pgs->char_matrix.tx) - pgs->ctm.tx;
                const double fdy = double(pgs->char_matrix.ty) - pgs->ctm.ty;
                const double lim = double(1 << 30);
                if (fdx < -lim || fdx >= lim || fdy < -lim || fdy >= lim)
                    qm_return_error(qm_error_limitcheck);
                penum->ftx = int(fdx);
                penum->fty = int(fdy);
            }
        }
    }
    // Glyph text already carries its glyphs, so no character code is to be looked up in the font's
    // encoding.
    penum->encode_char = (penum->text.operation & (TEXT_SRC_GLYPHS | TEXT_SRC_ONE_GLYPH))
                             ? qm_no_encode_char
                             : font->procs.encode_char;
    return 0;
}

qm_font *qm_show_current_font(const qm_show_enum *penum)
{
    return penum->fstack.depth < 0 ? penum->pgs->font
                                   : penum->fstack.items[penum->fstack.depth].font;
}

// ---- Raster parameters -------------------------------------------------------------

void qx_compute_text_oversampling(const qm_show_enum *penum, const qm_font *font, int alpha_bits,
                                  qm_log2_scale_point *p_log2_scale)
{
    // The result is cleared first, so every early return below means no oversampling.
    p_log2_scale->x = p_log2_scale->y = 0;
    if (alpha_bits == 1 || font->PaintType != 0 || !penum->is_pure_color ||
        penum->charpath_flag > PATHMODE_WIDTH || !SHOW_IS_DRAWING(penum))
        return;
    const qm_state *pgs = penum->pgs;
    const qm_font_base *bfont = static_cast<const qm_font_base *>(font);
    // This must come before the FontBBox is read, as a composite font is not a base font and has
    // no such field at that place.
    if (font->FontType == ft_composite)
        return;
    qm_point ex, ey;
    const double w = bfont->FontBBox[2] - bfont->FontBBox[0];
    const double h = bfont->FontBBox[3] - bfont->FontBBox[1];
    if (qm_distance_transform(w, 0, &pgs->char_matrix, &ex) < 0 ||
        qm_distance_transform(0, h, &pgs->char_matrix, &ey) < 0)
        return;
    // Adding the absolute parts of both transformed edges gives the extent of the slanted or
    // rotated box, not just the length of one side.
    const double dx = std::fabs(ex.x) + std::fabs(ey.x);
    const double dy = std::fabs(ex.y) + std::fabs(ey.y);
    if (!fixed_fits(dx) || !fixed_fits(dy))
        return;
    // Small glyphs gain most from oversampling: below 60 pixels the scale is 4 (log2 of 2), below
    // 200 it is 2, and from there on 1.
    auto level = [](double e) { return e < 60 ? 2 : e < 200 ? 1 : 0; };
    int lx = level(dx), ly = level(dy);
    // If one axis is oversampled, the other gets at least a factor of 2. An extent of 50 by 250
    // first gives levels 2 and 0, and this turns them into 2 and 1.
    if (lx && !ly)
        ly = 1;
    if (ly && !lx)
        lx = 1;
    // The two levels together may not exceed the device's alpha bits; y gives way first, then x.
    // With 2 alpha bits, levels 2 and 2 go to 2 and 1, then to 1 and 1, where the loop ends.
    while (lx + ly > alpha_bits) {
        if (ly > 0)
            --ly;
        if (lx + ly <= alpha_bits)
            break;
        if (lx > 0)
            --lx;
    }
    p_log2_scale->x = lx;
    p_log2_scale->y = ly;
}

// Text that marks nothing may run without a current point, and its origin is then zero; text that
// draws needs one and fails with nocurrentpoint.
static int glyph_origin(qm_show_enum *penum, qm_fixed_point *porigin)
{
    qm_state *pgs = penum->pgs;
    if (!pgs->current_point_valid) {
        if (!SHOW_IS_DRAWING(penum) || SHOW_IS(penum, TEXT_DRAW_NOTHING)) {
            porigin->x = porigin->y = 0;
            return 0;
        }
        qm_return_error(qm_error_nocurrentpoint);
    }
    // A point beyond the fixed range (or a NaN) stands as the range's lowest
    // value, far off any page: a glyph from the cache draws nothing there and
    // one that must be built meets the path's range check.
    const auto to_fixed = [](double v) {
        return fixed_fits(v) ? float2fixed_rounded(v) : min_fixed;
    };
    porigin->x = to_fixed(pgs->current_point.x);
    porigin->y = to_fixed(pgs->current_point.y);
    return 0;
}

// Yields what identifies a bitmap in the cache besides font and glyph: oversampling, bits per
// pixel and subpixel position. The depth is 1 without oversampling, otherwise the sum of the two
// levels limited to alpha_bits. show_proceed uses the result to look a glyph up, set_cache_device
// to store one, so both must get the same answer for the same glyph.
static int compute_glyph_raster_params(qm_show_enum *penum, bool in_setcachedevice, int *alpha_bits,
                                       int *depth, qm_fixed_point *subpix_origin,
                                       qm_log2_scale_point *log2_scale)
{
    qm_state *pgs = penum->pgs;
    qx_device *dev = pgs->device;
    *alpha_bits = dev ? dev->procs.get_alpha_bits(dev, QX_GO_TEXT) : 1;
    // Values other than 2 and 4, as well as a missing device, count as 1, which turns oversampling
    // off.
    if (*alpha_bits != 2 && *alpha_bits != 4)
        *alpha_bits = 1;
    // Inside set_cache_device the origin stored by show_render_glyph has to stand: a new path has
    // been started since, so the current point no longer gives the glyph's place.
    if (!in_setcachedevice) {
        int code = glyph_origin(penum, &penum->origin);
        if (code < 0)
            return code;
    }
    if (penum->FAPI_log2_scale_x != -1) {
        // Beyond 2 no cache device is made; the clamp only keeps shifts defined.
        log2_scale->x = std::clamp(penum->FAPI_log2_scale_x, 0, 7);
        log2_scale->y = std::clamp(penum->FAPI_log2_scale_y, 0, 7);
    } else {
        qx_compute_text_oversampling(penum, penum->current_font, *alpha_bits, log2_scale);
    }
    *depth = log2_scale->x == 0 && log2_scale->y == 0
                 ? 1
                 : std::min(log2_scale->x + log2_scale->y, *alpha_bits);
    const qm_font_dir *dir = penum->current_font->dir;
    if (dir && dir->align_to_pixels) {
        subpix_origin->x = subpix_origin->y = 0;
    } else {
        // Keeps the part of the x origin that falls between pixels, rounded to 1/2^lx of a pixel,
        // with 256 units to the pixel. For a fraction of 100, lx = 1 gives (100 + 64) & 128 = 128,
        // half a pixel; lx = 0 always gives 0. Vertical positions are not told apart, so a glyph
        // has at most 2^lx bitmaps per size.
        const int lx = log2_scale->x;
        subpix_origin->y = 0;
        subpix_origin->x = ((penum->origin.x + (fixed(1) << (7 - lx))) & (fixed(255) << (8 - lx))) &
                           255;
    }
    return 0;
}

// ---- The cache devices ---------------------------------------------------------------

static int show_cache_setup(qm_show_enum *penum)
{
    qm_state *pgs = penum->pgs;
    qm_memory_t *mem = penum->memory;
    qx_device_memory *dev = static_cast<qx_device_memory *>(
        qm_alloc_struct(mem, &st_device_memory, "show_cache_setup(dev_cache)"));
    qx_device_memory *dev2 = static_cast<qx_device_memory *>(
        qm_alloc_struct(mem, &st_device_memory, "show_cache_setup(dev_cache2)"));
    // Both devices are made or neither, so a non-null dev_cache tells the callers that dev_cache2
    // is there too.
    if (!dev || !dev2) {
        if (dev2)
            qm_free_object(mem, dev2, "show_cache_setup(dev_cache2)");
        if (dev)
            qm_free_object(mem, dev, "show_cache_setup(dev_cache)");
        qm_return_error(qm_error_VMerror);
    }
    qm_make_mem_mono_device(dev, mem, pgs->device);
    qm_make_mem_mono_device(dev2, mem, pgs->device);
    // The counts start at zero, and the retain calls below make the enumerator the first holder.
    // qx_show_text_release relies on this when it takes a count above 1 to mean that someone else
    // holds the device.
    rc_init_free(static_cast<qx_device *>(dev), mem, 0, rc_free_struct_only);
    rc_init_free(static_cast<qx_device *>(dev2), mem, 0, rc_free_struct_only);
    if (pgs->device) {
        dev->HWResolution[0] = pgs->device->HWResolution[0];
        dev->HWResolution[1] = pgs->device->HWResolution[1];
        dev2->HWResolution[0] = pgs->device->HWResolution[0];
        dev2->HWResolution[1] = pgs->device->HWResolution[1];
    }
    penum->dev_cache = dev;
    penum->dev_cache2 = dev2;
    qx_device_retain(dev, true);
    qx_device_retain(dev2, true);
    return 0;
}

// ---- Widths -------------------------------------------------------------------

static int set_char_width(qm_show_enum *penum, qm_state *pgs, double wx, double wy)
{
    // A glyph may state its width once. WIDTH_RETRYING counts as not yet set, because
    // qx_show_text_retry starts the same glyph over.
    if (penum->width_status != WIDTH_UNSET && penum->width_status != WIDTH_RETRYING)
        qm_return_error(qm_error_undefined);
    qm_fixed_point dw;
    int code = qm_distance_transform2fixed(&pgs->ctm, wx, wy, &dw);
    // A width too large for fixed arithmetic is kept in floating point, with the fixed part at
    // zero. show_move adds the two parts, so exactly one of them carries the width here. With a
    // glyph already in penum->cc the overflow is reported as an error instead.
    if (code < 0 && penum->cc == nullptr) {
        qm_point dxy;
        code = qm_distance_transform(wx, wy, &pgs->ctm, &dxy);
        if (code < 0)
            return code;
        penum->wxy_float = dxy;
        penum->wxy.x = penum->wxy.y = 0;
        penum->use_wxy_float = true;
    } else {
        if (code < 0)
            return code;
        penum->wxy = dw;
        penum->wxy_float.x = penum->wxy_float.y = 0;
        penum->use_wxy_float = false;
    }
    // At this point penum->cc can only be the platform glyph that show_render_glyph put there
    // before the build. Its own width replaces the one just computed, and the status tells
    // show_update to image it.
    if (penum->cc) {
        penum->wxy = penum->cc->wxy;
        penum->width_status = WIDTH_PLATFORM_GLYPH;
    } else {
        penum->width_status = WIDTH_SET;
    }
    // For cshow the glyph procedure still runs, but its marks go to a null device. The device is
    // made once and used again for later glyphs.
    if (SHOW_IS_CSHOW(penum)) {
        if (!penum->dev_null) {
            qx_device_null *dev_null = static_cast<qx_device_null *>(
                qm_alloc_struct(penum->memory, &st_device_null, "set_char_width(dev_null)"));
            if (!dev_null)
                qm_return_error(qm_error_VMerror);
            qm_make_null_device(dev_null, pgs->device, penum->memory);
            penum->dev_null = dev_null;
            qx_device_retain(dev_null, true);
        }
        qm_setdevice_no_init(pgs, penum->dev_null);
    }
    // A result of 1 makes qx_show_text_set_cache return before it reaches set_cache_device, so no
    // bitmap is prepared for text that draws nothing.
    return SHOW_IS(penum, TEXT_DRAW_NOTHING) ? 1 : 0;
}

// Returns 1 when the glyph is now being drawn into a cache bitmap, 0 when it is drawn directly,
// and a negative code on error. The width must be set before this, since it is copied into the
// cached glyph.
static int set_cache_device(qm_show_enum *penum, qm_state *pgs, double llx, double lly, double urx,
                            double ury)
{
    // The decision is made once per glyph; show_render_glyph resets the state to CACHEDEV_NONE for
    // the next one.
    if (pgs->cache_device_state != CACHEDEV_NONE)
        return 0;
    if (SHOW_IS_CSHOW(penum)) {
        if (penum->dev_null)
            qm_setdevice_no_init(pgs, penum->dev_null);
        return 0;
    }
    // Refusal is recorded in advance, so each plain return of 0 below leaves the right state
    // behind.
    pgs->cache_device_state = CACHEDEV_DECLINED;
    if (penum->returned.current_glyph == qm_no_glyph || penum->can_cache <= 0 ||
        !pgs->char_matrix_valid)
        return 0;
    // All four corners are needed, because under rotation or skew any of them can be the extreme
    // one. A corner outside the fixed range only means that the glyph is not cached.
    qm_fixed_point cll, clr, cul, cur;
    if (qm_distance_transform2fixed(&pgs->ctm, llx, lly, &cll) < 0 ||
        qm_distance_transform2fixed(&pgs->ctm, llx, ury, &clr) < 0 ||
        qm_distance_transform2fixed(&pgs->ctm, urx, lly, &cul) < 0 ||
        qm_distance_transform2fixed(&pgs->ctm, urx, ury, &cur) < 0)
        return 0;
    qm_fixed_point lo = cll, hi = cll;
    for (const qm_fixed_point &p : {clr, cul, cur}) {
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
    }
    int alpha_bits, depth;
    qm_fixed_point subpix_origin;
    qm_log2_scale_point log2_scale;
    int code =
        compute_glyph_raster_params(penum, true, &alpha_bits, &depth, &subpix_origin, &log2_scale);
    if (code < 0)
        return code;
    static const fixed limits[3] = {16776448, 8388224, 4194112};
    // The differences are taken in 64 bits, as two fixed values of opposite sign can overflow. The
    // scale test must stay first in the condition, since it keeps the index within the three
    // limits, and the limits in turn keep the 16-bit casts below from cutting anything off.
    const std::int64_t bw = std::int64_t(hi.x) - lo.x, bh = std::int64_t(hi.y) - lo.y;
    if (log2_scale.x > 2 || log2_scale.y > 2 || bw > limits[log2_scale.x] ||
        bh > limits[log2_scale.y])
        return 0;
    // Whole pixels plus 3 leave room for rounding and the margin, and the sum is then oversampled.
    // A box from -2.5 to 8 pixels is 10.5 wide, which gives 10 + 3 = 13, or 26 at a log2 scale of
    // 1.
    const uint iwidth = ((uint(std::uint16_t(bw >> 8)) + 3) << log2_scale.x);
    const uint iheight = ((uint(std::uint16_t(bh >> 8)) + 3) << log2_scale.y);
    if (iwidth > 0xffff || iheight > 0xffff)
        return 0;
    if (!penum->dev_cache && (code = show_cache_setup(penum)) < 0)
        return code;
    qm_font_dir *dir = penum->current_font->dir;
    // The second device is used for large bitmaps whose oversampling exceeds the alpha bits.
    // Dividing instead of multiplying avoids overflow, and the test for a zero height comes first
    // to protect the division.
    const bool use_alpha = iheight != 0 && iwidth > 80000u / iheight &&
                           log2_scale.x + log2_scale.y > alpha_bits;
    cached_char *cc = nullptr;
    if (dir) {
        code = qx_alloc_char_bits(dir, penum->dev_cache, use_alpha ? penum->dev_cache2 : nullptr,
                                  std::uint16_t(iwidth), std::uint16_t(iheight), &log2_scale, depth,
                                  &cc);
        if (code < 0)
            return code;
    }
    // No bitmap was to be had. User-defined fonts go on drawing straight to the page, limited to
    // their declared box; for other fonts the refusal recorded above stands.
    if (cc == nullptr) {
        const int ft = penum->current_font->FontType;
        if (ft != ft_user_defined && ft != ft_CID_user_defined)
            return 0;
        // Render directly, clipped to the glyph's box.
        pgs->cache_device_state = CACHEDEV_NONE;
        qm_fixed_rect clip_box;
        clip_box.p.x = fixed_floor(penum->origin.x + lo.x);
        clip_box.p.y = fixed_floor(penum->origin.y + lo.y);
        // The size is scaled back to page pixels, as the direct drawing is not oversampled: 26 >>
        // 1 is 13 again.
        clip_box.q.x = clip_box.p.x + int2fixed(int(iwidth >> log2_scale.x));
        clip_box.q.y = clip_box.p.y + int2fixed(int(iheight >> log2_scale.y));
        code = qx_clip_to_rectangle(pgs, &clip_box);
        if (code < 0)
            return code;
        pgs->cache_device_state = CACHEDEV_CLIPPED;
        return 0;
    }
    qm_fixed_point offset;
    // The place of the glyph's origin within the bitmap, rounded up and with one pixel of margin.
    // For a left edge at -2.5 pixels it is 3 + 1 = 4, so the ink begins 1.5 pixels in.
    offset.x = fixed_ceiling(-lo.x) + fixed_1;
    offset.y = fixed_ceiling(-lo.y) + fixed_1;
    // Cleared before the gsave, so the state that show_update later returns to does not claim an
    // active cache device.
    pgs->cache_device_state = CACHEDEV_NONE;
    // This is the second save within the glyph, the one that show_update expects at level + 2.
    // Until penum->cc is set the bitmap belongs to this function, so a failure must free it.
    if ((code = qm_gsave(pgs)) < 0) {
        qx_free_cached_char(dir, cc);
        return code;
    }
    penum->cc = cc;
    // These fields let a later lookup find the glyph and place it without running its procedure
    // again.
    cc->code = penum->returned.current_glyph;
    cc->wmode = std::uint8_t(qm_rootfont(pgs) ? qm_rootfont(pgs)->WMode : 0);
    cc->wxy = penum->wxy;
    cc->subpix_origin = subpix_origin;
    cc->offset = offset;
    if (penum->pair) {
        cc->pair = penum->pair;
        cc->pair_index = penum->pair->index;
    } else {
        cc->pair = nullptr;
    }
    // With an alpha device the cache device is the alpha buffer in front of it.
    qm_setdevice_no_init(pgs, penum->dev_cache);
    pgs->ctm_default_set = 0;
    // The translation is shifted by the scale because it counts bitmap pixels: an offset of 4
    // pixels and a half-pixel subposition, 1024 + 128, become 2304 at a log2 scale of 1, which is
    // 9 bitmap pixels. The matrix is scaled only afterwards, so the shift is not scaled twice.
    code = qx_translate_to_fixed(pgs, (offset.x + subpix_origin.x) << log2_scale.x,
                                 (offset.y + subpix_origin.y) << log2_scale.y);
    if (code >= 0 && (log2_scale.x || log2_scale.y))
        code = qx_scale_char_matrix(pgs, 1 << log2_scale.x, 1 << log2_scale.y);
    if (code < 0)
        return code;
    // Taken after the translation and scaling, so the device's initial matrix is the one the glyph
    // is really drawn with.
    penum->dev_cache->initial_matrix = static_cast<const qm_matrix &>(pgs->ctm);
    // show_update needs the scale used here to file the bitmap under the matching font and matrix
    // pair.
    penum->log2_scale = log2_scale;
    qm_fixed_rect clip_box;
    clip_box.p.x = clip_box.p.y = 0;
    clip_box.q.x = int2fixed(int(iwidth));
    clip_box.q.y = int2fixed(int(iheight));
    if ((code = qx_clip_to_rectangle(pgs, &clip_box)) < 0)
        return code;
    // The bitmap records shape, not colour, so both the current and the alternate colour are set
    // to 1. The second swap puts the two back in their places.
    const qx_gstate_color_procs *cprocs = qx_gstate_color(pgs->memory);
    if (cprocs) {
        cprocs->set_device_color_1(pgs);
        qm_swapcolors_quick(pgs);
        cprocs->set_device_color_1(pgs);
        qm_swapcolors_quick(pgs);
    }
    // Set only when everything has succeeded, because show_update treats WIDTH_CACHING as a
    // promise of a finished bitmap in penum->cc.
    pgs->cache_device_state = CACHEDEV_ACTIVE;
    penum->width_status = WIDTH_CACHING;
    return 1;
}

// The values in pw are the width in 0 and 1 and the box in 2 to 5; TEXT_SET_CACHE_DEVICE2 adds the
// vertical width in 6 and 7 and the vector between the two origins in 8 and 9. A root font whose
// matrix is all zero in its linear part is refused.
int qx_show_text_set_cache(qm_text_enum_t *pte, const double *pw, int kind)
{
    qm_show_enum *penum = static_cast<qm_show_enum *>(pte);
    qm_state *pgs = penum->pgs;
    const qm_font *root = qm_rootfont(pgs) ? qm_rootfont(pgs) : pgs->font;
    if (root && root->FontMatrix.xx == 0 && root->FontMatrix.xy == 0 && root->FontMatrix.yx == 0 &&
        root->FontMatrix.yy == 0)
        qm_return_error(qm_error_undefinedresult);
    int code;
    switch (kind) {
    case TEXT_SET_CHAR_WIDTH:
        return set_char_width(penum, pgs, pw[0], pw[1]);
    case TEXT_SET_CACHE_DEVICE2:
        if (root && root->WMode) {
            const double vx = float(pw[8]), vy = float(pw[9]);
            // Two transforms of the same vector: pvxy is a point and becomes the new origin of the
            // CTM, while dvxy is a mere distance and corrects the bitmap's offset later.
            qm_fixed_point pvxy, dvxy;
            if (qm_point_transform2fixed(&pgs->ctm, -vx, -vy, &pvxy) < 0 ||
                qm_distance_transform2fixed(&pgs->ctm, vx, vy, &dvxy) < 0)
                return 0;
            // Has to be read now, as set_char_width overwrites the status.
            const int was_retrying = penum->width_status == WIDTH_RETRYING;
            code = set_char_width(penum, pgs, pw[6], pw[7]);
            if (code != 0)
                return code;
            if ((code = qx_translate_to_fixed(pgs, pvxy.x, pvxy.y)) < 0)
                return code;
            code = set_cache_device(penum, pgs, pw[2], pw[3], pw[4], pw[5]);
            // The bitmap was laid out around the shifted origin. Adding the vector to the stored
            // offset makes later uses of the cached glyph land correctly from the vertical origin.
            if (code == 1) {
                penum->cc->offset.x += dvxy.x;
                penum->cc->offset.y += dvxy.y;
                return 1;
            }
            // On a retry without caching the shift is taken back: in the shifted CTM the point
            // (vx, vy) is where the origin was before.
            if (was_retrying) {
                qm_fixed_point pt;
                if (qm_point_transform2fixed(&pgs->ctm, vx, vy, &pt) < 0)
                    qm_return_error(qm_error_unregistered);
                int c2 = qx_translate_to_fixed(pgs, pt.x, pt.y);
                if (c2 < 0)
                    return c2;
            }
            return code;
        }
        // In horizontal writing the vertical values are ignored and the call acts like
        // TEXT_SET_CACHE_DEVICE.
        [[fallthrough]];
    case TEXT_SET_CACHE_DEVICE:
        code = set_char_width(penum, pgs, pw[0], pw[1]);
        if (code != 0 || SHOW_IS_CSHOW(penum))
            return code;
        return set_cache_device(penum, pgs, pw[2], pw[3], pw[4], pw[5]);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

// ---- The steps --------------------------------------------------------------------

static int show_move(qm_show_enum *penum)
{
    // Finishes a glyph by advancing the current point by its width. Returns 0 to go on with the
    // text, or TEXT_STEP_CALL_BETWEEN to let the client act first.
    qm_state *pgs = penum->pgs;
    if (SHOW_IS(penum, TEXT_REPLACE_WIDTHS)) {
        qm_point dpt;
        // show_proceed raises xy_index before it fetches a character, so the current glyph's entry
        // is one below. A replaced width overrides the font's own, and the added spacings are not
        // applied to it.
        int code = qm_text_replaced_width(&penum->text, penum->xy_index - 1, &dpt);
        if (code < 0)
            return code;
        qm_fixed_point dw;
        code = qm_distance_transform2fixed(&pgs->ctm, dpt.x, dpt.y, &dw);
        if (code < 0)
            return code;
        penum->wxy = dw;
        penum->use_wxy_float = false;
    } else {
        // Both additions can apply to one character: with 2 for the space and 1 for all, a space
        // gains 3. They are summed in user space and transformed once.
        double dx = 0, dy = 0;
        if (SHOW_IS(penum, TEXT_ADD_SPACE) && qx_current_char(penum) == penum->text.space.s_char) {
            dx = penum->text.delta_space.x;
            dy = penum->text.delta_space.y;
        }
        if (SHOW_IS(penum, TEXT_ADD_ALL)) {
            dx += penum->text.delta_all.x;
            dy += penum->text.delta_all.y;
        }
        if (dx != 0 || dy != 0) {
            qm_fixed_point dw;
            int code = qm_distance_transform2fixed(&pgs->ctm, dx, dy, &dw);
            if (code < 0)
                return code;
            penum->wxy.x += dw.x;
            penum->wxy.y += dw.y;
        }
    }
    // For cshow the current point is left where it is; moving it is up to the client's procedure.
    if (SHOW_IS_CSHOW(penum)) {
        penum->continue_proc = continue_kshow;
        return TEXT_STEP_CALL_BETWEEN;
    }
    double nx = pgs->current_point.x + fixed2float(penum->wxy.x);
    double ny = pgs->current_point.y + fixed2float(penum->wxy.y);
    if (penum->use_wxy_float) {
        nx += penum->wxy_float.x;
        ny += penum->wxy_float.y;
    }
    int code = qm_moveto_aux(pgs, pgs->path, nx, ny);
    if (code < 0)
        return code;
    // The callback comes between two glyphs, so it is left out after the last one, when index has
    // reached size.
    if (SHOW_IS(penum, TEXT_CALL_BETWEEN) && penum->index < penum->text.size) {
        penum->continue_proc = continue_kshow;
        return TEXT_STEP_CALL_BETWEEN;
    }
    return 0;
}

// Closes the glyph that show_render_glyph opened: files or images its bitmap, extends the
// collected path, and undoes the glyph's gsave. What happens depends on how far the glyph
// procedure got with its width.
static int show_update(qm_show_enum *penum)
{
    qm_state *pgs = penum->pgs;
    cached_char *cc = penum->cc;
    int code;
    switch (penum->width_status) {
    // The glyph never stated a width, so it advances by nothing; clearing the fields keeps the
    // previous glyph's width from being used again.
    case WIDTH_UNSET:
    case WIDTH_RETRYING:
        penum->wxy.x = penum->wxy.y = 0;
        penum->wxy_float.x = penum->wxy_float.y = 0;
        penum->use_wxy_float = false;
        break;
    case WIDTH_CACHING: {
        // Two levels up is the normal case, and the save made by set_cache_device is undone here.
        // One level up means that it is undone already. At any other depth the glyph procedure
        // left its saves unbalanced, and the bitmap is dropped.
        if (pgs->level == penum->level + 2) {
            qm_grestore(pgs);
        } else if (pgs->level != penum->level + 1) {
            qx_free_cached_char(penum->current_font->dir, cc);
            penum->cc = nullptr;
            qm_return_error(qm_error_invalidfont);
        }
        qm_font *font = pgs->font;
        qm_matrix cm;
        if ((code = qm_currentcharmatrix(pgs, &cm, true)) < 0)
            return code;
        cached_fm_pair *pair;
        // The pair is looked up with the scale the bitmap was really drawn at, so that it is filed
        // with others of the same resolution.
        code = qx_lookup_fm_pair(font, &cm, &penum->log2_scale, penum->charpath_flag != 0, &pair);
        if (code >= 0)
            code = qx_add_cached_char(font->dir, penum->dev_cache, cc, pair, &penum->log2_scale);
        if (code < 0) {
            qx_free_cached_char(font->dir, cc);
            penum->cc = nullptr;
            return code;
        }
        // The bitmap is now in the cache. Only painted text also images it, by falling into the
        // next case; the rest leaves the switch for the common ending.
        if (!SHOW_IS_DRAWING(penum) || penum->charpath_flag != PATHMODE_SHOW)
            break;
    }
        [[fallthrough]];
    case WIDTH_PLATFORM_GLYPH:
        // Back to the page's device and colour before imaging, since the glyph's state may still
        // point at the cache device with its colour set to 1. The colour is then loaded for the
        // device that receives the marks.
        qm_grestore(pgs);
        if (pgs->color[0].device_color &&
            (code = pgs->color[0].device_color->type->load(pgs->color[0].device_color, pgs,
                                                           pgs->device, 0)) < 0)
            return code;
        code = qx_image_cached_char(penum, cc);
        penum->cc = nullptr;
        return code < 0 ? code : 0;
    default:
        break;
    }
    // The glyph may have left the collected path ending anywhere; a point at its origin gives the
    // path a defined end again.
    if (penum->charpath_flag != PATHMODE_SHOW) {
        code = qx_path_add_point(penum->show_gstate->path, penum->origin.x, penum->origin.y);
        if (code < 0) {
            qm_grestore(pgs);
            return code;
        }
    }
    penum->cc = nullptr;
    return qm_grestore(pgs);
}

// Draws one glyph through the font's build_char, within a gsave of its own. The result -1000 means
// that the glyph is complete and the loop goes on; the callers must test for it before they treat
// a negative result as an error.
static int show_render_glyph(qm_show_enum *penum, qm_char chr, qm_glyph glyph, cached_char *xcc)
{
    qm_state *pgs = penum->pgs;
    int code = qm_gsave(pgs);
    if (code < 0)
        return code;
    qm_font *font = penum->current_font;
    qm_set_currentfont(pgs, font);
    // Setting the font dropped the descendant's or member's character matrix.
    if (penum->fstack.depth > 0)
        code = composite_char_matrix(penum);
    else if (font->FontType == ft_CID_encrypted)
        code = cid0_char_matrix(penum, font);
    if (code < 0) {
        qm_grestore(pgs);
        return code;
    }
    pgs->cache_device_state = CACHEDEV_NONE;
    pgs->charpath_mode = penum->charpath_flag;
    // After the gsave, pgs holds the glyph's inner state and the text's own state is in
    // pgs->saved, so that is the one nested text has to add its path to.
    pgs->show_state = penum->show_gstate == pgs ? pgs->saved : penum->show_gstate;
    pgs->stroke_adjust = 0;
    // Must come before the new path below, which discards the current point.
    if ((code = glyph_origin(penum, &penum->origin)) < 0) {
        qm_grestore(pgs);
        return code;
    }
    // The CTM is about to be replaced by the character matrix, and the origin has to move by the
    // difference between the two translations. With an origin at 100, an old tx of 10 and a new
    // one of 12, the glyph starts at 102.
    const double old_tx = pgs->ctm.tx, old_ty = pgs->ctm.ty;
    const fixed old_txf = pgs->ctm.tx_fixed, old_tyf = pgs->ctm.ty_fixed;
    const bool old_valid = pgs->ctm.txy_fixed_valid;
    if ((code = qm_currentcharmatrix(pgs, nullptr, true)) < 0 ||
        (code = qm_settocharmatrix(pgs)) < 0) {
        qm_grestore(pgs);
        return code;
    }
    qm_fixed_point pt;
    if (old_valid && pgs->ctm.txy_fixed_valid) {
        // A glyph origin moved out of the fixed range by the character matrix
        // is a limitcheck, as in the floating-point case below.
        const std::int64_t x = std::int64_t(penum->origin.x) +
                               (std::int64_t(pgs->ctm.tx_fixed) - old_txf);
        const std::int64_t y = std::int64_t(penum->origin.y) +
                               (std::int64_t(pgs->ctm.ty_fixed) - old_tyf);
        if (x < min_fixed || x > max_fixed || y < min_fixed || y > max_fixed) {
            qm_grestore(pgs);
            qm_return_error(qm_error_limitcheck);
        }
        pt.x = fixed(x);
        pt.y = fixed(y);
    } else {
        const double fx = fixed2float(penum->origin.x) + (pgs->ctm.tx - old_tx);
        const double fy = fixed2float(penum->origin.y) + (pgs->ctm.ty - old_ty);
        const double lim = double(1 << 23);
        if (fx < -lim || fx >= lim || fy < -lim || fy >= lim) {
            qm_grestore(pgs);
            qm_return_error(qm_error_limitcheck);
        }
        pt.x = float2fixed(fx);
        pt.y = float2fixed(fy);
    }
    qm_newpath(pgs);
    // Only painted glyphs are aligned to the pixel grid; paths and widths keep the exact origin.
    if (penum->charpath_flag == PATHMODE_SHOW) {
        const qm_font_dir *dir = font->dir;
        if (dir && dir->align_to_pixels) {
            pt.x = fixed_rounded(pt.x);
            pt.y = fixed_rounded(pt.y);
        } else {
            const int lx = penum->log2_scale.x, ly = penum->log2_scale.y;
            // Rounds to the nearest 1/2^lx of a pixel. At lx = 0, 300 becomes 428 & ~255 = 256,
            // one whole pixel; at lx = 1, 350 becomes 414 & ~127 = 384, one and a half.
            pt.x = (pt.x + (fixed_half >> lx)) & ~((fixed_1 >> lx) - 1);
            pt.y = (pt.y + (fixed_half >> ly)) & ~((fixed_1 >> ly) - 1);
        }
    }
    if ((code = qx_translate_to_fixed(pgs, pt.x, pt.y)) < 0) {
        qm_grestore(pgs);
        return code;
    }
    // All of this must be reset before build_char, which can call back into
    // qx_show_text_set_cache, and that reads and sets these very fields. continue_proc is ready in
    // case the glyph has to be finished in a later call.
    penum->width_status = WIDTH_UNSET;
    penum->continue_proc = continue_show_update;
    penum->log2_scale.x = penum->log2_scale.y = 0;
    penum->cc = xcc;
    code = font->procs.build_char(penum, pgs, font, chr, glyph);
    if (code < 0) {
        penum->cc = nullptr;
        qm_grestore(pgs);
        return code;
    }
    // A positive result means that the client must run the glyph's procedure. The cache devices
    // are made beforehand, and the next process call enters continue_show_update with the gsave
    // still open.
    if (code > 0) {
        if (!penum->dev_cache && (code = show_cache_setup(penum)) < 0)
            return code;
        return TEXT_STEP_RENDER;
    }
    if ((code = show_update(penum)) < 0)
        return code;
    if ((code = show_move(penum)) != 0)
        return code;
    penum->continue_proc = show_proceed;
    return -1000;  // continue the loop
}

// The main loop: fetches a character, finds its glyph, and either uses a cached bitmap or renders
// the glyph. It leaves at the end of the text, on an error, or when the client has to act.
static int show_proceed(qm_show_enum *penum)
{
    qm_state *pgs = penum->pgs;
    // The root font decodes the text and sets the writing mode even while a descendant supplies
    // the glyphs, so it is taken from the bottom of the stack.
    qm_font *rfont = penum->fstack.depth < 0 ? pgs->font : penum->fstack.items[0].font;
    const int wmode = rfont->WMode;
    int (*next_char_glyph)(qm_text_enum_t *, qm_char *, qm_glyph *) = rfont->procs.next_char_glyph;
    int code;
    if (penum->charpath_flag == PATHMODE_SHOW && SHOW_IS_DRAWING(penum) &&
        pgs->color[0].device_color && color_is_set(pgs->color[0].device_color) &&
        (code = pgs->color[0].device_color->type->load(pgs->color[0].device_color, pgs, pgs->device,
                                                       0)) < 0)
        return code;
    for (;;) {
        penum->current_font = qm_show_current_font(penum);
        qm_char chr;
        qm_glyph glyph;
        // Raised before the fetch, which is why show_move subtracts 1, and lowered again when the
        // text turns out to be at its end.
        penum->xy_index++;
        code = next_char_glyph(penum, &chr, &glyph);
        if (code == 2) {
            penum->xy_index--;
            return show_finish(penum);
        }
        if (code < 0)
            return code;
        // The character comes from another font than the one before. The old character matrix and
        // the font and matrix pair no longer apply; a stale pair would bring up glyphs of the
        // wrong font.
        if (code == 1) {
            penum->current_font = qm_show_current_font(penum);
            pgs->char_matrix_valid = 0;
            if ((code = show_state_setup(penum)) < 0)
                return code;
            penum->pair = nullptr;
        }
        qm_font *font = penum->current_font;
        penum->returned.current_char = chr;
        // Text given as characters arrives without a glyph. For glyph text, encode_char is
        // qm_no_encode_char instead of the font's own procedure.
        if (glyph == qm_no_glyph)
            glyph = penum->encode_char(font, chr, GLYPH_SPACE_NAME);
        penum->returned.current_glyph = glyph;
        int alpha_bits, depth;
        qm_fixed_point subpix_origin;
        qm_log2_scale_point log2_scale;
        cached_char *cc = nullptr;
        qm_matrix cm;
        // Has to precede the raster parameters, since the oversampling depends on is_pure_color.
        if (penum->can_cache >= 0) {
            const qx_device_color *pdevc = pgs->color[0].device_color;
            penum->is_pure_color = pdevc && qx_dc_is_pure(pdevc) &&
                                   (pgs->logical_op & 0x233) == 0x30;
        }
        if ((code = compute_glyph_raster_params(penum, false, &alpha_bits, &depth, &subpix_origin,
                                                &log2_scale)) < 0)
            return code;
        // The pair is kept from glyph to glyph and looked up only after something has cleared it,
        // such as a font change or a retry.
        if (!penum->pair && font->dir) {
            if ((code = qm_currentcharmatrix(pgs, &cm, true)) < 0)
                return code;
            if ((code = qx_lookup_fm_pair(font, &cm, &log2_scale, penum->charpath_flag != 0,
                                          &penum->pair)) < 0)
                return code;
        }
        // Nothing can be looked up here: the cache is barred, there is no glyph to look for, or
        // the font has no directory and thus no pair.
        if (penum->can_cache < 0 || glyph == qm_no_glyph || !penum->pair) {
            code = show_render_glyph(penum, chr, glyph, nullptr);
            if (code == -1000)
                continue;
            return code;
        }
        cc = qx_lookup_cached_char(font, penum->pair, glyph, wmode, depth, &subpix_origin);
        cached_char *xcc = nullptr;
        if (cc == nullptr) {
            const bool oversampled = log2_scale.x + log2_scale.y > 0;
            const qm_font *root = qm_rootfont(pgs) ? qm_rootfont(pgs) : font;
            // In these cases a platform font's bitmap would not do, so the glyph is drawn from its
            // own description.
            if (oversampled || font->ExactSize == fbit_use_outlines || font->PaintType == 2 ||
                root->FontType == ft_composite) {
                code = show_render_glyph(penum, chr, glyph, nullptr);
                if (code == -1000)
                    continue;
                return code;
            }
            // With BitmapWidths the platform glyph goes into cc and is used like a cached one,
            // without a call to build_char. Otherwise it goes into xcc, and build_char still runs
            // with it at hand.
            if (font->BitmapWidths) {
                code = qx_lookup_xfont_char(pgs, penum->pair, chr, glyph, wmode, &cc);
                if (code < 0)
                    return code;
            } else if (SHOW_IS_DRAWING(penum) && penum->charpath_flag <= PATHMODE_WIDTH) {
                code = qx_lookup_xfont_char(pgs, penum->pair, chr, glyph, wmode, &xcc);
                if (code < 0)
                    return code;
            }
            if (cc == nullptr) {
                code = show_render_glyph(penum, chr, glyph, xcc);
                if (code == -1000)
                    continue;
                return code;
            }
        }
        // A cached glyph.
        if (penum->charpath_flag >= PATHMODE_BOXPATH) {
            const fixed cx = float2fixed_rounded(pgs->current_point.x);
            const fixed cy = float2fixed_rounded(pgs->current_point.y);
            // The corner is where the bitmap would land: the rounded difference of point and
            // offset, plus the pixel shift of the character matrix. A point at 20, an offset of 4
            // and an ftx of 3 give 19.
            const fixed x0 = int2fixed(fixed2int(cx - cc->offset.x + fixed_half) + penum->ftx);
            const fixed y0 = int2fixed(fixed2int(cy - cc->offset.y + fixed_half) + penum->fty);
            qx_path box_path;
            qx_path_init_local(&box_path, pgs->memory);
            code = qx_path_add_rectangle(&box_path, x0, y0, x0 + int2fixed(cc->width),
                                         y0 + int2fixed(cc->height));
            if (code >= 0)
                code = qx_path_add_char_path(penum->show_gstate->path, &box_path,
                                             penum->charpath_flag);
            // The local path is freed whether or not the additions succeeded, so the error is
            // tested only after this.
            qx_path_free(&box_path, "show_proceed(box)");
            if (code >= 0)
                code = qm_moveto_aux(pgs, pgs->path, pgs->current_point.x, pgs->current_point.y);
            if (code < 0)
                return code;
        } else if (penum->charpath_flag == PATHMODE_SHOW && SHOW_IS_DRAWING(penum)) {
            code = qx_image_cached_char(penum, cc);
            if (code < 0)
                return code;
            // A positive result means that the bitmap could not be used for imaging, so the glyph
            // is rendered instead.
            if (code > 0) {
                code = show_render_glyph(penum, chr, glyph, nullptr);
                if (code == -1000)
                    continue;
                return code;
            }
        }
        // Clears a floating-point width left by an earlier glyph, which show_move would otherwise
        // add to this one.
        penum->use_wxy_float = false;
        penum->wxy_float.x = penum->wxy_float.y = 0;
        // Spacing, replaced widths and callbacks need show_move; plain text takes the short way
        // and adds the cached width directly.
        if (SHOW_IS_SLOW(penum)) {
            penum->wxy = cc->wxy;
            if ((code = show_move(penum)) != 0)
                return code;
        } else {
            code = qm_moveto_aux(pgs, pgs->path, pgs->current_point.x + fixed2float(cc->wxy.x),
                                 pgs->current_point.y + fixed2float(cc->wxy.y));
            if (code < 0)
                return code;
        }
    }
}

// Ends the text. Character paths get their last segment marked, and a width-only text reports its
// total from the current point.
static int show_finish(qm_show_enum *penum)
{
    qm_state *pgs = penum->pgs;
    int code = 0;
    if (penum->charpath_flag == PATHMODE_CHARPATH ||
        penum->charpath_flag == PATHMODE_CHARPATH_FILL) {
        qx_path *p = penum->show_gstate->path;
        qx_subpath *sub = qx_path_current_subpath(p);
        p->last_charpath_segment = sub ? sub->last : nullptr;
    }
    if (penum->auto_release)
        qm_text_release(penum, "show_finish");
    if (!SHOW_IS_STRINGWIDTH(penum))
        return 0;
    qm_point upt;
    if (pgs->current_point_valid) {
        code = qm_currentpoint(pgs, &upt);
        if (code >= 0)
            penum->returned.total_width = upt;
    }
    // Undoes the gsave made in qx_default_text_begin_show, even if the width could not be read;
    // the earlier error is the one reported.
    int rcode = qm_grestore(pgs);
    return code < 0 ? code : rcode;
}

static int continue_show_update(qm_show_enum *penum)
{
    int code = show_update(penum);
    if (code < 0)
        return code;
    if ((code = show_move(penum)) != 0)
        return code;
    return show_proceed(penum);
}

// The client's procedure may have changed the font, the matrix or the clip. The text's own font is
// put back first, because show_state_setup works from the font in the graphics state.
static int continue_kshow(qm_show_enum *penum)
{
    qm_state *pgs = penum->pgs;
    if (pgs->font != penum->orig_font)
        qm_setfont(pgs, penum->orig_font);
    int code = show_state_setup(penum);
    if (code < 0)
        return code;
    return show_proceed(penum);
}

// ---- Text procedures -------------------------------------------------------------

int qx_show_text_resync(qm_text_enum_t *pte, const qm_text_enum_t *pfrom)
{
    qm_show_enum *penum = static_cast<qm_show_enum *>(pte);
    // The exclusive or leaves the bits that differ; only those that say where the text comes from
    // may do so, as the rest already shaped the enumerator's mode.
    if ((pte->text.operation ^ pfrom->text.operation) & ~TEXT_SRC_ANY)
        qm_return_error(qm_error_rangecheck);
    pte->text = pfrom->text;
    // The source may have changed between characters and glyphs, so the choice made in
    // show_state_setup is repeated. Without a current font, that setup has yet to run.
    if (penum->current_font)
        penum->encode_char = (pte->text.operation & (TEXT_SRC_GLYPHS | TEXT_SRC_ONE_GLYPH))
                                 ? qm_no_encode_char
                                 : penum->current_font->procs.encode_char;
    return 0;
}

int qx_show_text_process(qm_text_enum_t *pte)
{
    qm_show_enum *penum = static_cast<qm_show_enum *>(pte);
    return penum->continue_proc(penum);
}

bool qx_show_text_is_width_only(const qm_text_enum_t *pte)
{
    const qm_show_enum *penum = static_cast<const qm_show_enum *>(pte);
    // One level up is inside a glyph but outside the save made for the cache device, so a glyph
    // that is being drawn into the cache gives false.
    return (SHOW_IS(penum, TEXT_DRAW_NOTHING | TEXT_MOVE_BY_WIDTH) || penum->cc != nullptr) &&
           penum->pgs->level == penum->level + 1;
}

int qx_show_text_current_width(const qm_text_enum_t *pte, qm_point *pwidth)
{
    const qm_show_enum *penum = static_cast<const qm_show_enum *>(pte);
    return qm_idtransform(penum->pgs, fixed2float(penum->wxy.x), fixed2float(penum->wxy.y), pwidth);
}

// Gives up the current attempt at a glyph so that it can be built again. The unfinished bitmap is
// freed, the glyph's gsave undone, and the status lets set_char_width accept a second width.
int qx_show_text_retry(qm_text_enum_t *pte)
{
    qm_show_enum *penum = static_cast<qm_show_enum *>(pte);
    if (penum->cc) {
        qx_free_cached_char(penum->current_font->dir, penum->cc);
        penum->cc = nullptr;
    }
    qm_grestore(penum->pgs);
    penum->width_status = WIDTH_RETRYING;
    penum->log2_scale.x = penum->log2_scale.y = 0;
    penum->pair = nullptr;
    return 0;
}

void qx_show_text_release(qm_text_enum_t *pte, client_name_t cname)
{
    qm_show_enum *penum = static_cast<qm_show_enum *>(pte);
    // The pointer is only cleared; the cached glyph is not freed here.
    penum->cc = nullptr;
    // The cache and null devices end with the text: objects a BuildChar or
    // cshow procedure took for them now refer to no device.
    for (qx_device *dev :
         {static_cast<qx_device *>(penum->dev_cache2), static_cast<qx_device *>(penum->dev_cache),
          static_cast<qx_device *>(penum->dev_null)})
        if (dev != nullptr)
            qx_device_revoke_holder(dev);
    // A cache device a saved graphics state still holds draws on the cache's
    // bits no longer: it keeps no pixels.
    for (qx_device *dev :
         {static_cast<qx_device *>(penum->dev_cache2), static_cast<qx_device *>(penum->dev_cache)})
        if (dev != nullptr && dev->rc.ref_count > 1)
            dev->width = dev->height = 0;
    if (penum->dev_cache2) {
        qx_device_retain(penum->dev_cache2, false);
        penum->dev_cache2 = nullptr;
    }
    if (penum->dev_cache) {
        qx_device_retain(penum->dev_cache, false);
        penum->dev_cache = nullptr;
    }
    if (penum->dev_null) {
        qx_device_retain(penum->dev_null, false);
        penum->dev_null = nullptr;
    }
    // Comes last, after the show enumerator's own devices have been let go.
    qx_default_text_release(pte, cname);
}

qm_char qx_current_char(const qm_text_enum_t *pte)
{
    // Only the low byte is kept, since the font number is added back from the stack below. For
    // code 65 under font 2, the 7-bit mappings give 65 + 256 = 321 and the default gives 65 + 512
    // = 577; a CMap font starts from the whole code instead.
    const qm_char chr = pte->returned.current_char & 0xff;
    const int fdepth = pte->fstack.depth;
    if (fdepth <= 0)
        return chr;
    // The composite parent's selector goes with the code.
    const qm_font *parent = pte->fstack.items[fdepth - 1].font;
    const uint index = pte->fstack.items[fdepth - 1].index;
    const int fmt =
        parent->FontType == ft_composite ? static_cast<const qm_font_type0 *>(parent)->FMapType : 0;
    switch (fmt) {
    case fmap_1_7:
    case fmap_9_7:
        return chr + (index << 7);
    case fmap_CMap:
        return pte->returned.current_char + (pte->cmap_code ? index << 8 : 0);
    default:
        return chr + (index << 8);
    }
}

int qm_incachedevice(const qm_state *pgs) { return pgs->cache_device_state; }
int qm_show_in_charpath(const qm_show_enum *penum) { return penum->charpath_flag; }

int qx_hld_stringwidth_begin(qm_imager_state *pis, qx_path **ppath)
{
    qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    if (!pgs)
        qm_return_error(qm_error_unregistered);
    // On success the save remains open for the caller to undo, after it has read the width from
    // the path's end, which starts at zero.
    int code = qm_gsave(pgs);
    if (code < 0)
        return code;
    qm_newpath(pgs);
    code = qx_translate_to_fixed(pgs, 0, 0);
    if (code >= 0)
        code = qx_path_add_point(pgs->path, 0, 0);
    *ppath = pgs->path;
    return code;
}

int qx_default_text_restore_state(qm_text_enum_t *pte)
{
    qm_show_enum *penum = static_cast<qm_show_enum *>(pte);
    // Text that draws nothing returns without a grestore.
    if (SHOW_IS(penum, TEXT_DRAW_NOTHING))
        return 0;
    return qm_grestore(penum->pgs);
}

// ---- Registration ------------------------------------------------------------------

namespace {
void set_imaging_device(qm_text_enum_t *pte, qx_device *dev)
{
    // The new device is counted before the old one is let go, so setting the same device again
    // cannot free it in between.
    rc_increment(dev);
    if (pte->imaging_dev)
        rc_decrement(pte->imaging_dev, "set_imaging_device");
    pte->imaging_dev = dev;
}
// The registry is given the address of this table, so it has static lifetime.
const qx_device_text_procs text_procs = {qx_default_text_begin_show, set_imaging_device};
}  // namespace

int qm_font_text_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::device_text, &text_procs);
}
