// The client API as a host uses it: one instance at a time, standard output
// through a callback, PostScript text run in pieces.
#include "qmapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psi/main_fixture.h"

namespace {

// A start-up file whose string-run procedure reads a file whose data come
// from a procedure that asks the host for more input.
const char api_init_file[] =
    "902 pop userdict 20 .setmaxlength\n"
    "/.runstringbegin { { .needinput } 0 () filterdict /SubFileDecode get exec cvx exec } def\n"
    "/= { 100 string cvs print (\\n) print flush } def\n"
    "/JOBSERVER false def /NOOUTERSAVE true def\n";

struct host {
    std::string out, err;
};
int host_out(void *h, const char *s, int n)
{
    static_cast<host *>(h)->out.append(s, size_t(n));
    return n;
}
int host_err(void *h, const char *s, int n)
{
    static_cast<host *>(h)->err.append(s, size_t(n));
    return n;
}

class ClientApi : public ::testing::Test {
  protected:
    void TearDown() override
    {
        if (instance != nullptr)
            qmapi_delete_instance(instance);
    }
    // A new instance with the callbacks, started with the scratch start-up file.
    void start(std::vector<std::string> args = {})
    {
        ASSERT_EQ(qmapi_new_instance(&instance, &h), 0);
        ASSERT_EQ(qmapi_set_stdio(instance, nullptr, host_out, host_err), 0);
        dir.write("qm_init.ps", api_init_file);
        args.insert(args.begin(), "-I" + dir.path());
        args.insert(args.begin(), "qm");
        store = std::move(args);
        std::vector<char *> argv;
        for (auto &a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        init_code = qmapi_init_with_args(instance, int(store.size()), argv.data());
    }

    void *instance = nullptr;
    host h;
    scratch_dir dir;
    std::vector<std::string> store;
    int init_code = 0;
};

TEST_F(ClientApi, Revision)
{
    qmapi_revision_t r;
    std::memset(&r, 0x5a, sizeof r);
    const qmapi_revision_t before = r;
    EXPECT_EQ(qmapi_revision(&r, 8), int(sizeof r));
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    ASSERT_EQ(qmapi_revision(&r, int(sizeof r)), 0);
    EXPECT_STREQ(r.product, "Quillmarker");
    EXPECT_EQ(r.revision, 902);
    EXPECT_EQ(r.revisiondate, 20110330);
}

TEST_F(ClientApi, OneInstanceAtATime)
{
    EXPECT_EQ(qmapi_new_instance(nullptr, nullptr), -100);
    void *first = nullptr, *second = nullptr;
    ASSERT_EQ(qmapi_new_instance(&first, nullptr), 0);
    EXPECT_EQ(qmapi_new_instance(&second, nullptr), -100);
    EXPECT_EQ(second, nullptr);
    qmapi_delete_instance(first);
    ASSERT_EQ(qmapi_new_instance(&second, nullptr), 0);
    qmapi_delete_instance(second);
}

TEST_F(ClientApi, MissingInstance)
{
    int ec = 0;
    EXPECT_EQ(qmapi_set_stdio(nullptr, nullptr, nullptr, nullptr), -100);
    EXPECT_EQ(qmapi_set_poll(nullptr, nullptr), -100);
    EXPECT_EQ(qmapi_set_display_callback(nullptr, nullptr), -100);
    EXPECT_EQ(qmapi_init_with_args(nullptr, 0, nullptr), -100);
    EXPECT_EQ(qmapi_run_string_begin(nullptr, 0, &ec), -100);
    EXPECT_EQ(qmapi_run_string_continue(nullptr, "x", 1, 0, &ec), -100);
    EXPECT_EQ(qmapi_run_string_end(nullptr, 0, &ec), -100);
    EXPECT_EQ(qmapi_run_string(nullptr, "x", 0, &ec), -100);
    EXPECT_EQ(qmapi_run_file(nullptr, "x", 0, &ec), -100);
    EXPECT_EQ(qmapi_exit(nullptr), -100);
    qmapi_delete_instance(nullptr);
}

TEST_F(ClientApi, RunsBeforeInitialisationFail)
{
    ASSERT_EQ(qmapi_new_instance(&instance, nullptr), 0);
    int ec = 0;
    EXPECT_LT(qmapi_run_string(instance, "1", 0, &ec), 0);
}

TEST_F(ClientApi, InformationGoesToTheStdoutCallback)
{
    start({"-v"});
    EXPECT_EQ(init_code, -110);
    EXPECT_EQ(h.out, "Quillmarker 9.02 (2011-03-30)\n"
                     "Copyright (C) 2011 The Quillmarker authors.  All rights reserved.\n");
    EXPECT_EQ(h.err, "");
}

TEST_F(ClientApi, StringsInPieces)
{
    start();
    ASSERT_EQ(init_code, 0);
    int ec = 0;
    ASSERT_EQ(qmapi_run_string_begin(instance, 0, &ec), 0);
    EXPECT_EQ(qmapi_run_string_continue(instance, "{ 1", 3, 0, &ec), -106);
    EXPECT_EQ(qmapi_run_string_continue(instance, " 2 }", 4, 0, &ec), -106);  // and waits for more
    EXPECT_EQ(qmapi_run_string_end(instance, 0, &ec), 0);
    // The procedure { 1 2 } is on the stack: run it and print the sum.
    EXPECT_EQ(qmapi_run_string(instance, "exec add =", 0, &ec), 0);
    EXPECT_EQ(h.out, "3\n");
    const char text[] = "(ab) = ignored";
    EXPECT_EQ(qmapi_run_string_with_length(instance, text, 7, 0, &ec), 0);
    EXPECT_EQ(h.out, "3\nab\n");
    EXPECT_EQ(qmapi_exit(instance), 0);
    EXPECT_LT(qmapi_run_string(instance, "1", 0, &ec), 0);  // ended: nothing runs
}

TEST_F(ClientApi, ExitCodeOfAQuit)
{
    start();
    ASSERT_EQ(init_code, 0);
    int ec = 0;
    EXPECT_EQ(qmapi_run_string(instance, "null 7 .quit", 0, &ec), -100);
    EXPECT_EQ(ec, 7);
}

}  // namespace
