// Serialising parameter lists for the band format.
#include "clist/clist_params.h"

#include <cstring>

#include "base/band_varints.h"
#include "base/errors.h"

namespace {

// The serialiser's buffer: counts every byte, writes those that fit.
struct write_buffer {
    byte *buf;
    int size;   // room, 0 without a buffer
    int total;  // the running count
};

// Writes an item whole or not at all, but total moves on either way, so a caller learns the full
// size from a short buffer. Once one item is left out, the later ones are too: with size 10 and
// total 8, a 4-byte item takes total to 12, past what a 1-byte item could fit.
void wb_put_bytes(write_buffer &wb, const void *data, int n)
{
    if (wb.buf != nullptr && wb.total + n <= wb.size && n > 0)
        std::memcpy(wb.buf + wb.total, data, (size_t)n);
    wb.total += n;
}

void wb_put_word(write_buffer &wb, uint w)
{
    byte tmp[5];
    const byte *end = enc_u_put_uint(w, tmp);
    wb_put_bytes(wb, tmp, (int)(end - tmp));
}

void wb_put_alignment(write_buffer &wb, int alignment)
{
    static const byte zeros[16] = {};
    // The outer remainder turns a full step into none: at total 13 and alignment 4 the pad is 3,
    // at total 16 it is 0 rather than 4.
    const int pad = (alignment - wb.total % alignment) % alignment;
    wb_put_bytes(wb, zeros, pad);
}

// Element alignment of the data of a string or array type.
int data_alignment(int type)
{
    switch (type) {
    case qm_param_type_int_array:
        return (int)alignof(int);
    case qm_param_type_float_array:
        return (int)alignof(float);
    case qm_param_type_string_array:
    case qm_param_type_name_array:
        return (int)alignof(qm_param_string);
    default:
        return 1;
    }
}

// A nested list starts where its records keep their alignment in memory.
constexpr int nested_alignment = (int)alignof(qm_param_string);

// Writes one list and calls itself for nested ones. Each entry is a key size, a type, the key with
// its terminator and then the value; unserialize reads them in this same order, so the two must
// change together.
int serialize(qm_param_list *plist, write_buffer &wb)
{
    qm_param_enumerator key_enum;
    param_init_enumerator(&key_enum);
    qm_param_string key;
    int code;
    while ((code = param_get_next_key(plist, &key_enum, &key)) == 0) {
        // At most 255 characters leave room in name for the terminating zero.
        if (key.size >= 256)
            qm_return_error(qm_error_rangecheck);
        char name[256];
        std::memcpy(name, key.data, key.size);
        name[key.size] = 0;
        qm_param_typed_value value;
        value.type = qm_param_type_any;
        code = plist->procs->xfer_typed(plist, name, &value);
        if (code > 0)
            qm_return_error(qm_error_unknownerror);
        if (code < 0)
            return code;
        // The type indexes the size tables below, so it is checked first.
        if (value.type < 0 || value.type > qm_param_type_dict_int_keys)
            qm_return_error(qm_error_unknownerror);
        // The size counts the terminating zero, so even an empty key gives 1 and a size of 0 is
        // free to mark the end of the list.
        wb_put_word(wb, key.size + 1);
        wb_put_word(wb, (uint)value.type);
        wb_put_bytes(wb, name, (int)key.size + 1);
        switch (value.type) {
        case qm_param_type_null:
            break;
        case qm_param_type_bool:
        case qm_param_type_int:
        case qm_param_type_long:
        case qm_param_type_float:
            wb_put_bytes(wb, &value.value, qm_param_type_sizes[value.type]);
            break;
        case qm_param_type_string:
        case qm_param_type_name:
        case qm_param_type_int_array:
        case qm_param_type_float_array: {
            const qm_param_string &s = value.value.s;  // the shared data/size shape
            // The record goes out raw, with its size and a data pointer that means nothing to the
            // reader, which sets its own.
            wb_put_bytes(wb, &value.value, qm_param_type_sizes[value.type]);
            wb_put_alignment(wb, data_alignment(value.type));
            wb_put_bytes(wb, s.data, (int)(s.size * qm_param_type_base_sizes[value.type]));
            break;
        }
        case qm_param_type_string_array:
        case qm_param_type_name_array: {
            const qm_param_string_array &sa = value.value.sa;
            wb_put_bytes(wb, &value.value, qm_param_type_sizes[value.type]);
            wb_put_alignment(wb, data_alignment(value.type));
            // The element records go first as one block, then the characters of each string in the
            // same order with no padding between them.
            wb_put_bytes(wb, sa.data, (int)(sa.size * sizeof(qm_param_string)));
            for (unsigned i = 0; i < sa.size; ++i)
                wb_put_bytes(wb, sa.data[i].data, (int)sa.data[i].size);
            break;
        }
        default: {  // the dictionaries
            qm_param_dict &d = value.value.d;
            // Only the entry count is sent, not the record; the reader starts a new collection
            // from it.
            wb_put_word(wb, d.size);
            wb_put_alignment(wb, nested_alignment);
            // The nested list counts from 0 in the rest of the buffer. Its start is aligned here,
            // so offsets aligned within it are aligned in the outer list too.
            write_buffer sub = {wb.buf != nullptr ? wb.buf + wb.total : nullptr,
                                wb.buf != nullptr ? wb.size - wb.total : 0, 0};
            // The outer list has already outgrown the buffer, so the nested one is only counted.
            if (sub.size < 0)
                sub.buf = nullptr, sub.size = 0;
            code = serialize(d.list, sub);
            // Called before code is tested, so that the collection is ended when the nested list
            // fails as well; the nested error is the one returned.
            const int end = param_end_read_collection(plist, name, &d);
            if (code < 0)
                return code;
            if (end < 0)
                return end;
            wb.total += sub.total;
            break;
        }
        }
    }
    // A positive code is the normal end of the keys, a negative one an error.
    if (code < 0)
        return code;
    wb_put_word(wb, 0);
    return wb.total;
}

struct read_buffer {
    byte *base;
    int pos;
    int size;
};

// Reads seven bits a byte, lowest first, while the high bit is set: 0xac 0x02 gives 44 + (2 << 7)
// = 300. A sixth byte or the end of the data is a rangecheck.
int rb_get_word(read_buffer &rb, uint *pw)
{
    uint v = 0;
    for (int shift = 0;; shift += 7) {
        if (rb.pos >= rb.size || shift > 28)
            qm_return_error(qm_error_rangecheck);
        const byte b = rb.base[rb.pos++];
        v |= (uint)(b & 0x7f) << shift;
        if (!(b & 0x80))
            break;
    }
    *pw = v;
    return 0;
}

// n has 64 bits so that a count times an element size is compared in full before pos moves.
int rb_skip(read_buffer &rb, std::uint64_t n)
{
    if ((std::uint64_t)(rb.size - rb.pos) < n)
        qm_return_error(qm_error_rangecheck);
    rb.pos += (int)n;
    return 0;
}

// Counts from this list's own base, as the writer does, so both find the same padding.
int rb_align(read_buffer &rb, int alignment)
{
    return rb_skip(rb, (uint)((alignment - rb.pos % alignment) % alignment));
}

int unserialize(qm_param_list *plist, read_buffer &rb)
{
    for (;;) {
        uint key_size, type;
        int code = rb_get_word(rb, &key_size);
        if (code < 0)
            return code;
        if (key_size == 0)
            return 0;
        if ((code = rb_get_word(rb, &type)) < 0)
            return code;
        const char *key = (const char *)rb.base + rb.pos;
        if ((code = rb_skip(rb, key_size)) < 0)
            return code;
        // With the terminator checked, the key is used as a C string straight from the buffer.
        if (key[key_size - 1] != 0)
            qm_return_error(qm_error_rangecheck);
        if (type > qm_param_type_dict_int_keys)
            qm_return_error(qm_error_unknownerror);
        qm_param_typed_value value;
        value.type = (int)type;
        if (type == qm_param_type_dict || type == qm_param_type_dict_int_keys) {
            uint count;
            if ((code = rb_get_word(rb, &count)) < 0 || (code = rb_align(rb, nested_alignment)) < 0)
                return code;
            qm_param_dict d{};
            d.size = count;
            code = param_begin_write_collection(plist, key, &d,
                                                type == qm_param_type_dict_int_keys
                                                    ? qm_param_collection_dict_int_keys
                                                    : qm_param_collection_dict_any);
            if (code < 0)
                return code;
            // A fresh position of 0 matches the count the writer began the nested list with.
            read_buffer sub = {rb.base + rb.pos, 0, rb.size - rb.pos};
            code = unserialize(d.list, sub);
            if (code < 0) {
                // Ends the collection already begun; its result is dropped in favour of the first
                // error.
                param_end_write_collection(plist, key, &d);
                return code;
            }
            // sub.pos includes the nested list's closing zero, so reading resumes at the next
            // outer entry.
            rb.pos += sub.pos;
            code = param_end_write_collection(plist, key, &d);
            if (code < 0)
                return code;
            // The begin and end calls have stored the dictionary, so param_write_typed is skipped.
            continue;
        }
        const int vsize = qm_param_type_sizes[type];
        if (rb.size - rb.pos < vsize)
            qm_return_error(qm_error_rangecheck);
        std::memcpy(&value.value, rb.base + rb.pos, (size_t)vsize);
        rb.pos += vsize;
        switch (type) {
        case qm_param_type_string:
        case qm_param_type_name:
        case qm_param_type_int_array:
        case qm_param_type_float_array: {
            qm_param_string &s = value.value.s;
            if ((code = rb_align(rb, data_alignment((int)type))) < 0)
                return code;
            // Replaces the writer's stale pointer. The data stay in the buffer, which must
            // therefore outlive the param_write_typed call below.
            s.data = rb.base + rb.pos;
            s.persistent = false;
            if ((code = rb_skip(rb, (std::uint64_t)s.size * qm_param_type_base_sizes[type])) < 0)
                return code;
            break;
        }
        case qm_param_type_string_array:
        case qm_param_type_name_array: {
            qm_param_string_array &sa = value.value.sa;
            if ((code = rb_align(rb, data_alignment((int)type))) < 0)
                return code;
            qm_param_string *elts = (qm_param_string *)(rb.base + rb.pos);
            if ((code = rb_skip(rb, (std::uint64_t)sa.size * sizeof(qm_param_string))) < 0)
                return code;
            for (unsigned i = 0; i < sa.size; ++i) {
                qm_param_string e;
                // Each record is copied out, pointed at its characters and copied back, while
                // rb.pos walks through the strings that follow the block.
                std::memcpy(&e, &elts[i], sizeof e);
                e.data = rb.base + rb.pos;
                e.persistent = false;
                if ((code = rb_skip(rb, e.size)) < 0)
                    return code;
                std::memcpy(&elts[i], &e, sizeof e);
            }
            sa.data = elts;
            sa.persistent = false;
            break;
        }
        default:
            break;
        }
        code = param_write_typed(plist, key, &value);
        if (code < 0)
            return code;
    }
}

}  // namespace

int qm_param_list_serialize(qm_param_list *plist, byte *buf, int buf_size)
{
    // A null buffer or a size of 0 or less gives a pure count, so a caller can measure first, then
    // call again with enough room.
    write_buffer wb = {buf, buf != nullptr && buf_size > 0 ? buf_size : 0, 0};
    return serialize(plist, wb);
}

int qm_param_list_unserialize(qm_param_list *plist, byte *buf, int size)
{
    read_buffer rb = {buf, 0, size};
    const int code = unserialize(plist, rb);
    // The count includes the closing zero word; bytes after it are not read.
    return code < 0 ? code : rb.pos;
}
