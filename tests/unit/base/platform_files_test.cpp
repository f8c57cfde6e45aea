// Scratch and temporary files.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/memory_heap.h"
#include "base/platform_files.h"

namespace {

// Keeps TMPDIR and TEMP as the test sets them and restores them afterwards.
class ScratchFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Saved ahead of the first ASSERT, because TearDown also runs after a failed SetUp and
        // would otherwise unset variables that had a value.
        save("TMPDIR", saved_tmpdir_, had_tmpdir_);
        save("TEMP", saved_temp_, had_temp_);
        mem_ = qm_malloc_init();
        ASSERT_NE(mem_, nullptr);
        char templ[] = "/tmp/qm_scratch_dir_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        restore("TMPDIR", saved_tmpdir_, had_tmpdir_);
        restore("TEMP", saved_temp_, had_temp_);
        // The files go first, since rmdir removes only an empty directory.
        for (const std::string &f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
        qm_malloc_release(mem_);
    }
    static void save(const char *var, std::string &value, bool &had)
    {
        const char *v = getenv(var);
        // An unset variable is kept apart from an empty one, so that restore removes the first and
        // sets the second to an empty string.
        had = v != nullptr;
        value = had ? v : "";
    }
    static void restore(const char *var, const std::string &value, bool had)
    {
        if (had)
            setenv(var, value.c_str(), 1);
        else
            unsetenv(var);
    }
    // Opens a scratch file and notes the generated path for TearDown, so that a test only has to
    // close the stream. The caller provides name with room for qp_file_name_max characters.
    FILE *open(const char *prefix, char *name)
    {
        FILE *f = qp_open_scratch_file(mem_, prefix, name, "w+");
        if (f != nullptr)
            files_.push_back(name);
        return f;
    }

    qm_malloc_memory_t *mem_ = nullptr;
    std::string dir_;
    std::vector<std::string> files_;
    std::string saved_tmpdir_, saved_temp_;
    bool had_tmpdir_ = false, had_temp_ = false;
};

}  // namespace

TEST_F(ScratchFile, CreatedPrivateWithPrefixInTmpdir)
{
    setenv("TMPDIR", dir_.c_str(), 1);  // no trailing '/'
    char name[qp_file_name_max];
    FILE *f = open("qmtest", name);
    ASSERT_NE(f, nullptr);
    std::string expect = dir_ + "/qmtest";
    EXPECT_EQ(std::string(name).substr(0, expect.size()), expect);
    // The prefix is followed by six generated characters. The exact length also shows that just
    // one slash was put after the directory.
    EXPECT_EQ(strlen(name), expect.size() + 6);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    // The mask drops the file type bits; what remains must let the owner read and write and nobody
    // else do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fputs("data", f), 1);
    fclose(f);
}

TEST_F(ScratchFile, PrefixEndingInXGetsAHyphenInTmp)
{
    unsetenv("TMPDIR");
    unsetenv("TEMP");
    char name[qp_file_name_max];
    FILE *f = open("qmtestX", name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::string n = name;
    // The hyphen keeps the X of the prefix apart from the six generated characters, so the name is
    // 13 + 6 = 19 long.
    ASSERT_EQ(n.size(), strlen("/tmp/qmtestX-") + 6);
    EXPECT_EQ(n.substr(0, 13), "/tmp/qmtestX-");
}

TEST_F(ScratchFile, TempIsUsedWhenTmpdirIsUnset)
{
    unsetenv("TMPDIR");
    // This directory already ends in a slash, so the comparison also shows that no second one is
    // added.
    std::string with_slash = dir_ + "/";
    setenv("TEMP", with_slash.c_str(), 1);
    char name[qp_file_name_max];
    FILE *f = open("p", name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name).substr(0, with_slash.size() + 1), with_slash + "p");
}

TEST_F(ScratchFile, AbsolutePrefixAndTooLongNames)
{
    // A prefix that starts with a slash is used as it stands, with no temporary directory put in
    // front.
    std::string prefix = dir_ + "/abs";
    char name[qp_file_name_max];
    FILE *f = open(prefix.c_str(), name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name).substr(0, prefix.size()), prefix);

    std::string longp = "/" + std::string(251, 'a');  // 252 + 8 reaches 260
    EXPECT_EQ(qp_open_scratch_file(mem_, longp.c_str(), name, "w"), nullptr);
}

TEST_F(ScratchFile, GettmpdirTooLongDoesNotFallBackToTemp)
{
    setenv("TMPDIR", "/some/long/directory", 1);
    setenv("TEMP", "/t", 1);
    char buf[8];
    int size = sizeof buf;
    // The 20 characters of TMPDIR do not fit in 8 bytes. TEMP would fit, but a variable that is
    // set wins, so the call fails and size becomes 20 + 1, the room that is needed.
    EXPECT_EQ(qp_gettmpdir(buf, &size), -1);
    EXPECT_EQ(size, int(strlen("/some/long/directory")) + 1);
    unsetenv("TMPDIR");
    size = sizeof buf;
    EXPECT_EQ(qp_gettmpdir(buf, &size), 0);
    EXPECT_STREQ(buf, "/t");
}

TEST_F(ScratchFile, FopentempIsExclusive)
{
    std::string name = dir_ + "/excl";
    FILE *f = qp_fopentemp(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Noted by hand because the file is not made through open().
    files_.push_back(name);
    fclose(f);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(qp_fopentemp(name.c_str(), "w"), nullptr);  // exists already
    // Append mode is refused as well, although a plain fopen would accept an existing file.
    EXPECT_EQ(qp_fopentemp(name.c_str(), "a"), nullptr);

    std::string app = dir_ + "/append";
    FILE *a = qp_fopentemp(app.c_str(), "a");
    ASSERT_NE(a, nullptr);  // append mode must be writable
    files_.push_back(app);
    EXPECT_EQ(fputs("x", a), 1);
    EXPECT_EQ(fclose(a), 0);
}
