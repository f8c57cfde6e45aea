// The writers' image sample filters, run directly over byte buffers: bit
// depth changes, subsampling, averaging, the compression chooser and the
// image-colours filter in mask mode.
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
    ~Mem() {
        qm_malloc_release(static_cast<qm_malloc_memory_t *>(mem));
        qm_lib_finit();
    }
};

// Runs templat over in (all input at once, then the end), with set run
// after the state's defaults and init; *consumed gets the bytes taken.
Bytes run(const stream_template &templat, const Bytes &in,
          const std::function<void(stream_state *)> &set, size_t *consumed = nullptr) {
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

std::function<void(stream_state *)> depth(int columns, int spp) {
    return [=](stream_state *st) { s_1248_init(s_state_as<stream_1248_state>(st), columns, spp); };
}

TEST(ImageFilters, BitDepthChanges) {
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
}

std::function<void(stream_state *)> downsample(int colors, int w, int h, int xf, int yf,
                                               bool padX) {
    return [=](stream_state *st) {
        auto *ss = s_state_as<stream_Downsample_state>(st);
        ss->Colors = colors, ss->WidthIn = w, ss->HeightIn = h;
        ss->XFactor = xf, ss->YFactor = yf, ss->padX = padX;
        if (st->templat->init != nullptr)
            st->templat->init(st);
    };
}

TEST(ImageFilters, Subsampling) {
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

TEST(ImageFilters, Averaging) {
    EXPECT_EQ(run(s_Average_template, {0, 10, 20, 30, 40, 50, 60, 70},
                  downsample(1, 4, 2, 2, 2, false)),
              (Bytes{25, 45}));
    EXPECT_EQ(run(s_Average_template, {0, 10, 20, 40, 50, 60}, downsample(1, 3, 2, 2, 2, false)),
              (Bytes{25})) << "the partial last group is dropped without padX";
}

TEST(ImageFilters, CompressionChooser) {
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

TEST(ImageFilters, ChooserSeesGradientsAndPlateaus) {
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

TEST(ImageFilters, ImageColorsToMask) {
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
