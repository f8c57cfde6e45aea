// File calls on streams through the I/O devices.
#include "stream/file_calls.h"

#include <cstring>

#include "base/lib_ctx.h"
#include "stream/file_name.h"
#include "stream/iodev.h"
#include "stream/stream.h"
#include "stream/stream_file.h"

namespace {

// Offers stdio-like calls over a stream: sfopen picks an I/O device from the path and builds the
// stream, the others work on its position and end status, and sfclose closes and frees it.
// Failures come back as null, 0 or -1 rather than as library error codes.
void report(qm_memory_t *mem, const char *msg) { errwrite(mem, msg, int(strlen(msg))); }

}  // namespace

stream *sfopen(const char *path, const char *mode, qm_memory_t *mem)
{
    qm_parsed_file_name pfn;
    uint len = uint(strlen(path));
    if (qm_parse_file_name(&pfn, path, len, mem) < 0) {
        report(mem, "sfopen: qm_parse_file_name failed.\n");
        return nullptr;
    }
    if (pfn.fname == nullptr) {
        report(mem, "sfopen: not allowed with %device only.\n");
        return nullptr;
    }
    qx_io_device *iodev = pfn.iodev != nullptr ? pfn.iodev : qm_getiodevice(mem, 0);
    if (iodev == nullptr)
        return nullptr;
    stream *s = nullptr;
    int code;
    // A device's own open_file takes precedence; otherwise a file stream is built around the
    // device's fopen.
    if (iodev->procs.open_file != nullptr)
        code = iodev->procs.open_file(iodev, pfn.fname, pfn.len, mode, &s, mem);
    else
        code = file_open_stream(pfn.fname, pfn.len, mode, file_default_buffer_size, &s, iodev,
                                iodev->procs.fopen, mem);
    if (code < 0 || s == nullptr)
        return nullptr;
    s->position = 0;
    // The stream records the whole path as passed in, not just the parsed fname.
    if (ssetfilename(s, reinterpret_cast<const byte *>(path), len) < 0) {
        sclose(s);
        qm_free_object(s->base.memory, s, "sfopen: allocation error");
        report(mem, "sfopen: allocation error setting path name into stream.\n");
        return nullptr;
    }
    return s;
}

size_t sfread(void *ptr, size_t size, size_t count, stream *s)
{
    if (size == 0 || count == 0)
        return 0;
    size_t total = size * count;
    // The division catches a wrapped product, and the second test keeps the total within the uint
    // that sgets takes.
    if (total / size != count || total > UINT32_MAX)
        return 0;
    uint n = 0;
    sgets(s, static_cast<byte *>(ptr), uint(total), &n);
    // Only whole items count: 10 bytes read with size 4 give 2.
    return n / size;
}

int sfgetc(stream *s)
{
    int c = sgetc(s);
    return c >= 0 ? c : -1;
}

int sfseek(stream *s, long offset, int origin)
{
    int64_t pos;
    switch (origin) {
    case 0:
        pos = offset;
        break;
    case 1:
        pos = stell(s) + offset;
        break;
    case 2: {
        int64_t avail;
        if (savailable(s, &avail) < 0)
            return -1;
        if (avail < 0)
            avail = 0;  // at end of data
        // With position 100, 50 bytes available and offset -10, the target is 140.
        pos = stell(s) + avail + offset;
        break;
    }
    default:
        return -1;
    }
    // A stream that cannot seek still accepts a request for its current position.
    if (!s_can_seek(s))
        return pos == stell(s) ? 0 : -1;
    return spseek(s, pos) < 0 ? -1 : 0;
}

int srewind(stream *s) { return sfseek(s, 0, 0); }

long sftell(stream *s) { return long(stell(s)); }

int sfeof(stream *s) { return s->end_status == EOFC ? -1 : 0; }

int sferror(stream *s) { return s->end_status == ERRC ? -1 : 0; }

int sfclose(stream *s)
{
    // Fetched before sclose, so the free does not depend on what closing leaves in s.
    qm_memory_t *mem = s->base.memory;
    sclose(s);
    if (mem != nullptr)
        qm_free_object(mem, s, "sfclose(stream)");
    return 0;
}
