// Binary tokens and binary object sequences.
//
// In a sequence, strings and names given by text are first recorded as
// placeholders (a null whose value holds the offset and kind); the string
// bytes are gathered after the objects into one area that grows only as the
// bytes arrive, and the placeholders become strings and names at the end.
// Dictionaries (an extension of the format) are recorded as markers and
// built last, each after the dictionaries it contains.
#include "psi/iscanbin.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "psi/ibnum.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/iutil.h"
#include "stream/stream.h"

namespace {

// Number format and minimum length (type byte included) of types 128-159.
const byte bin_token_num_formats[32] = {
    48,  176, 48, 176, 0, 128, 32, 160, 0, 0, 48, 176, 49, 0, 0, 0,
    128, 0,   0,  0,   0, 0,   0,  0,   0, 0, 0,  0,   0,  0, 0, 0,
};
// Bytes that must be buffered before the token can be looked at, indexed by type - 128. For types
// 142 to 144 this covers only the type byte and the length; the string itself is read afterwards
// in pieces.
const byte bin_token_bytes[32] = {
    4, 4, 4, 4, 5, 5, 3, 3, 2, 2, 5, 5, 5, 2, 2, 3, 3, 2, 2, 2, 2, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// Sequence object types.
enum {
    // These are the low 7 bits of an object's first byte; bit 7 is the executable flag. A type
    // byte of 131 is therefore 3 with the flag set, an executable name.
    bs_null = 0,
    bs_integer = 1,
    bs_real = 2,
    bs_name = 3,
    bs_boolean = 4,
    bs_string = 5,
    bs_eval_name = 6,
    bs_array = 9,
    bs_mark = 10,
    bs_dictionary = 15,
};

// Placeholders: a null with this bit in its value, the offset in the low
// 32 bits and the kind in bits 32-33.
constexpr uint64_t pending_bit = uint64_t(1) << 63;
// The kind must fit the two bits that finish_objects masks out of the placeholder.
enum { pend_string = 0, pend_name = 1, pend_eval_name = 2 };

// The byte length goes into the size field of the null. A literal name of 3 bytes at offset 40
// gets size 3 and the value pending_bit | 1 << 32 | 40.
inline void make_pending(ref *pref, unsigned kind, unsigned len, unsigned long offset, bool exec)
{
    make_tasv(pref, t_null, exec ? a_executable : 0, len);
    pref->value.bits = pending_bit | (uint64_t(kind) << 32) | uint64_t(uint32_t(offset));
}
inline bool is_pending(const ref *pref)
{
    return r_has_type(pref, t_null) && (pref->value.bits & pending_bit);
}

// The write attribute matters because an evaluated name can put a real mixed array among the
// objects before build_dicts runs. Such an array is read-only and must not be taken for a marker.
inline bool is_dict_marker(const ref *pref)
{
    return r_has_type(pref, t_mixedarray) && (pref->type_attrs & a_write);
}

// Callers deal with INTC and CALLC first; either one arriving here would end the token with
// ioerror instead of suspending it. End of data inside a token is a syntax error.
int fill_status_error(int f)
{
    if (f == EOFC)
        return qm_error_syntaxerror;
    return qm_error_ioerror;
}

// Keeps a text that is already there, so the more exact one from scan_bin_get_name survives. This
// relies on scan_binary_token clearing the text at the start of each token.
void token_error(scanner_state *st, int type)
{
    if (st->s_error_text[0] == 0)
        std::snprintf(st->s_error_text, sizeof(st->s_error_text), "binary token, type=%d", type);
}

// Suspends with a continuation.
int suspend(scanner_state *st, scan_bin_cont_t cont)
{
    // Whatever the continuation needs must already be in the binary state, since the locals of the
    // suspended call are gone when it runs.
    st->s_ss.binary.cont = cont;
    st->s_scan_type = scanning_binary;
    return scan_Refill;
}

unsigned current_space(const qm_scan_context *ctx) { return ctx->dmem->current_space; }
unsigned new_mask(const qm_scan_context *ctx) { return ctx->dmem->new_mask; }

// The names array of an allocator (kept as a ref in its slot).
bool names_array_of(qm_ref_memory *imem, ref *parr)
{
    // A missing allocator or a slot that holds no array both give false, which scan_bin_get_name
    // reports as an undefined name.
    if (imem == nullptr)
        return false;
    static_assert(sizeof(imem->names_array) == sizeof(ref), "the names-array slot holds a ref");
    std::memcpy(static_cast<void *>(parr), &imem->names_array, sizeof(ref));
    return r_is_array(parr);
}

}  // namespace

// Reads the type, count and length from the binary state, so they must be stored before a failure
// is reported. While the long header is still incomplete, count and length are printed as 0.
void scan_bos_error(scanner_state *st, const char *msg)
{
    const scan_binary_state &bs = st->s_ss.binary;
    std::snprintf(st->s_error_text, sizeof(st->s_error_text),
                  "bin obj seq, type=%d, elements=%u, size=%lu, %s", bs.token_type, bs.top_size,
                  bs.lsize, msg);
}

// Table word 0 selects the names array of the global allocator, any other value that of the local
// one. A missing table, an index past its end and an entry that is not a name all end as
// undefined.
int scan_bin_get_name(qm_scan_context *ctx, scanner_state *st, unsigned index, ref *pref,
                      int table_word)
{
    ref names;
    qm_ref_memory *imem = table_word == 0 ? ctx->dmem->spaces.memories.named.global
                                          : ctx->dmem->spaces.memories.named.local;
    if (!names_array_of(imem, &names) || index >= r_size(&names) ||
        array_get(ctx->dmem->current, &names, long(index), pref) < 0 || !r_has_type(pref, t_name)) {
        // The error is reported as a name made of the table and the index, for example user7 for
        // index 7 with a non-zero table word.
        std::snprintf(st->s_error_text, sizeof(st->s_error_text), "%s%u",
                      table_word == 0 ? "system" : "user", index);
        st->s_error_is_name = true;
        qm_return_error(qm_error_undefined);
    }
    return 0;
}

// ---- Single tokens ------------------------------------------------------------------

int scan_bin_string_continue(qm_scan_context *, stream *s, ref *pref, scanner_state *st)
{
    // Serves both as the first call and as the continuation: bs.index counts the bytes copied so
    // far, so a resumed call goes on at that byte. An empty string leaves the loop at once without
    // asking for input.
    scan_binary_state &bs = st->s_ss.binary;
    const unsigned size = r_size(&bs.bin_array);
    for (;;) {
        const unsigned want = size - bs.index;
        unsigned n = sbufavailable(s);
        // Bytes beyond the string belong to the next token and must stay in the buffer.
        if (n > want)
            n = want;
        std::memcpy(bs.bin_array.value.bytes + bs.index, sbufptr(s), n);
        sbufskip(s, n);
        bs.index += n;
        if (bs.index == size)
            break;
        const int f = scan_fill_buffer(s);
        if (f == 0)
            continue;
        if (f == INTC || f == CALLC)
            return suspend(st, scan_bin_string_continue);
        token_error(st, bs.token_type);
        make_null(&bs.bin_array);
        return fill_status_error(f);
    }
    ref_assign(pref, &bs.bin_array);
    // The result now belongs to the caller; the state drops its own reference.
    make_null(&bs.bin_array);
    return 0;
}

int scan_bin_num_array_continue(qm_scan_context *, stream *s, ref *pref, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    const unsigned count = r_size(&bs.bin_array);
    const unsigned nbytes = encoded_number_bytes(bs.num_format);
    // An element is consumed only when all its bytes are buffered, so a suspension falls between
    // elements and bs.index alone is enough to resume.
    while (bs.index < count) {
        if (sbufavailable(s) < nbytes) {
            const int f = scan_ensure_buffer(s, nbytes);
            if (f == INTC || f == CALLC)
                return suspend(st, scan_bin_num_array_continue);
            if (f != 0) {
                token_error(st, bs.token_type);
                make_null(&bs.bin_array);
                return fill_status_error(f);
            }
        }
        ref *elt = bs.bin_array.value.refs + bs.index;
        const int code = sdecode_number(sbufptr(s), bs.num_format, elt);
        if (code < 0) {
            // A failed decode may have left the element half written; it is made a null again
            // before the array is dropped.
            make_null(elt);
            token_error(st, bs.token_type);
            make_null(&bs.bin_array);
            return code;
        }
        sbufskip(s, nbytes);
        ++bs.index;
    }
    ref_assign(pref, &bs.bin_array);
    make_null(&bs.bin_array);
    return 0;
}

namespace {

int scan_bos(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *st);

// Expects the fixed part of the token in the buffer and skips it only once it has been accepted.
// Besides 0 and errors it can return scan_Refill, from type 137 directly or from the string and
// number array readers.
int scan_single(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *st, int type)
{
    scan_binary_state &bs = st->s_ss.binary;
    const int fmt = bin_token_num_formats[type - 128];
    const unsigned min_len = bin_token_bytes[type - 128];
    const byte *p = sbufptr(s);  // the type byte
    int code;

    switch (type) {
    case 132:
    case 133:
    case 134:
    case 135:
    case 138:
    case 139:
    case 140:
        code = sdecode_number(p + 1, fmt, pref);
        if (code < 0)
            return code;
        sbufskip(s, min_len);
        return 0;
    case 136:
        // The byte is signed: 0xff gives -1, 0x80 gives -128.
        make_int(pref, static_cast<int8_t>(p[1]));
        sbufskip(s, 2);
        return 0;
    case 137: {
        const int r = p[1];
        // The number format comes from the data and is checked before use. Bit 7 is left out of
        // the comparison: 177 passes as 49, while 178 fails as 50.
        if ((r & 127) > 49)
            qm_return_error(qm_error_syntaxerror);
        const unsigned nbytes = encoded_number_bytes(r);
        const int f = scan_ensure_buffer(s, 2 + nbytes);
        // Nothing has been consumed yet, so no continuation is set: the next scan starts again
        // from the type byte.
        if (f == INTC || f == CALLC)
            return scan_Refill;
        if (f != 0)
            return fill_status_error(f);
        // The pointer is fetched again because a refill may have moved the buffered bytes.
        p = sbufptr(s);
        code = sdecode_number(p + 2, r, pref);
        if (code < 0)
            return code;
        sbufskip(s, 2 + nbytes);
        return 0;
    }
    case 141:
        if (p[1] > 1)
            qm_return_error(qm_error_syntaxerror);
        make_bool(pref, p[1] != 0);
        sbufskip(s, 2);
        return 0;
    case 142:
    case 143:
    case 144: {
        const unsigned len = type == 142 ? p[1] : sdecodeushort(p + 1, fmt);
        sbufskip(s, min_len);
        // Needs the whole string in the buffer; a string that is only partly there is copied like
        // any other. The pointer is taken before the bytes are skipped.
        if (s->foreign && sbufavailable(s) >= len) {
            // The bytes stay where they are.
            make_const_string(pref, a_all | avm_foreign, len, sbufptr(s));
            sbufskip(s, len);
            return 0;
        }
        code = qm_alloc_string_ref(ctx->dmem->current, &bs.bin_array, a_all | new_mask(ctx), len,
                                   "string token");
        if (code < 0)
            return code;
        bs.index = 0;
        return scan_bin_string_continue(ctx, s, pref, st);
    }
    case 145:
    case 146:
    case 147:
    case 148:
        // 145 and 146 use the global table, 147 and 148 the local one. Within each pair the even
        // type gives the executable name.
        code = scan_bin_get_name(ctx, st, p[1], pref, type < 147 ? 0 : 1);
        if (code < 0)
            return code;
        if (type == 146 || type == 148)
            r_set_attrs(pref, a_executable);
        sbufskip(s, 2);
        return 0;
    case 149: {
        const int r = p[1];
        if ((r & 127) > 49)
            qm_return_error(qm_error_syntaxerror);
        // The element count is decoded with the array's own format byte r, so it follows the same
        // byte order as the elements.
        const unsigned count = sdecodeushort(p + 2, r);
        sbufskip(s, 4);
        code = qm_alloc_ref_array(ctx->dmem->current, &bs.bin_array, a_all | new_mask(ctx), count,
                                  "number array token");
        if (code < 0)
            return code;
        // The scan can be suspended with only some elements read, so the rest must already be
        // valid refs.
        refset_null_new(bs.bin_array.value.refs, count, new_mask(ctx));
        bs.num_format = r;
        bs.index = 0;
        return scan_bin_num_array_continue(ctx, s, pref, st);
    }
    default:
        qm_return_error(qm_error_syntaxerror);
    }
}

}  // namespace

// Entry for a token whose type byte, 128 to 159, is buffered but unread; the tables are indexed by
// type - 128, so a smaller value must not get here. The binary state is reset on each entry, which
// is why a token that starts over after a refill loses nothing.
int scan_binary_token(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    const int type = sbufptr(s)[0];
    std::memset(static_cast<void *>(&bs), 0, sizeof(bs));
    make_null(&bs.bin_array);
    bs.token_type = type;
    st->s_error_text[0] = 0;
    st->s_error_is_name = false;
    // Types 150 to 159 have no meaning here. The byte is consumed before the error, so a later
    // scan does not meet it again.
    if (type > 149) {
        sbufskip(s, 1);
        token_error(st, type);
        qm_return_error(qm_error_syntaxerror);
    }
    // The fixed part must be in the buffer; the type byte stays unread
    // until it is.
    const int f = scan_ensure_buffer(s, bin_token_bytes[type - 128]);
    if (f == INTC || f == CALLC)
        return scan_Refill;
    int code;
    if (f != 0) {
        code = fill_status_error(f);
    } else if (type <= 131) {
        return scan_bos(ctx, s, pref, st);
    } else {
        code = scan_single(ctx, s, pref, st, type);
    }
    // scan_Refill is positive and passes through without an error text.
    if (code < 0)
        token_error(st, type);
    return code;
}

// ---- Binary object sequences ----------------------------------------------------

namespace {

int bos_fail(scanner_state *st, int code, const char *msg)
{
    // Unlike token_error this replaces any earlier text. Code that has set a more exact one
    // returns its error directly instead.
    scan_bos_error(st, msg);
    make_null(&st->s_ss.binary.bin_array);
    return code;
}

int scan_bos(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    const byte *p = sbufptr(s);
    const int fmt = bin_token_num_formats[bs.token_type - 128];
    unsigned hlen;
    unsigned top_size;
    unsigned long lsize;
    // A non-zero second byte is the object count of a 4-byte header with a 16-bit length. Zero
    // announces an 8-byte header with a 16-bit count and a 32-bit length.
    if (p[1] != 0) {
        hlen = 4;
        top_size = p[1];
        lsize = sdecodeushort(p + 2, fmt);
    } else {
        const int f = scan_ensure_buffer(s, 8);
        if (f == INTC || f == CALLC)
            return scan_Refill;
        if (f != 0) {
            scan_bos_error(st, "sequence too short");
            return fill_status_error(f);
        }
        p = sbufptr(s);
        hlen = 8;
        top_size = sdecodeushort(p + 2, fmt);
        lsize = uint32_t(sdecodeint32(p + 4, fmt));
    }
    bs.num_format = fmt;
    bs.top_size = top_size;
    bs.lsize = lsize;
    // The first test keeps the subtraction from wrapping. With a 4-byte header and a length of 20,
    // 16 bytes remain, room for 2 objects, so a count of 3 is refused.
    if (lsize < hlen || (lsize - hlen) / 8 < top_size)
        return bos_fail(st, qm_error_syntaxerror, "sequence too short");
    // Check the top-level objects already in the buffer before allocating.
    {
        // Only whole buffered objects are counted. This is an early test of two fields;
        // decode_object checks every object in full, and it is there that types 7 and 8 are
        // refused.
        const unsigned avail = (sbufavailable(s) - hlen) / 8;
        for (unsigned k = 0; k < top_size && k < avail; ++k) {
            const byte *q = p + hlen + 8 * k;
            const int otype = q[0] & 127;
            if (otype > bs_mark && otype != bs_dictionary)
                return bos_fail(st, qm_error_syntaxerror, "invalid object type");
            if (q[1] != 0)
                return bos_fail(st, qm_error_syntaxerror, "non-zero unused field");
        }
    }
    bs.size = lsize - hlen;
    // A ref array's size is 16 bits: the objects of a sequence are limited to that.
    unsigned long nobjs = bs.size / 8;
    // How much of the data is objects and how much is string bytes is not known yet, so the array
    // is sized as if all were objects: 40 bytes give 5 refs. The count of top-level objects fits
    // even after capping, as it is itself at most 16 bits. The surplus is given back in
    // scan_bos_continue.
    if (nobjs > 0xffff)
        nobjs = 0xffff;
    int code = qm_alloc_ref_array(ctx->dmem->current, &bs.bin_array,
                                  a_all | a_executable | new_mask(ctx), unsigned(nobjs),
                                  "binary object sequence(objects)");
    if (code < 0)
        return bos_fail(st, code, "VMerror");
    refset_null_new(bs.bin_array.value.refs, unsigned(nobjs), new_mask(ctx));
    // From here on bytes of the token are consumed, so a refill can no longer restart it and must
    // go through a continuation.
    sbufskip(s, hlen);
    bs.index = 0;
    // Only the top-level objects are known to exist at first; arrays and dictionaries raise this
    // bound as they are decoded.
    bs.max_array_index = top_size;
    bs.min_string_index = bs.size > 0xffffffffu ? 0xffffffffu : unsigned(bs.size);
    bs.str_base = nullptr;
    bs.has_dicts = false;
    return scan_bos_continue(ctx, s, pref, st);
}

// Decodes one object of the sequence into *op.
int decode_object(qm_scan_context *ctx, scanner_state *st, const byte *q, ref *op)
{
    scan_binary_state &bs = st->s_ss.binary;
    const int fmt = bs.num_format;
    const int otype = q[0] & 127;
    const bool exec = (q[0] & 128) != 0;
    const unsigned osize = sdecodeushort(q + 2, fmt);
    const int32_t value = sdecodeint32(q + 4, fmt);
    // Offsets and name indexes use the unsigned form, integers and scaled reals the signed one.
    const uint32_t uvalue = uint32_t(value);
    if (q[1] != 0)
        return bos_fail(st, qm_error_syntaxerror, "non-zero unused field");
    int code;
    switch (otype) {
    case bs_null:
        if (osize != 0 || value != 0)
            return bos_fail(st, qm_error_syntaxerror, "non-zero unused field");
        make_null(op);
        break;
    case bs_integer:
        if (osize != 0)
            return bos_fail(st, qm_error_syntaxerror, "non-zero unused field");
        make_int(op, value);
        break;
    case bs_real:
        if (osize == 0) {
            float f;
            code = sdecode_float(q + 4, fmt, &f);
            if (code < 0)
                return bos_fail(st, code, "invalid real number");
            make_real(op, f);
        } else if (osize <= 31) {
            // Here the size field is a scale, 1 to 31, and the value a scaled integer. The product
            // is formed in double, which holds all 32 bits of the value, and is rounded once to
            // float.
            make_real(op, static_cast<float>(double(value) * binary_scale[osize]));
        } else {
            return bos_fail(st, qm_error_syntaxerror, "invalid number format");
        }
        break;
    case bs_boolean:
        if (osize != 0)
            return bos_fail(st, qm_error_syntaxerror, "non-zero unused field");
        make_bool(op, value != 0);
        break;
    case bs_mark:
        if (osize != 0 || value != 0)
            return bos_fail(st, qm_error_syntaxerror, "non-zero unused field");
        make_mark(op);
        break;
    case bs_name:
    case bs_eval_name:
        // For names, sizes 0 and 0xffff are not text lengths: the value is then an index into the
        // local table (0) or the global table (0xffff).
        if (osize == 0 || osize == 0xffff) {
            code = scan_bin_get_name(ctx, st, uvalue, op, osize == 0 ? 1 : 0);
            // Returned without bos_fail, which would overwrite the name text left by
            // scan_bin_get_name.
            if (code < 0)
                return code;
            r_set_attrs(op, a_executable);
            if (otype == bs_eval_name)
                r_set_attrs(op, a_read | a_execute);  // looked up in the name pass
            break;
        }
        [[fallthrough]];
    case bs_string:
        if (osize == 0) {
            make_tasv(op, t_string, a_all | current_space(ctx) | (exec ? a_executable : 0), 0);
            break;
        }
        // A string must start after all objects known so far and end within the sequence: with 3
        // known objects the lowest offset is 24. The 64-bit sums cannot wrap. With the array check
        // below, this keeps max_array_index * 8 at or under min_string_index, so no byte is read
        // both as object and as text.
        if (uvalue < uint64_t(bs.max_array_index) * 8 || uint64_t(uvalue) + osize > bs.size)
            return bos_fail(st, qm_error_syntaxerror, "invalid string offset");
        if (uvalue < bs.min_string_index)
            bs.min_string_index = uvalue;
        // The string bytes have not arrived yet, so only their place is recorded. A name to be
        // evaluated is always made executable.
        make_pending(op,
                     otype == bs_string ? pend_string
                     : otype == bs_name ? pend_name
                                        : pend_eval_name,
                     osize, uvalue, otype == bs_eval_name || exec);
        break;
    case bs_array:
    case bs_dictionary: {
        // The elements must lie on an object boundary and end before the lowest string. Offset 16
        // with 3 elements covers objects 2 to 4 and ends at byte 40.
        if ((uvalue & 7) != 0 || uint64_t(uvalue) + uint64_t(osize) * 8 > bs.min_string_index)
            return bos_fail(st, qm_error_syntaxerror, "bad array offset");
        const unsigned first = uvalue / 8;
        // The byte check has already kept the range inside the sequence, so this fails only when
        // the array was capped at 65535 objects.
        if (uint64_t(first) + osize > r_size(&bs.bin_array))
            return bos_fail(st, qm_error_limitcheck, "bad array offset");
        // Length 1 refers to another dictionary; any other length counts keys and values together
        // and must be even.
        if (otype == bs_dictionary && osize != 1 && (osize & 1) != 0)
            return bos_fail(st, qm_error_syntaxerror, "odd dictionary length");
        ref *elts = bs.bin_array.value.refs + first;
        if (otype == bs_array) {
            // The array shares the storage of the sequence rather than copying it. Its elements
            // may still be undecoded and are filled in later, in place.
            make_array(op, a_all | current_space(ctx) | (exec ? a_executable : 0), osize, elts);
        } else {
            // A marker: a mixed array (of full refs) with write access,
            // which no packed array has.
            make_packed_array(op, t_mixedarray, a_write | (exec ? a_executable : 0), osize,
                              reinterpret_cast<const ref_packed *>(elts));
            bs.has_dicts = true;
        }
        // Raising the bound extends the loop in scan_bos_continue, so objects that are referred to
        // get decoded in their turn. Offset 16 with 3 elements raises it to at least 5.
        if (first + osize > bs.max_array_index)
            bs.max_array_index = first + osize;
        break;
    }
    default:
        return bos_fail(st, qm_error_syntaxerror, "invalid object type");
    }
    return 0;
}

// Builds the dictionaries of the markers, each after those it contains.
int build_dicts(qm_scan_context *ctx, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    ref *const elts = bs.bin_array.value.refs;
    const unsigned n = bs.max_array_index;
    std::vector<byte> state(n, 0);       // 0 not begun, 1 in progress, 2 done
    std::vector<unsigned> cursor(n, 0);  // next element of a marker to check
    std::vector<unsigned> stack;
    // A depth-first walk with its own stack, so deep nesting does not use up the call stack. The
    // order matters: a pair entered while its value was still a marker would put the marker into
    // the dictionary.
    for (unsigned m = 0; m < n; ++m) {
        if (!is_dict_marker(&elts[m]) || state[m] == 2)
            continue;
        stack.push_back(m);
        while (!stack.empty()) {
            const unsigned t = stack.back();
            ref *mk = &elts[t];
            state[t] = 1;
            // The marker points into elts, so the difference is an element index. decode_object
            // raised max_array_index past the marker's last element, which keeps every index below
            // n.
            const unsigned first = unsigned(reinterpret_cast<const ref *>(mk->value.packed) - elts);
            const unsigned len = r_size(mk);
            bool pushed = false;
            while (cursor[t] < len) {
                const unsigned d = first + cursor[t];
                // Only direct elements are followed. A marker inside an array needs no ordering,
                // because the array shares this storage and sees the dictionary once the outer
                // loop has built it.
                if (is_dict_marker(&elts[d]) && state[d] != 2) {
                    // In progress means the element is an ancestor on the stack or the marker
                    // itself. If object 0 contains object 5 and object 5 contains object 0, the
                    // second visit to 0 ends here.
                    if (state[d] == 1)
                        return bos_fail(st, qm_error_syntaxerror, "circular dictionary");
                    // The cursor stays on this element. When the marker is looked at again, the
                    // element is done and the scan moves on from there.
                    stack.push_back(d);
                    pushed = true;
                    break;
                }
                ++cursor[t];
            }
            if (pushed)
                continue;
            const bool exec = r_is_executable(mk);
            ref result;
            if (len == 1) {
                // A marker in this place has been replaced by its dictionary by now, so anything
                // else is not a valid reference. Both objects then denote the same dictionary.
                if (!r_has_type(&elts[first], t_dictionary))
                    return bos_fail(st, qm_error_syntaxerror, "invalid dictionary reference");
                ref_assign(&result, &elts[first]);
            } else {
                int code = dict_alloc(ctx->dmem->current, len / 2, &result);
                if (code < 0)
                    return bos_fail(st, code, "VMerror");
                // The last pair first, so that the first of two equal keys wins.
                for (unsigned k = len; k >= 2; k -= 2) {
                    // With 4 elements, k = 4 enters elements 2 and 3, then k = 2 enters 0 and 1,
                    // overwriting an equal key.
                    code = dict_put(&result, &elts[first + k - 2], &elts[first + k - 1], nullptr);
                    if (code < 0)
                        return bos_fail(st, code, "invalid dictionary entry");
                }
            }
            r_store_attrs(&result, a_executable, exec ? a_executable : 0);
            // Replacing the marker in place is what lets containing arrays and dictionaries built
            // later see the finished dictionary.
            ref_assign(mk, &result);
            r_set_attrs(mk, new_mask(ctx));
            state[t] = 2;
            stack.pop_back();
        }
    }
    return 0;
}

// Placeholders become strings and names; evaluated names take their values.
int finish_objects(qm_scan_context *ctx, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    ref *const elts = bs.bin_array.value.refs;
    // Runs only when all string bytes are in: the area may move while it grows, so strings can
    // point into it only now.
    for (unsigned i = 0; i < bs.max_array_index; ++i) {
        ref *op = &elts[i];
        if (is_pending(op)) {
            // The mask drops the pending bit. Kind, offset, length and flag are all read before op
            // is overwritten.
            const unsigned kind = unsigned(op->value.bits >> 32) & 3;
            const unsigned offset = uint32_t(op->value.bits);
            const unsigned len = r_size(op);
            const bool exec = r_is_executable(op);
            // The area begins at min_string_index: with that at 40, offset 52 is byte 12 of the
            // area.
            byte *data = bs.str_base + (offset - bs.min_string_index);
            if (kind == pend_string) {
                make_string(op,
                            a_all | current_space(ctx) | (exec ? a_executable : 0) | new_mask(ctx),
                            len, data);
                continue;
            }
            int code = names_ref(ctx->nt, data, len, op, 1);
            if (code < 0)
                return bos_fail(st, code, "invalid name");
            if (exec)
                r_set_attrs(op, a_executable);
            if (kind == pend_eval_name)
                r_set_attrs(op, a_read | a_execute);
        }
        // On a name the read attribute means "evaluate"; it is set for table names in
        // decode_object and for text names just above. It is cleared first, so the lookup and the
        // error object get a plain name. A value that is itself a name is not looked up again.
        if (r_has_type(op, t_name) && r_has_attr(op, a_read)) {
            r_clear_attrs(op, a_read | a_execute);
            const ref *pvalue = ctx->lookup_name != nullptr ? ctx->lookup_name(ctx, op) : nullptr;
            if (pvalue == nullptr) {
                ref_assign(&st->s_error_object, op);
                return bos_fail(st, qm_error_undefined, "undefined name");
            }
            // The sequence lies in the current space and may not refer to an object of a higher
            // one.
            if (r_space(pvalue) > current_space(ctx))
                return bos_fail(st, qm_error_invalidaccess, "invalid access");
            ref_assign(op, pvalue);
            r_set_attrs(op, new_mask(ctx));
        }
    }
    // Left to the end because keys and values may themselves be strings or evaluated names that
    // this loop has just completed.
    if (bs.has_dicts) {
        int code = build_dicts(ctx, st);
        if (code < 0)
            return code;
    }
    return 0;
}

}  // namespace

int scan_bos_continue(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    // The bound can grow during the loop, when decode_object meets an array or dictionary that
    // reaches further.
    while (bs.index < bs.max_array_index) {
        if (sbufavailable(s) < 8) {
            const int f = scan_ensure_buffer(s, 8);
            if (f == INTC || f == CALLC)
                return suspend(st, scan_bos_continue);
            if (f != 0)
                return bos_fail(st, fill_status_error(f), "sequence too short");
        }
        const int code = decode_object(ctx, st, sbufptr(s), bs.bin_array.value.refs + bs.index);
        if (code < 0)
            return code;
        sbufskip(s, 8);
        ++bs.index;
    }
    // All objects decoded: the bytes up to the end of the sequence follow.
    int code = qm_resize_ref_array(ctx->dmem->current, &bs.bin_array, bs.max_array_index);
    if (code < 0)
        return bos_fail(st, code, "internal error");
    // The meaning of index changes from objects to bytes, so later suspensions must use
    // scan_bos_string_continue. With 5 objects it becomes 40.
    bs.index = bs.max_array_index * 8;  // byte offset reached in the sequence
    return scan_bos_string_continue(ctx, s, pref, st);
}

int scan_bos_string_continue(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *st)
{
    scan_binary_state &bs = st->s_ss.binary;
    qm_memory_t *mem = ctx->dmem->current;
    while (bs.index < bs.size) {
        unsigned long want = bs.size - bs.index;
        unsigned n = sbufavailable(s);
        if (n == 0) {
            const int f = scan_fill_buffer(s);
            if (f == INTC || f == CALLC)
                return suspend(st, scan_bos_string_continue);
            if (f != 0)
                return bos_fail(st, fill_status_error(f), "sequence too short");
            continue;
        }
        // Bytes after the sequence belong to the next token.
        if (n > want)
            n = unsigned(want);
        // Bytes before the first string are skipped; the others are kept.
        unsigned skip = 0;
        // At index 40 with the first string at 44 and 10 bytes buffered, 4 are skipped and 6 kept,
        // starting at byte 0 of the area.
        if (bs.index < bs.min_string_index) {
            const unsigned long gap = bs.min_string_index - bs.index;
            skip = gap < n ? unsigned(gap) : n;
        }
        const unsigned keep = n - skip;
        if (keep != 0) {
            const unsigned long have = bs.index + skip - bs.min_string_index;
            // The area grows with the bytes that have arrived.
            const unsigned long need = have + keep;
            const unsigned long cur = bs.str_base == nullptr ? 0 : bs.str_cap;
            // The size doubles from 256 up to the total: a total of 1000 bytes arriving in small
            // pieces gives 256, 512, 1000. The cap never falls below need, because n was limited
            // to the end of the sequence.
            if (need > cur) {
                unsigned long grow = cur < 256 ? 256 : cur * 2;
                if (grow < need)
                    grow = need;
                const unsigned long total = bs.size - bs.min_string_index;
                if (grow > total)
                    grow = total;
                if (grow > 0xffffffffu)
                    return bos_fail(st, qm_error_limitcheck, "string area too large");
                byte *data = bs.str_base == nullptr
                                 ? qm_alloc_string(mem, unsigned(grow), "bos strings")
                                 : qm_resize_string(mem, bs.str_base, unsigned(cur), unsigned(grow),
                                                    "scan_bos_resize");
                if (data == nullptr)
                    return bos_fail(st, qm_error_VMerror, "VMerror");
                // Resizing may return a new address. Nothing else holds the old one, as the
                // placeholders store offsets.
                bs.str_base = data;
                bs.str_cap = grow;
            }
            std::memcpy(bs.str_base + have, sbufptr(s) + skip, keep);
        }
        sbufskip(s, n);
        bs.index += n;
    }
    int code = finish_objects(ctx, st);
    if (code < 0)
        return code;
    ref_assign(pref, &bs.bin_array);
    // Only the top-level objects show in the result. The nested ones stay in the same storage
    // behind them, reached through the arrays that point there.
    r_set_size(pref, bs.top_size);
    make_null(&bs.bin_array);
    bs.str_base = nullptr;
    return scan_BOS;
}
