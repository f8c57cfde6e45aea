// ICC equivalents of the CIE-based spaces: an ICC-based space over a
// profile written from the CIE space's parameters, made at the first colour
// mapped, through which the CIE space's colours are remapped and
// concretised (rescaled into 0..1 first when the input ranges are others).
#include <cstring>

#include "base/errors.h"
#include "color/cie_space.h"
#include "color/icc_create.h"
#include "color/icc_space.h"

namespace {

// Maps colours of CIE-based spaces by handing them to an ICC space that stands in for the
// original. The first remap or concretise call finds no stored equivalent, picks the conversion
// for the space's family, has a builder of the type below write a profile from the sampled
// decoding caches, and keeps the result in the colour space; later colours reuse it. The caches
// therefore have to be filled before the first colour is mapped. Colours whose ranges do not suit
// the equivalent are rescaled on the way in.
typedef int (*profile_builder)(qm_color_space *pcs, unsigned char **pbuf, int *psize,
                               qm_memory_t *mem, bool *islab);

// The last parameter is unnamed because this builder reports no Lab choice; the caller's variable
// then keeps its initial false. Of the four builders, only the ABC one passes it on.
int build_a(qm_color_space *pcs, unsigned char **pbuf, int *psize, qm_memory_t *mem, bool *)
{
    const qm_cie_a *p = qm_cie_a_of(pcs);
    return qmicc_create_froma(pcs, pbuf, psize, mem, &p->caches_DecodeA, p->caches_DecodeLMN);
}
int build_abc(qm_color_space *pcs, unsigned char **pbuf, int *psize, qm_memory_t *mem, bool *islab)
{
    const qm_cie_abc *p = qm_cie_abc_of(pcs);
    return qmicc_create_fromabc(pcs, pbuf, psize, mem, p->caches_DecodeABC.caches,
                                p->caches_DecodeLMN, islab);
}
int build_def(qm_color_space *pcs, unsigned char **pbuf, int *psize, qm_memory_t *mem, bool *)
{
    const qm_cie_def *p = qm_cie_def_of(pcs);
    return qmicc_create_fromdef(pcs, pbuf, psize, mem, p->caches_DecodeABC.caches,
                                p->caches_DecodeLMN, p->caches_DecodeDEF);
}
int build_defg(qm_color_space *pcs, unsigned char **pbuf, int *psize, qm_memory_t *mem, bool *)
{
    const qm_cie_defg *p = qm_cie_defg_of(pcs);
    return qmicc_create_fromdefg(pcs, pbuf, psize, mem, p->caches_DecodeABC.caches,
                                 p->caches_DecodeLMN, p->caches_DecodeDEFG);
}

// Builds the equivalent; on any failure nothing is stored and everything
// made is released.
int to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory,
           profile_builder build, qmicc_profile_type type, bool *islab)
{
    *ppcs_icc = nullptr;
    qm_color_space *icc = nullptr;
    int code = qm_cspace_build_ICC(&icc, nullptr, memory);
    if (code < 0)
        return code;
    // The new space shares the base space with the original, so it takes a reference of its own.
    icc->base_space = pcs->base_space;
    rc_increment_cs(icc->base_space);
    qmicc_profile *prof = qmicc_profile_new(nullptr, memory, nullptr, 0);
    if (prof == nullptr) {
        rc_decrement_cs(icc, "qx_cie_to_icc");
        qm_return_error(qm_error_VMerror);
    }
    // From here on the error paths release only icc and rely on it to hold the profile. Before
    // this point only the failed allocation has to be handled, where there is no profile to
    // release.
    qmicc_set_qmcs_profile(icc, prof, nullptr);
    unsigned char *buf = nullptr;
    int size = 0;
    bool lab = false;
    code = build(pcs, &buf, &size, memory, &lab);
    if (code < 0) {
        rc_decrement_cs(icc, "qx_cie_to_icc");
        return code;
    }
    // The profile takes over the buffer, which is not freed here. Buffer and size must both be set
    // before the call that opens the profile from them.
    prof->buffer = buf;
    prof->s.buffer_size = size;
    qmicc_init_profile_info(prof);
    // The call above gives no result that is checked; a handle that is still null is the sign that
    // the written data could not be opened.
    if (prof->profile_handle == nullptr) {
        rc_decrement_cs(icc, "qx_cie_to_icc");
        return icc_throw(qm_error_unknownerror, "the profile of a CIE-based space does not open");
    }
    prof->s.default_match = type;
    // Written on success alone, and optional: the A, DEF and DEFG conversions pass null.
    if (islab != nullptr)
        *islab = lab;
    *ppcs_icc = icc;
    return 0;
}

// The space's equivalent, built in the stable memory when it has none.
int equivalent(const qm_color_space *pcs, const qm_imager_state *pis, qm_color_space **peq)
{
    // The equivalent is a cached result stored in a space the callers hold as const, so the first
    // mapping of a colour does write to the space.
    qm_color_space *cs = const_cast<qm_color_space *>(pcs);
    if (cs->icc_equivalent == nullptr) {
        bool islab = false;
        const int code =
            qm_colorspace_set_icc_equivalent(cs, &islab, qm_memory_stable(pis->memory));
        if (code < 0)
            return code;
    }
    *peq = cs->icc_equivalent;
    // The setter also returns 0 when it builds nothing because the space is not CIE-based; the
    // pointer is then still null and becomes an error here instead of being dereferenced by the
    // caller.
    return *peq != nullptr ? 0 : qm_error_here(qm_error_undefined);
}

int remap_cie(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
              const qm_imager_state *pis, qx_device *dev, int select)
{
    qm_color_space *eq = nullptr;
    int code = equivalent(pcs, pis, &eq);
    if (code < 0)
        return code;
    const cie_range *ranges = get_cie_range(pcs);
    const int n = pcs->type->num_components(pcs);
    if (check_range(ranges, n))
        return eq->type->remap_color(pcc, eq, pdc, pis, dev, select);
    // Zeroed first, since only the first n components are filled in below.
    qm_client_color scaled{};
    rescale_input_color(ranges, n, pcc, &scaled);
    code = eq->type->remap_color(&scaled, eq, pdc, pis, dev, select);
    // The equivalent was given the rescaled values, but the device colour has to carry the client
    // colour in the CIE space's own units. With a range of -100..100 and an input of 50, the
    // equivalent sees 0.75 and 50 is recorded. This is done even when the remap fails, and its
    // code is returned afterwards.
    for (int k = 0; k < n; ++k)
        pdc->ccolor.paint_values[k] = pcc->paint_values[k];
    pdc->hl_color_valid = true;
    return code;
}

int concretize_cie(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                   const qm_imager_state *pis, qx_device *dev)
{
    qm_color_space *eq = nullptr;
    const int code = equivalent(pcs, pis, &eq);
    if (code < 0)
        return code;
    const cie_range *ranges = get_cie_range(pcs);
    const int n = pcs->type->num_components(pcs);
    if (check_range(ranges, n))
        return eq->type->concretize_color(pcc, eq, pconc, pis, dev);
    // Same rescaling as in remap_cie, but the output is only fracs, so there is no client colour
    // to put back.
    qm_client_color scaled{};
    rescale_input_color(ranges, n, pcc, &scaled);
    return eq->type->concretize_color(&scaled, eq, pconc, pis, dev);
}

}  // namespace

int qx_ciea_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory)
{
    return to_icc(ppcs_icc, pcs, memory, build_a, qmicc_cie_a, nullptr);
}
int qx_cieabc_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, bool *islab,
                     qm_memory_t *memory)
{
    return to_icc(ppcs_icc, pcs, memory, build_abc, qmicc_cie_abc, islab);
}
int qx_ciedef_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory)
{
    return to_icc(ppcs_icc, pcs, memory, build_def, qmicc_cie_def, nullptr);
}
int qx_ciedefg_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory)
{
    return to_icc(ppcs_icc, pcs, memory, build_defg, qmicc_cie_defg, nullptr);
}

int qm_colorspace_set_icc_equivalent(qm_color_space *pcs, bool *islab, qm_memory_t *memory)
{
    *islab = false;
    // A return of 0 does not prove that an equivalent was built: other spaces, and those that
    // already have one, leave here with islab false, which then says nothing about the existing
    // equivalent.
    if (!qm_color_space_is_PSCIE(pcs) || pcs->icc_equivalent != nullptr)
        return 0;
    qm_memory_t *stable = qm_memory_stable(memory);
    qm_color_space *eq = nullptr;
    int code;
    switch (pcs->type->index) {
    case qm_color_space_index_CIEDEFG:
        code = qx_ciedefg_to_icc(&eq, pcs, stable);
        break;
    case qm_color_space_index_CIEDEF:
        code = qx_ciedef_to_icc(&eq, pcs, stable);
        break;
    case qm_color_space_index_CIEABC:
        code = qx_cieabc_to_icc(&eq, pcs, islab, stable);
        break;
    // The test at the top is relied on to let only CIE-based spaces through, which leaves the A
    // family for this case.
    default:
        code = qx_ciea_to_icc(&eq, pcs, stable);
        break;
    }
    if (code < 0)
        return code;
    // Stored only after success, so after a failure the pointer stays null and the next colour
    // tries the conversion again.
    pcs->icc_equivalent = eq;
    return 0;
}

void rescale_input_color(const cie_range *ranges, int n, const qm_client_color *src,
                         qm_client_color *des)
{
    // Maps rmin to 0 and rmax to 1 without clamping: for 0..2 an input of 3 gives 1.5. src and des
    // may be the same colour, as each component is read before it is written.
    for (int k = 0; k < n; ++k) {
        // An empty range (or a value not a number) gives 0, never a value
        // the conversions to integers could not take.
        const float d = ranges[k].rmax - ranges[k].rmin;
        const float v = d != 0 ? (src->paint_values[k] - ranges[k].rmin) / d : 0.0f;
        des->paint_values[k] = v == v ? v : 0.0f;
    }
}

// The four remap entry points share one path, because the component count, the ranges and the
// equivalent are all taken from pcs.
int qx_remap_CIEA(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                  const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_cie(pcc, pcs, pdc, pis, dev, select);
}
int qx_remap_CIEABC(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                    const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_cie(pcc, pcs, pdc, pis, dev, select);
}
int qx_remap_CIEDEF(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                    const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_cie(pcc, pcs, pdc, pis, dev, select);
}
int qx_remap_CIEDEFG(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_cie(pcc, pcs, pdc, pis, dev, select);
}
// The concretise entry points likewise differ in name only; the family is first told apart when
// the equivalent is built.
int qx_concretize_CIEA(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                       const qm_imager_state *pis, qx_device *dev)
{
    return concretize_cie(pcc, pcs, pconc, pis, dev);
}
int qx_concretize_CIEABC(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                         const qm_imager_state *pis, qx_device *dev)
{
    return concretize_cie(pcc, pcs, pconc, pis, dev);
}
int qx_concretize_CIEDEF(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                         const qm_imager_state *pis, qx_device *dev)
{
    return concretize_cie(pcc, pcs, pconc, pis, dev);
}
int qx_concretize_CIEDEFG(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                          const qm_imager_state *pis, qx_device *dev)
{
    return concretize_cie(pcc, pcs, pconc, pis, dev);
}
