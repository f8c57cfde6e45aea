// The %rom% device over an image built with the packer's node writer.
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "iodev_fixture.h"
#include "romfs_node.h"
#include "stream/rom_fs.h"
#include "stream/stream.h"
#include "stream/stream_file.h"

namespace {

// Text that compresses well, and bytes that do not compress.
std::vector<uint8_t> text_bytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t("abcdefghij /%()\n"[(i * 7 + i / 97 + seed) % 16]);
    return v;
}
std::vector<uint8_t> noise_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = uint8_t(seed >> 24);
    }
    return v;
}

struct rom_file {
    std::string name;
    std::vector<uint8_t> data;
    romfs_packing packing;
};

class RomFs : public IodevFixture {
  protected:
    void SetUp() override
    {
        IodevFixture::SetUp();
        files_ = {
            {"Resource/Init/comp16k", text_bytes(16384, 1), romfs_packing::compressed},
            {"Resource/Init/stored20k", noise_bytes(20000, 7), romfs_packing::smaller},
            {"Resource/Init/empty", {}, romfs_packing::compressed},
            {"Resource/Init/comp40k", text_bytes(40000, 3), romfs_packing::compressed},
            {"Resource/Init/comp16k", text_bytes(10, 2), romfs_packing::compressed},  // shadowed
        };
        nodes_.resize(files_.size());
        for (size_t i = 0; i < files_.size(); ++i) {
            ASSERT_TRUE(romfs_make_node(files_[i].name, files_[i].data.data(),
                                        files_[i].data.size(), files_[i].packing, nodes_[i]));
            table_.push_back(nodes_[i].data());
        }
        table_.push_back(nullptr);
        rom_ = device("%rom%");
        ASSERT_NE(rom_, nullptr);
        ASSERT_NE(rom_->state, nullptr);
        static_cast<romfs_state *>(rom_->state)->nodes = table_.data();
    }

    stream *open(const std::string &name)
    {
        stream *s = nullptr;
        int code = rom_->procs.open_file(rom_, name.data(), uint(name.size()), "r", &s, mem_);
        return code == 0 ? s : nullptr;
    }
    void close(stream *s)
    {
        EXPECT_EQ(sclose(s), 0);
        qm_free_object(mem_, s, "test");
    }
    // Reads to the end in chunks of the given size; the result codes seen
    // after the data are checked by the callers through s->end_status.
    std::vector<uint8_t> read_all(stream *s, uint chunk)
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buf(chunk);
        for (;;) {
            uint n = 0;
            int code = sgets(s, buf.data(), chunk, &n);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            if (code < 0 || n < chunk)
                break;
        }
        return out;
    }
    // The byte offset of a block's data inside node i.
    uint32_t block_offset(size_t i, uint block)
    {
        return get_u32_big_endian(nodes_[i].data() + 4 + 8 * block + 4);
    }

    std::vector<rom_file> files_;
    std::vector<std::vector<uint8_t>> nodes_;
    std::vector<const uint8_t *> table_;
    qx_io_device *rom_ = nullptr;
};

}  // namespace

TEST_F(RomFs, NodeFormat)
{
    // comp16k: compressed bit, one block entry, the name after it.
    const uint8_t *n = nodes_[0].data();
    EXPECT_EQ(get_u32_big_endian(n), 0x80000000u | 16384u);
    EXPECT_STREQ(reinterpret_cast<const char *>(n + 12), "Resource/Init/comp16k");
    EXPECT_EQ(block_offset(0, 0) % 4, 0u);
    // Noise does not compress, so it is stored: two blocks, the last 3616 bytes.
    const uint8_t *s = nodes_[1].data();
    EXPECT_EQ(get_u32_big_endian(s), 20000u);
    EXPECT_EQ(get_u32_big_endian(s + 4), 16384u);
    EXPECT_EQ(get_u32_big_endian(s + 12), 20000u - 16384u);
    // The empty file has no block entries.
    EXPECT_EQ(get_u32_big_endian(nodes_[2].data()), 0x80000000u);
    EXPECT_STREQ(reinterpret_cast<const char *>(nodes_[2].data() + 4), "Resource/Init/empty");
}

TEST_F(RomFs, ReadsBackByteExact)
{
    // Chunk sizes that go through the stream's buffer (1, 100), read straight
    // into the caller's buffer with part of a block (5000), or whole blocks.
    for (size_t i = 0; i < 4; ++i) {
        for (uint chunk : {1u, 100u, 5000u, 16384u, 50000u}) {
            stream *s = open(files_[i].name);
            ASSERT_NE(s, nullptr) << files_[i].name;
            EXPECT_EQ(read_all(s, chunk), files_[i].data) << files_[i].name << " by " << chunk;
            EXPECT_EQ(sgetc(s), EOFC);
            close(s);
        }
    }
}

TEST_F(RomFs, FirstOfTwoEqualNamesWins)
{
    stream *s = open("Resource/Init/comp16k");
    ASSERT_NE(s, nullptr);
    int64_t avail = 0;
    EXPECT_EQ(savailable(s, &avail), 0);
    EXPECT_EQ(avail, 16384);
    close(s);
}

TEST_F(RomFs, OneBlockFileThenEndOfData)
{
    stream *s = open("Resource/Init/comp16k");
    ASSERT_NE(s, nullptr);
    int count = 0;
    while (sgetc(s) >= 0)
        ++count;
    EXPECT_EQ(count, 16384);
    EXPECT_EQ(s->end_status, EOFC);
    close(s);

    // Seeking to the end of a whole-block file succeeds; then end of data.
    s = open("Resource/Init/comp16k");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(spseek(s, 16384), 0);
    EXPECT_EQ(spgetcc(s, false), EOFC);  // without closing the stream
    EXPECT_EQ(spseek(s, 16385), ERRC);
    EXPECT_EQ(spseek(s, -1), ERRC);
    EXPECT_EQ(spseek(s, 16383), 0);
    EXPECT_EQ(sgetc(s), files_[0].data[16383]);
    close(s);
}

TEST_F(RomFs, SeekInsideBufferedBlockDoesNotInflateAgain)
{
    const std::vector<uint8_t> &data = files_[3].data;
    stream *s = open(files_[3].name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sgetc(s), data[0]);  // block 0 is now inflated in the buffer

    // Damage block 0 in the image: any new inflation of it must fail.
    uint8_t *b0 = nodes_[3].data() + block_offset(3, 0);
    for (int i = 2; i < 40; ++i)
        b0[i] ^= 0x5a;

    ASSERT_EQ(spseek(s, 10000), 0);  // inside the buffered block
    EXPECT_EQ(stell(s), 10000);
    EXPECT_EQ(sgetc(s), data[10000]);
    ASSERT_EQ(spseek(s, 3), 0);
    EXPECT_EQ(sgetc(s), data[3]);

    // Another block inflates only that block.
    ASSERT_EQ(spseek(s, 20000), 0);
    EXPECT_EQ(stell(s), 20000);
    EXPECT_EQ(sgetc(s), data[20000]);
    ASSERT_EQ(spseek(s, 39999), 0);
    EXPECT_EQ(sgetc(s), data[39999]);

    // Going back to the damaged block needs it inflated again, and fails.
    EXPECT_EQ(spseek(s, 5), ERRC);
    EXPECT_EQ(s->end_status, ERRC);
    close(s);
}

TEST_F(RomFs, WindowAcrossABlockBoundary)
{
    // A reusable decode reopens the file and restricts it to a window.
    const std::vector<uint8_t> &data = files_[3].data;
    stream *s = open(files_[3].name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sread_subfile(s, 16380, 10), 0);
    EXPECT_EQ(stell(s), 0);
    std::vector<uint8_t> got = read_all(s, 64);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + 16380, data.begin() + 16390));
    close(s);

    s = open(files_[3].name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sread_subfile(s, 20000, 5000), 0);
    EXPECT_EQ(spseek(s, 4999), 0);
    EXPECT_EQ(sgetc(s), data[24999]);
    EXPECT_EQ(spseek(s, 5001), ERRC);
    EXPECT_EQ(spseek(s, 1), 0);
    EXPECT_EQ(sgetc(s), data[20001]);
    close(s);
}

TEST_F(RomFs, DamagedBlockIsAReadError)
{
    uint8_t *b1 = nodes_[3].data() + block_offset(3, 1);
    for (int i = 2; i < 40; ++i)
        b1[i] ^= 0xa5;
    stream *s = open(files_[3].name);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> got = read_all(s, 1000);
    EXPECT_EQ(got.size(), 16384u);  // block 0 is intact
    EXPECT_EQ(s->end_status, ERRC);
    EXPECT_EQ(sgetc(s), ERRC);
    close(s);
}

TEST_F(RomFs, EmptyFile)
{
    stream *s = open("Resource/Init/empty");
    ASSERT_NE(s, nullptr);
    int64_t avail = 0;
    EXPECT_EQ(savailable(s, &avail), 0);
    EXPECT_EQ(avail, -1);
    EXPECT_EQ(spseek(s, 0), 0);
    EXPECT_EQ(spseek(s, 1), ERRC);
    EXPECT_EQ(sgetc(s), EOFC);  // closes at end of data
    EXPECT_FALSE(s_is_valid(s));
    close(s);
}

TEST_F(RomFs, UnknownAndPrefixNames)
{
    EXPECT_EQ(open("Resource/Init/comp16"), nullptr);  // a prefix of a name
    stream *s = nullptr;
    EXPECT_EQ(rom_->procs.open_file(rom_, "nosuch", 6, "r", &s, mem_), qm_error_undefinedfilename);
    struct stat st;
    EXPECT_EQ(rom_->procs.file_status(rom_, "Resource/Init/empt", &st), qm_error_undefinedfilename);
}

TEST_F(RomFs, StatusReportsLengthAndBuildTime)
{
    struct stat st;
    memset(&st, 0xff, sizeof st);
    ASSERT_EQ(rom_->procs.file_status(rom_, "Resource/Init/stored20k", &st), 0);
    EXPECT_EQ(st.st_size, 20000);
    EXPECT_EQ(st.st_mtime, time_t(qm_romfs_buildtime));
    EXPECT_EQ(st.st_ctime, time_t(qm_romfs_buildtime));
    EXPECT_EQ(st.st_mode, 0u);
}

TEST_F(RomFs, CloseInvalidatesFileObjects)
{
    stream *s = open("Resource/Init/comp16k");
    ASSERT_NE(s, nullptr);
    uint16_t before = s->read_id;
    EXPECT_EQ(sclose(s), 0);
    EXPECT_NE(s->read_id, before);
    EXPECT_EQ(s->read_id, s->write_id);
    EXPECT_EQ(s->file, nullptr);
    qm_free_object(mem_, s, "test");
}

TEST_F(RomFs, Enumerate)
{
    void *e = rom_->procs.enumerate_files(rom_, "Resource/Init/*", 15, mem_);
    ASSERT_NE(e, nullptr);
    std::vector<std::string> names;
    char buf[64];
    for (uint len; (len = rom_->procs.enumerate_next(e, buf, sizeof buf)) != qx_enum_end;)
        names.emplace_back(buf, len);
    ASSERT_EQ(names.size(), files_.size());  // table order, duplicates included
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], files_[i].name);

    e = rom_->procs.enumerate_files(rom_, "*empty", 6, mem_);
    ASSERT_NE(e, nullptr);
    const uint len = uint(strlen("Resource/Init/empty"));
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(rom_->procs.enumerate_next(e, buf, len - 1), len);  // too short: not copied
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(rom_->procs.enumerate_next(e, buf, len), qx_enum_end);

    e = rom_->procs.enumerate_files(rom_, "*empty", 6, mem_);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(rom_->procs.enumerate_next(e, buf, len), len);  // exactly long enough
    EXPECT_EQ(std::string(buf, len), "Resource/Init/empty");
    rom_->procs.enumerate_close(e);
}

TEST(RomFsBuiltIn, TableHoldsResourceFiles)
{
    for (const uint8_t *const *p = qm_romfs; *p != nullptr; ++p) {
        uint32_t len = get_u32_big_endian(*p) & 0x7fffffffu;
        const char *name = reinterpret_cast<const char *>(*p + 4 + 8 * ((len + 16383) / 16384));
        // The ICC profiles are packed under iccprofiles/, everything else under Resource/.
        EXPECT_TRUE(strncmp(name, "Resource/", 9) == 0 || strncmp(name, "iccprofiles/", 12) == 0)
            << name;
    }
}
