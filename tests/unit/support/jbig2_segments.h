// JBIG2 segments built by tests: segment headers, page and region
// information, and an MQ arithmetic encoder with the integer and generic
// region coding procedures, enough for a generic region, a symbol
// dictionary and a text region.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory.h"

typedef std::vector<byte> bytes_t;

namespace jbig2_segments {

inline void put32(bytes_t &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(byte(v >> s));
}

// A segment header (one-byte page association, short referred-to numbers)
// and its data.
inline bytes_t segment(uint32_t number, int type, const std::vector<byte> &referred, int page,
                       const bytes_t &data)
{
    bytes_t b;
    put32(b, number);
    b.push_back(byte(type));
    b.push_back(byte(referred.size() << 5));
    for (byte r : referred)
        b.push_back(r);
    b.push_back(byte(page));
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline bytes_t page_info(uint32_t w, uint32_t h)
{
    bytes_t d;
    put32(d, w);
    put32(d, h);
    put32(d, 0);
    put32(d, 0);
    d.push_back(0);  // flags: default pixel 0, OR
    d.push_back(0);  // no striping
    d.push_back(0);
    return d;
}

inline bytes_t region_info(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    bytes_t d;
    put32(d, w);
    put32(d, h);
    put32(d, x);
    put32(d, y);
    d.push_back(0);  // OR
    return d;
}

// ---- An MQ arithmetic encoder, after the standard's flow charts ---------------

struct qe_row {
    uint32_t qe;
    int nmps, nlps, swtch;
};
const qe_row qe_table[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

struct mq_context {
    int i = 0, mps = 0;
};

class mq_encoder {
  public:
    mq_encoder() { out_.push_back(0); }  // the byte before the start, dropped at the end
    void encode(mq_context &cx, int d)
    {
        uint32_t qe = qe_table[cx.i].qe;
        a_ -= qe;
        if (d == cx.mps) {
            if ((a_ & 0x8000) == 0) {
                if (a_ < qe)
                    a_ = qe;
                else
                    c_ += qe;
                cx.i = qe_table[cx.i].nmps;
                renorm();
            } else {
                c_ += qe;
            }
        } else {
            if (a_ < qe)
                c_ += qe;
            else
                a_ = qe;
            if (qe_table[cx.i].swtch)
                cx.mps = 1 - cx.mps;
            cx.i = qe_table[cx.i].nlps;
            renorm();
        }
    }
    bytes_t finish()
    {
        uint32_t temp = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= temp)
            c_ -= 0x8000;
        c_ <<= ct_;
        byteout();
        c_ <<= ct_;
        byteout();
        if (out_.back() != 0xFF)
            out_.push_back(0xFF);
        out_.push_back(0xAC);
        return bytes_t(out_.begin() + 1, out_.end());
    }

  private:
    void renorm()
    {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0)
                byteout();
        } while ((a_ & 0x8000) == 0);
    }
    void byteout()
    {
        if (out_.back() == 0xFF) {
            out_.push_back(byte(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            out_.push_back(byte(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        } else {
            out_.back()++;
            if (out_.back() == 0xFF) {
                c_ &= 0x7FFFFFF;
                out_.push_back(byte(c_ >> 20));
                c_ &= 0xFFFFF;
                ct_ = 7;
            } else {
                out_.push_back(byte(c_ >> 19));
                c_ &= 0x7FFFF;
                ct_ = 8;
            }
        }
    }
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    bytes_t out_;
};

// The integer coding procedure: 512 contexts per kind of value. OOB is -0.
struct int_coder {
    mq_context cx[512];
    void encode(mq_encoder &mq, int v, bool oob = false)
    {
        int prev = 1;
        auto bit = [&](int d) {
            mq.encode(cx[prev], d);
            prev = prev < 256 ? (prev << 1) | d : ((((prev << 1) | d) & 511) | 256);
        };
        int s = oob || v < 0 ? 1 : 0;
        uint32_t m = oob ? 0 : uint32_t(v < 0 ? -v : v);
        bit(s);
        static const struct {
            uint32_t low;
            int prefix, bits;
        } ranges[] = {{0, 0, 2}, {4, 1, 4}, {20, 2, 6}, {84, 3, 8}, {340, 4, 12}, {4436, 5, 32}};
        int r = 5;
        while (r > 0 && m < ranges[r].low)
            --r;
        for (int k = 0; k < ranges[r].prefix; ++k)
            bit(1);
        if (r < 5)
            bit(0);
        uint32_t rest = m - ranges[r].low;
        for (int k = ranges[r].bits - 1; k >= 0; --k)
            bit(int((rest >> k) & 1));
    }
};

// Generic region coding, template 0 with the standard's AT pixels.
typedef std::vector<std::vector<int>> bitmap_t;
inline void encode_generic(mq_encoder &mq, std::vector<mq_context> &gb, const bitmap_t &bm)
{
    int h = int(bm.size()), w = h ? int(bm[0].size()) : 0;
    auto px = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h ? 0 : bm[size_t(y)][size_t(x)];
    };
    static const int nb[16][2] = {{-1, 0}, {-2, 0}, {-3, 0},  {-4, 0},  {3, -1},  {2, -1},
                                  {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}, {2, -2},
                                  {1, -2}, {0, -2}, {-1, -2}, {-2, -2}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t ctx = 0;
            for (int k = 0; k < 16; ++k)
                ctx |= uint32_t(px(x + nb[k][0], y + nb[k][1])) << k;
            mq.encode(gb[ctx], px(x, y));
        }
}

const byte default_at[8] = {3, byte(-1), byte(-3), byte(-1), 2, byte(-2), byte(-2), byte(-2)};

// Two 3 x 3 symbols: a full block and an X.
const bitmap_t block = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
const bitmap_t cross = {{1, 0, 1}, {0, 1, 0}, {1, 0, 1}};

inline bytes_t symbol_dictionary()
{
    bytes_t d = {0x00, 0x00};  // arithmetic, template 0
    d.insert(d.end(), default_at, default_at + 8);
    put32(d, 2);  // exported
    put32(d, 2);  // new
    mq_encoder mq;
    int_coder iadh, iadw, iaex;
    std::vector<mq_context> gb(65536);
    iadh.encode(mq, 3);  // height class of height 3
    iadw.encode(mq, 3);  // width 3
    encode_generic(mq, gb, block);
    iadw.encode(mq, 0);  // width 3 again
    encode_generic(mq, gb, cross);
    iadw.encode(mq, 0, true);  // end of the height class
    iaex.encode(mq, 0);        // none not exported
    iaex.encode(mq, 2);        // both exported
    bytes_t coded = mq.finish();
    d.insert(d.end(), coded.begin(), coded.end());
    return d;
}

// One instance of symbol `id` with its top-left corner at (s, t).
inline bytes_t text_region(uint32_t w, uint32_t h, int id, int s, int t)
{
    bytes_t d = region_info(w, h, 0, 0);
    d.push_back(0x00);
    d.push_back(0x10);  // arithmetic, one strip, top-left reference corner
    put32(d, 1);        // instances
    mq_encoder mq;
    int_coder iadt, iafs, iads;
    mq_context iaid[4];
    iadt.encode(mq, 0);        // strip T starts at 0
    iadt.encode(mq, t);        // this strip's T
    iafs.encode(mq, s);        // first S
    mq.encode(iaid[1], id);    // one bit of symbol id
    iads.encode(mq, 0, true);  // end of strip
    bytes_t coded = mq.finish();
    d.insert(d.end(), coded.begin(), coded.end());
    return d;
}

inline bytes_t cat(bytes_t a, const bytes_t &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace jbig2_segments
