// Hinted glyphs per second: TeXGyreTermes-Regular's glyph programs replayed
// as hinter calls (bench/data/*.t1replay, made by bench/t1_replay_make.py)
// at 12 and 24 ppem, hinted and in pass-through, beside FreeType loading
// (hinting on) and rendering the same glyphs of the .pfb in the same run.
//   t1_hinter_bench [replay file] [pfb] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/memory_heap.h"
#include "font/t1_hinter.h"
#include "gfx/path.h"

namespace {

// Replays recorded hinter calls to time the Type 1 hinter without the charstring interpreter. load
// turns the replay file into glyphs, which are lists of calls with integer arguments, and into one
// set of font hint data. For a glyph, main starts the hinter on a fresh path, sets the mapping and
// the font data, and replay issues the calls in file order. One hinter object serves the whole
// run, so this setup has to come before each replay. FreeType loads and renders the same glyphs
// for comparison.
struct call {
    std::string op;
    std::vector<int> v;
};
// The name serves only to find the glyph in FreeType; replay uses the calls alone.
struct glyph {
    std::string name;
    std::vector<call> calls;
};

// Values beyond max are dropped, so a long line in the file cannot write past the table. A
// repeated key replaces the earlier values.
void fill(float *dst, int *count, int max, const std::vector<double> &v)
{
    *count = 0;
    for (double d : v)
        if (*count < max)
            dst[(*count)++] = (float)d;
}

bool load(const char *file, std::vector<glyph> &glyphs, qm_type1_data &data)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    // The tables are emptied and the defaults set before reading, so a k line in the file
    // overrides them and a missing one leaves them in force.
    data = qm_type1_data{};
    data.BlueScale = 0.039625f;
    data.BlueFuzz = 1;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string op;
        s >> op;
        // The first word decides the kind of line: k gives font data, g opens a glyph, and e and
        // blank lines do nothing. Other words are calls for the glyph opened last, and are dropped
        // if none is open yet. A key that is not in the list below is passed over.
        if (op == "k") {
            std::string key;
            s >> key;
            std::vector<double> v;
            double d;
            while (s >> d)
                v.push_back(d);
            if (key == "BlueValues")
                fill(data.BlueValues.values, &data.BlueValues.count, 14, v);
            else if (key == "OtherBlues")
                fill(data.OtherBlues.values, &data.OtherBlues.count, 10, v);
            else if (key == "FamilyBlues")
                fill(data.FamilyBlues.values, &data.FamilyBlues.count, 14, v);
            else if (key == "FamilyOtherBlues")
                fill(data.FamilyOtherBlues.values, &data.FamilyOtherBlues.count, 10, v);
            else if (key == "StdHW")
                fill(data.StdHW.values, &data.StdHW.count, 1, v);
            else if (key == "StdVW")
                fill(data.StdVW.values, &data.StdVW.count, 1, v);
            else if (key == "StemSnapH")
                fill(data.StemSnapH.values, &data.StemSnapH.count, 12, v);
            else if (key == "StemSnapV")
                fill(data.StemSnapV.values, &data.StemSnapV.count, 12, v);
            else if (key == "BlueScale" && !v.empty())
                data.BlueScale = (float)v[0];
            else if (key == "BlueFuzz" && !v.empty())
                data.BlueFuzz = (int)v[0];
        } else if (op == "g") {
            glyphs.push_back(glyph{});
            s >> glyphs.back().name;
        } else if (!op.empty() && op != "e" && !glyphs.empty()) {
            // "h 0 20" becomes the call h with arguments 0 and 20. Reading ends at the first word
            // that is not an integer.
            call c{op, {}};
            int d;
            while (s >> d)
                c.v.push_back(d);
            glyphs.back().calls.push_back(c);
        }
    }
    return !glyphs.empty();
}

int replay(t1_hinter *h, const glyph &g)
{
    int code = 0;
    for (const call &c : g.calls) {
        const std::vector<int> &v = c.v;
        // True when the call has at least k arguments. A call with too few, or with an unknown
        // name, matches no branch below and is skipped, leaving code as the call before it set it.
        auto n = [&](std::size_t k) { return v.size() >= k; };
        if (c.op == "sbw" && n(4))
            code = t1_hinter__sbw(h, v[0], v[1], v[2], v[3]);
        else if (c.op == "h" && n(2))
            code = t1_hinter__hstem(h, v[0], v[1]);
        else if (c.op == "v" && n(2))
            code = t1_hinter__vstem(h, v[0], v[1]);
        else if (c.op == "h3" && n(6))
            code = t1_hinter__hstem3(h, v[0], v[1], v[2], v[3], v[4], v[5]);
        else if (c.op == "v3" && n(6))
            code = t1_hinter__vstem3(h, v[0], v[1], v[2], v[3], v[4], v[5]);
        else if (c.op == "m" && n(2))
            code = t1_hinter__rmoveto(h, v[0], v[1]);
        else if (c.op == "l" && n(2))
            code = t1_hinter__rlineto(h, v[0], v[1]);
        else if (c.op == "c" && n(6))
            code = t1_hinter__rcurveto(h, v[0], v[1], v[2], v[3], v[4], v[5]);
        else if (c.op == "z")
            code = t1_hinter__closepath(h);
        else if (c.op == "dot")
            code = t1_hinter__dotsection(h);
        else if (c.op == "fb")
            code = t1_hinter__flex_beg(h);
        else if (c.op == "fp")
            code = t1_hinter__flex_point(h);
        else if (c.op == "fe" && n(1))
            code = t1_hinter__flex_end(h, v[0]);
        else if (c.op == "x")
            code = t1_hinter__drop_hints(h);
        else if (c.op == "sc" && n(2))
            code = t1_hinter__setcurrentpoint(h, v[0], v[1]);
        if (code < 0)
            break;
    }
    // The glyph is ended even when a call has failed, and the earlier error is the one returned.
    int end = t1_hinter__endglyph(h);
    return code < 0 ? code : end;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    // The default replay file is a relative path, so the bench must then be run from the directory
    // that holds bench.
    const char *replay_file = argc > 1 ? argv[1] : "bench/data/TeXGyreTermes-Regular.t1replay";
    const char *pfb = argc > 2 ? argv[2] : "/usr/share/texmf/fonts/type1/public/tex-gyre/qtmr.pfb";
    int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
    std::vector<glyph> glyphs;
    qm_type1_data data;
    if (!load(replay_file, glyphs, data)) {
        std::fprintf(stderr, "cannot read %s\n", replay_file);
        return 1;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, pfb, 0, &face)) {
        std::fprintf(stderr, "FreeType cannot open %s\n", pfb);
        return 1;
    }
    std::vector<FT_UInt> index;
    // Both lists have the same order and length; a name that FreeType does not know becomes index
    // 0, its missing glyph.
    for (const glyph &g : glyphs)
        index.push_back(FT_Get_Name_Index(face, (FT_String *)g.name.c_str()));
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_memory_t *mem = heap;
    t1_hinter *h = new t1_hinter;
    std::printf("%zu glyphs, %d rounds\n", glyphs.size(), rounds);
    for (int ppem : {12, 24}) {
        double rates[2] = {0, 0};
        int errors = 0;
        // Mode 0 is hinted and mode 1 is pass-through; the flag reaches the hinter in
        // set_font_data below.
        for (int mode = 0; mode < 2; mode++) {
            // The clock also covers setting up and freeing the path and configuring the hinter for
            // every glyph.
            auto t0 = std::chrono::steady_clock::now();
            long long done = 0;
            for (int r = 0; r < rounds; r++)
                for (const glyph &g : glyphs) {
                    qx_path path;
                    qx_path_init_local(&path, mem);
                    t1_hinter__init(h, &path);
                    // Font units are 1000 to the em, so at 12 ppem the scale is 0.012 and a height
                    // of 700 units is 8.4 pixels. The other two matrices stay the identity, so the
                    // first carries all the scaling.
                    qm_matrix m{ppem / 1000.0f, 0, 0, ppem / 1000.0f, 0, 0}, id{1, 0, 0, 1, 0, 0};
                    t1_hinter__set_mapping(h, &m, &id, &id, 0, 0, 0, 0, 0, 0, true);
                    t1_hinter__set_font_data(h, 1, &data, mode == 1, true);
                    // The comparison adds 1 for a failed glyph and 0 otherwise. Both modes add to
                    // the same count.
                    errors += replay(h, g) < 0;
                    qx_path_free(&path, "t1_hinter_bench");
                    done++;
                }
            rates[mode] = done / seconds_since(t0);
        }
        FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem);
        auto t0 = std::chrono::steady_clock::now();
        long long done = 0;
        for (int r = 0; r < rounds; r++)
            for (FT_UInt gi : index) {
                // The default flags leave hinting on. Rendering needs a loaded glyph, so it is
                // skipped when the load fails, but the glyph still counts as done.
                if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) == 0)
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
                done++;
            }
        double ft = done / seconds_since(t0);
        // FreeType's rate includes rasterising, while the hinter stops at a path, so the two do
        // not cover equal work. The errors are for one round of both modes: a glyph that fails in
        // both over 20 rounds adds 40, shown as 2.
        std::printf("%2d ppem: hinted %.3g glyphs/s (%.2f x FreeType), pass-through %.3g glyphs/s "
                    "(%.2f x FreeType), FreeType load+render %.3g glyphs/s; %d errors\n",
                    ppem, rates[0], rates[0] / ft, rates[1], rates[1] / ft, ft, errors / rounds);
    }
    delete h;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    qm_malloc_release(heap);
    return 0;
}
