// The writers' image sample filters, run directly over byte buffers: bit
// depth changes, subsampling, averaging, the compression chooser, the
// image-colours filter in mask mode and the indexed-image encoder.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/lib_init.h"
#include "base/memory_heap.h"
#include "vector/psdf_image.h"

namespace {

using Bytes = std::vector<int>;

struct Mem {
    qm_memory_t *mem = qm_lib_init0();
    ~Mem()
    {
        qm_malloc_release(static_cast<qm_malloc_memory_t *>(mem));
        qm_lib_finit();
    }
};

// Runs templat over in (all input at once, then the end), with set run
// after the state's defaults and init; *consumed gets the bytes taken.
Bytes run(const stream_template &templat, const Bytes &in,
          const std::function<void(stream_state *)> &set, size_t *consumed = nullptr)
{
    Mem m;
    stream_state *st = s_alloc_state(m.mem, templat.stype, "test");
    s_init_state(st, &templat, m.mem);
    if (templat.set_defaults != nullptr)
        templat.set_defaults(st);
    if (templat.init != nullptr) {
        EXPECT_GE(templat.init(st), 0);
    }
    set(st);
    std::vector<byte> src(in.begin(), in.end());
    std::vector<byte> out(4096);
    stream_cursor_read r{src.data() - 1, src.data() + src.size() - 1};
    stream_cursor_write w{out.data() - 1, out.data() + out.size() - 1};
    for (int i = 0; i < 10; ++i)
        if (templat.process(st, &r, &w, true) <= 0)
            break;
    if (consumed != nullptr)
        *consumed = (size_t)(r.ptr + 1 - src.data());
    Bytes result(out.data(), w.ptr + 1);
    if (templat.release != nullptr)
        templat.release(st);
    qm_free_object(m.mem, st, "test");
    return result;
}

std::function<void(stream_state *)> depth(int columns, int spp)
{
    return [=](stream_state *st) { s_1248_init(s_state_as<stream_1248_state>(st), columns, spp); };
}

TEST(ImageFilters, BitDepthChanges)
{
    EXPECT_EQ(run(s_1_8_template, {0xA0}, depth(3, 1)), (Bytes{255, 0, 255}));
    EXPECT_EQ(run(s_4_8_template, {0xA3}, depth(2, 1)), (Bytes{170, 51}));
    EXPECT_EQ(run(s_2_8_template, {0x1B}, depth(4, 1)), (Bytes{0, 85, 170, 255}));
    EXPECT_EQ(run(s_8_2_template, {200, 100}, depth(2, 1)), (Bytes{0xD0}))
        << "200 and 100 keep 3 and 1, packed from the top";
    EXPECT_EQ(run(s_8_1_template, {255, 0, 255, 0, 255}, depth(5, 1)), (Bytes{0xA8}));
    // Rows are byte-aligned on the packed side: two rows of 3 one-bit samples.
    EXPECT_EQ(run(s_1_8_template, {0xE0, 0x40}, depth(3, 1)), (Bytes{255, 255, 255, 0, 255, 0}));
    size_t used = 0;
    EXPECT_EQ(run(s_12_8_template, {0xAB, 0xCD, 0xEF, 0x12, 0x30, 0x99}, depth(3, 1), &used),
              (Bytes{0xAB, 0xDE, 0x12}));
    EXPECT_EQ(used, 5u) << "a 12-bit row of 3 samples takes 5 bytes";
    // 16 bits keep the high byte of each sample.
    EXPECT_EQ(run(s_16_8_template, {0xAB, 0xCD, 0x12, 0x34, 0xFF, 0x00}, depth(3, 1), &used),
              (Bytes{0xAB, 0x12, 0xFF}));
    EXPECT_EQ(used, 6u);
    // A lone byte of a sample waits for its other half.
    EXPECT_EQ(run(s_16_8_template, {0x80, 0x01, 0x7F}, depth(2, 1), &used), (Bytes{0x80}));
    EXPECT_EQ(used, 2u);
}

std::function<void(stream_state *)> downsample(int colors, int w, int h, int xf, int yf, bool padX)
{
    return [=](stream_state *st) {
        auto *ss = s_state_as<stream_Downsample_state>(st);
        ss->Colors = colors, ss->WidthIn = w, ss->HeightIn = h;
        ss->XFactor = xf, ss->YFactor = yf, ss->padX = padX;
        if (st->templat->init != nullptr)
            st->templat->init(st);
    };
}

TEST(ImageFilters, Subsampling)
{
    EXPECT_EQ(run(s_Subsample_template, {10, 11, 12, 13, 14}, downsample(1, 5, 1, 2, 1, false)),
              (Bytes{11, 13}));
    EXPECT_EQ(run(s_Subsample_template, {10, 11, 12, 13, 14}, downsample(1, 5, 1, 2, 1, true)),
              (Bytes{11, 13, 14}));
    EXPECT_EQ(run(s_Subsample_template, {1, 2, 3, 4, 5, 6, 7, 8}, downsample(2, 2, 2, 2, 2, false)),
              (Bytes{7, 8}))
        << "two bytes a pixel: the middle of the 2 x 2 group";
    EXPECT_EQ(s_Downsample_size_out(5, 2, false), 2);
    EXPECT_EQ(s_Downsample_size_out(5, 2, true), 3);
}

TEST(ImageFilters, Averaging)
{
    EXPECT_EQ(
        run(s_Average_template, {0, 10, 20, 30, 40, 50, 60, 70}, downsample(1, 4, 2, 2, 2, false)),
        (Bytes{25, 45}));
    EXPECT_EQ(run(s_Average_template, {0, 10, 20, 40, 50, 60}, downsample(1, 3, 2, 2, 2, false)),
              (Bytes{25}))
        << "the partial last group is dropped without padX";
}

TEST(ImageFilters, CompressionChooser)
{
    Mem m;
    stream_state *st = s_alloc_state(m.mem, s_compr_chooser_template.stype, "test");
    s_init_state(st, &s_compr_chooser_template, m.mem);
    s_compr_chooser_template.init(st);
    auto *ss = s_state_as<stream_compr_chooser_state>(st);
    ASSERT_EQ(s_compr_chooser_set_dimensions(ss, 2, 2, 1, 8), 0);
    std::vector<byte> data = {0, 255, 255, 0};
    stream_cursor_read r{data.data() - 1, data.data() + data.size() - 1};
    stream_cursor_write w{nullptr, nullptr};
    EXPECT_EQ(s_compr_chooser_template.process(st, &r, &w, true), 0);
    EXPECT_EQ(r.ptr, r.limit) << "all input is consumed";
    EXPECT_EQ(s_compr_chooser__get_choice(ss, false), 0) << "width 2 never chooses";
    EXPECT_EQ(s_compr_chooser__get_choice(ss, true), 2) << "forced with no statistics: lossless";
    s_compr_chooser_template.release(st);
    qm_free_object(m.mem, st, "test");
}

TEST(ImageFilters, ChooserSeesGradientsAndPlateaus)
{
    // Ramps that end in a sharp edge count as gradients; long flat stretches
    // with sharp edges count as plateaus.
    auto choice = [](const std::function<int(int, int)> &pixel) {
        Mem m;
        stream_state *st = s_alloc_state(m.mem, s_compr_chooser_template.stype, "test");
        s_init_state(st, &s_compr_chooser_template, m.mem);
        s_compr_chooser_template.init(st);
        auto *ss = s_state_as<stream_compr_chooser_state>(st);
        const int w = 600, h = 400;
        EXPECT_EQ(s_compr_chooser_set_dimensions(ss, w, h, 1, 8), 0);
        std::vector<byte> data((size_t)w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[(size_t)y * w + x] = (byte)pixel(x, y);
        stream_cursor_read r{data.data() - 1, data.data() + data.size() - 1};
        stream_cursor_write wr{nullptr, nullptr};
        s_compr_chooser_template.process(st, &r, &wr, true);
        const int c = s_compr_chooser__get_choice(ss, true);
        s_compr_chooser_template.release(st);
        qm_free_object(m.mem, st, "test");
        return c;
    };
    EXPECT_EQ(choice([](int x, int) { return (x / 150) % 2 ? 250 : 10; }), 2) << "flat blocks";
    EXPECT_EQ(choice([](int x, int) { return (x % 200) * 255 / 199; }), 1) << "saw-tooth ramps";
}

TEST(ImageFilters, ImageColorsToMask)
{
    static const uint mask[2] = {0, 10};
    auto set = [](stream_state *st) {
        auto *ss = s_state_as<stream_image_colors_state>(st);
        s_image_colors_set_dimensions(ss, 2, 1, 1, 8);
        s_image_colors_set_mask_colors(ss, mask);
    };
    EXPECT_EQ(run(s__image_colors_template, {5, 11}, set), (Bytes{0x40}))
        << "5 lies in [0 10]: 0; 11 does not: 1";
    auto set2 = [](stream_state *st) {
        auto *ss = s_state_as<stream_image_colors_state>(st);
        s_image_colors_set_dimensions(ss, 3, 2, 1, 8);
        s_image_colors_set_mask_colors(ss, mask);
    };
    EXPECT_EQ(run(s__image_colors_template, {20, 0, 20, 0, 0, 30}, set2), (Bytes{0xA0, 0x20}))
        << "each row ends its own byte";
}

}  // namespace

namespace {

// The indexed-image encoder over in, fed in pieces of chunk bytes with an
// output buffer of out_room bytes at a time; the palette and count byte
// come back in *table. Returns the encoded bytes, or the first status below
// 0 as a single element.
struct IEResult {
    Bytes out;
    std::vector<byte> table;
    int status = 0;
};
IEResult run_ie(int bpc, int ncomp, int width, int bpi, const Bytes &in, size_t chunk = 4096,
                size_t out_room = 4096, const std::vector<float> &decode = {},
                size_t table_size = 0)
{
    Mem m;
    IEResult r;
    auto *ss =
        reinterpret_cast<stream_IE_state *>(s_alloc_state(m.mem, s_IE_template.stype, "test"));
    s_init_state(&ss->common, &s_IE_template, m.mem);
    s_IE_template.set_defaults(&ss->common);
    ss->BitsPerComponent = bpc, ss->NumComponents = ncomp, ss->Width = width;
    ss->BitsPerIndex = bpi;
    for (size_t i = 0; i < decode.size(); ++i)
        ss->Decode[i] = decode[i];
    r.table.assign(table_size != 0 ? table_size : ((size_t)ncomp << bpi) + ncomp + 1, 0xEE);
    ss->Table = r.table.data();
    ss->TableSize = (uint)r.table.size();
    if ((r.status = s_IE_template.init(&ss->common)) < 0) {
        qm_free_object(m.mem, ss, "test");
        return r;
    }
    std::vector<byte> src(in.begin(), in.end());
    src.reserve(1);  // a real pointer for an empty input
    size_t pos = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t n = std::min(chunk, src.size() - pos);
        stream_cursor_read rd{src.data() + pos - 1, src.data() + pos + n - 1};
        std::vector<byte> out(out_room);
        stream_cursor_write w{out.data() - 1, out.data() + out.size() - 1};
        const int status = s_IE_template.process(&ss->common, &rd, &w, pos + n == src.size());
        r.out.insert(r.out.end(), out.data(), w.ptr + 1);
        pos = (size_t)(rd.ptr + 1 - src.data());
        if (status < 0) {
            r.status = status;
            break;
        }
        if (status == 0 && pos == src.size())
            break;
    }
    qm_free_object(m.mem, ss, "test");
    return r;
}

}  // namespace

TEST(ImageFilters, IndexedEncoderBuildsPaletteAndIndexes)
{
    // Two rows of 3 RGB pixels, 2 bits an index: red, green, red / blue,
    // green, blue. Rows are padded to whole bytes.
    const Bytes rgb = {255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255};
    // Fed at once, a byte at a time, and with a one-byte output buffer.
    for (auto [chunk, room] :
         {std::pair<size_t, size_t>{4096, 4096}, {1, 4096}, {4096, 1}, {1, 1}}) {
        IEResult r = run_ie(8, 3, 3, 2, rgb, chunk, room);
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " room " << room);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, (Bytes{0x10, 0x98})) << "indexes 0 1 0 and 2 1 2";
        EXPECT_EQ(Bytes(r.table.begin(), r.table.begin() + 9),
                  (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}));
        EXPECT_EQ(r.table.back(), 2) << "three colours";
    }
    // 1-bit gray samples under Decode [1 0], 1 bit an index, 10 pixels a row:
    // 1 becomes 0 (black) first seen, 0 white; the row's partial byte padded.
    IEResult g = run_ie(1, 1, 10, 1, {0xA5, 0x40}, 4096, 4096, {1, 0});
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.out, (Bytes{0x5A, 0x80}));
    EXPECT_EQ(g.table[0], 0);
    EXPECT_EQ(g.table[1], 255);
    EXPECT_EQ(g.table.back(), 1);
    // 16-bit samples are scaled from their whole value; 4-bit samples too.
    IEResult d = run_ie(16, 1, 2, 8, {0x80, 0x00, 0xFF, 0xFF});
    EXPECT_EQ(d.out, (Bytes{0, 1}));
    EXPECT_EQ(d.table[0], 128);
    EXPECT_EQ(d.table[1], 255);
    IEResult f = run_ie(4, 1, 3, 4, {0xF0, 0xF0});
    EXPECT_EQ(f.out, (Bytes{0x01, 0x00})) << "255, 0 and 255 again; the row's last nibble padded";
    // No pixel: no colour, the count byte 0.
    IEResult e = run_ie(8, 1, 4, 8, {});
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.out.empty());
    EXPECT_EQ(e.table.back(), 0);
}

TEST(ImageFilters, IndexedEncoderErrors)
{
    // A palette of 2 colours (1 bit an index) cannot take a third.
    IEResult full = run_ie(8, 1, 3, 1, {10, 20, 30});
    EXPECT_EQ(full.status, ERRC);
    EXPECT_EQ(full.table.back(), 1) << "the count of the colours taken";
    // 256 distinct gray levels fill an 8-bit palette exactly.
    Bytes ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back(i);
    IEResult all = run_ie(8, 1, 256, 8, ramp);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out.size(), 256u);
    EXPECT_EQ(all.table.back(), 255);
    // A table too short for the palette, scratch colour and count byte, and
    // impossible depths, fail at init.
    EXPECT_EQ(run_ie(8, 3, 2, 2, {}, 4096, 4096, {}, 3 * 4 + 3).status, ERRC);
    EXPECT_EQ(run_ie(8, 3, 2, 2, {}, 4096, 4096, {}, 3 * 4 + 4).status, 0);
    EXPECT_EQ(run_ie(3, 1, 2, 8, {}).status, ERRC);
    EXPECT_EQ(run_ie(8, 1, 2, 3, {}).status, ERRC);
    EXPECT_EQ(run_ie(8, 1, 0, 8, {}).status, ERRC);
}
