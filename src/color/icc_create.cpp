// Writing ICC profiles in memory: the header, the text, XYZ, curve and
// chromatic-adaptation tags, lutAtoB tags from a space's caches and
// matrices, and lookup tables sampled from a whole CIE-based space.
#include "color/icc_create.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/cie_render.h"

namespace {

constexpr int N = cie_cache_size - 1;
// The profile connection space is relative to this white: the headers carry it as illuminant,
// chad_matrix adapts to it, and the lutAtoB and CRD profiles name it as their white point tag.
constexpr float D50[3] = {0.9642f, 1.0f, 0.8249f};
constexpr const char *desc_text = "Quillmarker Internal Profile";
constexpr const char *cprt_text = "Copyright Quillmarker developers";
constexpr std::uint32_t header_size = 128;

// Reads exactly four characters, so shorter names need trailing blanks, as in "XYZ ". The casts to
// byte stop a char above 127 from spreading its sign into the higher bytes. For example "desc"
// gives 0x64657363.
std::uint32_t sig(const char *s)
{
    return (std::uint32_t)(byte)s[0] << 24 | (std::uint32_t)(byte)s[1] << 16 |
           (std::uint32_t)(byte)s[2] << 8 | (byte)s[3];
}

// A big-endian writer into a buffer the caller sized exactly.
struct writer {
    // Moves on with each write and is compared with no end. Each size function must therefore
    // count exactly what its write function emits, padding included; a mismatch shifts all later
    // tags away from their table offsets or runs past the buffer.
    byte *p;
    void u8(unsigned v) { *p++ = (byte)v; }
    void u16(unsigned v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    void tag(const char *s) { u32(sig(s)); }
    void zeros(size_t n)
    {
        std::memset(p, 0, n);
        p += n;
    }
};

// Splits v into a whole part for the high 16 bits and a fraction cut, not rounded, to 1/65536. For
// 0.9642 the fraction is 63189.8, stored as 63189. The argument must lie within the signed 16-bit
// whole range, which double2XYZtype sees to before it calls.
std::uint32_t s15(double v)
{
    const double i = std::floor(v);
    return (std::uint32_t)((std::uint32_t)(std::int32_t)i << 16) +
           (std::uint32_t)((v - i) * 65536.0);
}

// ---- Tags ---------------------------------------------------------------------------

std::uint32_t text_tag_size(const char *text)
{
    // 28 bytes of fixed fields, two bytes per character, then rounding up to a multiple of 4 so
    // that the next tag starts aligned. Five characters need 28 + 10 = 38 bytes and take 40.
    return (28 + 2 * (std::uint32_t)std::strlen(text) + 3) & ~3u;
}

void write_text(writer &w, const char *text)
{
    const std::uint32_t n = (std::uint32_t)std::strlen(text);
    w.tag("mluc");
    w.zeros(4);
    // One record of 12 bytes: language, country, the text length in bytes (not characters) and the
    // offset of the text from the start of the tag, which is 28 because a single record precedes
    // it.
    w.u32(1);
    w.u32(12);
    w.u16(('e' << 8) | 'n');
    w.u16(('U' << 8) | 'S');
    w.u32(2 * n);
    w.u32(28);
    for (std::uint32_t i = 0; i < n; ++i)
        w.u16((byte)text[i]);
    // The padding is taken from text_tag_size itself, so the bytes written and the size in the tag
    // table cannot drift apart.
    w.zeros(text_tag_size(text) - 28 - 2 * n);
}

// Always 20 bytes, the size the tag lists give for each XYZ tag. Negative components are written
// as 0, since double2XYZtype encodes nothing below zero.
void write_xyz(writer &w, const float *v)
{
    w.tag("XYZ ");
    w.zeros(4);
    for (int i = 0; i < 3; ++i)
        w.u32(double2XYZtype(v[i]));
}

// A curve of count 1 holds one exponent in 8.8 fixed point: 2.2 becomes 563.2 and is stored as
// 563. The two zero bytes at the end bring the tag to the 16 bytes that the tag lists reserve.
void write_gamma(writer &w, float gamma)
{
    w.tag("curv");
    w.zeros(4);
    w.u32(1);
    const double g = 256.0 * gamma;
    // The negated comparison sends NaN to 0 together with zero and negative gammas, and the upper
    // limit keeps the value within its 16-bit field.
    w.u16(!(g > 0) ? 0 : g >= 65535 ? 65535 : (unsigned)g);
    w.zeros(2);
}

// One curv per channel: 512 samples, or an identity of count 0.
std::uint32_t curves_size(const float *curves, int nchan)
{
    // With 512 samples a curve takes 12 + 1024 = 1036 bytes, an identity takes 12. Both are
    // multiples of 4, so curves follow one another with no padding.
    return (std::uint32_t)nchan * (curves ? 12 + 2 * cie_cache_size : 12);
}

// A null pointer makes all nchan curves identities; otherwise curves holds nchan runs of
// cie_cache_size floats, one channel after the other. The choice between null and samples must be
// the one curves_size was given.
void write_curves(writer &w, const float *curves, int nchan)
{
    for (int c = 0; c < nchan; ++c) {
        w.tag("curv");
        w.zeros(4);
        if (curves == nullptr) {
            w.u32(0);
            continue;
        }
        w.u32(cie_cache_size);
        for (int i = 0; i < cie_cache_size; ++i) {
            const double v = std::clamp<double>(curves[c * cie_cache_size + i], 0.0, 1.0);
            // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is
            // tested apart and becomes 0. Other samples are cut down, not rounded: 0.5 becomes
            // 32767.
            w.u16(std::isnan(curves[c * cie_cache_size + i]) ? 0 : (unsigned)(v * 65535));
        }
    }
}

// Fills exactly header_size bytes. The connection space is always XYZ, and the date, the rendering
// intent and the profile ID stay zero; with no time stamp in it, the same input gives the same
// bytes and so the same hash.
void write_header(writer &w, std::uint32_t size, const char *data_cs,
                  const char *device_class = "scnr")
{
    w.u32(size);
    w.zeros(4);
    w.u32(0x04200000);
    w.tag(device_class);
    w.tag(data_cs);
    w.tag("XYZ ");
    w.zeros(12);
    w.tag("acsp");
    w.tag("APPL");
    w.zeros(24);
    for (float v : D50)
        w.u32(double2XYZtype(v));
    w.zeros(48);
}

struct tag_entry {
    // Must have at least four characters, as sig reads four. The order of entries in a list is
    // also the order in which the builder has to write the tag data.
    const char *sig;
    std::uint32_t size;
};

// Header and tag table; returns where the data of the first tag start.
std::uint32_t tag_offsets(const std::vector<tag_entry> &tags, std::vector<std::uint32_t> *offsets)
{
    // The data start after the header, a four-byte count and 12 bytes per tag: six tags give 128 +
    // 4 + 72 = 204. The sizes are added up without padding, so each must already be a multiple of
    // 4 to keep the tags aligned.
    std::uint32_t at = header_size + 4 + 12 * (std::uint32_t)tags.size();
    const std::uint32_t first = at;
    for (const tag_entry &t : tags) {
        offsets->push_back(at);
        at += t.size;
    }
    // This makes offsets one entry longer than tags; the builders take the buffer size from
    // back(). The vector has to be empty on entry, since write_tag_table pairs offsets and tags by
    // index.
    offsets->push_back(at);  // the profile size
    return first;
}

void write_tag_table(writer &w, const std::vector<tag_entry> &tags,
                     const std::vector<std::uint32_t> &offsets)
{
    w.u32((std::uint32_t)tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        w.tag(tags[i].sig);
        w.u32(offsets[i]);
        w.u32(tags[i].size);
    }
}

// ---- Matrices (row-major, nine floats) ------------------------------------------------

void mult33(const float *a, const float *b, float *out)
{
    // The product is gathered in a local array first, so out may be the same array as a or b.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::copy(r, r + 9, out);
}

// Writes straight into out while v is still being read, so unlike in mult33 the two must be
// different arrays.
void mult31(const float *a, const float *v, float *out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[3 * i] * v[0] + a[3 * i + 1] * v[1] + a[3 * i + 2] * v[2];
}

// Adaptation from the white point to D50 in the cone space of K.
void chad_matrix(const float *white, float *chad)
{
    static const float K[9] = {0.7328f, 0.4296f, -0.1624f, -0.7036f, 1.6975f,
                               0.0061f, 0.0030f, 0.0136f,  0.9834f};
    static const float Kinv[9] = {1.0961f, -0.2789f, 0.1827f,  0.4544f, 0.4735f,
                                  0.0721f, -0.0096f, -0.0057f, 1.0153f};
    float w[3], t[3];
    mult31(K, white, w);
    mult31(K, D50, t);
    float D[9] = {};
    // D is diagonal, with indices 0, 4 and 8 holding the ratio of D50 to the given white in each
    // cone channel. A channel where the white is not positive keeps the scale 1, which avoids a
    // division by zero. The result is Kinv * D * K, close to the identity when the white is D50
    // itself.
    for (int i = 0; i < 3; ++i)
        D[4 * i] = w[i] > 0 ? t[i] / w[i] : 1.0f;
    float DK[9];
    mult33(D, K, DK);
    mult33(Kinv, DK, chad);
}

void rows_of(const cie_matrix3 &m, float *out) { cie_matrix_transpose3(&m, out); }

// ---- lutAtoB ---------------------------------------------------------------------------

struct qmicc_clut {
    // The samples are borrowed and must live until the profile is written. When data_short is set
    // it is used, otherwise data_byte; clut_word_width must agree (2 or 1), because the sizes are
    // computed from the width but the writer goes by the pointer.
    const std::uint16_t *data_short;
    const byte *data_byte;
    int clut_dims[4];
    int clut_num_input;
    int clut_num_output;
    int clut_num_entries;
    int clut_word_width;
};

struct qmicc_lutatob {
    // Null means an identity for any of the curve sets, and for clut that the table and the A
    // curves are left out. Colours pass through the A curves, the table, the M curves, the matrix
    // and then the B curves. All pointers are borrowed from the builder.
    const float *a_curves;
    const qmicc_clut *clut;
    const float *m_curves;
    const float *matrix;
    const float *b_curves;
    // Without a clut nothing can change the number of channels, so num_in must then equal num_out.
    int num_in;
    int num_out;
    float white_point[3];
    float black_point[3];
    // Filled by create_lutAtoBprofile from white_point; builders leave it alone.
    float cam[9];
};

std::uint32_t clut_data_size(const qmicc_clut &c)
{
    return (std::uint32_t)c.clut_num_entries * (std::uint32_t)c.clut_num_output *
           (std::uint32_t)c.clut_word_width;
}

// The outer remainder turns 4 into 0 for lengths already aligned: 13 gives 3, 12 gives 0.
std::uint32_t pad4(std::uint32_t n) { return (4 - n % 4) % 4; }

// Must count the same parts as write_a2b0: 32 bytes of header, the B curves, 48 bytes of matrix,
// the M curves and, with a table, its 20-byte header, its padded data and the A curves.
std::uint32_t a2b0_size(const qmicc_lutatob &d)
{
    std::uint32_t size = 32 + curves_size(d.b_curves, d.num_out) + 48 +
                         curves_size(d.m_curves, d.num_out);
    if (d.clut != nullptr) {
        const std::uint32_t data = clut_data_size(*d.clut);
        size += 20 + data + pad4(data) + curves_size(d.a_curves, d.num_in);
    }
    return size;
}

// The matrix is passed apart from d because it is the adapted one; d.matrix is still relative to
// the space's own white point.
void write_a2b0(writer &w, const qmicc_lutatob &d, const float *matrix)
{
    const std::uint32_t b_size = curves_size(d.b_curves, d.num_out);
    const std::uint32_t m_size = curves_size(d.m_curves, d.num_out);
    const std::uint32_t matrix_at = 32 + b_size;
    const std::uint32_t m_at = matrix_at + 48;
    // An offset of 0 tells the reader that the element is absent. With identity curves the matrix
    // is at 32 + 36 = 68, the M curves at 116 and the table at 152; a table of 12 data bytes then
    // puts the A curves at 152 + 20 + 12 = 184.
    const std::uint32_t clut_at = d.clut ? m_at + m_size : 0;
    std::uint32_t a_at = 0;
    if (d.clut) {
        const std::uint32_t data = clut_data_size(*d.clut);
        a_at = clut_at + 20 + data + pad4(data);
    }
    w.tag("mAB ");
    w.zeros(4);
    w.u8((unsigned)d.num_in);
    w.u8((unsigned)d.num_out);
    w.zeros(2);
    w.u32(32);
    w.u32(matrix_at);
    w.u32(m_at);
    w.u32(clut_at);
    w.u32(a_at);
    write_curves(w, d.b_curves, d.num_out);
    for (int i = 0; i < 9; ++i)
        w.u32(qmicc_matrix_s15Fixed16(matrix[i]));
    // The three offsets that follow the nine coefficients, all zero; they are part of the 48
    // matrix bytes.
    w.zeros(12);
    write_curves(w, d.m_curves, d.num_out);
    if (d.clut) {
        const qmicc_clut &c = *d.clut;
        // The field always has 16 bytes, one grid count per possible input, with zeros for the
        // inputs not in use.
        for (int i = 0; i < 16; ++i)
            w.u8(i < c.clut_num_input ? (unsigned)c.clut_dims[i] : 0);
        w.u8((unsigned)c.clut_word_width);
        w.zeros(3);
        const int count = c.clut_num_entries * c.clut_num_output;
        for (int i = 0; i < count; ++i) {
            if (c.data_short)
                w.u16(c.data_short[i]);
            else
                w.u8(c.data_byte[i]);
        }
        w.zeros(pad4(clut_data_size(c)));
        write_curves(w, d.a_curves, d.num_in);
    }
}

// Writes a profile of the six lutAtoB tags; y marks a one-input space,
// whose outputs all follow the second row of the matrix along D50.
int create_lutAtoBprofile(unsigned char **pp_buffer_in, int *profile_size_out, qmicc_lutatob &d,
                          bool y, const char *data_cs, qm_memory_t *memory)
{
    // Has to come first, since the matrix below and the chad tag both use d.cam, and it needs
    // white_point, so set_points must have run before this function is called.
    chad_matrix(d.white_point, d.cam);
    float matrix[9];
    if (d.matrix == nullptr) {
        std::copy(d.cam, d.cam + 9, matrix);
    } else if (y) {
        // Each output is Y times the matching D50 component, so a gray stays neutral whatever the
        // other two matrix rows hold. Y = 0.5 yields X = 0.4821 and Z = 0.41245.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                matrix[3 * i + j] = D50[i] * d.matrix[3 + j];
    } else {
        mult33(d.cam, d.matrix, matrix);
    }
    const std::uint64_t a2b0 = a2b0_size(d);
    const std::vector<tag_entry> tags = {
        {"desc", text_tag_size(desc_text)},
        {"cprt", text_tag_size(cprt_text)},
        {"wtpt", 20},
        {"bkpt", 20},
        {"chad", 44},
        {"A2B0", (std::uint32_t)std::min<std::uint64_t>(a2b0, 0x7fffffff)}};
    // The header, tag table and other five tags take 204 + 84 + 92 + 20 + 20 + 44 = 464 bytes. The
    // limit leaves 4095 bytes below the largest int, so the total still fits *profile_size_out.
    if (a2b0 > 0x7ffff000)
        qm_return_error(qm_error_limitcheck);
    std::vector<std::uint32_t> offsets;
    tag_offsets(tags, &offsets);
    const std::uint32_t size = offsets.back();
    // The buffer goes to the caller, who must free it through the same non-GC memory. The two
    // output parameters are set only on success.
    byte *buf = qm_alloc_bytes_immovable(nongc(memory), size, "create_lutAtoBprofile");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    writer w{buf};
    write_header(w, size, data_cs);
    write_tag_table(w, tags, offsets);
    write_text(w, desc_text);
    write_text(w, cprt_text);
    // D50 and not the space's own white, because the matrix has already adapted the colours; the
    // chad tag records how.
    write_xyz(w, D50);
    write_xyz(w, d.black_point);
    w.tag("sf32");
    w.zeros(4);
    for (float v : d.cam)
        w.u32(qmicc_matrix_s15Fixed16(v));
    write_a2b0(w, d, matrix);
    *pp_buffer_in = buf;
    *profile_size_out = (int)size;
    return 0;
}

// Arrays of the builders, in the memory given and freed on leaving.
template <class T>
struct scratch {
    qm_memory_t *mem;
    T *p = nullptr;
    client_name_t cname;
    scratch(qm_memory_t *m, size_t n, client_name_t c) : mem(m), cname(c)
    {
        // A count of zero or one whose bytes exceed 31 bits leaves p null, so the callers' single
        // null test covers these cases as well as a failed allocation.
        if (n > 0 && n <= 0x7fffffff / sizeof(T))
            p = reinterpret_cast<T *>(qm_alloc_bytes(m, (uint)(n * sizeof(T)), c));
    }
    ~scratch()
    {
        if (p != nullptr)
            qm_free_object(mem, p, cname);
    }
    // A copy would free the same array twice.
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
};

// The float samples of nchan caches, one array after the other.
void copy_curves(float *out, const cie_float_cache *caches, int nchan)
{
    for (int c = 0; c < nchan; ++c)
        std::memcpy(out + c * cie_cache_size, caches[c].values, sizeof(float) * cie_cache_size);
}
void copy_curves(float *out, const cie_vector_cache *caches, int nchan)
{
    for (int c = 0; c < nchan; ++c)
        std::memcpy(out + c * cie_cache_size, caches[c].floats.values,
                    sizeof(float) * cie_cache_size);
}

void set_points(qmicc_lutatob &d, const qm_cie_common *pcie)
{
    // Copies the three floats of each point as one array, unadapted; chad_matrix reads the white
    // from here.
    std::memcpy(d.white_point, &pcie->points.WhitePoint, sizeof d.white_point);
    std::memcpy(d.black_point, &pcie->points.BlackPoint, sizeof d.black_point);
}

bool lmn_identity(const cie_float_cache *lmn)
{
    return lmn[0].params.is_identity && lmn[1].params.is_identity && lmn[2].params.is_identity;
}

// The whole space sampled on a grid into XYZ (the mashed table).
int create_mashed_clut(qm_color_space *pcs, const int *table_dims, int num_in,
                       const cie_range *ranges, unsigned char **pp_buffer_in, int *profile_size_out,
                       qm_memory_t *memory, const char *data_cs)
{
    const qm_cie_common *pcie = qm_cie_common_of(pcs);
    qmicc_clut clut{};
    clut.clut_num_input = num_in;
    clut.clut_num_output = 3;
    clut.clut_word_width = 2;
    std::uint64_t entries = 1;
    for (int k = 0; k < num_in; ++k) {
        // One input gets 128 points; otherwise each axis gets at least 9, or the space's own table
        // size when that is larger. Sizes 5 and 20 become 9 and 20, and without a table three
        // inputs give 9 * 9 * 9 = 729 entries.
        int points = num_in == 1                                  ? 128
                     : table_dims != nullptr && table_dims[k] > 9 ? table_dims[k]
                                                                  : 9;
        // A grid count is one byte in the profile.
        points = std::min(points, 255);
        clut.clut_dims[k] = points;
        entries *= (std::uint64_t)points;
    }
    // Tested while the count is still 64 bits wide: four axes of 255 points make over 4.2 billion
    // entries, which would not fit the int below.
    if (entries * 3 * 2 > 0x7fff0000)
        qm_return_error(qm_error_limitcheck);
    clut.clut_num_entries = (int)entries;
    scratch<std::uint16_t> data(memory, (size_t)entries * 3, "qmicc_create_mashed_clut");
    if (data.p == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_imager_state *pis = nullptr;
    // From here to qx_cie_to_xyz_free there must be no return, so a failing sample ends the loop
    // through code and is reported after the state is freed.
    if (qx_cie_to_xyz_alloc(&pis, pcs, memory) < 0)
        qm_return_error(qm_error_VMerror);
    int code = 0;
    int idx[4] = {0, 0, 0, 0};
    for (std::uint64_t e = 0; e < entries && code >= 0; ++e) {
        qm_client_color cc{};
        for (int k = 0; k < num_in; ++k) {
            const cie_range &r = ranges[k];
            // Index 0 lands on rmin and the last index on rmax. The divisor is never zero, as each
            // axis has at least 9 points.
            cc.paint_values[k] =
                (float)(r.rmin + (double)idx[k] / (clut.clut_dims[k] - 1) * (r.rmax - r.rmin));
        }
        frac xyz[4] = {};
        code = qx_psconcretize_CIE(&cc, pcs, xyz, pis);
        double v[3] = {(double)xyz[0] / frac_1, (double)xyz[1] / frac_1, (double)xyz[2] / frac_1};
        // A one-input space keeps only Y from the conversion; X and Z are rebuilt from the white
        // point so that each sample is a neutral.
        if (num_in == 1) {
            const double Y = v[1];
            v[0] = Y * pcie->points.WhitePoint.u;
            v[2] = Y * pcie->points.WhitePoint.w;
        }
        for (int c = 0; c < 3; ++c)
            data.p[e * 3 + c] = double2u1Fixed15Number(v[c]);
        // The last input varies fastest.
        for (int k = num_in - 1; k >= 0; --k) {
            // Counts like an odometer: with 9 points per axis, entry 8 is (0,0,8) and entry 9 is
            // (0,1,0). The index axis order must match the order in which the profile's table is
            // read.
            if (++idx[k] < clut.clut_dims[k])
                break;
            idx[k] = 0;
        }
    }
    qx_cie_to_xyz_free(pis);
    if (code < 0)
        return code;
    clut.data_short = data.p;
    qmicc_lutatob d{};
    d.clut = &clut;
    d.num_in = num_in;
    d.num_out = 3;
    set_points(d, pcie);
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // An explicit identity rather than null: for a null matrix create_lutAtoBprofile uses the
    // adaptation alone and never gets to the one-input case.
    d.matrix = identity;
    return create_lutAtoBprofile(pp_buffer_in, profile_size_out, d, num_in == 1, data_cs, memory);
}

int create_defg_common(qm_color_space *pcs, qm_cie_abc *pabc, const int *dims,
                       const cie_range *ranges, int num_in, unsigned char **pp_buffer_in,
                       int *profile_size_out, qm_memory_t *memory, const char *data_cs)
{
    (void)pabc;
    return create_mashed_clut(pcs, dims, num_in, ranges, pp_buffer_in, profile_size_out, memory,
                              data_cs);
}

}  // namespace

// ---- Encodings -------------------------------------------------------------------------

std::uint32_t double2XYZtype(double v)
{
    // Written as a negated test so that NaN is caught along with zero and negative values.
    if (!(v > 0))
        return 0;
    if (v >= 32767)
        return 0x7fffffff;
    return s15(v);
}

std::uint32_t qmicc_matrix_s15Fixed16(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 0)
        return double2XYZtype(v);
    // Encodes the magnitude and takes the two's complement, so cutting goes towards zero on both
    // sides: -0.5 becomes -32768, that is 0xffff8000.
    return (std::uint32_t)(-(std::int64_t)double2XYZtype(-v));
}

// The PCS encoding of XYZ, where full scale stands for almost 2. The result is cut, not rounded:
// 1.0 gives 32767.9997 and is stored as 32767. NaN and negatives give 0, large values 65535.
std::uint16_t double2u1Fixed15Number(double v)
{
    const double t = v / 1.9999695 * 65535;
    if (!(t > 0))
        return 0;
    if (t > 65535)
        return 65535;
    return (std::uint16_t)t;
}

void qmicc_matrix_init(cie_matrix3 *mat) { cie_matrix_init(mat); }

// ---- Cal profiles --------------------------------------------------------------------------

qmicc_profile *qmicc_create_from_cal(const float *white, const float *black, const float *gamma,
                                     const float *matrix, qm_memory_t *mem, int num_colors)
{
    // Only gray and RGB can be described. The caller gets null here and also when an allocation
    // fails, with no code to tell these apart. gamma must hold num_colors values.
    if (num_colors != 1 && num_colors != 3)
        return nullptr;
    std::vector<tag_entry> tags = {{"desc", text_tag_size(desc_text)},
                                   {"cprt", text_tag_size(cprt_text)}};
    if (num_colors == 3) {
        // The order must follow the writes below: colorants, white, black, curves. RGB makes ten
        // tags and 576 bytes in all, gray five tags and 424 bytes.
        tags.insert(tags.end(), {{"rXYZ", 20},
                                 {"gXYZ", 20},
                                 {"bXYZ", 20},
                                 {"wtpt", 20},
                                 {"bkpt", 20},
                                 {"rTRC", 16},
                                 {"gTRC", 16},
                                 {"bTRC", 16}});
    } else {
        tags.insert(tags.end(), {{"wtpt", 20}, {"bkpt", 20}, {"kTRC", 16}});
    }
    std::vector<std::uint32_t> offsets;
    tag_offsets(tags, &offsets);
    const std::uint32_t size = offsets.back();
    qmicc_profile *prof = qmicc_profile_new(nullptr, mem, nullptr, 0);
    if (prof == nullptr)
        return nullptr;
    // Allocated from the profile's own memory, since the profile takes the buffer over below.
    byte *buf = qm_alloc_bytes_immovable(prof->memory, size, "qmicc_create_from_cal");
    if (buf == nullptr) {
        // Drops the reference just created, so a failed buffer leaves no half-made profile behind.
        qmicc_profile_reference(prof, -1);
        return nullptr;
    }
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const float zero[3] = {0, 0, 0};
    const float *m = matrix ? matrix : identity;
    writer w{buf};
    write_header(w, size, num_colors == 3 ? "RGB " : "GRAY");
    write_tag_table(w, tags, offsets);
    write_text(w, desc_text);
    write_text(w, cprt_text);
    // Each run of three floats in the matrix is the XYZ of one colorant, red first. Gray has no
    // colorants, so there the matrix is ignored.
    if (num_colors == 3)
        for (int i = 0; i < 3; ++i)
            write_xyz(w, m + 3 * i);
    write_xyz(w, white);
    write_xyz(w, black ? black : zero);
    for (int i = 0; i < num_colors; ++i)
        write_gamma(w, gamma[i]);
    prof->buffer = buf;
    prof->s.buffer_size = (std::int32_t)size;
    prof->s.num_comps = (std::uint8_t)num_colors;
    prof->s.data_cs = num_colors == 3 ? qmicc_rgb : qmicc_gray;
    prof->s.default_match = num_colors == 3 ? qmicc_cal_rgb : qmicc_cal_gray;
    // Runs over the finished buffer; a byte changed after this would leave a stale hash marked as
    // valid.
    qmicc_get_icc_buff_hash(buf, &prof->s.hashcode, size);
    prof->s.hash_is_valid = 1;
    return prof;
}

// ---- CIE-based profiles -----------------------------------------------------------------------

int qmicc_create_froma(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                       qm_memory_t *memory, const cie_vector_cache *a_cache,
                       const cie_float_cache *lmn_caches)
{
    const qm_cie_a *pcie = qm_cie_a_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    // When check_range turns RangeLMN down, the curve and matrix form is not used and the space is
    // sampled instead, without the caches passed in.
    if (!check_range(pcie->RangeLMN.ranges, 3))
        return create_mashed_clut(pcs, nullptr, 1, &pcie->RangeA, pp_buffer_in, profile_size_out,
                                  memory, "GRAY");
    scratch<float> a_curve(memory, cie_cache_size, "qmicc_create_froma");
    scratch<float> m_curves(memory, 3 * cie_cache_size, "qmicc_create_froma");
    scratch<std::uint16_t> clut_data(memory, 6, "qmicc_create_froma");
    if (a_curve.p == nullptr || m_curves.p == nullptr || clut_data.p == nullptr)
        qm_return_error(qm_error_VMerror);
    qmicc_lutatob d{};
    // An identity cache leaves the pointer null, which costs 12 bytes in the profile instead of
    // 1036.
    if (!a_cache->floats.params.is_identity) {
        copy_curves(a_curve.p, &a_cache->floats, 1);
        d.a_curves = a_curve.p;
    }
    if (!lmn_identity(lmn_caches)) {
        copy_curves(m_curves.p, lmn_caches, 3);
        d.m_curves = m_curves.p;
    }
    const float *ma = &pcie->MatrixA.u;
    // A table of two points, black and MatrixA, so that interpolating between them multiplies A by
    // MatrixA. A component of 1 is stored as 32767 in the second entry.
    for (int c = 0; c < 3; ++c) {
        clut_data.p[c] = 0;
        clut_data.p[3 + c] = double2u1Fixed15Number(ma[c]);
    }
    qmicc_clut clut{};
    clut.data_short = clut_data.p;
    clut.clut_dims[0] = 2;
    clut.clut_num_input = 1;
    clut.clut_num_output = 3;
    clut.clut_num_entries = 2;
    clut.clut_word_width = 2;
    d.clut = &clut;
    float lmn[9];
    rows_of(pcie->MatrixLMN, lmn);
    d.matrix = lmn;
    d.num_in = 1;
    d.num_out = 3;
    set_points(d, pcie);
    return create_lutAtoBprofile(pp_buffer_in, profile_size_out, d, true, "GRAY", memory);
}

// Picks one of three forms: sampling when check_range turns RangeABC down, a table for MatrixABC
// when LMN curves stand between two real matrices, and otherwise a single merged matrix with
// curves. *islab is always set to false.
int qmicc_create_fromabc(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                         qm_memory_t *memory, const cie_vector_cache *abc_caches,
                         const cie_float_cache *lmn_caches, bool *islab)
{
    *islab = false;
    qm_cie_abc *pcie = qm_cie_abc_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    if (!check_range(pcie->RangeABC.ranges, 3))
        return create_mashed_clut(pcs, nullptr, 3, pcie->RangeABC.ranges, pp_buffer_in,
                                  profile_size_out, memory, "RGB ");
    // Runs on the space's own matrices, before their is_identity flags are read below.
    qmicc_matrix_init(&pcie->MatrixABC);
    qmicc_matrix_init(&pcie->MatrixLMN);
    const bool dA = !(abc_caches[0].floats.params.is_identity &&
                      abc_caches[1].floats.params.is_identity &&
                      abc_caches[2].floats.params.is_identity);
    const bool dL = !lmn_identity(lmn_caches);
    const bool mA = !pcie->MatrixABC.is_identity;
    const bool mL = !pcie->MatrixLMN.is_identity;
    scratch<float> abc_curves(memory, 3 * cie_cache_size, "qmicc_create_fromabc");
    scratch<float> lmn_curves(memory, 3 * cie_cache_size, "qmicc_create_fromabc");
    if (abc_curves.p == nullptr || lmn_curves.p == nullptr)
        qm_return_error(qm_error_VMerror);
    copy_curves(abc_curves.p, abc_caches, 3);
    copy_curves(lmn_curves.p, lmn_caches, 3);
    qmicc_lutatob d{};
    d.num_in = 3;
    d.num_out = 3;
    set_points(d, pcie);
    float matrix[9];
    // Curves between two matrices prevent multiplying the two into one. The element order has only
    // one matrix, after the M curves, so MatrixABC moves into the table in front of them.
    if (mA && dL && mL) {
        // MatrixABC on the corners of the unit cube; the last input fastest.
        scratch<std::uint16_t> corners(memory, 8 * 3, "qmicc_create_fromabc");
        if (corners.p == nullptr)
            qm_return_error(qm_error_VMerror);
        for (int e = 0; e < 8; ++e) {
            // The bits of e are the coordinates, the highest for the first input: e = 4 is (1,0,0)
            // and e = 5 is (1,0,1). As the matrix is linear, interpolating between corners
            // reproduces it up to rounding, as long as no corner is clipped to 0..1.
            const cie_vector3 in = {(float)(e >> 2 & 1), (float)(e >> 1 & 1), (float)(e & 1)};
            cie_vector3 out;
            cie_mult3(&in, &pcie->MatrixABC, &out);
            const float v[3] = {out.u, out.v, out.w};
            for (int c = 0; c < 3; ++c)
                corners.p[3 * e + c] =
                    (std::uint16_t)(std::isnan(v[c]) ? 0 : std::clamp(v[c], 0.0f, 1.0f) * 65535);
        }
        qmicc_clut clut{};
        clut.data_short = corners.p;
        clut.clut_dims[0] = clut.clut_dims[1] = clut.clut_dims[2] = 2;
        clut.clut_num_input = 3;
        clut.clut_num_output = 3;
        clut.clut_num_entries = 8;
        clut.clut_word_width = 2;
        d.clut = &clut;
        if (dA)
            d.a_curves = abc_curves.p;
        d.m_curves = lmn_curves.p;
        rows_of(pcie->MatrixLMN, matrix);
        d.matrix = matrix;
        return create_lutAtoBprofile(pp_buffer_in, profile_size_out, d, false, "RGB ", memory);
    }
    // The merge: one matrix and at most two curve sets.
    cie_matrix3 merged;
    // MatrixABC acts first and MatrixLMN on its result. Both being real here means the LMN curves
    // are identities, since the other case has returned above. The last branch also serves when
    // neither matrix is real.
    if (mA && mL)
        cie_matrix_mult3(&pcie->MatrixLMN, &pcie->MatrixABC, &merged);
    else if (mA)
        merged = pcie->MatrixABC;
    else
        merged = pcie->MatrixLMN;
    rows_of(merged, matrix);
    if (dA && dL) {
        d.m_curves = abc_curves.p;
        // MatrixLMN is an identity here, so the merged matrix is MatrixABC and the LMN curves
        // belong after it, in the B position.
        if (mA)
            d.b_curves = lmn_curves.p;
    } else if (dL) {
        // The LMN curves follow MatrixABC, so they go behind the matrix when that one is real and
        // in front of it when only MatrixLMN can be.
        if (mA)
            d.b_curves = lmn_curves.p;
        else
            d.m_curves = lmn_curves.p;
    } else if (dA) {
        d.m_curves = abc_curves.p;
    }
    // Without B curves the matrix output is the PCS value itself, in which 1.0 is about half of
    // full scale; a coefficient of 0.9642 becomes 0.4821.
    if (d.b_curves == nullptr)
        for (float &v : matrix)
            v *= 0.5f;
    d.matrix = matrix;
    return create_lutAtoBprofile(pp_buffer_in, profile_size_out, d, false, "RGB ", memory);
}

int qmicc_create_fromdef(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                         qm_memory_t *memory, const cie_vector_cache *, const cie_float_cache *,
                         const cie_float_cache *)
{
    qm_cie_def *pcie = qm_cie_def_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    // Runs before the table sizes are read and the space is sampled. The caches are not used: a
    // space of this kind is always written as a sampled table.
    qm_cie_def_complete(pcie);
    return create_defg_common(pcs, pcie, pcie->Table.dims, pcie->RangeDEF.ranges, 3, pp_buffer_in,
                              profile_size_out, memory, "3CLR");
}

int qmicc_create_fromdefg(qm_color_space *pcs, unsigned char **pp_buffer_in, int *profile_size_out,
                          qm_memory_t *memory, const cie_vector_cache *, const cie_float_cache *,
                          const cie_float_cache *)
{
    // Four inputs take at least 9 points each, so the smallest table has 6561 entries and 39366
    // bytes.
    qm_cie_defg *pcie = qm_cie_defg_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    qm_cie_defg_complete(pcie);
    return create_defg_common(pcs, pcie, pcie->Table.dims, pcie->RangeDEFG.ranges, 4, pp_buffer_in,
                              profile_size_out, memory, "4CLR");
}

// ---- Output profiles from a CRD --------------------------------------------------------

namespace {

constexpr int crd_grid = 17;                       // grid points per PCS axis
constexpr double pcs_xyz_max = 65535.0 / 32768.0;  // the PCS XYZ a CLUT input of 1 stands for

// The device components (0..1) the CRD renders a D50-relative XYZ to, from its
// procedures: MatrixPQR, TransformPQR against the D50 source white,
// MatrixLMN, EncodeLMN, MatrixABC, EncodeABC, then the RenderTable (with its
// T procedures) when there is one.
int crd_render_xyz(const qm_cie_render *pcrd, const cie_vector3 &xyz, float *out)
{
    // The white and black pairs for TransformPQR. The source side is D50 and zero black; the
    // destination PQR values are read from the CRD, so qm_cie_render_init must have run before.
    cie_wb_pair wbs{};
    wbs.ws.xyz = {D50[0], D50[1], D50[2]};
    cie_mult3(&wbs.ws.xyz, &pcrd->MatrixPQR, &wbs.ws.pqr);
    wbs.bs.xyz = {0, 0, 0};
    wbs.bs.pqr = {0, 0, 0};
    wbs.wd.xyz = pcrd->points.WhitePoint;
    wbs.wd.pqr = pcrd->wdpqr;
    wbs.bd.xyz = pcrd->points.BlackPoint;
    wbs.bd.pqr = pcrd->bdpqr;
    cie_vector3 pqr;
    cie_mult3(&xyz, &pcrd->MatrixPQR, &pqr);
    float t[3];
    const float in[3] = {pqr.u, pqr.v, pqr.w};
    for (int i = 0; i < 3; ++i) {
        const int code = pcrd->TransformPQR.proc(i, in[i], &wbs, pcrd, &t[i]);
        if (code < 0)
            return code;
    }
    // One stage: the matrix, then each component's procedure, clamped to its range.
    auto stage = [pcrd](const cie_vector3 &v, const cie_matrix3 &m, const cie_render_proc3 &encode,
                        const cie_range3 &range, float *out) {
        cie_vector3 w;
        cie_mult3(&v, &m, &w);
        const float in[3] = {w.u, w.v, w.w};
        for (int i = 0; i < 3; ++i)
            out[i] = std::clamp(encode.procs[i](in[i], pcrd), range.ranges[i].rmin,
                                range.ranges[i].rmax);
    };
    float e[3], a[3];
    stage({t[0], t[1], t[2]}, pcrd->MatrixPQR_inverse_LMN, pcrd->EncodeLMN, pcrd->RangeLMN, e);
    stage({e[0], e[1], e[2]}, pcrd->MatrixABC, pcrd->EncodeABC, pcrd->RangeABC, a);
    const color_lookup_table &table = pcrd->RenderTable.lookup;
    // Without a RenderTable the encoded ABC values are themselves the device components, so there
    // are three.
    if (table.table == nullptr) {
        for (int i = 0; i < 3; ++i)
            out[i] = std::clamp(a[i], 0.0f, 1.0f);
        return 3;
    }
    fixed pos[3];
    for (int i = 0; i < 3; ++i) {
        const cie_range &r = pcrd->RangeABC.ranges[i];
        const double span = r.rmax - r.rmin;
        // Maps RangeABC onto grid positions: with a range of 0..1 and 17 points, 0.5 lands on 8.
        // An empty range gives 0 rather than a division by zero, and the clamp keeps the position
        // within the table.
        const double x = span > 0 ? (a[i] - r.rmin) / span * (table.dims[i] - 1) : 0;
        pos[i] = float2fixed(std::clamp(x, 0.0, (double)(table.dims[i] - 1)));
    }
    frac v[4];
    qx_color_interpolate_linear(pos, &table, v);
    for (int j = 0; j < table.m; ++j) {
        // The T procedures take a byte and return a frac, so the interpolated value is first
        // rounded to 0..255 and the result is then scaled back to 0..1.
        const byte b = (byte)std::lround(std::clamp<double>(v[j], 0, frac_1) * 255.0 / frac_1);
        out[j] = std::clamp((float)pcrd->RenderTable.T.procs[j](b, pcrd) / frac_1, 0.0f, 1.0f);
    }
    return table.m;
}

}  // namespace

int qmicc_create_fromcrd(unsigned char **pp_buffer_out, int *profile_size_out, qm_memory_t *memory,
                         qm_cie_render *pcrd)
{
    // Must succeed before the CRD's matrices, white and black values and table are used below.
    int code = qm_cie_render_init(pcrd);
    if (code < 0)
        return code;
    const int m = pcrd->RenderTable.lookup.table != nullptr ? pcrd->RenderTable.lookup.m : 3;
    // Only these counts have a colour space name here. Rejecting the others also keeps m within
    // the four-element arrays that crd_render_xyz and the loop below use.
    const char *data_cs = m == 1 ? "GRAY" : m == 3 ? "RGB " : m == 4 ? "CMYK" : nullptr;
    if (data_cs == nullptr)
        qm_return_error(qm_error_rangecheck);
    const int entries = crd_grid * crd_grid * crd_grid;
    scratch<std::uint16_t> clut(memory, (size_t)entries * m, "qmicc_create_fromcrd");
    if (clut.p == nullptr)
        qm_return_error(qm_error_VMerror);
    // The first input (X) varies slowest.
    std::uint16_t *q = clut.p;
    for (int x = 0; x < crd_grid; ++x)
        for (int y = 0; y < crd_grid; ++y)
            for (int z = 0; z < crd_grid; ++z) {
                // The step between grid points is about 0.125, so index 8 stands for 0.99998, next
                // to white, and index 16 for the largest PCS value.
                const double k = pcs_xyz_max / (crd_grid - 1);
                const cie_vector3 xyz = {(float)(x * k), (float)(y * k), (float)(z * k)};
                float dev[4];
                if ((code = crd_render_xyz(pcrd, xyz, dev)) < 0)
                    return code;
                for (int j = 0; j < m; ++j)
                    *q++ = (std::uint16_t)std::lround(dev[j] * 65535.0);
            }
    // B2A0 (lutBtoA): identity B curves, the grid, identity A curves.
    const std::uint32_t clut_bytes = (std::uint32_t)entries * m * 2;
    // The offsets are relative to the tag. With three components the table is at 32 + 36 = 68, its
    // 29478 data bytes get 2 of padding, the A curves start at 29568 and the tag has 29604 bytes.
    // The writes below must keep to this layout.
    const std::uint32_t b_at = 32, clut_at = b_at + curves_size(nullptr, 3);
    const std::uint32_t a_at = clut_at + 20 + clut_bytes + pad4(clut_bytes);
    const std::uint32_t b2a0 = a_at + curves_size(nullptr, m);
    const std::vector<tag_entry> tags = {{"desc", text_tag_size(desc_text)},
                                         {"cprt", text_tag_size(cprt_text)},
                                         {"wtpt", 20},
                                         {"B2A0", b2a0}};
    std::vector<std::uint32_t> offsets;
    tag_offsets(tags, &offsets);
    const std::uint32_t size = offsets.back();
    byte *buf = qm_alloc_bytes_immovable(nongc(memory), size, "qmicc_create_fromcrd");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    writer w{buf};
    // Marked as an output profile, unlike the others, which take the default input class.
    write_header(w, size, data_cs, "prtr");
    write_tag_table(w, tags, offsets);
    write_text(w, desc_text);
    write_text(w, cprt_text);
    write_xyz(w, D50);
    w.tag("mBA ");
    w.zeros(4);
    w.u8(3);
    w.u8((unsigned)m);
    w.zeros(2);
    w.u32(b_at);
    w.u32(0);  // no matrix
    w.u32(0);  // no M curves
    w.u32(clut_at);
    w.u32(a_at);
    write_curves(w, nullptr, 3);
    for (int i = 0; i < 16; ++i)
        w.u8(i < 3 ? crd_grid : 0);
    w.u8(2);
    w.zeros(3);
    for (int i = 0; i < entries * m; ++i)
        w.u16(clut.p[i]);
    w.zeros(pad4(clut_bytes));
    write_curves(w, nullptr, m);
    *pp_buffer_out = buf;
    *profile_size_out = (int)size;
    return 0;
}
