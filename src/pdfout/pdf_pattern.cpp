// Tiling patterns of the PDF writer.
#include "base/errors.h"
#include "pdfout/pdf_pattern.h"

int cos_dict_put_matrix(cos_dict_t *pcd, const char *key, const qm_matrix *pmat) {
    const float f[6] = {pmat->xx, pmat->xy, pmat->yx, pmat->yy, pmat->tx, pmat->ty};
    return cos_dict_put_c_key_floats(pcd, key, f, 6);
}

// STAND-IN(pdf_put_colored_pattern, pdf_put_uncolored_pattern): tiling
// patterns come with the tile and PaintProc writers below; until then the
// library rasterises the object.
int pdf_put_colored_pattern(qx_device_pdf *, const qm_imager_state *, const qx_device_color *,
                            const psdf_set_color_commands_full_t *, pdf_resource_t **) {
    qm_return_error(qm_error_rangecheck);
}
int pdf_put_uncolored_pattern(qx_device_pdf *, const qm_imager_state *, const qx_device_color *,
                              const psdf_set_color_commands_full_t *, pdf_resource_t **) {
    qm_return_error(qm_error_rangecheck);
}
