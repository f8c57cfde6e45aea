// The DSC parser: reads the Document Structuring Conventions comments of a
// PostScript document, pushed in pieces of any size, and builds a description
// of the document: header values, the byte ranges of its sections and pages,
// media, bounding boxes, orientations, colours and DCS plates.
//
// It is self-contained: it uses no interpreter service and allocates through
// two caller-supplied procedures (malloc and free by default, or a qm_memory_t
// through dsc_init_with_memory). Offsets are byte offsets from the start of
// the document; 0 means "not seen". Text values live in the record's string
// pool and stay valid until the record is reset or freed.
#pragma once

#include <cstddef>
#include <cstdint>

struct qm_memory_s;

typedef uint32_t dsc_offset;

// Results of dsc_scan_data and of the scanning steps.
enum : int {
    dsc_result_error = -1,      // no memory, inconsistent binary wrapper
    dsc_result_ok = 0,          // the last line was not a comment of interest
    dsc_result_notdsc = 1,      // not DSC, or DSC is to be ignored; sticky
    dsc_result_propagate = 10,  // the line ends the section: scan it again in the next
    dsc_result_needmore = 11,   // more data is needed
    dsc_result_unknown = 100,
};

// Comment codes (the record's id).
enum : int {
    dsc_id_psadobe = 200,
    dsc_id_begincomments = 201,
    dsc_id_endcomments = 202,
    dsc_id_pages = 203,
    dsc_id_creator = 204,
    dsc_id_creationdate = 205,
    dsc_id_title = 206,
    dsc_id_for = 207,
    dsc_id_languagelevel = 208,
    dsc_id_boundingbox = 209,
    dsc_id_orientation = 210,
    dsc_id_pageorder = 211,
    dsc_id_documentmedia = 212,
    dsc_id_documentpapersizes = 213,
    dsc_id_documentpaperforms = 214,
    dsc_id_documentpapercolors = 215,
    dsc_id_documentpaperweights = 216,
    dsc_id_documentdata = 217,
    dsc_id_requirements = 218,
    dsc_id_documentneededfonts = 219,
    dsc_id_documentsuppliedfonts = 220,
    dsc_id_hiresboundingbox = 221,
    dsc_id_cropbox = 222,
    dsc_id_platefile = 223,
    dsc_id_documentprocesscolors = 224,
    dsc_id_documentcustomcolors = 225,
    dsc_id_cmykcustomcolor = 226,
    dsc_id_rgbcustomcolor = 227,
    dsc_id_beginpreview = 301,
    dsc_id_endpreview = 302,
    dsc_id_begindefaults = 401,
    dsc_id_enddefaults = 402,
    dsc_id_beginprolog = 501,
    dsc_id_endprolog = 502,
    dsc_id_beginfont = 503,
    dsc_id_endfont = 504,
    dsc_id_beginfeature = 505,
    dsc_id_endfeature = 506,
    dsc_id_beginresource = 507,
    dsc_id_endresource = 508,
    dsc_id_beginprocset = 509,
    dsc_id_endprocset = 510,
    dsc_id_beginsetup = 601,
    dsc_id_endsetup = 602,
    dsc_id_feature = 603,
    dsc_id_papercolor = 604,
    dsc_id_paperform = 605,
    dsc_id_paperweight = 606,
    dsc_id_papersize = 607,
    dsc_id_page = 700,
    dsc_id_pagetrailer = 701,
    dsc_id_beginpagesetup = 702,
    dsc_id_endpagesetup = 703,
    dsc_id_pagemedia = 704,
    dsc_id_pageorientation = 705,
    dsc_id_pageboundingbox = 706,
    dsc_id_includefont = 707,
    dsc_id_viewingorientation = 708,
    dsc_id_pagecropbox = 709,
    dsc_id_trailer = 800,
    dsc_id_eof = 900,
};

// Explanations passed to the error callback (severities in dsc_severity).
enum : unsigned {
    dsc_msg_bbox = 0,           // a bounding box without four integers
    dsc_msg_early_trailer = 1,  // %%Trailer far before the end
    dsc_msg_early_eof = 2,      // %%EOF far before the end
    dsc_msg_page_in_trailer = 3,
    dsc_msg_page_ordinal = 4,
    dsc_msg_page_count = 5,
    dsc_msg_eps_no_bbox = 6,
    dsc_msg_eps_pages = 7,
    dsc_msg_no_media = 8,
    dsc_msg_atend = 9,  // atend without parentheses
    dsc_msg_dup_comment = 10,
    dsc_msg_dup_trailer = 11,
    dsc_msg_begin_end = 12,  // %%Begin... without %%End...
    dsc_msg_bad_section = 13,
    dsc_msg_long_line = 14,
    dsc_msg_incorrect_usage = 15,
};
enum : int { dsc_severity_info = 0, dsc_severity_warn = 1, dsc_severity_error = 2 };
// 16 severities, then 0.
extern const int dsc_severity[17];

// Responses of the error callback.
enum : int { dsc_response_ok = 0, dsc_response_cancel = 1, dsc_response_ignore_all = 2 };

// Sections (the record's scan section).
enum : unsigned {
    dsc_section_type = 0,
    dsc_section_comments = 1,
    dsc_section_pre_preview = 2,
    dsc_section_preview = 3,
    dsc_section_pre_defaults = 4,
    dsc_section_defaults = 5,
    dsc_section_pre_prolog = 6,
    dsc_section_prolog = 7,
    dsc_section_pre_setup = 8,
    dsc_section_setup = 9,
    dsc_section_pre_pages = 10,
    dsc_section_pages = 11,
    dsc_section_pre_trailer = 12,
    dsc_section_trailer = 13,
    dsc_section_eof = 14,
};
extern const char *const dsc_scan_section_name[15];

enum : unsigned {
    dsc_preview_none = 0,
    dsc_preview_epsi = 1,
    dsc_preview_tiff = 2,
    dsc_preview_wmf = 3,
    dsc_preview_pict = 4
};
enum : unsigned {
    dsc_data_unknown = 0,
    dsc_data_clean7bit = 1,
    dsc_data_clean8bit = 2,
    dsc_data_binary = 3
};
enum : unsigned {
    dsc_order_unknown = 0,
    dsc_order_ascend = 1,
    dsc_order_descend = 2,
    dsc_order_special = 3
};
enum : unsigned {
    dsc_orient_unknown = 0,
    dsc_orient_portrait = 1,
    dsc_orient_landscape = 2,
    dsc_orient_upside_down = 3,
    dsc_orient_seascape = 4
};
enum : unsigned { dsc_colour_unknown = 0, dsc_colour_process = 1, dsc_colour_custom = 2 };
enum : unsigned { dsc_custom_unknown = 0, dsc_custom_rgb = 1, dsc_custom_cmyk = 2 };

struct dsc_bbox {
    int llx, lly, urx, ury;
};
struct dsc_float_bbox {
    float fllx, flly, furx, fury;
};
struct dsc_ctm {
    float xx, xy, yx, yy;
};

struct dsc_media {
    const char *name;
    float width, height;  // points
    float weight;         // grams per square metre
    const char *colour;
    const char *type;
    dsc_bbox *mediabox;  // never set from comments
};
// Built-in media, searched case-insensitively by name; ended by a null name.
extern const dsc_media dsc_known_media[];

struct dsc_page_entry {
    int ordinal;
    const char *label;
    dsc_offset begin, end;
    unsigned orientation;
    const dsc_media *media;
    dsc_bbox *bbox;
    dsc_ctm *viewing_orientation;
    dsc_float_bbox *crop_box;
};

// The binary header of a DOS EPS file (little-endian in the file).
struct dsc_dos_eps {
    uint32_t ps_begin, ps_length;
    uint32_t wmf_begin, wmf_length;
    uint32_t tiff_begin, tiff_length;
    uint16_t checksum;
};

// Fork ranges of a Macintosh binary wrapper.
struct dsc_mac_binary {
    uint32_t data_begin, data_length;
    uint32_t resource_begin, resource_length;
};

// One DCS plate; begin and end are 0 unless the plate lies inside this file.
struct dsc_plate {
    const char *colourname, *filetype, *location, *filename;
    dsc_offset begin, end;
    dsc_plate *next;
};

struct dsc_colour {
    const char *name;
    unsigned type;    // dsc_colour_*
    unsigned custom;  // dsc_custom_*
    float red, green, blue;
    float cyan, magenta, yellow, black;
    dsc_colour *next;
};

struct dsc_string_block {
    unsigned index;   // bytes used
    unsigned length;  // capacity
    char *data;
    dsc_string_block *next;
};

struct dsc_document;
typedef void *(*dsc_memalloc_t)(std::size_t size, void *closure);
typedef void (*dsc_memfree_t)(void *ptr, void *closure);
typedef void (*dsc_debug_print_t)(void *caller_data, const char *text);
// Returns one of the dsc_response_ codes.
typedef int (*dsc_error_fn_t)(void *caller_data, dsc_document *dsc, unsigned explanation,
                              const char *line, unsigned line_len);

inline constexpr unsigned dsc_data_size = 8192;
inline constexpr unsigned dsc_line_length = 255;
inline constexpr unsigned dsc_string_block_size = 4096;
inline constexpr unsigned dsc_page_chunk = 128;

struct dsc_document {
    // Public values.
    bool dsc;    // the first line begins "%!PS-Adobe"
    bool ctrld;  // the data began with Ctrl-D
    bool pjl;    // the data began with the PJL universal exit
    bool epsf;   // the first line names EPSF-
    bool pdf;    // the data begins %PDF-
    unsigned preview;
    const char *dsc_version;
    unsigned language_level;
    unsigned document_data;
    dsc_offset begincomments, endcomments;
    dsc_offset beginpreview, endpreview;
    dsc_offset begindefaults, enddefaults;
    dsc_offset beginprolog, endprolog;
    dsc_offset beginsetup, endsetup;
    dsc_offset begintrailer, endtrailer;
    dsc_page_entry *page;
    unsigned page_count;
    unsigned page_pages;  // declared by %%Pages:
    unsigned page_order;
    unsigned page_orientation;
    dsc_ctm *viewing_orientation;
    unsigned media_count;
    dsc_media **media;
    const dsc_media *page_media;
    dsc_bbox *bbox;
    dsc_bbox *page_bbox;
    dsc_dos_eps *doseps;
    const char *dsc_title;
    const char *dsc_creator;
    const char *dsc_date;
    const char *dsc_for;
    unsigned max_error;
    const int *severity;
    void *caller_data;
    int id;
    unsigned scan_section;
    dsc_offset doseps_end;  // end of the PostScript part inside a wrapper, or 0
    unsigned page_chunk_length;
    dsc_offset file_length;
    int skip_document;
    int skip_bytes;
    int skip_lines;
    bool skip_pjl;
    int begin_font_count, begin_feature_count, begin_resource_count, begin_procset_count;

    // Input buffer and line state.
    char data[dsc_data_size];
    unsigned data_length, data_index;
    dsc_offset data_offset;
    bool eof;
    char *line;
    unsigned line_length;
    bool eol;  // the current line ended with an end-of-line
    bool last_cr;
    unsigned line_count;
    bool long_line;
    char last_line[dsc_line_length + 1];
    unsigned list_position;  // next position of a %%DocumentPaper... list
    bool wrapper_seen;       // a binary wrapper header has been read

    dsc_string_block *string_head, *string;
    dsc_memalloc_t memalloc;
    dsc_memfree_t memfree;
    void *mem_closure_data;
    dsc_debug_print_t debug_print_fn;
    dsc_error_fn_t dsc_error_fn;

    dsc_float_bbox *hires_bbox;
    dsc_float_bbox *crop_box;
    dsc_plate *dcs2;
    dsc_colour *colours;
    int ref_count;
    dsc_mac_binary *macbin;
};

// A new record with malloc and free as its allocator; NULL when out of memory.
dsc_document *dsc_init(void *caller_data);
dsc_document *dsc_new(void *caller_data);
// A new record whose every allocation goes through memalloc and memfree.
dsc_document *dsc_init_with_alloc(void *caller_data, dsc_memalloc_t memalloc, dsc_memfree_t memfree,
                                  void *closure_data);
// A new record allocating from mem.
dsc_document *dsc_init_with_memory(void *caller_data, qm_memory_s *mem);

int dsc_ref(dsc_document *dsc);
// Frees the record when the count reaches 0; -1 when it was already 0 or less.
int dsc_unref(dsc_document *dsc);
void dsc_free(dsc_document *dsc);
// Clears everything but the callbacks, caller data and reference count.
void dsc_reset(dsc_document *dsc);

void dsc_set_error_function(dsc_document *dsc, dsc_error_fn_t fn);
void dsc_set_debug_function(dsc_document *dsc, dsc_debug_print_t fn);
// The document's length when the caller knows it; scanning stops there.
void dsc_set_length(dsc_document *dsc, dsc_offset len);
int dsc_set_page_bbox(dsc_document *dsc, unsigned page_number, int llx, int lly, int urx, int ury);
int dsc_add_page(dsc_document *dsc, int ordinal, const char *label);
int dsc_add_media(dsc_document *dsc, const dsc_media *media);
// The file name of the n-th (from 1) plate kept in a separate local EPS file.
const char *dsc_find_platefile(dsc_document *dsc, int n);
int dsc_stricmp(const char *s, const char *t);

// Feeds data; a length of 0 signals the end of the data.
int dsc_scan_data(dsc_document *dsc, const char *data, unsigned len);
// Repairs the record after the last data: 0, 1 (not DSC) or -1 (no memory).
int dsc_fixup(dsc_document *dsc);
