// The constant procedure-table builders against the run-time fill-in: a
// slot added to one rule and not to the other shows here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "device/device.h"
#include "device/device_forward.h"

namespace {

int no_fill(qx_device *, int, int, int, int, qx_color_index) { return 0; }

using Slot = void (*)();
const Slot *slots_of(const qx_device_procs &p) { return reinterpret_cast<const Slot *>(&p); }

// The slots whose fill-in follows the colour information.
bool colour_slot(int i)
{
    for (std::size_t off :
         {offsetof(qx_device_procs, map_rgb_color), offsetof(qx_device_procs, map_cmyk_color),
          offsetof(qx_device_procs, get_color_mapping_procs),
          offsetof(qx_device_procs, get_color_comp_index), offsetof(qx_device_procs, encode_color),
          offsetof(qx_device_procs, decode_color)})
        if (off == i * sizeof(Slot))
            return true;
    return false;
}

// The table the run-time rule gives a gray device whose own table is own.
qx_device_procs filled(const qx_device_procs &own, bool forward)
{
    qx_device_forward dev{};
    static_cast<qx_device &>(dev) =
        qx_device_std_body(sizeof(dev), nullptr, "probe", 1, 1, 72, 72, qx_dci_gray(8));
    dev.procs = own;
    if (forward)
        qx_device_forward_fill_in_procs(&dev);
    else
        qx_device_fill_in_procs(&dev);
    return dev.procs;
}

constexpr qx_device_procs defaults_only =
    qx_device_procs_with_defaults([](qx_device_procs &p) { p.fill_rectangle = no_fill; });
constexpr qx_device_procs forwarding =
    qx_device_procs_forward([](qx_device_procs &p) { p.fill_rectangle = no_fill; });
// A device that names slots of both kinds keeps them.
constexpr qx_device_procs named = qx_device_procs_forward([](qx_device_procs &p) {
    p.open_device = qx_default_open_device;
    p.fill_rectangle = no_fill;
    p.get_bits = qx_default_get_bits;
    p.create_compositor = qx_default_create_compositor;
    p.get_alpha_bits = nullptr;  // set whatever the device names
});

TEST(DeviceProcsBuilder, DefaultsAreTheFillInOfAnEmptyTable)
{
    qx_device_procs own{};
    own.fill_rectangle = no_fill;
    const qx_device_procs want = filled(own, false);
    for (int i = 0; i < QX_DEVICE_PROC_COUNT; ++i) {
        if (colour_slot(i))
            EXPECT_EQ(slots_of(defaults_only)[i], nullptr) << "slot " << i;
        else
            EXPECT_EQ(slots_of(defaults_only)[i], slots_of(want)[i]) << "slot " << i;
    }
    // Filling the constant table in again changes only the colour slots.
    const qx_device_procs again = filled(defaults_only, false);
    for (int i = 0; i < QX_DEVICE_PROC_COUNT; ++i)
        EXPECT_EQ(slots_of(again)[i], slots_of(want)[i]) << "slot " << i;
}

TEST(DeviceProcsBuilder, ForwardingIsTheForwardingFillInOfAnEmptyTable)
{
    qx_device_procs own{};
    own.fill_rectangle = no_fill;
    // A gray device: the colour part of the fill-in keeps every forwarder.
    const qx_device_procs want = filled(own, true);
    EXPECT_EQ(std::memcmp(&forwarding, &want, sizeof want), 0);
    const qx_device_procs again = filled(forwarding, true);
    EXPECT_EQ(std::memcmp(&again, &want, sizeof want), 0);
}

TEST(DeviceProcsBuilder, NamedSlotsStay)
{
    EXPECT_EQ(named.open_device, qx_default_open_device);
    EXPECT_EQ(named.fill_rectangle, no_fill);
    EXPECT_EQ(named.get_bits, qx_default_get_bits);
    EXPECT_EQ(named.create_compositor, qx_default_create_compositor);
    EXPECT_EQ(named.get_alpha_bits, qx_default_get_alpha_bits);
    // The rest as the rule gives them.
    EXPECT_EQ(named.get_params, qx_forward_get_params);
    EXPECT_EQ(named.tile_rectangle, qx_default_tile_rectangle);
    EXPECT_EQ(named.put_image, nullptr);
}

}  // namespace
