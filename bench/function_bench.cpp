// Calculator functions against the same procedures run by the interpreter,
// in one run: a 1-in 4-out tint transform and a 3-in 1-out procedure with
// ifelse. Each row gives evaluations per second of the compiled function
// called directly (fn_calculator_evaluate), of the compiled function through its
// function procedure in a PostScript loop (%execfunction), of the procedure
// interpreted in the same loop, and the two ratios against the interpreted one.
//
//   function_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "pscolor/pscolor.h"
#include "support/ps_harness.h"

namespace {

using benchtiming::now;
using benchtiming::timed;

struct bench_case {
    const char *name;
    const char *proc;
    const char *domain;
    const char *range;
    const char *inputs;  // pushed before each call
    int m, n;
};

}  // namespace

int main()
{
    ps_harness h;
    if (h.init_code() < 0) {
        std::fprintf(stderr, "interpreter set-up failed: %d\n", h.init_code());
        return 1;
    }
    const bench_case cases[] = {
        {"tint transform 1-in 4-out",
         "{dup 0.1 mul exch dup 0.7 mul exch dup 0.2 mul exch 0.05 mul}", "[0 1]",
         "[0 1 0 1 0 1 0 1]", "0.3", 1, 4},
        {"ifelse 3-in 1-out", "{add add dup 1.5 gt {pop 1} {0.5 mul} ifelse}", "[0 1 0 1 0 1]",
         "[0 1]", "0.2 0.3 0.4", 3, 1},
    };
    std::printf("%-28s %14s %15s %14s %9s %9s\n", "procedure", "direct /s", "execfunction/s",
                "interpreted/s", "direct/i", "exec/i");
    constexpr int calls = 200000;
    for (const auto &c : cases) {
        const std::string def = std::string("/fp << /FunctionType 4 /Domain ") + c.domain +
                                " /Range " + c.range + " /Function " + c.proc +
                                " >> .buildfunction def /ip " + c.proc + " def";
        const int code =
            h.run_raw("2 .setlanguagelevel (<<) cvn /mark load def ([) cvn /mark load def"
                      " (]) cvn {counttomark array astore exch pop} def " +
                      def);
        if (code != 0) {
            std::fprintf(stderr, "%s: the function does not build (%d)\n", c.name, code);
            return 1;
        }
        const std::string pops = " " + std::to_string(c.n) + " {pop} repeat";
        const std::string loop = "0 1 " + std::to_string(calls - 1) + " { pop " + c.inputs;
        const double exec_secs = timed([&] { h.run_raw(loop + " fp" + pops + " } for"); });
        const double interp_secs = timed([&] { h.run_raw(loop + " ip" + pops + " } for"); });
        h.clear_stack();
        h.run_raw("/fp load");
        const qm_function_t *pfn = ref_function(&h.stack()[0]);
        h.clear_stack();
        if (pfn == nullptr)
            return 1;
        std::vector<float> in(size_t(c.m), 0.3f), out(size_t(c.n));
        float sink = 0;
        const double direct_secs = timed([&] {
            for (int i = 0; i < calls; ++i) {
                in[0] = float(i % 100) / 100;
                fn_calculator_evaluate(pfn, in.data(), out.data());
                sink += out[0];
            }
        });
        std::printf("%-28s %14.0f %15.0f %14.0f %9.2f %9.2f\n", c.name, calls / direct_secs,
                    calls / exec_secs, calls / interp_secs, interp_secs / direct_secs,
                    interp_secs / exec_secs);
        if (sink < 0)
            std::printf("%g\n", double(sink));
    }
    return 0;
}
