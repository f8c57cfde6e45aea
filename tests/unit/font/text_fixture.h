// A graphics state on a recording device with a font directory and a test
// font whose build_char asks the client to render (answers 1). The client
// loop answers TEXT_STEP_RENDER with setcachedevice and a filled box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "font/show.h"
#include "gfx/gstate_fixture.h"
#include "gfx/gstate_paint.h"

namespace fonttest {

// The test font: glyph = character code; every glyph of the font is 600 wide
// (for font_info), ".notdef" is glyph 0.
struct TestFont : qm_font_base {
    int build_calls;
};
extern const qm_memory_struct_type_t st_test_font;
extern const qm_font_procs test_font_procs;

struct TextTest : gfxtest::GstateTest {
    qm_font_dir *dir = nullptr;
    TestFont *font = nullptr;
    qmtest::RecordingDevice *dev = nullptr;
    // The glyph box (character space, font units) and width given by the client.
    double glyph_box[4] = {0, 0, 640, 896};
    double glyph_width = 768;
    bool set_cache = true;  // setcachedevice, else setcharwidth
    bool set_width = true;  // neither when false
    bool paint = true;      // fill the box
    int renders = 0;
    int betweens = 0;
    std::function<void()> between;

    void SetUp() override;
    void TearDown() override;
    // The device: w x h pixels at 72 dpi, 8-bit gray, text_bits alpha bits.
    void make_device(int w, int h, int text_bits = 1, unsigned record = 0);
    // FontMatrix scale s (a 1000-unit em becomes 1000 s pixels).
    void make_font(double s, int font_type = ft_user_defined);
    // Steps the enumerator to the end answering the requests; its result.
    int run(qm_text_enum_t *pte);
    // show of text at the current point, run to the end and released.
    int show(const char *text);
    std::vector<std::string> drawing() const;
};

}  // namespace fonttest
