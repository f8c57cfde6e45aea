// The Type 1 charstring interpreter: runs the glyph programs of FontType 1
// and 4 fonts into the Type 1 hinter. It is resumable: it returns as soon as
// the side bearing and width are known (1) and whenever a glyph calls an
// OtherSubr that only PostScript can run (2); the caller then calls it again
// without glyph data to go on with the same glyph.
#pragma once

#include "base/fixed.h"
#include "base/matrix.h"
#include "device/bitmap.h"
#include "font/font_type1.h"
#include "font/glyph_data.h"
#include "font/t1_hinter.h"

struct qm_imager_state;

enum {
    T1_MAX_CSTACK = 48,  // charstring operand stack
    T1_MAX_CALLS = 11,   // the glyph and 10 nested subroutines
    T1_TRANSIENT = 32,   // Type 2 transient array
};

// glyph_info members that the charstring fonts add to those of the font
// layer: widths from the outline alone, and the font's CDevProc.
inline constexpr int GLYPH_INFO_OUTLINE_WIDTHS = 0x20;
inline constexpr int GLYPH_INFO_CDEVPROC = 0x100;

// One level of the call stack: the charstring, the next byte and the
// decryption state there.
struct qm_type1_frame {
    qm_glyph_data_t cs_data;
    uint pos;
    std::uint16_t dstate;
    bool owned;  // the interpreter frees cs_data when the frame goes
};

struct qm_type1_scale {
    int unit, half, log2_unit;
};

struct qm_type1_state {
    t1_hinter h;  // first: the hinter of the glyph
    qm_font_type1 *pfont;
    qm_imager_state *pis;
    qx_path *path;
    bool charpath_flag;  // outline into a path: no grid fitting
    int paint_type;
    void *callback_data;  // given to push and pop
    fixed_coeff fc;       // character transformation
    float flatness;
    qm_type1_scale scale_x, scale_y;
    int log2_subpixels_x, log2_subpixels_y;
    qm_fixed_point origin;
    fixed ostack[T1_MAX_CSTACK];  // operands kept across a return
    int os_count;
    qm_type1_frame ipstack[T1_MAX_CALLS];
    int ips_count;
    int init_done;                      // -1 hinter not started, 0 side bearing known, 1 mapped
    bool sb_set, width_set, seac_flag;  // seac_flag: inside the accent
    int num_hints;
    qm_fixed_point lsb, width;
    // Accented characters.
    int seac_accent;  // the accent's code, -1 when none pending
    fixed save_asb;
    qm_fixed_point save_lsb, save_adxy;
    fixed asb_diff;
    qm_fixed_point adxy;
    fixed base_lsb;
    qm_fixed_point origin_offset;  // the outline's shift under a Metrics side bearing
    int flex_count;                // 1 inside a flex, 8 outside
    int ignore_pops;
    fixed transient_array[T1_TRANSIENT];
    // Type 2: the base or accent charstring of an accented character has
    // begun and may still lead with a width; values taken by random.
    bool width_pending;
    int random_count;
};

// Starts a state for one glyph; a null scale is (0, 0), a null sub-pixel
// scale the same as the scale.
int qm_type1_interp_init(qm_type1_state *pcis, qm_imager_state *pis, qx_path *ppath,
                         const qm_log2_scale_point *pscale, const qm_log2_scale_point *psubpixels,
                         bool charpath_flag, int paint_type, qm_font_type1 *pfont);
void qm_type1_set_callback_data(qm_type1_state *pcis, void *callback_data);
// Preset side bearing or width (a Metrics override); the charstring's own
// values no longer replace them.
void qm_type1_set_lsb(qm_type1_state *pcis, const qm_point *psbpt);
void qm_type1_set_width(qm_type1_state *pcis, const qm_point *pwpt);
// Character transformation, origin and glyph flatness, once the side bearing
// is known.
void qm_type1_finish_init(qm_type1_state *pcis);
// Records the side bearing and the width unless already known.
void qm_type1_sbw(qm_type1_state *pcis, fixed sbx, fixed sby, fixed wx, fixed wy);
// The multiple-master blend of OtherSubrs 14 to 18: csp points at the
// OtherSubr number on a stack of count values; *pcount becomes the new count.
int qm_type1_blend(qm_type1_state *pcis, fixed *cstack, int *pcount, int num_results);
// seac: records the accent (pargs: adx ady bchar achar) and makes the base
// character's charstring the glyph frame.
int qm_type1_seac(qm_type1_state *pcis, const fixed *pargs, fixed asb, qm_type1_frame *ipsp);
// The end of a charstring: with an accent pending, loads the accent into the
// glyph frame (1), or prints that it is missing and ends the glyph (0);
// otherwise sets the glyph's fill adjustment and flatness (0).
int qm_type1_endchar(qm_type1_state *pcis);
int qm_type1_interpret(qm_type1_state *pcis, const qm_glyph_data_t *pgd, int *pindex);
// Side bearing x, y and width x, y in character units.
void type1_cis_get_metrics(const qm_type1_state *pcis, double psbw[4]);
// 1 with the base and accent codes when the charstring is an accented
// character, 0 when not, or an error.
int qm_type1_piece_codes(qm_font_type1 *pfont, const qm_glyph_data_t *pgd, qm_char *chars);
// Flatness for glyph outlines: 0 below 0.2.
double qm_char_flatness(const qm_imager_state *pis, double default_scale);
// The glyph_info procedure of Type 1, Type 4 and CFF fonts: widths and
// vertical vectors from running the charstring to its side bearing, pieces
// from the accented-character scan, the rest from qm_default_glyph_info.
int qm_type1_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                        qm_glyph_info_t *info);
// The font whose dictionary holds Metrics, Metrics2 and CDevProc: the parent
// of an FDArray member, else the font itself.
qm_font *qm_font_parent(qm_font *font);
// Frees the subroutine and accent charstrings that a state still holds (a
// glyph abandoned after 1 or 2 or on an error).
void qm_type1_release(qm_type1_state *pcis);
