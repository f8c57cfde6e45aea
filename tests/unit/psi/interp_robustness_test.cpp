// Random programs over the core operators: whatever they do, the
// interpreter returns a code and stays usable. A time-slice procedure ends
// runs that would not end by themselves.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/istack.h"
#include "support/ps_harness.h"

namespace {

// Budget of the current run, at file scope because the callback receives nothing but the context.
// The test refills it before each program.
int slices_left;
// With a budget of 50 the first 49 calls return 0 and the 50th returns the timeout. Later calls
// keep returning it until the budget is refilled.
int bounded_slice(qm_context_state_t **) { return --slices_left > 0 ? 0 : int(qm_error_timeout); }

TEST(InterpRobustness, RandomProgramsEndWithACode)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    h.ctx()->time_slice_ticks = 500;
    h.ctx()->time_slice_proc = bounded_slice;
    // The lone braces make unbalanced programs possible, so the procedure wrapped around a program
    // below may close early or stay open. The two large integers are the ends of the 32-bit range.
    const char *vocabulary[] = {
        "0",
        "1",
        "2",
        "-1",
        "3",
        "7",
        "2147483647",
        "-2147483648",
        "1.5",
        "-0.0",
        "1e38",
        "(s)",
        "/x",
        "x",
        "/y",
        "true",
        "false",
        "null",
        "mark",
        "{",
        "}",
        "{ 1 }",
        "{ pop }",
        "{ exit }",
        "{ stop }",
        "add",
        "sub",
        "mul",
        "div",
        "idiv",
        "mod",
        "neg",
        "abs",
        "round",
        "sqrt",
        "exp",
        "ln",
        "atan",
        "sin",
        "rand",
        "srand",
        "rrand",
        "eq",
        "ne",
        "lt",
        "ge",
        "and",
        "or",
        "xor",
        "not",
        "bitshift",
        ".max",
        "pop",
        "exch",
        "dup",
        "index",
        "roll",
        "clear",
        "count",
        "cleartomark",
        "counttomark",
        ".argindex",
        "def",
        "exec",
        ".execn",
        "if",
        "ifelse",
        "for",
        "repeat",
        "loop",
        "exit",
        "stop",
        "stopped",
        ".stop",
        ".stopped",
        ".instopped",
        "countexecstack",
        ".countexecstack",
        "superexec",
        ".runandhide",
        ".cond",
        ".quit",
        ".errorexec",
        ".finderrorobject",
        ".currentstackprotect",
        ".setstackprotect",
        "currentfile",
        "%for_samples",
    };
    const size_t nwords = sizeof vocabulary / sizeof vocabulary[0];
    // The fixed seed gives the same programs on each execution, so a printed failure can be
    // repeated. One harness serves all runs, though, and definitions of x or y left by earlier
    // programs can matter.
    std::mt19937 rng(12345);
    for (int run = 0; run < 3000; ++run) {
        std::string program;
        const int len = 1 + int(rng() % 40);
        for (int i = 0; i < len; ++i) {
            program += vocabulary[rng() % nwords];
            program += ' ';
        }
        slices_left = 50;
        h.clear_stack();
        // Half the runs go through the handlers inside a stopped context.
        const int code = run % 2 ? h.run("{ " + program + " } stopped") : h.run_raw(program);
        // Zero and negative error codes, the timeout included, are accepted; a positive code is
        // not.
        EXPECT_LE(code, 0) << program;
        // The stacks are whole afterwards.
        EXPECT_GE(ref_stack_count(&h.ctx()->exec_stack.stack), 1u) << program;
        EXPECT_GE(ref_stack_count(&h.ctx()->dict_stack.stack), h.ctx()->dict_stack.min_size)
            << program;
    }
    // The last random program may have used up its budget, and a slice ending during the final
    // check would then time out.
    slices_left = 1000;
    h.clear_stack();
    EXPECT_EQ(h.run_raw("1 2 add"), 0);
    EXPECT_EQ(h.stack_text(), "3");
}

}  // namespace
