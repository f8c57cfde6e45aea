// The shading engine's work state: set-up and tear-down, the colour stack
// and the colour operations (interpolation, evaluation through the Function,
// device colours and their 31-bit fractions, the linearity test, the span).
#include "shading/shade_fill.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/errors.h"
#include "color/color_index_cache.h"
#include "color/color_space.h"
#include "gfx/gstate.h"

const int min_linear_grades = 255;

namespace {

// A slot holds the colour up to its first component and n components,
// rounded up so that every slot stays aligned for the record.
int color_slot_size(int n)
{
    const std::size_t size = offsetof(patch_color_rec_t, cc.paint_values) +
                             sizeof(float) * (std::size_t)n;
    const std::size_t align = alignof(patch_color_rec_t);
    return (int)((size + align - 1) / align * align);
}

// The decomposition limit of the device's smaller resolution: one pixel at
// 72 dpi scaled by resolution / 72.
fixed resolution_limit(const qx_device *dev)
{
    const float dpi = std::min(dev->HWResolution[0], dev->HWResolution[1]);
    const float v = dpi / 72 * fixed_1;
    if (!(v > 0))
        return 0;
    if (v >= (float)max_fixed)
        return max_fixed;
    return (fixed)v;
}

void clear_work_pointers(patch_fill_state_t *pfs)
{
    pfs->wedge_vertex_list_elem_buffer = nullptr;
    pfs->free_wedge_vertex = nullptr;
    pfs->wedge_vertex_list_elem_count = 0;
    pfs->wedge_vertex_list_elem_count_max = 0;
    pfs->color_stack_size = 0;
    pfs->color_stack_step = 0;
    pfs->color_stack_ptr = nullptr;
    pfs->color_stack = nullptr;
    pfs->color_stack_limit = nullptr;
    pfs->pcic = nullptr;
}

// A float as a 31-bit fraction, clamped to what the type holds.
frac31 float_to_frac31(float v)
{
    if (!(v > 0))
        return 0;
    if (v >= 2147483647.0f)
        return 0x7fffffff;
    return (frac31)v;
}

}  // namespace

// ---- Set-up and tear-down ----------------------------------------------------------

int init_patch_fill_state(patch_fill_state_t *pfs)
{
    const qm_color_space *pcs = pfs->direct_space;
    qm_client_color lo, hi;
    for (int i = 0; i < QM_CLIENT_COLOR_MAX_COMPONENTS; ++i) {
        lo.paint_values[i] = -1000000;
        hi.paint_values[i] = 1000000;
    }
    lo.pattern = hi.pattern = nullptr;
    pfs->color_domain.pattern = nullptr;
    if (pcs != nullptr) {
        pcs->type->restrict_color(&lo, pcs);
        pcs->type->restrict_color(&hi, pcs);
    }
    const int n = std::clamp(pfs->num_components, 0, QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < QM_CLIENT_COLOR_MAX_COMPONENTS; ++i)
        pfs->color_domain.paint_values[i] =
            i < n && pcs != nullptr ? std::max(hi.paint_values[i] - lo.paint_values[i], 1.0f)
                                    : 1.0f;
    pfs->n_color_args = 1;
    pfs->maybe_self_intersecting = 1;
    pfs->monotonic_color = pfs->Function == nullptr;
    pfs->function_arg_shift = 0;
    pfs->vectorization = 0;
    pfs->linear_color = 0;
    pfs->inside = 0;
    pfs->decomposition_limit = std::max(resolution_limit(pfs->dev), fixed_1);
    pfs->fixed_flat = (fixed)(pfs->pis->flatness * fixed_1);
    pfs->smoothness = std::max((double)pfs->pis->smoothness, 1.0 / min_linear_grades);
    clear_work_pointers(pfs);
    const qx_cmap_procs *cmap = qx_get_cmap_procs(pfs->pis, pfs->dev);
    pfs->unlinear = !(pfs->dev->color_info.separable_and_linear == QX_CINFO_SEP_LIN &&
                      !cmap->is_halftoned(pfs->pis, pfs->dev));
    return alloc_patch_fill_memory(pfs, qx_imager(pfs->pis)->memory, pcs);
}

int qx_init_patch_fill_state_for_clist(qx_device *dev, patch_fill_state_t *pfs, qm_memory_t *memory)
{
    pfs->dev = dev;
    pfs->pis = nullptr;
    pfs->direct_space = nullptr;
    pfs->num_components = dev->color_info.num_components;
    pfs->pshading = nullptr;
    pfs->Function = nullptr;
    pfs->trans_device = nullptr;
    pfs->icclink = nullptr;
    pfs->function_arg_shift = 0;
    pfs->vectorization = 0;
    pfs->n_color_args = 1;
    pfs->max_small_coord = 0;
    clear_work_pointers(pfs);
    // Colours are the device's components as 31-bit fractions, which a
    // colour record holds only for as many components as it has.
    if (pfs->num_components < 1 || pfs->num_components > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    pfs->color_domain.pattern = nullptr;
    for (float &v : pfs->color_domain.paint_values)
        v = 2147483648.0f;
    pfs->decomposition_limit = resolution_limit(dev);
    pfs->fixed_flat = 0;
    pfs->smoothness = 0;
    pfs->maybe_self_intersecting = 0;
    pfs->monotonic_color = 1;
    pfs->linear_color = 1;
    pfs->unlinear = 0;
    pfs->inside = 0;
    return alloc_patch_fill_memory(pfs, memory, nullptr);
}

int wedge_vertex_list_elem_buffer_alloc(patch_fill_state_t *pfs)
{
    pfs->wedge_vertex_list_elem_count_max = QX_WEDGE_VERTEX_LIST_ELEM_MAX;
    pfs->wedge_vertex_list_elem_buffer = reinterpret_cast<wedge_vertex_list_elem_t *>(
        qm_alloc_byte_array(pfs->memory, QX_WEDGE_VERTEX_LIST_ELEM_MAX,
                            sizeof(wedge_vertex_list_elem_t),
                            "alloc_wedge_vertex_list_elem_buffer"));
    if (pfs->wedge_vertex_list_elem_buffer == nullptr)
        qm_return_error(qm_error_VMerror);
    pfs->free_wedge_vertex = nullptr;
    pfs->wedge_vertex_list_elem_count = 0;
    return 0;
}

void wedge_vertex_list_elem_buffer_free(patch_fill_state_t *pfs)
{
    if (pfs->wedge_vertex_list_elem_buffer != nullptr)
        qm_free_object(pfs->memory, pfs->wedge_vertex_list_elem_buffer,
                       "wedge_vertex_list_elem_buffer_free");
    pfs->wedge_vertex_list_elem_buffer = nullptr;
    pfs->free_wedge_vertex = nullptr;
}

int alloc_patch_fill_memory(patch_fill_state_t *pfs, qm_memory_t *memory, const qm_color_space *pcs)
{
    pfs->memory = memory;
    int code = wedge_vertex_list_elem_buffer_alloc(pfs);
    if (code < 0)
        return code;
    pfs->max_small_coord = QX_SMALL_TRIANGLE_LIMIT;
    if (pfs->color_stack == nullptr) {
        pfs->color_stack_step = color_slot_size(pfs->num_components);
        pfs->color_stack_size = QX_COLOR_STACK_SLOTS * pfs->color_stack_step;
        pfs->color_stack =
            qm_alloc_bytes(memory, (uint)pfs->color_stack_size, "allocate_color_stack");
        if (pfs->color_stack == nullptr)
            qm_return_error(qm_error_VMerror);
        pfs->color_stack_ptr = pfs->color_stack;
        pfs->color_stack_limit = pfs->color_stack + pfs->color_stack_size;
    }
    if (pfs->unlinear || pcs == nullptr) {
        pfs->pcic = nullptr;
    } else {
        pfs->pcic =
            qm_color_index_cache_create(memory, pcs, pfs->dev, pfs->pis, true, pfs->trans_device);
        if (pfs->pcic == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    return 0;
}

int term_patch_fill_state(patch_fill_state_t *pfs)
{
    const bool unbalanced = pfs->color_stack_ptr != pfs->color_stack;
    wedge_vertex_list_elem_buffer_free(pfs);
    if (pfs->color_stack != nullptr)
        qm_free_object(pfs->memory, pfs->color_stack, "term_patch_fill_state");
    pfs->color_stack = pfs->color_stack_ptr = pfs->color_stack_limit = nullptr;
    if (pfs->pcic != nullptr)
        qm_color_index_cache_destroy(pfs->pcic);
    pfs->pcic = nullptr;
    return unbalanced ? 1 : 0;
}

// ---- The colour stack ------------------------------------------------------------------

byte *reserve_colors(patch_fill_state_t *pfs, patch_color_rec_t *slots[], int n)
{
    byte *top = pfs->color_stack_ptr;
    if (top == nullptr || n < 0 ||
        (pfs->color_stack_limit - top) / std::max(pfs->color_stack_step, 1) < n) {
        if (n > 0)
            slots[0] = nullptr;
        return nullptr;
    }
    for (int i = 0; i < n; ++i)
        slots[i] = reinterpret_cast<patch_color_rec_t *>(top + i * pfs->color_stack_step);
    pfs->color_stack_ptr = top + n * pfs->color_stack_step;
    return top;
}

void release_colors(patch_fill_state_t *pfs, byte *ptr, int) { pfs->color_stack_ptr = ptr; }

// ---- Colour operations ---------------------------------------------------------------------

namespace {

int components(const patch_fill_state_t *pfs)
{
    return std::clamp(pfs->num_components, 0, QM_CLIENT_COLOR_MAX_COMPONENTS);
}

// Evaluates the Function at t into the components and clamps them; the
// Function's error, if any.
int evaluate_color(const patch_fill_state_t *pfs, const float t[2], patch_color_rec_t *c)
{
    const int code = function_evaluate(pfs->Function, t, c->cc.paint_values);
    if (pfs->direct_space != nullptr)
        pfs->direct_space->type->restrict_color(&c->cc, pfs->direct_space);
    return code < 0 ? code : 0;
}

}  // namespace

void patch_interpolate_color(patch_color_rec_t *ppcr, const patch_color_rec_t *ppc0,
                             const patch_color_rec_t *ppc1, const patch_fill_state_t *pfs, double t)
{
    if (pfs->Function != nullptr) {
        ppcr->t[0] = (float)(ppc0->t[0] * (1 - t) + ppc1->t[0] * t);
        ppcr->t[1] = (float)(ppc0->t[1] * (1 - t) + ppc1->t[1] * t);
        evaluate_color(pfs, ppcr->t, ppcr);
    } else {
        for (int i = components(pfs) - 1; i >= 0; --i)
            ppcr->cc.paint_values[i] =
                (float)(ppc0->cc.paint_values[i] * (1 - t) + ppc1->cc.paint_values[i] * t);
    }
}

int patch_resolve_color(patch_color_rec_t *ppcr, const patch_fill_state_t *pfs)
{
    return pfs->Function != nullptr ? evaluate_color(pfs, ppcr->t, ppcr) : 0;
}

qm_logical_op_t patch_piece_lop(const patch_fill_state_t *pfs)
{
    return pfs->pis != nullptr ? qx_imager(pfs->pis)->logical_op : qm_lop_default;
}

int patch_color_to_device_color(const patch_fill_state_t *pfs, const patch_color_rec_t *c,
                                qx_device_color *pdevc, frac31 *frac_values)
{
    if (pfs->pcic != nullptr) {
        const int code = qm_cached_color_index(pfs->pcic, c->cc.paint_values, pdevc, frac_values);
        return code < 0 ? code : 0;
    }
    const int n = components(pfs);
    if (pfs->direct_space != nullptr) {
        qm_client_color fcc;
        fcc.pattern = nullptr;
        std::memcpy(fcc.paint_values, c->cc.paint_values, sizeof(float) * (std::size_t)n);
        qx_device_color local{};
        qx_device_color *pdc = pdevc != nullptr ? pdevc : &local;
        const int code = pfs->direct_space->type->remap_color(&fcc, pfs->direct_space, pdc,
                                                              pfs->pis, pfs->dev, 0);
        if (code < 0)
            return code;
        if (frac_values != nullptr && qx_dc_is_pure(pdc)) {
            const qx_device *tdev = pfs->trans_device != nullptr ? pfs->trans_device : pfs->dev;
            const int ncomp =
                std::clamp(tdev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
            const qx_color_index index = pdc->colors.pure;
            for (int j = 0; j < ncomp; ++j) {
                const int bits = std::min<int>(tdev->color_info.comp_bits[j], 31);
                const int shift = std::min<int>(tdev->color_info.comp_shift[j], 63);
                const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
                frac_values[j] = (frac31)(((std::uint64_t)(index >> shift) & mask) << (31 - bits));
            }
        }
        return 0;
    }
    // Command-list playback: the components are the device's fractions. A
    // constant piece gets the device's encoding of them on 16 bits.
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int j = 0; j < n; ++j) {
        const frac31 f = float_to_frac31(c->cc.paint_values[j]);
        if (frac_values != nullptr)
            frac_values[j] = f;
        cv[j] = (qx_color_value)(f >> 15);
    }
    if (pdevc != nullptr)
        color_set_pure(pdevc, pfs->dev->procs.encode_color(pfs->dev, cv));
    return 0;
}

double color_function_deviation(const patch_fill_state_t *pfs, const patch_color_rec_t *c0,
                                const patch_color_rec_t *c1)
{
    if (pfs->Function == nullptr)
        return 0;
    const int n = components(pfs);
    double s = 0;
    patch_color_rec_t c;
    for (const double t : {0.3, 0.7}) {
        const float args[2] = {(float)((1 - t) * c0->t[0] + t * c1->t[0]),
                               (float)((1 - t) * c0->t[1] + t * c1->t[1])};
        evaluate_color(pfs, args, &c);
        for (int i = 0; i < n; ++i) {
            const float v = (float)((1 - t) * c0->cc.paint_values[i] + t * c1->cc.paint_values[i]);
            const float d = std::fabs(v - c.cc.paint_values[i]) / pfs->color_domain.paint_values[i];
            if (d > pfs->smoothness)
                return d;
            s = std::max(s, (double)d);
        }
    }
    return s;
}

int is_color_linear(const patch_fill_state_t *pfs, const patch_color_rec_t *c0,
                    const patch_color_rec_t *c1)
{
    if (pfs->unlinear)
        return 1;
    const double s = color_function_deviation(pfs, c0, c1);
    if (s > pfs->smoothness)
        return 0;
    const qm_color_space *pcs = pfs->direct_space;
    if (pcs == nullptr)
        return 1;
    const int code = pcs->type->is_linear(pcs, pfs->pis, pfs->dev, &c0->cc, &c1->cc, nullptr,
                                          nullptr, (float)(pfs->smoothness - s));
    return code > 0 ? 1 : code;
}

double color_span(const patch_fill_state_t *pfs, const patch_color_rec_t *c0,
                  const patch_color_rec_t *c1)
{
    double m = 0;
    for (int i = 0; i < components(pfs); ++i)
        m = std::max(m, (double)std::fabs(c1->cc.paint_values[i] - c0->cc.paint_values[i]) /
                            pfs->color_domain.paint_values[i]);
    return m;
}
