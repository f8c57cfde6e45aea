// The printer's render-thread slots and saved pages: the default way a
// banded printer starts a render thread and makes the thread's clone of
// itself, and the entries that keep a recorded page and print kept pages
// together (through the band storage).
#include <cstring>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "base/platform_threads.h"
#include "base/refcount.h"
#include "device/prn_device.h"

int qx_default_start_render_thread(qx_clist_render_thread *thread)
{
    qp_thread_id handle = nullptr;
    const int code = qp_thread_start(thread->body, thread, &handle);
    thread->thread = handle;
    return code;
}

int qx_default_open_render_device(qx_clist_render_thread *thread)
{
    qx_device_printer *main = static_cast<qx_device_printer *>(thread->main_dev);
    qx_device *ndev = nullptr;
    int code = qm_copydevice(&ndev, thread->proto, thread->memory);
    if (code < 0)
        return code;
    qx_device_fill_in_procs(ndev);
    qx_device_printer *clone = static_cast<qx_device_printer *>(ndev);
    // The names a locked device keeps are the main device's already: the
    // clone only renders, it never opens them.
    std::memcpy(clone->fname, main->fname, sizeof clone->fname);
    std::memcpy(ndev->color_info.icc_profile, main->color_info.icc_profile,
                sizeof ndev->color_info.icc_profile);
    clone->PageCount = main->PageCount;
    qm_param_list *plist = static_cast<qm_param_list *>(thread->params);
    code = qm_putdeviceparams(ndev, plist);
    if (code >= 0) {
        if (ndev->device_icc_profile != nullptr)
            rc_decrement(ndev->device_icc_profile, "qx_default_open_render_device");
        ndev->device_icc_profile = main->device_icc_profile;
        if (ndev->device_icc_profile != nullptr)
            rc_increment(ndev->device_icc_profile);
        clone->page_uses_transparency = main->page_uses_transparency;
        clone->buffer_memory = thread->memory;
        clone->bandlist_memory = thread->memory;
        clone->num_render_threads_requested = 0;
        // The same command-list buffer as the main device's, so that the
        // bands lie alike and the two buffers can be exchanged.
        clone->space_params = main->space_params;
        clone->space_params.banding_type = QX_BANDING_ALWAYS;
        clone->space_params.BufferSpace = main->buffer_space;
        clone->width = main->width;
        clone->height = main->height;
        code = qdev_prn_allocate_memory(ndev, nullptr, 0, 0);
    }
    if (code >= 0 && !qdev_prn_is_banded(clone))
        code = qm_error_here(qm_error_rangecheck);
    if (code < 0) {
        qx_device_retain(ndev, false);
        return code;
    }
    ndev->is_open = true;
    thread->cdev = ndev;
    return 0;
}

// ---------------------------------------------------------------- saved pages

int qdev_prn_save_page(qx_device_printer *pdev, qx_saved_page *page, int num_copies)
{
    const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
    if (!qdev_prn_is_banded(pdev) || bs == nullptr || bs->save_page == nullptr)
        qm_return_error(qm_error_rangecheck);
    if (pdev->dname == nullptr || std::strlen(pdev->dname) > sizeof page->dname - 1)
        qm_return_error(qm_error_limitcheck);
    return bs->save_page((qx_device_clist *)pdev, page, num_copies);
}

int qdev_prn_render_pages(qx_device_printer *pdev, const qx_placed_page *pages, int count)
{
    const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
    if (!qdev_prn_is_banded(pdev) || bs == nullptr || bs->render_pages == nullptr ||
        pages == nullptr || count <= 0)
        qm_return_error(qm_error_rangecheck);
    return bs->render_pages((qx_device_clist *)pdev, pages, count);
}

void qdev_prn_release_page(qx_device_printer *pdev, qx_saved_page *page)
{
    const qx_band_storage_procs *bs = qx_band_storage(pdev->memory);
    if (bs != nullptr && bs->release_page != nullptr && page != nullptr)
        bs->release_page(pdev->memory, page);
}
