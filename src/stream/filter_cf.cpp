/*
 * Holds what the fax encoder and decoder have in common: their parameters, the row helpers and the
 * descriptions of their state blocks. One item table drives both reading and writing of the
 * parameters, and new values are checked in a copy before they reach the state. The row size
 * follows from Columns and DecodedByteAlign. The row helpers work on packed rows, first pixel in
 * the top bit, with 1 for black.
 */
#include "stream/filter_cf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "stream/filter_cf_rows.h"

const qm_param_item_t s_CF_param_items[] = {
    QM_PARAM_ITEM("Uncompressed", qm_param_type_bool, stream_CF_state, Uncompressed),
    QM_PARAM_ITEM("K", qm_param_type_int, stream_CF_state, K),
    QM_PARAM_ITEM("EndOfLine", qm_param_type_bool, stream_CF_state, EndOfLine),
    QM_PARAM_ITEM("EncodedByteAlign", qm_param_type_bool, stream_CF_state, EncodedByteAlign),
    QM_PARAM_ITEM("Columns", qm_param_type_int, stream_CF_state, Columns),
    QM_PARAM_ITEM("Rows", qm_param_type_int, stream_CF_state, Rows),
    QM_PARAM_ITEM("EndOfBlock", qm_param_type_bool, stream_CF_state, EndOfBlock),
    QM_PARAM_ITEM("BlackIs1", qm_param_type_bool, stream_CF_state, BlackIs1),
    QM_PARAM_ITEM("DamagedRowsBeforeError", qm_param_type_int, stream_CF_state,
                  DamagedRowsBeforeError),
    QM_PARAM_ITEM("FirstBitLowOrder", qm_param_type_bool, stream_CF_state, FirstBitLowOrder),
    QM_PARAM_ITEM("DecodedByteAlign", qm_param_type_int, stream_CF_state, DecodedByteAlign),
    QM_PARAM_ITEM_END,
};

// Clears lbuf and lprev without freeing them, so a state that owns row buffers would lose them
// here.
void qx_cf_set_defaults(stream_CF_state *ss)
{
    ss->FirstBitLowOrder = false;
    ss->bits = 0;
    ss->bits_left = 0;
    ss->Uncompressed = false;
    ss->K = 0;
    ss->EndOfLine = false;
    ss->EncodedByteAlign = false;
    ss->Columns = 1728;
    ss->Rows = 0;
    ss->EndOfBlock = true;
    ss->BlackIs1 = false;
    ss->DamagedRowsBeforeError = 0;
    ss->DecodedByteAlign = 1;
    ss->raster = 0;
    ss->lbuf = nullptr;
    ss->lprev = nullptr;
    ss->k_left = 0;
    ss->common.error_string[0] = 0;
}

int s_CF_put_params(qm_param_list *plist, stream_CF_state *ss)
{
    stream_CF_state copy = *ss;
    int code = qm_param_read_items(plist, &copy, s_CF_param_items);
    if (code < 0)
        return code;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    int a = copy.DecodedByteAlign;
    if (!in(copy.K, -1000000, 1000000) || !in(copy.Columns, 0, 54613333) ||
        !in(copy.Rows, 0, 1000000) || !in(copy.DamagedRowsBeforeError, 0, 1000000) ||
        !(a == 1 || a == 2 || a == 4 || a == 8 || a == 16))
        qm_return_error(qm_error_rangecheck);
    *ss = copy;
    return 0;
}

int s_CF_get_params(qm_param_list *plist, const stream_CF_state *ss, bool all)
{
    // Zeroed first because qx_cf_set_defaults sets only error_string[0] within common.
    stream_CF_state defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    qx_cf_set_defaults(&defaults);
    return qm_param_write_items(plist, ss, all ? nullptr : &defaults, s_CF_param_items);
}

uint qx_cf_raster(const stream_CF_state *ss)
{
    uint bytes = (static_cast<uint>(ss->Columns) + 7) / 8;
    uint align = static_cast<uint>(ss->DecodedByteAlign);
    // 1729 columns take 217 bytes; with DecodedByteAlign 4 the row becomes 220.
    return (bytes + align - 1) / align * align;
}

int cf_find_change(const byte *row, int start, int end)
{
    if (start >= end)
        return end;
    // The colour before start decides the search. XOR with mask turns pixels of that colour into
    // 0, so the first change is the highest 1 bit left.
    unsigned prev = start == 0 ? 0 : (row[(start - 1) >> 3] >> (7 - ((start - 1) & 7))) & 1;
    unsigned mask = prev ? 0xFF : 0;
    int index = start >> 3;
    unsigned v = (row[index] ^ mask) & (0xFFu >> (start & 7));
    if (v == 0) {
        // Long runs (blank rows above all) are passed over eight bytes at a
        // time; the bytes that hold pixels end at last.
        const int last = (end - 1) >> 3;
        const std::uint64_t same = prev ? ~std::uint64_t(0) : 0;
        ++index;
        // Stays within the bytes up to last. A word that differs is left to the byte loop, so byte
        // order does not matter; memcpy allows any alignment.
        for (std::uint64_t w; index + 8 <= last + 1; index += 8) {
            std::memcpy(&w, row + index, sizeof(w));
            if (w != same)
                break;
        }
        for (;; ++index) {
            if (index > last)
                return end;
            v = row[index] ^ mask;
            if (v != 0)
                break;
        }
    }
    // v is a nonzero byte in a 32-bit word, hence the 24 to subtract: 0x0F has 28 leading zeros,
    // giving bit 4. A change found in the padding after end is cut back to end.
    int pos = index * 8 + (__builtin_clz(v) - 24);
    return pos < end ? pos : end;
}

void cf_set_bits(byte *row, int from, int to)
{
    if (from >= to)
        return;
    int first = from >> 3, last = (to - 1) >> 3;
    // For from 3 and to 6, head is 0x1F and tail 0xFC, and their overlap 0x1C covers pixels 3 to
    // 5.
    byte head = static_cast<byte>(0xFFu >> (from & 7));
    byte tail = static_cast<byte>(0xFFu << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    if (last > first + 1)
        std::memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
    row[last] |= tail;
}

namespace {
// A pointer field added to the state needs an entry here and a higher count in the table that
// follows.
const qm_ptr_element_t cfd_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_CFD_state, cf.lbuf)},
    {qm_ptr_kind_struct, offsetof(stream_CFD_state, cf.lprev)},
};
const qm_struct_ptr_table_t cfd_ptr_table = {2, 0, nullptr, cfd_ptrs};
const qm_ptr_element_t cfe_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_CFE_state, cf.lbuf)},
    {qm_ptr_kind_struct, offsetof(stream_CFE_state, cf.lprev)},
    {qm_ptr_kind_struct, offsetof(stream_CFE_state, lcode)},
};
const qm_struct_ptr_table_t cfe_ptr_table = {3, 0, nullptr, cfe_ptrs};
}  // namespace

const qm_memory_struct_type_t st_CFD_state =
    qm_st_basic(sizeof(stream_CFD_state), "CCITTFaxDecode state", &cfd_ptr_table);
const qm_memory_struct_type_t st_CFE_state =
    qm_st_basic(sizeof(stream_CFE_state), "CCITTFaxEncode state", &cfe_ptr_table);
