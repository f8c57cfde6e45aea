// Saved colours for vector devices.
#include "color/hl_color.h"

#include <algorithm>
#include <cstring>

#include "halftone/pattern.h"

namespace {

// The pattern and shading colour types come with the pattern and shading
// folders; they carry the serial number of the pattern type.
bool is_pattern_color(const qx_device_color *pdevc) { return qx_get_dc_type_index(pdevc) == 3; }

}  // namespace

void qx_hld_saved_color_init(qx_hld_saved_color *psc)
{
    // Zeroing the whole struct, padding included, is what lets qx_hld_saved_color_equal compare
    // two records with memcmp.
    std::memset(static_cast<void *>(psc), 0, sizeof *psc);
    psc->saved_dev_color.type = &qx_dc_type_data_null;
}

int qx_hld_save_color(const qm_imager_state *pis, const qx_device_color *pdevc,
                      qx_hld_saved_color *psc)
{
    // Clear before filling: components beyond the space's count, a pattern_id that does not apply
    // and padding must hold the same bytes in each record, or equal colours would compare as
    // different.
    std::memset(static_cast<void *>(psc), 0, sizeof *psc);
    if (pdevc == nullptr) {
        qx_hld_saved_color_init(psc);
        return 0;
    }
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    pdevc->type->save_dc(pdevc, &psc->saved_dev_color);
    // Without a graphics state only the device colour is recorded; color_space_id, pattern_id and
    // the paint values stay 0.
    if (pgs == nullptr)
        return 0;
    const qm_color_space *pcs = pgs->color[0].color_space;
    psc->color_space_id = pcs->id;
    int n = pcs->type->num_components(pcs);
    // A negative count encodes -n - 1 components, so -5 gives 4 and -1 gives 0; the cap keeps the
    // copy below within the limit for a client colour.
    n = std::min(n < 0 ? -n - 1 : n, QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i)
        psc->ccolor.paint_values[i] = pdevc->ccolor.paint_values[i];
    if (is_pattern_color(pdevc) && pdevc->hl_color_valid && pdevc->ccolor.pattern != nullptr)
        psc->pattern_id = pdevc->ccolor.pattern->pattern_id;
    return 1;
}

bool qx_hld_saved_color_equal(const qx_hld_saved_color *psc1, const qx_hld_saved_color *psc2)
{
    // Paint values are compared by bits, not as numbers, so 0.0 and -0.0 count as different.
    return std::memcmp(psc1, psc2, sizeof *psc1) == 0;
}

bool qx_hld_saved_color_same_cspace(const qx_hld_saved_color *psc1, const qx_hld_saved_color *psc2)
{
    // Two patterns in one colour space differ here through their ids; paint values are ignored.
    return psc1->color_space_id == psc2->color_space_id && psc1->pattern_id == psc2->pattern_id;
}

int qx_hld_get_color_space_and_ccolor(const qm_imager_state *pis, const qx_device_color *pdevc,
                                      const qm_color_space **ppcs, const qm_client_color **ppcc)
{
    if (!qx_hld_is_hl_color_available(pis, pdevc)) {
        *ppcs = nullptr;
        *ppcc = nullptr;
        return 2;
    }
    // The colour returned points into pdevc, so it lasts no longer than pdevc and follows changes
    // to it.
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    *ppcs = pgs->color[0].color_space;
    *ppcc = &pdevc->ccolor;
    return is_pattern_color(pdevc) ? 1 : 0;
}

int qx_hld_get_number_color_components(const qm_imager_state *pis)
{
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    if (pgs == nullptr)
        return -1;
    const qm_color_space *pcs = pgs->color[0].color_space;
    const int n = pcs->type->num_components(pcs);
    return n >= 0 ? n : -n - 1;
}

int qx_hld_get_color_component(const qm_imager_state *pis, const qx_device_color *pdevc, int index,
                               float *output)
{
    if (pdevc == nullptr || !pdevc->hl_color_valid)
        return 2;
    const int n = qx_hld_get_number_color_components(pis);
    // Negative counts were already decoded, so this can only mean there is no graphics state.
    if (n < 0)
        return 2;
    if (index < 0 || index >= n)
        return 3;
    *output = pdevc->ccolor.paint_values[index];
    return 1;
}
