// Byte translation.
#include "stream/filter_bt.h"

const qm_memory_struct_type_t st_BT_state =
    qm_st_simple(sizeof(stream_BT_state), "ByteTranslateEncode/Decode state");

// Both directions run the same procedure; only the contents of table make one the inverse of the
// other.
const stream_template s_BTE_template = {&st_BT_state, nullptr, s_BT_process, 1, 1,
                                        nullptr,      nullptr, nullptr};
const stream_template s_BTD_template = {&st_BT_state, nullptr, s_BT_process, 1, 1,
                                        nullptr,      nullptr, nullptr};

int s_BT_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    const stream_BT_state *ss = s_state_as<stream_BT_state>(st);
    const byte *p = pr->ptr;
    byte *q = pw->ptr;
    const long rcount = long(pr->limit - p);
    const long wcount = long(pw->limit - q);
    const long n = rcount < wcount ? rcount : wcount;
    for (long i = 0; i < n; ++i)
        *++q = ss->table[*++p];
    pr->ptr = p;
    pw->ptr = q;
    // Equal counts give 0, since the input is then used up: 5 bytes in with room for 3 gives 1,
    // with room for 5 gives 0.
    return rcount > wcount ? 1 : 0;
}
