// Token scanner throughput: tokens per second over a large generated text
// file and over the same kind of content as binary tokens.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/iscan.h"
#include "psi/ivm.h"
#include "stream/stream.h"

// No build configuration is registered: the operator tables are empty and
// the configuration stays out of the link.

namespace {

// Builds two generated documents in memory and times the scanner as it pulls tokens from each of
// them in turn. The operand stack offered to the scanner is this vector, reached through the four
// callbacks in procs, and its back is the top of the stack. main sets up one heap, name table, VM
// and scan context for both runs, so what the text run leaves there is still present during the
// binary one.
std::vector<ref> ostack;
unsigned st_count(void *) { return unsigned(ostack.size()); }
ref *st_index(void *, unsigned d)
{
    // Depth counts down from the top: with three entries, d = 0 gives element 2, d = 2 gives
    // element 0 and d = 3 gives null. The address holds until a push makes the vector reallocate.
    return d < ostack.size() ? &ostack[ostack.size() - 1 - d] : nullptr;
}
int st_push(void *, unsigned n)
{
    ostack.resize(ostack.size() + n);
    return 0;
}
// n must not exceed the current count, because the subtraction is unsigned.
void st_pop(void *, unsigned n) { ostack.resize(ostack.size() - n); }
const scan_stack_procs procs = {st_count, st_index, st_push, st_pop};

std::string text_document(size_t bytes)
{
    static const char *const ops[] = {"moveto", "lineto", "curveto",  "closepath",   "fill",
                                      "stroke", "gsave",  "grestore", "setrgbcolor", "show",
                                      "def",    "exch",   "dup",      "add"};
    // The fixed seed makes one build generate the same document on each run, so its rates can be
    // compared.
    std::mt19937 rng(7);
    std::string doc = "%!PS-Adobe-3.0\n%%Pages: 1\n";
    while (doc.size() < bytes) {
        switch (rng() % 8) {
        case 0:
            doc += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) + " ";
            break;
        case 1:
            doc += std::to_string(int(rng() % 2000) - 1000) + " ";
            break;
        case 2:
            doc += "/Name" + std::to_string(rng() % 50) + " ";
            break;
        case 3:
            doc += "(Some text " + std::to_string(rng() % 100) + ") ";
            break;
        case 4:
            doc += "{ 1 2 add exch } ";
            break;
        case 5:
            doc += "<48656c6c6f> ";
            break;
        // Values 6 and 7 both land here, so about a quarter of the pieces are operator names. The
        // 14 is the length of ops and has to change with it.
        default:
            doc += std::string(ops[rng() % 14]) + "\n";
            break;
        }
    }
    return doc;
}

std::string binary_document(size_t bytes)
{
    std::mt19937 rng(7);
    std::string doc;
    while (doc.size() < bytes) {
        switch (rng() % 5) {
        case 0:
            doc += std::string("\x88", 1) + char(rng() % 256);
            break;  // 8-bit integer
        case 1:
            doc += std::string("\x86", 1) + char(rng() % 256) + char(rng() % 256);
            break;  // 16-bit
        case 2:
            // The explicit length keeps the zero bytes, where a plain C string would end at the
            // first one.
            doc += std::string("\x8a\x41\x20\x00\x00", 5);
            break;  // real 10.0
        case 3:
            doc += std::string("\x8e\x05hello", 7);
            break;  // string
        default:
            doc += std::string("\x95\x20\x00\x03\x00\x01\x00\x02\x00\x03", 10);
            break;  // number array
        }
    }
    return doc;
}

void run(const char *label, const std::string &doc, qm_scan_context &ctx, qm_malloc_memory_t *heap)
{
    stream s;
    s_init(&s, heap);
    sread_string(&s, reinterpret_cast<const byte *>(doc.data()), uint(doc.size()));
    scanner_state st;
    qm_scanner_init_stream_options(&st, &s, 0);
    long tokens = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        ref tok;
        const int code = qm_scan_token(&ctx, &tok, &st);
        // scan_BOS counts as a token like code 0. Any other code, whether end of data or an error,
        // ends the loop uncounted.
        if (code != 0 && code != scan_BOS)
            break;
        ++tokens;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Megabytes are decimal here: 20u << 20 is 20,971,520 bytes and prints as 21.0.
    std::printf("%-7s %8.1f MB  %9ld tokens  %7.3f s  %6.2f Mtokens/s  %6.1f MB/s\n", label,
                doc.size() / 1e6, tokens, secs, tokens / secs / 1e6, doc.size() / secs / 1e6);
}

}  // namespace

int main()
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    name_table *nt = names_init(0, heap);
    heap->lib_ctx->qm_name_table = nt;
    qm_dual_memory_t dmem{};
    if (ialloc_init(&dmem, heap, 1 << 20, true) < 0)
        return 1;
    qm_scan_context ctx{};
    ctx.dmem = &dmem;
    ctx.nt = nt;
    ctx.language_level = 2;
    ctx.binary_object_format = 1;
    ctx.ostack_procs = &procs;
    // VM is never collected here, so keep the documents moderate.
    run("text", text_document(20u << 20), ctx, heap);
    run("binary", binary_document(20u << 20), ctx, heap);
    qm_malloc_release(heap);
    return 0;
}
