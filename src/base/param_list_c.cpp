// The in-memory parameter list.
#include "base/param_list_c.h"

#include <cstring>

#include "base/errors.h"

static int c_param_write_typed(qm_param_list *, qm_param_name, qm_param_typed_value *);
static int c_param_begin_write_collection(qm_param_list *, qm_param_name, qm_param_dict *, int);
static int c_param_end_write_collection(qm_param_list *, qm_param_name, qm_param_dict *);
static int c_param_request(qm_param_list *, qm_param_name);
static int c_param_requested(const qm_param_list *, qm_param_name);
static int c_param_read_typed(qm_param_list *, qm_param_name, qm_param_typed_value *);
static int c_param_begin_read_collection(qm_param_list *, qm_param_name, qm_param_dict *, int);
static int c_param_end_read_collection(qm_param_list *, qm_param_name, qm_param_dict *);
static int c_param_get_next_key(qm_param_list *, qm_param_enumerator *, qm_param_string *);
static int c_param_read_get_policy(qm_param_list *, qm_param_name);
static int c_param_read_signal_error(qm_param_list *, qm_param_name, int);
static int c_param_read_commit(qm_param_list *);

static const qm_param_list_procs c_write_procs = {
    c_param_write_typed,
    c_param_begin_write_collection,
    c_param_end_write_collection,
    nullptr,
    c_param_request,
    c_param_requested,
    nullptr,
    nullptr,
    nullptr,
};

static const qm_param_list_procs c_read_procs = {
    c_param_read_typed,
    c_param_begin_read_collection,
    c_param_end_read_collection,
    c_param_get_next_key,
    nullptr,
    nullptr,
    c_param_read_get_policy,
    c_param_read_signal_error,
    c_param_read_commit,
};

static qm_c_param_list *c_list(qm_param_list *plist)
{
    return static_cast<qm_c_param_list *>(plist);
}
static const qm_c_param_list *c_list(const qm_param_list *plist)
{
    return static_cast<const qm_c_param_list *>(plist);
}

qm_c_param_list *qm_c_param_list_alloc(qm_memory_t *mem, const char *cname)
{
    return (qm_c_param_list *)qm_alloc_struct(mem, &st_c_param_list, cname);
}

void qm_c_param_list_write(qm_c_param_list *plist, qm_memory_t *mem)
{
    plist->memory = mem;
    plist->head = nullptr;
    plist->target = nullptr;
    plist->count = 0;
    plist->any_requested = false;
    plist->persistent_keys = true;
    qm_c_param_list_write_more(plist);
}

void qm_c_param_list_write_more(qm_c_param_list *plist)
{
    plist->procs = &c_write_procs;
    plist->coll_type = qm_param_collection_dict_any;
}

void qm_c_param_list_set_target(qm_c_param_list *plist, qm_param_list *target)
{
    plist->target = target;
}

void qm_c_param_list_read(qm_c_param_list *plist) { plist->procs = &c_read_procs; }

static bool type_has_data(int type)
{
    return type >= qm_param_type_string && type <= qm_param_type_name_array;
}
static bool type_is_collection(int type)
{
    return type >= qm_param_type_dict && type <= qm_param_type_array;
}

void qm_c_param_list_release(qm_c_param_list *plist)
{
    qm_memory_t *mem = plist->memory;
    qm_c_param *pparam;
    while ((pparam = plist->head) != nullptr) {
        qm_c_param *next = pparam->next;
        if (type_has_data(pparam->type)) {
            // Every array and string kind shares the data/size/persistent shape.
            if (!pparam->value.v.s.persistent)
                qm_free_const_object(mem, pparam->value.v.s.data, "qm_c_param_list_release data");
        } else if (type_is_collection(pparam->type)) {
            qm_c_param_list_release(&pparam->value.d);
        }
        if (pparam->free_key)
            qm_free_const_string(mem, pparam->key.data, pparam->key.size,
                                 "qm_c_param_list_release key");
        if (pparam->alternate_typed_data != nullptr)
            qm_free_object(mem, pparam->alternate_typed_data, "qm_c_param_list_release alternate");
        qm_free_object(mem, pparam, "qm_c_param_list_release entry");
        plist->head = next;
        plist->count--;
    }
}

// The newest entry for key; a request-only entry counts only when any is true
// (the search does not look past it otherwise).
static qm_c_param *c_param_find(const qm_c_param_list *plist, qm_param_name key, bool any)
{
    const size_t len = std::strlen(key);
    for (qm_c_param *p = plist->head; p != nullptr; p = p->next) {
        if (p->key.size == len && (len == 0 || std::memcmp(p->key.data, key, len) == 0))
            return (p->type != -1 || any) ? p : nullptr;
    }
    return nullptr;
}

// A new entry for key, not yet linked in; null when memory runs out.
static qm_c_param *c_param_add(qm_c_param_list *plist, qm_param_name key)
{
    qm_memory_t *mem = plist->memory;
    qm_c_param *pparam = (qm_c_param *)qm_alloc_struct(mem, &st_c_param, "c_param_add entry");
    if (pparam == nullptr)
        return nullptr;
    std::memset(pparam, 0, sizeof(*pparam));
    const unsigned len = (unsigned)std::strlen(key);
    pparam->next = plist->head;
    if (plist->persistent_keys) {
        pparam->key.data = (const uint8_t *)key;
        pparam->key.persistent = true;
        pparam->free_key = false;
    } else {
        uint8_t *copy = nullptr;
        if (len != 0) {
            copy = qm_alloc_string(mem, len, "c_param_add key");
            if (copy == nullptr) {
                qm_free_object(mem, pparam, "c_param_add entry");
                return nullptr;
            }
            std::memcpy(copy, key, len);
        }
        pparam->key.data = copy;
        pparam->key.persistent = false;
        pparam->free_key = len != 0;
    }
    pparam->key.size = len;
    pparam->alternate_typed_data = nullptr;
    return pparam;
}

static void c_param_free_entry(qm_c_param_list *plist, qm_c_param *pparam)
{
    if (pparam->free_key)
        qm_free_const_string(plist->memory, pparam->key.data, pparam->key.size,
                             "c_param_write key");
    qm_free_object(plist->memory, pparam, "c_param_write entry");
}

// Writes a value of type; pvalue points at the value bytes (for collections,
// at the sub-list record).
static int c_param_write(qm_c_param_list *plist, qm_param_name key, const void *pvalue, int type)
{
    qm_c_param *pparam = c_param_add(plist, key);
    if (pparam == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(&pparam->value, pvalue, qm_param_type_sizes[type]);
    pparam->type = type;
    if (type_has_data(type)) {
        // The shared data/size/persistent shape of strings and arrays.
        qm_param_string *pv = &pparam->value.v.s;
        unsigned top_size = 0;
        if (type == qm_param_type_string_array || type == qm_param_type_name_array) {
            const qm_param_string *elts = pparam->value.v.sa.data;
            for (unsigned i = 0; i < pparam->value.v.sa.size; ++i)
                if (!elts[i].persistent)
                    top_size += elts[i].size;
        }
        if (!pv->persistent) {
            const size_t elt_bytes = (size_t)pv->size * qm_param_type_base_sizes[type];
            const size_t total = elt_bytes + top_size;
            uint8_t *block = nullptr;
            if (total != 0) {
                if (total > 0xffffffffu) {
                    c_param_free_entry(plist, pparam);
                    qm_return_error(qm_error_limitcheck);
                }
                block =
                    (uint8_t *)qm_alloc_bytes(plist->memory, (unsigned)total, "c_param_write data");
                if (block == nullptr) {
                    c_param_free_entry(plist, pparam);
                    qm_return_error(qm_error_VMerror);
                }
                if (elt_bytes != 0)
                    std::memcpy(block, pv->data, elt_bytes);
                if (top_size != 0) {
                    qm_param_string *elts = (qm_param_string *)block;
                    uint8_t *top = block + elt_bytes;
                    for (unsigned i = 0; i < pv->size; ++i) {
                        if (elts[i].persistent)
                            continue;
                        if (elts[i].size != 0)
                            std::memcpy(top, elts[i].data, elts[i].size);
                        elts[i].data = top;
                        top += elts[i].size;
                    }
                }
            }
            pv->data = block;
        }
    }
    plist->head = pparam;
    plist->count++;
    return 0;
}

static int c_param_write_typed(qm_param_list *plist, qm_param_name key,
                               qm_param_typed_value *pvalue)
{
    qm_c_param_list *cplist = c_list(plist);
    switch (pvalue->type) {
    case qm_param_type_dict:
        return c_param_begin_write_collection(plist, key, &pvalue->value.d,
                                              qm_param_collection_dict_any);
    case qm_param_type_dict_int_keys:
        return c_param_begin_write_collection(plist, key, &pvalue->value.d,
                                              qm_param_collection_dict_int_keys);
    case qm_param_type_array:
        return c_param_begin_write_collection(plist, key, &pvalue->value.d,
                                              qm_param_collection_array);
    default:
        if (pvalue->type < 0 || pvalue->type >= qm_param_type_count)
            qm_return_error(qm_error_typecheck);
        return c_param_write(cplist, key, &pvalue->value, pvalue->type);
    }
}

static int c_param_begin_write_collection(qm_param_list *plist, qm_param_name, qm_param_dict *pdict,
                                          int kind)
{
    qm_c_param_list *sub = qm_c_param_list_alloc(plist->memory, "c_param_begin_write_collection");
    if (sub == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_c_param_list_write(sub, plist->memory);
    sub->coll_type = kind;
    pdict->list = sub;
    return 0;
}

static int c_param_end_write_collection(qm_param_list *plist, qm_param_name key,
                                        qm_param_dict *pdict)
{
    qm_c_param_list *sub = c_list(pdict->list);
    const int type = sub->coll_type == qm_param_collection_dict_int_keys
                         ? qm_param_type_dict_int_keys
                     : sub->coll_type == qm_param_collection_array ? qm_param_type_array
                                                                   : qm_param_type_dict;
    int code = c_param_write(c_list(plist), key, sub, type);
    if (code < 0)
        return code;
    // The entry now holds the sub-list's record and entries; the record that
    // begin allocated is no longer needed.
    qm_free_object(plist->memory, sub, "c_param_end_write_collection");
    pdict->list = nullptr;
    return 0;
}

static int c_param_request(qm_param_list *plist, qm_param_name key)
{
    qm_c_param_list *cplist = c_list(plist);
    cplist->any_requested = true;
    if (c_param_find(cplist, key, true) != nullptr)
        return 0;
    qm_c_param *pparam = c_param_add(cplist, key);
    if (pparam == nullptr)
        qm_return_error(qm_error_VMerror);
    pparam->type = -1;
    cplist->head = pparam;
    return 0;
}

static int c_param_requested(const qm_param_list *plist, qm_param_name key)
{
    const qm_c_param_list *cplist = c_list(plist);
    if (!cplist->any_requested)
        return cplist->target != nullptr ? param_requested(cplist->target, key) : -1;
    if (c_param_find(cplist, key, true) != nullptr)
        return 1;
    return (cplist->target != nullptr && param_requested(cplist->target, key) >= 0) ? 1 : 0;
}

static int c_param_read_typed(qm_param_list *plist, qm_param_name key, qm_param_typed_value *pvalue)
{
    qm_c_param_list *cplist = c_list(plist);
    const int requested = pvalue->type;
    qm_c_param *pparam = c_param_find(cplist, key, false);
    if (pparam == nullptr) {
        if (cplist->target == nullptr)
            return 1;
        pvalue->type = qm_param_type_any;
        return cplist->target->procs->xfer_typed(cplist->target, key, pvalue);
    }
    if (type_is_collection(pparam->type)) {
        qm_c_param_list_read(&pparam->value.d);
        pvalue->value.d.list = &pparam->value.d;
        pvalue->value.d.size = (unsigned)pparam->value.d.count;
        pvalue->type = pparam->type;
        return 0;
    }
    std::memcpy(&pvalue->value, &pparam->value.v, qm_param_type_sizes[pparam->type]);
    pvalue->type = pparam->type;
    int code = param_coerce_typed(pvalue, requested, nullptr);
    if (code == qm_error_typecheck && pparam->type == qm_param_type_int_array &&
        requested == qm_param_type_float_array) {
        const unsigned size = pparam->value.v.ia.size;
        if (pparam->alternate_typed_data == nullptr && size != 0) {
            float *fv = (float *)qm_alloc_byte_array(plist->memory, size, sizeof(float),
                                                     "c_param_read_typed alternate");
            if (fv == nullptr)
                qm_return_error(qm_error_VMerror);
            for (unsigned i = 0; i < size; ++i)
                fv[i] = (float)pparam->value.v.ia.data[i];
            pparam->alternate_typed_data = fv;
        }
        pvalue->value.fa.data = (const float *)pparam->alternate_typed_data;
        pvalue->value.fa.size = size;
        pvalue->value.fa.persistent = false;
        pvalue->type = qm_param_type_float_array;
        return 0;
    }
    return code;
}

static int c_param_begin_read_collection(qm_param_list *plist, qm_param_name key,
                                         qm_param_dict *pdict, int kind)
{
    qm_c_param_list *cplist = c_list(plist);
    qm_c_param *pparam = c_param_find(cplist, key, false);
    if (pparam == nullptr) {
        if (cplist->target == nullptr)
            return 1;
        return param_begin_read_collection(cplist->target, key, pdict, kind);
    }
    switch (pparam->type) {
    case qm_param_type_dict:
        if (kind != qm_param_collection_dict_any)
            qm_return_error(qm_error_typecheck);
        break;
    case qm_param_type_dict_int_keys:
        if (kind == qm_param_collection_array)
            qm_return_error(qm_error_typecheck);
        break;
    case qm_param_type_array:
        break;
    default:
        qm_return_error(qm_error_typecheck);
    }
    qm_c_param_list_read(&pparam->value.d);
    pdict->list = &pparam->value.d;
    pdict->size = (unsigned)pparam->value.d.count;
    return 0;
}

static int c_param_end_read_collection(qm_param_list *, qm_param_name, qm_param_dict *)
{
    return 0;
}

static int c_param_get_next_key(qm_param_list *plist, qm_param_enumerator *penum,
                                qm_param_string *pkey)
{
    qm_c_param_list *cplist = c_list(plist);
    qm_c_param *last = (qm_c_param *)penum->pvoid;
    qm_c_param *next = last != nullptr ? last->next : cplist->head;
    if (next == nullptr)
        return 1;
    penum->pvoid = next;
    *pkey = next->key;
    return 0;
}

static int c_param_read_get_policy(qm_param_list *, qm_param_name)
{
    return qm_param_policy_ignore;
}
static int c_param_read_signal_error(qm_param_list *, qm_param_name, int code) { return code; }
static int c_param_read_commit(qm_param_list *) { return 0; }

// ----------------------------------------------------- collector procedures

// Pointers of an embedded list: head and target.
static qm_ptr_type_t c_param_list_enum(const qm_c_param_list *plist, int index, enum_ptr_t *pep)
{
    switch (index) {
    case 0:
        pep->ptr = plist->head;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = plist->target;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}
static void c_param_list_reloc(qm_c_param_list *plist, gc_state_t *gcst)
{
    plist->head = (qm_c_param *)gcst->procs->reloc_struct_ptr(plist->head, gcst);
    plist->target = (qm_param_list *)gcst->procs->reloc_struct_ptr(plist->target, gcst);
}

static qm_ptr_type_t c_param_list_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                            enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    return c_param_list_enum((const qm_c_param_list *)obj, index, pep);
}
static void c_param_list_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    c_param_list_reloc((qm_c_param_list *)obj, gcst);
}

// An entry: next, the copied key, the value's own data (copies made by the
// list are blocks of their own; persistent data belongs to the writer), the
// embedded list of a collection, and the float copy.
static qm_ptr_type_t c_param_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                       enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qm_c_param *p = (const qm_c_param *)obj;
    switch (index) {
    case 0:
        pep->ptr = p->next;
        return &ptr_struct_procs;
    case 1:
        if (p->free_key) {
            pep->ptr = p->key.data;
            pep->size = p->key.size;
            return &ptr_const_string_procs;
        }
        pep->ptr = nullptr;
        return &ptr_struct_procs;
    case 2:
        pep->ptr = nullptr;
        if (type_has_data(p->type) && !p->value.v.s.persistent)
            pep->ptr = p->value.v.s.data;
        return &ptr_struct_procs;
    case 3:
        pep->ptr = p->alternate_typed_data;
        return &ptr_struct_procs;
    default:
        if (type_is_collection(p->type))
            return c_param_list_enum(&p->value.d, index - 4, pep);
        return nullptr;
    }
}
static void c_param_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qm_c_param *p = (qm_c_param *)obj;
    p->next = (qm_c_param *)gcst->procs->reloc_struct_ptr(p->next, gcst);
    if (p->free_key) {
        qm_const_string s{p->key.data, p->key.size};
        gcst->procs->reloc_const_string(&s, gcst);
        p->key.data = s.data;
    }
    if (type_has_data(p->type) && !p->value.v.s.persistent)
        p->value.v.s.data = (const uint8_t *)gcst->procs->reloc_struct_ptr(p->value.v.s.data, gcst);
    p->alternate_typed_data = gcst->procs->reloc_struct_ptr(p->alternate_typed_data, gcst);
    if (type_is_collection(p->type))
        c_param_list_reloc(&p->value.d, gcst);
}

const qm_memory_struct_type_t st_c_param_list = {
    sizeof(qm_c_param_list), "c_param_list",          nullptr, nullptr,
    c_param_list_enum_ptrs,  c_param_list_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_c_param = {
    sizeof(qm_c_param), "qm_c_param",       nullptr, nullptr,
    c_param_enum_ptrs,  c_param_reloc_ptrs, nullptr, nullptr};
