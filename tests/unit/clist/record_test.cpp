// Recording, band playback and band reading of the command list: the bytes
// the drawing procedures record, the playback of bad band data, and seeded
// random drawing on banded printers read back against full-page ones.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "clist/clist_device.h"
#include "clist/clist_fixture.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/transfer.h"
#include "device/default_draw.h"
#include "device/prn_device.h"
#include "device/rop.h"
#include "device/tile_bitmap.h"
#include "gfx/clip_path.h"
#include "gfx/gstate_line.h"
#include "gfx/path.h"
#include "halftone/dc_halftone.h"
#include "halftone/ht_order.h"
#include "halftone/pattern_cache.h"
#include "image/image_type1.h"
#include "image/image_type4.h"
#include "support/pattern_page.h"
#include "transparency/pdf14trans.h"

namespace {

using clisttest::no_print;
using clisttest::test_procs;

// Gray levels map as gray levels: the memory devices' raster operations
// take colour data through the standard depth and back by the printer's
// procedures, which black-and-white ones would make lose the levels between
// (on a page that is its own buffer; a band buffer maps by its own).
const qx_device_procs gray_procs =
    qdev_prn_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);

qx_device_printer proto(const qx_device_color_info &ci, bool linear = false,
                        bool linear_procs = false)
{
    const bool levels = ci.num_components == 1 && (ci.depth == 2 || ci.depth == 4);
    qx_device_printer p = qdev_prn_device_body(sizeof(qx_device_printer),
                                               levels ? &gray_procs : &test_procs, "recordtest", 10,
                                               10, 72, 72, 0, 0, 0, 0, ci, no_print);
    if (linear) {
        // Every component in its own bits. With linear_procs colours map
        // through the linear encoder too, so that sampled images keep their
        // colours (the procedures become the device's own, or opening
        // would put the static ones back).
        if (linear_procs)
            qx_device_set_procs(&p);
        set_linear_color_bits_mask_shift(&p);
        p.procs.encode_color = qx_default_encode_color;
        p.procs.decode_color = qx_default_decode_color;
    }
    return p;
}

// A playback-like imager state for the tests' drawing: the CTM identity and
// the default colour-mapping set of dev.
qm_imager_state drawing_state(qm_memory_t *mem, const qx_device *dev)
{
    qm_imager_state pis = clist_imager_state_initial;
    pis.memory = mem;
    const qm_matrix identity = {1, 0, 0, 1, 0, 0};
    qm_matrix_fixed_from_matrix(&pis.ctm, &identity);
    pis.get_cmap_procs = qx_default_get_cmap_procs;
    qx_set_cmap_procs(&pis, dev);
    return pis;
}

// Sends a pdf14trans record, with the state's matrix, to *tdev, which then
// becomes the device the compositor gives back; a reference is held on it
// while it is another device than base.
void send_pdf14(qx_device **tdev, qx_device *base, qm_pdf14trans_params_t params,
                qm_imager_state *pis, qm_memory_t *mem)
{
    params.ctm = pis->ctm;
    qm_composite_t *pct = nullptr;
    ASSERT_EQ(qm_create_pdf14trans(&pct, &params, mem), 0);
    qx_device *out = *tdev;
    ASSERT_EQ((*tdev)->procs.create_compositor(*tdev, &out, pct, pis, mem, nullptr), 0);
    rc_decrement(pct, "record_test");
    if (out != *tdev) {
        if (out != base)
            rc_increment(out);
        if (*tdev != base)
            rc_decrement(*tdev, "record_test");
        *tdev = out;
    }
}

using Bytes = std::vector<byte>;

struct RecordTest : clisttest::PrinterTest {
    std::vector<qx_device_printer> protos;
    // Whether linear printers map colours through the linear encoder.
    bool linear_procs = false;
    // A printer of w x h; banded with bands of band_height rows (0: chosen)
    // or a full page when band_height is negative; buffer_space, when not
    // 0, is its BufferSpace. Null, with a failure, when it does not open.
    qx_device_printer *printer(const qx_device_color_info &ci, int w, int h, int band_height,
                               bool in_memory = false, bool linear = false,
                               std::int32_t buffer_space = 0)
    {
        const qx_device_printer p = proto(ci, linear, linear_procs);
        qx_device_printer *pdev = copy(p, w, h);
        if (buffer_space != 0)
            pdev->space_params.BufferSpace = buffer_space;
        pdev->space_params.banding_type = band_height < 0 ? QX_BANDING_NEVER : QX_BANDING_ALWAYS;
        pdev->space_params.band.BandHeight = std::max(band_height, 0);
        const int code = qm_opendevice(pdev);
        if (code != 1) {
            ADD_FAILURE() << "opening the printer: " << code;
            return nullptr;
        }
        EXPECT_EQ(qdev_prn_is_banded(pdev), band_height >= 0);
        if (in_memory && band_height >= 0) {
            qx_device_clist *cdev = (qx_device_clist *)pdev;
            EXPECT_EQ(clist_close(cdev), 0);
            clist_init_io_procs(cdev, true);
            const int ocode = clist_open(cdev);
            if (ocode != 0) {
                ADD_FAILURE() << "reopening the band list in memory: " << ocode;
                return nullptr;
            }
            EXPECT_EQ((byte)cdev->page_info.cfname[0], 0xff);
        }
        return pdev;
    }
    // Every page starts erased, as erasepage leaves it.
    static void erase(qx_device_printer *pdev)
    {
        ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, pdev->width, pdev->height, 0), 0);
    }
    static Bytes band_list(qx_device_clist *cdev, int band)
    {
        Bytes b;
        for (const cmd_prefix *p = clist_writer_of(cdev)->states[band].list.head; p != nullptr;
             p = p->next)
            b.insert(b.end(), (const byte *)(p + 1), (const byte *)(p + 1) + p->size);
        return b;
    }
    // Lines y..y+n of the page, read as the printer base reads them.
    static Bytes lines(qx_device_printer *pdev, int y, int n)
    {
        const uint raster = qx_device_raster(pdev, false);
        Bytes b((size_t)raster * n);
        EXPECT_EQ(qdev_prn_get_lines(pdev, y, n, b.data(), raster, nullptr, nullptr, nullptr), 0);
        // The bits past the page's width are no pixels.
        qdev_prn_clear_trailing_bits(b.data(), raster, n, pdev);
        return b;
    }
};

TEST_F(RecordTest, FillRectangleBytes)
{
    qx_device_printer *pdev = printer(qx_dci_rgb(24, 255, 256), 200, 100, 100);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    ASSERT_EQ(clist_fill_rectangle(pdev, 10, 20, 30, 40, 0), 0);
    EXPECT_EQ(band_list(cdev, 0), (Bytes{0x23, 0x40, 0x8a, 0x9e, 0x94, 0xa8}));
    ASSERT_EQ(clist_fill_rectangle(pdev, 40, 20, 5, 40, 0), 0);
    EXPECT_EQ(band_list(cdev, 0), (Bytes{0x23, 0x40, 0x8a, 0x9e, 0x94, 0xa8, 0x48, 0x9e, 0x67}));
    // Off the page, or empty after clipping: nothing.
    ASSERT_EQ(clist_fill_rectangle(pdev, 200, 0, 5, 5, 0), 0);
    ASSERT_EQ(clist_fill_rectangle(pdev, -10, 0, 10, 5, 0), 0);
    EXPECT_EQ(band_list(cdev, 0).size(), 9u);
}

// An image mask over three bands: each band gets its begin-image with the
// part of the source it needs, its own rows and the end; a mask drawn at
// half a pixel a sample goes to the default procedure unless the scale
// test is switched off.
TEST_F(RecordTest, AnImageMaskOverThreeBandsBeginsInEach)
{
    qm_imager_state pis = clist_imager_state_initial;
    pis.memory = mem();
    const qm_matrix identity = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(qm_matrix_fixed_from_matrix(&pis.ctm, &identity), 0);
    qx_device_color black;
    set_nonclient_dev_color(&black, 1);
    byte rows[30];
    for (int i = 0; i < 30; ++i)
        rows[i] = (byte)(0x11 * (i % 16));
    auto draw = [&](qx_device_printer *pdev, float scale) {
        qm_image1_t im;
        qm_image_t_init_mask_adjust(&im, true, false);
        im.Width = 8;
        im.Height = 30;
        const qm_matrix place = {scale, 0, 0, scale, 4, 0};
        ASSERT_EQ(qm_matrix_invert(&place, &im.ImageMatrix), 0);
        qx_image_enum_common_t *info = nullptr;
        ASSERT_EQ(pdev->procs.begin_typed_image(pdev, &pis, nullptr, &im, nullptr, &black, nullptr,
                                                mem(), &info),
                  0);
        const qx_image_plane_t plane = {rows, 0, 1};
        ASSERT_EQ(qx_image_plane_data(info, &plane, 30), 1) << "all rows taken";
        ASSERT_EQ(qx_image_end(info, true), 0);
    };
    auto count = [](const Bytes &b, byte op) { return std::count(b.begin(), b.end(), op); };
    {
        qx_device_printer *pdev = printer(qx_dci_black_and_white(), 64, 30, 10);
        qx_device_clist *cdev = (qx_device_clist *)pdev;
        erase(pdev);
        draw(pdev, 1);
        for (int band = 0; band < 3; ++band) {
            SCOPED_TRACE("band " + std::to_string(band));
            const Bytes b = band_list(cdev, band);
            EXPECT_EQ(count(b, cmdop_begin_image) + count(b, cmdop_begin_image_rect), 1);
            // The band's rows (those its lines need, half a line around
            // them) and no others; the data ends with the end-image.
            ASSERT_GE(b.size(), 2u);
            EXPECT_EQ(b[b.size() - 2], cmdop_image_data);
            EXPECT_EQ(b.back(), 0);
            EXPECT_NE(std::search(b.begin(), b.end(), rows + band * 10, rows + band * 10 + 10),
                      b.end());
        }
        qx_device_printer *full = printer(qx_dci_black_and_white(), 64, 30, -1);
        erase(full);
        draw(full, 1);
        EXPECT_EQ(lines(pdev, 0, 30), lines(full, 0, 30));
    }
    for (bool no_scale_test : {false, true}) {
        qx_device_printer *pdev = printer(qx_dci_black_and_white(), 64, 30, 10);
        qx_device_clist *cdev = (qx_device_clist *)pdev;
        cdev->disable_mask |= no_scale_test ? 0x10 : 0;
        draw(pdev, 0.5f);
        const Bytes b = band_list(cdev, 0);
        EXPECT_EQ(count(b, cmdop_begin_image) + count(b, cmdop_begin_image_rect),
                  no_scale_test ? 1 : 0)
            << (no_scale_test ? "recorded without the scale test" : "drawn by the default");
    }
}

float square_transfer(double x, const qx_transfer_map *) { return (float)(x * x); }

// A sampled RGB image over three bands: each band gets the colour space and
// its begin-image, the transfer goes to all bands once however many images
// use it, and the page reads back as the full page's; Indexed images (a
// byte palette and a lookup of floats) and an ImageType 4 image likewise.
TEST_F(RecordTest, SampledImagesCarryTheirSpaceAndColourMapping)
{
    const qx_device_color_info ci = qx_dci_rgb(24, 255, 256);
    qx_device_printer *pdev = printer(ci, 64, 30, 10, false, true);
    qx_device_printer *full = printer(ci, 64, 30, -1, false, true);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    erase(pdev);
    erase(full);
    qm_imager_state pis = drawing_state(mem(), pdev);
    qx_transfer_map *tmap = qx_transfer_map_new_identity(mem(), "record_test");
    ASSERT_NE(tmap, nullptr);
    tmap->proc = square_transfer;
    load_transfer_map(&pis, tmap, 0.0f);
    pis.set_transfer.gray = tmap;
    qx_imager_set_effective_xfer(&pis);
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(mem());
    qm_color_space *gray = qm_cspace_new_DeviceGray(mem());
    static const byte palette[12] = {255, 0, 0, 0, 200, 0, 0, 0, 90, 30, 60, 120};
    qm_color_space *indexed = nullptr, *lookup = nullptr;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, rgb, 4, palette, 12, mem()), 0);
    ASSERT_EQ(qm_cspace_build_Indexed(&lookup, gray, 4, nullptr, 0, mem()), 0);
    const float levels[4] = {0.1f, 0.9f, 0.45f, 0.7f};
    std::memcpy(qm_cspace_indexed_value_array(lookup), levels, sizeof levels);
    byte rows[30 * 24];
    for (size_t i = 0; i < sizeof rows; ++i)
        rows[i] = (byte)(i * 37 + 11);
    qx_device_color none;
    color_unset(&none);
    auto draw = [&](qx_device_printer *p, qm_pixel_image_t &im, float x) {
        const qm_matrix place = {1, 0, 0, 1, x, 0};
        ASSERT_EQ(qm_matrix_invert(&place, &im.ImageMatrix), 0);
        qx_image_enum_common_t *info = nullptr;
        ASSERT_EQ(p->procs.begin_typed_image(p, &pis, nullptr, &im, nullptr, &none, nullptr, mem(),
                                             &info),
                  0);
        const qx_image_plane_t plane = {rows, 0, 24};
        ASSERT_EQ(qx_image_plane_data(info, &plane, im.Height), 1);
        ASSERT_EQ(qx_image_end(info, true), 0);
    };
    auto range_list = [&]() {
        Bytes b;
        for (const cmd_prefix *q = clist_writer_of(cdev)->band_range_list.head; q != nullptr;
             q = q->next)
            b.insert(b.end(), (const byte *)(q + 1), (const byte *)(q + 1) + q->size);
        return b;
    };
    // The gray transfer: cmdop_misc, a map with its values, index 0.
    const byte transfer_map = cmd_set_misc_map | (cmd_map_other << 4) | cmd_map_transfer;
    for (qx_device_printer *p : {pdev, full}) {
        qm_image1_t im;
        qm_image_t_init_adjust(&im, rgb, true);
        im.Width = 8;
        im.Height = 30;
        im.BitsPerComponent = 8;
        draw(p, im, 4);
        if (p == pdev) {
            for (int band = 0; band < 3; ++band) {
                SCOPED_TRACE("band " + std::to_string(band));
                // The space, DeviceRGB, before the begin-image and the
                // band's own rows.
                const Bytes b = band_list(cdev, band);
                const byte space[2] = {cmdop_color_space, 0x10};
                const auto at = std::search(b.begin(), b.end(), space, space + 2);
                ASSERT_NE(at, b.end());
                EXPECT_EQ(at[18], cmdop_begin_image_rect) << "the band's part of the source";
                EXPECT_NE(std::search(b.begin(), b.end(), rows + band * 10 * 24,
                                      rows + band * 10 * 24 + 24),
                          b.end());
            }
            const Bytes r = range_list();
            const byte map_cmd[2] = {cmdop_misc, transfer_map};
            EXPECT_EQ(std::search(r.begin(), r.end(), map_cmd, map_cmd + 2) - r.begin(),
                      std::find_end(r.begin(), r.end(), map_cmd, map_cmd + 2) - r.begin())
                << "the transfer goes once";
            EXPECT_NE(std::search(r.begin(), r.end(), map_cmd, map_cmd + 2), r.end());
        }
        const size_t range_before = range_list().size();
        // Four-bit Indexed images over a byte palette and a float lookup,
        // then an ImageType 4 image keeping out the middle values.
        qm_image1_t ix;
        qm_image_t_init_adjust(&ix, indexed, true);
        ix.Width = 12;
        ix.Height = 30;
        ix.BitsPerComponent = 2;
        ix.Decode[0] = 0;
        ix.Decode[1] = 3;
        draw(p, ix, 14);
        qm_image1_t lx = ix;
        lx.ColorSpace = lookup;
        draw(p, lx, 28);
        qm_image4_t i4;
        std::memset(static_cast<void *>(&i4), 0, sizeof i4);
        qm_image4_t_init(&i4, rgb);
        i4.Width = 6;
        i4.Height = 30;
        i4.BitsPerComponent = 8;
        i4.MaskColor_is_range = 1;
        for (int k = 0; k < 3; ++k)
            i4.MaskColor[2 * k] = 60, i4.MaskColor[2 * k + 1] = 200;
        draw(p, i4, 44);
        if (p == pdev) {
            EXPECT_EQ(range_list().size(), range_before) << "the mapping is not sent again";
        }
    }
    EXPECT_EQ(lines(pdev, 0, 30), lines(full, 0, 30));
    for (qm_color_space *pcs : {lookup, indexed, gray, rgb})
        rc_decrement_cs(pcs, "record_test");
    rc_decrement(tmap, "record_test");
}

TEST_F(RecordTest, BitmapsClippedAtTheLeftAndTopMoveTheirData)
{
    qx_device_printer *pdev = printer(qx_dci_black_and_white(), 64, 16, 16);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    const byte bits[4] = {0xf0, 0x0f, 0xaa, 0x55};
    // x = -3: data x 3 and x 0; y = -2: the data start two rows on.
    ASSERT_EQ(clist_copy_mono(pdev, bits, 0, 1, qx_no_bitmap_id, -3, -2, 8, 4, 0, 1), 0);
    EXPECT_EQ(band_list(cdev, 0),
              (Bytes{0x11, 0x20, 0x01, 0x06, 0x43, 0x90, 0x00, 0x00, 0x08, 0x02, 0xaa, 0x55}));
}

TEST_F(RecordTest, LongSingleRowsSplitByWidth)
{
    // 40000 one-bit pixels in a row: 5000 bytes, more than one command holds.
    qx_device_printer *full = printer(qx_dci_black_and_white(), 40000, 2, -1);
    qx_device_printer *band = printer(qx_dci_black_and_white(), 40000, 2, 1);
    Bytes row(5000);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (byte)(i * 37 + 11);
    for (qx_device_printer *p : {full, band})
        erase(p);
    for (qx_device_printer *p : {full, band})
        ASSERT_EQ(p->procs.copy_mono(p, row.data(), 3, 5000, qx_no_bitmap_id, 0, 1, 39990, 1, 0, 1),
                  0);
    EXPECT_EQ(lines(full, 0, 2), lines(band, 0, 2));
}

// Bitmaps of more than 49 bytes go compressed when that halves them: CCITT
// fax when they have an id, RunLength otherwise and for colour; short or
// noisy ones go as they are. Every form plays back as the full page.
TEST_F(RecordTest, CopiedBitmapsGoCompressedWhenThatHalvesThem)
{
    Bytes runs(2048), noise(2048);
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i] = i / 24 % 3 == 0 ? 0xff : 0;
        noise[i] = (byte)(i * 73 + i / 5);
    }
    const struct {
        bool color;
        qx_bitmap_id id;
        const Bytes &data;
        int width, height;
        byte op;
    } cases[] = {
        {false, qx_no_bitmap_id, runs, 64, 20, 0x91},
        {false, 9, runs, 64, 20, 0x92},
        {false, 9, runs, 16, 20, 0x90},  // 40 bytes
        {false, 9, noise, 64, 20, 0x90},
        {true, qx_no_bitmap_id, runs, 40, 10, 0xa1},
        {true, 9, runs, 40, 10, 0xa1},
        {true, qx_no_bitmap_id, noise, 40, 10, 0xa0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.color ? "copy_color" : "copy_mono") + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " id " +
                     std::to_string(c.id));
        qx_device_printer *full = printer(qx_dci_gray(8), 64, 32, -1);
        qx_device_printer *band = printer(qx_dci_gray(8), 64, 32, 32);
        for (qx_device_printer *p : {full, band}) {
            erase(p);
            const int raster = c.color ? 64 : 8;
            ASSERT_EQ(c.color ? p->procs.copy_color(p, c.data.data(), 0, raster, c.id, 5, 3,
                                                    c.width, c.height)
                              : p->procs.copy_mono(p, c.data.data(), 0, raster, c.id, 0, 3, c.width,
                                                   c.height, 0x20, 0xd0),
                      0);
        }
        const Bytes list = band_list((qx_device_clist *)band, 0);
        const byte head[] = {c.op, (byte)(c.color ? 5 : 0), 3, (byte)c.width, (byte)c.height};
        EXPECT_NE(std::search(list.begin(), list.end(), head, head + 5), list.end());
        EXPECT_EQ(lines(full, 0, 32), lines(band, 0, 32));
    }
}

// A trapezoid goes as one 0xfc to each band its rows touch, or, with
// swapped axes, each band its columns touch; both play back as the full
// page fills them.
TEST_F(RecordTest, TrapezoidsGoToTheBandsTheyTouch)
{
    qx_device_color dc;
    set_nonclient_dev_color(&dc, 0x5a);
    const struct {
        bool swap;
        qm_fixed_edge left, right;
        fixed ybot, ytop;
        bool in_band[4];
    } cases[] = {
        // Rows 3 to 12: bands 0 and 1.
        {false,
         {{int2fixed(2), int2fixed(3)}, {int2fixed(5), int2fixed(13)}},
         {{int2fixed(20), int2fixed(3)}, {int2fixed(30), int2fixed(13)}},
         int2fixed(3) + 64,
         int2fixed(12) + 200,
         {true, true, false, false}},
        // Swapped: the edges' x are the page's y, 17.5 to 35.
        {true,
         {{int2fixed(17) + 128, int2fixed(1)}, {int2fixed(18), int2fixed(30)}},
         {{int2fixed(25), int2fixed(1)}, {int2fixed(35), int2fixed(30)}},
         int2fixed(1),
         int2fixed(30),
         {false, true, true, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.swap ? "swapped" : "not swapped");
        qx_device_printer *full = printer(qx_dci_gray(8), 40, 40, -1);
        qx_device_printer *band = printer(qx_dci_gray(8), 40, 40, 10);
        for (qx_device_printer *p : {full, band}) {
            erase(p);
            ASSERT_EQ(p->procs.fill_trapezoid(p, &c.left, &c.right, c.ybot, c.ytop, c.swap, &dc,
                                              qm_lop_default),
                      0);
        }
        for (int b = 0; b < 4; ++b) {
            const Bytes list = band_list((qx_device_clist *)band, b);
            EXPECT_EQ(std::count(list.begin(), list.end(), (byte)cmdop_fill_trapezoid),
                      c.in_band[b] ? 1 : 0)
                << "band " << b;
        }
        EXPECT_EQ(lines(full, 0, 40), lines(band, 0, 40));
    }
}

TEST_F(RecordTest, ATileFilledTwiceInABandGoesOnce)
{
    qx_device_printer *pdev = printer(qx_dci_gray(8), 64, 32, 16);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    byte bits[2 * 4] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    qx_strip_bitmap tile{};
    tile.data = bits;
    tile.raster = 4;
    tile.size = {4, 2};
    tile.rep_width = 4;
    tile.rep_height = 2;
    tile.id = 5;
    ASSERT_EQ(clist_strip_tile_rectangle(pdev, &tile, 0, 0, 10, 5, qx_no_color_index,
                                         qx_no_color_index, 0, 0),
              0);
    const Bytes first = band_list(cdev, 0);
    // The tile size (depth 8, 4 x 2, cached as 8 copies across and 4 down:
    // 32 bytes a row, 256 in all), the bits of one repeat at their index
    // and offset, then the tile rectangle.
    ASSERT_GE(first.size(), 7u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 7),
              (Bytes{0x01, 0x68, 0x04, 0x02, 0x08, 0x04, 0x03}));
    ASSERT_EQ(clist_strip_tile_rectangle(pdev, &tile, 20, 3, 10, 5, qx_no_color_index,
                                         qx_no_color_index, 0, 0),
              0);
    const Bytes second = band_list(cdev, 0);
    ASSERT_GT(second.size(), first.size());
    EXPECT_LE(second.size() - first.size(), 5u) << "one rectangle command";
    EXPECT_EQ(second[first.size()] >> 4, 0x7) << "a short tile rectangle";
    // The second band receives the tile too, once.
    ASSERT_EQ(clist_strip_tile_rectangle(pdev, &tile, 0, 10, 10, 20, qx_no_color_index,
                                         qx_no_color_index, 0, 0),
              0);
    EXPECT_EQ(band_list(cdev, 1)[0], 0x01);
}

// A pattern colour goes to a band with its whole tile once; the band then
// has it while the colour stays, and after another colour it gets the
// tile's id alone.
TEST_F(RecordTest, APatternColourGoesWithItsTileOnceABand)
{
    qx_device_printer *pdev = printer(qx_dci_gray(8), 64, 32, 16);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    byte bits[2 * 4] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    qx_color_tile tile{};
    tile.id = 77;
    tile.depth = 8;
    tile.step_matrix = {4, 0, 0, 2, 0, 0};
    tile.bbox = {{0, 0}, {4, 2}};
    tile.tbits.data = bits;
    tile.tbits.raster = 4;
    tile.tbits.size = {4, 2};
    tile.tbits.rep_width = 4;
    tile.tbits.rep_height = 2;
    tile.is_simple = 1;
    qx_device_color dc{};
    dc.type = &qx_dc_pattern;
    dc.colors.pattern.p_tile = &tile;
    dc.mask.id = 77;
    ASSERT_TRUE(cmd_drawing_color_recordable(&dc));
    const byte type_index = (byte)qx_get_dc_type_index(&dc);
    ASSERT_EQ(cmd_put_drawing_color(writer, &writer->states[0], &dc), 0);
    const Bytes full = band_list(cdev, 0);
    // The full form: 84 bytes of header, the bits' 28-byte header, 8 bytes.
    ASSERT_EQ(full.size(), 4u + 120u);
    EXPECT_EQ(Bytes(full.begin(), full.begin() + 4),
              (Bytes{cmdop_extend, cmd_opv_ext_put_fill_dcolor, type_index, 0x78}));
    EXPECT_EQ(Bytes(full.begin() + 4, full.begin() + 8), (Bytes{77, 0, 0, 0}));
    EXPECT_EQ(Bytes(full.end() - 8, full.end()), Bytes(bits, bits + 8));
    ASSERT_EQ(cmd_put_drawing_color(writer, &writer->states[0], &dc), 0);
    EXPECT_EQ(band_list(cdev, 0).size(), full.size()) << "the band has it";
    qx_device_color gray{};
    set_nonclient_dev_color(&gray, 0x40);
    ASSERT_EQ(cmd_put_drawing_color(writer, &writer->states[0], &gray), 0);
    const std::size_t before = band_list(cdev, 0).size();
    ASSERT_EQ(cmd_put_drawing_color(writer, &writer->states[0], &dc), 0);
    const Bytes after = band_list(cdev, 0);
    EXPECT_EQ(Bytes(after.begin() + (long)before, after.end()),
              (Bytes{cmdop_extend, cmd_opv_ext_put_fill_dcolor, type_index, 4, 77, 0, 0, 0}));
    // Another band gets the whole tile.
    ASSERT_EQ(cmd_put_drawing_color(writer, &writer->states[1], &dc), 0);
    EXPECT_EQ(band_list(cdev, 1).size(), full.size());
    // Uncoloured patterns' colours cannot be sent.
    qx_device_color masked = dc;
    masked.type = &qx_dc_pure_masked;
    EXPECT_FALSE(cmd_drawing_color_recordable(&masked));
}

// The command bytes of the path commands a band's list holds, operands
// left out; the drawing colour and segment notes before them are passed.
Bytes path_ops(const Bytes &b)
{
    static constexpr int counts[16] = {2, 2, 1, 1, 4, 6, 6, 6, 4, 4, 4, 4, 2, 2, 0, 0};
    Bytes ops;
    const byte *p = b.data(), *end = b.data() + b.size();
    while (p < end) {
        const byte op = *p++;
        if (op == cmdop_extend && *p == cmd_opv_ext_put_fill_dcolor) {
            uint len;
            p = cmd_get_varint(&len, p + 2) + len;
        } else if (op == cmdop_misc2) {
            p += 2;  // the segment notes
        } else if (op >> 4 == 0xe) {
            fixed v[6];
            p = cmd_get_segment_operands(v, counts[op & 0x0f], p);
            ops.push_back(op);
        } else if (op >> 4 == 0xf) {
            ops.push_back(op);
        } else {
            ADD_FAILURE() << "command " << std::hex << (int)op;
            break;
        }
    }
    return ops;
}

// A tile whose repeats move right by 3 pixels at each repeat down goes
// through the tile cache once a band: its tile size carries the shift
// (flag 0x80, last) and it is cached one repeat high; banded it paints as
// on the full page, also where the shift makes the pattern repeat only
// after several repeats down.
TEST_F(RecordTest, ShiftedTilesGoThroughTheCacheWithTheirShift)
{
    qx_device_printer *full = printer(qx_dci_gray(8), 64, 40, -1, false, true);
    qx_device_printer *pdev = printer(qx_dci_gray(8), 64, 40, 16, false, true);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    erase(full);
    erase(pdev);
    byte bits[3 * 4] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xf0, 0x3c, 0xc3};
    qx_strip_bitmap tile{};
    tile.data = bits;
    tile.raster = 4;
    tile.size = {4, 3};
    tile.rep_width = 4;
    tile.rep_height = 3;
    tile.rep_shift = tile.shift = 3;
    tile.id = 6;
    const Bytes before = band_list(cdev, 0);
    for (qx_device_printer *p : {full, pdev})
        ASSERT_EQ(p->procs.strip_tile_rectangle(p, &tile, 1, 2, 60, 35, qx_no_color_index,
                                                qx_no_color_index, 2, 1),
                  0);
    const Bytes first = band_list(cdev, 0);
    // Depth 8, 4 x 3, 8 copies across, one down, shift 3; then the bits.
    const Bytes size_cmd = {0x01, 0x08 | 0x20 | 0x80, 0x04, 0x03, 0x08, 0x03, 0x03};
    EXPECT_NE(std::search(first.begin() + (std::ptrdiff_t)before.size(), first.end(),
                          size_cmd.begin(), size_cmd.end()),
              first.end());
    EXPECT_EQ(lines(full, 0, 40), lines(pdev, 0, 40));
}

TEST_F(RecordTest, PathsGoToTheBandInTheirShortestForms)
{
    qm_imager_state pis = clist_imager_state_initial;
    pis.memory = mem();
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    const qx_fill_params params{qx_rule_winding_number, {128, 128}, 1.0f};
    auto fill = [&](qx_device_printer *pdev, auto &&build) {
        qx_path path;
        EXPECT_EQ(qx_path_init_local(&path, mem()), 0);
        build(&path);
        EXPECT_EQ(pdev->procs.fill_path(pdev, &pis, &path, &params, &black, nullptr), 0);
        qx_path_free(&path, "record_test");
    };
    const fixed r = int2fixed(20), k = r * 552 / 1000;  // a quarter circle's control distance
    const fixed cx = int2fixed(50), cy = int2fixed(50);
    const struct {
        const char *what;
        std::function<void(qx_device_printer *)> draw;
        Bytes ops;
    } cases[] = {
        {"a parallelogram polygon",
         [&](qx_device_printer *pdev) {
             EXPECT_EQ(pdev->procs.fill_parallelogram(pdev, int2fixed(20), int2fixed(20),
                                                      int2fixed(30), int2fixed(5), int2fixed(5),
                                                      int2fixed(30), &black, qm_lop_default),
                       0);
         },
         {cmdop_rmove_3lines, cmdop_closepath, cmdop_polyfill}},
        {"a triangle polygon",
         [&](qx_device_printer *pdev) {
             EXPECT_EQ(pdev->procs.fill_triangle(pdev, int2fixed(20), int2fixed(20), int2fixed(30),
                                                 int2fixed(5), int2fixed(5), int2fixed(30), &black,
                                                 qm_lop_default),
                       0);
         },
         {cmdop_rmove_2lines, cmdop_closepath, cmdop_polyfill}},
        {"an axis-parallel rectangle path",
         [&](qx_device_printer *pdev) {
             fill(pdev, [](qx_path *path) {
                 qx_path_add_point(path, int2fixed(10), int2fixed(10));
                 qx_path_add_line(path, int2fixed(50), int2fixed(10));
                 qx_path_add_line(path, int2fixed(50), int2fixed(40));
                 qx_path_add_line(path, int2fixed(10), int2fixed(40));
                 qx_path_close_subpath(path);
             });
         },
         {cmdop_rmoveto, cmdop_hlineto, cmdop_vlineto, cmdop_hlineto, cmdop_closepath, cmdop_fill}},
        {"a circle of four symmetric quarters",
         [&](qx_device_printer *pdev) {
             fill(pdev, [&](qx_path *path) {
                 qx_path_add_point(path, cx + r, cy);
                 qx_path_add_curve(path, cx + r, cy + k, cx + k, cy + r, cx, cy + r);
                 qx_path_add_curve(path, cx - k, cy + r, cx - r, cy + k, cx - r, cy);
                 qx_path_add_curve(path, cx - r, cy - k, cx - k, cy - r, cx, cy - r);
                 qx_path_add_curve(path, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
                 qx_path_close_subpath(path);
             });
         },
         {cmdop_rmoveto, cmdop_vq_curve, cmdop_mirror_curve, cmdop_mirror_curve, cmdop_mirror_curve,
          cmdop_closepath, cmdop_fill}},
    };
    for (const auto &c : cases) {
        qx_device_printer *pdev = printer(qx_dci_rgb(24, 255, 256), 100, 100, 100);
        c.draw(pdev);
        EXPECT_EQ(path_ops(band_list((qx_device_clist *)pdev, 0)), c.ops) << c.what;
    }
    // A tall triangle over three bands: the middle band, where all three
    // corners lie outside, gets the two edges that cross it and the bottom
    // edge below it that joins them; the fill closes the rest.
    qx_device_printer *pdev = printer(qx_dci_rgb(24, 255, 256), 100, 90, 30);
    fill(pdev, [](qx_path *path) {
        qx_path_add_point(path, int2fixed(50), int2fixed(2));
        qx_path_add_line(path, int2fixed(90), int2fixed(88));
        qx_path_add_line(path, int2fixed(10), int2fixed(88));
        qx_path_close_subpath(path);
    });
    EXPECT_EQ(path_ops(band_list((qx_device_clist *)pdev, 1)),
              (Bytes{cmdop_rmove_line, cmdop_hlineto, cmdop_fill}));
    // A closed stroked subpath that starts and ends below the middle band:
    // the two edges that cross it are written, the stretch below is left
    // out and the close joins its ends. The second, identical stroke finds
    // the band's state known and adds only its path.
    qx_device_printer *spdev = printer(qx_dci_rgb(24, 255, 256), 100, 180, 60);
    qm_imager_state spis = clist_imager_state_initial;
    spis.memory = mem();
    spis.line_params.half_width = 1;
    const qx_stroke_params sp{1.0f, 0};
    Bytes before;
    for (int i = 0; i < 2; ++i) {
        before = band_list((qx_device_clist *)spdev, 1);
        qx_path path;
        ASSERT_EQ(qx_path_init_local(&path, mem()), 0);
        qx_path_add_point(&path, int2fixed(10), int2fixed(170));
        qx_path_add_line(&path, int2fixed(50), int2fixed(2));
        qx_path_add_line(&path, int2fixed(90), int2fixed(170));
        qx_path_add_line(&path, int2fixed(50), int2fixed(175));
        qx_path_close_subpath(&path);
        EXPECT_EQ(spdev->procs.stroke_path(spdev, &spis, &path, &sp, &black, nullptr), 0);
        qx_path_free(&path, "record_test");
    }
    const Bytes after = band_list((qx_device_clist *)spdev, 1);
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(path_ops(Bytes(after.begin() + (std::ptrdiff_t)before.size(), after.end())),
              (Bytes{cmdop_rmove_2lines, cmdop_closepath, cmdop_stroke}));
}

// A mask from the character cache goes into the band's tile cache once; the
// same mask again in the band is its position only, in the next band its
// index and position. A mask without an id, or cut by the page edge, goes
// as a bitmap.
// A cached mask goes into the tile cache by fax when that halves it, even
// when its uncompressed bits would not fit one command; a noisy mask that
// does not fit goes by the default procedure. Both play back as the full
// page.
TEST_F(RecordTest, LargeCachedMasksGoCompressed)
{
    const int W = 400, H = 100, raster = W / 8;
    Bytes runs((size_t)raster * H), noise((size_t)raster * H);
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i] = i % raster < 20 && i / raster % 30 < 20 ? 0xff : 0;
        noise[i] = (byte)(i * 37 + i / 11);
    }
    qx_device_color dc;
    set_nonclient_dev_color(&dc, 0x70);
    const struct {
        const Bytes &data;
        byte bits_byte;  // of cmdop_bits, or 0 for none
    } cases[] = {{runs, 1 * 4 + cmd_compress_cfe}, {noise, 0}};
    for (const auto &c : cases) {
        qx_device_printer *full = printer(qx_dci_gray(8), W, H, -1);
        qx_device_printer *band = printer(qx_dci_gray(8), W, H, H);
        for (qx_device_printer *p : {full, band}) {
            erase(p);
            ASSERT_EQ(p->procs.fill_mask(p, c.data.data(), 0, raster, 61, 0, 0, W, H, &dc, 1,
                                         qm_lop_default, nullptr),
                      0);
        }
        const Bytes list = band_list((qx_device_clist *)band, 0);
        const byte head[] = {cmdop_bits, c.bits_byte, 0x90, 0x03, H};
        EXPECT_EQ(std::search(list.begin(), list.end(), head, head + 5) != list.end(),
                  c.bits_byte != 0);
        EXPECT_EQ(lines(full, 0, H), lines(band, 0, H));
    }
}

// A cached 2- or 4-bit mask goes once into the tile cache at its depth and
// is drawn from there as an alpha bitmap in colour 1, the band switched to
// alpha mode once; it plays back as the full page draws it.
TEST_F(RecordTest, DeeperCachedMasksGoAsAlphaBitmaps)
{
    Bytes bits(200);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (byte)(i * 53 + 7);
    qx_device_color dc;
    set_nonclient_dev_color(&dc, 0x30);
    for (int depth : {2, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        qx_device_printer *full = printer(qx_dci_gray(8), 40, 20, -1);
        qx_device_printer *band = printer(qx_dci_gray(8), 40, 20, 20);
        for (qx_device_printer *p : {full, band}) {
            erase(p);
            for (int at : {2, 21})
                ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 1, 8, 70 + depth, at, at / 3, 9, 7,
                                             &dc, depth, qm_lop_default, nullptr),
                          0);
        }
        const Bytes list = band_list((qx_device_clist *)band, 0);
        const byte head[] = {cmdop_bits, (byte)(depth * 4 + cmd_compress_none), 10, 7};
        EXPECT_NE(std::search(list.begin(), list.end(), head, head + 4), list.end());
        EXPECT_EQ(std::count(list.begin(), list.end(), (byte)cmdop_copy_alpha_mode), 1);
        const Bytes tail = {cmdop_misc, cmd_set_misc_data_x + 1,
                            cmdop_copy_color_alpha | cmd_copy_use_tile, 21, 7};
        ASSERT_GE(list.size(), tail.size());
        EXPECT_EQ(Bytes(list.end() - (std::ptrdiff_t)tail.size(), list.end()), tail);
        EXPECT_EQ(lines(full, 0, 20), lines(band, 0, 20));
    }
}

// A cached mask that a clip cuts goes with the band's clip path and is
// drawn through it in the drawing colour, still from the tile cache.
TEST_F(RecordTest, CachedMasksUnderACuttingClipGoWithTheClip)
{
    Bytes bits(120);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (byte)(i * 41 + 3);
    qx_device_color dc;
    set_nonclient_dev_color(&dc, 0x90);
    qm_imager_state pis = clist_imager_state_initial;
    pis.memory = mem();
    qx_clip_path clip;
    ASSERT_EQ(qx_cpath_init_local(&clip, mem()), 0);
    qm_fixed_rect box = {{0, 0}, {int2fixed(40), int2fixed(20)}};
    ASSERT_EQ(qx_cpath_from_rectangle(&clip, &box), 0);
    qx_path round;
    ASSERT_EQ(qx_path_init_local(&round, mem()), 0);
    qx_path_add_point(&round, int2fixed(20), int2fixed(0));
    qx_path_add_curve(&round, int2fixed(45), int2fixed(0), int2fixed(45), int2fixed(20),
                      int2fixed(20), int2fixed(20));
    qx_path_add_curve(&round, int2fixed(-5), int2fixed(20), int2fixed(-5), int2fixed(0),
                      int2fixed(20), int2fixed(0));
    qx_path_close_subpath(&round);
    ASSERT_GE(qx_cpath_intersect(&clip, &round, qx_rule_winding_number, &pis), 0);
    qx_device_printer *full = printer(qx_dci_gray(8), 40, 20, -1);
    qx_device_printer *band = printer(qx_dci_gray(8), 40, 20, 10);
    for (qx_device_printer *p : {full, band}) {
        erase(p);
        for (int at : {0, 25})
            ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 2, 4, 66, at, at / 5, 15, 12, &dc, 1,
                                         qm_lop_default, &clip),
                      0);
    }
    const Bytes list = band_list((qx_device_clist *)band, 0);
    EXPECT_NE(std::find(list.begin(), list.end(), (byte)cmdop_begin_clip), list.end());
    EXPECT_EQ(std::count(list.begin(), list.end(), (byte)(cmdop_copy_mono | cmd_copy_use_tile)), 2);
    EXPECT_EQ(lines(full, 0, 20), lines(band, 0, 20));
    qx_path_free(&round, "record_test");
    qx_cpath_free(&clip, "record_test");
}

TEST_F(RecordTest, CachedMasksGoThroughTheTileCache)
{
    Bytes bits(40);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (byte)(i * 37 + 5);
    qx_device_color dc;
    set_nonclient_dev_color(&dc, 0x40);
    const byte use_tile = cmdop_copy_mono | cmd_copy_use_tile;
    qx_device_printer *pdev = printer(qx_dci_gray(8), 40, 20, 10);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    erase(pdev);
    ASSERT_EQ(pdev->procs.fill_mask(pdev, bits.data(), 0, 2, 55, 3, 1, 16, 6, &dc, 1,
                                    qm_lop_default, nullptr),
              0);
    const Bytes once = band_list(cdev, 0);
    ASSERT_GE(once.size(), 3u);
    EXPECT_EQ(Bytes(once.end() - 3, once.end()), (Bytes{use_tile, 3, 1}));
    // The bits: depth 1, uncompressed, 16 x 6.
    const byte bits_head[] = {cmdop_bits, 1 * 4 + cmd_compress_none, 16, 6};
    EXPECT_NE(std::search(once.begin(), once.end(), bits_head, bits_head + 4), once.end());
    ASSERT_EQ(pdev->procs.fill_mask(pdev, bits.data(), 0, 2, 55, 20, 2, 16, 6, &dc, 1,
                                    qm_lop_default, nullptr),
              0);
    Bytes twice = band_list(cdev, 0);
    EXPECT_EQ(Bytes(twice.begin() + (std::ptrdiff_t)once.size(), twice.end()),
              (Bytes{use_tile, 20, 2}));
    // Over two bands: the second band gets the tile bits once, then only the
    // position; a data x goes before the copy.
    ASSERT_EQ(pdev->procs.fill_mask(pdev, bits.data(), 3, 3, 56, 1, 7, 9, 6, &dc, 1, qm_lop_default,
                                    nullptr),
              0);
    const Bytes b1 = band_list(cdev, 1);
    ASSERT_GE(b1.size(), 5u);
    EXPECT_EQ(Bytes(b1.end() - 5, b1.end()),
              (Bytes{cmdop_misc, cmd_set_misc_data_x + 3, use_tile, 1, 7}));
    // No id, and a mask past the right edge: bitmaps.
    ASSERT_EQ(pdev->procs.fill_mask(pdev, bits.data(), 0, 2, qx_no_bitmap_id, 3, 12, 16, 6, &dc, 1,
                                    qm_lop_default, nullptr),
              0);
    ASSERT_EQ(pdev->procs.fill_mask(pdev, bits.data(), 0, 2, 57, 30, 12, 16, 6, &dc, 1,
                                    qm_lop_default, nullptr),
              0);
    const Bytes b1after = band_list(cdev, 1);
    EXPECT_EQ(std::count(b1after.begin() + (std::ptrdiff_t)b1.size(), b1after.end(), use_tile), 0);
    // The page plays back as a full-page printer draws it.
    qx_device_printer *full = printer(qx_dci_gray(8), 40, 20, -1);
    erase(full);
    {
        qx_device_printer *p = full;
        ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 0, 2, 55, 3, 1, 16, 6, &dc, 1, qm_lop_default,
                                     nullptr),
                  0);
        ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 0, 2, 55, 20, 2, 16, 6, &dc, 1, qm_lop_default,
                                     nullptr),
                  0);
        ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 3, 3, 56, 1, 7, 9, 6, &dc, 1, qm_lop_default,
                                     nullptr),
                  0);
        ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 0, 2, qx_no_bitmap_id, 3, 12, 16, 6, &dc, 1,
                                     qm_lop_default, nullptr),
                  0);
        ASSERT_EQ(p->procs.fill_mask(p, bits.data(), 0, 2, 57, 30, 12, 16, 6, &dc, 1,
                                     qm_lop_default, nullptr),
                  0);
    }
    EXPECT_EQ(lines(full, 0, 20), lines(pdev, 0, 20));
}

TEST_F(RecordTest, BadCommandsAreReportedAndRefused)
{
    qx_device_printer *pdev = printer(qx_dci_gray(8), 20, 20, 10);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    qx_device_printer *target = printer(qx_dci_gray(8), 20, 20, -1);
    const struct {
        Bytes data;
        const char *what;
    } cases[] = {
        {{0x09}, "Bad op 09 band y0 = 10 file pos 0 buf pos 0/1\n"},
        {{0x00, 0x20, 0x05, 0x0a}, "Bad op 0a band y0 = 10 file pos 3 buf pos 3/4\n"},
        // A bitmap whose data run past the band's end.
        {{0x90, 0x00, 0x00, 0x10, 0x08, 0xff}, "Bad op 90 band y0 = 10 file pos 0 buf pos 0/6\n"},
        // Tile bits at an index past the table, at an offset past the cache,
        // and an index command naming an empty entry.
        {{0x01, 0x08, 0x02, 0x02, 0x03, 0xff, 0x7f, 0x00, 1, 2, 3, 4},
         "Bad op 03 band y0 = 10 file pos 4 buf pos 4/12\n"},
        {{0x01, 0x08, 0x02, 0x02, 0x03, 0x00, 0xf8, 0xff, 0x7f, 1, 2, 3, 4},
         "Bad op 03 band y0 = 10 file pos 4 buf pos 4/13\n"},
        {{0xc0, 0x05}, "Bad op c0 band y0 = 10 file pos 0 buf pos 0/2\n"},
        // Device parameters longer than what is left.
        {{0xdf, 0x00, 0x40, 0x00, 0x00, 0x00}, "Bad op df band y0 = 10 file pos 0 buf pos 0/6\n"},
    };
    for (const auto &c : cases) {
        err.clear();
        Bytes data = c.data;
        data.resize(data.size() + clist_band_data_pad, 0);
        EXPECT_EQ(clist_playback_band_data(cdev, data.data(), c.data.size(), target, 0, 10), -100)
            << c.what;
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
        EXPECT_NE(err.find("   0:"), std::string::npos) << "the buffer dump";
    }
    // An empty band plays as its one end-of-page byte.
    ASSERT_EQ(clist_end_page(cdev), 0);
    Bytes band;
    ASSERT_EQ(clist_read_band_data(cdev, 1, 1, &band), 0);
    ASSERT_EQ(band.size(), 1 + clist_band_data_pad);
    EXPECT_EQ(band[0], 0x0b);
    EXPECT_EQ(clist_playback_band_data(cdev, band.data(), 1, target, 0, 10), 0);
}

TEST_F(RecordTest, TheReaderGivesEachBandsComplexity)
{
    qx_device_printer *pdev = printer(qx_dci_rgb(24, 255, 256), 30, 30, 10);
    EXPECT_EQ(clist_get_band_complexity(pdev, 5), nullptr) << "no reader yet";
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, 30, 10, 0xffffff), 0);
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 3, 12, 5, 5, 0x102030), 0);
    ASSERT_EQ(clist_close_writer_and_init_reader((qx_device_clist *)pdev), 0);
    const struct {
        int y;
        std::int32_t uses_color;
    } cases[] = {{5, 0xffffff}, {15, 0x102030}, {25, 0}};
    for (const auto &c : cases) {
        const qx_band_complexity_t *bc = clist_get_band_complexity(pdev, c.y);
        ASSERT_NE(bc, nullptr) << "line " << c.y;
        EXPECT_EQ(bc->uses_color, c.uses_color) << "line " << c.y;
        EXPECT_EQ(bc->nontrivial_rops, 0);
    }
    EXPECT_EQ(clist_get_band_complexity(pdev, 30), nullptr) << "below the page";
}

// Halftones in band data: a size, then segments that must add up to it; a
// serialisation that does not read is an error, never a read outside it.
TEST_F(RecordTest, HalftoneSegmentsAddUpOrAreRefused)
{
    qx_device_printer *pdev = printer(qx_dci_gray(8), 20, 20, 10);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    qx_device_printer *target = printer(qx_dci_gray(8), 20, 20, -1);
    auto play = [&](Bytes data) {
        const size_t n = data.size();
        data.resize(n + clist_band_data_pad, 0);
        return clist_playback_band_data(cdev, data.data(), n, target, 0, 0);
    };
    // More bytes than announced, or a segment running past the data.
    EXPECT_EQ(play({0xdf, 0x02, 0x03, 0xdf, 0x03, 0x04, 1, 2, 3, 4}), -100);
    EXPECT_EQ(play({0xdf, 0x02, 0x03, 0xdf, 0x03, 0x03, 1}), -100);
    // Two segments of random bytes that add up: installed or refused.
    std::mt19937 rng(4064);
    for (int round = 0; round < 200; ++round) {
        const uint a = rng() % 40 + 1, b = rng() % 40;
        Bytes data = {0xdf, 0x02, (byte)(a + b), 0xdf, 0x03, (byte)a};
        for (uint i = 0; i < a; ++i)
            data.push_back((byte)(i < 2 ? rng() % 3 : rng()));
        data.insert(data.end(), {0xdf, 0x03, (byte)b});
        for (uint i = 0; i < b; ++i)
            data.push_back((byte)rng());
        EXPECT_LE(play(data), 0) << "round " << round;
    }
}

// Bitmap data coded in band data decodes to the same rows and ends right
// after its own code, whatever follows; a cut code reads no further.
TEST_F(RecordTest, CompressedBitmapsDecodeToTheirRowsAndEndAtTheirCode)
{
    std::mt19937 rng(104);
    for (int compression : {cmd_compress_rle, cmd_compress_cfe}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("compression " + std::to_string(compression) + " round " +
                         std::to_string(round));
            const uint full_raster = 4 * (1 + rng() % 8), raster = full_raster + rng() % 3 * 4;
            const int rows = 1 + (int)(rng() % 30);
            // Mostly runs, now and then noise.
            Bytes data((size_t)raster * rows);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = round % 4 == 0 ? (byte)rng() : (byte)(i / 7 % 3 == 0 ? 0xff : 0);
            Bytes out(8192, 0x55);
            uint length = 0;
            ASSERT_EQ(clist_encode_bits(mem(), compression, data.data(), raster, full_raster,
                                        full_raster, rows, out.data(), (uint)out.size() - 64,
                                        &length),
                      1);
            Bytes back((size_t)full_raster * rows);
            EXPECT_EQ(clist_decode_bits(mem(), compression, out.data(), out.data() + out.size(),
                                        full_raster, rows, back.data()),
                      out.data() + length);
            for (int y = 0; y < rows; ++y)
                EXPECT_EQ(Bytes(back.begin() + (std::ptrdiff_t)y * full_raster,
                                back.begin() + (std::ptrdiff_t)(y + 1) * full_raster),
                          Bytes(data.begin() + (std::ptrdiff_t)y * raster,
                                data.begin() + (std::ptrdiff_t)y * raster + full_raster))
                    << "row " << y;
            if (length > 2) {
                // Never read past the valid data (fax rows may end early
                // as white).
                const byte *next = clist_decode_bits(mem(), compression, out.data(),
                                                     out.data() + length / 2, full_raster, rows,
                                                     back.data());
                if (compression == cmd_compress_rle)
                    EXPECT_EQ(next, nullptr);
                else
                    EXPECT_TRUE(next == nullptr || next <= out.data() + length / 2);
                // Too little room: not coded.
                EXPECT_EQ(clist_encode_bits(mem(), compression, data.data(), raster, full_raster,
                                            full_raster, rows, out.data(), length / 2, &length),
                          0);
            }
        }
    }
}

// Sampled images whose rows start data x pixels into the caller's data: the
// band data carries each band's columns from a byte where a pixel starts,
// the full page unpacks the caller's rows; both paint the same pixels, in
// every colour model and depth (data x taken as a count of single samples
// shifted the full page's rows of several components).
TEST_F(RecordTest, SampledImagesWithADataXPaintAsTheFullPage)
{
    linear_procs = true;
    Bytes data(1024);
    std::mt19937 rng(71);
    for (byte &b : data)
        b = (byte)rng();
    const struct {
        int ncomp, bpc, format;
    } cases[] = {{1, 4, 0}, {1, 12, 0}, {3, 1, 0}, {3, 2, 0}, {3, 4, 0},
                 {3, 8, 0}, {3, 12, 0}, {4, 2, 0}, {4, 8, 0}, {3, 4, 1}};
    for (const auto &c : cases) {
        const qx_device_color_info ci = c.ncomp == 1   ? qx_dci_gray(8)
                                        : c.ncomp == 3 ? qx_dci_rgb(24, 255, 256)
                                                       : qx_dci_cmyk(32, 255, 256);
        qm_color_space *pcs = c.ncomp == 1   ? qm_cspace_new_DeviceGray(mem())
                              : c.ncomp == 3 ? qm_cspace_new_DeviceRGB(mem())
                                             : qm_cspace_new_DeviceCMYK(mem());
        qm_image1_t im;
        qm_image_t_init_adjust(&im, pcs, true);
        im.BitsPerComponent = c.bpc;
        im.format = (qm_image_format_t)c.format;
        im.Width = 3;
        im.Height = 9;
        // Mirrored and scaled by 2, as the random drawing found it.
        const qm_matrix place = {-2, 0, 0, 2, 15, 6};
        ASSERT_EQ(qm_matrix_invert(&place, &im.ImageMatrix), 0);
        const int nplanes = c.format == 1 ? c.ncomp : 1;
        const int bits = c.bpc * c.ncomp / nplanes;
        for (int data_x = 0; data_x <= 5; ++data_x) {
            for (int bh : {1, 7}) {
                SCOPED_TRACE(std::to_string(c.ncomp) + " components of " + std::to_string(c.bpc) +
                             " bits, format " + std::to_string(c.format) + ", data x " +
                             std::to_string(data_x) + ", BandHeight " + std::to_string(bh));
                qx_device_printer *full = printer(ci, 30, 30, -1, false, true);
                qx_device_printer *band = printer(ci, 30, 30, bh, false, true);
                qm_imager_state pis = drawing_state(mem(), band);
                const uint raster = (uint)(((data_x + im.Width) * bits + 7) / 8 + 1);
                for (qx_device_printer *p : {full, band}) {
                    erase(p);
                    qx_device_color none;
                    color_unset(&none);
                    qx_image_enum_common_t *info = nullptr;
                    ASSERT_EQ(p->procs.begin_typed_image(p, &pis, nullptr, &im, nullptr, &none,
                                                         nullptr, mem(), &info),
                              0);
                    qx_image_plane_t planes[4];
                    for (int pl = 0; pl < nplanes; ++pl)
                        planes[pl] = {data.data() + 100 * pl, data_x, raster};
                    ASSERT_EQ(qx_image_plane_data(info, planes, im.Height), 1);
                    ASSERT_EQ(qx_image_end(info, true), 0);
                }
                EXPECT_EQ(lines(full, 0, 30), lines(band, 0, 30));
            }
        }
        rc_decrement_cs(pcs, "record_test");
    }
}

// An image placed just off a whole pixel keeps that offset in every band:
// a band moves it by whole pixels only, so bands of one line paint the
// pixels the full page paints (turned masks showed a lost fixed unit).
TEST_F(RecordTest, ImagesOffAWholePixelPaintTheSameInEveryBand)
{
    byte bits[32 * 4];
    std::mt19937 rng(5);
    for (byte &b : bits)
        b = (byte)rng();
    for (int k = 0; k < 8; ++k) {
        // Scaled by 2 or 1, turned a little either way, below a whole pixel.
        const float angle = k % 2 == 0 ? 0.07f : -0.05f, scale = k < 4 ? 2.0f : 1.0f;
        const float c = scale * std::cos(angle), sn = scale * std::sin(angle);
        const qm_matrix place = {c, sn, -sn, c, 10.0f + 3 * k, -7.0000005f + k % 3};
        const int width = 9 + k, height = 22;
        SCOPED_TRACE("case " + std::to_string(k));
        qx_device_printer *full = printer(qx_dci_gray(8), 61, 47, -1);
        qx_device_printer *band = printer(qx_dci_gray(8), 61, 47, 1);
        qm_imager_state pis = drawing_state(mem(), band);
        qx_device_color dc;
        set_nonclient_dev_color(&dc, 0x40);
        for (qx_device_printer *p : {full, band}) {
            erase(p);
            qm_image1_t im;
            qm_image_t_init_mask_adjust(&im, false, false);
            im.Width = width;
            im.Height = height;
            ASSERT_EQ(qm_matrix_invert(&place, &im.ImageMatrix), 0);
            qx_image_enum_common_t *info = nullptr;
            ASSERT_EQ(p->procs.begin_typed_image(p, &pis, nullptr, &im, nullptr, &dc, nullptr,
                                                 mem(), &info),
                      0);
            const qx_image_plane_t plane = {bits, 0, 4};
            ASSERT_EQ(qx_image_plane_data(info, &plane, height), 1);
            ASSERT_EQ(qx_image_end(info, true), 0);
        }
        EXPECT_EQ(lines(full, 0, 47), lines(band, 0, 47));
    }
}

TEST_F(RecordTest, LinesOverTwoBandsComeBackByCopy)
{
    qx_device_printer *full = printer(qx_dci_gray(8), 30, 20, -1);
    qx_device_printer *band = printer(qx_dci_gray(8), 30, 20, 8);
    for (qx_device_printer *p : {full, band})
        erase(p);
    for (qx_device_printer *p : {full, band})
        for (int y = 0; y < 20; ++y)
            ASSERT_EQ(p->procs.fill_rectangle(p, y, y, 30 - y, 1, (qx_color_index)(y * 12)), 0);
    EXPECT_EQ(lines(full, 0, 20), lines(band, 0, 20));
    EXPECT_EQ(lines(full, 5, 12), lines(band, 5, 12));
    // A request that takes a pointer gets the first band's lines that way
    // only when one band holds them all; the printer base then copies.
    const uint raster = qx_device_raster(band, false);
    Bytes buf((size_t)raster * 10);
    byte *actual = nullptr;
    ASSERT_EQ(qdev_prn_get_lines(band, 6, 10, buf.data(), raster, &actual, nullptr, nullptr), 0);
    ASSERT_NE(actual, nullptr);
    qdev_prn_clear_trailing_bits(actual, raster, 10, band);
    EXPECT_EQ(Bytes(actual, actual + buf.size()), lines(full, 6, 10));
}

// Seeded random drawing: every call goes to a full-page printer and to a
// banded one; lines read back in random ranges must be equal.
struct Target {
    const char *name;
    qx_device_color_info ci;
};

// One plane of a CMYK page read line by line: a band without slow raster
// operations renders that plane alone, one with a slow raster operation
// all planes; either way the plane's lines are the full page's.
TEST_F(RecordTest, OnePlaneOfABandWithASlowRasterOpRendersAllPlanes)
{
    // Colours through the linear encoder: a CMYK plane's white is 0, so the
    // page's erase is white in every plane.
    linear_procs = true;
    const qx_device_color_info ci = qx_dci_cmyk(32, 255, 256);
    qx_device_printer *full = printer(ci, 20, 20, -1, false, true);
    qx_device_printer *band = printer(ci, 20, 20, 10, false, true);
    qx_device_clist *cdev = (qx_device_clist *)band;
    Bytes src(400);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (byte)(i * 53 + 7);
    for (qx_device_printer *p : {full, band}) {
        erase(p);
        ASSERT_EQ(p->procs.fill_rectangle(p, 2, 1, 15, 17, 0x11223344), 0);
        ASSERT_EQ(p->procs.fill_rectangle(p, 5, 12, 10, 6, 0xa0b0c0d0), 0);
        // S xor D from colour data, in band 0 only.
        ASSERT_EQ(p->procs.strip_copy_rop(p, src.data(), 0, 20, qx_no_bitmap_id, nullptr, nullptr,
                                          nullptr, 3, 2, 5, 6, 0, 0, 0x66),
                  0);
    }
    qx_render_plane_t plane;
    ASSERT_EQ(qx_render_plane_init(&plane, band, 2), 0);
    const uint raster = 20;
    for (int y = 0; y < 20; ++y) {
        Bytes a(raster), b(raster);
        ASSERT_EQ(qdev_prn_get_lines(full, y, 1, a.data(), raster, nullptr, nullptr, &plane), 0);
        ASSERT_EQ(qdev_prn_get_lines(band, y, 1, b.data(), raster, nullptr, nullptr, &plane), 0);
        EXPECT_EQ(a, b) << "line " << y;
        EXPECT_EQ(cdev->yplane, y < 10 ? -1 : 2) << "line " << y;
    }
    // The selection itself: index 2 where no slow operation is, all planes
    // where one is.
    qx_render_plane_t rp;
    ASSERT_EQ(clist_select_render_plane(band, 12, 5, &rp, 2), 0);
    EXPECT_EQ(rp.index, 2);
    EXPECT_EQ(rp.depth, 8);
    ASSERT_EQ(clist_select_render_plane(band, 8, 5, &rp, 2), 0);
    EXPECT_EQ(rp.index, -1);
}

// Single planes read from a band buffer that held other data before: the
// band reused for a plane starts with whatever the last band left, so the
// page's white erase must still reach it. Every plane of every band, in
// several reading orders, is the full page's plane.
TEST_F(RecordTest, EveryPlaneOfEveryBandReadsAsTheFullPage)
{
    linear_procs = true;
    const Target targets[] = {
        {"cmyk32", qx_dci_cmyk(32, 255, 256)},
        {"devn64", qx_dci_values(8, 64, 255, 255, 256, 256, QX_CINFO_POLARITY_SUBTRACTIVE,
                                 QX_CINFO_NO_GRAY_INDEX, "DeviceN")},
    };
    // The order the lines are read in: each entry a plane (-1 all planes,
    // chunky) and lines from, to (a step of -1 when to is below from).
    struct Read {
        int plane, from, to;
    };
    const struct {
        const char *name;
        std::vector<Read> reads;
    } orders[] = {
        {"plane 0 down", {{0, 0, 19}}},
        {"plane 2 up", {{2, 19, 0}}},
        {"all planes then plane 1", {{-1, 0, 19}, {1, 0, 19}}},
        {"planes in turn per band", {{0, 0, 9}, {3, 0, 9}, {3, 10, 19}, {0, 10, 19}}},
        {"last plane, then the first", {{-2, 0, 19}, {0, 19, 0}}},
    };
    for (const Target &t : targets) {
        const int ncomp = t.ci.num_components, pdepth = t.ci.depth / ncomp;
        for (const auto &order : orders) {
            SCOPED_TRACE(std::string(t.name) + ", " + order.name);
            qx_device_printer *full = printer(t.ci, 20, 20, -1, false, true);
            qx_device_printer *band = printer(t.ci, 20, 20, 10, false, true);
            const qx_color_index mask = t.ci.depth >= 64 ? ~(qx_color_index)0
                                                         : ((qx_color_index)1 << t.ci.depth) - 1;
            for (qx_device_printer *p : {full, band}) {
                erase(p);
                // Marks in band 0 only and a smaller one in band 1, so that
                // band 1 keeps most of the erase's white.
                ASSERT_EQ(p->procs.fill_rectangle(p, 1, 0, 18, 10,
                                                  (qx_color_index)0x1122334455667788ull & mask),
                          0);
                ASSERT_EQ(p->procs.fill_rectangle(p, 4, 12, 5, 3,
                                                  (qx_color_index)0xa0b0c0d0e0f00102ull & mask),
                          0);
            }
            for (const Read &r : order.reads) {
                const int plane = r.plane == -2 ? ncomp - 1 : r.plane;
                qx_render_plane_t rp;
                if (plane >= 0)
                    ASSERT_EQ(qx_render_plane_init(&rp, band, plane), 0);
                const uint raster = plane >= 0 ? (uint)(20 * pdepth / 8)
                                               : qx_device_raster(band, false);
                const int step = r.to < r.from ? -1 : 1;
                for (int y = r.from;; y += step) {
                    Bytes a(raster), b(raster);
                    const qx_render_plane_t *prp = plane >= 0 ? &rp : nullptr;
                    ASSERT_EQ(
                        qdev_prn_get_lines(full, y, 1, a.data(), raster, nullptr, nullptr, prp), 0);
                    ASSERT_EQ(
                        qdev_prn_get_lines(band, y, 1, b.data(), raster, nullptr, nullptr, prp), 0);
                    EXPECT_EQ(a, b) << "plane " << plane << " line " << y;
                    if (y == r.to)
                        break;
                }
            }
        }
    }
}

TEST_F(RecordTest, RandomDrawingReadsBackAsTheFullPage)
{
    const Target targets[] = {
        {"gray1", qx_dci_black_and_white()},
        {"gray2", qx_dci_gray(2)},
        {"gray4", qx_dci_gray(4)},
        {"gray8", qx_dci_gray(8)},
        {"rgb24", qx_dci_rgb(24, 255, 256)},
        {"cmyk4", qx_dci_cmyk(4, 1, 2)},
        {"cmyk32", qx_dci_cmyk(32, 255, 256)},
        // Eight separations of 8 bits, as the separation devices draw.
        {"devn64", qx_dci_values(8, 64, 255, 255, 256, 256, QX_CINFO_POLARITY_SUBTRACTIVE,
                                 QX_CINFO_NO_GRAY_INDEX, "DeviceN")},
    };
    const int band_heights[] = {1, 7, 16, 0};
    // Sampled images in their own colours on the targets that map colours
    // directly.
    linear_procs = true;
    // Every target under a few seed bases; a failure names its seed.
    std::vector<std::pair<unsigned, const Target *>> runs;
    for (unsigned seed_base : {0u, 100800u, 101100u, 105700u})
        for (const Target &t : targets)
            runs.emplace_back(seed_base, &t);
    for (const auto &[seed_base, target] : runs) {
        const Target &t = *target;
        for (int bh : band_heights) {
            for (bool in_memory : {false, true}) {
                const unsigned seed = seed_base +
                                      (unsigned)(t.ci.depth * 1000 + bh * 10 + in_memory);
                SCOPED_TRACE(std::string(t.name) + " BandHeight " + std::to_string(bh) +
                             (in_memory ? " memory" : " file") + " seed " + std::to_string(seed));
                const long used_before = used();
                std::mt19937 rng(seed);
                auto rnd = [&](int lo, int hi) {
                    return std::uniform_int_distribution<int>(lo, hi)(rng);
                };
                const int W = 61, H = 47;
                const bool direct = t.ci.depth >= 8 && t.ci.num_components <= 4;
                qx_device_printer *full = printer(t.ci, W, H, -1, false, direct);
                qx_device_printer *band = printer(t.ci, W, H, bh, in_memory, direct);
                // A printer that did not open has no drawing procedures.
                ASSERT_NE(full, nullptr);
                ASSERT_NE(band, nullptr);
                erase(full);
                erase(band);
                const int depth = t.ci.depth;
                const qx_color_index mask = depth >= 64 ? ~(qx_color_index)0
                                                        : ((qx_color_index)1 << depth) - 1;
                auto color = [&]() { return (qx_color_index)rng() & mask; };
                Bytes data(4096);
                for (byte &b : data)
                    b = (byte)rng();
                // Bitmap data of long runs, which band data carries
                // compressed, and the choices between it and the random
                // data, from a stream of their own.
                std::mt19937 bits_rng(seed + 2);
                auto bits_rnd = [&](int lo, int hi) {
                    return std::uniform_int_distribution<int>(lo, hi)(bits_rng);
                };
                Bytes runs(4096);
                for (size_t i = 0; i < runs.size();) {
                    const byte v = bits_rnd(0, 2) == 0 ? (byte)bits_rng()
                                   : bits_rnd(0, 1)    ? 0xff
                                                       : 0;
                    for (size_t n = (size_t)bits_rnd(1, 90); n > 0 && i < runs.size(); --n)
                        runs[i++] = v;
                }
                // A 1-bit tile and a coloured tile.
                qx_strip_bitmap mono_tile{}, color_tile{};
                mono_tile.data = data.data() + 100;
                mono_tile.raster = 4;
                mono_tile.size = {13, 9};
                mono_tile.rep_width = 13;
                mono_tile.rep_height = 9;
                mono_tile.id = 77;
                color_tile = mono_tile;
                color_tile.data = data.data() + 400;
                color_tile.raster = (uint)(((7 * depth + 31) / 32) * 4);
                color_tile.size = {7, 5};
                color_tile.rep_width = 7;
                color_tile.rep_height = 5;
                color_tile.id = 78;
                // Paths: fills, strokes and polygons under no clip, a
                // rectangle clip or a curved one, in a pure colour.
                qm_imager_state pis = drawing_state(mem(), band);
                // Sampled images go through a transfer on the targets that
                // map colours directly.
                qx_transfer_map *tmap = qx_transfer_map_new_identity(mem(), "record_test");
                ASSERT_NE(tmap, nullptr);
                tmap->proc = square_transfer;
                load_transfer_map(&pis, tmap, 0.0f);
                pis.set_transfer.gray = tmap;
                qx_imager_set_effective_xfer(&pis);
                qm_color_space *gray_cs = qm_cspace_new_DeviceGray(mem());
                qm_color_space *rgb_cs = qm_cspace_new_DeviceRGB(mem());
                qm_color_space *cmyk_cs = qm_cspace_new_DeviceCMYK(mem());
                qm_color_space *indexed_cs = nullptr;
                ASSERT_EQ(
                    qm_cspace_build_Indexed(&indexed_cs, rgb_cs, 16, data.data() + 3000, 48, mem()),
                    0);
                qm_color_space *const sample_spaces[4] = {gray_cs, rgb_cs, cmyk_cs, indexed_cs};
                float dash[3] = {};
                qx_clip_path rect_clip, round_clip;
                ASSERT_EQ(qx_cpath_init_local(&rect_clip, mem()), 0);
                ASSERT_EQ(qx_cpath_init_local(&round_clip, mem()), 0);
                qm_fixed_rect cbox = {{int2fixed(5), int2fixed(3)}, {int2fixed(50), int2fixed(40)}};
                ASSERT_EQ(qx_cpath_from_rectangle(&rect_clip, &cbox), 0);
                cbox = {{0, 0}, {int2fixed(W), int2fixed(H)}};
                ASSERT_EQ(qx_cpath_from_rectangle(&round_clip, &cbox), 0);
                {
                    qx_path cpath;
                    ASSERT_EQ(qx_path_init_local(&cpath, mem()), 0);
                    qx_path_add_point(&cpath, int2fixed(30), int2fixed(2));
                    qx_path_add_curve(&cpath, int2fixed(70), int2fixed(2), int2fixed(60),
                                      int2fixed(45), int2fixed(30), int2fixed(45));
                    qx_path_add_curve(&cpath, int2fixed(0), int2fixed(45), int2fixed(-10),
                                      int2fixed(2), int2fixed(30), int2fixed(2));
                    qx_path_close_subpath(&cpath);
                    ASSERT_GE(qx_cpath_intersect(&round_clip, &cpath, qx_rule_winding_number, &pis),
                              0);
                    qx_path_free(&cpath, "record_test");
                }
                auto fixed_at = [&](int lo, int hi) { return (fixed)rnd(lo * 256, hi * 256); };
                std::mt19937 mask_rng(seed + 1);
                // Now and then a trapezoid, from a stream of its own.
                std::mt19937 trap_rng(seed + 4);
                auto trap_rnd = [&](int lo, int hi) {
                    return std::uniform_int_distribution<int>(lo, hi)(trap_rng);
                };
                // Whether a cached mask is deeper (2 or 4 bits, each id
                // always one depth), from a stream of its own.
                std::mt19937 alpha_rng(seed + 3);
                // Now and then a linear-colour trapezoid or triangle, from
                // a stream of its own.
                std::mt19937 lin_rng(seed + 5);
                auto lin_rnd = [&](int lo, int hi) {
                    return std::uniform_int_distribution<int>(lo, hi)(lin_rng);
                };
                const int ncomp = t.ci.num_components;
                // Now and then the tiles shifted by a few pixels at each
                // repeat down, from a stream of its own.
                std::mt19937 shift_rng(seed + 6);
                for (int op = 0; op < 60; ++op) {
                    const int kind = rnd(0, 11);
                    // Now and then one of three cached masks as well (each
                    // always the same bits for its id), from a stream of
                    // its own.
                    const bool with_mask = mask_rng() % 6 == 0;
                    // A trapezoid between two random edges, its axes
                    // swapped or not, over rows that may leave the page.
                    const bool with_trap = trap_rnd(0, 4) == 0;
                    const bool trap_swap = trap_rnd(0, 1);
                    const int tw = trap_swap ? H : W, th = trap_swap ? W : H;
                    const fixed tbot = (fixed)trap_rnd(-5 * 256, th * 256),
                                ttop = tbot + (fixed)trap_rnd(0, 30 * 256);
                    const qm_fixed_edge tleft = {
                        {(fixed)trap_rnd(-10 * 256, tw * 256), tbot - (fixed)trap_rnd(0, 512)},
                        {(fixed)trap_rnd(-10 * 256, tw * 256), ttop + (fixed)trap_rnd(0, 512)}};
                    const qm_fixed_edge tright = {
                        {tleft.start.x + (fixed)trap_rnd(0, 40 * 256), tleft.start.y},
                        {tleft.end.x + (fixed)trap_rnd(0, 40 * 256), tleft.end.y}};
                    // Its corners' colours (a trapezoid's right edge
                    // without colours now and then) and its clip box.
                    const int with_linear = lin_rnd(0, 5);  // 1 trapezoid, 2 triangle
                    qx_strip_bitmap shifted_mono = mono_tile, shifted_color = color_tile;
                    if (shift_rng() % 3 == 0) {
                        shifted_mono.rep_shift = shifted_mono.shift =
                            (std::uint16_t)(1 + shift_rng() % 12);
                        shifted_mono.id = 1000 + shifted_mono.rep_shift;  // an id a shift
                        shifted_color.rep_shift = shifted_color.shift =
                            (std::uint16_t)(1 + shift_rng() % 6);
                        shifted_color.id = 1100 + shifted_color.rep_shift;
                    }
                    std::vector<frac31> lcolors((size_t)4 * ncomp);
                    for (frac31 &c : lcolors)
                        c = lin_rnd(0, 0x7fffffff);
                    const bool right_colored = lin_rnd(0, 2) != 0;
                    const qm_fixed_rect lclip = {
                        {(fixed)lin_rnd(-10 * 256, tw * 128), (fixed)lin_rnd(-10 * 256, th * 128)},
                        {(fixed)lin_rnd(tw * 128, (tw + 10) * 256),
                         (fixed)lin_rnd(th * 128, (th + 10) * 256)}};
                    qm_fixed_point lpts[3];
                    for (qm_fixed_point &lp : lpts)
                        lp = {(fixed)lin_rnd(-10 * 256, (W + 10) * 256),
                              (fixed)lin_rnd(-10 * 256, (H + 10) * 256)};
                    auto draw_linear = [&](qx_device_printer *p) {
                        const frac31 *c[4] = {&lcolors[0], &lcolors[(size_t)ncomp],
                                              &lcolors[2 * (size_t)ncomp],
                                              &lcolors[3 * (size_t)ncomp]};
                        if (with_linear == 1) {
                            const qm_fill_attributes fa = {&lclip, trap_swap, nullptr, 0,
                                                           tbot,   ttop,      nullptr};
                            return p->procs.fill_linear_color_trapezoid(
                                p, &fa, &tleft.start, &tleft.end, &tright.start, &tright.end, c[0],
                                c[1], right_colored ? c[2] : nullptr,
                                right_colored ? c[3] : nullptr);
                        }
                        const qm_fill_attributes fa = {&lclip,    0,         nullptr, 0,
                                                       lclip.p.y, lclip.q.y, nullptr};
                        return p->procs.fill_linear_color_triangle(p, &fa, &lpts[0], &lpts[1],
                                                                   &lpts[2], c[0], c[1], c[2]);
                    };
                    static const int alpha_depths[] = {1, 1, 2, 4};
                    // (Alpha copies are for contone targets.)
                    const int alpha_depth = depth >= 8 ? alpha_depths[alpha_rng() % 4] : 1;
                    const int m = (int)(mask_rng() % 3);
                    const int mx = (int)(mask_rng() % (W + 20)) - 10,
                              my = (int)(mask_rng() % (H + 20)) - 10;
                    const int x = rnd(-10, W), y = rnd(-10, H), w = rnd(0, 40), h = rnd(0, 30);
                    const int dx = rnd(0, 15), raster = ((w + dx) * depth + 7) / 8 + rnd(0, 3);
                    const qx_color_index c0 = rnd(0, 3) == 0 ? qx_no_color_index : color();
                    const qx_color_index c1 =
                        rnd(0, 3) == 0 && c0 != qx_no_color_index ? qx_no_color_index : color();
                    const int px = rnd(0, 20), py = rnd(0, 20);
                    const qx_color_index fill = color();
                    // Copied bitmaps from random or run-length data, with or
                    // without an id.
                    const byte *bits = bits_rnd(0, 1) ? data.data() : runs.data();
                    const qx_bitmap_id bits_id = bits_rnd(0, 1) ? qx_no_bitmap_id : 2000 + op;
                    // A random path of lines and curves, possibly several
                    // subpaths, with its drawing state.
                    qx_path path;
                    ASSERT_EQ(qx_path_init_local(&path, mem()), 0);
                    if (kind >= 5 && kind <= 7) {
                        for (int sub = rnd(1, 3); sub > 0; --sub) {
                            qx_path_add_point(&path, fixed_at(-5, W + 5), fixed_at(-5, H + 5));
                            for (int seg = rnd(1, 6); seg > 0; --seg) {
                                if (rnd(0, 2) == 0)
                                    qx_path_add_curve(&path, fixed_at(-5, W + 5),
                                                      fixed_at(-5, H + 5), fixed_at(-5, W + 5),
                                                      fixed_at(-5, H + 5), fixed_at(-5, W + 5),
                                                      fixed_at(-5, H + 5));
                                else
                                    qx_path_add_line(&path, fixed_at(-5, W + 5),
                                                     fixed_at(-5, H + 5));
                            }
                            if (rnd(0, 1))
                                qx_path_close_subpath(&path);
                        }
                    }
                    const qx_fill_params fparams{rnd(0, 1) ? qx_rule_even_odd
                                                           : qx_rule_winding_number,
                                                 {(fixed)rnd(0, 2) * 64, (fixed)rnd(0, 2) * 64},
                                                 rnd(0, 1) ? 1.0f : 0.3f};
                    // The drawing procedures' flatness is the imager state's,
                    // as the graphics state passes it.
                    const qx_stroke_params sparams{fparams.flatness, 0};
                    pis.flatness = fparams.flatness;
                    pis.fill_adjust = fparams.adjust;
                    qx_line_params &lp = pis.line_params;
                    lp.half_width = (float)rnd(0, 12) / 2;
                    lp.start_cap = lp.end_cap = lp.dash_cap = rnd(0, 2);
                    lp.join = rnd(0, 2);
                    ASSERT_EQ(qx_set_miter_limit(&lp, rnd(1, 10)), 0);
                    pis.stroke_adjust = rnd(0, 1);
                    lp.dash.pattern = dash;
                    for (float &d : dash)
                        d = (float)rnd(1, 8);
                    ASSERT_EQ(
                        qx_set_dash(&lp.dash, dash, rnd(0, 1) ? 0 : rnd(1, 3), rnd(0, 5), nullptr),
                        0);
                    const qx_clip_path *clip = rnd(0, 2) == 0 ? nullptr
                                               : rnd(0, 1)    ? &rect_clip
                                                              : &round_clip;
                    qx_device_color dcolor;
                    set_nonclient_dev_color(&dcolor, fill);
                    const bool kind8_triangle = rnd(0, 1);
                    fixed poly[6];
                    for (int i = 0; i < 6; ++i)
                        poly[i] = i % 2 == 0 ? fixed_at(i == 0 ? -5 : -W, W + 5)
                                             : fixed_at(i == 1 ? -5 : -H, H + 5);
                    // An image mask: scaled by 1, 2, 4 or a half, mirrored or
                    // turned by 90 degrees, possibly only a part of its
                    // source, its rows passed in random groups.
                    qm_image1_t mask_image;
                    qm_image_t_init_mask_adjust(&mask_image, rnd(0, 1), rnd(0, 1));
                    mask_image.Width = rnd(1, 40);
                    mask_image.Height = rnd(1, 30);
                    {
                        static const float scales[] = {1, 2, 4, 0.5f, -1, -2};
                        const float sx = scales[rnd(0, 5)], sy = scales[rnd(0, 5)];
                        const float tx = (float)rnd(-10, W), ty = (float)rnd(-10, H);
                        const int form = rnd(0, 4);
                        // Turned by a few degrees, the band's source box
                        // is the general one.
                        const float c = std::cos(0.07f), sn = std::sin(0.07f);
                        const qm_matrix place =
                            form == 0   ? qm_matrix{0, sx, sy, 0, tx, ty}
                            : form == 1 ? qm_matrix{sx * c, sx * sn, -sy * sn, sy * c, tx, ty}
                                        : qm_matrix{sx, 0, 0, sy, tx, ty};
                        ASSERT_EQ(qm_matrix_invert(&place, &mask_image.ImageMatrix), 0);
                    }
                    qm_int_rect mask_rect = {{0, 0}, {mask_image.Width, mask_image.Height}};
                    const bool part = rnd(0, 2) == 0;
                    if (part) {
                        mask_rect.p = {rnd(0, mask_image.Width - 1), rnd(0, mask_image.Height - 1)};
                        mask_rect.q = {rnd(mask_rect.p.x + 1, mask_image.Width),
                                       rnd(mask_rect.p.y + 1, mask_image.Height)};
                    }
                    const int mask_dx = rnd(0, 9);
                    const uint mask_raster =
                        (uint)(mask_dx + mask_rect.q.x - mask_rect.p.x + 7) / 8 + (uint)rnd(0, 2);
                    auto draw_mask = [&](qx_device_printer *p) {
                        qx_image_enum_common_t *info = nullptr;
                        int code = p->procs.begin_typed_image(p, &pis, nullptr, &mask_image,
                                                              part ? &mask_rect : nullptr, &dcolor,
                                                              clip, mem(), &info);
                        if (code < 0)
                            return code;
                        std::mt19937 rows_rng(seed + (unsigned)op);
                        for (int row = mask_rect.p.y; row < mask_rect.q.y && code >= 0;) {
                            const int n = std::uniform_int_distribution<int>(1, mask_rect.q.y -
                                                                                    row)(rows_rng);
                            const qx_image_plane_t plane = {
                                data.data() + 1000 + (size_t)(row - mask_rect.p.y) * mask_raster,
                                mask_dx, mask_raster};
                            code = qx_image_plane_data(info, &plane, n);
                            row += n;
                        }
                        const int ecode = qx_image_end(info, true);
                        return code < 0 ? code : ecode < 0 ? ecode : 0;
                    };
                    // A sampled image in one of the spaces, at 1 to 12 bits,
                    // possibly planar, scaled, mirrored or turned, from part
                    // of its source, its rows in random groups.
                    qm_image1_t simg;
                    // In the target's own colour model: a conversion
                    // between models goes through the device's mapping
                    // procedures, which a printer that is its own page
                    // buffer replaces and a band buffer keeps (the device
                    // layer's difference, not the command list's).
                    const int space_pick = rnd(0, 3);
                    qm_color_space *scs = t.ci.num_components == 1 ? gray_cs
                                          : t.ci.num_components == 4
                                              ? cmyk_cs
                                              : sample_spaces[space_pick % 2 == 0 ? 1 : 3];
                    qm_image_t_init_adjust(&simg, scs, true);
                    {
                        static const int depths[] = {1, 2, 4, 8, 12};
                        const bool indexed = scs == indexed_cs;
                        simg.BitsPerComponent = depths[rnd(0, indexed ? 2 : 4)];
                        if (indexed) {
                            simg.Decode[0] = 0;
                            simg.Decode[1] = (float)((1 << simg.BitsPerComponent) - 1);
                        } else if (rnd(0, 2) == 0) {
                            simg.Decode[0] = 1, simg.Decode[1] = 0;
                        }
                        simg.format = !indexed && scs != gray_cs && rnd(0, 2) == 0 ? 1 : 0;
                        simg.Width = rnd(1, 20);
                        simg.Height = rnd(1, 20);
                        static const float scales[] = {1, 2, 3, -1, -2};
                        const float sx = scales[rnd(0, 4)], sy = scales[rnd(0, 4)];
                        const float tx = (float)rnd(-10, W), ty = (float)rnd(-10, H);
                        const int form = rnd(0, 3);
                        const float c = std::cos(0.06f), sn = std::sin(0.06f);
                        const qm_matrix place =
                            form == 0   ? qm_matrix{0, sx, sy, 0, tx, ty}
                            : form == 1 ? qm_matrix{sx * c, -sx * sn, sy * sn, sy * c, tx, ty}
                                        : qm_matrix{sx, 0, 0, sy, tx, ty};
                        ASSERT_EQ(qm_matrix_invert(&place, &simg.ImageMatrix), 0);
                    }
                    qm_int_rect srect = {{0, 0}, {simg.Width, simg.Height}};
                    const bool spart = rnd(0, 2) == 0;
                    if (spart) {
                        srect.p = {rnd(0, simg.Width - 1), rnd(0, simg.Height - 1)};
                        srect.q = {rnd(srect.p.x + 1, simg.Width), rnd(srect.p.y + 1, simg.Height)};
                    }
                    const int sdx = rnd(0, 5);
                    const int scomps = qm_color_space_num_components(scs);
                    const int splanes = simg.format == 1 ? scomps : 1;
                    const int sbits = simg.BitsPerComponent * (simg.format == 1 ? 1 : scomps);
                    const uint sraster =
                        (uint)(((sdx + srect.q.x - srect.p.x) * sbits + 7) / 8 + rnd(0, 2));
                    auto draw_sampled = [&](qx_device_printer *p) {
                        qx_device_color none;
                        color_unset(&none);
                        qx_image_enum_common_t *info = nullptr;
                        int code = p->procs.begin_typed_image(p, &pis, nullptr, &simg,
                                                              spart ? &srect : nullptr, &none, clip,
                                                              mem(), &info);
                        if (code < 0)
                            return code;
                        std::mt19937 rows_rng(seed + 7 * (unsigned)op);
                        for (int row = srect.p.y; row < srect.q.y && code >= 0;) {
                            const int n =
                                std::uniform_int_distribution<int>(1, srect.q.y - row)(rows_rng);
                            qx_image_plane_t planes[4];
                            for (int pl = 0; pl < splanes; ++pl)
                                planes[pl] = {data.data() + 100 + 200 * pl +
                                                  (size_t)(row - srect.p.y) * sraster,
                                              sdx, sraster};
                            code = qx_image_plane_data(info, planes, n);
                            row += n;
                        }
                        const int ecode = qx_image_end(info, true);
                        return code < 0 ? code : ecode < 0 ? ecode : 0;
                    };
                    // A raster operation: its source a colour, a 1-bit
                    // bitmap in two colours or colour data; its texture
                    // none, a colour, the 1-bit or the coloured tile (with
                    // or without an id).
                    const qm_logical_op_t rop = (qm_logical_op_t)rnd(0, 255);
                    const int skind = rnd(0, 2), tkind = rnd(0, 4);
                    const qx_color_index sc[2] = {color(), color()}, tc[2] = {color(), color()};
                    const qx_color_index same[2] = {sc[0], sc[0]};
                    qx_strip_bitmap anon_tile = mono_tile;
                    anon_tile.id = qx_no_bitmap_id;
                    const qx_strip_bitmap *rop_tiles = tkind == 2   ? &mono_tile
                                                       : tkind == 3 ? &color_tile
                                                       : tkind == 4 ? &anon_tile
                                                                    : nullptr;
                    const qx_color_index *rop_tcolors = tkind == 1   ? same
                                                        : tkind == 2 ? tc
                                                        : tkind == 4 ? tc
                                                                     : nullptr;
                    auto draw_rop = [&](qx_device_printer *p) {
                        if (tkind == 0 && rop3_uses_T(rop))
                            return 0;  // an operation on a texture not given
                        // Raster operations that pass through the memory
                        // devices' standard-depth path (1, 2 and 64 bits
                        // here) map colours through the device's colour
                        // procedures, which a printer that is its own page
                        // buffer replaces and a band buffer keeps: those
                        // targets differ in the device layer, not in the
                        // command list, and are left out.
                        if (depth == 1 || depth == 2 || depth == 64)
                            return 0;
                        const byte *src = skind == 0 ? nullptr : data.data() + 1500;
                        const qx_color_index *scol = skind == 0 ? same : skind == 1 ? sc : nullptr;
                        const uint sr = skind == 2 ? (uint)(((w + dx) * depth + 31) / 32 * 4)
                                                   : (uint)((w + dx + 31) / 32 * 4);
                        if (src != nullptr && (size_t)sr * h + 1500 > data.size())
                            return 0;
                        return p->procs.strip_copy_rop(p, src, dx, sr, qx_no_bitmap_id, scol,
                                                       rop_tiles, rop_tcolors, x, y, w, h, px, py,
                                                       rop);
                    };
                    for (qx_device_printer *p : {full, band}) {
                        int code = 0;
                        switch (kind) {
                        case 11:
                            code = draw_rop(p);
                            break;
                        case 10:
                            if (direct)
                                code = draw_sampled(p);
                            break;
                        case 9:
                            code = draw_mask(p);
                            break;
                        case 0:
                            code = p->procs.fill_rectangle(p, x, y, w, h, fill);
                            break;
                        case 1:
                            code = p->procs.copy_mono(p, bits + 7, dx, (w + dx + 7) / 8, bits_id, x,
                                                      y, w, h, c0, c1);
                            break;
                        case 2:
                            if ((size_t)raster * h + 2000 > data.size())
                                break;
                            code = p->procs.copy_color(p, bits + 2000, dx, raster, bits_id, x, y, w,
                                                       h);
                            break;
                        case 3:
                            code = p->procs.strip_tile_rectangle(p, &shifted_mono, x, y, w, h,
                                                                 c0 == qx_no_color_index ? 0 : c0,
                                                                 c1, px, py);
                            break;
                        case 4:
                            code = p->procs.strip_tile_rectangle(p, &shifted_color, x, y, w, h,
                                                                 qx_no_color_index,
                                                                 qx_no_color_index, px, py);
                            break;
                        case 5:
                        case 6:
                            code = p->procs.fill_path(p, &pis, &path, &fparams, &dcolor, clip);
                            break;
                        case 7:
                            code = p->procs.stroke_path(p, &pis, &path, &sparams, &dcolor, clip);
                            break;
                        case 8:
                            code = kind8_triangle
                                       ? p->procs.fill_triangle(p, poly[0], poly[1], poly[2],
                                                                poly[3], poly[4], poly[5], &dcolor,
                                                                qm_lop_default)
                                       : p->procs.fill_parallelogram(p, poly[0], poly[1], poly[2],
                                                                     poly[3], poly[4], poly[5],
                                                                     &dcolor, qm_lop_default);
                            break;
                        }
                        if (code >= 0 && with_trap)
                            code = p->procs.fill_trapezoid(p, &tleft, &tright, tbot, ttop,
                                                           trap_swap, &dcolor, qm_lop_default);
                        // Linear colour needs the target's components at known bits,
                        // as only the targets that map colours directly have.
                        if (code >= 0 && direct && (with_linear == 1 || with_linear == 2)) {
                            code = draw_linear(p);
                            EXPECT_EQ(code, 1) << "op " << op << " linear colour";
                            code = code == 1 ? 0 : code;
                        }
                        if (code >= 0 && with_mask) {
                            const int md = alpha_depth, mw = 5 + 7 * m, mh = 4 + 5 * m, mdx = 3 * m;
                            code = p->procs.fill_mask(p, data.data() + 500 * m, mdx,
                                                      ((mw + mdx) * md + 7) / 8 + m,
                                                      (qx_bitmap_id)(900 + 10 * md + m), mx, my, mw,
                                                      mh, &dcolor, md, qm_lop_default, clip);
                        }
                        ASSERT_EQ(code, 0) << "op " << op << " kind " << kind
                                           << (p == full ? " full page" : " banded");
                    }
                    qx_path_free(&path, "record_test");
                }
                qx_cpath_free(&rect_clip, "record_test");
                qx_cpath_free(&round_clip, "record_test");
                for (qm_color_space *pcs : {indexed_cs, cmyk_cs, rgb_cs, gray_cs})
                    rc_decrement_cs(pcs, "record_test");
                pis.set_transfer.gray = nullptr;
                rc_decrement(tmap, "record_test");
                EXPECT_EQ(lines(full, 0, H), lines(band, 0, H));
                for (int i = 0; i < 4; ++i) {
                    const int y = rnd(0, H - 1), n = rnd(1, H - y);
                    EXPECT_EQ(lines(full, y, n), lines(band, y, n)) << "lines " << y << "+" << n;
                }
                // Each pair goes once compared: kept to the end of the test,
                // the printers of some nine seed bases (a band buffer each)
                // would reach the heap's limit, and the next to open fail.
                release(full);
                release(band);
                // The pair and its drawing leave nothing behind.
                EXPECT_EQ(used(), used_before);
            }
        }
    }
}

}  // namespace

namespace {

// Transparency records on a page of three bands: a group goes only to the
// bands its box reaches, its end to the same ones; the push and the pop go
// to every band; drawing inside the group is cropped to its bands.
TEST_F(RecordTest, TransparencyGroupsGoToTheBandsTheyReach)
{
    qx_device_printer *band = printer(qx_dci_rgb(24, 255, 256), 40, 30, 10);
    qx_device_clist *cdev = (qx_device_clist *)band;
    erase(band);
    qm_imager_state pis = drawing_state(mem(), band);
    qx_device *tdev = band;
    auto send = [&](qm_pdf14trans_params_t params) {
        send_pdf14(&tdev, band, params, &pis, mem());
    };
    auto holds = [&](int b, int op) {
        const Bytes list = band_list(cdev, b);
        const byte rec[4] = {cmdop_extend, cmd_opv_ext_create_compositor, QX_COMPOSITOR_PDF14,
                             (byte)op};
        return std::search(list.begin(), list.end(), rec, rec + 4) != list.end();
    };
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_PUSH_DEVICE;
    send(params);
    ASSERT_NE(tdev, (qx_device *)band);
    params = {};
    params.pdf14_op = PDF14_BEGIN_TRANS_GROUP;
    params.bbox = {{0, 12}, {40, 18}};
    params.opacity = params.shape = 1;
    params.group_color_type = PDF14_GROUP_UNKNOWN;
    send(params);
    EXPECT_FALSE(holds(0, PDF14_BEGIN_TRANS_GROUP));
    EXPECT_TRUE(holds(1, PDF14_BEGIN_TRANS_GROUP));
    EXPECT_FALSE(holds(2, PDF14_BEGIN_TRANS_GROUP));
    // A rectangle over the page reaches the group's band alone.
    const Bytes before0 = band_list(cdev, 0), before2 = band_list(cdev, 2);
    ASSERT_EQ(tdev->procs.fill_rectangle(tdev, 0, 0, 40, 30, 0x102030), 0);
    EXPECT_EQ(band_list(cdev, 0), before0);
    EXPECT_EQ(band_list(cdev, 2), before2);
    params = {};
    params.pdf14_op = PDF14_END_TRANS_GROUP;
    send(params);
    EXPECT_FALSE(holds(0, PDF14_END_TRANS_GROUP));
    EXPECT_TRUE(holds(1, PDF14_END_TRANS_GROUP));
    EXPECT_FALSE(holds(2, PDF14_END_TRANS_GROUP));
    params = {};
    params.pdf14_op = PDF14_POP_DEVICE;
    send(params);
    EXPECT_EQ(tdev, (qx_device *)band);
}

// A fill in a transparent tile on a banded page: the compositing device in
// front of the command list sends the fill with the tile's buffer to each
// band it covers (once while the colour stays), and the bands' own
// compositing devices fill with it as the full page's does.
TEST_F(RecordTest, ATransparentTileGoesToTheBandsAndFillsAsOnTheFullPage)
{
    // A 2 x 2 tile of red, green, blue and white at alphas 128, 255, 0, 64.
    byte planes[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 255, 0, 64};
    qx_pattern_trans tt{};
    tt.transbytes = planes;
    tt.rect = {0, 0, 2, 2};
    tt.rowstride = 2;
    tt.planestride = 4;
    tt.n_chan = 4;
    tt.width = tt.height = 2;
    qx_color_tile tile{};
    tile.id = 91;
    tile.depth = 24;
    tile.step_matrix = {2, 0, 0, 2, 0, 0};
    tile.bbox = {{0, 0}, {2, 2}};
    tile.ttrans = &tt;
    tile.is_simple = 1;
    qx_device_color dc{};
    dc.type = &qx_dc_pattern;
    dc.colors.pattern.p_tile = &tile;
    dc.mask.id = 91;
    ASSERT_TRUE(cmd_drawing_color_recordable(&dc));
    // Set to fill transparency buffers it goes as a pattern colour all the same.
    qx_device_color as_trans = dc;
    qx_set_pattern_procs_trans(&as_trans);
    ASSERT_TRUE(cmd_drawing_color_recordable(&as_trans));
    const byte type_index = (byte)qx_get_dc_type_index(&dc);
    auto paint = [&](qx_device_printer *pdev, const std::function<void()> &before_pop) {
        erase(pdev);
        qm_imager_state pis = drawing_state(mem(), pdev);
        qx_device *tdev = pdev;
        auto send = [&](int op) {
            qm_pdf14trans_params_t params{};
            params.pdf14_op = op;
            send_pdf14(&tdev, pdev, params, &pis, mem());
        };
        send(PDF14_PUSH_DEVICE);
        ASSERT_NE(tdev, (qx_device *)pdev);
        const qx_fill_params fp{qx_rule_winding_number, {0, 0}, 1.0f};
        for (const qm_int_rect &r :
             {qm_int_rect{{3, 5}, {37, 25}}, qm_int_rect{{10, 8}, {21, 13}}}) {
            qx_path path;
            ASSERT_EQ(qx_path_init_local(&path, mem()), 0);
            qx_path_add_point(&path, int2fixed(r.p.x), int2fixed(r.p.y));
            qx_path_add_line(&path, int2fixed(r.q.x), int2fixed(r.p.y));
            qx_path_add_line(&path, int2fixed(r.q.x), int2fixed(r.q.y));
            qx_path_add_line(&path, int2fixed(r.p.x), int2fixed(r.q.y));
            qx_path_close_subpath(&path);
            EXPECT_EQ(tdev->procs.fill_path(tdev, &pis, &path, &fp, &dc, nullptr), 0);
            qx_path_free(&path, "record_test");
        }
        before_pop();
        send(PDF14_POP_DEVICE);
        EXPECT_EQ(tdev, (qx_device *)pdev);
    };
    qx_device_printer *full = printer(qx_dci_rgb(24, 255, 256), 40, 30, -1);
    paint(full, [] {});
    for (int bh : {10, 1, 7}) {
        SCOPED_TRACE(bh);
        qx_device_printer *band = printer(qx_dci_rgb(24, 255, 256), 40, 30, bh);
        qx_device_clist *cdev = (qx_device_clist *)band;
        paint(band, [&] {
            if (bh != 10)
                return;
            // Bands 0 to 2 each get the full form once.
            for (int b = 0; b < 3; ++b) {
                SCOPED_TRACE(b);
                const Bytes list = band_list(cdev, b);
                const byte head[3] = {cmdop_extend, cmd_opv_ext_put_fill_dcolor, type_index};
                std::vector<Bytes> forms;
                for (auto at = list.begin();
                     (at = std::search(at, list.end(), head, head + 3)) != list.end();) {
                    uint len;
                    const byte *p = cmd_get_varint(&len, &*at + 3);
                    forms.emplace_back(p, p + len);
                    at += 3;
                }
                ASSERT_GE(forms.size(), 1u);
                ASSERT_EQ(forms[0].size(), 120u + sizeof planes);
                EXPECT_EQ(forms[0][77], 1) << "a transparency body";
                EXPECT_EQ(Bytes(forms[0].begin() + 120, forms[0].end()),
                          Bytes(planes, planes + sizeof planes));
                EXPECT_EQ(forms.size(), 1u) << "the band keeps the colour for the second fill";
            }
        });
        EXPECT_EQ(lines(band, 0, 30), lines(full, 0, 30));
    }
    EXPECT_NE(lines(full, 6, 1), Bytes(qx_device_raster(full, false), 0)) << "the tile shows";
}

// A band whose transparency compositor is pushed and popped plays back
// onto its target without taking the target's owner's reference: after the
// pop the band draws on the target again, which it must not let go of when
// it ends.
TEST_F(RecordTest, ABandThatPopsItsCompositorKeepsTheTargetsCount)
{
    qx_device_printer *band = printer(qx_dci_rgb(24, 255, 256), 20, 10, 10);
    qx_device_printer *target = printer(qx_dci_rgb(24, 255, 256), 20, 10, -1);
    qx_device_clist *cdev = (qx_device_clist *)band;
    erase(band);
    qm_imager_state pis = drawing_state(mem(), band);
    qx_device *tdev = band;
    for (int op : {PDF14_PUSH_DEVICE, PDF14_POP_DEVICE}) {
        qm_pdf14trans_params_t params{};
        params.pdf14_op = op;
        send_pdf14(&tdev, band, params, &pis, mem());
        if (op == PDF14_PUSH_DEVICE)
            ASSERT_EQ(tdev->procs.fill_rectangle(tdev, 2, 2, 8, 5, 0x336699), 0);
    }
    ASSERT_EQ(tdev, (qx_device *)band);
    ASSERT_EQ(band->procs.fill_rectangle(band, 12, 1, 5, 5, 0x996633), 0);
    ASSERT_EQ(clist_close_writer_and_init_reader(cdev), 0);
    Bytes data;
    ASSERT_EQ(clist_read_band_data(cdev, 0, 0, &data), 0);
    const int count = target->rc.ref_count;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(clist_playback_band_data(cdev, data.data(), data.size() - clist_band_data_pad,
                                           target, 0, 0),
                  0);
        EXPECT_EQ(target->rc.ref_count, count) << "round " << round;
    }
}

// Band data of a recorded page with bytes changed at random play back to
// the end or to an error, never reading outside their buffers (the
// sanitizers watch).
TEST_F(RecordTest, MutatedBandDataPlayBackToAnErrorOrTheEnd)
{
    // A small buffer, so that a large pattern tile goes in portions.
    qx_device_printer *band = printer(qx_dci_rgb(24, 255, 256), 40, 30, 30, false, false, 30000);
    qx_device_printer *target = printer(qx_dci_rgb(24, 255, 256), 40, 30, -1);
    qx_device_clist *cdev = (qx_device_clist *)band;
    Bytes bits(600);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (byte)(i * 29 + 3);
    erase(band);
    ASSERT_EQ(band->procs.fill_rectangle(band, 3, 4, 20, 9, 0x123456), 0);
    ASSERT_EQ(
        band->procs.copy_mono(band, bits.data(), 3, 4, qx_no_bitmap_id, 5, 6, 20, 10, 1, 0xff00ff),
        0);
    ASSERT_EQ(band->procs.copy_color(band, bits.data(), 1, 30, qx_no_bitmap_id, 9, 2, 8, 12), 0);
    // A 1-bit tile of an odd width, cached as copies of its repeat.
    {
        qx_strip_bitmap tile{};
        tile.data = bits.data() + 200;
        tile.raster = 4;
        tile.size = {11, 3};
        tile.rep_width = 11;
        tile.rep_height = 3;
        tile.id = 88;
        ASSERT_EQ(
            band->procs.strip_tile_rectangle(band, &tile, 2, 3, 30, 20, 0x112233, 0xffeedd, 1, 2),
            0);
    }
    // A tile shifted at each repeat down.
    {
        qx_strip_bitmap tile{};
        tile.data = bits.data() + 300;
        tile.raster = 4;
        tile.size = {9, 4};
        tile.rep_width = 9;
        tile.rep_height = 4;
        tile.rep_shift = tile.shift = 4;
        tile.id = 89;
        ASSERT_EQ(
            band->procs.strip_tile_rectangle(band, &tile, 1, 1, 35, 25, 0x445566, 0x998877, 3, 1),
            0);
    }
    // Bitmaps that go compressed: fax with an id, RunLength without.
    {
        Bytes runs(600);
        for (size_t i = 0; i < runs.size(); ++i)
            runs[i] = i / 20 % 2 == 0 ? 0xff : 0;
        ASSERT_EQ(band->procs.copy_mono(band, runs.data(), 0, 5, 41, 1, 8, 39, 20, 0x808080, 1), 0);
        ASSERT_EQ(band->procs.copy_color(band, runs.data(), 0, 30, qx_no_bitmap_id, 12, 9, 10, 18),
                  0);
    }
    // A cached mask drawn twice: its tile goes once, then by index.
    {
        qx_device_color mc;
        set_nonclient_dev_color(&mc, 0x00a0f0);
        for (int at : {2, 17})
            ASSERT_EQ(band->procs.fill_mask(band, bits.data() + 100, 3, 3, 77, at, at / 2, 13, 11,
                                            &mc, 1, qm_lop_default, nullptr),
                      0);
    }
    // Paths: a curved fill under a curved clip, a stroke with its state,
    // and a polygon.
    {
        qm_imager_state pis = clist_imager_state_initial;
        pis.memory = mem();
        const qm_matrix m = {2, 0, 0, 2, 1, 0};
        ASSERT_EQ(qm_matrix_fixed_from_matrix(&pis.ctm, &m), 0);
        qx_device_color dc;
        set_nonclient_dev_color(&dc, 0x336699);
        qx_path path;
        ASSERT_EQ(qx_path_init_local(&path, mem()), 0);
        qx_path_add_point(&path, int2fixed(20), int2fixed(1));
        qx_path_add_curve(&path, int2fixed(39), int2fixed(1), int2fixed(39), int2fixed(29),
                          int2fixed(20), int2fixed(29));
        qx_path_add_line(&path, int2fixed(2), int2fixed(15));
        qx_path_close_subpath(&path);
        qx_clip_path clip;
        ASSERT_EQ(qx_cpath_init_local(&clip, mem()), 0);
        qm_fixed_rect box = {{0, 0}, {int2fixed(40), int2fixed(30)}};
        ASSERT_EQ(qx_cpath_from_rectangle(&clip, &box), 0);
        ASSERT_GE(qx_cpath_intersect(&clip, &path, qx_rule_even_odd, &pis), 0);
        const qx_fill_params fp{qx_rule_even_odd, {64, 64}, 1.0f};
        ASSERT_EQ(band->procs.fill_path(band, &pis, &path, &fp, &dc, &clip), 0);
        pis.line_params.half_width = 2;
        pis.line_params.join = qm_join_round;
        const qx_stroke_params sp{1.0f, 0};
        ASSERT_EQ(band->procs.stroke_path(band, &pis, &path, &sp, &dc, nullptr), 0);
        const qm_fixed_edge tl = {{int2fixed(1), int2fixed(2)}, {int2fixed(4), int2fixed(25)}},
                            tr = {{int2fixed(30), int2fixed(2)}, {int2fixed(22), int2fixed(25)}};
        ASSERT_EQ(band->procs.fill_trapezoid(band, &tl, &tr, int2fixed(3), int2fixed(24), false,
                                             &dc, qm_lop_default),
                  0);
        // A linear-colour trapezoid and triangle.
        {
            const qm_fixed_rect lclip = {{0, int2fixed(1)}, {int2fixed(40), int2fixed(29)}};
            const qm_fill_attributes fa = {&lclip,        0,      nullptr, 0, int2fixed(2),
                                           int2fixed(25), nullptr};
            const frac31 lc[4][3] = {{0, 0x7fffffff, 5},
                                     {0x40000000, 7, 0x7fffffff},
                                     {0x123456, 0x6543210, 0},
                                     {0x7fffffff, 0x7fffffff, 0x7fffffff}};
            ASSERT_EQ(band->procs.fill_linear_color_trapezoid(band, &fa, &tl.start, &tl.end,
                                                              &tr.start, &tr.end, lc[0], lc[1],
                                                              lc[2], lc[3]),
                      1);
            ASSERT_EQ(band->procs.fill_linear_color_triangle(band, &fa, &tl.start, &tr.end, &tl.end,
                                                             lc[0], lc[2], lc[3]),
                      1);
        }
        ASSERT_EQ(band->procs.fill_parallelogram(band, int2fixed(3), int2fixed(2), int2fixed(9),
                                                 int2fixed(4), int2fixed(2), int2fixed(20), &dc,
                                                 qm_lop_default),
                  0);
        // An image mask under the clip, from part of its source.
        qm_image1_t im;
        qm_image_t_init_mask_adjust(&im, true, false);
        im.Width = 12;
        im.Height = 10;
        const qm_matrix place = {2, 0, 0, 2, 4, 3};
        ASSERT_EQ(qm_matrix_invert(&place, &im.ImageMatrix), 0);
        const qm_int_rect part = {{1, 2}, {11, 10}};
        qx_image_enum_common_t *info = nullptr;
        ASSERT_EQ(band->procs.begin_typed_image(band, &pis, nullptr, &im, &part, &dc, &clip, mem(),
                                                &info),
                  0);
        const qx_image_plane_t plane = {bits.data() + 50, 3, 3};
        ASSERT_EQ(qx_image_plane_data(info, &plane, 8), 1);
        ASSERT_EQ(qx_image_end(info, true), 0);
        // A sampled Indexed image, slightly turned, through a transfer.
        qm_imager_state sis = drawing_state(mem(), band);
        qx_transfer_map *tmap = qx_transfer_map_new_identity(mem(), "record_test");
        ASSERT_NE(tmap, nullptr);
        tmap->proc = square_transfer;
        load_transfer_map(&sis, tmap, 0.0f);
        sis.set_transfer.gray = tmap;
        qx_imager_set_effective_xfer(&sis);
        qm_color_space *rgb = qm_cspace_new_DeviceRGB(mem());
        qm_color_space *indexed = nullptr;
        ASSERT_EQ(qm_cspace_build_Indexed(&indexed, rgb, 4, bits.data() + 300, 12, mem()), 0);
        qm_image1_t sim;
        qm_image_t_init_adjust(&sim, indexed, true);
        sim.Width = 10;
        sim.Height = 9;
        sim.BitsPerComponent = 2;
        sim.Decode[0] = 0;
        sim.Decode[1] = 3;
        const qm_matrix turned = {2 * std::cos(0.05f),
                                  2 * std::sin(0.05f),
                                  -2 * std::sin(0.05f),
                                  2 * std::cos(0.05f),
                                  15,
                                  4};
        ASSERT_EQ(qm_matrix_invert(&turned, &sim.ImageMatrix), 0);
        qx_device_color none;
        color_unset(&none);
        ASSERT_EQ(band->procs.begin_typed_image(band, &sis, nullptr, &sim, nullptr, &none, &clip,
                                                mem(), &info),
                  0);
        const qx_image_plane_t splane = {bits.data() + 100, 1, 4};
        ASSERT_EQ(qx_image_plane_data(info, &splane, 9), 1);
        ASSERT_EQ(qx_image_end(info, true), 0);
        rc_decrement_cs(indexed, "record_test");
        rc_decrement_cs(rgb, "record_test");
        sis.set_transfer.gray = nullptr;
        rc_decrement(tmap, "record_test");
        qx_cpath_free(&clip, "record_test");
        qx_path_free(&path, "record_test");
    }
    // Pattern colours with their tiles: rasters with and without a mask
    // (one large enough to go in several portions), a tile recorded as a
    // command list, each also again by its id; then halftoned colours,
    // binary and coloured, with their halftone.
    const qm_fixed_edge pl = {{int2fixed(1), 0}, {int2fixed(3), int2fixed(30)}},
                        pr = {{int2fixed(38), 0}, {int2fixed(30), int2fixed(30)}};
    PatternColourPage colours;
    ASSERT_EQ(colours.draw(mem(), target,
                           [&](const qx_device_color &dc) {
                               EXPECT_TRUE(cmd_drawing_color_recordable(&dc));
                               return band->procs.fill_trapezoid(band, &pl, &pr, int2fixed(2),
                                                                 int2fixed(27), false, &dc,
                                                                 qm_lop_default);
                           }),
              0);
    // Transparency records: the compositing device for the command list,
    // blend values, a group in gray, a soft mask, and the pop.
    {
        qm_imager_state tis = drawing_state(mem(), band);
        tis.opacity_alpha = 0.5f;
        qx_device *tdev = band;
        auto send = [&](qm_pdf14trans_params_t params) {
            send_pdf14(&tdev, band, params, &tis, mem());
        };
        qm_pdf14trans_params_t params{};
        params.pdf14_op = PDF14_PUSH_DEVICE;
        send(params);
        ASSERT_NE(tdev, (qx_device *)band);
        ASSERT_EQ(tdev->procs.fill_rectangle(tdev, 5, 3, 20, 20, 0x4080c0), 0);
        params = {};
        params.pdf14_op = PDF14_BEGIN_TRANS_GROUP;
        params.bbox = {{2, 8}, {30, 20}};
        params.opacity = params.shape = 1;
        params.group_color_type = PDF14_GROUP_GRAY;
        params.group_color_numcomps = 1;
        send(params);
        EXPECT_EQ(tdev->color_info.num_components, 1) << "the group blends in gray";
        ASSERT_EQ(tdev->procs.fill_rectangle(tdev, 1, 9, 25, 6, 0x60), 0);
        params = {};
        params.pdf14_op = PDF14_END_TRANS_GROUP;
        send(params);
        EXPECT_EQ(tdev->color_info.num_components, 3);
        params = {};
        params.pdf14_op = PDF14_BEGIN_TRANS_MASK;
        params.bbox = {{0, 0}, {40, 30}};
        params.subtype = 1;
        params.function_is_identity = true;
        params.group_color_type = PDF14_GROUP_GRAY;
        params.group_color_numcomps = 1;
        send(params);
        ASSERT_EQ(tdev->procs.fill_rectangle(tdev, 10, 0, 10, 30, 0xffffff), 0);
        params = {};
        params.pdf14_op = PDF14_END_TRANS_MASK;
        send(params);
        tis.opacity_alpha = 1;
        ASSERT_EQ(tdev->procs.fill_rectangle(tdev, 0, 20, 40, 5, 0xff0000), 0);
        params = {};
        params.pdf14_op = PDF14_POP_DEVICE;
        send(params);
        EXPECT_EQ(tdev, (qx_device *)band);
    }
    ASSERT_EQ(clist_close_writer_and_init_reader(cdev), 0);
    Bytes page;
    ASSERT_EQ(clist_read_band_data(cdev, 0, 0, &page), 0);
    const size_t size = page.size() - clist_band_data_pad;
    const byte pdf14_record[3] = {cmdop_extend, cmd_opv_ext_create_compositor, QX_COMPOSITOR_PDF14};
    EXPECT_NE(std::search(page.begin(), page.end(), pdf14_record, pdf14_record + 3), page.end())
        << "the transparency records are recorded";
    EXPECT_NE(std::find(page.begin(), page.end(), (byte)cmdop_begin_image_rect), page.end())
        << "the mask is recorded";
    // The pattern colours: full forms of each kind (a raster, a command
    // list), continued portions of one, and ids alone; the halftone.
    std::vector<size_t> colour_commands;  // where colour and halftone commands start
    {
        const qx_device_color probe = PatternColourPage::pattern_color(&colours.masked, 0, 0);
        const int pattern_index = qx_get_dc_type_index(&probe);
        int full_raster = 0, full_list = 0, portions = 0, ids = 0, halftones = 0;
        for (size_t i = 0; i + 8 < size; ++i) {
            if (page[i] != cmdop_extend)
                continue;
            if (page[i + 1] == cmd_opv_ext_put_halftone)
                ++halftones;
            if (page[i + 1] == cmd_opv_ext_put_halftone ||
                page[i + 1] == cmd_opv_ext_put_fill_dcolor)
                colour_commands.push_back(i);
            if (page[i + 1] != cmd_opv_ext_put_fill_dcolor || (page[i + 2] & 0x7f) != pattern_index)
                continue;
            if (page[i + 2] & 0x80) {
                ++portions;
                continue;
            }
            uint len;
            const byte *body = cmd_get_varint(&len, page.data() + i + 3);
            if (len == 4)
                ++ids;
            else if (len >= 84 && body + 84 <= page.data() + size)
                ++(body[76] != 0 ? full_list : full_raster);
        }
        EXPECT_GE(full_raster, 3);
        EXPECT_GE(full_list, 1);
        EXPECT_GE(portions, 1) << "the large tile goes in portions";
        EXPECT_GE(ids, 2);
        EXPECT_EQ(halftones, 1);
    }
    const Bytes replicated = {cmdop_tile_size, 0x61, 11, 3};
    EXPECT_NE(std::search(page.begin(), page.end(), replicated.begin(), replicated.end()),
              page.end())
        << "the replicated tile is recorded";
    const Bytes compressed[] = {{cmdop_copy_mono + cmd_compress_cfe, 1, 8, 39, 20},
                                {cmdop_copy_color_alpha + cmd_compress_rle, 12, 9, 10, 18}};
    for (const Bytes &head : compressed)
        EXPECT_NE(std::search(page.begin(), page.end(), head.begin(), head.end()), page.end())
            << "compressed " << (int)head[0];
    const byte indexed_space[2] = {cmdop_color_space, 0x18};
    EXPECT_NE(std::search(page.begin(), page.end(), indexed_space, indexed_space + 2), page.end())
        << "the sampled image is recorded";
    ASSERT_EQ(clist_playback_band_data(cdev, page.data(), size, target, 0, 0), 0);
    std::mt19937 rng(71);
    int errors = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes data = page;
        for (int n = 1 + (int)(rng() % 4); n > 0; --n)
            data[rng() % size] = (byte)rng();
        const size_t cut = round % 5 == 0 ? rng() % size : size;
        std::fill(data.begin() + (std::ptrdiff_t)cut, data.end(), 0);
        const int code = clist_playback_band_data(cdev, data.data(), cut, target, 0, 0);
        EXPECT_LE(code, 0) << "round " << round;
        errors += code < 0;
    }
    EXPECT_GT(errors, 0);
    // The colour commands' heads and the tile and halftone headers after
    // them, changed more often than the bits would be by chance.
    ASSERT_FALSE(colour_commands.empty());
    for (int round = 0; round < 1000; ++round) {
        Bytes data = page;
        const size_t at = colour_commands[rng() % colour_commands.size()];
        for (int n = 1 + (int)(rng() % 3); n > 0; --n) {
            const size_t i = at + rng() % 160;
            if (i < size)
                data[i] = rng() % 3 == 0 ? (byte)rng() : (byte)(data[i] ^ (1u << (rng() % 8)));
        }
        const int code = clist_playback_band_data(cdev, data.data(), size, target, 0, 0);
        EXPECT_LE(code, 0) << "colour round " << round;
    }
    colours.release();
}

}  // namespace

namespace {

// A linear-colour trapezoid goes to each band its rows reach as one
// cmdop_fill_trapezoid with options 2, its clip box and four colours; a
// triangle with options 6, three colours and no y range. Both are done
// (1), and paint as on the full page, also where the fill's edges reach
// beyond the y range of the shaded area the attributes give.
TEST_F(RecordTest, LinearColourFillsGoToTheBandsTheyCover)
{
    qx_device_printer *full = printer(qx_dci_rgb(24, 255, 256), 61, 47, -1, false, true);
    qx_device_printer *band = printer(qx_dci_rgb(24, 255, 256), 61, 47, 10, false, true);
    erase(full);
    erase(band);
    qx_device_clist *cdev = (qx_device_clist *)band;
    const qm_fixed_rect clip = {{5067, 638}, {14225, 13307}};
    const qm_fill_attributes fa = {&clip, 0, nullptr, 0, -300, 3090, nullptr};
    const qm_fixed_point p0{6475, -481}, p1{821, 3468}, p2{7267, -481}, p3{8391, 3468};
    const frac31 c0[3] = {0, 5, 0x7fffffff}, c1[3] = {0x7fffffff, 0x300000, 7},
                 c2[3] = {0x40000000, 0x5000000, 0x100}, c3[3] = {0x10000000, 99, 0x7ffffff0};
    const qm_fill_attributes tfa = {&clip, 0, nullptr, 0, clip.p.y, clip.q.y, nullptr};
    const qm_fixed_point q0{int2fixed(30), int2fixed(25)}, q1{int2fixed(50), int2fixed(44)},
        q2{int2fixed(22), int2fixed(40)};
    for (qx_device_printer *p : {full, band}) {
        EXPECT_EQ(p->procs.fill_linear_color_trapezoid(p, &fa, &p0, &p1, &p2, &p3, c0, c1, c2, c3),
                  1);
        EXPECT_EQ(p->procs.fill_linear_color_triangle(p, &tfa, &q0, &q1, &q2, c0, c1, c2), 1);
    }
    // The trapezoid's rows 2 to 13 lie in bands 0 and 1, the triangle's
    // rows 25 to 44 in bands 2 to 4: each command's head is its points
    // and options.
    auto head = [](std::initializer_list<fixed> v, uint options) {
        Bytes b(1, cmdop_fill_trapezoid);
        byte w[8];
        for (fixed c : v)
            b.insert(b.end(), w, cmd_put_varint((uint)c, w));
        b.insert(b.end(), w, cmd_put_varint(options, w));
        return b;
    };
    const Bytes trap = head({p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y}, 2);
    const Bytes tri = head({q0.x, q0.y, q1.x, q1.y, q2.x, q2.y, 0, 0}, 6);
    auto count = [](const Bytes &list, const Bytes &h) {
        int n = 0;
        for (auto it = list.begin();
             (it = std::search(it, list.end(), h.begin(), h.end())) != list.end(); ++it)
            ++n;
        return n;
    };
    for (int b = 0; b < 5; ++b) {
        const Bytes list = band_list(cdev, b);
        EXPECT_EQ(count(list, trap), b < 2 ? 1 : 0) << "band " << b;
        EXPECT_EQ(count(list, tri), b >= 2 ? 1 : 0) << "band " << b;
    }
    EXPECT_EQ(lines(full, 0, 47), lines(band, 0, 47));
}

}  // namespace
namespace {

// Raster operations on colour source data, with no texture, a solid one or
// a 1-bit tile in two colours: banded as on the full page, also where the
// operation ignores the texture (the band then receives none, and the
// memory device takes another path). On gray targets of 4 bits these
// differed while the test printer mapped colours as black and white only.
TEST_F(RecordTest, RasterOpsOnColourDataPaintAsTheFullPage)
{
    const struct {
        const char *name;
        qx_device_color_info ci;
    } targets[] = {
        {"gray4", qx_dci_gray(4)}, {"gray8", qx_dci_gray(8)}, {"rgb24", qx_dci_rgb(24, 255, 256)}};
    const int rops[] = {0x22, 0x66, 0x88, 0xcc, 0xee, 0x11, 0x5a, 0xb8, 0xc0, 0x96};
    Bytes data(4000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (byte)(i * 37 + 11);
    qx_strip_bitmap tile{};
    tile.data = data.data() + 100;
    tile.raster = 4;
    tile.size = {13, 9};
    tile.rep_width = 13;
    tile.rep_height = 9;
    tile.id = 77;
    const qx_color_index two[2] = {1, 3}, same[2] = {5, 5};
    for (const auto &t : targets)
        for (int bh : {1, 7})
            for (int tk : {0, 1, 2})
                for (int rop : rops) {
                    if (tk == 0 && rop3_uses_T((uint)rop))
                        continue;
                    SCOPED_TRACE(std::string(t.name) + " BandHeight " + std::to_string(bh) +
                                 " texture " + std::to_string(tk) + " rop " + std::to_string(rop));
                    const bool direct = t.ci.depth >= 8;
                    qx_device_printer *full = printer(t.ci, 30, 20, -1, false, direct);
                    qx_device_printer *band = printer(t.ci, 30, 20, bh, false, direct);
                    const uint sr = (uint)((25 * t.ci.depth + 31) / 32 * 4);
                    for (qx_device_printer *p : {full, band}) {
                        erase(p);
                        ASSERT_EQ(p->procs.fill_rectangle(p, 0, 0, 30, 20, 9), 0);
                        EXPECT_EQ(p->procs.strip_copy_rop(p, data.data() + 1500, 3, sr,
                                                          qx_no_bitmap_id, nullptr,
                                                          tk == 2 ? &tile : nullptr,
                                                          tk == 1   ? same
                                                          : tk == 2 ? two
                                                                    : nullptr,
                                                          2, 3, 20, 12, 1, 2, (qm_logical_op_t)rop),
                                  0);
                    }
                    EXPECT_EQ(lines(full, 0, 20), lines(band, 0, 20));
                    for (qx_device_printer *p : {full, band})
                        qm_closedevice(p);
                }
}

// Sampled RGB and Indexed images of 2, 4 and 8 bits, mirrored, doubled,
// turned by 90 degrees, planar or not, decoded upside down, through a
// transfer: banded as on the full page.
TEST_F(RecordTest, MirroredLowDepthImagesPaintAsTheFullPage)
{
    const int W = 61, H = 47;
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (byte)(i * 37 + 11 + (i >> 7));
    qm_color_space *rgb_cs = qm_cspace_new_DeviceRGB(mem());
    qm_color_space *indexed_cs = nullptr;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed_cs, rgb_cs, 16, data.data() + 3000, 48, mem()), 0);
    for (int bh : {0, 1, 7})
        for (int bpc : {2, 4, 8})
            for (float sx : {-1.f, -2.f, 3.f})
                for (float sy : {1.f, -1.f, -2.f})
                    for (int turned : {0, 1})
                        for (int kind : {0, 1, 2}) {  // chunky, planar, Indexed
                            if (kind == 2 && bpc == 8)
                                continue;
                            SCOPED_TRACE("BandHeight " + std::to_string(bh) + " bits " +
                                         std::to_string(bpc) + " scale " + std::to_string(sx) +
                                         " " + std::to_string(sy) + " turned " +
                                         std::to_string(turned) + " kind " + std::to_string(kind));
                            qx_device_printer *full =
                                printer(qx_dci_rgb(24, 255, 256), W, H, -1, false, true);
                            qx_device_printer *band =
                                printer(qx_dci_rgb(24, 255, 256), W, H, bh, false, true);
                            qm_imager_state pis = drawing_state(mem(), band);
                            qx_transfer_map *tmap =
                                qx_transfer_map_new_identity(mem(), "record_test");
                            ASSERT_NE(tmap, nullptr);
                            tmap->proc = square_transfer;
                            load_transfer_map(&pis, tmap, 0.0f);
                            pis.set_transfer.gray = tmap;
                            qx_imager_set_effective_xfer(&pis);
                            qm_image1_t simg;
                            qm_image_t_init_adjust(&simg, kind == 2 ? indexed_cs : rgb_cs, true);
                            if (kind == 2) {
                                simg.Decode[0] = (float)((1 << bpc) - 1);
                                simg.Decode[1] = 0;
                            } else {
                                for (int c = 0; c < 3; ++c)
                                    simg.Decode[2 * c] = 1, simg.Decode[2 * c + 1] = 0;
                            }
                            simg.BitsPerComponent = bpc;
                            simg.format = kind == 1 ? 1 : 0;
                            simg.Width = 13;
                            simg.Height = 11;
                            const qm_matrix place = turned ? qm_matrix{0, sx, sy, 0, 20, 25}
                                                           : qm_matrix{sx, 0, 0, sy, 20, 25};
                            ASSERT_EQ(qm_matrix_invert(&place, &simg.ImageMatrix), 0);
                            const int planes = kind == 1 ? 3 : 1;
                            const uint raster = (uint)((13 * bpc * (kind == 0 ? 3 : 1) + 7) / 8);
                            for (qx_device_printer *p : {full, band}) {
                                erase(p);
                                qx_device_color none;
                                color_unset(&none);
                                qx_image_enum_common_t *info = nullptr;
                                ASSERT_EQ(p->procs.begin_typed_image(p, &pis, nullptr, &simg,
                                                                     nullptr, &none, nullptr, mem(),
                                                                     &info),
                                          0);
                                qx_image_plane_t pl[3];
                                for (int i = 0; i < planes; ++i)
                                    pl[i] = {data.data() + 100 + 300 * i, 0, raster};
                                EXPECT_GE(qx_image_plane_data(info, pl, 11), 0);
                                EXPECT_EQ(qx_image_end(info, true), 0);
                            }
                            pis.set_transfer.gray = nullptr;
                            rc_decrement(tmap, "record_test");
                            qm_imager_state_release(&pis);
                            EXPECT_EQ(lines(full, 0, H), lines(band, 0, H));
                            for (qx_device_printer *p : {full, band})
                                qm_closedevice(p);
                        }
    rc_decrement_cs(indexed_cs, "record_test");
    rc_decrement_cs(rgb_cs, "record_test");
}

}  // namespace
