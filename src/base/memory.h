// The memory-manager interface: every allocation in the system goes through a
// qm_memory_t, a header holding a 23-slot procedure table, always with a client
// name that diagnostics print. Typed objects carry a structure descriptor that
// tells the collector how to enumerate and relocate their pointers and tells an
// allocator how to finalise them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned char byte;
typedef unsigned int uint;
typedef const char *client_name_t;

struct qm_memory_s;
typedef struct qm_memory_s qm_memory_t;
struct qm_lib_ctx_s;
typedef struct qm_lib_ctx_s qm_lib_ctx;
struct qm_memory_struct_type_s;
typedef struct qm_memory_struct_type_s qm_memory_struct_type_t;
typedef const qm_memory_struct_type_t *qm_memory_type_ptr_t;
struct qm_gc_root_s;
typedef struct qm_gc_root_s qm_gc_root_t;
struct gc_state_s;
typedef struct gc_state_s gc_state_t;

// String fields inside objects: data pointer and byte count (two words).
struct qm_string {
    byte *data;
    uint size;
};
struct qm_const_string {
    const byte *data;
    uint size;
};
// Bytes that may live inside another structure (bytes == NULL: a string of their own).
struct qm_bytestring {
    byte *data;
    uint size;
    byte *bytes;
};
struct qm_const_bytestring {
    const byte *data;
    uint size;
    const byte *bytes;
};

// One pointer found by enum_ptrs: the pointer and, for strings, the byte count.
struct enum_ptr_t {
    const void *ptr;
    uint size;
};

// Pointer-kind record: how the collector unmarks, marks and relocates one kind
// of pointer. The three kinds below are the only ones the interface hands out;
// their procedures pass the work on to the running collector's procedures in
// gc_state_t.
struct qm_ptr_procs_s {
    void (*unmark)(enum_ptr_t *pep, gc_state_t *gcst);
    bool (*mark)(enum_ptr_t *pep, gc_state_t *gcst);
    void *(*reloc)(const void *ptr, gc_state_t *gcst);
};
typedef struct qm_ptr_procs_s qm_ptr_procs_t;
typedef const qm_ptr_procs_t *qm_ptr_type_t;
extern const qm_ptr_procs_t ptr_struct_procs;
extern const qm_ptr_procs_t ptr_string_procs;
extern const qm_ptr_procs_t ptr_const_string_procs;

// The collector's state as reloc_ptrs sees it: a procedure record whose first
// three entries relocate a structure pointer, a string and a const string,
// followed by the marking the pointer kinds above call. The collector's own
// state embeds this header first.
struct gc_procs_common_t {
    void *(*reloc_struct_ptr)(const void *obj, gc_state_t *gcst);
    void (*reloc_string)(qm_string *sptr, gc_state_t *gcst);
    void (*reloc_const_string)(qm_const_string *sptr, gc_state_t *gcst);
    // Clears or sets the mark of a structure or of a string's bytes; mark is
    // false when it was marked already, is not collected, or is null.
    void (*unmark_struct)(enum_ptr_t *pep, gc_state_t *gcst);
    bool (*mark_struct)(enum_ptr_t *pep, gc_state_t *gcst);
    void (*unmark_string)(enum_ptr_t *pep, gc_state_t *gcst);
    bool (*mark_string)(enum_ptr_t *pep, gc_state_t *gcst);
};
struct gc_state_s {
    const gc_procs_common_t *procs;
};

// Procedures shared by every object that holds refs (only the ref-array
// descriptor has them; defined by the interpreter's VM).
struct struct_shared_procs_s;
typedef struct struct_shared_procs_s struct_shared_procs_t;

typedef void (*struct_clear_marks_proc_t)(const qm_memory_t *mem, void *obj, uint size,
                                          qm_memory_type_ptr_t pstype);
typedef qm_ptr_type_t (*struct_enum_ptrs_proc_t)(const qm_memory_t *mem, const void *obj, uint size,
                                                 int index, enum_ptr_t *pep,
                                                 qm_memory_type_ptr_t pstype, gc_state_t *gcst);
typedef void (*struct_reloc_ptrs_proc_t)(void *obj, uint size, qm_memory_type_ptr_t pstype,
                                         gc_state_t *gcst);
typedef void (*struct_finalize_proc_t)(void *obj);

// The structure descriptor: one read-only record per type, named st_<type>.
struct qm_memory_struct_type_s {
    uint ssize;                           // bytes of one object (one element for arrays)
    const char *sname;                    // type name for diagnostics
    const struct_shared_procs_t *shared;  // only for ref arrays
    struct_clear_marks_proc_t clear_marks;
    struct_enum_ptrs_proc_t enum_ptrs;
    struct_reloc_ptrs_proc_t reloc_ptrs;
    struct_finalize_proc_t finalize;
    const void *proc_data;  // for the basic procedures: a qm_struct_ptr_table_t
};

// Pointer tables of the basic descriptors.
enum : uint16_t { qm_ptr_kind_struct = 0, qm_ptr_kind_string = 1, qm_ptr_kind_const_string = 2 };
struct qm_ptr_element_t {
    uint16_t kind;    // qm_ptr_kind_*
    uint16_t offset;  // byte offset of the field in the object
};
struct qm_struct_ptr_table_t {
    uint16_t count;                  // number of pointer fields
    uint16_t base_offset;            // offset of an embedded base structure
    qm_memory_type_ptr_t base_type;  // its descriptor, or NULL
    const qm_ptr_element_t *ptrs;
};

// A GC root: a location outside collected memory that holds a pointer into it.
struct qm_gc_root_s {
    qm_gc_root_t *next;
    qm_ptr_type_t ptype;
    void **p;
    bool free_on_unregister;  // the allocator allocated the record itself
};

struct qm_memory_status_t {
    unsigned long allocated;  // bytes taken from the parent or the system
    unsigned long used;       // bytes in use by clients
    bool is_thread_safe;
};

// free_all mask bits.
enum : uint {
    FREE_ALL_DATA = 1,        // every object and string
    FREE_ALL_STRUCTURES = 2,  // the allocator's own auxiliary structures
    FREE_ALL_ALLOCATOR = 4,   // the allocator record itself
    FREE_ALL_EVERYTHING = 7,
};

// The procedure table; every table of the program lists its procedures in this order.
struct qm_memory_procs {
    byte *(*alloc_bytes_immovable)(qm_memory_t *mem, uint size, client_name_t cname);
    void *(*resize_object)(qm_memory_t *mem, void *obj, uint new_num_elements, client_name_t cname);
    void (*free_object)(qm_memory_t *mem, void *obj, client_name_t cname);
    qm_memory_t *(*stable)(qm_memory_t *mem);
    void (*status)(qm_memory_t *mem, qm_memory_status_t *pstat);
    void (*free_all)(qm_memory_t *mem, uint free_mask, client_name_t cname);
    void (*consolidate_free)(qm_memory_t *mem);
    byte *(*alloc_bytes)(qm_memory_t *mem, uint size, client_name_t cname);
    void *(*alloc_struct)(qm_memory_t *mem, qm_memory_type_ptr_t pstype, client_name_t cname);
    void *(*alloc_struct_immovable)(qm_memory_t *mem, qm_memory_type_ptr_t pstype,
                                    client_name_t cname);
    byte *(*alloc_byte_array)(qm_memory_t *mem, uint num_elements, uint elt_size,
                              client_name_t cname);
    byte *(*alloc_byte_array_immovable)(qm_memory_t *mem, uint num_elements, uint elt_size,
                                        client_name_t cname);
    void *(*alloc_struct_array)(qm_memory_t *mem, uint num_elements, qm_memory_type_ptr_t pstype,
                                client_name_t cname);
    void *(*alloc_struct_array_immovable)(qm_memory_t *mem, uint num_elements,
                                          qm_memory_type_ptr_t pstype, client_name_t cname);
    uint (*object_size)(qm_memory_t *mem, const void *obj);
    qm_memory_type_ptr_t (*object_type)(const qm_memory_t *mem, const void *obj);
    byte *(*alloc_string)(qm_memory_t *mem, uint nbytes, client_name_t cname);
    byte *(*alloc_string_immovable)(qm_memory_t *mem, uint nbytes, client_name_t cname);
    byte *(*resize_string)(qm_memory_t *mem, byte *data, uint old_num, uint new_num,
                           client_name_t cname);
    void (*free_string)(qm_memory_t *mem, byte *data, uint nbytes, client_name_t cname);
    int (*register_root)(qm_memory_t *mem, qm_gc_root_t *root, qm_ptr_type_t ptype, void **pp,
                         client_name_t cname);
    void (*unregister_root)(qm_memory_t *mem, qm_gc_root_t *root, client_name_t cname);
    void (*enable_free)(qm_memory_t *mem, bool enable);
};

// The common header of every allocator; a specialised allocator record starts with it.
struct qm_memory_s {
    qm_memory_t *stable_memory;  // companion whose objects survive restore
    qm_memory_procs procs;       // copied by value at creation
    qm_lib_ctx *lib_ctx;         // the instance's library context
    qm_memory_t *non_gc_memory;  // where this allocator takes its own records from
};

// ---- Calls through the procedure table -------------------------------------

inline byte *qm_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname)
{
    return mem->procs.alloc_bytes(mem, size, cname);
}
inline byte *qm_alloc_bytes_immovable(qm_memory_t *mem, uint size, client_name_t cname)
{
    return mem->procs.alloc_bytes_immovable(mem, size, cname);
}
inline void *qm_resize_object(qm_memory_t *mem, void *obj, uint n, client_name_t cname)
{
    return mem->procs.resize_object(mem, obj, n, cname);
}
inline void qm_free_object(qm_memory_t *mem, void *obj, client_name_t cname)
{
    mem->procs.free_object(mem, obj, cname);
}
inline qm_memory_t *qm_memory_stable(qm_memory_t *mem) { return mem->procs.stable(mem); }
inline void qm_memory_status(qm_memory_t *mem, qm_memory_status_t *pstat)
{
    mem->procs.status(mem, pstat);
}
inline void qm_free_all(qm_memory_t *mem, uint mask, client_name_t cname)
{
    mem->procs.free_all(mem, mask, cname);
}
inline void qm_consolidate_free(qm_memory_t *mem) { mem->procs.consolidate_free(mem); }
inline void *qm_alloc_struct(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return mem->procs.alloc_struct(mem, t, cname);
}
inline void *qm_alloc_struct_immovable(qm_memory_t *mem, qm_memory_type_ptr_t t,
                                       client_name_t cname)
{
    return mem->procs.alloc_struct_immovable(mem, t, cname);
}
inline byte *qm_alloc_byte_array(qm_memory_t *mem, uint n, uint esize, client_name_t cname)
{
    return mem->procs.alloc_byte_array(mem, n, esize, cname);
}
inline byte *qm_alloc_byte_array_immovable(qm_memory_t *mem, uint n, uint esize,
                                           client_name_t cname)
{
    return mem->procs.alloc_byte_array_immovable(mem, n, esize, cname);
}
inline void *qm_alloc_struct_array(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                   client_name_t cname)
{
    return mem->procs.alloc_struct_array(mem, n, t, cname);
}
inline void *qm_alloc_struct_array_immovable(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                             client_name_t cname)
{
    return mem->procs.alloc_struct_array_immovable(mem, n, t, cname);
}
inline uint qm_object_size(qm_memory_t *mem, const void *obj)
{
    return mem->procs.object_size(mem, obj);
}
inline qm_memory_type_ptr_t qm_object_type(const qm_memory_t *mem, const void *obj)
{
    return mem->procs.object_type(mem, obj);
}
inline byte *qm_alloc_string(qm_memory_t *mem, uint n, client_name_t cname)
{
    return mem->procs.alloc_string(mem, n, cname);
}
inline byte *qm_alloc_string_immovable(qm_memory_t *mem, uint n, client_name_t cname)
{
    return mem->procs.alloc_string_immovable(mem, n, cname);
}
inline byte *qm_resize_string(qm_memory_t *mem, byte *data, uint old_n, uint new_n,
                              client_name_t cname)
{
    return mem->procs.resize_string(mem, data, old_n, new_n, cname);
}
inline void qm_free_string(qm_memory_t *mem, byte *data, uint n, client_name_t cname)
{
    mem->procs.free_string(mem, data, n, cname);
}
inline int qm_register_root(qm_memory_t *mem, qm_gc_root_t *root, qm_ptr_type_t ptype, void **pp,
                            client_name_t cname)
{
    return mem->procs.register_root(mem, root, ptype, pp, cname);
}
inline void qm_unregister_root(qm_memory_t *mem, qm_gc_root_t *root, client_name_t cname)
{
    mem->procs.unregister_root(mem, root, cname);
}
inline void qm_enable_free(qm_memory_t *mem, bool enable) { mem->procs.enable_free(mem, enable); }

// Typed conveniences over the slots above.
template <class T>
inline T *qm_alloc_struct_t(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return static_cast<T *>(qm_alloc_struct(mem, t, cname));
}
template <class T>
inline T *qm_alloc_struct_array_t(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                  client_name_t cname)
{
    return static_cast<T *>(qm_alloc_struct_array(mem, n, t, cname));
}

// ---- Small operations of the interface -----------------------------------------

inline uint qm_struct_type_size(qm_memory_type_ptr_t t) { return t->ssize; }
inline const char *qm_struct_type_name(qm_memory_type_ptr_t t) { return t->sname; }

// alloc_bytes_immovable of the descriptor's size: allocator-internal records.
void *qm_raw_alloc_struct_immovable(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname);
// alloc_struct_array when obj is NULL, else resize_object to count elements.
void *qm_resize_struct_array(qm_memory_t *mem, void *obj, uint count, qm_memory_type_ptr_t t,
                             client_name_t cname);
void qm_free_const_object(qm_memory_t *mem, const void *obj, client_name_t cname);
void qm_free_const_string(qm_memory_t *mem, const byte *data, uint n, client_name_t cname);
void qm_free_bytestring(qm_memory_t *mem, qm_bytestring *pbs, client_name_t cname);
void qm_free_const_bytestring(qm_memory_t *mem, qm_const_bytestring *pbs, client_name_t cname);
int qm_register_struct_root(qm_memory_t *mem, qm_gc_root_t *root, void **pp, client_name_t cname);
// The free procedure of reference-counted objects that own nothing else.
void rc_free_struct_only(qm_memory_t *mem, void *obj, client_name_t cname);
// Fills count bytes, in pieces of at most 2^31 - 1 bytes.
void qm_alloc_memset(void *block, int value, size_t count);

void qm_ignore_free_object(qm_memory_t *mem, void *obj, client_name_t cname);
void qm_ignore_free_string(qm_memory_t *mem, byte *data, uint n, client_name_t cname);
void qm_ignore_consolidate_free(qm_memory_t *mem);

// Procedures of descriptors without pointers.
qm_ptr_type_t qm_no_struct_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                     enum_ptr_t *pep, qm_memory_type_ptr_t pstype,
                                     gc_state_t *gcst);
void qm_no_struct_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst);
// Procedures of descriptors with a pointer table in proc_data.
qm_ptr_type_t basic_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                              enum_ptr_t *pep, qm_memory_type_ptr_t pstype, gc_state_t *gcst);
void basic_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst);

// Byte strings inside structures.
qm_ptr_type_t enum_bytestring(enum_ptr_t *pep, const qm_bytestring *pbs);
qm_ptr_type_t enum_const_bytestring(enum_ptr_t *pep, const qm_const_bytestring *pbs);
void reloc_bytestring(qm_bytestring *pbs, gc_state_t *gcst);
void reloc_const_bytestring(qm_const_bytestring *pbs, gc_state_t *gcst);

// ---- Building descriptors -----------------------------------------------------

// A pointer-free type.
constexpr qm_memory_struct_type_t qm_st_simple(uint size, const char *name,
                                               struct_finalize_proc_t finalize = nullptr)
{
    return {size,     name,   nullptr, nullptr, qm_no_struct_enum_ptrs, qm_no_struct_reloc_ptrs,
            finalize, nullptr};
}
// A type whose pointers are listed in a pointer table.
constexpr qm_memory_struct_type_t qm_st_basic(uint size, const char *name,
                                              const qm_struct_ptr_table_t *table,
                                              struct_finalize_proc_t finalize = nullptr)
{
    return {size, name, nullptr, nullptr, basic_enum_ptrs, basic_reloc_ptrs, finalize, table};
}

// Descriptors every allocator uses.
extern const qm_memory_struct_type_t st_bytes;
extern const qm_memory_struct_type_t st_free;
extern const qm_memory_struct_type_t st_const_string;
extern const qm_memory_struct_type_t st_const_string_element;
extern const qm_memory_struct_type_t st_gc_root_t;
