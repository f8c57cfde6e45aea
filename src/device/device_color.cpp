// The standard colour-model maps, encoders, decoders and older colour
// procedures that devices inherit, and the cached black and white.
#include "device/device_color.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device.h"
#include "device/imager_head.h"

// ---------------------------------------------------------- conversions

frac color_rgb_to_gray(frac r, frac g, frac b)
{
    // The weights add up to 100 and the 50 rounds to nearest, so equal inputs come back unchanged:
    // r = g = b = v gives (100v + 50) / 100 = v.
    return (frac)((r * 30 + g * 59 + b * 11 + 50) / 100);
}

frac color_cmyk_to_gray(frac c, frac m, frac y, frac k)
{
    // The three inks are weighted as if they were red, green and blue, giving the amount of light
    // they remove together. The comparison below stops the result at 0 when that exceeds what
    // black leaves.
    const int not_gray = color_rgb_to_gray(c, m, y);
    return (frac)((frac_1 - k < not_gray) ? 0 : frac_1 - k - not_gray);
}

// Subtracts inks from white, with exact shortcuts for no black and full black. Only the values in
// between depend on the compatibility mode, which is looked up through mem; a null mem means the
// plain subtractive form. The imager state parameter is not used, so callers may pass null for it.
void color_cmyk_to_rgb(frac c, frac m, frac y, frac k, const qm_imager_state *, frac rgb[3],
                       qm_memory_t *mem)
{
    if (k == 0) {
        rgb[0] = (frac)(frac_1 - c);
        rgb[1] = (frac)(frac_1 - m);
        rgb[2] = (frac)(frac_1 - y);
        return;
    }
    if (k == frac_1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    if (mem != nullptr && qm_currentcpsimode(mem)) {
        // The product form of the compatibility mode.
        const frac ink[3] = {c, m, y};
        for (int i = 0; i < 3; ++i) {
            // Each component is (1 - ink) * (1 - k). The product is formed in 32 unsigned bits,
            // and the shifts on the next line bring it back to frac scale without a division.
            const std::uint32_t p = (std::uint32_t)(frac_1 - ink[i]) * (std::uint32_t)(frac_1 - k);
            rgb[i] = (frac)(((p >> 3) + (p >> 15) + 1) >> 12);
        }
        return;
    }
    // Black and the ink are taken off together, so the sum can pass full coverage. The test gives
    // 0 there rather than a negative frac: with k at 3/4 and c at 1/2, not_k is 1/4 and red is 0.
    const int not_k = frac_1 - k;
    rgb[0] = (frac)(c > not_k ? 0 : not_k - c);
    rgb[1] = (frac)(m > not_k ? 0 : not_k - m);
    rgb[2] = (frac)(y > not_k ? 0 : not_k - y);
}

// Looks v up in a 256-entry table, interpolating linearly between neighbours. The shifts turn v
// into an entry number i, and base is the frac value that entry stands for. For v = 1000, t
// becomes 997, i is 7, base is 899 and r is 101, so the result lies 101/128 of the way from
// values[7] to values[8].
frac qx_color_frac_map(frac v, const frac *values)
{
    int t = v + (v >> 12);
    t = t - (t >> 8);
    const int i = t >> 7;
    const int base = (i << 7) + (t >> 8) - (t >> 12);
    const int r = v - base;
    // An exact hit needs no interpolation, and the last entry has no successor, so i >= 255 must
    // return before values[i + 1] is read. For v = 32760, i is 255 and r is 0.
    if (r == 0 || i >= 255)
        return values[i > 255 ? 255 : i];
    return (frac)(values[i] + ((r * (values[i + 1] - values[i])) >> 7));
}

// A black-generation or removal map applied to k (k itself for the identity).
static frac apply_bg_ucr(const qx_transfer_map *pmap, frac k)
{
    // The identity is recognised by its procedure pointer, so k passes through exactly and the
    // table is not read.
    return pmap->proc == qm_identity_transfer ? k : qx_color_frac_map(k, pmap->values);
}

// Takes the complements of r, g and b as inks and their minimum k0 as the gray part. Black
// generation turns k0 into the black ink, and undercolor removal turns it into u, the amount taken
// off the other three. The two maps are independent, so black may be added without anything being
// removed.
void color_rgb_to_cmyk(frac r, frac g, frac b, const qm_imager_state *pis, frac cmyk[4],
                       qm_memory_t *mem)
{
    const frac c = (frac)(frac_1 - r), m = (frac)(frac_1 - g), y = (frac)(frac_1 - b);
    const frac k0 = std::min({c, m, y});
    frac black, u;
    if (pis == nullptr) {
        // With no state there are no maps, so the whole gray part moves into black.
        black = u = k0;
    } else {
        const qx_imager_head *head = qx_imager(pis);
        // A missing black generation map means no black ink at all, not the identity.
        black = head->black_generation == nullptr ? frac_0
                                                  : apply_bg_ucr(head->black_generation, k0);
        // A missing removal map means nothing is taken off: the complements go out whole, along
        // with any black generated above.
        if (head->undercolor_removal == nullptr) {
            cmyk[0] = c;
            cmyk[1] = m;
            cmyk[2] = y;
            cmyk[3] = black;
            return;
        }
        u = apply_bg_ucr(head->undercolor_removal, k0);
    }
    // Full removal has to be handled before the compatibility branch, where f would be 0 and used
    // as a divisor.
    if (u == frac_1) {
        cmyk[0] = cmyk[1] = cmyk[2] = 0;
    } else if (u == 0) {
        cmyk[0] = c;
        cmyk[1] = m;
        cmyk[2] = y;
    } else if (mem != nullptr && qm_currentcpsimode(mem)) {
        // f is the share of light left after removal, and each ink becomes 1 - add / f. With u at
        // one half and r at one half, the quotient is 1 and cyan is 0. The result is clamped at
        // both ends, since add may exceed f and a negative u makes f larger than 1.
        const float f = (float)(frac_1 - u) / frac_1;
        const frac add[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) {
            const float v = frac_1 - add[i] / f;
            cmyk[i] = v <= 0 ? frac_0 : v >= frac_1 ? frac_1 : (frac)v;
        }
    } else {
        // A negative u adds ink instead of removing it. The limit is then lowered so that ink - u
        // cannot pass frac_1: with u at -1/4, any ink above 3/4 becomes full.
        const int limit = u < 0 ? frac_1 + u : frac_1;
        const frac ink[3] = {c, m, y};
        for (int i = 0; i < 3; ++i)
            cmyk[i] = ink[i] < u ? frac_0 : ink[i] > limit ? frac_1 : (frac)(ink[i] - u);
    }
    cmyk[3] = black;
}

// ------------------------------------------------------ colour-model maps

void gray_cs_to_gray_cm(qx_device *, frac gray, frac out[]) { out[0] = gray; }
void rgb_cs_to_gray_cm(qx_device *, const qm_imager_state *, frac r, frac g, frac b, frac out[])
{
    out[0] = color_rgb_to_gray(r, g, b);
}
void cmyk_cs_to_gray_cm(qx_device *, frac c, frac m, frac y, frac k, frac out[])
{
    out[0] = color_cmyk_to_gray(c, m, y, k);
}
void gray_cs_to_rgb_cm(qx_device *, frac gray, frac out[]) { out[0] = out[1] = out[2] = gray; }
void rgb_cs_to_rgb_cm(qx_device *, const qm_imager_state *, frac r, frac g, frac b, frac out[])
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
}
void cmyk_cs_to_rgb_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    // The null state is harmless because the conversion ignores it; the compatibility mode still
    // applies through the device's memory.
    color_cmyk_to_rgb(c, m, y, k, nullptr, out, dev->memory);
}
// Gray is printed with black ink alone, so the value is inverted and the other inks stay at 0.
void gray_cs_to_cmyk_cm(qx_device *, frac gray, frac out[])
{
    out[0] = out[1] = out[2] = 0;
    out[3] = (frac)(frac_1 - gray);
}
void rgb_cs_to_cmyk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                       frac out[])
{
    // With a state, its black generation and undercolor removal decide the split. Without one, the
    // code below moves the whole gray part into black by plain subtraction, whatever the
    // compatibility mode, so at least one of the first three outputs is 0.
    if (pis != nullptr) {
        color_rgb_to_cmyk(r, g, b, pis, out, dev->memory);
        return;
    }
    const frac c = (frac)(frac_1 - r), m = (frac)(frac_1 - g), y = (frac)(frac_1 - b);
    const frac k = std::min({c, m, y});
    out[0] = (frac)(c - k);
    out[1] = (frac)(m - k);
    out[2] = (frac)(y - k);
    out[3] = k;
}
void cmyk_cs_to_cmyk_cm(qx_device *, frac c, frac m, frac y, frac k, frac out[])
{
    out[0] = c;
    out[1] = m;
    out[2] = y;
    out[3] = k;
}

// The entries are positional: the map for a gray source, then RGB, then CMYK. The name of each
// table gives the device model the maps write, and so how many outputs they fill.
const qx_cm_map_procs DeviceGray_procs = {gray_cs_to_gray_cm, rgb_cs_to_gray_cm,
                                          cmyk_cs_to_gray_cm};
const qx_cm_map_procs DeviceRGB_procs = {gray_cs_to_rgb_cm, rgb_cs_to_rgb_cm, cmyk_cs_to_rgb_cm};
const qx_cm_map_procs DeviceCMYK_procs = {gray_cs_to_cmyk_cm, rgb_cs_to_cmyk_cm,
                                          cmyk_cs_to_cmyk_cm};

// In this model the fourth component holds a gray level, not an ink amount, so it is stored
// without inversion, unlike in gray_cs_to_cmyk_cm.
void gray_cs_to_rgbk_cm(qx_device *, frac gray, frac out[])
{
    out[0] = out[1] = out[2] = 0;
    out[3] = gray;
}
void rgb_cs_to_rgbk_cm(qx_device *, const qm_imager_state *, frac r, frac g, frac b, frac out[])
{
    // Neutral colours go to the fourth component alone and all others to the first three alone, so
    // the two groups are not mixed. The test is exact equality; a difference of one step already
    // counts as colour.
    if (r == g && g == b) {
        out[0] = out[1] = out[2] = 0;
        out[3] = r;
    } else {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = 0;
    }
}
void cmyk_cs_to_rgbk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    // Pure black ink is a gray, so it becomes a level directly. Other mixes go through RGB, where
    // equal inks still end up neutral and are caught by rgb_cs_to_rgbk_cm.
    if (c == 0 && m == 0 && y == 0) {
        out[0] = out[1] = out[2] = 0;
        out[3] = (frac)(frac_1 - k);
        return;
    }
    frac rgb[3];
    color_cmyk_to_rgb(c, m, y, k, nullptr, rgb, dev->memory);
    rgb_cs_to_rgbk_cm(dev, nullptr, rgb[0], rgb[1], rgb[2], out);
}
const qx_cm_map_procs DeviceRGBK_procs = {gray_cs_to_rgbk_cm, rgb_cs_to_rgbk_cm,
                                          cmyk_cs_to_rgbk_cm};

const qx_cm_map_procs *qx_default_DevGray_get_color_mapping_procs(const qx_device *)
{
    return &DeviceGray_procs;
}
const qx_cm_map_procs *qx_default_DevRGB_get_color_mapping_procs(const qx_device *)
{
    return &DeviceRGB_procs;
}
const qx_cm_map_procs *qx_default_DevCMYK_get_color_mapping_procs(const qx_device *)
{
    return &DeviceCMYK_procs;
}
const qx_cm_map_procs *qx_default_DevRGBK_get_color_mapping_procs(const qx_device *)
{
    return &DeviceRGBK_procs;
}
const qx_cm_map_procs *qx_error_get_color_mapping_procs(const qx_device *dev)
{
    emprintf_program_ident(dev->memory, qm_program_name(), qm_revision_number());
    errprintf(dev->memory, "No get_color_mapping_procs proc defined for device '%s'\n", dev->dname);
    // After reporting, a usable table is still returned so that the caller can go on. Every count
    // other than 1 or 3 gets the CMYK maps, which write four values, so the output array needs
    // room for four even on a two-component device.
    switch (dev->color_info.num_components) {
    case 1:
        return &DeviceGray_procs;
    case 3:
        return &DeviceRGB_procs;
    default:
        return &DeviceCMYK_procs;
    }
}

// -------------------------------------------------- component name lookup

static int comp_index(const char *pname, int name_size, const char *const names[], int count)
{
    // The lengths are compared first, so pname needs no terminating zero and memcmp stays within
    // both strings. Matching is case-sensitive.
    for (int i = 0; i < count; ++i)
        if ((int)std::strlen(names[i]) == name_size && std::memcmp(pname, names[i], name_size) == 0)
            return i;
    return -1;
}
int qx_default_DevGray_get_color_comp_index(qx_device *, const char *pname, int name_size, int)
{
    // Both spellings name the same component, so a match at either position is folded to 0.
    static const char *const gray[] = {"Gray", "Grey"};
    return comp_index(pname, name_size, gray, 2) >= 0 ? 0 : -1;
}
int qx_default_DevRGB_get_color_comp_index(qx_device *, const char *pname, int name_size, int)
{
    static const char *const rgb[] = {"Red", "Green", "Blue"};
    return comp_index(pname, name_size, rgb, 3);
}
int qx_default_DevCMYK_get_color_comp_index(qx_device *, const char *pname, int name_size, int)
{
    static const char *const cmyk[] = {"Cyan", "Magenta", "Yellow", "Black"};
    return comp_index(pname, name_size, cmyk, 4);
}
int qx_default_DevRGBK_get_color_comp_index(qx_device *, const char *pname, int name_size, int)
{
    static const char *const rgbk[] = {"Red", "Green", "Blue", "Black"};
    return comp_index(pname, name_size, rgbk, 4);
}
int qx_error_get_color_comp_index(qx_device *, const char *, int, int) { return -1; }

// ------------------------------------------------------ encoders, decoders

qx_color_index qx_default_encode_color(qx_device *dev, const qx_color_value colors[])
{
    const qx_device_color_info &ci = dev->color_info;
    qx_color_index color = 0;
    const int ncomp = std::min(ci.num_components, QX_DEVICE_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < ncomp; ++i) {
        const int bits = ci.comp_bits[i];
        // Components that have no bits, or whose width or position would make the shifts below
        // invalid, are left out of the index.
        if (bits == 0 || bits > 16 || ci.comp_shift[i] >= qx_color_index_bits)
            continue;
        // Keeps the top bits of each 16-bit value: with 8 bits at shift 16, 0xABCD contributes
        // 0xAB0000.
        color |= (qx_color_index)(colors[i] >> (16 - bits)) << ci.comp_shift[i];
    }
    return color;
}

int qx_default_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    const qx_device_color_info &ci = dev->color_info;
    const int ncomp = std::min(ci.num_components, QX_DEVICE_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < ncomp; ++i) {
        const int bits = ci.comp_bits[i];
        if (bits == 0 || bits > 16 || ci.comp_shift[i] >= qx_color_index_bits) {
            out[i] = 0;
            continue;
        }
        const unsigned v = (unsigned)((color & ci.comp_mask[i]) >> ci.comp_shift[i]);
        // Widens a field to 16 bits by multiplying, then adds its high bits to make up for the
        // truncated division, so a full field reaches exactly 65535. For 5 bits the factor is 2114
        // and low_shift is 4: 31 * 2114 + 1 = 65535. For 8 bits the factor is 257 and the added
        // term is 0.
        const unsigned factor = 65535u / ((1u << bits) - 1);
        const int low_shift = bits - (16 % bits);
        out[i] = (qx_color_value)(v * factor + (v >> low_shift));
    }
    return 0;
}

qx_color_index qx_default_gray_fast_encode(qx_device *dev, const qx_color_value colors[])
{
    // Shifts the gray value to fit the pixel depth, which assumes that all depth bits carry gray.
    // Depths above 16 put the value in the top bits and leave the low ones 0.
    const int depth = dev->color_info.depth;
    if (depth == 0)
        return 0;
    if (depth > 16)
        return (qx_color_index)colors[0] << (depth - 16);
    return colors[0] >> (16 - depth);
}

qx_color_index qx_default_gray_encode(qx_device *dev, const qx_color_value colors[])
{
    // Splits the input into max_gray + 1 equal bins, so 0xffff gives max_gray and not one more.
    // The product is formed in the wide index type to avoid overflow.
    return ((qx_color_index)colors[0] * ((qx_color_index)dev->color_info.max_gray + 1)) >> 16;
}

qx_color_index qx_backwards_compatible_gray_encode(qx_device *dev, const qx_color_value colors[])
{
    // Lets a gray device that only supplies the older map_rgb_color procedure be used as an
    // encoder, by repeating the gray as all three components.
    const qx_color_value rgb[3] = {colors[0], colors[0], colors[0]};
    return dev->procs.map_rgb_color(dev, rgb);
}

qx_color_index qx_error_encode_color(qx_device *, const qx_color_value[])
{
    return qx_no_color_index;
}

int qx_error_decode_color(qx_device *dev, qx_color_index, qx_color_value out[])
{
    const int ncomp = dev->color_info.num_components;
    if (ncomp < 0)
        qm_return_error(qm_error_rangecheck);
    // The outputs are cleared even though the call fails, so a caller that ignores the error reads
    // zeros.
    for (int i = 0; i < std::min(ncomp, QX_DEVICE_COLOR_MAX_COMPONENTS); ++i)
        out[i] = 0;
    qm_return_error(qm_error_rangecheck);
}

// ------------------------------------------------------ older procedures

qx_color_index qx_default_w_b_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    // The or of the components has its top bit set when at least one is 0x8000 or more, so any one
    // bright component gives white (1). The clamp means a one-component device has only cv[0]
    // read.
    qx_color_value any = 0;
    const int ncomp = std::clamp(dev->color_info.num_components, 1, 3);
    for (int i = 0; i < ncomp; ++i)
        any |= cv[i];
    return (any & 0x8000) ? 1 : 0;
}

int qx_default_w_b_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = color ? qx_max_color_value : 0;
    return 0;
}

qx_color_index qx_default_rgb_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const int depth = dev->color_info.depth;
    if (depth == 24)
        return ((qx_color_index)(cv[0] >> 8) << 16) | ((qx_color_index)(cv[1] >> 8) << 8) |
               (cv[2] >> 8);
    // Each component gets a third of the depth, with spare bits left at the top: depth 16 gives n
    // = 5 and uses 15 bits. The clamp keeps at least one bit each and no more than the 16 a value
    // has.
    const int n = std::clamp(depth / 3, 1, 16);
    const int drop = 16 - n;
    return ((qx_color_index)(cv[0] >> drop) << (2 * n)) + ((qx_color_index)(cv[1] >> drop) << n) +
           (cv[2] >> drop);
}

int qx_default_rgb_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const int depth = dev->color_info.depth;
    if (depth == 24) {
        rgb[0] = (qx_color_value)(((color >> 16) & 0xff) * 257);
        rgb[1] = (qx_color_value)(((color >> 8) & 0xff) * 257);
        rgb[2] = (qx_color_value)((color & 0xff) * 257);
        return 0;
    }
    const int n = std::clamp(depth / 3, 1, 16);
    // Must split the index with the same n as qx_default_rgb_map_rgb_color. Scaling by 0xffff /
    // mask, multiplying first, takes a full field to 0xffff.
    const qx_color_index mask = ((qx_color_index)1 << n) - 1;
    rgb[0] = (qx_color_value)(((color >> (2 * n)) & mask) * 0xffff / mask);
    rgb[1] = (qx_color_value)(((color >> n) & mask) * 0xffff / mask);
    rgb[2] = (qx_color_value)((color & mask) * 0xffff / mask);
    return 0;
}

qx_color_index qx_default_map_cmyk_color(qx_device *dev, const qx_color_value cv[])
{
    frac rgb[3];
    color_cmyk_to_rgb(cv2frac(cv[0]), cv2frac(cv[1]), cv2frac(cv[2]), cv2frac(cv[3]), nullptr, rgb,
                      dev->memory);
    const qx_color_value v[3] = {frac2cv(rgb[0]), frac2cv(rgb[1]), frac2cv(rgb[2])};
    return dev->procs.map_rgb_color(dev, v);
}

qx_color_index qx_default_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                              qx_color_value b, qx_color_value)
{
    // The alpha argument is dropped, so colours map as if opaque.
    const qx_color_value v[3] = {r, g, b};
    return dev->procs.map_rgb_color(dev, v);
}

int qx_default_map_color_rgb_alpha(qx_device *dev, qx_color_index color, qx_color_value rgba[4])
{
    // The device procedure fills only the first three entries, so the alpha is set here, as fully
    // opaque.
    rgba[3] = qx_max_color_value;
    return dev->procs.map_color_rgb(dev, color, rgba);
}

qx_color_index cmyk_1bit_map_cmyk_color(qx_device *, const qx_color_value cv[])
{
    // Each ink is on from 0x8000 upwards. Cyan is bit 3, magenta bit 2, yellow bit 1 and black bit
    // 0; both decoders for this layout rely on that order.
    return ((cv[0] >> 15) << 3) | ((cv[1] >> 15) << 2) | ((cv[2] >> 15) << 1) | (cv[3] >> 15);
}

int cmyk_1bit_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // Black hides the other inks, so it is tested first. Otherwise each ink bit switches off its
    // complement, cyan removing red and so on.
    if (color & 1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return 0;
    }
    rgb[0] = (color & 8) ? 0 : qx_max_color_value;
    rgb[1] = (color & 4) ? 0 : qx_max_color_value;
    rgb[2] = (color & 2) ? 0 : qx_max_color_value;
    return 0;
}

qx_color_index cmyk_8bit_map_cmyk_color(qx_device *, const qx_color_value cv[])
{
    return ((qx_color_index)(cv[0] >> 8) << 24) | ((qx_color_index)(cv[1] >> 8) << 16) |
           ((qx_color_index)(cv[2] >> 8) << 8) | (cv[3] >> 8);
}

qx_color_index cmyk_16bit_map_cmyk_color(qx_device *, const qx_color_value cv[])
{
    const qx_color_index color = ((qx_color_index)cv[0] << 48) | ((qx_color_index)cv[1] << 32) |
                                 ((qx_color_index)cv[2] << 16) | cv[3];
    // Four 16-bit inks can fill the whole index, so a real colour may equal the reserved no-colour
    // value. It is moved to the neighbouring index so that it is not taken for a missing colour.
    return color == qx_no_color_index ? color - 1 : color;
}

int cmyk_1bit_map_color_cmyk(qx_device *, qx_color_index color, qx_color_value out[4])
{
    out[0] = (color & 8) ? qx_max_color_value : 0;
    out[1] = (color & 4) ? qx_max_color_value : 0;
    out[2] = (color & 2) ? qx_max_color_value : 0;
    out[3] = (color & 1) ? qx_max_color_value : 0;
    return 0;
}

int cmyk_8bit_map_color_cmyk(qx_device *, qx_color_index color, qx_color_value out[4])
{
    // Cyan sits in the top byte. Multiplying by 257 repeats the byte in both halves, so 0xff
    // becomes 0xffff.
    for (int i = 0; i < 4; ++i)
        out[i] = (qx_color_value)(((color >> (24 - 8 * i)) & 0xff) * 257);
    return 0;
}

int cmyk_16bit_map_color_cmyk(qx_device *, qx_color_index color, qx_color_value out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = (qx_color_value)((color >> (48 - 16 * i)) & 0xffff);
    return 0;
}

qx_color_index qx_default_b_w_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    // The white-is-1 result is only ever 0 or 1, so flipping the low bit swaps the polarity.
    return qx_default_w_b_map_rgb_color(dev, cv) ^ 1;
}

int qx_default_b_w_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = color ? 0 : qx_max_color_value;
    return 0;
}

qx_color_index qx_default_gray_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const std::uint32_t gray =
        ((std::uint32_t)cv[0] * 30 + (std::uint32_t)cv[1] * 59 + (std::uint32_t)cv[2] * 11 + 50) /
        100;
    // Rounds to the nearest level, unlike the equal bins of qx_default_gray_encode. With max_gray
    // 3 and gray 12288, this gives (36864 + 32767) / 65535 = 1, where the other gives 0.
    return (std::uint16_t)(((std::uint64_t)gray * dev->color_info.max_gray + 0x7fff) / 0xffff);
}

int qx_default_gray_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    // The lower bound of 1 avoids a division by zero when max_gray is 0.
    const std::uint64_t maxg = std::max<std::uint32_t>(dev->color_info.max_gray, 1);
    rgb[0] = rgb[1] = rgb[2] = (qx_color_value)(color * 0xffff / maxg);
    return 0;
}

qx_color_index qx_default_8bit_map_gray_color(qx_device *, const qx_color_value cv[])
{
    return cv[0] >> 8;
}

int qx_default_8bit_map_color_gray(qx_device *, qx_color_index color, qx_color_value out[])
{
    out[0] = (qx_color_value)(color * 0xffff / 255);
    return 0;
}

int cmyk_8bit_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    const int c = (int)((color >> 24) & 0xff), m = (int)((color >> 16) & 0xff);
    const int y = (int)((color >> 8) & 0xff), k = (int)(color & 0xff);
    // The same clamped subtraction as color_cmyk_to_rgb, done in bytes and then widened: c = 128
    // and k = 64 leave 63, which becomes 16191.
    rgb[0] = (qx_color_value)(std::max(0, 255 - k - c) * 257);
    rgb[1] = (qx_color_value)(std::max(0, 255 - k - m) * 257);
    rgb[2] = (qx_color_value)(std::max(0, 255 - k - y) * 257);
    return 0;
}

// ------------------------------------------------ cached black and white

static qx_color_index device_gray_index(qx_device *dev, frac gray)
{
    // Runs a gray through the device's own mapping table and encoder, as an ordinary colour would
    // go. The arrays have the maximum size because a map may write more outputs than the device
    // has components, and they start at 0 so that unwritten ones are defined.
    frac fv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    procs->map_gray(dev, gray, fv);
    const int ncomp = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < ncomp; ++i)
        cv[i] = frac2cv(fv[i]);
    return dev->procs.encode_color(dev, cv);
}

qx_color_index qx_device_black(qx_device *dev)
{
    // The no-colour value marks an empty cache slot. If the encoder itself returns that value,
    // nothing is effectively cached and the work is repeated on each call.
    if (dev->cached_colors.black == qx_no_color_index)
        dev->cached_colors.black = device_gray_index(dev, frac_0);
    return dev->cached_colors.black;
}

qx_color_index qx_device_white(qx_device *dev)
{
    if (dev->cached_colors.white == qx_no_color_index)
        dev->cached_colors.white = device_gray_index(dev, frac_1);
    return dev->cached_colors.white;
}

void qx_device_decache_colors(qx_device *dev)
{
    // Needed after any change to the device's mapping, encoding or colour layout, since the cached
    // values are otherwise returned unchecked. The next request for black or white computes it
    // again.
    dev->cached_colors.black = qx_no_color_index;
    dev->cached_colors.white = qx_no_color_index;
}
