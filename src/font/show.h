// The show machinery: the default text enumerator. It walks the text
// character by character, takes each glyph from the character cache when it
// is there, otherwise lets the font render it (possibly into a cache device
// that catches the bitmap), and advances the current point. It returns to
// the client when a glyph needs the client's glyph procedure or the
// operation calls the client between characters.
#pragma once

#include "device/device_forward.h"
#include "device/mem_device.h"
#include "font/char_cache.h"
#include "font/text.h"

// Charpath modes, also kept in the graphics state while a glyph is built.
enum : int {
    PATHMODE_SHOW = 0,
    PATHMODE_WIDTH = 1,
    PATHMODE_CHARPATH = 2,
    PATHMODE_CHARPATH_FILL = 3,
    PATHMODE_BOXPATH = 4,
    PATHMODE_BOXPATH_FILL = 5,
};

enum : int {
    WIDTH_UNSET = 0,
    WIDTH_CACHING = 1,
    WIDTH_SET = 2,
    WIDTH_PLATFORM_GLYPH = 3,
    WIDTH_RETRYING = 4,
};

// The graphics state's cache-device state.
enum : int {
    CACHEDEV_NONE = 0,
    CACHEDEV_DECLINED = 1,
    CACHEDEV_CLIPPED = 2,
    CACHEDEV_ACTIVE = 3,
};

struct qm_show_enum : qm_text_enum_t {
    bool auto_release;
    qm_state *pgs;
    int level;  // the state's gsave level at begin
    int charpath_flag;
    qm_state *show_gstate;  // whose path receives character paths
    int can_cache;          // -1 not used, 0 read only, 1 read and add
    qm_int_rect ibox;       // inner clip box
    qm_int_rect obox;       // outer clip box
    int ftx, fty;           // font translation, device pixels
    qm_glyph (*encode_char)(qm_font *font, qm_char chr, int glyph_space);
    qx_device_memory *dev_cache;
    qx_device_memory *dev_cache2;
    qx_device_null *dev_null;
    qm_fixed_point wxy;  // device advance
    qm_point wxy_float;
    bool use_wxy_float;
    qm_fixed_point origin;  // the glyph's unrounded origin
    cached_char *cc;        // the character being cached
    int width_status;
    int (*continue_proc)(qm_show_enum *penum);
};

extern const qm_memory_struct_type_t st_qm_show_enum;
extern const qm_text_enum_procs_t default_text_procs;

int qx_default_text_begin_show(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                               qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                               const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte);
qm_show_enum *qm_show_enum_alloc(qm_memory_t *mem, qm_state *pgs, client_name_t cname);
void rc_free_text_enum(qm_memory_t *mem, void *obj, client_name_t cname);
bool qm_is_show_enum(const qm_text_enum_t *pte);

int qx_show_text_resync(qm_text_enum_t *pte, const qm_text_enum_t *pfrom);
int qx_show_text_process(qm_text_enum_t *pte);
bool qx_show_text_is_width_only(const qm_text_enum_t *pte);
int qx_show_text_current_width(const qm_text_enum_t *pte, qm_point *pwidth);
int qx_show_text_set_cache(qm_text_enum_t *pte, const double *values, int kind);
int qx_show_text_retry(qm_text_enum_t *pte);
void qx_show_text_release(qm_text_enum_t *pte, client_name_t cname);

qm_font *qm_show_current_font(const qm_show_enum *penum);
qm_char qx_current_char(const qm_text_enum_t *pte);
int qm_incachedevice(const qm_state *pgs);
int qm_show_in_charpath(const qm_show_enum *penum);
void qx_compute_text_oversampling(const qm_show_enum *penum, const qm_font *font, int alpha_bits,
                                  qm_log2_scale_point *p_log2_scale);
int qx_hld_stringwidth_begin(qm_imager_state *pis, qx_path **ppath);
int qx_default_text_restore_state(qm_text_enum_t *pte);

// ---- The show API for library clients: the client owns the storage ----------

int qm_show_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size);
int qm_ashow_n_init(qm_show_enum *penum, qm_state *pgs, double ax, double ay, const char *str,
                    uint size);
int qm_widthshow_n_init(qm_show_enum *penum, qm_state *pgs, double cx, double cy, qm_char chr,
                        const char *str, uint size);
int qm_awidthshow_n_init(qm_show_enum *penum, qm_state *pgs, double cx, double cy, qm_char chr,
                         double ax, double ay, const char *str, uint size);
int qm_kshow_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size);
int qm_xyshow_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size);
int qm_glyphshow_init(qm_show_enum *penum, qm_state *pgs, qm_glyph glyph);
int qm_glyphpath_init(qm_show_enum *penum, qm_state *pgs, qm_glyph glyph, bool stroke_path);
int qm_glyphwidth_init(qm_show_enum *penum, qm_state *pgs, qm_glyph glyph);
int qm_cshow_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size);
int qm_stringwidth_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size);
int qm_charpath_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size,
                       bool stroke_path);
int qm_charboxpath_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size,
                          bool stroke_path);
int qm_show_next(qm_show_enum *penum);
bool qm_show_width_only(const qm_show_enum *penum);
qm_char qm_show_current_char(const qm_show_enum *penum);
qm_glyph qm_show_current_glyph(const qm_show_enum *penum);
int qm_show_current_width(const qm_show_enum *penum, qm_point *ppt);
qm_char qm_kshow_previous_char(const qm_show_enum *penum);
qm_char qm_kshow_next_char(const qm_show_enum *penum);
void qm_show_width(const qm_show_enum *penum, qm_point *ppt);
int qm_setcharwidth(qm_show_enum *penum, qm_state *pgs, double wx, double wy);
int qm_setcachedevice_double(qm_show_enum *penum, qm_state *pgs, const double *pw);
int qm_setcachedevice2_double(qm_show_enum *penum, qm_state *pgs, const double *pw2);
int qm_setcachedevice_float(qm_show_enum *penum, qm_state *pgs, const float *pw);
int qm_setcachedevice2_float(qm_show_enum *penum, qm_state *pgs, const float *pw2);
void qm_show_enum_release(qm_show_enum *penum, qm_memory_t *emem);
