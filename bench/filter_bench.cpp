// Throughput of the coding filters in MB/s of unencoded data: every encoder
// and decoder over the same image, with Flate and DCT set beside the raw
// zlib and JPEG library calls on the same data (the glue's cost as a ratio).
//
//   filter_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "base/memory_heap.h"
#include "base/param_list_c.h"
#include "stream/filter_cf.h"
#include "stream/filter_dct.h"
#include "stream/filter_lzw.h"
#include "stream/filter_pred.h"
#include "stream/filter_zlib.h"

namespace {

typedef std::vector<byte> bytes_t;
// The allocator behind every state and parameter list; main sets it before the first make().
qm_memory_t *mem;

// Builds a filter state ready for its parameters. Zeroing comes first because it would wipe what
// s_init_state and the defaults store. The state passes to run(), which frees it.
stream_state *make(const stream_template *t)
{
    auto *st = static_cast<stream_state *>(qm_alloc_struct(mem, t->stype, "bench state"));
    std::memset(static_cast<void *>(st), 0, t->stype->ssize);
    s_init_state(st, t, mem);
    if (t->set_defaults)
        t->set_defaults(st);
    return st;
}

// Runs the state over all of in with buffers of 64 KB, as a pump would. The
// result goes into one vector kept across runs, so that its growth is not timed.
bytes_t &run(stream_state *st, const bytes_t &in)
{
    // The caller gets a reference to this one vector, and the next run overwrites it. A result
    // that is needed later must be copied, as main does for its coded data; the input must not be
    // this vector, since it is cleared first.
    static bytes_t out;
    out.clear();
    if (st->templat->init && st->templat->init(st) < 0) {
        std::fprintf(stderr, "init failed\n");
        std::exit(1);
    }
    // The cursors point one byte before the next one, so byte 0 is never written and the output
    // occupies bytes 1 to 65536.
    static bytes_t buf(65536 + 1);
    size_t pos = 0;
    for (;;) {
        // Each pass offers what is left, up to 64 KB. The RGB image of 3,145,728 bytes makes 48
        // full pieces, and last is true from the one that reaches the end.
        size_t n = std::min<size_t>(65536, in.size() - pos);
        bool last = pos + n == in.size();
        stream_cursor_read r{in.data() + pos - 1, in.data() + pos - 1 + n};
        stream_cursor_write w{buf.data(), buf.data() + 65536};
        int status = st->templat->process(st, &r, &w, last);
        // The read pointer rests on the last byte consumed: after 100 bytes it is data + 99 and
        // pos becomes 100. Bytes the filter left unread are offered again in the next pass.
        pos = static_cast<size_t>(r.ptr - (in.data() - 1));
        out.insert(out.end(), buf.begin() + 1, buf.begin() + 1 + (w.ptr - buf.data()));
        // A negative status, end of data or error alike, ends the run. With status 0 the loop ends
        // only when all input is used and the pass wrote nothing, so a filter still flushing gets
        // another call; a positive status always gets one.
        if (status < 0 || (status == 0 && last && pos == in.size() && w.ptr == buf.data()))
            break;
    }
    if (st->templat->release)
        st->templat->release(st);
    // The state is used up here, so the timed functions make a new one each round and their
    // figures include that set-up.
    qm_free_object(mem, st, "bench state");
    return out;
}

// Callers pass the unencoded size for decoders too, which makes both directions comparable.
// 3,145,728 bytes in 5 rounds taking 0.5 s give 31.5 MB/s.
template <class F>
double mbps(size_t bytes, int rounds, F f)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return bytes * double(rounds) / s / 1e6;
}

int ignore_error(stream_state *, const char *) { return 0; }

// Passes the image's shape to the encoder through a parameter list. For the decoder the list stays
// empty and the three numbers are ignored, so main passes zeros.
stream_state *dct_state(bool encoder, int w, int h, int colors)
{
    auto *ss =
        reinterpret_cast<stream_DCT_state *>(make(encoder ? &s_DCTE_template : &s_DCTD_template));
    ss->common.report_error = ignore_error;
    qm_c_param_list *list = qm_c_param_list_alloc(mem, "bench list");
    qm_c_param_list_write(list, mem);
    if (encoder) {
        param_write_int(list, "Columns", &w);
        param_write_int(list, "Rows", &h);
        param_write_int(list, "Colors", &colors);
    }
    // The list was filled in write mode and must be switched to reading before the set-up takes
    // its values from it.
    qm_c_param_list_read(list);
    int code = encoder ? qx_DCTE_setup(ss, mem, list) : qx_DCTD_setup(ss, mem, list);
    qm_c_param_list_release(list);
    qm_free_object(mem, list, "bench list");
    // Tested only after the list is released, so the list is freed on both outcomes.
    if (code < 0) {
        std::fprintf(stderr, "DCT set-up failed\n");
        std::exit(1);
    }
    return &ss->common;
}

bytes_t raw_jpeg_encode(const bytes_t &img, int w, int h)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The standard error manager exits the process on a fatal error, which is why the calls below
    // have no error paths.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer, the library allocates the buffer itself and enlarges it as
    // needed. The final address and size are in place after jpeg_finish_compress, and the buffer
    // is ours to free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space already set, and writes its own sampling factors, so the loop
    // that changes them has to follow.
    jpeg_set_defaults(&c);
    for (int i = 0; i < 3; ++i)  // the filter's default sampling: no subsampling
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The library advances next_scanline with each row written. At width 1024, row 2 starts at
        // byte 6144.
        JSAMPROW row = const_cast<JSAMPROW>(&img[c.next_scanline * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes_t r(out, out + size);
    std::free(out);
    return r;
}

bytes_t raw_jpeg_decode(const bytes_t &jpg)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpg.data(), jpg.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output dimensions are settled by jpeg_start_decompress, so the buffer cannot be sized
    // earlier.
    bytes_t r(static_cast<size_t>(d.output_width) * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &r[d.output_scanline * d.output_width * d.output_components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    mem = heap;
    // A 1024 x 1024 RGB image with smooth areas and noise, and its bilevel form.
    const int w = 1024, h = 1024;
    bytes_t rgb(size_t(w) * h * 3);
    std::mt19937 rng(1);
    // The ramps wrap at 256: at x 400, y 300, c 1 the sum is 250 plus 0 to 7 of noise, so 257 is
    // stored as 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * w + x) * 3 + c] =
                    static_cast<byte>((x / 4 + y / 3 + c * 50 + (rng() % 8)) & 255);
    // 128 bytes a row. Each byte is decided by the red value of its first pixel, 8 pixels of 3
    // bytes being 24 apart, and is all ones, half ones or zero, so runs come in multiples of 4
    // pixels.
    bytes_t bits(size_t(w / 8) * h);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = rgb[i * 24] > 128 ? 0xFF : (rgb[i * 24] > 64 ? 0xF0 : 0x00);

    std::printf("%-28s %10s\n", "filter", "MB/s");
    auto report = [](const char *name, double v) { std::printf("%-28s %10.1f\n", name, v); };

    bytes_t lzw = run(make(&s_LZWE_template), rgb);
    report("LZWEncode", mbps(rgb.size(), rounds, [&] { run(make(&s_LZWE_template), rgb); }));
    report("LZWDecode", mbps(rgb.size(), rounds, [&] { run(make(&s_LZWD_template), lzw); }));

    // Encoder and decoder get the same K and Columns, without which the coded rows could not be
    // read back.
    auto cf = [&](bool enc, int k) {
        auto *ss =
            reinterpret_cast<stream_CFE_state *>(make(enc ? &s_CFE_template : &s_CFD_template));
        ss->cf.K = k;
        ss->cf.Columns = w;
        return &ss->cf.common;
    };
    // K 0 is one-dimensional coding, -1 pure two-dimensional (Group 4).
    for (int k : {0, -1}) {
        bytes_t coded = run(cf(true, k), bits);
        std::printf("(CCITTFax K %d: %zu -> %zu bytes)\n", k, bits.size(), coded.size());
        report(k ? "CCITTFaxEncode K -1" : "CCITTFaxEncode K 0",
               mbps(bits.size(), rounds, [&] { run(cf(true, k), bits); }));
        report(k ? "CCITTFaxDecode K -1" : "CCITTFaxDecode K 0",
               mbps(bits.size(), rounds, [&] { run(cf(false, k), coded); }));
    }

    auto png = [&](bool enc) {
        auto *ss = reinterpret_cast<stream_PNGP_state *>(
            make(enc ? &s_PNGPE_template : &s_PNGPD_template));
        ss->Colors = 3;
        ss->Columns = w;
        ss->Predictor = 14;
        return &ss->common;
    };
    bytes_t pngc = run(png(true), rgb);
    report("PNGPredictorEncode Paeth", mbps(rgb.size(), rounds, [&] { run(png(true), rgb); }));
    report("PNGPredictorDecode Paeth", mbps(rgb.size(), rounds, [&] { run(png(false), pngc); }));
    auto pdiff = [&](bool enc) {
        auto *ss = reinterpret_cast<stream_PDiff_state *>(
            make(enc ? &s_PDiffE_template : &s_PDiffD_template));
        ss->Colors = 3;
        ss->Columns = w;
        return &ss->common;
    };
    report("PixelDifferenceEncode", mbps(rgb.size(), rounds, [&] { run(pdiff(true), rgb); }));

    // Both the decoding filter and the raw uncompress below read this one stream.
    bytes_t z = run(make(&s_zlibE_template), rgb);
    double fe = mbps(rgb.size(), rounds, [&] { run(make(&s_zlibE_template), rgb); });
    double fd = mbps(rgb.size(), rounds, [&] { run(make(&s_zlibD_template), z); });
    bytes_t zraw(compressBound(rgb.size()));
    double re = mbps(rgb.size(), rounds, [&] {
        // n goes in as the buffer's capacity and comes back as the length written, so it is set
        // afresh each round.
        uLongf n = zraw.size();
        compress2(zraw.data(), &n, rgb.data(), rgb.size(), Z_DEFAULT_COMPRESSION);
    });
    bytes_t back(rgb.size());
    double rd = mbps(rgb.size(), rounds, [&] {
        uLongf n = back.size();
        uncompress(back.data(), &n, z.data(), z.size());
    });
    report("zlibEncode", fe);
    report("  raw zlib compress2", re);
    report("zlibDecode", fd);
    report("  raw zlib uncompress", rd);

    bytes_t jpg = run(dct_state(true, w, h, 3), rgb);
    double de = mbps(rgb.size(), rounds, [&] { run(dct_state(true, w, h, 3), rgb); });
    double dd = mbps(rgb.size(), rounds, [&] { run(dct_state(false, 0, 0, 0), jpg); });
    double je = mbps(rgb.size(), rounds, [&] { raw_jpeg_encode(rgb, w, h); });
    bytes_t rawjpg = raw_jpeg_encode(rgb, w, h);
    double jd = mbps(rgb.size(), rounds, [&] { raw_jpeg_decode(rawjpg); });
    report("DCTEncode", de);
    report("  raw libjpeg compress", je);
    report("DCTDecode", dd);
    report("  raw libjpeg decompress", jd);
    // Ratios of rates: below 1 the filter is slower, so 90 against 100 MB/s prints 0.90.
    std::printf("glue cost (filter / raw): zlib enc %.2f dec %.2f, jpeg enc %.2f dec %.2f\n",
                fe / re, fd / rd, de / je, dd / jd);
    qm_malloc_release(heap);
    return 0;
}
