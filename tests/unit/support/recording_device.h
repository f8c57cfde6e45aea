// A device for tests that logs every drawing call it receives as one text
// line ("fill_rectangle 0 0 10 10 1"), so that a test can compare what the
// graphics code asked the device to do with what it expected.
//
// fill_rectangle is always recorded. The other drawing slots are recorded
// only when asked for; slots not recorded keep their default procedure, so a
// test of a default (say fill_trapezoid reducing to rectangles) sees the calls
// the default makes. A call can be made to fail to test error paths.
#pragma once

#include <string>
#include <vector>

#include "device/device.h"

namespace qmtest {

// Slots recorded besides fill_rectangle.
enum RecordSlot : unsigned {
    rec_copy_mono = 1u << 0,
    rec_copy_color = 1u << 1,
    rec_copy_alpha = 1u << 2,
    rec_strip_tile_rectangle = 1u << 3,
    rec_fill_mask = 1u << 4,
    rec_fill_trapezoid = 1u << 5,
    rec_fill_parallelogram = 1u << 6,
    rec_fill_triangle = 1u << 7,
    rec_draw_thin_line = 1u << 8,
    rec_strip_copy_rop = 1u << 9,
    rec_fill_path = 1u << 10,
    rec_stroke_path = 1u << 11,
    rec_output_page = 1u << 12,
    rec_all = (1u << 13) - 1,
};

struct RecordingDevice : qx_device {
    std::vector<std::string> *log;  // where the lines go
    long long calls;                // drawing calls received so far
    int fail_at;                    // this call (0-based) returns fail_code; -1 never
    int fail_code;
};

// A new recording device (reference count 1, closed) of width x height
// pixels at 72 dpi with the given colour information (gray or RGB, 1 to 24
// bits per pixel), logging to *log. The caller releases it with
// qx_device_retain(dev, false) or through the graphics state holding it.
RecordingDevice *make_recording_device(qm_memory_t *mem, std::vector<std::string> *log, int width,
                                       int height, const qx_device_color_info &ci,
                                       unsigned record = 0);

// The log as one string, one line per call, for EXPECT_EQ with a literal.
std::string joined(const std::vector<std::string> &log);

}  // namespace qmtest
