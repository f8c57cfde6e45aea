// Miscellaneous operators: bind, the environment and clock queries,
// .makeoperator, the OS error number, debug flags and CPSI mode.
#include <cerrno>
#include <cstring>

#include "base/lib_ctx.h"
#include "base/platform.h"
#include "psi/build_config.h"
#include "psi/icontext.h"
#include "psi/idstack.h"
#include "psi/iname.h"
#include "psi/isave.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "psops/zlang_ops.h"

namespace {

// An executable operator, special operator or operator array.
inline bool r_is_ex_oper(const ref *pvalue)
{
    return r_is_executable(pvalue) &&
           (r_btype(pvalue) == t_operator || r_has_type(pvalue, t_oparray));
}

// Names one bind found in no dictionary of the stack, by name index mod
// the table size (0: empty). Bind changes no dictionary, so a name missed
// once is missed for the rest of the call.
struct bind_misses {
    static constexpr unsigned size = 64;
    unsigned nidx[size] = {};
};

// The value bound to an executable name when bind should substitute it. A
// value cell that holds a slot is what the search would find, as the
// interpreter loop takes it; otherwise the interpreter's look-up cache, one
// probe of a packed top dictionary, and then the search, whose finds go
// into the cache as the interpreter loop's do.
[[gnu::always_inline]] inline const ref *bindable_value(i_ctx_t *i_ctx_p, const uintptr_t *cell,
                                                        unsigned nidx, bind_misses &misses)
{
    const ref *pvalue = nullptr;
    if (pv_valid(*cell)) {
        pvalue = pv_value(*cell);
    } else {
        unsigned &miss = misses.nidx[nidx % bind_misses::size];
        if (miss == nidx)
            return nullptr;
        dict_stack_t *pds = &i_ctx_p->dict_stack;
        const uint64_t generation = dstack_lookup_generation.load(std::memory_order_relaxed);
        pvalue = dstack_lookup_get(pds->lookup, cell, generation);
        if (pvalue == nullptr) {
            pvalue = dstack_find_and_cache(pds, cell, nidx, generation);
            if (pvalue == nullptr) {
                miss = nidx;
                return nullptr;
            }
        }
    }
    return r_is_ex_oper(pvalue) ? pvalue : nullptr;
}

// proc bind proc
int zbind(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    ref defn;
    switch (r_type(op)) {
    case t_array:
        if (!r_has_attr(op, a_write))
            return 0;  // a read-only procedure is left as it is
        ref_assign(&defn, op);
        break;
    case t_mixedarray:
    case t_shortarray:
        ref_assign(&defn, op);
        break;
    case t_oparray:
        ref_assign(&defn, op->value.const_refs);
        break;
    default:
        return check_type_failed(op);
    }
    // The work stack of arrays still to bind lives on the operand stack,
    // from the copy of the procedure up; the procedure keeps its access.
    push(1);
    ref_assign(op, &defn);
    os_ptr bsp = op;
    unsigned depth = 1;
    bind_misses misses;
    const name_table *const nt = the_name_table(imemory);
    // On an error the work stack goes and the operand is as it was.
    auto fail = [&](int code) {
        osp = bsp;
        ref_stack_pop(&o_stack, depth);
        return code;
    };
    while (depth != 0) {
        while (r_size(bsp) != 0) {
            auto *tpp = const_cast<ref_packed *>(bsp->value.packed);
            r_dec_size(bsp, 1);
            if (r_is_packed(tpp)) {
                if (r_packed_type(tpp) == pt_executable_name) {
                    const unsigned nidx = packed_name_index(tpp);
                    const ref *pvalue =
                        bindable_value(i_ctx_p, names_index_ptr(nt, nidx), nidx, misses);
                    if (pvalue != nullptr) {
                        const unsigned index = op_index(pvalue);
                        if (!r_space_ok(pvalue, r_space(bsp)))
                            return fail(qm_error_invalidaccess);
                        if (index != 0 && index <= packed_max_opindex) {
                            // Recorded whenever a save is active (this
                            // happens once per element); outside one the
                            // space's new mask is 0 and nothing is recorded.
                            const qm_ref_memory *mem =
                                idmemory->spaces.memories.indexed[r_space_index(bsp)];
                            if (mem != nullptr && imemory_new_mask(mem) != 0) {
                                const int code = alloc_save_change(idmemory, bsp, tpp, "bind");
                                if (code < 0)
                                    return fail(code);
                            }
                            *tpp = ref_packed(pt_tag(pt_executable_operator) + index);
                        }
                    }
                }
                bsp->value.packed = tpp + 1;
                continue;
            }
            ref *tp = reinterpret_cast<ref *>(tpp);
            bsp->value.packed = tpp + packed_per_ref;
            switch (r_type(tp)) {
            case t_name:
                if (r_is_executable(tp)) {
                    const ref *pvalue =
                        bindable_value(i_ctx_p, tp->value.pname, names_index(nullptr, tp), misses);
                    if (pvalue != nullptr) {
                        if (!r_space_ok(pvalue, r_space(bsp)))
                            return fail(qm_error_invalidaccess);
                        const int code = ref_assign_old(idmemory, bsp, tp, pvalue, "bind");
                        if (code < 0)
                            return fail(code);
                    }
                }
                break;
            case t_array:
                if (!r_has_attr(tp, a_write))
                    break;
                [[fallthrough]];
            case t_mixedarray:
            case t_shortarray:
                if (r_is_executable(tp)) {
                    // Nested procedures become read-only.
                    r_clear_attrs(tp, a_write);
                    if (bsp >= ostop) {
                        ref temp;
                        ref_assign(&temp, tp);
                        osp = bsp;
                        const int code = ref_stack_push(&o_stack, 1);
                        if (code < 0) {
                            ref_stack_pop(&o_stack, depth);
                            return code;
                        }
                        bsp = osp;
                        ref_assign(bsp, &temp);
                    } else {
                        ref_assign(++bsp, tp);
                    }
                    ++depth;
                }
                break;
            default:
                break;
            }
        }
        --bsp;
        --depth;
        if (bsp < osbot) {
            // Back into the block below.
            osp = bsp;
            ref_stack_pop_block(&o_stack);
            bsp = osp;
        }
    }
    osp = bsp;
    return 0;
}

// string getenv value true   or   string getenv false
int zgetenv(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_read_type(*op, t_string);
    // A restricted job learns nothing of the environment.
    if (i_ctx_p->SAFER) {
        make_false(op);
        return 0;
    }
    check_ostack(1);
    char *key = ref_to_string(op, imemory, "getenv key");
    if (key == nullptr)
        qm_return_error(qm_error_VMerror);
    int len = 0;
    if (qp_getenv(key, nullptr, &len) > 0) {
        qm_free_object(imemory, key, "getenv key");
        make_false(op);
        return 0;
    }
    // len counts the terminating NUL.
    char *buf = reinterpret_cast<char *>(qm_alloc_bytes(imemory, unsigned(len), "getenv value"));
    if (buf == nullptr) {
        qm_free_object(imemory, key, "getenv key");
        qm_return_error(qm_error_VMerror);
    }
    int size = len;
    const int gcode = qp_getenv(key, buf, &size);
    qm_free_object(imemory, key, "getenv key");
    ref value;
    int code = gcode == 0
                   ? qm_alloc_string_ref(imemory, &value, a_all, unsigned(len - 1), "getenv value")
                   : qm_error_ioerror;
    if (code >= 0 && len > 1)
        std::memcpy(value.value.bytes, buf, size_t(len - 1));
    qm_free_object(imemory, buf, "getenv value");
    if (code < 0)
        return code;
    push(1);
    ref_assign(op - 1, &value);
    make_true(op);
    return 0;
}

// - .defaultpapersize string true   or   - .defaultpapersize false
int zdefaultpapersize(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_ostack(2);
    int len = 0;
    if (qp_defaultpapersize(nullptr, &len) > 0) {
        push(1);
        make_false(op);
        return 0;
    }
    char *buf =
        reinterpret_cast<char *>(qm_alloc_bytes(imemory, unsigned(len), "defaultpapersize value"));
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    int size = len;
    int code = qp_defaultpapersize(buf, &size) == 0 ? 0 : qm_error_ioerror;
    ref value;
    if (code >= 0)
        code = qm_alloc_string_ref(imemory, &value, a_all, unsigned(len - 1),
                                   "defaultpapersize value");
    if (code >= 0 && len > 1)
        std::memcpy(value.value.bytes, buf, size_t(len - 1));
    qm_free_object(imemory, buf, "defaultpapersize value");
    if (code < 0)
        return code;
    push(2);
    ref_assign(op - 1, &value);
    make_true(op);
    return 0;
}

// name proc .makeoperator oper
int zmakeoperator(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(op[-1], t_name);
    check_proc(*op);
    op_array_table *opt = nullptr;
    switch (r_space(op)) {
    case avm_global:
        opt = &i_ctx_p->op_array_table_global;
        break;
    case avm_local:
        opt = &i_ctx_p->op_array_table_local;
        break;
    default:
        qm_return_error(qm_error_invalidaccess);
    }
    const unsigned nidx = names_index(nullptr, op - 1);
    if (nidx > 0xffff)
        qm_return_error(qm_error_limitcheck);  // the name-index table holds 16 bits
    ref *tab = opt->table.value.refs;
    // A restore removes entries but leaves the count: reuse trailing nulls.
    unsigned count = opt->count;
    while (count > 0 && r_has_type(&tab[count - 1], t_null))
        --count;
    if (count == r_size(&opt->table))
        qm_return_error(qm_error_limitcheck);
    const int code = ref_assign_old(idmemory, &opt->table, &tab[count], op, "makeoperator");
    if (code < 0)
        return code;
    opt->nx_table[count] = uint16_t(nidx);
    op_index_ref(imemory, opt->base_index + count, op - 1);
    opt->count = count + 1;
    pop(1);
    return 0;
}

// - .oserrno int
int zoserrno(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, errno);
    return 0;
}

// int .setoserrno -
int zsetoserrno(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    errno = op->value.intval;
    pop(1);
    return 0;
}

// int .oserrorstring string true   or   int .oserrorstring false
int zoserrorstring(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    const char *str = qp_strerror(op->value.intval);
    if (str == nullptr || *str == 0) {
        make_false(op);
        return 0;
    }
    check_ostack(1);
    ref s;
    const int code = string_to_ref(str, &s, imemory, ".oserrorstring");
    if (code < 0)
        return code;
    while (r_size(&s) != 0 &&
           (s.value.bytes[r_size(&s) - 1] == '\r' || s.value.bytes[r_size(&s) - 1] == '\n'))
        r_dec_size(&s, 1);
    push(1);
    ref_assign(op - 1, &s);
    make_true(op);
    return 0;
}

// Milliseconds in 32-bit arithmetic, as the clock operators report them.
int32_t milliseconds(long secs, long nsecs)
{
    const uint32_t ms =
        uint32_t(uint64_t(int64_t(secs)) * 1000u + uint64_t(int64_t(nsecs / 1000000)));
    return int32_t(ms);
}

// - realtime int
int zrealtime(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    long secs_ns[2];
    qp_get_realtime(secs_ns);
    const long *t0 = imemory->lib_ctx->real_time_0;
    push(1);
    make_int(op, milliseconds(secs_ns[0] - t0[0], secs_ns[1] - t0[1]));
    return 0;
}

// - usertime int
int zusertime(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    long secs_ns[2];
    qp_get_usertime(secs_ns);
    push(1);
    make_int(op, milliseconds(secs_ns[0], secs_ns[1]));
    return 0;
}

// - serialnumber int
int zserialnumber(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, int32_t(qm_build_conf().serialnumber));
    return 0;
}

// string bool .setdebug -
int zsetdebug(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_read_type(op[-1], t_string);
    check_type(*op, t_boolean);
    for (unsigned i = 0; i < r_size(op - 1); ++i)
        qm_debug[op[-1].value.const_bytes[i] & 127] = op->value.boolval != 0 ? 1 : 0;
    pop(2);
    return 0;
}

// bool .setCPSImode -
int zsetCPSImode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    qm_setcpsimode(imemory, op->value.boolval != 0);
    pop(1);
    return 0;
}

// - .getCPSImode bool
int zgetCPSImode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_bool(op, qm_currentcpsimode(imemory));
    return 0;
}

}  // namespace

extern const op_def zmisc_op_defs[] = {
    {"1bind", zbind},
    {"1getenv", zgetenv},
    {"0.defaultpapersize", zdefaultpapersize},
    {"2.makeoperator", zmakeoperator},
    {"0.oserrno", zoserrno},
    {"1.oserrorstring", zoserrorstring},
    {"0realtime", zrealtime},
    {"1serialnumber", zserialnumber},
    {"2.setdebug", zsetdebug},
    {"1.setoserrno", zsetoserrno},
    {"0usertime", zusertime},
    {"1.setCPSImode", zsetCPSImode},
    {"0.getCPSImode", zgetCPSImode},
    {nullptr, nullptr},
};
