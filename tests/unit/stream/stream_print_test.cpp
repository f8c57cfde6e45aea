// Formatted output on streams.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "stream/stream_print.h"

namespace {

// Prints numbers and strings through the stream formatter into a byte array and compares the text
// with what is expected. SetUp points the stream at the array, and text() takes as many bytes as
// the stream position says, so no terminating zero is needed. Tests that print again into the same
// array first seek back to 0.
class PrintTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof(buf));
    }
    std::string text() const
    {
        return std::string(reinterpret_cast<const char *>(buf), size_t(stell(&s)));
    }
    std::string g(double v)
    {
        spseek(&s, 0);
        pprintg1(&s, "%g", v);
        return text();
    }

    byte buf[1024];
    stream s;
};

struct GCase {
    double value;
    const char *text;
};
// Plain %g turns to an exponent for very large or small values: 1234567 would give 1.23457e+06.
// Here such values come out in fixed notation, large ones with .0 added and small ones with eight
// decimals, which leaves only zeros of 1e-10.
const GCase g_cases[] = {
    {0.5, "0.5"},
    {100, "100"},
    {123456.7, "123457"},
    {1234567, "1234567.0"},
    {0.00001, "0.00001000"},
    {1e-10, "0.00000000"},
    {-2e-5, "-0.00002000"},
    {1e20, "100000000000000000000.0"},
    {-1.25, "-1.25"},
    {0, "0"},
};

TEST_F(PrintTest, RealsUseAPointAndNoExponent)
{
    for (const GCase &c : g_cases)
        EXPECT_EQ(g(c.value), c.text) << c.value;
}

TEST_F(PrintTest, TheLargestDoubleFitsTheBuffer)
{
    std::string big = g(1.7976931348623157e308);
    // The value has 309 digits before the point, and .0 adds two: 311 bytes.
    EXPECT_EQ(big.size(), 309u + 2);
    EXPECT_EQ(big.substr(big.size() - 2), ".0");
}

// The process's locale changes only what the C library writes; the output
// stays the same.
TEST_F(PrintTest, RealsUseAPointUnderACommaLocale)
{
    // Copied, because a later setlocale call may overwrite the string that this one returns.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                           "de_DE",       "fr_FR",      "nl_NL.UTF-8", "it_IT.UTF-8",
                           "es_ES.UTF-8", "ru_RU.UTF-8"};
    const char *found = nullptr;
    for (const char *name : names) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            char point[8];
            qx_pprint_locale_point(point);
            if (std::strcmp(point, ",") == 0) {
                found = name;
                break;
            }
        }
    }
    if (found != nullptr) {
        char probe[16];
        std::snprintf(probe, sizeof(probe), "%g", 0.5);
        EXPECT_STREQ(probe, "0,5");  // the C library does use the comma here
        for (const GCase &c : g_cases)
            EXPECT_EQ(g(c.value), c.text) << found << ": " << c.value;
    }
    // Restored before the skip, which leaves the function at once; the next test expects the point
    // of the C locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (found == nullptr)
        GTEST_SKIP() << "no comma-decimal locale installed; see FixesTheLocalesDecimalPoint";
}

// Without a comma locale installed: the replacement step on the texts the C
// library writes under such locales, including a several-byte separator.
TEST(PrintLocale, FixesTheLocalesDecimalPoint)
{
    // The two-byte separator ends its own literal, since the digits 25 would otherwise be read as
    // part of the hex escape. Replacing it shortens the text from five bytes to four, so the tail
    // has to move up.
    struct Case {
        const char *in;
        const char *point;
        const char *out;
    } cases[] = {
        {"0,5", ",", "0.5"},
        {"-0,00002000", ",", "-0.00002000"},
        {"100000000000000000000,0", ",", "100000000000000000000.0"},
        {"123457", ",", "123457"},
        {"1\xD9\xAB"
         "25",
         "\xD9\xAB", "1.25"},
        {"2.5", ".", "2.5"},
    };
    for (const Case &c : cases) {
        char text[64];
        std::strcpy(text, c.in);
        qx_pprint_fix_decimal_point(text, c.point);
        EXPECT_STREQ(text, c.out) << c.in;
    }
    char point[8];
    qx_pprint_locale_point(point);  // the C locale of the test process
    EXPECT_STREQ(point, ".");
}

TEST_F(PrintTest, FormatsChainThroughTheirPlaceholders)
{
    const char *rest = pprintd2(&s, "a%d b%d c", 1, -2);
    EXPECT_EQ(text(), "a1 b-2 c");
    EXPECT_EQ(*rest, 0);

    spseek(&s, 0);
    // %% prints one percent sign and takes no argument. The call stops at the next placeholder and
    // returns it, so pprints1 can go on from there.
    rest = pprintd1(&s, "100%% of %d then %s", 7);
    EXPECT_EQ(text(), "100% of 7 then ");
    EXPECT_STREQ(rest, "%s");
    rest = pprints1(&s, rest, "x");
    EXPECT_EQ(text(), "100% of 7 then x");

    spseek(&s, 0);
    pprintld3(&s, "%ld %ld %ld\n", 9000000000L, -1L, 0L);
    EXPECT_EQ(text(), "9000000000 -1 0\n");

    spseek(&s, 0);
    pprintg6(&s, "[%g %g %g %g %g %g]", 1, 0, 0, 1, 0.5, -72.25);
    EXPECT_EQ(text(), "[1 0 0 1 0.5 -72.25]");

    spseek(&s, 0);
    pprints3(&s, "/%s /%s /%s", "A", "BB", "");
    EXPECT_EQ(text(), "/A /BB /");
}

TEST_F(PrintTest, AFormatWithoutAPlaceholderNeverReadsPastItsEnd)
{
    const char *rest = pprintd1(&s, "plain", 5);
    EXPECT_EQ(text(), "plain5");
    EXPECT_EQ(*rest, 0);
    spseek(&s, 0);
    rest = pprintld1(&s, "x%", 5);
    EXPECT_EQ(text(), "x5");
    EXPECT_EQ(*rest, 0);
}

TEST_F(PrintTest, PutsAndWriteReportShortWrites)
{
    byte small[4];
    stream t;
    s_init(&t, nullptr);
    swrite_string(&t, small, sizeof(small));
    EXPECT_EQ(stream_write(&t, "ab", 2), 2);
    EXPECT_EQ(stream_puts(&t, "cd"), 0);
    // ab and cd fill the four bytes exactly; a fifth has no room, so the result is -1 and the four
    // stay as they were.
    EXPECT_EQ(stream_puts(&t, "e"), -1);
    EXPECT_EQ(std::memcmp(small, "abcd", 4), 0);
}

TEST_F(PrintTest, OutputLongerThanTheBufferGoesThroughThePump)
{
    stream counter;
    s_init(&counter, nullptr);
    swrite_position_only(&counter);  // a 50-byte buffer
    for (int i = 0; i < 100; ++i)
        pprintg1(&counter, "%g ", 1e20);
    // 1e20 prints as 21 digits plus .0, and the space makes 24 bytes a round, 2400 in all.
    EXPECT_EQ(stell(&counter), 100 * 24);
}

}  // namespace
