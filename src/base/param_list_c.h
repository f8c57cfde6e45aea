// The in-memory parameter list: entries kept as a chain, newest first. Write
// into it, switch it to reading and pass it on; keys it does not hold may be
// looked up in a target list.
#pragma once

#include "base/param_list.h"

struct qm_c_param;

struct qm_c_param_list : qm_param_list {
    qm_c_param *head;       // newest entry
    qm_param_list *target;  // consulted for absent keys, or null
    int count;              // value entries written (requests not counted)
    bool any_requested;
    int coll_type;  // collection kind when the list is a collection's contents
};

// One entry. A collection value is a whole embedded list.
struct qm_c_param {
    qm_c_param *next;  // next older entry
    qm_param_string key;
    bool free_key;  // the key bytes were copied and are freed with the entry
    union {
        qm_param_value v;
        qm_c_param_list d;
    } value;
    int type;                    // a qm_param_type, or -1 for a request without a value
    void *alternate_typed_data;  // float copy of an int array read as floats
};

extern const qm_memory_struct_type_t st_c_param_list;
extern const qm_memory_struct_type_t st_c_param;

// An uninitialised list, or null.
qm_c_param_list *qm_c_param_list_alloc(qm_memory_t *mem, const char *cname);
// Empties the list and makes it a writing list over mem.
void qm_c_param_list_write(qm_c_param_list *plist, qm_memory_t *mem);
// Makes it a writing list again, keeping its entries.
void qm_c_param_list_write_more(qm_c_param_list *plist);
void qm_c_param_list_set_target(qm_c_param_list *plist, qm_param_list *target);
// Makes it a reading list over the same entries.
void qm_c_param_list_read(qm_c_param_list *plist);
// Frees every entry and whatever they own.
void qm_c_param_list_release(qm_c_param_list *plist);
