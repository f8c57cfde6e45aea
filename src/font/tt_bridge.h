// The bridge between the TrueType outliner and the graphics library: a
// reader over a Type 42 font, the memory wrapper, the path export, the
// interpreter font of a font/matrix pair, the choice of hinting by the font
// directory's GridFitTT, grid fitting with the Type 1 hinter fed by the spot
// analyzer, and the warnings about fonts whose instructions cannot run.
#pragma once

#include "device/bitmap.h"
#include "font/font_type42.h"
#include "truetype/ttf_outliner.h"

struct qx_ttfReader : ttfReader {
    std::uint32_t pos;      // an sfnt offset, or an offset in the loaded glyph
    int error;              // 0 or a negative error
    int extra_glyph_index;  // the loaded glyph, -1 none
    qm_font_type42 *pfont;  // attached while opening and outlining
    qm_memory_t *memory;
    qm_glyph_data_t glyph_data;
};

struct qx_ttfMemory : ttfMemory {
    qm_memory_t *memory;
};

qx_ttfReader *qx_ttfReader__create(qm_memory_t *mem);
void qx_ttfReader__destroy(qx_ttfReader *r);
void qx_ttfReader__set_font(qx_ttfReader *r, qm_font_type42 *pfont);
void qx_ttfReader__Reset(qx_ttfReader *r);

ttfFont *ttfFont__create(qm_font_dir *dir);
void ttfFont__destroy(ttfFont *ttf, qm_font_dir *dir);
int ttfFont__Open_aux(ttfFont *ttf, ttfInterpreter *tti, qx_ttfReader *r, qm_font_type42 *pfont,
                      const qm_matrix *char_tm, const qm_log2_scale_point *log2_scale,
                      bool design_grid);
int qx_ttf_outline(ttfFont *ttf, qx_ttfReader *r, qm_font_type42 *pfont, int glyph_index,
                   const qm_matrix *m, const qm_log2_scale_point *log2_scale, qx_path *ppath,
                   bool design_grid);

// The pair's reader and interpreter font, opened for its character matrix
// (VMerror when they cannot be made); the destruction of both.
int qx_attach_tt_interpreter(qm_font_dir *dir, qm_font_type42 *font, cached_fm_pair *pair,
                             const qm_matrix *char_tm, const qm_log2_scale_point *log2_scale,
                             bool design_grid);
void qx_release_tt_interpreter(qm_font_dir *dir, cached_fm_pair *pair);
