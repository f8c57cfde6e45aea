// A graphics state with device halftones installed from threshold orders,
// and small devices to paint halftoned colours on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/gstate_fixture.h"
#include "halftone/dc_halftone.h"
#include "halftone/halftone_parts.h"

namespace httest {

struct HtTest : gfxtest::GstateTest {
    // A threshold order of w x h pixels built from the thresholds (a size of
    // one repeats the value), owned by the caller until installed.
    qx_ht_order threshold_order(uint w, uint h, std::vector<byte> t, uint levels = 256)
    {
        if (t.size() == 1)
            t.assign((size_t)w * h, t[0]);
        qx_ht_order o{};
        o.params.M = (std::int16_t)w;
        o.params.M1 = (std::int16_t)h;
        o.params.R = o.params.R1 = 1;
        EXPECT_EQ(qx_ht_alloc_threshold_order(&o, w, h, levels, mem), 0);
        EXPECT_EQ(qx_ht_construct_threshold_order(&o, t.data()), 0);
        return o;
    }
    // Installs the orders at components 0, 1, ... (or the main order alone
    // when comps is empty) for n device components; pdht is released after.
    int install(std::vector<qx_ht_order> comps, uint n, qx_ht_order *main = nullptr,
                std::vector<int> numbers = {})
    {
        auto *pdht = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone, "test");
        EXPECT_NE(pdht, nullptr);
        *pdht = {};
        rc_init_free(pdht, mem, 1, rc_free_struct_only);
        if (!comps.empty()) {
            pdht->components = reinterpret_cast<qx_ht_order_component *>(qm_alloc_byte_array(
                mem, (uint)comps.size(), sizeof(qx_ht_order_component), "test"));
            for (size_t i = 0; i < comps.size(); ++i) {
                pdht->components[i] = {};
                pdht->components[i].corder = comps[i];
                pdht->components[i].comp_number = i < numbers.size() ? numbers[i] : (int)i;
            }
            pdht->num_comp = (uint)comps.size();
        }
        pdht->order = main;
        pdht->num_dev_comp = n;
        const int code = qx_imager_dev_ht_install(pgs, pdht, 0, pgs->device);
        qx_device_halftone_release(pdht, mem);
        qm_free_object(mem, pdht, "test");
        return code;
    }
    const qx_ht_order &order(int i) const { return pgs->device_halftone->components[i].corder; }
};

// A device of n components for the colour procedures alone: encode_color
// packs bits_per bits per component, component 0 highest.
struct TestDevice : qx_device {
    int bits_per = 1;
    int encodes = 0;
};
inline qx_color_index test_encode(qx_device *dev, const qx_color_value cv[])
{
    auto *t = static_cast<TestDevice *>(dev);
    ++t->encodes;
    const int n = dev->color_info.num_components;
    qx_color_index v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << t->bits_per) | (cv[i] >> (16 - t->bits_per));
    return v;
}
inline void init_test_device(TestDevice *dev, const qx_device_color_info &ci, int bits_per)
{
    static_cast<qx_device &>(*dev) = qx_device{};
    dev->color_info = ci;
    dev->bits_per = bits_per;
    dev->procs.encode_color = test_encode;
    dev->procs.map_cmyk_color = test_encode;
    dev->width = dev->height = 1000;
}

}  // namespace httest
