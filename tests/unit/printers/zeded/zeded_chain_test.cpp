// The zeded chain end to end: the screening stage's dot rows come back from
// the ESC/P2 bytes through a decoder that follows the pass placement; the
// setup file's curves; the colour cache and the spot ink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "color/spot_params.h"
#include "printers/zeded/zeded_device.h"
#include "printers/zeded/zeded_escp.h"
#include "printers/zeded/zeded_screen.h"

namespace {

struct MemStream {
    zeded_byte_stream super;
    std::string *bytes;
};

int mem_write(zeded_byte_stream *self, const char *buf, int size)
{
    auto *m = reinterpret_cast<MemStream *>(self);
    if (buf == nullptr && size == 0) {
        delete m;
        return 0;
    }
    m->bytes->append(buf, (size_t)size);
    return 0;
}

// A stage between the screen and the ESC/P2 stage that keeps every row.
struct Recorder {
    zeded_device super;
    zeded_device *next;
    int num_chan = 0, row_bytes = 0;
    std::vector<std::vector<std::string>> rows;  // [row][plane]
    int bps = 1;
};

int rec_set(zeded_device *self, const char *config)
{
    auto *r = reinterpret_cast<Recorder *>(self);
    if (std::strncmp(config, "BitsPerSample: ", 15) == 0)
        r->bps = std::atoi(config + 15);
    return zeded_device_set(r->next, config);
}
int rec_init(zeded_device *self, const zeded_device_params *p)
{
    auto *r = reinterpret_cast<Recorder *>(self);
    r->num_chan = p->num_chan;
    r->row_bytes = (p->width * r->bps + 7) >> 3;
    return zeded_device_init(r->next, p);
}
int rec_write(zeded_device *self, const unsigned char **data)
{
    auto *r = reinterpret_cast<Recorder *>(self);
    if (data != nullptr) {
        std::vector<std::string> row;
        for (int k = 0; k < r->num_chan; ++k)
            row.emplace_back((const char *)data[k], (size_t)r->row_bytes);
        r->rows.push_back(row);
    }
    return zeded_device_write(r->next, data);
}

struct Decoded {
    // levels[channel][weave row][pixel], head bits a level.
    std::vector<std::vector<std::vector<int>>> levels;
    bool ok = true;
    std::string why;
};

// Reads the passes after the header: ESC ( V / ESC ( v set the pass's top
// row, ESC ( $ its x-pass, ESC i a channel's rows yp apart from top plus
// the channel's offset, pixels xp apart from the x-pass.
Decoded decode(const std::string &s, size_t pos, const zeded_escp &geo, int weave_rows)
{
    const int xp = geo.x_passes, yp = geo.y_passes;
    Decoded d;
    d.levels.assign(7, std::vector<std::vector<int>>(weave_rows, std::vector<int>(geo.width, 0)));
    auto u = [&](size_t i) { return (int)(unsigned char)s.at(i); };
    int top = 0, xpass = 0;
    const int colours[7] = {0, 1, 2, 4, 17, 18, 16};
    while (pos < s.size() && d.ok) {
        if (s.compare(pos, 3, "\x0c\x1b@") == 0 && pos + 3 == s.size())
            return d;
        if (s.compare(pos, 3, "\x1b(V") == 0) {
            top = u(pos + 5) | u(pos + 6) << 8;
            pos += 7;
        } else if (s.compare(pos, 3, "\x1b(v") == 0) {
            top += (int)(u(pos + 5) | u(pos + 6) << 8 | u(pos + 7) << 16 | u(pos + 8) << 24);
            pos += 9;
        } else if (s.compare(pos, 3, "\x1b($") == 0) {
            xpass = u(pos + 5);
            pos += 9;
        } else if (s.compare(pos, 2, "\x1bi") == 0) {
            const int colour = u(pos + 2), hb = u(pos + 4);
            const int size = u(pos + 5) | u(pos + 6) << 8, rows = u(pos + 7) | u(pos + 8) << 8;
            pos += 9;
            int ch = 0;
            while (ch < 7 && colours[ch] != colour)
                ++ch;
            const int off = ch < 6 ? geo.offset[ch] : geo.max_offset;
            for (int j = 0; j < rows; ++j) {
                std::vector<unsigned char> row;
                while ((int)row.size() < size) {
                    const int c = u(pos++);
                    if (c < 128) {
                        for (int k = 0; k <= c; ++k)
                            row.push_back((unsigned char)u(pos++));
                    } else {
                        row.insert(row.end(), (size_t)(257 - c), (unsigned char)u(pos++));
                    }
                }
                const int w = top + j * yp + off;
                for (int k = 0; xpass + k * xp < geo.width; ++k) {
                    const int bit = k * hb;
                    const int level = (row[bit >> 3] >> (8 - hb - (bit & 7))) & ((1 << hb) - 1);
                    if (level == 0)
                        continue;
                    if (w < 0 || w >= weave_rows || d.levels[ch][w][xpass + k * xp] != 0) {
                        d.ok = false;
                        d.why = "dot outside the page or printed twice at row " + std::to_string(w);
                        break;
                    }
                    d.levels[ch][w][xpass + k * xp] = level;
                }
            }
        } else {
            d.ok = false;
            d.why = "unknown byte at " + std::to_string(pos) + ":";
            for (size_t k = pos; k < pos + 12 && k < s.size(); ++k)
                d.why += " " + std::to_string(u(k));
        }
    }
    if (d.ok)
        d.why = "no trailer";
    d.ok = false;
    return d;
}

struct RoundTrip {
    const char *setup;
    int width, height;
};

class ZededRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ZededRoundTrip, DecodedRowsAreTheScreenedRows)
{
    const RoundTrip rt = GetParam();
    std::string bytes;
    auto *m = new MemStream{{mem_write}, &bytes};
    zeded_device *escp = zeded_epson870_new(&m->super);
    Recorder rec;
    rec.super = {rec_set, rec_init, rec_write, 0};
    rec.next = escp;
    zeded_device *screen = zeded_screen_eb_new(&rec.super);
    // The ESC/P2 keys go to the ESC/P2 stage, Dither to the screen.
    const char *p = rt.setup;
    while (const char *nl = std::strchr(p, '\n')) {
        const std::string line(p, (size_t)(nl - p + 1));
        if (line.rfind("Dither:", 0) == 0)
            zeded_device_set(screen, line.c_str());
        else
            zeded_device_set(escp, line.c_str());
        p = nl + 1;
    }
    const zeded_device_params geo = {rt.width, rt.height, 7, "CMYKcmk"};
    ASSERT_EQ(zeded_device_init(screen, &geo), 0);
    const zeded_escp e = *reinterpret_cast<zeded_escp *>(escp);
    const size_t header = bytes.size();
    const int first = e.next_row;
    // A ramp across, a block of "text" strokes, every plane offset a bit.
    std::vector<std::vector<unsigned char>> planes(7, std::vector<unsigned char>(rt.width));
    for (int y = 0; y < rt.height; ++y) {
        const unsigned char *rows[7];
        for (int k = 0; k < 7; ++k) {
            for (int x = 0; x < rt.width; ++x) {
                int v = (x * 255 / (rt.width - 1) + k * 37) % 256;
                if (y % 20 < 6 && x % 9 < 3 + k % 3)
                    v = 255;
                planes[k][x] = (unsigned char)v;
            }
            rows[k] = planes[k].data();
        }
        ASSERT_GE(zeded_device_write(screen, rows), 0);
    }
    ASSERT_EQ(zeded_device_write(screen, nullptr), 0);
    ASSERT_EQ((int)rec.rows.size(), rt.height);
    const Decoded d = decode(bytes, header, e, first + rt.height + 2048);
    ASSERT_TRUE(d.ok) << d.why;
    const int plane_of[7] = {3, 1, 0, 2, 5, 4, 6};
    long dots = 0;
    for (int ch = 0; ch < 7; ++ch)
        for (int w = 0; w < (int)d.levels[ch].size(); ++w)
            for (int x = 0; x < rt.width; ++x) {
                const int y = w - first;
                int want = 0;
                if (y >= 0 && y < rt.height) {
                    const std::string &row = rec.rows[y][plane_of[ch]];
                    const int bit = x * rec.bps;
                    want = ((unsigned char)row[bit >> 3] >> (8 - rec.bps - (bit & 7))) &
                           ((1 << rec.bps) - 1);
                    if (rec.bps == 1 && e.head_bps == 2)
                        want *= 3;
                }
                dots += want != 0;
                ASSERT_EQ(d.levels[ch][w][x], want)
                    << "channel " << ch << " row " << y << " x " << x;
            }
    EXPECT_GT(dots, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ZededRoundTrip,
    ::testing::Values(RoundTrip{"Model: Stylus Photo 870\nResolution: 720\n", 120, 300},
                      RoundTrip{"Model: Stylus Photo 2200\nResolution: 1440x720\nDither: 2\n", 150,
                                500},
                      RoundTrip{"Model: Stylus C80\nResolution: 720\n", 100, 200}));

TEST(ZededSetup, Curves)
{
    static double a[7][256];
    struct Case {
        const char *text;
        int ink;  // position in KkCMcmY
        int j;    // input byte
        double want;
    } cases[] = {
        // No curve: identity, light inks included.
        {"Model: Stylus Photo 870\nResolution: 720\nDither: 1\n", 4, 200, 200 / 255.0},
        {"Model: Stylus Photo 870\nResolution: 720\nDither: 1\n", 1, 51, 51 / 255.0},
        // Light cyan halved.
        {"AddLut: c\n2\n0 0\n0.5 1\n", 4, 255, 0.5},
        {"AddLut: c\n2\n0 0\n0.5 1\n", 4, 102, 0.2},
        {"AddLut: c\n2\n0 0\n0.5 1\n", 2, 102, 0.4},
        // Two curves compose: halved, then halved again.
        {"AddLut: K\n2\n0 0\n0.5 1\nAddLut: K\n2\n0 0\n0.5 1\n", 0, 255, 0.25},
        // Three points, the last segment used at the last input.
        {"AddLut: Y\n3\n0 0\n0.2 0.5\n1 1\n", 6, 255, 1.0},
        {"AddLut: Y\n3\n0 0\n0.2 0.5\n1 1\n", 6, 51, 0.08},
        // Equal inputs (a zero-width step) and a short point list drop the
        // curve.
        {"AddLut: M\n3\n0 0\n0.5 0.5\n1 0.5\n", 3, 255, 1.0},
        {"AddLut: M\n3\n0 0\n1 1\n", 3, 255, 1.0},
        // An unknown letter is ignored.
        {"AddLut: Z\n2\n0 0\n0.5 1\n", 2, 255, 1.0},
    };
    for (const Case &c : cases) {
        zeded_setup_curves(c.text, a);
        EXPECT_NEAR(a[c.ink][c.j], c.want, 1e-9) << c.text;
    }
    // Past 4096 points the curve is dropped.
    std::string big = "AddLut: k\n4097\n";
    for (int i = 0; i < 4097; ++i)
        big += "0 " + std::to_string(i / 4096.0) + "\n";
    zeded_setup_curves(big, a);
    EXPECT_NEAR(a[1][255], 1.0, 1e-9);
}

int fake_transform(void *data, const unsigned char in[4], unsigned char out[4])
{
    const int *white = static_cast<const int *>(data);
    for (int j = 0; j < 4; ++j)
        out[j] = *white ? 0 : (unsigned char)(255 - in[j]);
    return 0;
}

TEST(ZededCache, OneColourIsTransformedOnceAndSpotBlends)
{
    zeded_color_cache cache{};
    ASSERT_TRUE(zeded_cache_init(&cache));
    int white = 0;
    cache.transform = fake_transform;
    cache.data = &white;
    const int width = 50;
    std::vector<unsigned char> row((size_t)width * 4), c(width), m(width), y(width), k(width);
    for (int x = 0; x < width; ++x) {
        row[x * 4 + 0] = 10, row[x * 4 + 1] = 20, row[x * 4 + 2] = 30, row[x * 4 + 3] = 40;
    }
    unsigned char *planes[4] = {c.data(), m.data(), y.data(), k.data()};
    for (int r = 0; r < 10; ++r)
        zeded_cache_convert_row(&cache, row.data(), width, 4, planes);
    EXPECT_EQ(cache.transforms, 1);
    EXPECT_EQ(c[49], 245);
    EXPECT_EQ(k[0], 215);
    // A key of 0 hashes to entry 0, which starts with key 1: it is
    // transformed, not taken from the empty entry.
    std::vector<unsigned char> zero((size_t)width * 4, 0);
    zeded_cache_convert_row(&cache, zero.data(), width, 4, planes);
    EXPECT_EQ(cache.transforms, 2);
    EXPECT_EQ(c[0], 255);
    zeded_cache_free(&cache);
    // Five bytes: spot 255 over white gives 191 in the M row, spot 0 the
    // process colour.
    ASSERT_TRUE(zeded_cache_init(&cache));
    white = 1;
    cache.transform = fake_transform;
    cache.data = &white;
    const unsigned char px[10] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0};
    zeded_cache_convert_row(&cache, px, 2, 5, planes);
    EXPECT_EQ(m[0], 191);
    EXPECT_EQ(c[0], 8);
    EXPECT_EQ(y[0], 127);
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(cache.transforms, 1);
    zeded_cache_free(&cache);
}

}  // namespace

// The device's colour index: 8 bits a component, the first highest; all
// ones (eight components at full) becomes all ones less 1.
namespace {

TEST(ZededDevice, ColourIndexEncoding)
{
    qx_device_printer dev{};
    dev.color_info.num_components = 4;
    const qx_color_value cmyk[4] = {0xffff, 0x8000, 0x0000, 0x1234};
    const qx_color_index index = qx_pack_color(&dev, cmyk, 8);
    EXPECT_EQ(index, 0xff800012u);
    qx_color_value back[4];
    qx_unpack_color(&dev, index, 8, back);
    EXPECT_EQ(back[0], 0xff00);
    EXPECT_EQ(back[1], 0x8000);
    EXPECT_EQ(back[2], 0x0000);
    EXPECT_EQ(back[3], 0x1200);
    dev.color_info.num_components = 8;
    const qx_color_value full[8] = {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    EXPECT_EQ(qx_pack_color(&dev, full, 8), ~(qx_color_index)0 - 1);
}

}  // namespace
