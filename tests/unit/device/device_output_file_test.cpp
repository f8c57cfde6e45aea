// Output file names: page-number conversions, standard output, pipes and
// the failure message.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "device/device_fixture.h"
#include "device/device_output_file.h"
#include "stream/iodev.h"

namespace {

// Opens output files by name, or only parses the name, and checks which file, pipe or stream comes
// out. The fixture sets up the I/O devices first, since a parsed name resolves to one of them,
// then a device whose PageCount feeds the number in the name, and a temporary directory for the
// files. A file that was opened is closed with the device and name used to open it. TearDown
// releases the device and removes the directory while the heap still exists.
struct OutputFileTest : devtest::DeviceTest {
    qmtest::RecordingDevice *dev = nullptr;
    std::string dir;
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        dev = recorder(1, 1, qx_dci_gray(8));
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qm_outfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        qx_device_retain(dev, false);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        DeviceTest::TearDown();
    }
    bool exists(const std::string &leaf) { return access((dir + "/" + leaf).c_str(), F_OK) == 0; }
    // Opens and closes dir/name; the result of the open.
    int open_close(const std::string &name)
    {
        FILE *f = nullptr;
        const std::string full = dir + "/" + name;
        int code = qx_device_open_output_file(dev, full.c_str(), true, false, &f);
        // After a failed open there is no file to close, and the code goes back to the caller.
        if (code == 0) {
            EXPECT_EQ(qx_device_close_output_file(dev, full.c_str(), f), 0) << name;
        }
        return code;
    }
};

TEST_F(OutputFileTest, PageNumberConversions)
{
    struct Case {
        const char *name;
        int page_count;
        const char *opens;
    };
    // The number is PageCount + 1, so 4 gives 005 and 254 gives ff. Flags act as in printf: in
    // %-05d the minus overrides the zero and pads with spaces, and # puts a 0 before octal 10. A
    // doubled percent sign becomes one, with or without a conversion beside it.
    const Case cases[] = {
        {"out%03d.pgm", 4, "out005.pgm"},
        {"100%%", 0, "100%"},
        {"p%d", 0, "p1"},
        {"p%-4ldx", 8, "p9   x"},
        {"p%+.3i", 1, "p+002"},
        {"z%-05d", 1, "z2    "},
        {"o%#o", 7, "o010"},
        {"h%x%%", 254, "hff%"},
        {"plain", 7, "plain"},
    };
    for (const Case &c : cases) {
        dev->PageCount = c.page_count;
        EXPECT_EQ(open_close(c.name), 0) << c.name;
        EXPECT_TRUE(exists(c.opens)) << c.name << " should open " << c.opens;
    }
}

TEST_F(OutputFileTest, BadNamesAreUndefinedFilename)
{
    // Refused are a second conversion, an unknown letter, a conversion without its letter, and
    // those that do not take an integer.
    for (const char *name : {"a%d%d", "a%q", "a%", "a%5", "a%ls", "%d%s", "%n"}) {
        qm_parsed_file_name pfn;
        const char *fmt;
        EXPECT_EQ(qx_parse_output_file_name(&pfn, &fmt, name, (uint)std::strlen(name), mem()),
                  qm_error_undefinedfilename)
            << name;
    }
    // 250 plain characters pass, but the same name with %d is refused, as room for the longest
    // number is counted in advance.
    const std::string long_name(250, 'x');
    qm_parsed_file_name pfn;
    const char *fmt;
    EXPECT_EQ(
        qx_parse_output_file_name(&pfn, &fmt, long_name.c_str(), (uint)long_name.size(), mem()), 0);
    const std::string with_conv = long_name + "%d";
    EXPECT_EQ(
        qx_parse_output_file_name(&pfn, &fmt, with_conv.c_str(), (uint)with_conv.size(), mem()),
        qm_error_undefinedfilename)
        << "the expansion could pass 259 characters";
    // The width does not fit an int, and is refused instead of wrapping round.
    const std::string wide = "a%999999999999d";
    EXPECT_EQ(qx_parse_output_file_name(&pfn, &fmt, wide.c_str(), (uint)wide.size(), mem()),
              qm_error_undefinedfilename);
    EXPECT_EQ(qx_parse_output_file_name(&pfn, &fmt, "", 0, mem()), 0) << "no file";
}

TEST_F(OutputFileTest, DeviceSelection)
{
    qm_parsed_file_name pfn;
    const char *fmt;
    ASSERT_EQ(qx_parse_output_file_name(&pfn, &fmt, "-", 1, mem()), 0);
    EXPECT_STREQ(pfn.iodev->dname, "%stdout%");
    // Standard output has no file name part, so fname is null and must not be read as a string.
    EXPECT_EQ(pfn.fname, nullptr);
    FILE *f = nullptr;
    ASSERT_EQ(qx_device_open_output_file(dev, "-", true, false, &f), 0);
    // The stream belongs to the library context, which goes on using it after the close.
    EXPECT_EQ(f, qm_lib_ctx_get_interp_instance(mem())->fstdout);
    EXPECT_EQ(qx_device_close_output_file(dev, "-", f), 0) << "standard output is not closed";
    // Standard output takes no name, so text after the device is an error.
    EXPECT_EQ(qx_device_open_output_file(dev, "%stdout%x", true, false, &f),
              qm_error_undefinedfilename);

    ASSERT_EQ(qx_parse_output_file_name(&pfn, &fmt, "|lpr -P x", 9, mem()), 0);
    EXPECT_STREQ(pfn.iodev->dname, "%pipe%");
    // The name is compared by pointer and length: the 9 characters less the bar leave 8.
    EXPECT_EQ(std::string(pfn.fname, pfn.len), "lpr -P x");

    ASSERT_EQ(qx_parse_output_file_name(&pfn, &fmt, "%03d.pgm", 8, mem()), 0)
        << "a leading conversion is not a device";
    EXPECT_EQ(pfn.iodev, qm_getiodevice(mem(), 0));
    // fmt points at the conversion letter itself, past the flag and the width.
    EXPECT_EQ(*fmt, 'd');
}

TEST_F(OutputFileTest, PipeReceivesThePage)
{
    const std::string out = dir + "/piped";
    const std::string name = "|cat > '" + out + "'";
    FILE *f = nullptr;
    ASSERT_EQ(qx_device_open_output_file(dev, name.c_str(), true, false, &f), 0);
    std::fputs("page", f);
    // The check for the file comes after the close, since until then the command may not have run.
    EXPECT_EQ(qx_device_close_output_file(dev, name.c_str(), f), 0);
    EXPECT_TRUE(exists("piped"));
}

TEST_F(OutputFileTest, AFailedCloseIsAnIoerror)
{
    const std::string name = dir + "/lost";
    FILE *f = nullptr;
    ASSERT_EQ(qx_device_open_output_file(dev, name.c_str(), true, false, &f), 0);
    std::fputs("buffered page data", f);
    // The text is still in the buffer of f. With the descriptor gone, the flush made by the close
    // fails, and that failure has to reach the caller.
    close(fileno(f));  // the buffered data can no longer be written
    EXPECT_EQ(qx_device_close_output_file(dev, name.c_str(), f), qm_error_ioerror);
}

TEST_F(OutputFileTest, FailedOpenPrintsTheName)
{
    // The open fails because the folder does not exist. PageCount is 0, so the message shows the
    // expanded name out1 and not the pattern.
    const std::string name = dir + "/missing/out%d";
    FILE *f = nullptr;
    EXPECT_EQ(qx_device_open_output_file(dev, name.c_str(), true, false, &f),
              qm_error_invalidfileaccess);
    EXPECT_NE(err.find("**** Could not open the file " + dir + "/missing/out1 .\n"),
              std::string::npos)
        << err;
}

}  // namespace
