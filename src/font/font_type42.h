// Fonts whose glyphs are TrueType outlines (Type 42 and CIDFontType 2): the
// record that carries the sfnt's table locations and header values, the
// procedures through which glyph data and metrics are read, and the sfnt
// access that fills the record and installs the font procedures. The sfnt
// bytes are reached only through the client's string_proc.
#pragma once

#include <cstdint>

#include "font/font.h"
#include "font/glyph_data.h"

struct qm_font_type42;
struct qm_glyph_cache;
struct stream;
struct qm_text_enum_t;
struct cached_fm_pair;

// Metrics modes of get_metrics: vertical metrics, the box only, the box too.
enum : int {
    qm_type42_metrics_vertical = 1,
    qm_type42_metrics_box_only = 2,
    qm_type42_metrics_box = 4
};

struct qm_type42_mtx {
    std::uint32_t numMetrics;  // long metrics
    std::uint32_t offset;
    std::uint32_t length;
};

struct qm_type42_data {
    // Stores a pointer to the bytes at offset; 0 when length bytes are
    // contiguous there, a positive count when only that many are, or an error.
    int (*string_proc)(qm_font_type42 *font, std::uint32_t offset, uint length, const byte **pdata);
    void *proc_data;
    uint (*get_glyph_index)(qm_font_type42 *font, qm_glyph glyph);
    int (*get_outline)(qm_font_type42 *font, uint glyph_index, qm_glyph_data_t *pgd);
    // Side bearing x y, advance x y in em units, then the box when asked.
    int (*get_metrics)(qm_font_type42 *font, uint glyph_index, int mode, float sbw_bbox[8]);
    uint (*substitute_glyph_index_vertical)(qm_font_type42 *font, uint glyph_index, int wmode,
                                            qm_glyph glyph);
    std::uint32_t cmap;
    std::uint32_t glyf;
    std::uint32_t unitsPerEm;
    std::uint32_t indexToLocFormat;  // 0 short offsets
    qm_type42_mtx metrics[2];        // by writing mode
    std::uint32_t loca;
    std::uint32_t name_offset;
    std::uint32_t os2_offset;
    std::uint32_t numGlyphs;      // loca entries minus one
    std::uint32_t trueNumGlyphs;  // maxp's, raised by the loca repair
    std::uint32_t *len_glyphs;    // one length per loca entry, or none
    qm_glyph_cache *gdcache;      // glyphs read from a font file
    bool warning_patented;
    bool warning_bad_instruction;
    byte *gsub;
    std::uint32_t gsub_size;
    std::uint32_t glyf_length;           // for the loca checks
    bool is_resource;                    // glyph outlines are read from a font file
    int metrics_depth;                   // get_metrics nested through components
    std::uint32_t file_loca, file_glyf;  // table positions in the font file
    uint sfnts_index;                    // the string string_proc used last
    byte read_buf[8];                    // split bytes of the cmap reader
    std::uint32_t sfnts_start;           // and its sfnt offset
};

struct qm_font_type42 : qm_font_base {
    qm_type42_data data;
};

extern const qm_memory_struct_type_t st_qm_font_type42;

// Copies length sfnt bytes at offset into buf.
int qm_type42_read_data(qm_font_type42 *font, std::uint32_t offset, uint length, byte *buf);
// Parses the sfnt (subfont index in a collection), fills the data and
// installs the data and font procedures. string_proc, proc_data, FontBBox,
// FontType and the names must be set first.
int qm_type42_font_init(qm_font_type42 *font, int subfont);
// get_metrics in the font's own writing mode.
int qm_type42_get_metrics(qm_font_type42 *font, uint glyph_index, float sbw[4]);
int qm_type42_default_get_metrics(qm_font_type42 *font, uint glyph_index, int mode,
                                  float sbw_bbox[8]);
// One glyph from a TrueType file: the loca and glyf positions of that file.
int qm_type42_get_outline_from_TT_file(qm_font_type42 *font, stream *s, uint glyph_index,
                                       qm_glyph_data_t *pgd);

int qm_type42_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                            qx_path *ppath, double sbw[4]);
int qm_type42_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                         qm_glyph_info_t *info);
int qm_type42_glyph_info_by_gid(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                                qm_glyph_info_t *info, uint glyph_index);
int qm_type42_enumerate_glyph(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph);
int qm_type42_font_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info);
int qm_truetype_font_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info);

// Component record flags of composite glyphs.
enum : uint {
    TT_CG_ARG_1_AND_2_ARE_WORDS = 0x01,
    TT_CG_ARGS_ARE_XY_VALUES = 0x02,
    TT_CG_WE_HAVE_A_SCALE = 0x08,
    TT_CG_MORE_COMPONENTS = 0x20,
    TT_CG_WE_HAVE_AN_X_AND_Y_SCALE = 0x40,
    TT_CG_WE_HAVE_A_TWO_BY_TWO = 0x80,
    TT_CG_WE_HAVE_INSTRUCTIONS = 0x100,
    TT_CG_USE_MY_METRICS = 0x200,
};
// Decodes the component record at *pdata (not beyond end): flags, its
// matrix (the scale in the component's space, then the offset through
// pmat) and the point numbers (-1, -1 for offsets); *pdata moves past it.
// invalidfont for a record that runs past end.
int qm_type42_parse_component(const byte **pdata, const byte *end, uint *pflags,
                              qm_matrix_fixed *psmat, int *pmp, const qm_font_type42 *font,
                              const qm_matrix_fixed *pmat);
uint qm_type42_substitute_glyph_index_vertical(qm_font_type42 *font, uint glyph_index, int wmode,
                                               qm_glyph glyph);

// Appends the glyph's outline to the path for a show (the enumerator's
// font/matrix pair, the graphics state's matrix).
int qm_type42_append(uint glyph_index, qm_state *pgs, qx_path *ppath, qm_text_enum_t *penum,
                     qm_font *font, bool charpath_flag);
