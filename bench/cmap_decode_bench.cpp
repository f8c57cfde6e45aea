// CMap decoding beside a flat table: 1 MB of 90ms-RKSJ-H text (one- and
// two-byte Shift-JIS codes) and 1 MB of UniJIS-UTF16-H text (UTF-16 code
// units) are decoded with qm_cmap_decode_next through the CMaps that
// .buildcmap makes from the ROM files; the same codes are then looked up in a
// flat 65536-entry table of their CIDs, in the same run. Prints nanoseconds
// a code for both and the ratio.
//
//   cmap_decode_bench
#include <cstdio>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "bench_timing.h"
#include "config/iconf.h"
#include "font/cmap.h"
#include "psgfx/zfcmap.h"
#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/interp.h"

namespace {

constexpr std::size_t text_bytes = 1 << 20;

struct codes {
    std::vector<byte> text;      // the encoded text
    std::vector<uint> starts;    // each code's offset
};

// Shift-JIS: single bytes 0x20-0x7E and pairs with lead 0x81-0x9F.
codes shift_jis()
{
    codes c;
    unsigned seed = 1;
    while (c.text.size() + 2 <= text_bytes) {
        seed = seed * 1103515245u + 12345u;
        c.starts.push_back(uint(c.text.size()));
        if ((seed >> 16) % 3 == 0) {
            c.text.push_back(byte(0x20 + (seed >> 8) % 0x5f));
        } else {
            c.text.push_back(byte(0x81 + (seed >> 10) % 0x1f));
            c.text.push_back(byte(0x40 + (seed >> 4) % 0xbd));
        }
    }
    return c;
}

// UTF-16 code units of the Basic Multilingual Plane below the surrogates.
codes utf16()
{
    codes c;
    unsigned seed = 7;
    while (c.text.size() + 2 <= text_bytes) {
        seed = seed * 1103515245u + 12345u;
        const unsigned u = 0x20 + (seed >> 8) % 0x9fe0;
        c.starts.push_back(uint(c.text.size()));
        c.text.push_back(byte(u >> 8));
        c.text.push_back(byte(u));
    }
    return c;
}

void run(const char *name, const qm_cmap_t *pcmap, const codes &c)
{
    const qm_const_string str = {c.text.data(), uint(c.text.size())};
    std::vector<qm_glyph> table(65536, qm_min_cid_glyph);
    // The table holds what the CMap gives, keyed by the code's bytes.
    for (uint start : c.starts) {
        uint index = start, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        qm_cmap_decode_next(pcmap, &str, &index, &fidx, &chr, &glyph);
        uint key = c.text[start];
        if (index - start == 2)
            key = (key << 8) | c.text[start + 1];
        table[key] = glyph;
    }
    const int rounds = 5;
    std::uint64_t sum = 0;
    const double t_cmap = benchtiming::timed([&] {
        for (int r = 0; r < rounds; ++r) {
            uint index = 0, fidx = 0;
            qm_char chr = 0;
            qm_glyph glyph = 0;
            while (index < str.size) {
                if (qm_cmap_decode_next(pcmap, &str, &index, &fidx, &chr, &glyph) < 0)
                    break;
                sum += glyph;
            }
        }
    });
    const double t_table = benchtiming::timed([&] {
        for (int r = 0; r < rounds; ++r) {
            const byte *p = c.text.data();
            for (std::size_t i = 0; i < c.starts.size(); ++i) {
                const uint start = c.starts[i];
                const uint end = i + 1 < c.starts.size() ? c.starts[i + 1] : uint(c.text.size());
                const uint key = end - start == 2 ? (uint(p[start]) << 8) | p[start + 1] : p[start];
                sum += table[key];
            }
        }
    });
    const double n = double(c.starts.size()) * rounds;
    std::printf("%-16s %8.1f ns/code CMap   %6.1f ns/code table   ratio %.1f   (%llu)\n", name,
                t_cmap / n * 1e9, t_table / n * 1e9, t_cmap / t_table, (unsigned long long)(sum & 0xff));
}

}  // namespace

int main()
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_main_instance *minst = qm_main_alloc_instance(heap);
    const char *argv[] = {"cmap_decode_bench", "-q", "-dNODISPLAY", "-dNOPAUSE", nullptr};
    if (minst == nullptr || qm_main_init_with_args(minst, 4, const_cast<char **>(argv)) < 0) {
        std::fprintf(stderr, "interpreter set-up failed\n");
        return 1;
    }
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    const struct {
        const char *cmap;
        codes (*make)();
    } cases[] = {{"90ms-RKSJ-H", shift_jis}, {"UniJIS-UTF16-H", utf16}};
    for (const auto &k : cases) {
        const std::string program = std::string("/") + k.cmap + " /CMap findresource /CodeMap get";
        int ec = 0;
        ref eo;
        if (qm_main_run_string(minst, program.c_str(), 0, &ec, &eo) < 0) {
            std::fprintf(stderr, "%s: no CMap\n", k.cmap);
            return 1;
        }
        const qm_cmap_t *pcmap = zfcmap_codemap_cmap(i_ctx_p, i_ctx_p->op_stack.stack.p);
        if (pcmap == nullptr)
            return 1;
        run(k.cmap, pcmap, k.make());
    }
    qm_to_exit(heap, 0);
    qm_malloc_release(heap);
    return 0;
}
