// Typed parameter lists: the one interface through which device, filter,
// user and system parameters move between the interpreter, the devices, the
// stream filters and the command list. A list is a record pointing to a table
// of procedures; the same calls read or write depending on that table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"

struct qm_param_list;

// Keys are NUL-terminated strings.
typedef const char *qm_param_name;

// A string value or a key returned by enumeration. persistent: the bytes
// outlive the list and need not be copied.
struct qm_param_string {
    const uint8_t *data;
    unsigned size;
    bool persistent;
};

// Arrays share the string's shape: data, element count, persistent.
struct qm_param_int_array {
    const int *data;
    unsigned size;
    bool persistent;
};
struct qm_param_float_array {
    const float *data;
    unsigned size;
    bool persistent;
};
struct qm_param_string_array {
    const qm_param_string *data;
    unsigned size;
    bool persistent;
};
typedef qm_param_string_array qm_param_name_array;

// A collection: the list that holds its entries and their number.
struct qm_param_dict {
    qm_param_list *list;
    unsigned size;
};

// Collection kinds passed when a collection is begun.
enum qm_param_collection_type : int {
    qm_param_collection_dict_any = 0,
    qm_param_collection_dict_int_keys = 1,
    qm_param_collection_array = 2,
};

// Value type codes.
enum qm_param_type : int {
    qm_param_type_any = -1,
    qm_param_type_null = 0,
    qm_param_type_bool = 1,
    qm_param_type_int = 2,
    qm_param_type_long = 3,
    qm_param_type_float = 4,
    qm_param_type_string = 5,
    qm_param_type_name = 6,
    qm_param_type_int_array = 7,
    qm_param_type_float_array = 8,
    qm_param_type_string_array = 9,
    qm_param_type_name_array = 10,
    qm_param_type_dict = 11,
    qm_param_type_dict_int_keys = 12,
    qm_param_type_array = 13,
};
inline constexpr int qm_param_type_count = 14;

union qm_param_value {
    bool b;
    int i;
    long l;
    float f;
    qm_param_string s;
    qm_param_string n;
    qm_param_int_array ia;
    qm_param_float_array fa;
    qm_param_string_array sa;
    qm_param_name_array na;
    qm_param_dict d;
};

struct qm_param_typed_value {
    qm_param_value value;
    int type;
};

// Size of the value field for each type code (a whole in-memory list for the
// collection types, which is how the in-memory list stores them), and the size
// of one element of each type.
extern const uint8_t qm_param_type_sizes[qm_param_type_count];
extern const uint8_t qm_param_type_base_sizes[qm_param_type_count];

// Enumeration state; each list implementation uses it as it likes. Cleared by
// param_init_enumerator before the first get_next_key.
union qm_param_enumerator {
    int intval;
    long longval;
    void *pvoid;
    char *pchar;
};

// What a reader does with an error on a key (get_policy).
enum qm_param_policy : int {
    qm_param_policy_signal_error = 0,
    qm_param_policy_ignore = 1,
    qm_param_policy_consult_user = 2,  // report configurationerror
};

struct qm_param_list_procs {
    // Reading: find key, store its value and actual type (the type on entry is
    // the requested one); 0 found, 1 absent, negative error. Writing: store the
    // typed value under key; 0 or negative.
    int (*xfer_typed)(qm_param_list *plist, qm_param_name key, qm_param_typed_value *pvalue);
    // Writing: make a sub-list for a collection. Reading: find the collection,
    // check its kind and return a sub-list with its entry count; 1 absent.
    int (*begin_xfer_collection)(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict,
                                 int kind);
    // Writing: store the filled sub-list under key. Reading: done with it.
    int (*end_xfer_collection)(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict);
    // 0 and the next key, 1 when there are no more.
    int (*get_next_key)(qm_param_list *plist, qm_param_enumerator *penum, qm_param_string *pkey);
    // A getter will be asked only for requested keys.
    int (*request)(qm_param_list *plist, qm_param_name key);
    // 1 requested, 0 not, -1 the list does not track requests.
    int (*requested)(const qm_param_list *plist, qm_param_name key);
    // qm_param_policy for an error on key.
    int (*get_policy)(qm_param_list *plist, qm_param_name key);
    // A reader found a bad value; returns the code to continue with.
    int (*signal_error)(qm_param_list *plist, qm_param_name key, int code);
    // The reader has finished.
    int (*commit)(qm_param_list *plist);
};

// The header of every parameter list.
struct qm_param_list {
    const qm_param_list_procs *procs;
    qm_memory_t *memory;   // for anything the list or a coercion allocates
    bool persistent_keys;  // keys given to a writing list outlive it
};

// Item tables describe a structure's fields; ended by an entry with a null key.
struct qm_param_item_t {
    const char *key;
    uint8_t type;
    int16_t offset;
};
#define QM_PARAM_ITEM(key, type, strct, field)                                                     \
    {                                                                                              \
        key, (uint8_t)(type), (int16_t)offsetof(strct, field)                                      \
    }
#define QM_PARAM_ITEM_END                                                                          \
    {                                                                                              \
        nullptr, 0, 0                                                                              \
    }

// Set-up.
void qm_param_list_init(qm_param_list *plist, const qm_param_list_procs *procs, qm_memory_t *mem);
void qm_param_list_set_persist_keys(qm_param_list *plist, bool flag);
void param_init_enumerator(qm_param_enumerator *penum);

// Defaults for lists that do not track requests.
int qm_param_request_default(qm_param_list *plist, qm_param_name key);
int qm_param_requested_default(const qm_param_list *plist, qm_param_name key);

// Calls through the table; an empty slot answers as a list without the
// feature would (requested -1, policy signal, signal_error the code itself,
// commit and request 0, get_next_key 1, collections unregistered).
int param_begin_write_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict,
                                 int kind);
int param_begin_read_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict,
                                int kind);
int param_end_write_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict);
int param_end_read_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict);
int param_get_next_key(qm_param_list *plist, qm_param_enumerator *penum, qm_param_string *pkey);
int param_request(qm_param_list *plist, qm_param_name key);
int param_requested(const qm_param_list *plist, qm_param_name key);
int param_get_policy(qm_param_list *plist, qm_param_name key);
int param_signal_error(qm_param_list *plist, qm_param_name key, int code);
int param_commit(qm_param_list *plist);

// Coerces *pvalue to the requested type: 0, typecheck, rangecheck (a long
// outside the int range asked for as an int) or VMerror. mem may be null; an
// int array then cannot become a float array.
int param_coerce_typed(qm_param_typed_value *pvalue, int requested, qm_memory_t *mem);

// Reads key with pvalue->type as the requested type and coerces the result.
int param_read_requested_typed(qm_param_list *plist, qm_param_name key,
                               qm_param_typed_value *pvalue);
inline int param_read_typed(qm_param_list *plist, qm_param_name key, qm_param_typed_value *pvalue)
{
    return param_read_requested_typed(plist, key, pvalue);
}
inline int param_write_typed(qm_param_list *plist, qm_param_name key, qm_param_typed_value *pvalue)
{
    return plist->procs->xfer_typed(plist, key, pvalue);
}

// Readers: 0 and the value stored, 1 absent (nothing stored), negative error.
int param_read_null(qm_param_list *plist, qm_param_name key);
int param_read_bool(qm_param_list *plist, qm_param_name key, bool *pvalue);
int param_read_int(qm_param_list *plist, qm_param_name key, int *pvalue);
int param_read_long(qm_param_list *plist, qm_param_name key, long *pvalue);
int param_read_float(qm_param_list *plist, qm_param_name key, float *pvalue);
int param_read_string(qm_param_list *plist, qm_param_name key, qm_param_string *pvalue);
int param_read_name(qm_param_list *plist, qm_param_name key, qm_param_string *pvalue);
int param_read_int_array(qm_param_list *plist, qm_param_name key, qm_param_int_array *pvalue);
int param_read_float_array(qm_param_list *plist, qm_param_name key, qm_param_float_array *pvalue);
int param_read_string_array(qm_param_list *plist, qm_param_name key, qm_param_string_array *pvalue);
int param_read_name_array(qm_param_list *plist, qm_param_name key, qm_param_name_array *pvalue);

// Writers: xfer_typed's result.
int param_write_null(qm_param_list *plist, qm_param_name key);
int param_write_bool(qm_param_list *plist, qm_param_name key, const bool *pvalue);
int param_write_int(qm_param_list *plist, qm_param_name key, const int *pvalue);
int param_write_long(qm_param_list *plist, qm_param_name key, const long *pvalue);
int param_write_float(qm_param_list *plist, qm_param_name key, const float *pvalue);
int param_write_string(qm_param_list *plist, qm_param_name key, const qm_param_string *pvalue);
int param_write_name(qm_param_list *plist, qm_param_name key, const qm_param_string *pvalue);
int param_write_int_array(qm_param_list *plist, qm_param_name key,
                          const qm_param_int_array *pvalue);
int param_write_float_array(qm_param_list *plist, qm_param_name key,
                            const qm_param_float_array *pvalue);
int param_write_string_array(qm_param_list *plist, qm_param_name key,
                             const qm_param_string_array *pvalue);
int param_write_name_array(qm_param_list *plist, qm_param_name key,
                           const qm_param_name_array *pvalue);
int param_write_int_values(qm_param_list *plist, qm_param_name key, const int *data, unsigned size,
                           bool persistent);
int param_write_float_values(qm_param_list *plist, qm_param_name key, const float *data,
                             unsigned size, bool persistent);

// A string parameter from a C string, persistent or copied by the list.
void param_string_from_string(qm_param_string *ps, const char *str);
void param_string_from_transient_string(qm_param_string *ps, const char *str);

// Item tables: read every item into obj (the last error is returned), or write
// every item of obj that differs from default_obj (all when it is null).
int qm_param_read_items(qm_param_list *plist, void *obj, const qm_param_item_t *items);
int qm_param_write_items(qm_param_list *plist, const void *obj, const void *default_obj,
                         const qm_param_item_t *items);
