// The ESC/Page devices below PostScript: the model table's columns, the line
// state, dash and colour procedures, the mask cache of the colour models and
// the bit offset of bitmaps. Each case opens a model on a scratch file and
// reads what one call writes to a string stream put in place of the
// device's output stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "device/dcolor.h"
#include "device/device_fixture.h"
#include "device/imager_head.h"
#include "printers/common/vector_printer.h"
#include "printers/escv/dev_escv.h"
#include "stream/iodev.h"
#include "stream/stream.h"

namespace {

using Bytes = std::string;

// Counts the places where what begins in in. The search moves on by one byte, so overlapping
// matches count as well, and zero bytes in the image data do not end it.
int count(const Bytes &in, const Bytes &what)
{
    int n = 0;
    for (size_t at = in.find(what); at != Bytes::npos; at = in.find(what, at + 1))
        ++n;
    return n;
}

struct EscvTest : devtest::DeviceTest {
    std::string path;
    // Null until open() has made its copy; TearDown relies on that to leave a case that never
    // opened a device alone.
    qx_device_escv *edev = nullptr;

    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        char tmpl[] = "/tmp/qm_escv_XXXXXX";
        // mkstemp creates the file and replaces the six X in tmpl. The descriptor is closed at
        // once, as the device opens the file by its name.
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        // The order matters: the device is closed while its memory exists, then given up, then the
        // file is removed, and the base class goes last because the device was allocated from its
        // memory. is_open is tested because opening may have failed after the copy was made.
        if (edev != nullptr) {
            if (edev->is_open)
                qm_closedevice(edev);
            qx_device_retain(edev, false);
        }
        std::remove(path.c_str());
        DeviceTest::TearDown();
    }
    void open(const qx_device_escv &proto)
    {
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        // Stored before the device is opened, so that TearDown cleans up even if opening fails.
        // The file name has to be in place before that call too.
        edev = static_cast<qx_device_escv *>(dev);
        std::snprintf(edev->fname, sizeof edev->fname, "%s", path.c_str());
        ASSERT_GE(qm_opendevice(dev), 0);
        // Begin the page, so that the calls below write only their own bytes.
        (void)written([&] { qdev_vector_stream(edev); });
    }
    // What f writes through the device's output stream.
    Bytes written(const std::function<void()> &f)
    {
        // One static buffer serves all calls, which keeps a megabyte off the stack. The result is
        // copied out before returning, so it survives the next call, but f must not call written()
        // itself: the inner output would overwrite the outer one.
        static byte buf[1 << 20];
        stream s;
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
        stream *saved = edev->strm;
        // Only the stream is swapped. Line width, colours and cached masks that f changes stay in
        // the device, so the calls of a test build on one another. A failed ASSERT in a lambda
        // leaves just the lambda, so the stream is still put back.
        edev->strm = &s;
        f();
        edev->strm = saved;
        return Bytes((const char *)buf, (size_t)stell(&s));
    }
    const qx_vector_procs &vp() const { return *edev->vec_procs; }
};

TEST(EscvModels, TheCapabilityColumnsAreTheListedModels)
{
    ASSERT_EQ(escv_model_count(), 50);
    std::set<std::string> res1200, no_duplex, face_up;
    for (int i = 0; i < escv_model_count(); ++i) {
        const escv_model &m = escv_model_at(i);
        if (i > 0) {
            // Strictly ascending names, which also rules out duplicates.
            EXPECT_LT(std::strcmp(escv_model_at(i - 1).name, m.name), 0) << m.name;
        }
        EXPECT_EQ(m.jp_model, std::strncmp(m.name, "lp", 2) == 0) << m.name;
        EXPECT_TRUE(m.max_resolution == 600 || m.max_resolution == 1200) << m.name;
        if (m.max_resolution == 1200)
            res1200.insert(m.name);
        if (!m.duplex_unit)
            no_duplex.insert(m.name);
        if (m.face_up)
            face_up.insert(m.name);
    }
    // Comparing whole sets catches a model that lost the capability as well as one that gained it.
    EXPECT_EQ(res1200, (std::set<std::string>{"alc4000", "epl2050", "epl2050p", "epl2120",
                                              "epl5800", "epl5900", "epl6100", "epl6200", "lp1900",
                                              "lp2200", "lp2400", "lp2500", "lp8700"}));
    EXPECT_EQ(no_duplex,
              (std::set<std::string>{"epl5800", "epl5900", "epl6100", "epl6200", "lp1800", "lp1900",
                                     "lp2200", "lp2400", "lp2500", "lp8000c", "lp8200c"}));
    EXPECT_EQ(face_up,
              (std::set<std::string>{"alc8500", "alc8600", "alc9100", "lp8000c", "lp8200c",
                                     "lp8300c", "lp8500c", "lp8800c", "lp9500c", "lp9800c"}));
    escv_model m;
    EXPECT_FALSE(escv_find_model("eplcolor", &m));
    char name[64];
    for (auto [model, want] : {std::pair{"lp9000c", "EPSON LP-9000C"},
                               {"lps6500", "EPSON LP-S6500"},
                               {"alc1900", "EPSON AL-C1900"},
                               {"epl2050p", "EPSON EPL-2050P"},
                               {"lp9000c_x", "EPSON LP-9000C"},
                               {"qx", "qx"}}) {
        // The prefix lp, al or epl becomes LP-, AL- or EPL- behind EPSON and the rest is put in
        // capitals, so lps6500 gives LP-S6500. An underscore and what follows it are dropped, and
        // a name with none of these prefixes comes back as it is.
        escv_printer_name(model, name, sizeof name);
        EXPECT_STREQ(name, want);
    }
}

TEST(EscvPaper, NamesByToleranceAndScore)
{
    EXPECT_STREQ(escv_paper_name(595, 842), "A4");
    // Width and height may be swapped: landscape gets the same name.
    EXPECT_STREQ(escv_paper_name(842, 595), "A4");
    EXPECT_STREQ(escv_paper_name(612, 792), "LT");
    // 5 and 8 points off the 595 x 842 above, and still A4.
    EXPECT_STREQ(escv_paper_name(600, 850), "A4");
    EXPECT_STREQ(escv_paper_name(729, 1032), "B4");
    // 19 and 30 points short of 729 x 1032, and still B4.
    EXPECT_STREQ(escv_paper_name(710, 1002), "B4");
    EXPECT_STREQ(escv_paper_name(595.9f, 935.9f), "F4");
}

TEST_F(EscvTest, LineStateDashesAndCoordinates)
{
    open(qdev_epl2050_device);
    // lwG carries width, cap and join together, so each setter sends all three again from the
    // device's state. Widths are cut to whole units but never below 1: 0.3 gives 1 and 2.9 gives
    // 2.
    EXPECT_EQ(written([&] { vp().setlinewidth(edev, 0.3); }), "\x1d"
                                                              "1;0;3lwG");
    EXPECT_EQ(written([&] { vp().setlinewidth(edev, 2.9); }), "\x1d"
                                                              "2;0;3lwG");
    // A refused cap writes nothing and leaves the state alone: the next lwG still has cap 0.
    EXPECT_EQ(written([&] { EXPECT_EQ(vp().setlinecap(edev, 3), -1); }), "");
    EXPECT_EQ(written([&] { vp().setlinewidth(edev, 4); }), "\x1d"
                                                            "4;0;3lwG");
    EXPECT_EQ(written([&] { vp().setlinejoin(edev, 1); }), "\x1d"
                                                           "4;0;1lwG");
    // A miter limit needs the mitred join, so the join goes from 1 back to 3 before the limit
    // itself is sent.
    EXPECT_EQ(written([&] { vp().setmiterlimit(edev, 10); }), "\x1d"
                                                              "4;0;3lwG\x1d"
                                                              "1;10mlG");
    const float bad[] = {5, 0, 5}, zero[] = {0}, two[] = {3.7f, 2};
    // A zero among several lengths is refused, and so is an offset other than 0; in both cases
    // nothing is written.
    EXPECT_EQ(written([&] { EXPECT_EQ(vp().setdash(edev, bad, 3, 0), -1); }), "");
    EXPECT_EQ(written([&] { EXPECT_EQ(vp().setdash(edev, two, 2, 1), -1); }), "");
    // A single length is sent twice, for dash and gap, and a lone zero is accepted. Lengths are
    // cut like widths: 3.7 below becomes 3.
    EXPECT_EQ(written([&] { vp().setdash(edev, zero, 1, 0); }), "\x1d"
                                                                "1;0;0dlG\x1d"
                                                                "1;1lpG");
    EXPECT_EQ(written([&] { vp().setdash(edev, two, 2, 0); }), "\x1d"
                                                               "1;3;2dlG\x1d"
                                                               "1;1lpG");
    EXPECT_EQ(written([&] { vp().setdash(edev, nullptr, 0, 0); }), "\x1d"
                                                                   "0;0lpG");
    // Coordinates are cut toward zero and not rounded down: -0.5 gives 0, where a floor would give
    // -1.
    EXPECT_EQ(written([&] { vp().moveto(edev, 0, 0, 10.99, -0.5, qx_path_type_fill); }),
              "\x1d"
              "0;10;0mvpG");
    // A clip of a single moveto draws nothing: no capG.
    EXPECT_EQ(written([&] {
                  vp().beginpath(edev, qx_path_type_clip);
                  vp().moveto(edev, 0, 0, 5, 5, qx_path_type_clip);
                  vp().endpath(edev, qx_path_type_clip);
              }),
              "\x1d"
              "1bgpG\x1d"
              "0;5;5mvpG\x1d"
              "clpG\x1d"
              "enpG");
}

TEST_F(EscvTest, ColourModelColours)
{
    open(qdev_lp9000c_device);
    qx_device_color red;
    set_nonclient_dev_color(&red, 0xff0000);
    // One fill colour is set up once as 255;0;0 and then selected for three uses, 3, 1 and 5; the
    // stroke colour below selects use 2 alone.
    EXPECT_EQ(written([&] { vp().setfillcolor(edev, nullptr, &red); }), "\x1d"
                                                                        "1;2;3;255;0;0fpE\x1d"
                                                                        "3;2;1;0;0cpE\x1d"
                                                                        "1;2;1;0;0cpE\x1d"
                                                                        "5;2;1;0;0cpE");
    EXPECT_EQ(written([&] { vp().setstrokecolor(edev, nullptr, &red); }), "\x1d"
                                                                          "1;2;3;255;0;0fpE\x1d"
                                                                          "2;2;1;0;0cpE");
    qx_vector_printer_set_color_model(edev, 8);
    // Under this colour model the same stroke colour sends nothing, yet the call reports success.
    EXPECT_EQ(written([&] { EXPECT_EQ(vp().setstrokecolor(edev, nullptr, &red), 0); }), "");
}

TEST_F(EscvTest, MasksWithAnIdAreDownloadedOncePerSlot)
{
    open(qdev_lp9000c_device);
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    // Rows are 4 bytes apart although a 16-pixel mask uses just 2 of them; the download must leave
    // out the padding.
    const std::vector<byte> bits(4 * 8, 0xaa);
    auto mask = [&](qx_bitmap_id id) {
        return written([&] {
            EXPECT_EQ(edev->procs.fill_mask(edev, bits.data(), 0, 4, id, 10, 20, 16, 8, &black, 1,
                                            qm_lop_default, nullptr),
                      0);
        });
    };
    const Bytes first = mask(7), second = mask(7);
    // 16 bytes of data (2 a row times 8 rows), slot 7, 16 wide and 8 high.
    EXPECT_EQ(count(first, "\x1d"
                           "16;7;16;8;0db{F"),
              1);
    EXPECT_EQ(count(second, "db{F"), 0);
    // The first call downloads the mask and then draws it from its slot; the second only draws. So
    // there is one download but two draws.
    EXPECT_EQ(count(first + second, "\x1d"
                                    "7dbF"),
              2);
    EXPECT_EQ(count(second, "\x1d"
                            "10X\x1d"
                            "20Y"),
              1);
    // Ids 5 and 1029 share slot 5: each replaces the other.
    const Bytes alternating = mask(5) + mask(1029) + mask(5);
    // 1029 is 1024 + 5, and the escape carries the slot and not the id, so its download counts
    // here as well. The cache has to remember the full id: one that compared slots alone would
    // paint the mask of 5 for 1029.
    EXPECT_EQ(count(alternating, "\x1d"
                                 "16;5;16;8;0db{F"),
              3);
}

TEST_F(EscvTest, ABitmapFromBitThreeStartsAtTheTopBit)
{
    open(qdev_epl2050_device);
    // Row bits: 000 1 0000 ..., so pixel 0 from bit 3 is set.
    const byte row[2] = {0x10, 0x00};
    const Bytes out = written([&] {
        edev->procs.copy_mono(edev, row, 3, 2, qx_no_bitmap_id, 0, 0, 8, 1, qx_no_color_index, 0);
    });
    const Bytes data = "\x1d"
                       "1;1u{I";
    const size_t at = out.find(data);
    // The byte behind the header is read next, so the test has to stop here if the header was not
    // found.
    ASSERT_NE(at, Bytes::npos) << out;
    // 0x10 shifted left by 3 is 0x80; without the shift the pixel would land three places to the
    // right. The cast matters where char is signed, as 0x80 would otherwise compare as -128.
    EXPECT_EQ((byte)out[at + data.size()], 0x80);
    EXPECT_NE(out.find("\x1d"
                       "5;8;1;8;1;0srI"),
              Bytes::npos);
    EXPECT_NE(out.find("\x1d"
                       "erI"),
              Bytes::npos);
    // Both colours none: nothing.
    EXPECT_EQ(written([&] {
                  edev->procs.copy_mono(edev, row, 0, 2, 1, 0, 0, 8, 1, qx_no_color_index,
                                        qx_no_color_index);
              }),
              "");
}

}  // namespace
