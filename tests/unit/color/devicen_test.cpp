// Separation, DeviceN and DevicePixel spaces: where their colorants land on
// the device, the alternate space and the tint transform, named colours,
// the Function checks and the band-data forms.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "color/color_fixture.h"
#include "color/devicen.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "color/overprint.h"
#include "function/function.h"
#include "stream/stream.h"

namespace {

using colortest::ColorTest;

// The client's colorant names: the identifier is the index in this table.
const char *const kNames[] = {"None", "All", "Cyan", "Magenta", "Spot1", "Red", "Orange"};
// Each enumerator equals the index of its string in kNames, so kSpot1 is 4 and selects "Spot1". A
// name added to one list must go at the same place in the other, or name_of returns another
// colorant's string.
enum : std::uint32_t { kNone, kAll, kCyan, kMagenta, kSpot1, kRed, kOrange };

// Looks the identifier up in kNames and hands back a pointer into static storage, so the caller
// must neither free nor write through it. The length leaves out the terminating NUL.
int name_of(qm_memory_t *, std::uint32_t cname, byte **pstr, uint *plen)
{
    // Identifiers from 7 up are refused before the table is indexed, and the two outputs are then
    // left as they were.
    if (cname >= sizeof kNames / sizeof kNames[0])
        return qm_error_rangecheck;
    *pstr = reinterpret_cast<byte *>(const_cast<char *>(kNames[cname]));
    *plen = (uint)std::strlen(kNames[cname]);
    return 0;
}

// Tint transforms standing for PostScript procedures: a CMYK tint of the
// first input on magenta, and Lab (50, 0, 0).
int tint_to_magenta(const float *in, float *out, const qm_imager_state *, const void *)
{
    // The output does not depend on how many inputs there are: a three-colorant tint {1, 0, 0}
    // gives C, M, Y, K = 0, 1, 0, 0. Tests rely on this to tell the alternate road from painting
    // cyan directly.
    out[0] = 0, out[1] = in[0], out[2] = 0, out[3] = 0;
    return 0;
}
int tint_to_lab(const float *, float *out, const qm_imager_state *, const void *)
{
    // The tint is ignored. With a and b at 0, in the middle of their signed range, the test can
    // see whether the offset of 128 is applied on the way to the alternate.
    out[0] = 50, out[1] = 0, out[2] = 0;
    return 0;
}

// Answers 64 for whatever name is asked, an index far past the four components of a CMYK device.
// The device thus seems to know the colorant without having a component to paint it on.
int answer_64(qx_device *, const char *, int, int) { return 64; }

// An alternate of three components that records what its concretize gets.
float g_seen[3];
// Keeps the values in g_seen, where the next call overwrites them, so a test must read them
// straight after its own call. The concrete values are zeroed to give the caller defined output.
int record_concretize(const qm_client_color *pcc, const qm_color_space *, frac *pconc,
                      const qm_imager_state *, qx_device *)
{
    for (int i = 0; i < 3; ++i) {
        g_seen[i] = pcc->paint_values[i];
        pconc[i] = 0;
    }
    return 0;
}
qm_color_space_type recording_type()
{
    // Starting from a copy of the DeviceRGB type keeps its three components and its other
    // procedures. The concretize step is replaced by the recorder, and the install step by one
    // that does nothing.
    qm_color_space_type t = qm_color_space_type_DeviceRGB;
    t.concretize_color = record_concretize;
    t.install_cspace = qx_no_install_cspace;
    return t;
}
const qm_color_space_type kRecording = recording_type();

// An alternate whose remap records the client values it is given.
float g_remapped[3];
// Sets a pure colour of 0 after recording, so that the caller gets back a valid device colour
// although nothing was converted.
int record_remap(const qm_client_color *pcc, const qm_color_space *, qx_device_color *pdc,
                 const qm_imager_state *, qx_device *, int)
{
    for (int i = 0; i < 3; ++i)
        g_remapped[i] = pcc->paint_values[i];
    color_set_pure(pdc, 0);
    return 0;
}
qm_color_space_type remap_recording_type()
{
    // Builds on kRecording rather than on DeviceRGB, so an alternate of this type records in both
    // its concretize and its remap step.
    qm_color_space_type t = kRecording;
    t.remap_color = record_remap;
    return t;
}
// Must stay below kRecording: objects of one source file are initialised in the order they are
// defined, and this one copies the other.
const qm_color_space_type kRemapRecording = remap_recording_type();

// A profile record listing colorant names, as a DeviceN profile does.
qmicc_profile *devicen_profile(qm_memory_t *mem, std::vector<std::string> names)
{
    qmicc_profile *prof = qmicc_profile_new(nullptr, mem, nullptr, 0);
    if (prof == nullptr)
        return nullptr;
    // The list, its nodes and the name bytes come from the allocator the profile records, which
    // need not be the mem passed in.
    qm_memory_t *pm = prof->memory;
    // The component count follows the number of names and is stored in 8 bits, so a caller may
    // pass at most 255 names.
    prof->s.num_comps = (std::uint8_t)names.size();
    auto *list = reinterpret_cast<qmicc_namelist *>(
        qm_alloc_bytes_immovable(pm, sizeof(qmicc_namelist), "test"));
    // Zeroing gives a null head and a count of 0, which is also the finished list when names is
    // empty.
    std::memset(static_cast<void *>(list), 0, sizeof *list);
    // Points at the link to fill next: first the list head, then the next field of the node just
    // added. Names are thereby appended in the order given, with no special case for the first,
    // and that order is what the permutation test measures.
    qmicc_colorname **tail = &list->head;
    for (const std::string &n : names) {
        auto *cn = reinterpret_cast<qmicc_colorname *>(
            qm_alloc_bytes_immovable(pm, sizeof(qmicc_colorname), "test"));
        // Leaves next null, so the node added last ends the list.
        std::memset(static_cast<void *>(cn), 0, sizeof *cn);
        // The name is stored by length and without a terminating NUL, so a reader must go by
        // length and not treat it as a C string.
        cn->length = (int)n.size();
        cn->name = reinterpret_cast<char *>(qm_alloc_bytes_immovable(pm, (uint)n.size(), "test"));
        std::memcpy(cn->name, n.data(), n.size());
        *tail = cn;
        tail = &cn->next;
        list->count++;
    }
    prof->spotnames = list;
    return prof;
}

// Collects the spaces and functions a test makes and releases them in TearDown, so a test that
// stops at a failed ASSERT still gives them back. The helpers build spaces on the same small set
// of names and tint transforms, and a test then changes the one field it cares about.
struct DeviceNTest : ColorTest {
    // Each entry stands for one reference owned by the test.
    std::vector<qm_color_space *> spaces;
    // A function that a test frees itself must first be taken out of this list, or TearDown frees
    // it a second time.
    std::vector<qm_function_t *> functions;
    // The spaces and functions go before the base fixture is torn down, because they were
    // allocated from the memory it provides.
    void TearDown() override
    {
        for (qm_color_space *pcs : spaces)
            rc_decrement_cs(pcs, "test");
        for (qm_function_t *f : functions)
            function_free(f, true, mem);
        ColorTest::TearDown();
    }
    // Takes over the caller's reference and returns the same pointer, so it can wrap a constructor
    // call. Keeping one reference twice would release it twice.
    qm_color_space *keep(qm_color_space *pcs)
    {
        spaces.push_back(pcs);
        return pcs;
    }
    qm_color_space *cmyk() { return keep(qm_cspace_new_DeviceCMYK(mem)); }
    // Makes a Separation whose transform is a procedure, tint_to_magenta. The name and the kind
    // are set independently, so a caller painting None or All must pass the matching kind as well.
    qm_color_space *separation(std::uint32_t name, int kind, qm_color_space *alt)
    {
        qm_color_space *pcs = nullptr;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one. The null check after it ends the helper on failure.
        EXPECT_EQ(qm_cspace_new_Separation(&pcs, alt, mem), 0);
        if (pcs == nullptr)
            return nullptr;
        // The constructor takes just the alternate, so these fields are filled in afterwards. They
        // must be complete before qm_setcolorspace, which already settles whether the colorant
        // lands on the device or goes through the alternate.
        pcs->params.separation.sep_name = name;
        pcs->params.separation.sep_type = kind;
        pcs->params.separation.get_colorname_string = name_of;
        pcs->params.separation.map->tint_transform = tint_to_magenta;
        return keep(pcs);
    }
    // The number of names fixes the component count when the space is made, and the order of names
    // is the order of the paint values.
    qm_color_space *device_n(std::vector<std::uint32_t> names, qm_color_space *alt)
    {
        qm_color_space *pcs = nullptr;
        EXPECT_EQ(qm_cspace_new_DeviceN(&pcs, (uint)names.size(), alt, mem), 0);
        if (pcs == nullptr)
            return nullptr;
        for (size_t i = 0; i < names.size(); ++i)
            pcs->params.device_n.names[i] = names[i];
        pcs->params.device_n.get_colorname_string = name_of;
        pcs->params.device_n.map->tint_transform = tint_to_magenta;
        return keep(pcs);
    }
    // An exponential function of one input and n outputs.
    qm_function_t *function(int n)
    {
        static const float domain[2] = {0, 1};
        // Four entries each, so n may be at most 4, enough for the CMYK alternates used here.
        static const float c0[4] = {0, 0, 0, 0}, c1[4] = {1, 1, 1, 1};
        qm_function_exponential_params p = {};
        p.m = 1;
        // The parameter arrays are copied into mem, so the function does not point at static
        // storage and they can be freed along with it.
        p.Domain = static_cast<const float *>(fn_copy_values(domain, 2, sizeof(float), mem));
        p.n = n;
        p.C0 = static_cast<const float *>(fn_copy_values(c0, n, sizeof(float), mem));
        p.C1 = static_cast<const float *>(fn_copy_values(c1, n, sizeof(float), mem));
        // With exponent 1, each output is C0 + x * (C1 - C0) = x, so an input of 0.25 gives 0.25
        // in all n outputs.
        p.N = 1;
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_exponential_init(&f, &p, mem), 0);
        if (f != nullptr)
            functions.push_back(f);
        return f;
    }
    // Sets the space and the colour, then remaps into the current device colour.
    int paint(qm_color_space *pcs, std::vector<float> values)
    {
        // The order matters: the space comes first, since the colour is read in terms of the
        // current space, and the remap last. The first negative code is returned, so a test sees
        // the step that failed.
        int code = qm_setcolorspace(pgs, pcs);
        if (code < 0)
            return code;
        // Zero-initialised, so components beyond those listed in values are 0.
        qm_client_color c{};
        for (size_t i = 0; i < values.size(); ++i)
            c.paint_values[i] = values[i];
        code = qm_setcolor(pgs, &c);
        if (code < 0)
            return code;
        return qx_remap_color(pgs);
    }
    // Reads the pixel only if the device colour is pure. Otherwise it returns a value with all
    // bits set but the lowest, which no test here expects, so the comparison fails instead of
    // reading a field that is not in use.
    qx_color_index pure() { return qx_dc_is_pure(dc()) ? dc()->colors.pure : ~(qx_color_index)1; }
    // The pixel of C, M, Y, K colour values through the device's encoder.
    qx_color_index cmyk_pixel(qx_device *dev, frac c, frac m, frac y, frac k)
    {
        // Expected pixels go through the device's own encoder, so the tests do not depend on how
        // it packs or rounds its components.
        qx_color_value cv[4] = {frac2cv(c), frac2cv(m), frac2cv(y), frac2cv(k)};
        return dev->procs.encode_color(dev, cv);
    }
};

// ---- Separation ---------------------------------------------------------------------

TEST_F(DeviceNTest, SeparationNoneAndAllOnACmykDevice)
{
    qx_device *dev = set_cmyk32();
    // The CMYK alternate goes unused for None and All, but the space cannot be made without one: a
    // null alternate is refused.
    ASSERT_EQ(paint(separation(kNone, QM_SEP_NONE, cmyk()), {0.5f}), 0);
    EXPECT_EQ(dc()->type, &qx_dc_type_data_null) << "None paints nothing";
    EXPECT_FALSE(using_alt_color_space(pgs));
    // The client colour is still recorded, although nothing will be painted with it.
    EXPECT_EQ(dc()->ccolor.paint_values[0], 0.5f);

    ASSERT_EQ(paint(separation(kAll, QM_SEP_ALL, cmyk()), {0.5f}), 0);
    // The tint transform would put 0.5 on magenta and 0 elsewhere, so a pixel with 0.5 in all four
    // components also shows that the alternate was not taken.
    const frac half = qx_unit_frac(0.5f);
    EXPECT_EQ(pure(), cmyk_pixel(dev, half, half, half, half)) << "All paints every colorant";
    EXPECT_FALSE(using_alt_color_space(pgs));
}

TEST_F(DeviceNTest, SeparationOfADeviceColorantGoesStraightToIt)
{
    qx_device *dev = set_cmyk32();
    // At tint 1 the alternate would give full magenta too, so the pixel alone cannot tell the two
    // roads apart. The flag and the component map checked next do.
    ASSERT_EQ(paint(separation(kMagenta, QM_SEP_OTHER, cmyk()), {1.0f}), 0);
    EXPECT_FALSE(using_alt_color_space(pgs));
    // Magenta is the second component of a CMYK device, hence index 1.
    EXPECT_EQ(pgs->color_component_map.color_map[0], 1);
    EXPECT_EQ(pure(), cmyk_pixel(dev, 0, frac_1, 0, 0));
}

TEST_F(DeviceNTest, SpotColorantUsesTheAlternate)
{
    struct Case {
        const char *what;
        bool rgb;
        std::uint32_t name;
    } cases[] = {
        {"spot on CMYK", false, kSpot1},
        {"spot on RGB", true, kSpot1},
        {"process colorant on RGB (additive)", true, kRed},
    };
    for (const Case &c : cases) {
        // The device is chosen anew for each case. Red is a colorant of the RGB device, yet the
        // alternate is expected there as well, because a tint counts ink and an additive component
        // counts light.
        qx_device *dev = c.rgb ? set_rgb24() : set_cmyk32();
        ASSERT_EQ(paint(separation(c.name, QM_SEP_OTHER, cmyk()), {1.0f}), 0) << c.what;
        EXPECT_TRUE(using_alt_color_space(pgs)) << c.what;
        // The alternate paints tint 1 as full magenta.
        qx_device_color want{};
        // The expected pixel is found by painting C, M, Y, K = 0, 1, 0, 0 directly in the
        // alternate's kind of space on the same device, so it holds for both RGB and CMYK.
        qm_color_space *alt = cmyk();
        ASSERT_EQ(qm_setcolorspace(pgs, alt), 0);
        qm_client_color m{};
        m.paint_values[1] = 1;
        ASSERT_EQ(qm_setcolor(pgs, &m), 0);
        ASSERT_EQ(qx_remap_color(pgs), 0);
        // A copy, because the next paint overwrites the current device colour.
        want = *dc();
        (void)dev;
        // Painting the reference colour replaced the current space, so the colorant is painted
        // again, through a new Separation, before the pixels are compared.
        ASSERT_EQ(paint(separation(c.name, QM_SEP_OTHER, cmyk()), {1.0f}), 0);
        EXPECT_EQ(pure(), want.colors.pure) << c.what;
    }
}

TEST_F(DeviceNTest, AColorantKnownButNotImagedLandsNowhere)
{
    qx_device *dev = set_cmyk32();
    // Replaced before the space is set, since the colorant is looked up at that point.
    dev->procs.get_color_comp_index = answer_64;
    ASSERT_EQ(paint(separation(kOrange, QM_SEP_OTHER, cmyk()), {1.0f}), 0);
    EXPECT_FALSE(using_alt_color_space(pgs));
    // A map entry of -1 drops the colorant. It differs from a colorant the device does not know at
    // all, which would switch the space to its alternate.
    EXPECT_EQ(pgs->color_component_map.color_map[0], -1);
    // With the single colorant dropped, a full tint leaves all four components at 0.
    EXPECT_EQ(pure(), cmyk_pixel(dev, 0, 0, 0, 0));
}

TEST_F(DeviceNTest, LabAlternateGetsNormalisedValues)
{
    set_cmyk32();
    qm_color_space *alt = keep(qm_cspace_alloc(mem, &kRecording));
    ASSERT_NE(alt, nullptr);
    qmicc_profile *lab = qmicc_profile_new(nullptr, mem, nullptr, 0);
    ASSERT_NE(lab, nullptr);
    // The data space of the alternate's profile marks it as Lab; the space type itself is still a
    // copy of DeviceRGB.
    lab->s.data_cs = qmicc_lab;
    alt->cmm_icc_profile_data = lab;  // the space's one reference
    qm_color_space *pcs = separation(kSpot1, QM_SEP_OTHER, alt);
    pcs->params.separation.map->tint_transform = tint_to_lab;
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    frac conc[4];
    qm_client_color c{};
    c.paint_values[0] = 0.25f;
    // Concretize is called directly, so what the alternate receives can be read without painting.
    // Room for four values is more than the three the recorder writes.
    ASSERT_EQ(pcs->type->concretize_color(&c, pcs, conc, pgs, pgs->device), 0);
    // L is divided by 100, so 50 becomes 0.5. The a and b values are shifted by 128 and divided by
    // 255, so 0 becomes 128 / 255, about 0.502.
    EXPECT_FLOAT_EQ(g_seen[0], 0.5f);
    EXPECT_FLOAT_EQ(g_seen[1], 128.0f / 255);
    EXPECT_FLOAT_EQ(g_seen[2], 128.0f / 255);
}

TEST_F(DeviceNTest, TheFilledCacheAnswersTheSameTint)
{
    set_cmyk32();
    qm_color_space *pcs = separation(kSpot1, QM_SEP_OTHER, cmyk());
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    qm_device_n_map *map = pcs->params.separation.map;
    map->tint_transform = nullptr;  // a tint transform run would fail now
    // The cache is filled by hand: a tint as the key and four concrete values as the answer. The
    // values 1 to 4 could not come from tint_to_magenta, so seeing them proves a hit.
    map->cache_valid = true;
    map->tint[0] = 0.3f;
    const frac cached[4] = {1, 2, 3, 4};
    std::memcpy(map->conc, cached, sizeof cached);
    frac conc[4] = {};
    qm_client_color c{};
    c.paint_values[0] = 0.3f;
    ASSERT_EQ(pcs->type->concretize_color(&c, pcs, conc, pgs, pgs->device), 0);
    EXPECT_EQ(std::vector<frac>(conc, conc + 4), std::vector<frac>(cached, cached + 4));
    c.paint_values[0] = 0.4f;
    // 0.4 differs from the cached tint, so the transform is needed, and the null pointer left
    // there is reported as undefined.
    EXPECT_EQ(pcs->type->concretize_color(&c, pcs, conc, pgs, pgs->device), qm_error_undefined);
}

TEST_F(DeviceNTest, AlternateAndFunctionChecks)
{
    qm_color_space *pcs = nullptr;
    EXPECT_EQ(qm_cspace_new_Separation(&pcs, nullptr, mem), qm_error_rangecheck);
    qm_color_space *sep = separation(kSpot1, QM_SEP_OTHER, cmyk());
    EXPECT_EQ(qm_cspace_new_Separation(&pcs, sep, mem), qm_error_rangecheck)
        << "a Separation may not be an alternate";
    EXPECT_EQ(qm_cspace_new_DeviceN(&pcs, 2, sep, mem), qm_error_rangecheck);
    // A DeviceN space needs at least one colorant, and fifteen is more than it accepts.
    EXPECT_EQ(qm_cspace_new_DeviceN(&pcs, 0, cmyk(), mem), qm_error_rangecheck);
    EXPECT_EQ(qm_cspace_new_DeviceN(&pcs, 15, cmyk(), mem), qm_error_rangecheck);

    EXPECT_EQ(qm_cspace_get_sepr_function(sep), nullptr) << "a procedure, not a Function";
    // The CMYK alternate has four components, so a function with three outputs cannot feed it. The
    // function with four outputs, set next, fits.
    EXPECT_EQ(qm_cspace_set_sepr_function(sep, function(3)), qm_error_rangecheck);
    qm_function_t *f4 = function(4);
    ASSERT_EQ(qm_cspace_set_sepr_function(sep, f4), 0);
    // The space holds its own copy: freeing the original leaves it working.
    qm_function_t *held = qm_cspace_get_sepr_function(sep);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, f4);
    // Taken off the list before it is freed here, or TearDown would free it again.
    functions.erase(std::find(functions.begin(), functions.end(), f4));
    function_free(f4, true, mem);
    const float in = 0.25f;
    float out[4] = {};
    ASSERT_EQ(function_evaluate(held, &in, out), 0);
    // The copy still evaluates after the original is gone: 0 + 0.25 * (1 - 0) = 0.25.
    EXPECT_FLOAT_EQ(out[3], 0.25f);
    // Concrete values cached under the former transform would be wrong under the new one, so the
    // cache must be marked invalid once a function is set.
    EXPECT_FALSE(sep->params.separation.map->cache_valid);
    // A new function, because f4 pointed at the one just freed.
    f4 = function(4);

    qm_color_space *dn = device_n({kCyan, kSpot1}, cmyk());
    EXPECT_EQ(qm_cspace_set_devn_function(dn, f4), qm_error_rangecheck) << "1 input for 2";
    // The setters and getters are tied to their own kind of space: the Separation setter refuses a
    // DeviceN space, and the DeviceN getter answers null for a Separation even though that one
    // holds a function.
    EXPECT_EQ(qm_cspace_set_sepr_function(dn, f4), qm_error_rangecheck);
    EXPECT_EQ(qm_cspace_get_devn_function(dn), nullptr);
    EXPECT_EQ(qm_cspace_get_devn_function(sep), nullptr);
}

TEST_F(DeviceNTest, FunctionTintTransformPaintsThroughTheAlternate)
{
    qx_device *dev = set_cmyk32();
    qm_color_space *pcs = separation(kSpot1, QM_SEP_OTHER, cmyk());
    // C0 = 0, C1 = 1 in every output: the tint in all four.
    ASSERT_EQ(qm_cspace_set_sepr_function(pcs, function(4)), 0);
    ASSERT_EQ(paint(pcs, {1.0f}), 0);
    EXPECT_TRUE(using_alt_color_space(pgs));
    // tint_to_magenta would give magenta alone, so full ink in all four components shows that the
    // function took the place of the procedure set by the helper.
    EXPECT_EQ(pure(), cmyk_pixel(dev, frac_1, frac_1, frac_1, frac_1));
}

// ---- Named colours -----------------------------------------------------------------

TEST_F(DeviceNTest, NamedColourIsBlendedWithWhiteByItsTint)
{
    set_cmyk32();
    qmicc_manager *m = pgs->icc_manager;
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(qmicc_set_profile(m, "lab.icc", 7, qmicc_lab_type), 0);
    ASSERT_NE(m->lab_profile, nullptr);
    // The text holds a count, then records of name, L, a and b, parted by semicolons. "Red" must
    // be found although a line break stands before it.
    static const char text[] = "2 colours;\r\nGreen,60,-70,50;\r\nRed,50,80,70;";
    qmicc_profile *named = qmicc_profile_new(nullptr, mem, nullptr, 0);
    ASSERT_NE(named, nullptr);
    // The terminating NUL is not copied, so the buffer's end is known from buffer_size alone.
    named->buffer = qm_alloc_bytes(nongc(mem), sizeof text - 1, "test");
    std::memcpy(named->buffer, text, sizeof text - 1);
    named->s.buffer_size = sizeof text - 1;
    named->s.data_cs = qmicc_named_color_text;
    // The slot must be empty, because the plain assignment below would lose a reference already
    // held there. From then on the manager holds the profile's one reference.
    ASSERT_EQ(m->device_named, nullptr);
    m->device_named = named;

    const qmicc_rendering_param rp = {0, 8, 0};
    qmicc_profile *lab = qmicc_prof(m->lab_profile);
    std::uint16_t out[QMICC_MAX_CHAN] = {};
    ASSERT_EQ(qmicc_transform_named_color(0.5f, reinterpret_cast<const byte *>("Red"), 3, out, pgs,
                                          pgs->device, lab, &rp),
              0);
    // Red is L 50, a 80, b 70. In 16 bits that is 50 * 65535 / 100 = 32767, then (80 + 128) * 257
    // = 53456 and (70 + 128) * 257 = 50886.
    const std::uint16_t red[3] = {50 * 65535 / 100, 208 * 65535 / 255, 198 * 65535 / 255};
    // White is the highest L with a and b in the middle. At tint 0.5 the L result is 32767 * 0.5 +
    // 65535 * 0.5 = 49151.
    const double white[3] = {65535, 32767, 32767};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[k], (std::uint16_t)(red[k] * 0.5 + white[k] * 0.5)) << k;
    // At tint 0 the named colour has no weight, and white comes out unchanged.
    ASSERT_EQ(qmicc_transform_named_color(0, reinterpret_cast<const byte *>("Red"), 3, out, pgs,
                                          pgs->device, lab, &rp),
              0);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{65535, 32767, 32767}));
    // A name must match in whole: "Re" is a prefix of "Red" but is not found. The length passed in
    // decides, as the names in the text are not NUL-terminated.
    EXPECT_EQ(qmicc_transform_named_color(0.5f, reinterpret_cast<const byte *>("Re"), 2, out, pgs,
                                          pgs->device, lab, &rp),
              -1);
    EXPECT_EQ(qmicc_transform_named_color(0.5f, reinterpret_cast<const byte *>("Blue"), 4, out, pgs,
                                          pgs->device, lab, &rp),
              -1);
}

TEST_F(DeviceNTest, NamedColourTextIsReadOnlyToItsEnd)
{
    set_cmyk32();
    qmicc_manager *m = pgs->icc_manager;
    ASSERT_EQ(qmicc_set_profile(m, "lab.icc", 7, qmicc_lab_type), 0);
    const qmicc_rendering_param rp = {0, 8, 0};
    struct Case {
        const char *text;
        const char *name;
        int code;
    } cases[] = {
        {"9;Red,50,80,70", "Red", 0},   // the count promises more than there is
        {"0;Red,50,80,70", "Red", -1},  // no colours
        {"1 Red,50,80,70", "Red", -1},  // no ";"
        {"3;A,1,2,3;B,4", "B", 0},      // a last colour cut short
        {"1;Red", "Red", 0},
    };
    for (const Case &c : cases) {
        qmicc_profile *named = qmicc_profile_new(nullptr, mem, nullptr, 0);
        ASSERT_NE(named, nullptr);
        // The buffer is exactly as long as the text, with no NUL behind it, so the reader has to
        // stop by length in the middle of a record as well.
        const uint len = (uint)std::strlen(c.text);
        named->buffer = qm_alloc_bytes(nongc(mem), len, "test");
        std::memcpy(named->buffer, c.text, len);
        named->s.buffer_size = (std::int32_t)len;
        named->s.data_cs = qmicc_named_color_text;
        // Gives back the manager's reference to the previous round's profile before the slot is
        // overwritten, or that profile would leak.
        qmicc_profile_reference(qmicc_prof(m->device_named), -1);
        m->device_named = named;
        std::uint16_t out[QMICC_MAX_CHAN] = {};
        // Tint 1 leaves out the blend with white. Just the return code is compared, since a record
        // cut short has no full set of values to expect.
        EXPECT_EQ(qmicc_transform_named_color(1, reinterpret_cast<const byte *>(c.name),
                                              (uint)std::strlen(c.name), out, pgs, pgs->device,
                                              qmicc_prof(m->lab_profile), &rp),
                  c.code)
            << c.text;
    }
}

// ---- DeviceN ---------------------------------------------------------------------------

TEST_F(DeviceNTest, DeviceNColorantsOfTheDeviceGoStraightToThem)
{
    qx_device *dev = set_cmyk32();
    // The colorants are listed in the reverse of the device's order, so the map must cross them:
    // component 0 goes to device component 1, and component 1 to 0.
    qm_color_space *pcs = device_n({kMagenta, kCyan}, cmyk());
    qm_client_color init{};
    pcs->type->init_color(&init, pcs);
    // A DeviceN space starts with each colorant at full tint, not at 0.
    EXPECT_EQ(init.paint_values[0], 1.0f);
    EXPECT_EQ(init.paint_values[1], 1.0f);
    // The alternate would put the first input on magenta and give the same pixel, so the flag and
    // the map are what prove the direct road.
    ASSERT_EQ(paint(pcs, {1.0f, 0.0f}), 0);
    EXPECT_FALSE(using_alt_color_space(pgs));
    EXPECT_EQ(pgs->color_component_map.color_map[0], 1);
    EXPECT_EQ(pgs->color_component_map.color_map[1], 0);
    EXPECT_EQ(pure(), cmyk_pixel(dev, 0, frac_1, 0, 0));
}

TEST_F(DeviceNTest, AMissingColorantSendsEveryColorantThroughTheAlternate)
{
    qx_device *dev = set_cmyk32();
    qm_color_space *pcs = device_n({kCyan, kMagenta, kSpot1}, cmyk());
    // Cyan alone: straight to the device it would be pure cyan; the
    // alternate makes it magenta (the first input on magenta).
    ASSERT_EQ(paint(pcs, {1.0f, 0.0f, 0.0f}), 0);
    EXPECT_TRUE(using_alt_color_space(pgs));
    EXPECT_EQ(pure(), cmyk_pixel(dev, 0, frac_1, 0, 0));
    // The recorded client colour keeps the tints of the DeviceN space, not the CMYK values the
    // alternate was painted with.
    EXPECT_EQ(dc()->ccolor.paint_values[0], 1.0f);
}

TEST_F(DeviceNTest, ColorantsAttachToTheSavedDeviceNSpace)
{
    set_cmyk32();
    EXPECT_EQ(qm_attachattributecolorspace(kSpot1, pgs), qm_error_rangecheck) << "no saved state";
    qm_color_space *pcs = device_n({kCyan, kSpot1}, cmyk());
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    // Saves a state whose space is pcs. The attach call looks for its DeviceN space in that saved
    // state, while the Separation to attach is the current one.
    ASSERT_EQ(qm_gsave(pgs), 0);
    qm_color_space *spot = separation(kSpot1, QM_SEP_OTHER, cmyk());
    ASSERT_EQ(qm_setcolorspace(pgs, spot), 0);
    ASSERT_EQ(qm_attachattributecolorspace(kSpot1, pgs), 0);
    ASSERT_EQ(qm_grestore(pgs), 0);
    // Read from pcs itself: the saved state refers to this same space object, so the attachment is
    // visible here after the restore.
    const qm_device_n_attributes *a = pcs->params.device_n.colorants;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->colorant_name, kSpot1);
    EXPECT_EQ(a->cspace, spot);
    EXPECT_EQ(a->next, nullptr);
    // Not DeviceN in the saved state.
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(qm_setcolorspace(pgs, spot), 0);
    // Both the saved and the current space are now the Separation, so there is no DeviceN space to
    // attach to.
    ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(qm_attachattributecolorspace(kSpot1, pgs), qm_error_rangecheck);
    ASSERT_EQ(qm_grestore(pgs), 0);
    ASSERT_EQ(qm_grestore(pgs), 0);
    // The refused call added nothing, so the list still has its single entry.
    EXPECT_EQ(pcs->params.device_n.colorants->next, nullptr);
}

TEST_F(DeviceNTest, SerialisedForms)
{
    byte buf[256] = {};
    stream s;
    // A PostScript procedure cannot travel in band data.
    qm_color_space *dn = device_n({kCyan, kSpot1}, cmyk());
    // Points the stream at the start of buf again. It is repeated before each serialisation, so
    // offsets count from 0.
    swrite_string(&s, buf, sizeof buf);
    EXPECT_EQ(dn->type->serialize(dn, &s), -28);
    qm_color_space *sep = separation(kSpot1, QM_SEP_OTHER, cmyk());
    swrite_string(&s, buf, sizeof buf);
    EXPECT_EQ(sep->type->serialize(sep, &s), -28);

    // With a Function in place of the procedure, the same space can be written.
    ASSERT_EQ(qm_cspace_set_sepr_function(sep, function(4)), 0);
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(sep->type->serialize(sep, &s), 0);
    std::int32_t words[3];
    std::memcpy(words, buf, sizeof words);
    EXPECT_EQ(words[0], qm_color_space_index_Separation);
    EXPECT_EQ(words[1], (std::int32_t)kSpot1);
    EXPECT_EQ(words[2], qm_color_space_index_DeviceCMYK) << "then the alternate";
    // The length of the function's data is not fixed here, so the last field is found by counting
    // back four bytes from the end of what was written.
    const long n = stell(&s);
    std::int32_t kind;
    std::memcpy(&kind, buf + n - 4, 4);
    EXPECT_EQ(kind, QM_SEP_OTHER) << "the kind comes last";

    qm_color_space *px = nullptr;
    ASSERT_EQ(qm_cspace_new_DevicePixel(mem, &px, 24), 0);
    keep(px);
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(px->type->serialize(px, &s), 0);
    // Two 32-bit words: the space index and the depth.
    EXPECT_EQ(stell(&s), 8);
    std::memcpy(words, buf, 8);
    EXPECT_EQ(words[0], qm_color_space_index_DevicePixel);
    EXPECT_EQ(words[1], 24);
}

TEST_F(DeviceNTest, ADeviceNProfileTakesTheColorantsInItsOwnOrder)
{
    set_cmyk32();
    qmicc_manager *m = pgs->icc_manager;
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->device_n, nullptr);
    auto *dn = reinterpret_cast<qmicc_devicen *>(
        qm_alloc_bytes_immovable(m->memory, sizeof(qmicc_devicen), "test"));
    std::memset(static_cast<void *>(dn), 0, sizeof *dn);
    m->device_n = dn;
    // Profiles in list order: one of the wrong size, then the match.
    for (auto names : {std::vector<std::string>{"Magenta", "Cyan"},
                       std::vector<std::string>{"Spot1", "Cyan", "Magenta"}}) {
        auto *e = reinterpret_cast<qmicc_devicen_entry *>(
            qm_alloc_bytes_immovable(m->memory, sizeof(qmicc_devicen_entry), "test"));
        // The list entry takes over the profile's one reference.
        e->iccprofile = devicen_profile(mem, names);
        e->next = nullptr;
        // Appends at the end: the first entry becomes the head, later ones are linked behind
        // final. The search order is thus the order of the loop.
        if (dn->head == nullptr)
            dn->head = e;
        else
            dn->final->next = e;
        dn->final = e;
        dn->count++;
    }
    qm_color_space *alt = keep(qm_cspace_alloc(mem, &kRemapRecording));
    qm_color_space *pcs = device_n({kCyan, kMagenta, kSpot1}, alt);
    // The search matches names whatever their order. It passes over the two-name profile, though
    // both its names occur in the space, and takes the one with the same three.
    qmicc_profile *prof = qmicc_finddevicen(pcs, m);
    ASSERT_EQ(prof, dn->head->next->iccprofile);
    // Entry i is the profile channel of the space's colorant i. The profile lists Spot1, Cyan,
    // Magenta, so Cyan goes to 1, Magenta to 2 and Spot1 to 0.
    EXPECT_EQ(std::vector<int>(prof->s.devicen_permute, prof->s.devicen_permute + 3),
              (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(prof->s.devicen_permute_needed, 1);
    EXPECT_EQ(qmicc_finddevicen(device_n({kCyan, kOrange, kSpot1}, alt), m), nullptr)
        << "a colorant no profile lists";

    // Painting through the profile: profile channel j gets the space's
    // colorant that the profile names j-th.
    qmicc_profile_reference(prof, 1);
    // The space gets a reference of its own, taken just above, beside the one the list entry
    // holds.
    pcs->cmm_icc_profile_data = prof;
    // Set by hand because this space is not made current with qm_setcolorspace, which would
    // otherwise decide it.
    pgs->color_component_map.use_alt_cspace = 1;
    qm_client_color c{};
    c.paint_values[0] = 0.1f, c.paint_values[1] = 0.2f, c.paint_values[2] = 0.3f;  // C, M, Spot1
    qx_device_color d{};
    ASSERT_EQ(pcs->type->remap_color(&c, pcs, &d, pgs, pgs->device, 0), 0);
    // Channel 0 is the profile's Spot1 and gets 0.3; channels 1 and 2 get Cyan's 0.1 and Magenta's
    // 0.2.
    EXPECT_EQ(std::vector<float>(g_remapped, g_remapped + 3),
              (std::vector<float>{0.3f, 0.1f, 0.2f}));
    pgs->color_component_map.use_alt_cspace = 0;
}

// ---- Overprint ------------------------------------------------------------------------

TEST_F(DeviceNTest, OverprintDrawsTheColorantsTheSpaceLandsOn)
{
    struct Case {
        const char *what;
        int kind;  // 0 Separation, 1 DeviceN
        std::vector<std::uint32_t> names;
        bool retains;  // else the device, or the overprint device in front of
                       // it that gray set up, keeps nothing
        qx_color_index drawn;
    } cases[] = {
        {"Separation Magenta", 0, {kMagenta}, true, 0x2},
        {"Separation All", 0, {kAll}, false, 0},
        {"Separation None", 0, {kNone}, true, 0},
        {"DeviceN Cyan Magenta", 1, {kCyan, kMagenta}, true, 0x3},
    };
    for (const Case &c : cases) {
        qx_device *dev = set_cmyk32();
        // Overprint is on before the space is set, so setting the space has to work out which
        // components it draws.
        qm_setoverprint(pgs, true);
        qm_color_space *pcs = c.kind == 0 ? separation(c.names[0],
                                                       c.names[0] == kAll    ? QM_SEP_ALL
                                                       : c.names[0] == kNone ? QM_SEP_NONE
                                                                             : QM_SEP_OTHER,
                                                       cmyk())
                                          : device_n(c.names, cmyk());
        ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0) << c.what;
        EXPECT_EQ(pgs->effective_overprint_mode, 0) << c.what;
        if (!c.retains) {
            // All draws every component, leaving none to keep, so fills are simply passed on to
            // the device behind.
            EXPECT_EQ(pgs->device->procs.fill_rectangle, qx_forward_fill_rectangle) << c.what;
        } else {
            ASSERT_NE(pgs->device, dev) << c.what;
            EXPECT_STREQ(pgs->device->dname, "overprint_device") << c.what;
            auto *op = static_cast<overprint_device_t *>(pgs->device);
            EXPECT_EQ(op->target, dev) << c.what;
            // Bit i stands for device component i: Magenta, component 1, gives 0x2, Cyan with
            // Magenta gives 0x3, and None draws nothing, so 0.
            EXPECT_EQ(op->drawn_comps, c.drawn) << c.what;
            EXPECT_NE(op->procs.fill_rectangle, qx_forward_fill_rectangle) << c.what;
        }
        qm_setoverprint(pgs, false);
        EXPECT_EQ(pgs->device->procs.fill_rectangle, qx_forward_fill_rectangle)
            << c.what << ": overprint off keeps nothing";
    }
    // A DeviceN space painting through its DeviceCMYK alternate follows
    // overprint mode 1 as the alternate does.
    set_cmyk32();
    qm_setoverprint(pgs, true);
    ASSERT_EQ(qm_setoverprintmode(pgs, 1), 0);
    // Spot1 is not a colorant of the CMYK device, so this space paints through its alternate.
    ASSERT_EQ(qm_setcolorspace(pgs, device_n({kCyan, kSpot1}, cmyk())), 0);
    EXPECT_TRUE(using_alt_color_space(pgs));
    EXPECT_EQ(pgs->effective_overprint_mode, 1);
    ASSERT_EQ(qm_setcolorspace(pgs, device_n({kCyan, kMagenta}, cmyk())), 0);
    EXPECT_EQ(pgs->effective_overprint_mode, 0) << "straight to the device";
    ASSERT_EQ(qm_setoverprintmode(pgs, 0), 0);
    qm_setoverprint(pgs, false);

    // A DevicePixel space retains nothing.
    set_cmyk32();
    qm_color_space *px = nullptr;
    ASSERT_EQ(qm_cspace_new_DevicePixel(mem, &px, 32), 0);
    keep(px);
    // A Separation that does keep components comes first, so the last check shows that setting the
    // DevicePixel space is what turned the keeping off.
    ASSERT_EQ(qm_setcolorspace(pgs, separation(kMagenta, QM_SEP_OTHER, cmyk())), 0);
    qm_setoverprint(pgs, true);
    ASSERT_NE(pgs->device->procs.fill_rectangle, qx_forward_fill_rectangle);
    ASSERT_EQ(qm_setcolorspace(pgs, px), 0);
    EXPECT_EQ(pgs->device->procs.fill_rectangle, qx_forward_fill_rectangle);
}

// ---- DevicePixel -------------------------------------------------------------------------

TEST_F(DeviceNTest, DevicePixelDepthsAndValues)
{
    qm_color_space *pcs = nullptr;
    // 12 bits is not a depth the space accepts, and the output pointer stays null on refusal.
    EXPECT_EQ(qm_cspace_new_DevicePixel(mem, &pcs, 12), qm_error_rangecheck);
    EXPECT_EQ(pcs, nullptr);
    set_rgb24();
    ASSERT_EQ(qm_cspace_new_DevicePixel(mem, &pcs, 24), 0);
    keep(pcs);
    // Whole numbers up to 2^24 are exact in a float, so 0x123456 survives. 1e9 is clamped rather
    // than masked: its low 24 bits would be 0x9aca00, not the 0xffffff expected.
    struct Case {
        float value;
        qx_color_index pixel;
    } cases[] = {
        {40000, 40000},
        {0x123456, 0x123456},  // above 16 bits the pixel keeps its high bits
        {-5, 0},
        {1e9f, 0xffffff},  // restricted to the space's depth
    };
    for (const Case &c : cases) {
        ASSERT_EQ(paint(pcs, {c.value}), 0) << c.value;
        EXPECT_EQ(pure(), c.pixel) << c.value;
    }
    // The two-step road carries the pixel in a single frac. 40000 is above 32767 and must still
    // come back unchanged.
    frac conc[1];
    qm_client_color cc{};
    cc.paint_values[0] = 40000;
    ASSERT_EQ(pcs->type->concretize_color(&cc, pcs, conc, pgs, pgs->device), 0);
    qx_device_color d{};
    ASSERT_EQ(pcs->type->remap_concrete_color(conc, pcs, &d, pgs, pgs->device, 0), 0);
    EXPECT_EQ(d.colors.pure, 40000u);
}

}  // namespace
