// Device colours: the serialised colour index, the type table, the none,
// null and pure types with their logical-operation paths, the substitute
// RasterOp source, the default masked fill, completion of a coloured
// halftone, and the cached black and white.
#include <random>
#include <string>
#include <vector>

#include "device/dcolor.h"
#include "device/device_color.h"
#include "device/device_fixture.h"
#include "device/rop.h"
#include "halftone/dc_halftone.h"
#include "support/mem_text.h"

namespace {

using devtest::DeviceTest;

// Formats n bytes as two-digit uppercase hex with single spaces between them; n of 0 gives an
// empty string. The longest piece is a space, two digits and the terminator, which just fits the
// four-byte buffer.
std::string hex(const byte *p, uint n)
{
    std::string s;
    char b[4];
    for (uint i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

TEST_F(DeviceTest, ColourIndexSerialisation)
{
    byte buf[16] = {};
    // size goes in as the room available and comes back as the bytes used or needed, so it has to
    // be set again before each write.
    uint size = sizeof buf;
    ASSERT_EQ(qx_dc_write_color(0x12345, nullptr, buf, &size), 0);
    // Nine bytes are a leading 00 and then the eight bytes of the index, most significant first,
    // so 0x12345 ends in 01 23 45.
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(hex(buf, size), "00 00 00 00 00 00 01 23 45");
    qx_color_index c = 0;
    EXPECT_EQ(qx_dc_read_color(&c, nullptr, buf, 9), 9);
    EXPECT_EQ(c, 0x12345u);
    // The top byte of a 64-bit index survives.
    size = sizeof buf;
    ASSERT_EQ(qx_dc_write_color(0xFEDCBA9876543210ull, nullptr, buf, &size), 0);
    EXPECT_EQ(hex(buf, size), "00 FE DC BA 98 76 54 32 10");
    // Twelve bytes are offered and nine are reported as consumed, so a reader can step on to
    // whatever follows the colour.
    EXPECT_EQ(qx_dc_read_color(&c, nullptr, buf, 12), 9);
    EXPECT_EQ(c, 0xFEDCBA9876543210ull);

    size = sizeof buf;
    // The no-colour value has a one-byte form, FF. The first byte therefore tells the two forms
    // apart: 00 starts nine bytes, FF stands alone.
    ASSERT_EQ(qx_dc_write_color(qx_no_color_index, nullptr, buf, &size), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(qx_dc_read_color(&c, nullptr, buf, 1), 1);
    EXPECT_EQ(c, qx_no_color_index);

    // Too little room: rangecheck with the size needed, nothing written.
    byte small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size = 4;
    EXPECT_EQ(qx_dc_write_color(0x12345, nullptr, small, &size), qm_error_rangecheck);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(small[0], 0xAA);
    // The one-byte form is checked against the room as well: with none at all, the call fails and
    // reports that 1 is needed.
    size = 0;
    EXPECT_EQ(qx_dc_write_color(qx_no_color_index, nullptr, small, &size), qm_error_rangecheck);
    EXPECT_EQ(size, 1u);

    // Short data.
    const byte eight[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(qx_dc_read_color(&c, nullptr, eight, 8), qm_error_rangecheck);
    EXPECT_EQ(qx_dc_read_color(&c, nullptr, eight, 0), qm_error_rangecheck);
}

TEST_F(DeviceTest, PureColoursTravelThroughBandData)
{
    qx_device_color a{}, b{};
    color_set_pure(&a, 0xABCDEF);
    qx_saved_dc saved{};
    byte buf[16];
    uint size = sizeof buf;
    ASSERT_EQ(a.type->write(&a, nullptr, nullptr, 0, buf, &size), 0);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(qx_get_dc_type_index(&a), 2);
    const qx_device_color_type *t = qx_get_dc_type_from_index(mem(), 2);
    ASSERT_EQ(t, &qx_dc_type_data_pure);
    // b starts as unset, so the equality checked below can come only from what read stores, the
    // type included.
    color_unset(&b);
    EXPECT_EQ(t->read(&b, nullptr, nullptr, nullptr, 0, buf, size, mem()), 9);
    EXPECT_TRUE(qx_device_color_equal(&a, &b));
    // Unchanged against the reader's colour: nothing written.
    a.type->save_dc(&a, &saved);
    size = sizeof buf;
    // Returning 1 with size 0 means that the saved colour already matches. The next write, of
    // colour 1 against the same saved 0xABCDEF, returns 0 and takes the full nine bytes.
    EXPECT_EQ(a.type->write(&a, &saved, nullptr, 0, buf, &size), 1);
    EXPECT_EQ(size, 0u);
    color_set_pure(&b, 1);
    size = sizeof buf;
    EXPECT_EQ(b.type->write(&b, &saved, nullptr, 0, buf, &size), 0);
    EXPECT_EQ(size, 9u);

    // None and null write nothing; reading them uses no bytes.
    qx_device_color n{};
    color_unset(&n);
    size = sizeof buf;
    // Size 0 alone is ambiguous here: a result of 0 means written, though this type has no data,
    // while 1 after save_dc means unchanged.
    EXPECT_EQ(n.type->write(&n, nullptr, nullptr, 0, buf, &size), 0);
    EXPECT_EQ(size, 0u);
    n.type->save_dc(&n, &saved);
    EXPECT_EQ(n.type->write(&n, &saved, nullptr, 0, buf, &size), 1);
    // Reading sets the type even though it consumes nothing. n goes from none to null here and
    // back to none below, so both results show a real change.
    EXPECT_EQ(
        qx_get_dc_type_from_index(mem(), 1)->read(&n, nullptr, nullptr, nullptr, 0, buf, 0, mem()),
        0);
    EXPECT_EQ(n.type, &qx_dc_type_data_null);
    EXPECT_EQ(
        qx_get_dc_type_from_index(mem(), 0)->read(&n, nullptr, nullptr, nullptr, 0, buf, 0, mem()),
        0);
    EXPECT_EQ(n.type, &qx_dc_type_data_none);
}

TEST_F(DeviceTest, TypeTableAndEquality)
{
    EXPECT_EQ(qx_get_dc_type_from_index(mem(), 0), &qx_dc_type_data_none);
    EXPECT_EQ(qx_get_dc_type_from_index(mem(), 1), &qx_dc_type_data_null);
    EXPECT_EQ(qx_get_dc_type_from_index(mem(), 7), nullptr);
    EXPECT_EQ(qx_get_dc_type_from_index(mem(), -1), nullptr);
    // The device layer's own types need no context.
    EXPECT_EQ(qx_get_dc_type_from_index(nullptr, 2), &qx_dc_type_data_pure);
    qx_device_color_type masked = qx_dc_type_data_pure;  // a type not in the table
    masked.serial = -1;
    qx_device_color d{};
    d.type = &masked;
    // The copy behaves like the pure type but has a different address and a serial of -1. It
    // reports -1, and so does a colour with no type at all.
    EXPECT_EQ(qx_get_dc_type_index(&d), -1);
    d.type = nullptr;
    EXPECT_EQ(qx_get_dc_type_index(&d), -1);
    qx_device_color a{}, b{};
    color_unset(&a);
    color_unset(&b);
    EXPECT_FALSE(qx_device_color_equal(&a, &b)) << "an unset colour equals nothing";
    color_set_null(&a);
    color_set_null(&b);
    EXPECT_TRUE(qx_device_color_equal(&a, &b));
    // Pure 0 and null differ by type, so a zero colour value does not make them equal.
    color_set_pure(&b, 0);
    EXPECT_FALSE(qx_device_color_equal(&a, &b));
    EXPECT_EQ(qx_dc_cannot_write(&a, nullptr, nullptr, 0, nullptr, nullptr), qm_error_unknownerror);
}

// ---- Logical operations and masks ------------------------------------------------

// What the last strip_copy_rop call received.
struct RopCall {
    // Counts calls until the record is replaced by a fresh RopCall; the other fields describe the
    // latest call.
    int calls = 0;
    bool has_sdata = false;
    // Check this before scolors: when the call passes a null pointer, the array keeps whatever it
    // held before.
    bool has_scolors = false;
    qx_color_index scolors[2] = {};
    qx_color_index tcolors[2] = {};
    qm_logical_op_t lop = 0;
    int x = 0, y = 0, w = 0, h = 0;
} rop_call;

// Stands in for the device's strip_copy_rop. It stores its arguments in rop_call, draws nothing
// and writes nothing to the log, so a fill shows up either in the log or in rop_call. tcolors is
// read without a null test, so callers must supply it.
int capture_rop(qx_device *, const byte *sdata, int, uint, qx_bitmap_id,
                const qx_color_index *scolors, const qx_strip_bitmap *,
                const qx_color_index *tcolors, int x, int y, int w, int h, int, int,
                qm_logical_op_t lop)
{
    rop_call.calls++;
    rop_call.has_sdata = sdata != nullptr;
    rop_call.has_scolors = scolors != nullptr;
    if (scolors) {
        rop_call.scolors[0] = scolors[0];
        rop_call.scolors[1] = scolors[1];
    }
    rop_call.tcolors[0] = tcolors[0];
    rop_call.tcolors[1] = tcolors[1];
    rop_call.lop = lop;
    rop_call.x = x;
    rop_call.y = y;
    rop_call.w = w;
    rop_call.h = h;
    return 0;
}

// Gives each test an open 16 x 4 device with 8-bit gray, whose fills and mono copies go to the log
// and whose RasterOp calls go to rop_call.
struct PureTest : DeviceTest {
    qmtest::RecordingDevice *dev = nullptr;
    void SetUp() override
    {
        DeviceTest::SetUp();
        dev = qmtest::make_recording_device(mem(), &log, 16, 4, qx_dci_gray(8),
                                            qmtest::rec_copy_mono);
        ASSERT_NE(dev, nullptr);
        ASSERT_GE(qm_opendevice(dev), 0);
        // The hook is installed after the open, so opening the device cannot replace it. rop_call
        // is shared by all tests in this file and the log may hold entries from the open, so both
        // are reset here.
        dev->procs.strip_copy_rop = capture_rop;
        rop_call = RopCall{};
        log.clear();
    }
    void TearDown() override
    {
        // The device came from the fixture's memory, so it is let go before the base class tears
        // down.
        qx_device_retain(dev, false);
        DeviceTest::TearDown();
    }
};

TEST_F(PureTest, TextureOnlyOperationsFillOthersGoThroughRasterOp)
{
    qx_device_color d{};
    color_set_pure(&d, 0x42);
    // 0xf0 is the operation whose result is the texture alone. With a pure texture that is an
    // ordinary rectangle fill in colour 0x42.
    ASSERT_EQ(d.type->fill_rectangle(&d, 1, 2, 3, 1, dev, 0xf0, nullptr), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 2 3 1 42\n");
    EXPECT_EQ(rop_call.calls, 0);
    // The default (S or T) also ignores a source of 0.
    ASSERT_EQ(d.type->fill_rectangle(&d, 0, 0, 1, 1, dev, lop_default, nullptr), 0);
    EXPECT_EQ(rop_call.calls, 0);
    // A transparent texture is not a plain fill.
    ASSERT_EQ(d.type->fill_rectangle(&d, 0, 0, 1, 1, dev, 0xf0 | lop_T_transparent, nullptr), 0);
    EXPECT_EQ(rop_call.calls, 1);
    // Source only: the substitute black source (black is 0 on this device).
    ASSERT_EQ(d.type->fill_rectangle(&d, 4, 0, 2, 2, dev, 0xcc, nullptr), 0);
    EXPECT_EQ(rop_call.calls, 2);
    // A constant source is passed as no bitmap plus two equal colours. The pure texture travels
    // the same way, as 0x42 twice.
    EXPECT_FALSE(rop_call.has_sdata);
    ASSERT_TRUE(rop_call.has_scolors);
    EXPECT_EQ(rop_call.scolors[0], 0u);
    EXPECT_EQ(rop_call.scolors[1], 0u);
    EXPECT_EQ(rop_call.tcolors[0], 0x42u);
    EXPECT_EQ(rop_call.tcolors[1], 0x42u);
    EXPECT_EQ(rop_call.lop, 0xccu);
}

TEST_F(PureTest, MaskedFillsSwapTheSourceSenseWhenInverted)
{
    qx_device_color d{};
    color_set_pure(&d, 0x42);
    const byte mask[2] = {0xf0, 0x0f};
    // Both operations here paint the texture through the mask, so copy_mono is enough: the
    // unpainted side gets the transparent index. Inverting swaps the two colours, which makes the
    // zero bits paint 0x42 and leaves the one bits alone.
    ASSERT_EQ(d.type->fill_masked(&d, mask, 0, 1, 7, 0, 0, 8, 2, dev, lop_default, false), 0);
    ASSERT_EQ(d.type->fill_masked(&d, mask, 0, 1, 7, 0, 0, 8, 2, dev, 0xf0, true), 0);
    EXPECT_EQ(qmtest::joined(log), "copy_mono 0 1 0 0 8 2 ffffffffffffffff 42\n"
                                   "copy_mono 0 1 0 0 8 2 42 ffffffffffffffff\n");
    EXPECT_EQ(rop_call.calls, 0);
    struct Case {
        qm_logical_op_t lop;
        bool invert;
        qm_logical_op_t sent;
        bool black_first;  // source colours (black, white)
    };
    // In the swap, 0xcc picks the result bits for a source of 1 and 0x33 those for a source of 0.
    // For 0x2c, the 0x0c part moves down to 0x03 and the 0x20 part up to 0x80, giving 0x83.
    const Case cases[] = {
        // 0x66 (S xor T): bits of 0xcc down two, of 0x33 up two: 0x99.
        {0x66, false, 0x66 | 0x1cc, false},
        {0x66, true, 0x99 | 0x1cc, false},
        {0xfc | lop_T_transparent, false, 0xfc | lop_T_transparent | 0x1cc, false},
        // The bits above the rop3 byte stay through the swap.
        {0x2c | lop_T_transparent, true, 0x83 | lop_T_transparent | 0x1cc, false},
        {0x88, true, 0x22 | 0x1cc, false},
    };
    const qx_color_index black = qx_device_black(dev), white = qx_device_white(dev);
    EXPECT_EQ(black, 0u);
    EXPECT_EQ(white, 0xffu);
    for (const Case &c : cases) {
        // A fresh record per case makes the count of 1 below belong to this fill alone.
        rop_call = RopCall{};
        ASSERT_EQ(d.type->fill_masked(&d, mask, 3, 1, 7, 2, 1, 5, 2, dev, c.lop, c.invert), 0);
        ASSERT_EQ(rop_call.calls, 1) << std::hex << c.lop;
        EXPECT_EQ(rop_call.lop, c.sent) << std::hex << c.lop << " invert " << c.invert;
        EXPECT_TRUE(rop_call.has_sdata);
        EXPECT_EQ(rop_call.scolors[0], c.black_first ? black : white) << std::hex << c.lop;
        EXPECT_EQ(rop_call.scolors[1], c.black_first ? white : black) << std::hex << c.lop;
        EXPECT_EQ(rop_call.tcolors[0], 0x42u);
        EXPECT_EQ(rop_call.x, 2);
        EXPECT_EQ(rop_call.w, 5);
    }
}

TEST_F(PureTest, UnsetColoursRefuseToPaintWithTheirTexture)
{
    qx_device_color d{};
    color_unset(&d);
    // The empty area is tested before the operation: a width of 0 succeeds even with 0xf0, which
    // fails on the next line for a real area.
    EXPECT_EQ(d.type->fill_rectangle(&d, 0, 0, 0, 5, dev, 0xf0, nullptr), 0) << "empty";
    EXPECT_EQ(d.type->fill_rectangle(&d, 0, 0, 2, 2, dev, 0xf0, nullptr), qm_error_Fatal);
    // Operation 0x00 by itself ignores the texture, but the transparency flag makes the texture
    // matter again, so an unset colour is refused.
    EXPECT_EQ(d.type->fill_rectangle(&d, 0, 0, 2, 2, dev, 0x00 | lop_T_transparent, nullptr),
              qm_error_Fatal);
    // Black (0x00) and white (0xff) do not look at the texture.
    ASSERT_EQ(d.type->fill_rectangle(&d, 0, 0, 2, 2, dev, 0xff, nullptr), 0);
    EXPECT_EQ(rop_call.calls, 1);
    EXPECT_EQ(rop_call.tcolors[0], 0u);
    const byte mask[1] = {0xff};
    // The masked fill follows the same rules: refused when the texture is needed, 0 when the width
    // is 0.
    EXPECT_EQ(d.type->fill_masked(&d, mask, 0, 1, 1, 0, 0, 8, 1, dev, 0xf0, false), qm_error_Fatal);
    EXPECT_EQ(d.type->fill_masked(&d, mask, 0, 1, 1, 0, 0, 0, 1, dev, 0xf0, false), 0);
    // Preset to a non-zero value, so that the 0 read back proves the call stored a result.
    qx_color_index bits = 7;
    EXPECT_EQ(d.type->get_nonzero_comps(&d, dev, &bits), 0);
    EXPECT_EQ(bits, 0u);
}

TEST_F(PureTest, SubstituteSourcesAreSharedForBlackZeroAndOne)
{
    // The call points src either at a shared constant record or at the caller's own. In the second
    // case src is valid only as long as own is.
    const qx_rop_source_t *src = nullptr;
    qx_rop_source_t own{};
    own.sourcex = 99;
    // Emptying the cache makes the call work out black itself, which is 0 on this gray device. The
    // later steps write 1 and 5 straight into the cache to imitate devices with other blacks.
    dev->cached_colors.black = qx_no_color_index;
    qx_set_rop_no_source(&src, &own, dev);
    EXPECT_EQ(src, &qx_rop_no_source_0) << "black computed first: 0";
    dev->cached_colors.black = 1;
    qx_set_rop_no_source(&src, &own, dev);
    EXPECT_EQ(src, &qx_rop_no_source_1);
    EXPECT_EQ(own.sourcex, 99) << "the caller's record is untouched";
    dev->cached_colors.black = 5;
    qx_set_rop_no_source(&src, &own, dev);
    // No shared record exists for a black of 5, so the caller's record is filled in: two equal
    // colours, the colour flag set and no bitmap.
    EXPECT_EQ(src, &own);
    EXPECT_EQ(own.scolors[0], 5u);
    EXPECT_EQ(own.scolors[1], 5u);
    EXPECT_TRUE(own.use_scolor);
    EXPECT_EQ(own.sdata, nullptr);
    // A device that cannot encode black keeps asking, and still gets a source.
    dev->procs.encode_color = qx_error_encode_color;
    dev->cached_colors.black = qx_no_color_index;
    qx_set_rop_no_source(&src, &own, dev);
    // The failure value is also the mark for an empty cache, so a failed encoding is never
    // remembered as black. Being neither 0 nor 1, it ends up in the caller's record.
    EXPECT_EQ(dev->cached_colors.black, qx_no_color_index);
    EXPECT_EQ(src, &own);
}

TEST_F(DeviceTest, DefaultMaskedFillPaintsEveryRun)
{
    qx_device_memory mdev{};
    ASSERT_GE(qmtest::open_mem_device(&mdev, &mem_mapped8_device, mem(), 24, 3), 0);
    qx_device_color d{};
    color_set_pure(&d, 1);
    // The fixed seed makes a failing round repeat exactly, and the round number in the message
    // identifies it.
    std::mt19937 rng(31);
    for (int round = 0; round < 300; ++round) {
        // The ranges keep every access in bounds: at most 15 + 22 = 37 bits of a 48-bit row are
        // used, and drawing from x = 1 ends at 23 on a device 24 wide.
        const int data_x = (int)(rng() % 16), w = 1 + (int)(rng() % 22), h = 1 + (int)(rng() % 3);
        const bool invert = (rng() & 1) != 0;
        const int raster = 6;
        std::vector<byte> mask((size_t)raster * h);
        // About a third of the bytes are solid ones and two ninths are zeros, so runs often cross
        // byte boundaries; the rest are random and give short runs.
        for (byte &b : mask)
            b = (byte)(rng() % 3 == 0 ? 0xff : rng() % 3 == 0 ? 0 : rng());
        // Clears the last round's pixels, so a 1 found below was painted in this round.
        mdev.procs.fill_rectangle(&mdev, 0, 0, 24, 3, 0);
        ASSERT_EQ(qx_dc_default_fill_masked(&d, mask.data(), data_x, raster, 0, 1, 0, w, h, &mdev,
                                            lop_default, invert),
                  0);
        // The whole device is compared, not just the target rectangle, so paint that strays
        // outside is caught too.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 24; ++x) {
                int want = 0;
                if (y < h && x >= 1 && x < 1 + w) {
                    // The target's left edge, x = 1, shows mask bit data_x, and bits run from the
                    // high end of each byte. With data_x 10 and x 4, pos is 13: byte 1, shifted
                    // right by 2.
                    const int pos = data_x + x - 1;
                    const bool bit = (mask[(size_t)y * raster + pos / 8] >> (7 - pos % 8)) & 1;
                    want = bit != invert ? 1 : 0;
                }
                ASSERT_EQ(mdev.line_ptrs[y][x], want)
                    << "round " << round << " x " << x << " y " << y << " data_x " << data_x
                    << " w " << w << " invert " << invert << "\n"
                    << qmtest::mem_text(&mdev);
            }
    }
    qmtest::close_mem_device(&mdev);
}

TEST_F(DeviceTest, DefaultMaskedFillStopsAtTheFirstError)
{
    qmtest::RecordingDevice *dev = recorder(16, 4, qx_dci_gray(8));
    ASSERT_NE(dev, nullptr);
    // Calls are numbered from 0, so the second one fails. The mask holds three runs, two in row 0
    // (0xa0) and one in row 1 (0x80); a final count of 2 shows that the third was not tried.
    dev->fail_at = 1;
    dev->fail_code = qm_error_ioerror;
    qx_device_color d{};
    color_set_pure(&d, 3);
    const byte mask[2] = {0xa0, 0x80};
    EXPECT_EQ(qx_dc_default_fill_masked(&d, mask, 0, 1, 0, 0, 0, 8, 2, dev, lop_default, false),
              qm_error_ioerror);
    EXPECT_EQ(dev->calls, 2);
    qx_device_retain(dev, false);
}

// ---- Halftones, components, black and white ----------------------------------------

TEST_F(DeviceTest, CompletingAColouredHalftoneBuildsItsPlaneMask)
{
    qx_device_color d{};
    for (int i = 0; i < 64; ++i)
        d.colors.colored.c_level[i] = 5;
    qx_complete_halftone(&d, 40, nullptr);
    // Forty non-zero levels give forty set bits. The shift needs the 64-bit constant, as a 32-bit
    // one could not hold bit 40.
    EXPECT_EQ(d.colors.colored.plane_mask, (1ull << 40) - 1);
    EXPECT_EQ(d.colors.colored.num_components, 40);
    EXPECT_EQ(d.colors.colored.alpha, 0xffff);
    // With four components and level 3 at zero, bits 0 to 2 remain: 0x7. Levels from 4 up are
    // still 5 but lie past the count, and the old 40-bit mask is replaced, not added to.
    d.colors.colored.c_level[3] = 0;
    qx_complete_halftone(&d, 4, nullptr);
    EXPECT_EQ(d.colors.colored.plane_mask, 0x7u);
}

TEST_F(DeviceTest, NonZeroComponentsOfAPureCmykColour)
{
    qmtest::RecordingDevice *dev = recorder(4, 4, qx_dci_cmyk(32, 255, 256));
    ASSERT_NE(dev, nullptr);
    set_linear_color_bits_mask_shift(dev);
    dev->procs.decode_color = qx_default_decode_color;
    qx_device_color d{};
    color_set_pure(&d, 0x008000ff);  // cyan 0, magenta 128, yellow 0, black 255
    qx_color_index bits = 0;
    EXPECT_EQ(d.type->get_nonzero_comps(&d, dev, &bits), 0);
    // Component 0 is the lowest bit. Magenta is 1 and black is 3, so the mask is 2 + 8 = 0xa; how
    // large a component is does not matter, only that it is not zero.
    EXPECT_EQ(bits, 0xau);
    // The components come from decoding the colour index, so a decoder's failure is handed back to
    // the caller.
    dev->procs.decode_color = qx_error_decode_color;
    EXPECT_EQ(d.type->get_nonzero_comps(&d, dev, &bits), qm_error_rangecheck);
    qx_device_retain(dev, false);
}

TEST_F(DeviceTest, BlackAndWhiteAreCachedUntilDecached)
{
    qmtest::RecordingDevice *dev = recorder(4, 4, qx_dci_cmyk(32, 255, 256));
    ASSERT_NE(dev, nullptr);
    dev->procs.encode_color = cmyk_8bit_map_cmyk_color;
    qx_device_fill_in_procs(dev);
    // Drops anything cached so far, so that black and white below come from the encoder just
    // installed.
    qx_device_decache_colors(dev);
    EXPECT_EQ(qx_device_black(dev), 0x000000ffu);
    EXPECT_EQ(qx_device_white(dev), 0u);
    dev->procs.encode_color = qx_error_encode_color;
    // The cache does not notice a changed encoder. Code that replaces encode_color must decache as
    // well, or it keeps getting the old black and white.
    EXPECT_EQ(qx_device_black(dev), 0x000000ffu) << "kept";
    qx_device_decache_colors(dev);
    EXPECT_EQ(dev->cached_colors.black, qx_no_color_index);
    // With the cache empty the failing encoder is asked, and its no-colour result reaches the
    // caller.
    EXPECT_EQ(qx_device_black(dev), qx_no_color_index);
    qx_device_retain(dev, false);
}

}  // namespace
