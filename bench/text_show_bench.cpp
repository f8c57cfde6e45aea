// Cached glyphs shown from PostScript beside the text engine's library loop,
// in the same run, on the same graphics state, font and page: a Type 3 font
// of 94 glyphs whose BuildChar fills a box runs once per glyph; then 100,000
// glyphs are shown by `show` (1,000 strings of 100) and the same strings by
// qm_show_begin + qm_text_process, both on the null device. Prints
// microseconds a glyph and the ratio.
//
//   text_show_bench
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "font/text.h"
#include "gfx/gstate_paint.h"
#include "psi/icontext.h"
#include "support/ps_harness.h"

namespace {

constexpr int strings = 1000;
constexpr int string_length = 100;

}  // namespace

int main()
{
    ps_harness h;
    if (h.init_code() < 0) {
        std::fprintf(stderr, "interpreter set-up failed: %d\n", h.init_code());
        return 1;
    }
    std::string text;
    while (text.size() < string_length)
        text += char(33 + text.size() % 94);
    // The harness has no start-up files: plain operators only. The gsave
    // gives the text a state above the bottom one, as a job has; on the
    // null device both loops leave out the page imaging alike.
    const std::string setup =
        "gsave nulldevice /BuildCount 0 def "
        "/T3 10 dict dup begin /FontType 3 def /FontMatrix 0.001 0 0 0.001 0 0 6 array astore def "
        "/FontBBox 0 0 500 700 4 array astore def /Encoding 256 array def "
        "0 1 255 { Encoding exch dup 3 string cvs cvn put } for "
        "/BuildChar { pop pop /BuildCount BuildCount 1 add def 600 0 0 0 500 700 setcachedevice "
        "0 0 moveto 500 0 lineto 500 700 lineto 0 700 lineto closepath fill } def end def "
        "/T3 T3 .buildfont3 exch pop 10 scalefont setfont "
        "0 0 moveto (" +
        text + ") show";
    if (int code = h.run_raw(setup); code < 0) {
        std::fprintf(stderr, "font set-up failed (%d): %s\n", code, h.text(h.error_object).c_str());
        return 1;
    }
    const std::string loop = "0 1 " + std::to_string(strings - 1) + " { pop 0 0 moveto (" + text +
                             ") show } for";
    const double ps = benchtiming::timed([&] { h.run_raw(loop); });
    h.clear_stack();
    if (h.run_raw("BuildCount") < 0 || h.stack_text() != "94") {
        std::fprintf(stderr, "BuildChar ran %s times, not once a glyph\n", h.stack_text().c_str());
        return 1;
    }
    h.clear_stack();

    qm_state *pgs = h.ctx()->pgs;
    qm_memory_t *mem = h.memory()->non_gc_memory;
    int code = 0;
    const double lib = benchtiming::timed([&] {
        for (int i = 0; i < strings && code >= 0; ++i) {
            qm_text_enum_t *pte = nullptr;
            if ((code = qm_moveto(pgs, 0, 0)) < 0 ||
                (code = qm_show_begin(pgs, reinterpret_cast<const byte *>(text.data()),
                                      uint(text.size()), mem, &pte)) < 0)
                break;
            code = qm_text_process(pte);
            qm_text_release(pte, "text_show_bench");
            if (code > 0)
                code = -1;  // a glyph was not cached
        }
    });
    if (code < 0) {
        std::fprintf(stderr, "library loop failed (%d)\n", code);
        return 1;
    }
    const double glyphs = double(strings) * string_length;
    std::printf("%-30s %12s %14s %9s\n", "cached glyphs", "show us/gl", "library us/gl",
                "lib/show");
    std::printf("%-30s %12.4f %14.4f %9.3f\n", "Type 3, 10 pt, 100k glyphs", ps / glyphs * 1e6,
                lib / glyphs * 1e6, lib / ps);
    return 0;
}
