// Parameter lists over PostScript objects: the typed parameter-list
// interface read from a dictionary, the operand stack down to a mark, an
// array of alternating keys and values or an array indexed by integer keys,
// and written into a dictionary or onto the operand stack.
//
// Read lists keep one result per parameter slot (0 not read, 1 read, or the
// negative error recorded for that key), so that the operator that built the
// list can report unknown, missing or wrongly typed parameters per key.
//
// A list lives only for the operator call that builds it: it holds refs
// into VM and is not known to the collector.
#pragma once

#include "base/param_list.h"
#include "psi/idstack.h"
#include "psi/istack.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct iparam_list;

// Where a read found its value: the value and the key's result slot.
struct iparam_loc {
    ref *pvalue;
    int *presult;
};

typedef int (*iparam_read_proc)(iparam_list *plist, const ref *pkey, iparam_loc *ploc);
typedef int (*iparam_write_proc)(iparam_list *plist, const ref *pkey, const ref *pvalue);
// 0 and the next key with its type, 1 at the end, or an error.
typedef int (*iparam_enum_proc)(iparam_list *plist, qm_param_enumerator *penum,
                                qm_param_string *pkey, unsigned *ptype);

// One record for every kind of list; the kind's procedures say which of the
// source or target fields are in use.
struct iparam_list {
    qm_param_list header;       // must be first
    qm_ref_memory *ref_memory;  // where values made for writing are allocated
    // Reading.
    iparam_read_proc read;
    ref policies;  // dictionary of key -> policy, or null
    bool require_all;
    // Writing.
    iparam_write_proc write;
    ref wanted;  // dictionary of the keys to write, or null
    iparam_enum_proc enumerate;
    int *results;    // read lists: one per slot
    unsigned count;  // parameter slots (pairs pushed, for a stack writer)
    bool int_keys;   // keys are integers written as decimal text
    // Source or target.
    ref dict;             // dictionary lists; the array of indexed lists
    ref_stack_t *pstack;  // stack lists
    unsigned skip;        // elements above the pairs of a stack read list
    ref *bot;             // key/value array lists: first element
    ref *top;             // and past the last
    dict_stack_t *pds;    // refreshed when a written dictionary moves; may be null
};

typedef iparam_list dict_param_list;
typedef iparam_list stack_param_list;
typedef iparam_list array_param_list;
typedef iparam_list array_indexed_param_list;

// The procedure tables of reading and writing lists.
extern const qm_param_list_procs ref_read_procs;
extern const qm_param_list_procs ref_write_procs;

inline qm_param_list *iparam_as_list(iparam_list *plist) { return &plist->header; }

// ---- Writing lists ------------------------------------------------------------

// Writes into the dictionary with dict_put; invalidaccess when it is not
// writable. wanted (may be null) limits the keys written; pds, when the
// dictionary may be on the dictionary stack, has its cache refreshed.
int dict_param_list_write(iparam_list *plist, ref *pdict, const ref *pwanted, qm_ref_memory *imem,
                          dict_stack_t *pds = nullptr);
// Pushes each key and then its value; the list counts the pairs.
int stack_param_list_write(iparam_list *plist, ref_stack_t *pstack, const ref *pwanted,
                           qm_ref_memory *imem);

// ---- Reading lists ------------------------------------------------------------

// Reads from the dictionary (invalidaccess without read access); a null
// dictionary gives a list in which every read finds nothing. VMerror.
int dict_param_list_read(iparam_list *plist, const ref *pdict, const ref *ppolicies,
                         bool require_all, qm_ref_memory *imem);
// The pairs between the top (less skip elements) and the topmost mark:
// unmatchedmark without one, rangecheck for an odd count. VMerror.
int stack_param_list_read(iparam_list *plist, ref_stack_t *pstack, unsigned skip,
                          const ref *ppolicies, bool require_all, qm_ref_memory *imem);
// count elements from bot, alternating keys and values: rangecheck for an
// odd count. VMerror.
int array_param_list_read(iparam_list *plist, ref *bot, unsigned count, const ref *ppolicies,
                          bool require_all, qm_ref_memory *imem);
// Integer keys index the array: typecheck for another type, invalidaccess
// without read access. VMerror.
int array_indexed_param_list_read(iparam_list *plist, const ref *parray, const ref *ppolicies,
                                  bool require_all, qm_ref_memory *imem);

// Frees what a list allocated (the results of a read list).
void iparam_list_release(iparam_list *plist);

// The result of the key's slot in a read list: 0 not read, 1 read, or the
// error recorded; 1 (absent) when the key is not in the list.
int ref_param_read_result(iparam_list *plist, qm_param_name key);

// 1 when the key is wanted, 0 when not, -1 when there is no wanted
// dictionary (every key is).
int ref_param_requested(const qm_param_list *plist, qm_param_name key);
