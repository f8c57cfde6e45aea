// The Indexed colour-space family: [/Indexed base hival lookup]. A string
// lookup is copied into the library's space; a lookup procedure is run in
// PostScript once for every index when the space is installed (through
// %indexed_cont), and its results fill the space's map, so painting never
// calls it.
#include <cmath>
#include <cstring>

#include "color/color_space.h"
#include "pscolor/color_operators.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// The limit is inclusive: a hival of 4096 passes and gives 4097 entries. validateindexedspace
// applies it, while space_hival checks the type alone.
constexpr int hival_max = 4096;

// A map the mapping loop fills, held by a VM box so that it stays while the
// loop runs whatever the lookup procedure does to the colour space.
struct indexed_map_box {
    qm_indexed_map *map;  // one reference
};

// Gives back the box's reference when the VM disposes of the box. The pointer is cleared first, so
// a second run finds null and does nothing. A colour space that uses the map has a reference of
// its own, so the map can outlive the box.
void map_box_finalize(void *vbox)
{
    auto *box = static_cast<indexed_map_box *>(vbox);
    qm_indexed_map *map = box->map;
    box->map = nullptr;
    if (map != nullptr)
        rc_decrement(map, "indexed_map_box");
}

// Tying the reference to this finalizer lets the loop end, or an error unwind the execution stack,
// by just dropping the entries: neither path has to release the map itself.
const qm_memory_struct_type_t st_indexed_map_box =
    qm_st_simple(sizeof(indexed_map_box), "indexed_map_box", map_box_finalize);

int indexed_cont(i_ctx_t *i_ctx_p);

int space_element(i_ctx_t *i_ctx_p, const ref *space, int index, ref *r)
{
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    return array_get(imemory, space, index, r);
}

int space_hival(i_ctx_t *i_ctx_p, const ref *space, int *phival)
{
    ref h;
    const int code = space_element(i_ctx_p, space, 2, &h);
    if (code < 0)
        return code;
    if (!r_has_type(&h, t_integer))
        qm_return_error(qm_error_typecheck);
    *phival = int(h.value.intval);
    return 0;
}

// Starts the mapping loop: the map of entries × n floats and the
// six entries that run the procedure for each index.
int zcs_begin_map(i_ctx_t *i_ctx_p, qm_indexed_map **pmap, const ref *pproc, int num_entries,
                  const qm_color_space *base, op_proc_t map_cont)
{
    const int n = qm_color_space_num_components(base);
    if (n <= 0 || n > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    // Room for all six entries is checked before anything is allocated, so a full stack leaves
    // nothing to release.
    check_estack(6);
    qm_indexed_map *map = nullptr;
    // One float for each base component of each entry: hival 255 over a three-component base gives
    // 256 * 3 = 768 floats.
    int code = alloc_indexed_map(&map, num_entries * n, igs->memory, "setcolorspace(mapped)");
    if (code < 0)
        return code;
    auto *box = static_cast<indexed_map_box *>(
        qm_alloc_struct(imemory, &st_indexed_map_box, "zcs_begin_map"));
    if (box == nullptr) {
        // Until the box exists the reference belongs to this function, so it must be dropped here.
        rc_decrement(map, "zcs_begin_map");
        qm_return_error(qm_error_VMerror);
    }
    box->map = map;  // the box holds the reference made here
    es_ptr ep = esp;
    make_int(ep + 1, n);
    make_struct(ep + 2, icurrent_space | imemory_new_mask(iimemory) | a_readonly, box);
    ref_assign(ep + 3, pproc);
    make_int(ep + 4, num_entries - 1);
    // The current index starts at -1, which tells indexed_cont that no procedure has run yet and
    // there are no results to collect.
    make_int(ep + 5, -1);
    make_op_estack(ep + 6, map_cont);
    esp = ep + 6;
    *pmap = map;
    return o_push_estack;
}

// Entries below the operator: n, the map box, the procedure, the last
// index, the current index.
int indexed_cont(i_ctx_t *i_ctx_p)
{
    // The operator's own entry is already off the stack here, so ep[0] is the current index and
    // ep[-4] is n.
    es_ptr ep = esp;
    const int i = ep[0].value.intval;
    const int last = ep[-1].value.intval;
    const int n = ep[-4].value.intval;
    auto *box = static_cast<indexed_map_box *>(ep[-3].value.pstruct);
    // From the second call on, the procedure has just run for index i and its n results are on top
    // of the operand stack.
    if (i >= 0) {
        os_ptr op = osp;
        if (op - osbot + 1 < n)
            qm_return_error(qm_error_stackunderflow);
        qm_indexed_map *map = box->map;
        if (map == nullptr || (i + 1) * n > map->num_values)
            qm_return_error(qm_error_rangecheck);
        // Entries lie one after another: with n = 3, index 2 fills values[6] to values[8].
        const int code = float_params(op, n, map->values + std::size_t(i) * std::size_t(n));
        if (code < 0)
            return code;
        pop(n);
        if (i == last) {
            // Drops the five entries of the loop. The last results are stored by now, and
            // setindexedspace is due to be called again at stage 1.
            esp = ep - 5;
            return o_pop_estack;
        }
    }
    check_ostack(1);
    check_estack(2);
    os_ptr op = osp;
    push(1);
    make_int(op, i + 1);
    // The index is recorded before the procedure runs, because the next call uses it to place the
    // results.
    ep[0].value.intval = i + 1;
    // The operator goes below the procedure, so that it runs again once the procedure has
    // finished. ep still points at the current index, which keeps ep[-2] the procedure although
    // esp has moved.
    push_op_estack(indexed_cont);
    ++esp;
    ref_assign(esp, &ep[-2]);
    return o_push_estack;
}

}  // namespace

// Checks this level only, then hands the base back through *space with *more set, so that the
// caller can validate it as the next level.
int validateindexedspace(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    *more = false;
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    if (r_size(space) != 4)
        qm_return_error(qm_error_rangecheck);
    ref hival, lookup, base;
    int code = array_get(imemory, space, 2, &hival);
    if (code < 0)
        return code;
    if (!r_has_type(&hival, t_integer))
        qm_return_error(qm_error_typecheck);
    if (hival.value.intval < 0 || hival.value.intval > hival_max)
        qm_return_error(qm_error_rangecheck);
    if ((code = array_get(imemory, space, 3, &lookup)) < 0)
        return code;
    if (!r_has_type(&lookup, t_string) && !r_is_xproc(&lookup))
        return check_proc_failed(&lookup);
    if ((code = array_get(imemory, space, 1, &base)) < 0)
        return code;
    const ps_colorspace_family *f = nullptr;
    // An undefined error from the base is passed on as it is; other failures are reported as
    // typecheck.
    if ((code = get_space_object(i_ctx_p, &base, &f)) < 0)
        return code == qm_error_undefined ? code : qm_error_here(qm_error_typecheck);
    if (std::strcmp(f->name, "Indexed") == 0 || std::strcmp(f->name, "Pattern") == 0)
        qm_return_error(qm_error_typecheck);
    *space = base;
    *more = true;
    return 0;
}

int indexedalternatespace(i_ctx_t *i_ctx_p, ref *space, ref *r, int *)
{
    return space_element(i_ctx_p, space, 1, r);
}

int indexedrange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    int hival = 0;
    const int code = space_hival(i_ctx_p, space, &hival);
    if (code < 0)
        return code;
    ptr[0] = 0;
    ptr[1] = float(hival);
    return 0;
}

// Expects the base to be the current space already and builds the Indexed space over it. A string
// lookup finishes in one call; a procedure needs a second call, at stage 1, after the mapping
// loop.
int setindexedspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    // The depth at entry serves twice: to remove the loop's entries after a failure, and to tell
    // at the end whether a loop was started.
    const unsigned edepth = ref_stack_count(&e_stack);
    if (i_ctx_p->language_level < 2)
        qm_return_error(qm_error_undefined);
    *cont = 0;
    if (*stage == 1) {
        // The lookup procedure has run for every index.
        *stage = 0;
        return 0;
    }
    int hival = 0;
    ref lookup;
    int code = space_hival(i_ctx_p, space, &hival);
    if (code < 0 || (code = space_element(i_ctx_p, space, 3, &lookup)) < 0)
        return code;
    int_gstate *isp = istate;
    ref saved[6];
    // Slot 4 is overwritten below, before the installation is known to succeed, so the refs are
    // kept for restoring.
    std::memcpy(saved, &isp->colorspace[0], sizeof saved);
    qm_color_space *base = qm_currentcolorspace(igs);
    const int n = qm_color_space_num_components(base);
    if (n <= 0 || !base->type->can_be_base_space)
        qm_return_error(qm_error_rangecheck);
    qm_memory_t *mem = igs->memory;
    // The bytes the indices can reach: n = 4 and hival = 255 need 4 * 256 = 1024. A longer string
    // is accepted and copied whole; a shorter one is a rangecheck.
    const unsigned used = unsigned(n) * unsigned(hival + 1);
    qm_color_space *pcs = nullptr;
    if (r_has_type(&lookup, t_string)) {
        if (!r_has_attr(&lookup, a_read))
            qm_return_error(qm_error_invalidaccess);
        if (used > r_size(&lookup))
            qm_return_error(qm_error_rangecheck);
        pcs = qm_cspace_alloc(mem, &qm_color_space_type_Indexed);
        if (pcs == nullptr)
            qm_return_error(qm_error_VMerror);
        byte *table = qm_alloc_string(mem, r_size(&lookup), "setindexedspace");
        if (table == nullptr) {
            rc_decrement_only_cs(pcs, "setindexedspace");
            qm_return_error(qm_error_VMerror);
        }
        std::memcpy(table, lookup.value.const_bytes, r_size(&lookup));
        pcs->params.indexed.lookup.table.data = table;
        pcs->params.indexed.lookup.table.size = r_size(&lookup);
        pcs->params.indexed.use_proc = false;
        make_null(&isp->colorspace[4]);
    } else {
        qm_indexed_map *map = nullptr;
        code = zcs_begin_map(i_ctx_p, &map, &lookup, hival + 1, base, indexed_cont);
        if (code < 0)
            return code;
        pcs = qm_cspace_alloc(mem, &qm_color_space_type_Indexed);
        if (pcs == nullptr) {
            // No return here: the loop's entries are already on the execution stack, and the
            // common error path below must remove them.
            code = qm_error_here(qm_error_VMerror);
        } else {
            map->proc = lookup_indexed_map;
            // The box keeps the first reference and the space takes this second one.
            rc_increment(map);
            pcs->params.indexed.lookup.map = map;
            pcs->params.indexed.use_proc = true;
            ref_assign(&isp->colorspace[4], &lookup);
        }
    }
    if (pcs != nullptr) {
        pcs->base_space = base;
        // The base was only borrowed from the graphics state, so the new space needs its own
        // reference before it replaces the base as current.
        rc_increment_cs(base);
        pcs->params.indexed.hival = hival;
        pcs->params.indexed.n_comps = n;
        code = qm_setcolorspace(igs, pcs);
        rc_decrement_only_cs(pcs, "setindexedspace");
    }
    if (code < 0) {
        std::memcpy(&isp->colorspace[0], saved, sizeof saved);
        const unsigned now = ref_stack_count(&e_stack);
        if (now > edepth)
            ref_stack_pop(&e_stack, now - edepth);
        return code;
    }
    *stage = 0;
    // A deeper stack means the mapping loop is waiting to run, so a call at stage 1 is requested.
    // With a string lookup the depth is unchanged and the installation is complete.
    if (ref_stack_count(&e_stack) > edepth) {
        *cont = 1;
        *stage = 1;
        return o_push_estack;
    }
    return 0;
}

// The base components of the index on the operand stack: the lookup
// procedure runs on it, or the entry of the copied table is pushed.
int indexedbasecolor(i_ctx_t *i_ctx_p, ref *space, int, int *stage, int *cont, int *)
{
    // The lookup procedure has replaced the index with the base components, and the base level
    // goes on from there.
    if (*stage != 0) {
        *stage = 0;
        *cont = 1;
        return 0;
    }
    *stage = 1;
    *cont = 1;
    const qm_color_space *pcs = qm_currentcolorspace(igs);
    if (pcs->type != &qm_color_space_type_Indexed)
        qm_return_error(qm_error_rangecheck);
    if (pcs->params.indexed.use_proc) {
        ref proc;
        const int code = space_element(i_ctx_p, space, 3, &proc);
        if (code < 0)
            return code;
        check_estack(1);
        // The index stays on the operand stack as the procedure's operand.
        ++esp;
        ref_assign(esp, &proc);
        return o_push_estack;
    }
    *stage = 0;
    os_ptr op = osp;
    if (op < osbot)
        qm_return_error(qm_error_stackunderflow);
    if (!r_has_type(op, t_integer))
        qm_return_error(qm_error_typecheck);
    const int n = pcs->params.indexed.n_comps;
    const int hival = pcs->params.indexed.hival;
    int index = int(op->value.intval);
    index = index < 0 ? 0 : index > hival ? hival : index;
    qm_client_color cc{};
    const int code = qm_cspace_indexed_lookup(pcs, index, &cc);
    if (code < 0)
        return code;
    // The components take the place of the index, so the net growth is n - 1: three components
    // need two more slots.
    check_ostack(n - 1);
    pop(1);
    op = osp;
    push(n);
    for (int i = 0; i < n; ++i)
        make_real(op - n + 1 + i, cc.paint_values[i]);
    return 0;
}

// The index: a number, clamped to 0 .. hival and rounded down.
int indexedvalidate(i_ctx_t *i_ctx_p, ref *space, float *values, int num_comps)
{
    os_ptr op = osp;
    if (num_comps < 1 || op < osbot)
        qm_return_error(qm_error_stackunderflow);
    if (!r_is_number(op))
        qm_return_error(qm_error_typecheck);
    int hival = 0;
    const int code = space_hival(i_ctx_p, space, &hival);
    if (code < 0)
        return code;
    float v = values[0];
    // Written as a negated comparison so that a NaN also becomes 0. With hival 255, -2 gives 0,
    // 300 gives 255 and 3.7 is floored to 3.
    if (!(v >= 0))
        v = 0;
    else if (v > float(hival))
        v = float(hival);
    values[0] = std::floor(v);
    return 0;
}

int zindexed_cont(i_ctx_t *i_ctx_p) { return indexed_cont(i_ctx_p); }
