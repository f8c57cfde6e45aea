// Device halftones in band data: sizes, the size query, transfer maps and
// well-tempered screens across a write and a read, and short data.
#include "halftone/screen_fixture.h"

#include "color/transfer.h"
#include "gfx/gstate.h"
#include "halftone/ht_serialize.h"

namespace {

using httest::ScreenTest;

// A 10 x 10 threshold order of 100 levels and default elements.
qx_ht_order order10(ScreenTest &t)
{
    std::vector<byte> th(100);
    for (int i = 0; i < 100; ++i)
        th[(size_t)i] = (byte)(i + 1);
    qx_ht_order o{};
    o.params.M = o.params.M1 = 10;
    o.params.R = o.params.R1 = 1;
    EXPECT_EQ(qx_ht_alloc_ht_order(&o, 10, 10, 100, 100, 0, ht_order_procs_default, t.mem), 0);
    auto *bits = static_cast<qx_ht_bit *>(o.bit_data);
    // The thresholds go into the mask fields as sort keys. qx_ht_complete_threshold_order then
    // turns the keys into real bit masks and levels, so it has to run after this loop.
    for (int i = 0; i < 100; ++i)
        bits[i].mask = th[(size_t)i];
    EXPECT_EQ(qx_ht_complete_threshold_order(&o), 0);
    // The struct is returned by value but its arrays are not copied: the caller must either
    // install the order or release it.
    return o;
}

TEST_F(ScreenTest, FourComponentRecordSizes)
{
    make_cmyk();
    ASSERT_EQ(install({order10(*this), order10(*this), order10(*this), order10(*this)}, 4), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    uint size = 0;
    // Asked with no buffer, the component writer reports a rangecheck and still stores the size
    // needed. 1208 is 7 bytes of header, 100 levels of 4 bytes, 100 elements of 8 bytes and 1
    // transfer byte.
    ASSERT_EQ(qx_ht_write_component(&pdht->components[0], nullptr, &size), qm_error_rangecheck);
    EXPECT_EQ(size, 1208u);
    size = 0;
    // Unlike the component writer, this one answers a size query with 0. The total is 2 bytes for
    // the halftone plus 4 * 1208 = 4834.
    ASSERT_EQ(qx_ht_write(pdht, dev, nullptr, &size), 0);
    EXPECT_EQ(size, 4834u);
    std::vector<byte> data(size);
    ASSERT_EQ(qx_ht_write(pdht, dev, data.data(), &size), 0);
    EXPECT_EQ(data[1], 4);
    EXPECT_EQ(data[2], 0);   // order form
    EXPECT_EQ(data[3], 10);  // width
    // Read back into a fresh state: the same levels and bits.
    qm_state *other = qm_state_alloc(mem);
    ASSERT_NE(other, nullptr);
    // The reader returns the number of bytes it used, so equality with size shows that nothing was
    // left over. The second state keeps the result apart from the halftone being compared with it.
    ASSERT_EQ(qx_ht_read_and_install(other, dev, data.data(), size, mem), (int)size);
    const qx_ht_order &a = pdht->components[2].corder,
                      &b = other->device_halftone->components[2].corder;
    EXPECT_EQ(b.num_levels, 100u);
    EXPECT_EQ(0, std::memcmp(a.levels, b.levels, 400));
    EXPECT_EQ(0, std::memcmp(a.bit_data, b.bit_data, 800));
    EXPECT_NE(b.cache, nullptr);
    // Every shorter buffer is a rangecheck.
    for (uint cut : {0u, 1u, 2u, 9u, 1000u, 4833u})
        EXPECT_EQ(qx_ht_read_and_install(other, dev, data.data(), cut, mem), qm_error_rangecheck)
            << cut;
    qm_state_free(other);
}

TEST_F(ScreenTest, WriteWithoutComponentsIsUnregistered)
{
    uint size = 0;
    EXPECT_EQ(qx_ht_write(nullptr, dev, nullptr, &size), qm_error_unregistered);
    qx_device_halftone dht{};
    EXPECT_EQ(qx_ht_write(&dht, dev, nullptr, &size), qm_error_unregistered);
}

TEST_F(ScreenTest, WideOrdersWriteTwoByteWidths)
{
    qx_ht_order_component c{};
    ASSERT_EQ(qx_ht_alloc_ht_order(&c.corder, 200, 1, 1, 0, 0, ht_order_procs_default, mem), 0);
    // The levels are part of the record, so the single level gets a value before the order is
    // written.
    c.corder.levels[0] = 0;
    std::vector<byte> d(16);
    uint size = (uint)d.size();
    ASSERT_EQ(qx_ht_write_component(&c, d.data(), &size), 0);
    // Widths are written seven bits at a time, low bits first, with the top bit set while more
    // follow: 200 is 72 + 1 * 128, so 72 + 0x80 = 0xC8 and then 0x01.
    EXPECT_EQ(d[1], 0xC8);
    EXPECT_EQ(d[2], 0x01);
    qx_ht_order_release(&c.corder, mem, true);
}

TEST_F(ScreenTest, TransferMapsTravelWithTheirOrder)
{
    qx_transfer_map *id = qx_transfer_map_new_identity(mem, "test");
    qx_ht_order_component c{};
    c.corder = order10(*this);
    c.corder.transfer = id;
    uint size = 0;
    ASSERT_EQ(qx_ht_write_tf(id, nullptr, &size), qm_error_rangecheck);
    EXPECT_EQ(size, 1u);
    size = 0;
    qx_ht_write_component(&c, nullptr, &size);
    // A component record alone cannot be installed; the two bytes in front make it a whole
    // halftone, the second of them being the component count.
    std::vector<byte> rec(2 + size);
    rec[0] = 0;
    rec[1] = 1;
    ASSERT_EQ(qx_ht_write_component(&c, rec.data() + 2, &size), 0);
    EXPECT_EQ(rec.back(), 1);  // the identity byte
    // The imager state's own transfer is not the identity; the component's is.
    auto half = [](double v, const qx_transfer_map *) { return (float)(v / 2); };
    // The state's transfer halves its input, so finding the identity in effect after the read
    // shows that the map came from the record.
    ASSERT_EQ(qm_settransfer(pgs, half), 0);
    ASSERT_EQ(qx_ht_read_and_install(pgs, dev, rec.data(), (uint)rec.size(), mem), (int)rec.size());
    const qx_transfer_map *t = pgs->effective_transfer[0];
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->proc, qm_identity_transfer);
    EXPECT_EQ(t->values[255], frac_1);
    // A sampled map is 513 bytes; an unknown transfer byte is refused.
    qx_transfer_map *sampled = qx_transfer_map_new_identity(mem, "test");
    // Changing the procedure makes the writer send the values rather than the single identity
    // byte. Entry 7 gets a value an identity map would not hold there, so that a rebuilt identity
    // cannot pass for the one sent.
    sampled->proc = qm_mapped_transfer;
    sampled->values[7] = 1234;
    // The order's reference to the identity map is dropped before the pointer is overwritten;
    // afterwards nothing here could reach it.
    rc_decrement(c.corder.transfer, "test");
    c.corder.transfer = sampled;
    size = 0;
    qx_ht_write_component(&c, nullptr, &size);
    // The sampled form takes 513 bytes where the identity took 1, hence 512 more.
    EXPECT_EQ(size, 1208u + 512);
    rec.assign(2 + size, 0);
    rec[1] = 1;
    ASSERT_EQ(qx_ht_write_component(&c, rec.data() + 2, &size), 0);
    ASSERT_EQ(qx_ht_read_and_install(pgs, dev, rec.data(), (uint)rec.size(), mem), (int)rec.size());
    EXPECT_EQ(pgs->device_halftone->components[0].corder.transfer->values[7], 1234);
    // The transfer byte is the last of the 1208, after the 2 halftone bytes: index 1209. The
    // values follow it.
    rec[2 + 1208 - 1] = 3;
    EXPECT_EQ(qx_ht_read_and_install(pgs, dev, rec.data(), (uint)rec.size(), mem),
              qm_error_rangecheck);
    qx_ht_order_release(&c.corder, mem, true);
}

TEST_F(ScreenTest, CorruptElementsAreRefused)
{
    qx_ht_order_component c{};
    c.corder = order10(*this);
    uint size = 0;
    qx_ht_write_component(&c, nullptr, &size);
    std::vector<byte> rec(2 + size);
    rec[1] = 1;
    ASSERT_EQ(qx_ht_write_component(&c, rec.data() + 2, &size), 0);
    // The first element's offset points far beyond the tile.
    std::vector<byte> bad = rec;
    // The elements start after 2 halftone bytes, 7 header bytes and 400 bytes of levels, at 409.
    // With the low byte first, the fourth byte is the top of the element's offset, so 0x7f puts it
    // near 2^31.
    const size_t bits_at = 2 + 7 + 400;
    bad[bits_at + 3] = 0x7f;
    EXPECT_EQ(qx_ht_read_and_install(pgs, dev, bad.data(), (uint)bad.size(), mem),
              qm_error_rangecheck);
    // A level above the bit count.
    bad = rec;
    // The third byte of level 99 counts in units of 65536, which takes the level far above the 100
    // bits of the order.
    bad[2 + 7 + 4 * 99 + 2] = 1;
    EXPECT_EQ(qx_ht_read_and_install(pgs, dev, bad.data(), (uint)bad.size(), mem),
              qm_error_rangecheck);
    qx_ht_order_release(&c.corder, mem, true);
}

TEST_F(ScreenTest, WtsComponentThatFillsTheDataIsRead)
{
    qm_setusewts(mem, true);
    dev->color_info = qx_dci_gray(1);
    httest::SpotHalftone h({{64, 45}}, 100);
    ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    ASSERT_TRUE(qx_dht_has_wts(pdht));
    const auto *ws = static_cast<const wts_screen *>(pdht->components[0].corder.wts);
    uint size = 0;
    ASSERT_EQ(qx_ht_write(pdht, dev, nullptr, &size), 0);
    // Two halftone bytes, one byte for the form, 44 bytes of screen parameters and two bytes for
    // each sample of the cell.
    EXPECT_EQ(size, 2 + 1 + 44 + 2u * ws->cell_width * ws->cell_height);
    std::vector<byte> data(size);
    ASSERT_EQ(qx_ht_write(pdht, dev, data.data(), &size), 0);
    EXPECT_EQ(data[2], 1);
    qm_state *other = qm_state_alloc(mem);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(qx_ht_read_and_install(other, dev, data.data(), size, mem), (int)size);
    const auto *back =
        static_cast<const wts_screen *>(other->device_halftone->components[0].corder.wts);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, 2);
    EXPECT_EQ(0, std::memcmp(back->samples, ws->samples, 2u * ws->cell_width * ws->cell_height));
    // static_cast does not check the object's real type, so reading px depends on both screens
    // being of the derived type; the type number tested above guards the one read back.
    EXPECT_EQ(static_cast<const wts_screen_h *>(back)->px,
              static_cast<const wts_screen_h *>(ws)->px);
    // One byte short gives a different code from the rangecheck of the threshold orders, so
    // callers cannot test for a single error.
    EXPECT_EQ(qx_ht_read_and_install(other, dev, data.data(), size - 1, mem),
              qm_error_unknownerror);
    qm_state_free(other);
}

}  // namespace
