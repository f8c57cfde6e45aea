// The Type 1 hinter: collects one glyph's outline and stem hints in glyph
// space (24.8 character-space units), aligns the stems to the alignment zones
// and the device pixel grid, moves the other points along and writes the
// outline into a path in device coordinates. Extreme or degenerate matrices
// (and glyphs drawn without hinting) go straight through to the path.
//
// Every operation returns 0 or a negative error: VMerror (-25) when an array
// cannot grow, invalidfont (-10) for a misplaced flex call, or the path's own
// error.
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "font/type1_data.h"
#include "gfx/path.h"

typedef std::int32_t t1_glyph_space_coord;   // 24.8 character-space units
typedef std::int32_t t1_hinter_space_coord;  // device distances with F fraction bits

// Four coefficients over the denominator 2^bitshift.
struct fraction_matrix {
    std::int32_t xx, xy, yx, yy;
    std::int64_t denominator;
    int bitshift;
};

// Builds the matrix from doubles; out-of-range shifts give a zero matrix.
void fraction_matrix__set(fraction_matrix *m, double xx, double xy, double yx, double yy);
// Drops n low bits of every coefficient (rounding) and of the denominator.
void fraction_matrix__drop_bits(fraction_matrix *m, int n);

enum t1_pole_type { offcurve = 0, oncurve = 1, closepath = 2, moveto = 3 };
enum t1_align_type { unaligned = 0, weak = 1, aligned = 2, topzone = 3, botzone = 4 };
enum t1_hint_type { hstem = 0, vstem = 1, dot = 2 };
enum t1_zone_type { t1_zone_top = 0, t1_zone_bottom = 1 };

struct t1_pole {
    t1_glyph_space_coord gx, gy;  // as the caller gave them
    t1_glyph_space_coord ax, ay;  // aligned
    int type;                     // t1_pole_type
    int contour_index;
    int aligned_x, aligned_y;  // t1_align_type
    int boundary_length_x, boundary_length_y;
};

struct t1_hint {
    int type;                     // t1_hint_type
    t1_glyph_space_coord g0, g1;  // edges
    t1_glyph_space_coord ag0, ag1;
    bool b0, b1;             // the edges are real stem boundaries of the outline
    int aligned0, aligned1;  // t1_align_type
    int q0, q1;              // quality of the pole that set each edge; smaller is better
    int stem3_index;
    int range_index;  // the newest range, -1 when none
    int side_mask;
    int stem_snap_index0, stem_snap_index1;
    int boundary_length0, boundary_length1;
};

// Pole indices are kept in int (not 16 bits) so that long glyphs cannot wrap.
struct t1_hint_range {
    int beg_pole, end_pole;  // end -1 while open
    int next;                // the hint's previous range, -1 at the chain's end
};

struct t1_hint_applying {
    int pole;
    int opposite;  // -1 when none
};

struct t1_zone {
    int type;  // t1_zone_type
    t1_glyph_space_coord y, overshoot_y, y_min, y_max;
};

enum {
    T1_MAX_POLES = 110,
    T1_MAX_HINTS = 30,
    T1_MAX_ZONES = 6,
    T1_MAX_CONTOURS = 10,
    T1_MAX_SUBGLYPHS = 10,
    T1_MAX_HINT_RANGES = 30,
    T1_MAX_HINT_APPLYING = 120,
    T1_MAX_STEM_SNAPS = 13,
};

struct t1_hinter {
    fraction_matrix ctmf, ctmi;  // forward and inverse
    int g2o_fraction_bits;       // F
    std::int64_t max_import_coord;
    std::int64_t g2o_fraction;              // the hinter unit 2^F
    t1_glyph_space_coord orig_gx, orig_gy;  // glyph origin
    t1_glyph_space_coord subglyph_orig_gx, subglyph_orig_gy;
    fixed orig_dx, orig_dy;                   // device origin, rounded
    std::int64_t orig_ox, orig_oy;            // the same in hinter space
    t1_glyph_space_coord width_gx, width_gy;  // advance point
    t1_glyph_space_coord cx, cy;              // current point
    t1_glyph_space_coord bx, by;              // start of the current contour
    int log2_pixels_x, log2_pixels_y;
    int log2_subpixels_x, log2_subpixels_y;
    bool transposed, align_to_pixels, disable_hinting, pass_through;
    bool grid_fit_x, grid_fit_y, path_opened, autohinting, fix_contour_sign, flex_seen;
    bool keep_stem_width, suppress_overshoots;
    t1_glyph_space_coord blue_fuzz;
    int font_type;
    double blue_scale;
    double heigt_transform_coef, width_transform_coef;
    std::int64_t heigt_transform_coef_rat, width_transform_coef_rat;
    std::int64_t heigt_transform_coef_inv, width_transform_coef_inv;
    std::int64_t pixel_o_x, pixel_o_y;        // pixel size in hinter space
    t1_glyph_space_coord pixel_gh, pixel_gw;  // pixel height and width in glyph space
    t1_glyph_space_coord overshoot_threshold;
    t1_glyph_space_coord ymin, ymax, ymid;
    int primary_hint_count;  // ranges before the first replacement, -1 until then
    int flex_count;

    // Degenerate matrices in pass-through: the character matrix itself.
    bool float_pass;
    double fm_xx, fm_xy, fm_yx, fm_yy;

    t1_pole *pole;
    int pole_count, max_pole;
    t1_hint *hint;
    int hint_count, max_hint;
    t1_zone *zone;
    int zone_count, max_zone;
    int *contour;
    int contour_count, max_contour;
    int *subglyph;
    int subglyph_count, max_subglyph;
    t1_hint_range *hint_range;
    int hint_range_count, max_hint_range;
    t1_hint_applying *hint_applying;
    int hint_applying_count, max_hint_applying;
    t1_glyph_space_coord *stem_snap[2];
    int stem_snap_count[2], max_stem_snap[2];
    int *stem_snap_vote;
    int stem_snap_vote_count, max_stem_snap_vote;

    t1_pole pole0[T1_MAX_POLES];
    t1_hint hint0[T1_MAX_HINTS];
    t1_zone zone0[T1_MAX_ZONES];
    int contour0[T1_MAX_CONTOURS];
    int subglyph0[T1_MAX_SUBGLYPHS];
    t1_hint_range hint_range0[T1_MAX_HINT_RANGES];
    t1_hint_applying hint_applying0[T1_MAX_HINT_APPLYING];
    t1_glyph_space_coord stem_snap0[2][T1_MAX_STEM_SNAPS];
    int stem_snap_vote0[T1_MAX_STEM_SNAPS];

    qx_path *output_path;
    qm_memory_t *memory;
};

// ---- Set-up, in this order for each glyph ---------------------------------

// Empties the record; without a path (or one without a memory manager) the
// glyph goes through unhinted.
void t1_hinter__init(t1_hinter *h, qx_path *output_path);
// Frees the arrays that grew beyond the record (a glyph ended or abandoned);
// safe to call again.
void t1_hinter__release(t1_hinter *h);
// The character matrix (glyph space to device), the font matrices (unused by
// the arithmetic), the log2 pixels and subpixels per device unit, the device
// origin of the glyph (fixed) and whether to align to whole pixels.
int t1_hinter__set_mapping(t1_hinter *h, const qm_matrix *ctm, const qm_matrix *FontMatrix,
                           const qm_matrix *baseFontMatrix, int log2_pixels_x, int log2_pixels_y,
                           int log2_subpixels_x, int log2_subpixels_y, fixed origin_x,
                           fixed origin_y, bool align_to_pixels);
// The Private dictionary's zones and standard widths (Type 1 and Type 2).
int t1_hinter__set_font_data(t1_hinter *h, int font_type, const qm_type1_data *pdata,
                             bool no_grid_fitting, bool is_resource);
// TrueType outlines: no zones, no stem snapping, autohinted stems.
int t1_hinter__set_font42_data(t1_hinter *h, int font_type, const void *pdata,
                               bool no_grid_fitting);
int t1_hinter__sbw(t1_hinter *h, t1_glyph_space_coord sbx, t1_glyph_space_coord sby,
                   t1_glyph_space_coord wx, t1_glyph_space_coord wy);

// ---- Outline and hints, in charstring order (glyph space, relative) -------

int t1_hinter__rmoveto(t1_hinter *h, t1_glyph_space_coord dx, t1_glyph_space_coord dy);
int t1_hinter__rlineto(t1_hinter *h, t1_glyph_space_coord dx, t1_glyph_space_coord dy);
int t1_hinter__rcurveto(t1_hinter *h, t1_glyph_space_coord dx1, t1_glyph_space_coord dy1,
                        t1_glyph_space_coord dx2, t1_glyph_space_coord dy2,
                        t1_glyph_space_coord dx3, t1_glyph_space_coord dy3);
int t1_hinter__closepath(t1_hinter *h);
int t1_hinter__setcurrentpoint(t1_hinter *h, t1_glyph_space_coord x, t1_glyph_space_coord y);
int t1_hinter__sbw_seac(t1_hinter *h, t1_glyph_space_coord adx, t1_glyph_space_coord ady);
int t1_hinter__end_subglyph(t1_hinter *h);
int t1_hinter__flex_beg(t1_hinter *h);
int t1_hinter__flex_point(t1_hinter *h);
// The flex height is a 24.8 value in hundredths of a pixel.
int t1_hinter__flex_end(t1_hinter *h, t1_glyph_space_coord flex_height);
int t1_hinter__hstem(t1_hinter *h, t1_glyph_space_coord y0, t1_glyph_space_coord dy);
int t1_hinter__vstem(t1_hinter *h, t1_glyph_space_coord x0, t1_glyph_space_coord dx);
int t1_hinter__overall_hstem(t1_hinter *h, t1_glyph_space_coord y0, t1_glyph_space_coord dy,
                             int side_mask);
int t1_hinter__hstem3(t1_hinter *h, t1_glyph_space_coord y0, t1_glyph_space_coord dy0,
                      t1_glyph_space_coord y1, t1_glyph_space_coord dy1, t1_glyph_space_coord y2,
                      t1_glyph_space_coord dy2);
int t1_hinter__vstem3(t1_hinter *h, t1_glyph_space_coord x0, t1_glyph_space_coord dx0,
                      t1_glyph_space_coord x1, t1_glyph_space_coord dx1, t1_glyph_space_coord x2,
                      t1_glyph_space_coord dx2);
int t1_hinter__dotsection(t1_hinter *h);
// Hint replacement: hint i is active when bit 0x80 >> (i & 7) of mask[i >> 3]
// is set; mask_bytes bounds the mask (hints past it are inactive). No mask:
// every hint ends.
int t1_hinter__hint_mask(t1_hinter *h, const std::uint8_t *mask, int mask_bytes);
int t1_hinter__drop_hints(t1_hinter *h);
bool t1_hinter__is_x_fitting(const t1_hinter *h);

// Aligns and exports the glyph, then releases the arrays (also on error); the
// record must be initialised again before the next glyph.
int t1_hinter__endglyph(t1_hinter *h);
