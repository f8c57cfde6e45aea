// Patterns, shadings and transparency of the PDF writer: tiling patterns
// captured as Pattern streams or made from tiles (pdf_pattern.cpp),
// shading patterns (pdf_shading.cpp), transparency groups and soft masks
// reached through the compositor (pdf_transparency.cpp).
#pragma once

#include "pdfout/pdf_device.h"

struct qm_pattern_instance_t;
struct qm_pattern1_instance_t;

// "/Key" and a matrix as an array of six reals.
int cos_dict_put_matrix(cos_dict_t *pcd, const char *key, const qm_matrix *pmat);

// ---- Shading patterns (pdf_shading.cpp) ----------------------------------------------
// A Pattern resource for a shading-pattern colour, written anew for each
// use and added to the current Resources; rangecheck for what PDF cannot
// hold (an unknown type, mesh data that end inside an element).
int pdf_put_pattern2(qx_device_pdf *pdev, const qx_device_color *pdc, pdf_resource_t **ppres);

// Below 1.3, whose PDF has no shadings: a fill with a shading-pattern colour
// as an image of the area, clipped to the path and to the pixels the shading
// paints. Rangecheck for what it cannot do (the caller rasterises).
int pdf_shading_fill_as_image(qx_device_pdf *pdev, const qm_imager_state *pis, qx_path *ppath,
                              const qx_fill_params *params, const qx_device_color *pdc,
                              const qx_clip_path *pcpath);

// ---- Tiling patterns (pdf_pattern.cpp) ---------------------------------------------------
qx_proc_pattern_manage qdev_pdf_pattern_manage;
qx_proc_strip_tile_rectangle qdev_pdf_strip_tile_rectangle;
// The Pattern dictionary of a PaintProc being captured, and its Resources
// made the substream's.
int pdf_store_pattern1_params(qx_device_pdf *pdev, pdf_resource_t *pres,
                              const qm_pattern1_instance_t *pinst);
// The Pattern colour space of a pattern colour written with setcolorspace
// (" cs"), for an uncoloured one followed by its components; *ppres the
// Pattern, or none for an all-ones uncoloured tile painted as its pure
// colour. Rangecheck when the pattern cannot be expressed, a tile of more
// than 65500 bytes below 1.4 included: the caller rasterises the fill.
int pdf_put_colored_pattern(qx_device_pdf *pdev, const qm_imager_state *pis,
                            const qx_device_color *pdc, const psdf_set_color_commands_full_t *ppscc,
                            pdf_resource_t **ppres);
int pdf_put_uncolored_pattern(qx_device_pdf *pdev, const qm_imager_state *pis,
                              const qx_device_color *pdc,
                              const psdf_set_color_commands_full_t *ppscc, pdf_resource_t **ppres);
// A tiling-pattern colour (coloured, or uncoloured over a pure colour)
// where no imager state is at hand (masks and glyphs painted with it): the
// Pattern space with " cs", for an uncoloured one its components in the
// device's process space, and the Pattern's name with "scn"; nothing when
// psc already holds the colour, which it then does. Rangecheck when the
// pattern cannot be expressed (the caller rasterises).
int pdf_set_mask_pattern_color(qx_device_pdf *pdev, const qx_device_color *pdc,
                               qx_hld_saved_color *psc,
                               const psdf_set_color_commands_full_t *ppscc);
// A coloured Pattern of one cell (BBox [0 0 1 1], steps 2) that paints an
// image XObject placed by pmat: an image painted through its mask drawn in
// this colour.
int pdf_put_image_cell_pattern(qx_device_pdf *pdev, const pdf_resource_t *pimage,
                               const qm_matrix *pmat, pdf_resource_t **ppres);

// ---- Transparency (pdf_transparency.cpp) -------------------------------------------------
qx_proc_create_compositor qdev_pdf_create_compositor;
