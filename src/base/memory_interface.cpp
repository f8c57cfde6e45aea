// The generic operations of the memory interface and the descriptors that
// every allocator shares.
#include "base/memory.h"

#include <climits>
#include <cstring>

// ---- Pointer kinds: each passes the work on to the running collector -------------

namespace {

// The unmark, mark and relocate functions of a pointer kind get their work done through
// gcst->procs, so the same descriptors serve whichever collector is running. The struct versions
// hand the pointer over unchanged, and relocation returns the object's new address for the caller
// to store.
void kind_struct_unmark(enum_ptr_t *pep, gc_state_t *gcst)
{
    gcst->procs->unmark_struct(pep, gcst);
}
bool kind_struct_mark(enum_ptr_t *pep, gc_state_t *gcst)
{
    return gcst->procs->mark_struct(pep, gcst);
}
void *kind_struct_reloc(const void *ptr, gc_state_t *gcst)
{
    return gcst->procs->reloc_struct_ptr(ptr, gcst);
}
void kind_string_unmark(enum_ptr_t *pep, gc_state_t *gcst)
{
    gcst->procs->unmark_string(pep, gcst);
}
bool kind_string_mark(enum_ptr_t *pep, gc_state_t *gcst)
{
    return gcst->procs->mark_string(pep, gcst);
}

// A bare string pointer: relocated as a one-byte string.
void *kind_string_reloc(const void *ptr, gc_state_t *gcst)
{
    // A bare pointer carries no length, yet reloc_string works on a data and size pair, so a
    // temporary one is built with size 1. Just the updated data pointer is read back; the caller's
    // own pointer is untouched until it stores the result.
    qm_string s{static_cast<byte *>(const_cast<void *>(ptr)), 1};
    gcst->procs->reloc_string(&s, gcst);
    return s.data;
}

}  // namespace

// Enumeration procedures return the address of one of these descriptors to say what kind of
// pointer they found, and nullptr to say there is none at that index.
const qm_ptr_procs_t ptr_struct_procs = {kind_struct_unmark, kind_struct_mark, kind_struct_reloc};
const qm_ptr_procs_t ptr_string_procs = {kind_string_unmark, kind_string_mark, kind_string_reloc};
// Holds the same functions as ptr_string_procs, but as a separate object its address still tells a
// const string from a writable one.
const qm_ptr_procs_t ptr_const_string_procs = {kind_string_unmark, kind_string_mark,
                                               kind_string_reloc};

// The type supplies nothing but its size here: the allocator is asked for plain bytes and never
// sees the descriptor.
void *qm_raw_alloc_struct_immovable(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return qm_alloc_bytes_immovable(mem, t->ssize, cname);
}

void *qm_resize_struct_array(qm_memory_t *mem, void *obj, uint count, qm_memory_type_ptr_t t,
                             client_name_t cname)
{
    // With no old object there is nothing to resize, so a fresh array is allocated, and this is
    // the one path that uses t. An existing object is resized by element count alone, so its
    // element type has to be known to the allocator already.
    if (obj == nullptr)
        return qm_alloc_struct_array(mem, count, t, cname);
    return qm_resize_object(mem, obj, count, cname);
}

void qm_free_const_object(qm_memory_t *mem, const void *obj, client_name_t cname)
{
    qm_free_object(mem, const_cast<void *>(obj), cname);
}

void qm_free_const_string(qm_memory_t *mem, const byte *data, uint n, client_name_t cname)
{
    qm_free_string(mem, const_cast<byte *>(data), n, cname);
}

// When bytes is set, the data belongs to that object and may start part way into it, so the object
// is freed by its own address and not by data. Otherwise data and size describe a string, and size
// must still be the length the string has.
void qm_free_bytestring(qm_memory_t *mem, qm_bytestring *pbs, client_name_t cname)
{
    if (pbs->bytes)
        qm_free_object(mem, pbs->bytes, cname);
    else
        qm_free_string(mem, pbs->data, pbs->size, cname);
}

void qm_free_const_bytestring(qm_memory_t *mem, qm_const_bytestring *pbs, client_name_t cname)
{
    if (pbs->bytes)
        qm_free_const_object(mem, pbs->bytes, cname);
    else
        qm_free_const_string(mem, pbs->data, pbs->size, cname);
}

int qm_register_struct_root(qm_memory_t *mem, qm_gc_root_t *root, void **pp, client_name_t cname)
{
    return qm_register_root(mem, root, &ptr_struct_procs, pp, cname);
}

// A null allocator means the object was not allocated from one, and it is then left alone.
void rc_free_struct_only(qm_memory_t *mem, void *obj, client_name_t cname)
{
    if (mem != nullptr)
        qm_free_object(mem, obj, cname);
}

void qm_alloc_memset(void *block, int value, size_t count)
{
    byte *p = static_cast<byte *>(block);
    while (count > 0) {
        // Each call to memset is kept to INT_MAX bytes. With a 32-bit int, a count of 3000000000
        // is filled as 2147483647 bytes and then 852516353; a count of 0 writes nothing.
        size_t piece = count < size_t(INT_MAX) ? count : size_t(INT_MAX);
        std::memset(p, value, piece);
        p += piece;
        count -= piece;
    }
}

// These three match the signatures of the free_object, free_string and consolidate_free slots and
// do nothing, so an allocator that uses them keeps its memory until it is released some other way.
void qm_ignore_free_object(qm_memory_t *, void *, client_name_t) {}
void qm_ignore_free_string(qm_memory_t *, byte *, uint, client_name_t) {}
void qm_ignore_consolidate_free(qm_memory_t *) {}

qm_ptr_type_t qm_no_struct_enum_ptrs(const qm_memory_t *, const void *, uint, int, enum_ptr_t *,
                                     qm_memory_type_ptr_t, gc_state_t *)
{
    return nullptr;
}

void qm_no_struct_reloc_ptrs(void *, uint, qm_memory_type_ptr_t, gc_state_t *) {}

// Finds pointer number index of an object from the table in its descriptor. The table's own
// pointers come first and those of the base type follow, so a caller can count up from 0 until
// nullptr comes back.
qm_ptr_type_t basic_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                              enum_ptr_t *pep, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    auto *table = static_cast<const qm_struct_ptr_table_t *>(pstype->proc_data);
    if (size == 0 || index < 0)
        return nullptr;
    if (index < table->count) {
        const qm_ptr_element_t &e = table->ptrs[index];
        const byte *field = static_cast<const byte *>(obj) + e.offset;
        switch (e.kind) {
        case qm_ptr_kind_struct:
            // The field is found by byte offset, so its value is copied out with memcpy and not
            // read through a cast pointer type.
            std::memcpy(&pep->ptr, field, sizeof(void *));
            return &ptr_struct_procs;
        case qm_ptr_kind_string:
        case qm_ptr_kind_const_string: {
            qm_const_string s;
            std::memcpy(&s, field, sizeof s);
            pep->ptr = s.data;
            pep->size = s.size;
            return e.kind == qm_ptr_kind_string ? &ptr_string_procs : &ptr_const_string_procs;
        }
        default:
            return nullptr;
        }
    }
    // Indexes past the table go to the base type, renumbered from 0. With 2 entries in the table,
    // index 3 becomes index 1 of the base, looked up in the part of the object that starts at
    // base_offset.
    if (table->base_type != nullptr)
        return table->base_type->enum_ptrs(mem, static_cast<const byte *>(obj) + table->base_offset,
                                           size, index - table->count, pep, table->base_type, gcst);
    return nullptr;
}

// Must visit the same fields as basic_enum_ptrs: a pointer that is marked but not relocated would
// keep its old address after the object moves.
void basic_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    auto *table = static_cast<const qm_struct_ptr_table_t *>(pstype->proc_data);
    for (uint i = 0; i < table->count; ++i) {
        const qm_ptr_element_t &e = table->ptrs[i];
        byte *field = static_cast<byte *>(obj) + e.offset;
        switch (e.kind) {
        case qm_ptr_kind_struct: {
            void *p;
            std::memcpy(&p, field, sizeof p);
            p = gcst->procs->reloc_struct_ptr(p, gcst);
            std::memcpy(field, &p, sizeof p);
            break;
        }
        case qm_ptr_kind_string:
            gcst->procs->reloc_string(reinterpret_cast<qm_string *>(field), gcst);
            break;
        case qm_ptr_kind_const_string:
            gcst->procs->reloc_const_string(reinterpret_cast<qm_const_string *>(field), gcst);
            break;
        }
    }
    if (table->base_type != nullptr)
        table->base_type->reloc_ptrs(static_cast<byte *>(obj) + table->base_offset, size,
                                     table->base_type, gcst);
}

// ---- Byte strings ---------------------------------------------------------------

qm_ptr_type_t enum_bytestring(enum_ptr_t *pep, const qm_bytestring *pbs)
{
    // A string inside a byte object is kept alive through the object, so the object is reported as
    // a struct pointer and no size is set.
    if (pbs->bytes) {
        pep->ptr = pbs->bytes;
        return &ptr_struct_procs;
    }
    pep->ptr = pbs->data;
    pep->size = pbs->size;
    return &ptr_string_procs;
}

qm_ptr_type_t enum_const_bytestring(enum_ptr_t *pep, const qm_const_bytestring *pbs)
{
    if (pbs->bytes) {
        pep->ptr = pbs->bytes;
        return &ptr_struct_procs;
    }
    pep->ptr = pbs->data;
    pep->size = pbs->size;
    return &ptr_const_string_procs;
}

void reloc_bytestring(qm_bytestring *pbs, gc_state_t *gcst)
{
    if (pbs->bytes) {
        byte *old = pbs->bytes;
        byte *moved = static_cast<byte *>(gcst->procs->reloc_struct_ptr(old, gcst));
        // Only the object's start is relocated, so data is rebuilt from its distance to the old
        // start: data at old + 16 becomes moved + 16. This has to be worked out before bytes is
        // overwritten, though old keeps the former value for the subtraction.
        pbs->data = moved + (pbs->data - old);
        pbs->bytes = moved;
    } else {
        // Without an owning object, the string itself is relocated through a temporary pair, and
        // its size stays as it was.
        qm_string s = {pbs->data, pbs->size};
        gcst->procs->reloc_string(&s, gcst);
        pbs->data = s.data;
    }
}

void reloc_const_bytestring(qm_const_bytestring *pbs, gc_state_t *gcst)
{
    if (pbs->bytes) {
        const byte *old = pbs->bytes;
        const byte *moved = static_cast<const byte *>(gcst->procs->reloc_struct_ptr(old, gcst));
        pbs->data = moved + (pbs->data - old);
        pbs->bytes = moved;
    } else {
        qm_const_string s = {pbs->data, pbs->size};
        gcst->procs->reloc_const_string(&s, gcst);
        pbs->data = s.data;
    }
}

// ---- Shared descriptors -------------------------------------------------------

const qm_memory_struct_type_t st_bytes = qm_st_simple(1, "bytes");
const qm_memory_struct_type_t st_free = qm_st_simple(1, "(free)");

static const qm_ptr_element_t const_string_ptrs[] = {{qm_ptr_kind_const_string, 0}};
static const qm_struct_ptr_table_t const_string_table = {1, 0, nullptr, const_string_ptrs};
const qm_memory_struct_type_t st_const_string =
    qm_st_basic(sizeof(qm_const_string), "qm_const_string", &const_string_table);

// Arrays of const strings: pointer i is pointer i div n of element i mod n.
static qm_ptr_type_t const_string_elt_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size,
                                                int index, enum_ptr_t *pep, qm_memory_type_ptr_t,
                                                gc_state_t *gcst)
{
    uint n = size / sizeof(qm_const_string);
    // An array too short for one element has no pointers, and returning here also avoids dividing
    // by zero below.
    if (n == 0 || index < 0)
        return nullptr;
    auto *elts = static_cast<const qm_const_string *>(obj);
    // With 3 elements, index 2 is pointer 0 of element 2. Index 3 becomes pointer 1 of element 0,
    // which the one-entry table does not have, so nullptr ends the enumeration.
    return st_const_string.enum_ptrs(mem, &elts[uint(index) % n], sizeof(qm_const_string),
                                     int(uint(index) / n), pep, &st_const_string, gcst);
}

static void const_string_elt_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t,
                                        gc_state_t *gcst)
{
    // The division rounds down, so spare bytes after the last whole element are not treated as a
    // string.
    uint n = size / sizeof(qm_const_string);
    auto *elts = static_cast<qm_const_string *>(obj);
    for (uint i = 0; i < n; ++i)
        st_const_string.reloc_ptrs(&elts[i], sizeof(qm_const_string), &st_const_string, gcst);
}

// The two element procedures ignore the descriptor passed to them and use st_const_string
// directly, so no pointer table is given here.
const qm_memory_struct_type_t st_const_string_element = {
    sizeof(qm_const_string),    "qm_const_string[]",         nullptr, nullptr,
    const_string_elt_enum_ptrs, const_string_elt_reloc_ptrs, nullptr, nullptr};

// The link to the next root is the one field listed, so tracing a root record through this
// descriptor follows the chain but not the variable that the root registers.
static const qm_ptr_element_t gc_root_ptrs[] = {{qm_ptr_kind_struct, offsetof(qm_gc_root_t, next)}};
static const qm_struct_ptr_table_t gc_root_table = {1, 0, nullptr, gc_root_ptrs};
const qm_memory_struct_type_t st_gc_root_t =
    qm_st_basic(sizeof(qm_gc_root_t), "qm_gc_root_t", &gc_root_table);
