// DeviceN device support: the colorant list of a separation device (its
// process colorants and the spot colorants it takes on), the parameters that
// set it (SeparationColorNames, SeparationOrder, MaxSeparations,
// PageSpotColors), the lookup of a colorant's component by name, the gray,
// RGB and CMYK maps onto the components, and the compressed colour encoding
// that keeps up to 64 components in one 64-bit colour index.
#pragma once

#include <cstdint>

#include "base/param_list.h"
#include "device/device.h"
#include "device/device_color.h"

inline constexpr int QX_DEVN_MAX_SEPARATIONS = 64;  // names in a list
inline constexpr int QX_DEVN_MAX_PAGE_SPOT_COLORS = 58;
inline constexpr int QX_DEVN_ORDER_MAP_SIZE = 70;
inline constexpr int QX_DEVN_NOT_IMAGED = 64;  // order-map value of a colorant not imaged

struct devn_separation_name {
    int size;    // bytes, no terminating NUL
    byte *data;  // owned by the device's non-collected allocator
};
struct qx_devn_separations {
    int num_separations;
    devn_separation_name names[QX_DEVN_MAX_SEPARATIONS];
};

// The CMYK a device captured for each spot colorant (kept by the devices that
// composite spots into CMYK); adding a separation marks its entry not valid.
struct qx_equivalent_cmyk_color_params {
    bool all_color_info_valid;
    struct {
        bool color_info_valid;
        frac c, m, y, k;
    } color[QX_DEVN_MAX_SEPARATIONS];
};

struct compressed_color_list;

// The DeviceN parameter block of a separation device (ret_devn_params).
struct qx_devn_params {
    int bitspercomponent;
    const char *const *std_colorant_names;  // process colorants, ended by null
    int num_std_colorant_names;
    int max_separations;   // MaxSeparations: 0 or 1 .. 64
    int page_spot_colors;  // PageSpotColors: -1 unknown or 0 .. 58
    qx_devn_separations separations;
    int num_separation_order_names;  // 0: no SeparationOrder
    // For each colorant (process first, then separations) its component, or
    // QX_DEVN_NOT_IMAGED.
    int separation_order_map[QX_DEVN_ORDER_MAP_SIZE];
    struct compressed_color_list *compressed_color_list;
    struct compressed_color_list *pdf14_compressed_color_list;  // the compositor's spots
    qx_devn_separations pdf14_separations;
};
typedef qx_devn_params devn_params_t;

// Cyan, magenta, yellow and black as process colorant names, null-ended.
extern const char *const DeviceCMYKComponents[];

// Components of cyan, magenta, yellow and black, QX_DEVN_NOT_IMAGED where
// the device lacks one.
typedef int qx_devn_colorant_map[4];

// ---- Maps onto the components ---------------------------------------------------------

// All components 0, black (if mapped) 1 - gray.
void gray_cs_to_devn_cm(qx_device *dev, const int *map, frac gray, frac out[]);
// Through CMYK with the state's black generation and undercolour removal.
void rgb_cs_to_devn_cm(qx_device *dev, const int *map, const qm_imager_state *pis, frac r, frac g,
                       frac b, frac out[]);
void cmyk_cs_to_devn_cm(qx_device *dev, const int *map, frac c, frac m, frac y, frac k, frac out[]);

// The three maps with the first four entries of the order map of the
// device's DeviceN parameters as the components of C, M, Y and K.
extern const qx_cm_map_procs devn_order_map_procs;

// ---- Colorants by name ----------------------------------------------------------------

// The colorant number of a process or separation name, or -1.
int check_pcm_and_separation_names(const qx_device *dev, const devn_params_t *pparams,
                                   const char *pname, int name_size, int component_type);
// The component of a colorant, QX_DEVN_NOT_IMAGED when known and not imaged,
// or -1. component_type 1 (a Separation or DeviceN colorant) with auto_spot
// 1 (while the device has room) or 2 (up to 58 spots) adds an unknown name.
int devn_get_color_comp_index(qx_device *dev, devn_params_t *pparams,
                              qx_equivalent_cmyk_color_params *pequiv, const char *pname,
                              int name_size, int component_type, int auto_spot);

// ---- Parameters -----------------------------------------------------------------------

// The sample CRD as "CRDDefault", empty SeparationColorNames and
// SeparationOrder, Separations false.
int devn_get_params(qx_device *dev, qm_param_list *plist);
// Reads the four parameters into pparams (rangecheck for a bad value): 0
// read, 1 nothing read, or the error.
int devn_put_params(qx_device *dev, qm_param_list *plist, devn_params_t *pparams,
                    qx_equivalent_cmyk_color_params *pequiv);
// The same, then the printer base's parameters, for a printer device: any
// failure leaves the device, the block and the table as they were.
int devn_printer_put_params(qx_device *dev, qm_param_list *plist, devn_params_t *pparams,
                            qx_equivalent_cmyk_color_params *pequiv);
// The same for a device whose colour index packs every component at its
// bits (packed): the depth then follows the component count.
int devn_printer_put_params_packed(qx_device *dev, qm_param_list *plist, devn_params_t *pparams,
                                   qx_equivalent_cmyk_color_params *pequiv, bool packed);
// The transparency compositor's reader of its DeviceN parameters (spot names
// and compressed colour list), registered at library initialisation and
// called by the separation printer base after its own parameters.
struct qx_pdf14_devn_procs {
    int (*put_devn_params)(qx_device *dev, devn_params_t *pparams, qm_param_list *plist);
};

// Frees the separation names and compressed lists of dev's parameter block.
void devn_free_params(qx_device *dev);
void free_separation_names(qm_memory_t *mem, qx_devn_separations *pseparations);
// Gives to_dev copies of from_dev's parameters (names and lists its own): 0,
// or -1 when a list node cannot be allocated (VMerror for a name).
int devn_copy_params(qx_device *from_dev, qx_device *to_dev);
// The same for the compositor's spot names and compressed colour list only
// (to_dev's own replaced), and the separation names when to_dev has none,
// so that a render thread's clone decodes and places the page's
// transparency as the main device does.
int devn_copy_pdf14_params(qx_device *from_dev, qx_device *to_dev);

// Bits a pixel of ncomp components of bpc bits takes (PCX layouts for up to
// 4 components of up to 8 bits, 0 where there is none; else whole bytes).
int bpc_to_depth(int ncomp, int bpc);

// The allocator that holds the names and lists: the device's non-collected one.
qm_memory_t *devn_memory(const qx_device *dev);

// ---- Compressed colours ---------------------------------------------------------------

inline constexpr qx_color_index QX_NO_COMP_COLOR = ~(qx_color_index)0;
inline constexpr qx_color_index QX_NON_ENCODEABLE_COLOR = ~(qx_color_index)0 - 1;
inline constexpr int QX_NUM_ENCODE_LIST_ITEMS = 256;
inline constexpr int QX_NUM_ENCODED_VALUE_COMPONENTS = 14;  // most value slots

extern const int num_comp_bits[QX_NUM_ENCODED_VALUE_COMPONENTS + 1];
extern const int comp_bit_factor[QX_NUM_ENCODED_VALUE_COMPONENTS + 1];

// One colorant bit map: which components a colour has and which are solid.
struct comp_bit_map_list_t {
    std::int16_t num_comp;            // colorants in the map
    std::int16_t num_non_solid_comp;  // value slots (the common value counts as one)
    bool solid_not_100;               // the solid ones share a common value, packed first
    std::uint64_t colorants;          // bit i: component i present
    std::uint64_t solid_colorants;    // bit i: component i solid
};

// A node of the encoding tree: sub-level pointers from slot 0 up, bit maps
// from slot 255 down.
struct compressed_color_list {
    int level_num_comp;  // value slots that fit at full precision here: 7 at the top
    int num_sub_level_ptrs;
    int first_bit_map;  // 256 when there is none
    union {
        compressed_color_list *sub_level_ptrs;
        comp_bit_map_list_t comp_data;
    } u[QX_NUM_ENCODE_LIST_ITEMS];
};
typedef compressed_color_list compressed_color_list_t;
extern const qm_memory_struct_type_t st_compressed_color_list;

qx_color_index devn_encode_compressed_color(qx_device *dev, const qx_color_value colors[],
                                            devn_params_t *pparams);
int devn_decode_compressed_color(qx_device *dev, qx_color_index color, qx_color_value out[],
                                 devn_params_t *pparams);
// Unpacks a row of width pixels into one byte per component: the number of
// non-encodable pixels (written as zeros).
int devn_unpack_row(qx_device *dev, int num_comp, devn_params_t *pparams, int width, const byte *in,
                    byte *out);

compressed_color_list_t *alloc_compressed_color_list_elem(qm_memory_t *mem, int num_comps);
void free_compressed_color_list(qm_memory_t *mem, compressed_color_list_t *pcomp_list);
// Copies src's sub-levels and bit maps into des (whose level is set): 0 or -1.
int copy_color_list(compressed_color_list_t *src, compressed_color_list_t *des, qm_memory_t *mem);
// Stores the map (widened first) somewhere in the tree; the slot path ORed
// into *plist_index (top byte first). false when there is no room.
bool add_compressed_color_list(qm_memory_t *mem, comp_bit_map_list_t *pnew_comp_bit_map,
                               compressed_color_list_t *pcomp_list, qx_color_index *plist_index);
bool sub_level_add_compressed_color_list(qm_memory_t *mem, comp_bit_map_list_t *pnew_comp_bit_map,
                                         compressed_color_list_t *pcomp_list,
                                         qx_color_index *plist_index);
// The first stored map that can hold the new one: its slot path in
// *plist_index; null when none.
comp_bit_map_list_t *search_compressed_color_list(int num_comp, compressed_color_list_t *pcomp_list,
                                                  comp_bit_map_list_t *pnew_comp_bit_map,
                                                  qx_color_index *plist_index);
comp_bit_map_list_t *find_bit_map(qx_color_index index, compressed_color_list_t *pcomp_list);
// A debugging dump of the tree on the error output.
void print_compressed_color_list(qm_memory_t *mem, compressed_color_list_t *pcomp_list,
                                 int num_comp);

// ---- The sample colour rendering dictionary -------------------------------------------

// Writes "CRDName" (the string param_name) and param_name (the sample CRD)
// when requested; "bitTPQRDefault" answers the registry name of its
// TransformPQR. The first error, else 0.
int sample_device_crd_get_params(qx_device *pdev, qm_param_list *plist, const char *crd_param_name);
// The sample CRD's TransformPQR: its input.
int bit_TransformPQR_proc(int index, double in, const struct cie_wb_pair *pwbs,
                          const struct qm_cie_render *pcrd, float *out);
