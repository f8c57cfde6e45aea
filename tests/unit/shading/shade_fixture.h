// The shading engine's tests: a graphics state on the counting allocator, a
// recording device over the real colour spaces that logs fill_trapezoid with
// its colour index and fill_linear_color_trapezoid with its clip and colour
// fractions (painting, or answering 0 to ask for decomposition), answers
// pattern_manage queries 4 to 6 as the test sets them, and helpers that make
// fill states, colours and functions.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "color/color_fixture.h"
#include "device/default_draw.h"
#include "shading/shade_fill.h"
#include "shading/shade_mesh.h"
#include "shading/shading.h"

namespace shadetest {

// What the linear-colour trapezoid of the device answers, and the answers
// to pattern_manage queries 4, 5 and 6.
inline int linear_answer = 1;
inline int manage_answer[3] = {0, 0, 0};

inline void note(qx_device *dev, const std::string &line)
{
    auto *r = static_cast<qmtest::RecordingDevice *>(dev);
    if (r->log)
        r->log->push_back(line);
}

inline int log_trapezoid(qx_device *dev, const qm_fixed_edge *l, const qm_fixed_edge *r, fixed ybot,
                         fixed ytop, bool swap_axes, const qx_device_color *pdc,
                         qm_logical_op_t lop)
{
    char line[256];
    std::snprintf(line, sizeof(line), "trap (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) %d %d %llx lop %x%s",
                  l->start.x, l->start.y, l->end.x, l->end.y, r->start.x, r->start.y, r->end.x,
                  r->end.y, ybot, ytop,
                  qx_dc_is_pure(pdc) ? (unsigned long long)pdc->colors.pure : 0xdeadull, lop,
                  swap_axes ? " swap" : "");
    note(dev, line);
    return 0;
}

inline int log_linear(qx_device *dev, const qm_fill_attributes *fa, const qm_fixed_point *p0,
                      const qm_fixed_point *p1, const qm_fixed_point *p2, const qm_fixed_point *p3,
                      const frac31 *c0, const frac31 *c1, const frac31 *c2, const frac31 *c3)
{
    char line[400];
    int n = std::snprintf(line, sizeof(line),
                          "linear (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) clip %d %d %d %d y %d %d lop %x",
                          p0->x, p0->y, p1->x, p1->y, p2->x, p2->y, p3->x, p3->y, fa->clip->p.x,
                          fa->clip->p.y, fa->clip->q.x, fa->clip->q.y, fa->ystart, fa->yend,
                          fa->lop);
    const int ncomp = dev->color_info.num_components;
    for (const frac31 *c : {c0, c1}) {
        n += std::snprintf(line + n, sizeof(line) - n, " |");
        for (int i = 0; i < ncomp; ++i)
            n += std::snprintf(line + n, sizeof(line) - n, " %x", (unsigned)c[i]);
    }
    if (c2 != nullptr || c3 != nullptr)
        n += std::snprintf(line + n, sizeof(line) - n, " +corners");
    note(dev, line);
    return linear_answer;
}

inline int answer_manage(qx_device *, qx_bitmap_id, qm_pattern_instance_t *, int query)
{
    return query >= 4 && query <= 6 ? manage_answer[query - 4] : 0;
}

// A colour-mapping set that reports the device as halftoned.
inline qx_cmap_procs halftoned_procs;
inline const qx_cmap_procs *halftoned_choice(const qm_imager_state *, const qx_device *)
{
    return &halftoned_procs;
}
inline bool always_halftoned(const qm_imager_state *, qx_device *) { return true; }

struct ShadeTest : colortest::ColorTest {
    qm_color_space *rgb = nullptr;
    patch_fill_state_t pfs{};
    bool pfs_live = false;
    std::vector<qm_function_t *> fns;  // freed at the end

    void SetUp() override
    {
        ColorTest::SetUp();
        linear_answer = 1;
        manage_answer[0] = manage_answer[1] = manage_answer[2] = 0;
        rgb = qm_cspace_new_DeviceRGB(mem);
        ASSERT_NE(rgb, nullptr);
        pgs->smoothness = 0.02f;
    }
    void TearDown() override
    {
        if (pfs_live)
            term_patch_fill_state(&pfs);
        for (qm_function_t *f : fns)
            function_free(f, true, mem);
        rc_decrement_cs(rgb, "test");
        ColorTest::TearDown();
    }
    // A linear device made current with the recording slots; dpi sets both
    // resolutions.
    qx_device *device(const qx_device_color_info &ci, int w = 64, int h = 64, float dpi = 72)
    {
        qx_device *dev = set_linear_device(ci, w, h);
        if (dev == nullptr)
            return nullptr;
        dev->HWResolution[0] = dev->HWResolution[1] = dpi;
        dev->procs.fill_trapezoid = log_trapezoid;
        dev->procs.fill_linear_color_trapezoid = log_linear;
        dev->procs.pattern_manage = answer_manage;
        return dev;
    }
    qx_device *rgb_device(int w = 64, int h = 64, float dpi = 72)
    {
        return device(qx_dci_rgb(24, 255, 256), w, h, dpi);
    }
    // Makes the current device look halftoned to the colour mapping.
    void make_halftoned(bool on = true)
    {
        if (saved_choice == nullptr)
            saved_choice = qx_imager(pgs)->get_cmap_procs;
        halftoned_procs = *saved_choice(pgs, pgs->device);
        halftoned_procs.is_halftoned = always_halftoned;
        qx_imager(pgs)->get_cmap_procs = on ? halftoned_choice : saved_choice;
        qx_set_cmap_procs(pgs, pgs->device);
    }
    const qx_cmap_procs *(*saved_choice)(const qm_imager_state *, const qx_device *) = nullptr;
    // The fill state of a renderer for a shading on pcs: the set-up steps
    // before init_patch_fill_state, with the rectangle given in pixels.
    int start(const qm_color_space *pcs, int x0, int y0, int x1, int y1,
              const qm_function_t *fn = nullptr)
    {
        pfs = patch_fill_state_t{};
        pfs.dev = pgs->device;
        pfs.pis = pgs;
        pfs.direct_space = pcs;
        pfs.num_components = qm_color_space_num_components(pcs);
        pfs.trans_device = pgs->device;
        pfs.rect = {{x0 * 256, y0 * 256}, {x1 * 256, y1 * 256}};
        pfs.Function = fn;
        const int code = init_patch_fill_state(&pfs);
        pfs_live = true;
        return code;
    }
    int finish()
    {
        pfs_live = false;
        return term_patch_fill_state(&pfs);
    }
    // A colour record of the state's width with the given components.
    static patch_color_rec_t color(std::initializer_list<float> v, float t0 = 0, float t1 = 0)
    {
        patch_color_rec_t c{};
        c.t[0] = t0;
        c.t[1] = t1;
        int i = 0;
        for (float f : v)
            c.cc.paint_values[i++] = f;
        return c;
    }
    // An array of floats in the test memory.
    float *floats(std::initializer_list<float> v)
    {
        auto *p = reinterpret_cast<float *>(
            qm_alloc_byte_array(mem, uint(v.size()), sizeof(float), "test"));
        std::copy(v.begin(), v.end(), p);
        return p;
    }
    // An exponential function of m = 1 over Domain [d0 d1] from C0 to C1
    // (n outputs), N = 1.
    qm_function_t *ramp(std::initializer_list<float> c0, std::initializer_list<float> c1,
                        float d0 = 0, float d1 = 1)
    {
        qm_function_exponential_params p = {};
        p.m = 1;
        p.Domain = floats({d0, d1});
        p.n = int(c0.size());
        p.C0 = floats(c0);
        p.C1 = floats(c1);
        p.N = 1;
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_exponential_init(&f, &p, mem), 0);
        if (f != nullptr)
            fns.push_back(f);
        return f;
    }
    static qm_fixed_edge edge(fixed x0, fixed y0, fixed x1, fixed y1)
    {
        return {{x0, y0}, {x1, y1}};
    }
};

}  // namespace shadetest
