// Image descriptions: initialisers, the type procedures shared by the image
// types, and the serial forms of pixel images, ImageType 1 images and masks.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "gfx/gstate_parts.h"
#include "image/image_type1.h"
#include "image/image_type2.h"
#include "image/image_type3.h"
#include "image/image_type3x.h"
#include "image/image_type4.h"
#include "stream/stream.h"
#include "stream/stream_matrix.h"

const qm_memory_struct_type_t st_image_common =
    qm_st_simple(sizeof(qm_image_common_t), "qm_image_common_t");
const qm_memory_struct_type_t st_data_image =
    qm_st_simple(sizeof(qm_data_image_t), "qm_data_image_t");
const qm_memory_struct_type_t st_pixel_image =
    qm_st_simple(sizeof(qm_pixel_image_t), "qm_data_image_t");
const qm_memory_struct_type_t st_image1 = qm_st_simple(sizeof(qm_image1_t), "qm_image1_t");

// ---- Initialisers ------------------------------------------------------------

void qm_image_common_t_init(qm_image_common_t *pic)
{
    pic->ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
}

// A negative num_components asks for inverted Decode pairs: -1 gives one pair {1, 0}, 3 gives
// three pairs {0, 1}. The count is cut to the size of the Decode array, and 0 leaves Decode
// untouched.
void qm_data_image_t_init(qm_data_image_t *pim, int num_components)
{
    qm_image_common_t_init(pim);
    pim->Width = pim->Height = 0;
    pim->BitsPerComponent = 1;
    const bool inverted = num_components < 0;
    const int n = std::min(inverted ? -num_components : num_components, QM_IMAGE_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i) {
        pim->Decode[2 * i] = inverted ? 1.0f : 0.0f;
        pim->Decode[2 * i + 1] = inverted ? 0.0f : 1.0f;
    }
    pim->Interpolate = false;
}

void qm_pixel_image_t_init(qm_pixel_image_t *pim, qm_color_space *color_space)
{
    int n = color_space == nullptr ? 0 : qm_color_space_num_components(color_space);
    // A space may report a negative component count. It must become 0 here, because
    // qm_data_image_t_init would take the sign as a request for inverted pairs.
    if (n < 0)
        n = 0;
    qm_data_image_t_init(pim, n);
    pim->format = 0;
    pim->CombineWithColor = false;
    pim->ColorSpace = color_space;
}

// A null colour space makes the description a mask. The type pointer has to agree with ImageMask,
// as it selects the serial form.
void qm_image_t_init_adjust(qm_image1_t *pim, qm_color_space *color_space, bool adjust)
{
    qm_pixel_image_t_init(pim, color_space);
    pim->ImageMask = color_space == nullptr;
    pim->adjust = adjust;
    pim->type = pim->ImageMask ? &qm_image_type_mask1 : &qm_image_type_1;
    pim->Alpha = 0;
    pim->image_parent_type = 0;
}

void qm_image_t_init_mask_adjust(qm_image1_t *pim, bool write_1s, bool adjust)
{
    qm_image_t_init_adjust(pim, nullptr, adjust);
    // Set after the initialiser, which writes no Decode pair for a null colour space.
    pim->Decode[0] = write_1s ? 1.0f : 0.0f;
    pim->Decode[1] = write_1s ? 0.0f : 1.0f;
}

// ---- Type procedures -------------------------------------------------------------

int qx_data_image_source_size(const qm_imager_state *, const qm_image_common_t *pim,
                              qm_int_point *psize)
{
    const qm_data_image_t *pid = static_cast<const qm_data_image_t *>(pim);
    psize->x = pid->Width;
    psize->y = pid->Height;
    return 0;
}

// Serial procedure for types that cannot be written to a stream; nothing is put out and ppcs is
// not set.
int qx_image_no_sput(const qm_image_common_t *, stream *, const qm_color_space **)
{
    qm_return_error(qm_error_rangecheck);
}

int qx_image_no_sget(qm_image_common_t *, stream *, qm_color_space *)
{
    qm_return_error(qm_error_rangecheck);
}

// Frees the description struct alone. The colour space it points to is not released here.
void qx_image_default_release(qm_image_common_t *pim, qm_memory_t *mem)
{
    qm_free_object(mem, pim, "qx_image_default_release");
}

void qx_pixel_image_release(qm_image_common_t *pim, qm_memory_t *mem)
{
    qx_image_default_release(pim, mem);
}

void qx_image1_release(qm_image_common_t *pim, qm_memory_t *mem)
{
    qx_image_default_release(pim, mem);
}

// Formats 0 and 1 take the listed depths, with 16 allowed on request; format 2 takes any depth
// from 1 to 8. Other format values are not checked.
bool qx_image_depth_fits_format(int bpc, qm_image_format_t format, bool allow_16)
{
    switch (format) {
    case 0:
    case 1:
        return bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 12 || (allow_16 && bpc == 16);
    case 2:
        return bpc >= 1 && bpc <= 8;
    default:
        return true;
    }
}

// Tests for the matrix that maps the unit square onto the samples with the first row on top: {100,
// 0, 0, -50, 0, 50} for 100 by 50. The comparison is exact because a default matrix is left out of
// the serial form and rebuilt from Width and Height by qx_image_matrix_set_default; the two
// functions must change together.
bool qx_image_matrix_is_default(const qm_data_image_t *pid)
{
    const qm_matrix &m = pid->ImageMatrix;
    return m.xx == (float)pid->Width && m.xy == 0 && m.yx == 0 && m.yy == -(float)pid->Height &&
           m.tx == 0 && m.ty == (float)pid->Height;
}

void qx_image_matrix_set_default(qm_data_image_t *pid)
{
    pid->ImageMatrix =
        qm_matrix{(float)pid->Width, 0, 0, -(float)pid->Height, 0, (float)pid->Height};
}

// ---- Serial forms -----------------------------------------------------------------

namespace {

int put_byte(stream *s, byte b)
{
    const int c = sputc(s, b);
    return c < 0 ? c : 0;
}

// A short write without a stream error is reported as an ioerror, so success means that n bytes
// went out.
int put_bytes(stream *s, const void *data, uint n)
{
    uint written = 0;
    const int code = sputs(s, static_cast<const byte *>(data), n, &written);
    if (code < 0)
        return code;
    return written == n ? 0 : qm_error_here(qm_error_ioerror);
}

// Takes the bytes of a float as they lie in memory, just as serial_writer::floats put them there;
// writer and reader need the same float layout. The byte count alone decides success.
int get_float(stream *s, float *pf)
{
    uint n = 0;
    sgets(s, reinterpret_cast<byte *>(pf), sizeof(float), &n);
    if (n != sizeof(float))
        qm_return_error(qm_error_ioerror);
    return 0;
}

// The largest value of the first Decode pair by default: hival for Indexed.
float default_decode_max(const qm_color_space *pcs)
{
    // Applies to the first Decode pair: an Indexed space with hival 15 has the default {0, 15},
    // other spaces {0, 1}.
    if (pcs != nullptr && pcs->type != nullptr && pcs->type->index == qm_color_space_index_Indexed)
        return (float)pcs->params.indexed.hival;
    return 1.0f;
}

// Two values per component, and 0 for a null space or a negative count. Writer and reader both
// size their Decode loops with this, so they have to be given spaces with the same number of
// components.
int num_decode_values(const qm_color_space *pcs)
{
    const int n = pcs == nullptr ? 0 : qm_color_space_num_components(pcs);
    return 2 * std::clamp(n, 0, QM_IMAGE_MAX_COMPONENTS);
}

// The first stream error wins; later writes are not attempted.
struct serial_writer {
    // code keeps the first negative result and turns the later calls into no-ops, so callers test
    // it once at the end.
    stream *s;
    int code = 0;
    void byte1(byte b)
    {
        if (code >= 0)
            code = put_byte(s, b);
    }
    void uint1(uint v)
    {
        if (code >= 0)
            code = sput_variable_uint(s, v);
    }
    void floats(const float *f, int n)
    {
        if (code >= 0)
            code = put_bytes(s, f, n * sizeof(float));
    }
    void matrix(const qm_matrix *m)
    {
        if (code >= 0)
            code = sput_matrix(s, m);
    }
    // The control word, Width, Height and the matrix when bit 0 says so.
    void head(uint control, const qm_data_image_t *pim)
    {
        // The order is part of the format: the reader needs Width and Height before it can rebuild
        // a default matrix.
        uint1(control);
        uint1((uint)pim->Width);
        uint1((uint)pim->Height);
        if (control & 1)
            matrix(&pim->ImageMatrix);
    }
};

}  // namespace

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
// 0x02. Zero still takes one byte, and values up to 127 fit in one.
int sput_variable_uint(stream *s, uint w)
{
    for (; w > 0x7f; w >>= 7) {
        const int code = put_byte(s, (byte)((w & 0x7f) | 0x80));
        if (code < 0)
            return code;
    }
    return put_byte(s, (byte)w);
}

int sget_variable_uint(stream *s, uint *pw)
{
    uint w = 0;
    int shift = 0;
    int ch;
    // End of data or a stream error is negative, so it ends the loop as well and is told apart
    // from a final byte below.
    while ((ch = sgetc(s)) >= 0x80) {
        // Bytes beyond 32 bits are read but add nothing, since shifting a 32-bit value that far is
        // undefined.
        if (shift < 32)
            w += (uint)(ch & 0x7f) << shift;
        shift += 7;
    }
    if (ch < 0)
        qm_return_error(qm_error_ioerror);
    // The last byte has no continuation bit and supplies the highest bits. The result is stored
    // only after a complete number was read.
    if (shift < 32)
        w += (uint)ch << shift;
    *pw = w;
    return 0;
}

// Control word: bit 0 matrix present, bits 1 to 4 depth less one, bits 5 and 6 format, bit 7
// Decode present, bit 8 Interpolate, bit 9 CombineWithColor, the caller's extra from bit 10 up. An
// 8-bit image of format 0 with default matrix and Decode has control 14, a single byte;
// Interpolate makes it 0x10e and two bytes.
int qx_pixel_image_sput(const qm_pixel_image_t *pim, stream *s, const qm_color_space **ppcs,
                        int extra)
{
    const qm_color_space *pcs = pim->ColorSpace;
    const int bpc = pim->BitsPerComponent;
    const int n = num_decode_values(pcs);
    const float dmax = default_decode_max(pcs);
    // Checked before anything is written, so a refused image leaves the stream untouched. 16 bits
    // are refused here.
    if (!qx_image_depth_fits_format(bpc, pim->format, false))
        qm_return_error(qm_error_rangecheck);
    uint control = qx_image_matrix_is_default(pim) ? 0 : 1;
    control |= (uint)(bpc - 1) << 1;
    control |= (uint)(pim->format & 3) << 5;
    // One value that differs from its default makes the whole Decode array go out; otherwise the
    // reader fills in the same defaults.
    for (int i = 0; i < n; ++i) {
        const float dflt = (i == 1 ? dmax : i & 1 ? 1.0f : 0.0f);
        if (pim->Decode[i] != dflt) {
            control |= 0x80;
            break;
        }
    }
    if (pim->Interpolate)
        control |= 0x100;
    if (pim->CombineWithColor)
        control |= 0x200;
    control |= (uint)extra << 10;

    serial_writer w{s};
    w.head(control, pim);
    if (control & 0x80) {
        // Pairs in groups of four: a byte of 2-bit codes, then their floats.
        for (int g = 0; g < n; g += 8) {
            // The first pair of the group sits in the top two bits. Three pairs of which just the
            // second is {1, 0} give codes 0, 1, 0 and an empty 0, so the byte is 0x10 and no
            // floats follow.
            byte codes = 0;
            // Room for the worst case of four pairs with both values written.
            float values[8];
            int nvalues = 0;
            for (int i = g; i < g + 8; i += 2) {
                int code = 0;
                if (i < n) {
                    const float d = i == 0 ? dmax : 1.0f;
                    const float lo = pim->Decode[i], hi = pim->Decode[i + 1];
                    // Code 0 is the default pair, 1 the default reversed, 2 a zero followed by a
                    // stored upper value, 3 both values stored. The order of the tests matters:
                    // code 2 is reached just when the lower value is 0 and the upper is not the
                    // default.
                    if (lo == 0 && hi == d) {
                        code = 0;
                    } else if (lo == d && hi == 0) {
                        code = 1;
                    } else if (lo != 0) {
                        code = 3;
                        values[nvalues++] = lo;
                        values[nvalues++] = hi;
                    } else {
                        code = 2;
                        values[nvalues++] = hi;
                    }
                }
                codes |= (byte)(code << (6 - (i - g)));
            }
            w.byte1(codes);
            w.floats(values, nvalues);
        }
    }
    // The colour space is not written to the stream; it is handed to the caller through ppcs, and
    // only when the writing succeeded.
    if (w.code < 0)
        return w.code;
    *ppcs = pcs;
    return 0;
}

// Returns the extra value on success or a negative error. The shift by 10 leaves 22 bits, so extra
// can't be mistaken for an error. The space is not in the stream and must match the writer's in
// component count and Indexed hival, or the Decode values come out wrong.
int qx_pixel_image_sget(qm_pixel_image_t *pim, stream *s, qm_color_space *pcs)
{
    uint control, width, height;
    int code = sget_variable_uint(s, &control);
    if (code >= 0)
        code = sget_variable_uint(s, &width);
    if (code >= 0)
        code = sget_variable_uint(s, &height);
    // One test covers the three reads, because a failed read skips the later ones; none of the
    // values is used before it.
    if (code < 0)
        return code;
    pim->Width = (int)width;
    pim->Height = (int)height;
    if (control & 1) {
        code = sget_matrix(s, &pim->ImageMatrix);
        if (code < 0)
            return code;
    } else {
        // Depends on Width and Height, which are therefore stored first.
        qx_image_matrix_set_default(pim);
    }
    // Undoes the depth less one of the writer: four bits give 1 to 16.
    pim->BitsPerComponent = (int)((control >> 1) & 0xf) + 1;
    pim->format = (int)((control >> 5) & 3);
    pim->ColorSpace = pcs;
    const int n = num_decode_values(pcs);
    const float dmax = default_decode_max(pcs);
    if (control & 0x80) {
        for (int g = 0; g < n; g += 8) {
            // One code byte stands before each group of up to four pairs, even when the last group
            // is short.
            const int codes = sgetc(s);
            if (codes < 0)
                qm_return_error(qm_error_ioerror);
            // The bound i < n leaves the unused codes of a short last group alone; no floats were
            // written for them.
            for (int i = g; i < g + 8 && i < n; i += 2) {
                const float d = i == 0 ? dmax : 1.0f;
                float *pair = &pim->Decode[i];
                switch ((codes >> (6 - (i - g))) & 3) {
                case 0:
                    pair[0] = 0, pair[1] = d;
                    break;
                case 1:
                    pair[0] = d, pair[1] = 0;
                    break;
                case 2:
                    pair[0] = 0;
                    if ((code = get_float(s, &pair[1])) < 0)
                        return code;
                    break;
                default:
                    if ((code = get_float(s, &pair[0])) < 0 || (code = get_float(s, &pair[1])) < 0)
                        return code;
                    break;
                }
            }
        }
    } else {
        for (int i = 0; i < n; i += 2) {
            pim->Decode[i] = 0;
            pim->Decode[i + 1] = i == 0 ? dmax : 1.0f;
        }
    }
    pim->Interpolate = (control & 0x100) != 0;
    pim->CombineWithColor = (control & 0x200) != 0;
    return (int)(control >> 10);
}

// Alpha travels as the extra value above bit 10 of the control word and comes back as the return
// value of qx_pixel_image_sget.
int qx_image1_sput(const qm_image_common_t *pic, stream *s, const qm_color_space **ppcs)
{
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    return qx_pixel_image_sput(pim, s, ppcs, pim->Alpha);
}

int qx_image1_sget(qm_image_common_t *pic, stream *s, qm_color_space *pcs)
{
    qm_image1_t *pim = static_cast<qm_image1_t *>(pic);
    const int code = qx_pixel_image_sget(pim, s, pcs);
    if (code < 0)
        return code;
    // The shared reader fills in just the pixel image part, so the members specific to ImageType 1
    // are set here.
    pim->type = &qm_image_type_1;
    pim->ImageMask = false;
    pim->Alpha = code;
    pim->image_parent_type = 0;
    return 0;
}

// A mask has its own control word: bit 0 matrix present, bit 1 Decode starts above 0, bit 2
// Interpolate, bit 3 adjust, bits 4 and 5 Alpha, bits 6 to 9 depth less one. A 1-bit mask with
// Decode {1, 0}, adjust set and the default matrix has control 10. One bit is enough for Decode as
// the reader rebuilds either {0, 1} or {1, 0}.
int qx_image1_mask_sput(const qm_image_common_t *pic, stream *s, const qm_color_space **ppcs)
{
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    uint control = qx_image_matrix_is_default(pim) ? 0 : 1;
    if (pim->Decode[0] != 0)
        control |= 2;
    if (pim->Interpolate)
        control |= 4;
    if (pim->adjust)
        control |= 8;
    control |= (uint)(pim->Alpha & 3) << 4;
    control |= (uint)((pim->BitsPerComponent - 1) & 0xf) << 6;
    serial_writer w{s};
    w.head(control, pim);
    if (w.code < 0)
        return w.code;
    *ppcs = nullptr;
    return 0;
}

int qx_image1_mask_sget(qm_image_common_t *pic, stream *s, qm_color_space *)
{
    qm_image1_t *pim = static_cast<qm_image1_t *>(pic);
    uint control, width, height;
    int code = sget_variable_uint(s, &control);
    if (code < 0)
        return code;
    // The initialiser resets the whole description, so it has to run before the fields read from
    // the stream are stored. The adjust value passed here is replaced by bit 3 below.
    qm_image_t_init_mask_adjust(pim, (control & 2) != 0, true);
    if ((code = sget_variable_uint(s, &width)) < 0 || (code = sget_variable_uint(s, &height)) < 0)
        return code;
    pim->Width = (int)width;
    pim->Height = (int)height;
    if (control & 1) {
        if ((code = sget_matrix(s, &pim->ImageMatrix)) < 0)
            return code;
    } else {
        qx_image_matrix_set_default(pim);
    }
    pim->Interpolate = (control & 4) != 0;
    pim->adjust = (control & 8) != 0;
    pim->Alpha = (int)((control >> 4) & 3);
    pim->BitsPerComponent = (int)((control >> 6) & 0xf) + 1;
    return 0;
}

// ---- The types --------------------------------------------------------------------

const qm_image_type qm_image_type_1 = {&st_image1,
                                       qx_begin_image1,
                                       qx_data_image_source_size,
                                       qx_image1_sput,
                                       qx_image1_sget,
                                       qx_image1_release,
                                       1};
// Shares the struct, the begin procedure and the type number 1 with qm_image_type_1 but needs its
// own serial pair, because the control words differ: bit 1 is the Decode direction here and part
// of the depth there.
const qm_image_type qm_image_type_mask1 = {&st_image1,
                                           qx_begin_image1,
                                           qx_data_image_source_size,
                                           qx_image1_mask_sput,
                                           qx_image1_mask_sget,
                                           qx_image_default_release,
                                           1};

// ImageType 2 and 103 have no band form; their positions only name them.
const qm_image_type *const qx_image_type_table[qx_image_type_table_count] = {
    &qm_image_type_3, &qm_image_type_4, &qm_image_type_3x,
    &qm_image_type_2, &qm_image_type_1, &qm_image_type_mask1};
