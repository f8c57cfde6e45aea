// The text API: parameter checks, the begin operations of every text
// operator, the enumerator's common part and its queries.
#include "font/text.h"

#include <cstring>

#include "base/errors.h"
#include "device/dcolor.h"
#include "device/default_text.h"
#include "font/show.h"

// Accepts an operation only if it has exactly one source bit and one action bit, does not both add
// to and replace widths, and gives a size of 1 for the one-character and one-glyph sources. A
// breach of any of these gives rangecheck; the remaining optional bits are not looked at.
int qm_text_params_check(const qm_text_params_t *text)
{
    const std::uint32_t op = text->operation;
    const std::uint32_t src = op & TEXT_SRC_ANY;
    const std::uint32_t act = op & TEXT_ACTION_ANY;
    // Clearing the lowest set bit leaves zero only when a single bit was set. One source passes,
    // as 0x1 & 0x0 is 0, while two sources, 0x3 & 0x2, leave 0x2 and are refused.
    if (src == 0 || (src & (src - 1)) != 0 || act == 0 || (act & (act - 1)) != 0 ||
        ((op & TEXT_ADD_ANY) && (op & TEXT_REPLACE_WIDTHS)) ||
        ((op & (TEXT_SRC_ONE_CHAR | TEXT_SRC_ONE_GLYPH)) && text->size != 1))
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Validates the request and passes it to the device's text_begin, which supplies the enumerator.
// The parameters are checked before the device, so a malformed operation gives rangecheck even
// when dev is null; a null dev with good parameters gives undefined.
int qx_device_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                         qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                         const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    int code = qm_text_params_check(text);
    if (code < 0)
        return code;
    if (!dev)
        qm_return_error(qm_error_undefined);
    const std::uint32_t op = text->operation;
    // TEXT_DRAW_NOTHING without TEXT_REPORT_WIDTH, the combination qm_cshow_begin uses, hands the
    // device a null path. A stringwidth draws nothing either but still passes the path on.
    qx_path *tpath = (op & TEXT_DRAW_NOTHING) && !(op & TEXT_REPORT_WIDTH) ? nullptr : path;
    // Only TEXT_DRAW_GLYPHS gets the clip path; charpath and measuring operations get null even if
    // the caller supplied one.
    const qx_clip_path *tcpath = (op & TEXT_DRAW_GLYPHS) ? pcpath : nullptr;
    return dev->procs.text_begin(dev, pis, text, font, tpath, pdcolor, tcpath, mem, ppte);
}

// The step shared by the begin operations below. It checks the graphics state, prepares clip and
// colour, then hands over to qx_device_text_begin. The operation bits are checked only there, so a
// malformed operation can first fail for a reason of state, such as a missing font.
int qm_text_begin(qm_state *pgs, const qm_text_params_t *text, qm_memory_t *mem,
                  qm_text_enum_t **ppte)
{
    const std::uint32_t op = text->operation;
    // Each action except TEXT_DRAW_NOTHING needs a current point, even for an empty string.
    // Measuring, cshow and invisible shows can begin without one.
    if ((op & (TEXT_ACTION_ANY & ~TEXT_DRAW_NOTHING)) && !pgs->current_point_valid)
        qm_return_error(qm_error_nocurrentpoint);
    qm_font *font = pgs->font;
    if (!font)
        qm_return_error(qm_error_invalidfont);
    // A FontMatrix whose four linear terms are all zero would shrink every glyph to a point, so it
    // is refused before any device work. User-defined fonts are exempt.
    if (font->FontType != ft_user_defined && font->FontMatrix.xx == 0 && font->FontMatrix.xy == 0 &&
        font->FontMatrix.yx == 0 && font->FontMatrix.yy == 0)
        qm_return_error(qm_error_undefinedresult);
    qx_clip_path *pcpath = nullptr;
    int code;
    if (op & TEXT_DRAW_GLYPHS) {
        code = qx_effective_clip_path(pgs, &pcpath);
        // Set before the clip's result is tested, so the state carries the text tag even when the
        // clip path fails and the function returns early.
        qm_set_object_tag(pgs, qm_tag_text);
        if (code < 0)
            return code;
    }
    qm_set_object_tag(pgs, qm_tag_text);
    qx_device_color *pdevc = pgs->color[0].device_color;
    // An unset colour has to be remapped before the load below, which goes through the colour's
    // type. A nonzero code of either sign from the remap is returned here, and no enumerator has
    // been made by then.
    if (pdevc && !color_is_set(pdevc)) {
        code = qx_remap_color(pgs);
        if (code != 0)
            return code;
    }
    // Only a negative code stops here, unlike the remap above. A state without a device colour
    // skips both steps and passes a null colour to the device.
    if (pdevc && (code = pdevc->type->load(pdevc, pgs, pgs->device, 0)) < 0)
        return code;
    // A null device is passed over here and refused with undefined by qx_device_text_begin.
    if (pgs->device)
        pgs->device->sgr.stored = 0;
    return qx_device_text_begin(pgs->device, pgs, text, font, pgs->path, pdevc, pcpath, mem, ppte);
}

// Fills the common part of an enumerator in storage the caller supplies. Fields not assigned here,
// among them rc, returned and the FAPI ones, keep whatever the storage held, which is why
// qm_text_count_chars zeroes its enumerator first.
int qm_text_enum_init(qm_text_enum_t *pte, const qm_text_enum_procs_t *procs, qx_device *dev,
                      qm_imager_state *pis, const qm_text_params_t *text, qm_font *font,
                      qx_path *path, const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                      qm_memory_t *mem)
{
    // The parameters are copied by value, but the text and width arrays they point to are not, so
    // those arrays must stay valid while the enumerator is in use.
    pte->text = *text;
    pte->dev = dev;
    pte->imaging_dev = nullptr;
    pte->pis = pis;
    pte->orig_font = font;
    pte->path = path;
    pte->pdcolor = pdcolor;
    pte->pcpath = pcpath;
    pte->memory = mem;
    pte->procs = procs;
    pte->enum_client_data = nullptr;
    pte->log2_scale.x = pte->log2_scale.y = 0;
    pte->text_enum_id = 0;
    pte->current_font = font;
    pte->index = 0;
    pte->xy_index = 0;
    pte->FontBBox_as_Metrics2.x = pte->FontBBox_as_Metrics2.y = 0;
    pte->pair = nullptr;
    pte->device_disabled_grid_fitting = false;
    pte->outer_CID = qm_no_glyph;
    pte->is_pure_color = false;
    pte->cmap_code = 0;
    // The device reference is taken only after the font has set up its stack. After a failure here
    // there is thus no reference to give back; after a success qx_default_text_release drops it.
    int code = font->procs.init_fstack(pte, font);
    if (code >= 0 && dev)
        rc_increment(dev);
    return code;
}

// Carries over the state that changes while text is scanned and leaves pto's own parameters,
// device, path and colour alone. With for_return the results, cmap_code and returned, are copied
// as well.
void qm_text_enum_copy_dynamic(qm_text_enum_t *pto, const qm_text_enum_t *pfrom, bool for_return)
{
    pto->current_font = pfrom->current_font;
    pto->index = pfrom->index;
    pto->xy_index = pfrom->xy_index;
    pto->fstack.depth = pfrom->fstack.depth;
    // A depth of -1 copies no items and a depth of 0 copies one. The second bound keeps the copy
    // within the MAX_FONT_STACK + 1 entries of the array.
    for (int i = 0; i <= pfrom->fstack.depth && i <= MAX_FONT_STACK; ++i)
        pto->fstack.items[i] = pfrom->fstack.items[i];
    pto->FontBBox_as_Metrics2 = pfrom->FontBBox_as_Metrics2;
    pto->pair = pfrom->pair;
    pto->device_disabled_grid_fitting = pfrom->device_disabled_grid_fitting;
    pto->outer_CID = pfrom->outer_CID;
    if (for_return) {
        pto->cmap_code = pfrom->cmap_code;
        pto->returned = pfrom->returned;
    }
}

// ---- Begin operations -----------------------------------------------------------

// How the show operators draw: the glyphs, or in rendering mode 3 nothing
// (an invisible show).
static std::uint32_t show_action(const qm_state *pgs)
{
    // The show operators also set TEXT_REPORT_WIDTH, so without TEXT_INVISIBLE an invisible show
    // would have the same bits as a stringwidth; SHOW_IS_STRINGWIDTH tests for it.
    return pgs->text_rendering_mode == 3 ? TEXT_DRAW_NOTHING | TEXT_INVISIBLE : TEXT_DRAW_GLYPHS;
}

// Zeroing first leaves the deltas, the space character and the width arrays empty, so a caller
// fills in only what its operation bits refer to. The string is borrowed, not copied.
static void string_params(qm_text_params_t *t, std::uint32_t op, const byte *str, uint size)
{
    std::memset(t, 0, sizeof(*t));
    t->operation = op;
    t->data.bytes = str;
    t->size = size;
}

// The size of 1 is what qm_text_params_check demands of a one-glyph source. The glyph lies in the
// union itself, so no pointer has to stay valid.
static void glyph_params(qm_text_params_t *t, std::uint32_t op, qm_glyph glyph)
{
    std::memset(t, 0, sizeof(*t));
    t->operation = op;
    t->data.d_glyph = glyph;
    t->size = 1;
}

int qm_show_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                  qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_REPORT_WIDTH | show_action(pgs), str, size);
    return qm_text_begin(pgs, &t, mem, ppte);
}

int qm_ashow_begin(qm_state *pgs, double ax, double ay, const byte *str, uint size,
                   qm_memory_t *mem, qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_ADD_ALL | TEXT_REPORT_WIDTH | show_action(pgs), str,
                  size);
    t.delta_all.x = ax;
    t.delta_all.y = ay;
    return qm_text_begin(pgs, &t, mem, ppte);
}

int qm_widthshow_begin(qm_state *pgs, double cx, double cy, qm_char chr, const byte *str, uint size,
                       qm_memory_t *mem, qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_ADD_SPACE | TEXT_REPORT_WIDTH | show_action(pgs), str,
                  size);
    t.delta_space.x = cx;
    t.delta_space.y = cy;
    t.space.s_char = chr;
    return qm_text_begin(pgs, &t, mem, ppte);
}

// Both add bits may be set together; qm_text_params_check refuses them only beside
// TEXT_REPLACE_WIDTHS. delta_space goes with space.s_char, and delta_all is independent of the
// character.
int qm_awidthshow_begin(qm_state *pgs, double cx, double cy, qm_char chr, double ax, double ay,
                        const byte *str, uint size, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(
        &t, TEXT_SRC_STRING | TEXT_ADD_ALL | TEXT_ADD_SPACE | TEXT_REPORT_WIDTH | show_action(pgs),
        str, size);
    t.delta_space.x = cx;
    t.delta_space.y = cy;
    t.space.s_char = chr;
    t.delta_all.x = ax;
    t.delta_all.y = ay;
    return qm_text_begin(pgs, &t, mem, ppte);
}

int qm_kshow_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                   qm_text_enum_t **ppte)
{
    const qm_matrix &m = pgs->ctm;
    // Refuses a singular CTM before the text begins. For example xx = 2, yy = 2, yx = 1 and xy = 4
    // give 4 - 4 = 0. The products are formed in double so that large float terms do not overflow.
    if (double(m.xx) * m.yy - double(m.yx) * m.xy == 0)
        qm_return_error(qm_error_undefinedresult);
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_CALL_BETWEEN | TEXT_REPORT_WIDTH | show_action(pgs),
                  str, size);
    return qm_text_begin(pgs, &t, mem, ppte);
}

// The widths are checked against the number of characters, not bytes, because a font may take
// several bytes for one character. With both arrays given, 3 characters need a widths_size of 6;
// with only one given, 3 is enough, and qm_text_replaced_width answers 0 for the other direction.
int qm_xyshow_begin(qm_state *pgs, const byte *str, uint size, const float *x_widths,
                    const float *y_widths, uint widths_size, qm_memory_t *mem,
                    qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_REPLACE_WIDTHS | TEXT_REPORT_WIDTH | show_action(pgs),
                  str, size);
    t.x_widths = x_widths;
    t.y_widths = y_widths;
    t.widths_size = widths_size;
    // This runs ahead of qm_text_begin, so a missing font or undecodable text is reported from
    // here, before the current point is looked at.
    int count = qm_text_count_chars(pgs, &t, mem);
    if (count < 0)
        return count;
    if ((x_widths && y_widths && widths_size < 2 * uint(count)) ||
        ((!x_widths || !y_widths) && widths_size < uint(count)))
        qm_return_error(qm_error_rangecheck);
    return qm_text_begin(pgs, &t, mem, ppte);
}

// Acts on the two CID font types only; for other fonts the fields keep their earlier value.
// Elements 2 and 3 of FontBBox are its upper right corner in the usual llx, lly, urx, ury order.
static void copy_bbox_as_metrics(qm_text_enum_t *pte, const qm_font *font)
{
    if (font && (font->FontType == ft_CID_encrypted || font->FontType == ft_CID_TrueType)) {
        const qm_font_base *bfont = static_cast<const qm_font_base *>(font);
        pte->FontBBox_as_Metrics2.x = bfont->FontBBox[2];
        pte->FontBBox_as_Metrics2.y = bfont->FontBBox[3];
    }
}

// Starts a one-glyph operation and then adds the CID metrics to the enumerator. The order matters:
// *ppte is not available before qm_text_begin succeeds, and qm_text_enum_init would zero the
// metrics again.
static int glyph_begin(qm_state *pgs, std::uint32_t op, qm_glyph glyph, qm_memory_t *mem,
                       qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    glyph_params(&t, op, glyph);
    int code = qm_text_begin(pgs, &t, mem, ppte);
    if (code < 0)
        return code;
    copy_bbox_as_metrics(*ppte, pgs->font);
    return code;
}

int qm_glyphshow_begin(qm_state *pgs, qm_glyph glyph, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    return glyph_begin(pgs, TEXT_SRC_ONE_GLYPH | TEXT_REPORT_WIDTH | show_action(pgs), glyph, mem,
                       ppte);
}

// Leaving out TEXT_REPORT_WIDTH makes qx_device_text_begin withhold the path, and
// TEXT_DRAW_NOTHING with TEXT_CALL_BETWEEN is the pair that SHOW_IS_CSHOW looks for.
int qm_cshow_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                   qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_DRAW_NOTHING | TEXT_CALL_BETWEEN, str, size);
    return qm_text_begin(pgs, &t, mem, ppte);
}

// TEXT_DRAW_NOTHING exempts this from the current-point check, so a width can be asked for before
// any point has been set.
int qm_stringwidth_begin(qm_state *pgs, const byte *str, uint size, qm_memory_t *mem,
                         qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t, TEXT_SRC_STRING | TEXT_DRAW_NOTHING | TEXT_REPORT_WIDTH, str, size);
    return qm_text_begin(pgs, &t, mem, ppte);
}

int qm_charpath_begin(qm_state *pgs, const byte *str, uint size, bool stroke_path, qm_memory_t *mem,
                      qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    // stroke_path asks for the outline of the stroked glyphs, which is filled.
    string_params(&t,
                  TEXT_SRC_STRING | TEXT_REPORT_WIDTH |
                      (stroke_path ? TEXT_CHARPATH_FILLABLE : TEXT_CHARPATH_STROKABLE),
                  str, size);
    return qm_text_begin(pgs, &t, mem, ppte);
}

int qm_charboxpath_begin(qm_state *pgs, const byte *str, uint size, bool stroke_path,
                         qm_memory_t *mem, qm_text_enum_t **ppte)
{
    qm_text_params_t t;
    string_params(&t,
                  TEXT_SRC_STRING | TEXT_REPORT_WIDTH |
                      (stroke_path ? TEXT_CHARBOXPATH_FILLABLE : TEXT_CHARBOXPATH_STROKABLE),
                  str, size);
    return qm_text_begin(pgs, &t, mem, ppte);
}

int qm_glyphpath_begin(qm_state *pgs, qm_glyph glyph, bool stroke_path, qm_memory_t *mem,
                       qm_text_enum_t **ppte)
{
    return glyph_begin(pgs,
                       TEXT_SRC_ONE_GLYPH | TEXT_REPORT_WIDTH |
                           (stroke_path ? TEXT_CHARPATH_FILLABLE : TEXT_CHARPATH_STROKABLE),
                       glyph, mem, ppte);
}

// The one-glyph counterpart of qm_stringwidth_begin; going through glyph_begin also records the
// CID metrics.
int qm_glyphwidth_begin(qm_state *pgs, qm_glyph glyph, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    return glyph_begin(pgs, TEXT_SRC_ONE_GLYPH | TEXT_DRAW_NOTHING | TEXT_REPORT_WIDTH, glyph, mem,
                       ppte);
}

// ---- Running and querying -----------------------------------------------------------

int qm_text_process(qm_text_enum_t *pte) { return pte->procs->process(pte); }
// Like the other dispatchers here, this calls through procs without testing the entry. An
// enumerator set up with count_procs, whose entries are null, must not be passed to them.
int qm_text_resync(qm_text_enum_t *pte, const qm_text_enum_t *pfrom)
{
    return pte->procs->resync(pte, pfrom);
}
bool qm_text_is_width_only(const qm_text_enum_t *pte) { return pte->procs->is_width_only(pte); }
int qm_text_current_width(const qm_text_enum_t *pte, qm_point *pwidth)
{
    return pte->procs->current_width(pte, pwidth);
}
int qm_text_retry(qm_text_enum_t *pte) { return pte->procs->retry(pte); }
int qm_text_set_cache(qm_text_enum_t *pte, const double *values, int kind)
{
    return pte->procs->set_cache(pte, values, kind);
}
// This and the next two wrappers differ in the kind they pass, which tells set_cache how many
// doubles it may read: 2 for the width, 6 with the bounding box and 10 with the vertical metrics
// too.
int qm_text_setcharwidth(qm_text_enum_t *pte, const double wxy[2])
{
    return qm_text_set_cache(pte, wxy, TEXT_SET_CHAR_WIDTH);
}
int qm_text_setcachedevice(qm_text_enum_t *pte, const double wbox[6])
{
    return qm_text_set_cache(pte, wbox, TEXT_SET_CACHE_DEVICE);
}
int qm_text_setcachedevice2(qm_text_enum_t *pte, const double wbox2[10])
{
    return qm_text_set_cache(pte, wbox2, TEXT_SET_CACHE_DEVICE2);
}

// Gives a running enumerator new text without another text_begin. A scratch copy is rewound and
// handed to resync, so pte is still unchanged if init_fstack fails.
int qm_text_restart(qm_text_enum_t *pte, const qm_text_params_t *text)
{
    // A show enumerator is the largest kind this library makes.
    qm_show_enum tenum;
    // The number of bytes copied follows the real kind of pte. Reading a whole qm_show_enum from a
    // plain enumerator would run past its end.
    if (qm_is_show_enum(pte))
        std::memcpy(static_cast<void *>(&tenum), pte, sizeof(qm_show_enum));
    else
        std::memcpy(static_cast<void *>(&tenum), pte, sizeof(qm_text_enum_t));
    tenum.text = *text;
    // current_font is part of the scan state and may have changed, so the copy goes back to
    // orig_font before the font stack is rebuilt.
    tenum.current_font = pte->orig_font;
    tenum.index = tenum.xy_index = 0;
    tenum.FontBBox_as_Metrics2.x = tenum.FontBBox_as_Metrics2.y = 0;
    tenum.pair = nullptr;
    tenum.device_disabled_grid_fitting = false;
    tenum.outer_CID = qm_no_glyph;
    int code = pte->orig_font->procs.init_fstack(&tenum, pte->orig_font);
    if (code < 0)
        return code;
    copy_bbox_as_metrics(&tenum, pte->orig_font);
    // Written to pte directly, so the metrics are in place whether or not the enumerator's resync
    // copies this field.
    pte->FontBBox_as_Metrics2 = tenum.FontBBox_as_Metrics2;
    return qm_text_resync(pte, &tenum);
}

const qm_text_params_t *qm_get_text_params(const qm_text_enum_t *pte) { return &pte->text; }
qm_font *qm_text_current_font(const qm_text_enum_t *pte) { return pte->current_font; }
qm_char qm_text_current_char(const qm_text_enum_t *pte) { return pte->returned.current_char; }
qm_glyph qm_text_current_glyph(const qm_text_enum_t *pte) { return pte->returned.current_glyph; }

// Looks at the text without moving index. Glyph and one-character sources give -1 even before
// their end, so -1 alone does not prove that the text is used up.
int qm_text_next_char(const qm_text_enum_t *pte)
{
    if (pte->index >= pte->text.size)
        return -1;
    if (pte->text.operation & (TEXT_SRC_STRING | TEXT_SRC_BYTES))
        return pte->text.data.bytes[pte->index];
    if (pte->text.operation & TEXT_SRC_CHARS)
        return int(pte->text.data.chars[pte->index]);
    return -1;
}

int qm_text_total_width(const qm_text_enum_t *pte, qm_point *pwidth)
{
    *pwidth = pte->returned.total_width;
    return 0;
}

// Finds the replacement advance for the character at index. The same array passed as x and y holds
// interleaved pairs, so index 1 reads elements 2 and 3 and needs a widths_size of at least 4.
// Different arrays are each read at index, and a null one gives 0. Two null pointers also compare
// equal and give (0, 0) without a range check.
int qm_text_replaced_width(const qm_text_params_t *text, uint index, qm_point *pwidth)
{
    const float *x_widths = text->x_widths, *y_widths = text->y_widths;
    if (x_widths == y_widths) {
        if (x_widths) {
            const uint i = index * 2;
            if (i + 1 >= text->widths_size)
                qm_return_error(qm_error_rangecheck);
            pwidth->x = x_widths[i];
            pwidth->y = x_widths[i + 1];
        } else {
            pwidth->x = pwidth->y = 0;
        }
    } else {
        if (index >= text->widths_size)
            qm_return_error(qm_error_rangecheck);
        pwidth->x = x_widths ? x_widths[index] : 0.0;
        pwidth->y = y_widths ? y_widths[index] : 0.0;
    }
    return 0;
}

// Remaps the state's colour if it has become unset since the text began. For an enumerator with a
// null pdcolor only the object tag is set.
int qm_text_update_dev_color(qm_state *pgs, qm_text_enum_t *pte)
{
    qm_set_object_tag(pgs, qm_tag_text);
    if (pte->pdcolor) {
        qx_device_color *pdevc = pgs->color[0].device_color;
        if (pdevc && !color_is_set(pdevc)) {
            int code = qx_remap_color(pgs);
            if (code != 0)
                return code;
        }
    }
    return 0;
}

void qm_text_release(qm_text_enum_t *pte, client_name_t cname)
{
    if (pte)
        rc_decrement(pte, cname);
}

// Drops the enumerator's references to its devices and clears the pointers, so a second call does
// nothing. The enumerator's own storage is not freed here.
void qx_default_text_release(qm_text_enum_t *pte, client_name_t cname)
{
    if (pte->imaging_dev) {
        rc_decrement(pte->imaging_dev, cname);
        pte->imaging_dev = nullptr;
    }
    if (pte->dev) {
        rc_decrement(pte->dev, cname);
        pte->dev = nullptr;
    }
}

// Counting steps the font's next_char_glyph directly and does not call qm_text_process, so the
// entries can be null.
static const qm_text_enum_procs_t count_procs = {nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr};

int qm_text_count_chars(qm_state *pgs, const qm_text_params_t *text, qm_memory_t *mem)
{
    qm_font *font = pgs->font;
    if (!font)
        qm_return_error(qm_error_invalidfont);
    // The default decomposition makes one character of each source element, so the size is already
    // the answer and no scan is needed.
    if (font->procs.next_char_glyph == qm_default_next_char_glyph)
        return int(text->size);
    qm_text_enum_t tenum;
    std::memset(static_cast<void *>(&tenum), 0, sizeof(tenum));
    qm_font *root = pgs->root_font ? pgs->root_font : font;
    // With a null device qm_text_enum_init takes no reference, so none of the returns below has to
    // release this stack enumerator.
    int code = qm_text_enum_init(&tenum, &count_procs, nullptr, nullptr, text, root, nullptr,
                                 nullptr, nullptr, mem);
    if (code < 0)
        return code;
    int count = 0;
    qm_char chr;
    qm_glyph glyph;
    // Code 2 marks the end of the text and a negative code is an error; any other result counts as
    // one character.
    while ((code = font->procs.next_char_glyph(&tenum, &chr, &glyph)) != 2) {
        if (code < 0)
            return code;
        ++count;
    }
    return count;
}

// ---- Text decomposition -------------------------------------------------------------

int qm_default_next_char_glyph(qm_text_enum_t *pte, qm_char *pchr, qm_glyph *pglyph)
{
    // The end is tested before the source bits, so with code 2 the two outputs are left as they
    // were.
    if (pte->index >= pte->text.size)
        return 2;
    const std::uint32_t op = pte->text.operation;
    // Byte sources report outer_CID as the glyph, which qm_text_enum_init starts at qm_no_glyph.
    // Glyph sources report no character, and character sources no glyph.
    if (op & (TEXT_SRC_STRING | TEXT_SRC_BYTES)) {
        *pchr = pte->text.data.bytes[pte->index];
        *pglyph = pte->outer_CID;
    } else if (op & TEXT_SRC_ONE_GLYPH) {
        *pchr = qm_no_char;
        *pglyph = pte->text.data.d_glyph;
    } else if (op & TEXT_SRC_GLYPHS) {
        *pchr = qm_no_char;
        *pglyph = pte->text.data.glyphs[pte->index];
    } else if (op & TEXT_SRC_ONE_CHAR) {
        *pchr = pte->text.data.d_char;
        *pglyph = qm_no_glyph;
    } else if (op & TEXT_SRC_CHARS) {
        *pchr = pte->text.data.chars[pte->index];
        *pglyph = qm_no_glyph;
    } else {
        qm_return_error(qm_error_rangecheck);
    }
    // This also ends the one-element sources: their size is 1, so the next call returns 2.
    pte->index++;
    return 0;
}
