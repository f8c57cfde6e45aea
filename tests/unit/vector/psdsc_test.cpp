// The DSC routines of the PostScript writers: page-size names, EPS and
// language-level variants, copies, bounding boxes and the reserved box
// lines the document trailer fills in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/lib_ctx.h"
#include "stream/stream_file.h"
#include "vector/psdsc.h"

namespace {

// The procedure table is static so that the address given to the device body stays valid after
// this function returns.
qx_device device(int width, int height, float dpi)
{
    static const qx_device_procs procs{};
    return qx_device_std_body(sizeof(qx_device), &procs, "testdev", width, height, dpi, dpi,
                              qx_dci_black_and_white());
}

// Flushing comes first so that buffered output is in the file before the rewind. Each character is
// held in an int, because EOF has to stay distinct from the byte 0xff.
std::string contents(FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += (char)c;
    return s;
}

// The fixed arguments 3 and 197 come back in the text as the second number of %%Page and the size
// of the page dictionary. Nothing here flushes the stream, so the header writer must itself push
// the last bytes out of the 100-byte buffer before contents() reads the file.
std::string page_header(const qx_device &dev, const qx_psw_settings &pdpc, bool scale)
{
    FILE *f = std::tmpfile();
    byte buf[100];
    stream s;
    s_init(&s, nullptr);
    swrite_file(&s, f, buf, sizeof buf);
    EXPECT_EQ(psw_write_page_header(&s, &dev, pdpc, scale, 3, 197), 0);
    std::string out = contents(f);
    std::fclose(f);
    return out;
}

TEST(PswPageHeader, NamesTheNearestPageSize)
{
    const qx_psw_settings ps{2.0f, false, 1001, 0};
    // 612 x 790 points is within 5 of letter; 600 x 600 matches nothing.
    EXPECT_EQ(page_header(device(612, 790, 72), ps, false),
              "%%Page: 1 3\n%%PageBoundingBox: 0 0 612 790\n%%BeginPageSetup\n"
              "QM_testdev_2_0_1001 begin\n612 790 /letter setpagesize\n"
              "/pagesave save store 197 dict begin\n%%EndPageSetup\ngsave mark\n");
    // 1250 pixels at 150 dpi are 1250 * 72 / 150 = 600 points, and the scale line carries 72 / 150
    // = 0.48.
    const std::string null_size = page_header(device(1250, 1250, 150), ps, true);
    EXPECT_NE(null_size.find("600 600 null setpagesize\n"), std::string::npos);
    EXPECT_NE(null_size.find("0.48 0.48 scale\n"), std::string::npos);
}

TEST(PswPageHeader, EpsHasNoPageBoxOrPageSize)
{
    // The true flag selects EPS. The level 1.5 is split at its point to form the procset name,
    // giving 1_5.
    const std::string h = page_header(device(612, 792, 72), {1.5f, true, 1001, 0}, false);
    EXPECT_EQ(h.find("PageBoundingBox"), std::string::npos);
    EXPECT_EQ(h.find("setpagesize"), std::string::npos);
    EXPECT_NE(h.find("QM_testdev_1_5_1001 begin\n"), std::string::npos);
}

TEST(PswPageTrailer, CopiesAndFlush)
{
    FILE *f = std::tmpfile();
    ASSERT_EQ(psw_write_page_trailer(f, 2, false), 0);
    EXPECT_EQ(contents(f), "cleartomark end end pagesave restore\nuserdict /#copies 2 put\n"
                           " copypage\n%%PageTrailer\n");
    std::fclose(f);
}

TEST(PswBbox, RoundsOutwards)
{
    FILE *f = std::tmpfile();
    // The lower corner is rounded down and the upper one up: 0.5 becomes 0 and 99.2 becomes 100,
    // while 50 is already whole and stays.
    ASSERT_EQ(psw_print_bbox(f, {0.5, 0.5, 99.2, 50}), 0);
    EXPECT_EQ(contents(f), "%%BoundingBox: 0 0 100 50\n"
                           "%%HiResBoundingBox: 0.500000 0.500000 99.200000 50.000000\n");
    std::fclose(f);
}

// The settings are taken by reference because writing the header stores bbox_position in them,
// which callers check afterwards.
std::string file_header(qx_psw_settings &pdpc, const qx_psw_rect *box)
{
    qm_register_program_ident("Quillmarker", 902);
    const qx_device dev = device(612, 792, 72);
    FILE *f = std::tmpfile();
    EXPECT_EQ(psw_begin_file_header(f, &dev, box, pdpc, true), 0);
    EXPECT_EQ(psw_end_file_header(f), 0);
    std::string out = contents(f);
    std::fclose(f);
    return out;
}

TEST(PswFileHeader, LanguageLevelLines)
{
    const qx_psw_rect box{0, 0, 612, 792};
    // The position starts at -1 so that the 0 found later proves the header writer stored it when
    // it was given a box.
    qx_psw_settings l15{1.5f, false, 1001, -1};
    const std::string h15 = file_header(l15, &box);
    EXPECT_EQ(l15.bbox_position, 0);
    EXPECT_NE(h15.find("%%Extensions: CMYK\n"), std::string::npos);
    EXPECT_EQ(h15.find("%%LanguageLevel"), std::string::npos);
    EXPECT_NE(h15.find("%%DocumentData: Clean7Bit\n"), std::string::npos);
    EXPECT_NE(h15.find("%%BeginResource: procset QM_testdev_1_5_1001 1.001 0\n"
                       "/QM_testdev_1_5_1001 80 dict dup begin\n"),
              std::string::npos);
    qx_psw_settings l3{3.0f, true, 1001, 0};
    const std::string h3 = file_header(l3, &box);
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(h3.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    EXPECT_NE(h3.find("%%LanguageLevel: 3\n"), std::string::npos);
    EXPECT_NE(h3.find("end def\n%%EndResource\n/pagesave null def\n%%EndProlog\n"),
              std::string::npos);
}

TEST(PswEndFile, FillsTheReservedBoxLines)
{
    qx_device dev = device(612, 792, 72);
    qx_psw_settings pdpc{2.0f, false, 1001, 0};
    qm_register_program_ident("Quillmarker", 902);
    FILE *f = std::tmpfile();
    ASSERT_EQ(psw_begin_file_header(f, &dev, nullptr, pdpc, false), 0);
    // With no box given, the header reserves room and records its file offset, which psw_end_file
    // needs later to write the real box there.
    EXPECT_GT(pdpc.bbox_position, 0);
    dev.PageCount = 1;
    ASSERT_EQ(psw_end_file(f, &dev, pdpc, nullptr, 1), 0);
    const std::string s = contents(f);
    std::fclose(f);
    // A box of zeros becomes the page size; the rest of the reserved
    // lines is a comment.
    const std::string box = "%%BoundingBox: 0 0 612 792\n"
                            "%%HiResBoundingBox: 0.000000 0.000000 612.000000 792.000000\n%";
    // The first match must lie at the recorded offset, so the box was written in place and not
    // appended.
    EXPECT_EQ(s.find(box), (std::size_t)pdpc.bbox_position);
    const std::string tail = "%%Trailer\n%%Pages: 1\n%%EOF\n";
    // Without this check a shorter text would make the unsigned subtraction below wrap round.
    ASSERT_GT(s.size(), tail.size());
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

}  // namespace
