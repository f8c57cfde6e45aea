// ICC-based colour spaces: the type record, the installation of the Device
// spaces as ICC-based ones, Lab and Cal spaces, and the core of building an
// ICCBased space from a profile.
#pragma once

#include <cstdint>

#include "color/icc_link.h"
#include "color/icc_profile.h"

extern const qm_color_space_type qm_color_space_type_ICC;

// An ICC-based space with no profile yet (count 1); VMerror when it cannot
// be allocated.
int qm_cspace_build_ICC(qm_color_space **ppcspace, void *client_data, qm_memory_t *pmem);

// The Device spaces' install: the manager's default profile is attached
// (loading the defaults on first use) and the space becomes ICC-based.
int qx_install_device_as_icc(qm_color_space *pcs, qm_state *pgs);
// True for an installed Device space: ICC-based on one of the manager's
// default gray, RGB or CMYK profiles.
bool qm_cspace_is_installed_device(const qm_color_space *pcs);

// Installs an ICCBased space of N components over the profile (the caller's
// reference passes to the space, and is dropped on failure): rangecheck
// when the profile's data space does not fit N, unknownerror when lcms2
// refuses it. range holds N pairs.
int qmicc_install_icc_space(qm_state *pgs, qmicc_profile *prof, int ncomps, const float *range);
// The Lab space of the manager's Lab profile with a and b ranges.
int seticc_lab(qm_state *pgs, const float *white, const float *black, const float *range_ab);
// A CalGray (ncomps 1, no matrix) or CalRGB (3) space, from the profile
// cache when the same parameters were set before (the cache is keyed by
// qmicc_cal_key, so a changed or reused dictionary never hits a stale space).
int seticc_cal(qm_state *pgs, const float *white, const float *black, const float *gamma,
               const float *matrix, int ncomps);
// The profile-cache key of Cal parameters: the same parameters give the
// same key, whatever dictionary they come from.
std::uint64_t qmicc_cal_key(int ncomps, const float *white, const float *black, const float *gamma,
                            const float *matrix);

// Client values to the 16-bit values of the link, and link results to fracs.
void qmicc_client_to_icc16(const qmicc_profile *prof, const float *values, unsigned short *out);
inline frac qmicc_icc16_to_frac_remap(unsigned short v) { return (frac)((v >> 1) - (v >> 13)); }
frac qmicc_icc16_to_frac_concretize(unsigned short v);

int qx_num_components_ICC(const qm_color_space *pcs);
void qx_init_ICC(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict_ICC(qm_client_color *pcc, const qm_color_space *pcs);
int qx_concretize_ICC(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                      const qm_imager_state *pis, qx_device *dev);
int qx_remap_concrete_ICC(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                          const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_ICC(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                 const qm_imager_state *pis, qx_device *dev, int select);
int qx_set_overprint_ICC(const qm_color_space *pcs, qm_state *pgs);
int qx_serialize_ICC(const qm_color_space *pcs, stream *s);
int qx_cspace_is_linear_ICC(const qm_color_space *pcs, const qm_imager_state *pis, qx_device *dev,
                            const qm_client_color *c0, const qm_client_color *c1,
                            const qm_client_color *c2, const qm_client_color *c3, float smoothness);
