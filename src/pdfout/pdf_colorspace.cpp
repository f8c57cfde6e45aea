// Colour spaces in PDF form: device names, and arrays written once as
// ColorSpace resources and shared by every equal space (Separation, DeviceN,
// Indexed, Pattern with a base).
#include <cstring>

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "color/cie_space.h"
#include "color/color_space.h"
#include "color/devicen.h"
#include "color/icc_profile.h"
#include "device/dcolor.h"
#include "function/function.h"
#include "pdfout/pdf_cie_icc.h"
#include "pdfout/pdf_device.h"
#include "stream/filter_psse.h"
#include "stream/stream_print.h"

// Full names, used for spaces nested in arrays: add_space and the Colorants loop pass this table
// whatever table the outer caller chose. The leading slash is part of each string, because the
// strings become values unchanged.
const pdf_color_space_names_t pdf_color_space_names = {"/DeviceCMYK", "/DeviceGray", "/DeviceRGB",
                                                       "/Indexed"};
// The abbreviations PDF allows in inline images. A caller of pdf_color_space_named who passes this
// table gets short device names, but the members of an array space still get the full ones.
const pdf_color_space_names_t pdf_color_space_names_short = {"/CMYK", "/G", "/RGB", "/I"};

namespace {

// The space's serialised form (the library's serialisation).
int serialize_space(qx_device_pdf *pdev, const qm_color_space *pcs, byte **pdata, uint *psize)
{
    if (pcs->type->serialize == nullptr)
        qm_return_error(qm_error_unregistered);
    // The serialiser runs twice. This first pass goes to a stream that counts positions and stores
    // nothing, which gives the exact buffer size for the second pass.
    stream s;
    s_init(&s, nullptr);
    swrite_position_only(&s);
    int code = pcs->type->serialize(pcs, &s);
    if (code < 0)
        qm_return_error(qm_error_unregistered);
    const uint size = (uint)stell(&s);
    // A space may serialise to no bytes at all. One byte is allocated even then, so that a null
    // result can be read as out of memory.
    byte *data =
        qm_alloc_bytes(pdev->pdf_memory, size == 0 ? 1 : size, "pdf_color_space(serialized)");
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    s_init(&s, nullptr);
    swrite_string(&s, data, size);
    code = pcs->type->serialize(pcs, &s);
    // Both passes must give the same length, because find_serialized compares length and bytes and
    // a partial form would match the wrong space. After success the buffer belongs to the caller,
    // who frees it or hands it to a resource.
    if (code < 0 || (uint)stell(&s) != size) {
        qm_free_object(pdev->pdf_memory, data, "pdf_color_space(serialized)");
        qm_return_error(qm_error_unregistered);
    }
    *pdata = data;
    *psize = size;
    return 0;
}

// Finds a written space by content rather than by id, so that two spaces with different ids but
// equal definitions share one resource. All chains are walked, since the id of the equal space is
// not known. The length is compared first, which keeps memcmp inside both buffers.
pdf_resource_t *find_serialized(qx_device_pdf *pdev, const byte *data, uint size)
{
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i)
        for (pdf_resource_t *pres = pdev->resources[resourceColorSpace][i]; pres != nullptr;
             pres = pres->next)
            if (pres->serialized != nullptr && pres->serialized_size == size &&
                std::memcmp(pres->serialized, data, size) == 0 && pres->object != nullptr)
                return pres;
    return nullptr;
}

// Turns a colorant's number into a PDF name value through the space's own name procedure. A
// missing procedure, a failing one and one that yields no string all end as rangecheck, so callers
// see one error for a colorant that cannot be named.
int colorant_name(qx_device_pdf *pdev, qm_cspace_colorname_proc proc, std::uint32_t name,
                  cos_value_t *pvalue)
{
    byte *str = nullptr;
    uint len = 0;
    if (proc == nullptr || proc(pdev->memory, name, &str, &len) < 0 || str == nullptr)
        qm_return_error(qm_error_rangecheck);
    return pdf_string_to_cos_name(pdev, str, len, pvalue);
}

// Adds the value of a space written without by-name to an array.
int add_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs,
              const float **ppranges)
{
    // The nested space goes back through pdf_color_space_named, so a base that is itself an array
    // becomes a finished resource of its own before the outer array is complete. by_name is false
    // because an array has to refer to the object and not to a name in a page's resources.
    cos_value_t v;
    const int code =
        pdf_color_space_named(pdev, &v, ppranges, pcs, &pdf_color_space_names, false, nullptr, 0);
    if (code < 0)
        return code;
    return cos_array_add(pca, &v);
}

// For PDF/X (and PDF/A of the other process model) a tint transform into
// RGB becomes one into CMYK, or the reverse: an exponential function between
// the converted colours of tints 0 and 1, written in place of the original.
int converted_tint_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_function_t *pfn,
                         bool to_cmyk)
{
    qm_memory_t *mem = pdev->pdf_memory;
    const int m = pfn->params.m, n = to_cmyk ? 4 : 3;
    float in[QM_CLIENT_COLOR_MAX_COMPONENTS] = {0}, out[2][QM_CLIENT_COLOR_MAX_COMPONENTS];
    // Checked before the loops below, because in and out have fixed sizes and function_evaluate
    // fills as many outputs as the function has.
    if (m > QM_CLIENT_COLOR_MAX_COMPONENTS || pfn->params.n > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    float conv[2][4];
    for (int t = 0; t < 2; ++t) {
        // All inputs get the same tint, so only the two ends of the transform are sampled: no
        // colorant at t = 0, full colorants at t = 1.
        for (int i = 0; i < m; ++i)
            in[i] = (float)t;
        int code = function_evaluate(pfn, in, out[t]);
        if (code < 0)
            return code;
        const float *v = out[t];
        if (to_cmyk) {
            // Black takes the whole common part and the other inks the rest. RGB 0.2 0.4 0.6 gives
            // k = 1 - 0.6 = 0.4, then C = 0.4, M = 0.2, Y = 0.
            const float k = 1 - std::max(v[0], std::max(v[1], v[2]));
            conv[t][0] = 1 - v[0] - k, conv[t][1] = 1 - v[1] - k, conv[t][2] = 1 - v[2] - k;
            conv[t][3] = k;
        } else {
            // Black is added to each ink and the sum is capped at 1, so a component cannot fall
            // below 0. CMYK 0.5 0 0 0.2 gives RGB 0.3 0.8 0.8.
            for (int i = 0; i < 3; ++i)
                conv[t][i] = 1 - std::min(1.0f, v[i] + v[3]);
        }
    }
    float *domain = reinterpret_cast<float *>(
        qm_alloc_bytes(mem, 2 * m * sizeof(float), "pdf_make_function(Domain)"));
    float *range = reinterpret_cast<float *>(
        qm_alloc_bytes(mem, 2 * n * sizeof(float), "pdf_make_function(Range)"));
    float *c0 =
        reinterpret_cast<float *>(qm_alloc_bytes(mem, n * sizeof(float), "pdf_make_function(C0)"));
    float *c1 =
        reinterpret_cast<float *>(qm_alloc_bytes(mem, n * sizeof(float), "pdf_make_function(C1)"));
    if (domain == nullptr || range == nullptr || c0 == nullptr || c1 == nullptr) {
        // Some of the four allocations may have succeeded. They are released one by one here
        // because no parameter structure holds them yet.
        for (void *p : {static_cast<void *>(domain), static_cast<void *>(range),
                        static_cast<void *>(c0), static_cast<void *>(c1)})
            if (p != nullptr)
                qm_free_object(mem, p, "pdf_make_function");
        qm_return_error(qm_error_VMerror);
    }
    // Tints and converted colours both lie in [0 1], so Domain and Range are filled with 0 1
    // pairs: m pairs for the inputs, n for the outputs.
    for (int i = 0; i < m; ++i)
        domain[2 * i] = 0, domain[2 * i + 1] = 1;
    for (int i = 0; i < n; ++i) {
        range[2 * i] = 0, range[2 * i + 1] = 1;
        c0[i] = conv[0][i], c1[i] = conv[1][i];
    }
    qm_function_exponential_params params{};
    params.m = m;
    params.Domain = domain;
    params.n = n;
    params.Range = range;
    params.C0 = c0;
    params.C1 = c1;
    // With exponent 1 the function is the straight line C0 + t * (C1 - C0). A component with C0 =
    // 1 and C1 = 0.4 has the value 0.7 at tint 0.5.
    params.N = 1;
    qm_function_t *pnew;
    int code = qm_function_exponential_init(&pnew, &params, mem);
    if (code < 0) {
        // The arrays are still the caller's when the init fails, so they are freed through the
        // parameters. After a successful init they go with the function and must not be freed
        // separately.
        qm_function_exponential_free_params(&params, mem);
        return code;
    }
    cos_value_t fv;
    // These are the third and fourth elements of the array, alternate space and tint transform.
    // The family name and the colorant names must already be in it, and attributes may only follow
    // afterwards.
    if ((code = cos_array_add_c_string(pca, to_cmyk ? "/DeviceCMYK" : "/DeviceRGB")) >= 0 &&
        (code = pdf_function(pdev, pnew, &fv)) >= 0)
        code = cos_array_add(pca, &fv);
    // Runs on success and failure alike: the function object is needed only until pdf_function has
    // turned it into a value. The true argument releases its parameter arrays too.
    pnew->head.procs.free(pnew, true, mem);
    return code;
}

// Builds the array shared by Separation and DeviceN in the order PDF fixes: family, name or names,
// alternate space, tint transform and, if given, attributes. A failure leaves the array half
// filled; pdf_color_space_named then drops the whole resource.
int separation_color_space(qx_device_pdf *pdev, cos_array_t *pca, const char *csname,
                           const cos_value_t *snames, const qm_color_space *alt,
                           const qm_function_t *pfn, const cos_value_t *attributes)
{
    int code;
    if ((code = cos_array_add_c_string(pca, csname)) < 0 ||
        (code = cos_array_add_no_copy(pca, snames)) < 0)
        return code;
    const int adsi = qdev_vector_device_space_index(alt);
    // PDF/X turns an RGB alternate into CMYK whatever the process model is, while PDF/A does so
    // only with a CMYK model. A non-device alternate matches neither flag and is written as it is.
    const bool to_cmyk = adsi == qm_color_space_index_DeviceRGB &&
                         (pdev->PDFX || (pdev->PDFA && pdev->pcm_index == pdf_pcm_cmyk));
    const bool to_rgb = adsi == qm_color_space_index_DeviceCMYK && pdev->PDFA &&
                        pdev->pcm_index == pdf_pcm_rgb;
    if (to_cmyk || to_rgb) {
        if ((code = converted_tint_space(pdev, pca, pfn, to_cmyk)) < 0)
            return code;
        if (attributes != nullptr && (code = cos_array_add(pca, attributes)) < 0)
            return code;
        return 0;
    }
    // An alternate whose ranges were scaled into [0 1] reports its original ranges here. The tint
    // transform's results have to be scaled by the same ranges, or they would no longer fit the
    // alternate. The alternate must therefore be added before the function is written.
    const float *ranges = nullptr;
    if ((code = add_space(pdev, pca, alt, &ranges)) < 0)
        return code;
    cos_value_t fv;
    if ((code = pdf_function_scaled(pdev, pfn, reinterpret_cast<const qm_range *>(ranges), &fv)) <
            0 ||
        (code = cos_array_add(pca, &fv)) < 0)
        return code;
    if (attributes != nullptr && (code = cos_array_add(pca, attributes)) < 0)
        return code;
    return 0;
}

int indexed_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs)
{
    const qm_indexed_params &ip = pcs->params.indexed;
    const qm_color_space *base = pcs->base_space;
    // Indexed samples are at most one byte wide in PDF, so 255 is the highest index. The limit
    // also keeps the palette small: at most 256 entries of n bytes.
    if (ip.hival > 255)
        qm_return_error(qm_error_rangecheck);
    const int bindex = base->type->index;
    // Before 1.3 these families are refused as a base, except for ps2write output, which skips the
    // test.
    if (pdev->CompatibilityLevel < 1.3 && !pdev->is_ps2write &&
        (bindex == qm_color_space_index_Pattern || bindex == qm_color_space_index_Separation ||
         bindex == qm_color_space_index_Indexed || bindex == qm_color_space_index_DeviceN))
        qm_return_error(qm_error_rangecheck);
    const int n = base->type->num_components(base);
    const uint entries = (uint)ip.hival + 1;
    uint size = entries * (uint)n;
    qm_memory_t *mem = pdev->pdf_memory;
    byte *table = qm_alloc_bytes(mem, size == 0 ? 1 : size, "pdf_color_space(palette)");
    if (table == nullptr)
        qm_return_error(qm_error_VMerror);
    // A string table that is long enough already has the wanted layout, n bytes per entry, and is
    // copied. A procedure, or a table shorter than entries * n, goes through the lookup entry by
    // entry.
    if (!ip.use_proc && ip.lookup.table.data != nullptr && ip.lookup.table.size >= size) {
        std::memcpy(table, ip.lookup.table.data, size);
    } else {
        for (uint i = 0; i < entries; ++i) {
            qm_client_color cc{};
            qm_cspace_indexed_lookup(pcs, (int)i, &cc);
            for (int k = 0; k < n; ++k) {
                // The base spaces met here have components in [0 1].
                const double v = cc.paint_values[k] * 255;
                // Clamps first and then rounds to the nearest byte: 0.5 gives 127.5 and is stored
                // as 128, and 1.0 gives 255.5, which truncates to 255 without overflowing.
                table[i * n + k] = (byte)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
            }
        }
    }
    const qm_color_space *write_base = base;
    cos_value_t base_value;
    bool gray = false;
    // A palette over DeviceRGB in which all entries have equal components is written over
    // DeviceGray, at a third of the size. A single coloured entry stops the scan and keeps RGB.
    if (qdev_vector_device_space_index(base) == qm_color_space_index_DeviceRGB) {
        gray = true;
        for (uint i = 0; i < entries && gray; ++i)
            gray = table[i * 3] == table[i * 3 + 1] && table[i * 3 + 1] == table[i * 3 + 2];
        if (gray) {
            // Packs the table in place. The read position i * 3 is never behind the write position
            // i, so no entry is overwritten before it is read: 10 10 10 200 200 200 becomes 10
            // 200.
            for (uint i = 0; i < entries; ++i)
                table[i] = table[i * 3];
            size = entries;
        }
    }
    int code = cos_array_add_c_string(pca, pdf_color_space_names.Indexed);
    if (code >= 0) {
        if (gray)
            code = cos_array_add(pca,
                                 cos_c_string_value(&base_value, pdf_color_space_names.DeviceGray));
        else
            code = add_space(pdev, pca, write_base, nullptr);
    }
    // The highest index stays the same for a table reduced to gray, because only the bytes per
    // entry have changed, not the number of entries.
    if (code >= 0)
        code = cos_array_add_int(pca, ip.hival);
    if (code >= 0) {
        // An escaped byte takes at most four characters, a backslash and three octal digits, and
        // the two parentheses make up the rest. A full CMYK palette of 1024 bytes thus needs 4098.
        byte *text = qm_alloc_bytes(mem, 4 * size + 2, "pdf_color_space(table)");
        if (text == nullptr) {
            code = qm_error_here(qm_error_VMerror);
        } else {
            uint len = 0;
            text[len++] = '(';
            for (uint i = 0; i < size; ++i)
                len += s_PSSE_encode_byte(table[i], text + len);
            text[len++] = ')';
            cos_value_t v;
            code = cos_array_add(pca, cos_string_value(&v, text, len));
            qm_free_object(mem, text, "pdf_color_space(table)");
        }
    }
    qm_free_object(mem, table, "pdf_color_space(palette)");
    return code;
}

// ---------------------------------------------------------------- CIE-based spaces

// Whether a 512-entry cache is a power function, and its exponent.
bool cie_values_are_exponential(const float *v, float *pexpt)
{
    // Fits d * x^p through the samples near one third and at the end, then tests the curve at the
    // sample near two thirds. The curve must start at 0, and b and d need the same sign for the
    // logarithm to exist. For the identity, b / d is 170/511, so p = 1, and c is 341/511 as
    // expected.
    const double a = v[0], b = v[170], c = v[341], d = v[511];
    if (std::fabs(a) >= 0.001 || std::fabs(d) < 0.001 || b == 0 || (b < 0) != (d < 0))
        return false;
    const double p = std::log(b / d) / std::log(170.0 / 511.0);
    // Written as a negated comparison so that a NaN from the power or the logarithm also counts as
    // no match.
    if (!(std::fabs(c - d * std::pow(341.0 / 511.0, p)) < 0.001))
        return false;
    *pexpt = (float)p;
    return true;
}

bool matrix_is_identity(const cie_matrix3 &m)
{
    // Compares exactly, without a tolerance. A matrix that differs from the identity by rounding
    // counts as a real matrix and is written or put into the profile.
    return m.cu.u == 1 && m.cu.v == 0 && m.cu.w == 0 && m.cv.u == 0 && m.cv.v == 1 && m.cv.w == 0 &&
           m.cw.u == 0 && m.cw.v == 0 && m.cw.w == 1;
}

int add_vector3(qx_device_pdf *pdev, cos_dict_t *pcd, const char *key, const cie_vector3 &v)
{
    const float f[3] = {v.u, v.v, v.w};
    return cos_dict_put_c_key_floats(pcd, key, f, 3);
}

// WhitePoint and, unless it is 0 0 0, BlackPoint; then the dictionary goes
// into the array.
int finish_cie_space(qx_device_pdf *pdev, cos_array_t *pca, cos_dict_t *pcd,
                     const qm_cie_common *pcie)
{
    // This function takes charge of the dictionary: the array gets it on success, and it is freed
    // here on failure. Callers must not free it after this call. The family name must already be
    // in the array, since the dictionary is its second element.
    int code = add_vector3(pdev, pcd, "/WhitePoint", pcie->points.WhitePoint);
    const cie_vector3 &bp = pcie->points.BlackPoint;
    if (code >= 0 && (bp.u != 0 || bp.v != 0 || bp.w != 0))
        code = add_vector3(pdev, pcd, "/BlackPoint", bp);
    if (code >= 0)
        code = cos_array_add_object(pca, pcd);
    if (code < 0)
        cos_free(pcd, "pdf_color_space(dict)");
    return code;
}

float lab_g(double t)
{
    // The inverse of the CIE Lab curve: a cube above 6/29 and a straight line below. Both parts
    // give 216/24389, about 0.0089, at the joint, and t = 1 gives 1, which puts white at the white
    // point.
    return (float)(t >= 6.0 / 29 ? t * t * t : (t - 4.0 / 29) * (108.0 / 841));
}

bool near(double a, double b) { return std::fabs(a - b) < 0.001; }

// The standard Lab procedures in a CIEBasedABC space.
bool is_lab(const qm_cie_abc *abc)
{
    // The matrix adds a/500 to the first component and subtracts b/200 from the third, as in the
    // Lab formulas. It must match exactly, whereas the decoding curves below need only be within
    // 0.001.
    const cie_matrix3 &ma = abc->MatrixABC;
    if (!(ma.cu.u == 1 && ma.cu.v == 1 && ma.cu.w == 1 && ma.cv.u == 1 && ma.cv.v == 0 &&
          ma.cv.w == 0 && ma.cw.u == 0 && ma.cw.v == 0 && ma.cw.w == -1) ||
        !matrix_is_identity(abc->MatrixLMN))
        return false;
    const cie_vector3 &wp = abc->points.WhitePoint;
    const float wpv[3] = {wp.u, wp.v, wp.w};
    // Each cache is compared at its own inputs (entry i stands for
    // base + i / factor).
    auto input = [](const cie_cache_params &p, int i) { return p.base + i / p.factor; };
    for (int i = 0; i < cie_cache_size; ++i) {
        const cie_vector_cache *c = abc->caches_DecodeABC.caches;
        const double x0 = input(c[0].floats.params, i), x1 = input(c[1].floats.params, i),
                     x2 = input(c[2].floats.params, i);
        // Lightness 100 must decode to 116/116 = 1, a value of 50 on the second axis to 0.1, and
        // 50 on the third to 0.25.
        if (!near(c[0].floats.values[i], (x0 + 16) / 116) ||
            !near(c[1].floats.values[i], x1 / 500) || !near(c[2].floats.values[i], x2 / 200))
            return false;
        for (int j = 0; j < 3; ++j)
            if (!near(abc->caches_DecodeLMN[j].values[i],
                      wpv[j] * lab_g(input(abc->caches_DecodeLMN[j].params, i))))
                return false;
    }
    return true;
}

// CalRGB or Lab for a CIEBasedABC space, CalGray for a CIEBasedA one;
// every other CIE space as ICCBased with a profile made for it (whose
// ranges, when outside [0 1], come back in *pranges).
int cie_space(qx_device_pdf *pdev, cos_array_t *pca, const qm_color_space *pcs, float **pranges)
{
    // Allocated before the kind of result is known. Each path below therefore has to free the
    // dictionary, before turning to a profile or on an error, or pass it to finish_cie_space.
    cos_dict_t *pcd = cos_dict_alloc(pdev, "pdf_color_space(dict)");
    if (pcd == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = 0;
    if (pcs->type->index == qm_color_space_index_CIEA) {
        const qm_cie_a *pa = qm_cie_a_of(pcs);
        float gamma = 1, g[3];
        bool ok = pa != nullptr && matrix_is_identity(pa->MatrixLMN) && pa->RangeA.rmin == 0 &&
                  pa->RangeA.rmax == 1 && pa->MatrixA.u == 1 && pa->MatrixA.v == 1 &&
                  pa->MatrixA.w == 1;
        if (ok) {
            const bool lmn_identity = pa->caches_DecodeLMN[0].params.is_identity &&
                                      pa->caches_DecodeLMN[1].params.is_identity &&
                                      pa->caches_DecodeLMN[2].params.is_identity;
            // The power curve may lie in DecodeA or in DecodeLMN, but the other stage must then be
            // the identity, because CalGray can express just one curve. In DecodeLMN all three
            // exponents must be equal, since CalGray has a single Gamma.
            if (pa->caches_DecodeA.floats.params.is_identity) {
                ok = cie_values_are_exponential(pa->caches_DecodeLMN[0].values, &g[0]) &&
                     cie_values_are_exponential(pa->caches_DecodeLMN[1].values, &g[1]) &&
                     cie_values_are_exponential(pa->caches_DecodeLMN[2].values, &g[2]) &&
                     g[0] == g[1] && g[1] == g[2];
                gamma = g[0];
            } else {
                ok = lmn_identity &&
                     cie_values_are_exponential(pa->caches_DecodeA.floats.values, &gamma);
            }
        }
        if (!ok) {
            cos_free(pcd, "pdf_color_space(dict)");
            return pdf_convert_cie_space(pdev, pca, pcs, 0, nullptr, nullptr, pranges);
        }
        // A Gamma within 0.001 of 1 is left out, 1 being the default in PDF.
        if ((code = cos_array_add_c_string(pca, "/CalGray")) >= 0 && !near(gamma, 1))
            code = cos_dict_put_c_key_real(pcd, "/Gamma", gamma);
        return code < 0 ? (cos_free(pcd, "pdf_color_space(dict)"), code)
                        : finish_cie_space(pdev, pca, pcd, pa);
    }
    const qm_cie_abc *abc = qm_cie_abc_of(pcs);
    // CIEDEF and CIEDEFG spaces start with a lookup table, which the calibrated PDF families
    // cannot hold, so they go straight to a profile.
    if (pcs->type->index != qm_color_space_index_CIEABC || abc == nullptr) {
        cos_free(pcd, "pdf_color_space(dict)");
        return pdf_convert_cie_space(pdev, pca, pcs, 0, nullptr, nullptr, pranges);
    }
    const bool unit = check_range(abc->RangeABC.ranges, 3);
    bool lmn_identity = true, abc_identity = true;
    for (int i = 0; i < 3; ++i) {
        lmn_identity = lmn_identity && abc->caches_DecodeLMN[i].params.is_identity;
        abc_identity = abc_identity && abc->caches_DecodeABC.caches[i].floats.params.is_identity;
    }
    const float *caches[3] = {nullptr, nullptr, nullptr};
    const cie_matrix3 *matrix = nullptr;
    int one_step = 0;
    // Looks for a pipeline that shrinks to one set of curves followed by one matrix. Here the
    // curves are in DecodeABC, and whichever matrix is not the identity follows them. If neither
    // is the identity, matrix stays null and the space needs a lookup table.
    if (lmn_identity) {
        one_step = 2;
        for (int i = 0; i < 3; ++i)
            caches[i] = abc->caches_DecodeABC.caches[i].floats.values;
        if (matrix_is_identity(abc->MatrixABC))
            matrix = &abc->MatrixLMN;
        else if (matrix_is_identity(abc->MatrixLMN))
            matrix = &abc->MatrixABC;
    } else if (abc_identity && matrix_is_identity(abc->MatrixABC)) {
        one_step = 1;
        for (int i = 0; i < 3; ++i)
            caches[i] = abc->caches_DecodeLMN[i].values;
        matrix = &abc->MatrixLMN;
    }
    float gamma[3];
    // The order of the tests matters: caches holds null pointers when neither branch above ran,
    // and the test of matrix keeps them from being read. The [0 1] range is needed because CalRGB
    // components have no other.
    if (unit && matrix != nullptr && cie_values_are_exponential(caches[0], &gamma[0]) &&
        cie_values_are_exponential(caches[1], &gamma[1]) &&
        cie_values_are_exponential(caches[2], &gamma[2])) {
        code = cos_array_add_c_string(pca, "/CalRGB");
        if (code >= 0 && !(near(gamma[0], 1) && near(gamma[1], 1) && near(gamma[2], 1)))
            code = cos_dict_put_c_key_floats(pcd, "/Gamma", gamma, 3);
        if (code >= 0 && !matrix_is_identity(*matrix)) {
            const cie_matrix3 &m = *matrix;
            // Written column by column, the X, Y and Z of the first component before those of the
            // second, which is the order PDF expects in /Matrix.
            const float f[9] = {m.cu.u, m.cu.v, m.cu.w, m.cv.u, m.cv.v,
                                m.cv.w, m.cw.u, m.cw.v, m.cw.w};
            code = cos_dict_put_c_key_floats(pcd, "/Matrix", f, 9);
        }
        return code < 0 ? (cos_free(pcd, "pdf_color_space(dict)"), code)
                        : finish_cie_space(pdev, pca, pcd, abc);
    }
    if (is_lab(abc)) {
        code = cos_array_add_c_string(pca, "/Lab");
        const cie_range *r = abc->RangeABC.ranges;
        // Only the second and third ranges are written, because lightness in a PDF Lab space has
        // the fixed range 0 to 100.
        const float range[4] = {r[1].rmin, r[1].rmax, r[2].rmin, r[2].rmax};
        if (code >= 0)
            code = cos_dict_put_c_key_floats(pcd, "/Range", range, 4);
        return code < 0 ? (cos_free(pcd, "pdf_color_space(dict)"), code)
                        : finish_cie_space(pdev, pca, pcd, abc);
    }
    cos_free(pcd, "pdf_color_space(dict)");
    // Without a single matrix one_step becomes 0, which asks for a lookup table even if the curves
    // were collected above.
    return pdf_convert_cie_space(pdev, pca, pcs, matrix != nullptr ? one_step : 0, caches, matrix,
                                 pranges);
}

bool allowed_by_strategy(const qx_device_pdf *pdev, int dsi)
{
    // Gray passes under each conversion strategy, since both CMYK and RGB output may hold it.
    // Without one of these three strategies no device space is refused.
    switch (pdev->params.ColorConversionStrategy) {
    case ccs_CMYK:
        return dsi == qm_color_space_index_DeviceCMYK || dsi == qm_color_space_index_DeviceGray;
    case ccs_sRGB:
        return dsi == qm_color_space_index_DeviceRGB || dsi == qm_color_space_index_DeviceGray;
    case ccs_Gray:
        return dsi == qm_color_space_index_DeviceGray;
    default:
        return true;
    }
}

const char *device_name(const pdf_color_space_names_t *pcsn, int dsi)
{
    return dsi == qm_color_space_index_DeviceGray  ? pcsn->DeviceGray
           : dsi == qm_color_space_index_DeviceRGB ? pcsn->DeviceRGB
                                                   : pcsn->DeviceCMYK;
}

// An ICC-based space written with its own profile: from 1.3, with the
// profile's bytes at hand and its ranges inside [0 1].
bool icc_writable(const qx_device_pdf *pdev, const qm_color_space *pcs)
{
    if (pdev->CompatibilityLevel < 1.3 || pcs->cmm_icc_profile_data == nullptr)
        return false;
    const qmicc_profile *prof = qmicc_prof(pcs->cmm_icc_profile_data);
    if (prof->buffer == nullptr || prof->s.buffer_size <= 0)
        return false;
    // A component range such as -128 to 127 makes the profile unusable here, and
    // pdf_color_space_named then falls back to the alternate space.
    for (int i = 0; i < prof->s.num_comps && i < QMICC_MAX_CHAN; ++i)
        if (prof->s.Range[2 * i] < 0 || prof->s.Range[2 * i + 1] > 1)
            return false;
    return true;
}

}  // namespace

int pdf_color_space_named(qx_device_pdf *pdev, cos_value_t *pvalue, const float **ppranges,
                          const qm_color_space *pcs, const pdf_color_space_names_t *pcsn,
                          bool by_name, const byte *res_name, int name_length)
{
    // Cleared at once, so that the returns below which write no resource leave the caller with
    // null, meaning no scaling.
    if (ppranges != nullptr)
        *ppranges = nullptr;
    // The steps run from cheap to costly: plain device names, a bare Pattern, a resource already
    // written under this id, one with equal serialised content, and last a new resource. Nested
    // spaces come back through this function, so the same sharing and checks apply to them.
    int dsi = qdev_vector_device_space_index(pcs);
    const int index = pcs->type->index;
    if (dsi < 0 && index == qm_color_space_index_ICC && !icc_writable(pdev, pcs)) {
        // Below 1.3, or without profile bytes, an ICC space stands as its
        // alternate, or as the device space of its component count.
        if (res_name != nullptr)
            return 0;
        if (pcs->base_space != nullptr)
            return pdf_color_space_named(pdev, pvalue, ppranges, pcs->base_space, pcsn, by_name,
                                         nullptr, 0);
        const int n = pcs->type->num_components(pcs);
        dsi = n == 1   ? qm_color_space_index_DeviceGray
              : n == 3 ? qm_color_space_index_DeviceRGB
              : n == 4 ? qm_color_space_index_DeviceCMYK
                       : -1;
        // Two or five components, for instance, match no device space.
        if (dsi < 0)
            qm_return_error(qm_error_rangecheck);
    }
    if (dsi >= 0) {
        if (!allowed_by_strategy(pdev, dsi))
            qm_return_error(qm_error_rangecheck);
        cos_c_string_value(pvalue, device_name(pcsn, dsi));
        return 0;
    }
    if (index == qm_color_space_index_Pattern && !pcs->params.pattern_has_base) {
        cos_c_string_value(pvalue, "/Pattern");
        return 0;
    }
    // When everything is converted to a device space, no other family may remain. Pattern passes
    // here because its base is checked when add_space comes back through this function.
    if (pdev->params.ColorConversionStrategy == ccs_CMYK ||
        pdev->params.ColorConversionStrategy == ccs_sRGB ||
        pdev->params.ColorConversionStrategy == ccs_Gray)
        if (index != qm_color_space_index_Pattern)
            qm_return_error(qm_error_rangecheck);
    // An equal space already written.
    pdf_resource_t *pres = pdf_find_resource_by_qm_id(pdev, resourceColorSpace, pcs->id);
    byte *serialized = nullptr;
    uint serialized_size = 0;
    int code;
    // An id match whose object is gone counts as no match, and pres is then replaced by the result
    // of the content search.
    if (pres == nullptr || pres->object == nullptr) {
        if ((code = serialize_space(pdev, pcs, &serialized, &serialized_size)) < 0)
            return code;
        pres = find_serialized(pdev, serialized, serialized_size);
        if (pres != nullptr) {
            qm_free_object(pdev->pdf_memory, serialized, "pdf_color_space(serialized)");
            serialized = nullptr;
        }
    }
    if (pres == nullptr) {
        const double level = pdev->CompatibilityLevel;
        code = 0;
        // All refusals come before the resource is allocated, so a space that cannot be written
        // leaves nothing behind and the caller may try another form. Separation and DeviceN also
        // need a tint transform, which becomes the fourth element.
        switch (index) {
        case qm_color_space_index_DeviceN:
            if (!pdev->PreserveDeviceN || level < 1.3 || pcs->params.device_n.map == nullptr ||
                pcs->params.device_n.map->function == nullptr)
                code = qm_error_here(qm_error_rangecheck);
            break;
        case qm_color_space_index_Separation:
            if (!pdev->PreserveSeparation || pcs->params.separation.map == nullptr ||
                pcs->params.separation.map->function == nullptr)
                code = qm_error_here(qm_error_rangecheck);
            break;
        case qm_color_space_index_Indexed:
        case qm_color_space_index_Pattern:
            break;
        case qm_color_space_index_CIEABC:
        case qm_color_space_index_CIEA:
        case qm_color_space_index_CIEDEF:
        case qm_color_space_index_CIEDEFG:
        case qm_color_space_index_ICC:
            break;
        default:
            code = qm_error_here(qm_error_rangecheck);
        }
        if (code < 0) {
            qm_free_object(pdev->pdf_memory, serialized, "pdf_color_space(serialized)");
            return code;
        }
        if ((code = pdf_alloc_resource(pdev, resourceColorSpace, pcs->id, &pres, -1)) < 0) {
            qm_free_object(pdev->pdf_memory, serialized, "pdf_color_space(serialized)");
            return code;
        }
        // From here on the resource holds the serialised bytes, which later equal spaces are
        // compared with. The error paths below must not free them separately.
        pres->serialized = serialized;
        pres->serialized_size = serialized_size;
        cos_array_t *pca = pres->object;
        cos_become(pca, &cos_array_procs);
        switch (index) {
        case qm_color_space_index_DeviceN: {
            const qm_device_n_params &dp = pcs->params.device_n;
            cos_array_t *names = cos_array_alloc(pdev, "pdf_color_space(names)");
            if (names == nullptr)
                code = qm_error_here(qm_error_VMerror);
            // The loop condition includes code, so it is skipped when the names array could not be
            // allocated.
            for (uint i = 0; code >= 0 && i < dp.num_components; ++i) {
                cos_value_t v;
                if ((code = colorant_name(pdev, dp.get_colorname_string, dp.names[i], &v)) >= 0)
                    code = cos_array_add_no_copy(names, &v);
            }
            cos_value_t nv, av;
            const cos_value_t *attributes = nullptr;
            if (code >= 0 && dp.colorants != nullptr) {
                // The Colorants attributes: a shared resource of the kind Other.
                pdf_resource_t *pattr;
                if ((code = pdf_alloc_resource(pdev, resourceOther, 0, &pattr, -1)) >= 0) {
                    cos_become(pattr->object, &cos_dict_procs);
                    cos_dict_t *colorants = cos_dict_alloc(pdev, "pdf_color_space(Colorants)");
                    if (colorants == nullptr)
                        code = qm_error_here(qm_error_VMerror);
                    for (const qm_device_n_attributes *a = dp.colorants; code >= 0 && a != nullptr;
                         a = a->next) {
                        cos_value_t name, space;
                        if ((code = colorant_name(pdev, dp.get_colorname_string, a->colorant_name,
                                                  &name)) < 0)
                            break;
                        // Each colorant's own space is written in full, as a resource if it is not
                        // a device space, while the outer DeviceN array is still being built.
                        code = pdf_color_space_named(pdev, &space, nullptr, a->cspace,
                                                     &pdf_color_space_names, false, nullptr, 0);
                        if (code >= 0)
                            code = cos_dict_put(colorants, name.contents.chars.data,
                                                name.contents.chars.size, &space);
                        // The name was allocated by colorant_name and is released whether or not
                        // the entry was stored. When naming fails, the loop is left earlier with
                        // nothing to release.
                        qm_free_object(pdev->pdf_memory, name.contents.chars.data,
                                       "pdf_string_to_cos_name");
                    }
                    if (code >= 0)
                        code = cos_dict_put_c_key_object(pattr->object, "/Colorants", colorants);
                    else if (colorants != nullptr)
                        cos_free(colorants, "pdf_color_space(Colorants)");
                    // The substitution may make pattr point to an equal resource that already
                    // exists, so the attributes value is taken from it only afterwards.
                    if (code >= 0)
                        code = pdf_substitute_resource(pdev, &pattr, resourceOther, nullptr, true);
                    if (code >= 0)
                        attributes = cos_object_value(&av, pattr->object);
                }
            }
            if (code >= 0)
                code = separation_color_space(pdev, pca, "/DeviceN", cos_object_value(&nv, names),
                                              pcs->base_space, dp.map->function, attributes);
            else if (names != nullptr)
                cos_free(names, "pdf_color_space(names)");
            break;
        }
        case qm_color_space_index_Separation: {
            const qm_separation_params &sp = pcs->params.separation;
            cos_value_t nv;
            code = colorant_name(pdev, sp.get_colorname_string, sp.sep_name, &nv);
            if (code >= 0)
                code = separation_color_space(pdev, pca, "/Separation", &nv, pcs->base_space,
                                              sp.map->function, nullptr);
            break;
        }
        case qm_color_space_index_Indexed:
            code = indexed_space(pdev, pca, pcs);
            break;
        case qm_color_space_index_CIEABC:
        case qm_color_space_index_CIEA:
        case qm_color_space_index_CIEDEF:
        case qm_color_space_index_CIEDEFG:
            // The ranges are kept with the resource, so a later use that finds this space by id or
            // content gets the same scaling without building a profile again.
            code = cie_space(pdev, pca, pcs, &pres->ranges);
            break;
        case qm_color_space_index_ICC:
            code = pdf_iccbased_color_space(pdev, pca, pcs);
            break;
        case qm_color_space_index_Pattern:
            if ((code = cos_array_add_c_string(pca, "/Pattern")) >= 0)
                code = add_space(pdev, pca, pcs->base_space, nullptr);
            break;
        default:
            break;
        }
        if (code < 0) {
            // Drops the unfinished resource. Otherwise a later search could find it by id and
            // refer to an array that was never written.
            pdf_forget_resource(pdev, pres, resourceColorSpace);
            return code;
        }
        // The object number is reserved once the array is complete, and before writing, which
        // needs it.
        pdf_reserve_object_id(pdev, pres, 0);
        if (res_name != nullptr && name_length > 0) {
            // A space defined as a named resource keeps its name (up to 12).
            const int n = name_length < 12 ? name_length : 12;
            // A name of 20 characters is cut to its first 12; rname therefore needs room for 13
            // bytes with the terminator.
            std::memcpy(pres->rname, res_name, n);
            pres->rname[n] = 0;
        }
        if ((code = cos_write_object(pres->object, pdev, resourceColorSpace)) < 0)
            return code;
    }
    // The pointer is lent from the resource, and the caller must not free it.
    if (ppranges != nullptr)
        *ppranges = pres->ranges;
    // Done for reused spaces as well as new ones, so that the resource is recorded for the present
    // page or substream each time it is used.
    pres->where_used |= pdev->used_mask;
    if (by_name)
        cos_resource_value(pvalue, pres->object);
    else
        cos_object_value(pvalue, pres->object);
    return pdf_add_resource(pdev, pdev->substream_Resources, "/ColorSpace", pres);
}

namespace {
int pattern_space(qx_device_pdf *pdev, cos_value_t *pvalue, pdf_resource_t **ppres,
                  const char *cs_name)
{
    // The slot in the device acts as a cache: the first call writes the array, and later calls
    // only mark it as used and add it to the current resources.
    if (*ppres == nullptr) {
        int code = pdf_begin_resource_body(pdev, resourceColorSpace, 0, ppres);
        if (code < 0)
            return code;
        pprints1(pdev->strm, "%s\n", cs_name);
        pdf_end_resource(pdev, resourceColorSpace);
        (*ppres)->object->written = true;
    }
    (*ppres)->where_used |= pdev->used_mask;
    cos_resource_value(pvalue, (*ppres)->object);
    return pdf_add_resource(pdev, pdev->substream_Resources, "/ColorSpace", *ppres);
}
}  // namespace

int pdf_cs_Pattern_colored(qx_device_pdf *pdev, cos_value_t *pvalue)
{
    return pattern_space(pdev, pvalue, &pdev->cs_Patterns[0], "[/Pattern]");
}

int pdf_cs_Pattern_uncolored(qx_device_pdf *pdev, cos_value_t *pvalue)
{
    // Indexed by the number of process components, which is also the slot in cs_Patterns. Slot 0
    // belongs to the coloured pattern, and 2 has no device space, so the check below must reject
    // it.
    static const char *const names[] = {nullptr, "[/Pattern /DeviceGray]", nullptr,
                                        "[/Pattern /DeviceRGB]", "[/Pattern /DeviceCMYK]"};
    const int n = pdev->color_info.num_components;
    if (n != 1 && n != 3 && n != 4)
        qm_return_error(qm_error_rangecheck);
    return pattern_space(pdev, pvalue, &pdev->cs_Patterns[n], names[n]);
}

void pdf_color_space_procsets(qx_device_pdf *pdev, const qm_color_space *pcs)
{
    const int index = pcs->type->index;
    // An indexed image needs ImageI and also the procset of its base. With a DeviceRGB base the
    // result is ImageI and ImageC.
    if (index == qm_color_space_index_Indexed) {
        pdev->procsets |= ImageI;
        pcs = pcs->base_space;
    }
    const int dsi = qdev_vector_device_space_index(pcs);
    if (dsi == qm_color_space_index_DeviceGray || pcs->type->index == qm_color_space_index_CIEA)
        pdev->procsets |= ImageB;
    else
        pdev->procsets |= ImageC;
}
