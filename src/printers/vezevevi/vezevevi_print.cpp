// The vezevevi page pipeline: opening builds the colour map, the line
// buffer, the renderer and the writer in that order; a page is read line by
// line into the scan ring and printed by the writer as soon as the ring holds
// the lines of its next pass, framed by the job and page commands.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "printers/vezevevi/vezevevi.h"
#include "printers/vezevevi/vezevevi_write.h"

namespace {

qx_device_upd *updev(qx_device *dev) { return static_cast<qx_device_upd *>(dev); }

// upd_open clears these four stage flags together, and upd_print_page refuses a page until all of
// them are set again.
constexpr std::uint32_t READY = UPD_FLAG(B_MAP) | UPD_FLAG(B_BUF) | UPD_FLAG(B_RENDER) |
                                UPD_FLAG(B_FORMAT);

void put_string(FILE *file, const qm_param_string &s)
{
    if (s.size != 0)
        qx_file_write(file, s.data, s.size);
}

}  // namespace

int upd_open(qx_device *dev)
{
    upd_state *upd = updev(dev)->upd;
    if (upd != nullptr && upd->float_a[FA_MARGINS].size == 4) {
        // The margins are divided by 72 before they are handed on: 36 becomes 0.5.
        const float *mp = upd->float_a[FA_MARGINS].data;
        float m[4] = {mp[0] / 72.0f, mp[1] / 72.0f, mp[2] / 72.0f, mp[3] / 72.0f};
        if (upd->flags & UPD_FLAG(B_YFLIP))
            std::swap(m[0], m[2]);
        qx_device_set_margins(dev, m, true);
    }
    int result = qdev_prn_open(dev);
    if (upd == nullptr)
        return result;
    // A failed open does not return here. B_ERROR keeps the renderer from being built and pages
    // from being printed, while the rest of the state is still reset.
    upd->flags &= ~READY;
    if (result < 0)
        upd->flags |= UPD_FLAG(B_ERROR);

    // Building the map releases whatever an earlier map left.
    upd->map_comps = 0;
    upd_open_map(dev);

    // Margins of 36 in all at 360 dots per inch take 0.5 * 360 = 180 pixels off the width.
    const double hw_x = (double)dev->HWMargins[0] / 72.0 + (double)dev->HWMargins[2] / 72.0;
    const double hw_y = (double)dev->HWMargins[3] / 72.0 + (double)dev->HWMargins[1] / 72.0;
    upd->src_width = dev->width - (int)(hw_x * dev->HWResolution[0]);
    upd->src_height = dev->height - (int)(hw_y * dev->HWResolution[1]);
    upd->line_buf = nullptr;
    upd->line_buf_size = 0;

    if (upd->flags & UPD_FLAG(B_MAP)) {
        const unsigned size = qx_device_raster(dev, true);
        qm_memory_t *mem = dev->memory->non_gc_memory;
        // A raster size of 0 is handled like a failed allocation: B_ERROR is set and a memory
        // error returned.
        upd->line_buf = size != 0 ? qm_alloc_bytes(mem, size, "upd/qmbuf") : nullptr;
        if (upd->line_buf != nullptr) {
            upd->line_buf_size = size;
            upd->flags |= UPD_FLAG(B_BUF);
        } else {
            upd->flags |= UPD_FLAG(B_ERROR);
            result = qm_error_VMerror;
        }
    }

    // The old renderer must go first: upd_open_fscomp keeps an error buffer that is already there,
    // and its size belongs to the earlier width. The new width is set before the renderer opens
    // because that buffer is sized from it.
    upd_close_render(dev);
    upd->render_width = upd->src_width;
    if (upd->ints[I_PWIDTH] > 0 && upd->ints[I_PWIDTH] < upd->src_width)
        upd->render_width = upd->ints[I_PWIDTH];
    upd_open_render(dev);

    if (upd_open_writer(dev) == qm_error_VMerror)
        result = qm_error_VMerror;
    upd->open_width = dev->width;
    upd->open_height = dev->height;
    return result;
}

int upd_print_page(qx_device_printer *pdev, FILE *file)
{
    upd_state *upd = static_cast<qx_device_upd *>(pdev)->upd;
    if (upd == nullptr || (upd->flags & READY) != READY || (upd->flags & UPD_FLAG(B_ERROR))) {
        errprintf(pdev->memory, "CALL-REJECTED upd_print_page\n");
        qm_return_error(qm_error_undefined);
    }
    // B_OPEN outlives the page, so the opening string is sent once for a run of pages, until a
    // close or abort string clears it.
    if (!(upd->flags & UPD_FLAG(B_OPEN))) {
        put_string(file, upd->strings[S_OPEN]);
        upd->flags |= UPD_FLAG(B_OPEN);
    }
    put_string(file, upd->strings[S_BEGIN]);

    upd->printer_x = upd->out_line = upd->printer_y = upd->lines_loaded = 0;
    if (upd->start_writer != nullptr)
        upd->start_writer(upd, file);
    const int need = std::max(1, upd->ints[I_NYPASS] * upd->ints[I_PINS2WRITE]);
    const int yofs = upd->ints[I_BEGSKIP];
    upd->pass_index = 0;
    upd->last_comp = -1;
    upd->last_feed = -1;

    while (upd->out_line < upd->out_height) {
        const long long target = std::max(0LL, (long long)upd->out_line - yofs) + upd->scnbuf_lines;
        bool stopped = false;
        while (upd->lines_loaded < target) {
            if (upd->lines_loaded < upd->src_height) {
                byte *data = nullptr;
                if (qdev_prn_get_bits(pdev, upd->lines_loaded, upd->line_buf, &data) < 0) {
                    stopped = true;
                    break;
                }
                upd->scanline = data;
            } else {
                // Past the end of the source, blank lines keep the ring filling so that the last
                // passes can still be printed.
                std::memset(upd->line_buf, 0, upd->line_buf_size);
                upd->scanline = upd->line_buf;
            }
            // The renderer clears the rows of its own components; output
            // components beyond them stay blank.
            upd_scan *line = upd->scnbuf[upd->lines_loaded & upd->scnbuf_mask];
            for (int k = upd->map_comps; k < upd->out_comps; ++k)
                std::memset(line[k].bytes, 0, (std::size_t)upd->line_bytes);
            if (upd->render(upd) < 0) {
                stopped = true;
                break;
            }
            // Counted only after rendering, because the renderer finds its ring slot from
            // lines_loaded.
            ++upd->lines_loaded;
        }
        if (stopped)
            break;
        // With out_line 100, yofs 20 and need 144, a pass waits until more than 224 lines are
        // loaded.
        auto ready = [&] { return (long long)upd->out_line - yofs + need < upd->lines_loaded; };
        while (ready()) {
            upd->writer(upd, file);
            if (upd->out_line >= upd->out_height || (upd->flags & UPD_FLAG(B_ABORT)))
                break;
        }
        // Still being ready means that the inner loop was left by its break, at the end of the
        // page or on an abort; otherwise more lines are loaded.
        if (ready())
            break;
    }

    // After an abort string the next page has to send the opening string again. Without one, even
    // a page cut short gets the normal end string.
    if (upd->out_line < upd->out_height && upd->strings[S_ABORT].size != 0) {
        put_string(file, upd->strings[S_ABORT]);
        upd->flags &= ~UPD_FLAG(B_OPEN);
    } else {
        put_string(file, upd->strings[S_END]);
    }
    qm_parsed_file_name parsed{};
    const char *fmt = nullptr;
    if (qx_parse_output_file_name(&parsed, &fmt, pdev->fname, (uint)std::strlen(pdev->fname),
                                  pdev->memory) >= 0 &&
        fmt != nullptr) {
        put_string(file, upd->strings[S_CLOSE]);
        upd->flags &= ~UPD_FLAG(B_OPEN);
    }
    // Flushing first lets the ferror test below see errors of data that was still buffered.
    std::fflush(file);
    // A page cut short did not reach the paper in full: reported like a
    // failed write (the interpreter takes an interrupt code for a request to
    // stop, not for an error of the page).
    if (upd->out_line < upd->out_height)
        qm_return_error(qm_error_ioerror);
    if (std::ferror(file))
        qm_return_error(qm_error_ioerror);
    return 0;
}

// Copes with a ring that was only partly allocated, and with a second call, since pointers and
// sizes are reset. Each line's arrays are freed before the line, and the lines before the table
// that holds them.
void upd_close_writer(qx_device *dev)
{
    upd_state *upd = updev(dev)->upd;
    if (upd == nullptr)
        return;
    qm_memory_t *mem = dev->memory->non_gc_memory;
    if (upd->outbuf_size != 0 && upd->outbuf != nullptr)
        qm_free_object(mem, upd->outbuf, "upd/outbuf");
    upd->outbuf = nullptr;
    upd->outbuf_size = 0;
    if (upd->scnbuf_lines > 0 && upd->scnbuf != nullptr) {
        for (int y = 0; y < upd->scnbuf_lines; ++y) {
            upd_scan *line = upd->scnbuf[y];
            if (line == nullptr)
                continue;
            for (int k = 0; k < upd_ring_comps(upd); ++k) {
                if (line[k].bytes != nullptr)
                    qm_free_object(mem, line[k].bytes, "upd/bytes");
                if (line[k].xbegin != nullptr)
                    qm_free_object(mem, line[k].xbegin, "upd/xbegin");
                if (line[k].xend != nullptr)
                    qm_free_object(mem, line[k].xend, "upd/xend");
            }
            qm_free_object(mem, line, "upd/scnbuf[]");
        }
        qm_free_object(mem, upd->scnbuf, "upd/scnbuf");
    }
    upd->scnbuf = nullptr;
    upd->scnbuf_lines = 0;
    upd->flags &= ~UPD_FLAG(B_FORMAT);
}
