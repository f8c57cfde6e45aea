// The painting entries: the current colour is mapped when unset, an alpha
// buffer is put in front of the device when it wants anti-aliasing, and the
// path goes to the device's fill_path with the effective clip.
#include "gfx/gstate_paint.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/alpha_buffer.h"
#include "device/dcolor.h"
#include "device/device_forward.h"
#include "gfx/gstate_alpha.h"

namespace {

// The path is emptied after a successful fill, on the null-device and invisible-text exits, and
// when remapping returns a positive code. Negative errors return with it in place.
int fill_with_rule(qm_state *pgs, int rule)
{
    qx_device *dev = pgs->device;
    if (!dev)
        qm_return_error(qm_error_undefined);
    // No stroke before the fill counts as a neighbour of one after it.
    dev->sgr.stored = 0;
    // In charpath mode the outline is appended to the path of the enclosing show state and nothing
    // is painted, so this exit comes before any colour work.
    if (pgs->charpath_mode && pgs->show_state)
        return qx_path_add_char_path(pgs->show_state->path, pgs->path, pgs->charpath_mode);
    if (qm_is_null_device(dev) ||
        (pgs->show_state && pgs->text_rendering_mode == 3 && pgs->cache_device_state == 1))
        return qm_newpath(pgs);
    const bool cache_like = dev->color_info.num_components == 1 &&
                            dev->color_info.gray_index != QX_CINFO_NO_GRAY_INDEX;
    qm_set_object_tag(pgs, cache_like ? qm_tag_text : qm_tag_path);
    qx_device_color *pdevc = pgs->color[0].device_color;
    if (!pdevc)
        qm_return_error(qm_error_undefined);
    int code;
    if (pdevc->type == &qx_dc_type_data_none) {
        code = qx_remap_color(pgs);
        if (code < 0)
            return code;  // the path stays for a retry
        if (code > 0) {
            qm_newpath(pgs);
            return code;
        }
    }
    if ((code = pdevc->type->load(pdevc, pgs, dev, 0)) < 0)
        return code;
    int abuf = 0;
    const int bits = alpha_buffer_bits(pgs);
    // Only a pure colour with more than one alpha bit gets a buffer. A positive abuf records that
    // one was set up and must be released below; 0 means the fill goes straight to the device.
    if (qx_dc_is_pure(pdevc) && bits > 1) {
        abuf = alpha_buffer_init(pgs, pgs->fill_adjust.x, pgs->fill_adjust.y, bits);
        if (abuf < 0)
            return abuf;
    }
    code = qx_fill_path(pgs->path, pdevc, pgs, rule, pgs->fill_adjust.x, pgs->fill_adjust.y);
    int rcode = 0;
    // Release runs even after a failed fill, with the flag telling it whether the fill succeeded.
    // The fill's own error is then reported ahead of one from the release.
    if (abuf > 0)
        rcode = alpha_buffer_release(pgs, code >= 0);
    if (code < 0)
        return code;
    if (rcode < 0)
        return rcode;
    qm_newpath(pgs);
    return code;
}

}  // namespace

int caching_an_outline_font(const qm_state *pgs)
{
    return pgs->cache_device_state > 1 && pgs->font && pgs->font->FontType != 3 &&
           pgs->font->FontType != 10;
}

int qx_fill_path(qx_path *ppath, const qx_device_color *pdevc, qm_state *pgs, int rule,
                 fixed adjust_x, fixed adjust_y)
{
    qx_clip_path *pcpath;
    int code = qx_effective_clip_path(pgs, &pcpath);
    if (code < 0)
        return code;
    const qx_fill_params params = {
        rule, {adjust_x, adjust_y}, caching_an_outline_font(pgs) ? 0.0f : pgs->flatness};
    // The device is read from the state at this point, so a buffer that fill_with_rule has just
    // put in front receives the fill.
    qx_device *dev = pgs->device;
    return dev->procs.fill_path(dev, pgs, ppath, &params, pdevc, pcpath);
}

int qm_fill(qm_state *pgs) { return fill_with_rule(pgs, -1); }

int qm_eofill(qm_state *pgs) { return fill_with_rule(pgs, 1); }

int qm_fillpage(qm_state *pgs)
{
    qx_device *dev = pgs->device;
    if (!dev)
        qm_return_error(qm_error_undefined);
    if (!dev->procs.get_color_mapping_procs ||
        dev->procs.get_color_mapping_procs == qx_error_get_color_mapping_procs) {
        emprintf_program_ident(dev->memory ? dev->memory : pgs->memory, qm_program_name(),
                               qm_revision_number());
        errprintf(dev->memory ? dev->memory : pgs->memory,
                  "\n   *** Error: No get_color_mapping_procs for device: %s\n", dev->dname);
        qm_return_error(qm_error_Fatal);
    }
    qm_set_object_tag(pgs, qm_tag_path);
    qx_device_color *pdevc = pgs->color[0].device_color;
    if (!pdevc)
        qm_return_error(qm_error_undefined);
    // Any nonzero result ends the call before painting, including a positive one. There is no path
    // to keep or empty here.
    if (pdevc->type == &qx_dc_type_data_none) {
        int code = qx_remap_color(pgs);
        if (code != 0)
            return code;
    }
    int code = dev->procs.fillpage(dev, pgs, pdevc);
    if (code < 0)
        return code;
    // Output is synchronised only after a successful fillpage, and a positive code from that call
    // is replaced by the result of the sync.
    return dev->procs.sync_output(dev);
}

int qm_erasepage(qm_state *pgs)
{
    int code = qm_gsave(pgs);
    if (code < 0)
        return code;
    const qx_gstate_color_procs *color = qx_gstate_color(pgs->memory);
    // A missing colour record sets an error instead of returning, so the grestore below still
    // balances the gsave.
    if (!color)
        code = qm_error_here(qm_error_undefined);
    else if ((code = color->setgray(pgs, 1.0)) >= 0)
        code = qm_fillpage(pgs);
    // Exactly the state saved above is restored: at the bottom of the chain
    // a plain grestore would leave a fresh saved copy behind.
    const int rcode = qm_grestore_only(pgs);
    // The first failure wins: an error from painting hides one from the restore.
    return code < 0 ? code : rcode < 0 ? rcode : code;
}

int qm_setalpha(qm_state *pgs, double alpha)
{
    // The negated test also sends NaN to 0. The product is truncated, so 0.5 gives 32767.5, is
    // stored as 32767 and reads back slightly under 0.5.
    pgs->alpha = !(alpha > 0) ? 0 : alpha > 1 ? 65535 : (std::uint16_t)(alpha * 65535);
    // With the device colour unset, the next fill or fillpage remaps it under the new alpha.
    qx_unset_dev_color(pgs);
    return 0;
}

float qm_currentalpha(const qm_state *pgs) { return (float)(pgs->alpha / 65535.0); }
