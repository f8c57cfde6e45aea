// The command-list device as a writer: the band geometry laid out in the
// printer's buffer (tile cache, band states, command buffer), the band files,
// the page's start, end and finish, the per-band colour usage, the page's
// ICC profile table, the transparency cropping stack, low-memory recovery
// and the raw band-file access used to copy a pattern's command list.
#include "clist/clist_device.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "base/param_list_c.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "clist/clist_threads.h"
#include "clist/clist_writer.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "device/default_draw.h"
#include "font/char_cache.h"

namespace {

// The smallest command buffer that must remain after the band states: it
// holds the largest command that is never split, a transfer map (515
// bytes), with a run header and its alignment. Bigger bitmaps, image data
// and halftones are cut to what the buffer holds.
constexpr std::uint64_t min_command_buffer = 600;

const clist_io_procs *io(const qx_device_clist *cdev) { return cdev->page_info.io_procs; }

// The bytes of the buffer device for a band of rows lines, or 0 when it
// cannot be sized.
std::uint64_t band_size(qx_device_clist *cdev, qx_device *target, int rows)
{
    // The zero return doubles as the failure value, so callers in init_geometry test for 0 before
    // they compare sizes. A device without a sizing procedure and one whose procedure fails look
    // the same to them.
    qx_device_buf_space_t space{};
    if (cdev->buf_procs.size_buf_device == nullptr ||
        cdev->buf_procs.size_buf_device(&space, target, nullptr, rows, true) < 0)
        return 0;
    std::uint64_t size = (std::uint64_t)space.bits + space.line_ptrs;
    // A page with transparency needs 15 more bytes for each pixel of the band: at a width of 1000,
    // 100 lines add 1,500,000 bytes. The product is taken in 64 bits so that a wide target with
    // many lines cannot wrap, and a zero width counts as one pixel.
    if (cdev->page_uses_transparency)
        size += 15ull * (std::uint64_t)std::max(1, target->width) * (std::uint64_t)rows;
    return size;
}

// Whether the target renders its colours without halftoning.
bool target_is_contone(const qx_device *target)
{
    // A one-component device is judged by its gray levels, unless its gray_index is 255; the
    // others are judged by max_color. A maximum of 1 gives false and 255 gives true, which makes
    // init_geometry choose a smaller tile cache.
    const qx_device_color_info &ci = target->color_info;
    const std::uint32_t max_value = ci.num_components == 1 && ci.gray_index != 255 ? ci.max_gray
                                                                                   : ci.max_color;
    return max_value > 30;
}

// The hash table and the bits chunk of a tile cache of size bytes at data.
int init_tile_cache(qx_clist_writer *writer, byte *data, uint size, const float hwres[2])
{
    // The number of hash slots is guessed from the resolution. At 600 by 600 the average comes to
    // 434 bytes, so with the 24 added a cache of 1,000,000 bytes starts from 2183 slots.
    const uint avg_char_size = (uint)(hwres[0] * hwres[1] * 0.0012056327160493826);
    uint hc = size / (avg_char_size + 24);
    // The shifts 1, 2, 4, 8 and 16 smear the highest set bit into the ones below it, so 2183
    // becomes 4095. The value serves as a bit mask for the hash, which needs this form.
    for (int shift = 1; shift < 32; shift <<= 1)  // up to the next 2^k - 1
        hc |= hc >> shift;
    // Both limits are themselves of the form 2^k - 1, so clamping keeps the value usable as a
    // mask.
    hc = std::clamp<uint>(hc, 255, 4095);
    // The table must leave part of the cache for the bitmaps. Halving keeps the mask form: with
    // 1000 bytes, 255 would need a table of 1024 bytes, so 127 is taken with 512. A cache too
    // small for even four slots is refused.
    while ((std::uint64_t)4 * (hc + 1) >= size) {
        hc >>= 1;
        if (hc < 3)
            qm_return_error(qm_error_rangecheck);
    }
    const uint table_size = 4 * (hc + 1);
    writer->tile_chunk = data;
    writer->tile_table = (uint *)data;
    writer->tile_hash_mask = hc;
    // The cache is held to about three quarters of its slots, so the hash table never fills up: a
    // mask of 255 allows 192 tiles in 256 slots.
    writer->tile_max_count = hc - (hc >> 2);
    // The chunk is the same memory as the table, starting just behind it. Both belong to the
    // device's buffer and are not freed on their own.
    qx_bits_cache_chunk_init(&writer->chunk, data + table_size, size - table_size);
    qx_bits_cache_init(&writer->bits, &writer->chunk);
    return 0;
}

// Lays the bands out in the buffer: tile cache, band height and count, band
// states and command buffer.
int init_geometry(qx_device_clist *cdev, qx_clist_writer *writer)
{
    // Without a target the device stands in for it, so the dimensions are always read from a real
    // device.
    qx_device *target = cdev->target != nullptr ? cdev->target : cdev;
    if (cdev->data == nullptr || target->height <= 0)
        qm_return_error(qm_error_rangecheck);
    const std::uint64_t size = cdev->data_size;
    const int band_width = std::max(target->width, cdev->band_params.BandWidth);
    // Band space is what a band's rendering and the tile cache share. It may be set smaller than
    // the buffer, but a larger value is refused because the bands must fit into the memory that is
    // there.
    const std::uint64_t band_space = cdev->band_params.BandBufferSpace > 0
                                         ? (std::uint64_t)cdev->band_params.BandBufferSpace
                                         : size;
    if (band_space > size)
        qm_return_error(qm_error_rangecheck);
    writer->num_components = cdev->color_info.num_components;
    writer->polarity = cdev->color_info.polarity;
    writer->depth = cdev->color_info.depth;

    // A throw-away band buffer tells whether bands can take alpha bitmaps.
    if (cdev->buf_procs.create_buf_device != nullptr && cdev->bandlist_memory != nullptr) {
        qx_device *bdev = nullptr;
        const int code = cdev->buf_procs.create_buf_device(&bdev, target, 0, nullptr,
                                                           cdev->bandlist_memory, nullptr);
        if (code < 0)
            return code;
        // The test compares procedure pointers, so it recognises just the stock refusal. A device
        // that fails in its own copy_alpha still counts as able.
        if (bdev->procs.copy_alpha == qx_no_copy_alpha)
            cdev->disable_mask |= 0x40;
        cdev->buf_procs.destroy_buf_device(bdev);
    }

    std::uint64_t cache = 0;
    int band_height = cdev->band_params.BandHeight;
    if (cdev->is_pattern_clist) {
        // A pattern is recorded as a single band of its full height. No band buffer is set aside,
        // so half the buffer goes to tiles and the rest to the band state and commands.
        cache = size / 2;
        band_height = target->height;
    } else if (band_height > 0) {
        // With a fixed band height the cache gets what the band leaves over, up to half the
        // buffer. For a band space and buffer of 1,000,000 and a band of 700,000, the cache is
        // 300,000; a band that fills the space leaves no cache and is refused.
        const std::uint64_t need = band_size(cdev, target, band_height);
        if (need == 0 || need >= band_space)
            qm_return_error(qm_error_rangecheck);
        cache = std::min(band_space - need, size / 2);
    } else {
        // With a free band height the cache is chosen first: a fifth of the space, cut to a
        // multiple of 4. From 1,000,000 bytes that gives 200,000, or 150,000 for a contone target.
        cache = (band_space / 5) & ~3ull;
        if (target_is_contone(target))
            cache -= cache / 4;
        // The lower limit of 1024 bytes yields to the upper one of half the buffer, so a tiny
        // buffer still keeps room for band states and commands.
        cache = std::min(std::max<std::uint64_t>(cache, 1024), size / 2);
        if (cache >= band_space)
            qm_return_error(qm_error_rangecheck);
        const std::uint64_t room = band_space - cache;
        // The tallest band that fits into what the cache leaves.
        int lo = 0, hi = target->height;
        // Binary search that relies on the size growing with the number of lines. Height lo fits
        // (0 to begin with) and nothing above hi does. The middle is rounded up: with lo 9 and hi
        // 10 it tries 10, while rounding down would try 9 again and never end. A height that
        // cannot be sized counts as too tall.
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
    if (!cdev->is_pattern_clist) {
        // This checks the band against the final cache, whichever branch chose the two. The min
        // keeps the unsigned subtraction from wrapping to a huge number when the cache is larger
        // than the band space.
        const std::uint64_t need = band_size(cdev, target, band_height);
        if (need == 0 || need > band_space - std::min(cache, band_space))
            qm_return_error(qm_error_rangecheck);
    }
    int code = init_tile_cache(writer, cdev->data, (uint)cache, cdev->HWResolution);
    if (code < 0)
        return code;
    // Division rounded up: 1000 lines in bands of 300 make (1000 + 299) / 300 = 4 bands, the last
    // of them with 100 lines.
    const int nbands = (int)(((long)target->height + band_height - 1) / band_height);
    const std::uint64_t align = alignof(qx_clist_band_state);
    // The cache may end at any byte, while the band states are accessed as structures. With an
    // alignment of 8, a cache of 1001 bytes puts them at offset 1008.
    const std::uint64_t states_at = (cache + align - 1) & ~(align - 1);
    const std::uint64_t states_end = states_at +
                                     (std::uint64_t)nbands * sizeof(qx_clist_band_state);
    // The states and commands are measured against the whole buffer, not the band space. With many
    // low bands the states alone can use it up, and then the page cannot be recorded.
    if (states_end + min_command_buffer > size)
        qm_return_error(qm_error_rangecheck);
    cdev->page_info.tile_cache_size = (uint)cache;
    cdev->page_info.band_params = {cdev->page_uses_transparency, band_width, band_height,
                                   (std::int32_t)band_space};
    cdev->nbands = nbands;
    // The states and the command buffer point into cdev->data, as the tile cache does, so the
    // buffer must outlive the writer's use of them. A new layout invalidates what was stored
    // there, which is why clist_reset fills it afresh.
    writer->states = (qx_clist_band_state *)(cdev->data + states_at);
    writer->cbuf = cdev->data + states_end;
    writer->cend = cdev->data + size;
    return 0;
}

// Giving up the reserves is done file by file, since either may be closed. A margin of 0 asks for
// no early warning.
void set_memory_warning_margins_off(qx_device_clist *cdev)
{
    if (cdev->page_info.bfile != nullptr)
        io(cdev)->set_memory_warning(cdev->page_info.bfile, 0);
    if (cdev->page_info.cfile != nullptr)
        io(cdev)->set_memory_warning(cdev->page_info.cfile, 0);
}

// The reserves that let a shortage be seen early (only with a free-up procedure).
int set_memory_warning_margins(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (cdev->free_up_bandlist_memory == nullptr || cdev->page_info.bfile == nullptr)
        return 0;
    // The reserves grow with the band count: for 10 bands the block file keeps 12 records back,
    // and the command file a full command buffer plus 33 bytes. This leaves room to write out what
    // is still buffered once a shortage is reported.
    int code = io(cdev)->set_memory_warning(cdev->page_info.bfile,
                                            (cdev->nbands + 2) * (int)sizeof(cmd_block));
    if (code >= 0)
        code = io(cdev)->set_memory_warning(
            cdev->page_info.cfile, (int)(writer->cend - writer->cbuf) + 3 * cdev->nbands + 3);
    return code;
}

// Clearing both pointers makes a second call harmless, which the error paths use: clist_open
// closes again after clist_open_output_file has already done so.
void close_band_files(qx_device_clist *cdev)
{
    qx_page_info &pi = cdev->page_info;
    if (pi.cfile != nullptr)
        io(cdev)->fclose(pi.cfile, pi.cfname, true);
    if (pi.bfile != nullptr)
        io(cdev)->fclose(pi.bfile, pi.bfname, true);
    pi.cfile = pi.bfile = nullptr;
}

// The handles are cleared without closing anything, so a caller that has open files must close
// them first, as clist_VMerror_recover_flush does. With do_not_open_or_close_bandfiles set, the
// files and their page information are left as they stand.
int clist_open_output_file(qx_device_clist *cdev)
{
    if (cdev->do_not_open_or_close_bandfiles)
        return 0;
    qx_clist_writer *writer = clist_writer_of(cdev);
    qx_page_info &pi = cdev->page_info;
    pi.cfile = pi.bfile = nullptr;
    int code = clist_reset(cdev);
    if (code < 0)
        return code;
    // The names are emptied before the files are opened, so that no name of an earlier file is
    // handed to fopen. The usage figures are cleared with them because they describe the commands
    // of the old files.
    pi.cfname[0] = pi.bfname[0] = 0;
    pi.bfile_end_pos = 0;
    pi.scan_lines_per_colors_used = 0;
    std::memset(pi.band_colors_used, 0, sizeof pi.band_colors_used);
    pi.colors_used_computed = false;
    if (pi.io_procs == nullptr)
        code = qm_error_here(qm_error_ioerror);
    if (code >= 0)
        code = io(cdev)->fopen(pi.cfname, "w+", &pi.cfile, cdev->bandlist_memory,
                               cdev->bandlist_memory, true);
    if (code >= 0)
        code = io(cdev)->fopen(pi.bfname, "w+", &pi.bfile, cdev->bandlist_memory,
                               cdev->bandlist_memory, false);
    if (code >= 0)
        code = set_memory_warning_margins(cdev);
    // A failure at any step closes whichever file did open. The error becomes permanent, and not
    // retryable, because without both files nothing can be recorded.
    if (code < 0) {
        close_band_files(cdev);
        writer->permanent_error = code;
        writer->error_is_retryable = false;
    }
    return code < 0 ? code : 0;
}

// Records the target's parameters for all bands when the printer asks for it.
int clist_emit_page_header(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (!(cdev->disable_mask & 0x20))
        return 0;
    qm_memory_t *mem = cdev->bandlist_memory;
    qm_c_param_list *plist = qm_c_param_list_alloc(mem, "clist_emit_page_header");
    if (plist == nullptr)
        qm_return_error(qm_error_VMerror);
    // The list is used in two modes: the target writes its parameters into it, then it is switched
    // to reading so that cmd_put_params can take them out. Without the switch the recorded command
    // could not be built from it.
    qm_c_param_list_write(plist, mem);
    qx_device *target = cdev->target != nullptr ? cdev->target : cdev;
    int code = target->procs.get_params(target, plist);
    if (code >= 0) {
        qm_c_param_list_read(plist);
        // Retried while freeing band-list memory helps (a bounded number of times).
        for (int tries = 0;; ++tries) {
            // Recovery returns a negative code when it cannot help, which ends the loop at once.
            // Otherwise the command is tried again, at most nine times with eight recoveries
            // between them, so a shortage that keeps returning cannot loop forever.
            code = cmd_put_params(writer, plist);
            if (code >= 0 || tries == 8 || (code = clist_VMerror_recover(cdev, code)) < 0)
                break;
        }
    }
    qm_c_param_list_release(plist);
    qm_free_object(mem, plist, "clist_emit_page_header");
    // Success also clears an earlier permanent error. A page whose parameters could not be
    // recorded must not be drawn into, so a failure is kept for the calls that follow.
    writer->permanent_error = code < 0 ? code : 0;
    if (code < 0)
        writer->error_is_retryable = false;
    return code < 0 ? code : 0;
}

// Frees what hangs on the writer before the writer itself, since the pointers to it are lost with
// that block. It accepts a device without a writer, so closing twice does no harm.
void free_writer(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (writer == nullptr)
        return;
    if (writer->icc_table != nullptr)
        clist_icc_freetable(writer->icc_table, cdev->bandlist_memory);
    while (writer->cropping_stack != nullptr) {
        clist_writer_cropping_buffer *next = writer->cropping_stack->next;
        qm_free_object(cdev->bandlist_memory, writer->cropping_stack, "clist_close");
        writer->cropping_stack = next;
    }
    qm_free_object(cdev->bandlist_memory, writer, "clist_close(writer)");
    cdev->writer = nullptr;
    // This pointer may name the table just freed, because clist_icc_addentry stores the same table
    // in the writer and the device.
    cdev->icc_table = nullptr;
}

// ---- The procedure table ------------------------------------------------------

qm_ptr_type_t device_clist_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                     enum_ptr_t *pep, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    // The writer lives outside the collected memory and refers to nothing in it.
    return st_device_forward.enum_ptrs(mem, obj, size, index, pep, pstype, gcst);
}

void device_clist_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    st_device_forward.reloc_ptrs(obj, size, pstype, gcst);
}

// The command list has no page output of its own, so reaching this procedure is reported as a
// fatal error.
int clist_output_page(qx_device *, int, int) { qm_return_error(qm_error_Fatal); }

qx_device_procs make_clist_procs()
{
    // Value initialisation sets the entries not assigned below to null, so whoever fills in the
    // defaults can tell them from the ones recorded here.
    qx_device_procs p{};
    p.open_device = clist_open;
    p.output_page = clist_output_page;
    p.close_device = clist_close;
    p.get_band = clist_get_band;
    p.fill_rectangle = clist_fill_rectangle;
    p.copy_mono = clist_copy_mono;
    p.copy_color = clist_copy_color;
    p.copy_alpha = clist_copy_alpha;
    p.strip_tile_rectangle = clist_strip_tile_rectangle;
    p.strip_copy_rop = clist_strip_copy_rop;
    p.get_bits_rectangle = clist_get_bits_rectangle;
    p.fill_path = clist_fill_path;
    p.stroke_path = clist_stroke_path;
    p.fill_triangle = clist_fill_triangle;
    p.fill_parallelogram = clist_fill_parallelogram;
    p.fill_trapezoid = clist_fill_trapezoid;
    p.fill_linear_color_trapezoid = clist_fill_linear_color_trapezoid;
    p.fill_linear_color_triangle = clist_fill_linear_color_triangle;
    p.create_compositor = clist_create_compositor;
    p.begin_typed_image = clist_begin_typed_image;
    p.fill_mask = clist_fill_mask;
    return p;
}

const qm_memory_struct_type_t st_device_clist = {
    sizeof(qx_device_clist), "qx_device_clist",  nullptr, nullptr, device_clist_enum_ptrs,
    device_clist_reloc_ptrs, qx_device_finalize, nullptr};

const qx_device_procs qm_clist_device_procs = make_clist_procs();

// Besides freeing the array this takes the device out of reading, even when there was no array.
// Code that must act on is_reader has to test it before the call, as clist_finish_page does.
void qx_clist_reader_free_band_complexity_array(qx_device_clist *cdev)
{
    if (cdev->band_complexity_array != nullptr)
        qm_free_object(cdev->bandlist_memory, cdev->band_complexity_array,
                       "qx_clist_reader_free_band_complexity_array");
    cdev->band_complexity_array = nullptr;
    cdev->is_reader = false;
}

// The writer keeps its own copies of these values, otherwise taken when the geometry is laid out.
// A colour change between pages has to be carried over here. Without a writer there is nothing to
// update, and the next open reads the new values.
void clist_writer_color_changed(qx_device_clist *cdev)
{
    if (qx_clist_writer *writer = clist_writer_of(cdev)) {
        writer->num_components = cdev->color_info.num_components;
        writer->polarity = cdev->color_info.polarity;
        writer->depth = cdev->color_info.depth;
    }
}

int clist_icc_add_profile(qx_device_clist *cdev, qmicc_profile_t *prof)
{
    // Only a profile with its bytes can go into the band files.
    if (clist_writer_of(cdev) == nullptr || prof == nullptr || qmicc_prof(prof)->buffer == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The profile's hash identifies it in the table, so adding the same profile repeatedly stores
    // it once.
    std::uint64_t hash = 0;
    qmicc_get_cspace_hash(nullptr, qmicc_prof(prof), &hash);
    return clist_icc_addentry(cdev, (std::int64_t)hash, qmicc_prof(prof));
}

// The entries are matched to the structure's members by position. One that is inserted or moved
// must change in the same place in the structure, or callers reach the wrong procedure.
const qx_band_storage_procs clist_band_storage = {&st_device_clist,
                                                  &qm_clist_device_procs,
                                                  clist_init_io_procs,
                                                  clist_enable_multi_thread_render,
                                                  clist_finish_page,
                                                  clist_compute_colors_used,
                                                  qx_clist_reader_free_band_complexity_array,
                                                  clist_save_page,
                                                  clist_render_pages,
                                                  clist_release_saved_page,
                                                  clist_writer_color_changed,
                                                  clist_icc_add_profile,
                                                  clist_close_writer_and_init_reader,
                                                  clist_playback_file_bands,
                                                  clist_data_size,
                                                  clist_get_data,
                                                  clist_put_data,
                                                  clist_init_copied_reader,
                                                  clist_read_icctable,
                                                  clist_read_chunk,
                                                  clist_records_fill_path};

}  // namespace

// ---- Opening, resetting, closing ------------------------------------------------

void clist_init_io_procs(qx_device_clist *cdev, bool in_memory)
{
    const clist_io_procs *file = clist_io_procs_file(cdev->memory);
    // Memory storage is also the fallback when no file procedures are registered, so the in_memory
    // argument is a wish that can be overruled in one direction only.
    cdev->page_info.io_procs = in_memory || file == nullptr ? clist_io_procs_memory(cdev->memory)
                                                            : file;
}

// Puts the writer back to an empty page: a new layout, initial band states and no knowledge of
// what the bands have been sent. Anything remembered from the old page would make the writer leave
// out commands that the new one needs. The writer must already exist.
int clist_reset(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    int code = init_geometry(cdev, writer);
    if (code < 0) {
        writer->permanent_error = code;
        return code;
    }
    writer->permanent_error = 0;
    cdev->ymin = cdev->ymax = -1;
    cdev->yplane = -1;
    // The table lies in the raw buffer, whose old contents would otherwise be taken for tile
    // entries. It has one slot more than the mask's value, hence the added one.
    std::memset(writer->tile_table, 0, sizeof(uint) * (writer->tile_hash_mask + 1));
    writer->cnext = writer->cbuf;
    writer->ccl = nullptr;
    // An empty list for band ranges, with the range set to the whole page. Both limits are band
    // numbers, so the upper one is nbands - 1.
    writer->band_range_list = {nullptr, nullptr};
    writer->band_range_min = 0;
    writer->band_range_max = cdev->nbands - 1;
    for (int i = 0; i < cdev->nbands; ++i)
        writer->states[i] = cls_initial;
    // One bit for each band, rounded up to whole 4-byte words: 32 bands take 63 / 8 = 7, cut to 4
    // bytes, and 33 bands take 8.
    writer->tile_band_mask_size = (uint)(((cdev->nbands + 31) / 8) & ~3);
    writer->tile_depth = 0;
    // A minimum above the maximum denotes an empty range: no band knows a tile yet.
    writer->tile_known_min = cdev->nbands;
    writer->tile_known_max = -1;
    writer->imager_state = clist_imager_state_initial;
    std::memset(writer->dash_pattern, 0, sizeof writer->dash_pattern);
    writer->clip_path = nullptr;
    writer->clip_path_id = 0;
    writer->color_space = clist_color_space_t{};
    std::memset(writer->transfer_ids, 0, sizeof writer->transfer_ids);
    writer->black_generation_id = writer->undercolor_removal_id = writer->device_halftone_id = 0;
    writer->image_enum_id = 0;
    // Cropping starts at the full height. The limits are lines, not bands, and the upper one lies
    // just past the last line, so their difference is the number of lines.
    writer->cropping_min = writer->save_cropping_min = 0;
    writer->cropping_max = writer->save_cropping_max = cdev->height;
    // Groups left open on an abandoned page are dropped here, so that a later pop cannot bring
    // back a range of the old page.
    while (writer->cropping_stack != nullptr) {
        clist_writer_cropping_buffer *next = writer->cropping_stack->next;
        qm_free_object(cdev->bandlist_memory, writer->cropping_stack, "clist_reset");
        writer->cropping_stack = next;
    }
    writer->cropping_level = 0;
    writer->mask_id_count = writer->mask_id = writer->temp_mask_id = 0;
    writer->ins_count = 0;
    // The device's table is either the writer's own or one read back from the files. Only the
    // second kind is released here; the shared one is freed once, through the writer, in the next
    // step.
    if (cdev->icc_table != nullptr && cdev->icc_table != writer->icc_table)
        clist_release_reader_icc(cdev);
    if (writer->icc_table != nullptr)
        clist_icc_freetable(writer->icc_table, cdev->bandlist_memory);
    writer->icc_table = nullptr;
    cdev->icc_table = nullptr;
    // A link cache can remain when the table was the writer's or there was none. By now the table
    // pointer is null, so this call releases the cache alone.
    if (cdev->icc_cache_cl != nullptr)
        clist_release_reader_icc(cdev);
    return 0;
}

// Adds to clist_reset the fields that must survive a restart in the middle of a page.
// clist_VMerror_recover_flush calls clist_reset directly, so the nesting count and the handling of
// low-memory warnings stay as they were there, while a new page starts them afresh.
int clist_init(qx_device_clist *cdev)
{
    const int code = clist_reset(cdev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    writer->image_enum_id = 0;
    writer->error_is_retryable = false;
    writer->driver_call_nesting = 0;
    writer->ignore_lo_mem_warnings = false;
    return code;
}

int clist_open(qx_device *dev)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    // Memory outside the garbage collector is preferred, since the writer and its tables are not
    // traced by it. The device's own allocator is used when it has no such partner.
    if (cdev->bandlist_memory == nullptr)
        cdev->bandlist_memory = dev->memory->non_gc_memory != nullptr ? dev->memory->non_gc_memory
                                                                      : dev->memory;
    // An existing writer is used again, so opening a device twice does not lose the first block.
    if (cdev->writer == nullptr) {
        byte *w =
            qm_alloc_bytes(cdev->bandlist_memory, sizeof(qx_clist_writer), "clist_open(writer)");
        if (w == nullptr)
            qm_return_error(qm_error_VMerror);
        // The zeros matter: clist_reset looks at the cropping stack and the ICC table before it
        // sets them, and would try to free whatever an uncleared block held there.
        std::memset(w, 0, sizeof(qx_clist_writer));
        cdev->writer = w;
    }
    qx_clist_writer *writer = clist_writer_of(cdev);
    writer->dev = cdev;
    writer->permanent_error = 0;
    const bool save_is_open = dev->is_open;
    // The device counts as closed while it is being set up. The caller's value is put back on
    // success only; after a failure it stays false and the files and the writer are gone.
    dev->is_open = false;
    cdev->is_reader = false;
    int code = clist_init(cdev);
    if (code >= 0)
        code = clist_open_output_file(cdev);
    if (code >= 0)
        code = clist_emit_page_header(cdev);
    if (code < 0) {
        close_band_files(cdev);
        free_writer(cdev);
        return code;
    }
    dev->is_open = save_is_open;
    return 0;
}

int clist_close(qx_device *dev)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    if (cdev->do_not_open_or_close_bandfiles)
        return 0;
    // The render threads are stopped first, before the files and memory they may still be working
    // with go away.
    clist_teardown_render_threads(dev);
    // A pattern's command list owns its buffer. In the other case the buffer was lent to the
    // device and is left for its owner to free.
    if (cdev->is_pattern_clist && cdev->data != nullptr) {
        qm_free_object(cdev->bandlist_memory, cdev->data, "clist_close");
        cdev->data = nullptr;
    }
    qx_clist_reader_free_band_complexity_array(cdev);
    close_band_files(cdev);
    free_writer(cdev);
    return 0;
}

int clist_get_band(qx_device *dev, int y, int *band_start)
{
    const qx_device_clist *cdev = (const qx_device_clist *)dev;
    const int band_height = cdev->page_info.band_params.BandHeight;
    if (band_height <= 0) {
        *band_start = 0;
        return 0;
    }
    const int start = y < 0 ? 0 : std::min(y, dev->height) / band_height * band_height;
    *band_start = start;
    return std::min(band_height, dev->height - start);
}

// ---- Ending and finishing a page ------------------------------------------------

int clist_end_page(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    // Every band, even an empty one, ends with the end-of-page command.
    int code = cmd_write_buffer(writer, cmdop_end_page);
    // The profiles go out after the buffered commands of the bands, so their blocks do not mix
    // with them. The table is freed even if writing it failed, and both pointers are cleared
    // because they name the same memory.
    if (code >= 0 && writer->icc_table != nullptr) {
        code = clist_icc_writetable(cdev);
        clist_icc_freetable(writer->icc_table, cdev->bandlist_memory);
        writer->icc_table = nullptr;
        cdev->icc_table = nullptr;
    }
    if (code >= 0) {
        // A closing record that belongs to no band. A block's length is the distance to the next
        // record's position, as clist_read_icctable computes it, so without this one the last
        // block would have no end.
        cmd_block cb{};
        cb.band_min = cb.band_max = -1;
        cb.pos = cdev->page_info.cfile == nullptr ? 0 : io(cdev)->ftell(cdev->page_info.cfile);
        if (cdev->page_info.bfile == nullptr) {
            code = qm_error_here(qm_error_ioerror);
        } else {
            io(cdev)->fwrite_chars(&cb, sizeof cb, cdev->page_info.bfile);
            code = io(cdev)->ferror_code(cdev->page_info.bfile);
        }
        if (code >= 0) {
            clist_compute_colors_used(cdev);
            // The end is noted after the closing record, since reading the block file goes on to
            // this position and must include that record.
            cdev->page_info.bfile_end_pos = io(cdev)->ftell(cdev->page_info.bfile);
        }
    }
    // Done on failure as well, so that the reserves are not held back once the page's recording is
    // over.
    set_memory_warning_margins_off(cdev);
    // A page whose band files could not be written is lost: say so.
    return code < 0 ? code : 0;
}

int clist_compute_colors_used(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    const int nbands = cdev->nbands;
    // The bands are shared out over a fixed number of entries, rounding up. With one and a half
    // times as many bands as entries, each entry covers two bands, and the index below stays
    // inside the array.
    const int bands_per_entry =
        nbands > 0 ? (nbands + QX_PAGE_INFO_NUM_COLORS_USED - 1) / QX_PAGE_INFO_NUM_COLORS_USED : 1;
    cdev->page_info.scan_lines_per_colors_used = bands_per_entry *
                                                 cdev->page_info.band_params.BandHeight;
    std::memset(cdev->page_info.band_colors_used, 0, sizeof cdev->page_info.band_colors_used);
    for (int band = 0; writer != nullptr && band < nbands; ++band) {
        qx_colors_used_t &e = cdev->page_info.band_colors_used[band / bands_per_entry];
        // An entry covering several bands collects the colours of them all, so it may name colours
        // that one of the bands lacks but does not miss one that is used.
        e.or_ |= writer->states[band].colors_used.or_;
        e.slow_rop |= writer->states[band].colors_used.slow_rop;
    }
    cdev->page_info.colors_used_computed = true;
    return 0;
}

// Prepares the device for the next page. With flush the files start over; without it writing
// continues behind what they hold, so earlier pages stay readable. In both cases the writer's
// state is reset and the parameters are recorded again, because the new page cannot count on what
// the last one sent.
int clist_finish_page(qx_device *dev, bool flush)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    clist_teardown_render_threads(dev);
    // What the reader built is released before the reset, and the test comes first because freeing
    // the array clears is_reader.
    if (cdev->is_reader) {
        qx_clist_reader_free_band_complexity_array(cdev);
        clist_release_reader_icc(cdev);
    }
    qx_page_info &pi = cdev->page_info;
    if (flush) {
        if (pi.cfile != nullptr)
            io(cdev)->rewind(pi.cfile, true, pi.cfname);
        if (pi.bfile != nullptr)
            io(cdev)->rewind(pi.bfile, true, pi.bfname);
        pi.bfile_end_pos = 0;
        pi.scan_lines_per_colors_used = 0;
        std::memset(pi.band_colors_used, 0, sizeof pi.band_colors_used);
        pi.colors_used_computed = false;
    } else {
        // A seek relative to the end (2) undoes the moves that playing back the page made in the
        // files; otherwise new commands would overwrite recorded ones.
        if (pi.cfile != nullptr)
            io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname);
        if (pi.bfile != nullptr)
            io(cdev)->fseek(pi.bfile, 0, 2, pi.bfname);
    }
    int code = clist_init(cdev);
    if (code >= 0)
        code = set_memory_warning_margins(cdev);
    if (code >= 0)
        code = clist_emit_page_header(cdev);
    return code;
}

void clist_copy_band_complexity(qx_band_complexity_t *dst, const qx_band_complexity_t *src)
{
    // A null source means nothing is known of the band, which is passed on as zeros so that the
    // destination is never left unset.
    if (src != nullptr)
        *dst = *src;
    else
        *dst = qx_band_complexity_t{0, 0};
}

// ---- Low-memory recovery ----------------------------------------------------------

int clist_VMerror_recover(qx_device_clist *cdev, int old_error_code)
{
    // Tries to gain memory without giving up the page. Errors other than VMerror, or a state that
    // is not retryable, come back unchanged, so callers can pass on any failure and simply test
    // the sign of the result.
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (cdev->free_up_bandlist_memory == nullptr || !writer->error_is_retryable ||
        old_error_code != qm_error_VMerror)
        return old_error_code;
    // Each round asks for more memory and then tries to set the reserves again; getting them is
    // the proof that enough was freed. The result is the number of pages still waiting, which may
    // be 0. When none remains and the reserves still fail, there is nothing left to free.
    for (;;) {
        const int pages_remain = cdev->free_up_bandlist_memory(cdev, false);
        if (pages_remain < 0)
            return pages_remain;
        if (set_memory_warning_margins(cdev) >= 0)
            return pages_remain;
        if (pages_remain == 0)
            qm_return_error(qm_error_VMerror);
    }
}

int clist_VMerror_recover_flush(qx_device_clist *cdev, int old_error_code)
{
    // The stronger form of recovery, for when clist_VMerror_recover was not enough. After it
    // returns 0 the bands know nothing, so the caller has to record its current command from the
    // beginning. Unlike the other, it does not ask whether the error is retryable.
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (cdev->free_up_bandlist_memory == nullptr || old_error_code != qm_error_VMerror)
        return old_error_code;
    // The partial page recorded so far is rendered, then the page starts again.
    const int free_code = cdev->free_up_bandlist_memory(cdev, true);
    // The files are closed only after the partial page was rendered from them, and before
    // clist_open_output_file, which clears the handles without closing.
    close_band_files(cdev);
    int code = clist_reset(cdev);
    if (code >= 0)
        code = clist_open_output_file(cdev);
    if (code >= 0)
        code = clist_emit_page_header(cdev);
    if (code < 0) {
        writer->permanent_error = code;
        writer->error_is_retryable = false;
        return code;
    }
    // The device is ready for recording again even here, but if the partial page could not be
    // dealt with the shortage is still reported.
    return free_code < 0 ? qm_error_here(qm_error_VMerror) : 0;
}

// ---- ICC profile table --------------------------------------------------------------

int clist_icc_searchtable(qx_device_clist *cdev, std::int64_t hashcode)
{
    // A plain walk through the list, which stays short because clist_icc_addentry admits a hash
    // only once. A missing table counts as not found.
    const clist_icctable *t = clist_writer_of(cdev)->icc_table;
    for (const clist_icctable_entry *e = t != nullptr ? t->head : nullptr; e != nullptr;
         e = e->next)
        if (e->serial_data_hashcode == (std::uint64_t)hashcode)
            return 1;
    return 0;
}

int clist_icc_addentry(qx_device_clist *cdev, std::int64_t hashcode_in, qmicc_profile *icc_profile)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    qm_memory_t *mem = cdev->bandlist_memory;
    std::uint64_t hashcode = (std::uint64_t)hashcode_in;
    // A profile without a valid hash gets one computed from its bytes, which then replaces the
    // caller's value and is kept in the profile. Otherwise the caller's value is used as the key.
    if (!icc_profile->s.hash_is_valid) {
        qmicc_get_icc_buff_hash(icc_profile->buffer, &hashcode, (uint)icc_profile->s.buffer_size);
        icc_profile->s.hashcode = hashcode;
        icc_profile->s.hash_is_valid = true;
    }
    // For a profile already listed no reference is taken, so repeated calls do not pile up counts
    // that nobody would drop.
    if (clist_icc_searchtable(cdev, (std::int64_t)hashcode))
        return 0;
    // The entry is allocated before the table and linked last. If the table cannot be had, just
    // the entry needs freeing and the writer is unchanged.
    clist_icctable_entry *e = (clist_icctable_entry *)qm_alloc_bytes(
        mem, sizeof(clist_icctable_entry), "clist_icc_addentry");
    if (e == nullptr)
        return qm_throw_imp(__func__, __FILE__, __LINE__, 0, qm_error_unknownerror, "%s",
                            "insufficient memory to allocate entry in icc table");
    *e = {hashcode, -1, -1, nullptr, icc_profile};
    clist_icctable *t = writer->icc_table;
    if (t == nullptr) {
        t = (clist_icctable *)qm_alloc_bytes(mem, sizeof(clist_icctable), "clist_icc_addentry");
        if (t == nullptr) {
            qm_free_object(mem, e, "clist_icc_addentry");
            return qm_throw_imp(__func__, __FILE__, __LINE__, 0, qm_error_unknownerror, "%s",
                                "insufficient memory to allocate icc table");
        }
        *t = {0, nullptr, nullptr};
        writer->icc_table = t;
        cdev->icc_table = t;
    }
    // The entry holds a reference of its own, so the profile lives until the page's end even if
    // the caller drops it. clist_icc_writetable or clist_icc_freetable gives it back.
    qmicc_profile_reference(icc_profile, 1);
    if (t->final != nullptr)
        t->final->next = e;
    else
        t->head = e;
    t->final = e;
    ++t->tablesize;
    return 0;
}

int clist_icc_writetable(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    clist_icctable *t = writer->icc_table;
    if (t == nullptr)
        return 0;
    void *cfile = cdev->page_info.cfile;
    if (cfile == nullptr || cdev->page_info.bfile == nullptr)
        qm_return_error(qm_error_ioerror);
    // The profiles get a block record of their own, naming the band after
    // the last as the table's does, so that no band's reading takes them.
    cmd_block cb{};
    cb.band_min = cb.band_max = cdev->nbands;
    cb.pos = io(cdev)->ftell(cfile);
    io(cdev)->fwrite_chars(&cb, sizeof cb, cdev->page_info.bfile);
    for (clist_icctable_entry *e = t->head; e != nullptr; e = e->next) {
        qmicc_profile *prof = e->icc_profile;
        if (prof == nullptr)
            continue;
        qmicc_serial_t serial{};
        qmicc_profile_serialize(&serial, prof);
        // The position is taken before the serial form is written, since the reader seeks to it to
        // find the header and the profile's bytes directly behind.
        e->serial_data_pos = io(cdev)->ftell(cfile);
        io(cdev)->fwrite_chars(&serial, sizeof serial, cfile);
        if (prof->buffer != nullptr && prof->s.buffer_size > 0)
            io(cdev)->fwrite_chars(prof->buffer, (uint)prof->s.buffer_size, cfile);
        e->serial_data_size = (std::int64_t)sizeof serial + std::max(0, prof->s.buffer_size);
        // The bytes are in the file now, so the reference is returned. Clearing the pointer keeps
        // clist_icc_freetable from returning it a second time.
        qmicc_profile_reference(prof, -1);
        e->icc_profile = nullptr;
    }
    // The stored form is a 4-byte count and 20 bytes for each entry, so three profiles take 64
    // bytes. It is built after the profiles are written because only then are their positions
    // known.
    const uint size = 4 + 20 * (uint)t->tablesize;
    byte *image = qm_alloc_bytes(cdev->bandlist_memory, size, "clist_icc_writetable");
    if (image == nullptr)
        return qm_throw_imp(__func__, __FILE__, __LINE__, 0, qm_error_unknownerror, "%s",
                            "insufficient memory for icc table buffer");
    const std::int32_t count = t->tablesize;
    std::memcpy(image, &count, 4);
    byte *p = image + 4;
    for (const clist_icctable_entry *e = t->head; e != nullptr; e = e->next, p += 20) {
        const std::int32_t sz = (std::int32_t)e->serial_data_size;
        // Hash, position and size lie at offsets 0, 8 and 16 without padding. Entries start 4
        // bytes into the block, so they are copied bytewise instead of being stored through
        // pointers that might be misaligned. clist_read_icctable takes them apart by the same
        // offsets, and the two must change together.
        std::memcpy(p, &e->serial_data_hashcode, 8);
        std::memcpy(p + 8, &e->serial_data_pos, 8);
        std::memcpy(p + 16, &sz, 4);
    }
    const int code = cmd_write_icctable(writer, image, size);
    qm_free_object(cdev->bandlist_memory, image, "clist_icc_writetable");
    return code;
}

int clist_read_chunk(qx_device_clist *cdev, std::int64_t pos, int size, byte *buf)
{
    const qx_page_info &pi = cdev->page_info;
    if (pi.cfile == nullptr || io(cdev) == nullptr || size < 0 || pos < 0)
        qm_return_error(qm_error_ioerror);
    // The place in the file is remembered and restored even after a failed read, so a caller in
    // the middle of playing back commands goes on where it was. A short read counts as an error,
    // and buf may then be partly filled.
    const std::int64_t save = io(cdev)->ftell(pi.cfile);
    int code = 0;
    if (io(cdev)->fseek(pi.cfile, pos, 0, pi.cfname) < 0 ||
        io(cdev)->fread_chars(buf, (uint)size, pi.cfile) != size)
        code = qm_error_here(qm_error_ioerror);
    if (save >= 0)
        io(cdev)->fseek(pi.cfile, save, 0, pi.cfname);
    return code;
}

int clist_read_icctable(qx_device_clist *cdev)
{
    const qx_page_info &pi = cdev->page_info;
    // A table already present is kept, so repeated calls cost nothing. Missing files are not an
    // error: there is simply no table to read.
    if (cdev->icc_table != nullptr || pi.cfile == nullptr || pi.bfile == nullptr)
        return 0;
    if (io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname) < 0)
        qm_return_error(qm_error_ioerror);
    const std::int64_t cfile_size = io(cdev)->ftell(pi.cfile);
    if (io(cdev)->fseek(pi.bfile, 0, 0, pi.bfname) < 0)
        qm_return_error(qm_error_ioerror);
    // The table's record names the band after the last.
    std::int64_t pos = -1, len = 0;
    // The loop runs one record behind, because a block's length is known only from the record
    // after it. The -1 keeps the first pass from matching before a record has been read.
    cmd_block cur{};
    cur.band_min = -1;
    while (io(cdev)->ftell(pi.bfile) < pi.bfile_end_pos) {
        cmd_block next;
        if (io(cdev)->fread_chars(&next, sizeof next, pi.bfile) != (int)sizeof next)
            qm_return_error(qm_error_ioerror);
        // The profiles' own block matches too, but the table comes later and replaces it. With
        // records at 5000 (profiles), 9000 (table) and 9064 (closing), the first match gives 4000
        // bytes and the second 64, the size of a table with three entries.
        if (cur.band_min == cdev->nbands && cur.band_max == cdev->nbands) {
            pos = cur.pos;
            len = next.pos - cur.pos;
        }
        cur = next;
    }
    int code = 0;
    std::vector<byte> image;
    if (pos >= 0) {
        std::int32_t count = -1;
        // The block must hold at least the count, lie inside the command file and stay within 16
        // MiB, so a damaged record cannot ask for a huge buffer. Subtracting len from the file
        // size avoids a sum that could overflow.
        if (len < 4 || pos > cfile_size - len || len > (1 << 24))
            code = qm_error_here(qm_error_ioerror);
        if (code >= 0) {
            image.resize((std::size_t)len);
            if (io(cdev)->fseek(pi.cfile, pos, 0, pi.cfname) < 0 ||
                io(cdev)->fread_chars(image.data(), (uint)len, pi.cfile) != (int)len)
                code = qm_error_here(qm_error_ioerror);
        }
        if (code >= 0) {
            std::memcpy(&count, image.data(), 4);
            // The count has to agree exactly with the block's length, worked out in 64 bits. After
            // this the loop below cannot read past the image. A count of 0 is valid and leaves the
            // device without a table.
            if (count < 0 || (std::int64_t)count * 20 + 4 != len)
                code = qm_error_here(qm_error_ioerror);
        }
        clist_icctable *t = nullptr;
        if (code >= 0 && count > 0) {
            t = (clist_icctable *)qm_alloc_bytes(cdev->bandlist_memory, sizeof(clist_icctable),
                                                 "clist_read_icctable");
            if (t == nullptr)
                code = qm_error_here(qm_error_VMerror);
            else
                *t = {0, nullptr, nullptr};
        }
        for (std::int32_t i = 0; t != nullptr && code >= 0 && i < count; ++i) {
            const byte *q = image.data() + 4 + 20 * (std::size_t)i;
            clist_icctable_entry *e = (clist_icctable_entry *)qm_alloc_bytes(
                cdev->bandlist_memory, sizeof(clist_icctable_entry), "clist_read_icctable");
            if (e == nullptr) {
                code = qm_error_here(qm_error_VMerror);
                break;
            }
            std::int32_t size;
            *e = {0, 0, 0, nullptr, nullptr};
            std::memcpy(&e->serial_data_hashcode, q, 8);
            std::memcpy(&e->serial_data_pos, q + 8, 8);
            std::memcpy(&size, q + 16, 4);
            e->serial_data_size = size;
            (t->final != nullptr ? t->final->next : t->head) = e;
            // The entry is linked before its values are checked, so a bad one is freed with the
            // rest of the list when the whole table is given up.
            t->final = e;
            ++t->tablesize;
            // The profiles are read when a band needs them; each entry must
            // name a serial form and bytes within the command file.
            if (e->serial_data_pos < 0 || e->serial_data_size < (std::int64_t)QMICC_SERIAL_SIZE ||
                e->serial_data_pos > cfile_size - e->serial_data_size)
                code = qm_error_here(qm_error_ioerror);
        }
        if (code < 0) {
            clist_icc_freetable(t, cdev->bandlist_memory);
            t = nullptr;
        }
        cdev->icc_table = t;
        // The link cache serves the profiles of this table and is made only when there is one. It
        // stays if it already exists.
        if (t != nullptr && cdev->icc_cache_cl == nullptr) {
            cdev->icc_cache_cl = qmicc_cache_new(cdev->bandlist_memory);
            if (cdev->icc_cache_cl == nullptr)
                code = qm_error_here(qm_error_VMerror);
        }
    }
    // Writing goes on at the end of both files.
    io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname);
    io(cdev)->fseek(pi.bfile, 0, 2, pi.bfname);
    return code;
}

// Meant for a table the reader built. While the device shares the writer's table this would free
// it under the writer, which is why clist_reset compares the two pointers first. With both
// pointers null it does nothing.
void clist_release_reader_icc(qx_device_clist *cdev)
{
    clist_icc_freetable(static_cast<clist_icctable *>(cdev->icc_table), cdev->bandlist_memory);
    cdev->icc_table = nullptr;
    if (cdev->icc_cache_cl != nullptr)
        rc_decrement(static_cast<qmicc_link_cache *>(cdev->icc_cache_cl), "clist_finish_page");
    cdev->icc_cache_cl = nullptr;
}

void clist_icc_freetable(clist_icctable *icc_table, qm_memory_t *memory)
{
    if (icc_table == nullptr)
        return;
    for (clist_icctable_entry *e = icc_table->head; e != nullptr;) {
        clist_icctable_entry *next = e->next;
        // Entries that were written out, or read back and not yet loaded, hold no profile and so
        // have no reference to return.
        if (e->icc_profile != nullptr)
            qmicc_profile_reference(e->icc_profile, -1);
        qm_free_object(memory, e, "clist_icc_freetable");
        e = next;
    }
    qm_free_object(memory, icc_table, "clist_icc_freetable");
}

// ---- Cropping stack ---------------------------------------------------------------------

int clist_writer_push_no_cropping(qx_device_clist *cdev)
{
    // Saves the current range and mask ids without changing them, so that an opening which does
    // not crop still has a match for its pop. Each successful push needs exactly one pop.
    qx_clist_writer *writer = clist_writer_of(cdev);
    clist_writer_cropping_buffer *buf = (clist_writer_cropping_buffer *)qm_alloc_bytes(
        cdev->bandlist_memory, sizeof(clist_writer_cropping_buffer),
        "clist_writer_transparency_push");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    *buf = {writer->cropping_min, writer->cropping_max, writer->mask_id, writer->temp_mask_id,
            writer->cropping_stack};
    writer->cropping_stack = buf;
    ++writer->cropping_level;
    return 0;
}

int clist_writer_push_cropping(qx_device_clist *cdev, int ry, int rheight)
{
    // A push that cannot be kept is VMerror, as push-no-cropping: a later
    // pop would otherwise restore someone else's range.
    const int code = clist_writer_push_no_cropping(cdev);
    if (code < 0)
        return code;
    qx_clist_writer *writer = clist_writer_of(cdev);
    // The new range is the overlap with the current one, so nested groups can only narrow it.
    // Within 100 to 500, a push of 400 lines at 300 leaves 300 to 500. A push of 50 lines at 600
    // leaves 600 to 500, an empty range, for which clist_create_compositor records nothing unless
    // the command goes to all bands.
    writer->cropping_min = std::max(writer->cropping_min, ry);
    writer->cropping_max = (int)std::min<long>(writer->cropping_max, (long)ry + rheight);
    return 0;
}

int clist_writer_pop_cropping(qx_device_clist *cdev)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    clist_writer_cropping_buffer *buf = writer->cropping_stack;
    // More pops than pushes is an error in the sequence of groups, and the current range is left
    // as it is.
    if (buf == nullptr)
        qm_return_error(qm_error_unregistered);
    writer->cropping_min = buf->cropping_min;
    writer->cropping_max = buf->cropping_max;
    // The mask ids return together with the range, so drawing after a group is again tied to the
    // mask in force before it.
    writer->mask_id = buf->mask_id;
    writer->temp_mask_id = buf->temp_mask_id;
    writer->cropping_stack = buf->next;
    --writer->cropping_level;
    qm_free_object(cdev->bandlist_memory, buf, "clist_writer_transparency_pop");
    return 0;
}

int clist_writer_check_empty_cropping_stack(qx_device_clist *cdev)
{
    // Used to verify that pushes and pops balanced; it reports what is left but does not remove
    // it.
    if (clist_writer_of(cdev)->cropping_stack != nullptr)
        qm_return_error(qm_error_unregistered);
    return 0;
}

// ---- Raw band-file access -----------------------------------------------------------------

namespace {
// Zero selects the block file and any other value the command file, together with the name that
// the file procedures ask for when seeking.
void *select_file(const qx_device_clist *cdev, int select, const char **pname)
{
    *pname = select ? cdev->page_info.cfname : cdev->page_info.bfname;
    return select ? cdev->page_info.cfile : cdev->page_info.bfile;
}
}  // namespace

// Finds the size by seeking to the end and leaves the file there. That is the position
// clist_put_data expects when data is to be appended.
std::int64_t clist_data_size(const qx_device_clist *cdev, int select)
{
    const char *name;
    void *f = select_file(cdev, select, &name);
    if (f == nullptr || io(cdev)->fseek(f, 0, 2, name) < 0)
        qm_return_error(qm_error_unregistered);
    const std::int64_t pos = io(cdev)->ftell(f);
    if (pos < 0)
        qm_return_error(qm_error_unregistered);
    return pos;
}

int clist_get_data(const qx_device_clist *cdev, int select, std::int64_t offset, byte *buf,
                   int length)
{
    const char *name;
    void *f = select_file(cdev, select, &name);
    if (f == nullptr || length < 0 || io(cdev)->fseek(f, offset, 0, name) < 0)
        qm_return_error(qm_error_unregistered);
    // The result is the number of bytes read, which the caller must compare with length, since a
    // read near the end may be short. The file stays behind the last byte read.
    return io(cdev)->fread_chars(buf, (uint)length, f);
}

int clist_put_data(const qx_device_clist *cdev, int select, std::int64_t offset, const byte *buf,
                   int length)
{
    const char *name;
    void *f = select_file(cdev, select, &name);
    // Writing is sequential only: the offset is compared with the current position and not sought.
    // After 100 bytes written from 0 the next call must name offset 100; another value is refused,
    // so a copy can leave no gap and overwrite nothing.
    if (f == nullptr || length < 0 || io(cdev)->ftell(f) != offset)
        qm_return_error(qm_error_unregistered);
    return io(cdev)->fwrite_chars(buf, (uint)length, f);
}

int qm_clist_band_storage_init(qm_memory_t *mem)
{
    // Puts the table into the library context's band_storage member, so that devices reach the
    // command list through it and need not refer to this code directly.
    return qm_lib_register(mem, &qm_lib_ctx::band_storage, &clist_band_storage);
}
