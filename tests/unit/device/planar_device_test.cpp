// Planar memory devices: layout checks, the procedures each layout gets,
// drawing that must equal chunky drawing for every depth and layout, reading
// back in every form, and planar printer buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "device/device_fixture.h"
#include "device/device_rop.h"
#include "device/mem_planar.h"
#include "device/prn_device.h"
#include "device/tile_bitmap.h"

namespace {

// Checks planar memory devices mostly by comparison: a layout is set before the open, the same
// drawing goes to a chunky and a planar device, and the pixels read back must match. Later tests
// pin exact bytes for small cases, then drive the same layouts through printer devices. A plane's
// rows are found at line_ptrs[plane * height + y], so the chunky pixel helper fits only devices
// without planes. The constant below is the transparent colour in mono copies and tiles; passing
// it for both colours of a tile marks a tile that holds its own colours.
constexpr qx_color_index none = qx_no_color_index;
typedef std::vector<qx_render_plane> Planes;

// Owns each device that make returns. TearDown must free them before it compares used() with the
// baseline, and the base class is torn down last because the allocator is still needed until then.
struct PlanarTest : devtest::DeviceTest {
    std::vector<qx_device_memory *> devs;
    void TearDown() override
    {
        for (qx_device_memory *d : devs) {
            // What the device holds is freed while the structure still exists; the structure
            // itself came from new, so it is deleted separately.
            qx_device_free_local(d);
            delete d;
        }
        devs.clear();
        EXPECT_EQ(used(), baseline) << "everything freed";
        DeviceTest::TearDown();
    }
    // A memory device of the depth, width x height, with its own storage;
    // planar when planes are given. Opened when the layout is accepted.
    qx_device_memory *make(int depth, int w, int h, const Planes &planes, int *pcode = nullptr)
    {
        qx_device_memory *d = new qx_device_memory{};
        // Recorded before anything can fail, so a device whose layout or open is refused is still
        // freed in TearDown.
        devs.push_back(d);
        qm_make_mem_device(d, qdev_mem_device_for_bits(depth), mem(), -1, nullptr);
        d->width = w;
        d->height = h;
        d->bitmap_memory = mem();
        int code = 0;
        // The planes must be in place before the open, which sets up the rows from the layout. A
        // refused layout skips the open and its code is passed on.
        if (!planes.empty())
            code = qdev_mem_set_planar(d, (int)planes.size(), planes.data());
        if (code >= 0)
            code = qm_opendevice(d);
        // Without pcode a failure is only a non-fatal expectation, so the device is returned even
        // then and the test goes on.
        if (pcode != nullptr)
            *pcode = code;
        else
            EXPECT_GE(code, 0);
        return d;
    }
};

// The colour bits a layout keeps.
qx_color_index field_mask(const Planes &planes)
{
    // Bits that no plane covers stay clear: planes {8, 16} and {8, 0} of a 24-bit colour give
    // 0xff00ff.
    qx_color_index m = 0;
    for (const qx_render_plane &p : planes)
        m |= (((qx_color_index)1 << p.depth) - 1) << p.shift;
    return m;
}

// Pixel x of row y of a chunky device.
qx_color_index pixel(qx_device_memory *d, int x, int y)
{
    // The bit offset is x times the depth, widened to 64 bits first: pixel 3 at depth 4 starts at
    // bit 12.
    return bits_get_field(d->line_ptrs[y], (std::uint64_t)x * d->color_info.depth,
                          d->color_info.depth);
}

TEST_F(PlanarTest, LayoutsRefusedLeaveTheDeviceUnchanged)
{
    // Each layout breaks a rule in its own way. In the overlap, bits 0 to 7 and bits 4 to 7
    // collide; past bit 63, 56 + 16 ends at 72. The fourth plane beyond the depth follows three
    // good ones, so a refusal must not leave those three behind.
    struct Case {
        const char *what;
        int depth;
        Planes planes;
    } cases[] = {
        {"overlap", 24, {{8, 0, 0}, {4, 4, 1}}},
        {"beyond the depth", 24, {{8, 16, 0}, {8, 8, 1}, {8, 0, 2}, {8, 24, 3}}},
        {"no prototype for 3 bits", 8, {{3, 0, 0}}},
        {"deeper than 16", 32, {{32, 0, 0}}},
        {"negative shift", 8, {{4, -1, 0}}},
        {"past bit 63", 64, {{16, 56, 0}}},
    };
    for (const Case &c : cases) {
        qx_device_memory d{};
        qm_make_mem_device(&d, qdev_mem_device_for_bits(c.depth), mem(), -1, nullptr);
        // A copy of the whole procedure table lets one memcmp show that no entry was replaced
        // before the refusal.
        const qx_device_procs before = d.procs;
        EXPECT_EQ(qdev_mem_set_planar(&d, (int)c.planes.size(), c.planes.data()),
                  qm_error_rangecheck)
            << c.what;
        EXPECT_EQ(d.num_planes, 0) << c.what;
        EXPECT_EQ(std::memcmp(&before, &d.procs, sizeof before), 0) << c.what;
    }
    qx_device_memory d{};
    qm_make_mem_device(&d, &mem_true24_device, mem(), -1, nullptr);
    const qx_render_plane one = {8, 0, 0};
    EXPECT_EQ(qdev_mem_set_planar(&d, 0, &one), qm_error_rangecheck);
    // The array holds a single plane, so a count of 65 has to be refused before the planes are
    // read.
    EXPECT_EQ(qdev_mem_set_planar(&d, 65, &one), qm_error_rangecheck);
    // Opening a device without planes through the planar open.
    EXPECT_EQ(mem_planar_open(&d), qm_error_rangecheck);
}

TEST_F(PlanarTest, EachLayoutGetsItsProcedures)
{
    // The common value is the depth all planes share, or 0 when they differ, as with 16 and 8. The
    // first two layouts differ only in plane order: only the one with the highest bits in plane 0
    // gets the 24to8 copy.
    struct Case {
        int depth;
        Planes planes;
        qx_proc_copy_color *copy_color;
        int common;
    } cases[] = {
        {24, {{8, 16, 0}, {8, 8, 1}, {8, 0, 2}}, mem_planar_copy_color_24to8, 8},
        {24, {{8, 0, 0}, {8, 8, 1}, {8, 16, 2}}, mem_planar_copy_color, 8},
        {4, {{1, 3, 0}, {1, 2, 1}, {1, 1, 2}, {1, 0, 3}}, mem_planar_copy_color_4to1, 1},
        {24, {{16, 8, 0}, {8, 0, 1}}, mem_planar_copy_color, 0},
        {24, {{24 - 16, 0, 0}}, mem_planar_copy_color, 8},
    };
    for (const Case &c : cases) {
        qx_device_memory d{};
        qm_make_mem_device(&d, qdev_mem_device_for_bits(c.depth), mem(), -1, nullptr);
        // The procedures are chosen when the planes are set, so the devices need no open and no
        // row storage here.
        ASSERT_EQ(qdev_mem_set_planar(&d, (int)c.planes.size(), c.planes.data()), 0);
        EXPECT_EQ(d.procs.copy_color, c.copy_color);
        EXPECT_EQ(d.plane_depth, c.common);
        EXPECT_EQ(d.procs.open_device, mem_planar_open);
        EXPECT_EQ(d.procs.strip_copy_rop, mem_default_strip_copy_rop)
            << "never the chunky RasterOp over plane rows";
    }
    // A single plane as deep as the colour keeps the chunky procedures.
    qx_device_memory d{};
    const qx_render_plane whole = {8, 0, 0};
    qm_make_mem_device(&d, &mem_mapped8_device, mem(), -1, nullptr);
    ASSERT_EQ(qdev_mem_set_planar(&d, 1, &whole), 0);
    EXPECT_EQ(d.procs.fill_rectangle, mem_mapped8_device.procs.fill_rectangle);
    EXPECT_EQ(d.procs.copy_color, mem_mapped8_device.procs.copy_color);
    // The open is still the planar one although the drawing procedures compared above are those of
    // the prototype.
    EXPECT_EQ(d.procs.open_device, mem_planar_open);
}

// The same drawing on a chunky and a planar device of one depth, then every
// pixel compared, for every layout.
TEST_F(PlanarTest, PlanarDrawingEqualsChunkyDrawing)
{
    // A width of 37 makes rows of the shallow depths end inside a byte: 37 pixels of 2 bits are 74
    // bits. The layout {8, 16}, {8, 0} leaves bits 8 to 15 without a plane, which is why colours
    // are masked below.
    struct Case {
        int depth;
        Planes planes;
        int width;
    } cases[] = {
        {4, {{1, 3, 0}, {1, 2, 1}, {1, 1, 2}, {1, 0, 3}}, 37},
        {24, {{8, 16, 0}, {8, 8, 1}, {8, 0, 2}}, 37},
        {24, {{8, 0, 0}, {8, 8, 1}, {8, 16, 2}}, 37},
        {24, {{8, 16, 0}, {8, 8, 1}, {8, 0, 2}}, 450},
        {32, {{8, 24, 0}, {8, 16, 1}, {8, 8, 2}, {8, 0, 3}}, 37},
        {8, {{4, 4, 0}, {4, 0, 1}}, 37},
        {2, {{1, 1, 0}, {1, 0, 1}}, 37},
        {24, {{16, 8, 0}, {8, 0, 1}}, 37},
        {64, {{16, 48, 0}, {16, 32, 1}, {16, 16, 2}, {16, 0, 3}}, 37},
        {16, {{8, 8, 0}, {4, 4, 1}, {2, 2, 2}, {1, 1, 3}, {1, 0, 4}}, 37},
        {24, {{8, 16, 0}, {8, 0, 1}}, 37},
        {8, {{8, 0, 0}}, 37},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " planes " +
                     std::to_string(c.planes.size()) + " width " + std::to_string(c.width));
        const int W = c.width, H = 9, depth = c.depth;
        qx_device_memory *chunky = make(depth, W, H, {});
        qx_device_memory *planar = make(depth, W, H, c.planes);
        // The chunky device would store bits the planes cannot keep, so every colour drawn is cut
        // to this mask; otherwise the comparison would fail without a drawing error.
        const qx_color_index mask = field_mask(c.planes);
        // The fixed seed gives each layout the same random sequence on each run, so a failure can
        // be repeated.
        std::mt19937_64 rng(7);
        auto color = [&] { return (qx_color_index)rng() & mask; };
        // Both devices start from zero, so pixels that no later step touches also compare equal.
        for (qx_device_memory *d : {chunky, planar})
            ASSERT_EQ(d->procs.fill_rectangle(d, 0, 0, W, H, 0), 0);

        // Fills, mono copies (opaque and transparent), colour copies and tiles.
        std::vector<byte> mono(4 * 16), colors((size_t)(W + 8) * 8 * H);
        for (byte &b : mono)
            b = (byte)rng();
        for (byte &b : colors)
            b = (byte)rng();
        // Colour data restricted to the kept bits.
        const int craster = (int)(((std::uint64_t)(W + 8) * depth + 7) / 8);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W + 8; ++x) {
                byte *row = colors.data() + (size_t)y * craster;
                const std::uint64_t v = bits_get_field(row, (std::uint64_t)x * depth, depth);
                // Each source pixel is masked in place, because copy_color on the chunky device
                // would otherwise keep bits the planes drop.
                bits_put_field(row, (std::uint64_t)x * depth, depth, v & mask);
            }
        qx_strip_bitmap tile{};
        tile.data = mono.data();
        tile.raster = 4;
        tile.size = {13, 5};
        tile.rep_width = 13;
        tile.rep_height = 5;
        std::vector<byte> ctile_bits(16 * 8 * 3);
        for (size_t i = 0; i < ctile_bits.size(); ++i)
            ctile_bits[i] = (byte)(i * 37 + 11);
        qx_strip_bitmap ctile{};
        ctile.data = ctile_bits.data();
        // The row size is rounded up to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits,
        // which gives 16 bytes. At 64 bits it is 40 bytes, so three rows need 120 of the 384
        // bytes.
        ctile.raster = (uint)(((std::uint64_t)5 * depth + 31) / 32 * 4);
        ctile.size = {5, 3};
        ctile.rep_width = 5;
        ctile.rep_height = 3;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                byte *row = ctile_bits.data() + (size_t)y * ctile.raster;
                // The tile is masked like the other colour data, so both devices can hold every
                // colour in it.
                bits_put_field(row, (std::uint64_t)x * depth, depth,
                               bits_get_field(row, (std::uint64_t)x * depth, depth) & mask);
            }
        for (int step = 0; step < 12; ++step) {
            // x runs from -3 to W - 4 and y from -2 to H - 3, and sizes reach the full width and
            // height, so rectangles may hang over any edge and have to be clipped alike.
            const int x = (int)(rng() % W) - 3, y = (int)(rng() % H) - 2;
            const int w = 1 + (int)(rng() % W), h = 1 + (int)(rng() % H);
            const qx_color_index c0 = color(), c1 = color();
            // Steps cycle through transparent zeros, transparent ones and both opaque. Everything
            // random is drawn before the device loop, since drawing it inside would give the two
            // devices different arguments.
            const qx_color_index z = step % 3 == 0 ? none : c0, o = step % 3 == 1 ? none : c1;
            for (qx_device_memory *d : {chunky, planar}) {
                ASSERT_EQ(d->procs.fill_rectangle(d, x, y, w, h, c0), 0);
                ASSERT_EQ(d->procs.copy_mono(d, mono.data(), 3, 4, qx_no_bitmap_id, x + 1, y, 20, 6,
                                             z, o),
                          0);
                ASSERT_EQ(d->procs.copy_color(d, colors.data(), 2, craster, qx_no_bitmap_id, x,
                                              y + 1, w, h),
                          0);
                ASSERT_EQ(d->procs.strip_tile_rectangle(d, &tile, x, y, w, h, z, o, 1, 2), 0);
                // With both colours none the tile supplies the colours itself, so its data is read
                // at the device's depth rather than as one bit per pixel.
                ASSERT_EQ(
                    d->procs.strip_tile_rectangle(d, &ctile, x + 2, y, w, h, none, none, 0, 1), 0);
            }
        }
        // XOR and AND of masked values stay within the mask. An operation that inverts would set
        // bits the chunky device keeps and the planes do not, so it could not be compared this
        // way.
        if (depth == 24) {
            // RasterOp: source XOR destination, then the source under a constant texture.
            for (qx_device_memory *d : {chunky, planar}) {
                ASSERT_EQ(d->procs.strip_copy_rop(d, colors.data(), 1, (uint)craster,
                                                  qx_no_bitmap_id, nullptr, nullptr, nullptr, 2, 1,
                                                  W - 4, H - 2, 0, 0, 0x66),
                          0);
                // Two equal entries make the texture constant. With the middle bits uncovered,
                // 0x204060 becomes 0x200060.
                const qx_color_index t[2] = {0x204060 & mask, 0x204060 & mask};
                ASSERT_EQ(d->procs.strip_copy_rop(d, colors.data(), 0, (uint)craster,
                                                  qx_no_bitmap_id, nullptr, nullptr, t, 0, 0, W, 3,
                                                  0, 0, 0xc0),
                          0);
            }
        }

        // Native read-back: copied, at an offset with a given raster, and one
        // row at a time through get_bits.
        const uint row = (uint)(((std::uint64_t)W * depth + 31) / 32 * 4);
        std::vector<byte> got(row * H + 64, 0x5a);
        qx_get_bits_params params{};
        params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                         QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 |
                         QX_GB_RASTER_STANDARD;
        params.data[0] = got.data();
        const qm_int_rect all = {{0, 0}, {W, H}};
        ASSERT_EQ(planar->procs.get_bits_rectangle(planar, &all, &params, nullptr), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(
                    bits_get_field(got.data() + (size_t)y * row, (std::uint64_t)x * depth, depth),
                    pixel(chunky, x, y))
                    << x << "," << y;

        // The parameters are built afresh because get_bits_rectangle may write to them, as the
        // Options 0 query further down shows.
        params = qx_get_bits_params{};
        params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                         QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_SPECIFIED |
                         QX_GB_RASTER_SPECIFIED;
        params.data[0] = got.data();
        // The offset counts pixels, not bytes. Pixel 2 of the device lands at column 3 of the
        // buffer and row 1 in the first buffer row, hence the (x - 2 + 3) and (y - 1) below.
        params.x_offset = 3;
        params.raster = row + 8;
        const qm_int_rect part = {{2, 1}, {W - 1, 4}};
        ASSERT_EQ(planar->procs.get_bits_rectangle(planar, &part, &params, nullptr), 0);
        for (int y = 1; y < 4; ++y)
            for (int x = 2; x < W - 1; ++x)
                ASSERT_EQ(bits_get_field(got.data() + (size_t)(y - 1) * (row + 8),
                                         (std::uint64_t)(x - 2 + 3) * depth, depth),
                          pixel(chunky, x, y));

        std::vector<byte> line(row);
        for (int y = 0; y < H; y += 4) {
            ASSERT_EQ(planar->procs.get_bits(planar, y, line.data(), nullptr), 0);
            // Only whole bytes are compared: 37 pixels of 4 bits fill 18 bytes and half of
            // another, and the remainder of that byte is not checked.
            EXPECT_EQ(std::memcmp(line.data(), chunky->line_ptrs[y], (size_t)(W * depth) / 8), 0);
        }

        // Converted read-back (8-bit RGB through the pieces): the same bytes
        // from both devices, whatever the plane depths.
        std::vector<byte> rgb_c((size_t)W * 3 * H + 16), rgb_p(rgb_c.size());
        int codes[2];
        int k = 0;
        for (auto [d, buf] : {std::pair{chunky, &rgb_c}, std::pair{planar, &rgb_p}}) {
            qx_get_bits_params rp{};
            rp.options = QX_GB_COLORS_RGB | QX_GB_ALPHA_NONE | QX_GB_DEPTH_8 |
                         QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD |
                         QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
            rp.data[0] = buf->data();
            codes[k++] = d->procs.get_bits_rectangle(d, &all, &rp, nullptr);
            if (codes[k - 1] >= 0) {
                EXPECT_EQ(rp.data[0], buf->data());
                EXPECT_NE(rp.options & QX_GB_COLORS_RGB, 0u);
            }
        }
        // A conversion may be refused for some depth, but then both devices must refuse it with
        // the same code; the bytes are compared only after success.
        EXPECT_EQ(codes[0], codes[1]);
        if (codes[0] >= 0) {
            EXPECT_EQ(rgb_c, rgb_p);
        }
    }
}

TEST_F(PlanarTest, SinglePlaneNarrowerThanTheColourStaysInItsRows)
{
    // One 4-bit plane of an 8-bit device: drawing must stay within 4-bit rows.
    qx_device_memory *d = make(8, 40, 3, {{4, 0, 0}});
    ASSERT_EQ(d->procs.fill_rectangle(d, 0, 0, 40, 3, 0xab), 0);
    std::vector<byte> src(40, 0x5c);
    // The source is chunky at the device's 8 bits, so each 0x5c gives the plane its low half, 0xc.
    // Row 0 is read only after this copy to row 1, so damage to its last pixel would show.
    ASSERT_EQ(d->procs.copy_color(d, src.data(), 0, 40, qx_no_bitmap_id, 0, 1, 40, 1), 0);
    byte row[40];
    ASSERT_EQ(d->procs.get_bits(d, 0, row, nullptr), 0);
    EXPECT_EQ(row[39], 0x0b) << "the plane keeps the low 4 bits";
    ASSERT_EQ(d->procs.get_bits(d, 1, row, nullptr), 0);
    EXPECT_EQ(row[0], 0x0c);
}

TEST_F(PlanarTest, CopyMonoWhoseColoursAgreeInAPlaneFillsIt)
{
    // Planes 0 and 2 get the same value from both colours and are filled;
    // plane 1 gets the bitmap.
    qx_device_memory *d = make(24, 16, 1, {{8, 16, 0}, {8, 8, 1}, {8, 0, 2}});
    ASSERT_EQ(d->procs.fill_rectangle(d, 0, 0, 16, 1, 0), 0);
    const byte bits[4] = {0xf0, 0x0f, 0, 0};
    // Zeros take 0x112233 and ones 0x11aa33, so only the middle byte differs. Pixels 0 to 3 and 12
    // to 15 are ones and get 0xaa in plane 1; pixels 4 to 11 get 0x22.
    ASSERT_EQ(d->procs.copy_mono(d, bits, 0, 4, qx_no_bitmap_id, 0, 0, 16, 1, 0x112233, 0x11aa33),
              0);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(d->line_ptrs[0][x], 0x11);  // plane 0
        EXPECT_EQ(d->line_ptrs[2][x], 0x33);  // plane 2
        // Bitmaps are read from the highest bit down: pixel 0 is bit 7 of the first byte and pixel
        // 8 is bit 7 of the second.
        const bool one = (bits[x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(d->line_ptrs[1][x], one ? 0xaa : 0x22);  // plane 1
    }
    // Both colours transparent leave every plane alone.
    ASSERT_EQ(d->procs.copy_mono(d, bits, 0, 4, qx_no_bitmap_id, 0, 0, 16, 1, none, none), 0);
    EXPECT_EQ(d->line_ptrs[1][0], 0xaa);
}

TEST_F(PlanarTest, ReadingPlanesBack)
{
    qx_device_memory *d = make(4, 20, 4, {{1, 3, 0}, {1, 2, 1}, {1, 1, 2}, {1, 0, 3}});
    // The colour description is replaced after the open so that the four planes stand for CMYK
    // components of one bit each.
    d->color_info = qx_dci_cmyk(4, 1, 2);
    ASSERT_EQ(d->procs.fill_rectangle(d, 0, 0, 20, 4, 0), 0);
    // 0xa is binary 1010, so the planes at shifts 3 and 1, numbers 0 and 2, are set for pixels 2
    // to 6 of rows 1 and 2.
    ASSERT_EQ(d->procs.fill_rectangle(d, 2, 1, 5, 2, 0xa), 0);  // C and Y
    // One selected plane comes back as that plane's rows, unconverted.
    byte yellow[4 * 4] = {};
    qx_get_bits_params params{};
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_PLANAR |
                     QX_GB_SELECT_PLANES | QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD |
                     QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    // With the select option, a non-null pointer picks its plane. The null ones must still be null
    // after the call.
    params.data[2] = yellow;
    const qm_int_rect rect = {{0, 0}, {20, 4}};
    ASSERT_EQ(d->procs.get_bits_rectangle(d, &rect, &params, nullptr), 0);
    EXPECT_EQ(params.data[0], nullptr);
    EXPECT_EQ(params.data[1], nullptr);
    EXPECT_EQ(params.data[3], nullptr);
    EXPECT_EQ(params.data[2], yellow);
    // Rows of 20 one-bit pixels are padded to 4 bytes, so row 1 starts at byte 4. Pixels 2 to 6
    // set give 00111110, or 0x3e.
    EXPECT_EQ(yellow[4], 0x3e);  // row 1: pixels 2 .. 6
    EXPECT_EQ(yellow[0], 0);

    // Pointers into all four planes.
    qx_get_bits_params pp{};
    pp.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_PLANAR |
                 QX_GB_RETURN_POINTER | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_ANY;
    ASSERT_EQ(d->procs.get_bits_rectangle(d, &rect, &pp, nullptr), 0);
    // The device has 4 rows, so plane p starts at row pointer p * 4; the caller gets the device's
    // own storage here, not a copy.
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(pp.data[p], d->line_ptrs[p * 4]) << p;

    // Options 0 ask what the device can do.
    qx_get_bits_params ask{};
    // The call fails by design, yet it fills in the options it supports before returning.
    EXPECT_EQ(d->procs.get_bits_rectangle(d, &rect, &ask, nullptr), qm_error_rangecheck);
    EXPECT_NE(ask.options & QX_GB_PACKING_CHUNKY, 0u);

    // planar_to_chunky keeps the bits around what it writes.
    byte out[4] = {0xff, 0xff, 0xff, 0xff};
    // Three pixels of value 0xa are written from pixel offset 1, that is bits 4 to 15. The first
    // four bits keep 0xf, giving 0xfa and 0xaa, and the third byte stays 0xff.
    ASSERT_EQ(planar_to_chunky(d, 2, 1, 3, 1, 1, 4, out), 0);
    EXPECT_EQ(out[0], 0xfa);
    EXPECT_EQ(out[1], 0xaa);
    EXPECT_EQ(out[2], 0xff);
    // Columns 18 to 20 are asked of a device 20 pixels wide, so the last one lies outside and the
    // whole request is refused.
    EXPECT_EQ(planar_to_chunky(d, 18, 0, 3, 1, 0, 4, out), qm_error_rangecheck);
}

TEST_F(PlanarTest, ByteMergingReadBack)
{
    // Planes of 8 bits at shifts 0, 8, 16: plane 2 holds the first byte.
    qx_device_memory *d = make(24, 5, 2, {{8, 0, 0}, {8, 8, 1}, {8, 16, 2}});
    ASSERT_EQ(d->procs.fill_rectangle(d, 0, 0, 5, 2, 0x123456), 0);
    EXPECT_EQ(d->line_ptrs[0][0], 0x56);
    // With two rows per plane, plane 2 begins at row pointer 4.
    EXPECT_EQ(d->line_ptrs[2 * 2][0], 0x12);
    byte out[15];
    ASSERT_EQ(planar_to_chunky(d, 0, 1, 5, 1, 0, 15, out), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[3 * i], 0x12);
        EXPECT_EQ(out[3 * i + 1], 0x34);
        EXPECT_EQ(out[3 * i + 2], 0x56);
    }
}

// ------------------------------------------------------------ printers

int nothing_print_page(qx_device_printer *, FILE *) { return 0; }
const qx_device_procs rgb_prn_procs =
    qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);
const qx_device_printer rgb_prn_proto =
    qdev_prn_device_body(sizeof(qx_device_printer), &rgb_prn_procs, "rgbplanartest", 10, 5, 72, 72,
                         0, 0, 0, 0, qx_dci_rgb(24, 255, 256), nothing_print_page);
// This device shares the RGB procedures, but it only serves the parameter test and is never opened
// or drawn on.
const qx_device_printer gray_prn_proto =
    qdev_prn_device_body(sizeof(qx_device_printer), &rgb_prn_procs, "grayplanartest", 10, 5, 72, 72,
                         0, 0, 0, 0, qx_dci_gray(8), nothing_print_page);

qx_device_procs cmyk_procs()
{
    // The RGB mapping is left null and the CMYK mapping is set afterwards, since qdev_prn_procs
    // takes only the RGB pair.
    qx_device_procs p = qdev_prn_procs(nullptr, cmyk_1bit_map_color_rgb);
    p.map_cmyk_color = cmyk_1bit_map_cmyk_color;
    return p;
}
// Defined ahead of the prototype, which is given its address; objects at this level are
// initialised in the order they are defined.
const qx_device_procs cmyk_prn_procs = cmyk_procs();
const qx_device_printer cmyk_prn_proto =
    qdev_prn_device_body(sizeof(qx_device_printer), &cmyk_prn_procs, "cmykplanartest", 10, 5, 72,
                         72, 0, 0, 0, 0, qx_dci_cmyk(4, 1, 2), nothing_print_page);

struct PlanarPrinterTest : devtest::DeviceTest {
    // Copies the prototype so a test can change size and procedures freely. The check is
    // non-fatal, so callers must test for null, and they must drop the device with
    // qx_device_retain(pdev, false).
    qx_device_printer *make(const qx_device_printer &proto)
    {
        qx_device *dev = nullptr;
        EXPECT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        return static_cast<qx_device_printer *>(dev);
    }
};

TEST_F(PlanarPrinterTest, EvenDivisionOfTheColour)
{
    struct Case {
        qx_device_color_info ci;
        int code;
        Planes planes;
    } cases[] = {
        {qx_dci_cmyk(32, 255, 256), 0, {{8, 24, 0}, {8, 16, 1}, {8, 8, 2}, {8, 0, 3}}},
        {qx_dci_rgb(24, 255, 256), 0, {{8, 16, 0}, {8, 8, 1}, {8, 0, 2}}},
        {qx_dci_cmyk(4, 1, 2), 0, {{1, 3, 0}, {1, 2, 1}, {1, 1, 2}, {1, 0, 3}}},
        {qx_dci_rgb(16, 31, 32), qm_error_rangecheck, {}},  // 5 bits rounded to 8: too deep
    };
    for (const Case &c : cases) {
        qx_device_memory d{};
        qm_make_mem_device(&d, qdev_mem_device_for_bits(c.ci.depth), mem(), -1, nullptr);
        d.color_info = c.ci;
        // One device serves both as the one that gets the planes and as the one whose colour is
        // divided. For CMYK at 32 bits that gives four planes of 8, the highest bits in plane 0.
        ASSERT_EQ(qdev_prn_set_planar(&d, &d), c.code);
        if (c.code < 0)
            continue;
        ASSERT_EQ(d.num_planes, (int)c.planes.size());
        for (size_t i = 0; i < c.planes.size(); ++i) {
            EXPECT_EQ(d.planes[i].depth, c.planes[i].depth);
            EXPECT_EQ(d.planes[i].shift, c.planes[i].shift);
        }
    }
}

TEST_F(PlanarPrinterTest, PlanarPageBufferReadsBackChunkyAndByPlane)
{
    qx_device_printer *pdev = make(rgb_prn_proto);
    ASSERT_NE(pdev, nullptr);
    qx_device_set_width_height(pdev, 30, 6);
    // The planar procedures must be installed before the open, because the page buffer is created
    // there with the plane layout.
    ASSERT_EQ(qdev_prn_set_procs_planar(pdev), 0);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // Once open, the printer device itself is used as the memory device holding the page, so its
    // planes can be read through this cast.
    qx_device_memory *mdev = (qx_device_memory *)pdev;
    ASSERT_EQ(mdev->num_planes, 3);
    EXPECT_EQ(pdev->procs.copy_color, mem_planar_copy_color_24to8);
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, 30, 6, 0xffffff), 0);
    // The rectangle covers pixels 5 to 14 of rows 2 and 3. In a chunky line pixel 5 starts at byte
    // 15, and pixel 0 is still white.
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 5, 2, 10, 2, 0x10c080), 0);

    byte line[90];
    ASSERT_EQ(qdev_prn_copy_scan_lines(pdev, 2, line, sizeof line), 1);
    EXPECT_EQ(line[15], 0x10);
    EXPECT_EQ(line[16], 0xc0);
    EXPECT_EQ(line[17], 0x80);
    EXPECT_EQ(line[0], 0xff);

    qx_render_plane_t green;
    ASSERT_EQ(qx_render_plane_init(&green, pdev, 1), 0);
    byte plane[4 * 32] = {};
    byte *actual = nullptr;
    uint raster = 0;
    // The lines may come back in the given buffer or from elsewhere, so the checks below use the
    // returned pointer and raster, not the buffer and 32.
    ASSERT_EQ(qdev_prn_get_lines(pdev, 2, 2, plane, 32, &actual, &raster, &green), 0);
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(actual[5], 0xc0);
    // This is pixel 14 of row 3, the last one inside the rectangle; its middle byte, 0xc0, is what
    // plane 1 holds.
    EXPECT_EQ(actual[raster + 14], 0xc0);
    EXPECT_EQ(actual[4], 0xff);
    EXPECT_EQ(qm_closedevice(pdev), 0);
    qx_device_retain(pdev, false);
}

TEST_F(PlanarPrinterTest, UsePlanarBufferParameter)
{
    for (const qx_device_printer *proto : {&rgb_prn_proto, &gray_prn_proto}) {
        qx_device_printer *pdev = make(*proto);
        ASSERT_NE(pdev, nullptr);
        bool use = false;
        devtest::Params p(mem());
        p.b("UsePlanarBuffer", true);
        EXPECT_EQ(qdev_prn_put_params_planar(pdev, p.read(), &use), 0);
        // A one-component device neither reads nor changes the flag.
        EXPECT_EQ(use, proto == &rgb_prn_proto);

        devtest::Params bad(mem());
        // An integer where a boolean belongs is a type error for the RGB device and must leave the
        // flag as it was. The gray device returns 0 because it does not look at the parameter.
        bad.i("UsePlanarBuffer", 3);
        const bool before = use;
        const int code = qdev_prn_put_params_planar(pdev, bad.read(), &use);
        EXPECT_EQ(code, proto == &rgb_prn_proto ? qm_error_typecheck : 0);
        EXPECT_EQ(use, before);

        devtest::Params got(mem());
        ASSERT_EQ(qdev_prn_get_params_planar(pdev, got.pl(), &use), 0);
        // Starts as the opposite of the expected value, so a read that stored nothing would be
        // noticed.
        bool read = !use;
        EXPECT_EQ(param_read_bool(got.read(), "UsePlanarBuffer", &read), 0);
        EXPECT_EQ(read, use);
        qx_device_retain(pdev, false);
    }
}

TEST_F(PlanarPrinterTest, RasterOpOnAPlanarCmykPage)
{
    // Four 1-bit planes: RasterOp reads them back and packs its result again.
    qx_device_printer *pdev = make(cmyk_prn_proto);
    ASSERT_NE(pdev, nullptr);
    qx_device_set_width_height(pdev, 20, 4);
    ASSERT_EQ(qdev_prn_set_procs_planar(pdev), 0);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    ASSERT_EQ(((qx_device_memory *)pdev)->num_planes, 4);
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, 20, 4, 0), 0);
    const qx_color_index cyan[2] = {8, 8};
    // The operation 0xf0 yields the texture alone, so the source may be null. Colour 8 sets only
    // plane 0, and pixels 3 to 7 of rows 1 and 2 are painted.
    ASSERT_EQ(pdev->procs.strip_copy_rop(pdev, nullptr, 0, 0, qx_no_bitmap_id, nullptr, nullptr,
                                         cyan, 3, 1, 5, 2, 0, 0, 0xf0),
              0);
    byte line[10];
    ASSERT_EQ(qdev_prn_copy_scan_lines(pdev, 1, line, sizeof line), 1);
    EXPECT_EQ(line[0], 0x00);
    // Two pixels share a byte, the even one in the high half. Pixel 2 is untouched and pixel 3 is
    // cyan, giving 0x08.
    EXPECT_EQ(line[1], 0x08);  // pixels 2 and 3
    EXPECT_EQ(line[2], 0x88);
    EXPECT_EQ(line[3], 0x88);  // pixels 6 and 7
    EXPECT_EQ(line[4], 0x00);
    // Row 0 lies just above the rectangle and must have stayed clear when the result was packed
    // back into the planes.
    ASSERT_EQ(qdev_prn_copy_scan_lines(pdev, 0, line, sizeof line), 1);
    EXPECT_EQ(line[1], 0x00);
    EXPECT_EQ(qm_closedevice(pdev), 0);
    qx_device_retain(pdev, false);
}

}  // namespace
