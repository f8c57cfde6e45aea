// The PostScript and EPS writers "pswrite" and "epswrite": each page is
// written as PostScript with DSC comments, drawing in short tokens defined
// by a prolog (coordinates and one- or two-letter procedures). Paths are
// kept as relative coordinates on the output's operand stack and consumed by
// p (relative linetos) or P (a moveto, then relative linetos); bitmaps and
// images are written inline, encoded for the language level, and bitmaps
// that recur on a page are defined once as named procedures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "base/errors.h"
#include "base/utils.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_output_file.h"
#include "device/imager_head.h"
#include "gfx/clip_path.h"
#include "gfx/gstate_parts.h"
#include "stream/filter_a85e.h"
#include "stream/filter_ahx.h"
#include "stream/stream_file.h"
#include "stream/stream_print.h"
#include "vector/psdf.h"
#include "vector/psdsc.h"

namespace {

// A slot index under 197 also makes the bitmap's name in the output: index / 26 in decimal, then a
// letter for index % 26. Slot 15 is named 0P, and the last slot, 196, is named 7O.
constexpr int image_cache_size = 197;
// Distance from a bitmap's first slot to its second one, taken modulo image_cache_size. Being
// neither zero nor a multiple of 197, it makes the two slots different for any id.
constexpr int image_cache_reprobe_step = 121;
constexpr int page_dict_size = 197;
// Images larger than this are not buffered whole: they are written ASCII85
// encoded straight to the output.
constexpr uint64_t max_image_buffer = 8u << 20;

// One bitmap already defined under its slot's name on the current page. The size is part of the
// match, so the same id used with another size is a miss. Width counts bits, so pixels must be
// multiplied by depth before comparing. A cleared slot matches no request, because the drawing
// procedures return early when width or height is not positive.
struct image_cache_entry {
    qx_bitmap_id id;
    uint16_t width;  // in bits
    uint16_t height;
};

// The device state on top of the psdf writer base. Much of it mirrors what the output's
// interpreter holds at this point: names already defined, operands pending, state already set.
// Writing text to the stream without updating the matching field makes later output wrong.
struct qx_device_pswrite : qx_device_psdf {
    qx_psw_settings pswrite_common;  // LanguageLevel, ProduceEPS, ProcSet version, box position
    // Set when a file is opened and cleared once a page has been finished in it. While set, the
    // file header has yet to be written or belongs to the page in progress, and rectangle fills
    // are not held back.
    bool first_page;
    // The one writer shared by psw_begin_image, psw_image_plane_data and psw_image_end_image, so
    // only one image can be open at a time. Bitmaps use a local writer in psw_put_image instead.
    // Allocated in psw_open and released in psw_close.
    psdf_binary_writer *image_writer;
    image_cache_entry image_cache[image_cache_size];
    // Flipped on each miss, so that misses replace the first and the second slot by turns.
    bool cache_toggle;
    // A fill received between pages and not yet written, kept as corners, with x1 and y1
    // exclusive. The colour qx_no_color_index means that none is held.
    struct {
        int x0, y0, x1, y1;
        qx_color_index color;
    } page_fill;
    // What lies on the output's operand stack for the path being built. It decides whether the
    // next token must be p or P, and whether a delta can be shortened to ^.
    struct {
        int num_points;      // pairs pending on the output's stack in this subpath
        bool move;           // they begin with a moveto point
        double dprev[2][2];  // the last delta and the one before it
    } path_state;
};

// The image enumerator and what the end of the image needs.
struct psw_image_enum : qdev_vector_image_enum_t {
    byte *buffer;  // the buffered data and operator, or none
    uint64_t buffer_size;
    stream *bstrm;  // the stream into the buffer
};

qx_device_pswrite *pswdev(qx_device *dev) { return static_cast<qx_device_pswrite *>(dev); }
qx_device_pswrite *pswdev(qx_device_vector *vdev) { return static_cast<qx_device_pswrite *>(vdev); }

// ---------------------------------------------------------------- procsets

const char *const psw_procset[] = {
    "/!{bind def}bind def/#{load def}!/N/counttomark #",
    "/rG{3{3 -1 roll 255 div}repeat setrgbcolor}!/G{255 div setgray}!/K{0 G}!",
    "/r6{dup 3 -1 roll rG}!/r5{dup 3 1 roll rG}!/r3{dup rG}!",
    "/w/setlinewidth #/J/setlinecap #",
    "/j/setlinejoin #/M/setmiterlimit #/d/setdash #/i/setflat #",
    "/m/moveto #/l/lineto #/c/rcurveto #",
    "/p{N 2 idiv{N -2 roll rlineto}repeat}!",
    "/P{N 0 gt{N -2 roll moveto p}if}!",
    "/h{p closepath}!/H{P closepath}!",
    "/lx{0 rlineto}!/ly{0 exch rlineto}!/v{0 0 6 2 roll c}!/y{2 copy c}!",
    "/re{4 -2 roll m exch dup lx exch ly neg lx h}!",
    "/^{3 index neg 3 index neg}!",
    "/f{P fill}!/f*{P eofill}!/s{H stroke}!/S{P stroke}!",
    "/q/gsave #/Q/grestore #/rf{re fill}!",
    "/Y{P clip newpath}!/Y*{P eoclip newpath}!/rY{re Y}!",
    "/|={pop exch 4 1 roll 1 array astore cvx 3 array astore cvx exch 1 index def exec}!",
    "/|{exch string readstring |=}!",
    "/+{dup type/nametype eq{2 index 7 add -3 bitshift 2 index mul}if}!",
    "/@/currentfile #/${+ @ |}!",
    "/B{{2 copy string{readstring pop}aload pop 4 array astore cvx",
    "3 1 roll}repeat pop pop true}!",
    "/Ix{[1 0 0 1 11 -2 roll exch neg exch neg]exch}!",
    "/,{true exch Ix imagemask}!/If{false exch Ix imagemask}!/I{exch Ix image}!",
    nullptr};
// Level 1 and 1.5 versions of the encoded readers, for hexadecimal data. The same names $X and @X
// are defined for ASCII85 in the level 2 set, so the drawing code writes one token at either
// level. The choice in begin_image_writer has to agree with the set that was written.
const char *const psw_1_x_procset[] = {"/|X{exch string readhexstring |=}!/$X{+ @ |X}!",
                                       "/@X{{currentfile ( ) readhexstring pop}}!", nullptr};
const char *const psw_1_5_procset[] = {"/Ic{exch Ix false 3 colorimage}!", nullptr};
// Readers that need level 2 filters. F, C and their $ forms add CCITT decoding; they take width
// and height from the image operands already on the stack, which is why those operands are written
// before the reader.
const char *const psw_2_procset[] = {
    "/F{/Columns counttomark 3 add -2 roll/Rows exch/K -1/BlackIs1 true>>",
    "/CCITTFaxDecode filter}!/FX{<</EndOfBlock false F}!",
    "/X{/ASCII85Decode filter}!/@X{@ X}!/&2{2 index 2 index}!",
    "/@F{@ &2<<F}!/@C{@X &2 FX}!",
    "/$X{+ @X |}!/&4{4 index 4 index}!/$F{+ @ &4<<F |}!/$C{+ @X &4 FX |}!",
    "/IC{3 1 roll 10 dict begin 1{/ImageType/Interpolate/Decode/DataSource",
    "/ImageMatrix/BitsPerComponent/Height/Width}{exch def}forall",
    "currentdict end image}!",
    "/~{@ read {pop} if}!",
    nullptr};

float level_of(const qx_device_pswrite *pdev) { return pdev->pswrite_common.LanguageLevel; }

// A null stream counts as an I/O error, which covers drawing whose output file could not be
// opened.
int stream_status(stream *s)
{
    return s == nullptr || s->end_status == ERRC ? qm_error_here(qm_error_ioerror) : 0;
}

// Whether each page goes to a file of its own (a page-number format).
bool one_file_per_page(qx_device_pswrite *pdev)
{
    qm_parsed_file_name parsed;
    const char *fmt = nullptr;
    return qx_parse_output_file_name(&parsed, &fmt, pdev->fname, (uint)std::strlen(pdev->fname),
                                     pdev->memory) >= 0 &&
           fmt != nullptr;
}

// Must run at each page end, since the names the cache stands for are defined again page by page.
// An entry left over from the previous page would make the output call a name that the new page
// has not defined.
void image_cache_reset(qx_device_pswrite *pdev)
{
    std::memset(pdev->image_cache, 0, sizeof pdev->image_cache);
    pdev->cache_toggle = false;
}

// The slot of a cached bitmap, or -1 (and *pnew the slot to enter it in).
int image_cache_lookup(qx_device_pswrite *pdev, qx_bitmap_id id, int width, int height, int *pnew)
{
    *pnew = -1;
    // A bitmap without an id cannot be recognised again, so *pnew stays -1 and the caller writes
    // it without defining a name.
    if (id == qx_no_bitmap_id)
        return -1;
    // Id 1000 gives slot 15 first (1000 - 985) and 15 + 121 = 136 second, which are the names 0P
    // and 5G. Id 100 gives 100, then 221 wrapped to 24.
    const int i1 = (int)(id % image_cache_size);
    const int i2 = (i1 + image_cache_reprobe_step) % image_cache_size;
    for (int i : {i1, i2}) {
        const image_cache_entry &e = pdev->image_cache[i];
        if (e.id == id && e.width == width && e.height == height)
            return i;
    }
    *pnew = pdev->cache_toggle ? i1 : i2;
    pdev->cache_toggle = !pdev->cache_toggle;
    return -1;
}

// ---------------------------------------------------------------- file level

int psw_begin_file(qx_device_pswrite *pdev, const qx_psw_rect *pbbox)
{
    FILE *f = pdev->file;
    int code = psw_begin_file_header(f, pdev, pbbox, pdev->pswrite_common,
                                     pdev->params.ASCII85EncodePages);
    if (code < 0)
        return code;
    const float level = level_of(pdev);
    if ((code = psw_print_lines(f, psw_procset)) < 0)
        return code;
    // The sets overlap by level: 1 gets the 1.x set, 1.5 gets the 1.x and 1.5 sets, and 2 and 3
    // get the 1.5 and level 2 sets. So Ic exists from 1.5 upwards, and $X and @X are defined
    // exactly once at each level.
    if (level < 2 && (code = psw_print_lines(f, psw_1_x_procset)) < 0)
        return code;
    if (level >= 1.5 && (code = psw_print_lines(f, psw_1_5_procset)) < 0)
        return code;
    if (level >= 2 && (code = psw_print_lines(f, psw_2_procset)) < 0)
        return code;
    if ((code = psw_end_file_header(f)) < 0)
        return code;
    // Flushing here brings out a failed header write before any page content follows it.
    if (std::fflush(f) != 0 || std::ferror(f))
        qm_return_error(qm_error_ioerror);
    return 0;
}

// Can be called at the start of any page, as an open stream makes it return at once. With a file
// per page the stream is gone after each page, and this opens the next file and marks it as
// needing a header.
int psw_open_printer(qx_device_pswrite *pdev)
{
    if (pdev->strm != nullptr)
        return 0;
    const int code = qdev_vector_open_file_options(
        pdev, 512, VECTOR_OPEN_FILE_SEQUENTIAL_OK | VECTOR_OPEN_FILE_BBOX);
    if (code < 0)
        return code;
    pdev->first_page = true;
    return 0;
}

// Ends the document in one of three states: a page still open gets its trailer, a file with no
// page gets its header now, and otherwise just the end of the file is written. The file is closed
// even after an error, and the first error is the one returned.
int psw_close_printer(qx_device_pswrite *pdev)
{
    FILE *f = pdev->file;
    qx_psw_rect bbox = {0, 0, 0, 0};
    // Read before the file is closed, since both the late header and psw_end_file need the box.
    // Without a bounding box device it stays all zero.
    if (pdev->bbox_device != nullptr) {
        qm_rect r;
        qx_device_bbox_bbox(pdev->bbox_device, &r);
        bbox = {r.p.x, r.p.y, r.q.x, r.q.y};
    }
    int code = 0;
    if (pdev->in_page) {
        // A page that was drawn but not shown.
        if (sflush(pdev->strm) < 0 || pdev->strm->end_status == ERRC)
            code = qm_error_here(qm_error_ioerror);
        if (code >= 0)
            code = psw_write_page_trailer(f, 1, true);
        pdev->in_page = false;
        ++pdev->PageCount;
    } else if (pdev->first_page) {
        // Nothing was ever drawn: the header holds the box now known.
        code = psw_begin_file(pdev, &bbox);
    }
    // With a file per page the count given is 1, matching the ordinal that psw_beginpage writes,
    // however many pages the device has produced in all.
    if (code >= 0)
        code = psw_end_file(f, pdev, pdev->pswrite_common, &bbox,
                            one_file_per_page(pdev) ? 1 : pdev->PageCount);
    const int ccode = qdev_vector_close_file(pdev);
    return code < 0 ? code : ccode;
}

// ---------------------------------------------------------------- the page fill

void clear_page_fill(qx_device_pswrite *pdev) { pdev->page_fill.color = qx_no_color_index; }

// Writes the held page fill, if there is one. It must come before any other mark, or the fill
// would be painted over what was drawn after it. Drawing procedures call it first, and calling it
// again costs nothing.
int psw_check_erasepage(qx_device_pswrite *pdev)
{
    if (pdev->page_fill.color == qx_no_color_index)
        return 0;
    const auto pf = pdev->page_fill;
    // Cleared before the fill is written, because that fill can arrive at psw_dorect, which calls
    // this function again; a fill still marked as held would recurse. The copy in pf keeps its
    // values.
    clear_page_fill(pdev);
    // An empty or inverted rectangle is dropped without any output.
    if (pf.x1 > pf.x0 && pf.y1 > pf.y0)
        return qdev_vector_fill_rectangle(pdev, pf.x0, pf.y0, pf.x1 - pf.x0, pf.y1 - pf.y0,
                                          pf.color);
    return 0;
}

// ---------------------------------------------------------------- vector procedures

int psw_beginpage(qx_device_vector *vdev)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    int code = psw_open_printer(pdev);
    if (code < 0)
        return code;
    stream *s = vdev->strm;
    if (pdev->first_page) {
        // The file header goes to the FILE, while the page header below goes to the stream.
        // Flushing first and writing the header before the stream is used again keeps the two in
        // the right order.
        sflush(s);
        if ((code = psw_begin_file(pdev, nullptr)) < 0)
            return code;
    }
    // Pages are numbered from 1. With three pages finished in a single file the next ordinal is 4;
    // with a file per page each file starts again at 1.
    const long ordinal = one_file_per_page(pdev) ? 1 : pdev->PageCount + 1;
    code = psw_write_page_header(s, pdev, pdev->pswrite_common, true, ordinal, page_dict_size);
    clear_page_fill(pdev);
    return code;
}

// Serves as both the fill and the stroke colour procedure. Only pure colours can be written;
// others are refused with a rangecheck, which lets callers take a default path.
int psw_setcolors(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    // The output has one current colour for fills and strokes.
    qx_hld_save_color(nullptr, pdc, &vdev->saved_fill_color);
    vdev->saved_stroke_color = vdev->saved_fill_color;
    stream *s = qdev_vector_stream(vdev);
    const qx_color_index color = pdc->colors.pure;
    const int r = (int)((color >> 16) & 0xff), g = (int)((color >> 8) & 0xff),
              b = (int)(color & 0xff);
    // Picks the shortest token for the components, each 0 to 255. Colour 0x808080 becomes 128 G
    // and black becomes K. With two equal components the odd one is sent along with the shared
    // one: 0xff0000 becomes 255 0 r3, and 0x0000ff becomes 255 0 r6, where the procedure
    // duplicates the 0 and moves 255 to the blue place. The operand order differs between r3, r5
    // and r6 and must match their definitions.
    if (r == g && g == b) {
        if (r == 0)
            stream_puts(s, "K\n");
        else
            pprintd1(s, "%d G\n", r);
    } else if (r == g) {
        pprintd2(s, "%d %d r6\n", b, r);
    } else if (g == b) {
        pprintd2(s, "%d %d r3\n", r, g);
    } else if (r == b) {
        pprintd2(s, "%d %d r5\n", g, r);
    } else {
        pprintd3(s, "%d %d %d rG\n", r, g, b);
    }
    return 0;
}

// Rounds to hundredths of an output unit, which keeps the printed numbers short. With floor,
// halves go upwards for both signs: 0.125 gives 0.13 and -0.125 gives -0.12.
double round_coord(double v) { return std::floor(v * 100 + 0.5) / 100; }

void print_coord2(stream *s, double x, double y)
{
    pprintg2(s, "%g %g ", round_coord(x), round_coord(y));
}

int psw_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1, qx_path_type_t type)
{
    // The optimize flag does not affect a rectangle, so it is masked off before the comparison. A
    // plain fill, with either fill rule, becomes one rf token, since a rectangle fills alike under
    // both rules. Strokes and clips go to the general psdf version.
    const qx_path_type_t t = type & ~qx_path_type_optimize;
    if (t != qx_path_type_fill && t != (qx_path_type_fill | qx_path_type_even_odd))
        return psdf_dorect(vdev, x0, y0, x1, y1, type);
    int code = psw_check_erasepage(pswdev(vdev));
    if (code < 0)
        return code;
    pprintg4(qdev_vector_stream(vdev), "%g %g %g %g rf\n", fixed2float(x0), fixed2float(y0),
             fixed2float(x1 - x0), fixed2float(y1 - y0));
    return 0;
}

int psw_beginpath(qx_device_vector *vdev, qx_path_type_t type)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    // A clip path paints nothing, so it leaves a held page fill alone.
    if (type & (qx_path_type_fill | qx_path_type_stroke)) {
        const int code = psw_check_erasepage(pdev);
        if (code < 0)
            return code;
    }
    pdev->path_state.num_points = 0;
    pdev->path_state.move = false;
    if (type & qx_path_type_clip) {
        // Undo the previous clip; the restore also resets the output's state.
        stream_puts(qdev_vector_stream(vdev), "Q q\n");
        // The restore throws away the colour and line settings made since the matching save. The
        // writer base must forget them too, or it would skip writing a setting that it believes is
        // still in force. For this reason the clip has to be brought up to date before the colour
        // is set.
        qdev_vector_reset(vdev);
    }
    return 0;
}

// P takes the deepest pair on the stack as an absolute moveto, and p takes all pairs as deltas.
// Using the wrong one would turn a position into a line, or a line into a jump.
const char *flush_pending_op(const qx_device_pswrite *pdev)
{
    return pdev->path_state.move ? "P\n" : "p\n";
}

int psw_moveto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    stream *s = qdev_vector_stream(vdev);
    auto &ps = pdev->path_state;
    // A subpath that consists of its moveto alone is taken off the stack with two pops, one for
    // each coordinate, and so adds nothing to the path. Anything longer is drawn before the new
    // point is pushed.
    if (ps.num_points > 0)
        stream_puts(s, ps.move && ps.num_points == 1 ? "pop pop\n" : flush_pending_op(pdev));
    print_coord2(s, x, y);
    ps.num_points = 1;
    ps.move = true;
    return 0;
}

// Pushes one delta without drawing. The pairs wait on the stack until a flush, a curve, a close or
// the end of the path consumes them in one operation.
int psw_lineto(qx_device_vector *vdev, double x0, double y0, double x, double y,
               qx_path_type_t type)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    auto &ps = pdev->path_state;
    const double dx = x - x0, dy = y - y0;
    // A line of no length adds nothing to a fill or a clip. For a stroke it is kept, since with
    // suitable caps it leaves a dot.
    if (dx == 0 && dy == 0 && !(type & qx_path_type_stroke))
        return 0;
    stream *s = qdev_vector_stream(vdev);
    // Bounds the operands left on the output's stack: once 241 pairs are pending they are drawn,
    // and the run continues from the current point without a moveto. The other branch breaks the
    // text line after every eighth pair.
    if (ps.num_points > 240) {
        stream_puts(s, flush_pending_op(pdev));
        ps.num_points = 0;
        ps.move = false;
    } else if (ps.num_points > 0 && ps.num_points % 8 == 0) {
        sputc(s, '\n');
    }
    // The moveto pair is absolute and must not be counted as a delta. The token ^ pushes the
    // negated delta from two steps back, so two deltas must be on the stack; dprev alone does not
    // show that, as it keeps its values across a flush. For a rectangle with deltas 10 0 and 0 5,
    // the third side -10 0 and a fourth side 0 -5 both become ^.
    const int deltas = ps.num_points - (ps.move ? 1 : 0);
    if (deltas >= 2 && dx == -ps.dprev[1][0] && dy == -ps.dprev[1][1])
        stream_puts(s, "^ ");
    else
        print_coord2(s, dx, dy);
    ++ps.num_points;
    // The older delta moves down before the new one is stored; in the other order both places
    // would hold the new one.
    ps.dprev[1][0] = ps.dprev[0][0];
    ps.dprev[1][1] = ps.dprev[0][1];
    ps.dprev[0][0] = dx;
    ps.dprev[0][1] = dy;
    return 0;
}

int psw_curveto(qx_device_vector *vdev, double x0, double y0, double x1, double y1, double x2,
                double y2, double x3, double y3, qx_path_type_t)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    auto &ps = pdev->path_state;
    stream *s = qdev_vector_stream(vdev);
    // Pending pairs have to be consumed before the curve's own operands are pushed, since p and P
    // take everything down to the mark. A lone start point needs just m.
    if (ps.num_points > 0)
        stream_puts(s, ps.move ? (ps.num_points == 1 ? "m\n" : "P\n") : "p\n");
    // The control points are all relative to the curve's start, not to each other, as rcurveto
    // expects.
    const double dx1 = x1 - x0, dy1 = y1 - y0;
    const double dx2 = x2 - x0, dy2 = y2 - y0;
    const double dx3 = x3 - x0, dy3 = y3 - y0;
    // Two shorter forms save a pair. If the first control point is the start, v supplies the
    // missing 0 0; if the second control point is the end, y duplicates the last pair.
    if (dx1 == 0 && dy1 == 0) {
        print_coord2(s, dx2, dy2);
        print_coord2(s, dx3, dy3);
        stream_puts(s, "v\n");
    } else if (x2 == x3 && y2 == y3) {
        print_coord2(s, dx1, dy1);
        print_coord2(s, dx2, dy2);
        stream_puts(s, "y\n");
    } else {
        print_coord2(s, dx1, dy1);
        print_coord2(s, dx2, dy2);
        print_coord2(s, dx3, dy3);
        stream_puts(s, "c\n");
    }
    ps.num_points = 0;
    ps.move = false;
    return 0;
}

int psw_closepath(qx_device_vector *vdev, double, double, double, double, qx_path_type_t)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    auto &ps = pdev->path_state;
    // H begins with a moveto and h does not. With nothing pending, as after a curve, h draws no
    // lines and just closes the subpath.
    stream_puts(qdev_vector_stream(vdev), ps.num_points > 0 && ps.move ? "H\n" : "h\n");
    ps.num_points = 0;
    ps.move = false;
    return 0;
}

int psw_endpath(qx_device_vector *vdev, qx_path_type_t type)
{
    qx_device_pswrite *pdev = pswdev(vdev);
    auto &ps = pdev->path_state;
    stream *s = qdev_vector_stream(vdev);
    // The painting and clipping procedures f, S and Y all begin with P, which reads the first
    // pending pair as a moveto. Deltas that continue an earlier run must therefore be drawn with p
    // here. Pairs that do start with a moveto are left for P, and P does nothing on an empty
    // stack.
    if (ps.num_points > 0 && !ps.move)
        stream_puts(s, "p ");
    const char *star = (type & qx_path_type_even_odd) ? "*" : "";
    if (type & qx_path_type_fill)
        pprints1(s, (type & (qx_path_type_stroke | qx_path_type_clip)) ? "q f%s Q " : "f%s\n",
                 star);
    if (type & qx_path_type_stroke)
        stream_puts(s, (type & qx_path_type_clip) ? "q S Q " : "S\n");
    if (type & qx_path_type_clip)
        pprints1(s, "Y%s\n", star);
    ps.num_points = 0;
    ps.move = false;
    return stream_status(s);
}

constexpr qx_vector_procs psw_vector_procs = {
    .beginpage = psw_beginpage,
    .setlinewidth = psdf_setlinewidth,
    .setlinecap = psdf_setlinecap,
    .setlinejoin = psdf_setlinejoin,
    .setmiterlimit = psdf_setmiterlimit,
    .setdash = psdf_setdash,
    .setflat = psdf_setflat,
    .setfillcolor = psw_setcolors,
    .setstrokecolor = psw_setcolors,
    .dorect = psw_dorect,
    .beginpath = psw_beginpath,
    .moveto = psw_moveto,
    .lineto = psw_lineto,
    .curveto = psw_curveto,
    .closepath = psw_closepath,
    .endpath = psw_endpath,
};

// ---------------------------------------------------------------- bitmaps

// Rows of width_bits bits from bit data_x_bit of each row, aligned to a byte
// and with the unused bits of the last byte cleared.
void psw_put_bits(stream *s, const byte *data, int data_x_bit, uint raster, uint width_bits,
                  int height)
{
    // With width_bits 10 a row takes 2 bytes, and last_mask is the low byte of 0xff00 >> 2, that
    // is 0xc0, which keeps 2 bits. With width_bits 8 the shift is 8 and the mask is 0xff, so a
    // full last byte is left whole.
    const uint nbytes = (width_bits + 7) >> 3;
    const int shift = data_x_bit & 7;
    const byte last_mask = (byte)(0xff00 >> (((width_bits - 1) & 7) + 1));
    for (int y = 0; y < height; ++y) {
        const byte *row = data + (size_t)y * raster + (data_x_bit >> 3);
        for (uint i = 0; i < nbytes; ++i) {
            // An output byte spans two source bytes when the start is not on a byte boundary. The
            // second is read only if it still holds wanted bits, so the code does not run past the
            // end of the row: with shift 3 and 5 bits, 8 < 8 fails and one byte is enough, while
            // with 6 bits 8 < 9 holds and row[1] supplies the last bit.
            byte b =
                shift == 0
                    ? row[i]
                    : (byte)((row[i] << shift) |
                             ((i + 1) * 8 < width_bits + shift ? row[i + 1] >> (8 - shift) : 0));
            if (i == nbytes - 1)
                b &= last_mask;
            sputc(s, b);
        }
    }
}

// Starts the image writer over target: binary, ASCII85, or (below level 2
// without binary output) hexadecimal.
int begin_image_writer(qx_device_pswrite *pdev, psdf_binary_writer *iw, stream *target,
                       bool force_ascii)
{
    // The writer takes its target stream and its encoding from the device, so both fields are
    // changed for the duration of the call. They are put back whether or not it succeeds, which
    // leaves the page stream in place for the caller.
    stream *save = pdev->strm;
    const bool save_binary = pdev->binary_ok;
    pdev->strm = target;
    int code;
    if (level_of(pdev) >= 2 || (pdev->binary_ok && !force_ascii)) {
        if (force_ascii)
            pdev->binary_ok = false;
        code = psdf_begin_binary(pdev, iw);
    } else {
        // Claiming that binary is allowed keeps the base from adding ASCII85, which the levels
        // below 2 cannot decode. The hexadecimal encoder is then stacked on top.
        pdev->binary_ok = true;
        code = psdf_begin_binary(pdev, iw);
        if (code >= 0) {
            stream_AXE_state *st = reinterpret_cast<stream_AXE_state *>(
                s_alloc_state(iw->memory, s_AXE_template.stype, "psw_put_image"));
            if (st == nullptr) {
                code = qm_error_here(qm_error_VMerror);
            } else {
                code = psdf_encode_binary(iw, &s_AXE_template, &st->common);
                // No '>': the data is read with readhexstring.
                if (code >= 0)
                    st->EndOfData = false;
            }
        }
    }
    pdev->strm = save;
    pdev->binary_ok = save_binary;
    return code;
}

// Writes the reader text and then the encoded rows. The text goes to s itself and the data goes
// through the writer, so the text must be out before the first data byte. Bit 2 of encode adds
// CCITT compression; bit 1 must agree with binary_ok, from which the writer chooses its encoding.
int psw_put_image(qx_device_pswrite *pdev, stream *s, const char *text, int encode,
                  const byte *data, int data_x_bit, uint raster, int width, int height, int depth)
{
    psdf_binary_writer iw;
    int code = begin_image_writer(pdev, &iw, s, false);
    if (code < 0)
        return code;
    if ((encode & 2) && (code = psdf_CFE_binary(&iw, width, height, false)) < 0) {
        psdf_end_binary(&iw);
        return code;
    }
    pprints1(s, "%s\n", text);
    psw_put_bits(iw.strm, data, data_x_bit, raster, (uint)width * depth, height);
    code = psdf_end_binary(&iw);
    return code < 0 ? code : stream_status(s);
}

// Writes a one-row or larger bitmap as operands, a reader and an operator. A bitmap found in the
// cache becomes just its position, its name and the operator. Otherwise it is written in full and,
// if small enough, defined under a name for the rest of the page. The caller must have set the
// clip and any colour beforehand.
int psw_image_write(qx_device_pswrite *pdev, const char *imagestr, const byte *data, int data_x_bit,
                    uint raster, qx_bitmap_id id, int x, int y, int width, int height, int depth)
{
    stream *s = qdev_vector_stream(pdev);
    const uint width_bits = (uint)width * depth;
    int index_new;
    const int index = image_cache_lookup(pdev, id, (int)width_bits, height, &index_new);
    char name[20];
    if (index >= 0) {
        std::snprintf(name, sizeof name, "%d%c", index / 26, 'A' + index % 26);
        pprintd2(s, "%d %d ", x, y);
        pprints2(s, "%s %s\n", name, imagestr);
        return stream_status(s);
    }
    pprintd4(s, "%d %d %d %d ", x, y, width, height);
    // Forms an index into the two reader tables: 0 for binary, 1 for ASCII, with 2 added for
    // CCITT. Compression is used for one-bit data wider than 16 pixels from level 2 on. An ASCII
    // mask 100 pixels wide gives 3, so the reader is $C or @C.
    const int encode = (pdev->binary_ok ? 0 : 1) |
                       (depth == 1 && width > 16 && level_of(pdev) >= 2 ? 2 : 0);
    static const char *const cached_readers[] = {"$", "$X", "$F", "$C"};
    static const char *const direct_readers[] = {"@", "@X", "@F", "@C"};
    // At 24 bits a bitmap of 18 by 18 has 7776 bits and is kept, while 19 by 19 has 8664 and is
    // not. The limit also ensures that both sizes fit the 16-bit fields of the entry, so that the
    // lookup compares true values.
    const bool cache = index_new >= 0 && (uint64_t)height * width_bits < 8001;
    char text[40];
    if (cache) {
        pdev->image_cache[index_new] = {id, (uint16_t)width_bits, (uint16_t)height};
        pprintd1(s, "/%d", index_new / 26);
        sputc(s, (byte)('A' + index_new % 26));
        // The data size in bytes. For one-bit data it is left out, and the procedure + works it
        // out when it finds the name on top of the stack: 20 by 10 gives 3 bytes times 10 rows, or
        // 30. That formula takes width as bits, so deeper data must give its size here.
        if (depth != 1)
            pprintld1(s, " %ld", (long)height * (long)((width_bits + 7) >> 3));
        std::snprintf(text, sizeof text, "%s", cached_readers[encode]);
    } else {
        std::snprintf(text, sizeof text, "%s %s", direct_readers[encode], imagestr);
    }
    int code;
    if (encode & 1) {
        sputc(s, '\n');
        code = psw_put_image(pdev, s, text, encode, data, data_x_bit, raster, width, height, depth);
    } else {
        // Binary data is counted first, for its %%BeginData comment.
        stream *pos;
        // The same call runs twice, first into a stream that only counts and then into the page.
        // The count includes the reader text and its newline, as these lie after the %%BeginData
        // line as well. Both runs must produce identical bytes for the count to hold.
        if ((code = s_alloc_position_stream(&pos, pdev->v_memory)) < 0)
            return code;
        code =
            psw_put_image(pdev, pos, text, encode, data, data_x_bit, raster, width, height, depth);
        const long length = (long)stell(pos);
        sclose(pos);
        qm_free_object(pdev->v_memory, pos, "psw_image_write(position)");
        if (code < 0)
            return code;
        pprintld1(s, "\n%%%%BeginData: %ld\n", length);
        code = psw_put_image(pdev, s, text, encode, data, data_x_bit, raster, width, height, depth);
        stream_puts(s, "\n%%EndData");
    }
    if (code < 0)
        return code;
    // A cached reader stores the data under the name and leaves the operands for painting, so the
    // operator comes after the data. An uncached reader fetches data while the operator runs, so
    // there the operator is part of the text in front of the data.
    if (cache)
        pprints1(s, "\n%s\n", imagestr);
    else
        sputc(s, '\n');
    return stream_status(s);
}

// ---------------------------------------------------------------- device procedures

qx_proc_open_device psw_open;
qx_proc_output_page psw_output_page;
qx_proc_close_device psw_close;
qx_proc_fill_rectangle psw_fill_rectangle;
qx_proc_copy_mono psw_copy_mono;
qx_proc_copy_color psw_copy_color;
qx_proc_get_params psw_get_params;
qx_proc_put_params psw_put_params;
qx_proc_fill_path psw_fill_path;
qx_proc_stroke_path psw_stroke_path;
qx_proc_fill_mask psw_fill_mask;
qx_proc_begin_image psw_begin_image;

int psw_open(qx_device *dev)
{
    qx_device_pswrite *pdev = pswdev(dev);
    // The device's working storage comes from non-collected memory when there is some, as the
    // structure descriptor for this device lists no pointers to trace.
    qm_memory_t *mem = dev->memory->non_gc_memory != nullptr ? dev->memory->non_gc_memory
                                                             : dev->memory;
    pdev->v_memory = mem;
    pdev->vec_procs = &psw_vector_procs;
    qdev_vector_init(pdev);
    pdev->fill_options = pdev->stroke_options = qx_path_type_optimize;
    pdev->binary_ok = !pdev->params.ASCII85EncodePages;
    pdev->image_writer = reinterpret_cast<psdf_binary_writer *>(
        qm_alloc_bytes_immovable(mem, sizeof(psdf_binary_writer), "psw_open(image_writer)"));
    if (pdev->image_writer == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(pdev->image_writer, 0, sizeof(psdf_binary_writer));
    image_cache_reset(pdev);
    clear_page_fill(pdev);
    pdev->path_state = {};
    const int code = psw_open_printer(pdev);
    // The writer is released and its pointer cleared, so a later psw_close does not free it a
    // second time.
    if (code < 0) {
        qm_free_object(mem, pdev->image_writer, "psw_open(image_writer)");
        pdev->image_writer = nullptr;
    }
    return code;
}

int psw_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_pswrite *pdev = pswdev(dev);
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    stream *s = qdev_vector_stream(pdev);  // an empty page has its header too
    if (pdev->strm == nullptr) {
        // The page's file could not be opened: its drawing was dropped.
        pdev->in_page = false;
        qdev_vector_reset(pdev);
        image_cache_reset(pdev);
        code = psw_open_printer(pdev);
        return code < 0 ? code : qm_error_here(qm_error_ioerror);
    }
    // The trailer is written to the FILE directly, so the page's contents must have left the
    // stream first.
    if (sflush(s) < 0 || s->end_status == ERRC)
        code = qm_error_here(qm_error_ioerror);
    if (code >= 0)
        code = psw_write_page_trailer(pdev->file, num_copies, flush != 0);
    // These resets happen even if the page failed, so that the next page does not rely on names,
    // colours or a clip from this one.
    pdev->in_page = false;
    pdev->first_page = false;
    qdev_vector_reset(pdev);
    image_cache_reset(pdev);
    if (code >= 0 && std::ferror(pdev->file))
        code = qm_error_here(qm_error_ioerror);
    if (code < 0)
        return code;
    qx_output_file_page_done(pdev->file);
    qx_finish_output_page(dev, 1, flush);
    // With a file per page the next file is opened by the next page's
    // first mark, so that no empty document follows the last page.
    if (one_file_per_page(pdev))
        return psw_close_printer(pdev);
    return 0;
}

int psw_close(qx_device *dev)
{
    qx_device_pswrite *pdev = pswdev(dev);
    if (pdev->image_writer != nullptr) {
        qm_free_object(pdev->v_memory, pdev->image_writer, "psw_close(image_writer)");
        pdev->image_writer = nullptr;
    }
    if (pdev->strm == nullptr)
        return 0;
    return psw_close_printer(pdev);
}

// Runs when the device itself is destroyed, not when it is closed, so the distiller parameters
// survive a close and a reopening.
void psw_finalize(qx_device *dev) { psdf_release_distiller_params(pswdev(dev)); }

int psw_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_pswrite *pdev = pswdev(dev);
    // The erase of a page after the first is held back: a later fill may
    // show that it is the page's background.
    if (!pdev->in_page && !pdev->first_page && pdev->page_fill.color == qx_no_color_index) {
        // Only the first rectangle between pages is held. A second finds the slot taken and is
        // drawn, and on its way through psw_dorect the held one is written first, so the painting
        // order is kept.
        pdev->page_fill = {x, y, x + w, y + h, color};
        return 0;
    }
    return qdev_vector_fill_rectangle(dev, x, y, w, h, color);
}

int psw_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                  const qx_fill_params *params, const qx_device_color *pdcolor,
                  const qx_clip_path *pcpath)
{
    qx_device_pswrite *pdev = pswdev(dev);
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    // The held page fill has already been written at this point, so a void path still ends the
    // holding back.
    if (qx_path_is_void(ppath))
        return 0;
    return qdev_vector_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int psw_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                    const qx_stroke_params *params, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath)
{
    qx_device_pswrite *pdev = pswdev(dev);
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    if (qx_path_is_void(ppath) && pis->line_params.start_cap != 1)
        return 0;
    // The clip comes before the colour and line settings, since changing it discards them in the
    // output.
    if ((code = qdev_vector_update_clip_path(pdev, pcpath)) < 0)
        return code;
    if (!qx_dc_is_pure(pdcolor))
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    double scale;
    qm_matrix mat;
    // A non-zero result means that the pen needs its own coordinate system. The matrix is then
    // written inside q and Q, and the path is passed through the same matrix so that its points
    // still land in place.
    const int set_ctm = qdev_vector_stroke_scaling(pdev, pis, &scale, &mat);
    // Line settings and colour are prepared before the q below. Set inside it, they would be
    // undone by Q while the writer base still took them for current.
    if ((code = qdev_vector_prepare_stroke(pdev, pis, params, pdcolor, scale)) < 0)
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    stream *s = qdev_vector_stream(pdev);
    if (set_ctm) {
        stream_puts(s, "q");
        if (mat.xy == 0 && mat.yx == 0 && mat.tx == 0 && mat.ty == 0)
            pprintg2(s, " %g %g scale\n", mat.xx, mat.yy);
        else
            pprintg6(s, "[%g %g %g %g %g %g]concat\n", mat.xx, mat.xy, mat.yx, mat.yy, mat.tx,
                     mat.ty);
    }
    if ((code = qdev_vector_bbox_stroke(pdev, pis, ppath, params, pdcolor, pcpath)) < 0)
        return code;
    code = pdev->vec_procs->dopath(pdev, ppath, qx_path_type_stroke | pdev->stroke_options,
                                   set_ctm ? &mat : nullptr);
    if (code < 0)
        return code;
    if (set_ctm)
        stream_puts(s, "Q\n");
    return stream_status(s);
}

int set_fill_color_index(qx_device_pswrite *pdev, qx_color_index color)
{
    qx_device_color dcolor;
    set_nonclient_dev_color(&dcolor, color);
    return qdev_vector_update_fill_color(pdev, nullptr, &dcolor);
}

int psw_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                  int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_pswrite *pdev = pswdev(dev);
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    if (w <= 0 || h <= 0)
        return 0;
    // The bounding box device sees the same bitmap, so that the box read in psw_close_printer
    // covers it.
    if (pdev->bbox_device != nullptr &&
        (code = pdev->bbox_device->procs.copy_mono(pdev->bbox_device, data, data_x, raster, id, x,
                                                   y, w, h, zero, one)) < 0)
        return code;
    const char *op;
    // With no colour for the one bits, the zero bits are painted through a mask of inverted
    // polarity (If). With no colour for either, nothing is written.
    if (one == qx_no_color_index) {
        if (zero == qx_no_color_index)
            return 0;
        if ((code = set_fill_color_index(pdev, zero)) < 0)
            return code;
        op = "If";
    } else if (zero == pdev->black && one == pdev->white) {
        // A one-bit grey image already shows 0 as black and 1 as white, so neither a colour nor a
        // background rectangle is needed.
        op = "1 I";
    } else {
        // A background colour is painted as a rectangle first, and the one bits are then masked
        // over it. With a transparent zero the mask alone is enough.
        if (zero != qx_no_color_index &&
            (code = qdev_vector_fill_rectangle(dev, x, y, w, h, zero)) < 0)
            return code;
        if ((code = set_fill_color_index(pdev, one)) < 0)
            return code;
        op = ",";
    }
    if ((code = qdev_vector_update_clip_path(pdev, nullptr)) < 0)
        return code;
    return psw_image_write(pdev, op, data, data_x, (uint)raster, id, x, y, w, h, 1);
}

int psw_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                  int y, int w, int h, const qx_device_color *pdcolor, int depth,
                  qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_pswrite *pdev = pswdev(dev);
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    if (w <= 0 || h <= 0)
        return 0;
    // The order matters: a new clip resets the output's colour, so the colour is set after it. A
    // deep mask, or a clip, colour or logical operation that cannot be expressed, goes to the
    // default, which breaks the mask into simpler drawing.
    if (depth > 1 || qdev_vector_update_clip_path(pdev, pcpath) < 0 ||
        qdev_vector_update_fill_color(pdev, nullptr, pdcolor) < 0 ||
        qdev_vector_update_log_op(pdev, lop) < 0)
        return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    if (pdev->bbox_device != nullptr &&
        (code = pdev->bbox_device->procs.fill_mask(pdev->bbox_device, data, data_x, raster, id, x,
                                                   y, w, h, pdcolor, depth, lop, pcpath)) < 0)
        return code;
    return psw_image_write(pdev, ",", data, data_x, (uint)raster, id, x, y, w, h, 1);
}

int psw_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h)
{
    qx_device_pswrite *pdev = pswdev(dev);
    const int depth = dev->color_info.depth;
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    if (w <= 0 || h <= 0)
        return 0;
    // The test compares each pixel's three bytes with those of the first. A row of 200 red pixels
    // thus becomes a single rectangle instead of 600 data bytes.
    if (h == 1) {
        // One row of one colour is a rectangle.
        const byte *p = data + data_x * 3;
        bool same = true;
        for (int i = 1; same && i < w; ++i)
            same = std::memcmp(p, p + 3 * i, 3) == 0;
        if (same)
            return psw_fill_rectangle(
                dev, x, y, w, h, ((qx_color_index)p[0] << 16) | ((qx_color_index)p[1] << 8) | p[2]);
    }
    if (pdev->bbox_device != nullptr &&
        (code = pdev->bbox_device->procs.copy_color(pdev->bbox_device, data, data_x, raster, id, x,
                                                    y, w, h)) < 0)
        return code;
    if ((code = qdev_vector_update_clip_path(pdev, nullptr)) < 0)
        return code;
    char op[16];
    // The operand of Ic is bits per component: depth 24 gives "8 Ic". The start is likewise turned
    // into bits in the call below, so data_x 5 becomes bit 120, or byte 15.
    std::snprintf(op, sizeof op, "%d Ic", depth / 3);
    return psw_image_write(pdev, op, data, data_x * depth, (uint)raster, id, x, y, w, h, depth);
}

// ---------------------------------------------------------------- images

int psw_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used);
int psw_image_end_image(qx_image_enum_common_t *info, bool draw_last);
const qx_image_enum_procs_t psw_image_enum_procs = {psw_image_plane_data, psw_image_end_image,
                                                    nullptr, nullptr};

// Null for any other space makes psw_begin_image leave an indexed image over that base to the
// default.
const char *device_space_name(int index)
{
    switch (index) {
    case qm_color_space_index_DeviceGray:
        return "DeviceGray";
    case qm_color_space_index_DeviceRGB:
        return "DeviceRGB";
    case qm_color_space_index_DeviceCMYK:
        return "DeviceCMYK";
    default:
        return nullptr;
    }
}

int psw_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pic,
                    qm_image_format_t format, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo)
{
    qx_device_pswrite *pdev = pswdev(dev);
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    int code = psw_check_erasepage(pdev);
    if (code < 0)
        return code;
    const qm_color_space *pcs = pim->ColorSpace;
    const int index = pim->ImageMask || pcs == nullptr ? -1 : qm_color_space_get_index(pcs);
    const int dindex = pim->ImageMask || pcs == nullptr ? -1 : qdev_vector_device_space_index(pcs);
    const float level = level_of(pdev);
    const char *base_name = nullptr;
    // Images are handled here only if they are whole, of positive size and in format 0 or 1. A
    // partial rectangle or another format goes to the default implementation.
    bool can_do = (prect == nullptr || (prect->p.x == 0 && prect->p.y == 0 &&
                                        prect->q.x == pim->Width && prect->q.y == pim->Height)) &&
                  (format == 0 || format == 1) && pim->Width > 0 && pim->Height > 0;
    if (can_do && !pim->ImageMask) {
        if (pim->CombineWithColor || pcs == nullptr) {
            can_do = false;
        } else if (dindex >= 0) {
            // The operators used for device spaces carry no Decode array, so the image's own must
            // be the plain 0 to 1 for each component.
            can_do = qdev_vector_decode_is(pim, qm_color_space_num_components(pcs), 0, 1);
        } else if (index == qm_color_space_index_Indexed && level >= 2 &&
                   !pcs->params.indexed.use_proc && pcs->base_space != nullptr &&
                   (base_name = device_space_name(
                        qdev_vector_device_space_index(pcs->base_space))) != nullptr) {
            // An indexed image must map samples straight to table entries: at 4 bits Decode has to
            // be 0 15. The table must be data, not a procedure, since it is written out as a
            // string.
            can_do = pim->Decode[0] == 0 &&
                     pim->Decode[1] == (float)((1 << pim->BitsPerComponent) - 1);
        } else {
            can_do = false;
        }
        if (level < 2 && (pim->BitsPerComponent > 8 || index == qm_color_space_index_Indexed))
            can_do = false;
    }
    psw_image_enum *pie = nullptr;
    if (can_do) {
        pie = reinterpret_cast<psw_image_enum *>(
            qm_alloc_bytes_immovable(mem, sizeof(psw_image_enum), "psw_begin_image"));
        if (pie == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memset(static_cast<void *>(pie), 0, sizeof *pie);
        if (qdev_vector_begin_image(pdev, pis, pic, format, prect, pdcolor, pcpath, mem,
                                    &psw_image_enum_procs, pie) < 0) {
            qm_free_object(mem, pie, "psw_begin_image");
            pie = nullptr;
        }
    }
    if (pie == nullptr)
        return qx_default_begin_image(dev, pis, pic, format, prect, pdcolor, pcpath, mem, pinfo);
    *pinfo = pie;
    const int ncomp = pim->ImageMask ? 1 : qm_color_space_num_components(pcs);
    stream *s = qdev_vector_stream(pdev);
    // Binary data is buffered whole, to be counted for its %%BeginData
    // comment; too large an image is written ASCII85 encoded instead.
    bool ascii = !pdev->binary_ok;
    if (!ascii) {
        // The data, and the operator and newline in front of it (the longest,
        // "colorimage\n", is 11 bytes).
        const uint64_t size =
            (((uint64_t)pie->width * pim->BitsPerComponent * ncomp + 7) >> 3) * pie->height + 16;
        // Above 8388608 bytes, or when either allocation fails, both pointers end up null and
        // ascii is set. The image is then still written, just larger, so lack of buffer memory is
        // not an error.
        if (size <= max_image_buffer) {
            pie->buffer =
                static_cast<byte *>(qm_alloc_bytes(mem, (uint)size, "psw_begin_image(buffer)"));
            pie->bstrm = s_alloc(mem, "psw_begin_image(buffer stream)");
        }
        if (pie->buffer == nullptr || pie->bstrm == nullptr) {
            if (pie->buffer != nullptr)
                qm_free_object(mem, pie->buffer, "psw_begin_image(buffer)");
            if (pie->bstrm != nullptr)
                qm_free_object(mem, pie->bstrm, "psw_begin_image(buffer stream)");
            pie->buffer = nullptr;
            pie->bstrm = nullptr;
            ascii = true;
        } else {
            pie->buffer_size = size;
            swrite_string(pie->bstrm, pie->buffer, (uint)size);
        }
    }
    // The matching Q is written by psw_image_end_image. It removes the matrix below and, for an
    // indexed image, the colour space.
    stream_puts(s, "q");
    qm_matrix init, inv, mat;
    qm_deviceinitialmatrix(dev, &init);
    // Turns the initial matrix from pixels per point into a plain ratio: at 720 dpi a scale of 10
    // times 72 / 720 becomes 1. Multiplying by its inverse then leaves the image matrix in pixels,
    // the unit that rectangles and paths use too.
    init.xx *= 72.0f / dev->HWResolution[0];
    init.xy *= 72.0f / dev->HWResolution[0];
    init.yx *= 72.0f / dev->HWResolution[1];
    init.yy *= 72.0f / dev->HWResolution[1];
    init.tx *= 72.0f / dev->HWResolution[0];
    init.ty *= 72.0f / dev->HWResolution[1];
    qm_matrix_invert(&init, &inv);
    qm_matrix_multiply(&pis->ctm, &inv, &mat);
    pprintg6(s, "[%g %g %g %g %g %g]", mat.xx, mat.xy, mat.yx, mat.yy, mat.tx, mat.ty);
    pprintd2(s, "concat\n%d %d ", pie->width, pie->height);
    const char *source = ascii ? "@X" : "@";
    const qm_matrix &im = pim->ImageMatrix;
    const char *op;
    if (pim->ImageMask) {
        // The polarity operand of imagemask: a Decode that starts with a non-zero value means that
        // one bits are painted.
        stream_puts(s, pim->Decode[0] != 0 ? "true" : "false");
        pprintg6(s, "[%g %g %g %g %g %g]", im.xx, im.xy, im.yx, im.yy, im.tx, im.ty);
        stream_puts(s, source);
        op = "imagemask";
    } else {
        pprintd1(s, "%d", pim->BitsPerComponent);
        pprintg6(s, "[%g %g %g %g %g %g]", im.xx, im.xy, im.yx, im.yy, im.tx, im.ty);
        if (base_name != nullptr) {
            const qm_indexed_params &ip = pcs->params.indexed;
            pprints1(s, "[/Indexed /%s ", base_name);
            pprintd1(s, "%d\n", ip.hival);
            s_write_ps_string(s, ip.lookup.table.data, ip.lookup.table.size, PRINT_ASCII85_OK);
            // The operands must stay in this order for IC, which pops them into an image
            // dictionary from the last to the first: source, Interpolate, Decode, matrix, bits,
            // height and width. For 4-bit samples Decode is written as [0 15].
            pprintd1(s, "\n]setcolorspace[0 %d]", (1 << pim->BitsPerComponent) - 1);
            pprints2(s, "%s %s", pim->Interpolate ? "true" : "false", source);
            op = "IC";
        } else if (dindex == qm_color_space_index_DeviceGray) {
            stream_puts(s, source);
            op = "image";
        } else {
            stream_puts(s, source);
            // In format 1 the procedure B builds one reader per component and leaves true for
            // colorimage's multiple-source operand. Its byte count is one component's row: 100
            // pixels at 4 bits give 50. Interleaved data has a single source, hence false.
            if (format == 1)
                pprintd2(s, " %d %d B", (pie->width * pim->BitsPerComponent + 7) >> 3, ncomp);
            else
                stream_puts(s, " false");
            pprintd1(s, " %d", ncomp);
            op = "colorimage";
        }
    }
    sputc(s, '\n');
    // The operator goes into the buffer when there is one, so that it is counted with the data and
    // written after the %%BeginData line. Otherwise it goes to the page, directly ahead of the
    // encoded data.
    stream *target = pie->bstrm != nullptr ? pie->bstrm : s;
    pprints1(target, "%s\n", op);
    code = begin_image_writer(pdev, pdev->image_writer, target, ascii);
    if (code >= 0 && s->end_status == ERRC)
        code = qm_error_here(qm_error_ioerror);
    if (code < 0) {
        // The buffers are released here and their pointers cleared before the enumerator is handed
        // to qdev_vector_end_image.
        if (pie->buffer != nullptr)
            qm_free_object(mem, pie->buffer, "psw_begin_image(buffer)");
        if (pie->bstrm != nullptr)
            qm_free_object(mem, pie->bstrm, "psw_begin_image(buffer stream)");
        pie->buffer = nullptr;
        pie->bstrm = nullptr;
        qdev_vector_end_image(pdev, pie, false, qx_no_color_index);
        *pinfo = nullptr;
        return code;
    }
    return 0;
}

int psw_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used)
{
    psw_image_enum *pie = reinterpret_cast<psw_image_enum *>(info);
    qx_device_pswrite *pdev = pswdev(pie->dev);
    // Rows beyond the image's height are ignored: with 96 of 100 rows done, a call with 8 writes 4
    // and reports 4 used. The return value turns to 1 once the last row is in.
    height = std::min(height, pie->height - pie->y);
    if (pie->bbox_info != nullptr) {
        int used;
        qx_image_plane_data_rows(pie->bbox_info, planes, height, &used);
    }
    // Each plane's row must have exactly the expected number of bits, since the operands already
    // written fix the amount of data that the output will read.
    for (int pi = 0; pi < pie->num_planes; ++pi)
        if ((uint)(pie->plane_depths[pi] * pie->width) != pie->bits_per_row)
            qm_return_error(qm_error_rangecheck);
    stream *s = pdev->image_writer->strm;
    // Rows are the outer loop and planes the inner one, because the readers made by B share one
    // file and are called in turn, a row of each component at a time. Writing plane after plane
    // would mix the components up.
    for (int y = 0; y < height; ++y)
        for (int pi = 0; pi < pie->num_planes; ++pi)
            psw_put_bits(s, planes[pi].data + (size_t)planes[pi].raster * y,
                         planes[pi].data_x * pie->plane_depths[pi], planes[pi].raster,
                         pie->bits_per_row, 1);
    pie->y += height;
    *rows_used = height;
    if (s->end_status == ERRC || (pdev->strm != nullptr && pdev->strm->end_status == ERRC))
        qm_return_error(qm_error_ioerror);
    return pie->y >= pie->height ? 1 : 0;
}

int psw_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    psw_image_enum *pie = reinterpret_cast<psw_image_enum *>(info);
    qx_device_pswrite *pdev = pswdev(pie->dev);
    qm_memory_t *mem = pie->memory;
    // Copied out first because the enumerator is not to be used after qdev_vector_end_image.
    byte *buffer = pie->buffer;
    stream *bstrm = pie->bstrm;
    int code = qdev_vector_end_image(pdev, pie, draw_last, pdev->white);
    // Ending the writer pushes the encoder's last bytes into the buffer, so it must come before
    // the length is taken. It is done even after an error.
    const int ecode = psdf_end_binary(pdev->image_writer);
    if (code >= 0)
        code = ecode;
    stream *s = pdev->strm;
    if (bstrm != nullptr) {
        if (code >= 0) {
            const long length = (long)stell(bstrm);
            pprintld1(s, "%%%%BeginData: %ld\n", length);
            stream_write(s, buffer, (uint)length);
            stream_puts(s, "\n%%EndData");
        }
        qm_free_object(mem, bstrm, "psw_begin_image(buffer stream)");
    }
    // Freed after the stream, which still points into it, and on the error path too.
    if (buffer != nullptr)
        qm_free_object(mem, buffer, "psw_begin_image(buffer)");
    if (code < 0)
        return code;
    stream_puts(s, "\nQ\n");
    return stream_status(s);
}

// ---------------------------------------------------------------- parameters

int psw_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pswrite *pdev = pswdev(dev);
    const int code = qdev_psdf_get_params(dev, plist);
    if (code < 0)
        return code;
    return param_write_float(plist, "LanguageLevel", &pdev->pswrite_common.LanguageLevel);
}

int psw_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pswrite *pdev = pswdev(dev);
    // Starts from the current value, so a list without LanguageLevel keeps it and still passes
    // through the steps below. The accepted values are 1, 1.5, 2 and 3.
    float ll = pdev->pswrite_common.LanguageLevel;
    int code = param_read_float(plist, "LanguageLevel", &ll);
    if (code == 0 && ll != 1.0f && ll != 1.5f && ll != 2.0f && ll != 3.0f)
        code = qm_error_here(qm_error_rangecheck);
    if (code < 0) {
        param_signal_error(plist, "LanguageLevel", code);
        return code;
    }
    // The writer base's checks depend on the version.
    const int save_version = pdev->version;
    pdev->version = ll == 1.0f   ? psdf_version_level1
                    : ll == 1.5f ? psdf_version_level1_color
                    : ll == 2.0f ? psdf_version_level2
                                 : psdf_version_ll3;
    // The new version must be in place for this call and is put back if it fails. LanguageLevel is
    // stored only after success, so the two fields do not drift apart.
    code = qdev_psdf_put_params(dev, plist);
    if (code < 0) {
        pdev->version = save_version;
        return code;
    }
    pdev->pswrite_common.LanguageLevel = ll;
    // While the device is open the encoding stays fixed, as the file header may already have been
    // written for it. psw_open works it out again from the parameters.
    if (!dev->is_open)
        pdev->binary_ok = !pdev->params.ASCII85EncodePages;
    return code;
}

// ---------------------------------------------------------------- prototypes

constexpr qx_device_procs psw_procs()
{
    qx_device_procs p{};
    p.open_device = psw_open;
    p.get_initial_matrix = qx_upright_get_initial_matrix;
    p.output_page = psw_output_page;
    p.close_device = psw_close;
    p.map_rgb_color = qx_default_rgb_map_rgb_color;
    p.map_color_rgb = qx_default_rgb_map_color_rgb;
    p.fill_rectangle = psw_fill_rectangle;
    p.copy_mono = psw_copy_mono;
    p.copy_color = psw_copy_color;
    p.get_bits = psdf_get_bits;
    p.get_params = psw_get_params;
    p.put_params = psw_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.fill_path = psw_fill_path;
    p.stroke_path = psw_stroke_path;
    p.fill_mask = psw_fill_mask;
    p.fill_trapezoid = qdev_vector_fill_trapezoid;
    p.fill_parallelogram = qdev_vector_fill_parallelogram;
    p.fill_triangle = qdev_vector_fill_triangle;
    p.begin_image = psw_begin_image;
    p.get_bits_rectangle = psdf_get_bits_rectangle;
    p.create_compositor = psdf_create_compositor;
    return p;
}
constexpr qx_device_procs qdev_psw_procs = psw_procs();

const qm_memory_struct_type_t st_device_pswrite = {
    sizeof(qx_device_pswrite), "qx_device_pswrite", nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs,   qx_device_finalize,  nullptr};

// Builds either device; they differ in name and in the EPS flag. The page is 6120 by 7920 pixels
// at 720 dpi, or 8.5 by 11 inches, in 24-bit RGB. The version and the LanguageLevel of 2 must be
// changed together, as psw_put_params derives one from the other.
constexpr qx_device_pswrite make_psw_device(const char *name, bool eps)
{
    qx_device_pswrite d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_pswrite), &qdev_psw_procs,
                                                     name, 6120, 7920, 720, 720,
                                                     qx_dci_rgb(24, 255, 256));
    d.stype = &st_device_pswrite;
    d.finalize = psw_finalize;
    d.version = psdf_version_level2;
    // A placeholder until psw_open or psw_put_params derives it from ASCII85EncodePages.
    d.binary_ok = false;
    d.HaveCFF = true;
    d.HaveTrueTypes = true;
    d.HaveCIDSystem = false;
    d.ParamCompatibilityLevel = 1.3;
    d.params = psdf_default_distiller_params(true);
    d.pswrite_common = {2.0f, eps, 1001, 0};
    // Zero is a real colour, black, so the state with no fill held has to be set explicitly.
    d.page_fill.color = qx_no_color_index;
    return d;
}

}  // namespace

constexpr qx_device_pswrite qdev_pswrite_device = make_psw_device("pswrite", false);
constexpr qx_device_pswrite qdev_epswrite_device = make_psw_device("epswrite", true);

QM_DEVICE(pswrite, qdev_pswrite_device, st_device_pswrite);
QM_DEVICE(epswrite, qdev_epswrite_device, st_device_pswrite);
