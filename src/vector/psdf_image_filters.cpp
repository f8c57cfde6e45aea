// The image sample filters of the writers: bit-depth changes, CMYK to RGB,
// subsampling, averaging, the compression chooser and the image-colours
// filter (samples to device colours, or to a one-bit mask).
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "gfx/gstate_parts.h"
#include "vector/psdf_image.h"

// ---------------------------------------------------------------- bit depths

namespace {

// The init procedure of the filters of a bit depth.
template <int Bits>
int s_bits_init(stream_state *st)
{
    // Bits is the packed depth in either direction, so the same init serves 1 to 8 and 8 to 1. The
    // samples left in the row are taken from samples_per_row, which therefore has to be set
    // beforehand.
    auto *ss = s_state_as<stream_1248_state>(st);
    ss->bits_per_sample = Bits;
    ss->left = ss->samples_per_row;
    return 0;
}
constexpr auto s_1_init = s_bits_init<1>;
constexpr auto s_2_init = s_bits_init<2>;
constexpr auto s_4_init = s_bits_init<4>;
constexpr auto s_12_init = s_bits_init<12>;
constexpr auto s_16_init = s_bits_init<16>;

// 1, 2 or 4 bits to 8: each packed byte gives up to 8 / bits samples; the
// rest of a row's last byte is skipped.
int s_N_8_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_1248_state>(st);
    const int bits = ss->bits_per_sample;
    const int per_byte = 8 / bits;
    const int mask = (1 << bits) - 1;
    // Spreads the samples over the full byte range: the factor is 255 for 1 bit, 85 for 2 and 17
    // for 4, exact in each case, so the largest sample becomes 255.
    const int scale = 255 / mask;
    // The cursors point at the byte before the next one, hence the pre-increment on reading and
    // writing, and limit is the last usable byte. A status of 1 means the output is full, 0 that
    // more input is needed.
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    while (p < pr->limit) {
        if (ss->left == 0)
            ss->left = ss->samples_per_row;
        // The last byte of a row may hold fewer samples: a row of 10 one-bit samples takes 8 from
        // its first byte and 2 from its second, whose other six bits are skipped.
        const int n = std::min(per_byte, ss->left);
        // A packed byte is consumed only when the output has room for its samples in full, so no
        // half-used byte has to be remembered between calls.
        if (pw->limit - q < n) {
            status = 1;
            break;
        }
        const int b = *++p;
        // Samples come out from the most significant end. For 2 bits the byte 0xB4 holds 2, 3, 1
        // and 0, which become 170, 255, 85 and 0.
        for (int i = 0; i < n; ++i)
            *++q = (byte)(((b >> (8 - bits * (i + 1))) & mask) * scale);
        ss->left -= n;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

// 12 bits to 8: the high 8 bits of each sample; a row of an odd count ends
// after the half byte that pads it.
int s_12_8_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_1248_state>(st);
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    for (;;) {
        if (ss->left == 0)
            ss->left = ss->samples_per_row;
        // Two samples share three bytes: AB CD EF holds ABC and DEF, and AB and DE are written.
        // Both are handled in one step, so left falls by two and no half byte is carried over.
        if (ss->left >= 2) {
            if (pr->limit - p < 3)
                break;
            if (pw->limit - q < 2) {
                status = 1;
                break;
            }
            q[1] = p[1];
            q[2] = (byte)((p[2] << 4) | (p[3] >> 4));
            p += 3, q += 2;
            ss->left -= 2;
        } else {
            // The single sample that ends an odd row takes two bytes, AB C0 for ABC. Both are
            // consumed so that the next row starts on a byte boundary.
            if (pr->limit - p < 2)
                break;
            if (pw->limit - q < 1) {
                status = 1;
                break;
            }
            *++q = p[1];
            p += 2;
            ss->left = 0;
        }
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

// 16 bits to 8: the high byte of each sample (rows of 16-bit samples are
// whole bytes already).
int s_16_8_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_1248_state>(st);
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    // A lone first byte of a sample stays in the input until its partner arrives.
    while (pr->limit - p >= 2) {
        if (q >= pw->limit) {
            status = 1;
            break;
        }
        if (ss->left == 0)
            ss->left = ss->samples_per_row;
        *++q = p[1];
        p += 2;
        --ss->left;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

// 8 bits to 1, 2 or 4: the top bits of each sample, packed from the most
// significant bit; a row's last byte is filled with zero bits.
int s_8_N_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    auto *ss = s_state_as<stream_1248_state>(st);
    const int bits = ss->bits_per_sample;
    const int per_byte = 8 / bits;
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    while (p < pr->limit) {
        if (ss->left == 0)
            ss->left = ss->samples_per_row;
        // The number of samples that go into the next output byte, smaller at the end of a row.
        // Ten one-bit samples fill one byte and then two bits of a second.
        int n = std::min(per_byte, ss->left);
        const int avail = (int)(pr->limit - p);
        // An output byte is built in one go, so with too few samples the filter waits for more. At
        // the end of the data it packs what there is and leaves zeros in the remaining places.
        if (avail < n) {
            if (!last)
                break;
            n = avail;
        }
        if (q >= pw->limit) {
            status = 1;
            break;
        }
        int b = 0;
        // The low bits are cut off without rounding: at 1 bit 127 gives 0 and 128 gives 1. At 2
        // bits the samples FF, 80, 40 and 00 become 3, 2, 1 and 0, packed as 0xE4.
        for (int i = 0; i < n; ++i)
            b |= (p[1 + i] >> (8 - bits)) << (8 - bits * (i + 1));
        *++q = (byte)b;
        p += n;
        ss->left -= n;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

}  // namespace

const qm_memory_struct_type_t st_1248_state =
    qm_st_simple(sizeof(stream_1248_state), "stream_1248_state");
// None of the bit-depth templates has a set_defaults procedure, and samples_per_row comes from
// s_1248_init alone. That function has to run before the first sample is processed.
const stream_template s_1_8_template = {&st_1248_state, s_1_init, s_N_8_process, 1, 8,
                                        nullptr,        nullptr,  nullptr};
const stream_template s_2_8_template = {&st_1248_state, s_2_init, s_N_8_process, 1, 4,
                                        nullptr,        nullptr,  nullptr};
const stream_template s_4_8_template = {&st_1248_state, s_4_init, s_N_8_process, 1, 2,
                                        nullptr,        nullptr,  nullptr};
const stream_template s_12_8_template = {&st_1248_state, s_12_init, s_12_8_process, 1, 2,
                                         nullptr,        nullptr,   nullptr};
const stream_template s_16_8_template = {&st_1248_state, s_16_init, s_16_8_process, 2, 1,
                                         nullptr,        nullptr,   nullptr};
const stream_template s_8_1_template = {&st_1248_state, s_1_init, s_8_N_process, 8, 1,
                                        nullptr,        nullptr,  nullptr};
const stream_template s_8_2_template = {&st_1248_state, s_2_init, s_8_N_process, 4, 1,
                                        nullptr,        nullptr,  nullptr};
const stream_template s_8_4_template = {&st_1248_state, s_4_init, s_8_N_process, 2, 1,
                                        nullptr,        nullptr,  nullptr};

int s_1248_init(stream_1248_state *ss, int Columns, int samples_per_pixel)
{
    // Stores the row length first and then calls the template's init again, which copies it into
    // left. The other order would start the first row with a stale count.
    ss->samples_per_row = Columns * samples_per_pixel;
    return ss->common.templat->init(&ss->common);
}

// ---------------------------------------------------------------- CMYK to RGB

namespace {

// The imager state is filled in by s_C2R_init, which has to be called before any pixel is
// converted.
void s_C2R_set_defaults(stream_state *st) { s_state_as<stream_C2R_state>(st)->pis = nullptr; }

int s_C2R_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_C2R_state>(st);
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    // Works in whole pixels, four bytes in and three out, so nothing is kept in the state between
    // calls.
    while (pr->limit - p >= 4 && pw->limit - q >= 3) {
        frac cmyk[4], rgb[3];
        for (int i = 0; i < 4; ++i) {
            const int b = p[1 + i];
            // Widens a byte to a frac so that 255 becomes 32640 + 127 - 7 = 32760. The division
            // below is its counterpart: 32760 + 7 = 32767, and over 128 that is 255 again.
            cmyk[i] = (frac)(b * 128 + b / 2 - b / 32);
        }
        color_cmyk_to_rgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], ss->pis, rgb, st->memory);
        for (int i = 0; i < 3; ++i) {
            const int f = rgb[i];
            q[1 + i] = (byte)((f + f / 4096) / 128);
        }
        p += 4, q += 3;
    }
    pr->ptr = p;
    pw->ptr = q;
    // A whole pixel left over means that the output was full. One to three bytes left are a
    // partial pixel, for which the caller has to supply more input.
    return pr->limit - p > 3 ? 1 : 0;
}

}  // namespace

const qm_memory_struct_type_t st_C2R_state =
    qm_st_simple(sizeof(stream_C2R_state), "stream_C2R_state");
const stream_template s_C2R_template = {&st_C2R_state,      nullptr, s_C2R_process, 4, 3, nullptr,
                                        s_C2R_set_defaults, nullptr};

// The state keeps the pointer itself, so the imager state has to outlive the filter.
void s_C2R_init(stream_C2R_state *ss, const qm_imager_state *pis) { ss->pis = pis; }

// ---------------------------------------------------------------- downsampling

void s_Downsample_set_defaults(stream_state *st)
{
    auto *ss = s_state_as<stream_Downsample_state>(st);
    // Factors of 1 keep all pixels. The input size has no useful default and is set by the caller.
    ss->Colors = 1;
    ss->WidthIn = ss->HeightIn = 0;
    ss->XFactor = ss->YFactor = 1;
    ss->AntiAlias = false;
    ss->padX = ss->padY = false;
}

int s_Downsample_size_out(int size, int factor, bool pad)
{
    // Padding counts a partial group as a full one: 10 by a factor of 3 gives 4 with padding and 3
    // without. The filters have to deliver exactly this many columns and rows, or the image
    // description would not fit the data.
    return pad ? (size + factor - 1) / factor : size / factor;
}

namespace {

// Whether column (or row) x of size is kept when subsampling by factor.
bool subsample_keeps(int x, int factor, int size, bool pad)
{
    // Keeps the middle one of each full group: columns 1, 4 and 7 of 10 with a factor of 3. With
    // padding the middle of the leftover is kept as well, here column 9, which makes the 4 that
    // s_Downsample_size_out announces.
    const int whole = factor * (size / factor);
    if (x < whole)
        return x % factor == factor / 2;
    return pad && whole < size && x == whole + (size - whole) / 2;
}

int s_Subsample_init(stream_state *st)
{
    auto *ss = s_state_as<stream_Subsample_state>(st);
    ss->x = ss->y = 0;
    return 0;
}

int s_Subsample_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_Subsample_state>(st);
    const int colors = ss->Colors;
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    while (pr->limit - p >= colors) {
        // A pixel survives when both its column and its row are kept.
        const bool keep = subsample_keeps(ss->x, ss->XFactor, ss->WidthIn, ss->padX) &&
                          subsample_keeps(ss->y, ss->YFactor, ss->HeightIn, ss->padY);
        if (keep) {
            // The pixel is not consumed and x and y do not move, so the next call makes the same
            // decision again with fresh output space.
            if (pw->limit - q < colors) {
                status = 1;
                break;
            }
            // One byte per component, which is why the samples are brought to 8 bits before this
            // filter.
            std::memcpy(q + 1, p + 1, (size_t)colors);
            q += colors;
        }
        p += colors;
        // Rows are counted by width alone, so the input must carry no padding between rows. The
        // row number runs on through the whole image, because the vertical choice depends on it.
        if (++ss->x == ss->WidthIn)
            ss->x = 0, ++ss->y;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

void s_Average_set_defaults(stream_state *st)
{
    s_Downsample_set_defaults(st);
    // Release looks at this pointer, so it has to be null before init has allocated anything.
    s_state_as<stream_Average_state>(st)->sums = nullptr;
}

int s_Average_init(stream_state *st)
{
    auto *ss = s_state_as<stream_Average_state>(st);
    // There is a sum for the partial group at the right edge too, since its pixels are added up in
    // any case. Without padding copy_size leaves it out of the output: 10 columns by 3 with three
    // components give 12 sums, of which 9 are written.
    ss->sum_size = (uint)(((ss->WidthIn + ss->XFactor - 1) / ss->XFactor) * ss->Colors);
    ss->copy_size = ss->sum_size;
    if (!ss->padX && ss->WidthIn % ss->XFactor != 0)
        ss->copy_size -= (uint)ss->Colors;
    ss->sums = reinterpret_cast<uint *>(
        qm_alloc_byte_array(st->memory, ss->sum_size, sizeof(uint), "Average sums"));
    if (ss->sums == nullptr)
        return ERRC;
    std::memset(ss->sums, 0, ss->sum_size * sizeof(uint));
    ss->x = ss->y = 0;
    ss->rows_summed = 0;
    // copied equal to copy_size means that no averaged row is waiting; process tests this before
    // it reads any input.
    ss->copied = ss->copy_size;
    return 0;
}

void s_Average_release(stream_state *st)
{
    auto *ss = s_state_as<stream_Average_state>(st);
    if (ss->sums != nullptr)
        qm_free_object(st->memory, ss->sums, "Average sums");
    ss->sums = nullptr;
}

// Writes the averaged sums from where the last call stopped; true when done.
bool average_copy_out(stream_Average_state *ss, stream_cursor_write *pw)
{
    // Dividing by the rows really summed gives a padded last group, which has fewer rows, its
    // proper vertical mean. A full 2 by 2 group of 10, 20, 30 and 40 gives 100 / 4 = 25; fractions
    // are cut off.
    const uint divisor = (uint)(ss->XFactor * ss->rows_summed);
    while (ss->copied < ss->copy_size) {
        // On a full output copied keeps the position, and the sums and rows_summed stay as they
        // are, so that the next call goes on with the same divisor.
        if (pw->ptr >= pw->limit)
            return false;
        *++pw->ptr = (byte)(ss->sums[ss->copied++] / divisor);
    }
    // The sums are cleared only after the last of them is written, which makes them ready for the
    // next group of rows.
    std::memset(ss->sums, 0, ss->sum_size * sizeof(uint));
    ss->rows_summed = 0;
    return true;
}

int s_Average_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    auto *ss = s_state_as<stream_Average_state>(st);
    const int colors = ss->Colors;
    // A row left unfinished by the last call goes out first. New input would otherwise be added to
    // sums that are still being written.
    if (ss->copied < ss->copy_size && !average_copy_out(ss, pw))
        return 1;
    const byte *p = pr->ptr;
    while (pr->limit - p >= colors) {
        // The sums are interleaved like the pixels: column 7 with a factor of 3 adds to group 2,
        // which for three components starts at sum 6.
        uint *sum = ss->sums + (ss->x / ss->XFactor) * colors;
        for (int c = 0; c < colors; ++c)
            sum[c] += p[1 + c];
        p += colors;
        if (++ss->x == ss->WidthIn) {
            ss->x = 0;
            ++ss->y;
            // YFactor full rows make one output row. Setting copied to 0 starts the writing, and
            // if the output fills up, the input used so far is recorded before returning.
            if (++ss->rows_summed == ss->YFactor) {
                ss->copied = 0;
                if (!average_copy_out(ss, pw)) {
                    pr->ptr = p;
                    return 1;
                }
            }
        }
    }
    pr->ptr = p;
    // Leftover rows at the bottom are written only with vertical padding, once the input is used
    // up; otherwise they are dropped. If the output fills up here, the next call finishes the row
    // at the top, and rows_summed is then 0, so it is not written twice.
    if (last && ss->padY && ss->rows_summed > 0 && p == pr->limit) {
        ss->copied = 0;
        if (!average_copy_out(ss, pw))
            return 1;
    }
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_Subsample_state =
    qm_st_simple(sizeof(stream_Subsample_state), "stream_Subsample_state");
const qm_memory_struct_type_t st_Average_state =
    qm_st_simple(sizeof(stream_Average_state), "stream_Average_state");
const stream_template s_Subsample_template = {
    &st_Subsample_state,       s_Subsample_init, s_Subsample_process, 4, 4, nullptr,
    s_Downsample_set_defaults, nullptr};
const stream_template s_Average_template = {
    &st_Average_state,      s_Average_init, s_Average_process, 4, 4, s_Average_release,
    s_Average_set_defaults, nullptr};

// ---------------------------------------------------------------- compression chooser

namespace {

int s_compr_chooser_init(stream_state *st)
{
    auto *ss = s_state_as<stream_compr_chooser_state>(st);
    // The dimensions are cleared here along with the counters, so s_compr_chooser_set_dimensions
    // has to follow init. Until it does, process discards its input because the sample buffer is
    // null.
    ss->choice = 0;
    ss->width = ss->height = ss->depth = ss->bits_per_sample = 0;
    ss->sample = nullptr;
    ss->samples_count = 0;
    ss->bits_left = 0;
    ss->packed_data = 0;
    ss->lower_plateaus = ss->upper_plateaus = ss->gradients = 0;
    return 0;
}

void s_compr_chooser_release(stream_state *st)
{
    auto *ss = s_state_as<stream_compr_chooser_state>(st);
    if (ss->sample != nullptr)
        qm_free_object(st->memory, ss->sample, "s_compr_chooser_release");
    ss->sample = nullptr;
}

// Counts the plateaus and gradients of one component's line.
void analyze_line(stream_compr_chooser_state *ss, const byte *p)
{
    // Walks the line as a series of rises and falls. lo and hi are the running extremes, s is
    // where the current stretch begins and n counts the plateaus that have ended. A, B and G
    // collect lower plateaus, upper plateaus and slopes, and join the totals only if the line
    // proves usable.
    const int w = ss->width;
    enum { none, descending, ascending } dir = none;
    int lo = p[0], hi = p[0];
    int s = 0, n = 0;
    uint32_t A = 0, B = 0, G = 0;
    // Closes the plateau that ends before sample i. Going back from i - 1, j passes the samples
    // within 16 of the extreme, so the stretch from s to j is the slope that led there. In 200 200
    // 50 50 50 200, followed by more samples, the fall sets s to 1, the rise at 5 ends the plateau
    // with j at 1, and A grows by 4.
    auto end_plateau = [&](int i, bool lower) {
        int j = i - 1;
        while (j > s && (lower ? p[j] <= lo + 16 : p[j] >= hi - 16))
            --j;
        // A plateau that touches either end of the line is not measured, as its true length is
        // unknown, though it still counts in n.
        if (j > 0 && i < w - 1) {
            if (lower)
                A += (uint32_t)(i - j);
            else
                B += (uint32_t)(i - j);
        }
        ++n;
        // A slope of up to three samples is taken for a sharp edge and not for a gradient.
        if (j - s > 3)
            G += (uint32_t)(j - s);
        dir = none;
        // The next stretch starts at i, with both extremes at the level of the plateau just left.
        // The following sample can then set the new direction.
        s = i;
        if (lower)
            hi = lo;
        else
            lo = hi;
    };
    for (int i = 1; i < w; ++i) {
        const int v = p[i];
        // Set when a sample has to go through the tests for falling values below as well, which is
        // the case while falling or while no direction is known yet.
        bool to_b = false;
        if (dir != descending) {
            if (v > hi) {
                hi = v;
                if (dir != ascending)
                    dir = ascending, s = i - 1;
            } else if (v == hi && s < i - 10) {
                // While the value repeats the extreme, s is pulled along to stay within 10
                // samples. This limits how much a long flat run can add to the plateau counts.
                s = i - 10;
                if (dir != ascending)
                    to_b = true;
            } else if (dir == ascending) {
                if (v < hi - 16)
                    end_plateau(i, false);
            } else {
                to_b = true;
            }
        } else {
            to_b = true;
        }
        if (!to_b)
            continue;
        if (v < lo) {
            lo = v;
            if (dir != descending)
                dir = descending, s = i - 1;
        } else if (v == lo && s < i - 10) {
            if (dir == ascending)
                dir = none;
            s = i - 10;
        } else if (dir == descending && v > lo + 16) {
            end_plateau(i, true);
        } else if (dir == ascending) {
            dir = none;
        }
    }
    // A line without an ended plateau tells nothing, and one with more than one per six samples is
    // too restless: a line of 600 samples may have up to 100. Lines under six samples wide are
    // thereby left out altogether.
    if (n < 1 || n > w / 6)
        return;
    ss->lower_plateaus += A;
    ss->upper_plateaus += B;
    ss->gradients += G;
    // The smaller plateau total is the yardstick, so an image needs both dark and light plateaus
    // to count as flat artwork. With 120000 there, more than 20000 gradient samples give choice 1
    // and at most 24 give choice 2. The totals run over all lines and components seen so far, so a
    // later line can still change the choice.
    const uint32_t m = std::min(ss->lower_plateaus, ss->upper_plateaus);
    if (ss->gradients >= 10000 && ss->gradients > m / 6)
        ss->choice = 1;
    else if (m > 99999 && ss->gradients <= m / 5000)
        ss->choice = 2;
}

int s_compr_chooser_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    auto *ss = s_state_as<stream_compr_chooser_state>(st);
    // The chooser only looks at the data and writes no output. Images too narrow to analyse are
    // consumed without a result.
    if (ss->width <= 2 || ss->sample == nullptr) {
        pr->ptr = pr->limit;
        return 0;
    }
    const int bits = ss->bits_per_sample;
    const int row_samples = ss->width * ss->depth;
    const byte *p = pr->ptr;
    if (bits == 8) {
        // A sample a byte: the same as below, the component and column
        // counted instead of divided out of the sample count.
        int sc = ss->samples_count, c = sc % ss->depth, x = sc / ss->depth;
        while (p < pr->limit) {
            const byte v = *++p;
            ss->packed_data = (ss->packed_data << 8) | v;
            // Pixels arrive interleaved but are stored one component after another, so that
            // analyze_line gets an unbroken line of a single component.
            ss->sample[c * ss->width + x] = v;
            if (++c == ss->depth)
                c = 0, ++x;
            if (++sc == row_samples) {
                for (int k = 0; k < ss->depth; ++k)
                    analyze_line(ss, ss->sample + k * ss->width);
                sc = c = x = 0;
                ss->packed_data = 0;
            }
        }
        // Keeps the place within the row for the next call, which recovers the component and
        // column by dividing by depth.
        ss->samples_count = sc;
        ss->bits_left = 0;
        pr->ptr = p;
        return 0;
    }
    while (p < pr->limit) {
        ss->packed_data = (ss->packed_data << 8) | *++p;
        ss->bits_left += 8;
        // Depths above 8 need two bytes before the first sample is complete; small depths give
        // several samples from one byte.
        while (ss->bits_left >= bits) {
            ss->bits_left -= bits;
            uint v = (ss->packed_data >> ss->bits_left) & ((1u << bits) - 1);
            // Brings samples to 8 bits so that the tolerance of 16 in analyze_line means the same
            // at each depth: a 4-bit A becomes 0xA0, a 12-bit ABC becomes 0xAB.
            v = bits <= 8 ? v << (8 - bits) : v >> (bits - 8);
            const int sc = ss->samples_count++;
            // With a depth of 3, sample 7 of a row is component 1 of column 2.
            ss->sample[(sc % ss->depth) * ss->width + sc / ss->depth] = (byte)v;
            if (ss->samples_count == row_samples) {
                for (int c = 0; c < ss->depth; ++c)
                    analyze_line(ss, ss->sample + c * ss->width);
                // Dropping the remaining bits skips the padding at the end of a row, so the next
                // row starts with a new byte.
                ss->samples_count = 0;
                ss->bits_left = 0;
                ss->packed_data = 0;
            }
        }
    }
    pr->ptr = p;
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_compr_chooser_state =
    qm_st_simple(sizeof(stream_compr_chooser_state), "stream_compr_chooser_state");
const stream_template s_compr_chooser_template = {&st_compr_chooser_state,
                                                  s_compr_chooser_init,
                                                  s_compr_chooser_process,
                                                  1,
                                                  1,
                                                  s_compr_chooser_release,
                                                  nullptr,
                                                  nullptr};

int s_compr_chooser_set_dimensions(stream_compr_chooser_state *ss, int width, int height, int depth,
                                   int bits_per_sample)
{
    ss->width = width;
    ss->height = height;
    ss->depth = depth;
    ss->bits_per_sample = bits_per_sample;
    // Holds one row, a byte per sample whatever the input depth. The template's release procedure
    // frees it.
    ss->sample =
        qm_alloc_bytes(ss->common.memory, (uint)(width * depth), "s_compr_chooser_set_dimensions");
    if (ss->sample == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

int s_compr_chooser__get_choice(stream_compr_chooser_state *ss, bool force)
{
    // Without force, 0 means that the data seen so far has not settled the matter. With force the
    // totals are judged by looser limits and without the minimum amounts.
    if (ss->choice != 0 || !force)
        return ss->choice;
    // With a smaller plateau total of 60000, more than 5000 gradient samples give 1, at most 12
    // give 2, and the range between stays at 0. If no line was counted, both totals are 0 and the
    // result is 2.
    const uint32_t m = std::min(ss->lower_plateaus, ss->upper_plateaus);
    const uint32_t g = ss->gradients;
    if (g > m / 12)
        return 1;
    if (g <= m / 5000)
        return 2;
    return 0;
}

// ---------------------------------------------------------------- image colours

namespace {

int s_image_colors_init(stream_state *st)
{
    auto *ss = s_state_as<stream_image_colors_state>(st);
    // Leaves the filter without a conversion. s_image_colors_set_dimensions and then one of the
    // two setters for the conversion have to be called before process runs.
    ss->output_bits_buffer = 0;
    ss->output_bits_buffered = 0;
    ss->output_component_bits_written = 0;
    ss->output_component_index = 0;
    ss->output_depth = 1;
    ss->output_bits_per_sample = 1;
    ss->row_bits_passed = 0;
    ss->row_alignment_bytes = 0;
    ss->row_alignment_bytes_left = 0;
    ss->input_component_index = 0;
    ss->input_bits_buffer = 0;
    ss->input_bits_buffered = 0;
    ss->convert_color = nullptr;
    ss->pcs = nullptr;
    ss->pdev = nullptr;
    ss->pis = nullptr;
    return 0;
}

int convert_color_to_mask(stream_image_colors_state *ss)
{
    // A pixel is masked, giving a 0 bit, when each component lies within its own pair of limits,
    // both ends included. One component outside is enough for a 1.
    bool inside = true;
    for (int k = 0; k < ss->depth && inside; ++k)
        inside = ss->input_color[k] >= ss->MaskColor[2 * k] &&
                 ss->input_color[k] <= ss->MaskColor[2 * k + 1];
    ss->output_color[0] = inside ? 0 : 1;
    return 0;
}

int convert_to_device_color(stream_image_colors_state *ss)
{
    qm_client_color cc{};
    // Decode maps the sample range linearly: for 8 bits with a Decode of 1 0, sample 255 becomes 0
    // and sample 0 becomes 1.
    const double max_in = (double)((1u << ss->bits_per_sample) - 1);
    for (int k = 0; k < ss->depth; ++k)
        cc.paint_values[k] =
            (float)(ss->Decode[2 * k] +
                    ss->input_color[k] * (ss->Decode[2 * k + 1] - ss->Decode[2 * k]) / max_in);
    qx_device_color dc;
    const int code = ss->pcs->type->remap_color(&cc, ss->pcs, &dc, ss->pis, ss->pdev, 0);
    // Only a single device value can be split into components, so a halftoned colour ends the
    // stream with an error, as a failed mapping does.
    if (code < 0 || !qx_dc_is_pure(&dc))
        return ERRC;
    const qx_device_color_info &ci = ss->pdev->color_info;
    // Components are written at the depth of the first one, so those of another depth are rescaled
    // with rounding. On a 5-6-5 device, green 63 of 63 becomes 31 and 32 of 63 becomes 16.
    const uint out_max = (1u << ss->output_bits_per_sample) - 1;
    for (int k = 0; k < ss->output_depth; ++k) {
        const int cbits = ci.comp_bits[k];
        const uint64_t cmax = (1ull << cbits) - 1;
        const uint64_t v = (dc.colors.pure >> ci.comp_shift[k]) & cmax;
        ss->output_color[k] = (uint)((double)v * out_max / (double)cmax + 0.5);
    }
    return 0;
}

int s_image_colors_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_image_colors_state>(st);
    const int bits = ss->bits_per_sample;
    const int obits = ss->output_bits_per_sample;
    // Each turn writes the waiting pixel, closes it, reads the next and converts it. A pixel waits
    // while input_component_index equals depth. Since this position lives in the state, a call can
    // stop for lack of input or output at any of these steps and the next one resumes there.
    for (;;) {
        // Output waiting: finish writing the current pixel's components.
        while (ss->output_component_index < ss->output_depth && ss->output_component_index >= 0 &&
               ss->input_component_index == ss->depth) {
            const uint v = ss->output_color[ss->output_component_index];
            ss->output_bits_buffer = (ss->output_bits_buffer << obits) | v;
            ss->output_bits_buffered += obits;
            ++ss->output_component_index;
            while (ss->output_bits_buffered >= 8) {
                if (pw->ptr >= pw->limit) {
                    // Undo: this component is written again next time.
                    ss->output_bits_buffer >>= obits;
                    ss->output_bits_buffered -= obits;
                    --ss->output_component_index;
                    return 1;
                }
                ss->output_bits_buffered -= 8;
                *++pw->ptr = (byte)(ss->output_bits_buffer >> ss->output_bits_buffered);
            }
        }
        // Reached once the output components are out, so the pixel is finished and its bits count
        // towards the row.
        if (ss->input_component_index == ss->depth) {
            ss->input_component_index = 0;
            ss->row_bits_passed += bits * ss->depth;
            if (ss->row_bits_passed >= ss->row_bits) {
                // End of an input row: flush a partial output byte.
                if (ss->output_bits_buffered > 0) {
                    if (pw->ptr >= pw->limit) {
                        // Puts back the mark of a waiting pixel and its bit count. The next call
                        // finds its components already written, skips the loop above and comes
                        // straight back to this flush.
                        ss->input_component_index = ss->depth;
                        ss->row_bits_passed -= bits * ss->depth;
                        return 1;
                    }
                    *++pw->ptr = (byte)(ss->output_bits_buffer << (8 - ss->output_bits_buffered));
                    ss->output_bits_buffered = 0;
                }
                ss->output_bits_buffer = 0;
                ss->row_bits_passed = 0;
                // Discards the padding bits in the last input byte, so the next row is read from a
                // byte boundary.
                ss->input_bits_buffered = 0;
                ss->row_alignment_bytes_left = ss->row_alignment_bytes;
            }
        }
        while (ss->row_alignment_bytes_left > 0 && pr->ptr < pr->limit)
            ++pr->ptr, --ss->row_alignment_bytes_left;
        // Read the next pixel's components.
        while (ss->input_component_index < ss->depth) {
            while (ss->input_bits_buffered < bits) {
                // The components read so far stay in input_color, and the next call continues with
                // the one that is missing.
                if (pr->ptr >= pr->limit)
                    return 0;
                ss->input_bits_buffer = (ss->input_bits_buffer << 8) | *++pr->ptr;
                ss->input_bits_buffered += 8;
            }
            ss->input_bits_buffered -= bits;
            ss->input_color[ss->input_component_index++] =
                (ss->input_bits_buffer >> ss->input_bits_buffered) & ((1u << bits) - 1);
        }
        // The setters choose this conversion, to a mask bit or to device components; it reads
        // input_color and fills output_color.
        if (ss->convert_color(ss) < 0)
            return ERRC;
        ss->output_component_index = 0;
    }
}

}  // namespace

const qm_memory_struct_type_t st_image_colors_state =
    qm_st_simple(sizeof(stream_image_colors_state), "stream_image_colors_state");
const stream_template s__image_colors_template = {&st_image_colors_state,
                                                  s_image_colors_init,
                                                  s_image_colors_process,
                                                  1,
                                                  1,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr};

void s_image_colors_set_dimensions(stream_image_colors_state *ss, int width, int height, int depth,
                                   int bits_per_sample)
{
    ss->width = width;
    ss->height = height;
    ss->depth = depth;
    ss->bits_per_sample = bits_per_sample;
    // A row's length in bits without padding, which process uses to detect the end of a row.
    ss->row_bits = bits_per_sample * depth * width;
    // Rounds the row up to whole bytes and then to a multiple of four: 33 bits are 5 bytes and
    // give a raster of 8.
    ss->raster = ((ss->row_bits + 7) / 8 + 3) / 4 * 4;
    ss->row_alignment_bytes = 0;
    // No pixel is pending: the first call reads one.
    ss->input_component_index = 0;
    ss->output_component_index = -1;
}

void s_image_colors_set_mask_colors(stream_image_colors_state *ss, const uint *MaskColor)
{
    ss->convert_color = convert_color_to_mask;
    ss->output_depth = 1;
    ss->output_bits_per_sample = 1;
    // Copies a pair of limits per component. depth decides how much, so
    // s_image_colors_set_dimensions has to come first.
    std::memcpy(ss->MaskColor, MaskColor, sizeof(uint) * 2 * (size_t)ss->depth);
}

void s_image_colors_set_color_space(stream_image_colors_state *ss, qx_device *pdev,
                                    const qm_color_space *pcs, const qm_imager_state *pis,
                                    const float *Decode)
{
    ss->convert_color = convert_to_device_color;
    // The device, the colour space and the imager state are kept as pointers and read for each
    // pixel, so they have to outlive the filter. Decode is copied, by the depth set beforehand.
    ss->pdev = pdev;
    ss->pcs = pcs;
    ss->pis = pis;
    ss->output_depth = pdev->color_info.num_components;
    ss->output_bits_per_sample = pdev->color_info.comp_bits[0];
    std::memcpy(ss->Decode, Decode, sizeof(float) * 2 * (size_t)ss->depth);
}

// ---------------------------------------------------------------- indexed image

namespace {

void s_IE_set_defaults(stream_state *st)
{
    auto *ss = s_state_as<stream_IE_state>(st);
    // The width and the table have no usable default: init refuses the state until the caller has
    // supplied both.
    ss->BitsPerComponent = 8;
    ss->NumComponents = 1;
    ss->Width = 0;
    ss->BitsPerIndex = 8;
    for (int i = 0; i < s_image_colors_max; ++i) {
        ss->Decode[2 * i] = 0;
        ss->Decode[2 * i + 1] = 1;
    }
    ss->Table = nullptr;
    ss->TableSize = 0;
}

// The offset of the scratch colour: the palette of 2^BitsPerIndex colours
// comes before it.
uint ie_key(const stream_IE_state *ss) { return (uint)ss->NumComponents << ss->BitsPerIndex; }

int s_IE_init(stream_state *st)
{
    auto *ss = s_state_as<stream_IE_state>(st);
    const int bpc = ss->BitsPerComponent, bpi = ss->BitsPerIndex;
    if (ss->NumComponents < 1 || ss->NumComponents > s_image_colors_max || ss->Width < 1 ||
        !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 12 || bpc == 16) ||
        !(bpi == 1 || bpi == 2 || bpi == 4 || bpi == 8))
        return ERRC;
    // For three components and 8-bit indices the palette takes 768 bytes, so with the scratch
    // colour and the count byte the table needs at least 772.
    const uint key = ie_key(ss);
    // The palette, one scratch colour and the count byte.
    if (ss->Table == nullptr || ss->TableSize < key + (uint)ss->NumComponents + 1)
        return ERRC;
    std::memset(ss->Table, 0, (size_t)ss->NumComponents);
    ss->Table[ss->TableSize - 1] = 0;
    // Palette offsets are below key, so key itself marks an empty hash slot.
    for (uint &h : ss->hash_table)
        h = key;
    ss->next_index = 0;
    ss->byte_in = 0;
    ss->in_bits_left = 0;
    ss->next_component = 0;
    // The 1 is a marker ahead of the index bits. It reaches bit 8, making the value at least
    // 0x100, when eight index bits have been shifted in, so no separate bit count is needed.
    ss->byte_out = 1;
    ss->x = 0;
    return 0;
}

// The index of the colour in the scratch slot, added to the palette when
// new; -1 when the palette is full.
int ie_lookup(stream_IE_state *ss)
{
    const uint key = ie_key(ss);
    const int n = ss->NumComponents;
    const byte *color = ss->Table + key;
    uint hash = 0;
    for (int k = 0; k < n; ++k)
        hash += color[k];
    // The sum ignores the order of the components, so 10 20 30 and 30 20 10 start at the same
    // slot. The byte comparison in the walk tells them apart.
    hash *= 23;
    const uint step = ((hash / s_IE_hash_size) | 137) % s_IE_hash_size;
    uint probe = hash % s_IE_hash_size;
    // A bounded walk: a step sharing a factor with the table's size visits
    // only part of it.
    for (uint tries = 0; tries < s_IE_hash_size; ++tries) {
        const uint offset = ss->hash_table[probe];
        // An empty slot ends the search, since a known colour would have been met earlier on the
        // same walk. The new colour goes to the end of the palette unless next_index has reached
        // the scratch slot.
        if (offset == key) {
            if (ss->next_index >= key)
                return -1;
            // The table stores byte offsets, not indices. The third colour of three components is
            // stored at offset 6, next_index moves on to 9, and the returned index is 2.
            ss->hash_table[probe] = ss->next_index;
            std::memcpy(ss->Table + ss->next_index, color, (size_t)n);
            ss->next_index += (uint)n;
            return (int)((ss->next_index - (uint)n) / (uint)n);
        }
        if (std::memcmp(ss->Table + offset, color, (size_t)n) == 0)
            return (int)(offset / (uint)n);
        probe = (probe + step) % s_IE_hash_size;
    }
    return -1;
}

int s_IE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<stream_IE_state>(st);
    const int bpc = ss->BitsPerComponent, bpi = ss->BitsPerIndex;
    const uint key = ie_key(ss);
    const uint vmax = (1u << bpc) - 1;
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    for (;;) {
        // A full output byte goes out before the next pixel.
        if (ss->byte_out >= 0x100) {
            // The finished byte stays in byte_out, so the next call writes it before doing
            // anything else.
            if (q >= pw->limit) {
                status = 1;
                break;
            }
            *++q = (byte)ss->byte_out;
            ss->byte_out = 1;
        }
        if (ss->x == ss->Width) {
            // End of a row: the partial output byte is padded with zero
            // bits, the rest of the input byte skipped.
            ss->x = 0;
            ss->in_bits_left = 0;
            ss->byte_in = 0;
            // Shifts zeros in until the marker reaches bit 8, and the next turn writes the byte.
            // With 2-bit indices a lone 3 goes 7, 0x1C, 0x70, 0x1C0 and comes out as C0. A value
            // of 1 means that the row ended on a full byte and needs no padding.
            if (ss->byte_out != 1)
                while (ss->byte_out < 0x100)
                    ss->byte_out <<= bpi;
            continue;
        }
        bool more = true;
        // Components gather in the scratch slot of the table, and next_component remembers how
        // many are there, so a pixel may be split between two calls.
        while (ss->next_component < ss->NumComponents) {
            while (ss->in_bits_left < bpc) {
                if (p >= pr->limit) {
                    more = false;
                    break;
                }
                ss->byte_in = (ss->byte_in << 8) | *++p;
                ss->in_bits_left += 8;
            }
            if (!more)
                break;
            ss->in_bits_left -= bpc;
            const uint v = (ss->byte_in >> ss->in_bits_left) & vmax;
            // Clears the bits just used, which keeps byte_in small while further bytes are shifted
            // in.
            ss->byte_in &= (1u << ss->in_bits_left) - 1;
            const int k = ss->next_component;
            const float d0 = ss->Decode[2 * k], d1 = ss->Decode[2 * k + 1];
            // Palette entries are bytes, so the decoded value is scaled to 255, rounded and
            // clamped in case Decode leaves the range 0 to 1. A 4-bit 8 with the default Decode
            // becomes 136.
            const double b = (d0 + (double)v / vmax * (d1 - d0)) * 255 + 0.5;
            ss->Table[key + k] = (byte)(b < 0 ? 0 : b > 255 ? 255 : (int)b);
            ++ss->next_component;
        }
        if (!more)
            break;
        ss->next_component = 0;
        const int index = ie_lookup(ss);
        // More different colours than the index depth can number end the stream with an error; the
        // image cannot be written as indexed at this depth.
        if (index < 0) {
            status = ERRC;
            break;
        }
        ss->byte_out = (ss->byte_out << bpi) | (uint)index;
        ++ss->x;
    }
    pr->ptr = p;
    pw->ptr = q;
    const uint colors = ss->next_index / (uint)ss->NumComponents;
    // The last byte of the table tells the caller the highest index in use, one less than the
    // colour count, so that 256 colours still fit a byte. It is refreshed at the end of each call,
    // and an empty palette also gives 0.
    ss->Table[ss->TableSize - 1] = (byte)(colors == 0 ? 0 : colors - 1);
    return status;
}

}  // namespace

const qm_memory_struct_type_t st_IE_state =
    qm_st_simple(sizeof(stream_IE_state), "stream_IE_state");
const stream_template s_IE_template = {&st_IE_state, s_IE_init,         s_IE_process, 1, 1,
                                       nullptr,      s_IE_set_defaults, nullptr};
