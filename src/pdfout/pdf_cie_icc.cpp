// CIE-based spaces that have no PDF form of their own, written as ICCBased
// spaces over a profile made here: a small version 2.2 input profile with
// the PCS XYZ, either matrix and tone curves (a space that decodes in one
// step through a matrix) or one 16-bit lookup table sampled through the
// library's CIE pipeline. ICC-based spaces that carry a profile are written
// with its bytes.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/cie_render.h"
#include "color/cie_space.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "device/device_color.h"
#include "pdfout/pdf_cie_icc.h"

namespace {

// White of the profile's connection space. The header, the wtpt tag and both ways of scaling
// colours use these same numbers, so they must change together.
constexpr double d50[3] = {0.9642, 1.0, 0.8249};

// Append-only writer. Multi-byte values go out high byte first, as ICC requires, whatever the
// host's byte order.
struct profile_bytes {
    std::vector<byte> b;
    void u8(unsigned v) { b.push_back((byte)v); }
    void u16(unsigned v) { u8(v >> 8), u8(v & 0xff); }
    void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xffff); }
    void sig(const char *s)
    {
        for (int i = 0; i < 4; ++i)
            u8((byte)s[i]);
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    // Signed 16.16 fixed point. Going through int32 keeps negative values in two's complement:
    // 0.9642 gives 63190 and -1 gives 0xFFFF0000.
    void s15f16(double v) { u32((std::uint32_t)(std::int32_t)std::lround(v * 65536)); }
    void pad4()
    {
        while (b.size() % 4 != 0)
            u8(0);
    }
    // Overwrites four bytes in place, so at + 4 must not exceed the current size.
    void put32_at(size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (byte)(v >> (24 - 8 * i));
    }
};

// 1.999969482421875 is 65535 / 32768, so the code is v * 32768 cut to a whole number. 0.25 lands
// near 8192, negatives become 0, and 2.0 and up stay at 65535.
unsigned xyz16(double v)
{
    const double e = std::trunc(v / 1.999969482421875 * 65535);
    return e < 0 ? 0 : e > 65535 ? 65535 : (unsigned)e;
}

// The signature is a borrowed pointer of at least four characters; callers pass string literals,
// which outlive the tag.
struct tag_t {
    const char *sig;
    std::vector<byte> data;
};

tag_t text_tag(const char *sig, bool desc)
{
    profile_bytes p;
    if (desc) {
        // The count 6 is the five letters plus the closing null. With 12 bytes ahead of them that
        // makes 18, and 78 zeros fill the fixed 96, leaving the other description forms empty. A
        // different text needs a new count and total.
        p.sig("desc"), p.zeros(4), p.u32(6);
        for (const char *c = "adhoc"; *c; ++c)
            p.u8((byte)*c);
        p.u8(0);
        p.zeros(96 - p.b.size());
    } else {
        p.sig("text"), p.zeros(4);
        for (const char *c = "none"; *c; ++c)
            p.u8((byte)*c);
        p.u8(0);
    }
    return {sig, std::move(p.b)};
}

tag_t xyz_tag(const char *sig, double x, double y, double z)
{
    profile_bytes p;
    p.sig("XYZ "), p.zeros(4), p.s15f16(x), p.s15f16(y), p.s15f16(z);
    return {sig, std::move(p.b)};
}

// The whole profile: header, tag table and the tags, each padded to 4.
std::vector<byte> assemble(const char *data_space, const std::vector<tag_t> &tags)
{
    profile_bytes p;
    // The total is known only after the last tag is padded, so put32_at fills this in at the end.
    p.zeros(4);  // size, set below
    p.zeros(4);
    p.u32(0x02200000);
    p.sig("scnr"), p.sig(data_space), p.sig("XYZ ");
    // A constant creation time: equal colour spaces give byte-identical profiles.
    for (unsigned v : {2002u, 1u, 1u, 0u, 0u, 0u})
        p.u16(v);
    p.sig("acsp");
    p.u32(0), p.u32(3);
    p.zeros(16);
    p.u32(2);
    p.s15f16(d50[0]), p.s15f16(d50[1]), p.s15f16(d50[2]);
    // 80 bytes are written by now; 48 zeros bring the header to its fixed 128, where the tag count
    // must start.
    p.zeros(128 - p.b.size());
    p.u32((std::uint32_t)tags.size());
    // First byte after the header, the count and the 12-byte entries: with four tags, 128 + 4 + 48
    // = 180.
    size_t offset = 128 + 4 + 12 * tags.size();
    for (const tag_t &t : tags) {
        p.sig(t.sig), p.u32((std::uint32_t)offset), p.u32((std::uint32_t)t.data.size());
        // The entry holds the unpadded size, but the offset moves by the padded one: a 13-byte
        // text tag advances it by 16. The loop below must write the tags in the same order and
        // with the same padding, or the offsets point at the wrong data.
        offset += (t.data.size() + 3) & ~(size_t)3;
    }
    for (const tag_t &t : tags) {
        p.b.insert(p.b.end(), t.data.begin(), t.data.end());
        p.pad4();
    }
    p.put32_at(0, (std::uint32_t)p.b.size());
    return std::move(p.b);
}

// "curv" of 512 samples of a decoding cache (entry i stands for i / 511 of
// the component's range).
tag_t trc_tag(const char *sig, const float *values)
{
    // Exactly 512 floats are read. Samples are expected in 0 to 1 and clamped otherwise; 0.5 is
    // stored as 32767.
    profile_bytes p;
    p.sig("curv"), p.zeros(4), p.u32(512);
    for (int i = 0; i < 512; ++i) {
        const double e = std::trunc((double)values[i] * 65535);
        p.u16(e < 0 ? 0 : e > 65535 ? 65535 : (unsigned)e);
    }
    return {sig, std::move(p.b)};
}

// The "mft2" lookup table sampled over the ranges through the library's
// conversion to XYZ.
int a2b0_tag(const qm_color_space *pcs, const qm_cie_common *pcie, int n, const cie_range *ranges,
             qm_memory_t *mem, tag_t *ptag)
{
    // Grid points per axis, holding the table to about 2500 nodes: 13 for three components (2197
    // nodes), 7 for four (2401). One component would get 2500, but the count is stored in a single
    // byte, hence the cap. The small addend stops an exact root from rounding down to the next
    // lower integer.
    int g = (int)std::floor(std::pow(2500.0, 1.0 / n) + 1e-9);
    if (g > 255)
        g = 255;
    size_t points = 1;
    for (int i = 0; i < n; ++i)
        points *= (size_t)g;
    profile_bytes p;
    p.b.reserve(64 + 4 * n + 6 * points);
    p.sig("mft2"), p.zeros(4);
    p.u8((unsigned)n), p.u8(3), p.u8((unsigned)g), p.u8(0);
    // Identity matrix; the format applies it only to XYZ input, but its nine entries must be
    // present.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.s15f16(r == c ? 1 : 0);
    // Input and output curves have two entries each, 0 and 65535, which is a straight line, so the
    // grid alone carries the conversion.
    p.u16(2), p.u16(2);
    for (int i = 0; i < n; ++i)
        p.u16(0), p.u16(65535);
    qm_imager_state *pis = nullptr;
    // Nothing has been allocated for pis to release at this exit; any failure is reported as a
    // memory error.
    if (qx_cie_to_xyz_alloc(&pis, pcs, mem) < 0)
        qm_return_error(qm_error_VMerror);
    const cie_vector3 &wp = pcie->points.WhitePoint;
    int code = 0;
    for (size_t k = 0; k < points && code >= 0; ++k) {
        qm_client_color cc{};
        size_t rest = k;
        // The digits of k in base g are the grid position, with the last component varying fastest
        // as the table layout demands. With g = 13 and three components, k = 14 is position 0, 1,
        // 1.
        for (int j = n - 1; j >= 0; --j) {
            const int d = (int)(rest % (size_t)g);
            rest /= (size_t)g;
            // Position 0 gives rmin and g - 1 gives rmax, so a range of -100 to 100 on 13 points
            // has 0 at position 6.
            cc.paint_values[j] =
                (float)(ranges[j].rmin + (double)d / (g - 1) * (ranges[j].rmax - ranges[j].rmin));
        }
        frac xyz[4] = {};
        code = qx_psconcretize_CIE(&cc, pcs, xyz, pis);
        double v[3] = {(double)xyz[0] / frac_1, (double)xyz[1] / frac_1, (double)xyz[2] / frac_1};
        // A one-component space keeps only its Y; X and Z are rebuilt from the white point, so
        // every grey has the white's chromaticity.
        if (n == 1)
            v[0] = v[1] * wp.u, v[2] = v[1] * wp.w;
        // Scales X and Z from the space's own white to the profile's white. WhitePoint u and w
        // must not be zero.
        v[0] *= d50[0] / wp.u;
        v[2] *= d50[2] / wp.w;
        for (double c : v)
            p.u16(xyz16(c));
    }
    // Runs before the error check so that a failed sample also releases the state; the partial
    // table is then dropped.
    qx_cie_to_xyz_free(pis);
    if (code < 0)
        return code;
    for (int i = 0; i < 3; ++i)
        p.u16(0), p.u16(65535);
    *ptag = {"A2B0", std::move(p.b)};
    return 0;
}

bool unit_range(const cie_range &r) { return r.rmin == 0 && r.rmax == 1; }

}  // namespace

// Writes /Range only when some pair differs from [0 1], the default in PDF. With clamp, -0.5 to
// 1.5 becomes 0 to 1 and nothing is written, while 0.2 to 0.8 is kept. The caller's array is not
// changed.
int pdf_cie_add_ranges(cos_dict_t *pcd, const float *prange, int n, bool clamp)
{
    std::vector<float> r(prange, prange + 2 * n);
    bool any = false;
    for (int i = 0; i < 2 * n; i += 2) {
        if (clamp) {
            r[i] = r[i] < 0 ? 0 : r[i];
            r[i + 1] = r[i + 1] > 1 ? 1 : r[i + 1];
        }
        any = any || r[i] != 0 || r[i + 1] != 1;
    }
    if (!any)
        return 0;
    return cos_dict_put_c_key_floats(pcd, "/Range", r.data(), (uint)(2 * n));
}

// Starts the space: on success pca holds the name and *ppres an unwritten stream. The caller
// appends the profile bytes and then calls pdf_finish_iccbased. On failure the resource is
// forgotten, though pca may already hold the name.
int pdf_make_iccbased(qx_device_pdf *pdev, cos_array_t *pca, int ncomps, const float *prange,
                      const qm_color_space *alt, pdf_resource_t **ppres, bool *pout_of_range)
{
    bool outside = false;
    for (int i = 0; prange != nullptr && i < ncomps; ++i)
        outside = outside || prange[2 * i] < 0 || prange[2 * i + 1] > 1;
    // A caller that passes pout_of_range undertakes to scale the values itself; for others a range
    // outside [0 1] is an error, raised before anything is allocated.
    if (pout_of_range != nullptr)
        *pout_of_range = outside;
    else if (outside)
        qm_return_error(qm_error_rangecheck);
    pdf_resource_t *pres;
    int code = pdf_alloc_resource(pdev, resourceOther, 0, &pres, -1);
    if (code < 0)
        return code;
    // Here pcs is the profile stream, not a colour space. It must become a stream before keys are
    // put in it.
    cos_stream_t *pcs = pres->object;
    cos_become(pcs, &cos_stream_procs);
    code = cos_array_add_c_string(pca, "/ICCBased");
    if (code >= 0)
        code = cos_dict_put_c_key_int(pcs, "/N", ncomps);
    // With ranges outside [0 1] the key is left out, since the profile then takes values already
    // scaled to the default range.
    if (code >= 0 && prange != nullptr && !outside)
        code = pdf_cie_add_ranges(pcs, prange, ncomps, true);
    if (code >= 0 && alt != nullptr && qdev_vector_device_space_index(alt) < 0) {
        cos_value_t v;
        if ((code = pdf_color_space_named(pdev, &v, nullptr, alt, &pdf_color_space_names, false,
                                          nullptr, 0)) >= 0)
            code = cos_dict_put_c_key(pcs, "/Alternate", &v);
    }
    if (code < 0) {
        pdf_forget_resource(pdev, pres, resourceOther);
        return code;
    }
    *ppres = pres;
    return 0;
}

int pdf_finish_iccbased(qx_device_pdf *pdev, cos_array_t *pca, pdf_resource_t *pres)
{
    // The id comes first because both the written object and the reference added to pca depend on
    // it.
    pdf_reserve_object_id(pdev, pres, 0);
    int code = cos_write_object(pres->object, pdev, resourceICC);
    if (code >= 0)
        code = cos_array_add_object(pca, pres->object);
    return code;
}

// On success *pout_ranges is null if all ranges lie within [0 1]; otherwise it is an array of 2 *
// n floats from pdf_memory that passes to the caller.
int pdf_convert_cie_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs,
                          int one_step, const float *const *trc_caches, const cie_matrix3 *pmat,
                          float **pout_ranges)
{
    *pout_ranges = nullptr;
    if (pdev->CompatibilityLevel < 1.3)
        qm_return_error(qm_error_rangecheck);
    const qm_cie_common *pcie = qm_cie_common_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    const cie_range *ranges;
    const char *data_space;
    int n;
    // The data space is chosen by component count alone: the three-component kinds are labelled
    // RGB and the four-component one CMYK, whatever their values mean.
    switch (pcs->type->index) {
    case qm_color_space_index_CIEA:
        ranges = &qm_cie_a_of(pcs)->RangeA, n = 1, data_space = "GRAY";
        break;
    case qm_color_space_index_CIEABC:
        ranges = qm_cie_abc_of(pcs)->RangeABC.ranges, n = 3, data_space = "RGB ";
        break;
    case qm_color_space_index_CIEDEF:
        ranges = qm_cie_def_of(pcs)->RangeDEF.ranges, n = 3, data_space = "RGB ";
        break;
    case qm_color_space_index_CIEDEFG:
        ranges = qm_cie_defg_of(pcs)->RangeDEFG.ranges, n = 4, data_space = "CMYK";
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    float fr[8];
    bool unit = true;
    for (int i = 0; i < n; ++i) {
        fr[2 * i] = ranges[i].rmin, fr[2 * i + 1] = ranges[i].rmax;
        unit = unit && unit_range(ranges[i]);
    }
    bool outside = false;
    pdf_resource_t *pres = nullptr;
    int code = pdf_make_iccbased(pdev, pca, n, fr, nullptr, &pres, &outside);
    if (code < 0)
        return code;
    std::vector<tag_t> tags;
    tags.push_back(text_tag("desc", true));
    tags.push_back(xyz_tag("wtpt", d50[0], d50[1], d50[2]));
    tags.push_back(text_tag("cprt", false));
    // This branch reads three caches and three matrix columns, so it fits only three-component
    // spaces. If any of the three arguments is absent, the sampled table is used instead.
    if (one_step != 0 && pmat != nullptr && trc_caches != nullptr) {
        static const char *const trc[3] = {"rTRC", "gTRC", "bTRC"};
        static const char *const col[3] = {"rXYZ", "gXYZ", "bXYZ"};
        for (int i = 0; i < 3; ++i)
            tags.push_back(trc_tag(trc[i], trc_caches[i]));
        const cie_vector3 &wp = pcie->points.WhitePoint;
        const cie_vector3 *cols[3] = {&pmat->cu, &pmat->cv, &pmat->cw};
        // Scaling each row by the ratio of whites means that columns summing to the space's white
        // point sum to the profile's white afterwards.
        for (int i = 0; i < 3; ++i)
            tags.push_back(xyz_tag(col[i], cols[i]->u * d50[0] / wp.u, cols[i]->v * d50[1] / wp.v,
                                   cols[i]->w * d50[2] / wp.w));
    } else {
        tag_t t;
        if ((code = a2b0_tag(pcs, pcie, n, ranges, pdev->pdf_memory, &t)) < 0) {
            pdf_forget_resource(pdev, pres, resourceOther);
            return code;
        }
        tags.push_back(std::move(t));
    }
    const std::vector<byte> profile = assemble(data_space, tags);
    code = cos_stream_add_bytes(pres->object, profile.data(), (uint)profile.size());
    if (code < 0) {
        pdf_forget_resource(pdev, pres, resourceOther);
        return code;
    }
    if ((code = pdf_finish_iccbased(pdev, pca, pres)) < 0)
        return code;
    if (outside) {
        // The profile takes values scaled into [0 1]: the ranges go back to
        // the colour-space resource, which scales colours and functions.
        float *r = reinterpret_cast<float *>(
            qm_alloc_bytes(pdev->pdf_memory, sizeof(float) * 2 * n, "pdf_convert_cie_space"));
        if (r == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(r, fr, sizeof(float) * 2 * n);
        *pout_ranges = r;
    }
    return 0;
}

// The null passed for pout_of_range makes a profile with ranges outside [0 1] fail with a
// rangecheck, as its bytes are embedded unchanged and no scaling is handed back. The base space
// serves as the alternate.
int pdf_iccbased_color_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs)
{
    const qmicc_profile *prof =
        pcs->cmm_icc_profile_data != nullptr ? qmicc_prof(pcs->cmm_icc_profile_data) : nullptr;
    if (prof == nullptr || prof->buffer == nullptr || prof->s.buffer_size <= 0 ||
        pdev->CompatibilityLevel < 1.3)
        qm_return_error(qm_error_rangecheck);
    const int n = prof->s.num_comps;
    pdf_resource_t *pres = nullptr;
    int code = pdf_make_iccbased(pdev, pca, n, prof->s.Range, pcs->base_space, &pres, nullptr);
    if (code < 0)
        return code;
    code = cos_stream_add_bytes(pres->object, prof->buffer, (uint)prof->s.buffer_size);
    if (code < 0) {
        pdf_forget_resource(pdev, pres, resourceOther);
        return code;
    }
    return pdf_finish_iccbased(pdev, pca, pres);
}
