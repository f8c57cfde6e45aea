// The printer device base: page storage (full page or command list), the
// output file, page output with copies, reading scan lines back and the
// default buffer devices.
#include "device/prn_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/plane_device.h"

namespace {

// The cast is unchecked, so a device passed here must really be a qx_device_printer; the rest of
// the code then reads printer fields through it.
qx_device_printer *prn(qx_device *dev) { return static_cast<qx_device_printer *>(dev); }

// Falls back to the allocator itself when it has no separate non_gc_memory, and passes a null
// allocator on as null, which qdev_prn_allocate turns into a VMerror.
qm_memory_t *non_gc(qm_memory_t *mem)
{
    return mem != nullptr && mem->non_gc_memory != nullptr ? mem->non_gc_memory : mem;
}

// The choice is made anew at allocation and again in qdev_prn_free_memory, so buffer_memory and
// memory must not change while a page is held, or the block would be freed through a different
// allocator than the one it came from.
qm_memory_t *buffer_memory_of(const qx_device_printer *pdev)
{
    return pdev->buffer_memory != nullptr ? pdev->buffer_memory : non_gc(pdev->memory);
}

// The row-pointer table follows the bitmap at the alignment of a pointer.
inline std::uint64_t line_ptrs_offset(std::uint32_t bits)
{
    // Rounds up to the next multiple of the pointer alignment: with 8-byte pointers 100 gives (100
    // + 7) & ~7 = 104, and 104 stays 104. The sum is done in 64 bits so that a bitmap size close
    // to 4 GB does not wrap to a small offset.
    return ((std::uint64_t)bits + alignof(byte *) - 1) & ~(std::uint64_t)(alignof(byte *) - 1);
}

}  // namespace

// ---------------------------------------------------------------- collector

qm_ptr_type_t qdev_prn_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                 enum_ptr_t *pep, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    // A banded printer carries command list state in the same object, so its pointers have to be
    // walked with the command list's descriptor. qdev_prn_reloc_ptrs makes the same test; the two
    // must agree, or pointers would be marked and not moved, or the reverse.
    const qx_device_printer *pdev = (const qx_device_printer *)obj;
    const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
    if (qdev_prn_is_banded(pdev) && bs != nullptr)
        return bs->st_device->enum_ptrs(mem, obj, size, index, pep, pstype, gcst);
    return st_device_forward.enum_ptrs(mem, obj, size, index, pep, pstype, gcst);
}

void qdev_prn_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    qx_device_printer *pdev = (qx_device_printer *)obj;
    const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
    if (qdev_prn_is_banded(pdev) && bs != nullptr)
        bs->st_device->reloc_ptrs(obj, size, pstype, gcst);
    else
        st_device_forward.reloc_ptrs(obj, size, pstype, gcst);
}

const qm_memory_struct_type_t st_device_printer = {
    sizeof(qx_device_printer), "qx_device_printer", nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,       qx_device_finalize,  nullptr};

// Callers that may run without band storage test the result for null. Without it a page that does
// not fit as a bitmap cannot be opened: qdev_prn_allocate reports VMerror.
const qx_band_storage_procs *qx_band_storage(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::band_storage);
}

// ---------------------------------------------------------------- defaults

void qx_default_get_space_params(const qx_device_printer *, qdev_prn_space_params *) {}
int qx_default_close_render_device(qx_device *dev) { return qdev_prn_close(dev); }
// A negative result means that the page was not kept, so prn_output_page goes on to print it. A
// device that does keep pages returns 0 or more from its own procedure.
int qx_default_buffer_page(qx_device_printer *, FILE *, int) { return -1; }

// ---------------------------------------------------------------- page storage

namespace {

// Takes the page storage down; *the_memory receives the block that held
// the page or the command list. True when the page was banded.
bool qdev_prn_tear_down(qx_device *dev, byte **the_memory)
{
    // Looks at the device in one of two ways, as a command list or as a memory device, since both
    // kinds of page storage live inside the printer object. The block itself is not freed: the
    // caller either frees it or resizes it for the next page.
    qx_device_printer *pdev = prn(dev);
    bool banded = false;
    if (qdev_prn_is_banded(pdev)) {
        // Banded only once the command list was there to open.
        const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
        qx_device_clist *cdev = (qx_device_clist *)dev;
        // The close goes through the band storage's table, not through dev->procs: that slot was
        // given back to the printer by take_back_printer_slots, and calling it could lead back
        // into this teardown by way of qdev_prn_close.
        bs->device_procs->close_device(dev);
        *the_memory = pdev->buf;
        // The block now belongs to the caller through the_memory; the device must not keep a
        // pointer to it.
        pdev->buf = nullptr;
        pdev->buffer_space = 0;
        if (cdev->is_reader)
            bs->reader_free_band_complexity_array(cdev);
        banded = true;
    } else {
        qx_device_memory *mdev = (qx_device_memory *)dev;
        *the_memory = mdev->base;
        // Bitmap and row pointers sit in one block that begins at base, so handing base over hands
        // over both, and line_ptrs would dangle if it were kept.
        mdev->base = nullptr;
        mdev->line_ptrs = nullptr;
    }
    // A non-null open_device in orig_procs is the sign that saved procedures exist. It is cleared
    // after the restore, so a second teardown does not copy an outdated table over the device's
    // procedures.
    if (pdev->orig_procs.open_device != nullptr) {
        pdev->procs = pdev->orig_procs;
        pdev->orig_procs.open_device = nullptr;
    }
    return banded;
}

// Used on the failure paths of qdev_prn_allocate, which has filled orig_procs by then, so no test
// of open_device is needed here.
void restore_saved_procs(qx_device_printer *pdev)
{
    pdev->procs = pdev->orig_procs;
    pdev->orig_procs.open_device = nullptr;
}

// The slots in which the device stays the printer while it draws as a
// memory device or command list.
void take_back_printer_slots(qx_device_printer *pdev)
{
    // Must run after procs has been replaced by the buffer's table and while orig_procs still
    // holds the printer's. Slots not listed here, such as fill_rectangle, get_bits and
    // open_device, stay with the memory device or command list, so that drawing and reading back
    // reach the page storage.
    qx_device_procs &p = pdev->procs;
    const qx_device_procs &o = pdev->orig_procs;
    p.get_initial_matrix = o.get_initial_matrix;
    p.output_page = o.output_page;
    p.close_device = o.close_device;
    p.map_rgb_color = o.map_rgb_color;
    p.map_color_rgb = o.map_color_rgb;
    p.get_params = o.get_params;
    p.put_params = o.put_params;
    p.map_cmyk_color = o.map_cmyk_color;
    p.get_xfont_procs = o.get_xfont_procs;
    p.get_xfont_device = o.get_xfont_device;
    p.map_rgb_alpha_color = o.map_rgb_alpha_color;
    p.get_clipping_box = o.get_clipping_box;
    p.map_color_rgb_alpha = o.map_color_rgb_alpha;
    p.get_hardware_params = o.get_hardware_params;
    p.get_color_mapping_procs = o.get_color_mapping_procs;
    p.get_color_comp_index = o.get_color_comp_index;
    p.encode_color = o.encode_color;
    p.decode_color = o.decode_color;
    p.update_spot_equivalent_colors = o.update_spot_equivalent_colors;
    p.ret_devn_params = o.ret_devn_params;
    p.put_image = o.put_image;
    // This slot is not copied from the saved table: while page storage is in place the printer
    // answers with the page device procedure, whatever it had before.
    p.get_page_device = qx_page_device_get_page_device;
}

// Opens the command list over pdev->buf of pdev->buffer_space bytes.
int open_clist(qx_device_printer *pdev, const qdev_prn_space_params &space)
{
    const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
    qx_device_clist *cdev = (qx_device_clist *)pdev;
    // The fields below are the command list's input and must be set before the open at the end.
    // The printer is both the command list and its own target, as cdev and pdev are the same
    // object.
    bs->init_io_procs(cdev, false);
    cdev->data = pdev->buf;
    cdev->data_size = (uint)pdev->buffer_space;
    cdev->target = pdev;
    cdev->buf_procs = {pdev->printer_procs.create_buf_device, pdev->printer_procs.size_buf_device,
                       pdev->printer_procs.setup_buf_device,
                       pdev->printer_procs.destroy_buf_device};
    cdev->band_params = space.band;
    cdev->bandlist_async = pdev->bg_print_queued;
    cdev->bandlist_memory = pdev->bandlist_memory != nullptr ? pdev->bandlist_memory
                                                             : non_gc(pdev->memory);
    cdev->free_up_bandlist_memory = pdev->free_up_bandlist_memory;
    cdev->disable_mask = pdev->clist_disable_mask;
    cdev->page_uses_transparency = pdev->page_uses_transparency;
    // Called through the band storage's table because pdev->procs is still the printer's own at
    // this point; qdev_prn_allocate switches the table only after this open has succeeded, so a
    // failed try leaves the procedures as they were.
    return bs->device_procs->open_device(pdev);
}

// Sets up the command list for the page; old_block, when not null, is the
// block of the page before a reallocation, resized instead of allocated.
int allocate_clist(qx_device_printer *pdev, qm_memory_t *buffer_memory, byte **pold_block,
                   const qdev_prn_space_params &space, std::int32_t size, bool explicit_size)
{
    // Kept to tell later whether the allocation got the full size or had to settle for less; only
    // in the first case is growing worth a try.
    const std::int32_t initial = size;
    byte *block = nullptr;
    // Halves the request until a block is obtained: a refused 4000000 is followed by 2000000, then
    // 1000000, as long as the next size is not below QX_PRN_MIN_BUFFER_SPACE. An explicit size is
    // met exactly or fails. A refused resize leaves the old block in *pold_block, both for the
    // next round and for the caller to free.
    for (;;) {
        if (size > 0) {
            block = *pold_block != nullptr
                        ? (byte *)qm_resize_object(buffer_memory, *pold_block, (uint)size,
                                                   "cmd list buffer")
                        : qm_alloc_bytes(buffer_memory, (uint)size, "cmd list buffer");
        }
        if (block != nullptr)
            break;
        if (explicit_size || size / 2 < QX_PRN_MIN_BUFFER_SPACE)
            qm_return_error(qm_error_VMerror);
        size /= 2;
    }
    *pold_block = nullptr;  // taken over, whatever happens next
    // The band buffers are laid in this block: defined bytes, so that the
    // padding at the ends of their rows, which drawing never touches, is
    // the same on every run.
    std::memset(block, 0, (std::size_t)size);
    pdev->buf = block;
    pdev->buffer_space = size;
    int code = open_clist(pdev, space);
    // Grows only a buffer that was obtained at its first size. If the loop above had to halve it,
    // the allocator has already refused more, and doubling would ask for the same memory again. An
    // explicit size is not changed behind the caller's back either.
    while (code == qm_error_rangecheck && !explicit_size && size >= initial) {
        // The bands do not fit: double the buffer and try again.
        if (size > INT32_MAX / 2) {
            code = qm_error_here(qm_error_rangecheck);
            break;
        }
        // Cannot overflow: a size above INT32_MAX / 2 = 1073741823 has already left the loop.
        const std::int32_t bigger = size * 2;
        byte *nb = (byte *)qm_resize_object(buffer_memory, pdev->buf, (uint)bigger,
                                            "cmd list buf(retry open)");
        // pdev->buf still names the smaller block after a refused resize, so the common error path
        // below can free it.
        if (nb == nullptr) {
            code = qm_error_here(qm_error_rangecheck);
            break;
        }
        // The whole block is cleared, not just the grown half, since the open that failed had the
        // first half to write in.
        std::memset(nb, 0, (std::size_t)bigger);
        size = bigger;
        pdev->buf = nb;
        pdev->buffer_space = size;
        code = open_clist(pdev, space);
    }
    // The caller's pointer was set to null when the block was taken over, so the block has to be
    // freed here. A second pass of qdev_prn_allocate then starts without an old block and
    // allocates a new one.
    if (code < 0) {
        qm_free_object(buffer_memory, pdev->buf, "cmd list buf");
        pdev->buf = nullptr;
        pdev->buffer_space = 0;
        return code;
    }
    return 0;
}

// A page buffer starts white. A new or resized bitmap holds whatever its
// memory held (a resize keeps the old bytes, now laid out in other rows, and
// leaves the grown part undefined), and a band list opened anew holds no
// drawing, so its bands would show the buffer they are rendered in: a page
// transmitted before the next erase (the outgoing page of a page-size
// change) would show that memory. White is read from the device's colour
// state of now, and not kept, since the caller may still change it.
int erase_new_page(qx_device *dev)
{
    // The first call drops any white cached under an earlier colour state, so that the value read
    // next is computed from the present one.
    qx_device_decache_colors(dev);
    const qx_color_index white = qx_device_white(dev);
    qx_device_decache_colors(dev);
    return dev->procs.fill_rectangle(dev, 0, 0, dev->width, dev->height, white);
}

// Builds the page in at most two passes. The first uses the new parameters and size; the second,
// made only for a reallocation, goes back to the saved ones. Within a pass a full bitmap is tried
// first if the limits permit it, and a command list takes its place when there is no memory for
// it. When the second pass succeeds the device has a usable page, yet the first pass's error is
// still returned.
int qdev_prn_allocate(qx_device *dev, const qdev_prn_space_params *new_space, int new_width,
                      int new_height, bool reallocate)
{
    qx_device_printer *pdev = prn(dev);
    qx_device_memory *mdev = (qx_device_memory *)dev;
    qm_memory_t *buffer_memory = buffer_memory_of(pdev);
    if (buffer_memory == nullptr)
        qm_return_error(qm_error_VMerror);
    // The block of the torn-down page, offered for resizing to whichever storage comes next.
    // Whoever takes it over sets this to null; what is left at the end is freed once, after the
    // passes.
    byte *the_memory = nullptr;
    bool was_banded = false;
    if (reallocate)
        was_banded = qdev_prn_tear_down(dev, &the_memory);
    // Has to follow the teardown, which puts the printer's own procedures back. Saved earlier,
    // this copy would hold the old page buffer's procedures and they would later be restored as if
    // they were the printer's.
    pdev->orig_procs = pdev->procs;

    const qdev_prn_space_params save_space = pdev->space_params;
    const int save_width = dev->width, save_height = dev->height;
    const int passes = reallocate ? 2 : 1;
    int ecode = 0;
    bool banded = false, done = false;
    for (int pass = 1; pass <= passes && !done; ++pass) {
        if (reallocate) {
            if (pass == 1) {
                if (new_space != nullptr)
                    pdev->space_params = *new_space;
                // Zero or less keeps the present width, just as a null new_space keeps the present
                // parameters, so a caller can change one thing alone.
                if (new_width > 0)
                    dev->width = new_width;
                if (new_height > 0)
                    dev->height = new_height;
            } else {
                pdev->space_params = save_space;
                dev->width = save_width;
                dev->height = save_height;
            }
        }
        // The command list and the memory device read their state from the same object, so what an
        // earlier page or a failed first pass left here would be taken for fields of the new kind.
        std::memset(pdev->page_storage, 0, sizeof pdev->page_storage);

        // The full-page buffer: bitmap, then the row pointers.
        qx_device_buf_space_t buf_space{};
        bool size_ok =
            pdev->printer_procs.size_buf_device(&buf_space, dev, nullptr, dev->height, false) >= 0;
        // Worked example: a page of 800 by 1000 with a bitmap of 2400000 bytes and 8000 bytes of
        // row pointers needs 2408000. With transparency 15 * 800 * 1000 = 12000000 is added,
        // giving 14408000, which is both the amount compared with MaxBitmap and the amount
        // allocated.
        std::uint64_t mem_space = 0;
        if (size_ok) {
            mem_space = line_ptrs_offset(buf_space.bits) + buf_space.line_ptrs;
            if (pdev->page_uses_transparency)
                mem_space += 15ull * (std::uint64_t)std::max(1, dev->width) *
                             (std::uint64_t)std::max(0, dev->height);
            // The allocator takes a 32-bit size. A larger page would be cut down to its low 32
            // bits and come back too small, so it is sent to banding instead.
            size_ok = mem_space <= 0xffffffffull;
        }

        // The hook works on a copy whose BufferSpace is zeroed, so that any other value afterwards
        // is known to come from the hook. That value wins, then a positive BandBufferSpace, then
        // the device's own BufferSpace. Only the last may be halved or doubled by allocate_clist.
        // The choice between bitmap and bands below reads pdev->space_params, not this copy.
        qdev_prn_space_params space = pdev->space_params;
        space.BufferSpace = 0;
        pdev->printer_procs.get_space_params(pdev, &space);
        std::int32_t buf_size = pdev->space_params.BufferSpace;
        bool explicit_size = true;
        if (space.BufferSpace != 0)
            buf_size = space.BufferSpace;
        else if (space.band.BandBufferSpace > 0)
            buf_size = space.band.BandBufferSpace;
        else
            explicit_size = false;

        // The second pass goes back to the kind of storage the page had, instead of deciding
        // again. In the first pass the limit is exclusive: with MaxBitmap at 10000000 a page
        // needing 9999999 bytes is tried as a bitmap, and one needing exactly 10000000 is banded.
        if (reallocate && pass == 2)
            banded = was_banded;
        else
            banded = pdev->space_params.banding_type == QX_BANDING_ALWAYS || !size_ok ||
                     pdev->space_params.MaxBitmap <= 0 ||
                     mem_space >= (std::uint64_t)pdev->space_params.MaxBitmap;

        if (!banded) {
            byte *base = the_memory != nullptr
                             ? (byte *)qm_resize_object(buffer_memory, the_memory, (uint)mem_space,
                                                        "printer buffer")
                             : qm_alloc_bytes(buffer_memory, (uint)mem_space, "printer_buffer");
            // Running out of memory for the bitmap is not an error yet: the page is banded
            // instead. After a refused resize the_memory still holds the old block, which
            // allocate_clist can then resize to its own needs.
            if (base == nullptr) {
                banded = true;
            } else {
                // The old block has become base. If it were still recorded here, the free after
                // the passes would release the live page.
                the_memory = nullptr;
                // The test is left out for a separate buffer_memory, and in the second pass, which
                // restores a page of the size the device had before.
                if (pass == 1 && pdev->buffer_memory == nullptr) {
                    // A full page must not leave the rest of the job without memory.
                    byte *left =
                        qm_alloc_bytes(buffer_memory, QX_PRN_MIN_MEMORY_LEFT, "printer mem left");
                    // A trial allocation: the block is not used, only its success counts. On
                    // failure the bitmap is given up and the page banded; the_memory is null by
                    // then, so the command list allocates a block of its own.
                    if (left == nullptr) {
                        qm_free_object(buffer_memory, base, "printer buffer(open)");
                        base = nullptr;
                        banded = true;
                    } else {
                        qm_free_object(buffer_memory, left, "printer mem left");
                    }
                }
            }
            if (base != nullptr) {
                // Defined bytes everywhere, the padding at the ends of the
                // rows too, which drawing never touches but the page's
                // writers read whole bytes of.
                std::memset(base, 0, (std::size_t)line_ptrs_offset(buf_space.bits));
                // Passing the printer as both the buffer and the target, with no allocator, makes
                // the default create_buf_device turn the printer itself into the memory device
                // instead of allocating another one.
                qx_device *bdev = dev;
                int code =
                    pdev->printer_procs.create_buf_device(&bdev, dev, 0, nullptr, nullptr, nullptr);
                if (code >= 0)
                    code = pdev->printer_procs.setup_buf_device(
                        bdev, base, (int)buf_space.raster,
                        (byte **)(base + line_ptrs_offset(buf_space.bits)), 0, dev->height,
                        dev->height);
                // This failure ends the call at once, with no second pass. The block is freed here
                // because the_memory no longer names it, and after a reallocation the device is
                // left closed with its old size, since the old page is gone.
                if (code < 0) {
                    mdev->base = nullptr;
                    mdev->line_ptrs = nullptr;
                    qm_free_object(buffer_memory, base, "printer buffer");
                    restore_saved_procs(pdev);
                    if (reallocate) {
                        pdev->space_params = save_space;
                        dev->width = save_width;
                        dev->height = save_height;
                        dev->is_open = false;
                    }
                    return code;
                }
                pdev->buffer_space = 0;
                pdev->buf = nullptr;
                done = true;
            }
        }
        if (banded) {
            int code = 0;
            const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
            // With banding forbidden, a bitmap that was refused or over the limit has no
            // substitute, so the pass fails.
            if (pdev->space_params.banding_type == QX_BANDING_NEVER || bs == nullptr) {
                code = qm_error_here(qm_error_VMerror);
            } else {
                code = allocate_clist(pdev, buffer_memory, &the_memory, space, buf_size,
                                      explicit_size);
                if (code >= 0) {
                    // Only now does the printer draw through the command list. Several slots are
                    // handed back to the printer by take_back_printer_slots below, once the passes
                    // are over.
                    pdev->procs = *bs->device_procs;
                    qx_device_fill_in_procs(dev);
                    bs->enable_multi_thread_render(dev);
                    done = true;
                }
            }
            // The first error is the one reported; a failure in the second pass does not hide why
            // the requested parameters were refused.
            if (code < 0 && ecode == 0)
                ecode = code;
        }
    }
    // Still set when no storage took the old block over, for instance when a pass was refused
    // banding before allocate_clist was reached.
    if (the_memory != nullptr)
        qm_free_object(buffer_memory, the_memory, "printer buffer");

    if (!done) {
        // No pass produced a page: the device keeps its own procedures and,
        // after a failed reallocation, is no longer open.
        restore_saved_procs(pdev);
        if (reallocate) {
            pdev->space_params = save_space;
            dev->width = save_width;
            dev->height = save_height;
            dev->is_open = false;
        }
        return ecode < 0 ? ecode : qm_error_here(qm_error_VMerror);
    }
    take_back_printer_slots(pdev);
    // The open_device slot belongs to the memory device here, as it is not among those taken back.
    // A command list was already opened in open_clist and must not be opened again.
    int code = banded ? 0 : dev->procs.open_device(dev);
    // A band list opened for a new device is erased by whoever makes the
    // device current; only a reopened one is erased here.
    if (code >= 0 && (reallocate || !banded))
        code = erase_new_page(dev);
    // A reallocation that fell back to the old parameters reports why.
    return code < 0 ? code : ecode;
}

}  // namespace

int qdev_prn_allocate_memory(qx_device *dev, const qdev_prn_space_params *new_space, int new_width,
                             int new_height)
{
    return qdev_prn_allocate(dev, new_space, new_width, new_height, false);
}

int qdev_prn_reallocate_memory(qx_device *dev, const qdev_prn_space_params *new_space,
                               int new_width, int new_height)
{
    return qdev_prn_allocate(dev, new_space, new_width, new_height, true);
}

// Releases the page and gives the printer its own procedures back. The device keeps its size and
// parameters, and a page without a block is accepted.
int qdev_prn_free_memory(qx_device *dev)
{
    byte *the_memory = nullptr;
    qdev_prn_tear_down(dev, &the_memory);
    if (the_memory != nullptr)
        qm_free_object(buffer_memory_of(prn(dev)), the_memory, "qdev_prn_free_memory");
    return 0;
}

// Called with the new values already in the device and the old ones as arguments. A closed printer
// needs nothing done: its next open allocates from the new values. The parameters are compared as
// raw bytes, so both copies should come from whole-structure assignment.
int qdev_prn_maybe_realloc_memory(qx_device_printer *pdev, const qdev_prn_space_params *old_space,
                                  int old_width, int old_height, bool old_page_uses_transparency)
{
    if (!pdev->is_open)
        return 0;
    if (std::memcmp(&pdev->space_params, old_space, sizeof *old_space) == 0 &&
        pdev->width == old_width && pdev->height == old_height &&
        pdev->page_uses_transparency == old_page_uses_transparency)
        return 0;
    // The old values are put back before the reallocation because qdev_prn_allocate saves whatever
    // the device holds as the state to fall back to. Without the swap its second pass would try
    // the new values again.
    const qdev_prn_space_params new_space = pdev->space_params;
    const int new_width = pdev->width, new_height = pdev->height;
    pdev->width = old_width;
    pdev->height = old_height;
    pdev->space_params = *old_space;
    return qdev_prn_reallocate_memory(pdev, &new_space, new_width, new_height);
}

// ---------------------------------------------------------------- open, close

int qdev_prn_open(qx_device *dev)
{
    qx_device_printer *pdev = prn(dev);
    // Cleared before the allocation so that a stale handle is not taken for an open file. When
    // OpenOutputFile is false the file stays closed until prn_output_page needs it.
    pdev->file = nullptr;
    int code = qdev_prn_allocate_memory(dev, nullptr, 0, 0);
    if (code < 0)
        return code;
    if (pdev->OpenOutputFile)
        code = qdev_prn_open_printer(dev, true);
    return code;
}

// Unlike qdev_prn_close_printer, this closes the file whether or not it is one per page. The
// handle is dropped even if the close fails, so the file is not closed twice, and the failure is
// returned.
int qdev_prn_close(qx_device *dev)
{
    qx_device_printer *pdev = prn(dev);
    qdev_prn_free_memory(dev);
    if (pdev->file == nullptr)
        return 0;
    const int code = qx_device_close_output_file(dev, pdev->fname, pdev->file);
    pdev->file = nullptr;
    return code;
}

// ---------------------------------------------------------------- output file

int qdev_prn_open_printer_seekable(qx_device *dev, bool binary, bool positionable)
{
    qx_device_printer *pdev = prn(dev);
    // An open file is kept, which lets prn_output_page call this before each page; the file is
    // then no longer counted as new. A later call with other binary or positionable values does
    // not reopen it.
    if (pdev->file != nullptr) {
        pdev->file_is_new = false;
        return 0;
    }
    int code = qx_device_open_output_file(dev, pdev->fname, binary, positionable, &pdev->file);
    if (code < 0) {
        pdev->file = nullptr;
        return code;
    }
    pdev->file_is_new = true;
    return 0;
}

int qdev_prn_open_printer(qx_device *dev, bool binary)
{
    return qdev_prn_open_printer_seekable(dev, binary, false);
}

// True for a name with a page number format, such as page%d.bin, and for any name when
// ReopenPerPage is set. A name that cannot be parsed counts as having no format, so ReopenPerPage
// alone decides.
bool qdev_prn_file_closes_after_page(const qx_device_printer *pdev)
{
    qm_parsed_file_name parsed;
    const char *fmt = nullptr;
    const int pcode = qx_parse_output_file_name(&parsed, &fmt, pdev->fname,
                                                (uint)std::strlen(pdev->fname), pdev->memory);
    return (pcode >= 0 && fmt != nullptr) || pdev->ReopenPerPage;
}

int qdev_prn_close_printer(qx_device *dev)
{
    qx_device_printer *pdev = prn(dev);
    if (pdev->file == nullptr)
        return 0;
    if (qdev_prn_file_closes_after_page(pdev)) {
        // A failed close loses output: it is reported, not taken for success.
        const int code = qx_device_close_output_file(dev, pdev->fname, pdev->file);
        pdev->file = nullptr;
        return code;
    }
    return 0;
}

bool qdev_prn_file_is_new(const qx_device_printer *pdev) { return pdev->file_is_new; }

// Falls back to the name as it was given when the plain one cannot be made, so messages have
// something to show. The result is a copy and does not depend on the local buffer.
std::string qdev_prn_file_name(const qx_device_printer *pdev)
{
    char name[QX_OUTPUT_FILE_NAME_SIZE];
    if (qx_device_output_file_plain_name(pdev, pdev->fname, name, sizeof name) < 0)
        return pdev->fname;
    return name;
}

// Warns once per file: the flag stays set while pages go on into the same file and is cleared when
// the file is new or closes after the page, so a later file can be warned about again.
void qdev_prn_warn_one_page_format(qx_device_printer *pdev, const char *format)
{
    if (pdev->file_is_new || qdev_prn_file_closes_after_page(pdev)) {
        pdev->one_page_warned = false;
        return;
    }
    if (pdev->one_page_warned)
        return;
    pdev->one_page_warned = true;
    errprintf(pdev->memory,
              "**** Warning: a %s file holds one page, but several pages go to %s; only the first "
              "can be read. Put %%d in the OutputFile name for a file per page.\n",
              format, qdev_prn_file_name(pdev).c_str());
}

// ---------------------------------------------------------------- pages

namespace {
// ferror is asked as well as fflush, because a write that failed earlier leaves the stream's error
// flag set even if the last flush has nothing left to write. A null file passes as success, which
// prn_output_page relies on after a failed reopen.
int flush_file(FILE *file)
{
    if (file == nullptr)
        return 0;
    if (std::fflush(file) != 0 || std::ferror(file))
        qm_return_error(qm_error_ioerror);
    return 0;
}
}  // namespace

// Prints all copies but the last in the loop, each one flushed and, for a file per page, closed
// and followed by a new file. The last is printed after the loop and left for the caller to flush
// and close. With 3 copies at PageCount 10 the count goes to 11 and 12, then back to 10 before the
// last print.
int qx_default_print_page_copies(qx_device_printer *pdev, FILE *file, int num_copies)
{
    int counted = 0;
    int code = 0;
    for (int i = 1; i < num_copies; ++i) {
        code = pdev->printer_procs.print_page(pdev, file);
        if (code < 0)
            break;
        const int errcode = flush_file(file);
        const int closecode = qdev_prn_close_printer(pdev);
        pdev->PageCount++;
        ++counted;
        code = errcode < 0 ? errcode : closecode;
        if (code < 0)
            break;
        code = qdev_prn_open_printer(pdev, true);
        if (code < 0)
            break;
        // The handle passed in may have been closed above, so the next copy has to go to the one
        // just opened.
        file = pdev->file;
    }
    // Every copy of the page carries the page's number when done.
    pdev->PageCount -= counted;
    if (code < 0)
        return code;
    return pdev->printer_procs.print_page(pdev, file);
}

// The count is ignored and one copy printed, for devices that express the number of copies in some
// other way than by repeating the page.
int qx_print_page_single_copy(qx_device_printer *pdev, FILE *file, int)
{
    return qx_default_print_page_copies(pdev, file, 1);
}

namespace {
// Opens the file, lets the device keep the page or prints it, flushes, closes, and finishes the
// page's band list. The first error in that order is returned, but the later steps still run. With
// no copies and flush set, the file is not touched at all. A result of 1 tells the caller that the
// page was kept.
int prn_output_page(qx_device *dev, int num_copies, int flush, bool positionable)
{
    qx_device_printer *pdev = prn(dev);
    int outcode = 0, errcode = 0, closecode = 0;
    bool kept = false;
    if (num_copies > 0 || !flush) {
        int code = qdev_prn_open_printer_seekable(dev, true, positionable);
        if (code < 0)
            return code;
        // Keeping the page is offered only when the caller does not want it flushed. Once it is
        // kept, flush is turned on, so the band list and the page count are finished as for a page
        // that went out.
        if (!flush && pdev->printer_procs.buffer_page(pdev, pdev->file, num_copies) >= 0) {
            kept = true;
            flush = true;
        } else if (num_copies > 0) {
            outcode = pdev->printer_procs.print_page_copies(pdev, pdev->file, num_copies);
        }
        // pdev->file is read again because print_page_copies may have closed and reopened it
        // between copies; it is null if the reopening failed.
        errcode = flush_file(pdev->file);
        if ((outcode < 0 || errcode < 0) && pdev->file != nullptr && std::ferror(pdev->file)) {
            // Saved first, since building the file name for the message may itself change errno.
            const int err = errno;
            errprintf(dev->memory, "**** Could not write the output file %s: %s.\n",
                      qdev_prn_file_name(pdev).c_str(), std::strerror(err));
        }
        // A page that failed or was refused leaves nothing of itself in a
        // file: the file keeps its complete pages, or is removed when it has
        // none.
        if ((outcode < 0 || errcode < 0) && !kept)
            qx_output_file_write_failed(pdev->file);
        else if (outcode >= 0 && !kept)
            qx_output_file_page_done(pdev->file);
        if (!kept)
            closecode = qdev_prn_close_printer(dev);
    }
    // Runs before the errors are returned, so that the band list is finished for a page that could
    // not be written too.
    const int endcode =
        qdev_prn_is_banded(pdev) ? qx_band_storage(dev->memory)->finish_page(dev, flush != 0) : 0;
    if (outcode < 0)
        return outcode;
    if (errcode < 0)
        return errcode;
    if (closecode < 0)
        return closecode;
    if (endcode < 0)
        return endcode;
    const int code = qx_finish_output_page(dev, num_copies, flush);
    return code < 0 ? code : kept ? 1 : 0;
}
}  // namespace

int qdev_prn_output_page(qx_device *dev, int num_copies, int flush)
{
    return prn_output_page(dev, num_copies, flush, false);
}

int qdev_prn_output_page_seekable(qx_device *dev, int num_copies, int flush)
{
    return prn_output_page(dev, num_copies, flush, true);
}

// ---------------------------------------------------------------- reading back

int qdev_prn_get_bits(qx_device_printer *pdev, int y, byte *buffer, byte **actual_data)
{
    const int code = pdev->procs.get_bits(pdev, y, buffer, actual_data);
    if (code < 0)
        return code;
    const std::uint64_t bits = (std::uint64_t)pdev->color_info.depth * (std::uint64_t)pdev->width;
    // The number of unused bits in the last byte. At depth 1 and width 13 it is 8 - 5 = 3, and the
    // mask 0xff << 3 = 0xf8 clears them in byte 1. A row that ends on a byte boundary gives 0 and
    // is skipped, since bits / 8 would then be the byte after the row.
    const int last_bits = (int)((8 - bits % 8) % 8);
    if (last_bits != 0) {
        // When get_bits returned a pointer, the data is there and not in buffer, and the masking
        // is done in place on that row.
        byte *line = actual_data != nullptr && *actual_data != nullptr ? *actual_data : buffer;
        line[bits / 8] &= (byte)(0xff << last_bits);
    }
    return 0;
}

// Returns the number of rows copied, which may be fewer than the buffer holds: with rows of 300
// bytes and a buffer of 1000 it is 3, but only 2 when y is 98 on a page of 100 rows. Starting at
// or below the bottom gives 0, not an error.
int qdev_prn_copy_scan_lines(qx_device_printer *pdev, int y, byte *buffer, uint buffer_size)
{
    const uint line_size = qx_device_raster(pdev, false);
    if (line_size == 0 || y < 0)
        return y < 0 ? qm_error_here(qm_error_rangecheck) : 0;
    const long count = std::min<long>(buffer_size / line_size, (long)pdev->height - y);
    for (long i = 0; i < count; ++i) {
        const int code =
            qdev_prn_get_bits(pdev, y + (int)i, buffer + (size_t)i * line_size, nullptr);
        if (code < 0)
            return code;
    }
    return (int)std::max(count, 0L);
}

// With actual_buffer the rows may be returned as a pointer into the page, so the caller must read
// from *actual_buffer and step by *actual_bytes_per_line, not assume its own buffer was filled.
// Without it the rows are copied to buffer at bytes_per_line.
int qdev_prn_get_lines(qx_device_printer *pdev, int y, int height, byte *buffer,
                       uint bytes_per_line, byte **actual_buffer, uint *actual_bytes_per_line,
                       const qx_render_plane_t *render_plane)
{
    if (y < 0 || height < 0 || (long)y + height > pdev->height)
        qm_return_error(qm_error_rangecheck);
    const qm_int_rect rect = {{0, y}, {pdev->width, y + height}};
    // A null render_plane, or one with a negative index, asks for whole pixels in data[0];
    // otherwise the single plane is passed and returned in data[plane], which is why the index
    // must stay below QX_GB_MAX_PLANES.
    const int plane = render_plane != nullptr ? render_plane->index : -1;
    if (plane >= QX_GB_MAX_PLANES)
        qm_return_error(qm_error_rangecheck);
    const qx_get_bits_options_t packing = plane >= 0 ? QX_GB_PACKING_PLANAR | QX_GB_SELECT_PLANES
                                                     : QX_GB_PACKING_CHUNKY;
    const qx_get_bits_options_t common = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE |
                                         QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | packing;
    // params is rebuilt for each try, as the device reports back through it and a refused request
    // may have left changed values there.
    auto request = [&](qx_get_bits_params &params, bool pointer) {
        params = qx_get_bits_params{};
        // A caller that takes no pointer must get the data in its buffer.
        params.options = common | (pointer ? QX_GB_RETURN_POINTER | QX_GB_RASTER_ANY
                                           : QX_GB_RETURN_COPY | QX_GB_RASTER_SPECIFIED);
        params.data[plane >= 0 ? plane : 0] = buffer;
        params.raster = bytes_per_line;
        return pdev->procs.get_bits_rectangle(pdev, &rect, &params, nullptr);
    };
    qx_get_bits_params params;
    int code = request(params, actual_buffer != nullptr);
    // A device may be unable to return a pointer for these options; the same rows are then asked
    // for as a copy into buffer.
    if (code < 0 && actual_buffer != nullptr)
        code = request(params, false);
    if (code < 0)
        return code;
    if (actual_buffer != nullptr)
        *actual_buffer = params.data[plane >= 0 ? plane : 0];
    if (actual_bytes_per_line != nullptr)
        *actual_bytes_per_line = params.raster;
    return 0;
}

// Counts the rows to print once the margins are taken off. At 300 pixels per inch with height
// 3300, no offset and a top margin of 18 points, top is 18 / 72 * 300 = 75 and 3225 rows remain.
// When y runs the other way yscale is -300, so a bottom margin of 36 points gives -150, which is
// added: 3150. The result can be negative if the margins exceed the page.
int qdev_prn_print_scan_lines(qx_device *dev)
{
    qm_matrix m;
    qm_deviceinitialmatrix(dev, &m);
    const double yscale = m.yy * 72.0;
    // Converting a double outside the integer's range is undefined, so the value is clamped first.
    // The first test is written in the negative so that a NaN, for which every ordering comparison
    // is false, also ends at INT_MIN.
    auto to_int = [](double v) -> long {
        if (!(v > -2147483648.0))
            return INT_MIN;
        if (v > 2147483647.0)
            return INT_MAX;
        return (long)v;
    };
    const long top = to_int(dev->HWMargins[3] / 72.0 * yscale);
    const long bottom = to_int(dev->HWMargins[1] / 72.0 * yscale);
    const long offset =
        dev->MarginsHWResolution[1] != 0
            ? to_int(std::floor(dev->Margins[1] / dev->MarginsHWResolution[1] * yscale))
            : 0;
    const long h = dev->height;
    const long lines = yscale >= 0 ? std::min(h, h + offset - top)
                                   : std::min(h, h - offset + bottom);
    return (int)std::clamp<long>(lines, INT_MIN, INT_MAX);
}

// Does for a block of rows what qdev_prn_get_bits does for one. At depth 4 and width 3 a row has
// 12 bits, so byte 1 of each row is masked with 0xf0. The byte index depends on width and depth
// alone; raster is just the distance between rows.
void qdev_prn_clear_trailing_bits(byte *data, uint raster, int height, const qx_device *dev)
{
    const std::uint64_t bits = (std::uint64_t)dev->color_info.depth * (std::uint64_t)dev->width;
    const int last_bits = (int)((8 - bits % 8) % 8);
    if (last_bits == 0 || data == nullptr)
        return;
    const byte mask = (byte)(0xff << last_bits);
    for (int y = 0; y < height; ++y)
        data[(size_t)y * raster + bits / 8] &= mask;
}

// Widens the request to whole entries and returns how many rows the answer covers from
// *range_start. With 16 rows per entry, y 20 and height 30, start is 20 / 16 = 1 and end is (50 +
// 15) / 16 = 4, so entries 1 to 3 are joined: range_start is 16 and 48 is returned, or less where
// the page ends sooner. Bad ranges give -1.
int qx_page_info_colors_used(qx_device *dev, const qx_page_info *page_info, int y, int height,
                             qx_colors_used_t *colors_used, int *range_start)
{
    if (y < 0 || height < 0 || (long)y + height > dev->height)
        return -1;
    // One entry covers scan_lines_per_colors_used lines.
    const int lines = page_info->scan_lines_per_colors_used;
    if (lines <= 0)
        return -1;
    const long start = y / lines;
    const long end =
        std::min<long>(((long)y + height + lines - 1) / lines, QX_PAGE_INFO_NUM_COLORS_USED);
    colors_used->or_ = 0;
    colors_used->slow_rop = false;
    for (long i = start; i < end; ++i) {
        colors_used->or_ |= page_info->band_colors_used[i].or_;
        colors_used->slow_rop |= page_info->band_colors_used[i].slow_rop;
    }
    *range_start = (int)(start * lines);
    return (int)(std::min<long>(end * lines, dev->height) - start * lines);
}

// A banded page has recorded colours, computed at the first request. A full bitmap has no such
// record, so the answer is that any colour may occur on the whole page: at depth 24 the mask is (1
// << 24) - 1 = 0xffffff.
int qdev_prn_colors_used(qx_device *dev, int y, int height, qx_colors_used_t *colors_used,
                         int *range_start)
{
    qx_device_printer *pdev = prn(dev);
    if (qdev_prn_is_banded(pdev)) {
        qx_device_clist *cdev = (qx_device_clist *)dev;
        if (!cdev->page_info.colors_used_computed)
            qx_band_storage(dev->memory)->compute_colors_used(cdev);
        return qx_page_info_colors_used(dev, &cdev->page_info, y, height, colors_used, range_start);
    }
    *range_start = 0;
    const int depth = dev->color_info.depth;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for full depth.
    colors_used->or_ = depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
    colors_used->slow_rop = false;
    return dev->height;
}

// Component 0 takes the highest bits of a colour. With 4 components at depth 32 each plane is 8
// bits deep, index 0 has shift 24 and index 3 shift 0. A device with no components fails the range
// test for any index, so the division below cannot be by zero.
int qx_render_plane_init(qx_render_plane_t *render_plane, const qx_device *dev, int index)
{
    const int ncomp = dev->color_info.num_components;
    if (index < 0 || index >= ncomp)
        qm_return_error(qm_error_rangecheck);
    const int plane_depth = dev->color_info.depth / ncomp;
    render_plane->depth = plane_depth;
    render_plane->shift = plane_depth * (ncomp - 1 - index);
    render_plane->index = index;
    return 0;
}

// ---------------------------------------------------------------- buffer devices

int qdev_create_buf_device(qx_create_buf_device_proc create, qx_device **pbdev, qx_device *target,
                           int y, const qx_render_plane_t *render_plane, qm_memory_t *mem,
                           qx_colors_used_t *color_usage)
{
    // The device is retained only after a successful create. Calling the create procedure directly
    // gives a device without that reference, so callers should not mix the two.
    const int code = create(pbdev, target, y, render_plane, mem, color_usage);
    if (code < 0)
        return code;
    qx_device_retain(*pbdev, true);
    return code;
}

// Measures with a temporary memory device of which only width and depth are filled in; no buffer
// is allocated. For a plane the depth is the plane's, so its bitmap is smaller than one of whole
// pixels. A bitmap too large to express gives an error, which makes qdev_prn_allocate choose
// bands.
int qx_default_size_buf_device(qx_device_buf_space_t *space, qx_device *target,
                               const qx_render_plane_t *render_plane, int height, bool)
{
    qx_device_memory mdev{};
    mdev.color_info.depth = (std::uint8_t)(render_plane != nullptr && render_plane->index >= 0
                                               ? render_plane->depth
                                               : target->color_info.depth);
    mdev.width = target->width;
    if (qdev_mem_bits_size(&mdev, target->width, height, &space->bits) < 0)
        qm_return_error(qm_error_VMerror);
    space->line_ptrs = qdev_mem_line_ptrs_size(&mdev, target->width, height);
    space->raster = qx_device_raster(&mdev, true);
    return 0;
}

// Works in one of two ways: with mem it allocates a memory device, without it the device already
// in *pbdev is used, which may be the target itself. If a plane is asked for, an extraction device
// is put in front, and that one is returned.
int qx_default_create_buf_device(qx_device **pbdev, qx_device *target, int y,
                                 const qx_render_plane_t *render_plane, qm_memory_t *mem,
                                 qx_colors_used_t *color_usage)
{
    const int plane_index = render_plane != nullptr ? render_plane->index : -1;
    const int depth = plane_index >= 0 ? render_plane->depth : target->color_info.depth;
    const qx_device_memory *mdproto = qdev_mem_device_for_bits(depth);
    if (mdproto == nullptr)
        qm_return_error(qm_error_rangecheck);
    qx_device_memory *mdev;
    if (mem != nullptr) {
        mdev = (qx_device_memory *)qm_alloc_struct(mem, &st_device_memory, "create_buf_device");
        if (mdev == nullptr)
            qm_return_error(qm_error_VMerror);
    } else {
        mdev = (qx_device_memory *)*pbdev;
    }
    // Read before the procedures are replaced below: when the buffer is the target itself, the
    // printer's own get_initial_matrix would no longer be in place afterwards.
    qm_matrix initial;
    qm_deviceinitialmatrix(target, &initial);
    if ((qx_device *)mdev == target) {
        // The printer becomes its own page buffer; its page storage was
        // cleared, the bitmap belongs to the printer base.
        mdev->procs = mdproto->procs;
        mdev->static_procs = nullptr;
        check_device_separable(mdev);
        qx_device_fill_in_procs(mdev);
        mdev->foreign_bits = true;
        // The row pointers lie in the printer's block after the bitmap. Marked as foreign, they
        // are not freed by qx_default_setup_buf_device as if they were a table of its own.
        mdev->foreign_line_pointers = true;
        mdev->color24.key = mdev->color40.key = mdev->color48.key = mdev->color56.key =
            qx_no_color_index;
        mdev->paint_color = qx_no_color_index;
        if (depth == 1) {
            bool inverted = true;
            if (target->procs.map_rgb_color != nullptr) {
                const qx_color_value black[3] = {0, 0, 0};
                inverted = target->procs.map_rgb_color(target, black) != 0;
            }
            qdev_mem_mono_set_inverted(mdev, inverted);
        }
    } else {
        qm_make_mem_device(mdev, mdproto, mem != nullptr ? mem : target->memory,
                           color_usage == nullptr ? 1 : 0, target);
        mdev->is_for_band = true;
    }
    mdev->width = target->width;
    mdev->band_offset.y = y;
    mdev->initial_matrix = initial;
    qx_device *bdev = mdev;
    if (plane_index >= 0) {
        qm_memory_t *emem = mem != nullptr ? mem : target->memory;
        qx_device_plane_extract *edev = (qx_device_plane_extract *)qm_alloc_struct(
            emem, &st_device_plane_extract, "create_buf_device");
        if (edev == nullptr) {
            // Only a memory device allocated in this call is freed on failure; one that came in
            // through *pbdev still belongs to the caller.
            if (mem != nullptr)
                qm_free_object(mem, mdev, "create_buf_device");
            qm_return_error(qm_error_VMerror);
        }
        // The plane device has no rows yet, so it cannot be whitened here;
        // the buffer it is set up over later holds whatever was there (the
        // command list's data, or the last band rendered). Counted as marked,
        // white is drawn like any colour, and the page's erase whitens it.
        const int code = plane_device_init(edev, target, mdev, render_plane, false);
        if (code < 0) {
            qm_free_object(emem, edev, "create_buf_device");
            if (mem != nullptr)
                qm_free_object(mem, mdev, "create_buf_device");
            return code;
        }
        edev->any_marks = true;
        bdev = edev;
    }
    // A separate buffer for whole pixels takes the target's colour layout. The memory device
    // behind an extraction device keeps the depth of its plane, and the printer acting as its own
    // buffer already has the right values.
    if (bdev != target && bdev == mdev)
        bdev->color_info = target->color_info;
    *pbdev = bdev;
    return 0;
}

int qx_default_setup_buf_device(qx_device *bdev, byte *buffer, int bytes_per_line, byte **line_ptrs,
                                int y, int setup_height, int full_height)
{
    // The rows always belong to the memory device, so for a plane the one behind the extraction
    // device is set up; its height is copied to the front device at the end.
    qx_device_memory *mdev = qx_device_is_plane_extract(bdev)
                                 ? (qx_device_memory *)((qx_device_plane_extract *)bdev)->plane_dev
                                 : (qx_device_memory *)bdev;
    if (setup_height < 0 || full_height < setup_height || y < 0)
        qm_return_error(qm_error_rangecheck);
    int raster = bytes_per_line;
    // For planar storage a row covers one plane only and is padded to 32 bits: at depth 8 and
    // width 101 it is (808 + 31) / 32 * 4 = 104 bytes, whatever raster the caller passed.
    if ((qx_device *)mdev == bdev && mdev->num_planes > 0)
        raster = (int)(((std::uint64_t)mdev->planes[0].depth * (std::uint64_t)mdev->width + 31) /
                       32 * 4);
    if (line_ptrs == nullptr) {
        // A device set up again for another band may still own the table from the last time; it is
        // freed before a new one is made. Foreign tables are left to their owner.
        if (mdev->line_ptrs != nullptr && !mdev->foreign_line_pointers &&
            mdev->line_pointer_memory != nullptr)
            qm_free_object(mdev->line_pointer_memory, mdev->line_ptrs, "mem_close");
        mdev->line_ptrs = nullptr;
        const std::uint64_t n = mdev->num_planes > 0
                                    ? (std::uint64_t)full_height * (std::uint64_t)mdev->num_planes
                                    : (std::uint64_t)setup_height;
        if (n * sizeof(byte *) > 0xffffffffull)
            qm_return_error(qm_error_VMerror);
        // At least one entry is requested, so that a null result means lack of memory even for a
        // band without rows.
        line_ptrs = (byte **)qm_alloc_byte_array(mdev->memory, (uint)std::max<std::uint64_t>(n, 1),
                                                 (uint)sizeof(byte *), "setup_buf_device");
        if (line_ptrs == nullptr)
            qm_return_error(qm_error_VMerror);
        mdev->line_pointer_memory = mdev->memory;
        mdev->foreign_line_pointers = false;
    }
    // The row pointers are set with the full height in the device, matching the planar table size
    // above, which counts full_height rows for each plane. Afterwards both devices are limited to
    // the rows really set up, so drawing stays inside them.
    mdev->height = full_height;
    // The first row set up is row y of the buffer: with a raster of 104 and y 10 the pointers
    // begin 1040 bytes in. The product is formed as ptrdiff_t so that it does not overflow an int
    // in a large buffer.
    const int code = qdev_mem_set_line_ptrs(mdev, buffer + (std::ptrdiff_t)raster * y, raster,
                                            line_ptrs, setup_height);
    mdev->height = setup_height;
    bdev->height = setup_height;
    return code;
}

// Takes a device made with an allocator, not a printer serving as its own page buffer, since the
// memory device itself is freed at the end.
void qx_default_destroy_buf_device(qx_device *bdev)
{
    qx_device *mdev = bdev;
    if (qx_device_is_plane_extract(bdev)) {
        // Fetched before the extraction device is freed, because the pointer is stored in it.
        mdev = ((qx_device_plane_extract *)bdev)->plane_dev;
        qm_free_object(bdev->memory, bdev, "destroy_buf_device");
    }
    mdev->procs.close_device(mdev);
    mdev->is_open = false;
    qm_free_object(mdev->memory, mdev, "destroy_buf_device");
}

// ---------------------------------------------------------------- parameters

int qdev_prn_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_printer *pdev = prn(dev);
    int code = qx_default_get_params(dev, plist);
    if (code < 0)
        return code;
    const qdev_prn_space_params &sp = pdev->space_params;
    // Values and int_keys are matched by position and the loop runs to 6, so an added parameter
    // has to go into both arrays and the bound.
    const int ints[] = {
        sp.MaxBitmap,       sp.BufferSpace,          sp.band.BandWidth,
        sp.band.BandHeight, sp.band.BandBufferSpace, pdev->num_render_threads_requested};
    const char *const int_keys[] = {"MaxBitmap",  "BufferSpace",     "BandWidth",
                                    "BandHeight", "BandBufferSpace", "NumRenderingThreads"};
    for (int i = 0; i < 6; ++i)
        if ((code = param_write_int(plist, int_keys[i], &ints[i])) < 0)
            return code;
    if ((code = param_write_bool(plist, "OpenOutputFile", &pdev->OpenOutputFile)) < 0 ||
        (code = param_write_bool(plist, "ReopenPerPage", &pdev->ReopenPerPage)) < 0 ||
        (code = param_write_bool(plist, "PageUsesTransparency", &pdev->page_uses_transparency)) < 0)
        return code;
    // Duplex_set has three states: above 0 the value is reported, at 0 a null is written for not
    // chosen, and below 0 the key is left out altogether.
    if (pdev->Duplex_set > 0)
        code = param_write_bool(plist, "Duplex", &pdev->Duplex);
    else if (pdev->Duplex_set == 0)
        code = param_write_null(plist, "Duplex");
    if (code < 0)
        return code;
    qm_param_string ofns;
    param_string_from_transient_string(&ofns, pdev->fname);
    return param_write_string(plist, "OutputFile", &ofns);
}

// Reads everything into locals first and leaves the device alone until all keys have been checked.
// Then the base parameters, the printer's own fields, the page storage and finally the output file
// are changed, in that order. A bad key therefore leaves the device as it was, while a failure in
// a later step can come after some fields have changed.
int qdev_prn_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_printer *pdev = prn(dev);
    int ecode = 0, code;
    // Keeps the first error and lets reading go on, so that each bad key is signalled on the list
    // and not just the first.
    auto record = [&ecode](int c) {
        if (c < 0 && ecode == 0)
            ecode = c;
    };
    auto signal = [plist](const char *key, int c) { return param_signal_error(plist, key, c); };

    bool oof = pdev->OpenOutputFile, rpp = pdev->ReopenPerPage, put = pdev->page_uses_transparency;
    const struct {
        const char *key;
        bool *value;
    } bools[] = {{"OpenOutputFile", &oof}, {"ReopenPerPage", &rpp}, {"PageUsesTransparency", &put}};
    for (const auto &b : bools)
        if ((code = param_read_bool(plist, b.key, b.value)) < 0)
            record(signal(b.key, code));

    bool duplex = pdev->Duplex;
    int duplex_set = pdev->Duplex_set;
    // A negative state means the device does not offer Duplex, and the key is not even read.
    // Otherwise a boolean sets it, a null returns it to not chosen, and anything else is an error.
    if (pdev->Duplex_set >= 0) {
        code = param_read_bool(plist, "Duplex", &duplex);
        if (code == 0) {
            duplex_set = 1;
        } else if (code < 0) {
            if (param_read_null(plist, "Duplex") == 0)
                duplex_set = 0;
            else
                record(signal("Duplex", code));
        }
    }

    qdev_prn_space_params sp = pdev->space_params;
    const bool read_only = sp.params_are_read_only != 0;
    const struct {
        const char *key;
        std::int32_t *value;
        std::int32_t minimum;
    } longs[] = {{"MaxBitmap", &sp.MaxBitmap, QX_PRN_MIN_BUFFER_SPACE},
                 {"BufferSpace", &sp.BufferSpace, QX_PRN_MIN_BUFFER_SPACE},
                 {"BandWidth", &sp.band.BandWidth, 0},
                 {"BandHeight", &sp.band.BandHeight, 0},
                 {"BandBufferSpace", &sp.band.BandBufferSpace, 0}};
    for (const auto &l : longs) {
        int v = *l.value;
        code = param_read_int(plist, l.key, &v);
        if (code == 0) {
            // Read-only parameters may still be sent with their present values, so a list obtained
            // from get_params can be put back unchanged. Otherwise the value is checked against
            // its minimum.
            if (read_only ? v != *l.value : v < l.minimum)
                record(signal(l.key, qm_error_here(qm_error_rangecheck)));
            else
                *l.value = v;
        } else if (code < 0) {
            record(signal(l.key, code));
        }
    }

    qm_param_string ofs{};
    bool have_ofs = false;
    code = param_read_string(plist, "OutputFile", &ofs);
    if (code == 0) {
        const size_t cur = std::strlen(pdev->fname);
        // Compared before the lock is looked at, so repeating the present name is accepted on a
        // locked device. The length is compared first because the string in the list carries its
        // own size and need not end in a zero byte.
        const bool same = ofs.size == cur &&
                          (cur == 0 || std::memcmp(ofs.data, pdev->fname, cur) == 0);
        if (!same && qx_device_names_locked(dev)) {
            record(qx_device_refuse_locked(plist, "OutputFile"));
        } else if (ofs.size >= (uint)QX_OUTPUT_FILE_NAME_SIZE) {
            // A name of exactly QX_OUTPUT_FILE_NAME_SIZE bytes is refused too, since the
            // terminating zero written below needs one more.
            record(signal("OutputFile", qm_error_here(qm_error_limitcheck)));
        } else {
            qm_parsed_file_name parsed;
            const char *fmt = nullptr;
            code = qx_parse_output_file_name(&parsed, &fmt, (const char *)ofs.data, ofs.size,
                                             dev->memory);
            if (code < 0)
                record(signal("OutputFile", code));
            else
                have_ofs = true;
        }
    } else if (code < 0) {
        record(signal("OutputFile", code));
    }

    // The dictionaries are opened and closed without being looked into; only a value of the wrong
    // type is reported.
    for (const char *key : {"InputAttributes", "OutputAttributes"}) {
        qm_param_dict dict;
        code = param_begin_read_collection(plist, key, &dict, qm_param_collection_dict_any);
        if (code == 0)
            param_end_read_collection(plist, key, &dict);
        else if (code < 0)
            record(signal(key, code));
    }

    int nthreads = pdev->num_render_threads_requested;
    if ((code = param_read_int(plist, "NumRenderingThreads", &nthreads)) < 0)
        record(signal("NumRenderingThreads", code));

    if (ecode < 0)
        return ecode;

    // The geometry of an open printer changes by reallocation, not by closing.
    const int old_width = dev->width, old_height = dev->height;
    const float old_media[2] = {dev->MediaSize[0], dev->MediaSize[1]};
    const bool is_open = dev->is_open;
    dev->is_open = false;
    code = qx_default_put_params(dev, plist);
    // Restored before the result is tested, so that an error from the base parameters does not
    // leave an open printer marked as closed.
    dev->is_open = is_open;
    if (code < 0)
        return code;

    const qdev_prn_space_params old_space = pdev->space_params;
    const bool old_put = pdev->page_uses_transparency;
    pdev->OpenOutputFile = oof;
    pdev->ReopenPerPage = rpp;
    pdev->page_uses_transparency = put;
    pdev->Duplex = duplex;
    pdev->Duplex_set = duplex_set;
    pdev->space_params = sp;
    pdev->num_render_threads_requested = nthreads;

    code = qdev_prn_maybe_realloc_memory(pdev, &old_space, old_width, old_height, old_put);
    if (code < 0) {
        // The page went back to its old size: so does the media.
        if (dev->width == old_width && dev->height == old_height) {
            dev->MediaSize[0] = old_media[0];
            dev->MediaSize[1] = old_media[1];
        }
        return code;
    }

    if (have_ofs && !(ofs.size == std::strlen(pdev->fname) &&
                      (ofs.size == 0 || std::memcmp(ofs.data, pdev->fname, ofs.size) == 0))) {
        int closecode = 0;
        if (pdev->file != nullptr) {
            // The old file is closed under its old name, so this must come before fname is
            // overwritten. The new name is stored even when the close fails, and the failure is
            // reported after that.
            closecode = qx_device_close_output_file(dev, pdev->fname, pdev->file);
            pdev->file = nullptr;
        }
        if (ofs.size != 0)
            std::memcpy(pdev->fname, ofs.data, ofs.size);
        pdev->fname[ofs.size] = 0;
        if (closecode < 0)
            return closecode;
    }
    // Opens the file under the new name, or under the old one if OpenOutputFile has just been
    // turned on. If a file is still open, the call keeps it.
    if (dev->is_open && pdev->OpenOutputFile)
        return qdev_prn_open_printer(dev, true);
    return 0;
}
