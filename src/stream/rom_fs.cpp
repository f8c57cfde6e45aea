// The %rom% I/O device and its block-reading file streams.
#include "stream/rom_fs.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "stream/stream.h"
#include "stream/stream_file.h"
#include "stream/zlib_glue.h"

// A simple type has no pointers for the collector to follow, so the node table must live outside
// collected memory.
const qm_memory_struct_type_t st_romfs_state = qm_st_simple(sizeof(romfs_state), "romfs_state");

namespace {

struct romfs_file_enum {
    qm_memory_t *memory;
    char *pattern;  // NUL-terminated copy
    int index;      // next node to look at
    const uint8_t *const *nodes;
};

// Only the pattern is collected memory that must be traced; the memory manager and node table are
// not listed.
const qm_ptr_element_t romfs_file_enum_ptr_elements[] = {
    {qm_ptr_kind_struct, offsetof(romfs_file_enum, pattern)},
};
const qm_struct_ptr_table_t romfs_file_enum_ptr_table = {1, 0, nullptr,
                                                         romfs_file_enum_ptr_elements};
const qm_memory_struct_type_t st_romfs_file_enum =
    qm_st_basic(sizeof(romfs_file_enum), "romfs_file_enum", &romfs_file_enum_ptr_table);

constexpr uint32_t romfs_compressed_bit = 0x80000000u;

// The fields of one node.
struct rom_node {
    const uint8_t *p;
    uint32_t length;  // L
    bool compressed;
    uint32_t nblocks;  // N
    const char *name;
};

// A node starts with a word holding the compressed flag in its top bit and the length in the rest.
// Then come 8 bytes per block and the NUL-terminated name. A length one above the block size gives
// 2 blocks and puts the name at p + 20; an empty file has no blocks and its name at p + 4.
rom_node node_info(const uint8_t *p)
{
    uint32_t word = get_u32_big_endian(p);
    rom_node n;
    n.p = p;
    n.length = word & ~romfs_compressed_bit;
    n.compressed = (word & romfs_compressed_bit) != 0;
    n.nblocks = (n.length + romfs_block_size - 1) / romfs_block_size;
    n.name = reinterpret_cast<const char *>(p + 4 + 8 * size_t(n.nblocks));
    return n;
}

// Falls back to the built-in table when the device has no state or no table of its own.
const uint8_t *const *device_nodes(const qx_io_device *iodev)
{
    const auto *rs = static_cast<const romfs_state *>(iodev->state);
    return rs != nullptr && rs->nodes != nullptr ? rs->nodes : qm_romfs;
}

// The first node with exactly this name, or NULL.
const uint8_t *find_node(const uint8_t *const *nodes, const char *fname, uint namelen)
{
    // The built-in table has its names packed in a separate run of NUL-terminated strings in the
    // same order as the nodes, so the search need not touch the nodes. The two must stay in step.
    if (nodes == qm_romfs) {
        const char *name = qm_romfs_names;
        for (size_t i = 0; nodes[i] != nullptr; ++i) {
            const size_t len = strlen(name);
            if (len == namelen && memcmp(name, fname, namelen) == 0)
                return nodes[i];
            name += len + 1;
        }
        return nullptr;
    }
    for (; *nodes != nullptr; ++nodes) {
        rom_node n = node_info(*nodes);
        if (strlen(n.name) == namelen && memcmp(n.name, fname, namelen) == 0)
            return *nodes;
    }
    return nullptr;
}

// Valid only for streams opened by romfs_open_file, which stores the node in the file slot. Null
// after close.
const uint8_t *stream_node(const stream *s) { return reinterpret_cast<const uint8_t *>(s->file); }

// The file position just after the stream's readable window.
int64_t window_end(const stream *s, const rom_node &n)
{
    // The limit counts from file_offset. With length 1000 and offset 200, a limit of 500 ends at
    // 700 and one of 900 ends at 1000.
    if (s->file_limit == s_file_limit_max)
        return n.length;
    return std::min<int64_t>(n.length, s->file_offset + s->file_limit);
}

// Bytes in the buffer from its start up to the last byte of data.
int64_t buffered(const stream *s) { return s->cbuf == nullptr ? 0 : (s->cursor.p1 - s->cbuf) + 1; }

const stream_procs s_block_read_procs = {
    s_block_read_available, s_block_read_seek,    s_std_read_reset, s_std_read_flush,
    s_block_read_close,     s_block_read_process, nullptr,
};

}  // namespace

uint32_t get_u32_big_endian(const uint8_t *p) { return get_u32_msb(p); }

// ---- Device procedures ----------------------------------------------------------

int romfs_init(qx_io_device *iodev, qm_memory_t *mem)
{
    auto *rs = qm_alloc_struct_t<romfs_state>(mem, &st_romfs_state, "romfs_init(state)");
    if (rs == nullptr)
        qm_return_error(qm_error_VMerror);
    rs->nodes = qm_romfs;
    iodev->state = rs;
    return 0;
}

int romfs_open_file(qx_io_device *iodev, const char *fname, uint namelen, const char *, stream **ps,
                    qm_memory_t *mem)
{
    const uint8_t *node = find_node(device_nodes(iodev), fname, namelen);
    if (node == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    char fmode[file_mode_buffer_size];
    int code = file_prepare_stream(fname, namelen, "r", romfs_buffer_size, ps, fmode, mem);
    if (code < 0)
        return code;
    stream *s = *ps;
    // Sets up the stream on the buffer file_prepare_stream has just provided, with the block
    // procedures in place of the stdio ones.
    s_std_init(s, s->cbuf, romfs_buffer_size, &s_block_read_procs, s_mode_read | s_mode_seek);
    s->end_status = 0;
    // The file slot holds the node, not a stdio file: only the procedures
    // above look at it.
    s->file = reinterpret_cast<FILE *>(const_cast<uint8_t *>(node));
    s->file_modes = s->modes;
    s->file_offset = 0;
    // The window is the whole file until a caller narrows it.
    s->file_limit = s_file_limit_max;
    return 0;
}

int romfs_file_status(qx_io_device *iodev, const char *fname, struct stat *pstat)
{
    const uint8_t *node = find_node(device_nodes(iodev), fname, uint(strlen(fname)));
    if (node == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    // Fields other than the size and the two times read as zero. The size is the uncompressed
    // length.
    memset(pstat, 0, sizeof(*pstat));
    pstat->st_size = node_info(node).length;
    pstat->st_mtime = qm_romfs_buildtime;
    pstat->st_ctime = qm_romfs_buildtime;
    return 0;
}

void *romfs_enumerate_files_init(qx_io_device *iodev, const char *pat, uint patlen,
                                 qm_memory_t *mem)
{
    auto *pfen = qm_alloc_struct_t<romfs_file_enum>(mem, &st_romfs_file_enum,
                                                    "romfs_enumerate_files_init(file_enum)");
    if (pfen == nullptr)
        return nullptr;
    // The pattern is copied with a terminator because the caller gives only a length, and the
    // enumeration lasts beyond this call.
    char *pattern = reinterpret_cast<char *>(
        qm_alloc_bytes(mem, patlen + 1, "romfs_enumerate_file_init(pattern)"));
    if (pattern == nullptr) {
        qm_free_object(mem, pfen, "romfs_enumerate_files_init(file_enum)");
        return nullptr;
    }
    memcpy(pattern, pat, patlen);
    pattern[patlen] = 0;
    pfen->memory = mem;
    pfen->pattern = pattern;
    pfen->index = 0;
    pfen->nodes = device_nodes(iodev);
    return pfen;
}

uint romfs_enumerate_next(void *handle, char *ptr, uint maxlen)
{
    auto *pfen = static_cast<romfs_file_enum *>(handle);
    const byte *pattern = reinterpret_cast<const byte *>(pfen->pattern);
    uint patlen = uint(strlen(pfen->pattern));
    while (pfen->nodes[pfen->index] != nullptr) {
        // The index moves on before the match is tested, so the next call resumes after the node
        // returned here.
        rom_node n = node_info(pfen->nodes[pfen->index++]);
        uint len = uint(strlen(n.name));
        if (string_match(reinterpret_cast<const byte *>(n.name), len, pattern, patlen, nullptr)) {
            // Copied whenever it fits: a length up to maxlen tells the caller it did.
            if (len <= maxlen)
                memcpy(ptr, n.name, len);
            // A length above maxlen tells the caller that nothing was copied. No terminator is
            // written in either case.
            return len;
        }
    }
    // Reaching the end frees the handle, so the caller must neither use nor close it afterwards.
    romfs_enumerate_close(pfen);
    return qx_enum_end;
}

void romfs_enumerate_close(void *handle)
{
    auto *pfen = static_cast<romfs_file_enum *>(handle);
    qm_memory_t *mem = pfen->memory;
    // The pattern goes first because its pointer is read from the record.
    qm_free_object(mem, pfen->pattern, "romfs_enum_init(pattern)");
    qm_free_object(mem, pfen, "romfs_enum_init(romfs_enum)");
}

// ---- The block-reading stream -------------------------------------------------------

int s_block_read_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    stream *s = s_from_state(st);
    const uint8_t *node = stream_node(s);
    if (node == nullptr)
        return ERRC;
    rom_node n = node_info(node);

    // The file position of the next byte to deliver: normally the start of
    // a block, but a caller reading straight into its own buffer may have
    // taken only part of one.
    int64_t fpos = s->file_offset + s->position + buffered(s);
    int64_t end = window_end(s, n);
    if (fpos >= end)
        return EOFC;
    uint32_t bi = uint32_t(fpos / romfs_block_size);
    uint off = uint(fpos % romfs_block_size);
    // The last block holds what is left: a length of two blocks plus 5 bytes gives 5 for block 2.
    uint blen = bi + 1 < n.nblocks ? romfs_block_size : n.length - romfs_block_size * bi;
    // Each entry holds the stored size of the block, then its offset from the start of the node.
    const uint8_t *entry = node + 4 + 8 * size_t(bi);
    uint32_t stored = get_u32_big_endian(entry);
    const uint8_t *data = node + get_u32_big_endian(entry + 4);

    uint room = uint(pw->limit - pw->ptr);
    // Bounded by the rest of the block, the room in the cursor and the end of the window.
    uint want = uint(std::min<int64_t>({int64_t(blen - off), int64_t(room), end - fpos}));
    byte *dest = pw->ptr + 1;

    if (!n.compressed) {
        // An uncompressed block must really store the bytes about to be copied.
        if (stored < off + want)
            return ERRC;
        memcpy(dest, data + off, want);
        pw->ptr += want;
        return 1;
    }

    // The test is on blen, not want, because inflating writes the whole block. If the window ends
    // inside it, the cursor advances by want only.
    if (off == 0 && room >= blen) {
        // The whole block goes straight to the cursor.
        uint len = blen;
        // len goes in as the capacity and comes back as the size produced, so a block that
        // inflates short is an error.
        if (qx_zlib_uncompress(dest, &len, data, stored) < 0 || len != blen)
            return ERRC;
        pw->ptr += want;
        return 1;
    }
    // Inflate the block aside and deliver the part wanted: into the stream's
    // own buffer when it holds nothing unread, else into a scratch block.
    bool own = pw->ptr == s->cursor.p1;
    // If the cursor is filling the stream's own buffer, that buffer may serve as scratch only when
    // filling starts at its first byte.
    bool buffer_free = s->cursor.p0 == s->cursor.p1 && (!own || s->cursor.p1 + 1 == s->cbuf) &&
                       s->cbsize >= blen;
    qm_memory_t *mem = s->base.memory;
    byte *scratch = buffer_free ? s->cbuf
                                : qm_alloc_bytes(mem, blen, "s_block_read_process(scratch)");
    if (scratch == nullptr)
        return ERRC;
    uint len = blen;
    int code = qx_zlib_uncompress(scratch, &len, data, stored);
    // memmove, because scratch and dest overlap when both lie in the stream's buffer.
    if (code == 0 && len == blen)
        memmove(dest, scratch + off, want);
    // Released before the result is judged, so the error return does not leak it.
    if (scratch != s->cbuf)
        qm_free_object(mem, scratch, "s_block_read_process(scratch)");
    if (code < 0 || len != blen)
        return ERRC;
    pw->ptr += want;
    return 1;
}

int s_block_read_seek(stream *s, int64_t pos)
{
    const uint8_t *node = stream_node(s);
    if (node == nullptr)
        return ERRC;
    rom_node n = node_info(node);
    // Positions are relative to the window, and a seek to exactly its end is allowed.
    int64_t length = window_end(s, n) - s->file_offset;
    if (pos < 0 || pos > length)
        return ERRC;
    // With position 100, a seek to 103 puts p0 on cbuf[2], so cbuf[3] is read next.
    if (pos >= s->position && pos <= s->position + buffered(s)) {
        // Within the buffered block: only the read pointer moves.
        s->cursor.p0 = s_before(s->cbuf) + (pos - s->position);
        return 0;
    }
    int64_t fpos = pos + s->file_offset;
    // Reloading starts at a block boundary so that a whole block can be inflated in place. A
    // window opening inside a block can make this negative: offset 10 and pos 5 in the first block
    // give -10, raised to 0.
    int64_t block_start = fpos - fpos % romfs_block_size - s->file_offset;
    s->position = std::max<int64_t>(block_start, 0);
    // The position is set and the buffer emptied before the refill, which works out its file
    // position from both.
    s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
    stream_cursor_read r = {nullptr, nullptr};
    stream_cursor_write w = {s->cursor.p1, s->cursor.p2};
    int status = s_block_read_process(&s->base, &r, &w, false);
    if (status == ERRC) {
        s->end_status = ERRC;
        return ERRC;
    }
    // EOFC arises when the position lies at the end of the window, which is a valid place to seek
    // to.
    s->end_status = status == EOFC ? EOFC : 0;
    s->cursor.p1 = w.ptr;
    s->cursor.p0 = s_before(s->cbuf) + (pos - s->position);
    return 0;
}

int s_block_read_available(stream *s, int64_t *pl)
{
    const uint8_t *node = stream_node(s);
    if (node == nullptr) {
        *pl = 0;
        return 0;
    }
    rom_node n = node_info(node);
    int64_t consumed = s->cbuf == nullptr ? 0 : (s->cursor.p0 - s->cbuf) + 1;
    *pl = window_end(s, n) - s->file_offset - (s->position + consumed);
    // At the end, -1 in place of 0 reports end of data for a stream that closes there.
    if (*pl == 0 && s->close_at_eod)
        *pl = -1;
    return 0;
}

int s_block_read_close(stream *s)
{
    // The buffer is freed only if the stream has a memory manager to return it to.
    if (s->cbuf != nullptr && s->base.memory != nullptr)
        qm_free_object(s->base.memory, s->cbuf, "file_close(buffer)");
    s->cbuf = nullptr;
    // From here on the read and seek procedures return an error and the available count is 0.
    s->file = nullptr;
    // Both ids get a new common value, so one noted before the close no longer matches: 5 and 0
    // become 6 and 6.
    uint16_t id = uint16_t((s->read_id | s->write_id) + 1);
    s->read_id = id;
    s->write_id = id;
    return 0;
}
