// PostScript image devices: each page becomes a PostScript program that
// paints the rendered raster as one image. psmono and psgray use a compact
// run encoding decoded by procedures the file defines; psrgb uses the
// RunLengthDecode and ASCII85Decode filters.
#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "devices/raster_file.h"
#include "stream/filter_a85e.h"
#include "stream/filter_rl.h"
#include "stream/stream_file.h"
#include "vector/psdsc.h"

namespace {

// While image runs, the operand stack holds the row buffer, the file, a pending count and the last
// literal string. .ImageItem reads one character and uses it as an index into .ImageProcs: below
// 32 is skipped, 32 to 47 ends a literal count, 48 to 63 adds a higher hex digit, and 64 to 95
// ends a repeat count. .ImageFills holds a 256-byte string for each byte value, from which repeats
// are cut. write_data_run and write_repeat must emit exactly this code.
const char *const psmono_setup[] = {
    "/.ImageFills [ 0 1 255 {",
    "  256 string dup 0 1 7 { 3 index put dup } for { 8 16 32 64 128 } {",
    "    2 copy 0 exch getinterval putinterval dup",
    "  } forall pop exch pop",
    "} bind for ] def",
    "/.ImageProcs [",
    "  32 { { pop .ImageItem } } repeat",
    "  16 { {",
    "    32 sub 3 -1 roll add 3 index exch 0 exch getinterval 2 index exch",
    "    readhexstring pop exch pop 0 exch dup",
    "  } bind } repeat",
    "  16 { {",
    "    48 sub 3 -1 roll add 4 bitshift exch .ImageItem",
    "  } bind } repeat",
    "  32 { {",
    "    64 sub 3 -1 roll add .ImageFills 2 index dup length 1 sub get get",
    "    exch 0 exch getinterval 0 3 1 roll",
    "  } bind } repeat",
    "  160 { { pop .ImageItem } } repeat",
    "] readonly def",
    "/.ImageItem {",
    "  2 index read pop dup .ImageProcs exch get exec",
    "} bind def",
    "/.ImageRead {  gsave [",
    "    1 0 0 -1 0 7 index",
    "  ] { .ImageItem }",
    "  4 index 3 index mul 7 add 8 idiv string currentfile 0 ()",
    "  9 4 roll",
    "  image pop pop pop pop grestore",
    "} def",
    nullptr};

// rgbimage takes the width and height and reads a full row of red, then green, then blue, each w
// bytes long. psrgb_print_page has to send the rows in that order. The data is decoded from
// ASCII85 first and run lengths second, the reverse of the encoding.
const char *const psrgb_setup[] = {
    "/rgbimage {",
    "  gsave 2 copy scale /h exch def /w exch def",
    "  /s1 w string def /s2 w string def /s3 w string def",
    "  /f currentfile /ASCII85Decode filter /RunLengthDecode filter def",
    "  w h 8 [w 0 0 h neg 0 h]",
    "  {f s1 readstring pop} {f s2 readstring pop} {f s3 readstring pop}",
    "  true 3 colorimage grestore",
    "} bind def",
    nullptr};

// Writer settings: level 1 for the run-encoded devices, level 2 for psrgb.
qx_psw_settings psmono_settings() { return {1.0f, false, 1001, 0}; }
qx_psw_settings psrgb_settings() { return {2.0f, false, 1001, 0}; }

// Output calls such as putc are not tested one by one; the stream's error flag stays set, so one
// check after a batch catches a failure in it.
int file_check(FILE *file) { return std::ferror(file) ? qm_error_here(qm_error_ioerror) : 0; }

// The file header and prologue once per file, then the page header.
int ps_image_write_headers(FILE *f, qx_device_printer *pdev, const char *const setup[],
                           qx_psw_settings pdpc)
{
    int code = 0;
    // Later pages in the same file rely on the procedures defined here, so the setup lines go
    // between the start and end of the file header. The bounding box is in points: 2550 pixels at
    // 300 per inch gives 612.
    if (qdev_prn_file_is_new(pdev)) {
        const qx_psw_rect bbox = {0, 0, pdev->width / (double)pdev->HWResolution[0] * 72.0,
                                  pdev->height / (double)pdev->HWResolution[1] * 72.0};
        code = psw_begin_file_header(f, pdev, &bbox, pdpc, false);
        if (code >= 0)
            code = psw_print_lines(f, setup);
        if (code >= 0)
            code = psw_end_file_header(f);
        if (code < 0)
            return code;
    }
    byte buf[100];
    stream s;
    s_init(&s, nullptr);
    swrite_file(&s, f, buf, sizeof buf);
    // PageCount is the number of pages already done, so the first page is numbered 1.
    return psw_write_page_header(&s, pdev, pdpc, true, pdev->PageCount + 1, 10);
}

}  // namespace

// One literal block: the count digits (the last one 0x20 + digit, the
// others 0x30 + digit), then the bytes in hexadecimal, 35 to a line.
int write_data_run(const byte *data, int count, FILE *f, byte invert)
{
    // An empty block writes nothing. psmono_encode_line depends on this when a row ends in a run
    // and no literal bytes remain.
    if (count <= 0)
        return 0;
    char digits[12];
    int nd = 0;
    // Splits the count into hex digits, lowest first, and they are then written from the highest
    // down. A count of 35 is 0x23 and comes out as "2#": the decoder takes 2 * 16 from "2" and
    // adds 3 for "#".
    for (int n = count; n != 0; n >>= 4)
        digits[nd++] = (char)(n & 15);
    for (int i = nd - 1; i > 0; --i)
        std::putc(0x30 + digits[i], f);
    std::putc(0x20 + digits[0], f);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        const byte b = data[i] ^ invert;
        std::putc(hex[b >> 4], f);
        std::putc(hex[b & 15], f);
        // The line breaks are harmless inside the data, because readhexstring skips characters
        // that are not hex digits.
        if (i % 35 == 34 || i == count - 1)
            std::putc('\n', f);
    }
    return file_check(f);
}

namespace {

// r further copies of the last literal byte.
int write_repeat(int r, FILE *f)
{
    // "?O" stands for 15 * 16 + 15 = 255 copies, which keeps each count within the decoder's
    // 256-byte fill strings. For r = 300 one such pair leaves 45, written as "2M" (2 * 16 + 13).
    for (; r > 255; r -= 255)
        std::fputs("?O", f);
    if (r >= 32) {
        std::putc(48 + r / 16, f);
        std::putc(0x40 + r % 16, f);
    } else if (r > 0) {
        // Counts from 1 to 31 fit in a single character; a count of 0 writes nothing.
        std::putc(64 + r, f);
    }
    return file_check(f);
}

int psmono_encode_line(const byte *data, int n, FILE *f, byte invert)
{
    if (n < 10)
        return write_data_run(data, n, f, invert);
    // start marks the first byte not yet written and p the place where a run is being looked for.
    // The bytes between them wait to go out as one literal.
    int start = 0, p = 0;
    // With fewer than 10 bytes left no run can qualify, so the tail is left to the final literal.
    while (n - p >= 10) {
        // A run of at least 10 equal bytes from p?
        int q = p + 1;
        while (q < n && data[q] == data[p] && q - p < 10)
            ++q;
        if (q - p < 10) {
            ++p;
            continue;
        }
        while (q < n && data[q] == data[p])
            ++q;
        // The literal includes the first byte of the run, because the decoder repeats the last
        // literal byte. Three mixed bytes followed by 20 zeros give a literal of 4 bytes and then
        // 19 repeats, written as "S". The repeats need no inversion, since the decoder copies a
        // byte that was already inverted.
        int code = write_data_run(data + start, p + 1 - start, f, invert);
        if (code >= 0)
            code = write_repeat(q - p - 1, f);
        if (code < 0)
            return code;
        start = p = q;
    }
    return write_data_run(data + start, n - start, f, invert);
}

int psmono_print_page(qx_device_printer *pdev, FILE *file)
{
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const uint raster = qx_device_raster(pdev, false);
    byte *line = qm_alloc_bytes(mem, raster, "psmono_print_page");
    if (line == nullptr)
        qm_return_error(qm_error_VMerror);
    // PostScript's image paints a 1 bit as white, so 1-bit rows are complemented. Deeper rows go
    // out as they are.
    const byte invert = pdev->color_info.depth == 1 ? 0xff : 0;
    int code = ps_image_write_headers(file, pdev, psmono_setup, psmono_settings());
    if (code >= 0) {
        // The encoded rows must follow this call directly, since .ImageRead takes its data from
        // the current file.
        std::fprintf(file, "%d %d %d .ImageRead\n", pdev->width, pdev->height,
                     pdev->color_info.depth);
        code = file_check(file);
    }
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &data);
        if (code >= 0)
            code = psmono_encode_line(data, (int)raster, file, invert);
    }
    if (code >= 0) {
        // A repeat code ends without a line break, so this puts the trailer on a line of its own.
        std::putc('\n', file);
        code = psw_write_page_trailer(file, 1, true);
    }
    qm_free_object(mem, line, "psmono_print_page");
    if (code >= 0)
        code = file_check(file);
    return code < 0 ? code : 0;
}

int ps_image_close(qx_device *dev, const qx_psw_settings &pdpc)
{
    qx_device_printer *pdev = (qx_device_printer *)dev;
    // The closing part is written while the file is still open. The device is closed even if that
    // fails, and the earlier error is the one returned.
    const int code = psw_end_file(pdev->file, dev, pdpc, nullptr, dev->PageCount);
    const int ccode = qdev_prn_close(dev);
    return code < 0 ? code : ccode;
}

int psmono_close(qx_device *dev) { return ps_image_close(dev, psmono_settings()); }
int psrgb_close(qx_device *dev) { return ps_image_close(dev, psrgb_settings()); }

// Adds a write filter with its own state in front of *ps.
template <class State>
stream *add_state_filter(stream **ps, const stream_template *t,
                         const qm_memory_struct_type_t *stype, void (*defaults)(stream_state *),
                         qm_memory_t *mem)
{
    State *st = (State *)s_alloc_state(mem, stype, "psrgb_print_page(state)");
    if (st == nullptr)
        return nullptr;
    // The common part is initialised before defaults runs, so that the filter's own settings are
    // applied on top and not wiped out.
    s_init_state(&st->common, t, mem);
    if (defaults != nullptr)
        defaults(&st->common);
    stream *s = s_add_filter(ps, t, &st->common, mem);
    // The state is freed here only when no filter took it over; after success it belongs to the
    // new stream.
    if (s == nullptr)
        qm_free_object(mem, st, "psrgb_print_page(state)");
    return s;
}

int psrgb_print_page(qx_device_printer *pdev, FILE *file)
{
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const int width = pdev->width;
    byte *lbuf = qm_alloc_bytes(mem, (uint)width * 3, "psrgb_print_page(lbuf)");
    if (lbuf == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = ps_image_write_headers(file, pdev, psrgb_setup, psrgb_settings());
    if (code >= 0) {
        std::fprintf(file, "%d %d rgbimage\n", width, pdev->height);
        code = file_check(file);
    }
    byte fbuf[200];
    stream fs;
    // Set up even if the headers failed, so that the closing call below has a valid stream to work
    // on in each case.
    s_init(&fs, nullptr);
    swrite_file(&fs, file, fbuf, sizeof fbuf);
    stream *top = &fs;
    // Each filter goes in front of the previous one, so bytes pass through run-length encoding,
    // then ASCII85, then reach the file. If the first cannot be added, the second is not tried.
    if (code >= 0 && (add_state_filter<stream_A85E_state>(&top, &s_A85E_template, &st_A85E_state,
                                                          nullptr, mem) == nullptr ||
                      add_state_filter<stream_RLE_state>(&top, &s_RLE_template, &st_RLE_state,
                                                         s_RLE_set_defaults, mem) == nullptr))
        code = qm_error_here(qm_error_VMerror);
    byte comp[3 * 4096];
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, lbuf, &data);
        for (int c = 0; code >= 0 && c < 3; ++c) {
            // One component row at a time, through a bounded buffer.
            for (int x0 = 0; code >= 0 && x0 < width; x0 += (int)sizeof comp) {
                // A row of 20000 pixels goes out in pieces of 12288 and 7712 bytes. The filters
                // see one continuous stream, so the split does not show in the decoded data.
                const int n = std::min(width - x0, (int)sizeof comp);
                for (int i = 0; i < n; ++i)
                    comp[i] = data[3 * (x0 + i) + c];
                uint written = 0;
                if (sputs(top, comp, (uint)n, &written) < 0 || written != (uint)n)
                    code = qm_error_here(qm_error_ioerror);
            }
        }
    }
    // The filters write their end markers on close.
    const int ccode = s_close_filters(&top, &fs);
    // The flush must come before the direct writes below, or the trailer could land ahead of image
    // data still held in fbuf.
    if (code >= 0 && (ccode < 0 || sflush(&fs) < 0 || fs.end_status == ERRC))
        code = qm_error_here(qm_error_ioerror);
    if (code >= 0) {
        std::putc('\n', file);
        code = psw_write_page_trailer(file, 1, true);
    }
    qm_free_object(mem, lbuf, "psrgb_print_page(lbuf)");
    return code < 0 ? code : 0;
}

constexpr qx_device_procs ps_procs(qx_proc_map_rgb_color *map, qx_proc_map_color_rgb *unmap,
                                   qx_proc_close_device *close)
{
    qx_device_procs procs = qdev_prn_procs(map, unmap);
    if (close != nullptr)
        procs.close_device = close;
    return procs;
}

constexpr qx_device_procs psmono_procs =
    ps_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb, nullptr);
constexpr qx_device_procs psgray_procs =
    ps_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb, psmono_close);
constexpr qx_device_procs psrgb_procs =
    ps_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb, psrgb_close);

}  // namespace

constexpr qx_device_printer qdev_psmono_device =
    qdev_prn_device_body(sizeof(qx_device_printer), &psmono_procs, "psmono", 85, 110, 300, 300, 0,
                         0, 0, 0, qx_dci_black_and_white(), psmono_print_page);
// Shares psmono_print_page, which adapts through the depth: at 8 bits nothing is inverted and
// .ImageRead is told 8.
constexpr qx_device_printer qdev_psgray_device =
    qdev_prn_device_body(sizeof(qx_device_printer), &psgray_procs, "psgray", 85, 110, 300, 300, 0,
                         0, 0, 0, qx_dci_gray(8), psmono_print_page);
// The 24-bit depth matches the three bytes per pixel that psrgb_print_page picks apart.
constexpr qx_device_printer qdev_psrgb_device =
    qdev_prn_device_body(sizeof(qx_device_printer), &psrgb_procs, "psrgb", 85, 110, 300, 300, 0, 0,
                         0, 0, qx_dci_rgb(24, 255, 256), psrgb_print_page);

QM_DEVICE(psmono, qdev_psmono_device, st_device_printer);
QM_DEVICE(psgray, qdev_psgray_device, st_device_printer);
QM_DEVICE(psrgb, qdev_psrgb_device, st_device_printer);
