// The alpha compositor: the compositor object, its serialised form, the
// "alpha compositor" forwarding device and the compositing arithmetic.
#include "device/alpha_compositor.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/get_bits.h"

namespace {

// ---- samples ------------------------------------------------------------------------

bool valid_sample_width(int bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16;
}

// Reads one sample at a bit position, high-order bits first. The 8 and 16 bit cases ignore the
// offset within the byte, so such samples must start on a byte. A 12-bit one starts at offset 0 or
// 4.
unsigned get_sample(const byte *data, long bitpos, int bits)
{
    const byte *p = data + (bitpos >> 3);
    switch (bits) {
    case 8:
        return *p;
    case 16:
        return unsigned(p[0]) << 8 | p[1];
    case 12:
        // Two 12-bit samples fill three bytes: the first takes byte 0 and the high half of byte 1,
        // the second the low half of byte 1 and byte 2.
        return (bitpos & 7) ? (unsigned(p[0] & 0xf) << 8 | p[1])
                            : (unsigned(p[0]) << 4 | p[1] >> 4);
    default:
        // For a 2-bit sample at bit 10 the byte is 1, the shift 8 - 2 - 2 = 4 and the mask 3.
        return (*p >> (8 - int(bitpos & 7) - bits)) & ((1u << bits) - 1);
    }
}

// Stores the value, leaving the other bits of the bytes it shares.
void put_sample(byte *data, long bitpos, int bits, unsigned v)
{
    byte *p = data + (bitpos >> 3);
    switch (bits) {
    case 8:
        *p = byte(v);
        return;
    case 16:
        p[0] = byte(v >> 8);
        p[1] = byte(v);
        return;
    case 12:
        if (bitpos & 7) {
            // The high half of the first byte is the end of the neighbouring sample and must be
            // kept.
            p[0] = byte((p[0] & 0xf0) | ((v >> 8) & 0xf));
            p[1] = byte(v);
        } else {
            p[0] = byte(v >> 4);
            p[1] = byte((p[1] & 0x0f) | ((v & 0xf) << 4));
        }
        return;
    default: {
        const int shift = 8 - int(bitpos & 7) - bits;
        const unsigned mask = ((1u << bits) - 1) << shift;
        *p = byte((*p & ~mask) | ((v << shift) & mask));
        return;
    }
    }
}

// Whether the operation can leave alpha below the maximum: refused on a
// destination without alpha.
bool needs_dest_alpha(int op, bool source_translucent)
{
    // Dissolve mixes source and destination by delta, and is refused on a destination without
    // alpha even when the source is opaque.
    if (op == composite_Dissolve)
        return true;
    if (!source_translucent)
        return false;
    switch (op) {
    case composite_Copy:
    case composite_Sover:
    case composite_Satop:
    case composite_Din:
    case composite_Dout:
    case composite_Datop:
    case composite_Xor:
    case composite_PlusD:
    case composite_PlusL:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Combines num_pixels pixels of one row, the destination being both operand and result. Each pixel
// is taken alpha first (j = 0), then value by value through the same switch. A null source data
// pointer means one constant colour, from source_values and source_alpha. Refused parameters leave
// the row untouched, and 0 pixels succeed.
int composite_values(const qx_composite_row *pdest, const qx_composite_const_row *psource,
                     int values_per_pixel, unsigned num_pixels, const qx_composite_params *pcp)
{
    const int op = pcp->op;
    if (op < 0 || op > composite_last || values_per_pixel < 1 || values_per_pixel > 4)
        qm_return_error(qm_error_rangecheck);
    const int dbits = pdest->bits_per_value, sbits = psource->bits_per_value;
    if (!valid_sample_width(dbits) || !valid_sample_width(sbits))
        qm_return_error(qm_error_rangecheck);
    // Full-scale values, 255 for 8 bits. The formulas divide by smax so that full source alpha
    // acts as 1.
    const long smax = (1L << sbits) - 1, dmax = (1L << dbits) - 1;
    const bool sdata = psource->data != nullptr;
    const bool salpha = sdata && psource->alpha != composite_alpha_none;
    const bool dalpha = pdest->alpha != composite_alpha_none;
    // A source row with its own alpha counts as translucent without a look at its samples.
    // Otherwise the constant alpha must equal full scale to count as opaque.
    if (!dalpha && needs_dest_alpha(op, salpha || long(pcp->source_alpha) != smax))
        qm_return_error(qm_error_rangecheck);

    const int sn = values_per_pixel + (salpha ? 1 : 0), dn = values_per_pixel + (dalpha ? 1 : 0);
    const int sfirst = psource->alpha == composite_alpha_first ? 1 : 0;
    const int dfirst = pdest->alpha == composite_alpha_first ? 1 : 0;
    const double delta = pcp->delta;
    for (unsigned px = 0; px < num_pixels; ++px) {
        // Counted in samples, not bits: with RGB and alpha, pixel 3 of a row with initial_x 2
        // starts at sample 20, which is bit 160 at 8 bits each.
        const long sbase = (long(psource->initial_x) + long(px)) * sn;
        const long dbase = (long(pdest->initial_x) + long(px)) * dn;
        long Sa = long(pcp->source_alpha);
        if (salpha)
            Sa = long(get_sample(psource->data, (sbase + (sfirst ? 0 : values_per_pixel)) * sbits,
                                 sbits));
        // A destination without alpha counts as opaque. Sa and Da are read before the loop below
        // stores anything, so the colour values use the old alpha although the new one is written
        // first.
        const long Da =
            dalpha ? long(get_sample(pdest->data, (dbase + (dfirst ? 0 : values_per_pixel)) * dbits,
                                     dbits))
                   : dmax;
        for (int j = 0; j <= values_per_pixel; ++j) {
            long S, D;
            if (j == 0) {
                S = Sa;
                D = Da;
            } else {
                S = sdata ? long(get_sample(psource->data, (sbase + sfirst + j - 1) * sbits, sbits))
                          : long(pcp->source_values[j - 1]);
                D = long(get_sample(pdest->data, (dbase + dfirst + j - 1) * dbits, dbits));
            }
            long r = 0;
            switch (op) {
            case composite_Clear:
                r = 0;
                break;
            case composite_Copy:
                r = S;
                break;
            case composite_Sover:
                // The source is added unscaled: at 8 bits S = 128, Sa = 128 and D = 200 give 128 +
                // 200 * 127 / 255 = 227, the division rounding down.
                r = S + D * (smax - Sa) / smax;
                break;
            case composite_Sin:
                r = S * Da / smax;
                break;
            case composite_Sout:
                r = S * (dmax - Da) / smax;
                break;
            case composite_Satop:
                r = S * Da / smax + D * (smax - Sa) / smax;
                break;
            case composite_Dover:
                r = S * (dmax - Da) / smax + D;
                break;
            case composite_Din:
                r = D * Sa / smax;
                break;
            case composite_Dout:
                r = D * (smax - Sa) / smax;
                break;
            case composite_Datop:
                r = D * Sa / smax + S * (dmax - Da) / smax;
                break;
            case composite_Xor:
                r = S * (dmax - Da) / smax + D * (smax - Sa) / smax;
                break;
            case composite_PlusD:
                // The sum less full scale, but not below 0: at 8 bits 200 and 100 give 45, while
                // 100 and 100 give 0.
                r = S + D >= dmax ? S + D - dmax : 0;
                break;
            case composite_PlusL:
                r = S + D;
                break;
            case composite_Highlight:
                // Swaps the two highest values, 255 and 254 at 8 bits, and passes other values and
                // alpha through. The destination plays no part.
                r = (j != 0 && (S == dmax || S == dmax - 1)) ? (S ^ 1) : S;
                break;
            case composite_Dissolve: {
                // Delta is the source's share, and dmax / smax brings the source to the
                // destination's scale: at 8 bits on both sides, delta 0.25 with S = 200 and D =
                // 100 gives 50 + 75 = 125.
                const double v = double(S) * (delta * double(dmax) / double(smax)) +
                                 double(D) * (1.0 - delta);
                r = v < 0 ? 0 : long(v);
                break;
            }
            }
            // Results beyond the destination's range (the clamped operations,
            // and any source wider than the destination) keep to its width.
            r = std::clamp(r, 0L, dmax);
            if (j == 0) {
                // Without destination alpha the computed alpha has nowhere to go and is dropped.
                if (dalpha)
                    put_sample(pdest->data, (dbase + (dfirst ? 0 : values_per_pixel)) * dbits,
                               dbits, unsigned(r));
            } else {
                put_sample(pdest->data, (dbase + dfirst + j - 1) * dbits, dbits, unsigned(r));
            }
        }
    }
    return 0;
}

// ---- the compositor object ---------------------------------------------------------------

namespace {

const qm_composite_alpha_t *alpha_of(const qm_composite_t *pcte)
{
    return static_cast<const qm_composite_alpha_t *>(pcte);
}

bool c_alpha_equal(const qm_composite_t *a, const qm_composite_t *b)
{
    if (a->type != b->type)
        return false;
    const auto &pa = alpha_of(a)->params, &pb = alpha_of(b)->params;
    // Delta counts only for Dissolve, so two Sover compositors with different deltas are equal.
    return pa.op == pb.op && (pa.op != composite_Dissolve || pa.delta == pb.delta);
}

// The serialised form is one byte of op, followed for Dissolve by the bytes of delta in the
// machine's own order. When the buffer is too small nothing is written to it and *psize receives
// the size needed, so a caller can try again. On success the size is also the result.
int c_alpha_write(const qm_composite_t *pcte, byte *data, uint *psize, qx_device *)
{
    const auto &p = alpha_of(pcte)->params;
    const uint need = p.op == composite_Dissolve ? 5 : 1;
    if (*psize < need) {
        *psize = need;
        qm_return_error(qm_error_rangecheck);
    }
    data[0] = byte(p.op);
    if (p.op == composite_Dissolve)
        std::memcpy(data + 1, &p.delta, sizeof(float));
    *psize = need;
    return int(need);
}

// Reverses c_alpha_write. The result is the number of bytes used, 1 or 5, which lets a caller step
// past them. Short input or an op above composite_last gives a rangecheck before anything is
// allocated.
int c_alpha_read(qm_composite_t **ppcte, const byte *data, uint size, qm_memory_t *mem)
{
    if (size < 1 || data[0] > composite_last)
        qm_return_error(qm_error_rangecheck);
    qm_composite_alpha_params_t params{data[0], 0.0f};
    uint used = 1;
    if (params.op == composite_Dissolve) {
        if (size < 5)
            qm_return_error(qm_error_rangecheck);
        std::memcpy(&params.delta, data + 1, sizeof(float));
        used = 5;
    }
    int code = qm_create_composite_alpha(ppcte, &params, mem);
    return code < 0 ? code : int(used);
}

void init_compositor_device(qx_device_composite_alpha *cdev, qx_device *target, qm_memory_t *mem,
                            const qm_composite_alpha_params_t &params);

// Puts a compositing device in front of dev. For Copy the result is dev itself, so a caller can't
// take *pcdev for a new device. When allocation fails *pcdev is left as it was.
int c_alpha_create_default_compositor(const qm_composite_t *pcte, qx_device **pcdev, qx_device *dev,
                                      qm_imager_state *, qm_memory_t *mem, qx_device *)
{
    const auto &params = alpha_of(pcte)->params;
    if (params.op == composite_Copy) {
        *pcdev = dev;  // a plain copy needs no compositing device
        return 0;
    }
    auto *cdev = static_cast<qx_device_composite_alpha *>(
        qm_alloc_struct(mem, &st_device_composite_alpha, "create default alpha compositor"));
    if (cdev == nullptr)
        qm_return_error(qm_error_VMerror);
    init_compositor_device(cdev, dev, mem, params);
    *pcdev = cdev;
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_composite_alpha = {sizeof(qm_composite_alpha_t),
                                                    "qm_composite_alpha_t",
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr};

// The address of this table identifies alpha compositors: c_alpha_equal compares it. Procedures
// not set here keep their defaults.
constinit const qm_compositor_type qm_composite_alpha_type = {
    QX_COMPOSITOR_ALPHA, qm_compositor_procs_with_defaults([](qm_compositor_procs &p) {
        p.create_default_compositor = c_alpha_create_default_compositor;
        p.equal = c_alpha_equal;
        p.write = c_alpha_write;
        p.read = c_alpha_read;
    })};

// Makes a compositor with a reference count of 1. The parameters are copied, so the caller's
// struct may go away, and on failure *ppcte is not touched.
int qm_create_composite_alpha(qm_composite_t **ppcte, const qm_composite_alpha_params_t *params,
                              qm_memory_t *mem)
{
    auto *pcte = static_cast<qm_composite_alpha_t *>(
        qm_alloc_struct(mem, &st_composite_alpha, "qm_create_composite_alpha"));
    if (pcte == nullptr)
        qm_return_error(qm_error_VMerror);
    pcte->type = &qm_composite_alpha_type;
    pcte->id = qm_next_ids(mem, 1);
    rc_init_free(pcte, mem, 1, rc_free_struct_only);
    pcte->params = *params;
    *ppcte = pcte;
    return 0;
}

// ---- the device ------------------------------------------------------------------------------

namespace {

inline qx_device_composite_alpha *cadev(qx_device *dev)
{
    return static_cast<qx_device_composite_alpha *>(dev);
}

// Premultiplies 16-bit values by the alpha's high byte and packs them with it.
qx_color_index dca_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                       qx_color_value b, qx_color_value alpha)
{
    const unsigned a = alpha >> 8;
    // An alpha with high byte 0xff takes the value's high byte directly. Below that the value is
    // scaled with rounding: v = 65535 and a = 128 give (8388480 + 32767) / 65535 = 128.
    auto scale = [&](unsigned v) -> qx_color_index {
        return alpha > 0xfeff ? (v >> 8) : (qx_color_index(v) * a + 32767) / 65535;
    };
    if (dev->color_info.num_components == 1) {
        const unsigned lum = (30u * r + 59u * g + 11u * b + 50u) / 100u;
        return scale(lum) << 8 | (alpha > 0xfeff ? 0xff : a);
    }
    // Alpha sits in the low byte of both layouts, gray with alpha in 16 bits or RGB with alpha in
    // 32, and dca_map_color_rgb relies on that.
    return scale(r) << 24 | scale(g) << 16 | scale(b) << 8 | (alpha > 0xfeff ? 0xff : a);
}

qx_color_index dca_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    return dca_map_rgb_alpha_color(dev, cv[0], cv[1], cv[2], qx_max_color_value);
}

// Un-premultiplies an 8-bit value of alpha a into a 16-bit one.
qx_color_value unmultiply(unsigned c, unsigned a)
{
    if (a == 255)
        return qx_color_value(c * 257);
    // Avoids a division by 0. No colour can be recovered at zero alpha, so the value becomes 0.
    if (a == 0)
        return 0;
    // c = 64 and a = 128 give (64 * 65535 + 64) / 128 = 32768. A c above a would pass the maximum,
    // hence the limit.
    return qx_color_value(
        std::min<unsigned long>((c * 257ul * 255ul + a / 2) / a, qx_max_color_value));
}

int dca_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const unsigned a = unsigned(color & 0xff);
    if (dev->color_info.num_components == 1) {
        rgb[0] = rgb[1] = rgb[2] = unmultiply(unsigned(color >> 8) & 0xff, a);
        return 0;
    }
    rgb[0] = unmultiply(unsigned(color >> 24) & 0xff, a);
    rgb[1] = unmultiply(unsigned(color >> 16) & 0xff, a);
    rgb[2] = unmultiply(unsigned(color >> 8) & 0xff, a);
    return 0;
}

int dca_map_color_rgb_alpha(qx_device *dev, qx_color_index color, qx_color_value rgba[4])
{
    rgba[3] = qx_color_value((color & 0xff) * 257);
    return dca_map_color_rgb(dev, color, rgba);
}

// Leaves the target open and frees nothing. Only the close entry changes, so a second close runs
// the default procedure.
int dca_close(qx_device *dev)
{
    // The record itself goes with its last reference (the graphics state
    // holding it lets go when the previous device is made current again).
    dev->procs.close_device = qx_default_close_device;
    return 0;
}

// Owns the row buffers of dca_fill_rectangle, so they are released on each way out. Either may be
// null when its allocation failed.
struct row_buffers {
    qm_memory_t *mem;
    byte *std = nullptr, *native = nullptr;
    ~row_buffers()
    {
        if (native)
            qm_free_object(mem, native, "dca_fill_rectangle(native)");
        if (std)
            qm_free_object(mem, std, "dca_fill_rectangle(std)");
    }
};

// Composites a constant colour with what the target already holds: a row is read, combined by
// composite_values and, if the read gave a copy, written back. Rows done before a failing one stay
// changed.
int dca_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_composite_alpha *cdev = cadev(dev);
    qx_device *target = cdev->target;
    if (target == nullptr)
        qm_return_error(qm_error_unknownerror);
    // Clip to the device.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, dev->width - x);
    h = std::min(h, dev->height - y);
    if (w <= 0 || h <= 0)
        return 0;

    qm_memory_t *mem = dev->memory != nullptr ? dev->memory : target->memory;
    row_buffers bufs{mem};
    bufs.std = qm_alloc_bytes(mem, uint((long(dev->color_info.depth) * w + 7) / 8) + 8,
                              "dca_fill_rectangle(std)");
    bufs.native = qm_alloc_bytes(mem, uint((long(target->color_info.depth) * w + 7) / 8) + 8,
                                 "dca_fill_rectangle(native)");
    if (bufs.std == nullptr || bufs.native == nullptr)
        qm_return_error(qm_error_VMerror);

    qx_color_value rgba[4];
    int code = dev->procs.map_color_rgb_alpha(dev, color, rgba);
    if (code < 0)
        return code;
    qx_composite_params cp{};
    cp.op = cdev->params.op;
    cp.delta = cp.op == composite_Dissolve ? cdev->params.delta : 0.0f;
    // The source is declared 8 bits wide below, so the high byte of each 16-bit value is passed
    // on.
    cp.source_alpha = rgba[3] >> 8;
    for (int i = 0; i < 3; ++i)
        cp.source_values[i] = rgba[i] >> 8;
    const qx_composite_const_row source{nullptr, 8, 0, composite_alpha_none};
    const int ncomp = dev->color_info.num_components;

    for (int row = y; row < y + h && code >= 0; ++row) {
        qx_get_bits_params params{};
        // Lists what the caller can accept. The target may return its own bits or a copy in
        // bufs.std, and the options are read again afterwards to see which form came back.
        params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_ALPHA_LAST | QX_GB_DEPTH_8 |
                         QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY | QX_GB_RETURN_POINTER |
                         QX_GB_ALIGN_ANY | QX_GB_OFFSET_0 | QX_GB_OFFSET_ANY | QX_GB_RASTER_ANY;
        params.data[0] = bufs.std;
        const qm_int_rect rect{{x, row}, {x + w, row + 1}};
        code = target->procs.get_bits_rectangle(target, &rect, &params, nullptr);
        if (code < 0)
            break;
        // With QX_GB_OFFSET_0 the row starts at pixel 0, otherwise x_offset says how many pixels
        // precede it.
        const int initial_x = (params.options & QX_GB_OFFSET_0) ? 0 : params.x_offset;
        const qx_composite_row dest{params.data[0], 8, initial_x,
                                    (params.options & QX_GB_ALPHA_LAST)    ? composite_alpha_last
                                    : (params.options & QX_GB_ALPHA_FIRST) ? composite_alpha_first
                                                                           : composite_alpha_none};
        // On a target without alpha, Dissolve, or Sover with a translucent colour, ends the fill
        // here with a rangecheck.
        code = composite_values(&dest, &source, ncomp, unsigned(w), &cp);
        if (code < 0)
            break;
        if (params.data[0] == bufs.std) {
            // The row came back as a copy: convert it to the target's own
            // format and write it back.
            qx_get_bits_params native{};
            native.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                             QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD |
                             (params.options & QX_GB_ALPHA_ALL) |
                             (params.options & QX_GB_DEPTH_ALL);
            native.data[0] = bufs.native;
            qx_get_bits_params stored = params;
            // This describes the row now in bufs.std as the input of the conversion, so its return
            // options are narrowed to a copy.
            stored.options = (params.options & ~QX_GB_RETURN_ALL) | QX_GB_RETURN_COPY;
            code = qx_get_bits_copy(target, initial_x, w, 1, &native, &stored, bufs.std, 0);
            if (code < 0)
                break;
            code =
                target->procs.copy_color(target, bufs.native, 0, 0, qx_no_bitmap_id, x, row, w, 1);
        }
    }
    return code;
}

// Reports one pointer, the target, and index 1 ends the enumeration. dca_reloc_ptrs must cover the
// same field, or a moved target would leave a stale pointer.
qm_ptr_type_t dca_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                            qm_memory_type_ptr_t, gc_state_t *)
{
    if (index != 0)
        return nullptr;
    pep->ptr = qx_device_enum_ptr(static_cast<const qx_device_composite_alpha *>(obj)->target);
    return &ptr_struct_procs;
}

void dca_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *cdev = static_cast<qx_device_composite_alpha *>(obj);
    cdev->target = qx_device_reloc_ptr(cdev->target, gcst);
}

// Applied to the prototype and again to each new device after qx_device_copy_params. encode_color
// and decode_color are the RGB mapping functions, so both pairs share one packed layout.
constexpr void set_compositor_procs(qx_device_procs &p)
{
    p.close_device = dca_close;
    p.map_rgb_color = dca_map_rgb_color;
    p.map_color_rgb = dca_map_color_rgb;
    p.fill_rectangle = dca_fill_rectangle;
    p.copy_mono = qx_default_copy_mono;
    p.copy_color = qx_default_copy_color;
    p.copy_alpha = qx_default_copy_alpha;
    p.map_rgb_alpha_color = dca_map_rgb_alpha_color;
    p.map_color_rgb_alpha = dca_map_color_rgb_alpha;
    p.map_cmyk_color = cmyk_8bit_map_cmyk_color;
    p.encode_color = dca_map_rgb_color;
    p.decode_color = dca_map_color_rgb;
    p.create_compositor = qx_no_create_compositor;
}

constexpr qx_device_composite_alpha make_prototype()
{
    qx_device_composite_alpha d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_composite_alpha), nullptr,
                                                     "alpha compositor", 0, 0, 72, 72,
                                                     qx_dci_rgb(32, 255, 256));
    d.stype = &st_device_composite_alpha;
    qx_device_procs &p = d.procs;
    set_compositor_procs(p);
    p.get_initial_matrix = qx_forward_get_initial_matrix;
    p.get_params = qx_forward_get_params;
    p.put_params = qx_forward_put_params;
    p.get_xfont_procs = qx_forward_get_xfont_procs;
    p.get_xfont_device = qx_forward_get_xfont_device;
    p.get_page_device = qx_forward_get_page_device;
    p.get_band = qx_forward_get_band;
    p.get_clipping_box = qx_forward_get_clipping_box;
    p.get_bits_rectangle = qx_forward_get_bits_rectangle;
    return d;
}

// Turns raw storage into an open device, and the order matters. Copying the target's parameters
// replaces colour procedures and colour information, so this device's own are set after it. The
// target is attached before the remaining procedures are filled in.
void init_compositor_device(qx_device_composite_alpha *cdev, qx_device *target, qm_memory_t *mem,
                            const qm_composite_alpha_params_t &params)
{
    qx_device_init(cdev, &qdev_composite_alpha_device, mem, true);
    cdev->target = nullptr;
    qx_device_copy_params(cdev, target);
    set_compositor_procs(cdev->procs);  // the copy took the target's colour procedures
    qx_device_color_info &ci = cdev->color_info;
    const int ncomp = ci.num_components;
    // One component gives 16 bits and three give 32, which leaves the low byte for alpha as
    // dca_map_rgb_alpha_color packs it.
    ci.depth = std::uint8_t(ncomp == 4 ? 32 : 8 * ncomp + 8);
    ci.max_gray = ci.max_color = 255;
    ci.dither_grays = ci.dither_colors = 256;
    // A packed colour byte depends on alpha as well as on its own component, so the components are
    // not independent.
    ci.separable_and_linear = QX_CINFO_SEP_LIN_NONE;
    qx_device_set_target(cdev, target);
    qx_device_fill_in_procs(cdev);
    cdev->params = params;
    // Marked open directly, without a call to an open procedure.
    cdev->is_open = true;
}

}  // namespace

const qm_memory_struct_type_t st_device_composite_alpha = {sizeof(qx_device_composite_alpha),
                                                           "qx_device_composite_alpha",
                                                           nullptr,
                                                           nullptr,
                                                           dca_enum_ptrs,
                                                           dca_reloc_ptrs,
                                                           qx_device_finalize,
                                                           nullptr};

constinit const qx_device_composite_alpha qdev_composite_alpha_device = make_prototype();
