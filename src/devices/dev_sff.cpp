// SFF (cfax) and fax-board (dfaxhigh, dfaxlow) files on the fax base.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "devices/fax_device.h"
#include "devices/raster_file.h"

// Writes black-and-white pages as fax code in two kinds of file, both set up through the shared
// fax base. The cfax path codes each row on its own and stores it behind a length prefix, with a
// document header at the start of a new file, a header per page and an end record on close. The
// board path keeps a page number and a 64-byte header in the device from open onwards, writes that
// header before each page, lets the fax base write the image, then seeks back to update the count.
// It therefore needs a seekable file, while cfax writes straight on.
const qm_memory_struct_type_t st_device_dfax = {
    sizeof(qx_device_dfax), "qx_device_dfax",   nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,    qx_device_finalize, nullptr};

namespace {

// ------------------------------------------------------------------ cfax

// Codes one row on its own (the encoder starts afresh) into code, whose
// room is at least the encoder's worst case for a row: the code's length,
// or an error. The 1000-byte output buffer is emptied into code each time
// it fills, so a long row is never cut.
int cfax_code_row(stream_CFE_state *ss, const byte *row, uint row_bytes, byte *out, uint out_size,
                  byte *code, uint code_room, uint *code_len)
{
    const stream_template *templ = &s_CFE_template;
    *code_len = 0;
    if (templ->init(&ss->cf.common) < 0)
        qm_return_error(qm_error_limitcheck);
    // Stream cursors point one byte before the next byte to use, hence row - 1 and out - 1. The
    // read cursor is set up outside the loop so that each pass resumes where the last one stopped,
    // while the write cursor starts again at the front of out.
    stream_cursor_read r{row - 1, row + row_bytes - 1};
    int result = 0;
    for (;;) {
        stream_cursor_write w{out - 1, out + out_size - 1};
        const int status = templ->process(&ss->cf.common, &r, &w, true);
        const uint n = (uint)(w.ptr + 1 - out);
        // Tested before the copy, so code is not overrun. *code_len stays at or below code_room,
        // so the unsigned subtraction cannot wrap.
        if (n > code_room - *code_len) {
            result = qm_error_here(qm_error_limitcheck);
            break;
        }
        std::memcpy(code + *code_len, out, n);
        *code_len += n;
        // Status 1 means out filled up with more still to come, so go round again with it emptied.
        if (status == 1)
            continue;
        if (status < 0)
            result = qm_error_here(qm_error_ioerror);
        break;
    }
    templ->release(&ss->cf.common);
    return result;
}

int cfax_print_page(qx_device_printer *pdev, FILE *file)
{
    auto *fdev = static_cast<qx_device_fax *>(pdev);
    stream_CFE_state state;
    qdev_fax_init_fax_state(&state, fdev);
    // The length prefix marks where a row ends, so no end codes are written. K = 0 below selects
    // one-dimensional coding, in which no row refers to the one above; without that, cfax_code_row
    // could not restart the encoder for each row.
    state.cf.EndOfLine = false;
    state.cf.EndOfBlock = false;
    state.cf.EncodedByteAlign = true;
    state.cf.FirstBitLowOrder = true;
    state.cf.K = 0;
    const int columns = state.cf.Columns;
    // The record holds 16-bit line lengths.
    if (columns > 0xffff || pdev->height > 0xffff)
        qm_return_error(qm_error_rangecheck);
    int code = 0;
    // Later pages in the same file follow on without a second document header. The value 20 at
    // offset 10 equals the header's own size, which is where the first page header starts.
    if (qdev_prn_file_is_new(pdev)) {
        byte doc[20] = {0x53, 0x66, 0x66, 0x66, 1, 0};
        qx_put_le16(doc + 10, 20);
        if ((code = qx_file_write(file, doc, sizeof doc)) < 0)
            return code;
    }
    // The second byte counts what follows the first two: 18 - 2 = 16.
    byte page[18] = {254, 16, (byte)(pdev->HWResolution[1] >= 100 ? 1 : 0), 0, 0, 0};
    qx_put_le16(page + 6, (unsigned)columns);
    qx_put_le16(page + 8, (unsigned)pdev->height);
    if ((code = qx_file_write(file, page, sizeof page)) < 0)
        return code;

    qm_memory_t *mem = state.cf.common.memory;
    const uint raster = qx_device_raster(pdev, false);
    const uint coded_row = (uint)((columns + 7) / 8);
    const uint in_size = std::max(raster, coded_row) + s_CFE_template.min_in_size + 1;
    // A row may need more than this. Alternating single white and black pixels take 6 + 3 bits per
    // pair, or 9/16 byte a pixel, so 1728 columns give a code_room of 972 + 64 = 1036, and
    // cfax_code_row may need a second pass.
    constexpr uint out_size = 1000;
    // The encoder's worst case for one row, with room for its alignment.
    const uint code_room = (uint)((long long)columns * 9 / 16 + 64);
    byte *in = qm_alloc_bytes(mem, in_size, "cfax_stream_print_page(in)");
    byte *out = qm_alloc_bytes(mem, out_size, "cfax_stream_print_page(out)");
    byte *line = qm_alloc_bytes(mem, code_room, "cfax_stream_print_page(line)");
    if (in == nullptr || out == nullptr || line == nullptr)
        code = qm_error_here(qm_error_VMerror);
    // With null output the rows are still fetched and coded, and an error there still ends the
    // page; just the row records are left out.
    const bool nul = qdev_fax_output_is_nul(pdev);
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        const int n = qdev_prn_copy_scan_lines(pdev, y, in, raster);
        if (n < 0) {
            code = n;
            break;
        }
        // Columns can be wider than the device's row, so the missing bytes are cleared rather than
        // coded from old buffer contents.
        if (raster < coded_row)
            std::memset(in + raster, 0, coded_row - raster);
        uint len = 0;
        code = cfax_code_row(&state, in, coded_row, out, out_size, line, code_room, &len);
        if (code < 0 || nul)
            continue;
        if (len > 0xffff) {
            code = qm_error_here(qm_error_limitcheck);
            break;
        }
        byte head[3];
        uint head_len = 1;
        // Up to 216 the length is a single byte. Above that a 0 byte comes first, then 16 bits,
        // low byte first: 300 is written as 00 2C 01.
        if (len <= 216) {
            head[0] = (byte)len;
        } else {
            head[0] = 0;
            qx_put_le16(head + 1, len);
            head_len = 3;
        }
        code = qx_file_write(file, head, head_len);
        if (code >= 0)
            code = qx_file_write(file, line, len);
    }
    qm_free_object(mem, line, "cfax_stream_print_page(line)");
    qm_free_object(mem, out, "cfax_stream_print_page(out)");
    qm_free_object(mem, in, "cfax_stream_print_page(in)");
    return code;
}

// The end record must go out before qdev_prn_close gives up the file. The close runs even if that
// write fails, and the earlier error is the one returned.
int cfax_prn_close(qx_device *dev)
{
    auto *pdev = static_cast<qx_device_printer *>(dev);
    int code = 0;
    if (pdev->file != nullptr) {
        static const byte end[2] = {254, 0};
        code = qx_file_write(pdev->file, end, 2);
    }
    const int ccode = qdev_prn_close(dev);
    return code < 0 ? code : ccode;
}

constexpr qx_device_procs cfax_procs()
{
    qx_device_procs p = qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
    p.close_device = cfax_prn_close;
    p.get_params = qdev_fax_get_params;
    p.put_params = qdev_fax_put_params;
    return p;
}
constexpr qx_device_procs qdev_cfax_std_procs = cfax_procs();

// ------------------------------------------------------------------ fax boards

qx_device_dfax *dfaxdev(qx_device *dev) { return static_cast<qx_device_dfax *>(dev); }

// Sets up what lasts across pages: the counter restarts and the header is cleared, so
// dfax_print_page has to fill in just the bytes that change. The 16 characters are copied without
// a terminator.
int dfax_prn_open(qx_device *dev)
{
    qx_device_dfax *ddev = dfaxdev(dev);
    ddev->pageno = 0;
    std::memset(ddev->header, 0, sizeof ddev->header);
    std::memcpy(ddev->header + 1, "PC Research, Inc", 16);
    return qdev_fax_open(dev);
}

int dfax_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_dfax *ddev = dfaxdev(pdev);
    stream_CFE_state state;
    qdev_fax_init_state(&state, ddev);
    state.cf.EndOfLine = true;
    state.cf.EncodedByteAlign = true;
    ++ddev->pageno;
    // An exact match: any vertical resolution other than 196 is marked as not fine.
    const bool fine = pdev->HWResolution[1] == 196;
    byte *h = ddev->header;
    h[24] = 0;
    h[25] = (byte)(ddev->pageno >> 8);
    // Bytes 26 and 27 hold the page number low byte first, so page 300 gives 2C 01.
    h[26] = (byte)ddev->pageno;
    h[27] = (byte)(ddev->pageno >> 8);
    h[28] = 1;
    h[29] = fine ? 1 : 0;
    h[45] = fine ? 0x40 : 0;
    // The previous page left the position just after the count near the start of the file, so
    // without this seek the new page would overwrite the first one.
    if (std::fseek(file, 0, SEEK_END) != 0)
        qm_return_error(qm_error_ioerror);
    int code = qx_file_write(file, h, 64);
    if (code < 0)
        return code;
    code = qdev_fax_print_page(pdev, file, &state);
    // The file's first header always holds the number of pages written.
    const byte count[2] = {(byte)ddev->pageno, (byte)(ddev->pageno >> 8)};
    // This is done even when the page failed, but the page's own error takes precedence over one
    // from the seek or the write.
    if (std::fseek(file, 24, SEEK_SET) != 0)
        return code < 0 ? code : qm_error_here(qm_error_ioerror);
    const int wcode = qx_file_write(file, count, 2);
    return code < 0 ? code : wcode;
}

constexpr qx_device_procs dfax_procs()
{
    qx_device_procs p = qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
    p.open_device = dfax_prn_open;
    return p;
}
constexpr qx_device_procs qdev_dfax_procs = dfax_procs();

constexpr qx_device_fax cfax_device()
{
    qx_device_fax d{};
    static_cast<qx_device_printer &>(d) = qdev_fax_prn_body(
        sizeof(qx_device_fax), &qdev_cfax_std_procs, "cfax", 196, cfax_print_page);
    d.stype = &st_device_fax;
    d.AdjustWidth = 1;
    d.MinFeatureSize = 0;
    return d;
}

// The base part is assigned first and the fax fields after it. The size and st_device_dfax must
// both describe the larger struct, which adds the header and page number to the fax device.
constexpr qx_device_dfax dfax_device(const char *name, float ydpi)
{
    qx_device_dfax d{};
    static_cast<qx_device_printer &>(d) =
        qdev_fax_prn_body(sizeof(qx_device_dfax), &qdev_dfax_procs, name, ydpi, dfax_print_page);
    d.stype = &st_device_dfax;
    d.AdjustWidth = 1;
    d.MinFeatureSize = 0;
    d.pageno = 0;
    return d;
}

}  // namespace

constexpr qx_device_fax qdev_cfax_device = cfax_device();
constexpr qx_device_dfax qdev_dfaxhigh_device = dfax_device("dfaxhigh", 196);
constexpr qx_device_dfax qdev_dfaxlow_device = dfax_device("dfaxlow", 98);

QM_DEVICE(cfax, qdev_cfax_device, st_device_fax);
QM_DEVICE(dfaxhigh, qdev_dfaxhigh_device, st_device_dfax);
QM_DEVICE(dfaxlow, qdev_dfaxlow_device, st_device_dfax);
