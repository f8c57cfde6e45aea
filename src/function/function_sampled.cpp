// Sampled functions: a grid of output samples over the Domain, interpolated
// multilinearly (Order 1) or by a tensor-product cubic (Order 3) whose Bézier
// control values ("poles") are cached on demand.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/param_list.h"
#include "base/platform_threads.h"
#include "function/function_internal.h"
#include "stream/stream.h"

namespace {

// Marks a pole that has not been computed yet. Code tests it by exact comparison, so a slot must
// either hold this value or be finished.
constexpr double pole_unset = 1e90;

// The cast relies on the sampled struct beginning with the same head and common parameters as
// qm_function_t. The type is not checked here, so callers must already know that they hold a
// sampled function.
const qm_function_sampled_t *as_sampled(const qm_function_t *pfn)
{
    return reinterpret_cast<const qm_function_sampled_t *>(pfn);
}

// Widths below 8 and the width 12 can leave a sample starting inside a byte, which
// fn_sampled_get_samples handles bit by bit.
bool valid_bps(int bps)
{
    return bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 12 || bps == 16 || bps == 24 ||
           bps == 32;
}

// The 32-bit maximum is written out because unsigned long may itself be 32 bits wide, and shifting
// by the full width is undefined. For 8 bits the result is 255.
double sample_max(int bps) { return bps == 32 ? 4294967295.0 : double((1ul << bps) - 1); }

// The one combination without a cache is the one fn_sampled_is_monotonic tests with monotonic_rec.
// When this returns false, pole, array_step, stream_step and lock stay null.
bool has_pole_cache(const qm_function_sampled_params &p)
{
    return !(p.m == 1 && p.Order == 1 && p.n <= 8);
}

// The encoded grid coordinate of input i, clamped into [0, Size - 1].
float encode_input(const qm_function_sampled_params &p, int i, float x)
{
    // Clamping to the Domain comes first, so an input outside it gives the same result as the
    // nearest Domain end.
    const float d0 = p.Domain[2 * i], d1 = p.Domain[2 * i + 1];
    if (x < d0)
        x = d0;
    else if (x > d1)
        x = d1;
    const float top = float(p.Size[i] - 1);
    float e;
    // With Size 5 and no Encode, Domain [0, 1] maps 0.25 to grid coordinate 1. With Encode [4, 0]
    // the same input maps to 3, so the coordinate may fall as x rises. A Domain of zero width
    // takes the start value instead of dividing by zero.
    if (p.Encode != nullptr) {
        const float e0 = p.Encode[2 * i], e1 = p.Encode[2 * i + 1];
        e = d1 == d0 ? e0 : (x - d0) * (e1 - e0) / (d1 - d0) + e0;
    } else {
        e = d1 == d0 ? 0.0f : (x - d0) * top / (d1 - d0);
    }
    // The negated test also catches a NaN, which becomes 0; a plain e < 0 would let it through to
    // the conversion to int. The bounds are needed because Encode may point outside the grid.
    if (!(e >= 0))
        e = 0;
    else if (e >= top)
        e = top;
    return e;
}

// A sample (or an interpolated sample) of output j decoded and clamped into the Range.
double decode_sample(const qm_function_sampled_params &p, int j, double s)
{
    // Without a Range the limits are 0 and the largest raw value, and without a Decode the Range
    // serves as the Decode. With 8 bits and Decode [0, 1], sample 51 gives 51 / 255 = 0.2.
    const double max = sample_max(p.BitsPerSample);
    double r0 = 0, r1 = max;
    if (p.Range != nullptr)
        r0 = p.Range[2 * j], r1 = p.Range[2 * j + 1];
    double d0 = r0, d1 = r1;
    if (p.Decode != nullptr)
        d0 = p.Decode[2 * j], d1 = p.Decode[2 * j + 1];
    double v = (d1 - d0) * s / max + d0;
    // Decode may reach past the Range, so the decoded value still has to be limited.
    if (v < r0)
        v = r0;
    else if (v > r1)
        v = r1;
    return v;
}

// Applies the same limits as decode_sample to a value that is already decoded. The cubic needs
// this because its curve can leave the span of its samples.
double clamp_output(const qm_function_sampled_params &p, int j, double v)
{
    double r0 = 0, r1 = sample_max(p.BitsPerSample);
    if (p.Range != nullptr)
        r0 = p.Range[2 * j], r1 = p.Range[2 * j + 1];
    return v < r0 ? r0 : v > r1 ? r1 : v;
}

// Bit offset factors: factor(0) = BitsPerSample x n, factor(i + 1) = factor(i) x Size(i).
void bit_factors(const qm_function_sampled_params &p, uint64_t *factor)
{
    // The first input varies fastest. With 8 bits, n = 3 and Size {4, 5} the factors are 24 and
    // 96, so a step along input 1 skips four points of 24 bits.
    factor[0] = uint64_t(p.BitsPerSample) * uint64_t(p.n);
    for (int i = 1; i < p.m; ++i)
        factor[i] = factor[i - 1] * uint64_t(p.Size[i - 1]);
}

// ---- Order 1 ------------------------------------------------------------------

int interpolate_linear(const qm_function_sampled_t *pfn, const float *fparts,
                       const uint64_t *factor, float *samples, uint64_t offset, int i)
{
    // Recurses from input 0 up to m, where the samples of one grid point are read. Each input with
    // a nonzero fraction doubles the reads, so k such inputs cost 2^k points. The values stay raw
    // here and are decoded by evaluate_linear.
    const int n = pfn->params.n;
    if (i == pfn->params.m) {
        uint32_t raw[max_sampled_n];
        int code = fn_sampled_get_samples(pfn, offset, raw);
        if (code < 0)
            return code;
        for (int j = 0; j < n; ++j)
            samples[j] = float(raw[j]);
        return 0;
    }
    // A zero fraction needs no upper neighbour. On the last node this is also what keeps the read
    // inside the grid, since encode_input stops at Size - 1 and there is no node after it.
    if (fparts[i] == 0)
        return interpolate_linear(pfn, fparts, factor, samples, offset, i + 1);
    // samples receives the lower side and is then blended in place, so the upper side needs its
    // own buffer at each level. Raw values 10 and 20 with fraction 0.25 give 12.5.
    float upper[max_sampled_n];
    int code = interpolate_linear(pfn, fparts, factor, samples, offset, i + 1);
    if (code >= 0)
        code = interpolate_linear(pfn, fparts, factor, upper, offset + factor[i], i + 1);
    if (code < 0)
        return code;
    for (int j = 0; j < n; ++j)
        samples[j] += (upper[j] - samples[j]) * fparts[i];
    return 0;
}

int evaluate_linear(const qm_function_sampled_t *pfn, const float *in, float *out)
{
    const qm_function_sampled_params &p = pfn->params;
    float fparts[max_sampled_m];
    uint64_t factor[max_sampled_m];
    bit_factors(p, factor);
    uint64_t offset = 0;
    // encode_input never returns a negative value, so the conversion to int rounds down. With
    // factors 24 and 96, coordinates 1.2 and 3.0 give offset 24 + 288 = 312 bits and fractions of
    // about 0.2 and 0.
    for (int i = 0; i < p.m; ++i) {
        const float e = encode_input(p, i, in[i]);
        const int I = int(e);
        fparts[i] = e - float(I);
        offset += uint64_t(I) * factor[i];
    }
    float samples[max_sampled_n];
    int code = interpolate_linear(pfn, fparts, factor, samples, offset, 0);
    if (code < 0)
        return code;
    // Decoding is affine, so the interpolated sample decodes like a sample.
    for (int j = 0; j < p.n; ++j)
        out[j] = float(decode_sample(p, j, samples[j]));
    return 0;
}

// ---- Order 3 -------------------------------------------------------------------

struct cubic_cell {
    int I[max_sampled_m];                      // the cell's corner node
    double t[max_sampled_m];                   // the fraction along each input
    int lo[max_sampled_m], hi[max_sampled_m];  // node ranges used along each input
};

// Position step (in doubles) of input i in the pole cache.
inline int64_t pos_step(const qm_function_sampled_params &p, int i)
{
    // array_step covers one whole node, which is Order positions, and is built as a multiple of
    // Order, so the division is exact. For Order 3 the two inner poles lie one and two position
    // steps after their node.
    return p.array_step[i] / p.Order;
}

// Fills the node poles of the cell's node ranges.
int fill_nodes(const qm_function_sampled_t *pfn, const cubic_cell &c, int i, int64_t pole_index,
               uint64_t bit_offset)
{
    // Recurses from the given input down to input 0, advancing two addresses together: pole_index
    // by array_step through the cache, and bit_offset by stream_step through the sample data. If
    // they got out of step, samples would land under the wrong node.
    const qm_function_sampled_params &p = pfn->params;
    if (i < 0) {
        double *pole = p.pole + pole_index;
        // The n outputs of a node are written together after a successful read, so the first one
        // speaks for them all. Neighbouring cells share nodes, and this test saves reading those
        // again.
        if (pole[0] != pole_unset)
            return 0;
        uint32_t raw[max_sampled_n];
        int code = fn_sampled_get_samples(pfn, bit_offset, raw);
        if (code < 0)
            return code;
        for (int j = 0; j < p.n; ++j)
            pole[j] = decode_sample(p, j, raw[j]);
        return 0;
    }
    for (int node = c.lo[i]; node <= c.hi[i]; ++node) {
        int code = fill_nodes(pfn, c, i - 1, pole_index + int64_t(node) * p.array_step[i],
                              bit_offset + uint64_t(node) * uint64_t(p.stream_step[i]));
        if (code < 0)
            return code;
    }
    return 0;
}

// The two inner poles between node I and I + 1 along input dim, at one
// position of the other inputs (pole index of node 0 along dim).
void make_poles(const qm_function_sampled_params &p, const cubic_cell &c, int dim, int64_t base)
{
    // Turns node values into Bézier control values, one output at a time. The node poles in the
    // cell's range along dim must already be set at this position, because P reads them without
    // checking for pole_unset.
    const int64_t step = p.array_step[dim];
    const int I = c.I[dim];
    double *b1 = p.pole + base + int64_t(I) * step + pos_step(p, dim);
    double *b2 = b1 + pos_step(p, dim);
    for (int j = 0; j < p.n; ++j) {
        if (b1[j] != pole_unset && b2[j] != pole_unset)
            continue;
        auto P = [&](int node) { return p.pole[base + int64_t(node) * step + j]; };
        const int count = c.hi[dim] - c.lo[dim] + 1;
        double v1, v2;
        // Only two nodes in the range means that Size is 2, so there is no neighbour to take a
        // slope from. The inner poles then sit at one and two thirds, which makes the segment a
        // straight line.
        if (count == 2) {
            v1 = (2 * P(I) + P(I + 1)) / 3;
            v2 = (P(I) + 2 * P(I + 1)) / 3;
        } else {
            // The slope at a node is half the difference of its two neighbours, and a third of
            // that slope gives the offset of 1/6. Nodes 0, 6, 12, 18 give inner poles 8 and 10
            // between 6 and 12. At a grid edge the missing neighbour is replaced by the end node
            // itself, so nodes 0, 6, 12 give 1 and 4 in the first cell.
            const double prev = I > 0 ? P(I - 1) : P(I);
            const double next = I + 2 < p.Size[dim] ? P(I + 2) : P(I + 1);
            v1 = P(I) + (P(I + 1) - prev) / 6;
            v2 = P(I + 1) - (next - P(I)) / 6;
        }
        b2[j] = v2;
        b1[j] = v1;
    }
}

// Walks every position of the other inputs: inputs below dim over their
// positions (nodes and, along a cell with t != 0, the inner ones), inputs
// above dim over their node ranges.
void walk_positions(const qm_function_sampled_params &p, const cubic_cell &c, int dim, int i,
                    int64_t base)
{
    if (i < 0) {
        make_poles(p, c, dim, base);
        return;
    }
    // The input being worked on adds nothing to base, because make_poles applies the node offset
    // along dim itself.
    if (i == dim) {
        walk_positions(p, c, dim, i - 1, base);
        return;
    }
    for (int node = c.lo[i]; node <= c.hi[i]; ++node) {
        const int64_t at = base + int64_t(node) * p.array_step[i];
        walk_positions(p, c, dim, i - 1, at);
        // Inner positions of a lower input exist by now because its own pass ran earlier. Those of
        // higher inputs do not, so for them only nodes are visited; their passes later build on
        // the poles written here. Visiting the whole node range, not just the cell's two nodes,
        // gives those passes the outer neighbours they need.
        if (i < dim && node == c.I[i] && c.t[i] != 0) {
            walk_positions(p, c, dim, i - 1, at + pos_step(p, i));
            walk_positions(p, c, dim, i - 1, at + 2 * pos_step(p, i));
        }
    }
}

// Makes sure that the poles evaluate_from_tensor will read for this cell are present. When the
// function has a lock, the caller must hold it, since this both tests and writes the shared cache.
int make_interpolation_tensor(const qm_function_sampled_t *pfn, const cubic_cell &c)
{
    const qm_function_sampled_params &p = pfn->params;
    // This position is the first inner one along each input with a nonzero fraction and the node
    // itself along the others. It is reached only by the pass of the last such input, so finding
    // it set means that the net of the cell was completed before.
    int64_t first_inner = 0;
    for (int i = 0; i < p.m; ++i)
        first_inner += int64_t(c.I[i]) * p.array_step[i] + (c.t[i] != 0 ? pos_step(p, i) : 0);
    if (p.pole[first_inner] != pole_unset)
        return 0;
    // Reading samples is the only step that can fail, and it comes before any inner pole is
    // written. After an error the cache may hold some finished nodes, but the test above still
    // fails and the next call goes on from there.
    int code = fill_nodes(pfn, c, p.m - 1, 0, 0);
    if (code < 0)
        return code;
    // The inputs must be taken in ascending order, because each pass reads the inner poles that
    // earlier passes left at the nodes along dim. Inputs with fraction 0 have no inner poles to
    // make.
    for (int dim = 0; dim < p.m; ++dim)
        if (c.t[dim] != 0)
            walk_positions(p, c, dim, p.m - 1, 0);
    return 0;
}

double evaluate_from_tensor(const qm_function_sampled_params &p, const cubic_cell &c, int i,
                            int64_t index)
{
    // Index already includes the output number, so the recursion ends on a single pole. With k
    // nonzero fractions, 4^k poles are read.
    if (i < 0)
        return p.pole[index];
    const int64_t at = index + int64_t(c.I[i]) * p.array_step[i];
    if (c.t[i] == 0)
        return evaluate_from_tensor(p, c, i - 1, at);
    const int64_t s = pos_step(p, i);
    const double t = c.t[i], u = 1 - t;
    // The fourth pole, three position steps on, is the next node. At t = 0.5 the weights are 1/8,
    // 3/8, 3/8 and 1/8, so poles 6, 8, 10, 12 give 9.
    const double p0 = evaluate_from_tensor(p, c, i - 1, at),
                 p1 = evaluate_from_tensor(p, c, i - 1, at + s),
                 p2 = evaluate_from_tensor(p, c, i - 1, at + 2 * s),
                 p3 = evaluate_from_tensor(p, c, i - 1, at + 3 * s);
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

int evaluate_cubic(const qm_function_sampled_t *pfn, const float *in, float *out)
{
    const qm_function_sampled_params &p = pfn->params;
    cubic_cell c;
    for (int i = 0; i < p.m; ++i) {
        const float e = encode_input(p, i, in[i]);
        int I = int(std::floor(e));
        double t = double(e) - I;
        if (I >= p.Size[i] - 1) {  // the last node: fraction 0
            I = p.Size[i] - 1;
            t = 0;
        }
        c.I[i] = I;
        c.t[i] = t;
        // A fractional coordinate needs the cell's two nodes and one neighbour on each side, cut
        // off at the grid edges. With Size 5, coordinate 3.5 uses nodes 2 to 4. A coordinate
        // exactly on a node uses that node alone.
        c.lo[i] = t != 0 ? (I > 0 ? I - 1 : 0) : I;
        c.hi[i] = t != 0 ? (I + 2 < p.Size[i] ? I + 2 : p.Size[i] - 1) : I;
    }
    // Render threads may evaluate one function together: the net of a cell
    // is built and read under the function's lock.
    if (p.lock != nullptr)
        qx_monitor_enter(p.lock);
    // There is no return between entering and leaving the lock, so a failed sample read releases
    // it too. The poles are already decoded and need only clamping: nodes 0, 6, 6, 0 have inner
    // poles 7 and 7, which gives 6.75 in mid-cell, above the largest sample.
    int code = make_interpolation_tensor(pfn, c);
    if (code >= 0)
        for (int j = 0; j < p.n; ++j)
            out[j] = float(clamp_output(p, j, evaluate_from_tensor(p, c, p.m - 1, j)));
    if (p.lock != nullptr)
        qx_monitor_leave(p.lock);
    return code;
}

int fn_sampled_evaluate(const qm_function_t *pfn_, const float *in, float *out)
{
    const qm_function_sampled_t *pfn = as_sampled(pfn_);
    // qm_function_sampled_init turns Order 0 into 1 and rejects anything but 1 and 3, so the
    // second branch means Order 1.
    return pfn->params.Order == 3 ? evaluate_cubic(pfn, in, out) : evaluate_linear(pfn, in, out);
}

// ---- Monotonicity ------------------------------------------------------------------

// ---- Monotonicity over the cells of a box ------------------------------------------

constexpr double mono_eps = 1e-13;

// 1 rising, 2 falling, 0 constant, 3 neither, for Order + 1 control values.
int classify_line(const double *v, int order)
{
    // The results are meant to be combined with a bitwise or: constant (0) changes nothing, and
    // rising (1) with falling (2) gives 3. Differences within mono_eps count as flat, so rounding
    // noise does not look like a turn.
    if (order == 1)
        return v[1] > v[0] + mono_eps ? 1 : v[0] > v[1] + mono_eps ? 2 : 0;
    // Ordered control values are enough for a Bézier curve to be monotonic but are not required,
    // so 3 can also be returned for a curve that never turns.
    if (v[0] != v[1] && v[0] <= v[1] && v[1] <= v[2] && v[2] <= v[3])
        return 1;
    // The exact comparisons of the end pairs work together with restrict_line, which makes the
    // values of a pair equal when they differ by less than mono_eps.
    if (v[0] == v[1]) {
        if (std::fabs(v[1] - v[2]) < mono_eps && v[2] == v[3])
            return 0;
        if (v[1] <= v[2] && v[2] <= v[3])
            return 1;
    }
    if (v[0] >= v[1] && v[1] >= v[2] && v[2] >= v[3])
        return 2;
    return 3;
}

// The control values of a line restricted to [a, b] of its cell.
void restrict_line(double *v, int order, double a, double b)
{
    if (order == 1) {
        const double v0 = v[0] + (v[1] - v[0]) * a, v1 = v[0] + (v[1] - v[0]) * b;
        v[0] = v0;
        v[1] = v1;
        return;
    }
    // Both helpers use de Casteljau subdivision: repeated interpolation at t yields the control
    // values of the part that is kept. The intermediate values are computed before q is
    // overwritten, because they depend on the old entries.
    auto split_right = [](double *q, double t) {  // keeps [t, 1]
        const double a1 = q[0] + (q[1] - q[0]) * t, b1 = q[1] + (q[2] - q[1]) * t,
                     c1 = q[2] + (q[3] - q[2]) * t;
        const double a2 = a1 + (b1 - a1) * t, b2 = b1 + (c1 - b1) * t;
        q[0] = a2 + (b2 - a2) * t;
        q[1] = b2;
        q[2] = c1;
    };
    auto split_left = [](double *q, double t) {  // keeps [0, t]
        const double a1 = q[0] + (q[1] - q[0]) * t, b1 = q[1] + (q[2] - q[1]) * t,
                     c1 = q[2] + (q[3] - q[2]) * t;
        const double a2 = a1 + (b1 - a1) * t, b2 = b1 + (c1 - b1) * t;
        q[3] = a2 + (b2 - a2) * t;
        q[2] = a2;
        q[1] = a1;
    };
    // Cutting at b first rescales the line, so a must be expressed as a share of what remains. For
    // [0.25, 0.5] the second cut is at 0.25 / 0.5 = 0.5.
    if (b < 1)
        split_left(v, b);
    if (a > 0)
        split_right(v, b > 0 ? a / b : 0);
    // Subdivision leaves tiny differences in flat ends. Joining them here lets classify_line
    // compare these pairs exactly.
    if (std::fabs(v[1] - v[0]) < mono_eps)
        v[1] = v[0];
    if (std::fabs(v[2] - v[3]) < mono_eps)
        v[2] = v[3];
}

// Along each input i with an extent, every line of control values parallel
// to i, over all cells of the box, must keep one direction. The control
// values of the other inputs are taken over whole cells (a superset of the
// box), which keeps the answer on the safe side.
int lattice_monotonic(const qm_function_sampled_t *pfn, const float *T0, const float *T1,
                      uint32_t *mask)
{
    const qm_function_sampled_params &p = pfn->params;
    const int m = p.m, order = p.Order;
    bool extent[max_sampled_m], full[max_sampled_m];
    int c0[max_sampled_m], c1[max_sampled_m];
    bool any = false;
    // Works out the range of cells for each input. An upper end exactly on a node does not enter
    // the next cell, so 1.25 to 3 covers cells 1 and 2. A single point inside a cell still needs
    // the whole cell, while a point on a node needs just that node.
    for (int i = 0; i < m; ++i) {
        extent[i] = T0[i] != T1[i];
        full[i] = extent[i] || T0[i] != std::floor(T0[i]);
        any = any || extent[i];
        c0[i] = int(std::floor(T0[i]));
        c1[i] = int(std::floor(T1[i]));
        if (extent[i] && T1[i] == std::floor(T1[i]))
            --c1[i];
        if (!full[i])
            c1[i] = c0[i];
        // A full input uses the node after its last cell, so that cell may be at most Size - 2. A
        // single node may go up to Size - 1.
        if (c0[i] < 0 || c1[i] > p.Size[i] - 1 || (full[i] && c1[i] > p.Size[i] - 2))
            qm_return_error(qm_error_unregistered);
    }
    // A box that is a single point is monotonic in any number of inputs, so this answer comes
    // before the limit on m.
    if (!any)
        return 1;
    if (m > 3)
        qm_return_error(qm_error_limitcheck);
    // Order 3: build the control net of every cell of the box.
    if (order == 3) {
        int cell[max_sampled_m];
        for (int i = 0; i < m; ++i)
            cell[i] = c0[i];
        // Steps through the cells like an odometer, with input 0 fastest. For c0 = {1, 0} and c1 =
        // {2, 1} the order is (1, 0), (2, 0), (1, 1), (2, 1).
        for (;;) {
            cubic_cell c;
            for (int i = 0; i < m; ++i) {
                c.I[i] = cell[i];
                // The value 0.5 only has to be nonzero: it tells make_interpolation_tensor that
                // inner poles are wanted along this input. No point is evaluated at it.
                c.t[i] = full[i] ? 0.5 : 0;
                c.lo[i] = full[i] ? std::max(cell[i] - 1, 0) : cell[i];
                c.hi[i] = full[i] ? std::min(cell[i] + 2, p.Size[i] - 1) : cell[i];
            }
            if (p.lock != nullptr)
                qx_monitor_enter(p.lock);
            const int code = make_interpolation_tensor(pfn, c);
            if (p.lock != nullptr)
                qx_monitor_leave(p.lock);
            if (code < 0)
                return code;
            int i = 0;
            for (; i < m && ++cell[i] > c1[i]; ++i)
                cell[i] = c0[i];
            if (i == m)
                break;
        }
    }
    // The control value at global positions pos (Order x node + inner index).
    auto value = [&](const int *pos, int k, double *out) -> int {
        // The loop above has built the nets of the cells in the box, so a pole is read here
        // without a check for pole_unset. The lock is held for one read at a time.
        if (order == 3) {
            if (p.lock != nullptr)
                qx_monitor_enter(p.lock);
            int64_t index = k;
            for (int i = 0; i < m; ++i)
                index += int64_t(pos[i]) * pos_step(p, i);
            *out = p.pole[index];
            if (p.lock != nullptr)
                qx_monitor_leave(p.lock);
            return 0;
        }
        // For Order 1 a position is simply a node, so the value comes from the sample data and not
        // from the cache. A read fetches the n outputs of the point, of which one is used.
        uint64_t factor[max_sampled_m], offset = 0;
        bit_factors(p, factor);
        for (int i = 0; i < m; ++i)
            offset += uint64_t(pos[i]) * factor[i];
        uint32_t raw[max_sampled_n];
        const int code = fn_sampled_get_samples(pfn, offset, raw);
        if (code < 0)
            return code;
        *out = decode_sample(p, k, raw[k]);
        return 0;
    };
    const int span = order + 1;
    *mask = 0;
    for (int k = 0; k < p.n; ++k) {
        for (int i = 0; i < m; ++i) {
            // One turning output is enough to mark an input, so later outputs skip it.
            if (!extent[i] || (*mask & (1u << i)))
                continue;
            // Walk the global control positions of the other inputs.
            int pos[max_sampled_m], lo[max_sampled_m], hi[max_sampled_m];
            // Positions count Order per node, and the end of one cell is the start of the next.
            // For Order 3 and cells 1 to 2 they run from 3 to 9.
            for (int j = 0; j < m; ++j) {
                lo[j] = order * c0[j];
                hi[j] = full[j] ? order * (c1[j] + 1) : lo[j];
                pos[j] = lo[j];
            }
            bool bad = false;
            for (;;) {
                int code_or = 0;
                // Follows one line through the cells of the box and gathers their directions. A
                // line that rises in one cell and falls in another ends with 1 | 2 = 3, although
                // each cell alone would pass.
                for (int cell = c0[i]; cell <= c1[i]; ++cell) {
                    double v[4];
                    for (int q = 0; q < span; ++q) {
                        pos[i] = order * cell + q;
                        const int code = value(pos, k, &v[q]);
                        if (code < 0)
                            return code;
                    }
                    // The ends of the box are taken relative to the cell and cut to [0, 1]. For a
                    // box from 1.25 to 2.5, cell 1 is tested over [0.25, 1] and cell 2 over [0,
                    // 0.5].
                    const double a = std::max(double(T0[i]) - cell, 0.0),
                                 b = std::min(double(T1[i]) - cell, 1.0);
                    restrict_line(v, order, a, b);
                    code_or |= classify_line(v, order);
                }
                if (code_or == 3) {
                    bad = true;
                    break;
                }
                int j = 0;
                // Moves on to the next parallel line. Input i is left out because the cell loop
                // sets its position afresh, and when the last of the other inputs wraps around the
                // walk is done.
                for (; j < m; ++j) {
                    if (j == i)
                        continue;
                    if (++pos[j] <= hi[j])
                        break;
                    pos[j] = lo[j];
                }
                if (j == m)
                    break;
            }
            if (bad)
                *mask |= 1u << i;
        }
    }
    return *mask == 0 ? 1 : 0;
}

// Bits 3j (rising) and 3j + 1 (falling) of the outputs between nodes i0 < i1.
int monotonic_rec(const qm_function_sampled_t *pfn, int i0, const uint32_t *s0, int i1,
                  const uint32_t *s1, uint32_t *code_out)
{
    // Splits the node range in half until single steps remain, then joins the findings with a
    // bitwise or. Neighbouring halves share the middle sample, so it is read once. An output that
    // both rises and falls somewhere in the range ends with both of its bits set.
    const qm_function_sampled_params &p = pfn->params;
    if (i1 - i0 <= 1) {
        uint32_t code = 0;
        for (int j = 0; j < p.n; ++j) {
            const double v0 = decode_sample(p, j, s0[j]), v1 = decode_sample(p, j, s1[j]);
            if (v1 > v0)
                code |= 1u << (3 * j);
            else if (v1 < v0)
                code |= 2u << (3 * j);
        }
        *code_out = code;
        return 0;
    }
    const int mid = (i0 + i1) / 2;
    uint32_t sm[max_sampled_n];
    int code =
        fn_sampled_get_samples(pfn, uint64_t(mid) * uint64_t(p.BitsPerSample) * uint64_t(p.n), sm);
    if (code < 0)
        return code;
    uint32_t a = 0, b = 0;
    if ((code = monotonic_rec(pfn, i0, s0, mid, sm, &a)) < 0 ||
        (code = monotonic_rec(pfn, mid, sm, i1, s1, &b)) < 0)
        return code;
    *code_out = a | b;
    return 0;
}

// Returns 1 when the function is monotonic over the box, 0 when it was not shown to be, with a bit
// in mask for each input concerned, or a negative error. Only the corner lower is checked against
// the Domain, while encode_input clamps both.
int fn_sampled_is_monotonic(const qm_function_t *pfn_, const float *lower, const float *upper,
                            uint32_t *mask)
{
    const qm_function_sampled_t *pfn = as_sampled(pfn_);
    const qm_function_sampled_params &p = pfn->params;
    *mask = 0;
    if (p.m > 4)
        qm_return_error(qm_error_limitcheck);
    float T0[4], T1[4];
    for (int i = 0; i < p.m; ++i) {
        if (lower[i] < p.Domain[2 * i] || lower[i] > p.Domain[2 * i + 1])
            qm_return_error(qm_error_rangecheck);
        float w0 = encode_input(p, i, lower[i]), w1 = encode_input(p, i, upper[i]);
        // A decreasing Encode reverses the order of the ends, and the code that follows needs w0
        // <= w1.
        if (w0 > w1)
            std::swap(w0, w1);
        // Rounding in the encoding can put an end just beside the node it stands for, which would
        // pull an extra cell into the test. Ends within a millionth of the encoded width are moved
        // onto the node, inwards: with width 4, a lower end of 1.999999 becomes 2.
        const float width = p.Encode != nullptr ? std::fabs(p.Encode[2 * i + 1] - p.Encode[2 * i])
                                                : float(p.Size[i] - 1);
        const float noise = 1e-6f * width;
        if (std::floor(w0 + 1) - w0 < noise)
            w0 = std::floor(w0) + 1;
        if (w1 - std::floor(w1) < noise)
            w1 = std::floor(w1);
        // Snapping the lower end up can carry it past an upper end that lies just below the same
        // node. The box then becomes a single point.
        if (w0 > w1)
            w0 = w1;
        T0[i] = w0;
        T1[i] = w1;
    }
    // Limiting this path to 8 outputs keeps the three bits per output, 24 at most, within the
    // 32-bit code.
    if (p.m == 1 && p.Order == 1 && p.n <= 8) {
        // The box is widened to whole nodes, so 0.5 to 2.5 is tested from node 0 to node 3. A turn
        // just outside the box can therefore give the answer 0, but a turn inside is not missed.
        // Within one cell the function is linear and needs no test.
        const int i0 = int(std::floor(T0[0])), i1 = int(std::ceil(T1[0]));
        if (i1 - i0 > 1) {
            const uint64_t point = uint64_t(p.BitsPerSample) * uint64_t(p.n);
            uint32_t s0[max_sampled_n], s1[max_sampled_n], code = 0;
            int ecode = fn_sampled_get_samples(pfn, uint64_t(i0) * point, s0);
            if (ecode >= 0)
                ecode = fn_sampled_get_samples(pfn, uint64_t(i1) * point, s1);
            if (ecode >= 0)
                ecode = monotonic_rec(pfn, i0, s0, i1, s1, &code);
            if (ecode < 0)
                return ecode;
            for (int j = 0; j < p.n; ++j)
                if (((code >> (3 * j)) & 3) == 3) {
                    *mask = 1;
                    return 0;
                }
        }
        return 1;
    }
    return lattice_monotonic(pfn, T0, T1, mask);
    return *mask == 0 ? 1 : 0;
}

// ---- The other procedures -------------------------------------------------------------

void fn_sampled_get_info(const qm_function_t *pfn_, qm_function_info *pfi)
{
    const qm_function_sampled_t *pfn = as_sampled(pfn_);
    // The defaults must be filled in first, as the two fields below replace them. DataSource
    // points into this function's own parameters, so the info must not outlive the function.
    qm_function_get_info_default(pfn_, pfi);
    pfi->DataSource = &pfn->params.DataSource;
    pfi->data_size = fn_sampled_data_size(&pfn->params);
}

int fn_sampled_get_params(const qm_function_t *pfn_, qm_param_list *plist)
{
    const qm_function_sampled_params &p = as_sampled(pfn_)->params;
    // A failed write does not stop the others: the remaining parameters are still written, and the
    // last error is returned. Order is written only when it differs from 1, which init also
    // assumes for 0.
    int ecode = fn_common_get_params(pfn_, plist), code;
    if (p.Order != 1 && (code = param_write_int(plist, "Order", &p.Order)) < 0)
        ecode = code;
    if ((code = param_write_int(plist, "BitsPerSample", &p.BitsPerSample)) < 0)
        ecode = code;
    if (p.Encode != nullptr &&
        (code = param_write_float_values(plist, "Encode", p.Encode, 2 * p.m, false)) < 0)
        ecode = code;
    if (p.Decode != nullptr &&
        (code = param_write_float_values(plist, "Decode", p.Decode, 2 * p.n, false)) < 0)
        ecode = code;
    if ((code = param_write_int_values(plist, "Size", p.Size, p.m, false)) < 0)
        ecode = code;
    return ecode;
}

int fn_sampled_make_scaled(const qm_function_t *pfn_, qm_function_t **ppsfn,
                           const qm_range *pranges, qm_memory_t *mem)
{
    const qm_function_sampled_params &p = as_sampled(pfn_)->params;
    qm_function_sampled_params sp = p;
    // The struct copy shares its arrays, cache and lock with the source function. Clearing these
    // pointers before anything can fail ensures that the cleanup below frees only what this call
    // allocated. The DataSource stays as copied.
    sp.Domain = sp.Range = nullptr;
    sp.Encode = sp.Decode = nullptr;
    sp.pole = nullptr;
    sp.array_step = sp.stream_step = nullptr;
    sp.lock = nullptr;
    sp.Size = static_cast<const int *>(fn_copy_values(p.Size, p.m, sizeof(int), mem));
    int code = sp.Size == nullptr ? qm_error_here(qm_error_VMerror) : 0;
    if (code >= 0 && p.Encode != nullptr) {
        sp.Encode =
            static_cast<const float *>(fn_copy_values(p.Encode, 2 * p.m, sizeof(float), mem));
        if (sp.Encode == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    if (code >= 0)
        code = fn_scale_pairs(&sp.Decode, p.Decode, p.n, pranges, mem);
    qm_function_t scratch;
    if (code >= 0) {
        code = fn_common_scale(&scratch, pfn_, pranges, mem);
        sp.Domain = scratch.params.Domain;
        sp.Range = scratch.params.Range;
    }
    // Init builds a new cache for the scaled function. It works on its own copy of the parameters,
    // so after a failure sp holds no cache pointers and the cleanup does not free them twice.
    if (code >= 0)
        code = qm_function_sampled_init(ppsfn, &sp, mem);
    if (code < 0)
        qm_function_sampled_free_params(&sp, mem);
    return code;
}

int qm_function_sampled_serialize(const qm_function_t *pfn_, stream *s)
{
    const qm_function_sampled_t *pfn = as_sampled(pfn_);
    const qm_function_sampled_params &p = pfn->params;
    int code = fn_common_serialize(pfn_, s);
    if (code < 0)
        return code;
    // Stands in for a missing Encode or Decode, so that those fields take up the same number of
    // bytes, two 4-byte floats per input or output, whether they are present or not.
    static const byte zeros[8 * max_sampled_n] = {};
    const uint32_t size = uint32_t(fn_sampled_data_size(&p));
    if ((code = fn_put_bytes(s, &p.Order, 4)) < 0 ||
        (code = fn_put_bytes(s, &p.BitsPerSample, 4)) < 0 ||
        (code = fn_put_bytes(s, p.Encode != nullptr ? static_cast<const void *>(p.Encode) : zeros,
                             8 * uint(p.m))) < 0 ||
        (code = fn_put_bytes(s, p.Decode != nullptr ? static_cast<const void *>(p.Decode) : zeros,
                             8 * uint(p.n))) < 0 ||
        (code = fn_put_bytes(s, &size, 4)) < 0)
        return code;
    byte buf[100];
    // Copies the samples in pieces of at most 100 bytes, the size of buf, so 250 bytes go out as
    // 100, 100 and 50. The bytes are taken from ptr, which the access call sets.
    for (uint32_t pos = 0; pos < size;) {
        const uint32_t count = size - pos < 100 ? size - pos : 100;
        const byte *ptr = nullptr;
        if ((code = p.DataSource.access(&p.DataSource, pos, count, buf, &ptr)) < 0 ||
            (code = fn_put_bytes(s, ptr, count)) < 0)
            return code;
        pos += count;
    }
    return 0;
}

void fn_sampled_free(qm_function_t *pfn, bool free_params, qm_memory_t *mem)
{
    fn_common_free(pfn, free_params, mem);
}

// ---- Collector ----------------------------------------------------------------------

qm_ptr_type_t sampled_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const auto *pfn = static_cast<const qm_function_sampled_t *>(obj);
    const qm_function_sampled_params &p = pfn->params;
    // Indexes 0 and 1 are the common pointers and 2 is the data source; the rest belong to this
    // type. A new pointer field needs a case here and a matching line in sampled_reloc_ptrs, or it
    // would be left stale when the collector moves its object. The lock is not reported, and
    // sampled_finalize releases it.
    pep->size = 0;
    switch (index) {
    case 0:
    case 1:
        return fn_common_enum_ptrs(reinterpret_cast<const qm_function_t *>(obj), index, pep);
    case 2:
        return fn_enum_data_source(&p.DataSource, pep);
    case 3:
        pep->ptr = p.Encode;
        return &ptr_struct_procs;
    case 4:
        pep->ptr = p.Decode;
        return &ptr_struct_procs;
    case 5:
        pep->ptr = p.Size;
        return &ptr_struct_procs;
    case 6:
        pep->ptr = p.pole;
        return &ptr_struct_procs;
    case 7:
        pep->ptr = p.array_step;
        return &ptr_struct_procs;
    case 8:
        pep->ptr = p.stream_step;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

void sampled_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pfn = static_cast<qm_function_sampled_t *>(obj);
    qm_function_sampled_params &p = pfn->params;
    fn_common_reloc_ptrs(reinterpret_cast<qm_function_t *>(obj), gcst);
    fn_reloc_data_source(&p.DataSource, gcst);
    fn_reloc(p.Encode, gcst);
    fn_reloc(p.Decode, gcst);
    fn_reloc(p.Size, gcst);
    fn_reloc(p.pole, gcst);
    fn_reloc(p.array_step, gcst);
    fn_reloc(p.stream_step, gcst);
}

void sampled_finalize(void *obj)
{
    auto *pfn = static_cast<qm_function_sampled_t *>(obj);
    // Frees the lock when the object goes away without qm_function_sampled_free_params having run.
    // That function sets the pointer to null, so the lock is not freed twice.
    if (pfn->params.lock != nullptr) {
        qx_monitor_free(pfn->params.lock);
        pfn->params.lock = nullptr;
    }
}

// The entries are matched by position, so their order must follow the members of
// qm_function_procs.
const qm_function_procs sampled_procs = {fn_sampled_evaluate,    fn_sampled_is_monotonic,
                                         fn_sampled_get_info,    fn_sampled_get_params,
                                         fn_sampled_make_scaled, qm_function_sampled_free_params,
                                         fn_sampled_free,        qm_function_sampled_serialize};

}  // namespace

const qm_memory_struct_type_t st_function_sampled = {sizeof(qm_function_sampled_t),
                                                     "qm_function_sampled_t",
                                                     nullptr,
                                                     nullptr,
                                                     sampled_enum_ptrs,
                                                     sampled_reloc_ptrs,
                                                     sampled_finalize,
                                                     nullptr};

unsigned long fn_sampled_data_size(const qm_function_sampled_params *p)
{
    // Samples are packed without padding between points or rows, so only the total is rounded up
    // to bytes. Three outputs of 4 bits on a 3 by 3 grid take 108 bits, which is 14 bytes.
    uint64_t bits = uint64_t(p->n) * uint64_t(p->BitsPerSample);
    for (int i = 0; i < p->m; ++i)
        bits *= uint64_t(p->Size[i]);
    return (bits + 7) / 8;
}

// Reads the n raw samples of one grid point, where offset counts bits and not bytes. The values
// are neither decoded nor clamped.
int fn_sampled_get_samples(const qm_function_sampled_t *pfn, unsigned long offset,
                           uint32_t *samples)
{
    const qm_function_sampled_params &p = pfn->params;
    const int bps = p.BitsPerSample;
    // A point may start inside a byte, so the bits before it count towards the length. With n = 3,
    // 4 bits and offset 12, bit0 is 4 and (4 + 12 + 7) / 8 = 2 bytes are read, starting at byte 1.
    const unsigned bit0 = unsigned(offset % 8);
    const unsigned nbytes = (bit0 + unsigned(p.n) * unsigned(bps) + 7) / 8;
    byte buf[8 * max_sampled_n + 8];
    const byte *data = nullptr;
    int code = p.DataSource.access(&p.DataSource, offset / 8, nbytes, buf, &data);
    if (code < 0)
        return code;
    // Most significant bit first, no padding.
    unsigned bit = bit0;
    for (int j = 0; j < p.n; ++j) {
        uint32_t v = 0;
        // Whole bytes are joined with the high byte first. For 12 bits the loop takes just one
        // byte, so the value is rebuilt from that byte and the top half of the next: AB CD gives
        // ABC in hexadecimal. The following 12-bit sample starts in mid-byte and takes the slower
        // path.
        if (bps >= 8 && bit % 8 == 0) {
            for (int k = 0; k < bps / 8; ++k)
                v = (v << 8) | data[bit / 8 + unsigned(k)];
            if (bps == 12)
                v = (uint32_t(data[bit / 8]) << 4) | (data[bit / 8 + 1] >> 4);
        } else {
            for (int k = 0; k < bps; ++k) {
                const unsigned b = bit + unsigned(k);
                v = (v << 1) | ((data[b / 8] >> (7 - b % 8)) & 1);
            }
        }
        samples[j] = v;
        bit += unsigned(bps);
    }
    return 0;
}

// On success the function keeps the array pointers from params, which are not copied here. On
// failure *ppfn is null and the arrays still belong to the caller.
int qm_function_sampled_init(qm_function_t **ppfn, const qm_function_sampled_params *params,
                             qm_memory_t *mem)
{
    *ppfn = nullptr;
    int code = fn_check_mnDR(params, params->m, params->n);
    if (code < 0)
        return code;
    // The fixed-size arrays used throughout evaluation are dimensioned by these two limits, so
    // nothing past this point has to check m or n against them again.
    if (params->m > max_sampled_m || params->n > max_sampled_n)
        qm_return_error(qm_error_limitcheck);
    if (params->Order != 0 && params->Order != 1 && params->Order != 3)
        qm_return_error(qm_error_rangecheck);
    if (!valid_bps(params->BitsPerSample))
        qm_return_error(qm_error_rangecheck);
    // At least one node per input keeps Size - 1 from going negative, which the unsigned
    // arithmetic below would turn into a huge number.
    for (int i = 0; i < params->m; ++i)
        if (params->Size[i] < 1)
            qm_return_error(qm_error_rangecheck);
    // Changes go into a local copy, so the caller's params keep their Order and never receive the
    // cache pointers.
    qm_function_sampled_params p = *params;
    if (p.Order == 0)
        p.Order = 1;
    p.pole = nullptr;
    p.array_step = p.stream_step = nullptr;
    p.pole_size = 0;
    p.lock = nullptr;
    if (has_pole_cache(p)) {
        // Positions per input: Order x (Size - 1) + 1; the cache must stay addressable.
        uint64_t total = uint64_t(p.n), sstep = uint64_t(p.n) * uint64_t(p.BitsPerSample);
        int64_t steps[max_sampled_m], sbits[max_sampled_m];
        constexpr uint64_t limit = 0x7fffffffu / sizeof(double);
        // With Order 3, n = 3, 8 bits and Size {4, 5}, array_step is {9, 90}, stream_step is {24,
        // 96} and the cache has 390 doubles. Checking the limits after each input keeps the 64-bit
        // products from wrapping and lets the steps fit in an int.
        for (int i = 0; i < p.m; ++i) {
            steps[i] = int64_t(total) * p.Order;
            sbits[i] = int64_t(sstep);
            total *= uint64_t(p.Order) * uint64_t(p.Size[i] - 1) + 1;
            sstep *= uint64_t(p.Size[i]);
            if (total > limit || sstep > 0x7fffffffu)
                qm_return_error(qm_error_limitcheck);
        }
        p.array_step = reinterpret_cast<int *>(
            qm_alloc_byte_array(mem, max_sampled_m, sizeof(int), "array_step"));
        p.stream_step = reinterpret_cast<int *>(
            qm_alloc_byte_array(mem, max_sampled_m, sizeof(int), "stream_step"));
        p.pole = reinterpret_cast<double *>(
            qm_alloc_byte_array(mem, uint(total), sizeof(double), "poles"));
        // Only the cubic fills its cache during evaluation, so only it needs a lock. It comes from
        // non-collected memory when there is some.
        if (p.Order == 3)
            p.lock = qx_monitor_alloc(mem->non_gc_memory != nullptr ? mem->non_gc_memory : mem);
        // The allocations are checked together, so any of them may be missing here and each is
        // freed only if it was made.
        if (p.array_step == nullptr || p.stream_step == nullptr || p.pole == nullptr ||
            (p.Order == 3 && p.lock == nullptr)) {
            if (p.lock != nullptr)
                qx_monitor_free(p.lock);
            if (p.pole != nullptr)
                qm_free_object(mem, p.pole, "poles");
            if (p.stream_step != nullptr)
                qm_free_object(mem, p.stream_step, "stream_step");
            if (p.array_step != nullptr)
                qm_free_object(mem, p.array_step, "array_step");
            qm_return_error(qm_error_VMerror);
        }
        // Entries beyond m are set to 0 so that the arrays hold no undefined values.
        for (int i = 0; i < max_sampled_m; ++i) {
            p.array_step[i] = i < p.m ? int(steps[i]) : 0;
            p.stream_step[i] = i < p.m ? int(sbits[i]) : 0;
        }
        p.pole_size = int(total);
        // The cache must start out entirely unset, because the fill routines trust any other value
        // as a finished pole.
        for (uint64_t k = 0; k < total; ++k)
            p.pole[k] = pole_unset;
    }
    auto *pfn = qm_alloc_struct_t<qm_function_sampled_t>(mem, &st_function_sampled,
                                                         "qm_function_sampled_init");
    if (pfn == nullptr) {
        // Only the cache made here is handed over for freeing. Passing p itself would also free
        // Size, Encode, Decode and the common arrays, which the caller still owns after a failure.
        qm_function_sampled_params cache = {};
        cache.pole = p.pole;
        cache.array_step = p.array_step;
        cache.stream_step = p.stream_step;
        cache.lock = p.lock;
        qm_function_sampled_free_params(&cache, mem);
        qm_return_error(qm_error_VMerror);
    }
    pfn->head.type = function_type_Sampled;
    pfn->head.procs = sampled_procs;
    pfn->params = p;
    *ppfn = reinterpret_cast<qm_function_t *>(pfn);
    return 0;
}

// Frees the arrays, the cache and the lock but not the function object. It also accepts partly
// filled parameters, as the error paths of init and fn_sampled_make_scaled pass them.
void qm_function_sampled_free_params(void *params_, qm_memory_t *mem)
{
    auto *p = static_cast<qm_function_sampled_params *>(params_);
    if (p->Size != nullptr)
        qm_free_const_object(mem, p->Size, "Size");
    if (p->Decode != nullptr)
        qm_free_const_object(mem, p->Decode, "Decode");
    if (p->Encode != nullptr)
        qm_free_const_object(mem, p->Encode, "Encode");
    // The pointers are cleared after freeing, so a second call, a collector scan or
    // sampled_finalize finds null instead of freed memory.
    p->Size = nullptr;
    p->Decode = p->Encode = nullptr;
    fn_common_free_params(p, mem);
    if (p->pole != nullptr)
        qm_free_object(mem, p->pole, "poles");
    if (p->array_step != nullptr)
        qm_free_object(mem, p->array_step, "array_step");
    if (p->stream_step != nullptr)
        qm_free_object(mem, p->stream_step, "stream_step");
    if (p->lock != nullptr)
        qx_monitor_free(p->lock);
    p->pole = nullptr;
    p->array_step = p->stream_step = nullptr;
    p->lock = nullptr;
}
