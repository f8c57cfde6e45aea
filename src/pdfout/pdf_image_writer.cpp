// The image writer: the samples of one image as an inline image ("BI" ...
// "ID" data "EI") in the current content stream or as an image XObject. The
// data goes through the writer base's filter chains into cos streams; an
// image may be written twice at once (lossless and lossy) with the
// compression chooser deciding which stream is kept. Also the placement of
// images, bitmap row copiers and the interleaving of component planes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "gfx/gstate_parts.h"
#include "image/image_type1.h"
#include "image/image_type4.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_mark.h"
#include "stream/filter_a85e.h"
#include "stream/filter_lzw.h"
#include "stream/filter_pred.h"
#include "stream/filter_rl.h"
#include "stream/stream_print.h"

// Filled by position, so the order must match pdf_image_names_t: the first group is CMYK, Gray,
// RGB, Indexed, the second the filter names. Each string carries its own slash and goes into a
// dictionary unchanged.
const pdf_image_names_t pdf_image_names_full = {
    {"/DeviceCMYK", "/DeviceGray", "/DeviceRGB", "/Indexed"},
    {"/ASCII85Decode", "/ASCIIHexDecode", "/CCITTFaxDecode", "/DCTDecode", "/DecodeParms",
     "/Filter", "/FlateDecode", "/LZWDecode", "/RunLengthDecode", "/JBIG2Decode", "/JPXDecode"},
    "/BitsPerComponent",
    "/ColorSpace",
    "/Decode",
    "/Height",
    "/ImageMask",
    "/Interpolate",
    "/Width"};
const pdf_image_names_t pdf_image_names_short = {
    {"/CMYK", "/G", "/RGB", "/I"},
    {"/A85", "/AHx", "/CCF", "/DCT", "/DP", "/F", "/Fl", "/LZW", "/RL", "/???", "/???"},
    "/BPC",
    "/CS",
    "/D",
    "/H",
    "/IM",
    "/I",
    "/W"};

// ---------------------------------------------------------------- cos write streams

namespace {

// The filter at the bottom of every image writer: what reaches it is
// appended to its cos stream in the stream-data file at once, so that
// several writers can fill their streams side by side.
struct cos_write_state {
    // Has to stay the first member: the state is handed to the stream code as a stream_state and
    // cast back to cos_write_state in cos_write_process.
    stream_state common;
    // Borrowed, not owned: closing the filter leaves the cos stream alive. binary_cos_stream reads
    // this field to find the stream behind a writer slot.
    cos_stream_t *pcs;
};

// Takes all the input of a call in one piece and passes nothing downstream, which is why several
// writers can share one sink.
int cos_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    cos_write_state *ss = s_state_as<cos_write_state>(st);
    // A read cursor points just before its next byte, so limit - ptr is the number of bytes
    // waiting and the data starts at ptr + 1.
    const uint n = (uint)(pr->limit - pr->ptr);
    if (n == 0)
        return 0;
    qx_device_pdf *pdev = ss->pcs->pdev;
    // The data of an open aside pauses around this piece.
    cos_stream_t *aside =
        pdev->aside_depth > 0 ? pdev->aside_stack[pdev->aside_depth - 1].pres->object : nullptr;
    if (aside != nullptr && cos_stream_end_data(aside) < 0)
        return ERRC;
    const int code = cos_stream_add_bytes(ss->pcs, pr->ptr + 1, n);
    if (aside != nullptr)
        cos_stream_begin_data(aside);
    // The input counts as consumed even when appending failed; the error travels only through the
    // return value.
    pr->ptr = pr->limit;
    return code < 0 ? ERRC : 0;
}

const qm_memory_struct_type_t st_cos_write_state =
    qm_st_simple(sizeof(cos_write_state), "cos_write_stream_state");
// The address of this template also serves as identity: binary_cos_stream recognises the bottom
// filter by comparing pointers with it.
const stream_template s_cos_write_template = {
    &st_cos_write_state, nullptr, cos_write_process, 1, 1, nullptr, nullptr, nullptr};

// Returns the device's one shared end-of-chain stream, made on first use and then kept in
// pdev->image_sink. It only counts positions and stores no bytes. Null means that memory ran out.
stream *image_sink(qx_device_pdf *pdev)
{
    if (pdev->image_sink == nullptr) {
        stream *s = s_alloc(pdev->memory, "pdf_image_sink");
        if (s == nullptr)
            return nullptr;
        swrite_position_only(s);
        pdev->image_sink = s;
    }
    return pdev->image_sink;
}

// Whether a filter's template is templat's (the DCT encoder runs on a copy
// of its template).
bool is_filter(const stream_template *t, const stream_template &templat)
{
    return t != nullptr && t->process == templat.process;
}

// The cos stream at the bottom of a binary writer's chain, or none.
cos_stream_t *binary_cos_stream(const psdf_binary_writer *pbw)
{
    // The walk stops at the writer's target, so it does not run into the shared sink. A cleared
    // slot has a null strm and yields null.
    for (stream *s = pbw->strm; s != nullptr && s != pbw->target; s = s->strm)
        if (s->state != nullptr && s->state->templat == &s_cos_write_template)
            return s_state_as<cos_write_state>(s->state)->pcs;
    return nullptr;
}

// Begins a binary writer whose data lands in pcs.
int begin_cos_binary(qx_device_pdf *pdev, psdf_binary_writer *pbw, cos_stream_t *pcs)
{
    // The chain is built from the bottom up: the shared sink, the cos filter on top of it, then
    // whatever psdf_begin_binary adds above that.
    stream *sink = image_sink(pdev);
    if (sink == nullptr)
        qm_return_error(qm_error_VMerror);
    cos_write_state *ss = reinterpret_cast<cos_write_state *>(
        s_alloc_state(pdev->v_memory, &st_cos_write_state, "pdf_begin_write_image"));
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    s_init_state(&ss->common, &s_cos_write_template, pdev->v_memory);
    ss->pcs = pcs;
    stream *head = sink;
    if (s_add_filter(&head, &s_cos_write_template, &ss->common, pdev->v_memory) == nullptr) {
        // The state has not become part of a stream yet, so it must be freed by hand here.
        qm_free_object(pdev->v_memory, ss, "pdf_begin_write_image");
        qm_return_error(qm_error_VMerror);
    }
    // psdf_begin_binary builds on the device's current stream. The new chain stands in for it
    // during this one call, and the real content stream is put back before the result is looked
    // at, so a failure can't leave the device writing into the image.
    stream *save = pdev->strm;
    pdev->strm = head;
    const int code = psdf_begin_binary(pdev, pbw);
    pdev->strm = save;
    pbw->target = sink;  // closing the writer closes the cos stream's filter too
    if (code < 0)
        s_close_filters(&pbw->strm, sink);
    return code;
}

// Slot 0 has a direct pointer that outlives its filter chain. The other slots are found by walking
// the chain, so their streams must be fetched before psdf_end_binary is called on them.
cos_stream_t *slot_stream(pdf_image_writer *piw, int i)
{
    return i == 0 ? piw->data : binary_cos_stream(&piw->binary[i]);
}

}  // namespace

// ---------------------------------------------------------------- opening

void pdf_image_writer_init(pdf_image_writer *piw)
{
    // The zeroes carry meaning: a null data tells pdf_begin_write_image that the next call opens
    // the image itself, and a null strm marks a slot as empty.
    std::memset(piw, 0, sizeof *piw);
    piw->alt_writer_count = 1;
}

// Opens the main stream on the first call. A second call on the same writer, recognised by data
// being set, opens the colour-key mask instead and leaves the image's own data, pres and height
// alone.
int pdf_begin_write_image(qx_device_pdf *pdev, pdf_image_writer *piw, qx_bitmap_id id, int w, int h,
                          cos_dict_t *named, bool in_line)
{
    const bool mask = piw->data != nullptr;
    // The mask takes the first slot after those in use: slot 1 when the count is 1, slot 3 when a
    // lossy alternative and the chooser have made it 3. The count itself is not raised here.
    const int alt_index = mask ? piw->alt_writer_count : 0;
    cos_stream_t *data;
    if (in_line) {
        piw->pres = nullptr;
        piw->pin = &pdf_image_names_short;
        data = cos_stream_alloc(pdev, "pdf_begin_image_data");
        if (data == nullptr)
            qm_return_error(qm_error_VMerror);
        // Printed after "EI"; it balances the "q" that pdf_put_image_matrix writes when the image
        // is placed.
        piw->end_string = " Q";
        piw->named = nullptr;
    } else {
        pdf_resource_t *pres;
        // A pdfmark-named image is allocated under the number its object already has, so
        // references to that number stay good; -1 is passed when there is no such object.
        int code =
            pdf_alloc_resource(pdev, resourceXObject, id, &pres, named != nullptr ? named->id : -1);
        if (code < 0)
            return code;
        if (mask)
            piw->pres_mask = pres;
        else
            piw->pres = pres;
        cos_become(pres->object, &cos_stream_procs);
        piw->pin = &pdf_image_names_full;
        data = pres->object;
        if ((code = cos_dict_put_c_strings(data, "/Subtype", "/Image")) < 0)
            return code;
        pres->width = w;
        // Both heights start out equal. pdf_do_image later scales the placement by data_height /
        // height, so the two must be kept apart when fewer rows arrive.
        pres->height = pres->data_height = h;
        if (!mask)
            piw->named = named;
    }
    if (!mask) {
        piw->data = data;
        piw->height = h;
    }
    const int code = begin_cos_binary(pdev, &piw->binary[alt_index], data);
    // No resource owns an inline stream, so it is freed here, and data is cleared so that
    // pdf_image_writer_cancel won't free it again. The stream of an XObject stays with its
    // resource.
    if (code < 0 && in_line) {
        cos_free(data, "pdf_begin_image_data");
        piw->data = nullptr;
    }
    return code;
}

// The stream made here belongs to no resource; it can be reached only through the chain of pbw. It
// ends by pdf_drop_alt_stream, by pdf_choose_compression or by a cancel.
int pdf_make_alt_stream(qx_device_pdf *pdev, psdf_binary_writer *pbw)
{
    cos_stream_t *pcs = cos_stream_alloc(pdev, "pdf_make_alt_stream");
    if (pcs == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = cos_dict_put_c_strings(pcs, "/Subtype", "/Image");
    if (code >= 0)
        code = begin_cos_binary(pdev, pbw, pcs);
    if (code < 0)
        cos_free(pcs, "pdf_make_alt_stream");
    return code;
}

void pdf_drop_alt_stream(psdf_binary_writer *pbw)
{
    // Looked up first, because ending the binary writer takes down the chain that leads to the
    // stream.
    cos_stream_t *pcs = binary_cos_stream(pbw);
    if (pbw->strm != nullptr)
        psdf_end_binary(pbw);
    if (pcs != nullptr) {
        cos_stream_release_pieces(pcs);
        cos_free(pcs, "pdf_drop_alt_stream");
    }
    std::memset(pbw, 0, sizeof *pbw);
}

// ---------------------------------------------------------------- the image dictionary

int pdf_put_image_values(cos_dict_t *pcd, qx_device_pdf *pdev, const qm_pixel_image_t *pic,
                         const pdf_image_names_t *pin, const cos_value_t *pcsvalue)
{
    const qm_color_space *pcs = pic->ColorSpace;
    int num_components;
    int code;
    bool image_mask = false;
    switch (pic->type->index) {
    case 1: {
        const qm_image1_t *pim1 = static_cast<const qm_image1_t *>(pic);
        if (pim1->ImageMask) {
            if ((code = cos_dict_put_c_strings(pcd, pin->ImageMask, "true")) < 0)
                return code;
            pdev->procsets |= ImageB;
            image_mask = true;
            // A stencil mask has no colour space, so no ColorSpace entry is written and Decode is
            // treated as having one component.
            pcs = nullptr;
        }
        break;
    }
    case 3:
        // Explicitly masked images need PDF 1.3, and here an older level is an error. Case 4 below
        // differs: it leaves out the /Mask entry and carries on.
        if (pdev->CompatibilityLevel < 1.3)
            qm_return_error(qm_error_rangecheck);
        break;
    case 4: {
        const qm_image4_t *pim4 = static_cast<const qm_image4_t *>(pic);
        if (pdev->CompatibilityLevel >= 1.3) {
            const int n = qm_color_space_num_components(pcs);
            cos_array_t *pca = cos_array_alloc(pdev, "pdf_put_image_values(mask)");
            if (pca == nullptr)
                qm_return_error(qm_error_VMerror);
            // Writes a low and a high value per component. With three components and the single
            // values 10, 20, 30 the array becomes [10 10 20 20 30 30]; with ranges, six values are
            // read in pairs.
            for (int i = 0; i < n; ++i) {
                // A single MaskColor value v stands for the range (v, v).
                const uint lo = pim4->MaskColor_is_range ? pim4->MaskColor[2 * i]
                                                         : pim4->MaskColor[i];
                const uint hi = pim4->MaskColor_is_range ? pim4->MaskColor[2 * i + 1] : lo;
                if ((code = cos_array_add_int(pca, (int)lo)) < 0 ||
                    (code = cos_array_add_int(pca, (int)hi)) < 0) {
                    cos_free(pca, "pdf_put_image_values(mask)");
                    return code;
                }
            }
            if ((code = cos_dict_put_c_key_object(pcd, "/Mask", pca)) < 0)
                return code;
        }
        break;
    }
    default:
        qm_return_error(qm_error_rangecheck);
    }
    // pcsvalue has to be the written form of pic->ColorSpace whenever that is set; for a stencil
    // mask it is not used.
    if (pcs != nullptr) {
        if ((code = cos_dict_put_c_key(pcd, pin->ColorSpace, pcsvalue)) < 0)
            return code;
        pdf_color_space_procsets(pdev, pcs);
        num_components = qm_color_space_num_components(pcs);
    } else {
        num_components = 1;
    }
    if ((code = cos_dict_put_c_key_int(pcd, pin->Width, pic->Width)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, pin->Height, pic->Height)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, pin->BitsPerComponent, pic->BitsPerComponent)) < 0)
        return code;
    const bool indexed = pcs != nullptr && pcs->type->index == qm_color_space_index_Indexed;
    // Samples of an Indexed image decode to palette indexes, so the default upper bound is the
    // largest sample: 15 at 4 bits, 255 at 8 bits. For other spaces it is 1.
    const float dmax = indexed ? (float)((1 << pic->BitsPerComponent) - 1) : 1.0f;
    bool default_decode = true;
    // Decode holds a pair for each component, the low value at even positions and the high one at
    // odd. An RGB image with 0 1 0 1 0 1 matches the default and gets no entry, while an inverted
    // mask with 1 0 does.
    for (int i = 0; i < num_components * 2; ++i)
        if (pic->Decode[i] != (i & 1 ? dmax : 0.0f))
            default_decode = false;
    if (!default_decode) {
        float decode[QM_IMAGE_MAX_COMPONENTS * 2];
        // In a stencil mask, values above 1 are cut to 1 on the way into the dictionary; pic
        // itself is not changed.
        for (int i = 0; i < num_components * 2; ++i)
            decode[i] = image_mask && pic->Decode[i] > 1 ? 1.0f : pic->Decode[i];
        cos_array_t *pca = cos_array_from_floats(pdev, decode, (uint)(num_components * 2),
                                                 "pdf_put_pixel_image_values(decode)");
        if (pca == nullptr)
            qm_return_error(qm_error_VMerror);
        if ((code = cos_dict_put_c_key_object(pcd, pin->Decode, pca)) < 0)
            return code;
    }
    if (pic->Interpolate) {
        // Under PDF/A the entry is left out with a message, and the image still goes through.
        if (pdev->PDFA)
            qm_lprintf(pdev->memory, "PDFA doesn't allow images with Interpolate true.\n");
        else if ((code = cos_dict_put_c_strings(pcd, pin->Interpolate, "true")) < 0)
            return code;
    }
    return 0;
}

// Derives Filter and DecodeParms from the encoders actually in the chain, so it must run after the
// filters have been added. Filters without a PDF name, such as the cos writer at the bottom, are
// passed over.
int pdf_put_image_filters(cos_dict_t *pcd, qx_device_pdf *pdev, const psdf_binary_writer *pbw,
                          const pdf_image_names_t *pin)
{
    (void)pdev;
    const pdf_filter_names_t &fn = pin->filter_names;
    // The encoders in the order the data passes them; decoding takes them
    // the other way round.
    const char *names[8];
    char parms[8][200];
    int n = 0;
    const stream_PNGP_state *predictor = nullptr;
    for (stream *s = pbw->strm; s != nullptr && s != pbw->target && n < 8; s = s->strm) {
        const stream_template *t = s->state != nullptr ? s->state->templat : nullptr;
        const char *name = nullptr;
        parms[n][0] = 0;
        // PNG prediction is not a PDF filter of its own but a parameter of Flate or LZW. Its state
        // is remembered, and the continue keeps the reset at the end of the loop from clearing it.
        if (is_filter(t, s_PNGPE_template)) {
            predictor = reinterpret_cast<const stream_PNGP_state *>(s->state);
            continue;
        }
        if (is_filter(t, s_A85E_template)) {
            name = fn.ASCII85Decode;
        } else if (is_filter(t, s_DCTE_template)) {
            name = fn.DCTDecode;
        } else if (is_filter(t, s_zlibE_template) || is_filter(t, s_LZWE_template)) {
            name = is_filter(t, s_zlibE_template) ? fn.FlateDecode : fn.LZWDecode;
            if (predictor != nullptr)
                std::snprintf(parms[n], sizeof parms[n],
                              "<</Predictor 15/Columns %u/Colors %d/BitsPerComponent %d>>",
                              predictor->Columns, predictor->Colors, predictor->BitsPerComponent);
        } else if (is_filter(t, s_CFE_template)) {
            const stream_CF_state *cf = reinterpret_cast<const stream_CF_state *>(s->state);
            name = fn.CCITTFaxDecode;
            int len =
                std::snprintf(parms[n], sizeof parms[n], "<</K %d/Columns %d", cf->K, cf->Columns);
            // Rows, BlackIs1 and EndOfBlock are written only where they differ from the PDF
            // defaults of 0, false and true, which a reader assumes when they are absent.
            if (cf->Rows != 0)
                len += std::snprintf(parms[n] + len, sizeof parms[n] - (size_t)len, "/Rows %d",
                                     cf->Rows);
            if (cf->BlackIs1)
                len +=
                    std::snprintf(parms[n] + len, sizeof parms[n] - (size_t)len, "/BlackIs1 true");
            if (!cf->EndOfBlock)
                len += std::snprintf(parms[n] + len, sizeof parms[n] - (size_t)len,
                                     "/EndOfBlock false");
            std::snprintf(parms[n] + len, sizeof parms[n] - (size_t)len, ">>");
        } else if (is_filter(t, s_RLE_template)) {
            name = fn.RunLengthDecode;
        }
        // A predictor counts only for the filter directly after it in the chain, so it is
        // forgotten once that filter has been handled.
        predictor = nullptr;
        if (name != nullptr)
            names[n++] = name;
    }
    if (n == 0)
        return 0;
    // Large enough for the limit of eight filters: names of at most 16 characters plus brackets
    // make 130, and parameters of at most 199 plus spaces and brackets make 1601. The unchecked
    // strcat calls below depend on these sizes.
    char filter[200] = "", decode_parms[1700] = "";
    bool any_parms = false;
    if (n == 1) {
        std::snprintf(filter, sizeof filter, "%s", names[0]);
        std::snprintf(decode_parms, sizeof decode_parms, "%s", parms[0]);
        any_parms = parms[0][0] != 0;
    } else {
        std::strcat(filter, "[");
        std::strcat(decode_parms, "[");
        // Runs backwards to get the decoding order. Data passing a predictor, Flate and then
        // ASCII85 gives [/ASCII85Decode/FlateDecode] and [null <</Predictor 15...>>]. The null
        // keeps each parameter entry at the index of its filter.
        for (int i = n - 1; i >= 0; --i) {
            std::strcat(filter, names[i]);
            std::strcat(decode_parms, parms[i][0] ? parms[i] : "null");
            if (i > 0)
                std::strcat(decode_parms, " ");
            any_parms = any_parms || parms[i][0] != 0;
        }
        std::strcat(filter, "]");
        std::strcat(decode_parms, "]");
    }
    int code = cos_dict_put_string_copy(pcd, fn.Filter, filter);
    if (code >= 0 && any_parms)
        code = cos_dict_put_string_copy(pcd, fn.DecodeParms, decode_parms);
    return code;
}

// Fills the dictionary of one slot's stream. Call it when that slot's filters are in place and
// before pdf_end_write_image puts the dictionary out.
int pdf_begin_image_data(qx_device_pdf *pdev, pdf_image_writer *piw, const qm_pixel_image_t *pim,
                         const cos_value_t *pcsvalue, int alt_index)
{
    cos_stream_t *pcs = slot_stream(piw, alt_index);
    if (pcs == nullptr)
        qm_return_error(qm_error_unregistered);
    int code = pdf_put_image_values(pcs, pdev, pim, piw->pin, pcsvalue);
    if (code >= 0)
        code = pdf_put_image_filters(pcs, pdev, &piw->binary[alt_index], piw->pin);
    // Only the main stream of an inline image is released here. An XObject's stream belongs to its
    // resource, and alternative streams are left for the caller to drop or cancel.
    if (code < 0 && piw->pres == nullptr && alt_index == 0) {
        psdf_end_binary(&piw->binary[0]);
        cos_free(piw->data, "pdf_begin_image_data");
        piw->data = nullptr;
    }
    return code;
}

// ---------------------------------------------------------------- ending

int pdf_complete_image_data(qx_device_pdf *, pdf_image_writer *piw, int data_h, int width,
                            int bits_per_pixel)
{
    // Enough rows have arrived, so there is nothing to fill up.
    if (data_h >= piw->height)
        return 0;
    const stream *head = piw->binary[0].strm;
    const stream_template *t = head != nullptr && head->state != nullptr ? head->state->templat
                                                                         : nullptr;
    // Only chains headed by the DCT encoder or the PNG predictor get filler rows. For other chains
    // a short image is left as it is, and pdf_end_image_binary corrects the Height entry.
    if (!is_filter(t, s_DCTE_template) && !is_filter(t, s_PNGPE_template))
        return 0;
    // Bytes in a row, rounded up: 10 pixels of 1 bit take (10 + 7) / 8 = 2. The product is formed
    // in 64 bits so that wide images don't overflow an int.
    const int64_t row = ((int64_t)width * bits_per_pixel + 7) / 8;
    byte pad[256];
    std::memset(pad, 128, sizeof pad);
    // Each slot in use gets the same filler, so the lossless stream, the lossy one and the chooser
    // go on seeing the same samples. A row of 600 bytes goes out in pieces of 256, 256 and 88.
    for (int i = 0; i < piw->alt_writer_count; ++i) {
        stream *s = piw->binary[i].strm;
        for (int y = data_h; y < piw->height; ++y)
            for (int64_t left = row; left > 0;) {
                const uint n = (uint)std::min<int64_t>(left, (int64_t)sizeof pad);
                uint used;
                if (sputs(s, pad, n, &used) < 0 || used != n)
                    qm_return_error(qm_error_ioerror);
                left -= n;
            }
    }
    return 0;
}

// Decides between slots 0 and 1, which along with the chooser in slot 2 must be open. It may be
// called while data still flows, with end_binary false, and then may leave the matter open; with
// end_binary true it settles it.
int pdf_choose_compression(pdf_image_writer *piw, bool end_binary)
{
    // Both pointers are taken before any writer is ended, since the stream of slot 1 is found
    // through its chain.
    cos_stream_t *s0 = slot_stream(piw, 0), *s1 = slot_stream(piw, 1);
    if (end_binary) {
        if (psdf_end_binary(&piw->binary[0]) < 0)
            qm_return_error(qm_error_ioerror);
        if (psdf_end_binary(&piw->binary[1]) < 0)
            s1->length = -1;  // unusable
    }
    const int64_t l0 = s0->length, l1 = s1->length;
    int k = 1;  // the slot to drop
    bool decided = false;
    // While data is still arriving the chooser is asked on each call. At the end it is asked only
    // if the lossy stream came out shorter than the lossless one.
    if (l1 != -1 && (!end_binary || l1 < l0)) {
        auto *chooser = s_state_as<stream_compr_chooser_state>(piw->binary[2].strm->state);
        const int choice = s_compr_chooser__get_choice(chooser, end_binary);
        // The choice numbers the slot to drop from 1: choice 1 drops the lossless stream (k = 0),
        // choice 2 the lossy one (k = 1).
        if (choice != 0 && l0 > 0 && l1 > 0)
            k = choice - 1, decided = true;
    }
    if (!decided) {
        // Without a verdict the sizes speak: once one stream is past 1048576 and the other is
        // below a third of it, the larger goes. For example, l0 = 1500000 and l1 = 400000 drop
        // slot 0, because 400000 < 500000.
        if (l0 > 1048576 && l1 < l0 / 3)
            k = 0;
        else if ((l1 > 1048576 && l0 < l1 / 3) || end_binary || l1 == -1)
            k = 1;
        else
            return 0;  // a later call decides
    }
    cos_stream_t *keep = k == 0 ? s1 : s0, *drop = k == 0 ? s0 : s1;
    psdf_end_binary(&piw->binary[k]);
    cos_stream_release_pieces(drop);
    drop->written = true;
    if (k == 0) {
        // The surviving chain moves to slot 0 before slot 1 is cleared below, so later code finds
        // the main stream where it expects it.
        piw->binary[0] = piw->binary[1];
        pdf_resource_t *pres = piw->pres;
        // The kept stream takes over the object number and the resource of the dropped one, so
        // references already made to the image still lead to it.
        keep->id = drop->id;
        if (pres != nullptr) {
            keep->pres = pres;
            pres->object = keep;
        }
        drop->pres = nullptr;
        piw->data = keep;
    }
    cos_free(drop, "pdf_image_choose_filter");
    psdf_end_binary(&piw->binary[2]);
    std::memset(&piw->binary[1], 0, sizeof piw->binary[1]);
    std::memset(&piw->binary[2], 0, sizeof piw->binary[2]);
    // A colour-key mask waiting in slot 3 moves down to slot 1. With the count lowered by 2 the
    // slots in use are contiguous again: 4 becomes 2, and 3 becomes 1.
    if (piw->alt_writer_count == 4) {
        piw->binary[1] = piw->binary[3];
        std::memset(&piw->binary[3], 0, sizeof piw->binary[3]);
    }
    piw->alt_writer_count -= 2;
    return 0;
}

// Closes the main stream, settling a pending choice of compression first, then makes the Height
// entry agree with the rows that really arrived.
int pdf_end_image_binary(qx_device_pdf *, pdf_image_writer *piw, int data_h)
{
    int code;
    // More than two writers means that an alternative and the chooser are still open. One writer,
    // or two with a colour-key mask, leave nothing to choose.
    if (piw->alt_writer_count > 2)
        code = pdf_choose_compression(piw, true);
    else
        code = psdf_end_binary(&piw->binary[0]);
    if (data_h == piw->height)
        return code;
    // Looked up only now because pdf_choose_compression may have put another stream into
    // piw->data.
    const cos_value_t *pv = cos_dict_find_c_key(piw->data, piw->pin->Height);
    // The value must be plain characters, and at most 255 of them so that the terminating zero
    // fits into text.
    if (pv == nullptr || pv->value_type > COS_VALUE_CONST || pv->contents.chars.size > 255)
        return code < 0 ? code : qm_error_here(qm_error_rangecheck);
    char text[256];
    std::memcpy(text, pv->contents.chars.data, pv->contents.chars.size);
    text[pv->contents.chars.size] = 0;
    const int value = std::atoi(text);
    // The dictionary may hold a height other than the one declared to the writer; the row count is
    // then scaled in the same ratio. With 100 rows declared, 50 in the dictionary and 80 received,
    // Height becomes 50 / 100 * 80 = 40.
    const int height = value == piw->height ? data_h : (int)((double)value / piw->height * data_h);
    const int code1 = cos_dict_put_c_key_int(piw->data, piw->pin->Height, height);
    // An error from closing the stream outranks the result of updating Height, which is attempted
    // either way.
    return code < 0 ? code : code1;
}

// The last step, after pdf_end_image_binary. An XObject becomes a resource that is still to be
// placed, for instance by pdf_do_image; an inline image goes into the content stream at once.
int pdf_end_write_image(qx_device_pdf *pdev, pdf_image_writer *piw)
{
    pdf_resource_t *pres = piw->pres;
    if (pres != nullptr) {
        if (piw->named != nullptr) {
            // The named object becomes the image: its entries join the
            // image dictionary (the image's own win), and it takes over the
            // stream under its number, written with the named objects.
            cos_dict_t *named = piw->named;
            int code = pdev->ForOPDFRead ? cos_dict_put_c_key_bool(named, "/.Global", true) : 0;
            if (code < 0 || (code = cos_dict_move_all(pres->object, named)) < 0)
                return code;
            cos_stream_hand_over(pres->object, named);
            pres->object = piw->data = named;
            pres->named = true;
            pdf_named_to_resource(pdev, named);
            piw->named = nullptr;
        } else if (!pres->named) {
            if (pdev->DetectDuplicateImages) {
                const int w = pres->width, h = pres->height, dh = pres->data_height;
                // May exchange piw->pres for an equal resource that already exists, so pres has to
                // be read again afterwards.
                const int code =
                    pdf_substitute_resource(pdev, &piw->pres, resourceXObject, nullptr, false);
                if (code < 0)
                    return code;
                pres = piw->pres;
                // The sizes of this image are carried over to whichever resource was kept, because
                // pdf_do_image works out the vertical scale from them.
                pres->width = w, pres->height = h, pres->data_height = dh;
            } else {
                pdf_reserve_object_id(pdev, pres, 0);
            }
        }
        // Records that the current context uses the image and enters it in the resources of the
        // content stream being written, without which "/R... Do" could not be resolved there.
        pres->where_used |= pdev->used_mask;
        return pdf_add_resource(pdev, pdev->substream_Resources, "/XObject", pres);
    }
    // An inline image.
    stream *s = pdev->strm;
    stream_puts(s, "BI\n");
    cos_stream_elements_write(piw->data, pdev);
    // Exactly one white-space character may separate "ID" from binary data; a second one would be
    // read as the first sample byte.
    stream_puts(s, pdev->binary_ok ? "ID " : "ID\n");
    // The samples are about to be copied back out of the stream-data file, so buffered bytes have
    // to reach it first.
    sflush(pdev->streams.strm);
    // Inline data is part of the content stream, encrypted with it.
    cos_stream_copy_data(piw->data, s, -1);
    pprints1(s, "\nEI%s\n", piw->end_string != nullptr ? piw->end_string : "");
    cos_free(piw->data, "pdf_end_write_image");
    // Cleared so that a later pdf_image_writer_cancel does not free the stream twice.
    piw->data = nullptr;
    return 1;
}

int pdf_image_writer_setup_digest(qx_device_pdf *pdev, pdf_image_writer *piw, qm_md5_state_t *md5)
{
    qm_md5_append(md5, reinterpret_cast<const byte *>(&piw->alt_writer_count),
                  sizeof piw->alt_writer_count);
    for (int i = 0; i < piw->alt_writer_count; ++i) {
        const cos_stream_t *pcs = slot_stream(piw, i);
        // A byte for presence goes in even for a slot without a cos stream, so setups that differ
        // only in which slots are filled give different digests.
        const byte mark = pcs != nullptr ? 1 : 0;
        qm_md5_append(md5, &mark, 1);
        if (pcs != nullptr) {
            // The dictionary's hash procedure is called instead of the stream's own, which limits
            // the digest to the entries and leaves out the samples.
            const int code = cos_dict_procs.hash(pcs, md5, pdev);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

// Looks through the chains of all the slots in use. While a lossless and a lossy stream run side
// by side the lossy one is enough for true; once the compression is chosen, the answer depends on
// the chain that was kept.
bool pdf_image_writer_has_dct(const pdf_image_writer *piw)
{
    for (int i = 0; i < piw->alt_writer_count; ++i)
        for (stream *s = piw->binary[i].strm; s != nullptr && s != piw->binary[i].target;
             s = s->strm)
            if (s->state != nullptr && is_filter(s->state->templat, s_DCTE_template))
                return true;
    return false;
}

void pdf_image_writer_cancel(qx_device_pdf *pdev, pdf_image_writer *piw)
{
    for (int i = piw->alt_writer_count - 1; i >= 0; --i) {
        // The stream of slot 0 is not freed in this loop: it belongs to the XObject or, inline, is
        // freed further down. The mask's stream is likewise spared because pres_mask owns it.
        cos_stream_t *pcs = i == 0 ? nullptr : binary_cos_stream(&piw->binary[i]);
        if (piw->binary[i].strm != nullptr)
            psdf_end_binary(&piw->binary[i]);
        if (pcs != nullptr && pcs != piw->data &&
            (piw->pres_mask == nullptr || pcs != piw->pres_mask->object))
            cos_free(pcs, "pdf_image_writer_cancel");
    }
    // An XObject that is given up is never written.
    for (pdf_resource_t *pres : {piw->pres, piw->pres_mask})
        if (pres != nullptr) {
            pdf_cancel_resource(pdev, pres, resourceXObject);
            pdf_forget_resource(pdev, pres, resourceXObject);
        }
    // Without a resource the main stream is inline data that only the writer holds.
    if (piw->pres == nullptr && piw->data != nullptr)
        cos_free(piw->data, "pdf_image_writer_cancel");
    // Leaves the writer as new, so that cancelling again does no harm and the structure can be
    // used for another image.
    pdf_image_writer_init(piw);
}

// ---------------------------------------------------------------- placing

void pdf_make_bitmap_matrix(qm_matrix *pmat, int x, int y, int w, int h, int h_actual)
{
    // Maps PDF's unit square, whose top edge is the first row, to device space with y growing
    // downwards; hence the negative yy. For x = 10, y = 20, w = 100 and both heights 50, (0,0)
    // goes to (10,70) and (1,1) to (110,20).
    pmat->xx = (float)w;
    pmat->xy = 0;
    pmat->yx = 0;
    pmat->yy = (float)-h_actual;
    pmat->tx = (float)x;
    pmat->ty = (float)(y + h);
}

// Shrinks the image vertically with its first row staying put. With yy = -50, ty = 70 and y_scale
// = 0.8 the result is yy = -40 and ty = 60, so the top edge is still at 20.
void pdf_put_image_matrix(qx_device_pdf *pdev, const qm_matrix *pmat, double y_scale)
{
    qm_matrix m = *pmat;
    // The offsets must be adjusted first, since they use yx and yy before these are scaled.
    m.tx += (float)((1 - y_scale) * m.yx);
    m.ty += (float)((1 - y_scale) * m.yy);
    m.yx = (float)(m.yx * y_scale);
    m.yy = (float)(m.yy * y_scale);
    pdf_put_matrix(pdev, "q ", &m, "cm\n");
}

int pdf_do_image_by_id(qx_device_pdf *pdev, double scale, const qm_matrix *pimat, bool in_contents,
                       long id)
{
    if (in_contents) {
        const int code = pdf_open_contents(pdev, PDF_IN_STREAM);
        if (code < 0)
            return code;
    }
    // The "Q" below is written in any case. With a null matrix no "q" is written here, so the
    // caller must already have put out its own "q" and "cm".
    if (pimat != nullptr)
        pdf_put_image_matrix(pdev, pimat, scale);
    pprintld1(pdev->strm, "/R%ld Do\nQ\n", id);
    return 0;
}

int pdf_do_image(qx_device_pdf *pdev, const pdf_resource_t *pres, const qm_matrix *pimat,
                 bool in_contents)
{
    // An image declared with 50 rows of which 40 arrived is placed at scale 0.8, so its rows keep
    // their size instead of being stretched. A height of zero gives 1 and avoids the division.
    const double scale =
        pimat != nullptr && pres->height > 0 ? (double)pres->data_height / pres->height : 1;
    return pdf_do_image_by_id(pdev, scale, pimat, in_contents, pdf_resource_id(pres));
}

// ---------------------------------------------------------------- copying rows

int pdf_copy_mask_bits(stream *s, const byte *base, int sourcex, int raster, int w, int h,
                       byte invert)
{
    const int yinc = raster;
    for (int y = 0; y < h; ++y, base += yinc) {
        const byte *data = base + (sourcex >> 3);
        // When the source starts on a byte boundary whole bytes are copied, and the unused bits at
        // the end of a row go along as they are, inverted too if asked.
        if ((sourcex & 7) == 0) {
            for (int i = 0; i < (w + 7) >> 3; ++i)
                sputc(s, (byte)(data[i] ^ invert));
        } else {
            const int shift = sourcex & 7;
            int left = w;
            // Joins two source bytes as long as the output byte needs both. For sourcex = 3 and w
            // = 10 it runs once, then left = 2 and 2 + 3 <= 8 ends it, so data[1] is not read
            // beyond the row's last needed byte.
            for (; left + shift > 8; ++data, left -= 8)
                sputc(s, (byte)((((data[0] << shift) + (data[1] >> (8 - shift))) & 0xff) ^ invert));
            // The remaining 1 to 7 bits come from a single source byte. The mask clears what
            // follows them: for left = 2, 0xff00 >> 2 has the low byte 0xc0.
            if (left > 0)
                sputc(s, (byte)(((data[0] << shift) ^ invert) & (0xff00 >> left)));
        }
    }
    return 0;
}

int pdf_copy_color_bits(stream *s, const byte *base, int sourcex, int raster, int w, int h,
                        int bytes_per_pixel)
{
    // Only the pixels are written, without the padding of a row: 5 pixels of 3 bytes with a raster
    // of 16 give 15 bytes each time.
    for (int y = 0; y < h; ++y, base += raster) {
        uint used;
        sputs(s, base + sourcex * bytes_per_pixel, (uint)(w * bytes_per_pixel), &used);
    }
    return 0;
}

// ---------------------------------------------------------------- plane interleaving

namespace {

// Three planes of 1 or 2 bits: each byte spread over 24 bits, sample k (from
// the most significant) at bit 23 - 3k (1 bit) or bits 23 - 6k and 22 - 6k.
struct spread_tables {
    uint32_t one[256], two[256];
    constexpr spread_tables() : one(), two()
    {
        for (int b = 0; b < 256; ++b) {
            uint32_t t1 = 0, t2 = 0;
            // The gaps are left for the other two planes. Byte 0x81 has samples 0 and 7 set,
            // giving bits 23 and 2, or 0x800004.
            for (int k = 0; k < 8; ++k)
                if (b & (0x80 >> k))
                    t1 |= 1u << (23 - 3 * k);
            for (int k = 0; k < 4; ++k) {
                const int v = (b >> (6 - 2 * k)) & 3;
                // The same with two-bit samples: byte 0xc0 becomes 0xc00000, and the last sample
                // ends up at bits 5 and 4, leaving four bits below it for the other planes.
                t2 |= (uint32_t)v << (22 - 6 * k);
            }
            one[b] = t1;
            two[b] = t2;
        }
    }
};
// Built at compile time, so the tables need no set-up before the first call.
constexpr spread_tables spread;

// The shift equals the bits per sample, which puts the three samples of a pixel side by side. With
// one-bit planes 0xff, 0x00, 0x00 the word is 0x924924 and the output 92 49 24: the first
// component set in all eight pixels.
void flip3_spread(byte *out, const byte **planes, int offset, int nbytes, const uint32_t *t,
                  int shift)
{
    for (int i = offset; i < offset + nbytes; ++i) {
        const uint32_t w = t[planes[0][i]] | t[planes[1][i]] >> shift |
                           t[planes[2][i]] >> (2 * shift);
        *out++ = (byte)(w >> 16);
        *out++ = (byte)(w >> 8);
        *out++ = (byte)w;
    }
}

}  // namespace

// The buffer must have room for nbytes * num_planes bytes, and offset and nbytes count bytes
// within each plane. Depths 1, 2, 4, 8, 12 and 16 are taken; the others return -1 before anything
// is written.
int image_flip_planes(byte *buffer, const byte **planes, int offset, int nbytes, int num_planes,
                      int bits_per_sample)
{
    if (bits_per_sample == 16) {
        // Two bytes of each plane per sample, the byte count even.
        if (num_planes < 0 || nbytes % 2 != 0)
            return -1;
        byte *out = buffer;
        for (int i = offset; i < offset + nbytes; i += 2)
            for (int p = 0; p < num_planes; ++p) {
                *out++ = planes[p][i];
                *out++ = planes[p][i + 1];
            }
        return 0;
    }
    if (num_planes < 0 || bits_per_sample < 1 || bits_per_sample > 12)
        return -1;
    // The common case of three planes at low depth goes through the tables, a byte of each plane
    // at a time, instead of bit by bit.
    if (num_planes == 3 && (bits_per_sample == 1 || bits_per_sample == 2)) {
        flip3_spread(buffer, planes, offset, nbytes, bits_per_sample == 1 ? spread.one : spread.two,
                     bits_per_sample);
        return 0;
    }
    if (bits_per_sample == 12) {
        // Two samples in 3 bytes of each plane.
        byte *out = buffer;
        for (int i = offset; i + 2 < offset + nbytes + 2 && i < offset + nbytes; i += 3) {
            uint acc = 0;
            int bits = 0;
            for (int half = 0; half < 2; ++half)
                for (int p = 0; p < num_planes; ++p) {
                    const byte *b = planes[p] + i;
                    // Source bytes AB CD EF hold the samples ABC and DEF: the first takes the high
                    // half of the middle byte, the second its low half.
                    const uint v = half == 0 ? (uint)(b[0] << 4 | b[1] >> 4)
                                             : (uint)((b[1] & 0xf) << 8 | b[2]);
                    acc = (acc << 12) | v;
                    bits += 12;
                    // Puts out whole bytes as soon as they are complete; at most four bits wait
                    // for the next sample. A group of two samples per plane is 24 bits times the
                    // planes, so nothing is left over when acc is reset.
                    while (bits >= 8) {
                        bits -= 8;
                        *out++ = (byte)(acc >> bits);
                    }
                }
        }
        return 0;
    }
    // Rejects the depths that passed the range check but have no packing here: 3, 5, 6, 7, 9, 10
    // and 11.
    if (bits_per_sample != 1 && bits_per_sample != 2 && bits_per_sample != 4 &&
        bits_per_sample != 8)
        return -1;
    if (bits_per_sample == 8) {
        byte *out = buffer;
        for (int i = offset; i < offset + nbytes; ++i)
            for (int p = 0; p < num_planes; ++p)
                *out++ = planes[p][i];
        return 0;
    }
    // 1, 2 and 4 bits: each sample position takes a sample from each plane
    // in turn, packed from the most significant bit.
    const int per_byte = 8 / bits_per_sample;
    const uint mask = (1u << bits_per_sample) - 1;
    byte *out = buffer;
    uint acc = 0;
    int bits = 0;
    for (int i = offset; i < offset + nbytes; ++i)
        for (int k = 0; k < per_byte; ++k)
            for (int p = 0; p < num_planes; ++p) {
                // Takes sample k counted from the top of the byte. At 4 bits with two planes
                // holding 0x12 and 0x34 the output is 0x13 0x24.
                const uint v = (planes[p][i] >> (8 - bits_per_sample * (k + 1))) & mask;
                acc = (acc << bits_per_sample) | v;
                bits += bits_per_sample;
                // Sample sizes of 1, 2 and 4 divide 8, so the count meets 8 exactly and no sample
                // is split between two bytes.
                if (bits == 8) {
                    *out++ = (byte)acc;
                    acc = 0;
                    bits = 0;
                }
            }
    if (bits > 0)
        *out = (byte)((*out & (0xff >> bits)) | (acc << (8 - bits)));
    return 0;
}
