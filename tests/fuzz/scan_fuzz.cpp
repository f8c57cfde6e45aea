// libFuzzer target: the token scanner on arbitrary input, at language level
// 2 with binary tokens, scanned whole from a string and byte by byte through
// a stream that reports a call-out whenever its data runs out. Any crash,
// hang, sanitizer report or disagreement between the two is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct feeder {
    stream_state common;
    const uint8_t *data;
    size_t size, pos, released;
};

int feed(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    auto *f = reinterpret_cast<feeder *>(st);
    size_t n = f->released - f->pos;
    const size_t room = size_t(pw->limit - pw->ptr);
    if (n > room)
        n = room;
    if (n == 0)
        return f->pos == f->size ? EOFC : room == 0 ? 1 : CALLC;
    std::memcpy(pw->ptr + 1, f->data + f->pos, n);
    pw->ptr += n;
    f->pos += n;
    return 0;
}

std::vector<ref> ostack;
unsigned st_count(void *) { return unsigned(ostack.size()); }
ref *st_index(void *, unsigned d)
{
    return d < ostack.size() ? &ostack[ostack.size() - 1 - d] : nullptr;
}
int st_push(void *, unsigned n)
{
    if (ostack.size() + n > 2000)
        return -16;
    ostack.resize(ostack.size() + n);
    return 0;
}
void st_pop(void *, unsigned n) { ostack.resize(ostack.size() - n); }
const scan_stack_procs procs = {st_count, st_index, st_push, st_pop};
int exception(qm_scan_context *, int, const ref *, const ref *, op_proc_t) { return 5; }

// A short description of a token: its type and size.
std::string describe(const ref &r)
{
    return std::to_string(r_type(&r)) + ":" + std::to_string(r_size(&r));
}

// Whether `fed` is the comment token `whole` cut to 255 bytes (results 4
// and 5 are comments; a comment is a string, type 18).
bool cut_comment(const std::string &whole, const std::string &fed)
{
    for (const char *kind : {"4 18:", "5 18:"}) {
        const std::string k(kind);
        if (whole.rfind(k, 0) == 0 && fed == k + "255")
            return std::stoul(whole.substr(k.size())) > 255;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    name_table *nt = names_init(0, heap);
    heap->lib_ctx->qm_name_table = nt;
    qm_dual_memory_t dmem{};
    if (ialloc_init(&dmem, heap, 20000, true) < 0)
        std::abort();
    qm_scan_context ctx{};
    ctx.dmem = &dmem;
    ctx.nt = nt;
    ctx.language_level = 2;
    ctx.binary_object_format = 1;
    ctx.array_packing = size > 0 && (data[0] & 1);
    ctx.ostack_procs = &procs;
    ctx.handle_read_exception = exception;
    const unsigned options = size > 0 ? (data[0] & 0x0c) : 0;

    // Whole, from a string stream.
    std::vector<std::string> whole;
    {
        stream s;
        s_init(&s, heap);
        sread_string(&s, data, uint(size));
        scanner_state st;
        qm_scanner_init_stream_options(&st, &s, options);
        for (int i = 0; i < 100000; ++i) {
            ref tok;
            make_null(&tok);
            const int code = qm_scan_token(&ctx, &tok, &st);
            whole.push_back(std::to_string(code) +
                            (code >= 0 && code != 2 ? " " + describe(tok) : ""));
            if (code < 0 || code == scan_EOF || code == scan_Refill)
                break;
        }
        if (!ostack.empty())
            std::abort();  // an error or the end left elements behind
    }
    // Byte by byte, when the input is small enough to keep this quick.
    if (size <= 4096) {
        std::vector<std::string> fed;
        feeder f{};
        s_init_state(&f.common, &s_no_template, heap);
        f.data = data;
        f.size = size;
        static const stream_procs sp = {
            s_std_noavailable, s_std_noseek, s_std_read_reset, s_std_read_flush,
            s_std_null,        feed,         nullptr};
        byte buf[32];
        stream s;
        s_init(&s, heap);
        s_std_init(&s, buf, sizeof(buf), &sp, s_mode_read);
        s.state = &f.common;
        s.end_status = 0;
        scanner_state st;
        qm_scanner_init_stream_options(&st, &s, options);
        for (long i = 0; i < 10000000; ++i) {
            ref tok;
            make_null(&tok);
            const int code = qm_scan_token(&ctx, &tok, &st);
            if (code == scan_Refill) {
                const int r = qm_scan_handle_refill(&ctx, &st, false, nullptr);
                if (r == 5 && f.released < f.size)
                    ++f.released;
                else if (r < 0) {
                    fed.push_back(std::to_string(r));
                    break;
                }
                continue;
            }
            fed.push_back(std::to_string(code) +
                          (code >= 0 && code != 2 ? " " + describe(tok) : ""));
            if (code < 0 || code == scan_EOF)
                break;
        }
        ostack.clear();
        // The same tokens, ending the same way. A binary object sequence
        // checks the top-level objects already in the buffer before
        // decoding any, so which error ends a bad one may depend on the
        // buffering: when both end in an error, the codes may differ.
        // A comment the buffer ends inside keeps only its first 255 bytes:
        // fed a byte at a time, a longer comment comes back cut there.
        bool same = fed.size() == whole.size();
        for (size_t i = 0; same && i + 1 < whole.size(); ++i)
            same = fed[i] == whole[i] || cut_comment(whole[i], fed[i]);
        if (same && !whole.empty() && fed.back() != whole.back())
            same = fed.back()[0] == '-' && whole.back()[0] == '-';
        if (!same) {
            std::fprintf(stderr, "whole and fed scans differ\n");
            for (size_t i = 0; i < whole.size() || i < fed.size(); ++i)
                std::fprintf(stderr, "  %-20s %s\n", i < whole.size() ? whole[i].c_str() : "",
                             i < fed.size() ? fed[i].c_str() : "");
            std::abort();
        }
    }
    qm_malloc_release(heap);
    return 0;
}
