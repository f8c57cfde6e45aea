// Compressed colours of a 16-component device: the index of each colour, the
// tree of colorant maps it grows, and the values decoded and unpacked.
#include <gtest/gtest.h>

#include <vector>

#include "color/devicen_params.h"
#include "device/device_fixture.h"
#include "support/failing_memory.h"

namespace {

using values = std::vector<qx_color_value>;

// Holds a bare 16-component device with a 64-bit colour index and the parameters whose
// compressed_color_list grows as colours are encoded. An index means something only together with
// the list that produced it, so encode and decode share params, and each test starts with an empty
// list.
struct CompressTest : devtest::DeviceTest {
    qx_device dev{};
    devn_params_t params{};

    void SetUp() override
    {
        DeviceTest::SetUp();
        dev.memory = mem();
        dev.color_info.num_components = 16;
        dev.color_info.depth = 64;
    }
    void TearDown() override
    {
        // The list belongs to the test and not to the device. It is freed before the base class
        // tears down, so that the memory in use can be compared with the baseline.
        free_compressed_color_list(devn_memory(&dev), params.compressed_color_list);
        EXPECT_EQ(used(), baseline) << "the list freed";
        DeviceTest::TearDown();
    }
    // 16 components, the given ones set.
    static values colour(std::initializer_list<std::pair<int, qx_color_value>> set)
    {
        // Components not named stay 0, which the encoder takes as absent.
        values v(16, 0);
        for (auto [i, x] : set)
            v[(size_t)i] = x;
        return v;
    }
    qx_color_index encode(const values &v)
    {
        return devn_encode_compressed_color(&dev, v.data(), &params);
    }
    values decode(qx_color_index c)
    {
        // The filler 0x1234 is not a value any test expects, so a component the decoder fails to
        // write shows up in the comparison.
        values v(16, 0x1234);
        EXPECT_EQ(devn_decode_compressed_color(&dev, c, v.data(), &params), 0);
        return v;
    }
    // A value of e bits as the decoder expands it.
    static qx_color_value expanded(int v, int slots)
    {
        // The product is formed in 64 bits before the shift, so it cannot overflow an int.
        return (qx_color_value)(((std::uint64_t)v * (std::uint64_t)comp_bit_factor[slots]) >> 8);
    }
};

TEST_F(CompressTest, FirstColourUsesTheTopMapOfComponentsZeroToSix)
{
    const qx_color_index c = encode(colour({{0, 0xffff}, {1, 0x8000}}));
    // The top byte 0xFF selects entry 255 of the top node. The other seven bytes are value slots
    // filled from the low end: component 0 in the lowest as FF, component 1 next as 80. Decoding
    // repeats the byte, so 0x8000 returns as 0x8080.
    EXPECT_EQ(c, 0xFF000000000080FFull);
    EXPECT_EQ(decode(c), colour({{0, 0xffff}, {1, 0x8080}}));
    // The top node holds the two seven-colorant maps and nothing else.
    compressed_color_list_t *top = params.compressed_color_list;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->level_num_comp, 7);
    // Maps are stored from entry 255 downwards and sub-level pointers from entry 0 upwards. With
    // two maps the lowest used entry is 254. The masks 0x7F and 0x7F0 cover components 0 to 6 and
    // 4 to 10.
    EXPECT_EQ(top->first_bit_map, 254);
    EXPECT_EQ(top->num_sub_level_ptrs, 0);
    EXPECT_EQ(top->u[255].comp_data.colorants, 0x7Full);
    EXPECT_EQ(top->u[254].comp_data.colorants, 0x7F0ull);
}

TEST_F(CompressTest, ANewMapIsWidenedAndStoredTwoLevelsDown)
{
    encode(colour({{0, 0xffff}}));
    const qx_color_index c = encode(colour({{11, 0x8000}, {12, 0x8000}}));
    // Neither top map covers components 11 and 12. The index therefore reads as a path: 00 and 00
    // follow the first pointer at levels 7 and 6, FF selects map 255 at level 5, and five value
    // bytes remain, with components 11 and 12 in the upper two. A node at level n leaves n bytes
    // for values.
    EXPECT_EQ(c, 0x0000FF8080000000ull);
    EXPECT_EQ(decode(c), colour({{11, 0x8080}, {12, 0x8080}}));
    compressed_color_list_t *top = params.compressed_color_list;
    ASSERT_EQ(top->num_sub_level_ptrs, 1);
    compressed_color_list_t *l6 = top->u[0].sub_level_ptrs;
    EXPECT_EQ(l6->level_num_comp, 6);
    ASSERT_EQ(l6->num_sub_level_ptrs, 1);
    compressed_color_list_t *l5 = l6->u[0].sub_level_ptrs;
    EXPECT_EQ(l5->level_num_comp, 5);
    EXPECT_EQ(l5->first_bit_map, 255);
    // Widened with components 0, 1 and 2 to five value slots.
    EXPECT_EQ(l5->u[255].comp_data.colorants, 0x1807ull);
    EXPECT_EQ(l5->u[255].comp_data.num_non_solid_comp, 5);
    EXPECT_EQ(find_bit_map(c, top), &l5->u[255].comp_data);
    // The same colour again finds the stored map.
    EXPECT_EQ(encode(colour({{11, 0x8000}, {12, 0x8000}})), c);
}

TEST_F(CompressTest, AbsentAndSolidThresholds)
{
    // Only the high byte counts: 0x00ff has high byte 0 and is absent, 0xff01 becomes full 0xffff,
    // and 0x0100 is the smallest value that survives, as 0x0101.
    const qx_color_index c = encode(colour({{0, 0x00ff}, {1, 0xff01}, {2, 0x0100}}));
    EXPECT_EQ(decode(c), colour({{1, 0xffff}, {2, 0x0101}}));
}

TEST_F(CompressTest, ACommonHighByteIsPackedOnce)
{
    // Ten colorants, four sharing 0x80: seven value slots of 8 bits.
    const qx_color_index c = encode(colour({{0, 0x8080},
                                            {1, 0x8000},
                                            {2, 0x80ff},
                                            {3, 0x8011},
                                            {4, 0x1111},
                                            {5, 0x2222},
                                            {6, 0x3333},
                                            {7, 0x4444},
                                            {8, 0x5555},
                                            {9, 0x6666}}));
    EXPECT_EQ(decode(c), colour({{0, 0x8080},
                                 {1, 0x8080},
                                 {2, 0x8080},
                                 {3, 0x8080},
                                 {4, 0x1111},
                                 {5, 0x2222},
                                 {6, 0x3333},
                                 {7, 0x4444},
                                 {8, 0x5555},
                                 {9, 0x6666}}));
    const comp_bit_map_list_t *m = find_bit_map(c, params.compressed_color_list);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->solid_not_100);
    // The shared value takes one slot and the six distinct ones take six, which makes seven. The
    // mask 0xF names the four components that read the shared slot.
    EXPECT_EQ(m->num_non_solid_comp, 7);
    EXPECT_EQ(m->solid_colorants, 0xFull);
}

TEST_F(CompressTest, AbsentComponentsGiveNoCommonValue)
{
    // Nine colorants of distinct high bytes and seven absent components: the
    // absent ones are no common value, so nine 6-bit values are packed.
    std::initializer_list<std::pair<int, qx_color_value>> set = {
        {0, expanded(1, 9)},  {1, expanded(5, 9)},  {2, expanded(9, 9)},
        {3, expanded(13, 9)}, {4, expanded(17, 9)}, {5, expanded(21, 9)},
        {6, expanded(25, 9)}, {7, expanded(29, 9)}, {8, expanded(61, 9)}};
    // The inputs are already in the form the decoder expands to, so the round trip can be compared
    // exactly. Nine values of 6 bits take 54 bits, which fits the 56 below the top byte.
    const values v = colour(set);
    const qx_color_index c = encode(v);
    EXPECT_NE(c, QX_NON_ENCODEABLE_COLOR);
    EXPECT_EQ(decode(c), v);
    EXPECT_FALSE(find_bit_map(c, params.compressed_color_list)->solid_not_100);
}

TEST_F(CompressTest, TooManyDistinctValuesAreNotEncodable)
{
    values v(16, 0);
    // The values run from 0x1000 to 0xf000, so none is absent, none is solid and no two share a
    // high byte. Nothing can be merged, and fifteen slots are too many.
    for (int i = 0; i < 15; ++i)
        v[(size_t)i] = (qx_color_value)(0x1000 * (i + 1));
    EXPECT_EQ(encode(v), QX_NON_ENCODEABLE_COLOR);
    // Decoding the reserved index still succeeds and sets every component to full.
    EXPECT_EQ(decode(QX_NON_ENCODEABLE_COLOR), values(16, 0xffff));
}

TEST_F(CompressTest, UnpackedRowsCountTheNonEncodablePixels)
{
    const qx_color_index c = encode(colour({{0, 0xffff}, {1, 0x8000}}));
    byte row[16];
    for (int k = 0; k < 8; ++k) {
        // Each pixel is stored as eight bytes, most significant first.
        row[k] = (byte)(c >> (56 - 8 * k));
        row[8 + k] = (byte)(QX_NON_ENCODEABLE_COLOR >> (56 - 8 * k));
    }
    // The filler 0x77 shows that all 32 output bytes are written. The pixel that cannot be encoded
    // is counted in the return value and comes out as zeros, not as the 0xffff that decoding
    // gives.
    std::vector<byte> out(32, 0x77);
    EXPECT_EQ(devn_unpack_row(&dev, 16, &params, 2, row, out.data()), 1);
    std::vector<byte> want(32, 0);
    want[0] = 0xff;
    want[1] = 0x80;
    EXPECT_EQ(out, want);
}

TEST_F(CompressTest, CopiedListsDecodeAlike)
{
    // This colour puts its map two levels down, so the copy has to follow sub-level pointers.
    const qx_color_index c = encode(colour({{11, 0x8000}, {12, 0x4000}}));
    // The caller supplies the top node, and copy_color_list fills it and allocates the nodes
    // below. The copy is freed here and the original in TearDown, so the two may not share nodes.
    compressed_color_list_t *copy = alloc_compressed_color_list_elem(devn_memory(&dev), 7);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy_color_list(params.compressed_color_list, copy, devn_memory(&dev)), 0);
    devn_params_t other{};
    other.compressed_color_list = copy;
    values v(16, 0);
    EXPECT_EQ(devn_decode_compressed_color(&dev, c, v.data(), &other), 0);
    EXPECT_EQ(v, decode(c));
    free_compressed_color_list(devn_memory(&dev), copy);
}

TEST(CompressCopy, ANodeThatCannotBeAllocatedGivesMinusOne)
{
    qm_test_failing_memory fm;
    qx_device d{};
    d.memory = fm.mem();
    d.color_info.num_components = 16;
    devn_params_t p{};
    std::vector<qx_color_value> v(16, 0);
    v[11] = v[12] = 0x8000;
    devn_encode_compressed_color(&d, v.data(), &p);  // a top node and two below
    compressed_color_list_t *copy = alloc_compressed_color_list_elem(fm.mem(), 7);
    ASSERT_NE(copy, nullptr);
    // Two nodes are needed below the given top: level 6 is allocation 0 and succeeds, level 5 is
    // allocation 1 and fails.
    fm.fail_at(1);  // the level-5 node
    EXPECT_EQ(copy_color_list(p.compressed_color_list, copy, fm.mem()), -1);
    fm.fail_at(-1);
    // The half-built copy must still be a list that can be freed. The live count of 0 shows that
    // the level-6 node was not lost when the call failed.
    free_compressed_color_list(fm.mem(), copy);
    free_compressed_color_list(fm.mem(), p.compressed_color_list);
    EXPECT_EQ(fm.live(), 0) << fm.live_names();
}

}  // namespace
