// The zuruvar colour pipeline: code tables from the coding curves and
// transfer tables from the transfer curves (built at open), the encoders
// and decoders of the gray, RGB, CMYK and CMYK10 codings, the white
// patterns, and the conversion of scan lines into dither values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "printers/zuruvar/zuruvar.h"

namespace {

// Turns device colours into packed pixel indices, and packed scan lines into the numbers a
// dithering algorithm works on. A 16-bit value becomes an index through the code table
// (stc_truncate), and an index becomes a dither value through the transfer table (put_value).
// Where the algorithm's numbers fit into the pixel's own fields, the encoders store them there
// directly, and stc_select_convert has to pick the converter that matches. stc_open ties this
// together in a fixed order: value size, tables, colour procedures, then the white patterns, which
// call those procedures. The tables live in zuruvar_fields, where several components may point at
// one table.
const zuruvar_device *zdev(const qx_device *dev)
{
    return static_cast<const zuruvar_device *>(dev);
}
qm_memory_t *stc_memory(const qx_device *dev) { return dev->memory->non_gc_memory; }

// A 16-bit value of a sum: negative 0, else rounded, at most 65535.
qx_color_value clamp16(float v)
{
    // The negated test also catches a NaN, which a plain v < 0 would let through to the cast.
    if (!(v >= 0.0f))
        return 0;
    const float r = v + 0.5f;
    return r > 65535.0f ? 65535 : (qx_color_value)r;
}

// The distance of the packed fields: bits, or 8 for the rounded-up depths.
int field_shift(const zuruvar_device *sd)
{
    const int nc = sd->color_info.num_components;
    // Encoders, decoders and stc_any_depth have to agree on this distance. Three 5-bit components
    // in 24 bits sit 8 bits apart, with the upper 3 bits of each byte zero; four 1-bit components
    // in 4 bits sit 1 bit apart.
    if ((nc == 3 && sd->color_info.depth == 24) || (nc == 4 && sd->color_info.depth == 32))
        return 8;
    return sd->stc.bits_per_component;
}

// In the direct byte mode the fields hold the dither bytes themselves.
bool direct_bytes(const zuruvar_device *sd)
{
    // stc_select_convert tests the same two conditions and then passes the scan line on
    // unconverted. Changing one place alone would hand indices to the ditherer, or send dither
    // bytes through a table a second time.
    return sd->stc.bits_per_component == 8 && sd->stc.dither &&
           (sd->stc.dither->flags & STC_TYPE) == STC_BYTE;
}

// Codes one component for the pixel: the dither byte in direct byte mode, else the index. The
// result is unshifted; the callers put it in place.
qx_color_index field(const zuruvar_device *sd, int i, qx_color_value v)
{
    return direct_bytes(sd) ? stc_truncate1(sd, i, v) : stc_truncate(sd, i, v);
}

// The transfer value of index j of component i as a number.
double transfer_at(const zuruvar_device *sd, int i, std::uint32_t j)
{
    const void *t = sd->stc.transfer[i];
    switch (sd->stc.dither->flags & STC_TYPE) {
    case STC_BYTE:
        return static_cast<const byte *>(t)[j];
    case STC_LONG:
        return static_cast<const std::int32_t *>(t)[j];
    default:
        return static_cast<const float *>(t)[j];
    }
}

// Inverts the rising coding curve: code[j] is the 16-bit value at which the curve reaches j / top.
// With the curve 0, 0.25, 1 and 2 bits, j = 1 gives t = 0.333, which lies in segment k = 1, so x =
// 65535 * (1 + 0.0833 / 0.75) / 2, stored as 36408. The curve needs at least two points, which
// stc_build_tables checks.
void build_code(zuruvar_device *sd, int i, std::uint16_t *code)
{
    float *v = sd->stc.coding[i];
    const unsigned n = sd->stc.coding_size[i];
    const float lo = *std::min_element(v, v + n), hi = *std::max_element(v, v + n);
    // The stored curve itself is rescaled to 0..1. A later call on the same curve finds 0 and 1
    // and leaves it alone, and a flat curve is skipped because hi - lo would be a zero divisor.
    if (!(lo == 0.0f && hi == 1.0f) && hi > lo)
        for (unsigned k = 0; k < n; ++k)
            v[k] = (v[k] - lo) / (hi - lo);
    const unsigned top = (1u << sd->stc.bits_per_component) - 1;
    unsigned k = 0;
    for (unsigned j = 0; j <= top; ++j) {
        const double t = top ? (double)j / top : 0.0;
        // k carries over from one j to the next because t grows with j, and k + 2 < n keeps v[k +
        // 1] inside the curve.
        while (k + 2 < n && t > v[k + 1])
            ++k;
        double x = 65535.0 * (k + (t - v[k]) / (v[k + 1] - v[k])) / (n - 1);
        // Two equal neighbouring points make the division above yield a NaN or an infinity. A NaN
        // ends as 0 here, and a positive infinity as 65535 below, so the conversion to an integer
        // stays in range.
        if (!(x >= 0.0))
            x = 0.0;
        if (x > 65535.0)
            x = 65535.0;
        unsigned c = (unsigned)x;
        if (x - c >= 0.5 && c < 65535)
            ++c;
        code[j] = (std::uint16_t)c;
    }
}

// Samples the transfer curve at each index and scales it to the algorithm's min..max. With the
// curve 0, 0.25, 1, a range of 0..255, 8 bits and no code table, j = 191 falls in segment 1 and
// gives 255 * (0.25 + 0.75 * 127 / 255) = 159. Needs at least two curve points, since d divides by
// n - 1.
void build_transfer(zuruvar_device *sd, int i, void *table)
{
    const zuruvar_fields &s = sd->stc;
    const float *v = s.transfer_values[i];
    const int n = (int)s.transfer_size[i];
    const double d = 1.0 / (n - 1);
    const double lo = s.dither->min, hi = s.dither->max;
    const std::uint32_t type = s.dither->flags & STC_TYPE;
    const unsigned top = (1u << s.bits_per_component) - 1;
    for (unsigned j = 0; j <= top; ++j) {
        double x;
        int k;
        // With a code table the curve is read at the 16-bit value index j stands for, so
        // build_code has to run first. Without one the indices are evenly spaced, and k comes from
        // integer division to keep rounding errors from choosing the neighbouring segment.
        if (s.code[i] != nullptr) {
            x = s.code[i][j] / 65535.0;
            k = (int)(x / d);
        } else {
            x = top ? (double)j / top : 0.0;
            k = top ? (int)((j * (unsigned)(n - 1)) / top) : 0;
        }
        k = std::clamp(k, 0, n - 1);
        // At the last point there is no next value, so the slope of the segment before it is used;
        // x - k * d is about 0 there.
        const double slope = k + 1 < n ? v[k + 1] - v[k] : v[k] - v[k - 1];
        double val = lo + (hi - lo) * (v[k] + slope * (x - k * d) / d);
        val = val > hi ? hi : val >= lo ? val : lo;  // a NaN of the curve gives min
        if (type == STC_FLOAT) {
            static_cast<float *>(table)[j] = (float)val;
            continue;
        }
        // Rounds to the nearest whole number, but not past max: with a max of 254.6, a value of
        // 254.6 stays 254.
        double r = std::trunc(val);
        if (val - r >= 0.5 && r + 1 <= hi)
            r += 1;
        if (type == STC_BYTE)
            static_cast<byte *>(table)[j] = (byte)r;
        else
            static_cast<std::int32_t *>(table)[j] = (std::int32_t)r;
    }
}

// 12 bytes of the white index in the scan-line format, and its tail.
void white_patterns(zuruvar_device *sd, qx_color_index w)
{
    const int depth = sd->color_info.depth;
    // Widens a narrow index to a full byte by doubling it: at depth 1 a white of 1 grows to 3, 0xf
    // and 0xff; at depth 2 a white of 2 becomes 0xaa.
    if (depth == 1)
        w |= w << 1;
    if (depth < 4)
        w |= w << 2;
    if (depth < 8)
        w |= w << 4;
    byte *p = sd->stc.white_pattern;
    // Bytes per pixel, written most significant first. Twelve is a multiple of 1, 2, 3 and 4, so
    // the pattern can be repeated without breaking a pixel.
    const int per = depth < 16 ? 1 : depth < 24 ? 2 : depth < 32 ? 3 : 4;
    for (int i = 0; i < 12; ++i)
        p[i] = (byte)(w >> (8 * (per - 1 - i % per)));
    // The margins are in points, 72 to the inch, and are turned into pixels at the horizontal
    // resolution.
    const double pw = sd->width -
                      (sd->HWMargins[0] + sd->HWMargins[2]) / 72.0 * sd->HWResolution[0];
    const unsigned printable = pw > 0 ? (unsigned)pw : 0;
    // The bits of a line left after its whole 12-byte (96-bit) patterns. 100 pixels at depth 1
    // leave 4, so the tail keeps 0xf0 of its first byte and zeros after it; an exact multiple of
    // 96 gives a tail of zeros. The wide product avoids overflow on long lines.
    unsigned b = (unsigned)(((unsigned long long)depth * printable) % 96);
    for (int i = 0; i < 12; ++i) {
        byte m = 0;
        if (b >= 8) {
            m = 0xff;
            b -= 8;
        } else if (b > 0) {
            m = (byte)(0xff << (8 - b));
            b = 0;
        }
        sd->stc.white_tail[i] = p[i] & m;
    }
}

}  // namespace

// ---------------------------------------------------------------- open

int stc_build_tables(zuruvar_device *sd)
{
    zuruvar_fields &s = sd->stc;
    qm_memory_t *mem = stc_memory(sd);
    const int nc = sd->color_info.num_components;
    const unsigned entries = 1u << s.bits_per_component;
    for (int i = 0; i < nc && i < 4; ++i) {
        // Tables already present are kept, and a curve of fewer than two points gets none. The
        // code table comes before the transfer table because build_transfer reads it.
        if (s.coding_size[i] >= 2 && s.code[i] == nullptr) {
            // Components with the same curve pointer share one table, so code that releases tables
            // has to expect the same pointer in several slots.
            for (int j = 0; j < i; ++j)
                if (s.coding[j] == s.coding[i] && s.code[j] != nullptr)
                    s.code[i] = s.code[j];
            if (s.code[i] == nullptr) {
                s.code[i] = reinterpret_cast<std::uint16_t *>(
                    qm_alloc_byte_array(mem, entries, sizeof(std::uint16_t), "zuruvar/code"));
                if (s.code[i] == nullptr)
                    qm_return_error(qm_error_VMerror);
                build_code(sd, i, s.code[i]);
            }
        }
        if (s.transfer_size[i] >= 2 && s.transfer[i] == nullptr) {
            // The coding curve has to match as well as the transfer curve, because the transfer
            // values were sampled at the positions the code table gives.
            for (int j = 0; j < i; ++j)
                if (s.coding[j] == s.coding[i] && s.transfer_values[j] == s.transfer_values[i] &&
                    s.transfer[j] != nullptr)
                    s.transfer[i] = s.transfer[j];
            if (s.transfer[i] == nullptr) {
                s.transfer[i] =
                    qm_alloc_byte_array(mem, entries, (uint)s.value_size, "zuruvar/transfer");
                // Tables built so far stay in their slots; stc_open releases them through
                // stc_freedata.
                if (s.transfer[i] == nullptr)
                    qm_return_error(qm_error_VMerror);
                build_transfer(sd, i, s.transfer[i]);
            }
        }
    }
    return 0;
}

namespace {

// Repeats the single gray value so that stc_map_gray_color takes its equal-components path and
// codes 65535 - cv[0] without weighting.
qx_color_index stc_encode_gray(qx_device *dev, const qx_color_value cv[])
{
    const qx_color_value g[3] = {cv[0], cv[0], cv[0]};
    return stc_map_gray_color(dev, g);
}
// A CMYK index as RGB: each colour's complement less black.
int stc_map_color_cmyk_rgb(qx_device *dev, qx_color_index c, qx_color_value rgb[3])
{
    qx_color_value cmyk[4];
    stc_map_color_cmyk(dev, c, cmyk);
    // Colour and black together can exceed full ink: 40000 cyan with 30000 black would give -4465,
    // held at 0 before the narrowing cast.
    for (int i = 0; i < 3; ++i)
        rgb[i] = (qx_color_value)std::max(0, 65535 - (int)cmyk[i] - (int)cmyk[3]);
    return 0;
}
int stc_map_color_cmyk10_rgb(qx_device *dev, qx_color_index c, qx_color_value rgb[3])
{
    qx_color_value cmyk[4];
    stc_map_color_cmyk10(dev, c, cmyk);
    // Black is not subtracted again, because the decoded C, M and Y already contain it: the colour
    // the pixel does not carry itself is returned as the black value.
    for (int i = 0; i < 3; ++i)
        rgb[i] = (qx_color_value)(65535 - cmyk[i]);
    return 0;
}

}  // namespace

// Prepares everything the colour procedures read before installing them, and sets STCOK4GO once
// the tables stand. A failure of the tables or of the base open releases them and clears the flag
// again.
int stc_open(qx_device *dev)
{
    zuruvar_device *sd = static_cast<zuruvar_device *>(dev);
    zuruvar_fields &s = sd->stc;
    qm_memory_t *mem = stc_memory(dev);
    int code = 0;
    // The list of algorithm names is built once and kept; later opens find it filled.
    if (s.algorithms.size == 0) {
        int n = 0;
        while (stc_dither[n].name != nullptr)
            ++n;
        qm_param_string *names = reinterpret_cast<qm_param_string *>(
            qm_alloc_byte_array(mem, (uint)n, sizeof(qm_param_string), "zuruvar/algorithms"));
        if (names == nullptr) {
            code = qm_error_VMerror;
        } else {
            for (int i = 0; i < n; ++i)
                param_string_from_string(&names[i], stc_dither[i].name);
            s.algorithms = qm_param_string_array{names, (unsigned)n, false};
        }
    }
    if (s.dither == nullptr)
        return qm_error_rangecheck;
    // Has to precede stc_build_tables, which sizes the transfer entries by it. Long and float
    // values both take 4 bytes.
    s.value_size = (s.dither->flags & STC_TYPE) == STC_BYTE ? 1 : 4;
    stc_print_setup(sd);
    if (code == 0)
        code = stc_build_tables(sd);
    if (code < 0) {
        stc_freedata(mem, &s);
        s.flags &= ~STCOK4GO;
        return code;
    }
    s.flags |= STCOK4GO;
    // A fixed seed makes the start errors repeat from one open to the next.
    s.rand_state = 1;
    qx_device_procs &p = dev->procs;
    const int nc = dev->color_info.num_components;
    if (nc == 1) {
        dev->color_info.polarity = QX_CINFO_POLARITY_ADDITIVE;
        p.map_rgb_color = stc_map_gray_color;
        p.map_color_rgb = stc_map_color_gray;
        p.map_cmyk_color = qx_default_map_cmyk_color;
        // The encoder receives one component, while stc_map_gray_color reads three, hence the
        // wrapper.
        p.encode_color = stc_encode_gray;
        p.decode_color = stc_map_color_gray;
        p.get_color_mapping_procs = qx_default_DevGray_get_color_mapping_procs;
        p.get_color_comp_index = qx_default_DevGray_get_color_comp_index;
    } else if (nc == 3) {
        dev->color_info.polarity = QX_CINFO_POLARITY_ADDITIVE;
        p.map_rgb_color = stc_map_rgb_color;
        p.map_color_rgb = stc_map_color_rgb;
        p.map_cmyk_color = qx_default_map_cmyk_color;
        p.encode_color = stc_map_rgb_color;
        p.decode_color = stc_map_color_rgb;
        p.get_color_mapping_procs = qx_default_DevRGB_get_color_mapping_procs;
        p.get_color_comp_index = qx_default_DevRGB_get_color_comp_index;
    } else {
        const bool c10 = (s.flags & STCCMYK10) != 0;
        dev->color_info.polarity = QX_CINFO_POLARITY_SUBTRACTIVE;
        p.map_rgb_color = qx_default_w_b_map_rgb_color;
        p.map_color_rgb = c10 ? stc_map_color_cmyk10_rgb : stc_map_color_cmyk_rgb;
        p.map_cmyk_color = c10 ? stc_map_cmyk10_color : stc_map_cmyk_color;
        p.encode_color = p.map_cmyk_color;
        p.decode_color = c10 ? stc_map_color_cmyk10 : stc_map_color_cmyk;
        p.get_color_mapping_procs = qx_default_DevCMYK_get_color_mapping_procs;
        p.get_color_comp_index = qx_default_DevCMYK_get_color_comp_index;
    }
    // White is coded with the procedures just installed and the tables just built, so this cannot
    // move further up. For four components white is no ink, for the others full light.
    const qx_color_value white_rgb[3] = {65535, 65535, 65535}, white_cmyk[4] = {0, 0, 0, 0};
    white_patterns(sd,
                   nc == 4 ? p.map_cmyk_color(dev, white_cmyk) : p.map_rgb_color(dev, white_rgb));
    code = qdev_prn_open(dev);
    if (code < 0) {
        // A device that did not open is never closed: its tables go now.
        stc_freedata(mem, &s);
        s.flags &= ~STCOK4GO;
    }
    return code;
}

// ---------------------------------------------------------------- truncate, expand

qx_color_index stc_truncate(const zuruvar_device *sd, int i, qx_color_value v)
{
    const int bits = sd->stc.bits_per_component;
    if (bits >= 16)
        return v;
    const std::uint16_t *code = sd->stc.code[i];
    // Without a table the indices are evenly spaced and the upper bits are the index: at 4 bits,
    // 0xABCD gives 0xA.
    if (code == nullptr)
        return v >> (16 - bits);
    // Halving search for the pair code[p - 1], code[p] around v, over codes that do not decrease.
    // The steps sum to less than the starting p, so p stays between 1 and 2^bits - 1 and both
    // entries exist.
    int p = 1 << (bits - 1);
    int step = bits > 1 ? 1 << (bits - 2) : 0;
    while (step > 0) {
        if (v > code[p])
            p += step;
        else if (v >= code[p - 1])
            break;
        else
            p -= step;
        step >>= 1;
    }
    // Takes the nearer of the two codes, the upper one on a tie. With codes 0, 20000, 40000, 65535
    // a value of 25000 stops at p = 2 and, being 5000 from one and 15000 from the other, gives 1;
    // 10000 is a tie and also gives 1.
    return (int)v - code[p - 1] < (int)code[p] - (int)v ? p - 1 : p;
}

// Valid for algorithms with byte values only; in a long or float table the index would land inside
// a wider entry.
byte stc_truncate1(const zuruvar_device *sd, int i, qx_color_value v)
{
    return static_cast<const byte *>(sd->stc.transfer[i])[stc_truncate(sd, i, v)];
}

qx_color_value stc_expand(const zuruvar_device *sd, int i, qx_color_index x)
{
    const int bits = sd->stc.bits_per_component;
    if (bits >= 16)
        return (qx_color_value)(x & 0xffff);
    // Masking here lets the decoders pass a shifted pixel with the higher components still in it.
    x &= ((qx_color_index)1 << bits) - 1;
    if (sd->stc.code[i] != nullptr)
        return sd->stc.code[i][x];
    qx_color_value v = (qx_color_value)(x << (16 - bits));
    // The top index gets its low bits filled so that full strength decodes to 65535: at 8 bits,
    // 255 gives 0xff00 + 255, while 128 gives 32768.
    if (x == ((qx_color_index)1 << bits) - 1)
        v = (qx_color_value)(v + (1 << (16 - bits)) - 1);
    return v;
}

// ---------------------------------------------------------------- encoders

qx_color_index stc_map_gray_color(qx_device *dev, const qx_color_value cv[])
{
    const zuruvar_device *sd = zdev(dev);
    const float *m = sd->stc.color_adjust;
    qx_color_value v;
    // The index counts ink, so light is complemented. Equal components skip the weights and stay
    // exact. Otherwise the matrix or the built-in weights 3/8, 3/8 and 2/8 apply; 524280 is 8 *
    // 65535 and the 4 rounds, so full red gives 327679 >> 3 = 40959.
    if (cv[0] == cv[1] && cv[1] == cv[2])
        v = (qx_color_value)(65535 - cv[2]);
    else if (m != nullptr)
        v = clamp16(65535.0f - (cv[0] * m[0] + cv[1] * m[1] + cv[2] * m[2]));
    else
        v = (qx_color_value)std::min(65535, (524280 - 3 * cv[0] - 3 * cv[1] - 2 * cv[2] + 4) >> 3);
    return field(sd, 0, v);
}

qx_color_index stc_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const zuruvar_device *sd = zdev(dev);
    const float *m = sd->stc.color_adjust;
    qx_color_value rgb[3] = {cv[0], cv[1], cv[2]};
    // Grays bypass the matrix, so neutral colours stay neutral whatever its coefficients are.
    if (m != nullptr && !(cv[0] == cv[1] && cv[1] == cv[2]))
        for (int r = 0; r < 3; ++r)
            rgb[r] = clamp16(cv[0] * m[3 * r] + cv[1] * m[3 * r + 1] + cv[2] * m[3 * r + 2]);
    const int s = field_shift(sd);
    // The first component ends up highest: with 5 bits and a distance of 5, red starts at bit 10,
    // green at 5 and blue at 0. stc_map_color_rgb undoes this.
    return ((field(sd, 0, rgb[0]) << s) | field(sd, 1, rgb[1])) << s | field(sd, 2, rgb[2]);
}

qx_color_index stc_map_cmyk_color(qx_device *dev, const qx_color_value cv[])
{
    const zuruvar_device *sd = zdev(dev);
    const float *m = sd->stc.color_adjust;
    qx_color_value out[4] = {0, 0, 0, 0};
    // Equal C, M and Y are printed with black alone, at the stronger of the gray and the given
    // black: 20000 in all three with 5000 black gives black 20000.
    if (cv[0] == cv[1] && cv[1] == cv[2]) {
        out[3] = std::max(cv[2], cv[3]);
    } else if (m != nullptr) {
        qx_color_value in[4] = {cv[0], cv[1], cv[2], cv[3]};
        // When no black is given, the common part of the three colours moves into black before the
        // matrix: 50000, 30000, 10000 becomes 40000, 20000, 0 with black 10000.
        if (cv[3] == 0) {
            const qx_color_value k = std::min({cv[0], cv[1], cv[2]});
            in[0] = (qx_color_value)(cv[0] - k);
            in[1] = (qx_color_value)(cv[1] - k);
            in[2] = (qx_color_value)(cv[2] - k);
            in[3] = k;
        }
        for (int r = 0; r < 4; ++r)
            out[r] = clamp16(in[0] * m[4 * r] + in[1] * m[4 * r + 1] + in[2] * m[4 * r + 2] +
                             in[3] * m[4 * r + 3]);
    } else {
        std::copy(cv, cv + 4, out);
        // Without a matrix the common part is added as black but not taken out of the colours.
        if (cv[3] == 0)
            out[3] = std::min({cv[0], cv[1], cv[2]});
    }
    const int s = field_shift(sd);
    qx_color_index c = 0;
    // For grays the colour fields stay plain zero and do not pass through field(), whose transfer
    // table may give 0 another value.
    if (!(cv[0] == cv[1] && cv[1] == cv[2]))
        c = ((field(sd, 0, out[0]) << s | field(sd, 1, out[1])) << s | field(sd, 2, out[2])) << s;
    return c | field(sd, 3, out[3]);
}

qx_color_index stc_map_cmyk10_color(qx_device *dev, const qx_color_value cv[])
{
    const zuruvar_device *sd = zdev(dev);
    const zuruvar_fields &st = sd->stc;
    const float *m = st.color_adjust;
    std::uint32_t a = 0, b = 0, k, sel;
    int ca = 0, cb = 0;  // the components A and B hold
    if (cv[0] == cv[1] && cv[1] == cv[2]) {
        const qx_color_value black = std::max(cv[1], cv[3]);
        k = black ? (std::uint32_t)stc_truncate(sd, 3, black) : 0;
        sel = 3;
    } else {
        qx_color_value c = cv[0], mm = cv[1], y = cv[2];
        if (m != nullptr) {
            const qx_color_value kk = std::min({cv[0], cv[1], cv[2]});
            const float in[4] = {(float)(cv[0] - kk), (float)(cv[1] - kk), (float)(cv[2] - kk),
                                 (float)kk};
            qx_color_value o[3];
            for (int r = 0; r < 3; ++r)
                o[r] = clamp16(in[0] * m[4 * r] + in[1] * m[4 * r + 1] + in[2] * m[4 * r + 2] +
                               in[3] * m[4 * r + 3]);
            c = o[0];
            mm = o[1];
            y = o[2];
        }
        qx_color_value va, vb, vk;
        // The smallest colour goes into the black field and sel names it: 0 for C, 1 for M, 2 for
        // Y. The other two go to A and B in C, M, Y order. C 50000, M 10000, Y 30000 gives sel 1,
        // A = C, B = Y and black from 10000.
        if (c >= mm && mm >= y) {
            sel = 2, va = c, vb = mm, vk = y, ca = 0, cb = 1;
        } else if (c >= mm) {
            sel = 1, va = c, vb = y, vk = mm, ca = 0, cb = 2;
        } else if (c >= y) {
            sel = 2, va = c, vb = mm, vk = y, ca = 0, cb = 1;
        } else {
            sel = 0, va = mm, vb = y, vk = c, ca = 1, cb = 2;
        }
        a = va ? (std::uint32_t)stc_truncate(sd, ca, va) : 0;
        b = vb ? (std::uint32_t)stc_truncate(sd, cb, vb) : 0;
        k = vk ? (std::uint32_t)stc_truncate(sd, 3, vk) : 0;
        // Colours too weak to reach index 1 turn the pixel into a black-only one, which split10
        // expands with zero colour.
        if (a == 0 && b == 0)
            sel = 3;
    }
    const std::uint32_t type = st.dither->flags & STC_TYPE;
    // Whole numbers from 0 to at most 1023 fit a 10-bit field, so the dither value itself can be
    // stored. These limits mirror the choice between the direct and the table converters in
    // stc_select_convert and have to change together with it.
    const bool substitute = st.dither->min == 0.0 &&
                            (type == STC_BYTE || (type == STC_LONG && st.dither->max <= 1023.0));
    if (substitute && st.transfer[3] != nullptr) {
        k = (std::uint32_t)transfer_at(sd, 3, k) & 0x3ff;
        if (sel != 3) {
            a = (std::uint32_t)transfer_at(sd, ca, a) & 0x3ff;
            b = (std::uint32_t)transfer_at(sd, cb, b) & 0x3ff;
        } else {
            a = b = 0;
        }
    }
    // A takes bits 31 to 22, B 21 to 12, black 11 to 2 and the selector 1 to 0. A = 512, B = 256,
    // k = 64 and sel = 1 make 0x80100101, returned byte-swapped as 0x01011080.
    const std::uint32_t word = (a & 0x3ff) << 22 | (b & 0x3ff) << 12 | (k & 0x3ff) << 2 | sel;
    // The pixel is stored most significant byte first; reversed, it reads
    // back as the code when taken little-endian.
    return (qx_color_index)__builtin_bswap32(word);
}

// ---------------------------------------------------------------- decoders

int stc_map_color_gray(qx_device *dev, qx_color_index c, qx_color_value rgb[3])
{
    // Complements the ink value back to light, the reverse of the encoder's 65535 - v.
    const qx_color_value v = (qx_color_value)(65535 - stc_expand(zdev(dev), 0, c));
    rgb[0] = rgb[1] = rgb[2] = v;
    return 0;
}

int stc_map_color_rgb(qx_device *dev, qx_color_index c, qx_color_value rgb[3])
{
    const zuruvar_device *sd = zdev(dev);
    const int s = field_shift(sd);
    for (int i = 0; i < 3; ++i)
        rgb[i] = stc_expand(sd, i, c >> (s * (2 - i)));
    return 0;
}

int stc_map_color_cmyk(qx_device *dev, qx_color_index c, qx_color_value cmyk[])
{
    const zuruvar_device *sd = zdev(dev);
    const int s = field_shift(sd);
    for (int i = 0; i < 4; ++i)
        cmyk[i] = stc_expand(sd, i, c >> (s * (3 - i)));
    return 0;
}

int stc_map_color_cmyk10(qx_device *dev, qx_color_index c, qx_color_value cmyk[])
{
    const zuruvar_device *sd = zdev(dev);
    // Undoes the byte swap of the encoder, so the fields sit where the word was built.
    const std::uint32_t w = __builtin_bswap32((std::uint32_t)c);
    const std::uint32_t sel = w & 3;
    const qx_color_value k = stc_expand(sd, 3, (w >> 2) & 0x3ff);
    const qx_color_value a = (qx_color_value)(w >> 22), b = (qx_color_value)((w >> 12) & 0x3ff);
    if (sel == 3) {
        cmyk[0] = cmyk[1] = cmyk[2] = k;
    } else {
        // Recovers which colours A and B hold from the selector, the reverse of the encoder's
        // choice; the remaining colour keeps the black value assigned next.
        const int ca = sel == 0 ? 1 : 0, cb = sel == 2 ? 1 : 2;
        cmyk[0] = cmyk[1] = cmyk[2] = k;
        cmyk[ca] = stc_expand(sd, ca, a);
        cmyk[cb] = stc_expand(sd, cb, b);
    }
    cmyk[3] = k;
    return 0;
}

// ---------------------------------------------------------------- conversion

namespace {

// Appends the dither value of an index and moves out on by the value size, so the calls for one
// line have to follow pixel and component order. The index has to be below 2^bits.
void put_value(const zuruvar_device *sd, byte *&out, int i, std::uint32_t index)
{
    const void *t = sd->stc.transfer[i];
    if (sd->stc.value_size == 1)
        *out++ = static_cast<const byte *>(t)[index];
    else {
        // A raw 4-byte copy serves long and float tables alike and asks nothing of the alignment
        // of out.
        std::memcpy(out, static_cast<const byte *>(t) + 4 * (std::size_t)index, 4);
        out += 4;
    }
}

// One byte is one index here, whatever the bits per component, because fields in 24- and 32-bit
// pixels lie 8 bits apart. Each input byte becomes 4 output bytes, so alg needs room for 4 * nc *
// npixel.
byte *stc_bytes_long(zuruvar_device *sd, byte *ext, int npixel, byte *alg, int nc)
{
    byte *out = alg;
    for (int x = 0; x < npixel; ++x, ext += nc)
        for (int i = 0; i < nc; ++i)
            put_value(sd, out, i, ext[i]);
    return alg;
}
byte *stc_rgb24_long(zuruvar_device *sd, byte *ext, int npixel, byte *alg)
{
    return stc_bytes_long(sd, ext, npixel, alg, 3);
}
byte *stc_cmyk32_long(zuruvar_device *sd, byte *ext, int npixel, byte *alg)
{
    return stc_bytes_long(sd, ext, npixel, alg, 4);
}

// The general route for depths without a converter of their own: gathers each pixel bit by bit,
// most significant first, then splits it. At depth 4 with four 1-bit components, the bits 1010
// give indices 1, 0, 1, 0 for C, M, Y, K. Pixels may cross byte boundaries, since bitpos runs
// through the whole line.
byte *stc_any_depth(zuruvar_device *sd, byte *ext, int npixel, byte *alg)
{
    const int depth = sd->color_info.depth, nc = sd->color_info.num_components;
    const int s = depth == 8 * nc ? 8 : sd->stc.bits_per_component;
    const std::uint32_t mask = (1u << sd->stc.bits_per_component) - 1;
    byte *out = alg;
    std::uint64_t bitpos = 0;
    for (int x = 0; x < npixel; ++x) {
        std::uint64_t pixel = 0;
        for (int b = 0; b < depth; ++b, ++bitpos)
            pixel = pixel << 1 | ((ext[bitpos >> 3] >> (7 - (bitpos & 7))) & 1);
        for (int i = 0; i < nc; ++i)
            put_value(sd, out, i, (std::uint32_t)(pixel >> (s * (nc - 1 - i))) & mask);
    }
    return alg;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of the line matters.
std::uint32_t le32(const byte *p)
{
    return (std::uint32_t)p[0] | (std::uint32_t)p[1] << 8 | (std::uint32_t)p[2] << 16 |
           (std::uint32_t)p[3] << 24;
}

// CMYK10 codes into C, M, Y, K indices (or field values).
void split10(std::uint32_t w, std::uint32_t cmyk[4])
{
    const std::uint32_t a = w >> 22, b = (w >> 12) & 0x3ff, k = (w >> 2) & 0x3ff;
    // The selector names the colour that takes its value from the black field; A and B fill the
    // other two in order. Selector 3 is black alone.
    switch (w & 3) {
    case 0:
        cmyk[0] = k, cmyk[1] = a, cmyk[2] = b;
        break;
    case 1:
        cmyk[0] = a, cmyk[1] = k, cmyk[2] = b;
        break;
    case 2:
        cmyk[0] = a, cmyk[1] = b, cmyk[2] = k;
        break;
    default:
        cmyk[0] = cmyk[1] = cmyk[2] = 0;
        break;
    }
    cmyk[3] = k;
}

// Here the fields are indices, so each goes through its component's transfer table. Used where the
// algorithm's values cannot stand in the fields themselves.
byte *stc_cmyk10_tables(zuruvar_device *sd, byte *ext, int npixel, byte *alg)
{
    byte *out = alg;
    for (int x = 0; x < npixel; ++x, ext += 4) {
        std::uint32_t v[4];
        split10(le32(ext), v);
        for (int i = 0; i < 4; ++i)
            put_value(sd, out, i, v[i]);
    }
    return alg;
}

// The encoder has already stored dither values, so they are only spread out and narrowed to bytes;
// a table lookup here would apply the transfer twice.
byte *stc_cmyk10_dbyte(zuruvar_device *, byte *ext, int npixel, byte *alg)
{
    byte *out = alg;
    for (int x = 0; x < npixel; ++x, ext += 4) {
        std::uint32_t v[4];
        split10(le32(ext), v);
        for (int i = 0; i < 4; ++i)
            *out++ = (byte)v[i];
    }
    return alg;
}

// As for bytes, but the stored values are widened to the 4-byte integers the algorithm reads.
byte *stc_cmyk10_dlong(zuruvar_device *, byte *ext, int npixel, byte *alg)
{
    byte *out = alg;
    for (int x = 0; x < npixel; ++x, ext += 4) {
        std::uint32_t v[4];
        split10(le32(ext), v);
        for (int i = 0; i < 4; ++i, out += 4) {
            const std::int32_t n = (std::int32_t)v[i];
            std::memcpy(out, &n, 4);
        }
    }
    return alg;
}

}  // namespace

// Returns the scan line itself and leaves alg unwritten, so a caller has to use the returned
// pointer, not its work buffer.
byte *stc_any_direct(zuruvar_device *, byte *ext, int, byte *) { return ext; }

// Picks the converter from the layout the encoders produced and the value type of the algorithm;
// s.dither has to be set.
stc_convert_proc stc_select_convert(const zuruvar_device *sd)
{
    const zuruvar_fields &s = sd->stc;
    const std::uint32_t type = s.dither->flags & STC_TYPE;
    const int nc = sd->color_info.num_components, depth = sd->color_info.depth;
    if ((s.dither->flags & STC_DIRECT) || (s.bits_per_component == 8 && type == STC_BYTE))
        return stc_any_direct;
    if (!(s.flags & STCCMYK10)) {
        if (nc == 3 && depth == 24 && s.value_size == 4)
            return stc_rgb24_long;
        if (nc == 4 && depth == 32 && s.value_size == 4)
            return stc_cmyk32_long;
        return stc_any_depth;
    }
    // A range starting at 0 means the encoder put the values into the fields; any other minimum
    // leaves indices there.
    if (type == STC_BYTE)
        return s.dither->min != 0.0 ? stc_cmyk10_tables : stc_cmyk10_dbyte;
    if (type == STC_LONG)
        return s.dither->min != 0.0 || s.dither->max > 1023.0 ? stc_cmyk10_tables
                                                              : stc_cmyk10_dlong;
    // Float values do not fit a 10-bit field, so they are looked up in the tables.
    return stc_cmyk10_tables;
}
