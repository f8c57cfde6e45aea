// The FreeType font server: opens a FreeType face for each font from its
// data in memory (a serialised Type 1 or CFF font, or a Type 42 font's
// TrueType tables), feeds FreeType the glyph programs one at a time through
// its incremental-loading interface, and answers metrics, monochrome rasters
// and outlines. The only file that speaks to FreeType.
#include <algorithm>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_INCREMENTAL_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SYSTEM_H

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "font/fapi.h"

#ifndef FT_CONFIG_OPTION_INCREMENTAL
#error "FreeType without its incremental glyph-loading interface"
#endif

// FreeType leaves the incremental object to its user.
struct FT_IncrementalRec_ {
    // Set again by load_glyph before each load, so the callbacks work with the font record of the
    // current request and not the one the face was opened with.
    FAPI_font *fapi_font;
    // The shared program buffer, kept from glyph to glyph and replaced only when a longer program
    // arrives; glyph_data_length is its capacity, not the length of the program in it.
    std::uint8_t *glyph_data;
    int glyph_data_length;
    // True from the moment FreeType is given glyph_data until it hands it back. A request that
    // comes in between must get a buffer of its own, or it would overwrite the program still being
    // read.
    bool glyph_data_in_use;
    int metrics_bearing_x, metrics_bearing_y, metrics_advance;
    // The one glyph the replacement metrics below apply to. Components loaded on its behalf have
    // other indices and keep their own metrics.
    int metrics_index;  // -1: none
    fapi_metrics_type metrics_type;
    bool bearing_replaced;  // FreeType took the side bearing given
};

namespace {

struct FF_server {
    // Must stay the first member: srv and qm_freetype_destroy cast the pointers the client holds
    // straight to FF_server.
    FAPI_server fapi;
    FT_Library freetype_library;
    // The copies of the last glyph loaded, one as an outline and one as a bitmap. load_glyph fills
    // them, get_char_outline and get_char_raster read them, and release_copies frees both.
    FT_OutlineGlyph outline_glyph;
    int outline_reduce;  // log2 of the factor the outline copy was made smaller by
    FT_BitmapGlyph bitmap_glyph;
    qm_memory_t *mem;
    FT_Memory ftmemory;
};

struct FF_typeface {
    // One opened face with what has to live as long as it does. FreeType reads font_data and calls
    // through ft_inc_int while the face is open, so both are freed after the face; for a disk font
    // both stay null.
    FT_Face ft_face;
    FT_Matrix transform;
    // The size and resolutions last given to FreeType, kept because load_glyph needs them to turn
    // pixel metrics back into font units.
    FT_F26Dot6 width, height;
    FT_UInt horz_res, vert_res;
    FT_Incremental_InterfaceRec *ft_inc_int;
    std::uint8_t *font_data;
    double em_pixels;  // the requested size: pixels per em at 72 dpi
};

// A disk font's file as FreeType reads it: a stream over the client's
// file, which the client opened after the read check.
struct FF_file_stream {
    // FreeType is given the address of this member, and its descriptor points back at the whole
    // record, so the record must stay in place until ff_stream_close frees it.
    FT_StreamRec rec;
    qm_memory_t *mem;
    void *file;
    long (*read)(void *file, long offset, std::uint8_t *buf, long count);
    void (*close)(void *file);
};

// FreeType calls this in two ways: with a count of 0 it is a seek, where any nonzero answer is a
// failure; otherwise the answer is the number of bytes read. A failed client read (-1) therefore
// becomes 0 bytes, not a huge unsigned count.
unsigned long ff_stream_read(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                             unsigned long count)
{
    auto *fs = static_cast<FF_file_stream *>(stream->descriptor.pointer);
    if (offset > stream->size)
        return count == 0 ? 1 : 0;  // a seek past the end fails
    if (count == 0)
        return 0;
    const long n = fs->read(fs->file, (long)offset, buffer, (long)count);
    return n < 0 ? 0 : (unsigned long)n;
}

// FreeType closes the stream with its face, or when it could not open one.
void ff_stream_close(FT_Stream stream)
{
    auto *fs = static_cast<FF_file_stream *>(stream->descriptor.pointer);
    if (fs == nullptr)
        return;
    // Cleared before the record is freed, since the stream is itself part of that record and
    // cannot be touched afterwards.
    stream->descriptor.pointer = nullptr;
    fs->close(fs->file);
    qm_free_object(fs->mem, fs, "FF_file_stream");
}

// The linear-design flag keeps the slot's linear advances in font units, which load_glyph hands on
// as escapements without converting them. Embedded bitmaps are refused so that a scalable glyph
// arrives as an outline that can be measured, moved and copied.
constexpr FT_Int32 load_unhinted = FT_LOAD_MONOCHROME | FT_LOAD_LINEAR_DESIGN | FT_LOAD_NO_BITMAP |
                                   FT_LOAD_NO_HINTING;
constexpr FT_Int32 load_hinted = FT_LOAD_MONOCHROME | FT_LOAD_LINEAR_DESIGN | FT_LOAD_NO_BITMAP;

// Only running out of memory keeps its meaning; the other FreeType errors all become unknownerror,
// so code that must tell them apart has to test the FT_Error before calling this.
int ft_to_qm_error(FT_Error e)
{
    if (e == 0)
        return 0;
    return e == FT_Err_Out_Of_Memory ? qm_error_VMerror : qm_error_unknownerror;
}

// Memory for FreeType comes from the non-GC allocator when there is one, because FreeType keeps
// raw pointers to it between calls. Blocks must be freed through the same mapping.
qm_memory_t *non_gc(qm_memory_t *mem) { return mem->non_gc_memory ? mem->non_gc_memory : mem; }

// A request for 0 bytes is raised to 1, so that a null answer can only mean that memory ran out.
void *FF_alloc(FT_Memory memory, long size)
{
    auto *mem = static_cast<qm_memory_t *>(memory->user);
    return qm_alloc_bytes(non_gc(mem), (uint)std::max(size, 1L), "FF_alloc");
}

void FF_free(FT_Memory memory, void *block)
{
    auto *mem = static_cast<qm_memory_t *>(memory->user);
    qm_free_object(non_gc(mem), block, "FF_free");
}

// Grows or shrinks by allocating, copying the smaller of the two sizes and freeing the old block.
// When the allocation fails the old block is left untouched, as FreeType still owns it and will
// free it itself.
void *FF_realloc(FT_Memory memory, long cur_size, long new_size, void *block)
{
    if (cur_size == new_size)
        return block;
    auto *mem = static_cast<qm_memory_t *>(memory->user);
    void *nb = qm_alloc_bytes(non_gc(mem), (uint)std::max(new_size, 1L), "FF_realloc");
    if (nb == nullptr)
        return nullptr;
    if (block != nullptr) {
        std::memcpy(nb, block, (size_t)std::min(cur_size, new_size));
        qm_free_object(non_gc(mem), block, "FF_realloc");
    }
    return nb;
}

qm_memory_t *font_mem(FAPI_font *ff) { return non_gc(ff->memory); }

// ---- Incremental glyph loading --------------------------------------------

FT_Error get_fapi_glyph_data(FT_Incremental a_info, FT_UInt a_index, FT_Data *a_data)
{
    // The client's get_glyph can change char_data and char_data_len, so they are saved here and
    // put back before the program is asked for a second time.
    FAPI_font *ff = a_info->fapi_font;
    const void *saved_char_data = ff->char_data;
    const int saved_len = ff->char_data_len;
    ff->need_decrypt = true;
    if (a_info->glyph_data_in_use) {
        // A component glyph asked for while the outer one is being loaded.
        int length = ff->get_glyph(ff, (int)a_index, nullptr, 0);
        if (length == -1)
            return FT_Err_Invalid_Glyph_Index;
        auto *buf = qm_alloc_bytes(font_mem(ff), (uint)std::max(length, 1), "get_fapi_glyph_data");
        if (buf == nullptr)
            return FT_Err_Out_Of_Memory;
        if (ff->get_glyph(ff, (int)a_index, buf, (unsigned short)length) == -1) {
            qm_free_object(font_mem(ff), buf, "get_fapi_glyph_data");
            return FT_Err_Invalid_Glyph_Index;
        }
        a_data->pointer = buf;
        a_data->length = length;
        return 0;
    }
    // First try with the buffer at hand. The client answers the full length even when the buffer
    // is too short, so a 300-byte program against a 200-byte buffer answers 300 and leads to the
    // reallocation below, while a 150-byte one is ready after this single call.
    int length = ff->get_glyph(ff, (int)a_index, a_info->glyph_data,
                               (unsigned short)a_info->glyph_data_length);
    // This particular error is a signal: for a Type 1 or CFF font load_glyph turns it into the
    // positive answer that marks a glyph procedure. The component case above answers another
    // error, which load_glyph retries instead.
    if (length == -1) {
        ff->char_data = saved_char_data;
        ff->char_data_len = saved_len;
        return FT_Err_Invalid_File_Format;
    }
    if (length > a_info->glyph_data_length) {
        if (a_info->glyph_data != nullptr)
            qm_free_object(font_mem(ff), a_info->glyph_data, "get_fapi_glyph_data");
        a_info->glyph_data = qm_alloc_bytes(font_mem(ff), (uint)length, "get_fapi_glyph_data");
        if (a_info->glyph_data == nullptr) {
            // The capacity must drop to 0 together with the pointer, or the next glyph would be
            // written through a null buffer that seems to have room.
            a_info->glyph_data_length = 0;
            return FT_Err_Out_Of_Memory;
        }
        a_info->glyph_data_length = length;
        ff->char_data = saved_char_data;
        ff->char_data_len = saved_len;
        if (ff->get_glyph(ff, (int)a_index, a_info->glyph_data, (unsigned short)length) == -1)
            return FT_Err_Invalid_File_Format;
    }
    a_data->pointer = a_info->glyph_data;
    a_data->length = length;
    a_info->glyph_data_in_use = true;
    return 0;
}

// The address tells the two kinds of buffer apart: the shared one is only marked free for the next
// glyph, while a component's own block is released.
void free_fapi_glyph_data(FT_Incremental a_info, FT_Data *a_data)
{
    if (a_data->pointer == a_info->glyph_data)
        a_info->glyph_data_in_use = false;
    else
        qm_free_object(font_mem(a_info->fapi_font), const_cast<FT_Byte *>(a_data->pointer),
                       "free_fapi_glyph_data");
}

// FreeType passes in the glyph's own metrics and takes back what is left in a_metrics, so a glyph
// that is not metrics_index keeps them. An added advance builds on the value already there: 500
// with 20 added gives 520, but for a vertical request in a TrueType font it starts from the 0 set
// first.
FT_Error get_fapi_glyph_metrics(FT_Incremental a_info, FT_UInt a_glyph_index, FT_Bool bVertical,
                                FT_Incremental_MetricsRec *a_metrics)
{
    if (bVertical && !a_info->fapi_font->is_type1)
        a_metrics->advance = 0;
    if (a_info->metrics_index == (int)a_glyph_index) {
        switch (a_info->metrics_type) {
        case FAPI_MT_SET_ADVANCE:
            a_metrics->advance = a_info->metrics_advance;
            break;
        case FAPI_MT_SET_ALL:
            // Tells load_glyph that the bearing was really taken, so that it moves a Type 1 or CFF
            // outline to match.
            a_info->bearing_replaced = true;
            a_metrics->bearing_x = a_info->metrics_bearing_x;
            a_metrics->bearing_y = a_info->metrics_bearing_y;
            a_metrics->advance = a_info->metrics_advance;
            a_metrics->advance_v = 0;
            break;
        case FAPI_MT_ADD_ADVANCE:
            a_metrics->advance += a_info->metrics_advance;
            break;
        default:
            return FT_Err_Invalid_Argument;
        }
    }
    return 0;
}

const FT_Incremental_FuncsRec TheFAPIIncrementalInterfaceFuncs = {
    get_fapi_glyph_data, free_fapi_glyph_data, get_fapi_glyph_metrics};

// Builds the interface record and the object behind it. Both allocations are made before either is
// checked, so a failure of one frees the other and the caller sees all or nothing.
FT_Incremental_InterfaceRec *new_inc_int(FAPI_font *ff)
{
    auto *rec = reinterpret_cast<FT_Incremental_InterfaceRec *>(
        qm_alloc_bytes(font_mem(ff), sizeof(FT_Incremental_InterfaceRec), "new_inc_int"));
    auto *obj = reinterpret_cast<FT_IncrementalRec_ *>(
        qm_alloc_bytes(font_mem(ff), sizeof(FT_IncrementalRec_), "new_inc_int_info"));
    if (rec == nullptr || obj == nullptr) {
        if (rec)
            qm_free_object(font_mem(ff), rec, "new_inc_int");
        if (obj)
            qm_free_object(font_mem(ff), obj, "new_inc_int_info");
        return nullptr;
    }
    *obj = FT_IncrementalRec_{ff, nullptr, 0, false, 0, 0, 0, -1, FAPI_MT_NONE, false};
    rec->funcs = &TheFAPIIncrementalInterfaceFuncs;
    rec->object = obj;
    return rec;
}

// Takes null, as a disk font has no interface. The parts go from the inside out, because the
// program buffer is reached through the object and the object through the record.
void delete_inc_int(qm_memory_t *mem, FT_Incremental_InterfaceRec *rec)
{
    if (rec == nullptr)
        return;
    if (rec->object->glyph_data)
        qm_free_object(mem, rec->object->glyph_data, "delete_inc_int_info");
    qm_free_object(mem, rec->object, "delete_inc_int_info");
    qm_free_object(mem, rec, "delete_inc_int");
}

// ---- Glyph loading ----------------------------------------------------------

void release_copies(FF_server *s)
{
    if (s->outline_glyph)
        FT_Done_Glyph(&s->outline_glyph->root);
    if (s->bitmap_glyph)
        FT_Done_Glyph(&s->bitmap_glyph->root);
    s->outline_glyph = nullptr;
    s->bitmap_glyph = nullptr;
}

// FreeType overrides the no-hinting flag for faces it marks as tricky, so the mark is taken off
// for this one load and put back whether or not it succeeds. It lets a glyph whose hinting program
// fails still be loaded from its bare outline.
FT_Error load_without_tricky(FT_Face face, FT_UInt index)
{
    const FT_Long flags = face->face_flags;
    face->face_flags &= ~FT_FACE_FLAG_TRICKY;
    FT_Error e = FT_Load_Glyph(face, index, load_unhinted);
    face->face_flags = flags;
    return e;
}

// The one path behind width, raster and outline requests: picks the glyph index, sets up
// replacement metrics, loads with fallbacks, converts the metrics to font units and, if asked,
// renders and copies the glyph. Answers 0, a negative error, or index + 1 for a glyph that is a
// procedure. The face must have been sized by get_scaled_font first.
int load_glyph(FF_server *s, FAPI_font *ff, const FAPI_glyph_request *cr, FAPI_glyph_metrics *m,
               FT_Glyph *glyph_slot, bool bitmap, int max_bitmap)
{
    auto *tf = static_cast<FF_typeface *>(ff->server_font_data);
    if (tf == nullptr)
        return qm_error_invalidfont;
    FT_Face face = tf->ft_face;
    const void *saved_char_data = ff->char_data;
    const int saved_len = ff->char_data_len;
    // A glyph whose program the client hands over (a CIDFontType 0
    // glyph) is loaded as the face's only glyph.
    const bool own_program = ff->is_type1 && ff->is_cid && ff->font_file_path == nullptr;
    FT_UInt index;
    if (own_program)
        index = 0;
    else if (cr->is_glyph_index)
        index = cr->char_code;
    else if (face->num_charmaps > 0)
        index = FT_Get_Char_Index(face, cr->char_code);
    else
        index = ff->is_type1 ? 0 : cr->char_code;
    if (tf->ft_inc_int) {
        FT_IncrementalRec_ *obj = tf->ft_inc_int->object;
        obj->fapi_font = ff;
        obj->bearing_replaced = false;
        if (cr->metrics_type != FAPI_MT_NONE) {
            // Request metrics are 16.16 numbers, so the shift leaves whole units, which is right
            // for a Type 1 or CFF face as its units are the request's.
            obj->metrics_bearing_x = cr->sb_x >> 16;
            obj->metrics_bearing_y = cr->sb_y >> 16;
            obj->metrics_advance = cr->aw_x >> 16;
            if (!ff->is_type1 && cr->metrics_scale > 0) {
                // A TrueType face's metrics are in its units per em; the
                // request's in 1 / metrics_scale em.
                const double k = (double)face->units_per_EM / cr->metrics_scale / 65536;
                // For example, an advance of 500 in a request scaled to 1000 units, on a face of
                // 2048 units per em, becomes 500 * 2.048 = 1024. Adding 0.5 before floor rounds to
                // nearest for negative bearings too.
                obj->metrics_bearing_x = (int)std::floor(cr->sb_x * k + 0.5);
                obj->metrics_bearing_y = (int)std::floor(cr->sb_y * k + 0.5);
                obj->metrics_advance = (int)std::floor(cr->aw_x * k + 0.5);
            }
            obj->metrics_index = (int)index;
            obj->metrics_type = cr->metrics_type;
        } else {
            obj->metrics_index = -1;
        }
    }
    ff->char_data = saved_char_data;
    ff->char_data_len = saved_len;
    // Type 1 and CFF glyphs are loaded without hinting, TrueType glyphs with their instructions.
    // The incremental callbacks run inside this call.
    FT_Error e = FT_Load_Glyph(face, index, ff->is_type1 ? load_unhinted : load_hinted);
    if (e == FT_Err_Invalid_File_Format && ff->is_type1)
        return (int)index + 1;  // the glyph is a procedure
    FT_Error answer = e;        // a retried kind that ends with a glyph answers 0
    if (e == FT_Err_Too_Many_Hints || e == FT_Err_Invalid_Argument ||
        e == FT_Err_Too_Many_Function_Defs || e == FT_Err_Invalid_Glyph_Index) {
        e = load_without_tricky(face, index);
        answer = 0;
    }
    if (e == FT_Err_Out_Of_Memory || e == FT_Err_Array_Too_Large)
        return qm_error_VMerror;
    // A program handed over by the client is already loaded as glyph 0, so falling back to glyph 0
    // would only run the same failing program again.
    if (e != 0 && own_program)
        return ft_to_qm_error(e);
    if (e != 0) {
        static const char notdef[] = ".notdef";
        // The client finds the glyph through char_data, so asking FreeType for index 0 is not
        // enough: the name .notdef (7 characters, the ending zero not counted) has to take the
        // place of the request's own, and is taken back right after the load.
        ff->char_data = notdef;
        ff->char_data_len = 7;
        FT_Error e0 = load_without_tricky(face, 0);
        ff->char_data = saved_char_data;
        ff->char_data_len = saved_len;
        if (e0 != 0)
            return ft_to_qm_error(e);
        // The glyph 0 stands in from here on.
    }
    FT_GlyphSlot slot = face->glyph;
    // A Type 1 or CFF glyph keeps its outline where its program put it when
    // FreeType takes a new side bearing: it is moved here by the difference
    // from its own, which a CFF program starts at 0 and a Type 1 program at
    // its left edge (its hsbw side bearing, by the format's convention).
    int moved_x = 0;
    if (ff->is_type1 && tf->ft_inc_int && tf->ft_inc_int->object->bearing_replaced &&
        slot->format == FT_GLYPH_FORMAT_OUTLINE && face->size != nullptr &&
        face->size->metrics.x_scale != 0) {
        const FT_IncrementalRec_ *obj = tf->ft_inc_int->object;
        // Stays 0 for a CFF font, for an outline without points and for a transform that cannot be
        // inverted; the outline is then moved by the whole requested bearing.
        int own = 0;
        FT_Matrix inv = tf->transform;
        if (ff->get_word(ff, FAPI_FONT_FEATURE_FontType, 0) != 2 && slot->outline.n_points > 0 &&
            FT_Matrix_Invert(&inv) == 0) {
            // The left edge in glyph space: the outline without the transform.
            FT_Pos left = 0;
            for (int i = 0; i < slot->outline.n_points; ++i) {
                FT_Vector p = slot->outline.points[i];
                FT_Vector_Transform(&p, &inv);
                left = i == 0 ? p.x : std::min(left, p.x);
            }
            // The slot's points are in 1/64 pixel; dividing by x_scale gives the edge in font
            // units, the same units as the requested bearing.
            own = (int)std::floor((double)FT_DivFix(left, face->size->metrics.x_scale) + 0.5);
        }
        // With a requested bearing of 50 and a left edge at 30, the move is 20 units. At 10 pixels
        // per 1000-unit em, x_scale is about 0.64 and the move becomes 13/64 pixel, which then
        // goes through the transform because the slot's outline has already been through it.
        moved_x = obj->metrics_bearing_x - own;
        FT_Vector d = {FT_MulFix(moved_x, face->size->metrics.x_scale), 0};
        FT_Vector_Transform(&d, &tf->transform);
        FT_Outline_Translate(&slot->outline, d.x, d.y);
    }
    if (m != nullptr) {
        const FT_Long upem = face->units_per_EM;
        // These four are divisors in the conversion below. A degenerate matrix makes
        // fapi_ft_decompose answer a zero size, which ends here as an invalid font.
        if (tf->width == 0 || tf->height == 0 || tf->horz_res == 0 || tf->vert_res == 0)
            return qm_error_invalidfont;
        // Turns 1/64 pixels at the current size into font units, cutting off the fraction. At 10
        // points (640) and 72 dpi in a 1000-unit face, 576 (9 pixels) gives 576 * 1000 / 640 / 72
        // * 72 = 900.
        auto conv = [&](FT_Pos v, FT_F26Dot6 size, FT_UInt res) {
            return (int)((double)v * upem / size / res * 72);
        };
        const int x0 = conv(slot->metrics.horiBearingX, tf->width, tf->horz_res);
        const int top = conv(slot->metrics.horiBearingY, tf->height, tf->vert_res);
        const int w = conv(slot->metrics.width, tf->width, tf->horz_res);
        const int h = conv(slot->metrics.height, tf->height, tf->vert_res);
        // Translating the outline leaves the slot's metrics as they were, so the box is shifted by
        // the same number of units here.
        m->bbox_x0 = x0 + moved_x;
        m->bbox_y0 = top - h;
        m->bbox_x1 = x0 + w + moved_x;
        m->bbox_y1 = top;
        m->escapement = (int)slot->linearHoriAdvance;
        // A TrueType CID font that is not set vertically answers 0; the others answer FreeType's
        // own vertical advance.
        m->v_escapement =
            (ff->is_type1 || !ff->is_cid || ff->is_vertical) ? (int)slot->linearVertAdvance : 0;
        m->em_x = m->em_y = (int)upem;
    }
    if (bitmap) {
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && slot->format != FT_GLYPH_FORMAT_COMPOSITE) {
            // The size is worked out before rendering, so that an oversized glyph is refused
            // without its bitmap being allocated. The box is widened to whole pixels and rows are
            // counted in 32-bit units: 40 by 10 pixels takes 2 * 4 * 10 = 80 bytes, and a
            // max_bitmap of 80 already refuses it. The metrics in m are filled in by then.
            FT_BBox cb;
            FT_Outline_Get_CBox(&slot->outline, &cb);
            const long bw = ((cb.xMax + 63) >> 6) - (cb.xMin >> 6);
            const long bh = ((cb.yMax + 63) >> 6) - (cb.yMin >> 6);
            if ((bw + 31) / 32 * 4 * bh >= max_bitmap)
                return qm_error_VMerror;
        }
        if ((e = FT_Render_Glyph(slot, FT_RENDER_MODE_MONO)) != 0)
            return ft_to_qm_error(e);
    }
    if (glyph_slot != nullptr && !bitmap && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // FreeType keeps a glyph copy only when its advance is below 2^15
        // pixels: a larger outline is made smaller by a power of 2, which
        // get_char_outline gives back (the bits lost are far below a pixel).
        FT_BBox cb;
        FT_Outline_Get_CBox(&slot->outline, &cb);
        const double big =
            std::max({std::fabs((double)slot->advance.x), std::fabs((double)slot->advance.y),
                      std::fabs((double)cb.xMin), std::fabs((double)cb.xMax),
                      std::fabs((double)cb.yMin), std::fabs((double)cb.yMax)});
        // The limit is 16384 pixels in 1/64 units, that is 1048576. An outline reaching 40000
        // pixels (2560000) needs two halvings, 1280000 still being too large, so k is 2 and the
        // copy reaches 10000 pixels. Small outlines store 0, which also clears the factor of an
        // earlier glyph.
        int k = 0;
        while (std::ldexp(big, -k) >= 0x4000 * 64.0)
            ++k;
        s->outline_reduce = k;
        if (k > 0) {
            FT_Outline &o = slot->outline;
            for (int i = 0; i < o.n_points; ++i)
                o.points[i].x >>= k, o.points[i].y >>= k;
            slot->advance.x >>= k, slot->advance.y >>= k;
        }
    }
    if (glyph_slot != nullptr) {
        // The slot is overwritten by the face's next load, so the caller's result is a copy. It
        // replaces the pointer in glyph_slot without freeing what was there: the earlier copy must
        // already have gone through release_copies.
        if ((e = FT_Get_Glyph(slot, glyph_slot)) != 0)
            return ft_to_qm_error(e);
    }
    return ft_to_qm_error(answer);
}

FF_server *srv(FAPI_server *a) { return reinterpret_cast<FF_server *>(a); }

// Safe to call again: the library pointer shows that the work is done. It has to succeed before
// get_scaled_font opens a face.
int ensure_open(FAPI_server *a, const char *, int)
{
    FF_server *s = srv(a);
    if (s->freetype_library)
        return 0;
    s->ftmemory = static_cast<FT_Memory>(
        static_cast<void *>(qm_alloc_bytes(non_gc(s->mem), sizeof(*s->ftmemory), "ensure_open")));
    if (s->ftmemory == nullptr)
        return -1;
    // FreeType keeps the address of this record and allocates through it for as long as the
    // library exists, so it is freed only after the library.
    s->ftmemory->user = s->mem;
    s->ftmemory->alloc = FF_alloc;
    s->ftmemory->free = FF_free;
    s->ftmemory->realloc = FF_realloc;
    FT_Error e = FT_New_Library(s->ftmemory, &s->freetype_library);
    if (e) {
        qm_free_object(non_gc(s->mem), s->ftmemory, "ensure_open");
        s->ftmemory = nullptr;
        s->freetype_library = nullptr;
        return ft_to_qm_error(e);
    }
    // A library made with FT_New_Library has no font drivers or renderers until they are added;
    // without this no face could be opened.
    FT_Add_Default_Modules(s->freetype_library);
    return 0;
}

FT_Long fixed_hypot(FT_Long a, FT_Long b) { return (FT_Long)std::hypot((double)a, (double)b); }

// Opens the font's face on the first call and keeps it in server_font_data; later calls only set a
// new size and transform. Each step of the opening undoes the earlier ones when it fails, and
// server_font_data is set only once the face and all it depends on exist.
int get_scaled_font(FAPI_server *a, FAPI_font *ff, const FAPI_scaling *sc, const char *, int bface)
{
    FF_server *s = srv(a);
    // Glyph copies belong to the previous size or font and must not be taken for results at the
    // new one.
    release_copies(s);
    // The root of such a CID font gets no face of its own in these two phases, so server_font_data
    // is left as it was.
    if (ff->is_type1 && ff->is_cid && ff->font_file_path == nullptr &&
        (bface == FAPI_PHASE_ROOT_BEGIN || bface == FAPI_PHASE_ROOT_COMPLETE))
        return 0;
    auto *tf = static_cast<FF_typeface *>(ff->server_font_data);
    if (tf == nullptr) {
        FT_Face face = nullptr;
        FT_Incremental_InterfaceRec *inc = nullptr;
        std::uint8_t *data = nullptr;
        long size = 0;
        qm_memory_t *mem = font_mem(ff);
        if (ff->font_file_path != nullptr) {
            // The file is the client's to open (after its read check); it
            // is read through a stream, never opened here by name.
            void *file = nullptr;
            long fsize = 0;
            if (ff->open_font_file == nullptr || ff->read_font_file == nullptr ||
                ff->close_font_file == nullptr)
                return qm_error_invalidfont;
            int code = ff->open_font_file(ff, &file, &fsize);
            if (code < 0)
                return code;
            auto *fs = reinterpret_cast<FF_file_stream *>(
                qm_alloc_bytes(non_gc(mem), sizeof(FF_file_stream), "FF_file_stream"));
            if (fs == nullptr) {
                // Until the stream record exists nothing else would close the file; from then on
                // ff_stream_close does it, and FT_Done_Face is enough to release both.
                ff->close_font_file(file);
                return qm_error_VMerror;
            }
            std::memset(static_cast<void *>(fs), 0, sizeof *fs);
            fs->mem = non_gc(mem);
            fs->file = file;
            fs->read = ff->read_font_file;
            fs->close = ff->close_font_file;
            // A negative size from the client would turn into a huge unsigned one and let reads
            // run past the end, so it is taken as 0.
            fs->rec.size = (unsigned long)std::max(fsize, 0L);
            fs->rec.descriptor.pointer = fs;
            fs->rec.read = ff_stream_read;
            fs->rec.close = ff_stream_close;
            FT_Open_Args args{};
            args.flags = FT_OPEN_STREAM;
            args.stream = &fs->rec;
            FT_Error e = FT_Open_Face(s->freetype_library, &args, ff->subfont, &face);
            if (e != 0 || face == nullptr) {
                // FreeType has closed the stream.
                ff->server_font_data = nullptr;
                return -1;
            }
            // The result is not needed: a face without a Unicode map keeps whichever one it had.
            FT_Select_Charmap(face, FT_ENCODING_UNICODE);
            tf = reinterpret_cast<FF_typeface *>(
                qm_alloc_bytes(non_gc(mem), sizeof(FF_typeface), "FF_typeface"));
            if (tf == nullptr) {
                FT_Done_Face(face);
                return qm_error_VMerror;
            }
            *tf = FF_typeface{};
            tf->ft_face = face;
            ff->server_font_data = tf;
        } else {
            if (ff->is_type1) {
                ff->need_decrypt = true;
                const bool t1 = ff->get_word(ff, FAPI_FONT_FEATURE_FontType, 0) == 1;
                // The first run has no buffer and only counts the bytes, the second writes them.
                // Both must give the same count, as the second stores only what fits and a longer
                // result would be cut short.
                size = t1 ? FF_serialize_type1_font(ff, nullptr, 0)
                          : FF_serialize_type2_font(ff, nullptr, 0);
                data = qm_alloc_bytes(mem, (uint)std::max(size, 1L), "get_scaled_font");
                if (data == nullptr)
                    return qm_error_VMerror;
                const long size2 = t1 ? FF_serialize_type1_font(ff, data, (int)size)
                                      : FF_serialize_type2_font(ff, data, (int)size);
                if (size2 != size) {
                    qm_free_object(mem, data, "get_scaled_font");
                    return qm_error_unregistered;
                }
            } else {
                size = ff->get_long(ff, FAPI_FONT_FEATURE_TT_size, 0);
                if (size == 0)
                    return qm_error_invalidfont;
                data = qm_alloc_bytes(mem, (uint)size, "get_scaled_font");
                if (data == nullptr)
                    return qm_error_VMerror;
                if (ff->serialize_tt_font(ff, data, (int)size) != 0) {
                    qm_free_object(mem, data, "get_scaled_font");
                    return qm_error_invalidfont;
                }
            }
            inc = new_inc_int(ff);
            if (inc == nullptr) {
                qm_free_object(mem, data, "get_scaled_font");
                return qm_error_VMerror;
            }
            // Through this parameter FreeType asks the callbacks for glyph programs, which the
            // serialised data leaves out. The data is not copied by FreeType, so it goes into the
            // typeface record and is freed with it.
            FT_Parameter param = {FT_PARAM_TAG_INCREMENTAL, inc};
            FT_Open_Args args{};
            args.flags = FT_OPEN_MEMORY | FT_OPEN_PARAMS;
            args.memory_base = data;
            args.memory_size = size;
            args.num_params = 1;
            args.params = &param;
            FT_Error e = FT_Open_Face(s->freetype_library, &args, ff->subfont, &face);
            if (e != 0 || face == nullptr) {
                delete_inc_int(mem, inc);
                qm_free_object(mem, data, "get_scaled_font");
                ff->server_font_data = nullptr;
                return -1;
            }
            tf = reinterpret_cast<FF_typeface *>(
                qm_alloc_bytes(mem, sizeof(FF_typeface), "FF_typeface"));
            if (tf == nullptr) {
                // The face goes first, since closing it may still use the interface and the data.
                FT_Done_Face(face);
                delete_inc_int(mem, inc);
                qm_free_object(mem, data, "get_scaled_font");
                return qm_error_VMerror;
            }
            *tf = FF_typeface{};
            tf->ft_face = face;
            tf->ft_inc_int = inc;
            tf->font_data = data;
            ff->server_font_data = tf;
        }
    }
    // Matrix and resolution are both 16.16: a matrix scaling by 10 at 144 dpi gives 10 * 144 / 72
    // = 20 pixels per em. Only get_font_bbox uses this figure.
    tf->em_pixels = std::hypot((double)sc->matrix[0], (double)sc->matrix[1]) / 65536 *
                    ((double)sc->HWResolution[0] / 65536 / 72);
    fapi_ft_size z;
    // The request holds its matrix in PostScript order, where the second number is the y that x
    // contributes; FreeType names that yx. Hence elements 1 and 2 change places.
    fapi_ft_decompose(sc->matrix[0], sc->matrix[2], sc->matrix[1], sc->matrix[3],
                      (unsigned)(sc->HWResolution[0] >> 16), (unsigned)(sc->HWResolution[1] >> 16),
                      &z);
    tf->transform.xx = z.xx;
    tf->transform.xy = z.xy;
    tf->transform.yx = z.yx;
    tf->transform.yy = z.yy;
    tf->width = z.width;
    tf->height = z.height;
    tf->horz_res = z.xres;
    tf->vert_res = z.yres;
    // Size and transform stay with the face until the next call, so the glyph loads that follow
    // need no scaling of their own.
    FT_Error e = FT_Set_Char_Size(tf->ft_face, tf->width, tf->height, tf->horz_res, tf->vert_res);
    if (e != 0)
        return ft_to_qm_error(e);
    FT_Set_Transform(tf->ft_face, &tf->transform, nullptr);
    return 0;
}

int get_decodingID(FAPI_server *, FAPI_font *, const char **id)
{
    *id = "Unicode";
    return 0;
}

int get_font_bbox(FAPI_server *, FAPI_font *ff, int BBox[4])
{
    auto *tf = static_cast<FF_typeface *>(ff->server_font_data);
    // At the requested size, which the client divides by: a Type 1 face's
    // box already is (its units are the font's own), an sfnt face's is in
    // units per em (mostly 2048).
    const FT_Face f = tf->ft_face;
    const double k = FT_IS_SFNT(f) && f->units_per_EM > 0 && tf->em_pixels > 0
                         ? tf->em_pixels / f->units_per_EM
                         : 1;
    // At 20 pixels per em, a TrueType yMax of 1536 in 2048 units becomes 15. The face must already
    // be open here, as tf is not tested.
    BBox[0] = (int)std::floor(f->bbox.xMin * k + 0.5);
    BBox[1] = (int)std::floor(f->bbox.yMin * k + 0.5);
    BBox[2] = (int)std::floor(f->bbox.xMax * k + 0.5);
    BBox[3] = (int)std::floor(f->bbox.yMax * k + 0.5);
    return 0;
}

int get_font_proportional_feature(FAPI_server *, FAPI_font *, bool *b)
{
    *b = true;
    return 0;
}

int can_retrieve_char_by_name(FAPI_server *, FAPI_font *ff, FAPI_glyph_request *c, int *result)
{
    auto *tf = static_cast<FF_typeface *>(ff->server_font_data);
    *result = 0;
    // The limit of 127 characters leaves room for the ending zero that FreeType needs and the
    // client's name comes without.
    if (tf && FT_HAS_GLYPH_NAMES(tf->ft_face) && c->char_name_length < 128) {
        char name[128];
        std::memcpy(name, c->char_name, c->char_name_length);
        name[c->char_name_length] = 0;
        const FT_UInt idx = FT_Get_Name_Index(tf->ft_face, name);
        // FreeType answers 0 for a name it does not know, so 0 cannot count as found. On success
        // the request itself is changed to a glyph index, and load_glyph then passes over the
        // charmap.
        if (idx != 0) {
            c->char_code = idx;
            c->is_glyph_index = true;
            *result = 1;
        }
    }
    return 0;
}

int can_replace_metrics(FAPI_server *, FAPI_font *, FAPI_glyph_request *, int *result)
{
    *result = 1;
    return 0;
}

int get_fontmatrix(FAPI_server *, double m[6])
{
    m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = 0, m[5] = 0;
    return 0;
}

// Loads the glyph in the form likely to be wanted next: with a bitmap limit set it is rendered at
// once and kept as bitmap_glyph, otherwise its outline is kept.
int get_char_width(FAPI_server *a, FAPI_font *ff, FAPI_glyph_request *c, FAPI_glyph_metrics *m)
{
    FF_server *s = srv(a);
    if (a->max_bitmap > 0)
        return load_glyph(s, ff, c, m, reinterpret_cast<FT_Glyph *>(&s->bitmap_glyph), true,
                          a->max_bitmap);
    return load_glyph(s, ff, c, m, reinterpret_cast<FT_Glyph *>(&s->outline_glyph), false,
                      a->max_bitmap);
}

int get_char_raster_metrics(FAPI_server *a, FAPI_font *ff, FAPI_glyph_request *c,
                            FAPI_glyph_metrics *m)
{
    FF_server *s = srv(a);
    return load_glyph(s, ff, c, m, reinterpret_cast<FT_Glyph *>(&s->bitmap_glyph), true,
                      a->max_bitmap);
}

// Hands out the bitmap made by an earlier metrics call. The pixels still belong to bitmap_glyph,
// so r->p is good only until release_copies runs.
int get_char_raster(FAPI_server *a, FAPI_bitmap *r)
{
    FF_server *s = srv(a);
    if (s->bitmap_glyph == nullptr)
        return qm_error_unregistered;
    const FT_Bitmap &b = s->bitmap_glyph->bitmap;
    r->p = b.buffer;
    r->width = (int)b.width;
    r->height = (int)b.rows;
    r->line_step = b.pitch;
    // Whole pixels become sixteenths: a left offset of 3 is given as 48.
    r->orig_x = s->bitmap_glyph->left * 16;
    r->orig_y = s->bitmap_glyph->top * 16;
    r->left_indent = r->top_indent = r->black_width = r->black_height = 0;
    return 0;
}

int get_char_outline_metrics(FAPI_server *a, FAPI_font *ff, FAPI_glyph_request *c,
                             FAPI_glyph_metrics *m)
{
    FF_server *s = srv(a);
    return load_glyph(s, ff, c, m, reinterpret_cast<FT_Glyph *>(&s->outline_glyph), false,
                      a->max_bitmap);
}

// The current point is remembered because a quadratic curve from FreeType names only its control
// and end points, while conic_to needs the start as well.
struct outline_state {
    FAPI_path *path;
    int64_t x, y;
};

// Goes from 6 fraction bits to 32, so one pixel (64) becomes 2^32. Multiplying instead of shifting
// keeps negative coordinates well defined.
int64_t from26(FT_Pos v) { return (int64_t)v * ((int64_t)1 << 26); }

// Any failure of the client's callback becomes -1, which makes FT_Outline_Decompose stop and
// return it.
int move_to(const FT_Vector *to, void *user)
{
    auto *st = static_cast<outline_state *>(user);
    st->x = from26(to->x), st->y = from26(to->y);
    return st->path->add_move(st->path, st->x, st->y) ? -1 : 0;
}

int line_to(const FT_Vector *to, void *user)
{
    auto *st = static_cast<outline_state *>(user);
    st->x = from26(to->x), st->y = from26(to->y);
    return st->path->add_line(st->path, st->x, st->y) ? -1 : 0;
}

// Quantised to 1/256 pixel (32 fraction bits in, 24 dropped).
int64_t q256(int64_t v) { return v & ~(((int64_t)1 << 24) - 1); }

// The client's path takes only cubic curves, so the quadratic is raised to one: each new control
// point lies two thirds of the way from an end to the old control point. From 0 with control 3 and
// end 6, they are 2 and 4. The rounded end is stored as the current point, so the next curve
// starts from what was really drawn.
int conic_to(const FT_Vector *control, const FT_Vector *to, void *user)
{
    auto *st = static_cast<outline_state *>(user);
    const int64_t qx = from26(control->x), qy = from26(control->y);
    const int64_t ex = from26(to->x), ey = from26(to->y);
    const int64_t k1x = q256((st->x + 2 * qx) / 3), k1y = q256((st->y + 2 * qy) / 3);
    const int64_t k2x = q256((ex + 2 * qx) / 3), k2y = q256((ey + 2 * qy) / 3);
    st->x = q256(ex), st->y = q256(ey);
    return st->path->add_curve(st->path, k1x, k1y, k2x, k2y, st->x, st->y) ? -1 : 0;
}

int cubic_to(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user)
{
    auto *st = static_cast<outline_state *>(user);
    st->x = from26(to->x), st->y = from26(to->y);
    return st->path->add_curve(st->path, from26(c1->x), from26(c1->y), from26(c2->x), from26(c2->y),
                               st->x, st->y)
               ? -1
               : 0;
}

const FT_Outline_Funcs TheFtOutlineFuncs = {move_to, line_to, conic_to, cubic_to, 0, 0};

int get_char_outline(FAPI_server *a, FAPI_path *p)
{
    FF_server *s = srv(a);
    if (s->outline_glyph == nullptr)
        return qm_error_unregistered;
    outline_state st{p, 0, 0};
    // The shift is raised by the halvings load_glyph made, so that the client's callbacks can give
    // the lost factor back, and is restored afterwards because the path record is the client's.
    p->shift += s->outline_reduce;
    FT_Error e = FT_Outline_Decompose(&s->outline_glyph->outline, &TheFtOutlineFuncs, &st);
    p->shift -= s->outline_reduce;
    // FreeType reports no closing of contours, so one closepath is added for the last of them,
    // unless the client has recorded an error.
    if (p->gs_error == 0)
        p->add_closepath(p);
    return ft_to_qm_error(e);
}

int release_char_data(FAPI_server *a)
{
    release_copies(srv(a));
    return 0;
}

// The face is closed first, while its data and interface still exist; for a disk font this also
// closes the client's file. The caller's server_font_data is not cleared here and must not be used
// again.
int release_typeface(FAPI_server *a, void *data)
{
    auto *tf = static_cast<FF_typeface *>(data);
    if (tf == nullptr)
        return 0;
    FF_server *s = srv(a);
    qm_memory_t *mem = non_gc(s->mem);
    FT_Done_Face(tf->ft_face);
    delete_inc_int(mem, tf->ft_inc_int);
    if (tf->font_data)
        qm_free_object(mem, tf->font_data, "release_typeface");
    qm_free_object(mem, tf, "release_typeface");
    return 0;
}

int check_cmap_for_GID(FAPI_server *a, unsigned *index)
{
    // There is no font argument, so the server's own ff is used. The number at index is replaced
    // in place: a character code goes in and a glyph index comes out, 0 when the code is not
    // mapped or no face is open.
    FAPI_font *ff = &a->ff;
    auto *tf = static_cast<FF_typeface *>(ff->server_font_data);
    *index = tf ? FT_Get_Char_Index(tf->ft_face, *index) : 0;
    return 0;
}

// The order matters: glyph copies need the library, and the library frees its memory through
// ftmemory. The server record came from the client's plug-in allocator and goes back to it last.
void qm_freetype_destroy(i_plugin_instance *a, i_plugin_client_memory *info)
{
    FF_server *s = reinterpret_cast<FF_server *>(a);
    release_copies(s);
    if (s->freetype_library)
        FT_Done_Library(s->freetype_library);
    if (s->ftmemory)
        qm_free_object(non_gc(s->mem), s->ftmemory, "qm_freetype_destroy");
    info->free(info, s, "FF_server");
}

const i_plugin_descriptor TheFreeTypeDescriptor = {"FAPI", "FreeType", qm_freetype_destroy};

}  // namespace

// Splits one matrix into a character size, resolutions and a leftover transform whose product is
// the original scaling, while keeping the size handed to FreeType neither too small nor too large.
// Whatever one part gains, another has to lose.
void fapi_ft_decompose(long xx, long xy, long yx, long yy, unsigned xres, unsigned yres,
                       fapi_ft_size *out)
{
    FT_Matrix t = {xx, xy, yx, yy};
    // With unequal resolutions a rotation changes which one applies to which glyph axis. The rows
    // are brought to unit length, leaving only the direction, and the resolutions are sent through
    // that: a quarter turn of 72 by 144 gives 144 by 72, while an unrotated matrix leaves them
    // alone. A row of zeros cannot be inverted and skips this.
    if (xres != yres) {
        FT_Matrix r = {fixed_hypot(xx, xy), 0, 0, fixed_hypot(yx, yy)};
        if (r.xx != 0 && r.yy != 0) {
            FT_Matrix ri = r;
            FT_Matrix_Invert(&ri);
            FT_Matrix tm = t;
            FT_Matrix_Multiply(&ri, &tm);
            FT_Vector vx = {(FT_Pos)xres * 65536, 0}, vy = {0, (FT_Pos)yres * 65536};
            FT_Vector_Transform(&vx, &tm);
            FT_Vector_Transform(&vy, &tm);
            xres = (unsigned)(std::hypot((double)vx.x, (double)vy.x) / 65536 + 0.5);
            yres = (unsigned)(std::hypot((double)vx.y, (double)vy.y) / 65536 + 0.5);
        }
    }
    double sx = std::hypot((double)xx, (double)xy) / 65536;
    double sy = std::hypot((double)yx, (double)yy) / 65536;
    auto small = [&] { return sx <= sy ? sx : sy; };
    // Chosen once, which holds because the steps below multiply both scales by the same factor and
    // so never change which is smaller.
    const unsigned small_res = sx <= sy ? xres : yres;
    const unsigned large_res = sx <= sy ? yres : xres;
    // Scales of 1 and 2 become 10.016 and 20.032; the ratio is kept, and the transform computed
    // below takes the enlargement out again.
    if (small() > 0 && small() < 10) {
        const double k = 10.016 / small();
        sx *= k, sy *= k;
    }
    // At very low resolutions 10 points are still under half a pixel. At 3 dpi, 10.016 * 64 * 3 is
    // about 1923, so the scale is raised to 2400 / 192 = 12.5, about 0.52 pixel per em.
    if (small() > 0 && small() * 64 * small_res < 2268) {
        const double k = (2400.0 / (64.0 * small_res)) / small();
        sx *= k, sy *= k;
    }
    // Counts the resolution halvings so that the transform can enlarge by as much. 100 points at
    // 600 dpi are 833 pixels per em; after two halvings, at 150 dpi, they are 208 and the factor
    // is 4.
    int factor = 1;
    unsigned lres = large_res;
    const double large = sx <= sy ? sy : sx;
    // The resolutions stop at 1: FreeType takes 0 for its default of 72,
    // which would undo the halvings.
    while (large * lres / 72 > 256 && xres > 1 && yres > 1) {
        xres /= 2, yres /= 2, lres /= 2;
        factor *= 2;
    }
    // Divides each row by its scale and multiplies it by the factor. A plain 12-point scaling at
    // 72 dpi gives a = 5461 and leaves xx at 65532, nearly 1.0, beside a width of 768. With a zero
    // scale the division is impossible: the matrix stays as given and a zero size goes out.
    if (sx > 0 && sy > 0) {
        const FT_Fixed a = (FT_Fixed)((long)(65536 / sx) * factor);
        const FT_Fixed b = (FT_Fixed)(factor * (long)(65536 / sy));
        FT_Matrix d = {a, 0, 0, b};
        FT_Matrix_Multiply(&d, &t);
    }
    out->xx = t.xx, out->xy = t.xy, out->yx = t.yx, out->yy = t.yy;
    out->width = (long)(sx * 64);
    out->height = (long)(sy * 64);
    out->xres = xres;
    out->yres = yres;
}

int qm_fapi_ft_instantiate(i_plugin_client_memory *mem, i_plugin_instance **instance)
{
    auto *s = static_cast<FF_server *>(mem->alloc(mem, sizeof(FF_server), "FF_server"));
    if (s == nullptr)
        return qm_error_VMerror;
    // The zeroing is relied on: null pointers tell ensure_open that there is no library yet and
    // release_copies that there is nothing to free.
    std::memset(static_cast<void *>(s), 0, sizeof(*s));
    s->mem = mem->client_data;
    FAPI_server &f = s->fapi;
    // The client destroys the server through this descriptor, and the pointer to ig given back
    // below is the address of the whole record, as ig is the first member of the first member.
    f.ig.d = &TheFreeTypeDescriptor;
    f.frac_shift = 16;
    f.ensure_open = ensure_open;
    f.get_scaled_font = get_scaled_font;
    f.get_decodingID = get_decodingID;
    f.get_font_bbox = get_font_bbox;
    f.get_font_proportional_feature = get_font_proportional_feature;
    f.can_retrieve_char_by_name = can_retrieve_char_by_name;
    f.can_replace_metrics = can_replace_metrics;
    f.get_fontmatrix = get_fontmatrix;
    f.get_char_width = get_char_width;
    f.get_char_raster_metrics = get_char_raster_metrics;
    f.get_char_raster = get_char_raster;
    f.get_char_outline_metrics = get_char_outline_metrics;
    f.get_char_outline = get_char_outline;
    f.release_char_data = release_char_data;
    f.release_typeface = release_typeface;
    f.check_cmap_for_GID = check_cmap_for_GID;
    *instance = &f.ig;
    return 0;
}
