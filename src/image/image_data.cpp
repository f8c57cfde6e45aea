// ImageType 1 data and end: rows are unpacked, stepped along exactly by the
// row DDA, dropped when they fall outside the outer clip box, and handed to
// the render procedure one at a time.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/errors.h"
#include "color/icc_link.h"
#include "device/clip_device.h"
#include "device/device_forward.h"
#include "device/device_rop.h"
#include "image/image_clues.h"
#include "image/image_enum_default.h"

namespace {

// Bit-planar data of one component: the bits of each pixel's sample come
// from consecutive planes, plane 0 giving the most significant bit.
void unpack_bit_planar(qx_image_enum *penum, const qx_image_plane_t *planes, const int *offsets)
{
    // The sample map of component 0 serves the whole row, since this path runs for images with one
    // sample per pixel. The lookup and the spread are skipped when samples are stored side by side
    // and the table runs from 0 to 0xff.
    const int bps = penum->bps;
    const int width = penum->rect.w;
    const qx_sample_map &map = penum->map[0];
    const bool identity = penum->spread == 1 && map.table.lookup8[0] == 0 &&
                          map.table.lookup8[255] == 0xff;
    byte *out = penum->buffer;
    for (int x = 0; x < width; x += 8) {
        // Eight pixels are handled at a time: bits[p] gathers their bits from plane p, the
        // leftmost pixel in the top bit, whatever bit offset the plane itself starts at.
        byte bits[8];
        for (int p = 0; p < bps; ++p) {
            const byte *data = planes[p].data;
            // A plane without data counts as zeros, so its bit in the sample is 0 while the other
            // planes still keep their places.
            if (data == nullptr) {
                bits[p] = 0;
                continue;
            }
            const int dx = planes[p].data_x;
            const byte *row = data + offsets[p] + (dx >> 3);
            const int s = dx & 7;
            uint b = row[x >> 3];
            if (s != 0) {
                b = (b << s) & 0xff;
                // The following byte is read just when a pixel of the row lies in it. With data_x
                // 3 and width 5 the first byte holds all five pixels (0 + 8 - 3 is not below 5),
                // so nothing past the plane's data is touched.
                if (x + 8 - s < width)
                    b |= row[(x >> 3) + 1] >> (8 - s);
            }
            bits[p] = (byte)b;
        }
        // The last group may be short: width 10 gives a group of 8 and one of 2, and the surplus
        // bits are not written out.
        const int n = std::min(8, width - x);
        for (int k = 0; k < n; ++k) {
            // Plane 0 is shifted in first and ends up highest: with two planes holding 1 and 0 for
            // this pixel, v is 2.
            uint v = 0;
            for (int p = 0; p < bps; ++p)
                v = (v << 1) | ((bits[p] >> (7 - k)) & 1);
            if (identity)
                out[x + k] = (byte)v;
            else
                out[(x + k) * penum->spread] = map.table.lookup8[v];
        }
    }
}

// Bit-planar data of several components: each component's bits-per-sample
// consecutive planes are gathered like one component and interleaved in the
// buffer as chunky data would be.
void unpack_bit_planar_multi(qx_image_enum *penum, const qx_image_plane_t *planes,
                             const int *offsets)
{
    const int bps = penum->bps, spp = penum->spp;
    const int width = penum->rect.w;
    for (int c = 0; c < spp; ++c) {
        const qx_sample_map &map = penum->map[c];
        for (int x = 0; x < width; ++x) {
            uint v = 0;
            for (int p = 0; p < bps; ++p) {
                // Planes are grouped by component: with 2 bits per component, component 1 takes
                // planes 2 and 3. The plane's own data_x shifts the bit position, so planes may
                // start at different offsets.
                const qx_image_plane_t &pl = planes[c * bps + p];
                uint bit = 0;
                if (pl.data != nullptr) {
                    const int sx = pl.data_x + x;
                    bit = (pl.data[offsets[c * bps + p] + (sx >> 3)] >> (7 - (sx & 7))) & 1;
                }
                v = (v << 1) | bit;
            }
            // Chunky position of the sample: pixel 2, component 1 of three is sample 7, scaled by
            // the sample size in the buffer. Each component goes through its own map.
            penum->buffer[(x * spp + c) << penum->log2_xbytes] = map.table.lookup8[v];
        }
    }
}

void free_part(qm_memory_t *mem, void *p, client_name_t cname)
{
    if (p != nullptr)
        qm_free_object(mem, p, cname);
}

}  // namespace

// Moves the strip origin by the distance between the current row's start and that of the last row
// drawn, then restarts the pixel DDA there. Dropped rows leave prev alone, so the next drawn row
// makes up their distance in one step. Anything that advances pixel0 has to come after this call.
void update_strip(qx_image_enum *penum)
{
    penum->dda.strip.x.Q += penum->cur.x - penum->prev.x;
    penum->dda.strip.y.Q += penum->cur.y - penum->prev.y;
    penum->dda.pixel0 = penum->dda.strip;
}

// Builds the device chain from the inside out: the target, then the clip device over it, then the
// RasterOp device over that, and returns the outermost one present. The targets are set again on
// each call, so the chain follows penum->dev.
qx_device *setup_image_device(const qx_image_enum *penum)
{
    qx_device *dev = penum->dev;
    if (penum->clip_dev != nullptr) {
        qx_device_set_target(static_cast<qx_device_forward *>(penum->clip_dev), dev);
        dev = penum->clip_dev;
    }
    if (penum->rop_dev != nullptr) {
        qx_device_set_target(static_cast<qx_device_forward *>(penum->rop_dev), dev);
        dev = penum->rop_dev;
    }
    return dev;
}

// Returns 0 while the image wants more rows, 1 once the last row is in and the flush succeeded, or
// a negative error. rows_used counts the rows finished in this call, so the row that failed is not
// in it.
int qx_image1_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used)
{
    qx_image_enum *penum = static_cast<qx_image_enum *>(info);
    const int y0 = penum->y;
    if (height <= 0) {
        *rows_used = 0;
        return 0;
    }
    // The sum is taken in long long so that a large height cannot overflow before it is cut to the
    // rows the image still has.
    const int y_end = (int)std::min<long long>((long long)penum->y + height, penum->rect.h);
    qx_device *dev = setup_image_device(penum);
    const int num_planes = penum->num_planes;
    const int spp = penum->spp;
    int offsets[QX_IMAGE_MAX_PLANES] = {};
    // used_y is the number of rows at the start of these planes that are already consumed; reading
    // starts that many rasters in. It is cleared so that it applies to this call alone.
    if (penum->used_y != 0) {
        for (int i = 0; i < num_planes; ++i)
            offsets[i] = (int)planes[i].raster * penum->used_y;
        penum->used_y = 0;
    }
    const int num_components_per_plane = (num_planes == 1 && penum->plane_depths[0] != penum->bps)
                                             ? penum->plane_depths[0] / penum->bps
                                             : 1;
    int code = 0;
    for (; penum->y < y_end; ++penum->y) {
        const int x_used = penum->used_x;
        int data_x = 0;
        const byte *row = nullptr;
        if (spp >= num_planes) {
            // A plane's data x counts pixels. The unpackers count samples
            // from a byte where a pixel starts: each plane is unpacked from
            // the byte where the group of pixels that holds its first pixel
            // starts, and the row's data x is that pixel's place in the group.
            const int bits = spp * penum->bps / num_planes;
            // For example 3 samples of 4 bits make 12-bit pixels, so group is 2. A data_x of 5
            // then gives skip 4, lead 1 and a start 6 bytes in.
            const int group = 8 / std::gcd(bits, 8);  // pixels from one byte boundary to the next
            const int lead = (int)(planes[0].data_x % group);
            for (int i = 0; i < num_planes; ++i) {
                const long long skip = planes[i].data_x - planes[i].data_x % group;
                const uint size =
                    (uint)((((long long)planes[i].data_x - skip + penum->rect.w) * bits + 7) >> 3);
                const byte *data = planes[i].data + offsets[i] + skip * bits / 8;
                int out_x = 0;
                const byte *out = penum->unpack(penum->buffer + (i << penum->log2_xbytes), &out_x,
                                                data, 0, size, &penum->map[i], penum->spread,
                                                i == 0 ? num_components_per_plane : 1);
                // The row pointer and offset come from plane 0. The other planes are unpacked into
                // the same buffer, shifted by their sample index, which interleaves them.
                if (i == 0)
                    row = out, data_x = out_x + lead;
            }
        } else {
            if (spp == 1)
                unpack_bit_planar(penum, planes, offsets);
            else
                unpack_bit_planar_multi(penum, planes, offsets);
            row = penum->buffer;
        }
        // The data offsets move on before the clip tests below, because a dropped row has used up
        // its data too.
        for (int i = 0; i < num_planes; ++i)
            offsets[i] += (int)planes[i].raster;

        // cur keeps this row's start; after the step the row DDA holds the next row's start, and
        // the two bound the area the row covers.
        penum->cur.x = penum->dda.row.x.Q;
        penum->cur.y = penum->dda.row.y.Q;
        qx_dda_next(&penum->dda.row.x);
        qx_dda_next(&penum->dda.row.y);
        if (!penum->interpolate) {
            // The device rows (portrait) or columns (landscape) the row covers.
            int *start = nullptr, *size = nullptr;
            fixed lo = 0, hi = 0, clip_lo = 0, clip_hi = 0;
            if (penum->posture == image_portrait) {
                start = &penum->yci, size = &penum->hci;
                lo = penum->cur.y, hi = penum->dda.row.y.Q;
                clip_lo = penum->clip_outer.p.y, clip_hi = penum->clip_outer.q.y;
            } else if (penum->posture == image_landscape) {
                start = &penum->xci, size = &penum->wci;
                lo = penum->cur.x, hi = penum->dda.row.x.Q;
                clip_lo = penum->clip_outer.p.x, clip_hi = penum->clip_outer.q.x;
            }
            // Other postures keep start null and are not tested here. Both edges are rounded
            // separately, so with no adjustment neighbouring rows share their rounded edge and
            // leave neither gap nor overlap. A row that rounds to size 0 covers no device line and
            // is dropped.
            if (start != nullptr) {
                if (lo > hi)
                    std::swap(lo, hi);
                if (lo - penum->adjust >= clip_hi || hi + penum->adjust <= clip_lo)
                    continue;
                *start = qx_pixround(lo - penum->adjust);
                *size = qx_pixround(hi + penum->adjust) - *start;
                if (*size == 0)
                    continue;
            }
        }
        update_strip(penum);
        // A resumed row skips the pixels already painted. used_x is cleared so the renderer can
        // report its own progress from there.
        if (x_used != 0) {
            for (int k = 0; k < x_used; ++k) {
                qx_dda_next(&penum->dda.pixel0.x);
                qx_dda_next(&penum->dda.pixel0.y);
            }
            penum->used_x = 0;
        }
        code = penum->render(penum, row, data_x + x_used, (uint)(spp * (penum->rect.w - x_used)), 1,
                             dev);
        if (code < 0) {
            // The renderer counted from where it was started: resumed at pixel 10 and failing 4
            // pixels later, the row is resumed at 14 next time.
            penum->used_x += x_used;
            // Unless the renderer set used_y, the row and strip DDAs go back to where they were
            // before this row, so a retry steps through it again. prev has not been updated yet,
            // so update_strip will add the same distance.
            if (penum->used_y == 0) {
                qx_dda_prev(&penum->dda.row.x);
                qx_dda_prev(&penum->dda.row.y);
                penum->dda.strip.x.Q += penum->prev.x - penum->cur.x;
                penum->dda.strip.y.Q += penum->prev.y - penum->cur.y;
            }
            *rows_used = penum->y - y0;
            return code;
        }
        penum->prev = penum->cur;
    }
    *rows_used = penum->y - y0;
    if (penum->y < penum->rect.h)
        return 0;
    code = qx_image1_flush(penum);
    return code < 0 ? code : 1;
}

// Calls the renderer with no data and height 0, so that it can put out what it still holds. The
// row DDA is not stepped, and prev is set to cur, so a second flush moves the strip by nothing.
int qx_image1_flush(qx_image_enum_common_t *info)
{
    qx_image_enum *penum = static_cast<qx_image_enum *>(info);
    penum->cur.x = penum->dda.row.x.Q;
    penum->cur.y = penum->dda.row.y.Q;
    if (penum->posture == image_portrait) {
        // The final edge has no extent of its own: the size comes from the adjustment alone and is
        // 0 when adjust is 0.
        penum->yci = qx_fixed_rounded(penum->cur.y - penum->adjust);
        penum->hci = qx_fixed_rounded(penum->cur.y + penum->adjust) - penum->yci;
    } else if (penum->posture == image_landscape) {
        penum->xci = qx_fixed_rounded(penum->cur.x - penum->adjust);
        penum->wci = qx_fixed_rounded(penum->cur.x + penum->adjust) - penum->xci;
    }
    update_strip(penum);
    penum->prev = penum->cur;
    return penum->render(penum, nullptr, 0, (uint)(penum->spp * penum->rect.w), 0,
                         setup_image_device(penum));
}

// A failing flush returns before anything is released, so the enumerator is still alive; a call
// with draw_last false then frees it.
int qx_image1_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    qx_image_enum *penum = static_cast<qx_image_enum *>(info);
    qm_memory_t *mem = penum->memory;
    if (draw_last) {
        const int code = qx_image_flush(info);
        if (code < 0)
            return code;
    }
    // The RasterOp device goes first because it may forward to the clip device. Each target is
    // cleared before its device is let go.
    if (penum->rop_dev != nullptr) {
        qx_device_set_target(static_cast<qx_device_forward *>(penum->rop_dev), nullptr);
        qm_free_object(mem, penum->rop_dev, "image RasterOp");
        penum->rop_dev = nullptr;
    }
    if (penum->clip_dev != nullptr) {
        // The heap clip device is retained once; releasing it frees it.
        qx_device_set_target(static_cast<qx_device_forward *>(penum->clip_dev), nullptr);
        qx_device_retain(penum->clip_dev, false);
        penum->clip_dev = nullptr;
    }
    qx_image_interp_release(penum);
    if (penum->icc_link != nullptr)
        qmicc_release_link(penum->icc_link);
    if (penum->color_cache != nullptr) {
        // device_contone belongs to the cache just when free_contone is set; otherwise it is left
        // alone. The cache struct goes after its parts, as they are reached through it.
        qx_image_color_cache *cache = penum->color_cache;
        if (cache->free_contone)
            free_part(mem, cache->device_contone, "device_contone");
        free_part(mem, cache->is_transparent, "image is_transparent");
        qm_free_object(mem, cache, "image color cache");
    }
    free_part(mem, penum->thresh_buffer, "image thresh_buffer");
    free_part(mem, penum->ht_buffer, "image ht_buffer");
    free_part(mem, penum->clues, "image clues");
    free_part(mem, penum->line, "image line");
    free_part(mem, penum->buffer, "image buffer");
    // The enumerator is freed last, since all the pointers above are read from it. A separate
    // variable is needed because the call takes the address of a base-class pointer.
    qx_image_enum_common_t *p = penum;
    qx_image_free_enum(&p);
    return 0;
}
