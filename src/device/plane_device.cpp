// The plane extraction device: colour reduction, the drawing procedures,
// moving bitmaps through a small buffer tile by tile, and reading the plane
// back as full pixels.
#include "device/plane_device.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/bitmap.h"
#include "device/dc_halftone_procs.h"
#include "device/dcolor.h"
#include "device/default_gfx.h"
#include "device/device_rop.h"
#include "device/get_bits.h"
#include "device/image_enum.h"
#include "device/imager_head.h"
#include "device/mem_device.h"
#include "device/rop.h"
#include "device/tile_bitmap.h"

namespace {

// Gives the garbage collector the device's two pointers: index counts up from 0 and the null
// return ends the walk. It must cover the same fields as device_plane_extract_reloc_ptrs, since a
// pointer missing here could lead to its device being collected while still in use.
qm_ptr_type_t device_plane_extract_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                             enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qx_device_plane_extract *edev = (const qx_device_plane_extract *)obj;
    switch (index) {
    case 0:
        pep->ptr = qx_device_enum_ptr(edev->target);
        return &ptr_struct_procs;
    case 1:
        pep->ptr = qx_device_enum_ptr(edev->plane_dev);
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

// Runs when the collector has moved objects: each field is replaced by the address
// qx_device_reloc_ptr gives for it. A new device pointer in the structure needs a line here as
// well as a case in the enumeration above, or it would keep its old address after a move.
void device_plane_extract_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_plane_extract *edev = (qx_device_plane_extract *)obj;
    edev->target = qx_device_reloc_ptr(edev->target, gcst);
    edev->plane_dev = qx_device_reloc_ptr(edev->plane_dev, gcst);
}

// The cast is unchecked, so dev must really be an extraction device. The procedures in plane_procs
// meet this because they are called on the device that carries them; other callers can test with
// qx_device_is_plane_extract first.
qx_device_plane_extract *edev_of(qx_device *dev)
{
    return static_cast<qx_device_plane_extract *>(dev);
}

// The plane's value of a full colour; no colour stays no colour when kept.
qx_color_index plane_value(const qx_device_plane_extract *edev, qx_color_index c,
                           bool keep_no_color)
{
    // Callers that hand the value to a procedure which knows transparency pass true. With false,
    // the no-colour value is shifted and masked like an ordinary colour.
    if (keep_no_color && c == qx_no_color_index)
        return c;
    // A shift by 64 or more would be undefined in C++, so it yields 0 instead. Example: with shift
    // 16 and an 8-bit plane, mask 0xff, the colour 0x12345678 becomes 0x1234 after the shift and
    // 0x34 after the mask.
    const int shift = edev->plane.shift;
    return (shift >= 64 ? 0 : c >> shift) & edev->plane_mask;
}

// The marks rule over the plane values about to be drawn: true to draw.
bool marks_allow(qx_device_plane_extract *edev, std::initializer_list<qx_color_index> values)
{
    for (qx_color_index v : values)
        if (v != qx_no_color_index && v != edev->plane_white) {
            // The flag is set before the caller draws, so it stays set even if that drawing then
            // fails.
            edev->any_marks = true;
            return true;
        }
    return edev->any_marks;
}

// Colour reduction: 0 nothing to draw, 1 draw with *out, 2 draw through the
// default algorithm on the extraction device.
int reduce_drawing_color(qx_device_color *out, qx_device_plane_extract *edev,
                         const qx_device_color *in, qm_logical_op_t *plop)
{
    // The index tells the halftone kinds apart: 4 uses colors.binary, 5 uses colors.colored. Any
    // other colour that is not pure goes to the default algorithm.
    const int type_index = qx_get_dc_type_index(in);
    qx_color_index pure = 0;      // the full colour of a pure result
    qx_color_index full[2] = {};  // the full colours of a halftone result
    bool is_pure = false;
    if (qx_dc_is_pure(in)) {
        pure = in->colors.pure;
        is_pure = true;
    } else if (type_index == 4) {
        // The full colours are kept next to the reduced ones because the transparency test at the
        // end compares full colours with the device's white.
        full[0] = in->colors.binary.color[0];
        full[1] = in->colors.binary.color[1];
        *out = *in;
        out->colors.binary.color[0] = plane_value(edev, full[0], true);
        out->colors.binary.color[1] = plane_value(edev, full[1], true);
        // Two different full colours can agree in this plane. With shift 16 and mask 0xff,
        // 0x120000 and 0x120034 both give 0x12, so the halftone becomes a plain colour here.
        // Either full colour would do for pure, as both reduce to the same value.
        if (out->colors.binary.color[0] == out->colors.binary.color[1]) {
            pure = full[0];
            is_pure = true;
        }
    } else if (type_index == 5) {
        // The halftone reduction is an optional library service, so its absence is not an error:
        // the default algorithm draws instead.
        const qx_dc_halftone_procs *ht = qm_lib_service(edev->memory, &qm_lib_ctx::dc_halftone);
        if (ht == nullptr || ht->reduce_colored_halftone == nullptr)
            return 2;
        *out = *in;
        qx_dc_colored_ht &c = out->colors.colored;
        const int plane = edev->plane.index;
        // The other components are made constant at zero, so the halftone can vary in this plane's
        // component alone. That is what lets the service bring it down to one or two colours.
        for (int i = 0; i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
            if (i != plane) {
                c.c_base[i] = 0;
                c.c_level[i] = 0;
            }
        // Keeps just this plane's bit: for plane 2 a mask of binary 1111 becomes 0100. The range
        // test guards the shift and leaves an empty mask for an index outside 0 to 63.
        c.plane_mask = plane >= 0 && plane < 64 ? c.plane_mask & ((qx_color_index)1 << plane) : 0;
        // A zero level means the component does not vary between its base and the next step. If it
        // does vary, a colour with alpha other than 0xffff is left to the default algorithm.
        const bool varies = plane >= 0 && plane < 64 && c.c_level[plane] != 0;
        if (varies && c.alpha != 0xffff)
            return 2;
        // A zero result means a pure colour was left in out; otherwise out holds a two-colour
        // halftone. Both are still full colours, which is why they go through plane_value
        // afterwards.
        if (ht->reduce_colored_halftone(out, edev) == 0) {
            pure = out->colors.pure;
            is_pure = true;
        } else {
            full[0] = out->colors.binary.color[0];
            full[1] = out->colors.binary.color[1];
            out->colors.binary.color[0] = plane_value(edev, full[0], true);
            out->colors.binary.color[1] = plane_value(edev, full[1], true);
            // The halftone is loaded after its two colours have been replaced, so that what is
            // loaded is made from plane values rather than full colours.
            int code = out->type->load(out, nullptr, edev, 0);
            if (code < 0)
                return code;
        }
    } else {
        return 2;
    }
    int answer;
    if (is_pure) {
        // The marks rule for one colour, written out here because out must be filled in even when
        // the answer is 0: reduce_mapped uses the colour in that case too.
        const qx_color_index v = plane_value(edev, pure, false);
        *out = *in;
        set_nonclient_dev_color(out, v);
        if (v != edev->plane_white || edev->any_marks) {
            edev->any_marks = true;
            answer = 1;
        } else {
            answer = 0;
        }
    } else {
        // A halftone that gets here has two different plane values, so they cannot both be the
        // plane's white, and it counts as a mark without further tests.
        edev->any_marks = true;
        answer = 1;
    }
    // Texture transparency depends on whether the full colour is white, which the plane value
    // alone cannot tell. Example: if full white is 0xffffff and shift is 16, the colour 0xff0000
    // reduces to 0xff, the same as white, yet it has to paint over earlier marks. Clearing the
    // flag makes it do so.
    if (answer == 1 && (*plop & lop_T_transparent)) {
        const qx_color_index white = qx_device_white(edev);
        if (is_pure) {
            // A full colour that is white keeps the flag if it came in as a pure colour. White
            // that resulted from reducing a halftone goes to the default algorithm, because the
            // other planes' part of the original halftone may not be white.
            if (pure == white && !qx_dc_is_pure(in))
                return 2;
            if (pure == white)
                return answer;
        } else if (full[0] == white || full[1] == white) {
            // With one white and one non-white colour, a single flag cannot be right for both:
            // some pixels would have to stay transparent while others paint.
            return 2;
        }
        // A colour that was not white may have become the plane's white and
        // must still paint.
        *plop &= ~lop_T_transparent;
    }
    return answer;
}

// Bytes in a row padded to a multiple of four. Ten pixels of 8 bits are 80 bits; (80 + 31) >> 5 is
// 3 words, so 12 bytes. A negative width counts as 0, and the product is formed in 64 bits so that
// it cannot overflow an int.
inline uint plane_row_size(int width, int depth)
{
    return (uint)((((std::uint64_t)std::max(width, 0) * (std::uint64_t)depth + 31) >> 5) << 2);
}

// Moving a bitmap of full pixels through a buffer of plane pixels.
struct tiling {
    qx_device_plane_extract *edev;
    const byte *data;
    int data_x;
    uint raster;
    int width, height;
    byte *buffer;
    uint buffer_raster;
    bool heap;
    int tile_w, tile_h;
    int x, y;  // the next tile
};

// Bytes of stack buffer for each tiling. Larger bitmaps are split into tiles or moved to an
// allocated buffer, depending on the reusable argument of begin_tiling.
inline constexpr uint local_buffer_size = 100;

// Chooses the tile size. If the whole reduced bitmap fits in local, it is one tile. Otherwise
// reusable says whether the caller can take it in pieces; if not, the whole bitmap gets an
// allocated buffer. An error leaves nothing allocated, so end_tiling is needed only after success.
int begin_tiling(tiling *t, qx_device_plane_extract *edev, const byte *data, int data_x,
                 uint raster, int width, int height, byte *local, uint size, bool reusable)
{
    const int pdepth = edev->plane_dev->color_info.depth;
    const uint row = plane_row_size(width, pdepth);
    const std::uint64_t full = (std::uint64_t)row * (std::uint64_t)std::max(height, 0);
    *t = tiling{edev, data, data_x, raster, width, height, local, row, false, width, height, 0, 0};
    if (full <= size)
        return 0;
    if (reusable) {
        // Example with 100 bytes and 8-bit pixels: a 300-pixel row needs 300 bytes, so tiles are
        // 100 pixels wide and one row high. A 40-pixel row fits, so tiles take the full width and
        // 100 / 40 = 2 rows. Rounding the size down to a multiple of four keeps the row spacing
        // aligned.
        if (size < row) {
            t->buffer_raster = size & ~3u;
            t->tile_w = (int)(t->buffer_raster * 8 / (uint)pdepth);
            t->tile_h = 1;
        } else {
            t->tile_h = (int)(size / row);
        }
        return t->tile_w > 0 ? 0 : qm_error_here(qm_error_rangecheck);
    }
    // The allocator takes a uint, so a larger size would be cut short by the cast and the buffer
    // would be too small for the rows.
    if (full > 0xffffffffull)
        qm_return_error(qm_error_VMerror);
    qm_memory_t *mem = edev->memory;
    t->buffer = mem != nullptr ? qm_alloc_bytes(mem, (uint)full, "begin_tiling") : nullptr;
    if (t->buffer == nullptr)
        qm_return_error(qm_error_VMerror);
    t->heap = true;
    return 0;
}

// Extracts the next tile into the buffer: 1 with its place and size, 0 when
// done, or an error.
int next_tile(tiling *t, int *tx, int *ty, int *tw, int *th)
{
    if (t->y >= t->height || t->width <= 0)
        return 0;
    *tx = t->x;
    *ty = t->y;
    *tw = std::min(t->tile_w, t->width - t->x);
    *th = std::min(t->tile_h, t->height - t->y);
    const bit_plane_desc dest{t->buffer, (int)t->buffer_raster,
                              t->edev->plane_dev->color_info.depth, 0};
    // Rows are skipped by moving the pointer and columns by adding to the starting pixel, since a
    // full pixel need not start on a byte boundary. The const is cast away because source and
    // destination share one descriptor type.
    const bit_plane_desc source{(byte *)t->data + (std::ptrdiff_t)*ty * t->raster, (int)t->raster,
                                t->edev->color_info.depth, t->data_x + *tx};
    const int code = bits_extract_plane(&dest, &source, t->edev->plane.shift, *tw, *th);
    // On an error the position is not advanced, and the caller still has to call end_tiling.
    if (code < 0)
        return code;
    t->x += t->tile_w;
    if (t->x >= t->width) {
        t->x = 0;
        t->y += t->tile_h;
    }
    return 1;
}

// Must follow each successful begin_tiling, on error paths too. Clearing heap makes a second call
// harmless.
void end_tiling(tiling *t)
{
    if (t->heap)
        qm_free_object(t->edev->memory, t->buffer, "begin_tiling");
    t->heap = false;
}

// ------------------------------------------------------------ drawing

int plane_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_plane_extract *edev = edev_of(dev);
    // A fill has no transparent colour here, so the no-colour value is not kept and the result is
    // an ordinary plane value.
    const qx_color_index v = plane_value(edev, color, false);
    if (!marks_allow(edev, {v}))
        return 0;
    qx_device *pdev = edev->plane_dev;
    return pdev->procs.fill_rectangle(pdev, x, y, w, h, v);
}

int plane_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_plane_extract *edev = edev_of(dev);
    const qx_color_index z = plane_value(edev, zero, true), o = plane_value(edev, one, true);
    // Different full colours may become equal in this plane, and then the bitmap's shape no longer
    // matters and the rectangle is filled.
    if (z == o) {
        if (z == qx_no_color_index)
            return 0;  // both transparent: nothing to draw
        // Passes the full colour, not z, because plane_fill_rectangle reduces it itself. Passing
        // the reduced value would shift it a second time.
        return plane_fill_rectangle(dev, x, y, w, h, zero);
    }
    // One of the two may still be transparent here. marks_allow ignores that one, so a bitmap that
    // would paint just white on a clean plane is skipped.
    if (!marks_allow(edev, {z, o}))
        return 0;
    qx_device *pdev = edev->plane_dev;
    return pdev->procs.copy_mono(pdev, data, data_x, raster, id, x, y, w, h, z, o);
}

int plane_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, qx_color_index color, int depth)
{
    qx_device_plane_extract *edev = edev_of(dev);
    const qx_color_index v = plane_value(edev, color, false);
    if (!marks_allow(edev, {v}))
        return 0;
    // The alpha bitmap has no colour planes, so it passes through unchanged; only the colour to be
    // blended is reduced.
    qx_device *pdev = edev->plane_dev;
    return pdev->procs.copy_alpha(pdev, data, data_x, raster, id, x, y, w, h, v, depth);
}

namespace {

// Fill or stroke through the plane device with the reduced colour (and the
// logical operation the reduction chose), or by the default procedure when
// the colour cannot be reduced.
template <class Params, class Proc>
int plane_paint_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                     const Params *params, const qx_device_color *pdcolor,
                     const qx_clip_path *pcpath, Proc qx_device_procs::*slot, Proc default_proc)
{
    qx_device_plane_extract *edev = edev_of(dev);
    // A local copy, because the reduction may clear the texture transparency flag in it while the
    // caller's imager state must stay as it is.
    qm_logical_op_t lop = qx_imager(pis)->logical_op;
    qx_device_color reduced;
    switch (reduce_drawing_color(&reduced, edev, pdcolor, &lop)) {
    case 0:
        return 0;
    case 1: {
        qx_device *pdev = edev->plane_dev;
        // The paint procedures take the logical operation from the imager state and have no
        // argument for it. If the reduction left it unchanged, the caller's state can be used
        // directly; otherwise the plane device needs a state that holds the changed operation.
        if (lop == qx_imager(pis)->logical_op)
            return (pdev->procs.*slot)(pdev, pis, ppath, params, &reduced, pcpath);
        const qx_device_gfx_procs *gfx = qx_device_gfx(dev, pis);
        if (gfx == nullptr)
            qm_return_error(qm_error_unregistered);
        auto paint = [&](const qm_imager_state *changed) {
            return (pdev->procs.*slot)(pdev, changed, ppath, params, &reduced, pcpath);
        };
        // with_logical_op takes a plain function and a data pointer, so the lambda without
        // captures gets the address of paint and calls it through that. paint lives on this stack
        // frame and captures by reference, so it must not be kept beyond this call.
        return gfx->with_logical_op(
            pis, lop,
            [](const qm_imager_state *changed, void *data) {
                return (*static_cast<decltype(paint) *>(data))(changed);
            },
            &paint);
    }
    // Reached for 2 and for negative results. The default procedure gets the extraction device and
    // the unreduced colour, and its simpler drawing calls come back through this device's
    // procedures, where colours are reduced.
    default:
        return default_proc(dev, pis, ppath, params, pdcolor, pcpath);
    }
}

}  // namespace

int plane_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                    const qx_fill_params *params, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath)
{
    return plane_paint_path(dev, pis, ppath, params, pdcolor, pcpath, &qx_device_procs::fill_path,
                            qx_default_fill_path);
}

int plane_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                      const qx_stroke_params *params, const qx_device_color *pdcolor,
                      const qx_clip_path *pcpath)
{
    return plane_paint_path(dev, pis, ppath, params, pdcolor, pcpath, &qx_device_procs::stroke_path,
                            qx_default_stroke_path);
}

int plane_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                    qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device_color reduced;
    // lop is this function's own copy, so a change made by the reduction goes straight into the
    // plane device's call. On the default path it still has the caller's value.
    switch (reduce_drawing_color(&reduced, edev, pdcolor, &lop)) {
    case 0:
        return 0;
    case 1:
        return edev->plane_dev->procs.fill_mask(edev->plane_dev, data, data_x, raster, id, x, y, w,
                                                h, &reduced, depth, lop, pcpath);
    default:
        return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    }
}

int plane_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device_color reduced;
    switch (reduce_drawing_color(&reduced, edev, pdcolor, &lop)) {
    case 0:
        return 0;
    case 1:
        return edev->plane_dev->procs.fill_parallelogram(edev->plane_dev, px, py, ax, ay, bx, by,
                                                         &reduced, lop);
    default:
        return qx_default_fill_parallelogram(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    }
}

int plane_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                        const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device_color reduced;
    // Same scheme as the parallelogram: 0 skips, 1 draws the reduced colour on the plane device,
    // and anything else goes to the default with the original colour.
    switch (reduce_drawing_color(&reduced, edev, pdcolor, &lop)) {
    case 0:
        return 0;
    case 1:
        return edev->plane_dev->procs.fill_triangle(edev->plane_dev, px, py, ax, ay, bx, by,
                                                    &reduced, lop);
    default:
        return qx_default_fill_triangle(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    }
}

int plane_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id, int x,
                     int y, int w, int h)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device *pdev = edev->plane_dev;
    // A plain memory device lets the plane's pixels be written straight into its rows with no
    // buffer between. The device's own procedure is then not called, so clipping has to be done
    // here.
    if (edev->plane_dev_is_memory) {
        // Clipping at the left moves the source start by the same amount. With x = -3, data_x = 5
        // and w = 10, the copy starts at source pixel 8 and is 7 pixels wide at x = 0.
        if (x < 0) {
            data_x -= x;
            w += x;
            x = 0;
        }
        if (y < 0) {
            h += y;
            // The data pointer is moved only if rows remain, which avoids forming a pointer beyond
            // the bitmap when it lies wholly above the device.
            if (h > 0)
                data -= (std::ptrdiff_t)y * raster;
            y = 0;
        }
        w = std::min(w, pdev->width - x);
        h = std::min(h, pdev->height - y);
        if (w <= 0 || h <= 0)
            return 0;
        const qx_device_memory *mdev = (const qx_device_memory *)pdev;
        // The spacing comes from the row pointers themselves, as rows need not be raster bytes
        // apart. With h > 1 the clipping above ensures that row y + 1 exists; for a single row the
        // spacing is not used to reach another row, so raster serves.
        const int draster = h > 1 ? (int)(mdev->line_ptrs[y + 1] - mdev->line_ptrs[y])
                                  : (int)mdev->raster;
        const bit_plane_desc dest{mdev->line_ptrs[y], draster, pdev->color_info.depth, x};
        const bit_plane_desc source{(byte *)data, raster, dev->color_info.depth, data_x};
        const int code = bits_extract_plane(&dest, &source, edev->plane.shift, w, h);
        if (code < 0)
            return code;
        // The copied pixels are not inspected for white, so the plane is simply taken as marked.
        edev->any_marks = true;
        return 0;
    }
    alignas(4) byte local[local_buffer_size];
    tiling t;
    int code = begin_tiling(&t, edev, data, data_x, (uint)raster, w, h, local, sizeof local, true);
    if (code < 0)
        return code;
    int tx, ty, tw, th;
    // The loop ends with code 0 when the tiles run out or with a negative code from either call,
    // so code is the right result without conversion. The buffer is reused for each tile, hence
    // qx_no_bitmap_id: the bits under one address keep changing.
    while ((code = next_tile(&t, &tx, &ty, &tw, &th)) > 0) {
        code = pdev->procs.copy_color(pdev, t.buffer, 0, (int)t.buffer_raster, qx_no_bitmap_id,
                                      x + tx, y + ty, tw, th);
        if (code < 0)
            break;
    }
    end_tiling(&t);
    // Set even after an error, because earlier tiles may already have been drawn.
    edev->any_marks = true;
    return code;
}

int plane_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                               int h, qx_color_index color0, qx_color_index color1, int phase_x,
                               int phase_y)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device *pdev = edev->plane_dev;
    const qx_color_index c0 = plane_value(edev, color0, true), c1 = plane_value(edev, color1, true);
    // Different values mean a two-colour tile, possibly with one colour transparent. The tile's
    // bits select between the colours and hold none themselves, so the tile is passed on as it is.
    if (c0 != c1) {
        if (!marks_allow(edev, {c0, c1}))
            return 0;
        return pdev->procs.strip_tile_rectangle(pdev, tiles, x, y, w, h, c0, c1, phase_x, phase_y);
    }
    // Equal real colours make the tile's pattern invisible, so a fill is enough. It takes the full
    // color0 because the fill reduces it. If both are no-colour, the tile itself holds the pixels.
    if (c0 != qx_no_color_index)
        return plane_fill_rectangle(dev, x, y, w, h, color0);
    // A tile of full pixels: extract it whole.
    alignas(4) byte local[local_buffer_size];
    tiling t;
    // The plane device repeats the tile, so it needs all of it at once; reusable is therefore
    // false and a tile over 100 bytes gets an allocated buffer. A 40 by 10 tile at 8 bits takes
    // 400 bytes. If that fails, the default procedure draws the original tile.
    if (begin_tiling(&t, edev, tiles->data, 0, tiles->raster, tiles->size.x, tiles->size.y, local,
                     sizeof local, false) < 0)
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, color0, color1, phase_x,
                                               phase_y);
    int tx, ty, tw, th;
    // One call is enough, since without reuse the first tile is the whole bitmap.
    int code = next_tile(&t, &tx, &ty, &tw, &th);
    if (code >= 0) {
        // A copy keeps the caller's tile unchanged while its data and raster are replaced. The id
        // is dropped because it belongs to the full pixels, and a cache keyed by it could
        // otherwise confuse the two.
        qx_strip_bitmap plane_tile = *tiles;
        plane_tile.data = t.buffer;
        plane_tile.raster = t.buffer_raster;
        plane_tile.id = qx_no_bitmap_id;
        code = pdev->procs.strip_tile_rectangle(pdev, &plane_tile, x, y, w, h, qx_no_color_index,
                                                qx_no_color_index, phase_x, phase_y);
    }
    end_tiling(&t);
    edev->any_marks = true;
    return code;
}

// Reduces source and texture separately, then makes either one call on the plane device or one
// call per source tile. Operands the operation does not use are dropped first, so that no work is
// spent extracting them.
int plane_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device *pdev = edev->plane_dev;
    // Transparency is decided by whether the full pixel is white, and after extraction a coloured
    // pixel can look white in this plane. The default algorithm therefore works on the full
    // pixels.
    if (lop & (lop_S_transparent | lop_T_transparent))
        return qx_default_strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures,
                                         tcolors, x, y, width, height, phase_x, phase_y, lop);
    const unsigned rop = lop & 0xff;
    qx_color_index sc[2], tc[2];
    if (!rop3_uses_S(rop)) {
        sdata = nullptr;
        scolors = nullptr;
    } else if (scolors != nullptr) {
        sc[0] = plane_value(edev, scolors[0], false);
        sc[1] = plane_value(edev, scolors[1], false);
        scolors = sc;
        // Once both colours agree in the plane, the source is constant and its bits are not
        // needed. The colours stay, as they carry the value; the texture below is treated the same
        // way.
        if (sc[0] == sc[1])
            sdata = nullptr;
    }
    if (!rop3_uses_T(rop)) {
        textures = nullptr;
        tcolors = nullptr;
    } else if (tcolors != nullptr) {
        tc[0] = plane_value(edev, tcolors[0], false);
        tc[1] = plane_value(edev, tcolors[1], false);
        tcolors = tc;
        if (tc[0] == tc[1])
            textures = nullptr;
    }

    // A texture of full pixels becomes one of plane pixels.
    alignas(4) byte tlocal[local_buffer_size];
    tiling tt{};
    qx_strip_bitmap plane_texture;
    bool have_tt = false;
    // A texture without colours holds full pixels. It is extracted whole, not in pieces, because
    // it is repeated over the rectangle and each source tile below may need any part of it.
    if (textures != nullptr && tcolors == nullptr) {
        int code = begin_tiling(&tt, edev, textures->data, 0, textures->raster, textures->size.x,
                                textures->size.y, tlocal, sizeof tlocal, false);
        if (code < 0)
            return code;
        have_tt = true;
        int tx, ty, tw, th;
        code = next_tile(&tt, &tx, &ty, &tw, &th);
        if (code < 0) {
            end_tiling(&tt);
            return code;
        }
        plane_texture = *textures;
        plane_texture.data = tt.buffer;
        plane_texture.raster = tt.buffer_raster;
        // plane_texture and the buffer of tt must stay alive until the last drawing call, so
        // end_tiling for tt comes after the source has been handled.
        textures = &plane_texture;
    }

    int code = 0;
    // With no source bits, or with a two-colour source, there are no full pixels to extract from
    // the source, and the rectangle goes to the plane device in one call.
    if (sdata == nullptr || scolors != nullptr) {
        code = pdev->procs.strip_copy_rop(pdev, sdata, sourcex, sraster, id, scolors, textures,
                                          tcolors, x, y, width, height, phase_x, phase_y, lop);
    } else {
        alignas(4) byte slocal[local_buffer_size];
        tiling st;
        if (begin_tiling(&st, edev, sdata, sourcex, sraster, width, height, slocal, sizeof slocal,
                         true) < 0) {
            if (have_tt)
                end_tiling(&tt);
            return qx_default_strip_copy_rop(dev, sdata, sourcex, sraster, id, nullptr,
                                             textures == &plane_texture ? nullptr : textures,
                                             tcolors, x, y, width, height, phase_x, phase_y, lop);
        }
        int tx, ty, tw, th;
        while ((code = next_tile(&st, &tx, &ty, &tw, &th)) > 0) {
            // Each tile is drawn at its own position x + tx, y + ty, while the phase stays the
            // same, so the texture continues across tile edges instead of restarting in each tile.
            code = pdev->procs.strip_copy_rop(pdev, st.buffer, 0, st.buffer_raster, qx_no_bitmap_id,
                                              nullptr, textures, tcolors, x + tx, y + ty, tw, th,
                                              phase_x, phase_y, lop);
            if (code < 0)
                break;
        }
        end_tiling(&st);
    }
    if (have_tt)
        end_tiling(&tt);
    edev->any_marks = true;
    // Positive codes are turned into 0, so the caller sees success or an error.
    return code < 0 ? code : 0;
}

// An image drawn by the plane device: its enumerator, the caller's imager
// state and a copy of it whose colour mapping reduces every colour to the plane.
struct plane_image_enum : qx_image_enum_common_t {
    qx_image_enum_common_t *info;  // the plane device's enumerator
    const qm_imager_state *pis;    // the caller's
    qm_imager_state *pis_image;    // the copy the plane device maps through
};

const qm_memory_struct_type_t st_plane_image_enum =
    qm_st_simple(sizeof(plane_image_enum), "plane_image_enum");

// Maps with the caller's procedures onto the extraction device, then reduces
// the full colour to what the plane device receives.
void reduce_mapped(const qm_imager_state *pis_image, qx_device_color *full, qx_device_color *pdc)
{
    const plane_image_enum *e =
        static_cast<const plane_image_enum *>(qx_imager(pis_image)->client_data);
    qx_device_plane_extract *edev = edev_of(e->dev);
    qm_logical_op_t lop = qx_imager(pis_image)->logical_op;
    if (reduce_drawing_color(pdc, edev, full, &lop) > 1)
        color_set_null(pdc);  // not reducible to the plane: draws nothing
}

// Works just for the copied state, whose client_data was set in plane_begin_typed_image. The
// caller's own state may hold something else there.
const plane_image_enum *image_enum_of(const qm_imager_state *pis_image)
{
    return static_cast<const plane_image_enum *>(qx_imager(pis_image)->client_data);
}

// Called by the plane device while it draws image samples. The device argument is ignored on
// purpose: the caller's procedures must map for e->dev, whose colours are full pixels, since
// plane_value needs a full colour to take the plane from. The other mapping procedures follow the
// same two steps.
void plane_cmap_gray(frac gray, qx_device_color *pdc, const qm_imager_state *pis, qx_device *,
                     int select)
{
    const plane_image_enum *e = image_enum_of(pis);
    qx_device_color full;
    qx_imager(e->pis)->cmap_procs->map_gray(gray, &full, e->pis, e->dev, select);
    reduce_mapped(pis, &full, pdc);
}

void plane_cmap_rgb(frac r, frac g, frac b, qx_device_color *pdc, const qm_imager_state *pis,
                    qx_device *, int select)
{
    const plane_image_enum *e = image_enum_of(pis);
    qx_device_color full;
    qx_imager(e->pis)->cmap_procs->map_rgb(r, g, b, &full, e->pis, e->dev, select);
    reduce_mapped(pis, &full, pdc);
}

void plane_cmap_cmyk(frac c, frac m, frac y, frac k, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *, int select)
{
    const plane_image_enum *e = image_enum_of(pis);
    qx_device_color full;
    qx_imager(e->pis)->cmap_procs->map_cmyk(c, m, y, k, &full, e->pis, e->dev, select);
    reduce_mapped(pis, &full, pdc);
}

void plane_cmap_rgb_alpha(frac r, frac g, frac b, frac alpha, qx_device_color *pdc,
                          const qm_imager_state *pis, qx_device *, int select)
{
    const plane_image_enum *e = image_enum_of(pis);
    qx_device_color full;
    qx_imager(e->pis)->cmap_procs->map_rgb_alpha(r, g, b, alpha, &full, e->pis, e->dev, select);
    reduce_mapped(pis, &full, pdc);
}

void plane_cmap_separation(frac tint, qx_device_color *pdc, const qm_imager_state *pis, qx_device *,
                           int select)
{
    const plane_image_enum *e = image_enum_of(pis);
    qx_device_color full;
    qx_imager(e->pis)->cmap_procs->map_separation(tint, &full, e->pis, e->dev, select);
    reduce_mapped(pis, &full, pdc);
}

// pcc is passed on as it came; the number of components is left to the caller's state e->pis.
void plane_cmap_devicen(const frac *pcc, qx_device_color *pdc, const qm_imager_state *pis,
                        qx_device *, int select)
{
    const plane_image_enum *e = image_enum_of(pis);
    qx_device_color full;
    qx_imager(e->pis)->cmap_procs->map_devicen(pcc, &full, e->pis, e->dev, select);
    reduce_mapped(pis, &full, pdc);
}

// The answer is the same for any state and device; the mapped colours can still be halftones,
// which reduce_mapped handles.
bool plane_cmap_is_halftoned(const qm_imager_state *, qx_device *) { return false; }

const qx_cmap_procs plane_cmap_procs = {
    plane_cmap_gray,       plane_cmap_rgb,     plane_cmap_cmyk,        plane_cmap_rgb_alpha,
    plane_cmap_separation, plane_cmap_devicen, plane_cmap_is_halftoned};

// Gives the reducing procedures whatever the device is, so a lookup through the copied state
// cannot lead back to the caller's unreduced mapping.
const qx_cmap_procs *plane_get_cmap_procs(const qm_imager_state *, const qx_device *)
{
    return &plane_cmap_procs;
}

// Needs e->memory and e->pis_image to be set; the latter may be null. The allocator is read first
// because e itself is freed at the end.
void free_plane_image(plane_image_enum *e)
{
    qm_memory_t *mem = e->memory;
    if (e->pis_image != nullptr)
        qm_free_object(mem, e->pis_image, "plane_image_end_image(pis_image)");
    qm_free_object(mem, e, "plane_image_end_image(info)");
}

int plane_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                           int *rows_used)
{
    plane_image_enum *e = static_cast<plane_image_enum *>(info);
    // The sample data is passed on untouched. Reduction happens later, when the plane device maps
    // the samples to colours through the copied state.
    return qx_image_plane_data_rows(e->info, planes, height, rows_used);
}

int plane_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    plane_image_enum *e = static_cast<plane_image_enum *>(info);
    // The inner enumerator is ended first, because drawing its last rows may still map colours
    // through pis_image and e. info is no longer valid after this function, whatever code it
    // returns.
    const int code = qx_image_end(e->info, draw_last);
    free_plane_image(e);
    return code;
}

int plane_image_flush(qx_image_enum_common_t *info)
{
    return qx_image_flush(static_cast<plane_image_enum *>(info)->info);
}

bool plane_image_planes_wanted(const qx_image_enum_common_t *info, byte *wanted)
{
    return qx_image_planes_wanted(static_cast<const plane_image_enum *>(info)->info, wanted);
}

const qx_image_enum_procs_t plane_image_enum_procs = {plane_image_plane_data, plane_image_end_image,
                                                      plane_image_flush, plane_image_planes_wanted};

// Lets the plane device draw the image itself with a copied imager state that reduces each mapped
// colour. If the image does not qualify, or a step fails, what was allocated is freed and the
// default procedure starts the image on the extraction device with the original arguments.
int plane_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                            const qm_image_common_t *pim, const qm_int_rect *prect,
                            const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                            qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device *pdev = edev->plane_dev;
    const qm_logical_op_t lop = pis != nullptr ? qx_imager(pis)->logical_op : lop_default;
    // Source transparency is ruled out because it depends on the full source colour being white,
    // which cannot be seen in one plane.
    bool usable = pis != nullptr && pim != nullptr && pim->type != nullptr &&
                  !(lop & lop_S_transparent);
    bool uses_color = false;
    if (usable) {
        const int index = pim->type->index;
        if (index == qm_image_type_index_1) {
            const qm_image1_t *pim1 = static_cast<const qm_image1_t *>(pim);
            usable = pim1->Alpha == 0;
            // The current colour matters for a mask, and for an image that is combined with a
            // texture the operation really uses. In other cases pdcolor is not looked at and may
            // be null.
            uses_color = pim1->ImageMask || (pim1->CombineWithColor && rop3_uses_T(lop_rop(lop)));
        } else {
            usable = index == 3 || index == 4;
        }
    }
    qx_device_color dcolor;
    if (usable) {
        if (uses_color) {
            // The reduction works on a copy, since the operation the plane device will use comes
            // from the imager state. Texture transparency is refused just below, so the reduction
            // has no flag to clear.
            qm_logical_op_t rlop = lop;
            if ((lop & lop_T_transparent) || pdcolor == nullptr ||
                reduce_drawing_color(&dcolor, edev, pdcolor, &rlop) == 2)
                usable = false;
        } else {
            // The structure is still passed to the plane device when the image does not use it, so
            // it gets a defined null colour.
            std::memset(static_cast<void *>(&dcolor), 0, sizeof dcolor);
            color_set_null(&dcolor);
        }
    }
    if (usable) {
        plane_image_enum *e = qm_alloc_struct_t<plane_image_enum>(memory, &st_plane_image_enum,
                                                                  "plane_image_begin_typed(info)");
        const qx_device_gfx_procs *gfx = qx_device_gfx(dev, pis);
        qm_imager_state *copy = e != nullptr && gfx != nullptr ? gfx->imager_state_copy(pis, memory)
                                                               : nullptr;
        if (copy != nullptr) {
            // e has to be complete before begin_typed_image is called, as the plane device may map
            // colours at once, and those procedures read e->pis and e->dev through client_data.
            std::memset(static_cast<void *>(e), 0, sizeof *e);
            e->dev = dev;
            e->memory = memory;
            e->pis = pis;
            e->pis_image = copy;
            qx_imager_head *head = qx_imager(copy);
            head->client_data = e;
            head->cmap_procs = &plane_cmap_procs;
            head->get_cmap_procs = plane_get_cmap_procs;
            const int code = pdev->procs.begin_typed_image(pdev, copy, pmat, pim, prect, &dcolor,
                                                           pcpath, memory, &e->info);
            if (code >= 0) {
                // Copies the common fields of the plane device's enumerator, so callers see the
                // same image layout. This overwrites dev, memory and the procedures, which is why
                // they are set again below; otherwise calls on e would bypass the wrappers.
                static_cast<qx_image_enum_common_t &>(*e) = *e->info;
                e->procs = &plane_image_enum_procs;
                e->dev = dev;
                e->id = qm_next_ids(memory, 1);
                e->memory = memory;
                *pinfo = e;
                return code;
            }
        }
        if (e != nullptr) {
            // The clearing above runs only when the state copy exists, so the two fields that
            // free_plane_image reads are set here for both cases.
            e->memory = memory;
            e->pis_image = copy;
            free_plane_image(e);
        }
    }
    return qx_default_begin_typed_image(dev, pis, pmat, pim, prect, pdcolor, pcpath, memory, pinfo);
}

// Has three routes: a planar request for exactly this plane goes to the plane device, a standard
// chunky copy is built by expanding the plane, and other requests go to the default procedure.
int plane_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                             qm_int_rect **unread)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device *pdev = edev->plane_dev;
    const qx_get_bits_options_t options = params->options;
    const int index = edev->plane.index;
    const int ncomp = std::min(dev->color_info.num_components, QX_GB_MAX_PLANES);

    if ((options & QX_GB_PACKING_PLANAR) && (options & QX_GB_SELECT_PLANES)) {
        // True when this device's plane is the one requested plane. An extra pointer for another
        // component sends the request to the default procedure.
        bool only_this = index >= 0 && index < QX_GB_MAX_PLANES && params->data[index] != nullptr;
        for (int i = 0; i < ncomp && only_this; ++i)
            if (i != index && params->data[i] != nullptr)
                only_this = false;
        if (!only_this)
            return qx_default_get_bits_rectangle(dev, prect, params, unread);
        qx_get_bits_params p = *params;
        // The plane device stores its pixels as ordinary chunky ones, so the request is rewritten:
        // planar selection is removed and the buffer moves from slot index to slot 0.
        p.options = (options & ~(QX_GB_PACKING_ALL | QX_GB_SELECT_PLANES)) | QX_GB_PACKING_CHUNKY;
        std::fill(p.data, p.data + QX_GB_MAX_PLANES, nullptr);
        p.data[0] = params->data[index];
        const int code = pdev->procs.get_bits_rectangle(pdev, prect, &p, unread);
        if (code < 0)
            return code;
        // Translates the answer back to the caller's terms. The pointer, offset and raster come
        // from p, because the plane device may have returned its own storage instead of filling
        // the caller's buffer.
        params->options = (p.options & ~QX_GB_PACKING_ALL) | QX_GB_PACKING_PLANAR |
                          QX_GB_SELECT_PLANES;
        std::fill(params->data, params->data + QX_GB_MAX_PLANES, nullptr);
        params->data[index] = p.data[0];
        params->x_offset = p.x_offset;
        params->raster = p.raster;
        return code;
    }

    const qx_get_bits_options_t wanted = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE |
                                         QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                                         QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 |
                                         QX_GB_RASTER_STANDARD;
    // All of these options must be offered, not just some, because the result produced below is
    // exactly of this form and needs a buffer to go into.
    if ((options & wanted) != wanted || params->data[0] == nullptr)
        return qx_default_get_bits_rectangle(dev, prect, params, unread);
    const qx_get_bits_options_t cleared = QX_GB_COLORS_STANDARD_ALL | QX_GB_ALPHA_FIRST |
                                          QX_GB_ALPHA_LAST | QX_GB_PACKING_PLANAR |
                                          QX_GB_PACKING_BIT_PLANAR | QX_GB_RETURN_COPY |
                                          QX_GB_ALIGN_ANY | QX_GB_OFFSET_SPECIFIED |
                                          QX_GB_RASTER_SPECIFIED;
    const int w = prect->q.x - prect->p.x, h = prect->q.y - prect->p.y;
    if (w < 0 || h < 0)
        qm_return_error(qm_error_rangecheck);
    // Uses the plane device's full width, not the rectangle's, since the first attempt asks for a
    // pointer into the device's own rows.
    const uint praster = plane_row_size(pdev->width, pdev->color_info.depth);
    // The plane's rows by pointer, or else copied into a scratch block.
    qx_get_bits_params p{};
    p.options = (options & ~cleared) | QX_GB_RETURN_POINTER;
    p.raster = praster;
    int code = pdev->procs.get_bits_rectangle(pdev, prect, &p, unread);
    byte *scratch = nullptr;
    if (code < 0) {
        // The scratch rows hold just the rectangle. At least one byte is requested, so an empty
        // rectangle does not lead to a zero-sized allocation.
        const std::uint64_t need = (std::uint64_t)plane_row_size(w, pdev->color_info.depth) *
                                   (std::uint64_t)std::max(h, 1);
        if (need > 0xffffffffull || dev->memory == nullptr)
            return code;
        scratch = qm_alloc_bytes(dev->memory, (uint)std::max<std::uint64_t>(need, 1),
                                 "plane_get_bits_rectangle");
        if (scratch == nullptr)
            qm_return_error(qm_error_VMerror);
        // p is reset because the failed attempt may have changed it.
        p = qx_get_bits_params{};
        p.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                    QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 |
                    QX_GB_RASTER_STANDARD;
        p.data[0] = scratch;
        code = pdev->procs.get_bits_rectangle(pdev, prect, &p, unread);
        if (code < 0) {
            qm_free_object(dev->memory, scratch, "plane_get_bits_rectangle");
            return code;
        }
    }
    // Rows of the result are as wide as the rectangle in full pixels: 10 pixels of 32 bits take 40
    // bytes.
    const uint draster = plane_row_size(w, dev->color_info.depth);
    const bit_plane_desc dest{params->data[0], (int)draster, dev->color_info.depth, 0};
    // The offset counts only if the plane device did not report that the data starts at pixel 0.
    const bit_plane_desc source{p.data[0], (int)p.raster, pdev->color_info.depth,
                                (p.options & QX_GB_OFFSET_0) ? 0 : p.x_offset};
    const int ecode = bits_expand_plane(&dest, &source, edev->plane.shift, w, h);
    // Freed before the error test so that both outcomes release it; the expanded pixels are
    // already in the caller's buffer.
    if (scratch != nullptr)
        qm_free_object(dev->memory, scratch, "plane_get_bits_rectangle");
    if (ecode < 0)
        return ecode;
    params->options = (options & ~cleared & ~QX_GB_RETURN_POINTER) | QX_GB_RETURN_COPY;
    params->x_offset = 0;
    params->raster = draster;
    // The plane device's own code is returned, not the expansion's, so a positive result reaches
    // the caller.
    return code;
}

// The forwarding rule with the plane's own drawing; the procedures that
// reduce to rectangles and bitmaps stay the defaults.
constexpr qx_device_procs plane_procs = qx_device_procs_forward([](qx_device_procs &p) {
    p.open_device = plane_open_device;
    p.fill_rectangle = plane_fill_rectangle;
    p.copy_mono = plane_copy_mono;
    p.copy_color = plane_copy_color;
    p.get_bits = qx_default_get_bits;
    p.copy_alpha = plane_copy_alpha;
    p.copy_rop = qx_default_copy_rop;
    p.fill_path = plane_fill_path;
    p.stroke_path = plane_stroke_path;
    p.fill_mask = plane_fill_mask;
    p.fill_trapezoid = qx_default_fill_trapezoid;
    p.fill_parallelogram = plane_fill_parallelogram;
    p.fill_triangle = plane_fill_triangle;
    p.draw_thin_line = qx_default_draw_thin_line;
    p.begin_image = qx_default_begin_image;
    p.strip_tile_rectangle = plane_strip_tile_rectangle;
    p.strip_copy_rop = plane_strip_copy_rop;
    p.begin_typed_image = plane_begin_typed_image;
    p.get_bits_rectangle = plane_get_bits_rectangle;
    p.text_begin = qx_default_text_begin;
});

// Being constexpr, the prototype is built at compile time and does not depend on the order in
// which files are initialised. Size and colour are placeholders: plane_device_init copies the
// target's parameters over them.
constexpr qx_device_plane_extract make_proto()
{
    qx_device_plane_extract d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_plane_extract), nullptr,
                                                     "plane_extract", 0, 0, 72, 72,
                                                     qx_dci_black_and_white());
    d.stype = &st_device_plane_extract;
    d.procs = plane_procs;
    return d;
}

}  // namespace

const qm_memory_struct_type_t st_device_plane_extract = {sizeof(qx_device_plane_extract),
                                                         "qx_device_plane_extract",
                                                         nullptr,
                                                         nullptr,
                                                         device_plane_extract_enum_ptrs,
                                                         device_plane_extract_reloc_ptrs,
                                                         qx_device_finalize,
                                                         nullptr};

constinit const qx_device_plane_extract qm_plane_extract_device = make_proto();

bool qx_device_is_plane_extract(const qx_device *dev)
{
    // The open procedure serves as the type mark, so a device whose open_device has been replaced
    // is no longer recognised.
    return dev != nullptr && dev->procs.open_device == plane_open_device;
}

// Derives plane_white, plane_mask and plane_dev_is_memory from the plane device, so plane_dev must
// be set first. If that device's depth or procedures change later, these values are out of date
// until this runs again.
int plane_open_device(qx_device *dev)
{
    qx_device_plane_extract *edev = edev_of(dev);
    qx_device *pdev = edev->plane_dev;
    const int depth = pdev->color_info.depth;
    edev->plane_white = qx_device_white(pdev);
    // For depth 8 this gives 0x100 - 1 = 0xff. Depth 64 is handled apart because shifting a 64-bit
    // value by 64 is undefined.
    edev->plane_mask = depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
    // A chunky memory device of its depth, whose rows can take the plane
    // straight from the caller's bits.
    const qx_device_memory *proto = qdev_mem_device_for_bits(depth);
    bool is_memory = proto != nullptr && qm_device_is_memory(pdev) &&
                     ((const qx_device_memory *)pdev)->num_planes == 0;
    if (is_memory) {
        // Being a memory device is not enough: the copy procedure must be the standard one for
        // this depth, since writing the rows directly skips it. The second test covers a prototype
        // with an empty slot that was filled with the default in the actual device.
        const auto copy = pdev->procs.copy_color;
        is_memory = copy == proto->procs.copy_color ||
                    (proto->procs.copy_color == nullptr && copy == qx_default_copy_color);
    }
    edev->plane_dev_is_memory = is_memory;
    return 0;
}

// The order matters. The target's parameters are copied so that this device accepts the target's
// full colours, and plane_dev and plane are stored before plane_open_device reads them. edev keeps
// pointers to both devices.
int plane_device_init(qx_device_plane_extract *edev, qx_device *target, qx_device *plane_dev,
                      const qx_render_plane_t *render_plane, bool clear)
{
    // The plane device may be deeper than the plane but not shallower: an 8-bit plane on a 1-bit
    // device would lose bits.
    if (render_plane->depth > plane_dev->color_info.depth)
        qm_return_error(qm_error_rangecheck);
    qx_device_init(edev, &qm_plane_extract_device, plane_dev->memory, true);
    qx_device_set_procs(edev);
    qx_device_set_target(edev, target);
    qx_device_copy_params(edev, target);
    qx_device_forward_fill_in_procs(edev);
    check_device_separable(edev);
    edev->plane_dev = plane_dev;
    edev->plane = *render_plane;
    plane_open_device(edev);
    // plane_open_device was called directly, so the open flag is set by hand.
    edev->is_open = true;
    if (clear) {
        // Fills the plane device directly, because plane_fill_rectangle would skip white on an
        // unmarked plane. any_marks is cleared only after the fill has succeeded, since skipping
        // white relies on the plane really being white. On failure the device is left initialised
        // and open.
        const int code = plane_dev->procs.fill_rectangle(plane_dev, 0, 0, plane_dev->width,
                                                         plane_dev->height, edev->plane_white);
        if (code < 0)
            return code;
        edev->any_marks = false;
    }
    return 0;
}
