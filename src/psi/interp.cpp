// The interpreter loop.
//
// The loop pops the execution stack and executes what it finds. A procedure
// on the execution stack is an executable array whose value and size
// describe the elements not yet started; while the loop runs a procedure it
// keeps the current element (IREF) and the number of elements after it
// (icount) in locals and writes them back into the procedure's entry only
// when something else may look at the stack ("store the state"). The entry
// is popped before the last element starts, so a procedure that ends by
// calling another does not grow the execution stack.
//
// The stack tops are kept in locals too (iosp, iesp); the context's copies
// are authoritative only while an operator runs. Ten frequent operators
// (add def dup exch if ifelse index pop roll sub) have types of their own and
// run inline.
#include "psi/interp.h"
#include "psi/build_config.h"
#include "psi/core_operators.h"
#include "psi/ifile.h"
#include "psi/interp_loop.h"
#include "psi/ipdfrun.h"
#include "psi/iprofile.h"
#include "psi/iscan.h"
#include "stream/stream.h"

#include <array>
#include <cstring>

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/igstate.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/isave.h"
#include "psi/istack.h"
#include "psi/itoken.h"

namespace {

// The tick count below which a collection is due: allocators that pass
// their limit store this into the loop's tick counter.
constexpr int gc_tick_signal = -100;

// The procedure of every native operator index, read from the constant
// operator tables once.
const std::array<op_proc_t, op_def_count> &native_procs()
{
    static const std::array<op_proc_t, op_def_count> procs = [] {
        std::array<op_proc_t, op_def_count> a{};
        for (unsigned t = 0; t < qm_build_conf().op_defs_all_count && t < op_def_tables_max; ++t)
            for (unsigned i = 0; i < 16 && qm_build_conf().op_defs_all[t][i].oname != nullptr; ++i)
                a[t * 16 + i] = qm_build_conf().op_defs_all[t][i].proc;
        return a;
    }();
    return procs;
}

// The remap procedure that the graphics state's interpreter record holds
// for an operator that returned remap-colour.
op_proc_t remap_color_proc(i_ctx_t *i_ctx_p) { return int_gstate_remap_proc(i_ctx_p); }

// The dispatch key of a full ref: type x 4 + 2 x executable + execute access.
constexpr unsigned dkey(unsigned type, unsigned exec, unsigned xaccess)
{
    return type * 4 + exec * 2 + xaccess;
}

// What the loop does with a full ref, by its dispatch key: one table
// lookup and one jump instead of a chain of range tests.
enum class xact : uint8_t {
    other,
    fatal,
    invalidaccess,
    token_source,
    name,
    oper,
    oparray,
    null,
    push,
    proc,
    reexec,
    sp_add,
    sp_def,
    sp_dup,
    sp_exch,
    sp_if,
    sp_ifelse,
    sp_index,
    sp_pop,
    sp_roll,
    sp_sub,
};
inline constexpr unsigned dkey_count = 256;  // 6 type bits, executable, execute access
using xact_table = std::array<xact, dkey_count>;

constexpr void set_keys(xact_table &t, unsigned type, unsigned exec, xact a)
{
    t[dkey(type, exec, 0)] = a;
    t[dkey(type, exec, 1)] = a;
}

constexpr void set_specials(xact_table &t)
{
    for (unsigned k = 0; k < qm_interp_num_special_ops; ++k)
        set_keys(t, t_next_index + k, 1, xact(unsigned(xact::sp_add) + k));
}

constexpr void set_no_access(xact_table &t)
{
    t[dkey(t_invalid, 0, 0)] = xact::fatal;
    t[dkey(t_invalid, 1, 0)] = xact::fatal;
    for (unsigned type : {t_array, t_mixedarray, t_shortarray, t_dictionary, t_file, t_string})
        t[dkey(type, 1, 0)] = xact::invalidaccess;
}

// An object met in a procedure or as the object executed: anything not
// named here is data and pushed.
constexpr xact_table make_exec_table()
{
    xact_table t{};
    for (xact &a : t)
        a = xact::push;
    set_no_access(t);
    t[dkey(t_file, 1, 1)] = xact::token_source;
    t[dkey(t_string, 1, 1)] = xact::token_source;
    set_keys(t, t_name, 1, xact::name);
    set_keys(t, t_operator, 1, xact::oper);
    set_keys(t, t_oparray, 1, xact::oparray);
    set_keys(t, t_null, 1, xact::null);
    set_specials(t);
    return t;
}

// The value a name was found bound to: procedures run, literals are
// pushed, the rest is decided by its attributes.
constexpr xact_table make_value_table()
{
    xact_table t{};
    for (unsigned type = 0; type < dkey_count / 4; ++type)
        set_keys(t, type, 0, xact::push);
    set_no_access(t);
    for (unsigned type : {t_array, t_mixedarray, t_shortarray})
        t[dkey(type, 1, 1)] = xact::proc;
    set_keys(t, t_operator, 1, xact::oper);
    set_keys(t, t_oparray, 1, xact::oparray);
    set_keys(t, t_null, 1, xact::null);
    t[dkey(t_file, 1, 1)] = xact::reexec;
    t[dkey(t_string, 1, 1)] = xact::reexec;
    t[dkey(t_dictionary, 1, 1)] = xact::reexec;
    set_keys(t, t_name, 1, xact::reexec);
    set_specials(t);
    return t;
}

constexpr xact_table exec_actions = make_exec_table();
constexpr xact_table value_actions = make_value_table();

// Whether a name's value is pushed: every literal is but an invalid one,
// so the table is read only for the others.
constexpr bool literals_are_data()
{
    for (unsigned k = dkey(t_invalid + 1, 0, 0); k < dkey_count; ++k)
        if ((k & 2) == 0 && value_actions[k] != xact::push)
            return false;
    return true;
}
static_assert(literals_are_data(), "a literal value is pushed");
// The first half of a ref (type, attributes, size, padding) as one word.
inline uint64_t ref_head(const ref *r)
{
    uint64_t h;
    std::memcpy(&h, r, sizeof h);
    return h;
}

inline bool value_is_data(const ref *pvalue)
{
    // Literal and of a type above 0 in one test: type 0 wraps round.
    const unsigned ta = r_type_attrs(pvalue);
    return ((ta - (1u << r_type_shift)) & (0x80000000u | a_executable)) == 0 ||
           value_actions[ta >> 6] == xact::push;
}

// The loop's jump table of full refs, by dispatch key: the label of each
// key's action, so that a dispatch reads one table.
using dispatch_table = std::array<void *, dkey_count>;

dispatch_table make_dispatch_table(void *const *full_targets)
{
    dispatch_table t{};
    for (unsigned k = 0; k < dkey_count; ++k)
        t[k] = full_targets[unsigned(exec_actions[k])];
    return t;
}

}  // namespace

void set_interp_gc_signal(i_ctx_t *i_ctx_p, int *psignal, int value)
{
    for (qm_ref_memory *mem : idmemory->spaces.memories.indexed) {
        while (mem != nullptr) {
            // Every time slice sets the signal again: only a change goes
            // through the status (and the limit it recomputes).
            if (mem->gc_status.psignal != psignal || mem->gc_status.signal_value != value) {
                qm_memory_gc_status_t stat;
                qm_memory_gc_status(mem, &stat);
                stat.psignal = psignal;
                stat.signal_value = value;
                qm_memory_set_gc_status(mem, &stat);
            }
            qm_memory_t *stable = qm_memory_stable(mem);
            if (stable == mem)
                break;
            mem = imemory_as_ref_memory(stable);
        }
    }
}

int interp_reclaim(i_ctx_t **pi_ctx_p, int space)
{
    i_ctx_t *i_ctx_p = *pi_ctx_p;
    if (idmemory->reclaim == nullptr)
        return 0;
    qm_memory_t *smem = iimemory_system;
    qm_gc_root_t ctx_root;
    int code = qm_register_struct_root(smem, &ctx_root, reinterpret_cast<void **>(pi_ctx_p),
                                       "interp_reclaim(pi_ctx_p)");
    if (code < 0)
        return code;
    code = (*idmemory->reclaim)(idmemory, space);
    i_ctx_p = *pi_ctx_p;
    qm_unregister_root(iimemory_system, &ctx_root, "interp_reclaim(pi_ctx_p)");
    return code;
}

// ---- The scanner's view of a context ----------------------------------------------

static const ref *scan_lookup_name(qm_scan_context *ctx, const ref *pname)
{
    auto *i_ctx_p = static_cast<i_ctx_t *>(ctx->client);
    return dstack_find_name_by_index(&i_ctx_p->dict_stack, names_index(nullptr, pname));
}

// A stream that reported an interrupt or call-out: the procedure and the
// continuation with the scanner state go on the stacks.
static int interp_handle_read_exception(qm_scan_context *ctx, int status, const ref *fop,
                                        const ref *operand, op_proc_t cont)
{
    return s_handle_read_exception(static_cast<i_ctx_t *>(ctx->client), status, fop, operand, 1,
                                   cont);
}

void interp_scan_context(i_ctx_t *i_ctx_p, qm_scan_context *pctx)
{
    pctx->dmem = idmemory;
    pctx->nt = the_name_table(imemory);
    pctx->language_level = i_ctx_p->language_level;
    pctx->binary_object_format = i_ctx_p->binary_object_format.value.intval;
    pctx->array_packing = i_ctx_p->array_packing.value.boolval != 0;
    pctx->scanner_options = i_ctx_p->scanner_options;
    pctx->ostack = &o_stack;
    pctx->ostack_procs = &scan_ref_stack_procs;
    pctx->lookup_name = scan_lookup_name;
    pctx->handle_read_exception = interp_handle_read_exception;
    pctx->error_object = &i_ctx_p->error_object;
    pctx->client = i_ctx_p;
}

// ---- Reading a token from an executable file or string ---------------------------

namespace {

// A token read from an executable file or string, the source it came from,
// and the scanner reading it. The loop executes the token in place and
// reports errors on the source, so both live as long as the loop.
struct token_source {
    ref token;
    ref source;
    scanner_state sstate;
    qm_scan_context sctx;
};

// The loop's registers that reading a token changes, copied in and out so
// that the loop's own stay in registers.
struct token_regs {
    const ref_packed *IREF;
    int icount;
    ref *iosp;
    ref *iesp;
    int code;
    int *ticks_left;  // the loop's own: the collector's signal writes it
    const ref *pvalue;
    const ref_packed *ierror_obj;
};

// Where the loop goes on.
enum class token_exit { top, exec_proc, next, up_popped, slice, error };

}  // namespace

// Writes the rest of the current procedure back into its entry.
#define store_state(ep)                                                                            \
    do {                                                                                           \
        if (icount > 0) {                                                                          \
            (ep)->value.packed = packed_next(IREF);                                                \
            r_set_size((ep), unsigned(icount));                                                    \
        }                                                                                          \
    } while (0)

// Reads one token from the executable file or string at IREF (with execute
// access): data is pushed, an executable token is left in src.token for the
// loop to execute with the source back on the execution stack.
static token_exit interp_exec_token_source(i_ctx_t *i_ctx_p, token_regs &regs, token_source &src)
{
    const ref_packed *&IREF = regs.IREF;
    int &icount = regs.icount;
    ref *&iosp = regs.iosp;
    ref *&iesp = regs.iesp;
    int &code = regs.code;
    int &ticks_left = *regs.ticks_left;
    const ref *&pvalue = regs.pvalue;
    ref &token = src.token;
    ref &source = src.source;
    scanner_state &sstate = src.sstate;
    qm_scan_context &sctx = src.sctx;
#define error_with(c, obj)                                                                         \
    do {                                                                                           \
        code = (c);                                                                                \
        regs.ierror_obj = reinterpret_cast<const ref_packed *>(obj);                               \
        return token_exit::error;                                                                  \
    } while (0)

    // An executable file or string with execute access: read one token.
    ref_assign(&source, reinterpret_cast<const ref *>(IREF));
    interp_scan_context(i_ctx_p, &sctx);
    if (r_has_type(&source, t_string)) {
        stream ss;
        s_init(&ss, imemory);
        sread_string(&ss, source.value.const_bytes, r_size(&source));
        qm_scanner_init_stream_options(&sstate, &ss, scan_from_string);
        osp = iosp;
        code = qm_scan_token(&sctx, &token, &sstate);
        iosp = osp;
        switch (code) {
        case 0:
        case scan_BOS: {
            store_state(iesp);
            const unsigned used = unsigned(ss.cursor.p0 + 1 - ss.cbuf);
            if (used < r_size(&source)) {
                // The rest of the string runs after this token.
                if (iesp >= estop)
                    error_with(qm_error_execstackoverflow, &source);
                ++iesp;
                ref_assign(iesp, &source);
                iesp->value.const_bytes += used;
                r_dec_size(iesp, used);
            }
            icount = 0;
            if (code == scan_BOS) {
                pvalue = &token;
                return token_exit::exec_proc;
            }
            IREF = reinterpret_cast<const ref_packed *>(&token);
            return token_exit::top;
        }
        case scan_EOF:
            return token_exit::next;
        case scan_Refill:
            code = qm_error_syntaxerror;
            break;
        default:
            break;
        }
        ref_assign(&token, &source);
        qm_scanner_error_object(&sctx, &sstate, &token);
        error_with(code, &token);
    }
    // A file; one last written through this ref is switched to reading.
    {
        const stream *fs = source.value.pfile;
        if (fs->read_id != r_size(&source) && fs->read_id == 0 && fs->write_id == r_size(&source)) {
            code = file_switch_to_read(&source);
            if (code < 0)
                error_with(code, &source);
        }
    }
    if (iosp >= ostop) {
        o_stack.requested = 1;
        error_with(qm_error_stackoverflow, &source);
    }
    qm_scanner_init_options(&sstate, &source,
                            unsigned(i_ctx_p->scanner_options) &
                                (scan_process_comments | scan_process_dsc_comments));
    for (;;) {
        osp = iosp;
        code = qm_scan_token(&sctx, &token, &sstate);
        iosp = osp;
        switch (code) {
        case 0:
            if (!r_is_executable(&token) || r_is_array(&token)) {
                // Data, procedures included: push and read on.
                ++iosp;
                ref_assign(iosp, &token);
                if (iosp >= ostop) {
                    o_stack.requested = 1;
                    error_with(qm_error_stackoverflow, &source);
                }
                qm_scanner_init_options(&sstate, &source, sstate.s_options);
                continue;
            }
            store_state(iesp);
            if (iesp >= estop)
                error_with(qm_error_execstackoverflow, &source);
            ++iesp;
            ref_assign(iesp, &source);
            esfile = iesp;
            icount = 0;
            IREF = reinterpret_cast<const ref_packed *>(&token);
            return token_exit::top;
        case scan_BOS:
            store_state(iesp);
            if (iesp >= estop)
                error_with(qm_error_execstackoverflow, &source);
            ++iesp;
            ref_assign(iesp, &source);
            esfile = iesp;
            icount = 0;
            pvalue = &token;
            return token_exit::exec_proc;
        case scan_EOF:
            esfile_clear_cache(i_ctx_p);
            return token_exit::next;
        case scan_Comment:
        case scan_DSC_Comment:
        case scan_Refill:
            // A comment the scanner was asked to report, or a stream that
            // calls out for more data: the file goes back on the execution
            // stack, the procedure runs, and ztokenexec_continue resumes
            // the scan (or finishes the token) afterwards.
            store_state(iesp);
            icount = 0;
            if (iesp >= estop)
                error_with(qm_error_execstackoverflow, &source);
            ++iesp;
            ref_assign(iesp, &source);
            osp = iosp;
            esp = iesp;
            if (code == scan_Refill)
                code = qm_scan_handle_refill(&sctx, &sstate, true, ztokenexec_continue);
            else
                code = ztoken_handle_comment(i_ctx_p, &sstate, &token, code, true, true,
                                             ztokenexec_continue);
            if (code == o_push_estack) {
                esfile_clear_cache(i_ctx_p);
                iosp = osp;
                iesp = esp;
                if (--ticks_left > 0)
                    return token_exit::up_popped;
                return token_exit::slice;
            }
            --iesp;
            esp = iesp;
            if (code < 0)
                error_with(code, &source);
            continue;  // scan again where the token stopped
        case qm_error_undefined:
            qm_scanner_error_object(&sctx, &sstate, &token);
            error_with(code, &token);
        default:
            ref_assign(&token, &source);
            qm_scanner_error_object(&sctx, &sstate, &token);
            error_with(code, &token);
        }
    }
#undef error_with
}

// ---- The loop -------------------------------------------------------------------

int interp_loop(i_ctx_t **pi_ctx_p, const ref *pref, ref *perror_object)
{
    i_ctx_t *i_ctx_p = *pi_ctx_p;
    const auto &procs = native_procs();
    // get and put, whose usual cases run inline when they are met.
    const op_proc_t get_proc = qm_build_conf().language_operators->get;
    const op_proc_t put_proc = qm_build_conf().language_operators->put;
    const ref_packed *IREF = reinterpret_cast<const ref_packed *>(pref);
    int icount = 0;
    ref *iosp = osp;
    ref *iesp = esp;
    int code = 0;
    int ticks_left = i_ctx_p->time_slice_ticks;
    const ref *pvalue = nullptr;             // the value of the last name looked up
    const ref_packed *ierror_obj = nullptr;  // what the error reports
    ref ierror_full;                         // a packed error object expanded
    ref ecurrent;                            // an entry popped from the execution stack
    ref proc_copy;                           // the procedure chosen by an inline if or ifelse
    ref ntemp;                               // a packed literal name expanded
    token_source tsrc;                       // a token read from a file or string
    unsigned index = 0;                      // operator index of a packed operator
    const uintptr_t *ncell = nullptr;        // value cell of the name being looked up
    op_proc_t call_proc = nullptr;           // operator being called

#define error_with(c, obj)                                                                         \
    do {                                                                                           \
        code = (c);                                                                                \
        ierror_obj = reinterpret_cast<const ref_packed *>(obj);                                    \
        goto rwe;                                                                                  \
    } while (0)
#define push_checked(obj)                                                                          \
    do {                                                                                           \
        if (iosp >= ostop) {                                                                       \
            o_stack.requested = 1;                                                                 \
            error_with(qm_error_stackoverflow, IREF);                                              \
        }                                                                                          \
        ++iosp;                                                                                    \
        ref_assign(iosp, (obj));                                                                   \
    } while (0)

    // Threaded dispatch: the full refs' actions by label, in the order of
    // xact. DISPATCH() executes IREF; NEXT() and NEXT_FULL() step to the
    // next element first. Each expansion is an indirect jump of its own, so
    // the branch predictor learns per operator what usually follows.
    static void *const full_targets[] = {
        &&x_push,    &&x_fatal,   &&x_invalidaccess, &&x_token_source, &&x_name,      &&x_oper,
        &&x_oparray, &&x_null,    &&x_push,          &&x_push,         &&x_push,      &&x_sp_add,
        &&x_sp_def,  &&x_sp_dup,  &&x_sp_exch,       &&x_sp_if,        &&x_sp_ifelse, &&x_sp_index,
        &&x_sp_pop,  &&x_sp_roll, &&x_sp_sub,
    };
    static_assert(sizeof(full_targets) / sizeof(full_targets[0]) == unsigned(xact::sp_sub) + 1,
                  "one label per action");
    // IREF as a full ref, in the full-ref actions.
#define full_ref (reinterpret_cast<const ref *>(IREF))
    // Packed elements by their type (2 to 7), and the inline operators by
    // their index (1 to 10).
    static void *const packed_targets[] = {
        &&p_other, &&p_other, &&p_operator,     &&p_integer,
        &&p_other, &&p_other, &&p_literal_name, &&p_executable_name,
    };
    static void *const special_targets[] = {
        nullptr,     &&sp_add,   &&sp_def, &&sp_dup,  &&sp_exch, &&sp_if,
        &&sp_ifelse, &&sp_index, &&sp_pop, &&sp_roll, &&sp_sub,
    };
    static_assert(sizeof(special_targets) / sizeof(special_targets[0]) ==
                      qm_interp_num_special_ops + 1,
                  "one label per inline operator");
    static const dispatch_table targets = make_dispatch_table(full_targets);
    // The packed test stays ahead of the jump: with one table for both
    // the jumps' targets were predicted worse (fib ran 5-10% slower).
#define DISPATCH()                                                                                 \
    do {                                                                                           \
        unsigned w_ = *IREF;                                                                       \
        asm("" : "+r"(w_)); /* opaque: a 32-bit shift, not a 16-bit one and a widening */          \
        if (w_ < packed_min_packed)                                                                \
            goto *targets[w_ >> 6];                                                                \
        goto *packed_targets[w_ >> r_packed_type_shift];                                           \
    } while (0)
#define NEXT()                                                                                     \
    do {                                                                                           \
        if (--icount > 0) {                                                                        \
            IREF = packed_next(IREF);                                                              \
            DISPATCH();                                                                            \
        }                                                                                          \
        if (icount == 0) {                                                                         \
            --iesp; /* the procedure's last element: drop its entry first */                       \
            IREF = packed_next(IREF);                                                              \
            DISPATCH();                                                                            \
        }                                                                                          \
        goto up;                                                                                   \
    } while (0)
#define NEXT_FULL()                                                                                \
    do {                                                                                           \
        if (--icount > 0) {                                                                        \
            IREF += packed_per_ref;                                                                \
            DISPATCH();                                                                            \
        }                                                                                          \
        if (icount == 0) {                                                                         \
            --iesp;                                                                                \
            IREF += packed_per_ref;                                                                \
            DISPATCH();                                                                            \
        }                                                                                          \
        goto up;                                                                                   \
    } while (0)

    set_interp_gc_signal(i_ctx_p, &ticks_left, gc_tick_signal);
    esfile_clear_cache(i_ctx_p);
    if (iesp >= estop)
        error_with(qm_error_execstackoverflow, pref);
    ++iesp;
    ref_assign(iesp, pref);
    goto up;

    // DISPATCH() executes IREF, a full ref or a packed element. The actions
    // of a full ref (full_ref):
x_fatal:
    error_with(qm_error_Fatal, full_ref);
x_invalidaccess:
    error_with(qm_error_invalidaccess, full_ref);
x_token_source:
    goto exec_token_source;
x_name:
    ncell = full_ref->value.pname;
    pvalue = dstack_cell_value(&i_ctx_p->dict_stack, *ncell);
    if (pvalue != nullptr && value_is_data(pvalue) && iosp < ostop) {
        // Data found through the cell: pushed here, where the element is
        // known to be a full ref.
        ++iosp;
        ref_assign(iosp, pvalue);
        NEXT_FULL();
    }
    index = 0;  // found from the ref when the caches miss
    goto name_lookup;
x_oper:
    --ticks_left;
    call_proc = full_ref->value.opproc;
    // The usual cases of put and get, without the call.
    if (call_proc == put_proc && put_array_fast(idmemory, iosp)) {
        iosp -= 3;
        NEXT_FULL();
    }
    if (call_proc == get_proc && get_array_fast(iosp)) {
        --iosp;
        NEXT_FULL();
    }
    pvalue = full_ref;
    goto call_operator;
x_oparray:
    pvalue = full_ref;
    index = op_index(full_ref);
    goto oparray_call;
x_null:
    NEXT_FULL();
x_sp_add:
    pvalue = full_ref;
    goto sp_add;
x_sp_def:
    pvalue = full_ref;
    goto sp_def;
x_sp_dup:
    pvalue = full_ref;
    goto sp_dup;
x_sp_exch:
    pvalue = full_ref;
    goto sp_exch;
x_sp_if:
    pvalue = full_ref;
    goto sp_if;
x_sp_ifelse:
    pvalue = full_ref;
    goto sp_ifelse;
x_sp_index:
    pvalue = full_ref;
    goto sp_index;
x_sp_pop:
    pvalue = full_ref;
    goto sp_pop;
x_sp_roll:
    pvalue = full_ref;
    goto sp_roll;
x_sp_sub:
    pvalue = full_ref;
    goto sp_sub;
x_push:
    push_checked(full_ref);
    NEXT_FULL();

    // A packed element, by its type.
p_operator:
    --ticks_left;
    index = *IREF & packed_value_mask;
    pvalue = nullptr;
    if (index <= qm_interp_num_special_ops && index > 0)
        goto *special_targets[index];
    if (index < op_def_count) {
        call_proc = procs[index];
        if (call_proc == nullptr)
            error_with(qm_error_Fatal, IREF);
        goto call_operator;
    }
    goto oparray_call;
p_integer:
    if (iosp >= ostop) {
        o_stack.requested = 1;
        error_with(qm_error_stackoverflow, IREF);
    }
    ++iosp;
    make_int(iosp, int32_t(*IREF & packed_value_mask) + packed_min_intval);
    NEXT();
p_literal_name:
    names_index_ref(the_name_table(imemory), *IREF & packed_value_mask, &ntemp);
    push_checked(&ntemp);
    NEXT();
p_executable_name:
    index = *IREF & packed_value_mask;
    ncell = names_index_ptr(the_name_table(imemory), index);
    pvalue = dstack_cell_value(&i_ctx_p->dict_stack, *ncell);
    goto name_lookup;
p_other:
    packed_get(imemory, IREF, &ntemp);
    push_checked(&ntemp);
    NEXT();

name_lookup:
    // pvalue is the value slot cached in the name's value cell (ncell), or
    // null; index is the name's index, or 0 when it is still to be found.
    // A name defined elsewhere than a permanent dictionary: the lookup cache,
    // then one probe of a packed top dictionary, then the search. A slot
    // found while the stack holds only its permanent entries goes into the
    // name's cell, tagged for this stack.
    if (pvalue == nullptr) {
        dict_stack_t *pds = &i_ctx_p->dict_stack;
        const uint64_t generation = dstack_lookup_generation.load(std::memory_order_relaxed);
        pvalue = dstack_lookup_get(pds->lookup, ncell, generation);
        if (pvalue == nullptr) {
            if (index == 0)
                index = names_index(nullptr, reinterpret_cast<const ref *>(IREF));
            ref *found = dstack_find_and_cache(pds, ncell, index, generation);
            if (found == nullptr)
                error_with(qm_error_undefined, IREF);
            dstack_note_stack_cell(pds, const_cast<uintptr_t *>(ncell), index, found);
            pvalue = found;
        }
    }
    if (value_is_data(pvalue)) {
        // The most frequent value, data, with a step of its own.
        if (iosp >= ostop) {
            o_stack.requested = 1;
            error_with(qm_error_stackoverflow, IREF);
        }
        ++iosp;
        ref_assign(iosp, pvalue);
        NEXT();
    }
    switch (value_actions[r_type_attrs(pvalue) >> 6]) {
    case xact::fatal:
        error_with(qm_error_Fatal, IREF);
    case xact::invalidaccess:
        error_with(qm_error_invalidaccess, IREF);
    case xact::proc:
        store_state(iesp);
        goto exec_proc;
    case xact::oper:
        --ticks_left;
        call_proc = pvalue->value.opproc;
        goto call_operator;
    case xact::oparray:
        index = op_index(pvalue);
        goto oparray_call;
    case xact::null:
        NEXT();
    case xact::reexec:
        store_state(iesp);
        icount = 0;
        IREF = reinterpret_cast<const ref_packed *>(pvalue);
        DISPATCH();
    case xact::sp_add:
        goto sp_add;
    case xact::sp_def:
        goto sp_def;
    case xact::sp_dup:
        goto sp_dup;
    case xact::sp_exch:
        goto sp_exch;
    case xact::sp_if:
        goto sp_if;
    case xact::sp_ifelse:
        goto sp_ifelse;
    case xact::sp_index:
        goto sp_index;
    case xact::sp_pop:
        goto sp_pop;
    case xact::sp_roll:
        goto sp_roll;
    case xact::sp_sub:
        goto sp_sub;
    case xact::push:
        if (iosp >= ostop) {
            o_stack.requested = 1;
            error_with(qm_error_stackoverflow, IREF);
        }
        ++iosp;
        ref_assign(iosp, pvalue);
        NEXT();
    default:
        __builtin_unreachable();  // the table holds only the actions above
    case xact::token_source:
    case xact::name:
    case xact::other:
        if (r_is_executable(pvalue) && r_type(pvalue) >= t_next_index &&
            r_type(pvalue) < tx_next_index) {
            index = r_type(pvalue) - t_next_index + 1;
            goto special_op;
        }
        if (!r_is_executable(pvalue) || !r_has_attr(pvalue, a_execute) ||
            !r_type_uses_access(r_type(pvalue))) {
            if (iosp >= ostop) {
                o_stack.requested = 1;
                error_with(qm_error_stackoverflow, IREF);
            }
            ++iosp;
            ref_assign(iosp, pvalue);
            NEXT();
        }
        store_state(iesp);
        icount = 0;
        IREF = reinterpret_cast<const ref_packed *>(pvalue);
        DISPATCH();
    }

exec_proc:
    // Execute the procedure pvalue; the caller has stored the state.
    icount = int(r_size(pvalue)) - 1;
    if (icount <= 0) {
        if (icount < 0)
            goto up;
        if (--ticks_left > 0) {
            IREF = pvalue->value.packed;
            DISPATCH();
        }
        if (iesp >= estop)
            error_with(qm_error_execstackoverflow, IREF);
        ++iesp;
        ref_assign(iesp, pvalue);
        goto slice;
    }
    if (iesp >= estop)
        error_with(qm_error_execstackoverflow, IREF);
    ++iesp;
    ref_assign(iesp, pvalue);
    IREF = pvalue->value.packed;
    if (--ticks_left > 0)
        DISPATCH();
    // The entry describes the whole procedure again; resume it after the slice.
    icount = 0;
    goto slice;

special_op:
    // Inline operator index (1..10); pvalue is its operator ref, or null
    // when it is a packed element (then IREF reports the error). A full
    // ref of a special type comes straight to its label from the dispatch.
    {
        switch (index) {
        case 1:
            goto sp_add;
        case 2:
            goto sp_def;
        case 3:
            goto sp_dup;
        case 4:
            goto sp_exch;
        case 5:
            goto sp_if;
        case 6:
            goto sp_ifelse;
        case 7:
            goto sp_index;
        case 8:
            goto sp_pop;
        case 9:
            goto sp_roll;
        case 10:
            goto sp_sub;
        default:
            code = qm_error_Fatal;
            goto special_error;
        }
    sp_add:
        code = zop_add(iosp);
        if (code < 0)
            goto special_error;
        --iosp;
        NEXT();
    sp_def : {
        // A name whose value cell gives its slot in the top dictionary,
        // a value that dictionary may hold and a slot that needs no save
        // record: the store, here. The rest, errors included, through
        // zop_def.
        const dict_stack_t *const pds = &i_ctx_p->dict_stack;
        if (r_has_type(iosp - 1, t_name) && int(r_space(iosp)) <= pds->def_space &&
            r_has_type(pds->stack.p, t_dictionary)) {
            ref *const slot = dstack_cell_value(pds, *iosp[-1].value.pname);
            const dict *const pdict = pds->stack.p->value.pdict;
            if (dict_holds_value_slot(pdict, slot)) {  // a null slot lies in none
                qm_memory_t *const mem = dict_memory(pdict);
                if ((r_type_attrs(slot) & imemory_test_mask_of(mem)) != 0) {
                    ref_assign_whole_new(slot, iosp, imemory_new_mask_of(mem));
                    iosp -= 2;
                    NEXT();
                }
            }
        }
    }
        osp = iosp;
        code = zop_def(i_ctx_p);
        if (code < 0)
            goto special_error;
        iosp -= 2;
        NEXT();
    sp_dup:
        if (iosp < osbot) {
            code = qm_error_stackunderflow;
            goto special_error;
        }
        if (iosp >= ostop) {
            o_stack.requested = 1;
            code = qm_error_stackoverflow;
            goto special_error;
        }
        ++iosp;
        ref_assign(iosp, iosp - 1);
        NEXT();
    sp_exch : {
        if (iosp <= osbot) {
            code = qm_error_stackunderflow;
            goto special_error;
        }
        ref t;
        ref_assign(&t, iosp);
        ref_assign(iosp, iosp - 1);
        ref_assign(iosp - 1, &t);
        NEXT();
    }
    sp_if:
        if (!r_is_xproc(iosp)) {
            code = check_proc_failed(iosp);
            goto special_error;
        }
        if (!r_has_type(iosp - 1, t_boolean)) {
            code = check_type_failed(iosp - 1);
            goto special_error;
        }
        if (!iosp[-1].value.boolval) {
            iosp -= 2;
            NEXT();
        }
        if (iesp >= estop) {
            code = qm_error_execstackoverflow;
            goto special_error;
        }
        store_state(iesp);
        ref_assign(&proc_copy, iosp);
        pvalue = &proc_copy;
        iosp -= 2;
        goto exec_proc;
    sp_ifelse:
        if (!r_is_xproc(iosp)) {
            code = check_proc_failed(iosp);
            goto special_error;
        }
        if (!r_is_xproc(iosp - 1)) {
            code = check_proc_failed(iosp - 1);
            goto special_error;
        }
        if (!r_has_type(iosp - 2, t_boolean)) {
            code = check_type_failed(iosp - 2);
            goto special_error;
        }
        if (iesp >= estop) {
            code = qm_error_execstackoverflow;
            goto special_error;
        }
        store_state(iesp);
        ref_assign(&proc_copy, iosp[-2].value.boolval ? iosp - 1 : iosp);
        pvalue = &proc_copy;
        iosp -= 3;
        goto exec_proc;
    sp_index:
        osp = iosp;
        code = zindex(i_ctx_p);
        if (code < 0)
            goto special_error;
        NEXT();
    sp_pop:
        if (iosp < osbot) {
            code = qm_error_stackunderflow;
            goto special_error;
        }
        --iosp;
        NEXT();
    sp_roll:
        osp = iosp;
        code = zroll(i_ctx_p);
        if (code < 0)
            goto special_error;
        iosp = osp;
        NEXT();
    sp_sub:
        code = zop_sub(iosp);
        if (code < 0)
            goto special_error;
        --iosp;
        NEXT();
    special_error:
        ierror_obj = pvalue != nullptr ? reinterpret_cast<const ref_packed *>(pvalue) : IREF;
        goto rwe;
    }

call_operator:
    // Call call_proc; pvalue is its operator ref, or null for a packed one.
    osp = iosp;
    esp = iesp;
    code = call_proc(i_ctx_p);
    if (code == 0) {
        // The usual outcome, tested before the others.
        iosp = osp;
        NEXT();
    }
    switch (code) {
    case 0:
    case 1:
        iosp = osp;
        NEXT();
    case o_push_estack:
        store_state(iesp);
        iosp = osp;
        iesp = esp;
        if (--ticks_left > 0)
            goto up_popped;
        goto slice;
    case o_pop_estack:
        iosp = osp;
        if (esp == iesp)
            NEXT();
        iesp = esp;
        goto up;
    case o_reschedule:
        // The operator may have popped operands and pushed continuations.
        store_state(iesp);
        iosp = osp;
        iesp = esp;
        goto reschedule;
    case qm_error_RemapColor: {
        const op_proc_t remap = remap_color_proc(i_ctx_p);
        if (remap == nullptr)
            break;
        store_state(iesp);
        if (estop - iesp < 2) {
            esp = iesp;
            const int ecode = ref_stack_extend(&e_stack, 2);
            if (ecode < 0) {
                code = ecode;
                break;
            }
            iesp = esp;
        }
        ++iesp;
        if (pvalue != nullptr)
            ref_assign(iesp, pvalue);
        else
            packed_get(imemory, IREF, iesp);
        ++iesp;
        make_op_estack(iesp, remap);
        iosp = osp;
        goto up;
    }
    default:
        break;
    }
    // A failing operator leaves the operand stack as it found it, except for
    // the quit request, whose operands it has pushed.
    iosp = osp;
    ierror_obj = pvalue != nullptr ? reinterpret_cast<const ref_packed *>(pvalue) : IREF;
    goto rwe;

oparray_call : {
    // Operator array of the index; pvalue is its ref when it was met as one.
    const ref *pproc;
    if (pvalue != nullptr && r_has_type(pvalue, t_oparray)) {
        pproc = pvalue->value.const_refs;
    } else {
        const op_array_table *opt = get_op_array(imemory, index);
        if (opt == nullptr || index < opt->base_index ||
            index - opt->base_index >= r_size(&opt->table))
            error_with(qm_error_Fatal,
                       pvalue != nullptr ? reinterpret_cast<const ref_packed *>(pvalue) : IREF);
        pproc = opt->table.value.refs + (index - opt->base_index);
    }
    store_state(iesp);
    if (estop - iesp < 5)
        error_with(qm_error_execstackoverflow,
                   pvalue != nullptr ? reinterpret_cast<const ref_packed *>(pvalue) : IREF);
    osp = iosp;
    make_mark_estack(iesp + 1, es_other, oparray_cleanup);
    make_int(iesp + 2, int32_t(index));
    make_int(iesp + 3, int32_t(ref_stack_count(&o_stack)));
    make_int(iesp + 4, int32_t(ref_stack_count(&d_stack)));
    make_op_estack(iesp + 5, oparray_pop);
    iesp += 5;
    pvalue = pproc;
    goto exec_proc;
}

exec_token_source : {
    token_regs regs{IREF, icount, iosp, iesp, code, &ticks_left, pvalue, ierror_obj};
    const token_exit step = interp_exec_token_source(i_ctx_p, regs, tsrc);
    IREF = regs.IREF;
    icount = regs.icount;
    iosp = regs.iosp;
    iesp = regs.iesp;
    code = regs.code;
    pvalue = regs.pvalue;
    ierror_obj = regs.ierror_obj;
    switch (step) {
    case token_exit::top:
        DISPATCH();
    case token_exit::exec_proc:
        goto exec_proc;
    case token_exit::next:
        NEXT();
    case token_exit::up_popped:
        goto up_popped;
    case token_exit::slice:
        goto slice;
    case token_exit::error:
        goto rwe;
    }
    goto rwe;
}

up:
    if (--ticks_left < 0)
        goto slice;
up_popped:
    if (r_is_proc(iesp) && r_has_attr(iesp, a_execute)) {
        icount = int(r_size(iesp)) - 1;
        IREF = iesp->value.packed;
        if (icount <= 0) {
            --iesp;
            if (icount < 0)
                goto up;
        }
        DISPATCH();
    }
    {
        // The step of an integer for that goes on, as its continuation
        // makes it (ticks included); the loop's end, a full operand stack,
        // a control gone null and a continuation executed away from its
        // loop go through the call. The continuation entry and the control
        // are compared whole with the first halves zfor gives them
        // (make_op_estack, make_int): other attributes also take the call.
        constexpr uint64_t cont_head = (unsigned(t_operator) << r_type_shift) | a_executable;
        constexpr uint64_t control_head = unsigned(t_integer) << r_type_shift;
        constexpr unsigned xproc_mask = r_array_type_mask | a_executable |
                                        a_execute;  // r_is_proc and execute access
        constexpr unsigned xproc_bits = r_array_type_bits | a_executable | a_execute;
        const op_proc_t cont = iesp->value.opproc;
        const bool positive = cont == for_pos_int_continue;
        ref *const ep = iesp - 1;  // the procedure, over the limit, increment and control
        ref *const control = ep - 3;
        if (ref_head(iesp) == cont_head && (positive || cont == for_neg_int_continue)) {
            if (ref_head(control) == control_head && iosp < ostop &&
                (ep->type_attrs & xproc_mask) == xproc_bits) {
                const int32_t var = control->value.intval;
                const int32_t limit = ep[-1].value.intval;
                if ((positive && var <= limit) || (!positive && var >= limit)) {
                    ticks_left -= 2;  // the continuation's tick and the procedure's
                    ++iosp;
                    make_int_whole(iosp, var);
                    for_int_advance(control, var, ep[-2].value.intval);
                    ref_assign(ep + 2, ep);
                    iesp = ep + 2;
                    if (ticks_left <= 0) [[unlikely]] {
                        icount = 0;
                        goto slice;
                    }
                    // The procedure starts here: a dispatch of its own learns
                    // what loop bodies begin with.
                    icount = int(r_size(ep)) - 1;
                    IREF = ep->value.packed;
                    if (icount <= 0) [[unlikely]] {
                        --iesp;
                        if (icount < 0)
                            goto up;
                    }
                    DISPATCH();
                }
            }
        }
    }
    ref_assign(&ecurrent, iesp);
    --iesp;
    icount = 0;
    IREF = reinterpret_cast<const ref_packed *>(&ecurrent);
    DISPATCH();

slice:
    osp = iosp;
    esp = iesp;
    if (ticks_left <= gc_tick_signal)
        code = interp_reclaim(pi_ctx_p, -1);
    else if (i_ctx_p->time_slice_proc != nullptr)
        code = (*i_ctx_p->time_slice_proc)(pi_ctx_p);
    else
        code = 0;
    i_ctx_p = *pi_ctx_p;
    ticks_left = i_ctx_p->time_slice_ticks;
    set_interp_gc_signal(i_ctx_p, &ticks_left, gc_tick_signal);
sched_done:
    if (code < 0) {
        // The scheduler may have moved the instance to another context:
        // the stacks the error leaves are that context's.
        iosp = osp;
        iesp = esp;
        make_array(&ierror_full, a_executable | a_readonly, 0, nullptr);
        ierror_obj = reinterpret_cast<const ref_packed *>(&ierror_full);
        icount = 0;
        goto rwe_done;
    }
    iosp = osp;
    iesp = esp;
    icount = 0;
    goto up_popped;  // the slice was this step's tick

reschedule:
    osp = iosp;
    esp = iesp;
    code = i_ctx_p->reschedule_proc != nullptr ? (*i_ctx_p->reschedule_proc)(pi_ctx_p) : 0;
    if (*pi_ctx_p != i_ctx_p) {
        // Another context runs now: a slice of its own length.
        i_ctx_p = *pi_ctx_p;
        ticks_left = i_ctx_p->time_slice_ticks;
        set_interp_gc_signal(i_ctx_p, &ticks_left, gc_tick_signal);
    }
    goto sched_done;

rwe:
    // Error exit: code and ierror_obj are set.
    if (r_is_packed(IREF)) {
        if (ierror_obj == IREF) {
            packed_get(imemory, IREF, &ierror_full);
            ierror_obj = reinterpret_cast<const ref_packed *>(&ierror_full);
        }
    }
    store_state(iesp);
    if (code == qm_error_interrupt || code == qm_error_timeout) {
        // Run the interrupted object again after the handler.
        if (iesp >= estop) {
            code = qm_error_execstackoverflow;
        } else {
            ++iesp;
            if (r_is_packed(IREF))
                packed_get(imemory, IREF, iesp);
            else
                ref_assign(iesp, reinterpret_cast<const ref *>(IREF));
        }
    }
rwe_done:
    osp = iosp;
    esp = iesp;
    ref_assign(perror_object, reinterpret_cast<const ref *>(ierror_obj));
    return code;

#undef store_state
#undef error_with
#undef push_checked
#undef DISPATCH
#undef NEXT
#undef NEXT_FULL
#undef full_ref
}

// ---- Operator arrays ----------------------------------------------------------------
//
// Frame of an operator-array call, bottom to top: a mark (oparray_cleanup),
// the operator index, the operand-stack count and the dictionary-stack
// count at the call, and oparray_pop.

int oparray_cleanup(i_ctx_t *i_ctx_p)
{
    // The popped frame lies just above the new top.
    const unsigned ocount_old = unsigned(esp[3].value.intval);
    const unsigned dcount_old = unsigned(esp[4].value.intval);
    const unsigned ocount = ref_stack_count(&o_stack);
    if (ocount > ocount_old)
        ref_stack_pop(&o_stack, ocount - ocount_old);
    const unsigned dcount = ref_stack_count(&d_stack);
    if (dcount > dcount_old) {
        ref_stack_pop(&d_stack, dcount - dcount_old);
        dstack_set_top(&i_ctx_p->dict_stack);
    }
    return 0;
}

int oparray_no_cleanup(i_ctx_t *) { return 0; }

int oparray_pop(i_ctx_t *i_ctx_p)
{
    esp -= 4;
    return o_pop_estack;
}

ref *oparray_find(i_ctx_t *i_ctx_p)
{
    const unsigned count = ref_stack_count(&e_stack);
    for (unsigned depth = 0; depth < count; ++depth) {
        ref *ep = ref_stack_index(&e_stack, long(depth));
        if (r_is_estack_mark(ep) && (estack_mark_cleanup(ep) == oparray_cleanup ||
                                     estack_mark_cleanup(ep) == oparray_no_cleanup))
            return ep;
    }
    return nullptr;
}

// - .currentstackprotect bool
static int zcurrentstackprotect(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *ep = oparray_find(i_ctx_p);
    if (ep == nullptr)
        qm_return_error(qm_error_rangecheck);
    push(1);
    make_bool(op, estack_mark_cleanup(ep) == oparray_cleanup);
    return 0;
}

// bool .setstackprotect -
static int zsetstackprotect(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    ref *ep = oparray_find(i_ctx_p);
    if (ep == nullptr)
        qm_return_error(qm_error_rangecheck);
    ep->value.opproc = op->value.boolval ? oparray_cleanup : oparray_no_cleanup;
    pop(1);
    return 0;
}

// ---- Operator refs ----------------------------------------------------------------

void qm_interp_make_oper(ref *opref, op_proc_t proc, unsigned index)
{
    for (unsigned i = qm_interp_num_special_ops; i > 0; --i) {
        if (proc == interp1_op_defs[i].proc) {
            make_tasv(opref, t_next_index + i - 1, a_executable, i);
            opref->value.opproc = proc;
            return;
        }
    }
    make_oper(opref, index, proc);
}

extern const op_def interp1_op_defs[] = {
    {"systemdict", nullptr}, {"2add", zadd},   {"2def", zdef},       {"1dup", zdup},
    {"2exch", zexch},        {"2if", zif},     {"3ifelse", zifelse}, {"1index", zindex},
    {"1pop", zpop},          {"2roll", zroll}, {"2sub", zsub},       {nullptr, nullptr},
};

extern const op_def interp2_op_defs[] = {
    {"0.currentstackprotect", zcurrentstackprotect},
    {"1.setstackprotect", zsetstackprotect},
    {"2.errorexec", zerrorexec},
    {"0.finderrorobject", zfinderrorobject},
    {"0%interp_exit", interp_exit},
    {"0%oparray_pop", oparray_pop},
    {"0%errorexec_pop", errorexec_pop},
    {"2.profenter", zprofenter},
    {"0.profleave", zprofleave},
    {"1.profreport", zprofreport},
    {"3.profput", zprofput},
    {"4.pdfexecop", zpdfexecop},
    {"1.pdftokens", zpdftokens},
    {nullptr, nullptr},
};
