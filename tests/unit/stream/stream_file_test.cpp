// File streams on stdio files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "stream/stream_file.h"

namespace {

// Gives each test its own heap and an existing, empty temporary file. Tests reach the file by its
// path, so they can open it in any mode and read it back after the stream is closed.
class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        mem = heap;
        // An empty TMPDIR is treated like a missing one. Otherwise the file would be created in
        // the root directory.
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/qm_sfileXXXXXX";
        // mkstemp replaces the X characters in path and creates the file. Its descriptor is closed
        // because the tests open the file again by name.
        int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override
    {
        unlink(path.c_str());
        qm_malloc_release(heap);
    }

    void write_file(const std::string &data)
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    std::string file_contents()
    {
        FILE *f = std::fopen(path.c_str(), "rb");
        std::string out;
        // A file that cannot be opened gives an empty string, so a comparison with the expected
        // text fails instead of crashing.
        for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;)
            out += char(c);
        if (f != nullptr)
            std::fclose(f);
        return out;
    }
    // The character at offset n is n % 10, so a character read back tells where it came from:
    // offset 95 holds '5'.
    static std::string digits(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += char('0' + i % 10);
        return s;
    }
    // Stops at any negative code, so the end of data and an error look alike here. Tests that care
    // look at end_status. A stream with close_at_eod set is closed on return.
    static std::string read_all(stream *s)
    {
        std::string out;
        for (int c; (c = sgetc(s)) >= 0;)
            out += char(c);
        return out;
    }
    long used()
    {
        qm_memory_status_t st;
        qm_memory_status(mem, &st);
        return long(st.used);
    }

    qm_malloc_memory_t *heap = nullptr;
    qm_memory_t *mem = nullptr;
    std::string path;
};

// Stands in for a device's open procedure. It ignores the device and the buffer for the opened
// name, and leaves a null file on failure.
int test_fopen(qx_io_device *, const char *fname, const char *access, FILE **pfile, char *, uint)
{
    *pfile = std::fopen(fname, access);
    return *pfile != nullptr ? 0 : qm_error_undefinedfilename;
}

TEST_F(FileStreamTest, ReadStreamSeeksInsideItsBufferWithoutTouchingTheFile)
{
    write_file(digits(100));
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    byte buf[64];
    stream s;
    s_init(&s, mem);
    sread_file(&s, f, buf, sizeof(buf));
    EXPECT_TRUE(s_can_seek(&s));
    EXPECT_EQ(sgetc(&s), '0');
    // One sgetc fills the whole 64-byte buffer, so the FILE stands at 64 while the stream stands
    // at 1.
    off_t at = ftello(f);
    EXPECT_EQ(at, 64);
    // Offset 40 lies in the buffered range 0 to 63, so only the read position moves. An unchanged
    // ftello shows that the file was not asked to seek.
    EXPECT_EQ(spseek(&s, 40), 0);
    EXPECT_EQ(ftello(f), at);
    EXPECT_EQ(sgetc(&s), '0');
    EXPECT_EQ(stell(&s), 41);
    EXPECT_EQ(spseek(&s, 95), 0);  // outside the buffer
    EXPECT_EQ(sgetc(&s), '5');
    EXPECT_EQ(spseek(&s, -1), ERRC);
    sclose(&s);
}

TEST_F(FileStreamTest, SubfileReadsExactlyItsWindow)
{
    write_file(digits(300));
    FILE *f = std::fopen(path.c_str(), "rb");
    byte buf[64];
    stream s;
    s_init(&s, mem);
    sread_file(&s, f, buf, sizeof(buf));
    // The window covers file offsets 100 to 109. Positions now count from its start, and since the
    // file goes on to 300 only the window can end the data.
    ASSERT_EQ(sread_subfile(&s, 100, 10), 0);
    EXPECT_EQ(stell(&s), 0);
    EXPECT_EQ(sread_subfile(&s, 0, 5), ERRC);  // already restricted
    // The stream must stay open at the end of data, because the test goes on to ask its position
    // and seek.
    s.close_at_eod = false;
    EXPECT_EQ(read_all(&s), "0123456789");
    EXPECT_EQ(s.end_status, EOFC);
    EXPECT_EQ(stell(&s), 10);
    // Position 10 is the end of the window and is where reading stopped; 11 is the first one
    // refused.
    EXPECT_EQ(spseek(&s, 11), ERRC);  // beyond the limit
    EXPECT_EQ(spseek(&s, 3), 0);
    EXPECT_EQ(sgetc(&s), '3');
    sclose(&s);
}

TEST_F(FileStreamTest, SubfileOverBufferedBytesStillEndsAtTheWindow)
{
    write_file(digits(300));
    FILE *f = std::fopen(path.c_str(), "rb");
    byte buf[64];
    stream s;
    s_init(&s, mem);
    sread_file(&s, f, buf, sizeof(buf));
    EXPECT_EQ(sgetc(&s), '0');  // buffers bytes 0..63
    // The window, offsets 20 to 29, lies inside bytes already read. The 34 buffered bytes after it
    // must be cut off too, not only later reads from the file.
    ASSERT_EQ(sread_subfile(&s, 20, 10), 0);
    EXPECT_EQ(stell(&s), 0);
    s.close_at_eod = false;
    EXPECT_EQ(read_all(&s), "0123456789");
    sclose(&s);
}

TEST_F(FileStreamTest, AvailableCountsBufferAndRestOfFile)
{
    write_file(digits(100));
    FILE *f = std::fopen(path.c_str(), "rb");
    byte buf[32];
    stream s;
    s_init(&s, mem);
    sread_file(&s, f, buf, sizeof(buf));
    sgetc(&s);
    int64_t avail = 0;
    EXPECT_EQ(savailable(&s, &avail), 0);
    // The count joins both places: 31 bytes left in the 32-byte buffer and 68 not yet read from
    // the file.
    EXPECT_EQ(avail, 99);
    sclose(&s);
}

TEST_F(FileStreamTest, ReadPlusSwitchesToWritingAndBack)
{
    write_file("abcdefgh");
    stream *s = nullptr;
    ASSERT_EQ(
        file_open_stream(path.c_str(), uint(path.size()), "r+", 0, &s, nullptr, test_fopen, mem),
        0);
    EXPECT_EQ(sgetc(s), 'a');
    EXPECT_EQ(sgetc(s), 'b');
    // All 8 bytes were read ahead, so the FILE is at the end. The switch must bring it back to the
    // stream's position 2, or "XY" would land after 'h'.
    ASSERT_EQ(sswitch(s, true), 0);
    EXPECT_TRUE(s_is_writing(s));
    EXPECT_EQ(stell(s), 2);
    uint n;
    EXPECT_EQ(sputs(s, reinterpret_cast<const byte *>("XY"), 2, &n), 0);
    // Switching back has to write out the buffered "XY" first. Reading then goes on at 4, with
    // 'e'.
    ASSERT_EQ(sswitch(s, false), 0);
    EXPECT_TRUE(s_is_reading(s));
    EXPECT_EQ(stell(s), 4);
    EXPECT_EQ(sgetc(s), 'e');
    EXPECT_EQ(s->procs.close, file_close_file);
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(file_contents(), "abXYefgh");
    // Closing leaves the stream record allocated, and the caller frees it.
    qm_free_object(mem, s, "test");
}

TEST_F(FileStreamTest, ReadOnlyFileRefusesToSwitchToWriting)
{
    write_file("abc");
    stream *s = nullptr;
    ASSERT_EQ(
        file_open_stream(path.c_str(), uint(path.size()), "r", 0, &s, nullptr, test_fopen, mem), 0);
    // A refused switch must leave the stream as it was, still readable from the first byte.
    EXPECT_EQ(sswitch(s, true), ERRC);
    EXPECT_EQ(sgetc(s), 'a');
    sclose(s);
    qm_free_object(mem, s, "test");
}

TEST_F(FileStreamTest, WritePlusWritesThenReadsBack)
{
    stream *s = nullptr;
    ASSERT_EQ(
        file_open_stream(path.c_str(), uint(path.size()), "w+", 0, &s, nullptr, test_fopen, mem),
        0);
    const std::string text = digits(50);
    uint n;
    EXPECT_EQ(sputs(s, reinterpret_cast<const byte *>(text.data()), uint(text.size()), &n), 0);
    // The 50 characters may still be in the buffer, so the switch must write them out before they
    // can be read. After the seek to 10, 40 remain.
    ASSERT_EQ(sswitch(s, false), 0);
    EXPECT_EQ(spseek(s, 10), 0);
    s->close_at_eod = false;
    EXPECT_EQ(read_all(s), text.substr(10));
    sclose(s);
    qm_free_object(mem, s, "test");
}

TEST_F(FileStreamTest, AppendStreamStartsAtTheEnd)
{
    write_file("head");
    stream *s = nullptr;
    ASSERT_EQ(
        file_open_stream(path.c_str(), uint(path.size()), "a", 0, &s, nullptr, test_fopen, mem), 0);
    // The modes are compared as a whole, so an append stream must not carry the seek flag.
    EXPECT_EQ(s->modes, s_mode_write | s_mode_append);
    // The position counts the 4 bytes already in the file, not just those written through this
    // stream.
    EXPECT_EQ(stell(s), 4);
    uint n;
    sputs(s, reinterpret_cast<const byte *>("tail"), 4, &n);
    EXPECT_EQ(stell(s), 8);
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(file_contents(), "headtail");
    qm_free_object(mem, s, "test");
}

TEST_F(FileStreamTest, StandardOutputIsNotSeekable)
{
    byte buf[16];
    stream s;
    s_init(&s, mem);
    swrite_file(&s, stdout, buf, sizeof(buf));
    // Write must be the only mode, so a seek flag on standard output would fail here.
    EXPECT_EQ(s.modes, s_mode_write);
    s.file = nullptr;  // never close the process's stdout
}

TEST_F(FileStreamTest, CharacterDevicesAreReadOneByteAtATime)
{
    FILE *f = std::fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    byte *buf = qm_alloc_bytes(mem, 64, "test");
    stream s;
    s_init(&s, mem);
    file_init_stream(&s, f, "r", buf, 64);
    // The buffer has 64 bytes but only one is used, so that a read from an interactive device does
    // not wait for more input than was asked for.
    EXPECT_EQ(s.bsize, 1u);
    EXPECT_EQ(sgetc(&s), EOFC);
}

TEST_F(FileStreamTest, OpenAndCloseLeaveNothingAllocatedButTheStream)
{
    write_file("xyz");
    long before = used();
    stream *s = nullptr;
    ASSERT_EQ(
        file_open_stream(path.c_str(), uint(path.size()), "r", 0, &s, nullptr, test_fopen, mem), 0);
    // The size 0 passed to the open call selects the default.
    EXPECT_EQ(s->bsize, file_default_buffer_size);
    EXPECT_EQ(s->read_id, 1);
    EXPECT_EQ(read_all(s), "xyz");  // end of data closes the stream
    EXPECT_FALSE(s_is_valid(s));
    // The id changes on closing, so a reference that kept the old id no longer matches the stream.
    EXPECT_NE(s->read_id, 1);
    qm_free_object(mem, s, "test");
    // Only the stream is freed by hand, so the count can match only if closing freed the buffer.
    EXPECT_EQ(used(), before);
}

TEST_F(FileStreamTest, FinalizingAnOpenFileStreamClosesItButLeavesTheBuffer)
{
    stream *s = nullptr;
    ASSERT_EQ(
        file_open_stream(path.c_str(), uint(path.size()), "w", 0, &s, nullptr, test_fopen, mem), 0);
    // The pointer is kept now because the stream may not give it back after finalization, and the
    // test has to free the buffer itself.
    byte *buffer = s->cbuf;
    uint n;
    sputs(s, reinterpret_cast<const byte *>("kept"), 4, &n);
    stream_finalize(s);
    EXPECT_FALSE(s_is_valid(s));
    EXPECT_EQ(s->file, nullptr);
    // Finalization must also write out pending data, as a normal close does.
    EXPECT_EQ(file_contents(), "kept");
    qm_free_object(mem, buffer, "test");  // still allocated: the collector's to free
    qm_free_object(mem, s, "test");
}

TEST_F(FileStreamTest, FailingOpenFreesWhatWasPrepared)
{
    long before = used();
    std::string missing = path + ".missing";
    // The starting value is not null, so the check below shows that the failing call itself
    // cleared it.
    stream *s = reinterpret_cast<stream *>(1);
    EXPECT_EQ(file_open_stream(missing.c_str(), uint(missing.size()), "r", 0, &s, nullptr,
                               test_fopen, mem),
              qm_error_undefinedfilename);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(used(), before);
}

TEST_F(FileStreamTest, PrepareRejectsANameThatFillsTheBuffer)
{
    stream *s = nullptr;
    char fmode[file_mode_buffer_size];
    std::string name(16, 'n');
    // The name and its terminating zero must both fit in the 16-byte buffer: 16 characters fail
    // and 15 just fit.
    EXPECT_EQ(file_prepare_stream(name.c_str(), 16, "r", 16, &s, fmode, mem), qm_error_limitcheck);
    ASSERT_EQ(file_prepare_stream(name.c_str(), 15, "r", 16, &s, fmode, mem), 0);
    EXPECT_STREQ(fmode, "r");
    // The prepared stream keeps the name in its own buffer until a file is attached. Skipping one
    // of the 16 characters leaves the 15 expected.
    EXPECT_STREQ(reinterpret_cast<char *>(s->cbuf), name.c_str() + 1);
    EXPECT_FALSE(s_is_valid(s));
    // No file is attached, so there is nothing to close, and the buffer and stream are freed
    // separately.
    qm_free_object(mem, s->cbuf, "test");
    qm_free_object(mem, s, "test");
}

TEST_F(FileStreamTest, OpeningWithoutANameGivesAPreparedStream)
{
    stream *s = nullptr;
    // A null name is not an error: the stream is prepared and the open procedure has nothing to
    // open.
    EXPECT_EQ(file_open_stream(nullptr, 0, "w", 0, &s, nullptr, test_fopen, mem), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s_is_valid(s));
    qm_free_object(mem, s->cbuf, "test");
    qm_free_object(mem, s, "test");
    // The file exists, so it is the access string "x" that is refused.
    EXPECT_EQ(file_open_stream(path.c_str(), 3, "x", 0, &s, nullptr, test_fopen, mem),
              qm_error_invalidfileaccess);
}

}  // namespace
