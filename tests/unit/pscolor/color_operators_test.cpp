// The colour operators seen from inside: the library's transfer maps that
// the sampling fills, the family table, and what setcolorspace pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "color/devicen.h"
#include "color/transfer.h"
#include "gfx/gstate.h"
#include "pscolor/color_operators.h"
#include "psi/idict.h"
#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"
#include "psi/main_fixture.h"
#include "support/started_fixture.h"

namespace {

// Runs colour operators from PostScript text or calls their C functions directly, then reads the
// outcome from the graphics state and the stacks. After run() returns the sampling is finished, so
// the transfer tests can look straight into the 256-entry maps. The family tests pick rows of
// colorProcs by number and therefore depend on its order, which one test pins down by name. A
// setcolorspace called from C has no interpreter behind it, so whatever it pushes stays visible
// and must be taken off by the test.
class ColorOps : public StartedFixture {
  protected:
    void run(const char *program)
    {
        int ec = 0;
        ref eo;
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on with
        // the state as it then is.
        ASSERT_EQ(qm_main_run_string(minst, program, 0, &ec, &eo), 0) << program << err;
    }
    qm_state *pgs() const { return i_ctx_p->pgs; }
    int ostack_count() const
    {
        // p points at the top operand and lies one below bot when the stack is empty, so the added
        // 1 makes an empty stack count as 0.
        return int(i_ctx_p->op_stack.stack.p - i_ctx_p->op_stack.stack.bot + 1);
    }
    ref name(const char *s)
    {
        ref r;
        EXPECT_EQ(names_enter_string(the_name_table(i_ctx_p->memory.current), s, &r), 0);
        return r;
    }
    // Pushes an operand as the operators see it.
    void push_operand(const ref &r)
    {
        ++i_ctx_p->op_stack.stack.p;
        *i_ctx_p->op_stack.stack.p = r;
    }
};

enum which_map { GRAY, RED, GREEN, BLUE, BG, UCR };

const qx_transfer_map *map_of(const qm_state *pgs, which_map w)
{
    switch (w) {
    case GRAY:
        return pgs->set_transfer.gray;
    case RED:
        return pgs->set_transfer.red;
    case GREEN:
        return pgs->set_transfer.green;
    case BLUE:
        return pgs->set_transfer.blue;
    case BG:
        return pgs->black_generation;
    default:
        return pgs->undercolor_removal;
    }
}

TEST_F(ColorOps, SamplingFillsTheMaps)
{
    struct sample {
        int index;
        // The procedure's result is clamped, scaled so that 1.0 is 32760, raised by half a step
        // and truncated. For {dup mul}, entry 128 has input 128/255, whose square 0.25196 gives
        // 8254.36 + 0.5, stored as 8254. Truncation goes toward zero, so -0.5 gives -16379.5 and
        // is stored as -16379.
        int value;
    };
    struct {
        const char *program;
        // The clamp depends on the map: transfer and black generation keep 0 to 1, undercolor
        // removal keeps -1 to 1. So -0.5 becomes 0 in BG but survives in UCR, and -2 stops at
        // -32759 there.
        which_map map;
        std::vector<sample> want;
    } cases[] = {
        {"{dup mul} settransfer", GRAY, {{0, 0}, {128, 8254}, {255, 32760}}},
        {"{pop 2} settransfer", GRAY, {{0, 32760}, {77, 32760}, {255, 32760}}},
        {"{pop -0.5} setundercolorremoval", UCR, {{0, -16379}, {255, -16379}}},
        {"{pop -2} setundercolorremoval", UCR, {{0, -32759}, {200, -32759}}},
        {"{pop -0.5} setblackgeneration", BG, {{0, 0}, {255, 0}}},
        {"{pop 0.5} setblackgeneration", BG, {{0, 16380}, {255, 16380}}},
        {"{} settransfer", GRAY, {{0, 0}, {1, 128}, {128, 16444}, {255, 32760}}},
        {"{pop 1} {pop 0} {pop 0.5} {1 exch sub} setcolortransfer",
         RED,
         {{0, 32760}, {255, 32760}}},
        {"{pop 1} {pop 0} {pop 0.5} {1 exch sub} setcolortransfer", GREEN, {{0, 0}, {255, 0}}},
        {"{pop 1} {pop 0} {pop 0.5} {1 exch sub} setcolortransfer", BLUE, {{0, 16380}}},
        {"{pop 1} {pop 0} {pop 0.5} {1 exch sub} setcolortransfer", GRAY, {{0, 32760}, {255, 0}}},
    };
    for (const auto &c : cases) {
        run(c.program);
        const qx_transfer_map *m = map_of(pgs(), c.map);
        ASSERT_NE(m, nullptr) << c.program;
        for (const sample &s : c.want)
            EXPECT_EQ(m->values[s.index], s.value) << c.program << " entry " << s.index;
        EXPECT_EQ(ostack_count(), 0) << c.program;
    }
}

TEST_F(ColorOps, EmptyProcedureGivesTheIdentityWithoutSampling)
{
    run("{} settransfer");
    const qx_transfer_map *m = pgs()->set_transfer.gray;
    EXPECT_TRUE(qx_transfer_is_identity(m));
    // Stored entries are whole numbers, so one unit of tolerance covers the rounding: entry 1 is
    // 128.47 before it.
    for (int k = 0; k < 256; ++k)
        EXPECT_NEAR(m->values[k], k * 32760.0 / 255, 1.0) << k;
}

TEST_F(ColorOps, FailedSamplingKeepsTheMap)
{
    run("{pop 0.5} setblackgeneration");
    // The first failing procedure leaves a name where a number is needed, the second one leaves
    // nothing at all. In both cases the entry read afterwards must still come from the earlier
    // map: 16380 for 0.5, and 0 for undercolor removal.
    run("{ {pop /x} setblackgeneration } stopped pop clear");
    EXPECT_EQ(pgs()->black_generation->values[10], 16380);
    run("{ {pop} setundercolorremoval } stopped pop clear");
    EXPECT_EQ(pgs()->undercolor_removal->values[10], 0);
}

TEST_F(ColorOps, TwoResultsPerCallStoreTheLast256)
{
    // Calls 128 .. 255 leave the stored values; calls 0 .. 127 stay behind.
    run("{dup} settransfer");
    // 256 calls leave 512 numbers, of which the map takes the top 256.
    EXPECT_EQ(ostack_count(), 256);
    const qx_transfer_map *m = pgs()->set_transfer.gray;
    // Entry 0 holds the result of call 128, not of call 0. The term 1.0 / 65520 is half a step of
    // 1/32760, and the float division repeats the precision of the sampled input, giving 16444.
    EXPECT_EQ(m->values[0], int((128.0f / 255 + 1.0 / 65520) * 32760));
    EXPECT_EQ(m->values[255], 32760);
    run("clear");
}

TEST_F(ColorOps, SamplingIntoAMapNoLongerCurrentStoresNothing)
{
    // The procedure's grestore drops the map being filled: the results are
    // discarded instead of written into freed memory.
    run("/g 0 def {pop 0.5} setblackgeneration "
        "gsave { g 0 eq { grestore /g 1 def } if pop 0.25 } setblackgeneration");
    // The flag g lets only the first call do the grestore, which makes the earlier map of 0.5
    // current again. Had the 0.25 results been written into that map, the entry would be 8190.
    EXPECT_EQ(pgs()->black_generation->values[3], 16380);
}

TEST_F(ColorOps, FamilyTableOrderAndSlots)
{
    static const char *const names[colorProcs_count] = {
        "DeviceGray",   "DeviceRGB",  "DeviceCMYK", "CIEBasedA", "CIEBasedABC", "CIEBasedDEF",
        "CIEBasedDEFG", "Separation", "DeviceN",    "Indexed",   "Pattern",     "DevicePixel",
        "ICCBased",     "Lab",        "CalGray",    "CalRGB"};
    for (int i = 0; i < colorProcs_count; ++i)
        EXPECT_STREQ(colorProcs[i].name, names[i]);
    for (int i : {0, 1, 2}) {
        const ps_colorspace_family &f = colorProcs[i];
        EXPECT_NE(f.setproc, nullptr);
        EXPECT_EQ(f.validateproc, nullptr);
        EXPECT_EQ(f.alternateproc, nullptr);
        EXPECT_EQ(f.runtransformproc, nullptr);
        EXPECT_NE(f.initialcolorproc, nullptr);
        // Null operands are passed on purpose: for a device space the family alone decides, so two
        // of the same family compare equal without being looked at.
        EXPECT_TRUE(f.compareproc(i_ctx_p, nullptr, nullptr));
        int n = 0;
        ASSERT_EQ(f.numcomponents(i_ctx_p, nullptr, &n), 0);
        EXPECT_EQ(n, i == 0 ? 1 : i == 1 ? 3 : 4);
        // Eight floats hold the low and high pairs of the largest case, four components. The
        // checks below read the last pair, at 6 and 7 for DeviceCMYK.
        float range[8] = {};
        ASSERT_EQ(f.range(i_ctx_p, nullptr, range), 0);
        EXPECT_EQ(range[2 * n - 2], 0.0f);
        EXPECT_EQ(range[2 * n - 1], 1.0f);
    }
    const ps_colorspace_family &pixel = colorProcs[11];
    EXPECT_NE(pixel.validateproc, nullptr);
    // Answering false means that a DevicePixel space is not taken for the one already current.
    EXPECT_FALSE(pixel.compareproc(i_ctx_p, nullptr, nullptr));
    EXPECT_EQ(pixel.initialcolorproc, nullptr);
    const ps_colorspace_family &pattern_family = colorProcs[10];
    EXPECT_NE(pattern_family.setproc, nullptr);
    EXPECT_NE(pattern_family.numcomponents, nullptr);
    EXPECT_FALSE(pattern_family.compareproc(i_ctx_p, nullptr, nullptr));
    // The families with parameters want an array.
    for (int i : {3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15}) {
        ASSERT_NE(colorProcs[i].validateproc, nullptr) << names[i];
        ASSERT_NE(colorProcs[i].setproc, nullptr) << names[i];
        ref space = name(names[i]);
        bool more = false;
        // The bare family name is refused here, because these spaces need the parameters that only
        // the array form carries.
        EXPECT_EQ(colorProcs[i].validateproc(i_ctx_p, &space, &more), qm_error_typecheck)
            << names[i];
    }
    // /Pattern alone is the coloured Pattern space, with no further level.
    ref pattern = name("Pattern");
    // Preset to true so that the false checked below must have been written by the call.
    bool more = true;
    EXPECT_EQ(colorProcs[10].validateproc(i_ctx_p, &pattern, &more), 0);
    EXPECT_FALSE(more);
    // Only the families over a base or alternate space descend, and only
    // Separation and DeviceN run a tint transform.
    for (int i = 0; i < colorProcs_count; ++i) {
        // Separation, DeviceN, Indexed, Pattern and ICCBased, by their row in the table.
        const bool has_alt = i == 7 || i == 8 || i == 9 || i == 10 || i == 12;
        EXPECT_EQ(colorProcs[i].alternateproc != nullptr, has_alt) << names[i];
        EXPECT_EQ(colorProcs[i].runtransformproc != nullptr, i == 7 || i == 8) << names[i];
    }
}

TEST_F(ColorOps, SpaceObjectLookup)
{
    const ps_colorspace_family *f = nullptr;
    ref rgb = name("DeviceRGB");
    ASSERT_EQ(get_space_object(i_ctx_p, &rgb, &f), 0);
    EXPECT_EQ(f, &colorProcs[1]);
    run("/sp [/DevicePixel 8] def /pk { /DeviceCMYK } cvlit def");
    ref *sp = nullptr, *pk = nullptr;
    // The top dictionary is the one def just wrote to. The lookup returns a positive value when
    // the key exists and 0 when it does not, hence the strict comparison.
    ASSERT_GT(dict_find_string(&i_ctx_p->dict_stack.stack.p[0], "sp", &sp), 0);
    ASSERT_GT(dict_find_string(&i_ctx_p->dict_stack.stack.p[0], "pk", &pk), 0);
    ASSERT_EQ(get_space_object(i_ctx_p, sp, &f), 0);
    EXPECT_EQ(f, &colorProcs[11]);
    int depth = 0;
    ASSERT_EQ(validate_spaces(i_ctx_p, sp, &depth), 0);
    EXPECT_EQ(depth, 1);
    ASSERT_EQ(get_space_object(i_ctx_p, pk, &f), 0);  // a packed array
    EXPECT_EQ(f, &colorProcs[2]);
    ref num;
    make_int(&num, 1);
    EXPECT_EQ(get_space_object(i_ctx_p, &num, &f), qm_error_typecheck);
    ref other = name("DeviceRGBX");
    // A name that is no family gives undefined, while an object that is neither name nor array
    // gives typecheck above.
    EXPECT_EQ(get_space_object(i_ctx_p, &other, &f), qm_error_undefined);
}

TEST_F(ColorOps, SameSpacePushesNoContinuation)
{
    run("/DeviceRGB setcolorspace 0.5 0.5 0.5 setcolor");
    ref *const es_before = i_ctx_p->exec_stack.stack.p;
    push_operand(name("DeviceRGB"));
    EXPECT_EQ(zsetcolorspace(i_ctx_p), 0);
    EXPECT_EQ(i_ctx_p->exec_stack.stack.p, es_before);
    EXPECT_EQ(ostack_count(), 0);
    // Setting the same space again is not a no-op: the 0.5 components set before must fall back to
    // the initial 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qm_currentcolor(pgs())->paint_values[i], 0.0f);

    // A name never matches the array that is current.
    run("[/DeviceRGB] setcolorspace");
    push_operand(name("DeviceRGB"));
    EXPECT_EQ(zsetcolorspace(i_ctx_p), o_push_estack);
    EXPECT_EQ(i_ctx_p->exec_stack.stack.p, es_before + 5);
    // No interpreter will run the five entries, so the execution stack is put back by hand. The
    // operand goes too, since it is still there while the pushed work is pending.
    i_ctx_p->exec_stack.stack.p = es_before;
    --i_ctx_p->op_stack.stack.p;
}

TEST_F(ColorOps, DevicePixelSpacesOfTheLibrary)
{
    qm_memory_t *mem = pgs()->memory;
    for (int depth : {0, 3, 5, 12, 31, 33, -1}) {
        qm_color_space *pcs = nullptr;
        EXPECT_EQ(qm_cspace_new_DevicePixel(mem, &pcs, depth), qm_error_rangecheck) << depth;
        EXPECT_EQ(pcs, nullptr);
    }
    struct {
        int depth;
        // Values are held between 0 and 2^depth - 1: at depth 8, 300 becomes 255 and -4 becomes 0.
        // At depth 32 the limit 4294967295 has no exact float and is rounded to 4294967296.
        float value, restricted;
    } cases[] = {{1, 1, 1},
                 {1, 7, 1},
                 {8, 300, 255},
                 {8, -4, 0},
                 {16, 1000, 1000},
                 {24, 70000, 70000},
                 {32, 5e9f, 4294967295.0f}};
    for (const auto &c : cases) {
        qm_color_space *pcs = nullptr;
        ASSERT_EQ(qm_cspace_new_DevicePixel(mem, &pcs, c.depth), 0) << c.depth;
        EXPECT_EQ(qm_color_space_get_index(pcs), qm_color_space_index_DevicePixel);
        EXPECT_EQ(qm_color_space_num_components(pcs), 1);
        qm_client_color cc{};
        cc.paint_values[0] = c.value;
        pcs->type->restrict_color(&cc, pcs);
        EXPECT_EQ(cc.paint_values[0], c.restricted) << c.depth;
        qx_device_color dc{};
        // restrict_color changed the value in place, so the original is put back and remap_color
        // has to limit it by itself.
        cc.paint_values[0] = c.value;
        ASSERT_EQ(pcs->type->remap_color(&cc, pcs, &dc, pgs(), pgs()->device, 0), 0);
        ASSERT_TRUE(qx_dc_is_pure(&dc));
        // The pixel is masked to the device's depth.
        const double top = double((1ull << c.depth) - 1);
        const int ddepth = pgs()->device->color_info.depth;
        // Shifting a 64-bit value by 64 is undefined, so a device that deep gets a full mask
        // directly.
        const qx_color_index dmask = ddepth >= 64 ? ~qx_color_index(0)
                                                  : (qx_color_index(1) << ddepth) - 1;
        // Taking the minimum in double undoes the float rounding at depth 32: without it 2^32
        // would be masked to 0 in its low 32 bits. A device of depth 8 would keep 70000 & 255 =
        // 112 of the depth 24 case.
        EXPECT_EQ(dc.colors.pure, qx_color_index(std::min(double(c.restricted), top)) & dmask)
            << c.depth;
        rc_decrement_only_cs(pcs, "test");
    }
}

}  // namespace

namespace {

std::string colorant_chars(qm_memory_t *mem, std::uint32_t index)
{
    byte *str = nullptr;
    uint len = 0;
    // A failure becomes a text that matches none of the expected names, so the comparison in the
    // test reports it.
    if (qm_get_colorname_string(mem, index, &str, &len) < 0)
        return "<error>";
    return std::string(reinterpret_cast<const char *>(str), len);
}

}  // namespace

TEST_F(ColorOps, DeviceNSpacesNameTheirColorantsAndHoldTheirColorants)
{
    // Names and strings become name-table indices the name procedure reads
    // back; each valid Colorants entry (a name or a string key) attaches
    // its space, an invalid space or key attaches nothing.
    run("[/DeviceN [/Spot (Other)] /DeviceCMYK {pop 0 0 0 4 -1 roll}"
        " << /Colorants << /Spot [/Separation /Spot /DeviceCMYK {0 0 0 4 -1 roll}]"
        " (Other) [/Separation (Other) /DeviceGray {}] /Bad [/Nonsense] 7 /DeviceGray >> >>]"
        " setcolorspace");
    const qm_color_space *pcs = qm_currentcolorspace(pgs());
    ASSERT_EQ(qm_color_space_get_index(pcs), qm_color_space_index_DeviceN);
    const qm_device_n_params &p = pcs->params.device_n;
    ASSERT_EQ(p.num_components, 2u);
    EXPECT_EQ(p.get_colorname_string, qm_get_colorname_string);
    qm_memory_t *mem = pgs()->memory;
    EXPECT_EQ(colorant_chars(mem, p.names[0]), "Spot");
    EXPECT_EQ(colorant_chars(mem, p.names[1]), "Other");
    EXPECT_NE(qm_cspace_get_devn_function(pcs), nullptr) << "compiled from the procedure";
    std::vector<std::string> attached;
    for (const qm_device_n_attributes *a = p.colorants; a != nullptr; a = a->next) {
        attached.push_back(colorant_chars(mem, a->colorant_name));
        EXPECT_EQ(qm_color_space_get_index(a->cspace), qm_color_space_index_Separation);
    }
    // The order of the list follows the walk through the Colorants dictionary, which promises
    // none, so the names are sorted first. Of its four entries, /Bad has an unknown family and 7
    // is neither a name nor a string, which leaves two.
    std::sort(attached.begin(), attached.end());
    EXPECT_EQ(attached, (std::vector<std::string>{"Other", "Spot"}));

    // A Separation space over its alternate, and the name procedure's answer
    // for an index that holds no name.
    run("[/Separation (Gold) /DeviceRGB {dup dup}] setcolorspace");
    // The pointer is fetched again because setcolorspace has replaced the space that it and p
    // referred to.
    pcs = qm_currentcolorspace(pgs());
    ASSERT_EQ(qm_color_space_get_index(pcs), qm_color_space_index_Separation);
    EXPECT_EQ(colorant_chars(mem, pcs->params.separation.sep_name), "Gold");
    // Gold is an ordinary colorant, neither All nor None, which PostScript treats specially.
    EXPECT_EQ(pcs->params.separation.sep_type, QM_SEP_OTHER);
    EXPECT_EQ(qm_color_space_num_components(pcs->base_space), 3) << "the RGB alternate";
    byte *str = nullptr;
    uint len = 0;
    EXPECT_EQ(qm_get_colorname_string(mem, 0x7ffff, &str, &len), qm_error_rangecheck);
    // The largest index must be refused as well and not wrap round to some existing name.
    EXPECT_EQ(qm_get_colorname_string(mem, 0xffffffffu, &str, &len), qm_error_rangecheck);
}
