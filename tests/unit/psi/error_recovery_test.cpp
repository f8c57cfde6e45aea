// Errors raised while an error is being handled, run through the client API
// with the built-in start-up file. Whatever the job did to $error, to the
// names the error machinery looks up or to the printers, the run ends with
// the report (as much of it as the job left working) and the error's code;
// it never loops handling its own failures.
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

struct recovery_case {
    const char *name;
    const char *program;
    const char *out;  // standard and error output together
    int code;         // what the run returns
};

// An error with no usable $error, or during the report of another, ends the
// run with the error's negative code (undefinedresult: -23).
const recovery_case cases[] = {
    {"ErrorNotADictionary", "/$error 1 def 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    {"ErrorWithoutFlag", "/$error 1 dict def { 1 0 div } stopped",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    // The access a job sets on $error does not keep the machinery from
    // recording into it: the normal report and quit code 1, or the caught error.
    {"ErrorReadOnly", "$error readonly pop 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -100},
    {"ErrorNoAccess", "$error noaccess pop { 1 0 div } stopped =only", "true", 0},
    {"FlagNotBoolean", "$error /.inerror 3 put 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    {"ErrorInsideAReport", "$error /.inerror true put 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    // The unrecoverable report itself fails: what it printed stays, the run
    // still ends with the code.
    {"ReportFlagRedefined", "/SHORTERRORS 5 def $error /.inerror true put 1 0 div", "", -23},
    {"ReportPrinterFails", "/=only { 1 0 div } def $error /.inerror true put 1 0 div",
     "%%[ Error: ", -23},
    {"ReportPrinterClears", "/=only { clear } def $error /.inerror true put 1 2 3 0 div",
     "%%[ Error: ; OffendingCommand: ", -23},
    {"ErrorNamesRedefined", "/ErrorNames 1 def $error /.inerror true put 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    {"StandardOutputClosed", "(%stdout) (w) file closefile $error /.inerror true put 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    // Names that the error machinery takes in when it is defined: the job's
    // own do not reach it, and errors are reported as usual.
    {"FalseRedefined",
     "/false { 1 0 div } def { 1 0 div } stopped $error /errorname get /undefinedresult eq and { "
     "(yes) print } if",
     "yes", 0},
    {"NullRedefined",
     "/null 5 def { nosuchname } stopped $error /errorname get /undefined eq and { (yes) print } "
     "if",
     "yes", 0},
    {"InternalStoppedRedefined",
     "/.internalstopped { pop } def { 1 0 div } stopped $error /errorname get /undefinedresult eq "
     "and { (yes) print } if",
     "yes", 0},
    {"UnstoppedHandlerRedefined",
     "/.unstoppederrorhandler { 1 0 div } def $error /.inerror true put 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
    {"ErrorIsAProcedure", "/$error { pop } def 1 0 div",
     "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n", -23},
};

class ErrorRecovery : public ::testing::TestWithParam<recovery_case> {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(qmapi_new_instance(&instance, &out), 0);
        ASSERT_EQ(qmapi_set_stdio(instance, nullptr, host_out, host_out), 0);
        std::vector<std::string> args = {"qm",        "-q",      "-dNODISPLAY",
                                         "-dNOPAUSE", "-dBATCH", "-dSHORTERRORS"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(qmapi_init_with_args(instance, int(args.size()), argv.data()), 0);
    }
    void TearDown() override
    {
        if (instance != nullptr)
            qmapi_delete_instance(instance);
    }

    void *instance = nullptr;
    std::string out;
};

TEST_P(ErrorRecovery, EndsWithTheErrorsCode)
{
    const recovery_case &c = GetParam();
    int exit_code = 0;
    EXPECT_EQ(qmapi_run_string(instance, c.program, 0, &exit_code), c.code);
    // The ending flushes what a failed report left in the buffer.
    EXPECT_EQ(qmapi_exit(instance), 0);
    EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ErrorRecovery, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<recovery_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
