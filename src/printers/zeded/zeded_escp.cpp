// The zeded ESC/P2 stage: model geometry, job headers, the weave ring and
// the passes.
#include "printers/zeded/zeded_escp.h"

#include <cstdlib>
#include <cstring>

#include "base/errors.h"

namespace {

// Output channel i reads ring plane plane_of[i] and is sent as colour
// colour_of[i]: black, magenta, cyan, yellow, light magenta, light cyan,
// light black.
constexpr int plane_of[zeded_escp_max_chan] = {3, 1, 0, 2, 5, 4, 6};
// The light inks use the code of their dark ink plus 16: light magenta is 1 + 16 = 17, light cyan
// 2 + 16 = 18 and light black 0 + 16. Both tables are indexed by output channel, as are the
// offsets set in escp_init, so a new channel order has to be applied to the three together.
constexpr int colour_of[zeded_escp_max_chan] = {0, 1, 2, 4, 17, 18, 16};

// Weave permutations.
constexpr int four[4] = {0, 3, 1, 2};
// Row phases for y_passes 6. This must stay a permutation of 0 .. 5, or some rows would be passed
// over.
constexpr int six[6] = {0, 3, 2, 5, 1, 4};
// X-passes of the 4 by 4 weave with 96 nozzles, by pass modulo 16. Passes four apart land on the
// same rows, so their entries must differ: passes 0, 4, 8 and 12 take 0, 3, 1 and 2 and together
// fill a row.
constexpr int sixteen[16] = {0, 3, 1, 0, 3, 1, 2, 3, 1, 2, 0, 1, 2, 0, 3, 2};

// The cast relies on super being the first member of zeded_escp.
zeded_escp *escp(zeded_device *self) { return reinterpret_cast<zeded_escp *>(self); }

// A stage that was given no Model matches nothing here, so escp_init refuses it.
bool model_is(const zeded_escp *e, const char *name)
{
    return e->model != nullptr && std::strcmp(e->model, name) == 0;
}

// Stores the settings as parsed; their ranges are checked in escp_init, which therefore has to run
// afterwards. Unknown keys are skipped, and a repeated key replaces the earlier value.
int escp_set(zeded_device *self, const char *config)
{
    zeded_escp *e = escp(self);
    const char *p = config;
    char *val = nullptr;
    while (char *key = zeded_config_keyval(p, &val, &p)) {
        if (std::strcmp(key, "Resolution") == 0) {
            char *end = nullptr;
            e->xres = (int)std::strtol(val, &end, 10);
            // "1440x720" gives xres 1440 and yres 720, while a plain "720" sets both to 720.
            e->yres = *end == 'x' ? (int)std::strtol(end + 1, nullptr, 10) : e->xres;
        } else if (std::strcmp(key, "Manufacturer") == 0) {
            std::free(e->manufacturer);
            e->manufacturer = val;
            // The stage now owns the string; clearing val keeps the free at the end of the loop
            // body from releasing it.
            val = nullptr;
        } else if (std::strcmp(key, "Model") == 0) {
            std::free(e->model);
            e->model = val;
            val = nullptr;
        } else if (std::strcmp(key, "BitsPerSample") == 0) {
            e->bps = std::atoi(val);
        } else if (std::strcmp(key, "NumChan") == 0) {
            e->num_chan = std::atoi(val);
        } else if (std::strcmp(key, "PrinterWeave") == 0) {
            e->printer_weave = std::atoi(val);
        } else if (std::strcmp(key, "Microdot") == 0) {
            e->microdot = std::atoi(val);
        } else if (std::strcmp(key, "Unidirectional") == 0) {
            e->unidir = std::atoi(val);
        } else if (std::strcmp(key, "AutoCut") == 0) {
            e->autocut = std::atoi(val);
        } else if (std::strcmp(key, "BlankSkip") == 0) {
            e->blankskip = std::atoi(val);
        }
        std::free(key);
        std::free(val);
        val = nullptr;
    }
    return 0;
}

// The options every model shares, each only when set.
int set_common(zeded_escp *e)
{
    // Zero bytes go in through %c here and in the job header, because a literal zero inside the
    // format string would end it.
    int code = 0;
    if (code >= 0 && e->printer_weave >= 0)
        code = zeded_byte_stream_printf(e->output, "\x1b(i\x01%c%c", 0, e->printer_weave);
    if (code >= 0 && e->unidir >= 0)
        code = zeded_byte_stream_printf(e->output, "\x1bU%c", e->unidir);
    if (code >= 0 && e->microdot >= 0)
        code = zeded_byte_stream_printf(e->output, "\x1b(e\x02%c%c%c", 0, 0, e->microdot);
    return code;
}

// Sends r low byte first, then how many units of 1/r lie between nozzle rows and between dots of
// one pass. With r 2880, head_yres 180 and head_xres 360 the bytes are 0x40, 0x0b, 16 and 8.
int headres(zeded_escp *e, int r)
{
    return zeded_byte_stream_printf(e->output, "\x1b(D\x04%c%c%c%c%c", 0, r & 0xff, r >> 8,
                                    r / e->head_yres, r / e->head_xres);
}

int job_header(zeded_escp *e)
{
    zeded_byte_stream *o = e->output;
    int code = 0;
    // Keeps the first error. The argument is evaluated before put runs, so put alone could not
    // stop a write after a failure; that is why the calls below are guarded by a test of code.
    auto put = [&](int c) {
        if (code >= 0)
            code = c;
    };
    const bool p870 = model_is(e, "Stylus Photo 870");
    const bool c80 = model_is(e, "Stylus C80");
    if (p870 || c80) {
        put(zeded_byte_stream_printf(o, "%c%c%c\x1b\x01@EJL 1284.4\n", 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_puts(o, "@EJL     \n\x1b@\x1b@"));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(G\x01%c\x01", 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(U\x05%c\x02\x02\x02\xa0\x05", 0));
        if (code >= 0)
            put(set_common(e));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(C\x02%cx\x1f", 0));
        if (p870) {
            if (code >= 0)
                put(zeded_byte_stream_printf(o, "\x1b(D\x04%c@8x(", 0));
        } else {
            if (code >= 0)
                put(zeded_byte_stream_printf(o, "\x1b(c\x08%c\x20\xfe\xff\xff\xfe\x1e%c%c", 0, 0,
                                             0));
            if (code >= 0)
                put(zeded_byte_stream_printf(o, "\x1b(D\x04%c@8P(", 0));
        }
    } else if (model_is(e, "Stylus Photo 2200")) {
        put(zeded_byte_stream_printf(o, "%c%c%c\x1b\x01@EJL 1284.4\n", 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_puts(o, "@EJL     \n\x1b@\x1b@"));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(R%c%c%cREMOTE1", 8, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "PP\x03%c%c\x02%cPH\x02%c%c\x01SN\x03%c%c\x04k", 0, 0,
                                         0, 0, 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b%c%c%c", 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(G\x01%c\x01", 0));
        // Row and dot spacing in units of 1/2880: 1440x720 gives p = 4 and q = 2. The bytes 0x40,
        // 0x0b that follow them are 2880 itself, low byte first.
        const int p = 2880 / e->yres, q = 2880 / e->xres;
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(U\x05%c%c%c%c%c%c", 0, p, p, q, 0x40, 0x0b));
        if (code >= 0)
            put(set_common(e));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(C\x02%c\x80p", 0));
        if (code >= 0)
            put(headres(e, 2880));
    } else if (model_is(e, "Stylus Photo 7600")) {
        static const unsigned char sn[10][2] = {{1, 0}, {2, 6}, {3, 0},  {4, 0x81}, {5, 0x33},
                                                {8, 0}, {9, 2}, {10, 0}, {0x80, 1}, {0x81, 0}};
        put(zeded_byte_stream_puts(o, "\x1b@\x1b@"));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(R%c%c%cREMOTE1", 8, 0, 0));
        for (const auto &ab : sn)
            if (code >= 0)
                put(zeded_byte_stream_printf(o, "SN%c%c%c%c%c", 3, 0, 0, ab[0], ab[1]));
        if (code >= 0 && e->autocut >= 0)
            put(zeded_byte_stream_printf(o, "AC%c%c%c%c", 2, 0, 0, e->autocut));
        // Shares the AC command with autocut, told apart by the added 64: blankskip 1 is sent as
        // 65.
        if (code >= 0 && e->blankskip >= 0)
            put(zeded_byte_stream_printf(o, "AC%c%c%c%c", 2, 0, 0, e->blankskip + 64));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "DR%c%c%c%c%c%c", 4, 0, 0, 1, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "DR%c%c%c%c%c%c", 4, 0, 0, 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "PH%c%c%c%c", 2, 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "FP%c%c%c%c%c", 3, 0, 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "AC%c%c%c%c", 2, 0, 0, 0x40));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "SN%c%c%c%c%c", 3, 0, 0, 0x84, 1));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "PP%c%c%c%c%c", 3, 0, 0, 3, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "IK%c%c%c%c", 2, 0, 0, 1));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "EX%c%c%c%c%c%c%c%c", 6, 0, 0, 0, 0, 0, 0x14, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b%c%c%c", 0, 0, 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(G\x01%c\x01", 0));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(U\x05%c\x02\x02\x02\xa0\x05", 0));
        if (code >= 0)
            put(set_common(e));
        // Page length converted from rows to 720ths, plus 180, sent as four bytes with the lowest
        // first. 7,200 rows at yres 1440 give 3600 + 180 = 3780, or 0xc4, 0x0e, 0, 0.
        const unsigned g = (unsigned)(e->height * 720 / e->yres + 180);
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(S\x08%c%c%c%c%c%c%c%c%c", 0, 0x80, 0x43, 0, 0,
                                         g & 0xff, (g >> 8) & 0xff, (g >> 16) & 0xff, g >> 24));
        if (code >= 0)
            put(zeded_byte_stream_printf(o, "\x1b(c\x08%c%c%c%c%c%c%c%c%c", 0, 0, 0, 0, 0, g & 0xff,
                                         (g >> 8) & 0xff, (g >> 16) & 0xff, g >> 24));
        if (code >= 0)
            put(headres(e, 2880));
    }
    return code;
}

// Turns the model and page resolution into a weave, allocates the ring and sends the job header.
// The checks precede the allocation and the first output, so a refused page leaves nothing
// written; the stage itself still has to be released by the caller.
int escp_init(zeded_device *self, const zeded_device_params *params)
{
    zeded_escp *e = escp(self);
    if (params->width <= 0 || params->height <= 0 || params->num_chan <= 0 ||
        params->num_chan > zeded_escp_max_chan)
        qm_return_error(qm_error_rangecheck);
    e->width = params->width;
    e->height = params->height;
    e->num_chan = params->num_chan;
    e->pass = 0;
    for (int &o : e->offset)
        o = 0;
    // A page without a resolution or of a model with no geometry cannot be
    // weaved: refused before a byte is written.
    if (e->xres <= 0 || e->yres <= 0)
        qm_return_error(qm_error_rangecheck);
    if (model_is(e, "Stylus Photo 870")) {
        e->head_xres = 360, e->head_yres = 120, e->head_bps = 2, e->nozzles = 48;
        e->printer_weave = 0;
    } else if (model_is(e, "Stylus Photo 2200")) {
        // At 2880 the head prints 1-bit dots at 720, otherwise 2-bit dots at 360. Both 1440 and
        // 2880 thus take four x-passes, but 2-bit rows at 2880 are refused below because head_bps
        // would be less than bps.
        e->head_xres = e->xres == 2880 ? 720 : 360;
        e->head_yres = 180;
        e->head_bps = e->xres == 2880 ? 1 : 2;
        e->nozzles = 96;
        e->printer_weave = 0;
        // Channels 3 to 5 trail by yres / 360 rows, 2 at yres 720. Channel 6 trails equally, since
        // flush_pass gives it max_offset.
        e->offset[3] = e->offset[4] = e->offset[5] = e->yres / 360;
    } else if (model_is(e, "Stylus Photo 7600")) {
        // One nozzle at page resolution makes x_passes and y_passes 1, so each row is printed as a
        // pass of its own as soon as it arrives.
        e->head_xres = e->xres, e->head_yres = e->yres, e->head_bps = e->bps, e->nozzles = 1;
    } else if (model_is(e, "Stylus C80")) {
        e->head_xres = 360, e->head_yres = 180, e->head_bps = 2, e->nozzles = 60;
        e->printer_weave = 0;
        e->offset[0] = 480, e->offset[1] = 240, e->offset[2] = 480;
    } else {
        qm_return_error(qm_error_rangecheck);
    }
    // The division gives 0 when the page resolution is below that of the head, which the next
    // check refuses before ytop can divide by it.
    e->x_passes = e->xres / e->head_xres;
    e->y_passes = e->yres / e->head_yres;
    // Rows of 1 or 2 bits become dots of the same or, from 1 bit, of 2 bits.
    if (e->x_passes <= 0 || e->y_passes <= 0 || (e->bps != 1 && e->bps != 2) ||
        (e->head_bps != 1 && e->head_bps != 2) || e->head_bps < e->bps ||
        e->width > (1 << 24) / e->x_passes)
        qm_return_error(qm_error_rangecheck);
    e->max_offset = 0;
    for (const int o : e->offset)
        if (o > e->max_offset)
            e->max_offset = o;
    // Every row a pass prints must still be in the ring when it prints.
    const long span = (long)(e->nozzles - 1) * e->y_passes + e->max_offset + 1;
    // For 48 nozzles, y_passes 6 and no offsets, span is 47 * 6 + 1 = 283 rows. A span beyond the
    // ring would let new rows overwrite ones that a pass still needs.
    if (span > e->ring_rows || e->nozzles < e->x_passes)
        qm_return_error(qm_error_rangecheck);
    // The page starts just past the last row that the final pass of the first cycle leaves out, so
    // its rows get their full set of passes. With 4 x-passes, 6 y-passes and 48 nozzles, pass 23
    // has top 280 and the first row becomes 280 - 6 + 0 + 1 = 275.
    e->next_row = zeded_escp_ytop(e, e->x_passes * e->y_passes - 1, nullptr) - e->y_passes +
                  e->max_offset + 1;
    e->plane_bytes = (e->width * e->bps + 7) >> 3;
    e->stride = e->num_chan * e->plane_bytes;
    e->ring = (unsigned char *)std::calloc((size_t)e->ring_rows, (size_t)e->stride);
    // The zeroed flags matter: the first passes reach rows above the page start, and a clear flag
    // makes flush_pass send those as blanks.
    e->flags = (unsigned char *)std::calloc((size_t)e->ring_rows, (size_t)e->num_chan);
    if (e->ring == nullptr || e->flags == nullptr) {
        std::free(e->ring);
        std::free(e->flags);
        // Cleared so that the later release does not free them a second time.
        e->ring = e->flags = nullptr;
        qm_return_error(qm_error_VMerror);
    }
    // Makes the first pass use an absolute position.
    e->last_pos = -1;
    const int code = job_header(e);
    return code < 0 ? qm_error_ioerror : 0;
}

// Pixels v, v + xp, ... of a source row, converted to head bits.
void build_row(const zeded_escp *e, const unsigned char *src, int v, unsigned char *out, int size)
{
    const int xp = e->x_passes;
    // With one x-pass and equal depths the packed row is already in the head's layout.
    if (xp == 1 && e->bps == e->head_bps) {
        std::memcpy(out, src, (size_t)size);
        return;
    }
    std::memset(out, 0, (size_t)size);
    const int bps = e->bps, hb = e->head_bps;
    int o = 0;
    for (int x = v; x < e->width; x += xp, ++o) {
        const int bit = x * bps;
        // Pixels are packed from the high bit down. For x = 5 at 2 bits, bit is 10, so the level
        // is in src[1], shifted right by 8 - 2 - 2 = 4.
        int level = (src[bit >> 3] >> (8 - bps - (bit & 7))) & ((1 << bps) - 1);
        // A set 1-bit pixel becomes the highest 2-bit level, 3.
        if (bps == 1 && hb == 2)
            level = level ? 3 : 0;
        const int ob = o * hb;
        out[ob >> 3] |= (unsigned char)(level << (8 - hb - (ob & 7)));
    }
}

// Prints pass number e->pass from the ring: a vertical move, then one block of compressed rows for
// each channel that has rows to print. Used both when a pass is complete and for the shorter
// passes at the end of the page.
int flush_pass(zeded_escp *e)
{
    int xpass = 0;
    const int top = zeded_escp_ytop(e, e->pass, &xpass);
    const int xp = e->x_passes, yp = e->y_passes;
    // Bytes of one x-pass of a row, rounded up. Width 5000 at 2 head bits is 1250 bytes; over 4
    // x-passes that makes 313, enough for 1250 dots.
    const int size = (((e->width * e->head_bps + 7) >> 3) + xp - 1) / xp;
    int code;
    if (e->last_pos < 0) {
        code = zeded_byte_stream_printf(e->output, "\x1b(V%c%c%c%c", 2, 0, top & 0xff,
                                        (top >> 8) & 0xff);
    } else {
        // Later moves are relative to the previous pass, so last_pos must follow each position
        // sent.
        const unsigned d = (unsigned)(top - e->last_pos);
        code = zeded_byte_stream_printf(e->output, "\x1b(v%c%c%c%c%c%c", 4, 0, d & 0xff,
                                        (d >> 8) & 0xff, (d >> 16) & 0xff, d >> 24);
    }
    e->last_pos = top;
    if (code < 0)
        return code;
    unsigned char *row = (unsigned char *)std::malloc((size_t)size);
    // Worst case of zeded_escp_compress: one count byte for every 128 bytes or part of them.
    unsigned char *packed = (unsigned char *)std::malloc((size_t)(size + (size + 127) / 128));
    if (row == nullptr || packed == nullptr) {
        std::free(row);
        std::free(packed);
        return qm_error_VMerror;
    }
    for (int i = 0; i < e->num_chan && code >= 0; ++i) {
        const int off = i < 6 ? e->offset[i] : e->max_offset;
        // Counts the rows top + off, top + off + yp, ... that lie below next_row, rounding up.
        // With next_row 110, top 100, yp 4 and off 0 it is 13 / 4 = 3, for rows 100, 104 and 108.
        // Zero or less means the channel has nothing in this pass.
        int rows = (e->next_row - top + yp - off - 1) / yp;
        if (rows > e->nozzles)
            rows = e->nozzles;
        if (rows <= 0)
            continue;
        code = zeded_byte_stream_printf(e->output, "\x1b($\x04%c%c%c%c%c", 0, xpass & 3, 0, 0, 0);
        if (code >= 0)
            code = zeded_byte_stream_printf(e->output, "\x1bi%c%c%c%c%c%c%c", colour_of[i], 1,
                                            e->head_bps, size & 0xff, size >> 8, rows & 0xff,
                                            rows >> 8);
        for (int j = 0; j < rows && code >= 0; ++j) {
            // Weave rows grow without wrapping; only the slot wraps. The span check in escp_init
            // guarantees that the row is still there.
            const int slot = (top + j * yp + off) % e->ring_rows;
            unsigned char &flag = e->flags[(size_t)slot * e->num_chan + i];
            // The bit is clear for rows above the page and for dots an earlier pass has printed.
            // Such rows are still sent, as blanks, because the block has to hold the announced
            // number of rows.
            if (flag & (1 << xpass))
                build_row(e,
                          e->ring + (size_t)slot * e->stride + (size_t)plane_of[i] * e->plane_bytes,
                          xpass, row, size);
            else
                std::memset(row, 0, (size_t)size);
            flag &= (unsigned char)~(1 << xpass);
            const int n = zeded_escp_compress(row, size, packed);
            code = zeded_byte_stream_write(e->output, (const char *)packed, n);
        }
    }
    std::free(row);
    std::free(packed);
    e->pass++;
    return code;
}

// Leaves the output open; closing it is up to escp_write at the end of the page.
void release(zeded_escp *e)
{
    std::free(e->manufacturer);
    std::free(e->model);
    std::free(e->ring);
    std::free(e->flags);
    std::free(e);
}

// Takes one row per plane, or null to end the page. Null also frees the stage, even on an error,
// so self must not be used afterwards.
int escp_write(zeded_device *self, const unsigned char **data)
{
    zeded_escp *e = escp(self);
    if (data == nullptr) {
        int code = 0;
        // Prints what is left, stopping at the first pass that would start below the last row
        // received.
        while (zeded_escp_ytop(e, e->pass, nullptr) < e->next_row) {
            code = flush_pass(e);
            if (code != 0)
                break;
        }
        // The reset and the close are attempted even after a failed pass; the earliest error is
        // the one returned.
        const int end = zeded_byte_stream_puts(e->output, "\x0c\x1b@");
        const int close = zeded_byte_stream_close(e->output);
        release(e);
        if (code < 0)
            return code;
        return end < 0 ? end : close;
    }
    const int slot = e->next_row % e->ring_rows;
    for (int k = 0; k < e->num_chan; ++k) {
        std::memcpy(e->ring + (size_t)slot * e->stride + (size_t)k * e->plane_bytes, data[k],
                    (size_t)e->plane_bytes);
        // Marks the row as unprinted for its x-passes, replacing what the slot's previous row left
        // behind.
        e->flags[(size_t)slot * e->num_chan + k] = 0xff;
    }
    e->next_row++;
    // A pass is due once the row under its last nozzle has arrived for the channel that trails
    // furthest. In the example of 48 nozzles and 6 y-passes, pass 0 needs next_row 283, reached
    // after 8 rows from 275.
    if (e->next_row >=
        zeded_escp_ytop(e, e->pass, nullptr) + (e->nozzles - 1) * e->y_passes + e->max_offset + 1)
        return flush_pass(e);
    return 0;
}

}  // namespace

int zeded_escp_ytop(const zeded_escp *e, int pass, int *x_pass)
{
    const int xp = e->x_passes, yp = e->y_passes, n = xp * yp, nz = e->nozzles;
    const int r = pass % n;
    // A cycle of n passes moves down nz * yp rows, and t is the even share of that for pass r. The
    // product is formed before dividing to keep the fraction.
    const int t = (int)((long)r * nz * yp / n);
    // Runs of yp consecutive passes share an x-pass, which is reordered when there are four.
    int xpass = r / yp;
    if (xp == 4)
        xpass = four[xpass];
    int ypass = r % yp;
    // Spreads the row phases. For yp 8 the factor 3, reduced modulo 8 below, visits 0, 3, 6, 1, 4,
    // 7, 2, 5; counts without a case keep their natural order.
    if (yp == 6)
        ypass = six[ypass];
    else if (yp == 8)
        ypass = 3 * ypass;
    else if (yp == 4)
        ypass = four[ypass];
    // Moves t down to the next row of the wanted phase. With yp 6, xp 4 and nz 48, pass 1 has t =
    // 12 and phase 3, giving top 15.
    int top = (pass / n) * yp * nz + t + ((ypass + yp - t % yp) % yp);
    // A constant step of 23 replaces the cycle here. Sixteen passes advance 368 rows while the
    // nozzles span 384, so some rows meet the same x-pass twice; the flags in flush_pass blank the
    // repeat.
    if (xp == 4 && yp == 4 && nz == 96) {
        top = 23 * pass;
        xpass = sixteen[r % 16];
    }
    if (x_pass != nullptr)
        *x_pass = xpass;
    return top;
}

// Writes runs as a count byte and one value, and other bytes as a count byte followed by the
// bytes. 5 5 5 5 7 8 becomes 253 5 1 7 8.
int zeded_escp_compress(const unsigned char *in, int size, unsigned char *out)
{
    int pos = 0, len = 0;
    while (pos < size) {
        int k = 1;
        while (pos + k < size && k < 129 && in[pos + k] == in[pos])
            ++k;
        if (k >= 3) {
            // 1 - k as a byte: 254 for a run of 3, down to 128 for the longest run, 129. Literal
            // counts stay within 0 .. 127, so the two cannot be confused.
            out[len++] = (unsigned char)(1 - k);
            out[len++] = in[pos];
            pos += k;
            continue;
        }
        int end = pos + 1;
        // A literal stops before three equal bytes. A pair stays inside it, as splitting it off
        // would save nothing.
        while (end < size && end - pos < 128 &&
               !(end + 2 < size && in[end] == in[end + 1] && in[end] == in[end + 2]))
            ++end;
        out[len++] = (unsigned char)(end - pos - 1);
        std::memcpy(out + len, in + pos, (size_t)(end - pos));
        len += end - pos;
        pos = end;
    }
    return len;
}

// Serves the four models alike; Model and Resolution must come through set, since without them
// init fails. The -1 defaults keep options unsent unless configured or fixed by the model.
zeded_device *zeded_epson870_new(zeded_byte_stream *output)
{
    auto *e = (zeded_escp *)std::calloc(1, sizeof(zeded_escp));
    if (e == nullptr)
        return nullptr;
    e->super.set = escp_set;
    e->super.init = escp_init;
    e->super.write = escp_write;
    e->output = output;
    e->num_chan = 4;
    e->bps = 1;
    e->ring_rows = zeded_escp_ring_rows;
    e->autocut = e->blankskip = e->microdot = e->unidir = e->printer_weave = -1;
    return &e->super;
}

// Not to be called after a null write, which has already freed the stage.
void zeded_escp_release(zeded_device *self) { release(escp(self)); }
