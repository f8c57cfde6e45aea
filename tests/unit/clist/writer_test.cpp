// The command-list writer on a banded test printer: band geometry, the page
// end's band files, the command buffer's runs and flushes, state commands,
// recovery, the ICC table, the cropping stack and raw band-file access.
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "clist/clist_fixture.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "color/icc_profile.h"
#include "device/prn_device.h"
#include "halftone/ht_serialize.h"
#include "support/failing_memory.h"

namespace {

using clisttest::no_print;
using clisttest::test_procs;

// 72 dpi; the size is set per test.
const qx_device_printer mono_proto = qdev_prn_device_body(sizeof(qx_device_printer), &test_procs,
                                                          "clisttest", 10, 10, 72, 72, 0, 0, 0, 0,
                                                          qx_dci_black_and_white(), no_print);
const qx_device_printer gray_proto = qdev_prn_device_body(sizeof(qx_device_printer), &test_procs,
                                                          "clisttestg", 10, 10, 72, 72, 0, 0, 0, 0,
                                                          qx_dci_gray(8), no_print);

using Bytes = std::vector<byte>;

struct WriterTest : clisttest::PrinterTest {
    // A banded printer: the buffer of buffer_space bytes (0: the default),
    // bands of band_height rows (0: chosen).
    qx_device_printer *printer(const qx_device_printer &proto, int w, int h, int buffer_space,
                               int band_height, int band_space = 0)
    {
        qx_device_printer *pdev = copy(proto, w, h);
        pdev->space_params.banding_type = QX_BANDING_ALWAYS;
        if (buffer_space != 0)
            pdev->space_params.BufferSpace = buffer_space;
        pdev->space_params.band.BandHeight = band_height;
        pdev->space_params.band.BandBufferSpace = band_space;
        return pdev;
    }
    qx_device_clist *open(qx_device_printer *pdev)
    {
        EXPECT_EQ(qm_opendevice(pdev), 1);
        EXPECT_TRUE(qdev_prn_is_banded(pdev));
        return (qx_device_clist *)pdev;
    }
    static qx_clist_writer *w(qx_device_clist *cdev) { return clist_writer_of(cdev); }
    // The whole command file (select 1) or block file (0).
    static Bytes file(qx_device_clist *cdev, int select)
    {
        const std::int64_t size = clist_data_size(cdev, select);
        Bytes b((size_t)std::max<std::int64_t>(size, 0));
        if (size > 0)
            EXPECT_EQ(clist_get_data(cdev, select, 0, b.data(), (int)size), (int)size);
        clist_data_size(cdev, select);  // back at the end, where the writer goes on
        return b;
    }
    static std::vector<cmd_block> blocks(qx_device_clist *cdev)
    {
        const Bytes b = file(cdev, 0);
        std::vector<cmd_block> v(b.size() / sizeof(cmd_block));
        std::memcpy(v.data(), b.data(), v.size() * sizeof(cmd_block));
        return v;
    }
    static Bytes list_bytes(const cmd_list &l)
    {
        Bytes b;
        for (const cmd_prefix *p = l.head; p != nullptr; p = p->next)
            b.insert(b.end(), (const byte *)(p + 1), (const byte *)(p + 1) + p->size);
        return b;
    }
    static int runs(const cmd_list &l)
    {
        int n = 0;
        for (const cmd_prefix *p = l.head; p != nullptr; p = p->next)
            ++n;
        return n;
    }
};

TEST_F(WriterTest, TileCacheSizeFollowsTheTargetsLevels)
{
    // Band space 100000: a fifth is 20000; a 256-level target needs no
    // halftone tiles and keeps three quarters of it.
    struct Case {
        const qx_device_printer *proto;
        uint cache;
    } cases[] = {{&mono_proto, 20000}, {&gray_proto, 15000}};
    for (const Case &c : cases) {
        qx_device_clist *cdev = open(printer(*c.proto, 400, 300, 100000, 0));
        EXPECT_EQ(cdev->page_info.tile_cache_size, c.cache);
        EXPECT_GE(cdev->page_info.tile_cache_size, 1024u);
        EXPECT_LE(cdev->page_info.tile_cache_size, cdev->data_size / 2);
        EXPECT_EQ(cdev->page_info.band_params.BandBufferSpace, 100000);
        EXPECT_GT(cdev->page_info.band_params.BandHeight, 0);
    }
    // A small buffer: at least 1024 bytes, at most half the buffer.
    qx_device_clist *small = open(printer(mono_proto, 40, 30, 10000, 0, 4000));
    EXPECT_EQ(small->page_info.tile_cache_size, 1024u);
    qx_device_clist *halved = open(printer(mono_proto, 40, 30, 10000, 0, 0));
    EXPECT_EQ(halved->page_info.tile_cache_size, 2000u);
}

// With disable bit 0x20 the target's parameters head every band of the page
// (the page header); playing them back draws the page and leaves the
// playing device as it is: its size, resolution and open state are its own,
// and a put that closed or resized it would free the buffers being drawn.
TEST_F(WriterTest, PageHeaderIsRecordedAndPlaybackLeavesTheDeviceAlone)
{
    qx_device_printer *pdev = printer(mono_proto, 100, 40, 0, 10);
    pdev->clist_disable_mask = 0x20;
    qx_device_clist *cdev = open(pdev);
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 5, 2, 20, 6, 1), 0);
    ASSERT_EQ(clist_close_writer_and_init_reader(cdev), 0);
    Bytes data;
    ASSERT_EQ(clist_read_band_data(cdev, 0, 0, &data), 0);
    ASSERT_GT(data.size(), 6u + clist_band_data_pad);
    EXPECT_EQ(data[0], cmdop_extend);
    EXPECT_EQ(data[1], cmd_opv_ext_put_params);
    std::int32_t len = 0;
    std::memcpy(&len, &data[2], 4);
    EXPECT_GT(len, 0);
    // Played on a full-page printer of another size: the rectangle is drawn
    // and the printer keeps its own size and stays open.
    qx_device_printer *full = copy(mono_proto, 60, 30);
    full->space_params.banding_type = QX_BANDING_NEVER;
    ASSERT_EQ(qm_opendevice(full), 1);
    ASSERT_FALSE(qdev_prn_is_banded(full));
    ASSERT_EQ(full->procs.fill_rectangle(full, 0, 0, 60, 30, 0), 0);
    EXPECT_EQ(
        clist_playback_band_data(cdev, data.data(), data.size() - clist_band_data_pad, full, 0, 0),
        0);
    EXPECT_EQ(full->width, 60);
    EXPECT_EQ(full->height, 30);
    EXPECT_TRUE(full->is_open);
    byte row[8] = {};
    EXPECT_EQ(qdev_prn_copy_scan_lines(full, 4, row, sizeof row), 1);
    // Pixels 5..24 of line 4 are set: bits 5-7 of byte 0, bytes 1-2, bit 0 of byte 3.
    EXPECT_EQ(row[0], 0x07);
    EXPECT_EQ(row[1], 0xff);
    EXPECT_EQ(row[2], 0xff);
    EXPECT_EQ(row[3], 0x80);
}

TEST_F(WriterTest, TileHashTableAt72Dpi)
{
    // A 20000-byte cache at 72 x 72 dpi: average glyphs of 6 bytes, 666
    // tiles rounded up to 1023 slots, three quarters of them usable.
    qx_device_clist *cdev = open(printer(mono_proto, 400, 300, 100000, 0));
    ASSERT_EQ(cdev->page_info.tile_cache_size, 20000u);
    EXPECT_EQ(w(cdev)->tile_hash_mask, 1023u);
    EXPECT_EQ(w(cdev)->tile_max_count, 768u);
    EXPECT_EQ(w(cdev)->bits.chunks->size, 20000u - 4 * 1024);
}

TEST_F(WriterTest, BandsAndTheirLines)
{
    // 40 lines in bands of 10: four bands; 41 lines: a fifth of one line.
    qx_device_clist *four = open(printer(mono_proto, 100, 40, 0, 10));
    EXPECT_EQ(four->nbands, 4);
    qx_device_clist *five = open(printer(mono_proto, 100, 41, 0, 10));
    EXPECT_EQ(five->nbands, 5);
    int start = -1;
    EXPECT_EQ(clist_get_band(five, 40, &start), 1);
    EXPECT_EQ(start, 40);
    EXPECT_EQ(clist_get_band(five, -3, &start), 10);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(clist_get_band(four, 40, &start), 0) << "beyond the page: no lines";
    EXPECT_EQ(start, 40);
    EXPECT_EQ(clist_get_band(four, 1000, &start), 0);
    EXPECT_EQ(start, 40);
}

TEST_F(WriterTest, TheBandWalkGivesEachBandItsRowsAndStopsAtAnError)
{
    // 45 lines in bands of 10: the last band has 5.
    qx_device_clist *cdev = open(printer(mono_proto, 100, 45, 0, 10));
    qx_clist_writer *writer = w(cdev);
    ASSERT_EQ(clist_band_height(writer), 10);
    struct part {
        int band, y, rows;
        bool operator==(const part &) const = default;
    };
    const struct {
        int y0, y1;
        std::vector<part> parts;
    } cases[] = {
        {0, 10, {{0, 0, 10}}},
        {3, 7, {{0, 3, 4}}},
        {9, 11, {{0, 9, 1}, {1, 10, 1}}},
        {5, 45, {{0, 5, 5}, {1, 10, 10}, {2, 20, 10}, {3, 30, 10}, {4, 40, 5}}},
        {20, 20, {}},
        {30, 25, {}},
    };
    for (const auto &c : cases) {
        std::vector<part> got;
        const int code = clist_for_each_band(writer, c.y0, c.y1, [&](const clist_band_rows &b) {
            EXPECT_EQ(b.pcls, &writer->states[b.band]);
            got.push_back({b.band, b.y, b.rows});
            return 1;  // a positive status goes on to the next band
        });
        EXPECT_EQ(code, 0) << c.y0 << ".." << c.y1;
        EXPECT_EQ(got, c.parts) << c.y0 << ".." << c.y1;
    }
    // The first error ends the walk and is its result.
    int calls = 0;
    const int code = clist_for_each_band(writer, 0, 45, [&](const clist_band_rows &b) {
        ++calls;
        return b.band == 2 ? (int)qm_error_VMerror : 0;
    });
    EXPECT_EQ(code, qm_error_VMerror);
    EXPECT_EQ(calls, 3);
}

TEST_F(WriterTest, BandHeightThatFillsTheBandSpaceIsRangecheck)
{
    // 800 pixels at 1 bit: 100 bytes a row (and a row pointer); 100 rows
    // need more than a band space of 10000 bytes.
    qx_device_printer *pdev = printer(mono_proto, 800, 400, 20000, 100, 10000);
    EXPECT_EQ(qm_opendevice(pdev), qm_error_rangecheck);
    EXPECT_FALSE(pdev->is_open);
    // A band space larger than the buffer cannot be laid out either, and
    // the failure stays as the writer's permanent error.
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 20000, 0));
    cdev->band_params.BandBufferSpace = (std::int32_t)cdev->data_size + 1;
    EXPECT_EQ(clist_reset(cdev), qm_error_rangecheck);
    EXPECT_EQ(w(cdev)->permanent_error, qm_error_rangecheck);
    cdev->band_params.BandBufferSpace = 0;
}

TEST_F(WriterTest, EmptyPageEndWritesEveryBandsEnd)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    ASSERT_EQ(cdev->nbands, 4);
    ASSERT_EQ(clist_end_page(cdev), 0);
    EXPECT_EQ(file(cdev, 1), (Bytes{0x0b, 0x0b, 0x0b, 0x0b}));
    const std::vector<cmd_block> b = blocks(cdev);
    ASSERT_EQ(b.size() * sizeof(cmd_block), 120u);
    const int expect[5][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-1, -1, 4}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(b[i].band_min, expect[i][0]) << i;
        EXPECT_EQ(b[i].band_max, expect[i][1]) << i;
        EXPECT_EQ(b[i].pos, expect[i][2]) << i;
        EXPECT_EQ(b[i].band_complexity.uses_color, 0);
    }
    EXPECT_EQ(cdev->page_info.bfile_end_pos, 120);
    EXPECT_EQ(cdev->page_info.scan_lines_per_colors_used, 10);
    // Finishing without flush keeps the records for the next page; with
    // flush the files are empty again.
    ASSERT_EQ(clist_finish_page(cdev, false), 0);
    EXPECT_EQ(clist_data_size(cdev, 0), 120);
    ASSERT_EQ(clist_end_page(cdev), 0);
    EXPECT_EQ(clist_data_size(cdev, 0), 240) << "a second terminating record";
    ASSERT_EQ(clist_finish_page(cdev, true), 0);
    EXPECT_EQ(clist_data_size(cdev, 0), 0);
    EXPECT_EQ(clist_data_size(cdev, 1), 0);
}

TEST_F(WriterTest, InMemoryBandFilesToo)
{
    qx_device_printer *pdev = printer(mono_proto, 100, 40, 0, 20);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    // Reopen the same device over in-memory band files.
    ASSERT_EQ(clist_close(cdev), 0);
    clist_init_io_procs(cdev, true);
    ASSERT_EQ(clist_open(cdev), 0);
    EXPECT_EQ((byte)cdev->page_info.cfname[0], 0xff);
    ASSERT_EQ(clist_end_page(cdev), 0);
    EXPECT_EQ(file(cdev, 1), (Bytes{0x0b, 0x0b}));
    EXPECT_EQ(clist_data_size(cdev, 0), 72);
}

// A band-file table whose block file reports a write error.
clist_io_procs failing_io;
const clist_io_procs *real_io;
void *failing_file;
int failing_ferror(clist_file_ptr cf)
{
    return cf == failing_file ? qm_error_ioerror : real_io->ferror_code(cf);
}

TEST_F(WriterTest, AFailingBandFileFailsThePageEnd)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    real_io = cdev->page_info.io_procs;
    failing_io = *real_io;
    failing_io.ferror_code = failing_ferror;
    failing_file = cdev->page_info.bfile;
    cdev->page_info.io_procs = &failing_io;
    EXPECT_EQ(clist_end_page(cdev), qm_error_ioerror);
    EXPECT_EQ(cdev->page_info.bfile_end_pos, 0) << "no end recorded";
    cdev->page_info.io_procs = real_io;
}

// The page's profiles and their table go after the bands' data under
// records naming the band after the last, so that no band's reading takes
// them; the reader reads the table back, a profile's serial form by its
// hash and its bytes when a link needs them; a table pointing past the
// command file, or a command file cut short, is an ioerror.
TEST_F(WriterTest, IccProfilesAndTheirTableFollowTheBands)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qmicc_profile *prof = qmicc_profile_new(nullptr, mem(), nullptr, 0);
    ASSERT_NE(prof, nullptr);
    const uint nbytes = 200;
    prof->buffer = qm_alloc_bytes_immovable(prof->memory, nbytes, "writer_test");
    ASSERT_NE(prof->buffer, nullptr);
    for (uint i = 0; i < nbytes; ++i)
        prof->buffer[i] = (byte)(i * 7);
    prof->s.buffer_size = (std::int32_t)nbytes;
    prof->s.num_comps = 3;
    prof->s.hashcode = 0x1122334455667788ull;
    prof->s.hash_is_valid = true;
    EXPECT_EQ(clist_icc_searchtable(cdev, (std::int64_t)prof->s.hashcode), 0);
    const std::int64_t hash = (std::int64_t)prof->s.hashcode;
    ASSERT_EQ(clist_icc_addentry(cdev, hash, prof), 0);
    ASSERT_EQ(clist_icc_addentry(cdev, hash, prof), 0);
    ASSERT_NE(w(cdev)->icc_table, nullptr);
    EXPECT_EQ(w(cdev)->icc_table->tablesize, 1) << "the same profile once";
    EXPECT_EQ(clist_icc_searchtable(cdev, (std::int64_t)prof->s.hashcode), 1);
    EXPECT_EQ(prof->rc.ref_count, 2);
    ASSERT_EQ(clist_end_page(cdev), 0);
    EXPECT_EQ(prof->rc.ref_count, 1) << "written, the table lets it go";
    const std::vector<cmd_block> b = blocks(cdev);
    ASSERT_EQ(b.size(), 7u);
    const std::int64_t serial = (std::int64_t)sizeof(qmicc_serial_t) + nbytes;
    for (int i : {4, 5}) {
        EXPECT_EQ(b[i].band_min, 4);
        EXPECT_EQ(b[i].band_max, 4);
    }
    EXPECT_EQ(b[4].pos, 4) << "the profile after the bands' data";
    EXPECT_EQ(b[5].pos, 4 + serial) << "the table after the profile";
    // The table: a count and one entry of hash, position and size.
    const Bytes cf = file(cdev, 1);
    ASSERT_EQ(cf.size(), 4 + serial + 24);
    std::int32_t count;
    std::uint64_t table_hash;
    std::int64_t pos;
    std::int32_t size;
    const byte *t = cf.data() + b[5].pos;
    std::memcpy(&count, t, 4);
    std::memcpy(&table_hash, t + 4, 8);
    std::memcpy(&pos, t + 12, 8);
    std::memcpy(&size, t + 20, 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(table_hash, 0x1122334455667788ull);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(size, (std::int32_t)serial);
    EXPECT_EQ(b[6].band_min, -1);
    EXPECT_EQ(b[6].pos, (std::int64_t)cf.size());
    // Read back: the serial form found by its hash, the bytes when asked.
    ASSERT_EQ(clist_read_icctable(cdev), 0);
    int found_size = 0;
    EXPECT_EQ(qmicc_search_icc_table(static_cast<const clist_icctable *>(cdev->icc_table),
                                     0x1122334455667788ull, &found_size),
              4);
    EXPECT_EQ(found_size, (int)serial);
    EXPECT_EQ(qmicc_search_icc_table(static_cast<const clist_icctable *>(cdev->icc_table), 0x99,
                                     &found_size),
              -1);
    EXPECT_EQ(found_size, 0);
    qmicc_profile *back = qmicc_read_serial_icc(cdev, 0x1122334455667788ull);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->s.num_comps, 3);
    EXPECT_TRUE(back->s.hash_is_valid);
    ASSERT_EQ(back->s.buffer_size, (std::int32_t)nbytes);
    EXPECT_EQ(back->buffer, nullptr) << "the bytes stay in the band files";
    EXPECT_EQ(back->dev, (qx_device *)cdev);
    // These bytes are no profile a handle opens from, but they are read.
    EXPECT_EQ(qmicc_get_profile_handle_clist(back, mem()), nullptr);
    ASSERT_NE(back->buffer, nullptr);
    EXPECT_EQ(Bytes(back->buffer, back->buffer + nbytes),
              Bytes(prof->buffer, prof->buffer + nbytes));
    qmicc_profile_reference(back, -1);
    EXPECT_EQ(qmicc_read_serial_icc(cdev, 0x99), nullptr);
    EXPECT_NE(cdev->icc_cache_cl, nullptr) << "the bands link through the reader's cache";
    clist_release_reader_icc(cdev);
    // A chunk read past the command file's end is an ioerror.
    byte chunk[8];
    EXPECT_EQ(clist_read_chunk(cdev, 4, 8, chunk), 0);
    EXPECT_EQ(clist_read_chunk(cdev, (std::int64_t)cf.size() - 4, 8, chunk), qm_error_ioerror);
    // The command file cut short within the profile's bytes.
    {
        const Bytes whole = file(cdev, 1);
        const clist_io_procs *io = cdev->page_info.io_procs;
        ASSERT_EQ(truncate(cdev->page_info.cfname, 4 + serial / 2), 0);
        EXPECT_EQ(clist_read_icctable(cdev), qm_error_ioerror);
        EXPECT_EQ(cdev->icc_table, nullptr);
        EXPECT_EQ(qmicc_read_serial_icc(cdev, 0x1122334455667788ull), nullptr);
        // Whole again.
        ASSERT_GE(io->fseek(cdev->page_info.cfile, 0, 0, cdev->page_info.cfname), 0);
        ASSERT_EQ(io->fwrite_chars(whole.data(), (uint)whole.size(), cdev->page_info.cfile),
                  (int)whole.size());
        ASSERT_EQ(clist_read_icctable(cdev), 0);
        clist_release_reader_icc(cdev);
    }
    // The entry's profile moved past the end of the command file.
    const std::int64_t far = (std::int64_t)cf.size() + 100;
    const clist_io_procs *io = cdev->page_info.io_procs;
    ASSERT_GE(io->fseek(cdev->page_info.cfile, b[5].pos + 12, 0, cdev->page_info.cfname), 0);
    ASSERT_EQ(io->fwrite_chars(&far, 8, cdev->page_info.cfile), 8);
    EXPECT_EQ(clist_read_icctable(cdev), qm_error_ioerror);
    EXPECT_EQ(cdev->icc_table, nullptr);
    qmicc_profile_reference(prof, -1);
}

TEST_F(WriterTest, CommandsShareRunsUntilAnotherListComesBetween)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    byte *a = cmd_put_op(cl, &cl->states[0], 2);
    byte *b = cmd_put_op(cl, &cl->states[0], 3);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(b, a + 2) << "the same run";
    EXPECT_EQ(runs(cl->states[0].list), 1);
    ASSERT_NE(cmd_put_op(cl, &cl->states[1], 1), nullptr);
    ASSERT_NE(cmd_put_op(cl, &cl->states[0], 1), nullptr);
    EXPECT_EQ(runs(cl->states[0].list), 2);
    EXPECT_EQ(runs(cl->states[1].list), 1);
    EXPECT_EQ(cl->ins_count, 3u) << "three runs in all";
    EXPECT_EQ(cl->states[0].list.head->size, 5u);
}

TEST_F(WriterTest, AnAllBandsCommandAfterBandCommandsFlushesFirst)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    byte *p = cmd_put_op(cl, &cl->states[2], 1);
    ASSERT_NE(p, nullptr);
    *p = cmdop_enable_clip;
    p = cmd_put_range_op(cl, 0, cdev->nbands - 1, 1);
    ASSERT_NE(p, nullptr);
    *p = cmdop_disable_lop;
    // Band 2's command reached the files before the all-bands one.
    std::vector<cmd_block> b = blocks(cdev);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].band_min, 2);
    EXPECT_EQ(file(cdev, 1), (Bytes{cmdop_enable_clip, cmdop_end_run}));
    EXPECT_EQ(cl->states[2].list.head, nullptr);
    ASSERT_EQ(clist_end_page(cdev), 0);
    b = blocks(cdev);
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(b[1].band_min, 0);
    EXPECT_EQ(b[1].band_max, 3) << "then the all-bands list";
    EXPECT_EQ(b[1].pos, 2);
    EXPECT_EQ(file(cdev, 1),
              (Bytes{cmdop_enable_clip, 0, cmdop_disable_lop, 0, 0x0b, 0x0b, 0x0b, 0x0b}));
}

TEST_F(WriterTest, StateCommands)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    qx_clist_band_state *b0 = &cl->states[0];
    // The same non-default operation twice: the set both times, the enable once.
    ASSERT_EQ(cmd_update_lop(cl, b0, 0xcc), 0);
    ASSERT_EQ(cmd_update_lop(cl, b0, 0xcc), 0);
    EXPECT_EQ(list_bytes(b0->list), (Bytes{0x06, 0x0c, 0x03, 0x07, 0x06, 0x0c, 0x03}));
    EXPECT_EQ(b0->lop_enabled, 1);
    // Back to the default: disabled once.
    ASSERT_EQ(cmd_update_lop(cl, b0, qm_lop_default), 0);
    ASSERT_EQ(cmd_update_lop(cl, b0, qm_lop_default), 0);
    EXPECT_EQ(list_bytes(b0->list).back(), 0x08);
    EXPECT_EQ(list_bytes(b0->list).size(), 8u);

    qx_clist_band_state *b1 = &cl->states[1];
    ASSERT_EQ(cmd_put_color(cl, b1, &clist_select_color1, 0, &b1->colors[1]), 0);
    ASSERT_EQ(cmd_put_color(cl, b1, &clist_select_color1, 0, &b1->colors[1]), 0);
    ASSERT_EQ(cmd_set_tile_colors(cl, b1, 1, qx_no_color_index), 0);
    ASSERT_EQ(cmd_set_tile_phase(cl, b1, 3, 200), 0);
    ASSERT_EQ(cmd_put_enable_clip(cl, b1, true), 0);
    EXPECT_EQ(list_bytes(b1->list), (Bytes{0x21, 0x05, 0x10, 0x01, 0x02, 0x03, 0xc8, 0x01, 0xd7}));
    EXPECT_EQ(b1->tile_phase.x, 3);
    EXPECT_EQ(b1->tile_phase.y, 200);
    EXPECT_EQ(b1->clip_enabled, 1);
}

TEST_F(WriterTest, ChangedStateIsSentOnceToEachBand)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    qm_imager_state pis = clist_imager_state_initial;
    uint unknown = 0;
    const qm_fixed_point adjust = {128, 128};
    cmd_check_fill_known(cl, &pis, 1.0, &adjust, nullptr, &unknown);
    EXPECT_EQ(unknown, 0u) << "the initial state is known";
    pis.stroke_adjust = 1;
    const qm_fixed_point zero_adjust = {0, 0};
    cmd_check_fill_known(cl, &pis, 0.5, &zero_adjust, nullptr, &unknown);
    EXPECT_EQ(unknown, (uint)(cj_ac_sa_known | flatness_known | fill_adjust_known));
    for (int i = 0; i < cdev->nbands; ++i)
        EXPECT_EQ(cl->states[i].known, initial_known & ~unknown) << i;
    ASSERT_EQ(cmd_write_unknown(cl, &cl->states[0], fill_known), 0);
    Bytes expect = {cmdop_misc2, 0x06, 0x01};  // curve join -1 + 1, stroke adjust
    const float half = 0.5f;
    expect.insert(expect.end(), (const byte *)&half, (const byte *)&half + 4);
    expect.insert(expect.end(), {cmdop_fill_adjust, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(list_bytes(cl->states[0].list), expect);
    EXPECT_EQ(cl->states[0].known, initial_known);
    ASSERT_EQ(cmd_write_unknown(cl, &cl->states[0], fill_known), 0);
    EXPECT_EQ(list_bytes(cl->states[0].list).size(), expect.size()) << "nothing more";
}

TEST_F(WriterTest, AClipOfRectanglesIsSentToTheBandsItTouches)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    qx_clip_path cp;
    ASSERT_EQ(qx_cpath_init_local(&cp, mem()), 0);
    qm_fixed_rect box = {{10 << 8, 5 << 8}, {30 << 8, 25 << 8}};
    ASSERT_EQ(qx_cpath_from_rectangle(&cp, &box), 0);
    ASSERT_FALSE(cp.path_valid);
    qm_imager_state pis = clist_imager_state_initial;
    uint unknown = 0;
    const qm_fixed_point adjust = {128, 128};
    cmd_check_fill_known(cl, &pis, 1.0, &adjust, &cp, &unknown);
    EXPECT_EQ(unknown, (uint)clip_path_known);
    ASSERT_EQ(cmd_write_unknown(cl, &cl->states[0], fill_known), 0);
    ASSERT_EQ(cmd_write_unknown(cl, &cl->states[3], fill_known), 0);
    // Band 0 (lines 0 to 9) gets the rectangle, band 3 (30 to 39) an empty clip.
    EXPECT_EQ(list_bytes(cl->states[0].list),
              (Bytes{cmdop_begin_clip, 0x40, 0x8a, 0x94, 0x85, 0x94, cmdop_end_clip}));
    EXPECT_EQ(list_bytes(cl->states[3].list), (Bytes{cmdop_begin_clip, cmdop_end_clip}));
    for (int b : {0, 3}) {
        EXPECT_EQ(cl->states[b].clip_enabled, 1);
        EXPECT_EQ(cl->states[b].known, initial_known);
    }
    EXPECT_EQ(cl->states[1].known, initial_known & ~clip_path_known) << "not sent yet";
    // The same clip again: nothing changes.
    unknown = 0;
    cmd_check_fill_known(cl, &pis, 1.0, &adjust, &cp, &unknown);
    EXPECT_EQ(unknown, 0u);
    qx_cpath_free(&cp, "test");
}

TEST(CompactMatrix, WrittenAndReadBack)
{
    const qm_matrix cases[] = {{300.0f / 72, 0, 0, -300.0f / 72, 0, 3300},
                               {1, 2, 3, 4, 5, 6},
                               {0, 0, 0, 0, 0, 0},
                               {2, 0.5f, -0.5f, 2, 0, -7}};
    for (const qm_matrix &m : cases) {
        byte buf[qx_matrix_max_encoded + 4] = {};
        const int len = cmd_write_ctm_return_length(&m);
        ASSERT_LE(len, qx_matrix_max_encoded);
        EXPECT_EQ(cmd_write_ctm(&m, buf, len), buf + len);
        qm_matrix back{};
        EXPECT_EQ(cmd_read_matrix(&back, buf), buf + len);
        EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0) << m.xx << " " << m.ty;
    }
}

int free_up_nothing(qx_device *, bool) { return 0; }

TEST_F(WriterTest, APartialPageFlushStartsTheBandsAgain)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    qm_imager_state pis = clist_imager_state_initial;
    pis.alpha = 0x8000;
    pis.blend_mode = 3;
    uint unknown = 0;
    const qm_fixed_point adjust = {64, 64};
    cmd_check_fill_known(cl, &pis, 2.0, &adjust, nullptr, &unknown);
    ASSERT_EQ(cmd_put_color(cl, &cl->states[1], &clist_select_color0, 1, &cl->states[1].colors[0]),
              0);
    // Without a free-up procedure there is nothing to recover.
    EXPECT_EQ(clist_VMerror_recover_flush(cdev, qm_error_VMerror), qm_error_VMerror);
    cdev->free_up_bandlist_memory = free_up_nothing;
    ASSERT_EQ(clist_VMerror_recover_flush(cdev, qm_error_VMerror), 0);
    for (int i = 0; i < cdev->nbands; ++i) {
        EXPECT_EQ(cl->states[i].known, 0x3fff) << i;
        EXPECT_EQ(cl->states[i].colors[0], qx_no_color_index) << "colours are sent again";
    }
    const qm_imager_state &s = cl->imager_state, &i0 = clist_imager_state_initial;
    EXPECT_EQ(s.alpha, i0.alpha);
    EXPECT_EQ(s.blend_mode, i0.blend_mode);
    EXPECT_EQ(s.flatness, i0.flatness);
    EXPECT_EQ(s.fill_adjust.x, i0.fill_adjust.x);
    EXPECT_EQ(s.line_params.curve_join, -1);
    EXPECT_EQ(std::memcmp(&s.ctm, &i0.ctm, sizeof s.ctm), 0);
    EXPECT_EQ(i0.logical_op, 252);
    EXPECT_EQ(i0.line_params.miter_limit, 10.0f);
    EXPECT_FLOAT_EQ(i0.ctm.xx, 300.0f / 72);
    EXPECT_FLOAT_EQ(i0.ctm.yy, -300.0f / 72);
    EXPECT_EQ(clist_data_size(cdev, 1), 0) << "new, empty band files";
    cdev->free_up_bandlist_memory = nullptr;
}

TEST_F(WriterTest, DeviceParametersForAllBands)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    devtest::Params p(mem());
    p.i("Alpha", 7);
    qm_c_param_list_read(&p.list);
    ASSERT_EQ(cmd_put_params(cl, p.pl()), 0);
    const Bytes b = list_bytes(cl->band_range_list);
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(b[0], cmdop_extend);
    EXPECT_EQ(b[1], cmd_opv_ext_put_params);
    std::int32_t len;
    std::memcpy(&len, b.data() + 2, 4);
    EXPECT_EQ((size_t)len + 6, b.size());
    // A list longer than the local buffer is serialised twice, in place.
    devtest::Params big(mem());
    big.s("Long", std::string(700, 'q'));
    qm_c_param_list_read(&big.list);
    ASSERT_EQ(cmd_put_params(cl, big.pl()), 0);
    const Bytes b2 = list_bytes(cl->band_range_list);
    EXPECT_GT(b2.size(), b.size() + 700);
    EXPECT_EQ(std::string((const char *)b2.data() + b2.size() - 701, 700), std::string(700, 'q'));
}

TEST_F(WriterTest, CroppingStack)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    EXPECT_EQ(clist_writer_check_empty_cropping_stack(cdev), 0);
    EXPECT_EQ(clist_writer_pop_cropping(cdev), qm_error_unregistered);
    ASSERT_EQ(clist_writer_push_cropping(cdev, 5, 10), 0);
    EXPECT_EQ(cl->cropping_min, 5);
    EXPECT_EQ(cl->cropping_max, 15);
    ASSERT_EQ(clist_writer_push_cropping(cdev, 0, 12), 0);
    EXPECT_EQ(cl->cropping_min, 5);
    EXPECT_EQ(cl->cropping_max, 12);
    EXPECT_EQ(clist_writer_check_empty_cropping_stack(cdev), qm_error_unregistered);
    ASSERT_EQ(clist_writer_pop_cropping(cdev), 0);
    ASSERT_EQ(clist_writer_pop_cropping(cdev), 0);
    EXPECT_EQ(cl->cropping_min, 0);
    EXPECT_EQ(cl->cropping_max, 40);
    EXPECT_EQ(cl->cropping_level, 0);
}

TEST_F(WriterTest, ACroppingPushWithoutMemoryIsVMerror)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    qx_clist_writer *cl = w(cdev);
    qm_test_failing_memory failing;
    qm_memory_t *kept = cdev->bandlist_memory;
    cdev->bandlist_memory = failing.mem();
    failing.fail_all(true);
    EXPECT_EQ(clist_writer_push_no_cropping(cdev), qm_error_VMerror);
    EXPECT_EQ(clist_writer_push_cropping(cdev, 5, 10), qm_error_VMerror);
    EXPECT_EQ(cl->cropping_min, 0) << "the range is unchanged";
    EXPECT_EQ(cl->cropping_max, 40);
    EXPECT_EQ(cl->cropping_level, 0);
    EXPECT_EQ(clist_writer_check_empty_cropping_stack(cdev), 0);
    cdev->bandlist_memory = kept;
}

// A band-file table that cannot open files.
int refuse_fopen(char *, const char *, clist_file_ptr *, qm_memory_t *, qm_memory_t *, bool)
{
    return qm_error_invalidfileaccess;
}

TEST_F(WriterTest, BandFilesThatCannotBeOpenedFailTheOpen)
{
    qx_device_printer *pdev = printer(mono_proto, 100, 40, 0, 10);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    ASSERT_EQ(clist_close(cdev), 0);
    static clist_io_procs refusing;
    refusing = *cdev->page_info.io_procs;
    refusing.fopen = refuse_fopen;
    const clist_io_procs *kept = cdev->page_info.io_procs;
    cdev->page_info.io_procs = &refusing;
    const long before = used();
    EXPECT_EQ(clist_open(cdev), qm_error_invalidfileaccess);
    EXPECT_EQ(cdev->writer, nullptr);
    EXPECT_EQ(used(), before) << "nothing kept";
    cdev->page_info.io_procs = kept;
    ASSERT_EQ(clist_open(cdev), 0);
}

TEST_F(WriterTest, RawBandFileAccessAppendsOnly)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    const byte data[3] = {1, 2, 3};
    EXPECT_EQ(clist_put_data(cdev, 1, 0, data, 3), 3);
    EXPECT_EQ(clist_put_data(cdev, 1, 1, data, 3), qm_error_unregistered) << "not at the end";
    EXPECT_EQ(clist_data_size(cdev, 1), 3);
    byte back[3];
    EXPECT_EQ(clist_get_data(cdev, 1, 1, back, 2), 2);
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(clist_get_data(cdev, 1, 9, back, 1), 0) << "nothing past the end";
}

// A raster operation with a one-colour source: the band gets the
// operation, its enabling and the source as a rectangle; a texture the
// operation needs but the call does not give is a limitcheck.
TEST_F(WriterTest, RasterOperationsRecordTheOperationThenTheSource)
{
    qx_device_clist *cdev = open(printer(mono_proto, 100, 40, 0, 10));
    const qx_color_index scolors[2] = {1, 1};
    ASSERT_EQ(cdev->procs.strip_copy_rop(cdev, nullptr, 0, 0, qx_no_bitmap_id, scolors, nullptr,
                                         nullptr, 0, 0, 5, 5, 0, 0, 0x66),
              0);
    const qx_clist_band_state &b0 = w(cdev)->states[0];
    Bytes got;
    for (const cmd_prefix *p = b0.list.head; p != nullptr; p = p->next)
        got.insert(got.end(), (const byte *)(p + 1), (const byte *)(p + 1) + p->size);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(
        Bytes(got.begin(), got.begin() + 4),
        (Bytes{cmdop_misc, (byte)(cmd_set_misc_lop + (0x66 & 0x3f)), 0x01, cmdop_enable_lop}));
    EXPECT_EQ(got[4] >> 4, cmdop_set_color1 >> 4) << "the source colour";
    EXPECT_EQ(b0.lop_enabled, 1);
    EXPECT_EQ(cdev->procs.strip_copy_rop(cdev, nullptr, 0, 0, qx_no_bitmap_id, scolors, nullptr,
                                         nullptr, 0, 0, 5, 5, 0, 0, 0xf0),
              qm_error_limitcheck)
        << "a texture operation without a texture";
}

TEST(HalftoneBandData, MoreThan64ComponentsIsRangecheck)
{
    const byte data[2] = {0, 65};
    EXPECT_EQ(qx_ht_read_and_install(nullptr, nullptr, data, 2, nullptr), qm_error_rangecheck);
}

}  // namespace
