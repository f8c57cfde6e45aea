// The client image enumerator.
#include "image/image_client.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_clues.h"
#include "image/image_type1.h"

namespace {

// Reports the pointers to the garbage collector by index: 0 to 2 are the objects, after which each
// plane has two, its source at even and its row buffer at odd positions. Index 6 becomes 3, the
// row of plane 1. A null return ends the list.
qm_ptr_type_t image_enum_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qm_image_enum *e = static_cast<const qm_image_enum *>(obj);
    if (index >= 0 && index <= 2) {
        const void *ptrs[] = {e->dev, e->info, e->own_space};
        pep->ptr = ptrs[index];
        pep->size = 0;
        return &ptr_struct_procs;
    }
    index -= 3;
    if (index < 0 || index >= 2 * QX_IMAGE_MAX_PLANES)
        return nullptr;
    const qm_image_plane_state &p = e->planes[index >> 1];
    if (index & 1) {
        pep->ptr = p.row.data;
        pep->size = p.row.size;
        return &ptr_string_procs;
    }
    pep->ptr = p.source.data;
    pep->size = p.source.size;
    return &ptr_const_string_procs;
}

void image_enum_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    // Must cover the same pointers as image_enum_enum_ptrs, or a moved object would leave a stale
    // pointer behind.
    qm_image_enum *e = static_cast<qm_image_enum *>(obj);
    e->dev = static_cast<qx_device *>(gcst->procs->reloc_struct_ptr(e->dev, gcst));
    e->info = static_cast<qx_image_enum_common_t *>(gcst->procs->reloc_struct_ptr(e->info, gcst));
    e->own_space = static_cast<qm_color_space *>(gcst->procs->reloc_struct_ptr(e->own_space, gcst));
    for (qm_image_plane_state &p : e->planes) {
        if (p.row.data != nullptr)
            gcst->procs->reloc_string(&p.row, gcst);
        if (p.source.data != nullptr)
            gcst->procs->reloc_const_string(&p.source, gcst);
    }
}

void cache_planes(qm_image_enum *penum)
{
    // Once qx_image_planes_wanted returns false, the selection is taken as final and not asked for
    // again.
    if (penum->wanted_varies) {
        penum->wanted_varies = qx_image_planes_wanted(penum->info, penum->wanted);
    }
    // Row sizes are refreshed along with the selection, and an unwanted plane gets null data so
    // that no stale row is passed on.
    for (int i = 0; i < penum->num_planes; ++i) {
        if (penum->wanted[i])
            penum->image_planes[i].raster = qm_image_bytes_per_plane_row(penum, i);
        else
            penum->image_planes[i].data = nullptr;
    }
}

// The next wanted plane after the current one, cyclically; unchanged when
// no plane is wanted.
void next_plane(qm_image_enum *penum)
{
    const int n = penum->num_planes;
    int px = penum->plane_index;
    // The n-th step comes back to the starting plane, so a lone wanted plane is found again. From
    // index -1 the search starts at 0.
    for (int k = 0; k < n; ++k) {
        if (++px >= n)
            px = 0;
        if (penum->wanted[px]) {
            penum->plane_index = px;
            return;
        }
    }
}

void free_row_buffers(qm_image_enum *penum, int count, client_name_t cname)
{
    // Has to be the same stable allocator that qm_image_next_planes takes the buffers from.
    // Clearing the fields lets a second call pass over buffers already freed.
    qm_memory_t *mem = qm_memory_stable(penum->memory);
    for (int i = 0; i < count; ++i) {
        qm_image_plane_state &p = penum->planes[i];
        if (p.row.data != nullptr)
            qm_free_string(mem, p.row.data, p.row.size, cname);
        p.row.data = nullptr;
        p.row.size = 0;
    }
}

}  // namespace

const qm_memory_struct_type_t st_qm_image_enum = {
    sizeof(qm_image_enum), "qm_image_enum",       nullptr, nullptr,
    image_enum_enum_ptrs,  image_enum_reloc_ptrs, nullptr, nullptr};

qm_image_enum *qm_image_enum_alloc(qm_memory_t *mem, client_name_t cname)
{
    qm_image_enum *penum = qm_alloc_struct_t<qm_image_enum>(mem, &st_qm_image_enum, cname);
    if (penum == nullptr)
        return nullptr;
    // With all pointers null and no planes, the enumerator can be traced by the collector, or
    // cleaned up, before it has been initialised.
    std::memset(static_cast<void *>(penum), 0, sizeof *penum);
    penum->memory = mem;
    return penum;
}

int qm_image_begin_typed(const qm_image_common_t *pic, qm_state *pgs, bool uses_color,
                         qx_image_enum_common_t **ppie)
{
    qx_device *dev = qm_currentdevice(pgs);
    qx_clip_path *pcpath = nullptr;
    int code = qx_effective_clip_path(pgs, &pcpath);
    if (code < 0)
        return code;
    qx_device_color *pdevc = pgs->color[0].device_color;
    qm_set_object_tag(pgs, qm_tag_image);
    if (uses_color) {
        if (!color_is_set(pdevc)) {
            code = qx_remap_color(pgs);
            if (code != 0)
                return code;
        }
        code = pdevc->type->load(pdevc, pgs, dev, 0);
        if (code < 0)
            return code;
    }
    const bool type1 = pic->type->begin_typed_image == qx_begin_image1;
    qx_device *cdev = dev;
    qx_device_color dc_local;
    const qx_device_color *pdc = pdevc;
    if (type1 && static_cast<const qm_image1_t *>(pic)->ImageMask) {
        code = qx_image_fill_masked_start(dev, pdevc, pcpath, pgs->memory, &cdev, true);
        if (code < 0)
            return code;
        // When another device was put in place, the mask is drawn there in plain colour 1; the
        // real colour goes to qx_image_fill_masked_end in qm_image_cleanup.
        if (cdev != dev) {
            std::memset(static_cast<void *>(&dc_local), 0, sizeof dc_local);
            set_nonclient_dev_color(&dc_local, 1);
            dc_local.hl_color_valid = false;
            pdc = &dc_local;
        }
    }
    code = cdev->procs.begin_typed_image(cdev, pgs, nullptr, pic, nullptr, pdc, pcpath, pgs->memory,
                                         ppie);
    if (code < 0) {
        // Lets go of the substitute device here, since a failed start never reaches
        // qx_image_fill_masked_end.
        if (cdev != dev)
            qx_device_retain(cdev, false);
        return code;
    }
    if (type1) {
        const qm_data_image_t *pim = static_cast<const qm_data_image_t *>(pic);
        const qm_matrix &im = pim->ImageMatrix;
        const qm_matrix &ctm = pgs->ctm;
        qm_matrix mat;
        // Equal linear parts cancel in inverse(im) * ctm and leave only a translation, which saves
        // the inversion and its rounding.
        if (im.xx == ctm.xx && im.xy == ctm.xy && im.yx == ctm.yx && im.yy == ctm.yy) {
            mat = qm_matrix{1, 0, 0, 1, ctm.tx - im.tx, ctm.ty - im.ty};
        } else {
            code = qm_matrix_invert(&im, &mat);
            if (code >= 0)
                code = qm_matrix_multiply(&mat, &ctm, &mat);
            // The enumerator is already in *ppie at this point and is not ended here;
            // qm_image_init does that when it sees the error.
            if (code < 0)
                return code;
        }
        const qm_rect src{{0, 0}, {(double)pim->Width, (double)pim->Height}};
        qm_rect dbox;
        code = qm_bbox_transform(&src, &mat, &dbox);
        if (code < 0)
            return code;
        auto to_int = [](double v) {
            return v <= INT_MIN ? INT_MIN : v >= INT_MAX ? INT_MAX : (int)v;
        };
        // Rounded outward so that a partly covered pixel counts; to_int holds large values at the
        // int limits, where a plain cast would be undefined.
        const qm_int_rect ibox{{to_int(std::floor(dbox.p.x)), to_int(std::floor(dbox.p.y))},
                               {to_int(std::ceil(dbox.q.x)), to_int(std::ceil(dbox.q.y))}};
        // An image wholly outside the clip is only marked, so the caller still receives an
        // enumerator and can go on supplying data.
        if (pcpath != nullptr && !qx_cpath_rect_visible(pcpath, &ibox))
            (*ppie)->skipping = true;
    }
    return 0;
}

int qm_image_init(qm_image_enum *penum, const qm_image1_t *pim, bool, qm_state *pgs)
{
    qm_image1_t image = *pim;
    if (image.ImageMask) {
        image.ColorSpace = nullptr;
        if (pgs->cache_device_state < 2)
            image.adjust = false;
    } else {
        // While a character is being cached only masks are accepted, since the cache holds shapes
        // without colour.
        if (pgs->in_cachedevice)
            qm_return_error(qm_error_undefined);
        if (image.ColorSpace == nullptr) {
            // Owned by the enumerator and released in qm_image_cleanup, so the cleanup has to run
            // even when a later step here fails.
            penum->own_space = qm_cspace_new_DeviceGray(pgs->memory);
            if (penum->own_space == nullptr)
                qm_return_error(qm_error_VMerror);
            image.ColorSpace = penum->own_space;
        }
    }
    qx_image_enum_common_t *pie = nullptr;
    int code = qm_image_begin_typed(&image, pgs, image.ImageMask || image.CombineWithColor, &pie);
    if (code < 0) {
        if (pie != nullptr)
            qx_image_end(pie, false);
        return code;
    }
    return qm_image_enum_init(penum, pie, &image, pgs);
}

int qm_image_enum_init(qm_image_enum *penum, qx_image_enum_common_t *pie,
                       const qm_data_image_t *pim, qm_state *pgs)
{
    qx_device *dev = qm_currentdevice(pgs);
    dev->sgr.stored = 0;
    // In charpath mode no device is set: qm_image_next_planes then counts the rows but does not
    // paint them.
    return qm_image_common_init(penum, pie, pim, pgs->charpath_mode ? nullptr : dev);
}

int qm_image_common_init(qm_image_enum *penum, qx_image_enum_common_t *pie,
                         const qm_data_image_t *pim, qx_device *dev)
{
    // An empty image returns 1, meaning done, with pie ended and info not set, so no rows may be
    // supplied afterwards.
    if (pim->Width == 0 || pim->Height == 0) {
        qx_image_end(pie, false);
        return 1;
    }
    // Rows must be addressable with an int.
    for (int i = 0; i < std::clamp(pie->num_planes, 0, QX_IMAGE_MAX_PLANES); ++i)
        if (((long long)pie->plane_widths[i] * pie->plane_depths[i] + 7) / 8 > 0x7fffffff) {
            qx_image_end(pie, false);
            qm_return_error(qm_error_limitcheck);
        }
    penum->dev = dev;
    penum->info = pie;
    penum->num_planes = std::clamp(pie->num_planes, 0, QX_IMAGE_MAX_PLANES);
    penum->height = pim->Height;
    for (int i = 0; i < penum->num_planes; ++i) {
        penum->planes[i].pos = 0;
        penum->planes[i].source = {nullptr, 0};
        penum->planes[i].row = {nullptr, 0};
        penum->image_planes[i].data_x = 0;
        penum->image_planes[i].data = nullptr;
    }
    penum->y = 0;
    penum->error = false;
    penum->wanted_varies = true;
    cache_planes(penum);
    // Makes next_plane start its search at plane 0; if no plane is wanted the index stays -1,
    // which qm_image_next rejects.
    penum->plane_index = -1;
    next_plane(penum);
    return 0;
}

uint qm_image_bytes_per_plane_row(const qm_image_enum *penum, int plane)
{
    const qx_image_enum_common_t *pie = penum->info;
    // Rounds the bits up to whole bytes: 10 samples of 3 bits are 30 bits, and (30 + 7) >> 3 = 4
    // bytes.
    return (uint)(((long long)pie->plane_widths[plane] * pie->plane_depths[plane] + 7) >> 3);
}

const byte *qm_image_planes_wanted(qm_image_enum *penum)
{
    for (int i = 0; i < penum->num_planes; ++i) {
        const qm_image_plane_state &p = penum->planes[i];
        // A plane needs more data only while its buffered and pending bytes together fall short of
        // one row. The returned array belongs to penum and is rewritten by the next call.
        penum->client_wanted[i] = penum->wanted[i] && (std::uint64_t)p.pos + p.source.size <
                                                          penum->image_planes[i].raster;
    }
    return penum->client_wanted;
}

int qm_image_next(qm_image_enum *penum, const byte *dbytes, uint dsize, uint *pused)
{
    const int px = penum->plane_index;
    const int num_planes = penum->num_planes;
    if (px < 0 || px >= num_planes) {
        *pused = 0;
        qm_return_error(qm_error_rangecheck);
    }
    // Data pending from an earlier call would be lost if the new piece replaced it.
    if (penum->planes[px].source.size != 0)
        qm_return_error(qm_error_rangecheck);
    qm_const_string plane_data[QX_IMAGE_MAX_PLANES] = {};
    uint used[QX_IMAGE_MAX_PLANES] = {};
    plane_data[px] = {dbytes, dsize};
    penum->error = false;
    const int code = qm_image_next_planes(penum, plane_data, used);
    *pused = used[px];
    if (code >= 0)
        next_plane(penum);
    return code;
}

// Takes data for the planes in pieces of any length and passes on whole rows. Rows go straight
// from the client's data where possible; only a row split between pieces passes through a buffer.
// With 10-byte rows, 25 bytes give two direct rows and leave 5 in the buffer until the next call.
int qm_image_next_planes(qm_image_enum *penum, qm_const_string *plane_data, uint *used)
{
    const int num_planes = penum->num_planes;
    for (int i = 0; i < num_planes; ++i) {
        used[i] = 0;
        if (penum->wanted[i] && plane_data[i].size != 0)
            penum->planes[i].source = plane_data[i];
    }
    int code = 0;
    for (;;) {
        // If the wanted planes can change, they must be asked for again after each row, so only
        // one row is passed at a time.
        int h = penum->wanted_varies ? 1 : INT_MAX;
        for (int i = 0; i < num_planes; ++i) {
            if (!penum->wanted[i])
                continue;
            qm_image_plane_state &p = penum->planes[i];
            const uint raster = penum->image_planes[i].raster;
            if (p.source.size > 0 && p.pos < raster && (p.pos > 0 || p.source.size < raster)) {
                qm_memory_t *smem = qm_memory_stable(penum->memory);
                if (p.row.data == nullptr || p.row.size < raster) {
                    byte *row = p.row.data == nullptr
                                    ? qm_alloc_string(smem, raster, "qm_image_next(row)")
                                    : qm_resize_string(smem, p.row.data, p.row.size, raster,
                                                       "qm_image_next(row)");
                    if (row == nullptr) {
                        free_row_buffers(penum, i, "qm_image_next(row)");
                        qm_return_error(qm_error_VMerror);
                    }
                    p.row = {row, raster};
                }
                const uint copy = std::min(p.source.size, raster - p.pos);
                std::memcpy(p.row.data + p.pos, p.source.data, copy);
                p.pos += copy;
                p.source.data += copy;
                p.source.size -= copy;
                used[i] += copy;
            }
            // A lack of data in one plane stops the output, but the copying above has still been
            // done for this plane, so its partial row is kept.
            if (h == 0)
                continue;
            if (p.pos == raster) {
                h = std::min(h, 1);
                penum->image_planes[i].data = p.row.data;
            } else if (p.pos > 0) {
                h = 0;
            } else if (p.source.size < raster) {
                h = 0;
            } else {
                h = (int)std::min<uint>((uint)h,
                                        raster == 0 ? (uint)INT_MAX : p.source.size / raster);
                penum->image_planes[i].data = p.source.data;
            }
        }
        if (h == 0 || code < 0)
            break;
        if (penum->dev != nullptr) {
            int rows = 0;
            code = qx_image_plane_data_rows(penum->info, penum->image_planes, h, &rows);
            // Fewer rows may be taken than were offered; only those are counted and consumed.
            h = rows;
            penum->error = code < 0;
        } else if ((long long)penum->y + h >= penum->height) {
            // Without a device the end is found by counting: height 100, y = 98 and h = 5 leave h
            // = 2 and return 1.
            h = penum->height - penum->y;
            code = 1;
        }
        penum->y += h;
        if (h == 0)
            break;
        for (int i = 0; i < num_planes; ++i) {
            if (!penum->wanted[i])
                continue;
            qm_image_plane_state &p = penum->planes[i];
            // A buffered row goes out alone, with h at most 1, so resetting pos is enough; its
            // bytes were added to used when they were copied.
            if (p.pos > 0) {
                p.pos = 0;
            } else {
                const uint n = penum->image_planes[i].raster * (uint)h;
                p.source.data += n;
                p.source.size -= n;
                used[i] += n;
            }
        }
        cache_planes(penum);
        if (code != 0)
            break;
    }
    // Hands back what remains. The enumerator keeps pointing to the same bytes, so the client's
    // data must stay in place until it is used up.
    for (int i = 0; i < num_planes; ++i)
        plane_data[i] = penum->planes[i].source;
    return code;
}

int qm_image_cleanup(qm_image_enum *penum, qm_state *pgs)
{
    free_row_buffers(penum, penum->num_planes, "qm_image_cleanup(row)");
    int code = 0;
    qx_image_enum_common_t *pie = penum->info;
    if (pie != nullptr) {
        qx_device *idev = pie->dev;
        // Cleared so that a second cleanup does not end the image twice; idev was read first
        // because pie is about to be ended.
        penum->info = nullptr;
        if (idev != nullptr && idev->procs.pattern_manage(idev, qx_no_bitmap_id, nullptr, 5) != 0) {
            code = qx_image_end(pie, !penum->error);
            const int code1 = qx_image_fill_masked_end(idev, qm_currentdevice(pgs),
                                                       pgs->color[0].device_color, pgs);
            if (code >= 0)
                code = code1;
        } else {
            code = qx_image_end(pie, !penum->error);
        }
    }
    if (penum->own_space != nullptr) {
        // Released only after qx_image_end, because the image was begun with this colour space.
        rc_decrement(penum->own_space, "qm_image_cleanup");
        penum->own_space = nullptr;
    }
    return code;
}

int qm_image_cleanup_and_free_enum(qm_image_enum *penum, qm_state *pgs)
{
    if (penum == nullptr)
        return 0;
    const int code = qm_image_cleanup(penum, pgs);
    qm_free_object(penum->memory, penum, "qm_image_cleanup_and_free_enum");
    return code;
}
