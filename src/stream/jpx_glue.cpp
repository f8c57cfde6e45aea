/*
 * Decodes a whole JPEG 2000 image from memory with OpenJPEG and describes the result in the
 * filter's own terms. The input is served to the library through read, skip and seek callbacks
 * over a position in the caller's bytes. The header is read and its size checked before any
 * samples are decoded, then the components are validated and described. The samples are not
 * copied: the returned image owns the library's image and points into it until it is freed.
 */
#include "stream/jpx_glue.h"

#include <openjpeg.h>

#include <cstring>

#include "base/errors.h"

namespace {

// A view of the caller's bytes. The callbacks keep pos between 0 and size, so size - pos cannot
// wrap.
struct mem_source {
    const byte *data;
    size_t size, pos;
};

OPJ_SIZE_T src_read(void *buf, OPJ_SIZE_T n, void *user)
{
    mem_source *s = static_cast<mem_source *>(user);
    size_t left = s->size - s->pos;
    // The library takes -1 as end of stream. With 2 bytes left a request for 4 returns 2, and the
    // next one returns -1.
    if (left == 0)
        return OPJ_SIZE_T(-1);
    if (n > left)
        n = left;
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T src_skip(OPJ_OFF_T n, void *user)
{
    mem_source *s = static_cast<mem_source *>(user);
    if (n < 0) {
        // The move is clamped to the data and the distance really moved is returned: from position
        // 3, a skip of -5 returns -3.
        size_t back = size_t(-n) > s->pos ? s->pos : size_t(-n);
        s->pos -= back;
        return -OPJ_OFF_T(back);
    }
    size_t fwd = size_t(n) > s->size - s->pos ? s->size - s->pos : size_t(n);
    s->pos += fwd;
    return OPJ_OFF_T(fwd);
}

OPJ_BOOL src_seek(OPJ_OFF_T n, void *user)
{
    mem_source *s = static_cast<mem_source *>(user);
    // Seeking to exactly size is allowed and leaves nothing to read.
    if (n < 0 || size_t(n) > s->size)
        return OPJ_FALSE;
    s->pos = size_t(n);
    return OPJ_TRUE;
}

// Discards the library's messages; a failure reaches the caller only as an error code.
void quiet(const char *, void *) {}

// A JP2 file begins with its signature box; anything else is taken as a
// bare codestream.
bool is_jp2(const byte *data, size_t size)
{
    static const byte sig[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    return size >= 12 && std::memcmp(data, sig, 12) == 0;
}

// colours leaves out opacity components, so a bare codestream of grey plus opacity still counts as
// gray.
qx_jpx_family family_of(const opj_image_t *im, int colours)
{
    switch (im->color_space) {
    case OPJ_CLRSPC_SRGB:
        return qx_jpx_family_rgb;
    case OPJ_CLRSPC_GRAY:
        return qx_jpx_family_gray;
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC:
        return qx_jpx_family_ycbcr;
    case OPJ_CLRSPC_CMYK:
        return qx_jpx_family_cmyk;
    default:
        // A bare codestream says nothing: go by the number of colours.
        return colours == 1   ? qx_jpx_family_gray
               : colours == 3 ? qx_jpx_family_rgb
                              : qx_jpx_family_unknown;
    }
}

// Whether the samples the header announces, 4 bytes each in the library's
// image, stay within qx_jpx_max_image_bytes. The library allocates outside
// our memory managers, so a header asking for terabytes would otherwise run
// the machine out of memory before failing.
bool fits_budget(const opj_image_t *im)
{
    uint64_t bytes = 0;
    for (OPJ_UINT32 i = 0; i < im->numcomps; ++i) {
        const uint64_t w = im->comps[i].w, h = im->comps[i].h;
        // Dividing avoids overflow in w * h. For w of 65536 the largest h allowed is 8191, since
        // 8192 rows would need 2147483648 bytes, one over the limit.
        if (w != 0 && h > qx_jpx_max_image_bytes / 4 / w)
            return false;
        bytes += w * h * 4;
        // Checked after each component, so the sum stays small enough for 64 bits however many
        // there are.
        if (bytes > qx_jpx_max_image_bytes)
            return false;
    }
    return true;
}

}  // namespace

int qx_jpx_decode(qm_memory_t *mem, const byte *data, size_t size, bool raw_palette,
                  qx_jpx_image **pimage)
{
    *pimage = nullptr;
    // Lives on this stack frame, which suffices because the stream is destroyed before the
    // function returns.
    mem_source src{data, size, 0};
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (stream == nullptr)
        qm_return_error(qm_error_VMerror);
    // The null argument is the release function: the stream must not try to free src.
    opj_stream_set_user_data(stream, &src, nullptr);
    opj_stream_set_user_data_length(stream, size);
    opj_stream_set_read_function(stream, src_read);
    opj_stream_set_skip_function(stream, src_skip);
    opj_stream_set_seek_function(stream, src_seek);

    opj_codec_t *codec = opj_create_decompress(is_jp2(data, size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_image_t *im = nullptr;
    // Starts as a failure, so a missing codec, a bad header or a failed decode needs no code of
    // its own.
    int code = qm_error_ioerror;
    if (codec != nullptr) {
        opj_set_error_handler(codec, quiet, nullptr);
        opj_set_warning_handler(codec, quiet, nullptr);
        opj_set_info_handler(codec, quiet, nullptr);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        if (raw_palette)
            params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
        if (opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &im)) {
            // Must stand between reading the header and decoding, as the sample arrays are
            // allocated by the decode.
            if (!fits_budget(im))
                code = qm_error_VMerror;
            else if (opj_decode(codec, stream, im) && opj_end_decompress(codec, stream))
                code = 0;
        }
        // The image is a separate object and outlives both codec and stream.
        opj_destroy_codec(codec);
    }
    opj_stream_destroy(stream);
    if (code == 0 && (im == nullptr || im->numcomps < 1 || im->x1 <= im->x0 || im->y1 <= im->y0))
        code = qm_error_ioerror;
    for (OPJ_UINT32 i = 0; code == 0 && i < im->numcomps; ++i) {
        const opj_image_comp_t &c = im->comps[i];
        // Rejecting zero steps here matters to qx_jpx_sample, which divides by dx and dy.
        if (c.data == nullptr || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31)
            code = qm_error_ioerror;
    }
    if (code < 0) {
        if (im != nullptr)
            opj_image_destroy(im);
        return qx_note_error(code, __FILE__, __LINE__);
    }

    qx_jpx_image *out = static_cast<qx_jpx_image *>(
        static_cast<void *>(qm_alloc_bytes(mem, sizeof(qx_jpx_image), "qx_jpx_decode(image)")));
    qx_jpx_component *comps = static_cast<qx_jpx_component *>(static_cast<void *>(qm_alloc_bytes(
        mem, uint(sizeof(qx_jpx_component) * im->numcomps), "qx_jpx_decode(components)")));
    if (out == nullptr || comps == nullptr) {
        qm_free_object(mem, out, "qx_jpx_decode(image)");
        qm_free_object(mem, comps, "qx_jpx_decode(components)");
        opj_image_destroy(im);
        qm_return_error(qm_error_VMerror);
    }
    int colours = 0;
    for (OPJ_UINT32 i = 0; i < im->numcomps; ++i) {
        const opj_image_comp_t &c = im->comps[i];
        qx_jpx_component &d = comps[i];
        // Colour components are numbered in order and opacity takes no number: red, green, blue,
        // opacity give 0, 1, 2, -1.
        d.type = c.alpha ? -1 : colours++;
        d.prec = int(c.prec);
        d.sgnd = c.sgnd != 0;
        d.dx = c.dx;
        d.dy = c.dy;
        d.w = c.w;
        d.h = c.h;
        // Borrowed from the library's image, so it is valid only until qx_jpx_image_free.
        d.data = c.data;
    }
    // The grid may start away from zero: x0 of 10 and x1 of 110 give a width of 100.
    out->width = im->x1 - im->x0;
    out->height = im->y1 - im->y0;
    out->numcomps = int(im->numcomps);
    out->comps = comps;
    out->family = family_of(im, colours);
    out->library_image = im;
    *pimage = out;
    return 0;
}

void qx_jpx_image_free(qm_memory_t *mem, qx_jpx_image *image)
{
    if (image == nullptr)
        return;
    // Ends the life of the samples that every component's data points to.
    opj_image_destroy(static_cast<opj_image_t *>(image->library_image));
    qm_free_object(mem, image->comps, "qx_jpx_decode(components)");
    qm_free_object(mem, image, "qx_jpx_decode(image)");
}

// Returns the first match, so with several opacity components type -1 finds the one with the
// lowest index.
const qx_jpx_component *qx_jpx_component_of_type(const qx_jpx_image *image, int type)
{
    for (int i = 0; i < image->numcomps; ++i)
        if (image->comps[i].type == type)
            return &image->comps[i];
    return nullptr;
}
