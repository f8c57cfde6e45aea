// The stream record: creation, closing, the read and write pumps, filter
// chains and the Null filters.
#include "stream/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

// Streams may live in the collected heap, which moves them with memcpy; a
// stream is its own state through its first member.
static_assert(std::is_trivially_copyable_v<stream> && std::is_standard_layout_v<stream>);
// s_from_state and s_state_as cast between the two pointer types, so the state header has to sit
// at the stream's own address.
static_assert(offsetof(stream, base) == 0);

// ---- Descriptors --------------------------------------------------------------

const qm_memory_struct_type_t st_stream_state = qm_st_simple(sizeof(stream_state), "stream_state");

// The stream's pointers: 0 the buffer (a string when cbuf_string is set, an
// object otherwise, none when foreign), 1 strm, 2 prev, 3 next, 4 state (none
// when it is the stream itself), 5 the file name.
static qm_ptr_type_t stream_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                      enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const stream *s = static_cast<const stream *>(obj);
    pep->size = 0;
    switch (index) {
    case 0:
        // A foreign buffer lies outside the collected heap, so the collector is given a null
        // pointer and never traces or moves it. The relocation below skips it by the same test.
        if (s->foreign || s->cbuf == nullptr) {
            pep->ptr = nullptr;
            return &ptr_struct_procs;
        }
        // A buffer allocated as a string must be reported with its length and the string
        // procedures; cbuf then points to the same bytes and is not reported separately.
        if (s->cbuf_string.data != nullptr) {
            pep->ptr = s->cbuf_string.data;
            pep->size = s->cbuf_string.size;
            return &ptr_string_procs;
        }
        pep->ptr = s->cbuf;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = s->strm;
        return &ptr_struct_procs;
    case 2:
        pep->ptr = s->prev;
        return &ptr_struct_procs;
    case 3:
        pep->ptr = s->next;
        return &ptr_struct_procs;
    case 4:
        // A simple stream's state is part of the stream itself, not an object of its own, so it is
        // reported as null. Relocation sets this pointer from the stream's new address.
        pep->ptr = s->state == &s->base ? nullptr : s->state;
        return &ptr_struct_procs;
    case 5:
        pep->ptr = s->file_name.data;
        pep->size = s->file_name.size;
        return &ptr_const_string_procs;
    default:
        return nullptr;
    }
}

// Runs while the record still holds old addresses. The buffer goes first, because the three cursor
// pointers point into it and can only be rebuilt from the distance between its old and new start.
static void stream_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    stream *s = static_cast<stream *>(obj);
    const gc_procs_common_t *procs = gcst->procs;
    if (!s->foreign && s->cbuf != nullptr) {
        byte *old = s->cbuf;
        byte *moved;
        if (s->cbuf_string.data != nullptr) {
            // A string of no bytes has no storage to move (the collector
            // would make its pointer null): the buffer stays as it is.
            if (s->cbuf_string.size != 0)
                procs->reloc_string(&s->cbuf_string, gcst);
            moved = s->cbuf_string.data;
        } else {
            moved = static_cast<byte *>(procs->reloc_struct_ptr(old, gcst));
        }
        if (moved != old) {
            s->cbuf = moved;
            // Each cursor pointer keeps its offset from the buffer's start. That offset is -1 for
            // a pointer in its start position, so p0 at old - 1 becomes moved - 1.
            if (s->cursor.p0 != nullptr) {
                s->cursor.p0 = moved + (s->cursor.p0 - old);
                s->cursor.p1 = moved + (s->cursor.p1 - old);
                s->cursor.p2 = moved + (s->cursor.p2 - old);
            }
        }
    }
    s->strm = static_cast<stream *>(procs->reloc_struct_ptr(s->strm, gcst));
    s->prev = static_cast<stream *>(procs->reloc_struct_ptr(s->prev, gcst));
    s->next = static_cast<stream *>(procs->reloc_struct_ptr(s->next, gcst));
    if (s->state == &s->base)  // the stream's new address
        s->state = &static_cast<stream *>(procs->reloc_struct_ptr(s, gcst))->base;
    else
        s->state = static_cast<stream_state *>(procs->reloc_struct_ptr(s->state, gcst));
    procs->reloc_const_string(&s->file_name, gcst);
}

const qm_memory_struct_type_t st_stream = {sizeof(stream),  "stream",         nullptr,
                                           nullptr,         stream_enum_ptrs, stream_reloc_ptrs,
                                           stream_finalize, nullptr};

// ---- Templates and standard tables ----------------------------------------------

const stream_template s_no_template = {&st_stream_state, nullptr, nullptr, 1, 1,
                                       nullptr,          nullptr, nullptr};

// The process entry is null in both filter tables; s_init_filter copies it from the template after
// s_std_init has copied the table into the stream.
const stream_procs s_filter_read_procs = {
    s_std_noavailable, s_std_noseek, s_std_read_reset, s_std_read_flush,
    s_filter_close,    nullptr,      nullptr};
const stream_procs s_filter_write_procs = {
    s_std_noavailable, s_std_noseek, s_std_write_reset, s_filter_write_flush, s_filter_close,
    nullptr,           nullptr};

const stream_template s_NullE_template = {&st_stream_state, nullptr, s_Null_process, 1, 1,
                                          nullptr,          nullptr, nullptr};
const stream_template s_NullD_template = {&st_stream_state, nullptr, s_Null_process, 1, 1,
                                          nullptr,          nullptr, nullptr};

// An empty cursor for process calls that have no source or no target.
static byte s_empty_cursor_byte;

// ---- Creation and initialisation ---------------------------------------------------

stream *s_alloc(qm_memory_t *mem, client_name_t cname)
{
    stream *s = static_cast<stream *>(qm_alloc_struct(mem, &st_stream, cname));
    if (s == nullptr)
        return nullptr;
    // s_init overwrites the whole record, so the contents of the fresh memory don't matter.
    s_init(s, mem);
    return s;
}

// Leaves a closed stream: modes is 0, the end status is EOFC and the close procedure does nothing.
// s_std_init must follow before it can carry data.
void s_init(stream *s, qm_memory_t *mem)
{
    *s = stream{};
    s->base.templat = &s_no_template;
    s->base.memory = mem;
    s->base.report_error = s_no_report_error;
    s->base.min_left = 0;
    s->base.error_string[0] = 0;
    s->state = &s->base;
    s->procs.close = s_std_null;
    s->end_status = EOFC;
    s->prev = s->next = nullptr;
    s->file_name = {nullptr, 0};
    s->close_strm = false;
    // s_std_init leaves this flag, close_strm, file_limit and the memory pointer alone, so the
    // values set here hold until a caller changes them.
    s->close_at_eod = true;
    s->file_limit = s_file_limit_max;
}

// The state comes back with a null template. It must be given one before s_init_filter, which
// reads the template's fields without a check.
stream_state *s_alloc_state(qm_memory_t *mem, qm_memory_type_ptr_t stype, client_name_t cname)
{
    stream_state *st = static_cast<stream_state *>(qm_alloc_struct(mem, stype, cname));
    if (st != nullptr)
        s_init_state(st, nullptr, mem);
    return st;
}

void s_init_state(stream_state *st, const stream_template *templat, qm_memory_t *mem)
{
    st->templat = templat;
    st->memory = mem;
    st->report_error = s_no_report_error;
    st->min_left = 0;
    st->error_string[0] = 0;
}

// Opens the stream over buf with both cursors empty: p0 and p1 one before the buffer, p2 on its
// last byte. With 256 bytes, p1 is buf - 1 and p2 is buf + 255, so sbufspace gives 256. It also
// resets the state and template to the defaults, so a filter's own must be set after this call.
void s_std_init(stream *s, byte *buf, uint size, const stream_procs *procs, int modes)
{
    s->base.templat = &s_no_template;
    s->cbuf = buf;
    s->cursor.p0 = s->cursor.p1 = s_before(buf);
    s->cursor.p2 = buf != nullptr ? buf - 1 + size : nullptr;
    s->end_status = 0;
    s->foreign = 0;
    s->modes = byte(modes);
    s->cbuf_string = {nullptr, 0};
    s->position = 0;
    s->bsize = s->cbsize = buf != nullptr ? size : 0;
    s->strm = nullptr;
    s->is_temp = 0;
    s->procs = *procs;
    s->state = &s->base;
    s->file = nullptr;
    s->file_name = {nullptr, 0};
}

// The buffer is only forgotten here, not freed; a caller that owns it must save the pointer first,
// as s_close_filters does.
void s_disable(stream *s)
{
    s->cbuf = nullptr;
    s->bsize = 0;
    s->end_status = EOFC;
    s->modes = 0;
    s->cbuf_string = {nullptr, 0};
    s->cursor = {nullptr, nullptr, nullptr};
    s->procs.close = s_std_null;
    s->strm = nullptr;
    s->state = &s->base;
    s->base.templat = &s_no_template;
    if (s->file_name.data != nullptr && s->base.memory != nullptr)
        qm_free_const_string(s->base.memory, s->file_name.data, s->file_name.size,
                             "s_disable(file_name)");
    s->file_name = {nullptr, 0};
}

int ssetfilename(stream *s, const byte *data, uint size)
{
    qm_memory_t *mem = s->base.memory;
    // The stored size counts the NUL, so a length of UINT32_MAX would make size + 1 wrap to 0.
    if (mem == nullptr || size == UINT32_MAX)
        return -1;
    byte *names;
    if (s->file_name.data != nullptr)
        names = qm_resize_string(mem, const_cast<byte *>(s->file_name.data), s->file_name.size,
                                 size + 1, "ssetfilename");
    else
        names = qm_alloc_string(mem, size + 1, "ssetfilename");
    // file_name has not been touched yet, so a failed allocation leaves the stream with the name
    // it had.
    if (names == nullptr)
        return -1;
    if (size > 0)
        std::memcpy(names, data, size);
    names[size] = 0;
    // The NUL is counted: a name of 3 bytes is stored with size 4, and sfilename takes the 1 off
    // again.
    s->file_name = {names, size + 1};
    return 0;
}

int sfilename(stream *s, qm_const_string *pfname)
{
    if (s->file_name.data == nullptr || s->file_name.size == 0) {
        *pfname = {nullptr, 0};
        return -1;
    }
    *pfname = {s->file_name.data, s->file_name.size - 1};
    return 0;
}

// ---- Default procedures -------------------------------------------------------------

int s_std_null(stream *) { return 0; }

// Drops the unread bytes by making the read region empty. position is not advanced here;
// s_std_read_flush does that itself before it resets the cursor.
void s_std_read_reset(stream *s) { s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf); }

void s_std_write_reset(stream *s) { s->cursor.p1 = s_before(s->cbuf); }

int s_std_noavailable(stream *, int64_t *pl)
{
    *pl = -1;
    return 0;
}

int s_std_noseek(stream *, int64_t) { return ERRC; }

int s_std_switch_mode(stream *, bool) { return ERRC; }

int s_std_close(stream *) { return 0; }

int s_no_report_error(stream_state *, const char *) { return 0; }

// ---- Closing --------------------------------------------------------------------------

int sclose(stream *s)
{
    // The close procedure runs first, while buffer, state and target are still in place, since a
    // write filter pushes its last bytes from here. A negative result returns before anything is
    // released.
    int code = s->procs.close != nullptr ? s->procs.close(s) : 0;
    if (code < 0)
        return code;
    stream_state *st = s->state;
    if (st != nullptr) {
        const stream_template *templat = st->templat;
        // release needs the state's contents, so it runs before the state's memory is freed.
        if (templat != nullptr && templat->release != nullptr)
            templat->release(st);
        // A state inside the stream has no allocation of its own and goes with the stream; only a
        // separate one is freed.
        if (st != &s->base && st->memory != nullptr)
            qm_free_object(st->memory, st, "s_std_close");
        s->state = &s->base;
    }
    s_disable(s);
    return code;
}

void stream_finalize(void *obj)
{
    stream *s = static_cast<stream *>(obj);
    // Only open, permanent streams with a stdio file are closed on finalization. For others, such
    // as string streams and filters, nothing is done.
    if (s_is_valid(s) && s->is_temp == 0 && s->file != nullptr) {
        // The buffer may be collected with the stream: nothing may free it.
        s->cbuf = nullptr;
        s->cbuf_string.data = nullptr;
        sclose(s);
    }
}

int s_close_disable(stream *s)
{
    // The OR of two numbers is at least as large as either, so adding 1 gives an id different from
    // both: 5 and 6 give 7, then 8. File objects that kept an old id no longer match.
    s->read_id = s->write_id = uint16_t((s->read_id | s->write_id) + 1);
    return 0;
}

int file_close_finish(stream *) { return 0; }

int file_close_disable(stream *s)
{
    // The saved procedure does the real closing. If it reports anything but 0, the ids are left
    // alone and file objects still match the stream.
    if (s->save_close != nullptr) {
        int code = s->save_close(s);
        if (code != 0)
            return code;
    }
    s_close_disable(s);
    return file_close_finish(s);
}

// ---- Pumps --------------------------------------------------------------------------

int stream_move(stream_cursor_read *pr, stream_cursor_write *pw)
{
    // A cursor points one before its first byte, so limit - ptr is the byte count and copying
    // starts at ptr + 1.
    uint rcount = uint(pr->limit - pr->ptr);
    uint wcount = uint(pw->limit - pw->ptr);
    uint count = std::min(rcount, wcount);
    if (count > 0) {
        std::memcpy(pw->ptr + 1, pr->ptr + 1, count);
        pr->ptr += count;
        pw->ptr += count;
    }
    // With 10 bytes to read and room for 4, 4 are copied and the result is 1. With equal counts
    // everything fits and the result is 0, a request for more input.
    return wcount < rcount ? 1 : 0;
}

void stream_compact(stream *s, bool always)
{
    // p0 below cbuf means that nothing has been consumed, so there is nothing to move.
    if (s->cbuf == nullptr || s->cursor.p0 < s->cbuf)
        return;
    // After an end or error no refill will need the room, so the bytes stay where they are unless
    // the caller insists.
    if (!always && s->end_status < 0)
        return;
    // Example: p0 at cbuf + 9 and p1 at cbuf + 29 give dist 10 and len 20. The 20 bytes move to
    // the front, p1 becomes cbuf + 19 and position grows by 10, so position still belongs to the
    // buffer's first byte.
    uint dist = uint(s->cursor.p0 + 1 - s->cbuf);
    uint len = uint(s->cursor.p1 - s->cursor.p0);
    if (len > 0)
        std::memmove(s->cbuf, s->cursor.p0 + 1, len);
    s->cursor.p0 = s->cbuf - 1;
    s->cursor.p1 -= dist;
    s->position += dist;
}

// The read cursor of a stream, holding back `left` bytes; an empty one when
// the stream has no buffer.
static stream_cursor_read read_cursor_of(const stream *s, uint left)
{
    if (s->cursor.p0 == nullptr)
        return {&s_empty_cursor_byte, &s_empty_cursor_byte};
    // The caller must keep left within the available bytes, or the limit would fall before the
    // pointer.
    return {s->cursor.p0, s->cursor.p1 - left};
}

static stream_cursor_write write_cursor_of(const stream *s)
{
    if (s->cursor.p1 == nullptr)
        return {&s_empty_cursor_byte, &s_empty_cursor_byte};
    return {s->cursor.p1, s->cursor.p2};
}

// Stores back what a process call consumed from a stream's read cursor.
static void consume_to(stream *s, const stream_cursor_read &r)
{
    // The read cursor holds a const pointer; adding the difference moves p0 to the same place
    // without casting const away.
    if (s->cursor.p0 != nullptr)
        s->cursor.p0 += r.ptr - s->cursor.p0;
}

static void fill_to(stream *s, const stream_cursor_write &w)
{
    if (s->cursor.p1 != nullptr)
        s->cursor.p1 = w.ptr;
}

static int call_process(stream *s, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    // A stream with no process procedure can produce nothing, so it counts as being at its end.
    if (s->procs.process == nullptr)
        return EOFC;
    return s->procs.process(s->state, pr, pw, last);
}

// True when s's buffer is full of unconsumed bytes, so that its consumer can
// never make room by asking it again.
static bool buffer_jammed(const stream *s) { return s->bsize > 0 && sbufavailable(s) >= s->bsize; }

// The read pump. pbuf NULL: fill s's own buffer.
//
// While descending the pipeline, each stream's strm link temporarily names
// the stream above it (the way back); the links are restored on the way up.
static int sreadbuf_impl(stream *s, stream_cursor_write *pbuf)
{
    // prev is the stream above curr, and null at the top. With A reading from B and B from C, the
    // walk at C has B's link naming A and A's link null; the ascent undoes both.
    stream *prev = nullptr;
    stream *curr = s;
    int status;

    for (;;) {
        // Descend until a stream has a result of its own.
        for (;;) {
            stream *strm = curr->strm;
            stream_cursor_read in;
            uint left = 0;
            bool eof = false;
            if (strm != nullptr) {
                // The source's state may ask for some bytes to stay unread. Once the source has
                // ended or failed no more will follow, so the whole rest is handed over.
                if (strm->end_status != EOFC && strm->end_status != ERRC && strm->state != nullptr)
                    left = uint(std::max(strm->state->min_left, 0));
                left = std::min(left, sbufavailable(strm));
                in = read_cursor_of(strm, left);
                eof = strm->end_status == EOFC;
            } else {
                in = {&s_empty_cursor_byte, &s_empty_cursor_byte};
            }
            // Only the top stream can write to the caller's cursor; the streams below it fill
            // their own buffers.
            bool own = prev != nullptr || pbuf == nullptr;
            stream_cursor_write out = own ? write_cursor_of(curr) : *pbuf;
            byte *oldpos = out.ptr;
            status = call_process(curr, &in, &out, eof);
            if (strm != nullptr)
                consume_to(strm, in);
            if (own)
                fill_to(curr, out);
            else
                *pbuf = out;

            // The bottom of the pipeline. A stream with a file goes through the end-of-data
            // handling, which may close it; one without only has its status recorded.
            if (strm == nullptr) {
                if (curr->file != nullptr)
                    goto at_result;
                goto set_status;
            }
            if (status != 0)
                goto at_result;
            if (strm->end_status < 0) {
                // The source has ended but this call still produced bytes. Report 0 so that they
                // are delivered first; a later call that produces none passes the EOFC on.
                if (strm->end_status == EOFC && out.ptr != oldpos) {
                    status = 0;
                    goto set_status;
                }
                status = strm->end_status;
                goto at_result;
            }
            // curr needs input that strm can supply.
            stream_compact(strm, false);
            if (buffer_jammed(strm)) {
                status = ERRC;  // strm can never make more room for curr
                goto set_status;
            }
            curr->strm = prev;
            prev = curr;
            curr = strm;
        }
    at_result:
        if (status == EOFC) {
            // Only the top stream is closed here, and only when its own buffer is empty, since
            // closing drops the buffer pointer and would lose unread bytes. Lower streams are just
            // marked; s_filter_close closes a source when close_strm is set.
            if (prev == nullptr && sbufavailable(curr) == 0 && curr->close_at_eod) {
                int cstatus = sclose(curr);
                if (cstatus != 0) {
                    status = std::min(cstatus, 0);
                    goto set_status;
                }
            }
            curr->end_status = EOFC;
            goto ascend;
        }
    set_status:
        // A result of 1 only means that the output is full, so it is stored as 0; negative codes
        // are kept.
        curr->end_status = int16_t(status < 0 ? status : 0);
    ascend:
        if (prev == nullptr)
            return status;
        // prev's link holds the way back up, so it must be read before the true link is restored.
        // The loop then runs prev again with its source refilled, or with the source's end status
        // to pass on.
        stream *up = prev->strm;
        prev->strm = curr;
        curr = prev;
        prev = up;
    }
}

int sreadbuf(stream *s, stream_cursor_write *pbuf) { return sreadbuf_impl(s, pbuf); }

int s_process_read_buf(stream *s)
{
    // Makes room first: the process can write only between p1 and p2.
    stream_compact(s, false);
    int status = sreadbuf_impl(s, nullptr);
    // The pump's result is kept only in end_status; the return value is 0 even on an error, so
    // callers must look at the field.
    s->end_status = int16_t(status >= 0 ? 0 : status);
    return 0;
}

// The write pump. depth counts the permanent streams passed on the way down:
// `last` reaches below the top only through temporary streams.
int s_process_write_buf(stream *s, bool last)
{
    stream *prev = nullptr;
    stream *curr = s;
    int depth = 0;
    int status;

    for (;;) {
        stream *strm = curr->strm;
        // At the top this is simply the caller's flag. Further down, the stream above must have
        // finished with EOFC, since until then it may still send bytes.
        bool end = last && (prev == nullptr || (depth < 2 && prev->end_status == EOFC));
        stream_cursor_write out =
            strm != nullptr ? write_cursor_of(strm)
                            : stream_cursor_write{&s_empty_cursor_byte, &s_empty_cursor_byte};
        stream_cursor_read in = read_cursor_of(curr, 0);

        // A stream that has ended or failed is not run again; its stored code stands in for a new
        // result.
        if (curr->end_status >= 0) {
            status = call_process(curr, &in, &out, end);
            consume_to(curr, in);
            if (strm != nullptr)
                fill_to(strm, out);
            if (status == EOFC || status == ERRC)
                curr->end_status = int16_t(status);
            else if (status == 0 && end)
                curr->end_status = int16_t(status = EOFC);
        } else {
            status = curr->end_status;
        }

        // Go down when the target's buffer is full, or when a temporary target must be ended too.
        // ERRC and CALLC lie below EOFC and so never descend.
        if (strm != nullptr && status >= EOFC && (status == 1 || (end && strm->is_temp != 0))) {
            if (strm->end_status >= 0 || (strm->end_status == EOFC && end)) {
                if (curr->is_temp == 0)
                    depth++;
                curr->strm = prev;
                stream_compact(strm, false);
                prev = curr;
                curr = strm;
                continue;
            }
            // The target can take no more, so its code becomes the result for curr.
            status = strm->end_status;
        }
        curr->end_status = int16_t(std::min(status, 0));
        if (status < 0)
            break;
        if (prev == nullptr) {
            stream_compact(s, false);
            return status;
        }
        // Tested after curr has run: bytes it consumed would have lowered the count, so a full
        // buffer means no progress.
        if (buffer_jammed(curr)) {
            // curr consumed nothing from a full buffer: the stream above can
            // never send more.
            curr->end_status = ERRC;
            status = ERRC;
            break;
        }
        stream *up = prev->strm;
        prev->strm = curr;
        if (prev->is_temp == 0)
            depth--;
        curr = prev;
        prev = up;
    }
    // A negative result: restore the links above, spreading an error upwards.
    while (prev != nullptr) {
        stream *up = prev->strm;
        prev->strm = curr;
        // Only an error marks the streams above. After EOFC or CALLC they keep their own status,
        // and the caller learns the code from the return value.
        if (status == ERRC)
            prev->end_status = ERRC;
        curr = prev;
        prev = up;
    }
    stream_compact(s, false);
    return status;
}

// ---- Filter procedures ------------------------------------------------------------

int s_std_read_flush(stream *s)
{
    // Reads and discards until the stream ends. Bytes that arrive together with the end status are
    // still dropped and counted, because the next pass does that before it tests the status.
    for (;;) {
        // The bytes dropped count as read: a source that reads from its
        // position (the %rom% blocks) goes on after them, and the file
        // position ends at the end.
        if (s->cbuf != nullptr && s->cursor.p1 != nullptr)
            s->position += s->cursor.p1 + 1 - s->cbuf;
        s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
        if (s->end_status != 0)
            break;
        s_process_read_buf(s);
    }
    return s->end_status == EOFC ? 0 : s->end_status;
}

int s_std_write_flush(stream *s) { return s_process_write_buf(s, false); }

int s_filter_write_flush(stream *s)
{
    int status = s_process_write_buf(s, false);
    // A result of 1 also stops here: the filter's own bytes have not all gone out, so the target
    // is not flushed yet.
    if (status != 0)
        return status;
    return s->strm != nullptr ? sflush(s->strm) : 0;
}

int s_filter_close(stream *s)
{
    // Runs from sclose, so the filter's state is still intact; sclose releases it after this
    // returns.
    bool close = s->close_strm;
    stream *stemp = s->strm;
    if (s_is_writing(s)) {
        int status = s_process_write_buf(s, true);
        // EOFC is the normal result of a last write. Other codes leave the filter open, and its
        // target is neither flushed nor closed.
        if (status != 0 && status != EOFC)
            return status;
        if (stemp != nullptr) {
            // The last write only puts the filter's output into the target's buffer, so the target
            // is flushed to send it on.
            status = sflush(stemp);
            if (status != 0 && status != EOFC)
                return status;
        }
    }
    int code = s_std_close(s);
    if ((code == 0 || code == EOFC) && close && stemp != nullptr)
        return sclose(stemp);
    return code;
}

// ---- Filter chains -------------------------------------------------------------------

int s_init_filter(stream *fs, stream_state *fss, byte *buf, uint bsize, stream *target)
{
    // Read before s_std_init, which resets the stream's own template. When fss is the stream's own
    // state, the template would otherwise be lost; it is put back below.
    const stream_template *templat = fss->templat;
    if (bsize < templat->min_in_size)
        return ERRC;
    s_std_init(fs, buf, bsize, &s_filter_write_procs, s_mode_write);
    fs->base.templat = fss == &fs->base ? templat : fs->base.templat;
    // The process and state also have to come after s_std_init, which overwrites both.
    fs->procs.process = templat->process;
    fs->state = fss;
    if (templat->init != nullptr) {
        int code = templat->init(fss);
        fs->end_status = int16_t(code < 0 ? code : 0);
        if (code < 0)
            return code;
    }
    fs->strm = target;
    return 0;
}

// Pushes one write filter with a buffer of bsize bytes.
static stream *add_filter_sized(stream **ps, const stream_template *templat, stream_state *ss,
                                qm_memory_t *mem, uint bsize)
{
    stream *es = s_alloc(mem, "s_add_filter(stream)");
    byte *buf = qm_alloc_bytes(mem, bsize, "s_add_filter(buf)");
    if (es == nullptr || buf == nullptr) {
        qm_free_object(mem, buf, "s_add_filter(buf)");
        qm_free_object(mem, es, "s_add_filter(stream)");
        return nullptr;
    }
    // Without a separate state the filter runs on the header inside its own stream.
    stream_state *st = ss != nullptr ? ss : &es->base;
    st->templat = templat;
    st->memory = mem;
    es->base.memory = mem;
    // On failure only the buffer and the stream are freed. A state passed in by the caller is not
    // freed, and *ps is unchanged.
    if (s_init_filter(es, st, buf, bsize, *ps) < 0) {
        qm_free_object(mem, buf, "s_add_filter(buf)");
        qm_free_object(mem, es, "s_add_filter(stream)");
        return nullptr;
    }
    *ps = es;
    return es;
}

stream *s_add_filter(stream **ps, const stream_template *templat, stream_state *ss,
                     qm_memory_t *mem)
{
    // Example: a template that needs 1000 input bytes over a target with a 512-byte buffer. bsize
    // is 1000, so a NullEncode with 1000 bytes goes in first and the filter writes into that.
    uint bsize = std::max(templat->min_in_size, 256u);
    // A target whose buffer is too small gets a NullEncode with a buffer of
    // that size in front of it. (The intervening filter keeps the plain
    // NullEncode template; only its buffer is sized.)
    if ((*ps)->bsize < bsize && templat != &s_NullE_template) {
        if (add_filter_sized(ps, &s_NullE_template, nullptr, mem, bsize) == nullptr)
            return nullptr;
    }
    return add_filter_sized(ps, templat, ss, mem, bsize);
}

int s_close_filters(stream **ps, stream *target)
{
    // Each closed filter is taken off *ps before the next, so after a failure *ps names the stream
    // that would not close, with the rest of the chain below it.
    while (*ps != target && *ps != nullptr) {
        stream *s = *ps;
        // Allocator, buffer and link are saved now because sclose resets the state pointer, the
        // buffer pointer and strm.
        qm_memory_t *mem = s->state->memory;
        byte *sbuf = s->cbuf;
        stream *next = s->strm;
        int status = sclose(s);
        if (status < 0)
            return status;
        if (mem != nullptr) {
            // sclose has already freed a separate state.
            qm_free_object(mem, sbuf, "s_close_filters(buf)");
            qm_free_object(mem, s, "s_close_filters(stream)");
        }
        *ps = next;
    }
    return 0;
}

// ---- NullEncode / NullDecode ------------------------------------------------------

int s_Null_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    // The end of data is not signalled here: the read pump takes it from the source's status, and
    // the write pump turns a last result of 0 into EOFC.
    return stream_move(pr, pw);
}
