// What every memory device shares: the descriptor, choosing and making a
// device from a prototype, the storage layout and its sizes, opening and
// closing, the palette, reading bits back and the word-order byte swap.
#include "device/mem_device.h"

#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "device/bitmap.h"

// ------------------------------------------------------------ descriptor

namespace {

// Gives memory devices their storage, a bitmap with a table of row pointers, and reads pixels back
// from it. A device is made from a prototype, given its size and then opened, which allocates the
// storage or adopts the caller's. The foreign_bits and foreign_line_pointers flags record who owns
// each part; closing and the garbage collector both rely on them. The size functions and the
// opening code share one layout, rows padded to 32 bits and then the pointer table, so they must
// change together.
qm_ptr_type_t device_memory_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                      enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qx_device_memory *mdev = (const qx_device_memory *)obj;
    switch (index) {
    case 0:
        pep->ptr = mdev->foreign_bits ? nullptr : mdev->base;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = mdev->foreign_line_pointers ? nullptr : mdev->line_ptrs;
        return &ptr_struct_procs;
    case 2:
        pep->ptr = mdev->palette.data;
        pep->size = mdev->palette.size;
        return &ptr_const_string_procs;
    case 3:
        pep->ptr = qx_device_enum_ptr(mdev->target);
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

// A chunky device has num_planes 0 but still needs one set of row pointers.
int plane_count(const qx_device_memory *mdev) { return std::max(1, mdev->num_planes); }

// Where the row-pointer table starts in a storage block: after the bitmap,
// at the alignment of a pointer.
inline std::uint64_t line_ptrs_offset(std::uint32_t bits_size)
{
    // With 8-byte pointers, 12 bytes of bitmap put the table at offset 16. The sum is done in 64
    // bits so that a size near 4 GB cannot wrap.
    return ((std::uint64_t)bits_size + alignof(byte *) - 1) & ~(std::uint64_t)(alignof(byte *) - 1);
}

// A table inside the device's own bitmap block has to move by the same distance as base. Only a
// table that the device owns separately is relocated as an object of its own.
void device_memory_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_memory *mdev = (qx_device_memory *)obj;
    if (!mdev->foreign_bits && mdev->base != nullptr) {
        byte *old = mdev->base;
        byte *moved = (byte *)gcst->procs->reloc_struct_ptr(old, gcst);
        const std::ptrdiff_t diff = moved - old;
        if (diff != 0 && mdev->line_ptrs != nullptr) {
            // The table lies in the same block, which is still in its old
            // place (compaction comes after relocation): shift every entry
            // where it is, then the pointer to the table.
            const long n = (long)plane_count(mdev) * std::max(mdev->height, 0);
            for (long i = 0; i < n; ++i)
                mdev->line_ptrs[i] += diff;
            mdev->line_ptrs = (byte **)((byte *)mdev->line_ptrs + diff);
        }
        mdev->base = moved;
    } else if (!mdev->foreign_line_pointers && mdev->line_ptrs != nullptr) {
        mdev->line_ptrs = (byte **)gcst->procs->reloc_struct_ptr(mdev->line_ptrs, gcst);
    }
    qm_const_string pal = {mdev->palette.data, mdev->palette.size};
    gcst->procs->reloc_const_string(&pal, gcst);
    mdev->palette.data = pal.data;
    mdev->target = qx_device_reloc_ptr(mdev->target, gcst);
}

}  // namespace

const qm_memory_struct_type_t st_device_memory = {
    sizeof(qx_device_memory), "qx_device_memory", nullptr, nullptr, device_memory_enum_ptrs,
    device_memory_reloc_ptrs, qx_device_finalize, nullptr};

// ------------------------------------------------------------ palettes

namespace {
const byte w_b_palette_string[6] = {0x00, 0x00, 0x00, 0xff, 0xff, 0xff};
const byte b_w_palette_string[6] = {0xff, 0xff, 0xff, 0x00, 0x00, 0x00};
}  // namespace

const qm_const_string mem_mono_w_b_palette = {w_b_palette_string, 6};
const qm_const_string mem_mono_b_w_palette = {b_w_palette_string, 6};

// Inverted means that pixel value 1 is black, in agreement with cached_colors.black = 1 in
// finish_mem_device. The palettes are shared constants that the device merely points to.
void qdev_mem_mono_set_inverted(qx_device_memory *dev, bool inverted)
{
    dev->palette = inverted ? mem_mono_b_w_palette : mem_mono_w_b_palette;
}

// ------------------------------------------------------------ choosing

const qx_device_memory *qdev_mem_device_for_bits(int depth)
{
    return depth >= 0 && depth <= 64 ? mem_devices[depth] : nullptr;
}

const qx_device_memory *qdev_mem_word_device_for_bits(int depth)
{
    return depth >= 0 && depth <= 64 ? mem_word_devices[depth] : nullptr;
}

// Recognises a memory device by its draw_thin_line procedure, compared with the two prototypes of
// the same depth. A device that replaces this procedure with another is no longer recognised.
int qm_device_is_memory(const qx_device *dev)
{
    const int depth = dev->color_info.depth;
    if (depth > 64)
        return 0;
    const qx_device_memory *bdev = mem_devices[depth];
    const qx_device_memory *wdev = mem_word_devices[depth];
    const auto thin = dev->procs.draw_thin_line;
    return (bdev != nullptr && thin == bdev->procs.draw_thin_line) ||
           (wdev != nullptr && thin == wdev->procs.draw_thin_line);
}

// Adds nothing to the default but has an address of its own, and qm_device_is_memory compares such
// addresses.
int mem_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                       const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                       fixed adjusty)
{
    return qx_default_draw_thin_line(dev, fx0, fy0, fx1, fy1, pdcolor, lop, adjustx, adjusty);
}

// ------------------------------------------------------------ making

namespace {

// Steps shared by both ways of making a device: page-device choice, target,
// cached colours, polarity, separability and fill-in.
void finish_mem_device(qx_device_memory *dev, int page_device, qx_device *target,
                       bool copy_put_image)
{
    qx_device_set_procs(dev);
    if (page_device == -1)
        set_dev_proc(dev, get_page_device, qx_default_get_page_device);
    else if (page_device == 1)
        set_dev_proc(dev, get_page_device, qx_page_device_get_page_device);
    const int depth = dev->color_info.depth;
    if (target != nullptr) {
        qx_device_set_target(dev, target);
        qx_device_forward_color_procs(dev);
        qx_device_copy_color_procs(dev, target);
        // With a target the colours are mapped by the target, so its black and white are the ones
        // to cache.
        dev->cached_colors = target->cached_colors;
        if (copy_put_image)
            set_dev_proc(dev, put_image, target->procs.put_image);
    } else if (depth == 1) {
        dev->cached_colors.black = 1;
        dev->cached_colors.white = 0;
    } else if (depth <= 24) {
        dev->cached_colors.black = 0;
        dev->cached_colors.white = ((qx_color_index)1 << depth) - 1;
    } else {
        // Deeper devices (the 32-bit one is CMYK) find their black and white
        // through their colour mapping on first use.
        dev->cached_colors.black = qx_no_color_index;
        dev->cached_colors.white = qx_no_color_index;
    }
    if (depth == 1) {
        // Without a target black is 1, as cached above. With one, the polarity comes from asking
        // the mapping procedure for black, so the colour procedures must be in place by now.
        bool inverted = target == nullptr;
        if (!inverted && dev->procs.map_rgb_color != nullptr) {
            const qx_color_value black[3] = {0, 0, 0};
            inverted = dev->procs.map_rgb_color(dev, black) != 0;
        }
        qdev_mem_mono_set_inverted(dev, inverted);
    }
    check_device_separable(dev);
    qx_device_fill_in_procs(dev);
    dev->is_for_band = false;
}

}  // namespace

void qm_make_mem_device(qx_device_memory *dev, const qx_device_memory *proto, qm_memory_t *mem,
                        int page_device, qx_device *target)
{
    qx_device_init(dev, proto, mem, true);
    dev->stype = &st_device_memory;
    dev->stype_is_dynamic = false;
    finish_mem_device(dev, page_device, target, true);
}

// Unlike qm_make_mem_device, this allocates the device and does not take put_image from the
// target. *pdev is written only on success.
int qm_make_mem_device_with_copydevice(qx_device_memory **pdev, const qx_device_memory *proto,
                                       qm_memory_t *mem, int page_device, qx_device *target)
{
    if (mem == nullptr)
        qm_return_error(qm_error_unknownerror);
    qx_device *copy = nullptr;
    int code = qm_copydevice(&copy, proto, mem);
    if (code < 0)
        return code;
    qx_device_memory *dev = (qx_device_memory *)copy;
    finish_mem_device(dev, page_device, target, false);
    *pdev = dev;
    return 0;
}

namespace {
// Devices made this way are inverted whatever the target's colours are; its colour procedures and
// cached colours are not copied here.
void finish_mono(qx_device_memory *dev, qx_device *target)
{
    qx_device_set_procs(dev);
    set_dev_proc(dev, get_page_device, qx_default_get_page_device);
    qx_device_set_target(dev, target);
    qdev_mem_mono_set_inverted(dev, true);
    check_device_separable(dev);
    qx_device_fill_in_procs(dev);
    dev->is_for_band = false;
}
}  // namespace

void qm_make_mem_mono_device(qx_device_memory *dev, qm_memory_t *mem, qx_device *target)
{
    qx_device_init(dev, &mem_mono_device, mem, true);
    dev->stype = &st_device_memory;
    dev->stype_is_dynamic = false;
    finish_mono(dev, target);
}

int qm_make_mem_mono_device_with_copydevice(qx_device_memory **pdev, qm_memory_t *mem,
                                            qx_device *target)
{
    if (mem == nullptr)
        qm_return_error(qm_error_unknownerror);
    qx_device *copy = nullptr;
    int code = qm_copydevice(&copy, &mem_mono_device, mem);
    if (code < 0)
        return code;
    qx_device_memory *dev = (qx_device_memory *)copy;
    finish_mono(dev, target);
    *pdev = dev;
    return 0;
}

// ------------------------------------------------------------ sizes

namespace {

// Rounds a row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which take 8 words or
// 32 bytes. The product is 64-bit because width times depth can exceed an int.
inline std::uint64_t row_size(int width, int depth)
{
    return ((std::uint64_t)width * (std::uint64_t)depth + 31) / 32 * 4;
}

// Bytes of one row of every plane together.
std::uint64_t rows_size(const qx_device_memory *dev, int width)
{
    if (dev->num_planes == 0)
        return row_size(width, dev->color_info.depth);
    // Each plane pads its rows separately: at width 5, three planes of depth 8 need 24 bytes,
    // where a chunky 24-bit row needs 16.
    std::uint64_t s = 0;
    for (int i = 0; i < dev->num_planes && i < QX_DEVICE_MEMORY_MAX_PLANES; ++i)
        s += row_size(width, std::max(dev->planes[i].depth, 0));
    return s;
}

}  // namespace

int qdev_mem_bits_size(const qx_device_memory *dev, int width, int height, std::uint32_t *psize)
{
    if (width < 0 || height < 0)
        qm_return_error(qm_error_rangecheck);
    const std::uint64_t s = rows_size(dev, width);
    // Dividing tests the product before it is narrowed, and the 4 bytes held back leave room for
    // the rounding below. Height 0 skips the division and gives size 0.
    if (height != 0 && s > (0xffffffffull - 4) / (std::uint64_t)height)
        qm_return_error(qm_error_VMerror);
    *psize = (std::uint32_t)((s * (std::uint64_t)height + 3) & ~3ull);
    return 0;
}

std::uint64_t qdev_mem_line_ptrs_size(const qx_device_memory *dev, int, int height)
{
    // Entries are real pointers, 8 bytes here.
    return (std::uint64_t)plane_count(dev) * (std::uint64_t)std::max(height, 0) * sizeof(byte *);
}

int qdev_mem_data_size(const qx_device_memory *dev, int width, int height, std::uint32_t *psize)
{
    std::uint32_t bits = 0;
    int code = qdev_mem_bits_size(dev, width, height, &bits);
    if (code < 0)
        return code;
    // Width 100, height 10 and depth 8 give 1000 bytes of rows, the table at offset 1000 and 80
    // bytes of pointers, 1080 in all.
    const std::uint64_t total = line_ptrs_offset(bits) +
                                qdev_mem_line_ptrs_size(dev, width, height);
    if (total > 0xffffffffull)
        qm_return_error(qm_error_VMerror);
    *psize = (std::uint32_t)total;
    return 0;
}

int qdev_mem_max_height(const qx_device_memory *dev, int width, std::uint32_t size,
                        bool page_uses_transparency)
{
    const std::uint64_t ptrs = (std::uint64_t)plane_count(dev) * sizeof(byte *);
    const int depth = dev->color_info.depth;
    const int w = std::max(width, 0);
    if (page_uses_transparency) {
        const std::uint64_t per_row = ptrs + row_size(w, depth + 120);
        return (int)std::min<std::uint64_t>(size / per_row, INT_MAX);
    }
    const std::uint64_t per_row = ptrs + row_size(w, depth);
    int height = (int)std::min<std::uint64_t>(size / per_row, INT_MAX);
    // The estimate ignores the gap before the table and can be too high. Width 4 at depth 8 costs
    // 4 + 8 bytes a row, so 12 bytes suggest one row; but the table starts at 8, which makes 16,
    // and the answer is 0.
    for (; height > 0; --height) {
        std::uint32_t data = 0;
        if (qdev_mem_data_size(dev, w, height, &data) >= 0 && data <= size)
            break;
    }
    return height;
}

// ------------------------------------------------------------ open, close

int qdev_mem_set_line_ptrs(qx_device_memory *dev, byte *base, int raster, byte **line_ptrs,
                           int setup_height)
{
    if (dev->num_planes != 0 && base != nullptr && dev->plane_depth == 0)
        qm_return_error(qm_error_rangecheck);
    // A null argument keeps what the device already has; qdev_mem_open_scan_lines relies on this
    // after it has set up the storage itself.
    if (line_ptrs != nullptr)
        dev->line_ptrs = line_ptrs;
    if (base != nullptr) {
        dev->base = base;
        dev->raster = (uint)raster;
    }
    if (dev->num_planes < 0)
        return 0;
    if (setup_height < 0 || setup_height > dev->height)
        qm_return_error(qm_error_rangecheck);
    if (setup_height > 0 && (dev->line_ptrs == nullptr || dev->base == nullptr))
        qm_return_error(qm_error_rangecheck);
    const int nplanes = std::min(plane_count(dev), QX_DEVICE_MEMORY_MAX_PLANES);
    byte **pptr = dev->line_ptrs;
    byte *data = dev->base;
    // Planes follow one another in the bitmap, each dev->height rows long, but the table is packed
    // by setup_height. With height 100 and setup_height 10, plane 1 begins at entry 10 of the
    // table and 100 rows into the data.
    for (int p = 0; p < nplanes; ++p) {
        const int depth = dev->num_planes == 0 ? dev->color_info.depth : dev->planes[p].depth;
        const std::size_t row = (std::size_t)row_size(dev->width, std::max(depth, 0));
        for (int y = 0; y < setup_height; ++y)
            *pptr++ = data + row * (std::size_t)y;
        data += row * (std::size_t)std::max(dev->height, 0);
    }
    return 0;
}

// Storage is chosen in a fixed order. With bitmap_memory one block holds bitmap and table; with
// line_pointer_memory only the table is allocated and the bits are the caller's; with neither, the
// caller's base must have room for both, as counted by qdev_mem_data_size. mem_close tests the
// same fields in the same order, so they must not change while the device is open.
int qdev_mem_open_scan_lines(qx_device_memory *dev, int setup_height)
{
    // Tested before any allocation, so a bad setup_height leaves the device unchanged.
    if (setup_height < 0 || setup_height > dev->height)
        qm_return_error(qm_error_rangecheck);
    std::uint32_t bits_size = 0;
    int code = qdev_mem_bits_size(dev, dev->width, dev->height, &bits_size);
    if (code < 0)
        return code;
    if (dev->bitmap_memory != nullptr) {
        std::uint32_t size = 0;
        code = qdev_mem_data_size(dev, dev->width, dev->height, &size);
        if (code < 0)
            return code;
        byte *block = qm_alloc_bytes(dev->bitmap_memory, size, "mem_open");
        if (block == nullptr)
            qm_return_error(qm_error_VMerror);
        dev->base = block;
        // Marks the block as the device's own, so that mem_close frees it and the collector
        // follows it.
        dev->foreign_bits = false;
        dev->line_ptrs = (byte **)(block + line_ptrs_offset(bits_size));
    } else if (dev->line_pointer_memory != nullptr) {
        const std::uint64_t n = (std::uint64_t)std::max(dev->height, 0);
        const std::uint64_t esize = (std::uint64_t)plane_count(dev) * sizeof(byte *);
        if (n * esize > 0xffffffffull)
            qm_return_error(qm_error_VMerror);
        byte **table = (byte **)qm_alloc_byte_array(dev->line_pointer_memory, (uint)n, (uint)esize,
                                                    "qdev_mem_open_scan_lines");
        if (table == nullptr)
            qm_return_error(qm_error_VMerror);
        dev->line_ptrs = table;
        dev->foreign_line_pointers = false;
    } else {
        if (dev->base == nullptr)
            qm_return_error(qm_error_rangecheck);
        dev->line_ptrs = (byte **)(dev->base + line_ptrs_offset(bits_size));
    }
    dev->raster = qx_device_raster(dev, true);
    return qdev_mem_set_line_ptrs(dev, nullptr, 0, nullptr, setup_height);
}

int mem_open(qx_device *dev)
{
    qx_device_memory *mdev = (qx_device_memory *)dev;
    // Planar devices are refused here; a chunky one gets all its row pointers set.
    if (mdev->num_planes != 0)
        qm_return_error(qm_error_rangecheck);
    return qdev_mem_open_scan_lines(mdev, dev->height);
}

// Frees only what the device owns. Clearing the pointers and marking them foreign again makes a
// second close harmless. In the first case the table goes with the bitmap block; a device with
// neither allocator keeps its pointers.
int mem_close(qx_device *dev)
{
    qx_device_memory *mdev = (qx_device_memory *)dev;
    if (mdev->bitmap_memory != nullptr) {
        if (mdev->base != nullptr && !mdev->foreign_bits)
            qm_free_object(mdev->bitmap_memory, mdev->base, "mem_close");
        mdev->base = nullptr;
        mdev->line_ptrs = nullptr;
        mdev->foreign_bits = true;
    } else if (mdev->line_pointer_memory != nullptr) {
        if (mdev->line_ptrs != nullptr && !mdev->foreign_line_pointers)
            qm_free_object(mdev->line_pointer_memory, mdev->line_ptrs, "mem_close");
        mdev->line_ptrs = nullptr;
        mdev->foreign_line_pointers = true;
    }
    return 0;
}

void mem_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    *pmat = ((qx_device_memory *)dev)->initial_matrix;
}

// ------------------------------------------------------------ palette mapping

qx_color_index mem_mapped_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    // Finds the nearest palette entry by the sum of 8-bit channel differences. With black at 0 and
    // white at 1, a gray of 144 is 432 away from black and 333 from white, so the result is 1.
    // Without a palette it is 0.
    const qx_device_memory *mdev = (const qx_device_memory *)dev;
    const byte *pal = mdev->palette.data;
    const uint entries = pal == nullptr ? 0 : mdev->palette.size / 3;
    const int r8 = cv[0] >> 8;
    const int g8 = dev->color_info.num_components == 1 ? 0 : cv[1] >> 8;
    const int b8 = dev->color_info.num_components == 1 ? 0 : cv[2] >> 8;
    const bool gray = dev->color_info.num_components == 1;
    // Above the largest possible distance, 3 * 255 = 765, so the first entry is always accepted.
    int best = 768;
    uint which = 0;
    for (uint i = 0; i < entries; ++i) {
        const byte *p = pal + 3 * i;
        int d = std::abs(p[0] - r8);
        if (!gray && d < best) {
            d += std::abs(p[1] - g8);
            if (d < best)
                d += std::abs(p[2] - b8);
        }
        // The strict comparison lets the lowest index win among equally near entries.
        if (d < best) {
            best = d;
            which = i;
        }
        if (d == 0)
            break;
    }
    return which;
}

int mem_mapped_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const qx_device_memory *mdev = (const qx_device_memory *)dev;
    if (mdev->palette.data == nullptr || color >= mdev->palette.size / 3)
        qm_return_error(qm_error_rangecheck);
    const byte *p = mdev->palette.data + 3 * color;
    // The factor 257 spreads a byte over 16 bits: 255 becomes 65535 and 0x80 becomes 0x8080. The
    // shift by 8 in mem_mapped_map_rgb_color gets the byte back.
    for (int i = 0; i < 3; ++i)
        rgb[i] = (qx_color_value)(p[i] * 257);
    return 0;
}

// ------------------------------------------------------------ reading back

int mem_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                           qm_int_rect **)
{
    qx_device_memory *mdev = (qx_device_memory *)dev;
    // Zero options ask what the device can do: the answer goes into params->options, and
    // rangecheck is the normal return for it.
    if (params->options == 0) {
        params->options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                          QX_GB_RETURN_ALL | QX_GB_ALIGN_ALL | QX_GB_OFFSET_ALL | QX_GB_RASTER_ALL;
        qm_return_error(qm_error_rangecheck);
    }
    const long long x = prect->p.x, y = prect->p.y;
    const long long w = (long long)prect->q.x - x, h = (long long)prect->q.y - y;
    if (w < 0 || h < 0)
        qm_return_error(qm_error_rangecheck);
    if (w == 0 || h == 0)
        return 0;
    if (x < 0 || y < 0 || prect->q.x > dev->width || prect->q.y > dev->height)
        qm_return_error(qm_error_rangecheck);
    qx_get_bits_params stored{};
    const bool standard = mdev->raster == qx_device_raster(dev, true);
    stored.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                     (standard ? QX_GB_RASTER_STANDARD : QX_GB_RASTER_SPECIFIED);
    stored.raster = mdev->raster;
    byte *base = mdev->line_ptrs[y];
    // A pointer into the bitmap is tried first, and pixels are copied only when that call fails.
    // base is already row y, so only x is passed on.
    int code = qx_get_bits_return_pointer(dev, (int)x, (int)h, params, &stored, base);
    if (code >= 0)
        return code;
    return qx_get_bits_copy(dev, (int)x, (int)w, (int)h, params, &stored, base, mdev->raster);
}

// Swaps the bytes of 32-bit words under the rectangle, with x and w in bits. A second call with
// the same arguments undoes the first.
void mem_swap_byte_rect(byte *base, uint raster, int x, int w, int h, bool store)
{
    if (w <= 0 || h <= 0)
        return;
    const int xbit = x & 31;
    byte *row = base + (size_t)((unsigned)x >> 5) * 4;
    if (!store || xbit + w <= 64) {
        // Bits 40 to 89 (x = 40, w = 50) touch words 1 and 2, so nw is 2.
        const int nw = (int)(((unsigned)(x + w - 1) >> 5) - ((unsigned)x >> 5)) + 1;
        for (int y = 0; y < h; ++y, row += raster)
            for (int i = 0; i < nw; ++i)
                bits_st32(row + 4 * i, bits_bswap32(bits_ld32(row + 4 * i)));
        return;
    }
    // For a wide store only the edge words covered in part are swapped, since their other pixels
    // must survive; the words between are left for the caller to overwrite. More than 64 bits from
    // the word start span at least three words, so the two edges are never the same word.
    const bool first = xbit != 0;
    const bool last = ((x + w - 1) & 31) != 31;
    byte *lastp = base + (size_t)((unsigned)(x + w - 1) >> 5) * 4;
    for (int y = 0; y < h; ++y, row += raster, lastp += raster) {
        if (first)
            bits_st32(row, bits_bswap32(bits_ld32(row)));
        if (last)
            bits_st32(lastp, bits_bswap32(bits_ld32(lastp)));
    }
}

int mem_word_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                qx_get_bits_params *params, qm_int_rect **unread)
{
    qx_device_memory *mdev = (qx_device_memory *)dev;
    if (params->options == 0) {
        int code = mem_get_bits_rectangle(dev, prect, params, unread);
        // The answer to the query must not offer a pointer, since this device does not return one.
        params->options &= ~QX_GB_RETURN_POINTER;
        return code;
    }
    // Clips only the area to swap. mem_get_bits_rectangle still gets the caller's rectangle and
    // checks it, so a bad one ends in its error without a swap outside the bitmap.
    int x = std::max(prect->p.x, 0), y = std::max(prect->p.y, 0);
    const int qx = std::min(prect->q.x, dev->width), qy = std::min(prect->q.y, dev->height);
    int w = qx - x, h = qy - y;
    if (w <= 0 || h <= 0) {
        x = y = 0;
        w = h = 0;
    }
    const int depth = dev->color_info.depth;
    byte *row = h > 0 ? mdev->line_ptrs[y] : nullptr;
    if (h > 0)
        mem_swap_byte_rect(row, mdev->raster, x * depth, w * depth, h, false);
    // The rows go back to word order after the call, so a pointer into them
    // would deliver scrambled data: this device always copies.
    const qx_get_bits_options_t requested = params->options;
    params->options &= ~QX_GB_RETURN_POINTER;
    int code = mem_get_bits_rectangle(dev, prect, params, unread);
    if (code < 0)
        params->options = requested;
    // This runs after an error too, because the rows must return to word order; the arguments have
    // to equal those of the first swap.
    if (h > 0)
        mem_swap_byte_rect(row, mdev->raster, x * depth, w * depth, h, false);
    return code;
}
