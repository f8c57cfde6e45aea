// inferno: each page a Plan 9 compressed image. The page is rendered with 4
// bits per RGB component; the colours mapped decide the depth written
// (ldepth 3: 8-bit pixels through the Plan 9 colour map with a 2 x 2 dither;
// 2: 4-bit gray; 1: 2-bit gray; 0: 1 bit).
#include <cstring>
#include <new>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_color.h"
#include "devices/plan9_image.h"
#include "devices/raster_file.h"

// inferno: the page is rendered at 4 bits per RGB component (a 16-bit index
// (b << 8) | (g << 4) | r); the colours mapped choose the depth written.
struct qx_device_inferno : qx_device_printer {
    int ldepth_seen;  // raised while colours are mapped
    int ldepth;       // of the page being written
    int spare1, spare2;
    int cmapcalled;          // colours mapped since the last page
    int nbits;               // bits per colour component (4)
    // Allocated by inferno_open and freed by inferno_close; indexed by the low 12 bits of a pixel.
    std::uint32_t *p9color;  // 16 x 16 x 16 dithered colour-map entries
};

// ------------------------------------------------------------ the coder

namespace {

// Folds three bytes into 9 bits, so the result is a chain number from 0 to 511. Bytes 1, 2, 3 give
// 1, then 10, then 83. Different triples can share a chain, which is harmless because the search
// compares the actual bytes.
int p9_hash3(const byte *p)
{
    int h = 0;
    for (int i = 0; i < 3; ++i)
        h = ((h << 3) ^ p[i]) & 0x1ff;
    return h;
}

// Forgets all positions. A node_hash of -1 marks a node as never used, which p9_insert tests
// before unlinking. As inserted returns to 0, the data buffer must be empty too when coding
// resumes.
void p9_reset_chains(qx_p9_coder *c)
{
    for (int &h : c->heads)
        h = -1;
    for (int i = 0; i < 1024; ++i) {
        c->next[i] = c->prev[i] = -1;
        c->node_pos[i] = -1;
        c->node_hash[i] = -1;
    }
    c->next_node = 0;
    c->inserted = 0;
}

// Enters position p (bytes p .. p + 2 known) into its chain, reusing the
// oldest node.
void p9_insert(qx_p9_coder *c, std::size_t p)
{
    // The 1024 nodes are used as a ring, so the one about to be reused is the oldest.
    const int n = c->next_node;
    c->next_node = (n + 1) & 1023;
    if (c->node_hash[n] >= 0) {
        // Unlink the oldest node: it is the last of its chain.
        if (c->prev[n] >= 0)
            c->next[c->prev[n]] = -1;
        else
            c->heads[c->node_hash[n]] = -1;
    }
    const int h = p9_hash3(c->data.data() + p);
    c->node_pos[n] = (int)p;
    c->node_hash[n] = h;
    // New nodes go in at the head, so a chain runs from newest to oldest. This is what makes the
    // oldest node the tail when its turn comes to be unlinked.
    c->next[n] = c->heads[h];
    c->prev[n] = -1;
    if (c->heads[h] >= 0)
        c->prev[c->heads[h]] = n;
    c->heads[h] = n;
}

// Writes the pending codes as one block and starts counting afresh. The data buffer and the chains
// are left alone; a caller that goes on coding must reset them, as qx_p9_write_line does.
int p9_write_block(qx_p9_coder *c)
{
    char head[32];
    // The block header is two 11-character numbers, each followed by a space, hence the 24 bytes
    // written below. The first is the number of the line after the block, so a first block of 40
    // lines says 40; the second is the byte count of its codes.
    std::snprintf(head, sizeof head, "%11d %11d ", c->lines_written + c->lines_in_block,
                  (int)c->out.size());
    int code = qx_file_write(c->file, head, 24);
    if (code >= 0)
        code = qx_file_write(c->file, c->out.data(), c->out.size());
    c->lines_written += c->lines_in_block;
    c->lines_in_block = 0;
    c->out.clear();
    return code;
}

// Codes the line at data[start ..] into codes; false when they would make
// the block's codes exceed its size.
bool p9_code_line(qx_p9_coder *c, std::size_t start, std::vector<byte> &codes)
{
    const std::size_t end = start + (std::size_t)c->width_bytes;
    const byte *d = c->data.data();
    const std::size_t room = QX_P9_BLOCK_SIZE - c->out.size();
    std::size_t lit_start = start, lit_len = 0;
    // Emits the waiting literals as a count byte with the top bit set, then the bytes themselves.
    // Five literals start with 0x84; the count has seven bits, so longer runs are split at 128.
    auto flush_literals = [&]() {
        while (lit_len > 0) {
            const std::size_t n = lit_len < 128 ? lit_len : 128;
            codes.push_back((byte)(0x80 | (n - 1)));
            codes.insert(codes.end(), d + lit_start, d + lit_start + n);
            lit_start += n;
            lit_len -= n;
        }
    };
    std::size_t p = start;
    while (p < end) {
        // Positions before p whose three bytes are all known.
        while (c->inserted < p && c->inserted + 2 < end)
            p9_insert(c, c->inserted++);
        std::size_t best = 0, best_pos = 0;
        // A match length is stored less 3 in five bits, so 34 is the longest that can be coded,
        // and a match may not run past the end of the line.
        const std::size_t limit = end - p < 34 ? end - p : 34;
        if (limit >= 3) {
            for (int n = c->heads[p9_hash3(d + p)]; n != -1; n = c->next[n]) {
                if (c->node_pos[n] < 0)
                    continue;
                const std::size_t q = (std::size_t)c->node_pos[n];
                // The distance less 1 is stored in ten bits, which reach back 1024 bytes at most.
                if (p - q > 1024)
                    continue;
                std::size_t len = 0;
                // The compared bytes may run on past p, so a match can overlap what it produces.
                // In a line of 100 zeros at the start of a block, the first zero is a literal and
                // the rest are copies from distance 1 of lengths 34, 34 and 31.
                while (len < limit && d[q + len] == d[p + len])
                    ++len;
                // Only a strictly longer match replaces the best one, so among equal lengths the
                // nearest wins.
                if (len > best) {
                    best = len;
                    best_pos = q;
                    if (len == limit)
                        break;
                }
            }
        }
        if (best >= 3) {
            // Waiting literals come before the match in the line, so their codes must go out
            // first.
            flush_literals();
            const std::size_t dist = p - best_pos - 1;
            // Length and distance share two bytes: length 34 at distance 1 gives 0x7c 0x00. The
            // first byte never exceeds 0x7f, so it cannot be mistaken for a literal count.
            codes.push_back((byte)(((best - 3) << 2) | (dist >> 8)));
            codes.push_back((byte)(dist & 0xff));
            p += best;
            lit_start = p;
        } else {
            ++lit_len;
            ++p;
            if (lit_len == 128)
                flush_literals();
        }
        // Gives up early once the line cannot fit. Literals still waiting are not counted here, so
        // the size is tested again at the end.
        if (codes.size() > room)
            return false;
    }
    flush_literals();
    // Enters the rest of the line for later lines to match. Its last two positions wait, since
    // their three bytes reach into the next line.
    while (c->inserted + 2 < end)
        p9_insert(c, c->inserted++);
    return codes.size() <= room;
}

}  // namespace

// Puts the coder into its starting state, so it must come before any line is written. The header
// gives the depth, then the rectangle as corner 0 0 followed by width and height.
int qx_p9_begin(qx_p9_coder *c, FILE *file, int ldepth, int width, int height, int width_bytes)
{
    c->file = file;
    c->width_bytes = width_bytes;
    c->height = height;
    c->lines_written = c->lines_in_block = 0;
    c->data.clear();
    c->out.clear();
    p9_reset_chains(c);
    char head[80];
    std::snprintf(head, sizeof head, "compressed\n%11d %11d %11d %11d %11d ", ldepth, 0, 0, width,
                  height);
    return qx_file_write(file, head, std::strlen(head));
}

// Tries the line in the current block first. If it does not fit, the block is written out and the
// line is coded again from an empty state; a line too big even for an empty block ends in
// limitcheck.
int qx_p9_write_line(qx_p9_coder *c, const byte *line)
{
    std::vector<byte> codes;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::size_t start = c->data.size();
        c->data.insert(c->data.end(), line, line + c->width_bytes);
        codes.clear();
        if (p9_code_line(c, start, codes)) {
            c->out.insert(c->out.end(), codes.begin(), codes.end());
            ++c->lines_in_block;
            // Only the last 1024 bytes before the next line can be copied
            // from; drop older ones so the block's data stays small.
            if (c->data.size() > 4096) {
                // With 5000 bytes held, drop is 3976: a node at 4000 moves to 24, while one at
                // 3000 becomes -1.
                const std::size_t drop = c->data.size() - 1024;
                c->data.erase(c->data.begin(), c->data.begin() + (std::ptrdiff_t)drop);
                // Nodes of dropped positions stay linked until reused;
                // the search skips them.
                for (int &pos : c->node_pos)
                    pos = pos >= (int)drop ? pos - (int)drop : -1;
                // All but the last two positions have been entered by now, so inserted becomes
                // 1022 and cannot wrap below zero.
                c->inserted -= drop;
            }
            return 0;
        }
        // The block was already empty, so starting another would not make room.
        if (c->lines_in_block == 0)
            break;
        // Start a new block that stands alone.
        const int code = p9_write_block(c);
        if (code < 0)
            return code;
        c->data.clear();
        p9_reset_chains(c);
    }
    return qm_error_here(qm_error_limitcheck);
}

// Writes the last, partly filled block. It must follow the final line, or the lines since the
// previous block are lost.
int qx_p9_finish(qx_p9_coder *c)
{
    if (c->lines_in_block > 0) {
        const int code = p9_write_block(c);
        if (code < 0)
            return code;
    }
    return 0;
}

// ------------------------------------------------------------ the device

const qm_memory_struct_type_t st_device_inferno = {
    sizeof(qx_device_inferno), "qx_device_inferno", nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,       qx_device_finalize,  nullptr};

namespace {

// The colour-map entry of 4-bit components r, g, b: four dithered Plan 9
// colour-map bytes, the first computed the most significant.
std::uint32_t init_p9color(int r, int g, int b)
{
    int v = r > g ? r : g;
    v = v > b ? v : b;
    // The largest component v is split into a remainder a and v / 4; s is eight times that
    // quotient, so a component scaled by s / D lands between 0 and v / 4.
    const int a = v % 4, s = 2 * (v - a);
    // Black would make the divisor zero, so it gets fixed values that bring all three levels to 0.
    const int D = v == 0 ? 8 : 8 * v, step = v == 0 ? 2 : 2 * v;
    std::uint32_t entry = 0;
    for (int e = v == 0 ? 7 : 7 * v, i = 0; i < 4; ++i, e -= step) {
        // The four passes add 7/8, 5/8, 3/8 and 1/8 before rounding down, which spreads the
        // fraction over the entry's bytes. For r = 15, g = 7, b = 0 the green level is 2, 2, 1, 1.
        // White yields four bytes of 0 and black four of 255.
        const int m = (e + r * s) / D, G = (e + g * s) / D, B = (e + b * s) / D;
        const int byte_value = 255 - (64 * m + 16 * a + ((B + 4 * G + a - m) & 15));
        entry = entry << 8 | (std::uint32_t)(byte_value & 0xff);
    }
    return entry;
}

qx_device_inferno *as_inferno(qx_device *dev) { return static_cast<qx_device_inferno *>(dev); }

qx_color_index inferno_rgb2cmap(qx_device *dev, const qx_color_value cv[])
{
    qx_device_inferno *bdev = as_inferno(dev);
    const int shift = 16 - bdev->nbits;
    const int r = cv[0] >> shift, g = cv[1] >> shift, b = cv[2] >> shift;
    if (r != g || g != b) {
        bdev->ldepth_seen = 3;
    } else if (r == 0 || r == 15) {
        bdev->ldepth_seen = 3;
    } else if (r == 5 || r == 10) {
        // These grays, like 0 and 15, fit two bits exactly, so depth 1 is enough; a greater depth
        // already noted is kept.
        if (bdev->ldepth_seen < 1)
            bdev->ldepth_seen = 1;
    } else if (bdev->ldepth_seen < 2) {
        bdev->ldepth_seen = 2;
    }
    bdev->cmapcalled = 1;
    // Red sits in the low bits: r = 15, g = 8, b = 1 gives 0x18f. The table in inferno_open and
    // the row conversion depend on this layout.
    return (qx_color_index)((b << 8) | (g << 4) | r);
}

int inferno_cmap2rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    if (color > 255)
        qm_return_error(qm_error_rangecheck);
    // Puts the four bits back at the top of a 16-bit value, so 15 returns as 0xf000.
    rgb[0] = (qx_color_value)((color & 15) << 12);
    rgb[1] = (qx_color_value)(((color >> 4) & 15) << 12);
    rgb[2] = (qx_color_value)((color >> 8) << 12);
    return 0;
}

int inferno_open(qx_device *dev)
{
    qx_device_inferno *bdev = as_inferno(dev);
    bdev->ldepth_seen = 3;
    bdev->spare1 = bdev->spare2 = 0;
    bdev->cmapcalled = 0;
    bdev->nbits = 4;
    qm_memory_t *mem = dev->memory->non_gc_memory;
    // A table left from an earlier open is used again rather than allocated twice.
    if (bdev->p9color == nullptr) {
        bdev->p9color =
            (std::uint32_t *)qm_alloc_bytes(mem, 16 * 16 * 16 * 4, "plan 9 colour cube");
        if (bdev->p9color == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    // Fills the table in the same index order that inferno_rgb2cmap produces, so a pixel value can
    // look up its entry directly.
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b)
                bdev->p9color[(b << 8) | (g << 4) | r] = init_p9color(r, g, b);
    return qdev_prn_open(dev);
}

// Clearing the pointer after the free lets a later open allocate the table anew and makes a
// repeated close harmless.
int inferno_close(qx_device *dev)
{
    qx_device_inferno *bdev = as_inferno(dev);
    if (bdev->p9color != nullptr) {
        qm_free_object(dev->memory->non_gc_memory, bdev->p9color, "plan 9 colour cube");
        bdev->p9color = nullptr;
    }
    const int code = qdev_prn_close(dev);
    return code < 0 ? code : 0;
}

// Converts the 16-bit indexes of row y in place to L bytes of the page's
// ldepth.
void inferno_convert_row(const qx_device_inferno *bdev, byte *row, int width, int y, int ldepth)
{
    const int per_byte = 8 >> ldepth, bits = 1 << ldepth;
    int acc = 0, n = 0;
    std::size_t o = 0;
    // Working in place is possible because each pixel takes two bytes of input and yields at most
    // one of output, so writing never overtakes reading.
    for (int x = 0; x < width; ++x) {
        const unsigned index = (unsigned)row[2 * x] << 8 | row[2 * x + 1];
        // Below depth 3 red alone is used, as the three components of a gray are equal.
        const unsigned red = index & 15;
        unsigned pix;
        switch (ldepth) {
        case 3:
            // The lowest bits of x and y pick one of the entry's four bytes: the shift is 0 for
            // even x and y, 8 for odd y, 16 for odd x and 24 when both are odd. Masking with 31
            // turns the negative shifts into these.
            pix = (bdev->p9color[index & 0xfff] >> ((8 * (y & 1) - 16 * (x & 1)) & 31)) & 0xff;
            break;
        case 2:
            // Written pixel values run the other way from the components, so full intensity
            // becomes 0.
            pix = 15 - red;
            break;
        case 1:
            // Maps 0, 5, 10 and 15 to 3, 2, 1 and 0.
            pix = (15 - red) >> 2;
            break;
        default:
            pix = ~red & 1;
            break;
        }
        acc = acc << bits | (int)pix;
        if (++n == per_byte) {
            row[o++] = (byte)acc;
            acc = n = 0;
        }
    }
    // A last, partly filled byte has its pixels moved to the high end. Three pixels at depth 2
    // take two bytes, the second with its pixel in the upper four bits.
    if (n > 0)
        row[o] = (byte)(acc << (bits * (per_byte - n)));
}

int inferno_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_inferno *bdev = static_cast<qx_device_inferno *>(pdev);
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const uint raster = qx_device_raster(pdev, false);
    if (raster > 16384) {
        errprintf(pdev->memory, "bitmap far too wide for inferno\n");
        qm_return_error(qm_error_limitcheck);
    }
    // Takes the depth noted by the colour mapping and resets it for the next page. If no colour
    // was mapped since the last page, that page's depth is used again.
    if (bdev->cmapcalled) {
        bdev->ldepth = bdev->ldepth_seen;
        bdev->ldepth_seen = 0;
        bdev->cmapcalled = 0;
    }
    const int ldepth = bdev->ldepth, width = pdev->width, height = pdev->height;
    const int per_byte = 8 >> ldepth;
    // Bytes per written line, rounded up: 10 pixels take 5 bytes at depth 2 and 3 bytes at depth
    // 1.
    const int L = (width + per_byte - 1) / per_byte;
    if (width <= 0 || height <= 0 || L == 0) {
        errprintf(pdev->memory, "bad rectangle, ldepth");
        errprintf(pdev->memory, "initwriteimage failed\n");
        qm_return_error(qm_error_rangecheck);
    }
    qx_p9_coder *coder = new (std::nothrow) qx_p9_coder;
    if (coder == nullptr) {
        errprintf(pdev->memory, "initwriteimage failed\n");
        qm_return_error(qm_error_VMerror);
    }
    int code = qx_p9_begin(coder, file, ldepth, width, height, L);
    // A failed header also leaves line null, so the check below looks at code to tell the two
    // cases apart.
    byte *line = code < 0 ? nullptr : qm_alloc_bytes(mem, raster, "inferno line buffer");
    if (code >= 0 && line == nullptr) {
        errprintf(pdev->memory, "couldn't allocate line buffer\n");
        code = qm_error_here(qm_error_VMerror);
    }
    for (int y = 0; code >= 0 && y < height; ++y) {
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &data);
        if (code < 0)
            break;
        // The fetched row may lie in a buffer of the printer's own. It is copied because the
        // conversion overwrites its input.
        if (data != line)
            std::memcpy(line, data, raster);
        inferno_convert_row(bdev, line, width, y, ldepth);
        code = qx_p9_write_line(coder, line);
        if (code == qm_error_limitcheck)
            errprintf(pdev->memory, "buffer too small for line\n");
    }
    // The last block is written only if every line went through; the buffers are freed either way.
    if (code >= 0)
        code = qx_p9_finish(coder);
    if (line != nullptr)
        qm_free_object(mem, line, "inferno line buffer");
    delete coder;
    return code < 0 ? code : 0;
}

constexpr qx_device_procs inferno_table()
{
    qx_device_procs p = qdev_prn_procs(inferno_rgb2cmap, inferno_cmap2rgb);
    p.open_device = inferno_open;
    p.close_device = inferno_close;
    return p;
}
constexpr qx_device_procs inferno_procs = inferno_table();

constexpr qx_device_inferno inferno_device()
{
    qx_device_inferno d{};
    // The 16-bit depth gives the two bytes per pixel that inferno_convert_row reads.
    static_cast<qx_device_printer &>(d) = qdev_prn_device_body(
        sizeof(qx_device_inferno), &inferno_procs, "inferno", 85, 110, 100, 100, 0, 0, 0, 0,
        qx_dci_values(3, 16, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                      "DeviceRGB"),
        inferno_print_page);
    // Set after the base has been assigned as a whole, which would otherwise overwrite it.
    d.stype = &st_device_inferno;
    return d;
}

}  // namespace

constexpr qx_device_inferno qdev_inferno_device = inferno_device();

QM_DEVICE(inferno, qdev_inferno_device, st_device_inferno);
