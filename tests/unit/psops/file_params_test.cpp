// User, system and I/O-device parameters and the passwords that guard them.
#include "file_fixture.h"

#include <cstring>

#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/ivm.h"

namespace {

// Feeds small programs to the interpreter and compares what they leave on the stack, or the error
// they raise, for the device, user and system parameter operators. Tests that set passwords or
// write device parameters call make_passwords, because .putdevparams raises undefined until
// SystemParamsPassword is in systemdict. The rows of a case table run in order on one interpreter,
// so a parameter set in one row still holds in the rows after it.
struct Params : FileOps {
    // The two systemdict passwords as the start-up file makes them: 65-byte
    // strings without access, empty.
    void make_passwords()
    {
        i_ctx_t *i_ctx_p = h.ctx();
        for (const char *key : {"StartJobPassword", "SystemParamsPassword"}) {
            ref s;
            // The strings live in global memory because systemdict is global and may not refer to
            // objects in local memory.
            ASSERT_EQ(qm_alloc_string_ref(i_ctx_p->memory.spaces.memories.named.global, &s, 0, 65,
                                          "test"),
                      0);
            std::memset(s.value.bytes, 0, 65);
            ASSERT_GE(dict_put_string(h.system_dict(), key, &s, &i_ctx_p->dict_stack), 0);
        }
    }
};

TEST_F(Params, CalendarAndOsDeviceParameters)
{
    const std::string cal = run("(%Calendar%) .getdevparams");
    // The operator pushes a mark and then key and value pairs. rfind with position 0 can match
    // only at the start, which makes this a prefix test.
    EXPECT_EQ(cal.rfind("-mark- /Type /Special /Year ", 0), 0u) << cal;
    EXPECT_NE(cal.find(" /Month "), std::string::npos);
    EXPECT_NE(cal.find(" /Weekday "), std::string::npos);
    // The text "/Running true" is 13 characters long, so this pins the last pair.
    EXPECT_EQ(cal.substr(cal.size() - 13), "/Running true") << cal;
    // The device is also found without its closing percent sign. The 18 objects above the mark are
    // nine key and value pairs.
    EXPECT_EQ(run("(%Calendar) .getdevparams counttomark"), cal + " 18");
    const std::string os = run("(%os%) .getdevparams");
    EXPECT_EQ(os.rfind("-mark- /Type /FileSystem /HasNames true", 0), 0u) << os;
    run("(%nosuch) .getdevparams", qm_error_undefined);
    run("42 .getdevparams", qm_error_typecheck);
}

TEST_F(Params, PutDeviceParametersNeedsThePassword)
{
    run("mark (%Calendar%) .putdevparams", qm_error_undefined);  // no SystemParamsPassword yet
    make_passwords();
    // A count of 0 shows that success consumes the mark as well as the device name.
    EXPECT_EQ(run("mark (%Calendar%) .putdevparams count"), "0");
    EXPECT_EQ(run("<< /SystemParamsPassword (secret) >> .setsystemparams"), "");
    // A refused call leaves its operands, mark included, on the stack. Giving no password at all
    // is refused just as a wrong one is.
    EXPECT_EQ(run("mark /Password (wrong) (%Calendar%) .putdevparams", qm_error_invalidaccess),
              "-mark- /Password (wrong) (%Calendar%)");
    run("mark (%Calendar%) .putdevparams", qm_error_invalidaccess);
    EXPECT_EQ(run("mark /Password (secret) (%Calendar%) .putdevparams count"), "0");
}

TEST_F(Params, UserParameters)
{
    // Row order matters for LockFilePermissions: once it is true, setting it to false gives
    // invalidaccess, while setting it to true again is accepted.
    const ps_case cases[] = {
        {"<< /VMReclaim 1 >> .setuserparams", nullptr, qm_error_rangecheck},
        {"<< /VMReclaim -1 >> .setuserparams /VMReclaim .getuserparam", "-1", 0},
        {"<< /VMReclaim 0 >> .setuserparams /VMReclaim .getuserparam", "0", 0},
        {"<< /GridFitTT 4 >> .setuserparams", nullptr, qm_error_rangecheck},
        {"<< /AlignToPixels 1 >> .setuserparams", "", 0},
        {"<< /MaxOpStack 900 >> .setuserparams /MaxOpStack .getuserparam", "900", 0},
        {"<< /VMThreshold 2000000 >> .setuserparams /VMThreshold .getuserparam", "2000000", 0},
        {"/ProcessComment .getuserparam", "null", 0},
        {"/NoSuchParam .getuserparam", "/NoSuchParam", qm_error_undefined},
        {"(x) .getuserparam", nullptr, qm_error_typecheck},
        {"5 .setuserparams", nullptr, qm_error_typecheck},
        {"<< /LockFilePermissions true >> .setuserparams /LockFilePermissions .getuserparam",
         "true", 0},
        {"<< /LockFilePermissions false >> .setuserparams", nullptr, qm_error_invalidaccess},
        {"<< /LockFilePermissions true >> .setuserparams", "", 0},
    };
    run_ps_cases(h, cases);
    // The refused attempt to set false must not have changed the flag in the context.
    EXPECT_TRUE(h.ctx()->LockFilePermissions);
    EXPECT_EQ(run(".currentuserparams").find("/JobTimeout 0 /MaxFontItem "), 0u);
}

TEST_F(Params, SystemParametersAndPasswords)
{
    make_passwords();
    // The table keeps only the c_str() pointer, so this string needs a name and must outlive the
    // table. Its 65 characters are over the password limit.
    const std::string long_password = "<< /StartJobPassword (" + std::string(65, 'x') +
                                      ") >> .setsystemparams";
    // Setting BuildTime raises no error but has no effect, so it still reads 0. Once
    // SystemParamsPassword is set, later rows must pass /Password, even for BuildTime. An integer
    // password counts as its digits, so 1234 and (1234) both match. .checkpassword gives 2 for the
    // system password, 1 for the start-job password and 0 for neither.
    const ps_case cases[] = {
        {"<< /BuildTime 5 >> .setsystemparams /BuildTime .getsystemparam", "0", 0},
        {"/Revision .getsystemparam /ByteOrder .getsystemparam /RealFormat .getsystemparam",
         "902 true (IEEE)", 0},
        {"0 .checkpassword", "2", 0},
        {"<< /MaxGlobalVM 9000000 >> .setsystemparams /MaxGlobalVM .getsystemparam", "9000000", 0},
        {long_password.c_str(), nullptr, qm_error_limitcheck},
        {"<< /SystemParamsPassword 1234 >> .setsystemparams", "", 0},
        {"<< /BuildTime 5 >> .setsystemparams", nullptr, qm_error_invalidaccess},
        {"<< /Password (12) >> .setsystemparams", nullptr, qm_error_invalidaccess},
        {"<< /Password 1234 /StartJobPassword (job) >> .setsystemparams", "", 0},
        {"(job) .checkpassword (1234) .checkpassword 1234 .checkpassword (x) .checkpassword",
         "1 2 2 0", 0},
    };
    run_ps_cases(h, cases);
}

TEST_F(Params, LockedPermissionsKeepPasswords)
{
    make_passwords();
    // Set straight in the context, so the refusal below comes from the lock and not from a missing
    // /Password.
    h.ctx()->LockFilePermissions = true;
    run("<< /StartJobPassword (new) >> .setsystemparams", qm_error_invalidaccess);
    EXPECT_EQ(run("<< /StartJobPassword () >> .setsystemparams"), "");
}

TEST_F(Params, DefaultJobPasswordIsASetting)
{
    make_passwords();
    EXPECT_EQ(run("/DefaultJobPassword .getsystemparam"), "0");
    EXPECT_EQ(
        run("<< /DefaultJobPassword 7 >> .setsystemparams /DefaultJobPassword .getsystemparam"),
        "7");
    // It is not listed with the other system parameters.
    const std::string all = run("mark .currentsystemparams");
    EXPECT_EQ(all.find("DefaultJobPassword"), std::string::npos) << all;
    // Without this check an empty listing would pass the one above.
    EXPECT_NE(all.find("/MaxGlobalVM"), std::string::npos) << all;
}

}  // namespace
