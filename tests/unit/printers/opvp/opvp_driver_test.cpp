// The OPVP binding against the recording 0.2 library: the adapters map
// colour spaces both ways, refuse the spaces 0.2 lacks with its error
// numbers, describe images by a destination rectangle and swap the
// arguments 0.2 takes the other way round.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "printers/opvp/opvp_driver.h"

namespace {

// A test calls open_with before anything else, since path, fd, table and ctx are filled there. The
// binding behind opvp_bind() outlives the test, so TearDown unloads the driver and clears its name
// for the next one.
struct OpvpDriver02 : ::testing::Test {
    std::string path;
    int fd = -1;
    opvp_driver_table *table = nullptr;
    int ctx = -1;

    void open_with(const char *model)
    {
        char tmpl[] = "/tmp/qm_opvp_log_XXXXXX";
        fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path = tmpl;
        // opvp_load_vector_driver takes no argument; the library's path has to be in the binding
        // before the call.
        opvp_bind().driver = std::string(OPVP_STUB_DIR) + "/libopvp_stub_02.so";
        ASSERT_EQ(opvp_load_vector_driver(), 0);
        // The table is requested as version 1.0 although the library speaks 0.2, which is what
        // brings the adapters into play.
        const int version[2] = {1, 0};
        ctx = opvp_open_printer(fd, model, version, &table);
        ASSERT_NE(ctx, -1);
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        opvp_unload_vector_driver();
        opvp_bind().driver.clear();
        // TearDown also runs after a failed assertion in the test body, when there may be no
        // descriptor to close.
        if (fd >= 0)
            close(fd);
        std::remove(path.c_str());
    }
    std::string log()
    {
        // The file is opened anew by name, so reading does not move the position of fd, which the
        // driver was given.
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    template <class F, class... A>
    int call(int slot, A... a)
    {
        // The cast switches off type checking: F must spell out the slot's real signature, with
        // the context as its first int.
        return reinterpret_cast<F>(table->slot[slot])(ctx, a...);
    }
};

TEST_F(OpvpDriver02, ColourSpacesAndErrorsAreMapped)
{
    open_with("cs=5,query=5/7/1");
    EXPECT_EQ(call<int (*)(int, int)>(OPVP_SetColorSpace, 6), 0);
    int cs = -1;
    EXPECT_EQ(call<int (*)(int, int *)>(OPVP_GetColorSpace, &cs), 0);
    EXPECT_EQ(cs, 6);
    // n goes in as 8, the room in codes, and comes back as 3. The model's list 5/7/1 turns into 6,
    // 4, 1.
    int n = 8, codes[8] = {};
    EXPECT_EQ(call<int (*)(int, int *, int *)>(OPVP_QueryColorSpace, &n, codes), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(codes[0], 6);
    EXPECT_EQ(codes[1], 4);
    EXPECT_EQ(codes[2], 1);
    // Standard RGB's neighbour 5 does not exist in 0.2.
    EXPECT_EQ(call<int (*)(int, int)>(OPVP_SetColorSpace, 5), -1);
    EXPECT_EQ(opvp_bind().get_last_error(), -4);
    EXPECT_EQ(call<int (*)(int, int)>(OPVP_SetColorSpace, 9), -1);
    EXPECT_EQ(opvp_bind().get_last_error(), -6);
    const std::string l = log();
    // The 5 in the log stems from the first call, whose 6 was mapped. The refused 9 must not reach
    // the library at all.
    EXPECT_NE(l.find("SetColorSpace 5\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("SetColorSpace 9"), std::string::npos) << l;
    // The five codes from -106 to -102 move up by 100, to -6..-2; the values tried on either side
    // both become -1.
    for (int e = -106; e <= -102; ++e)
        EXPECT_EQ(opvp_error_0_2(e), e + 100);
    EXPECT_EQ(opvp_error_0_2(-1), -1);
    EXPECT_EQ(opvp_error_0_2(-107), -1);
}

TEST_F(OpvpDriver02, ImagesGoAsRectanglesAndDashesSwapped)
{
    open_with("");
    // Standard RGB has three bytes a pixel, in keeping with the rows of 300 bytes and the bpp=24
    // expected in the log.
    opvp_bind().color_space = OPVP_CSPACE_STANDARDRGB;
    static const unsigned char data[100 * 50 * 3] = {};
    EXPECT_EQ(call<int (*)(int, int, int, int, int, int, int, const void *)>(
                  OPVP_DrawImage, 100, 50, 300, OPVP_IFORMAT_RAW, 100, 50, data),
              0);
    // Fixed-point numbers carry 8 fraction bits: 5 << 8 is 5.0, logged as 5, and the image's width
    // of 100 appears in the rectangle as 25600.
    const opvp_fix_t dash[2] = {5 << 8, 3 << 8};
    EXPECT_EQ(call<int (*)(int, int, const opvp_fix_t *)>(OPVP_SetLineDash, 2, dash), 0);
    const opvp_brush_t brush = {5, {0, 0, 0, 0}, nullptr, 0, 0};
    EXPECT_EQ(call<int (*)(int, const opvp_brush_t *)>(OPVP_SetFillColor, &brush), -1);
    const std::string l = log();
    EXPECT_NE(l.find("DrawImage 100 50 bpp=24 format=0 rect=0,0,25600,12800 count=15000"),
              std::string::npos)
        << l;
    // The raster operation around the image: copy, then back to the default.
    EXPECT_NE(l.find("SetROP CC\nDrawImage"), std::string::npos) << l;
    EXPECT_NE(l.find("count=15000\nSetROP F0"), std::string::npos) << l;
    EXPECT_NE(l.find("SetLineDash 2 5 3"), std::string::npos) << l;
    EXPECT_EQ(l.find("SetFillColor"), std::string::npos) << l;
}

}  // namespace
