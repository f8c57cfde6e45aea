// The overprint compositor: its serialised form, equality, the device it
// makes in front of a memory device and the procedure set it picks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/overprint.h"
#include "device/device_fixture.h"
#include "device/mem_device.h"
#include "support/mem_text.h"

namespace {

using qmtest::mem_text;

// Checks the overprint compositor from its byte form up to the pixels it leaves in memory. The
// fixture turns parameter sets into composites, which the tests serialise, compare or put in front
// of a 32-bit CMYK memory device. There the procedure table decides whether a fill passes straight
// through or keeps the components that are not drawn. The fixture keeps what its helpers create in
// three lists, while a composite that a test reads back has to be pushed onto made by the test
// itself. Teardown releases the lists and compares memory use with the starting level.
qm_overprint_params_t drawn(qx_color_index mask)
{
    qm_overprint_params_t p{};
    p.retain_any_comps = true;
    p.drawn_comps = mask;
    return p;
}
qm_overprint_params_t spots()
{
    qm_overprint_params_t p{};
    p.retain_any_comps = p.retain_spot_comps = true;
    return p;
}

struct OverprintTest : devtest::DeviceTest {
    std::vector<qm_composite_t *> made;
    std::vector<qx_device_memory *> mems;
    std::vector<qx_device *> opdevs;
    void TearDown() override
    {
        // The overprint devices have the memory devices as their targets, so their references are
        // dropped before those targets are closed and deleted. The memory check comes last, when
        // nothing made by the test should still be allocated.
        for (qm_composite_t *p : made)
            rc_decrement(p, "test");
        for (qx_device *d : opdevs)
            qx_device_retain(d, false);
        for (qx_device_memory *d : mems) {
            qmtest::close_mem_device(d);
            delete d;
        }
        EXPECT_EQ(used(), baseline) << "everything freed";
        DeviceTest::TearDown();
    }
    qm_composite_t *make(const qm_overprint_params_t &p)
    {
        qm_composite_t *pct = nullptr;
        EXPECT_EQ(qm_create_overprint(&pct, &p, mem()), 0);
        made.push_back(pct);
        return pct;
    }
    std::vector<byte> write(const qm_overprint_params_t &p)
    {
        byte buf[16];
        uint size = sizeof(buf);
        // From C++17 on, the expression naming the function is evaluated before the arguments, so
        // made.back() is the composite that make(p) has just pushed. The longest form written here
        // takes 11 bytes, which fits the buffer of 16.
        EXPECT_EQ(make(p)->type->procs.write(made.back(), buf, &size, nullptr), 0);
        return std::vector<byte>(buf, buf + size);
    }
    // A 32-bit CMYK memory device, cyan in the most significant byte.
    qx_device_memory *cmyk32(int w, int h)
    {
        auto *d = new qx_device_memory;
        mems.push_back(d);
        EXPECT_GE(qmtest::open_mem_device(d, qdev_mem_device_for_bits(32), mem(), w, h), 0);
        qx_device_color_info &ci = d->color_info;
        ci.num_components = ci.max_components = 4;
        // Component i sits at shift 24 - 8 * i: cyan at 24 with mask 0xff000000, magenta at 16,
        // yellow at 8 and black at 0. Bit i of a drawn mask refers to the same component i.
        for (int i = 0; i < 4; ++i) {
            ci.comp_shift[i] = (std::uint8_t)(24 - 8 * i);
            ci.comp_bits[i] = 8;
            ci.comp_mask[i] = (qx_color_index)0xff << (24 - 8 * i);
        }
        ci.separable_and_linear = QX_CINFO_SEP_LIN;
        return d;
    }
    overprint_device_t *apply(qx_device *target, const qm_overprint_params_t &p)
    {
        qx_device *out = nullptr;
        qm_composite_t *pct = make(p);
        EXPECT_EQ(target->procs.create_compositor(target, &out, pct, nullptr, mem(), nullptr), 0);
        // Getting the target itself back means that no compositor device was needed, and the
        // caller sees null. A new device gets a reference that opdevs owns until teardown. The
        // cast below is valid only because the target has been ruled out.
        if (out != target && out != nullptr) {
            qx_device_retain(out, true);
            opdevs.push_back(out);
        }
        return out == target ? nullptr : static_cast<overprint_device_t *>(out);
    }
};

TEST_F(OverprintTest, SerialisedForms)
{
    // The first byte holds the flags, 1 for any component and 2 for spots. A mask follows only for
    // the first flag alone, seven bits per byte from the low end, with the top bit set while more
    // bytes follow. So 0x80 becomes 0x80, 0x01, while 0x7f fits one byte. All 64 bits take nine
    // bytes of 0xff and a last 0x01 for bit 63.
    struct Case {
        qm_overprint_params_t p;
        std::vector<byte> bytes;
    } cases[] = {
        {drawn(0x80), {0x01, 0x80, 0x01}},
        {drawn(0), {0x01, 0x00}},
        {drawn(0x7f), {0x01, 0x7f}},
        {spots(), {0x03}},
        {qm_overprint_params_t{}, {0x00}},
        {drawn(~0ull), {0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(write(c.p), c.bytes);
        // Reading the bytes back gives the same parameters and uses them all.
        qm_composite_t *back = nullptr;
        const int used = qm_composite_overprint_type.procs.read(&back, c.bytes.data(),
                                                                (uint)c.bytes.size(), mem());
        ASSERT_EQ(used, (int)c.bytes.size());
        made.push_back(back);
        const auto &bp = static_cast<qm_overprint_t *>(back)->params;
        EXPECT_EQ(bp.retain_any_comps, c.p.retain_any_comps);
        EXPECT_EQ(bp.retain_spot_comps, c.p.retain_spot_comps);
        EXPECT_EQ(bp.drawn_comps, c.p.drawn_comps);
    }
}

TEST_F(OverprintTest, WriteIntoTooSmallASpaceReportsTheSize)
{
    qm_composite_t *pct = make(drawn(0x80));
    // The record needs three bytes, the flags and two for the mask. The 0xEE filler would show a
    // partial write.
    byte buf[2] = {0xEE, 0xEE};
    uint size = 2;
    EXPECT_EQ(pct->type->procs.write(pct, buf, &size, nullptr), -15);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[0], 0xEE) << "nothing written";
}

TEST_F(OverprintTest, ReadingMaskAndTruncatedRecords)
{
    const auto &read = qm_composite_overprint_type.procs.read;
    // The mask bytes give 7 + 7 + 2 one bits, hence 0xFFFF. The byte 0x03 has its top bit clear
    // and ends the mask, so four bytes are used and 0x77 is left for whatever follows.
    const byte full[] = {0x01, 0xFF, 0xFF, 0x03, 0x77};
    qm_composite_t *pct = nullptr;
    ASSERT_EQ(read(&pct, full, sizeof(full), mem()), 4);
    made.push_back(pct);
    EXPECT_EQ(static_cast<qm_overprint_t *>(pct)->params.drawn_comps, 0xFFFFu);
    EXPECT_FALSE(static_cast<qm_overprint_t *>(pct)->params.idle);

    // The 0x80 promises another mask byte that is not there. The calls below end before the flags
    // and right after them. Failed reads add nothing to made, which already owns the composite
    // from the first read.
    const byte cut[] = {0x01, 0x80};
    EXPECT_EQ(read(&pct, cut, sizeof(cut), mem()), -15);
    EXPECT_EQ(read(&pct, full, 0, mem()), -15);
    EXPECT_EQ(read(&pct, cut, 1, mem()), -15);
    // A mask longer than 64 bits is refused, not shifted past the word.
    const byte long_mask[] = {0x01, 0x80, 0x80, 0x80, 0x80, 0x80,
                              0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    EXPECT_EQ(read(&pct, long_mask, sizeof(long_mask), mem()), -15);
}

TEST_F(OverprintTest, Equality)
{
    // The mask counts only when components are retained without the spot flag. Masks 1 and 6 are
    // therefore equal when nothing is retained, as are 0 and 9 for spots, but 5 and 4 differ in a
    // drawn set.
    qm_overprint_params_t none_a{}, none_b{};
    none_a.drawn_comps = 1;
    none_b.drawn_comps = 6;
    qm_overprint_params_t spots_b = spots();
    spots_b.drawn_comps = 9;
    const auto eq = [&](const qm_overprint_params_t &a, const qm_overprint_params_t &b) {
        qm_composite_t *pa = make(a), *pb = make(b);
        return pa->type->procs.equal(pa, pb);
    };
    EXPECT_TRUE(eq(none_a, none_b));
    EXPECT_TRUE(eq(spots(), spots_b));
    EXPECT_TRUE(eq(drawn(5), drawn(5)));
    EXPECT_FALSE(eq(drawn(5), drawn(4)));
    EXPECT_FALSE(eq(none_a, drawn(1)));
    EXPECT_FALSE(eq(spots(), drawn(1)));
    EXPECT_FALSE(eq(drawn(1), spots()));
    EXPECT_TRUE(qm_is_overprint_compositor(made[0]));
}

TEST_F(OverprintTest, ClosingStates)
{
    qm_composite_t *a = make(drawn(1));
    qm_composite_t *none = nullptr;
    qm_composite_t *last = make(spots());
    EXPECT_EQ(a->type->procs.is_closing(a, &none, nullptr), 3);
    EXPECT_EQ(a->type->procs.is_closing(a, &last, nullptr), 3);
}

TEST_F(OverprintTest, RetainingNothingMakesNoDevice)
{
    qx_device_memory *d = cmyk32(2, 1);
    EXPECT_EQ(apply(d, qm_overprint_params_t{}), nullptr);
}

TEST_F(OverprintTest, AMaskCoveringEveryComponentKeepsTheNoOverprintSet)
{
    qx_device_memory *d = cmyk32(2, 1);
    // 0xF has a bit for each of the four components, leaving none to retain. Unlike the empty
    // parameters, this still makes a device, but its fills are simply forwarded.
    overprint_device_t *op = apply(d, drawn(0xF));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->procs.fill_rectangle, qx_forward_fill_rectangle);
    EXPECT_EQ(op->target, d);
}

TEST_F(OverprintTest, CyanOnlyKeepsTheOtherBytesOfThePixel)
{
    qx_device_memory *d = cmyk32(2, 1);
    std::memcpy(qdev_mem_scan_line(d, 0), "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    // Bit 0 is cyan, the top byte of a colour index. The retained bits there are 0x00FFFFFF, but
    // the mask is kept in memory byte order, which reads as 0xFFFFFF00 on a little-endian machine.
    overprint_device_t *op = apply(d, drawn(0x1));
    ASSERT_NE(op, nullptr);
    EXPECT_NE(op->procs.fill_rectangle, qx_forward_fill_rectangle);
    // The retain mask covers the three other bytes; cyan is first in memory.
    EXPECT_EQ(op->retain_mask, 0xFFFFFF00u);
    // Only 0xAB reaches pixel 1. The zero bytes of the colour belong to retained components, so 66
    // 77 88 survive.
    ASSERT_EQ(op->procs.fill_rectangle(op, 1, 0, 1, 1, 0xAB000000), 0);
    EXPECT_EQ(mem_text(d), "11223344 ab667788\n");

    // A later compositor retaining nothing switches the same device back.
    qx_device *out = nullptr;
    qm_composite_t *off = make(qm_overprint_params_t{});
    // The call goes to the overprint device itself, not through apply. It answers with the same
    // device, so there is no further reference to record.
    ASSERT_EQ(op->procs.create_compositor(op, &out, off, nullptr, mem(), nullptr), 0);
    EXPECT_EQ(out, op);
    EXPECT_EQ(op->procs.fill_rectangle, qx_forward_fill_rectangle);
    ASSERT_EQ(op->procs.fill_rectangle(op, 0, 0, 1, 1, 0x01020304), 0);
    EXPECT_EQ(mem_text(d), "01020304 ab667788\n");
}

const qx_cm_map_procs *no_mapping(const qx_device *) { return nullptr; }

TEST_F(OverprintTest, AFailedSpotsUpdateKeepsTheLiveTable)
{
    qx_device_memory *d = cmyk32(2, 1);
    overprint_device_t *op = apply(d, drawn(0x1));
    ASSERT_NE(op, nullptr);
    // A device that answers no colour mapping procedures.
    op->procs.get_color_mapping_procs = no_mapping;
    // The copy is taken after the stub is installed, so any difference found later comes from the
    // update alone.
    const qx_device_procs before = op->procs;
    const qm_overprint_params_t s = spots();
    EXPECT_EQ(update_overprint_params(op, &s), -1);
    EXPECT_EQ(std::memcmp(&op->procs, &before, sizeof(before)), 0);
    EXPECT_EQ(op->drawn_comps, 0x1u);
}

TEST_F(OverprintTest, SpotsRetainedDrawTheProcessColorants)
{
    // The CMYK device's process colorants are all its components: nothing
    // is retained, so the device stays on the no-overprint set.
    qx_device_memory *d = cmyk32(1, 1);
    // The procedure set is chosen while apply creates the device, so the mapping procedures have
    // to be in place before that.
    d->procs.get_color_mapping_procs = qx_default_DevCMYK_get_color_mapping_procs;
    overprint_device_t *op = apply(d, spots());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->procs.fill_rectangle, qx_forward_fill_rectangle);
}

TEST(OverprintSwap, ByteExchangesByDepth)
{
    // Only the bytes within the depth are reversed. At depth 16 the 0xAA above them stays where it
    // is, and at depth 8 there is nothing to exchange.
    struct Case {
        int depth;
        qx_color_index in, want;
    } cases[] = {
        {8, 0x12, 0x12},
        {16, 0xAA1234, 0xAA3412},
        {24, 0x123456, 0x563412},
        {32, 0x12345678, 0x78563412},
        {40, 0x1122334455, 0x5544332211},
        {64, 0x0102030405060708, 0x0807060504030201},
    };
    for (const Case &c : cases)
        EXPECT_EQ(swap_color_index(c.depth, c.in), c.want) << c.depth;
}

}  // namespace
