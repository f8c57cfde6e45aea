// The device-floor heads of the imager state and the clip path: device code
// reaches them by the state's or the clip's own address, so each must be the
// first and only base, and what gfx writes through its fields device code
// reads back.
#include "device/clip_list.h"
#include "device/imager_head.h"
#include "gfx/clip_fixture.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"

namespace {

using gfxtest::GfxTest;

TEST_F(GfxTest, TheImagerHeadLiesAtTheStatesAddress)
{
    qm_state *pgs = qm_state_alloc(mem);
    ASSERT_NE(pgs, nullptr);
    qm_imager_state *pis = pgs;
    EXPECT_EQ(qx_imager(pis), static_cast<qx_imager_head *>(pis));
    EXPECT_EQ(static_cast<const void *>(qx_imager(pis)), static_cast<const void *>(pgs));
    pgs->logical_op = 0x1a5;
    pgs->object_tag = 5;
    EXPECT_EQ(qx_imager(pis)->logical_op, 0x1a5u);
    EXPECT_EQ(qx_imager(pis)->object_tag, 5);
    EXPECT_EQ(qx_imager(pis)->memory, mem);
    EXPECT_EQ(qx_imager(pis)->is_graphics_state, 1);
    EXPECT_EQ(qx_imager(pis)->cmap_procs, pgs->cmap_procs);
    qm_state_free(pgs);

    qm_imager_state is{};
    const qm_imager_state *cis = &is;
    EXPECT_EQ(qx_imager(cis), static_cast<const qx_imager_head *>(cis));
}

TEST_F(GfxTest, TheClipHeadLiesAtTheClipPathsAddress)
{
    qx_clip_path *pcpath = qx_cpath_alloc(mem, "heads_test");
    ASSERT_NE(pcpath, nullptr);
    EXPECT_EQ(qx_clip(pcpath), static_cast<const qx_clip_head *>(pcpath));
    qm_fixed_rect box = {{int2fixed(1), int2fixed(2)}, {int2fixed(5), int2fixed(7)}};
    ASSERT_EQ(qx_cpath_from_rectangle(pcpath, &box), 0);
    qm_fixed_rect inner;
    EXPECT_EQ(qx_cpath_inner_box(pcpath, &inner), 1);
    EXPECT_EQ(inner.p.x, int2fixed(1));
    EXPECT_EQ(inner.q.y, int2fixed(7));
    EXPECT_EQ(qx_cpath_list(pcpath), &pcpath->rect_list->list);
    EXPECT_EQ(qx_cpath_list(pcpath)->count, 1);
    EXPECT_EQ(
        qx_cpath_includes_rectangle(pcpath, int2fixed(5), int2fixed(7), int2fixed(1), int2fixed(2)),
        1)
        << "corners in any order";
    EXPECT_EQ(
        qx_cpath_includes_rectangle(pcpath, int2fixed(1), int2fixed(2), int2fixed(6), int2fixed(7)),
        0);
    qx_cpath_free(pcpath, "heads_test");
}

}  // namespace
