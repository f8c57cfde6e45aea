// The viewer state (what a PDF reader believes at the current point of the
// content stream), its stack in step with the "q" and "Q" written, the
// ExtGState resources that bring it up to date before painting, transfer
// functions, and the colour operators.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/imager_head.h"
#include "halftone/pattern.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_pattern.h"
#include "shading/shade_pattern.h"
#include "stream/stream_print.h"

// The fill and stroke tables hold the same operators in the same order: gray, RGB, CMYK, colour
// space, then the two general colour operators. PDF uses lower case for filling and upper case for
// stroking, so the functions below take a table as a parameter and need no separate stroke
// versions.
const psdf_set_color_commands_full_t psdf_set_fill_color_commands = {"g",  "rg", "k",
                                                                     "cs", "sc", "scn"};
const psdf_set_color_commands_full_t psdf_set_stroke_color_commands = {"G",  "RG", "K",
                                                                       "CS", "SC", "SCN"};

namespace {

// Indexed directly by the imager state's blend_mode, so the order must match its numbering. There
// are 17 names, for modes 0 to 16; prepare_drawing checks that range before it indexes.
const char *const blend_names[] = {
    "Normal",     "Multiply",  "Screen",     "Difference", "Darken",    "Lighten",
    "ColorDodge", "ColorBurn", "Exclusion",  "HardLight",  "Overlay",   "SoftLight",
    "Luminosity", "Hue",       "Saturation", "Color",      "Compatible"};

// The current record: the ExtGState part with the vector base's line
// state, flatness and saved colours.
void current_state(const qx_device_pdf *pdev, pdf_viewer_state *pvs)
{
    *pvs = pdev->vg;
    // The live line state, dash and colours are separate fields of the device, while vg has its
    // own slots for them. The slots are filled here, so that one record holds everything a "q" has
    // to remember.
    pvs->line_state = pdev->state;
    std::memcpy(pvs->dash_pattern, pdev->dash_pattern, sizeof pvs->dash_pattern);
    pvs->saved_fill_color = pdev->saved_fill_color;
    pvs->saved_stroke_color = pdev->saved_stroke_color;
    pvs->fill_used_process_color = pdev->fill_used_process_color;
    pvs->stroke_used_process_color = pdev->stroke_used_process_color;
    pvs->flatness = pdev->state.flatness;
}

// The inverse of current_state: a field added to one must be added to the other, or a save and
// restore pair will lose it.
void load_state(qx_device_pdf *pdev, const pdf_viewer_state *pvs)
{
    // Taken before vg is overwritten, because the record in pvs carries whatever mask id was
    // current when it was made.
    const unsigned long soft_mask = pdev->vg.soft_mask_id;
    pdev->vg = *pvs;
    pdev->vg.soft_mask_id = soft_mask;  // not part of the saved record
    pdev->state = pvs->line_state;
    std::memcpy(pdev->dash_pattern, pvs->dash_pattern, sizeof pdev->dash_pattern);
    pdev->saved_fill_color = pvs->saved_fill_color;
    pdev->saved_stroke_color = pvs->saved_stroke_color;
    pdev->fill_used_process_color = pvs->fill_used_process_color;
    pdev->stroke_used_process_color = pvs->stroke_used_process_color;
    // Comes after the line state is copied, so the record's own flatness wins over the one inside
    // line_state.
    pdev->state.flatness = pvs->flatness;
}

// Compares the substream nesting depth with that of the page itself. Inside a nested stream the
// two differ, and prepare_drawing then stops after the transparency parameters.
bool at_page_level(const qx_device_pdf *pdev)
{
    return pdev->sbstack_depth == pdf_page_level(pdev);
}

}  // namespace

// ---------------------------------------------------------------- the stack

int pdf_save_viewer_state(qx_device_pdf *pdev, stream *s)
{
    // Checked before anything is stored or written, so a refused save leaves the stack and the "q"
    // count in the stream still in step.
    if (pdev->vgstack_depth >= PDF_MAX_VIEWER_STATES)
        qm_return_error(qm_error_unregistered);
    // The slot is filled and the depth raised in one step: with a depth of 2 the record goes to
    // vgstack[2] and the depth becomes 3.
    current_state(pdev, &pdev->vgstack[pdev->vgstack_depth++]);
    if (s != nullptr)
        stream_puts(s, "q\n");
    return 0;
}

// Pops one record and makes it the device's current state. With a null stream no operator is
// written, and the caller has to keep the stack and the stream matched itself.
int pdf_restore_viewer_state(qx_device_pdf *pdev, stream *s)
{
    // vgstack_bottom is a floor: records below it cannot be popped here. With a bottom of 2, a
    // depth of 3 can be restored once, and the next call is refused before any "Q" is written.
    if (pdev->vgstack_depth <= 0 || pdev->vgstack_depth <= pdev->vgstack_bottom)
        qm_return_error(qm_error_unregistered);
    if (s != nullptr)
        stream_puts(s, "Q\n");
    load_state(pdev, &pdev->vgstack[--pdev->vgstack_depth]);
    return 0;
}

// Builds a complete record from the imager state and loads it into the device, overwriting what
// the device believed before. A caller that just wants the record must save and restore around the
// call, as pdf_prepare_initial_viewer_state does.
void pdf_viewer_state_from_imager_state(qx_device_pdf *pdev, const qm_imager_state *pis,
                                        const qx_device_color *pdevc)
{
    pdf_viewer_state vs{};
    // The order red, green, blue, gray fixes the meaning of the indices in transfer_ids and of the
    // bits in transfer_not_identity. prepare_drawing and take_initial_state list the maps in the
    // same order.
    const qx_transfer_map *maps[4] = {pis->set_transfer.red, pis->set_transfer.green,
                                      pis->set_transfer.blue, pis->set_transfer.gray};
    for (int i = 0; i < 4; ++i) {
        // Zero stands for a missing map. A map whose procedure is not the identity also sets its
        // bit, so a non-identity blue map alone gives a mask of 4.
        vs.transfer_ids[i] = maps[i] != nullptr ? maps[i]->id : 0;
        if (maps[i] != nullptr && maps[i]->proc != qm_identity_transfer)
            vs.transfer_not_identity |= 1 << i;
    }
    vs.opacity_alpha = pis->opacity_alpha;
    vs.shape_alpha = pis->shape_alpha;
    vs.blend_mode = pis->blend_mode;
    vs.halftone_id = pis->device_halftone != nullptr ? pis->device_halftone->id : 0;
    vs.black_generation_id = pis->black_generation != nullptr ? pis->black_generation->id : 0;
    vs.undercolor_removal_id = pis->undercolor_removal != nullptr ? pis->undercolor_removal->id : 0;
    vs.overprint_mode = 0;
    vs.smoothness = pis->smoothness;
    vs.flatness = pis->flatness;
    vs.text_knockout = pis->text_knockout != 0;
    vs.fill_overprint = vs.stroke_overprint = vs.stroke_adjust = false;
    vs.fill_used_process_color = vs.stroke_used_process_color = false;
    qx_hld_save_color(nullptr, pdevc, &vs.saved_fill_color);
    vs.saved_stroke_color = vs.saved_fill_color;
    // These are the values PDF gives a new page: line width 1 (kept as half of it), butt caps,
    // miter joins, miter limit 10 and a solid line.
    vs.line_state.half_width = 0.5f;
    vs.line_state.start_cap = 0;
    vs.line_state.join = 0;
    vs.line_state.miter_limit = 10;
    vs.line_state.dash_count = 0;
    vs.line_state.dash_offset = 0;
    vs.line_state.log_op = qm_lop_default;
    // Flatness is kept twice in a record; both copies get the same value, so it does not matter
    // which of them load_state applies last.
    vs.line_state.flatness = pis->flatness;
    load_state(pdev, &vs);
}

// Captures the initial record once; later calls change nothing. The record is what
// pdf_reset_graphics returns to.
int pdf_prepare_initial_viewer_state(qx_device_pdf *pdev, const qm_imager_state *pis)
{
    if (!pdev->vg_initial_set) {
        // The device itself serves as the work area: its state is set aside, replaced by the one
        // built from pis, copied to vg_initial and then put back. Without the last step, a query
        // for the initial state would change what is believed about the current stream.
        pdf_viewer_state save;
        current_state(pdev, &save);
        pdf_viewer_state_from_imager_state(pdev, pis, nullptr);
        current_state(pdev, &pdev->vg_initial);
        load_state(pdev, &save);
        pdev->vg_initial_set = true;
    }
    return 0;
}

// Sets both saved colours to the device's black and marks them as written with process colour
// operators. The results go through pointers, so a caller can initialise a record other than the
// device's own.
void pdf_set_initial_color(qx_device_pdf *pdev, qx_hld_saved_color *saved_fill_color,
                           qx_hld_saved_color *saved_stroke_color, bool *fill_used_process_color,
                           bool *stroke_used_process_color)
{
    // Asked for again on each call, so the cached black and white match the device's current
    // colour encoding before the saved colours are built from them.
    pdev->black = qx_device_black(pdev);
    pdev->white = qx_device_white(pdev);
    qx_device_color black;
    set_nonclient_dev_color(&black, pdev->black);
    qx_hld_save_color(nullptr, &black, saved_fill_color);
    qx_hld_save_color(nullptr, &black, saved_stroke_color);
    *fill_used_process_color = *stroke_used_process_color = true;
}

// Returns the device's beliefs to the start of a content stream: the captured initial record if
// there is one, otherwise fixed defaults. The text state is reset in both cases.
void pdf_reset_graphics(qx_device_pdf *pdev)
{
    if (pdev->vg_initial_set) {
        load_state(pdev, &pdev->vg_initial);
    } else {
        // Writes to the device's live colour fields, not to those inside vg, so clearing vg on the
        // next line does not undo it.
        pdf_set_initial_color(pdev, &pdev->saved_fill_color, &pdev->saved_stroke_color,
                              &pdev->fill_used_process_color, &pdev->stroke_used_process_color);
        pdev->vg = pdf_viewer_state{};
        // The zeroed record would mean fully transparent, while a page starts opaque; both alphas
        // therefore have to be set to 1 again.
        pdev->vg.opacity_alpha = pdev->vg.shape_alpha = 1;
        pdev->vg.smoothness = 0.02f;
        // Negative, so it differs from any valid flatness and cannot be mistaken for one already
        // in force.
        pdev->state.flatness = -1;
        pdev->state.half_width = 0;
        pdev->state.start_cap = 0;
        pdev->state.join = 0;
        pdev->state.miter_limit = 10;
        pdev->state.dash_count = 0;
        pdev->state.dash_offset = 0;
    }
    pdf_reset_text(pdev);
}

// ---------------------------------------------------------------- transfer functions

int pdf_write_transfer_map(qx_device_pdf *pdev, const qx_transfer_map *map, int range0,
                           bool check_identity, const char *key, char *ids, uint ids_size)
{
    // Return value 1 means that no function object was needed, here with an empty text; 0 means
    // that ids refers to a newly written function. prepare_drawing builds its mask of non-identity
    // maps from this difference.
    if (map == nullptr) {
        ids[0] = 0;
        return 1;
    }
    if (check_identity) {
        bool identity = map->proc == qm_identity_transfer;
        for (int i = 0; !identity && i < 256; ++i) {
            // The identity in the map's fixed-point scale, where 32760 stands for 1. For i = 255
            // this gives 32640 + 127 - 7 = 32760, and for i = 128 it gives 16384 + 64 - 4 = 16444.
            // A difference of 1 is accepted as rounding.
            const int expect = i * 128 + i / 2 - i / 32;
            if (std::abs(map->values[i] - expect) > 1)
                break;
            // Reached when no earlier entry broke out of the loop, so the map counts as the
            // identity once all 256 entries have matched.
            if (i == 255)
                identity = true;
        }
        if (identity) {
            std::snprintf(ids, ids_size, "%s/Identity", key);
            return 1;
        }
    }
    qm_memory_t *mem = pdev->pdf_memory;
    byte samples[256];
    for (int i = 0; i < 256; ++i) {
        const int v = map->values[i];
        // Reduces each value to one byte. For a range from 0, 32760 becomes (32760 + 7) / 128 =
        // 255. For a negative range, -32760 becomes 0, zero becomes 127 and 32760 becomes 254,
        // which keeps zero on a whole sample value; the Decode array below makes up for the unused
        // 255.
        samples[i] = range0 >= 0 ? (byte)std::min(255, (v + v / 4096) / 128)
                                 : (byte)std::min(255, (int)((v / 32760.0 + 1) * 127));
    }
    float *domain = reinterpret_cast<float *>(qm_alloc_bytes(mem, 2 * sizeof(float), "Domain"));
    float *range = reinterpret_cast<float *>(qm_alloc_bytes(mem, 2 * sizeof(float), "Range"));
    int *size = reinterpret_cast<int *>(qm_alloc_bytes(mem, sizeof(int), "Size"));
    float *decode = nullptr;
    if (range0 < 0)
        decode = reinterpret_cast<float *>(qm_alloc_bytes(mem, 2 * sizeof(float), "Decode"));
    if (domain == nullptr || range == nullptr || size == nullptr ||
        (range0 < 0 && decode == nullptr)) {
        // Any of the four may be the one that failed, so each is tested before it is freed;
        // nothing has taken them over yet.
        for (void *p : {static_cast<void *>(domain), static_cast<void *>(range),
                        static_cast<void *>(size), static_cast<void *>(decode)})
            if (p != nullptr)
                qm_free_object(mem, p, "pdf_write_transfer_map");
        qm_return_error(qm_error_VMerror);
    }
    domain[0] = 0, domain[1] = 1;
    range[0] = (float)range0, range[1] = 1;
    size[0] = 256;
    if (decode != nullptr) {
        const double b = range0;
        // Chooses the upper Decode limit so that zero survives the trip exactly. With b = -1, c is
        // 127 and the limit is -1 + 2 * 255 / 254, about 1.00787. A reader then maps sample 127 to
        // 0 and sample 254 to 1; with a plain limit of 1, sample 127 would come out slightly below
        // zero.
        const int c = (int)(-b * 255 / (1 - b));
        decode[0] = (float)b;
        decode[1] = (float)(b + (1 - b) * 255 / (c + c / -b));
    }
    qm_function_sampled_params params{};
    params.m = 1;
    params.Domain = domain;
    params.n = 1;
    params.Range = range;
    params.Order = 1;
    // The samples are in this call's stack frame, so the function built on them must not outlive
    // the call; it is freed below before returning.
    data_source_init_bytes(&params.DataSource, samples, 256);
    params.BitsPerSample = 8;
    params.Size = size;
    params.Decode = decode;
    qm_function_t *pfn;
    int code = qm_function_sampled_init(&pfn, &params, mem);
    if (code < 0) {
        // No function object exists after a failed initialisation, so the parameter arrays have to
        // be released directly.
        qm_function_sampled_free_params(&params, mem);
        return code;
    }
    long id = 0;
    code = pdf_write_function(pdev, pfn, &id);
    // Freed before the result is looked at, so a failed write does not leak the function.
    pfn->head.procs.free(pfn, true, mem);
    if (code < 0)
        return code;
    // A space is put between key and reference unless the key is empty or already starts with one.
    // For object 12, the key "" gives "12 0 R", " " gives " 12 0 R" and "/TR" gives "/TR 12 0 R".
    std::snprintf(ids, ids_size, "%s%s%ld 0 R", key, key[0] != 0 && key[0] != ' ' ? " " : "", id);
    return 0;
}

// Makes a PDF name value by putting a slash before the bytes. The bytes are copied as given and no
// terminating null is added, so the length, len + 1, has to travel with the value.
int pdf_string_to_cos_name(qx_device_pdf *pdev, const byte *str, uint len, cos_value_t *pvalue)
{
    byte *chars = qm_alloc_bytes(pdev->pdf_memory, len + 1, "pdf_string_to_cos_name");
    if (chars == nullptr)
        qm_return_error(qm_error_VMerror);
    chars[0] = '/';
    std::memcpy(chars + 1, str, len);
    cos_string_value(pvalue, chars, len + 1);
    return 0;
}

// ---------------------------------------------------------------- ExtGState

namespace {

// Creates the ExtGState resource at the first parameter that needs one; later calls for the same
// preparation reuse it. If nothing differs from the viewer state, no resource is ever made.
int open_gstate(qx_device_pdf *pdev, pdf_resource_t **ppres)
{
    if (*ppres != nullptr)
        return 0;
    // Checked before allocating, so the interrupted attempt has no resource to give up on account
    // of this call. prepare_with_retry turns this code into a second attempt.
    if (pdev->context != PDF_IN_STREAM)
        return qm_error_interrupt;  // the caller opens the stream and retries
    int code = pdf_alloc_resource(pdev, resourceExtGState, 0, ppres, -1);
    if (code < 0)
        return code;
    cos_become((*ppres)->object, &cos_dict_procs);
    return cos_dict_put_c_strings((*ppres)->object, "/Type", "/ExtGState");
}

// Finishes a preparation: shares or keeps the resource, lists it in the current stream's resources
// and writes the "gs" operator that puts it into force. A null resource means that the reader is
// already up to date.
int end_gstate(qx_device_pdf *pdev, pdf_resource_t *pres)
{
    if (pres == nullptr)
        return 0;
    // May replace pres by an equal resource that exists already, which is why it is passed by
    // address. Everything after this must use the new pres, or the stream would name a dropped
    // resource.
    int code = pdf_substitute_resource(pdev, &pres, resourceExtGState, nullptr, true);
    if (code < 0)
        return code;
    pres->where_used |= pdev->used_mask;
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
        return code;
    if ((code = pdf_add_resource(pdev, pdev->substream_Resources, "/ExtGState", pres)) < 0)
        return code;
    pprintld1(pdev->strm, "/R%ld gs\n", pres->object->id);
    return 0;
}

// The value must already be in PDF syntax, such as "/None", "true" or "12 0 R", and the key
// includes its slash.
int put_entry(qx_device_pdf *pdev, pdf_resource_t **ppres, const char *key, const char *value)
{
    int code = open_gstate(pdev, ppres);
    if (code < 0)
        return code;
    return cos_dict_put_string_copy((*ppres)->object, key, value);
}

int put_real(qx_device_pdf *pdev, pdf_resource_t **ppres, const char *key, double v)
{
    int code = open_gstate(pdev, ppres);
    if (code < 0)
        return code;
    return cos_dict_put_c_key_real((*ppres)->object, key, v);
}

int put_bool(qx_device_pdf *pdev, pdf_resource_t **ppres, const char *key, bool v)
{
    return put_entry(pdev, ppres, key, v ? "true" : "false");
}

// Compares the imager state with the viewer state parameter by parameter and adds an entry for
// each difference. A viewer field is updated once its entry is stored; changes made before a later
// failure are rolled back by prepare_with_retry.
int prepare_drawing(qx_device_pdf *pdev, const qm_imager_state *pis, pdf_resource_t **ppres)
{
    pdf_viewer_state &vg = pdev->vg;
    int code;
    char buf[200];
    if (pdev->CompatibilityLevel >= 1.4) {
        if (pis->blend_mode != vg.blend_mode && pis->blend_mode >= 0 && pis->blend_mode <= 16) {
            std::snprintf(buf, sizeof buf, "/%s", blend_names[pis->blend_mode]);
            if ((code = put_entry(pdev, ppres, "/BM", buf)) < 0)
                return code;
            vg.blend_mode = pis->blend_mode;
        }
        // The wanted mask is a field of the device, not of the imager state. Id 0 means no mask
        // and must be written as /None to cancel an earlier one; id 12 becomes "12 0 R".
        if (pdev->soft_mask_id != vg.soft_mask_id) {
            if (pdev->soft_mask_id == 0)
                std::snprintf(buf, sizeof buf, "/None");
            else
                std::snprintf(buf, sizeof buf, "%ld 0 R", (long)pdev->soft_mask_id);
            if ((code = put_entry(pdev, ppres, "/SMask", buf)) < 0)
                return code;
            vg.soft_mask_id = pdev->soft_mask_id;
        }
        const bool op = pis->opacity_alpha != vg.opacity_alpha;
        const bool sh = pis->shape_alpha != vg.shape_alpha;
        // The single /AIS flag says whether the alpha constants mean shape or opacity, so one
        // dictionary cannot express a change of both.
        if (op && sh)
            qm_return_error(qm_error_rangecheck);
        if (op || sh) {
            const double a = op ? pis->opacity_alpha : pis->shape_alpha;
            if ((code = put_bool(pdev, ppres, "/AIS", sh)) < 0 ||
                (code = put_real(pdev, ppres, "/CA", a)) < 0 ||
                (code = put_real(pdev, ppres, "/ca", a)) < 0)
                return code;
            // Both can be assigned, although one entry was written: the value that did not change
            // is equal already.
            vg.opacity_alpha = pis->opacity_alpha;
            vg.shape_alpha = pis->shape_alpha;
        }
    } else if (pis->opacity_alpha != 1 || pis->shape_alpha != 1 ||
               pis->transparency_stack != nullptr) {
        // Transparency does not exist before PDF 1.4. The rangecheck reports that the state cannot
        // be expressed, rather than painting it as opaque.
        qm_return_error(qm_error_rangecheck);
    }
    // The rest is written for the page's own stream. Inside a nested stream the comparison ends
    // here, and the viewer state keeps its old values for the remaining parameters.
    if (!at_page_level(pdev))
        return 0;
    if (pdev->params.PreserveHalftoneInfo && !pdev->PDFX && pis->device_halftone != nullptr &&
        pis->device_halftone->id != vg.halftone_id) {
        long id = 0;
        if ((code = pdf_write_halftone(pdev, pis, &id)) < 0)
            return code;
        if (id != 0) {
            std::snprintf(buf, sizeof buf, "%ld 0 R", id);
            if ((code = put_entry(pdev, ppres, "/HT", buf)) < 0)
                return code;
        }
        // Recorded even if no halftone object was written (id 0), so the same halftone is not
        // tried again at each painting operation.
        vg.halftone_id = pis->device_halftone->id;
    }
    if (pdev->params.TransferFunctionInfo == 0 && !pdev->PDFX && !pdev->PDFA) {
        const qx_transfer_map *maps[4] = {pis->set_transfer.red, pis->set_transfer.green,
                                          pis->set_transfer.blue, pis->set_transfer.gray};
        bool changed = false, all_same = true;
        unsigned long first_id = 0;
        bool have_first = false;
        for (int i = 0; i < 4; ++i) {
            if (maps[i] == nullptr)
                continue;
            // Any one differing map causes the whole /TR entry to be written again, because the
            // entry replaces all components at once.
            if (maps[i]->id != vg.transfer_ids[i])
                changed = true;
            if (!have_first) {
                first_id = maps[i]->id;
                have_first = true;
            } else if (maps[i]->id != first_id) {
                all_same = false;
            }
        }
        if (changed) {
            char text[200] = "";
            int mask = 0;
            // Maps that share an id need one function rather than an array. The loop keeps the
            // last map that is not null; with equal ids it makes no difference which one is taken.
            if (all_same) {
                const qx_transfer_map *m = nullptr;
                for (const qx_transfer_map *mp : maps)
                    if (mp != nullptr)
                        m = mp;
                code = pdf_write_transfer_map(pdev, m, 0, true, "", text, sizeof text);
                if (code < 0)
                    return code;
                if (code == 0)
                    mask = 1;
            } else {
                std::strcpy(text, "[");
                for (int i = 0; i < 4; ++i) {
                    if (maps[i] == nullptr)
                        continue;
                    char one[64];
                    code = pdf_write_transfer_map(pdev, maps[i], 0, true, " ", one, sizeof one);
                    if (code < 0)
                        return code;
                    if (code == 0)
                        mask |= 1 << i;
                    // Leaves room for the closing bracket and the terminating null: the text can
                    // grow to 198 characters at most, so "]" and the null still fit into the 200
                    // bytes.
                    std::strncat(text, one, sizeof text - std::strlen(text) - 2);
                }
                std::strcat(text, "]");
            }
            if ((code = put_entry(pdev, ppres, "/TR", text)) < 0)
                return code;
            vg.transfer_not_identity = mask;
            // A missing map is recorded as the largest id, not as 0, so that a map which appears
            // later counts as a change.
            for (int i = 0; i < 4; ++i)
                vg.transfer_ids[i] = maps[i] != nullptr ? maps[i]->id : (unsigned long)-1;
        }
    }
    if (pdev->params.UCRandBGInfo == 0) {
        const qx_transfer_map *bg = pis->black_generation, *ucr = pis->undercolor_removal;
        if (bg != nullptr && bg->id != vg.black_generation_id) {
            char text[64];
            // Identity is not checked for, because /BG and /UCR require a function where /TR also
            // takes the name Identity.
            if ((code = pdf_write_transfer_map(pdev, bg, 0, false, "", text, sizeof text)) < 0 ||
                (code = put_entry(pdev, ppres, "/BG", text)) < 0)
                return code;
            vg.black_generation_id = bg->id;
        }
        if (ucr != nullptr && ucr->id != vg.undercolor_removal_id) {
            char text[64];
            // Undercolour removal may be negative, hence the lower range limit of -1, which
            // selects the signed sample scaling and the Decode array.
            if ((code = pdf_write_transfer_map(pdev, ucr, -1, false, "", text, sizeof text)) < 0 ||
                (code = put_entry(pdev, ppres, "/UCR", text)) < 0)
                return code;
            vg.undercolor_removal_id = ucr->id;
        }
    }
    if (!pdev->PDFX && (pis->screen_phase[0].x != pdev->halftone_phase[0] ||
                        pis->screen_phase[0].y != pdev->halftone_phase[1])) {
        std::snprintf(buf, sizeof buf, "[%d %d]", pis->screen_phase[0].x, pis->screen_phase[0].y);
        if ((code = put_entry(pdev, ppres, "/HTP", buf)) < 0)
            return code;
        // The phase is kept in the device and not in vg, so prepare_with_retry has to save and
        // restore it separately.
        pdev->halftone_phase[0] = pis->screen_phase[0].x;
        pdev->halftone_phase[1] = pis->screen_phase[0].y;
    }
    if (pdev->CompatibilityLevel >= 1.3) {
        if (pdev->params.OPM != vg.overprint_mode) {
            std::snprintf(buf, sizeof buf, "%d", pdev->params.OPM);
            if ((code = put_entry(pdev, ppres, "/OPM", buf)) < 0)
                return code;
            vg.overprint_mode = pdev->params.OPM;
        }
        if (pis->smoothness != vg.smoothness) {
            if ((code = put_real(pdev, ppres, "/SM", pis->smoothness)) < 0)
                return code;
            vg.smoothness = pis->smoothness;
        }
        if (pdev->CompatibilityLevel >= 1.4 && (pis->text_knockout != 0) != vg.text_knockout) {
            if ((code = put_bool(pdev, ppres, "/TK", pis->text_knockout != 0)) < 0)
                return code;
            vg.text_knockout = pis->text_knockout != 0;
        }
    }
    return 0;
}

// One attempt at a preparation: the common parameters, then overprint and stroke adjustment, then
// the "gs" operator. It may leave the viewer state partly changed when it fails or is interrupted;
// the caller undoes that.
int try_prepare(qx_device_pdf *pdev, const qm_imager_state *pis, bool stroke)
{
    pdf_resource_t *pres = nullptr;
    int code = prepare_drawing(pdev, pis, &pres);
    pdf_viewer_state &vg = pdev->vg;
    if (code >= 0 && pdev->params.PreserveOverprintSettings && !pdev->skip_colors) {
        const bool op = pis->overprint != 0;
        if (!stroke && op != vg.fill_overprint) {
            // Before PDF 1.3 there is a single /OP for both kinds of painting, so a change made
            // for a fill also changes what the reader uses for strokes. From 1.3 on, /op sets the
            // fill value alone.
            if (pdev->CompatibilityLevel < 1.3) {
                code = put_bool(pdev, &pres, "/OP", op);
                vg.stroke_overprint = op;
            } else {
                code = put_bool(pdev, &pres, "/op", op);
            }
            vg.fill_overprint = op;
        } else if (stroke && op != vg.stroke_overprint) {
            code = put_bool(pdev, &pres, "/OP", op);
            // In a dictionary with /OP but no /op, the reader applies /OP to filling as well, so
            // both fields take the new value. A following fill with a different setting then
            // writes its own /op.
            vg.stroke_overprint = vg.fill_overprint = op;
        }
    }
    if (code >= 0 && stroke && (pis->stroke_adjust != 0) != vg.stroke_adjust) {
        code = put_bool(pdev, &pres, "/SA", pis->stroke_adjust != 0);
        vg.stroke_adjust = pis->stroke_adjust != 0;
    }
    if (code < 0) {
        // The half-built dictionary has not been named in any stream yet, so it can be dropped;
        // otherwise it would remain among the resources to be written.
        if (pres != nullptr)
            pdf_forget_resource(pdev, pres, resourceExtGState);
        return code;
    }
    return end_gstate(pdev, pres);
}

// The initial viewer state, when no empty-path fill took it before: the
// first graphics state that reaches the device. Transfer maps count as the
// reader's only when they are identities, so that a transfer the job set
// before its first mark is still written.
void take_initial_state(qx_device_pdf *pdev, const qm_imager_state *pis)
{
    pdf_prepare_initial_viewer_state(pdev, pis);
    pdf_viewer_state &vi = pdev->vg_initial;
    const qx_transfer_map *maps[4] = {pis->set_transfer.red, pis->set_transfer.green,
                                      pis->set_transfer.blue, pis->set_transfer.gray};
    // Zeroing the initial id makes it differ from the job's map, so prepare_drawing finds a change
    // and writes the map. vi refers to vg_initial itself, so a later pdf_reset_graphics starts
    // from the same values.
    for (int i = 0; i < 4; ++i)
        if (maps[i] != nullptr && maps[i]->proc != qm_identity_transfer)
            vi.transfer_ids[i] = 0;
    vi.transfer_not_identity = 0;
    // Zero ids likewise make the first black generation, undercolour removal and halftone count as
    // changes, if their information is to be kept.
    vi.black_generation_id = vi.undercolor_removal_id = 0;
    vi.halftone_id = 0;
    // Only the ExtGState part is taken over now: the line state and colours
    // of the page may have been written already.
    const pdf_viewer_state keep = pdev->vg;
    // Assigning the whole record is harmless to line state and colours, since the live ones are
    // outside vg; the soft mask id is inside it and must be put back.
    pdev->vg = vi;
    pdev->vg.soft_mask_id = keep.soft_mask_id;
}

int prepare_with_retry(qx_device_pdf *pdev, const qm_imager_state *pis, bool stroke)
{
    if (!pdev->vg_initial_set)
        take_initial_state(pdev, pis);
    // The snapshot is taken after the initial state is in place, so a rollback does not undo that.
    pdf_viewer_state save = pdev->vg;
    int save_phase[2] = {pdev->halftone_phase[0], pdev->halftone_phase[1]};
    int code = try_prepare(pdev, pis, stroke);
    if (code == qm_error_interrupt) {
        // The first attempt may have marked parameters as known to the reader although no "gs" was
        // written. Without going back, the second attempt would find no difference and leave them
        // out.
        pdev->vg = save;
        pdev->halftone_phase[0] = save_phase[0], pdev->halftone_phase[1] = save_phase[1];
        if ((code = pdf_open_contents(pdev, PDF_IN_STREAM)) < 0)
            return code;
        code = try_prepare(pdev, pis, stroke);
    }
    if (code < 0) {
        // After a failure the reader's beliefs are taken to be unchanged, so the next painting
        // operation compares against the old values and tries again.
        pdev->vg = save;
        pdev->halftone_phase[0] = save_phase[0], pdev->halftone_phase[1] = save_phase[1];
    }
    return code;
}

}  // namespace

int pdf_prepare_fill(qx_device_pdf *pdev, const qm_imager_state *pis)
{
    return prepare_with_retry(pdev, pis, false);
}
int pdf_prepare_stroke(qx_device_pdf *pdev, const qm_imager_state *pis)
{
    return prepare_with_retry(pdev, pis, true);
}
// Images are painted with the nonstroking parameters, so they follow the fill case: fill
// overprint, and no stroke adjustment.
int pdf_prepare_image(qx_device_pdf *pdev, const qm_imager_state *pis)
{
    return prepare_with_retry(pdev, pis, false);
}

// ---------------------------------------------------------------- colours

namespace {

// The client colour's components, scaled into [0 1] by the ranges of a space
// converted with ranges outside [0 1] (ranges none otherwise).
int write_ccolor(qx_device_pdf *pdev, const qm_color_space *pcs, const qm_client_color *pcc,
                 const char *command, const float *ranges = nullptr)
{
    stream *s = pdev->strm;
    int n = pcs->type->num_components(pcs);
    // A negative count denotes a space with an underlying one and encodes the components as -n -
    // 1: -4 gives 3 numbers to write, and -1 gives none.
    if (n < 0)
        n = -n - 1;
    for (int i = 0; i < n; ++i) {
        // The ranges come as pairs of lower and upper limit. With limits -100 and 100, a component
        // of 50 is written as 150 / 200 = 0.75. An empty range is skipped, which avoids dividing
        // by zero.
        double v = pcc->paint_values[i];
        if (ranges != nullptr && ranges[2 * i + 1] > ranges[2 * i])
            v = (v - ranges[2 * i]) / (ranges[2 * i + 1] - ranges[2 * i]);
        pprintg1(s, i == 0 ? "%g" : " %g", psdf_round(v, 255, 8));
    }
    pprints1(s, " %s\n", command);
    return 0;
}

// Writes the device's own colour value with the gray, RGB or CMYK operator, leaving aside the
// client's colour space. The flag is set once the write has succeeded; pdf_reset_color relies on
// it to know that the reader's current space is not the client's.
int write_process_color(qx_device_pdf *pdev, const qx_device_color *pdc,
                        const psdf_set_color_commands_full_t *ppscc, bool *used_process_color)
{
    const psdf_set_color_commands_t cmds = {ppscc->setgray, ppscc->setrgbcolor,
                                            ppscc->setcmykcolor};
    const int code = psdf_set_color(pdev, pdc, &cmds);
    if (code < 0)
        return code;
    *used_process_color = true;
    return 0;
}

// Whether a space (an alternate or base) agrees with ColorConversionStrategy
// for level 1.2 output, where it stands for the colour.
bool space_agrees(const qx_device_pdf *pdev, const qm_color_space *pcs)
{
    if (pcs == nullptr)
        return false;
    const int dsi = qdev_vector_device_space_index(pcs);
    const int ccs = pdev->params.ColorConversionStrategy;
    // Gray is accepted under each strategy. Otherwise the space must match the strategy: a
    // DeviceCMYK alternate passes for CMYK but not for sRGB, where the colour is then written as a
    // process colour instead.
    if (dsi == qm_color_space_index_DeviceGray)
        return true;
    if (dsi < 0)
        return false;
    if (ccs == ccs_CMYK)
        return dsi == qm_color_space_index_DeviceCMYK;
    if (ccs == ccs_sRGB)
        return dsi == qm_color_space_index_DeviceRGB;
    if (ccs == ccs_Gray)
        return false;
    return true;
}

// A pattern colour: the Pattern colour space with setcolorspace, then (for
// an uncoloured pattern its components and) the pattern's name with
// setcolorn. Rangecheck for what cannot be expressed: the caller rasterises.
int write_pattern_color(qx_device_pdf *pdev, const qm_imager_state *pis, const qx_device_color *pdc,
                        const psdf_set_color_commands_full_t *ppscc)
{
    pdf_resource_t *pres = nullptr;
    int code;
    const qm_pattern_instance_t *pinst = pdc->ccolor.pattern;
    if (qx_dc_is_pattern2_color(pdc)) {
        if (pdev->CompatibilityLevel < 1.3)
            qm_return_error(qm_error_rangecheck);
        // The pattern resource is obtained before any operator is written here, so a failure
        // leaves no colour space selection without its pattern.
        if ((code = pdf_put_pattern2(pdev, pdc, &pres)) < 0)
            return code;
        cos_value_t v;
        if ((code = pdf_cs_Pattern_colored(pdev, &v)) < 0)
            return code;
        cos_value_write(&v, pdev);
        pprints1(pdev->strm, " %s ", ppscc->setcolorspace);
    } else if (pinst != nullptr && pinst->type == &qm_pattern1_type &&
               static_cast<const qm_pattern1_instance_t *>(pinst)->templat.PaintType == 2) {
        // PaintType 2 is an uncoloured tiling pattern: its cell has no colour of its own, so the
        // colour must be given along with the name.
        if ((code = pdf_put_uncolored_pattern(pdev, pis, pdc, ppscc, &pres)) < 0)
            return code;
    } else {
        if ((code = pdf_put_colored_pattern(pdev, pis, pdc, ppscc, &pres)) < 0)
            return code;
    }
    // Written last, since the name is the final operand of the operator and the Pattern space must
    // already be selected. Without a resource there is nothing to name.
    if (pres != nullptr) {
        pprintld1(pdev->strm, "/R%ld ", pdf_resource_id(pres));
        pprints1(pdev->strm, "%s\n", ppscc->setcolorn);
    }
    return 0;
}

}  // namespace

// Writes the colour without asking whether it is already in force; pdf_set_drawing_color makes
// that comparison. The colour goes out as a pattern, as converted process colour, with a device
// operator, or as a named space with components. The caller must have a content stream open.
int pdf_reset_color(qx_device_pdf *pdev, const qm_imager_state *pis, const qx_device_color *pdc,
                    qx_hld_saved_color *psc, bool *used_process_color,
                    const psdf_set_color_commands_full_t *ppscc)
{
    if (pdev->skip_colors)
        return 0;
    const qm_color_space *pcs = nullptr;
    const qm_client_color *pcc = nullptr;
    // Without an imager state there is no client colour to look up, so the colour is treated as
    // kind 2, a plain device value.
    const int kind = pis != nullptr ? qx_hld_get_color_space_and_ccolor(pis, pdc, &pcs, &pcc) : 2;
    int code;
    if (qx_dc_is_pattern2_color(pdc) || (kind == 1 && pcs != nullptr && pcc != nullptr) ||
        (kind == 0 && pcs != nullptr && pcs->type->index == qm_color_space_index_Pattern)) {
        code = write_pattern_color(pdev, pis, pdc, ppscc);
        if (code < 0)
            return code;
        *used_process_color = false;
    } else if (kind == 2 || pcs == nullptr || pcc == nullptr) {
        code = write_process_color(pdev, pdc, ppscc, used_process_color);
    } else {
        const double level = pdev->CompatibilityLevel;
        const int ccs = pdev->params.ColorConversionStrategy;
        // A space that maps to a device space is handled as that one; a negative result falls back
        // to the space's own type.
        int index = qdev_vector_device_space_index(pcs);
        if (index < 0)
            index = pcs->type->index;
        // The switch sets at most one of the two flags. Process means converting to the device's
        // colour, general means naming the space; neither means that the client's numbers fit a
        // device operator as they are.
        bool process = false, general = false;
        switch (index) {
        case qm_color_space_index_DeviceGray:
            break;
        case qm_color_space_index_DeviceRGB:
            // A device space is converted when the strategy asks for a different one: DeviceRGB
            // stays as it is under sRGB and becomes a process colour under CMYK or Gray.
            process = ccs == ccs_CMYK || ccs == ccs_Gray;
            break;
        case qm_color_space_index_DeviceCMYK:
            process = ccs == ccs_sRGB || ccs == ccs_Gray;
            break;
        case qm_color_space_index_DevicePixel:
        case qm_color_space_index_DeviceN:
        case qm_color_space_index_ICC:
            process = level <= 1.2;
            general = !process;
            break;
        case qm_color_space_index_Separation:
        case qm_color_space_index_Indexed:
            if (level <= 1.2) {
                const qm_color_space *alt = pcs->base_space;
                // An Indexed space over a Separation is judged by the Separation's alternate, two
                // steps down, as that is the space which finally stands for the colour.
                if (index == qm_color_space_index_Indexed && alt != nullptr &&
                    alt->type->index == qm_color_space_index_Separation)
                    alt = alt->base_space;
                process = !space_agrees(pdev, alt);
            }
            general = !process;
            break;
        case qm_color_space_index_CIEDEFG:
        case qm_color_space_index_CIEDEF:
        case qm_color_space_index_CIEABC:
        case qm_color_space_index_CIEA:
            process = ccs == ccs_sRGB || ccs == ccs_CMYK || ccs == ccs_Gray;
            general = !process;
            break;
        default:
            general = true;
            break;
        }
        if (process) {
            code = write_process_color(pdev, pdc, ppscc, used_process_color);
        } else if (!general) {
            // Just the gray, RGB and CMYK cases can leave both flags false, so the last
            // alternative is certain to be CMYK.
            const char *cmd = index == qm_color_space_index_DeviceGray  ? ppscc->setgray
                              : index == qm_color_space_index_DeviceRGB ? ppscc->setrgbcolor
                                                                        : ppscc->setcmykcolor;
            code = write_ccolor(pdev, pcs, pcc, cmd);
            *used_process_color = false;
        } else {
            qx_hld_saved_color temp;
            qx_hld_save_color(pis, pdc, &temp);
            const bool same_space = qx_hld_saved_color_same_cspace(&temp, psc);
            // The same space as last time, but written as process colour, means that the reader
            // never had this space selected. Components alone would be read in the wrong space, so
            // process colour is used again.
            if (same_space && *used_process_color) {
                code = write_process_color(pdev, pdc, ppscc, used_process_color);
            } else {
                bool written = same_space;
                const float *ranges = nullptr;
                if (same_space) {
                    code = 0;
                    // With the space already selected, its name is not written again. The ranges
                    // are still needed to scale the components, so they are fetched from the
                    // resource by the space's id.
                    const pdf_resource_t *pres =
                        pdf_find_resource_by_qm_id(pdev, resourceColorSpace, pcs->id);
                    ranges = pres != nullptr ? pres->ranges : nullptr;
                } else {
                    cos_value_t value;
                    code = pdf_color_space_named(pdev, &value, &ranges, pcs, &pdf_color_space_names,
                                                 true, nullptr, 0);
                    // Rangecheck means that the space cannot be expressed in this output, and the
                    // colour falls back to its device value. written stays false, so no components
                    // follow it.
                    if (code == qm_error_rangecheck) {
                        code = write_process_color(pdev, pdc, ppscc, used_process_color);
                    } else if (code >= 0) {
                        cos_value_write(&value, pdev);
                        pprints1(pdev->strm, " %s\n", ppscc->setcolorspace);
                        written = true;
                    }
                }
                if (code >= 0 && written) {
                    code = write_ccolor(pdev, pcs, pcc, ppscc->setcolorn, ranges);
                    *used_process_color = false;
                }
            }
        }
    }
    // Saved after success alone: if a write fails, psc still describes the earlier colour, and the
    // next request for this one is not skipped as already set.
    if (code >= 0)
        qx_hld_save_color(pis, pdc, psc);
    return code;
}

int pdf_set_drawing_color(qx_device_pdf *pdev, const qm_imager_state *pis,
                          const qx_device_color *pdc, qx_hld_saved_color *psc,
                          bool *used_process_color, const psdf_set_color_commands_full_t *ppscc)
{
    if (pdev->skip_colors)
        return 0;
    qx_hld_saved_color temp;
    qx_hld_save_color(pis, pdc, &temp);
    // An unchanged colour returns before the page is opened, so asking for it again neither writes
    // anything nor changes the stream context.
    if (qx_hld_saved_color_equal(&temp, psc))
        return 0;
    const int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    return pdf_reset_color(pdev, pis, pdc, psc, used_process_color, ppscc);
}

// Sets a plain device colour value. The null imager state makes pdf_reset_color take the process
// colour path, so no client colour space is involved.
int pdf_set_pure_color(qx_device_pdf *pdev, qx_color_index color, qx_hld_saved_color *psc,
                       bool *used_process_color, const psdf_set_color_commands_full_t *ppscc)
{
    qx_device_color dcolor;
    set_nonclient_dev_color(&dcolor, color);
    return pdf_set_drawing_color(pdev, nullptr, &dcolor, psc, used_process_color, ppscc);
}
