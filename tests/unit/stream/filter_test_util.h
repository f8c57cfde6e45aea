// Drives a filter's process procedure the way the stream pumps do: input in
// pieces of a chosen size (min_left held back until the last piece), output
// into a buffer of a chosen size, until end of data, an error, or no progress.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "stream/stream.h"

typedef std::vector<byte> bytes_t;

struct filter_result {
    int status;  // -1 end of data (or 0 at the last call), -2 error, 99 stuck
    bytes_t out;
};

inline filter_result filter_run(stream_state *st, const bytes_t &in, size_t in_chunk,
                                size_t out_room)
{
    filter_result res{0, {}};
    // Element 0 of each buffer is the byte before the region the cursors describe.
    bytes_t window(1);
    size_t pos = 0;
    bytes_t out(out_room + 1);
    int idle = 0;
    for (int iter = 0; iter < 10000000; ++iter) {
        size_t added = 0;
        // The pumps hold min_left bytes back; give the filter in_chunk beyond them.
        while (window.size() - 1 < in_chunk + static_cast<size_t>(st->min_left) &&
               pos < in.size()) {
            window.push_back(in[pos++]);
            ++added;
        }
        bool last = pos == in.size();
        size_t have = window.size() - 1;
        size_t left = last ? 0 : std::min<size_t>(static_cast<size_t>(st->min_left), have);
        stream_cursor_read r{window.data(), window.data() + (have - left)};
        stream_cursor_write w{out.data(), out.data() + out_room};
        int status = st->templat->process(st, &r, &w, last);
        size_t used = static_cast<size_t>(r.ptr - window.data());
        size_t made = static_cast<size_t>(w.ptr - out.data());
        res.out.insert(res.out.end(), out.begin() + 1, out.begin() + 1 + static_cast<long>(made));
        window.erase(window.begin() + 1, window.begin() + 1 + static_cast<long>(used));
        if (status < 0) {
            res.status = status;
            return res;
        }
        if (status == 0 && last && used == 0 && made == 0) {
            res.status = -1;
            return res;
        }
        idle = (used || made || added) ? 0 : idle + 1;
        if (idle > 3) {
            res.status = 99;
            return res;
        }
    }
    res.status = 99;
    return res;
}

// A filter state made and released like the stream layer does.
class filter_fixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mem = qm_malloc_init();
        ASSERT_NE(mem, nullptr);
        ASSERT_EQ(qm_config_lib_init(mem), 0);
        baseline = block_count();
    }
    void TearDown() override
    {
        for (auto *st : states) {
            if (st->templat->release)
                st->templat->release(st);
            qm_free_object(mem, st, "test state");
        }
        // Everything the filters allocated must be back.
        EXPECT_EQ(block_count(), baseline)
            << "newest block left: " << (mem->allocated ? mem->allocated->cname : "");
        qm_malloc_release(mem);
    }
    int block_count() const
    {
        int n = 0;
        for (auto *b = mem->allocated; b; b = b->next)
            ++n;
        return n;
    }
    template <class T>
    T *make(const stream_template *t)
    {
        auto *st = static_cast<stream_state *>(qm_alloc_struct(mem, t->stype, "test state"));
        EXPECT_NE(st, nullptr);
        std::memset(static_cast<void *>(st), 0, t->stype->ssize);
        s_init_state(st, t, mem);
        if (t->set_defaults)
            t->set_defaults(st);
        return reinterpret_cast<T *>(st);
    }
    // Init, returning its code; the state is released at TearDown.
    int open(stream_state *st)
    {
        int code = st->templat->init ? st->templat->init(st) : 0;
        if (code >= 0)
            states.push_back(st);
        else
            qm_free_object(mem, st, "test state");
        return code;
    }
    qm_malloc_memory_t *mem = nullptr;
    int baseline = 0;
    std::vector<stream_state *> states;
};
