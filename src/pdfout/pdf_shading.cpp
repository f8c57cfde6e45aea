// Shading patterns (PatternType 2): a Pattern resource over a Shading
// dictionary (types 1 to 3) or stream (types 4 to 7), written anew for each
// use. Mesh data given as a number array are re-encoded as packed data: 24
// bits a coordinate, 16 a component, 8 a flag.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_masked.h"
#include "pdfout/pdf_pattern.h"
#include "shading/shade_pattern.h"
#include "stream/stream_print.h"
#include "vector/vector_device.h"

namespace {

int put_floats(cos_dict_t *pcd, const char *key, const float *pf, int n)
{
    return cos_dict_put_c_key_floats(pcd, key, pf, (uint)n);
}

// ShadingType, AntiAlias, ColorSpace, Background (not for shfill) and BBox.
int put_shading_common(qx_device_pdf *pdev, cos_dict_t *pcd, const qm_shading_t *psh, bool shfill,
                       const float **pranges)
{
    const qm_shading_params_t &p = psh->params;
    int code = cos_dict_put_c_key_int(pcd, "/ShadingType", psh->ShadingType);
    if (code >= 0 && p.AntiAlias)
        code = cos_dict_put_c_strings(pcd, "/AntiAlias", "true");
    cos_value_t csv;
    // This call may point *pranges at the components' ranges. The caller starts the pointer at
    // null and afterwards hands it to the code that scales Functions and mesh colours.
    if (code >= 0)
        code = pdf_color_space_named(pdev, &csv, pranges, p.ColorSpace, &pdf_color_space_names,
                                     false, nullptr, 0);
    if (code >= 0)
        code = cos_dict_put_c_key(pcd, "/ColorSpace", &csv);
    if (code >= 0 && p.Background != nullptr && !shfill) {
        // A negative count n stands for -n - 1 components: -5 gives 4.
        int n = p.ColorSpace->type->num_components(p.ColorSpace);
        n = n < 0 ? -n - 1 : n;
        code = put_floats(pcd, "/Background", p.Background->paint_values, n);
    }
    if (code >= 0 && p.have_BBox) {
        const float bbox[4] = {(float)p.BBox.p.x, (float)p.BBox.p.y, (float)p.BBox.q.x,
                               (float)p.BBox.q.y};
        code = put_floats(pcd, "/BBox", bbox, 4);
    }
    return code;
}

// A missing Function is not an error: nothing is written and 0 is returned, which lets put_mesh
// call this for meshes that carry plain colours. The ranges are read as low and high pairs, and
// null means that none were reported.
int put_function(qx_device_pdf *pdev, cos_dict_t *pcd, const qm_function_t *pfn,
                 const float *ranges)
{
    if (pfn == nullptr)
        return 0;
    cos_value_t fv;
    const int code =
        pdf_function_scaled(pdev, pfn, reinterpret_cast<const qm_range *>(ranges), &fv);
    return code < 0 ? code : cos_dict_put_c_key(pcd, "/Function", &fv);
}

// Shared by axial shadings with four coordinates and radial ones with six. Domain [0 1] and Extend
// [false false] are the PDF defaults, so they are left out.
int put_linear(qx_device_pdf *pdev, cos_dict_t *pcd, const float *coords, int ncoords,
               const float *domain, const qm_function_t *pfn, const int *extend,
               const float *ranges)
{
    int code = put_floats(pcd, "/Coords", coords, ncoords);
    if (code >= 0 && (domain[0] != 0 || domain[1] != 1))
        code = put_floats(pcd, "/Domain", domain, 2);
    if (code >= 0)
        code = put_function(pdev, pcd, pfn, ranges);
    if (code >= 0 && (extend[0] || extend[1])) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "[%s %s]", extend[0] ? "true" : "false",
                      extend[1] ? "true" : "false");
        code = cos_dict_put_string_copy(pcd, "/Extend", buf);
    }
    return code;
}

// Packed bits, most significant first.
struct bit_writer {
    std::vector<byte> out;
    // The width must be a multiple of 8, since whole bytes are written: 24 bits go out with shifts
    // of 16, 8 and 0.
    void put(std::int64_t v, int bits)
    {
        // Clamped to what the field holds, then its low bytes.
        const std::int64_t lim = ((std::int64_t)1 << bits) - 1;
        // A value above the field saturates instead of wrapping: 70000 in 16 bits is written as
        // 65535.
        v = v < -lim ? -lim : v > lim ? lim : v;
        for (int b = bits - 8; b >= 0; b -= 8)
            out.push_back((byte)((std::uint64_t)v >> b));
    }
};

// Hands over the elements already encoded before reporting the error, so the caller has them
// despite the negative code.
int truncated(bit_writer &w, std::vector<byte> *pout)
{
    *pout = std::move(w.out);
    qm_return_error(qm_error_rangecheck);
}

// A number array's mesh re-encoded; rangecheck when the data end inside an
// element (what was whole is still written).
int encode_float_mesh(const qm_shading_mesh_params_t &p, int type, int ncolor, bool indexed,
                      const float *cmin, const float *cmax, std::vector<byte> *pout)
{
    // The string holds floats in memory order and its size is in bytes, hence the division by 4; a
    // trailing piece shorter than a float is ignored.
    const float *v = reinterpret_cast<const float *>(p.DataSource.data.str.data);
    const size_t count = p.DataSource.data.str.size / 4;
    size_t i = 0;
    bit_writer w;
    auto coord = [&](float x) {
        const double f = std::floor((double)x * 256 + 0.5) / 256;  // through fixed point
        // Maps -16384 to 0 and 16383.99609375 to 16777215, the largest 24-bit value; 0 becomes
        // 8388608. The limits must agree with the coordinate pairs of the /Decode array in
        // put_mesh, or the whole mesh shifts or changes size.
        w.put((std::int64_t)((f + 16384) * 16777215 / 32767.99609375), 24);
    };
    // Indexed colours are stored as the index itself, others as a fraction of cmin to cmax: 0.5
    // between 0 and 1 becomes 32767. The caller guarantees cmax above cmin, so the division is
    // never by zero.
    auto color = [&](const float *c) {
        for (int k = 0; k < ncolor; ++k) {
            if (indexed)
                w.put((std::int64_t)c[k], 16);
            else
                w.put((std::int64_t)(((double)c[k] - cmin[k]) * 65535 / (cmax[k] - cmin[k])), 16);
        }
    };
    const size_t vertex = 2 + (size_t)ncolor;
    // Each case checks that a whole element is left before it reads past the first float, then
    // advances by exactly that element, so the reads stay inside the array.
    while (i < count) {
        switch (type) {
        // A flag, a point and its colour. With three components that is 6 floats, packed into 1 +
        // 6 + 6 = 13 bytes.
        case 4:
            if (count - i < 1 + vertex)
                return truncated(w, pout);
            w.put((std::int64_t)v[i], 8);
            coord(v[i + 1]), coord(v[i + 2]);
            color(v + i + 3);
            i += 1 + vertex;
            break;
        // Lattice vertices have no flag; the row length goes into the dictionary as
        // /VerticesPerRow.
        case 5:
            if (count - i < vertex)
                return truncated(w, pout);
            coord(v[i]), coord(v[i + 1]);
            color(v + i + 2);
            i += vertex;
            break;
        default: {  // 6 and 7
            const int flag = (int)v[i];
            // A patch with a nonzero flag shares an edge with the one before it, so it brings four
            // points and two colours fewer. A type 6 patch with three components takes 1 + 24 + 12
            // = 37 floats with flag 0, and 1 + 16 + 6 = 23 otherwise.
            const size_t npoints = (type == 6 ? (flag == 0 ? 12 : 8) : (flag == 0 ? 16 : 12));
            const size_t ncolors = flag == 0 ? 4 : 2;
            const size_t need = 1 + 2 * npoints + ncolors * (size_t)ncolor;
            if (count - i < need)
                return truncated(w, pout);
            w.put(flag, 8);
            for (size_t k = 0; k < 2 * npoints; ++k)
                coord(v[i + 1 + k]);
            for (size_t k = 0; k < ncolors; ++k)
                color(v + i + 1 + 2 * npoints + k * (size_t)ncolor);
            i += need;
            break;
        }
        }
    }
    *pout = std::move(w.out);
    return 0;
}

// The packed data as given: a string's bytes, or a stream read to its end.
int copy_packed_mesh(const qm_shading_mesh_params_t &p, std::vector<byte> *pout)
{
    const qm_data_source_t &src = p.DataSource;
    if (src.type != data_source_type_stream) {
        pout->assign(src.data.str.data, src.data.str.data + src.data.str.size);
        return 0;
    }
    stream *s = static_cast<stream *>(const_cast<void *>(src.data.strm.p));
    // The Shading is written anew for each use, so the stream may already have been read; without
    // the rewind a later use would start where the earlier one stopped.
    if (spseek(s, 0) < 0)
        qm_return_error(qm_error_ioerror);
    byte buf[4096];
    for (;;) {
        uint n = 0;
        const int status = sgets(s, buf, sizeof buf, &n);
        // Appended before the status is looked at, because the read that meets the end can still
        // deliver bytes.
        pout->insert(pout->end(), buf, buf + n);
        // The test for zero bytes stops the loop even if the stream reports no status.
        if (status != 0 || n == 0)
            break;
    }
    return 0;
}

// Fills one Shading stream from either kind of mesh source. Float arrays are re-encoded with fixed
// field widths and a matching /Decode; packed data keep their own widths and Decode.
int put_mesh(qx_device_pdf *pdev, cos_stream_t *pcs, const qm_shading_t *psh, const float *ranges)
{
    const auto &p = reinterpret_cast<const qm_shading_mesh_t *>(psh)->params;
    const int type = psh->ShadingType;
    const qm_color_space *space = p.ColorSpace;
    int ncomp = space->type->num_components(space);
    ncomp = ncomp < 0 ? -ncomp - 1 : ncomp;
    // With a Function each vertex carries one parameter t instead of colour components.
    const int ncolor = p.Function != nullptr ? 1 : ncomp;
    const bool indexed = p.Function == nullptr &&
                         qm_color_space_get_index(space) == qm_color_space_index_Indexed;
    int code = 0;
    std::vector<byte> data;
    // Stays 0 for type 5, which has no flags and gets no /BitsPerFlag. Float data do not use it
    // either, as their flags are re-encoded in 8 bits.
    int flag_bits = 0;
    if (type == 4)
        flag_bits = reinterpret_cast<const qm_shading_free_form_t *>(psh)->params.BitsPerFlag;
    else if (type == 6)
        flag_bits = reinterpret_cast<const qm_shading_coons_patch_t *>(psh)->params.BitsPerFlag;
    else if (type == 7)
        flag_bits = reinterpret_cast<const qm_shading_tensor_patch_t *>(psh)->params.BitsPerFlag;
    int mesh_code = 0;
    // Must come before the fixed-size arrays below are filled, as they have room for this many
    // components only.
    if (ncolor > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    if (p.DataSource.type == data_source_type_floats) {
        float decode[4 + 2 * QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
        float cmin[QM_CLIENT_COLOR_MAX_COMPONENTS], cmax[QM_CLIENT_COLOR_MAX_COMPONENTS];
        for (int k = 0; k < ncolor; ++k) {
            cmin[k] = 0, cmax[k] = 1;
            if (p.Function != nullptr) {
                // t is encoded over the Function's domain.
                cmin[k] = p.Function->params.Domain[0], cmax[k] = p.Function->params.Domain[1];
            } else if (ranges != nullptr) {
                cmin[k] = ranges[2 * k], cmax[k] = ranges[2 * k + 1];
            }
            // Catches an empty or reversed interval, and a NaN bound as well, since the negated
            // comparison is then true. Falling back to 0 and 1 keeps the encoder from dividing by
            // zero.
            if (!(cmax[k] > cmin[k]))
                cmin[k] = 0, cmax[k] = 1;
            // Parameters are decoded back to the Function's domain: over 0 to 2, t = 0.5 is stored
            // as 16383 and read as just under 0.5. Plain components stay scaled to 0 to 1,
            // whatever their ranges were.
            decode[4 + 2 * k] = p.Function != nullptr ? cmin[k] : 0;
            decode[5 + 2 * k] = p.Function != nullptr ? cmax[k] : 1;
            // With these limits a 16-bit value decodes to itself, so the index survives unchanged.
            if (indexed)
                decode[4 + 2 * k] = 0, decode[5 + 2 * k] = 65535;
        }
        mesh_code = encode_float_mesh(p, type, ncolor, indexed, cmin, cmax, &data);
        // The coordinate pairs are written exactly (their upper ends need more
        // digits than reals get).
        std::string text = "[-16384 16383.99609375 -16384 16383.99609375";
        // The first four elements of decode are skipped, because the coordinate pairs are already
        // in the text.
        for (int k = 0; k < 2 * ncolor; ++k) {
            char num[32];
            std::snprintf(num, sizeof num, " %g", (double)decode[4 + k]);
            text += num;
        }
        text += "]";
        if ((code = cos_dict_put_string_copy(pcs, "/Decode", text.c_str())) < 0 ||
            (code = cos_dict_put_c_key_int(pcs, "/BitsPerCoordinate", 24)) < 0 ||
            (code = cos_dict_put_c_key_int(pcs, "/BitsPerComponent", 16)) < 0 ||
            (type != 5 && (code = cos_dict_put_c_key_int(pcs, "/BitsPerFlag", 8)) < 0))
            return code;
    } else {
        // Decode and the field widths must be those the data were packed with, as the bytes are
        // copied without being interpreted.
        if (p.Decode != nullptr &&
            (code = put_floats(pcs, "/Decode", p.Decode, 4 + 2 * ncolor)) < 0)
            return code;
        if ((code = copy_packed_mesh(p, &data)) < 0 ||
            (code = cos_dict_put_c_key_int(pcs, "/BitsPerCoordinate", p.BitsPerCoordinate)) < 0 ||
            (code = cos_dict_put_c_key_int(pcs, "/BitsPerComponent", p.BitsPerComponent)) < 0 ||
            (type != 5 && (code = cos_dict_put_c_key_int(pcs, "/BitsPerFlag", flag_bits)) < 0))
            return code;
    }
    if (type == 5 &&
        (code = cos_dict_put_c_key_int(
             pcs, "/VerticesPerRow",
             reinterpret_cast<const qm_shading_lattice_form_t *>(psh)->params.VerticesPerRow)) < 0)
        return code;
    if ((code = put_function(pdev, pcs, p.Function, ranges)) < 0)
        return code;
    if (!data.empty() && (code = cos_stream_add_bytes(pcs, data.data(), (uint)data.size())) < 0)
        return code;
    // Returned last, so the whole elements of a truncated array are added before the rangecheck
    // reaches pdf_put_pattern2, which treats it as any other failure and forgets both resources.
    return mesh_code;
}

}  // namespace

// Builds the Shading first, then the Pattern that refers to it, and carries one error code through
// all steps so that a failure reaches the single clean-up below. The colour must hold a shading
// pattern: the cast of its instance is not checked.
int pdf_put_pattern2(qx_device_pdf *pdev, const qx_device_color *pdc, pdf_resource_t **ppres)
{
    const auto *pinst = static_cast<const qm_pattern2_instance_t *>(pdc->ccolor.pattern);
    if (pinst == nullptr || pinst->saved == nullptr || pinst->templat.Shading == nullptr)
        qm_return_error(qm_error_rangecheck);
    const qm_shading_t *psh = pinst->templat.Shading;
    // Needed before the switch below, whose default branch takes every remaining type for a mesh.
    if (psh->ShadingType < 1 || psh->ShadingType > 7)
        qm_return_error(qm_error_rangecheck);
    pdf_resource_t *pres, *psres;
    int code = pdf_alloc_resource(pdev, resourcePattern, 0, &pres, -1);
    if (code < 0)
        return code;
    if ((code = pdf_alloc_resource(pdev, resourceShading, 0, &psres, -1)) < 0) {
        pdf_forget_resource(pdev, pres, resourcePattern);
        return code;
    }
    psres->where_used = 0;  // reached through the Pattern only
    cos_dict_t *psd = psres->object;
    // Mesh types carry data and so must be streams; the object gets its kind before entries are
    // put into it.
    cos_become(psd, psh->ShadingType >= 4 ? &cos_stream_procs : &cos_dict_procs);
    const float *ranges = nullptr;
    code = put_shading_common(pdev, psd, psh, pinst->shfill != 0, &ranges);
    if (code >= 0) {
        switch (psh->ShadingType) {
        case 1: {
            const auto &p = reinterpret_cast<const qm_shading_function_based_t *>(psh)->params;
            code = put_floats(psd, "/Domain", p.Domain, 4);
            if (code >= 0)
                code = put_function(pdev, psd, p.Function, ranges);
            if (code >= 0) {
                const qm_matrix &m = p.Matrix;
                const float f[6] = {m.xx, m.xy, m.yx, m.yy, m.tx, m.ty};
                code = put_floats(psd, "/Matrix", f, 6);
            }
            break;
        }
        case 2: {
            const auto &p = reinterpret_cast<const qm_shading_axial_t *>(psh)->params;
            code = put_linear(pdev, psd, p.Coords, 4, p.Domain, p.Function, p.Extend, ranges);
            break;
        }
        case 3: {
            const auto &p = reinterpret_cast<const qm_shading_radial_t *>(psh)->params;
            code = put_linear(pdev, psd, p.Coords, 6, p.Domain, p.Function, p.Extend, ranges);
            break;
        }
        default:
            code = put_mesh(pdev, psd, psh, ranges);
            break;
        }
    }
    cos_dict_t *ppd = pres->object;
    cos_become(ppd, &cos_dict_procs);
    if (code >= 0)
        code = cos_dict_put_c_key_int(ppd, "/PatternType", 2);
    if (code >= 0) {
        // The Shading gets its object number before the Pattern refers to it.
        pdf_reserve_object_id(pdev, psres, 0);
        code = cos_dict_put_c_key_object(ppd, "/Shading", psd);
    }
    if (code >= 0) {
        // Worked on as a copy, so the instance's saved matrix keeps its device units for later
        // uses.
        qm_matrix m = static_cast<const qm_matrix &>(pinst->saved->ctm);
        // Outside nested groups the matrix is turned from pixels into points: at 720 dpi the
        // factor is 0.1, and a tx of 7200 becomes 720. At greater group depth it stays in device
        // units. The x scale applies to xx, yx and tx, the y scale to xy, yy and ty.
        if (pdev->group_depth <= 1) {
            const double sx = 72.0 / pdev->HWResolution[0], sy = 72.0 / pdev->HWResolution[1];
            m.xx *= sx, m.yx *= sx, m.tx *= sx;
            m.xy *= sy, m.yy *= sy, m.ty *= sy;
        }
        code = cos_dict_put_matrix(ppd, "/Matrix", &m);
    }
    if (code < 0) {
        pdf_forget_resource(pdev, psres, resourceShading);
        pdf_forget_resource(pdev, pres, resourcePattern);
        return code;
    }
    pdf_reserve_object_id(pdev, pres, 0);
    pres->where_used |= pdev->used_mask;
    *ppres = pres;
    return pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres);
}

// ---------------------------------------------------------------- shadings as images

namespace {

// The logarithm rounded down: 24 gives 4, and 1 or less gives 0.
int int_log2(int k)
{
    int i = 0;
    while (k > 1)
        k >>= 1, ++i;
    return i;
}

// Both matrices of a shading fill, scaled down for a sub-sampled raster and
// put back when the fill ends.
struct scaled_ctm {
    qm_matrix_fixed *ctm;
    qm_matrix_fixed keep;
    scaled_ctm(qm_matrix_fixed *m, int sx, int sy) : ctm(m), keep(*m)
    {
        // With no matrix or no sub-sampling nothing is changed, and the destructor merely writes
        // back equal values.
        if (ctm == nullptr || (sx == 1 && sy == 1))
            return;
        ctm->xx /= (float)sx, ctm->yx /= (float)sx, ctm->tx /= (float)sx;
        ctm->xy /= (float)sy, ctm->yy /= (float)sy, ctm->ty /= (float)sy;
        // The fixed-point translation duplicates tx and ty, so it must be recomputed, or code
        // reading it would still place the shading at full resolution.
        ctm->tx_fixed = float2fixed(ctm->tx), ctm->ty_fixed = float2fixed(ctm->ty);
    }
    ~scaled_ctm()
    {
        if (ctm != nullptr)
            *ctm = keep;
    }
};

}  // namespace

// Paints the shading into a raster held by a masked-image converter, then writes that raster as an
// image under the path's clip. An area that turns out empty counts as success with nothing
// written.
int pdf_shading_fill_as_image(qx_device_pdf *pdev, const qm_imager_state *pis, qx_path *ppath,
                              const qx_fill_params *params, const qx_device_color *pdc,
                              const qx_clip_path *pcpath)
{
    // The const is cast away because the saved matrix is scaled during the painting and then
    // restored.
    auto *pinst = const_cast<qm_pattern2_instance_t *>(
        static_cast<const qm_pattern2_instance_t *>(pdc->ccolor.pattern));
    if (pinst == nullptr || pinst->saved == nullptr || qx_path_is_void(ppath))
        qm_return_error(qm_error_rangecheck);
    const qm_shading_t *psh = pinst->templat.Shading;
    // The area: the path's box within the clip and the shading's BBox.
    qm_fixed_rect box;
    qx_path_bbox(ppath, &box);
    if (pcpath != nullptr) {
        qm_fixed_rect cbox;
        qx_cpath_outer_box(pcpath, &cbox);
        box.p.x = std::max(box.p.x, cbox.p.x), box.p.y = std::max(box.p.y, cbox.p.y);
        box.q.x = std::min(box.q.x, cbox.q.x), box.q.y = std::min(box.q.y, cbox.q.y);
    }
    qm_fixed_rect sbox;
    // The shading's box narrows the area only when the call reports one with a positive result.
    if (qx_dc_pattern2_get_bbox(pdc, &sbox) > 0) {
        box.p.x = std::max(box.p.x, sbox.p.x), box.p.y = std::max(box.p.y, sbox.p.y);
        box.q.x = std::min(box.q.x, sbox.q.x), box.q.y = std::min(box.q.y, sbox.q.y);
    }
    if (box.q.x <= box.p.x || box.q.y <= box.p.y)
        return 0;
    // The lower edges are cut down to whole pixels and the upper ones rounded to the nearest: 10.2
    // to 20.6 covers pixels 10 up to 21, a width of 11.
    int x0 = fixed2int(box.p.x), y0 = fixed2int(box.p.y);
    const int x1 = fixed2int(fixed_rounded(box.q.x)), y1 = fixed2int(fixed_rounded(box.q.y));
    if (x1 <= x0 || y1 <= y0)
        return 0;
    int w = x1 - x0, h = y1 - y0;
    if (pdev->color_info.depth % 8 != 0)
        qm_return_error(qm_error_rangecheck);
    // An area above MaxShadingBitmapSize is painted at a power-of-two
    // fraction of the resolution in each direction.
    int sx = 1, sy = 1;
    // How many times the samples exceed the limit. The maximum with 1 prevents a division by zero
    // when the limit is set to 0.
    const double a = (double)w * h * pdev->color_info.num_components /
                     std::max(pdev->MaxShadingBitmapSize, 1);
    if (a > 1) {
        // For 6120 by 7920 pixels, three components and a limit of 256000, a is about 568. Its
        // root rounds up to 24, whose logarithm is 4, so both factors start at 16. As 256 is below
        // 568, sy becomes 32; 512 is still too small, so sx becomes 32 too. The raster is then 191
        // by 248.
        const int i = int_log2((int)std::ceil(std::sqrt(a)));
        sx = sy = 1 << i;
        if (a > (double)sx * sy)
            sy = 1 << (i + 1);
        if (a > (double)sx * sy)
            sx = 1 << (i + 1);
        w = std::max((int)std::floor(0.5 + (double)w / sx), 1);
        h = std::max((int)std::floor(0.5 + (double)h / sy), 1);
        // The origin is counted in sub-sampled pixels and multiplied back in the matrix below, so
        // it lands on a multiple of the factor: 100 with a factor of 32 gives 3, which is 96 on
        // the page.
        x0 = fixed2int((fixed)(box.p.x / sx));
        y0 = fixed2int((fixed)(box.p.y / sy));
    }
    // The raster's pixels to the page.
    const qm_matrix m = {(float)sx, 0, 0, (float)sy, (float)x0 * sx, (float)y0 * sy};
    // Pieces of a shading that can overlap itself (radial, patch meshes) may
    // come without an outline: their pixels are recorded in a mask.
    const int type = psh->ShadingType;
    const bool need_mask = type == 3 || type == 6 || type == 7;
    // The same condition as in put_shading_common: shfill ignores the Background.
    const bool background = psh->params.Background != nullptr && !pinst->shfill;
    pdf_masked_converter *cvd = nullptr;
    int code = pdf_setup_masked_image_converter(pdev, pdev->memory, &m, &cvd, need_mask, x0, y0, w,
                                                h, false);
    if (code < 0)
        return code;
    pdf_converter_set_shading(cvd, background, x0, y0, pinst->saved);
    stream *s = pdev->strm;
    stream_puts(s, "q\n");
    const bool eo = params->rule == qx_rule_even_odd;
    // The clip path goes out before the raster's matrix is set, so it stays at full resolution
    // however coarse the raster is.
    code = qdev_vector_dopath(pdev, ppath, qx_path_type_clip | (eo ? qx_path_type_even_odd : 0),
                              nullptr);
    if (code >= 0) {
        pprints1(s, "%s n\n", eo ? "W*" : "W");
        pdf_put_matrix(pdev, nullptr, &m, "cm q\n");
        // The shading paints in the raster's (sub-sampled) device space.
        scaled_ctm keep_saved(&pinst->saved->ctm, sx, sy);
        scaled_ctm keep_pis(pis != nullptr ? const_cast<qm_matrix_fixed *>(&pis->ctm) : nullptr, sx,
                            sy);
        // The target is the converter's device, not pdev, so what the shading paints collects in
        // the raster. Both matrices are restored at the end of this block, before the image is
        // written.
        code = pdc->type->fill_rectangle(pdc, x0, y0, w, h, pdf_converter_device(cvd),
                                         qm_lop_default, nullptr);
    }
    if (code >= 0)
        code = pdf_dump_converted_image(pdev, cvd);
    // Closes the inner q written after the matrix and then the outer one around the clip.
    if (code >= 0)
        stream_puts(s, "Q Q\n");
    // Reached on success and on failure alike once the converter has been set up, so it is
    // released on both paths.
    pdf_remove_masked_image_converter(pdev, cvd);
    return code < 0 ? code : 0;
}
