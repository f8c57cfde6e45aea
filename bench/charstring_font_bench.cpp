// Uncached glyph rendering of charstring fonts: 2,000 distinct (glyph, size)
// pairs (80 glyphs at 25 sizes) of a Type 1 font (TeX Gyre Heros, PFB) and of
// a CFF font (an OpenType CFF file that make_cff_font.py redraws from the
// same font into /tmp) shown by the real qm, every glyph run through its
// charstring interpreter and hinter and inserted into the character cache,
// beside FreeType loading (FT_LOAD_NO_HINTING) and rendering (mono) the same
// glyphs at the same sizes in the same run. qm times its show loop itself
// (realtime), so start-up and font loading are left out; it also reports
// the cache's bytes against MaxFontCache. Each side runs three times (a
// fresh qm each time) and its best rate counts.
//
//   charstring_font_bench [path to qm]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif
#ifndef QM_BENCH_DIR
#define QM_BENCH_DIR "bench"
#endif

namespace {

struct font_case {
    const char *what;
    const char *file;
};
const char *const type1_file = "/usr/share/texmf/fonts/type1/public/tex-gyre/qhvr.pfb";
const char *const cff_file = "/tmp/qm_csbench_heros.otf";
const font_case fonts[] = {
    {"Type 1 (PFB)", type1_file},
    {"CFF (OpenType)", cff_file},
};
constexpr int first_code = 33, glyph_count = 80;
constexpr int first_size = 8, size_count = 25;
constexpr int pairs = glyph_count * size_count;

// The glyphs per second qm shows, and its cache bytes and MaxFontCache;
// negative rate when the job failed.
struct qm_result {
    double rate = -1;
    long cache_bytes = 0, cache_max = 0;
};

qm_result run_qm(const std::string &qm, const char *font_file)
{
    char path[] = "/tmp/qm_csbench_XXXXXX";
    const int fd = mkstemp(path);
    qm_result r;
    if (fd < 0)
        return r;
    char program[2048];
    const int n = std::snprintf(program, sizeof(program),
                                "(%s) (r) file .loadfontfile\n"
                                "/F /TeXGyreHeros-Regular def\n"
                                "/s 1 string def\n"
                                "realtime\n"
                                "%d 1 %d { F findfont exch scalefont setfont\n"
                                "  %d 1 %d { s exch 0 exch put 0 0 moveto s show } for } for\n"
                                "realtime exch sub =\n"
                                "cachestatus pop pop pop pop pop exch = =\n",
                                font_file, first_size, first_size + size_count - 1, first_code,
                                first_code + glyph_count - 1);
    const bool written = write(fd, program, size_t(n)) == n;
    close(fd);
    if (!written) {
        unlink(path);
        return r;
    }
    const std::string cmd = qm + " -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (p != nullptr) {
        double ms = 0;
        if (std::fscanf(p, "%lf %ld %ld", &ms, &r.cache_bytes, &r.cache_max) == 3 && ms > 0)
            r.rate = pairs / (ms / 1000);
        pclose(p);
    }
    unlink(path);
    return r;
}

// FreeType's rate for the same pairs; negative when the font does not load.
double run_freetype(FT_Library lib, const char *font_file)
{
    FT_Face face;
    if (FT_New_Face(lib, font_file, 0, &face) != 0)
        return -1;
    const double t = benchtiming::timed([&] {
        for (int size = first_size; size < first_size + size_count; ++size) {
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
            for (int c = first_code; c < first_code + glyph_count; ++c) {
                if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_NO_HINTING) == 0)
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
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "FreeType does not start\n");
        return 1;
    }
    if (access(type1_file, R_OK) == 0) {
        const std::string make = std::string("/usr/bin/python3 ") + QM_BENCH_DIR +
                                 "/make_cff_font.py " + type1_file + " " + cff_file;
        if (std::system(make.c_str()) != 0)
            std::fprintf(stderr, "the CFF font was not made (python3-fonttools)\n");
    }
    std::printf("%d distinct (glyph, size) pairs, shown uncached at 72 dpi (sizes %d to %d)\n",
                pairs, first_size, first_size + size_count - 1);
    std::printf("%-16s %14s %14s %8s %22s\n", "font", "qm glyphs/s", "FreeType", "ratio",
                "cache bytes / max");
    int status = 0;
    for (const font_case &f : fonts) {
        if (access(f.file, R_OK) != 0) {
            std::printf("%-16s missing %s (package tex-gyre)\n", f.what, f.file);
            continue;
        }
        qm_result q;
        double ft = -1;
        for (int run = 0; run < 3; ++run) {
            const qm_result r = run_qm(qm, f.file);
            if (r.rate < 0) {
                q = r;
                break;
            }
            if (r.rate > q.rate)
                q = r;
            ft = std::max(ft, run_freetype(lib, f.file));
        }
        if (q.rate < 0 || ft < 0) {
            std::printf("%-16s failed\n", f.what);
            status = 1;
            continue;
        }
        std::printf("%-16s %14.0f %14.0f %8.3f %12ld / %ld%s\n", f.what, q.rate, ft, q.rate / ft,
                    q.cache_bytes, q.cache_max, q.cache_bytes <= q.cache_max ? "" : "  OVER");
        if (q.cache_bytes > q.cache_max)
            status = 1;
    }
    FT_Done_FreeType(lib);
    return status;
}
