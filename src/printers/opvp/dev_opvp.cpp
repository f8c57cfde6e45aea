// The opvp and oprp devices: pages handed to an OPVP vendor library loaded at
// run time. opvp is a vector device whose paths, clips, rectangles, bitmaps
// and (with FastImage) whole images become library calls; oprp is a printer
// device that sends each rendered page line by line. One module serves both:
// parameters, the library binding, job, document and page calls, the
// initial matrix with zoom and margins, and the colour mapping.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "color/color_space.h"
#include "color/transfer.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "device/imager_head.h"
#include "device/prn_device.h"
#include "gfx/clip_path.h"
#include "gfx/path.h"
#include "printers/common/vector_printer.h"
#include "printers/opvp/opvp_driver.h"
#include "printers/opvp/opvp_info.h"
#include "vector/vector_device.h"

namespace {

// Adds no members to the vector device; what belongs to the open job is kept in the module-wide st
// instead, so the casts to qx_device_vector below lose nothing.
struct qx_device_opvp : qx_device_vector {};

// ---------------------------------------------------------------- module state

struct opvp_state {
    // Function pointers into the loaded library, valid only while it stays loaded. take_api fills
    // the table and drop_api empties it, and calls reach it through slot(), which checks have_api
    // first.
    opvp_driver_table api{};
    bool have_api = false;
    // The library's handle for the open job, passed as first argument of each call made through
    // the table. -1 means no job, and then starting or ending a page succeeds without doing
    // anything.
    int printer_context = -1;
    // Descriptor of the FILE that the vector or printer base opened. The base owns it and closes
    // it, so it is set back to -1 here without a close of its own.
    int output_fd = -1;
    // Indexed by the library's colour space code, 0 to 7. The query at open checks each code
    // against that range before it sets an entry, and set_image_color_space reads the table to
    // choose a space for an image.
    bool cspace_available[8] = {false, false, false, false, false, false, true, false};
    // True while the library can build paths itself. opvp_open sets it and the probe clears it
    // when a path entry is missing; rectangles then go out as stretched bitmaps and paths take the
    // default renderer.
    bool vector = true;
    bool inkjet = false;
    // True from an accepted StartPage until opvp_output_page. It keeps need_page from starting a
    // second page and lets the erase of an unstarted page be dropped.
    bool begin_page = false;
    bool device_open = false;  // an OPVP device is open (one at a time)
    std::string printer_model, job_info, doc_info, fast_image;
    bool driver_set = false;
    // 0 leaves images to the default renderer; 1 to 5 name the kinds of matrix that
    // image_placement accepts.
    int fast_image_mode = 0;
    float margins[4] = {0, 0, 0, 0};  // left, bottom, right, top, inches
    float zoom[2] = {1, 1};
    // Zoom "Auto": the factor is worked out from the margins when the device opens, since the page
    // size and resolution are needed for it.
    bool zoom_auto = false;
    // Offset in device pixels added to the initial matrix after the zoom, and applied only when
    // zooming is set.
    float shift[2] = {0, 0};
    bool zooming = false;
    // Last fill colour set through the vector procedures. vector_fill_color points at this member
    // once a colour has been set, so restore_fill_color can send it again after a rectangle or
    // bitmap used another brush.
    opvp_brush_t fill_brush{};
    const opvp_brush_t *vector_fill_color = nullptr;
    // FastImage
    bool image_open = false;
    // These two flags record what an image changed in the library, so that restore_image_state
    // undoes exactly that; saved_color_space has meaning only while change_cspace is set.
    bool change_paint_mode = false;
    bool change_cspace = false;
    int saved_color_space = 0;
    bool reverse_image = false;
    int color_index = 0, base_color_index = 0;
    // Room for 256 entries of three bytes. With a gray base, entry i is the single byte at i;
    // otherwise its red, green and blue start at 3 * i.
    byte palette[768];
    // Copy of the image's Decode array, kept because the rows arrive in later calls. The copy
    // takes sizeof this array, so it must not be made larger than the Decode it is filled from.
    float image_decode[30];
    bool image_mask = false;
};
// The one state shared by both devices and by every stage of a job. This is why both open
// procedures refuse to run while device_open is set.
opvp_state st;

// Returns a reference into the binding, so assigning to color_space() changes the space for every
// reader: the colour mapping, the page start and the image code.
int &color_space() { return opvp_bind().color_space; }

// Gives null for an unbound table, for index 0 and for an index past the table, so an entry the
// library lacks and a library that is not loaded look the same to callers.
opvp_proc_t slot(int i)
{
    return st.have_api && i > 0 && i < opvp_slots ? st.api.slot[i] : nullptr;
}
bool has(int i) { return slot(i) != nullptr; }
// Casts the slot to F and calls it without a null check, so callers test has() first unless the
// entry was checked earlier. F must spell the library function's exact C signature, context
// included: the compiler cannot check it, but it does convert the arguments to the types F names.
template <class F, class... A>
int call(int i, A... a)
{
    return reinterpret_cast<F>(slot(i))(st.printer_context, a...);
}
int call0(int i) { return call<int (*)(int)>(i); }
int call_i(int i, int v) { return call<int (*)(int, int)>(i, v); }
int call_fix(int i, double v) { return call<int (*)(int, opvp_fix_t)>(i, opvp_fix(v)); }

// Tells the two devices apart by the name in their prototypes. The static_casts to
// qx_device_printer or qx_device_vector rest on this test, so renaming the oprp prototype would
// send it down the vector path.
bool is_oprp(const qx_device *dev) { return std::strcmp(dev->dname, "oprp") == 0; }

// ---------------------------------------------------------------- colour

qx_color_index opvp_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    // The layout of a colour index follows the library's colour space, not color_info. This
    // switch, the one in opvp_map_color_rgb and the depths in set_color_info must therefore change
    // together.
    switch (color_space()) {
    case OPVP_CSPACE_BW:
        return qx_default_b_w_map_rgb_color(dev, cv);
    case OPVP_CSPACE_DEVICEGRAY: {
        // Red alone decides the gray.
        const qx_color_value rrr[3] = {cv[0], cv[0], cv[0]};
        return qx_default_gray_map_rgb_color(dev, rrr);
    }
    // Takes in DeviceRGB as well as StandardRGB; an image may switch between the two without
    // changing how colours are packed.
    default:
        return qx_default_rgb_map_rgb_color(dev, cv);
    }
}

int opvp_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    switch (color_space()) {
    case OPVP_CSPACE_BW:
        return qx_default_b_w_map_color_rgb(dev, color, rgb);
    case OPVP_CSPACE_DEVICEGRAY:
        return qx_default_gray_map_color_rgb(dev, color, rgb);
    default:
        return qx_default_rgb_map_color_rgb(dev, color, rgb);
    }
}

// Unpacks a colour index into the library's brush, whose components run blue, green, red: a pure
// red index fills color[2] and leaves color[0] and color[1] at 0. With qx_no_color_index the
// components are 0 and color[3] is -1. When the index cannot be unpacked, -1 is returned and
// *brush is left as it was.
int opvp_set_brush_color(qx_device *dev, qx_color_index color, opvp_brush_t *brush)
{
    qx_color_value rgb[3] = {0, 0, 0};
    if (color != qx_no_color_index && opvp_map_color_rgb(dev, color, rgb) < 0)
        return -1;
    *brush = {};
    brush->colorSpace = color_space();
    brush->color[0] = rgb[2];
    brush->color[1] = rgb[1];
    brush->color[2] = rgb[0];
    brush->color[3] = color == qx_no_color_index ? -1 : 0;
    return 0;
}

// Fits the device to the colour space the probe reported: 1 bit for black and white, 8 bits for
// gray, and 24-bit StandardRGB for any other code, DeviceRGB included. It has to run before the
// output is opened, as the depth sets the size of a scan line.
void set_color_info(qx_device *dev, int code)
{
    if (code == OPVP_CSPACE_BW) {
        // This literal and the 1 in the gray branch are compared later with OPVP_CSPACE_BW and
        // OPVP_CSPACE_DEVICEGRAY, so they must keep the values of those constants.
        color_space() = 0;
        dev->color_info =
            qx_dci_values(1, 1, 1, 0, 2, 0, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
    } else if (code == OPVP_CSPACE_DEVICEGRAY) {
        color_space() = 1;
        dev->color_info =
            qx_dci_values(1, 8, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
    } else {
        color_space() = OPVP_CSPACE_STANDARDRGB;
        dev->color_info = qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                        QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
    }
    // Cleared so that qx_device_fill_in_procs picks procedures for the new color_info instead of
    // keeping those chosen for the old depth. Cached colours are dropped afterwards because their
    // indices were packed for the earlier layout.
    dev->procs.get_color_mapping_procs = nullptr;
    dev->procs.get_color_comp_index = nullptr;
    dev->procs.encode_color = nullptr;
    dev->procs.decode_color = nullptr;
    qx_device_fill_in_procs(dev);
    qx_device_decache_colors(dev);
}

// ---------------------------------------------------------------- pages

int opvp_startpage(qx_device *dev)
{
    const std::string info = opvp_gen_page_info(dev, is_oprp(dev));
    // With no job open a page start counts as done, so callers need no test of their own.
    if (st.printer_context == -1)
        return 0;
    // StartPage is the one entry a page cannot do without. The calls after it are made only if the
    // library has them, but a failure in any of them fails the page.
    if (!has(OPVP_StartPage))
        return -1;
    if (call<int (*)(int, const char *)>(OPVP_StartPage, opvp_to_utf8(info).c_str()) != 0)
        return -1;
    // InitGS resets the library's graphics state, so it must come before the colour space, paint
    // mode and alpha; sent earlier, those settings would be lost.
    if (has(OPVP_InitGS) && call0(OPVP_InitGS) != 0)
        return -1;
    if (has(OPVP_SetColorSpace) && call_i(OPVP_SetColorSpace, color_space()) != 0)
        return -1;
    // Mode 1 is the page's normal mode, in which the clear bits of a mask paint nothing.
    // Two-coloured bitmaps and sampled images switch to 0 and go back to 1 when done.
    if (has(OPVP_SetPaintMode) && call_i(OPVP_SetPaintMode, 1) != 0)
        return -1;
    if (has(OPVP_SetAlphaConstant) && call<int (*)(int, float)>(OPVP_SetAlphaConstant, 1.0f) != 0)
        return -1;
    return 0;
}

int opvp_endpage()
{
    if (st.printer_context == -1)
        return 0;
    if (!has(OPVP_EndPage))
        return -1;
    return call0(OPVP_EndPage) != 0 ? -1 : 0;
}

// The flags are set only once the library has accepted the page, so after a failure the next
// drawing call tries again. in_page is for the vector base, begin_page for this module.
int opvp_beginpage(qx_device_vector *vdev)
{
    const int code = opvp_startpage(vdev);
    if (code != 0)
        return code;
    vdev->in_page = true;
    st.begin_page = true;
    return 0;
}

// Every drawing entry point of opvp begins the page it draws on.
int need_page(qx_device *dev)
{
    // oprp is let through because its page is started in oprp_print_page, when the finished raster
    // is sent. For opvp the start goes through vec_procs, so the table has to be installed before
    // anything is drawn.
    if (st.begin_page || is_oprp(dev))
        return 0;
    return static_cast<qx_device_vector *>(dev)->vec_procs->beginpage(
               static_cast<qx_device_vector *>(dev)) != 0
               ? -1
               : 0;
}

// ---------------------------------------------------------------- open and close

void opvp_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    // The zoom and shift act on device space, after the default matrix: xx, yx and tx feed the
    // device x and take zoom[0], the other three feed y and take zoom[1]. With zoom 0.5, shift[1]
    // 150 and a default ty of 3508, ty becomes 3508 * 0.5 + 150 = 1904.
    qx_default_get_initial_matrix(dev, pmat);
    if (st.zooming) {
        pmat->xx *= st.zoom[0];
        pmat->yx *= st.zoom[0];
        pmat->xy *= st.zoom[1];
        pmat->yy *= st.zoom[1];
        pmat->tx = pmat->tx * st.zoom[0] + st.shift[0];
        pmat->ty = pmat->ty * st.zoom[1] + st.shift[1];
    }
    // Asking for the matrix also puts the library's own matrix back to identity. Coordinates are
    // sent already in device pixels, so a matrix left in the library would transform them a second
    // time.
    if (dev->is_open && st.printer_context != -1) {
        if (has(OPVP_ResetCTM)) {
            call0(OPVP_ResetCTM);
        } else if (has(OPVP_SetCTM)) {
            const opvp_ctm_t id = {1, 0, 0, 1, 0, 0};
            call<int (*)(int, const opvp_ctm_t *)>(OPVP_SetCTM, &id);
        }
    }
}

// Goes with every unload: the table's pointers lead into the library's code and must not be
// reachable once that is gone.
void drop_api()
{
    st.api = {};
    st.have_api = false;
}

// Copies the library's table; every slot beyond 70 is ignored.
void take_api(const opvp_driver_table *table)
{
    st.api = *table;
    st.api.slot[0] = nullptr;
    st.have_api = true;
}

const int api_version[2] = {1, 0};

extern const qx_vector_procs opvp_vector_procs;

// The generated information after a text of the job's, joined by ";".
std::string with_info(const std::string &text, const std::string &info)
{
    // "a" with "b" gives "a;b", while an empty text gives just "b", without a leading separator.
    return text.empty() ? info : text + ";" + info;
}

// Opens the library twice. The first time is a probe on the null file that finds the colour space
// and the path entries, since the depth must be known before the output is opened; the second is
// the real job on the output's descriptor. In between come the zoom and margins. Exactly one of
// vdev and pdev is non-null and selects the device's branch at each step.
int opvp_open_common(qx_device *dev)
{
    qx_device_vector *vdev = is_oprp(dev) ? nullptr : static_cast<qx_device_vector *>(dev);
    qx_device_printer *pdev = is_oprp(dev) ? static_cast<qx_device_printer *>(dev) : nullptr;
    // 1. The probe: the library on the null file, asked for its colour space.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0)
        return -1;
    if (opvp_load_vector_driver() != 0) {
        ::close(null_fd);
        return -1;
    }
    drop_api();
    opvp_driver_table *table = nullptr;
    st.printer_context = opvp_open_printer(null_fd, st.printer_model.c_str(), api_version, &table);
    if (st.printer_context == -1 || table == nullptr) {
        st.printer_context = -1;
        ::close(null_fd);
        opvp_unload_vector_driver();
        return -1;
    }
    take_api(table);
    // All six entries are needed to send a path piece by piece. If one is missing, vector drawing
    // is off for the whole job, and qdev_vector_init is skipped further down.
    if (vdev != nullptr)
        for (int s : {OPVP_NewPath, OPVP_EndPath, OPVP_StrokePath, OPVP_SetCurrentPoint,
                      OPVP_LinePath, OPVP_BezierPath})
            if (!has(s))
                st.vector = false;
    // Stays in force when the library has no GetColorSpace, giving a 24-bit device.
    int code = OPVP_CSPACE_STANDARDRGB;
    if (has(OPVP_GetColorSpace))
        call<int (*)(int, int *)>(OPVP_GetColorSpace, &code);
    set_color_info(dev, code);
    if (has(OPVP_ClosePrinter))
        call0(OPVP_ClosePrinter);
    // The probe's context and table are dropped before the library is unloaded, so nothing in
    // between can call into it.
    st.printer_context = -1;
    drop_api();
    ::close(null_fd);
    opvp_unload_vector_driver();
    // 5. Zoom and margins.
    const float *m = st.margins;  // left, bottom, right, top
    // The full page size is taken here because the oprp branch below changes dev->width and
    // dev->height.
    const double W = dev->width, H = dev->height;
    const double xres = dev->HWResolution[0], yres = dev->HWResolution[1];
    // The smaller ratio is used for both axes, which keeps the proportions and fits the page
    // inside the margins. For 2479 x 3508 pixels at 300 dpi with 0.25 inch on each side, zx = 2329
    // / 2479 = 0.939 and zy = 3358 / 3508 = 0.957, so the zoom is 0.939.
    if (st.zoom_auto) {
        const double zx = (W - (m[0] + m[2]) * xres) / W, zy = (H - (m[1] + m[3]) * yres) / H;
        st.zoom[0] = st.zoom[1] = (float)std::min(zx, zy);
    }
    if (pdev != nullptr) {
        // For the raster device the bottom margin counts twice: it is part of the shift here and
        // is taken off the height below. With bottom 0.5 and top 0.25 inch at 300 dpi, shift[1] is
        // 225 and a height of 3508 becomes 3358.
        if (m[0] != 0 || m[1] != 0 || m[3] != 0) {
            st.shift[0] = (float)(m[0] * xres);
            st.shift[1] = (float)((m[1] + m[3]) * yres);
            st.zooming = true;
        }
        // Trims the raster by the right and bottom margins, so those strips are neither rendered
        // nor sent.
        dev->width = (int)(W - m[2] * xres);
        dev->height = (int)(H - m[1] * yres);
    } else {
        if (m[0] != 0 || m[1] != 0) {
            st.shift[0] = (float)(m[0] * xres);
            st.shift[1] = (float)(m[3] * yres);
            st.zooming = true;
        }
        // Each computed margin is the length of the zoomed page in inches less what the margins
        // leave of the media. With W 2479 at 300 dpi, zoom 1, media 595 points and side margins
        // totalling 0.5 inch, hw[2] = 8.263 - (8.264 - 0.5), about 0.499.
        const double MW = dev->MediaSize[0], MH = dev->MediaSize[1];
        float hw[4];
        // Both computed margins clamp at 0.
        hw[0] = 0;  // left
        hw[3] = 0;  // top
        hw[1] = (float)std::max(0.0, H * st.zoom[1] / yres - (MH / 72 - (m[1] + m[3])));
        hw[2] = (float)std::max(0.0, W * st.zoom[0] / xres - (MW / 72 - (m[0] + m[2])));
        qx_device_set_margins(dev, hw, true);
    }
    // The matrix code looks at zooming alone, so a zoom without margins must set it too.
    if (st.zoom[0] != 1 || st.zoom[1] != 1)
        st.zooming = true;
    // 6. The output file.
    if (vdev != nullptr) {
        vdev->v_memory = dev->memory;
        const int c = qdev_vector_open_file_options(
            vdev, 512, VECTOR_OPEN_FILE_SEQUENTIAL | VECTOR_OPEN_FILE_BBOX);
        if (c < 0)
            return c;
        st.output_fd = fileno(vdev->file);
    } else {
        int c = qdev_prn_open(dev);
        if (c < 0)
            return c;
        // The printer device is already open at this point, so a failure to open its file has to
        // close it again.
        if ((c = qdev_prn_open_printer_seekable(dev, true, false)) < 0) {
            qdev_prn_close(dev);
            return c;
        }
        st.output_fd = fileno(pdev->file);
    }
    // Undoes everything from the opened output onwards and returns -1, so each later step can
    // simply return fail(). It closes the output through whichever base opened it. Failures before
    // the output is open clean up where they occur.
    auto fail = [&] {
        drop_api();
        opvp_unload_vector_driver();
        st.printer_context = -1;
        if (pdev != nullptr)
            qdev_prn_close(dev);
        else
            qdev_vector_close_file(vdev);
        st.output_fd = -1;
        return -1;
    };
    // 7. The real job.
    if (opvp_load_vector_driver() != 0)
        return fail();
    // Cleared because it still holds the probe's table, which belonged to the library just
    // unloaded; otherwise the null test below could pass on that old pointer.
    table = nullptr;
    const int ctx = opvp_open_printer(st.output_fd, st.printer_model.c_str(), api_version, &table);
    if (ctx == -1 || table == nullptr)
        return fail();
    st.printer_context = ctx;
    take_api(table);
    // The procedure table is installed even when st.vector is false, because need_page and
    // opvp_output_page start pages through it. It also goes in before qdev_vector_init, so the
    // base is set up with its procedures in place.
    if (vdev != nullptr) {
        vdev->vec_procs = &opvp_vector_procs;
        if (st.vector)
            qdev_vector_init(vdev);
    }
    // 8. The colour spaces the library has.
    if (has(OPVP_QueryColorSpace)) {
        // n carries the capacity in and the count out. If the call returns -6 with n above 8, the
        // list is grown to n and asked for again: with 12 spaces the second call gets room for 12.
        // The limit of 4096 bounds what a library can make this allocate, and the min() in the
        // loop keeps reads inside the list whatever count comes back.
        std::vector<int> codes(8);
        int n = 8;
        int r = call<int (*)(int, int *, int *)>(OPVP_QueryColorSpace, &n, codes.data());
        if (r == -6 && n > 8 && n <= 4096) {
            codes.assign((size_t)n, 0);
            r = call<int (*)(int, int *, int *)>(OPVP_QueryColorSpace, &n, codes.data());
        }
        if (r == 0)
            for (int i = 0; i < std::min<int>(n, (int)codes.size()); ++i)
                if (codes[i] >= 0 && codes[i] < 8)
                    st.cspace_available[codes[i]] = true;
    }
    // 9, 10. Job and document.
    const std::string info = opvp_gen_doc_info(dev, pdev != nullptr);
    // The job is started before the document, and opvp_close ends them in the reverse order. Both
    // get the same generated information, each after its own text from the parameters, and either
    // entry may be missing.
    if (has(OPVP_StartJob) &&
        call<int (*)(int, const char *)>(OPVP_StartJob,
                                         opvp_to_utf8(with_info(st.job_info, info)).c_str()) != 0)
        return fail();
    if (has(OPVP_StartDoc) &&
        call<int (*)(int, const char *)>(OPVP_StartDoc,
                                         opvp_to_utf8(with_info(st.doc_info, info)).c_str()) != 0)
        return fail();
    // Set last, so a failed open does not block the next attempt.
    st.device_open = true;
    return 0;
}

int opvp_close(qx_device *dev);

// Resets vector to true because the probe can only clear it. vec_procs stays null until the
// library has been opened for the real job.
int opvp_open(qx_device *dev)
{
    // One OPVP device is open at a time.
    if (st.device_open)
        return -1;
    st.vector = true;
    st.inkjet = false;
    static_cast<qx_device_vector *>(dev)->vec_procs = nullptr;
    return opvp_open_common(dev);
}

int oprp_open(qx_device *dev)
{
    if (st.device_open)
        return -1;
    st.vector = false;
    st.inkjet = true;
    // The printer base's procedures come without this module's matrix. Without this line the zoom
    // and shift would be computed but not reach an oprp page.
    dev->procs.get_initial_matrix = opvp_get_initial_matrix;
    return opvp_open_common(dev);
}

// Takes the job down in the reverse of the order it was built: document, job, printer, library,
// and the output file last, since the library writes to its descriptor. Results of the closing
// calls are ignored, so the later steps run whatever the library answers.
int opvp_close(qx_device *dev)
{
    if (st.printer_context != -1) {
        if (has(OPVP_EndDoc))
            call0(OPVP_EndDoc);
        if (has(OPVP_EndJob))
            call0(OPVP_EndJob);
        if (has(OPVP_ClosePrinter))
            call0(OPVP_ClosePrinter);
        st.printer_context = -1;
    }
    drop_api();
    opvp_unload_vector_driver();
    if (is_oprp(dev))
        qdev_prn_close(dev);
    else
        qdev_vector_close_file(static_cast<qx_device_vector *>(dev));
    st.output_fd = -1;
    st.device_open = false;
    st.begin_page = false;
    return 0;
}

// For oprp the printer base does the work and calls oprp_print_page. For opvp the page is ended in
// the library, and a page on which nothing was drawn is started first so that it still comes out
// blank.
int opvp_output_page(qx_device *dev, int num_copies, int flush)
{
    if (is_oprp(dev))
        return qdev_prn_output_page(dev, num_copies, flush);
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    int code = 0;
    if (!st.begin_page && vdev->vec_procs->beginpage(vdev) != 0)
        code = -1;
    if (code == 0)
        code = opvp_endpage();
    // Both flags are cleared even after an error, so the next page starts afresh. The vector base
    // is reset as well, because InitGS on the next page discards the settings the base believes
    // are in force.
    vdev->in_page = false;
    st.begin_page = false;
    if (st.vector)
        qdev_vector_reset(vdev);
    // Runs even when the page failed; its own error takes precedence over that of the page.
    const int fcode = qx_finish_output_page(dev, num_copies, flush);
    return fcode != 0 ? fcode : code;
}

// ---------------------------------------------------------------- parameters

const char *fast_image_name()
{
    // Position in the list is the mode number. opvp_fast_image_mode maps each name back to the
    // same number, so a value read from the device can be put back unchanged.
    static const char *const names[] = {
        "", "NoCTM", "NoRotateCTM", "RightAngleCTM", "ReverseAngleCTM", "All"};
    return names[st.fast_image_mode >= 0 && st.fast_image_mode <= 5 ? st.fast_image_mode : 0];
}

// A string parameter with its terminating zero counted in its length.
int write_zstring(qm_param_list *plist, const char *key, const std::string &value)
{
    // std::string guarantees a zero after its characters, so size() + 1 stays within the buffer:
    // "All" is written with length 4. The data is marked not persistent because callers pass
    // temporaries that end with the call.
    qm_param_string ps;
    ps.data = reinterpret_cast<const byte *>(value.c_str());
    ps.size = (uint)value.size() + 1;
    ps.persistent = false;
    return param_write_string(plist, key, &ps);
}

// Writes every parameter even if one fails and returns the last non-zero code. The margins are
// kept as left, bottom, right, top but listed here as left, top, right, bottom, hence the indices
// 0, 3, 2, 1. Numbers go out as text with six decimals, 0.25 as "0.250000".
int opvp_module_get_params(qm_param_list *plist)
{
    int code = 0;
    auto note = [&](int c) {
        if (c != 0)
            code = c;
    };
    note(write_zstring(plist, "Driver", opvp_bind().driver));
    note(write_zstring(plist, "Model", st.printer_model));
    note(write_zstring(plist, "JobInfo", st.job_info));
    note(write_zstring(plist, "DocInfo", st.doc_info));
    st.fast_image = fast_image_name();
    note(write_zstring(plist, "FastImage", st.fast_image));
    char buf[64];
    const float values[5] = {st.margins[0], st.margins[3], st.margins[2], st.margins[1],
                             st.zoom[0]};
    const char *keys[5] = {"MarginLeft", "MarginTop", "MarginRight", "MarginBottom", "Zoom"};
    for (int i = 0; i < 5; ++i) {
        std::snprintf(buf, sizeof buf, "%f", (double)values[i]);
        note(write_zstring(plist, keys[i], buf));
    }
    return code;
}

// Only "NoCTM" has to match exactly, case included. The others match by a prefix in any case, so
// "right" and "RightAngleCTM" both give 3. An unknown or empty value gives 0, which turns
// FastImage off.
int opvp_fast_image_mode(const std::string &v)
{
    if (v == "NoCTM")
        return 1;
    if (strncasecmp(v.c_str(), "NoRotate", 8) == 0)
        return 2;
    if (strncasecmp(v.c_str(), "Right", 5) == 0)
        return 3;
    if (strncasecmp(v.c_str(), "Reverse", 7) == 0)
        return 4;
    if (strncasecmp(v.c_str(), "All", 3) == 0)
        return 5;
    return 0;
}

// The library is named only on the command line: once start-up has ended,
// a job cannot choose what is loaded (its constructors would run).
bool driver_locked(const qx_device *dev)
{
    // Without an interpreter instance the driver counts as not locked.
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(dev->memory);
    return ctx != nullptr && ctx->startup_ended;
}

// Reads each parameter on its own: an error is signalled and remembered while the rest are still
// handled, so values stored before or after it stay in effect. The last error is returned, and the
// callers then leave the base device's parameters untouched.
int opvp_module_put_params(qx_device *dev, qm_param_list *plist)
{
    int ecode = 0;
    // True only when the parameter is present and readable; a positive code means it is not in the
    // list. The value is cut at its first zero byte, which removes the terminator write_zstring
    // counts, so "All" with length 4 compares equal to "All".
    auto read = [&](const char *key, std::string *out) {
        qm_param_string ps;
        const int c = param_read_string(plist, key, &ps);
        if (c < 0) {
            param_signal_error(plist, key, c);
            ecode = c;
            return false;
        }
        if (c != 0)
            return false;
        *out = std::string(reinterpret_cast<const char *>(ps.data), ps.size);
        if (const size_t z = out->find('\0'); z != std::string::npos)
            out->resize(z);
        return true;
    };
    std::string v;
    // Putting the current name again is accepted even when the driver is locked, so a job may
    // restore the parameters it read earlier.
    if (read("Driver", &v) && v != opvp_bind().driver) {
        if (driver_locked(dev)) {
            param_signal_error(plist, "Driver", qm_error_invalidaccess);
            ecode = qm_error_here(qm_error_invalidaccess);
        } else {
            opvp_bind().driver = v;
        }
    }
    if (read("Model", &v))
        st.printer_model = v;
    if (read("JobInfo", &v))
        st.job_info = v;
    if (read("DocInfo", &v))
        st.doc_info = v;
    if (read("FastImage", &v)) {
        st.fast_image = v;
        st.fast_image_mode = opvp_fast_image_mode(v);
    }
    const char *mkeys[4] = {"MarginLeft", "MarginBottom", "MarginRight", "MarginTop"};
    // The index in mkeys is the index in st.margins. Text that is not a number gives 0.
    for (int i = 0; i < 4; ++i)
        if (read(mkeys[i], &v))
            st.margins[i] = (float)std::strtod(v.c_str(), nullptr);
    if (read("Zoom", &v)) {
        // Zoom 1 stands in until the open procedure computes the real factor from the page size
        // and margins.
        if (strncasecmp(v.c_str(), "Auto", 4) == 0) {
            st.zoom[0] = st.zoom[1] = 1;
            st.zoom_auto = true;
        } else {
            // A number given later ends Auto.
            const double z = std::strtod(v.c_str(), nullptr);
            // Zero, negative values, NaN and text without a number fall back to 1, so the matrix
            // is not collapsed or flipped.
            st.zoom[0] = st.zoom[1] = z > 0 ? (float)z : 1.0f;
            st.zoom_auto = false;
        }
    }
    return ecode;
}

int opvp_get_params(qx_device *dev, qm_param_list *plist)
{
    const int code = qdev_vector_get_params(dev, plist);
    return code != 0 ? code : opvp_module_get_params(plist);
}
int oprp_get_params(qx_device *dev, qm_param_list *plist)
{
    const int code = qdev_prn_get_params(dev, plist);
    return code != 0 ? code : opvp_module_get_params(plist);
}
// The module's parameters go first, so a refused Driver stops the request before the vector base
// sees it. oprp_put_params follows the same order with the printer base.
int opvp_put_params(qx_device *dev, qm_param_list *plist)
{
    const int code = opvp_module_put_params(dev, plist);
    return code != 0 ? code : qdev_vector_put_params(dev, plist);
}
int oprp_put_params(qx_device *dev, qm_param_list *plist)
{
    const int code = opvp_module_put_params(dev, plist);
    return code != 0 ? code : qdev_prn_put_params(dev, plist);
}

// ---------------------------------------------------------------- vector procedures

#define OPVP_PAGE(dev)                                                                             \
    do {                                                                                           \
        if (need_page(dev) != 0)                                                                   \
            return -1;                                                                             \
    } while (0)

// Like the other line settings, this starts the page before it sends anything, because the InitGS
// at the page start would wipe a setting sent earlier. A missing entry is reported as -1, not
// passed over.
int opvp_setlinewidth(qx_device_vector *vdev, double width)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_SetLineWidth))
        return -1;
    return call_fix(OPVP_SetLineWidth, width) != 0 ? -1 : 0;
}

int opvp_setlinecap(qx_device_vector *vdev, int cap)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_SetLineCap))
        return -1;
    // Values 1 and 2 pass through; anything else, such as 3, is sent as 0.
    return call_i(OPVP_SetLineCap, cap == 1 || cap == 2 ? cap : 0) != 0 ? -1 : 0;
}

int opvp_setlinejoin(qx_device_vector *vdev, int join)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_SetLineJoin))
        return -1;
    return call_i(OPVP_SetLineJoin, join == 1 || join == 2 ? join : 0) != 0 ? -1 : 0;
}

int opvp_setmiterlimit(qx_device_vector *vdev, double limit)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_SetMiterLimit))
        return -1;
    return call_fix(OPVP_SetMiterLimit, limit) != 0 ? -1 : 0;
}

// A solid line is a count of 0: the pattern pointer is then null and the line style 0, while a
// pattern such as {3, 5} goes out with count 2 and style 1. The pattern entry is required; offset
// and style are sent only if the library has them.
int opvp_setdash(qx_device_vector *vdev, const float *pattern, uint count, double offset)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_SetLineDash))
        return -1;
    std::vector<opvp_fix_t> dash(count);
    for (uint i = 0; i < count; ++i)
        dash[i] = opvp_fix(pattern[i]);
    if (call<int (*)(int, int, const opvp_fix_t *)>(OPVP_SetLineDash, (int)count,
                                                    count ? dash.data() : nullptr) != 0)
        return -1;
    if (has(OPVP_SetLineDashOffset) && call_fix(OPVP_SetLineDashOffset, offset) != 0)
        return -1;
    if (has(OPVP_SetLineStyle) && call_i(OPVP_SetLineStyle, count != 0 ? 1 : 0) != 0)
        return -1;
    return 0;
}

int send_brush(int slot_index, const opvp_brush_t *brush)
{
    if (!has(slot_index))
        return -1;
    return call<int (*)(int, const opvp_brush_t *)>(slot_index, brush) != 0 ? -1 : 0;
}

// Only a pure colour fits in a brush; patterns and halftones get a rangecheck. The brush is kept
// in st because rectangles and bitmaps overwrite the library's fill colour and have to put this
// one back.
int opvp_setfillcolor(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    OPVP_PAGE(vdev);
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    if (opvp_set_brush_color(vdev, pdc->colors.pure, &st.fill_brush) < 0)
        return -1;
    st.vector_fill_color = &st.fill_brush;
    return send_brush(OPVP_SetFillColor, &st.fill_brush);
}

int opvp_setstrokecolor(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    OPVP_PAGE(vdev);
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    // A local brush is enough here: no bitmap or rectangle code changes the stroke colour, so it
    // needs no restoring.
    opvp_brush_t brush;
    if (opvp_set_brush_color(vdev, pdc->colors.pure, &brush) < 0)
        return -1;
    return send_brush(OPVP_SetStrokeColor, &brush);
}

// Opens a path that opvp_endpath later closes and paints according to the same type. For a clip
// the old clip path is dropped first, before the new one is built.
int opvp_beginpath(qx_device_vector *vdev, qx_path_type_t type)
{
    OPVP_PAGE(vdev);
    if ((type & qx_path_type_clip) && has(OPVP_ResetClipPath))
        call0(OPVP_ResetClipPath);
    if (!has(OPVP_NewPath))
        return -1;
    return call0(OPVP_NewPath) != 0 ? -1 : 0;
}

int set_current_point(double x, double y)
{
    return call<int (*)(int, opvp_fix_t, opvp_fix_t)>(OPVP_SetCurrentPoint, opvp_fix(x),
                                                      opvp_fix(y));
}

// The unnamed arguments are the previous point, which the library keeps track of itself; only the
// new position is sent.
int opvp_moveto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_SetCurrentPoint))
        return -1;
    return set_current_point(x, y) != 0 ? -1 : 0;
}

// Flag 1 adds an open run of lines and 0 a run that closes the subpath. The points exclude the
// current one, which the library already holds.
int line_path(int flag, const std::vector<opvp_point_t> &pts)
{
    return call<int (*)(int, int, int, const opvp_point_t *)>(OPVP_LinePath, flag, (int)pts.size(),
                                                              pts.data());
}

int opvp_lineto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_LinePath))
        return -1;
    return line_path(1, {{opvp_fix(x), opvp_fix(y)}}) != 0 ? -1 : 0;
}

int bezier_path(const std::vector<opvp_point_t> &pts)
{
    return call<int (*)(int, int, const opvp_point_t *)>(OPVP_BezierPath, (int)pts.size(),
                                                         pts.data());
}

int opvp_curveto(qx_device_vector *vdev, double, double, double x1, double y1, double x2, double y2,
                 double x3, double y3, qx_path_type_t)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_BezierPath))
        return -1;
    return bezier_path({{opvp_fix(x1), opvp_fix(y1)},
                        {opvp_fix(x2), opvp_fix(y2)},
                        {opvp_fix(x3), opvp_fix(y3)}}) != 0
               ? -1
               : 0;
}

int opvp_closepath(qx_device_vector *vdev, double, double, double x_start, double y_start,
                   qx_path_type_t)
{
    OPVP_PAGE(vdev);
    if (!has(OPVP_LinePath))
        return -1;
    // Sends the line back to the subpath's start with flag 0, so the library joins the two ends
    // instead of capping them.
    return line_path(0, {{opvp_fix(x_start), opvp_fix(y_start)}}) != 0 ? -1 : 0;
}

// Ends the path first and then uses it: a fill, with a stroke in the same call if both are asked
// for, else a clip, else a stroke. Fill mode and clip rule are 0 for even-odd and 1 for non-zero
// winding. An error in EndPath or SetFillMode is still returned when the painting call succeeds.
int opvp_endpath(qx_device_vector *vdev, qx_path_type_t type)
{
    OPVP_PAGE(vdev);
    bool error = !has(OPVP_EndPath);
    int last = error ? -1 : call0(OPVP_EndPath);
    if (last != 0)
        error = true;
    if (type & qx_path_type_fill) {
        if (has(OPVP_SetFillMode) &&
            call_i(OPVP_SetFillMode, type & qx_path_type_even_odd ? 0 : 1) != 0)
            error = true;
        const int paint = type & qx_path_type_stroke ? OPVP_StrokeFillPath : OPVP_FillPath;
        if (has(paint))
            last = call0(paint);
    } else if (type & qx_path_type_clip) {
        if (has(OPVP_SetClipPath))
            last = call_i(OPVP_SetClipPath, type & qx_path_type_even_odd ? 0 : 1);
    } else if (type & qx_path_type_stroke) {
        if (has(OPVP_StrokePath))
            last = call0(OPVP_StrokePath);
    }
    return error || last != 0 ? -1 : 0;
}

// Tries the library's rectangle entry and otherwise leaves the rectangle to the vector base. If
// the library fails after the path was begun, the base's attempt starts over.
int opvp_vector_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                       qx_path_type_t type)
{
    OPVP_PAGE(vdev);
    if (opvp_beginpath(vdev, type) == 0 && has(OPVP_RectanglePath)) {
        const double sx = vdev->scale.x, sy = vdev->scale.y;
        // Path coordinates have eight fraction bits, so dividing by 256 gives pixels, and the
        // device scale is then taken out: 2560 at scale 1 becomes 10.0.
        const opvp_rectangle_t r = {
            {opvp_fix((double)x0 / 256 / sx), opvp_fix((double)y0 / 256 / sy)},
            {opvp_fix((double)x1 / 256 / sx), opvp_fix((double)y1 / 256 / sy)}};
        if (call<int (*)(int, int, const opvp_rectangle_t *)>(OPVP_RectanglePath, 1, &r) == 0 &&
            opvp_endpath(vdev, type) == 0)
            return 0;
    }
    return qdev_vector_dorect(vdev, x0, y0, x1, y1, type);
}

// Sends a path in runs of equal segments instead of one call per point. list holds the current
// point first and the points of the run after it; a change of segment kind flushes the run. For
// moveto A, lineto B, lineto C, closepath the library gets SetCurrentPoint(A), one LinePath of B
// and C with flag 1, and a LinePath to A with flag 0.
int opvp_vector_dopath(qx_device_vector *vdev, const qx_path *ppath, qx_path_type_t type,
                       const qm_matrix *)
{
    OPVP_PAGE(vdev);
    qm_fixed_rect rbox;
    if (qx_path_is_rectangular(ppath, &rbox) != prt_none)
        return vdev->vec_procs->dorect(vdev, rbox.p.x, rbox.p.y, rbox.q.x, rbox.q.y, type);
    int code = opvp_beginpath(vdev, type);
    if (code == 0) {
        qm_path_enum cenum;
        code = qx_path_enum_init(&cenum, ppath);
        const double sx = vdev->scale.x, sy = vdev->scale.y;
        auto pt = [&](const qm_fixed_point &p) {
            return opvp_point_t{opvp_fix((double)p.x / 256 / sx), opvp_fix((double)p.y / 256 / sy)};
        };
        std::vector<opvp_point_t> list;
        opvp_point_t start{0, 0};
        int kind = -1;
        // Sends the pending run without its first point, which the library already has as its
        // current point; for moves only the last one counts. Afterwards the last point is kept as
        // the start of the next run. With kind -1, before the first segment, nothing is sent.
        auto flush = [&]() -> int {
            int r = 0;
            if (kind == qs_pe_moveto && !list.empty()) {
                if (!has(OPVP_SetCurrentPoint))
                    return -1;
                r = call<int (*)(int, opvp_fix_t, opvp_fix_t)>(OPVP_SetCurrentPoint, list.back().x,
                                                               list.back().y);
            } else if (kind == qs_pe_lineto && list.size() > 1) {
                if (!has(OPVP_LinePath))
                    return -1;
                r = line_path(1, std::vector<opvp_point_t>(list.begin() + 1, list.end()));
            } else if (kind == qs_pe_curveto && list.size() > 1) {
                if (!has(OPVP_BezierPath))
                    return -1;
                r = bezier_path(std::vector<opvp_point_t>(list.begin() + 1, list.end()));
            }
            if (!list.empty()) {
                const opvp_point_t last = list.back();
                list.assign(1, last);
            }
            return r != 0 ? -1 : 0;
        };
        qm_fixed_point vs[3];
        bool first = true;
        while (code >= 0) {
            const int op = qx_path_enum_next(&cenum, vs);
            if (op < 0) {
                code = op;
                break;
            }
            // The first segment's point seeds both the subpath start and the list, so that
            // list.back() and start are defined from then on.
            if (first && op != qs_pe_done) {
                start = pt(vs[0]);
                list.assign(1, start);
                first = false;
            }
            // After a closepath nothing is pending, since that segment is sent at once and leaves
            // just the start point in the list.
            if (op != kind && kind != qs_pe_closepath && (code = flush()) < 0)
                break;
            if (op == qs_pe_done)
                break;
            switch (op) {
            case qs_pe_moveto:
                list.push_back(pt(vs[0]));
                start = pt(vs[0]);
                break;
            case qs_pe_lineto:
                list.push_back(pt(vs[0]));
                break;
            case qs_pe_curveto:
                list.push_back(pt(vs[0]));
                list.push_back(pt(vs[1]));
                list.push_back(pt(vs[2]));
                break;
            case qs_pe_closepath:
                // The inner break leaves only the switch; the loop then ends because code is
                // negative.
                if (!has(OPVP_LinePath) || line_path(0, {start}) != 0) {
                    code = -1;
                    break;
                }
                // After closing, the current point is the subpath's start, so a line that follows
                // directly is continued from there.
                list.assign(1, start);
                break;
            default:
                code = -1;
                break;
            }
            kind = op;
        }
    }
    // Runs after an error as well, so a path begun in the library is not left open. Its own error
    // takes precedence over the one from the enumeration.
    const int ecode = opvp_endpath(vdev, type);
    return ecode != 0 ? ecode : code;
}

// Installed by the open procedure for opvp alone. The vector base draws through it, and this
// module uses it too, for starting pages and for handing rectangular paths to dorect.
constexpr qx_vector_procs opvp_vector_procs = {
    .beginpage = opvp_beginpage,
    .setlinewidth = opvp_setlinewidth,
    .setlinecap = opvp_setlinecap,
    .setlinejoin = opvp_setlinejoin,
    .setmiterlimit = opvp_setmiterlimit,
    .setdash = opvp_setdash,
    .setfillcolor = opvp_setfillcolor,
    .setstrokecolor = opvp_setstrokecolor,
    .dopath = opvp_vector_dopath,
    .dorect = opvp_vector_dorect,
    .beginpath = opvp_beginpath,
    .moveto = opvp_moveto,
    .lineto = opvp_lineto,
    .curveto = opvp_curveto,
    .closepath = opvp_closepath,
    .endpath = opvp_endpath,
};

}  // namespace

namespace {

// ---------------------------------------------------------------- rectangles and bitmaps

// An image drawn whole (DrawImage) or in one transfer; 0 with nothing drawn
// when the library refuses to start it.
int opvp_draw_image(int sw, int sh, int dw, int dh, int raster, bool mask, const byte *data)
{
    const int format = mask ? OPVP_IFORMAT_MASK : OPVP_IFORMAT_RAW;
    // The single call is tried first. If the library lacks it or it fails, the same image goes out
    // as start, one transfer of raster * sh bytes, and end. When the destination size differs from
    // the source size the library does the scaling.
    if (has(OPVP_DrawImage) && call<int (*)(int, int, int, int, int, int, int, const void *)>(
                                   OPVP_DrawImage, sw, sh, raster, format, dw, dh, data) == 0)
        return 0;
    if (!has(OPVP_StartDrawImage) || call<int (*)(int, int, int, int, int, int, int)>(
                                         OPVP_StartDrawImage, sw, sh, raster, format, dw, dh) != 0)
        return 0;
    int code = 0;
    if (has(OPVP_TransferDrawImage) &&
        call<int (*)(int, int, const void *)>(OPVP_TransferDrawImage, raster * sh, data) != 0)
        code = -1;
    // Ends the image even after a failed transfer, so the library does not stay in the middle of
    // it.
    if (has(OPVP_EndDrawImage))
        call0(OPVP_EndDrawImage);
    return code;
}

// The vector base remembers the last colour it set and does not know that a rectangle or bitmap
// has used the library's brush since. Without this the next path could be filled in the bitmap's
// colour. Does nothing until a fill colour has been set.
void restore_fill_color()
{
    if (st.vector_fill_color != nullptr && has(OPVP_SetFillColor))
        call<int (*)(int, const opvp_brush_t *)>(OPVP_SetFillColor, st.vector_fill_color);
}

int opvp_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    // The page's initial erase begins no page and is not sent (else the erase
    // after the last page would begin a page that never ends).
    if (!st.begin_page && color == qx_device_white(dev))
        return 0;
    OPVP_PAGE(dev);
    if (st.vector)
        return qdev_vector_fill_rectangle(dev, x, y, w, h, color);
    opvp_brush_t brush;
    if (opvp_set_brush_color(dev, color, &brush) < 0)
        return -1;
    if (has(OPVP_SetFillColor))
        call<int (*)(int, const opvp_brush_t *)>(OPVP_SetFillColor, &brush);
    // Shifting by 8 turns whole pixels into the library's fixed-point form: x = 10 is sent as
    // 2560.
    if (has(OPVP_SetCurrentPoint))
        call<int (*)(int, opvp_fix_t, opvp_fix_t)>(OPVP_SetCurrentPoint, x << 8, y << 8);
    // A 2 x 2 mask, all set, stretched to the rectangle in the brush colour.
    static const byte bits[8] = {0xC0, 0, 0, 0, 0xC0, 0, 0, 0};
    // Each row is 4 bytes, and 0xC0 has its two leading bits set, so both pixels of both rows are
    // painted. The library stretches them to w x h.
    const int code = opvp_draw_image(2, 2, w, h, 4, true, bits);
    restore_fill_color();
    return code;
}

// Draws a bitmap as a mask in one brush colour. If zero is transparent, the set bits are painted
// in one; if one is transparent, the bits are inverted so that zero's colour can be painted; if
// neither is, paint mode 0 lets the clear bits show the background colour.
int opvp_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    (void)id;
    OPVP_PAGE(dev);
    if (w <= 0 || h <= 0)
        return 0;
    std::vector<byte> copy;
    const byte *bits = data;
    int bytes_per_row = raster;
    // A bitmap that starts inside a row is first shifted so that its first pixel is the top bit of
    // its row. A width of 10 needs b = 2 bytes, padded to 4. With data_x 0 the caller's rows and
    // raster are used as they are.
    if (data_x != 0) {
        copy = qx_vector_printer_gather_bits(data, data_x, raster, w, h, false);
        // Rows padded to a multiple of 4 bytes.
        const int b = (w + 7) / 8, padded = (b + 3) / 4 * 4;
        std::vector<byte> rows((size_t)padded * h, 0);
        for (int i = 0; i < h; ++i)
            std::memcpy(rows.data() + (size_t)i * padded, copy.data() + (size_t)i * b, (size_t)b);
        copy.swap(rows);
        bits = copy.data();
        bytes_per_row = padded;
    }
    const qx_color_index none = qx_no_color_index;
    qx_color_index brush_color;
    bool both = false;
    if (one == none) {
        // The set bits must paint zero's colour.
        if (copy.empty())
            copy.assign(data, data + (size_t)raster * h);
        // Works on a copy, since the caller's data is const. Padding bits are inverted too, but
        // they lie beyond w and are not drawn.
        for (byte &b : copy)
            b = (byte)~b;
        bits = copy.data();
        brush_color = zero;
        zero = none;
    } else if (zero == none) {
        brush_color = one;
    } else {
        both = true;
        if (has(OPVP_SetPaintMode))
            call_i(OPVP_SetPaintMode, 0);
        opvp_brush_t bg;
        if (opvp_set_brush_color(dev, zero, &bg) == 0 && has(OPVP_SetBgColor))
            call<int (*)(int, const opvp_brush_t *)>(OPVP_SetBgColor, &bg);
        brush_color = one;
    }
    opvp_brush_t brush;
    if (opvp_set_brush_color(dev, brush_color, &brush) < 0)
        return -1;
    if (has(OPVP_SetFillColor))
        call<int (*)(int, const opvp_brush_t *)>(OPVP_SetFillColor, &brush);
    if (has(OPVP_SetCurrentPoint))
        call<int (*)(int, opvp_fix_t, opvp_fix_t)>(OPVP_SetCurrentPoint, x << 8, y << 8);
    const int code = opvp_draw_image(w, h, w, h, bytes_per_row, true, bits);
    // Back to the mode set at the page start; otherwise later masks would paint their clear bits
    // as well.
    if (both && has(OPVP_SetPaintMode))
        call_i(OPVP_SetPaintMode, 1);
    restore_fill_color();
    return code;
}

int opvp_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id, int x,
                    int y, int w, int h)
{
    OPVP_PAGE(dev);
    if (w <= 0 || h <= 0)
        return 0;
    // Whole bytes per pixel: 3 at depth 24, 1 at depth 8.
    const int bpp = (dev->color_info.depth + 7) / 8;
    std::vector<byte> copy;
    const byte *rows = data;
    int bytes_per_row = raster;
    if (data_x != 0) {
        // Moves the wanted pixels to the start of rows padded to 4 bytes. With w = 5, data_x = 2
        // and 3 bytes a pixel, each row copies 15 bytes from offset 6 into a row of 16.
        const int b = w * bpp, padded = (b + 3) / 4 * 4;
        copy.assign((size_t)padded * h, 0);
        for (int i = 0; i < h; ++i)
            std::memcpy(copy.data() + (size_t)i * padded,
                        data + (size_t)i * raster + (size_t)data_x * bpp, (size_t)b);
        rows = copy.data();
        bytes_per_row = padded;
    }
    if (has(OPVP_SetCurrentPoint))
        call<int (*)(int, opvp_fix_t, opvp_fix_t)>(OPVP_SetCurrentPoint, x << 8, y << 8);
    // Raw pixels carry their own colours, so no brush is set and none has to be restored.
    return opvp_draw_image(w, h, w, h, bytes_per_row, false, rows);
}

// ---------------------------------------------------------------- complexity

bool path_is_simple(const qx_path *ppath)
{
    // Counts the points the library would be sent: 3 for a curve, none for a closepath, 1 for
    // other segments. One moveto with 333 curves makes 1000 and passes; one more line is too many.
    // Counting stops at the limit, so a huge path costs little here.
    qm_path_enum cenum;
    if (qx_path_enum_init(&cenum, ppath) < 0)
        return false;
    qm_fixed_point vs[3];
    long points = 0;
    for (int op; (op = qx_path_enum_next(&cenum, vs)) > 0;) {
        points += op == qs_pe_curveto ? 3 : op == qs_pe_closepath ? 0 : 1;
        if (points > 1000)
            return false;
    }
    return true;
}

// No clip at all is simple. Otherwise either a valid path of at most 1000 points or a list of at
// most 250 rectangles is enough.
bool clip_is_simple(const qx_clip_path *pcpath)
{
    if (pcpath == nullptr)
        return true;
    if (pcpath->path_valid && path_is_simple(&pcpath->path))
        return true;
    return qx_cpath_list(pcpath)->count <= 250;
}

bool vector_can_draw(const qx_path *ppath, const qx_clip_path *pcpath)
{
    if (!path_is_simple(ppath) || !clip_is_simple(pcpath) || !st.vector)
        return false;
    if (has(OPVP_SetClipPath) || pcpath == nullptr)
        return true;
    // Without a clip entry in the library the clip must be a plain rectangle, which is when its
    // inner and outer boxes are the same.
    const qm_fixed_rect &in = pcpath->inner_box, &out = pcpath->outer_box;
    return in.p.x == out.p.x && in.p.y == out.p.y && in.q.x == out.q.x && in.q.y == out.q.y;
}

int opvp_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                   const qx_fill_params *params, const qx_device_color *pdcolor,
                   const qx_clip_path *pcpath)
{
    // The library fills an empty path at every page end: nothing to send.
    if (qx_path_is_void(ppath))
        return 0;
    // Placed after the empty-path test on purpose: the fill at the page end would otherwise start
    // a page that has nothing on it.
    OPVP_PAGE(dev);
    if (vector_can_draw(ppath, pcpath))
        return qdev_vector_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
}

// Chooses between the library and the default renderer by the same test as filling. The default
// renderer's output comes back to this device as rectangles and bitmaps.
int opvp_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                     const qx_stroke_params *params, const qx_device_color *pdcolor,
                     const qx_clip_path *pcpath)
{
    OPVP_PAGE(dev);
    if (vector_can_draw(ppath, pcpath))
        return qdev_vector_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int opvp_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, const qx_device_color *pdcolor, int depth,
                   qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    OPVP_PAGE(dev);
    // Brings the library's fill colour, clip and logical operation up to date before the default
    // code breaks the mask into smaller drawing calls. opvp_setfillcolor does not read its imager
    // state, so null is passed for it.
    if (st.vector) {
        qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
        qdev_vector_update_fill_color(vdev, nullptr, pdcolor);
        qdev_vector_update_clip_path(vdev, pcpath);
        qdev_vector_update_log_op(vdev, lop);
    }
    return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                pcpath);
}

// ---------------------------------------------------------------- oprp pages

int oprp_print_page(qx_device_printer *pdev, FILE *)
{
    const int depth = pdev->color_info.depth;
    // A width of 2479 at 24 bits gives 7437 bytes. The buffer is rounded up to 7440, but only the
    // 7437 are sent to the library.
    const uint line_bytes = (uint)(((long)pdev->width * depth + 7) / 8);
    const int lines = qdev_prn_print_scan_lines(pdev);
    std::vector<byte> buf((line_bytes + 3) / 4 * 4, 0);
    int code = opvp_startpage(pdev);
    if (code != 0)
        return code;
    if (has(OPVP_SetCurrentPoint))
        call<int (*)(int, opvp_fix_t, opvp_fix_t)>(OPVP_SetCurrentPoint, 0, 0);
    // Set only when StartRaster succeeded, so EndRaster is not called for a raster that was not
    // begun.
    bool raster = false;
    if (!has(OPVP_StartRaster))
        code = -1;
    else if ((code = call_i(OPVP_StartRaster, pdev->width)) == 0)
        raster = true;
    for (int y = 0; code == 0 && y < lines; ++y) {
        const int c = qdev_prn_copy_scan_lines(pdev, y, buf.data(), (uint)buf.size());
        if (c < 0) {
            code = c;
            break;
        }
        bool blank = true;
        // White is all ones from 8 bits up (gray and RGB), all zeros at 1 bit.
        const byte white = depth >= 8 ? 0xff : 0;
        for (uint i = 0; i < line_bytes && blank; ++i)
            blank = buf[i] == white;
        // A blank line costs one skip call instead of its data. If the library has no SkipRaster
        // or refuses it, the line is sent like any other.
        if (blank && has(OPVP_SkipRaster) && call_i(OPVP_SkipRaster, 1) == 0)
            continue;
        if (has(OPVP_TransferRasterData))
            code = call<int (*)(int, int, const byte *)>(OPVP_TransferRasterData, (int)line_bytes,
                                                         buf.data());
    }
    // The raster and the page are ended after an error too, so the library is not left inside
    // them. A failure here replaces the earlier code.
    if (raster && has(OPVP_EndRaster)) {
        const int c = call0(OPVP_EndRaster);
        if (c != 0)
            code = c;
    }
    if (const int c = opvp_endpage(); c != 0)
        code = c;
    return code;
}

}  // namespace

namespace {

// ---------------------------------------------------------------- FastImage

byte frac_to_byte(frac f) { return (byte)(frac2cv(f) >> 8); }
// Integer scaling from a byte to a frac that keeps both ends: 0 stays 0, and 255 gives 32640 + 127
// - 7 = 32760.
frac byte_to_frac(byte b) { return (frac)(b * 128 + b / 2 - b / 32); }

// The vector base's view of the space comes first, and the space's own index is used when that is
// negative.
int space_index(const qm_color_space *pcs)
{
    const int d = qdev_vector_device_space_index(pcs);
    return d >= 0 ? d : qm_color_space_get_index(pcs);
}

int opvp_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                          int *rows_used);
int opvp_image_end_image(qx_image_enum_common_t *info, bool draw_last);
const qx_image_enum_procs_t opvp_image_enum_procs = {opvp_image_plane_data, opvp_image_end_image,
                                                     nullptr, nullptr};

// Undoes what an image set in the library: the paint mode and colour space.
void restore_image_state()
{
    // Does nothing for what was not changed, and clears each flag as it goes, so a failed start
    // and a normal end can both call it.
    if (st.change_paint_mode) {
        if (has(OPVP_SetPaintMode))
            call_i(OPVP_SetPaintMode, 1);
        st.change_paint_mode = false;
    }
    if (st.change_cspace) {
        color_space() = st.saved_color_space;
        if (has(OPVP_SetColorSpace))
            call_i(OPVP_SetColorSpace, color_space());
        st.change_cspace = false;
    }
}

// Borrowed from begin_image so that the row procedure can reach the transfer functions. It must
// outlive the image and is cleared when the image ends; null means no transfer functions are
// applied.
const qm_imager_state *image_pis = nullptr;

// The image's colours as the library takes them: st.color_index and, for an
// Indexed space of at most 256 entries on a gray, RGB or CMYK base, the
// palette in gray or RGB bytes, *bits then the depth of a palette entry.
// False when the library cannot take them.
bool image_colors(const qm_image1_t *pim, const qm_imager_state *pis, qm_memory_t *mem, int *bits)
{
    const qm_color_space *pcs = pim->ColorSpace;
    // For a space that is not Indexed this is all that is needed, and *bits stays the depth of a
    // source pixel.
    st.color_index = space_index(pcs);
    if (st.color_index != qm_color_space_index_Indexed)
        return true;
    const qm_color_space *base = pcs->base_space;
    st.base_color_index = space_index(base);
    // 256 entries is what the palette holds, and 1 or 8 bits is what the row procedure can read as
    // an index. A 4-bit Indexed image is left to the default renderer.
    const int entries = pcs->params.indexed.hival + 1;
    if (entries > 256 || (*bits != 8 && *bits != 1))
        return false;
    for (int i = 0; i < entries; ++i) {
        byte v[4] = {0, 0, 0, 0};
        if (qm_cspace_indexed_lookup_bytes(pcs, (float)i, v) < 0)
            return false;
        switch (st.base_color_index) {
        case qm_color_space_index_DeviceGray:
        case qm_color_space_index_CIEA:
            st.palette[i] = v[0];
            break;
        case qm_color_space_index_DeviceRGB:
        case qm_color_space_index_CIEABC:
            std::memcpy(st.palette + 3 * i, v, 3);
            break;
        case qm_color_space_index_DeviceCMYK: {
            frac rgb[3];
            // The library is given gray or RGB only, so CMYK entries are converted once here, not
            // for each pixel.
            color_cmyk_to_rgb(byte_to_frac(v[0]), byte_to_frac(v[1]), byte_to_frac(v[2]),
                              byte_to_frac(v[3]), pis, rgb, mem);
            for (int k = 0; k < 3; ++k)
                st.palette[3 * i + k] = frac_to_byte(rgb[k]);
            break;
        }
        default:
            return false;
        }
    }
    *bits = st.base_color_index == qm_color_space_index_DeviceGray ||
                    st.base_color_index == qm_color_space_index_CIEA
                ? 8
                : 24;
    return true;
}

// Image space to device space M made into what the FastImage mode lets the
// library draw: NoCTM keeps only the scale (*sx, *sy) and the origin,
// NoRotate takes scales, RightAngle quarter turns, ReverseAngle any of them
// and mode 5 every matrix. An image reversed along its rows (when its rows
// are whole bytes: reversible) is drawn with st.reverse_image set. False
// when the mode cannot draw it.
bool image_placement(qm_matrix &M, int W, bool reversible, double *sx, double *sy)
{
    switch (st.fast_image_mode) {
    case 1:  // NoCTM
        // Rows can be reversed from left to right but their order cannot be changed, so an image
        // upside down in y is refused, as is any rotation or skew.
        if (M.xy != 0 || M.yx != 0 || M.yy < 0)
            return false;
        *sy = M.yy;
        if (M.xx >= 0) {
            *sx = M.xx;
        } else {
            if (!reversible)
                return false;
            *sx = -M.xx;
            // With its samples reversed the image starts at its other edge. For xx = -2, tx = 500
            // and W = 100 the scale becomes 2 and the origin 500 - 200 = 300.
            M.tx -= *sx * W;
            st.reverse_image = true;
        }
        // In this mode the scale is applied through the destination size in start_draw_image, so
        // it is taken out of the matrix.
        M.xx = M.yy = 1;
        return true;
    case 2:  // NoRotate
        if (M.xy != 0 || M.yx != 0 || M.yy < 0)
            return false;
        if (M.xx < 0) {
            if (!reversible)
                return false;
            M.xx = -M.xx;
            M.tx -= M.xx * W;
            st.reverse_image = true;
        }
        return true;
    case 3:  // RightAngle
        if (M.xy == 0 && M.yx == 0) {
            // Equal signs mean a turn by 0 or 180 degrees, which the library can draw. Opposite
            // signs are a mirror image, turned into a rotation by reversing the samples: xx = 2,
            // yy = -2, tx = 100 and W = 50 become xx = -2 and tx = 200, covering the same 100 to
            // 200.
            if (!((M.xx >= 0 && M.yy >= 0) || (M.xx <= 0 && M.yy <= 0))) {
                if (!reversible)
                    return false;
                M.xx = -M.xx;
                M.tx -= M.xx * W;
                st.reverse_image = true;
            }
        } else if (M.xx == 0 && M.yy == 0) {
            // The same for quarter turns: xy and yx of opposite sign are a rotation, of equal sign
            // a mirror image.
            if (!((M.xy > 0 && M.yx < 0) || (M.xy < 0 && M.yx > 0))) {
                if (!reversible)
                    return false;
                // The samples reverse along each row: the shift is by the width.
                M.xy = -M.xy;
                M.ty -= M.xy * W;
                st.reverse_image = true;
            }
        } else {
            return false;
        }
        return true;
    case 4:  // ReverseAngle
        // Mirror images are passed on in the matrix itself here, so the samples are not reversed.
        return (M.xy == 0 && M.yx == 0) || (M.xx == 0 && M.yy == 0);
    case 5:
        return true;
    default:
        return false;
    }
}

// The paint mode and colour space of a sampled image set in the library,
// gray or RGB as the library has them (*bits becomes 8 or 24); what was
// changed is recorded for restore_image_state. False when the library has
// no space for the image's depth or refuses it.
bool set_image_color_space(int *bits)
{
    // In mode 0 all the image's pixels are painted. The flag is set whatever the library answers,
    // so the normal mode is sent again afterwards.
    if (has(OPVP_SetPaintMode)) {
        call_i(OPVP_SetPaintMode, 0);
        st.change_paint_mode = true;
    }
    if (!has(OPVP_SetColorSpace))
        return true;
    st.saved_color_space = color_space();
    int code;
    if (*bits == 1 || *bits == 8) {
        // One-bit samples count as 8 here because the row procedure expands them to bytes. Where
        // the library has no gray, they go out as RGB with three equal bytes.
        if (st.cspace_available[OPVP_CSPACE_DEVICEGRAY]) {
            code = OPVP_CSPACE_DEVICEGRAY;
            *bits = 8;
        } else {
            code = OPVP_CSPACE_STANDARDRGB;
            *bits = 24;
        }
    } else if (*bits == 24) {
        code = st.cspace_available[OPVP_CSPACE_DEVICERGB] ? OPVP_CSPACE_DEVICERGB
                                                          : OPVP_CSPACE_STANDARDRGB;
    } else {
        // Other depths, such as 32 for CMYK or 4 for shallow gray, have no matching space and go
        // to the default renderer.
        return false;
    }
    // The shared colour space is changed along with the library's, because the row procedure reads
    // it to decide between gray and RGB bytes.
    if (code != color_space()) {
        if (call_i(OPVP_SetColorSpace, code) != 0)
            return false;
        color_space() = code;
        st.change_cspace = true;
    }
    return true;
}

// The start of the image's drawing in the library: the current point at
// the image's origin, the matrix (but in NoCTM mode, which scales the image
// to dw x dh device pixels instead), and StartDrawImage with rows of bits a
// pixel padded to 32 bits. False when the library refuses.
bool start_draw_image(const qm_image1_t *pim, const qm_matrix &M, int bits, double sx, double sy)
{
    const int W = pim->Width, H = pim->Height;
    if (has(OPVP_SetCurrentPoint))
        set_current_point(M.tx, M.ty);
    if (st.fast_image_mode != 1) {
        // Without the matrix the image has no place: the library renders nothing and the
        // page state set for it is undone before the default renderer takes it.
        if (!has(OPVP_SetCTM))
            return false;
        const opvp_ctm_t ctm = {(float)M.xx, (float)M.xy, (float)M.yx,
                                (float)M.yy, (float)M.tx, (float)M.ty};
        if (call<int (*)(int, const opvp_ctm_t *)>(OPVP_SetCTM, &ctm) != 0)
            return false;
    }
    int dw = W, dh = H;
    if (st.fast_image_mode == 1) {
        // Rounds to the nearest pixel: W = 100 with sx = 2.345 gives 235. In the other modes the
        // matrix does the scaling, and the destination size equals the source size.
        if (sx != 1)
            dw = (int)std::floor(W * sx + 0.5);
        if (sy != 1)
            dh = (int)std::floor(H * sy + 0.5);
    }
    // Must equal the stride that opvp_image_plane_data produces after its conversions. Ten pixels
    // at 24 bits are 240 bits, rounded up to 256, which is 32 bytes.
    const int raster = (W * bits + 31) / 32 * 4;
    if (call<int (*)(int, int, int, int, int, int, int)>(
            OPVP_StartDrawImage, W, H, raster,
            pim->ImageMask ? OPVP_IFORMAT_MASK : OPVP_IFORMAT_RAW, dw, dh) != 0) {
        if (has(OPVP_EndDrawImage))
            call0(OPVP_EndDrawImage);
        return false;
    }
    return true;
}

// The library draws the image itself when FastImage allows it and the clip,
// the colours, the matrix and the library agree; else (and when the library
// refuses part way, after undoing what was set) the default renderer takes it.
int opvp_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pic,
                     qm_image_format_t format, const qm_int_rect *prect,
                     const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                     qx_image_enum_common_t **pinfo)
{
    OPVP_PAGE(dev);
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    auto fallback = [&] {
        return qx_default_begin_image(dev, pis, pic, format, prect, pdcolor, pcpath, mem, pinfo);
    };
    // A clip that is too complex or a request for part of the image rules out the library before
    // anything has been set in it.
    if (st.fast_image_mode == 0 || !clip_is_simple(pcpath) || prect != nullptr ||
        !has(OPVP_StartDrawImage))
        return fallback();
    const int ncomp = pim->ImageMask ? 1 : qm_color_space_num_components(pim->ColorSpace);
    const int nplanes = format == 0 ? 1 : ncomp;
    // Rows go through buffers of up to 4 bytes a sample: wider images are
    // rendered by the library in pieces.
    if ((long long)pim->Width * 4 * std::max(ncomp, 3) > (1LL << 26))
        return fallback();
    // Separate planes are accepted only as three planes of 8-bit samples, because the row
    // procedure interleaves them byte by byte.
    if (!(nplanes == 1 || (nplanes == 3 && pim->BitsPerComponent == 8)))
        return fallback();
    st.color_index = 0;
    int bits = pim->ImageMask ? 1 : ncomp * pim->BitsPerComponent;
    if (!pim->ImageMask && !image_colors(pim, pis, mem, &bits))
        return fallback();
    st.reverse_image = false;
    qm_matrix inv, M;
    if (qm_matrix_invert(&pim->ImageMatrix, &inv) < 0)
        return fallback();
    // Inverting ImageMatrix and multiplying by the CTM maps sample positions straight to device
    // pixels, which is what image_placement examines and adjusts.
    qm_matrix_multiply(&inv, &pis->ctm, &M);
    double sx = 1, sy = 1;
    if (!image_placement(M, pim->Width, bits % 8 == 0, &sx, &sy))
        return fallback();
    auto *pie = reinterpret_cast<qdev_vector_image_enum_t *>(
        qm_alloc_bytes_immovable(mem, sizeof(qdev_vector_image_enum_t), "opvp_begin_image"));
    if (pie == nullptr)
        return fallback();
    // Zeroed so that fields nobody sets read as null or 0; bbox_info is tested for null later.
    // Until the vector base has accepted the enumerator it is freed here, and afterwards it is
    // ended through qdev_vector_end_image.
    std::memset(static_cast<void *>(pie), 0, sizeof *pie);
    std::memcpy(st.image_decode, pim->Decode, sizeof st.image_decode);
    st.image_mask = pim->ImageMask;
    if (qdev_vector_begin_image(vdev, pis, pic, format, prect, pdcolor, pcpath, mem,
                                &opvp_image_enum_procs, pie) < 0) {
        qm_free_object(mem, pie, "opvp_begin_image");
        return fallback();
    }
    // A mask keeps the page's paint mode and colour space, as it is painted in the fill colour.
    // Sampled images need both set first, since that step may change bits, from which the raster
    // is computed.
    if ((!pim->ImageMask && !set_image_color_space(&bits)) ||
        !start_draw_image(pim, M, bits, sx, sy)) {
        // Whatever was set for the image is undone before the default renderer draws it; its
        // rectangles and bitmaps rely on the page's paint mode, colour space and an identity
        // matrix.
        restore_image_state();
        if (has(OPVP_ResetCTM))
            call0(OPVP_ResetCTM);
        qdev_vector_end_image(vdev, pie, false, qx_no_color_index);
        return fallback();
    }
    st.image_open = true;
    image_pis = pis;
    *pinfo = pie;
    return 0;
}

int opvp_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                          int *rows_used)
{
    auto *pie = static_cast<qdev_vector_image_enum_t *>(info);
    // Rows beyond the image's end are dropped: with a height of 100 and y at 96, a call with 8
    // rows uses 4.
    height = std::min(height, pie->height - pie->y);
    *rows_used = height;
    if (!st.image_open)
        return 0;
    if (pie->bbox_info != nullptr) {
        int used;
        qx_image_plane_data_rows(pie->bbox_info, planes, height, &used);
    }
    const int W = pie->width;
    // Bits of one whole pixel over all planes, 24 for three planes of 8.
    const int bits = pie->bits_per_pixel * pie->num_planes;
    const int row_bytes = (bits * W + 7) / 8;
    const int stride = (row_bytes + 3) / 4 * 4;
    std::vector<byte> buf((size_t)stride * height, 0);
    for (int j = 0; j < height; ++j) {
        byte *dst = buf.data() + (size_t)j * stride;
        if (pie->num_planes == 1) {
            const byte *src = planes[0].data + (size_t)planes[0].data_x * bits / 8 +
                              (size_t)j * planes[0].raster;
            if (!st.reverse_image) {
                std::memcpy(dst, src, (size_t)row_bytes);
            } else {
                // Reverses whole pixels and keeps the bytes within each in order. image_placement
                // allows this only when the depth is a multiple of 8, so px is at least 1.
                const int px = bits / 8;
                for (int i = 0; i < W; ++i)
                    std::memcpy(dst + (size_t)i * px, src + (size_t)(W - 1 - i) * px, (size_t)px);
            }
        } else {
            for (int i = 0; i < W; ++i) {
                // Interleaves the planes, so three planes become red, green, blue byte triples; a
                // reversed image reads each row from its far end.
                const int from = st.reverse_image ? W - 1 - i : i;
                for (int p = 0; p < pie->num_planes; ++p)
                    dst[(size_t)i * pie->num_planes + p] =
                        planes[p].data[planes[p].data_x + (size_t)j * planes[p].raster + from];
            }
        }
    }
    int out_bpp = bits;
    int out_stride = stride;
    // Rebuilds all rows at a new depth and updates out_bpp and out_stride, on which the transfer
    // functions and the final call depend. per_row gets one source row and one zeroed destination
    // row.
    auto convert = [&](int new_bpp, auto &&per_row) {
        const int ns = (W * new_bpp / 8 + 3) / 4 * 4;
        std::vector<byte> out((size_t)ns * height, 0);
        for (int j = 0; j < height; ++j)
            per_row(buf.data() + (size_t)j * stride, out.data() + (size_t)j * ns);
        buf.swap(out);
        out_bpp = new_bpp;
        out_stride = ns;
    };
    // Bits are taken from the top of each byte: sample 10 is in byte 1, shifted down by 5.
    auto sample = [&](const byte *row, int i, int b) {
        return b == 8 ? row[i] : (row[i >> 3] >> (7 - (i & 7))) & 1;
    };
    const bool gray_base = st.base_color_index == qm_color_space_index_DeviceGray ||
                           st.base_color_index == qm_color_space_index_CIEA;
    if (st.image_mask) {
        // With Decode starting at 0 it is the zero samples that paint, while the library paints
        // the set bits, so the rows are inverted.
        if (st.image_decode[0] == 0)
            for (int j = 0; j < height; ++j)
                for (int i = 0; i < row_bytes; ++i)
                    buf[(size_t)j * stride + i] = (byte)~buf[(size_t)j * stride + i];
    } else if (st.color_index == qm_color_space_index_Indexed && !gray_base) {
        convert(24, [&](const byte *in, byte *out) {
            for (int i = 0; i < W; ++i)
                std::memcpy(out + 3 * i, st.palette + 3 * sample(in, i, bits), 3);
        });
    } else if (st.color_index == qm_color_space_index_Indexed) {
        // A gray palette still needs three equal bytes per pixel when the library is working in
        // RGB.
        const int reps = color_space() == OPVP_CSPACE_DEVICEGRAY ? 1 : 3;
        convert(8 * reps, [&](const byte *in, byte *out) {
            for (int i = 0; i < W; ++i)
                std::memset(out + reps * i, st.palette[sample(in, i, bits)], (size_t)reps);
        });
    } else if (st.color_index == qm_color_space_index_DeviceGray ||
               st.color_index == qm_color_space_index_CIEA) {
        const double d0 = st.image_decode[0], d1 = st.image_decode[1];
        const bool rgb = color_space() == OPVP_CSPACE_DEVICERGB ||
                         color_space() == OPVP_CSPACE_STANDARDRGB;
        // Applies Decode and rounds to a byte. With Decode {1, 0}, an 8-bit sample of 40 gives 255
        // - 40 = 215, and a 1-bit sample of 1 gives 0.
        auto value = [&](int t) {
            return bits == 8 ? (byte)std::floor(d0 * 255 + t * (d1 - d0) + 0.5)
                             : (byte)std::floor(t * (d1 - d0) * 255 + d0 * 255 + 0.5);
        };
        if (rgb)
            convert(24, [&](const byte *in, byte *out) {
                for (int i = 0; i < W; ++i)
                    std::memset(out + 3 * i, value(sample(in, i, bits)), 3);
            });
        else if (bits == 1)
            convert(8, [&](const byte *in, byte *out) {
                for (int i = 0; i < W; ++i)
                    out[i] = value(sample(in, i, 1));
            });
    }
    // The transfer functions.
    if (image_pis != nullptr && !st.image_mask) {
        // RGB bytes use maps 0 to 2 and gray bytes map 3. An identity map is skipped, so its bytes
        // do not pass through the frac conversion.
        auto map = [&](int k, byte &b) {
            const qx_transfer_map *m = image_pis->effective_transfer[k];
            if (!qx_transfer_is_identity(m))
                b = frac_to_byte(qx_map_color_frac(m, byte_to_frac(b)));
        };
        for (int j = 0; j < height; ++j) {
            byte *row = buf.data() + (size_t)j * out_stride;
            if (out_bpp == 24)
                for (int i = 0; i < W; ++i)
                    for (int k = 0; k < 3; ++k)
                        map(k, row[3 * i + k]);
            else if (out_bpp == 8)
                for (int i = 0; i < W; ++i)
                    map(3, row[i]);
        }
    }
    if (has(OPVP_TransferDrawImage))
        call<int (*)(int, int, const void *)>(OPVP_TransferDrawImage, out_stride * height,
                                              buf.data());
    pie->y += height;
    // 1 tells the caller that all rows have arrived, 0 that more are expected.
    return pie->y >= pie->height ? 1 : 0;
}

int opvp_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    auto *pie = static_cast<qdev_vector_image_enum_t *>(info);
    qx_device_vector *vdev = static_cast<qx_device_vector *>(pie->dev);
    if (st.image_open) {
        if (has(OPVP_EndDrawImage))
            call0(OPVP_EndDrawImage);
        st.image_open = false;
        // NoCTM mode set no matrix, so there is none to undo. In the other modes the image's
        // matrix would otherwise apply to everything drawn after it.
        if (st.fast_image_mode != 1) {
            if (has(OPVP_ResetCTM)) {
                call0(OPVP_ResetCTM);
            } else if (has(OPVP_SetCTM)) {
                const opvp_ctm_t id = {1, 0, 0, 1, 0, 0};
                call<int (*)(int, const opvp_ctm_t *)>(OPVP_SetCTM, &id);
            }
        }
        restore_image_state();
    }
    image_pis = nullptr;
    return qdev_vector_end_image(vdev, pie, draw_last, vdev->white);
}

// ---------------------------------------------------------------- prototypes

constexpr qx_device_procs opvp_procs()
{
    // Entries not named here stay null in the prototype. Trapezoids, parallelograms and triangles
    // go straight to the vector base.
    qx_device_procs p{};
    p.open_device = opvp_open;
    p.get_initial_matrix = opvp_get_initial_matrix;
    p.output_page = opvp_output_page;
    p.close_device = opvp_close;
    p.map_rgb_color = opvp_map_rgb_color;
    p.map_color_rgb = opvp_map_color_rgb;
    p.fill_rectangle = opvp_fill_rectangle;
    p.copy_mono = opvp_copy_mono;
    p.copy_color = opvp_copy_color;
    p.get_params = opvp_get_params;
    p.put_params = opvp_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.fill_path = opvp_fill_path;
    p.stroke_path = opvp_stroke_path;
    p.fill_mask = opvp_fill_mask;
    p.fill_trapezoid = qdev_vector_fill_trapezoid;
    p.fill_parallelogram = qdev_vector_fill_parallelogram;
    p.fill_triangle = qdev_vector_fill_triangle;
    p.begin_image = opvp_begin_image;
    return p;
}
constexpr qx_device_procs qdev_opvp_procs = opvp_procs();

constexpr qx_device_procs oprp_procs()
{
    // Starts from the printer base's procedures. Output and close are shared with opvp and branch
    // on is_oprp, so this table must stay paired with the "oprp" name.
    qx_device_procs p = qdev_prn_procs(opvp_map_rgb_color, opvp_map_color_rgb);
    p.open_device = oprp_open;
    p.output_page = opvp_output_page;
    p.close_device = opvp_close;
    p.get_params = oprp_get_params;
    p.put_params = oprp_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    return p;
}
constexpr qx_device_procs qdev_oprp_procs = oprp_procs();

const qm_memory_struct_type_t st_device_opvp = {
    sizeof(qx_device_opvp),  "qx_device_opvp",   nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

constexpr qx_device_opvp make_opvp()
{
    qx_device_opvp d{};
    static_cast<qx_device &>(d) =
        qx_device_std_body(sizeof(qx_device_opvp), &qdev_opvp_procs, "opvp", 2479, 3508, 300, 300,
                           qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                         QX_CINFO_NO_GRAY_INDEX, "DeviceRGB"));
    d.stype = &st_device_opvp;
    // A4 in points, matching the pixel size: 595 / 72 * 300 is about 2479, and 842 / 72 * 300
    // about 3508.
    d.MediaSize[0] = 595;
    d.MediaSize[1] = 842;
    return d;
}

}  // namespace

constexpr qx_device_opvp qdev_opvp_device = make_opvp();
namespace {
constexpr qx_device_printer make_oprp()
{
    qx_device_printer d = qdev_prn_device_body(
        sizeof(qx_device_printer), &qdev_oprp_procs, "oprp", 83, 117, 300, 300, 0, 0, 0, 0,
        qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                      "DeviceRGB"),
        oprp_print_page);
    // The exact A4 pixel size replaces the one derived from the body's 83 and 117. The media size
    // is chosen to fit it: 594.96 / 72 * 300 = 2479 and 841.92 / 72 * 300 = 3508.
    d.width = 2479;
    d.height = 3508;
    d.MediaSize[0] = 594.96f;
    d.MediaSize[1] = 841.92f;
    return d;
}
}  // namespace
constexpr qx_device_printer qdev_oprp_device = make_oprp();

QM_DEVICE(opvp, qdev_opvp_device, st_device_opvp);
QM_DEVICE(oprp, qdev_oprp_device, st_device_printer);
