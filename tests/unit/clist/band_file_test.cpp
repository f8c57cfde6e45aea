// Band files: MEMFILE's blocks, positions, reading instances, deletion and
// compression, and the scratch files on disk.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "clist/clist_io.h"
#include "device/device_fixture.h"

namespace {

// Both tables of procedures are obtained with the fixture's allocator, and the tests reach the
// files only through them, apart from the memfile_ calls that inspect or tune a file in memory.
struct BandFileTest : devtest::DeviceTest {
    const clist_io_procs *mem_io() { return clist_io_procs_memory(mem()); }
    const clist_io_procs *file_io() { return clist_io_procs_file(mem()); }

    // A new in-memory file; its name in fname.
    clist_file_ptr open_new(char fname[CLIST_FNAME_SIZE])
    {
        // An empty name asks fopen to make up a new one and write it into the buffer.
        fname[0] = 0;
        clist_file_ptr f = nullptr;
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed open is
        // recorded here and f is returned null for the caller to check.
        EXPECT_EQ(mem_io()->fopen(fname, "w+", &f, mem(), mem(), true), 0);
        return f;
    }
    static std::vector<byte> pattern(size_t n, unsigned seed)
    {
        std::vector<byte> v(n);
        // i * 7 repeats every 256 bytes, which makes the data compress well; i >> 9 adds one more
        // every 512 bytes so that distant stretches differ. With seed 3, bytes 0 and 256 are both
        // 3 and byte 512 is 4.
        for (size_t i = 0; i < n; ++i)
            v[i] = (byte)((i * 7 + seed + (i >> 9)) & 0xff);
        return v;
    }
};

TEST_F(BandFileTest, BothTablesAreRegistered)
{
    ASSERT_NE(mem_io(), nullptr);
    ASSERT_NE(file_io(), nullptr);
    EXPECT_NE(mem_io(), file_io());
}

TEST_F(BandFileTest, InMemoryNamesCarryTheirMarkAndASerialNumber)
{
    char a[CLIST_FNAME_SIZE], b[CLIST_FNAME_SIZE];
    clist_file_ptr fa = open_new(a), fb = open_new(b);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    for (const char *n : {a, b}) {
        // char may be signed, in which case the mark would read as -1 without the cast.
        EXPECT_EQ((byte)n[0], 0xff);
        EXPECT_EQ(std::string(n + 1, 2), "0x");
        EXPECT_GT(std::strlen(n), 3u);
        // The run of hex digits must reach the end of the name. The message starts at n + 1 to
        // leave out the unprintable mark.
        EXPECT_EQ(std::strspn(n + 3, "0123456789abcdef"), std::strlen(n + 3)) << n + 1;
    }
    EXPECT_STRNE(a, b);
    // No name is an address: an unknown one is refused, never followed.
    char unknown[CLIST_FNAME_SIZE] = "\xff"
                                     "0x7fffffffffff";
    clist_file_ptr f = nullptr;
    EXPECT_EQ(mem_io()->fopen(unknown, "r", &f, mem(), mem(), false), qm_error_ioerror);
    EXPECT_EQ(mem_io()->unlink(mem(), unknown), qm_error_invalidfileaccess);
    // The literal is split because a \x escape takes in every hex digit that follows it, so the
    // '0' would become part of the escape. The trailing "zz" checks that a name is refused unless
    // all of it is a number.
    char junk[CLIST_FNAME_SIZE] = "\xff"
                                  "0x12zz";
    EXPECT_EQ(mem_io()->fopen(junk, "r", &f, mem(), mem(), false), qm_error_ioerror);
    EXPECT_EQ(mem_io()->fclose(fa, a, true), 0);
    // b was never closed, so deletion by name works on a file its creator still has open; fb must
    // not be used after this.
    EXPECT_EQ(mem_io()->unlink(mem(), b), 0) << "unlinking by name deletes";
    EXPECT_EQ(mem_io()->fopen(b, "r", &f, mem(), mem(), false), qm_error_ioerror) << "gone";
}

TEST_F(BandFileTest, BlocksAndPositions)
{
    char name[CLIST_FNAME_SIZE];
    clist_file_ptr f = open_new(name);
    ASSERT_NE(f, nullptr);
    // One byte more than a block holds, so the last byte is the only one in the second block.
    const std::vector<byte> data = pattern(MEMFILE_DATA_SIZE + 1, 3);
    // Exactly one block's worth: one block.
    ASSERT_EQ(mem_io()->fwrite_chars(data.data(), MEMFILE_DATA_SIZE, f), (int)MEMFILE_DATA_SIZE);
    const std::uint64_t one_block = memfile_total_space(f);
    EXPECT_EQ(mem_io()->ftell(f), (std::int64_t)MEMFILE_DATA_SIZE);
    // The next byte opens a second block.
    ASSERT_EQ(mem_io()->fwrite_chars(data.data() + MEMFILE_DATA_SIZE, 1, f), 1);
    EXPECT_GT(memfile_total_space(f), one_block);
    EXPECT_EQ(mem_io()->ferror_code(f), 0);
    // A seek to the end of the first block and a read move on to the second.
    ASSERT_EQ(mem_io()->fseek(f, MEMFILE_DATA_SIZE, 0, name), 0);
    byte c = 0;
    ASSERT_EQ(mem_io()->fread_chars(&c, 1, f), 1);
    EXPECT_EQ(c, data[MEMFILE_DATA_SIZE]);
    // A read across the boundary, and past the end of the file.
    ASSERT_EQ(mem_io()->fseek(f, MEMFILE_DATA_SIZE - 2, 0, name), 0);
    byte three[8];
    // The file is MEMFILE_DATA_SIZE + 1 long, so three bytes are left from two before the
    // boundary. A short read returns what there is.
    EXPECT_EQ(mem_io()->fread_chars(three, 8, f), 3);
    EXPECT_EQ(0, std::memcmp(three, data.data() + MEMFILE_DATA_SIZE - 2, 3));
    // Seeks outside the file are refused.
    EXPECT_LT(mem_io()->fseek(f, -1, 0, name), 0);
    // One past the end. The end itself, MEMFILE_DATA_SIZE + 1, is a valid position, as the seek
    // from the end below shows.
    EXPECT_LT(mem_io()->fseek(f, MEMFILE_DATA_SIZE + 2, 0, name), 0);
    EXPECT_LT(mem_io()->fseek(f, 0, 3, name), 0);
    ASSERT_EQ(mem_io()->fseek(f, 0, 2, name), 0);
    EXPECT_EQ(mem_io()->ftell(f), (std::int64_t)MEMFILE_DATA_SIZE + 1);
    // Writing at position 0 empties the file first.
    mem_io()->rewind(f, false, name);
    // The rewind was told not to discard the data, so it is this write that drops the old
    // contents; otherwise the end would still be at MEMFILE_DATA_SIZE + 1 instead of 2.
    ASSERT_EQ(mem_io()->fwrite_chars("ab", 2, f), 2);
    ASSERT_EQ(mem_io()->fseek(f, 0, 2, name), 0);
    EXPECT_EQ(mem_io()->ftell(f), 2);
    EXPECT_EQ(mem_io()->fclose(f, name, true), 0);
}

TEST_F(BandFileTest, AReadingInstanceKeepsItsOwnPositionAndHoldsTheBase)
{
    char name[CLIST_FNAME_SIZE];
    clist_file_ptr base = open_new(name);
    ASSERT_NE(base, nullptr);
    // One and a half blocks, so the writer's position at the end is in a different block from the
    // one the instance reads.
    const std::vector<byte> data = pattern(3 * MEMFILE_DATA_SIZE / 2, 9);
    ASSERT_EQ(mem_io()->fwrite_chars(data.data(), (uint)data.size(), base), (int)data.size());
    // Opened by name while the writer has it: an instance.
    char again[CLIST_FNAME_SIZE];
    // The instance gets a name buffer of its own, which leaves name untouched for the later calls
    // on base.
    std::memcpy(again, name, CLIST_FNAME_SIZE);
    clist_file_ptr inst = nullptr;
    // The result 1 tells an instance from a plain open, which returns 0, so callers must not take
    // every nonzero result for an error.
    ASSERT_EQ(mem_io()->fopen(again, "r", &inst, mem(), mem(), false), 1);
    ASSERT_NE(inst, base);
    byte buf[100];
    ASSERT_EQ(mem_io()->fread_chars(buf, 100, inst), 100);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 100));
    EXPECT_EQ(mem_io()->ftell(inst), 100);
    EXPECT_EQ(mem_io()->ftell(base), (std::int64_t)data.size()) << "the writer stays at its end";
    ASSERT_EQ(mem_io()->fseek(base, 5, 0, name), 0);
    EXPECT_EQ(mem_io()->ftell(inst), 100);
    // The base cannot be deleted, nor emptied, while the instance reads it.
    err.clear();
    // The refused close leaves base open and usable, as the calls below depend on it.
    EXPECT_EQ(mem_io()->fclose(base, name, true), qm_error_invalidfileaccess);
    EXPECT_NE(err.find(std::string("Attempt to delete a memfile still open for read: ") + name),
              std::string::npos)
        << err;
    mem_io()->rewind(base, true, name);
    // The refusal to empty the file is read back from the file's error code, not from rewind
    // itself.
    EXPECT_EQ(mem_io()->ferror_code(base), qm_error_ioerror);
    ASSERT_EQ(mem_io()->fread_chars(buf, 100, inst), 100);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 100, 100)) << "the data are intact";
    // Closing the instance leaves the base whole; then it can go.
    EXPECT_EQ(mem_io()->fclose(inst, again, false), 0);
    mem_io()->rewind(base, false, name);
    ASSERT_EQ(mem_io()->fread_chars(buf, 100, base), 100);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 100));
    // Works only because the instance was closed first.
    EXPECT_EQ(mem_io()->unlink(mem(), name), 0);
}

TEST_F(BandFileTest, AClosedFileReopensByNameAsItself)
{
    char name[CLIST_FNAME_SIZE];
    clist_file_ptr f = open_new(name);
    ASSERT_EQ(mem_io()->fwrite_chars("xyz", 3, f), 3);
    ASSERT_EQ(mem_io()->fclose(f, name, false), 0);
    clist_file_ptr g = nullptr;
    ASSERT_EQ(mem_io()->fopen(name, "r", &g, mem(), mem(), false), 0);
    // With nobody else holding the file, reopening gives back the same object instead of an
    // instance.
    EXPECT_EQ(g, f);
    mem_io()->rewind(g, false, name);
    char buf[3];
    EXPECT_EQ(mem_io()->fread_chars(buf, 3, g), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(mem_io()->fclose(g, name, true), 0);
}

TEST_F(BandFileTest, CompressedBlocksReadBackIdentical)
{
    char name[CLIST_FNAME_SIZE];
    clist_file_ptr f = open_new(name);
    ASSERT_NE(f, nullptr);
    // The data below is over twenty blocks long, so writing it passes this limit well before the
    // end and compression must start on the way.
    memfile_set_compress_threshold(f, 3 * MEMFILE_DATA_SIZE);
    // Twenty blocks of mixed data: some compress well, some hardly.
    std::vector<byte> data = pattern(20 * MEMFILE_DATA_SIZE + 777, 1);
    unsigned x = 12345;
    // Blocks 5 and 6 are overwritten with pseudo-random bytes, which hardly compress; the others
    // keep the repeating pattern.
    for (size_t i = 5 * MEMFILE_DATA_SIZE; i < 7 * MEMFILE_DATA_SIZE; ++i) {
        x = x * 1103515245 + 12345;
        data[i] = (byte)(x >> 16);
    }
    for (size_t at = 0; at < data.size(); at += 1000) {
        // The last piece is shorter than 1000 bytes if the size is not a multiple of it.
        const uint n = (uint)std::min<size_t>(1000, data.size() - at);
        ASSERT_EQ(mem_io()->fwrite_chars(data.data() + at, n, f), (int)n);
    }
    EXPECT_TRUE(memfile_is_compressing(f));
    EXPECT_LT(memfile_total_space(f), data.size() / 2) << "compressed";
    EXPECT_EQ(mem_io()->ferror_code(f), 0);
    // Read back in order, then out of order through seeks.
    mem_io()->rewind(f, false, name);
    std::vector<byte> back(data.size());
    ASSERT_EQ(mem_io()->fread_chars(back.data(), (uint)back.size(), f), (int)back.size());
    EXPECT_TRUE(back == data);
    // The offsets jump back and forth between blocks. 6 * MEMFILE_DATA_SIZE - 1 is the last byte
    // of block 5, so its 64-byte read takes one byte there and 63 from block 6. The casts give the
    // braced list a single element type.
    for (std::int64_t at : {19 * (std::int64_t)MEMFILE_DATA_SIZE + 5, (std::int64_t)3,
                            6 * (std::int64_t)MEMFILE_DATA_SIZE - 1, (std::int64_t)0}) {
        ASSERT_EQ(mem_io()->fseek(f, at, 0, name), 0);
        byte buf[64];
        ASSERT_EQ(mem_io()->fread_chars(buf, 64, f), 64);
        EXPECT_EQ(0, std::memcmp(buf, data.data() + at, 64)) << at;
    }
    // An instance of a compressed file decodes on its own.
    clist_file_ptr inst = nullptr;
    char again[CLIST_FNAME_SIZE];
    std::memcpy(again, name, CLIST_FNAME_SIZE);
    ASSERT_EQ(mem_io()->fopen(again, "r", &inst, mem(), mem(), false), 1);
    // Cleared so that the comparison cannot succeed on what the first read left behind.
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(mem_io()->fread_chars(back.data(), (uint)back.size(), inst), (int)back.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(mem_io()->fclose(inst, again, false), 0);
    // Emptied, it starts again uncompressed.
    mem_io()->rewind(f, true, name);
    EXPECT_FALSE(memfile_is_compressing(f));
    EXPECT_EQ(mem_io()->fclose(f, name, true), 0);
}

TEST_F(BandFileTest, ScratchFiles)
{
    char name[CLIST_FNAME_SIZE] = "";
    clist_file_ptr f = nullptr;
    // Nothing to read without a name.
    EXPECT_EQ(file_io()->fopen(name, "r", &f, mem(), mem(), false), qm_error_invalidfileaccess);
    // The same empty name that reading refused is accepted for writing, and fopen fills it in.
    ASSERT_EQ(file_io()->fopen(name, "w+", &f, mem(), mem(), false), 0);
    ASSERT_NE(name[0], 0);
    EXPECT_EQ(access(name, F_OK), 0);
    const std::vector<byte> data = pattern(5000, 4);
    ASSERT_EQ(file_io()->fwrite_chars(data.data(), 5000, f), 5000);
    EXPECT_EQ(file_io()->ftell(f), 5000);
    ASSERT_EQ(file_io()->fseek(f, 4990, 0, name), 0);
    byte small[8];
    EXPECT_EQ(file_io()->fread_chars(small, 8, f), 8) << "small reads go byte by byte";
    EXPECT_EQ(0, std::memcmp(small, data.data() + 4990, 8));
    // The file is 5000 bytes long and the first read ended at 4998, so two bytes remain. Reaching
    // the end is not an error, as the next check shows.
    EXPECT_EQ(file_io()->fread_chars(small, 8, f), 2);
    EXPECT_EQ(file_io()->ferror_code(f), 0);
    file_io()->rewind(f, true, name);  // emptied
    // Seeking to the end shows the length: 0 means that the rewind really emptied the file and did
    // not just move the position.
    ASSERT_EQ(file_io()->fseek(f, 0, 2, name), 0);
    EXPECT_EQ(file_io()->ftell(f), 0);
    EXPECT_EQ(file_io()->fclose(f, name, true), 0);
    EXPECT_NE(access(name, F_OK), 0) << "deleted";
}

}  // namespace
