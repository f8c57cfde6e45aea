// The glue over lcms2: one context per library instance, whose memory comes
// from the instance's non-GC memory and whose errors are accepted silently
// (every entry point reports failure by its result). A link keeps its own
// copies of the two profiles and makes one transform per pair of pixel
// formats on first use, under the link's lock, so render threads that share
// a link never change the formats of a transform another thread is using.
//
// Linking two profiles (reading their tables and inverting the output
// profile's curves) is the costly half of making a transform, and it does not
// depend on the pixel formats. The context's rendering-intent handlers keep
// the last few linked pipelines, keyed by the two profiles' contents, the
// intents, black-point compensation and adaptation, and give each transform
// a copy: every transform of a pair, in any format and for any link, starts
// from the pipeline lcms2 would have linked for it.
//
// Inverting a tabulated curve of an output profile searches the whole table
// for each of its 4096 entries. A link's copy of its destination profile
// therefore carries each 4096-entry curve as a curve of this file's own
// parametric kind, which evaluates exactly as lcms2 evaluates the table and
// whose inverse is the table lcms2 inverted once for the process.
#include "color/icc_cms.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform_threads.h"

namespace {

constexpr cmsUInt32Number link_flags =
    cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
constexpr int max_formats = 8;
// Each block carries its size in front, so that realloc can copy it.
constexpr size_t block_header = 16;

// One linked pipeline kept for reuse.
struct linked_pipeline {
    std::uint64_t source_hash, destination_hash;
    cmsUInt32Number intents[2];
    cmsBool bpc[2];
    cmsFloat64Number adaptation[2];
    cmsUInt32Number flags;  // the flags the linking reads
    cmsPipeline *lut;
    unsigned long used;     // last use, for replacement
};
constexpr int max_pipelines = 8;

// The context's user data.
struct cms_instance {
    qm_memory_t *memory;
    qx_monitor *lock;  // guards the pipelines
    linked_pipeline pipelines[max_pipelines];
    int num_pipelines;
    unsigned long clock;
    long links_made;   // pipelines linked by lcms2, not copied
};

cms_instance *context_instance(cmsContext id)
{
    return static_cast<cms_instance *>(cmsGetContextUserData(id));
}

qm_memory_t *context_memory(cmsContext id)
{
    cms_instance *inst = context_instance(id);
    return inst == nullptr ? nullptr : inst->memory;
}

void *cms_malloc(cmsContext id, cmsUInt32Number size)
{
    qm_memory_t *mem = context_memory(id);
    if (mem == nullptr || size > 0x7fffffffu - block_header)
        return nullptr;
    byte *p = qm_alloc_bytes_immovable(mem, (uint)(size + block_header), "lcms");
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    return p + block_header;
}

void *cms_malloc_zero(cmsContext id, cmsUInt32Number size)
{
    void *p = cms_malloc(id, size);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

void *cms_calloc(cmsContext id, cmsUInt32Number count, cmsUInt32Number size)
{
    const unsigned long long total = (unsigned long long)count * size;
    if (total > 0x7fffffffu)
        return nullptr;
    return cms_malloc_zero(id, (cmsUInt32Number)total);
}

void cms_free(cmsContext id, void *ptr)
{
    if (ptr != nullptr)
        qm_free_object(context_memory(id), static_cast<byte *>(ptr) - block_header, "lcms");
}

void *cms_realloc(cmsContext id, void *ptr, cmsUInt32Number size)
{
    void *p = cms_malloc(id, size);
    if (p == nullptr || ptr == nullptr)
        return p;
    cmsUInt32Number old = 0;
    std::memcpy(&old, static_cast<byte *>(ptr) - block_header, sizeof old);
    std::memcpy(p, ptr, old < size ? old : size);
    cms_free(id, ptr);
    return p;
}

void *cms_dup(cmsContext id, const void *org, cmsUInt32Number size)
{
    void *p = cms_malloc(id, size);
    if (p != nullptr && org != nullptr)
        std::memcpy(p, org, size);
    return p;
}

// ---- Tabulated curves with a known inverse ---------------------------------

constexpr cmsUInt32Number table_curve_type = 0x716d7401;  // its inverse is the negative
constexpr int table_entries = 4096;                       // lcms2's sampling of any curve
constexpr int max_table_curves = 32;

// A 4096-entry table and lcms2's own inverse of it, made in the global
// context and kept for the process (both never change once published).
struct table_curve {
    std::uint64_t hash;
    cmsToneCurve *forward, *inverse;
    const cmsUInt16Number *forward_table, *inverse_table;  // their 4096 entries
};
table_curve table_curves[max_table_curves];
std::atomic<int> num_table_curves{0};
std::mutex table_curves_lock;

cmsUInt16Number saturate_word(double d);
inline std::int32_t to_fixed_domain(std::int32_t a);
inline std::uint16_t linear_interp(std::int32_t a, std::int32_t l, std::int32_t h);

// cmsEvalToneCurveFloat of a tabulated curve of 4096 entries (as both
// curves of a table_curve are), without its calls: the input rounded to 16
// bits, then linear between the two entries around it, in lcms2's fixed
// point.
double table_eval_float(const cmsUInt16Number *table, cmsFloat32Number v)
{
    const cmsUInt16Number in = saturate_word(v * 65535.0);
    const std::int32_t domain = table_entries - 1;
    cmsUInt16Number out;
    if (in == 0xffff) {
        out = table[domain];
    } else {
        const std::int32_t x = to_fixed_domain(domain * std::int32_t(in));
        out = linear_interp(x & 0xffff, table[x >> 16], table[(x >> 16) + 1]);
    }
    return (cmsFloat32Number)(out / 65535.0);
}

// The curve's value at r exactly as lcms2 evaluates the tabulated curve of a
// float input; at the sampling points i/4095, with which lcms2 fills a
// curve's own table, the entry itself, so that the new curve's table is the
// old one.
double table_value(const cmsUInt16Number *table, double r)
{
    const double x = r * (table_entries - 1);
    if (x >= 0 && x <= table_entries - 1) {
        const int i = (int)(x + 0.5);
        if ((double)i / (table_entries - 1) == r)
            return table[i] / 65535.0;
    }
    return table_eval_float(table, (cmsFloat32Number)r);
}

cmsFloat64Number table_curve_eval(cmsInt32Number type, const cmsFloat64Number params[10],
                                  cmsFloat64Number r)
{
    const int index = (int)params[0];
    if (index < 0 || index >= num_table_curves.load(std::memory_order_acquire))
        return 0;
    const table_curve &c = table_curves[index];
    return table_value(type > 0 ? c.forward_table : c.inverse_table, r);
}

// ---- The interpolation of tables of four inputs ----------------------------

// lcms2's fixed-point steps, in its own integer arithmetic (a sum that
// passes 32 bits wraps, as lcms2's does).
inline std::int32_t to_fixed_domain(std::int32_t a)
{
    return std::int32_t(std::uint32_t(a) + std::uint32_t(std::int32_t(std::uint32_t(a) + 0x7fffu) / 0xffff));
}
inline std::uint16_t linear_interp(std::int32_t a, std::int32_t l, std::int32_t h)
{
    const std::uint32_t dif = std::uint32_t(h - l) * std::uint32_t(a) + 0x8000u;
    return std::uint16_t((dif >> 16) + std::uint32_t(l));
}

// A table of four inputs evaluated in 16 bits with exactly lcms2's results:
// linear in the first input between two tetrahedral interpolations in the
// other three. lcms2 chooses the tetrahedron again for each output channel
// and sums the products of its six corner differences; here it is chosen
// once for the pixel as the path from the low corner through two others to
// the high one, each step weighted by the remainder of the axis it moves
// along (the same three products, summed in another order, which modular
// sums do not see). That is where the time of a CMYK image went. N: the
// output channels when known here (a CMYK image to RGB has three), else 0.
template <int N>
void eval4_inputs(const cmsUInt16Number in[], cmsUInt16Number out[], const cmsInterpParams *p)
{
    // The inputs' places in the grid: a 16-bit value times a side of at most
    // 255 points stays far below 2^31, so unsigned sums give lcms2's.
    auto place = [](cmsUInt16Number v, cmsUInt32Number domain) {
        const std::uint32_t a = std::uint32_t(v) * domain;
        return a + (a + 0x7fffu) / 0xffffu;
    };
    const std::uint32_t fk = place(in[0], p->Domain[0]), fx = place(in[1], p->Domain[1]);
    const std::uint32_t fy = place(in[2], p->Domain[2]), fz = place(in[3], p->Domain[3]);
    const std::uint32_t rk = fk & 0xffff, rx = fx & 0xffff, ry = fy & 0xffff, rz = fz & 0xffff;
    const std::uint32_t k0 = p->opta[3] * (fk >> 16);
    const std::uint32_t k1 = k0 + (in[0] == 0xffff ? 0 : p->opta[3]);
    const std::uint32_t o = p->opta[2] * (fx >> 16) + p->opta[1] * (fy >> 16) + p->opta[0] * (fz >> 16);
    const std::uint32_t dx = in[1] == 0xffff ? 0 : p->opta[2];
    const std::uint32_t dy = in[2] == 0xffff ? 0 : p->opta[1];
    const std::uint32_t dz = in[3] == 0xffff ? 0 : p->opta[0];
    // The path o, o + d1, o + d1 + d2, o + dx + dy + dz and the weights of
    // its steps, the axes by falling remainder (ties as lcms2 breaks them).
    std::uint32_t d1, d2, w1, w2, w3;
    if (rx >= ry && ry >= rz)
        d1 = dx, d2 = dy, w1 = rx, w2 = ry, w3 = rz;
    else if (rx >= rz && rz >= ry)
        d1 = dx, d2 = dz, w1 = rx, w2 = rz, w3 = ry;
    else if (rz >= rx && rx >= ry)
        d1 = dz, d2 = dx, w1 = rz, w2 = rx, w3 = ry;
    else if (ry >= rx && rx >= rz)
        d1 = dy, d2 = dx, w1 = ry, w2 = rx, w3 = rz;
    else if (ry >= rz && rz >= rx)
        d1 = dy, d2 = dz, w1 = ry, w2 = rz, w3 = rx;
    else
        d1 = dz, d2 = dy, w1 = rz, w2 = ry, w3 = rx;
    const std::uint32_t q = o + d1, r = q + d2, f = o + dx + dy + dz;
    // One channel of one slice of the first input.
    auto tetra = [&](const cmsUInt16Number *t, cmsUInt32Number c) {
        const std::uint32_t v0 = t[o + c], v1 = t[q + c], v2 = t[r + c], v3 = t[f + c];
        const std::uint32_t rest = (v1 - v0) * w1 + (v2 - v1) * w2 + (v3 - v2) * w3;
        const std::int32_t add = std::int32_t(std::uint32_t(to_fixed_domain(std::int32_t(rest))) + 0x8000u) >> 16;
        return std::int32_t(std::uint16_t(v0 + std::uint32_t(add)));
    };
    const auto *table = static_cast<const cmsUInt16Number *>(p->Table);
    const cmsUInt16Number *t0 = table + k0, *t1 = table + k1;
    const cmsUInt32Number n = N > 0 ? cmsUInt32Number(N) : p->nOutputs;
    for (cmsUInt32Number c = 0; c < n; ++c)
        out[c] = linear_interp(std::int32_t(rk), tetra(t0, c), tetra(t1, c));
}

// The interpolators of this context: the one above for 16-bit tables of four
// inputs, lcms2's own for every other table (a null routine asks for it).
cmsInterpFunction interpolators(cmsUInt32Number inputs, cmsUInt32Number outputs, cmsUInt32Number flags)
{
    cmsInterpFunction f;
    f.Lerp16 = nullptr;
    if (inputs == 4 && (flags & CMS_LERP_FLAGS_FLOAT) == 0)
        f.Lerp16 = outputs == 3 ? eval4_inputs<3> : eval4_inputs<0>;
    return f;
}

cmsPluginInterpolation interp_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginInterpolationSig, nullptr},
    interpolators,
};

cmsPluginParametricCurves curve_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginParametricCurveSig, &interp_plugin.base},
    1,
    {table_curve_type},
    {1},
    table_curve_eval,
};

// lcms2's rounding of a double to a 16-bit value: half added, clamped, then
// floored through the magic-number addition (2^36 * 1.5 leaves 16 fraction
// bits in the low word), which is what lcms2 builds with.
cmsUInt16Number saturate_word(double d)
{
    d += 0.5;
    if (d <= 0)
        return 0;
    if (d >= 65535.0)
        return 0xffff;
    const double magic = 68719476736.0 * 1.5;
    const double v = (d - 32767.0) + magic;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::int32_t low = std::int32_t(std::uint32_t(bits));
    return cmsUInt16Number(cmsUInt16Number(low >> 16) + 32767);
}

} // namespace

bool qmcms_reverse_rising_table(const std::uint16_t *t, int n, int samples, std::uint16_t *out)
{
    if (n < 2 || samples < 2 || t[0] >= t[n - 1])
        return false;
    for (int i = 0; i + 1 < n; ++i)
        if (t[i] > t[i + 1])
            return false;
    // lcms2 takes, for each y, the last interval [t[j], t[j + 1]] that holds
    // it; on a non-decreasing table that is the last j <= n - 2 with
    // t[j] <= y, when t[j + 1] >= y. y rises, and so does j. Where no interval
    // holds y, the line of the interval before serves (none before the
    // first: 0).
    double a = 0, b = 0;
    int k = -1;  // the last j <= n - 2 with t[j] <= y
    for (int i = 0; i < samples; ++i) {
        const double y = (double)i * 65535.0 / (samples - 1);
        while (k + 1 <= n - 2 && (double)t[k + 1] <= y)
            ++k;
        const int j = k >= 0 && (k < n - 2 || (double)t[n - 1] >= y) ? k : -1;
        if (j >= 0) {
            const double x1 = t[j], x2 = t[j + 1];
            const double y1 = (double)(j * 65535.0) / (n - 1);
            const double y2 = (double)((j + 1) * 65535.0) / (n - 1);
            if (x1 == x2) {
                out[i] = saturate_word(y2);
                continue;
            }
            a = (y2 - y1) / (x2 - x1);
            b = y2 - a * x2;
        }
        out[i] = saturate_word(a * y + b);
    }
    return true;
}

namespace {

// The index of the table's entry (made on its first use), or -1.
int table_curve_index(const cmsUInt16Number *table)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < table_entries; ++i)
        h = (h ^ table[i]) * 0x100000001b3ull;
    auto same = [&](int i) {
        return table_curves[i].hash == h &&
               std::memcmp(cmsGetToneCurveEstimatedTable(table_curves[i].forward), table,
                           sizeof(cmsUInt16Number) * table_entries) == 0;
    };
    int n = num_table_curves.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (same(i))
            return i;
    std::lock_guard<std::mutex> hold(table_curves_lock);
    n = num_table_curves.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (same(i))
            return i;
    if (n == max_table_curves)
        return -1;
    cmsToneCurve *forward = cmsBuildTabulatedToneCurve16(nullptr, table_entries, table);
    cmsToneCurve *inverse = nullptr;
    cmsUInt16Number reversed[table_entries];
    if (forward != nullptr && qmcms_reverse_rising_table(table, table_entries, table_entries, reversed))
        inverse = cmsBuildTabulatedToneCurve16(nullptr, table_entries, reversed);
    else if (forward != nullptr)
        inverse = cmsReverseToneCurve(forward);
    if (inverse == nullptr || cmsGetToneCurveEstimatedTableEntries(inverse) != table_entries) {
        cmsFreeToneCurve(forward);
        cmsFreeToneCurve(inverse);
        return -1;
    }
    table_curves[n] = {h, forward, inverse, cmsGetToneCurveEstimatedTable(forward),
                       cmsGetToneCurveEstimatedTable(inverse)};
    num_table_curves.store(n + 1, std::memory_order_release);
    return n;
}

// Gives the destination copy's 4096-entry tone-curve tags the curve kind
// with a known inverse; any other curve stays as it is.
void use_table_curves(cmsHPROFILE h)
{
    static const cmsTagSignature tags[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag,
                                           cmsSigGrayTRCTag};
    for (const cmsTagSignature sig : tags) {
        if (!cmsIsTag(h, sig))
            continue;
        auto *curve = static_cast<cmsToneCurve *>(cmsReadTag(h, sig));
        if (curve == nullptr || cmsGetToneCurveParametricType(curve) != 0 ||
            cmsIsToneCurveMultisegment(curve) ||
            cmsGetToneCurveEstimatedTableEntries(curve) != (cmsUInt32Number)table_entries)
            continue;
        const int index = table_curve_index(cmsGetToneCurveEstimatedTable(curve));
        if (index < 0)
            continue;
        const cmsFloat64Number params[10] = {(cmsFloat64Number)index};
        cmsToneCurve *mine =
            cmsBuildParametricToneCurve(cmsGetProfileContextID(h), table_curve_type, params);
        if (mine == nullptr)
            continue;
        cmsWriteTag(h, sig, mine);
        cmsFreeToneCurve(mine);
    }
}

// lcms2's failures come back as results; nothing is printed.
void qmcms_error(cmsContext, cmsUInt32Number, const char *) {}

cmsContext instance_context(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        return nullptr;
    if (ctx->icc_manager == nullptr && qmcms_create(mem) < 0)
        return nullptr;
    return static_cast<cmsContext>(ctx->icc_manager);
}

cmsUInt32Number sig_format(cmsColorSpaceSignature sig)
{
    int code = _cmsLCMScolorSpace(sig);
    if (code < 0)
        code = 0;
    return COLORSPACE_SH((cmsUInt32Number)code) | CHANNELS_SH(cmsChannelsOf(sig));
}

cmsUInt32Number space_format(cmsHPROFILE h) { return sig_format(cmsGetColorSpace(h)); }
// The format of a device link's output space.
cmsUInt32Number pcs_format(cmsHPROFILE h) { return sig_format(cmsGetPCS(h)); }

std::uint64_t bytes_hash(const byte *p, size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ull ^ n;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A copy of a profile in the same context, owned by a link, and the hash of
// its bytes.
cmsHPROFILE copy_profile(cmsHPROFILE h, std::uint64_t *hash)
{
    cmsContext id = cmsGetProfileContextID(h);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size == 0)
        return nullptr;
    void *bytes = cms_malloc(id, size);
    if (bytes == nullptr)
        return nullptr;
    cmsHPROFILE copy = nullptr;
    if (cmsSaveProfileToMem(h, bytes, &size)) {
        *hash = bytes_hash(static_cast<const byte *>(bytes), size);
        copy = cmsOpenProfileFromMemTHR(id, bytes, size);
    }
    cms_free(id, bytes);
    return copy;
}

} // namespace

struct qmcms_link {
    cmsContext id;
    cmsHPROFILE source, destination;
    std::uint64_t source_hash, destination_hash;  // of the copies' bytes
    cmsUInt32Number source_space, destination_space;  // colour-space and channel bits
    cmsUInt32Number intent;
    qx_monitor *lock;
    qm_memory_t *memory;
    struct entry {
        cmsUInt32Number in, out;
        cmsHTRANSFORM transform;
    } formats[max_formats];
    int num_formats;
    bool table_curves;  // the destination copy's curves have their inverses
    long calls, last_pixels;
};

namespace {

// The link whose transform this thread is making: its profiles' pipelines
// are the ones kept. Transforms lcms2 makes inside (black-point detection)
// link other profiles and are not kept.
thread_local const qmcms_link *making = nullptr;

bool same_key(const linked_pipeline &e, const linked_pipeline &k)
{
    return e.source_hash == k.source_hash && e.destination_hash == k.destination_hash &&
           e.intents[0] == k.intents[0] && e.intents[1] == k.intents[1] && e.bpc[0] == k.bpc[0] &&
           e.bpc[1] == k.bpc[1] && e.adaptation[0] == k.adaptation[0] &&
           e.adaptation[1] == k.adaptation[1] && e.flags == k.flags;
}

// The curve gives back every input unchanged: a single gamma of exactly 1
// over the whole line (lcms2 computes pow(x, 1), which is x, for every one).
bool identity_curve(const cmsToneCurve *c)
{
    if (cmsGetToneCurveParametricType(c) != 1 || cmsGetToneCurveParams(c)[0] != 1.0)
        return false;
    for (const cmsFloat32Number x : {-7.5f, -0.25f, 0.0f, 0.3f, 1.0f, 12.0f, 1e20f})
        if (cmsEvalToneCurveFloat(c, x) != x)
            return false;
    return true;
}

bool identity_curves(const cmsStage *st)
{
    if (cmsStageType(st) != cmsSigCurveSetElemType)
        return false;
    const auto *data = static_cast<const _cmsStageToneCurvesData *>(cmsStageData(st));
    for (cmsUInt32Number i = 0; i < data->nCurves; ++i)
        if (!identity_curve(data->TheCurves[i]))
            return false;
    return data->nCurves > 0;
}

// The pipeline without its identity curve sets beside a colour table, when
// it has four or more inputs. Such a pipeline is optimised by sampling it
// alone, whatever its stages, so dropping stages that change no value
// changes no sample, and a table beside the dropped set keeps every other
// pair of stages as it was; each sample no longer computes pow(x, 1) per
// channel and curve set. The pipeline itself when there is none to drop.
cmsPipeline *without_identity_curves(cmsContext id, cmsPipeline *lut)
{
    if (cmsPipelineInputChannels(lut) < 4)
        return lut;
    std::vector<cmsStage *> stages;
    for (cmsStage *st = cmsPipelineGetPtrToFirstStage(lut); st != nullptr; st = cmsStageNext(st))
        stages.push_back(st);
    auto clut = [&](size_t i) { return i < stages.size() && cmsStageType(stages[i]) == cmsSigCLutElemType; };
    std::vector<bool> drop(stages.size(), false);
    bool any = false;
    for (size_t i = 0; i < stages.size(); ++i)
        if (identity_curves(stages[i]) && (clut(i + 1) || (i > 0 && clut(i - 1))))
            drop[i] = any = true;
    if (!any)
        return lut;
    cmsPipeline *out =
        cmsPipelineAlloc(id, cmsPipelineInputChannels(lut), cmsPipelineOutputChannels(lut));
    if (out == nullptr)
        return lut;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (drop[i])
            continue;
        cmsStage *copy = cmsStageDup(stages[i]);
        if (copy == nullptr || !cmsPipelineInsertStage(out, cmsAT_END, copy)) {
            cmsStageFree(copy);
            cmsPipelineFree(out);
            return lut;
        }
    }
    cmsPipelineFree(lut);
    return out;
}

// The rendering-intent handler of intents 0 to 3: lcms2's own linking, its
// result kept for the next transform between the same two profiles.
cmsPipeline *link_intents(cmsContext id, cmsUInt32Number n, cmsUInt32Number intents[],
                          cmsHPROFILE profiles[], cmsBool bpc[], cmsFloat64Number adaptation[],
                          cmsUInt32Number flags)
{
    cms_instance *inst = context_instance(id);
    const qmcms_link *link = making;
    if (inst == nullptr || inst->lock == nullptr || link == nullptr || n != 2 ||
        link->destination == nullptr || profiles[0] != link->source ||
        profiles[1] != link->destination)
        return _cmsDefaultICCintents(id, n, intents, profiles, bpc, adaptation, flags);
    linked_pipeline key{};
    key.source_hash = link->source_hash;
    key.destination_hash = link->destination_hash;
    for (int i = 0; i < 2; ++i) {
        key.intents[i] = intents[i];
        key.bpc[i] = bpc[i] ? 1 : 0;
        key.adaptation[i] = adaptation[i];
    }
    // The only flag the linking reads.
    key.flags = flags & cmsFLAGS_NONEGATIVES;
    cmsPipeline *copy = nullptr;
    qx_monitor_enter(inst->lock);
    for (int i = 0; i < inst->num_pipelines; ++i) {
        linked_pipeline &e = inst->pipelines[i];
        if (same_key(e, key)) {
            e.used = ++inst->clock;
            copy = cmsPipelineDup(e.lut);
            break;
        }
    }
    qx_monitor_leave(inst->lock);
    if (copy != nullptr)
        return copy;
    cmsPipeline *lut = _cmsDefaultICCintents(id, n, intents, profiles, bpc, adaptation, flags);
    if (lut == nullptr)
        return nullptr;
    lut = without_identity_curves(id, lut);
    cmsPipeline *kept = cmsPipelineDup(lut);
    if (kept == nullptr)
        return lut;
    qx_monitor_enter(inst->lock);
    inst->links_made++;
    int slot = inst->num_pipelines;
    if (slot == max_pipelines) {
        slot = 0;
        for (int i = 1; i < max_pipelines; ++i)
            if (inst->pipelines[i].used < inst->pipelines[slot].used)
                slot = i;
        cmsPipelineFree(inst->pipelines[slot].lut);
    } else {
        inst->num_pipelines++;
    }
    key.lut = kept;
    key.used = ++inst->clock;
    inst->pipelines[slot] = key;
    qx_monitor_leave(inst->lock);
    return lut;
}

cmsPluginRenderingIntent intent_plugins[4] = {
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &intent_plugins[1].base},
     INTENT_PERCEPTUAL, link_intents, "perceptual"},
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &intent_plugins[2].base},
     INTENT_RELATIVE_COLORIMETRIC, link_intents, "relative colorimetric"},
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &intent_plugins[3].base},
     INTENT_SATURATION, link_intents, "saturation"},
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &curve_plugin.base},
     INTENT_ABSOLUTE_COLORIMETRIC, link_intents, "absolute colorimetric"},
};

cmsPluginMemHandler mem_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, &intent_plugins[0].base},
    cms_malloc,
    cms_free,
    cms_realloc,
    cms_malloc_zero,
    cms_calloc,
    cms_dup,
};

// A transform of the link's profiles, its pipeline kept or taken from those
// kept.
cmsHTRANSFORM make_transform(qmcms_link *link, cmsUInt32Number in, cmsUInt32Number out,
                             cmsUInt32Number flags)
{
    // The destination's curves take their inverses before the first
    // transform, not when the link is made: a link never applied needs none.
    if (!link->table_curves) {
        if (link->destination != nullptr)
            use_table_curves(link->destination);
        link->table_curves = true;
    }
    const qmcms_link *outer = making;
    making = link;
    cmsHTRANSFORM t = cmsCreateTransformTHR(link->id, link->source, in, link->destination, out,
                                            link->intent, flags);
    making = outer;
    return t;
}

void release_instance(qm_lib_ctx *c)
{
    cmsContext id = static_cast<cmsContext>(c->icc_manager);
    cms_instance *inst = context_instance(id);
    for (int i = 0; i < inst->num_pipelines; ++i)
        cmsPipelineFree(inst->pipelines[i].lut);
    inst->num_pipelines = 0;
    cmsDeleteContext(id);
    qx_monitor_free(inst->lock);
    qm_free_object(inst->memory, inst, "qmcms_create");
    c->icc_manager = nullptr;
}

} // namespace

int qmcms_create(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    if (ctx->icc_manager != nullptr)
        return 0;
    qm_memory_t *nongc = ctx->memory->non_gc_memory;
    auto *inst = reinterpret_cast<cms_instance *>(
        qm_alloc_bytes_immovable(nongc, sizeof(cms_instance), "qmcms_create"));
    if (inst == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(inst), 0, sizeof *inst);
    inst->memory = nongc;
    inst->lock = qx_monitor_alloc(nongc);
    cmsContext id = inst->lock == nullptr ? nullptr : cmsCreateContext(&mem_plugin, inst);
    if (id == nullptr) {
        qx_monitor_free(inst->lock);
        qm_free_object(nongc, inst, "qmcms_create");
        qm_return_error(qm_error_VMerror);
    }
    cmsSetLogErrorHandlerTHR(id, qmcms_error);
    ctx->icc_manager = id;
    ctx->icc_release = release_instance;
    return 0;
}

void qmcms_destroy(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->icc_manager == nullptr)
        return;
    ctx->icc_release(ctx);
}

long qmcms_pipelines_linked(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->icc_manager == nullptr)
        return 0;
    cms_instance *inst = context_instance(static_cast<cmsContext>(ctx->icc_manager));
    qx_monitor_enter(inst->lock);
    const long n = inst->links_made;
    qx_monitor_leave(inst->lock);
    return n;
}

qmcms_profile_t qmcms_get_profile_handle_mem(qm_memory_t *mem, const unsigned char *buffer,
                                             unsigned int size)
{
    cmsContext id = instance_context(mem);
    if (id == nullptr || buffer == nullptr || size == 0)
        return nullptr;
    return cmsOpenProfileFromMemTHR(id, buffer, size);
}

void qmcms_release_profile(qmcms_profile_t profile)
{
    if (profile != nullptr)
        cmsCloseProfile(profile);
}

int qmcms_get_input_channel_count(qmcms_profile_t profile)
{
    return (int)cmsChannelsOf(cmsGetColorSpace(profile));
}

int qmcms_get_output_channel_count(qmcms_profile_t profile)
{
    return (int)cmsChannelsOf(cmsGetPCS(profile));
}

int qmcms_get_profile_data_space(qmcms_profile_t profile)
{
    switch (cmsGetColorSpace(profile)) {
    case cmsSigCmykData: return qmicc_cmyk;
    case cmsSigGrayData: return qmicc_gray;
    case cmsSigLabData: return qmicc_lab;
    case cmsSigRgbData: return qmicc_rgb;
    case cmsSigXYZData: return qmicc_xyz;
    default: return qmicc_ncomp;
    }
}

int qmcms_get_numberclrtnames(qmcms_profile_t profile)
{
    auto *list = static_cast<cmsNAMEDCOLORLIST *>(cmsReadTag(profile, cmsSigColorantTableTag));
    return list == nullptr ? 0 : (int)cmsNamedColorCount(list);
}

const char *qmcms_get_clrtname(qmcms_profile_t profile, int index, char *buf, int size)
{
    auto *list = static_cast<cmsNAMEDCOLORLIST *>(cmsReadTag(profile, cmsSigColorantTableTag));
    if (list == nullptr || index < 0 || index >= (int)cmsNamedColorCount(list) || size <= 0)
        return nullptr;
    char name[cmsMAX_PATH];
    if (!cmsNamedColorInfo(list, (cmsUInt32Number)index, name, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    std::strncpy(buf, name, (size_t)size - 1);
    buf[size - 1] = 0;
    return buf;
}

namespace {

qmcms_link_t new_link(qmcms_profile_t source, qmcms_profile_t destination,
                      const qmicc_rendering_param *rendering_params, bool checked)
{
    // A device-link source needs no destination: its output is its own.
    const bool device_link = destination == nullptr && source != nullptr &&
                             cmsGetDeviceClass(source) == cmsSigLinkClass;
    if (source == nullptr || (destination == nullptr && !device_link) ||
        rendering_params == nullptr)
        return nullptr;
    cmsContext id = cmsGetProfileContextID(source);
    qm_memory_t *mem = context_memory(id);
    auto *link = static_cast<qmcms_link *>(cms_malloc_zero(id, sizeof(qmcms_link)));
    if (link == nullptr)
        return nullptr;
    link->id = id;
    link->memory = mem;
    link->intent = (cmsUInt32Number)rendering_params->rendering_intent;
    link->source_space = space_format(source);
    link->destination_space = device_link ? pcs_format(source) : space_format(destination);
    link->source = copy_profile(source, &link->source_hash);
    link->destination = device_link ? nullptr : copy_profile(destination, &link->destination_hash);
    link->lock = qx_monitor_alloc(mem);
    if (link->source == nullptr || (link->destination == nullptr && !device_link) ||
        link->lock == nullptr) {
        qmcms_release_link(link);
        return nullptr;
    }
    if (checked) {
        // A pair lcms2 refuses fails here: the 16-bit transform is linked
        // now, unoptimised (its pipeline is kept for the transforms made on
        // first use) and put away.
        cmsHTRANSFORM t = make_transform(link, link->source_space | BYTES_SH(2),
                                         link->destination_space | BYTES_SH(2),
                                         link_flags | cmsFLAGS_NOOPTIMIZE);
        if (t == nullptr) {
            qmcms_release_link(link);
            return nullptr;
        }
        cmsDeleteTransform(t);
    }
    return link;
}

} // namespace

qmcms_link_t qmcms_get_link(qmcms_profile_t source, qmcms_profile_t destination,
                            const qmicc_rendering_param *rendering_params)
{
    return new_link(source, destination, rendering_params, true);
}

qmcms_link_t qmcms_get_link_unchecked(qmcms_profile_t source, qmcms_profile_t destination,
                                      const qmicc_rendering_param *rendering_params)
{
    return new_link(source, destination, rendering_params, false);
}

void qmcms_release_link(qmcms_link_t link)
{
    if (link == nullptr)
        return;
    for (int i = 0; i < link->num_formats; ++i)
        cmsDeleteTransform(link->formats[i].transform);
    if (link->source != nullptr)
        cmsCloseProfile(link->source);
    if (link->destination != nullptr)
        cmsCloseProfile(link->destination);
    if (link->lock != nullptr)
        qx_monitor_free(link->lock);
    cms_free(link->id, link);
}

namespace {

// The link's transform for the formats, made on first use; none when lcms2
// cannot make it or the link holds the most it keeps.
cmsHTRANSFORM transform_for(qmcms_link_t link, cmsUInt32Number in, cmsUInt32Number out)
{
    cmsHTRANSFORM t = nullptr;
    qx_monitor_enter(link->lock);
    for (int i = 0; i < link->num_formats && t == nullptr; ++i)
        if (link->formats[i].in == in && link->formats[i].out == out)
            t = link->formats[i].transform;
    if (t == nullptr && link->num_formats < max_formats) {
        t = make_transform(link, in, out, link_flags);
        if (t != nullptr)
            link->formats[link->num_formats++] = {in, out, t};
    }
    qx_monitor_leave(link->lock);
    return t;
}

void count_call(qmcms_link_t link, long pixels)
{
    qx_monitor_enter(link->lock);
    link->calls++;
    link->last_pixels = pixels;
    qx_monitor_leave(link->lock);
}

} // namespace

int qmcms_transform_color(qmcms_link_t link, const void *input, void *output, int num_bytes)
{
    if (num_bytes < 1 || num_bytes > 2)
        qm_return_error(qm_error_rangecheck);
    if (link == nullptr)
        qm_return_error(qm_error_unknownerror);
    const cmsUInt32Number b = BYTES_SH((cmsUInt32Number)num_bytes);
    cmsHTRANSFORM t = transform_for(link, link->source_space | b, link->destination_space | b);
    if (t == nullptr)
        qm_return_error(qm_error_unknownerror);
    cmsDoTransform(t, input, output, 1);
    count_call(link, 1);
    return 0;
}

namespace {

cmsUInt32Number buffer_format(cmsUInt32Number space, const qmicc_buffer_descriptor *d,
                              int extra)
{
    return (space & COLORSPACE_SH(31)) | PLANAR_SH(d->is_planar ? 1 : 0) |
           BYTES_SH(d->bytes_per_chan) | ENDIAN16_SH(d->little_endian ? 0 : 1) |
           CHANNELS_SH(d->num_chan) | EXTRA_SH(extra ? 1 : 0) |
           SWAPFIRST_SH(extra && d->alpha_first ? 1 : 0);
}

} // namespace

int qmcms_transform_color_buffer(qmcms_link_t link, const qmicc_buffer_descriptor *in_desc,
                                 const qmicc_buffer_descriptor *out_desc, const void *inputbuffer,
                                 void *outputbuffer)
{
    if (in_desc->bytes_per_chan < 1 || in_desc->bytes_per_chan > 2 ||
        out_desc->bytes_per_chan < 1 || out_desc->bytes_per_chan > 2)
        qm_return_error(qm_error_rangecheck);
    if (link == nullptr || in_desc->num_chan > 15 || out_desc->num_chan > 15)
        qm_return_error(qm_error_unknownerror);
    const cmsUInt32Number in = buffer_format(link->source_space, in_desc, in_desc->has_alpha);
    const cmsUInt32Number out = buffer_format(link->destination_space, out_desc, in_desc->has_alpha);
    cmsHTRANSFORM t = transform_for(link, in, out);
    if (t == nullptr)
        qm_return_error(qm_error_unknownerror);
    if (in_desc->is_planar) {
        const cmsUInt32Number n = (cmsUInt32Number)in_desc->plane_stride;
        cmsDoTransformLineStride(t, inputbuffer, outputbuffer, n, 1, 0, 0,
                                 n * in_desc->bytes_per_chan, n * out_desc->bytes_per_chan);
        count_call(link, (long)n);
        return 0;
    }
    const auto *src = static_cast<const byte *>(inputbuffer);
    auto *dst = static_cast<byte *>(outputbuffer);
    for (int row = 0; row < in_desc->num_rows; ++row) {
        cmsDoTransform(t, src, dst, (cmsUInt32Number)in_desc->pixels_per_row);
        count_call(link, in_desc->pixels_per_row);
        src += in_desc->row_stride;
        dst += out_desc->row_stride;
    }
    return 0;
}

void qmicc_init_buffer(qmicc_buffer_descriptor *desc, int num_chan, int bytes_per_chan,
                       bool has_alpha, bool alpha_first, bool is_planar, int plane_stride,
                       int row_stride, int num_rows, int pixels_per_row)
{
    desc->num_chan = (std::uint8_t)num_chan;
    desc->bytes_per_chan = (std::uint8_t)bytes_per_chan;
    desc->has_alpha = has_alpha;
    desc->alpha_first = alpha_first;
    desc->little_endian = 1;
    desc->is_planar = is_planar;
    desc->plane_stride = plane_stride;
    desc->row_stride = row_stride;
    desc->num_rows = num_rows;
    desc->pixels_per_row = pixels_per_row;
}

void qmcms_get_link_stats(qmcms_link_t link, qmcms_link_stats *stats)
{
    qx_monitor_enter(link->lock);
    stats->calls = link->calls;
    stats->last_pixels = link->last_pixels;
    stats->formats = link->num_formats;
    qx_monitor_leave(link->lock);
}
