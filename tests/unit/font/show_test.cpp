// Show, the cache device and drawing cached glyphs, end to end through the
// text API on a recording device.
#include <gtest/gtest.h>

#include "font/text_fixture.h"

namespace fonttest {
namespace {

const byte *s(const char *str) { return reinterpret_cast<const byte *>(str); }

TEST_F(TextTest, ShowCachesEachGlyphOnceAndDrawsAtTheAdvances)
{
    make_device(100, 100);
    make_font(1.0 / 128);  // 640 x 896 units: a 5 x 7 pixel box, 6-pixel advance
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("ABA"), 3, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 2) << "A is taken from the cache the second time";
    ASSERT_EQ(log.size(), 3u) << qmtest::joined(log);
    EXPECT_EQ(log[0], "copy_mono 0 4 9 20 6 7 ffffffffffffffff 0");
    EXPECT_EQ(log[1], "copy_mono 0 4 15 20 6 7 ffffffffffffffff 0");
    EXPECT_EQ(log[2], "copy_mono 0 4 21 20 6 7 ffffffffffffffff 0");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 28);
    EXPECT_DOUBLE_EQ(pt.y, 20);
}

}  // namespace
}  // namespace fonttest
