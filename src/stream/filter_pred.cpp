/*
 * Reversible row predictors: the encoders replace samples or bytes by their difference from a
 * prediction, and the decoders add the prediction back. In both filters init checks the parameters
 * and derives the row size, and reinit makes the next byte start a new row. The process functions
 * then work through as much of a row as input and output allow, and row_left carries the position
 * to the next call. PixelDifference predicts from the previous pixel alone. The PNG filter puts a
 * tag byte before each row and may also need the row above, kept in a buffer that init allocates
 * and release frees.
 */
#include "stream/filter_pred.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

inline stream_PDiff_state *pdiff(stream_state *st) { return s_state_as<stream_PDiff_state>(st); }
inline stream_PNGP_state *pngp(stream_state *st) { return s_state_as<stream_PNGP_state>(st); }

const qm_ptr_element_t pngp_ptrs[] = {{qm_ptr_kind_struct, offsetof(stream_PNGP_state, prev_row)}};
const qm_struct_ptr_table_t pngp_ptr_table = {1, 0, nullptr, pngp_ptrs};

inline constexpr int pdiff_decode_base = 25;

// Checks the parameters before deriving anything from them. The limit of 60 colours matches the
// size of prev, which is indexed by colour component.
int pdiff_init(stream_state *st, bool decode)
{
    stream_PDiff_state *ss = pdiff(st);
    int bpc = ss->BitsPerComponent;
    if (ss->Colors < 1 || ss->Colors > 60 || ss->Columns < 1 ||
        !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16))
        return ERRC;
    // The product is formed in 64 bits because 60 colours of 16 bits over a large Columns exceed
    // an int.
    long long bits = static_cast<long long>(ss->Colors) * bpc * ss->Columns;
    if ((bits + 7) / 8 > 0x7FFFFFFF)
        return ERRC;
    // A partly filled last byte counts as a whole one: 3 colours of 1 bit over 3 columns are 9
    // bits, so 2 bytes.
    ss->row_bytes = static_cast<int>((bits + 7) / 8);
    int pad = static_cast<int>(ss->row_bytes * 8LL - bits);
    ss->end_mask = static_cast<byte>((1u << pad) - 1);
    int base = bpc == 1 ? 0 : bpc == 2 ? 5 : bpc == 4 ? 10 : bpc == 8 ? 15 : 20;
    // Encoding values end at 24, so 25 and above mean decoding. Three colours of 8 bits give 15 +
    // 3 = 18 for encoding and 43 for decoding; more than 4 colours add 0.
    ss->case_index = base + (ss->Colors <= 4 ? ss->Colors : 0) + (decode ? pdiff_decode_base : 0);
    s_PDiff_reinit(st);
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_PDiff_state =
    qm_st_simple(sizeof(stream_PDiff_state), "PixelDifferenceEncode/Decode state");
const qm_memory_struct_type_t st_PNGP_state =
    qm_st_basic(sizeof(stream_PNGP_state), "PNGPredictorEncode/Decode state", &pngp_ptr_table);

// ---- PixelDifference -------------------------------------------------------------

void s_PDiff_set_defaults(stream_state *st)
{
    stream_PDiff_state *ss = pdiff(st);
    ss->Colors = 1;
    ss->BitsPerComponent = 8;
    ss->Columns = 1;
}

int s_PDiffE_init(stream_state *st) { return pdiff_init(st, false); }
int s_PDiffD_init(stream_state *st) { return pdiff_init(st, true); }

// Clearing prev is left to the process function, which does it whenever row_left is 0 and input is
// present.
void s_PDiff_reinit(stream_state *st) { pdiff(st)->row_left = 0; }

// Encoding and decoding share this loop. In both, prev receives the unfiltered sample: the input
// when encoding, the sum when decoding. The component is computed from the position in the row, so
// a row can be split between calls.
int s_PDiff_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_PDiff_state *ss = pdiff(st);
    const bool decode = ss->case_index >= pdiff_decode_base;
    const int bpc = ss->BitsPerComponent;
    const int colors = ss->Colors;
    const uint samples = static_cast<uint>(colors) * static_cast<uint>(ss->Columns);
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    for (;;) {
        if (ss->row_left == 0) {
            if (p >= pr->limit)
                break;
            ss->row_left = ss->row_bytes;
            std::memset(ss->prev, 0, sizeof(ss->prev));
        }
        int in = static_cast<int>(pr->limit - p), room = static_cast<int>(pw->limit - q);
        int n = in < room ? in : room;
        if (n > ss->row_left)
            n = ss->row_left;
        int pos = ss->row_bytes - ss->row_left;
        if (bpc == 16) {
            // Whole samples only, unless this is the end with room for all of it.
            bool all = last && in <= room && in <= ss->row_left;
            // An odd count is rounded down, 5 to 4, so that both bytes of a sample are handled
            // together.
            int whole = n & ~1;
            for (int i = 0; i < whole; i += 2) {
                // Byte offset to sample to component: with 3 colours, offset 8 is sample 4, which
                // is component 1.
                int c = ((pos + i) / 2) % colors;
                uint x = static_cast<uint>(p[i + 1]) << 8 | p[i + 2];
                uint y = decode ? (x + ss->prev[c]) & 0xFFFF : (x - ss->prev[c]) & 0xFFFF;
                ss->prev[c] = decode ? y : x;
                q[i + 1] = static_cast<byte>(y >> 8);
                q[i + 2] = static_cast<byte>(y);
            }
            // A lone final byte forms no sample and is copied unchanged.
            if (all && whole < n) {
                q[whole + 1] = p[whole + 1];
                whole = n;
            }
            n = whole;
        } else if (bpc == 8) {
            for (int i = 0; i < n; ++i) {
                int c = (pos + i) % colors;
                uint x = p[i + 1];
                // The mask makes the arithmetic wrap: encoding 5 after 250 gives 11, and decoding
                // 11 + 250 = 261 gives 5 again.
                uint y = decode ? (x + ss->prev[c]) & 0xFF : (x - ss->prev[c]) & 0xFF;
                ss->prev[c] = decode ? y : x;
                q[i + 1] = static_cast<byte>(y);
            }
        } else {
            const int per_byte = 8 / bpc;
            const uint mask = (1u << bpc) - 1;
            for (int i = 0; i < n; ++i) {
                uint x = p[i + 1], out = 0;
                // Index in the row of the byte's first sample; at 4 bits, byte 3 starts with
                // sample 6.
                uint s = static_cast<uint>(pos + i) * static_cast<uint>(per_byte);
                for (int k = 0; k < per_byte; ++k, ++s) {
                    // Samples are taken from the high bits down: at 2 bits the shifts are 6, 4, 2
                    // and 0.
                    int shift = 8 - bpc * (k + 1);
                    uint v = (x >> shift) & mask;
                    if (s < samples) {
                        int c = static_cast<int>(s % static_cast<uint>(colors));
                        uint y = decode ? (v + ss->prev[c]) & mask : (v - ss->prev[c]) & mask;
                        ss->prev[c] = decode ? y : v;
                        v = y;
                    }
                    out |= v << shift;  // padding samples pass unchanged
                }
                q[i + 1] = static_cast<byte>(out);
            }
        }
        p += n;
        q += n;
        ss->row_left -= n;
        // The test for n == 0 prevents an endless loop when no whole sample can be moved. A
        // finished row goes round again to start the next one.
        if (n == 0 || ss->row_left > 0)
            break;
    }
    pr->ptr = p;
    pw->ptr = q;
    return p < pr->limit && q >= pw->limit ? 1 : 0;
}

// ---- PNG --------------------------------------------------------------------------

namespace {

// Shared by both directions; need_prev says whether the row above must be kept. The limit of 256
// colours at 16 bits gives a bpp of 512, the size of left.
int pngp_init(stream_state *st, bool need_prev)
{
    stream_PNGP_state *ss = pngp(st);
    int bpc = ss->BitsPerComponent;
    if (ss->Colors < 1 || ss->Colors > 256 || ss->Columns < 1 ||
        !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) || ss->Predictor < 10 ||
        ss->Predictor > 15)
        return ERRC;
    unsigned long long bits = static_cast<unsigned long long>(ss->Colors) * bpc * ss->Columns;
    if ((bits + 7) / 8 > 0x7FFFFFF0ULL)
        return ERRC;
    ss->row_bytes = static_cast<int>((bits + 7) / 8);
    // Rounded up, so pixels smaller than a byte are predicted from the preceding byte: 3 colours
    // of 1 bit give 1, of 16 bits 6.
    ss->bpp = (ss->Colors * bpc + 7) / 8;
    if (ss->bpp < 1)
        ss->bpp = 1;
    // The old pointer is dropped without being freed, so a repeated init must follow
    // s_PNGP_release.
    ss->prev_row = nullptr;
    if (need_prev) {
        ss->prev_row = qm_alloc_bytes(st->memory, static_cast<uint>(ss->bpp + ss->row_bytes),
                                      "PNGPredictor prev row");
        if (ss->prev_row == nullptr)
            return ERRC;
        // These zeros stand for the pixel to the left of the row above; s_PNGP_reinit clears the
        // rest of the buffer.
        std::memset(ss->prev_row, 0, static_cast<size_t>(ss->bpp));
    }
    s_PNGP_reinit(st);
    return 0;
}

// Picks the neighbour closest to a + b - c, with a winning ties, then b. The distances are
// simplified: a + b - c - a is b - c. For a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is
// returned.
inline int paeth(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

inline int predict(int alg, int a, int b, int c)
{
    switch (alg) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return (a + b) / 2;
    case 4:
        return paeth(a, b, c);
    default:
        return 0;
    }
}

// Codes or decodes n bytes of the current row.
void pngp_row(stream_PNGP_state *ss, const byte *in, byte *out, int n, bool decode)
{
    const int bpp = ss->bpp;
    // Decoding stores the tag plus 6, so both directions arrive at the same 0..4 for predict.
    const int alg = decode ? ss->case_index - 6 : ss->case_index;
    byte *prev = ss->prev_row;
    for (int k = 0; k < n; ++k) {
        int i = ss->row_bytes - ss->row_left + k;
        // left is a ring of bpp bytes; before it is overwritten below, this slot holds byte i -
        // bpp of the current row.
        int a = ss->left[i % bpp];
        // The bpp leading bytes shift the index: prev[bpp + i] is the byte above, and prev[i] the
        // one above i - bpp.
        int b = prev ? prev[bpp + i] : 0;
        int c = prev ? prev[i] : 0;
        int pred = predict(alg, a, b, c);
        // Both directions predict from unfiltered bytes, so raw, not the coded byte, is what goes
        // into left.
        int raw = decode ? (in[k] + pred) & 0xFF : in[k];
        out[k] = static_cast<byte>(decode ? raw : (raw - pred) & 0xFF);
        if (prev)
            prev[i] = static_cast<byte>(a);  // the byte above i - bpp is no longer needed
        ss->left[i % bpp] = static_cast<byte>(raw);
    }
    ss->row_left -= n;
    // The loop stores each byte bpp positions late, so the row's last bpp bytes are still only in
    // left. With bpp 3 and 9 row bytes, bytes 6..8 go to prev[9..11] here.
    if (ss->row_left == 0 && prev)
        for (int i = ss->row_bytes - bpp; i < ss->row_bytes; ++i)
            prev[bpp + i] = ss->left[i % bpp];
}

int pngp_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool decode)
{
    stream_PNGP_state *ss = pngp(st);
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    int status = 0;
    for (;;) {
        if (ss->row_left == 0) {
            // Without input no row is begun, so the encoder writes no tag after the final row.
            if (p >= pr->limit)
                break;
            if (decode) {
                int tag = *++p;
                if (tag > 4) {
                    status = ERRC;
                    break;
                }
                ss->case_index = 6 + tag;
            } else {
                if (q >= pw->limit) {
                    status = 1;
                    break;
                }
                // Predictor 15 uses Sub for each row; 10..14 map to tags 0..4.
                int tag = ss->Predictor == 15 ? 1 : ss->Predictor - 10;
                *++q = static_cast<byte>(tag);
                ss->case_index = tag;
            }
            ss->row_left = ss->row_bytes;
            // A row's first pixel has no left neighbour and is predicted from zeros.
            std::memset(ss->left, 0, sizeof(ss->left));
        }
        int in = static_cast<int>(pr->limit - p), room = static_cast<int>(pw->limit - q);
        int n = in < room ? in : room;
        if (n > ss->row_left)
            n = ss->row_left;
        if (n == 0) {
            // Nothing could be moved: input still waiting means the output is full, otherwise more
            // input is needed.
            status = in > 0 ? 1 : 0;
            break;
        }
        pngp_row(ss, p + 1, q + 1, n, decode);
        p += n;
        q += n;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

}  // namespace

void s_PNGP_set_defaults(stream_state *st)
{
    stream_PNGP_state *ss = pngp(st);
    ss->Colors = 1;
    ss->BitsPerComponent = 8;
    ss->Columns = 1;
    ss->Predictor = 15;
    // Lets s_PNGP_release run before init without freeing anything.
    ss->prev_row = nullptr;
}

int s_PNGPE_init(stream_state *st)
{
    int pred = pngp(st)->Predictor;
    // None and Sub look only at the current row, so 10 and 11 need no buffer.
    return pngp_init(st, pred >= 12);
}

// The row above is kept whatever Predictor says, because each row's tag may select Up, Average or
// Paeth.
int s_PNGPD_init(stream_state *st) { return pngp_init(st, true); }

void s_PNGP_reinit(stream_state *st)
{
    stream_PNGP_state *ss = pngp(st);
    if (ss->prev_row)
        std::memset(ss->prev_row + ss->bpp, 0, static_cast<size_t>(ss->row_bytes));
    ss->row_left = 0;
}

void s_PNGP_release(stream_state *st)
{
    stream_PNGP_state *ss = pngp(st);
    if (ss->prev_row)
        qm_free_object(st->memory, ss->prev_row, "PNGPredictor prev row");
    // Makes a second release do nothing.
    ss->prev_row = nullptr;
}

int s_PNGPE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    return pngp_process(st, pr, pw, false);
}

int s_PNGPD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    return pngp_process(st, pr, pw, true);
}

// Both directions use the same process function; their init functions record the direction in
// case_index.
const stream_template s_PDiffE_template = {
    &st_PDiff_state, s_PDiffE_init,        s_PDiff_process, 1, 1,
    nullptr,         s_PDiff_set_defaults, s_PDiff_reinit,
};
const stream_template s_PDiffD_template = {
    &st_PDiff_state, s_PDiffD_init,        s_PDiff_process, 1, 1,
    nullptr,         s_PDiff_set_defaults, s_PDiff_reinit,
};
const stream_template s_PNGPE_template = {
    &st_PNGP_state, s_PNGPE_init,        s_PNGPE_process, 1, 1,
    s_PNGP_release, s_PNGP_set_defaults, s_PNGP_reinit,
};
const stream_template s_PNGPD_template = {
    &st_PNGP_state, s_PNGPD_init,        s_PNGPD_process, 1, 1,
    s_PNGP_release, s_PNGP_set_defaults, s_PNGP_reinit,
};
