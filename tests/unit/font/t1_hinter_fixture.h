// A path that records the hinter's output calls, and a hinter set up on it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "font/t1_hinter.h"
#include "font/t1_hinter_internal.h"
#include "support/failing_memory.h"

struct recorded_op {
    char op;  // 'm', 'l', 'c', 'z'
    fixed v[6];
};

// qx_path first, so that the procedures can find the record.
struct recording_path {
    qx_path path;
    std::vector<recorded_op> ops;
    int fail_at = -1;  // this call (0-based) returns -12

    explicit recording_path(qm_memory_t *mem);
    std::string text() const;
    int record(recorded_op op);
};

// Glyph-space units: n character-space units in 24.8.
inline t1_glyph_space_coord U(double n) { return (t1_glyph_space_coord)std::lround(n * 256); }

class HinterTest : public ::testing::Test {
  protected:
    qm_test_failing_memory memory;
    recording_path out{memory.mem()};
    std::unique_ptr<t1_hinter> hp{new t1_hinter};
    t1_hinter &h = *hp;
    qm_type1_data data{};

    HinterTest();
    void TearDown() override
    {
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
        EXPECT_EQ(memory.bad_frees(), 0);
    }
    // init, mapping with the matrix (pixel logs 0) and the device origin
    // (pixels), font data (a resource unless fix_signs), sbw (0, 0, advance).
    void start(double xx, double xy, double yx, double yy, double ox = 0, double oy = 0,
               bool fix_signs = false, double advance = 600, bool no_grid = false);
    // A closed polygon of points in character-space units.
    void polygon(const std::vector<std::pair<double, double>> &pts);
    // The recorded points as pixels, for checks.
    static double px(fixed v) { return v / 256.0; }
};
