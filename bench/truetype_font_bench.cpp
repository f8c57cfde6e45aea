// Uncached TrueType glyph rendering: 2,000 distinct (glyph, size) pairs of
// DejaVu Sans (glyph indices 1 to 667 at 10 and 24 pixels per em, 1 to 666
// at 100) shown by the real qm as a Type 42 font loaded with .loadttfont,
// with GridFitTT 2 (the Type 1 hinter on spot-analyzer stems) and 1 (the
// bytecode interpreter), beside FreeType loading (FT_Load_Glyph: no hinting
// against GridFitTT 2, its bytecode hinting against 1) and rendering (mono)
// the same glyphs at the same sizes in the same run. qm times its show loop
// itself (realtime), so start-up and font loading are left out. Each side
// runs three times (a fresh qm each time) and its best rate counts.
//
//   truetype_font_bench [path to qm]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_timing.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

const char *const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
struct size_run {
    int ppem;
    int glyphs;  // glyph indices 1 to glyphs
};
constexpr size_run sizes[] = {{10, 667}, {24, 667}, {100, 666}};
constexpr int pairs = 667 + 667 + 666;

// The glyphs per second qm shows with GridFitTT g; negative when the job failed.
double run_qm(const std::string &qm, int gridfit)
{
    char path[] = "/tmp/qm_ttbench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    std::string program = "<< /GridFitTT " + std::to_string(gridfit) +
                          " >> setuserparams\n"
                          "(" +
                          font_file +
                          ") (r) file .loadttfont /F exch def\n"
                          "/names F /CharStrings get length array def\n"
                          "F /CharStrings get { dup names length lt { names exch 3 -1 roll put } { "
                          "pop pop } ifelse } forall\n"
                          "realtime\n";
    for (const size_run &s : sizes)
        program += "F " + std::to_string(s.ppem) + " scalefont setfont 1 1 " +
                   std::to_string(s.glyphs) +
                   " { names exch get dup null ne { 0 0 moveto glyphshow } { pop } ifelse } for\n";
    program += "realtime exch sub =\n";
    const bool written = write(fd, program.data(), program.size()) == ssize_t(program.size());
    close(fd);
    double rate = -1;
    if (written) {
        const std::string cmd =
            qm +
            " -q -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=true -sDEVICE=pbmraw -r72"
            " -g400x400 -sOutputFile=/dev/null " +
            path;
        FILE *p = popen(cmd.c_str(), "r");
        if (p != nullptr) {
            double ms = 0;
            if (std::fscanf(p, "%lf", &ms) == 1 && ms > 0)
                rate = pairs / (ms / 1000);
            pclose(p);
        }
    }
    unlink(path);
    return rate;
}

// FreeType's rate for the same pairs; negative when the font does not load.
double run_freetype(FT_Library lib, FT_Int32 load_flags)
{
    FT_Face face;
    if (FT_New_Face(lib, font_file, 0, &face) != 0)
        return -1;
    const double t = benchtiming::timed([&] {
        for (const size_run &s : sizes) {
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(s.ppem));
            for (int gi = 1; gi <= s.glyphs; ++gi) {
                if (FT_Load_Glyph(face, FT_UInt(gi), load_flags) == 0)
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
            }
        }
    });
    FT_Done_Face(face);
    return pairs / t;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    if (access(font_file, R_OK) != 0) {
        std::printf("missing %s (package fonts-dejavu-core)\n", font_file);
        return 1;
    }
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "FreeType does not start\n");
        return 1;
    }
    std::printf("%d distinct (glyph, size) pairs of DejaVu Sans at 10, 24 and 100 ppem, uncached\n",
                pairs);
    std::printf("%-34s %12s %12s %8s\n", "qm mode (FreeType mode)", "qm glyphs/s", "FreeType",
                "ratio");
    const struct {
        int gridfit;
        FT_Int32 ft_flags;
        const char *what;
    } modes[] = {{2, FT_LOAD_NO_HINTING, "GridFitTT 2 (no hinting)"},
                 {1, FT_LOAD_DEFAULT, "GridFitTT 1 (bytecode)"}};
    int status = 0;
    for (const auto &m : modes) {
        double q = -1, ft = -1;
        for (int run = 0; run < 3; ++run) {
            const double r = run_qm(qm, m.gridfit);
            if (r < 0) {
                q = -1;
                break;
            }
            q = std::max(q, r);
            ft = std::max(ft, run_freetype(lib, m.ft_flags));
        }
        if (q < 0 || ft < 0) {
            std::printf("%-34s failed\n", m.what);
            status = 1;
            continue;
        }
        std::printf("%-34s %12.0f %12.0f %8.3f\n", m.what, q, ft, q / ft);
    }
    FT_Done_FreeType(lib);
    return status;
}
