// The parameter list interface: coercion, typed readers and writers, item
// tables.
#include "base/param_list.h"

#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/param_list_c.h"

const uint8_t qm_param_type_sizes[qm_param_type_count] = {
    0,
    sizeof(bool),
    sizeof(int),
    sizeof(long),
    sizeof(float),
    sizeof(qm_param_string),
    sizeof(qm_param_string),
    sizeof(qm_param_int_array),
    sizeof(qm_param_float_array),
    sizeof(qm_param_string_array),
    sizeof(qm_param_name_array),
    sizeof(qm_c_param_list),
    sizeof(qm_c_param_list),
    sizeof(qm_c_param_list),
};

const uint8_t qm_param_type_base_sizes[qm_param_type_count] = {
    0,
    sizeof(bool),
    sizeof(int),
    sizeof(long),
    sizeof(float),
    1,
    1,
    sizeof(int),
    sizeof(float),
    sizeof(qm_param_string),
    sizeof(qm_param_string),
    0,
    0,
    0,
};

static_assert(sizeof(qm_c_param_list) < 256, "type sizes are bytes");

void qm_param_list_init(qm_param_list *plist, const qm_param_list_procs *procs, qm_memory_t *mem)
{
    plist->procs = procs;
    plist->memory = mem;
    plist->persistent_keys = true;
}

void qm_param_list_set_persist_keys(qm_param_list *plist, bool flag)
{
    plist->persistent_keys = flag;
}

void param_init_enumerator(qm_param_enumerator *penum) { std::memset(penum, 0, sizeof(*penum)); }

int qm_param_request_default(qm_param_list *, qm_param_name) { return 0; }
int qm_param_requested_default(const qm_param_list *, qm_param_name) { return -1; }

int param_begin_write_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict,
                                 int kind)
{
    if (!plist->procs->begin_xfer_collection)
        qm_return_error(qm_error_unregistered);
    return plist->procs->begin_xfer_collection(plist, key, pdict, kind);
}
int param_begin_read_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict,
                                int kind)
{
    return param_begin_write_collection(plist, key, pdict, kind);
}
int param_end_write_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict)
{
    if (!plist->procs->end_xfer_collection)
        qm_return_error(qm_error_unregistered);
    return plist->procs->end_xfer_collection(plist, key, pdict);
}
int param_end_read_collection(qm_param_list *plist, qm_param_name key, qm_param_dict *pdict)
{
    return param_end_write_collection(plist, key, pdict);
}
int param_get_next_key(qm_param_list *plist, qm_param_enumerator *penum, qm_param_string *pkey)
{
    if (!plist->procs->get_next_key)
        return 1;
    return plist->procs->get_next_key(plist, penum, pkey);
}
int param_request(qm_param_list *plist, qm_param_name key)
{
    return plist->procs->request ? plist->procs->request(plist, key) : 0;
}
int param_requested(const qm_param_list *plist, qm_param_name key)
{
    return plist->procs->requested ? plist->procs->requested(plist, key) : -1;
}
int param_get_policy(qm_param_list *plist, qm_param_name key)
{
    return plist->procs->get_policy ? plist->procs->get_policy(plist, key)
                                    : qm_param_policy_signal_error;
}
int param_signal_error(qm_param_list *plist, qm_param_name key, int code)
{
    return plist->procs->signal_error ? plist->procs->signal_error(plist, key, code) : code;
}
int param_commit(qm_param_list *plist)
{
    return plist->procs->commit ? plist->procs->commit(plist) : 0;
}

// ---------------------------------------------------------------- coercion

int param_coerce_typed(qm_param_typed_value *pvalue, int requested, qm_memory_t *mem)
{
    const int actual = pvalue->type;
    if (requested == qm_param_type_any || requested == actual)
        return 0;
    switch (actual) {
    case qm_param_type_int:
        if (requested == qm_param_type_long) {
            pvalue->value.l = pvalue->value.i;
            break;
        }
        if (requested == qm_param_type_float) {
            pvalue->value.f = (float)pvalue->value.i;
            break;
        }
        qm_return_error(qm_error_typecheck);
    case qm_param_type_long:
        if (requested == qm_param_type_int) {
            // A long that an int cannot hold is refused rather than cut.
            if (pvalue->value.l < INT_MIN || pvalue->value.l > INT_MAX)
                qm_return_error(qm_error_rangecheck);
            pvalue->value.i = (int)pvalue->value.l;
            break;
        }
        if (requested == qm_param_type_float) {
            pvalue->value.f = (float)pvalue->value.l;
            break;
        }
        qm_return_error(qm_error_typecheck);
    case qm_param_type_string:
        if (requested == qm_param_type_name)
            break;
        qm_return_error(qm_error_typecheck);
    case qm_param_type_name:
        if (requested == qm_param_type_string)
            break;
        qm_return_error(qm_error_typecheck);
    case qm_param_type_string_array:
        if (requested == qm_param_type_name_array)
            break;
        qm_return_error(qm_error_typecheck);
    case qm_param_type_name_array:
        if (requested == qm_param_type_string_array)
            break;
        qm_return_error(qm_error_typecheck);
    case qm_param_type_int_array: {
        if (requested != qm_param_type_float_array || mem == nullptr)
            qm_return_error(qm_error_typecheck);
        const unsigned size = pvalue->value.ia.size;
        float *fv = nullptr;
        if (size != 0) {
            fv = (float *)qm_alloc_byte_array(mem, size, sizeof(float), "int array => float array");
            if (fv == nullptr)
                qm_return_error(qm_error_VMerror);
            for (unsigned i = 0; i < size; ++i)
                fv[i] = (float)pvalue->value.ia.data[i];
        }
        pvalue->value.fa.data = fv;
        pvalue->value.fa.size = size;
        pvalue->value.fa.persistent = false;
        break;
    }
    case qm_param_type_array:
        if (pvalue->value.d.size == 0 &&
            (requested == qm_param_type_int_array || requested == qm_param_type_float_array ||
             requested == qm_param_type_string_array || requested == qm_param_type_name_array)) {
            // An empty heterogeneous array stands for an empty array of any kind.
            pvalue->value.ia.data = nullptr;
            pvalue->value.ia.size = 0;
            pvalue->value.ia.persistent = true;
            break;
        }
        qm_return_error(qm_error_typecheck);
    default:
        qm_return_error(qm_error_typecheck);
    }
    pvalue->type = requested;
    return 0;
}

int param_read_requested_typed(qm_param_list *plist, qm_param_name key,
                               qm_param_typed_value *pvalue)
{
    const int requested = pvalue->type;
    int code = plist->procs->xfer_typed(plist, key, pvalue);
    if (code != 0)
        return code;
    return param_coerce_typed(pvalue, requested, plist->memory);
}

// ----------------------------------------------------------------- readers

// Reads key as type; on success copies the value field into *out.
template <typename T>
static int read_as(qm_param_list *plist, qm_param_name key, int type, T *out,
                   T qm_param_value::*field)
{
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof(v));
    v.type = type;
    int code = param_read_requested_typed(plist, key, &v);
    if (code == 0)
        *out = v.value.*field;
    return code;
}

int param_read_null(qm_param_list *plist, qm_param_name key)
{
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof(v));
    v.type = qm_param_type_null;
    return param_read_requested_typed(plist, key, &v);
}
int param_read_bool(qm_param_list *plist, qm_param_name key, bool *pvalue)
{
    return read_as(plist, key, qm_param_type_bool, pvalue, &qm_param_value::b);
}
int param_read_int(qm_param_list *plist, qm_param_name key, int *pvalue)
{
    return read_as(plist, key, qm_param_type_int, pvalue, &qm_param_value::i);
}
int param_read_long(qm_param_list *plist, qm_param_name key, long *pvalue)
{
    return read_as(plist, key, qm_param_type_long, pvalue, &qm_param_value::l);
}
int param_read_float(qm_param_list *plist, qm_param_name key, float *pvalue)
{
    return read_as(plist, key, qm_param_type_float, pvalue, &qm_param_value::f);
}
int param_read_string(qm_param_list *plist, qm_param_name key, qm_param_string *pvalue)
{
    return read_as(plist, key, qm_param_type_string, pvalue, &qm_param_value::s);
}
int param_read_name(qm_param_list *plist, qm_param_name key, qm_param_string *pvalue)
{
    // A stored name comes back through the name-to-string coercion.
    return read_as(plist, key, qm_param_type_string, pvalue, &qm_param_value::s);
}
int param_read_int_array(qm_param_list *plist, qm_param_name key, qm_param_int_array *pvalue)
{
    return read_as(plist, key, qm_param_type_int_array, pvalue, &qm_param_value::ia);
}
int param_read_float_array(qm_param_list *plist, qm_param_name key, qm_param_float_array *pvalue)
{
    return read_as(plist, key, qm_param_type_float_array, pvalue, &qm_param_value::fa);
}
int param_read_string_array(qm_param_list *plist, qm_param_name key, qm_param_string_array *pvalue)
{
    return read_as(plist, key, qm_param_type_string_array, pvalue, &qm_param_value::sa);
}
int param_read_name_array(qm_param_list *plist, qm_param_name key, qm_param_name_array *pvalue)
{
    return read_as(plist, key, qm_param_type_name_array, pvalue, &qm_param_value::na);
}

// ----------------------------------------------------------------- writers

template <typename T>
static int write_as(qm_param_list *plist, qm_param_name key, int type, const T *in,
                    T qm_param_value::*field)
{
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof(v));
    v.type = type;
    v.value.*field = *in;
    return plist->procs->xfer_typed(plist, key, &v);
}

int param_write_null(qm_param_list *plist, qm_param_name key)
{
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof(v));
    v.type = qm_param_type_null;
    return plist->procs->xfer_typed(plist, key, &v);
}
int param_write_bool(qm_param_list *plist, qm_param_name key, const bool *pvalue)
{
    return write_as(plist, key, qm_param_type_bool, pvalue, &qm_param_value::b);
}
int param_write_int(qm_param_list *plist, qm_param_name key, const int *pvalue)
{
    return write_as(plist, key, qm_param_type_int, pvalue, &qm_param_value::i);
}
int param_write_long(qm_param_list *plist, qm_param_name key, const long *pvalue)
{
    return write_as(plist, key, qm_param_type_long, pvalue, &qm_param_value::l);
}
int param_write_float(qm_param_list *plist, qm_param_name key, const float *pvalue)
{
    return write_as(plist, key, qm_param_type_float, pvalue, &qm_param_value::f);
}
int param_write_string(qm_param_list *plist, qm_param_name key, const qm_param_string *pvalue)
{
    return write_as(plist, key, qm_param_type_string, pvalue, &qm_param_value::s);
}
int param_write_name(qm_param_list *plist, qm_param_name key, const qm_param_string *pvalue)
{
    return write_as(plist, key, qm_param_type_name, pvalue, &qm_param_value::n);
}
int param_write_int_array(qm_param_list *plist, qm_param_name key, const qm_param_int_array *pvalue)
{
    return write_as(plist, key, qm_param_type_int_array, pvalue, &qm_param_value::ia);
}
int param_write_float_array(qm_param_list *plist, qm_param_name key,
                            const qm_param_float_array *pvalue)
{
    return write_as(plist, key, qm_param_type_float_array, pvalue, &qm_param_value::fa);
}
int param_write_string_array(qm_param_list *plist, qm_param_name key,
                             const qm_param_string_array *pvalue)
{
    return write_as(plist, key, qm_param_type_string_array, pvalue, &qm_param_value::sa);
}
int param_write_name_array(qm_param_list *plist, qm_param_name key,
                           const qm_param_name_array *pvalue)
{
    return write_as(plist, key, qm_param_type_name_array, pvalue, &qm_param_value::na);
}
int param_write_int_values(qm_param_list *plist, qm_param_name key, const int *data, unsigned size,
                           bool persistent)
{
    qm_param_int_array a{data, size, persistent};
    return param_write_int_array(plist, key, &a);
}
int param_write_float_values(qm_param_list *plist, qm_param_name key, const float *data,
                             unsigned size, bool persistent)
{
    qm_param_float_array a{data, size, persistent};
    return param_write_float_array(plist, key, &a);
}

void param_string_from_string(qm_param_string *ps, const char *str)
{
    ps->data = (const uint8_t *)str;
    ps->size = (unsigned)std::strlen(str);
    ps->persistent = true;
}
void param_string_from_transient_string(qm_param_string *ps, const char *str)
{
    ps->data = (const uint8_t *)str;
    ps->size = (unsigned)std::strlen(str);
    ps->persistent = false;
}

// ------------------------------------------------------------- item tables

// Bytes an item of this type occupies in the described structure: the value
// field for scalars, strings and arrays, the dictionary record for collections
// (the value carried by a typed value; no structure embeds a whole list).
static size_t item_size(int type)
{
    if (type >= qm_param_type_dict && type <= qm_param_type_array)
        return sizeof(qm_param_dict);
    if (type < 0 || type >= qm_param_type_count)
        return 0;
    return qm_param_type_sizes[type];
}

int qm_param_read_items(qm_param_list *plist, void *obj, const qm_param_item_t *items)
{
    int result = 0;
    for (const qm_param_item_t *pi = items; pi->key != nullptr; ++pi) {
        qm_param_typed_value v;
        std::memset(&v, 0, sizeof(v));
        v.type = pi->type;
        int code = param_read_requested_typed(plist, pi->key, &v);
        if (code == 0) {
            if (v.type == pi->type)
                std::memcpy((char *)obj + pi->offset, &v.value, item_size(pi->type));
            else
                result = qm_error_here(qm_error_typecheck);
        } else if (code < 0) {
            result = code;
        }
    }
    return result;
}

int qm_param_write_items(qm_param_list *plist, const void *obj, const void *default_obj,
                         const qm_param_item_t *items)
{
    int result = 0;
    for (const qm_param_item_t *pi = items; pi->key != nullptr; ++pi) {
        const size_t n = item_size(pi->type);
        const char *src = (const char *)obj + pi->offset;
        if (default_obj != nullptr &&
            std::memcmp((const char *)default_obj + pi->offset, src, n) == 0)
            continue;
        qm_param_typed_value v;
        std::memset(&v, 0, sizeof(v));
        std::memcpy(&v.value, src, n);
        v.type = pi->type;
        int code = plist->procs->xfer_typed(plist, pi->key, &v);
        if (code < 0)
            result = code;
    }
    return result;
}
