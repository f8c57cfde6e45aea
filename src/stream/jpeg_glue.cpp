/*
 * Runs the JPEG library on a filter's behalf and turns its callbacks into return values. A wrapper
 * sets a jump point in the record's head and calls the library. An error there jumps back, is
 * reported through the stream state and comes out as ioerror. The library's allocations arrive at
 * the memory hooks here, which find the owning record from the error manager and list each block
 * in it. Create must run before the other wrappers and before a source or destination is
 * installed.
 */
#include "stream/jpeg_glue.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "stream/filter_dct.h"

namespace {

// The library's own pointers into these blocks are not described to the collector, so the list is
// what keeps the blocks reachable. The leading count in each table below must match its element
// array.
const qm_ptr_element_t block_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(jpeg_block_t, next)},
    {qm_ptr_kind_struct, offsetof(jpeg_block_t, data)},
};
const qm_struct_ptr_table_t block_ptr_table = {2, 0, nullptr, block_ptrs};
const qm_ptr_element_t compress_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(jpeg_compress_data, head.blocks)}};
const qm_struct_ptr_table_t compress_ptr_table = {1, 0, nullptr, compress_ptrs};
const qm_ptr_element_t decompress_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(jpeg_decompress_data, head.blocks)},
    {qm_ptr_kind_struct, offsetof(jpeg_decompress_data, scanline_buffer)},
};
const qm_struct_ptr_table_t decompress_ptr_table = {2, 0, nullptr, decompress_ptrs};

// Declared ahead because our_record recognises a record by this function's address, while the
// function itself calls our_record.
void qm_jpeg_error_exit(j_common_ptr cinfo);

// The record of a library object, when the object is one of ours (other users
// of the library in the process keep the library's own behaviour).
jpeg_stream_data *our_record(j_common_ptr cinfo)
{
    // The error_exit pointer serves as the ownership mark. Replacing it on one of our objects
    // would send its later allocations and frees to malloc and free.
    if (cinfo == nullptr || cinfo->err == nullptr || cinfo->err->error_exit != qm_jpeg_error_exit)
        return nullptr;
    // err is embedded in the head, so stepping back by its offset gives the record.
    return reinterpret_cast<jpeg_stream_data *>(reinterpret_cast<char *>(cinfo->err) -
                                                offsetof(jpeg_stream_data, err));
}

void qm_jpeg_error_exit(j_common_ptr cinfo)
{
    jpeg_stream_data *jsd = our_record(cinfo);
    // The library requires that error_exit does not return. The jump lands in the wrapper that
    // last called setjmp, whose frame must still be active.
    std::longjmp(jsd->exit_jmpbuf, 1);
}

void qm_jpeg_emit_message(j_common_ptr cinfo, int level)
{
    // The library passes -1 for a warning and 0 or more for trace messages. Trace messages are
    // dropped, and a warning is dropped too unless Picky turns it into an error.
    if (level < 0) {
        jpeg_stream_data *jsd = our_record(cinfo);
        if (jsd->Picky)
            qm_jpeg_error_exit(cinfo);
    }
}

// The head is the first member of both records, so the common pointer reaches it whichever
// direction is in use.
jpeg_stream_data *head_of(stream_DCT_state *st) { return st->data.common; }
j_common_ptr common_of(stream_DCT_state *st, bool compress)
{
    return compress ? reinterpret_cast<j_common_ptr>(&st->data.compress->cinfo)
                    : reinterpret_cast<j_common_ptr>(&st->data.decompress->dinfo);
}
bool is_compress(stream_DCT_state *st) { return st->data.common->is_compress; }

// Allocates the data and a list entry for it. A null result makes the library raise its own
// out-of-memory error, which returns through error_exit.
void *jpeg_alloc(j_common_ptr cinfo, size_t size, client_name_t cname)
{
    jpeg_stream_data *jsd = our_record(cinfo);
    if (jsd == nullptr)
        return std::malloc(size);
    // The size is narrowed to uint below, so a larger request would otherwise be cut to a small
    // block.
    if (size > 0xFFFFFFF0u)
        return nullptr;
    qm_memory_t *mem = jsd->memory;
    // Both objects are immovable because the library keeps raw addresses that nobody updates.
    auto *block = static_cast<jpeg_block_t *>(
        qm_alloc_struct_immovable(mem, &st_jpeg_block, "jpeg_alloc(block)"));
    void *data = qm_alloc_bytes_immovable(mem, static_cast<uint>(size), cname);
    // The entry is linked only once both allocations have succeeded, so the list never holds an
    // entry without data.
    if (block == nullptr || data == nullptr) {
        qm_free_object(mem, data, cname);
        qm_free_object(mem, block, "jpeg_alloc(block)");
        return nullptr;
    }
    block->data = data;
    block->next = jsd->blocks;
    jsd->blocks = block;
    return data;
}

void jpeg_free(j_common_ptr cinfo, void *data, client_name_t cname)
{
    jpeg_stream_data *jsd = our_record(cinfo);
    if (jsd == nullptr) {
        std::free(data);
        return;
    }
    qm_memory_t *mem = jsd->memory;
    qm_free_object(mem, data, cname);
    // Walks by the address of the link, so removing the first entry needs no special case. The
    // data is already released here, and only its address is compared.
    jpeg_block_t **pp = &jsd->blocks;
    while (*pp && (*pp)->data != data)
        pp = &(*pp)->next;
    jpeg_block_t *block = *pp;
    if (block == nullptr)
        qm_lprintf(mem, "Freeing unrecorded JPEG data%s!\n", qm_debug_address(data).text);
    else
        *pp = block->next;
    qm_free_object(mem, block, "jpeg_free(block)");
}

}  // namespace

// The library's memory back end (its system-dependent layer), supplied here.
extern "C" {
void *jpeg_get_small(j_common_ptr cinfo, size_t size)
{
    return jpeg_alloc(cinfo, size, "JPEG small internal data allocation");
}
void jpeg_free_small(j_common_ptr cinfo, void *object, size_t)
{
    jpeg_free(cinfo, object, "Freeing JPEG small internal data");
}
void *jpeg_get_large(j_common_ptr cinfo, size_t size)
{
    return jpeg_alloc(cinfo, size, "JPEG large internal data allocation");
}
void jpeg_free_large(j_common_ptr cinfo, void *object, size_t)
{
    jpeg_free(cinfo, object, "Freeing JPEG large internal data");
}
// Claiming that all the memory wanted is available keeps the library from planning temporary
// files. If it asks for one all the same, jpeg_open_backing_store raises an error.
size_t jpeg_mem_available(j_common_ptr, size_t, size_t max_bytes_needed, size_t)
{
    return max_bytes_needed;
}
void jpeg_open_backing_store(j_common_ptr cinfo, void *, long)
{
    ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}
long jpeg_mem_init(j_common_ptr) { return 0; }
void jpeg_mem_term(j_common_ptr) {}
}

const qm_memory_struct_type_t st_jpeg_block =
    qm_st_basic(sizeof(jpeg_block_t), "jpeg_block_t", &block_ptr_table);
const qm_memory_struct_type_t st_jpeg_compress_data =
    qm_st_basic(sizeof(jpeg_compress_data), "JPEG compress data", &compress_ptr_table);
const qm_memory_struct_type_t st_jpeg_decompress_data =
    qm_st_basic(sizeof(jpeg_decompress_data), "JPEG decompress data", &decompress_ptr_table);

void qm_jpeg_error_setup(stream_DCT_state *st)
{
    // jpeg_std_error fills in every method, so our two replacements must come after it.
    jpeg_stream_data *jsd = head_of(st);
    jpeg_std_error(&jsd->err);
    jsd->err.error_exit = qm_jpeg_error_exit;
    jsd->err.emit_message = qm_jpeg_emit_message;
}

// Call it before anything else changes the error manager, since the message is formatted from the
// code and parameters the library left there.
int qm_jpeg_log_error(stream_DCT_state *st)
{
    jpeg_stream_data *jsd = head_of(st);
    char buffer[JMSG_LENGTH_MAX];
    j_common_ptr cinfo = common_of(st, is_compress(st));
    jsd->err.format_message(cinfo, buffer);
    st->common.report_error(&st->common, buffer);
    return qm_error_ioerror;
}

void qm_jpeg_warn_eof(j_decompress_ptr dinfo) { WARNMS(dinfo, JWRN_JPEG_EOF); }

// Each wrapper sets the jump point in its own frame, then calls the library.
#define QM_JPEG_CALL(st, expr)                                                                     \
    do {                                                                                           \
        if (setjmp(head_of(st)->exit_jmpbuf))                                                      \
            return qm_jpeg_log_error(st);                                                          \
        expr;                                                                                      \
    } while (0)

// The head fields are set before the library call, because creation already allocates: blocks must
// be an empty list and the error manager must be in place. memory is not set here, so the caller
// must have set it.
int qm_jpeg_create_compress(stream_DCT_state *st)
{
    jpeg_compress_data *jcdp = st->data.compress;
    qm_jpeg_error_setup(st);
    jcdp->cinfo.err = &jcdp->head.err;
    jcdp->head.Picky = 0;
    jcdp->head.Relax = 0;
    jcdp->head.blocks = nullptr;
    jcdp->head.is_compress = true;
    // The library compares the version and structure size with its own and fails on a mismatch. It
    // also clears the object apart from a few fields such as err, so a destination installed
    // earlier would be lost.
    QM_JPEG_CALL(st, jpeg_CreateCompress(&jcdp->cinfo, 62, sizeof(jcdp->cinfo)));
    return 0;
}

int qm_jpeg_create_decompress(stream_DCT_state *st)
{
    jpeg_decompress_data *jddp = st->data.decompress;
    qm_jpeg_error_setup(st);
    jddp->dinfo.err = &jddp->head.err;
    jddp->head.Picky = 0;
    jddp->head.Relax = 0;
    jddp->head.blocks = nullptr;
    jddp->head.is_compress = false;
    // As for compression, the object is cleared here, so the source manager can be installed only
    // afterwards.
    QM_JPEG_CALL(st, jpeg_CreateDecompress(&jddp->dinfo, 62, sizeof(jddp->dinfo)));
    return 0;
}

int qm_jpeg_set_defaults(stream_DCT_state *st)
{
    // The library derives its defaults from in_color_space, which must be set first. Later
    // settings override these, so this call comes before the colour space and quality ones.
    QM_JPEG_CALL(st, jpeg_set_defaults(&st->data.compress->cinfo));
    return 0;
}

int qm_jpeg_set_colorspace(stream_DCT_state *st, J_COLOR_SPACE colorspace)
{
    QM_JPEG_CALL(st, jpeg_set_colorspace(&st->data.compress->cinfo, colorspace));
    return 0;
}

int qm_jpeg_set_linear_quality(stream_DCT_state *st, int scale_factor, bool force_baseline)
{
    // The factor is a percentage applied to the library's sample tables: 100 keeps them, 200
    // doubles the steps. force_baseline caps entries at 255.
    QM_JPEG_CALL(st,
                 jpeg_set_linear_quality(&st->data.compress->cinfo, scale_factor, force_baseline));
    return 0;
}

int qm_jpeg_set_quality(stream_DCT_state *st, int quality, bool force_baseline)
{
    // The library maps the rating to a percentage first: 50 gives 100, 75 gives 50 and 25 gives
    // 200.
    QM_JPEG_CALL(st, jpeg_set_quality(&st->data.compress->cinfo, quality, force_baseline));
    return 0;
}

int qm_jpeg_start_compress(stream_DCT_state *st, bool write_all_tables)
{
    QM_JPEG_CALL(st, jpeg_start_compress(&st->data.compress->cinfo, write_all_tables));
    return 0;
}

int qm_jpeg_write_scanlines(stream_DCT_state *st, JSAMPARRAY scanlines, int num_lines)
{
    JDIMENSION n = 0;
    // The count may be below num_lines, even 0, when the output buffer fills and the library
    // suspends. The caller must then offer the remaining lines again. After an error n is not
    // read.
    QM_JPEG_CALL(st, n = jpeg_write_scanlines(&st->data.compress->cinfo, scanlines,
                                              static_cast<JDIMENSION>(num_lines)));
    return static_cast<int>(n);
}

int qm_jpeg_finish_compress(stream_DCT_state *st)
{
    QM_JPEG_CALL(st, jpeg_finish_compress(&st->data.compress->cinfo));
    return 0;
}

int qm_jpeg_read_header(stream_DCT_state *st, bool require_image)
{
    int r = 0;
    // A result of 0 means more input is needed, 1 an image header and 2 tables only. With
    // require_image set, a tables-only stream is an error instead of 2.
    QM_JPEG_CALL(st, r = jpeg_read_header(&st->data.decompress->dinfo, require_image));
    return r;
}

int qm_jpeg_start_decompress(stream_DCT_state *st)
{
    boolean r = FALSE;
    // 0 means the library suspended for lack of input, and the call must be repeated with more.
    QM_JPEG_CALL(st, r = jpeg_start_decompress(&st->data.decompress->dinfo));
    return r ? 1 : 0;
}

int qm_jpeg_read_scanlines(stream_DCT_state *st, JSAMPARRAY scanlines, int max_lines)
{
    JDIMENSION n = 0;
    QM_JPEG_CALL(st, n = jpeg_read_scanlines(&st->data.decompress->dinfo, scanlines,
                                             static_cast<JDIMENSION>(max_lines)));
    return static_cast<int>(n);
}

int qm_jpeg_finish_decompress(stream_DCT_state *st)
{
    boolean r = FALSE;
    QM_JPEG_CALL(st, r = jpeg_finish_decompress(&st->data.decompress->dinfo));
    return r ? 1 : 0;
}

JQUANT_TBL *qm_jpeg_alloc_quant_table(stream_DCT_state *st)
{
    JQUANT_TBL *t = nullptr;
    // The macro returns an int code, so the jump point is written out here to return a null
    // pointer. The table belongs to the library object and goes with it.
    if (setjmp(head_of(st)->exit_jmpbuf)) {
        qm_jpeg_log_error(st);
        return nullptr;
    }
    t = jpeg_alloc_quant_table(common_of(st, is_compress(st)));
    return t;
}

JHUFF_TBL *qm_jpeg_alloc_huff_table(stream_DCT_state *st)
{
    JHUFF_TBL *t = nullptr;
    if (setjmp(head_of(st)->exit_jmpbuf)) {
        qm_jpeg_log_error(st);
        return nullptr;
    }
    t = jpeg_alloc_huff_table(common_of(st, is_compress(st)));
    return t;
}

int qm_jpeg_destroy(stream_DCT_state *st)
{
    // The library hands its blocks back through jpeg_free, which unlinks them, so the record and
    // its memory pointer must still be valid.
    QM_JPEG_CALL(st, jpeg_destroy(common_of(st, is_compress(st))));
    return 0;
}

// ---- Source and destination managers ----------------------------------------

namespace {

void nop_source(j_decompress_ptr) {}
void nop_destination(j_compress_ptr) {}

// Works only when src is the manager embedded in the record, as qm_jpeg_install_source leaves it.
jpeg_decompress_data *decompress_record(j_decompress_ptr dinfo)
{
    return reinterpret_cast<jpeg_decompress_data *>(reinterpret_cast<char *>(dinfo->src) -
                                                    offsetof(jpeg_decompress_data, source));
}

// More input: none until the next process call, unless this is the end of
// the data; then the library gets an end-of-image marker.
boolean fill_input_buffer(j_decompress_ptr dinfo)
{
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    jpeg_decompress_data *jddp = decompress_record(dinfo);
    // FALSE suspends the library: its call returns early and is repeated once more input has been
    // supplied.
    if (!jddp->input_eod)
        return FALSE;
    // With Picky set this does not return, so no marker is supplied.
    qm_jpeg_warn_eof(dinfo);
    // The marker bytes are static because the library reads them after this function has returned.
    dinfo->src->next_input_byte = eoi;
    dinfo->src->bytes_in_buffer = 2;
    jddp->faked_eoi = true;
    return TRUE;
}

void skip_input_data(j_decompress_ptr dinfo, long n)
{
    if (n <= 0)
        return;
    jpeg_source_mgr *src = dinfo->src;
    // A skip beyond the buffer empties it and records the rest for whoever feeds the next input.
    // With 10 bytes buffered and n of 25, skip grows by 15.
    if (static_cast<unsigned long>(n) > src->bytes_in_buffer) {
        decompress_record(dinfo)->skip += n - static_cast<long>(src->bytes_in_buffer);
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
    } else {
        src->next_input_byte += n;
        src->bytes_in_buffer -= static_cast<size_t>(n);
    }
}

// FALSE suspends compression until the caller has made room in the output buffer.
boolean empty_output_buffer(j_compress_ptr) { return FALSE; }

}  // namespace

void qm_jpeg_install_source(jpeg_decompress_data *jddp)
{
    jpeg_source_mgr &src = jddp->source;
    src.init_source = nop_source;
    src.fill_input_buffer = fill_input_buffer;
    src.skip_input_data = skip_input_data;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = nop_source;
    src.next_input_byte = nullptr;
    // With an empty window the first read suspends at once, so the caller must point the source at
    // its data before each call.
    src.bytes_in_buffer = 0;
    jddp->dinfo.src = &src;
}

// The output pointer and free count are not set here. The caller must set them before the library
// writes.
void qm_jpeg_install_destination(jpeg_compress_data *jcdp)
{
    jpeg_destination_mgr &dest = jcdp->destination;
    dest.init_destination = nop_destination;
    dest.empty_output_buffer = empty_output_buffer;
    dest.term_destination = nop_destination;
    jcdp->cinfo.dest = &dest;
}
