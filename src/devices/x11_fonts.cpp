// Server fonts of the X11 device: the maps from PostScript font names to X
// font names, choosing a server font of the right pixel size, character
// codes and metrics, and drawing characters with batched XDrawText runs
// (or, on any other target, through a 1-bit bitmap passed on as a mask).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "devices/x11_impl.h"
#include "font/char_cache.h"

// One entry of a font map.
struct qx_x11_font_map {
    // Key that find_map compares with the requested font name by exact length and bytes, so case
    // matters.
    char *ps_name;
    char *x11_name;  // the X name up to the pixel-size field, its '-' left out
    // Name lists from XListFonts, one for each encoding, filled by find_x_font on first use and
    // held until x_free_font_maps. A list stays null when the server has no match, so it is the
    // count, not the pointer, that tells whether the server was asked.
    char **std_names;
    int std_count;  // -1 until listed
    char **iso_names;
    int iso_count;
    qx_x11_font_map *next;
};

// The external font record.
struct x_xfont {
    // The record is handed out by a plain cast to qx_xfont, so its beginning must match that type.
    const qx_xfont_procs *procs;
    // The one pointer here that the collector follows. The Xlib pointers below are not collected
    // memory, and x_release has to free the font explicitly.
    qx_device *xdev;
    Display *dpy;  // the connection the font was loaded on
    XFontStruct *font;
    // The encoding of the loaded font, which can differ from the one asked for. x_char_xglyph
    // compares the two to decide whether a code needs converting.
    int encoding_index;  // 0 Adobe-fontspecific, 1 ISO8859-1
    int My;              // -1 mirrored, 1 not
    int angle;           // 0, 90, 180, 270
};

namespace {

// Reports the device as pointer 0 and ends the enumeration with null at any other index. A further
// collected pointer in x_xfont would need an index here and a line in x_xfont_reloc_ptrs.
qm_ptr_type_t x_xfont_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    if (index != 0)
        return nullptr;
    pep->ptr = qx_device_enum_ptr(static_cast<const x_xfont *>(obj)->xdev);
    pep->size = 0;
    return &ptr_struct_procs;
}
// The collector may move the device, so the stored address is replaced by the new one.
void x_xfont_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *xf = static_cast<x_xfont *>(obj);
    xf->xdev = qx_device_reloc_ptr(xf->xdev, gcst);
}
const qm_memory_struct_type_t st_x_xfont = {
    sizeof(x_xfont),   "x_xfont",          nullptr, nullptr,
    x_xfont_enum_ptrs, x_xfont_reloc_ptrs, nullptr, nullptr};

// ------------------------------------------------------------ encodings

struct encoding_maps {
    // In both tables 0 means that the code has no counterpart. The tables are not exact inverses:
    // ISO 152 and 168 both give 200, while 200 gives back 168.
    byte iso_to_std[256];
    byte std_to_iso[256];
    constexpr encoding_maps() : iso_to_std{}, std_to_iso{}
    {
        // Printable ASCII maps to itself first; the pairs further down overwrite some of these
        // entries, so they must come later.
        for (int c = 32; c <= 126; ++c)
            iso_to_std[c] = std_to_iso[c] = (byte)c;
        // ISO 45 gets no counterpart. The pairs below tie standard 45 to ISO 173 instead, in both
        // directions.
        iso_to_std[45] = 0;
        for (int c : {161, 162, 163, 165, 167, 171, 182, 187, 191})
            iso_to_std[c] = std_to_iso[c] = (byte)c;
        // Each pair is {ISO code, standard code}: {198, 225} turns ISO 198 into standard 225.
        const int i2s[][2] = {{144, 245}, {145, 193}, {146, 194}, {147, 195}, {148, 196},
                              {149, 197}, {150, 198}, {151, 199}, {152, 200}, {154, 202},
                              {155, 203}, {157, 205}, {158, 206}, {159, 207}, {160, 32},
                              {164, 168}, {168, 200}, {170, 227}, {173, 45},  {175, 197},
                              {180, 194}, {183, 180}, {184, 203}, {186, 235}, {198, 225},
                              {216, 233}, {223, 251}, {230, 241}, {248, 249}};
        for (const auto &p : i2s)
            iso_to_std[p[0]] = (byte)p[1];
        // The pairs here run the other way, {standard code, ISO code}. Where several ISO codes
        // share a standard code, this list settles which one comes back: 203 gives 184, not 155.
        const int s2i[][2] = {{45, 173},  {168, 164}, {180, 183}, {193, 145}, {194, 180},
                              {195, 147}, {196, 148}, {197, 175}, {198, 150}, {199, 151},
                              {200, 168}, {202, 154}, {203, 184}, {205, 157}, {206, 158},
                              {207, 159}, {225, 198}, {227, 170}, {233, 216}, {235, 186},
                              {241, 230}, {245, 144}, {249, 248}, {251, 223}};
        for (const auto &p : s2i)
            std_to_iso[p[0]] = (byte)p[1];
    }
};
// Built at compile time, so the tables are ready before any run-time initializer could read them.
constexpr encoding_maps maps;

}  // namespace

const byte *const qm_map_iso_to_std = maps.iso_to_std;
const byte *const qm_map_std_to_iso = maps.std_to_iso;

// ------------------------------------------------------------ font maps

namespace {

// Copies n characters and adds the terminator, since the source is a slice of the resource text.
// Returns null when memory runs out; the caller owns the copy.
char *copy_n(qm_memory_t *mem, const char *s, std::size_t n, const char *cname)
{
    char *p = reinterpret_cast<char *>(qm_alloc_bytes(mem, (uint)(n + 1), cname));
    if (p != nullptr) {
        std::memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

}  // namespace

// Parses one entry a line, a PostScript name, a colon or blanks, then an X font name, and pushes
// each good entry on the front of *pmaps. A later line for the same PostScript name is therefore
// found first. Malformed lines and failed allocations drop that entry and the scan goes on.
void scan_font_resource(const char *resource, qx_x11_font_map **pmaps, qm_memory_t *mem)
{
    if (resource == nullptr)
        return;
    const char *p = resource;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        // A colon where a name should start ends the whole scan, not just this line.
        if (*p == '\0' || *p == ':')
            return;
        const char *ps = p;
        while (*p && *p != '\t' && *p != '\n' && *p != ':' && *p != ' ')
            ++p;
        const std::size_t ps_len = (std::size_t)(p - ps);
        while (*p == ' ' || *p == '\t' || *p == ':')
            ++p;
        // A name with nothing after it is dropped. The next round skips the newline or returns at
        // the end of the text.
        if (*p == '\n' || *p == '\0')
            continue;
        const char *xn = p;
        int dashes = 0;
        while (*p && *p != '\n') {
            // The seventh dash precedes the pixel size in an X font name. From
            // "-adobe-helvetica-medium-r-normal--12-..." the part kept is
            // "-adobe-helvetica-medium-r-normal-", and find_x_font adds the dash again.
            if (*p == '-' && ++dashes == 7)
                break;
            ++p;
        }
        const std::size_t x_len = (std::size_t)(p - xn);
        // The rest of the line, size and encoding included, is ignored.
        while (*p && *p != '\n')
            ++p;
        if (dashes < 7)
            continue;
        auto *entry = reinterpret_cast<qx_x11_font_map *>(
            qm_alloc_bytes(mem, sizeof(qx_x11_font_map), "scan_font_resource(font)"));
        if (entry == nullptr)
            continue;
        entry->ps_name = copy_n(mem, ps, ps_len, "scan_font_resource(ps_name)");
        entry->x11_name = copy_n(mem, xn, x_len, "scan_font_resource(x11_name)");
        // Either copy may have failed, so free whichever exists along with the entry.
        if (entry->ps_name == nullptr || entry->x11_name == nullptr) {
            if (entry->ps_name != nullptr)
                qm_free_object(mem, entry->ps_name, "scan_font_resource(ps_name)");
            if (entry->x11_name != nullptr)
                qm_free_object(mem, entry->x11_name, "scan_font_resource(x11_name)");
            qm_free_object(mem, entry, "scan_font_resource(font)");
            continue;
        }
        entry->std_names = entry->iso_names = nullptr;
        // -1 makes find_x_font ask the server on first use; 0 would mean that it had asked and
        // found nothing.
        entry->std_count = entry->iso_count = -1;
        entry->next = *pmaps;
        *pmaps = entry;
    }
}

// Empties the three lists, leaving their heads null, so a second call finds nothing to do and
// x_setup_font_maps can fill them again. The memory must be the same non_gc_memory that the
// entries came from.
void x_free_font_maps(qx_device_X *xdev)
{
    qm_memory_t *mem = xdev->memory->non_gc_memory;
    for (qx_x11_font_map **pm : {&xdev->regular_fonts, &xdev->symbol_fonts, &xdev->dingbat_fonts}) {
        while (qx_x11_font_map *m = *pm) {
            *pm = m->next;
            // Xlib allocated the name lists, so they go back through XFreeFontNames and not
            // through the device's allocator.
            if (m->std_names != nullptr)
                XFreeFontNames(m->std_names);
            if (m->iso_names != nullptr)
                XFreeFontNames(m->iso_names);
            qm_free_object(mem, m->ps_name, "scan_font_resource(ps_name)");
            qm_free_object(mem, m->x11_name, "scan_font_resource(x11_name)");
            qm_free_object(mem, m, "scan_font_resource(font)");
        }
    }
}

// ------------------------------------------------------------ choosing a font

namespace {

// The name comes with a length and need not be terminated, hence the length test before memcmp.
// Returns the first match in the list, or null.
const qx_x11_font_map *find_map(const qx_x11_font_map *m, const byte *name, uint len)
{
    for (; m != nullptr; m = m->next)
        if (std::strlen(m->ps_name) == len && std::memcmp(m->ps_name, name, len) == 0)
            return m;
    return nullptr;
}

// A server font name of the entry for the encoding at height h; false when none.
bool find_x_font(qx_device_X *xdev, char *out, std::size_t out_size, qx_x11_font_map *m,
                 const char *encoding, bool iso, int h)
{
    // Each encoding has its own cached list, so select the pair of fields that belongs to it.
    char ***pnames = iso ? &m->iso_names : &m->std_names;
    int *pcount = iso ? &m->iso_count : &m->std_count;
    // XListFonts waits for the server's reply, so it runs once for each entry and encoding. An
    // empty result is stored as 0 and is not asked for again.
    if (*pcount < 0) {
        char pattern[256];
        // The six wildcards stand for the fields from pixel size to average width; the encoding
        // supplies the last two fields. At most 32 names are requested.
        std::snprintf(pattern, sizeof pattern, "%s-*-*-*-*-*-*-%s", m->x11_name, encoding);
        int n = 0;
        *pnames = XListFonts(xdev->dpy, pattern, 32, &n);
        *pcount = *pnames != nullptr ? n : 0;
    }
    const std::size_t plen = std::strlen(m->x11_name);
    bool scalable = false;
    for (int i = 0; i < *pcount; ++i) {
        const char *name = (*pnames)[i];
        // A name must reach past the prefix and its dash before the size field can be read at that
        // offset.
        if (std::strlen(name) <= plen + 1)
            continue;
        const char *field = name + plen + 1;
        int size = 0;
        const char *q = field;
        while (*q >= '0' && *q <= '9')
            size = size * 10 + (*q++ - '0');
        // A size of 0, or a field that is not a plain number, marks a scalable font. The loop goes
        // on, because a bitmap font of exactly the right size is preferred.
        if (q == field || *q != '-' || size == 0) {
            scalable = true;
            continue;
        }
        if (size == h) {
            std::snprintf(out, out_size, "%s", name);
            return true;
        }
    }
    // The size is filled in and the point size, resolutions and average width stay 0 for the
    // server to work out. x_lookup_font recognizes a scalable font by the "-0-0-0-*-0-" in this
    // name, so the two formats must change together.
    if (scalable && xdev->useScalableFonts) {
        std::snprintf(out, out_size, "%s-%d-0-0-0-*-0-%s", m->x11_name, h, encoding);
        return true;
    }
    return false;
}

// Size in pixels of a 1000-unit em, sign dropped: 0.012 gives 12, and -0.0126 gives 13.
int round_size(double v) { return (int)(std::fabs(v) * 1000 + 0.5); }

qx_xfont *x_lookup_font(qx_device *dev, const byte *fname, uint len, int encoding_index,
                        const qm_uid *puid, const qm_matrix *pmat, qm_memory_t *mem);
qm_glyph x_char_xglyph(qx_xfont *xf, qm_char chr, int encoding_index, qm_glyph glyph,
                       const qm_const_string *glyph_name);
int x_char_metrics(qx_xfont *xf, qm_glyph xg, int wmode, qm_point *pwidth, qm_int_rect *pbbox);
int x_render_char(qx_xfont *xf, qm_glyph xg, qx_device *target, int x, int y, qx_color_index color,
                  int required);
int x_release(qx_xfont *xf, qm_memory_t *mem);

const qx_xfont_procs x_xfont_procs = {x_lookup_font, x_char_xglyph, x_char_metrics, x_render_char,
                                      x_release};

x_xfont *xf_of(qx_xfont *xf) { return reinterpret_cast<x_xfont *>(xf); }

// Finds a map entry, then a server font of the right height, and wraps the loaded font in an
// x_xfont. Returns null whenever the server cannot supply a suitable font; no error is raised. The
// record belongs to the caller, who gives it up through x_release.
qx_xfont *x_lookup_font(qx_device *dev, const byte *fname, uint len, int encoding_index,
                        const qm_uid *puid, const qm_matrix *pmat, qm_memory_t *mem)
{
    (void)puid;
    qx_device_X *xdev = xdev_of(dev);
    if (!xdev->useExternalFonts || xdev->dpy == nullptr || pmat == nullptr)
        return nullptr;
    int w, h, angle;
    bool mirrored;
    // Only multiples of 90 degrees are handled. Here the baseline is horizontal; in the next
    // branch it is vertical, and skewed matrices are refused.
    if (pmat->xy == 0 && pmat->yx == 0) {
        w = round_size(pmat->xx);
        h = round_size(pmat->yy);
        angle = pmat->xx > 0 ? 0 : 180;
        // Device y grows downward, so an unmirrored font has xx and yy of opposite sign: xx 0.012
        // with yy -0.012 gives 12 by 12 pixels, angle 0, not mirrored.
        mirrored = (pmat->xx > 0) == (pmat->yy > 0);
    } else if (pmat->xx == 0 && pmat->yy == 0) {
        w = round_size(pmat->xy);
        h = round_size(pmat->yx);
        // The angle follows the glyph's up direction, yx, not its baseline. With yx negative, xy
        // is negative too unless the font is mirrored, which is why x_char_metrics needs My for
        // vertical advances.
        angle = pmat->yx < 0 ? 90 : 270;
        mirrored = (pmat->yx > 0) != (pmat->xy > 0);
    } else {
        return nullptr;
    }
    // Both sizes must lie within 6 to 35 pixels, ends included.
    if (w < 6 || w > 35 || h < 6 || h > 35)
        return nullptr;
    if (!xdev->useFontExtensions && (angle != 0 || mirrored))
        return nullptr;
    qx_x11_font_map *map = nullptr;
    // Server encodings to try, in order of preference; result is the index stored in the font
    // record.
    struct {
        const char *name;
        bool iso;
        int result;
    } tries[2] = {};
    int ntries = 0;
    switch (encoding_index) {
    case 0:
        // Encodings 0 and 1 share the regular map and differ in which server encoding comes first.
        // The second try is usable because x_char_xglyph converts codes between them.
        map = const_cast<qx_x11_font_map *>(find_map(xdev->regular_fonts, fname, len));
        tries[0] = {"Adobe-fontspecific", false, 0};
        tries[1] = {"ISO8859-1", true, 1};
        ntries = 2;
        break;
    case 1:
        map = const_cast<qx_x11_font_map *>(find_map(xdev->regular_fonts, fname, len));
        tries[0] = {"ISO8859-1", true, 1};
        tries[1] = {"Adobe-fontspecific", false, 0};
        ntries = 2;
        break;
    case 2:
    case 3:
        map = const_cast<qx_x11_font_map *>(
            find_map(encoding_index == 2 ? xdev->symbol_fonts : xdev->dingbat_fonts, fname, len));
        // Symbol and dingbat codes have no conversion table, so there is no second encoding to
        // fall back on.
        tries[0] = {"Adobe-fontspecific", false, 0};
        ntries = 1;
        break;
    default:
        return nullptr;
    }
    if (map == nullptr)
        return nullptr;
    char x11name[512];
    int result_encoding = -1;
    for (int i = 0; i < ntries && result_encoding < 0; ++i) {
        if (!find_x_font(xdev, x11name, sizeof x11name, map, tries[i].name, tries[i].iso, h))
            continue;
        if (w != h || angle != 0 || mirrored) {
            // Only a scalable font draws anamorphic, rotated or mirrored glyphs.
            if (!xdev->useScalableFonts || std::strstr(x11name, "-0-0-0-*-0-") == nullptr)
                continue;
            // Rewrites the name with angle and width. For 90 degrees at 12 by 10 pixels, w being
            // 10, the part after the map's name is "+5760-12+10-0-0-0-*-0-" and the encoding, with
            // "+My" in front when mirrored.
            std::snprintf(x11name, sizeof x11name, "%s%s+%d-%d+%d-0-0-0-*-0-%s", map->x11_name,
                          mirrored ? "+My" : "", angle * 64, h, w, tries[i].name);
        }
        result_encoding = tries[i].result;
    }
    if (result_encoding < 0)
        return nullptr;
    XFontStruct *font = XLoadQueryFont(xdev->dpy, x11name);
    if (font == nullptr)
        return nullptr;
    // Character codes here are single bytes and index per_char directly, so fonts with two-byte
    // rows are refused.
    if (font->min_byte1 != 0 || font->max_byte1 != 0) {
        XFreeFont(xdev->dpy, font);
        return nullptr;
    }
    auto *xf = static_cast<x_xfont *>(qm_alloc_struct(mem, &st_x_xfont, "x_lookup_font"));
    // From the load on, every failing exit has to free the server font, as no record owns it yet.
    if (xf == nullptr) {
        XFreeFont(xdev->dpy, font);
        return nullptr;
    }
    xf->procs = &x_xfont_procs;
    xf->xdev = dev;
    // Remembered so that drawing and release can tell whether the device still uses the connection
    // that the font id belongs to.
    xf->dpy = xdev->dpy;
    xf->font = font;
    xf->encoding_index = result_encoding;
    xf->My = mirrored ? -1 : 1;
    xf->angle = angle;
    if (xdev->logExternalFonts) {
        errprintf(xdev->memory, "Using %s\n  for %.*s at %g pixels.\n", x11name, (int)len,
                  reinterpret_cast<const char *>(fname), (double)h);
        errflush(xdev->memory);
    }
    return reinterpret_cast<qx_xfont *>(xf);
}

// ------------------------------------------------------------ characters

qm_glyph x_char_xglyph(qx_xfont *pxf, qm_char chr, int encoding_index, qm_glyph glyph,
                       const qm_const_string *glyph_name)
{
    (void)glyph;
    (void)glyph_name;
    // The glyph returned is the character code in the server font's own encoding; qx_no_xglyph
    // tells the caller that this font cannot supply the character.
    const x_xfont *xf = xf_of(pxf);
    if (chr == qm_no_char)
        return qx_no_xglyph;
    qm_char code = chr;
    // Symbol and dingbat fonts are font-specific for their own encodings.
    const bool same = encoding_index == xf->encoding_index ||
                      (xf->encoding_index == 0 && encoding_index >= 2);
    if (!same) {
        // The tables have 256 entries, so larger codes must be turned away before indexing.
        if (code > 255)
            return qx_no_xglyph;
        if (encoding_index == 1 && xf->encoding_index == 0)
            code = qm_map_iso_to_std[code];
        else if (encoding_index == 0 && xf->encoding_index == 1)
            code = qm_map_std_to_iso[code];
        else
            return qx_no_xglyph;
        // Zero is the tables' mark for no counterpart, not a character to draw.
        if (code == 0)
            return qx_no_xglyph;
    }
    const XFontStruct *f = xf->font;
    if (code < f->min_char_or_byte2 || code > f->max_char_or_byte2)
        return qx_no_xglyph;
    // A null per_char means that all characters share the same metrics, so every code in range
    // counts as present. Otherwise an all-zero box counts as absent, whatever the advance width.
    if (f->per_char != nullptr) {
        const XCharStruct &cs = f->per_char[code - f->min_char_or_byte2];
        if (cs.lbearing == 0 && cs.rbearing == 0 && cs.ascent == 0 && cs.descent == 0)
            return qx_no_xglyph;
    }
    return code;
}

// Falls back to the font's maximum bounds when there are no individual metrics or the glyph is out
// of range, so per_char is never read outside its array.
const XCharStruct &char_struct(const XFontStruct *f, qm_glyph xg)
{
    if (f->per_char == nullptr || xg < f->min_char_or_byte2 || xg > f->max_char_or_byte2)
        return f->max_bounds;
    return f->per_char[xg - f->min_char_or_byte2];
}

// Gives the advance and the box relative to the character origin, in device pixels. Vertical
// writing is refused before anything is stored.
int x_char_metrics(qx_xfont *pxf, qm_glyph xg, int wmode, qm_point *pwidth, qm_int_rect *pbbox)
{
    const x_xfont *xf = xf_of(pxf);
    if (wmode != 0)
        qm_return_error(qm_error_undefined);
    const XCharStruct &cs = char_struct(xf->font, xg);
    pbbox->p.x = cs.lbearing;
    // X counts ascent upward while device y grows downward. Bearings 1 and 7 with ascent 9 and
    // descent 2 give the box (1, -9) to (7, 2), 6 by 11 pixels.
    pbbox->p.y = -cs.ascent;
    pbbox->q.x = cs.rbearing;
    pbbox->q.y = cs.descent;
    switch (xf->angle) {
    case 0:
        *pwidth = {(double)cs.width, 0};
        break;
    case 180:
        *pwidth = {-(double)cs.width, 0};
        break;
    // At 90 degrees the text runs up the page, so y falls; mirroring reverses that through My.
    case 90:
        *pwidth = {0, -(double)cs.width * xf->My};
        break;
    default:
        *pwidth = {0, (double)cs.width * xf->My};
        break;
    }
    return 0;
}

// Drawing straight to the window device adds the character to the pending batch, and do_flush_text
// sends it later. For another target, or a buffered device, nothing is drawn and -1 is returned
// unless required is set; then the glyph travels through a bitmap.
int x_render_char(qx_xfont *pxf, qm_glyph xg, qx_device *target, int x, int y, qx_color_index color,
                  int required)
{
    x_xfont *xf = xf_of(pxf);
    qx_device_X *xdev = xdev_of(xf->xdev);
    // A font of an earlier connection cannot be drawn with.
    if (xdev->dpy != xf->dpy)
        return required ? qm_error_here(qm_error_ioerror) : -1;
    if (!x_can_draw(xdev))
        qm_return_error(qm_error_ioerror);
    qm_point wxy;
    qm_int_rect bbox;
    int code = x_char_metrics(pxf, xg, 0, &wxy, &bbox);
    if (code < 0)
        return code;
    if (target == xf->xdev && !xdev->is_buffered) {
        auto &t = xdev->text;
        const unsigned long pixel = (unsigned long)color;
        const Font fid = xf->font->fid;
        // A full batch goes out first, so the writes to items and chars below stay within their
        // arrays.
        if (t.item_count == QX_X11_TEXT_ITEMS || t.char_count == QX_X11_TEXT_CHARS)
            do_flush_text(xdev);
        // One batch shares a baseline, a colour and a font. Pending text must be flushed before
        // the context changes, or it would be drawn with the new settings.
        if (t.item_count == 0 || y != t.origin_y || pixel != t.color || fid != xdev->gcv.fid) {
            do_flush_text(xdev);
            x_set_fill_style(xdev, FillSolid);
            x_set_fore_color(xdev, pixel);
            x_set_function(xdev, GXcopy);
            t.origin_x = t.x = x;
            t.origin_y = y;
            t.color = pixel;
            if (fid != xdev->gcv.fid) {
                XSetFont(xdev->dpy, xdev->gc, fid);
                xdev->gcv.fid = fid;
            }
        }
        // The character continues the last item when it starts exactly where the previous one
        // ended. After a character at 10 with advance 6, one at 16 joins the item, while one at 18
        // opens a new item with delta 2.
        if (x == t.x && t.item_count > 0) {
            t.items[t.item_count - 1].nchars++;
        } else {
            qx_x11_text_item &it = t.items[t.item_count++];
            it.first = t.char_count;
            it.nchars = 1;
            it.delta = x - t.x;
            // item_count was already raised, so 1 means the first item. None leaves the font
            // unchanged for the later ones.
            it.font = t.item_count == 1 ? fid : None;
        }
        t.chars[t.char_count++] = (char)xg;
        // Must follow the advance that the server itself applies, since the next delta is measured
        // from here.
        t.x = x + (int)wxy.x;
        // With a backing pixmap, the glyph's box, clipped to the device, is recorded as changed;
        // empty boxes are left out.
        if (xdev->bpixmap != 0) {
            int x0 = std::max(x + bbox.p.x, 0), y0 = std::max(y + bbox.p.y, 0);
            int x1 = std::min(x + bbox.q.x, xdev->width), y1 = std::min(y + bbox.q.y, xdev->height);
            if (x1 > x0 && y1 > y0)
                x_update_add(xdev, x0, y0, x1 - x0, y1 - y0);
        }
        return 0;
    }
    if (!required)
        return -1;
    const int w = bbox.q.x - bbox.p.x, h = bbox.q.y - bbox.p.y;
    if (w <= 0 || h <= 0)
        return 0;
    // Rows are padded to whole 32-bit units: a width of 9 takes 4 bytes, a width of 35 takes 8.
    const int raster = ((w + 31) & ~31) / 8;
    qm_memory_t *mem = xdev->memory->non_gc_memory;
    byte *bits = qm_alloc_bytes(mem, (uint)(raster * h), "x_render_char");
    if (bits == nullptr)
        qm_return_error(qm_error_limitcheck);
    std::memset(bits, 0, (size_t)raster * h);
    Display *dpy = xdev->dpy;
    Pixmap pm = XCreatePixmap(dpy, xdev->win, (unsigned)w, (unsigned)h, 1);
    // A graphics context works only with drawables of its own depth, so the 1-bit pixmap needs one
    // of its own.
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XSetForeground(dpy, gc, 0);
    // The contents of a new pixmap are undefined, so clear it before drawing.
    XFillRectangle(dpy, pm, gc, 0, 0, (unsigned)w, (unsigned)h);
    XSetForeground(dpy, gc, 1);
    XSetFont(dpy, gc, xf->font->fid);
    char c = (char)xg;
    // Shifts the origin so that the box's top left corner lands on pixel (0, 0); a box starting at
    // (1, -9) is drawn at (-1, 9).
    XDrawString(dpy, pm, gc, -bbox.p.x, -bbox.p.y, &c, 1);
    XImage *im = xg_get_image(dpy, pm, 0, 0, (unsigned)w, (unsigned)h, 1, ZPixmap);
    if (im != nullptr) {
        // Packs the leftmost pixel into the top bit of each byte: pixel 10 sets 0x20 in byte 1.
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                if (XGetPixel(im, xx, yy) != 0)
                    bits[yy * raster + (xx >> 3)] |= (byte)(0x80 >> (xx & 7));
        XDestroyImage(im);
    }
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pm);
    // Zero bits get no colour, so only the glyph's own pixels are painted. The box corner is added
    // back to undo the shift above.
    code = target->procs.copy_mono(target, bits, 0, raster, qx_no_bitmap_id, x + bbox.p.x,
                                   y + bbox.p.y, w, h, qx_no_color_index, color);
    qm_free_object(mem, bits, "x_render_char");
    return code < 0 ? code : 0;
}

int x_release(qx_xfont *pxf, qm_memory_t *mem)
{
    // Without an allocator nothing is released, neither the record nor its server font.
    if (mem == nullptr)
        return 0;
    x_xfont *xf = xf_of(pxf);
    // The server font goes with the record; after the display closed only
    // its description is left to free.
    qx_device_X *xdev = xdev_of(xf->xdev);
    if (xf->font != nullptr) {
        // XFreeFont sends a request naming the font id, which has meaning only on the connection
        // that loaded it. XFreeFontInfo frees the client-side description alone.
        if (xdev != nullptr && xdev->dpy != nullptr && xdev->dpy == xf->dpy)
            XFreeFont(xdev->dpy, xf->font);
        else
            XFreeFontInfo(nullptr, xf->font, 1);
    }
    qm_free_object(mem, xf, "x_release");
    return 0;
}

}  // namespace

// Sends the pending batch as one text request and empties it. It draws with the context's current
// settings, so call it before changing them.
void do_flush_text(qx_device_X *xdev)
{
    auto &t = xdev->text;
    if (t.item_count == 0)
        return;
    XTextItem items[QX_X11_TEXT_ITEMS];
    for (int i = 0; i < t.item_count; ++i) {
        // The batch keeps offsets into its character array; they become pointers only here, for
        // the length of the call.
        items[i].chars = t.chars + t.items[i].first;
        items[i].nchars = t.items[i].nchars;
        items[i].delta = t.items[i].delta;
        items[i].font = t.items[i].font;
    }
    if (x_can_draw(xdev))
        xg_draw_text(xdev->dpy, xdev->dest, xdev->gc, t.origin_x, t.origin_y, items, t.item_count);
    // The batch is emptied even when the device cannot draw, so that text is dropped rather than
    // kept for later.
    t.item_count = t.char_count = 0;
}

const qx_xfont_procs *qdev_x_get_xfont_procs(qx_device *dev)
{
    (void)dev;
    return &x_xfont_procs;
}

// Adds to whatever the lists already hold, so a second call without x_free_font_maps in between
// would enter each font twice.
void x_setup_font_maps(qx_device_X *xdev)
{
    qm_memory_t *mem = xdev->memory->non_gc_memory;
    scan_font_resource(xdev->regularFonts, &xdev->regular_fonts, mem);
    scan_font_resource(xdev->symbolFonts, &xdev->symbol_fonts, mem);
    scan_font_resource(xdev->dingbatFonts, &xdev->dingbat_fonts, mem);
}
