// The pattern cache and the pattern accumulator. A tile is rendered once by
// running its PaintProc into the accumulator, a forwarding device that sends
// coloured drawing to a memory device of the target's depth and records every
// painted pixel in a 1-bit mask; the cache then takes both bitmaps into the
// slot of the tile id.
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "color/color_space.h"
#include "device/band_storage.h"
#include "device/prn_device.h"
#include "gfx/gstate_paint.h"
#include "gfx/rect_ops.h"
#include "halftone/pattern_cache.h"

namespace {

// An all-ones colour index means "leave these pixels alone". The copy_mono path below tests for it
// so that unpainted samples stay out of the mask.
constexpr qx_color_index no_color = ~(qx_color_index)0;

// Puts a slot into the empty state without releasing anything, so it suits only slots that own no
// bitmaps, device or buffer. An id of 0 is what marks a slot as empty for the free and winnow
// functions.
void empty_slot(qx_color_tile *t)
{
    t->id = 0;
    t->uid.id = no_UniqueID;
    t->uid.xvalues = nullptr;
    t->tbits.data = nullptr;
    t->tmask.data = nullptr;
    t->cdev = nullptr;
    t->ttrans = nullptr;
    t->is_dummy = 0;
    t->is_partial = 0;
}

void pattern_cache_free_all(qx_pattern_cache *pcache);

// Accepts each tile it is offered; empty slots are already filtered out by
// qx_pattern_cache_winnow.
bool pattern_cache_choose_all(qx_color_tile *, void *) { return true; }

// Installed as the cache's free_all procedure. It empties the slots but keeps the slot array and
// the cache itself usable.
void pattern_cache_free_all(qx_pattern_cache *pcache)
{
    qx_pattern_cache_winnow(pcache, pattern_cache_choose_all, nullptr);
}

// An unchecked downcast: the caller must already know that the device is an accumulator, for
// instance from qx_device_is_pattern_accum.
qx_device_pattern_accum *padev(qx_device *dev)
{
    return static_cast<qx_device_pattern_accum *>(dev);
}

// ---- Pattern command lists ------------------------------------------------------
//
// A coloured tile of MaxPatternBitmap bytes or more is recorded by a
// command-list device of one band, the tile's size, instead of rasterised;
// each copy of the tile is then played from it into the device painted on.

constexpr uint pattern_clist_buffer_size = 32768;

// With the two functions below it fills the buffer and memory hooks of a pattern command list with
// calls that do nothing and report 0; the space record is left unwritten.
int dummy_size_buf_device(qx_device_buf_space_t *, qx_device *, const qx_render_plane_t *, int,
                          bool)
{
    return 0;
}
int dummy_setup_buf_device(qx_device *, byte *, int, byte **, int, int, int) { return 0; }
int dummy_free_up_bandlist_memory(qx_device *, bool) { return 0; }

// Unchecked like padev; is_pattern_clist is the test that makes this cast valid.
qx_device_clist *pclist(qx_device *dev) { return static_cast<qx_device_clist *>(dev); }

// Opens through the band storage service registered for the device's memory, and fails when there
// is none. The address of this function also serves as the type tag that is_pattern_clist
// compares.
int pattern_clist_open_device(qx_device *dev)
{
    const qx_band_storage_procs *bs = qx_band_storage(dev->memory);
    if (bs == nullptr)
        return qm_error_here(qm_error_unregistered);
    const int code = bs->device_procs->open_device(dev);
    // Only a successful open retains the device. After a failed one it is still unretained, and
    // the caller disposes of it with qx_pattern_accum_free_unopened.
    if (code >= 0)
        qx_device_retain(dev, true);
    return code;
}

// Closing keeps the band data of a tile the cache holds; the cache closes
// it for good when the tile goes.
int pattern_clist_close_device(qx_device *dev)
{
    qx_device_clist *cdev = pclist(dev);
    int code = 0;
    // qx_pattern_cache_add_entry sets this flag when a slot takes the device, so the close at the
    // end of qx_pattern_load leaves the recording readable. qx_pattern_cache_free_entry clears it
    // again.
    if (!cdev->do_not_open_or_close_bandfiles) {
        const qx_band_storage_procs *bs = qx_band_storage(dev->memory);
        code = bs->device_procs->close_device(dev);
    }
    // Undoes the retain made on opening, whether or not the band data was kept.
    qx_device_retain(dev, false);
    return code;
}

// A command-list device for the instance's tile over target, or none.
qx_device *pattern_clist_alloc(qm_memory_t *mem, qm_memory_t *storage_memory,
                               qm_pattern1_instance_t *pinst, int width, int height,
                               qx_device *target, client_name_t cname)
{
    // Without a band storage service no command list can be made, and the caller sees the same
    // null as for an allocation failure.
    const qx_band_storage_procs *bs = qx_band_storage(mem);
    if (bs == nullptr)
        return nullptr;
    // The command buffer comes from the non-collected allocator when there is one. The same
    // pointer is stored in bandlist_memory, because the buffer must be freed through the allocator
    // that supplied it.
    qm_memory_t *ngc = storage_memory->non_gc_memory != nullptr ? storage_memory->non_gc_memory
                                                                : storage_memory;
    auto *cdev = static_cast<qx_device_clist *>(qm_alloc_struct(mem, bs->st_device, cname));
    if (cdev == nullptr)
        return nullptr;
    byte *data = qm_alloc_bytes(ngc, pattern_clist_buffer_size, cname);
    if (data == nullptr) {
        qm_free_object(mem, cdev, cname);
        return nullptr;
    }
    // Zeroing has to come before the assignments below: fields that they do not mention rely on
    // starting as null, zero or false.
    std::memset(static_cast<void *>(cdev), 0, sizeof *cdev);
    std::memset(data, 0, pattern_clist_buffer_size);
    // Marked only after both allocations succeeded. qx_pattern_accum_alloc reads the mark and
    // records the instance again even if its size alone would not call for it. A copy made without
    // an instance has nothing to mark.
    if (pinst != nullptr)
        pinst->is_clist = 1;
    cdev->params_size = (int)sizeof(qx_device_clist);
    cdev->stype = bs->st_device;
    cdev->dname = "pattern-clist";
    cdev->memory = mem;
    // The reference count starts at 0, so whoever keeps the device must take the first reference.
    rc_init_free(static_cast<qx_device *>(cdev), mem, 0, rc_free_struct_only);
    cdev->color_info = target->color_info;
    cdev->cached_colors.black = target->cached_colors.black;
    cdev->cached_colors.white = target->cached_colors.white;
    cdev->LeadingEdge = target->LeadingEdge;
    cdev->HWResolution[0] = target->HWResolution[0];
    cdev->HWResolution[1] = target->HWResolution[1];
    cdev->UseCIEColor = target->UseCIEColor;
    cdev->LockSafetyParams = true;
    cdev->MaxPatternBitmap = target->MaxPatternBitmap;
    cdev->width = width;
    cdev->height = height;
    // The storage's procedures are taken over as a block first and then overridden; in the other
    // order the pattern versions of open and close would be lost.
    cdev->procs = *bs->device_procs;
    cdev->procs.open_device = pattern_clist_open_device;
    cdev->procs.close_device = pattern_clist_close_device;
    cdev->procs.get_clipping_box = qx_default_get_clipping_box;
    // The target's colours, by forwarding: the tile is recorded in them.
    qx_device_procs &p = cdev->procs;
    // Entries cleared here are filled with forwarding versions by qx_device_forward_fill_in_procs
    // at the end. If they kept the band storage's own procedures, colours could be encoded
    // differently from the target's.
    p.map_rgb_color = nullptr;
    p.map_color_rgb = nullptr;
    p.map_cmyk_color = nullptr;
    p.map_rgb_alpha_color = nullptr;
    p.map_color_rgb_alpha = nullptr;
    p.get_color_mapping_procs = nullptr;
    p.get_color_comp_index = nullptr;
    p.encode_color = nullptr;
    p.decode_color = nullptr;
    p.ret_devn_params = nullptr;
    p.update_spot_equivalent_colors = nullptr;
    qx_device_set_target(cdev, target);
    bs->init_io_procs(cdev, true);
    cdev->buf_procs = {qx_default_create_buf_device, dummy_size_buf_device, dummy_setup_buf_device,
                       qx_default_destroy_buf_device};
    cdev->free_up_bandlist_memory = dummy_free_up_bandlist_memory;
    cdev->data = data;
    cdev->data_size = pattern_clist_buffer_size;
    cdev->band_params = {0, width, 0, 0};
    cdev->bandlist_memory = ngc;
    cdev->is_pattern_clist = true;
    // qx_pattern_cache_add_entry gets the instance back from here to find the slot and describe
    // the tile. It is null for a device from qx_pattern_clist_alloc_copy.
    cdev->pattern_instance = pinst;
    // The profile is shared with the target, so this device counts its own reference, which
    // qx_pattern_accum_free_unopened gives back if the device is never opened.
    if (target->device_icc_profile != nullptr) {
        rc_increment(target->device_icc_profile);
        cdev->device_icc_profile = target->device_icc_profile;
    }
    check_device_separable(cdev);
    qx_device_forward_fill_in_procs(cdev);
    return cdev;
}

// Recognises the device by its open procedure and accepts null, unlike qx_device_is_pattern_accum,
// which dereferences its argument.
bool is_pattern_clist(const qx_device *dev)
{
    return dev != nullptr && dev->procs.open_device == pattern_clist_open_device;
}

// A memory device of depth for the tile, owned by the caller (one reference).
int make_tile_device(qx_device_memory **pmdev, int depth, const qx_device_pattern_accum *padev,
                     qx_device *target, client_name_t cname)
{
    // In qx_pattern_load this is the cache's own allocator. It has to be, since the cache later
    // frees the adopted bitmap with pcache->memory.
    qm_memory_t *mem = padev->bitmap_memory;
    // There is no prototype for a depth that memory devices do not support; the tile is then
    // refused with a rangecheck.
    const qx_device_memory *proto = qdev_mem_device_for_bits(depth);
    if (proto == nullptr)
        return qm_error_here(qm_error_rangecheck);
    auto *mdev = qm_alloc_struct_t<qx_device_memory>(mem, &st_device_memory, cname);
    if (mdev == nullptr)
        return qm_error_here(qm_error_VMerror);
    qm_make_mem_device(mdev, proto, mem, -1, target);
    // This is the caller's single reference. Taking it before opening lets the failure path below
    // free the device with a plain rc_decrement.
    rc_increment(mdev);
    mdev->width = padev->width;
    mdev->height = padev->height;
    mdev->HWResolution[0] = padev->HWResolution[0];
    mdev->HWResolution[1] = padev->HWResolution[1];
    mdev->bitmap_memory = mem;
    // Opening allocates the bitmap from the size and allocator stored just above, so those fields
    // must be set by now.
    const int code = qm_opendevice(mdev);
    if (code < 0) {
        rc_decrement(mdev, cname);
        return code;
    }
    *pmdev = mdev;
    return 0;
}

// Accepts null, so callers need not know which of the two bitmaps exist. Closing frees the pixel
// data unless foreign_bits says that the cache has adopted it.
void free_tile_device(qx_device_memory *mdev, client_name_t cname)
{
    if (mdev == nullptr)
        return;
    qm_closedevice(mdev);
    qx_device_set_target(mdev, nullptr);
    rc_decrement(mdev, cname);
}

// Sizes the device from the instance and then creates what this kind of tile needs: a mask if the
// instance asks for one, colour bits for a coloured tile without transparency, or a transparency
// buffer. The width and height are set first because make_tile_device copies them from here.
int pattern_accum_open(qx_device *dev)
{
    qx_device_pattern_accum *p = padev(dev);
    qm_pattern1_instance_t *pinst = p->instance;
    // qx_pattern_load sets the target to the device being painted on before it opens the
    // accumulator; otherwise the device of the instance's saved state is used.
    qx_device *target = p->target != nullptr ? p->target : pinst->saved->device;
    dev->width = pinst->size.x;
    dev->height = pinst->size.y;
    dev->HWResolution[0] = target->HWResolution[0];
    dev->HWResolution[1] = target->HWResolution[1];
    dev->color_info = target->color_info;
    // PaintType 2 is an uncoloured pattern: only its shape is stored, in the mask, and the colour
    // is supplied when it is used. The slot therefore records a depth of 1.
    if (pinst->templat.PaintType == 2)
        dev->color_info.depth = 1;
    qx_device_memory *mask = nullptr, *bits = nullptr;
    const bool trans = pinst->templat.uses_transparency != 0;
    if (trans) {
        p->transbuff = new_pattern_trans_buff(p->bitmap_memory);
        if (p->transbuff == nullptr)
            return qm_error_here(qm_error_VMerror);
    }
    int code = 0;
    if (pinst->uses_mask) {
        code = make_tile_device(&mask, 1, p, nullptr, "pattern_accum_open(mask)");
        if (code < 0)
            return code;
        // The mask starts with no pixel painted; the drawing procedures below set 1 bits. The cast
        // makes the product of raster and height a size_t computation.
        std::memset(mask->base, 0, (std::size_t)mask->raster * mask->height);
    }
    if (!trans && pinst->templat.PaintType == 1) {
        code = make_tile_device(&bits, target->color_info.depth, p, target,
                                "pattern_accum_open(bits)");
        if (code < 0) {
            free_tile_device(mask, "pattern_accum_open(mask)");
            return code;
        }
        // The memory device was chosen by depth alone; copying the target's colour description
        // makes it interpret indexes as the target does.
        bits->color_info = target->color_info;
        // From here on, whatever the accumulator forwards goes to the tile's bitmap. Without a
        // colour bitmap the real device remains the target, but the fill and copy procedures below
        // do not draw on it: they touch only bits and mask.
        qx_device_set_target(p, bits);
    } else {
        qx_device_set_target(p, target);
    }
    p->mask = mask;
    p->bits = bits;
    qx_device_retain(dev, true);
    return 0;
}

// Releases the forwarding link before the bitmaps, since the target may be the bits device itself.
// Each pointer is cleared after its release, so the bitmap and buffer steps do nothing if they are
// reached again.
int pattern_accum_close(qx_device *dev)
{
    qx_device_pattern_accum *p = padev(dev);
    qx_device_set_target(p, nullptr);
    // The bitmap now belongs to the cache when it took it.
    free_tile_device(p->bits, "pattern_accum_close(bits)");
    p->bits = nullptr;
    free_tile_device(p->mask, "pattern_accum_close(mask)");
    p->mask = nullptr;
    if (p->transbuff != nullptr) {
        // Still here: the cache did not take it.
        qm_free_object(p->bitmap_memory, p->transbuff, "pattern_accum_close(trans)");
        p->transbuff = nullptr;
    }
    qx_device_retain(dev, false);
    return 0;
}

// Draws the colour and then marks the same rectangle in the mask. If the colour write fails, the
// mask is left unmarked and the error is returned; a tile with neither bitmap accepts the call and
// stores nothing.
int pattern_accum_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_pattern_accum *p = padev(dev);
    if (p->bits != nullptr) {
        const int code = p->bits->procs.fill_rectangle(p->bits, x, y, w, h, color);
        if (code < 0)
            return code;
    }
    return p->mask != nullptr ? p->mask->procs.fill_rectangle(p->mask, x, y, w, h, 1) : 0;
}

int pattern_accum_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,
                            qx_bitmap_id id, int x, int y, int w, int h, qx_color_index color0,
                            qx_color_index color1)
{
    // The mask must follow the transparent colour. For the row 1010 with color0 set to no_color
    // and color1 set to 5, pixels 0 and 2 get colour 5 in the bits and 1 in the mask, while pixels
    // 1 and 3 stay untouched in both.
    qx_device_pattern_accum *p = padev(dev);
    if (color0 == no_color && color1 == no_color)
        return 0;
    if (p->bits != nullptr) {
        const int code =
            p->bits->procs.copy_mono(p->bits, data, data_x, raster, id, x, y, w, h, color0, color1);
        if (code < 0)
            return code;
    }
    if (p->mask == nullptr)
        return 0;
    // With two real colours each pixel of the rectangle is painted whatever the data says, so the
    // mask needs only a fill.
    if (color0 != no_color && color1 != no_color)
        return p->mask->procs.fill_rectangle(p->mask, x, y, w, h, 1);
    return p->mask->procs.copy_mono(p->mask, data, data_x, raster, id, x, y, w, h,
                                    color0 == no_color ? no_color : 1,
                                    color1 == no_color ? no_color : 1);
}

// Colour data has no transparent value here, so the whole rectangle counts as painted.
int pattern_accum_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                             qx_bitmap_id id, int x, int y, int w, int h)
{
    qx_device_pattern_accum *p = padev(dev);
    if (p->bits != nullptr) {
        const int code = p->bits->procs.copy_color(p->bits, data, data_x, raster, id, x, y, w, h);
        if (code < 0)
            return code;
    }
    return p->mask != nullptr ? p->mask->procs.fill_rectangle(p->mask, x, y, w, h, 1) : 0;
}

// Reads back from the colour bitmap. An uncoloured tile has none and reports success with nothing
// written; a coloured tile that uses transparency has none either and gets the fatal error.
int pattern_accum_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                     qx_get_bits_params *params, qm_int_rect **unread)
{
    qx_device_pattern_accum *p = padev(dev);
    if (p->bits != nullptr)
        return p->bits->procs.get_bits_rectangle(p->bits, prect, params, unread);
    if (p->instance->templat.PaintType == 2)
        return 0;
    return qm_error_here(qm_error_Fatal);
}

// The forwarding rule with the accumulator's drawing into its bitmaps; the
// procedures that reduce to rectangles and bitmaps stay the defaults, and
// the clipping box is the largest.
constexpr qx_device_procs pattern_accum_procs = qx_device_procs_forward([](qx_device_procs &p) {
    // This must come first because the lines below replace some of its entries. Letting the
    // defaults break complex drawing down into fills and copies brings it to the procedures that
    // update the mask; forwarded drawing would reach the bits and bypass the mask.
    qx_device_procs_draw_by_defaults(p);
    p.open_device = pattern_accum_open;
    p.close_device = pattern_accum_close;
    p.fill_rectangle = pattern_accum_fill_rectangle;
    p.copy_mono = pattern_accum_copy_mono;
    p.copy_color = pattern_accum_copy_color;
    p.get_bits = qx_default_get_bits;
    p.copy_rop = qx_default_copy_rop;
    p.strip_copy_rop = qx_default_strip_copy_rop;
    p.get_clipping_box = qx_get_largest_clipping_box;
    p.get_bits_rectangle = pattern_accum_get_bits_rectangle;
    p.create_compositor = qx_default_create_compositor;
});

constexpr qx_device_pattern_accum make_accum_prototype()
{
    qx_device_pattern_accum d{};
    // The zero size, the 72 dpi resolution and the black-and-white colour description last only
    // until pattern_accum_open replaces them.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_pattern_accum), nullptr,
                                                     "pattern accumulator", 0, 0, 72.0f, 72.0f,
                                                     qx_dci_black_and_white());
    d.stype = &st_device_pattern_accum;
    d.procs = pattern_accum_procs;
    return d;
}

// Every row of the mask fully set (a tile of height 0 counts too).
bool mask_is_full(const qx_device_memory *mask)
{
    // Splits the row into whole bytes and leftover pixels: a width of 10 gives one whole byte and
    // a rest of 2.
    const int w = mask->width;
    const int whole = w >> 3, rest = w & 7;
    for (int y = 0; y < mask->height; ++y) {
        const byte *row = mask->line_ptrs[y];
        for (int i = 0; i < whole; ++i)
            if (row[i] != 0xff)
                return false;
        if (rest != 0) {
            // Selects the leftover pixels at the high end of the last byte. For a rest of 2,
            // 0xff00 >> 2 is 0x3fc0, whose low byte is 0xc0; the padding bits after the tile's
            // edge are thus ignored.
            const byte m = (byte)(0xff00 >> rest);
            if ((row[whole] & m) != m)
                return false;
        }
    }
    return true;
}

// Describes the device's bitmap without copying it: the strip points at the same memory. The
// caller must set foreign_bits on the device afterwards so that only the cache frees it. One
// repetition equals the full size, with no shift between rows.
void make_bitmap(qx_strip_bitmap *pbm, const qx_device_memory *mdev, qx_bitmap_id id)
{
    pbm->data = mdev->base;
    pbm->raster = mdev->raster;
    pbm->size.x = mdev->width;
    pbm->size.y = mdev->height;
    pbm->id = id;
    pbm->rep_width = (std::uint16_t)mdev->width;
    pbm->rep_height = (std::uint16_t)mdev->height;
    pbm->rep_shift = 0;
    pbm->shift = 0;
}

// Byte size of the tile's bitmap, or 0 when the size cannot be computed.
// qx_pattern_cache_free_entry repeats the calculation from the stored dimensions, and the two must
// agree for bits_used to balance.
uint mem_size(const qx_device_memory *mdev)
{
    std::uint32_t size = 0;
    if (qdev_mem_data_size(mdev, mdev->width, mdev->height, &size) < 0)
        return 0;
    return size;
}

// Fills a slot's description from the instance.
void fill_slot(qx_color_tile *ctile, const qm_pattern1_instance_t *pinst, int depth)
{
    ctile->id = pinst->id;
    ctile->depth = depth;
    ctile->uid = pinst->templat.uid;
    ctile->tiling_type = pinst->templat.TilingType;
    ctile->step_matrix = pinst->step_matrix;
    ctile->bbox = pinst->bbox;
    ctile->is_simple = (byte)pinst->is_simple;
    ctile->has_overlap = (byte)pinst->has_overlap;
    ctile->is_dummy = 0;
    ctile->is_partial = 0;
}

}  // namespace

const qm_memory_struct_type_t st_pattern_cache =
    qm_st_simple(sizeof(qx_pattern_cache), "qx_pattern_cache");
const qm_memory_struct_type_t st_color_tile = qm_st_simple(sizeof(qx_color_tile), "qx_color_tile");
const qm_memory_struct_type_t st_pattern_trans =
    qm_st_simple(sizeof(qx_pattern_trans), "qx_pattern_trans");
const qm_memory_struct_type_t st_device_pattern_accum =
    qm_st_simple(sizeof(qx_device_pattern_accum), "pattern accumulator", qx_device_finalize);
// The read-only prototype from which qx_pattern_accum_alloc initialises each accumulator;
// constinit guarantees that it is built before any code runs.
constinit const qx_device_pattern_accum qm_pattern_accum_device = make_accum_prototype();

uint qx_pat_cache_default_tiles() { return 50; }
// Despite the name, this limit is compared with byte counts in qx_pattern_cache_add_entry.
uint qx_pat_cache_default_bits() { return 100000; }

// Allocates the cache and its slots together or returns null. Asking for 0 tiles also gives null,
// so a cache made here has at least one slot and the id % num_tiles used to pick one is well
// defined.
qx_pattern_cache *qx_pattern_alloc_cache(qm_memory_t *mem, uint num_tiles, uint max_bits)
{
    auto *pcache = qm_alloc_struct_t<qx_pattern_cache>(mem, &st_pattern_cache,
                                                       "qx_pattern_alloc_cache(struct)");
    auto *tiles = num_tiles == 0 ? nullptr
                                 : reinterpret_cast<qx_color_tile *>(
                                       qm_alloc_byte_array(mem, num_tiles, sizeof(qx_color_tile),
                                                           "qx_pattern_alloc_cache(tiles)"));
    if (pcache == nullptr || tiles == nullptr) {
        qm_free_object(mem, tiles, "qx_pattern_alloc_cache(tiles)");
        qm_free_object(mem, pcache, "qx_pattern_alloc_cache(struct)");
        return nullptr;
    }
    std::memset(static_cast<void *>(tiles), 0, sizeof(qx_color_tile) * num_tiles);
    for (uint i = 0; i < num_tiles; ++i) {
        empty_slot(&tiles[i]);
        // Each slot remembers its own position; freeing and refilling a slot leave this value
        // alone.
        tiles[i].index = i;
    }
    pcache->memory = mem;
    pcache->tiles = tiles;
    pcache->num_tiles = num_tiles;
    pcache->tiles_used = 0;
    pcache->next = 0;
    pcache->bits_used = 0;
    pcache->max_bits = max_bits;
    pcache->free_all = pattern_cache_free_all;
    return pcache;
}

qx_pattern_cache *gstate_pattern_cache(const qm_imager_state *pis) { return pis->pattern_cache; }
// Replaces the pointer only: the previous cache is not freed, so its owner must still hold it
// elsewhere.
void gstate_set_pattern_cache(qm_imager_state *pis, qx_pattern_cache *pcache)
{
    pis->pattern_cache = pcache;
}

// Creates the default cache on first use and keeps an existing one, whatever its size. On failure
// the state still has no cache.
int ensure_pattern_cache(qm_imager_state *pis)
{
    if (pis->pattern_cache != nullptr)
        return 0;
    qx_pattern_cache *pcache = qx_pattern_alloc_cache(pis->memory, qx_pat_cache_default_tiles(),
                                                      qx_pat_cache_default_bits());
    if (pcache == nullptr)
        return qm_error_here(qm_error_VMerror);
    pis->pattern_cache = pcache;
    return 0;
}

// Releases what the slot owns, takes its bytes off the total and marks it empty. An empty slot is
// skipped, so callers can free a slot before reuse without testing it.
void qx_pattern_cache_free_entry(qx_pattern_cache *pcache, qx_color_tile *ctile)
{
    if (ctile->id == 0)
        return;
    // A dummy entry owns no bitmaps and added no bytes, so only the tile count changes.
    if (ctile->is_dummy) {
        ctile->id = 0;
        --pcache->tiles_used;
        return;
    }
    qm_memory_t *mem = pcache->memory;
    // The slot stores no byte count of its own, so the size is worked out again from the
    // dimensions and depth while the parts are freed.
    uint used = 0;
    if (ctile->tmask.data != nullptr) {
        // A scratch device that is never opened; it only supplies the depth and layout for the
        // size calculation.
        qx_device_memory mdev;
        qm_make_mem_mono_device(&mdev, nullptr, nullptr);
        std::uint32_t size = 0;
        if (qdev_mem_data_size(&mdev, ctile->tmask.size.x, ctile->tmask.size.y, &size) >= 0)
            used += size;
        qm_free_object(mem, ctile->tmask.data, "free_pattern_cache_entry(mask data)");
        ctile->tmask.data = nullptr;
    }
    if (ctile->tbits.data != nullptr) {
        // An unsupported depth merely leaves the bytes uncounted; the bitmap is freed below in
        // either case.
        if (const qx_device_memory *proto = qdev_mem_device_for_bits(ctile->depth)) {
            qx_device_memory mdev;
            qm_make_mem_device(&mdev, proto, nullptr, -1, nullptr);
            std::uint32_t size = 0;
            if (qdev_mem_data_size(&mdev, ctile->tbits.size.x, ctile->tbits.size.y, &size) >= 0)
                used += size;
        }
        qm_free_object(mem, ctile->tbits.data, "free_pattern_cache_entry(bits data)");
        ctile->tbits.data = nullptr;
    }
    if (ctile->cdev != nullptr) {
        // The command list's band files, its ICC table and links go; the
        // device goes with the cache's reference.
        qx_device_clist *cdev = pclist(ctile->cdev);
        // Cleared because the cache had set it to protect the recording from closing; now the band
        // data really has to go.
        cdev->do_not_open_or_close_bandfiles = false;
        if (const qx_band_storage_procs *bs = qx_band_storage(cdev->memory))
            bs->device_procs->close_device(cdev);
        // Set by hand because the band storage was closed directly, without going through
        // qm_closedevice.
        cdev->is_open = false;
        ctile->cdev = nullptr;
        rc_decrement(static_cast<qx_device *>(cdev), "free_pattern_cache_entry(pattern-clist)");
    }
    if (qx_pattern_trans *tr = ctile->ttrans) {
        // Without a device the two buffers belong to the slot and are freed here. With one,
        // closing it and dropping the reference is the release, and the buffer pointers are merely
        // cleared.
        if (tr->pdev14 == nullptr) {
            qm_free_object(mem, tr->transbytes, "free_pattern_cache_entry(transbytes)");
            qm_free_object(mem, tr->fill_trans_buffer,
                           "free_pattern_cache_entry(fill_trans_buffer)");
        } else {
            qm_closedevice(tr->pdev14);
            rc_decrement(tr->pdev14, "free_pattern_cache_entry");
        }
        tr->pdev14 = nullptr;
        tr->transbytes = nullptr;
        tr->fill_trans_buffer = nullptr;
        // Must be read before tr is freed; it is the same product that qx_pattern_cache_add_entry
        // counted.
        used += (uint)(tr->planestride * tr->n_chan);
        qm_free_object(mem, tr, "free_pattern_cache_entry(ttrans)");
        ctile->ttrans = nullptr;
    }
    --pcache->tiles_used;
    // The total is unsigned, so it is held at 0 instead of wrapping: removing 500 bytes from a
    // total of 300 gives 0.
    pcache->bits_used = used > pcache->bits_used ? 0 : pcache->bits_used - used;
    ctile->id = 0;
}

// Frees the tiles that proc chooses. The callback sees only occupied slots, and slots do not move,
// so freeing during the walk does not disturb it. A null cache is accepted.
void qx_pattern_cache_winnow(qx_pattern_cache *pcache,
                             bool (*proc)(qx_color_tile *ctile, void *proc_data), void *proc_data)
{
    if (pcache == nullptr)
        return;
    for (uint i = 0; i < pcache->num_tiles; ++i) {
        qx_color_tile *ctile = &pcache->tiles[i];
        if (ctile->id != 0 && proc(ctile, proc_data))
            qx_pattern_cache_free_entry(pcache, ctile);
    }
}

// The entries go before the array, since the slots hold the pointers to the bitmaps. States that
// still point at the cache are not updated, so the caller must clear those pointers.
void qx_pattern_cache_free(qx_pattern_cache *pcache)
{
    if (pcache == nullptr)
        return;
    pattern_cache_free_all(pcache);
    qm_memory_t *mem = pcache->memory;
    qm_free_object(mem, pcache->tiles, "qx_pattern_cache_free");
    qm_free_object(mem, pcache, "qx_pattern_cache_free");
}

// Moves a finished tile from its device into the slot of its id. The device must be a pattern
// command list or an accumulator, with the PaintProc already run; *pctile is written only on
// success. The device can still be closed afterwards, because ownership of the stored parts has
// passed to the cache.
int qx_pattern_cache_add_entry(qm_imager_state *pis, qx_device *dev, qx_color_tile **pctile)
{
    int code = ensure_pattern_cache(pis);
    if (code < 0)
        return code;
    qx_pattern_cache *pcache = pis->pattern_cache;
    if (is_pattern_clist(dev)) {
        // The recorded tile: its page ends and the band data stay with the
        // device, which the cache holds; it counts no bytes.
        qx_device_clist *cdev = pclist(dev);
        // The recording is switched from writing to reading before the slot is touched, so a
        // failure here leaves the slot's old tile in place.
        const qx_band_storage_procs *bs = qx_band_storage(dev->memory);
        code = bs->close_writer_and_init_reader(cdev);
        if (code < 0)
            return code;
        auto *pinst = static_cast<qm_pattern1_instance_t *>(cdev->pattern_instance);
        // Each id has exactly one possible slot. With 50 slots, ids 7 and 57 both map to slot 7,
        // and adding one throws out the other.
        qx_color_tile *ctile = &pcache->tiles[pinst->id % pcache->num_tiles];
        qx_pattern_cache_free_entry(pcache, ctile);
        fill_slot(ctile, pinst, dev->color_info.depth);
        ctile->tbits = {};
        ctile->tmask = {};
        ctile->ttrans = nullptr;
        ctile->cdev = dev;
        // The flag and the reference below work together: the flag keeps the band data when the
        // caller closes the device, and the reference keeps the device itself after the caller
        // lets go.
        cdev->do_not_open_or_close_bandfiles = true;
        rc_increment(dev);
        ++pcache->tiles_used;
        *pctile = ctile;
        return 0;
    }
    if (!qx_device_is_pattern_accum(dev))
        return qm_error_here(qm_error_unregistered);
    qx_device_pattern_accum *p = padev(dev);
    qm_pattern1_instance_t *pinst = p->instance;
    // These are local copies on purpose. Dropping mmask below only keeps the mask out of the slot;
    // p->mask still owns its bitmap, and pattern_accum_close frees it.
    qx_device_memory *mbits = p->bits, *mmask = p->mask;
    // An all-ones mask says nothing for a simple tile; a tile with gaps
    // between its copies still needs it.
    if (mmask != nullptr && pinst->is_simple && mask_is_full(mmask))
        mmask = nullptr;
    uint used = 0;
    if (mbits != nullptr)
        used += mem_size(mbits);
    if (mmask != nullptr)
        used += mem_size(mmask);
    if (p->transbuff != nullptr)
        used += (uint)(p->transbuff->planestride * p->transbuff->n_chan);
    qx_color_tile *ctile = &pcache->tiles[pinst->id % pcache->num_tiles];
    // The slot's old tile goes first so that its bytes are off the total before others are
    // evicted.
    qx_pattern_cache_free_entry(pcache, ctile);
    // Evicts round robin until the new tile fits. With a limit of 100000, a total of 70000 and a
    // new tile of 50000, slots are freed until the total is 50000 or less. A tile larger than the
    // limit is still stored, once the total has reached 0.
    while (pcache->bits_used + used > pcache->max_bits && pcache->bits_used != 0) {
        pcache->next = (pcache->next + 1) % pcache->num_tiles;
        qx_pattern_cache_free_entry(pcache, &pcache->tiles[pcache->next]);
    }
    // Must follow the eviction loop: while its id is 0 the slot is passed over, but once filled it
    // could have been evicted by the loop itself.
    fill_slot(ctile, pinst, dev->color_info.depth);
    ctile->cdev = nullptr;
    if (mbits != nullptr) {
        make_bitmap(&ctile->tbits, mbits, (qx_bitmap_id)qm_next_ids(pis->memory, 1));
        // Tells the memory device that the pixels are no longer its own, so closing the
        // accumulator leaves them to the cache.
        mbits->foreign_bits = true;
    } else {
        ctile->tbits = {};
        // A tile without colour bits, uncoloured or transparent, still records its dimensions
        // here.
        ctile->tbits.size.x = pinst->size.x;
        ctile->tbits.size.y = pinst->size.y;
    }
    if (mmask != nullptr) {
        make_bitmap(&ctile->tmask, mmask, pinst->id);
        mmask->foreign_bits = true;
    } else {
        ctile->tmask = {};
    }
    ctile->ttrans = p->transbuff;
    // Completes the handover: pattern_accum_close frees a transparency buffer that it still finds
    // here.
    p->transbuff = nullptr;
    pcache->bits_used += used;
    ++pcache->tiles_used;
    *pctile = ctile;
    return 0;
}

// Empties the slot for id and hands it to the caller to fill in. The depth, matrix, box, uid and
// tiling fields may still hold the previous tile's values, so the caller must set those it needs.
// No bytes are added to bits_used.
int qx_pattern_cache_get_entry(qm_imager_state *pis, std::uint32_t id, qx_color_tile **pctile)
{
    int code = ensure_pattern_cache(pis);
    if (code < 0)
        return code;
    qx_pattern_cache *pcache = pis->pattern_cache;
    qx_color_tile *ctile = &pcache->tiles[id % pcache->num_tiles];
    qx_pattern_cache_free_entry(pcache, ctile);
    ctile->id = id;
    ctile->tbits = {};
    ctile->tmask = {};
    ctile->cdev = nullptr;
    ctile->ttrans = nullptr;
    ctile->is_dummy = 0;
    ctile->is_partial = 0;
    ++pcache->tiles_used;
    *pctile = ctile;
    return 0;
}

// Reserves the slot with the tile's geometry but no pixels, for a pattern that the device manages
// itself. qx_pattern_cache_lookup accepts such an entry only when the device's pattern_manage call
// returns a positive value.
int qx_pattern_cache_add_dummy_entry(qm_imager_state *pis, qm_pattern1_instance_t *pinst, int depth)
{
    int code = ensure_pattern_cache(pis);
    if (code < 0)
        return code;
    qx_pattern_cache *pcache = pis->pattern_cache;
    qx_color_tile *ctile = &pcache->tiles[pinst->id % pcache->num_tiles];
    qx_pattern_cache_free_entry(pcache, ctile);
    fill_slot(ctile, pinst, depth);
    ctile->is_dummy = 1;
    ctile->tbits = {};
    ctile->tbits.size.x = pinst->size.x;
    ctile->tbits.size.y = pinst->size.y;
    ctile->tmask = {};
    ctile->cdev = nullptr;
    ctile->ttrans = nullptr;
    ++pcache->tiles_used;
    return 0;
}

bool qx_pattern_tile_is_clist(const qx_color_tile *ptile)
{
    return ptile != nullptr && ptile->cdev != nullptr;
}

// Binds the device colour to its cached tile. False means that no usable tile is present, and the
// colour is then unchanged, so the caller can render the tile and try again.
bool qx_pattern_cache_lookup(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev,
                             int select)
{
    const std::uint32_t id = pdevc->mask.id;
    // Handled before the slots are looked at: 0 is also the id of an empty slot and would
    // otherwise match one.
    if (id == 0) {
        qx_set_null_pattern(pdevc);
        return true;
    }
    const qx_pattern_cache *pcache = pis->pattern_cache;
    if (pcache == nullptr || pcache->num_tiles == 0)
        return false;
    bool internal = true;
    if (pis->have_pattern_streams) {
        const int code = dev->procs.pattern_manage(dev, id, nullptr, QX_PATTERN_MANAGE_LOAD);
        if (code < 0)
            return false;
        // A result of 0 means that the tile is to come from this cache; a positive one means that
        // the device holds the pattern and the slot should contain a dummy.
        internal = code == 0;
    }
    qx_color_tile *ctile = &pcache->tiles[id % pcache->num_tiles];
    // Besides the id, the kind of entry must fit. With internal true a dummy is a miss, and with
    // internal false a real tile is a miss.
    if (ctile->id != id || (ctile->is_dummy != 0) == internal)
        return false;
    const bool pattern = pdevc->type == &qx_dc_pattern || pdevc->type == &qx_dc_pattern_trans;
    // Colour bits are encoded for one depth, so a tile made for another depth counts as a miss.
    // Uncoloured patterns skip the test, as only their mask is used.
    if (pattern && ctile->depth != dev->color_info.depth)
        return false;
    // A select value other than 1 falls back to the first screen phase.
    const int s = select == 1 ? 1 : 0;
    const qm_int_point phase = {-pis->screen_phase[s].x, -pis->screen_phase[s].y};
    if (pattern) {
        pdevc->colors.pattern.p_tile = ctile;
        pdevc->phase = phase;
    }
    // A null m_tile means that no mask applies and the whole tile is painted, as when add_entry
    // dropped an all-ones mask.
    pdevc->mask.m_tile = ctile->tmask.data != nullptr ? ctile : nullptr;
    pdevc->mask.m_phase_x = (std::int16_t)phase.x;
    pdevc->mask.m_phase_y = (std::int16_t)phase.y;
    return true;
}

// ---- The accumulator ---------------------------------------------------------

bool qx_device_is_pattern_accum(const qx_device *dev)
{
    return dev->procs.open_device == pattern_accum_open;
}

bool qx_device_is_pattern_clist(const qx_device *dev) { return is_pattern_clist(dev); }

// The result has no pattern instance. It must not be passed to qx_pattern_cache_add_entry, which
// reads the slot id from the instance.
qx_device *qx_pattern_clist_alloc_copy(qm_memory_t *mem, int width, int height, qx_device *target,
                                       client_name_t cname)
{
    return pattern_clist_alloc(mem, mem, nullptr, width, height, target, cname);
}

// For a device from qx_pattern_accum_alloc that did not open. It is freed directly and not by
// reference count, so nobody else may hold it.
void qx_pattern_accum_free_unopened(qx_device *dev, client_name_t cname)
{
    if (is_pattern_clist(dev)) {
        qx_device_clist *cdev = pclist(dev);
        qm_free_object(cdev->bandlist_memory, cdev->data, cname);
        cdev->data = nullptr;
        if (cdev->device_icc_profile != nullptr)
            rc_decrement(cdev->device_icc_profile, cname);
        cdev->device_icc_profile = nullptr;
    }
    qx_device_set_target(static_cast<qx_device_forward *>(dev), nullptr);
    qm_free_object(dev->memory, dev, cname);
}

// Gives null for other devices and also for a command list made as a copy.
qm_pattern1_instance_t *qx_pattern_accum_instance(qx_device *dev)
{
    if (is_pattern_clist(dev))
        return static_cast<qm_pattern1_instance_t *>(pclist(dev)->pattern_instance);
    return qx_device_is_pattern_accum(dev) ? padev(dev)->instance : nullptr;
}

qx_pattern_trans *new_pattern_trans_buff(qm_memory_t *mem)
{
    auto *tr =
        qm_alloc_struct_t<qx_pattern_trans>(mem, &st_pattern_trans, "new_pattern_trans_buff");
    if (tr == nullptr)
        return nullptr;
    // Zeroed contents mean no device, no buffers and, with zero stride and channels, no bytes to
    // count if the buffer reaches the cache unfilled.
    std::memset(static_cast<void *>(tr), 0, sizeof *tr);
    return tr;
}

// Chooses between recording and rasterising and returns an unopened device, or null if it cannot
// be allocated. The caller either opens it or gives it to qx_pattern_accum_free_unopened.
// Uncoloured and transparent patterns get the raster accumulator.
qx_device *qx_pattern_accum_alloc(qm_memory_t *mem, qm_memory_t *storage_memory,
                                  qm_pattern1_instance_t *pinst, client_name_t cname)
{
    qx_device *target = pinst->saved->device;
    if (target != nullptr && pinst->templat.PaintType == 1 && !pinst->templat.uses_transparency) {
        // A coloured tile of MaxPatternBitmap bytes or more is recorded,
        // unless the device accumulates the pattern itself.
        const int depth = target->color_info.depth;
        // Bytes per row, rounded up: 100 pixels at 24 bits give (2400 + 7) / 8 = 300. The 64-bit
        // type keeps large tiles from overflowing, and a negative size counts as 0.
        const std::uint64_t raster = ((std::uint64_t)std::max(pinst->size.x, 0) * depth + 7) / 8;
        const std::uint64_t size = raster * (std::uint64_t)std::max(pinst->size.y, 0);
        // A device that sets no positive limit gets 0x800000, or 8388608 bytes. A 2000 by 2000
        // tile at 32 bits needs 16000000 and is recorded; a 1000 by 1000 tile at 24 bits needs
        // 3000000 and is rasterised.
        const std::uint64_t limit =
            target->MaxPatternBitmap > 0 ? (std::uint64_t)target->MaxPatternBitmap : 0x800000;
        const bool device_accum = !pinst->saved->have_pattern_streams &&
                                  target->procs.pattern_manage(target, pinst->id, pinst,
                                                               QX_PATTERN_MANAGE_CAN_ACCUM) == 1;
        if (!device_accum && (size >= limit || pinst->is_clist))
            return pattern_clist_alloc(mem, storage_memory, pinst, pinst->size.x, pinst->size.y,
                                       target, cname);
    }
    auto *p = qm_alloc_struct_t<qx_device_pattern_accum>(mem, &st_device_pattern_accum, cname);
    if (p == nullptr)
        return nullptr;
    // Cancels an earlier choice to record, so that the instance describes the device actually
    // returned.
    pinst->is_clist = 0;
    qx_device_init(p, &qm_pattern_accum_device, mem, true);
    p->target = nullptr;
    p->instance = pinst;
    p->bitmap_memory = storage_memory;
    p->bits = nullptr;
    p->mask = nullptr;
    p->transbuff = nullptr;
    if (target != nullptr && target->device_icc_profile != nullptr) {
        rc_increment(target->device_icc_profile);
        p->device_icc_profile = target->device_icc_profile;
    }
    // Copied ahead of opening because check_device_separable below examines the colour
    // description.
    if (target != nullptr)
        p->color_info = target->color_info;
    check_device_separable(p);
    qx_device_forward_fill_in_procs(p);
    return p;
}

// Paints a coloured tile's bitmap white before the PaintProc runs, without marking any pixel as
// painted. The state's current device must be a pattern device.
int qx_erase_colored_pattern(qm_state *pgs)
{
    // A command list records only what the PaintProc paints: its tile
    // leaves unpainted pixels as they are, as a raster tile's mask does.
    if (is_pattern_clist(pgs->device))
        return 0;
    qx_device_pattern_accum *p = padev(pgs->device);
    int code = qm_gsave(pgs);
    if (code < 0)
        return code;
    if ((code = qm_setgray(pgs, 1.0)) >= 0) {
        pgs->logical_op = qm_lop_default;
        // The mask is taken out while the background is filled; left in place, it would record the
        // whole tile as painted and its gaps would become opaque white. It is put back even when
        // the fill fails.
        qx_device_memory *mask = p->mask;
        p->mask = nullptr;
        const qm_rect r = {{0, 0}, {(double)p->width, (double)p->height}};
        qm_matrix m;
        qm_currentmatrix(pgs, &m);
        // With the identity matrix the rectangle is in device pixels and covers the whole tile,
        // whatever matrix the pattern uses.
        static const qm_matrix identity = {1, 0, 0, 1, 0, 0};
        if ((code = qm_setmatrix(pgs, &identity)) >= 0)
            code = qm_rectfill(pgs, &r, 1);
        p->mask = mask;
    }
    // Runs on the failure paths too, so that the gsave is matched; an earlier error takes
    // precedence over one from the restore.
    const int rcode = qm_grestore_only(pgs);
    return code < 0 ? code : rcode;
}

// Makes the tile available for painting: a cache hit ends at once, otherwise the PaintProc runs
// into a new accumulator, the result is cached and the lookup is repeated to fill in pdevc.
int qx_pattern_load(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select)
{
    if (qx_pattern_cache_lookup(pdevc, pis, dev, select))
        return 0;
    auto *pinst = static_cast<qm_pattern1_instance_t *>(pdevc->ccolor.pattern);
    if (pinst == nullptr)
        return qm_error_here(qm_error_unregistered);
    qm_imager_state *mis = const_cast<qm_imager_state *>(pis);
    int code = ensure_pattern_cache(mis);
    if (code < 0)
        return code;
    qx_pattern_cache *pcache = pis->pattern_cache;
    // The tile's storage comes from the cache's allocator, not the state's, because the cache will
    // free it.
    qx_device *adev = qx_pattern_accum_alloc(pis->memory, pcache->memory, pinst, "qx_pattern_load");
    if (adev == nullptr)
        return qm_error_here(qm_error_VMerror);
    // The drawing device may be one on the caller's stack that nothing
    // counts: it is held here, so that letting go of it never frees it.
    rc_increment(dev);
    // Lowers the count without the release at zero that rc_decrement would perform.
    auto let_go = [dev]() {
        std::atomic_ref<std::int32_t>(dev->rc.ref_count).fetch_sub(1, std::memory_order_acq_rel);
    };
    // Set before opening because pattern_accum_open takes the resolution, depth and colours from
    // this target.
    qx_device_set_target(static_cast<qx_device_forward *>(adev), dev);
    code = qm_opendevice(adev);
    if (code < 0) {
        qx_pattern_accum_free_unopened(adev, "qx_pattern_load");
        let_go();
        return code;
    }
    qm_state *saved = qm_state_copy(pinst->saved, pinst->saved->memory);
    if (saved == nullptr) {
        // No state holds the accumulator yet, so this reference keeps it alive while it closes,
        // and the decrement after it frees it.
        rc_increment(adev);
        qm_closedevice(adev);
        rc_decrement(adev, "qx_pattern_load");
        let_go();
        return qm_error_here(qm_error_VMerror);
    }
    // Patterns used inside the PaintProc then share this cache instead of creating another one.
    if (saved->pattern_cache == nullptr)
        saved->pattern_cache = pcache;
    // From here the copied state holds the accumulator, and what the PaintProc draws goes into the
    // tile.
    qm_setdevice_no_init(saved, adev);
    const qm_pattern1_template_t &t = pinst->templat;
    // A PaintProc that uses transparency paints through the transparency
    // compositor, whose pop leaves the tile's buffer in the accumulator.
    const qx_pattern_trans_procs *trans =
        t.uses_transparency ? qm_lib_service(pis->memory, &qm_lib_ctx::pattern_trans) : nullptr;
    // The transparency push replaces the white erase, since such a tile has no colour bitmap to
    // clear. Its pop must run after the PaintProc and before the tile is added, or the buffer
    // would enter the cache unfilled.
    if (t.uses_transparency)
        code = trans != nullptr ? trans->push(saved) : qm_error_here(qm_error_unregistered);
    else if (t.PaintType == 1)
        code = qx_erase_colored_pattern(saved);
    if (code >= 0)
        code = t.PaintProc(&pdevc->ccolor, saved);
    if (code >= 0 && trans != nullptr)
        code = trans->pop(saved);
    if (code >= 0) {
        qx_color_tile *ctile = nullptr;
        code = qx_pattern_cache_add_entry(mis, adev, &ctile);
        // Adding the tile does not touch pdevc; this second lookup binds it. A miss now means that
        // the stored tile does not suit the device, and rendering it again would not help, so it
        // is reported as fatal.
        if (code >= 0 && !qx_pattern_cache_lookup(pdevc, pis, dev, select)) {
            errprintf(pis->memory, "Pattern cache lookup failed after insertion!\n");
            code = qm_error_here(qm_error_Fatal);
        }
    }
    // The state's reference keeps the accumulator until it is freed.
    qm_closedevice(adev);
    // The state's hold on the accumulator ends here, after closing. A recorded tile's device lives
    // on through the reference taken by the cache.
    qm_state_free_chain(saved);
    // Comes last because the accumulator may refer to the drawing device until it is gone.
    let_go();
    return code;
}
