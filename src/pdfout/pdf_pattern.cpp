// Tiling patterns of the PDF writer. A PostScript pattern's PaintProc is
// captured as the content of a Pattern stream (pattern management); equal
// captured patterns share one object. A fill with a pattern colour writes
// the Pattern colour space and the pattern's name.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "color/hl_color.h"
#include "gfx/gstate.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "image/image_type1.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_pattern.h"
#include "stream/stream_print.h"

// Narrows the six coefficients to float and stores them in the order a PDF matrix array expects,
// xx xy yx yy tx ty. Both pattern builders write their /Matrix entry through this.
int cos_dict_put_matrix(cos_dict_t *pcd, const char *key, const qm_matrix *pmat)
{
    const float f[6] = {pmat->xx, pmat->xy, pmat->yx, pmat->yy, pmat->tx, pmat->ty};
    return cos_dict_put_c_key_floats(pcd, key, f, 6);
}

namespace {

// Patterns substituted before the replaced ones are dropped.
constexpr int max_substituted_patterns = 300;

// The Pattern of a pattern identifier, its substitute followed.
pdf_resource_t *find_pattern(qx_device_pdf *pdev, unsigned long id)
{
    // Follows one substitution step and no more. That is enough because no_substitutes rejects a
    // match that has itself been replaced. Returns null for an identifier that has no Pattern,
    // which callers turn into an error or use as a test.
    pdf_resource_t *pres = pdf_find_resource_by_qm_id(pdev, resourcePattern, id);
    if (pres != nullptr && pres->substitute != nullptr)
        pres = pres->substitute;
    return pres;
}

// Neither of two equal patterns may be a substitute's stand-in.
int no_substitutes(qx_device_pdf *, pdf_resource_t *pres0, pdf_resource_t *pres1)
{
    // Used as the equality filter in finish_accum. A pattern already replaced must not be picked
    // as the replacement for another, or find_pattern would need to walk a chain instead of taking
    // a single step.
    return pres0->substitute == nullptr && pres1->substitute == nullptr ? 1 : 0;
}

// Drops the Pattern resources that equal ones replaced.
void drop_substituted(qx_device_pdf *pdev)
{
    // Visits every hash chain of the Pattern resources. The successor is read before the entry is
    // forgotten, since the entry's own link cannot be relied on afterwards.
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i) {
        pdf_resource_t *next;
        for (pdf_resource_t *pres = pdev->resources[resourcePattern][i]; pres != nullptr;
             pres = next) {
            next = pres->next;
            if (pres->substitute != nullptr)
                pdf_forget_resource(pdev, pres, resourcePattern);
        }
    }
}

// Begins capturing a PaintProc: output moves into a new Pattern substream, whose dictionary is
// filled at once from the instance. finish_accum must later close the substream. Returns 1 when
// the capture has begun, negative on error.
int start_accum(qx_device_pdf *pdev, qx_bitmap_id id, qm_pattern_instance_t *pinst)
{
    // The type test must come first, because the instance is cast to the type 1 structure further
    // down.
    if (pinst == nullptr || pinst->type != &qm_pattern1_type)
        qm_return_error(qm_error_unregistered);
    pdf_resource_t *pres;
    int code = pdf_enter_substream(pdev, resourcePattern, id, &pres, false, pdev->CompressFonts);
    if (code < 0)
        return code;
    // Ties the resource to the pattern's identifier, the key by which load_pattern and the colour
    // writers look it up later.
    pres->rid = id;
    if ((code = pdf_store_pattern1_params(pdev, pres,
                                          static_cast<const qm_pattern1_instance_t *>(pinst))) < 0)
        return code;
    // The captured content is in device pixels, so it opens with a scale to points. At 600 dpi
    // both factors are 72/600 = 0.12, and a 100 pixel length becomes 12 points.
    pprintg2(pdev->strm, "%g 0 0 %g 0 0 cm\n", 72.0 / pdev->HWResolution[0],
             72.0 / pdev->HWResolution[1]);
    return 1;
}

// Ends the capture begun by start_accum, then looks for an equal Pattern already held. Either the
// new one is cancelled in favour of that one, or it receives its own object number. Fails when no
// substream is being accumulated.
int finish_accum(qx_device_pdf *pdev)
{
    pdf_resource_t *pres = pdev->accumulating_substream_resource;
    if (pres == nullptr)
        qm_return_error(qm_error_unregistered);
    // A Pattern carries a Resources dictionary even when it uses nothing.
    int code = pdf_add_procsets(pdev->substream_Resources, pdev->procsets);
    // The resource pointer was taken from the device before this call, because leaving the
    // substream changes which resource is being accumulated while the comparison below still needs
    // this one.
    if (code < 0 || (code = pdf_exit_substream(pdev)) < 0)
        return code;
    // Clean-up needs more than 300 substitutions, so the 301st is the first to count, and it runs
    // at most once for a given value of next_page. It precedes the search below, so the
    // substitution made in this call is not dropped by it.
    if (pdev->patterns_substituted > max_substituted_patterns &&
        pdev->last_pattern_drop_page != pdev->next_page) {
        drop_substituted(pdev);
        pdev->patterns_substituted = 0;
        pdev->last_pattern_drop_page = pdev->next_page;
    }
    // An in-out argument: it goes in as the new pattern and, when the result is positive, comes
    // back as the equal one found.
    pdf_resource_t *same = pres;
    code = pdf_find_same_resource(pdev, resourcePattern, &same, no_substitutes);
    if (code < 0)
        return code;
    // The cancelled resource stays behind as a forwarding entry, so its identifier still resolves
    // through find_pattern. Uses now fall on the survivor, which therefore takes over the current
    // usage mask. For example, if patterns 7 and 9 have equal content, 9 gets 7 as its substitute
    // and a lookup of 9 yields 7.
    if (code > 0) {
        pdf_cancel_resource(pdev, pres, resourcePattern);
        pres->substitute = same;
        same->where_used |= pdev->used_mask;
        pdev->patterns_substituted++;
    } else if (pres->object->id < 0) {
        // A pattern with no equal needs an object number so that it can be referred to; one that
        // already has a number keeps it.
        pdf_reserve_object_id(pdev, pres, 0);
    }
    return 1;
}

int load_pattern(qx_device_pdf *pdev, qx_bitmap_id id)
{
    // A pattern can only be loaded after it has been captured under the same identifier; otherwise
    // the result is an undefined error. On success the pattern is marked as used and entered in
    // the current /Pattern resources, without which its name could not be resolved by the content
    // stream.
    pdf_resource_t *pres = find_pattern(pdev, id);
    if (pres == nullptr)
        qm_return_error(qm_error_undefined);
    pres->where_used |= pdev->used_mask;
    const int code = pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres);
    return code < 0 ? code : 1;
}

// The Pattern of a pattern colour captured as a stream, marked used.
int captured_pattern(qx_device_pdf *pdev, const qx_device_color *pdc, pdf_resource_t **ppres)
{
    // The lookup goes through the mask identifier for coloured and uncoloured patterns alike. The
    // output pointer is set only on success.
    pdf_resource_t *pres = find_pattern(pdev, pdc->mask.id);
    if (pres == nullptr)
        qm_return_error(qm_error_rangecheck);
    pres->where_used |= pdev->used_mask;
    int code = pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres);
    if (code < 0)
        return code;
    *ppres = pres;
    return 0;
}

int write_space(qx_device_pdf *pdev, const cos_value_t *pv,
                const psdf_set_color_commands_full_t *ppscc)
{
    // Writes the space as an operand, then the operator with a blank on each side, so that colour
    // components or a pattern name can follow directly.
    cos_value_write(pv, pdev);
    pprints1(pdev->strm, " %s ", ppscc->setcolorspace);
    return 0;
}

// Whether a pattern colour stands for a pattern captured as a stream: its
// tile (a coloured colour holds it, an uncoloured one only a mask tile when
// there is one) is the cache's placeholder and the Pattern was made.
bool captured(qx_device_pdf *pdev, const qm_imager_state *pis, const qx_device_color *pdc,
              bool uncolored)
{
    // An identifier of zero means there is no pattern to look up. Without an imager state the
    // answer is also no, which is why pdf_set_mask_pattern_color makes its own test.
    if (pis == nullptr || !pis->have_pattern_streams || pdc->mask.id == 0)
        return false;
    const void *tile = uncolored ? pdc->mask.m_tile : pdc->colors.pattern.p_tile;
    // A tile with real pixels is expressed as an image instead. A missing tile does not decide the
    // matter, so the lookup below does.
    if (tile != nullptr && !static_cast<const qx_color_tile *>(tile)->is_dummy)
        return false;
    return find_pattern(pdev, pdc->mask.id) != nullptr;
}

// ---------------------------------------------------------------- tiles

long tile_bytes(int width, int height, int depth)
{
    // Rows are padded to whole bytes. A 10 pixel wide, 1 bit deep tile takes (10 + 7) / 8 = 2
    // bytes a row, so 5 rows take 10 bytes.
    return (long)height * (((long)width * depth + 7) / 8);
}

// The tile size limit below 1.4, where readers hold a tile in 64 KB: a
// larger tile is not expressed (the caller rasterises the fill).
int tile_size_ok(const qx_device_pdf *pdev, const qx_color_tile *p_tile,
                 const qx_color_tile *m_tile)
{
    if (pdev->CompatibilityLevel >= 1.4)
        return 0;
    // A tile without data counts as zero bytes, so a null or pure-colour part does not affect the
    // limit.
    const long c =
        p_tile != nullptr && p_tile->tbits.data != nullptr
            ? tile_bytes(p_tile->tbits.rep_width, p_tile->tbits.rep_height, p_tile->depth)
            : 0;
    const long m = m_tile != nullptr && m_tile->tmask.data != nullptr
                       ? tile_bytes(m_tile->tmask.rep_width, m_tile->tmask.rep_height, 1)
                       : 0;
    // The larger of the two parts is tested, not their sum, since colour and mask are written as
    // separate images. A 24-bit tile of 147 by 147 takes 441 * 147 = 64827 bytes and passes; 148
    // by 148 takes 444 * 148 = 65712 and is refused.
    if ((c > m ? c : m) > 65500)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// A tile as an image through the bitmap copiers, rows bottom first,
// losslessly: a colour tile of the device's depth in its process space, or
// (mask) a one-bit image mask painting its 1 bits. In line ("q " first) it
// is written into the current stream; otherwise *ppres is the XObject, given
// /Mask to mask_id when non-zero.
int put_tile_image(qx_device_pdf *pdev, const qm_tile_bitmap &tile, bool mask, bool in_line,
                   qx_bitmap_id id, long mask_id, pdf_resource_t **ppres)
{
    // The replicated size is used, not the basic tile size, so the image covers the whole stored
    // bitmap. An empty tile is refused, which also protects image_pattern from dividing by a zero
    // width or height.
    const int w = tile.rep_width, h = tile.rep_height;
    if (w <= 0 || h <= 0)
        qm_return_error(qm_error_rangecheck);
    qm_image1_t image;
    pdf_image_writer iw;
    pdf_image_writer_init(&iw);
    const int mode = in_line ? -1 : 1;
    int code = mask ? pdf_copy_mask_data(pdev, tile.data, 0, (int)tile.raster, id, 0, 0, w, h,
                                         &image, &iw, mode)
                    : pdf_copy_color_data(pdev, tile.data, 0, (int)tile.raster, id, 0, 0, w, h,
                                          &image, &iw, mode);
    if (code < 0)
        return code;
    // Zero from the copier means an image XObject was made, and only that can take a /Mask entry.
    // The entry is an indirect reference such as "12 0 R", so the mask has to exist before the
    // image it masks.
    if (code == 0 && mask_id != 0 && iw.pres != nullptr) {
        char ref[32];
        std::snprintf(ref, sizeof ref, "%ld 0 R", mask_id);
        const int mcode = cos_dict_put_string_copy(iw.pres->object, "/Mask", ref);
        if (mcode < 0)
            return mcode;
    }
    *ppres = iw.pres;
    return code;
}

// A Pattern stream of PaintType 1 (2 for mask_only) whose unit cell paints
// the image once, with the given matrix and steps.
int image_pattern_stream(qx_device_pdf *pdev, qx_bitmap_id id, const pdf_resource_t *pimage,
                         bool mask_only, int tiling_type, const qm_matrix &m, double xstep,
                         double ystep, pdf_resource_t **ppres)
{
    // The Pattern starts without an object number and gets one only after all its entries are in
    // place. A failure before that can simply forget the resource.
    pdf_resource_t *pres;
    int code = pdf_alloc_resource(pdev, resourcePattern, id, &pres, -1);
    if (code < 0)
        return code;
    cos_stream_t *pcs = pres->object;
    cos_become(pcs, &cos_stream_procs);
    // Both dictionaries belong to this function until they are attached to a parent. Each pointer
    // is set to null once its parent has taken it, so the error path frees just the ones still
    // held here.
    cos_dict_t *resources = cos_dict_alloc(pdev, "pdf_pattern(Resources)");
    cos_dict_t *xobjects = cos_dict_alloc(pdev, "pdf_pattern(XObject)");
    char name[24], ref[24], content[32];
    std::snprintf(name, sizeof name, "/R%ld", pdf_resource_id(pimage));
    std::snprintf(ref, sizeof ref, "%ld 0 R", pdf_resource_id(pimage));
    std::snprintf(content, sizeof content, "/R%ld Do\n", pdf_resource_id(pimage));
    // An allocation failure is recorded in code instead of returned, so that it reaches the shared
    // clean-up below. The steps between test code first and therefore do not touch a null
    // dictionary.
    if (resources == nullptr || xobjects == nullptr)
        code = qm_error_here(qm_error_VMerror);
    cos_value_t refv;
    cos_string_value(&refv, reinterpret_cast<const byte *>(ref), (uint)std::strlen(ref));
    // The image reference goes into the XObject dictionary before that dictionary goes into the
    // resources. If either put fails, xobjects stays non-null and is freed below.
    if (code >= 0 &&
        (code = cos_dict_put(xobjects, reinterpret_cast<const byte *>(name),
                             (uint)std::strlen(name), &refv)) >= 0 &&
        (code = cos_dict_put_c_key_object(resources, "/XObject", xobjects)) >= 0)
        xobjects = nullptr;
    if (code >= 0)
        code = cos_dict_put_c_strings(resources, "/ProcSet",
                                      mask_only ? "[/PDF/ImageB]" : "[/PDF/ImageC]");
    if (code >= 0 && (code = cos_dict_put_c_key_object(pcs, "/Resources", resources)) >= 0)
        resources = nullptr;
    // An image XObject paints the unit square, so the cell is exactly 1 by 1 and the matrix alone
    // carries the real size.
    const float bbox[4] = {0, 0, 1, 1};
    // The chain stops at the first failure, and an earlier error skips it altogether; both cases
    // end in the clean-up here.
    if (code < 0 || (code = cos_dict_put_c_key_int(pcs, "/PatternType", 1)) < 0 ||
        (code = cos_dict_put_c_key_int(pcs, "/PaintType", mask_only ? 2 : 1)) < 0 ||
        (code = cos_dict_put_c_key_int(pcs, "/TilingType", tiling_type)) < 0 ||
        (code = cos_dict_put_c_key_floats(pcs, "/BBox", bbox, 4)) < 0 ||
        (code = cos_dict_put_matrix(pcs, "/Matrix", &m)) < 0 ||
        (code = cos_dict_put_c_key_real(pcs, "/XStep", xstep)) < 0 ||
        (code = cos_dict_put_c_key_real(pcs, "/YStep", ystep)) < 0 ||
        (code = cos_stream_add_bytes(pcs, reinterpret_cast<const byte *>(content),
                                     (uint)std::strlen(content))) < 0) {
        if (resources != nullptr)
            cos_free(resources, "pdf_pattern(Resources)");
        if (xobjects != nullptr)
            cos_free(xobjects, "pdf_pattern(XObject)");
        pdf_forget_resource(pdev, pres, resourcePattern);
        return code;
    }
    // From here on the Pattern is complete. It is numbered, marked as used and entered in the
    // current resources under its number.
    pdf_reserve_object_id(pdev, pres, 0);
    pres->where_used |= pdev->used_mask;
    *ppres = pres;
    return pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres);
}

// A Pattern stream that paints the tile's image once per unit cell.
int image_pattern(qx_device_pdf *pdev, const qx_device_color *pdc, const qx_color_tile *tile,
                  const qm_tile_bitmap &bits, bool mask_only, const pdf_resource_t *pimage,
                  pdf_resource_t **ppres)
{
    const qm_matrix &step = tile->step_matrix;
    double xstep, ystep;
    // A tile turned by 90 degrees has its steps in the off-diagonal terms. With xx = yy = 0, xy =
    // 50 and yx = 80, the tiling advances 80 pixels along x and 50 along y. A matrix with both
    // kinds of term cannot be written as axis-aligned steps.
    if (step.xy != 0 || step.yx != 0) {
        if (step.xx != 0 || step.yy != 0)
            qm_return_error(qm_error_rangecheck);  // skewed: PDF steps lie on the axes
        xstep = step.yx, ystep = step.xy;
    } else {
        xstep = step.xx, ystep = step.yy;
    }
    // The scale factors are pixels per point, the inverse of those used in start_accum.
    const double xscale = pdev->HWResolution[0] / 72.0, yscale = pdev->HWResolution[1] / 72.0;
    const int w = bits.rep_width, h = bits.rep_height;
    // The matrix stretches the unit cell to the tile's size in points, so the steps must be given
    // in units of that cell. At 600 dpi a 100 pixel wide tile gets a scale of 100 / 8.333 = 12
    // points, and a 150 pixel step becomes an XStep of 150 / 100 = 1.5, leaving a gap of half a
    // cell.
    const qm_matrix m = {
        (float)(w / xscale),      0, 0, (float)(h / yscale), (float)(step.tx / xscale),
        (float)(step.ty / yscale)};
    return image_pattern_stream(pdev, pdc->mask.id, pimage, mask_only, tile->tiling_type, m,
                                xstep / w, ystep / h, ppres);
}

// The tile's mask as an image-mask XObject.
int put_pattern_mask(qx_device_pdf *pdev, const qx_color_tile *m_tile, pdf_resource_t **ppres)
{
    return put_tile_image(pdev, m_tile->tmask, true, false, qx_no_bitmap_id, 0, ppres);
}

// The components of a pure colour in the device's process space, without
// an operator.
void put_pure_components(qx_device_pdf *pdev, qx_color_index color)
{
    // The packed colour index is decoded into 16-bit component values and written as fractions:
    // 65535 becomes 1 and 0 becomes 0. The pattern name and the operator must still follow.
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    pdev->procs.decode_color(pdev, color, cv);
    for (int i = 0; i < pdev->color_info.num_components; ++i)
        pprintg1(pdev->strm, "%g ", psdf_round(cv[i] / 65535.0, 255, 8));
}

// Up to 1.3, before the first uncoloured pattern of a content stream: some
// readers lose that pattern's colour unless a balanced save and restore
// comes first.
void put_qqQQ_once(qx_device_pdf *pdev)
{
    if (pdev->CompatibilityLevel > 1.3)
        return;
    // A stream under capture is identified by its resource's address, the page by its contents
    // number. The value is only compared with the last one stored, so that the sequence is not
    // repeated while the same stream continues.
    const long stream_id = pdev->sbstack_depth > pdf_page_level(pdev) &&
                                   pdev->accumulating_substream_resource != nullptr
                               ? (long)(std::uintptr_t)pdev->accumulating_substream_resource
                               : pdev->contents_id;
    if (pdev->qqQQ_written_for != stream_id) {
        stream_puts(pdev->strm, "q q Q Q\n");
        pdev->qqQQ_written_for = stream_id;
    }
}

// Builds a PaintType 2 pattern from the mask tile, then writes its colour space and the components
// of the given colour. The name and final operator are left to the caller, who finds the Pattern
// in *ppres.
int uncolored_tile_pattern(qx_device_pdf *pdev, const qx_device_color *pdc, qx_color_index color,
                           const psdf_set_color_commands_full_t *ppscc, pdf_resource_t **ppres)
{
    // Without mask data there is nothing to tile, and the colour is set by an ordinary operator.
    // *ppres is then null, which tells the caller that no pattern name may follow.
    const qx_color_tile *m_tile = static_cast<const qx_color_tile *>(pdc->mask.m_tile);
    if (m_tile == nullptr || m_tile->tmask.data == nullptr) {
        // All ones: the pure colour itself.
        qx_device_color dc;
        set_nonclient_dev_color(&dc, color);
        const psdf_set_color_commands_t cmds = {ppscc->setgray, ppscc->setrgbcolor,
                                                ppscc->setcmykcolor};
        *ppres = nullptr;
        return psdf_set_color(pdev, &dc, &cmds);
    }
    int code = tile_size_ok(pdev, nullptr, m_tile);
    cos_value_t v;
    pdf_resource_t *pmask = nullptr;
    // All steps that can fail come before the colour space is written, so an error returns without
    // having begun to set the colour.
    if (code < 0 || (code = pdf_cs_Pattern_uncolored(pdev, &v)) < 0 ||
        (code = put_pattern_mask(pdev, m_tile, &pmask)) < 0 ||
        (code = image_pattern(pdev, pdc, m_tile, m_tile->tmask, true, pmask, ppres)) < 0)
        return code;
    write_space(pdev, &v, ppscc);
    put_pure_components(pdev, color);
    return 0;
}

// Whether every pixel of the colour tile under a set mask bit has one
// colour, and that colour.
bool mask_covers_one_color(const qx_color_tile *p_tile, const qx_color_tile *m_tile,
                           qx_color_index *pcolor)
{
    // Pixels are compared as whole bytes packed into a colour index, so depths below 8 bits, odd
    // depths and pixels over 8 bytes are declined; the caller then treats the tile as
    // multicoloured.
    const int bpp = p_tile->depth / 8;
    if (p_tile->depth % 8 != 0 || bpp < 1 || bpp > 8)
        return false;
    const qm_tile_bitmap &c = p_tile->tbits, &m = m_tile->tmask;
    // Colour and mask tiles may differ in size; only the area they share is examined.
    const int w = std::min<int>(c.rep_width, m.rep_width),
              h = std::min<int>(c.rep_height, m.rep_height);
    bool found = false;
    qx_color_index first = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Mask bits run from the high bit down. For x = 10 the test reads byte 1 with 0x80 >>
            // 2 = 0x20. Pixels under a clear bit are not painted and may have any value.
            if (!(m.data[y * m.raster + (x >> 3)] & (0x80 >> (x & 7))))
                continue;
            // Bytes are joined high byte first, so 12 34 56 in hexadecimal gives the index
            // 0x123456.
            qx_color_index v = 0;
            for (int k = 0; k < bpp; ++k)
                v = (v << 8) | c.data[y * c.raster + x * bpp + k];
            if (!found)
                first = v, found = true;
            else if (v != first)
                return false;
        }
    *pcolor = first;
    // False for a mask with no set bit in the shared area, as there is then no colour to report;
    // the value stored in *pcolor has no meaning in that case.
    return found;
}

int colored_tile_pattern(qx_device_pdf *pdev, const qx_device_color *pdc,
                         const psdf_set_color_commands_full_t *ppscc, pdf_resource_t **ppres)
{
    const qx_color_tile *p_tile = static_cast<const qx_color_tile *>(pdc->colors.pattern.p_tile);
    const qx_color_tile *m_tile = static_cast<const qx_color_tile *>(pdc->mask.m_tile);
    if (p_tile == nullptr || p_tile->tbits.data == nullptr)
        qm_return_error(qm_error_rangecheck);
    // A mask tile without data means every pixel is painted, the same as having no mask.
    if (m_tile != nullptr && m_tile->tmask.data == nullptr)
        m_tile = nullptr;
    // A tile whose painted pixels share one colour becomes a stencil pattern in that colour and
    // needs no colour image. This is tried before the version test, because an image mask alone
    // does not need the masked images that the test rules out.
    if (m_tile != nullptr) {
        qx_color_index color;
        if (mask_covers_one_color(p_tile, m_tile, &color))
            return uncolored_tile_pattern(pdev, pdc, color, ppscc, ppres);
        if (pdev->CompatibilityLevel < 1.3)
            qm_return_error(qm_error_rangecheck);  // masked images need 1.3
    }
    int code = tile_size_ok(pdev, p_tile, m_tile);
    pdf_resource_t *pmask = nullptr, *pimage = nullptr;
    // The mask is written first because the colour image refers to it by object number.
    if (code >= 0 && m_tile != nullptr)
        code = put_pattern_mask(pdev, m_tile, &pmask);
    cos_value_t v;
    // The steps run in order of dependence: the image, the pattern that paints it, then the colour
    // space. The current stream receives the space only after all of them have succeeded.
    if (code < 0 ||
        (code = put_tile_image(pdev, p_tile->tbits, false, false, qx_no_bitmap_id,
                               pmask != nullptr ? pdf_resource_id(pmask) : 0, &pimage)) < 0 ||
        (code = image_pattern(pdev, pdc, p_tile, p_tile->tbits, false, pimage, ppres)) < 0 ||
        (code = pdf_cs_Pattern_colored(pdev, &v)) < 0)
        return code;
    return write_space(pdev, &v, ppscc);
}

}  // namespace

// Fills a captured pattern's dictionary from its instance: the matrix is worked out from the saved
// CTM and the step matrix, while box, steps and types come straight from the template. It also
// decides whether colours inside the PaintProc are ignored.
int pdf_store_pattern1_params(qx_device_pdf *pdev, pdf_resource_t *pres,
                              const qm_pattern1_instance_t *pinst)
{
    const qm_pattern1_template_t &t = pinst->templat;
    if (pinst->saved == nullptr)
        qm_return_error(qm_error_unregistered);
    qm_matrix m = static_cast<const qm_matrix &>(pinst->saved->ctm);
    const qm_matrix &step = pinst->step_matrix;
    // Only unrotated, unskewed patterns are adjusted, and the step tests keep the divisions below
    // from dividing by zero. If XStep is 10 and the device step is 83 pixels, the scale becomes
    // 8.3 whatever the shrunken CTM held; copysign keeps a mirrored axis mirrored.
    if (m.xy == 0 && m.yx == 0 && step.xy == 0 && step.yx == 0 && t.XStep != 0 && t.YStep != 0) {
        // The library shrank the state's CTM a little so that the PaintProc
        // stays inside its device tile, and steps by the step matrix: the
        // pattern matrix takes its scale from the steps, which the tiling
        // repeats exactly.
        m.xx = std::copysign(std::fabs(step.xx / t.XStep), m.xx);
        m.yy = std::copysign(std::fabs(step.yy / t.YStep), m.yy);
    }
    // The step matrix carries the tile's offset on the device, which has to be added before the
    // conversion to points.
    m.tx += step.tx;
    m.ty += step.ty;
    if (pdev->group_depth <= 1) {
        // The pattern matrix maps to the default user space.
        const double sx = 72.0 / pdev->HWResolution[0], sy = 72.0 / pdev->HWResolution[1];
        // Each device axis has its own resolution: xx, yx and tx contribute to x, and xy, yy and
        // ty to y. At 600 dpi the 8.3 above becomes 8.3 * 0.12 = 0.996.
        m.xx *= sx, m.yx *= sx, m.tx *= sx;
        m.xy *= sy, m.yy *= sy, m.ty *= sy;
    }
    // Offsets left over from rounding, such as 0.00003, are written as plain zero.
    if (std::fabs(m.tx) < 0.0001)
        m.tx = 0;
    if (std::fabs(m.ty) < 0.0001)
        m.ty = 0;
    cos_dict_t *pcd = pres->object;
    // The box stays in pattern space, as do XStep and YStep below; the matrix does all the
    // mapping.
    const float bbox[4] = {(float)t.BBox.p.x, (float)t.BBox.p.y, (float)t.BBox.q.x,
                           (float)t.BBox.q.y};
    int code;
    if ((code = cos_dict_put_c_strings(pcd, "/Type", "/Pattern")) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/PatternType", 1)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/PaintType", t.PaintType)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/TilingType", t.TilingType)) < 0 ||
        (code = cos_dict_put_c_key_floats(pcd, "/BBox", bbox, 4)) < 0 ||
        (code = cos_dict_put_matrix(pcd, "/Matrix", &m)) < 0 ||
        (code = cos_dict_put_c_key_real(pcd, "/XStep", t.XStep)) < 0 ||
        (code = cos_dict_put_c_key_real(pcd, "/YStep", t.YStep)) < 0)
        return code;
    // An uncoloured pattern takes its colour from the fill that uses it.
    pdev->skip_colors = t.PaintType == 2;
    return 0;
}

// Dispatches the stages of a capture: the start, the finish, and a later load by identifier. A
// result of 1 means the request is supported or was carried out, 0 that the device declines it,
// and negative values are errors, including requests not listed here.
int qdev_pdf_pattern_manage(qx_device *dev, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                            int function)
{
    qx_device_pdf *pdev = pdfdev(dev);
    switch (function) {
    case QX_PATTERN_MANAGE_CAN_ACCUM:
        return 1;
    case QX_PATTERN_MANAGE_START_ACCUM:
        return start_accum(pdev, id, pinst);
    case QX_PATTERN_MANAGE_FINISH_ACCUM:
        return finish_accum(pdev);
    case QX_PATTERN_MANAGE_LOAD:
        return load_pattern(pdev, id);
    case 4:
    case 5:
    case QX_PATTERN_MANAGE_SHFILL_DOESNT_NEED_PATH:
    case QX_PATTERN_MANAGE_HANDLES_CLIP_PATH:
        return 0;
    default:
        qm_return_error(qm_error_unregistered);
    }
}

// Sets the space for a coloured pattern, from the captured stream if there is one, else by turning
// the cached tile into an image pattern. The Pattern is returned in *ppres, since neither its name
// nor the final operator is written here.
int pdf_put_colored_pattern(qx_device_pdf *pdev, const qm_imager_state *pis,
                            const qx_device_color *pdc, const psdf_set_color_commands_full_t *ppscc,
                            pdf_resource_t **ppres)
{
    if (!captured(pdev, pis, pdc, false))
        return colored_tile_pattern(pdev, pdc, ppscc, ppres);
    int code = captured_pattern(pdev, pdc, ppres);
    if (code < 0)
        return code;
    cos_value_t v;
    if ((code = pdf_cs_Pattern_colored(pdev, &v)) < 0)
        return code;
    return write_space(pdev, &v, ppscc);
}

// The uncoloured counterpart, which also writes the colour components. A captured pattern uses the
// base space from the graphics state; a tile uses the pure colour in the process space. *ppres can
// come back null with success when the tile path sets a plain colour.
int pdf_put_uncolored_pattern(qx_device_pdf *pdev, const qm_imager_state *pis,
                              const qx_device_color *pdc,
                              const psdf_set_color_commands_full_t *ppscc, pdf_resource_t **ppres)
{
    if (!captured(pdev, pis, pdc, true))
        return uncolored_tile_pattern(pdev, pdc, pdc->colors.pure, ppscc, ppres);
    // The base space is known only through the full graphics state, which may not be available; a
    // missing state, a space that is not Pattern, or one without a base is a range error.
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    const qm_color_space *pcs = pgs != nullptr ? pgs->color[0].color_space : nullptr;
    if (pcs == nullptr || pcs->type->index != qm_color_space_index_Pattern ||
        !pcs->params.pattern_has_base || pcs->base_space == nullptr)
        qm_return_error(qm_error_rangecheck);
    // [/Pattern base] as a colour-space resource.
    cos_value_t v;
    int code =
        pdf_color_space_named(pdev, &v, nullptr, pcs, &pdf_color_space_names, true, nullptr, 0);
    if (code < 0)
        return code;
    // The lookup can still fail, so it precedes anything written to the stream.
    if ((code = captured_pattern(pdev, pdc, ppres)) < 0)
        return code;
    put_qqQQ_once(pdev);
    write_space(pdev, &v, ppscc);
    // The components of the base space.
    int n = pcs->base_space->type->num_components(pcs->base_space);
    // A negative count encodes its number as -n - 1, so -5 stands for 4 components.
    n = n < 0 ? -n - 1 : n;
    for (int i = 0; i < n; ++i)
        pprintg1(pdev->strm, "%g ", psdf_round(pdc->ccolor.paint_values[i], 255, 8));
    return 0;
}

int pdf_set_mask_pattern_color(qx_device_pdf *pdev, const qx_device_color *pdc,
                               qx_hld_saved_color *psc, const psdf_set_color_commands_full_t *ppscc)
{
    // While an uncoloured PaintProc is being captured, its content must not set colours, so the
    // request succeeds without writing anything.
    if (pdev->skip_colors)
        return 0;
    const bool uncolored = pdc->type == &qx_dc_pure_masked;
    if (!uncolored && !qx_dc_is_pattern1_color(pdc))
        qm_return_error(qm_error_rangecheck);
    // The colour is saved in comparable form and checked against the last one set, so an unchanged
    // pattern is not written again. The saved copy is replaced only at the end, so after a failure
    // the next call tries again.
    qx_hld_saved_color temp;
    qx_hld_save_color(nullptr, pdc, &temp);
    if (qx_hld_saved_color_equal(&temp, psc))
        return 0;
    // The page stream has to be open before a resource is entered or an operator written.
    int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    // A pattern captured as a stream leaves the cache a placeholder tile.
    const qx_color_tile *tile = static_cast<const qx_color_tile *>(
        uncolored ? pdc->mask.m_tile : pdc->colors.pattern.p_tile);
    // The same test as in captured, made without the imager state: an identifier, no real tile
    // pixels, and a Pattern that can be found.
    const bool stream = pdc->mask.id != 0 && (tile == nullptr || tile->is_dummy) &&
                        find_pattern(pdev, pdc->mask.id) != nullptr;
    pdf_resource_t *pres = nullptr;
    if (!stream) {
        code = uncolored ? uncolored_tile_pattern(pdev, pdc, pdc->colors.pure, ppscc, &pres)
                         : colored_tile_pattern(pdev, pdc, ppscc, &pres);
    } else {
        // Without the imager state the base space of an uncoloured pattern
        // is the device's process space, its components those of the pure
        // colour.
        cos_value_t v;
        if ((code = captured_pattern(pdev, pdc, &pres)) >= 0)
            code = uncolored ? pdf_cs_Pattern_uncolored(pdev, &v)
                             : pdf_cs_Pattern_colored(pdev, &v);
        if (code >= 0) {
            if (uncolored)
                put_qqQQ_once(pdev);
            write_space(pdev, &v, ppscc);
            if (uncolored)
                put_pure_components(pdev, pdc->colors.pure);
        }
    }
    if (code < 0)
        return code;
    // A null resource means the colour was already set by a plain operator, and a pattern name
    // here would be wrong.
    if (pres != nullptr) {
        pprintld1(pdev->strm, "/R%ld ", pdf_resource_id(pres));
        pprints1(pdev->strm, "%s\n", ppscc->setcolorn);
    }
    *psc = temp;
    return 0;
}

int pdf_put_image_cell_pattern(qx_device_pdf *pdev, const pdf_resource_t *pimage,
                               const qm_matrix *pmat, pdf_resource_t **ppres)
{
    // The pattern's matrix refers to the default user space outside forms.
    qm_matrix m = *pmat;
    if (pdev->group_depth <= 1) {
        const double sx = 72.0 / pdev->HWResolution[0], sy = 72.0 / pdev->HWResolution[1];
        m.xx *= sx, m.yx *= sx, m.tx *= sx;
        m.xy *= sy, m.yy *= sy, m.ty *= sy;
    }
    // The cell is 1 by 1 but the steps are 2, so each copy of the image is followed by an equally
    // wide gap, and neighbouring copies do not touch the edges of the first.
    return image_pattern_stream(pdev, qx_no_bitmap_id, pimage, false, 1, m, 2, 2, ppres);
}

// ---------------------------------------------------------------- tiled rectangles

namespace {

// The Pattern object of a tile, written whole at once: the tile's image in
// line in its content when small, else as an XObject it paints. 0, or an
// error (the caller then tiles through the default).
int write_tile_pattern(qx_device_pdf *pdev, const qx_strip_bitmap *tiles, bool mask,
                       pdf_resource_t **ppres)
{
    // A mask tile is always 1 bit deep; a coloured one has the device's own depth.
    const int depth = mask ? 1 : pdev->color_info.depth;
    const long bytes = tile_bytes(tiles->rep_width, tiles->rep_height, depth);
    const bool in_line = bytes < pdev->MaxInlineImageSize;
    pdf_resource_t *pimage = nullptr;
    int code;
    // A larger tile becomes an XObject, which must be finished before the Pattern object is begun,
    // as one PDF object cannot be written inside another.
    if (!in_line) {
        if (bytes > 65500)
            qm_return_error(qm_error_limitcheck);
        // The image keeps the tile's id only when it is the whole tile.
        const bool whole = tiles->rep_width == tiles->size.x && tiles->rep_height == tiles->size.y;
        if ((code = put_tile_image(pdev, *tiles, mask, false, whole ? tiles->id : qx_no_bitmap_id,
                                   0, &pimage)) < 0)
            return code;
    }
    pdf_resource_t *pres;
    if ((code = pdf_begin_resource(pdev, resourcePattern, tiles->id, ppres)) < 0)
        return code;
    pres = *ppres;
    stream *s = pdev->strm;
    // The dictionary is written as text piece by piece and is closed by the >> that follows the
    // /Length value in either branch below.
    pprintd1(s, "/PatternType 1/PaintType %d/TilingType 1/Resources<<\n", mask ? 2 : 1);
    if (pimage != nullptr)
        pprintld2(s, "/XObject<</R%ld %ld 0 R>>", pdf_resource_id(pimage), pdf_resource_id(pimage));
    pprints1(s, "/ProcSet[/PDF/Image%s]>>\n", mask ? "B" : "C");
    const double xscale = pdev->HWResolution[0] / 72.0, yscale = pdev->HWResolution[1] / 72.0;
    // The unit cell is scaled to the tile's size in points; steps of 1 then place the copies edge
    // to edge.
    pprintg2(s, "/Matrix[%g 0 0 %g 0 0]", tiles->rep_width / xscale, tiles->rep_height / yscale);
    stream_puts(s, "/BBox[0 0 1 1]/XStep 1/YStep 1/Length ");
    if (pimage != nullptr) {
        // This content is known beforehand, so its length is written directly. For object 12 it is
        // "/R12 Do" and a newline, 8 bytes. The additional newline for PDF/A lies outside the
        // counted data.
        char content[32];
        std::snprintf(content, sizeof content, "/R%ld Do\n", pdf_resource_id(pimage));
        pprintd1(s, "%d>>stream\n", (int)std::strlen(content));
        pprints1(s, pdev->PDFA ? "%s\nendstream\n" : "%sendstream\n", content);
        code = pdf_end_resource(pdev, resourcePattern);
    } else {
        // The size of the inline image is not known until it is written, so /Length refers to a
        // separate object, and the stream positions around the image supply its value.
        const long length_id = pdf_obj_ref(pdev);
        pprintld1(s, "%ld 0 R>>stream\n", length_id);
        const int64_t start = pdf_stell(pdev);
        code = put_tile_image(pdev, *tiles, mask, true, qx_no_bitmap_id, 0, &pimage);
        if (code == 0)
            code = qm_error_here(qm_error_Fatal);  // an inline image was asked for
        // Taken before the newline that precedes endstream, which does not count towards the
        // length.
        const int64_t end = pdf_stell(pdev);
        stream_puts(pdev->strm, "\nendstream\n");
        // The Pattern object is closed even when the image failed, and the image's error takes
        // precedence over one from closing.
        const int ecode = pdf_end_resource(pdev, resourcePattern);
        if (code >= 0)
            code = ecode;
        // The length object can only be written once the Pattern object has been ended.
        if (code >= 0) {
            pdf_open_separate(pdev, length_id, resourceLength);
            pprintld1(pdev->strm, "%ld\n", (long)(end - start));
            code = pdf_end_separate(pdev, resourceLength);
        }
    }
    // The object is already in the file in full, so it is marked as written and must not be output
    // again from its dictionary.
    pres->object->written = true;
    return code < 0 ? code : 0;
}

}  // namespace

// Fills a rectangle with a repeated bitmap by painting it with a Pattern, one per tile identifier.
// Cases a Pattern does not cover go to the default implementation, which draws the tiles itself.
int qdev_pdf_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                                  int h, qx_color_index color0, qx_color_index color1, int px,
                                  int py)
{
    qx_device_pdf *pdev = pdfdev(dev);
    auto fallback = [&]() {
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, color0, color1, px, py);
    };
    // The identifier is the key for reuse, so a tile without one is not worth a Pattern. Shifted
    // rows do not fit the rectangular steps written above, and a rectangle smaller than the tile
    // in both directions repeats nothing. A background colour would need a second paint, since a
    // stencil leaves its 0 bits unpainted.
    if (tiles->id == qx_no_bitmap_id || tiles->shift != 0 ||
        (w < tiles->rep_width && h < tiles->rep_height) || color0 != qx_no_color_index)
        return fallback();
    // With no foreground colour either, the tile holds full colour pixels; otherwise it is a
    // stencil painted in color1.
    const bool mask = color1 != qx_no_color_index;
    pdf_resource_t *pres = pdf_find_resource_by_qm_id(pdev, resourcePattern, tiles->id);
    cos_value_t csv;
    int code = mask ? pdf_cs_Pattern_uncolored(pdev, &csv) : pdf_cs_Pattern_colored(pdev, &csv);
    if (code < 0)
        return fallback();
    // A tile seen before reuses its Pattern; otherwise one is written now. Up to the opening of
    // the page stream, a failure can still be handed to the default, because nothing of this
    // rectangle has been painted.
    if (pres == nullptr && write_tile_pattern(pdev, tiles, mask, &pres) < 0)
        return fallback();
    if (pdf_open_page(pdev, PDF_IN_STREAM) < 0 || pdf_put_clip_path(pdev, nullptr) < 0)
        return fallback();
    pres->where_used |= pdev->used_mask;
    if ((code = pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres)) < 0)
        return code;
    stream *s = pdev->strm;
    const double xscale = pdev->HWResolution[0] / 72.0, yscale = pdev->HWResolution[1] / 72.0;
    // The scale brings the coordinates back to points, within a save and restore so that colour
    // and scale do not leak into what follows.
    pprintg2(s, "q %g 0 0 %g 0 0 cm\n", xscale, yscale);
    cos_value_write(&csv, pdev);
    stream_puts(s, " cs");
    if (mask) {
        pprintg1(s, " %g", (double)((color1 >> 16) & 0xff) / 255);
        pprintg1(s, " %g", (double)((color1 >> 8) & 0xff) / 255);
        pprintg1(s, " %g", (double)(color1 & 0xff) / 255);
    }
    pprintld1(s, "/R%ld scn", pdf_resource_id(pres));
    // Pixel values are divided by pixels per point: at 600 dpi, x = 300 is written as 36.
    pprintg4(s, " %g %g %g %g re f Q\n", x / xscale, y / yscale, w / xscale, h / yscale);
    // The print calls are not checked one by one; a write error on any of them is picked up here
    // from the state of the stream.
    return pdf_ferror(pdev) ? qm_error_here(qm_error_ioerror) : 0;
}
