// Glyph rendering through the font API: 2,001 distinct (glyph, size) pairs
// (667 glyphs at 10, 24 and 100 pixels) of DejaVu Sans (TrueType, loaded by
// .loadttfont) and of a TeX Gyre Type 1 font (PFB), shown by the real qm
// with its default renderer, the FreeType server, every pair new to the
// character cache; beside FreeType's own FT_Load_Glyph and FT_Render_Glyph
// (mono) of the same glyphs at the same sizes in the same run. The glyphs
// are the faces' first 667 named ones, passed to qm by name (glyphshow). qm
// times its show loop itself (realtime), leaving out start-up and font
// loading. Each side runs three times (a fresh qm each time) and its best
// rate counts; the figure is the ratio.
//
//   fapi_render_bench [path to qm]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

struct font_case {
    const char *what;
    const char *file;
    const char *load;  // PostScript: the font dictionary from the file name on the stack
};
const font_case fonts[] = {
    {"TrueType", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "(r) file .loadttfont"},
    {"Type 1 (PFB)", "/usr/share/texmf/fonts/type1/public/tex-gyre/qhvr.pfb",
     "(r) file .loadfontfile /TeXGyreHeros-Regular findfont"},
};
constexpr int glyph_count = 667;
constexpr int sizes[] = {10, 24, 100};
constexpr int pairs = glyph_count * 3;

// The glyph indices and names of the face's first named glyphs.
bool glyph_names(FT_Face face, std::vector<FT_UInt> *index, std::vector<std::string> *names)
{
    char buf[128];
    for (FT_UInt gi = 1; gi < (FT_UInt)face->num_glyphs && (int)index->size() < glyph_count; ++gi) {
        if (FT_Get_Glyph_Name(face, gi, buf, sizeof buf) != 0 || buf[0] == 0 ||
            std::string(buf) == ".notdef")
            continue;
        index->push_back(gi);
        names->push_back(buf);
    }
    return (int)index->size() == glyph_count;
}

// The glyphs per second qm shows; negative when the job failed.
double run_qm(const std::string &qm, const font_case &f, const std::vector<std::string> &names)
{
    char path[] = "/tmp/qm_fapibench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    std::string program = std::string("(") + f.file + ") " + f.load + " /F exch def\n/names [";
    for (const std::string &n : names)
        program += " /" + n;
    program += " ] def\nrealtime\n[";
    for (int s : sizes)
        program += " " + std::to_string(s);
    program += " ] { F exch scalefont setfont names { 0 0 moveto glyphshow } forall } forall\n"
               "realtime exch sub =\n";
    const bool written = write(fd, program.data(), program.size()) == (ssize_t)program.size();
    close(fd);
    double rate = -1;
    if (written) {
        const std::string cmd = qm + " -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER " + path;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            double ms = 0;
            if (std::fscanf(p, "%lf", &ms) == 1 && ms > 0)
                rate = pairs / (ms / 1000);
            pclose(p);
        }
    }
    unlink(path);
    return rate;
}

double run_freetype(FT_Face face, const std::vector<FT_UInt> &index)
{
    const double t = benchtiming::timed([&] {
        for (int size : sizes) {
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
            for (FT_UInt gi : index)
                if (FT_Load_Glyph(face, gi, FT_LOAD_NO_BITMAP) == 0)
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
        }
    });
    return pairs / t;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "FreeType does not start\n");
        return 1;
    }
    std::printf("%d distinct (glyph, size) pairs at 72 dpi (sizes 10, 24, 100)\n", pairs);
    std::printf("%-14s %14s %14s %8s\n", "font", "qm glyphs/s", "FreeType", "ratio");
    int status = 0;
    for (const font_case &f : fonts) {
        FT_Face face;
        if (access(f.file, R_OK) != 0 || FT_New_Face(lib, f.file, 0, &face) != 0) {
            std::printf("%-14s missing %s\n", f.what, f.file);
            continue;
        }
        std::vector<FT_UInt> index;
        std::vector<std::string> names;
        if (!glyph_names(face, &index, &names)) {
            std::printf("%-14s fewer than %d named glyphs\n", f.what, glyph_count);
            FT_Done_Face(face);
            continue;
        }
        double q = -1, ft = -1;
        for (int run = 0; run < 3; ++run) {
            const double r = run_qm(qm, f, names);
            if (r < 0) {
                q = r;
                break;
            }
            q = std::max(q, r);
            ft = std::max(ft, run_freetype(face, index));
        }
        FT_Done_Face(face);
        if (q < 0 || ft < 0) {
            std::printf("%-14s failed\n", f.what);
            status = 1;
            continue;
        }
        std::printf("%-14s %14.0f %14.0f %8.3f\n", f.what, q, ft, q / ft);
    }
    FT_Done_FreeType(lib);
    return status;
}
