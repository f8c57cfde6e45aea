// The programs of real fonts: font program, control value program and every
// simple glyph's program end with success, the unsupported-projection result
// or an instruction error, never anything else (and, under the sanitizers,
// without a report).
#include <gtest/gtest.h>

#include <cstdio>

#include "truetype/tt_fixture.h"

namespace {

// Accepts 0 for success, 32 for an unsupported projection and 1024 to 1040 inclusive for
// instruction errors; 13, which set_size gives for a zero ppem, would fail the test.
bool allowed(int code) { return code == 0 || code == 32 || (code >= 1024 && code <= 1040); }

void run_font(const char *path)
{
    std::vector<uint8_t> bytes = tt_test::read_file(path);
    ASSERT_FALSE(bytes.empty()) << path << " missing (scripts/deps installs it)";
    // Each size gets a fresh Machine, so the font program runs again and no state from one size
    // reaches the next.
    for (int ppem : {8, 12, 16, 24, 72}) {
        tt_test::Machine m;
        int code = m.open(bytes);
        ASSERT_TRUE(allowed(code)) << path << " fpgm: " << code;
        code = m.set_size(ppem, ppem);
        ASSERT_TRUE(allowed(code)) << path << " prep at " << ppem << ": " << code;
        int simple = 0, failed = 0, projection = 0;
        for (int gi = 0; gi < m.num_glyphs(); gi++) {
            // load and save bracket every glyph, including those that are not simple and run
            // nothing, so the calls stay paired.
            m.load();
            tt_test::LoadedGlyph g = m.load_glyph(gi);
            if (g.simple) {
                simple++;
                code = m.run_glyph(g);
                // EXPECT rather than ASSERT: a bad glyph is reported and the remaining glyphs
                // still run.
                EXPECT_TRUE(allowed(code))
                    << path << " glyph " << gi << " at " << ppem << ": " << code;
                failed += code >= 1024;
                projection += code == 32;
            }
            m.save();
        }
        // Without this floor a font whose glyphs were all skipped would pass with no program run.
        EXPECT_GT(simple, 100) << path;
        std::printf(
            "%s at %d ppem: %d simple glyph programs, %d ended with 32, %d with 1024-1040\n", path,
            ppem, simple, projection, failed);
    }
}

TEST(TTFonts, DejaVuSans) { run_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }
TEST(TTFonts, DejaVuSerif) { run_font("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"); }
TEST(TTFonts, LiberationSans)
{
    run_font("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
}
TEST(TTFonts, LiberationSerif)
{
    run_font("/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf");
}

}  // namespace
