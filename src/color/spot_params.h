// What the devices with spot separations share (psdrgb, psdcmyk, xcf and the
// zeded printer): the colour mapping onto process and spot components, the
// packing of components into a colour index, the colour models with their
// process colorant names, the colorant lookup, the separation-name and
// file-name parameters, and the output ICC profile with its link.
#pragma once

#include <vector>

#include "color/devicen_params.h"
#include "device/device.h"

struct qmicc_profile;
struct qmcms_link;
struct qmicc_rendering_param;

// Colour mapping of the spot devices: RGB, or C, M, Y, K, then 0 for every
// further (spot) component.
extern const qx_cm_map_procs qx_spot_rgb_procs, qx_spot_cmyk_procs;
// The top bpc bits of each component packed into a colour index, the first
// highest (all ones becomes all ones less 1), and back to 16-bit values.
qx_color_index qx_pack_color(const qx_device *dev, const qx_color_value colors[], int bpc);
void qx_unpack_color(const qx_device *dev, qx_color_index color, int bpc, qx_color_value out[]);

// The colour models of the separation devices (xcf, zeded): 0 DeviceGray,
// 1 DeviceRGB, 2 DeviceCMYK, 3 DeviceN; 2 and 3 are subtractive and take
// spot separations after the process components.
// The process names of a model, null-terminated.
extern const char *const qx_spot_gray_names[], *const qx_spot_rgb_names[];
const char *const *qx_spot_model_names(int model);
int qx_spot_model_count(int model);
const char *qx_spot_model_cm_name(int model);
inline bool qx_spot_model_subtractive(int model) { return model >= 2; }
// The model a ProcessColorModel name selects, or -1.
int qx_spot_model_from_name(const qm_param_string &name);
// The component index of a colorant name: a process name, then a spot
// (after the process components), or -1.
int qx_spot_comp_index(const char *const *std_names, int n_std, const qx_devn_separations &seps,
                       const char *pname, int name_size);
// The names of a SeparationColorNames array that are not process names, in
// order; rangecheck (signalled on the key) when with the process components
// they would not fit a 64-bit colour index of 8-bit components.
int qx_spot_split_names(qm_param_list *plist, const qm_param_name_array &names,
                        const char *const *std_names, int n_std,
                        std::vector<qm_param_string> &spots);
// Reads SeparationColorNames into names (have set when given): false when
// the value is wrong (the error signalled on the key).
bool qx_spot_read_separation_names(qm_param_list *plist, qm_param_name_array &names, bool &have);
// Reads the n file-name keys (each shorter than 256 bytes): given[i] and
// have_given[i] for each one present. The first wrong one (too long or not
// a string) is signalled, sets stop and fails the put with its error; a
// name that differs from stored[i] while the device's names are locked is
// refused. The error code (negative), else 0.
int qx_spot_read_file_names(qx_device *dev, qm_param_list *plist, const char *const keys[],
                            const char *const stored[], int n, qm_param_string given[],
                            bool have_given[], bool &stop);
// Reads ProcessColorModel into model; an unknown name is signalled as
// rangecheck and leaves model.
void qx_spot_read_model(qm_param_list *plist, int &model);
// Frees the stored separation names and empties the list.
void qx_spot_free_names(qx_device *dev, qx_devn_separations &seps, const char *client);
// Replaces the stored separation names by copies of spots: 0 or VMerror.
int qx_spot_store_names(qx_device *dev, qx_devn_separations &seps,
                        const std::vector<qm_param_string> &spots, const char *client);
// Opens the ICC profile a device parameter names and its link to the
// default profile; on failure releases both and throws with the message.
int qx_spot_open_profile(qx_device *dev, const char *fname, const qmicc_rendering_param &params,
                         qmicc_profile *&profile, qmcms_link *&link, const char *client,
                         const char *no_profile, const char *no_link);
void qx_spot_release_profile(qmicc_profile *&profile, qmcms_link *&link, const char *client);
