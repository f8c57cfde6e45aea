// The vezevevi colour map: up to four bit fields of the colour index, each
// quantising a 16-bit colour value through a code table built from its
// transfer array, and the encoders and decoders of the seven colour models.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "printers/vezevevi/vezevevi.h"

namespace {

// The result may be null. The map procedures test for that, but the encoders and decoders
// dereference it at once, so they must sit in the device slots only while a state with a built map
// exists.
upd_state *state_of(const qx_device *dev) { return static_cast<const qx_device_upd *>(dev)->upd; }
// Code tables and default transfers are both allocated and freed through this allocator; keep the
// two sides paired when changing either.
qm_memory_t *upd_memory(const qx_device *dev) { return dev->memory->non_gc_memory; }

// The transfer of each entry by colour model (float_a index, -1 unused).
constexpr int entry_transfers[8][4] = {
    {-1, -1, -1, -1},
    {FA_WXFER, -1, -1, -1},                     // DeviceGray
    {FA_WXFER, FA_RXFER, FA_GXFER, FA_BXFER},   // DeviceRGBW
    {FA_RXFER, FA_GXFER, FA_BXFER, -1},         // DeviceRGB
    {FA_KXFER, FA_CXFER, FA_MXFER, FA_YXFER},   // DeviceCMYK
    {FA_KXFER, FA_CXFER, FA_MXFER, FA_YXFER},   // DeviceCMYKgenerate
    {FA_KXFER, FA_CXFER, FA_MXFER, FA_YXFER},   // DeviceRGB2CMYK
    {FA_KXFER, FA_CXFER, FA_MXFER, FA_YXFER}};  // DeviceRGB2CMY_K
// Must equal the number of leading entries other than -1 in the same row of entry_transfers:
// upd_open_map uses those values as float_a indices without testing for -1.
constexpr int model_entries[8] = {0, 1, 4, 3, 4, 4, 4, 4};

// The transfer array is strictly monotonic, rising or falling.
bool strictly_monotonic(const float *t, unsigned n)
{
    // Needs n of at least 1, and the caller guarantees 2. Equal ends are rejected here because
    // they give no direction to test the steps against.
    if (t[n - 1] == t[0])
        return false;
    const bool up = t[n - 1] > t[0];
    // The comparisons are negated so that a NaN, which compares false both ways, fails the test as
    // well.
    for (unsigned i = 1; i < n; ++i)
        if (up ? !(t[i] > t[i - 1]) : !(t[i] < t[i - 1]))
            return false;
    return true;
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// For each output level j the colour value at which the transfer reaches it.
void fill_code(upd_cmap &m, const float *t, unsigned n)
{
    // The table comes out in rising order even for a falling transfer; the direction is kept apart
    // in m.rising and applied to the level by encode_entry and decode_entry.
    const int top = m.mask;
    // For a field of 0 bits this is the whole table, so such an entry decodes to 65535.
    m.code[top] = 65535;
    if (m.bits == 0)
        return;
    // Only the two end values are clamped, to set the range. When the transfer falls, scale is
    // negative, so (t - lo) * scale still climbs: {1, 0} gives lo 1, scale -1 and the values 0 and
    // 1.
    const double lo = clamp01(t[0]), hi = clamp01(t[n - 1]);
    const double scale = hi == lo ? 0.0 : 1.0 / (hi - lo);
    const float step = 1.0f / (float)top;
    const float factor = (1.0f / (float)(n - 1)) * 65535.0f;
    unsigned i = 0;
    // Inverts the transfer by linear interpolation. With {0, 0.25, 1} and 2 bits, level 1 is y =
    // 1/3; it lies in the second segment, (0.0833 / 0.75 + 1) * 32767.5 = 36408.3, so the code is
    // 36408.
    for (int j = 0; j <= top; ++j) {
        const float y = (float)j * step;
        const double yd = y;
        // The segment index never moves back because y rises with j. Stopping at n - 2 keeps t[i +
        // 1] inside the array.
        while (i + 2 < n && yd > (t[i + 1] - lo) * scale)
            ++i;
        const double l = (t[i] - lo) * scale, h = (t[i + 1] - lo) * scale;
        const float v = (float)((yd - l) / (h - l) + i) * factor;
        // Written as a negation to catch NaN too. If both ends clamp to the same value, scale is 0
        // and l equals h: level 0 divides 0 by 0 and becomes 0, while higher levels divide to
        // infinity and become 65535.
        if (!(v >= 0.0f)) {
            m.code[j] = 0;
        } else if (v > 65535.0f) {
            m.code[j] = 65535;
        } else {
            unsigned c = (unsigned)v;
            if (v - (float)c >= 0.5f)
                ++c;
            m.code[j] = (std::uint16_t)std::min(c, 65535u);
        }
    }
}

// The field of value x through entry m.
std::uint32_t encode_entry(const upd_cmap &m, qx_color_value x)
{
    std::uint32_t level;
    // There is nothing to search in a field without bits, and at 16 bits the value itself is the
    // level; the transfer's shape then has no effect, only its direction.
    if (m.bits == 0) {
        level = 0;
    } else if (m.bits == 16) {
        level = x;
    } else {
        const std::uint16_t *code = m.code;
        const int n = m.mask + 1;
        // Binary search for the neighbours code[p - 1] and code[p] around x. The steps n/4, n/8
        // down to 1 add up to n/2 - 1, so p stays within 1 to n - 1 and both reads are inside the
        // table. It relies on the table being in rising order.
        int p = n / 2;
        int s = n / 4;
        bool done = false;
        while (s > 0) {
            if (x > code[p]) {
                p += s;
            } else if (x >= code[p - 1]) {
                // Takes the nearer neighbour, a tie going to the upper one. With codes 0, 21845,
                // 43690, 65535 and x = 30000, the distances are 8155 and 13690, so p drops from 2
                // to 1.
                if ((int)x - code[p - 1] < (int)code[p] - (int)x)
                    --p;
                done = true;
                break;
            } else {
                p -= s;
            }
            s >>= 1;
        }
        // Reached when the steps run out before a bracket was confirmed, which includes 1-bit
        // fields, where s starts at 0. Values outside the table also settle here: x below code[0]
        // gives level 0, x above the last code keeps the top level.
        if (!done && (int)x - code[p - 1] < (int)code[p] - (int)x)
            --p;
        level = (std::uint32_t)p;
    }
    // A falling transfer reverses the levels: in a 2-bit field, level 0 is stored as 3.
    if (!m.rising)
        level = (std::uint32_t)m.mask - level;
    return level << m.shift;
}

qx_color_value decode_entry(const upd_cmap &m, qx_color_index c)
{
    // Undoes encode_entry in reverse order: extract the field, turn the level back for a falling
    // transfer, then look up its colour value. The result is the quantised value, not the original
    // x.
    std::uint32_t level = (std::uint32_t)((c >> m.shift) & (qx_color_index)m.mask);
    if (!m.rising)
        level = (std::uint32_t)m.mask - level;
    if (m.bits == 16)
        return (qx_color_value)level;
    // A null table here means an entry that has not been built, such as the fourth one of the
    // three-entry model.
    return m.code != nullptr ? m.code[level] : 65535;
}

qx_color_value inv(qx_color_value v) { return (qx_color_value)(65535 - v); }

qx_color_index E(const upd_state *u, int k, qx_color_value x)
{
    return encode_entry(u->cmap[k], x);
}
qx_color_value D(const upd_state *u, int k, qx_color_index c)
{
    return decode_entry(u->cmap[k], c);
}

// The gray decoder fills one value; map_color_rgb wants all three.
int upd_1color_rgb_all(qx_device *dev, qx_color_index c, qx_color_value rgb[3])
{
    upd_1color_rgb(dev, c, rgb);
    rgb[1] = rgb[2] = rgb[0];
    return 0;
}

// The RGB encoders serve as encode_color and map_rgb_color alike, the CMYK ones as encode_color
// and map_cmyk_color; the slot that does not fit the model's input gets a default.
void set_slots(qx_device_procs &p, qx_proc_encode_color *enc, qx_proc_map_rgb_color *rgb,
               qx_proc_map_cmyk_color *cmyk, qx_proc_decode_color *dec,
               qx_proc_map_color_rgb *color_rgb)
{
    p.encode_color = enc;
    p.map_rgb_color = rgb;
    p.map_cmyk_color = cmyk;
    p.decode_color = dec;
    p.map_color_rgb = color_rgb;
}

}  // namespace

// ---------------------------------------------------------------- encoders

qx_color_index upd_rgb_1color(qx_device *dev, const qx_color_value cv[])
{
    return E(state_of(dev), 0, cv[0]);
}

qx_color_index upd_rgb_3color(qx_device *dev, const qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    return E(u, 0, cv[0]) | E(u, 1, cv[1]) | E(u, 2, cv[2]);
}

// Grays go into entry 0 alone and leave the other three fields' bits at zero. Other colours keep
// their full red, green and blue, and entry 0 gets the smallest of them.
qx_color_index upd_rgb_4color(qx_device *dev, const qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    if (cv[0] == cv[1] && cv[1] == cv[2])
        return E(u, 0, cv[2]);
    const qx_color_value w = std::min({cv[0], cv[1], cv[2]});
    return E(u, 0, w) | E(u, 1, cv[0]) | E(u, 2, cv[1]) | E(u, 3, cv[2]);
}

// Input order is C, M, Y, K while the entries run K, C, M, Y. Equal C, M and Y collapse into black
// alone, using the larger value and not the sum: 40000 three times with K 50000 gives 50000.
qx_color_index upd_cmyk_icolor(qx_device *dev, const qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    if (cv[0] == cv[1] && cv[1] == cv[2])
        return E(u, 0, std::max(cv[2], cv[3]));
    return E(u, 0, cv[3]) | E(u, 1, cv[0]) | E(u, 2, cv[1]) | E(u, 3, cv[2]);
}

qx_color_index upd_cmyk_kcolor(qx_device *dev, const qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    if (cv[0] == cv[1] && cv[1] == cv[2])
        return E(u, 0, std::max(cv[2], cv[3]));
    // Black is generated from the common part, yet C, M and Y are not reduced by it.
    // upd_kcolor_rgb depends on this when it ignores black for coloured pixels.
    const qx_color_value k = std::min({cv[0], cv[1], cv[2]});
    return E(u, 0, k) | E(u, 1, cv[0]) | E(u, 2, cv[1]) | E(u, 3, cv[2]);
}

qx_color_index upd_rgb_ovcolor(qx_device *dev, const qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    if (cv[0] == cv[1] && cv[1] == cv[2])
        return E(u, 0, inv(cv[2]));
    qx_color_value cmy[3] = {inv(cv[0]), inv(cv[1]), inv(cv[2])};
    const qx_color_value k = std::min({cmy[0], cmy[1], cmy[2]});
    for (qx_color_value &x : cmy) {
        // The divisor cannot be 0: k is 65535 only if all three are, and equal inputs have already
        // returned. RGB 50000, 30000, 10000 gives CMY 15535, 35535, 55535 and k 15535, then the
        // stretched values 0, 26214, 52428.
        float f = (float)(x - k) / (float)(65535 - k);
        f = std::clamp(f, 0.0f, 1.0f);
        x = (qx_color_value)(f * 65535.0f + 0.499);
    }
    return E(u, 0, k) | E(u, 1, cmy[0]) | E(u, 2, cmy[1]) | E(u, 3, cmy[2]);
}

qx_color_index upd_rgb_novcolor(qx_device *dev, const qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    if (cv[0] == cv[1] && cv[1] == cv[2])
        return E(u, 0, inv(cv[2]));
    const qx_color_value c = inv(cv[0]), m = inv(cv[1]), y = inv(cv[2]);
    const qx_color_value k = std::min({c, m, y});
    // Black is subtracted without stretching, so before quantising upd_icolor_rgb gets the input
    // back: RGB 50000, 30000, 10000 gives k 15535 and 0, 20000, 40000, and 65535 - 20000 - 15535
    // is 30000 again.
    return E(u, 0, k) | E(u, 1, (qx_color_value)(c - k)) | E(u, 2, (qx_color_value)(m - k)) |
           E(u, 3, (qx_color_value)(y - k));
}

// ---------------------------------------------------------------- decoders

int upd_1color_rgb(qx_device *dev, qx_color_index c, qx_color_value cv[])
{
    cv[0] = D(state_of(dev), 0, c);
    return 0;
}

int upd_3color_rgb(qx_device *dev, qx_color_index c, qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    cv[0] = D(u, 0, c);
    cv[1] = D(u, 1, c);
    cv[2] = D(u, 2, c);
    return 0;
}

int upd_4color_rgb(qx_device *dev, qx_color_index c, qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    cv[0] = D(u, 1, c);
    cv[1] = D(u, 2, c);
    cv[2] = D(u, 3, c);
    // Three zeros are read as a gray that upd_rgb_4color put into entry 0 alone; otherwise entry 0
    // is ignored, since the three colours were stored in full.
    if (cv[0] == 0 && cv[1] == 0 && cv[2] == 0)
        cv[0] = cv[1] = cv[2] = D(u, 0, c);
    return 0;
}

int upd_icolor_rgb(qx_device *dev, qx_color_index c, qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    const qx_color_value k = D(u, 0, c);
    for (int i = 0; i < 3; ++i) {
        const qx_color_value x = inv(D(u, i + 1, c));
        // Black and ink together may exceed 65535; the test stops at 0 instead of letting the
        // unsigned result wrap round.
        cv[i] = k < x ? (qx_color_value)(x - k) : 0;
    }
    return 0;
}

int upd_kcolor_rgb(qx_device *dev, qx_color_index c, qx_color_value cv[])
{
    const upd_state *u = state_of(dev);
    const qx_color_value d1 = D(u, 1, c), d2 = D(u, 2, c), d3 = D(u, 3, c);
    // With any coloured ink present, black is left out, because the encoder kept the common part
    // in C, M and Y; subtracting it would count it twice.
    if (d1 != 0 || d2 != 0 || d3 != 0) {
        cv[0] = inv(d1);
        cv[1] = inv(d2);
        cv[2] = inv(d3);
    } else {
        cv[0] = cv[1] = cv[2] = inv(D(u, 0, c));
    }
    return 0;
}

// ---------------------------------------------------------------- the map

int upd_procs_map(qx_device *dev)
{
    const upd_state *u = state_of(dev);
    // The flag decides, not the chosen model alone: without a built map the model counts as 0 and
    // the default slots are installed, so no encoder runs against missing tables.
    const int model = u != nullptr && (u->flags & UPD_FLAG(B_MAP)) ? u->choice[C_MAPPER] : 0;
    qx_device_printer *pdev = static_cast<qx_device_printer *>(dev);
    // While the page storage is set up the printer's own slots are kept
    // aside too; both must follow the map.
    qx_device_procs *tables[2] = {
        &dev->procs, pdev->orig_procs.open_device != nullptr ? &pdev->orig_procs : nullptr};
    for (qx_device_procs *p : tables) {
        if (p == nullptr)
            continue;
        switch (model) {
        case MAP_GRAY:
            set_slots(*p, upd_rgb_1color, upd_rgb_1color, qx_default_map_cmyk_color, upd_1color_rgb,
                      upd_1color_rgb_all);
            break;
        case MAP_RGBW:
            set_slots(*p, upd_rgb_4color, upd_rgb_4color, qx_default_map_cmyk_color, upd_4color_rgb,
                      upd_4color_rgb);
            break;
        case MAP_RGB:
            set_slots(*p, upd_rgb_3color, upd_rgb_3color, qx_default_map_cmyk_color, upd_3color_rgb,
                      upd_3color_rgb);
            break;
        case MAP_CMYK:
            set_slots(*p, upd_cmyk_icolor, qx_default_w_b_map_rgb_color, upd_cmyk_icolor,
                      upd_icolor_rgb, upd_icolor_rgb);
            break;
        case MAP_CMYKGEN:
            set_slots(*p, upd_cmyk_kcolor, qx_default_w_b_map_rgb_color, upd_cmyk_kcolor,
                      upd_kcolor_rgb, upd_kcolor_rgb);
            break;
        case MAP_RGBOV:
            set_slots(*p, upd_rgb_ovcolor, upd_rgb_ovcolor, qx_default_map_cmyk_color,
                      upd_icolor_rgb, upd_icolor_rgb);
            break;
        case MAP_RGBNOV:
            set_slots(*p, upd_rgb_novcolor, upd_rgb_novcolor, qx_default_map_cmyk_color,
                      upd_icolor_rgb, upd_icolor_rgb);
            break;
        default:
            set_slots(*p, qx_default_w_b_map_rgb_color, qx_default_w_b_map_rgb_color,
                      qx_default_map_cmyk_color, qx_default_w_b_map_color_rgb,
                      qx_default_w_b_map_color_rgb);
            break;
        }
        // The graphics reach the encoders through the mapping of the
        // device's process colour model, which follows its component count.
        switch (dev->color_info.num_components) {
        // Chosen by the device's component count and not by the model, so color_info must be up to
        // date before this procedure runs.
        case 3:
            p->get_color_mapping_procs = qx_default_DevRGB_get_color_mapping_procs;
            p->get_color_comp_index = qx_default_DevRGB_get_color_comp_index;
            break;
        case 4:
            p->get_color_mapping_procs = qx_default_DevCMYK_get_color_mapping_procs;
            p->get_color_comp_index = qx_default_DevCMYK_get_color_comp_index;
            break;
        default:
            p->get_color_mapping_procs = qx_default_DevGray_get_color_mapping_procs;
            p->get_color_comp_index = qx_default_DevGray_get_color_comp_index;
            break;
        }
    }
    return 0;
}

int upd_close_map(qx_device *dev)
{
    upd_state *u = state_of(dev);
    if (u != nullptr) {
        // Pointers are nulled after freeing, so closing twice, or closing a half-built map, does
        // no second free. The transfer arrays stay, as they belong to the parameters.
        for (upd_cmap &m : u->cmap) {
            if (m.code != nullptr)
                qm_free_object(upd_memory(dev), m.code, "upd/code");
            m.code = nullptr;
            m.mask = m.shift = m.bits = m.rising = 0;
        }
        // Has to precede upd_procs_map, which reads this flag to fall back to the default slots.
        u->flags &= ~UPD_FLAG(B_MAP);
    }
    upd_procs_map(dev);
    return 0;
}

// Returns 0 even when the parameters do not fit or a code table cannot be allocated; only a failed
// default transfer gives an error code. Whether a map exists is told by B_MAP, not by the result.
int upd_open_map(qx_device *dev)
{
    upd_state *u = state_of(dev);
    if (u == nullptr)
        return 0;
    const int model = u->choice[C_MAPPER];
    if ((u->flags & UPD_FLAG(B_ERROR)) || model < MAP_GRAY || model > MAP_RGBNOV) {
        upd_close_map(dev);
        return 0;
    }
    qm_memory_t *mem = upd_memory(dev);
    // All four entries are reset, including those the new model does not use, so no table of an
    // earlier model survives.
    for (int k = 0; k < 4; ++k) {
        if (u->cmap[k].code != nullptr)
            qm_free_object(mem, u->cmap[k].code, "upd/code");
        u->cmap[k].code = nullptr;
        u->cmap[k].transfer = entry_transfers[model][k];
        u->cmap[k].bits = 0;
    }
    const qm_param_int_array &bits_a = u->int_a[IA_COMPBITS];
    const qm_param_int_array &shift_a = u->int_a[IA_COMPSHIFT];
    const int depth = dev->color_info.depth;
    bool failed = false;
    int result = 0;
    // First pass: checks every entry before a table is built. It goes on after a failure, so later
    // entries that pass their checks still receive missing transfers.
    for (int k = 0; k < model_entries[model]; ++k) {
        if ((unsigned)k >= bits_a.size || (unsigned)k >= shift_a.size) {
            failed = true;
            continue;
        }
        const int b = bits_a.data[k], s = shift_a.data[k];
        // The field must end within the colour index. Subtracting s, already known not to be
        // negative, avoids an overflow in b + s: at depth 8 and shift 6, 2 bits pass and 3 fail.
        if (b < 0 || b > 16 || s < 0 || b > depth - s) {
            failed = true;
            continue;
        }
        qm_param_float_array &t = u->float_a[u->cmap[k].transfer];
        if (t.data == nullptr || t.size < 2) {
            if (t.size != 0 && t.data != nullptr)
                qm_free_object(mem, upd_cast(t.data), "vezevevi/params");
            // Cleared before allocating, so that a failed allocation leaves an empty parameter and
            // no pointer to the freed array.
            t = qm_param_float_array{nullptr, 0, false};
            float *d = reinterpret_cast<float *>(
                qm_alloc_byte_array(mem, 2, sizeof(float), "vezevevi/params"));
            if (d == nullptr) {
                result = qm_error_VMerror;
                failed = true;
                continue;
            }
            d[0] = 0.0f;
            d[1] = 1.0f;
            // The identity transfer is stored in the parameter itself through the reference t, so
            // it outlives this map.
            t = qm_param_float_array{d, 2, false};
        }
        if (!strictly_monotonic(t.data, t.size))
            failed = true;
    }
    if (failed) {
        upd_close_map(dev);
        return result;
    }
    for (int k = 0; k < model_entries[model]; ++k) {
        upd_cmap &m = u->cmap[k];
        const qm_param_float_array &t = u->float_a[m.transfer];
        m.bits = bits_a.data[k];
        m.shift = shift_a.data[k];
        // Bits, mask and direction have to be set before fill_code runs, which takes the table's
        // size from them.
        m.mask = (1 << m.bits) - 1;
        m.rising = t.data[t.size - 1] > t.data[0];
        if (m.bits == 16)
            continue;  // the colour value is the level
        m.code = reinterpret_cast<std::uint16_t *>(
            qm_alloc_byte_array(mem, (uint)m.mask + 1, sizeof(std::uint16_t), "upd/code"));
        if (m.code == nullptr) {
            errprintf(dev->memory, "upd_open_map: could not allocate code-arrays\n");
            // Also frees the tables already built for earlier entries, since each pointer is
            // stored in cmap as soon as it is allocated.
            upd_close_map(dev);
            return 0;
        }
        fill_code(m, t.data, t.size);
    }
    u->map_comps = model == MAP_GRAY ? 1 : model == MAP_RGB ? 3 : 4;
    // Set only once every table is complete, and before upd_procs_map, which would otherwise
    // install the defaults.
    u->flags |= UPD_FLAG(B_MAP);
    upd_procs_map(dev);
    return 0;
}
