// The shared bit tables, each generated from its rule at compile time.
#include "device/bitmap.h"

namespace {

// Fills entry i with f(i) narrowed to a byte, so f must stay within 0..255 for each index below N.
// Being constexpr, it lets the tables below be built as constants, provided f is constexpr too.
template <std::size_t N, class F>
constexpr std::array<byte, N> make_table(F f)
{
    std::array<byte, N> t{};
    for (std::size_t i = 0; i < N; ++i)
        t[i] = (byte)f((unsigned)i);
    return t;
}

constexpr unsigned popcount8(unsigned b)
{
    // b & (b - 1) clears the lowest set bit, so the loop runs once per set bit: 0x16, 0x14, 0x10,
    // 0 gives 3.
    unsigned n = 0;
    for (; b; b &= b - 1)
        ++n;
    return n;
}

// The run of 1 bits from bit k (0 = most significant) toward bit 7, + 8 when
// the run reaches bit 7.
constexpr unsigned run_length(unsigned b, int k)
{
    unsigned n = 0;
    int i = k;
    while (i < 8 && (b & (0x80u >> i))) {
        ++n;
        ++i;
    }
    if (n == 0)
        return 0;
    // For b = 0x37, k = 2 stops at the clear bit 4 and gives 2, while k = 5 runs off the end and
    // gives 3 + 8 = 11. A run that stops inside the byte is at most 7, so a value above 8 tells
    // the caller to go on into the next byte.
    return i == 8 ? n + 8 : n;
}

template <int K>
constexpr std::array<byte, 256> run_table()
{
    return make_table<256>([](unsigned b) { return run_length(b, K); });
}

// For example 0xf0, with a, c, e and g set, becomes 0xaa.
constexpr unsigned acegbdfh(unsigned b)
{
    // Source bit positions (from the most significant) of a..h.
    constexpr int from[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    unsigned r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (0x80u >> from[i]))
            r |= 0x80u >> i;
    return r;
}

constexpr std::array<std::uint32_t, 33> make_fill_masks()
{
    std::array<std::uint32_t, 33> m{};
    for (int i = 0; i < 32; ++i) {
        // For i = 4, v is 0x0fffffff; a little-endian machine must hold 0xffffff0f for the bytes
        // in memory to read 0f ff ff ff.
        const std::uint32_t v = 0xffffffffu >> i;
        m[i] = std::endian::native == std::endian::little
                   ? ((v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24))
                   : v;
    }
    // Set apart from the loop because shifting a 32-bit value by 32 is undefined.
    m[32] = 0;
    return m;
}

}  // namespace

const std::array<byte, 9> byte_right_mask = make_table<9>([](unsigned n) { return (1u << n) - 1; });
const std::array<byte, 256> byte_count_bits = make_table<256>(popcount8);

const std::array<byte, 256> byte_bit_run_length_0 = run_table<0>();
const std::array<byte, 256> byte_bit_run_length_1 = run_table<1>();
const std::array<byte, 256> byte_bit_run_length_2 = run_table<2>();
const std::array<byte, 256> byte_bit_run_length_3 = run_table<3>();
const std::array<byte, 256> byte_bit_run_length_4 = run_table<4>();
const std::array<byte, 256> byte_bit_run_length_5 = run_table<5>();
const std::array<byte, 256> byte_bit_run_length_6 = run_table<6>();
const std::array<byte, 256> byte_bit_run_length_7 = run_table<7>();
const byte *const byte_bit_run_length[8] = {
    byte_bit_run_length_0.data(), byte_bit_run_length_1.data(), byte_bit_run_length_2.data(),
    byte_bit_run_length_3.data(), byte_bit_run_length_4.data(), byte_bit_run_length_5.data(),
    byte_bit_run_length_6.data(), byte_bit_run_length_7.data()};
// Indexed by the number of low bits left in a byte: the last 3 bits start at bit 5, so entry 3 is
// table 5. Entry 0 wraps to a whole byte.
const byte *const byte_bit_run_length_neg[8] = {
    byte_bit_run_length_0.data(), byte_bit_run_length_7.data(), byte_bit_run_length_6.data(),
    byte_bit_run_length_5.data(), byte_bit_run_length_4.data(), byte_bit_run_length_3.data(),
    byte_bit_run_length_2.data(), byte_bit_run_length_1.data()};

const std::array<byte, 256> byte_acegbdfh_to_abcdefgh = make_table<256>(acegbdfh);
const std::array<std::uint32_t, 33> mono_fill_masks = make_fill_masks();
const std::array<byte, 16> half_byte_1s = make_table<16>(popcount8);

// Bit 0 itself is not counted: 00111 gives 2, and 00001 gives 0 just as a clear bit 0 does.
const std::array<byte, 32> bits5_trailing_1s = make_table<32>([](unsigned v) {
    if (!(v & 1))
        return 0u;
    unsigned n = 0;
    for (int i = 1; i < 5 && (v & (1u << i)); ++i)
        ++n;
    return n;
});
// Bit 4 is likewise left out of the count, so 11100 gives 2.
const std::array<byte, 32> bits5_leading_1s = make_table<32>([](unsigned v) {
    if (!(v & 16))
        return 0u;
    unsigned n = 0;
    for (int i = 3; i >= 0 && (v & (1u << i)); --i)
        ++n;
    return n;
});

// Each table has 2^M + 1 entries, since the count runs from none set to all set.
const byte compress_1_1[3] = {0, 1, 1};
const byte compress_2_1[5] = {0, 0, 1, 1, 1};
const byte compress_3_1[9] = {0, 0, 0, 0, 1, 1, 1, 1, 1};
// The step to 1 comes at 7 of 16 samples, slightly under half.
const byte compress_4_1[17] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const byte compress_2_2[5] = {0, 1, 2, 2, 3};
const byte compress_3_2[9] = {0, 0, 1, 1, 2, 2, 2, 3, 3};
const byte compress_4_2[17] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3};
// Seventeen counts share sixteen values, so 8 and 9 both give 8.
const byte compress_4_4[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15};

// [1][2] is compress_3_2; check for null before indexing the result.
const byte *const compress_tables[3][4] = {{compress_1_1, compress_2_1, compress_3_1, compress_4_1},
                                           {nullptr, compress_2_2, compress_3_2, compress_4_2},
                                           {nullptr, nullptr, nullptr, compress_4_4}};
