// The image filter chains of the writers: from the distiller parameters of
// the image's kind, its size, depth, colour space and drawn resolution, the
// filters pushed on a binary writer (the filter pushed last sees the samples
// first) and the image description changed to what the chain delivers.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "gfx/gstate_parts.h"
#include "stream/filter_lzw.h"
#include "stream/filter_pred.h"
#include "stream/filter_rl.h"
#include "vector/psdf_image.h"

namespace {

// A state for templat with its defaults, or none when memory is short.
stream_state *new_state(qm_memory_t *mem, const stream_template *templat, client_name_t cname)
{
    // The template's set_defaults runs last, on a state that s_init_state has already tied to its
    // template and memory. The bit-depth templates have no set_defaults, hence the null check.
    // Callers fill in their own fields after this.
    stream_state *ss = s_alloc_state(mem, templat->stype, cname);
    if (ss == nullptr)
        return nullptr;
    s_init_state(ss, templat, mem);
    if (templat->set_defaults != nullptr)
        templat->set_defaults(ss);
    return ss;
}

// Adds the change from bits_in to bits_out per sample (nothing when equal).
int pixel_resize(psdf_binary_writer *pbw, int width, int num_components, int bits_in, int bits_out)
{
    // Equal depths push nothing, so callers can ask for a resize without testing first, as for an
    // 8-bit image written at 8 bits.
    if (bits_in == bits_out)
        return 0;
    const stream_template *templat;
    // One side of a change has to be 8 bits. A change such as 4 to 1 is a rangecheck here, and the
    // downsampling chain makes it in two steps, 4 to 8 before the sampler and 8 to 1 after it.
    if (bits_out == 8) {
        switch (bits_in) {
        case 1:
            templat = &s_1_8_template;
            break;
        case 2:
            templat = &s_2_8_template;
            break;
        case 4:
            templat = &s_4_8_template;
            break;
        case 12:
            templat = &s_12_8_template;
            break;
        case 16:
            templat = &s_16_8_template;
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
    } else if (bits_in == 8) {
        switch (bits_out) {
        case 1:
            templat = &s_8_1_template;
            break;
        case 2:
            templat = &s_8_2_template;
            break;
        case 4:
            templat = &s_8_4_template;
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
    } else {
        qm_return_error(qm_error_rangecheck);
    }
    stream_state *st = new_state(pbw->memory, templat, "pixel_resize state");
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = psdf_encode_binary(pbw, templat, st);
    if (code < 0)
        return code;
    // The row length is set on the state now at the head of the writer's stream, and s_1248_init
    // then restarts the filter so that its count begins with a full row. A row is width times
    // num_components samples: 100 pixels of three components are 300.
    return s_1248_init(s_state_as<stream_1248_state>(pbw->strm->state), width, num_components);
}

int image_colors(const qm_pixel_image_t *pim)
{
    // A null colour space marks a stencil mask, which has one component.
    return pim->ColorSpace == nullptr ? 1 : qm_color_space_num_components(pim->ColorSpace);
}

bool is_indexed(const qm_pixel_image_t *pim)
{
    return pim->ColorSpace != nullptr &&
           pim->ColorSpace->type->index == qm_color_space_index_Indexed;
}

// The colour transform of a three-component space for DCT: 1 when it
// behaves like RGB, 0 when its first component carries the lightness, -1
// when neither (no chroma subsampling then). The space is probed through its
// own mapping on the writer, which must be an 8-bit RGB device.
int probe_color_transform(qx_device_psdf *pdev, const qm_pixel_image_t *pim,
                          const qm_imager_state *pis)
{
    const qm_color_space *pcs = pim->ColorSpace;
    const qx_device_color_info &ci = pdev->color_info;
    // The probe below cuts the device colour into three 8-bit values, so another depth or
    // component count gives no answer. Without an imager state there is nothing to map colours
    // with.
    if (pis == nullptr || ci.num_components != 3 || ci.depth != 24)
        return -1;
    // Maps one client colour to the device's red, green and blue bytes. The values are first
    // clamped into the space's range, so callers may pass huge numbers to mean the end of a range.
    // A colour that is not pure has no single value to split and counts as a failure.
    auto probe = [&](const float v[3], int rgb[3]) {
        qm_client_color cc{};
        for (int k = 0; k < 3; ++k)
            cc.paint_values[k] = v[k];
        pcs->type->restrict_color(&cc, pcs);
        qx_device_color dc;
        if (pcs->type->remap_color(&cc, pcs, &dc, pis, pdev, 0) < 0 || !qx_dc_is_pure(&dc))
            return false;
        for (int k = 0; k < 3; ++k)
            rgb[k] = (int)((dc.colors.pure >> ci.comp_shift[k]) & 0xff);
        return true;
    };
    // Far below the range of usual components, so that clamping yields each component's minimum.
    // Zero would not do for a space whose components can be negative.
    float lo[3] = {-1e9f, -1e9f, -1e9f};
    int c0[3], c[3][3];
    if (!probe(lo, c0))
        return -1;
    qm_client_color cmin{};
    for (int k = 0; k < 3; ++k)
        cmin.paint_values[k] = lo[k];
    pcs->type->restrict_color(&cmin, pcs);
    // Raises one component at a time to its maximum with the other two at their minimum. Row i of
    // c then holds how far each device byte moved from the colour of all minima.
    for (int i = 0; i < 3; ++i) {
        float v[3] = {cmin.paint_values[0], cmin.paint_values[1], cmin.paint_values[2]};
        v[i] = 1e9f;
        if (!probe(v, c[i]))
            return -1;
        for (int k = 0; k < 3; ++k)
            c[i][k] = std::abs(c[i][k] - c0[k]);
    }
    // RGB-like means that each component moves its own device byte more than four times as far as
    // the other two. Changes of 200, 40 and 0 pass for the first component, since 200 / 4 = 50
    // exceeds both 40 and 0; changes of 200, 60 and 0 do not.
    if (c[0][0] / 4 > c[0][1] && c[0][0] / 4 > c[0][2] && c[1][0] < c[1][1] / 4 &&
        c[1][2] < c[1][1] / 4 && c[2][0] < c[2][2] / 4 && c[2][1] < c[2][2] / 4)
        return 1;
    // Clamping again finds the top of the first component's range; the other two values are not
    // used.
    qm_client_color cmax{};
    cmax.paint_values[0] = 1e9f;
    pcs->type->restrict_color(&cmax, pcs);
    const float top = cmax.paint_values[0];
    bool lightness = true;
    // With the other components at zero, the first one has to give near-greys at full, half and
    // quarter strength. Bytes 200, 180 and 190 pass because the differences 20 and 10 are below
    // 200 / 4 = 50. A red byte under 4 fails, as its quarter is 0 and no difference is below that.
    for (float f : {1.0f, 0.5f, 0.25f}) {
        float v[3] = {top * f, 0, 0};
        int rgb[3];
        if (!probe(v, rgb))
            return -1;
        lightness = lightness && std::abs(rgb[1] - rgb[0]) < rgb[0] / 4 &&
                    std::abs(rgb[2] - rgb[0]) < rgb[0] / 4;
    }
    return lightness ? 0 : -1;
}

// Builds the DCT encoder's state and parameters and pushes the filter. The temporary parameter
// list is released on each path past its allocation, while the state is handed to the stream once
// the push succeeds.
int setup_dct(qx_device_psdf *pdev, psdf_binary_writer *pbw, const qm_pixel_image_t *pim,
              const qm_imager_state *pis, qm_c_param_list *dict, int colors)
{
    qm_memory_t *mem = pbw->memory;
    stream_DCT_state *ss = reinterpret_cast<stream_DCT_state *>(
        new_state(mem, &s_DCTE_template, "setup_image_compression"));
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_c_param_list *list = qm_c_param_list_alloc(mem, "setup_image_compression");
    if (list == nullptr) {
        qm_free_object(mem, ss, "setup_image_compression");
        qm_return_error(qm_error_VMerror);
    }
    qm_c_param_list_write(list, mem);
    int code = 0;
    // Three-component images get extra keys, so the caller's dictionary is copied into a list of
    // our own and stays unchanged. Other images pass their dictionary straight through.
    if (colors == 3 && pim->ColorSpace != nullptr) {
        if (dict != nullptr) {
            qm_c_param_list_read(dict);
            code = param_list_copy(list, dict);
        }
        const int transform = code < 0 ? -1 : probe_color_transform(pdev, pim, pis);
        if (code >= 0 && transform >= 0) {
            code = param_write_int(list, "ColorTransform", &transform);
        } else if (code >= 0) {
            // Sampling factors of one for each component keep the chroma at full resolution when
            // the space is neither RGB-like nor led by lightness.
            static const byte ones[4] = {1, 1, 1, 1};
            qm_param_string samples = {ones, 4, true};
            if ((code = param_write_string(list, "HSamples", &samples)) >= 0)
                code = param_write_string(list, "VSamples", &samples);
        }
        // The list has been open for writing up to here; it is switched to reading before the DCT
        // setup takes its keys from it.
        qm_c_param_list_read(list);
        if (code >= 0)
            code = psdf_DCT_filter(list, ss, pim->Width, pim->Height, colors, pbw);
    } else {
        if (dict != nullptr)
            qm_c_param_list_read(dict);
        code = psdf_DCT_filter(dict, ss, pim->Width, pim->Height, colors, pbw);
    }
    qm_c_param_list_release(list);
    qm_free_object(mem, list, "setup_image_compression");
    // After a failure the state is freed here only if the stream has not taken it over. Once it is
    // the stream's state, freeing it would leave the stream with a dangling pointer.
    if (code < 0 && pbw->strm->state != &ss->common)
        qm_free_object(mem, ss, "setup_image_compression");
    return code;
}

// Pushes the compression of the kind's parameters.
int setup_image_compression(qx_device_psdf *pdev, psdf_binary_writer *pbw,
                            const psdf_image_params *pdip, const qm_pixel_image_t *pim,
                            const qm_imager_state *pis, bool lossless)
{
    const bool ll3 = pdev->version >= psdf_version_ll3;
    // Flate needs language level 3 as well as the user's wish; in the other cases LZW is the
    // lossless filter.
    const stream_template *lossless_template =
        pdev->params.UseFlateCompression && ll3 ? &s_zlibE_template : &s_LZWE_template;
    const int colors = image_colors(pim);
    const bool indexed = is_indexed(pim);
    const stream_template *templat = pdip->filter_template;
    qm_c_param_list *dict = pdip->Dict;
    if (!pdip->Encode)
        return 0;
    // Automatic choice uses ACSDict instead of Dict, whichever filter results. A lossy request
    // turns a missing, Flate or LZW filter into DCT, but keeps another configured filter such as
    // CCITT fax.
    if (pdip->AutoFilter) {
        if (lossless)
            templat = lossless_template;
        else if (templat == nullptr || templat == &s_zlibE_template || templat == &s_LZWE_template)
            templat = &s_DCTE_template;
        dict = pdip->ACSDict;
    } else if (!lossless) {
        qm_return_error(qm_error_rangecheck);  // no lossy alternative
    }
    // A configured Flate filter falls back to LZW for a writer below level 3, because
    // lossless_template cannot be Flate there.
    if (!ll3 && templat == &s_zlibE_template)
        templat = lossless_template;
    if (templat == nullptr)
        return 0;
    // Data of at most 160 bits, or 20 bytes, is written uncompressed: 8 by 20 one-bit samples are
    // left alone, 9 by 20 are not. The product is taken in double so that it cannot overflow int.
    if (pim->Width < 200 && pim->Height < 200 &&
        (double)pim->Width * pim->Height * colors * pim->BitsPerComponent <= 160)
        return 0;
    // DCT takes 8-bit samples, so the depth that matters is the one the chain delivers: the
    // parameter Depth with downsampling on, where -1 keeps the image's own. Palette indices are
    // kept away from DCT too, since a slightly changed index selects an unrelated colour.
    if (templat == &s_DCTE_template) {
        const bool depth8 = !pdip->Downsample ? pim->BitsPerComponent == 8
                                              : pdip->Depth == 8 || (pdip->Depth == -1 &&
                                                                     pim->BitsPerComponent == 8);
        if (indexed || !depth8)
            templat = lossless_template;
    }
    if (templat == &s_DCTE_template)
        return setup_dct(pdev, pbw, pim, pis, dict, colors);
    qm_memory_t *mem = pbw->memory;
    stream_state *st = new_state(mem, templat, "setup_image_compression");
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    int code;
    if (templat == &s_CFE_template) {
        stream_CFE_state *cs = reinterpret_cast<stream_CFE_state *>(st);
        // The dictionary is read only when it is the kind's own Dict. With none, or with ACSDict
        // put in its place by the automatic choice, the encoder is set to pure two-dimensional
        // coding (K below zero) with 1 bits for black.
        if (dict != nullptr && dict == pdip->Dict) {
            qm_c_param_list_read(dict);
            if ((code = s_CF_put_params(dict, &cs->cf)) < 0) {
                qm_free_object(mem, st, "setup_image_compression");
                return code;
            }
        } else {
            cs->cf.K = -1;
            cs->cf.BlackIs1 = true;
        }
        cs->cf.Columns = pim->Width;
        // With an end-of-block code the data marks its own end, so no row count is given.
        cs->cf.Rows = cs->cf.EndOfBlock ? 0 : pim->Height;
        return psdf_encode_binary(pbw, templat, st);
    }
    // Pushed after the compressor, the PNG predictor sees the samples before it and hands it
    // differences between neighbouring pixels. Indexed images go without, as the difference of two
    // palette indices says nothing about their colours.
    if ((templat == &s_zlibE_template || templat == &s_LZWE_template) && ll3 && !indexed) {
        if ((code = psdf_encode_binary(pbw, templat, st)) < 0)
            return code;
        stream_PNGP_state *ps = reinterpret_cast<stream_PNGP_state *>(
            new_state(mem, &s_PNGPE_template, "setup_image_compression"));
        if (ps == nullptr)
            qm_return_error(qm_error_VMerror);
        // The predictor works on the samples as they leave the rest of the chain, so it needs the
        // output width and depth. Callers therefore update pim before they call this function.
        ps->Colors = colors;
        ps->Columns = (uint)pim->Width;
        ps->BitsPerComponent = pim->BitsPerComponent;
        return psdf_encode_binary(pbw, &s_PNGPE_template, &ps->common);
    }
    return psdf_encode_binary(pbw, templat, st);
}

// Pushes the chain in reverse: compression, the change from 8 bits to Depth, the sampler, then the
// change from the original depth to 8 bits. Samples run through it the other way round, so the
// sampler works on whole bytes.
int setup_downsampling(qx_device_psdf *pdev, psdf_binary_writer *pbw, const psdf_image_params *pdip,
                       qm_pixel_image_t *pim, const qm_imager_state *pis, int factor, bool lossless)
{
    const stream_template *templat = pdip->DownsampleType == ds_Subsample ? &s_Subsample_template
                                                                          : &s_Average_template;
    stream_Downsample_state *ss = reinterpret_cast<stream_Downsample_state *>(
        new_state(pbw->memory, templat, "setup_downsampling"));
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    const int colors = image_colors(pim);
    ss->Colors = colors;
    ss->WidthIn = pim->Width;
    ss->HeightIn = pim->Height;
    ss->XFactor = ss->YFactor = factor;
    ss->AntiAlias = pdip->AntiAlias;
    ss->padX = ss->padY = false;
    const int orig_bpc = pim->BitsPerComponent;
    const int orig_width = pim->Width, orig_height = pim->Height;
    // Partial groups at the right and bottom edges are dropped: 100 columns by a factor of 3 give
    // 33. The filter's own input size was stored above, before pim changes.
    pim->Width = s_Downsample_size_out(orig_width, factor, false);
    pim->Height = s_Downsample_size_out(orig_height, factor, false);
    pim->BitsPerComponent = pdip->Depth;
    // The matrix is scaled by the true size ratio, 33 / 100 in that case and not 1 / 3, so the
    // smaller image still covers the same area.
    qm_matrix_scale(&pim->ImageMatrix, (double)pim->Width / orig_width,
                    (double)pim->Height / orig_height, &pim->ImageMatrix);
    int code = setup_image_compression(pdev, pbw, pdip, pim, pis, lossless);
    if (code >= 0)
        code = pixel_resize(pbw, pim->Width, colors, 8, pdip->Depth);
    // The sampler is not on the stream yet, so its state is still ours to free.
    if (code < 0) {
        qm_free_object(pbw->memory, ss, "setup_downsampling");
        return code;
    }
    if ((code = psdf_encode_binary(pbw, templat, &ss->common)) < 0)
        return code;
    // This filter sees the samples first and so needs the original width and depth, which pim no
    // longer holds.
    return pixel_resize(pbw, orig_width, colors, orig_bpc, 8);
}

}  // namespace

int psdf_dct_color_transform(qx_device_psdf *pdev, const qm_pixel_image_t *pim,
                             const qm_imager_state *pis)
{
    return probe_color_transform(pdev, pim, pis);
}

bool psdf_is_converting_image_to_RGB(const qx_device_psdf *pdev, const qm_imager_state *pis,
                                     const qm_pixel_image_t *pim)
{
    // Without an imager state no conversion takes place, since the CMYK to RGB filter needs it for
    // its mapping.
    if (!pdev->params.ConvertCMYKImagesToRGB || pis == nullptr || pim->ColorSpace == nullptr)
        return false;
    const qm_color_space *pcs = pim->ColorSpace;
    if (pcs->type->index == qm_color_space_index_DeviceCMYK)
        return true;
    return pcs->type->index == qm_color_space_index_ICC && qm_color_space_num_components(pcs) == 4;
}

int psdf_setup_image_filters(qx_device_psdf *pdev, psdf_binary_writer *pbw, qm_pixel_image_t *pim,
                             const qm_matrix *pctm, const qm_imager_state *pis, bool lossless, bool)
{
    // Depth, width and component count are saved before pim is changed, because the filters at the
    // input end still see the original samples.
    const int bpc = pim->BitsPerComponent;
    const int width_in = pim->Width;
    const int bpc_out = bpc > 8 ? 8 : bpc;
    const int ncomp = image_colors(pim);
    psdf_image_params params;
    const bool indexed = is_indexed(pim);
    // Picks a copy of the parameters by kind: masks and one-bit grey use MonoImage, deeper grey
    // GrayImage, the rest ColorImage. The adjustments that follow stay in the copy.
    if (pim->ColorSpace == nullptr) {
        params = pdev->params.MonoImage;
        params.Depth = 1;
    } else if (indexed) {
        params = pdev->params.ColorImage;
        // With the automatic choice off, palette indices are not steered towards DCT, nor are they
        // given ACSDict.
        params.AutoFilter = false;
        params.Filter = "FlateEncode";
    } else if (ncomp == 1) {
        params = bpc == 1 ? pdev->params.MonoImage : pdev->params.GrayImage;
        if (params.Depth == -1)
            params.Depth = bpc_out;
    } else {
        params = pdev->params.ColorImage;
    }
    double resolution = -1;
    if (pctm != nullptr) {
        qm_matrix inv, m;
        // The inverse image matrix times the CTM takes image pixels to device pixels. Dividing the
        // step of one image pixel by the device resolution gives its length in inches, and the
        // reciprocal is the drawn resolution: a pixel 2 device pixels wide at 600 dpi is 1/300
        // inch, so 300 dpi.
        if (qm_matrix_invert(&pim->ImageMatrix, &inv) >= 0 &&
            qm_matrix_multiply(&inv, pctm, &m) >= 0) {
            const double dx = m.xx, dy = m.xy;  // the image vector (1, 0)
            resolution = 1 / std::hypot(dx / pdev->HWResolution[0], dy / pdev->HWResolution[1]);
        }
    }
    // The factor is cut to a whole number: 300 dpi drawn against a wanted 72 gives 4. It is 0,
    // which rules out downsampling, when either resolution is unknown.
    const int factor =
        params.Resolution > 0 && resolution > 0 ? (int)(resolution / params.Resolution) : 0;
    // A factor larger than the width or height would leave an image with no columns or rows.
    const bool downsample = params.Downsample && factor >= params.DownsampleThreshold &&
                            factor <= pim->Width && factor <= pim->Height && factor > 1;
    int code;
    if (ncomp == 1 && pim->ColorSpace != nullptr && !indexed) {
        if (downsample) {
            // The output depth decides the filter here, not the input depth. A one-bit image
            // averaged down to 8-bit grey takes the grey filter, since it is no longer bilevel.
            const psdf_image_params &src = params.Depth == 1 ? pdev->params.MonoImage
                                                             : pdev->params.GrayImage;
            params.Filter = src.Filter;
            params.filter_template = src.filter_template;
            params.Dict = src.Dict;
            code = setup_downsampling(pdev, pbw, &params, pim, pis, factor, lossless);
        } else {
            // Set before the compression is chosen, which reads the depth from pim; the resize is
            // pushed afterwards and so feeds it samples of that depth.
            pim->BitsPerComponent = bpc_out;
            code = setup_image_compression(pdev, pbw, &params, pim, pis, lossless);
            if (code >= 0)
                code = pixel_resize(pbw, pim->Width, ncomp, bpc, bpc_out);
        }
        return code;
    }
    const bool converting = psdf_is_converting_image_to_RGB(pdev, pis, pim);
    if (converting) {
        // The new space is made before the old one is given up, so a failed allocation leaves pim
        // with a valid colour space.
        qm_color_space *rgb = qm_cspace_new_DeviceRGB(pbw->memory);
        if (rgb == nullptr)
            qm_return_error(qm_error_VMerror);
        rc_decrement_only_cs(pim->ColorSpace, "psdf_setup_image_filters");
        pim->ColorSpace = rgb;
    }
    if (params.Depth == -1)
        params.Depth = converting ? 8 : bpc_out;
    const int ncomp_out = image_colors(pim);
    // Converted samples leave the CMYK-to-RGB filter with 8 bits.
    const int bpc_in = converting ? 8 : bpc;
    // The sampler's input is then already 8 bits deep, and setup_downsampling adds no resize in
    // front of it.
    if (converting)
        pim->BitsPerComponent = 8;
    if (downsample) {
        code = setup_downsampling(pdev, pbw, &params, pim, pis, factor, lossless);
    } else {
        pim->BitsPerComponent = converting ? params.Depth : bpc_out;
        code = setup_image_compression(pdev, pbw, &params, pim, pis, lossless);
        if (code >= 0)
            code = pixel_resize(pbw, pim->Width, ncomp_out, bpc_in, pim->BitsPerComponent);
    }
    if (code < 0 || !converting)
        return code;
    // The chain's input end: CMYK to 8 bits, then to RGB.
    stream_C2R_state *ss =
        reinterpret_cast<stream_C2R_state *>(new_state(pbw->memory, &s_C2R_template, "C2R state"));
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    s_C2R_init(ss, pis);
    if ((code = psdf_encode_binary(pbw, &s_C2R_template, &ss->common)) < 0)
        return code;
    // The raw data is still CMYK at its original size, hence four components, the saved width and
    // the saved depth.
    return pixel_resize(pbw, width_in, 4, bpc, 8);
}

int psdf_setup_lossless_filters(qx_device_psdf *pdev, psdf_binary_writer *pbw,
                                qm_pixel_image_t *pim, bool in_line)
{
    // The parameters of a copy, with lossless Flate for every kind.
    qx_device_psdf *ipdev = reinterpret_cast<qx_device_psdf *>(
        qm_alloc_bytes(pdev->memory, sizeof(qx_device_psdf), "psdf_setup_lossless_filters"));
    if (ipdev == nullptr)
        qm_return_error(qm_error_VMerror);
    // Working on a byte copy keeps the changed parameters out of the real device. Pointers inside
    // are shared with it, so only the block itself is freed afterwards.
    std::memcpy(static_cast<void *>(ipdev), static_cast<const void *>(pdev), sizeof *ipdev);
    // MonoImage is not in this list, so masks and one-bit grey keep the filter the writer has set
    // for them.
    for (psdf_image_params *p : {&ipdev->params.ColorImage, &ipdev->params.GrayImage}) {
        p->AutoFilter = false;
        p->Downsample = false;
        p->Filter = "FlateEncode";
        p->filter_template = &s_zlibE_template;
    }
    ipdev->params.ConvertCMYKImagesToRGB = false;
    // Without a CTM the drawn resolution stays unknown, which rules out downsampling; without an
    // imager state there is no colour conversion either.
    const int code = psdf_setup_image_filters(ipdev, pbw, pim, nullptr, nullptr, true, in_line);
    qm_free_object(pdev->memory, ipdev, "psdf_setup_lossless_filters");
    return code;
}

int psdf_setup_compression_chooser(psdf_binary_writer *pbw, qx_device_psdf *pdev, int width,
                                   int height, int depth, int bits_per_sample)
{
    pbw->memory = pdev->v_memory;
    pbw->strm = pdev->strm;
    pbw->dev = pdev;
    pbw->target = pdev->strm;
    stream_state *ss =
        new_state(pbw->memory, &s_compr_chooser_template, "psdf_setup_compression_chooser");
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = psdf_encode_binary(pbw, &s_compr_chooser_template, ss);
    if (code < 0)
        return code;
    // The chooser's init clears the dimensions and the line buffer pointer, so they are set once
    // the filter is in place, not before.
    return s_compr_chooser_set_dimensions(s_state_as<stream_compr_chooser_state>(pbw->strm->state),
                                          width, height, depth, bits_per_sample);
}

int psdf_setup_image_to_mask_filter(psdf_binary_writer *pbw, qx_device_psdf *, int width,
                                    int height, int depth, int bits_per_sample,
                                    const uint *MaskColor)
{
    stream_state *ss =
        new_state(pbw->memory, &s__image_colors_template, "psdf_setup_image_colors_filter");
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = psdf_encode_binary(pbw, &s__image_colors_template, ss);
    if (code < 0)
        return code;
    auto *st = s_state_as<stream_image_colors_state>(pbw->strm->state);
    // The dimensions come first: the copy of MaskColor takes two values for each of the depth
    // components set here.
    s_image_colors_set_dimensions(st, width, height, depth, bits_per_sample);
    s_image_colors_set_mask_colors(st, MaskColor);
    return 0;
}

int psdf_setup_image_colors_filter(psdf_binary_writer *pbw, qx_device_psdf *pdev,
                                   qm_pixel_image_t *pim, const qm_imager_state *pis)
{
    stream_state *ss =
        new_state(pbw->memory, &s__image_colors_template, "psdf_setup_image_colors_filter");
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = psdf_encode_binary(pbw, &s__image_colors_template, ss);
    if (code < 0)
        return code;
    auto *st = s_state_as<stream_image_colors_state>(pbw->strm->state);
    // The filter is given the image's own depth and Decode before pim is rewritten below.
    s_image_colors_set_dimensions(st, pim->Width, pim->Height, image_colors(pim),
                                  pim->BitsPerComponent);
    s_image_colors_set_color_space(st, pdev, pim->ColorSpace, pis, pim->Decode);
    // From here on pim describes the converted samples: the device's component depth and a plain 0
    // to 1 Decode, because the original Decode is applied inside the filter. pim->ColorSpace is
    // left as it was.
    pim->BitsPerComponent = pdev->color_info.comp_bits[0];
    for (int i = 0; i < pdev->color_info.num_components; ++i) {
        pim->Decode[2 * i] = 0;
        pim->Decode[2 * i + 1] = 1;
    }
    return 0;
}
