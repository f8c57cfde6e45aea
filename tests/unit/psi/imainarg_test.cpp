// The command line: switches, their messages and values, and the texts the
// command line hands to the interpreter.
#include "psi/main_fixture.h"

#include <cstring>
#include <vector>

#include "base/lib_ctx.h"
#include "device/device.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/imainarg.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// Runs the command-line entry point on a prepared argument list and then looks at what it left
// behind: value reads an entry of systemdict, and texts takes the strings handed to the
// interpreter off the operand stack.
class CommandLine : public MainFixture {
  protected:
    // qm_main_init_with_args on "qm -I<scratch dir>" followed by args.
    int run(std::vector<std::string> args)
    {
        dir.write("qm_init.ps", test_init_file);
        // Two insertions at the front give "qm", "-I<dir>" and then the test's own arguments, so
        // the directory holding qm_init.ps is on the search path before start-up needs it.
        args.insert(args.begin(), "-I" + dir.path());
        args.insert(args.begin(), "qm");
        // The pointers in argv aim into these strings, so the arguments are moved into a member
        // first and must stay unchanged while argv is in use.
        store = std::move(args);
        argv.clear();
        for (auto &a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return qm_main_init_with_args(minst, int(store.size()), argv.data());
    }
    // The value of a systemdict name in its "==" form; "" when absent.
    std::string value(const char *name)
    {
        i_ctx_t *i_ctx_p = minst->i_ctx_p;
        ref *v = nullptr;
        // A string that is present but empty prints as "()", so it can be told from an absent
        // name.
        if (dict_find_string(systemdict, name, &v) <= 0)
            return "";
        byte buf[200];
        unsigned len = 0;
        if (obj_cvp(v, buf, sizeof buf, &len, 1, 0, imemory, false) < 0)
            return "<?>";
        return std::string(reinterpret_cast<const char *>(buf), len);
    }
    // The texts the string-run procedure was handed, bottom first.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        const uint8_t *chars;
        unsigned len;
        // 0 and 1 both mean that a string was popped, hence the test for >= 0. The loop takes the
        // strings off the stack, so a second call does not see them again.
        while (qm_pop_string(minst, &chars, &len) >= 0)
            out.insert(out.begin(), std::string(reinterpret_cast<const char *>(chars), len));
        return out;
    }

    std::vector<std::string> store;
    std::vector<char *> argv;
};

TEST_F(CommandLine, DefineValues)
{
    // The text after "=" or "#" is read as a PostScript token, so -dS=(abc) gives a string and
    // -dN=/x a name. With no value the name becomes true.
    ASSERT_EQ(run({"-dS=(abc)", "-dN=/x", "-dI=12", "-dZ=null", "-dT#true", "-dB", "-DR=1.5"}), 0);
    EXPECT_EQ(value("S"), "(abc)");
    EXPECT_EQ(value("N"), "/x");
    EXPECT_EQ(value("I"), "12");
    EXPECT_EQ(value("Z"), "null");
    EXPECT_EQ(value("T"), "true");
    EXPECT_EQ(value("B"), "true");
    EXPECT_EQ(value("R"), "1.5");
}

TEST_F(CommandLine, BadSwitchArguments)
{
    // -K counts kilobytes: 2097151 * 1024 = 2147482624 still fits a signed 32-bit number, while
    // 2097152 * 1024 = 2147483648 does not.
    struct {
        const char *arg;
        const char *message;
    } cases[] = {
        {"-dFOO=bar", "-dvar=name requires name=null, true, or false\n"},
        {"-dFOO=", "-dname= must be followed by a valid token\n"},
        {"-dFOO=)", "-dname= must be followed by a valid token\n"},
        {"-d=x", "Usage: -dname, -dname=token, -sname=string\n"},
        {"-s#x", "Usage: -dname, -dname=token, -sname=string\n"},
        {"-B0", "-B must be followed by - or size between 1 and 1024\n"},
        {"-B1025", "-B must be followed by - or size between 1 and 1024\n"},
        {"-Bx", "-B must be followed by - or size between 1 and 1024\n"},
        {"-K0", "-K<numK> must have 1 <= numK <= 2097151\n"},
        {"-K2097152", "-K<numK> must have 1 <= numK <= 2097151\n"},
        {"-Ax", "-A may only be followed by -\n"},
        {"-Ex", "-E may only be followed by -\n"},
        {"-Px", "Only -P or -P- is allowed.\n"},
        {"-F", "-F requires a file name\n"},
        {"-g100", "-g must be followed by <width>x<height>\n"},
        {"-rx", "-r must be followed by <res> or <xres>x<yres>\n"},
        {"-u", "-u requires a name to undefine.\n"},
        {"-o", "-o requires a file name\n"},
        {"-@", "Usage: qm ... -@ file.ps arg1 ... argn\n"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(run({c.arg}), -100) << c.arg;
        EXPECT_EQ(out, c.message) << c.arg;
    }
}

TEST_F(CommandLine, AcceptedBoundaries)
{
    // -B counts bytes, -K and -M kilobytes, and -N units of 1024 names: -M30 gives 30720 bytes and
    // -N2 gives 2048 names. Of -P and -P- the later one wins, which leaves the flag 0.
    ASSERT_EQ(run({"-B1024", "-K2097151", "-M30", "-N2", "-P", "-P-"}), 0);
    EXPECT_EQ(minst->run_buffer_size, 1024u);
    EXPECT_EQ(static_cast<qm_malloc_memory_t *>(minst->heap)->limit, 2097151L * 1024);
    EXPECT_EQ(minst->memory_chunk_size, 30u * 1024);
    EXPECT_EQ(minst->name_table_size, 2048u);
    EXPECT_EQ(minst->search_here_first, 0);
}

TEST_F(CommandLine, OutputFileGeometryResolutionAndUndefine)
{
    // Switches act in order, so -uGONE removes what -sGONE=1 defined, and removing a name that was
    // never defined is no error. An empty value is accepted in -sE=, where -dFOO= is refused.
    ASSERT_EQ(run({"-sOutputFile=out.png", "-g612x792", "-r72x144", "-sGONE=1", "-uGONE", "-uNEVER",
                   "-s", "-sE="}),
              0);
    EXPECT_EQ(value("OutputFile"), "(out.png)");
    // Setting OutputFile through -s leaves NOPAUSE undefined, unlike -o.
    EXPECT_EQ(value("NOPAUSE"), "");
    EXPECT_EQ(value("DEVICEWIDTH"), "612");
    EXPECT_EQ(value("DEVICEHEIGHT"), "792");
    EXPECT_EQ(value("FIXEDMEDIA"), "true");
    EXPECT_EQ(value("DEVICEXRESOLUTION"), "72.0");
    EXPECT_EQ(value("DEVICEYRESOLUTION"), "144.0");
    EXPECT_EQ(value("FIXEDRESOLUTION"), "true");
    EXPECT_EQ(value("GONE"), "");
    EXPECT_EQ(value("E"), "()");
}

TEST_F(CommandLine, DashOSetsOutputFileNopauseAndBatch)
{
    // -o takes the next argument as its file name. A single resolution serves both axes, so the Y
    // value is 300.0 too.
    ASSERT_EQ(run({"-o", "next.png", "-r300"}), 0);
    EXPECT_EQ(value("OutputFile"), "(next.png)");
    EXPECT_EQ(value("NOPAUSE"), "true");
    EXPECT_EQ(value("BATCH"), "true");
    EXPECT_EQ(value("DEVICEYRESOLUTION"), "300.0");
}

TEST_F(CommandLine, DashCRunsArgumentsUntilASwitch)
{
    // The test's string-run procedure keeps the texts it is handed.
    ASSERT_EQ(run({"-c", "1", "-1", "(a b)", "-q", "-c", "x"}), 0);
    EXPECT_EQ(value("QUIET"), "true");
    // Each argument travels as a hexadecimal string, so brackets and spaces need no escaping: "(a
    // b)" is 28 61 20 62 29. "-1" is run as text and not taken for a switch, while -q ends the
    // first -c.
    const std::vector<std::string> want = {"<31>.runstring", "<2d31>.runstring",
                                           "<2861206229>.runstring", "<78>.runstring"};
    std::vector<std::string> got = texts();
    // The job-server line comes first; drop it.
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());
    EXPECT_EQ(got, want);
}

TEST_F(CommandLine, DoubleDashRunsTheFileWithArguments)
{
    EXPECT_EQ(run({"--", "f.ps", "a", "b"}), -101);
    std::vector<std::string> got = texts();
    ASSERT_GE(got.size(), 4u);
    // Keeps the four texts that belong to the file: the arguments are gathered piece by piece into
    // ARGUMENTS in userdict, then <662e7073>, which is "f.ps", is run. The size check above keeps
    // end() - 4 inside the vector.
    got.erase(got.begin(), got.end() - 4);
    EXPECT_EQ(got, (std::vector<std::string>{"userdict/ARGUMENTS[", "<61>", "<62>",
                                             "]put<662e7073>.runfile"}));
}

TEST_F(CommandLine, VersionAndHelpEndTheRunUnlessADoubleDashFollows)
{
    EXPECT_EQ(run({"--version"}), -110);
    EXPECT_EQ(out, "9.02\n");
    TearDown();
    SetUp();
    EXPECT_EQ(run({"--version", "--", "f.ps"}), -101);
    EXPECT_EQ(out, "9.02\n");
    EXPECT_EQ(texts().back(), "]put<662e7073>.runfile");
    TearDown();
    SetUp();
    EXPECT_EQ(run({"-v"}), -110);
    EXPECT_EQ(out, "Quillmarker 9.02 (2011-03-30)\nCopyright (C) 2011 The Quillmarker authors.  "
                   "All rights reserved.\n");
    EXPECT_EQ(minst->init_done, 0);  // no start-up file was needed
}

TEST_F(CommandLine, HelpText)
{
    EXPECT_EQ(run({"-h"}), -110);
    EXPECT_EQ(out.rfind("Quillmarker 9.02 (2011-03-30)\n", 0), 0u);
    EXPECT_NE(out.find("Usage: qm [switches] [file1.ps file2.ps ...]\n"), std::string::npos);
    EXPECT_NE(
        out.find(
            "\nInput formats: PostScript PostScriptLevel1 PostScriptLevel2 PostScriptLevel3 PDF\n"),
        std::string::npos);
    EXPECT_NE(out.find(std::string("\nDefault output device: ") +
                       qm_devicename(qm_getdefaultdevice()) + "\n"),
              std::string::npos);
    // The devices, sorted, in lines of at most 76 columns.
    const size_t from = out.find("Available devices:\n") + std::strlen("Available devices:\n");
    const size_t to = out.find("Search path:\n");
    ASSERT_LT(from, to);
    std::vector<std::string> names;
    size_t pos = from;
    while (pos < to) {
        const size_t eol = out.find('\n', pos);
        EXPECT_LE(eol - pos, 76u);
        EXPECT_EQ(out.compare(pos, 3, "   "), 0);
        for (size_t p = pos + 3; p < eol;) {
            size_t e = out.find(' ', p);
            // A space beyond eol belongs to the indentation of the next line, so the last name of
            // a line is cut at the newline.
            if (e == std::string::npos || e > eol)
                e = eol;
            names.push_back(out.substr(p, e - p));
            p = e + 1;
        }
        pos = eol + 1;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(int(names.size()), qm_lib_device_list(nullptr));
    EXPECT_NE(out.find("Search path:\n   " + dir.path() + " : %rom%Resource/Init/ : %rom%lib/ :"),
              std::string::npos);
    EXPECT_NE(
        out.find("\nInitialization files are compiled into the executable.\n"
                 "For more information, see /usr/local/share/quillmarker/9.02/doc/Use.htm.\n"),
        std::string::npos);
}

TEST_F(CommandLine, UnknownSwitchIsReportedAndIgnored)
{
    ASSERT_EQ(run({"-Y", "--x", "-q"}), 0);
    EXPECT_EQ(err, "Unknown switch -Y - ignoring\nUnknown switch --x - ignoring\n");
    EXPECT_EQ(value("QUIET"), "true");
}

TEST_F(CommandLine, DebugFlags)
{
    // qm_debug outlives the instance, so these flags are cleared before the run and the whole
    // table after it, lest another test start with them set.
    qm_debug['a'] = qm_debug['b'] = 0;
    ASSERT_EQ(run({"-Zab", "-Z-a", "-A", "-E", "-E-"}), 0);
    EXPECT_EQ(qm_debug['a'], 0);
    EXPECT_EQ(qm_debug['b'], 1);
    EXPECT_EQ(qm_debug['@'], 1);
    EXPECT_EQ(qm_debug['#'], 0);
    char flags[128] = {};
    // 0xe1 & 0x7f = 0x61, which is 'a'; without the mask the index would lie outside the 128
    // entries.
    set_debug_flags("\xe1", flags);  // masked to 7 bits
    EXPECT_EQ(flags['a'], 1);
    std::memset(qm_debug, 0, sizeof qm_debug);
}

TEST_F(CommandLine, StdoutRedirection)
{
    ASSERT_EQ(run({"-sstdout=%stderr"}), 0);
    qm_lib_ctx *ctx = heap->lib_ctx;
    EXPECT_TRUE(ctx->stdout_is_redirected);
    EXPECT_TRUE(ctx->stdout_to_stderr);
    TearDown();
    SetUp();
    const std::string file = dir.path() + "/out.txt";
    ASSERT_EQ(run({"-sstdout=" + file}), 0);
    // The pointer taken from the first instance is stale after TearDown, so it is fetched again
    // from the current heap.
    ctx = heap->lib_ctx;
    EXPECT_TRUE(ctx->stdout_is_redirected);
    EXPECT_NE(ctx->fstdout2, nullptr);
    TearDown();  // the end of the instance closes the file
    SetUp();
    EXPECT_EQ(run({"-sstdout=" + dir.path() + "/no/such/dir"}), -9);
}

TEST_F(CommandLine, DashXFeedsABinaryTokenAndThenQuits)
{
    EXPECT_EQ(run({"-X"}), -101);
    std::vector<std::string> got = texts();
    ASSERT_GE(got.size(), 2u);
    got.erase(got.begin(), got.end() - 2);
    // The literal is split after \x03 because a, b and c are hexadecimal digits and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(got, (std::vector<std::string>{std::string("\x8e\x03") + "abc", "== flush\n"}));
}

TEST_F(CommandLine, RunBufferModeReportsAFileThatCannotBeOpened)
{
    EXPECT_EQ(run({"-B10", "/no/such/file.ps"}), -9);
    EXPECT_EQ(out, "Unable to open /no/such/file.ps for reading");
}

TEST_F(CommandLine, RunBufferModeFeedsTheFileInPieces)
{
    dir.write("f.ps", "abcdefg");
    // Seven bytes in pieces of at most three make 3 + 3 + 1, so the last text is shorter than the
    // buffer.
    ASSERT_EQ(run({"-B3", dir.path() + "/f.ps"}), 0);
    std::vector<std::string> got = texts();
    got.erase(got.begin());  // the job-server line
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "g"}));
}

}  // namespace
