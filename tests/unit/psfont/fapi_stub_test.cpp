// The font API client against a stub server: the FreeType server of a
// started interpreter with some of its procedures replaced, so that the
// client's answers to a raster over the limit (VMerror: an outline
// instead), to a limitcheck while oversampling (the same glyph again
// without oversampling) and the glyph name a disk font asks for can be
// seen, and a server that cannot place a glyph at the side bearing of a
// Metrics entry has the client shift it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "font/fapi.h"
#include "psi/icontext.h"
#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/iplugin.h"
#include "psi/main_fixture.h"

namespace {

// What the stub does and what it saw.
struct stub_state {
    FAPI_server saved;  // the server's own record
    enum { pass, raster_vmerror, limitcheck_oversampled, no_replace } mode = pass;
    int subpixels = 1;  // of the last get_scaled_font
    std::vector<int> raster_subpixels;
    int outline_metrics = 0;
    std::vector<std::string> names;
} * stub;

int stub_get_scaled_font(FAPI_server *I, FAPI_font *ff, const FAPI_scaling *sc, const char *xlatmap,
                         int bface)
{
    stub->subpixels = sc->subpixels[0];
    return stub->saved.get_scaled_font(I, ff, sc, xlatmap, bface);
}

// In no_replace mode the server is not told of replacement metrics: the
// glyph stays where its program puts it.
FAPI_glyph_request without_metrics(const FAPI_glyph_request *c)
{
    FAPI_glyph_request r = *c;
    if (stub->mode == stub_state::no_replace)
        r.metrics_type = FAPI_MT_NONE;
    return r;
}

int stub_get_char_raster_metrics(FAPI_server *I, FAPI_font *ff, FAPI_glyph_request *c,
                                 FAPI_glyph_metrics *m)
{
    stub->raster_subpixels.push_back(stub->subpixels);
    if (stub->mode == stub_state::raster_vmerror)
        return qm_error_VMerror;
    if (stub->mode == stub_state::limitcheck_oversampled && stub->subpixels > 1)
        return qm_error_limitcheck;
    FAPI_glyph_request r = without_metrics(c);
    return stub->saved.get_char_raster_metrics(I, ff, &r, m);
}

int stub_get_char_outline_metrics(FAPI_server *I, FAPI_font *ff, FAPI_glyph_request *c,
                                  FAPI_glyph_metrics *m)
{
    ++stub->outline_metrics;
    FAPI_glyph_request r = without_metrics(c);
    return stub->saved.get_char_outline_metrics(I, ff, &r, m);
}

int stub_can_replace_metrics(FAPI_server *I, FAPI_font *ff, FAPI_glyph_request *c, int *result)
{
    if (stub->mode != stub_state::no_replace)
        return stub->saved.can_replace_metrics(I, ff, c, result);
    *result = 0;
    return 0;
}

int stub_can_retrieve_char_by_name(FAPI_server *I, FAPI_font *ff, FAPI_glyph_request *c,
                                   int *result)
{
    stub->names.emplace_back(reinterpret_cast<const char *>(c->char_name), c->char_name_length);
    return stub->saved.can_retrieve_char_by_name(I, ff, c, result);
}

class FapiStub : public MainFixture {
  protected:
    // Starts the interpreter with the switches given and puts the stub in.
    void start(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(qm_main_init_with_args(minst, int(args.size()), argv.data()), 0) << err;
        i_ctx_p = minst->i_ctx_p;
        server = reinterpret_cast<FAPI_server *>(i_plugin_find(i_ctx_p, "FAPI", "FreeType"));
        ASSERT_NE(server, nullptr);
        state.saved = *server;
        stub = &state;
        server->get_scaled_font = stub_get_scaled_font;
        server->get_char_raster_metrics = stub_get_char_raster_metrics;
        server->get_char_outline_metrics = stub_get_char_outline_metrics;
        server->can_retrieve_char_by_name = stub_can_retrieve_char_by_name;
        server->can_replace_metrics = stub_can_replace_metrics;
    }
    void TearDown() override
    {
        if (server != nullptr) {
            server->get_scaled_font = state.saved.get_scaled_font;
            server->get_char_raster_metrics = state.saved.get_char_raster_metrics;
            server->get_char_outline_metrics = state.saved.get_char_outline_metrics;
            server->can_retrieve_char_by_name = state.saved.can_retrieve_char_by_name;
            server->can_replace_metrics = state.saved.can_replace_metrics;
        }
        stub = nullptr;
        MainFixture::TearDown();
    }
    // Runs a program that leaves a number; that number.
    double run(const std::string &program)
    {
        int ec = 0;
        ref eo;
        const int code = qm_main_run_string(minst, program.c_str(), 0, &ec, &eo);
        EXPECT_EQ(code, 0) << program << err;
        if (code != 0)
            return -1;
        const ref *r = i_ctx_p->op_stack.stack.p;
        const double v = r_has_type(r, t_real)      ? r->value.realval
                         : r_has_type(r, t_integer) ? r->value.intval
                                                    : -1;
        --i_ctx_p->op_stack.stack.p;
        return v;
    }
    i_ctx_t *i_ctx_p = nullptr;
    FAPI_server *server = nullptr;
    stub_state state;
};

const std::vector<std::string> no_display = {"qm", "-q", "-dNODISPLAY", "-dNOPAUSE"};

TEST_F(FapiStub, ARasterOverTheLimitIsDrawnFromItsOutline)
{
    start(no_display);
    state.mode = stub_state::raster_vmerror;
    const double w = run("nulldevice /Times-Roman findfont 50 scalefont setfont 0 0 moveto (I) "
                         "show currentpoint pop");
    EXPECT_NEAR(w, 50 * 0.333, 0.1);
    EXPECT_EQ(state.raster_subpixels.size(), 1u);
    EXPECT_EQ(state.outline_metrics, 1);
}

TEST_F(FapiStub, LimitcheckWhileOversamplingAsksAgainWithoutOversampling)
{
    // A page device of 4 text alpha bits (never output).
    start({"qm", "-q", "-dNOPAUSE", "-sDEVICE=pgmraw", "-g100x100", "-dTextAlphaBits=4",
           "-sOutputFile=/dev/null"});
    state.mode = stub_state::limitcheck_oversampled;
    const double w =
        run("/Times-Roman findfont 10 scalefont setfont 0 0 moveto (I) show currentpoint pop");
    EXPECT_NEAR(w, 10 * 0.333, 0.1);
    // A 10-point glyph oversampled 4 x 4, then at 1 x 1.
    EXPECT_EQ(state.raster_subpixels, (std::vector<int>{4, 1}));
    EXPECT_EQ(state.outline_metrics, 0);
}

TEST_F(FapiStub, ADiskFontLooksUpTheNameBeforeTheSeparator)
{
    // The ROM font file as Path: the %rom% device opens it.
    start(no_display);
    const double w = run(
        "nulldevice /Times-Roman findfont dup length 2 add dict copy dup /FID undef dup /FAPI undef"
        " dup /UniqueID undef dup /Path (%rom%Resource/Font/TeXGyreTermes-Regular) put /RomDisk "
        "exch definefont"
        " 20 scalefont setfont 0 0 moveto /A~QM~1 glyphshow currentpoint pop");
    EXPECT_NEAR(w, 20 * 0.722, 0.1);
    EXPECT_EQ(state.names, (std::vector<std::string>{"A"}));
}

// The leftmost column with ink in each band of rows (from the top) of a
// binary PGM page, -1 for none.
std::vector<int> ink_left(const std::string &path, const std::vector<std::pair<int, int>> &bands)
{
    std::vector<int> left(bands.size(), -1);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return left;
    // The header's fields (comments passed over), then one blank.
    int fields[4] = {0, 0, 0, 0};
    int c = std::fgetc(f);
    for (int &field : fields) {
        while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
            if (c == '#')
                while (c != '\n' && c != EOF)
                    c = std::fgetc(f);
            c = std::fgetc(f);
        }
        for (; c != EOF && c != ' ' && c != '\n' && c != '\r' && c != '\t'; c = std::fgetc(f))
            field = field * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    const int w = fields[1], h = fields[2];
    if (c != EOF && w > 0 && h > 0) {
        std::vector<unsigned char> px(size_t(w) * size_t(h));
        if (std::fread(px.data(), 1, px.size(), f) == px.size())
            for (size_t b = 0; b < bands.size(); b++)
                for (int y = bands[b].first; y < bands[b].second && y < h; y++)
                    for (int x = 0; x < w; x++)
                        if (px[size_t(y) * size_t(w) + size_t(x)] < 128 &&
                            (left[b] < 0 || x < left[b]))
                            left[b] = x;
    }
    std::fclose(f);
    return left;
}

TEST_F(FapiStub, AServerThatCannotPlaceTheSideBearingHasTheClientShiftTheGlyph)
{
    // Times-Roman "I" (its side bearing 18) with Metrics [200 333], from x
    // 10 at 100 points: its ink starts at x 30, also at 99 points through
    // the mask of a glyph the cache declines, and in grey through an image
    // mask; the advance is the entry's.
    scratch_dir dir;
    const std::string page = dir.path() + "/p.pgm";
    start(
        {"qm", "-q", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r72", "-g100x300", "-sOutputFile=" + page});
    state.mode = stub_state::no_replace;
    const double w =
        run("/Times-Roman findfont dup length 1 add dict copy dup /FID undef dup /UniqueID undef"
            " dup /Metrics << /I [200 333] >> put /TM exch definefont pop"
            " /TM findfont 100 scalefont setfont 10 210 moveto (I) show currentpoint pop"
            " 300 setcachelimit /TM findfont 99 scalefont setfont 10 110 moveto (I) show"
            " 0.5 setgray /TM findfont 98 scalefont setfont 10 10 moveto (I) show showpage");
    EXPECT_NEAR(w, 10 + 33.3, 0.1);
    const std::vector<int> left = ink_left(page, {{0, 95}, {100, 195}, {200, 300}});
    for (int x : left)
        EXPECT_NEAR(x, 30, 1);
}

}  // namespace
