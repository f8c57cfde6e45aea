// Colours of the X11 device: the palette chosen from the visual, standard
// colormaps (published or built from a TrueColor visual's masks), a colour
// cube or gray ramp of its own, and a small cache of dynamically allocated
// colours; pixels map back to RGB through a reverse map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "devices/x11_impl.h"

// Turns RGB into X pixels and back for one device. qdev_x_setup_colors runs first: it settles the
// palette, fills color_info and leaves in cman either a standard colormap, a ramp or neither,
// perhaps with a table for dynamic colours. qdev_x_map_rgb_color then tries black and white, the
// map or ramp, and last the dynamic table, while qdev_x_map_color_rgb goes the other way.
// qdev_x_free_colors gives everything back. The X error handlers share process-wide state with
// this code: this flag, set on BadAlloc, the previous handler and the watched drawables.
bool x_error_noted = false;
// Both handlers below pass on to this one the errors they don't absorb; while it is null, those
// errors are dropped.
int (*x_previous_handler)(Display *, XErrorEvent *) = nullptr;

namespace {

constexpr unsigned long no_pixel = ~0ul;

// Rounds down by counting shifts: 256 gives 8, 5 gives 2, and both 0 and 1 give 0.
int ilog2(unsigned long v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}
// v & (v - 1) clears the lowest set bit, so nothing remains of a power of 2. Zero needs its own
// test, and max + 1 does reach it when max is all ones.
bool is_pow2(unsigned long v) { return v != 0 && (v & (v - 1)) == 0; }

// The quick form of a component: max + 1 and the multiplier powers of 2,
// max between 1 and 63. cv_shift is kept whenever max + 1 is a power of 2,
// since the match masks follow it.
bool set_cmap_values(qx_x11_cmap_values *v, unsigned long max, unsigned long mult)
{
    // The shift that takes a 16-bit value to its level: max 31 gives 16 - 5 = 11, so 0x8700 >> 11
    // is level 16. Zero stands for no such shift.
    v->cv_shift = is_pow2(max + 1) ? 16 - ilog2(max + 1) : 0;
    v->pixel_shift = is_pow2(mult) ? ilog2(mult) : 0;
    if (max < 1 || max > 63 || !is_pow2(max + 1) || !is_pow2(mult))
        return false;
    // Holds the 16-bit value of each level, so that matching needs no division: with max 31, level
    // 16 is 16 * 65535 / 31 = 33825. The limit of 63 on max bounds the index.
    for (unsigned long i = 0; i <= max; ++i)
        v->nearest[i] = (unsigned short)(i * 65535 / max);
    return true;
}

// Installs map by pointer, without copying it. With own set, qdev_x_free_colors frees it, so the
// caller must not.
void set_std_cmap(qx_device_X *xdev, qx_x11_std_cmap *map, bool own)
{
    qx_x11_cman &c = xdev->cman;
    c.std_cmap.map = map;
    c.std_cmap.free_map = own;
    // The three calls stand apart from the && below because each must run even when an earlier one
    // returns false: the match masks read every component's cv_shift.
    const bool r = set_cmap_values(&c.std_cmap.red, map->red_max, map->red_mult);
    const bool g = set_cmap_values(&c.std_cmap.green, map->green_max, map->green_mult);
    const bool b = set_cmap_values(&c.std_cmap.blue, map->blue_max, map->blue_mult);
    // One component without the quick form sends all three through the general arithmetic.
    c.std_cmap.fast = r && g && b;
}

qx_x11_std_cmap *new_std_cmap(qx_device_X *xdev)
{
    return static_cast<qx_x11_std_cmap *>((void *)qm_alloc_bytes(
        xdev->memory->non_gc_memory, sizeof(qx_x11_std_cmap), "x11 std_cmap"));
}

// Looks up a published standard colormap of the device's colormap.
bool get_std_cmap(qx_device_X *xdev, Atom property)
{
    XStandardColormap *maps = nullptr;
    int count = 0;
    bool found = false;
    if (XGetRGBColormaps(xdev->dpy, RootWindowOfScreen(x_screen(xdev)), &maps, &count, property)) {
        for (int i = 0; i < count && !found; ++i) {
            // A pixel value has meaning only within its own colormap, so a map published for
            // another one would give wrong colours.
            if (maps[i].colormap != xdev->cmap)
                continue;
            // The entry is copied into the device's own struct because XFree below releases the
            // whole array.
            qx_x11_std_cmap *m = new_std_cmap(xdev);
            // Leaves the loop rather than the function, so that maps is still freed; found stays
            // false.
            if (m == nullptr)
                break;
            *m = {maps[i].red_max,  maps[i].red_mult,  maps[i].green_max, maps[i].green_mult,
                  maps[i].blue_max, maps[i].blue_mult, maps[i].base_pixel};
            set_std_cmap(xdev, m, true);
            found = true;
        }
        XFree(maps);
    }
    return found;
}

// A standard colormap from the visual's masks (all three from red when gray).
bool alloc_std_cmap(qx_device_X *xdev, bool colored)
{
    const XVisualInfo *vi = x_vinfo(xdev);
    qx_x11_std_cmap *m = new_std_cmap(xdev);
    if (m == nullptr)
        return false;
    // Splits a mask into its lowest set bit, the multiplier, and the largest level: 0xf800 gives
    // 0x800 and 31. An empty mask, which would divide by zero, is taken as a component that fills
    // the whole depth, with multiplier 1.
    auto from_mask = [&](unsigned long mask, unsigned long *pmax, unsigned long *pmult) {
        if (mask == 0) {
            *pmax = (1ul << vi->depth) - 1;
            *pmult = 1;
            return;
        }
        *pmult = mask & (~mask + 1);
        *pmax = mask / *pmult;
    };
    from_mask(vi->red_mask, &m->red_max, &m->red_mult);
    if (colored) {
        from_mask(vi->green_mask, &m->green_max, &m->green_mult);
        from_mask(vi->blue_mask, &m->blue_max, &m->blue_mult);
    } else {
        m->green_max = m->red_max, m->green_mult = m->red_mult;
        m->blue_max = m->red_max, m->blue_mult = m->red_mult;
    }
    m->base_pixel = 0;
    set_std_cmap(xdev, m, true);
    return true;
}

// Frees the array but not the colour cells named in it; callers release those first, while the
// pixels can still be read.
void free_ramp(qx_device_X *xdev)
{
    qx_x11_cman &c = xdev->cman;
    if (c.dither_ramp != nullptr)
        qm_x_free(xdev->memory->non_gc_memory, c.dither_ramp, "x11 dither_colors");
    c.dither_ramp = nullptr;
    c.ramp_size = 0;
}

// Records what a pixel shows for qdev_x_map_color_rgb. Pixels beyond the reverse map are passed
// over; that method finds them by searching the ramp and the dynamic table.
void note_rgb(qx_device_X *xdev, unsigned long pixel, const XColor &xc)
{
    qx_x11_cman &c = xdev->cman;
    if (c.color_to_rgb.values != nullptr && pixel < (unsigned long)c.color_to_rgb.size) {
        qx_x11_rgb_entry &e = c.color_to_rgb.values[pixel];
        e.rgb[0] = xc.red, e.rgb[1] = xc.green, e.rgb[2] = xc.blue;
        e.defined = true;
    }
}

// Allocates a cube (colored) or gray ramp of size levels; false and nothing
// kept when the colormap cannot hold it.
bool setup_cube(qx_device_X *xdev, int size, bool colored)
{
    qx_x11_cman &c = xdev->cman;
    const int entries = colored ? size * size * size : size;
    // Lets one loop serve both shapes. In base size, a multiple of size * size + size + 1 has
    // three equal digits: with size 4 the step is 21, i = 2 gives k = 42, and its digits are 2, 2,
    // 2, a gray.
    const int step = colored ? 1 : size * size + size + 1;
    c.dither_ramp = reinterpret_cast<unsigned long *>(qm_alloc_bytes(
        xdev->memory->non_gc_memory, (uint)(sizeof(unsigned long) * entries), "qdevx setup_cube"));
    if (c.dither_ramp == nullptr)
        return false;
    c.ramp_size = entries;
    // Black and white are the device's own pixels, not cells allocated here, so the loop below and
    // every release of the ramp leave out both ends.
    c.dither_ramp[0] = xdev->foreground;
    c.dither_ramp[entries - 1] = xdev->background;
    for (int i = 1; i < entries - 1; ++i) {
        const int k = i * step;
        XColor xc{};
        // The digits of k in base size are the red, green and blue levels, each spread over 0 to
        // 65535 and cut to the precision of the visual.
        xc.red = (unsigned short)((k / size / size) * 65535 / (size - 1) & c.color_mask[0]);
        xc.green = (unsigned short)((k / size % size) * 65535 / (size - 1) & c.color_mask[1]);
        xc.blue = (unsigned short)((k % size) * 65535 / (size - 1) & c.color_mask[2]);
        xc.flags = DoRed | DoGreen | DoBlue;
        if (!xg_alloc_color(xdev->dpy, xdev->cmap, &xc)) {
            // Entries 1 to i - 1 have been allocated at this point, which makes i - 1 cells. They
            // go back before free_ramp drops the array that names them.
            if (i > 1)
                xg_free_colors(xdev->dpy, xdev->cmap, c.dither_ramp + 1, i - 1, 0);
            free_ramp(xdev);
            return false;
        }
        c.dither_ramp[i] = xc.pixel;
        note_rgb(xdev, xc.pixel, xc);
    }
    return true;
}

// Sets up an empty hash table for colours allocated on demand. num_colors is how many
// representable colours the map or ramp lacks; with none left, or no memory, colors stays null and
// the lookup skips this stage.
void alloc_dynamic_colors(qx_device_X *xdev, long num_colors)
{
    qx_x11_cman &c = xdev->cman;
    if (num_colors <= 0)
        return;
    c.dynamic.colors = reinterpret_cast<qx_x11_dynamic_color **>(
        qm_alloc_bytes(xdev->memory->non_gc_memory, (uint)(sizeof(void *) * c.num_rgb),
                       "x11 cman.dynamic.colors"));
    if (c.dynamic.colors == nullptr)
        return;
    for (int i = 0; i < c.num_rgb; ++i)
        c.dynamic.colors[i] = nullptr;
    c.dynamic.size = c.num_rgb;
    // Brings a 16-bit hash down to a bucket number: 256 buckets give a shift of 8, and so indexes
    // 0 to 255.
    c.dynamic.shift = 16 - ilog2(c.num_rgb);
    c.dynamic.used = 0;
    // Caps what one device takes from a colormap that other clients may share.
    c.dynamic.max_used = (int)std::min(256L, num_colors);
}

// Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to a
// huge value and fail every mask test.
unsigned long abs_diff(unsigned long a, unsigned long b) { return a > b ? a - b : b - a; }

}  // namespace

void qm_x_free(qm_memory_t *mem, void *obj, const char *cname) { qm_free_object(mem, obj, cname); }

namespace {

// Previewer drawables whose errors mean that the previewer went away (Xlib
// error handlers are process-wide, so this is too).
struct watched_drawables {
    Display *dpy;
    XID win, dest;
    // Set by x_catch_free_colors and read through x_previewer_gone; watching the display again
    // clears it.
    bool gone;
};
// Starts out zeroed; a null dpy marks a free slot. There is at most one entry per display.
watched_drawables watched[4];

// The test for a null dpy keeps a free slot from being taken for a match.
watched_drawables *find_watched(Display *dpy)
{
    for (watched_drawables &w : watched)
        if (w.dpy == dpy && dpy != nullptr)
            return &w;
    return nullptr;
}

}  // namespace

// Reuses the display's entry if it has one, else takes the first free slot. With all four in use
// by other displays nothing is recorded, and errors on these drawables go to the previous handler.
void x_watch_previewer(qx_device_X *xdev)
{
    watched_drawables *w = find_watched(xdev->dpy);
    for (watched_drawables &e : watched)
        if (w == nullptr && e.dpy == nullptr)
            w = &e;
    if (w != nullptr)
        *w = {xdev->dpy, xdev->win, xdev->dest, false};
}

void x_unwatch_previewer(qx_device_X *xdev)
{
    if (watched_drawables *w = find_watched(xdev->dpy))
        *w = {nullptr, 0, 0, false};
}

bool x_previewer_gone(qx_device_X *xdev)
{
    const watched_drawables *w = find_watched(xdev->dpy);
    return w != nullptr && w->gone;
}

// An X error handler that drops every error from a FreeColors request, so a refused release does
// no harm. Errors that show a watched window or dest to be gone are noted and dropped too; the
// rest are passed on.
int x_catch_free_colors(Display *dpy, XErrorEvent *err)
{
    if (err->request_code == X_FreeColors)
        return 0;
    if (watched_drawables *w = find_watched(dpy)) {
        // Both the kind of error and the resource must fit: the same error on some other drawable
        // is still reported.
        if ((err->error_code == BadWindow || err->error_code == BadDrawable ||
             err->error_code == BadMatch) &&
            (err->resourceid == w->win || err->resourceid == w->dest)) {
            w->gone = true;
            return 0;
        }
    }
    return x_previous_handler != nullptr ? x_previous_handler(dpy, err) : 0;
}

// An X error handler for requests that may run out of memory in the server. BadAlloc raises
// x_error_noted, and while the flag is up all further errors are swallowed as well, as they may
// follow from the first.
int x_catch_alloc(Display *dpy, XErrorEvent *err)
{
    if (err->error_code == BadAlloc)
        x_error_noted = true;
    if (x_error_noted)
        return 0;
    return x_previous_handler != nullptr ? x_previous_handler(dpy, err) : 0;
}

// Returns 0 or rangecheck. The visual limits the palette first, then the user or the previewer may
// ask for a poorer one; 'C' falls back to 'G' and 'G' to 'M' when the colormap can't supply the
// colours.
int qdev_x_setup_colors(qx_device_X *xdev)
{
    qx_x11_cman &c = xdev->cman;
    const XVisualInfo *vi = x_vinfo(xdev);
    char palette = (vi->c_class == StaticGray || vi->c_class == GrayScale)
                       ? (vi->colormap_size > 2 ? 'G' : 'M')
                       : 'C';
    char want = xdev->palette != nullptr ? xdev->palette[0] : 'C';
    if (xdev->ghostview) {
        Atom colors_atom = XInternAtom(xdev->dpy, "QUILLVIEW_COLORS", False);
        Atom type;
        int format;
        unsigned long nitems, after;
        unsigned char *buf = nullptr;
        // The delete argument is true when dest is set, so the server then drops the property once
        // it has been read to its end.
        if (XGetWindowProperty(xdev->dpy, xdev->win, colors_atom, 0, 256, xdev->dest != 0,
                               XA_STRING, &type, &format, &nitems, &after, &buf) == Success &&
            type == XA_STRING && buf != nullptr) {
            long fore = 0, back = 0;
            // The first word counts by its first letter and the two numbers are pixels: "Gray 0
            // 255" gives 'G', foreground 0 and background 255. Xlib puts a zero byte after the
            // data, so it can be scanned as a string.
            const bool ok =
                std::sscanf(reinterpret_cast<char *>(buf), "%*s %ld %ld", &fore, &back) == 2 &&
                (buf[0] == 'M' || buf[0] == 'G' || buf[0] == 'C');
            // Taken from buf before it is freed, as is ok above.
            want = (char)buf[0];
            XFree(buf);
            if (!ok) {
                emprintf_program_ident(xdev->memory, qm_program_name(), qm_revision_number());
                errprintf(xdev->memory, "Malformed QUILLVIEW_COLOR property.\n");
                qm_return_error(qm_error_rangecheck);
            }
            xdev->foreground = (unsigned long)fore;
            xdev->background = (unsigned long)back;
        } else if (buf != nullptr) {
            XFree(buf);
        }
    } else if (want == 'c' || want == 'g' || want == 'm') {
        want = (char)(want - 'a' + 'A');
    }
    // The poorer palette wins: 'M' > 'G' > 'C'.
    if (want > palette)
        palette = want;

    // The visual's precision sets the masks: 8 bits give 256 levels and 0xff00, so colours that
    // differ only in their low bytes count as equal. A value out of range is replaced by 8.
    const int bits_per_rgb = vi->bits_per_rgb > 0 && vi->bits_per_rgb <= 16 ? vi->bits_per_rgb : 8;
    c.num_rgb = (unsigned short)(1 << bits_per_rgb);
    for (int i = 0; i < 3; ++i)
        c.color_mask[i] = c.match_mask[i] = (unsigned short)~(0xffffu >> bits_per_rgb);
    // These pointers are overwritten, not freed, so anything from an earlier setup must have gone
    // through qdev_x_free_colors first.
    c.std_cmap.map = nullptr;
    c.std_cmap.free_map = false;
    c.dither_ramp = nullptr;
    c.ramp_size = 0;
    c.dynamic.colors = nullptr;
    c.dynamic.size = 0;

    qx_device_color_info &ci = xdev->color_info;
    switch (vi->depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        ci.depth = (std::uint8_t)vi->depth;
        break;
    case 15:
        // 15-bit pixels are stored in 16 bits.
        ci.depth = 16;
        break;
    default:
        emprintf_program_ident(xdev->memory, qm_program_name(), qm_revision_number());
        errprintf(xdev->memory, "Unsupported X visual depth: %d\n", vi->depth);
        qm_return_error(qm_error_rangecheck);
    }

    // One entry per pixel value up to depth 8, and 256 beyond that, where the map covers just the
    // lowest pixels.
    const int rev_size = 1 << std::min<int>(ci.depth, 8);
    c.color_to_rgb.values = reinterpret_cast<qx_x11_rgb_entry *>(
        qm_alloc_bytes(xdev->memory->non_gc_memory, (uint)(sizeof(qx_x11_rgb_entry) * rev_size),
                       "qdevx color_to_rgb"));
    // Without memory the size is 0, so every bounds test against it fails and the code runs on
    // without a reverse map.
    c.color_to_rgb.size = c.color_to_rgb.values != nullptr ? rev_size : 0;
    for (int i = 0; i < c.color_to_rgb.size; ++i)
        c.color_to_rgb.values[i] = {{0, 0, 0}, false};

    const long num_rgb = c.num_rgb;
    switch (palette) {
    case 'C': {
        ci.num_components = ci.max_components = 3;
        ci.gray_index = QX_CINFO_NO_GRAY_INDEX;
        ci.max_gray = ci.max_color = (std::uint32_t)(num_rgb - 1);
        ci.cm_name = "DeviceRGB";
        // The default visual and the others look under different standard properties. If neither
        // yields a map, one can be built for TrueColor, whose masks fix how pixels are made up.
        const bool is_default = vi->visual == DefaultVisualOfScreen(x_screen(xdev));
        if (!get_std_cmap(xdev, is_default ? XA_RGB_DEFAULT_MAP : XA_RGB_BEST_MAP) &&
            vi->c_class == TrueColor)
            alloc_std_cmap(xdev, true);
        if (c.std_cmap.map != nullptr) {
            const qx_x11_std_cmap *m = c.std_cmap.map;
            // Dithering needs the same number of levels in each component, so the coarsest
            // decides: maxima 31, 63 and 31 give 32.
            ci.dither_grays = ci.dither_colors =
                (std::uint32_t)(std::min({m->red_max, m->green_max, m->blue_max}) + 1);
            // With 256 levels in both the visual and the map this comes to 0, and no table is
            // made, since the map already holds every colour.
            alloc_dynamic_colors(xdev, num_rgb * num_rgb * num_rgb - (long)ci.dither_colors *
                                                                         ci.dither_colors *
                                                                         ci.dither_colors);
            break;
        }
        int size = std::min<int>(xdev->maxRGBRamp, (int)num_rgb);
        // Keeps the cube within half of the colormap: 256 cells give the cube root of 128, cut to
        // 5, so 125 cells.
        const int by_map = (int)std::pow(vi->colormap_size * 0.5, 1.0 / 3.0);
        if (by_map < size)
            size = by_map;
        // Tries smaller cubes until one fits. At size 1 no cube is left, and the palette drops to
        // gray.
        while (c.dither_ramp == nullptr && size > 1) {
            ci.dither_grays = ci.dither_colors = (std::uint32_t)size;
            if (!setup_cube(xdev, size, true))
                --size;
        }
        if (c.dither_ramp != nullptr) {
            alloc_dynamic_colors(xdev, num_rgb * num_rgb * num_rgb - (long)size * size * size);
            break;
        }
        palette = 'G';
    }
        [[fallthrough]];
    case 'G': {
        ci.num_components = ci.max_components = 1;
        ci.gray_index = 0;
        ci.max_gray = (std::uint32_t)(num_rgb - 1);
        ci.max_color = 0;
        ci.dither_colors = 0;
        ci.cm_name = "DeviceGray";
        if (!get_std_cmap(xdev, XA_RGB_GRAY_MAP) && vi->c_class == StaticGray)
            alloc_std_cmap(xdev, false);
        if (c.std_cmap.map != nullptr) {
            ci.dither_grays = (std::uint32_t)(c.std_cmap.map->red_max + 1);
            alloc_dynamic_colors(xdev, num_rgb - (long)ci.dither_grays);
            break;
        }
        int size = std::min<int>(xdev->maxGrayRamp, (int)num_rgb);
        // As with the cube, at most half of the colormap is used.
        if (vi->colormap_size / 2 < size)
            size = vi->colormap_size / 2;
        // Halves the ramp on each failure, for example 128, 64, 32, down to 4; two levels would be
        // no better than the 'M' case, which needs no cells.
        while (c.dither_ramp == nullptr && size > 2) {
            ci.dither_grays = (std::uint32_t)size;
            if (!setup_cube(xdev, size, false))
                size /= 2;
        }
        if (c.dither_ramp != nullptr) {
            alloc_dynamic_colors(xdev, num_rgb - size);
            break;
        }
        palette = 'M';
    }
        [[fallthrough]];
    // Needs neither map nor ramp: black and white are matched directly to the foreground and
    // background pixels.
    case 'M':
        ci.num_components = ci.max_components = 1;
        ci.gray_index = 0;
        ci.max_gray = 1;
        ci.max_color = 0;
        ci.dither_grays = 2;
        ci.dither_colors = 0;
        ci.cm_name = "DeviceGray";
        break;
    // Reached by a letter that sorts above the visual's own, such as 'X'. The reverse map is the
    // one thing allocated by then, so it is released here.
    default:
        emprintf_program_ident(xdev->memory, qm_program_name(), qm_revision_number());
        errprintf(xdev->memory, "Unknown palette: %s\n",
                  xdev->palette != nullptr ? xdev->palette : "");
        if (c.color_to_rgb.values != nullptr)
            qm_x_free(xdev->memory->non_gc_memory, c.color_to_rgb.values, "qdevx color_to_rgb");
        c.color_to_rgb.values = nullptr;
        c.color_to_rgb.size = 0;
        qm_return_error(qm_error_rangecheck);
    }
    ci.polarity = QX_CINFO_POLARITY_ADDITIVE;
    ci.separable_and_linear = QX_CINFO_SEP_LIN_UNKNOWN;
    // Colours match at the colormap's precision.
    if (((ci.gray_index == QX_CINFO_NO_GRAY_INDEX || ci.num_components > 1) && ci.max_color > 30) ||
        ci.max_gray > 30) {
        if (c.std_cmap.map != nullptr) {
            // Widens the match to one whole level. With max 31 the mask becomes 0xf800: red 0x8700
            // falls on level 16, which shows 33825, and the difference of 735 now passes, where
            // 0xff00 would have refused it. A cv_shift of 0 leaves the mask as it was.
            c.match_mask[0] &= (unsigned short)(0xffff << c.std_cmap.red.cv_shift);
            c.match_mask[1] &= (unsigned short)(0xffff << c.std_cmap.green.cv_shift);
            c.match_mask[2] &= (unsigned short)(0xffff << c.std_cmap.blue.cv_shift);
        }
    }
    return 0;
}

// Returns a pixel for cv, or qx_no_color_index when no match is close enough and none can be
// allocated. The stages run from cheapest to dearest; the last one may ask the server.
qx_color_index qdev_x_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    qx_device_X *xdev = xdev_of(dev);
    qx_x11_cman &c = xdev->cman;
    const unsigned short r = cv[0], g = cv[1], b = cv[2];
    const unsigned short mr = c.match_mask[0], mg = c.match_mask[1], mb = c.match_mask[2];
    // Anything under the mask's lowest bit is black, and below, anything with all mask bits set is
    // white, whatever pixels these two have.
    if ((r & mr) == 0 && (g & mg) == 0 && (b & mb) == 0)
        return xdev->foreground;
    if ((r & mr) == mr && (g & mg) == mg && (b & mb) == mb)
        return xdev->background;
    const bool colored = xdev->color_info.num_components > 1;
    if (c.std_cmap.map == nullptr && c.dither_ramp != nullptr) {
        if (colored) {
            const unsigned long n = xdev->color_info.dither_colors;
            if (n >= 2) {
                // Picks the level by range, then checks that the colour this level really shows is
                // near enough. With n = 5, 32768 gives level 2, which shows 32767; the difference
                // of 1 vanishes under the mask.
                const unsigned long lr = r * n / 65536, lg = g * n / 65536, lb = b * n / 65536;
                if ((abs_diff(r, lr * 65535 / (n - 1)) & mr) == 0 &&
                    (abs_diff(g, lg * 65535 / (n - 1)) & mg) == 0 &&
                    (abs_diff(b, lb * 65535 / (n - 1)) & mb) == 0) {
                    // The index layout must stay the one setup_cube fills: red is the highest
                    // digit in base n, blue the lowest.
                    const unsigned long i = (lr * n + lg) * n + lb;
                    if (i < (unsigned long)c.ramp_size)
                        return c.dither_ramp[i];
                }
            }
        } else {
            const unsigned long n = xdev->color_info.dither_grays;
            if (n >= 2) {
                const unsigned long lr = r * n / 65536;
                if ((abs_diff(r, lr * 65535 / (n - 1)) & mr) == 0 &&
                    lr < (unsigned long)c.ramp_size)
                    return c.dither_ramp[lr];
            }
        }
    } else if (c.std_cmap.map != nullptr) {
        const qx_x11_std_cmap *m = c.std_cmap.map;
        if (colored) {
            unsigned long lr, lg, lb, vr, vg, vb;
            if (c.std_cmap.fast) {
                lr = r >> c.std_cmap.red.cv_shift, vr = c.std_cmap.red.nearest[lr];
                lg = g >> c.std_cmap.green.cv_shift, vg = c.std_cmap.green.nearest[lg];
                lb = b >> c.std_cmap.blue.cv_shift, vb = c.std_cmap.blue.nearest[lb];
            } else {
                // The same level choice as the shift, for any max: with max 5, 32768 * 6 >> 16 is
                // level 3. A max of 0 is tested before dividing.
                lr = (unsigned long)r * (m->red_max + 1) >> 16,
                vr = m->red_max ? lr * 65535 / m->red_max : 0;
                lg = (unsigned long)g * (m->green_max + 1) >> 16,
                vg = m->green_max ? lg * 65535 / m->green_max : 0;
                lb = (unsigned long)b * (m->blue_max + 1) >> 16,
                vb = m->blue_max ? lb * 65535 / m->blue_max : 0;
            }
            if ((abs_diff(r, vr) & mr) == 0 && (abs_diff(g, vg) & mg) == 0 &&
                (abs_diff(b, vb) & mb) == 0) {
                // Same sum as the line below, with shifts in place of multiplications; fast holds
                // only if all three multipliers are powers of 2.
                if (c.std_cmap.fast)
                    return (lr << c.std_cmap.red.pixel_shift) +
                           (lg << c.std_cmap.green.pixel_shift) +
                           (lb << c.std_cmap.blue.pixel_shift) + m->base_pixel;
                return lr * m->red_mult + lg * m->green_mult + lb * m->blue_mult + m->base_pixel;
            }
        } else {
            const unsigned long lr = (unsigned long)r * (m->red_max + 1) >> 16;
            const unsigned long vr = m->red_max ? lr * 65535 / m->red_max : 0;
            if ((abs_diff(r, vr) & mr) == 0)
                return lr * m->red_mult + m->base_pixel;
        }
    }
    if (c.dynamic.colors != nullptr) {
        // Low bits are dropped before hashing, so that colours the visual can't tell apart share
        // one entry and one cell.
        const unsigned short dr = r & c.color_mask[0], dg = g & c.color_mask[1],
                             db = b & c.color_mask[2];
        const int i = (dr ^ dg ^ db) >> c.dynamic.shift;
        qx_x11_dynamic_color *prev = nullptr;
        for (qx_x11_dynamic_color *p = c.dynamic.colors[i]; p != nullptr; prev = p, p = p->next) {
            if (p->r == dr && p->g == dg && p->b == db) {
                // Moves a hit to the front of its chain, because the same colours tend to be asked
                // for again. Without prev it is there already.
                if (prev != nullptr) {
                    prev->next = p->next;
                    p->next = c.dynamic.colors[i];
                    c.dynamic.colors[i] = p;
                }
                // An entry that isn't defined records a colour the server refused, which spares
                // asking again.
                return p->defined ? p->pixel : qx_no_color_index;
            }
        }
        // used counts refused colours as well, so the table stays bounded even when the colormap
        // is full. Colours already in it are still found above.
        if (c.dynamic.used > c.dynamic.max_used)
            return qx_no_color_index;
        auto *e = reinterpret_cast<qx_x11_dynamic_color *>(qm_alloc_bytes(
            xdev->memory->non_gc_memory, sizeof(qx_x11_dynamic_color), "x11_dynamic_color"));
        if (e == nullptr)
            return qx_no_color_index;
        // Linked in before the allocation is tried, so that a refusal stays on record too.
        e->r = dr, e->g = dg, e->b = db;
        e->next = c.dynamic.colors[i];
        c.dynamic.colors[i] = e;
        c.dynamic.used++;
        XColor xc{};
        xc.red = dr, xc.green = dg, xc.blue = db;
        xc.flags = DoRed | DoGreen | DoBlue;
        if (xg_alloc_color(xdev->dpy, xdev->cmap, &xc)) {
            e->pixel = xc.pixel;
            e->defined = true;
            // Stores the components xc holds after the call, while the entry keeps the masked ones
            // that later lookups compare with.
            note_rgb(xdev, xc.pixel, xc);
            return xc.pixel;
        }
        e->defined = false;
        return qx_no_color_index;
    }
    return qx_no_color_index;
}

// Fills prgb and returns 0, or returns -1 for a pixel it can't explain. Foreground and background
// come first because they count as black and white here, whatever the colormap says.
int qdev_x_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value prgb[3])
{
    qx_device_X *xdev = xdev_of(dev);
    const qx_x11_cman &c = xdev->cman;
    const unsigned long pixel = (unsigned long)color;
    if (pixel == xdev->foreground) {
        prgb[0] = prgb[1] = prgb[2] = 0;
        return 0;
    }
    if (pixel == xdev->background) {
        prgb[0] = prgb[1] = prgb[2] = 65535;
        return 0;
    }
    const bool in_rev = pixel < (unsigned long)c.color_to_rgb.size;
    if (in_rev && c.color_to_rgb.values[pixel].defined) {
        for (int i = 0; i < 3; ++i)
            prgb[i] = c.color_to_rgb.values[pixel].rgb[i];
        return 0;
    }
    if (c.std_cmap.map != nullptr && pixel >= c.std_cmap.map->base_pixel) {
        const qx_x11_std_cmap *m = c.std_cmap.map;
        // Undoes the sum made when mapping: with maxima 31, 63, 31 and multipliers 2048, 32, 1,
        // pixel 0x8410 gives levels 16, 32 and 16. Adding these up again must give h, or the pixel
        // isn't one of the map's.
        const unsigned long h = pixel - m->base_pixel;
        const unsigned long r = (h / m->red_mult) % (m->red_max + 1);
        const unsigned long g = (h / m->green_mult) % (m->green_max + 1);
        const unsigned long b = (h / m->blue_mult) % (m->blue_max + 1);
        if (xdev->color_info.num_components == 1) {
            if (r * m->red_mult == h) {
                prgb[0] = prgb[1] = prgb[2] =
                    (qx_color_value)(m->red_max ? r * 65535 / m->red_max : 0);
                return 0;
            }
        } else if (r * m->red_mult + g * m->green_mult + b * m->blue_mult == h) {
            prgb[0] = (qx_color_value)(m->red_max ? r * 65535 / m->red_max : 0);
            prgb[1] = (qx_color_value)(m->green_max ? g * 65535 / m->green_max : 0);
            prgb[2] = (qx_color_value)(m->blue_max ? b * 65535 / m->blue_max : 0);
            return 0;
        }
    }
    // note_rgb has recorded the ramp and dynamic colours that lie within the reverse map, so
    // searching for an undefined one there would be in vain.
    if (in_rev)
        return -1;
    if (c.dither_ramp != nullptr) {
        for (int i = 0; i < c.ramp_size; ++i) {
            if (c.dither_ramp[i] != pixel)
                continue;
            if (xdev->color_info.num_components > 1) {
                const int size = (int)xdev->color_info.dither_colors;
                // Takes the cube index apart again: with size 5, entry 38 has levels 1, 2 and 3,
                // which give 16383, 32767 and 49151.
                prgb[0] = (qx_color_value)((i / size / size) * 65535 / (size - 1));
                prgb[1] = (qx_color_value)((i / size % size) * 65535 / (size - 1));
                prgb[2] = (qx_color_value)((i % size) * 65535 / (size - 1));
            } else {
                prgb[0] = prgb[1] = prgb[2] = (qx_color_value)(i * 65535 / (c.ramp_size - 1));
            }
            return 0;
        }
    }
    if (c.dynamic.colors != nullptr) {
        for (int i = c.dynamic.size - 1; i >= 0; --i)
            for (const qx_x11_dynamic_color *p = c.dynamic.colors[i]; p != nullptr; p = p->next)
                if (p->defined && p->pixel == pixel) {
                    // Gives the masked components that were asked for; the entry holds no others.
                    prgb[0] = p->r, prgb[1] = p->g, prgb[2] = p->b;
                    return 0;
                }
    }
    return -1;
}

// Releases the cells and entries but keeps the bucket array, so new colours can be allocated right
// after.
void qdev_x_free_dynamic_colors(qx_device_X *xdev)
{
    qx_x11_cman &c = xdev->cman;
    if (c.dynamic.colors == nullptr)
        return;
    for (int i = 0; i < c.dynamic.size; ++i) {
        qx_x11_dynamic_color *p = c.dynamic.colors[i];
        while (p != nullptr) {
            // Read before p is freed.
            qx_x11_dynamic_color *next = p->next;
            if (p->defined) {
                // Refused entries never had a cell, so there is nothing to release for them.
                xg_free_colors(xdev->dpy, xdev->cmap, &p->pixel, 1, 0);
                // The server may give the cell to another colour, so the reverse map must no
                // longer answer for it.
                if (p->pixel < (unsigned long)c.color_to_rgb.size)
                    c.color_to_rgb.values[p->pixel].defined = false;
            }
            qm_x_free(xdev->memory->non_gc_memory, p, "x11_dynamic_color");
            p = next;
        }
        c.dynamic.colors[i] = nullptr;
    }
    c.dynamic.used = 0;
}

// Leaves the pointers null and the sizes 0, so a second call finds nothing to free and setup can
// run again.
void qdev_x_free_colors(qx_device_X *xdev)
{
    qx_x11_cman &c = xdev->cman;
    qm_memory_t *mem = xdev->memory->non_gc_memory;
    if (c.std_cmap.free_map && c.std_cmap.map != nullptr)
        qm_x_free(mem, c.std_cmap.map, "x11 std_cmap");
    c.std_cmap.map = nullptr;
    c.std_cmap.free_map = false;
    if (c.dither_ramp != nullptr) {
        // The ends are the foreground and background pixels, which the ramp doesn't own; a ramp of
        // two has no cells between them.
        if (c.ramp_size > 2)
            xg_free_colors(xdev->dpy, xdev->cmap, c.dither_ramp + 1, c.ramp_size - 2, 0);
        free_ramp(xdev);
    }
    // Must come before the bucket array and the reverse map are freed, as it walks the one and
    // updates the other.
    qdev_x_free_dynamic_colors(xdev);
    if (c.dynamic.colors != nullptr)
        qm_x_free(mem, c.dynamic.colors, "x11 cman.dynamic.colors");
    c.dynamic.colors = nullptr;
    c.dynamic.size = 0;
    if (c.color_to_rgb.values != nullptr)
        qm_x_free(mem, c.color_to_rgb.values, "qdevx color_to_rgb");
    c.color_to_rgb.values = nullptr;
    c.color_to_rgb.size = 0;
}
