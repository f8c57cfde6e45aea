// Drawing a cached glyph at the current point, and glyphs taken from a
// device's platform fonts.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/clip_device.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "font/known_encodings.h"
#include "font/show.h"
#include "image/image_client.h"
#include "image/image_clues.h"
#include "image/image_type1.h"

// Each pixel's most significant alpha bit becomes one bit of the mask.
static byte *compress_alpha_bits(const cached_char *cc, qm_memory_t *mem)
{
    const uint width = cc->width, height = cc->height;
    // Depth 3 stands for 4 by 2 oversampling stored as 2-bit pixels, so the bit arithmetic below
    // must use 2.
    const int depth = cc_depth(cc) == 3 ? 2 : int(cc_depth(cc));
    const uint sraster = cc->raster;
    // Rows are padded to whole 32-bit words: a width of 33 gives ((33 + 31) >> 5) << 2 = 8 bytes.
    // Callers work out the same figure for the raster they pass on, so the two formulas must
    // change together.
    const uint draster = ((width + 31) >> 5) << 2;
    // An empty glyph still asks for one byte, so that a null result means lack of memory and
    // nothing else.
    byte *mask =
        qm_alloc_bytes(mem, draster * height ? draster * height : 1, "compress_alpha_bits");
    if (!mask)
        return nullptr;
    // The loop only sets bits, so the mask must start out clear.
    std::memset(mask, 0, draster * height);
    const byte *src = cc_const_bits(cc);
    for (uint y = 0; y < height; ++y) {
        const byte *row = src + y * sraster;
        byte *drow = mask + y * draster;
        for (uint x = 0; x < width; ++x) {
            const uint bit = x * uint(depth);
            // Tests the top bit of the pixel, which makes half coverage the threshold. At depth 4,
            // pixel 3 starts at bit 12, tested in byte 1 with 0x08, so alpha 8 to 15 gives a 1 and
            // 0 to 7 a 0.
            if (row[bit >> 3] & (0x80 >> (bit & 7)))
                drow[x >> 3] |= byte(0x80 >> (x & 7));
        }
    }
    return mask;
}

int qx_image_mask_bits(qm_state *pgs, const byte *bits, uint raster, int x, int y, int w, int h)
{
    qm_image_enum *pie = qm_image_enum_alloc(pgs->memory, "image_char(image_enum)");
    if (!pie)
        return 1;
    qm_image1_t image;
    qm_image_t_init_mask_adjust(&image, true, false);
    image.Width = w;
    image.Height = h;
    qm_matrix to_image;
    qm_make_translation(-x, -y, &to_image);
    // The CTM followed by a shift of (-x, -y) takes user space to image space, so the CTM cancels
    // out when the image is drawn and one image pixel covers one device pixel. With x = 100 and y
    // = 50, device pixel (103, 52) is image pixel (3, 2).
    int code = qm_matrix_multiply(&pgs->ctm, &to_image, &image.ImageMatrix);
    if (code >= 0)
        code = qm_image_init(pie, &image, false, pgs);
    if (code == 0) {
        // The bytes of a row that hold pixels, without its padding: w = 10 passes 2 bytes although
        // the next row may start 4 bytes on.
        const uint row_bytes = (uint(w) + 7) >> 3;
        for (int iy = 0; iy < h && code == 0; ++iy) {
            uint used;
            // A non-zero code, positive or negative, stops the feeding of rows.
            code = qm_image_next(pie, bits + uint(iy) * raster, row_bytes, &used);
        }
    }
    // Runs after a failed start or a failed row as well, since the enumerator has to be released
    // either way. An earlier error takes precedence over one from the cleanup.
    int ccode = qm_image_cleanup_and_free_enum(pie, pgs);
    if (code < 0)
        return code;
    return ccode < 0 ? ccode : 0;
}

int qx_image_cached_char(qm_show_enum *penum, cached_char *cc)
{
    qm_state *pgs = penum->pgs;
    qx_device *orig_dev = penum->imaging_dev ? penum->imaging_dev : penum->dev;
    if (!orig_dev)
        orig_dev = pgs->device;
    qx_device_clip cdev;
    // Kept across passes of the loop, so that a second pass uses the clip device already built in
    // cdev.
    bool clipping = false;
    qx_device *imaging_dev = orig_dev;
    int code;
    // Goes round a second time only after a platform glyph has been rendered into the cache entry.
    // That step resets xglyph, so there is no third pass, and position and size are read from the
    // entry again.
    for (;;) {
        if (!pgs->current_point_valid)
            qm_return_error(qm_error_nocurrentpoint);
        // A current point beyond the fixed-point range is off every device:
        // nothing to draw. Within it the glyph's corner is found in 64 bits
        // and cut against the outer clip box before it becomes an int.
        const double fpx = std::floor(pgs->current_point.x * 256.0 + 0.5);
        const double fpy = std::floor(pgs->current_point.y * 256.0 + 0.5);
        // Written as a negated "within range" so that a NaN coordinate, for which both comparisons
        // are false, also ends here.
        if (!(std::fabs(fpx) <= double(max_fixed) && std::fabs(fpy) <= double(max_fixed)))
            return 0;
        // Rounds the corner to the nearest pixel. With a current point at 10.25 (2624), an offset
        // of 3 pixels (768) and no subpixel part, 2624 - 768 + 128 = 1984, and 1984 >> 8 is pixel
        // 7.
        const std::int64_t x64 =
            ((std::int64_t(fpx) - cc->subpix_origin.x - cc->offset.x + fixed_half) >> fixed_shift) +
            penum->ftx;
        const std::int64_t y64 =
            ((std::int64_t(fpy) - cc->subpix_origin.y - cc->offset.y + fixed_half) >> fixed_shift) +
            penum->fty;
        const int w = cc->width, h = cc->height;
        // The upper edges of the box are exclusive: a glyph that starts at obox.q.x or ends at
        // obox.p.x has no pixel inside and counts as drawn.
        if (x64 >= penum->obox.q.x || x64 + w <= penum->obox.p.x || y64 >= penum->obox.q.y ||
            y64 + h <= penum->obox.p.y)
            return 0;
        const int x = int(x64), y = int(y64);
        // A glyph wholly inside the inner box needs no clipping and goes straight to the device;
        // one that crosses its edge is drawn through a clip device, which lives on this call's
        // stack.
        if (!clipping && !(x >= penum->ibox.p.x && x + w <= penum->ibox.q.x &&
                           y >= penum->ibox.p.y && y + h <= penum->ibox.q.y)) {
            qx_clip_path *pcpath;
            if ((code = qx_effective_clip_path(pgs, &pcpath)) < 0)
                return code;
            qx_make_clip_device_on_stack(&cdev, pcpath, orig_dev);
            imaging_dev = &cdev;
            clipping = true;
        }
        qx_device_color *pdevc = pgs->color[0].device_color;
        if (!pdevc)
            qm_return_error(qm_error_undefined);
        if (!color_is_set(pdevc)) {
            // Unlike the load below, a positive result here also ends the drawing and is handed to
            // the caller.
            if ((code = qx_remap_color(pgs)) != 0)
                return code;
            if ((code = pdevc->type->load(pdevc, pgs, orig_dev, 0)) < 0)
                return code;
        }
        const bool plain = (pgs->logical_op & 0x233) == 0x30;
        if (cc->xglyph != qx_no_xglyph && cc->pair && cc->pair->xfont) {
            const qx_xfont_procs *xprocs = orig_dev->procs.get_xfont_procs(orig_dev);
            if (xprocs && qx_dc_is_pure(pdevc) && plain) {
                // Adding the offset to the corner gives back the glyph origin, which render_char
                // takes: with an offset of 2 and the corner at 8, the origin is 10. The last
                // argument makes this an optional request, and a refusal falls through to the
                // bitmap.
                code = xprocs->render_char(cc->pair->xfont, cc->xglyph, imaging_dev,
                                           x + fixed2int(cc->offset.x), y + fixed2int(cc->offset.y),
                                           pdevc->colors.pure, 0);
                if (code == 0)
                    return 0;
            }
            // The entry was reserved without a bitmap, so the platform font now has to draw into
            // the entry's own bits. The origin is put at the offset, which brings the box's corner
            // to (0, 0).
            if (!cc_has_bits(cc)) {
                if (!xprocs)
                    return 1;
                qx_device_memory mdev;
                qm_make_mem_mono_device(&mdev, nullptr, imaging_dev);
                qx_open_cache_device(&mdev, cc);
                code = xprocs->render_char(cc->pair->xfont, cc->xglyph, &mdev,
                                           fixed2int(cc->offset.x), fixed2int(cc->offset.y), 1, 1);
                if (code != 0)
                    return 1;
                const qm_log2_scale_point no_scale = {0, 0};
                qx_add_char_bits(cc->pair->font->dir, cc, &no_scale);
                // From here the entry is drawn from its bitmap, which is also what ends the loop.
                cc->xglyph = qx_no_xglyph;
                continue;
            }
        }
        const byte *bits = cc_const_bits(cc);
        const int depth = cc_depth(cc) == 3 ? 2 : int(cc_depth(cc));
        // Blank glyphs such as a space succeed without touching the device.
        if (w == 0 || h == 0)
            return 0;
        // A device with its own fill_mask, or a logical operation that is not plain, gets the
        // glyph with its clip path and operation passed along. Hence orig_dev is the target, not
        // the clip device.
        if (orig_dev->procs.fill_mask != qx_default_fill_mask || !plain) {
            penum->wxy = cc->wxy;
            penum->use_wxy_float = false;
            qx_clip_path *pcpath;
            if ((code = qx_effective_clip_path(pgs, &pcpath)) < 0)
                return code;
            code = qx_image_fill_masked(orig_dev, bits, 0, cc->raster, cc->id, x, y, w, h, pdevc,
                                        depth, pgs->logical_op, pcpath);
            // An error is not returned: control drops to the image mask at the end of the loop.
            if (code >= 0)
                return 0;
        } else if (qx_dc_is_pure(pdevc)) {
            const qx_color_index color = pdevc->colors.pure;
            byte *mask = nullptr;
            const byte *mono = bits;
            uint raster = cc->raster;
            if (depth > 1) {
                // Alpha is offered to the device first; when it refuses, the glyph is reduced to 1
                // bit and goes through copy_mono.
                code = imaging_dev->procs.copy_alpha(imaging_dev, bits, 0, cc->raster, cc->id, x, y,
                                                     w, h, color, depth);
                if (code >= 0)
                    return 0;
                mask = compress_alpha_bits(
                    cc, pgs->memory->non_gc_memory ? pgs->memory->non_gc_memory : pgs->memory);
                if (!mask)
                    return 1;
                mono = mask;
                raster = ((uint(w) + 31) >> 5) << 2;
            }
            // The reduced mask is a temporary with different contents from the cached bits, so it
            // must not carry their id.
            code = imaging_dev->procs.copy_mono(imaging_dev, mono, 0, int(raster),
                                                mask ? qx_no_bitmap_id : cc->id, x, y, w, h,
                                                qx_no_color_index, color);
            if (mask)
                qm_free_object(pgs->memory->non_gc_memory ? pgs->memory->non_gc_memory
                                                          : pgs->memory,
                               mask, "compress_alpha_bits");
            // A positive code becomes 0, because 1 would tell the caller to render a glyph that
            // has already been painted.
            return code < 0 ? code : 0;
        }
        // Drawn as an image mask of the current colour.
        qm_memory_t *nmem = pgs->memory->non_gc_memory ? pgs->memory->non_gc_memory : pgs->memory;
        byte *mask = nullptr;
        const byte *mono = bits;
        uint raster = cc->raster;
        if (depth > 1) {
            mask = compress_alpha_bits(cc, nmem);
            if (!mask)
                return 1;
            mono = mask;
            raster = ((uint(w) + 31) >> 5) << 2;
        }
        code = qx_image_mask_bits(pgs, mono, raster, x, y, w, h);
        if (mask)
            qm_free_object(nmem, mask, "compress_alpha_bits");
        return code;
    }
}

// ---- Platform fonts -----------------------------------------------------------

static qx_xfont *lookup_xfont(const qm_state *pgs, cached_fm_pair *pair, int encoding_index)
{
    // Tries the font's key name, then its font name if that differs, then the key names of other
    // fonts in the directory with the same UID. The first match wins.
    qx_device *dev = pgs->device;
    qx_device *fdev = dev ? dev->procs.get_xfont_device(dev) : nullptr;
    const qx_xfont_procs *procs = fdev ? fdev->procs.get_xfont_procs(fdev) : nullptr;
    qm_font *font = pair->font;
    if (!procs || font->PaintType != 0)
        return nullptr;
    qm_matrix mat = {pair->mxx, pair->mxy, pair->myx, pair->myy, 0, 0};
    pair->memory = pgs->memory;
    // A composite font is not a qm_font_base, so it has no UID to offer and the search by UID is
    // skipped.
    const qm_uid *puid = font->FontType != ft_composite ? &static_cast<qm_font_base *>(font)->UID
                                                        : nullptr;
    qx_xfont *xf = nullptr;
    if (font->key_name.size)
        xf = procs->lookup_font(fdev, font->key_name.chars, font->key_name.size, encoding_index,
                                puid, &mat, pgs->memory);
    if (!xf && font->font_name.size &&
        (font->font_name.size != font->key_name.size ||
         std::memcmp(font->font_name.chars, font->key_name.chars, font->key_name.size) != 0))
        xf = procs->lookup_font(fdev, font->font_name.chars, font->font_name.size, encoding_index,
                                puid, &mat, pgs->memory);
    if (!xf && puid && qm_uid_is_valid(puid) && font->dir) {
        for (qm_font *f = font->dir->orig_fonts; f && !xf; f = f->next) {
            // The composite test must come before the cast to qm_font_base. A font with the key
            // name already tried, including this font itself, is passed over.
            if (f->FontType == ft_composite || !f->key_name.size ||
                !qm_uid_equal(&static_cast<qm_font_base *>(f)->UID, puid) ||
                (f->key_name.size == font->key_name.size &&
                 std::memcmp(f->key_name.chars, font->key_name.chars, f->key_name.size) == 0))
                continue;
            xf = procs->lookup_font(fdev, f->key_name.chars, f->key_name.size, encoding_index, puid,
                                    &mat, pgs->memory);
        }
    }
    if (xf) {
        emprintf_program_ident(pgs->memory, qm_program_name(), qm_revision_number());
        errprintf(
            pgs->memory,
            "Warning: the Xfonts feature is deprecated and will be removed in a future release.\n");
    }
    return xf;
}

int qx_lookup_xfont_char(const qm_state *pgs, cached_fm_pair *pair, qm_char chr, qm_glyph glyph,
                         int wmode, cached_char **pcc)
{
    *pcc = nullptr;
    // A pair detached from its font has nothing to look glyphs up with. This and the other misses
    // below return 0 with a null character; negative codes are kept for errors from the cache.
    qm_font *font = pair->font;
    if (!font)
        return 0;
    int enc_index = -1;
    if (font->FontType != ft_composite)
        enc_index = static_cast<qm_font_base *>(font)->nearest_encoding_index;
    // The flag is set even when no platform font is found, so a failed search is not repeated for
    // each glyph.
    if (!pair->xfont_tried) {
        pair->xfont = lookup_xfont(pgs, pair, enc_index);
        pair->xfont_tried = true;
    }
    qx_xfont *xf = pair->xfont;
    if (!xf)
        return 0;
    qm_const_string gstr;
    if (font->procs.glyph_name(font, glyph, &gstr) < 0)
        return 0;
    // The font's encoding only resembles a known one, so the character code can be relied on only
    // if both give this glyph the same name. If code 65 is "A" in the known encoding but "Alpha"
    // in the font, the index becomes -1.
    if (enc_index >= 0 && static_cast<qm_font_base *>(font)->encoding_index < 0) {
        qm_const_string kstr;
        const qm_glyph kg = qm_c_known_encode(chr, enc_index);
        if (kg == qm_no_glyph || qm_c_glyph_name(kg, &kstr) < 0 || kstr.size != gstr.size ||
            std::memcmp(kstr.data, gstr.data, gstr.size) != 0)
            enc_index = -1;
    }
    qx_device *fdev = pgs->device->procs.get_xfont_device(pgs->device);
    const qx_xfont_procs *procs = fdev->procs.get_xfont_procs(fdev);
    const qm_glyph xg = procs->char_xglyph(xf, chr, enc_index, glyph, &gstr);
    if (xg == qx_no_xglyph)
        return 0;
    qm_point wxy;
    qm_int_rect bbox;
    if (procs->char_metrics(xf, xg, wmode, &wxy, &bbox) < 0)
        return 0;
    const qm_log2_scale_point scale = {1, 1};
    cached_char *cc;
    // No rendering devices are passed: this reserves the space, and the bits are filled in by
    // qx_image_cached_char if it comes to need them.
    int code = qx_alloc_char_bits(font->dir, nullptr, nullptr, std::uint16_t(bbox.q.x - bbox.p.x),
                                  std::uint16_t(bbox.q.y - bbox.p.y), &scale, 1, &cc);
    if (code < 0)
        return code;
    // No error but no entry either: the glyph goes uncached and the caller gets a miss.
    if (!cc)
        return 0;
    cc->code = glyph;
    cc->wmode = std::uint8_t(wmode);
    cc->xglyph = xg;
    // The advance goes into fixed point with 8 fraction bits, cut off beyond them: 5.5 becomes
    // 1408.
    cc->wxy.x = fixed(wxy.x * 256);
    cc->wxy.y = fixed(wxy.y * 256);
    // The corner is negated: a box starting at x = -2 gives an offset of +2 pixels (512), which
    // the drawing code subtracts from the current point to find the corner.
    cc->offset.x = int2fixed(-bbox.p.x);
    cc->offset.y = int2fixed(-bbox.p.y);
    code = qx_add_cached_char(font->dir, nullptr, cc, pair, &scale);
    if (code < 0)
        return code;
    *pcc = cc;
    return 1;
}
