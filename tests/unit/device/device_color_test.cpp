// The standard colour models: encoders and decoders on packed fields, the
// gray encoders, the older single-purpose colour procedures, colorant name
// lookups and the error defaults.
#include <string>

#include "device/device_color.h"
#include "device/device_fixture.h"

namespace {

using devtest::DeviceTest;

// A device record (not allocated) with the colour information and its
// fields packed from the last component up.
qx_device bare(const qx_device_color_info &ci)
{
    // Static because the device body takes its address and the returned device outlives this call.
    // The slots are empty, so tests call the procedures directly and not through the device.
    static const qx_device_procs procs{};
    qx_device dev = qx_device_std_body(sizeof(qx_device), &procs, "bare", 1, 1, 72, 72, ci);
    // The encoders and decoders on packed fields work from the shifts, masks and widths set here.
    set_linear_color_bits_mask_shift(&dev);
    return dev;
}

TEST_F(DeviceTest, DefaultEncoderAndDecoderOnPackedFields)
{
    qx_device rgb = bare(qx_dci_rgb(24, 255, 256));
    // Encoding keeps the top 8 bits of each value: 0x8000 becomes 0x80 and 0x0001 is lost.
    // Decoding repeats the byte, so 0x80 comes back as 0x8080 and not as 0x8000.
    const qx_color_value cv[3] = {0xffff, 0x8000, 0x0001};
    EXPECT_EQ(qx_default_encode_color(&rgb, cv), 0xff8000u);
    qx_color_value out[3];
    ASSERT_EQ(qx_default_decode_color(&rgb, 0xff8000, out), 0);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0x8080);
    EXPECT_EQ(out[2], 0);

    // 5 bits a component (15-bit RGB).
    qx_device r5 = bare(qx_dci_rgb(15, 31, 32));
    EXPECT_EQ(r5.color_info.comp_shift[0], 10);
    ASSERT_EQ(qx_default_decode_color(&r5, (31u << 10) | (16u << 5) | 1u, out), 0);
    // A 5-bit field is stretched so that 31 reaches 65535. The results equal the field repeated
    // down 16 bits: 16 gives 10000 10000 10000 1, which is 33825, and 1 gives 00001 00001 00001 0,
    // which is 2114.
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 33825);
    EXPECT_EQ(out[2], 2114);

    // 16 bits a component go through unchanged.
    qx_device c16 = bare(qx_dci_cmyk(64, 65535, 65536));
    const qx_color_value k[4] = {0x1234, 0xfedc, 0, 0xffff};
    const qx_color_index idx = qx_default_encode_color(&c16, k);
    // The first component takes the highest bits and the last one the lowest.
    EXPECT_EQ(idx, 0x1234fedc0000ffffull);
    qx_color_value back[4];
    ASSERT_EQ(qx_default_decode_color(&c16, idx, back), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], k[i]) << i;
}

TEST_F(DeviceTest, GrayEncoders)
{
    qx_device g8 = bare(qx_dci_gray(8));
    const qx_color_value half[1] = {0x8000};
    EXPECT_EQ(qx_default_gray_fast_encode(&g8, half), 0x80u);
    qx_device_color_info ci = qx_dci_gray(8);
    // The index now runs from 0 to 100 and no longer fills its 8 bits, so the value has to be
    // scaled by max_gray; taking the top bits, as the fast encoder does, would give 0x80 for half.
    ci.max_gray = 100;
    qx_device g100 = bare(ci);
    EXPECT_EQ(qx_default_gray_encode(&g100, half), 50u);
    const qx_color_value full[1] = {0xffff};
    EXPECT_EQ(qx_default_gray_encode(&g100, full), 100u);
    EXPECT_EQ(qx_default_8bit_map_gray_color(&g8, half), 0x80u);
    qx_color_value out[1];
    ASSERT_EQ(qx_default_8bit_map_color_gray(&g8, 255, out), 0);
    EXPECT_EQ(out[0], 0xffff);
    qx_color_value rgb[3];
    ASSERT_EQ(qx_default_gray_map_color_rgb(&g100, 50, rgb), 0);
    EXPECT_EQ(rgb[0], 50 * 0xffff / 100);
    const qx_color_value red[3] = {0xffff, 0, 0};
    // Red counts for 30 percent of the gray: (30 * 65535 + 50) / 100 is 19661, and scaled to 100
    // levels with rounding that is index 30.
    EXPECT_EQ(qx_default_gray_map_rgb_color(&g100, red),
              (qx_color_index)(((30 * 65535 + 50) / 100 * 100 + 0x7fff) / 0xffff));
}

TEST_F(DeviceTest, OlderRgbAndCmykProcedures)
{
    qx_device rgb = bare(qx_dci_rgb(24, 255, 256));
    const qx_color_value cv[3] = {0x1200, 0x3400, 0x5600};
    EXPECT_EQ(qx_default_rgb_map_rgb_color(&rgb, cv), 0x123456u);
    qx_color_value out[4];
    ASSERT_EQ(qx_default_rgb_map_color_rgb(&rgb, 0x123456, out), 0);
    EXPECT_EQ(out[0], 0x12 * 257);
    EXPECT_EQ(out[2], 0x56 * 257);
    qx_device rgb8 = bare(qx_dci_rgb(9, 7, 8));
    // Three bits a component: the top bits of 0x1200, 0x3400 and 0x5600 are 000, 001 and 010.
    EXPECT_EQ(qx_default_rgb_map_rgb_color(&rgb8, cv), (0u << 6) | (1u << 3) | 2u);
    ASSERT_EQ(qx_default_rgb_map_color_rgb(&rgb8, 0x1ff, out), 0);
    EXPECT_EQ(out[1], 0xffff);

    qx_device k = bare(qx_dci_cmyk(64, 65535, 65536));
    const qx_color_value all[4] = {0xffff, 0xffff, 0xffff, 0xffff};
    // Full ink in all four components does not give an index of all ones: the lowest bit, part of
    // black's field, is dropped, so the index ends in e.
    EXPECT_EQ(cmyk_16bit_map_cmyk_color(&k, all), 0xfffffffffffffffeull);
    const qx_color_value some[4] = {0x8000, 0, 0x7fff, 0xffff};
    // One bit a component is the value's top bit: 0x8000 and 0xffff set theirs, 0 and 0x7fff do
    // not, which gives 1001.
    EXPECT_EQ(cmyk_1bit_map_cmyk_color(&k, some), 0x9u);
    EXPECT_EQ(cmyk_8bit_map_cmyk_color(&k, some), 0x80007fffu);
    ASSERT_EQ(cmyk_8bit_map_color_cmyk(&k, 0x80007fff, out), 0);
    EXPECT_EQ(out[0], 0x80 * 257);
    EXPECT_EQ(out[3], 0xffff);
    ASSERT_EQ(cmyk_16bit_map_color_cmyk(&k, 0x1234000056780009ull, out), 0);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[3], 9);
    ASSERT_EQ(cmyk_8bit_map_color_rgb(&k, 0x10200030, out), 0);
    // Red is what cyan and black leave of 255: 255 - 48 - 16 = 191, then times 257 for 16 bits.
    // Green does the same with magenta.
    EXPECT_EQ(out[0], (255 - 0x30 - 0x10) * 257);
    EXPECT_EQ(out[1], (255 - 0x30 - 0x20) * 257);
    ASSERT_EQ(cmyk_8bit_map_color_rgb(&k, 0xff0000ff, out), 0);
    EXPECT_EQ(out[0], 0) << "never below 0";
    // The bits are cyan 8, magenta 4, yellow 2 and black 1. Cyan and yellow together take away red
    // and blue and leave green.
    ASSERT_EQ(cmyk_1bit_map_color_rgb(&k, 0x8 | 0x2, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0xffff);
    EXPECT_EQ(out[2], 0);
    ASSERT_EQ(cmyk_1bit_map_color_rgb(&k, 0x1, out), 0);
    EXPECT_EQ(out[1], 0);
    ASSERT_EQ(cmyk_1bit_map_color_cmyk(&k, 0x5, out), 0);
    EXPECT_EQ(out[1], 0xffff);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xffff);

    qx_device bw = bare(qx_dci_black_and_white());
    // One component at 0x8000 is enough to be light, while three at 0x7fff stay dark although
    // their sum is larger: the components are judged one by one. Index 1 is white for the w_b
    // procedures and black for the b_w ones.
    const qx_color_value light[3] = {0x8000, 0, 0}, dark[3] = {0x7fff, 0x7fff, 0x7fff};
    EXPECT_EQ(qx_default_w_b_map_rgb_color(&bw, light), 1u);
    EXPECT_EQ(qx_default_w_b_map_rgb_color(&bw, dark), 0u);
    EXPECT_EQ(qx_default_b_w_map_rgb_color(&bw, light), 0u);
    EXPECT_EQ(qx_default_b_w_map_rgb_color(&bw, dark), 1u);
    ASSERT_EQ(qx_default_b_w_map_color_rgb(&bw, 1, out), 0);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(qx_default_w_b_map_color_rgb(&bw, 1, out), 0);
    EXPECT_EQ(out[0], 0xffff);
}

TEST_F(DeviceTest, CmykOnAnRgbDeviceGoesThroughItsRgbMap)
{
    qmtest::RecordingDevice *dev = recorder(2, 2, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(dev, nullptr);
    // Both maps are in place before the fill-in runs, so the device that the CMYK and alpha
    // defaults are given already has a working RGB map.
    dev->procs.map_rgb_color = qx_default_rgb_map_rgb_color;
    dev->procs.map_color_rgb = qx_default_rgb_map_color_rgb;
    qx_device_fill_in_procs(dev);
    const qx_color_value cyan[4] = {0xffff, 0, 0, 0};
    EXPECT_EQ(qx_default_map_cmyk_color(dev, cyan), 0x00ffffu);
    // The last argument, an alpha of 0, does not change the index. The reverse map reports full
    // alpha, 0xffff.
    EXPECT_EQ(qx_default_map_rgb_alpha_color(dev, 0xffff, 0, 0, 0), 0xff0000u);
    qx_color_value rgba[4];
    ASSERT_EQ(qx_default_map_color_rgb_alpha(dev, 0x0000ff, rgba), 0);
    EXPECT_EQ(rgba[2], 0xffff);
    EXPECT_EQ(rgba[3], 0xffff);
    // The recorder is allocated, so its reference has to be dropped; the records made by bare()
    // need no such step.
    qx_device_retain(dev, false);
}

TEST_F(DeviceTest, ColorantNamesMatchInFull)
{
    struct Case {
        qx_proc_get_color_comp_index *proc;
        const char *name;
        int length;
        int index;
    };
    // The length decides how much of the name is read, and both it and the text must fit. "Cyan"
    // with length 3 is just "Cya" and matches nothing, and "Blackish" is not accepted for starting
    // with "Black". Gray answers to both spellings.
    const Case cases[] = {
        {qx_default_DevCMYK_get_color_comp_index, "Cyan", 3, -1},
        {qx_default_DevCMYK_get_color_comp_index, "Black", 5, 3},
        {qx_default_DevCMYK_get_color_comp_index, "Blackish", 8, -1},
        {qx_default_DevGray_get_color_comp_index, "Grey", 4, 0},
        {qx_default_DevGray_get_color_comp_index, "Gray", 4, 0},
        {qx_default_DevRGB_get_color_comp_index, "Blue", 4, 2},
        {qx_default_DevRGB_get_color_comp_index, "Black", 5, -1},
        {qx_default_DevRGBK_get_color_comp_index, "Black", 5, 3},
        {qx_error_get_color_comp_index, "Gray", 4, -1},
    };
    qx_device dev = bare(qx_dci_gray(8));
    for (const Case &c : cases)
        EXPECT_EQ(c.proc(&dev, c.name, c.length, 0), c.index) << c.name << " " << c.length;
}

TEST_F(DeviceTest, ErrorDefaults)
{
    qmtest::RecordingDevice *dev = recorder(2, 2, qx_dci_cmyk(32, 255, 256));
    ASSERT_NE(dev, nullptr);
    // Cleared so that the search below finds the message of this call and not an earlier one.
    err.clear();
    EXPECT_EQ(qx_error_get_color_mapping_procs(dev), &DeviceCMYK_procs);
    EXPECT_NE(err.find("No get_color_mapping_procs proc defined for device 'recording'\n"),
              std::string::npos)
        << err;
    const qx_color_value cv[4] = {1, 2, 3, 4};
    EXPECT_EQ(qx_error_encode_color(dev, cv), qx_no_color_index);
    // Filled with 9 so that the zero checked after the call must have been written by the failing
    // decoder.
    qx_color_value out[4] = {9, 9, 9, 9};
    EXPECT_EQ(qx_error_decode_color(dev, 0, out), qm_error_rangecheck);
    EXPECT_EQ(out[3], 0);
    dev->color_info.num_components = 3;
    EXPECT_EQ(qx_error_get_color_mapping_procs(dev), &DeviceRGB_procs);
    dev->color_info.num_components = 1;
    EXPECT_EQ(qx_error_get_color_mapping_procs(dev), &DeviceGray_procs);
    // Puts back the count the device was created with before it is released.
    dev->color_info.num_components = 4;
    qx_device_retain(dev, false);
}

}  // namespace
