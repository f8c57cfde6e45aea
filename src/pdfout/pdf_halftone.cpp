// Halftones written for ExtGState /HT: screens (HalftoneType 1) with a
// sampled spot function made from the order's turn-on sequence, and colour
// screens as HalftoneType 5 of per-colorant screens.
#include <cstring>

#include "base/errors.h"
#include "color/transfer.h"
#include "device/imager_head.h"
#include "halftone/ht_order.h"
#include "pdfout/pdf_device.h"
#include "shading/function.h"
#include "stream/stream_print.h"

namespace {

// The order's turn-on sequence as a sampled function of (x, y) in [-1, 1]:
// the first pixel to turn on gets the highest value.
int write_order_function(qx_device_pdf *pdev, const qx_ht_order *porder, long *pid) {
    const uint w = porder->width, h = porder->height;
    const uint n = porder->num_bits;
    if (w == 0 || h == 0 || porder->procs == nullptr || porder->procs->bit_index == nullptr)
        qm_return_error(qm_error_rangecheck);
    if ((unsigned long)w * h > 65536)
        qm_return_error(qm_error_limitcheck);
    qm_memory_t *mem = pdev->pdf_memory;
    byte *samples = qm_alloc_bytes(mem, 2 * w * h, "pdf_write_spot_function");
    float *domain = reinterpret_cast<float *>(qm_alloc_bytes(mem, 4 * sizeof(float), "Domain"));
    float *range = reinterpret_cast<float *>(qm_alloc_bytes(mem, 2 * sizeof(float), "Range"));
    int *size = reinterpret_cast<int *>(qm_alloc_bytes(mem, 2 * sizeof(int), "Size"));
    if (samples == nullptr || domain == nullptr || range == nullptr || size == nullptr) {
        for (void *p : {static_cast<void *>(samples), static_cast<void *>(domain),
                        static_cast<void *>(range), static_cast<void *>(size)})
            if (p != nullptr)
                qm_free_object(mem, p, "pdf_write_spot_function");
        qm_return_error(qm_error_VMerror);
    }
    std::memset(samples, 0, 2 * w * h);
    for (uint j = 0; j < n; ++j) {
        qm_int_point pt{};
        if (porder->procs->bit_index(porder, j, &pt) < 0 || pt.x < 0 || pt.y < 0 ||
            (uint)pt.x >= w || (uint)pt.y >= h)
            continue;
        const uint v = n > 1 ? (uint)(65535 - (unsigned long)j * 65535 / (n - 1)) : 65535;
        byte *p = samples + 2 * ((uint)pt.y * w + (uint)pt.x);
        p[0] = (byte)(v >> 8), p[1] = (byte)v;
    }
    domain[0] = -1, domain[1] = 1, domain[2] = -1, domain[3] = 1;
    range[0] = -1, range[1] = 1;
    size[0] = (int)w, size[1] = (int)h;
    qm_function_Sd_params params{};
    params.m = 2;
    params.Domain = domain;
    params.n = 1;
    params.Range = range;
    params.Order = 1;
    data_source_init_bytes(&params.DataSource, samples, 2 * w * h);
    params.BitsPerSample = 16;
    params.Size = size;
    qm_function_t *pfn;
    int code = qm_function_Sd_init(&pfn, &params, mem);
    if (code < 0) {
        qm_function_Sd_free_params(&params, mem);
        qm_free_object(mem, samples, "pdf_write_spot_function");
        return code;
    }
    code = pdf_write_function(pdev, pfn, pid);
    pfn->head.procs.free(pfn, true, mem);
    qm_free_object(mem, samples, "pdf_write_spot_function");
    return code;
}

// A screen of the given frequency and angle drawn by the order.
int write_screen(qx_device_pdf *pdev, const qm_screen_halftone *psht, bool accurate,
                 const qx_ht_order *porder, long *pid) {
    char trs[64];
    int code = pdf_write_transfer_map(pdev, porder->transfer, 0, true, "/TransferFunction", trs, sizeof trs);
    if (code < 0)
        return code;
    long fid = 0;
    // STAND-IN(ht_functions): the spot function is always
    // written sampled; naming the predefined spot functions replaces this.
    if ((code = write_order_function(pdev, porder, &fid)) < 0)
        return code;
    const long id = pdf_begin_separate(pdev, resourceHalftone);
    stream *s = pdev->strm;
    pprintg2(s, "<</Type/Halftone/HalftoneType 1/Frequency %g/Angle %g", psht->frequency,
             psht->angle);
    pprintld1(s, "/SpotFunction %ld 0 R", fid);
    stream_puts(s, trs);
    if (accurate)
        stream_puts(s, "/AccurateScreens true");
    stream_puts(s, ">>\n");
    if ((code = pdf_end_separate(pdev, resourceHalftone)) < 0)
        return code;
    *pid = id;
    return 0;
}

// The device order of colorant component number comp, or none.
const qx_ht_order *component_order(const qx_device_halftone *pdht, int comp) {
    if (comp < 0 || pdht->components == nullptr)
        return nullptr;
    for (uint i = 0; i < pdht->num_comp; ++i)
        if (pdht->components[i].comp_number == comp)
            return &pdht->components[i].corder;
    return (uint)comp < pdht->num_comp ? &pdht->components[comp].corder : nullptr;
}

const qx_ht_order *first_order(const qx_device_halftone *pdht) {
    if (pdht->components != nullptr && pdht->num_comp > 0)
        return &pdht->components[0].corder;
    return pdht->order;
}

// Red, green, blue and gray screens as one HalftoneType 5. Screens whose
// colorant the device lacks are not written; their entries and, when the
// usual one is missing, Default name the gray screen, else the first written.
int write_colorscreen(qx_device_pdf *pdev, const qm_imager_state *pis, long *pid) {
    const qx_device_halftone *pdht = pis->device_halftone;
    const qm_colorscreen_halftone &cs = pis->halftone->params.colorscreen;
    const qm_screen_halftone *screens[4] = {&cs.red, &cs.green, &cs.blue, &cs.gray};
    static const char *const names[4] = {"Red", "Green", "Blue", "Gray"};
    long ids[4] = {0, 0, 0, 0};
    int written = 0;
    for (int i = 0; i < 4; ++i) {
        const int comp = qm_color_name_component_number(pdev, names[i], (int)std::strlen(names[i]),
                                                        ht_type_colorscreen);
        const qx_ht_order *porder = component_order(pdht, comp);
        if (porder == nullptr)
            continue;
        int code = write_screen(pdev, screens[i], false, porder, &ids[i]);
        if (code < 0)
            return code;
        ++written;
    }
    if (written == 0)
        qm_return_error(qm_error_rangecheck);
    const bool gray_written = ids[3] != 0;
    long fallback = ids[3];
    for (int i = 0; fallback == 0 && i < 3; ++i)
        fallback = ids[i];
    for (long &id : ids)
        if (id == 0)
            id = fallback;
    const long def = written == 4 ? ids[3] : written == 3 ? ids[1] : fallback;
    const long id = pdf_begin_separate(pdev, resourceHalftone);
    stream *s = pdev->strm;
    pprintld1(s, "<</Type/Halftone/HalftoneType 5/Default %ld 0 R\n", def);
    pprintld2(s, "/Red %ld 0 R/Cyan %ld 0 R", ids[0], ids[0]);
    pprintld2(s, "/Green %ld 0 R/Magenta %ld 0 R", ids[1], ids[1]);
    pprintld2(s, "/Blue %ld 0 R/Yellow %ld 0 R", ids[2], ids[2]);
    if (gray_written || written < 3)
        pprintld2(s, "/Gray %ld 0 R/Black %ld 0 R", ids[3], ids[3]);
    stream_puts(s, ">>\n");
    int code = pdf_end_separate(pdev, resourceHalftone);
    if (code < 0)
        return code;
    *pid = id;
    return 0;
}

}  // namespace

int pdf_write_halftone(qx_device_pdf *pdev, const qm_imager_state *pis, long *pid) {
    const qx_device_halftone *pdht = pis->device_halftone;
    const qm_halftone *pht = pis->halftone;
    *pid = 0;
    if (pdht == nullptr || pht == nullptr)
        return 0;
    switch (pht->type) {
    case ht_type_screen: {
        const qx_ht_order *porder = first_order(pdht);
        if (porder == nullptr)
            qm_return_error(qm_error_rangecheck);
        return write_screen(pdev, &pht->params.screen, false, porder, pid);
    }
    case ht_type_spot: {
        const qx_ht_order *porder = first_order(pdht);
        if (porder == nullptr)
            qm_return_error(qm_error_rangecheck);
        return write_screen(pdev, &pht->params.spot.screen, pht->params.spot.accurate_screens,
                            porder, pid);
    }
    case ht_type_colorscreen:
        return write_colorscreen(pdev, pis, pid);
    default:
        // STAND-IN(pdf_write_threshold_halftone, pdf_write_multiple_halftone): the
        // halftone dictionaries of sethalftone keep no component records
        // once installed; until they do, the reader keeps its own screen.
        return 0;
    }
}
