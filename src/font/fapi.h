// The font API: the records that pass between the interpreter (the client)
// and a font server, a plug-in that renders glyphs in place of the
// interpreter's own charstring and TrueType interpreters. Servers return
// 0 or a negative interpreter error; a positive metrics answer is a glyph
// that is a procedure (its code plus 1).
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/plugin.h"

struct qx_path;

enum fapi_metrics_type {
    FAPI_MT_NONE = 0,
    FAPI_MT_ADD_ADVANCE = 1,
    FAPI_MT_SET_ADVANCE = 2,
    FAPI_MT_SET_ALL = 3
};

enum : int {
    FAPI_PHASE_MEMBER_READY = -1,
    FAPI_PHASE_ROOT_READY = -2,
    FAPI_PHASE_ROOT_BEGIN = -3,
    FAPI_PHASE_ROOT_COMPLETE = -4,
};

// Item codes of the font data callbacks.
enum fapi_item_code : int {
    FAPI_FONT_FEATURE_FontMatrix = 0,
    FAPI_FONT_FEATURE_UniqueID = 1,
    FAPI_FONT_FEATURE_BlueScale = 2,
    FAPI_FONT_FEATURE_FontType = 8,
    FAPI_FONT_FEATURE_FontBBox = 9,
    FAPI_FONT_FEATURE_BlueValues_count = 10,
    FAPI_FONT_FEATURE_BlueValues = 11,
    FAPI_FONT_FEATURE_OtherBlues_count = 12,
    FAPI_FONT_FEATURE_OtherBlues = 13,
    FAPI_FONT_FEATURE_FamilyBlues_count = 14,
    FAPI_FONT_FEATURE_FamilyBlues = 15,
    FAPI_FONT_FEATURE_FamilyOtherBlues_count = 16,
    FAPI_FONT_FEATURE_FamilyOtherBlues = 17,
    FAPI_FONT_FEATURE_BlueShift = 18,
    FAPI_FONT_FEATURE_BlueFuzz = 19,
    FAPI_FONT_FEATURE_StdHW = 20,
    FAPI_FONT_FEATURE_StdVW = 21,
    FAPI_FONT_FEATURE_StemSnapH_count = 22,
    FAPI_FONT_FEATURE_StemSnapH = 23,
    FAPI_FONT_FEATURE_StemSnapV_count = 24,
    FAPI_FONT_FEATURE_StemSnapV = 25,
    FAPI_FONT_FEATURE_ForceBold = 26,
    FAPI_FONT_FEATURE_LanguageGroup = 27,
    FAPI_FONT_FEATURE_lenIV = 28,
    FAPI_FONT_FEATURE_GlobalSubrs_count = 29,
    FAPI_FONT_FEATURE_Subrs_count = 30,
    FAPI_FONT_FEATURE_Subrs_total_size = 31,
    FAPI_FONT_FEATURE_TT_size = 32,
    FAPI_FONT_FEATURE_DollarBlend = 33,
    FAPI_FONT_FEATURE_DollarBlend_length = 34,
    FAPI_FONT_FEATURE_BlendAxisTypes_count = 35,
    FAPI_FONT_FEATURE_BlendAxisTypes = 36,
    FAPI_FONT_FEATURE_BlendPrivate_count = 37,
    FAPI_FONT_FEATURE_BlendFontInfo_count = 38,
    FAPI_FONT_FEATURE_WeightVector_count = 39,
    FAPI_FONT_FEATURE_WeightVector = 40,
    FAPI_FONT_FEATURE_BlendDesignPositionsArrays_count = 41,
    FAPI_FONT_FEATURE_BlendDesignPositionsArrayValue = 42,
    FAPI_FONT_FEATURE_BlendDesignMapArrays_count = 43,
    FAPI_FONT_FEATURE_BlendDesignMapSubArrays_count = 44,
    FAPI_FONT_FEATURE_BlendDesignMapArrayValue = 45,
    FAPI_FONT_FEATURE_CharStrings_count = 46,
};

struct FAPI_font {
    void *server_font_data;
    bool need_decrypt;
    qm_memory_t *memory;
    const char *font_file_path;
    int subfont;
    bool is_type1;
    bool is_cid;
    bool is_outline_font;  // PaintType is not 0 (stroked)
    bool is_mtx_skipped;
    bool is_vertical;
    void *client_ctx_p;
    void *client_font_data;         // the font object
    const void *client_font_data2;  // the font dictionary
    const void *char_data;
    int char_data_len;
    unsigned short (*get_word)(FAPI_font *ff, fapi_item_code var_id, int index);
    std::uint32_t (*get_long)(FAPI_font *ff, fapi_item_code var_id, int index);
    float (*get_float)(FAPI_font *ff, fapi_item_code var_id, int index);
    int (*get_name)(FAPI_font *ff, fapi_item_code var_id, int index, char *buffer, int len);
    int (*get_proc)(FAPI_font *ff, fapi_item_code var_id, int index, char *buffer);
    unsigned short (*get_gsubr)(FAPI_font *ff, int index, std::uint8_t *buf,
                                unsigned short buf_length);
    unsigned short (*get_subr)(FAPI_font *ff, int index, std::uint8_t *buf,
                               unsigned short buf_length);
    unsigned short (*get_raw_subr)(FAPI_font *ff, int index, std::uint8_t *buf,
                                   unsigned short buf_length);
    int (*get_glyph)(FAPI_font *ff, int char_code, std::uint8_t *buf, unsigned short buf_length);
    int (*serialize_tt_font)(FAPI_font *ff, void *buf, int buf_size);
    unsigned short (*get_charstring)(FAPI_font *ff, int index, std::uint8_t *buf,
                                     unsigned short buf_length);
    unsigned short (*get_charstring_name)(FAPI_font *ff, int index, std::uint8_t *buf,
                                          unsigned short buf_length);
    // A disk font's file (font_file_path set): a server never opens it by
    // name. It asks the client, which opens it after the file read check
    // (0, or the refusal), reads it at offsets (the bytes read, or -1) and
    // closes it when the face is released.
    int (*open_font_file)(FAPI_font *ff, void **file, long *size);
    long (*read_font_file)(void *file, long offset, std::uint8_t *buf, long count);
    void (*close_font_file)(void *file);
};

struct FAPI_scaling {
    int32_t matrix[6];
    int32_t HWResolution[2];
    int subpixels[2];
    bool align_to_pixels;
};

struct FAPI_glyph_request {
    std::uint32_t char_code;
    std::uint32_t client_char_code;
    std::uint32_t char_codes[4];
    int char_codes_count;
    bool is_glyph_index;
    const std::uint8_t *char_name;
    unsigned char_name_length;
    fapi_metrics_type metrics_type;
    int32_t sb_x, sb_y, aw_x, aw_y;
    int metrics_scale;
};

struct FAPI_glyph_metrics {
    int bbox_x0, bbox_y0, bbox_x1, bbox_y1;
    int escapement, v_escapement;
    int em_x, em_y;
};

struct FAPI_bitmap {
    const void *p;
    int width, height, line_step;
    int orig_x, orig_y;  // 1/16 pixel
    int left_indent, top_indent, black_width, black_height;
};

struct FAPI_path {
    void *olh;  // the client's outline target
    int shift;
    int gs_error;
    int (*add_move)(FAPI_path *I, int64_t x, int64_t y);
    int (*add_line)(FAPI_path *I, int64_t x, int64_t y);
    int (*add_curve)(FAPI_path *I, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2,
                     int64_t y2);
    int (*add_closepath)(FAPI_path *I);
};

struct FAPI_server {
    i_plugin_instance ig;
    int frac_shift;
    FAPI_font ff;
    int max_bitmap;
    bool use_outline;
    int (*ensure_open)(FAPI_server *server, const char *param, int param_size);
    int (*get_scaled_font)(FAPI_server *server, FAPI_font *ff, const FAPI_scaling *scale,
                           const char *xlatmap, int bface);
    int (*get_decodingID)(FAPI_server *server, FAPI_font *ff, const char **decodingID);
    int (*get_font_bbox)(FAPI_server *server, FAPI_font *ff, int BBox[4]);
    int (*get_font_proportional_feature)(FAPI_server *server, FAPI_font *ff, bool *bProportional);
    int (*can_retrieve_char_by_name)(FAPI_server *server, FAPI_font *ff, FAPI_glyph_request *c,
                                     int *result);
    int (*can_replace_metrics)(FAPI_server *server, FAPI_font *ff, FAPI_glyph_request *c,
                               int *result);
    int (*get_fontmatrix)(FAPI_server *server, double m[6]);
    int (*get_char_width)(FAPI_server *server, FAPI_font *ff, FAPI_glyph_request *c,
                          FAPI_glyph_metrics *m);
    int (*get_char_raster_metrics)(FAPI_server *server, FAPI_font *ff, FAPI_glyph_request *c,
                                   FAPI_glyph_metrics *m);
    int (*get_char_raster)(FAPI_server *server, FAPI_bitmap *r);
    int (*get_char_outline_metrics)(FAPI_server *server, FAPI_font *ff, FAPI_glyph_request *c,
                                    FAPI_glyph_metrics *m);
    int (*get_char_outline)(FAPI_server *server, FAPI_path *p);
    int (*release_char_data)(FAPI_server *server);
    int (*release_typeface)(FAPI_server *server, void *server_font_data);
    int (*check_cmap_for_GID)(FAPI_server *server, unsigned *index);
};

// The byte writer that copies TrueType data; a write that would pass the
// end of the buffer is dropped whole.
struct sfnts_writer {
    std::uint8_t *buf, *p;
    long buf_size;
};
void sfnts_writer_wbyte(sfnts_writer *w, std::uint8_t c);
void sfnts_writer_wword(sfnts_writer *w, unsigned short c);
void sfnts_writer_wlong(sfnts_writer *w, std::uint32_t c);
void sfnts_writer_wstring(sfnts_writer *w, const std::uint8_t *s, long length);

// A Type 42 font's sfnts strings.
struct fapi_sfnts {
    const std::uint8_t *const *data;
    const unsigned *len;
    int count;
};
// Copies the TrueType data without its glyf, glyx, loca, locx and cmap
// tables: the size of the copy (computed only, without a writer), or 0
// when the data cannot be read or the copy does not fit.
long fapi_sfnts_copy(const fapi_sfnts *src, sfnts_writer *w);

// The FreeType server.
int qm_fapi_ft_instantiate(i_plugin_client_memory *mem, i_plugin_instance **instance);

// The serialisers of Type 1 and CFF fonts without their glyph programs:
// each answers the byte count, storing what fits in the buffer.
long FF_serialize_type1_font(FAPI_font *ff, std::uint8_t *buf, int buf_size);
// The whole Type 1 program: the font's lenIV, its own (encrypted)
// subroutines and the CharStrings, for a font written out with its glyphs.
long FF_serialize_type1_font_complete(FAPI_font *ff, std::uint8_t *buf, int buf_size);
long FF_serialize_type2_font(FAPI_font *ff, std::uint8_t *buf, int buf_size);

// CFF number encodings (the serialiser's): the bytes written, at most 16.
int fapi_cff_encode_int(long v, std::uint8_t *out);
int fapi_cff_encode_real(double x, std::uint8_t *out);

// The FreeType server's decomposition of a scaling request (exposed for its
// tests): from the 16.16 transform and resolutions, the char size (26.6),
// resolutions and transform FT_Set_Char_Size and FT_Set_Transform get.
struct fapi_ft_size {
    long width, height;
    unsigned xres, yres;
    long xx, xy, yx, yy;  // 16.16
};
void fapi_ft_decompose(long xx, long xy, long yx, long yy, unsigned xres, unsigned yres,
                       fapi_ft_size *out);
// The Subrs operand of a Private DICT of that length before its Subrs entry:
// the smallest integer encoding holding the length with itself and the
// operator byte.
long fapi_cff_subrs_offset(long private_len);
