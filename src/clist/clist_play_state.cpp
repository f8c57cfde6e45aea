// The band playback's state commands (class 13): the graphics state's
// fill adjust, matrix, line parameters, dash and alphas, the clip built
// from the commands between its begin and end, the colour space and images,
// and the extended commands (device parameters, drawing colours of any
// type, compositors, halftones); and class 0's colour maps.
#include "clist/clist_playback.h"

#include <cmath>

namespace qx_clist_play {

namespace {

// A begin-image command: the image type's position in the type table, its
// parameters and (for the rectangle form) the part of the source drawn;
// the target's image enumerator is begun on them.
int play_begin_image(byte op, const byte **pp_, const byte *end, path_playback &pp, qx_device *tdev,
                     bool *bad)
{
    const byte *p = *pp_;
    const uint index = *p++;
    const qm_image_type *type = index < (uint)qx_image_type_table_count ? qx_image_type_table[index]
                                                                        : nullptr;
    // Image masks draw in the drawing colour; ImageType 1 and 4 images in
    // the colour space sent before.
    const bool mask = type == &qm_image_type_mask1;
    if (pp.image != nullptr || p > end ||
        (mask ? !color_is_set(&pp.dcolor)
              : (type != &qm_image_type_1 && type != &qm_image_type_4) || pp.space == nullptr)) {
        *bad = true;
        return 0;
    }
    union {
        qm_image1_t i1;
        qm_image4_t i4;
    } store;
    std::memset(static_cast<void *>(&store), 0, sizeof store);
    qm_pixel_image_t &im = type == &qm_image_type_4 ? static_cast<qm_pixel_image_t &>(store.i4)
                                                    : static_cast<qm_pixel_image_t &>(store.i1);
    stream s;
    s_init(&s, nullptr);
    sread_string(&s, p, (uint)(end - p));
    if (type->sget(&im, &s, mask ? nullptr : pp.space) < 0 || im.Width <= 0 || im.Height <= 0) {
        *bad = true;
        return 0;
    }
    p += stell(&s);
    qm_int_rect rect{{0, 0}, {im.Width, im.Height}};
    if (op == cmdop_begin_image_rect) {
        uint v[4];
        for (uint &x : v)
            p = cmd_get_varint(&x, p);
        if (v[0] > (uint)im.Width || v[2] > (uint)im.Width - v[0] || v[1] > (uint)im.Height ||
            v[3] > (uint)im.Height - v[1]) {
            *bad = true;
            return 0;
        }
        rect = {{(int)v[0], (int)v[1]}, {im.Width - (int)v[2], im.Height - (int)v[3]}};
    }
    *pp_ = p;
    qm_set_object_tag(&pp.pis, qm_tag_image);
    // The enumerator's devices hold references to the target; the band's
    // own one keeps it from being freed when they let go.
    if (!pp.target_held) {
        rc_increment(pp.band_target);
        pp.target_held = true;
    }
    qx_image_enum_common_t *info = nullptr;
    const int code = tdev->procs.begin_typed_image(tdev, &pp.pis, nullptr, &im, &rect, &pp.dcolor,
                                                   pp.draw_clip, pp.mem, &info);
    if (code < 0)
        return code;
    pp.image = info;
    pp.image_width = rect.q.x - rect.p.x;
    return 0;
}

// An image-data command: rows of every plane, or the end of the image.
int play_image_data(const byte **pp_, const byte *end, path_playback &pp, playback_state &st,
                    bool *bad)
{
    const byte *p = *pp_;
    uint rows, raster = 0;
    p = cmd_get_varint(&rows, p);
    if (pp.image == nullptr) {
        *bad = true;
        return 0;
    }
    if (rows == 0) {
        qx_image_enum_common_t *info = pp.image;
        pp.image = nullptr;
        st.data_x = 0;
        *pp_ = p;
        const int code = qx_image_end(info, true);
        return code < 0 ? code : 0;
    }
    p = cmd_get_varint(&raster, p);
    qx_image_enum_common_t *info = pp.image;
    const int planes_n = info->num_planes;
    const std::uint64_t need = (std::uint64_t)rows * raster * (std::uint64_t)planes_n;
    bool fits = p <= end && need <= (std::uint64_t)(end - p) && planes_n >= 1 &&
                planes_n <= QX_IMAGE_MAX_PLANES;
    qx_image_plane_t planes[QX_IMAGE_MAX_PLANES];
    for (int i = 0; fits && i < planes_n; ++i) {
        // Each row holds the data x and the source rectangle's width.
        const std::uint64_t bits = ((std::uint64_t)st.data_x + (std::uint64_t)pp.image_width) *
                                   info->plane_depths[i];
        fits = bits <= (std::uint64_t)raster * 8;
        planes[i] = {p + (std::size_t)i * rows * raster, st.data_x, raster};
    }
    if (!fits) {
        *bad = true;
        return 0;
    }
    *pp_ = p + need;
    st.data_x = 0;
    const int code = qx_image_plane_data(info, planes, (int)rows);
    if (code < 0) {
        pp.image = nullptr;
        qx_image_end(info, false);
        return code;
    }
    return 0;
}

// A colour-space command: the kind, the profile bytes and, for an Indexed
// space, hival and the palette. The new space replaces the current one.
int play_color_space(qx_device_clist *cdev, const byte **pp_, const byte *end, path_playback &pp,
                     bool *bad)
{
    const byte *p = *pp_;
    const byte kind = *p++;
    p += 16;  // the profile bytes, for spaces with profiles
    const int base_index = kind >> 4;
    const bool indexed = (kind & 8) != 0;
    // An ICC space's profile comes from the page's table by its hash.
    qmicc_profile *prof = nullptr;
    if (base_index == 12 && pp.image == nullptr && p <= end) {
        std::uint64_t hash;
        std::memcpy(&hash, p - 16, 8);
        prof = qmicc_read_serial_icc(cdev, hash);
    }
    // No space while an image is drawn in the current one; kinds this
    // writer never sends are refused.
    if (pp.image != nullptr || (base_index > 2 && prof == nullptr) || (kind & 3) != 0 ||
        ((kind & 4) != 0 && !indexed) || p > end) {
        qmicc_profile_reference(prof, -1);
        *bad = true;
        return 0;
    }
    qm_color_space *base = nullptr;
    if (prof != nullptr) {
        // The space takes the new record's reference.
        if (qm_cspace_build_ICC(&base, nullptr, pp.mem) >= 0)
            qmicc_set_qmcs_profile(base, prof, pp.mem);
        else
            qmicc_profile_reference(prof, -1);
    } else {
        base = base_index == 0   ? qm_cspace_new_DeviceGray(pp.mem)
               : base_index == 1 ? qm_cspace_new_DeviceRGB(pp.mem)
                                 : qm_cspace_new_DeviceCMYK(pp.mem);
    }
    if (base == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_color_space *pcs = base;
    if (indexed) {
        uint hival;
        p = cmd_get_varint(&hival, p);
        const uint n = (uint)qm_color_space_num_components(base);
        const bool floats = (kind & 4) != 0;
        const std::uint64_t size = (std::uint64_t)(hival + 1) * n * (floats ? 4 : 1);
        if (hival > 4095 || p > end || size > (std::uint64_t)(end - p)) {
            rc_decrement_cs(base, "read_set_color_space");
            *bad = true;
            return 0;
        }
        // A byte palette belongs to the space, which frees it.
        byte *table = nullptr;
        if (!floats) {
            table = qm_alloc_string(pp.mem, (uint)size, "color_space indexed table");
            if (table == nullptr) {
                rc_decrement_cs(base, "read_set_color_space");
                qm_return_error(qm_error_VMerror);
            }
            std::memcpy(table, p, (std::size_t)size);
        }
        int code = qm_cspace_build_Indexed(&pcs, base, hival + 1, table, (uint)size, pp.mem);
        rc_decrement_cs(base, "read_set_color_space");
        if (code < 0) {
            if (table != nullptr)
                qm_free_const_string(pp.mem, table, (uint)size, "color_space indexed table");
            return code;
        }
        if (floats)
            std::memcpy(qm_cspace_indexed_value_array(pcs), p, (std::size_t)size);
        p += size;
    }
    if (pp.space != nullptr)
        rc_decrement_cs(pp.space, "read_set_color_space");
    pp.space = pcs;
    *pp_ = p;
    return 0;
}

// cmdop_misc2: the line parameters, flatness, blending, segment notes and
// alphas the mask names.
void play_misc2(const byte *&p, path_playback &pp)
{
    qm_imager_state &pis = pp.pis;
    uint mask;
    p = cmd_get_varint(&mask, p);
    qx_line_params &lp = pis.line_params;
    if (mask & cap_join_known) {
        const byte b = *p++;
        lp.start_cap = lp.end_cap = lp.dash_cap = b >> 3;
        lp.join = b & 7;
    }
    if (mask & cj_ac_sa_known) {
        const byte b = *p++;
        lp.curve_join = (b >> 2) - 1;
        pis.accurate_curves = (b & 2) != 0;
        pis.stroke_adjust = (b & 1) != 0;
    }
    if (mask & flatness_known)
        pis.flatness = get_float(p), p += 4;
    if (mask & line_width_known)
        lp.half_width = std::fabs(get_float(p)) / 2, p += 4;
    if (mask & miter_limit_known) {
        // A limit below 1 from a damaged band keeps the previous one.
        qx_set_miter_limit(&lp, get_float(p));
        p += 4;
    }
    if (mask & op_bm_tk_known) {
        const byte b = *p++;
        pis.blend_mode = b >> 3;
        pis.text_knockout = (b >> 2) & 1;
        pis.overprint_mode = (b >> 1) & 1;
        pis.overprint = b & 1;
    }
    if (mask & segment_notes_known)
        pp.notes = *p++ & 0x3f;
    // Alphas are fractions; damaged band data may carry any float.
    if (mask & opacity_alpha_known)
        pis.opacity_alpha = qm_clamp_unit(get_float(p)), p += 4;
    if (mask & shape_alpha_known)
        pis.shape_alpha = qm_clamp_unit(get_float(p)), p += 4;
    if (mask & alpha_known) {
        std::uint16_t a;
        std::memcpy(&a, p, 2);
        p += 2;
        pis.alpha = a;
    }
}

// cmdop_dash: the dash pattern, its offset and the dot length.
int play_dash(const byte *&p, const byte *end, path_playback &pp, bool *bad)
{
    const byte b = *p++;
    const uint n = b & 0x3f;
    if (n > 11 || (std::size_t)(end - p) < 8 + 4 * (std::size_t)n) {
        *bad = true;
        return 0;
    }
    qx_line_params &lp = pp.pis.line_params;
    const float dot = get_float(p), offset = get_float(p + 4);
    std::memcpy(pp.dash_store, p + 8, 4 * n);
    p += 8 + 4 * n;
    lp.dash.pattern = pp.dash_store;
    int code = qx_set_dash(&lp.dash, pp.dash_store, n, offset, nullptr);
    lp.dash.adapt = (b & 0x80) != 0;
    if (code >= 0)
        code = qx_set_dot_length(&lp, dot, (b & 0x40) != 0);
    return code;
}

// cmdop_begin_clip: the drawing up to the end of the clip goes into the
// clip accumulator, in a colour of its own with no raster operation.
int play_begin_clip(path_playback &pp, playback_state &st, qx_device *target, qx_device **ptdev,
                    bool *bad)
{
    if (pp.in_clip) {
        *bad = true;
        return 0;
    }
    int code = qx_cpath_reset(&pp.clip);
    if (code < 0)
        return code;
    code = qx_cpath_accum_begin(&pp.accum, pp.mem);
    if (code < 0)
        return code;
    qm_fixed_rect box;
    target->procs.get_clipping_box(target, &box);
    qx_cpath_accum_set_cbox(&pp.accum, &box);
    *ptdev = &pp.accum;
    pp.in_clip = true;
    pp.saved_lop_enabled = st.lop_enabled;
    pp.saved_dcolor = pp.dcolor;
    set_nonclient_dev_color(&pp.dcolor, 1);
    st.lop_enabled = false;
    pp.pis.logical_op = qm_lop_default;
    pp.draw_clip = nullptr;
    return 0;
}

// cmdop_end_clip: the accumulated clip becomes the band's clip path (none
// when it covers the target) and the drawing goes back to its device.
int play_end_clip(path_playback &pp, playback_state &st, qx_device *target, qx_device **ptdev,
                  bool *bad)
{
    if (!pp.in_clip) {
        *bad = true;
        return 0;
    }
    pp.in_clip = false;
    *ptdev = pp.draw;
    const int code = qx_cpath_accum_end(&pp.accum, &pp.clip);
    if (code < 0) {
        qx_cpath_accum_discard(&pp.accum);
        return code;
    }
    qm_fixed_rect box;
    target->procs.get_clipping_box(target, &box);
    pp.use_clip = !qx_cpath_includes_rectangle(&pp.clip, box.p.x, box.p.y, box.q.x, box.q.y);
    pp.draw_clip = pp.use_clip ? &pp.clip : nullptr;
    st.lop_enabled = pp.saved_lop_enabled;
    pp.dcolor = pp.saved_dcolor;
    pp.pis.logical_op = st.lop_enabled ? st.lop : qm_lop_default;
    return code;
}

// cmd_opv_ext_put_fill_dcolor: a drawing colour of any type, read by its
// type and loaded for the device the drawing goes to.
int play_fill_dcolor(qx_device_clist *cdev, const byte *&p, const byte *end, path_playback &pp,
                     qx_device *tdev, bool *bad)
{
    const byte b = *p++;
    uint offset = 0, len;
    if (b & 0x80)
        p = cmd_get_varint(&offset, p);
    p = cmd_get_varint(&len, p);
    const qx_device_color_type *type = qx_get_dc_type_from_index(cdev->memory, b & 0x7f);
    if (type == nullptr || type->read == nullptr || p > end || (std::size_t)(end - p) < len) {
        *bad = true;
        return 0;
    }
    // Pattern fills hand the target to devices of their own (the tile
    // clipper), which let go of it when done: the band's reference keeps it.
    if (!pp.target_held) {
        rc_increment(pp.band_target);
        pp.target_held = true;
    }
    const qx_device_color prior = pp.dcolor;
    int code = type->read(&pp.dcolor, &pp.pis, &prior, tdev, offset, p, len, pp.mem);
    if (code >= 0) {
        p += len;
        code = pp.dcolor.type->load(&pp.dcolor, &pp.pis, tdev, 0);
    }
    return code;
}

// cmd_opv_ext_create_compositor: the compositors that follow, each making
// its device over the current one; the drawing that follows goes to the
// newest.
int play_create_compositor(qx_device_clist *cdev, const byte *&p, const byte *end,
                           path_playback &pp, qx_device **ptdev, int x0, int y0, bool *bad)
{
    if (pp.in_clip) {
        *bad = true;
        return 0;
    }
    qm_imager_state &pis = pp.pis;
    pp.set_screen_phase(-x0, -y0);
    auto apply = [&](qm_composite_t *pcte) {
        qx_device *draw = pp.draw;
        // The transparency compositor puts its page onto the band through
        // the colour links: the page gets a link cache when its images gave
        // it none.
        if (pis.icc_link_cache == nullptr && pcte->type->comp_id == QX_COMPOSITOR_PDF14) {
            if (cdev->icc_cache_cl == nullptr)
                cdev->icc_cache_cl = qmicc_cache_new(cdev->bandlist_memory);
            if (cdev->icc_cache_cl == nullptr)
                return (int)qm_error_here(qm_error_VMerror);
            pis.icc_link_cache = static_cast<qmicc_link_cache *>(cdev->icc_cache_cl);
            rc_increment(pis.icc_link_cache);
        }
        int c = pcte->type->procs.adjust_ctm(pcte, x0, y0, &pis);
        if (c >= 0)
            c = draw->procs.create_compositor(draw, &draw, pcte, &pis, pp.mem, cdev);
        if (c >= 0 && draw != pp.draw) {
            if (!pp.target_held) {
                rc_increment(pp.band_target);
                pp.target_held = true;
            }
            // A device made here is held until the band ends; one drawn on
            // before (the band's target after a pop) is not held again, or
            // its owner's reference would go when the band ends.
            if (draw != pp.band_target && std::find(pp.compositors.begin(), pp.compositors.end(),
                                                    draw) == pp.compositors.end()) {
                qx_device_retain(draw, true);
                pp.compositors.push_back(draw);
            }
            pp.draw = *ptdev = draw;
        }
        if (c >= 0)
            c = pcte->type->procs.clist_read_update(pcte, cdev, draw, &pis, pp.mem);
        return c;
    };
    return clist_play_compositors(cdev, &p, end, x0, y0, &pis, pp.mem, pp.draw, apply, bad);
}

// cmd_opv_ext_put_ht_seg: a segment of the serialised halftone announced
// before; the last one installs it.
int play_ht_seg(const byte *&p, const byte *end, path_playback &pp, qx_device *tdev, bool *bad)
{
    uint len;
    p = cmd_get_varint(&len, p);
    // No halftone changes while an image maps its colours.
    if (p > end || (std::size_t)(end - p) < len || pp.ht.size() + len > pp.ht_expected ||
        pp.image != nullptr) {
        *bad = true;
        return 0;
    }
    pp.ht.insert(pp.ht.end(), p, p + len);
    p += len;
    if (pp.ht.size() != pp.ht_expected)
        return 0;
    const int code =
        qx_ht_read_and_install(&pp.pis, tdev, pp.ht.data(), (uint)pp.ht.size(), pp.mem);
    pp.ht.clear();
    pp.ht_expected = 0;
    return code;
}

// cmdop_extend: the extended command named by the next byte.
int play_extend(qx_device_clist *cdev, const byte *&p, const byte *end, path_playback &pp,
                qx_device **ptdev, int x0, int y0, bool *bad)
{
    switch (*p++) {
    case cmd_opv_ext_put_params: {
        // The page header's device parameters: the target renders with its
        // own, so they are passed over.
        std::int32_t len;
        std::memcpy(&len, p, 4);
        p += 4;
        if (len < 0 || (std::size_t)(end - p) < (std::size_t)len)
            *bad = true;
        else
            p += len;
        return 0;
    }
    case cmd_opv_ext_put_fill_dcolor:
        return play_fill_dcolor(cdev, p, end, pp, *ptdev, bad);
    case cmd_opv_ext_create_compositor:
        return play_create_compositor(cdev, p, end, pp, ptdev, x0, y0, bad);
    case cmd_opv_ext_put_halftone: {
        uint size;
        p = cmd_get_varint(&size, p);
        if (size == 0 || size > (1u << 24)) {
            *bad = true;
            return 0;
        }
        pp.ht.clear();
        pp.ht_expected = size;
        return 0;
    }
    case cmd_opv_ext_put_ht_seg:
        return play_ht_seg(p, end, pp, *ptdev, bad);
    default:
        *bad = true;
        return 0;
    }
}

}  // namespace

// A transfer, black-generation or undercolour-removal map (cmdop_misc with
// the map sub-kind b): the map is made private to the playback and set to
// the identity or the values given; the effective transfer follows.
int play_misc_map(byte b, const byte **pp_, const byte *end, path_playback &pp, bool *bad)
{
    const byte *p = *pp_;
    const int contents = (b >> 4) & 3, index = b & 0x0f;
    const int comp = *p++;
    qm_imager_state &pis = pp.pis;
    qm_transfer_set &t = pis.set_transfer;
    if (index > 6) {
        *pp_ = p;
        return 0;
    }
    // No map changes while an image maps its colours.
    if (contents == 3 || pp.image != nullptr ||
        (contents == cmd_map_other && (p > end || (std::size_t)(end - p) < sizeof(frac) * 256))) {
        *bad = true;
        return 0;
    }
    static const client_name_t names[7] = {
        "cmd_select_map(default_transfer)",  "cmd_select_map(transfer)",
        "cmd_select_map(transfer)",          "cmd_select_map(transfer)",
        "cmd_select_map(transfer)",          "cmd_select_map(black generation)",
        "cmd_select_map(undercolor removal)"};
    qx_transfer_map **slots[7] = {&t.gray,
                                  &t.red,
                                  &t.green,
                                  &t.blue,
                                  &t.gray,
                                  &pis.black_generation,
                                  &pis.undercolor_removal};
    qx_transfer_map **slot = slots[index];
    if (index >= cmd_map_black_generation && contents == cmd_map_none) {
        rc_decrement(*slot, names[index]);
        *slot = nullptr;
    } else {
        qx_transfer_map *map = *slot;
        if (map == nullptr || map->rc.ref_count > 1 || map->rc.memory != pp.mem) {
            map = qx_transfer_map_new_identity(pp.mem, names[index]);
            if (map == nullptr)
                qm_return_error(qm_error_VMerror);
            rc_decrement(*slot, names[index]);
            *slot = map;
        }
        if (contents == cmd_map_other) {
            std::memcpy(map->values, p, sizeof map->values);
            p += sizeof map->values;
            map->proc = qm_mapped_transfer;
        } else {
            qx_set_identity_transfer(map);
        }
    }
    switch (index) {
    case cmd_map_transfer:
        for (qx_transfer_map **m : {&t.red, &t.green, &t.blue}) {
            rc_decrement(*m, "cmd_select_map(red)");
            *m = nullptr;
        }
        t.red_component_num = t.green_component_num = t.blue_component_num = -1;
        break;
    case cmd_map_transfer_0:
        t.red_component_num = comp;
        break;
    case cmd_map_transfer_1:
        t.green_component_num = comp;
        break;
    case cmd_map_transfer_2:
        t.blue_component_num = comp;
        break;
    case cmd_map_transfer_3:
        t.gray_component_num = comp;
        break;
    }
    qx_imager_set_effective_xfer(&pis);
    *pp_ = p;
    return 0;
}

// The graphics-state, clip and extended commands (class 13).
int play_state_command(qx_device_clist *cdev, byte op, const byte **pp_, const byte *end,
                       path_playback &pp, playback_state &st, qx_device *target, qx_device **ptdev,
                       int x0, int y0, bool *bad)
{
    const byte *p = *pp_;
    qm_imager_state &pis = pp.pis;
    int code = 0;
    switch (op) {
    case cmdop_fill_adjust: {
        std::int32_t xy[2];
        std::memcpy(xy, p, 8);
        p += 8;
        // Fill adjusts are at most a pixel (-1: a glyph's).
        if (xy[0] < -1 || xy[0] > 256 || xy[1] < -1 || xy[1] > 256) {
            *bad = true;
            break;
        }
        pis.fill_adjust = {xy[0], xy[1]};
        break;
    }
    case cmdop_ctm: {
        qm_matrix m;
        const byte *q = cmd_read_matrix(&m, p);
        if (q == nullptr) {
            *bad = true;
            break;
        }
        p = q;
        m.tx -= (float)x0;
        m.ty -= (float)y0;
        code = qm_matrix_fixed_from_matrix(&pis.ctm, &m);
        break;
    }
    case cmdop_misc2:
        play_misc2(p, pp);
        break;
    case cmdop_dash:
        code = play_dash(p, end, pp, bad);
        break;
    case cmdop_enable_clip:
        pp.draw_clip = pp.use_clip ? &pp.clip : nullptr;
        break;
    case cmdop_disable_clip:
        pp.draw_clip = nullptr;
        break;
    case cmdop_begin_clip:
        code = play_begin_clip(pp, st, target, ptdev, bad);
        break;
    case cmdop_end_clip:
        code = play_end_clip(pp, st, target, ptdev, bad);
        break;
    case cmdop_extend:
        code = play_extend(cdev, p, end, pp, ptdev, x0, y0, bad);
        break;
    case cmdop_color_space:
        code = play_color_space(cdev, &p, end, pp, bad);
        break;
    case cmdop_begin_image:
    case cmdop_begin_image_rect:
        code = play_begin_image(op, &p, end, pp, *ptdev, bad);
        break;
    case cmdop_image_data:
        code = play_image_data(&p, end, pp, st, bad);
        break;
    default:
        // 0xd0 and 0xd1 are no commands.
        *bad = true;
    }
    *pp_ = p;
    return code;
}

}  // namespace qx_clist_play
