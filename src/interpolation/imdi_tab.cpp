// The table builder and its entry writers.
#include "interpolation/imdi_tab.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qx_interp {

namespace {

// Turns three callbacks into the lookup tables that two descriptors lay out. imdi_tab checks the
// layout, works out how far one step along each axis moves the grid and simplex indexes, then
// builds the input tables, the grid, the simplex table for kernels that do not sort, and the
// output tables. The builders share these steps, so an input entry and the grid point it leads to
// agree on the index. Fields are stored through put and write_entry. The counts in the set rise as
// tables are attached, which lets imdi_tab_free clear a half-built set.
[[noreturn]] void internal_failure(const char *what)
{
    std::fprintf(stderr, "imdi_tabl: internal failure - %s\n", what);
    std::exit(-1);
}

// Keeps the low bytes of value: 0x12345 stored as uint16_t becomes 0x2345. The copy goes through
// memcpy because a field may start at an address that is not aligned for T.
template <class T>
void write_as(unsigned char *dst, uint64_t value)
{
    const T v = static_cast<T>(value);
    std::memcpy(dst, &v, sizeof v);
}
void write_uchar(unsigned char *dst, uint64_t value) { write_as<uint8_t>(dst, value); }
void write_ushort(unsigned char *dst, uint64_t value) { write_as<uint16_t>(dst, value); }
void write_ulong(unsigned char *dst, uint64_t value) { write_as<uint32_t>(dst, value); }
void write_ulonglong(unsigned char *dst, uint64_t value) { write_as<uint64_t>(dst, value); }
void write_default(unsigned char *, uint64_t) { internal_failure("unexpected write size!"); }

// Fills every slot with write_default, then the four sizes that have a writer.
constexpr std::array<imdi_write_fn, 16> init_write_tab()
{
    std::array<imdi_write_fn, 16> t{};
    // Slot 0 keeps write_default as well, so a field of size 0 ends the process instead of being
    // skipped.
    for (auto &w : t)
        w = write_default;
    t[1] = write_uchar;
    t[2] = write_ushort;
    t[4] = write_ulong;
    t[8] = write_ulonglong;
    return t;
}
// Stores through the writer for size; any size outside the table is a size
// without a writer too.
void put(unsigned char *dst, int size, uint64_t value)
{
    (size >= 0 && size < 16 ? write_entry[size] : write_default)(dst, value);
}

// A callback result in [0, 1]; not-a-number gives 0.
double clamp01(double x)
{
    // Comparisons with not-a-number are false, so the negated test catches it together with the
    // negative values.
    if (!(x >= 0.0))
        return 0.0;
    return x > 1.0 ? 1.0 : x;
}
// x + 0.5 truncated, for x >= 0.
uint64_t rnd(double x) { return static_cast<uint64_t>(x + 0.5); }

// The builtin reports overflow as true, hence the negation. r may point at one of the operands'
// variables, as power does, because a and b are passed by value.
bool mul_ok(uint64_t a, uint64_t b, uint64_t *r) { return !__builtin_mul_overflow(a, b, r); }

// base^n, false when it does not fit 64 bits.
bool power(uint64_t base, int n, uint64_t *r)
{
    // n = 0 gives 1, which is the step of axis 0. With base 17, n = 0, 1, 2, 3 gives 1, 17, 289,
    // 4913.
    uint64_t v = 1;
    for (int i = 0; i < n; ++i)
        if (!mul_ok(v, base, &v))
            return false;
    *r = v;
    return true;
}

unsigned char *alloc_table(uint64_t count, uint64_t entry_size)
{
    uint64_t bytes;
    // A product that overflows is reported like a failed allocation, so callers have one null case
    // to handle.
    if (!mul_ok(count, entry_size, &bytes) || bytes > PTRDIFF_MAX)
        return nullptr;
    // Zeroed, so that bytes no field covers read as 0 rather than indeterminate.
    return new (std::nothrow) unsigned char[bytes]();
}

// A field of size bytes at pos inside an entry of entry bytes.
bool field_fits(int pos, int size, int entry)
{
    // The sum is taken in 64 bits so that two large ints cannot wrap to a small number. In a
    // 4-byte entry a 2-byte field fits at 2 but not at 3.
    return pos >= 0 && size >= 0 && entry >= 0 && int64_t(pos) + size <= entry;
}
bool bits_ok(int b, int lo, int hi) { return b >= lo && b <= hi; }

// The descriptors describe tables whose fields stay inside their entries and
// whose shifts stay inside 64 bits. The kernels' own descriptors always pass.
bool layout_ok(const imdi_gen_desc &g, const imdi_tab_desc &t)
{
    const int n = g.n_in, p = g.precision;
    // These bounds keep the channel loops inside the arrays of imdi_max_chan elements.
    if (n < 1 || n > imdi_max_chan || g.n_out < 1 || g.n_out > imdi_max_chan)
        return false;
    // Two grid points per axis are the minimum: coordinates are divided by grid_res - 1, and an
    // input value is placed between a point and its neighbour.
    if ((p != 8 && p != 16) || g.grid_res < 2 || (t.sort == 0 && g.simplex_res < 1))
        return false;
    // At most 16 word bits limit an input table to 65536 entries, and at least one value bit keeps
    // the divisor m in build_input_table above zero.
    for (int e = 0; e < n; ++e) {
        const int wb = g.in_uniform ? g.in_word_bits[0] : g.in_word_bits[e];
        if (!bits_ok(wb, 1, 16) || !bits_ok(g.in_value_bits[e], 1, 16) ||
            !bits_ok(g.in_bit_offset[e], 0, 16))
            return false;
    }
    if (!bits_ok(t.weight_bits, 0, 32) || !bits_ok(t.voffset_bits, 0, 32) ||
        !bits_ok(t.sindex_bits, 0, 32) || t.voffset_scale < 0 || t.in_entry_size < 1)
        return false;
    const int ie = t.in_entry_size;
    if (t.index_split && !field_fits(t.index_pos, t.index_size, ie))
        return false;
    if (t.sort) {
        if (t.index_split && t.weight_split &&
            (!field_fits(t.weight_pos, t.weight_size, ie) ||
             !field_fits(t.voffset_pos, t.voffset_size, ie)))
            return false;
        if (t.index_split && !t.weight_split && !field_fits(t.pair_pos, t.pair_size, ie))
            return false;
    } else if (t.index_split && !field_fits(t.sindex_pos, t.sindex_size, ie)) {
        return false;
    } else if (n <= 4) {
        // (A simplex table for more inputs is an internal failure of its own.)
        // n + 1 vertex records pair_size apart inside a cell.
        const int64_t last = int64_t(n) * t.pair_size;
        // last is where the final vertex record starts. With 3 inputs and records 4 bytes apart it
        // is 12, so a 16-byte cell leaves 4 bytes for that record's fields.
        if (t.pair_size < 0 || last > t.simplex_entry_size)
            return false;
        const int rest = int(t.simplex_entry_size - last);
        if (t.weight_split ? !field_fits(t.weight_pos, t.weight_size, rest) ||
                                 !field_fits(t.voffset_pos, t.voffset_size, rest)
                           : !field_fits(t.pair_pos, t.pair_size, rest))
            return false;
    }
    // Bytes per stored grid value: 1 or 2 at 8-bit precision and 2 or 4 at 16-bit, the larger when
    // the grid is wide. The test below keeps the values inside their sub-entry, the sub-entries
    // inside the grid entry, and the number of values within n_out.
    const int v = t.grid_wide ? p / 4 : p / 8;
    if (t.full_count < 0 || t.full_values < 0 || t.part_count < 0 || t.part_count > 1 ||
        t.part_values < 0 || int64_t(t.full_values) * v > t.full_size ||
        int64_t(t.part_values) * v > t.part_size ||
        int64_t(t.full_count) * t.full_size + int64_t(t.part_count) * t.part_size >
            t.grid_entry_size ||
        int64_t(t.full_count) * t.full_values + int64_t(t.part_count) * t.part_values > g.n_out)
        return false;
    if (t.out_entry_size < 1)
        return false;
    // out_bits starts at 1 because imdi_tab shifts by out_bits - 1 to find the sign bit.
    for (int i = 0; i < g.n_out; ++i)
        if (!bits_ok(t.out_bits[i], 1, 32) || !bits_ok(t.out_shift[i], 0, 32))
            return false;
    return true;
}

// Samples input channel e into its table.
bool build_input_table(imdi_tables *set, const imdi_gen_desc &g, const imdi_tab_desc &t, int e,
                       const uint64_t *grid_step, const uint64_t *simplex_step,
                       imdi_curve_fn input_curve, void *context)
{
    const int r = g.grid_res, s = g.simplex_res, p = g.precision;
    uint64_t n_entries, m;
    int offset = 0;
    // Either the table is indexed by the channel value itself, or by a whole input word from which
    // the value is cut out. With 16 word bits, 8 value bits and offset 8, entry 0x1234 stands for
    // value 0x12.
    if (t.in_has_index == 0 || g.in_direct) {
        n_entries = uint64_t(1) << g.in_value_bits[e];
        m = n_entries - 1;
    } else {
        n_entries = uint64_t(1) << (g.in_uniform ? g.in_word_bits[0] : g.in_word_bits[e]);
        m = (uint64_t(1) << g.in_value_bits[e]) - 1;
        offset = g.in_bit_offset[e];
    }
    unsigned char *tab = alloc_table(n_entries, uint64_t(t.in_entry_size));
    if (!tab)
        return false;
    // Attached and counted before anything else happens, so imdi_tab_free finds this table if a
    // later one cannot be allocated.
    set->in_tables[e] = tab;
    set->n_in_tables = e + 1;
    // The highest bit of the mask: m = 0xFF gives 0xFF & ~0x7F = 0x80.
    const uint64_t top = m & ~(m >> 1);
    const uint64_t voffset = grid_step[e] * uint64_t(t.voffset_scale);
    for (uint64_t j = 0; j < n_entries; ++j) {
        uint64_t v = j;
        if (t.in_has_index && !g.in_direct)
            v = (j >> offset) & m;
        // Flipping the top bit puts signed values in rising order: for 8 bits 0x80 (-128) becomes
        // 0, 0 becomes 0x80 and 0x7F becomes 0xFF.
        if (g.in_signed & (1 << e))
            v = (v & top) ? v - top : v + top;
        const double x = clamp01(input_curve(context, e, double(v) / double(m)));
        const double y = x * (r - 1);
        int64_t gi = static_cast<int64_t>(std::floor(y));
        // A curve result of 1 lands on the last grid point, which has no neighbour above it. With
        // r = 17, y = 16 is therefore taken as cell 15 with fraction 1.
        if (gi >= r - 1)
            gi = r - 2;
        const double f = y - double(gi);
        unsigned char *ent = tab + j * uint64_t(t.in_entry_size);
        if (t.sort) {
            // The weight runs from 0 to 2^p inclusive, so at p = 8 it can be 256 and needs nine
            // bits.
            const uint64_t w = rnd(f * double(uint64_t(1) << p));
            const uint64_t gidx = uint64_t(gi) * grid_step[e];
            if (t.index_split && t.weight_split) {
                put(ent + t.index_pos, t.index_size, gidx);
                put(ent + t.weight_pos, t.weight_size, w);
                put(ent + t.voffset_pos, t.voffset_size, voffset);
            } else if (t.index_split) {
                put(ent + t.index_pos, t.index_size, gidx);
                put(ent + t.pair_pos, t.pair_size, (w << t.voffset_bits) + voffset);
            } else {
                // One packed number with the index on top, the weight below it and the vertex
                // offset lowest. Index 3, weight 256 in 9 bits and offset 2 in 8 bits give ((3 *
                // 512 + 256) * 256) + 2 = 458754.
                put(ent, t.in_entry_size,
                    (((gidx << t.weight_bits) + w) << t.voffset_bits) + voffset);
            }
        } else {
            uint64_t k = rnd(f * s);
            // A fraction that rounds up to a full cell becomes position 0 of the next one: s = 8
            // and f = 0.97 give k = 8, so gi rises by one. gi may then be the last grid point,
            // which fill_simplex allows for.
            if (k == uint64_t(s)) {
                ++gi;
                k = 0;
            }
            const uint64_t gidx = uint64_t(gi) * grid_step[e];
            // The cell number has one base-s digit per channel, channel 0 lowest, as fill_simplex
            // takes it apart. With s = 8, positions 3 and 5 add up to 3 + 40 = 43.
            const uint64_t sidx = k * simplex_step[e];
            if (t.index_split) {
                put(ent + t.index_pos, t.index_size, gidx);
                put(ent + t.sindex_pos, t.sindex_size, sidx);
            } else {
                put(ent, t.in_entry_size, (gidx << t.sindex_bits) + sidx);
            }
        }
    }
    return true;
}

// What fill_point needs, passed through the untyped context of imdi_grid_walk. It borrows the
// locals of imdi_tab, so it is valid for the duration of that walk.
struct grid_fill {
    const imdi_gen_desc *g;
    const imdi_tab_desc *t;
    const uint64_t *step;
    unsigned char *grid;
    imdi_grid_fn fn;
    void *context;
};

// Stores the grid function's values at one grid point.
void fill_point(void *ctx, const int *c)
{
    const grid_fill &gf = *static_cast<const grid_fill *>(ctx);
    const imdi_gen_desc &g = *gf.g;
    const imdi_tab_desc &t = *gf.t;
    double in[imdi_max_chan] = {}, out[imdi_max_chan] = {};
    uint64_t index = 0;
    for (int e = 0; e < g.n_in; ++e) {
        // Dividing by grid_res - 1 makes the first point exactly 0 and the last exactly 1.
        in[e] = double(c[e]) / double(g.grid_res - 1);
        index += uint64_t(c[e]) * gf.step[e];
    }
    gf.fn(gf.context, out, in);
    unsigned char *ent = gf.grid + index * uint64_t(t.grid_entry_size);
    const int v = t.grid_wide ? g.precision / 4 : g.precision / 8;
    const double top = double((uint64_t(1) << g.precision) - 1);
    int value = 0;
    // value is captured by reference and runs on from one sub-entry to the next, so the outputs
    // are spread over them in order.
    auto store = [&](unsigned char *sub, int size, int count) {
        for (int j = 0; j < count; ++j, ++value) {
            // In either byte order the first value ends up in the low-order bytes of a sub-entry
            // read as one integer. For two 2-byte values in 4 bytes the offsets are 0 and 2 on a
            // little-endian machine, 2 and 0 on a big-endian one.
            const int at = std::endian::native == std::endian::little ? v * j : size - v * (j + 1);
            put(sub + at, v, rnd(clamp01(out[value]) * top));
        }
    };
    for (int s = 0; s < t.full_count; ++s)
        store(ent + s * t.full_size, t.full_size, t.full_values);
    for (int s = 0; s < t.part_count; ++s)
        store(ent + t.full_count * t.full_size + s * t.part_size, t.part_size, t.part_values);
}

// Writes every simplex cell: the vertex records from the far corner of the
// cell's simplex to its base corner.
void fill_simplex(unsigned char *tab, const imdi_gen_desc &g, const imdi_tab_desc &t,
                  uint64_t cells, const uint64_t *grid_step)
{
    const int n = g.n_in, s = g.simplex_res, p = g.precision;
    const uint64_t one = uint64_t(1) << p;
    // The index distance from a cell's base corner to the corner opposite it, one step along each
    // axis.
    uint64_t far = 0;
    for (int e = 0; e < n; ++e)
        far += grid_step[e];
    for (uint64_t cell = 0; cell < cells; ++cell) {
        int tv[imdi_max_chan], axis[imdi_max_chan];
        uint64_t rest = cell;
        for (int e = 0; e < n; ++e) {
            tv[e] = int(rest % uint64_t(s));
            rest /= uint64_t(s);
            axis[e] = e;
        }
        // Axes by increasing cell coordinate (insertion sort, stable).
        for (int a = 1; a < n; ++a)
            for (int b = a; b > 0 && tv[axis[b - 1]] > tv[axis[b]]; --b)
                std::swap(axis[b - 1], axis[b]);
        unsigned char *rec = tab + cell * uint64_t(t.simplex_entry_size);
        uint64_t prev_q = 0, off = far;
        for (int k = 0; k <= n; ++k, rec += t.pair_size) {
            // Vertex weights are the differences between successive sorted coordinates and add up
            // to 2^p. At s = 8, p = 8, cell position (2, 6) gives q = 64, 192, 256, so the weights
            // are 64, 128, 64 for the far corner, the corner one step along axis 1, and the base
            // corner.
            const uint64_t q = k < n ? rnd(double(tv[axis[k]]) * double(one) / s) : one;
            const uint64_t w = q - prev_q;
            prev_q = q;
            // A vertex without weight gets offset 0. When an input sits on the last grid point its
            // cell position is 0, and the vertices beyond that point have weight 0, so no stored
            // offset leads outside the grid.
            const uint64_t o = w ? off * uint64_t(t.voffset_scale) : 0;
            if (t.weight_split) {
                put(rec + t.weight_pos, t.weight_size, w);
                put(rec + t.voffset_pos, t.voffset_size, o);
            } else {
                put(rec + t.pair_pos, t.pair_size, (w << t.voffset_bits) + o);
            }
            if (k < n)
                off -= grid_step[axis[k]];
        }
    }
}

// The recursion works on the single coordinate array c, and visit is handed that same array each
// time, so a visitor that wants to keep a point must copy it.
struct walk_state {
    int n, r;
    int c[imdi_max_chan];
    void (*visit)(void *, const int *);
    void *ctx;
};

// Chooses counter bit p (from the top) as 0, then 1. Bit p of the reflected
// code is that bit XOR the counter bit above; it lands at bit q of one axis's
// code, and the axis's plain coordinate gets bit q = code bit q XOR its
// coordinate bit q + 1. The coordinate bits below q are still 0, so a prefix
// that is already >= r has no point below it: the whole run is skipped.
void walk_down(walk_state &w, int p, unsigned k_above)
{
    // No bits are left to choose, so c is a complete point. For n = 2, r = 2 the visits are (0,0),
    // (1,0), (1,1), (0,1): one coordinate changes at a time.
    if (p < 0) {
        w.visit(w.ctx, w.c);
        return;
    }
    const int q = p / w.n, idx = p % w.n;
    const int axis = q % 2 == 0 ? idx : w.n - 1 - idx;
    const int saved = w.c[axis];
    for (unsigned kbit = 0; kbit < 2; ++kbit) {
        const unsigned h = kbit ^ k_above;
        const unsigned cbit = h ^ ((unsigned(saved) >> (q + 1)) & 1u);
        w.c[axis] = saved | int(cbit << q);
        if (w.c[axis] < w.r)
            walk_down(w, p - 1, kbit);
    }
    // Puts back the bits chosen by the levels above, which still have their second branch to run.
    w.c[axis] = saved;
}

}  // namespace

// Filled at compile time, so the table can be used during the start-up of other files.
constinit const std::array<imdi_write_fn, 16> write_entry = init_write_tab();

void imdi_grid_walk(int n, int r, void (*visit)(void *ctx, const int *coords), void *ctx)
{
    if (n < 1 || n > imdi_max_chan || r < 1)
        return;
    // The smallest b with 2^b >= r: 17 points need 5 bits. One point needs none, and walk_down
    // then visits the origin straight away.
    int b = 0;
    while ((int64_t(1) << b) < r)
        ++b;
    walk_state w{n, r, {}, visit, ctx};
    walk_down(w, n * b - 1, 0);
}

imdi_tables *imdi_tab(const imdi_gen_desc *gs, const imdi_tab_desc *ts, imdi_curve_fn input_curve,
                      imdi_grid_fn grid_function, imdi_curve_fn output_curve, void *context)
{
    if (!gs || !ts || !input_curve || !grid_function || !output_curve || !layout_ok(*gs, *ts))
        return nullptr;
    const imdi_gen_desc &g = *gs;
    const imdi_tab_desc &t = *ts;
    const int n = g.n_in, p = g.precision;
    // One element longer than the channel count: element n holds the total number of grid points
    // or simplex cells.
    uint64_t grid_step[imdi_max_chan + 1], simplex_step[imdi_max_chan + 1];
    if (!power(uint64_t(g.grid_res), n, &grid_step[n]))
        return nullptr;
    const bool simplex_ok = t.sort || power(uint64_t(g.simplex_res), n, &simplex_step[n]);
    if (!simplex_ok)
        return nullptr;
    for (int e = 0; e < n; ++e) {
        // The results can be ignored here, because the larger power n has already been shown to
        // fit.
        power(uint64_t(g.grid_res), e, &grid_step[e]);
        if (!t.sort)
            power(uint64_t(g.simplex_res), e, &simplex_step[e]);
    }

    // The braces zero the pointers and counts, which imdi_tab_free relies on when building stops
    // early.
    imdi_tables *set = new (std::nothrow) imdi_tables{};
    if (!set)
        return nullptr;
    for (int e = 0; e < n; ++e)
        if (!build_input_table(set, g, t, e, grid_step, simplex_step, input_curve, context)) {
            imdi_tab_free(set);
            return nullptr;
        }

    set->grid = alloc_table(grid_step[n], uint64_t(t.grid_entry_size));
    if (!set->grid) {
        imdi_tab_free(set);
        return nullptr;
    }
    grid_fill fill{&g, &t, grid_step, set->grid, grid_function, context};
    imdi_grid_walk(n, g.grid_res, fill_point, &fill);

    if (!t.sort) {
        if (n > 4)
            internal_failure("trying to create simplex table with di > 4!");
        set->simplex_table = alloc_table(simplex_step[n], uint64_t(t.simplex_entry_size));
        if (!set->simplex_table) {
            imdi_tab_free(set);
            return nullptr;
        }
        fill_simplex(set->simplex_table, g, t, simplex_step[n], grid_step);
    }

    const uint64_t n_entries = uint64_t(1) << p;
    for (int i = 0; i < g.n_out; ++i) {
        unsigned char *tab = alloc_table(n_entries, uint64_t(t.out_entry_size));
        if (!tab) {
            imdi_tab_free(set);
            return nullptr;
        }
        set->out_tables[i] = tab;
        set->n_out_tables = i + 1;
        const uint64_t top = (uint64_t(1) << t.out_bits[i]) - 1;
        // Half the output range, used to turn an unsigned result into two's complement: with 8
        // bits, 0 becomes 128 (the pattern of -128) and 255 becomes 127.
        const uint64_t half = uint64_t(1) << (t.out_bits[i] - 1);
        for (uint64_t k = 0; k < n_entries; ++k) {
            const double x = clamp01(output_curve(context, i, double(k) / double(n_entries - 1)));
            uint64_t u = rnd(x * double(top));
            if (g.out_signed & (1 << i))
                u = u < half ? u + half : u - half;
            put(tab + k * uint64_t(t.out_entry_size), t.out_entry_size, u << t.out_shift[i]);
        }
    }
    return set;
}

void imdi_tab_free(imdi_tables *it)
{
    // Null is accepted. Tables that were not reached are null or beyond the counts, and delete[]
    // ignores null.
    if (!it)
        return;
    for (int e = 0; e < it->n_in_tables && e < imdi_max_chan; ++e)
        delete[] it->in_tables[e];
    delete[] it->simplex_table;
    delete[] it->grid;
    for (int i = 0; i < it->n_out_tables && i < imdi_max_chan; ++i)
        delete[] it->out_tables[i];
    delete it;
}

}  // namespace qx_interp
