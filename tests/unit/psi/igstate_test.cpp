// The interpreter's graphics-state record: its initial contents, its life
// through gsave, grestore and a collection, and allocation failures.
#include "vm_fixture.h"

#include "base/memory_heap.h"
#include "gfx/gstate.h"
#include "psi/igstate.h"
#include "psi/iopdef.h"

namespace {

struct IGstate : VmFixture {
    qm_state *pgs = nullptr;
    void TearDown() override
    {
        if (pgs != nullptr)
            int_gstate_free(pgs, nullptr);
        VmFixture::TearDown();
    }
};

TEST_F(IGstate, TheInitialRecord)
{
    start();
    pgs = int_gstate_alloc(&dmem);
    ASSERT_NE(pgs, nullptr);
    int_gstate *isp = istate_of(pgs);
    ASSERT_NE(isp, nullptr);
    EXPECT_TRUE(r_has_type(&isp->dash_pattern_array, t_array));
    EXPECT_EQ(r_size(&isp->dash_pattern_array), 0u);
    EXPECT_TRUE(r_has_attr(&isp->dash_pattern_array, a_all));
    // {pop 0.0}: read-only, executable, local; the same object twice.
    const ref &bg = isp->black_generation;
    ASSERT_TRUE(r_has_type(&bg, t_array));
    EXPECT_EQ(r_size(&bg), 2u);
    EXPECT_TRUE(r_has_attr(&bg, a_executable));
    EXPECT_FALSE(r_has_attr(&bg, a_write));
    EXPECT_EQ(r_space(&bg), avm_local);
    EXPECT_TRUE(r_has_type(bg.value.refs, t_operator));
    const op_def *def = op_index_def(op_index(bg.value.refs));
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(op_def_name(def), "pop");
    EXPECT_TRUE(r_has_type(bg.value.refs + 1, t_real));
    EXPECT_EQ(bg.value.refs[1].value.realval, 0.0f);
    EXPECT_EQ(isp->undercolor_removal.value.refs, bg.value.refs);
    EXPECT_TRUE(r_has_type(&isp->use_cie_color, t_boolean));
    EXPECT_FALSE(isp->use_cie_color.value.boolval);
    EXPECT_TRUE(r_has_type(&isp->pagedevice, t_null));
    ASSERT_TRUE(r_has_type(&isp->remap_color_info, t_struct));
    EXPECT_EQ(r_space(&isp->remap_color_info), avm_global);
    EXPECT_EQ(static_cast<int_remap_color_info_t *>(isp->remap_color_info.value.pstruct)->proc,
              nullptr);
    for (const ref *r :
         {&isp->screen_procs[0], &isp->transfer_procs[3], &isp->colorspace[0], &isp->halftone})
        EXPECT_TRUE(r_has_type(r, t_null));
    EXPECT_TRUE(qm_currentlimitclamp(pgs));
}

// gsave copies the record (the refs shared); grestore brings the saved one
// back; a collection keeps what the states hold and moves their records.
TEST_F(IGstate, RecordsTravelWithTheStates)
{
    start();
    pgs = int_gstate_alloc(&dmem);
    ASSERT_NE(pgs, nullptr);
    ref dash = string(local(), "saved dash");
    istate_of(pgs)->dash_pattern_array = dash;
    ASSERT_EQ(qm_gsave(pgs), 0);
    int_gstate *inner = istate_of(pgs);
    int_gstate *outer = istate_of(qm_state_saved(pgs));
    ASSERT_NE(inner, outer);
    EXPECT_EQ(inner->dash_pattern_array.value.bytes, outer->dash_pattern_array.value.bytes);
    inner->dash_pattern_array = string(local(), "inner dash");
    // Garbage that the collector may compact away from under the records.
    for (int i = 0; i < 50; ++i)
        (void)string(local(), std::string(100, 'g'));
    collect(true);
    EXPECT_EQ(text(istate_of(pgs)->dash_pattern_array), "inner dash");
    EXPECT_EQ(text(istate_of(qm_state_saved(pgs))->dash_pattern_array), "saved dash");
    ASSERT_EQ(qm_grestore(pgs), 0);
    EXPECT_EQ(text(istate_of(pgs)->dash_pattern_array), "saved dash");
    collect(true);
    EXPECT_EQ(text(istate_of(pgs)->dash_pattern_array), "saved dash");
}

// Every allocation that fails gives none, and the heap is as it was: the
// caller answers VMerror.
TEST_F(IGstate, AFailingAllocatorLeavesNothing)
{
    start();
    // One state made and freed first gives the VM spaces the chunks the
    // records take; chunks are VM, not leaks.
    qm_state *warm = int_gstate_alloc(&dmem);
    ASSERT_NE(warm, nullptr);
    int_gstate_free(warm, nullptr);
    qm_malloc_memory_t *h = heap;
    const long before = h->used;
    int failures = 0;
    for (long extra = 0;; extra += 32) {
        h->limit = before + extra;
        qm_state *p = int_gstate_alloc(&dmem);
        h->limit = 2147483647L;
        if (p != nullptr) {
            int_gstate_free(p, nullptr);
            EXPECT_EQ(h->used, before);
            break;
        }
        ++failures;
        ASSERT_EQ(h->used, before) << "after a failure with " << extra << " bytes to spare";
        ASSERT_LT(extra, 1L << 22);
    }
    EXPECT_GT(failures, 10);
}

}  // namespace
