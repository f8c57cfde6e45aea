// The persistent disk cache in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/disk_cache.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"

namespace {

// Gives each test its own heap and an empty cache directory, reached through QM_CACHE_DIR. Text
// sent to the context's error callback collects in errors, where a test compares it whole.
class DiskCache : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mem = qm_malloc_init();
        ASSERT_NE(mem, nullptr);
        ASSERT_EQ(qm_config_lib_init(mem), 0);
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
        ctx->caller_handle = &errors;
        ctx->std_err_fn = [](void *h, const char *str, int len) {
            static_cast<std::string *>(h)->append(str, size_t(len));
            return len;
        };
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/qm_cache_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        const char *old = std::getenv("QM_CACHE_DIR");
        // Kept apart from old_value so that TearDown can tell a variable that was unset from one
        // set to an empty string.
        had_old = old != nullptr;
        // The text is copied before setenv below, which may invalidate the pointer that getenv
        // returned.
        if (had_old)
            old_value = old;
        // The slash at the end is given here and left out in TildeStandsForHome; the path in the
        // error message still has a single slash.
        setenv("QM_CACHE_DIR", (dir + "/").c_str(), 1);
    }
    void TearDown() override
    {
        if (had_old)
            setenv("QM_CACHE_DIR", old_value.c_str(), 1);
        else
            unsetenv("QM_CACHE_DIR");
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        qm_malloc_release(mem);
    }
    // An empty index file is enough to turn the cache on; with no such file both insert and query
    // return -1.
    void make_index() { std::ofstream(dir + "/qm_cache").close(); }
    std::string read_file(const std::string &path)
    {
        // A file that cannot be opened reads as an empty string, so a missing item shows up as a
        // failed comparison.
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::vector<std::string> index_lines()
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir + "/qm_cache"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // Asks for at least one byte, since malloc(0) may return null and that would look like a
    // failed allocation.
    static void *alloc(void *, int n) { return std::malloc(size_t(n > 0 ? n : 1)); }
    // Returns the length of the stored data, or -1 on a miss, in which case *data keeps its old
    // value.
    int query(int type, const std::string &key, std::string *data)
    {
        // Starts as a non-null dummy so that the check on a miss proves that the call itself
        // cleared the pointer.
        void *buf = reinterpret_cast<void *>(1);
        int n = qp_cache_query(type, reinterpret_cast<const byte *>(key.data()), int(key.size()),
                               &buf, alloc, nullptr);
        if (n >= 0) {
            *data = std::string(static_cast<char *>(buf), size_t(n));
            // The buffer came from alloc above, hence from malloc, and the caller of the query has
            // to free it.
            std::free(buf);
        } else {
            EXPECT_EQ(buf, nullptr);
        }
        return n;
    }
    int insert(int type, const std::string &key, const std::string &data)
    {
        return qp_cache_insert(type, reinterpret_cast<const byte *>(key.data()), int(key.size()),
                               data.data(), int(data.size()));
    }

    qm_malloc_memory_t *mem = nullptr;
    std::string errors, dir, old_value;
    bool had_old = false;
};

// MD5("abc").
constexpr const char *abc_item = "10.900150983cd24fb0d6963f7d28e17f72";

TEST_F(DiskCache, WithoutAnIndexEveryCallFailsWithOneMessage)
{
    EXPECT_EQ(insert(1, "k", "v"), -1);
    EXPECT_EQ(errors, "pcache: unable to open '" + dir + "/qm_cache'\n");
    errors.clear();
    std::string data;
    EXPECT_EQ(query(1, "k", &data), -1);
    EXPECT_EQ(errors, "pcache: unable to open '" + dir + "/qm_cache'\n");
    EXPECT_EQ(access((dir + "/qm_cache+").c_str(), F_OK), -1);  // nothing left behind
}

TEST_F(DiskCache, InsertWritesTheItemFileAndOneIndexLine)
{
    make_index();
    ASSERT_EQ(insert(16, "abc", "payload"), 0);
    std::string item = read_file(dir + "/" + abc_item);
    // The item is a version byte 0, the key length 3 in four bytes with the low byte first, the
    // key, the data length 7 in the same form and the data: 1 + 4 + 3 + 4 + 7 = 19. The size must
    // be passed because the literal contains zero bytes.
    EXPECT_EQ(item, std::string("\0\3\0\0\0abc\7\0\0\0payload", 19));
    std::vector<std::string> lines = index_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# Quillmarker persistent cache index table");
    // The name is the type in two hex digits (16 gives "10"), a dot and 32 digest digits, 35
    // characters in all. The space is the 36th, so the time starts at offset 36.
    EXPECT_EQ(lines[1].substr(0, 36), std::string(abc_item) + " ");

    // The same key again: still one line, with the later time; another key adds one.
    std::ofstream(dir + "/qm_cache") << "# old\n" << abc_item << " 5\n";
    // The index was just rewritten with time 5 for this item, so a stale time left in place would
    // fail the comparison below.
    const long before = long(std::time(nullptr));
    ASSERT_EQ(insert(16, "abc", "second"), 0);
    lines = index_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GE(std::stol(lines[1].substr(36)), before);
    ASSERT_EQ(insert(2, "xyz", "other"), 0);
    lines = index_lines();
    ASSERT_EQ(lines.size(), 3u);
    // Lines keep their order of insertion: "10." stays ahead of the newer "02.", so the index is
    // not sorted by name.
    EXPECT_EQ(lines[1].substr(0, 35), abc_item);
    EXPECT_EQ(lines[2].substr(0, 3), "02.");
    EXPECT_EQ(errors, "");

    std::string data;
    EXPECT_EQ(query(16, "abc", &data), 6);
    EXPECT_EQ(data, "second");
    EXPECT_EQ(query(2, "xyz", &data), 5);
    EXPECT_EQ(data, "other");
    EXPECT_EQ(query(2, "nothing", &data), -1);
    EXPECT_EQ(index_lines().size(), 3u);  // a miss leaves the lines alone
}

// A job can ask for any number of screens: the cache stays bounded, items
// over 256 KiB are not kept, and the 257th item is refused while the ones
// it has can still be renewed.
TEST_F(DiskCache, SizeAndCountAreBounded)
{
    make_index();
    // Key and data count together: "big" makes 3 + 262142 = 262145 bytes, one over 256 KiB, while
    // "ok" makes exactly 262144 and is kept.
    EXPECT_EQ(insert(3, "big", std::string((256 << 10) - 2, 'x')), -1);
    EXPECT_EQ(insert(3, "ok", std::string((256 << 10) - 2, 'x')), 0);
    // 255 small items join "ok" to reach 256; the header line makes the index 257 lines long.
    for (int i = 1; i < 256; ++i)
        ASSERT_EQ(insert(3, "item" + std::to_string(i), "v"), 0);
    EXPECT_EQ(index_lines().size(), 257u);
    EXPECT_EQ(insert(3, "one too many", "v"), -1);
    // Renewing replaces the line of an item already present, so the count does not grow and the
    // limit does not apply.
    EXPECT_EQ(insert(3, "item7", "renewed"), 0);
    EXPECT_EQ(index_lines().size(), 257u);
    std::string data;
    EXPECT_EQ(query(3, "one too many", &data), -1);
    EXPECT_EQ(query(3, "item7", &data), 7);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(access((dir + "/qm_cache+").c_str(), F_OK), -1);
}

// While the interpreter refuses writing there, nothing is written; reading
// goes on.
TEST_F(DiskCache, WritesOnlyWhereTheInterpreterPermits)
{
    make_index();
    ASSERT_EQ(insert(16, "abc", "payload"), 0);
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    // A negative result from the check refuses the write. The insert reports its own -1, not the
    // -7 returned here.
    ctx->write_file_check = [](const qm_memory_t *, const char *, unsigned) { return -7; };
    EXPECT_EQ(insert(2, "xyz", "other"), -1);
    std::string data;
    EXPECT_EQ(query(16, "abc", &data), 7);
    ctx->write_file_check = nullptr;
    // The header and the line for "abc" remain; the refused insert added neither an index line nor
    // an item file.
    EXPECT_EQ(index_lines().size(), 2u);
    EXPECT_EQ(access((dir + "/02.d16fb36f0911f878998c136191af705e").c_str(), F_OK),
              -1);  // MD5("xyz")
}

TEST_F(DiskCache, KeyWithTheSameDigestButOtherBytesMisses)
{
    make_index();
    ASSERT_EQ(insert(16, "abc", "payload"), 0);
    // Put other key bytes of the same length under the name of "abc".
    std::string path = dir + "/" + abc_item;
    std::string item = read_file(path);
    // Offset 5 is the first key byte, after the version byte and the four length bytes. The file
    // name still matches the digest of "abc", so a miss here shows that the stored key is compared
    // as well.
    item[5] = 'x';
    std::ofstream(path, std::ios::binary) << item;
    std::string data;
    EXPECT_EQ(query(16, "abc", &data), -1);
    // A corrupt version byte misses too.
    item[5] = 'a';
    item[0] = 1;
    std::ofstream(path, std::ios::binary) << item;
    EXPECT_EQ(query(16, "abc", &data), -1);
    // With both bytes restored the item is found again, so the misses came from the edits and did
    // not damage or remove the file.
    item[0] = 0;
    std::ofstream(path, std::ios::binary) << item;
    EXPECT_EQ(query(16, "abc", &data), 7);
}

TEST_F(DiskCache, AllocationFailureAndBadIndexLines)
{
    make_index();
    ASSERT_EQ(insert(3, "k", "data"), 0);
    void *buf = nullptr;
    // The item exists, so the query gets as far as asking for memory. A null from the allocator
    // becomes -1 with a message, unlike a plain miss, which is silent.
    EXPECT_EQ(qp_cache_query(
                  3, reinterpret_cast<const byte *>("k"), 1, &buf,
                  [](void *, int) -> void * { return nullptr; }, nullptr),
              -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(errors, "pcache: couldn't allocate buffer for file data!\n");

    // A line that does not parse ends the reading of the index: what follows is lost.
    std::ofstream(dir + "/qm_cache", std::ios::app) << "garbage\nzz.00 5\n";
    // This insert rewrites the index from the lines it could read: the header, the "03." item and
    // the new "04." one. "garbage" and the line after it are gone.
    ASSERT_EQ(insert(4, "j", "x"), 0);
    std::vector<std::string> lines = index_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 3), "03.");
    EXPECT_EQ(lines[2].substr(0, 3), "04.");
}

TEST_F(DiskCache, TildeStandsForHome)
{
    // Copied into a string because the setenv below may overwrite the text getenv points to.
    // TearDown restores QM_CACHE_DIR but not HOME, so the test puts HOME back itself.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir.c_str(), 1);
    ASSERT_EQ(mkdir((dir + "/c").c_str(), 0700), 0);
    std::ofstream(dir + "/c/qm_cache").close();
    setenv("QM_CACHE_DIR", "~/c", 1);
    EXPECT_EQ(insert(5, "abc", "v"), 0);
    EXPECT_EQ(access((dir + "/c/05.900150983cd24fb0d6963f7d28e17f72").c_str(), F_OK), 0);
    setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
