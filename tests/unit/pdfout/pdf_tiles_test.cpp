// Tiles reaching the PDF writer without a PostScript face: rectangles filled
// with a repeated tile (qdev_pdf_strip_tile_rectangle) and pattern colours
// whose tile the library rendered, on a duzudide device of a started
// interpreter; the PDF written is read back as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "device/dcolor.h"
#include "gfx/gstate.h"
#include "halftone/pattern_cache.h"
#include "pdfout/pdf_pattern.h"
#include "psi/icontext.h"
#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/main_fixture.h"

namespace {

class PdfTiles : public MainFixture {
  protected:
    void start(const std::string &level, const std::vector<std::string> &more = {})
    {
        file = dir.path() + "/out.pdf";
        std::vector<std::string> args = {"qm",
                                         "-q",
                                         "-dNOPAUSE",
                                         "-dBATCH",
                                         "-sDEVICE=duzudide",
                                         "-r72",
                                         "-dCompressPages=false",
                                         "-dCompatibilityLevel=" + level,
                                         "-sOutputFile=" + file};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(qm_main_init_with_args(minst, int(args.size()), argv.data()), 0) << err;
        ASSERT_EQ(run("0 0 moveto"), 0);  // the page device is in place
        dev = minst->i_ctx_p->pgs->device;
        ASSERT_STREQ(dev->dname, "duzudide");
    }
    int run(const std::string &program)
    {
        int ec = 0;
        ref eo;
        return qm_main_run_string(minst, program.c_str(), 0, &ec, &eo);
    }
    // Ends the page and the document and gives the file's text.
    std::string finish()
    {
        EXPECT_EQ(run("showpage"), 0);
        qm_main_finit(minst, 0, 0);
        minst = nullptr;
        heap_done = true;
        std::ifstream f(file, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void TearDown() override
    {
        if (heap_done) {
            qm_malloc_release(heap);
            heap = nullptr;
        }
        MainFixture::TearDown();
    }
    std::string file;
    qx_device *dev = nullptr;
    bool heap_done = false;
};

// A tile bitmap of w x h pixels at depth bits, every byte fill.
struct Tile {
    std::vector<byte> data;
    qx_strip_bitmap bits{};
    Tile(int w, int h, int depth, byte fill, qx_bitmap_id id)
    {
        const uint raster = (uint)((w * depth + 31) / 32 * 4);
        data.assign((size_t)raster * h, fill);
        bits.data = data.data();
        bits.raster = raster;
        bits.size.x = bits.rep_width = (std::uint16_t)w;
        bits.size.y = bits.rep_height = (std::uint16_t)h;
        bits.id = id;
    }
};

TEST_F(PdfTiles, StripTileRectangleWritesAPatternOrTilesByDefault)
{
    start("1.4");
    // A red 8 x 8 one-bit tile over a rectangle of several tiles: an
    // uncoloured Pattern painted with 1 0 0.
    Tile mask(8, 8, 1, 0xAA, 101);
    ASSERT_EQ(dev->procs.strip_tile_rectangle(dev, &mask.bits, 10, 10, 64, 32, qx_no_color_index,
                                              0xFF0000, 0, 0),
              0);
    // A rectangle narrower and lower than its tile, and a tile of more
    // than 65500 bytes that cannot go in line: the default tiling.
    Tile small(16, 16, 1, 0xF0, 102);
    ASSERT_EQ(dev->procs.strip_tile_rectangle(dev, &small.bits, 100, 100, 8, 8, qx_no_color_index,
                                              0x00FF00, 0, 0),
              0);
    Tile big(300, 300, 24, 0x80, 103);
    ASSERT_EQ(dev->procs.strip_tile_rectangle(dev, &big.bits, 0, 200, 400, 400, qx_no_color_index,
                                              qx_no_color_index, 0, 0),
              0);
    const std::string pdf = finish();
    EXPECT_NE(pdf.find(" cs 1 0 0/R"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/PatternType 1/PaintType 2/TilingType 1"), std::string::npos);
    EXPECT_NE(pdf.find("/Matrix[8 0 0 8 0 0]/BBox[0 0 1 1]/XStep 1/YStep 1"), std::string::npos);
    // Only the first tile became a Pattern.
    size_t n = 0;
    for (size_t p = pdf.find("/PatternType"); p != std::string::npos;
         p = pdf.find("/PatternType", p + 1))
        ++n;
    EXPECT_EQ(n, 1u);
}

// A coloured pattern colour whose 300 x 300 RGB tile the library rendered.
struct RenderedPattern {
    Tile tile{300, 300, 24, 0x40, 104};
    qx_color_tile ctile{};
    qx_device_color dc{};
    RenderedPattern()
    {
        ctile.id = 104;
        ctile.depth = 24;
        ctile.tiling_type = 1;
        ctile.step_matrix = {300, 0, 0, 300, 0, 0};
        ctile.tbits = tile.bits;
        dc.colors.pattern.p_tile = &ctile;
        dc.mask.id = 104;
    }
};

TEST_F(PdfTiles, ARenderedTileOver65500BytesIsRefusedBelow14)
{
    start("1.3");
    RenderedPattern p;
    pdf_resource_t *pres = nullptr;
    // Refused: the caller paints the fill itself.
    EXPECT_EQ(
        pdf_put_colored_pattern(pdfdev(dev), nullptr, &p.dc, &psdf_set_fill_color_commands, &pres),
        qm_error_rangecheck);
    EXPECT_EQ(pres, nullptr);
    finish();
}

TEST_F(PdfTiles, ARenderedTileIsAnImagePatternFrom14)
{
    start("1.4");
    RenderedPattern p;
    pdf_resource_t *pres = nullptr;
    ASSERT_EQ(run("0 0 moveto"), 0);
    ASSERT_EQ(pdf_open_page(pdfdev(dev), PDF_IN_STREAM), 0);
    ASSERT_EQ(
        pdf_put_colored_pattern(pdfdev(dev), nullptr, &p.dc, &psdf_set_fill_color_commands, &pres),
        0);
    ASSERT_NE(pres, nullptr);
    const long id = pdf_resource_id(pres);
    const std::string pdf = finish();
    const size_t at = pdf.find("\n" + std::to_string(id) + " 0 obj");
    ASSERT_NE(at, std::string::npos);
    // Dictionary entries are written one a line.
    std::string flat = pdf;
    for (char &c : flat)
        c = c == '\n' ? ' ' : c;
    const std::string obj = flat.substr(at, 400);
    EXPECT_NE(obj.find("/PaintType 1"), std::string::npos) << obj;
    EXPECT_NE(obj.find("/XStep 1 "), std::string::npos) << obj;
    EXPECT_NE(obj.find("/XObject<</R"), std::string::npos) << obj;
    EXPECT_NE(obj.find("/ProcSet [/PDF/ImageC]"), std::string::npos) << obj;
    EXPECT_NE(flat.find("/Width 300 /Height 300 /BitsPerComponent 8"), std::string::npos);
}

// An uncoloured pattern colour whose 256 x 256 mask tile the library
// rendered, in stripes.
struct RenderedMask {
    Tile tile{256, 256, 1, 0xF0, 105};
    qx_color_tile mtile{};
    qx_device_color dc{};
    RenderedMask()
    {
        mtile.id = 105;
        mtile.depth = 1;
        mtile.tiling_type = 1;
        mtile.step_matrix = {256, 0, 0, 256, 0, 0};
        mtile.tmask = tile.bits;
        dc.mask.m_tile = &mtile;
        dc.mask.id = 105;
        dc.colors.pure = 0xFF0000;
    }
};

// The mask image of a pattern is encoded as EncodeMonoImages and
// MonoImageFilter say, like any one-bit image.
TEST_F(PdfTiles, APatternMaskTakesTheMonoImageFilter)
{
    const struct {
        std::vector<std::string> args;
        const char *filter;  // none: no /Filter in the mask image
    } cases[] = {
        {{}, "/CCITTFaxDecode"},
        {{"-dEncodeMonoImages=false"}, nullptr},
        {{"-sMonoImageFilter=FlateEncode"}, "/FlateDecode"},
        {{"-sMonoImageFilter=RunLengthEncode"}, "/RunLengthDecode"},
    };
    bool first = true;
    for (const auto &c : cases) {
        if (!first) {  // a fresh interpreter for each case
            TearDown();
            heap_done = false;
            SetUp();
        }
        first = false;
        start("1.4", c.args);
        RenderedMask p;
        pdf_resource_t *pres = nullptr;
        ASSERT_EQ(run("0 0 moveto"), 0);
        ASSERT_EQ(pdf_open_page(pdfdev(dev), PDF_IN_STREAM), 0);
        ASSERT_EQ(pdf_put_uncolored_pattern(pdfdev(dev), nullptr, &p.dc,
                                            &psdf_set_fill_color_commands, &pres),
                  0);
        std::string flat = finish();
        for (char &ch : flat)
            ch = ch == '\n' ? ' ' : ch;
        const size_t at = flat.find("/ImageMask true");
        ASSERT_NE(at, std::string::npos) << c.args.size();
        const size_t start_of = flat.rfind(" obj", at), end_of = flat.find("stream", at);
        const std::string dict = flat.substr(start_of, end_of - start_of);
        if (c.filter == nullptr)
            EXPECT_EQ(dict.find("/Filter"), std::string::npos) << dict;
        else
            EXPECT_NE(dict.find(c.filter), std::string::npos) << dict;
    }
}

}  // namespace
