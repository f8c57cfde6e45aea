// Render threads and saved pages on banded copies of configured printers:
// pages of random rectangles read back with 1 to 8 threads, in page order,
// upwards and out of order, equal the page read on the calling thread and
// from a full-page buffer; the fallbacks when threads cannot start; a band
// that fails; keeping and printing saved pages and their refusals.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clist/clist_fixture.h"
#include "clist/clist_io.h"
#include "clist/clist_writer.h"
#include "device/prn_device.h"

namespace {

using Bytes = std::vector<byte>;

// Walks the device table by index until the name matches and returns the table's own record. The
// name must be that of a configured device. Callers copy the record before they change anything in
// it.
const qx_device_printer &configured(const char *name)
{
    for (int i = 0;; ++i) {
        const qx_device *proto = qm_getdevice(i);
        if (proto == nullptr || std::strcmp(proto->dname, name) == 0)
            return *static_cast<const qx_device_printer *>(proto);
    }
}

struct Rect {
    int x, y, w, h;
    qx_color_index c;
};

// A seeded page of rectangles over the whole device.
std::vector<Rect> random_page(unsigned seed, int width, int height, int depth)
{
    // The page depends only on the arguments: the generator steps the local seed, whose unsigned
    // arithmetic wraps, and drops the low eight bits, which repeat soonest in this kind of
    // generator. The same seed, size and depth thus give the same page to the reference and to the
    // banded device.
    std::vector<Rect> v;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Depth 8 gives 0xff and depth 1 gives 1. From 32 bits up the mask is simply all ones, which
    // also keeps the shift below the width of its type.
    const qx_color_index cmask = depth >= 32 ? ~0ull : (1ull << depth) - 1;
    // The first rectangle covers the whole device, so every pixel has a drawn colour and a second
    // page hides whatever the first one left.
    v.push_back({0, 0, width, height, cmask});
    for (int i = 0; i < 120; ++i) {
        // Each value is drawn in a fixed order: x before y here, then width, height and colour
        // from left to right inside the braces. Moving one of these calls changes every later
        // rectangle.
        const int x = (int)next((unsigned)width), y = (int)next((unsigned)height);
        // Rectangles may run past the right and bottom edges: on a width of 97, x 90 with width 60
        // would end at 150. The device has to clip them and still return 0, which draw() asserts.
        v.push_back(
            {x, y, 1 + (int)next(60), 1 + (int)next(90), (qx_color_index)next(0xffffffu) & cmask});
    }
    return v;
}

// Builds the devices and reads them back line by line. The usual order is printer(),
// qm_opendevice(), draw(), read(), finish(); the settings made by printer() have to be in place
// before the device is opened.
struct ThreadsTest : clisttest::PrinterTest {
    // A copy of the configured printer name: banded at band_height when
    // band_height > 0, else with a full-page buffer.
    qx_device_printer *printer(const char *name, int w, int h, int band_height, int threads)
    {
        qx_device_printer *pdev = copy(configured(name), w, h);
        if (band_height > 0) {
            pdev->space_params.banding_type = QX_BANDING_ALWAYS;
            pdev->space_params.band.BandHeight = band_height;
        } else {
            pdev->space_params.banding_type = QX_BANDING_NEVER;
        }
        pdev->num_render_threads_requested = threads;
        return pdev;
    }
    static void draw(qx_device_printer *pdev, const std::vector<Rect> &page)
    {
        // A failed assertion leaves only this function, not the test that called it; the test goes
        // on and is still marked as failed.
        for (const Rect &r : page)
            ASSERT_EQ(pdev->procs.fill_rectangle(pdev, r.x, r.y, r.w, r.h, r.c), 0);
    }
    // Reads one line as exactly one unpadded raster of bytes, so that lines from a banded device
    // and from a full-page buffer can be compared as whole vectors.
    static Bytes line(qx_device_printer *pdev, int y)
    {
        Bytes b(qx_device_raster(pdev, false) + 8);
        byte *data = nullptr;
        EXPECT_EQ(qdev_prn_get_bits(pdev, y, b.data(), &data), 0) << "line " << y;
        // The device may hand back a pointer to its own storage instead of filling b. Those bytes
        // are copied at once, so the result doesn't depend on what the device does with that
        // storage at the next read.
        if (data != nullptr && data != b.data())
            std::memcpy(b.data(), data, qx_device_raster(pdev, false));
        b.resize(qx_device_raster(pdev, false));
        return b;
    }
    // The lines in the order given.
    static std::vector<Bytes> read(qx_device_printer *pdev, const std::vector<int> &order)
    {
        // Lines are stored by their y and not by the order of reading, so any order can be
        // compared with the same reference. A line that isn't asked for stays empty and so differs
        // from the reference; one read twice keeps the later reading.
        std::vector<Bytes> lines(pdev->height);
        for (int y : order)
            lines[y] = line(pdev, y);
        return lines;
    }
    static std::vector<int> down(int h)
    {
        std::vector<int> v;
        for (int y = 0; y < h; ++y)
            v.push_back(y);
        return v;
    }
    // Ends the page of a banded device before the next one is drawn. A full-page buffer has no
    // command list to finish, so it counts as success.
    static int finish(qx_device_printer *pdev)
    {
        return qdev_prn_is_banded(pdev) ? clist_finish_page(pdev, true) : 0;
    }
    // The page drawn and read in order on a full-page buffer.
    std::vector<Bytes> reference(const char *name, int w, int h, const std::vector<Rect> &page)
    {
        qx_device_printer *full = printer(name, w, h, 0, 0);
        EXPECT_EQ(qm_opendevice(full), 1);
        // Makes sure the expected lines really come from a full-page buffer; otherwise the tests
        // would compare one banded reading with another.
        EXPECT_FALSE(qdev_prn_is_banded(full));
        draw(full, page);
        return read(full, down(h));
    }
};

// With 130 lines, band height 7 makes 19 bands, the last of 4 lines; 16 makes 9, the last of 2; 33
// makes 4, the last of 31; and 1 makes 130. Eight threads on the four-band page are therefore more
// threads than bands.
TEST_F(ThreadsTest, RandomPagesAreTheSameOnAnyNumberOfThreads)
{
    struct Case {
        const char *device;
        int band_height;
    };
    for (const Case c :
         {Case{"pgmraw", 7}, Case{"ppmraw", 16}, Case{"pbmraw", 33}, Case{"ppmraw", 1}}) {
        const int w = 97, h = 130;
        // The probe is never opened. It only supplies the colour depth, which random_page() needs
        // to keep its colours within the pixel size.
        qx_device_printer *probe = printer(c.device, w, h, 0, 0);
        const std::vector<Rect> page =
            random_page(17u + (unsigned)c.band_height, w, h, probe->color_info.depth);
        const std::vector<Bytes> want = reference(c.device, w, h, page);
        // Zero and one stand beside the larger counts so that reading without extra threads is
        // held to the same expected lines.
        for (int threads : {0, 1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(c.device) + " BandHeight " + std::to_string(c.band_height) +
                         " threads " + std::to_string(threads));
            qx_device_printer *pdev = printer(c.device, w, h, c.band_height, threads);
            ASSERT_EQ(qm_opendevice(pdev), 1);
            ASSERT_TRUE(qdev_prn_is_banded(pdev));
            // Two pages: the threads are set up again for the second.
            for (int pass = 0; pass < 2; ++pass) {
                draw(pdev, page);
                EXPECT_EQ(read(pdev, down(h)), want);
                EXPECT_EQ(finish(pdev), 0);
            }
        }
    }
    // Threads that cannot start leave a message in err while the page still reads correctly, so
    // equal lines alone would not show that the fallback was taken. An empty err does.
    EXPECT_EQ(err, "");
}

TEST_F(ThreadsTest, UpwardsAndOutOfOrderReadsEqualOneThread)
{
    const int w = 64, h = 100, bh = 10;  // ten bands
    const std::vector<Rect> page = random_page(5, w, h, 8);
    const std::vector<Bytes> want = reference("pgmraw", w, h, page);
    std::vector<int> up;
    for (int y = h - 1; y >= 0; --y)
        up.push_back(y);
    // Band 1 starts the threads on bands 1 to 4; then band 5, then band 0.
    std::vector<int> jumps = {12, 55, 3};
    for (int y = 0; y < h; ++y)
        jumps.push_back(y);
    for (const std::vector<int> &order : {up, jumps}) {
        qx_device_printer *pdev = printer("pgmraw", w, h, bh, 4);
        ASSERT_EQ(qm_opendevice(pdev), 1);
        draw(pdev, page);
        EXPECT_EQ(read(pdev, order), want);
        EXPECT_EQ(finish(pdev), 0);
    }
    EXPECT_EQ(err, "");
}

TEST_F(ThreadsTest, RequestsOverSeveralBandsComeBandByBand)
{
    const int w = 40, h = 50, bh = 8;
    const std::vector<Rect> page = random_page(9, w, h, 24);
    const std::vector<Bytes> want = reference("ppmraw", w, h, page);
    qx_device_printer *pdev = printer("ppmraw", w, h, bh, 3);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    draw(pdev, page);
    const uint raster = qx_device_raster(pdev, false);
    Bytes all((size_t)raster * h);
    EXPECT_EQ(qdev_prn_copy_scan_lines(pdev, 0, all.data(), (uint)all.size()), h);
    // Lines 5 to 29 in one copy: four bands.
    qx_get_bits_params params{};
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                     QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 |
                     QX_GB_RASTER_STANDARD;
    // Room for 25 lines at the padded raster, because the options ask for the standard raster. The
    // scan line copy above uses the unpadded one, so the two buffers may step from line to line by
    // different amounts.
    Bytes part((size_t)qx_device_raster(pdev, true) * 25);
    params.data[0] = part.data();
    const qm_int_rect rect = {{0, 5}, {w, 30}};
    ASSERT_GE(pdev->procs.get_bits_rectangle(pdev, &rect, &params, nullptr), 0);
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(Bytes(all.begin() + (long)y * raster, all.begin() + (long)(y + 1) * raster),
                  want[y])
            << "line " << y;
    // Page line y is row y - 5 of the copy. Rows are found with the padded raster, but only the
    // unpadded length is compared, so padding bytes don't matter.
    for (int y = 5; y < 30; ++y)
        EXPECT_EQ(Bytes(part.begin() + (long)(y - 5) * qx_device_raster(pdev, true),
                        part.begin() + (long)(y - 5) * qx_device_raster(pdev, true) + raster),
                  want[y])
            << "line " << y;
    EXPECT_EQ(finish(pdev), 0);
}

// The failing open of a clone, and a band buffer that cannot be made for one
// band while fail_band_y is set.
int fail_open(qx_clist_render_thread *) { return qm_error_VMerror; }
// Holds the first line of the band that is to fail, or -1 for none. Render threads read it without
// a lock, so the test changes it only while none are running: before the first read of a page, and
// after the pool is gone.
int fail_band_y = -1;
// Fails only for the chosen band and only when an allocator is passed. All other calls go to the
// default function, so the neighbouring bands render as usual.
int create_failing(qx_device **pbdev, qx_device *target, int y, const qx_render_plane_t *plane,
                   qm_memory_t *mem, qx_colors_used_t *usage)
{
    if (y == fail_band_y && mem != nullptr)
        return qm_error_limitcheck;
    return qx_default_create_buf_device(pbdev, target, y, plane, mem, usage);
}
// Opens the clone in the default way and then replaces the buffer function in the clone alone. The
// printer itself keeps its own function, so the calling thread can still render after a thread has
// failed.
int open_failing_clone(qx_clist_render_thread *t)
{
    const int code = qx_default_open_render_device(t);
    if (code >= 0) {
        ((qx_device_clist *)t->cdev)->buf_procs.create_buf_device = create_failing;
    }
    return code;
}

TEST_F(ThreadsTest, ThreadsThatCannotStartLeaveTheCallingThread)
{
    const int w = 30, h = 40;
    const std::vector<Rect> page = random_page(3, w, h, 8);
    const std::vector<Bytes> want = reference("pgmraw", w, h, page);
    // A device whose name has no prototype.
    {
        qx_device_printer *pdev = printer("pgmraw", w, h, 10, 2);
        // Only this copy is renamed. The lookup by name then finds no prototype to clone, while
        // the device itself still opens, records and reads its page.
        pdev->dname = "noproto";
        ASSERT_EQ(qm_opendevice(pdev), 1);
        draw(pdev, page);
        EXPECT_EQ(read(pdev, down(h)), want);
        EXPECT_EQ(finish(pdev), 0);
        EXPECT_NE(err.find("Could not find prototype device. Rendering threads not started.\n"),
                  std::string::npos)
            << err;
    }
    // A clone that cannot be made.
    err.clear();
    {
        qx_device_printer *pdev = printer("pgmraw", w, h, 10, 2);
        // The failure shows neither in the result of opening the printer nor in the lines read.
        // The only trace is the message, whose -25 is the value of qm_error_VMerror returned by
        // fail_open.
        pdev->printer_procs.open_render_device = fail_open;
        ASSERT_EQ(qm_opendevice(pdev), 1);
        draw(pdev, page);
        EXPECT_EQ(read(pdev, down(h)), want);
        EXPECT_EQ(finish(pdev), 0);
        EXPECT_NE(err.find("Rendering threads not started, code=-25.\n"), std::string::npos) << err;
    }
}

TEST_F(ThreadsTest, AFailingBandReturnsItsErrorAndTheNextPageRenders)
{
    const int w = 30, h = 60, bh = 10;
    const std::vector<Rect> page = random_page(11, w, h, 8);
    const std::vector<Bytes> want = reference("pgmraw", w, h, page);
    qx_device_printer *pdev = printer("pgmraw", w, h, bh, 3);
    pdev->printer_procs.open_render_device = open_failing_clone;
    ASSERT_EQ(qm_opendevice(pdev), 1);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    draw(pdev, page);
    fail_band_y = 20;  // band 2, rendered by a thread
    Bytes b(qx_device_raster(pdev, false) + 8);
    EXPECT_EQ(qdev_prn_get_bits(pdev, 0, b.data(), nullptr), 0);
    EXPECT_EQ(qdev_prn_get_bits(pdev, 10, b.data(), nullptr), 0);
    EXPECT_EQ(qdev_prn_get_bits(pdev, 20, b.data(), nullptr), qm_error_limitcheck);
    EXPECT_EQ(cdev->render_pool, nullptr);  // every thread joined and gone
    // The rest of the page is read on the calling thread.
    EXPECT_EQ(line(pdev, 30), want[30]);
    EXPECT_EQ(finish(pdev), 0);
    // Cleared only after the failed page is finished, so the second page meets no failing band.
    fail_band_y = -1;
    draw(pdev, page);
    EXPECT_EQ(read(pdev, down(h)), want);
    // The pool exists again, so the second page was rendered by threads: one failed band does not
    // keep the device on the calling thread for later pages.
    EXPECT_NE(cdev->render_pool, nullptr);
    EXPECT_EQ(finish(pdev), 0);
}

// ---- Saved pages ----------------------------------------------------------------

std::vector<Bytes> *printed_lines;
// Takes the place of the page printing function and collects lines instead of writing to the
// stream. A plain function pointer cannot carry the fixture, hence the global pointer. Lines are
// appended, so a test that prints more than once has to clear the vector in between.
int print_lines(qx_device_printer *pdev, FILE *)
{
    for (int y = 0; y < pdev->height; ++y)
        printed_lines->push_back(ThreadsTest::line(pdev, y));
    return 0;
}

// Adds a changed prototype whose printed pages land in memory, where their pixels can be checked.
// The devices of these tests are copies of that prototype.
struct SavedPagesTest : ThreadsTest {
    std::vector<Bytes> printed;
    // pgmraw whose pages go to printed, in storage of its whole record.
    std::vector<std::max_align_t> proto_storage;
    qx_device_printer *proto_ptr = nullptr;
    qx_device_printer &proto_ref() { return *proto_ptr; }
    void SetUp() override
    {
        ThreadsTest::SetUp();
        const qx_device_printer &pgm = configured("pgmraw");
        // The record may be larger than qx_device_printer, so its own params_size decides how much
        // is copied. Whole aligned units are allocated and one more covers the remainder: with
        // units of 16, a record of 1000 bytes gets 63 units, or 1008 bytes.
        proto_storage.resize(pgm.params_size / sizeof(std::max_align_t) + 1);
        std::memcpy(proto_storage.data(), &pgm, pgm.params_size);
        // Points into the vector, so proto_storage must not be resized after this.
        proto_ptr = reinterpret_cast<qx_device_printer *>(proto_storage.data());
        proto_ptr->printer_procs.print_page = print_lines;
        proto_ptr->printer_procs.print_page_copies = qx_default_print_page_copies;
        // Set anew for each test, because googletest makes a new fixture object, and with it a new
        // vector, every time.
        printed_lines = &printed;
    }
    qx_device_printer *banded(int w, int h, int bh, bool in_memory = false)
    {
        qx_device_printer *pdev = copy(proto_ref(), w, h);
        pdev->space_params.banding_type = QX_BANDING_ALWAYS;
        pdev->space_params.band.BandHeight = bh;
        // The bands are laid out for twice the page width, so that two such pages fit side by side
        // on a sheet of width 2 * w using the same band parameters.
        pdev->space_params.band.BandWidth = 2 * w;
        EXPECT_EQ(qm_opendevice(pdev), 1);
        // Opening the device has already opened the list with the default file functions. It is
        // closed with those same functions before they are switched to memory, then opened again;
        // a file must not be opened by one set and closed by the other.
        if (in_memory) {
            qx_device_clist *cdev = (qx_device_clist *)pdev;
            EXPECT_EQ(clist_close(cdev), 0);
            clist_init_io_procs(cdev, true);
            EXPECT_EQ(clist_open(cdev), 0);
        }
        return pdev;
    }
    // Asks through the device's own file functions, so the same check works for lists on disk and
    // in memory. The name is copied because fopen gets a writable buffer. The file is closed
    // without being deleted, so looking changes nothing.
    static bool file_exists(qx_device_printer *pdev, const char *name)
    {
        void *f = nullptr;
        char fname[CLIST_FNAME_SIZE];
        std::strcpy(fname, name);
        const clist_io_procs *io = ((qx_device_clist *)pdev)->page_info.io_procs;
        if (io->fopen(fname, "r", &f, pdev->memory, pdev->memory, false) < 0)
            return false;
        io->fclose(f, fname, false);
        return true;
    }
};

TEST_F(SavedPagesTest, TwoSavedPagesPrintSideBySide)
{
    for (bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "in memory" : "on disk");
        // print_lines() appends, so without this the second round would count the lines of the
        // first as well.
        printed.clear();
        const int w = 20, h = 30;
        // Two pages recorded at the page's width; the sheet is twice as wide.
        qx_device_printer *rec = banded(w, h, 8, in_memory);
        qx_saved_page left{}, right{};
        ASSERT_EQ(rec->procs.fill_rectangle(rec, 0, 0, w, h, 0x40), 0);
        ASSERT_EQ(rec->procs.fill_rectangle(rec, 2, 3, 5, 20, 0x10), 0);
        // Saving hands the recorded files over to left, and the same device then records the right
        // page into files of its own.
        ASSERT_EQ(qdev_prn_save_page(rec, &left, 1), 0);
        ASSERT_EQ(rec->procs.fill_rectangle(rec, 0, 0, w, h, 0xc0), 0);
        ASSERT_EQ(rec->procs.fill_rectangle(rec, 10, 25, 10, 5, 0x20), 0);
        ASSERT_EQ(qdev_prn_save_page(rec, &right, 1), 0);
        EXPECT_TRUE(file_exists(rec, left.info.cfname));
        // The sheet: the same device twice as wide, over the same buffer size.
        qx_device_printer *sheet = copy(proto_ref(), 2 * w, h);
        sheet->space_params.banding_type = QX_BANDING_ALWAYS;
        // Band parameters and buffer size are both taken from the recording, because the saved
        // commands were split into bands by them. The assertion after opening checks that the
        // sheet really got the same buffer size.
        sheet->space_params.band = left.info.band_params;
        sheet->space_params.BufferSpace = rec->buffer_space;
        ASSERT_EQ(qm_opendevice(sheet), 1);
        if (in_memory) {
            qx_device_clist *cdev = (qx_device_clist *)sheet;
            ASSERT_EQ(clist_close(cdev), 0);
            clist_init_io_procs(cdev, true);
            ASSERT_EQ(clist_open(cdev), 0);
        }
        ASSERT_EQ(sheet->buffer_space, rec->buffer_space);
        const qx_placed_page pages[2] = {{&left, {0, 0}}, {&right, {w, 0}}};
        // The names are copied first because printing empties them in the saved pages, and the
        // copies are needed to check that the files are gone.
        const std::string left_cfname = left.info.cfname, right_bfname = right.info.bfname;
        sheet->file = std::tmpfile();
        ASSERT_EQ(qdev_prn_render_pages(sheet, pages, 2), 0);
        std::fclose(sheet->file);
        // The test closed the stream itself, so the device must not keep a pointer to it.
        sheet->file = nullptr;
        ASSERT_EQ(printed.size(), (size_t)h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 2 * w; ++x) {
                // One byte is one pixel. The left mark at 2,3 of size 5 by 20 covers x 2 to 6 and
                // y 3 to 22. The right page starts at x 20, so its mark at 10,25 shows at x 30 to
                // 39 and y 25 to 29 of the sheet.
                byte want = x < w ? (x >= 2 && x < 7 && y >= 3 && y < 23 ? 0x10 : 0x40)
                                  : (x >= w + 10 && y >= 25 ? 0x20 : 0xc0);
                ASSERT_EQ(printed[y][x], want) << "x " << x << " y " << y;
            }
        // The files are gone, and the pages name none.
        EXPECT_FALSE(file_exists(rec, left_cfname.c_str()));
        EXPECT_FALSE(file_exists(rec, right_bfname.c_str()));
        EXPECT_STREQ(left.info.cfname, "");
        EXPECT_STREQ(right.info.bfname, "");
    }
}

TEST_F(SavedPagesTest, PagesThatDoNotMatchAreRefused)
{
    const int w = 20, h = 30;
    qx_device_printer *rec = banded(w, h, 8);
    qx_saved_page page{};
    ASSERT_EQ(rec->procs.fill_rectangle(rec, 0, 0, w, h, 0x40), 0);
    ASSERT_EQ(qdev_prn_save_page(rec, &page, 1), 0);
    qx_device_printer *sheet = copy(proto_ref(), 2 * w, h);
    sheet->space_params.banding_type = QX_BANDING_ALWAYS;
    sheet->space_params.band = page.info.band_params;
    sheet->space_params.BufferSpace = rec->buffer_space;
    ASSERT_EQ(qm_opendevice(sheet), 1);
    // The page has the full height of the sheet, so an offset of one line down would push its last
    // line off the sheet and shift it against the bands.
    const qx_placed_page low[1] = {{&page, {0, 1}}};
    EXPECT_EQ(qdev_prn_render_pages(sheet, low, 1), qm_error_rangecheck);
    EXPECT_EQ(qdev_prn_render_pages(sheet, low, 0), qm_error_rangecheck);
    EXPECT_EQ(qdev_prn_render_pages(sheet, nullptr, 1), qm_error_rangecheck);
    // Recorded at another width.
    const qx_placed_page placed[1] = {{&page, {0, 0}}};
    EXPECT_EQ(qdev_prn_render_pages(rec, placed, 1), qm_error_rangecheck);
    // A refusal comes before anything is printed or deleted, so the caller still owns the page and
    // can print it properly, as happens below.
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(file_exists(rec, page.info.cfname));
    EXPECT_TRUE(file_exists(rec, page.info.bfname));
    // A page that matches prints, and its files go.
    sheet->file = std::tmpfile();
    EXPECT_EQ(qdev_prn_render_pages(sheet, placed, 1), 0);
    std::fclose(sheet->file);
    sheet->file = nullptr;
    EXPECT_EQ(printed.size(), (size_t)h);
    EXPECT_STREQ(page.info.cfname, "");
}

TEST_F(SavedPagesTest, APageNotPrintedIsReleased)
{
    for (bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "in memory" : "on disk");
        qx_device_printer *rec = banded(20, 30, 8, in_memory);
        qx_saved_page page{};
        ASSERT_EQ(rec->procs.fill_rectangle(rec, 0, 0, 20, 30, 0x40), 0);
        ASSERT_EQ(qdev_prn_save_page(rec, &page, 1), 0);
        // Releasing empties the names in the page, so copies are kept for the checks that follow.
        const std::string cfname = page.info.cfname, bfname = page.info.bfname;
        ASSERT_TRUE(file_exists(rec, cfname.c_str()));
        qdev_prn_release_page(rec, &page);
        EXPECT_FALSE(file_exists(rec, cfname.c_str()));
        EXPECT_FALSE(file_exists(rec, bfname.c_str()));
        // Released twice, or after printing: nothing left to delete.
        qdev_prn_release_page(rec, &page);
        EXPECT_STREQ(page.info.cfname, "");
        // The device's own page is untouched.
        EXPECT_TRUE(file_exists(rec, ((qx_device_clist *)rec)->page_info.cfname));
    }
}

TEST_F(SavedPagesTest, SavingNeedsBandsAndAShortName)
{
    const int w = 20, h = 30;
    qx_saved_page page{};
    qx_device_printer *full = copy(proto_ref(), w, h);
    full->space_params.banding_type = QX_BANDING_NEVER;
    ASSERT_EQ(qm_opendevice(full), 1);
    EXPECT_EQ(qdev_prn_save_page(full, &page, 1), qm_error_rangecheck);
    qx_device_printer *rec = banded(w, h, 8);
    // The saved page stores the device name, and nine characters are one too many: this name is
    // refused, while the eight of the later one are accepted.
    rec->dname = "ninechars";
    ASSERT_EQ(rec->procs.fill_rectangle(rec, 0, 0, w, h, 0x40), 0);
    const std::string cfname = ((qx_device_clist *)rec)->page_info.cfname;
    EXPECT_EQ(qdev_prn_save_page(rec, &page, 1), qm_error_limitcheck);
    // Still the same page, recorded in the same files.
    EXPECT_EQ(std::string(((qx_device_clist *)rec)->page_info.cfname), cfname);
    // The list is still open after the refusal, so the device can go on with the page and save it
    // again under a shorter name.
    EXPECT_NE(((qx_device_clist *)rec)->page_info.cfile, nullptr);
    rec->dname = "eightchr";
    EXPECT_EQ(qdev_prn_save_page(rec, &page, 3), 0);
    EXPECT_STREQ(page.dname, "eightchr");
    EXPECT_EQ(page.num_copies, 3);
    // A saved page keeps the names of its files but no open handle. The name equals the one noted
    // before saving: the recording's own files are taken over, not copied.
    EXPECT_EQ(page.info.cfile, nullptr);
    EXPECT_EQ(std::string(page.info.cfname), cfname);
    const clist_io_procs *io = ((qx_device_clist *)rec)->page_info.io_procs;
    // This page is neither printed nor released, so the test deletes both files itself, and the
    // zero results show that they were still there.
    EXPECT_EQ(io->unlink(rec->memory, page.info.cfname), 0);
    EXPECT_EQ(io->unlink(rec->memory, page.info.bfname), 0);
}

}  // namespace
