// CIE-based and ICC-based colour spaces written as ICCBased arrays
// (pdf_cie_icc.cpp); the colour-space writer (pdf_colorspace.cpp) calls
// these for spaces that are neither CalGray, CalRGB nor Lab.
#pragma once

#include "color/cie_space.h"
#include "pdfout/pdf_device.h"

// "/ICCBased" and a profile synthesised for a CIE-based space into the
// array. With one_step non-zero (1: the decoding lies in DecodeLMN, 2: in
// DecodeABC), trc_caches (three 512-entry caches) and a matrix, the profile
// is matrix and tone curves; otherwise a lookup table. A space with ranges
// outside [0 1] gets its ranges back in *pout_ranges (allocated in the
// device's memory), by which colour values are scaled into [0 1].
// Rangecheck below CompatibilityLevel 1.3.
int pdf_convert_cie_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs,
                          int one_step, const float *const *trc_caches, const cie_matrix3 *pmat,
                          float **pout_ranges);
// "/ICCBased" and the space's own profile bytes; rangecheck for a space
// without profile bytes, with ranges outside [0 1], or below level 1.3.
int pdf_iccbased_color_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs);
// The ICCBased array's name and its stream dictionary (/N, /Range, and
// /Alternate unless the alternate is a device space) as a new resource of
// the kind Other. Ranges outside [0 1] are not written: *pout_of_range says
// so, or without it the result is rangecheck.
int pdf_make_iccbased(qx_device_pdf *pdev, cos_array_t *pca, int ncomps, const float *prange,
                      const qm_color_space *alt, pdf_resource_t **ppres, bool *pout_of_range);
// Numbers the profile stream, writes it at once and adds its reference.
int pdf_finish_iccbased(qx_device_pdf *pdev, cos_array_t *pca, pdf_resource_t *pres);
// "/Range" from count pairs, clamped to [0 1] when asked; nothing when
// every pair is [0 1].
int pdf_cie_add_ranges(cos_dict_t *pcd, const float *prange, int count, bool clamp);
