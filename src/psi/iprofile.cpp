// The procedure profiler behind -dPDFPROFILE: wrapped procedures report
// their entry and exit, and the profiler sums calls, inclusive and self time
// per name. A frame remembers the execution stack depth of its wrapper, so a
// procedure left by stop or exit (which skips the wrapper's exit report) is
// closed when the next report finds the stack below it. Nothing here runs
// unless the procedures were wrapped: the operators only exist for that.
#include "psi/iprofile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

struct prof_total {
    uint64_t calls = 0;
    int64_t incl_ns = 0;  // outermost activations only, so recursion counts once
    int64_t self_ns = 0;
    unsigned active = 0;
};

struct prof_frame {
    uint64_t key;
    int64_t start_ns;
    int64_t child_ns;
    unsigned depth;  // execution stack depth at the entry report
};

struct prof_state {
    std::unordered_map<uint64_t, prof_total> totals;
    std::vector<prof_frame> frames;
    int64_t first_ns = -1;
};

prof_state &state()
{
    static prof_state s;
    return s;
}

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void close_top(prof_state &s, int64_t t)
{
    const prof_frame f = s.frames.back();
    s.frames.pop_back();
    const int64_t incl = t - f.start_ns;
    prof_total &tot = s.totals[f.key];
    tot.self_ns += incl - f.child_ns;
    if (--tot.active == 0)
        tot.incl_ns += incl;
    if (!s.frames.empty())
        s.frames.back().child_ns += incl;
}

// Frames at or above depth belong to procedures that were left without
// their exit report.
void close_dead(prof_state &s, unsigned depth, int64_t t)
{
    while (!s.frames.empty() && s.frames.back().depth >= depth)
        close_top(s, t);
}

}  // namespace

// <name> <kind> .profenter -
int zprofenter(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_type(*op, t_integer);
    const uint64_t name = r_has_type(op - 1, t_name) ? names_index(the_name_table(imemory), op - 1)
                                                     : 0xffffffffu;
    const uint64_t key = (uint64_t(uint32_t(op->value.intval)) << 32) | name;
    prof_state &s = state();
    const int64_t t = now_ns();
    if (s.first_ns < 0)
        s.first_ns = t;
    const unsigned depth = ref_stack_count(&e_stack);
    close_dead(s, depth, t);
    prof_total &tot = s.totals[key];
    ++tot.calls;
    ++tot.active;
    s.frames.push_back({key, t, 0, depth});
    pop(2);
    return 0;
}

// - .profleave -
int zprofleave(i_ctx_t *i_ctx_p)
{
    prof_state &s = state();
    const int64_t t = now_ns();
    const unsigned depth = ref_stack_count(&e_stack);
    close_dead(s, depth + 1, t);
    if (!s.frames.empty() && s.frames.back().depth == depth)
        close_top(s, t);
    return 0;
}

namespace {

std::string key_text(i_ctx_t *i_ctx_p, uint64_t key)
{
    const uint32_t name = uint32_t(key);
    if (name == 0xffffffffu)
        return "?";
    ref nref, sref;
    names_index_ref(the_name_table(imemory), name, &nref);
    names_string_ref(the_name_table(imemory), &nref, &sref);
    return std::string(reinterpret_cast<const char *>(sref.value.const_bytes), r_size(&sref));
}

}  // namespace

// <title> .profreport -: prints the table on the error stream, by self
// time, and starts the counts again. Kind 0 is a content operator, any
// other kind a procedure.
int zprofreport(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_string);
    prof_state &s = state();
    const int64_t t = now_ns();
    close_dead(s, 0, t);
    struct row {
        uint64_t key;
        prof_total tot;
    };
    std::vector<row> rows;
    rows.reserve(s.totals.size());
    for (const auto &kv : s.totals)
        rows.push_back({kv.first, kv.second});
    std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) {
        return a.tot.self_ns != b.tot.self_ns ? a.tot.self_ns > b.tot.self_ns : a.key < b.key;
    });
    const double total_ms = s.first_ns < 0 ? 0.0 : double(t - s.first_ns) / 1e6;
    errprintf(imemory, "%%%%Profile of %.*s: %.1f ms from the first call\n", int(r_size(op)),
              reinterpret_cast<const char *>(op->value.const_bytes), total_ms);
    errprintf(imemory, "%%%% %10s %11s %11s %6s  %-8s %s\n", "calls", "incl ms", "self ms", "self%",
              "kind", "name");
    for (const row &r : rows) {
        const double self_ms = double(r.tot.self_ns) / 1e6;
        errprintf(imemory, "%%%% %10llu %11.2f %11.2f %6.1f  %-8s %s\n",
                  static_cast<unsigned long long>(r.tot.calls), double(r.tot.incl_ns) / 1e6,
                  self_ms, total_ms > 0 ? 100.0 * self_ms / total_ms : 0.0,
                  (r.key >> 32) == 0 ? "operator" : "proc", key_text(i_ctx_p, r.key).c_str());
    }
    s.totals.clear();
    s.first_ns = -1;
    pop(1);
    return 0;
}

// <dict> <key> <value> .profput -   or   <array> <index> <value> .profput -
// Stores a wrapper in place of a procedure without the access test, in a
// dictionary or in a procedure body of global VM (packed ones included,
// where a procedure element is a full ref). Only global values go into
// global containers, which no restore undoes; a procedure body of local VM
// is left as it is.
int zprofput(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(3);
    ref *cont = op - 2;
    if (r_space(cont) == avm_global && r_space(op) != avm_global)
        qm_return_error(qm_error_invalidaccess);
    if (r_has_type(cont, t_dictionary)) {
        const unsigned space = r_space(cont);
        r_set_space(cont, avm_local);
        const int code = dict_put(cont, op - 1, op, &i_ctx_p->dict_stack);
        r_set_space(cont, space);
        if (code < 0)
            return code;
    } else if (r_is_array(cont)) {
        check_type(op[-1], t_integer);
        if (op[-1].value.intval < 0 || unsigned(op[-1].value.intval) >= r_size(cont))
            qm_return_error(qm_error_rangecheck);
        if (r_space(cont) != avm_global) {  // a body of local VM is left as it is
            pop(3);
            return 0;
        }
        const unsigned index = unsigned(op[-1].value.intval);
        if (r_has_type(cont, t_array)) {
            cont->value.refs[index] = *op;
        } else {
            ref_packed *p = const_cast<ref_packed *>(cont->value.packed);
            for (unsigned i = 0; i < index; ++i)
                p = packed_next(p);
            if (r_is_packed(p))
                qm_return_error(qm_error_typecheck);
            std::memcpy(static_cast<void *>(p), op, sizeof(ref));
        }
    } else {
        qm_return_error(qm_error_typecheck);
    }
    pop(3);
    return 0;
}
