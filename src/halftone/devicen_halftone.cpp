// DeviceN halftoning: device fracs become a pure colour when every colorant
// lands on a device level, else a binary or coloured halftone of the
// installed device halftone.
#include <algorithm>
#include <array>

#include "base/utils.h"
#include "color/color_map.h"
#include "halftone/dc_halftone.h"

namespace {

// Values of base levels for devices of up to 7 levels above 0.
constexpr std::array<std::array<qx_color_value, 8>, 8> make_fc_color_quo()
{
    std::array<std::array<qx_color_value, 8>, 8> t{};
    // Each entry is b * 65535 / max rounded to nearest, with both sides doubled to stay in
    // integers: max 2 and b 1 give (131070 + 2) / 4 = 32768. Row 0 stays zero.
    for (uint max = 1; max < 8; ++max)
        for (uint b = 0; b <= max; ++b)
            t[max][b] = (qx_color_value)((b * 131070u + max) / (2 * max));
    return t;
}
constexpr auto fc_color_quo = make_fc_color_quo();

int num_device_comps(const qx_device *dev)
{
    return std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
}

// The device's levels of component i, less one.
uint component_max(const qx_device *dev, int i)
{
    const qx_device_color_info &ci = dev->color_info;
    // The gray component has its own level count. Two levels give a maximum of 1, and a count of 0
    // also gives 0 instead of wrapping.
    const std::uint32_t n = i == ci.gray_index ? ci.dither_grays : ci.dither_colors;
    return n > 0 ? n - 1 : 0;
}

uint order_levels(const qx_device_halftone *pdht, int i)
{
    const qx_ht_order *porder = pdht ? qx_dev_ht_order(pdht, i) : nullptr;
    // The result is used as a divisor, so a missing or empty order counts as one level.
    return porder && porder->num_levels > 0 ? porder->num_levels : 1;
}

qx_color_index encode_bases(qx_device *dev, const qx_dc_colored_ht &c, int bump)
{
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    const int n = num_device_comps(dev);
    // A bump of -1 matches no component and gives the plain base colour. A raised base beyond the
    // maximum is held there by the level function.
    for (int i = 0; i < n; ++i)
        cv[i] = qx_ht_level_value(c.c_base[i] + (i == bump ? 1u : 0u), component_max(dev, i));
    return dev->procs.encode_color(dev, cv);
}

}  // namespace

qx_color_value qx_ht_level_value(uint b, uint max)
{
    // This must precede the next test, which would otherwise turn a component without levels into
    // full value.
    if (max == 0)
        return 0;
    if (b >= max)
        return qx_max_color_value;
    if (max < 8)
        return fc_color_quo[max][b];
    return (qx_color_value)(((std::uint64_t)b * 131070u + max) / (2u * (std::uint64_t)max));
}

int qx_render_device_DeviceN(frac *pcolor, qx_device_color *pdevc, qx_device *dev,
                             qx_device_halftone *pdht, const qm_int_point *ht_phase)
{
    if (pdht && qx_dht_has_wts(pdht)) {
        qx_set_wts_color(pdevc, pcolor, dev, pdht, ht_phase);
        return 0;
    }
    const int n = num_device_comps(dev);
    qx_dc_colored_ht &c = pdevc->colors.colored;
    bool halftoned = false;
    uint level[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    for (int i = 0; i < n; ++i) {
        const uint max = component_max(dev, i);
        const uint levels = order_levels(pdht, i);
        const std::uint64_t f = (std::uint64_t)std::clamp<int>(pcolor[i], 0, frac_1);
        // The range is split into max * levels + 1 equal steps. With max 1 and 16 levels, 16380
        // gives 16380 * 17 / 32761 = 8, so base 0 and level 8; 32760 gives 16, so base 1 and level
        // 0.
        const std::uint64_t v = f * ((std::uint64_t)max * levels + 1) / 32761u;
        const uint base = (uint)(v / levels);
        c.c_base[i] = (std::uint8_t)std::min(base, 255u);
        // Components with more than 31 levels are not dithered; their remainder is dropped and
        // they use the base alone.
        if (max <= 30) {
            level[i] = (uint)(v % levels);
            halftoned |= level[i] != 0;
        }
    }
    if (!halftoned) {
        // The bases lie in the colour being replaced, so they are converted before it becomes
        // pure.
        qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
        for (int i = 0; i < n; ++i)
            cv[i] = qx_ht_level_value(c.c_base[i], component_max(dev, i));
        color_set_pure(pdevc, dev->procs.encode_color(dev, cv));
        return 0;
    }
    for (int i = 0; i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        c.c_level[i] = i < n ? level[i] : 0;
    for (int i = n; i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        c.c_base[i] = 0;
    qx_complete_halftone(pdevc, n, pdht);
    pdevc->type = &qx_dc_type_data_ht_colored;
    const int W = pdht ? pdht->lcm_width : 1, H = pdht ? pdht->lcm_height : 1;
    pdevc->phase.x = qx_ht_phase(ht_phase->x, W);
    pdevc->phase.y = qx_ht_phase(ht_phase->y, H);
    const qx_color_index mask = c.plane_mask;
    // Clearing the lowest bit leaves something only if two or more planes vary: 0101 becomes 0100
    // and stays coloured, while 0100 becomes 0 and can be reduced to two colours.
    if ((mask & (mask - 1)) != 0)
        return 1;
    return qx_devn_reduce_colored_halftone(pdevc, dev);
}

int qx_devn_reduce_colored_halftone(qx_device_color *pdevc, qx_device *dev)
{
    // The binary fields are written over the coloured ones, so a copy is taken to read from.
    const qx_dc_colored_ht c = pdevc->colors.colored;
    const qx_color_index color0 = encode_bases(dev, c, -1);
    if (c.plane_mask == 0) {
        color_set_pure(pdevc, color0);
        return 0;
    }
    int comp = 0;
    // The lowest set bit names the varying plane, so the mask should hold at most one. The bound
    // keeps the shift within 64 bits.
    while (comp < 63 && !((c.plane_mask >> comp) & 1))
        ++comp;
    const qx_color_index color1 = encode_bases(dev, c, comp);
    qx_dc_binary_ht &b = pdevc->colors.binary;
    b.b_ht = c.c_ht;
    b.b_index = comp;
    b.b_tile = nullptr;
    if (dev->color_info.polarity != QX_CINFO_POLARITY_SUBTRACTIVE) {
        b.color[0] = color0;
        b.color[1] = color1;
        b.b_level = (int)c.c_level[comp];
    } else {
        // Subtractive devices swap the two colours, so the level is counted from the other end:
        // level 5 of 16 becomes 11.
        b.color[0] = color1;
        b.color[1] = color0;
        b.b_level = (int)order_levels(c.c_ht, comp) - (int)c.c_level[comp];
    }
    pdevc->type = &qx_dc_type_data_ht_binary;
    return 1;
}
