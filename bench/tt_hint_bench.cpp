// Hinted outlines per second: the TrueType interpreter (glyph zone filled by
// the outliner's rule, context loaded, glyph program run, context saved)
// beside FreeType's FT_Load_Glyph (FT_LOAD_NO_AUTOHINT) with its interpreter
// versions 35 and 40, on the same glyphs and sizes in one run. Prints the
// rates and the ratios qm / FreeType.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "truetype/tt_fixture.h"

namespace {

const char *const fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
const int sizes[] = {9, 12, 16, 24};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The glyphs of one font: A-Z, a-z, 0-9 that are simple with side bearing = xMin.
std::vector<int> glyph_set(const std::vector<uint8_t> &bytes, FT_Face face)
{
    // Picks the glyphs once, at 12 pixels per em, and the same list then serves every size and
    // both engines, so their counts match. A font the Machine cannot open or size gives an empty
    // list.
    std::vector<int> out;
    tt_test::Machine m;
    if (m.open(bytes) != 0 || m.set_size(12, 12) != 0)
        return out;
    const std::string chars = tt_test::test_characters();
    for (char c : chars) {
        int gi = (int)FT_Get_Char_Index(face, (FT_ULong)(unsigned char)c);
        // Each glyph sits between load and save even here, where no glyph program runs, the same
        // bracket the timed loop in qm_rate uses.
        m.load();
        tt_test::LoadedGlyph g = m.load_glyph(gi);
        // Composite glyphs, and those whose side bearing differs from xMin, are dropped here, so
        // the timed loops need no test of their own.
        if (g.simple && g.lsb_is_xmin)
            out.push_back(gi);
        m.save();
    }
    return out;
}

// Opening the font and setting the size stay outside the clock; only the load, load_glyph,
// run_glyph, save sequence is timed. A size that cannot be set adds neither glyphs nor time.
double qm_rate(const std::vector<uint8_t> &bytes, const std::vector<int> &glyphs, int rounds)
{
    long n = 0;
    double t = 0;
    for (int ppem : sizes) {
        tt_test::Machine m;
        if (m.open(bytes) != 0 || m.set_size(ppem, ppem) != 0)
            continue;
        auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; r++)
            for (int gi : glyphs) {
                m.load();
                tt_test::LoadedGlyph g = m.load_glyph(gi);
                m.run_glyph(g);
                m.save();
                n++;
            }
        t += seconds_since(t0);
    }
    // Total glyphs over total time, not a mean of the rates per size: 60 glyphs at 4 sizes for 200
    // rounds make n 48,000.
    return n / t;
}

double ft_rate(FT_Library lib, const std::vector<uint8_t> &bytes, const std::vector<int> &glyphs,
               FT_UInt version, int rounds)
{
    // The version is a property of the library's TrueType driver, not of a face, so it is set
    // before the face is opened and stays until the next call changes it.
    FT_Property_Set(lib, "truetype", "interpreter-version", &version);
    FT_Face face;
    // FreeType reads from this buffer without copying it, so bytes must outlive the face.
    if (FT_New_Memory_Face(lib, bytes.data(), (FT_Long)bytes.size(), 0, &face))
        return 0;
    long n = 0;
    double t = 0;
    for (int ppem : sizes) {
        FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem);
        auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; r++)
            for (int gi : glyphs) {
                // These flags rule out the auto-hinter and embedded bitmaps, leaving outlines
                // hinted by the font's own bytecode. Nothing is rendered.
                FT_Load_Glyph(face, (FT_UInt)gi, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP);
                n++;
            }
        t += seconds_since(t0);
    }
    FT_Done_Face(face);
    return n / t;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    FT_Library lib;
    if (FT_Init_FreeType(&lib))
        return 1;
    for (const char *path : fonts) {
        std::vector<uint8_t> bytes = tt_test::read_file(path);
        FT_Face face;
        if (bytes.empty() ||
            FT_New_Memory_Face(lib, bytes.data(), (FT_Long)bytes.size(), 0, &face)) {
            std::printf("%s: cannot be read\n", path);
            continue;
        }
        std::vector<int> glyphs = glyph_set(bytes, face);
        // This face served only the character lookup; ft_rate opens its own for each version.
        FT_Done_Face(face);
        double qm = qm_rate(bytes, glyphs, rounds);
        double v35 = ft_rate(lib, bytes, glyphs, TT_INTERPRETER_VERSION_35, rounds);
        double v40 = ft_rate(lib, bytes, glyphs, TT_INTERPRETER_VERSION_40, rounds);
        std::printf("%s: %zu glyphs x %zu sizes x %d rounds\n", path, glyphs.size(),
                    std::size(sizes), rounds);
        // A ratio above 1 means qm is faster.
        std::printf("  qm %.0f/s, FreeType v35 %.0f/s, v40 %.0f/s; qm/v35 %.2f, qm/v40 %.2f\n", qm,
                    v35, v40, qm / v35, qm / v40);
    }
    FT_Done_FreeType(lib);
    return 0;
}
