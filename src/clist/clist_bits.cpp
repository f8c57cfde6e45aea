// Compressed bitmaps in band data: RunLength and CCITT fax coding of rows
// taken at the full raster, on both sides of the command list.
#include <cstring>
#include <vector>

#include "clist/clist_record.h"
#include "stream/filter_cf.h"
#include "stream/filter_rl.h"

namespace {

// A filter state made and released around one bitmap.
struct coder {
    // Null after a failed allocation or init; both functions below test it before using the
    // filter.
    stream_state *st = nullptr;
    qm_memory_t *mem;
    coder(qm_memory_t *m, const stream_template *t, uint raster, int rows) : mem(m)
    {
        st = s_alloc_state(mem, t->stype, "clist bits coder");
        if (st == nullptr)
            return;
        s_init_state(st, t, mem);
        t->set_defaults(st);
        if (t == &s_CFE_template || t == &s_CFD_template) {
            stream_CF_state *cf = (stream_CF_state *)st;
            // A negative K selects purely two-dimensional fax coding. Encoder and decoder get the
            // same settings here, which decoding depends on.
            cf->K = -1;
            // Whole padded rows are coded: a raster of 4 bytes gives 32 columns.
            cf->Columns = (int)(8 * raster);
            cf->EndOfBlock = true;
            cf->BlackIs1 = true;
            cf->DecodedByteAlign = 4;
            cf->Rows = t == &s_CFD_template ? rows : 0;
        }
        if (t->init != nullptr && t->init(st) < 0) {
            release();
        }
    }
    // May run twice: st is cleared at the end, so the destructor finds nothing left to free after
    // a failed init.
    void release()
    {
        if (st == nullptr)
            return;
        if (st->templat->release != nullptr)
            st->templat->release(st);
        qm_free_object(mem, st, "clist bits coder");
        st = nullptr;
    }
    ~coder() { release(); }
};

}  // namespace

// Returns 1 with *plength set when the coded rows fit in room bytes, and 0, with *plength
// untouched, when they do not or the filter fails.
int clist_encode_bits(qm_memory_t *mem, int compression, const byte *data, uint raster,
                      uint row_bytes, uint full_raster, int rows, byte *out, uint room,
                      uint *plength)
{
    coder c(mem, compression == cmd_compress_cfe ? &s_CFE_template : &s_RLE_template, full_raster,
            rows);
    if (c.st == nullptr || row_bytes > full_raster)
        return 0;
    // The rows at the full raster, padded with zeros, coded in one pass.
    std::vector<byte> rows_at_full((size_t)full_raster * rows, 0);
    // With raster 8, row_bytes 3 and full_raster 4, row 1 is copied from data + 8 to offset 4 and
    // its fourth byte stays zero.
    for (int y = 0; y < rows; ++y)
        std::memcpy(rows_at_full.data() + (size_t)y * full_raster, data + (size_t)y * raster,
                    row_bytes);
    // Stream cursors point one byte before the next byte and their limit is the last byte itself,
    // hence the -1 on both.
    stream_cursor_write w = {out - 1, out - 1 + room};
    stream_cursor_read r = {rows_at_full.data() - 1, rows_at_full.data() - 1 + rows_at_full.size()};
    const int status = c.st->templat->process(c.st, &r, &w, true);
    if (status != 0 && status != EOFC)
        return 0;
    if (r.ptr != r.limit)
        return 0;
    *plength = (uint)(w.ptr + 1 - out);
    return 1;
}

const byte *clist_decode_bits(qm_memory_t *mem, int compression, const byte *in, const byte *end,
                              uint full_raster, int rows, byte *out)
{
    coder c(mem, compression == cmd_compress_cfe ? &s_CFD_template : &s_RLD_template, full_raster,
            rows);
    if (c.st == nullptr || in > end)
        return nullptr;
    const uint size = full_raster * (uint)rows;
    stream_cursor_read r = {in - 1, end - 1};
    stream_cursor_write w = {out - 1, out - 1 + size};
    const int status = c.st->templat->process(c.st, &r, &w, true);
    // A status other than an error passes if exactly size bytes came out, as the decoder may stop
    // merely because the output is full. Short data is refused.
    if (status == ERRC || (uint)(w.ptr + 1 - out) != size)
        return nullptr;
    // The cursor rests on the last byte consumed, so this is the first byte after the bitmap,
    // where reading goes on.
    return r.ptr + 1;
}
