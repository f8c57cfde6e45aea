// Band files: 64 MB of band data written and read back through MEMFILE
// (plain and compressing) and through scratch files, beside memcpy and
// zlib's deflate and inflate of the same bytes in blocks of the same size,
// in one run. Prints the time of each and the ratios.
//
//   clist_bandfile_bench [megabytes]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "clist/clist_io.h"
#include "config/iconf.h"

namespace {

typedef std::vector<byte> bytes_t;
constexpr uint chunk = 4096;  // the size of one write or read

// Command-like data: short repeated runs with some noise, as band data are.
bytes_t make_data(size_t size)
{
    bytes_t d(size);
    unsigned x = 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        d[i] = (i % 64) < 40 ? (byte)(0x30 + (i % 7)) : (byte)(x >> 24);
    }
    return d;
}

// Writes everything, reads it back; false when the bytes differ.
bool round_trip(const clist_io_procs *io, qm_memory_t *mem, const bytes_t &data, bool compress,
                double *seconds)
{
    char name[CLIST_FNAME_SIZE] = "";
    clist_file_ptr f = nullptr;
    if (io->fopen(name, "w+", &f, mem, mem, true) < 0)
        return false;
    if (compress)
        memfile_set_compress_threshold(f, 0);
    bytes_t back(data.size());
    *seconds = benchtiming::timed([&] {
        for (size_t at = 0; at < data.size(); at += chunk)
            io->fwrite_chars(data.data() + at, (uint)std::min<size_t>(chunk, data.size() - at), f);
        io->rewind(f, false, name);
        for (size_t at = 0; at < data.size(); at += chunk)
            io->fread_chars(back.data() + at, (uint)std::min<size_t>(chunk, data.size() - at), f);
    });
    const bool ok = io->ferror_code(f) >= 0 && back == data;
    io->fclose(f, name, true);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    const size_t mb = argc > 1 ? (size_t)std::atoi(argv[1]) : 64;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_memory_t *mem = heap;
    const bytes_t data = make_data(mb << 20);

    // memcpy: into a buffer and back out, in the same chunks.
    bytes_t copy(data.size()), back(data.size());
    const double t_memcpy = benchtiming::timed([&] {
        for (size_t at = 0; at < data.size(); at += chunk)
            std::memcpy(copy.data() + at, data.data() + at,
                        std::min<size_t>(chunk, data.size() - at));
        for (size_t at = 0; at < data.size(); at += chunk)
            std::memcpy(back.data() + at, copy.data() + at,
                        std::min<size_t>(chunk, data.size() - at));
    });
    // zlib: each block of MEMFILE's size deflated and inflated on its own.
    std::vector<bytes_t> packed;
    const double t_zlib = benchtiming::timed([&] {
        for (size_t at = 0; at < data.size(); at += MEMFILE_DATA_SIZE) {
            const uLong n = (uLong)std::min<size_t>(MEMFILE_DATA_SIZE, data.size() - at);
            uLongf out = compressBound(n);
            bytes_t z(out);
            compress(z.data(), &out, data.data() + at, n);
            z.resize(out);
            packed.push_back(std::move(z));
        }
        size_t at = 0;
        for (const bytes_t &z : packed) {
            uLongf out = MEMFILE_DATA_SIZE;
            uncompress(back.data() + at, &out, z.data(), (uLong)z.size());
            at += out;
        }
    });
    if (back != data) {
        std::fprintf(stderr, "zlib round trip differs\n");
        return 1;
    }
    double t_mem = 0, t_memz = 0, t_file = 0;
    if (!round_trip(clist_io_procs_memory(mem), mem, data, false, &t_mem) ||
        !round_trip(clist_io_procs_memory(mem), mem, data, true, &t_memz) ||
        !round_trip(clist_io_procs_file(mem), mem, data, false, &t_file)) {
        std::fprintf(stderr, "a band-file round trip failed\n");
        return 1;
    }
    std::printf("%zu MB written and read back in %u-byte pieces\n", mb, chunk);
    std::printf("  memcpy                 %8.3f s\n", t_memcpy);
    std::printf("  zlib deflate+inflate   %8.3f s\n", t_zlib);
    std::printf("  MEMFILE                %8.3f s   %6.2f x memcpy\n", t_mem, t_mem / t_memcpy);
    std::printf("  MEMFILE, compressing   %8.3f s   %6.2f x zlib\n", t_memz, t_memz / t_zlib);
    std::printf("  scratch files          %8.3f s   %6.2f x memcpy\n", t_file, t_file / t_memcpy);
    qm_malloc_release(heap);
    return 0;
}
