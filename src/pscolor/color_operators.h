// The colour operators' family table: how the generic colour operators reach
// each colour-space family, and the framework procedures the families call.
#pragma once

#include "psi/graphics_operands.h"

struct qx_transfer_map;
struct qm_color_space;
struct qm_function_s;
typedef struct qm_function_s qm_function_t;

// Base codes of the conversions ("currentgray" and its sisters).
enum : int { CURRENT_GRAY = 0, CURRENT_HSB = 1, CURRENT_RGB = 2, CURRENT_CMYK = 3 };

// One colour-space family. Every procedure receives the interpreter context;
// an empty slot is null.
struct ps_colorspace_family {
    const char *name;
    // Installs this level in the library (its base already current).
    int (*setproc)(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int CIESubst);
    // Checks this level; replaces *space by the next level to validate and
    // sets *more, or clears *more when there is none.
    int (*validateproc)(i_ctx_t *i_ctx_p, ref *space, bool *more);
    // The base or alternate space of this level into *r.
    int (*alternateproc)(i_ctx_t *i_ctx_p, ref *space, ref *r, int *CIESubst);
    int (*numcomponents)(i_ctx_t *i_ctx_p, ref *space, int *n);
    int (*range)(i_ctx_t *i_ctx_p, ref *space, float *ptr);
    int (*domain)(i_ctx_t *i_ctx_p, ref *space, float *ptr);
    // Converts the colour on the operand stack towards base (CURRENT_*).
    int (*basecolorproc)(i_ctx_t *i_ctx_p, ref *space, int base, int *stage, int *cont,
                         int *stack_depth);
    int (*runtransformproc)(i_ctx_t *i_ctx_p, ref *space, int *usealternate, int *stage,
                            int *stack_depth);
    // Checks (and may clamp) the setcolor operands already read into values.
    int (*validatecomponents)(i_ctx_t *i_ctx_p, ref *space, float *values, int num_comps);
    bool (*compareproc)(i_ctx_t *i_ctx_p, ref *space, ref *testspace);
    int (*initialcolorproc)(i_ctx_t *i_ctx_p, ref *space);
};

inline constexpr int colorProcs_count = 16;
extern const ps_colorspace_family colorProcs[colorProcs_count];

// The family of a colour-space object (a name, or an array whose element 0
// is the name): typecheck, undefined.
int get_space_object(i_ctx_t *i_ctx_p, const ref *space, const ps_colorspace_family **pfamily);
// Validates every level of a space; the number of levels into *depth.
int validate_spaces(i_ctx_t *i_ctx_p, const ref *space, int *depth);
// space setcolorspace without the same-space test and without Default
// substitution (what the families install substitutes with).
int setcolorspace_nosubst(i_ctx_t *i_ctx_p);
int zsetcolorspace(i_ctx_t *i_ctx_p);
int zsetcolor(i_ctx_t *i_ctx_p);
// Installs DeviceGray, DeviceRGB or DeviceCMYK for n = 1, 3 or 4 without
// substitution; rangecheck otherwise.
int set_dev_space(i_ctx_t *i_ctx_p, int n);

// Pushes an executable string (allocated in the current VM) to run next;
// answers o_push_estack, VMerror or execstackoverflow.
int push_exec_string(i_ctx_t *i_ctx_p, const char *text);

// Replaces the top `had` operands by zeros of the family that base asks
// for: gray 0, RGB and HSB 0 0 0, CMYK 0 0 0 cmyk_k (stackoverflow when
// there is no room, stackunderflow when fewer than `had` are there).
int replace_with_zeros(i_ctx_t *i_ctx_p, int had, int base, float cmyk_k);

// The value of an integer or a real into *v; false for other types.
bool number_value(const ref *r, double *v);
// The top n operands must be numbers: stackunderflow, typecheck.
int check_number_operands(i_ctx_t *i_ctx_p, int n);
// Element-by-element equality of two arrays (nested arrays compared the
// same way, numbers by value, anything else as eq does).
bool comparearrays(i_ctx_t *i_ctx_p, const ref *a, const ref *b);
// Whether two dictionaries agree on a key: present in both or absent from
// both, of one type, and equal (arrays through comparearrays; nulls agree).
bool comparedictkey(i_ctx_t *i_ctx_p, const ref *d1, const ref *d2, const char *key);
// The value of key in the dictionary, or none when absent or null.
ref *dict_value(const ref *pdict, const char *key);
// The boolean NOCIE of systemdict into *pb: typecheck for another type.
int get_nocie(i_ctx_t *i_ctx_p, bool *pb);

// RGB to HSB and HSB to RGB in place.
void rgb2hsb(float *rgb);
void hsb2rgb(float *hsb);

// ---- The device families' procedures (colorspace_device.cpp) --------------

int setgrayspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setrgbspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setcmykspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int onecomponent(i_ctx_t *, ref *, int *n);
int threecomponent(i_ctx_t *, ref *, int *n);
int fourcomponent(i_ctx_t *, ref *, int *n);
int grayrange(i_ctx_t *, ref *, float *ptr);
int rgbrange(i_ctx_t *, ref *, float *ptr);
int cmykrange(i_ctx_t *, ref *, float *ptr);
int graybasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int rgbbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int cmykbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int grayvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int rgbvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int cmykvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int grayinitialproc(i_ctx_t *, ref *);
int rgbinitialproc(i_ctx_t *, ref *);
int cmykinitialproc(i_ctx_t *, ref *);
int setdevicepspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int validatedevicepspace(i_ctx_t *, ref *, bool *more);
int deviceprange(i_ctx_t *, ref *, float *ptr);
int devicepbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int devicepvalidate(i_ctx_t *, ref *, float *values, int num_comps);
bool truecompareproc(i_ctx_t *, ref *, ref *);
bool falsecompareproc(i_ctx_t *, ref *, ref *);

// ---- The CIE-based families' procedures (colorspace_cie.cpp) ---------------

int validatecieaspace(i_ctx_t *, ref *, bool *more);
int validatecieabcspace(i_ctx_t *, ref *, bool *more);
int validateciedefspace(i_ctx_t *, ref *, bool *more);
int validateciedefgspace(i_ctx_t *, ref *, bool *more);
int validatecalgrayspace(i_ctx_t *, ref *, bool *more);
int validatecalrgbspace(i_ctx_t *, ref *, bool *more);
int validatelabspace(i_ctx_t *, ref *, bool *more);
int setcieaspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setcieabcspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setciedefspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setciedefgspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setcalgrayspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setcalrgbspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setlabspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int ciearange(i_ctx_t *, ref *, float *ptr);
int cieabcrange(i_ctx_t *, ref *, float *ptr);
int ciedefrange(i_ctx_t *, ref *, float *ptr);
int ciedefgrange(i_ctx_t *, ref *, float *ptr);
int labrange(i_ctx_t *, ref *, float *ptr);
int ciebasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int labbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int cieavalidate(i_ctx_t *, ref *, float *values, int num_comps);
int cieabcvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int ciedefvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int ciedefgvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int labvalidate(i_ctx_t *, ref *, float *values, int num_comps);
bool cieacompareproc(i_ctx_t *, ref *, ref *);
bool cieabccompareproc(i_ctx_t *, ref *, ref *);
bool ciedefcompareproc(i_ctx_t *, ref *, ref *);
bool ciedefgcompareproc(i_ctx_t *, ref *, ref *);
bool calgraycompareproc(i_ctx_t *, ref *, ref *);
bool calrgbcompareproc(i_ctx_t *, ref *, ref *);
bool labcompareproc(i_ctx_t *, ref *, ref *);
int cieinitialproc(i_ctx_t *, ref *);

// ---- The ICCBased family's procedures (colorspace_icc.cpp) ------------------

int validateiccspace(i_ctx_t *, ref *, bool *more);
int iccalternatespace(i_ctx_t *, ref *, ref *r, int *CIESubst);
int icccomponents(i_ctx_t *, ref *, int *n);
int iccrange(i_ctx_t *, ref *, float *ptr);
int iccbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int iccvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int seticcspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);

// ---- The Indexed family's procedures (colorspace_indexed.cpp) ---------------

int validateindexedspace(i_ctx_t *, ref *, bool *more);
int indexedalternatespace(i_ctx_t *, ref *, ref *r, int *CIESubst);
int indexedrange(i_ctx_t *, ref *, float *ptr);
int setindexedspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int indexedbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int indexedvalidate(i_ctx_t *, ref *, float *values, int num_comps);
// %indexed_cont: one step of the loop that fills an Indexed space's map.
int zindexed_cont(i_ctx_t *);

// ---- The Separation and DeviceN families' procedures (colorspace_separation.cpp) ---

int validateseparationspace(i_ctx_t *, ref *, bool *more);
int validatedevicenspace(i_ctx_t *, ref *, bool *more);
int separationalternatespace(i_ctx_t *, ref *, ref *r, int *CIESubst);
int devicencomponents(i_ctx_t *, ref *, int *n);
int seprange(i_ctx_t *, ref *, float *ptr);
int devicenrange(i_ctx_t *, ref *, float *ptr);
int setseparationspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int setdevicenspace(i_ctx_t *, ref *, int *stage, int *cont, int CIESubst);
int septransform(i_ctx_t *, ref *, int *usealternate, int *stage, int *stack_depth);
int devicentransform(i_ctx_t *, ref *, int *usealternate, int *stage, int *stack_depth);
int sepbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int devicenbasecolor(i_ctx_t *, ref *, int base, int *stage, int *cont, int *stack_depth);
int sepvalidate(i_ctx_t *, ref *, float *values, int num_comps);
int devicenvalidate(i_ctx_t *, ref *, float *values, int num_comps);
bool sepcompareproc(i_ctx_t *, ref *, ref *);
bool devicencompareproc(i_ctx_t *, ref *, ref *);
int sepinitialproc(i_ctx_t *, ref *);
int deviceninitialproc(i_ctx_t *, ref *);
// %devicencolorants_cont: installs the Colorants of a DeviceN space one by one.
int zdevicencolorants_cont(i_ctx_t *);
// The characters of the name with the name-table index (the colorant-name
// procedure of Separation and DeviceN spaces): 0, or rangecheck for an index
// that holds no name (one freed since).
int qm_get_colorname_string(qm_memory_t *mem, std::uint32_t index, byte **pstr, uint *plen);

// ---- Operators of the other colour files ----------------------------------

int zsettransfer(i_ctx_t *);
int zcurrenttransfer(i_ctx_t *);
// Schedules the sampling of proc into pmap through %for_samples, finish
// storing the values (the identity without running anything for an empty
// procedure). The caller has checked room for 4 operands and 3
// execution-stack entries.
int zcolor_remap_one(i_ctx_t *i_ctx_p, const ref *pproc, qx_transfer_map *pmap, op_proc_t finish);
int zcolor_remap_one_finish(i_ctx_t *);
// Stores into a map that is not the state's (a halftone's being built).
int zcolor_remap_one_store_finish(i_ctx_t *);
int zcolor_remap_one_signed_finish(i_ctx_t *);
int zcolor_reset_transfer(i_ctx_t *);
int zcolor_remap_color(i_ctx_t *);
int zcolor_test(i_ctx_t *);
int zcolor_test_all(i_ctx_t *);
int zcurrentcolorspace(i_ctx_t *);
int zcurrentcolor(i_ctx_t *);
int zincludecolorspace(i_ctx_t *);
