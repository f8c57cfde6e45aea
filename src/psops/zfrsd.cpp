// Reusable streams: read streams that can be positioned and read again from
// the start, made without copying from a string, a byte object, an array of
// strings, a string stream or a seekable file reached through count-only
// SubFileDecode filters; and the parameter check of ReusableStreamDecode.
#include <algorithm>
#include <cstring>

#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/igc.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "psops/zfile.h"
#include "psops/zfilter.h"
#include "stream/filter_sfd.h"
#include "stream/stream_file.h"

namespace {

constexpr uint aos_buffer_size = 1024;

// ---- The stream over an array of strings -------------------------------------------------

struct aos_state_t {
    // Must stay the first member: aos_of and s_aos_process cast a pointer to it into a pointer to
    // the whole state.
    stream_state common;
    ref blocks;        // the array of strings
    // s_aos_process is given just the state, yet needs the stream's position and cursor to find
    // its read offset.
    stream *s;         // the stream itself
    uint blk_sz;       // length of every string but the last
    uint blk_sz_last;  // length of the last
    uint file_sz;      // the total
};

void aos_clear_marks(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    r_clear_attrs(&static_cast<aos_state_t *>(obj)->blocks, l_mark);
}

qm_ptr_type_t aos_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                            qm_memory_type_ptr_t, gc_state_t *)
{
    const auto *ss = static_cast<const aos_state_t *>(obj);
    pep->size = 0;
    // These two slots must match the ones aos_reloc_ptrs updates, or a moving collection would
    // leave a stale pointer in the state.
    switch (index) {
    case 0:
        pep->ptr = &ss->blocks;
        return &ptr_ref_procs;
    case 1:
        pep->ptr = ss->s;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

void aos_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *ss = static_cast<aos_state_t *>(obj);
    igc_reloc_one_ref(&ss->blocks, gcst);
    r_clear_attrs(&ss->blocks, l_mark);
    ss->s = static_cast<stream *>(gcst->procs->reloc_struct_ptr(ss->s, gcst));
}

const qm_memory_struct_type_t st_aos_state = {
    sizeof(aos_state_t), "aos_state",    nullptr, aos_clear_marks,
    aos_enum_ptrs,       aos_reloc_ptrs, nullptr, nullptr};

aos_state_t *aos_of(stream *s) { return reinterpret_cast<aos_state_t *>(s->state); }

// Delivers bytes from one string per call. The input cursor is ignored: the offset is worked out
// from what the stream has buffered, so s_aos_seek and s_aos_reset steer it by changing position
// and cursor alone.
int s_aos_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    auto *ss = reinterpret_cast<aos_state_t *>(st);
    stream *s = ss->s;
    const uint max_count = uint(pw->limit - pw->ptr);
    // The offset of the first byte not yet buffered: position belongs to cbuf[0] and p1 points at
    // the last buffered byte. With position 1024 and 200 bytes buffered this is 1224.
    const int64_t pos = s->position + (s->cursor.p1 + 1 - s->cbuf);
    if (pos >= int64_t(ss->file_sz))
        return EOFC;
    const uint nblocks = r_size(&ss->blocks);
    // blk_sz is not 0 here, since reusable_array does not build this stream for an empty total.
    // With strings of 100, 100 and 30 bytes, offset 210 gives block 2 and offset 10 in it, leaving
    // at most 20 bytes to copy.
    const uint blk_i = uint(pos / ss->blk_sz);
    const uint blk_off = uint(pos % ss->blk_sz);
    const bool last_block = blk_i + 1 >= nblocks;
    const uint blk_cnt = last_block ? ss->blk_sz_last : ss->blk_sz;
    const uint count = std::min(blk_cnt - blk_off, max_count);
    ref blk;
    // The array is shared, not copied, so an element may have been replaced since reusable_array
    // measured it; type and length are tested again at each read.
    if (array_get(s->base.memory, &ss->blocks, long(blk_i), &blk) < 0 ||
        !r_has_type(&blk, t_string) || r_size(&blk) < blk_off + count)
        return ERRC;
    std::memcpy(pw->ptr + 1, blk.value.const_bytes + blk_off, count);
    pw->ptr += count;
    // The end is reported together with the final bytes. If the last string is empty, the test of
    // pos finds the end on the next call.
    if (last_block && blk_off + count == blk_cnt)
        return EOFC;
    return 1;
}

int s_aos_available(stream *s, int64_t *pl)
{
    *pl = int64_t(aos_of(s)->file_sz) - stell(s);
    return 0;
}

int s_aos_seek(stream *s, int64_t pos)
{
    const int64_t buffered = s->cursor.p1 + 1 - s->cbuf;
    // A target within the buffered bytes, or just past them, needs no refill: p0 goes to the byte
    // before it. With position 1024 and 200 bytes buffered, a seek to 1100 sets p0 to cbuf + 75.
    if (pos >= s->position && pos <= s->position + buffered) {
        s->cursor.p0 = s->cbuf + (pos - s->position) - 1;
        return 0;
    }
    if (pos < 0 || pos > s->file_limit)
        return ERRC;
    // With the buffer emptied, s_aos_process computes its next offset as exactly pos. The file
    // limit is not the data size, so a target past the data is accepted here and meets EOFC when
    // read.
    s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
    s->end_status = 0;
    s->position = pos;
    return 0;
}

void s_aos_reset(stream *s)
{
    s->position = 0;
    s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
    s->end_status = 0;
}

int s_aos_flush(stream *s)
{
    // Skips the rest: with an empty buffer at offset file_sz, the next s_aos_process call returns
    // EOFC.
    s->position = aos_of(s)->file_sz;
    s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
    return 0;
}

int s_aos_close(stream *s)
{
    if (s->cbuf != nullptr && s->base.memory != nullptr)
        qm_free_object(s->base.memory, s->cbuf, "s_aos_close(buffer)");
    s->cbuf = nullptr;
    s_close_disable(s);
    return 0;
}

const stream_template s_aos_template = {&st_aos_state, nullptr, s_aos_process, 1, 1,
                                        nullptr,       nullptr, nullptr};
const stream_procs s_aos_procs = {s_aos_available, s_aos_seek,    s_aos_reset, s_aos_flush,
                                  s_aos_close,     s_aos_process, nullptr};

// ---- Reusable string streams ---------------------------------------------------------------

// Closes a reusable stream and, with close_strm, the source below it.
int rss_close_source(stream *s)
{
    // The stream is disabled and unlinked before the source is closed, so it does not keep
    // pointing at a closed stream.
    s_close_disable(s);
    stream *below = s->strm;
    s->strm = nullptr;
    if (s->close_strm && below != nullptr && s_is_valid(below))
        return sclose(below);
    return 0;
}

// A readable string or a readable array: typecheck, invalidaccess.
int check_read(const ref *op)
{
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

// Checks every string before allocating, so these errors need no cleanup, then replaces the
// operand with the stream. Equal lengths for all strings but the last let s_aos_process find a
// string by division instead of a search.
int reusable_array(i_ctx_t *i_ctx_p, ref *source_op)
{
    int code = check_read(source_op);
    if (code < 0)
        return code;
    const qm_memory_t *mem = imemory;
    const uint n = r_size(source_op);
    uint blk_sz = 0, blk_sz_last = 0, file_sz = 0;
    for (uint i = 0; i < n; ++i) {
        ref elt;
        if ((code = array_get(mem, source_op, long(i), &elt)) < 0)
            return code;
        if (!r_has_type(&elt, t_string))
            return check_type_failed(&elt);
        if (!r_has_attr(&elt, a_read))
            qm_return_error(qm_error_invalidaccess);
        const uint len = r_size(&elt);
        // Lengths 100, 100, 30 pass. 100, 90, 30 fail at the second string, and 100, 120 fail
        // because the last may be shorter but not longer.
        if (i == 0)
            blk_sz = len;
        else if (i + 1 < n ? len != blk_sz : len > blk_sz)
            qm_return_error(qm_error_rangecheck);
        blk_sz_last = len;
        file_sz += len;
    }
    const unsigned space = r_space(source_op);
    // Covers an empty array as well as one of empty strings, where blk_sz would be 0 and could not
    // serve as a divisor.
    if (file_sz == 0)
        return make_rss(i_ctx_p, source_op, nullptr, 0, space, 0, 0, false);
    // The state holds a ref to the array, so the stream is allocated in the array's own space.
    qm_memory_t *amem = memory_of_space(i_ctx_p, space);
    stream *s = file_alloc_stream(amem, "aos_stream");
    auto *ss = static_cast<aos_state_t *>(qm_alloc_struct(amem, &st_aos_state, "st_aos_state"));
    byte *buf = qm_alloc_bytes(amem, aos_buffer_size, "aos_stream_buf");
    if (s == nullptr || ss == nullptr || buf == nullptr) {
        if (buf != nullptr)
            qm_free_object(amem, buf, "aos_stream_buf");
        if (ss != nullptr)
            qm_free_object(amem, ss, "st_aos_state");
        if (s != nullptr)
            qm_free_object(amem, s, "aos_stream");
        qm_return_error(qm_error_VMerror);
    }
    s_std_init(s, buf, aos_buffer_size, &s_aos_procs, s_mode_read | s_mode_seek);
    s->file_offset = 0;
    s->file_limit = s_file_limit_max;
    // Reaching the end must not close the stream, as it is to be repositioned and read again.
    s->close_at_eod = false;
    s_init_state(&ss->common, &s_aos_template, amem);
    ref_assign(&ss->blocks, source_op);
    ss->s = s;
    ss->blk_sz = blk_sz;
    ss->blk_sz_last = blk_sz_last;
    ss->file_sz = file_sz;
    s->state = &ss->common;
    make_stream_file(source_op, s, "r");
    return 0;
}

// Descends from the given stream to the string or file at the bottom, adding up where the unread
// data starts (offset) and how much the filters let through (length), then builds a new stream on
// that window.
int reusable_file(i_ctx_t *i_ctx_p, ref *source_op, bool close_source)
{
    stream *source;
    int code = file_check_read(i_ctx_p, source_op, &source);
    if (code < 0)
        return code;
    stream *s = source;
    int64_t offset = 0;
    int64_t length = INT64_MAX;
    for (;;) {
        if (s->file != nullptr)
            break;
        if (s->cbuf_string.data != nullptr) {
            // A string stream: reuse its string.
            const int64_t pos = stell(s);
            const int64_t avail = int64_t(sbufavailable(s)) + pos;
            offset += pos;
            code = make_rss(i_ctx_p, source_op, s->cbuf_string.data, s->cbuf_string.size,
                            imemory_space_of(s->base.memory), offset, std::min(avail, length),
                            false);
            if (code < 0)
                return code;
            if (close_source) {
                // make_rss has replaced the operand, so the original is reached through source.
                // That is the outermost stream, not s, which may lie several filters below it.
                stream *rs = source_op->value.pfile;
                rs->strm = source;
                rs->close_strm = true;
                rs->procs.close = rss_close_source;
            }
            return 0;
        }
        // Through a filter that transforms its data, an offset in the output would say nothing
        // about an offset in the source.
        if (s->state == nullptr || s->state->templat != &s_SFD_template)
            qm_return_error(qm_error_rangecheck);
        // A count-only SubFileDecode: a window on what lies below.
        const auto *sfd = reinterpret_cast<const stream_SFD_state *>(s->state);
        // With an end string the length of the window depends on the data and is not known here.
        if (sfd->eod.size != 0)
            qm_return_error(qm_error_rangecheck);
        // The stream below has already moved past the bytes buffered here, so they are taken back,
        // while bytes still to be skipped are added. With the file at 500, 60 bytes buffered and
        // none to skip, the window starts at 440.
        offset += sfd->skip_count - int64_t(sbufavailable(s));
        // A count of 0 sets no limit, and a negative one leaves just the buffered bytes. 100 bytes
        // to come plus 60 buffered give 160; among nested filters the smallest window wins.
        if (sfd->count != 0) {
            const int64_t left = std::max<int64_t>(sfd->count, 0) + int64_t(sbufavailable(s));
            length = std::min(length, left);
        }
        s = s->strm;
        if (s == nullptr)
            qm_return_error(qm_error_rangecheck);
    }
    // A stdio file: open it again and read the window.
    if ((s->modes & (s_mode_read | s_mode_seek)) != (s_mode_read | s_mode_seek))
        qm_return_error(qm_error_ioerror);
    // Opening the same name again gives the new stream a file position of its own, so reading it
    // does not move the original.
    qm_const_string fname;
    if (sfilename(s, &fname) < 0)
        qm_return_error(qm_error_ioerror);
    qm_parsed_file_name pname;
    if (qm_parse_file_name(&pname, reinterpret_cast<const char *>(fname.data), fname.size,
                           imemory) < 0)
        qm_return_error(qm_error_ioerror);
    if (pname.fname == nullptr)
        qm_return_error(qm_error_invalidfileaccess);
    if (pname.iodev == nullptr)
        pname.iodev = qm_getiodevice(imemory, 0);
    offset += stell(s);
    stream *fs = nullptr;
    code = zopen_file(i_ctx_p, &pname, "r", &fs,
                      memory_of_space(i_ctx_p, imemory_space_of(s->base.memory)));
    if (code < 0)
        return code;
    // length is still INT64_MAX when no filter set a count, and offset + length would overflow;
    // the window is cut to end at s_file_limit_max - 1.
    if (length > s_file_limit_max - 1 - offset)
        length = s_file_limit_max - 1 - offset;
    if (sread_subfile(fs, offset, length) < 0) {
        sclose(fs);
        qm_return_error(qm_error_ioerror);
    }
    fs->close_at_eod = false;
    if (close_source) {
        fs->strm = source;
        fs->close_strm = true;
    }
    make_stream_file(source_op, fs, "r");
    return 0;
}

// <source> <closesource> .reusablestream <file>
int zreusablestream(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // Each branch overwrites this slot with the new file, so popping the boolean leaves the result
    // on top.
    os_ptr source_op = op - 1;
    check_type(*op, t_boolean);
    const bool close_source = op->value.boolval != 0;
    int code;
    if (r_has_type(source_op, t_string)) {
        if ((code = check_read(source_op)) < 0)
            return code;
        code = make_rss(i_ctx_p, source_op, source_op->value.const_bytes, r_size(source_op),
                        r_space(source_op), 0, r_size(source_op), false);
    } else if (r_has_type(source_op, t_astruct) || r_has_type(source_op, t_struct)) {
        void *pstruct = source_op->value.pstruct;
        // Other structures use the same ref types, so the object's own type decides.
        if (qm_object_type(imemory, pstruct) != &st_bytes)
            qm_return_error(qm_error_rangecheck);
        if ((code = check_read(source_op)) < 0)
            return code;
        const uint size = qm_object_size(imemory, pstruct);
        code = make_rss(i_ctx_p, source_op, static_cast<const byte *>(pstruct), size,
                        r_space(source_op), 0, size, true);
    } else if (r_is_array(source_op)) {
        code = reusable_array(i_ctx_p, source_op);
    } else {
        code = reusable_file(i_ctx_p, source_op, close_source);
    }
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

// A new one-element array holding the ref.
int one_element_array(i_ctx_t *i_ctx_p, const ref *pelt, ref *parray)
{
    int code = qm_alloc_ref_array(imemory, parray, a_readonly, 1, ".rsdparams");
    if (code < 0)
        return code;
    ref_assign_new_in(imemory, parray->value.refs, pelt);
    return 0;
}

// <dict> .rsdparams <filters> <decodeparms|null>
int zrsdparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    check_ostack(1);
    ref *pFilter = nullptr, *pDecodeParms = nullptr;
    ref filters, params;
    make_null(&params);
    // Without Filter the results are an empty array and null, and DecodeParms is not looked at.
    if (dict_find_string(op, "Filter", &pFilter) <= 0) {
        make_array(&filters, a_readonly, 0, nullptr);
    } else {
        if (r_has_type(pFilter, t_name)) {
            if ((code = one_element_array(i_ctx_p, pFilter, &filters)) < 0)
                return code;
        } else if (r_is_array(pFilter)) {
            ref_assign(&filters, pFilter);
        } else {
            return check_type_failed(pFilter);
        }
        if (dict_find_string(op, "DecodeParms", &pDecodeParms) > 0) {
            if (r_has_type(pFilter, t_name)) {
                // The value is wrapped untested; the loop below checks its type.
                if ((code = one_element_array(i_ctx_p, pDecodeParms, &params)) < 0)
                    return code;
            } else if (!r_is_array(pDecodeParms)) {
                return check_type_failed(pDecodeParms);
            } else if (r_size(pDecodeParms) != r_size(&filters)) {
                qm_return_error(qm_error_rangecheck);
            } else {
                ref_assign(&params, pDecodeParms);
            }
        }
    }
    for (uint i = 0; i < r_size(&filters); ++i) {
        ref f;
        if ((code = array_get(imemory, &filters, long(i), &f)) < 0)
            return code;
        if (!r_has_type(&f, t_name))
            return check_type_failed(&f);
        const byte *chars;
        unsigned len;
        name_string_of(the_name_table(imemory), &f, &chars, &len);
        // LZWDecode passes and LZWEncode fails. The length test keeps the comparison from starting
        // before the name's first character.
        if (len < 6 || std::memcmp(chars + len - 6, "Decode", 6) != 0)
            qm_return_error(qm_error_rangecheck);
        if (r_is_array(&params)) {
            ref p;
            if ((code = array_get(imemory, &params, long(i), &p)) < 0)
                return code;
            if (!r_has_type(&p, t_dictionary) && !r_has_type(&p, t_null))
                return check_type_failed(&p);
        }
    }
    int intent;
    // Intent and AsyncRead are checked but not returned. An Intent outside 0 to 3 is let through,
    // while other errors stop the operator.
    code = dict_int_param(op, "Intent", 0, 3, 0, &intent);
    if (code < 0 && code != qm_error_rangecheck)
        return code;
    bool async;
    if ((code = dict_bool_param(op, "AsyncRead", false, &async)) < 0)
        return code;
    // The operand stack is untouched up to here, so the errors above leave the dictionary in
    // place. Now the filters take its slot and the parameters go on top.
    push(1);
    ref_assign(op - 1, &filters);
    ref_assign(op, &params);
    return 0;
}

}  // namespace

const op_def zfrsd_op_defs[] = {
    {"level2dict", nullptr},
    {"1.rsdparams", zrsdparams},
    {"2.reusablestream", zreusablestream},
    {nullptr, nullptr},
};
