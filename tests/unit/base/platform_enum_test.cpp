// Wildcard enumeration of host files across directory levels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/memory_heap.h"
#include "base/platform_files.h"

namespace fs = std::filesystem;

namespace {

// A small tree in a fresh directory, which is also the current directory
// while a test runs (relative patterns enumerate from ".").
class Enumerate : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mem_ = qm_malloc_init();
        ASSERT_NE(mem_, nullptr);
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char templ[] = "/tmp/qm_enum_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        for (const char *d : {"d1", "d2", "d2/sub"})
            fs::create_directory(root_ / d);
        for (const char *f : {"a.ps", "b.ps", "c.txt", "d1/x1", "d1/y", "d2/x2", "d2/sub/x3"})
            fclose(fopen((root_ / f).c_str(), "w"));
        old_cwd_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override
    {
        // Leaves the tree before deleting it, so that the process is not left in a directory that
        // no longer exists.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
        qm_malloc_release(mem_);
    }
    // Runs one enumeration to its end and returns the names sorted, so the tests do not depend on
    // the order in which the directory is read. There is no close call, because the enumerator
    // frees itself when it reports the end with ~0u.
    std::vector<std::string> list(const std::string &pattern, unsigned maxlen = 1024)
    {
        std::vector<std::string> out;
        qp_file_enum *e = qp_enumerate_files_init(pattern.data(), unsigned(pattern.size()), mem_);
        EXPECT_NE(e, nullptr) << pattern;
        if (e == nullptr)
            return out;
        std::vector<char> buf(maxlen);
        for (;;) {
            unsigned len = qp_enumerate_files_next(e, buf.data(), maxlen);
            if (len == ~0u)
                break;
            // The returned length is that of the full name even when the name was cut, so only the
            // part that fits in buf is taken.
            out.emplace_back(buf.data(), std::min(len, maxlen));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    qm_malloc_memory_t *mem_ = nullptr;
    fs::path root_, old_cwd_;
};

using names = std::vector<std::string>;

}  // namespace

TEST_F(Enumerate, AbsolutePatternGivesFullPaths)
{
    std::string r = root_.string();
    EXPECT_EQ(list(r + "/*.ps"), (names{r + "/a.ps", r + "/b.ps"}));
}

TEST_F(Enumerate, WildcardDirectoryLevel)
{
    // A star covers one directory level: d1/x1 and d2/x2 match, while d2/sub/x3 lies one level
    // deeper and needs the second pattern.
    EXPECT_EQ(list("*/x*"), (names{"d1/x1", "d2/x2"}));
    EXPECT_EQ(list("d?/*/x*"), (names{"d2/sub/x3"}));
}

// Plain files such as a.ps are left out, and each directory name keeps its slash.
TEST_F(Enumerate, TrailingSlashListsDirectories) { EXPECT_EQ(list("*/"), (names{"d1/", "d2/"})); }

TEST_F(Enumerate, ShortBufferReportsFullLength)
{
    qp_file_enum *e = qp_enumerate_files_init("c*", 2, mem_);
    ASSERT_NE(e, nullptr);
    // One byte more than the enumerator is told about, so the last one shows a write beyond the
    // stated length of 2.
    char buf[3] = {'#', '#', '#'};
    EXPECT_EQ(qp_enumerate_files_next(e, buf, 2), 5u);  // "c.txt"
    EXPECT_EQ(buf[2], '#');
    EXPECT_EQ(qp_enumerate_files_next(e, buf, 2), ~0u);
}

TEST_F(Enumerate, BadPatternsAndEarlyClose)
{
    std::string too_long(1025, 'a');
    EXPECT_EQ(qp_enumerate_files_init(too_long.data(), 1025, mem_), nullptr);
    // The length is given by hand because strlen would stop at the embedded NUL and see a valid
    // pattern "a".
    EXPECT_EQ(qp_enumerate_files_init("a\0b", 3, mem_), nullptr);
    qm_memory_status_t before;
    qm_memory_status(mem_, &before);
    // Closing in the middle of a deep level frees every level.
    qp_file_enum *e = qp_enumerate_files_init("*/*/x*", 6, mem_);
    ASSERT_NE(e, nullptr);
    char buf[64];
    // 9 is the length of d2/sub/x3, the only match in the tree.
    EXPECT_EQ(qp_enumerate_files_next(e, buf, sizeof buf), 9u);
    qp_enumerate_files_close(e);
    qm_memory_status_t st;
    qm_memory_status(mem_, &st);
    EXPECT_EQ(st.used, before.used);
    // A missing directory is not an error at this point; the first request for a name simply
    // reports the end.
    qp_file_enum *none = qp_enumerate_files_init("nodir/*", 7, mem_);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(qp_enumerate_files_next(none, buf, sizeof buf), ~0u);
    qm_memory_status_t st2;
    qm_memory_status(mem_, &st2);
    EXPECT_EQ(st2.used, before.used);  // freed at the end
}
