// Render threads of a banded page: each thread owns a clone of the printer
// that reads the same band files, renders the band the printer will ask for
// a few bands ahead (in page order or in reverse), and hands it over by
// exchanging its buffer with the main device's. The output is that of one
// thread: a band is rendered by the same playback whichever thread does it.
#include "clist/clist_threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_chunk.h"
#include "base/memory_locked.h"
#include "base/param_list_c.h"
#include "base/platform_threads.h"
#include "base/refcount.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "color/devicen_params.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "device/get_bits.h"
#include "device/prn_device.h"

// The threads of one page, hung off the main device while they exist.
struct qx_clist_render_pool {
    qx_clist_render_thread *threads;
    int count;                   // threads started
    int curr;                    // the thread expected to deliver the next band
    int direction;               // the look-ahead: +1 or -1
    byte *main_data;             // the main device's own buffer
    qm_memory_locked_t *locked;  // the lock over a base that is not thread-safe, or null
};

namespace {

const clist_io_procs *io(const qx_device_clist *cdev) { return cdev->page_info.io_procs; }
qx_device_printer *printer_of(qx_device_clist *cdev)
{
    return static_cast<qx_device_printer *>(static_cast<qx_device *>(cdev));
}
qx_device_clist *clist_of(qx_device *dev) { return (qx_device_clist *)dev; }

void do_nothing(void *) {}

// A writing list in front of another that leaves out null values: a null
// stands for a setting that is not set, which a clone keeps from its
// prototype (and which some put_params take only with a value).
struct skip_nulls_list : qm_param_list {
    qm_param_list *target;
};
qm_param_list *target_of(qm_param_list *plist)
{
    return static_cast<skip_nulls_list *>(plist)->target;
}
qm_param_list *target_of(const qm_param_list *plist)
{
    return static_cast<const skip_nulls_list *>(plist)->target;
}
const qm_param_list_procs skip_nulls_procs = {
    [](qm_param_list *p, qm_param_name key, qm_param_typed_value *v) {
        return v->type == qm_param_type_null
                   ? 0
                   : target_of(p)->procs->xfer_typed(target_of(p), key, v);
    },
    [](qm_param_list *p, qm_param_name key, qm_param_dict *d, int kind) {
        return target_of(p)->procs->begin_xfer_collection(target_of(p), key, d, kind);
    },
    [](qm_param_list *p, qm_param_name key, qm_param_dict *d) {
        return target_of(p)->procs->end_xfer_collection(target_of(p), key, d);
    },
    [](qm_param_list *p, qm_param_enumerator *e, qm_param_string *k) {
        return target_of(p)->procs->get_next_key(target_of(p), e, k);
    },
    [](qm_param_list *p, qm_param_name key) {
        return target_of(p)->procs->request(target_of(p), key);
    },
    [](const qm_param_list *p, qm_param_name key) {
        return target_of(p)->procs->requested(target_of(p), key);
    },
    [](qm_param_list *p, qm_param_name key) {
        return target_of(p)->procs->get_policy(target_of(p), key);
    },
    [](qm_param_list *p, qm_param_name key, int code) {
        return target_of(p)->procs->signal_error(target_of(p), key, code);
    },
    [](qm_param_list *p) { return target_of(p)->procs->commit(target_of(p)); },
};

// Renders the record's band into its clone: asking the clone for one pixel
// of the band's first line plays the whole band into the clone's buffer.
void clist_render_thread(void *arg)
{
    qx_clist_render_thread *t = static_cast<qx_clist_render_thread *>(arg);
    qx_device_clist *clone = clist_of(t->cdev);
    const int bh = clone->page_info.band_params.BandHeight;
    const int y = t->band * bh;
    std::vector<byte> line(qx_device_raster(clone, true) + 8);
    qx_get_bits_params params{};
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                     QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 |
                     QX_GB_RASTER_STANDARD;
    params.data[0] = line.data();
    const qm_int_rect rect = {{0, y}, {1, y + 1}};
    clone->ymin = clone->ymax = -1;
    clone->yplane = -1;
    const int code = clist_get_bits_rectangle(clone, &rect, &params, nullptr);
    t->status = code < 0 ? code : 1;
    qx_semaphore_signal(t->sema_group);
    qx_semaphore_signal(t->sema_this);
}

// Waits for a started thread and joins it; nothing for one not started.
void finish_thread(qx_clist_render_thread *t)
{
    if (t->thread == nullptr)
        return;
    qx_semaphore_wait(t->sema_this);
    qp_thread_finish(t->thread);
    t->thread = nullptr;
}

// Opens the main device's band files again for writing on after reading.
int reopen_main_files(qx_device_clist *cdev)
{
    qx_page_info &pi = cdev->page_info;
    if (pi.cfile != nullptr)
        return 0;
    int code = io(cdev)->fopen(pi.cfname, "a+b", &pi.cfile, cdev->bandlist_memory,
                               cdev->bandlist_memory, true);
    if (code >= 0)
        code = io(cdev)->fopen(pi.bfname, "a+b", &pi.bfile, cdev->bandlist_memory,
                               cdev->bandlist_memory, false);
    if (code >= 0)
        code = io(cdev)->fseek(pi.cfile, 0, 0, pi.cfname);
    if (code >= 0)
        code = io(cdev)->fseek(pi.bfile, 0, 0, pi.bfname);
    return code < 0 ? code : 0;
}

// Takes one thread's clone, semaphores and allocator down.
void free_thread(qx_device_clist *cdev, qx_clist_render_thread *t)
{
    finish_thread(t);
    qx_semaphore_free(t->sema_this);
    qx_semaphore_free(t->sema_group);
    t->sema_this = t->sema_group = nullptr;
    if (t->cdev != nullptr) {
        qx_device_clist *clone = clist_of(t->cdev);
        qx_page_info &pi = clone->page_info;
        if (pi.bfile != nullptr)
            io(clone)->fclose(pi.bfile, pi.bfname, false);
        if (pi.cfile != nullptr)
            io(clone)->fclose(pi.cfile, pi.cfname, false);
        pi.cfile = pi.bfile = nullptr;
        clone->do_not_open_or_close_bandfiles = true;
        if (clone->icc_cache_cl != nullptr)
            rc_decrement(static_cast<qmicc_link_cache *>(clone->icc_cache_cl),
                         "clist_teardown_render_threads");
        clone->icc_cache_cl = nullptr;
        clone->icc_table = nullptr;
        printer_of(cdev)->printer_procs.close_render_device(t->cdev);
        t->cdev->is_open = false;
        qx_device_retain(t->cdev, false);
        t->cdev = nullptr;
    }
    if (t->memory != nullptr)
        qm_memory_chunk_release(static_cast<qm_memory_chunk_t *>(t->memory));
    t->memory = nullptr;
}

// The prototype of the device's name in the device list, or null.
const qx_device *find_prototype(const char *name)
{
    for (int i = 0;; ++i) {
        const qx_device *proto = qm_getdevice(i);
        if (proto == nullptr)
            return nullptr;
        if (name != nullptr && std::strcmp(proto->dname, name) == 0)
            return proto;
    }
}

// Makes thread t's clone a reader of the main device's page over its own
// handles on the band files.
int open_clone(qx_device_clist *cdev, qx_clist_render_thread *t)
{
    int code = printer_of(cdev)->printer_procs.open_render_device(t);
    if (code < 0 || t->cdev == nullptr)
        return code < 0 ? code : qm_error_here(qm_error_unknownerror);
    qx_device_clist *clone = clist_of(t->cdev);
    // Transparency in CMYK and spots decodes with the main device's list.
    if ((code = devn_copy_pdf14_params(cdev, t->cdev)) < 0)
        return code;
    clone->trans_dev_icc_hash = cdev->trans_dev_icc_hash;
    // The bands must lie alike in both buffers for the exchange.
    if (clone->data_size != cdev->data_size ||
        clone->page_info.tile_cache_size != cdev->page_info.tile_cache_size ||
        std::memcmp(&clone->page_info.band_params, &cdev->page_info.band_params,
                    sizeof cdev->page_info.band_params) != 0)
        return qm_error_here(qm_error_rangecheck);
    qx_page_info &pi = clone->page_info;
    if (pi.cfile != nullptr)
        io(clone)->fclose(pi.cfile, pi.cfname, true);
    if (pi.bfile != nullptr)
        io(clone)->fclose(pi.bfile, pi.bfname, true);
    pi = cdev->page_info;  // the main device's names, geometry and band-file procedures
    pi.cfile = pi.bfile = nullptr;
    code = io(clone)->fopen(pi.cfname, "r", &pi.cfile, clone->bandlist_memory,
                            clone->bandlist_memory, true);
    if (code >= 0)
        code = io(clone)->fopen(pi.bfname, "r", &pi.bfile, clone->bandlist_memory,
                                clone->bandlist_memory, false);
    if (code < 0)
        return code;
    clone->is_reader = true;
    clone->ymin = clone->ymax = -1;
    clone->yplane = -1;
    clone->icc_table = cdev->icc_table;
    clone->icc_cache_cl = cdev->icc_cache_cl;
    if (clone->icc_cache_cl != nullptr)
        rc_increment(static_cast<qmicc_link_cache *>(clone->icc_cache_cl));
    t->sema_this = qx_semaphore_alloc(t->memory);
    t->sema_group = qx_semaphore_alloc(t->memory);
    if (t->sema_this == nullptr || t->sema_group == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

void free_pool(qx_device_clist *cdev, qx_clist_render_pool *pool)
{
    qm_memory_t *mem = cdev->bandlist_memory;
    if (pool->locked != nullptr) {
        qm_memory_locked_release(pool->locked);
        qm_free_object(mem, pool->locked, "clist_teardown_render_threads(locked allocator)");
    }
    qm_free_object(mem, pool->threads, "clist_teardown_render_threads");
    qm_free_object(mem, pool, "clist_teardown_render_threads");
}

// Opens a profile's transform data and hash now, which a link would
// otherwise do on first use.
void load_profile(qx_device *dev, qmicc_profile *p)
{
    if (p == nullptr || p->buffer == nullptr)
        return;
    std::uint64_t hash = 0;
    qmicc_get_cspace_hash(dev, p, &hash);
    if (p->profile_handle == nullptr)
        p->profile_handle = qmicc_get_profile_handle_buffer(p->memory, p->buffer, p->s.buffer_size);
}

// Every profile the bands may link is loaded on the main thread before the
// threads start, so that the clones read the page's ICC table and the
// device's profile without changing them.
void load_page_profiles(qx_device_clist *cdev)
{
    if (cdev->device_icc_profile != nullptr)
        load_profile(cdev, qmicc_prof(cdev->device_icc_profile));
    const clist_icctable *table = static_cast<const clist_icctable *>(cdev->icc_table);
    // The reader's table holds every profile of the page, read from the
    // command file when the device became a reader.
    for (const clist_icctable_entry *e = table != nullptr ? table->head : nullptr; e != nullptr;
         e = e->next)
        load_profile(cdev, e->icc_profile);
}

// Starts the threads at the band of line y, or leaves the device without
// threads (the message says why) so that it reads on the calling thread.
void setup_render_threads(qx_device_clist *cdev, int y)
{
    qx_device_printer *pdev = printer_of(cdev);
    qm_memory_t *mem = cdev->bandlist_memory;
    const int bh = cdev->page_info.band_params.BandHeight;
    const int nbands = bh > 0 ? (cdev->height + bh - 1) / bh : 0;
    const int wanted = std::min(pdev->num_render_threads_requested, nbands);
    if (qm_debug_c(':'))
        errprintf(cdev->memory, "%% %d rendering threads requested.\n", wanted);
    if (wanted < 1)
        return;
    auto *pool = (qx_clist_render_pool *)qm_alloc_bytes(mem, sizeof(qx_clist_render_pool),
                                                        "clist_setup_render_threads");
    auto *threads = (qx_clist_render_thread *)qm_alloc_bytes(
        mem, (uint)(sizeof(qx_clist_render_thread) * (std::size_t)wanted),
        "clist_setup_render_threads");
    if (pool == nullptr || threads == nullptr) {
        qm_free_object(mem, pool, "clist_setup_render_threads");
        qm_free_object(mem, threads, "clist_setup_render_threads");
        qm_lprintf(cdev->memory, " VMerror prevented threads from starting.\n");
        return;
    }
    std::memset(threads, 0, sizeof(qx_clist_render_thread) * (std::size_t)wanted);
    *pool = {threads, 0, 0, y == cdev->height - 1 ? -1 : 1, cdev->data, nullptr};
    for (int i = 0; i < wanted; ++i)
        threads[i].band = -1;

    qx_page_info &pi = cdev->page_info;
    int ccode = io(cdev)->fclose(pi.cfile, pi.cfname, false);
    int bcode = ccode >= 0 ? io(cdev)->fclose(pi.bfile, pi.bfname, false) : 0;
    if (ccode < 0 || bcode < 0) {
        if (ccode >= 0)
            pi.cfile = nullptr;
        free_pool(cdev, pool);
        qm_lprintf(cdev->memory, "Closing clist files prevented threads from starting.\n");
        return;
    }
    pi.cfile = pi.bfile = nullptr;

    int code = 0;
    const qx_device *proto = find_prototype(cdev->dname);
    qm_c_param_list *plist = nullptr;
    qm_memory_t *base = mem;
    if (proto == nullptr) {
        free_pool(cdev, pool);
        reopen_main_files(cdev);
        qm_lprintf(cdev->memory,
                   "Could not find prototype device. Rendering threads not started.\n");
        return;
    }
    plist = qm_c_param_list_alloc(mem, "clist_setup_render_threads");
    if (plist == nullptr) {
        code = qm_error_here(qm_error_VMerror);
    } else {
        qm_c_param_list_write(plist, mem);
        skip_nulls_list writer;
        writer.procs = &skip_nulls_procs;
        writer.memory = plist->memory;
        writer.persistent_keys = plist->persistent_keys;
        writer.target = plist;
        code = qm_get_device_or_hw_params(cdev, &writer, false);
        if (code >= 0)
            code = qm_get_device_or_hw_params(cdev, &writer, true);
        qm_c_param_list_read(plist);
    }
    if (code < 0) {
        if (plist != nullptr) {
            qm_c_param_list_release(plist);
            qm_free_object(mem, plist, "clist_setup_render_threads");
        }
        free_pool(cdev, pool);
        reopen_main_files(cdev);
        qm_lprintf(cdev->memory,
                   "Error getting device params, code=%d. Rendering threads not started.\n", code);
        return;
    }
    qm_memory_status_t status{};
    qm_memory_status(mem, &status);
    if (!status.is_thread_safe) {
        pool->locked = (qm_memory_locked_t *)qm_alloc_bytes_immovable(
            mem, sizeof(qm_memory_locked_t), "clist_setup_render_threads(locked allocator)");
        if (pool->locked == nullptr || qm_memory_locked_init(pool->locked, mem) < 0) {
            if (pool->locked != nullptr)
                qm_free_object(mem, pool->locked, "clist_setup_render_threads(locked allocator)");
            pool->locked = nullptr;
            code = qm_error_here(qm_error_VMerror);
        }
        base = pool->locked;
    }

    load_page_profiles(cdev);
    // One thread per band from the first, in the look-ahead direction.
    int started = 0;
    int band = y / bh;
    for (int i = 0; code >= 0 && i < wanted && band >= 0 && band < nbands;
         ++i, band += pool->direction) {
        qx_clist_render_thread *t = &threads[i];
        qm_memory_chunk_t *cmem = nullptr;
        code = qm_memory_chunk_wrap(&cmem, base);
        if (code < 0) {
            qm_lprintf(cdev->memory, "chunk_wrap returned error code: %d\n", code);
            break;
        }
        t->memory = cmem;
        t->main_dev = cdev;
        t->proto = proto;
        t->params = plist;
        code = open_clone(cdev, t);
        if (code >= 0)
            code = clist_start_render_thread(cdev, t, band);
        if (code < 0) {
            free_thread(cdev, t);
            break;
        }
        qm_c_param_list_read(plist);  // the next clone reads the list from its start
        ++started;
    }
    qm_c_param_list_release(plist);
    qm_free_object(mem, plist, "clist_setup_render_threads");
    if (started > 0) {
        pool->count = started;
        cdev->render_pool = pool;
        if (qm_debug_c(':'))
            errprintf(cdev->memory, "%% Using %d rendering threads\n", started);
        return;
    }
    free_pool(cdev, pool);
    reopen_main_files(cdev);
    qm_lprintf(cdev->memory, "Rendering threads not started, code=%d.\n", code < 0 ? code : 0);
}

// Makes the main device hold the band of line y, rendered by a thread.
int take_band(qx_device_clist *cdev, int y)
{
    qx_clist_render_pool *pool = cdev->render_pool;
    const int bh = cdev->page_info.band_params.BandHeight;
    const int nbands = (cdev->height + bh - 1) / bh;
    const int band = y / bh;
    qx_clist_render_thread *t = &pool->threads[pool->curr];
    int code = 0;
    if (t->band != band) {
        // Out of order: stop the look-ahead and restart it from this band,
        // the other way round.
        for (int i = 0; i < pool->count; ++i) {
            finish_thread(&pool->threads[i]);
            pool->threads[i].status = 0;
            pool->threads[i].band = -1;
        }
        pool->direction = -pool->direction;
        pool->curr = 0;
        int b = band;
        for (int i = 0; i < pool->count && b >= 0 && b < nbands; ++i, b += pool->direction)
            if ((code = clist_start_render_thread(cdev, &pool->threads[i], b)) < 0)
                break;
        t = &pool->threads[0];
        if (t->band != band)  // not even the first could start
            return code < 0 ? code : qm_error_here(qm_error_unknownerror);
    }
    finish_thread(t);
    if (t->status < 0)
        return t->status;
    qx_device_clist *clone = clist_of(t->cdev);
    std::swap(cdev->data, clone->data);
    clone->ymin = clone->ymax = -1;
    clone->yplane = -1;
    t->status = 0;
    t->band = -1;
    cdev->ymin = band * bh;
    cdev->ymax = std::min(cdev->ymin + bh, cdev->height);
    const int next = band + pool->count * pool->direction;
    if (next >= 0 && next < nbands && (code = clist_start_render_thread(cdev, t, next)) < 0)
        return code;
    pool->curr = (pool->curr + 1) % pool->count;
    return 0;
}

}  // namespace

int clist_start_render_thread(qx_device_clist *cdev, qx_clist_render_thread *t, int band)
{
    t->band = band;
    t->status = 2;
    t->body = clist_render_thread;
    const int code = printer_of(cdev)->printer_procs.start_render_thread(t);
    if (code < 0) {
        t->status = 0;
        t->band = -1;
        t->thread = nullptr;
    }
    return code;
}

void clist_teardown_render_threads(qx_device *dev)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_render_pool *pool = cdev->render_pool;
    if (pool == nullptr)
        return;
    // The buffers go round between the clones and the main device: every
    // thread is joined before any clone's buffer is freed.
    for (int i = pool->count - 1; i >= 0; --i)
        finish_thread(&pool->threads[i]);
    for (int i = pool->count - 1; i >= 0; --i)
        free_thread(cdev, &pool->threads[i]);
    cdev->data = pool->main_data;
    cdev->ymin = cdev->ymax = -1;
    cdev->render_pool = nullptr;
    free_pool(cdev, pool);
    reopen_main_files(cdev);
}

int clist_get_bits_by_band(qx_device_clist *cdev, const qm_int_rect *prect,
                           qx_get_bits_params *params, qm_int_rect **unread,
                           int (*hold_band)(qx_device_clist *cdev, int y))
{
    qx_device *dev = cdev;
    const qx_get_bits_options_t options = params->options;
    int y = prect->p.y;
    int code = 0;
    if (y < cdev->ymin || y >= cdev->ymax)
        if ((code = hold_band(cdev, y)) < 0)
            return code;
    int lines = std::min(prect->q.y, cdev->ymax) - y;
    if (y + lines >= prect->q.y)
        return clist_get_bits_rectangle(dev, prect, params, unread);
    byte *orig[QX_GB_MAX_PLANES];
    std::memcpy(orig, params->data, sizeof orig);
    qm_int_rect r = {{prect->p.x, y}, {prect->q.x, y + lines}};
    code = clist_get_bits_rectangle(dev, &r, params, unread);
    if (code < 0)
        return code;
    if (!(options & QX_GB_RETURN_COPY) || code > 0) {
        params->options = options;
        return qx_default_get_bits_rectangle(dev, prect, params, unread);
    }
    qx_get_bits_params copy = *params;
    if (!(params->options & QX_GB_RETURN_COPY)) {
        // The first part came back by pointer: all of it is copied instead.
        copy.options = options & ~QX_GB_RETURN_POINTER;
        std::memcpy(copy.data, orig, sizeof orig);
        lines = 0;
    }
    const uint raster = (copy.options & QX_GB_RASTER_SPECIFIED) ? copy.raster
                                                                : qx_device_raster(dev, true);
    byte *first[QX_GB_MAX_PLANES];
    std::memcpy(first, copy.data, sizeof first);
    while (y + lines < prect->q.y) {
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
            if (copy.data[i] != nullptr)
                copy.data[i] += (std::size_t)raster * lines;
        y += lines;
        if ((code = hold_band(cdev, y)) < 0)
            return code;
        lines = std::min(prect->q.y, cdev->ymax) - y;
        r = {{prect->p.x, y}, {prect->q.x, y + lines}};
        qx_get_bits_params part = copy;
        code = clist_get_bits_rectangle(dev, &r, &part, nullptr);
        params->options = part.options;
        if (code < 0)
            return code;
    }
    std::memcpy(params->data, first, sizeof first);
    return code;
}

int clist_enable_multi_thread_render(qx_device *dev)
{
    qp_thread_id handle = nullptr;
    const int code = qp_thread_start(do_nothing, nullptr, &handle);
    if (code < 0)
        return code;
    qp_thread_finish(handle);
    dev->procs.get_bits_rectangle = clist_get_bits_rect_mt;
    clist_of(dev)->multi_thread_render = true;
    return 1;
}

int clist_get_bits_rect_mt(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                           qm_int_rect **unread)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_device_printer *pdev = printer_of(cdev);
    if (pdev->num_render_threads_requested < 1 || (params->options & QX_GB_SELECT_PLANES))
        return clist_get_bits_rectangle(dev, prect, params, unread);
    if (prect->p.x < 0 || prect->q.x > dev->width || prect->p.y < 0 || prect->q.y > dev->height)
        qm_return_error(qm_error_rangecheck);
    if (prect->p.y >= prect->q.y || prect->p.x >= prect->q.x)
        return 0;
    if (!cdev->is_reader) {
        const int code = clist_close_writer_and_init_reader(cdev);
        if (code < 0)
            return code;
        setup_render_threads(cdev, prect->p.y);
    }
    if (cdev->render_pool == nullptr)
        return clist_get_bits_rectangle(dev, prect, params, unread);
    const int code = clist_get_bits_by_band(cdev, prect, params, unread, take_band);
    if (code < 0)
        clist_teardown_render_threads(dev);
    return code;
}
