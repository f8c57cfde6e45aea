// Colour rendering dictionaries as parameter lists (ColorRenderingType
// 101): procedures travel as 512 samples per component and come back as
// table-driven procedures; a TransformPQR travels by name only and is found
// in the compiled-in registry, so no byte of a list ever becomes code.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/cie_render.h"
#include "device/device.h"

namespace {

// The highest sample index. A table of 512 samples has 511 steps, so sample j stands for the point
// rmin + j * (rmax - rmin) / N and both ends of the domain are sampled exactly.
constexpr int N = cie_cache_size - 1;
// Where each group of tables starts, in floats, in the block that client_data points to: LMN at 0,
// ABC at 1536, T at 3072, with 512 floats per component. param_get_cie_render1 fills the block at
// these offsets and the from_data procedures read at them, so the two sides must change together.
constexpr int lmn_at = 0, abc_at = 3 * cie_cache_size, t_at = 6 * cie_cache_size;

const cie_range3 unit_range3 = {{{0, 1}, {0, 1}, {0, 1}}};
const cie_matrix3 identity_matrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1};

// The comparison is exact. It decides whether a range may be left out of the list, so even a tiny
// difference from the default makes it count as different and be written.
bool same_range3(const cie_range3 &a, const cie_range3 &b)
{
    for (int k = 0; k < 3; ++k)
        if (a.ranges[k].rmin != b.ranges[k].rmin || a.ranges[k].rmax != b.ranges[k].rmax)
            return false;
    return true;
}
// Looks at the nine coefficients only, not at the fourth member of the matrix.
bool is_identity_matrix(const cie_matrix3 &m)
{
    return m.cu.u == 1 && m.cu.v == 0 && m.cu.w == 0 && m.cv.u == 0 && m.cv.v == 1 && m.cv.w == 0 &&
           m.cw.u == 0 && m.cw.v == 0 && m.cw.w == 1;
}
// Compares function addresses, not results: a procedure that merely behaves like the default still
// counts as different and is sampled.
bool same_procs3(const cie_render_proc3 &a, const cie_render_proc3 &b)
{
    return a.procs[0] == b.procs[0] && a.procs[1] == b.procs[1] && a.procs[2] == b.procs[2];
}

// values[0] at or below rmin, values[511] at or above rmax, else the nearest.
float encode_from_data(const float *values, const cie_range &range, double x)
{
    // The two end tests come before the division on purpose. With rmin equal to rmax, an ordinary
    // x meets one of them, so the zero width is not divided by.
    if (x <= range.rmin)
        return values[0];
    if (x >= range.rmax)
        return values[N];
    // Adding 0.5 picks the nearest sample. For the range 0..1 and x = 0.25, 0.25 * 511 is 127.75,
    // plus 0.5 is 128.25, which selects sample 128.
    return values[cie_clamp_index((x - range.rmin) / (range.rmax - range.rmin) * N + 0.5, N)];
}

// The cast is valid only while client_data points to a float block laid out as lmn_at, abc_at and
// t_at describe.
const float *data_of(const qm_cie_render *pcrd)
{
    return static_cast<const float *>(pcrd->client_data);
}

// The component is a template argument because the procedure type has no parameter for it; each
// instance has its own table and its own range in DomainLMN. That range must have been derived by
// qm_cie_render_init before the call.
template <int K>
float encode_lmn_from_data(double in, const qm_cie_render *pcrd)
{
    return encode_from_data(data_of(pcrd) + lmn_at + K * cie_cache_size, pcrd->DomainLMN.ranges[K],
                            in);
}
template <int K>
float encode_abc_from_data(double in, const qm_cie_render *pcrd)
{
    return encode_from_data(data_of(pcrd) + abc_at + K * cie_cache_size, pcrd->DomainABC.ranges[K],
                            in);
}
template <int J>
frac render_table_t_from_data(byte in, const qm_cie_render *pcrd)
{
    static const cie_range unit = {0, 1};
    // Byte 0 reads the first sample and byte 255 the last. The test below is written as !(v > 0),
    // so a NaN also becomes 0 instead of reaching the conversion to frac.
    const float v = encode_from_data(data_of(pcrd) + t_at + J * cie_cache_size, unit, in / 255.0);
    // Values come from outside: a frac is made only of 0..1.
    const double c = !(v > 0) ? 0.0 : v >= 1 ? 1.0 : double(v);
    // Multiplied out this is c * frac_1 + 0.5, so the cast rounds to nearest; c = 1 gives exactly
    // frac_1 and c = 0 gives 0.
    return frac((c + 0.5 / frac_1) * frac_1);
}

int write_floats(qm_param_list *plist, qm_param_name key, const float *values, unsigned count)
{
    return param_write_float_values(plist, key, values, count, false);
}
int write_vector3(qm_param_list *plist, qm_param_name key, const cie_vector3 &v)
{
    const float f[3] = {v.u, v.v, v.w};
    return write_floats(plist, key, f, 3);
}
int write_matrix3(qm_param_list *plist, qm_param_name key, const cie_matrix3 &m)
{
    // Leaving out the key is how a default travels: 0 tells the caller's chain to go on, and
    // read_matrix3 puts the identity back when the key is absent.
    if (is_identity_matrix(m))
        return 0;
    const float f[9] = {m.cu.u, m.cu.v, m.cu.w, m.cv.u, m.cv.v, m.cv.w, m.cw.u, m.cw.v, m.cw.w};
    return write_floats(plist, key, f, 9);
}
int write_range3(qm_param_list *plist, qm_param_name key, const cie_range3 &r)
{
    // Left out in the same way; read_range3 restores 0..1 for an absent key.
    if (same_range3(r, unit_range3))
        return 0;
    float f[6];
    for (int k = 0; k < 3; ++k) {
        f[2 * k] = r.ranges[k].rmin;
        f[2 * k + 1] = r.ranges[k].rmax;
    }
    return write_floats(plist, key, f, 6);
}
// 512 samples of each procedure over its domain; nothing for the default.
int write_proc3(qm_param_list *plist, qm_param_name key, const cie_render_proc3 &procs,
                const cie_range3 &domain, const qm_cie_render *pcrd)
{
    // The absent key makes param_get_cie_render1 install Encode_default again.
    if (same_procs3(procs, Encode_default))
        return 0;
    std::vector<float> values(3 * cie_cache_size);
    for (int k = 0; k < 3; ++k) {
        const cie_range &r = domain.ranges[k];
        // j = 0 samples at rmin and j = 511 at rmax, the same spacing that encode_from_data
        // assumes. The procedure is called with pcrd, so whatever it reads there must still be in
        // place.
        for (int j = 0; j < cie_cache_size; ++j)
            values[k * cie_cache_size + j] =
                procs.procs[k](r.rmin + j * (r.rmax - r.rmin) / N, pcrd);
    }
    return write_floats(plist, key, values.data(), unsigned(values.size()));
}

// 0 found with exactly count values, 1 absent, rangecheck for another count.
int read_floats(qm_param_list *plist, qm_param_name key, float *out, unsigned count)
{
    qm_param_float_array fa{};
    int code = param_read_float_array(plist, key, &fa);
    if (code != 0)
        return code;
    // The destination has room for exactly count floats, so the size is checked before copying. On
    // a nonzero return nothing has been written to out.
    if (fa.size != count)
        qm_return_error(qm_error_rangecheck);
    std::copy(fa.data, fa.data + count, out);
    return 0;
}
// With def null, an absent key leaves *pv as it was and the result is still 0.
int read_vector3(qm_param_list *plist, qm_param_name key, cie_vector3 *pv, const cie_vector3 *def)
{
    float f[3];
    int code = read_floats(plist, key, f, 3);
    if (code == 0)
        *pv = {f[0], f[1], f[2]};
    else if (code == 1 && def != nullptr)
        *pv = *def;
    // Absence has been dealt with above, so 1 becomes 0 and only errors stay visible to the
    // caller's "< 0" chain.
    return code < 0 ? code : 0;
}
int read_matrix3(qm_param_list *plist, qm_param_name key, cie_matrix3 *pm)
{
    float f[9];
    int code = read_floats(plist, key, f, 9);
    // The order is that of write_matrix3: three floats each for cu, cv and cw.
    if (code == 0) {
        pm->cu = {f[0], f[1], f[2]};
        pm->cv = {f[3], f[4], f[5]};
        pm->cw = {f[6], f[7], f[8]};
    } else if (code == 1) {
        *pm = identity_matrix;
    }
    return code < 0 ? code : 0;
}
int read_range3(qm_param_list *plist, qm_param_name key, cie_range3 *pr)
{
    float f[6];
    int code = read_floats(plist, key, f, 6);
    if (code == 0)
        for (int k = 0; k < 3; ++k)
            pr->ranges[k] = {f[2 * k], f[2 * k + 1]};
    else if (code == 1)
        *pr = unit_range3;
    return code < 0 ? code : 0;
}

// A string or a name (the list may hold either).
int read_string_or_name(qm_param_list *plist, qm_param_name key, qm_param_string *ps)
{
    int code = param_read_string(plist, key, ps);
    // Only a type mismatch leads to the second attempt; absence (1) and other errors are returned
    // from the first.
    if (code == qm_error_typecheck)
        code = param_read_name(plist, key, ps);
    return code;
}

}  // namespace

// Usable only while client_data points to the sample tables. Once the caches are filled,
// param_get_cie_render1 replaces these with the from_cache procedures.
const cie_render_proc3 EncodeLMN_from_data = {
    {encode_lmn_from_data<0>, encode_lmn_from_data<1>, encode_lmn_from_data<2>}};
const cie_render_proc3 EncodeABC_from_data = {
    {encode_abc_from_data<0>, encode_abc_from_data<1>, encode_abc_from_data<2>}};
// Four procedures stand here even when the table has three outputs. The block in
// param_get_cie_render1 has room for four T tables, so the fourth stays within it.
const cie_render_table_procs RenderTableT_from_data = {
    {render_table_t_from_data<0>, render_table_t_from_data<1>, render_table_t_from_data<2>,
     render_table_t_from_data<3>}};

int param_put_cie_render1(qm_param_list *plist, qm_cie_render *pcrd, qm_memory_t *mem)
{
    (void)mem;
    // Sampling runs the init step if it is still due, and that step derives DomainLMN and
    // DomainABC, over which write_proc3 samples below.
    int code = qm_cie_render_sample(pcrd);
    if (code < 0)
        return code;
    const cie_transform_proc3 &tpqr = pcrd->TransformPQR;
    if (tpqr.proc_name != nullptr) {
        // The size counts the terminating zero, so a three-letter name is sent as 4 bytes;
        // param_get_cie_render1 rejects a name whose last byte is not zero. The driver name is not
        // sent, since the reader takes it from its own device.
        qm_param_string pn{reinterpret_cast<const uint8_t *>(tpqr.proc_name),
                           unsigned(std::strlen(tpqr.proc_name) + 1), false};
        qm_param_string pd{tpqr.proc_data.data, tpqr.proc_data.size, false};
        if ((code = param_write_name(plist, "TransformPQRName", &pn)) < 0 ||
            (code = param_write_string(plist, "TransformPQRData", &pd)) < 0)
            return code;
    } else if (tpqr.proc != tpqr_identity) {
        // A procedure known only by its address cannot be put into a list. tpqr_identity needs no
        // key, because an absent name is read back as TransformPQR_default.
        qm_return_error(qm_error_rangecheck);
    }
    const int type = 101;
    static const cie_vector3 black = {0, 0, 0};
    const cie_vector3 &bp = pcrd->points.BlackPoint;
    // The chain stops at the first negative result, which stays in code. WhitePoint is written
    // unconditionally because reading has no default for it, while an all-zero BlackPoint is left
    // out and filled in again by the reader.
    if ((code = param_write_int(plist, "ColorRenderingType", &type)) < 0 ||
        (code = write_vector3(plist, "WhitePoint", pcrd->points.WhitePoint)) < 0 ||
        (!(bp.u == black.u && bp.v == black.v && bp.w == black.w) &&
         (code = write_vector3(plist, "BlackPoint", bp)) < 0) ||
        (code = write_matrix3(plist, "MatrixPQR", pcrd->MatrixPQR)) < 0 ||
        (code = write_range3(plist, "RangePQR", pcrd->RangePQR)) < 0 ||
        (code = write_matrix3(plist, "MatrixLMN", pcrd->MatrixLMN)) < 0 ||
        (code = write_proc3(plist, "EncodeLMNValues", pcrd->EncodeLMN, pcrd->DomainLMN, pcrd)) <
            0 ||
        (code = write_range3(plist, "RangeLMN", pcrd->RangeLMN)) < 0 ||
        (code = write_matrix3(plist, "MatrixABC", pcrd->MatrixABC)) < 0 ||
        (code = write_proc3(plist, "EncodeABCValues", pcrd->EncodeABC, pcrd->DomainABC, pcrd)) <
            0 ||
        (code = write_range3(plist, "RangeABC", pcrd->RangeABC)) < 0)
        return code;
    const color_lookup_table &rt = pcrd->RenderTable.lookup;
    // Without RenderTableSize the reader sets up a CRD with no render table, so nothing more is
    // needed.
    if (rt.table == nullptr)
        return 0;
    const int size[4] = {rt.dims[0], rt.dims[1], rt.dims[2], rt.m};
    if ((code = param_write_int_values(plist, "RenderTableSize", size, 4, false)) < 0)
        return code;
    // One string for each step of the first dimension; the strings refer to the table's own bytes,
    // without a copy.
    std::vector<qm_param_string> strings(std::size_t(rt.dims[0]));
    for (int i = 0; i < rt.dims[0]; ++i)
        strings[std::size_t(i)] = {rt.table[i].data, rt.table[i].size, false};
    qm_param_string_array sa{strings.data(), unsigned(strings.size()), false};
    if ((code = param_write_string_array(plist, "RenderTableTable", &sa)) < 0)
        return code;
    // With the T samples absent, the reader uses RenderTableT_default.
    if (pcrd->caches.RenderTableT_is_identity)
        return 0;
    // RenderTable.T has only four procedures, so no more than four outputs are sampled.
    const int m = std::min(rt.m, 4);
    std::vector<float> tv(std::size_t(m) * cie_cache_size);
    // The procedures take a byte, so the 512 positions are mapped to 0..255 and neighbouring
    // samples share an input: i = 0 gives 0, i = 511 gives 255. Dividing by frac_1 turns the
    // result into the 0..1 floats that render_table_t_from_data expects.
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < cie_cache_size; ++i)
            tv[std::size_t(j) * cie_cache_size + i] =
                pcrd->RenderTable.T.procs[j](byte(i * 255 / N), pcrd) / float(frac_1);
    return write_floats(plist, "RenderTableTValues", tv.data(), unsigned(tv.size()));
}

int param_write_cie_render1(qm_param_list *plist, qm_param_name key, qm_cie_render *pcrd,
                            qm_memory_t *mem)
{
    qm_param_dict dict{nullptr, 20};
    int code = param_begin_write_collection(plist, key, &dict, qm_param_collection_dict_any);
    if (code < 0)
        return code;
    code = param_put_cie_render1(dict.list, pcrd, mem);
    // Once opened, the collection is closed even if writing its members failed.
    const int end = param_end_write_collection(plist, key, &dict);
    return code < 0 ? code : end;
}

int param_get_cie_render1(qm_cie_render *pcrd, qm_param_list *plist, const qx_device *dev)
{
    // Each preparation step does nothing when the status says it is done, so without this reset a
    // reused record would keep caches computed from its former members.
    pcrd->status = CIE_RENDER_STATUS_BUILT;
    int type = 0;
    int code = param_read_int(plist, "ColorRenderingType", &type);
    if (code != 0)
        return code;
    if (type != 101)
        return 0;
    qm_memory_t *mem = pcrd->rc.memory;
    // Ten tables of 512 floats: three for LMN, three for ABC and up to four for T. The vector
    // lives only as long as this call, which is why the procedures are switched to the caches at
    // the end.
    std::vector<float> values(std::size_t(6 + 4) * cie_cache_size);
    static const cie_vector3 black = {0, 0, 0};
    // These keep the two read results apart from code, which the chain overwrites: 0 means samples
    // were read, 1 means the key was absent.
    int lmn = 1, abc = 1;
    if ((code = read_vector3(plist, "WhitePoint", &pcrd->points.WhitePoint, nullptr)) < 0 ||
        (code = read_vector3(plist, "BlackPoint", &pcrd->points.BlackPoint, &black)) < 0 ||
        (code = read_matrix3(plist, "MatrixPQR", &pcrd->MatrixPQR)) < 0 ||
        (code = read_range3(plist, "RangePQR", &pcrd->RangePQR)) < 0 ||
        (code = read_matrix3(plist, "MatrixLMN", &pcrd->MatrixLMN)) < 0 ||
        (code = lmn = read_floats(plist, "EncodeLMNValues", values.data() + lmn_at,
                                  3 * cie_cache_size)) < 0 ||
        (code = read_range3(plist, "RangeLMN", &pcrd->RangeLMN)) < 0 ||
        (code = read_matrix3(plist, "MatrixABC", &pcrd->MatrixABC)) < 0 ||
        (code = abc = read_floats(plist, "EncodeABCValues", values.data() + abc_at,
                                  3 * cie_cache_size)) < 0 ||
        (code = read_range3(plist, "RangeABC", &pcrd->RangeABC)) < 0)
        return code;
    qm_param_string name{}, data{};
    if ((code = read_string_or_name(plist, "TransformPQRName", &name)) < 0)
        return code;
    if (code == 1) {
        pcrd->TransformPQR = TransformPQR_default;
        // Block 1 held the strings of an earlier named procedure. TransformPQR has already been
        // replaced, so it no longer points into the block freed here.
        qm_cie_render_set_owned(pcrd, 1, nullptr);
    } else {
        // proc_name is used as a C string, so the bytes must end in zero. The size is tested first
        // because size - 1 would wrap round for an empty name.
        if (name.size == 0 || name.data[name.size - 1] != 0)
            qm_return_error(qm_error_rangecheck);
        int dcode = read_string_or_name(plist, "TransformPQRData", &data);
        if (dcode < 0)
            return dcode;
        if (dcode == 1)
            data = {nullptr, 0, false};
        // The bytes are copied: the list's strings need not outlive the CRD.
        const char *dname = dev != nullptr && dev->dname != nullptr ? dev->dname : "";
        const std::size_t dlen = std::strlen(dname) + 1;
        // One block holds name, data and driver name in that order. A name of 4 bytes, data of 2
        // and a driver name of 4, zeros included, take 10 bytes, with the data at 4 and the driver
        // name at 6.
        byte *block =
            qm_alloc_bytes(mem, uint(name.size + data.size + dlen), "param_get_cie_render1");
        if (block == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(block, name.data, name.size);
        if (data.size != 0)
            std::memcpy(block + name.size, data.data, data.size);
        std::memcpy(block + name.size + data.size, dname, dlen);
        // The new block is complete before the old one is freed, so the source strings may even
        // lie in the old block. The old pointers in TransformPQR are replaced directly afterwards.
        qm_cie_render_set_owned(pcrd, 1, block);
        // The name is not looked up here; tpqr_lookup does that when the procedure is called, and
        // an unknown name is reported only then.
        pcrd->TransformPQR.proc = tpqr_lookup;
        pcrd->TransformPQR.proc_name = reinterpret_cast<const char *>(block);
        pcrd->TransformPQR.proc_data = {data.size != 0 ? block + name.size : nullptr, data.size};
        pcrd->TransformPQR.driver_name =
            reinterpret_cast<const char *>(block + name.size + data.size);
    }
    // The from_data procedures chosen below reach their tables through this pointer while the
    // caches are being sampled.
    pcrd->client_data = values.data();
    pcrd->EncodeLMN = lmn == 0 ? EncodeLMN_from_data : Encode_default;
    pcrd->EncodeABC = abc == 0 ? EncodeABC_from_data : Encode_default;
    qm_param_int_array size{};
    code = param_read_int_array(plist, "RenderTableSize", &size);
    if (code < 0)
        return code;
    bool t_from_data = false;
    if (code == 1) {
        // Frees the table of an earlier read; the cleared lookup then has no strings, which marks
        // a CRD without a render table.
        qm_cie_render_set_owned(pcrd, 0, nullptr);
        pcrd->RenderTable.lookup = {};
        pcrd->RenderTable.T = RenderTableT_default;
    } else {
        // A CRD's render table gives 3 or 4 outputs: fewer would leave
        // outputs unset that are read later.
        if (size.size != 4 || size.data[0] < 1 || size.data[1] < 1 || size.data[2] < 1 ||
            (size.data[3] != 3 && size.data[3] != 4))
            qm_return_error(qm_error_rangecheck);
        const int dims[3] = {size.data[0], size.data[1], size.data[2]};
        const int m = size.data[3];
        qm_param_string_array sa{};
        code = param_read_string_array(plist, "RenderTableTable", &sa);
        if (code < 0)
            return code;
        // Here the table is no longer optional: a size without strings is an error, as is a string
        // count other than the first dimension.
        if (code == 1 || sa.size != unsigned(dims[0]))
            qm_return_error(qm_error_rangecheck);
        // Every string must have exactly this length, as the copy below takes that many bytes from
        // each. Sizes 2, 4, 5 and 3 call for two strings of 4 * 5 * 3 = 60 bytes.
        const std::size_t bytes = std::size_t(dims[1]) * std::size_t(dims[2]) * std::size_t(m);
        for (unsigned i = 0; i < sa.size; ++i)
            if (sa.data[i].size != bytes)
                qm_return_error(qm_error_rangecheck);
        const std::size_t total = sa.size * (sizeof(qm_const_string) + bytes);
        // Checked in size_t before the total is narrowed to uint for the allocation.
        if (total > 0x7fffffffu)
            qm_return_error(qm_error_VMerror);
        byte *block = qm_alloc_bytes(mem, uint(total), "RenderTable table");
        if (block == nullptr)
            qm_return_error(qm_error_VMerror);
        // Descriptors come first and the table bytes follow, as bytes need no alignment. One
        // allocation lets owned block 0 free both together.
        auto *descs = reinterpret_cast<qm_const_string *>(block);
        byte *p = block + sa.size * sizeof(qm_const_string);
        for (unsigned i = 0; i < sa.size; ++i, p += bytes) {
            std::memcpy(p, sa.data[i].data, bytes);
            descs[i] = {p, uint(bytes)};
        }
        qm_cie_render_set_owned(pcrd, 0, block);
        pcrd->RenderTable.lookup.n = 3;
        for (int k = 0; k < 3; ++k)
            pcrd->RenderTable.lookup.dims[k] = dims[k];
        // The lookup has three inputs, so the fourth dimension is unused.
        pcrd->RenderTable.lookup.dims[3] = 0;
        pcrd->RenderTable.lookup.m = m;
        pcrd->RenderTable.lookup.table = descs;
        // m tables of 512 floats, so 1536 values for three outputs. The key may be absent, in
        // which case code is 1 and the default T procedures are used.
        code = read_floats(plist, "RenderTableTValues", values.data() + t_at,
                           unsigned(m) * cie_cache_size);
        if (code < 0)
            return code;
        t_from_data = code == 0;
        pcrd->RenderTable.T = t_from_data ? RenderTableT_from_data : RenderTableT_default;
    }
    // Init has to come first: it derives the domains that the from_data procedures use when
    // sampling calls them. A failing step skips the later ones and its error is returned.
    code = qm_cie_render_init(pcrd);
    if (code >= 0)
        code = qm_cie_render_sample(pcrd);
    if (code >= 0)
        code = qm_cie_render_complete(pcrd);
    // The caches now hold the values read.
    pcrd->client_data = nullptr;
    // From here on the procedures must not depend on client_data, which is now null, so those that
    // read it give way to the ones that read the caches. Procedures left at their defaults stay as
    // they are.
    if (lmn == 0)
        pcrd->EncodeLMN = EncodeLMN_from_cache;
    if (abc == 0)
        pcrd->EncodeABC = EncodeABC_from_cache;
    if (t_from_data)
        pcrd->RenderTable.T = RenderTableT_from_cache;
    return code;
}

int qm_cie_render1_param_initialize(qm_cie_render *pcrd, qm_param_list *plist, qm_param_name key,
                                    const qx_device *dev)
{
    qm_param_dict dict{};
    int code = param_begin_read_collection(plist, key, &dict, qm_param_collection_dict_any);
    if (code != 0)
        return code;
    code = param_get_cie_render1(pcrd, dict.list, dev);
    // The collection is closed whatever the read returned; a read error takes precedence over a
    // closing error.
    const int end = param_end_read_collection(plist, key, &dict);
    if (code < 0)
        return code;
    if (end < 0)
        return end;
    // After a full read these steps are already done and do nothing more.
    if ((code = qm_cie_render_init(pcrd)) < 0 || (code = qm_cie_render_sample(pcrd)) < 0)
        return code;
    return qm_cie_render_complete(pcrd);
}
