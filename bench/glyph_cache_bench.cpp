// Glyphs per second of the text engine: cached show (every glyph taken from
// the character cache) and uncached rendering into the cache (a test font
// whose glyph procedure fills the outline FT_Outline_Decompose gives, the
// cache emptied before each pass), each beside FreeType's own FT_Load_Glyph
// + FT_Render_Glyph of the same glyphs at the same size in the same run.
// DejaVu Sans at 12 and 24 pixels. Prints the rates and the ratios.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "font/show.h"
#include "gfx/gstate_paint.h"

namespace {

// The path is fixed, so the run needs this font installed; main stops with status 1 when FreeType
// cannot open it.
const char *const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int sizes[] = {12, 24};

struct BenchFont : qm_font_base {
    FT_Face face;
};
// The descriptor gives the size of the whole BenchFont rather than of its base, and names
// qm_font_finalize as the finalizer.
const qm_memory_struct_type_t st_bench_font =
    qm_st_simple(sizeof(BenchFont), "BenchFont", qm_font_finalize);

// The character code itself serves as the glyph id, so distinct characters get distinct ids. The
// index FreeType needs is looked up later, in render().
qm_glyph bench_encode(qm_font *, qm_char chr, int) { return chr; }
// Draws nothing and returns 1. The outline is drawn by render(), which show() calls when
// qm_text_process returns TEXT_STEP_RENDER.
int bench_build_char(qm_text_enum_t *, qm_state *, qm_font *, qm_char, qm_glyph) { return 1; }

// The outline in font units (FT_LOAD_NO_SCALE) into the current path.
struct Decomposer {
    qm_state *pgs;
    // End point of the previous segment. FreeType passes a callback only the new points, and
    // conic_to also needs the start of its curve.
    FT_Vector last;
};
// The four callbacks share one contract: u is the Decomposer that render() passed in, and a
// nonzero return makes FT_Outline_Decompose stop, so an error from the path call ends the outline
// early.
int move_to(const FT_Vector *to, void *u)
{
    Decomposer *d = static_cast<Decomposer *>(u);
    d->last = *to;
    return qm_moveto(d->pgs, to->x, to->y);
}
int line_to(const FT_Vector *to, void *u)
{
    Decomposer *d = static_cast<Decomposer *>(u);
    d->last = *to;
    return qm_lineto(d->pgs, to->x, to->y);
}
int conic_to(const FT_Vector *c, const FT_Vector *to, void *u)
{
    Decomposer *d = static_cast<Decomposer *>(u);
    // A quadratic curve is raised to an exact cubic by placing each control point two thirds of
    // the way from an end point to c. From (0,0) with c (30,60) to (60,0), the controls become
    // (20,40) and (40,40). The 2.0 keeps the fraction from becoming an integer division.
    const double x1 = d->last.x + 2.0 / 3 * (c->x - d->last.x),
                 y1 = d->last.y + 2.0 / 3 * (c->y - d->last.y);
    const double x2 = to->x + 2.0 / 3 * (c->x - to->x), y2 = to->y + 2.0 / 3 * (c->y - to->y);
    // Updated only after x1 and y1 are worked out, since they need the old point.
    d->last = *to;
    return qm_curveto(d->pgs, x1, y1, x2, y2, to->x, to->y);
}
int cubic_to(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *u)
{
    Decomposer *d = static_cast<Decomposer *>(u);
    d->last = *to;
    return qm_curveto(d->pgs, c1->x, c1->y, c2->x, c2->y, to->x, to->y);
}
// The two zeros are FreeType's shift and delta, so the callbacks receive the outline coordinates
// unchanged.
const FT_Outline_Funcs funcs = {move_to, line_to, conic_to, cubic_to, 0, 0};

// Counts calls of render(). main compares it before and after the cached passes to prove that they
// took their glyphs from the cache.
long renders = 0;

// The glyph procedure: setcachedevice from the glyph's metrics, then fill its outline.
int render(qm_text_enum_t *pte, qm_state *pgs, FT_Face face)
{
    ++renders;
    const FT_UInt gi = FT_Get_Char_Index(face, qm_text_current_char(pte));
    // Unscaled loading makes the outline and metrics independent of the pixel size last set on the
    // face; the scaling comes from FontMatrix instead.
    if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE))
        return -1;
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // Order is advance x, advance y, then the lower left and upper right corners of the box. The
    // control box encloses the off-curve points too, so it may be larger than the ink but does not
    // cut it.
    const double w[6] = {double(face->glyph->metrics.horiAdvance),
                         0,
                         double(box.xMin),
                         double(box.yMin),
                         double(box.xMax),
                         double(box.yMax)};
    int code = qm_text_setcachedevice(pte, w);
    if (code < 0)
        return code;
    // The starting point is a placeholder: FreeType opens each contour with move_to, which sets
    // last before a curve can read it.
    Decomposer d = {pgs, {0, 0}};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &d))
        return -1;
    return qm_fill(pgs);
}

int show(qm_state *pgs, qm_memory_t *mem, FT_Face face, const std::string &text)
{
    qm_text_enum_t *pte = nullptr;
    // Each pass starts at the same point, so a glyph falls on the same position every time.
    if (qm_moveto(pgs, 4, 40) < 0)
        return -1;
    int code = qm_show_begin(pgs, reinterpret_cast<const byte *>(text.data()), uint(text.size()),
                             mem, &pte);
    if (code < 0)
        return code;
    // Loops while the engine asks for a glyph to be drawn. A negative code from render() leaves
    // through the break and is returned, and the enumerator is released on that path as well.
    while ((code = qm_text_process(pte)) == TEXT_STEP_RENDER)
        if ((code = render(pte, pgs, face)) < 0)
            break;
    qm_text_release(pte, "bench");
    return code;
}

// Loads and rasterises each glyph anew on every round, with nothing kept between rounds, and
// counts only those for which both steps succeed.
double freetype_rate(FT_Face face, const std::string &text, int ppem, int rounds)
{
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem));
    long n = 0;
    const double t = benchtiming::timed([&] {
        for (int r = 0; r < rounds; ++r)
            for (char c : text) {
                // The cast stops a char above 127 from being sign-extended into a huge code where
                // char is signed.
                const FT_UInt gi = FT_Get_Char_Index(face, (unsigned char)c);
                if (FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING) == 0 &&
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0)
                    ++n;
            }
    });
    return double(n) / t;
}

}  // namespace

int main()
{
    FT_Library lib;
    FT_Face face;
    // The face is opened only if the library started, and one message covers both failures.
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font_file, 0, &face)) {
        std::fprintf(stderr, "glyph_cache_bench: cannot open %s\n", font_file);
        return 1;
    }
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (!heap || qm_config_lib_init(heap) < 0) {
        std::fprintf(stderr, "glyph_cache_bench: no library context\n");
        return 1;
    }
    qm_memory_t *mem = heap;
    qm_state *pgs = qm_state_alloc(mem);
    qm_gsave(pgs);
    qx_device_memory *dev =
        static_cast<qx_device_memory *>(qm_alloc_struct(mem, &st_device_memory, "bench page"));
    qm_make_mem_device(dev, &mem_mono_device, mem, -1, nullptr);
    dev->HWResolution[0] = dev->HWResolution[1] = 72;
    // 94 characters at 24 pixels take at most 2256 pixels if no advance exceeds one em, so a line
    // starting at x = 4 fits in 2400.
    qx_device_set_width_height(dev, 2400, 100);
    dev->bitmap_memory = mem;
    qx_device_retain(dev, true);
    if (dev->procs.open_device(dev) < 0) {
        std::fprintf(stderr, "glyph_cache_bench: cannot open the page\n");
        return 1;
    }
    // Set by hand because the open procedure was called directly.
    dev->is_open = true;
    qm_setdevice_no_erase(pgs, dev);
    const qm_matrix ident = {1, 0, 0, 1, 0, 0};
    // With the identity matrix one user unit is one pixel, so the font's own matrix alone decides
    // the glyph size.
    qm_setmatrix(pgs, &ident);

    std::string text;
    // Codes 33 to 126 give 94 different characters, each once, so a pass over an emptied cache
    // finds no repeats to reuse.
    for (int c = 33; c < 127; ++c)
        text += char(c);
    std::printf("%-28s %12s %12s %8s\n", "glyphs per second", "qm", "FreeType", "qm/FT");
    for (int ppem : sizes) {
        // Each size gets its own font directory, freed at the end of the loop body.
        qm_font_dir *dir = qm_font_dir_alloc2(mem, mem);
        qm_font_procs procs = qm_font_procs_default;
        procs.encode_char = bench_encode;
        procs.build_char = bench_build_char;
        BenchFont *font =
            static_cast<BenchFont *>(qm_font_base_alloc(mem, &st_bench_font, &procs, dir, "bench"));
        font->FontType = ft_user_defined;
        // Pixels per font unit: for a face of 2048 units per em, 12 pixels give 12 / 2048, about
        // 0.00586.
        const float s = float(ppem) / float(face->units_per_EM);
        font->FontMatrix = {s, 0, 0, s, 0, 0};
        font->FontBBox[0] = face->bbox.xMin;
        font->FontBBox[1] = face->bbox.yMin;
        font->FontBBox[2] = face->bbox.xMax;
        font->FontBBox[3] = face->bbox.yMax;
        qm_definefont(dir, font);
        qm_setfont(pgs, font);

        // At 12 pixels this makes 60 x 94 = 5640 uncached glyphs, and the cached loop runs 40
        // times as many, 225600.
        const int rounds = ppem <= 12 ? 60 : 30;
        long n = 0;
        int code = 0;
        const double t_uncached = benchtiming::timed([&] {
            for (int r = 0; r < rounds && code >= 0; ++r) {
                // The purge lies inside the timed section, so its cost is part of the uncached
                // rate.
                qm_purge_font_from_char_caches_completely(font);
                code = show(pgs, mem, face, text);
                n += long(text.size());
            }
        });
        if (code < 0) {
            std::fprintf(stderr, "glyph_cache_bench: show failed (%d)\n", code);
            return 1;
        }
        const double uncached = double(n) / t_uncached;
        // An untimed pass with the cache filled comes before the render counter is read, so the
        // count starts from a warm cache.
        show(pgs, mem, face, text);
        const long renders_before = renders;
        const int crounds = rounds * 40;
        n = 0;
        const double t_cached = benchtiming::timed([&] {
            for (int r = 0; r < crounds; ++r) {
                show(pgs, mem, face, text);
                n += long(text.size());
            }
        });
        const double cached = double(n) / t_cached;
        // The text really reaches the page: count the bytes it changes.
        long set_bytes = 0;
        // Text drawn in the background's own value would be invisible, so both values are tried.
        for (qx_color_index background : {qx_color_index(0), qx_color_index(1)}) {
            dev->procs.fill_rectangle(dev, 0, 0, dev->width, dev->height, background);
            show(pgs, mem, face, text);
            const byte bg = background ? 0xff : 0;
            for (int y = 0; y < dev->height; ++y)
                for (uint x = 0; x < dev->raster; ++x)
                    set_bytes += dev->line_ptrs[y][x] != bg;
        }
        // The counter also covers the two page checks above, so a single render after the warm
        // pass fails the run: the cached rate would then be mixed with rendering.
        if (renders != renders_before || set_bytes == 0) {
            std::fprintf(stderr,
                         "glyph_cache_bench: the cached pass rendered %ld glyphs, %ld bytes set\n",
                         renders - renders_before, set_bytes);
            return 1;
        }
        const double ft = freetype_rate(face, text, ppem, rounds * 4);
        char label[64];
        std::snprintf(label, sizeof label, "uncached, %d px", ppem);
        std::printf("%-28s %12.0f %12.0f %8.2f\n", label, uncached, ft, uncached / ft);
        std::snprintf(label, sizeof label, "cached show, %d px", ppem);
        std::printf("%-28s %12.0f %12.0f %8.2f\n", label, cached, ft, cached / ft);
        // The font leaves the caches before its memory is freed, and the directory goes last.
        qm_purge_font(font);
        qm_free_object(mem, font, "bench");
        qm_font_dir_free(dir);
    }
    qm_state_free_chain(pgs);
    // The face belongs to the library, so it is closed first.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}
