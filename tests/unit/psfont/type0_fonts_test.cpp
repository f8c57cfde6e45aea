// Fonts built, defined and scaled while memory runs out: every heap
// allocation of .buildfont0 (with the define_font that scales its composite
// descendants), of .buildfont3 and of makefont on a composite font is
// refused in turn, by lowering the heap's limit just above what is in use
// for the operator's own run. (A font whose data could not be tied to it
// freed the tie with its collector root still registered: the next font
// freed walked the freed root.)
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "psi/icontext.h"
#include "psi/imain.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "support/started_fixture.h"

namespace {

class Type0Fonts : public StartedFixture {
  protected:
    int run(const std::string &program)
    {
        int ec = 0;
        ref eo;
        return qm_main_run_string(minst, program.c_str(), 0, &ec, &eo);
    }
    qm_malloc_memory_t *heap() { return static_cast<qm_malloc_memory_t *>(minst->heap); }
    ref *top() { return i_ctx_p->op_stack.stack.p; }
    op_proc_t proc(const char *name)
    {
        EXPECT_EQ(run(std::string("/") + name + " load"), 0) << err;
        const ref *op = top();
        EXPECT_TRUE(r_has_type(op, t_operator));
        op_proc_t p = op->value.opproc;
        --i_ctx_p->op_stack.stack.p;
        return p;
    }
    // Runs the operator on the operands the program pushed with the heap
    // allowing `extra` bytes more than it holds; its result.
    int refused_run(op_proc_t p, long extra)
    {
        const long limit = heap()->limit;
        heap()->limit = heap()->used + extra;
        const int code = p(i_ctx_p);
        heap()->limit = limit;
        return code;
    }
};

const char *const fonts =
    "/F0 /F0 << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1]"
    " /Encoding StandardEncoding /BuildChar { pop pop 1 0 setcharwidth } >> definefont def"
    " /C0 /C0 << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1]"
    " /FDepVector [F0 F0] >> definefont def"
    " /C1 /C1 << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1 1]"
    " /FDepVector [C0 F0] >> definefont def"
    // A composite with a SubsVector and a matrix that scales C1 and C0.
    " /X0 << /FontType 0 /FMapType 6 /SubsVector <01 0080 0040> /FontMatrix [2 0 0 2 0 0]"
    "   /Encoding [0 1 2] /FDepVector [C1 F0 C0] >> def";

// Each step allows 16 bytes more than the last, until the operator
// succeeds. A refused step must be a VMerror that leaves its operands and
// the dictionary as they were (no FID), with no bad free reported; the
// fonts made before stay sound.
TEST_F(Type0Fonts, EveryRefusedAllocationIsAVMerrorAndFreesNothingTwice)
{
    ASSERT_EQ(run(fonts), 0) << err;
    struct step_case {
        const char *name;
        const char *operands;  // pushed before the operator
        const char *op;
        const char *check;  // run after a success: leaves a descendant's scale
        double scale;
    } cases[] = {
        {"buildfont0", "/X X0 dup length dict copy", ".buildfont0",
         "exch pop /FDepVector get 0 get /FontMatrix get 0 get", 2.0},
        // Every font builder attaches its font data the same way.
        {"buildfont3",
         "/Y << /FontType 3 /FontMatrix [0.5 0 0 0.5 0 0] /FontBBox [0 0 1 1] /Encoding "
         "StandardEncoding"
         " /BuildChar { pop pop 1 0 setcharwidth } >>",
         ".buildfont3", "exch pop /FontMatrix get 0 get", 0.5},
        {"makefont", "/X X0 dup length dict copy definefont [3 0 0 3 0 0]", "makefont",
         "/FDepVector get 0 get /FDepVector get 0 get /FontMatrix get 0 get", 6.0},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.name);
        op_proc_t p = proc(c.op);
        long refused = 0;
        bool done = false;
        for (long extra = 0; extra < 200000 && !done; extra += 16) {
            ASSERT_EQ(run("/sv save def"), 0) << err;
            ASSERT_EQ(run(c.operands), 0) << err;
            const long depth = ref_stack_count(&i_ctx_p->op_stack.stack);
            const int code = refused_run(p, extra);
            if (code < 0) {
                ++refused;
                ASSERT_EQ(code, qm_error_VMerror) << "at " << extra;
                ASSERT_EQ(ref_stack_count(&i_ctx_p->op_stack.stack), depth) << "at " << extra;
                if (std::string(c.op) != "makefont") {
                    // The dictionary has no FID: it is no font.
                    ASSERT_EQ(run("dup /FID known"), 0) << err;
                    ASSERT_TRUE(r_has_type(top(), t_boolean));
                    EXPECT_FALSE(top()->value.boolval) << "at " << extra;
                }
            } else {
                done = true;
                ASSERT_EQ(run(c.check), 0) << err;
                ASSERT_TRUE(r_has_type(top(), t_real));
                EXPECT_EQ(top()->value.realval, c.scale);
            }
            ASSERT_EQ(run("clear sv restore"), 0) << err;
            ASSERT_EQ(err, "") << "at " << extra;
        }
        EXPECT_TRUE(done);
        EXPECT_GT(refused, 5);
    }
    // The fonts made before are still sound: C1 scaled and shown.
    ASSERT_EQ(run("nulldevice C1 10 scalefont setfont 0 0 moveto <000100> show currentpoint pop"),
              0)
        << err;
    ASSERT_TRUE(r_has_type(top(), t_real));
    EXPECT_EQ(top()->value.realval, 10.0);
}

}  // namespace
