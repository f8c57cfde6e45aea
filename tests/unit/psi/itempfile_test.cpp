// The record of the job's temporary files: what it exempts, and that SIGINT
// and SIGTERM delete the recorded files before the process ends.
#include "psi/itempfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "psi/imain.h"
#include "psi/main_fixture.h"

namespace {

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST(TempfileRecord, OnlyRecordedNamesAndUntilForgotten)
{
    qm_main_instance minst = qm_main_instance_init_values;
    const std::string a = "/tmp/qm_rec_a", b = "/tmp/qm_rec_b";
    ASSERT_EQ(tempfile_record_add(&minst, a.data(), unsigned(a.size())), 0);
    auto has = [&](const std::string &s) {
        return tempfile_record_has(&minst, reinterpret_cast<const byte *>(s.data()),
                                   unsigned(s.size()));
    };
    EXPECT_TRUE(has(a));
    EXPECT_FALSE(has(b));
    EXPECT_FALSE(has("/tmp/qm_rec_"));    // a prefix is another name
    EXPECT_FALSE(has("/tmp//qm_rec_a"));  // so is another spelling
    tempfile_record_remove(&minst, reinterpret_cast<const byte *>(a.data()), unsigned(a.size()));
    EXPECT_FALSE(has(a));
    tempfile_record_delete_all(&minst);
    EXPECT_EQ(minst.tempfiles, nullptr);
}

// A child records two files and a name it never made, then gets the
// signal: the two are gone, the other file stays, and the child ended by
// that signal.
class TempfileSignal : public ::testing::TestWithParam<int> {};

TEST_P(TempfileSignal, DeletesTheRecordedFiles)
{
    scratch_dir dir;
    dir.write("one", "1");
    dir.write("two", "2");
    dir.write("other", "3");
    const std::string one = dir.path() + "/one", two = dir.path() + "/two",
                      other = dir.path() + "/other";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        static qm_main_instance minst = qm_main_instance_init_values;
        tempfile_record_add(&minst, one.data(), unsigned(one.size()));
        tempfile_record_add(&minst, two.data(), unsigned(two.size()));
        raise(GetParam());
        _exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status))
        EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_FALSE(exists(one));
    EXPECT_FALSE(exists(two));
    EXPECT_TRUE(exists(other));
}

INSTANTIATE_TEST_SUITE_P(Signals, TempfileSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
