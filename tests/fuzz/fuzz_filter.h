// Shared driver of the decoder fuzz targets: runs a filter state over the
// input in pieces, as the read pump does, into a small output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "stream/stream.h"

inline qm_memory_t *fuzz_memory()
{
    static qm_malloc_memory_t *mem = qm_malloc_init();
    return mem;
}

inline stream_state *fuzz_state(const stream_template *t)
{
    qm_memory_t *mem = fuzz_memory();
    auto *st = static_cast<stream_state *>(qm_alloc_struct(mem, t->stype, "fuzz state"));
    std::memset(static_cast<void *>(st), 0, t->stype->ssize);
    s_init_state(st, t, mem);
    if (t->set_defaults)
        t->set_defaults(st);
    return st;
}

// Runs an initialised state to the end of its data or an error, then
// releases and frees it.
inline void fuzz_run(stream_state *st, const uint8_t *data, size_t size, size_t chunk, size_t room)
{
    std::vector<uint8_t> window(1), out(room + 1);
    size_t pos = 0;
    for (int idle = 0, iter = 0; idle < 4 && iter < 1000000; ++iter) {
        size_t added = 0;
        while (window.size() - 1 < chunk + static_cast<size_t>(st->min_left) && pos < size) {
            window.push_back(data[pos++]);
            ++added;
        }
        bool last = pos == size;
        size_t have = window.size() - 1;
        size_t left = last ? 0 : std::min<size_t>(static_cast<size_t>(st->min_left), have);
        stream_cursor_read r{window.data(), window.data() + (have - left)};
        stream_cursor_write w{out.data(), out.data() + room};
        int status = st->templat->process(st, &r, &w, last);
        size_t used = static_cast<size_t>(r.ptr - window.data());
        size_t made = static_cast<size_t>(w.ptr - out.data());
        if (used > have - left || made > room)
            __builtin_trap();  // a cursor moved past its limit
        window.erase(window.begin() + 1, window.begin() + 1 + static_cast<long>(used));
        if (status < 0 || (status == 0 && last && used == 0 && made == 0))
            break;
        idle = (used || made || added) ? 0 : idle + 1;
    }
    if (st->templat->release)
        st->templat->release(st);
    qm_free_object(fuzz_memory(), st, "fuzz state");
}
