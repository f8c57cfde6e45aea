// The zeded screening stage.
#include "printers/zeded/zeded_screen.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Entry i is the input plane that screen plane i reads, so plane 3 is screened first and plane 2
// last. The strengths below follow screen order: in the four-plane case 128 belongs to input plane
// 3 and 10 to input plane 2.
const int order4[] = {3, 0, 1, 2};
const int order6[] = {3, 0, 1, 4, 5, 2};
const int order7[] = {3, 6, 0, 1, 4, 5, 2};
const int strengths4[] = {128, 50, 50, 10};
const int strengths6[] = {128, 50, 50, 25, 25, 10};
const int strengths7[] = {128, 80, 50, 50, 25, 26, 10};

zeded_screen_eb *screen(zeded_device *dev) { return reinterpret_cast<zeded_screen_eb *>(dev); }

// An 8.24 table entry; values beyond 32 bits (or NaN) are pinned.
int table_entry(double v)
{
    // Rounds to the nearest 1/16777216, so 0.5 becomes 8388608. The limits are applied before the
    // cast because converting an out-of-range double to int is undefined.
    const double t = std::floor(v * 16777216.0 + 0.5);
    if (!(t == t))
        return 0;
    return (int)std::fmax(-2147483648.0, std::fmin(2147483647.0, t));
}

// The table of plane, made on first use; null when out of memory or when
// the plane is not one of 0 .. 15.
int *plane_table(zeded_screen_eb *s, int plane)
{
    if (plane < 0 || plane > 15)
        return nullptr;
    if (s->lut == nullptr) {
        s->lut = (int **)std::calloc(16, sizeof(int *));
        if (s->lut == nullptr)
            return nullptr;
    }
    // The entries are uninitialised at first; both callers fill all 256.
    if (s->lut[plane] == nullptr)
        s->lut[plane] = (int *)std::malloc(256 * sizeof(int));
    return s->lut[plane];
}

// Leaves the next stage alone, as a null write has already ended it by the time this runs.
void release(zeded_screen_eb *s)
{
    if (s->lut != nullptr)
        for (int i = 0; i < 16; ++i)
            std::free(s->lut[i]);
    std::free(s->lut);
    even_better_free(s->ebc);
    std::free(s);
}

// Has to run before init, which derives the number of levels from bps.
int screen_set(zeded_device *self, const char *config)
{
    zeded_screen_eb *s = screen(self);
    const char *next = config;
    char *val = nullptr;
    while (char *key = zeded_config_keyval(next, &val, &next)) {
        if (std::strcmp(key, "Dither") == 0) {
            if (std::strcmp(val, "1") == 0) {
                s->bps = 1;
            } else if (std::strcmp(val, "2") == 0) {
                s->bps = 2;
                // The next stage must unpack what this one packs, so the depth is passed on before
                // its init works out its row size.
                zeded_device_set_param_int(s->next, "BitsPerSample", 2);
            }
        } else if (std::strcmp(key, "Aspect") == 0) {
            s->aspect = std::atoi(val);
        }
        std::free(key);
        std::free(val);
        val = nullptr;
    }
    return 0;
}

// Fixes the output size, builds the screener and then starts the next stage with the scaled size.
// Scale and tables must be set beforehand. Plane counts other than 4, 6 and 7 are refused.
int screen_init(zeded_device *self, const zeded_device_params *params)
{
    zeded_screen_eb *s = screen(self);
    const int n = params->num_chan;
    const int *strengths = zeded_screen_eb_strengths(n);
    if (strengths == nullptr)
        return -1;
    s->width = (int)std::floor(params->width * s->xscale + 0.5);
    s->out_height = (int)std::floor(params->height * s->yscale + 0.5);
    s->height = params->height;
    s->num_chan = n;
    // Starting half a step in centres the rounding of the vertical scaling done in screen_write.
    s->y = params->height >> 1;
    // Screen plane i takes the table of the input plane it reads.
    int *luts[16] = {};
    const int *order = zeded_screen_eb_order(n);
    if (s->lut != nullptr)
        for (int i = 0; i < n; ++i)
            luts[i] = s->lut[order[i]];
    even_better_params ebp{};
    ebp.source_width = params->width;
    ebp.dest_width = s->width;
    ebp.n_planes = n;
    // 2 levels for 1 bit, 4 for 2 bits.
    ebp.levels = 1 << s->bps;
    ebp.luts = luts;
    ebp.dot_size = 0.0;
    ebp.aspect = s->aspect;
    ebp.strengths = const_cast<int *>(strengths);
    ebp.noise_adjust = 0;
    ebp.shift_offset = 1;
    ebp.two_sided = 0;
    ebp.logfile = nullptr;
    s->ebc = even_better_new(&ebp);
    if (s->ebc == nullptr)
        return -1;
    const zeded_device_params out = {s->width, s->out_height, n, params->plane_desc};
    return zeded_device_init(s->next, &out);
}

// Screens one input row into as many output rows as the vertical scale calls for, possibly none. A
// null row ends the next stage first and then frees this one, so self is gone on return.
int screen_write(zeded_device *self, const unsigned char **data)
{
    zeded_screen_eb *s = screen(self);
    if (data == nullptr) {
        const int code = zeded_device_write(s->next, nullptr);
        release(s);
        return code;
    }
    const int n = s->num_chan;
    const int *order = zeded_screen_eb_order(n);
    if (order == nullptr)
        return -1;
    const int packed_len = (s->width * s->bps + 7) >> 3;
    unsigned char *packed = (unsigned char *)std::malloc((size_t)packed_len * n);
    unsigned char *levels = (unsigned char *)std::malloc((size_t)s->width * n);
    if (packed == nullptr || levels == nullptr) {
        std::free(packed);
        std::free(levels);
        return -1;
    }
    const unsigned char *in[16];
    unsigned char *out[16];
    const unsigned char *rows[16];
    for (int i = 0; i < n; ++i) {
        in[i] = data[order[i]];
        out[i] = levels + (size_t)i * s->width;
        rows[i] = packed + (size_t)i * packed_len;
    }
    int code = 0;
    // Each output row adds height to y until out_height is reached, and the remainder carries
    // over. For height 100 and out_height 250, y starts at 50: the first row is written twice and
    // leaves 0, the second three times and leaves 50, averaging 2.5.
    while (s->y < s->out_height) {
        code = even_better_line(s->ebc, out, in);
        if (code < 0)
            break;
        // Packing into slot order[i] undoes the reordering, so the next stage receives its rows in
        // the original plane order.
        for (int i = 0; i < n; ++i)
            zeded_screen_eb_pack(out[i], packed + (size_t)order[i] * packed_len, s->width, s->bps);
        code = zeded_device_write(s->next, rows);
        s->y += s->height;
        if (code < 0)
            break;
    }
    s->y -= s->out_height;
    std::free(packed);
    std::free(levels);
    return code;
}

}  // namespace

const int *zeded_screen_eb_order(int n)
{
    return n == 4 ? order4 : n == 6 ? order6 : n == 7 ? order7 : nullptr;
}

const int *zeded_screen_eb_strengths(int n)
{
    return n == 4 ? strengths4 : n == 6 ? strengths6 : n == 7 ? strengths7 : nullptr;
}

// Puts the first pixel in the highest bits, the layout build_row reads. At 2 bits, levels 3, 0, 1,
// 2 become 0xc6. The row is cleared first because pixels are ORed in, which also leaves the
// padding bits zero.
void zeded_screen_eb_pack(const unsigned char *levels, unsigned char *out, int width, int bps)
{
    const int per_byte = 8 / bps;
    const int len = (width * bps + 7) >> 3;
    std::memset(out, 0, (size_t)len);
    for (int x = 0; x < width; ++x)
        out[x / per_byte] |=
            (unsigned char)((levels[x] & ((1 << bps) - 1)) << (8 - bps * (x % per_byte + 1)));
}

zeded_device *zeded_screen_eb_new(zeded_device *next)
{
    auto *s = (zeded_screen_eb *)std::calloc(1, sizeof(zeded_screen_eb));
    if (s == nullptr)
        return nullptr;
    s->super.set = screen_set;
    s->super.init = screen_init;
    s->super.write = screen_write;
    s->super.init_done = 0;
    s->next = next;
    s->xscale = 1.0;
    s->yscale = 1.0;
    s->aspect = 1;
    s->bps = 1;
    return &s->super;
}

// For a stage that has not been ended by a null write; next remains the caller's to release.
void zeded_screen_eb_release(zeded_device *self) { release(screen(self)); }

void zeded_screen_eb_set_scale(zeded_device *self, double xscale, double yscale)
{
    zeded_screen_eb *s = screen(self);
    s->xscale = xscale;
    s->yscale = yscale;
}

// Stores 1 - lut[i], so a full amount of 1.0 becomes 0 and no ink becomes 16777216. A bad plane or
// lack of memory is passed over without a report.
void zeded_screen_eb_set_lut(zeded_device *self, int plane, const double *lut)
{
    int *t = plane_table(screen(self), plane);
    if (t == nullptr)
        return;
    for (int i = 0; i < 256; ++i)
        t[i] = table_entry(1.0 - lut[i]);
}

void zeded_screen_eb_set_gamma(zeded_device *self, int plane, double gamma, double maximum)
{
    int *t = plane_table(screen(self), plane);
    if (t == nullptr)
        return;
    for (int i = 0; i < 256; ++i) {
        const double g = std::pow(i / 255.0, gamma);
        // Equals 1 - (1 - g) * maximum, the same inverted form as set_lut. With maximum 0.8 and a
        // positive gamma, input 0 gives 0.2 and input 255 gives 1.0.
        t[i] = table_entry(g + (1 - g) * (1 - maximum));
    }
}
