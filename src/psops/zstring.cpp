// String operators: string, .bytestring, search, anchorsearch, .namestring,
// .stringbreak, .stringmatch.
#include <cstring>

#include "base/utils.h"
#include "psi/iname.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "psops/zlang_ops.h"

namespace {

// int .bytestring bytestring
int zbytestring(i_ctx_t *i_ctx_p)
{
    // Only the sign is checked here, so the 65535 limit of string does not apply and the allocator
    // decides how large the object may be.
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    const unsigned size = unsigned(op->value.intval);
    byte *data = qm_alloc_bytes(imemory, size, "bytestring");
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    if (size != 0)
        std::memset(data, 0, size);
    // The new object takes the integer's stack slot, with full access and the space attribute of
    // the current memory.
    make_astruct(op, a_all | imemory_space(iimemory), data);
    return 0;
}

// string seek anchorsearch post match true   or   string seek anchorsearch string false
int zanchorsearch(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_read_type(*op, t_string);
    check_read_type(*op1, t_string);
    const unsigned size = r_size(op);
    // The length test comes first so that memcmp cannot read past the end of the searched string.
    // An empty seek matches at once.
    if (size <= r_size(op1) &&
        (size == 0 || std::memcmp(op1->value.bytes, op->value.bytes, size) == 0)) {
        // op0 keeps the slot of seek while push moves op to the new top. The match is copied from
        // op1 before op1 is advanced: (abcd) (ab) gives the match (ab), and post becomes (cd) with
        // size 4 - 2 = 2.
        os_ptr op0 = op;
        push(1);
        ref_assign(op0, op1);
        r_set_size(op0, size);
        op1->value.bytes += size;
        r_dec_size(op1, size);
        make_true(op);
    } else {
        make_false(op);
    }
    return 0;
}

// string seek search post match pre true   or   string seek search string false
int zsearch(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_read_type(*op, t_string);
    check_read_type(*op1, t_string);
    const unsigned size = r_size(op);
    const unsigned len = r_size(op1);
    // This test also keeps len - size below from wrapping round, since both are unsigned.
    if (size > len) {
        make_false(op);
        return 0;
    }
    const byte *base = op1->value.const_bytes;
    const byte *pat = op->value.const_bytes;
    unsigned pos = 0;
    // The last start tried is len - size: for (hello) (ll) that is 5 - 2 = 3, and the loop stops
    // at pos 2. An empty seek skips the loop and matches at pos 0.
    if (size != 0) {
        for (;; ++pos) {
            if (pos > len - size) {
                make_false(op);
                return 0;
            }
            if (base[pos] == pat[0] && (size == 1 || std::memcmp(base + pos, pat, size) == 0))
                break;
        }
    }
    // Room for the two extra results is checked before an operand is altered, so an overflow
    // leaves both as they were.
    check_ostack(2);
    // Keeps the original string, because op1 becomes post before match and pre are cut. With
    // (hello) (ll) and pos 2, post is the 5 - 2 - 2 = 1 byte (o), match is 2 bytes at offset 2 and
    // pre is the first 2 bytes. All three share the original's bytes.
    ref whole;
    ref_assign(&whole, op1);
    // post
    op1->value.bytes += pos + size;
    r_set_size(op1, len - pos - size);
    // match
    ref_assign(op, &whole);
    op->value.bytes += pos;
    r_set_size(op, size);
    push(2);
    // pre
    ref_assign(op - 1, &whole);
    r_set_size(op - 1, pos);
    make_true(op);
    return 0;
}

// name .namestring string
int znamestring(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_name);
    names_string_ref(the_name_table(imemory), op, op);
    return 0;
}

// string chars .stringbreak int|null
int zstringbreak(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_read_type(op[-1], t_string);
    check_read_type(*op, t_string);
    const unsigned n = r_size(op);
    // The result is the lowest index whose byte occurs in chars: (a.b) (b.) gives 1, whatever the
    // order within chars. Empty chars give null.
    if (n != 0) {
        for (unsigned i = 0; i < r_size(op - 1); ++i) {
            if (std::memchr(op->value.const_bytes, op[-1].value.const_bytes[i], n) != nullptr) {
                make_int(op - 1, int32_t(i));
                pop(1);
                return 0;
            }
        }
    }
    make_null(op - 1);
    pop(1);
    return 0;
}

// string|name pattern .stringmatch bool
int zstringmatch(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_read_type(*op, t_string);
    bool result = false;
    switch (r_type(op1)) {
    case t_string:
        check_read(*op1);
        result = string_match(op1->value.const_bytes, r_size(op1), op->value.const_bytes,
                              r_size(op), nullptr);
        break;
    case t_name: {
        ref s;
        names_string_ref(the_name_table(imemory), op1, &s);
        result = string_match(s.value.const_bytes, r_size(&s), op->value.const_bytes, r_size(op),
                              nullptr);
        break;
    }
    default:
        // An object of another type has no text to compare, so it matches only the one-character
        // pattern *.
        result = r_size(op) == 1 && op->value.const_bytes[0] == '*';
        break;
    }
    make_bool(op1, result);
    pop(1);
    return 0;
}

}  // namespace

// int string string
int zstring(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    // A length of 65535 is still accepted; 65536 is limitcheck, whereas a negative length is
    // rangecheck.
    if (op->value.intval > 0xffff)
        qm_return_error(qm_error_limitcheck);
    const unsigned size = unsigned(op->value.intval);
    // Built in a local ref so that a failed allocation leaves the integer operand in place.
    ref s;
    const int code = qm_alloc_string_ref(imemory, &s, a_all, size, "string");
    if (code < 0)
        return code;
    if (size != 0)
        std::memset(s.value.bytes, 0, size);
    ref_assign(op, &s);
    return 0;
}

extern const op_def zstring_op_defs[] = {
    {"1.bytestring", zbytestring},
    {"2anchorsearch", zanchorsearch},
    {"1.namestring", znamestring},
    {"2search", zsearch},
    {"1string", zstring},
    {"2.stringbreak", zstringbreak},
    {"2.stringmatch", zstringmatch},
    {nullptr, nullptr},
};
