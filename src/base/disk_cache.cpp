/*
 * Stores blocks of bytes on disk under a type and a key, one file per item, beside a text index of
 * the times of last use. Insert and query take the same path: find the directory, derive the
 * item's file name from the key's MD5, open the index with a replacement next to it, write or read
 * the item, then copy the index across and swap the two. All state that lasts between calls is in
 * those files. The index must already exist, since neither operation creates it from nothing.
 */
#include "base/disk_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "base/md5.h"
#include "base/platform.h"
#include "base/platform_files.h"

namespace {

constexpr const char *index_comment = "# Quillmarker persistent cache index table\n";
constexpr int item_name_length = 35;  // "tt." and 32 hex digits

// One item for the duration of an operation.
struct cache_entry {
    int type = -1;
    // Borrowed from the caller, as is buffer, so the entry must not outlive the call that made it.
    const byte *key = nullptr;
    int keylen = 0;
    byte digest[16] = {};
    char filename[item_name_length + 1] = {};
    const void *buffer = nullptr;
    int len = 0;
    // Makes copy_index write this entry's line with its new time; while it is false the old lines
    // are carried over as they are.
    bool dirty = false;
    unsigned long last_used = 0;
};

// Asks twice: the one-byte probe only learns the size needed, and the second call fetches the
// value. A return of 1 is taken as "not set" and reported through set, so a caller can tell a
// missing variable from one that is set but empty.
std::string getenv_string(const char *name, bool *set)
{
    int size = 1;
    char probe[1];
    int code = qp_getenv(name, probe, &size);
    *set = code != 1;
    if (code == 1)
        return {};
    std::vector<char> buf(static_cast<size_t>(size));
    if (qp_getenv(name, buf.data(), &size) != 0)
        return {};
    return std::string(buf.data());
}

std::string cache_directory()
{
    bool set = false;
    std::string dir = getenv_string("QM_CACHE_DIR", &set);
    if (!set)
        dir = "~/.quillmarker/cache/";
    // Only a leading "~" or "~/" is replaced by HOME. A name such as "~other/cache" comes back
    // unchanged, as does any path with a tilde when HOME is not set.
    if (dir.empty() || dir[0] != '~')
        return dir;
    bool home_set = false;
    std::string home = getenv_string("HOME", &home_set);
    if (!home_set)
        return dir;
    if (dir.size() == 1)
        return home;
    if (dir[1] != '/')
        return dir;
    // Drops both the tilde and the slash, leaving a relative path to join to HOME.
    std::string rest = dir.substr(2);
    std::vector<char> buf(home.size() + rest.size() + 16);
    unsigned blen = unsigned(buf.size());
    qp_file_name_combine_result r = qp_file_name_combine(home.data(), unsigned(home.size()),
                                                         rest.data(), unsigned(rest.size()), false,
                                                         buf.data(), &blen);
    if (r != qp_combine_success) {
        dprintf_file_and_line(__FILE__, __LINE__);
        errprintf_nomem("file_name_combine failed with code %d\n", int(r));
        return dir;
    }
    return std::string(buf.data(), blen);
}

// The index file's name, or false after a message.
bool index_file_name(const std::string &dir, std::string *out)
{
    static const char name[] = "qm_cache";
    // Room for the directory, a separator, the eight characters of the name and a terminator.
    unsigned size = unsigned(dir.size()) + 10;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<char> buf(size);
        unsigned blen = size;
        qp_file_name_combine_result r = qp_file_name_combine(dir.data(), unsigned(dir.size()), name,
                                                             unsigned(sizeof name - 1), true,
                                                             buf.data(), &blen);
        if (r == qp_combine_success) {
            *out = std::string(buf.data(), blen);
            return true;
        }
        if (r != qp_combine_small_buffer || attempt > 0) {
            errprintf_nomem("pcache: file_name_combine for indexfilename failed with code %d\n",
                            int(r));
            return false;
        }
        // Retry one byte larger than asked for (or with room for everything).
        size = blen > size ? blen + 1 : unsigned(dir.size() + sizeof name) + 2;
    }
    return false;
}

// Writes exactly 32 characters and no terminator; make_entry adds that.
void hex_digest(const byte digest[16], char *out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
}

// Fills in the identity of an item from its key and stamps it with the current time. Type 5 gives
// a name of "05." followed by the digest in hex, 3 + 32 = 35 characters. Only the low byte of the
// type enters the name.
void make_entry(cache_entry *e, int type, const byte *key, int keylen)
{
    e->type = type;
    e->key = key;
    e->keylen = keylen;
    qm_md5_state_t md5;
    qm_md5_init(&md5);
    qm_md5_append(&md5, key, keylen);
    qm_md5_finish(&md5, e->digest);
    // The size of 4 covers two hex digits, the dot and a terminator, which the first digest digit
    // then overwrites.
    std::snprintf(e->filename, 4, "%02x.", unsigned(type) & 0xff);
    hex_digest(e->digest, e->filename + 3);
    e->filename[item_name_length] = 0;
    e->last_used = static_cast<unsigned long>(std::time(nullptr));
}

std::string item_path(const std::string &dir, const cache_entry &e)
{
    std::vector<char> buf(dir.size() + item_name_length + 16);
    unsigned blen = unsigned(buf.size());
    qp_file_name_combine_result r = qp_file_name_combine(
        dir.data(), unsigned(dir.size()), e.filename, item_name_length, false, buf.data(), &blen);
    if (r != qp_combine_success) {
        errprintf_nomem("pcache: file_name_combine failed on cache item filename with code %d\n",
                        int(r));
        return e.filename;
    }
    return std::string(buf.data(), blen);
}

// Parses an index line into the item's name and digest; false when it is not
// "name number".
bool parse_line(const char *line, char *name, byte digest[16], unsigned long *time)
{
    // Builds "%51s %lu", so sscanf stores at most 51 characters and a terminator, just filling
    // tmp. The caller's name buffer must be as large, item_name_length + 17 bytes.
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "%%%ds %%lu", item_name_length + 16);
    char tmp[item_name_length + 17];
    if (std::sscanf(line, fmt, tmp, time) != 2)
        return false;
    std::snprintf(name, item_name_length + 17, "%s", tmp);
    std::memset(digest, 0, 16);
    const char *hex = std::strchr(tmp, '.');
    // A name without a dot still counts as an item: its digest stays zero and its line survives
    // the copying.
    if (hex == nullptr)
        return true;
    ++hex;
    for (int i = 0; i < 16 && hex[2 * i] && hex[2 * i + 1]; ++i) {
        unsigned v = 0;
        if (std::sscanf(hex + 2 * i, "%2x", &v) != 1)
            break;
        digest[i] = byte(v);
    }
    return true;
}

// The layout has to stay readable by parse_line: a name without spaces, then a decimal number.
void write_line(FILE *f, const cache_entry &e)
{
    std::fprintf(f, "%s %lu\n", e.filename, e.last_used);
}

// Calls visit(name, digest, time) for each item line of an index, skipping
// comments and stopping at the first line that does not parse.
template <typename Visit>
void for_each_index_line(FILE *in, Visit visit)
{
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (line[0] == '#')
            continue;
        char name[item_name_length + 17];
        byte digest[16];
        unsigned long time = 0;
        if (!parse_line(line, name, digest, &time))
            break;
        // Both pointers refer to buffers of this loop pass, so visit must copy anything it wants
        // to keep.
        visit(static_cast<const char *>(name), static_cast<const byte *>(digest), time);
    }
}

// Copies the old index into the new one; the line of the entry's digest is
// replaced by the entry's when it is dirty, and a dirty entry whose line was
// not found is appended.
void copy_index(FILE *in, FILE *out, const cache_entry &e)
{
    bool found = false;
    for_each_index_line(in, [&](const char *name, const byte digest[16], unsigned long time) {
        // Only the first matching line is replaced; the found flag also keeps the entry from being
        // appended again at the end.
        if (e.dirty && !found && std::memcmp(digest, e.digest, 16) == 0) {
            write_line(out, e);
            found = true;
        } else {
            std::fprintf(out, "%s %lu\n", name, time);
        }
    });
    if (e.dirty && !found)
        write_line(out, e);
}

// Writes the low byte first whatever the byte order of the host, so 300 is stored as 44, 1, 0, 0.
// get_u32 reverses this.
void put_u32(FILE *f, uint32_t v)
{
    byte b[4] = {byte(v), byte(v >> 8), byte(v >> 16), byte(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

bool get_u32(FILE *f, uint32_t *v)
{
    byte b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// Opens the index and its replacement; false after a message.
struct index_pair {
    // After open_index succeeds both streams are open, and the caller must end them, through
    // close_index to adopt the new index or by hand to discard it.
    std::string name, new_name;
    FILE *in = nullptr, *out = nullptr;
};

bool open_index(const std::string &dir, index_pair *ix)
{
    if (!index_file_name(dir, &ix->name))
        return false;
    ix->new_name = ix->name + "+";
    ix->in = qp_fopen(ix->name.c_str(), "r");
    if (ix->in == nullptr) {
        errprintf_nomem("pcache: unable to open '%s'\n", ix->name.c_str());
        return false;
    }
    ix->out = qp_fopen(ix->new_name.c_str(), "w");
    if (ix->out == nullptr) {
        // On this failure the old index is closed again, so a caller that gets false has nothing
        // to release.
        errprintf_nomem("pcache: unable to open '%s'\n", ix->new_name.c_str());
        std::fclose(ix->in);
        ix->in = nullptr;
        return false;
    }
    // Copying skips comment lines, so the heading is written afresh here and does not pile up with
    // each rewrite.
    std::fputs(index_comment, ix->out);
    return true;
}

// Puts the replacement in the place of the old index. Closing comes first because it flushes the
// new file and some systems will not remove or rename an open one; the old name is removed because
// rename does not replace an existing file everywhere.
void close_index(index_pair *ix)
{
    std::fclose(ix->in);
    std::fclose(ix->out);
    std::remove(ix->name.c_str());
    std::rename(ix->new_name.c_str(), ix->name.c_str());
}

// A job can ask for as many screens as it likes: the cache keeps items of
// at most item_bytes_max bytes (key and data) and at most items_max items.
constexpr long item_bytes_max = 256L << 10;
constexpr int items_max = 256;

// Whether the index already holds items_max items other than e's.
bool index_full(FILE *in, const cache_entry &e)
{
    // An item that already has a line is let through even at the limit, since rewriting it does
    // not make the index longer.
    int count = 0;
    bool found = false;
    for_each_index_line(in, [&](const char *, const byte digest[16], unsigned long) {
        ++count;
        found |= std::memcmp(digest, e.digest, 16) == 0;
    });
    // The count has read the stream to its end, and copy_index needs it from the start.
    std::rewind(in);
    return !found && count >= items_max;
}

// While the interpreter's restricted mode is locked the cache writes only
// where the file permissions (chosen before the lock) allow writing.
bool write_permitted(const std::string &path)
{
    const qm_memory_t *mem = qm_lib_ctx_get_non_gc_memory_t();
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    // With no interpreter context or no check installed, nothing restricts the write.
    if (ctx == nullptr || ctx->write_file_check == nullptr)
        return true;
    return ctx->write_file_check(mem, path.data(), unsigned(path.size())) == 0;
}

}  // namespace

int qp_cache_insert(int type, const byte *key, int keylen, const void *buffer, int buflen)
{
    // A null key or buffer is accepted only with a length of zero.
    if (keylen < 0 || buflen < 0 || (keylen > 0 && key == nullptr) ||
        (buflen > 0 && buffer == nullptr))
        return -1;
    // The limit itself still fits: a 16-byte key leaves room for 262144 - 16 = 262128 bytes of
    // data.
    if (long(keylen) + long(buflen) > item_bytes_max)
        return -1;
    std::string dir = cache_directory();
    cache_entry e;
    make_entry(&e, type, key, keylen);
    std::string path = item_path(dir, e);
    std::string index_name;
    // Permission is settled before open_index, which already creates a file.
    if (!index_file_name(dir, &index_name) || !write_permitted(path) ||
        !write_permitted(index_name))
        return -1;
    index_pair ix;
    if (!open_index(dir, &ix))
        return -1;
    // Gives up before the item file is touched, and deletes the replacement without swapping, so
    // the old index stays as it was.
    if (index_full(ix.in, e)) {
        std::fclose(ix.in);
        std::fclose(ix.out);
        std::remove(ix.new_name.c_str());
        return -1;
    }
    e.buffer = buffer;
    e.len = buflen;
    e.dirty = true;
    FILE *f = qp_fopen(path.c_str(), "wb");
    if (f != nullptr) {
        // The order here is what qp_cache_query reads back: version, key length, key, data length,
        // data. A 16-byte key with 100 bytes of data makes a file of 1 + 4 + 16 + 4 + 100 = 125
        // bytes.
        std::fputc(0, f);  // version
        put_u32(f, uint32_t(keylen));
        if (keylen > 0)
            std::fwrite(key, 1, size_t(keylen), f);
        put_u32(f, uint32_t(buflen));
        if (buflen > 0)
            std::fwrite(buffer, 1, size_t(buflen), f);
        std::fclose(f);
    }
    copy_index(ix.in, ix.out, e);
    close_index(&ix);
    return 0;
}

// Returns the number of data bytes read, or -1 for a miss or failure, with *buf left null. Zero is
// therefore a hit on an empty item. The data lands in memory from the caller's alloc, which this
// function does not release.
int qp_cache_query(int type, const byte *key, int keylen, void **buf, qp_cache_alloc alloc,
                   void *userdata)
{
    *buf = nullptr;
    if (keylen < 0 || (keylen > 0 && key == nullptr) || alloc == nullptr)
        return -1;
    std::string dir = cache_directory();
    index_pair ix;
    if (!open_index(dir, &ix))
        return -1;
    cache_entry e;
    make_entry(&e, type, key, keylen);
    std::string path = item_path(dir, e);
    int result = -1;
    FILE *f = qp_fopen(path.c_str(), "rb");
    if (f != nullptr) {
        uint32_t len = 0;
        int version = std::fgetc(f);
        // Comparing the lengths first means filekey is never sized from a number in the file that
        // differs from the caller's own key length.
        if (version == 0 && get_u32(f, &len) && len == uint32_t(keylen)) {
            std::vector<byte> filekey;
            bool same = false;
            try {
                filekey.resize(len);
                // The whole key is compared, so another key with the same digest is a miss and
                // does not return the wrong data.
                same = std::fread(filekey.data(), 1, len, f) == len &&
                       (len == 0 || std::memcmp(filekey.data(), key, len) == 0);
            } catch (const std::bad_alloc &) {
                errprintf_nomem("pcache: couldn't allocate file key!\n");
            }
            uint32_t dlen = 0;
            if (same && get_u32(f, &dlen) && long(dlen) <= item_bytes_max) {
                void *data = alloc(userdata, int(dlen));
                if (data == nullptr) {
                    errprintf_nomem("pcache: couldn't allocate buffer for file data!\n");
                } else {
                    result = int(std::fread(data, 1, dlen, f));
                    *buf = data;
                    // Only a hit renews the time in the index.
                    e.dirty = true;
                    e.last_used = static_cast<unsigned long>(std::time(nullptr));
                }
            }
        }
        std::fclose(f);
    }
    // Needed after a miss too: the replacement holds just its heading so far, and close_index is
    // about to put it in place of the old index.
    copy_index(ix.in, ix.out, e);
    close_index(&ix);
    return result;
}
