// The fax base and the bare CCITT stream devices faxg3, faxg32d and faxg4.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "devices/fax_device.h"
#include "devices/raster_file.h"

// Turns one-bit printer pages into CCITT fax data and registers three devices that differ in the
// encoder settings they choose. Each print-page procedure fills an encoder state on its stack
// through the init functions, changes K, EndOfLine or EndOfBlock, and hands it to
// qdev_fax_print_page, which runs qdev_fax_print_strip over the full page height. The strip
// function pulls scan lines from the printer base, feeds them to the encoder and writes what comes
// out. AdjustWidth and MinFeatureSize live in the device, are changed through the parameter
// procedures and take effect when a page is printed.
const qm_memory_struct_type_t st_device_fax = {
    sizeof(qx_device_fax), "qx_device_fax",    nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,   qx_device_finalize, nullptr};

namespace {
qx_device_fax *faxdev(qx_device *dev) { return static_cast<qx_device_fax *>(dev); }
}  // namespace

// Snaps a width near one of two fax line widths to that width: 1734 becomes 1728, which cuts six
// columns, while 2000 becomes 2048, which adds 48. Widths outside both ranges, such as 1737, come
// back unchanged.
int fax_adjusted_width(int width)
{
    if (width >= 1680 && width <= 1736)
        return 1728;
    if (width >= 2000 && width <= 2056)
        return 2048;
    return width;
}

int qdev_fax_open(qx_device *dev) { return qdev_prn_open(dev); }

// Both fax parameters are written even after an earlier call failed, and the last failure is the
// one returned.
int qdev_fax_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_fax *fdev = faxdev(dev);
    int code = qdev_prn_get_params(dev, plist);
    int ecode = code;
    if ((code = param_write_int(plist, "AdjustWidth", &fdev->AdjustWidth)) < 0)
        ecode = code;
    if ((code = param_write_int(plist, "MinFeatureSize", &fdev->MinFeatureSize)) < 0)
        ecode = code;
    return ecode;
}

int qdev_fax_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_fax *fdev = faxdev(dev);
    int ecode = 0, code;
    // New values are gathered in locals seeded with the current ones and stored only after the
    // range checks and the printer base have accepted the list, so a rejected call leaves both
    // fields as they were.
    int aw = fdev->AdjustWidth, mfs = fdev->MinFeatureSize;
    if ((code = qdev_param_read_in_range(plist, "AdjustWidth", 0, 1, &aw)) < 0)
        ecode = code;
    if ((code = qdev_param_read_in_range(plist, "MinFeatureSize", 0, 4, &mfs)) < 0)
        ecode = code;
    if (ecode < 0)
        return ecode;
    code = qdev_prn_put_params(dev, plist);
    if (code < 0)
        return code;
    fdev->AdjustWidth = aw;
    fdev->MinFeatureSize = mfs;
    return code;
}

void qdev_fax_init_state_adjust(stream_CFE_state *ss, const qx_device_fax *fdev, int adjust)
{
    std::memset(static_cast<void *>(ss), 0, sizeof(*ss));
    ss->cf.common.templat = &s_CFE_template;
    ss->cf.common.memory = fdev->memory->non_gc_memory ? fdev->memory->non_gc_memory : fdev->memory;
    // The defaults go in before the page's own settings, which they could otherwise overwrite.
    s_CFE_set_defaults(&ss->cf.common);
    ss->cf.Columns = fdev->width;
    ss->cf.Rows = fdev->height;
    ss->cf.BlackIs1 = true;
    if (adjust > 0)
        ss->cf.Columns = fax_adjusted_width(fdev->width);
}

// Adjusts the width whatever the device's AdjustWidth says; qdev_fax_init_fax_state is the variant
// that obeys it.
void qdev_fax_init_state(stream_CFE_state *ss, const qx_device_fax *fdev)
{
    qdev_fax_init_state_adjust(ss, fdev, 1);
}

void qdev_fax_init_fax_state(stream_CFE_state *ss, const qx_device_fax *fdev)
{
    qdev_fax_init_state_adjust(ss, fdev, fdev->AdjustWidth);
}

bool qdev_fax_output_is_nul(const qx_device_printer *pdev)
{
    return std::strcmp(pdev->fname, "nul") == 0;
}

// Codes the rows from first_row up to but not including end_row. The encoder's init and release
// both happen here, so the caller only fills in the settings. The status from the encoder steers
// the loop: 1 means the output buffer is full, 0 means it wants input, and other values are
// failures.
int qdev_fax_print_strip(qx_device_printer *pdev, FILE *file, stream_CFE_state *ss, int columns,
                         int first_row, int end_row)
{
    const qx_device_fax *fdev = static_cast<const qx_device_fax *>(pdev);
    const stream_template *templ = &s_CFE_template;
    qm_memory_t *mem = ss->cf.common.memory;
    const uint raster = qx_device_raster(pdev, false);
    // Bytes the encoder takes per row, rounded up: 1728 columns at depth 1 give 216. The product
    // is formed in a wider type so that it cannot overflow an int.
    const uint in_row = (uint)(((long long)columns * pdev->color_info.depth + 7) / 8);
    const bool nul = qdev_fax_output_is_nul(pdev);
    if (columns <= 0 || first_row < 0 || end_row > pdev->height || first_row > end_row)
        qm_return_error(qm_error_rangecheck);
    if (templ->init(&ss->cf.common) < 0)
        qm_return_error(qm_error_limitcheck);
    // A scan line is copied whole even when the coded width is narrower, so a row needs the larger
    // of the two sizes.
    const uint row_room = std::max(raster, in_row);
    const uint in_size = row_room + templ->min_in_size + 1;
    constexpr uint out_size = 1000;
    byte *in = qm_alloc_bytes(mem, in_size, "qdev_stream_print_page(in)");
    byte *out = qm_alloc_bytes(mem, out_size, "qdev_stream_print_page(out)");
    min_feature_data *mfs = nullptr;
    int code = 0;
    if (in == nullptr || out == nullptr)
        code = qm_error_here(qm_error_VMerror);
    if (code >= 0 && fdev->MinFeatureSize >= 2 && first_row == 0)
        code = min_feature_size_init(mem, fdev->MinFeatureSize, columns, pdev->height, &mfs);
    int page_row = first_row, coded = first_row;
    // A cursor points one byte before the next byte to use and its limit at the last usable byte,
    // so the reader starts empty and the writer with all of out free.
    stream_cursor_read r{in - 1, in - 1};
    stream_cursor_write w{out - 1, out + out_size - 1};
    auto flush_out = [&]() -> int {
        const std::size_t n = (std::size_t)(w.ptr + 1 - out);
        w.ptr = out - 1;
        // For the nul output the page is still coded in full, but nothing is written.
        return nul ? 0 : qx_file_write(file, out, n);
    };
    while (code >= 0) {
        // The last argument tells the encoder that no more input will follow, so it can finish
        // once end_row rows have been supplied.
        const int status = templ->process(&ss->cf.common, &r, &w, coded >= end_row);
        if (status == 1) {
            code = flush_out();
            continue;
        }
        if (status != 0) {
            code = qm_error_here(qm_error_ioerror);
            break;
        }
        if (coded >= end_row) {
            code = flush_out();
            break;
        }
        // The encoder wants a row: keep what it left unread, then the row.
        const uint unread = (uint)(r.limit - r.ptr);
        if (unread + row_room > in_size) {
            code = qm_error_here(qm_error_limitcheck);
            break;
        }
        std::memmove(in, r.ptr + 1, unread);
        r.ptr = in - 1;
        byte *row = in + unread;
        // With the filter on, a row put in may bring none out yet, so reading goes on until one
        // does. That lets page_row run ahead of coded; after the last scan line the filter is
        // called without a new one, to give up what it still holds.
        for (;;) {
            if (page_row < pdev->height) {
                const int n = qdev_prn_copy_scan_lines(pdev, page_row++, row, raster);
                if (n < 0) {
                    code = n;
                    break;
                }
            }
            // The filter sees the row already cut or padded to its width.
            if (raster < in_row)
                std::memset(row + raster, 0, in_row - raster);
            if (mfs == nullptr || min_feature_size_process(row, mfs) > 0)
                break;
        }
        if (code < 0)
            break;
        ++coded;
        // Ending the input at in_row drops any scan line bytes beyond the coded width.
        r.limit = row + in_row - 1;
    }
    if (coded >= pdev->height || code < 0)
        min_feature_size_dnit(mfs);
    templ->release(&ss->cf.common);
    qm_free_object(mem, out, "qdev_stream_print_page(out)");
    qm_free_object(mem, in, "qdev_stream_print_page(in)");
    return code;
}

int qdev_fax_print_page(qx_device_printer *pdev, FILE *file, stream_CFE_state *ss)
{
    return qdev_fax_print_strip(pdev, file, ss, ss->cf.Columns, 0, pdev->height);
}

namespace {

int faxg3_print_page(qx_device_printer *pdev, FILE *file)
{
    stream_CFE_state state;
    qdev_fax_init_fax_state(&state, faxdev(pdev));
    state.cf.EndOfLine = true;
    state.cf.EndOfBlock = false;
    return qdev_fax_print_page(pdev, file, &state);
}

int faxg32d_print_page(qx_device_printer *pdev, FILE *file)
{
    stream_CFE_state state;
    qdev_fax_init_fax_state(&state, faxdev(pdev));
    // A positive K mixes one- and two-dimensional rows. At 98 rows per inch K is 2 and at 196 it
    // is 4, so the coarser page gets one-dimensional rows more often.
    state.cf.K = pdev->HWResolution[1] < 100 ? 2 : 4;
    state.cf.EndOfLine = true;
    state.cf.EndOfBlock = false;
    return qdev_fax_print_page(pdev, file, &state);
}

int faxg4_print_page(qx_device_printer *pdev, FILE *file)
{
    stream_CFE_state state;
    qdev_fax_init_fax_state(&state, faxdev(pdev));
    // A negative K selects purely two-dimensional coding; with EndOfBlock off, no end marker
    // follows the last row.
    state.cf.K = -1;
    state.cf.EndOfBlock = false;
    return qdev_fax_print_page(pdev, file, &state);
}

constexpr qx_device_procs fax_std_procs()
{
    qx_device_procs p = qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
    p.get_params = qdev_fax_get_params;
    p.put_params = qdev_fax_put_params;
    return p;
}
constexpr qx_device_procs qdev_fax_std_procs = fax_std_procs();

constexpr qx_device_fax fax_device(const char *name, int (*print_page)(qx_device_printer *, FILE *))
{
    qx_device_fax d{};
    static_cast<qx_device_printer &>(d) =
        qdev_fax_prn_body(sizeof(qx_device_fax), &qdev_fax_std_procs, name, 196, print_page);
    d.stype = &st_device_fax;
    d.AdjustWidth = 1;
    d.MinFeatureSize = 0;
    return d;
}

}  // namespace

constexpr qx_device_fax qdev_faxg3_device = fax_device("faxg3", faxg3_print_page);
constexpr qx_device_fax qdev_faxg32d_device = fax_device("faxg32d", faxg32d_print_page);
constexpr qx_device_fax qdev_faxg4_device = fax_device("faxg4", faxg4_print_page);

QM_DEVICE(faxg3, qdev_faxg3_device, st_device_fax);
QM_DEVICE(faxg32d, qdev_faxg32d_device, st_device_fax);
QM_DEVICE(faxg4, qdev_faxg4_device, st_device_fax);
