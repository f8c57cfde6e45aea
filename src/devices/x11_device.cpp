// The x11 and x11alpha devices: the prototypes, opening (display, visual,
// resources, page size, window or a previewer's drawable), the backing
// pixmap and page buffer, closing and the device parameters.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/mem_device.h"
#include "devices/x11_impl.h"

// ------------------------------------------------------------ descriptor

namespace {

// Only slot 0 exists, the target device; a null return for the next index ends the walk. The page
// buffer and the resource strings need no slot, since they are allocated from non_gc_memory.
qm_ptr_type_t device_X_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                 enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qx_device_X *xdev = static_cast<const qx_device_X *>(obj);
    if (index != 0)
        return nullptr;
    pep->ptr = qx_device_enum_ptr(xdev->target);
    pep->size = 0;
    return &ptr_struct_procs;
}

// The counterpart of the enumeration: it must update the same pointer the enumeration reports,
// plus box_proc_data, which points back into this object and would otherwise keep the old address
// after a move.
void device_X_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_X *xdev = static_cast<qx_device_X *>(obj);
    xdev->target = qx_device_reloc_ptr(xdev->target, gcst);
    // The box procedures' data is the device itself.
    if (xdev->is_buffered)
        xdev->box_proc_data = xdev;
}

}  // namespace

const qm_memory_struct_type_t st_device_X = {
    sizeof(qx_device_X), "qx_device_X",      nullptr, nullptr, device_X_enum_ptrs,
    device_X_reloc_ptrs, qx_device_finalize, nullptr};

// ------------------------------------------------------------ prototypes

namespace {

constexpr float unset_dpi = 1152.0f;  // marks a resolution not yet chosen

// Slots not named here stay null, copy_alpha and fill_path among them; qx_device_fill_in_procs is
// run over the table later, when the device goes back to it.
constexpr qx_device_procs x_procs()
{
    qx_device_procs p{};
    p.open_device = x_open;
    p.get_initial_matrix = x_get_initial_matrix;
    p.sync_output = x_sync;
    p.output_page = x_output_page;
    p.close_device = x_close;
    p.map_rgb_color = qdev_x_map_rgb_color;
    p.map_color_rgb = qdev_x_map_color_rgb;
    p.fill_rectangle = x_fill_rectangle;
    p.copy_mono = x_copy_mono;
    p.copy_color = x_copy_color;
    p.get_params = qdev_x_get_params;
    p.put_params = qdev_x_put_params;
    p.get_xfont_procs = qdev_x_get_xfont_procs;
    p.get_page_device = x_get_page_device;
    p.strip_tile_rectangle = x_strip_tile_rectangle;
    p.begin_typed_image = x_begin_typed_image;
    p.get_bits_rectangle = x_get_bits_rectangle;
    p.finish_copydevice = qdev_x_finish_copydevice;
    return p;
}
// This table is also a reference point: qdev_x_clear_window compares slots with it to see what is
// installed, and qdev_x_close copies it back whole.
constexpr qx_device_procs qdev_x_procs = x_procs();

// Builds a prototype at compile time. Members not set here are zero from the value initialisation,
// so dpy, buffer and target start null, which the open, clear and close code tests for.
constexpr qx_device_X make_x_device(const char *name, long max_bitmap, int alpha_bits)
{
    qx_device_X d{};
    // The size is in pixels at the marker resolution, 8.5 * 1152 = 9792 by 11 * 1152 = 12672.
    // Dividing by HWResolution therefore still gives 8.5 by 11 inches, which size_page relies on.
    static_cast<qx_device &>(d) =
        qx_device_std_body(sizeof(qx_device_X), &qdev_x_procs, name, (int)(8.5 * unset_dpi),
                           (int)(11 * unset_dpi), unset_dpi, unset_dpi, qx_dci_rgb(24, 255, 256));
    d.stype = &st_device_X;
    d.color_info.anti_alias = {alpha_bits, alpha_bits};
    d.IsPageDevice = true;
    d.MaxBitmap = max_bitmap;
    d.image = {1, 1, 8, 8, 1, 1};
    d.initial_matrix = {1, 0, 0, 1, 0, 0};
    // 0 and all ones are the neutral values of OR and AND, so the first colour merged into the
    // pair stands alone in both.
    d.colors_or = 0;
    d.colors_and = ~0ul;
    // A raster and height of -1 match no real bitmap, so the copy pixmap counts as not yet made;
    // closing and copying the device put the same values back.
    d.cp.raster = d.cp.height = -1;
    d.gcv.function = GXcopy;
    d.gcv.fill_style = FillSolid;
    d.MaxTempPixmap = 20000;
    d.MaxTempImage = 5000;
    d.MaxBufferedTotal = 100000;
    d.MaxBufferedArea = 100000;
    d.MaxBufferedCount = 2147483647;
    // The box starts inverted, with its low corner far above its high corner, so it is empty:
    // taking minimum and maximum with a first rectangle yields just that rectangle.
    d.update = {8388607, 8388607, -8388608, -8388608, 0, 0, 0};
    d.black = 0;
    d.white = 0xffffff;
    // With no colour marked transparent, no drawing colour is taken as leaving the page unchanged.
    d.transparent = qx_no_color_index;
    d.forward_open_close = false;
    return d;
}

}  // namespace

// A MaxBitmap of 0 turns the page buffer off, so this device draws straight to the pixmap or
// window unless the parameter is raised.
constexpr qx_device_X qdev_x11_device = make_x_device("x11", 0, 1);
// Up to 50000000 bytes may go to the page buffer. A page of 775 by 1003 pixels at 3 bytes each
// needs about 2.3 million, so it is buffered, and the 4 bits of anti-aliasing apply to text and
// graphics alike.
constexpr qx_device_X qdev_x11alpha_device = make_x_device("x11alpha", 50000000, 4);

// ------------------------------------------------------------ resources

namespace {

// Each line maps one font name to the leading fields of an X font name: foundry, family, weight,
// slant, set width and an empty style field. The newline ends an entry, so it must be kept when
// entries are added.
const char default_regular_fonts[] =
    "AvantGarde-Book: -Adobe-ITC Avant Garde Gothic-Book-R-Normal--\n"
    "AvantGarde-BookOblique: -Adobe-ITC Avant Garde Gothic-Book-O-Normal--\n"
    "AvantGarde-Demi: -Adobe-ITC Avant Garde Gothic-Demi-R-Normal--\n"
    "AvantGarde-DemiOblique: -Adobe-ITC Avant Garde Gothic-Demi-O-Normal--\n"
    "Bookman-Demi: -Adobe-ITC Bookman-Demi-R-Normal--\n"
    "Bookman-DemiItalic: -Adobe-ITC Bookman-Demi-I-Normal--\n"
    "Bookman-Light: -Adobe-ITC Bookman-Light-R-Normal--\n"
    "Bookman-LightItalic: -Adobe-ITC Bookman-Light-I-Normal--\n"
    "Courier: -Adobe-Courier-Medium-R-Normal--\n"
    "Courier-Bold: -Adobe-Courier-Bold-R-Normal--\n"
    "Courier-BoldOblique: -Adobe-Courier-Bold-O-Normal--\n"
    "Courier-Oblique: -Adobe-Courier-Medium-O-Normal--\n"
    "Helvetica: -Adobe-Helvetica-Medium-R-Normal--\n"
    "Helvetica-Bold: -Adobe-Helvetica-Bold-R-Normal--\n"
    "Helvetica-BoldOblique: -Adobe-Helvetica-Bold-O-Normal--\n"
    "Helvetica-Narrow: -Adobe-Helvetica-Medium-R-Narrow--\n"
    "Helvetica-Narrow-Bold: -Adobe-Helvetica-Bold-R-Narrow--\n"
    "Helvetica-Narrow-BoldOblique: -Adobe-Helvetica-Bold-O-Narrow--\n"
    "Helvetica-Narrow-Oblique: -Adobe-Helvetica-Medium-O-Narrow--\n"
    "Helvetica-Oblique: -Adobe-Helvetica-Medium-O-Normal--\n"
    "NewCenturySchlbk-Bold: -Adobe-New Century Schoolbook-Bold-R-Normal--\n"
    "NewCenturySchlbk-BoldItalic: -Adobe-New Century Schoolbook-Bold-I-Normal--\n"
    "NewCenturySchlbk-Italic: -Adobe-New Century Schoolbook-Medium-I-Normal--\n"
    "NewCenturySchlbk-Roman: -Adobe-New Century Schoolbook-Medium-R-Normal--\n"
    "Palatino-Bold: -Adobe-Palatino-Bold-R-Normal--\n"
    "Palatino-BoldItalic: -Adobe-Palatino-Bold-I-Normal--\n"
    "Palatino-Italic: -Adobe-Palatino-Medium-I-Normal--\n"
    "Palatino-Roman: -Adobe-Palatino-Medium-R-Normal--\n"
    "Times-Bold: -Adobe-Times-Bold-R-Normal--\n"
    "Times-BoldItalic: -Adobe-Times-Bold-I-Normal--\n"
    "Times-Italic: -Adobe-Times-Medium-I-Normal--\n"
    "Times-Roman: -Adobe-Times-Medium-R-Normal--\n"
    "Utopia-Bold: -Adobe-Utopia-Bold-R-Normal--\n"
    "Utopia-BoldItalic: -Adobe-Utopia-Bold-I-Normal--\n"
    "Utopia-Italic: -Adobe-Utopia-Regular-I-Normal--\n"
    "Utopia-Regular: -Adobe-Utopia-Regular-R-Normal--\n"
    "ZapfChancery-MediumItalic: -Adobe-ITC Zapf Chancery-Medium-I-Normal--\n";

// The resource types of the table.
enum res_type { R_PIXEL, R_DIMENSION, R_STRING, R_BOOLEAN, R_INT, R_FLOAT };
// One row of the resource table. The field function returns an untyped address, so the type column
// alone decides how read_resources writes through it.
struct x_resource {
    const char *name, *cls;
    // It must agree with the member's real type: R_PIXEL writes an unsigned long, R_DIMENSION and
    // R_INT an int, R_STRING a char pointer, R_BOOLEAN a bool and R_FLOAT a float. A mismatch
    // compiles and overwrites neighbouring memory.
    res_type type;
    void *(*field)(qx_device_X *);
    const char *dflt;  // null: none
};
// The lambda captures nothing, so it converts to the plain function pointer of the field column
// and the table needs no offsets.
#define XRES(name, cls, type, field, dflt)                                                         \
    {                                                                                              \
        name, cls, type, [](qx_device_X *d) -> void * { return &d->field; }, dflt                  \
    }
// Each dflt is parsed by the same code as a value from the database, so it has to be valid text
// for its type. xResolution and yResolution share one class, so a single class entry sets both.
const x_resource qdev_x_resources[] = {
    XRES("background", "Background", R_PIXEL, background, "XtDefaultBackground"),
    XRES("borderColor", "BorderColor", R_PIXEL, borderColor, "XtDefaultForeground"),
    XRES("borderWidth", "BorderWidth", R_DIMENSION, borderWidth, "1"),
    XRES("dingbatFonts", "DingbatFonts", R_STRING, dingbatFonts,
         "ZapfDingbats: -Adobe-ITC Zapf Dingbats-Medium-R-Normal--"),
    XRES("foreground", "Foreground", R_PIXEL, foreground, "XtDefaultForeground"),
    XRES("geometry", "Geometry", R_STRING, geometry, nullptr),
    XRES("logExternalFonts", "LogExternalFonts", R_BOOLEAN, logExternalFonts, "false"),
    XRES("maxGrayRamp", "MaxGrayRamp", R_INT, maxGrayRamp, "128"),
    XRES("maxRGBRamp", "MaxRGBRamp", R_INT, maxRGBRamp, "5"),
    XRES("palette", "Palette", R_STRING, palette, "Color"),
    XRES("regularFonts", "RegularFonts", R_STRING, regularFonts, default_regular_fonts),
    XRES("symbolFonts", "SymbolFonts", R_STRING, symbolFonts,
         "Symbol: -Adobe-Symbol-Medium-R-Normal--"),
    XRES("useBackingPixmap", "UseBackingPixmap", R_BOOLEAN, useBackingPixmap, "true"),
    XRES("useExternalFonts", "UseExternalFonts", R_BOOLEAN, useExternalFonts, "true"),
    XRES("useFontExtensions", "UseFontExtensions", R_BOOLEAN, useFontExtensions, "true"),
    XRES("useScalableFonts", "UseScalableFonts", R_BOOLEAN, useScalableFonts, "true"),
    XRES("useXPutImage", "UseXPutImage", R_BOOLEAN, useXPutImage, "true"),
    XRES("useXSetTile", "UseXSetTile", R_BOOLEAN, useXSetTile, "true"),
    XRES("xResolution", "Resolution", R_FLOAT, xResolution, "0.0"),
    XRES("yResolution", "Resolution", R_FLOAT, yResolution, "0.0"),
};
#undef XRES
// These use the class names, so they are matched through the cls string of a lookup. With them in
// the database the background comes out white even though its table default is never consulted.
const char *const qdev_x_fallback_resources[] = {"Quillmarker*Background: white",
                                                 "Quillmarker*Foreground: black"};

// Compares without regard to case. The comma expressions store the value and then return true for
// "recognised"; on an unknown word *pv is left as it was, so the caller must supply a default.
bool parse_boolean(const char *s, bool *pv)
{
    static const char *const yes[] = {"true", "yes", "on", "1"};
    static const char *const no[] = {"false", "no", "off", "0"};
    for (const char *w : yes)
        if (strcasecmp(s, w) == 0)
            return *pv = true, true;
    for (const char *w : no)
        if (strcasecmp(s, w) == 0)
            return *pv = false, true;
    return false;
}

// The copy is owned by the device and released through free_string from the same allocator. A
// failed allocation yields null, which the caller stores as if the resource had no value.
char *copy_string(qx_device_X *xdev, const char *s)
{
    const std::size_t n = std::strlen(s) + 1;
    char *p = reinterpret_cast<char *>(
        qm_alloc_bytes(xdev->memory->non_gc_memory, (uint)n, "x11 resource"));
    if (p != nullptr)
        std::memcpy(p, s, n);
    return p;
}

// Takes the pointer by reference and clears it, so freeing the same member twice is harmless, as
// when an open fails and a close follows.
void free_string(qx_device_X *xdev, char *&s)
{
    if (s != nullptr)
        qm_x_free(xdev->memory->non_gc_memory, s, "x11 resource");
    s = nullptr;
}

// A Pixel resource: the colour looked up in the screen's default colormap
// and allocated in the device's.
unsigned long resource_pixel(qx_device_X *xdev, const char *value, bool is_foreground)
{
    Display *dpy = xdev->dpy;
    const int scr = XScreenNumberOfScreen(x_screen(xdev));
    XColor xc{};
    const char *name = value;
    // The two XtDefault names are toolkit conventions that XParseColor does not know, so they are
    // turned into real colour names first.
    if (strcasecmp(value, "XtDefaultBackground") == 0)
        name = "white";
    else if (strcasecmp(value, "XtDefaultForeground") == 0)
        name = "black";
    // An unreadable colour name becomes white for the background and black for the others, so a
    // typing error in a resource still leaves a visible contrast.
    if (!XParseColor(dpy, DefaultColormap(dpy, scr), name, &xc)) {
        const bool white = is_foreground ? false : true;
        xc.red = xc.green = xc.blue = white ? 65535 : 0;
    }
    xc.flags = DoRed | DoGreen | DoBlue;
    if (xg_alloc_color(dpy, xdev->cmap, &xc))
        return xc.pixel;
    // Reached when the colormap has no room for the colour; the screen's own black and white
    // pixels need no allocation.
    return is_foreground ? BlackPixelOfScreen(x_screen(xdev)) : WhitePixelOfScreen(x_screen(xdev));
}

// Frees the resource strings.
void free_resources(qx_device_X *xdev)
{
    for (char **s : {&xdev->geometry, &xdev->palette, &xdev->regularFonts, &xdev->symbolFonts,
                     &xdev->dingbatFonts})
        free_string(xdev, *s);
}

// Reads the 20 resources from the server's database over the fallbacks.
void read_resources(qx_device_X *xdev)
{
    XrmInitialize();
    XrmDatabase db = nullptr;
    for (const char *line : qdev_x_fallback_resources)
        XrmPutLineResource(&db, line);
    // The property string is null when the server holds no resources, and then the fallbacks alone
    // are searched.
    if (const char *s = XResourceManagerString(xdev->dpy)) {
        // Merging lets the server's entries replace equal fallbacks, and it consumes the source
        // database, so only db is destroyed at the end.
        XrmDatabase server = XrmGetStringDatabase(s);
        if (server != nullptr)
            XrmMergeDatabases(server, &db);
    }
    for (const x_resource &r : qdev_x_resources) {
        char name[80], cls[80];
        // The lookup needs a full name and a full class, for example quillmarker.useXPutImage with
        // Quillmarker.UseXPutImage; an entry in the database may match either one at each level.
        std::snprintf(name, sizeof name, "quillmarker.%s", r.name);
        std::snprintf(cls, sizeof cls, "Quillmarker.%s", r.cls);
        char *type = nullptr;
        XrmValue v{};
        const char *value = r.dflt;
        // Declared inside the loop body so that it outlives the conversion below, because value
        // may point into it.
        std::string held;
        if (db != nullptr && XrmGetResource(db, name, cls, &type, &v) && v.addr != nullptr) {
            // The size reported for a string counts its closing NUL. It is dropped here: "Color"
            // arrives as 6 bytes and is held as 5.
            held.assign(v.addr, v.size > 0 && v.addr[v.size - 1] == '\0' ? v.size - 1 : v.size);
            value = held.c_str();
        }
        void *field = r.field(xdev);
        switch (r.type) {
        // The background row alone passes false, so the border colour falls back to black just
        // like the foreground.
        case R_PIXEL:
            *static_cast<unsigned long *>(field) =
                resource_pixel(xdev, value, std::strcmp(r.name, "background") != 0);
            break;
        // atoi gives 0 for text that is not a number, so a bad value does not bring back the
        // table's default as it does for booleans.
        case R_DIMENSION:
        case R_INT:
            *static_cast<int *>(field) = value != nullptr ? std::atoi(value) : 0;
            break;
        case R_FLOAT:
            *static_cast<float *>(field) = value != nullptr ? (float)std::atof(value) : 0.0f;
            break;
        case R_BOOLEAN: {
            bool b = false;
            // A word that is not recognised counts as absent and the table's default is used;
            // "maybe" for useXSetTile, for example, gives true.
            if (value == nullptr || !parse_boolean(value, &b))
                parse_boolean(r.dflt != nullptr ? r.dflt : "false", &b);
            *static_cast<bool *>(field) = b;
            break;
        }
        case R_STRING: {
            char *&s = *static_cast<char **>(field);
            // The old string goes first, so reading the resources again at a later open does not
            // leak it. With neither a value nor a default, as for geometry, the member stays null.
            free_string(xdev, s);
            if (value != nullptr)
                s = copy_string(xdev, value);
            break;
        }
        }
    }
    if (db != nullptr)
        XrmDestroyDatabase(db);
}

// Reads a four-value rectangle from a root window property: x, y, width, height. The outputs are
// written only on success, so the caller can load them with defaults beforehand.
bool work_area_property(qx_device_X *xdev, const char *name, int *pw, int *ph)
{
    // With only_if_exists set to True the atom is not created, so None means that no client has
    // ever named this property and there is nothing to read.
    Atom prop = XInternAtom(xdev->dpy, name, True);
    if (prop == None)
        return false;
    Atom type;
    int format;
    unsigned long nitems, after;
    unsigned char *data = nullptr;
    bool ok = false;
    // Success alone only says that the request worked; a missing property or one of another type
    // also returns it. Hence the checks on type, format and count, and on after, which is nonzero
    // when the property holds more than the four values asked for.
    if (XGetWindowProperty(xdev->dpy, RootWindowOfScreen(x_screen(xdev)), prop, 0, 4, False,
                           XA_CARDINAL, &type, &format, &nitems, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && nitems == 4 && after == 0 && data != nullptr) {
        // Xlib hands 32-bit items back as an array of long, whatever the width of long, so casting
        // to a 32-bit type would read the wrong elements where long has 64 bits.
        const long *v = reinterpret_cast<const long *>(data);
        *pw = (int)v[2];
        *ph = (int)v[3];
        ok = true;
    }
    // Released on the rejecting paths too, since data can be set although the type or count did
    // not fit.
    if (data != nullptr)
        XFree(data);
    return ok;
}

}  // namespace

// Starts from the whole screen; the second property is asked for only if the first fails, and if
// both fail the screen size stands. The display must be open and the screen chosen.
void x_get_work_area(qx_device_X *xdev, int *pwidth, int *pheight)
{
    *pwidth = WidthOfScreen(x_screen(xdev));
    *pheight = HeightOfScreen(x_screen(xdev));
    if (!work_area_property(xdev, "_NET_WORKAREA", pwidth, pheight))
        work_area_property(xdev, "_WIN_WORKAREA", pwidth, pheight);
}

// ------------------------------------------------------------ opening

namespace {

// Reports under the program's identification and hands back the code, so callers can return the
// result directly. Messages without a %s simply ignore the extra argument.
int open_failure(qx_device_X *xdev, int code, const char *fmt, const char *arg = nullptr)
{
    emprintf_program_ident(xdev->memory, qm_program_name(), qm_revision_number());
    errprintf(xdev->memory, fmt, arg);
    return qm_error_here(code);
}

// Clears both pointers, so it can run on any half-finished open. vinfo goes first because it
// belongs to Xlib. A null dpy afterwards is what tells qdev_x_close that nothing is open.
void close_display(qx_device_X *xdev)
{
    if (xdev->vinfo != nullptr)
        XFree(xdev->vinfo);
    xdev->vinfo = nullptr;
    if (xdev->dpy != nullptr)
        XCloseDisplay(xdev->dpy);
    xdev->dpy = nullptr;
}

// The page size from the screen when no resolution was chosen yet.
void size_page(qx_device_X *xdev)
{
    Screen *scr = x_screen(xdev);
    int sw = WidthOfScreen(scr), sh = HeightOfScreen(scr);
    int uw = sw, uh = sh;
    x_get_work_area(xdev, &uw, &uh);
    // The page in inches, taken before HWResolution is overwritten below: 9792 / 1152 = 8.5 and
    // 12672 / 1152 = 11.
    const double page_w = xdev->width / xdev->HWResolution[0];
    const double page_h = xdev->height / xdev->HWResolution[1];
    double xres, yres;
    // Setting either resource turns off the guess from the screen. If just one is set, the other
    // is still 0 and becomes 72 further down.
    if (xdev->xResolution != 0 || xdev->yResolution != 0) {
        xres = xdev->xResolution;
        yres = xdev->yResolution;
    } else {
        // Pixels per inch from the size the server reports in millimetres; a server that reports 0
        // gives 0 here and so ends up at 75 below.
        const double xppi = WidthMMOfScreen(scr) > 0 ? sw * 25.4 / WidthMMOfScreen(scr) : 0;
        const double yppi = HeightMMOfScreen(scr) > 0 ? sh * 25.4 / HeightMMOfScreen(scr) : 0;
        double d = std::min(xppi, yppi);
        if (d >= 30) {
            // Shrinks by 5 percent a step until the page fits with 32 pixels to spare. For a 1920
            // by 1080 screen of 508 by 285 mm, d starts at 96; 11 * 96 = 1056 exceeds 1048, and
            // one step to 91.2 gives 1003.2, which fits.
            while (!(sw - 32 >= d * page_w && sh - 32 >= d * page_h))
                d *= 0.95;
        } else {
            d = 75;
        }
        xres = yres = d;
    }
    if (xres <= 0)
        xres = 72;
    if (yres <= 0)
        yres = 72;
    xdev->HWResolution[0] = (float)xres;
    xdev->HWResolution[1] = (float)yres;
    // The width still counts pixels at the old resolution, so an unset page of 9792 is cut on any
    // narrower screen: at 91.2 dpi it becomes 775, or the work area's width if that is smaller.
    if (uw < xdev->width)
        xdev->width = std::min(uw, (int)(page_w * xres));
    if (uh < xdev->height)
        xdev->height = std::min(uh, (int)(page_h * yres));
    // Recomputed from the clipped pixel size, so the media size in points describes what the
    // window really holds.
    xdev->MediaSize[0] = (float)(xdev->width / xres * 72);
    xdev->MediaSize[1] = (float)(xdev->height / yres * 72);
}

}  // namespace

// Connects, settles the screen, visual and colormap, then reads resources, sets colours, sizes the
// page and makes the window and graphics context. The order matters: pixel resources need the
// colormap, the page size needs the resolution resources, and clearing needs the context. Failures
// before the window exists close the display again.
int qdev_x_open(qx_device *dev)
{
    qx_device_X *xdev = xdev_of(dev);
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        const char *name = std::getenv("DISPLAY");
        return open_failure(xdev, qm_error_ioerror, "Cannot open X display `%s'.\n",
                            name != nullptr ? name : "(null)");
    }
    xdev->dpy = dpy;
    xdev->dest = 0;
    qx_xid dest = 0;
    // The result is an error when negative and otherwise becomes the ghostview flag; dest is kept
    // in a local until the visual is known.
    int code = x_read_quillview_env(xdev, &dest);
    if (code < 0) {
        close_display(xdev);
        return code;
    }
    xdev->ghostview = code;
    int win_w = 0, win_h = 0;
    // A given WindowID comes before a previewer. The window's own screen, colormap and visual are
    // adopted, since drawing into it must use its depth.
    if (xdev->pwin != 0) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(dpy, (Window)xdev->pwin, &attr)) {
            close_display(xdev);
            return open_failure(xdev, qm_error_ioerror, "Cannot get XWindowAttributes.\n");
        }
        xdev->win = (Window)xdev->pwin;
        xdev->scr = attr.screen;
        xdev->cmap = attr.colormap;
        win_w = attr.width, win_h = attr.height;
        XVisualInfo tmpl{};
        tmpl.visualid = XVisualIDFromVisual(attr.visual);
        int n = 0;
        xdev->vinfo = XGetVisualInfo(dpy, VisualIDMask, &tmpl, &n);
    } else if (xdev->ghostview) {
        code = x_read_quillview_property(xdev, dest);
        if (code < 0) {
            close_display(xdev);
            return code;
        }
    } else {
        Screen *scr = DefaultScreenOfDisplay(dpy);
        xdev->scr = scr;
        Visual *visual = DefaultVisualOfScreen(scr);
        xdev->cmap = DefaultColormapOfScreen(scr);
        XVisualInfo tmpl{};
        int n = 0;
        // Looks for a TrueColor visual when the default is of another class. If the list holds
        // depths 16 and 24, the 24 is taken because depths are tried in order of preference; if it
        // holds none, the default visual and colormap remain.
        if (visual->c_class != TrueColor) {
            tmpl.screen = XScreenNumberOfScreen(scr);
            tmpl.c_class = TrueColor;
            XVisualInfo *list = XGetVisualInfo(dpy, VisualScreenMask | VisualClassMask, &tmpl, &n);
            for (int depth : {24, 32, 16, 15}) {
                // The class test also stops the later depths, because visual has become a
                // TrueColor one once a match is found.
                for (int i = 0; i < n && visual->c_class != TrueColor; ++i)
                    if (list[i].depth == depth) {
                        visual = list[i].visual;
                        // A window's colormap must belong to its visual, so the screen's default
                        // one cannot be kept here.
                        xdev->cmap =
                            XCreateColormap(dpy, RootWindowOfScreen(scr), visual, AllocNone);
                    }
            }
            if (list != nullptr)
                XFree(list);
        }
        // The template still carries the screen and class from the search, but the mask makes the
        // ID the only field compared.
        tmpl.visualid = XVisualIDFromVisual(visual);
        xdev->vinfo = XGetVisualInfo(dpy, VisualIDMask, &tmpl, &n);
    }
    // Shared by all three branches; from here on the code takes the depth and visual from vinfo
    // without testing it again.
    if (xdev->vinfo == nullptr) {
        close_display(xdev);
        return open_failure(xdev, qm_error_ioerror, "Cannot get XVisualInfo.\n");
    }
    // A previewer's pixmap is the destination (its colour property is then
    // deleted as it is read).
    if (xdev->ghostview && dest != 0)
        xdev->dest = dest;
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(x_catch_free_colors);
    // Our own handlers are not recorded as the previous one, so opening a second time keeps the
    // foreign handler found the first time rather than pointing back at ourselves.
    if (old != x_catch_free_colors && old != x_catch_alloc)
        x_previous_handler = old;

    read_resources(xdev);
    // A previewer's colours come from its property; the resources otherwise.
    code = qdev_x_setup_colors(xdev);
    // Frees the strings that read_resources has just made, because qdev_x_close returns early once
    // dpy is null.
    if (code < 0) {
        free_resources(xdev);
        close_display(xdev);
        return code;
    }
    check_device_separable(xdev);
    if (xdev->useExternalFonts)
        x_setup_font_maps(xdev);

    if (!xdev->ghostview &&
        (xdev->HWResolution[0] == unset_dpi || xdev->HWResolution[1] == unset_dpi))
        size_page(xdev);

    XSizeHints hints{};
    hints.x = 0, hints.y = 0;
    hints.width = xdev->width, hints.height = xdev->height;
    hints.flags = PSize;
    if (xdev->geometry != nullptr) {
        char dflt[64];
        std::snprintf(dflt, sizeof dflt, "%dx%d+%d+%d", xdev->width, xdev->height, 0, 0);
        int x = 0, y = 0, w = xdev->width, h = xdev->height, grav = 0;
        // Fills what the user's geometry leaves out from dflt and returns bits for the parts the
        // user gave. With "+10+20" the position is 10, 20, the size is that of the page, and
        // USPosition tells the window manager to respect the place.
        const int bits = XGeometry(dpy, XScreenNumberOfScreen(x_screen(xdev)), xdev->geometry, dflt,
                                   (unsigned)xdev->borderWidth, 1, 1, 0, 0, &x, &y, &w, &h);
        (void)grav;
        hints.x = x, hints.y = y, hints.width = w, hints.height = h;
        if (bits & (XValue | YValue))
            hints.flags |= USPosition;
    }

    // A previewer's matrix came with its property (not read when a WindowID is given).
    if (!xdev->ghostview || xdev->pwin != 0)
        qx_default_get_initial_matrix(dev, &xdev->initial_matrix);
    // An existing window dictates the page size. The matrix was computed with the earlier height,
    // so ty is moved to the window's height here.
    if (xdev->pwin != 0) {
        if (win_w > 0 && win_h > 0) {
            xdev->width = win_w;
            xdev->height = win_h;
            xdev->initial_matrix.ty = (float)win_h;
        }
    } else if (!xdev->ghostview) {
        XSetWindowAttributes attr{};
        attr.background_pixel = xdev->background;
        // The border pixel and the colormap must both be given: when the visual or depth differs
        // from the root window's, inheriting them makes the server refuse the window.
        attr.border_pixel = xdev->borderColor;
        attr.colormap = xdev->cmap;
        attr.event_mask = ExposureMask;
        const XVisualInfo *vi = x_vinfo(xdev);
        xdev->win = XCreateWindow(dpy, RootWindowOfScreen(x_screen(xdev)), hints.x, hints.y,
                                  (unsigned)hints.width, (unsigned)hints.height,
                                  (unsigned)xdev->borderWidth, vi->depth, InputOutput, vi->visual,
                                  CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attr);
        XStoreName(dpy, xdev->win, "quillmarker");
        XSetWMNormalHints(dpy, xdev->win, &hints);
        XWMHints wm{};
        wm.flags = InputHint;
        // The window asks for no keyboard focus, so typing stays with whatever program had it.
        wm.input = False;
        XSetWMHints(dpy, xdev->win, &wm);
    }

    xdev->ht.pixmap = 0;
    xdev->ht.id = qx_no_bitmap_id;
    // gcv is the client's record of what the server's context holds. Every direct change to the
    // context must be repeated in it, as with the colours below, or the two drift apart.
    xdev->gcv.fid = 0;
    xdev->gcv.fill_style = FillSolid;
    xdev->gcv.function = GXcopy;
    XGCValues gcv{};
    gcv.function = GXcopy;
    gcv.line_width = 0;
    gcv.line_style = LineSolid;
    gcv.cap_style = CapButt;
    gcv.join_style = JoinMiter;
    gcv.fill_style = FillSolid;
    xdev->gc = XCreateGC(
        dpy, xdev->win,
        GCFunction | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCFillStyle, &gcv);
    XSetForeground(dpy, xdev->gc, xdev->background);
    XSetBackground(dpy, xdev->gc, xdev->background);
    xdev->gcv.fore_color = xdev->gcv.back_color = xdev->background;

    // Runs before the window is mapped, so the pixmap is already its background when the server
    // first paints it. It needs the context made above.
    qdev_x_clear_window(xdev);

    if (xdev->ghostview) {
        x_setup_previewer(xdev);
    } else {
        XMapWindow(dpy, xdev->win);
        XSync(dpy, False);
        // Drawing into a window that is not yet visible is lost, so this waits for the first
        // Expose. That event was asked for when the window was created here; on a foreign window
        // the wait might not end, so it is skipped.
        if (xdev->pwin == 0) {
            XEvent ev;
            XWindowEvent(dpy, xdev->win, ExposureMask, &ev);
        }
        // Copies would otherwise produce exposure events, and with the input mask cleared as well,
        // nothing piles up in a queue.
        XSetGraphicsExposures(dpy, xdev->gc, False);
        XSelectInput(dpy, xdev->win, NoEventMask);
    }
    xdev->ht.no_tile = xg_create_pixmap(dpy, xdev->win, 1, 1, (unsigned)x_vinfo(xdev)->depth);
    XSync(dpy, False);
    return 0;
}

// Adds the update state to the plain open, and only after success.
int x_open(qx_device *dev)
{
    const int code = qdev_x_open(dev);
    if (code < 0)
        return code;
    x_update_init(xdev_of(dev));
    return 0;
}

// ------------------------------------------------------------ backing pixmap and buffer

namespace {

// The drawing slots that the page buffer's bbox procedures take over.
void copy_drawing_procs(qx_device_X *xdev, const qx_device_procs *source)
{
    // Copied slot by slot and not as a whole table, so the device keeps its own open, close,
    // output, parameter and colour procedures while drawing is redirected.
    qx_device_procs &p = xdev->procs;
    p.fill_rectangle = source->fill_rectangle;
    p.copy_mono = source->copy_mono;
    p.copy_color = source->copy_color;
    p.copy_alpha = source->copy_alpha;
    p.fill_path = source->fill_path;
    p.stroke_path = source->stroke_path;
    p.fill_mask = source->fill_mask;
    p.fill_trapezoid = source->fill_trapezoid;
    p.fill_parallelogram = source->fill_parallelogram;
    p.fill_triangle = source->fill_triangle;
    p.draw_thin_line = source->draw_thin_line;
    p.strip_tile_rectangle = source->strip_tile_rectangle;
    p.strip_copy_rop = source->strip_copy_rop;
    p.begin_typed_image = source->begin_typed_image;
    p.create_compositor = source->create_compositor;
    p.text_begin = source->text_begin;
}

}  // namespace

// Brings the pixmap, page buffer and drawing procedures in line with the current size, depth and
// MaxBitmap, then paints everything in the background colour. Both opening and parameter changes
// come here, so each part has to cope with being already present; without a display or window it
// does nothing.
void qdev_x_clear_window(qx_device_X *xdev)
{
    Display *dpy = xdev->dpy;
    if (dpy == nullptr || xdev->win == 0)
        return;
    if (!xdev->ghostview) {
        if (!xdev->useBackingPixmap) {
            if (xdev->bpixmap != 0) {
                XFreePixmap(dpy, xdev->bpixmap);
                // dest must not keep the freed pixmap's ID; at 0 it is chosen again further down
                // and becomes the window.
                if (xdev->dest == xdev->bpixmap)
                    xdev->dest = 0;
                xdev->bpixmap = 0;
            }
        } else if (xdev->bpixmap == 0) {
            // X errors arrive late. This first sync delivers older ones to the handler in force,
            // and the sync after the creation makes sure that a failed allocation is reported
            // while x_catch_alloc is still installed.
            XSync(dpy, False);
            x_error_noted = false;
            int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(x_catch_alloc);
            xdev->bpixmap = xg_create_pixmap(dpy, xdev->win, (unsigned)xdev->width,
                                             (unsigned)xdev->height,
                                             (unsigned)x_vinfo(xdev)->depth);
            XSync(dpy, False);
            if (x_error_noted) {
                // Turned off for good, so later clears draw into the window directly instead of
                // trying again; the next open reads the resource afresh.
                xdev->useBackingPixmap = false;
                // Xlib returns an ID even if the server refused the pixmap. Freeing it may raise
                // another error, so the sync must come before the old handler is restored.
                if (xdev->bpixmap != 0) {
                    XFreePixmap(dpy, xdev->bpixmap);
                    XSync(dpy, False);
                }
                xdev->bpixmap = 0;
            }
            XSetErrorHandler(old);
            x_error_noted = false;
        }
    }

    // The page buffer.
    const qx_device_procs *source = &qdev_x_procs;
    bool buffered = false;
    if (xdev->MaxBitmap > 0) {
        auto *mdev = static_cast<qx_device_memory *>(xdev->target);
        // A memory device of another depth has a different pixel layout and cannot be reused, so
        // it is made anew from the prototype for the present depth.
        if (mdev == nullptr || mdev->color_info.depth != xdev->color_info.depth) {
            const qx_device_memory *proto = qdev_mem_device_for_bits(xdev->color_info.depth);
            if (proto != nullptr) {
                // The existing object is initialised again in place and stays the target; only a
                // first use allocates one.
                if (mdev != nullptr) {
                    qx_device_set_target(mdev, nullptr);
                } else {
                    mdev = static_cast<qx_device_memory *>(
                        qm_alloc_struct(xdev->memory, &st_device_memory, "memory device"));
                }
                if (mdev != nullptr) {
                    qm_make_mem_device(mdev, proto, xdev->memory, -1, nullptr);
                    // A zero size cannot equal the page's, so the test below is bound to allocate
                    // the bits.
                    mdev->width = mdev->height = 0;  // no bitmap yet
                    qx_device_set_target(xdev, mdev);
                    xdev->is_buffered = true;
                }
            } else {
                mdev = nullptr;
            }
        }
        if (mdev != nullptr && xdev->target == mdev) {
            bool ok = true;
            if (xdev->buffer_size > (std::uint32_t)std::min<long>(xdev->MaxBitmap, 0xffffffffL)) {
                // A lowered MaxBitmap no longer holds the buffer.
                ok = false;
            } else if (mdev->width != xdev->width || mdev->height != xdev->height ||
                       mdev->base == nullptr) {
                std::uint32_t size = 0;
                mdev->width = xdev->width;
                mdev->height = xdev->height;
                // Both an overflowing size and one above MaxBitmap lead to unbuffered drawing, not
                // to an error.
                if (qdev_mem_data_size(mdev, xdev->width, xdev->height, &size) < 0 ||
                    (long)size > xdev->MaxBitmap) {
                    ok = false;
                } else {
                    qm_memory_t *mem = xdev->memory->non_gc_memory;
                    byte *buf = xdev->buffer != nullptr ? static_cast<byte *>(qm_resize_object(
                                                              mem, xdev->buffer, size, "buffer"))
                                                        : qm_alloc_bytes(mem, size, "buffer");
                    // xdev->buffer is replaced only on success, so after a failure the cleanup
                    // below frees the block it still names.
                    if (buf == nullptr) {
                        ok = false;
                    } else {
                        xdev->buffer = buf;
                        xdev->buffer_size = size;
                        mdev->color_info = xdev->color_info;
                        mdev->HWResolution[0] = xdev->HWResolution[0];
                        mdev->HWResolution[1] = xdev->HWResolution[1];
                        mdev->base = buf;
                        // The bits belong to this device, which resizes and frees them itself, so
                        // the memory device must treat them as borrowed.
                        mdev->foreign_bits = true;
                        mdev->bitmap_memory = nullptr;
                        mdev->line_pointer_memory = nullptr;
                        // Sets up the row pointers, which needs base and the size in place. A
                        // failure sends the page through the unbuffered path below.
                        ok = qdev_mem_open_scan_lines(mdev, xdev->height) >= 0;
                        mdev->is_open = ok;
                    }
                }
            }
            buffered = ok;
        }
        if (buffered) {
            xdev->white = xdev->background;
            xdev->black = xdev->foreground;
            // Every mark counts, white ones too: the window must show erasures.
            xdev->transparent = qx_no_color_index;
            // Drawing now goes through the bounding box procedures, which mark the memory device
            // and report the touched area back through box_procs.
            source = &qm_bbox_device.procs;
        }
    }
    // Undoes whatever an earlier buffered state left behind. base is cleared before the target is
    // dropped, so that the memory device does not keep pointing at the freed block.
    if (!buffered) {
        if (xdev->buffer != nullptr)
            qm_x_free(xdev->memory->non_gc_memory, xdev->buffer, "buffer");
        xdev->buffer = nullptr;
        xdev->buffer_size = 0;
        if (xdev->is_buffered) {
            if (xdev->target != nullptr) {
                static_cast<qx_device_memory *>(xdev->target)->base = nullptr;
                qx_device_set_target(xdev, nullptr);
            }
            xdev->is_buffered = false;
        }
    }
    // The fill_rectangle slot serves as the marker for which set is installed, so an unchanged
    // mode leaves the table alone.
    if (xdev->procs.fill_rectangle != source->fill_rectangle) {
        copy_drawing_procs(xdev, source);
        if (buffered) {
            check_device_separable(xdev);
            qx_device_forward_fill_in_procs(xdev);
            xdev->box_procs = qdev_x_box_procs;
            xdev->box_proc_data = xdev;
        } else {
            // Back to the prototype's table: no slot may forward to the
            // memory device that is gone.
            xdev->procs = qdev_x_procs;
            check_device_separable(xdev);
            qx_device_fill_in_procs(xdev);
        }
    }

    // A previewer's drawable is already in dest and is kept. Otherwise drawing goes to the pixmap
    // if there is one, else to the window.
    if (xdev->dest == 0)
        xdev->dest = xdev->bpixmap != 0 ? xdev->bpixmap : xdev->win;
    // A function or fill style left from earlier drawing would combine with the old contents
    // instead of replacing them.
    x_set_function(xdev, GXcopy);
    x_set_fill_style(xdev, FillSolid);
    XSetForeground(dpy, xdev->gc, xdev->background);
    xg_fill_rectangle(dpy, xdev->dest, xdev->gc, 0, 0, (unsigned)xdev->width,
                      (unsigned)xdev->height);
    if (xdev->bpixmap != 0 && !xdev->ghostview) {
        // As the window's background the pixmap lets the server repaint exposed parts by itself;
        // XClearWindow then shows the cleared page at once.
        XSetWindowBackgroundPixmap(dpy, xdev->win, xdev->bpixmap);
        if (xdev->dest != xdev->bpixmap)
            xg_fill_rectangle(dpy, xdev->bpixmap, xdev->gc, 0, 0, (unsigned)xdev->width,
                              (unsigned)xdev->height);
        XClearWindow(dpy, xdev->win);
    }
    // The buffer must hold the same background as the screen, or the next update would copy stale
    // pixels over the cleared page.
    if (xdev->is_buffered && xdev->target != nullptr)
        xdev->target->procs.fill_rectangle(xdev->target, 0, 0, xdev->width, xdev->height,
                                           xdev->background);
    XSetBackground(dpy, xdev->gc, xdev->background);
    xdev->gcv.back_color = xdev->gcv.fore_color = xdev->background;
    // The page now holds a single colour, so the OR and the AND of its pixels are both that
    // colour.
    xdev->colors_or = xdev->colors_and = xdev->background;
}

// ------------------------------------------------------------ closing

int qdev_x_close(qx_device *dev)
{
    qx_device_X *xdev = xdev_of(dev);
    if (xdev->dpy == nullptr)
        return 0;
    if (xdev->ghostview && xdev->dest != 0 && !x_previewer_gone(xdev))
        qdev_x_send_event(xdev, xdev->DONE);
    // Errors on the previewer's drawables still in flight are taken here.
    XSync(xdev->dpy, False);
    x_unwatch_previewer(xdev);
    qdev_x_free_colors(xdev);
    if (xdev->buffer != nullptr)
        qm_x_free(xdev->memory->non_gc_memory, xdev->buffer, "buffer");
    xdev->buffer = nullptr;
    xdev->buffer_size = 0;
    if (xdev->target != nullptr) {
        // The buffer was freed just above, so the memory device must lose its pointer before it is
        // released.
        static_cast<qx_device_memory *>(xdev->target)->base = nullptr;
        qx_device_set_target(xdev, nullptr);
    }
    xdev->is_buffered = false;
    free_resources(xdev);
    x_free_font_maps(xdev);
    // Fetched before the display is closed, because the Screen structure belongs to the
    // connection.
    Screen *scr = x_screen(xdev);
    if (scr != nullptr && xdev->cmap != DefaultColormapOfScreen(scr))
        XFreeColormap(xdev->dpy, xdev->cmap);
    free_cp(xdev);
    if (xdev->gc != nullptr)
        XFreeGC(xdev->dpy, xdev->gc);
    close_display(xdev);
    // Closing the connection makes the server release the window and pixmaps, so their IDs are
    // only forgotten here.
    xdev->win = xdev->bpixmap = xdev->dest = xdev->mwin = 0;
    xdev->gc = nullptr;
    xdev->cp = {0, nullptr, -1, -1};
    xdev->ht.pixmap = xdev->ht.no_tile = 0;
    xdev->scr = nullptr;
    xdev->ghostview = 0;
    // The next open starts from the prototype's table again.
    xdev->procs = qdev_x_procs;
    qx_device_fill_in_procs(xdev);
    return 0;
}

int x_close(qx_device *dev) { return qdev_x_close(dev); }

// A copied device arrives with the original's pointers and server IDs, which it does not own. All
// are cleared without being freed, so that closing or finalising the copy cannot release what the
// original still uses.
int qdev_x_finish_copydevice(qx_device *dev, const qx_device *from_dev)
{
    (void)from_dev;
    qx_device_X *xdev = xdev_of(dev);
    xdev->regular_fonts = xdev->symbol_fonts = xdev->dingbat_fonts = nullptr;
    xdev->target = nullptr;
    xdev->buffer = nullptr;
    xdev->buffer_size = 0;
    xdev->dpy = nullptr;
    xdev->scr = nullptr;
    xdev->vinfo = nullptr;
    xdev->win = xdev->bpixmap = xdev->dest = 0;
    xdev->gc = nullptr;
    xdev->cp = {0, nullptr, -1, -1};
    xdev->ht.pixmap = xdev->ht.no_tile = 0;
    xdev->is_buffered = false;
    xdev->geometry = xdev->palette = nullptr;
    xdev->regularFonts = xdev->symbolFonts = xdev->dingbatFonts = nullptr;
    xdev->cman = qx_x11_cman{};
    // Should the original be buffered, this slot would hold the bounding box version; with the
    // prototype's back, qdev_x_clear_window sees that the procedures have to be installed.
    xdev->procs.fill_rectangle = qdev_x_procs.fill_rectangle;
    return 0;
}

// A previewer decides orientation and offset itself, so its stored matrix wins; otherwise the
// matrix follows from the current size and resolution.
void x_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    qx_device_X *xdev = xdev_of(dev);
    if (xdev->ghostview)
        *pmat = xdev->initial_matrix;
    else
        qx_default_get_initial_matrix(dev, pmat);
}

qx_device *x_get_page_device(qx_device *dev) { return xdev_of(dev)->IsPageDevice ? dev : nullptr; }

// ------------------------------------------------------------ parameters

int qdev_x_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_X *xdev = xdev_of(dev);
    int code = qx_default_get_params(dev, plist);
    // The first error is the one returned, yet every later parameter is still written.
    auto keep = [&](int c) {
        if (code >= 0 && c < 0)
            code = c;
    };
    keep(param_write_long(plist, "WindowID", &xdev->pwin));
    keep(param_write_bool(plist, ".IsPageDevice", &xdev->IsPageDevice));
    keep(param_write_long(plist, "MaxBitmap", &xdev->MaxBitmap));
    keep(param_write_int(plist, "MaxTempPixmap", &xdev->MaxTempPixmap));
    keep(param_write_int(plist, "MaxTempImage", &xdev->MaxTempImage));
    keep(param_write_int(plist, "MaxBufferedTotal", &xdev->MaxBufferedTotal));
    keep(param_write_int(plist, "MaxBufferedArea", &xdev->MaxBufferedArea));
    keep(param_write_int(plist, "MaxBufferedCount", &xdev->MaxBufferedCount));
    return code;
}

// Works in stages: all values are read into locals and checked, then the defaults are applied,
// then the window is adapted. A read error returns before anything on the device has changed.
int qdev_x_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_X *xdev = xdev_of(dev);
    long pwin = xdev->pwin;
    bool is_page = xdev->IsPageDevice;
    long max_bitmap = xdev->MaxBitmap;
    int mtp = xdev->MaxTempPixmap, mti = xdev->MaxTempImage, mbt = xdev->MaxBufferedTotal;
    int mba = xdev->MaxBufferedArea, mbc = xdev->MaxBufferedCount;
    int ecode = 0;
    // Each failure is signalled against its own key and reading goes on, so one call reports all
    // bad keys; the last code is what is returned.
    auto check = [&](int code, const char *key) {
        if (code < 0) {
            ecode = code;
            param_signal_error(plist, key, code);
        }
    };
    check(param_read_long(plist, "WindowID", &pwin), "WindowID");
    check(param_read_bool(plist, ".IsPageDevice", &is_page), ".IsPageDevice");
    check(param_read_long(plist, "MaxBitmap", &max_bitmap), "MaxBitmap");
    check(param_read_int(plist, "MaxTempPixmap", &mtp), "MaxTempPixmap");
    check(param_read_int(plist, "MaxTempImage", &mti), "MaxTempImage");
    check(param_read_int(plist, "MaxBufferedTotal", &mbt), "MaxBufferedTotal");
    check(param_read_int(plist, "MaxBufferedArea", &mba), "MaxBufferedArea");
    check(param_read_int(plist, "MaxBufferedCount", &mbc), "MaxBufferedCount");
    // The window to draw in is chosen by the command line, never by a job
    // while the restricted mode is locked.
    if (pwin != xdev->pwin && qx_device_names_locked(dev))
        ecode = qx_device_refuse_locked(plist, "WindowID");
    if (ecode < 0)
        return ecode;

    // Kept because the default handler overwrites size, resolution and media, while an open window
    // may accept only part of the change.
    const int old_w = dev->width, old_h = dev->height;
    const float old_res[2] = {dev->HWResolution[0], dev->HWResolution[1]};
    const float old_media[2] = {dev->MediaSize[0], dev->MediaSize[1]};
    const bool was_open = dev->is_open;
    const bool old_is_page = xdev->IsPageDevice;
    // The default handler is shown a closed device when the window stays the same, so that a new
    // size can be handled below by resizing. The real state is put back right after, on failure
    // too.
    if (pwin == xdev->pwin)
        dev->is_open = false;
    xdev->IsPageDevice = is_page;
    int code = qx_default_put_params(dev, plist);
    dev->is_open = was_open;
    if (code < 0) {
        xdev->IsPageDevice = old_is_page;
        return code;
    }
    // The device is closed while it still names the old window; the new ID takes effect at the
    // next open, which adopts that window's size.
    if (pwin != xdev->pwin) {
        if (dev->is_open)
            qm_closedevice(dev);
        xdev->pwin = pwin;
    }
    bool resized = false;
    // The page in a previewer's drawable has a size fixed by the previewer, so requests for
    // another one are dropped without an error.
    if (dev->is_open && xdev->ghostview) {
        dev->width = old_w, dev->height = old_h;
        dev->HWResolution[0] = old_res[0], dev->HWResolution[1] = old_res[1];
        dev->MediaSize[0] = old_media[0], dev->MediaSize[1] = old_media[1];
    } else if (dev->is_open &&
               (dev->width != old_w || dev->height != old_h || dev->HWResolution[0] != old_res[0] ||
                dev->HWResolution[1] != old_res[1])) {
        // An open window keeps its resolution and only its pixel size may follow. At 96 dpi, a
        // request for 2000 pixels in a work area of 1920 gives a width of 1920 and a media width
        // of 1920 / 96 * 72 = 1440 points.
        dev->HWResolution[0] = old_res[0], dev->HWResolution[1] = old_res[1];
        int aw = 0, ah = 0;
        x_get_work_area(xdev, &aw, &ah);
        dev->width = std::min(dev->width, aw);
        dev->height = std::min(dev->height, ah);
        dev->MediaSize[0] = (float)(dev->width / dev->HWResolution[0] * 72);
        dev->MediaSize[1] = (float)(dev->height / dev->HWResolution[1] * 72);
        if (dev->width != old_w || dev->height != old_h) {
            XResizeWindow(xdev->dpy, xdev->win, (unsigned)dev->width, (unsigned)dev->height);
            // The pixmap has the old size. It is dropped here because qdev_x_clear_window creates
            // one only when there is none, and dest is zeroed so that it is chosen again.
            if (xdev->bpixmap != 0) {
                XFreePixmap(xdev->dpy, xdev->bpixmap);
                xdev->bpixmap = 0;
            }
            xdev->dest = 0;
            resized = true;
            const float dw = (float)(dev->width - old_w), dh = (float)(dev->height - old_h);
            qm_matrix &m = xdev->initial_matrix;
            // Keeps the page origin at its edge of the window. For an upright page shrinking from
            // 1000 to 800 rows, dh is -200 and ty goes from 1000 to 800.
            if (m.xy == 0) {
                if (m.xx >= 0)
                    m.ty += dh;
                else
                    m.tx += dw;
            } else if (m.xy < 0) {
                m.tx += dh;
                m.ty += dw;
            }
        }
    }
    xdev->MaxTempPixmap = mtp;
    xdev->MaxTempImage = mti;
    xdev->MaxBufferedTotal = mbt;
    xdev->MaxBufferedArea = mba;
    xdev->MaxBufferedCount = mbc;
    // Only a new size or limit affects the pixmap or buffer, so other changes leave the drawn page
    // intact. On a closed device the limit is just stored and applied by the clear at the next
    // open.
    if (resized || max_bitmap != xdev->MaxBitmap) {
        xdev->MaxBitmap = max_bitmap;
        if (dev->is_open)
            qdev_x_clear_window(xdev);
    }
    return 0;
}

QM_DEVICE(x11, qdev_x11_device, st_device_X);
QM_DEVICE(x11alpha, qdev_x11alpha_device, st_device_X);
