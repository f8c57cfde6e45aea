// ICC profiles written in memory for the CalGray and CalRGB spaces and the
// four PostScript CIE-based spaces: version 4.2 input profiles with an XYZ
// connection space, either matrix and tone curves (Cal) or one lutAtoB tag
// built from the space's caches or by sampling the whole space.
#pragma once

#include "color/cie_space.h"
#include "color/icc_profile.h"

// Encodings of the profile's numbers (big-endian when written).
// s15Fixed16 of an XYZ value: a negative value is written 0.
std::uint32_t double2XYZtype(double v);
// s15Fixed16 of a matrix element: a negative value is the negated encoding
// of its magnitude.
std::uint32_t qmicc_matrix_s15Fixed16(double v);
// PCS XYZ in a lookup table: v / 1.9999695 × 65535, clamped to 0..65535.
std::uint16_t double2u1Fixed15Number(double v);

// A profile record (count 1, in mem) for white point, black point (or
// none), gamma per component and, for RGB, the matrix (or none: identity);
// none for a component count other than 1 or 3 or when memory runs out.
qmicc_profile *qmicc_create_from_cal(const float *white, const float *black, const float *gamma,
                                     const float *matrix, qm_memory_t *mem, int num_colors);

// The bytes of a space's profile, allocated in the non-GC memory of mem and
// handed to the caller: 0, VMerror, or limitcheck when the sampled table
// cannot be written.
int qmicc_create_froma(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                       qm_memory_t *memory, const cie_vector_cache *a_cache,
                       const cie_float_cache *lmn_caches);
int qmicc_create_fromabc(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                         qm_memory_t *memory, const cie_vector_cache *abc_caches,
                         const cie_float_cache *lmn_caches, bool *islab);
int qmicc_create_fromdef(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                         qm_memory_t *memory, const cie_vector_cache *abc_caches,
                         const cie_float_cache *lmn_caches, const cie_float_cache *def_caches);
int qmicc_create_fromdefg(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                          qm_memory_t *memory, const cie_vector_cache *abc_caches,
                          const cie_float_cache *lmn_caches, const cie_float_cache *defg_caches);

// An output profile (class prtr, PCS XYZ) of what the CRD renders: one B2A0
// table over a 17-point grid of the PCS, the CRD's procedures evaluated at
// each point against a D50 source white. Its bytes are allocated in the
// non-GC memory of mem and handed to the caller: 0, VMerror, rangecheck for
// a render table of 2 outputs, or the error of a TransformPQR procedure.
struct qm_cie_render;
int qmicc_create_fromcrd(unsigned char **pp_buffer_out, int *profile_size_out, qm_memory_t *memory,
                         qm_cie_render *pcrd);

// Sets the identity flag of a matrix: diagonal 1, every other element 0.
void qmicc_matrix_init(cie_matrix3 *mat);
