/*
 * Checks how the tracing calls map coordinates and which drawing procedures they invoke. A tracer
 * that implements only part of the interface appends a short code to a string for each call it
 * receives, and the tests compare the whole string, so order and number of calls count as well as
 * values. The fixture registers the tracer before switching tracing on and undoes both afterwards,
 * because registration and activation are state shared by all users of the library.
 */
#include <gtest/gtest.h>

#include "base/vector_trace.h"

#include <cstdio>
#include <string>

namespace {

// A tracer that writes every call it gets into a log.
struct LogTracer : vd_trace_interface {
    std::string log;
    static LogTracer *of(vd_trace_interface *I) { return static_cast<LogTracer *>(I); }
    // All three numbers are passed whatever the format uses; surplus arguments to snprintf are
    // ignored.
    void add(const char *fmt, double a = 0, double b = 0, double c = 0)
    {
        char buf[100];
        std::snprintf(buf, sizeof buf, fmt, a, b, c);
        log += buf;
    }
    // The base is value-initialised, so procedures not assigned below stay null, which
    // MissingProceduresAreSkipped relies on.
    LogTracer() : vd_trace_interface{}
    {
        // A point maps to (x - orig) * scale + shift on each axis: (12, 5) becomes (12 - 10) * 2 +
        // 1 = 5 and 5 * -1 + 100 = 95.
        scale_x = 2, scale_y = -1, orig_x = 10, orig_y = 0, shift_x = 1, shift_y = 100;
        beg_path = [](vd_trace_interface *I) { of(I)->add("[ "); };
        end_path = [](vd_trace_interface *I) { of(I)->add("] "); };
        moveto = [](vd_trace_interface *I, double x, double y) { of(I)->add("m%g,%g ", x, y); };
        lineto = [](vd_trace_interface *I, double x, double y) { of(I)->add("l%g,%g ", x, y); };
        stroke = [](vd_trace_interface *I) { of(I)->add("S "); };
        setcolor = [](vd_trace_interface *I, unsigned long c) { of(I)->add("c%g ", double(c)); };
        setlinewidth = [](vd_trace_interface *I, double w) { of(I)->add("w%g ", w); };
        circle = [](vd_trace_interface *I, double x, double y, double r) {
            of(I)->add("o%g,%g,%g ", x, y, r);
        };
        // The string is appended directly, so its length is not bound by the buffer in add() and a
        // '%' in it has no effect.
        text = [](vd_trace_interface *I, double x, double y, const char *s) {
            of(I)->add("t%g,%g:", x, y);
            of(I)->log += s;
        };
    }
};

struct VectorTrace : ::testing::Test {
    LogTracer tracer;
    void SetUp() override
    {
        vd_register_tracer(&tracer);
        vd_activate(true);
    }
    void TearDown() override
    {
        // Tracing goes off before the tracer is withdrawn; the tracer is a member of the fixture
        // and must not stay registered after it is destroyed.
        vd_activate(false);
        vd_register_tracer(nullptr);
    }
};

}  // namespace

TEST_F(VectorTrace, FiguresAreMappedAndStroked)
{
    vd_impl_bar(10, 0, 12, 5, 3, 7);
    EXPECT_EQ(tracer.log, "c7 w3 [ m1,100 l5,95 ] S ");
    tracer.log.clear();
    vd_impl_rect(10, 0, 11, 1, 1, 0);
    EXPECT_EQ(tracer.log, "c0 w1 [ m1,100 l1,99 l3,99 l3,100 l1,100 ] S ");
    tracer.log.clear();
    vd_impl_square(10, 0, 2, 5);  // half size in mapped units
    // The centre maps to (1, 100), and the 2 is added and subtracted unscaled, giving x -1 to 3
    // and y 98 to 102.
    EXPECT_EQ(tracer.log, "c5 w1 [ m-1,98 l3,98 l3,102 l-1,102 l-1,98 ] S ");
    tracer.log.clear();
    vd_impl_circle(11, 1, 4, 2);
    vd_impl_text(10, 0, "hi", 9);
    EXPECT_EQ(tracer.log, "c2 w1 o3,99,4 c9 t1,100:hi");
}

TEST_F(VectorTrace, MissingProceduresAreSkipped)
{
    // No curve, round or pixel procedure: nothing is drawn and nothing fails.
    vd_impl_curve(10, 0, 11, 0, 12, 0, 13, 0, 1, 0);
    // Only the move to the curve's start is left between the path's begin and end.
    EXPECT_EQ(tracer.log, "c0 w1 [ m1,100 ] S ");
    tracer.log.clear();
    vd_impl_round(0, 0, 1, 0);
    vd_impl_pixel(0, 0, 0);
    EXPECT_EQ(tracer.log, "c0 w1 ");
}

TEST_F(VectorTrace, NothingIsDrawnWhileInactive)
{
    vd_activate(false);
    const vd_point pts[2] = {{1, 2}, {3, 4}};
    vd_impl_moveto(0, 0);
    vd_impl_lineto_multi(pts, 2);
    vd_impl_bar(0, 0, 1, 1, 1, 0);
    vd_impl_text(0, 0, "x", 0);
    EXPECT_EQ(tracer.log, "");
    vd_activate(true);
    vd_impl_lineto_multi(pts, 2);
    EXPECT_EQ(tracer.log, "l-17,98 l-13,96 ");
}

TEST(VectorTraceFlags, SetFlagUsesTheLowSevenBits)
{
    // 0xC1 & 0x7f is 0x41, the code of 'A', so the second call clears the flag that the first one
    // set.
    EXPECT_EQ(vd_setflag('A', 1), 'A');
    EXPECT_EQ(vd_flags[int('A')], 1);
    EXPECT_EQ(vd_setflag(char(0xC1), 0), 0x41);
    EXPECT_EQ(vd_flags[0x41], 0);
}
