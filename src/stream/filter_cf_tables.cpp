/*
 * Builds the fax code tables at compile time from bit strings written as text. Each string is
 * parsed into a code and its length, and from there the codes go two ways: make_run_table sets
 * them out by run length for encoding, while make_list, table_size and make_decode turn them into
 * two-level lookup tables for decoding. The pointers and single codes at the end make the results
 * visible outside. The two-dimensional mode codes are written out twice, once for each direction,
 * and the two must agree.
 */
#include "stream/filter_cf_tables.h"

#include <array>
#include <cstddef>

namespace {

// A code given as its bit string, with the value it stands for.
struct code_text {
    // Text keeps the leading zeros, which are part of the code: black 2 is "11" and black 4 is
    // "011".
    const char *bits;
    int value;
};

constexpr cf_code parse(const char *s)
{
    cf_code c{0, 0};
    for (; *s; ++s) {
        // Each digit shifts in from the right, so "0111" gives code 7 with len 4. The 16 bits of
        // code are enough for the longest string here, 13 digits.
        c.code = static_cast<uint16_t>((c.code << 1) | (*s == '1' ? 1 : 0));
        ++c.len;
    }
    return c;
}

// Terminating and make-up codes from the T.4 tables.
constexpr code_text white_codes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

// The same bits can stand for different runs in the two colours: "00000100" is 13 here but 45 in
// white_codes, so the decoder must know which colour it expects.
constexpr code_text black_codes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes shared by both colours.
constexpr code_text common_makeup_codes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The vertical codes use cf2_vertical_0 as centre, with offsets from -3 to 3, so those seven
// values must stay clear of the other mode values.
constexpr code_text mode_codes[] = {
    {"1", cf2_vertical_0},           {"011", cf2_vertical_0 + 1},
    {"000011", cf2_vertical_0 + 2},  {"0000011", cf2_vertical_0 + 3},
    {"010", cf2_vertical_0 - 1},     {"000010", cf2_vertical_0 - 2},
    {"0000010", cf2_vertical_0 - 3}, {"0001", cf2_pass},
    {"001", cf2_horizontal},         {"0000001111", cfd_uncompressed},
};

template <std::size_t N1, std::size_t N2>
constexpr std::array<cf_code, 64 + 41> make_run_table(const code_text (&own)[N1],
                                                      const code_text (&common)[N2])
{
    std::array<cf_code, 64 + 41> t{};
    auto put = [&t](const code_text &c) {
        // Runs below 64 sit at their own index, make-up codes after them: 64 goes to 65, 1728 to
        // 91 and 2560 to 104, the last of the 105 slots. Slot 64 stays zero.
        int index = c.value < 64 ? c.value : 64 + c.value / 64;
        t[static_cast<std::size_t>(index)] = parse(c.bits);
    };
    for (const auto &c : own)
        put(c);
    for (const auto &c : common)
        put(c);
    return t;
}

// The codes of one decoding table as one list.
struct code_list {
    // The run lists fill 104 of these places: 91 codes of one colour and 13 shared ones. Going
    // past 128 would stop the build, as the lists are constexpr.
    cf_code code[128];
    int value[128];
    int count = 0;
};

template <std::size_t N1, std::size_t N2>
constexpr code_list make_list(const code_text (&a)[N1], const code_text (&b)[N2], int nb)
{
    code_list l{};
    for (const auto &c : a) {
        l.code[l.count] = parse(c.bits);
        l.value[l.count++] = c.value;
    }
    for (int i = 0; i < nb; ++i) {
        l.code[l.count] = parse(b[i].bits);
        l.value[l.count++] = b[i].value;
    }
    return l;
}

// Whether code c starts with the `width` bits of `prefix`.
constexpr bool has_prefix(cf_code c, unsigned prefix, int width)
{
    // The length test comes first because the shift must not be negative.
    return c.len >= width && static_cast<unsigned>(c.code >> (c.len - width)) == prefix;
}

// Whether the code c is a prefix of the `width` bits of `bits`.
constexpr bool is_prefix_of(cf_code c, unsigned bits, int width)
{
    return c.len <= width && (bits >> (width - c.len)) == static_cast<unsigned>(c.code);
}

// Number of extra bits the second-level block under `prefix` needs, 0 when
// the codes under it are all within the first level.
constexpr int second_level_bits(const code_list &l, unsigned prefix, int width)
{
    int extra = 0;
    for (int i = 0; i < l.count; ++i) {
        // No code in a list begins another, so a code that ends within the first level leaves
        // nothing longer under this prefix.
        if (is_prefix_of(l.code[i], prefix, width))
            return 0;
        // The longest code under the prefix sets the block size: 2 bits beyond width make a block
        // of 4 entries.
        if (l.code[i].len > width && has_prefix(l.code[i], prefix, width))
            extra = l.code[i].len - width > extra ? l.code[i].len - width : extra;
    }
    return extra;
}

// Must count just as make_decode lays out its blocks, since the result is the array size there.
constexpr std::size_t table_size(const code_list &l, int width)
{
    std::size_t n = std::size_t{1} << width;
    for (unsigned p = 0; p < (1u << width); ++p) {
        int extra = second_level_bits(l, p, width);
        if (extra)
            n += std::size_t{1} << extra;
    }
    return n;
}

// Entry for `bits` (`width` bits long) among the codes: the matching code, or
// zeros / invalid.
constexpr cfd_node lookup(const code_list &l, unsigned bits, int width, int consumed_before)
{
    for (int i = 0; i < l.count; ++i) {
        // A short code matches every slot that starts with it: at width 8 a 6-bit code fills 4
        // slots. Taking off consumed_before makes a second-level length count only the bits after
        // the first level.
        if (is_prefix_of(l.code[i], bits, width))
            return {static_cast<int16_t>(l.value[i]),
                    static_cast<uint16_t>(l.code[i].len - consumed_before)};
    }
    // Eight zeros start no code: an EOL (or damage) begins.
    int lead = width < 8 ? width : 8;
    // With a width below 8 all bits must be zero for cfd_zeros; with 13 bits the top 8 decide. The
    // length covers the whole slot, less the bits already counted.
    return {static_cast<int16_t>((bits >> (width - lead)) == 0 ? cfd_zeros : cfd_invalid),
            static_cast<uint16_t>(width - consumed_before)};
}

template <std::size_t N>
constexpr std::array<cfd_node, N> make_decode(const code_list &l, int width)
{
    std::array<cfd_node, N> t{};
    std::size_t next = std::size_t{1} << width;
    for (unsigned p = 0; p < (1u << width); ++p) {
        int extra = second_level_bits(l, p, width);
        if (extra == 0) {
            t[p] = lookup(l, p, width, 0);
            continue;
        }
        // A link: the value is the index of the block, the length that of its longest code. Other
        // first-level entries never have a length above width, so a greater one marks a link.
        t[p] = {static_cast<int16_t>(next), static_cast<uint16_t>(width + extra)};
        // With extra 3 the block has 8 entries, and a code one bit longer than width fills 4 of
        // them.
        for (unsigned q = 0; q < (1u << extra); ++q)
            t[next + q] = lookup(l, (p << extra) | q, width + extra, width);
        next += std::size_t{1} << extra;
    }
    return t;
}

// An array cannot have zero elements, so this serves as the second list where there is none; nb is
// 0 and it is never read.
constexpr code_text no_codes[1] = {{"", 0}};
// 13 is the number of entries in common_makeup_codes and has to follow it.
constexpr code_list white_list = make_list(white_codes, common_makeup_codes, 13);
constexpr code_list black_list = make_list(black_codes, common_makeup_codes, 13);
constexpr code_list mode_list = make_list(mode_codes, no_codes, 0);

constexpr auto white_decode =
    make_decode<table_size(white_list, cfd_white_initial_bits)>(white_list, cfd_white_initial_bits);
constexpr auto black_decode =
    make_decode<table_size(black_list, cfd_black_initial_bits)>(black_list, cfd_black_initial_bits);
constexpr auto mode_decode =
    make_decode<table_size(mode_list, cfd_2d_initial_bits)>(mode_list, cfd_2d_initial_bits);

constexpr auto white_runs = make_run_table(white_codes, common_makeup_codes);
constexpr auto black_runs = make_run_table(black_codes, common_makeup_codes);

constexpr std::array<uint8_t, 256> make_reverse()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        // Bit b moves to bit 7 - b: 0x13 becomes 0xC8.
        for (int b = 0; b < 8; ++b)
            r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr auto reverse_bits = make_reverse();

}  // namespace

const cf_code *const cf_white_runs = white_runs.data();
const cf_code *const cf_black_runs = black_runs.data();

const cf_code cf2_run_pass = parse("0001");
// Indexed by offset plus 3: entry 3 is "1" for offset 0, entry 4 is "011" for offset 1, as in
// mode_codes.
const cf_code cf2_run_vertical[7] = {parse("0000010"), parse("000010"), parse("010"),    parse("1"),
                                     parse("011"),     parse("000011"), parse("0000011")};
const cf_code cf2_run_horizontal = parse("001");
const cf_code cf2_run_uncompressed = parse("0000001111");
// Eleven zeros and a 1. The two codes below add a tag bit that tells how the next row is coded, 1
// for one-dimensional and 0 for two-dimensional.
const cf_code cf_run_eol = parse("000000000001");
const cf_code cf2_run_eol_1d = parse("0000000000011");
const cf_code cf2_run_eol_2d = parse("0000000000010");

// Indexed first with cfd_white_initial_bits bits of input, then, on a link, with the further bits
// inside its block.
const cfd_node *const cf_white_decode = white_decode.data();
const cfd_node *const cf_black_decode = black_decode.data();
const cfd_node *const cf_2d_decode = mode_decode.data();

const uint8_t *const byte_reverse_bits = reverse_bits.data();
