// RasterOp on devices: the default copy_rop, the alignment adapters and the
// RasterOp texture device.
#include "device/draw_fixture.h"

#include "device/device_rop.h"

namespace {

using devtest::DrawTest;

// What the last strip_copy_rop call received.
struct RopCall {
    const byte *sdata;
    int sourcex;
    uint sraster;
    qx_bitmap_id id;
    // A null colour array and one holding zeros look the same once copied into a zeroed record, so
    // the flags tell which came in.
    bool has_scolors, has_tcolors;
    qx_color_index scolors[2], tcolors[2];
    bool has_texture;
    qx_strip_bitmap texture;
    int x, y, w, h, px, py;
    qm_logical_op_t lop;
};
// In call order, so entry r is row r when a copy is split into rows. SetUp empties it, since a
// global outlives each test.
std::vector<RopCall> g_calls;
// Draws nothing and reports success, so a caller that splits its work goes on to the next row.
int capture_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    (void)dev;
    RopCall c{};
    c.sdata = sdata;
    c.sourcex = sourcex;
    c.sraster = sraster;
    c.id = id;
    c.has_scolors = scolors != nullptr;
    if (scolors)
        c.scolors[0] = scolors[0], c.scolors[1] = scolors[1];
    c.has_tcolors = tcolors != nullptr;
    if (tcolors)
        c.tcolors[0] = tcolors[0], c.tcolors[1] = tcolors[1];
    c.has_texture = textures != nullptr;
    if (textures)
        c.texture = *textures;
    c.x = x, c.y = y, c.w = width, c.h = height, c.px = phase_x, c.py = phase_y;
    c.lop = lop;
    g_calls.push_back(c);
    return 0;
}

struct RopTest : DrawTest {
    qmtest::RecordingDevice *dev = nullptr;
    void SetUp() override
    {
        DrawTest::SetUp();
        dev = open_recorder(32, 32, qx_dci_rgb(24, 255, 256));
        dev->procs.strip_copy_rop = capture_strip_copy_rop;
        g_calls.clear();
        log.clear();
    }
};

TEST_F(RopTest, DefaultCopyRopPassesTheTileAsAnUnshiftedStrip)
{
    byte bits[8] = {};
    const qm_tile_bitmap tile{bits, 4, {8, 2}, 42, 8, 2};
    const qx_color_index tc[2] = {1, 2};
    EXPECT_EQ(
        qx_default_copy_rop(dev, nullptr, 0, 0, 0, nullptr, &tile, tc, 1, 2, 3, 4, 5, 6, 0xfc), 0);
    EXPECT_EQ(qx_default_copy_rop(dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 1, 2, 3, 4, 0,
                                  0, 0xcc),
              0);
    ASSERT_EQ(g_calls.size(), 2u);
    const RopCall &c = g_calls[0];
    ASSERT_TRUE(c.has_texture);
    EXPECT_EQ(c.texture.data, bits);
    EXPECT_EQ(c.texture.id, 42u);
    EXPECT_EQ(c.texture.rep_width, 8);
    EXPECT_EQ(c.texture.rep_shift, 0);
    EXPECT_EQ(c.texture.shift, 0);
    EXPECT_EQ(c.tcolors[1], 2u);
    EXPECT_EQ(c.px, 5);
    EXPECT_EQ(c.lop, 0xfcu);
    EXPECT_FALSE(g_calls[1].has_texture);
}

TEST_F(RopTest, UnalignedSourceMovesBackByWholePixels)
{
    // Aligned to 4 so that an offset into buf has the same remainder as the address: buf + 33 is 1
    // past a multiple of 4.
    alignas(4) byte buf[128] = {};
    // Remainder 1 at 24 bits: back 9 bytes, 3 pixels on.
    EXPECT_EQ(qx_strip_copy_rop_unaligned(dev, buf + 33, 2, 12, 7, nullptr, nullptr, nullptr, 0, 0,
                                          4, 3, 0, 0, 0xcc),
              0);
    ASSERT_EQ(g_calls.size(), 1u);
    // Going back 1 byte would align the address but split a pixel. Of the multiples of 3, 9 is the
    // first with remainder 1 modulo 4, so 33 - 9 = 24 and sourcex is 2 + 9 / 3 = 5. The raster of
    // 12 keeps the later rows aligned too, hence one call.
    EXPECT_EQ(g_calls[0].sdata, buf + 24);
    EXPECT_EQ(g_calls[0].sourcex, 5);
    EXPECT_EQ(g_calls[0].h, 3);

    // A raster that is not a multiple of 4: row by row, each realigned.
    g_calls.clear();
    EXPECT_EQ(qx_strip_copy_rop_unaligned(dev, buf + 32, 0, 10, 7, nullptr, nullptr, nullptr, 0, 5,
                                          3, 3, 0, 0, 0xcc),
              0);
    // The rows start at buf + 32, 42 and 52, with remainders 0, 2 and 0. The middle one moves back
    // 6 bytes to buf + 36 with sourcex 2; the others stay.
    ASSERT_EQ(g_calls.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        const RopCall &c = g_calls[r];
        EXPECT_EQ((std::uintptr_t)c.sdata & 3, 0u);
        EXPECT_EQ(c.sdata + c.sourcex * 3, buf + 32 + 10 * r) << "row " << r << " unshifted";
        EXPECT_EQ(c.y, 5 + r);
        EXPECT_EQ(c.h, 1);
        // The id 7 passed in names the whole bitmap, so it is dropped for a call that holds a
        // single row.
        EXPECT_EQ(c.id, 0u);
    }

    // One-bit source: whole bytes are 8 pixels; a constant source is one call.
    g_calls.clear();
    const qx_color_index two[2] = {0, 0xffffff}, same[2] = {5, 5};
    EXPECT_EQ(qx_strip_copy_rop_unaligned(dev, buf + 35, 1, 3, 0, two, nullptr, nullptr, 0, 0, 8, 2,
                                          0, 0, 0xcc),
              0);
    EXPECT_EQ(qx_strip_copy_rop_unaligned(dev, buf + 35, 1, 3, 0, same, nullptr, nullptr, 0, 0, 8,
                                          2, 0, 0, 0xcc),
              0);
    // Two calls for the rows of the two-colour source, then one for the constant. Row 0 is 3 past
    // a multiple of 4: 3 bytes back are 24 pixels, and 1 + 24 = 25. Row 1 goes back 2 bytes: 1 +
    // 16 = 17.
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].sdata, buf + 32);
    EXPECT_EQ(g_calls[0].sourcex, 25);
    EXPECT_EQ(g_calls[1].sdata, buf + 36) << "second row at buf + 38, back 2 bytes";
    EXPECT_EQ(g_calls[1].sourcex, 17);
    EXPECT_EQ(g_calls[2].h, 2) << "constant source: one call";
}

// Puts a texture device in front of the recorder. A test calls make first, draws through tdev, and
// finds the resulting RasterOps in g_calls.
struct TextureTest : RopTest {
    qx_device_rop_texture *tdev = nullptr;
    void make(qm_logical_op_t lop, qx_color_index texture)
    {
        ASSERT_EQ(qx_alloc_rop_texture_device(&tdev, mem(), "image RasterOp"), 0);
        const qx_device_color t = pure(texture);
        qx_make_rop_texture_device(tdev, dev, lop, &t);
        // The fixture's own reference, given up by rc_decrement in TearDown.
        rc_increment(tdev);
    }
    void TearDown() override
    {
        if (tdev)
            rc_decrement(tdev, "TextureTest");
        // Runs last: it releases the target, which tdev holds until then, and checks that all
        // memory is back.
        RopTest::TearDown();
    }
};

TEST_F(TextureTest, FillsAndCopiesBecomeRasterOpsWithTheHeldTexture)
{
    make(0xcc, 0x123456);
    EXPECT_EQ(tdev->width, 32) << "the target's geometry";
    EXPECT_EQ(tdev->target, dev);
    EXPECT_EQ(tdev->procs.fill_rectangle(tdev, 1, 2, 3, 4, 0xff0000), 0);
    const byte bits[4] = {0xf0};
    EXPECT_EQ(tdev->procs.copy_color(tdev, bits, 1, 4, 9, 0, 0, 2, 1), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    const RopCall &f = g_calls[0];
    EXPECT_EQ(f.sdata, nullptr);
    ASSERT_TRUE(f.has_scolors);
    EXPECT_EQ(f.scolors[0], 0xff0000u) << "the painted colour is a constant source";
    EXPECT_EQ(f.scolors[1], 0xff0000u);
    ASSERT_TRUE(f.has_tcolors);
    EXPECT_EQ(f.tcolors[0], 0x123456u) << "the held colour is the texture";
    EXPECT_EQ(f.lop, 0xccu);
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.h, 4);
    const RopCall &c = g_calls[1];
    EXPECT_EQ(c.sdata, bits);
    EXPECT_FALSE(c.has_scolors) << "a source at the device's depth";
    EXPECT_EQ(c.sourcex, 1);
    EXPECT_EQ(c.id, 9u);
}

TEST_F(TextureTest, TransparentMonoColoursLeaveTheDestination)
{
    make(0xfc, 0x123456);
    const byte bits[4] = {0xf0};
    struct Case {
        qx_color_index zero, one;
        qm_logical_op_t lop;
    };
    // With D = 0xaa, S = 0xcc and T = 0xf0, the held 0xfc is S or T. Keeping D where S = 0 gives
    // (0xfc & 0xcc) | (0xaa & 0x33) = 0xee; keeping D where S = 1 gives (0xfc & 0x33) | (0xaa &
    // 0xcc) = 0xb8.
    const Case cases[] = {
        {qx_no_color_index, 7, 0xee},                  // D where S = 0
        {7, qx_no_color_index, 0xb8},                  // D where S = 1
        {qx_no_color_index, qx_no_color_index, 0xee},  // only the first adjustment
        {3, 7, 0xfc},
    };
    for (const Case &k : cases) {
        g_calls.clear();
        EXPECT_EQ(tdev->procs.copy_mono(tdev, bits, 2, 4, 0, 0, 0, 4, 1, k.zero, k.one), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].lop, k.lop);
        EXPECT_EQ(g_calls[0].scolors[0], k.zero);
        EXPECT_EQ(g_calls[0].sourcex, 2);
    }
    // The adjustment belongs to one call; stored in the device, it would carry over into the next
    // copy.
    EXPECT_EQ(tdev->log_op, 0xfcu) << "the held operation is unchanged";
}

TEST_F(TextureTest, OtherSlotsUseDefaultsThatEndInTheRasterOp)
{
    make(0x66, 0x010203);
    EXPECT_EQ(tdev->procs.copy_alpha(tdev, nullptr, 0, 0, 0, 0, 0, 1, 1, 0, 2),
              qm_error_unknownerror);
    EXPECT_EQ(tdev->procs.copy_rop(tdev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 1, 1, 0,
                                   0, 0xcc),
              qm_error_unknownerror);
    // A trapezoid through the default fill reaches the texture device's
    // fill_rectangle, and so a RasterOp on the target.
    const qm_fixed_edge l{{0, 0}, {0, 2048}}, r{{1024, 0}, {1024, 2048}};
    qx_device_color black = pure(0);
    EXPECT_EQ(tdev->procs.fill_trapezoid(tdev, &l, &r, 0, 2048, false, &black, 0xf0), 0);
    // One call in all: the two refused operations above sent nothing to the target, and the
    // vertical edges need a single rectangle.
    ASSERT_EQ(g_calls.size(), 1u);
    // The edges use 256 units to a pixel: 1024 / 256 = 4 wide and 2048 / 256 = 8 high.
    EXPECT_EQ(g_calls[0].w, 4);
    EXPECT_EQ(g_calls[0].h, 8);
    // The device's own operation reaches the target, not the 0xf0 given to fill_trapezoid.
    EXPECT_EQ(g_calls[0].lop, 0x66u);
    EXPECT_EQ(g_calls[0].tcolors[0], 0x010203u);
}

TEST_F(TextureTest, TheDeviceHoldsItsTargetAndReportsItToTheCollector)
{
    const int before = dev->rc.ref_count;
    make(0xcc, 0);
    EXPECT_EQ(dev->rc.ref_count, before + 1);
    enum_ptr_t ep{};
    for (int i = 0; i < 3; ++i) {
        // Slots 0 to 2 belong to the held texture. A pure colour points at nothing, so they are
        // null, but the non-null return still marks them as entries.
        EXPECT_EQ(
            st_device_rop_texture.enum_ptrs(mem(), tdev, sizeof *tdev, i, &ep, nullptr, nullptr),
            &ptr_struct_procs);
        EXPECT_EQ(ep.ptr, nullptr) << "texture slot " << i;
    }
    // Index 3 is the target; index 4 returns null, which ends the enumeration.
    EXPECT_NE(st_device_rop_texture.enum_ptrs(mem(), tdev, sizeof *tdev, 3, &ep, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(ep.ptr, dev);
    EXPECT_EQ(st_device_rop_texture.enum_ptrs(mem(), tdev, sizeof *tdev, 4, &ep, nullptr, nullptr),
              nullptr);
    // Drops the reference taken in make. tdev is then cleared so that TearDown does not release it
    // a second time.
    rc_decrement(tdev, "test");
    tdev = nullptr;
    EXPECT_EQ(dev->rc.ref_count, before) << "releasing drops the target";
}

}  // namespace
