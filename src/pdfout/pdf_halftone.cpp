// Halftones written for ExtGState /HT: screens (HalftoneType 1) with a
// predefined spot function when one builds the same cell order, else a
// sampled one made from the order's turn-on sequence; colour screens and
// halftone dictionaries as HalftoneType 5 of per-colorant halftones;
// threshold arrays as HalftoneType 6 and 16. Each is a resource of its own,
// so equal halftones share one object.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "color/transfer.h"
#include "device/imager_head.h"
#include "function/function.h"
#include "halftone/ht_order.h"
#include "halftone/ht_screen.h"
#include "pdfout/cos.h"
#include "pdfout/pdf_device.h"
#include "stream/stream_print.h"

namespace {

// ---- Halftone objects as resources --------------------------------------

// A new halftone resource whose object is a dictionary (or a stream).
int begin_ht(qx_device_pdf *pdev, bool stream, pdf_resource_t **ppres)
{
    // On success the caller owns an open resource and must hand it to end_ht, which either files
    // it or discards it. On failure nothing is left to clean up, so callers return the code
    // directly.
    int code = pdf_alloc_resource(pdev, resourceHalftone, 0, ppres, -1);
    if (code < 0)
        return code;
    cos_object_t *pco = (*ppres)->object;
    // The object needs its kind before any entry can go in, so this precedes the first dictionary
    // put. Threshold halftones carry data and need a stream; the others are plain dictionaries.
    if ((code = cos_become(pco, stream ? &cos_stream_procs : &cos_dict_procs)) < 0 ||
        (code = cos_dict_put_c_strings(pco, "/Type", "/Halftone")) < 0) {
        pdf_forget_resource(pdev, *ppres, resourceHalftone);
        return code;
    }
    return 0;
}

// The finished halftone: an equal one written before is used instead.
int end_ht(qx_device_pdf *pdev, pdf_resource_t *pres, int code, long *pid)
{
    // Callers pass in the code of their last put instead of testing for failure themselves. A
    // negative one discards the half-filled resource, passes the same code back and leaves pid
    // untouched.
    if (code < 0) {
        pdf_forget_resource(pdev, pres, resourceHalftone);
        return code;
    }
    // The call takes the address of pres because it may swap it for the earlier equal resource.
    // The id must therefore be read afterwards, or it could name the duplicate.
    if ((code = pdf_substitute_resource(pdev, &pres, resourceHalftone, nullptr, true)) < 0)
        return code;
    *pid = pdf_resource_id(pres);
    return 0;
}

// "%ld 0 R" of an object.
int put_ref(cos_object_t *pco, const char *key, long id)
{
    // A 64-bit number takes at most 20 characters with its sign, so with " 0 R" and the terminator
    // 25 bytes are enough.
    char ref[32];
    std::snprintf(ref, sizeof ref, "%ld 0 R", id);
    return cos_dict_put_string_copy(pco, key, ref);
}

// ---- Predefined spot functions ------------------------------------------

// The spot functions a reader knows by name, in single precision.
float sqr(float v) { return v * v; }
float sind(float deg) { return (float)qm_sin_degrees(deg); }
float cosd(float deg) { return (float)qm_cos_degrees(deg); }
float spot_round(float x, float y)
{
    // The value is 1 at the centre and -1 at the corners. The two pieces don't meet: at (0.5, 0.5)
    // the sum is 1 and the first gives 0.5, while just beyond that line the second starts near
    // -0.5. The comparison must stay <=, or points on the line change rank.
    const float ax = std::fabs(x), ay = std::fabs(y);
    return ax + ay <= 1 ? 1 - (x * x + y * y) : sqr(ax - 1) + sqr(ay - 1) - 1;
}
float spot_diamond(float x, float y)
{
    // Three zones by distance from the centre: a round dot, a slightly lopsided diamond, then
    // round holes at the corners. At (0.5, 0.5) the sum is 1, so the middle zone gives 1 - (0.425
    // + 0.5) = 0.075.
    const float ax = std::fabs(x), ay = std::fabs(y), sum = ax + ay;
    if (sum <= 0.75f)
        return 1 - (x * x + y * y);
    if (sum <= 1.23f)
        return 1 - (0.85f * ax + ay);
    return sqr(ax - 1) + sqr(ay - 1) - 1;
}
float spot_ellipse(float x, float y)
{
    // w picks the zone: below 0 an ellipse around the centre, above 1 an elliptical hole around a
    // corner, and a linear ramp between. At (0.5, 0.5) w is 1.5 + 2 - 3 = 0.5, so the ramp gives
    // 0.
    const float ax = std::fabs(x), ay = std::fabs(y), w = 3 * ax + 4 * ay - 3;
    if (w < 0)
        return 1 - (x * x + sqr(ay / 0.75f)) / 4;
    if (w > 1)
        return (sqr(1 - ax) + sqr((1 - ay) / 0.75f)) / 4 - 1;
    return 0.5f - w;
}
float spot_ellipse_a(float x, float y) { return 1 - (x * x + 0.9f * y * y); }
float spot_inv_ellipse_a(float x, float y) { return x * x + 0.9f * y * y - 1; }
float spot_ellipse_b(float x, float y) { return 1 - std::sqrt(x * x + 0.625f * y * y); }
float spot_ellipse_c(float x, float y) { return 1 - (0.9f * x * x + y * y); }
float spot_inv_ellipse_c(float x, float y) { return 0.9f * x * x + y * y - 1; }
float spot_line(float, float y) { return -std::fabs(y); }
float spot_line_x(float x, float) { return x; }
float spot_line_y(float, float y) { return y; }
// The value is 0 at the centre and falls to -1 along the whole edge of the cell, so equal values
// lie on squares. Cross uses the minimum instead, which puts its highest value on both axes.
float spot_square(float x, float y) { return -std::max(std::fabs(x), std::fabs(y)); }
float spot_cross(float x, float y) { return -std::min(std::fabs(x), std::fabs(y)); }
float spot_rhomboid(float x, float y) { return (0.9f * std::fabs(x) + std::fabs(y)) / 2; }
float spot_double_dot(float x, float y) { return (sind(x * 360) + sind(y * 360)) / 2; }
float spot_inv_double_dot(float x, float y) { return -(sind(x * 360) + sind(y * 360)) / 2; }
float spot_simple_dot(float x, float y) { return 1 - (x * x + y * y); }
float spot_inv_simple_dot(float x, float y) { return x * x + y * y - 1; }
float spot_cosine_dot(float x, float y) { return (cosd(x * 180) + cosd(y * 180)) / 2; }
// Halving x gives one sine period across the cell in x and two in y, where DoubleDot has two in
// both directions.
float spot_double(float x, float y) { return (sind(x / 2 * 360) + sind(y * 360)) / 2; }
float spot_inv_double(float x, float y) { return -(sind(x / 2 * 360) + sind(y * 360)) / 2; }

// Pairs the name as it goes into the file, without its slash, with the formula that is sampled to
// test for it.
struct named_spot {
    const char *name;
    float (*proc)(float x, float y);
};
// The table is searched from the top and the first match wins, so its order decides which name is
// written when two functions rank the pixels of a small cell alike. A name must fit, with its
// slash, in the 40-byte buffer of write_screen.
const named_spot ht_functions[] = {
    {"Round", spot_round},
    {"Diamond", spot_diamond},
    {"Ellipse", spot_ellipse},
    {"EllipseA", spot_ellipse_a},
    {"InvertedEllipseA", spot_inv_ellipse_a},
    {"EllipseB", spot_ellipse_b},
    {"EllipseC", spot_ellipse_c},
    {"InvertedEllipseC", spot_inv_ellipse_c},
    {"Line", spot_line},
    {"LineX", spot_line_x},
    {"LineY", spot_line_y},
    {"Square", spot_square},
    {"Cross", spot_cross},
    {"Rhomboid", spot_rhomboid},
    {"DoubleDot", spot_double_dot},
    {"InvertedDoubleDot", spot_inv_double_dot},
    {"SimpleDot", spot_simple_dot},
    {"InvertedSimpleDot", spot_inv_simple_dot},
    {"CosineDot", spot_cosine_dot},
    {"Double", spot_double},
    {"InvertedDouble", spot_inv_double},
};

// Whether the function, sampled over a fresh order of the same cell, builds
// the order's levels and bit data. An order that cannot be rebuilt matches
// nothing.
bool order_matches(const qx_ht_order *porder, const qm_screen_halftone *psht, const named_spot &f,
                   qm_memory_t *mem)
{
    // An order carrying wse or wts, or lacking levels, bit data or procs, can't be compared with a
    // plain rebuilt one. Returning false here sends the caller on to the sampled function.
    if (porder->wse != nullptr || porder->wts != nullptr || porder->levels == nullptr ||
        porder->bit_data == nullptr || porder->procs == nullptr)
        return false;
    // The cell geometry and size limit come from the order under test, so the rebuilt order can
    // differ only through the spot function.
    qx_ht_order fresh{};
    fresh.params = porder->params;
    fresh.max_size = porder->max_size;
    if (qm_screen_order_alloc(&fresh, mem) < 0)
        return false;
    qm_screen_enum e{};
    // If this fails the storage still belongs to fresh and is released through it. Once it
    // succeeds the enumerator's own order is the one filled in, compared and released, and fresh
    // must not be released as well.
    if (qm_screen_enum_init_memory(&e, &fresh, nullptr, psht, mem) < 0) {
        qx_ht_order_release(&fresh, mem, false);
        return false;
    }
    // Code 0 means there is another point to sample, 1 means the cell is complete, and a negative
    // value is an error from either call. Only 1 can count as a match, since any other end leaves
    // the order unfinished.
    int code;
    for (;;) {
        qm_point pt;
        code = qm_screen_currentpoint(&e, &pt);
        if (code != 0)
            break;
        if ((code = qm_screen_next(&e, f.proc((float)pt.x, (float)pt.y))) < 0)
            break;
    }
    const qx_ht_order &o = e.order;
    // The counts, procs and dimensions are tested before the memory blocks, because those counts
    // set how many bytes memcmp reads from both sides. Equality is exact: one pixel in a different
    // place rejects the function.
    const bool same = code == 1 && o.num_levels == porder->num_levels &&
                      o.num_bits == porder->num_bits && o.procs == porder->procs &&
                      o.width == porder->width && o.height == porder->height &&
                      std::memcmp(o.levels, porder->levels, (size_t)o.num_levels * 4) == 0 &&
                      std::memcmp(o.bit_data, porder->bit_data,
                                  (size_t)o.num_bits * o.procs->bit_data_elt_size) == 0;
    qx_ht_order_release(&e.order, mem, false);
    return same;
}

// The name of the predefined spot function that builds the order, or none.
const char *spot_function_name(const qx_ht_order *porder, const qm_screen_halftone *psht,
                               qm_memory_t *mem)
{
    // Every candidate rebuilds the whole cell, so an order that matches nothing costs one full
    // rebuild for each entry of the table.
    for (const named_spot &f : ht_functions)
        if (order_matches(porder, psht, f, mem))
            return f.name;
    return nullptr;
}

// The order's turn-on sequence as a sampled function of (x, y) in [-1, 1]:
// the first pixel to turn on gets the highest value.
int write_order_function(qx_device_pdf *pdev, const qx_ht_order *porder, long *pid)
{
    const uint w = porder->width, h = porder->height;
    const uint n = porder->num_bits;
    // Without bit_index there is no way to get from a place in the sequence back to a pixel, so
    // such an order can't be turned into samples.
    if (w == 0 || h == 0 || porder->procs == nullptr || porder->procs->bit_index == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The product is widened before it is compared. The limit also keeps the sample block to
    // 131072 bytes, so the later 2 * w * h can't overflow.
    if ((unsigned long)w * h > 65536)
        qm_return_error(qm_error_limitcheck);
    qm_memory_t *mem = pdev->pdf_memory;
    byte *samples = qm_alloc_bytes(mem, 2 * w * h, "pdf_write_spot_function");
    float *domain = reinterpret_cast<float *>(qm_alloc_bytes(mem, 4 * sizeof(float), "Domain"));
    float *range = reinterpret_cast<float *>(qm_alloc_bytes(mem, 2 * sizeof(float), "Range"));
    int *size = reinterpret_cast<int *>(qm_alloc_bytes(mem, 2 * sizeof(int), "Size"));
    // The four blocks are tested together, so some may exist when another failed; the loop gives
    // back those that were obtained.
    if (samples == nullptr || domain == nullptr || range == nullptr || size == nullptr) {
        for (void *p : {static_cast<void *>(samples), static_cast<void *>(domain),
                        static_cast<void *>(range), static_cast<void *>(size)})
            if (p != nullptr)
                qm_free_object(mem, p, "pdf_write_spot_function");
        qm_return_error(qm_error_VMerror);
    }
    // A pixel that no entry of the sequence reaches keeps 0, the lowest value, the same as the
    // last one to turn on.
    std::memset(samples, 0, 2 * w * h);
    for (uint j = 0; j < n; ++j) {
        qm_int_point pt{};
        if (porder->procs->bit_index(porder, j, &pt) < 0 || pt.x < 0 || pt.y < 0 ||
            (uint)pt.x >= w || (uint)pt.y >= h)
            continue;
        // Spreads the sequence evenly from 65535 down to 0. With n = 4 the values are 65535,
        // 43690, 21845 and 0. A single entry is treated apart, since n - 1 would divide by zero.
        const uint v = n > 1 ? (uint)(65535 - (unsigned long)j * 65535 / (n - 1)) : 65535;
        // Samples are two bytes each, high byte first, with x varying fastest. That is the layout
        // a sampled function expects for a Size of width then height.
        byte *p = samples + 2 * ((uint)pt.y * w + (uint)pt.x);
        p[0] = (byte)(v >> 8), p[1] = (byte)v;
    }
    domain[0] = -1, domain[1] = 1, domain[2] = -1, domain[3] = 1;
    range[0] = -1, range[1] = 1;
    size[0] = (int)w, size[1] = (int)h;
    qm_function_sampled_params params{};
    params.m = 2;
    params.Domain = domain;
    params.n = 1;
    params.Range = range;
    params.Order = 1;
    data_source_init_bytes(&params.DataSource, samples, 2 * w * h);
    params.BitsPerSample = 16;
    params.Size = size;
    qm_function_t *pfn;
    int code = qm_function_sampled_init(&pfn, &params, mem);
    // Freeing the parameters covers Domain, Range and Size, but the sample bytes are only a data
    // source to the function and have to be freed separately on both paths.
    if (code < 0) {
        qm_function_sampled_free_params(&params, mem);
        qm_free_object(mem, samples, "pdf_write_spot_function");
        return code;
    }
    // The samples must live until the function has been written, because its data is read from
    // them. The result is kept in code so that the cleanup runs on failure too.
    code = pdf_write_function(pdev, pfn, pid);
    pfn->head.procs.free(pfn, true, mem);
    qm_free_object(mem, samples, "pdf_write_spot_function");
    return code;
}

// A screen of the given frequency and angle drawn by the order.
int write_screen(qx_device_pdf *pdev, const qm_screen_halftone *psht, bool accurate,
                 const qx_ht_order *porder, long *pid)
{
    // The transfer map and any sampled function are written before the halftone dictionary is
    // opened, so an error in either can return at once with no resource to discard. An empty trs
    // means there is no transfer entry to add.
    char trs[64];
    int code = pdf_write_transfer_map(pdev, porder->transfer, 0, true, "", trs, sizeof trs);
    if (code < 0)
        return code;
    const char *name = spot_function_name(porder, psht, pdev->pdf_memory);
    long fid = 0;
    if (name == nullptr && (code = write_order_function(pdev, porder, &fid)) < 0)
        return code;
    pdf_resource_t *pres;
    if ((code = begin_ht(pdev, false, &pres)) < 0)
        return code;
    cos_object_t *pco = pres->object;
    // Holds either a name such as "/Round" or a reference such as "12 0 R", so the dictionary code
    // below handles both cases with one string.
    char spot[40];
    if (name != nullptr)
        std::snprintf(spot, sizeof spot, "/%s", name);
    else
        std::snprintf(spot, sizeof spot, "%ld 0 R", fid);
    // Each put runs only if the one before it succeeded, so code holds the first failure when it
    // reaches end_ht. An empty trs also ends the chain, but with code still non-negative.
    if ((code = cos_dict_put_c_key_int(pco, "/HalftoneType", 1)) >= 0 &&
        (code = cos_dict_put_c_key_real(pco, "/Frequency", psht->frequency)) >= 0 &&
        (code = cos_dict_put_c_key_real(pco, "/Angle", psht->angle)) >= 0 &&
        (code = cos_dict_put_string_copy(pco, "/SpotFunction", spot)) >= 0 && trs[0] != 0)
        code = cos_dict_put_string_copy(pco, "/TransferFunction", trs);
    if (code >= 0 && accurate)
        code = cos_dict_put_c_key_bool(pco, "/AccurateScreens", true);
    return end_ht(pdev, pres, code, pid);
}

// The device order of colorant component number comp, or none.
const qx_ht_order *component_order(const qx_device_halftone *pdht, int comp)
{
    // A negative number is how a colorant unknown to the device arrives here, and it gives no
    // order.
    if (comp < 0 || pdht->components == nullptr)
        return nullptr;
    // Entries need not be stored in component order, so the number recorded in each is searched
    // first. Only when none carries comp is it used as a position, and then it has to lie within
    // the array.
    for (uint i = 0; i < pdht->num_comp; ++i)
        if (pdht->components[i].comp_number == comp)
            return &pdht->components[i].corder;
    return (uint)comp < pdht->num_comp ? &pdht->components[comp].corder : nullptr;
}

// The order that stands for the whole halftone: the first component's, or the single order when
// there are no components. The result may be null, which screen callers reject and threshold
// callers accept.
const qx_ht_order *first_order(const qx_device_halftone *pdht)
{
    if (pdht->components != nullptr && pdht->num_comp > 0)
        return &pdht->components[0].corder;
    return pdht->order;
}

// Red, green, blue and gray screens as one HalftoneType 5. Screens whose
// colorant the device lacks are not written; their entries and, when the
// usual one is missing, Default name the gray screen, else the first written.
int write_colorscreen(qx_device_pdf *pdev, const qm_imager_state *pis, long *pid)
{
    const qx_device_halftone *pdht = pis->device_halftone;
    const qm_colorscreen_halftone &cs = pis->halftone->params.colorscreen;
    const qm_screen_halftone *screens[4] = {&cs.red, &cs.green, &cs.blue, &cs.gray};
    static const char *const names[4] = {"Red", "Green", "Blue", "Gray"};
    long ids[4] = {0, 0, 0, 0};
    int written = 0;
    for (int i = 0; i < 4; ++i) {
        // The device decides which of the four names it knows. For one it lacks, component_order
        // finds no order and the id stays 0, which marks that screen as not written.
        const int comp = qm_color_name_component_number(pdev, names[i], (int)std::strlen(names[i]),
                                                        ht_type_colorscreen);
        const qx_ht_order *porder = component_order(pdht, comp);
        if (porder == nullptr)
            continue;
        int code = write_screen(pdev, screens[i], false, porder, &ids[i]);
        if (code < 0)
            return code;
        ++written;
    }
    if (written == 0)
        qm_return_error(qm_error_rangecheck);
    // This has to be noted before the loop below fills the empty ids, after which a written gray
    // screen can't be told from a borrowed one.
    const bool gray_written = ids[3] != 0;
    long fallback = ids[3];
    for (int i = 0; fallback == 0 && i < 3; ++i)
        fallback = ids[i];
    for (long &id : ids)
        if (id == 0)
            id = fallback;
    // With all four written Default is gray, and with three it is green. If only Gray is known,
    // fallback is its id, so Default and all eight colour keys name that one halftone.
    const long def = written == 4 ? ids[3] : written == 3 ? ids[1] : fallback;
    pdf_resource_t *pres;
    int code = begin_ht(pdev, false, &pres);
    if (code < 0)
        return code;
    cos_object_t *pco = pres->object;
    static const char *const keys[4][2] = {
        {"/Red", "/Cyan"}, {"/Green", "/Magenta"}, {"/Blue", "/Yellow"}, {"/Gray", "/Black"}};
    code = cos_dict_put_c_key_int(pco, "/HalftoneType", 5);
    if (code >= 0)
        code = put_ref(pco, "/Default", def);
    for (int i = 0; i < 4 && code >= 0; ++i) {
        // Gray and Black are left out when exactly the red, green and blue screens were written,
        // since their id would only be borrowed from red. With fewer than three written the
        // borrowed id is entered.
        if (i == 3 && !(gray_written || written < 3))
            break;
        // Each screen is entered under the additive name and its subtractive partner, so the same
        // halftone is found whichever of the two colorants is being painted.
        if ((code = put_ref(pco, keys[i][0], ids[i])) >= 0)
            code = put_ref(pco, keys[i][1], ids[i]);
    }
    return end_ht(pdev, pres, code, pid);
}

// A threshold halftone stream of the given type: its sizes (a second
// rectangle when width2 and height2 are not 0), the transfer and the data
// bytes, each written twice when doubled (8-bit thresholds in a 16-bit
// halftone).
int write_threshold_stream(qx_device_pdf *pdev, int type, int width, int height, int width2,
                           int height2, const qx_ht_order *porder, const qm_const_bytestring &data,
                           bool doubled, long *pid)
{
    // Checked before anything is written, so a halftone without data or with an empty first
    // rectangle leaves no objects behind.
    if (data.data == nullptr || width <= 0 || height <= 0)
        qm_return_error(qm_error_rangecheck);
    char trs[64];
    // Thresholds can be written without a device order; then, or when the order has no transfer,
    // trs is made empty and the TransferFunction entry is skipped.
    int code = porder != nullptr && porder->transfer != nullptr
                   ? pdf_write_transfer_map(pdev, porder->transfer, 0, true, "", trs, sizeof trs)
                   : (trs[0] = 0, 0);
    if (code < 0)
        return code;
    pdf_resource_t *pres;
    if ((code = begin_ht(pdev, true, &pres)) < 0)
        return code;
    cos_object_t *pco = pres->object;
    if ((code = cos_dict_put_c_key_int(pco, "/HalftoneType", type)) >= 0 &&
        (code = cos_dict_put_c_key_int(pco, "/Width", width)) >= 0)
        code = cos_dict_put_c_key_int(pco, "/Height", height);
    // The second rectangle is written only when both of its sizes are nonzero, so type 6 callers
    // pass zeros and get neither key.
    if (code >= 0 && width2 != 0 && height2 != 0 &&
        (code = cos_dict_put_c_key_int(pco, "/Width2", width2)) >= 0)
        code = cos_dict_put_c_key_int(pco, "/Height2", height2);
    if (code >= 0 && trs[0] != 0)
        code = cos_dict_put_string_copy(pco, "/TransferFunction", trs);
    if (code >= 0) {
        stream *s = cos_stream_begin_data(pco);
        if (doubled) {
            // Repeating the byte multiplies it by 257, which maps the 8-bit range exactly onto the
            // 16-bit one: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
            for (uint i = 0; i < data.size; ++i) {
                const byte b2[2] = {data.data[i], data.data[i]};
                stream_write(s, b2, 2);
            }
        } else {
            stream_write(s, data.data, data.size);
        }
        // The data has to be closed before end_ht, because the comparison with earlier halftones
        // needs the complete object.
        code = cos_stream_end_data(pco);
    }
    return end_ht(pdev, pres, code, pid);
}

// HalftoneType 6: Width x Height thresholds of one byte.
int write_threshold(qx_device_pdf *pdev, const qm_threshold_halftone *ptht,
                    const qx_ht_order *porder, long *pid)
{
    return write_threshold_stream(pdev, 6, ptht->width, ptht->height, 0, 0, porder,
                                  ptht->thresholds, false, pid);
}

// HalftoneType 16: one or two rectangles of 16-bit thresholds.
int write_threshold2(qx_device_pdf *pdev, const qm_threshold2_halftone *ptht,
                     const qx_ht_order *porder, long *pid)
{
    // Type 16 data is always 16 bits wide, so one-byte samples are doubled on the way out and
    // wider ones are copied unchanged.
    return write_threshold_stream(pdev, 16, ptht->width, ptht->height, ptht->width2, ptht->height2,
                                  porder, ptht->thresholds, ptht->bytes_per_sample == 1, pid);
}

// One component of a multiple halftone, by its own type.
int write_component(qx_device_pdf *pdev, const qm_halftone_component *pc, const qx_ht_order *porder,
                    long *pid)
{
    switch (pc->type) {
    case ht_type_spot:
        // A screen can't be written without an order: its transfer and the search for a spot
        // function both read from it. The threshold cases below carry their own data and allow
        // null.
        if (porder == nullptr)
            qm_return_error(qm_error_rangecheck);
        return write_screen(pdev, &pc->params.spot.screen, pc->params.spot.accurate_screens, porder,
                            pid);
    case ht_type_threshold:
        return write_threshold(pdev, &pc->params.threshold, porder, pid);
    case ht_type_threshold2:
        return write_threshold2(pdev, &pc->params.threshold2, porder, pid);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

// A halftone dictionary's components as HalftoneType 5: for each device
// component its own halftone component, else the Default one (written once).
int write_multiple(qx_device_pdf *pdev, const qm_imager_state *pis, long *pid)
{
    const qx_device_halftone *pdht = pis->device_halftone;
    const qm_multiple_halftone &m = pis->halftone->params.multiple;
    if (m.components == nullptr || m.num_comp == 0)
        return 0;  // the records could not be kept: the reader keeps its own
    const int ncomp = pdev->color_info.num_components;
    qm_memory_t *mem = pdev->pdf_memory;
    // One id for each halftone component, not each device component. Zero means not written yet,
    // which is what lets several device components share one entry.
    long *ids = reinterpret_cast<long *>(
        qm_alloc_byte_array(mem, m.num_comp, sizeof(long), "pdf_write_multiple_halftone"));
    if (ids == nullptr)
        qm_return_error(qm_error_VMerror);
    for (uint k = 0; k < m.num_comp; ++k)
        ids[k] = 0;
    int code = 0;
    int def = -1, last = -1;
    for (uint k = 0; k < m.num_comp; ++k)
        if (m.components[k].comp_number == QX_HT_DEFAULT_COMPONENT)
            def = (int)k;
    for (int i = 0; i < ncomp && code >= 0; ++i) {
        int k = -1;
        // The search runs to the end, so if two entries carry the same component number the later
        // one is used.
        for (uint j = 0; j < m.num_comp; ++j)
            if (m.components[j].comp_number == i)
                k = (int)j;
        if (k < 0)
            k = def;
        // A device component with neither its own entry nor a Default can't be described, so the
        // whole halftone fails. Leaving by break, not return, still reaches the release of ids.
        if (k < 0) {
            code = qm_error_here(qm_error_undefined);
            break;
        }
        // Default is written with the order of the first device component that falls back on it.
        // If components 1 and 2 both do, component 1's order is used and component 2 reuses the
        // id.
        if (ids[k] == 0) {
            const qx_ht_order *porder = component_order(pdht, i);
            if (porder == nullptr)
                porder = first_order(pdht);
            code = write_component(pdev, &m.components[k], porder, &ids[k]);
            last = k;
        }
    }
    pdf_resource_t *pres = nullptr;
    if (code >= 0 && (code = begin_ht(pdev, false, &pres)) >= 0) {
        cos_object_t *pco = pres->object;
        code = cos_dict_put_c_key_int(pco, "/HalftoneType", 5);
        for (uint k = 0; k < m.num_comp && code >= 0; ++k) {
            // Entries that no device component used have no object to refer to, and the Default
            // entry gets its own key after the loop.
            if (ids[k] == 0 || (int)k == def)
                continue;
            byte *str = nullptr;
            uint len = 0;
            // A component whose name can't be obtained is left out without failing the halftone.
            if (m.get_colorname_string == nullptr ||
                m.get_colorname_string(mem, m.components[k].cname, &str, &len) < 0 ||
                str == nullptr)
                continue;
            // The colorant's name as a PDF name.
            char ref[32];
            std::snprintf(ref, sizeof ref, "%ld 0 R", ids[k]);
            cos_value_t v;
            byte key[130];
            // The buffer holds the slash and up to 129 bytes of name. The length is passed on
            // explicitly, so no terminator is added.
            if (len + 1 > sizeof key) {
                code = qm_error_here(qm_error_limitcheck);
                break;
            }
            key[0] = '/';
            std::memcpy(key + 1, str, len);
            code = cos_dict_put(
                pco, key, len + 1,
                cos_string_value(&v, reinterpret_cast<const byte *>(ref), (uint)std::strlen(ref)));
        }
        // A Default entry exists but stays unwritten when every device component has its own. In
        // that case the key names the component written last: with four components numbered 0 to
        // 3, that is number 3's halftone.
        const int dk = def >= 0 && ids[def] != 0 ? def : last;
        if (code >= 0 && dk >= 0)
            code = put_ref(pco, "/Default", ids[dk]);
        code = end_ht(pdev, pres, code, pid);
    }
    // Reached on success and on every failure after the allocation, including one from begin_ht,
    // which skips the block above.
    qm_free_object(mem, ids, "pdf_write_multiple_halftone");
    return code < 0 ? code : 0;
}

}  // namespace

int pdf_write_halftone(qx_device_pdf *pdev, const qm_imager_state *pis, long *pid)
{
    // Chooses the writer by the type of the halftone as it was set, while the device halftone
    // supplies the orders built from it. Both are needed to write anything.
    const qx_device_halftone *pdht = pis->device_halftone;
    const qm_halftone *pht = pis->halftone;
    *pid = 0;
    // Success with an id of 0 tells the caller that there is no halftone object to refer to. The
    // same answer comes from type none and from a multiple halftone without component records.
    if (pdht == nullptr || pht == nullptr)
        return 0;
    switch (pht->type) {
    case ht_type_screen: {
        const qx_ht_order *porder = first_order(pdht);
        // A screen is described by what its order does, so a missing order is an error here,
        // unlike in the threshold cases.
        if (porder == nullptr)
            qm_return_error(qm_error_rangecheck);
        return write_screen(pdev, &pht->params.screen, false, porder, pid);
    }
    case ht_type_spot: {
        const qx_ht_order *porder = first_order(pdht);
        if (porder == nullptr)
            qm_return_error(qm_error_rangecheck);
        return write_screen(pdev, &pht->params.spot.screen, pht->params.spot.accurate_screens,
                            porder, pid);
    }
    case ht_type_colorscreen:
        return write_colorscreen(pdev, pis, pid);
    case ht_type_threshold:
        return write_threshold(pdev, &pht->params.threshold, first_order(pdht), pid);
    case ht_type_threshold2:
        return write_threshold2(pdev, &pht->params.threshold2, first_order(pdht), pid);
    case ht_type_multiple:
    // Both kinds go through params.multiple, so they share one writer.
    case ht_type_multiple_colorscreen:
        return write_multiple(pdev, pis, pid);
    case ht_type_none:
        return 0;
    default:
        qm_return_error(qm_error_rangecheck);
    }
}
