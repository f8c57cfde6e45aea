// Table-driven PostScript cases for the harness: a program, the operand
// stack it leaves (in "==" form) and the code of the run, errors returned
// to the caller without running a handler.
#pragma once

#include <gtest/gtest.h>

#include "support/ps_harness.h"

struct ps_case {
    const char *program;
    const char *stack;  // null: not checked
    int code;           // qm_interpret's result
};

// Runs every case on one instance, clearing the operand stack between them.
inline void run_ps_cases(ps_harness &h, const ps_case *cases, size_t n)
{
    ASSERT_EQ(h.init_code(), 0);
    for (size_t i = 0; i < n; ++i) {
        const ps_case &c = cases[i];
        h.clear_stack();
        EXPECT_EQ(h.run_raw(c.program), c.code) << c.program;
        if (c.stack != nullptr) {
            EXPECT_EQ(h.stack_text(), c.stack) << c.program;
        }
    }
}
template <size_t N>
void run_ps_cases(ps_harness &h, const ps_case (&cases)[N])
{
    run_ps_cases(h, cases, N);
}
