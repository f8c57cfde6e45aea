// zuruvar page printing: the page's buffers, the line pipeline (read, skip
// white lines, convert, dither, pack into ink rows in a ring) and the ESC/P2
// output of the rows in band, Softweave or delta-row schedules, plain or
// run-length compressed.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/device_output_file.h"
#include "printers/zuruvar/zuruvar.h"

namespace {

constexpr byte stc_colors[4] = {2, 1, 4, 0};  // ESC r of cyan, magenta, yellow, black

// A three-component device still prints four rows per line, because stc_print_page turns its RGB
// dots into CMYK bits.
int ncolor_of(const zuruvar_device *sd) { return sd->color_info.num_components == 1 ? 1 : 4; }
// Integer division: pitch 40 over unit 10 gives 4, the line distance between rows of one pass.
// Below 2 the rows lie on adjacent lines and stc_print_rows takes the band schedule.
int ratio_of(const zuruvar_device *sd) { return sd->stc.nozzle_pitch / sd->stc.v_unit; }

byte *row_of(zuruvar_device *sd, int y, int k)
{
    const int i = (y * ncolor_of(sd) + k) & (sd->stc.prt_buf - 1);
    return sd->stc.prt_data[i];
}
// The width counts the bytes up to the last one with ink, so 0 marks a white row. It shares the
// slot index of row_of and must be reset together with the row.
int &width_of(zuruvar_device *sd, int y, int k)
{
    return sd->stc.prt_width[(y * ncolor_of(sd) + k) & (sd->stc.prt_buf - 1)];
}

}  // namespace

// ---------------------------------------------------------------- run length

int stc_rle(byte *out, const byte *in, int n)
{
    byte *o = out;
    if (in == nullptr) {
        // A null row is coded as zero runs without being read. For n = 300 the runs are 129, 129
        // and 42, with count bytes 0x80, 0x80 and 0xd7.
        while (n > 0) {
            const int c = std::min(n, 129);
            *o++ = (byte)(1 - c);
            *o++ = 0;
            n -= c;
        }
        return (int)(o - out);
    }
    int i = 0;
    while (i < n) {
        int r = 1;
        while (i + r < n && r < 129 && in[i + r] == in[i])
            ++r;
        // A pair in mid-row is left to the literal below, since a separate run would cost a
        // further count byte. A single last byte passes here too: its count is 0, which is equally
        // the header of a one-byte literal.
        if (r >= 3 || i + r == n) {
            *o++ = (byte)(1 - r);
            *o++ = in[i];
            i += r;
            continue;
        }
        // The literal grows until 128 bytes or until four equal bytes follow each other, when j
        // steps back to the first of them. A B C C C C D becomes 01 A B, fd C, 00 D. The run at i
        // is shorter than three here, so the literal keeps at least one byte.
        int j = i + 1, run = 1;
        bool four = false;
        while (j < n && j - i < 128) {
            run = in[j] == in[j - 1] ? run + 1 : 1;
            if (run == 4) {
                j -= 3;
                four = true;
                break;
            }
            ++j;
        }
        // The literal stopped at its limit or at the row's end while inside a run of three; the
        // run is handed back so that the next turn codes it as a repeat.
        if (!four && run >= 3 && j - run > i)
            j -= run;
        *o++ = (byte)(j - i - 1);
        std::memcpy(o, in + i, (std::size_t)(j - i));
        o += j - i;
        i = j;
    }
    return (int)(o - out);
}

// ---------------------------------------------------------------- commands

int stc_bandwidth(zuruvar_device *sd, int color, int nrows, int step)
{
    int w = 0;
    for (int r = 0; r < nrows; ++r)
        w = std::max(w, width_of(sd, sd->stc.next_row + r * step, color));
    return w;
}

namespace {

// Writes bytes of the page, keeping the first error for its end.
void send(zuruvar_device *sd, FILE *file, const void *p, std::size_t n)
{
    // Later writes are still attempted after a failure, so the passes need no error path and
    // stc_print_page returns the stored code.
    const int code = qx_file_write(file, p, n);
    if (code < 0 && sd->stc.write_error == 0)
        sd->stc.write_error = code;
}

// The init sequence (and ESC + in the band schedules) before the first
// graphics of the page.
void send_init(zuruvar_device *sd, FILE *file, bool line_feed)
{
    zuruvar_fields &s = sd->stc;
    // The flag marks that the page has output. While it is clear nothing has been sent, and the
    // page end then leaves out the release sequence as well.
    s.flags |= STCPRINT;
    if (s.escp_init.size != 0)
        send(sd, file, s.escp_init.data, s.escp_init.size);
    if (line_feed && s.feed > 0) {
        // stc_print_page sets feed only if the product divides by 10 and is below 2560, so the
        // quotient is exact and fits the byte: 15 rows at unit 40 give 60.
        const byte plus[3] = {0x1b, 0x2b, (byte)((s.feed * s.v_unit) / 10)};
        send(sd, file, plus, 3);
    }
}

}  // namespace

// Builds the head of one colour's graphics behind escp_used bytes and returns the new fill; the
// caller appends row data and sends it. printer_row and cur_color are updated as though the bytes
// were already out, so the result must be sent.
int stc_print_escpcmd(zuruvar_device *sd, FILE *file, int escp_used, int color, int m, int wbytes)
{
    zuruvar_fields &s = sd->stc;
    if (!(s.flags & STCPRINT))
        send_init(sd, file, true);
    byte *p = s.escp_data + escp_used;
    *p++ = 0x0d;
    // Only the first colour printed in a pass moves the paper; for the others printer_row already
    // equals next_row and the carriage return is enough.
    if (s.next_row != s.printer_row) {
        const int d = s.next_row - s.printer_row;
        // Up to six line feeds are shorter than the seven-byte position command. With feed 24, a
        // distance of 72 gives three feeds, while 60 needs the command, which carries the absolute
        // row, low byte first.
        if (s.feed > 0 && d % s.feed == 0 && d / s.feed <= 6) {
            for (int i = 0; i < d / s.feed; ++i)
                *p++ = 0x0a;
        } else {
            const byte v[7] = {0x1b, 0x28, 0x56, 2, 0, (byte)s.next_row, (byte)(s.next_row >> 8)};
            std::memcpy(p, v, 7);
            p += 7;
        }
        s.printer_row = s.next_row;
    }
    if (ncolor_of(sd) > 1 && stc_colors[color] != s.cur_color) {
        *p++ = 0x1b;
        *p++ = 0x72;
        *p++ = stc_colors[color];
        s.cur_color = stc_colors[color];
    }
    // The width is sent in dots, low byte first: 100 bytes are 800 dots, sent as 0x20 0x03. Each
    // row that follows must decode to exactly this width.
    const int dots = 8 * wbytes;
    const byte head[8] = {0x1b,
                          0x2e,
                          (byte)((s.flags & STCCOMP) == STCPLAIN ? 0 : 1),
                          (byte)s.nozzle_pitch,
                          (byte)s.h_unit,
                          (byte)m,
                          (byte)dots,
                          (byte)(dots >> 8)};
    std::memcpy(p, head, 8);
    p += 8;
    return (int)(p - s.escp_data);
}

namespace {

// One row's first w bytes, plain or run-length; a null row is white.
int encode_row(zuruvar_device *sd, byte *out, const byte *row, int w)
{
    // Rows narrower than w can be read up to w because the loader clears whole rows before setting
    // dots.
    if ((sd->stc.flags & STCCOMP) == STCPLAIN) {
        if (row != nullptr)
            std::memcpy(out, row, (std::size_t)w);
        else
            std::memset(out, 0, (std::size_t)w);
        return w;
    }
    return stc_rle(out, row, w);
}

// Lines whose rows are all empty are passed over; false when the loaded
// rows run out.
bool skip_empty(zuruvar_device *sd)
{
    // Only next_row moves here. printer_row stays behind, so the next command covers the whole
    // white gap in one paper movement.
    zuruvar_fields &s = sd->stc;
    const int nc = ncolor_of(sd);
    while (s.next_row < s.load_row && s.next_row < s.page_rows) {
        bool empty = true;
        for (int k = 0; k < nc && empty; ++k)
            empty = width_of(sd, s.next_row, k) == 0;
        if (!empty)
            return true;
        ++s.next_row;
    }
    return s.next_row < s.load_row && s.next_row < s.page_rows;
}

// One pass of the band schedule; false when more rows are needed.
bool band_pass(zuruvar_device *sd, FILE *file)
{
    zuruvar_fields &s = sd->stc;
    if (!skip_empty(sd))
        return false;
    // Near the page end the band shrinks so that it does not reach past the last row: with band 48
    // and 30 rows left, one pass of 24 is followed by passes of a single row. At pitch 40 the full
    // band is kept and its surplus rows are the white ones loaded past page_rows.
    int n = s.escp_band;
    const int remaining = s.page_rows - s.next_row;
    if (remaining < n && s.nozzle_pitch != 40)
        n = remaining < 8 ? 1 : remaining < 24 ? 8 : 24;
    if (s.load_row < s.next_row + n)
        return false;
    for (int k = 0; k < ncolor_of(sd); ++k) {
        const int w = stc_bandwidth(sd, k, n, 1);
        if (w <= 0)
            continue;
        int used = stc_print_escpcmd(sd, file, 0, k, n, w);
        // The command goes out together with the first row and the buffer is then reused, so it
        // needs room for one command and one encoded row at a time.
        for (int r = 0; r < n; ++r) {
            used += encode_row(sd, s.escp_data + used, row_of(sd, s.next_row + r, k), w);
            send(sd, file, s.escp_data, (std::size_t)used);
            used = 0;
        }
    }
    s.next_row += n;
    return true;
}

// Prints rows that lie ratio lines apart and lets later passes fill the lines between. White lines
// are not skipped as in the other schedules, because next_row must keep its fixed steps for the
// passes to interlock.
bool softweave_pass(zuruvar_device *sd, FILE *file)
{
    zuruvar_fields &s = sd->stc;
    const int b = s.escp_band, ratio = ratio_of(sd), y = s.next_row;
    int rows = b, advance = b;
    if (y < b) {
        rows = std::max(0, b - ((b + 1) / ratio) * y);
        advance = y < ratio ? 1 : b - y;
    }
    if (s.load_row < y + rows * ratio)
        return false;
    for (int k = 0; k < ncolor_of(sd); ++k) {
        const int w = stc_bandwidth(sd, k, rows, ratio);
        if (w <= 0)
            continue;
        // The head announces all b rows even in a shortened pass; the rows beyond the count are
        // sent as white.
        int used = stc_print_escpcmd(sd, file, 0, k, b, w);
        for (int r = 0; r < b; ++r) {
            const byte *row = r < rows ? row_of(sd, y + r * ratio, k) : nullptr;
            used += encode_row(sd, s.escp_data + used, row, w);
            send(sd, file, s.escp_data, (std::size_t)used);
            used = 0;
        }
    }
    s.next_row += advance;
    return true;
}

// A count command of the delta-row mode: base + n, or the one- or two-byte
// forms.
byte *count_command(byte *p, int base, int small, int n)
{
    // With base 0x60 and small 16, a count of 5 gives 0x65, 40 gives 0x71 0x28, and 300 gives 0x72
    // 0x2c 0x01. The longest form is three bytes, which deltarow_pass relies on.
    if (n < small) {
        *p++ = (byte)(base + n);
    } else if (n < 256) {
        *p++ = (byte)(base + 0x11);
        *p++ = (byte)n;
    } else {
        *p++ = (byte)(base + 0x12);
        *p++ = (byte)n;
        *p++ = (byte)(n >> 8);
    }
    return p;
}

// Prints one line, sending for each colour only what differs from its seed row, a copy of the
// colour's last handled line. Skipped white lines leave the seeds alone, so the comparison is with
// the last line that went through here.
bool deltarow_pass(zuruvar_device *sd, FILE *file)
{
    zuruvar_fields &s = sd->stc;
    if (!skip_empty(sd))
        return false;
    byte *p = s.escp_data;
    // The graphics head is sent once, before the first inked line, and serves the whole page;
    // stc_print_page sends 0xe3 after the last line.
    if (!(s.flags & STCPRINT)) {
        send_init(sd, file, false);
        const byte head[9] = {
            0x1b, 0x2e, 3, (byte)s.nozzle_pitch, (byte)s.h_unit, (byte)s.escp_band, 0, 0, 0xe4};
        std::memcpy(p, head, 9);
        p += 9;
    }
    // Movement is relative in this mode, so the count includes the white lines passed over by
    // skip_empty.
    if (s.next_row != s.printer_row) {
        p = count_command(p, 0x60, 16, s.next_row - s.printer_row);
        s.printer_row = s.next_row;
    }
    for (int k = 0; k < ncolor_of(sd); ++k) {
        byte *const colour_at = p;
        *p++ = (byte)(0x80 | stc_colors[k]);
        const byte *row = row_of(sd, s.next_row, k);
        const int w = width_of(sd, s.next_row, k);
        // Word 0 holds the seed's width in bytes and the row bytes follow it. Bytes past that
        // width are zero, which the comparison below depends on.
        std::uint32_t *seed = s.seed_row[k];
        byte *seed_bytes = reinterpret_cast<byte *>(seed + 1);
        const int sw = (int)seed[0];
        bool emitted = false;
        // A colour with no ink on this line needs a command only if its seed still has ink;
        // command and seed are cleared together to stay in step.
        if (w == 0) {
            if (sw > 0) {
                *p++ = 0xe1;
                std::memset(seed_bytes, 0, (std::size_t)sw);
                seed[0] = 0;
                emitted = true;
            }
        } else {
            // The longer of both widths is compared, so that old ink beyond the new row's end is
            // overwritten with zeros.
            const int len = std::max(w, sw);
            int j = 0;
            while (j < len) {
                int same = 0;
                while (j + same < len && row[j + same] == seed_bytes[j + same])
                    ++same;
                // The rest equals the seed, so no command is needed for it.
                if (j + same == len)
                    break;
                if (same > 0) {
                    p = count_command(p, 0x40, 8, same);
                    emitted = true;
                }
                j += same;
                // A changed stretch ends at four equal bytes in a row or at the line's end, and
                // those equal bytes are not part of it. Gaps of up to three equal bytes travel as
                // data. The first byte differs, so seg is at least 1.
                int end = j, equal = 0;
                while (end < len && equal < 4) {
                    equal = row[end] == seed_bytes[end] ? equal + 1 : 0;
                    ++end;
                }
                const int seg = end - equal - j;
                // The transfer command counts the encoded bytes: encode
                // behind the room of its longest form, then move up.
                byte *cmd = p;
                byte *enc = p + 3;
                const int n = stc_rle(enc, row + j, seg);
                byte *after = count_command(cmd, 0x20, 16, n);
                // Source and target can overlap, hence memmove. For n = 10 the command takes one
                // byte and the data moves down by two.
                std::memmove(after, enc, (std::size_t)n);
                p = after + n;
                emitted = true;
                j += seg;
            }
            // Copying len bytes also zeroes old seed bytes past w, so storing w as the width keeps
            // the rule that the rest is zero.
            std::memcpy(seed_bytes, row, (std::size_t)(unsigned)len);
            seed[0] = (std::uint32_t)w;
        }
        // Only the colour byte is taken back. The page head or paper movement in front of it stays
        // and is sent, since printer_row already counts it.
        if (!emitted)
            p = colour_at;
        send(sd, file, s.escp_data, (std::size_t)(p - s.escp_data));
        p = s.escp_data;
    }
    s.next_row += 1;
    return true;
}

}  // namespace

// Runs passes until the page is finished or a pass needs lines not loaded yet; stc_print_page then
// refills the ring and calls again.
void stc_print_rows(zuruvar_device *sd, FILE *file)
{
    zuruvar_fields &s = sd->stc;
    for (;;) {
        if (s.next_row >= s.page_rows)
            return;
        bool more;
        if ((s.flags & STCCOMP) == STCDELTA)
            more = deltarow_pass(sd, file);
        else if (ratio_of(sd) < 2)
            more = band_pass(sd, file);
        else
            more = softweave_pass(sd, file);
        if (!more)
            return;
    }
}

// ---------------------------------------------------------------- the page

namespace {

// Collects allocation failures in ok, so the page can request all buffers in sequence and test
// once. After the first failure further requests return null without allocating.
struct page_buffers {
    qm_memory_t *mem;
    byte *ext = nullptr, *col = nullptr, *alg = nullptr, *buf = nullptr;
    bool ok = true;

    byte *get(std::uint64_t n, const char *cname)
    {
        // A size of zero gives null without clearing ok, so it does not count as a failure.
        if (!ok || n == 0)
            return nullptr;
        byte *p = n <= 0x7fffffff ? qm_alloc_bytes(mem, (uint)n, cname) : nullptr;
        if (p == nullptr)
            ok = false;
        return p;
    }
    void put(void *p, const char *cname)
    {
        if (p != nullptr)
            qm_free_object(mem, p, cname);
    }
};

void free_rows(qm_memory_t *mem, zuruvar_fields &s)
{
    // Works on a partly built set: the slots were nulled before the rows were allocated. Clearing
    // the pointers afterwards keeps the next page from freeing them again, notably seed rows,
    // which are allocated in delta mode only.
    if (s.prt_data != nullptr) {
        for (int i = 0; i < s.prt_buf; ++i)
            if (s.prt_data[i] != nullptr)
                qm_free_object(mem, s.prt_data[i], "stc_print_page/prt");
        qm_free_object(mem, s.prt_data, "stc_print_page/prt_data");
    }
    if (s.prt_width != nullptr)
        qm_free_object(mem, s.prt_width, "stc_print_page/prt_width");
    for (std::uint32_t *&r : s.seed_row) {
        if (r != nullptr)
            qm_free_object(mem, r, "stc_print_page/seed_row");
        r = nullptr;
    }
    if (s.escp_data != nullptr)
        qm_free_object(mem, s.escp_data, "stc_print_page/escp_data");
    s.prt_data = nullptr;
    s.prt_width = nullptr;
    s.escp_data = nullptr;
}

// The line pixels from `from` on take the white pattern, so that nothing
// past the device's line is read as ink.
void whiten_tail(const zuruvar_device *sd, byte *line, std::uint64_t from_bit, std::uint64_t to_bit)
{
    // The pattern repeats every 96 bits from the line's start, in phase with white_line. Bit 100
    // takes pattern bit 4 and lands in byte 12 under mask 0x08.
    for (std::uint64_t b = from_bit; b < to_bit; ++b) {
        const unsigned pb = (unsigned)(b % 96);
        const bool set = (sd->stc.white_pattern[pb >> 3] >> (7 - (pb & 7))) & 1;
        const byte m = (byte)(0x80 >> (b & 7));
        line[b >> 3] = set ? line[b >> 3] | m : line[b >> 3] & (byte)~m;
    }
}

bool white_line(const zuruvar_device *sd, const byte *line, std::uint64_t bytes)
{
    std::uint64_t i = 0;
    for (; i + 12 <= bytes; i += 12)
        if (std::memcmp(line + i, sd->stc.white_pattern, 12) != 0)
            return false;
    // The remainder, shorter than 12 bytes, is held against white_tail; with no remainder the
    // comparison has length zero and succeeds.
    return std::memcmp(line + i, sd->stc.white_tail, (std::size_t)(bytes - i)) == 0;
}

}  // namespace

// Sets up, allocates, then alternates between loading lines and printing them. The early returns
// all come before the first allocation; after it every path runs through the release at the end.
int stc_print_page(qx_device_printer *pdev, FILE *file)
{
    zuruvar_device *sd = static_cast<zuruvar_device *>(pdev);
    zuruvar_fields &s = sd->stc;
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    int code = stc_print_setup(sd);
    if (code < 0)
        return code;
    if (!(s.flags & STCOK4GO) || s.v_unit < 1 || s.h_unit < 1)
        qm_return_error(qm_error_undefined);
    // Nothing past the device's scan line is read.
    s.escp_width = std::min(s.escp_width, pdev->width);
    if (s.escp_width < 1)
        return 0;  // the margins leave nothing to print

    const int nc = pdev->color_info.num_components, depth = pdev->color_info.depth;
    const int ncolor = ncolor_of(sd), ratio = ratio_of(sd);
    const stc_dither_t *d = s.dither;
    const std::uint32_t type = d->flags & STC_TYPE;
    s.prt_size = (s.escp_width + 7) / 8;
    const int pixels = 8 * s.prt_size;
    // Margins are in points: 36 points in total at 720 dpi take 360 rows off the height.
    s.page_rows = (int)(pdev->height -
                        (pdev->HWMargins[3] + pdev->HWMargins[1]) / 72.0 * pdev->HWResolution[1]);
    // The line span a full pass can cover. Ratio 4 with band 15 needs 60 lines, so the ring gets
    // 64, times four for the colours; doubling from 16 keeps the power of two that row_of
    // requires.
    const int need = std::max(ratio, 1) * s.escp_band;
    int prt_buf = 16;
    while (prt_buf < need)
        prt_buf <<= 1;
    s.prt_buf = nc > 1 ? 4 * prt_buf : prt_buf;
    // One word for the width plus the row rounded up to whole words: 10 bytes give 4 words, 4
    // bytes of width and 12 of data.
    s.seed_size = (s.prt_size + 7) / 4;
    const int comp = (int)(s.flags & STCCOMP);
    // The 64 spare bytes take the command head. Run-length rows can grow by one count byte per 128
    // literal bytes, which the last term covers.
    s.escp_size = comp == STCPLAIN   ? s.prt_size + 64
                  : comp == STCDELTA ? 2 * s.prt_size + 64
                                     : s.prt_size + 64 + (s.prt_size + 127) / 128;

    page_buffers pb{mem};
    const std::uint64_t raster = qx_device_raster(pdev, false);
    const std::uint64_t line_bits = (std::uint64_t)pixels * depth;
    // The padded line of whole ink bytes can be longer than the device's raster, and whiten_tail
    // writes to its very end, so the larger size counts.
    pb.ext = pb.get(std::max(raster, (line_bits + 7) / 8), "stc_print_page/ext_line");
    pb.col = pb.get((std::uint64_t)pixels, "stc_print_page/col_line");
    const bool direct = (d->flags & STC_DIRECT) || (s.bits_per_component == 8 && type == STC_BYTE);
    if (!direct)
        pb.alg = pb.get((std::uint64_t)pixels * nc * s.value_size, "stc_print_page/alg_line");
    const std::uint64_t values = (std::uint64_t)(d->flags >> STC_SCAN_SHIFT) * pixels * nc +
                                 (std::uint64_t)d->buffer_extra;
    if (values > 0)
        pb.buf = pb.get(values * s.value_size, "stc_print_page/buf");
    s.prt_width = reinterpret_cast<int *>(
        pb.get((std::uint64_t)s.prt_buf * sizeof(int), "stc_print_page/prt_width"));
    s.prt_data = reinterpret_cast<byte **>(
        pb.get((std::uint64_t)s.prt_buf * sizeof(byte *), "stc_print_page/prt_data"));
    if (s.prt_data != nullptr) {
        std::fill(s.prt_data, s.prt_data + s.prt_buf, nullptr);
        for (int i = 0; i < s.prt_buf; ++i)
            s.prt_data[i] = pb.get((std::uint64_t)s.prt_size, "stc_print_page/prt");
    }
    if (comp == STCDELTA)
        for (int k = 0; k < ncolor; ++k) {
            s.seed_row[k] = reinterpret_cast<std::uint32_t *>(
                pb.get((std::uint64_t)s.seed_size * 4, "stc_print_page/seed_row"));
            if (s.seed_row[k] != nullptr)
                std::memset(s.seed_row[k], 0, (std::size_t)s.seed_size * 4);
        }
    s.escp_data = pb.get((std::uint64_t)s.escp_size, "stc_print_page/escp_data");

    int result = 0;
    if (pb.ok) {
        // The fill means no ink in either case: RGB value 7 maps to 0 in rgb2cmyk. The dither is
        // called once with a negative count before any line, and a negative result ends the page
        // with an error.
        std::memset(pb.col, nc == 3 ? 7 : 0, (std::size_t)pixels);
        if (d->proc(sd, -pixels, pb.alg, pb.buf, pb.col) < 0)
            pb.ok = false;
    }
    if (pb.ok) {
        s.write_error = 0;
        // Zero turns line feeds off, and stc_print_escpcmd then moves by absolute position alone.
        // Band 1 at unit 5 is such a case, as 5 does not divide by 10.
        s.feed = (s.escp_band * s.v_unit) % 10 == 0 && s.escp_band * s.v_unit < 2560 ? s.escp_band
                                                                                     : 0;
        s.next_row = s.load_row = s.printer_row = 0;
        s.flags &= ~STCPRINT;
        const stc_convert_proc convert = stc_select_convert(sd);
        static const byte rgb2cmyk[8] = {1, 12, 10, 8, 6, 4, 2, 0};
        const std::uint64_t check_bytes = line_bits / 8;
        while (s.next_row < s.page_rows) {
            const int next_before = s.next_row, load_before = s.load_row;
            // Loading starts when less than a full pass is ready and then fills the whole ring.
            // The limit of one ring length from next_row keeps rows still to be printed from being
            // overwritten.
            if (s.load_row < s.next_row + need) {
                while (s.load_row < s.next_row + s.prt_buf / ncolor) {
                    for (int k = 0; k < ncolor; ++k) {
                        std::memset(row_of(sd, s.load_row, k), 0, (std::size_t)s.prt_size);
                        width_of(sd, s.load_row, k) = 0;
                    }
                    bool white = true;
                    // Lines past the page end are loaded as white, so that passes reaching beyond
                    // it find enough rows and can finish.
                    if (s.load_row < s.page_rows) {
                        byte *data = nullptr;
                        if (qdev_prn_get_bits(pdev, s.load_row, pb.ext, &data) < 0)
                            data = nullptr;
                        // The line may come back in a buffer other than ext; it is copied because
                        // whiten_tail changes it. A line that can't be read counts as white.
                        if (data != nullptr && data != pb.ext)
                            std::memcpy(pb.ext, data, (std::size_t)raster);
                        if (data != nullptr) {
                            whiten_tail(sd, pb.ext, (std::uint64_t)pdev->width * depth, line_bits);
                            white = raster == 0 || white_line(sd, pb.ext, check_bytes);
                        }
                    }
                    if (white) {
                        // A dither with this flag is told of white lines too, by a null input; the
                        // dots it may leave in col are not read.
                        if (d->flags & STC_WHITE)
                            d->proc(sd, pixels, nullptr, pb.buf, pb.col);
                    } else {
                        // The dither must take the pointer convert returns, as pb.alg is null in
                        // direct mode.
                        byte *values_in = convert(sd, pb.ext, pixels, pb.alg);
                        d->proc(sd, pixels, values_in, pb.buf, pb.col);
                        for (int x = 0; x < pixels; ++x) {
                            byte c = pb.col[x];
                            if (nc == 1)
                                c = c ? 1 : 0;
                            else if (nc == 3)
                                c = rgb2cmyk[c & 7];
                            const byte bit = (byte)(0x80 >> (x & 7));
                            for (int k = 0; k < ncolor; ++k) {
                                // Bit 3 belongs to row 0 and bit 0 to row 3. RGB value 4 becomes
                                // 6, binary 0110, which sets the dot in rows 1 and 2, magenta and
                                // yellow.
                                const bool on = ncolor == 1 ? c != 0 : (c >> (3 - k)) & 1;
                                if (!on)
                                    continue;
                                row_of(sd, s.load_row, k)[x >> 3] |= bit;
                                width_of(sd, s.load_row, k) =
                                    std::max(width_of(sd, s.load_row, k), (x >> 3) + 1);
                            }
                        }
                    }
                    ++s.load_row;
                }
            }
            stc_print_rows(sd, file);
            // Neither loading nor printing moved on, so another turn would repeat this one without
            // end.
            if (s.next_row == next_before && s.load_row == load_before)
                break;  // no schedule can go on
        }
        if (s.flags & STCPRINT) {
            if (comp == STCDELTA) {
                const byte e3 = 0xe3;
                send(sd, file, &e3, 1);
            }
            if (s.escp_release.size != 0)
                send(sd, file, s.escp_release.data, s.escp_release.size);
            std::fflush(file);
        }
        result = s.write_error;
    } else {
        result = qm_error_here(qm_error_undefined);
    }
    // Success and failure meet here; put and free_rows both accept buffers that were not
    // allocated.
    pb.put(pb.ext, "stc_print_page/ext_line");
    pb.put(pb.col, "stc_print_page/col_line");
    pb.put(pb.alg, "stc_print_page/alg_line");
    pb.put(pb.buf, "stc_print_page/buf");
    free_rows(mem, s);
    return result;
}
