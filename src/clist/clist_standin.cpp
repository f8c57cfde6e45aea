// STAND-IN(clist_playback_band): the command list's writer, band files and
// reader replace this file. Its open lays out the bands the way the real
// one sizes them (a tile cache, bands of the buffer device's size, one state
// per band and a minimum command buffer), so that a printer's search for a
// buffer size behaves as it will; it records and renders nothing.
#include "clist/clist_device.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/band_storage.h"

namespace {

// The smallest command buffer that must remain after the band states.
constexpr uint min_command_buffer = 162;

qm_ptr_type_t device_clist_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                     enum_ptr_t *pep, qm_memory_type_ptr_t pstype,
                                     gc_state_t *gcst) {
    return st_device_forward.enum_ptrs(mem, obj, size, index, pep, pstype, gcst);
}

void device_clist_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst) {
    st_device_forward.reloc_ptrs(obj, size, pstype, gcst);
}

// The bytes a band of `rows` rows needs in its buffer device, or 0 when it
// cannot be sized.
std::uint64_t band_size(qx_device_clist *cdev, qx_device *target, int rows) {
    qx_device_buf_space_t space{};
    if (cdev->buf_procs.size_buf_device == nullptr ||
        cdev->buf_procs.size_buf_device(&space, target, nullptr, rows, true) < 0)
        return 0;
    return (std::uint64_t)space.bits + space.line_ptrs;
}

int clist_standin_open(qx_device *dev) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_device *target = cdev->target != nullptr ? cdev->target : dev;
    cdev->page_info = qx_page_info{};
    if (cdev->data == nullptr || target->height <= 0)
        qm_return_error(qm_error_rangecheck);
    const std::uint64_t size = cdev->data_size;
    const std::uint64_t band_space = cdev->band_params.BandBufferSpace > 0
                                         ? (std::uint64_t)cdev->band_params.BandBufferSpace
                                         : size;
    if (band_space > size)
        qm_return_error(qm_error_rangecheck);
    std::uint64_t cache = 0;
    int band_height = cdev->band_params.BandHeight;
    if (band_height > 0) {
        const std::uint64_t need = band_size(cdev, target, band_height);
        if (need == 0 || need >= band_space)
            qm_return_error(qm_error_rangecheck);
        cache = std::min(band_space - need, size / 2);
    } else {
        cache = std::min(std::max<std::uint64_t>((band_space / 5) & ~3ull, 1024), size / 2);
        if (cache >= band_space)
            qm_return_error(qm_error_rangecheck);
        const std::uint64_t room = band_space - cache;
        // The tallest band that fits into what the cache leaves.
        int lo = 0, hi = target->height;
        while (lo < hi) {
            const int mid = lo + (hi - lo + 1) / 2;
            const std::uint64_t need = band_size(cdev, target, mid);
            if (need != 0 && need <= room)
                lo = mid;
            else
                hi = mid - 1;
        }
        band_height = lo;
        if (band_height == 0)
            qm_return_error(qm_error_rangecheck);
    }
    const int bands = (int)(((long)target->height + band_height - 1) / band_height);
    const std::uint64_t states_at = (cache + alignof(qx_colors_used_t) - 1) &
                                    ~(std::uint64_t)(alignof(qx_colors_used_t) - 1);
    const std::uint64_t states_end = states_at + (std::uint64_t)bands * sizeof(qx_colors_used_t);
    if (states_end + min_command_buffer > size)
        qm_return_error(qm_error_rangecheck);
    cdev->page_info.band_height = band_height;
    cdev->page_info.num_bands = bands;
    cdev->page_info.band_colors_used = (qx_colors_used_t *)(cdev->data + states_at);
    std::memset(cdev->page_info.band_colors_used, 0, (size_t)bands * sizeof(qx_colors_used_t));
    cdev->is_reader = false;
    return 0;
}

int clist_standin_close(qx_device *dev) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    cdev->page_info = qx_page_info{};
    return 0;
}

// Nothing is recorded, so nothing can be drawn or read back: a page that
// needs the command list (one above MaxBitmap) fails with limitcheck.
int clist_refuse_fill_rectangle(qx_device *, int, int, int, int, qx_color_index) {
    qm_return_error(qm_error_limitcheck);
}
int clist_refuse_copy_mono(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                           qx_color_index, qx_color_index) {
    qm_return_error(qm_error_limitcheck);
}
int clist_refuse_copy_color(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int,
                            int) {
    qm_return_error(qm_error_limitcheck);
}
int clist_refuse_copy_alpha(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                            qx_color_index, int) {
    qm_return_error(qm_error_limitcheck);
}
int clist_refuse_strip_tile_rectangle(qx_device *, const qx_strip_bitmap *, int, int, int, int,
                                      qx_color_index, qx_color_index, int, int) {
    qm_return_error(qm_error_limitcheck);
}
int clist_refuse_strip_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id,
                                const qx_color_index *, const qx_strip_bitmap *,
                                const qx_color_index *, int, int, int, int, int, int,
                                qm_logical_op_t) {
    qm_return_error(qm_error_limitcheck);
}
int clist_refuse_get_bits_rectangle(qx_device *, const qm_int_rect *, qx_get_bits_params *,
                                    qm_int_rect **) {
    qm_return_error(qm_error_limitcheck);
}

qx_device_procs make_clist_procs() {
    qx_device_procs p{};
    p.open_device = clist_standin_open;
    p.close_device = clist_standin_close;
    p.fill_rectangle = clist_refuse_fill_rectangle;
    p.copy_mono = clist_refuse_copy_mono;
    p.copy_color = clist_refuse_copy_color;
    p.copy_alpha = clist_refuse_copy_alpha;
    p.strip_tile_rectangle = clist_refuse_strip_tile_rectangle;
    p.strip_copy_rop = clist_refuse_strip_copy_rop;
    p.get_bits_rectangle = clist_refuse_get_bits_rectangle;
    return p;
}

const qm_memory_struct_type_t st_device_clist = {
    sizeof(qx_device_clist), "qx_device_clist", nullptr, nullptr, device_clist_enum_ptrs,
    device_clist_reloc_ptrs, qx_device_finalize, nullptr};

const qx_device_procs qm_clist_device_procs = make_clist_procs();

void clist_init_io_procs(qx_device_clist *cdev, bool in_memory) { cdev->io_in_memory = in_memory; }

int clist_enable_multi_thread_render(qx_device *dev) {
    ((qx_device_clist *)dev)->multi_thread_render = false;
    return 0;
}

int clist_finish_page(qx_device *dev, bool flush) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    if (flush) {
        cdev->page_info.colors_used_computed = false;
        if (cdev->page_info.band_colors_used != nullptr)
            std::memset(cdev->page_info.band_colors_used, 0,
                        (size_t)cdev->page_info.num_bands * sizeof(qx_colors_used_t));
    }
    return 0;
}

int clist_compute_colors_used(qx_device_clist *cdev) {
    // Nothing was recorded: every band may hold any colour.
    const int depth = cdev->color_info.depth;
    const qx_color_index all = depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
    for (int i = 0; i < cdev->page_info.num_bands; ++i)
        cdev->page_info.band_colors_used[i] = {all, true};
    cdev->page_info.colors_used_computed = true;
    return 0;
}

void qx_clist_reader_free_band_complexity_array(qx_device_clist *cdev) {
    cdev->band_complexity_array = nullptr;
    cdev->is_reader = false;
}

const qx_band_storage_procs clist_band_storage = {
    &st_device_clist,          &qm_clist_device_procs,     clist_init_io_procs,
    clist_enable_multi_thread_render, clist_finish_page,   clist_compute_colors_used,
    qx_clist_reader_free_band_complexity_array};

}  // namespace

int qm_clist_band_storage_init(qm_memory_t *mem) {
    return qm_lib_register(mem, &qm_lib_ctx::band_storage, &clist_band_storage);
}
