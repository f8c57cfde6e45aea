// The PostScript object: `ref`, the 2-byte packed element `ref_packed`, type
// codes, attribute bits and the small ref-level rules every part of the
// interpreter relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct qm_context_state_t;  // the interpreter context (stacks, VM, ...)
struct dict;                // dictionary body (idict.h)
struct stream;              // byte stream
struct qm_font;             // font object
struct qx_device;           // device object
struct qx_device_holder;    // a device object's hold on its device

// An operator procedure: takes the interpreter context, returns 0 done,
// a small positive status or a negative error.
typedef int (*op_proc_t)(qm_context_state_t *);

// ---------------------------------------------------------------------------
// Type codes (bits 8-13 of the type-and-attributes word).
enum ref_type : uint16_t {
    t_invalid = 0,
    t_boolean = 1,
    t_dictionary = 2,
    t_file = 3,
    t_array = 4,
    t_mixedarray = 5,
    t_shortarray = 6,
    t_unused_array_ = 7,  // reserved array type; never made
    t_struct = 8,
    t_astruct = 9,
    t_fontID = 10,
    t_integer = 11,
    t_mark = 12,
    t_name = 13,
    t_null = 14,
    t_operator = 15,
    t_real = 16,
    t_save = 17,
    t_string = 18,
    t_device = 19,
    t_oparray = 20,
    // 21..30: the ten inline special operators (add def dup exch if ifelse
    // index pop roll sub); every code from 21 up counts as an operator.
    t_next_index = 21,
};

inline constexpr unsigned qm_interp_num_special_ops = 10;
inline constexpr unsigned tx_next_index = t_next_index + qm_interp_num_special_ops;  // 31
inline constexpr unsigned r_type_shift = 8;
inline constexpr uint16_t r_type_mask = 0x3f00;

// Attribute bits (bits 0-7).
inline constexpr unsigned l_mark = 0x01;  // collector mark
inline constexpr unsigned l_new = 0x02;   // stored since the current save level began
inline constexpr unsigned a_write = 0x10;
inline constexpr unsigned a_read = 0x20;
inline constexpr unsigned a_execute = 0x40;
inline constexpr unsigned a_executable = 0x80;
inline constexpr unsigned a_readonly = a_read | a_execute;       // 0x60
inline constexpr unsigned a_executeonly = a_execute;             // 0x40
inline constexpr unsigned a_all = a_read | a_write | a_execute;  // 0x70
inline constexpr unsigned a_access_mask = a_all;

// VM space codes (bits 2-3), ordered foreign < system < global < local.
inline constexpr unsigned avm_foreign = 0x00;
inline constexpr unsigned avm_system = 0x04;
inline constexpr unsigned avm_global = 0x08;
inline constexpr unsigned avm_local = 0x0c;
inline constexpr unsigned avm_mask = 0x0c;
inline constexpr unsigned r_space_shift = 2;  // allocator index = space >> 2

// ---------------------------------------------------------------------------
// The full ref.
//
// On x86-64 the value must hold a pointer, so a ref is 16 bytes, not 8:
// the 16-bit type-and-attributes word, the 16-bit size, 4 bytes of padding
// (always zero) and an 8-byte value. Everything expressed in "ref sizes"
// (run caps, packed-key blocks, alignment of full refs inside mixed packed
// arrays) follows sizeof(ref); the 2-byte packed element keeps its format.
struct ref;

union ref_value {
    uint64_t bits;           // the whole value; zeroed before a member is set
    int32_t intval;          // integer (signed 32 bits)
    float realval;           // real (single precision)
    uint16_t boolval;        // boolean: 0 or 1
    uint32_t saveid;         // save
    void *pstruct;           // struct / astruct: allocator object
    ref *refs;               // array
    const uint16_t *packed;  // mixed / short packed array
    dict *pdict;             // dictionary body
    stream *pfile;           // file
    uint8_t *bytes;          // string
    const uint8_t *const_bytes;
    uintptr_t *pname;            // name: its value cell in the name sub-table
    op_proc_t opproc;            // operator (and the special operators)
    const ref *const_refs;       // oparray: the procedure ref in its table
    qm_font *pfont;              // fontID
    qx_device_holder *pdevhold;  // device: its holder (device/device_holder.h)
};

struct ref {
    uint16_t type_attrs;  // bits 8-13 type code, bits 0-7 attributes
    uint16_t rsize;       // length, index or id, by type
    uint32_t pad_;        // always 0
    ref_value value;
};

static_assert(sizeof(ref) == 16, "a ref is 16 bytes on x86-64 (64-bit value)");
static_assert(offsetof(ref, value) == 8, "the value is the ref's second 8 bytes");
static_assert(offsetof(ref, type_attrs) == 0,
              "whole-ref stores put the attributes in the first two bytes");
static_assert(alignof(ref) == 8, "refs are 8-byte aligned");

// ---------------------------------------------------------------------------
// Packed elements.
typedef uint16_t ref_packed;

inline constexpr unsigned r_packed_type_shift = 13;
inline constexpr ref_packed packed_value_mask = 0x0fff;
inline constexpr ref_packed lp_mark = 0x1000;  // collector mark of a packed element
inline constexpr int packed_min_intval = -2048;
inline constexpr int packed_max_intval = 2047;
inline constexpr unsigned packed_name_max_index = 4095;
inline constexpr unsigned packed_max_opindex = 4095;

enum packed_type : unsigned {
    pt_full_ref = 0,  // 0 and 1: the word starts a full ref
    pt_executable_operator = 2,
    pt_integer = 3,
    pt_unused1 = 4,
    pt_unused2 = 5,
    pt_literal_name = 6,
    pt_executable_name = 7,
};
constexpr ref_packed pt_tag(unsigned pt)
{
    return static_cast<ref_packed>(pt << r_packed_type_shift);
}

inline constexpr ref_packed packed_min_packed = 0x4000;      // words >= this are packed
inline constexpr ref_packed packed_integer_filler = 0x6000;  // -2048, also empty dict key
inline constexpr ref_packed packed_key_empty = 0x6000;
inline constexpr ref_packed packed_key_deleted = 0x6001;

// Packed elements per full ref, and per full-ref alignment unit: a full ref
// inside a mixed packed array starts on an alignof(ref) boundary, so runs of
// packed elements are padded with 0x6000 to a multiple of align_packed_per_ref.
inline constexpr unsigned packed_per_ref = sizeof(ref) / sizeof(ref_packed);         // 8
inline constexpr unsigned align_packed_per_ref = alignof(ref) / sizeof(ref_packed);  // 4

inline bool r_is_packed(const ref_packed *p) { return *p >= packed_min_packed; }
inline unsigned r_packed_type(const ref_packed *p) { return *p >> r_packed_type_shift; }
inline bool r_packed_is_name(const ref_packed *p)
{
    return (*p >> r_packed_type_shift) >= pt_literal_name;
}
inline unsigned packed_name_index(const ref_packed *p) { return *p & packed_value_mask; }
constexpr ref_packed packed_literal_name(unsigned index)
{
    return static_cast<ref_packed>(pt_tag(pt_literal_name) + index);
}
// Next element of a mixed packed array.
inline const ref_packed *packed_next(const ref_packed *p)
{
    return r_is_packed(p) ? p + 1 : p + packed_per_ref;
}
inline ref_packed *packed_next(ref_packed *p)
{
    return r_is_packed(p) ? p + 1 : p + packed_per_ref;
}
// The full ref that starts at p (p must start one and be 8-byte aligned).
inline const ref *packed_as_ref(const ref_packed *p) { return reinterpret_cast<const ref *>(p); }

// ---------------------------------------------------------------------------
// Accessors.
inline unsigned r_type(const ref *r) { return (r->type_attrs & r_type_mask) >> r_type_shift; }
// Type for comparing and dispatching: the special operators count as operator.
inline unsigned r_btype(const ref *r)
{
    unsigned t = r_type(r);
    return t >= t_next_index ? unsigned(t_operator) : t;
}
inline bool r_has_type(const ref *r, unsigned t) { return r_type(r) == t; }
// The three array types (4 to 6) share these type bits.
inline constexpr uint16_t r_array_type_mask = 0x3c00;
inline constexpr uint16_t r_array_type_bits = 0x0400;
static_assert((((t_array << r_type_shift) & r_array_type_mask) == r_array_type_bits) &&
              (((t_mixedarray << r_type_shift) & r_array_type_mask) == r_array_type_bits) &&
              (((t_shortarray << r_type_shift) & r_array_type_mask) == r_array_type_bits));
inline bool r_is_array(const ref *r)
{
    return (r->type_attrs & r_array_type_mask) == r_array_type_bits;
}
inline bool r_is_proc(const ref *r) { return r_is_array(r) && (r->type_attrs & a_executable); }
inline bool r_is_number(const ref *r) { return r_has_type(r, t_integer) || r_has_type(r, t_real); }
inline unsigned r_type_attrs(const ref *r) { return r->type_attrs; }
inline bool r_has_attr(const ref *r, unsigned mask) { return (r->type_attrs & mask) == mask; }
inline bool r_has_attrs(const ref *r, unsigned mask) { return r_has_attr(r, mask); }
inline void r_set_attrs(ref *r, unsigned mask)
{
    r->type_attrs = static_cast<uint16_t>(r->type_attrs | mask);
}
inline void r_clear_attrs(ref *r, unsigned mask)
{
    r->type_attrs = static_cast<uint16_t>(r->type_attrs & ~mask);
}
inline void r_store_attrs(ref *r, unsigned mask, unsigned value)
{
    r->type_attrs = static_cast<uint16_t>((r->type_attrs & ~mask) | (value & mask));
}
inline void r_copy_attrs(ref *r, unsigned mask, const ref *from)
{
    r_store_attrs(r, mask, from->type_attrs);
}
inline void r_set_type_attrs(ref *r, unsigned type, unsigned attrs)
{
    r->type_attrs = static_cast<uint16_t>((type << r_type_shift) | attrs);
}
inline unsigned r_space(const ref *r) { return r->type_attrs & avm_mask; }
inline unsigned r_space_index(const ref *r) { return r_space(r) >> r_space_shift; }
inline void r_set_space(ref *r, unsigned space) { r_store_attrs(r, avm_mask, space); }
inline unsigned r_size(const ref *r) { return r->rsize; }
inline void r_set_size(ref *r, unsigned size) { r->rsize = static_cast<uint16_t>(size); }
inline void r_inc_size(ref *r, unsigned n) { r->rsize = static_cast<uint16_t>(r->rsize + n); }
inline void r_dec_size(ref *r, unsigned n) { r->rsize = static_cast<uint16_t>(r->rsize - n); }
inline bool r_is_executable(const ref *r) { return (r->type_attrs & a_executable) != 0; }

// ---------------------------------------------------------------------------
// Making refs. Each clears the padding and the whole value first, so that
// two refs made alike compare equal bit for bit.
inline void make_tasv(ref *r, unsigned type, unsigned attrs, unsigned size)
{
    r->type_attrs = static_cast<uint16_t>((type << r_type_shift) | attrs);
    r->rsize = static_cast<uint16_t>(size);
    r->pad_ = 0;
    r->value.bits = 0;
}
inline void make_ta(ref *r, unsigned type, unsigned attrs) { make_tasv(r, type, attrs, 0); }
inline void make_t(ref *r, unsigned type) { make_tasv(r, type, 0, 0); }
inline void make_null(ref *r) { make_t(r, t_null); }
inline void make_mark(ref *r) { make_t(r, t_mark); }
inline void make_bool(ref *r, bool b)
{
    make_t(r, t_boolean);
    r->value.boolval = b ? 1 : 0;
}
inline void make_true(ref *r) { make_bool(r, true); }
inline void make_false(ref *r) { make_bool(r, false); }
inline void make_int(ref *r, int32_t v)
{
    make_t(r, t_integer);
    r->value.intval = v;
}
inline void make_real(ref *r, float v)
{
    make_t(r, t_real);
    r->value.realval = v;
}
inline void make_string(ref *r, unsigned attrs, unsigned size, uint8_t *bytes)
{
    make_tasv(r, t_string, attrs, size);
    r->value.bytes = bytes;
}
inline void make_const_string(ref *r, unsigned attrs, unsigned size, const uint8_t *bytes)
{
    make_tasv(r, t_string, attrs, size);
    r->value.const_bytes = bytes;
}
inline void make_array(ref *r, unsigned attrs, unsigned size, ref *elts)
{
    make_tasv(r, t_array, attrs, size);
    r->value.refs = elts;
}
inline void make_packed_array(ref *r, unsigned type, unsigned attrs, unsigned size,
                              const ref_packed *elts)
{
    make_tasv(r, type, attrs, size);
    r->value.packed = elts;
}
inline void make_oper(ref *r, unsigned index, op_proc_t proc)
{
    make_tasv(r, t_operator, a_executable, index);
    r->value.opproc = proc;
}
inline void make_struct(ref *r, unsigned attrs, void *p)
{
    make_ta(r, t_struct, attrs);
    r->value.pstruct = p;
}
inline void make_astruct(ref *r, unsigned attrs, void *p)
{
    make_ta(r, t_astruct, attrs);
    r->value.pstruct = p;
}
inline void make_dict_ref(ref *r, unsigned attrs, dict *p)
{
    make_ta(r, t_dictionary, attrs);
    r->value.pdict = p;
}
inline void make_save(ref *r, unsigned attrs, uint32_t id)
{
    make_ta(r, t_save, attrs);
    r->value.saveid = id;
}
inline void ref_assign(ref *to, const ref *from) { std::memcpy(to, from, sizeof(ref)); }

// A null with a given new mask: the filler of fresh ref blocks.
inline void make_null_new(ref *r, unsigned new_mask) { make_ta(r, t_null, new_mask); }
// Fill n refs with null plus the new mask.
void refset_null_new(ref *to, unsigned n, unsigned new_mask);
// Store n numbers as real refs with no attributes.
void make_reals(ref *to, const double *from, unsigned n);
void make_floats(ref *to, const float *from, unsigned n);

// ---------------------------------------------------------------------------
// Type properties, one byte per possible type code.
inline constexpr uint8_t rtype_uses_access = 1;
inline constexpr uint8_t rtype_uses_size = 2;
inline constexpr uint8_t rtype_is_null = 4;
extern const uint8_t ref_type_properties[64];
// The 4-character tags of debug dumps, by type code 0..20.
extern const char *const type_strings[t_next_index];

inline bool r_type_uses_access(unsigned t)
{
    return (ref_type_properties[t & 63] & rtype_uses_access) != 0;
}
inline bool r_type_uses_size(unsigned t)
{
    return (ref_type_properties[t & 63] & rtype_uses_size) != 0;
}
inline bool r_type_is_null(unsigned t)
{
    return (ref_type_properties[t & 63] & rtype_is_null) != 0;
}

// ---------------------------------------------------------------------------
// VM-space store check: a ref may be stored into a container only when its
// space code is not greater than the container's.
inline bool r_space_ok(const ref *r, unsigned space) { return r_space(r) <= space; }
// invalidaccess (-7) at the first of n refs whose space is greater, else 0.
int refs_check_space(const ref *refs, unsigned n, unsigned space);
