// Reduction and combination of path names, and the item-prefix lengths.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "base/platform_files.h"

namespace {

struct combine_case {
    const char *prefix;
    const char *name;
    // When set, the result may not end up outside the prefix. For the prefix a/b the name ../c is
    // refused, but ../b/c is accepted because it comes back into b.
    bool no_sibling;
    // 1 for a finished name, 0 for a combination that is refused, -1 for a buffer that is too
    // small.
    int result;
    const char *expect;  // for results 1
};

// Tells the callee that the buffer holds bufsize bytes, which may be less than the real 256 but
// not more. After a success blen is the length without the NUL.
std::string run_combine(const combine_case &c, int *result, unsigned bufsize = 256)
{
    char buf[256];
    unsigned blen = bufsize;
    *result = qp_file_name_combine(c.prefix, unsigned(strlen(c.prefix)), c.name,
                                   unsigned(strlen(c.name)), c.no_sibling, buf, &blen);
    return *result == 1 ? std::string(buf, blen) : std::string();
}

}  // namespace

TEST(FileNameCombine, Table)
{
    const combine_case cases[] = {
        {"/usr/lib", "x.ps", false, 1, "/usr/lib/x.ps"},
        {"/usr/lib/", "x.ps", false, 1, "/usr/lib/x.ps"},
        {"/usr/lib", "/abs/y", false, 1, "/abs/y"},
        {"lib", "sub/x", false, 1, "lib/sub/x"},
        {"a/b", "../c", false, 1, "a/c"},
        {"a/b", "../b/c", true, 1, "a/b/c"},
        {"a/b", "../c", true, 0, nullptr},
        {"a", "../../x", true, 0, nullptr},  // climbing out of the prefix
        {"a", "../../x", false, 1, "../x"},
        {"..", "x", false, 1, "../x"},
        {"a/..", "x", false, 1, "x"},  // no stray root from the removed item
        {"/", "x", false, 1, "/x"},
        {"/a", "../../x", false, 0, nullptr},  // above the root
        {"", "./a", false, 1, "./a"},
        {"", "../x", false, 1, "../x"},
        {"", "../x", true, 0, nullptr},  // no sibling: the name may not climb
        {"x", "./a", false, 1, "x/a"},
    };
    for (const auto &c : cases) {
        int result;
        std::string got = run_combine(c, &result);
        EXPECT_EQ(result, c.result) << c.prefix << " + " << c.name;
        // expect is null in the refused rows and must not be compared there.
        if (c.result == 1) {
            EXPECT_EQ(got, c.expect) << c.prefix << " + " << c.name;
        }
    }
}

TEST(FileNameCombine, DeviceNameIsCopiedWithoutNul)
{
    char buf[16];
    // The filling makes a byte written after the six characters visible in buf[6].
    memset(buf, '#', sizeof buf);
    unsigned blen = sizeof buf;
    EXPECT_EQ(qp_file_name_combine("/usr/lib", 8, "%rom%z", 6, false, buf, &blen), 1);
    EXPECT_EQ(blen, 6u);
    EXPECT_EQ(std::string(buf, 6), "%rom%z");
    EXPECT_EQ(buf[6], '#');
    blen = 5;
    EXPECT_EQ(qp_file_name_combine("", 0, "%rom%z", 6, false, buf, &blen), -1);
}

TEST(FileNameCombine, BufferExactlyAsLongAsResultIsTooSmall)
{
    const combine_case c = {"/usr/lib", "x.ps", false, 1, "/usr/lib/x.ps"};
    int result;
    // The buffer must also hold the terminating NUL, so 13 characters need 14 bytes.
    run_combine(c, &result, 13);  // strlen("/usr/lib/x.ps") == 13
    EXPECT_EQ(result, -1);
    EXPECT_EQ(run_combine(c, &result, 14), "/usr/lib/x.ps");
    EXPECT_EQ(result, 1);
    // Five bytes end inside the prefix itself, so the limit has to hold while copying and not just
    // at the end.
    run_combine(c, &result, 5);  // runs out in the middle
    EXPECT_EQ(result, -1);
}

TEST(FileNameReduce, Table)
{
    // An item followed by ".." cancels out, while leading ".." items have nothing to cancel and
    // stay: in "../../a/../b" only a disappears, which gives "../../b". Nothing lies above a root,
    // so "/.." gives 0, and a name that cancels out completely becomes ".".
    const struct {
        const char *in;
        int result;
        const char *out;
    } cases[] = {
        {"a/b/../../..", 1, ".."},
        {"/a/../..", 0, nullptr},
        {"", 1, "."},
        {"a//b", 1, "a/b"},
        {"a/./b", 1, "a/b"},
        {"a/../b", 1, "b"},
        {"./a", 1, "./a"},
        {"../a", 1, "../a"},
        {"a/", 1, "a/"},
        {"/..", 0, nullptr},
        {"a/..", 1, "."},
        {"./..", 1, ".."},
        {"../../a/../b", 1, "../../b"},
        {"/x/./y/../z", 1, "/x/z"},
    };
    for (const auto &c : cases) {
        char buf[64];
        unsigned blen = sizeof buf;
        int result = qp_file_name_reduce(c.in, unsigned(strlen(c.in)), buf, &blen);
        EXPECT_EQ(result, c.result) << '"' << c.in << '"';
        // The second test is needed because EXPECT_EQ goes on after a mismatch, and buf and blen
        // need not hold a name then.
        if (c.result == 1 && result == 1) {
            EXPECT_EQ(std::string(buf, blen), c.out) << '"' << c.in << '"';
            // Unlike the copied device name above, a reduced name is followed by a NUL that blen
            // does not count.
            EXPECT_EQ(buf[blen], 0);
        }
    }
}

TEST(FileNameSyntax, ParentsAndCwds)
{
    // The result is in characters, and an item counts only with its separator: "../.." gives 3 for
    // the first "../", and the second ".." counts once a slash follows it, making 6.
    EXPECT_EQ(qp_file_name_parents("../..", 5), 3u);
    EXPECT_EQ(qp_file_name_parents("../../a", 7), 6u);
    // Only parent items at the very start count, so a root or an ordinary item in front gives 0.
    EXPECT_EQ(qp_file_name_parents("/../a", 5), 0u);
    EXPECT_EQ(qp_file_name_parents("a/../b", 6), 0u);
    EXPECT_EQ(qp_file_name_cwds("./././x", 7), 6u);
    EXPECT_EQ(qp_file_name_cwds("./", 2), 2u);
}

TEST(FileNameSyntax, ItemsAndSeparators)
{
    EXPECT_EQ(qp_file_name_root("/a", 2), 1u);
    // The length decides, not the byte at the pointer: with length 0 the slash is not looked at.
    EXPECT_EQ(qp_file_name_root("/a", 0), 0u);
    EXPECT_EQ(qp_file_name_root("a", 1), 0u);
    const char *s = "a/b";
    // The sign of the length gives the direction. From s + 1 it looks forward, from s + 2 with -1
    // it looks back, and both find the same slash.
    EXPECT_EQ(qm_file_name_check_separator(s + 1, 2, s), 1u);
    EXPECT_EQ(qm_file_name_check_separator(s + 2, -1, s), 1u);
    EXPECT_EQ(qm_file_name_check_separator(s, 3, s), 0u);
    EXPECT_TRUE(qp_file_name_is_parent("..", 2));
    EXPECT_FALSE(qp_file_name_is_parent("...", 3));
    EXPECT_TRUE(qp_file_name_is_current(".", 1));
    EXPECT_FALSE(qp_file_name_is_current("./", 2));
}
