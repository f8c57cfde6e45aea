// Transfer, black-generation and undercolour-removal operators: the
// procedures live in the interpreter's graphics state and are sampled into
// the library's 256-entry maps by running them in PostScript through
// %for_samples. Also the overprint operators and the colour-encoding tests.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "color/transfer.h"
#include "device/device.h"
#include "pscolor/color_operators.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/iopdef.h"

namespace {

// Writes the %for_samples operator into the slot the caller passes and leaves esp alone, so a
// failure here leaves the execution stack as it was. The table index is looked up on the first
// call and kept for later ones.
int push_for_samples(i_ctx_t *i_ctx_p, ref *ep)
{
    static const unsigned index = op_find_index_by_name("%for_samples");
    op_index_ref(imemory, index, ep);
    if (index == 0 || r_type(ep) == 0)
        qm_return_error(qm_error_undefined);
    return 0;
}

}  // namespace

// Schedules the sampling and returns before any of it has run: the map is filled only when the
// interpreter reaches finish. The caller must already have reserved three execution-stack slots
// and room for four operands. pproc must point at a stored copy, because the pushes below reuse
// the operand slot the procedure was popped from and would overwrite it with 0.0 before it is
// read.
int zcolor_remap_one(i_ctx_t *i_ctx_p, const ref *pproc, qx_transfer_map *pmap, op_proc_t finish)
{
    // An empty procedure needs no sampling and pushes nothing. The return code is still
    // o_push_estack because the callers have pushed a follow-up operator, which must run in this
    // case too.
    if (r_size(pproc) == 0) {
        qx_set_identity_transfer(pmap);
        return o_push_estack;
    }
    es_ptr ep = esp;
    int code = push_for_samples(i_ctx_p, ep + 3);
    if (code < 0)
        return code;
    // The map lives outside the collected VM; the finishing operator checks
    // that it still belongs to the current state before writing it.
    make_struct(ep + 1, avm_foreign, pmap);
    // The execution stack runs from the top down: %for_samples at ep + 3 goes first, then finish,
    // which finds the map at ep + 1 left on top.
    make_op_estack(ep + 2, finish);
    esp = ep + 3;
    os_ptr op = osp;
    push(4);
    // The operands are 0.0, 255, 1.0 and the procedure: 255 steps across 0 to 1 make the 256
    // results that remap_finish expects.
    make_real(op - 3, 0.0f);
    make_int(op - 2, 255);
    make_real(op - 1, 1.0f);
    ref_assign(op, pproc);
    return o_push_estack;
}

namespace {

// Compares addresses only and never reads through pmap, since a sampled procedure may itself have
// changed the graphics state and the map may be gone by then.
bool map_is_current(const qm_state *pgs, const qx_transfer_map *pmap)
{
    const qm_transfer_set &t = pgs->set_transfer;
    return pmap != nullptr &&
           (pmap == t.red || pmap == t.green || pmap == t.blue || pmap == t.gray ||
            pmap == pgs->black_generation || pmap == pgs->undercolor_removal);
}

frac sample_to_frac(double v, double lower)
{
    if (v < lower)
        v = lower;
    if (v >= 1)
        return frac_1;
    return frac(std::trunc((v + 1.0 / 65520) * double(frac_1)));
}

// Stores the 256 results on the operand stack into the map on top of the
// execution stack: a map of the state only while it is still current, any
// other map (one its builder keeps alive) always.
int remap_finish(i_ctx_t *i_ctx_p, double lower, bool state_map = true)
{
    os_ptr op = osp;
    if (op - osbot + 1 < 256)
        qm_return_error(qm_error_stackunderflow);
    // All results are converted before the map or either stack is touched, so a result that is not
    // a number gives a typecheck with the map unchanged. Index 0 is the deepest operand, the first
    // sample.
    double v[256];
    for (int k = 0; k < 256; ++k) {
        const ref *p = op - 255 + k;
        if (r_has_type(p, t_integer))
            v[k] = p->value.intval;
        else if (r_has_type(p, t_real))
            v[k] = p->value.realval;
        else
            qm_return_error(qm_error_typecheck);
    }
    auto *pmap = static_cast<qx_transfer_map *>(esp->value.pstruct);
    // If the map is no longer current the samples are dropped without an error. The 256 operands
    // and the map's slot are removed either way, so the operators waiting below on the execution
    // stack find the stacks as they expect.
    if (r_has_type(esp, t_struct) && pmap != nullptr && (!state_map || map_is_current(igs, pmap)))
        for (int k = 0; k < 256; ++k)
            pmap->values[k] = sample_to_frac(v[k], lower);
    pop(256);
    --esp;
    return o_pop_estack;
}

// proc set... : the procedure check, room for the sampling, then the store.
int set_one_proc(i_ctx_t *i_ctx_p, ref *stored, bool store_first,
                 int (*remap)(qm_state *, qm_transfer_proc, bool), qx_transfer_map **pmap,
                 op_proc_t after, op_proc_t finish)
{
    os_ptr op = osp;
    check_op(1);
    check_proc(*op);
    // Room is checked before any state changes. Popping the procedure and pushing four sampling
    // operands needs three more operand slots; the follow-up operator and the three entries of
    // zcolor_remap_one need four execution-stack slots.
    check_ostack(3);
    check_estack(4);
    const ref proc = *op;
    if (store_first)
        ref_assign(stored, &proc);
    // With store_first false, a failure here leaves the previous procedure stored. pmap is the
    // address of the state's map pointer and is read only after this call, so the map sampled is
    // the one the state holds afterwards.
    int code = remap(igs, qm_mapped_transfer, false);
    if (code < 0)
        return code;
    if (!store_first)
        ref_assign(stored, &proc);
    // Pushed before the sampling entries and so below them: it runs once the map has been filled.
    push_op_estack(after);
    pop(1);
    return zcolor_remap_one(i_ctx_p, stored, *pmap, finish);
}

// - currentX proc: n refs of the interpreter's state.
int push_refs(i_ctx_t *i_ctx_p, const ref *refs, int n)
{
    os_ptr op = osp;
    // refs[0] ends deepest and the last one on top, the order in which the matching set operator
    // takes its operands.
    push(n);
    for (int i = 0; i < n; ++i)
        ref_assign(op - n + 1 + i, &refs[i]);
    return 0;
}

}  // namespace

int zcolor_remap_one_finish(i_ctx_t *i_ctx_p) { return remap_finish(i_ctx_p, 0.0); }
// Undercolour removal may be negative, so its samples are clamped at -1 instead of 0.
int zcolor_remap_one_signed_finish(i_ctx_t *i_ctx_p) { return remap_finish(i_ctx_p, -1.0); }
// For a map that is not part of the graphics state: the currency test is skipped, so whoever
// started the sampling must keep the map alive until this runs.
int zcolor_remap_one_store_finish(i_ctx_t *i_ctx_p) { return remap_finish(i_ctx_p, 0.0, false); }

// Maps both the current and the alternate colour again with the new tables.
int zcolor_remap_color(i_ctx_t *i_ctx_p)
{
    // The two swaps cancel out, leaving the current and alternate colours in their original
    // places; the device colour is unset once while each of them is current.
    int code = qm_swapcolors(igs);
    if (code < 0)
        return code;
    qx_unset_dev_color(igs);
    if ((code = qm_swapcolors(igs)) < 0)
        return code;
    qx_unset_dev_color(igs);
    return 0;
}

int zcolor_reset_transfer(i_ctx_t *i_ctx_p)
{
    // The effective transfer is rebuilt before the colours are remapped, as they would otherwise
    // be mapped with the old one. This must run after sampling, which is why the transfer
    // operators push it beneath the sampling entries.
    qx_set_effective_transfer(igs);
    return zcolor_remap_color(i_ctx_p);
}

// proc settransfer -
int zsettransfer(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_proc(*op);
    check_ostack(3);
    check_estack(4);
    // All four entries take the procedure, so currentcolortransfer returns it four times, while
    // only the gray map, entry 3, is sampled below.
    for (ref &r : istate->transfer_procs)
        ref_assign(&r, op);
    const int code = qm_settransfer_remap(igs, qm_mapped_transfer, false);
    if (code < 0)
        return code;
    push_op_estack(zcolor_reset_transfer);
    pop(1);
    return zcolor_remap_one(i_ctx_p, &istate->transfer_procs[3], igs->set_transfer.gray,
                            zcolor_remap_one_finish);
}

// - currenttransfer proc
int zcurrenttransfer(i_ctx_t *i_ctx_p) { return push_refs(i_ctx_p, &istate->transfer_procs[3], 1); }

namespace {

// proc setblackgeneration -
int zsetblackgeneration(i_ctx_t *i_ctx_p)
{
    return set_one_proc(i_ctx_p, &istate->black_generation, false, qm_setblackgeneration_remap,
                        &igs->black_generation, zcolor_remap_color, zcolor_remap_one_finish);
}
int zcurrentblackgeneration(i_ctx_t *i_ctx_p)
{
    return push_refs(i_ctx_p, &istate->black_generation, 1);
}

// proc setundercolorremoval -
int zsetundercolorremoval(i_ctx_t *i_ctx_p)
{
    return set_one_proc(i_ctx_p, &istate->undercolor_removal, false, qm_setundercolorremoval_remap,
                        &igs->undercolor_removal, zcolor_remap_color,
                        zcolor_remap_one_signed_finish);
}
int zcurrentundercolorremoval(i_ctx_t *i_ctx_p)
{
    return push_refs(i_ctx_p, &istate->undercolor_removal, 1);
}

// red green blue gray setcolortransfer -
int zsetcolortransfer(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    for (int i = 3; i >= 0; --i)
        check_proc(op[-i]);
    // Four samplings push 4 x 4 = 16 operands, less the four procedures popped, which is 12. On
    // the execution stack they take 4 x 3 entries and the follow-up operator one more, which is
    // 13.
    check_ostack(12);
    check_estack(13);
    int_gstate *isp = istate;
    for (int i = 0; i < 4; ++i)
        ref_assign(&isp->transfer_procs[i], op - 3 + i);
    int code = qm_setcolortransfer_remap(igs, qm_mapped_transfer, qm_mapped_transfer,
                                         qm_mapped_transfer, qm_mapped_transfer, false);
    if (code < 0)
        return code;
    pop(4);
    push_op_estack(zcolor_reset_transfer);
    const qm_transfer_set &t = igs->set_transfer;
    // Read after the library call, so that these are the maps the state now holds.
    qx_transfer_map *const maps[4] = {t.red, t.green, t.blue, t.gray};
    // The samplings are stacked, not run, in this loop: gray is pushed last and sampled first, red
    // last. Each finds its own four operands on top because the one before has removed its 256
    // results.
    for (int i = 0; i < 4; ++i)
        if ((code = zcolor_remap_one(i_ctx_p, &isp->transfer_procs[i], maps[i],
                                     zcolor_remap_one_finish)) < 0)
            return code;
    return o_push_estack;
}

// - currentcolortransfer red green blue gray
int zcurrentcolortransfer(i_ctx_t *i_ctx_p)
{
    return push_refs(i_ctx_p, istate->transfer_procs, 4);
}

// ---- Overprint -------------------------------------------------------------------

int zsetoverprint(i_ctx_t *i_ctx_p)
{
    return set_bool(i_ctx_p, [](qm_state *pgs, bool b) { qm_setoverprint(pgs, b); });
}
int zcurrentoverprint(i_ctx_t *i_ctx_p) { return push_bool(i_ctx_p, qm_currentoverprint(igs)); }
int zsetoverprintmode(i_ctx_t *i_ctx_p) { return set_int_from(i_ctx_p, 0, qm_setoverprintmode); }
int zcurrentoverprintmode(i_ctx_t *i_ctx_p)
{
    return push_int(i_ctx_p, qm_currentoverprintmode(igs));
}

}  // namespace

// ---- Colour-encoding tests -------------------------------------------------------

// c1 ... cn .color_test c1' ... cn': the components through the device's
// encode_color and back through its decode_color.
int zcolor_test(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = igs->device;
    const int n = dev->color_info.num_components;
    // The component arrays have a fixed size, so the device's count is checked before it is used
    // as a bound.
    if (n < 1 || n > QX_DEVICE_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    if (op - osbot + 1 < n)
        qm_return_error(qm_error_stackunderflow);
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    // Scales 0 to 1 onto 0 to 65535, dropping the fraction: 0.5 gives 32767. Values outside that
    // range wrap instead of being clamped: the integer 2 gives 131070, which the mask turns into
    // 65534.
    for (int i = 0; i < n; ++i) {
        const ref *p = op - n + 1 + i;
        if (r_has_type(p, t_real))
            cv[i] = qx_color_value(std::int64_t(65535.0 * double(p->value.realval)) & 0xffff);
        else if (r_has_type(p, t_integer))
            cv[i] = qx_color_value((std::int64_t(p->value.intval) * 65535) & 0xffff);
        else
            qm_return_error(qm_error_typecheck);
    }
    const qx_color_index index = dev->procs.encode_color(dev, cv);
    const int code = dev->procs.decode_color(dev, index, cv);
    if (code < 0)
        return code;
    // The results replace the operands in place, so the stack depth does not change, and an error
    // before this point leaves the operands as they were.
    for (int i = 0; i < n; ++i)
        make_real(op - n + 1 + i, float(cv[i] / 65535.0));
    return 0;
}

// steps .color_test_all c1 ... cn: every combination of steps + 1 levels per
// component through encode_color and decode_color, with a report on the
// error output; leaves the colour with the largest error.
int zcolor_test_all(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_int(*op);
    const int steps = op->value.intval;
    // steps is a divisor when the levels are computed, so zero must be refused.
    if (steps <= 0)
        qm_return_error(qm_error_rangecheck);
    qx_device *dev = igs->device;
    const qx_device_color_info &ci = dev->color_info;
    const int n = ci.num_components;
    if (n < 1 || n > QX_DEVICE_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    // A bound on the combinations tried, so that no step count runs for hours.
    double combinations = 1;
    // Computed in double so that the product cannot overflow an integer. With four components, 63
    // steps give 64^4 = 2^24 combinations and just pass; 64 steps are refused.
    for (int i = 0; i < n; ++i)
        combinations *= double(steps) + 1;
    if (combinations > double(1 << 24))
        qm_return_error(qm_error_limitcheck);
    // The first result reuses the slot of steps, so n results need n - 1 more. Checking now avoids
    // failing after the whole report has been printed.
    check_ostack(n - 1);
    const bool linear = ci.separable_and_linear == QX_CINFO_SEP_LIN;
    const std::uint32_t maxv = n == 1 ? ci.max_gray : ci.max_color;
    // The tolerance is one device level in 16-bit units plus one: a maximum of 255 gives 65535 /
    // 255 + 1 = 258. A maximum of 0 is raised to 1 to avoid dividing by zero.
    const long tol = 65535 / long(std::max<std::uint32_t>(maxv, 1)) + 1;
    qm_memory_t *mem = imemory;
    errprintf(mem, "Number of components = %d\n", n);
    errprintf(mem, "Depth = %d\n", int(ci.depth));
    errprintf(mem, "max_gray = %u   dither_grays = %u\n", unsigned(ci.max_gray),
              unsigned(ci.dither_grays));
    errprintf(mem, "max_color = %u   dither_colors = %u\n", unsigned(ci.max_color),
              unsigned(ci.dither_colors));
    errprintf(mem, "polarity = %s\n",
              ci.polarity == QX_CINFO_POLARITY_ADDITIVE      ? "Additive"
              : ci.polarity == QX_CINFO_POLARITY_SUBTRACTIVE ? "Subtractive"
                                                             : "Unknown");
    qx_color_value zero[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    const std::uint64_t zi = std::uint64_t(dev->procs.encode_color(dev, zero));
    errprintf(mem, "Zero color index:  %8lx%08lx\n", (unsigned long)(zi >> 32),
              (unsigned long)(zi & 0xffffffffu));
    errprintf(mem, "separable_and_linear = %s\n", linear ? "Yes" : "No");
    if (ci.gray_index == 254)
        errprintf(mem, "gray_index is unknown\n");
    else
        errprintf(mem, "gray_index = %d\n", int(ci.gray_index));
    if (linear) {
        errprintf(mem, " Shift     Mask  Bits\n");
        for (int i = 0; i < n; ++i)
            errprintf(mem, " %5d %8x  %4d\n", int(ci.comp_shift[i]),
                      unsigned(ci.comp_mask[i] & 0xffffffffu), int(ci.comp_bits[i]));
    }
    int counters[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    qx_color_value worst[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    long max_error = 0, max_linear_error = 0;
    int mismatches = 0;
    for (;;) {
        qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS], out[QX_DEVICE_COLOR_MAX_COMPONENTS];
        // Spreads the levels over the full range with both ends exact: 4 steps give 0, 16383,
        // 32767, 49151 and 65535.
        for (int i = 0; i < n; ++i)
            cv[i] = qx_color_value(long(counters[i]) * 65535 / steps);
        const qx_color_index index = dev->procs.encode_color(dev, cv);
        if (linear) {
            const qx_color_index lindex = qx_default_encode_color(dev, cv);
            // The counter moves only when the two indexes differ, so at most the first five
            // mismatches are printed.
            if (lindex != index && mismatches++ < 5) {
                errprintf(mem, "Failed separable_and_linear for");
                for (int i = 0; i < n; ++i)
                    errprintf(mem, " %d", int(cv[i]));
                errprintf(mem, "\n");
                errprintf(mem, "encode_color=%x  qx_default_encode_color=%x\n",
                          unsigned(index & 0xffffffffu), unsigned(lindex & 0xffffffffu));
            }
        }
        long err = 0;
        if (dev->procs.decode_color(dev, index, out) >= 0)
            for (int i = 0; i < n; ++i)
                err = std::max(err, std::labs(long(out[i]) - long(cv[i])));
        // The strict comparison keeps the first of several equally bad colours. If no error is
        // found, worst stays all zeros and the operator returns zeros.
        if (err > max_error) {
            max_error = err;
            std::copy(cv, cv + n, worst);
        }
        // Decodes the same index again with the default routine, reusing out. This maximum is kept
        // apart and has no effect on which colour is returned.
        if (linear && qx_default_decode_color(dev, index, out) >= 0)
            for (int i = 0; i < n; ++i)
                max_linear_error =
                    std::max(max_linear_error, std::labs(long(out[i]) - long(cv[i])));
        // The counters advance like an odometer with component 0 fastest. With 1 step and 2
        // components the order is (0,0), (1,0), (0,1), (1,1); then both wrap, j reaches n and the
        // loop ends.
        int j = 0;
        while (j < n && ++counters[j] > steps)
            counters[j++] = 0;
        if (j == n)
            break;
    }
    auto verdict = [tol](long e) {
        // With a tolerance of 258, errors up to 258 are Ok, up to 387 POOR, and larger ones
        // FAILED.
        return e <= tol ? "is Ok" : e <= 3 * tol / 2 ? "is POOR" : "FAILED";
    };
    errprintf(mem, "Maximum error %g %s\n", double(max_error) / 65535, verdict(max_error));
    if (linear)
        errprintf(mem, "Maximum linear_and_separable error %g %s\n",
                  double(max_linear_error) / 65535, verdict(max_linear_error));
    // After the push, op - n + 1 is the slot that held steps, which receives the first component.
    push(n - 1);
    for (int i = 0; i < n; ++i)
        make_real(op - n + 1 + i, float(worst[i] / 65535.0));
    return 0;
}

// The digit before each name is the number of operands the operator takes, so it must change along
// with the operator's own check. A const array has internal linkage by default, hence the extern.
extern const op_def zcolor1_op_defs[] = {{"0currentblackgeneration", zcurrentblackgeneration},
                                         {"0currentcolortransfer", zcurrentcolortransfer},
                                         {"0currentundercolorremoval", zcurrentundercolorremoval},
                                         {"1setblackgeneration", zsetblackgeneration},
                                         {"4setcolortransfer", zsetcolortransfer},
                                         {"1setundercolorremoval", zsetundercolorremoval},
                                         {nullptr, nullptr}};

// The first entry has no procedure: it names the dictionary that receives the operators after it,
// so it must stay ahead of them.
extern const op_def zcssepr_l2_op_defs[] = {{"level2dict", nullptr},
                                            {"0currentoverprint", zcurrentoverprint},
                                            {"1setoverprint", zsetoverprint},
                                            {"0.currentoverprintmode", zcurrentoverprintmode},
                                            {"1.setoverprintmode", zsetoverprintmode},
                                            {nullptr, nullptr}};
