// The PDF writer device (duzudide): a writer-base device (vector/psdf.h)
// that builds the document as cos objects (pdfout/cos.h) and writes a PDF
// file. Page contents go straight to the output; resources and other
// indirect objects go to the separate-objects scratch file, stream data to
// the stream-data scratch file and object offsets to the cross-reference
// scratch file; the close appends the separate objects and writes the page
// tree, the catalog, the cross-reference table and the trailer.
//
// Layers, each in its own file: values, names, strings, filters and
// functions (pdf_values.cpp); indirect objects, resources, content-stream
// contexts, substreams and asides (pdf_objects.cpp); open, pages and close
// (pdf_document.cpp); parameters (pdf_params.cpp); paths, clips, fills and
// strokes (pdf_draw.cpp); the viewer state, ExtGState and colour setting
// (pdf_gstate.cpp); colour spaces (pdf_colorspace.cpp) and CIE spaces as ICC
// profiles (pdf_cie_icc.cpp); the image writer, images, bitmaps and bitmap
// glyphs (pdf_image.h); tiling patterns (pdf_pattern.cpp), shading patterns
// (pdf_shading.cpp) and transparency (pdf_transparency.cpp).
//
// What they write:
// - Indirect objects carry 64-bit offsets; resources hang on hashed chains
//   and are merged with an equal one written before by their MD5 digests.
//   Paths and clips are mirrored in q/Q; the viewer state is written as
//   ExtGState resources.
// - Halftones: screens with the predefined spot functions by name, colour
//   screens, halftone dictionaries from the component records the installed
//   halftone keeps, threshold arrays (pdf_halftone.cpp).
// - pdfmarks over named objects in namespaces (pdf_mark.h); RC4 encryption
//   of every string and stream of an object (pdf_encrypt.h); the XMP packet
//   (pdf_metadata.h).
// - Sampled images inline or as image XObjects through the image writer,
//   on the writer base's image filter chains (vector/psdf_image.h). Masked
//   images become /Mask and /SMask; below 1.3 they go through the
//   masked-image converter (pdf_masked.h) or become stencils painted in a
//   Pattern of the image. Bitmaps are written as images, glyph bitmaps as
//   Type 3 bitmap fonts (pdf_chars.cpp); CIE spaces as ICCBased with
//   synthesised profiles.
// - Tiling patterns captured as Pattern streams or made from tiles, shading
//   patterns, and transparency groups and soft masks from the compositor's
//   requests (pdf_pattern.h).
// - ps2write (pdf_ps2write.cpp) is the same writer for a PostScript reader:
//   DSC or plain heads (their comment lines from vector/psdsc.h) carrying
//   the reader procset pdfout/opdfread.ps, which tools/make_procsets.py
//   turns into a compiled-in line array.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/platform_files.h"
#include "function/function.h"
#include "pdfout/cos.h"
#include "vector/psdf.h"

struct qm_function_s;
struct qx_transfer_map;

// ---- Resources ------------------------------------------------------------------

enum pdf_resource_type_t : int {
    resourceColorSpace = 0,
    resourceExtGState = 1,
    resourcePattern = 2,
    resourceShading = 3,
    resourceXObject = 4,
    resourceOther = 5,
    resourceFont = 6,
    resourceCharProc = 7,
    resourceCIDFont = 8,
    resourceCMap = 9,
    resourceFontDescriptor = 10,
    resourceGroup = 11,
    resourceSoftMaskDict = 12,
    resourceFunction = 13,
    resourcePage = 14,
    NUM_RESOURCE_TYPES = 15,
    resourceEncoding = 16,
    resourceCIDSystemInfo = 17,
    resourceHalftone = 18,
    resourceLength = 19,
    resourceStream = 20,
    resourceOutline = 21,
    resourceArticle = 22,
    resourceDests = 23,
    resourceLabels = 24,
    resourceThread = 25,
    resourceCatalog = 26,
    resourceEncrypt = 27,
    resourcePagesTree = 28,
    resourceMetadata = 29,
    resourceICC = 30,
    resourceAnnotation = 31,
    resourceNone = 32,  // data streams: no comment
};
inline constexpr int NUM_RESOURCE_CHAINS = 16;

struct pdf_resource_t {
    pdf_resource_t *next;
    pdf_resource_t *prev;  // the list of every resource, newest first
    unsigned long rid;     // the graphics library's identifier, or 0
    bool named;
    bool global;
    char rname[13];
    uint32_t where_used;
    cos_object_t *object;
    // Colour spaces: the serialised form of the library's space and, for a
    // space converted from CIE, the ranges of its components.
    byte *serialized;
    uint serialized_size;
    float *ranges;
    // Image XObjects: the width, the rows declared and the rows received.
    // Glyph procedures of bitmap fonts: the glyph's x and y offsets and its
    // code in the font.
    int width, height, data_height;
    pdf_resource_t *font;  // glyph procedures: the bitmap font holding them
    double char_width;     // glyph procedures: the glyph's advance
    // Patterns: the equal earlier Pattern that replaces this one, or none.
    pdf_resource_t *substitute;
};

// Content contexts.
enum pdf_context_t : int {
    PDF_IN_NONE = 0,
    PDF_IN_STREAM = 1,
    PDF_IN_TEXT = 2,
    PDF_IN_STRING = 3,
};

// ProcSet bits.
enum : int { ImageB = 1, ImageC = 2, ImageI = 4, Text = 8 };

// ---- Scratch files and pages ----------------------------------------------------

struct pdf_temp_file_t {
    char file_name[qp_file_name_max];
    FILE *file;
    stream *strm;
    byte *strm_buf;
    stream *save_strm;  // the current stream while an object is written here
};

// The offset of one object: where its "obj" line begins, in the output or in
// the separate-objects file; unwritten objects have neither. Kept in 64 bits
// so that documents beyond 2 GiB keep their offsets.
struct pdf_xref_entry_t {
    int64_t position;
    int64_t where;  // 0 not written, 1 the output, 2 the separate-objects file
};

struct pdf_text_rotation_t {
    long counts[5];
    int Rotate;
};

struct pdf_dsc_info_t {
    int orientation;
    int viewing_orientation;
    double bounding_box[4];
};

struct pdf_page_t {
    cos_dict_t *Page;
    double MediaBox_x, MediaBox_y;
    int procsets;
    long contents_id;
    long resource_ids[resourceFont + 1];
    long group_id;
    cos_array_t *Annots;
    pdf_text_rotation_t text_rotation;
    pdf_dsc_info_t dsc_info;
    bool NumCopies_set;
    int NumCopies;
};

// ---- The viewer state -------------------------------------------------------------

struct pdf_viewer_state {
    int transfer_not_identity;
    unsigned long transfer_ids[4];
    float opacity_alpha, shape_alpha;
    int blend_mode;
    unsigned long halftone_id;
    unsigned long black_generation_id, undercolor_removal_id;
    int overprint_mode;
    float smoothness;
    float flatness;
    bool text_knockout;
    bool fill_overprint, stroke_overprint, stroke_adjust;
    bool fill_used_process_color, stroke_used_process_color;
    qx_hld_saved_color saved_fill_color, saved_stroke_color;
    qx_vector_state line_state;
    float dash_pattern[qx_vector_max_dash];
    unsigned long soft_mask_id;
};
inline constexpr int PDF_MAX_VIEWER_STATES = 11;

// One entry of the substream stack (forms, patterns, groups, glyph procedures).
struct pdf_substream_save {
    pdf_context_t context;
    qx_clip_path *clip_path;
    unsigned long clip_path_id;
    int vgstack_bottom;
    stream *strm;
    int procsets;
    cos_dict_t *substream_Resources;
    bool skip_colors;
    pdf_resource_t *accumulating_substream_resource;
    uint32_t used_mask;
};
inline constexpr int PDF_SUBSTREAM_STACK = 11;

// An open aside: the resource whose stream receives what is written, the
// stream that was current before and the head of the aside's filters.
struct pdf_aside_t {
    pdf_resource_t *pres;
    stream *save_strm;
    stream *head;
    int rtype;
};
inline constexpr int PDF_MAX_ASIDES = PDF_SUBSTREAM_STACK + 4;

// The process colour models.
enum : int { pdf_pcm_gray = 0, pdf_pcm_rgb, pdf_pcm_cmyk, pdf_pcm_devicen };

// The ColorConversionStrategy values (psdf_params.cpp's order).
enum : int {
    ccs_LeaveColorUnchanged = 0,
    ccs_UseDeviceDependentColor,
    ccs_UseDeviceIndependentColor,
    ccs_UseDeviceIndependentColorForImages,
    ccs_sRGB,
    ccs_CMYK,
    ccs_Gray,
};

// ---- pdfmark structures ----------------------------------------------------------

inline constexpr int PDF_MAX_OUTLINE_DEPTH = 32;
struct pdf_outline_node_t {
    long id, parent_id, prev_id, first_id, last_id;
    int count;
    cos_dict_t *action;  // the entries, or none
};
struct pdf_outline_level_t {
    pdf_outline_node_t first, last;
    int left;  // entries still expected at this level
};
struct pdf_bead_t {
    long id, article_id, prev_id, next_id, page_id;
    double rect[4];
};
struct pdf_article_t {
    pdf_article_t *next;
    cos_dict_t *contents;  // the thread's information; its number is the thread's
    pdf_bead_t first, last;
};

// ---- The device record -------------------------------------------------------------

struct pdf_string_param {
    byte *data;  // owned by the device, or none
    uint size;
};

struct qx_device_pdf : qx_device_psdf {
    // Prototype settings and parameters.
    bool is_ps2write;
    double CompatibilityLevel;
    int EndPage, StartPage;
    bool Optimize, ParseDSCCommentsForDocInfo, ParseDSCComments, EmitDSCWarnings, CreateJobTicket,
        PreserveEPSInfo, AutoPositionEPSFiles, PreserveCopyPage, UsePrologue;
    int OffOptimizations;
    qm_param_float_array PDFXTrimBoxToMediaBoxOffset, PDFXBleedBoxToTrimBoxOffset;
    bool PDFXSetBleedBoxToMediaBox;
    bool ReAssignCharacters, ReEncodeCharacters;
    long FirstObjectNumber;
    bool CompressFonts, PrintStatistics;
    qm_param_string DocumentUUID, InstanceUUID;
    int DocumentTimeSeq;
    bool ForOPDFRead;
    qm_param_string OPDFReadProcsetPath;
    bool CompressEntireFile, ResourcesBeforeUsage, HavePDFWidths, HaveStrokeColor, ProduceDSC,
        HaveTransparency, PatternImagemask, PDFX, PDFA, AbortPDFAX;
    int MaxClipPathSize, MaxViewerMemorySize, MaxShadingBitmapSize;
    long MaxInlineImageSize;
    qm_param_int_array DSCEncodingToUnicode;
    qm_param_string OwnerPassword, UserPassword;
    int KeyLength, Permissions, EncryptionR;
    qm_param_string NoEncrypt;
    bool EncryptMetadata, ComputeDocumentDigest;
    bool is_EPS;
    pdf_dsc_info_t doc_dsc_info, page_dsc_info;
    bool SetPageSize, RotatePages, FitPages, CenterPages, DoNumCopies, PreserveSeparation,
        PreserveDeviceN;
    int PDFACompatibilityPolicy;
    bool DetectDuplicateImages, AllowIncrementalCFF, HighLevelDevice, WantsToUnicode,
        AllowPSRepeatFunctions, IsDistiller, PreserveSMask, PreserveTrMode, HaveTrueTypes_param,
        HaveCIDSystem_param;
    int pcm_index;           // the process colour model
    bool CompressPages_now;  // the compression of the content stream being written

    // Files and streams.
    qm_memory_t *pdf_memory;
    stream *out_strm;  // the output file's stream (the bottom of the output)
    pdf_temp_file_t xref, asides, streams, pictures;
    stream *compression_strm, *a85_strm;  // the content stream's filters, or none

    // Numbering and document objects.
    long next_id;
    cos_dict_t *Catalog, *Info, *Pages;
    long outlines_id;
    int next_page;
    long contents_id;
    pdf_context_t context;
    long contents_length_id;
    int64_t contents_pos;
    int procsets;
    pdf_text_rotation_t text_rotation;
    pdf_page_t *pages;
    int num_pages;
    uint32_t used_mask;
    pdf_resource_t *resources[NUM_RESOURCE_TYPES][NUM_RESOURCE_CHAINS];
    pdf_resource_t *last_resource;
    pdf_resource_t *cs_Patterns[5];
    cos_dict_t *global_named_objects, *local_named_objects;
    byte fileID[16];
    long uuid_time[2];

    // Graphics: the ExtGState part of the viewer state as written (line
    // state, flatness and saved colours are the vector base's).
    pdf_viewer_state vg;
    pdf_viewer_state vg_initial;
    bool vg_initial_set;
    pdf_viewer_state vgstack[PDF_MAX_VIEWER_STATES];
    int vgstack_depth;
    int vgstack_bottom;
    qx_clip_path *clip_path;  // a copy of the clip written last, or none
    float flatness;           // as written (the viewer state's copy)
    bool skip_colors;
    int halftone_phase[2];
    unsigned long soft_mask_id;

    // Substreams and asides.
    pdf_substream_save *sbstack;
    int sbstack_size;
    int sbstack_depth;
    cos_dict_t *substream_Resources;
    pdf_resource_t *accumulating_substream_resource;
    pdf_aside_t aside_stack[PDF_MAX_ASIDES];
    int aside_depth;
    bool page_opened;  // a page's content stream was ever opened

    // Patterns, shadings and transparency (pdfout/pdf_pattern.h).
    int group_depth;  // transparency groups open, page and image groups included
    pdf_resource_t *pres_soft_mask_dict;  // the soft mask between its begin and end
    int smask_consumed_depth;             // the group depth whose group took the soft mask, or 0
    bool image_with_SMask;                // the group being begun surrounds an image with an SMask
    int patterns_substituted;             // Pattern resources replaced by an equal one
    int last_pattern_drop_page;
    long qqQQ_written_for;  // the content stream (its object) "q q Q Q" was written in, or 0

    // Images (pdf_image.h): the stream under every image writer's filters,
    // which takes nothing (the data goes to cos streams), or none yet.
    stream *image_sink;
    // Masked images: the object number of the finished mask or soft mask the
    // next image refers to (0 none), whether it is a soft mask, whether the
    // image is only referred to and not drawn, and the mask's rows received
    // per row declared and placement, handed from the mask to its image.
    long image_mask_id;
    bool image_mask_is_SMask;
    bool image_mask_skip;
    double image_mask_scale;
    qm_matrix converting_image_matrix;
    // Text: the show enumerator while text is shown (glyph bitmaps become
    // glyphs of Type 3 bitmap fonts) and the bitmap font being filled.
    struct qm_text_enum_t *text_enum;
    struct pdf_bitmap_font_t *open_bitmap_font;
    struct pdf_bitmap_font_t *bitmap_fonts;  // every bitmap font of the document
    // The document's glyphs by their bits, offsets, width and text, and by
    // the bitmap ids they were shown with: a glyph the character cache
    // renders again (with a new id) is shown with the char proc it has.
    struct pdf_glyph_index_t *glyph_index;
    // The glyphs shown since the last other content: one text object whose
    // current TJ array is collected here. The object ends ("ET") when
    // anything else is written to the content (pdf_open_contents) or the
    // colour changes; a glyph of another font, matrix or line ends the array
    // and starts the next one in the same object (Tf, Td or Tm).
    struct pdf_text_run_t {
        const pdf_resource_t *font;  // the run's font; none: no run
        stream *strm;                // the content stream the run belongs to
        qx_color_index color;        // the fill colour of its glyphs
        qx_color_index glyph_color;  // the colour of the glyph being shown
                                     // (no colour: a pattern)
        float xx, xy, yx, yy;        // the text matrix's linear part
        double x, y;                 // the pen after the run's last glyph
        double lx, ly;               // the origin of the text line matrix
        int len;
        char buf[1000];  // from "BT" (or the run's Tf, Td or Tm
                         // inside the text object) to the last
                         // string of the array
    } text_run;

    // ps2write: the bytes of head and procsets before the PDF-like body
    // (offsets count from there), and the file's stream below the encoders
    // while the whole file is compressed.
    int64_t OPDFRead_procset_length;
    stream *OPDFRead_bottom_strm;

    // pdfmark document structures (pdf_mark.h).
    cos_array_t *NI_stack;         // the named objects of the next images
    cos_array_t *Namespace_stack;  // pairs of local dictionary and NI stack
    pdf_outline_level_t outline_levels[PDF_MAX_OUTLINE_DEPTH];
    int outline_depth, closed_outline_depth, outlines_open;
    pdf_article_t *articles;
    cos_dict_t *Dests;
    cos_array_t *PageLabels;
    int PageLabels_current_page;
    cos_dict_t *PageLabels_current_label;
    byte *objname;  // the object name of the form BP began
    uint objname_size;
    int max_referred_page;

    // Encryption and metadata (pdf_encrypt.cpp, pdf_metadata.cpp).
    byte EncryptionO[32], EncryptionU[32], EncryptionKey[16];
    int EncryptionV;         // 0: not encrypted
    int EncryptionKeyBits;   // the key length and revision in use (the
    int EncryptionRevision;  // parameters keep what was asked)
    // The pass-through digest of everything written to the output, in
    // front of the output file's stream from open to close; the metadata's
    // UUIDs take their node from it.
    stream *digest_strm;
    // Images known by their samples before they are compressed
    // (pdf_image.cpp): a digest of the samples and of the set-up, and the
    // object number of the XObject the image became; the oldest is
    // replaced. The generation counts the parameter changes, which can
    // change what equal samples are encoded to.
    struct pdf_raw_image_t {
        byte key[16];
        long id;
    } raw_images[32];
    int raw_images_next;
    unsigned long params_generation;
};

inline qx_device_pdf *pdfdev(qx_device *dev) { return static_cast<qx_device_pdf *>(dev); }
inline qx_device_pdf *pdfdev(qx_device_vector *dev) { return static_cast<qx_device_pdf *>(dev); }

// Output for the PostScript reader with DSC comments.
inline bool pdf_dsc_mode(const qx_device_pdf *pdev)
{
    return pdev->ForOPDFRead && pdev->ProduceDSC;
}

// The floor of the substream depth: 1 with page contents as substreams.
inline int pdf_page_level(const qx_device_pdf *pdev) { return pdev->ResourcesBeforeUsage ? 1 : 0; }

extern const char *const pdf_resource_type_names[];

// ---- Values, names, strings, filters, functions (pdf_values.cpp) --------------------
int pdf_write_value(qx_device_pdf *pdev, const byte *vstr, uint size, long object_id);
int pdf_put_name(qx_device_pdf *pdev, const byte *nstr, uint size);
int pdf_put_name_chars(qx_device_pdf *pdev, const byte *nstr, uint size);
void pdf_put_name_chars_1_2(stream *s, const byte *nstr, uint size);
int pdf_put_string(qx_device_pdf *pdev, const byte *str, uint size);
int pdf_put_composite(qx_device_pdf *pdev, const byte *vstr, uint size, long object_id);
void pdf_put_matrix(qx_device_pdf *pdev, const char *before, const qm_matrix *pmat,
                    const char *after);
// Adds the compression filter (Flate, or LZW below 1.3) to a binary writer.
int pdf_flate_binary(qx_device_pdf *pdev, psdf_binary_writer *pbw);
int pdf_function(qx_device_pdf *pdev, const qm_function_s *pfn, cos_value_t *pvalue);
int pdf_function_scaled(qx_device_pdf *pdev, const qm_function_s *pfn, const qm_range *pranges,
                        cos_value_t *pvalue);
int pdf_write_function(qx_device_pdf *pdev, const qm_function_s *pfn, long *pid);
int pdf_write_font_bbox(qx_device_pdf *pdev, const qm_int_rect *pbox);

// ---- Objects, resources, contexts, substreams (pdf_objects.cpp) ----------------------
// The output position; in the separate-objects file its position there.
int64_t pdf_stell(qx_device_pdf *pdev);
bool pdf_in_separate(const qx_device_pdf *pdev);
long pdf_next_id(qx_device_pdf *pdev);
long pdf_obj_ref(qx_device_pdf *pdev);
long pdf_obj_forward_ref(qx_device_pdf *pdev);
long pdf_open_obj(qx_device_pdf *pdev, long id, int type);
long pdf_begin_obj(qx_device_pdf *pdev, int type);
int pdf_end_obj(qx_device_pdf *pdev, int type);
long pdf_open_separate(qx_device_pdf *pdev, long id, int type);
long pdf_begin_separate(qx_device_pdf *pdev, int type);
int pdf_end_separate(qx_device_pdf *pdev, int type);
int pdf_copy_data(stream *s, FILE *file, int64_t count);
int pdf_alloc_aside(qx_device_pdf *pdev, pdf_resource_t **plist, pdf_resource_t **ppres, long id);
int pdf_alloc_resource(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres,
                       long id);
int pdf_begin_aside(qx_device_pdf *pdev, pdf_resource_t **plist, pdf_resource_t **ppres, int rtype);
int pdf_begin_resource_body(qx_device_pdf *pdev, int rtype, unsigned long rid,
                            pdf_resource_t **ppres);
int pdf_begin_resource(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres);
int pdf_end_resource(qx_device_pdf *pdev, int rtype);
int pdf_end_aside(qx_device_pdf *pdev, int rtype);
inline long pdf_resource_id(const pdf_resource_t *pres) { return pres->object->id; }
void pdf_reserve_object_id(qx_device_pdf *pdev, pdf_resource_t *pres, long id);
pdf_resource_t *pdf_find_resource_by_qm_id(qx_device_pdf *pdev, int rtype, unsigned long rid);
pdf_resource_t *pdf_find_resource_by_resource_id(qx_device_pdf *pdev, int rtype, long id);
typedef int (*pdf_resource_check_t)(qx_device_pdf *pdev, pdf_resource_t *pres0,
                                    pdf_resource_t *pres1);
int pdf_find_same_resource(qx_device_pdf *pdev, int rtype, pdf_resource_t **ppres,
                           pdf_resource_check_t eq);
int pdf_substitute_resource(qx_device_pdf *pdev, pdf_resource_t **ppres, int rtype,
                            pdf_resource_check_t eq, bool write);
void pdf_cancel_resource(qx_device_pdf *pdev, pdf_resource_t *pres, int rtype);
void pdf_forget_resource(qx_device_pdf *pdev, pdf_resource_t *pres, int rtype);
int pdf_write_resource_objects(qx_device_pdf *pdev, int rtype);
int pdf_free_resource_objects(qx_device_pdf *pdev, int rtype);
int pdf_write_and_free_all_resource_objects(qx_device_pdf *pdev);
void pdf_reverse_resource_chain(qx_device_pdf *pdev, int rtype);
void pdf_print_resource_statistics(qx_device_pdf *pdev);
int pdf_open_contents(qx_device_pdf *pdev, pdf_context_t context);
int pdf_close_contents(qx_device_pdf *pdev, bool last);
int pdf_unclip(qx_device_pdf *pdev);
// Resource dictionaries of substreams and the page.
int pdf_add_resource(qx_device_pdf *pdev, cos_dict_t *pcd, const char *key, pdf_resource_t *pres);
int pdf_add_procsets(cos_dict_t *pcd, int procsets);
int pdf_finish_resources(qx_device_pdf *pdev, int rtype,
                         int (*finish_proc)(qx_device_pdf *, pdf_resource_t *));
int pdf_enter_substream(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres,
                        bool reserve_id, bool compress);
int pdf_exit_substream(qx_device_pdf *pdev);
// Options of data streams and asides.
enum : int {
    DATA_STREAM_BINARY = 1,
    DATA_STREAM_COMPRESS = 2,
    DATA_STREAM_NOLENGTH = 4,
    DATA_STREAM_ENCRYPT = 8,
};
int pdf_open_aside(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres,
                   bool reserve_id, int options);
int pdf_close_aside(qx_device_pdf *pdev);

// ---- The document (pdf_document.cpp) --------------------------------------------------
int pdf_open_document(qx_device_pdf *pdev);
int pdf_open_page(qx_device_pdf *pdev, pdf_context_t context);
int pdf_close_page(qx_device_pdf *pdev, int num_copies);
long pdf_page_id(qx_device_pdf *pdev, int page_num);
pdf_page_t *pdf_current_page(qx_device_pdf *pdev);
cos_dict_t *pdf_current_page_dict(qx_device_pdf *pdev);
void pdf_reset_page(qx_device_pdf *pdev);
int pdf_initialize_ids(qx_device_pdf *pdev);
bool pdf_ferror(qx_device_pdf *pdev);
void pdf_reset_text(qx_device_pdf *pdev);
// Writes the pending text run (pdf_text_run_t) to its content stream and
// ends its text object; 0 or an error.
int pdf_flush_text_run(qx_device_pdf *pdev);
// Forgets the glyphs the writer has written (their char procs or fonts are
// being dropped): later glyphs get char procs of their own.
void pdf_forget_glyphs(qx_device_pdf *pdev);
// Brings the dictionaries of the bitmap fonts up to their glyphs, before
// fonts are written; 0 or an error.
int pdf_update_bitmap_fonts(qx_device_pdf *pdev);
// At the document's end: writes the ToUnicode maps of its bitmap fonts and
// forgets the fonts and the glyph index; 0 or an error.
int pdf_close_text_document(qx_device_pdf *pdev);
int pdf_dominant_rotation(const pdf_text_rotation_t *ptr);
qx_proc_close_device pdf_close;

// ---- Parameters (pdf_params.cpp) --------------------------------------------------------
qx_proc_get_params qdev_pdf_get_params;
qx_proc_put_params qdev_pdf_put_params;
void pdf_set_process_color_model(qx_device_pdf *pdev, int index);
void pdf_release_params(qx_device_pdf *pdev);

// ---- Drawing (pdf_draw.cpp) -------------------------------------------------------------
extern const qx_vector_procs pdf_vector_procs;
qx_proc_fill_path qdev_pdf_fill_path;
qx_proc_stroke_path qdev_pdf_stroke_path;
qx_proc_fill_rectangle qdev_pdf_fill_rectangle;
qx_proc_fill_rectangle_hl_color qdev_pdf_fill_rectangle_hl_color;
qx_proc_fillpage qdev_pdf_fillpage;
int pdf_put_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath);
bool pdf_must_put_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath);
int pdf_remember_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath);
bool pdf_is_same_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath);
int pdf_setfillcolor(qx_device_vector *vdev, const qm_imager_state *pis,
                     const qx_device_color *pdc);
int pdf_setstrokecolor(qx_device_vector *vdev, const qm_imager_state *pis,
                       const qx_device_color *pdc);

// ---- The viewer state and ExtGState (pdf_gstate.cpp) -------------------------------------
int pdf_save_viewer_state(qx_device_pdf *pdev, stream *s);
int pdf_restore_viewer_state(qx_device_pdf *pdev, stream *s);
void pdf_viewer_state_from_imager_state(qx_device_pdf *pdev, const qm_imager_state *pis,
                                        const qx_device_color *pdevc);
int pdf_prepare_initial_viewer_state(qx_device_pdf *pdev, const qm_imager_state *pis);
void pdf_reset_graphics(qx_device_pdf *pdev);
void pdf_set_initial_color(qx_device_pdf *pdev, qx_hld_saved_color *saved_fill_color,
                           qx_hld_saved_color *saved_stroke_color, bool *fill_used_process_color,
                           bool *stroke_used_process_color);
int pdf_prepare_fill(qx_device_pdf *pdev, const qm_imager_state *pis);
int pdf_prepare_stroke(qx_device_pdf *pdev, const qm_imager_state *pis);
int pdf_prepare_image(qx_device_pdf *pdev, const qm_imager_state *pis);
// Colour command sets: setgray, setrgbcolor, setcmykcolor, setcolorspace,
// setcolor, setcolorn.
struct psdf_set_color_commands_full_t {
    const char *setgray, *setrgbcolor, *setcmykcolor, *setcolorspace, *setcolor, *setcolorn;
};
extern const psdf_set_color_commands_full_t psdf_set_fill_color_commands,
    psdf_set_stroke_color_commands;
int pdf_set_drawing_color(qx_device_pdf *pdev, const qm_imager_state *pis,
                          const qx_device_color *pdc, qx_hld_saved_color *psc,
                          bool *used_process_color, const psdf_set_color_commands_full_t *ppscc);
int pdf_set_pure_color(qx_device_pdf *pdev, qx_color_index color, qx_hld_saved_color *psc,
                       bool *used_process_color, const psdf_set_color_commands_full_t *ppscc);
int pdf_reset_color(qx_device_pdf *pdev, const qm_imager_state *pis, const qx_device_color *pdc,
                    qx_hld_saved_color *psc, bool *used_process_color,
                    const psdf_set_color_commands_full_t *ppscc);
int pdf_write_transfer_map(qx_device_pdf *pdev, const qx_transfer_map *map, int range0,
                           bool check_identity, const char *key, char *ids, uint ids_size);
int pdf_string_to_cos_name(qx_device_pdf *pdev, const byte *str, uint len, cos_value_t *pvalue);
// Writes the imager state's halftone as an object; *pid 0 when none is written.
int pdf_write_halftone(qx_device_pdf *pdev, const qm_imager_state *pis, long *pid);

// ---- Colour spaces (pdf_colorspace.cpp) --------------------------------------------------
struct pdf_color_space_names_t {
    const char *DeviceCMYK, *DeviceGray, *DeviceRGB, *Indexed;
};
extern const pdf_color_space_names_t pdf_color_space_names, pdf_color_space_names_short;
int pdf_color_space_named(qx_device_pdf *pdev, cos_value_t *pvalue, const float **ppranges,
                          const qm_color_space *pcs, const pdf_color_space_names_t *pcsn,
                          bool by_name, const byte *res_name, int name_length);
int pdf_cs_Pattern_colored(qx_device_pdf *pdev, cos_value_t *pvalue);
int pdf_cs_Pattern_uncolored(qx_device_pdf *pdev, cos_value_t *pvalue);
void pdf_color_space_procsets(qx_device_pdf *pdev, const qm_color_space *pcs);

// ---- ps2write heads (pdf_ps2write.cpp) -----------------------------------------------------
// The DSC head with the procsets, written at close before the prolog's objects.
int ps2write_dsc_header(qx_device_pdf *pdev, int pages);
// The plain head with the procsets, written when the document opens.
int ps2write_plain_header(qx_device_pdf *pdev);
// The end of plain output: the byte 0x04, then the encoders of a compressed file closed.
int ps2write_close_plain(qx_device_pdf *pdev);
// Puts an encoding filter of the template on *ps; none when memory runs out.
stream *pdf_push_encoder(qx_device_pdf *pdev, stream **ps, const stream_template *templat);
// Writes and frees every resource object but those of type keep (-1: none kept).
int pdf_write_and_free_resource_objects_but(qx_device_pdf *pdev, int keep);
