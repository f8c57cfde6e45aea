// The 512-entry caches of CIE procedures: domain layout and sampling,
// lookup, the linear and identity tests, vector caches with a matrix folded
// in, matrix operations, and the completion and install procedures of the
// four CIE-based families.
#include <algorithm>
#include <cmath>

#include "color/cie_render.h"
#include "color/cie_space.h"

namespace {

// Samples each CIE decoding procedure over its domain into 512 entries, so that decoding becomes a
// table lookup. Installing a space fills the float caches and their identity flags; completion
// then tests them for linearity, folds the matrix columns into vector caches and records where
// interpolation is needed. The three-component lookup sums one vector from each cache, which
// decodes and multiplies by the matrix in one step. Sampling must come before completion, and for
// DEF(G) spaces a flag in the record tells whether the caches already hold table coordinates.
constexpr int N = cie_cache_size - 1;  // 511

float component(const cie_vector3 &v, int c) { return c == 0 ? v.u : c == 1 ? v.v : v.w; }

}  // namespace

// ---- Layout, lookup, linearity ------------------------------------------------

void qm_cie_cache_init(cie_cache_params *pcache, cie_sample_loop_params *pslp,
                       const cie_range *domain, client_name_t)
{
    double A = domain->rmin, B = domain->rmax;
    double R = B - A;
    if (A < 0 && B >= 0 && std::isfinite(A) && std::isfinite(B)) {
        // Move the grid so that 0 falls exactly on an entry.
        const double x = -N * A / R;
        // k is the entry that will hold 0. The ceiling gives at least 1 when the positive side is
        // as long or longer, so the division by k below has no zero divisor; with the floor k is
        // at least 255.
        const int k = A + B < 0 ? (int)std::floor(x) : (int)std::ceil(x);
        const double down = -A / k;
        // With B = 0 the grid ends at 0 and the upper step is no term.
        const double up = k < N ? B / (N - k) : 0.0;
        double s = std::max(down, up);
        int exp;
        const double mant = std::frexp(s, &exp);
        // Rounds the step up, never down, so the grid cannot shrink inside the domain. For -1..1,
        // k is 256 and the larger step is 1/255; its mantissa becomes 16449/32768 and the grid
        // runs from about -1.00397 to 1.00005. With so few digits in s, its products with k and N
        // - k fit a float's 24-bit mantissa.
        s = std::ldexp(std::ceil(mant * 32768.0), exp - 15);
        A = -k * s;
        B = (N - k) * s;
        R = B - A;
    }
    pcache->base = A;
    const double d = R / N;
    // An empty domain would make N / R infinite; a factor of 1 keeps later index arithmetic
    // finite.
    pcache->factor = std::fabs(d) >= 1e-30 ? N / R : 1.0;
    pslp->A = (float)A;
    pslp->B = (float)B;
    pslp->N = N;
}

float qm_cie_cached_value(double x, const cie_float_cache *pcache)
{
    // Takes one stored entry, without interpolation. The small addend keeps an x meant to lie on
    // an entry from falling to the one before through rounding: a position of 2.99995 becomes
    // 3.00005.
    const double t = (x - pcache->params.base) * pcache->params.factor + 0.0001;
    return pcache->values[cie_clamp_index(t, N)];
}

void cache_set_linear(cie_float_cache *pcf)
{
    // The flag is taken as given and the values are not looked at, so code that refills the cache
    // must set it anew.
    if (pcf->params.is_identity) {
        pcf->params.linear.is_linear = 1;
        pcf->params.linear.origin = 0;
        pcf->params.linear.scale = 1;
        return;
    }
    const float e0 = pcf->values[0], e511 = pcf->values[N];
    const float step = (e511 - e0) / N;
    for (int i = 1; i < N; ++i) {
        const float d = std::fabs(pcf->values[i] - (e0 + (float)i * step));
        // The gap to the straight line through the end entries is absolute, about 0.00098; the
        // negated test makes a NaN count as not linear.
        if (!(d < 0.5f / 512)) {
            pcf->params.linear.is_linear = 0;
            return;
        }
    }
    pcf->params.linear.origin = (float)(e0 - pcf->params.base);
    pcf->params.linear.scale = (float)((e511 - e0) * pcf->params.factor / N);
    pcf->params.linear.is_linear = 1;
    // Finds procedures that act as an identity without being the default one.
    if (pcf->params.linear.origin == 0 && std::fabs(pcf->params.linear.scale - 1) < 0.00001)
        pcf->params.is_identity = 1;
}

void cache3_set_linear(cie_vector_cache3 *pvc)
{
    for (cie_vector_cache &c : pvc->caches)
        cache_set_linear(&c.floats);
}

// ---- Vector caches -----------------------------------------------------------------

void cie_cache_mult(cie_vector_cache *pcache, const cie_vector3 *pvec, const cie_float_cache *pcf,
                    float threshold)
{
    // pcf may be the floats member of pcache itself, as nothing here writes to it. The vectors are
    // rebuilt from the unmultiplied values, so a second completion does not apply the matrix
    // twice.
    const double base = pcf->params.base, factor = pcf->params.factor;
    pcache->vparams.base = (float)base;
    pcache->vparams.factor = (float)factor;
    pcache->vparams.limit = (float)(N / factor + base);
    for (int i = 0; i < cie_cache_size; ++i) {
        const float f = pcf->values[i];
        pcache->vecs[i] = {f * pvec->u, f * pvec->v, f * pvec->w};
    }
    for (int c = 0; c < 3; ++c) {
        int lo = cie_cache_size, hi = -1;
        for (int i = 0; i < N; ++i) {
            const float p = component(pcache->vecs[i], c), q = component(pcache->vecs[i + 1], c);
            // A step is marked when it exceeds the threshold relative to the smaller neighbour:
            // with 0.001, going from 0.5 to 0.5004 is passed over, to 0.501 is marked, and a step
            // away from 0 is marked whatever its size.
            if (std::fabs(q - p) > threshold * std::min(std::fabs(p), std::fabs(q))) {
                lo = std::min(lo, i);
                hi = std::max(hi, i + 1);
            }
        }
        pcache->interpolation_ranges[c] = {(float)(base + lo / factor),
                                           (float)(base + hi / factor)};
    }
}

void cie_cache3_set_interpolation(cie_vector_cache3 *pca)
{
    for (int c = 0; c < 3; ++c) {
        cie_range r = pca->caches[0].interpolation_ranges[c];
        for (int k = 1; k < 3; ++k) {
            r.rmin = std::min(r.rmin, pca->caches[k].interpolation_ranges[c].rmin);
            r.rmax = std::max(r.rmax, pca->caches[k].interpolation_ranges[c].rmax);
        }
        pca->interpolation_ranges.ranges[c] = r;
    }
}

bool cie_cache_mult3(cie_vector_cache3 *pc, const cie_matrix3 *pmat, float threshold)
{
    // Each input component has its own cache and matrix column, so the three vectors add up to the
    // matrix product. The result tells the caller that decoding and matrix together change
    // nothing.
    cie_cache_mult(&pc->caches[0], &pmat->cu, &pc->caches[0].floats, threshold);
    cie_cache_mult(&pc->caches[1], &pmat->cv, &pc->caches[1].floats, threshold);
    cie_cache_mult(&pc->caches[2], &pmat->cw, &pc->caches[2].floats, threshold);
    cie_cache3_set_interpolation(pc);
    return pmat->is_identity && pc->caches[0].floats.params.is_identity &&
           pc->caches[1].floats.params.is_identity && pc->caches[2].floats.params.is_identity;
}

void cie_lookup_mult3(cie_vector3 *pvec, const cie_vector_cache3 *pc)
{
    const float in[3] = {pvec->u, pvec->v, pvec->w};
    cie_vector3 sum = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const cie_vector_cache &vc = pc->caches[k];
        const float x = in[k];
        const cie_range &r = pc->interpolation_ranges.ranges[k];
        const float base = vc.vparams.base, limit = vc.vparams.limit;
        cie_vector3 e;
        if (r.rmin <= x && x < r.rmax) {
            // pos counts in 1/1024 of an entry: position 3.25 is 3328, which splits into entry 3
            // and fraction 256/1024. The end tests come first, so an x beyond the grid never
            // reaches the conversion.
            int pos;
            if (!(x > base))
                pos = 0;
            else if (x >= limit)
                pos = N * 1024;
            else
                pos = cie_clamp_index((double)(x - base) * vc.vparams.factor * 1024, N * 1024);
            const int i = pos >> 10;
            const float f = (float)(pos & 1023) / 1024;
            const cie_vector3 &a = vc.vecs[i];
            // The last entry has no successor; a and b are then the same vector, and vecs is not
            // read past its end.
            const cie_vector3 &b = vc.vecs[pos >= N * 1024 ? i : i + 1];
            e = {a.u + (b.u - a.u) * f, a.v + (b.v - a.v) * f, a.w + (b.w - a.w) * f};
        } else {
            int j;
            // A NaN input fails the range test above and arrives here, where the negated
            // comparison gives it entry 0.
            if (!(x > base))
                j = 0;
            else if (x >= limit)
                j = N;
            else
                j = cie_clamp_index((double)(x - base) * vc.vparams.factor, N);
            e = vc.vecs[j];
        }
        sum.u += e.u;
        sum.v += e.v;
        sum.w += e.w;
    }
    *pvec = sum;
}

void cie_cache_restrict(cie_float_cache *pcache, const cie_range *prange)
{
    for (float &v : pcache->values) {
        if (v < prange->rmin)
            v = prange->rmin;
        else if (v > prange->rmax)
            v = prange->rmax;
    }
}

void qm_cie_cache_to_fracs(const cie_float_cache *pfloats, cie_frac_cache *pfracs)
{
    // The frac cache may occupy the float cache's storage: read each value
    // before its slot is overwritten, front to back.
    const cie_cache_params params = pfloats->params;
    for (int i = 0; i < cie_cache_size; ++i) {
        const double v = pfloats->values[i];
        // Equals v * frac_1 + 0.5, so that the cast below rounds to the nearest frac.
        const double f = (v + 0.5 / frac_1) * frac_1;
        pfracs->values[i] = !(f > 0) ? frac_0 : f >= frac_1 ? frac_1 : (frac)f;
    }
    pfracs->params = params;
}

// ---- Matrices ----------------------------------------------------------------------

void cie_matrix_init(cie_matrix3 *mat)
{
    // Compared exactly: a matrix off by one rounding error counts as a general one. Call this
    // again after changing an entry, as the flag does not follow by itself.
    mat->is_identity = mat->cu.u == 1 && mat->cu.v == 0 && mat->cu.w == 0 && mat->cv.u == 0 &&
                       mat->cv.v == 1 && mat->cv.w == 0 && mat->cw.u == 0 && mat->cw.v == 0 &&
                       mat->cw.w == 1;
}

void cie_mult3(const cie_vector3 *in, const cie_matrix3 *mat, cie_vector3 *out)
{
    // Copied first so that in and out may be the same vector. cu, cv and cw are columns: the input
    // (1, 0, 0) gives cu.
    const float u = in->u, v = in->v, w = in->w;
    out->u = u * mat->cu.u + v * mat->cv.u + w * mat->cw.u;
    out->v = u * mat->cu.v + v * mat->cv.v + w * mat->cw.v;
    out->w = u * mat->cu.w + v * mat->cv.w + w * mat->cw.w;
}

void cie_matrix_mult3(const cie_matrix3 *ma, const cie_matrix3 *mb, cie_matrix3 *pmc)
{
    // The product's columns are ma applied to the columns of mb, so the result applies mb first,
    // then ma. The local copy lets pmc be ma or mb.
    cie_matrix3 mc;
    cie_mult3(&mb->cu, ma, &mc.cu);
    cie_mult3(&mb->cv, ma, &mc.cv);
    cie_mult3(&mb->cw, ma, &mc.cw);
    mc.is_identity = ma->is_identity && mb->is_identity;
    *pmc = mc;
}

void cie_matrix_transpose3(const cie_matrix3 *in, float *out)
{
    const float m[9] = {in->cu.u, in->cv.u, in->cw.u, in->cu.v, in->cv.v,
                        in->cw.v, in->cu.w, in->cv.w, in->cw.w};
    std::copy(m, m + 9, out);
}

void cie_transform_range3(const cie_range3 *in, const cie_matrix3 *mat, cie_range3 *out)
{
    const cie_vector3 *cols[3] = {&mat->cu, &mat->cv, &mat->cw};
    cie_range3 r;
    for (int j = 0; j < 3; ++j) {
        float lo = 0, hi = 0;
        for (int k = 0; k < 3; ++k) {
            const float m = component(*cols[k], j);
            // A negative coefficient swaps the ends, hence the min and max. Coefficients 2, -1 and
            // 0.5 on three 0..1 ranges give -1..2.5.
            const float a = in->ranges[k].rmin * m, b = in->ranges[k].rmax * m;
            lo += std::min(a, b);
            hi += std::max(a, b);
        }
        r.ranges[j] = {lo, hi};
    }
    *out = r;
}

// ---- Completion ------------------------------------------------------------------------

int qx_cie_load_common_cache(qm_cie_common *pcie)
{
    cie_matrix_init(&pcie->MatrixLMN);
    for (int j = 0; j < 3; ++j) {
        auto proc = pcie->DecodeLMN.procs[j];
        cie_sample_cache(&pcie->caches_DecodeLMN[j], pcie->RangeLMN.ranges[j], "DecodeLMN",
                         [&](float x) { return proc(x, pcie); });
        // Identity here means the default procedure itself, by pointer; one that merely computes
        // the same values can still be found by cache_set_linear.
        pcie->caches_DecodeLMN[j].params.is_identity = proc == DecodeLMN_default.procs[j];
    }
    return 0;
}

void qx_cie_common_complete(qm_cie_common *pcie)
{
    for (cie_float_cache &c : pcie->caches_DecodeLMN)
        cache_set_linear(&c);
}

void qm_cie_a_complete(qm_cie_a *pcie)
{
    cie_cache_mult(&pcie->caches_DecodeA, &pcie->MatrixA, &pcie->caches_DecodeA.floats, 0.001f);
    cache_set_linear(&pcie->caches_DecodeA.floats);
    qx_cie_common_complete(pcie);
}

void qm_cie_abc_complete(qm_cie_abc *pcie)
{
    // Must precede the multiplication, whose result reads the identity flags that this test can
    // still set.
    cache3_set_linear(&pcie->caches_DecodeABC);
    pcie->skipABC = cie_cache_mult3(&pcie->caches_DecodeABC, &pcie->MatrixABC, 0.001f);
    qx_cie_common_complete(pcie);
}

void qm_cie_defx_scale(float *values, const cie_range *range, int dim)
{
    const double rmin = range->rmin, rmax = range->rmax;
    // Infinite for an empty range but then not used, as a value above rmin is also at or above
    // rmax. For -1..1 and dim 5 the scale is 2 and the value 0.5 becomes 3.
    const double scale = (dim - 1) / (rmax - rmin);
    for (int i = 0; i < cie_cache_size; ++i) {
        const double v = values[i];
        if (!(v > rmin))
            values[i] = 0;
        else if (v >= rmax)
            values[i] = (float)(dim - 1);
        else
            values[i] = (float)((v - rmin) * scale);
    }
}

namespace {

// The DEF(G) caches become table coordinates once, then the ABC part.
template <int n, class Rec>
void complete_defx(Rec *pcie, cie_float_cache *caches, const cie_range *hij)
{
    // The scaling works in place and must not be repeated: a coordinate of 3 would be taken for a
    // decoded value and scaled or clamped again.
    if (!pcie->defx_scaled) {
        for (int k = 0; k < n; ++k)
            qm_cie_defx_scale(caches[k].values, &hij[k], pcie->Table.dims[k]);
        pcie->defx_scaled = 1;
    }
    qm_cie_abc_complete(pcie);
}

}  // namespace

void qm_cie_def_complete(qm_cie_def *pcie)
{
    complete_defx<3>(pcie, pcie->caches_DecodeDEF, pcie->RangeHIJ.ranges);
}

void qm_cie_defg_complete(qm_cie_defg *pcie)
{
    complete_defx<4>(pcie, pcie->caches_DecodeDEFG, pcie->RangeHIJK.ranges);
}

// ---- Install ----------------------------------------------------------------------------

int qx_install_cie_abc(qm_cie_abc *pcie, qm_state *pgs)
{
    cie_matrix_init(&pcie->MatrixABC);
    for (int j = 0; j < 3; ++j) {
        auto proc = pcie->DecodeABC.procs[j];
        cie_float_cache *pcf = &pcie->caches_DecodeABC.caches[j].floats;
        cie_sample_cache(pcf, pcie->RangeABC.ranges[j], "DecodeABC",
                         [&](float x) { return proc(x, pcie); });
        pcf->params.is_identity = proc == DecodeABC_default.procs[j];
    }
    // Completion tests the LMN caches for linearity, so they have to be sampled first.
    qx_cie_load_common_cache(pcie);
    qm_cie_abc_complete(pcie);
    return qm_cie_cs_complete(pgs, true);
}

int qx_install_CIEABC(qm_color_space *pcs, qm_state *pgs)
{
    return qx_install_cie_abc(qm_cie_abc_of(pcs), pgs);
}

namespace {

// Samples the n DEF(G) procedures of the record, then installs its ABC part.
// Procedures that look up the DEF(G) caches reproduce what they hold, so
// table coordinates stay table coordinates; any other procedure gives
// decoded values, to be scaled again by completion.
template <int n, class Rec, class Procs>
int install_defx(Rec *pcie, const Procs &procs, const Procs &defaults, const Procs &from_cache,
                 const cie_range *ranges, cie_float_cache *caches, qm_state *pgs)
{
    bool all_from_cache = true;
    for (int k = 0; k < n; ++k) {
        auto proc = procs.procs[k];
        cie_sample_cache(&caches[k], ranges[k], "DecodeDEF(G)",
                         [&](float x) { return proc(x, pcie); });
        caches[k].params.is_identity = proc == defaults.procs[k];
        all_from_cache = all_from_cache && proc == from_cache.procs[k];
    }
    // The call below completes just the ABC part, so the cleared flag is what lets the next DEF(G)
    // completion scale the new samples.
    if (!all_from_cache)
        pcie->defx_scaled = 0;
    return qx_install_cie_abc(pcie, pgs);
}

}  // namespace

int qx_install_CIEDEF(qm_color_space *pcs, qm_state *pgs)
{
    qm_cie_def *p = qm_cie_def_of(pcs);
    return install_defx<3>(p, p->DecodeDEF, DecodeDEF_default, DecodeDEF_from_cache,
                           p->RangeDEF.ranges, p->caches_DecodeDEF, pgs);
}

int qx_install_CIEDEFG(qm_color_space *pcs, qm_state *pgs)
{
    qm_cie_defg *p = qm_cie_defg_of(pcs);
    return install_defx<4>(p, p->DecodeDEFG, DecodeDEFG_default, DecodeDEFG_from_cache,
                           p->RangeDEFG.ranges, p->caches_DecodeDEFG, pgs);
}

int qx_install_CIEA(qm_color_space *pcs, qm_state *pgs)
{
    qm_cie_a *pcie = qm_cie_a_of(pcs);
    auto proc = pcie->DecodeA.proc;
    cie_sample_cache(&pcie->caches_DecodeA.floats, pcie->RangeA, "DecodeA",
                     [&](float x) { return proc(x, pcie); });
    pcie->caches_DecodeA.floats.params.is_identity = proc == DecodeA_default.proc;
    qx_cie_load_common_cache(pcie);
    qm_cie_a_complete(pcie);
    return qm_cie_cs_complete(pgs, true);
}
