// Library file calls on streams and the %pipe% device.
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "iodev_fixture.h"
#include "romfs_node.h"
#include "stream/file_calls.h"
#include "stream/rom_fs.h"
#include "stream/stream.h"

namespace {

// Collects what the library writes to its error output.
class FileCalls : public IodevFixture {
  protected:
    void SetUp() override
    {
        // The base fixture is set up before mem_ is used to reach the library context.
        IodevFixture::SetUp();
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem_);
        ctx->caller_handle = &errors_;
        // The lambda captures nothing, so the string reaches it through caller_handle and is cast
        // back from h. It appends by len and so needs no terminator, and returns len to report all
        // the text as taken.
        ctx->std_err_fn = [](void *h, const char *str, int len) {
            static_cast<std::string *>(h)->append(str, size_t(len));
            return len;
        };
    }
    // Text piles up here over a whole test, so a test that compares complete messages clears it
    // between calls.
    std::string errors_;
};

}  // namespace

TEST_F(FileCalls, PipeReadsCommandOutput)
{
    // The binary flag is accepted: the host's popen knows only "r" and "w".
    for (const char *mode : {"r", "rb"}) {
        stream *s = sfopen("%pipe%echo hi", mode, mem_);
        ASSERT_NE(s, nullptr) << mode;
        char buf[16] = {};
        // The command yields three bytes, 'h', 'i' and the newline, so the request for 16 comes
        // back short. The zeroed buffer supplies the terminator that the string comparison needs.
        EXPECT_EQ(sfread(buf, 1, sizeof buf, s), 3u);
        EXPECT_STREQ(buf, "hi\n");
        // Only "hi\n" was available, so this read meets the end. After it sfeof answers -1 for
        // true while sferror stays 0: running out of data is not an error.
        EXPECT_EQ(sfgetc(s), -1);
        EXPECT_EQ(sfeof(s), -1);
        EXPECT_EQ(sferror(s), 0);
        EXPECT_EQ(sfclose(s), 0);
    }
}

TEST_F(FileCalls, PipeIsOneWay)
{
    qx_io_device *pipe = device("%pipe%");
    FILE *f = nullptr;
    // Calling the device's own procedure shows the error code, which sfopen reduces to a null
    // stream.
    EXPECT_EQ(pipe->procs.fopen(pipe, "cat", "w+", &f, nullptr, 0), qm_error_invalidfileaccess);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(sfopen("%pipe%cat", "r+", mem_), nullptr);
    EXPECT_EQ(errors_, "");  // an open failure prints nothing
}

TEST_F(FileCalls, PipeWritesCommandInput)
{
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/qm_pipe_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string out = std::string(dir) + "/out";
    std::string cmd = "%pipe%cat >" + out;
    stream *s = sfopen(cmd.c_str(), "w", mem_);
    ASSERT_NE(s, nullptr);
    uint n = 0;
    EXPECT_EQ(sputs(s, reinterpret_cast<const byte *>("fed"), 3, &n), 0);
    EXPECT_EQ(sfclose(s), 0);  // waits for the command
    // The file is read only after sfclose; before the command has ended, it could still be missing
    // or incomplete.
    FILE *f = fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    fclose(f);
    EXPECT_STREQ(buf, "fed");
    // The file goes first because rmdir removes only an empty directory.
    unlink(out.c_str());
    rmdir(dir);
}

TEST_F(FileCalls, OpenFailuresAndTheirMessages)
{
    EXPECT_EQ(sfopen("%rom%", "r", mem_), nullptr);
    EXPECT_EQ(errors_, "sfopen: not allowed with %device only.\n");
    errors_.clear();
    // The text before the second percent names no known device, so parsing itself fails and prints
    // a message. The missing path further down parses well and fails only at the open, which is
    // silent.
    EXPECT_EQ(sfopen("%nosuch%x", "r", mem_), nullptr);
    EXPECT_EQ(errors_, "sfopen: qm_parse_file_name failed.\n");
    errors_.clear();
    EXPECT_EQ(sfopen("/nonexistent/dir/file", "r", mem_), nullptr);
    EXPECT_EQ(errors_, "");
}

TEST_F(FileCalls, WholeFilePatternOnRom)
{
    std::vector<uint8_t> data(30000);
    // Neighbouring bytes differ by 1 or 2 modulo 256, so a read that is off by one position shows
    // up. For example, i = 150 gives 1950 / 7 = 278, stored as 22.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 / 7);
    std::vector<uint8_t> node;
    ASSERT_TRUE(romfs_make_node("iccprofiles/default_gray.icc", data.data(), data.size(),
                                romfs_packing::compressed, node));
    // A null pointer ends the table. The device is pointed at these local objects, so they must
    // outlive the stream opened on them.
    const uint8_t *table[] = {node.data(), nullptr};
    static_cast<romfs_state *>(device("%rom%")->state)->nodes = table;

    stream *s = sfopen("%rom%iccprofiles/default_gray.icc", "r", mem_);
    ASSERT_NE(s, nullptr);
    qm_const_string fname;
    ASSERT_EQ(sfilename(s, &fname), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(fname.data), fname.size),
              "%rom%iccprofiles/default_gray.icc");
    EXPECT_EQ(srewind(s), 0);
    // The third argument picks the base: 0 is the start, 1 the current position and 2 the end.
    // Seeking to the end and asking for the position gives the uncompressed length, not the packed
    // one.
    EXPECT_EQ(sfseek(s, 0, 2), 0);
    long len = sftell(s);
    EXPECT_EQ(len, 30000);
    EXPECT_EQ(srewind(s), 0);
    std::vector<uint8_t> got(static_cast<size_t>(len));
    EXPECT_EQ(sfread(got.data(), 1, got.size(), s), got.size());
    EXPECT_EQ(got, data);

    // Relative and end-relative seeks.
    EXPECT_EQ(sfseek(s, 100, 0), 0);
    EXPECT_EQ(sfseek(s, 50, 1), 0);
    EXPECT_EQ(sftell(s), 150);
    EXPECT_EQ(sfgetc(s), data[150]);
    EXPECT_EQ(sfseek(s, -10, 2), 0);
    EXPECT_EQ(sftell(s), 29990);
    // One byte past the end is refused, and the position stays at 29990, as the read below relies
    // on.
    EXPECT_EQ(sfseek(s, 1, 2), -1);
    // Whole items only: 7-byte items of the last 10 bytes.
    uint8_t items[14];
    // Ten bytes remain, which hold one 7-byte item with 3 bytes over, so the count is 1 and not 2.
    EXPECT_EQ(sfread(items, 7, 2, s), 1u);
    EXPECT_EQ(sfclose(s), 0);
}

TEST_F(FileCalls, OsFileWithoutPrefix)
{
    char name[] = "/tmp/qm_sfopen_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    // With no device prefix, the name goes to the operating system's files.
    stream *s = sfopen(name, "r", mem_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sfseek(s, 0, 2), 0);
    EXPECT_EQ(sftell(s), 3);
    EXPECT_EQ(srewind(s), 0);
    EXPECT_EQ(sfgetc(s), 'a');
    EXPECT_EQ(sfclose(s), 0);
    unlink(name);
}
