// The text API: every text operation is one set of text parameters run by a
// text enumerator that a device makes. The client begins the operation, then
// calls qm_text_process until it answers 0; a positive answer is a request
// the client serves before the next call.
#pragma once

#include <cstdint>

#include "base/refcount.h"
#include "device/bitmap.h"
#include "font/font.h"

// Operation bits: one source bit, one action bit, the rest optional.
enum : std::uint32_t {
    // This and TEXT_SRC_BYTES both read data.bytes, and the default decomposition treats them
    // alike.
    TEXT_SRC_STRING = 0x1,
    TEXT_SRC_BYTES = 0x2,
    TEXT_SRC_CHARS = 0x4,
    TEXT_SRC_GLYPHS = 0x8,
    // For this and TEXT_SRC_ONE_GLYPH the value lies in the data union itself rather than behind a
    // pointer, and size must be 1.
    TEXT_SRC_ONE_CHAR = 0x10,
    TEXT_SRC_ONE_GLYPH = 0x20,
    // Union of the six source bits. A source bit left out of this mask would not be counted by
    // qm_text_params_check.
    TEXT_SRC_ANY = 0x3f,
    // Goes with delta_all, while TEXT_ADD_SPACE goes with delta_space and the space character.
    // They may be used together, but neither beside TEXT_REPLACE_WIDTHS.
    TEXT_ADD_ALL = 0x40,
    TEXT_ADD_SPACE = 0x80,
    TEXT_ADD_ANY = 0xc0,
    TEXT_REPLACE_WIDTHS = 0x100,
    TEXT_DRAW_NOTHING = 0x200,
    TEXT_DRAW_GLYPHS = 0x400,
    TEXT_MOVE_BY_WIDTH = 0x800,
    TEXT_CHARPATH_STROKABLE = 0x1000,
    TEXT_CHARPATH_FILLABLE = 0x2000,
    TEXT_CHARBOXPATH_STROKABLE = 0x4000,
    TEXT_CHARBOXPATH_FILLABLE = 0x8000,
    // Union of the seven action bits, 0x200 to 0x8000. The bits from TEXT_CALL_BETWEEN upward lie
    // outside it and so do not count as a second action.
    TEXT_ACTION_ANY = 0xfe00,
    TEXT_CALL_BETWEEN = 0x10000,
    TEXT_REPORT_WIDTH = 0x20000,
    TEXT_INVISIBLE = 0x40000,
};

// Results of process.
enum : int {
    TEXT_PROCESS_DONE = 0,
    TEXT_STEP_RENDER = 1,
    TEXT_STEP_CALL_BETWEEN = 2,
    TEXT_STEP_SET_CACHE = 3,
};

// One text operation as the client states it. The source bit decides which member of data is
// valid, and the other bits which optional fields matter. Copying the structure copies the array
// pointers, not the arrays.
struct qm_text_params_t {
    std::uint32_t operation;
    union {
        const byte *bytes;
        const qm_char *chars;
        const qm_glyph *glyphs;
        qm_char d_char;
        qm_glyph d_glyph;
    } data;
    // Counts source elements: bytes, characters or glyphs. As a font may use several bytes for one
    // character, qm_text_count_chars can answer with less than this.
    uint size;
    qm_point delta_all;
    qm_point delta_space;
    union {
        qm_char s_char;
        qm_glyph s_glyph;
    } space;
    // Equal non-null x_widths and y_widths mean one array of x, y pairs. Different pointers mean
    // one array for each direction.
    const float *x_widths;
    const float *y_widths;
    // Counts floats, not pairs, so the interleaved form needs two for each character.
    uint widths_size;
};

// Checks the operation's bit combination and size; rangecheck when invalid.
int qm_text_params_check(const qm_text_params_t *text);

// The operations one kind of enumerator supplies. The qm_text functions call them without a null
// test, so an enumerator that clients run needs an entry for each call they make.
struct qm_text_enum_procs_t {
    // qm_text_restart passes a scratch enumerator on its own stack as pfrom, so an implementation
    // must copy what it needs and not keep the pointer.
    int (*resync)(qm_text_enum_t *pte, const qm_text_enum_t *pfrom);
    int (*process)(qm_text_enum_t *pte);
    bool (*is_width_only)(const qm_text_enum_t *pte);
    int (*current_width)(const qm_text_enum_t *pte, qm_point *pwidth);
    int (*set_cache)(qm_text_enum_t *pte, const double *values, int kind);
    int (*retry)(qm_text_enum_t *pte);
    void (*release)(qm_text_enum_t *pte, client_name_t cname);
};

// set_cache kinds.
enum : int { TEXT_SET_CHAR_WIDTH = 0, TEXT_SET_CACHE_DEVICE = 1, TEXT_SET_CACHE_DEVICE2 = 2 };

// This is the highest index in the stack, not the number of entries: items has one more, so a
// depth of 5 still fits.
inline constexpr int MAX_FONT_STACK = 5;
struct qm_font_stack_item {
    qm_font *font;
    uint index;
};
// depth is the index of the last item in use, so 0 means one font is on the stack.
struct qm_font_stack {
    int depth;  // -1: no stack
    qm_font_stack_item items[1 + MAX_FONT_STACK];
};

// The state of one text operation in progress. The fields up to procs describe the request,
// current_font, index and fstack follow the scan, and returned holds the results for the query
// functions. A qm_show_enum is larger than this, so code that copies an enumerator must go by its
// real kind.
struct qm_text_enum_t {
    qm_text_params_t text;
    // A counted reference when non-null: qm_text_enum_init takes it and qx_default_text_release
    // drops it.
    qx_device *dev;
    qx_device *imaging_dev;  // receives the drawing when set
    qm_imager_state *pis;
    // Stays the font the text began with while current_font may change, which gives
    // qm_text_restart a font to go back to.
    qm_font *orig_font;
    qx_path *path;
    // May be null, in which case qm_text_update_dev_color has nothing to remap.
    const qx_device_color *pdcolor;
    const qx_clip_path *pcpath;
    qm_memory_t *memory;
    const qm_text_enum_procs_t *procs;
    rc_header rc;
    void *enum_client_data;
    qm_font *current_font;
    // The glyph that the default decomposition reports with each byte of string text; qm_no_glyph
    // when there is none.
    qm_glyph outer_CID;
    bool is_pure_color;
    qm_log2_scale_point log2_scale;
    cached_fm_pair *pair;
    // Counts the source elements consumed; the text is at its end once this reaches text.size.
    uint index;
    uint xy_index;
    qm_font_stack fstack;
    int cmap_code;
    // Set from the font's bounding box for CID fonts when a one-glyph operation begins or the text
    // is restarted; it starts at zero.
    qm_point FontBBox_as_Metrics2;
    std::uint32_t text_enum_id;
    bool device_disabled_grid_fitting;
    int FAPI_log2_scale_x, FAPI_log2_scale_y;  // x -1: unset
    qm_point FAPI_shift;
    struct {
        qm_char current_char;
        qm_glyph current_glyph;
        qm_point total_width;
    } returned;
};

// ---- Beginning ------------------------------------------------------------

int qm_text_begin(qm_state *pgs, const qm_text_params_t *text, qm_memory_t *mem,
                  qm_text_enum_t **ppte);
int qx_device_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                         qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                         const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte);
int qm_text_enum_init(qm_text_enum_t *pte, const qm_text_enum_procs_t *procs, qx_device *dev,
                      qm_imager_state *pis, const qm_text_params_t *text, qm_font *font,
                      qx_path *path, const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                      qm_memory_t *mem);
void qm_text_enum_copy_dynamic(qm_text_enum_t *pto, const qm_text_enum_t *pfrom, bool for_return);

int qm_show_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                  qm_text_enum_t **ppte);
int qm_ashow_begin(qm_state *pgs, double ax, double ay, const byte *str, uint size,
                   qm_memory_t *mem, qm_text_enum_t **ppte);
int qm_widthshow_begin(qm_state *pgs, double cx, double cy, qm_char chr, const byte *str, uint size,
                       qm_memory_t *mem, qm_text_enum_t **ppte);
int qm_awidthshow_begin(qm_state *pgs, double cx, double cy, qm_char chr, double ax, double ay,
                        const byte *str, uint size, qm_memory_t *mem, qm_text_enum_t **ppte);
int qm_kshow_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                   qm_text_enum_t **ppte);
int qm_xyshow_begin(qm_state *pgs, const byte *str, uint size, const float *x_widths,
                    const float *y_widths, uint widths_size, qm_memory_t *mem,
                    qm_text_enum_t **ppte);
int qm_glyphshow_begin(qm_state *pgs, qm_glyph glyph, qm_memory_t *mem, qm_text_enum_t **ppte);
int qm_cshow_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                   qm_text_enum_t **ppte);
int qm_stringwidth_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                         qm_text_enum_t **ppte);
int qm_charpath_begin(qm_state *pgs, const byte *str, uint size, bool stroke_path, qm_memory_t *mem,
                      qm_text_enum_t **ppte);
int qm_charboxpath_begin(qm_state *pgs, const byte *str, uint size, bool stroke_path,
                         qm_memory_t *mem, qm_text_enum_t **ppte);
int qm_glyphpath_begin(qm_state *pgs, qm_glyph glyph, bool stroke_path, qm_memory_t *mem,
                       qm_text_enum_t **ppte);
int qm_glyphwidth_begin(qm_state *pgs, qm_glyph glyph, qm_memory_t *mem, qm_text_enum_t **ppte);

// ---- Running and querying ---------------------------------------------------

int qm_text_process(qm_text_enum_t *pte);
int qm_text_resync(qm_text_enum_t *pte, const qm_text_enum_t *pfrom);
bool qm_text_is_width_only(const qm_text_enum_t *pte);
int qm_text_current_width(const qm_text_enum_t *pte, qm_point *pwidth);
int qm_text_retry(qm_text_enum_t *pte);
int qm_text_set_cache(qm_text_enum_t *pte, const double *values, int kind);
int qm_text_setcharwidth(qm_text_enum_t *pte, const double wxy[2]);
int qm_text_setcachedevice(qm_text_enum_t *pte, const double wbox[6]);
int qm_text_setcachedevice2(qm_text_enum_t *pte, const double wbox2[10]);
int qm_text_restart(qm_text_enum_t *pte, const qm_text_params_t *text);
const qm_text_params_t *qm_get_text_params(const qm_text_enum_t *pte);
qm_font *qm_text_current_font(const qm_text_enum_t *pte);
qm_char qm_text_current_char(const qm_text_enum_t *pte);
qm_glyph qm_text_current_glyph(const qm_text_enum_t *pte);
// The next character code without consuming it, or -1.
int qm_text_next_char(const qm_text_enum_t *pte);
int qm_text_total_width(const qm_text_enum_t *pte, qm_point *pwidth);
int qm_text_replaced_width(const qm_text_params_t *text, uint index, qm_point *pwidth);
int qm_text_update_dev_color(qm_state *pgs, qm_text_enum_t *pte);
void qm_text_release(qm_text_enum_t *pte, client_name_t cname);
void qx_default_text_release(qm_text_enum_t *pte, client_name_t cname);
// The number of characters the text decomposes into, or an error.
int qm_text_count_chars(qm_state *pgs, const qm_text_params_t *text, qm_memory_t *mem);

// True when at least one bit of op is set, whereas SHOW_IS_ALL_OF wants every one. If only
// TEXT_DRAW_NOTHING is set, asking for it together with TEXT_REPORT_WIDTH gives true here and
// false there.
inline bool SHOW_IS(const qm_text_enum_t *pte, std::uint32_t op)
{
    return (pte->text.operation & op) != 0;
}
inline bool SHOW_IS_ALL_OF(const qm_text_enum_t *pte, std::uint32_t op)
{
    return (pte->text.operation & op) == op;
}
// Neither measuring only nor moving by widths only.
inline bool SHOW_IS_DRAWING(const qm_text_enum_t *pte)
{
    // The charpath and charboxpath actions count as drawing by this test, although they paint
    // nothing themselves.
    return !SHOW_IS(pte, TEXT_DRAW_NOTHING | TEXT_MOVE_BY_WIDTH);
}
inline bool SHOW_IS_STRINGWIDTH(const qm_text_enum_t *pte)
{
    // An invisible show can have both of these bits too, so TEXT_INVISIBLE has to be ruled out
    // separately.
    return SHOW_IS_ALL_OF(pte, TEXT_DRAW_NOTHING | TEXT_REPORT_WIDTH) &&
           !SHOW_IS(pte, TEXT_INVISIBLE);
}
inline bool SHOW_IS_CSHOW(const qm_text_enum_t *pte)
{
    return SHOW_IS_ALL_OF(pte, TEXT_DRAW_NOTHING | TEXT_CALL_BETWEEN);
}
// Advances that need the move step rather than a direct move.
inline bool SHOW_IS_SLOW(const qm_text_enum_t *pte)
{
    return SHOW_IS(pte, TEXT_REPLACE_WIDTHS | TEXT_ADD_ALL | TEXT_ADD_SPACE | TEXT_CALL_BETWEEN);
}
