// A writer of Computer Graphics Metafiles in the binary encoding: it keeps
// the metafile's descriptor, picture, control and attribute values and
// writes one element per call, as a command header and its parameters, in
// partitions when they are long. It knows nothing of the rest of the
// system: it writes to a file and allocates through the procedures it is
// given.
#pragma once

#include <cstdio>

typedef unsigned char cgm_byte;

// Results of every element function.
enum : int {
    // Failures are all negative and success is zero, so a caller can test any result with a single
    // comparison against 0.
    cgm_result_ok = 0,
    cgm_result_wrong_state = -1,
    cgm_result_out_of_range = -2,
    cgm_result_io_error = -3,
};
// A plain int rather than the unnamed enumeration above, so the compiler accepts any int here;
// keep other modules' error codes from being returned as one of these.
typedef int cgm_result;

// A VDC value: an integer or a real by the metafile's VDC type.
union cgm_vdc {
    // Nothing in the union records which member was set. The metafile's vdc_type decides it, so
    // the caller has to fill integer under cgm_vdc_integer and real under cgm_vdc_real; a value
    // stored through one member and read through the other is meaningless.
    long integer;
    double real;
};
struct cgm_point {
    cgm_vdc x, y;
};
// Direct: red, green, blue; indexed: the index.
union cgm_color {
    // As with cgm_vdc, the union has no tag: the picture's color_selection_mode tells which member
    // holds the colour. The index overlaps the start of rgb, so setting one destroys the other.
    long index;
    struct {
        int r, g, b;
    } rgb;
};
// Representation (0 floating, 1 fixed), whole-part width, fraction width.
struct cgm_precision {
    int representation;
    // One field serves both representations. In the binary encoding the floating form counts the
    // sign bit in this width, so (0, 9, 23) and (1, 16, 16) both describe a 32-bit real: 9 + 23
    // and 16 + 16.
    int exponent_or_whole_width;
    int fraction_width;
};

// The numbers in this and the next three enumerations are the ones the binary encoding itself
// uses, so they must not be renumbered for convenience.
enum { cgm_vdc_integer = 0, cgm_vdc_real = 1 };
enum { cgm_color_selection_indexed = 0, cgm_color_selection_direct = 1 };
// One pair of values for the line width, marker size and edge width modes: absolute sizes are
// measured in VDC units, scaled ones are multiples of a nominal size of the device.
enum { cgm_absolute = 0, cgm_scaled = 1 };
// Only two of the standard's styles have names here; pattern, hatch and empty follow as 2, 3 and
// 4.
enum { cgm_interior_style_hollow = 0, cgm_interior_style_solid = 1 };

// The state holds one of these by value, and private_data is the first argument of both
// procedures, so whatever it points at has to live as long as the state does.
struct cgm_allocator {
    void *private_data;
    // The size is an unsigned, which bounds a single block; a wider size computed by a caller
    // would be cut down silently.
    void *(*alloc)(void *private_data, unsigned size);
    void (*free)(void *private_data, void *obj);
};

// Metafile descriptor elements, selected by these mask bits.
enum : long {
    cgm_set_METAFILE_VERSION = 1,
    cgm_set_METAFILE_DESCRIPTION = 2,
    cgm_set_VDC_TYPE = 4,
    cgm_set_INTEGER_PRECISION = 8,
    cgm_set_REAL_PRECISION = 16,
    cgm_set_INDEX_PRECISION = 32,
    cgm_set_COLOR_PRECISION = 64,
    cgm_set_COLOR_INDEX_PRECISION = 128,
    cgm_set_MAXIMUM_COLOR_INDEX = 256,
    // The value 512 has no name: the bits double up to 256 and then go on at 1024, so a bit can't
    // be worked out from an element's place in the list.
    cgm_set_METAFILE_ELEMENT_LIST = 1024,
    cgm_set_FONT_LIST = 2048,
};
// The state embeds the same struct that callers pass in. Assigning it copies the addresses of the
// description, element list and font list but not what they point at, so their lifetime needs
// thought wherever it is copied.
struct cgm_metafile_elements {
    int metafile_version;
    const cgm_byte *metafile_description;
    // The length in bytes travels separately, since the description is a run of unsigned bytes and
    // not a C string type.
    unsigned metafile_description_length;
    int vdc_type;
    int integer_precision;
    cgm_precision real_precision;
    int index_precision;
    int color_precision;
    int color_index_precision;
    // The highest index in use, not the number of colours: a table of 256 entries has 255 here.
    long maximum_color_index;
    const int *metafile_element_list;  // class, id pairs
    // A count of 3 therefore means 6 ints in the list.
    int metafile_element_list_count;   // pairs
    // An array of font_list_count string pointers. No lengths go with them, so each name needs its
    // terminating zero.
    const char *const *font_list;
    int font_list_count;
};

// Picture descriptor elements, selected by these mask bits.
enum : long {
    // These bits start again at 1 and overlap the metafile ones: cgm_set_SCALING_MODE and
    // cgm_set_METAFILE_VERSION are both 1. Both masks are passed as long, so the compiler doesn't
    // notice when the wrong set is used.
    cgm_set_SCALING_MODE = 1,
    cgm_set_COLOR_SELECTION_MODE = 2,
    cgm_set_LINE_WIDTH_SPECIFICATION_MODE = 4,
    cgm_set_MARKER_SIZE_SPECIFICATION_MODE = 8,
    cgm_set_EDGE_WIDTH_SPECIFICATION_MODE = 16,
    cgm_set_VDC_EXTENT = 32,
    cgm_set_BACKGROUND_COLOR = 64,
};
struct cgm_picture_elements {
    int scaling_mode;
    // Has no mask bit of its own; it belongs to the scaling mode and is given together with it.
    double scale_factor;
    int color_selection_mode;
    int line_width_specification_mode;
    int marker_size_specification_mode;
    int edge_width_specification_mode;
    // Two opposite corners, and their order carries meaning: the first is the lower left of the
    // picture, the second the upper right. An extent from (0, 1000) to (1000, 0) thus makes y grow
    // downwards.
    cgm_point vdc_extent[2];
    cgm_color background_color;
};

// Sizes the buffer that each cgm_state carries inline, with one byte added (401 in all), so
// raising it enlarges the state by as much.
inline constexpr int cgm_command_max_count = 400;

struct cgm_state {
    FILE *file;
    cgm_allocator allocator;
    // Metafile descriptor.
    cgm_metafile_elements metafile;
    // Picture descriptor.
    cgm_picture_elements picture;
    // Control.
    int vdc_integer_precision;
    // Integer and real VDC precisions are held side by side, although vdc_type makes just one of
    // them matter for a given metafile.
    cgm_precision vdc_real_precision;
    cgm_color auxiliary_color;
    int transparency;
    cgm_point clip_rectangle[2];
    int clip_indicator;
    // Attributes.
    int line_bundle_index, line_type;
    cgm_vdc line_width;
    cgm_color line_color;
    int marker_bundle_index, marker_type;
    cgm_vdc marker_size;
    cgm_color marker_color;
    int text_bundle_index, text_font_index, text_precision;
    double character_expansion_factor, character_spacing;
    cgm_color text_color;
    cgm_vdc character_height;
    cgm_vdc character_orientation[4];
    int text_path, character_set_index, alternate_character_set_index;
    int fill_bundle_index, interior_style;
    cgm_color fill_color;
    int hatch_index, pattern_index, edge_bundle_index, edge_type;
    cgm_vdc edge_width;
    int edge_visibility;
    cgm_point fill_reference_point;
    cgm_vdc pattern_size[4];
    // One byte for each of the standard's 18 aspect source flags, so a flag type used as an index
    // must lie in 0 to 17.
    cgm_byte source_flags[18];
    // The element being built.
    cgm_byte command[cgm_command_max_count + 1];
    int command_count;
    bool command_first;
    cgm_result result;
};

// The state with its defaults, or none when the allocation fails.
cgm_state *cgm_initialize(FILE *file, const cgm_allocator *cal);
cgm_result cgm_terminate(cgm_state *st);

// The mask is a sum of bits: VDC type and real precision together are 4 + 16 = 20.
cgm_result cgm_set_metafile_elements(cgm_state *st, const cgm_metafile_elements *meta, long mask);
cgm_result cgm_set_picture_elements(cgm_state *st, const cgm_picture_elements *pic, long mask);

// ---- Delimiters ----------------------------------------------------------------
cgm_result cgm_BEGIN_METAFILE(cgm_state *st, const char *str, unsigned len);
cgm_result cgm_END_METAFILE(cgm_state *st);
cgm_result cgm_BEGIN_PICTURE(cgm_state *st, const char *str, unsigned len);
// In a metafile the picture descriptor elements stand between BEGIN PICTURE and this element, and
// the primitives between this and END PICTURE, so the scaling, colour selection and extent have to
// be settled first.
cgm_result cgm_BEGIN_PICTURE_BODY(cgm_state *st);
cgm_result cgm_END_PICTURE(cgm_state *st);

// ---- Control -------------------------------------------------------------------
// Writes nothing when the precision is the current one.
cgm_result cgm_VDC_INTEGER_PRECISION(cgm_state *st, int precision);
cgm_result cgm_VDC_REAL_PRECISION(cgm_state *st, const cgm_precision *precision);
cgm_result cgm_AUXILIARY_COLOR(cgm_state *st, const cgm_color *color);
cgm_result cgm_TRANSPARENCY(cgm_state *st, int flag);
// The array bound is only a hint: the parameter is a pointer, and the compiler won't object to
// fewer than two points.
cgm_result cgm_CLIP_RECTANGLE(cgm_state *st, const cgm_point rectangle[2]);
cgm_result cgm_CLIP_INDICATOR(cgm_state *st, int clip);

// ---- Graphical primitives --------------------------------------------------------
cgm_result cgm_POLYLINE(cgm_state *st, const cgm_point *vertices, int count);
// Points are taken in pairs, so 6 of them give three separate segments, 0-1, 2-3 and 4-5, where a
// polyline would give five joined ones.
cgm_result cgm_DISJOINT_POLYLINE(cgm_state *st, const cgm_point *endpoints, int count);
cgm_result cgm_POLYMARKER(cgm_state *st, const cgm_point *positions, int count);
// With final false the string is unfinished and is continued by APPEND TEXT; the last piece has to
// be marked final.
cgm_result cgm_TEXT(cgm_state *st, const cgm_point *position, bool final, const char *str,
                    unsigned len);
// The two deltas give the width and height of the box that the text must fit in.
cgm_result cgm_RESTRICTED_TEXT(cgm_state *st, const cgm_vdc *delta_width,
                               const cgm_vdc *delta_height, const cgm_point *position, bool final,
                               const char *str, unsigned len);
cgm_result cgm_APPEND_TEXT(cgm_state *st, bool final, const char *str, unsigned len);
// The figure closes itself from the last vertex to the first, so the first needn't be repeated.
cgm_result cgm_POLYGON(cgm_state *st, const cgm_point *vertices, int count);
// The flags run parallel to the vertices, one each. In the standard, 0 and 1 are an invisible and
// a visible edge, while 2 and 3 are the same but also close the current polygon, which is how
// several fit in one element.
cgm_result cgm_POLYGON_SET(cgm_state *st, const cgm_point *vertices, const int *edge_flags,
                           int count);
// nx x ny cells from values, starting at bit sx of the first row, rows
// raster bytes apart; local_color_precision 0: the picture's precision.
cgm_result cgm_CELL_ARRAY(cgm_state *st, const cgm_point pqr[3], int nx, int ny,
                          int local_color_precision, const cgm_byte *values, int sx, int raster);
cgm_result cgm_RECTANGLE(cgm_state *st, const cgm_point *corner1, const cgm_point *corner2);
cgm_result cgm_CIRCLE(cgm_state *st, const cgm_point *center, const cgm_vdc *radius);
cgm_result cgm_CIRCULAR_ARC_3_POINT(cgm_state *st, const cgm_point *start,
                                    const cgm_point *intermediate, const cgm_point *end);
// The standard's close types are 0 for a pie, closed through the centre, and 1 for a chord.
cgm_result cgm_CIRCULAR_ARC_3_POINT_CLOSE(cgm_state *st, const cgm_point *start,
                                          const cgm_point *intermediate, const cgm_point *end,
                                          int close_type);
// The start and end are vectors from the centre, and only their direction counts, as the radius is
// given separately: (1, 0) to (0, 1) is a quarter circle, and so is (5, 0) to (0, 5).
cgm_result cgm_CIRCULAR_ARC_CENTER(cgm_state *st, const cgm_point *center, const cgm_vdc *dx_start,
                                   const cgm_vdc *dy_start, const cgm_vdc *dx_end,
                                   const cgm_vdc *dy_end, const cgm_vdc *radius);
cgm_result cgm_CIRCULAR_ARC_CENTER_CLOSE(cgm_state *st, const cgm_point *center,
                                         const cgm_vdc *dx_start, const cgm_vdc *dy_start,
                                         const cgm_vdc *dx_end, const cgm_vdc *dy_end,
                                         const cgm_vdc *radius, int close_type);
// The last two points are ends of conjugate diameters, not lengths. An upright ellipse about (0,
// 0) with half-axes 30 and 20 has (30, 0) and (0, 20).
cgm_result cgm_ELLIPSE(cgm_state *st, const cgm_point *center, const cgm_point *cd1_end,
                       const cgm_point *cd2_end);
cgm_result cgm_ELLIPTICAL_ARC(cgm_state *st, const cgm_point *center, const cgm_point *cd1_end,
                              const cgm_point *cd2_end, const cgm_vdc *dx_start,
                              const cgm_vdc *dy_start, const cgm_vdc *dx_end,
                              const cgm_vdc *dy_end);
cgm_result cgm_ELLIPTICAL_ARC_CLOSE(cgm_state *st, const cgm_point *center,
                                    const cgm_point *cd1_end, const cgm_point *cd2_end,
                                    const cgm_vdc *dx_start, const cgm_vdc *dy_start,
                                    const cgm_vdc *dx_end, const cgm_vdc *dy_end, int close_type);

// ---- Attributes --------------------------------------------------------------------
cgm_result cgm_LINE_BUNDLE_INDEX(cgm_state *st, int index);
cgm_result cgm_LINE_TYPE(cgm_state *st, int line_type);
cgm_result cgm_LINE_WIDTH(cgm_state *st, const cgm_vdc *width);
cgm_result cgm_LINE_COLOR(cgm_state *st, const cgm_color *color);
cgm_result cgm_MARKER_BUNDLE_INDEX(cgm_state *st, int index);
cgm_result cgm_MARKER_TYPE(cgm_state *st, int type);
cgm_result cgm_MARKER_SIZE(cgm_state *st, const cgm_vdc *size);
cgm_result cgm_MARKER_COLOR(cgm_state *st, const cgm_color *color);
cgm_result cgm_TEXT_BUNDLE_INDEX(cgm_state *st, int index);
cgm_result cgm_TEXT_FONT_INDEX(cgm_state *st, int index);
cgm_result cgm_TEXT_PRECISION(cgm_state *st, int precision);
cgm_result cgm_CHARACTER_EXPANSION_FACTOR(cgm_state *st, double factor);
cgm_result cgm_CHARACTER_SPACING(cgm_state *st, double spacing);
cgm_result cgm_TEXT_COLOR(cgm_state *st, const cgm_color *color);
cgm_result cgm_CHARACTER_HEIGHT(cgm_state *st, const cgm_vdc *height);
// Two vectors, up and base; plain horizontal text has up (0, 1) and base (1, 0).
cgm_result cgm_CHARACTER_ORIENTATION(cgm_state *st, const cgm_vdc *x_up, const cgm_vdc *y_up,
                                     const cgm_vdc *x_base, const cgm_vdc *y_base);
cgm_result cgm_TEXT_PATH(cgm_state *st, int path);
// The two continuous values matter only when the horizontal or vertical alignment selects the
// continuous kind.
cgm_result cgm_TEXT_ALIGNMENT(cgm_state *st, int horizontal, int vertical, double cont_horizontal,
                              double cont_vertical);
cgm_result cgm_CHARACTER_SET_INDEX(cgm_state *st, int index);
cgm_result cgm_ALT_CHARACTER_SET_INDEX(cgm_state *st, int index);
cgm_result cgm_FILL_BUNDLE_INDEX(cgm_state *st, int index);
cgm_result cgm_INTERIOR_STYLE(cgm_state *st, int style);
cgm_result cgm_FILL_COLOR(cgm_state *st, const cgm_color *color);
cgm_result cgm_HATCH_INDEX(cgm_state *st, int index);
cgm_result cgm_PATTERN_INDEX(cgm_state *st, int index);
cgm_result cgm_EDGE_BUNDLE_INDEX(cgm_state *st, int index);
cgm_result cgm_EDGE_TYPE(cgm_state *st, int type);
cgm_result cgm_EDGE_WIDTH(cgm_state *st, const cgm_vdc *width);
cgm_result cgm_EDGE_COLOR(cgm_state *st, const cgm_color *color);
cgm_result cgm_EDGE_VISIBILITY(cgm_state *st, int visibility);
cgm_result cgm_FILL_REFERENCE_POINT(cgm_state *st, const cgm_point *reference_point);
cgm_result cgm_PATTERN_SIZE(cgm_state *st, const cgm_vdc *x_height, const cgm_vdc *y_height,
                            const cgm_vdc *x_width, const cgm_vdc *y_width);
// The index is that of the first entry, and the rest follow on: index 16 with 4 values sets
// entries 16 to 19.
cgm_result cgm_COLOR_TABLE(cgm_state *st, int index, const cgm_color *values, int count);
// Pairs of (flag type, source).
cgm_result cgm_ASPECT_SOURCE_FLAGS(cgm_state *st, const int *flags, int count);
