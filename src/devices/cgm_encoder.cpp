// The binary CGM writer.
#include "devices/cgm_encoder.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Element classes.
enum {
    // These values go straight into the top four bits of an element's header, so they are part of
    // the file format and cannot be renumbered.
    cgm_DELIMITER = 0,
    cgm_METAFILE = 1,
    cgm_PICTURE = 2,
    cgm_CONTROL = 3,
    cgm_GRAPHICAL = 4,
    cgm_ATTRIBUTE = 5
};

// ---- The command buffer ------------------------------------------------------

// Writes the buffer as one partition (the first or only one in the short
// or long form, a further one after a length word).
void write_command(cgm_state *st, bool last)
{
    // The buffer holds two layouts. A first partition has its header in bytes 0 and 1, a gap for a
    // long-form length in bytes 2 and 3, and parameters from byte 4. A further partition has its
    // length word in bytes 0 and 1 and parameters from byte 2.
    cgm_byte *command = st->command;
    int count = st->command_count;
    if (st->command_first) {
        // The four reserved bytes are not parameters. The length must stay below 32768, because
        // bit 15 of the length word is the flag for more partitions.
        const int pcount = count - 4;
        // The short form keeps the length in the low five bits of the header, where 31 is taken as
        // the mark of the long form; hence the limit of 30. It has no place for a continuation
        // flag, so a partition that is not the last takes the long form however short it is.
        if (pcount <= 30 && last) {
            // The OR relies on begin_command having left the low five bits zero, and on running
            // once per element, which command_first ensures.
            command[1] |= (cgm_byte)pcount;
            // The header, then the parameters that start at byte 4.
            command[2] = command[0];
            command[3] = command[1];
            // Skipping the unused gap makes header and parameters contiguous. With 2 parameter
            // bytes, count is 6 on entry, the header moves to bytes 2 and 3, and the 4 bytes from
            // 2 to 5 are written.
            command += 2;
            count -= 2;
        } else {
            command[1] |= 31;
            // Long form: the length goes high byte first, with 0x80 in the high byte when another
            // partition follows. A last partition of 300 parameter bytes gives 0x01 0x2C.
            command[2] = (cgm_byte)((pcount >> 8) | (last ? 0 : 0x80));
            command[3] = (cgm_byte)pcount;
        }
        st->command_first = false;
    } else {
        const int pcount = count - 2;
        command[0] = (cgm_byte)((pcount >> 8) | (last ? 0 : 0x80));
        command[1] = (cgm_byte)pcount;
    }
    // An odd count gets a zero byte after it so that what follows starts on a 16-bit boundary; the
    // length field does not count that byte. The stream's error indicator is sticky, so after one
    // failed write later elements report an error too, although begin_command resets the result.
    if (std::fwrite(command, 1, count, st->file) != (size_t)count ||
        ((count & 1) && std::fputc(0, st->file) == EOF) || std::ferror(st->file))
        st->result = cgm_result_io_error;
    st->command_count = 2;  // a further partition starts after its length word
}

// Starts an element: class in bits 12 to 15, id in bits 5 to 11, and five zero bits that
// write_command fills with the length. Class 4, id 1 gives 0x4020. Any bytes still in the buffer
// are dropped, so the previous element must have been finished with end_command.
void begin_command(cgm_state *st, int cls, int id)
{
    const unsigned code = ((unsigned)cls << 7 | (unsigned)id) << 5;
    st->command[0] = (cgm_byte)(code >> 8);
    st->command[1] = (cgm_byte)code;
    // Parameters start after the two header bytes and the two bytes kept for a long-form length,
    // since the form is not known until the buffer is written.
    st->command_count = 4;
    st->command_first = true;
    st->result = cgm_result_ok;
}

// Writes what is left in the buffer as the last partition and returns the result for this element.
// An element without parameters still writes its two header bytes.
cgm_result end_command(cgm_state *st)
{
    write_command(st, true);
    return st->result;
}

// Appends one parameter byte; the other put functions all end up here, so a partition break may
// fall anywhere, even inside a number or a string.
void put_byte(cgm_state *st, cgm_byte b)
{
    // A full buffer is written when the next byte arrives, not when it fills up. That way an
    // element that exactly fills the buffer still goes out from end_command marked as last, and no
    // empty partition follows it.
    if (st->command_count == cgm_command_max_count)
        write_command(st, false);
    st->command[st->command_count++] = b;
}

// Writes the low precision bits of value, high byte first, by entering the switch at the widest
// byte and falling through to the lowest. At 16 bits 0x1234 gives 0x12 0x34, and -2 gives 0xFF
// 0xFE. Higher bits are dropped without a check, and a precision other than 8, 16, 24 or 32 writes
// nothing.
void put_int(cgm_state *st, long value, int precision)
{
    switch (precision) {
    case 32:
        put_byte(st, (cgm_byte)(value >> 24));
        [[fallthrough]];
    case 24:
        put_byte(st, (cgm_byte)(value >> 16));
        [[fallthrough]];
    case 16:
        put_byte(st, (cgm_byte)(value >> 8));
        [[fallthrough]];
    case 8:
        put_byte(st, (cgm_byte)value);
        break;
    default:
        break;
    }
}

// Fixed at 16 bits whatever the metafile precisions are; used for enumerated values, flags and
// string length words.
void put_int16(cgm_state *st, long value) { put_int(st, value, 16); }
// This width and the index width below are read from the state at each call, so a changed
// precision takes effect with the next value written.
void put_integer(cgm_state *st, long value) { put_int(st, value, st->metafile.integer_precision); }
void put_index(cgm_state *st, long value) { put_int(st, value, st->metafile.index_precision); }

void put_real_prec(cgm_state *st, double value, const cgm_precision &prec)
{
    if (prec.representation != 1)
        return;  // only the fixed-point form is written
    // Floor, not truncation, so that the fraction is added to the whole part for negative values
    // as well: -1.25 becomes whole -2 and fraction 0.75, written at 16 bits as 49152.
    const double whole = std::floor(value);
    put_int(st, (long)whole, prec.exponent_or_whole_width);
    const double fraction = value - whole;
    if (prec.fraction_width == 16) {
        put_int(st, (long)(unsigned long)(fraction * 65536), 16);
    } else {
        // A fraction width other than 16 is written as 32 bits. The clamp keeps a fraction very
        // close to 1 from rounding up to 2^32, which would not fit in 32 bits.
        double f = fraction * 4294967296.0;
        if (f > 4294967295.0)
            f = 4294967295.0;
        put_int(st, (long)(unsigned long)f, 32);
    }
}
void put_real(cgm_state *st, double value)
{
    put_real_prec(st, value, st->metafile.real_precision);
}

// The metafile's VDC type selects both the member that is read and the precision used, so callers
// must fill in the member of v that matches the type in force.
void put_vdc(cgm_state *st, const cgm_vdc &v)
{
    if (st->metafile.vdc_type == cgm_vdc_real)
        put_real_prec(st, v.real, st->vdc_real_precision);
    else
        put_int(st, v.integer, st->vdc_integer_precision);
}
void put_point(cgm_state *st, const cgm_point &p)
{
    put_vdc(st, p.x);
    put_vdc(st, p.y);
}
void put_points(cgm_state *st, const cgm_point *p, int count)
{
    for (int i = 0; i < count; ++i)
        put_point(st, p[i]);
}
// A width or size: a real when its mode is scaled, else a VDC.
void put_vdc_r(cgm_state *st, const cgm_vdc &v, int mode)
{
    // A scaled width is a plain factor: it is taken from v.real and written in the metafile's real
    // precision, even when VDCs are integers.
    if (mode == cgm_scaled)
        put_real(st, v.real);
    else
        put_vdc(st, v);
}
// The colour selection mode in force decides between three direct components and one table index;
// the caller must have filled in the matching member of c.
void put_color(cgm_state *st, const cgm_color &c)
{
    if (st->picture.color_selection_mode == cgm_color_selection_direct) {
        put_int(st, c.rgb.r, st->metafile.color_precision);
        put_int(st, c.rgb.g, st->metafile.color_precision);
        put_int(st, c.rgb.b, st->metafile.color_precision);
    } else {
        put_int(st, c.index, st->metafile.color_index_precision);
    }
}
void put_string(cgm_state *st, const char *str, unsigned len)
{
    const cgm_byte *p = reinterpret_cast<const cgm_byte *>(str);
    // Short strings have a one-byte count. The value 255 is the mark of the long form, so the
    // short form ends at 254.
    if (len <= 254) {
        put_byte(st, (cgm_byte)len);
        for (unsigned i = 0; i < len; ++i)
            put_byte(st, p[i]);
        return;
    }
    put_byte(st, 255);
    while (len > 0) {
        // The long form is cut into parts of at most 32767 bytes, each after a 16-bit word whose
        // top bit says that another part follows. A string of 40000 bytes gives 255, the word
        // 0xFFFF, 32767 bytes, then the word 0x1C41 and the remaining 7233 bytes. These parts are
        // independent of the partitions made by put_byte.
        const unsigned part = len > 32767 ? 32767 : len;
        // len is reduced before the length word is built, because the continuation bit depends on
        // what remains after this part.
        len -= part;
        put_int16(st, (long)(part | (len > 0 ? 0x8000 : 0)));
        for (unsigned i = 0; i < part; ++i)
            put_byte(st, *p++);
    }
}
// Three integers in the metafile's integer precision: the representation, then the widths of the
// whole and fraction parts.
void put_precision(cgm_state *st, const cgm_precision &prec)
{
    put_integer(st, prec.representation);
    put_integer(st, prec.exponent_or_whole_width);
    put_integer(st, prec.fraction_width);
}

// ---- Elements with one parameter of a kind ----------------------------------------

cgm_result element_none(cgm_state *st, int cls, int id)
{
    begin_command(st, cls, id);
    return end_command(st);
}
cgm_result element_string(cgm_state *st, int cls, int id, const char *str, unsigned len)
{
    begin_command(st, cls, id);
    put_string(st, str, len);
    return end_command(st);
}
cgm_result element_int16(cgm_state *st, int cls, int id, long value)
{
    begin_command(st, cls, id);
    put_int16(st, value);
    return end_command(st);
}
cgm_result element_index(cgm_state *st, int cls, int id, long value)
{
    begin_command(st, cls, id);
    put_index(st, value);
    return end_command(st);
}
cgm_result element_color(cgm_state *st, int cls, int id, const cgm_color &c)
{
    begin_command(st, cls, id);
    put_color(st, c);
    return end_command(st);
}
cgm_result element_points(cgm_state *st, int cls, int id, const cgm_point *p, int count)
{
    begin_command(st, cls, id);
    put_points(st, p, count);
    return end_command(st);
}
// Takes an array of pointers so that callers can pass VDCs that lie in separate variables, in the
// order they are to be written.
cgm_result element_vdcs(cgm_state *st, int cls, int id, const cgm_vdc *const *v, int count)
{
    begin_command(st, cls, id);
    for (int i = 0; i < count; ++i)
        put_vdc(st, *v[i]);
    return end_command(st);
}

// Writes bits bits of a packed row, starting sx bits into it, realigned so that the first one
// lands in the top bit of a byte. Both counts are in bits, not cells. Unused low bits of the last
// byte are not cleared.
void put_cell_row(cgm_state *st, const cgm_byte *row, int sx, int bits)
{
    const int nbytes = (bits + 7) >> 3;
    const cgm_byte *p = row + (sx >> 3);
    const int shift = sx & 7;
    for (int i = 0; i < nbytes; ++i) {
        // Each output byte joins the low bits of one source byte to the high bits of the next. The
        // next byte is read only if the row reaches into it: with sx 3 and 10 bits, byte 0 takes
        // bits from p[0] and p[1], while byte 1 uses p[1] alone, since 16 is not below 13, and
        // p[2] is not touched.
        cgm_byte b = shift == 0
                         ? p[i]
                         : (cgm_byte)((p[i] << shift) |
                                      ((i + 1) * 8 < bits + shift ? p[i + 1] >> (8 - shift) : 0));
        put_byte(st, b);
    }
    // Rows are padded to an even number of bytes, so that each one starts on a 16-bit boundary: 17
    // bits take 3 bytes and one zero. This padding is parameter data and counts in the length.
    if (nbytes & 1)
        put_byte(st, 0);
}

}  // namespace

// ---------------------------------------------------------------- set-up

cgm_state *cgm_initialize(FILE *file, const cgm_allocator *cal)
{
    // Returns null if the allocation fails. The state must be released with cgm_terminate, which
    // uses the same allocator.
    cgm_state *st = static_cast<cgm_state *>(cal->alloc(cal->private_data, sizeof(cgm_state)));
    if (st == nullptr)
        return nullptr;
    // Fields not set below start as zero, which includes the stored colours, widths and result.
    std::memset(static_cast<void *>(st), 0, sizeof *st);
    st->file = file;
    // The allocator is copied, so the caller's struct need not outlive this call, but its
    // private_data must stay usable until cgm_terminate.
    st->allocator = *cal;
    // These defaults are set without writing any element. The precisions have to agree with what a
    // reader of the file assumes before it meets a precision element, or the first numbers would
    // be decoded at the wrong width.
    st->metafile.vdc_type = cgm_vdc_integer;
    st->metafile.integer_precision = 16;
    st->metafile.real_precision = {1, 16, 16};
    st->metafile.index_precision = 16;
    st->metafile.color_precision = 8;
    st->metafile.color_index_precision = 8;
    st->metafile.maximum_color_index = 63;
    st->picture.color_selection_mode = cgm_color_selection_indexed;
    st->vdc_integer_precision = 16;
    st->vdc_real_precision = {1, 16, 16};
    st->transparency = 1;
    st->clip_indicator = 1;
    st->line_bundle_index = st->line_type = 1;
    st->marker_bundle_index = 1;
    st->marker_type = 3;
    st->text_bundle_index = st->text_font_index = 1;
    st->character_expansion_factor = 1.0;
    st->character_set_index = st->alternate_character_set_index = 1;
    st->fill_bundle_index = st->hatch_index = st->pattern_index = 1;
    st->edge_bundle_index = st->edge_type = 1;
    return st;
}

// Releases the state alone. It writes nothing and leaves the file open, so the caller ends the
// metafile beforehand and closes the file itself.
cgm_result cgm_terminate(cgm_state *st)
{
    st->allocator.free(st->allocator.private_data, st);
    return cgm_result_ok;
}

// Writes the elements selected by mask in a fixed order and records each in the state. The order
// matters because a precision set here applies to the elements after it in the same call.
cgm_result cgm_set_metafile_elements(cgm_state *st, const cgm_metafile_elements *meta, long mask)
{
    cgm_metafile_elements &m = st->metafile;
    if (mask & cgm_set_METAFILE_VERSION) {
        begin_command(st, cgm_METAFILE, 1);
        put_integer(st, meta->metafile_version);
        end_command(st);
        m.metafile_version = meta->metafile_version;
    }
    if (mask & cgm_set_METAFILE_DESCRIPTION) {
        begin_command(st, cgm_METAFILE, 2);
        put_string(st, reinterpret_cast<const char *>(meta->metafile_description),
                   meta->metafile_description_length);
        end_command(st);
        m.metafile_description = meta->metafile_description;
        m.metafile_description_length = meta->metafile_description_length;
    }
    if (mask & cgm_set_VDC_TYPE) {
        element_int16(st, cgm_METAFILE, 3, meta->vdc_type);
        m.vdc_type = meta->vdc_type;
    }
    // The state changes after the element is written, since a reader still decodes it at the old
    // width. Going from 16 to 32 bits, the value 32 takes two bytes here, and an index precision
    // set in the same call then takes four.
    if (mask & cgm_set_INTEGER_PRECISION) {
        begin_command(st, cgm_METAFILE, 4);
        put_integer(st, meta->integer_precision);  // in the old precision
        end_command(st);
        m.integer_precision = meta->integer_precision;
    }
    if (mask & cgm_set_REAL_PRECISION) {
        begin_command(st, cgm_METAFILE, 5);
        put_precision(st, meta->real_precision);
        end_command(st);
        m.real_precision = meta->real_precision;
    }
    if (mask & cgm_set_INDEX_PRECISION) {
        begin_command(st, cgm_METAFILE, 6);
        put_integer(st, meta->index_precision);
        end_command(st);
        m.index_precision = meta->index_precision;
    }
    if (mask & cgm_set_COLOR_PRECISION) {
        begin_command(st, cgm_METAFILE, 7);
        put_integer(st, meta->color_precision);
        end_command(st);
        m.color_precision = meta->color_precision;
    }
    if (mask & cgm_set_COLOR_INDEX_PRECISION) {
        begin_command(st, cgm_METAFILE, 8);
        put_integer(st, meta->color_index_precision);
        end_command(st);
        m.color_index_precision = meta->color_index_precision;
    }
    if (mask & cgm_set_MAXIMUM_COLOR_INDEX) {
        begin_command(st, cgm_METAFILE, 9);
        // Uses the precision in the state, not the one in meta, so it follows a change made just
        // above and ignores meta's value when that bit is not in the mask.
        put_int(st, meta->maximum_color_index, m.color_index_precision);
        end_command(st);
        m.maximum_color_index = meta->maximum_color_index;
    }
    if (mask & cgm_set_METAFILE_ELEMENT_LIST) {
        begin_command(st, cgm_METAFILE, 11);
        put_integer(st, meta->metafile_element_list_count);
        // The count is in pairs, so twice as many integers follow it.
        for (int i = 0; i < meta->metafile_element_list_count * 2; ++i)
            put_integer(st, meta->metafile_element_list[i]);
        end_command(st);
        m.metafile_element_list = meta->metafile_element_list;
        m.metafile_element_list_count = meta->metafile_element_list_count;
    }
    if (mask & cgm_set_FONT_LIST) {
        begin_command(st, cgm_METAFILE, 13);
        // The names go one after another as counted strings with no count of fonts in front. They
        // must be null-terminated.
        for (int i = 0; i < meta->font_list_count; ++i)
            put_string(st, meta->font_list[i], (unsigned)std::strlen(meta->font_list[i]));
        end_command(st);
        // The list is kept by pointer, not copied, as are the description and the element list
        // above.
        m.font_list = meta->font_list;
        m.font_list_count = meta->font_list_count;
    }
    return st->result;
}

// Like the metafile setter, writes the selected elements and records them. The recorded modes
// steer later output: colour selection decides the form of colours and cell arrays, and the three
// specification modes decide how widths and sizes are written.
cgm_result cgm_set_picture_elements(cgm_state *st, const cgm_picture_elements *pic, long mask)
{
    cgm_picture_elements &p = st->picture;
    if (mask & cgm_set_SCALING_MODE) {
        begin_command(st, cgm_PICTURE, 1);
        put_int16(st, pic->scaling_mode);
        put_real(st, pic->scale_factor);
        end_command(st);
        p.scaling_mode = pic->scaling_mode;
        p.scale_factor = pic->scale_factor;
    }
    if (mask & cgm_set_COLOR_SELECTION_MODE) {
        element_int16(st, cgm_PICTURE, 2, pic->color_selection_mode);
        p.color_selection_mode = pic->color_selection_mode;
    }
    if (mask & cgm_set_LINE_WIDTH_SPECIFICATION_MODE) {
        element_int16(st, cgm_PICTURE, 3, pic->line_width_specification_mode);
        p.line_width_specification_mode = pic->line_width_specification_mode;
    }
    if (mask & cgm_set_MARKER_SIZE_SPECIFICATION_MODE) {
        element_int16(st, cgm_PICTURE, 4, pic->marker_size_specification_mode);
        p.marker_size_specification_mode = pic->marker_size_specification_mode;
    }
    if (mask & cgm_set_EDGE_WIDTH_SPECIFICATION_MODE) {
        element_int16(st, cgm_PICTURE, 5, pic->edge_width_specification_mode);
        p.edge_width_specification_mode = pic->edge_width_specification_mode;
    }
    if (mask & cgm_set_VDC_EXTENT) {
        element_points(st, cgm_PICTURE, 6, pic->vdc_extent, 2);
        p.vdc_extent[0] = pic->vdc_extent[0];
        p.vdc_extent[1] = pic->vdc_extent[1];
    }
    if (mask & cgm_set_BACKGROUND_COLOR) {
        // The background is written as direct components even in indexed mode, so it does not go
        // through put_color.
        begin_command(st, cgm_PICTURE, 7);
        put_int(st, pic->background_color.rgb.r, st->metafile.color_precision);
        put_int(st, pic->background_color.rgb.g, st->metafile.color_precision);
        put_int(st, pic->background_color.rgb.b, st->metafile.color_precision);
        end_command(st);
        p.background_color = pic->background_color;
    }
    // This is the result of the element written last; with an empty mask nothing is written and
    // the earlier result is returned.
    return st->result;
}

// ---------------------------------------------------------------- delimiters

cgm_result cgm_BEGIN_METAFILE(cgm_state *st, const char *str, unsigned len)
{
    // The caller keeps the order of a metafile: begin metafile, metafile elements, then for each
    // picture begin picture, picture elements, begin picture body, the drawing and end picture,
    // and last end metafile.
    return element_string(st, cgm_DELIMITER, 1, str, len);
}
cgm_result cgm_END_METAFILE(cgm_state *st) { return element_none(st, cgm_DELIMITER, 2); }
cgm_result cgm_BEGIN_PICTURE(cgm_state *st, const char *str, unsigned len)
{
    return element_string(st, cgm_DELIMITER, 3, str, len);
}
cgm_result cgm_BEGIN_PICTURE_BODY(cgm_state *st) { return element_none(st, cgm_DELIMITER, 4); }
cgm_result cgm_END_PICTURE(cgm_state *st) { return element_none(st, cgm_DELIMITER, 5); }

// ---------------------------------------------------------------- control

cgm_result cgm_VDC_INTEGER_PRECISION(cgm_state *st, int precision)
{
    // An unchanged precision writes nothing, so this can be called freely before output.
    if (precision == st->vdc_integer_precision)
        return cgm_result_ok;
    begin_command(st, cgm_CONTROL, 1);
    put_integer(st, precision);
    // Integer VDCs written from here on use the new width. The element's own parameter is an
    // ordinary integer and is not affected.
    st->vdc_integer_precision = precision;
    return end_command(st);
}
cgm_result cgm_VDC_REAL_PRECISION(cgm_state *st, const cgm_precision *precision)
{
    begin_command(st, cgm_CONTROL, 2);
    put_precision(st, *precision);
    st->vdc_real_precision = *precision;
    return end_command(st);
}
cgm_result cgm_AUXILIARY_COLOR(cgm_state *st, const cgm_color *color)
{
    st->auxiliary_color = *color;
    return element_color(st, cgm_CONTROL, 3, *color);
}
cgm_result cgm_TRANSPARENCY(cgm_state *st, int flag)
{
    st->transparency = flag;
    return element_int16(st, cgm_CONTROL, 4, flag);
}
cgm_result cgm_CLIP_RECTANGLE(cgm_state *st, const cgm_point rectangle[2])
{
    st->clip_rectangle[0] = rectangle[0];
    st->clip_rectangle[1] = rectangle[1];
    return element_points(st, cgm_CONTROL, 5, rectangle, 2);
}
cgm_result cgm_CLIP_INDICATOR(cgm_state *st, int clip)
{
    st->clip_indicator = clip;
    return element_int16(st, cgm_CONTROL, 6, clip);
}

// ---------------------------------------------------------------- primitives

cgm_result cgm_POLYLINE(cgm_state *st, const cgm_point *vertices, int count)
{
    // count is the number of points. There is no count in the file: a reader derives it from the
    // element's length and the VDC precision.
    return element_points(st, cgm_GRAPHICAL, 1, vertices, count);
}
cgm_result cgm_DISJOINT_POLYLINE(cgm_state *st, const cgm_point *endpoints, int count)
{
    // Points are taken two by two as separate segments, and count is still the number of points,
    // not of segments.
    return element_points(st, cgm_GRAPHICAL, 2, endpoints, count);
}
cgm_result cgm_POLYMARKER(cgm_state *st, const cgm_point *positions, int count)
{
    return element_points(st, cgm_GRAPHICAL, 3, positions, count);
}
cgm_result cgm_TEXT(cgm_state *st, const cgm_point *position, bool final, const char *str,
                    unsigned len)
{
    begin_command(st, cgm_GRAPHICAL, 4);
    put_point(st, *position);
    // A flag of 0 tells the reader that the string goes on in a following APPEND TEXT element; 1
    // ends it.
    put_int16(st, final ? 1 : 0);
    put_string(st, str, len);
    return end_command(st);
}
cgm_result cgm_RESTRICTED_TEXT(cgm_state *st, const cgm_vdc *delta_width,
                               const cgm_vdc *delta_height, const cgm_point *position, bool final,
                               const char *str, unsigned len)
{
    begin_command(st, cgm_GRAPHICAL, 5);
    put_vdc(st, *delta_width);
    put_vdc(st, *delta_height);
    put_point(st, *position);
    put_int16(st, final ? 1 : 0);
    put_string(st, str, len);
    return end_command(st);
}
cgm_result cgm_APPEND_TEXT(cgm_state *st, bool final, const char *str, unsigned len)
{
    begin_command(st, cgm_GRAPHICAL, 6);
    put_int16(st, final ? 1 : 0);
    put_string(st, str, len);
    return end_command(st);
}
cgm_result cgm_POLYGON(cgm_state *st, const cgm_point *vertices, int count)
{
    return element_points(st, cgm_GRAPHICAL, 7, vertices, count);
}
cgm_result cgm_POLYGON_SET(cgm_state *st, const cgm_point *vertices, const int *edge_flags,
                           int count)
{
    begin_command(st, cgm_GRAPHICAL, 8);
    // Each vertex is followed directly by its edge flag, so the two arrays must both have count
    // entries.
    for (int i = 0; i < count; ++i) {
        put_point(st, vertices[i]);
        put_int16(st, edge_flags[i]);
    }
    return end_command(st);
}
// Writes nx by ny cells from an already packed bitmap. values points to the first row, raster is
// the distance in bytes between rows, and sx is the offset of the first cell in bits. Cells are
// copied, not converted, so they must already have the precision and colour form in force.
cgm_result cgm_CELL_ARRAY(cgm_state *st, const cgm_point pqr[3], int nx, int ny,
                          int local_color_precision, const cgm_byte *values, int sx, int raster)
{
    const bool direct = st->picture.color_selection_mode == cgm_color_selection_direct;
    // A local precision of 0 means the metafile's precision for the current colour mode. The size
    // of a row is worked out from the resolved value, while the 0 itself is written below so that
    // a reader resolves it in the same way.
    const int precision = local_color_precision != 0 ? local_color_precision
                          : direct                   ? st->metafile.color_precision
                                                     : st->metafile.color_index_precision;
    // Direct cells have three components: 10 cells at 8 bits take 240 bits or 30 bytes. 10 indexed
    // cells at 1 bit take 10 bits, written as 2 bytes.
    const int row_bits = nx * precision * (direct ? 3 : 1);
    begin_command(st, cgm_GRAPHICAL, 9);
    put_points(st, pqr, 3);
    put_integer(st, nx);
    put_integer(st, ny);
    put_integer(st, local_color_precision);
    put_int16(st, 1);  // packed list
    for (int y = 0; y < ny; ++y)
        put_cell_row(st, values + (size_t)y * raster, sx, row_bits);
    return end_command(st);
}
cgm_result cgm_RECTANGLE(cgm_state *st, const cgm_point *corner1, const cgm_point *corner2)
{
    begin_command(st, cgm_GRAPHICAL, 11);
    put_point(st, *corner1);
    put_point(st, *corner2);
    return end_command(st);
}
cgm_result cgm_CIRCLE(cgm_state *st, const cgm_point *center, const cgm_vdc *radius)
{
    begin_command(st, cgm_GRAPHICAL, 12);
    put_point(st, *center);
    put_vdc(st, *radius);
    return end_command(st);
}
cgm_result cgm_CIRCULAR_ARC_3_POINT(cgm_state *st, const cgm_point *start,
                                    const cgm_point *intermediate, const cgm_point *end)
{
    // Gathers the separate points into an array, so that element_points can write them in one go.
    const cgm_point p[3] = {*start, *intermediate, *end};
    return element_points(st, cgm_GRAPHICAL, 13, p, 3);
}
cgm_result cgm_CIRCULAR_ARC_3_POINT_CLOSE(cgm_state *st, const cgm_point *start,
                                          const cgm_point *intermediate, const cgm_point *end,
                                          int close_type)
{
    begin_command(st, cgm_GRAPHICAL, 14);
    put_point(st, *start);
    put_point(st, *intermediate);
    put_point(st, *end);
    put_int16(st, close_type);
    return end_command(st);
}
cgm_result cgm_CIRCULAR_ARC_CENTER(cgm_state *st, const cgm_point *center, const cgm_vdc *dx_start,
                                   const cgm_vdc *dy_start, const cgm_vdc *dx_end,
                                   const cgm_vdc *dy_end, const cgm_vdc *radius)
{
    begin_command(st, cgm_GRAPHICAL, 15);
    put_point(st, *center);
    // The start and end directions go out as plain VDC pairs from the centre, with the radius
    // last; the order of this list is the order in the file.
    for (const cgm_vdc *v : {dx_start, dy_start, dx_end, dy_end, radius})
        put_vdc(st, *v);
    return end_command(st);
}
cgm_result cgm_CIRCULAR_ARC_CENTER_CLOSE(cgm_state *st, const cgm_point *center,
                                         const cgm_vdc *dx_start, const cgm_vdc *dy_start,
                                         const cgm_vdc *dx_end, const cgm_vdc *dy_end,
                                         const cgm_vdc *radius, int close_type)
{
    begin_command(st, cgm_GRAPHICAL, 16);
    put_point(st, *center);
    for (const cgm_vdc *v : {dx_start, dy_start, dx_end, dy_end, radius})
        put_vdc(st, *v);
    put_int16(st, close_type);
    return end_command(st);
}
cgm_result cgm_ELLIPSE(cgm_state *st, const cgm_point *center, const cgm_point *cd1_end,
                       const cgm_point *cd2_end)
{
    const cgm_point p[3] = {*center, *cd1_end, *cd2_end};
    return element_points(st, cgm_GRAPHICAL, 17, p, 3);
}
cgm_result cgm_ELLIPTICAL_ARC(cgm_state *st, const cgm_point *center, const cgm_point *cd1_end,
                              const cgm_point *cd2_end, const cgm_vdc *dx_start,
                              const cgm_vdc *dy_start, const cgm_vdc *dx_end, const cgm_vdc *dy_end)
{
    begin_command(st, cgm_GRAPHICAL, 18);
    put_point(st, *center);
    put_point(st, *cd1_end);
    put_point(st, *cd2_end);
    // The start and end directions follow the centre and the two conjugate diameter end points;
    // unlike the circular arc there is no radius.
    for (const cgm_vdc *v : {dx_start, dy_start, dx_end, dy_end})
        put_vdc(st, *v);
    return end_command(st);
}
cgm_result cgm_ELLIPTICAL_ARC_CLOSE(cgm_state *st, const cgm_point *center,
                                    const cgm_point *cd1_end, const cgm_point *cd2_end,
                                    const cgm_vdc *dx_start, const cgm_vdc *dy_start,
                                    const cgm_vdc *dx_end, const cgm_vdc *dy_end, int close_type)
{
    begin_command(st, cgm_GRAPHICAL, 19);
    put_point(st, *center);
    put_point(st, *cd1_end);
    put_point(st, *cd2_end);
    for (const cgm_vdc *v : {dx_start, dy_start, dx_end, dy_end})
        put_vdc(st, *v);
    put_int16(st, close_type);
    return end_command(st);
}

// ---------------------------------------------------------------- attributes

cgm_result cgm_LINE_BUNDLE_INDEX(cgm_state *st, int index)
{
    // This setter and those below write their element even when the value is unchanged. Indexes
    // and types use the index precision, while enumerated values use 16 bits.
    st->line_bundle_index = index;
    return element_index(st, cgm_ATTRIBUTE, 1, index);
}
cgm_result cgm_LINE_TYPE(cgm_state *st, int line_type)
{
    st->line_type = line_type;
    return element_index(st, cgm_ATTRIBUTE, 2, line_type);
}
cgm_result cgm_LINE_WIDTH(cgm_state *st, const cgm_vdc *width)
{
    begin_command(st, cgm_ATTRIBUTE, 3);
    // The mode set through cgm_set_picture_elements must already be in force, as it decides
    // whether width->real or a VDC is written. Marker size and edge width work the same way with
    // their own modes.
    put_vdc_r(st, *width, st->picture.line_width_specification_mode);
    st->line_width = *width;
    return end_command(st);
}
cgm_result cgm_LINE_COLOR(cgm_state *st, const cgm_color *color)
{
    st->line_color = *color;
    return element_color(st, cgm_ATTRIBUTE, 4, *color);
}
cgm_result cgm_MARKER_BUNDLE_INDEX(cgm_state *st, int index)
{
    st->marker_bundle_index = index;
    return element_index(st, cgm_ATTRIBUTE, 5, index);
}
cgm_result cgm_MARKER_TYPE(cgm_state *st, int type)
{
    st->marker_type = type;
    return element_index(st, cgm_ATTRIBUTE, 6, type);
}
cgm_result cgm_MARKER_SIZE(cgm_state *st, const cgm_vdc *size)
{
    begin_command(st, cgm_ATTRIBUTE, 7);
    put_vdc_r(st, *size, st->picture.marker_size_specification_mode);
    st->marker_size = *size;
    return end_command(st);
}
cgm_result cgm_MARKER_COLOR(cgm_state *st, const cgm_color *color)
{
    st->marker_color = *color;
    return element_color(st, cgm_ATTRIBUTE, 8, *color);
}
cgm_result cgm_TEXT_BUNDLE_INDEX(cgm_state *st, int index)
{
    st->text_bundle_index = index;
    return element_index(st, cgm_ATTRIBUTE, 9, index);
}
cgm_result cgm_TEXT_FONT_INDEX(cgm_state *st, int index)
{
    st->text_font_index = index;
    return element_index(st, cgm_ATTRIBUTE, 10, index);
}
cgm_result cgm_TEXT_PRECISION(cgm_state *st, int precision)
{
    st->text_precision = precision;
    return element_int16(st, cgm_ATTRIBUTE, 11, precision);
}
cgm_result cgm_CHARACTER_EXPANSION_FACTOR(cgm_state *st, double factor)
{
    begin_command(st, cgm_ATTRIBUTE, 12);
    // A plain ratio, so it uses the metafile's real precision and does not depend on the VDC type;
    // character spacing does the same.
    put_real(st, factor);
    st->character_expansion_factor = factor;
    return end_command(st);
}
cgm_result cgm_CHARACTER_SPACING(cgm_state *st, double spacing)
{
    begin_command(st, cgm_ATTRIBUTE, 13);
    put_real(st, spacing);
    st->character_spacing = spacing;
    return end_command(st);
}
cgm_result cgm_TEXT_COLOR(cgm_state *st, const cgm_color *color)
{
    st->text_color = *color;
    return element_color(st, cgm_ATTRIBUTE, 14, *color);
}
cgm_result cgm_CHARACTER_HEIGHT(cgm_state *st, const cgm_vdc *height)
{
    st->character_height = *height;
    // A single VDC wrapped in an array to suit element_vdcs.
    const cgm_vdc *v[1] = {height};
    return element_vdcs(st, cgm_ATTRIBUTE, 15, v, 1);
}
cgm_result cgm_CHARACTER_ORIENTATION(cgm_state *st, const cgm_vdc *x_up, const cgm_vdc *y_up,
                                     const cgm_vdc *x_base, const cgm_vdc *y_base)
{
    // Two vectors, the up vector and then the base vector, each as x and y. The state keeps them
    // in the same order.
    const cgm_vdc *v[4] = {x_up, y_up, x_base, y_base};
    for (int i = 0; i < 4; ++i)
        st->character_orientation[i] = *v[i];
    return element_vdcs(st, cgm_ATTRIBUTE, 16, v, 4);
}
cgm_result cgm_TEXT_PATH(cgm_state *st, int path)
{
    st->text_path = path;
    return element_int16(st, cgm_ATTRIBUTE, 17, path);
}
cgm_result cgm_TEXT_ALIGNMENT(cgm_state *st, int horizontal, int vertical, double cont_horizontal,
                              double cont_vertical)
{
    begin_command(st, cgm_ATTRIBUTE, 18);
    // The two enumerated alignments come first, then the two continuous values as reals, which are
    // written whatever the alignments are.
    put_int16(st, horizontal);
    put_int16(st, vertical);
    put_real(st, cont_horizontal);
    put_real(st, cont_vertical);
    return end_command(st);
}
cgm_result cgm_CHARACTER_SET_INDEX(cgm_state *st, int index)
{
    st->character_set_index = index;
    return element_index(st, cgm_ATTRIBUTE, 19, index);
}
cgm_result cgm_ALT_CHARACTER_SET_INDEX(cgm_state *st, int index)
{
    st->alternate_character_set_index = index;
    return element_index(st, cgm_ATTRIBUTE, 20, index);
}
cgm_result cgm_FILL_BUNDLE_INDEX(cgm_state *st, int index)
{
    st->fill_bundle_index = index;
    return element_index(st, cgm_ATTRIBUTE, 21, index);
}
cgm_result cgm_INTERIOR_STYLE(cgm_state *st, int style)
{
    st->interior_style = style;
    return element_int16(st, cgm_ATTRIBUTE, 22, style);
}
cgm_result cgm_FILL_COLOR(cgm_state *st, const cgm_color *color)
{
    st->fill_color = *color;
    return element_color(st, cgm_ATTRIBUTE, 23, *color);
}
cgm_result cgm_HATCH_INDEX(cgm_state *st, int index)
{
    st->hatch_index = index;
    return element_index(st, cgm_ATTRIBUTE, 24, index);
}
cgm_result cgm_PATTERN_INDEX(cgm_state *st, int index)
{
    st->pattern_index = index;
    return element_index(st, cgm_ATTRIBUTE, 25, index);
}
cgm_result cgm_EDGE_BUNDLE_INDEX(cgm_state *st, int index)
{
    st->edge_bundle_index = index;
    return element_index(st, cgm_ATTRIBUTE, 26, index);
}
cgm_result cgm_EDGE_TYPE(cgm_state *st, int type)
{
    st->edge_type = type;
    return element_index(st, cgm_ATTRIBUTE, 27, type);
}
cgm_result cgm_EDGE_WIDTH(cgm_state *st, const cgm_vdc *width)
{
    begin_command(st, cgm_ATTRIBUTE, 28);
    put_vdc_r(st, *width, st->picture.edge_width_specification_mode);
    st->edge_width = *width;
    return end_command(st);
}
cgm_result cgm_EDGE_COLOR(cgm_state *st, const cgm_color *color)
{
    return element_color(st, cgm_ATTRIBUTE, 29, *color);
}
cgm_result cgm_EDGE_VISIBILITY(cgm_state *st, int visibility)
{
    st->edge_visibility = visibility;
    return element_int16(st, cgm_ATTRIBUTE, 30, visibility);
}
cgm_result cgm_FILL_REFERENCE_POINT(cgm_state *st, const cgm_point *reference_point)
{
    st->fill_reference_point = *reference_point;
    return element_points(st, cgm_ATTRIBUTE, 31, reference_point, 1);
}
cgm_result cgm_PATTERN_SIZE(cgm_state *st, const cgm_vdc *x_height, const cgm_vdc *y_height,
                            const cgm_vdc *x_width, const cgm_vdc *y_width)
{
    // Two vectors, height and then width, each as x and y.
    const cgm_vdc *v[4] = {x_height, y_height, x_width, y_width};
    for (int i = 0; i < 4; ++i)
        st->pattern_size[i] = *v[i];
    return element_vdcs(st, cgm_ATTRIBUTE, 33, v, 4);
}
// Sets count consecutive table entries starting at index. Entries are written as direct components
// whatever the colour selection mode. At 8-bit precisions, index 16 with two values writes 7
// parameter bytes, which set entries 16 and 17, and one padding byte follows.
cgm_result cgm_COLOR_TABLE(cgm_state *st, int index, const cgm_color *values, int count)
{
    begin_command(st, cgm_ATTRIBUTE, 34);
    put_int(st, index, st->metafile.color_index_precision);
    for (int i = 0; i < count; ++i) {
        put_int(st, values[i].rgb.r, st->metafile.color_precision);
        put_int(st, values[i].rgb.g, st->metafile.color_precision);
        put_int(st, values[i].rgb.b, st->metafile.color_precision);
    }
    return end_command(st);
}
cgm_result cgm_ASPECT_SOURCE_FLAGS(cgm_state *st, const int *flags, int count)
{
    begin_command(st, cgm_ATTRIBUTE, 35);
    // flags holds count pairs of a flag type and its value, so it must have 2 * count entries.
    for (int i = 0; i < count; ++i) {
        put_int16(st, flags[2 * i]);
        put_int16(st, flags[2 * i + 1]);
        // Types outside 0 to 17 are still written to the file but not recorded, which keeps the
        // type from indexing source_flags out of that range.
        if (flags[2 * i] >= 0 && flags[2 * i] < 18)
            st->source_flags[flags[2 * i]] = (cgm_byte)flags[2 * i + 1];
    }
    return end_command(st);
}
