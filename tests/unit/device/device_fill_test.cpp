// The fill-in of empty procedure slots, the separable-and-linear test, the
// record's helpers and the initial matrix.
#include "device/device_fixture.h"

#include <cstring>

namespace {

using devtest::DeviceTest;

// Paints nothing. The devices need a fill_rectangle of their own, and its address shows later that
// the fill-in left the slot alone.
int no_fill(qx_device *, int, int, int, int, qx_color_index) { return 0; }

// Encoders of 16-bit RGB values into test indices.
qx_color_index pack888(qx_device *, const qx_color_value cv[])
{
    return ((qx_color_index)(cv[0] >> 8) << 16) | ((qx_color_index)(cv[1] >> 8) << 8) |
           (cv[2] >> 8);
}
// The 8-bit fields are placed only 4 bits apart: full green is 0xff0 and full blue 0xff, so both
// use bits 4 to 7 and the index cannot be split back into components.
qx_color_index overlapping(qx_device *, const qx_color_value cv[])
{
    return ((qx_color_index)(cv[0] >> 8) << 8) | ((qx_color_index)(cv[1] >> 8) << 4) | (cv[2] >> 8);
}
// Bit 1 is set by no component, so blue's bits, 101, are not one unbroken field.
qx_color_index with_hole(qx_device *, const qx_color_value cv[])
{
    // Blue lands on bits 0 and 2.
    return ((qx_color_index)(cv[0] >> 8) << 16) | ((qx_color_index)(cv[1] >> 8) << 8) |
           ((cv[2] >> 15) ? 0x5 : 0);
}
// Bit 24 is set for every colour, so black becomes 0x1000000. A sum of separate component fields
// would give 0 there.
qx_color_index nonzero_black(qx_device *dev, const qx_color_value cv[])
{
    return pack888(dev, cv) | 0x1000000;
}

// A closed copy of a 3-component 24-bit prototype with the given map_rgb_color.
qx_device *rgb_device(qm_memory_t *mem, qx_device_procs *procs, qx_proc_map_rgb_color *map)
{
    *procs = qx_device_procs{};
    // procs belongs to the caller and the prototype is built on its address, so the caller keeps
    // it until the device is released.
    procs->fill_rectangle = no_fill;
    procs->map_rgb_color = map;
    procs->map_color_rgb = qx_default_rgb_map_color_rgb;
    qx_device proto = qx_device_std_body(sizeof(qx_device), procs, "rgb24", 10, 10, 72, 72,
                                         qx_dci_rgb(24, 255, 256));
    qx_device *dev = nullptr;
    // An ASSERT cannot be used in a function that returns a value, so callers check the result for
    // null themselves.
    EXPECT_EQ(qm_copydevice(&dev, &proto, mem), 0);
    return dev;
}

TEST_F(DeviceTest, PackedRgbIsSeparableAndOverlapsAreNot)
{
    struct Case {
        const char *what;
        qx_proc_map_rgb_color *map;
        int sep_lin;
    };
    const Case cases[] = {
        {"8 bits per component", pack888, QX_CINFO_SEP_LIN},
        {"overlapping components", overlapping, QX_CINFO_SEP_LIN_UNKNOWN},
        {"a field with a hole", with_hole, QX_CINFO_SEP_LIN_UNKNOWN},
        {"black is not index 0", nonzero_black, QX_CINFO_SEP_LIN_UNKNOWN},
    };
    for (const Case &c : cases) {
        qx_device_procs procs;
        qx_device *dev = rgb_device(mem(), &procs, c.map);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(qm_opendevice(dev), 1) << c.what;
        EXPECT_EQ(dev->color_info.separable_and_linear, c.sep_lin) << c.what;
        // The old map_rgb_color serves as encode_color in all four cases; the separability test
        // affects only the colour information.
        EXPECT_EQ(dev->procs.encode_color, c.map) << c.what;
        EXPECT_EQ(dev->procs.map_rgb_color, c.map) << c.what;
        // Only the packed map passes, and its fields are then found from the encoder: bits 16 to
        // 23, 8 to 15 and 0 to 7. After a failed test the widths must still be 0, with no
        // half-finished result left behind.
        if (c.sep_lin == QX_CINFO_SEP_LIN) {
            const qx_device_color_info &ci = dev->color_info;
            EXPECT_EQ(ci.comp_shift[0], 16);
            EXPECT_EQ(ci.comp_shift[1], 8);
            EXPECT_EQ(ci.comp_shift[2], 0);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(ci.comp_bits[i], 8);
            EXPECT_EQ(ci.comp_mask[0], 0xff0000u);
            EXPECT_EQ(ci.comp_mask[1], 0x00ff00u);
            EXPECT_EQ(ci.comp_mask[2], 0x0000ffu);
            qx_color_value out[3];
            EXPECT_EQ(dev->procs.decode_color(dev, 0x80ff00, out), 0);
            EXPECT_EQ(out[0], 0x8080);
            EXPECT_EQ(out[1], 0xffff);
        } else {
            EXPECT_EQ(dev->color_info.comp_bits[0], 0) << c.what << ": colour information touched";
        }
        // Released within the loop, while this round's procs still exists.
        qx_device_retain(dev, false);
    }
    EXPECT_EQ(used(), baseline) << "every copy freed";
}

// Returns a value of its own so that the gray device has a supplied get_alpha_bits; the test shows
// that the fill-in replaces even that.
int my_alpha_bits(qx_device *, int) { return 4; }
qx_color_index my_encode(qx_device *, const qx_color_value[]) { return 7; }
// Gives the library procedure's results under an address of its own, so comparing pointers does
// not identify it as the standard one.
qx_color_index w_b(qx_device *dev, const qx_color_value cv[])
{
    return qx_default_w_b_map_rgb_color(dev, cv);
}

TEST_F(DeviceTest, FillInRules)
{
    // A 1-bit gray device defining only the older colour procedures.
    qx_device_procs gp{};
    gp.fill_rectangle = no_fill;
    gp.map_rgb_color = w_b;
    gp.map_color_rgb = qx_default_w_b_map_color_rgb;
    gp.get_alpha_bits = my_alpha_bits;
    qx_device_color_info gci = qx_dci_black_and_white();
    // Left unknown so that the fill-in has to settle it; the 1-bit decoder expected below is the
    // additive one.
    gci.polarity = QX_CINFO_POLARITY_UNKNOWN;
    qx_device gray = qx_device_std_body(sizeof(qx_device), &gp, "bw", 8, 8, 72, 72, gci);
    qx_device_fill_in_procs(&gray);
    // The old map reads three RGB values while a gray encoder is handed one, so an adapter goes
    // into the slot here, unlike the RGB devices, whose map is used directly.
    EXPECT_EQ(gray.procs.encode_color, qx_backwards_compatible_gray_encode);
    EXPECT_EQ(gray.color_info.polarity, QX_CINFO_POLARITY_ADDITIVE);
    EXPECT_EQ(gray.procs.decode_color, qx_default_1_add_decode_color);
    EXPECT_EQ(gray.procs.get_alpha_bits, qx_default_get_alpha_bits)
        << "supplied get_alpha_bits replaced";
    EXPECT_EQ(gray.procs.get_color_mapping_procs, qx_default_DevGray_get_color_mapping_procs);
    EXPECT_EQ(gray.procs.fill_rectangle, no_fill);
    EXPECT_EQ(gray.procs.put_image, nullptr) << "never filled";
    EXPECT_EQ(gray.color_info.opmode, 0);

    // A 3-component device with both encode_color and map_rgb_color.
    qx_device_procs rp{};
    rp.fill_rectangle = no_fill;
    rp.encode_color = my_encode;
    rp.map_rgb_color = pack888;
    qx_device rgb =
        qx_device_std_body(sizeof(qx_device), &rp, "rgb", 8, 8, 72, 72, qx_dci_rgb(24, 255, 256));
    qx_device_fill_in_procs(&rgb);
    // When both are supplied, encode_color wins and takes over the map_rgb_color slot, so pack888
    // is gone. The CMYK slot of this 3-component device gets the error encoder.
    EXPECT_EQ(rgb.procs.map_rgb_color, my_encode);
    EXPECT_EQ(rgb.procs.map_cmyk_color, qx_error_encode_color);

    // A gray device with no colour procedures gets the fast gray encoder and a
    // decoder that reads its field back.
    qx_device_procs np{};
    np.fill_rectangle = no_fill;
    qx_device g8 = qx_device_std_body(sizeof(qx_device), &np, "g8", 8, 8, 72, 72, qx_dci_gray(8));
    qx_device_fill_in_procs(&g8);
    EXPECT_EQ(g8.procs.encode_color, qx_default_gray_fast_encode);
    EXPECT_EQ(g8.color_info.separable_and_linear, QX_CINFO_SEP_LIN);
    const qx_color_value half[1] = {0x8000};
    EXPECT_EQ(g8.procs.encode_color(&g8, half), 0x80u);
    qx_color_value out[1];
    EXPECT_EQ(g8.procs.decode_color(&g8, 0xff, out), 0);
    EXPECT_EQ(out[0], 0xffff);
    EXPECT_EQ(qx_device_black(&g8), 0u);
    EXPECT_EQ(qx_device_white(&g8), 0xffu);

    // Filling twice changes nothing.
    const qx_device_procs before = g8.procs;
    // The fill-in may run again on a filled device, so the procedures it chose must lead it to the
    // same choices; the comparison covers the whole record.
    qx_device_fill_in_procs(&g8);
    EXPECT_EQ(std::memcmp(&before, &g8.procs, sizeof(before)), 0);
}

TEST_F(DeviceTest, InitialMatrixByLeadingEdge)
{
    qx_device_procs np{};
    np.fill_rectangle = no_fill;
    qx_device dev =
        qx_device_std_body(sizeof(qx_device), &np, "page", 612, 792, 72, 72, qx_dci_gray(8));
    struct Case {
        int edge;
        qm_point in, out;
    };
    // At 72 dots an inch one point is one pixel, so the results are whole numbers and can be
    // compared exactly. Edge 0 turns y over: 792 maps to 792 - 792 = 0. Edge 3 exchanges the axes,
    // so (10, 20) becomes (20, 10).
    const Case cases[] = {
        {0, {0, 0}, {0, 792}}, {0, {612, 792}, {612, 0}}, {1, {0, 0}, {612, 792}},
        {2, {0, 0}, {612, 0}}, {3, {10, 20}, {20, 10}},
    };
    for (const Case &c : cases) {
        dev.LeadingEdge = c.edge;
        qm_matrix m;
        qm_deviceinitialmatrix(&dev, &m);
        // Points are row vectors: xx and yx feed the new x, xy and yy the new y.
        const double x = c.in.x * m.xx + c.in.y * m.yx + m.tx;
        const double y = c.in.x * m.xy + c.in.y * m.yy + m.ty;
        EXPECT_EQ(x, c.out.x) << "edge " << c.edge;
        EXPECT_EQ(y, c.out.y) << "edge " << c.edge;
    }
}

TEST_F(DeviceTest, RasterAndClippingBox)
{
    qx_device_procs np{};
    qx_device dev =
        qx_device_std_body(sizeof(qx_device), &np, "one", 1, 1, 72, 72, qx_dci_black_and_white());
    // One pixel of one bit needs 1 byte, or 4 with padding. At width 33 the bits take 5 bytes, (33
    // + 7) / 8, and padding to a multiple of 4 makes 8.
    EXPECT_EQ(qx_device_raster(&dev, false), 1u);
    EXPECT_EQ(qx_device_raster(&dev, true), 4u);
    dev.width = 33;
    EXPECT_EQ(qx_device_raster(&dev, false), 5u);
    EXPECT_EQ(qx_device_raster(&dev, true), 8u);
    qm_fixed_rect box;
    qx_default_get_clipping_box(&dev, &box);
    // The box is in 1/256 pixel, so 33 columns and 1 row end at 33 * 256 and 256.
    EXPECT_EQ(box.q.x, 33 * 256);
    EXPECT_EQ(box.q.y, 256);
}

}  // namespace
