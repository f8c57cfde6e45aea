// The Type 1 charstring interpreter on hand-written charstrings: results and
// resumption, numbers, the operand and call stacks, OtherSubr callouts,
// blends, hint replacement, flex, seac and encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "charstring_fixture.h"
#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "stream/filter_eexec.h"
#include "t1_hinter_fixture.h"

namespace {

using namespace cs_fixture;

// Results that the tests tell apart: 1 means the side bearing and width are known and the caller
// must resume, 2 means a callout to an OtherSubr whose number is in index, 0 means the glyph
// ended, and anything else is an error. A glyph therefore needs at least one resume after its
// first run.
class Type1InterpTest : public CharstringTest {
  protected:
    Type1InterpTest() : CharstringTest(qm_type1_interpret) {}
    // The result of resuming after hsbw 0 200 followed by tail.
    int after_sbw(const bytes &tail);
};

// hsbw 0 200 then what follows.
cs glyph_start()
{
    cs c;
    c.n(0).n(200).op(13);
    return c;
}

// Checks the first result with EXPECT rather than ASSERT, because ASSERT can only be used in
// functions returning void. If the first run does not give 1, that code is returned without
// resuming. The state is released on either path, so callers can loop over many tails.
int Type1InterpTest::after_sbw(const bytes &tail)
{
    start();
    cs c = glyph_start();
    c.b.insert(c.b.end(), tail.begin(), tail.end());
    int code = run(c.b);
    EXPECT_EQ(code, 1);
    if (code == 1)
        code = resume();
    qm_type1_release(&st);
    return code;
}

TEST_F(Type1InterpTest, SideBearingAndWidthThenEnd)
{
    start();
    // 139 encodes 0 and the pair 247, 92 encodes (247 - 247) * 256 + 92 + 108 = 200. Then come
    // hsbw (13) and endchar (14).
    const bytes b = {139, 247, 92, 13, 14};
    ASSERT_EQ(run(b), 1);
    double sbw[4];
    type1_cis_get_metrics(&st, sbw);
    EXPECT_EQ(sbw[0], 0);
    EXPECT_EQ(sbw[1], 0);
    EXPECT_EQ(sbw[2], 200);
    EXPECT_EQ(sbw[3], 0);
    EXPECT_EQ(resume(), 0);
}

TEST_F(Type1InterpTest, LoneEndcharGivesZeroMetricsThenEnds)
{
    start();
    const bytes b = {14};
    // Even without hsbw the interpreter stops once with 1, so callers can treat every glyph that
    // ends normally alike.
    ASSERT_EQ(run(b), 1);
    double sbw[4];
    type1_cis_get_metrics(&st, sbw);
    for (double v : sbw)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(resume(), 0);
}

TEST_F(Type1InterpTest, OperandStackHolds48Values)
{
    for (int count : {48, 49}) {
        start();
        // Each byte 139 pushes one zero. hsbw accepts the full stack of 48, while the 49th push
        // already fails.
        bytes b(size_t(count), 139);
        b.push_back(13);
        b.push_back(14);
        const int code = run_all(b);
        EXPECT_EQ(code, count == 48 ? 0 : qm_error_invalidfont) << count;
        qm_type1_release(&st);
    }
}

TEST_F(Type1InterpTest, LargeNumberDividedGivesOneFixedValue)
{
    start();
    cs c = glyph_start();
    // 255, 1, 0, 0, 0 is the 32-bit number 16777216 and 250, 124 is 1000. The quotient 16777.216
    // times 256 is 4294967.296, cut to 4294967. The dividend alone would not fit a fixed with 8
    // fraction bits, so it has to be held apart until div.
    const byte big[] = {255, 1, 0, 0, 0, 250, 124, 12, 12};
    c.b.insert(c.b.end(), big, big + sizeof big);
    // A callout with no arguments to OtherSubr 99 is how these tests look at the operand stack:
    // the interpreter stops with 2 and saved() shows what is left.
    c.n(0).n(99).esc(16);
    ASSERT_EQ(run(c.b), 1);
    ASSERT_EQ(resume(), 2);
    EXPECT_EQ(index, 99);
    EXPECT_EQ(saved(), std::vector<fixed>({4294967}));
}

TEST_F(Type1InterpTest, LargeNumberErrors)
{
    struct tcase {
        const char *what;
        bytes tail;
        int code;
    };
    // A large number is only accepted when a small number and div follow at once. In the quotient
    // case 0x7f000000 is divided by 1 (byte 140), which is still beyond the range of fixed.
    const std::vector<tcase> cases = {
        {"operator after the number", {255, 1, 0, 0, 0, 5}, qm_error_rangecheck},
        {"no div", {255, 1, 0, 0, 0, 250, 124, 5}, qm_error_rangecheck},
        {"zero divisor", {255, 1, 0, 0, 0, 139, 12, 12}, qm_error_rangecheck},
        {"quotient too large", {255, 0x7f, 0, 0, 0, 140, 12, 12}, qm_error_rangecheck},
        {"cut inside the number", {255, 1, 0}, qm_error_invalidfont},
    };
    for (const tcase &t : cases) {
        start();
        cs c = glyph_start();
        c.b.insert(c.b.end(), t.tail.begin(), t.tail.end());
        ASSERT_EQ(run(c.b), 1) << t.what;
        EXPECT_EQ(resume(), t.code) << t.what;
        qm_type1_release(&st);
    }
}

TEST_F(Type1InterpTest, DivisionKeepsFractionsAndZeroDivisorGivesZero)
{
    start();
    cs c = glyph_start();
    // 1 / 4 is 0.25, or 64 in 1/256 units. Unlike the large number case, 5 / 0 gives 0 here and no
    // error.
    c.n(1).n(4).esc(12).n(5).n(0).esc(12).n(0).n(99).esc(16);
    ASSERT_EQ(run(c.b), 1);
    ASSERT_EQ(resume(), 2);
    EXPECT_EQ(saved(), std::vector<fixed>({64, 0}));
}

TEST_F(Type1InterpTest, CalloutPushesArgumentsAndKeepsTheRest)
{
    start();
    cs c = glyph_start();
    // Operands 1 2 3, then the count 2 and the number 20. The callout takes 3 and 2, handing over
    // the top one first, and leaves 1 on the stack.
    c.n(1).n(2).n(3).n(2).n(20).esc(16);
    c.esc(17).esc(17).n(0).n(99).esc(16);
    ASSERT_EQ(run(c.b), 1);
    ASSERT_EQ(resume(), 2);
    EXPECT_EQ(index, 20);
    EXPECT_EQ(font.pushed, std::vector<fixed>({3 * 256, 2 * 256}));
    EXPECT_EQ(saved(), std::vector<fixed>({256}));
    // The OtherSubr's results come back through pop.
    font.to_pop = {7 * 256, 8 * 256};
    ASSERT_EQ(resume(), 2);
    EXPECT_EQ(index, 99);
    EXPECT_EQ(font.pops, 2);
    // The two pops add 8 and then 7 above the 1 that was kept, so to_pop is consumed from its end.
    EXPECT_EQ(saved(), std::vector<fixed>({256, 8 * 256, 7 * 256}));
}

TEST_F(Type1InterpTest, BlendAddsWeightedDeltasAndIgnoresItsPops)
{
    font.data.WeightVector.count = 2;
    font.data.WeightVector.values[0] = 0.25f;
    font.data.WeightVector.values[1] = 0.75f;
    start();
    cs c = glyph_start();
    // Two masters and one result: 100 is the first master's value and 20 the second's delta, so
    // the blend is 100 + 20 * 0.75 = 115. It stays on the stack, and the pop that follows must
    // neither fetch a value from the font nor disturb it.
    c.n(100).n(20).n(2).n(14).esc(16).esc(17).n(0).n(99).esc(16);
    ASSERT_EQ(run(c.b), 1);
    ASSERT_EQ(resume(), 2);
    EXPECT_EQ(saved(), std::vector<fixed>({115 * 256}));
    EXPECT_EQ(font.pops, 0);
    EXPECT_TRUE(font.pushed.empty());
}

TEST_F(Type1InterpTest, HintReplacementCallsTheSubroutine)
{
    font.subrs[30] = {11};
    start();
    cs c = glyph_start();
    // OtherSubr 3 receives 30 as its argument, pop brings it back and callsubr runs subroutine 30.
    // All of this stays inside the interpreter, so nothing reaches the font's push and pop
    // procedures.
    c.n(0).n(50).op(1).n(30).n(1).n(3).esc(16).esc(17).op(10).op(14);
    ASSERT_EQ(run(c.b), 1);
    EXPECT_EQ(resume(), 0);
    EXPECT_EQ(font.subr_calls, std::vector<int>({30}));
    EXPECT_TRUE(font.pushed.empty());
    EXPECT_EQ(font.pops, 0);
}

TEST_F(Type1InterpTest, FlexEndLeavesThePointForSetcurrentpoint)
{
    start();
    cs c = glyph_start();
    // OtherSubr 1 opens the flex, and each of the seven rmoveto moves is followed by OtherSubr 2
    // to record a point.
    c.n(100).n(0).op(21).n(0).n(1).esc(16);
    for (int i = 0; i < 7; ++i)
        c.n(10).n(0).op(21).n(0).n(2).esc(16);
    // The start at 100 plus seven steps of 10 gives the end point 170, 0, passed with the flex
    // height 50 to OtherSubr 3's counterpart, number 0. The two pops supply the point to
    // setcurrentpoint (escape 33) without asking the font.
    c.n(50).n(170).n(0).n(3).n(0).esc(16).esc(17).esc(17).esc(33).op(9).op(14);
    ASSERT_EQ(run(c.b), 1);
    EXPECT_EQ(resume(), 0);
    EXPECT_EQ(font.pops, 0);
}

TEST_F(Type1InterpTest, ErrorsAfterTheSideBearing)
{
    struct tcase {
        const char *what;
        bytes tail;
        int code;
    };
    // Every tail runs after a valid hsbw, so the error shows up on the resume. In the blend case
    // OtherSubr 15 yields two values and needs an even number of arguments, which 3 is not for any
    // number of masters. The callout count is checked against the operands below it: 3 is refused
    // when only 1 and 2 are there.
    const std::vector<tcase> cases = {
        // Operators that find fewer operands than they take.
        {"rlineto with one", {139, 5}, qm_error_invalidfont},
        {"rrcurveto with none", {8}, qm_error_invalidfont},
        {"div with one", {139, 12, 12}, qm_error_invalidfont},
        {"callsubr with none", {10}, qm_error_invalidfont},
        {"callothersubr with none", {12, 16}, qm_error_invalidfont},
        {"seac with three", {139, 139, 139, 12, 6}, qm_error_invalidfont},
        // Undefined operators, a return from the glyph, the end of the bytes.
        {"operator 0", {0}, qm_error_invalidfont},
        {"operator 2", {2}, qm_error_invalidfont},
        {"operator 16", {16}, qm_error_invalidfont},
        {"operator 29", {29}, qm_error_invalidfont},
        {"escape 99", {12, 99}, qm_error_invalidfont},
        {"return", {11}, qm_error_invalidfont},
        {"no endchar", {139, 139}, qm_error_invalidfont},
        // OtherSubrs.
        {"flex point outside a flex", cs().n(0).n(2).esc(16).b, qm_error_invalidfont},
        {"blend count not a multiple", cs().n(1).n(2).n(3).n(3).n(15).esc(16).b,
         qm_error_invalidfont},
        {"callout count -1", cs().n(1).n(2).n(-1).n(20).esc(16).b, qm_error_invalidfont},
        {"callout count 3 over 2", cs().n(1).n(2).n(3).n(20).esc(16).b, qm_error_invalidfont},
        // A data procedure's error comes through.
        {"missing subroutine", cs().n(7).op(10).op(14).b, qm_error_rangecheck},
    };
    for (const tcase &t : cases)
        EXPECT_EQ(after_sbw(t.tail), t.code) << t.what;
}

TEST_F(Type1InterpTest, NoCharstringIsInvalidfont)
{
    start();
    // An empty string fails on the first run, before any side bearing result.
    EXPECT_EQ(run(bytes{}), qm_error_invalidfont);
    qm_type1_release(&st);
    start();
    EXPECT_EQ(resume(), qm_error_invalidfont) << "no glyph data to resume";
}

TEST_F(Type1InterpTest, CallStackHoldsTenSubroutineLevels)
{
    // Subroutine i calls i + 1 down to depth; the deepest returns.
    for (int depth : {10, 11}) {
        // Depth 10 nests subroutines 0 to 10, eleven levels and one more than allowed; depth 11
        // nests twelve. The table is cleared so that no longer chain is left from the round
        // before.
        font.subrs.clear();
        for (int i = 0; i < depth; ++i)
            font.subrs[i] = cs().n(i + 1).op(10).op(11).b;
        font.subrs[depth] = {11};
        start();
        cs c = glyph_start();
        c.n(0).op(10).op(14);
        ASSERT_EQ(run(c.b), 1);
        EXPECT_EQ(resume(), qm_error_invalidfont) << depth;
        qm_type1_release(&st);
    }
    font.subrs.clear();
    // Subroutines 0 to 8 call the next one and 9 returns at once: exactly ten levels, the deepest
    // nesting that works.
    for (int i = 0; i < 9; ++i)
        font.subrs[i] = cs().n(i + 1).op(10).op(11).b;
    font.subrs[9] = {11};
    start();
    cs c = glyph_start();
    c.n(0).op(10).op(14);
    ASSERT_EQ(run(c.b), 1);
    EXPECT_EQ(resume(), 0) << "ten nested subroutines";
}

// A glyph with one hint and one closed path that has lines and a curve. With side bearing 20 the
// path starts at 70, 0 and goes to 570, 0 and 570, 700; the curve ends at 370, 500 and closepath
// joins it to the start.
bytes outline_glyph()
{
    cs c;
    c.n(20)
        .n(600)
        .op(13)
        .n(0)
        .n(50)
        .op(1)
        .n(50)
        .n(0)
        .op(21)
        .n(500)
        .op(6)
        .n(700)
        .op(7)
        .n(-100)
        .n(0)
        .n(-100)
        .n(-100)
        .n(0)
        .n(-100)
        .op(8)
        .op(9)
        .op(14);
    return c.b;
}

TEST_F(Type1InterpTest, EncryptedAndPlainCharstringsGiveTheSameOutline)
{
    start();
    ASSERT_EQ(run_all(outline_glyph()), 0);
    const std::string plain = out->text();
    // Without this check two empty outlines would compare equal below.
    EXPECT_NE(plain, "");
    qm_type1_release(&st);
    // A fresh recorder keeps the first outline out of the second text. lenIV is changed before
    // start, and 4 stands for four leading bytes that decryption discards.
    out.reset(new recording_path(memory.mem()));
    font.data.lenIV = 4;
    start();
    const bytes enc = encrypt4(outline_glyph());
    ASSERT_EQ(run_all(enc), 0);
    EXPECT_EQ(out->text(), plain);
}

TEST_F(Type1InterpTest, EndSetsFillAdjustAndFlatness)
{
    // The interpreter writes to the imager state when the glyph ends, which is why both values are
    // read from is after the run.
    is.flatness = 5;
    is.ctm.xx = 1000;
    is.ctm.yy = 1000;
    start(false);
    ASSERT_EQ(run_all(outline_glyph()), 0);
    EXPECT_EQ(is.fill_adjust.x, -1);
    EXPECT_EQ(is.fill_adjust.y, -1);
    EXPECT_FLOAT_EQ(is.flatness, 5.0f) << "1000 * 0.001 / 0.001 lowered to the state's 5";
}

TEST_F(Type1InterpTest, CharFlatness)
{
    struct tcase {
        double xx, xy, yx, yy, flat, scale, want;
    };
    // The result follows the smallest non-zero matrix coefficient: 500 and 0.3 give 0.3. Values
    // under 0.2 become 0, and no result exceeds the state's own flatness, so 2 with flatness 0.5
    // gives 0.5.
    const tcase cases[] = {
        {1, 0, 0, 1, 1, 0.001, 1},        // c = 1: f = 1, not above flatness
        {500, 0, 0, 0.3, 1, 0.001, 0.3},  // smallest non-zero coefficient
        {0.1, 0, 0, 0.1, 1, 0.001, 0},    // below 0.2
        {0, 0, 0, 0, 1, 0.001, 0},
        {2, 0, 0, 2, 0.5, 0.001, 0.5},  // lowered to the state's flatness
    };
    for (const tcase &t : cases) {
        qm_imager_state s{};
        s.ctm.xx = float(t.xx);
        s.ctm.xy = float(t.xy);
        s.ctm.yx = float(t.yx);
        s.ctm.yy = float(t.yy);
        s.flatness = float(t.flat);
        EXPECT_NEAR(qm_char_flatness(&s, t.scale), t.want, 1e-6) << t.xx << " " << t.yy;
    }
}

TEST_F(Type1InterpTest, PresetMetricsWin)
{
    start();
    const qm_point sb = {10, 0}, w = {500, 0};
    // The presets must be in place before run, since that is where hsbw with its 20 and 600 is
    // executed.
    qm_type1_set_lsb(&st, &sb);
    qm_type1_set_width(&st, &w);
    const bytes g = outline_glyph();
    ASSERT_EQ(run(g), 1);
    double sbw[4];
    type1_cis_get_metrics(&st, sbw);
    EXPECT_EQ(sbw[0], 10);
    EXPECT_EQ(sbw[2], 500);
    // The outline moves by the preset bearing minus the charstring's own: 10 - 20 = -10 units, or
    // -2560 in fixed.
    EXPECT_EQ(st.origin_offset.x, (10 - 20) * 256);
    EXPECT_EQ(resume(), 0);
}

TEST_F(Type1InterpTest, PresetWidthKeepsTheCharstringsSideBearing)
{
    start();
    const qm_point w = {500, 0};
    qm_type1_set_width(&st, &w);
    const bytes g = outline_glyph();
    ASSERT_EQ(run(g), 1);
    double sbw[4];
    type1_cis_get_metrics(&st, sbw);
    EXPECT_EQ(sbw[0], 20) << "from hsbw";
    EXPECT_EQ(sbw[2], 500);
    // Only a preset side bearing shifts the origin; replacing the width leaves the outline where
    // it was.
    EXPECT_EQ(st.origin_offset.x, 0);
    EXPECT_EQ(resume(), 0);
}

TEST_F(Type1InterpTest, SeacDrawsBaseAndAccent)
{
    font.glyphs[65] =
        cs().n(20).n(600).op(13).n(0).n(0).op(21).n(100).op(6).n(100).op(7).op(9).op(14).b;
    font.glyphs[194] = cs().n(30).n(300).op(13).n(0).n(600).op(21).n(50).op(6).op(9).op(14).b;
    start();
    cs c;
    // After hsbw, seac takes the accent's side bearing 0, its offset 100, 0, and the codes 65 for
    // the base and 194 for the accent.
    c.n(20).n(600).op(13).n(0).n(100).n(0).n(65).n(194).esc(6);
    int code = run(c.b);
    int results = 0;
    while (code == 1) {
        ++results;
        code = resume();
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(results, 3) << "the glyph, the base and the accent each give their side bearing";
    const std::string text = out->text();
    // The recorder writes a 'z' for each closed path, and both pieces have exactly one.
    EXPECT_EQ(std::count(text.begin(), text.end(), 'z'), 2) << text;
}

TEST_F(Type1InterpTest, SeacWithMissingAccentPrintsOnceAndDrawsTheBase)
{
    font.glyphs[65] =
        cs().n(20).n(600).op(13).n(0).n(0).op(21).n(100).op(6).n(100).op(7).op(9).op(14).b;
    start();
    cs c;
    c.n(20).n(600).op(13).n(0).n(100).n(0).n(65).n(194).esc(6);
    // Glyph 194 is left out of the font, so the accent lookup fails while base 65 succeeds. Unlike
    // a missing base, this only prints a message and the run still ends with 0.
    testing::internal::CaptureStderr();
    const int code = run_all(c.b);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    const std::string msg =
        "The font 'T' misses the glyph 'acute' . Continue skipping the glyph.\n";
    const size_t at = err.find(msg);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(msg, at + 1), std::string::npos) << "once";
    const std::string text = out->text();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'z'), 1) << text;
}

TEST_F(Type1InterpTest, SeacInsideAnAccentedCharacterIsInvalidfont)
{
    // A base (65) or an accent (194) that is itself an accented character
    // would never end.
    const bytes self_seac = cs().n(20).n(600).op(13).n(0).n(100).n(0).n(65).n(194).esc(6).b;
    const bytes plain = cs().n(20).n(600).op(13).n(0).n(0).op(21).n(100).op(6).op(9).op(14).b;
    for (int which : {65, 194}) {
        // Just one piece per round is the accented character, so the refusal is tested for the
        // base and the accent separately.
        font.glyphs[65] = which == 65 ? self_seac : plain;
        font.glyphs[194] = which == 194 ? self_seac : plain;
        start();
        EXPECT_EQ(run_all(self_seac), qm_error_invalidfont) << which;
        qm_type1_release(&st);
    }
}

TEST_F(Type1InterpTest, SeacWithMissingBaseReturnsTheErrorAndTheCode)
{
    start();
    cs c;
    c.n(20).n(600).op(13).n(0).n(100).n(0).n(66).n(194).esc(6);
    ASSERT_EQ(run(c.b), 1);
    EXPECT_EQ(resume(), qm_error_undefined);
    // index carries the code that was not found, here the base's 66, so a caller can tell which
    // glyph is missing.
    EXPECT_EQ(index, 66);
}

TEST_F(Type1InterpTest, PieceCodes)
{
    struct tcase {
        const char *what;
        bytes b;
        int want;
        qm_char base, accent;
    };
    font.subrs[3] = cs().n(0).n(5).op(11).b;
    // The scan returns 1 with both codes, 0 for a glyph without pieces, or an error. The codes are
    // the two topmost operands: subroutine 3 leaves 0 and 5, then 65 and 194 are pushed before
    // seac. After a callout the operands are no longer known, so the four-operand endchar behind
    // it goes unnoticed.
    const std::vector<tcase> cases = {
        {"seac", cs().n(20).n(600).op(13).n(0).n(100).n(0).n(65).n(194).esc(6).b, 1, 65, 194},
        {"plain glyph", outline_glyph(), 0, 0, 0},
        {"endchar with 4 operands", cs().n(0).n(0).n(65).n(194).op(14).b, 1, 65, 194},
        {"through a subroutine", cs().n(3).op(10).n(65).n(194).esc(6).b, 1, 65, 194},
        {"a callout ends the scan", cs().n(0).n(20).esc(16).n(0).n(0).n(65).n(194).op(14).b, 0, 0,
         0},
        {"return at glyph level", cs().op(11).b, qm_error_invalidfont, 0, 0},
    };
    for (const tcase &t : cases) {
        qm_char chars[2] = {0, 0};
        qm_glyph_data_t g;
        qm_glyph_data_from_string(&g, t.b.data(), uint(t.b.size()), nullptr);
        EXPECT_EQ(qm_type1_piece_codes(&font, &g, chars), t.want) << t.what;
        if (t.want == 1) {
            EXPECT_EQ(chars[0], t.base) << t.what;
            EXPECT_EQ(chars[1], t.accent) << t.what;
        }
    }
    // The scan has the same stack limit as the interpreter: 49 zeros are one too many.
    bytes deep(49, 139);
    qm_glyph_data_t g;
    qm_glyph_data_from_string(&g, deep.data(), uint(deep.size()), nullptr);
    qm_char chars[2];
    EXPECT_EQ(qm_type1_piece_codes(&font, &g, chars), qm_error_invalidfont);
}

TEST_F(Type1InterpTest, GlyphInfoRunsToTheSideBearing)
{
    // Glyph 1 uses sbw (escape 7), which gives both coordinates: side bearing 20, 30 and width
    // 600, 5. Glyph 2 is an accented character, glyph 3 calls an OtherSubr ahead of hsbw, and
    // glyph 4 is a bare endchar.
    font.glyphs[1] = cs().n(20).n(30).n(600).n(5).esc(7).n(0).n(0).op(21).op(14).b;
    font.glyphs[2] = cs().n(20).n(600).op(13).n(0).n(100).n(0).n(65).n(194).esc(6).b;
    font.glyphs[3] = cs().n(0).n(20).esc(16).n(20).n(600).op(13).op(14).b;
    font.glyphs[4] = cs().op(14).b;
    qm_glyph_info_t info{};
    ASSERT_EQ(
        qm_type1_glyph_info(&font, 1, nullptr, GLYPH_INFO_WIDTH0 | GLYPH_INFO_VVECTOR0, &info), 0);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH0 | GLYPH_INFO_VVECTOR0);
    EXPECT_EQ(info.width[0].x, 600);
    EXPECT_EQ(info.width[0].y, 5);
    EXPECT_EQ(info.v.x, 20);
    EXPECT_EQ(info.v.y, 30);
    // Writing mode 1 is asked through the second width.
    info = {};
    ASSERT_EQ(qm_type1_glyph_info(&font, 1, nullptr, GLYPH_INFO_WIDTH1, &info), 0);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH1);
    EXPECT_EQ(info.width[1].x, 600);
    // A charstring without hsbw: zeros.
    info = {};
    // Non-zero values beforehand prove that the zeros are really written.
    info.width[0] = {9, 9};
    ASSERT_EQ(qm_type1_glyph_info(&font, 4, nullptr, GLYPH_INFO_WIDTH0, &info), 0);
    EXPECT_EQ(info.width[0].x, 0);
    EXPECT_EQ(info.width[0].y, 0);
    // A PostScript OtherSubr before the side bearing.
    EXPECT_EQ(qm_type1_glyph_info(&font, 3, nullptr, GLYPH_INFO_WIDTH0, &info),
              qm_error_rangecheck);
    // Pieces of an accented character, into the caller's array.
    qm_glyph pieces[2] = {0, 0};
    info = {};
    info.pieces = pieces;
    ASSERT_EQ(
        qm_type1_glyph_info(&font, 2, nullptr, GLYPH_INFO_NUM_PIECES | GLYPH_INFO_PIECES, &info),
        0);
    EXPECT_EQ(info.num_pieces, 2);
    EXPECT_EQ(pieces[0], 65u);
    EXPECT_EQ(pieces[1], 194u);
    info = {};
    ASSERT_EQ(qm_type1_glyph_info(&font, 1, nullptr, GLYPH_INFO_NUM_PIECES, &info), 0);
    EXPECT_EQ(info.num_pieces, 0);
    EXPECT_EQ(qm_type1_glyph_info(&font, 77, nullptr, GLYPH_INFO_WIDTH0, &info),
              qm_error_undefined);
}

TEST_F(Type1InterpTest, FontParent)
{
    TableFont parent;
    EXPECT_EQ(qm_font_parent(&font), &font);
    font.data.parent = &parent;
    EXPECT_EQ(qm_font_parent(&font), &parent);
    // The parent pointer is still set, so this shows that the font type decides whether it is
    // looked at.
    font.FontType = 4;
    EXPECT_EQ(qm_font_parent(&font), &font) << "only FontType 1 and 2 have parents";
}

TEST_F(Type1InterpTest, RandomCharstringsEndCleanly)
{
    // Random bytes, plain and encrypted, with random subroutines: every run
    // ends with a result or an error, resumed at most a bounded number of times.
    std::uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int i = 0; i < 4; ++i) {
        bytes sub(size_t(next() % 20 + 1));
        // One byte in three is drawn below 32, the range of the operators. Evenly spread bytes
        // would mostly be numbers and seldom get past pushing operands.
        for (byte &b : sub)
            b = byte(next() % 3 == 0 ? next() % 32 : next() % 256);
        font.subrs[i] = sub;
    }
    for (int round = 0; round < 2000; ++round) {
        // Encryption alternates every round and the start argument changes every third, so six
        // rounds go through all combinations.
        font.data.lenIV = round % 2 == 0 ? -1 : 4;
        bytes b(size_t(next() % 60 + 1));
        for (byte &c : b)
            c = byte(next() % 3 == 0 ? next() % 32 : next() % 256);
        start(round % 3 == 0);
        int code = run(b);
        int steps = 0;
        // Both 1 and 2 ask to be resumed. The limit of 100 turns an endless series of them into a
        // failed check rather than a hang.
        while ((code == 1 || code == 2) && steps < 100) {
            ++steps;
            code = resume();
        }
        EXPECT_LT(steps, 100) << round;
        EXPECT_LE(code, 0) << round;
        qm_type1_release(&st);
        qm_char chars[2];
        qm_glyph_data_t g;
        qm_glyph_data_from_string(&g, b.data(), uint(b.size()), nullptr);
        // The same bytes go through the piece scan, where errors are accepted but nothing above 1
        // may come back.
        EXPECT_LE(qm_type1_piece_codes(&font, &g, chars), 1);
    }
}

}  // namespace
