// The Type 2 charstring interpreter on hand-written charstrings: the width
// step, stems and hint masks, the path operators against their long forms,
// flex, subroutines, the arithmetic and storage escapes, accented characters
// and encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "charstring_fixture.h"
#include "font/type2_interp.h"

namespace {

using namespace cs_fixture;

// The two widths differ so that the result tells them apart: a glyph without a width operand gives
// 500, one with the operand w gives 300 + w.
constexpr int kDefaultWidth = 500, kNominalWidth = 300;

// Runs charstrings through qm_type2_interpret in two steps. run() comes back with 1 at the
// operator that settles the width, when the metrics can be read, and resume() then draws the rest
// and returns 0 or the error. A started glyph is released before the same test starts another.
class Type2InterpTest : public CharstringTest {
  protected:
    Type2InterpTest() : CharstringTest(qm_type2_interpret)
    {
        font.FontType = 2;
        font.data.defaultWidthX = kDefaultWidth * 256;
        font.data.nominalWidthX = kNominalWidth * 256;
        font.data.subroutineNumberBias = 107;
        font.data.gsubrNumberBias = 107;
    }
    double width()
    {
        double sbw[4];
        type1_cis_get_metrics(&st, sbw);
        return sbw[2];
    }
    // The outline that a charstring draws (run to its end), or the error.
    std::string outline(const bytes &b)
    {
        out.reset(new recording_path(memory.mem()));
        start();
        const int code = run_all(b);
        qm_type1_release(&st);
        return code == 0 ? out->text() : "error " + std::to_string(code);
    }
    // Runs a charstring that stops on operator 0 before any width operator:
    // the error, with the transient array left to look at.
    int run_to_stop(const bytes &b)
    {
        start();
        bytes all = b;
        // Operator 0 is invalid, so run() ends here with qm_error_invalidfont. As no operator
        // before it settles the width, there is no stop with 1 on the way.
        all.push_back(0);
        const int code = run(all);
        qm_type1_release(&st);
        return code;
    }
};

// A square contour, starting with the given move bytes.
bytes square(const cs &move)
{
    cs c = move;
    c.n(100).op(6).n(100).op(7).n(-100).op(6).op(14);
    return c.b;
}

// The operand count at the first stem, move, mask or endchar operator decides. Stems need an even
// number, hmoveto and vmoveto one, rmoveto two and a plain endchar none; one operand beyond that
// is the width, taken from the bottom of the stack.
TEST_F(Type2InterpTest, WidthStepTakesTheWidthOperandWhenTheCountSaysSo)
{
    struct tcase {
        const char *what;
        bytes b;
        double width;
    };
    // In "hstem with 3" the odd count makes 10 the width, 300 + 10 = 310, and leaves 20 30 as the
    // stem. With 20 30 alone the default of 500 stands.
    const std::vector<tcase> cases = {
        {"hstem with 3", cs().n(10).n(20).n(30).op(1).op(14).b, kNominalWidth + 10},
        {"hstem with 2", cs().n(20).n(30).op(1).op(14).b, kDefaultWidth},
        {"hstemhm with 3", cs().n(-7).n(20).n(30).op(18).op(14).b, kNominalWidth - 7},
        {"vstem with 3", cs().n(10).n(20).n(30).op(3).op(14).b, kNominalWidth + 10},
        {"vstemhm with 2", cs().n(20).n(30).op(23).op(14).b, kDefaultWidth},
        {"hmoveto with 1", square(cs().n(50).op(22)), kDefaultWidth},
        {"hmoveto with 2", square(cs().n(100).n(50).op(22)), kNominalWidth + 100},
        {"vmoveto with 2", square(cs().n(40).n(50).op(4)), kNominalWidth + 40},
        {"rmoveto with 2", square(cs().n(5).n(5).op(21)), kDefaultWidth},
        {"rmoveto with 3", square(cs().n(1).n(5).n(5).op(21)), kNominalWidth + 1},
        {"endchar alone", cs().op(14).b, kDefaultWidth},
        {"endchar with 1", cs().n(8).op(14).b, kNominalWidth + 8},
        {"hintmask with 1 (a width, no stem)", cs().n(9).op(19).op(14).b, kNominalWidth + 9},
        {"cntrmask with 3", cs().n(9).n(0).n(10).op(20).op(0xc0).op(14).b, kNominalWidth + 9},
        {"a large width (shortint)", cs().si(2000).n(20).n(30).op(1).op(14).b,
         kNominalWidth + 2000},
    };
    for (const tcase &t : cases) {
        start();
        ASSERT_EQ(run(t.b), 1) << t.what;
        EXPECT_EQ(width(), t.width) << t.what;
        EXPECT_EQ(resume(), 0) << t.what;
        qm_type1_release(&st);
    }
}

// A stem's operands are its distance from the end of the previous stem and its thickness. Once the
// width 10 is gone, 20 30 spans 20 to 50, and 5 10 starts at 50 + 5 = 55 and ends at 65.
TEST_F(Type2InterpTest, StemsArePairsRelativeToThePreviousStem)
{
    start(false);
    // A width, then stems (20, 30) and (55, 10); operator 0 stops the glyph
    // with the hinter's stems in place.
    const bytes b = cs().n(10).n(20).n(30).n(5).n(10).op(1).op(0).b;
    ASSERT_EQ(run(b), 1);
    EXPECT_EQ(width(), kNominalWidth + 10);
    EXPECT_EQ(resume(), qm_error_invalidfont);
    ASSERT_EQ(st.h.hint_count, 2);
    EXPECT_EQ(st.h.hint[0].g0, 20 * 256);
    EXPECT_EQ(st.h.hint[0].g1, 50 * 256);
    EXPECT_EQ(st.h.hint[1].g0, 55 * 256);
    EXPECT_EQ(st.h.hint[1].g1, 65 * 256);
    EXPECT_EQ(st.num_hints, 2);
}

// The charstring asks for 300 + 100 = 400, but the width set between start() and run() stays.
// run() still stops with 1, so the caller goes through the same two steps.
TEST_F(Type2InterpTest, PresetMetricsWinOverTheCharstringsWidth)
{
    start();
    const qm_point sb = {10, 0}, w = {700, 0};
    qm_type1_set_lsb(&st, &sb);
    qm_type1_set_width(&st, &w);
    const bytes glyph = square(cs().n(100).n(50).op(22));
    ASSERT_EQ(run(glyph), 1);
    EXPECT_EQ(width(), 700);
    EXPECT_EQ(st.origin_offset.x, 10 * 256);
    EXPECT_EQ(resume(), 0);
}

TEST_F(Type2InterpTest, PathOperatorsDrawAsTheirLongForms)
{
    struct tcase {
        const char *what;
        cs a, b;
    };
    // Some forms are told apart by their count: 5 10 20 30 40 vvcurveto has one more than a
    // multiple of four, so 5 is the first dx. In the case with too few operands the leftovers must
    // be dropped too: 1 2 3 kept on the stack would join the later 1 and give rlineto two pairs to
    // draw.
    const std::vector<tcase> cases = {
        {"hmoveto", cs().n(50).op(22), cs().n(50).n(0).op(21)},
        {"vmoveto", cs().n(50).op(4), cs().n(0).n(50).op(21)},
        {"rmoveto with stems first", cs().n(1).n(2).n(3).n(4).op(21), cs().n(3).n(4).op(21)},
        {"rlineto pairs", cs().n(1).n(2).n(3).n(4).op(5), cs().n(1).n(2).op(5).n(3).n(4).op(5)},
        {"hlineto alternates", cs().n(10).n(20).n(30).op(6),
         cs().n(10).n(0).op(5).n(0).n(20).op(5).n(30).n(0).op(5)},
        {"vlineto alternates", cs().n(10).n(20).n(30).op(7),
         cs().n(0).n(10).op(5).n(20).n(0).op(5).n(0).n(30).op(5)},
        {"rrcurveto groups",
         cs().n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).n(10).n(11).n(12).op(8),
         cs().n(1).n(2).n(3).n(4).n(5).n(6).op(8).n(7).n(8).n(9).n(10).n(11).n(12).op(8)},
        {"rcurveline", cs().n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).op(24),
         cs().n(1).n(2).n(3).n(4).n(5).n(6).op(8).n(7).n(8).op(5)},
        {"rlinecurve", cs().n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).n(10).op(25),
         cs().n(1).n(2).op(5).n(3).n(4).op(5).n(5).n(6).n(7).n(8).n(9).n(10).op(8)},
        {"vvcurveto with dx1", cs().n(5).n(10).n(20).n(30).n(40).op(26),
         cs().n(5).n(10).n(20).n(30).n(0).n(40).op(8)},
        {"vvcurveto twice", cs().n(10).n(20).n(30).n(40).n(1).n(2).n(3).n(4).op(26),
         cs().n(0).n(10).n(20).n(30).n(0).n(40).op(8).n(0).n(1).n(2).n(3).n(0).n(4).op(8)},
        {"hhcurveto with dy1", cs().n(5).n(10).n(20).n(30).n(40).op(27),
         cs().n(10).n(5).n(20).n(30).n(40).n(0).op(8)},
        {"vhcurveto 8", cs().n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).op(30),
         cs().n(0).n(1).n(2).n(3).n(4).n(0).op(8).n(5).n(0).n(6).n(7).n(0).n(8).op(8)},
        {"vhcurveto 5", cs().n(1).n(2).n(3).n(4).n(9).op(30),
         cs().n(0).n(1).n(2).n(3).n(4).n(9).op(8)},
        {"hvcurveto 9", cs().n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).op(31),
         cs().n(1).n(0).n(2).n(3).n(0).n(4).op(8).n(0).n(5).n(6).n(7).n(8).n(9).op(8)},
        {"too few operands draw nothing", cs().n(1).n(2).n(3).op(8).n(1).op(5), cs()},
        {"the fixed number 255 is 16.16", cs().fx(10.5).n(0).op(5),
         cs().n(21).n(2).esc(12).n(0).op(5)},
    };
    for (const tcase &t : cases) {
        // The leading move settles the width before the case begins, so extra operands in the
        // case, as in 1 2 3 4 rmoveto, are not taken for a width.
        cs a = cs().n(0).n(0).op(21), b = a;
        a.b.insert(a.b.end(), t.a.b.begin(), t.a.b.end());
        b.b.insert(b.b.end(), t.b.b.begin(), t.b.b.end());
        // The last line starts where the case stopped, so a wrong current point shows up, and the
        // cases that consist of a move get something visible.
        a.n(10).op(6).op(14);
        b.n(10).op(6).op(14);
        const std::string want = outline(b.b);
        EXPECT_EQ(outline(a.b), want) << t.what;
        // Two equal errors would also compare as equal, so the expected text must be a real
        // outline.
        EXPECT_EQ(want.find("error"), std::string::npos) << t.what;
    }
}

// The flex depth is in hundredths of a pixel. A bulge of 20 exceeds the half pixel that fd 50
// allows and gives two curves; one of 0.25 stays within it and gives a line of 6 * 10 = 60. hflex
// has no depth operand and uses the same half pixel.
TEST_F(Type2InterpTest, FlexIsALineWhenShallowerThanItsDepth)
{
    // Each flex against two curves (deep) or one line (within fd).
    const cs two_curves =
        cs().n(10).n(0).n(10).n(20).n(10).n(0).op(8).n(10).n(0).n(10).n(-20).n(10).n(0).op(8);
    struct tcase {
        const char *what;
        cs flex, same;
    };
    // flex1 has a single operand for its last point and picks the axis from the larger sum of the
    // first five steps. In "ends level" the sums are 50 across and 20 - 20 = 0 up, so the last 10
    // goes across; in "vertical" they are 0 and 50, so it goes up.
    const std::vector<tcase> cases = {
        {"hflex deep", cs().n(10).n(10).n(20).n(10).n(10).n(10).n(10).esc(34), two_curves},
        {"hflex within half a pixel", cs().n(10).n(10).fx(0.25).n(10).n(10).n(10).n(10).esc(34),
         cs().n(60).n(0).op(5)},
        {"flex deep (fd 50)",
         cs().n(10).n(0).n(10).n(20).n(10).n(0).n(10).n(0).n(10).n(-20).n(10).n(0).n(50).esc(35),
         two_curves},
        {"flex within fd 50",
         cs().n(10).n(0).n(10).fx(0.25).n(10).n(0).n(10).n(0).n(10).fx(-0.25).n(10).n(0).n(50).esc(
             35),
         cs().n(60).n(0).op(5)},
        {"hflex1 deep", cs().n(10).n(0).n(10).n(20).n(10).n(10).n(10).n(-20).n(10).esc(36),
         two_curves},
        {"flex1 ends level",
         cs().n(10).n(0).n(10).n(20).n(10).n(0).n(10).n(0).n(10).n(-20).n(10).esc(37), two_curves},
        {"flex1 vertical",
         cs().n(0).n(10).n(20).n(10).n(0).n(10).n(0).n(10).n(-20).n(10).n(10).esc(37),
         cs().n(0).n(10).n(20).n(10).n(0).n(10).op(8).n(0).n(10).n(-20).n(10).n(0).n(10).op(8)},
    };
    for (const tcase &t : cases) {
        cs a = cs().n(0).n(0).op(21), b = a;
        a.b.insert(a.b.end(), t.flex.b.begin(), t.flex.b.end());
        b.b.insert(b.b.end(), t.same.b.begin(), t.same.b.end());
        a.op(14);
        b.op(14);
        const std::string want = outline(b.b);
        EXPECT_EQ(outline(a.b), want) << t.what;
        EXPECT_EQ(want.find("error"), std::string::npos) << t.what;
    }
}

TEST_F(Type2InterpTest, HintmaskReadsOneByteForEachEightStems)
{
    // After the mask, 0x00 would be operator 0: a mask one byte short fails.
    struct tcase {
        const char *what;
        // The mask_stems pairs stay on the stack for hintmask, which counts them as stems before
        // it sizes its mask: 4 + 5 = 9 stems, rounded up to two bytes.
        int hstems, mask_stems;
        int code;
    };
    const std::vector<tcase> cases = {
        {"8 stems: one byte", 8, 0, qm_error_invalidfont},
        {"9 stems: two bytes", 9, 0, 0},
        {"4 stems and 5 in the mask's operands: two bytes", 4, 5, 0},
    };
    for (const tcase &t : cases) {
        cs c;
        for (int i = 0; i < t.hstems; ++i)
            c.n(i == 0 ? 0 : 5).n(10);
        c.op(18);
        for (int i = 0; i < t.mask_stems; ++i)
            c.n(i == 0 ? 0 : 5).n(10);
        c.op(19).op(0xff).op(0x00);
        const bytes glyph = square(c.n(0).n(0).op(21));
        const std::string got = outline(glyph);
        if (t.code == 0)
            EXPECT_EQ(got.find("error"), std::string::npos) << t.what << ": " << got;
        else
            EXPECT_EQ(got, "error " + std::to_string(t.code)) << t.what;
    }
}

TEST_F(Type2InterpTest, MasksAfterMoreThan192StemsAreInvalidfont)
{
    for (int stems : {192, 193}) {
        cs c;
        for (int left = stems; left > 0;) {
            // The stack holds 48 operands, so one operator can carry 24 stems. 192 stems take
            // eight rounds, and 193 a ninth with a single stem.
            const int now = std::min(left, 24);
            for (int i = 0; i < now; ++i)
                c.n(1).n(1);
            c.op(23);
            left -= now;
        }
        for (int op : {19, 20}) {
            cs g = c;
            g.op(op);
            for (int i = 0; i < 24; ++i)
                g.op(0xff);
            const std::string got = outline(square(g.n(0).n(0).op(21)));
            if (stems == 192)
                EXPECT_EQ(got.find("error"), std::string::npos) << op << ": " << got;
            else
                EXPECT_EQ(got, "error " + std::to_string(qm_error_invalidfont)) << op;
        }
    }
}

TEST_F(Type2InterpTest, SubroutinesLocalGlobalAndMissing)
{
    // Local and global subroutines share one map here, so the global bias is moved to 1107. The
    // operand -107 then means 0 for callsubr and -107 + 1107 = 1000 for callgsubr, and mixing up
    // the two biases would change the outline.
    font.subrs[0] = cs().n(10).n(20).op(5).op(11).b;
    font.data.gsubrNumberBias = 1107;
    font.subrs[1000] = cs().n(30).n(40).op(5).op(11).b;
    const std::string want =
        outline(square(cs().n(0).n(0).op(21).n(10).n(20).op(5).n(30).n(40).op(5)));
    EXPECT_EQ(outline(square(cs().n(0).n(0).op(21).n(-107).op(10).n(-107).op(29))), want);
    // A missing subroutine is passed over; its index stays as an operand.
    font.subr_calls.clear();
    // -50 + 107 = 57 has no subroutine. The operand -50 remains and becomes the dx of the rlineto
    // that follows, (-50, 20).
    EXPECT_EQ(outline(square(cs().n(0).n(0).op(21).n(-50).op(10).n(20).op(5))),
              outline(square(cs().n(0).n(0).op(21).n(-50).n(20).op(5))));
    EXPECT_EQ(font.subr_calls, std::vector<int>({57}));
}

TEST_F(Type2InterpTest, CallStackHoldsTenSubroutineLevels)
{
    // With depth 10, subroutines 0 to 9 each call the next and 10 returns, which makes eleven
    // nested levels, one above the limit; depth 11 makes twelve. The last part of the test ends
    // the chain at subroutine 9 and so nests exactly ten.
    for (int depth : {10, 11}) {
        font.subrs.clear();
        for (int i = 0; i < depth; ++i)
            font.subrs[i] = cs().n(i + 1 - 107).op(10).op(11).b;
        font.subrs[depth] = {11};
        EXPECT_EQ(outline(cs().n(-107).op(10).op(14).b),
                  "error " + std::to_string(qm_error_invalidfont))
            << depth;
    }
    font.subrs.clear();
    for (int i = 0; i < 9; ++i)
        font.subrs[i] = cs().n(i + 1 - 107).op(10).op(11).b;
    font.subrs[9] = {11};
    EXPECT_EQ(outline(cs().n(-107).op(10).op(14).b).find("error"), std::string::npos)
        << "ten nested subroutines";
}

TEST_F(Type2InterpTest, ArithmeticEscapes)
{
    struct tcase {
        const char *what;
        cs expr;
        fixed want;
    };
    // ifelse takes s1 s2 v1 v2 and keeps s1 when v1 <= v2: 10 20 2 2 gives 10, and 10 20 3 2 gives
    // 20. The saturating case multiplies because a shortint ends at 32767; 32000 * 256 = 8192000
    // still fits in a fixed, but the sum of two such values does not.
    const std::vector<tcase> cases = {
        {"add", cs().n(3).n(4).esc(10), 7 * 256},
        {"sub", cs().n(3).n(4).esc(11), -256},
        {"div", cs().n(1).n(4).esc(12), 64},
        {"div by zero", cs().n(1).n(0).esc(12), 0},
        {"abs", cs().n(-5).esc(9), 5 * 256},
        {"neg", cs().n(5).esc(14), -5 * 256},
        {"mul", cs().fx(1.5).n(2).esc(24), 3 * 256},
        {"sqrt", cs().n(16).esc(26), 4 * 256},
        {"sqrt of a negative", cs().n(-16).esc(26), -16 * 256},
        {"and 1 0", cs().n(1).n(0).esc(3), 0},
        {"and 1 2", cs().n(1).n(2).esc(3), 256},
        {"or 0 0", cs().n(0).n(0).esc(4), 0},
        {"or 0 3", cs().n(0).n(3).esc(4), 256},
        {"not 0", cs().n(0).esc(5), 256},
        {"not 7", cs().n(7).esc(5), 0},
        {"eq", cs().n(2).n(2).esc(15), 256},
        {"not eq", cs().n(2).n(3).esc(15), 0},
        {"ifelse p <= q", cs().n(10).n(20).n(2).n(2).esc(22), 10 * 256},
        {"ifelse p > q", cs().n(10).n(20).n(3).n(2).esc(22), 20 * 256},
        {"dup", cs().n(5).esc(27).esc(10), 10 * 256},
        {"exch", cs().n(1).n(2).esc(28).esc(11), 256},
        {"index 1", cs().n(7).n(8).n(9).n(1).esc(29), 8 * 256},
        {"index -1 counts as 0", cs().n(7).n(8).n(9).n(-1).esc(29), 9 * 256},
        {"drop", cs().n(7).n(8).esc(18), 7 * 256},
        {"get after put", cs().n(42).n(31).esc(20).n(31).esc(21), 42 * 256},
        {"dotsection leaves the stack", cs().n(6).esc(0), 6 * 256},
        {"an unknown escape leaves the stack", cs().n(6).esc(99), 6 * 256},
        {"add saturates", cs().si(32000).n(256).esc(24).si(32000).n(256).esc(24).esc(10),
         max_fixed},
    };
    for (const tcase &t : cases) {
        cs c = t.expr;
        c.n(0).esc(20);
        // No case expects -1, so a value left over from the previous case cannot pass as this
        // one's result.
        st.transient_array[0] = -1;
        // A failing expression would end with the same code as the operator 0 behind it, so the
        // stored value is what proves that the expression ran.
        EXPECT_EQ(run_to_stop(c.b), qm_error_invalidfont) << t.what;
        EXPECT_EQ(st.transient_array[0], t.want) << t.what;
    }
}

// The operands are the values, their number and then j. A positive j carries the top value to the
// bottom j times, modulo the number of values: with three of them 4 acts as 1, and -4 as -1.
TEST_F(Type2InterpTest, RollMovesTheTopToTheBottom)
{
    struct tcase {
        int j;
        std::vector<fixed> want;
    };  // a b c after the roll, bottom first
    const std::vector<tcase> cases = {
        {1, {3, 1, 2}}, {-1, {2, 3, 1}}, {3, {1, 2, 3}},
        {4, {3, 1, 2}}, {-4, {2, 3, 1}}, {0, {1, 2, 3}},
    };
    for (const tcase &t : cases) {
        cs c;
        // Each put takes the top of the stack, so the top value lands in transient[0] and the
        // bottom one in transient[2]. The result is therefore read backwards.
        c.n(1).n(2).n(3).n(3).n(t.j).esc(30).n(0).esc(20).n(1).esc(20).n(2).esc(20);
        EXPECT_EQ(run_to_stop(c.b), qm_error_invalidfont) << t.j;
        const std::vector<fixed> got = {st.transient_array[2] / 256, st.transient_array[1] / 256,
                                        st.transient_array[0] / 256};
        EXPECT_EQ(got, t.want) << t.j;
    }
}

TEST_F(Type2InterpTest, StoreAndLoadUseTheWeightVector)
{
    font.data.WeightVector.count = 2;
    font.data.WeightVector.values[0] = 0.25f;
    font.data.WeightVector.values[1] = 0.75f;
    // transient[5..6] = WeightVector[0..1]; then WeightVector[1] = transient[3].
    cs c;
    // load takes the item, the transient index and the count, here 0 5 2; store takes the item,
    // the registry index, the transient index and the count, here 0 1 3 1. The weights 0.25 and
    // 0.75 arrive as 64 and 192 in units of 1/256.
    c.n(0).n(5).n(2).esc(13).fx(0.5).n(3).esc(20).n(0).n(1).n(3).n(1).esc(8);
    EXPECT_EQ(run_to_stop(c.b), qm_error_invalidfont);
    EXPECT_EQ(st.transient_array[5], 64);
    EXPECT_EQ(st.transient_array[6], 192);
    EXPECT_EQ(font.data.WeightVector.values[1], 0.5f);
    EXPECT_EQ(font.data.WeightVector.values[0], 0.25f);
}

TEST_F(Type2InterpTest, RandomIsDeterministicAndWithinZeroToOne)
{
    font.data.initialRandomSeed = 12345;
    std::vector<fixed> first;
    for (int pass = 0; pass < 2; ++pass) {
        cs c;
        for (int i = 0; i < 8; ++i)
            c.esc(23).n(i).esc(20);
        EXPECT_EQ(run_to_stop(c.b), qm_error_invalidfont);
        std::vector<fixed> got(st.transient_array, st.transient_array + 8);
        for (fixed v : got) {
            EXPECT_GT(v, 0);
            EXPECT_LE(v, 256);
        }
        if (pass == 0)
            first = got;
        else
            EXPECT_EQ(got, first);
    }
    EXPECT_GT(std::set<fixed>(first.begin(), first.end()).size(), 1u) << "not one value repeated";
}

TEST_F(Type2InterpTest, BadProgramsAreInvalidfont)
{
    // 48 ones fill the operand stack to its limit, so the next push, be it a number, dup or
    // random, must fail.
    cs full;
    for (int i = 0; i < 48; ++i)
        full.n(1);
    struct tcase {
        const char *what;
        bytes b;
    };
    // Several cases sit just past a limit. The transient array ends at index 31, so 31 with a
    // count of 2 runs over it, and the registry item has 16 values, so 15 with a count of 2 does
    // too. In 1 2 3 1 roll, three values are asked for when two are left.
    const std::vector<tcase> cases = {
        {"put at 32", cs().n(1).n(32).esc(20).b},
        {"put at -1", cs().n(1).n(-1).esc(20).b},
        {"get at 32", cs().n(32).esc(21).b},
        {"load on registry item 1", cs().n(1).n(0).n(1).esc(13).b},
        {"load past the transient array", cs().n(0).n(31).n(2).esc(13).b},
        {"load more than the registry holds", cs().n(0).n(0).n(17).esc(13).b},
        {"store on registry item 1", cs().n(1).n(0).n(0).n(1).esc(8).b},
        {"store past the registry", cs().n(0).n(15).n(0).n(2).esc(8).b},
        {"store a negative count", cs().n(0).n(0).n(0).n(-1).esc(8).b},
        {"roll of more values than present", cs().n(1).n(2).n(3).n(1).esc(30).b},
        {"roll of a negative count", cs().n(1).n(-1).n(1).esc(30).b},
        {"index deeper than the stack", cs().n(1).n(1).esc(29).b},
        {"add with one", cs().n(1).esc(10).b},
        {"ifelse with three", cs().n(1).n(2).n(3).esc(22).b},
        {"49 operands", cs(full).n(1).b},
        {"dup on a full stack", cs(full).esc(27).b},
        {"random on a full stack", cs(full).esc(23).b},
        {"shortint cut short", cs().op(28).op(1).b},
        {"16.16 number cut short", cs().op(255).op(1).op(2).b},
        {"escape cut short", cs().op(12).b},
        {"return from the glyph", cs().op(11).b},
        {"operator 2", cs().op(2).b},
        {"operator 9", cs().op(9).b},
        {"operator 13", cs().op(13).b},
        {"operator 17", cs().op(17).b},
        {"no endchar", cs().n(1).b},
    };
    for (const tcase &t : cases) {
        EXPECT_EQ(outline(t.b), "error " + std::to_string(qm_error_invalidfont)) << t.what;
    }
    start();
    EXPECT_EQ(run(bytes{}), qm_error_invalidfont) << "empty charstring";
    qm_type1_release(&st);
    start();
    EXPECT_EQ(resume(), qm_error_invalidfont) << "no glyph data to resume";
}

TEST_F(Type2InterpTest, EncryptedAndPlainCharstringsGiveTheSameOutline)
{
    cs c;
    // This start depends on bytes being read in step: five operands for hstemhm, the first of them
    // the width, then a vertical stem implied by hintmask, and a mask byte whose top three bits
    // stand for the three stems.
    c.n(40).n(0).n(10).n(20).n(10).op(18).n(0).n(10).op(19).op(0xe0).n(0).n(0).op(21);
    const bytes plain = square(c);
    const std::string want = outline(plain);
    EXPECT_EQ(want.find("error"), std::string::npos) << want;
    font.data.lenIV = 4;
    out.reset(new recording_path(memory.mem()));
    start();
    const bytes encrypted = encrypt4(plain);
    ASSERT_EQ(run(encrypted), 1);
    // The decryption of a byte depends on the bytes before it. As the first operator is read again
    // after the stop, the cipher state must go back together with the read position.
    EXPECT_EQ(width(), kNominalWidth + 40) << "the width step rewinds the decryption";
    EXPECT_EQ(resume(), 0);
    EXPECT_EQ(out->text(), want);
}

// The font holds the two pieces of an accented character. Their widths, 377 and 388, differ from
// the composed glyph's, so a width that leaks out of a piece is noticed.
class Type2SeacTest : public Type2InterpTest {
  protected:
    Type2SeacTest()
    {
        // The base (A) and the accent (acute), each with its own width.
        font.glyphs[65] =
            cs().n(77).n(0).n(0).op(21).n(100).op(6).n(100).op(7).n(-100).op(6).op(14).b;
        font.glyphs[194] =
            cs().n(88).n(0).n(600).op(21).n(50).op(6).n(50).op(7).n(-50).op(6).op(14).b;
    }
};

// The four operands of this endchar are the accent's x and y offset and the codes of the base and
// the accent. A fifth one below them is the width, 300 + 900 = 1200.
TEST_F(Type2SeacTest, EndcharWithFourOperandsBuildsTheAccentedCharacter)
{
    struct tcase {
        const char *what;
        bytes b;
        double width;
        cs move;
    };
    const std::vector<tcase> cases = {
        {"four operands", cs().n(100).n(0).n(65).n(194).op(14).b, kDefaultWidth,
         cs().n(0).n(0).op(21)},
        {"five: the first is the width", cs().n(900).n(100).n(0).n(65).n(194).op(14).b,
         kNominalWidth + 900, cs().n(900).n(0).n(0).op(21)},
    };
    for (const tcase &t : cases) {
        // The base, then the accent moved by (100, 0): as one outline.
        cs one = t.move;
        // The base stops at (0, 100). The accent's own start (0, 600) plus its offset (100, 0) is
        // (100, 600), so the joined outline moves by (100, 500): the accent is placed from the
        // origin, not from where the base stopped.
        one.n(100)
            .op(6)
            .n(100)
            .op(7)
            .n(-100)
            .op(6)
            .n(100)
            .n(500)
            .op(21)
            .n(50)
            .op(6)
            .n(50)
            .op(7)
            .n(-50)
            .op(6)
            .op(14);
        const std::string want = outline(one.b);
        out.reset(new recording_path(memory.mem()));
        start();
        ASSERT_EQ(run(t.b), 1) << t.what;
        EXPECT_EQ(width(), t.width) << t.what;
        EXPECT_EQ(resume(), 0) << t.what;
        EXPECT_EQ(width(), t.width) << t.what << ": the pieces' widths are not the glyph's";
        EXPECT_EQ(out->text(), want) << t.what;
        qm_type1_release(&st);
    }
}

// A piece's width is not used, but it must still leave the stack. If 77 stayed as a stem operand,
// the stem would start at 77; with it gone, the stem runs from 10 to 10 + 20 = 30.
TEST_F(Type2SeacTest, ThePiecesLeadingWidthIsNotAStem)
{
    // The base declares the stem (10, 20) after its own width 77; operator 0
    // then stops the glyph with the hinter's stems in place.
    font.glyphs[65] = cs().n(77).n(10).n(20).op(1).op(0).b;
    const bytes glyph = cs().n(100).n(0).n(65).n(194).op(14).b;
    start(false);
    ASSERT_EQ(run(glyph), 1);
    EXPECT_EQ(resume(), qm_error_invalidfont);
    ASSERT_EQ(st.h.hint_count, 1);
    EXPECT_EQ(st.h.hint[0].g0, 10 * 256);
    EXPECT_EQ(st.h.hint[0].g1, 30 * 256);
}

TEST_F(Type2SeacTest, MissingPiecesAndNestedAccents)
{
    // A missing accent: a message, and the base alone.
    font.glyphs.erase(194);
    testing::internal::CaptureStderr();
    const std::string base_only = outline(cs().n(100).n(0).n(65).n(194).op(14).b);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The font 'T' misses the glyph 'acute' . Continue skipping the glyph.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(base_only,
              outline(cs().n(0).n(0).op(21).n(100).op(6).n(100).op(7).n(-100).op(6).op(14).b));
    // A missing base: its error and its code.
    start();
    const bytes missing_base = cs().n(100).n(0).n(66).n(194).op(14).b;
    // The width step passes before the base is looked up, so the error comes from resume(), and
    // index then holds 66, the code without a glyph.
    ASSERT_EQ(run(missing_base), 1);
    EXPECT_EQ(resume(), qm_error_undefined);
    EXPECT_EQ(index, 66);
    qm_type1_release(&st);
    // A piece that is itself an accented character.
    font.glyphs[194] = cs().n(100).n(0).n(65).n(194).op(14).b;
    // Glyph 194 now names itself as its accent. Refusing the nested form also ends what would
    // otherwise be endless recursion.
    EXPECT_EQ(outline(cs().n(100).n(0).n(65).n(194).op(14).b),
              "error " + std::to_string(qm_error_invalidfont));
}

// The number of subroutines fixes the bias: 107 below 1240, 1131 below 33900 and 32768 from there
// on. The cases take the last count of one range and the first of the next.
TEST(Type2SubrBias, ByCount)
{
    struct tcase {
        int count, bias;
    };
    const tcase cases[] = {{0, 107},      {1239, 107},    {1240, 1131},
                           {33899, 1131}, {33900, 32768}, {65535, 32768}};
    for (const tcase &t : cases)
        EXPECT_EQ(subr_bias(t.count), t.bias) << t.count;
}

}  // namespace
