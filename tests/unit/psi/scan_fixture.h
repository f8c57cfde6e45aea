// What the token scanner runs on in the tests: a VM with a name table, an
// operand stack over a vector, a dictionary of //name values, streams over
// strings and a feeder stream that delivers only what the test has released
// (and reports a call-out when that runs out).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/iname.h"
#include "psi/iscan.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "stream/stream.h"

// A stream whose process hands out data[0 .. released) and then reports a
// call-out, or end of data once closed.
struct feeder_state {
    stream_state common;
    const std::string *data;
    size_t pos;
    size_t released;
    bool closed;
};

inline int feeder_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    auto *fs = reinterpret_cast<feeder_state *>(st);
    size_t n = fs->released - fs->pos;
    const size_t room = size_t(pw->limit - pw->ptr);
    if (n > room)
        n = room;
    if (n == 0) {
        if (fs->closed && fs->pos == fs->data->size())
            return EOFC;
        return room == 0 ? 1 : CALLC;
    }
    std::memcpy(pw->ptr + 1, fs->data->data() + fs->pos, n);
    pw->ptr += n;
    fs->pos += n;
    return 0;
}

struct ScanFixture : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr;
    qm_dual_memory_t dmem{};
    name_table *nt = nullptr;
    std::vector<ref> ostack;
    std::map<unsigned, ref> dictionary;
    qm_scan_context ctx{};
    ref error_object{};
    int exceptions = 0;  // calls of handle_read_exception

    static unsigned st_count(void *p)
    {
        return unsigned(static_cast<std::vector<ref> *>(p)->size());
    }
    static ref *st_index(void *p, unsigned depth)
    {
        auto *v = static_cast<std::vector<ref> *>(p);
        return depth < v->size() ? &(*v)[v->size() - 1 - depth] : nullptr;
    }
    static int st_push(void *p, unsigned n)
    {
        auto *v = static_cast<std::vector<ref> *>(p);
        if (v->size() + n > 800)
            return qm_error_stackoverflow;
        for (unsigned i = 0; i < n; ++i) {
            ref r;
            make_null(&r);
            v->push_back(r);
        }
        return 0;
    }
    static void st_pop(void *p, unsigned n)
    {
        auto *v = static_cast<std::vector<ref> *>(p);
        v->resize(v->size() - n);
    }
    static constexpr scan_stack_procs stack_procs = {st_count, st_index, st_push, st_pop};

    static const ref *lookup(qm_scan_context *c, const ref *pname)
    {
        auto *self = static_cast<ScanFixture *>(c->client);
        auto it = self->dictionary.find(names_index(self->nt, pname));
        return it == self->dictionary.end() ? nullptr : &it->second;
    }
    static int read_exception(qm_scan_context *c, int, const ref *, const ref *, op_proc_t)
    {
        ++static_cast<ScanFixture *>(c->client)->exceptions;
        return 5;  // the interpreter would now run the procedure
    }

    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        nt = names_init(0, heap);
        ASSERT_NE(nt, nullptr);
        heap->lib_ctx->qm_name_table = nt;
        ASSERT_EQ(ialloc_init(&dmem, heap, 20000, true), 0);
        ialloc_set_space(&dmem, avm_local);
        ctx.dmem = &dmem;
        ctx.nt = nt;
        ctx.language_level = 2;
        ctx.binary_object_format = 1;
        ctx.array_packing = false;
        ctx.scanner_options = 0;
        ctx.ostack = &ostack;
        ctx.ostack_procs = &stack_procs;
        ctx.lookup_name = lookup;
        ctx.handle_read_exception = read_exception;
        make_null(&error_object);
        ctx.error_object = &error_object;
        ctx.client = this;
    }
    void TearDown() override { qm_malloc_release(heap); }

    ref name(const std::string &s, bool exec = false)
    {
        ref r;
        EXPECT_EQ(
            names_ref(nt, reinterpret_cast<const byte *>(s.data()), unsigned(s.size()), &r, 1), 0);
        if (exec)
            r_set_attrs(&r, a_executable);
        return r;
    }
    void define(const std::string &key, const ref &value)
    {
        const ref k = name(key);
        dictionary[names_index(nt, &k)] = value;
    }

    // A readable text form of an object, recursing into arrays.
    std::string show(const ref &r)
    {
        char buf[64];
        switch (r_type(&r)) {
        case t_integer:
            std::snprintf(buf, sizeof(buf), "%d", r.value.intval);
            return buf;
        case t_real:
            std::snprintf(buf, sizeof(buf), "%.9gr", double(r.value.realval));
            return buf;
        case t_boolean:
            return r.value.boolval ? "true" : "false";
        case t_null:
            return "null";
        case t_mark:
            return "mark";
        case t_name: {
            const byte *chars;
            unsigned len;
            name_string_of(nt, &r, &chars, &len);
            return std::string(r_is_executable(&r) ? "" : "/") +
                   std::string(reinterpret_cast<const char *>(chars), len);
        }
        case t_string:
            return "(" +
                   std::string(reinterpret_cast<const char *>(r.value.const_bytes), r_size(&r)) +
                   ")" + (r_is_executable(&r) ? "x" : "");
        case t_array:
        case t_mixedarray:
        case t_shortarray: {
            std::string out = r_is_executable(&r) ? "{" : "[";
            for (unsigned i = 0; i < r_size(&r); ++i) {
                ref e;
                EXPECT_EQ(array_get(heap, &r, long(i), &e), 0);
                out += (i ? " " : "") + show(e);
            }
            return out + (r_is_executable(&r) ? "}" : "]");
        }
        case t_dictionary:
            return "-dict-";
        case t_operator:
            return "--op--";
        default:
            return "?" + std::to_string(r_type(&r));
        }
    }

    // Scans every token of a string stream; codes and texts, ending with
    // the code that stopped the scan (scan_EOF or an error).
    std::vector<std::string> scan_all(const std::string &text, unsigned options = 0)
    {
        stream s;
        s_init(&s, heap);
        sread_string(&s, reinterpret_cast<const byte *>(text.data()), uint(text.size()));
        scanner_state st;
        qm_scanner_init_stream_options(&st, &s, options);
        std::vector<std::string> out;
        for (int i = 0; i < 100000; ++i) {
            ref tok;
            make_null(&tok);
            const int code = qm_scan_token(&ctx, &tok, &st);
            if (code == 0 || code == scan_BOS) {
                out.push_back(show(tok));
                continue;
            }
            if (code == scan_Comment || code == scan_DSC_Comment) {
                out.push_back((code == scan_Comment ? "%" : "%%") + show(tok));
                continue;
            }
            out.push_back("code " + std::to_string(code));
            return out;
        }
        return out;
    }

    // The first token of a text and the scanner's result.
    int scan_one(const std::string &text, ref *tok, unsigned options = 0,
                 scanner_state *pst = nullptr)
    {
        static stream s;  // lives while the token's bytes are looked at
        static std::string keep;
        keep = text;
        s_init(&s, heap);
        sread_string(&s, reinterpret_cast<const byte *>(keep.data()), uint(keep.size()));
        scanner_state local;
        scanner_state *st = pst ? pst : &local;
        qm_scanner_init_stream_options(st, &s, options);
        make_null(tok);
        return qm_scan_token(&ctx, tok, st);
    }
};

// A feeder stream and its scanner state.
struct fed_input {
    std::string data;
    feeder_state fs{};
    stream s{};
    byte buf[64];
    scanner_state st;

    fed_input(qm_memory_t *mem, const std::string &text, unsigned options = 0, uint bufsize = 64)
        : data(text)
    {
        static const stream_procs procs = {
            s_std_noavailable, s_std_noseek,   s_std_read_reset, s_std_read_flush,
            s_std_null,        feeder_process, nullptr};
        s_init(&s, mem);
        s_std_init(&s, buf, bufsize, &procs, s_mode_read);
        s_init_state(&fs.common, &s_no_template, mem);
        fs.data = &data;
        s.state = &fs.common;
        s.end_status = 0;
        qm_scanner_init_stream_options(&st, &s, options);
    }
};
