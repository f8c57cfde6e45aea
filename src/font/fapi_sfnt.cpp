// The copy of a Type 42 font's TrueType data that a font server opens: the
// sfnts strings read as one byte sequence (a trailing odd byte of a string
// is never read), every table but the glyph, location and character-map
// tables written with a new directory.
#include <cstring>
#include <vector>

#include "font/fapi.h"

namespace {

struct sfnts_reader {
    const fapi_sfnts *src;
    int index;
    unsigned usable, offset;
    int error;  // 1 error, 2 end of data
};

bool reader_next(sfnts_reader *r)
{
    for (;;) {
        if (++r->index >= r->src->count) {
            r->error |= 2;
            return false;
        }
        r->usable = r->src->len[r->index] & ~1u;
        r->offset = 0;
        if (r->usable > 0)
            return true;
    }
}

void reader_init(sfnts_reader *r, const fapi_sfnts *src)
{
    *r = sfnts_reader{src, -1, 0, 0, 0};
    reader_next(r);
}

unsigned rstring(sfnts_reader *r, std::uint8_t *buf, unsigned n)
{
    unsigned done = 0;
    while (done < n && r->error == 0) {
        if (r->offset >= r->usable && !reader_next(r))
            break;
        const unsigned k = std::min(n - done, r->usable - r->offset);
        std::memcpy(buf + done, r->src->data[r->index] + r->offset, k);
        r->offset += k;
        done += k;
    }
    return done;
}

std::uint32_t rn(sfnts_reader *r, int n)
{
    std::uint8_t b[4] = {0, 0, 0, 0};
    const unsigned got = rstring(r, b, (unsigned)n);
    std::uint32_t v = 0;
    for (unsigned i = 0; i < got; i++)
        v = (v << 8) | b[i];
    return v;
}

void seek(sfnts_reader *r, std::uint32_t pos)
{
    reader_init(r, r->src);
    while (r->error == 0 && pos >= r->usable) {
        pos -= r->usable;
        if (!reader_next(r))
            return;
    }
    r->offset = pos;
}

bool skipped_table(const std::uint8_t *tag)
{
    for (const char *t : {"glyf", "glyx", "loca", "locx", "cmap"})
        if (std::memcmp(tag, t, 4) == 0)
            return true;
    return false;
}

}  // namespace

void sfnts_writer_wstring(sfnts_writer *w, const std::uint8_t *s, long length)
{
    if (length < 0 || w->p + length > w->buf + w->buf_size)
        return;
    std::memcpy(w->p, s, (size_t)length);
    w->p += length;
}
void sfnts_writer_wbyte(sfnts_writer *w, std::uint8_t c) { sfnts_writer_wstring(w, &c, 1); }
void sfnts_writer_wword(sfnts_writer *w, unsigned short c)
{
    const std::uint8_t b[2] = {(std::uint8_t)(c >> 8), (std::uint8_t)c};
    sfnts_writer_wstring(w, b, 2);
}
void sfnts_writer_wlong(sfnts_writer *w, std::uint32_t c)
{
    const std::uint8_t b[4] = {(std::uint8_t)(c >> 24), (std::uint8_t)(c >> 16),
                               (std::uint8_t)(c >> 8), (std::uint8_t)c};
    sfnts_writer_wstring(w, b, 4);
}

// The directory is sized by the table count, so any count is copied.
long fapi_sfnts_copy(const fapi_sfnts *src, sfnts_writer *w)
{
    struct entry {
        std::uint8_t tag[4];
        std::uint32_t checksum, offset, length, new_offset;
    };
    sfnts_reader r;
    reader_init(&r, src);
    const std::uint32_t version = rn(&r, 4);
    const unsigned num = rn(&r, 2);
    rn(&r, 2), rn(&r, 2), rn(&r, 2);
    if (r.error)
        return 0;
    std::vector<entry> kept;
    for (unsigned i = 0; i < num; i++) {
        entry e{};
        rstring(&r, e.tag, 4);
        e.checksum = rn(&r, 4);
        e.offset = rn(&r, 4);
        e.length = rn(&r, 4);
        if (r.error)
            return 0;
        if (!skipped_table(e.tag))
            kept.push_back(e);
    }
    // A table that reaches past the data cannot be copied: say so before the
    // size is asked for, which would otherwise be whatever the directory
    // claims (gigabytes from a few hundred bytes).
    std::uint64_t total = 0;
    for (int i = 0; i < src->count; i++)
        total += src->len[i] & ~1u;
    for (const entry &e : kept)
        if (std::uint64_t(e.offset) + e.length > total)
            return 0;
    const unsigned n = (unsigned)kept.size();
    long pos = 12 + 16L * n;
    for (entry &e : kept) {
        e.new_offset = (std::uint32_t)pos;
        pos += (long)((e.length + 3) & ~3u);
    }
    if (w == nullptr)
        return pos;
    unsigned power = 0, log2 = 0;
    if (n > 0) {
        power = 1;
        while (power * 2 <= n)
            power *= 2, log2++;
    }
    sfnts_writer_wlong(w, version);
    sfnts_writer_wword(w, (unsigned short)n);
    sfnts_writer_wword(w, (unsigned short)(16 * power));
    sfnts_writer_wword(w, (unsigned short)log2);
    sfnts_writer_wword(w, (unsigned short)(16 * n - 16 * power));
    for (const entry &e : kept) {
        sfnts_writer_wstring(w, e.tag, 4);
        sfnts_writer_wlong(w, e.checksum);
        sfnts_writer_wlong(w, e.new_offset);
        sfnts_writer_wlong(w, e.length);
    }
    for (const entry &e : kept) {
        seek(&r, e.offset);
        if (r.error || w->p - w->buf != (long)e.new_offset)
            return 0;
        std::uint8_t piece[1024];
        for (std::uint32_t left = e.length; left > 0;) {
            const unsigned k = std::min<std::uint32_t>(left, sizeof piece);
            if (rstring(&r, piece, k) != k)
                return 0;
            sfnts_writer_wstring(w, piece, k);
            left -= k;
        }
        for (std::uint32_t k = e.length; k % 4; k++)
            sfnts_writer_wbyte(w, 0);
    }
    // A last table that did not fit leaves no later position to check.
    return w->p - w->buf == pos ? pos : 0;
}
