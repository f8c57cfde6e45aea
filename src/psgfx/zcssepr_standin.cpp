// STAND-IN: the library's Separation and DeviceN colour spaces ("Separation,
// DeviceN and DevicePixel spaces" in src/color: qm_cspace_new_Separation,
// qm_cspace_new_DeviceN, their tint functions, colorant routing to the
// device and qm_attachattributecolorspace) replace this file. Until then a
// Separation or DeviceN space paints every colour through its alternate:
// the tint transform is sampled at installation into a table the space
// owns (multilinear between the samples), the colorant None paints nothing,
// and no colorant reaches a device directly.
#include <cmath>
#include <cstring>

#include "color/color_map.h"
#include "color/color_space.h"
#include "psgfx/zcolor.h"
#include "shading/function.h"

namespace {

// One record per space, created by tint_space_new and freed by tint_final. The table is a private
// copy of the sampled tint function, so the function object isn't needed once the space exists.
struct tint_params {
    int ncomps;        // tints
    int sep_type;      // QM_SEP_*, Separation spaces
    int nout;          // the alternate's components
    int k;             // samples along each tint
    float *table;      // k^ncomps entries of nout floats, the first tint fastest
    qm_memory_t *mem;  // of the table and this record
};

// Valid only for spaces built by tint_space_new, which stores a tint_params in params.family. The
// cast checks nothing.
tint_params *params_of(const qm_color_space *pcs) { return static_cast<tint_params *>(pcs->params.family); }

int tint_num_components(const qm_color_space *pcs) { return params_of(pcs)->ncomps; }

// The initial colour is full tint in each component, not zero.
void tint_init_color(qm_client_color *pcc, const qm_color_space *pcs)
{
    for (int i = 0; i < params_of(pcs)->ncomps; ++i)
        pcc->paint_values[i] = 1.0f;
}

void tint_restrict_color(qm_client_color *pcc, const qm_color_space *pcs)
{
    for (int i = 0; i < params_of(pcs)->ncomps; ++i) {
        float &v = pcc->paint_values[i];
        // The test is written as !(v >= 0) so that a NaN also becomes 0; a plain v < 0 would let
        // it through.
        v = !(v >= 0) ? 0.0f : v > 1 ? 1.0f : v;
    }
}

// Asks the alternate in turn, since it may not be concrete itself. tint_concretize_color delegates
// the same way, so the values it yields belong to the space named here.
const qm_color_space *tint_concrete_space(const qm_color_space *pcs, const qm_imager_state *pis)
{
    const qm_color_space *base = pcs->base_space;
    return base->type->concrete_space(base, pis);
}

// The alternate colour of the tints: multilinear between the table's samples.
void tint_lookup(const tint_params *p, const float *tints, float *out)
{
    int lo[QM_CLIENT_COLOR_MAX_COMPONENTS];
    float frac_part[QM_CLIENT_COLOR_MAX_COMPONENTS];
    for (int i = 0; i < p->ncomps; ++i) {
        float t = tints[i];
        t = !(t >= 0) ? 0.0f : t > 1 ? 1.0f : t;
        // With k = 256 and a tint of 0.5, x is 127.5: lo is 127, the fraction is 0.5, and samples
        // 127 and 128 weigh equally.
        const float x = t * float(p->k - 1);
        int l = int(x);
        // A tint of exactly 1 lands on the last sample, which has no upper neighbour. Stepping
        // back one cell gives a fraction of 1, so the result is still the last sample and lo + 1
        // stays inside the table. This needs k to be at least 2, which samples_per_tint ensures.
        if (l >= p->k - 1)
            l = p->k - 2;
        lo[i] = l;
        frac_part[i] = x - float(l);
    }
    for (int j = 0; j < p->nout; ++j)
        out[j] = 0;
    // Bit i of c tells whether the corner takes the lower or the upper sample along tint i. Two
    // tints give 4 corners, and the weights over all corners add up to 1.
    const unsigned corners = 1u << p->ncomps;
    for (unsigned c = 0; c < corners; ++c) {
        float w = 1;
        std::size_t index = 0, stride = 1;
        for (int i = 0; i < p->ncomps; ++i) {
            const bool up = (c >> i) & 1;
            w *= up ? frac_part[i] : 1 - frac_part[i];
            // The stride grows by a factor of k per tint, so the first tint varies fastest. This
            // must match the order in which tint_space_new fills the table.
            index += std::size_t(lo[i] + (up ? 1 : 0)) * stride;
            stride *= std::size_t(p->k);
        }
        // Corners without weight are skipped, so a tint that falls exactly on a sample reads only
        // that sample along its axis.
        if (w == 0)
            continue;
        const float *s = p->table + index * std::size_t(p->nout);
        for (int j = 0; j < p->nout; ++j)
            out[j] += w * s[j];
    }
}

int tint_concretize_color(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                          const qm_imager_state *pis, qx_device *dev)
{
    qm_client_color cc{};
    tint_lookup(params_of(pcs), pcc->paint_values, cc.paint_values);
    const qm_color_space *base = pcs->base_space;
    // The samples are stored as the function returned them, so they may lie outside the
    // alternate's range. They are confined here before the alternate converts them.
    base->type->restrict_color(&cc, base);
    return base->type->concretize_color(&cc, base, pconc, pis, dev);
}

int tint_remap_color(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select)
{
    // Answers before the table or the device is used; returning 0 makes painting with this colour
    // a success that leaves no marks.
    if (params_of(pcs)->sep_type == QM_SEP_NONE) {
        color_set_null(pdc);
        return 0;
    }
    return qx_default_remap_color(pcc, pcs, pdc, pis, dev, select);
}

// Hands over the alternate's own record rather than pcs, because the alternate's procedure works
// on a space of its own type. tint_set_overprint does the same.
int tint_install(qm_color_space *pcs, qm_state *pgs)
{
    return pcs->base_space->type->install_cspace(pcs->base_space, pgs);
}

int tint_set_overprint(const qm_color_space *pcs, qm_state *pgs)
{
    return pcs->base_space->type->set_overprint(pcs->base_space, pgs);
}

void tint_final(qm_color_space *pcs)
{
    tint_params *p = params_of(pcs);
    // The pointer is cleared before anything is freed, so a second call finds null and returns.
    pcs->params.family = nullptr;
    if (p == nullptr)
        return;
    // The table goes first, because its address and its allocator are both read from the record
    // freed after it.
    if (p->table != nullptr)
        qm_free_object(p->mem, p->table, "tint_final");
    qm_free_object(p->mem, p, "tint_final");
}

// Describes the colour-space record only. The tint_params and the table are separate allocations,
// which tint_final releases.
const qm_memory_struct_type_t st_tint_space = qm_st_simple(sizeof(qm_color_space), "qm_color_space_tint");

// The entries are positional and must follow the field order of qm_color_space_type. Both types
// share every procedure and differ only in index.
#define TINT_TYPE(index)                                                                           \
    {index,                                                                                        \
     true,                                                                                         \
     false,                                                                                        \
     &st_tint_space,                                                                               \
     tint_num_components,                                                                          \
     tint_init_color,                                                                              \
     tint_restrict_color,                                                                          \
     tint_concrete_space,                                                                          \
     tint_concretize_color,                                                                        \
     nullptr,                                                                                      \
     tint_remap_color,                                                                             \
     tint_install,                                                                                 \
     tint_set_overprint,                                                                           \
     tint_final,                                                                                   \
     qx_no_adjust_color_count,                                                                     \
     qx_serialize_cspace_type,                                                                     \
     qx_cspace_is_linear_default}

const qm_color_space_type tint_type_Separation = TINT_TYPE(qm_color_space_index_Separation);
const qm_color_space_type tint_type_DeviceN = TINT_TYPE(qm_color_space_index_DeviceN);

// Samples along each tint: about 4096 entries in all, at least 2 per tint.
int samples_per_tint(int m)
{
    if (m == 1)
        return 256;
    // Two tints get 64 samples each, three get 16 and four get 8. The small addend keeps a root
    // such as 15.9999999999 from being floored to 15. From 13 tints on the root falls below 2 and
    // the minimum applies, so the table then doubles with each further tint.
    int k = int(std::floor(std::pow(4096.0, 1.0 / m) + 1e-9));
    return k < 2 ? 2 : k;
}

}  // namespace

// Builds a space over alt by sampling pfn across the whole tint cube. On success *ppcs receives
// the space, which holds its own reference to alt; on failure *ppcs and alt's count are unchanged
// and the allocations made here are freed. A negative sep_type asks for a DeviceN space.
int tint_space_new(qm_color_space **ppcs, qm_color_space *alt, int ncomps, int sep_type,
                   const qm_function_t *pfn, qm_memory_t *mem)
{
    if (alt == nullptr || !alt->type->can_be_alt_space)
        qm_return_error(qm_error_rangecheck);
    const int nout = qm_color_space_num_components(alt);
    if (ncomps < 1 || ncomps > QM_CLIENT_COLOR_MAX_COMPONENTS || nout < 1 ||
        nout > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    // The function must take the tints and give the alternate's components.
    if (pfn == nullptr || pfn->params.m != ncomps || pfn->params.n != nout)
        qm_return_error(qm_error_rangecheck);
    const int k = samples_per_tint(ncomps);
    std::size_t entries = 1;
    for (int i = 0; i < ncomps; ++i)
        entries *= std::size_t(k);
    auto *p = reinterpret_cast<tint_params *>(qm_alloc_bytes(mem, sizeof(tint_params), "tint_space_new"));
    float *table = reinterpret_cast<float *>(
        qm_alloc_byte_array(mem, uint(entries * std::size_t(nout)), sizeof(float), "tint_space_new"));
    // Both allocations are tried before either is tested, so one may have succeeded and must be
    // given back.
    if (p == nullptr || table == nullptr) {
        if (p != nullptr)
            qm_free_object(mem, p, "tint_space_new");
        if (table != nullptr)
            qm_free_object(mem, table, "tint_space_new");
        qm_return_error(qm_error_VMerror);
    }
    for (std::size_t e = 0; e < entries; ++e) {
        float in[QM_CLIENT_COLOR_MAX_COMPONENTS];
        // Reads e as a number in base k whose lowest digit is the first tint. With two tints and k
        // = 64, entry 67 is 3 + 1 * 64 and samples the function at (3/63, 1/63). Dividing by k - 1
        // puts the end samples exactly on 0 and 1.
        std::size_t rest = e;
        for (int i = 0; i < ncomps; ++i) {
            in[i] = float(rest % std::size_t(k)) / float(k - 1);
            rest /= std::size_t(k);
        }
        float *out = table + e * std::size_t(nout);
        int code = function_evaluate(pfn, in, out);
        if (code < 0) {
            qm_free_object(mem, table, "tint_space_new");
            qm_free_object(mem, p, "tint_space_new");
            return code;
        }
    }
    // A single tint with a negative sep_type still becomes DeviceN, so a one-colorant DeviceN
    // space keeps its own type index.
    qm_color_space *pcs =
        qm_cspace_alloc(mem, ncomps == 1 && sep_type >= 0 ? &tint_type_Separation : &tint_type_DeviceN);
    if (pcs == nullptr) {
        qm_free_object(mem, table, "tint_space_new");
        qm_free_object(mem, p, "tint_space_new");
        qm_return_error(qm_error_VMerror);
    }
    *p = {ncomps, sep_type < 0 ? QM_SEP_OTHER : sep_type, nout, k, table, mem};
    // From here on the record and its table belong to the space, and tint_final frees them.
    pcs->params.family = p;
    pcs->base_space = alt;
    rc_increment_cs(alt);
    *ppcs = pcs;
    return 0;
}
