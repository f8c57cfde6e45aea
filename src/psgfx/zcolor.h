// The colour operators' family table: how the generic colour operators reach
// each colour-space family, and the framework procedures the families call.
#pragma once

#include "psgfx/zgfx.h"

struct qx_transfer_map;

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

// RGB to HSB and HSB to RGB in place.
void rgb2hsb(float *rgb);
void hsb2rgb(float *hsb);

// ---- The device families' procedures (zcsdevice.cpp) ----------------------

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
