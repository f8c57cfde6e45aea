// The client image enumerator: data in any chunking gathered into rows,
// planes fed in turn, empty images, charpath images, images outside the
// clip and the clean-up.
#include "base/lib_ctx.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_client.h"
#include "image/image_fixture.h"

namespace {

using imagetest::ImageTest;
using Bytes = std::vector<byte>;

// A device enumerator of n planes of raster bytes that logs each row it
// takes, as the planes' bytes.
struct RowEnum : qx_image_enum_common_t {
    // Borrowed from the fixture, which keeps the log across several connections.
    std::vector<std::string> *rows;
    int planes_in_turn;  // wants one plane at a time when set
    int turn;
    int height, y;  // complete (1) once height rows are taken
};

// Turns each row into text, with the planes separated by a bar. Byte 0 becomes a, 25 becomes z and
// 26 starts again at a, so bytes 20 to 29 read uvwxyzabcd.
int row_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                   int *rows_used)
{
    RowEnum *e = static_cast<RowEnum *>(info);
    for (int r = 0; r < height; ++r) {
        std::string s;
        for (int p = 0; p < e->num_planes; ++p) {
            // A plane that has nothing in this call comes with null data and leaves no mark in the
            // text.
            if (planes[p].data == nullptr)
                continue;
            if (!s.empty())
                s += "|";
            for (uint i = 0; i < planes[p].raster; ++i)
                s += (char)('a' + planes[p].data[r * planes[p].raster + i] % 26);
        }
        e->rows->push_back(s);
    }
    *rows_used = height;
    // Moves on by one plane after each call, so row_wanted asks for the next plane.
    if (e->planes_in_turn)
        e->turn = (e->turn + 1) % e->num_planes;
    // Counts what was handed over, not finished image rows. With planes in turn, an image row of
    // two planes counts twice.
    e->y += height;
    return e->y >= e->height ? 1 : 0;
}
int row_end(qx_image_enum_common_t *, bool) { return 0; }
bool row_wanted(const qx_image_enum_common_t *info, byte *wanted)
{
    const RowEnum *e = static_cast<const RowEnum *>(info);
    // Without turns every plane is wanted at any time; with turns just the one whose number equals
    // turn.
    for (int p = 0; p < e->num_planes; ++p)
        wanted[p] = !e->planes_in_turn || p == e->turn;
    return true;
}
const qx_image_enum_procs_t row_procs = {row_plane_data, row_end, nullptr, nullptr};
// The plain table has a null entry where this one has row_wanted, and the client then treats the
// planes as wanted.
const qx_image_enum_procs_t row_turn_procs = {row_plane_data, row_end, nullptr, row_wanted};

struct ClientTest : ImageTest {
    qx_device *dev = nullptr;
    std::vector<std::string> rows;
    // A member and not an allocated object, which is why row_end has nothing to free.
    RowEnum info{};
    qm_image_enum *penum = nullptr;
    void SetUp() override
    {
        ImageTest::SetUp();
        dev = set_gray_device(32, 32);
        penum = qm_image_enum_alloc(mem, "test");
        ASSERT_NE(penum, nullptr);
    }
    void TearDown() override
    {
        // The client enumerator goes first, while the memory and the graphics state of the base
        // fixture still exist.
        qm_image_cleanup_and_free_enum(penum, pgs);
        ImageTest::TearDown();
    }
    // Connects the client enumerator to a logging device enumerator.
    void connect(int num_planes, int raster, int height, bool in_turn = false)
    {
        // Starts afresh, because a test may connect twice and must not inherit the row count or
        // the turn.
        info = RowEnum{};
        info.procs = in_turn ? &row_turn_procs : &row_procs;
        info.dev = dev;
        info.num_planes = num_planes;
        for (int p = 0; p < num_planes; ++p) {
            info.plane_depths[p] = 8;
            info.plane_widths[p] = raster;
        }
        info.rows = &rows;
        info.planes_in_turn = in_turn;
        // row_plane_data counts each plane separately when they come in turn, so the end is
        // reached only after height x num_planes rows.
        info.height = in_turn ? height * num_planes : height;
        qm_data_image_t d{};
        d.Width = raster;
        d.Height = height;
        // From here on the client enumerator feeds info directly, without an image type or a
        // colour space in between.
        ASSERT_EQ(qm_image_common_init(penum, &info, &d, dev), 0);
    }
    // Consecutive bytes, so that a lost, repeated or shifted byte shows up at once in the logged
    // letters.
    static Bytes letters(int n, int from = 0)
    {
        Bytes b(n);
        for (int i = 0; i < n; ++i)
            b[i] = (byte)(from + i);
        return b;
    }
};

TEST_F(ClientTest, ThreeByteChunksFillTheRowBufferUntilARowIsWhole)
{
    connect(1, 10, 1);
    // Two bytes more than the single row of 10 needs.
    const Bytes data = letters(12);
    std::vector<uint> used;
    int code = 0;
    for (int k = 0; k < 4; ++k) {
        uint u = 0;
        // used tells how many of these 3 bytes were taken, either into the device or into the row
        // buffer.
        code = qm_image_next(penum, data.data() + 3 * k, 3, &u);
        used.push_back(u);
        if (k < 3)
            EXPECT_TRUE(rows.empty()) << "only the row buffer after call " << k;
    }
    // The fourth chunk holds bytes 9 to 11. Byte 9 ends the row and with it the image, so only one
    // byte is used.
    EXPECT_EQ(used, (std::vector<uint>{3, 3, 3, 1}));
    EXPECT_EQ(code, 1) << "the row completes the one-row image";
    EXPECT_EQ(rows, (std::vector<std::string>{"abcdefghij"}));
    EXPECT_EQ(penum->planes[0].source.size, 2u) << "two bytes pending";
}

TEST_F(ClientTest, ChunksCarryTheRestOfARowIntoTheNext)
{
    connect(1, 10, 3);
    const Bytes data = letters(30);
    std::vector<uint> used;
    for (int k = 0; k < 4; ++k) {
        uint u = 0;
        EXPECT_EQ(qm_image_next(penum, data.data() + 3 * k, 3, &u), 0);
        used.push_back(u);
    }
    // The fourth chunk completes row 0 with its first byte; the image goes on,
    // so its other two bytes start the next row in the row buffer.
    EXPECT_EQ(used, (std::vector<uint>{3, 3, 3, 3}));
    EXPECT_EQ(rows, (std::vector<std::string>{"abcdefghij"}));
    // Bytes 10 and 11 are already at the front of the buffer for row 1.
    EXPECT_EQ(penum->planes[0].pos, 2u);
    uint u = 0;
    // Row 1 still needs 8 bytes and row 2 needs 10, which makes exactly 18 and finishes the image.
    EXPECT_EQ(qm_image_next(penum, data.data() + 12, 18, &u), 1);
    EXPECT_EQ(u, 18u);
    EXPECT_EQ(rows, (std::vector<std::string>{"abcdefghij", "klmnopqrst", "uvwxyzabcd"}));
}

TEST_F(ClientTest, WholeRowsPassStraightFromTheSource)
{
    connect(1, 10, 4);
    const Bytes data = letters(25);
    // 25 bytes are two whole rows and half of a third. The image has four rows, so the half row is
    // kept and the result is 0.
    qm_const_string planes[1] = {{data.data(), 25}};
    uint used[1] = {};
    EXPECT_EQ(qm_image_next_planes(penum, planes, used), 0);
    EXPECT_EQ(used[0], 25u);
    EXPECT_EQ(rows, (std::vector<std::string>{"abcdefghij", "klmnopqrst"}));
    EXPECT_EQ(penum->planes[0].pos, 5u) << "five bytes buffered";
    // The caller's string is moved along as well: nothing of it is left.
    EXPECT_EQ(planes[0].size, 0u);
    // The buffer is one row long, however much data arrives in one call.
    EXPECT_EQ(penum->planes[0].row.size, 10u);
}

TEST_F(ClientTest, PlanesAreFedInTurnAndPendingDataIsARangecheck)
{
    connect(2, 2, 2, true);
    // The second plane starts at 10 so that its bytes log as k and l, apart from the a and b of
    // the first.
    const Bytes a = letters(2), b = letters(2, 10);
    uint u = 0;
    EXPECT_EQ(penum->plane_index, 0);
    EXPECT_EQ(qm_image_next(penum, a.data(), 2, &u), 0);
    EXPECT_EQ(penum->plane_index, 1) << "the device now wants plane 1";
    EXPECT_EQ(qm_image_next(penum, b.data(), 2, &u), 0);
    // Two entries for one image row, since each call hands over a single plane.
    EXPECT_EQ(rows, (std::vector<std::string>{"ab", "kl"}));
    // A plane whose last data were not all taken refuses new data.
    connect(1, 4, 1);
    const Bytes six = letters(6);
    EXPECT_EQ(qm_image_next(penum, six.data(), 6, &u), 1);
    EXPECT_EQ(u, 4u);
    // Two of the six bytes are still pending. Taking new data now would lose them or put them out
    // of order.
    EXPECT_EQ(qm_image_next(penum, six.data(), 2, &u), qm_error_rangecheck);
}

TEST_F(ClientTest, PlanesWantedLeavesOutAPlaneHoldingAWholeRow)
{
    connect(1, 4, 2);
    EXPECT_EQ(qm_image_planes_wanted(penum)[0], 1);
    // 2 bytes in the buffer and 2 pending make up the row of 4, so the plane needs nothing more
    // before it can be drawn.
    penum->planes[0].pos = 2;
    penum->planes[0].source.size = 2;
    EXPECT_EQ(qm_image_planes_wanted(penum)[0], 0);
    // The counts were made up and have no data behind them, so they are cleared before the
    // clean-up sees them.
    penum->planes[0] = {};
}

TEST_F(ClientTest, EmptyImageIsCompleteAndEndedAtConnection)
{
    qm_image1_t im = image(gray(), 0, 5, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    const long before = memory.live();
    // A width of 0 leaves nothing to draw. The result 1 means complete, and there is no enumerator
    // to feed afterwards.
    EXPECT_EQ(qm_image_init(penum, &im, false, pgs), 1);
    EXPECT_EQ(penum->info, nullptr);
    EXPECT_EQ(memory.live(), before) << "the device enumerator is already ended";
}

TEST_F(ClientTest, CharpathImageCountsRowsAndDrawsNothing)
{
    // Set before the image begins, since the choice to have no device is made there.
    pgs->charpath_mode = 1;
    qm_image1_t im = image(gray(), 4, 3, 8);
    ASSERT_EQ(qm_image_init(penum, &im, false, pgs), 0);
    EXPECT_EQ(penum->dev, nullptr);
    log.clear();
    // The image takes 4 x 3 = 12 bytes and is offered 16. The first 8 are two rows, and of the
    // next 8 only 4 are used.
    const Bytes data = letters(16);
    uint u = 0;
    EXPECT_EQ(qm_image_next(penum, data.data(), 8, &u), 0);
    EXPECT_EQ(penum->y, 2);
    EXPECT_EQ(qm_image_next(penum, data.data() + 8, 8, &u), 1);
    EXPECT_EQ(u, 4u) << "exactly Height rows";
    EXPECT_EQ(penum->y, 3);
    pgs->charpath_mode = 0;
    EXPECT_EQ(qm_image_cleanup(penum, pgs), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(ClientTest, ImageOutsideTheClipBeginsSkipping)
{
    qm_fixed_rect box{{int2fixed(20), int2fixed(20)}, {int2fixed(30), int2fixed(30)}};
    ASSERT_EQ(qx_clip_to_rectangle(pgs, &box), 0);
    set_matrix(4, 0, 0, 4, 0, 0);
    qm_image1_t inside = image(gray(), 2, 2, 8);
    // The image matrix is inverted: subtracting 5 places the image at 5 in user space, which is 4
    // x 5 = 20 on the device. It covers 20 to 28, inside the clip of 20 to 30.
    inside.ImageMatrix = qm_matrix{1, 0, 0, 1, -5, -5};
    ASSERT_EQ(qm_image_init(penum, &inside, false, pgs), 0);
    EXPECT_FALSE(penum->info->skipping);
    // The enumerator must be cleaned up before it can begin the next image.
    EXPECT_EQ(qm_image_cleanup(penum, pgs), 0);

    qm_image1_t outside = image(gray(), 2, 2, 8);
    outside.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(qm_image_init(penum, &outside, false, pgs), 0);
    EXPECT_TRUE(penum->info->skipping) << "device (0,0)-(8,8) misses the clip";
}

TEST_F(ClientTest, ImagesInsideACacheDeviceAreUndefinedAndMasksDropAdjust)
{
    pgs->in_cachedevice = 2;
    // A sampled image carries colours of its own, which have no place in a cached glyph shape.
    qm_image1_t im = image(gray(), 2, 2, 8);
    EXPECT_EQ(qm_image_init(penum, &im, false, pgs), qm_error_undefined);
    pgs->in_cachedevice = 0;
    // The mask asks for adjust, which begins with no error although no glyph is being cached.
    qm_image1_t m = mask(8, 1, true, true);
    ASSERT_EQ(qm_setgray(pgs, 0), 0);
    ASSERT_EQ(qm_image_init(penum, &m, false, pgs), 0);
    // adjust is kept only while a glyph is cached; a mask drawn here has none.
    EXPECT_EQ(static_cast<const qm_image1_t *>(&m)->adjust, true) << "the caller's copy";
    const Bytes row = {0xff};
    uint u;
    log.clear();
    EXPECT_EQ(qm_image_next(penum, row.data(), 1, &u), 1);
    EXPECT_FALSE(log.empty());
}

}  // namespace

namespace {

// A colour that cannot paint through a mask (it counts as a tiling pattern
// held as a command list here): it paints index 1 on the device it is given.
std::vector<std::string> *g_tile_log = nullptr;
// Logs the box it is asked to fill and then passes the fill on. The two logs together show the box
// that was requested and the pixels that got through to the page.
int tile_fill(const qx_device_color *, int x, int y, int w, int h, qx_device *dev, qm_logical_op_t,
              const qx_rop_source_t *)
{
    g_tile_log->push_back("tile " + std::to_string(x) + " " + std::to_string(y) + " " +
                          std::to_string(w) + " " + std::to_string(h));
    // Painting goes to the device given here and not to the page directly, which lets a clipping
    // device in front of the page cut the box.
    return dev->procs.fill_rectangle(dev, x, y, w, h, 1);
}
int tile_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }
// The null entries are methods that this path does not call. Loading succeeds at once because
// there is nothing to load.
const qx_device_color_type tile_type = {
    &st_bytes, qx_dc_no_save_dc, qx_dc_no_get_dev_halftone, qx_dc_no_get_phase,
    tile_load, tile_fill,        qx_dc_default_fill_masked, nullptr,
    nullptr,   nullptr,          qx_dc_no_get_nonzero_comps};
bool is_tile(const qx_device_color *pdevc) { return pdevc->type == &tile_type; }

TEST_F(ClientTest, MaskWithAPatternColourIsAccumulatedAndPaintedAtCleanUp)
{
    std::vector<std::string> tiles;
    g_tile_log = &tiles;
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    const qx_gstate_halftone_procs *saved = ctx->gstate_halftone;
    // A copy of the procedures with one replaced. The context points at this local variable, so
    // the saved pointer has to be put back before the test returns.
    qx_gstate_halftone_procs procs = *saved;
    procs.dc_is_pattern1_color_clist_based = is_tile;
    ctx->gstate_halftone = &procs;

    qx_device_color *pdc = pgs->color[0].device_color;
    // The colour belongs to the graphics state and is overwritten in place, so its old contents
    // are kept for the end.
    const qx_device_color kept = *pdc;
    std::memset(static_cast<void *>(pdc), 0, sizeof *pdc);
    pdc->type = &tile_type;
    set_matrix(1, 0, 0, 1, 0, 0);
    qm_image1_t m = mask(8, 2, true);
    // Subtracting 2 and 3 places the mask at x 2, y 3.
    m.ImageMatrix = qm_matrix{1, 0, 0, 1, -2, -3};
    ASSERT_EQ(qm_image_init(penum, &m, false, pgs), 0);
    ASSERT_NE(penum->info, nullptr);
    EXPECT_NE(penum->info->dev, dev) << "drawn into the accumulator";
    log.clear();
    // Row 0 sets pixels 0 to 3 and row 1 pixels 2 to 5. On the page these are x 2 to 5 at y 3 and
    // x 4 to 7 at y 4.
    const Bytes rows2 = {0xf0, 0x3c};
    uint u;
    EXPECT_EQ(qm_image_next(penum, rows2.data(), 2, &u), 1);
    EXPECT_TRUE(log.empty()) << "nothing reaches the page before clean-up";
    EXPECT_EQ(qm_image_cleanup(penum, pgs), 0);
    // The box spans the set pixels only, 6 wide and 2 high, not the 8 columns of the mask.
    EXPECT_EQ(tiles, (std::vector<std::string>{"tile 2 3 6 2"})) << "one fill of the box";
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 3 4 1 1\nfill_rectangle 4 4 4 1 1\n")
        << "cut to the mask's pixels";
    *pdc = kept;
    ctx->gstate_halftone = saved;
    // The log it points to is a local variable of this test.
    g_tile_log = nullptr;
}

}  // namespace
