// printobject as the built-in start-up file defines it, run through the
// client API so that every byte written to standard output arrives,
// NUL bytes included.
#include "qmapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int host_out(void *h, const char *s, int n)
{
    static_cast<std::string *>(h)->append(s, size_t(n));
    return n;
}
int host_err(void *, const char *, int n) { return n; }

class PrintObject : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(qmapi_new_instance(&instance, &out), 0);
        ASSERT_EQ(qmapi_set_stdio(instance, nullptr, host_out, host_err), 0);
        std::vector<std::string> args = {"qm", "-q", "-dNODISPLAY", "-dNOPAUSE"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(qmapi_init_with_args(instance, int(args.size()), argv.data()), 0);
    }
    void TearDown() override
    {
        if (instance != nullptr) {
            qmapi_exit(instance);
            qmapi_delete_instance(instance);
        }
    }
    // Runs the program and returns what it wrote.
    std::string run(const char *program)
    {
        out.clear();
        int ec = 0;
        EXPECT_EQ(qmapi_run_string(instance, program, 0, &ec), 0) << program;
        return out;
    }
    static std::string bytes(std::initializer_list<int> list)
    {
        std::string s;
        for (int b : list)
            s.push_back(char(b));
        return s;
    }

    void *instance = nullptr;
    std::string out;
};

TEST_F(PrintObject, IntegerWithTagInBothByteOrders)
{
    EXPECT_EQ(run("1 setobjectformat 5 1 printobject flush"),
              bytes({0x80, 0x01, 0x00, 0x0C, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(run("2 setobjectformat 5 1 printobject flush"),
              bytes({0x81, 0x01, 0x0C, 0x00, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
}

TEST_F(PrintObject, StringCharactersFollowTheObjects)
{
    EXPECT_EQ(
        run("1 setobjectformat (ab) 0 printobject flush"),
        bytes({0x80, 0x01, 0x00, 0x0E, 0x05, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 'a', 'b'}));
}

TEST_F(PrintObject, ExecutableNameAndReal)
{
    // An executable name has 128 added to its type; a real is stored as
    // its IEEE bits (1.5 is 3FC00000).
    EXPECT_EQ(run("1 setobjectformat [ /x cvx 1.5 ] 0 printobject flush"),
              bytes({0x80, 0x01, 0x00, 0x1D, 0x09, 0x00, 0x00, 0x02, 0x00, 0x00,
                     0x00, 0x08, 0x83, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x18,
                     0x02, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00, 'x'}));
}

}  // namespace
