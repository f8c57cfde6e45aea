// Transfer, black generation and undercolour removal: client procedures
// sampled into 256-frac tables, the setters and getters of the graphics
// state, the polarity rules, and transfer of 16-bit colour values.
#pragma once

#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"

extern const qm_memory_struct_type_t st_transfer_map;

float qm_mapped_transfer(double value, const qx_transfer_map *pmap);
float transfer_use_proc(double value, const qx_transfer_map *pmap, const void *data);
inline bool qx_transfer_is_identity(const qx_transfer_map *pmap)
{
    return pmap == nullptr || pmap->proc == qm_identity_transfer;
}

// Samples the map's procedure: values below min_value become its frac, 1 or
// more 32760.
void load_transfer_map(const qm_imager_state *pis, qx_transfer_map *pmap, float min_value);
void qx_set_identity_transfer(qx_transfer_map *pmap);
// A new identity map, count 1, or none.
qx_transfer_map *qx_transfer_map_new_identity(qm_memory_t *mem, client_name_t cname);

// The direct rule, and the inverted rule of subtractive components.
inline frac qx_map_color_frac(const qx_transfer_map *pmap, frac v)
{
    return qx_transfer_is_identity(pmap) ? v : qx_color_frac_map(v, pmap->values);
}
inline frac qx_map_color_frac_inverted(const qx_transfer_map *pmap, frac v)
{
    return qx_transfer_is_identity(pmap)
               ? v
               : (frac)(frac_1 - qx_color_frac_map(frac_1 - v, pmap->values));
}

int qm_setblackgeneration_remap(qm_state *pgs, qm_transfer_proc proc, bool remap);
int qm_setblackgeneration(qm_state *pgs, qm_transfer_proc proc);
qm_transfer_proc qm_currentblackgeneration(const qm_state *pgs);
int qm_setundercolorremoval_remap(qm_state *pgs, qm_transfer_proc proc, bool remap);
int qm_setundercolorremoval(qm_state *pgs, qm_transfer_proc proc);
qm_transfer_proc qm_currentundercolorremoval(const qm_state *pgs);
int qm_settransfer_remap(qm_state *pgs, qm_transfer_proc proc, bool remap);
int qm_settransfer(qm_state *pgs, qm_transfer_proc proc);
qm_transfer_proc qm_currenttransfer(const qm_state *pgs);
int qm_setcolortransfer_remap(qm_state *pgs, qm_transfer_proc red, qm_transfer_proc green,
                              qm_transfer_proc blue, qm_transfer_proc gray, bool remap);
int qm_setcolortransfer(qm_state *pgs, qm_transfer_proc red, qm_transfer_proc green,
                        qm_transfer_proc blue, qm_transfer_proc gray);
// Red, green, blue, gray; an absent colour map reports the gray procedure.
void qm_currentcolortransfer(const qm_state *pgs, qm_transfer_proc procs[4]);

// The component a colorant name lands on for a halftone type, or -1.
int qm_color_name_component_number(qx_device *dev, const char *pname, int name_size,
                                   int halftone_type);
// Derives the effective transfer of every component from the set transfer.
void qx_set_effective_transfer(qm_state *pgs);

// Transfer (and halftoning) of 16-bit colour values, as image samples arrive.
void cmap_transfer_halftone(qx_color_value *pconc, qx_device_color *pdc, const qm_imager_state *pis,
                            qx_device *dev, bool has_transfer, bool has_halftone, int select);
void cmap_transfer(qx_color_value *pconc, const qm_imager_state *pis, qx_device *dev);

// Transfers m device components in place by the polarity rule of a mapping
// procedure; gray_rule selects the black-only rule of CMYK-like devices.
void qx_apply_transfer(frac *cm, int m, const qm_imager_state *pis, qx_device *dev, bool gray_rule);
