// The context scheduler: busy contexts share the loop in time slices, in
// the order of the active list.
#include <string>

#include "psi/icontext.h"
#include "support/ps_cases.h"

namespace {

// Each context counts how many steps it ran before the other took over;
// a step ({...} loop body) costs the same number of ticks in both.
TEST(Scheduler, BusyContextsAlternateInSlices)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    const char *program = "/log 64 string def /n 0 def "
                          "/step { dup log n 3 -1 roll put /n n 1 add def } def "
                          "mark { { n 60 ge { exit } if 65 step } loop } .fork "
                          "mark { { n 60 ge { exit } if 66 step } loop } .fork "
                          "join cleartomark join cleartomark log 0 n getinterval";
    ASSERT_EQ(h.run(program), 0) << h.stack_text();
    const std::string log = h.stack_text();
    // (AAAA...BBBB...AAAA...): runs of one letter; the first forked runs first.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], 'A');
    std::vector<size_t> runs;
    size_t run = 1;
    for (size_t i = 2; i + 1 < log.size(); ++i) {
        if (log[i] == log[i - 1]) {
            ++run;
        } else {
            runs.push_back(run);
            run = 1;
        }
    }
    ASSERT_GE(runs.size(), 3u) << log;
    // Every full slice (not the first, which began inside the main context's
    // slice) holds the same number of steps: 100 ticks each.
    for (size_t i = 2; i < runs.size(); ++i)
        EXPECT_NEAR(double(runs[i]), double(runs[1]), 1.0) << log;
    EXPECT_GT(runs[1], 1u) << log;
}

}  // namespace

namespace {

// A context that comes back after another yielded gets a slice of its own
// length, not what the other left of its slice.
TEST(Scheduler, SliceAfterAnotherContextYields)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    ASSERT_EQ(h.run("/n 0 def /done false def mark { { done { exit } if /n n 1 add def yield } "
                    "loop } .fork "
                    "/peer exch def"),
              0);
    h.ctx()->time_slice_ticks = 32767;
    ASSERT_EQ(h.run("/n 0 def 0 1 30000 { pop } for n /done true def peer join cleartomark"), 0);
    // 30000 steps of a few ticks each take a few long slices.
    ASSERT_EQ(h.stack().size(), 1u);
    EXPECT_LE(h.stack()[0].value.intval, 10) << h.stack_text();
    h.clear_stack();
    h.ctx()->time_slice_ticks = 100;
    ASSERT_EQ(h.run("/n 0 def /done false def mark { { done { exit } if /n n 1 add def yield } "
                    "loop } .fork "
                    "/peer exch def 0 1 3000 { pop } for n /done true def peer join cleartomark"),
              0);
    ASSERT_EQ(h.stack().size(), 1u);
    EXPECT_GE(h.stack()[0].value.intval, 30) << h.stack_text();
}

}  // namespace

namespace {

// An error in a forked context ends that context, not the run: the joiner
// gets what the context left (here the harness's handler leaves the error
// name), and the job goes on.
TEST(Contexts, ErrorEndsOnlyTheContext)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    ASSERT_EQ(h.run("mark 4 { 5 1 0 div 6 } .fork join counttomark 1 add 1 roll cleartomark 9"), 0)
        << h.stack_text();
    const std::string s = h.stack_text();
    EXPECT_NE(s.find("/undefinedresult"), std::string::npos) << s;
    EXPECT_EQ(s.find(" 6"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 1), "9") << s;
}

}  // namespace
