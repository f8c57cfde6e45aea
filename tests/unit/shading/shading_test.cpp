// Shading objects: the constructors' parameter checks, what the objects
// hold, the common painting entry with its Background and the BBox path.
#include <algorithm>
#include <functional>

#include "color/cie_render.h"
#include "gfx/path.h"
#include "shading/shade_fixture.h"
#include "shading/shade_pattern.h"
#include "support/path_text.h"

namespace {

using shadetest::ShadeTest;

// Builds shadings through build and keeps the successful ones in made, which TearDown frees.
// Ownership of a Function moves with the result: after a success it belongs to the shading and
// release frees it, after a failure it stays in the inherited fns.
struct Objects : ShadeTest {
    std::vector<qm_shading_t *> made;
    qm_color_space *cmyk = nullptr;

    // The base fixture goes first, because the CMYK space is allocated from its memory.
    void SetUp() override
    {
        ShadeTest::SetUp();
        cmyk = qm_cspace_new_DeviceCMYK(mem);
        ASSERT_NE(cmyk, nullptr);
    }
    void TearDown() override
    {
        // Shadings go first: they hold references to the colour spaces, and their memory belongs
        // to the base fixture, which is torn down last.
        for (qm_shading_t *psh : made)
            release(psh);
        rc_decrement_cs(cmyk, "test");
        ShadeTest::TearDown();
    }
    // Frees what a shading took over and the shading.
    void release(qm_shading_t *psh)
    {
        // The owned pointers are copied out before anything is freed, since they live inside the
        // shading object.
        qm_function_t *fn = nullptr;
        float *decode = nullptr;
        // Function sits in the parameters of each concrete type, so the cast has to follow
        // ShadingType. Types 4 to 7 are read through the common mesh type, which is also the one
        // with a Decode array.
        switch (psh->ShadingType) {
        case 1:
            fn = reinterpret_cast<qm_shading_function_based_t *>(psh)->params.Function;
            break;
        case 2:
            fn = reinterpret_cast<qm_shading_axial_t *>(psh)->params.Function;
            break;
        case 3:
            fn = reinterpret_cast<qm_shading_radial_t *>(psh)->params.Function;
            break;
        default:
            fn = reinterpret_cast<qm_shading_mesh_t *>(psh)->params.Function;
            decode = reinterpret_cast<qm_shading_mesh_t *>(psh)->params.Decode;
        }
        if (fn != nullptr)
            function_free(fn, true, mem);
        if (decode != nullptr)
            qm_free_object(mem, decode, "test");
        // Must come before the shading itself is freed, as the pointer is read from it.
        if (psh->params.Background != nullptr)
            qm_free_object(mem, psh->params.Background, "test");
        // Freeing the shading drops its colour space's reference.
        qm_free_object(mem, psh, "test");
    }
    // Runs a constructor on a colour space: on success the shading keeps the
    // reference and the Function, on failure both stay with the test.
    template <class P>
    int build(int (*init)(qm_shading_t **, const P *, qm_memory_t *), P &p, qm_color_space *pcs,
              qm_shading_t **ppsh = nullptr)
    {
        // Adds the reference that the constructor will take over. A failed constructor takes
        // nothing, so the failure branch below drops it again and the count is as before.
        rc_increment_cs(pcs);
        p.ColorSpace = pcs;
        // A pointer that is neither null nor valid, so the check after a failure shows that the
        // constructor really stored null.
        qm_shading_t *psh = reinterpret_cast<qm_shading_t *>(1);
        const int code = init(&psh, &p, mem);
        if (code < 0) {
            EXPECT_EQ(psh, nullptr);
            rc_decrement_cs(pcs, "test");
        } else {
            made.push_back(psh);
            const qm_function_t *fn = nullptr;
            // Lets the template compile for a parameter record without a Function member; fn then
            // stays null.
            if constexpr (requires { p.Function; })
                fn = p.Function;
            // The shading now owns the Function, so it leaves the fixture's list; listed in both
            // places it would be freed twice.
            fns.erase(std::remove(fns.begin(), fns.end(), fn), fns.end());
        }
        // The caller gets null after a failure and can never pick up a stale pointer.
        if (ppsh != nullptr)
            *ppsh = code < 0 ? nullptr : psh;
        return code;
    }
    const byte bytes[4] = {0, 0, 0, 0};
    template <class P>
    void packed(P &p, int bpc, int bpcomp)
    {
        // A string source makes the constructor check the bit counts; with a number array they are
        // not checked, so the bit-count cases must go through here.
        data_source_init_string(&p.DataSource, bytes, 4);
        p.BitsPerCoordinate = bpc;
        p.BitsPerComponent = bpcomp;
    }
};

// Each refused case is meant to break one rule and keep the others, so that the error code can be
// tied to that rule. Accepted neighbours mark where the limits lie.
TEST_F(Objects, ConstructorsCheckTheirParameters)
{
    struct Case {
        const char *what;
        // The parameters are built when the case runs, not when the table is made, so cases do not
        // share records or references.
        std::function<int()> run;
        int code;
    };
    const Case cases[] = {
        {"radial r0 -1",
         [&] {
             // A negative radius is refused at either end, here r0 and in the next case r1, while
             // the other radius is a valid 1.
             qm_shading_radial_params_t p;
             qm_shading_radial_params_init(&p);
             const float c[6] = {0, 0, -1, 1, 1, 1};
             std::copy(c, c + 6, p.Coords);
             return build(qm_shading_radial_init, p, rgb);
         },
         qm_error_rangecheck},
        {"radial r1 -1",
         [&] {
             qm_shading_radial_params_t p;
             qm_shading_radial_params_init(&p);
             const float c[6] = {0, 0, 1, 1, 1, -1};
             std::copy(c, c + 6, p.Coords);
             return build(qm_shading_radial_init, p, rgb);
         },
         qm_error_rangecheck},
        {"radial Domain [0.5 0.5]",
         [&] {
             // The coordinates are the ones accepted in the next case, so the Domain of zero
             // length alone is at fault.
             qm_shading_radial_params_t p;
             qm_shading_radial_params_init(&p);
             const float c[6] = {0, 0, 0, 1, 1, 1};
             std::copy(c, c + 6, p.Coords);
             p.Domain[0] = p.Domain[1] = 0.5f;
             return build(qm_shading_radial_init, p, rgb);
         },
         qm_error_rangecheck},
        {"radial",
         [&] {
             // A starting radius of exactly 0 is allowed; the limit is at negative values.
             qm_shading_radial_params_t p;
             qm_shading_radial_params_init(&p);
             const float c[6] = {0, 0, 0, 1, 1, 1};
             std::copy(c, c + 6, p.Coords);
             return build(qm_shading_radial_init, p, rgb);
         },
         0},
        {"axial with equal ends",
         [&] {
             // An axis of no length is not an error at construction, unlike a Domain of no length
             // for the radial type.
             qm_shading_axial_params_t p;
             qm_shading_axial_params_init(&p);
             const float c[4] = {1, 1, 1, 1};
             std::copy(c, c + 4, p.Coords);
             return build(qm_shading_axial_init, p, rgb);
         },
         0},
        {"function-based Matrix of zeros",
         [&] {
             // This matrix has no inverse, which is reported as an undefined result and not as a
             // range error.
             qm_shading_function_based_params_t p;
             qm_shading_function_based_params_init(&p);
             p.Matrix = {0, 0, 0, 0, 0, 0};
             return build(qm_shading_function_based_init, p, rgb);
         },
         qm_error_undefinedresult},
        {"function-based",
         [&] {
             qm_shading_function_based_params_t p;
             qm_shading_function_based_params_init(&p);
             return build(qm_shading_function_based_init, p, rgb);
         },
         0},
        {"function-based with a 1-input Function",
         [&] {
             // A function-based shading maps two coordinates to a colour, so its Function needs
             // two inputs; ramp makes one with a single input.
             qm_shading_function_based_params_t p;
             qm_shading_function_based_params_init(&p);
             p.Function = ramp({0, 0, 0}, {1, 1, 1});
             return build(qm_shading_function_based_init, p, rgb);
         },
         qm_error_rangecheck},
        {"3-output Function on DeviceRGB",
         [&] {
             qm_shading_axial_params_t p;
             qm_shading_axial_params_init(&p);
             p.Function = ramp({0, 0, 0}, {1, 1, 1});
             return build(qm_shading_axial_init, p, rgb);
         },
         0},
        {"3-output Function on DeviceCMYK",
         [&] {
             // The Function that fits DeviceRGB fails here because DeviceCMYK has four components
             // and it gives three outputs.
             qm_shading_axial_params_t p;
             qm_shading_axial_params_init(&p);
             p.Function = ramp({0, 0, 0}, {1, 1, 1});
             return build(qm_shading_axial_init, p, cmyk);
         },
         qm_error_rangecheck},
        {"BBox p.x > q.x",
         [&] {
             qm_shading_axial_params_t p;
             qm_shading_axial_params_init(&p);
             p.have_BBox = 1;
             p.BBox = {{2, 0}, {1, 1}};
             return build(qm_shading_axial_init, p, rgb);
         },
         qm_error_rangecheck},
        {"BBox p.y > q.y",
         [&] {
             qm_shading_free_form_params_t p;
             qm_shading_free_form_params_init(&p);
             // A valid flag size, so that the reversed y values of the BBox are the one thing to
             // object to.
             p.BitsPerFlag = 8;
             p.have_BBox = 1;
             p.BBox = {{0, 2}, {1, 1}};
             return build(qm_shading_free_form_init, p, rgb);
         },
         qm_error_rangecheck},
        {"BBox of one point",
         [&] {
             // Only p greater than q is refused, so a BBox shrunk to one point passes.
             qm_shading_axial_params_t p;
             qm_shading_axial_params_init(&p);
             p.have_BBox = 1;
             p.BBox = {{1, 1}, {1, 1}};
             return build(qm_shading_axial_init, p, rgb);
         },
         0},
        {"type 4 BitsPerCoordinate 3",
         [&] {
             // The component and flag sizes are good; 3 is not among the permitted coordinate
             // sizes.
             qm_shading_free_form_params_t p;
             qm_shading_free_form_params_init(&p);
             packed(p, 3, 8);
             p.BitsPerFlag = 8;
             return build(qm_shading_free_form_init, p, rgb);
         },
         qm_error_rangecheck},
        {"type 4 BitsPerComponent 32",
         [&] {
             qm_shading_free_form_params_t p;
             qm_shading_free_form_params_init(&p);
             // 32 bits are too many for a component, though the packed case further down shows
             // them accepted for a coordinate.
             packed(p, 8, 32);
             p.BitsPerFlag = 8;
             return build(qm_shading_free_form_init, p, rgb);
         },
         qm_error_rangecheck},
        {"type 4 BitsPerFlag 1",
         [&] {
             qm_shading_free_form_params_t p;
             qm_shading_free_form_params_init(&p);
             packed(p, 8, 8);
             p.BitsPerFlag = 1;
             return build(qm_shading_free_form_init, p, rgb);
         },
         qm_error_rangecheck},
        {"type 4 packed",
         [&] {
             // Shows a valid set together: 32-bit coordinates, 16-bit components and 4-bit flags.
             qm_shading_free_form_params_t p;
             qm_shading_free_form_params_init(&p);
             packed(p, 32, 16);
             p.BitsPerFlag = 4;
             return build(qm_shading_free_form_init, p, rgb);
         },
         0},
        {"type 5 VerticesPerRow 1",
         [&] {
             // A lattice cell needs two vertices along a row, so 1 is refused and 2, in the next
             // case, is the smallest accepted.
             qm_shading_lattice_form_params_t p;
             qm_shading_lattice_form_params_init(&p);
             p.VerticesPerRow = 1;
             return build(qm_shading_lattice_form_init, p, rgb);
         },
         qm_error_rangecheck},
        {"type 5 VerticesPerRow 2",
         [&] {
             qm_shading_lattice_form_params_t p;
             qm_shading_lattice_form_params_init(&p);
             p.VerticesPerRow = 2;
             return build(qm_shading_lattice_form_init, p, rgb);
         },
         0},
        {"type 6 BitsPerFlag 3",
         [&] {
             qm_shading_coons_patch_params_t p;
             qm_shading_coons_patch_params_init(&p);
             packed(p, 8, 8);
             p.BitsPerFlag = 3;
             return build(qm_shading_coons_patch_init, p, rgb);
         },
         qm_error_rangecheck},
        {"type 7 BitsPerFlag 3",
         [&] {
             qm_shading_tensor_patch_params_t p;
             qm_shading_tensor_patch_params_init(&p);
             packed(p, 8, 8);
             p.BitsPerFlag = 3;
             return build(qm_shading_tensor_patch_init, p, rgb);
         },
         qm_error_rangecheck},
        {"type 7 with a 2-output Function",
         [&] {
             // Two outputs cannot fill the three components of DeviceRGB; the flag size of 2 is
             // fine.
             qm_shading_tensor_patch_params_t p;
             qm_shading_tensor_patch_params_init(&p);
             p.BitsPerFlag = 2;
             p.Function = ramp({0, 0}, {1, 1});
             return build(qm_shading_tensor_patch_init, p, rgb);
         },
         qm_error_rangecheck},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.run(), c.code) << c.what;
}

TEST_F(Objects, ANumberArrayTakesAnyBitCountsAndStoresBitsPerFlag2)
{
    const float data[2] = {0, 0};
    qm_shading_free_form_params_t p4;
    qm_shading_free_form_params_init(&p4);
    data_source_init_floats(&p4.DataSource, data, 2);
    // The next three values, 3, 32 and 1, are each refused for packed data in the constructor
    // cases. Numbers in an array are not packed, so here they must pass.
    p4.BitsPerCoordinate = 3;
    p4.BitsPerComponent = 32;
    p4.BitsPerFlag = 1;
    qm_shading_t *psh = nullptr;
    ASSERT_EQ(build(qm_shading_free_form_init, p4, rgb, &psh), 0);
    EXPECT_EQ(psh->ShadingType, 4);
    EXPECT_EQ(reinterpret_cast<qm_shading_free_form_t *>(psh)->params.BitsPerFlag, 2);
    // Only the flag size is replaced; the odd coordinate size is kept as it was given.
    EXPECT_EQ(reinterpret_cast<qm_shading_free_form_t *>(psh)->params.BitsPerCoordinate, 3);
    EXPECT_EQ(p4.BitsPerFlag, 1);  // the caller's record is left alone
    qm_shading_coons_patch_params_t p6;
    qm_shading_coons_patch_params_init(&p6);
    data_source_init_floats(&p6.DataSource, data, 2);
    // Neither 77 here nor 0 for the tensor patch below is a usable flag size, yet both are stored
    // as 2.
    p6.BitsPerFlag = 77;
    ASSERT_EQ(build(qm_shading_coons_patch_init, p6, rgb, &psh), 0);
    EXPECT_EQ(reinterpret_cast<qm_shading_coons_patch_t *>(psh)->params.BitsPerFlag, 2);
    qm_shading_tensor_patch_params_t p7;
    qm_shading_tensor_patch_params_init(&p7);
    data_source_init_floats(&p7.DataSource, data, 2);
    p7.BitsPerFlag = 0;
    ASSERT_EQ(build(qm_shading_tensor_patch_init, p7, rgb, &psh), 0);
    EXPECT_EQ(reinterpret_cast<qm_shading_tensor_patch_t *>(psh)->params.BitsPerFlag, 2);
}

TEST_F(Objects, TheObjectHoldsItsTypeRendererAndParameters)
{
    struct Case {
        int type;
        qm_shading_fill_rectangle_proc fill;
    } cases[] = {
        {1, qm_shading_function_based_fill_rectangle}, {2, qm_shading_axial_fill_rectangle},
        {3, qm_shading_radial_fill_rectangle},         {4, qm_shading_free_form_fill_rectangle},
        {5, qm_shading_lattice_form_fill_rectangle},   {6, qm_shading_coons_patch_fill_rectangle},
        {7, qm_shading_tensor_patch_fill_rectangle},
    };
    // Indexed by shading type, so element 0 stays unused.
    qm_shading_t *psh[8] = {};
    {
        qm_shading_function_based_params_t p;
        qm_shading_function_based_params_init(&p);
        // The initialiser must supply usable defaults: a unit matrix scale and a Domain that
        // reaches 1 in both directions.
        EXPECT_EQ(p.Matrix.xx, 1.0f);
        EXPECT_EQ(p.Domain[1], 1.0f);
        EXPECT_EQ(p.Domain[3], 1.0f);
        ASSERT_EQ(build(qm_shading_function_based_init, p, rgb, &psh[1]), 0);
    }
    {
        qm_shading_axial_params_t p;
        qm_shading_axial_params_init(&p);
        const float c[4] = {0, 0, 1, 0};
        std::copy(c, c + 4, p.Coords);
        p.Extend[1] = 1;
        p.AntiAlias = 1;
        ASSERT_EQ(build(qm_shading_axial_init, p, rgb, &psh[2]), 0);
        EXPECT_EQ(reinterpret_cast<qm_shading_axial_t *>(psh[2])->params.Extend[1], 1);
        EXPECT_EQ(reinterpret_cast<qm_shading_axial_t *>(psh[2])->params.Coords[2], 1.0f);
        EXPECT_EQ(psh[2]->params.AntiAlias, 1);
    }
    {
        qm_shading_radial_params_t p;
        qm_shading_radial_params_init(&p);
        const float c[6] = {0, 0, 0, 0, 0, 1};
        std::copy(c, c + 6, p.Coords);
        ASSERT_EQ(build(qm_shading_radial_init, p, rgb, &psh[3]), 0);
    }
    {
        qm_shading_free_form_params_t p;
        qm_shading_free_form_params_init(&p);
        // Set by hand for type 4, whereas the two patch types below are built from their defaults
        // alone.
        p.BitsPerFlag = 2;
        ASSERT_EQ(build(qm_shading_free_form_init, p, rgb, &psh[4]), 0);
        qm_shading_lattice_form_params_t q;
        qm_shading_lattice_form_params_init(&q);
        q.VerticesPerRow = 3;
        ASSERT_EQ(build(qm_shading_lattice_form_init, q, rgb, &psh[5]), 0);
        qm_shading_coons_patch_params_t r;
        qm_shading_coons_patch_params_init(&r);
        ASSERT_EQ(build(qm_shading_coons_patch_init, r, rgb, &psh[6]), 0);
        qm_shading_tensor_patch_params_t s;
        qm_shading_tensor_patch_params_init(&s);
        ASSERT_EQ(build(qm_shading_tensor_patch_init, s, rgb, &psh[7]), 0);
    }
    for (const Case &c : cases) {
        EXPECT_EQ(psh[c.type]->ShadingType, c.type);
        EXPECT_EQ(psh[c.type]->procs.fill_rectangle, c.fill) << c.type;
        // The very same space object is expected, not a copy of it.
        EXPECT_EQ(psh[c.type]->params.ColorSpace, rgb);
    }
    // An axial shading without a Function cannot be rendered.
    rgb_device();
    // The constructor accepts the missing Function, so the error appears only when the shading is
    // painted.
    EXPECT_EQ(qm_shading_do_fill_rectangle(psh[2], nullptr, pgs->device, pgs, true),
              qm_error_rangecheck);
}

// Each kind holds the reference to its colour space it was built with, and
// gives it back when it is freed (before, the reference stayed and the
// space was never freed).
TEST_F(Objects, AFreedShadingDropsItsColourSpace)
{
    qm_color_space *space = qm_cspace_new_DeviceRGB(mem);
    ASSERT_NE(space, nullptr);
    // Reads the count anew at each call, which the checks after every free depend on.
    auto count = [&] { return space->rc.ref_count; };
    std::vector<qm_shading_t *> built;
    qm_shading_t *psh = nullptr;
    // Takes the shading out of made once it is built. The test frees it itself, and TearDown would
    // otherwise free it a second time.
    auto keep = [&](int code) {
        ASSERT_EQ(code, 0);
        built.push_back(psh);
        made.erase(std::remove(made.begin(), made.end(), psh), made.end());
    };
    qm_shading_function_based_params_t fb;
    qm_shading_function_based_params_init(&fb);
    keep(build(qm_shading_function_based_init, fb, space, &psh));
    qm_shading_axial_params_t a;
    qm_shading_axial_params_init(&a);
    keep(build(qm_shading_axial_init, a, space, &psh));
    qm_shading_radial_params_t r;
    qm_shading_radial_params_init(&r);
    keep(build(qm_shading_radial_init, r, space, &psh));
    qm_shading_free_form_params_t f;
    qm_shading_free_form_params_init(&f);
    f.BitsPerFlag = 2;
    keep(build(qm_shading_free_form_init, f, space, &psh));
    qm_shading_lattice_form_params_t l;
    qm_shading_lattice_form_params_init(&l);
    l.VerticesPerRow = 2;
    keep(build(qm_shading_lattice_form_init, l, space, &psh));
    qm_shading_coons_patch_params_t c;
    qm_shading_coons_patch_params_init(&c);
    keep(build(qm_shading_coons_patch_init, c, space, &psh));
    qm_shading_tensor_patch_params_t t;
    qm_shading_tensor_patch_params_init(&t);
    keep(build(qm_shading_tensor_patch_init, t, space, &psh));
    // One reference is the test's own from creating the space, and seven belong to the shadings.
    EXPECT_EQ(count(), 8);
    int want = 8;
    for (qm_shading_t *sh : built) {
        const int type = sh->ShadingType;
        // Freed directly and not through release: no Function, Decode or Background was set, and
        // freeing the object alone must give the reference back. The count goes from 8 down to 1.
        qm_free_object(mem, sh, "test");
        EXPECT_EQ(count(), --want) << "type " << type;
    }
    // Drops the test's own reference, the last one left.
    rc_decrement_cs(space, "test");
}

// shfill installs the joint caches the shading carries into the state,
// with a reference of their own (before, the state kept its caches); a
// shading without caches leaves the state's.
TEST_F(Objects, ShfillInstallsTheShadingsJointCaches)
{
    qm_shading_axial_params_t p;
    qm_shading_axial_params_init(&p);
    qm_shading_t *psh = nullptr;
    ASSERT_EQ(build(qm_shading_axial_init, p, rgb, &psh), 0);
    // Caches of the state at the shading's building, then other ones.
    qx_cie_joint_caches *built = qx_unshare_cie_caches(pgs);
    ASSERT_NE(built, nullptr);
    // The state holds one reference and this adds one for the shading, which gives it back when it
    // is freed.
    rc_increment(built);
    psh->params.cie_joint_caches = built;
    // The caches now have two holders, so unsharing gives the state new ones and takes its
    // reference off the old. That leaves built with the shading's reference alone, a count of 1.
    qx_cie_joint_caches *later = qx_unshare_cie_caches(pgs);
    ASSERT_NE(later, nullptr);
    ASSERT_NE(later, built);
    EXPECT_EQ(built->rc.ref_count, 1);
    qx_shading_install_joint_caches(pgs, psh);
    EXPECT_EQ(pgs->cie_joint_caches, built);
    // One reference for the shading and one for the state.
    EXPECT_EQ(built->rc.ref_count, 2);
    // Again: nothing changes.
    qx_shading_install_joint_caches(pgs, psh);
    // Installing caches that are already in place must not add a reference, or they would never be
    // freed.
    EXPECT_EQ(built->rc.ref_count, 2);
    // Freeing the shading gives its reference back.
    made.erase(std::remove(made.begin(), made.end(), psh), made.end());
    // Goes from 2 to 1: the state still uses the caches, so they have to outlive the shading.
    release(psh);
    EXPECT_EQ(built->rc.ref_count, 1);
    // A shading without caches leaves the state's.
    qm_shading_axial_params_t q;
    qm_shading_axial_params_init(&q);
    ASSERT_EQ(build(qm_shading_axial_init, q, rgb, &psh), 0);
    // This shading carries no caches, and the state must keep what it has instead of ending up
    // with null.
    qx_shading_install_joint_caches(pgs, psh);
    EXPECT_EQ(pgs->cie_joint_caches, built);
}

TEST_F(Objects, AFailedAllocationTakesNothingOver)
{
    qm_shading_axial_params_t p;
    qm_shading_axial_params_init(&p);
    p.Function = ramp({0, 0, 0}, {1, 1, 1});
    // Set after ramp has made its Function, so the failing allocation is the constructor's own.
    memory.fail_at(0);
    // build also checks here that the result pointer is null, and it takes back the reference
    // meant for the shading.
    EXPECT_EQ(build(qm_shading_axial_init, p, rgb), qm_error_VMerror);
    // Switches the failure off again before anything else allocates.
    memory.fail_at(-1);
    EXPECT_EQ(fns.size(), 1u);  // still the test's
}

// A renderer that logs what it is given.
std::vector<std::string> *fill_log = nullptr;
// Replaces the real renderer, so the test sees what the common entry hands on: the rectangle in
// user space and the box in device fixed units. It has no parameter for test data and reaches the
// log through fill_log.
int logging_fill(const qm_shading_t *, const qm_rect *r, const qm_fixed_rect *box, qx_device *,
                 qm_imager_state *)
{
    char line[200];
    std::snprintf(line, sizeof(line), "fill %g %g %g %g box %d %d %d %d", r->p.x, r->p.y, r->q.x,
                  r->q.y, box->p.x, box->p.y, box->q.x, box->q.y);
    fill_log->push_back(line);
    return 0;
}

TEST_F(Objects, DoFillRectanglePaintsTheClipBoxAndTheBackgroundWhenAsked)
{
    rgb_device(64, 64);
    qm_shading_axial_params_t p;
    qm_shading_axial_params_init(&p);
    const float c[4] = {0, 0, 1, 0};
    std::copy(c, c + 4, p.Coords);
    // Allocated from the fixture's memory, because release frees the Background through the same
    // allocator.
    p.Background = qm_alloc_struct_t<qm_client_color>(mem, &st_client_color, "test");
    ASSERT_NE(p.Background, nullptr);
    *p.Background = qm_client_color{};
    // With the components clamped, (2, 0, 1) is painted as ff00ff.
    p.Background->paint_values[0] = 2;  // clamped to 1
    p.Background->paint_values[2] = 1;
    qm_shading_t *psh = nullptr;
    ASSERT_EQ(build(qm_shading_axial_init, p, rgb, &psh), 0);
    // Swapped in after construction, when the constructor has already stored the axial renderer.
    psh->procs.fill_rectangle = logging_fill;
    fill_log = &log;
    struct Case {
        bool rect;
        qm_fixed_rect r;
        bool background;
        float scale;
        const char *lines;
    } cases[] = {
        {false,
         {},
         true,
         1,
         "trap (-128,-128)-(-128,16512) (16512,-128)-(16512,16512) -128 16512 ff00ff lop fc\n"
         "fill 0 0 64 64 box 0 0 16384 16384\n"},
        {false, {}, false, 1, "fill 0 0 64 64 box 0 0 16384 16384\n"},
        {true, {{1024, -512}, {2048, 100000}}, false, 1, "fill 4 0 8 64 box 1024 0 2048 16384\n"},
        {false, {}, false, 2, "fill 0 0 32 32 box 0 0 16384 16384\n"},
    };
    // A null rectangle stands for the whole clip box, 64 * 256 = 16384 units. The given rectangle
    // is cut to that box, so y from -512 to 100000 becomes 0 to 16384, while x from 1024 to 2048
    // is 4 to 8 in user space. At scale 2 the same box measures only 32 user units. The Background
    // is padded by 128 and painted before the renderer runs.
    for (const Case &k : cases) {
        log.clear();
        set_matrix(k.scale, 0, 0, k.scale, 0, 0);
        EXPECT_EQ(qm_shading_do_fill_rectangle(psh, k.rect ? &k.r : nullptr, pgs->device, pgs,
                                               k.background),
                  0);
        EXPECT_EQ(qmtest::joined(log), k.lines);
    }
    // A singular CTM cannot map the box back.
    set_matrix(0, 0, 0, 0, 0, 0);
    // Finding the user-space rectangle needs the inverse of the matrix, and one of zeros has none.
    EXPECT_EQ(qm_shading_do_fill_rectangle(psh, nullptr, pgs->device, pgs, false),
              qm_error_undefinedresult);
}

TEST_F(Objects, PathAddBoxIsOneOpenSubpathOfFourPoints)
{
    qx_path path;
    ASSERT_EQ(qx_path_init_local(&path, mem), 0);
    qm_matrix_fixed m;
    // x is doubled and moved by 10, y is unchanged: 1 and 3 become 12 and 16, or 3072 and 4096 in
    // fixed units, and 2 and 4 become 512 and 1024.
    const qm_matrix scale = {2, 0, 0, 1, 10, 0};
    qm_matrix_fixed_from_matrix(&m, &scale);
    const qm_rect box = {{1, 2}, {3, 4}};
    // The path ends at the fourth point with no closing operator, which the expected text pins
    // down.
    ASSERT_EQ(qm_shading_path_add_box(&path, &box, &m), 0);
    EXPECT_EQ(qm_test_path_text(&path),
              "moveto 3072 512\nlineto 4096 512\nlineto 4096 1024\nlineto 3072 1024\n");
    qx_path_free(&path, "test");

    ASSERT_EQ(qx_path_init_local(&path, mem), 0);
    // The right side maps to 2 * 1e9 + 10, far beyond the fixed range.
    const qm_rect huge = {{0, 0}, {1e9, 1}};
    EXPECT_EQ(qm_shading_path_add_box(&path, &huge, &m), qm_error_limitcheck);
    // The first corner, x = 10 or 2560 units, was added before the second one failed. It stays in
    // the path, so a caller that gets the error still has a partial path to free.
    EXPECT_EQ(qm_test_path_text(&path), "moveto 2560 0\n");
    qx_path_free(&path, "test");
}

}  // namespace
