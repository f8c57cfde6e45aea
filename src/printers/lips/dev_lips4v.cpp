// lips4v: LIPS IV page printers, the job optionally wrapped in PJL. A vector
// device: the job start and each page's set-up (media type, source, size,
// N-up, duplex) are written by beginpage; paths, line attributes, dashes and
// colours go out as vector-mode commands with LIPS numbers; bitmaps with an
// id that are small enough (cached glyphs) are downloaded once as characters
// of a downloaded font, in banks of 128 codes, and printed by code in text
// mode; other bitmaps, colour rasters and images go out as raster blocks,
// each sent raw, PackBits or run-length, whichever is smallest.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "device/imager_head.h"
#include "gfx/path.h"
#include "printers/common/vector_printer.h"
#include "printers/lips/lips.h"
#include "stream/stream_print.h"
#include "vector/vector_device.h"

namespace {

// CSI, DCS and ST are the one-byte forms of the control introducers that the job header also
// writes as two bytes, ESC [, ESC P and ESC \. RS ends a vector-mode command, so a command without
// it would run into the next one.
constexpr byte ESC = 0x1b, CSI = 0x9b, DCS = 0x90, ST = 0x9c, RS = 0x1e, FF = 0x0c;
// Both limits leave out the terminating zero: the arrays in the device are one longer, and
// read_text refuses anything above the limit before lips4v_put_params copies it.
constexpr int user_name_max = 12;
constexpr int media_type_max = 32;

// Device state of three kinds: parameters set from outside, the state of the image being sent, and
// copies of what the printer last received (prev_*, current_*, raster_mode, text_mode, even_odd,
// the font slots). The copies let a command be left out when nothing changed, so they must change
// together with the bytes written. A new field of that kind also belongs in reset_job_state.
struct qx_device_lips4v : qx_device_vector {
    int Casset;
    char UserName[user_name_max + 1];
    bool PJL;
    // 0 to 8; 0 means that no density line goes into the PJL header.
    int TonerDensity;
    bool TonerSaving;
    int toner_saving_state;  // -1 not offered, 0 unset (reads as null), 1 set
    // Compared by beginpage with the new page. The width and height matter only for custom sizes,
    // where different pages share one code.
    int prev_paper_code, prev_paper_width, prev_paper_height;
    int prev_num_copies;
    int current_tray;      // -1 none written
    int prev_duplex_mode;  // 0 none, 1 simplex, 2 long edge, 3 short edge
    int Nup;
    bool OutputFaceUp;
    char MediaType[media_type_max + 1];
    bool first_page;
    bool ManualFeed;
    bool Duplex;
    int duplex_state;  // as toner_saving_state
    bool Tumble;
    bool one_pixel_image;  // the current image mask went out as a polygon
    int image_ncomp;
    int image_decode;  // -1 none, 0 normal, 1 inverted
    int raster_mode;   // 1 after }H1, 0 after }H0
    bool text_mode;
    // Origin of the last glyph printed in text mode, the base of the next relative move. They mean
    // something only while text_mode is true.
    int prev_x, prev_y;
    // Text mode has its own colour command, so the colour it last received is tracked apart from
    // current_color, which follows the vector fill colour.
    qx_color_index prev_text_color;
    qx_color_index current_color;
    // The cap number as the caller gave it, not the printer's code; setdash and lineto test it for
    // round caps.
    int linecap;
    bool FontDL;
    int current_bank;  // -1 none selected
    // Slots 0 to dl_count - 1 can be found again by id. The count stops at 255, so slot 255 is
    // never found by the search.
    int dl_count;      // character codes in use
    // The bitmap id held by each downloaded code; the index is bank * 128 + character code, so 256
    // entries cover two banks.
    qx_bitmap_id char_ids[256];
    bool even_odd;  // the fill rule last written is even-odd
};

// An unchecked cast: it holds because the procedures below are installed only in this device's own
// tables.
qx_device_lips4v *lipsdev(qx_device *dev) { return static_cast<qx_device_lips4v *>(dev); }

// ---------------------------------------------------------------- writers

void put_byte(stream *s, byte b) { sputc(s, b); }
// n is unsigned, so a negative length cast by a caller would become a huge count.
void put_bytes(stream *s, const void *p, uint n) { stream_write(s, p, n); }
void lputs(stream *s, const char *str) { stream_puts(s, str); }

void sput_lips_int(stream *s, int v)
{
    // Numbers take a variable number of bytes: the encoder fills buf and returns how many it used,
    // which must stay within four.
    byte buf[4];
    put_bytes(s, buf, (uint)lips_int_encode(v, buf));
}

// A 16-bit value, high byte first.
void put_int(stream *s, int v)
{
    // Used for the fixed-width fields of a downloaded character; 300 goes out as 0x01 0x2c.
    put_byte(s, (byte)((v >> 8) & 0xff));
    put_byte(s, (byte)(v & 0xff));
}

// A formatted command after a lead byte (CSI, DCS).
void put_command(stream *s, byte lead, const char *format, int a = 0, int b = 0, int c = 0)
{
    // Formats with fewer than three conversions ignore the spare arguments, and a percent sign
    // meant for the printer has to be doubled, as in "%d%%v". Text beyond 63 characters would be
    // cut, so longer commands use a buffer of their own.
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    put_byte(s, lead);
    lputs(s, buf);
}

// Has to run before any vector or raster command, since those bytes would otherwise arrive while
// the printer is printing characters. It writes nothing when text mode is already off. Clearing
// the flag also makes the next glyph start from an absolute position.
void leave_text_mode(qx_device_lips4v *pdev, stream *s)
{
    if (pdev->text_mode) {
        put_byte(s, CSI);
        lputs(s, "&}");
        pdev->text_mode = false;
    }
}

// Mode 1 is used where one bit value is painted and the other leaves the page as it is, mode 0
// where both values are drawn. The command is written only on a change, which relies on beginpage
// setting raster_mode to match the }H1 it sends.
void put_raster_mode(qx_device_lips4v *pdev, stream *s, int mode)
{
    if (pdev->raster_mode != mode) {
        lputs(s, mode ? "}H1" : "}H0");
        put_byte(s, RS);
        pdev->raster_mode = mode;
    }
}

// The colour values of an index: one number at depth 8, three at depth 24.
void put_color_values(qx_device_lips4v *pdev, stream *s, qx_color_index color)
{
    // Gray runs the other way on the printer: a larger index gives a smaller number, and with the
    // prototype's max_gray of 1000 index 0 is sent as 1000.
    if (pdev->color_info.depth == 8) {
        sput_lips_int(s, (int)pdev->color_info.max_gray - (int)color);
    } else {
        // Each 8-bit component is scaled to 0 to 1000 with truncation: 255 gives 1000, 128 gives
        // 501.
        sput_lips_int(s, (int)(((color >> 16) & 0xff) * 1000 / 255));
        sput_lips_int(s, (int)(((color >> 8) & 0xff) * 1000 / 255));
        sput_lips_int(s, (int)((color & 0xff) * 1000 / 255));
    }
}

// ---------------------------------------------------------------- page set-up

int lips4v_beginpage(qx_device_vector *vdev)
{
    // Writes the job header on the first page only, then the paper, tray and duplex commands that
    // differ from the previous page, and last the vector-mode preamble, which is repeated for each
    // page because lips4v_output_page ends vector mode with the page.
    qx_device_lips4v *pdev = lipsdev(vdev);
    // Without an open output stream the same commands go to the discard stream, so the state
    // fields below still advance.
    stream *s = vdev->strm != nullptr ? vdev->strm : &vdev->discard_strm;
    const int r = (int)pdev->HWResolution[0];
    const int w = (int)pdev->MediaSize[0], h = (int)pdev->MediaSize[1];
    const bool depth8 = pdev->color_info.depth == 8;
    if (pdev->first_page) {
        if (pdev->PJL) {
            lputs(s, "\x1b%-12345X@PJL CJLMODE\n@PJL JOB\n\x1b%-12345X@PJL CJLMODE\n");
            // Resolutions other than 1200, 600 and 300 get no PJL resolution line; the LIPS header
            // below carries the number in any case.
            if (r == 1200)
                lputs(s, "@PJL SET RESOLUTION = SUPERFINE\n");
            else if (r == 600)
                lputs(s, "@PJL SET RESOLUTION = FINE\n");
            else if (r == 300)
                lputs(s, "@PJL SET RESOLUTION = QUICK\n");
            // Paired with the SW2 = OFF line that lips4v_write_job_end sends when PJL is on.
            lputs(s, "@PJL SET LPARM : LIPS SW2 = ON\n");
            if (pdev->TonerDensity != 0)
                pprintd1(s, "@PJL SET TONER-DENSITY=%d\n", pdev->TonerDensity);
            if (pdev->toner_saving_state != 0)
                lputs(s, pdev->TonerSaving ? "@PJL SET TONER-SAVING=ON\n"
                                           : "@PJL SET TONER-SAVING=OFF\n");
            lputs(s, "@PJL ENTER LANGUAGE = LIPS\n");
        }
        // Opens the LIPS job; lips4v_write_job_end closes it with the matching 0J string. This
        // part is written with or without PJL.
        lputs(s, "\x1b%@\x1bP41;");
        // The resolution field is kept to four digits. lips4v_open admits at most 1200.
        if (r > 9999)
            qm_return_error(qm_error_rangecheck);
        pprintd1(s, "%d", r);
        lputs(s, depth8 ? ";1Jlips4v:2.3.6" : ";1Jlips4vc:2.3.6");
        lputs(s, depth8 ? "\x1b\\\x1b[0\"p\x1b<" : "\x1b\\\x1b[1\"p\x1b<");
        put_byte(s, DCS);
        // The name travels inside a control string that ST ends. read_text accepts only bytes 0x20
        // to 0x7e, so a name set as a parameter cannot contain a byte that ends the string early.
        lputs(s, "2y");
        lputs(s, pdev->UserName);
        put_byte(s, ST);
    }
    // The prototype's "Default" matches none of these names, so no media command is sent until
    // MediaType is set.
    const char *media = pdev->MediaType;
    if (!std::strcmp(media, "PlainPaper"))
        put_command(s, CSI, "20't");
    else if (!std::strcmp(media, "OHP") || !std::strcmp(media, "TransparencyFilm"))
        put_command(s, CSI, "40't");
    else if (!std::strcmp(media, "CardBoard"))
        put_command(s, CSI, "30't");
    else if (!std::strcmp(media, "GlossyFilm"))
        put_command(s, CSI, "41't");
    // Any special medium is treated like manual feed and taken from source 10, whatever Casset
    // says.
    if (pdev->ManualFeed || (std::strcmp(media, "PlainPaper") && std::strcmp(media, "Default"))) {
        if (pdev->current_tray != 10) {
            put_command(s, CSI, "10q");
            pdev->current_tray = 10;
        }
    } else if (pdev->Casset != pdev->current_tray) {
        // current_tray starts at -1, so the default Casset of 0 is written on the first page,
        // while a Casset of -1 equals the start value and leaves the choice to the printer.
        put_command(s, CSI, "%dq", pdev->Casset);
        pdev->current_tray = pdev->Casset;
    }
    // Codes 80 and 81 stand for sizes given by their dimensions; any other code names a paper by
    // itself.
    const int code = lips_media_selection(w, h);
    const bool custom = code == 80 || code == 81;
    // Points times ten, capped at the largest sides accepted: a page 842 points wide under code 80
    // is sent as 8418, not 8420.
    const int w10 = code == 80 ? std::min(w * 10, 8418) : std::min(w * 10, 11905);
    const int h10 = code == 80 ? std::min(h * 10, 11905) : std::min(h * 10, 8418);
    // A code repeated from the last page is not sent again, but two custom pages may share a code
    // and differ in size, so for those the dimensions are compared too.
    if (code != pdev->prev_paper_code ||
        (custom && (w != pdev->prev_paper_width || h != pdev->prev_paper_height))) {
        if (code == 80)
            put_command(s, CSI, "80;%d;%dp", h10, w10);
        else if (code == 81)
            put_command(s, CSI, "80;%d;%dp", w10, h10);
        else
            put_command(s, CSI, "%dp", code);
    }
    pdev->prev_paper_code = code;
    pdev->prev_paper_width = w;
    pdev->prev_paper_height = h;
    if (pdev->OutputFaceUp)
        put_command(s, CSI, "11;12;12~");
    // N-up belongs to the job, so it is set on the first page only. Nup 2 gives "21;;" followed by
    // the paper code.
    if (pdev->first_page && pdev->Nup != 1)
        put_command(s, CSI, "%d1;;%do", pdev->Nup, code);
    // State 0 means Duplex was never set: nothing is written and the printer keeps its own
    // setting.
    if (pdev->duplex_state != 0) {
        if (!pdev->Duplex) {
            if (pdev->prev_duplex_mode != 1)
                put_command(s, CSI, "0;#x");
            pdev->prev_duplex_mode = 1;
        } else if (pdev->prev_duplex_mode == 0 || pdev->prev_duplex_mode == 1) {
            // Duplex is switched on only when coming from no setting or from simplex; the binding
            // edge follows in a second command.
            put_command(s, CSI, "2;#x");
            if (pdev->Tumble) {
                if (pdev->prev_duplex_mode != 3)
                    put_command(s, CSI, "2;#w");
                pdev->prev_duplex_mode = 3;
            } else {
                if (pdev->prev_duplex_mode != 2)
                    put_command(s, CSI, "0;#w");
                pdev->prev_duplex_mode = 2;
            }
        }
    }
    put_command(s, CSI, "?1;4;5;6;14l");
    put_command(s, CSI, "?2;3;h");
    put_command(s, CSI, "11h");
    put_command(s, CSI, "?7;%d I", r);
    // Vector mode.
    lputs(s, "\x1b[0&}#");
    put_byte(s, RS);
    lputs(s, "!0");
    sput_lips_int(s, r);
    lputs(s, "1");
    put_byte(s, RS);
    lputs(s, depth8 ? "!13" : "!11");
    put_byte(s, RS);
    lputs(s, "$");
    put_byte(s, RS);
    const float *m = pdev->HWMargins;
    lputs(s, "(00");
    sput_lips_int(s, (int)((w - m[0] / 72.0 - m[2] / 72.0) * r / 72.0));
    sput_lips_int(s, (int)((h - m[1] / 72.0 - m[3] / 72.0) * r / 72.0));
    put_byte(s, RS);
    // The offset of the margin from a fixed 0.19685 inch, in dots. With the prototype's margins of
    // 14.1732 points (0.19685 inch) both differences truncate to 0 and no offset command is
    // written.
    const int ox = (int)((m[0] / 72.0 - 0.1968503937007874) * r);
    const int oy = (int)((m[1] / 72.0 - 0.1968503937007874) * r);
    if (ox != 0 && oy != 0) {
        lputs(s, "}\"");
        sput_lips_int(s, ox);
        sput_lips_int(s, oy);
        put_byte(s, RS);
    }
    for (const char *c : {"I00", "}F2", "}H1", "*0"}) {
        lputs(s, c);
        put_byte(s, RS);
    }
    // raster_mode, linecap and even_odd must mirror the preamble: }H1 above, and }I1 below for the
    // nonzero rule. If the preamble changes, these values have to change with it, or later
    // commands are wrongly left out.
    pdev->raster_mode = 1;
    pdev->linecap = 0;
    lputs(s, "}M");
    sput_lips_int(s, 3277);
    put_byte(s, RS);
    lputs(s, "}I1");
    put_byte(s, RS);
    pdev->even_odd = false;
    return 0;
}

// ---------------------------------------------------------------- vector procedures

stream *vstream(qx_device_vector *vdev)
{
    // Attribute commands can arrive between two cached glyphs, while the printer is still in text
    // mode, so they take their stream from here. The path segment procedures use the plain stream,
    // because beginpath has already left text mode.
    stream *s = qdev_vector_stream(vdev);
    leave_text_mode(lipsdev(vdev), s);
    return s;
}

// Widths are whole numbers on the printer: anything below 1, including 0, becomes 1 so that thin
// lines stay visible, and 2.7 becomes 2.
int lips4v_setlinewidth(qx_device_vector *vdev, double width)
{
    stream *s = vstream(vdev);
    lputs(s, "F1");
    sput_lips_int(s, width < 1 ? 1 : (int)width);
    put_byte(s, RS);
    return 0;
}

int lips4v_setlinecap(qx_device_vector *vdev, int cap)
{
    stream *s = vstream(vdev);
    // An unknown cap falls back to code 0, while the field below keeps the caller's number.
    const int c = cap == 1 ? 1 : cap == 2 ? 2 : 0;
    pprintd1(s, "}E%d", c);
    put_byte(s, RS);
    lipsdev(vdev)->linecap = cap;
    return 0;
}

int lips4v_setlinejoin(qx_device_vector *vdev, int join)
{
    stream *s = vstream(vdev);
    // PostScript joins 0 miter, 1 round and 2 bevel become 2, 1 and 3; other values become 0. The
    // page preamble's }F2 is therefore the miter join.
    const int j = join == 0 ? 2 : join == 1 ? 1 : join == 2 ? 3 : 0;
    pprintd1(s, "}F%d", j);
    put_byte(s, RS);
    return 0;
}

int lips4v_setmiterlimit(qx_device_vector *vdev, double limit)
{
    stream *s = vstream(vdev);
    lputs(s, "}M");
    // The printer takes the reciprocal of the limit: 10 gives 3276, and the smallest PostScript
    // limit, 1, gives 32766. A limit of 0 must not reach this division.
    sput_lips_int(s, (int)(32766 / limit));
    put_byte(s, RS);
    return 0;
}

int lips4v_setdash(qx_device_vector *vdev, const float *pattern, uint count, double offset)
{
    stream *s = vstream(vdev);
    // An empty pattern means a solid line, which only needs dashing switched off.
    if (count == 0) {
        lputs(s, "E10");
        put_byte(s, RS);
        return 0;
    }
    lputs(s, "}d,1");
    sput_lips_int(s, (int)offset);
    // Dots made of zero-length dashes with round caps need some length to be drawn. One unit is
    // moved from the gap to the dash so that the period stays the same: [0 5] is sent as 1 and 4.
    if (lipsdev(vdev)->linecap == 1 && count == 2 && pattern[0] == 0) {
        sput_lips_int(s, 1);
        sput_lips_int(s, (int)(pattern[1] - 1));
    } else {
        for (uint i = 0; i < count; ++i)
            sput_lips_int(s, (int)pattern[i]);
    }
    put_byte(s, RS);
    // The pattern was only defined above; this command makes lines use it.
    lputs(s, "E1,0");
    put_byte(s, RS);
    return 0;
}

int lips4v_setflat(qx_device_vector *vdev, double flatness)
{
    stream *s = vstream(vdev);
    lputs(s, "Pf");
    // The fraction is dropped, so a flatness below 1 is sent as 0.
    sput_lips_int(s, (int)flatness);
    put_byte(s, RS);
    return 0;
}

int lips4v_setfillcolor(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    // Only a single solid colour can be expressed as a LIPS colour number; patterns and halftones
    // are refused before anything is written.
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    qx_device_lips4v *pdev = lipsdev(vdev);
    stream *s = vstream(vdev);
    const qx_color_index color = pdc->colors.pure;
    // Kept for lips4v_copy_text_char, which has to send the colour again in text-mode form.
    pdev->current_color = color;
    lputs(s, color == qx_no_color_index ? "I0" : "I1");
    put_byte(s, RS);
    // The colour goes out twice, once as J for filled paths and once as }T for rasters, so that a
    // mask drawn after this call has the same colour as a filled path.
    lputs(s, "J");
    put_color_values(pdev, s, color);
    put_byte(s, RS);
    lputs(s, "}T");
    put_color_values(pdev, s, color);
    put_byte(s, RS);
    return 0;
}

int lips4v_setstrokecolor(qx_device_vector *vdev, const qm_imager_state *,
                          const qx_device_color *pdc)
{
    // As for fills, a colour that is not pure is refused. Strokes do not touch current_color,
    // since glyphs and masks use the fill colour.
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    stream *s = vstream(vdev);
    lputs(s, "G");
    put_color_values(lipsdev(vdev), s, pdc->colors.pure);
    put_byte(s, RS);
    return 0;
}

int lips4v_beginpath(qx_device_vector *vdev, qx_path_type_t type)
{
    // Leaves text mode once for the whole path; the segment procedures up to endpath rely on that.
    stream *s = vstream(vdev);
    if (type & qx_path_type_clip) {
        lputs(s, "P(10");
        put_byte(s, RS);
        put_byte(s, RS);
    } else {
        lputs(s, "P(00");
        put_byte(s, RS);
    }
    return 0;
}

int lips4v_moveto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    stream *s = qdev_vector_stream(vdev);
    // Coordinates are absolute and truncated toward zero, here and in the other segments, so 10.9
    // becomes 10.
    lputs(s, "p10");
    sput_lips_int(s, (int)x);
    sput_lips_int(s, (int)y);
    put_byte(s, RS);
    return 0;
}

int lips4v_lineto(qx_device_vector *vdev, double x0, double y0, double x, double y, qx_path_type_t)
{
    stream *s = qdev_vector_stream(vdev);
    // A zero-length line with round caps is a dot, which needs a length.
    if (lipsdev(vdev)->linecap == 1 && x0 == x && y0 == y)
        x += 1;
    // The test above uses the untruncated coordinates, so only an exactly zero-length segment is
    // lengthened: (50, 80) to (50, 80) is sent as a line to (51, 80).
    lputs(s, "p402");
    sput_lips_int(s, (int)x);
    sput_lips_int(s, (int)y);
    put_byte(s, RS);
    return 0;
}

int lips4v_curveto(qx_device_vector *vdev, double, double, double x1, double y1, double x2,
                   double y2, double x3, double y3, qx_path_type_t)
{
    stream *s = qdev_vector_stream(vdev);
    lputs(s, "p404");
    // Both control points come before the end point. The start point is not sent, as the current
    // point on the printer already holds it.
    for (double v : {x1, y1, x2, y2, x3, y3})
        sput_lips_int(s, (int)v);
    put_byte(s, RS);
    return 0;
}

int lips4v_closepath(qx_device_vector *vdev, double, double, double, double, qx_path_type_t)
{
    stream *s = qdev_vector_stream(vdev);
    lputs(s, "p0");
    put_byte(s, RS);
    return 0;
}

int lips4v_endpath(qx_device_vector *vdev, qx_path_type_t type)
{
    qx_device_lips4v *pdev = lipsdev(vdev);
    stream *s = qdev_vector_stream(vdev);
    // The path is closed first, then the fill rule is chosen, and only then do the paint commands
    // use the finished path. A type with no fill, stroke or clip bit just ends the path.
    lputs(s, "P)");
    put_byte(s, RS);
    // The rule stays selected on the printer: the nonzero rule is written
    // again before a fill or clip that follows an even-odd one.
    if (type & qx_path_type_even_odd) {
        lputs(s, "}I0");
        put_byte(s, RS);
        pdev->even_odd = true;
    } else if ((type & (qx_path_type_fill | qx_path_type_clip)) && pdev->even_odd) {
        // even_odd keeps this to one command. After an even-odd fill, a stroke alone leaves the
        // flag set and the next nonzero fill writes }I1; the nonzero fills after that write
        // nothing extra.
        lputs(s, "}I1");
        put_byte(s, RS);
        pdev->even_odd = false;
    }
    const bool fill = type & qx_path_type_fill, stroke = type & qx_path_type_stroke;
    // The fill goes out before the stroke, so the outline lies on top of the filled area.
    if (fill && stroke) {
        lputs(s, "P&00");
        put_byte(s, RS);
        lputs(s, "PS00");
        put_byte(s, RS);
    } else if (fill) {
        lputs(s, "PF00");
        put_byte(s, RS);
    } else if (stroke) {
        lputs(s, "PS00");
        put_byte(s, RS);
    }
    if (type & qx_path_type_clip) {
        lputs(s, "PC10");
        put_byte(s, RS);
    }
    return 0;
}

// Handed to the vector base by lips4v_open. The base works out when a page starts or an attribute
// changes and calls these entries, which only translate to LIPS.
constexpr qx_vector_procs lips4v_vector_procs = {
    .beginpage = lips4v_beginpage,
    .setlinewidth = lips4v_setlinewidth,
    .setlinecap = lips4v_setlinecap,
    .setlinejoin = lips4v_setlinejoin,
    .setmiterlimit = lips4v_setmiterlimit,
    .setdash = lips4v_setdash,
    .setflat = lips4v_setflat,
    .setfillcolor = lips4v_setfillcolor,
    .setstrokecolor = lips4v_setstrokecolor,
    .beginpath = lips4v_beginpath,
    .moveto = lips4v_moveto,
    .lineto = lips4v_lineto,
    .curveto = lips4v_curveto,
    .closepath = lips4v_closepath,
    .endpath = lips4v_endpath,
};

// ---------------------------------------------------------------- rasters

// One data block: raw, PackBits or run-length, whichever is smallest.
void lips4v_write_image_data(qx_device_lips4v *pdev, byte *data, int n, bool invert)
{
    stream *s = qdev_vector_stream(pdev);
    // Inverts in place and before encoding, so data must be a scratch copy belonging to the
    // caller. The callers here pass a block they have just gathered.
    if (invert)
        for (int i = 0; i < n; ++i)
            data[i] = (byte)~data[i];
    // The encoders get no capacity, so the buffers must hold data that grows when encoded: for 10
    // bytes, 17 for PackBits and 22 for run-length.
    std::vector<byte> pack((size_t)n * 3 / 2 + 2), rle((size_t)n * 2 + 2);
    const int p = lips_packbits_encode(data, pack.data(), n);
    const int q = lips_rle_encode(data, rle.data(), n);
    // Raw is used only when strictly shorter than both encodings, and a tie between the encodings
    // goes to PackBits. With n = 100, p = 100 and q = 120 the block goes out as PackBits. The lead
    // character names the encoding, and the length sent is that of the encoded bytes.
    if (n < p && n < q) {
        lputs(s, "0");
        sput_lips_int(s, n);
        put_byte(s, RS);
        put_bytes(s, data, (uint)n);
    } else if (p <= q) {
        lputs(s, ";");
        sput_lips_int(s, p);
        put_byte(s, RS);
        put_bytes(s, pack.data(), (uint)p);
    } else {
        lputs(s, ":");
        sput_lips_int(s, q);
        put_byte(s, RS);
        put_bytes(s, rle.data(), (uint)q);
    }
}

void put_raster_header(qx_device_lips4v *pdev, stream *s, int x, int y, int w, int h)
{
    // The resolution is sent in hundredths, 600 as 60000, once for each axis, and height comes
    // before width. The caller must append the depth and format fields and the closing RS.
    const int r = (int)pdev->HWResolution[0];
    lputs(s, "}P");
    for (int v : {x, y, r * 100, r * 100, h, w})
        sput_lips_int(s, v);
}

void write_bitmap(qx_device_lips4v *pdev, const byte *data, int data_x, int raster, int x, int y,
                  int w, int h, bool invert)
{
    stream *s = qdev_vector_stream(pdev);
    put_raster_header(pdev, s, x, y, w, h);
    lputs(s, "100110");
    put_byte(s, RS);
    lputs(s, "}Q11");
    // Gathers the bits into a new block starting at data_x, so the inversion never reaches the
    // caller's bitmap. The whole bitmap goes out as one block.
    std::vector<byte> block = qx_vector_printer_gather_bits(data, data_x, raster, w, h, true);
    lips4v_write_image_data(pdev, block.data(), (int)block.size(), invert);
}

// Prints a bitmap as a character of the downloaded font, downloading it
// first when its id is new; -1 with nothing written when it cannot.
int lips4v_copy_text_char(qx_device_lips4v *pdev, const byte *data, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h)
{
    // Callers must pass a real id and a data_x of 0, since rows are copied from the start of data,
    // and must have set the fill colour first, since current_color is what gets printed. A quarter
    // of the resolution is the largest side, 150 dots at 600 dpi; the bank header below declares
    // the same value.
    const int r = (int)pdev->HWResolution[0];
    if (w > r / 4 || h > r / 4 || !pdev->FontDL)
        return -1;
    int k = -1;
    // Searches the newest slots first, as recent glyphs are the likeliest to return.
    for (int i = pdev->dl_count - 1; i >= 0; --i)
        if (pdev->char_ids[i] == id) {
            k = i;
            break;
        }
    const bool download = k < 0;
    if (download)
        k = pdev->dl_count;
    stream *s = qdev_vector_stream(pdev);
    // Entering text mode needs an absolute position. Within it, moves are relative to the origin
    // of the previous glyph, not to its right edge: from x 100 to 130 sends "30a", and back to 90
    // sends "40j".
    if (!pdev->text_mode) {
        lputs(s, "}p");
        sput_lips_int(s, x);
        sput_lips_int(s, y);
        put_byte(s, RS);
        pdev->text_mode = true;
    } else {
        const int dx = x - pdev->prev_x, dy = y - pdev->prev_y;
        if (dx > 0)
            put_command(s, CSI, "%da", dx);
        else if (dx < 0)
            put_command(s, CSI, "%dj", -dx);
        if (dy > 0)
            put_command(s, CSI, "%dk", dy);
        else if (dy < 0)
            put_command(s, CSI, "%de", -dy);
    }
    pdev->prev_x = x;
    pdev->prev_y = y;
    // Slot 130 is code 2 of bank 1.
    const int bank = k / 128, ch = k % 128;
    if (download) {
        const int b = (w + 7) / 8;
        const int size = b * h;
        // The first code of a bank, slot 0 or 128, also has to create the bank, so its download
        // carries the font header; later codes are added to the existing bank.
        if (ch == 0 && k == pdev->dl_count) {
            put_command(s, DCS, "%dx", bank);
            put_byte(s, ST);
            put_byte(s, CSI);
            char buf[96];
            // The length counts 9 bytes in front of the bitmap: the code and four 16-bit fields. A
            // glyph of 20 by 30 dots has 3 bytes a row, 90 in all, and is announced as 99.
            std::snprintf(buf, sizeof buf, "%d;1;0;0;3840;8;400;100;0;0;200;%d;%d;0;0;;;;;%d.p",
                          size + 9, r / 4, r / 4, r);
            lputs(s, buf);
        } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%d;%d;8;%d.q", size + 9, bank, r);
            put_byte(s, CSI);
            lputs(s, buf);
        }
        put_byte(s, (byte)ch);
        put_int(s, w);
        put_int(s, 0);
        put_int(s, h);
        put_int(s, 0);
        // Rows go out from last to first, and only the b bytes in use are taken from each, without
        // the padding up to raster.
        for (int i = h - 1; i >= 0; --i)
            put_bytes(s, data + (size_t)i * raster, (uint)b);
    }
    // Selected after any download, because a new bank has to exist first. A run of glyphs from one
    // bank sends this once.
    if (bank != pdev->current_bank) {
        put_command(s, CSI, "%d%%v", bank);
        pdev->current_bank = bank;
    }
    // Text mode does not use the vector fill colour, so a change is sent again here, with the same
    // scaling as put_color_values but as decimal text.
    if (pdev->current_color != pdev->prev_text_color) {
        const qx_color_index c = pdev->current_color;
        if (pdev->color_info.depth == 8) {
            put_command(s, CSI, "?10;2;%d%%p", (int)pdev->color_info.max_gray - (int)c);
        } else {
            put_byte(s, CSI);
            char buf[64];
            std::snprintf(buf, sizeof buf, "?10;;%d;%d;%d%%p",
                          (int)(((c >> 16) & 0xff) * 1000 / 255),
                          (int)(((c >> 8) & 0xff) * 1000 / 255), (int)((c & 0xff) * 1000 / 255));
            lputs(s, buf);
        }
        pdev->prev_text_color = c;
    }
    // Codes 0, 7 to 15 and 27 are control characters such as line feed, form feed and escape. The
    // prefix makes the printer print the next byte as a glyph instead of obeying it.
    if (ch == 0 || (ch >= 7 && ch <= 15) || ch == 27)
        put_command(s, CSI, "1.v");
    put_byte(s, (byte)ch);
    if (download) {
        // Recorded only now that the character has been written, so an id in the table always
        // stands for a glyph already sent.
        pdev->char_ids[k] = id;
        if (pdev->dl_count < 255)
            ++pdev->dl_count;
    }
    return 0;
}

int lips4v_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    if (w <= 0 || h <= 0)
        return 0;
    // The bounding box device has to see the same drawing, and it comes first so that its error
    // stops the call before any output.
    if (pdev->bbox_device != nullptr) {
        const int code = pdev->bbox_device->procs.copy_mono(pdev->bbox_device, data, data_x, raster,
                                                            id, x, y, w, h, zero, one);
        if (code < 0)
            return code;
    }
    const qx_color_index none = qx_no_color_index;
    // Only a bitmap that paints its one bits and leaves the zero bits clear can be a character,
    // and a data_x other than 0 would shift its rows.
    if (id != qx_no_bitmap_id && zero == none && one != none && data_x == 0) {
        // Has to come before the glyph, which takes its colour from current_color. If the glyph is
        // refused, for its size or because FontDL is off, control falls through to the raster
        // form.
        const int code = qx_vector_printer_set_fill_color(pdev, one);
        if (code < 0)
            return code;
        if (lips4v_copy_text_char(pdev, data, raster, id, x, y, w, h) >= 0)
            return qx_vector_printer_stream_error(qdev_vector_stream(pdev));
    }
    stream *s = qdev_vector_stream(pdev);
    leave_text_mode(pdev, s);
    // Four cases. With a transparent zero the one bits are painted; with a transparent one the
    // zero bits are, after inversion. If one is white, a single opaque raster in the zero colour
    // does both. Otherwise the zero colour is laid down as a rectangle and the one bits are
    // painted over it.
    if (zero == none) {
        if (one == none)
            return 0;
        put_raster_mode(pdev, s, 1);
        lputs(s, "}T");
        put_color_values(pdev, s, one);
        put_byte(s, RS);
    } else if (one == none) {
        put_raster_mode(pdev, s, 1);
        lputs(s, "}T");
        put_color_values(pdev, s, zero);
        put_byte(s, RS);
    } else if (one == pdev->white) {
        put_raster_mode(pdev, s, 0);
        lputs(s, "}T");
        put_color_values(pdev, s, zero);
        put_byte(s, RS);
    } else {
        // The rectangle must come before the raster, which in mode 1 covers only the one bits.
        const int code = qdev_vector_fill_rectangle(dev, x, y, w, h, zero);
        if (code < 0)
            return code;
        put_raster_mode(pdev, s, 1);
        qx_device_color dc;
        set_nonclient_dev_color(&dc, one);
        if (qdev_vector_update_fill_color(pdev, nullptr, &dc) < 0)
            return 0;
    }
    // The raster paints bits that are 1, so the data is inverted when zero is the colour to paint.
    // White ones over a transparent zero are not inverted: there the white bits themselves are
    // painted.
    const bool invert = one == none || (one == pdev->white && zero != none);
    // The header and block follow the colour and mode commands, which the printer applies to the
    // raster that comes next.
    write_bitmap(pdev, data, data_x, raster, x, y, w, h, invert);
    return qx_vector_printer_stream_error(s);
}

int lips4v_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                      int x, int y, int w, int h)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    if (w <= 0 || h <= 0)
        return 0;
    if (pdev->bbox_device != nullptr) {
        const int code = pdev->bbox_device->procs.copy_color(pdev->bbox_device, data, data_x,
                                                             raster, id, x, y, w, h);
        if (code < 0)
            return code;
    }
    const int d = pdev->color_info.depth;
    // One byte per pixel in gray, three in colour; the bits per component below are 8 in both
    // cases, 8 / 1 or 24 / 3.
    const int c = d > 23 ? 3 : 1;
    stream *s = qdev_vector_stream(pdev);
    if (d == 8) {
        // A gray raster is drawn in shades of the current raster colour, so that colour has to be
        // black.
        const int code = qx_vector_printer_set_fill_color(pdev, pdev->black);
        if (code < 0)
            return code;
    } else {
        leave_text_mode(pdev, s);
    }
    // Mode 0, because every pixel of a colour bitmap is drawn and none is left clear.
    put_raster_mode(pdev, s, 0);
    put_raster_header(pdev, s, x, y, w, h);
    sput_lips_int(s, d / c);
    put_byte(s, d <= 23 ? 0x30 : 0x3a);
    lputs(s, "0110");
    put_byte(s, RS);
    lputs(s, "}Q11");
    // Rows are packed without padding: 10 pixels take 10 bytes in gray and 30 in colour.
    const int row_bytes = c * w;
    std::vector<byte> block =
        qx_vector_printer_gather_rows(data, data_x, raster, d, (size_t)row_bytes, h);
    // Gray samples are inverted to match put_color_values, where dark is the large number; colour
    // samples go out as they are.
    lips4v_write_image_data(pdev, block.data(), (int)block.size(), d == 8);
    return qx_vector_printer_stream_error(s);
}

int lips4v_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                     qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    // A false result means that the helper has settled the call, and code is then what to return.
    // When it is true, the code below sets no colour of its own and relies on the fill colour
    // being current.
    if (int code; !qx_vector_printer_draws_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor,
                                                depth, lop, pcpath, &code))
        return code;
    if (pdev->bbox_device != nullptr) {
        const int code = pdev->bbox_device->procs.fill_mask(
            pdev->bbox_device, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop, pcpath);
        if (code < 0)
            return code;
    }
    // The same glyph path as in lips4v_copy_mono, so a mask and a bitmap with the same id share
    // one downloaded character.
    if (id != qx_no_bitmap_id && data_x == 0 &&
        lips4v_copy_text_char(pdev, data, raster, id, x, y, w, h) >= 0)
        return qx_vector_printer_stream_error(qdev_vector_stream(pdev));
    stream *s = qdev_vector_stream(pdev);
    leave_text_mode(pdev, s);
    put_raster_mode(pdev, s, 1);
    // Not inverted, since the one bits of a mask are the painted ones.
    write_bitmap(pdev, data, data_x, raster, x, y, w, h, false);
    return qx_vector_printer_stream_error(s);
}

// ---------------------------------------------------------------- images

int lips4v_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes,
                            int height, int *rows_used);
int lips4v_image_end_image(qx_image_enum_common_t *info, bool draw_last);
const qx_image_enum_procs_t lips4v_image_enum_procs = {lips4v_image_plane_data,
                                                       lips4v_image_end_image, nullptr, nullptr};

int lips4v_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pic,
                       qm_image_format_t format, const qm_int_rect *prect,
                       const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                       qx_image_enum_common_t **pinfo)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    int index, ncomp;
    qm_matrix m;
    // Only images that the raster commands can express continue here; the rest go to the default
    // code, which draws them through other device procedures.
    if (!qx_vector_printer_simple_image(pis, pim, format, prect, &index, &ncomp, &m))
        return qx_default_begin_image(dev, pis, pic, format, prect, pdcolor, pcpath, mem, pinfo);
    qdev_vector_image_enum_t *pie;
    int code = qx_vector_printer_begin_image(pdev, pis, pic, format, prect, pdcolor, pcpath, mem,
                                             &lips4v_image_enum_procs, "lips4v_begin_image", &pie);
    if (code < 0)
        return code;
    *pinfo = pie;
    // Gray samples are shades of the raster colour, so it is set to black first, as in
    // lips4v_copy_color.
    if (index == qm_color_space_index_DeviceGray &&
        (code = qx_vector_printer_set_fill_color(pdev, pdev->black)) < 0)
        return code;
    // Recorded for one-bit data only: [0 1] gives 0 and [1 0] gives 1. Other images keep the -1
    // left by the previous end of image, and lips4v_image_plane_data then decides by depth alone.
    if (pim->ImageMask || (pim->BitsPerComponent == 1 && ncomp == 1))
        pdev->image_decode = pim->Decode[0] > pim->Decode[1] ? 1 : 0;
    stream *s = qdev_vector_stream(pdev);
    leave_text_mode(pdev, s);
    // The corners run round the image: p0 is (0, 0), p1 (0, H), p2 (W, H) and p3 (W, 0). With a
    // scale of 2, an origin of (10, 20) and an image of 200 by 100 they are (10, 20), (10, 220),
    // (410, 220) and (410, 20).
    const double W = pim->Width, H = pim->Height;
    const double p0x = m.tx, p0y = m.ty;
    const double p1x = p0x + H * m.yx, p1y = p0y + H * m.yy;
    const double p2x = p1x + W * m.xx, p2y = p1y + W * m.xy;
    const double p3x = p0x + W * m.xx, p3y = p0y + W * m.xy;
    if (!pim->ImageMask) {
        put_raster_mode(pdev, s, 0);
        pdev->image_ncomp = ncomp;
    } else {
        pdev->image_ncomp = 1;
        // True for a mask whose data is a single byte, that is one row of up to eight pixels; nine
        // pixels already need two bytes. It goes out as a four-cornered polygon instead of a
        // raster.
        if ((pim->Width * pim->BitsPerComponent + 7) / 8 * pim->Height == 1) {
            pdev->one_pixel_image = true;
            lputs(s, "2");
            const int x0 = (int)p0x, y0 = (int)p0y, x1 = (int)p1x, y1 = (int)p1y;
            const int x2 = (int)p2x, y2 = (int)p2y, x3 = (int)p3x, y3 = (int)p3y;
            // The first corner is absolute, the others are steps from the corner before. The
            // corners are truncated before subtracting, so rounding does not add up along the
            // outline. The example corners give 10 20, 0 200, 400 0 and 0 -200.
            for (int v : {x0, y0, x1 - x0, y1 - y0, x2 - x1, y2 - y1, x3 - x2, y3 - y2})
                sput_lips_int(s, v);
            put_byte(s, RS);
            return qx_vector_printer_stream_error(s);
        }
        put_raster_mode(pdev, s, 1);
    }
    lputs(s, "}U");
    // The order is origin, opposite corner, then the end of the first column, which lets the
    // printer place a rotated or mirrored image.
    for (double v : {p0x, p0y, p2x, p2y, p1x, p1y})
        sput_lips_int(s, (int)v);
    sput_lips_int(s, pim->Height);
    sput_lips_int(s, pim->Width);
    sput_lips_int(s, pim->BitsPerComponent);
    if (pim->ImageMask || ncomp == 1)
        lputs(s, "0");
    else
        put_byte(s, format == 0 ? 0x3a : 0x3b);
    if (pim->Interpolate)
        sput_lips_int(s, pim->BitsPerComponent * pie->num_planes == 1 ? 1 : 3);
    put_byte(s, RS);
    return qx_vector_printer_stream_error(s);
}

int lips4v_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes,
                            int height, int *rows_used)
{
    auto *pie = static_cast<qdev_vector_image_enum_t *>(info);
    qx_device_lips4v *pdev = lipsdev(pie->dev);
    // Limits height to the rows still expected, so that surplus input cannot overrun the height
    // announced in the header.
    height = qx_vector_printer_image_rows(pie, height, rows_used);
    // The polygon has already been printed: the rows are only counted, and 1 reports the image as
    // complete.
    if (pdev->one_pixel_image) {
        pie->y += height;
        return 1;
    }
    if (const int code = qx_vector_printer_bbox_rows(pie, planes, height); code < 0)
        return code;
    const int c = pdev->image_ncomp, bpp = pie->bits_per_pixel;
    // Each component's share of the row is rounded up to whole bytes: 10 pixels of 24 bits take 30
    // bytes, 10 pixels of one bit take 2.
    const int b = c * ((pie->width * bpp / c + 7) / 8);
    std::vector<byte> block((size_t)b * height);
    // Copies rows next to each other, dropping the padding between row ends and raster. The copy
    // also gives lips4v_write_image_data a block that it may invert.
    for (int j = 0; j < height; ++j)
        std::memcpy(block.data() + (size_t)j * b,
                    planes[0].data + (size_t)planes[0].data_x * bpp / 8 +
                        (size_t)j * planes[0].raster,
                    (size_t)b);
    stream *s = qdev_vector_stream(pdev);
    // }Q10 announces a block with more to follow; }Q11, used by the single-block rasters and at
    // the end of an image, marks the last one.
    lputs(s, "}Q10");
    // Gray deeper than one bit is inverted because dark is the large number on the printer.
    // One-bit data is inverted for a normal Decode, where 0 is the painted or black value, since
    // the raster paints ones. Colour data is left alone.
    lips4v_write_image_data(pdev, block.data(), (int)block.size(),
                            (bpp > 1 && c == 1) || pdev->image_decode == 0);
    return qx_vector_printer_rows_written(pie, height, s);
}

int lips4v_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    auto *pie = static_cast<qdev_vector_image_enum_t *>(info);
    qx_device_lips4v *pdev = lipsdev(pie->dev);
    stream *s = qdev_vector_stream(pdev);
    if (pdev->one_pixel_image) {
        // Cleared here so that the next image is sent as a raster again; no raster was opened, so
        // none is closed.
        pdev->one_pixel_image = false;
    } else {
        // Rows the image did not supply are padded before the end.
        const int code = qdev_vector_end_image(pdev, pie, draw_last, pdev->white);
        // Closes the raster opened by lips4v_begin_image, after any padding rows. image_decode is
        // reset only afterwards, because lips4v_image_plane_data reads it for each block it
        // writes.
        lputs(s, "}Q1100");
        put_byte(s, RS);
        pdev->image_decode = -1;
        return code < 0 ? code : qx_vector_printer_stream_error(s);
    }
    put_byte(s, RS);
    pdev->image_decode = -1;
    return qx_vector_printer_end_image(pdev, pie, draw_last, s);
}

// ---------------------------------------------------------------- device procedures

void reset_job_state(qx_device_lips4v *pdev)
{
    // Values that no real page produces, so the first page writes its paper, copy count and duplex
    // commands in full.
    pdev->prev_paper_code = pdev->prev_paper_width = pdev->prev_paper_height = 0;
    pdev->prev_num_copies = 0;
    pdev->current_tray = -1;
    pdev->prev_duplex_mode = 0;
    pdev->one_pixel_image = false;
    pdev->image_decode = -1;
    pdev->raster_mode = 1;
    pdev->text_mode = false;
    pdev->prev_x = pdev->prev_y = 0;
    pdev->prev_text_color = qx_no_color_index;
    pdev->current_color = qx_no_color_index;
    pdev->linecap = 0;
    pdev->current_bank = -1;
    // A new job cannot count on characters downloaded in the last one, so the table is emptied and
    // each glyph is sent again when next used.
    pdev->dl_count = 0;
    std::fill(std::begin(pdev->char_ids), std::end(pdev->char_ids), qx_no_bitmap_id);
    pdev->even_odd = false;
}

int lips4v_open(qx_device *dev)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    // Fractions are cut before the test: the default 595.0001 by 841.9997 is checked as 595 by
    // 841.
    const int w = (int)dev->MediaSize[0], h = (int)dev->MediaSize[1];
    // The short side must be 284 to 842 points and the long side 419 to 1190, in either
    // orientation. 792 by 1224 is listed by itself because its long side exceeds that range.
    const bool size_ok =
        w <= h ? ((w >= 284 && w <= 842 && h >= 419 && h <= 1190) || (w == 792 && h == 1224))
               : ((w >= 419 && w <= 1190 && h >= 284 && h <= 842) || (w == 1224 && h == 792));
    // Say why the device does not open: the refusal alone names no cause.
    if (!size_ok) {
        errprintf(dev->memory, "lips4v: the page of %d x %d points is no LIPS IV paper size\n", w,
                  h);
        qm_return_error(qm_error_rangecheck);
    }
    const int rx = (int)dev->HWResolution[0], ry = (int)dev->HWResolution[1];
    // beginpage sends one resolution for both axes, so they have to be equal. 800 dpi falls in the
    // gap between 600 and 1200 and is refused.
    if (rx != ry || !((rx >= 60 && rx <= 600) || rx == 1200)) {
        errprintf(dev->memory,
                  "lips4v: the resolution %d x %d dpi is no LIPS IV resolution "
                  "(60 to 600 or 1200, the same across and down)\n",
                  rx, ry);
        qm_return_error(qm_error_rangecheck);
    }
    // Both checks come before this call, so a refused size or resolution opens no output.
    const int code = qx_vector_printer_open(pdev, &lips4v_vector_procs,
                                            VECTOR_OPEN_FILE_SEQUENTIAL | VECTOR_OPEN_FILE_BBOX);
    if (code < 0)
        return code;
    // Every open starts a new job after a printer reset.
    reset_job_state(pdev);
    // Makes the next beginpage write the job header.
    pdev->first_page = true;
    return 0;
}

int lips4v_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    stream *s = qdev_vector_stream(pdev);
    // The page must end in vector mode, because the two commands after this close that mode.
    leave_text_mode(pdev, s);
    lputs(s, "%");
    put_byte(s, RS);
    lputs(s, "}p");
    put_byte(s, RS);
    // The printer gets at most 255 copies, while the uncapped count goes on to the page
    // bookkeeping below. prev_num_copies starts at 0, so the first page states its count, and
    // later pages do so only on a change.
    const int copies = std::min(num_copies, 255);
    if (copies != pdev->prev_num_copies) {
        put_command(s, CSI, "%dv", copies);
        pdev->prev_num_copies = copies;
    }
    put_byte(s, FF);
    // Cleared only after a page is complete; from then on beginpage leaves out the job header and
    // the N-up command.
    pdev->first_page = false;
    return qx_vector_printer_end_page(pdev, s, num_copies, flush);
}

void lips4v_write_job_end(qx_device_vector *vdev, FILE *f)
{
    // Written straight to the file rather than through the stream, as the closing counterpart of
    // the header from beginpage; the PJL part depends on the same flag as the header's.
    std::fprintf(f, "%c0J%c", DCS, ST);
    if (lipsdev(vdev)->PJL) {
        std::fprintf(f, "%c%%-12345X@PJL SET LPARM : LIPS SW2 = OFF\n", ESC);
        std::fprintf(f, "%c%%-12345X%c%%-12345X@PJL EOJ\n%c%%-12345X", ESC, ESC, ESC);
    }
}

int lips4v_close(qx_device *dev)
{
    return qx_vector_printer_close(lipsdev(dev), lips4v_write_job_end);
}

// ---------------------------------------------------------------- parameters

int lips4v_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    // Later failures do not stop the listing: the remaining parameters are still written, and the
    // last error is the one returned.
    int code = qdev_vector_get_params(dev, plist);
    if (code < 0)
        return code;
    int ncode;
    if ((ncode = param_write_bool(plist, "ManualFeed", &pdev->ManualFeed)) < 0)
        code = ncode;
    if ((ncode = param_write_int(plist, "Casset", &pdev->Casset)) < 0)
        code = ncode;
    if ((ncode = param_write_bool(plist, "Tumble", &pdev->Tumble)) < 0)
        code = ncode;
    if ((ncode = param_write_int(plist, "Nup", &pdev->Nup)) < 0)
        code = ncode;
    if ((ncode = param_write_bool(plist, "PJL", &pdev->PJL)) < 0)
        code = ncode;
    if ((ncode = param_write_int(plist, "TonerDensity", &pdev->TonerDensity)) < 0)
        code = ncode;
    // State 1 reports the value, 0 reports null to show that it was never set, and -1 leaves the
    // key out altogether.
    if (pdev->toner_saving_state != -1 &&
        (ncode = pdev->toner_saving_state == 1
                     ? param_write_bool(plist, "TonerSaving", &pdev->TonerSaving)
                     : param_write_null(plist, "TonerSaving")) < 0)
        code = ncode;
    if (pdev->duplex_state != -1 &&
        (ncode = pdev->duplex_state == 1 ? param_write_bool(plist, "Duplex", &pdev->Duplex)
                                         : param_write_null(plist, "Duplex")) < 0)
        code = ncode;
    if ((ncode = param_write_bool(plist, "FontDL", &pdev->FontDL)) < 0)
        code = ncode;
    if ((ncode = param_write_bool(plist, "OutputFaceUp", &pdev->OutputFaceUp)) < 0)
        code = ncode;
    if ((ncode = qx_vector_printer_write_string(plist, "MediaType", pdev->MediaType)) < 0)
        return ncode;
    if (code < 0)
        return code;
    return qx_vector_printer_write_string(plist, "UserName", pdev->UserName);
}

// Reads a bool that may also be null (unset); state -1 is not offered.
int read_bool_or_null(qm_param_list *plist, const char *key, int state, bool *pvalue, int *pstate)
{
    // Answers 1, the same as for an absent key, so the caller keeps its old values.
    if (state == -1)
        return 1;
    qm_param_typed_value v;
    // Must be set before the read, as it asks for whatever type the list holds; the branches below
    // then sort out bool, null and the rest. Null clears the state but leaves the old value in
    // place.
    v.type = qm_param_type_any;
    int code = param_read_typed(plist, key, &v);
    if (code != 0)
        return code;
    if (v.type == qm_param_type_bool) {
        *pvalue = v.value.b;
        *pstate = 1;
    } else if (v.type == qm_param_type_null) {
        *pstate = 0;
    } else {
        return qm_error_here(qm_error_typecheck);
    }
    return 0;
}

// Reads a string into buf after checking it; 1 when absent.
int read_text(qm_param_list *plist, const char *key, qm_param_string *ps, bool media_type)
{
    // Only checks the string; ps still refers to the list's data, and lips4v_put_params copies it
    // once all parameters have passed.
    int code = param_read_string(plist, key, ps);
    if (code != 0)
        return code;
    if (media_type) {
        if (ps->size > media_type_max)
            return qm_error_here(qm_error_limitcheck);
        // The string carries its own size and need not end in a zero, so size and bytes are
        // compared instead of using strcmp.
        for (const char *name :
             {"PlainPaper", "OHP", "TransparencyFilm", "GlossyFilm", "CardBoard"})
            if (ps->size == std::strlen(name) && !std::memcmp(ps->data, name, ps->size))
                return 0;
        return qm_error_here(qm_error_rangecheck);
    }
    if (ps->size > user_name_max)
        return qm_error_here(qm_error_limitcheck);
    // Printable ASCII only, because the name is placed inside a control string in the job header.
    for (unsigned i = 0; i < ps->size; ++i)
        if (ps->data[i] < 0x20 || ps->data[i] > 0x7e)
            return qm_error_here(qm_error_rangecheck);
    return 0;
}

int lips4v_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_lips4v *pdev = lipsdev(dev);
    // Taken before anything changes, since the final step compares the new depth with it.
    const int old_bpp = dev->color_info.depth;
    int code;
    // Everything is read into locals first and stored only after signal.finish has succeeded, so a
    // bad value leaves this device's own fields as they were. The locals start with the present
    // values, so an absent key stores the old value again.
    bool manual = pdev->ManualFeed, tumble = pdev->Tumble, pjl = pdev->PJL;
    bool fontdl = pdev->FontDL, faceup = pdev->OutputFaceUp;
    bool toner_saving = pdev->TonerSaving, duplex = pdev->Duplex;
    int toner_state = pdev->toner_saving_state, duplex_state = pdev->duplex_state;
    int casset = pdev->Casset, nup = pdev->Nup, density = pdev->TonerDensity, bpp = old_bpp;
    qm_param_string media{}, user{};
    bool have_media = false, have_user = false, have_duplex = false, have_bpp = false;
    qx_vector_printer_put signal{plist};
    signal("ManualFeed", param_read_bool(plist, "ManualFeed", &manual));
    // Accepts -1 to 3 and 10 to 17. The range is tested only when a value was read, which code 0
    // shows.
    if ((code = param_read_int(plist, "Casset", &casset)) == 0 &&
        !((casset >= -1 && casset <= 3) || (casset >= 10 && casset <= 17)))
        code = qm_error_here(qm_error_limitcheck);
    signal("Casset", code);
    if ((code = read_text(plist, "MediaType", &media, true)) == 0)
        have_media = true;
    signal("MediaType", code);
    if ((code = read_text(plist, "UserName", &user, false)) == 0)
        have_user = true;
    signal("UserName", code);
    signal("Tumble", param_read_bool(plist, "Tumble", &tumble));
    // A 3 is refused: only 1, 2 and 4 pages per sheet are accepted.
    if ((code = param_read_int(plist, "Nup", &nup)) == 0 && nup != 1 && nup != 2 && nup != 4)
        code = qm_error_here(qm_error_rangecheck);
    signal("Nup", code);
    signal("PJL", param_read_bool(plist, "PJL", &pjl));
    if ((code = param_read_int(plist, "TonerDensity", &density)) == 0 &&
        (density < 0 || density > 8))
        code = qm_error_here(qm_error_rangecheck);
    signal("TonerDensity", code);
    signal("TonerSaving", read_bool_or_null(plist, "TonerSaving", pdev->toner_saving_state,
                                            &toner_saving, &toner_state));
    if ((code = read_bool_or_null(plist, "Duplex", pdev->duplex_state, &duplex, &duplex_state)) ==
        0)
        have_duplex = true;
    signal("Duplex", code);
    signal("FontDL", param_read_bool(plist, "FontDL", &fontdl));
    signal("OutputFaceUp", param_read_bool(plist, "OutputFaceUp", &faceup));
    have_bpp = signal.read_bpp(&bpp);
    // Collects the errors signalled above; nothing of this device's own state has been stored
    // before this point.
    if ((code = signal.finish(dev)) < 0)
        return code;
    pdev->ManualFeed = manual;
    pdev->Casset = casset;
    pdev->Tumble = tumble;
    pdev->Nup = nup;
    pdev->PJL = pjl;
    pdev->TonerDensity = density;
    pdev->TonerSaving = toner_saving;
    pdev->toner_saving_state = toner_state;
    if (have_duplex) {
        pdev->Duplex = duplex;
        pdev->duplex_state = duplex_state;
    }
    pdev->FontDL = fontdl;
    pdev->OutputFaceUp = faceup;
    if (have_media) {
        // read_text has limited the size to the array length less one, so the terminator fits. The
        // have_ flags are needed because an absent string has no old value in media or user.
        std::memcpy(pdev->MediaType, media.data, media.size);
        pdev->MediaType[media.size] = 0;
    }
    if (have_user) {
        std::memcpy(pdev->UserName, user.data, user.size);
        pdev->UserName[user.size] = 0;
    }
    // The depth comes last, after the other parameters are stored, and only if the list named one.
    return have_bpp ? qx_vector_printer_apply_bpp(dev, bpp, old_bpp) : 0;
}

// ---------------------------------------------------------------- prototype

constexpr qx_device_procs lips4v_procs()
{
    // Starts from the shared table and replaces the entries that this device handles itself.
    qx_device_procs p = qx_vector_printer_procs();
    p.open_device = lips4v_open;
    p.get_initial_matrix = qx_upright_get_initial_matrix;
    p.output_page = lips4v_output_page;
    p.close_device = lips4v_close;
    p.map_rgb_color = qx_default_gray_map_rgb_color;
    p.map_color_rgb = qx_default_gray_map_color_rgb;
    p.copy_mono = lips4v_copy_mono;
    p.copy_color = lips4v_copy_color;
    p.get_params = lips4v_get_params;
    p.put_params = lips4v_put_params;
    p.fill_mask = lips4v_fill_mask;
    p.begin_image = lips4v_begin_image;
    return p;
}
constexpr qx_device_procs qdev_lips4v_procs = lips4v_procs();

const qm_memory_struct_type_t st_device_lips4v = {
    sizeof(qx_device_lips4v), "qx_device_lips4v", nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs,  qx_device_finalize, nullptr};

constexpr qx_device_lips4v make_lips4v_device()
{
    // Zeroes everything first, so PJL and FontDL start off: cached glyphs go out as rasters until
    // FontDL is set. Only fields whose start value is not zero are set below.
    qx_device_lips4v d{};
    // Assigns just the base part of the device. 4958 by 7016 dots is 595 by 842 points at 600 dpi:
    // 595 * 600 / 72 is 4958.
    static_cast<qx_device &>(d) = qx_device_std_body(
        sizeof(qx_device_lips4v), &qdev_lips4v_procs, "lips4v", 4958, 7016, 600, 600,
        qx_dci_values(1, 8, 1000, 1000, 5, 2, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray"));
    d.stype = &st_device_lips4v;
    d.MediaSize[0] = 595.0001f;
    d.MediaSize[1] = 841.9997f;
    // The 14.1732 point margin in dots: 14.1732 / 72 * 600 is 118.11, negative because it shifts
    // the origin by the unprintable edge.
    d.Margins[0] = d.Margins[1] = -118.11f;
    for (float &m : d.HWMargins)
        m = 14.1732f;
    d.NumCopies_set = 0;
    const char user[] = "Quillmarker";
    // sizeof counts the terminating zero, so it is copied too. The loop stands in for a string
    // copy, which could not run in a constant expression.
    for (size_t i = 0; i < sizeof user; ++i)
        d.UserName[i] = user[i];
    const char media[] = "Default";
    for (size_t i = 0; i < sizeof media; ++i)
        d.MediaType[i] = media[i];
    d.Nup = 1;
    // -1 means none here and for the two fields below, since 0 would be a real tray, decode state
    // or bank.
    d.current_tray = -1;
    d.image_decode = -1;
    d.current_bank = -1;
    d.raster_mode = 1;
    return d;
}

}  // namespace

constexpr qx_device_lips4v qdev_lips4v_device = make_lips4v_device();

QM_DEVICE(lips4v, qdev_lips4v_device, st_device_lips4v);
