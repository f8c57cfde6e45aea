// Platform basics: the getenv protocol, the clocks and printer files.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/platform.h"

TEST(QpGetenv, SizeProtocol)
{
    setenv("QM_TEST_FIVE", "abcde", 1);
    char buf[16];
    memset(buf, 'z', sizeof buf);
    int size = 0;
    // The size includes the NUL, so the five letters need 6. A first call with size 0 therefore
    // tells how much room to provide.
    EXPECT_EQ(qp_getenv("QM_TEST_FIVE", buf, &size), -1);  // ask for the length
    EXPECT_EQ(size, 6);
    // One short: the letters would fit, but not their NUL.
    size = 5;
    EXPECT_EQ(qp_getenv("QM_TEST_FIVE", buf, &size), -1);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(buf[0], 'z');  // left alone when it does not fit
    size = 6;
    EXPECT_EQ(qp_getenv("QM_TEST_FIVE", buf, &size), 0);
    EXPECT_EQ(size, 6);
    EXPECT_STREQ(buf, "abcde");
    unsetenv("QM_TEST_FIVE");
}

TEST(QpGetenv, UnsetVariableEmptiesBuffer)
{
    unsetenv("QM_TEST_UNSET");
    char buf[4] = "xyz";
    int size = 4;
    EXPECT_EQ(qp_getenv("QM_TEST_UNSET", buf, &size), 1);
    // An unset variable is answered like an empty string, whose NUL alone makes the size 1.
    EXPECT_EQ(size, 1);
    EXPECT_EQ(buf[0], 0);
    size = 0;  // a zero size must not touch the buffer
    buf[0] = 'q';
    EXPECT_EQ(qp_getenv("QM_TEST_UNSET", buf, &size), 1);
    EXPECT_EQ(buf[0], 'q');
    EXPECT_EQ(size, 1);
}

TEST(QpClocks, UsertimeTicks)
{
    long t[2];
    // A tick is a hundredth of a second: 1234 ticks are 12 whole seconds, and the remaining 34
    // become 340000000 nanoseconds.
    qp_ticks_to_time(1234, t);
    EXPECT_EQ(t[0], 12);
    EXPECT_EQ(t[1], 340000000L);
    qp_get_usertime(t);
    EXPECT_GE(t[0], 0);
    EXPECT_GE(t[1], 0);
    // The nanosecond part must stay below one second, which would belong in t[0].
    EXPECT_LT(t[1], 1000000000L);
}

TEST(QpClocks, RealtimeIsNow)
{
    long t[2];
    qp_get_realtime(t);
    EXPECT_GT(t[0], 1600000000L);
    EXPECT_GE(t[1], 0);
    EXPECT_LT(t[1], 1000000000L);
}

TEST(QpPrinter, EmptyNameOpensNothing)
{
    EXPECT_EQ(qp_open_printer(nullptr, "", 1), nullptr);
    EXPECT_EQ(qp_open_printer_64(nullptr, "", 0), nullptr);
}

TEST(QpPrinter, WritesTheNamedFile)
{
    char name[] = "/tmp/qm_printer_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp only provides an unused name; the printer call opens the file itself.
    close(fd);
    FILE *g = qp_open_printer(nullptr, name, 1);
    ASSERT_NE(g, nullptr);
    fputs("page", g);
    // Closed before reading back, as the text may sit in the stdio buffer until then.
    qp_close_printer(nullptr, g, name);
    FILE *r = fopen(name, "rb");
    ASSERT_NE(r, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, r), 4u);
    fclose(r);
    unlink(name);
}

TEST(QpFiles, SixtyFourBitPositions)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // A position beyond 4 GiB survives the round trip (sparse, no data written).
    int64_t far = int64_t(5) << 30;
    ASSERT_EQ(qp_fseek_64(f, far, SEEK_SET), 0);
    EXPECT_EQ(qp_ftell_64(f), far);
    fclose(f);
}

TEST(QpDefaults, NoPaperSize)
{
    char buf[4] = "a4";
    int size = 4;
    // Same answer as for an unset variable in qp_getenv, so the preset text has to be cleared.
    EXPECT_EQ(qp_defaultpapersize(buf, &size), 1);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(buf[0], 0);
}
