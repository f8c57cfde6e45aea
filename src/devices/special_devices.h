// What the specialty image-file devices share with other files: the WTS
// halftoning of wtscmyk and wtsimdi, and the spot-colour mapping and colour
// packing of psdrgb, psdcmyk and xcf, and the separation parameters xcf and
// zeded share.
#pragma once

#include <cstdint>
#include <vector>

#include "color/devicen_params.h"
#include "device/prn_device.h"

// wtscmyk: CMYK halftoned at output time with well-tempered screens read
// from "wts_plane_0" .. "wts_plane_3" on the library search path. A plane's
// screen, its threshold cell (the cell's rows, each with its first 7 bytes
// repeated at the end) and the cell's row stride.
struct wts_screen;
struct qx_wts_plane {
    wts_screen *wts;
    byte *cell;
    int cell_stride;
};
struct qx_device_wts : qx_device_printer {
    qx_wts_plane wts_plane[4];  // cyan, magenta, yellow, black
};
extern const qm_memory_struct_type_t st_device_wts;
extern const qx_device_wts qdev_wtscmyk_device;

// wtsimdi: the screens, the ICC profiles and link from the built-in RGB to
// the built-in CMYK profile, and a colour cache of RGB indexes.
inline constexpr int WTSIMDI_CACHE_SIZE = 4096;
struct qx_wtsimdi_cache_entry {
    std::uint64_t color_index;  // all ones: empty
    byte cmyk[4];
};
struct qmicc_profile;
struct qmcms_link;
struct qx_device_wtsimdi : qx_device_wts {
    qmicc_profile *rgb_profile, *cmyk_profile;
    qmcms_link *icc_link;
    qx_wtsimdi_cache_entry *color_cache;
    std::uint64_t last_color_index;
    byte last_cmyk[4];
};
extern const qm_memory_struct_type_t st_device_wtsimdi;
extern const qx_device_wtsimdi qdev_wtsimdi_device;
// The threshold byte of a 16-bit cell sample: 0 for 0, 254 for 36848, at
// most 255.
byte wts_threshold_byte(std::uint16_t sample);
// Loads the screens of planes 0 .. n - 1 not yet loaded: 0, undefinedfilename
// when a file is not found, rangecheck when it holds no screen, VMerror.
int wts_init_halftones(qx_device_wts *wdev, int n);
void wts_free_halftones(qx_device_wts *wdev);
// Halftones a row of 4 bytes a pixel (255 full colorant) into n planes of
// (width + 7) / 8 bytes each, one after the other; a bit is set where the
// amount exceeds the threshold.
void wts_halftone_line_8(qx_wts_plane *planes, int y, int width, int n, int xphase, int yphase,
                         byte *out, const byte *in);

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
struct qmicc_rendering_param;
int qx_spot_open_profile(qx_device *dev, const char *fname, const qmicc_rendering_param &params,
                         qmicc_profile *&profile, qmcms_link *&link, const char *client,
                         const char *no_profile, const char *no_link);
void qx_spot_release_profile(qmicc_profile *&profile, qmcms_link *&link, const char *client);
