// Type 42 font data and sfnt access: the sfnt header and directory (also in
// a collection), the loca repair, glyph data, metrics, composite components,
// vertical substitution from GSUB, names, and the font procedures of fonts
// whose glyphs are TrueType outlines.
#include "font/font_type42.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "font/char_cache.h"
#include "font/cmap.h"
#include "font/show.h"
#include "font/tt_bridge.h"
#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "stream/stream.h"

namespace {

// The sfnt format stores its numbers with the high byte first, so these helpers work on any host.
// They check no bounds: the caller must know that the bytes are there. The bytes FF FE are 65534
// through u16 and -2 through s16.
inline uint u16(const byte *p) { return (uint(p[0]) << 8) | p[1]; }
inline int s16(const byte *p) { return int16_t(u16(p)); }
inline std::uint32_t u32(const byte *p) { return (std::uint32_t(u16(p)) << 16) | u16(p + 2); }

// The key name, or the font name when that is empty, as a C string.
void font_key_name(const qm_font *font, char out[49])
{
    const qm_font_name &n = font->key_name.size ? font->key_name : font->font_name;
    // The cap of 48 leaves the last of the 49 bytes of out for the terminating zero; longer names
    // are cut.
    const uint len = std::min<uint>(n.size, 48);
    std::memcpy(out, n.chars, len);
    out[len] = 0;
}

// Registered with the font as both subject and data, and also called directly by read_directory
// before it starts afresh. It unregisters itself with the same procedure and data pair that was
// registered, and clears the pointer so that a second call finds nothing to free.
int len_glyphs_release(void *data, void *)
{
    auto *font = static_cast<qm_font_type42 *>(data);
    qm_font_notify_unregister(font, len_glyphs_release, data);
    if (font->data.len_glyphs)
        qm_free_object(font->memory, font->data.len_glyphs, "len_glyphs_release");
    font->data.len_glyphs = nullptr;
    return 0;
}

// The counterpart of len_glyphs_release for the GSUB copy. The size must go to zero together with
// the pointer, because glyph_to_index and qm_type42_glyph_info decide by gsub_size alone whether
// to substitute.
int gsub_release(void *data, void *)
{
    auto *font = static_cast<qm_font_type42 *>(data);
    qm_font_notify_unregister(font, gsub_release, data);
    if (font->data.gsub)
        qm_free_object(font->memory, font->data.gsub, "gsub_release");
    font->data.gsub = nullptr;
    font->data.gsub_size = 0;
    return 0;
}

// One loca entry, 0xFFFFFFFF when it cannot be read.
std::uint32_t read_loca(qm_font_type42 *font, uint i)
{
    byte b[4];
    // A nonzero indexToLocFormat means four-byte offsets. The short format stores half the offset
    // in two bytes, so a stored 0x0123 stands for offset 0x0246, and no short entry can be
    // mistaken for the failure value.
    if (font->data.indexToLocFormat) {
        if (qm_type42_read_data(font, font->data.loca + i * 4, 4, b) < 0)
            return 0xFFFFFFFF;
        return u32(b);
    }
    if (qm_type42_read_data(font, font->data.loca + i * 2, 2, b) < 0)
        return 0xFFFFFFFF;
    return u16(b) * 2;
}

uint default_get_glyph_index(qm_font_type42 *, qm_glyph glyph)
{
    // Glyphs numbered below the CID range have no index of their own here and fall back to glyph
    // index 0, which is the missing-glyph shape in TrueType.
    return glyph >= qm_min_cid_glyph ? glyph - qm_min_cid_glyph : 0;
}

// Finds the glyph's extent from loca and hands out its bytes. Contiguous data are passed in place
// with a null font; gathered data are a new string passed together with the font. Callers release
// either kind through qm_glyph_data_free.
int default_get_outline(qm_font_type42 *font, uint gi, qm_glyph_data_t *pgd)
{
    qm_type42_data &d = font->data;
    // len_glyphs has numGlyphs + 1 entries, so with numGlyphs 10 the indexes 0 to 10 can be looked
    // up, the last one having length 0. trueNumGlyphs comes from maxp and may be larger than that,
    // hence both tests.
    if (gi >= d.trueNumGlyphs || (d.len_glyphs && gi >= d.numGlyphs + 1))
        qm_return_error(qm_error_invalidfont);
    const std::uint32_t start = read_loca(font, gi);
    std::uint32_t length;
    if (d.len_glyphs) {
        length = d.len_glyphs[gi];
    } else {
        const std::uint32_t end = read_loca(font, gi + 1);
        // Without a table of lengths the next loca entry marks the end. Entries that run backwards
        // count as an empty glyph instead of wrapping to a huge length.
        length = end > start ? end - start : 0;
    }
    // An empty glyph, such as a space, is a success. This comes before the test of start, so an
    // empty glyph does not need a usable offset.
    if (length == 0) {
        qm_glyph_data_from_null(pgd);
        return 0;
    }
    // Each comparison subtracts from the 32-bit maximum, so no sum can wrap: first glyf + start is
    // shown to fit, and only then is it used to show that adding length fits too.
    if (start == 0xFFFFFFFF || start > 0xFFFFFFFF - d.glyf || d.glyf + start > 0xFFFFFFFF - length)
        qm_return_error(qm_error_invalidfont);
    const byte *p;
    int code = d.string_proc(font, d.glyf + start, length, &p);
    if (code < 0)
        return code;
    if (code == 0) {
        qm_glyph_data_from_string(pgd, p, length, nullptr);
        return 0;
    }
    // The glyph's last byte must be in the data before a block of its size is made.
    const byte *last;
    if ((code = d.string_proc(font, d.glyf + start + length - 1, 1, &last)) < 0)
        return code;
    byte *buf = qm_alloc_string(font->memory, length, "default_get_outline");
    if (!buf)
        qm_return_error(qm_error_VMerror);
    std::memcpy(buf, p, (size_t)code);
    code = qm_type42_read_data(font, d.glyf + start + code, length - code, buf + code);
    if (code < 0) {
        // pgd has not taken the buffer yet, so a failed read must free it here.
        qm_free_string(font->memory, buf, length, "default_get_outline");
        return code;
    }
    qm_glyph_data_from_string(pgd, buf, length, font);
    return 0;
}

// Gives the coverage index of gi by binary search, which relies on the entries being sorted by
// glyph as OpenType requires. Format 1 lists single glyphs, format 2 lists ranges. Success is told
// through found because 0 is a valid coverage index.
uint find_in_coverage(const byte *g, std::uint32_t size, std::uint32_t cov, uint gi, bool *found)
{
    *found = false;
    if (cov + 4 > size)
        return 0;
    const uint format = u16(g + cov), count = u16(g + cov + 2);
    const std::uint32_t rec = format == 1 ? 2 : 6;
    // The whole array must lie inside the table before the search starts, so the reads in the loop
    // need no test of their own. The product is made in 64 bits so that it cannot wrap.
    if ((format != 1 && format != 2) || cov + 4 + (std::uint64_t)count * rec > size)
        return 0;
    const byte *arr = g + cov + 4;
    uint low = 0, high = count;
    while (low < high) {
        const uint mid = (low + high) / 2;
        const byte *e = arr + mid * rec;
        if (format == 1) {
            const uint v = u16(e);
            if (v == gi) {
                *found = true;
                return mid;
            }
            if (gi < v)
                high = mid;
            else
                low = mid + 1;
        } else {
            const uint s = u16(e), en = u16(e + 2);
            if (s <= gi && gi <= en) {
                *found = true;
                // A range holds its first glyph, last glyph and the coverage index of the first.
                // For a range 100 to 109 starting at index 20, glyph 103 gives 103 - 100 + 20 =
                // 23. The mask keeps the result in 16 bits.
                return (gi - s + u16(e + 4)) & 0xFFFF;
            }
            if (gi < s)
                high = mid;
            else
                low = mid + 1;
        }
    }
    return 0;
}

const qm_matrix identity_matrix = {1, 0, 0, 1, 0, 0};

// The glyph index of a glyph for drawing in wmode (substituted through GSUB).
uint glyph_to_index(qm_font_type42 *font, qm_glyph glyph, int wmode)
{
    // A glyph in this range already names an index, so it passes by both the encoding lookup and
    // the vertical substitution.
    if (glyph >= qm_min_glyph_index)
        return glyph - qm_min_glyph_index;
    uint gi = font->data.get_glyph_index(font, glyph);
    // A substitution procedure set on the font takes precedence over the built-in reading of GSUB.
    // Both get the original glyph as well as the index.
    if (font->data.gsub_size) {
        if (font->data.substitute_glyph_index_vertical)
            gi = font->data.substitute_glyph_index_vertical(font, gi, wmode, glyph);
        else
            gi = qm_type42_substitute_glyph_index_vertical(font, gi, wmode, glyph);
    }
    return gi;
}

// Draws the glyph through the pair's interpreter font.
int append_outline_fitted(uint gi, const qm_matrix *pmat, qx_path *ppath, cached_fm_pair *pair,
                          const qm_log2_scale_point *log2, bool design_grid)
{
    auto *font = static_cast<qm_font_type42 *>(pair->font);
    auto *r = static_cast<qx_ttfReader *>(pair->ttr);
    auto *ttf = static_cast<ttfFont *>(pair->ttf);
    // A pair may have no interpreter attached yet; qm_type42_append attaches one before it comes
    // here.
    if (!r || !ttf)
        qm_return_error(qm_error_invalidfont);
    // The reader serves this font only for the length of the call. It is detached before code is
    // returned, so an outline that failed leaves no font bound to the reader either.
    qx_ttfReader__set_font(r, font);
    const int code = qx_ttf_outline(ttf, r, font, (int)gi, pmat, log2, ppath, design_grid);
    qx_ttfReader__set_font(r, nullptr);
    return code;
}

}  // namespace

const qm_memory_struct_type_t st_qm_font_type42 =
    qm_st_simple(sizeof(qm_font_type42), "qm_font_type42", qm_font_finalize);

// Copies length bytes into buf however the data are split. string_proc returns a negative error, 0
// when all the bytes asked for are at p, or the number of bytes that are. With length 10 and a
// result of 4, four bytes are copied and the next call asks for 6 at offset + 4. A length of 0
// succeeds without a call.
int qm_type42_read_data(qm_font_type42 *font, std::uint32_t offset, uint length, byte *buf)
{
    // Keeps offset + length within 32 bits, so that advancing offset in the loop cannot wrap to
    // the start of the data.
    if (length > 0xFFFFFFFF - offset)
        qm_return_error(qm_error_invalidfont);
    while (length > 0) {
        const byte *p = nullptr;
        const int code = font->data.string_proc(font, offset, length, &p);
        if (code < 0)
            return code;
        if (code == 0) {
            std::memcpy(buf, p, length);
            return 0;
        }
        // A piece may reach further than what was asked for; the minimum keeps the copy inside buf
        // and length from passing below zero.
        const uint n = std::min<uint>((uint)code, length);
        std::memcpy(buf, p, n);
        buf += n, offset += n, length -= n;
    }
    return 0;
}

namespace {

// Items 3 to 23 from the directory, the loca repair, the procedures, the
// glyph lengths and the FontBBox check.
int read_directory(qm_font_type42 *font, const byte *dir, uint num_tables, const char *name)
{
    qm_type42_data &d = font->data;
    qm_memory_t *mem = font->memory;
    // Just these three fields survive the reset below, since they say how to reach the data.
    // Everything else is derived from the tables again, so the function can be run more than once
    // on a font.
    const auto keep_proc = d.string_proc;
    void *const keep_data = d.proc_data;
    const bool keep_resource = d.is_resource;
    // The releases must come before the reset: once the pointers are cleared, the blocks and their
    // registrations could no longer be found.
    if (d.len_glyphs)
        len_glyphs_release(font, nullptr);
    if (d.gsub)
        gsub_release(font, nullptr);
    d = qm_type42_data{};
    d.string_proc = keep_proc;
    d.proc_data = keep_data;
    d.is_resource = keep_resource;
    std::uint32_t loca_length = 0;
    int head_box[4] = {0, 0, 0, 0};
    int code = 0;
    // A directory entry is 16 bytes: tag, checksum, offset and length. Offsets count from the
    // start of the data, in a collection too. Unknown tags are passed over, and a table that is
    // absent leaves its offset 0, which later code takes as "not there" for cmap, name and OS/2.
    for (uint i = 0; i < num_tables; i++) {
        const byte *e = dir + 16 * i;
        const std::uint32_t offset = u32(e + 8), length = u32(e + 12);
        byte buf[54];
        if (!std::memcmp(e, "cmap", 4)) {
            d.cmap = offset;
        } else if (!std::memcmp(e, "glyf", 4)) {
            d.glyf = offset;
            d.glyf_length = length;
        } else if (!std::memcmp(e, "GSUB", 4)) {
            // Of several GSUB entries the first non-empty one is kept; a second copy would lose
            // the first block.
            if (length == 0 || d.gsub)
                continue;
            // The table must lie in the data before a block of its size is made.
            if ((code = qm_type42_read_data(font, offset + length - 1, 1, buf)) < 0)
                return code;
            d.gsub = qm_alloc_bytes(mem, length, "qm_type42_font_init(GSUB)");
            if (!d.gsub)
                qm_return_error(qm_error_VMerror);
            // Registration comes before the read so that the block already has its release
            // procedure if the read fails. If registering itself fails, nothing else would free
            // the block, so it is freed on the spot.
            if ((code = qm_font_notify_register(font, gsub_release, font)) < 0) {
                qm_free_object(mem, d.gsub, "qm_type42_font_init(GSUB)");
                d.gsub = nullptr;
                return code;
            }
            if ((code = qm_type42_read_data(font, offset, length, d.gsub)) < 0)
                return code;
            // Set only once the bytes are in place: until then a size of 0 keeps the substitution
            // code away from a block that is not filled.
            d.gsub_size = length;
        } else if (!std::memcmp(e, "head", 4)) {
            if ((code = qm_type42_read_data(font, offset, 54, buf)) < 0)
                return code;
            d.unitsPerEm = u16(buf + 18);
            // The four numbers are xMin, yMin, xMax and yMax in font units. They are held back
            // until the end, where they may replace the FontBBox.
            for (int k = 0; k < 4; k++)
                head_box[k] = s16(buf + 36 + 2 * k);
            d.indexToLocFormat = u16(buf + 50);
        } else if (!std::memcmp(e, "hhea", 4) || !std::memcmp(e, "vhea", 4)) {
            if ((code = qm_type42_read_data(font, offset, 36, buf)) < 0)
                return code;
            // Index 0 holds the horizontal and index 1 the vertical metrics, the same index that
            // qm_type42_default_get_metrics derives from its mode.
            d.metrics[e[0] == 'v'].numMetrics = u16(buf + 34);
        } else if (!std::memcmp(e, "hmtx", 4) || !std::memcmp(e, "vmtx", 4)) {
            d.metrics[e[0] == 'v'].offset = offset;
            d.metrics[e[0] == 'v'].length = length;
        } else if (!std::memcmp(e, "loca", 4)) {
            d.loca = offset;
            loca_length = length;
        } else if (!std::memcmp(e, "maxp", 4)) {
            if ((code = qm_type42_read_data(font, offset, 6, buf)) < 0)
                return code;
            d.trueNumGlyphs = u16(buf + 4);
        } else if (!std::memcmp(e, "name", 4)) {
            d.name_offset = offset;
        } else if (!std::memcmp(e, "OS/2", 4)) {
            d.os2_offset = offset;
        }
    }
    // Worked out after the loop because the entry size depends on head, wherever that stands in
    // the directory. The last loca entry only marks an end: a short table of 22 bytes has 11
    // entries and so 10 glyphs.
    const std::uint32_t entries = loca_length >> (d.indexToLocFormat ? 2 : 1);
    d.numGlyphs = entries > 0 ? entries - 1 : 0;
    if (d.trueNumGlyphs < d.numGlyphs) {
        emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
        errprintf(mem, "Warning: 'loca' length %d is greater than numGlyphs %d in the font %s.\n",
                  (int)(d.numGlyphs + 1), (int)d.trueNumGlyphs, name);
        // The table may claim far more entries than the font's data hold:
        // the search starts at the last entry that can be read (found by
        // halving, the readable entries being the first ones), so that a
        // claim of 2^31 entries costs nothing.
        std::uint32_t lo = d.trueNumGlyphs, hi = d.numGlyphs;
        while (lo < hi) {
            // Rounding up makes each pass shrink the interval: with lo 4 and hi 5, mid is 5, while
            // rounding down would test 4 for ever. If no entry beyond maxp's count can be read, lo
            // ends at that count.
            const std::uint32_t mid = lo + (hi - lo + 1) / 2;
            if (read_loca(font, mid) != 0xFFFFFFFF)
                lo = mid;
            else
                hi = mid - 1;
        }
        bool found = false;
        // One entry beyond maxp's count that points into glyf is taken as proof that loca is
        // right, and both counts become lo. With a maxp count of 100 and 120 readable entries, lo
        // is 119; if entry 110 points into glyf, both counts are 119, otherwise numGlyphs drops to
        // 100.
        for (std::uint32_t i = lo; i > d.trueNumGlyphs; i--) {
            const std::uint32_t v = read_loca(font, i);
            if (v != 0xFFFFFFFF && v < d.glyf_length) {
                d.trueNumGlyphs = d.numGlyphs = lo;
                found = true;
                break;
            }
        }
        if (!found)
            d.numGlyphs = d.trueNumGlyphs;
    }
    // These assignments overwrite whatever was set before, so a caller that wants procedures of
    // its own must install them after qm_type42_font_init.
    d.get_glyph_index = default_get_glyph_index;
    d.get_outline = default_get_outline;
    d.get_metrics = qm_type42_default_get_metrics;
    d.substitute_glyph_index_vertical = nullptr;
    font->procs.glyph_outline = qm_type42_glyph_outline;
    font->procs.glyph_info = qm_type42_glyph_info;
    font->procs.enumerate_glyph = qm_type42_enumerate_glyph;
    font->procs.font_info = qm_type42_font_info;
    // A CID TrueType font that is a resource gets no table of lengths; default_get_outline then
    // takes the difference of two loca entries for each glyph.
    if (!(font->FontType == ft_CID_TrueType && d.is_resource)) {
        if (entries > 0) {
            // The whole loca table must be readable before lengths are made for it.
            byte b[1];
            if ((code = qm_type42_read_data(font, d.loca + loca_length - 1, 1, b)) < 0)
                return code;
        }
        // One entry more than there are glyphs, matching loca, so that the closing entry can be
        // indexed as well.
        const std::uint32_t n = d.numGlyphs + 1;
        d.len_glyphs = static_cast<std::uint32_t *>(static_cast<void *>(
            qm_alloc_byte_array(mem, n, sizeof(std::uint32_t), "qm_type42_font_init(len_glyphs)")));
        if (!d.len_glyphs)
            qm_return_error(qm_error_VMerror);
        if ((code = qm_font_notify_register(font, len_glyphs_release, font)) < 0) {
            qm_free_object(mem, d.len_glyphs, "qm_type42_font_init(len_glyphs)");
            d.len_glyphs = nullptr;
            return code;
        }
        std::vector<std::uint32_t> loca(n);
        for (std::uint32_t i = 0; i < n; i++)
            loca[i] = read_loca(font, i);
        // The plain way needs offsets that never decrease and stay within glyf. A single entry out
        // of place sends the whole table through the sorting below.
        bool ordered = true;
        for (std::uint32_t i = 1; i < n && ordered; i++)
            ordered = loca[i] >= loca[i - 1] && loca[i] <= d.glyf_length;
        d.len_glyphs[n - 1] = 0;
        // Offsets 0, 40, 40, 100 give the lengths 40, 0, 60, and the closing entry keeps 0.
        if (ordered) {
            for (std::uint32_t i = 1; i < n; i++)
                d.len_glyphs[i - 1] = loca[i] - loca[i - 1];
        } else {
            struct rec {
                std::uint32_t offset, index, length;
            };
            std::vector<rec> recs(n);
            // The subtraction is unsigned on purpose of the test below: offsets 500 then 200 give
            // a length near 2^32, which exceeds 2000 and is worked out anew there.
            for (std::uint32_t i = 0; i < n; i++)
                recs[i] = {loca[i], i, i + 1 < n ? loca[i + 1] - loca[i] : 0};
            // Sorting by offset puts each glyph before the one that follows it in glyf, whatever
            // their indexes. Ties go by index, which makes the order definite.
            std::sort(recs.begin(), recs.end(), [](const rec &a, const rec &b) {
                return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
            });
            std::size_t kept = recs.size();
            // Sorted order puts all offsets beyond glyf at the end, unreadable entries among them,
            // so they can be cut off from the back. If none are left, the table is of no use.
            while (kept > 0 && recs[kept - 1].offset > d.glyf_length)
                kept--;
            if (kept == 0)
                qm_return_error(qm_error_invalidfont);
            // Entries that were cut off keep length 0 and so draw as empty glyphs.
            std::fill(d.len_glyphs, d.len_glyphs + n, 0);
            for (std::size_t k = kept; k-- > 0;) {
                rec &r = recs[k];
                // Lengths up to 2000 are kept as computed. A longer one becomes the distance to
                // the next larger offset, or to the end of glyf when there is none. Entries with
                // an equal offset are stepped over, as they would give 0. For offsets 200, 200 and
                // 500, both of the first two get 300.
                if (r.length > 2000) {
                    std::uint32_t next = d.glyf_length;
                    for (std::size_t j = k + 1; j < kept; j++)
                        if (recs[j].offset > r.offset) {
                            next = recs[j].offset;
                            break;
                        }
                    r.length = next - r.offset;
                }
                d.len_glyphs[r.index] = r.length;
            }
        }
    }
    double *bb = font->FontBBox;
    // The box is replaced when it is empty or when its lower left corner lies more than half an em
    // from the origin, as happens with a box given in font units. With 2048 units per em, an xMax
    // of 1024 becomes 0.5.
    if (bb[2] <= bb[0] || bb[3] <= bb[1] || bb[0] < -0.5 || bb[0] > 0.5 || bb[1] < -0.5 ||
        bb[1] > 0.5) {
        const float upem = d.unitsPerEm ? (float)d.unitsPerEm : 1.0f;
        for (int k = 0; k < 4; k++)
            bb[k] = (float)head_box[k] / upem;
    }
    return 0;
}

}  // namespace

// Reads the header, picks the subfont of a collection and passes the directory on to
// read_directory. string_proc, and whatever it needs, must be set beforehand. For data that are
// not a collection, subfont is ignored.
int qm_type42_font_init(qm_font_type42 *font, int subfont)
{
    qm_memory_t *mem = font->memory;
    char name[49];
    font_key_name(font, name);
    byte ot[12];
    int code = qm_type42_read_data(font, 0, 12, ot);
    if (code < 0)
        return code;
    std::uint32_t table_offset = 0;
    if (std::memcmp(ot, "ttcf", 4) == 0) {
        const std::uint32_t version = u32(ot + 4);
        if (version != 0x00010000 && version != 0x00020000) {
            emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
            errprintf(mem, "Unknown TTC header version %08X in the font %s.\n", version, name);
            qm_return_error(qm_error_invalidfont);
        }
        if (subfont < 0 || (std::uint32_t)subfont >= u32(ot + 8))
            qm_return_error(qm_error_rangecheck);
        byte b[4];
        if ((code = qm_type42_read_data(font, 12 + 4 * (std::uint32_t)subfont, 4, b)) < 0)
            return code;
        // The subfont's header replaces the collection's in ot, so the tests below serve both
        // kinds of data.
        table_offset = u32(b);
        if ((code = qm_type42_read_data(font, table_offset, 12, ot)) < 0)
            return code;
    }
    // Only the signatures of TrueType outlines pass, version 1.0 and "true"; an OpenType font with
    // CFF outlines, signed "OTTO", is refused.
    if (!(ot[0] == 0 && ot[1] == 1 && ot[2] == 0 && ot[3] == 0) && std::memcmp(ot, "true", 4) != 0)
        qm_return_error(qm_error_invalidfont);
    const uint num_tables = u16(ot + 4);
    // The limit matches the directory buffer below, which holds 40 entries of 16 bytes.
    if (num_tables > 40)
        qm_return_error(qm_error_invalidfont);
    byte dir[40 * 16];
    if (num_tables > 0 &&
        (code = qm_type42_read_data(font, table_offset + 12, num_tables * 16, dir)) < 0)
        return code;
    return read_directory(font, dir, num_tables, name);
}

// ---- Metrics ------------------------------------------------------------------

int qm_type42_parse_component(const byte **pdata, const byte *end, uint *pflags,
                              qm_matrix_fixed *psmat, int *pmp, const qm_font_type42 *font,
                              const qm_matrix_fixed *pmat)
{
    const byte *p = *pdata;
    if (end - p < 4)
        qm_return_error(qm_error_invalidfont);
    const uint flags = u16(p);
    p += 4;
    const bool words = flags & TT_CG_ARG_1_AND_2_ARE_WORDS;
    // The record's length depends on its flags, so it is worked out and checked as a whole before
    // any argument is read. Word arguments with a two by two matrix take 4 + 4 + 8 = 16 bytes.
    const std::ptrdiff_t arg_bytes = words ? 4 : 2;
    std::ptrdiff_t scale_bytes = 0;
    if (flags & TT_CG_WE_HAVE_A_SCALE)
        scale_bytes = 2;
    else if (flags & TT_CG_WE_HAVE_AN_X_AND_Y_SCALE)
        scale_bytes = 4;
    else if (flags & TT_CG_WE_HAVE_A_TWO_BY_TWO)
        scale_bytes = 8;
    if (end - p < arg_bytes + scale_bytes)
        qm_return_error(qm_error_invalidfont);
    qm_matrix_fixed mat = *pmat;
    const double upem = font->data.unitsPerEm ? font->data.unitsPerEm : 1.0;
    // The arguments are an offset in font units, brought to em units and then through pmat. The -1
    // pair in pmp tells the caller that no points are to be matched.
    if (flags & TT_CG_ARGS_ARE_XY_VALUES) {
        const int a1 = words ? s16(p) : int8_t(p[0]);
        const int a2 = words ? s16(p + 2) : int8_t(p[1]);
        qm_fixed_point pt;
        int code = qm_point_transform2fixed(pmat, a1 / upem, a2 / upem, &pt);
        if (code < 0)
            return code;
        mat.tx_fixed = pt.x, mat.ty_fixed = pt.y;
        mat.tx = pt.x / 256.0f, mat.ty = pt.y / 256.0f;
        pmp[0] = pmp[1] = -1;
    } else {
        // Here the arguments are numbers of points to be matched, so the translation stays that of
        // pmat.
        pmp[0] = words ? (int)u16(p) : p[0];
        pmp[1] = words ? s16(p + 2) : p[1];
    }
    p += arg_bytes;
    qm_matrix scale = {1, 0, 0, 1, 0, 0};
    if (flags & TT_CG_WE_HAVE_A_SCALE) {
        // The scales are signed numbers with 14 fraction bits: 0x4000 is 1.0 and 0x2000 is 0.5.
        scale.xx = scale.yy = s16(p) / 16384.0f;
    } else if (flags & TT_CG_WE_HAVE_AN_X_AND_Y_SCALE) {
        scale.xx = s16(p) / 16384.0f;
        scale.yy = s16(p + 2) / 16384.0f;
    } else if (flags & TT_CG_WE_HAVE_A_TWO_BY_TWO) {
        scale.xx = s16(p) / 16384.0f;
        scale.xy = s16(p + 2) / 16384.0f;
        scale.yx = s16(p + 4) / 16384.0f;
        scale.yy = s16(p + 6) / 16384.0f;
    }
    p += scale_bytes;
    qm_matrix prod;
    qm_matrix_multiply(&scale, &mat, &prod);
    // The assignment through the base type sets only the floating-point matrix. The translation is
    // then copied in both its float and its fixed form, so that the two agree.
    static_cast<qm_matrix &>(*psmat) = prod;
    psmat->tx = mat.tx, psmat->ty = mat.ty;
    psmat->tx_fixed = mat.tx_fixed, psmat->ty_fixed = mat.ty_fixed;
    *pflags = flags;
    *pdata = p;
    return 0;
}

// Fills sbw with the bearing in 0 and 1, the advance in 2 and 3, and, if the mode asks for it, the
// bounding box in 4 to 7, all in em units. The outline is fetched first since both the box and a
// component that lends its metrics are found there.
int qm_type42_default_get_metrics(qm_font_type42 *font, uint gi, int mode, float sbw[8])
{
    qm_type42_data &d = font->data;
    qm_glyph_data_t gd;
    int code = d.get_outline(font, gi, &gd);
    if (code < 0)
        return code;
    const byte *g = gd.bits.data;
    const uint size = gd.bits.size;
    const float upem = d.unitsPerEm ? (float)d.unitsPerEm : 1.0f;
    if (mode & (qm_type42_metrics_box_only | qm_type42_metrics_box)) {
        // The first 10 bytes of a glyph are the contour count and four box values. A shorter
        // glyph, an empty one included, gets a box of zeros.
        for (int k = 0; k < 4; k++)
            sbw[4 + k] = size < 10 ? 0.0f : s16(g + 2 + 2 * k) / upem;
        // A request for the box alone leaves the first four values untouched and needs no metrics
        // table.
        if (mode & qm_type42_metrics_box_only) {
            qm_glyph_data_free(&gd, "qm_type42_default_get_metrics");
            return 0;
        }
    }
    // A contour count of -1, read here as 0xFFFF, marks a composite glyph.
    if (size >= 10 && u16(g) == 0xFFFF) {
        // A composite glyph takes the metrics of a USE_MY_METRICS component.
        const byte *p = g + 10, *end = g + size;
        const qm_matrix_fixed ident = {};
        for (;;) {
            uint flags;
            qm_matrix_fixed smat;
            int mp[2];
            if (end - p < 4)
                break;
            // Must be read before the record is parsed, as parsing moves p to the next component.
            const uint comp = u16(p + 2);
            // A record that cannot be parsed ends the search without an error; the glyph then uses
            // its own metrics.
            if (qm_type42_parse_component(&p, end, &flags, &smat, mp, font, &ident) < 0)
                break;
            if (flags & TT_CG_USE_MY_METRICS) {
                qm_glyph_data_free(&gd, "qm_type42_default_get_metrics");
                // A component may name its own composite, which would recurse without end. The
                // depth is kept in the font, and it is lowered again before the result is looked
                // at, so an error does not leave it raised.
                if (d.metrics_depth >= 16)
                    qm_return_error(qm_error_invalidfont);
                d.metrics_depth++;
                // Only the writing direction is passed on, so the component's box does not
                // overwrite that of the composite already stored in sbw.
                code = d.get_metrics(font, comp, mode & qm_type42_metrics_vertical, sbw);
                d.metrics_depth--;
                return code;
            }
            if (!(flags & TT_CG_MORE_COMPONENTS))
                break;
        }
    }
    qm_glyph_data_free(&gd, "qm_type42_default_get_metrics");
    const int wmode = mode & qm_type42_metrics_vertical;
    const qm_type42_mtx &mt = d.metrics[wmode];
    if (mt.length == 0 || mt.numMetrics == 0)
        qm_return_error(qm_error_rangecheck);
    byte b[4];
    uint advance;
    int bearing;
    // The table starts with numMetrics pairs of advance and bearing; glyphs after that have a
    // bearing only and share the last advance.
    if (gi < mt.numMetrics) {
        if (4 * (std::uint64_t)gi + 4 > mt.length)
            qm_return_error(qm_error_invalidfont);
        if ((code = qm_type42_read_data(font, mt.offset + 4 * gi, 4, b)) < 0)
            return code;
        advance = u16(b), bearing = s16(b + 2);
    } else {
        const std::uint32_t last = mt.numMetrics - 1;
        if (4 * (std::uint64_t)last + 4 > mt.length)
            qm_return_error(qm_error_invalidfont);
        if ((code = qm_type42_read_data(font, mt.offset + 4 * last, 2, b)) < 0)
            return code;
        advance = u16(b);
        // With numMetrics 3, glyph 5 has its bearing at 4 * 3 + 2 * (5 - 3) = 16. When the table
        // ends earlier, its last two bytes are used instead.
        std::uint64_t pos = 4 * (std::uint64_t)mt.numMetrics +
                            2 * (std::uint64_t)(gi - mt.numMetrics);
        if (mt.length < 2)
            qm_return_error(qm_error_invalidfont);
        if (pos > mt.length - 2)
            pos = mt.length - 2;
        if ((code = qm_type42_read_data(font, mt.offset + (std::uint32_t)pos, 2, b)) < 0)
            return code;
        bearing = s16(b);
    }
    if (wmode == 0) {
        sbw[0] = bearing / upem, sbw[1] = 0, sbw[2] = advance / upem, sbw[3] = 0;
    } else {
        // Vertical advance goes down the page, hence the minus sign: an advance of 1000 at 1000
        // units per em is stored as -1 in sbw[3].
        sbw[0] = 0, sbw[1] = -bearing / upem, sbw[2] = 0, sbw[3] = -(float)advance / upem;
    }
    return 0;
}

int qm_type42_get_metrics(qm_font_type42 *font, uint glyph_index, float sbw[4])
{
    // The metrics procedure works on eight values, so the caller's four cannot be passed to it
    // directly. The low bit of WMode picks the direction.
    float v[8];
    const int code = font->data.get_metrics(font, glyph_index, font->WMode & 1, v);
    std::memcpy(sbw, v, 4 * sizeof(float));
    return code;
}

// Loads a glyph straight from the font file, bypassing string_proc. file_loca and file_glyf are
// positions in that file; the reset in read_directory clears them, so they must be set after
// qm_type42_font_init.
int qm_type42_get_outline_from_TT_file(qm_font_type42 *font, stream *s, uint gi,
                                       qm_glyph_data_t *pgd)
{
    const qm_type42_data &d = font->data;
    const bool long_offsets = d.indexToLocFormat != 0;
    byte b[8];
    uint n = 0;
    // Two neighbouring entries are read at once, the start and the end of the glyph. In the short
    // format, glyph 3 has them in bytes 6 to 9 of loca.
    const uint size = long_offsets ? 8 : 4;
    if (spseek(s, (int64_t)d.file_loca + (int64_t)gi * (size / 2)) < 0 ||
        sgets(s, b, size, &n) < 0 || n != size)
        qm_return_error(qm_error_invalidfont);
    const std::uint32_t start = long_offsets ? u32(b) : u16(b) * 2;
    const std::uint32_t end = long_offsets ? u32(b + 4) : u16(b + 2) * 2;
    if (end <= start) {
        qm_glyph_data_from_null(pgd);
        return 0;
    }
    const std::uint32_t length = end - start;
    if (spseek(s, (int64_t)d.file_glyf + start) < 0)
        qm_return_error(qm_error_invalidfont);
    // The glyph must be in the file before a block of its size is made.
    byte probe;
    // The last seek returns to the start of the glyph, since the probe left the stream at its end.
    if (spseek(s, (int64_t)d.file_glyf + start + length - 1) < 0 || sgets(s, &probe, 1, &n) < 0 ||
        n != 1 || spseek(s, (int64_t)d.file_glyf + start) < 0)
        qm_return_error(qm_error_invalidfont);
    byte *buf = qm_alloc_string(font->memory, length, "qm_type42_get_outline_from_TT_file");
    if (!buf)
        qm_return_error(qm_error_VMerror);
    if (sgets(s, buf, length, &n) < 0 || n != length) {
        qm_free_string(font->memory, buf, length, "qm_type42_get_outline_from_TT_file");
        qm_return_error(qm_error_invalidfont);
    }
    qm_glyph_data_from_string(pgd, buf, length, font);
    return 0;
}

// ---- cmap -----------------------------------------------------------------------

namespace {

// Bytes of the sfnt for the cmap readers: in place when contiguous, else
// gathered into the font's small buffer.
int cmap_read(void *vfont, std::uint32_t offset, uint length, const byte **pdata)
{
    auto *font = static_cast<qm_font_type42 *>(vfont);
    // A result of 0 means that the bytes can be used where they are. Gathered bytes go to the one
    // buffer of the font, so a pointer from such a call holds only until the next one that
    // gathers.
    int code = font->data.string_proc(font, offset, length, pdata);
    if (code <= 0)
        return code;
    if (length > sizeof(font->data.read_buf))
        qm_return_error(qm_error_invalidfont);
    if ((code = qm_type42_read_data(font, offset, length, font->data.read_buf)) < 0)
        return code;
    *pdata = font->data.read_buf;
    return 0;
}

}  // namespace

int qm_cmap_from_type42_cmap(qm_cmap_t **ppcmap, qm_font *pfont, int wmode, qm_memory_t *mem)
{
    // The type test is what makes the cast below valid.
    if (pfont->FontType != ft_TrueType && pfont->FontType != ft_CID_TrueType)
        qm_return_error(qm_error_invalidfont);
    auto *font = static_cast<qm_font_type42 *>(pfont);
    // An offset of 0 means that the directory had no cmap table.
    if (font->data.cmap == 0)
        qm_return_error(qm_error_invalidfont);
    return qm_cmap_from_tt_cmap_table(ppcmap, font, cmap_read, font->data.cmap, wmode, mem);
}

// ---- GSUB -----------------------------------------------------------------------

uint qm_type42_substitute_glyph_index_vertical(qm_font_type42 *font, uint gi, int wmode, qm_glyph)
{
    if (wmode == 0 || !font->data.gsub)
        return gi;
    const byte *g = font->data.gsub;
    const std::uint32_t size = font->data.gsub_size;
    if (size < 10)
        return gi;
    const std::uint32_t ll = u16(g + 8);
    if (ll + 2 > size)
        return gi;
    const uint nlookups = u16(g + ll);
    for (uint i = 0; i < nlookups; i++) {
        if (ll + 2 + 2 * i + 2 > size)
            return gi;
        const std::uint32_t lo = ll + u16(g + ll + 2 + 2 * i);
        // Lookup offsets count from the lookup list, and only type 1, single substitution, is
        // read.
        if (lo + 6 > size || u16(g + lo) != 1)
            continue;
        const uint nsub = u16(g + lo + 4);
        for (uint k = 0; k < nsub; k++) {
            if (lo + 6 + 2 * k + 2 > size)
                break;
            const std::uint32_t so = lo + u16(g + lo + 6 + 2 * k);
            // Subtables of format 1 are passed over; the rest are read as a coverage table with an
            // array of substitutes.
            if (so + 6 > size || u16(g + so) == 1)
                continue;
            bool found;
            const uint ci = find_in_coverage(g, size, so + u16(g + so + 2), gi, &found);
            if (!found)
                continue;
            // Offsets or indexes outside the copy substitute nothing.
            if (ci >= u16(g + so + 4) || so + 6 + 2 * (std::uint64_t)ci + 2 > size)
                return gi;
            // The array starts 6 bytes into the subtable, so coverage index 3 takes the substitute
            // at so + 12.
            return u16(g + so + 6 + 2 * ci);
        }
    }
    return gi;
}

// ---- Font procedures -------------------------------------------------------------

int qm_type42_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                         qm_glyph_info_t *info)
{
    auto *f42 = static_cast<qm_font_type42 *>(font);
    uint gi;
    if (glyph >= qm_min_glyph_index) {
        gi = glyph - qm_min_glyph_index;
    } else {
        if (glyph == qm_no_glyph)
            qm_return_error(qm_error_undefined);
        gi = f42->data.get_glyph_index(f42, glyph);
        if (f42->data.gsub_size) {
            // Asking for vertical widths or vectors stands for vertical writing here, as no
            // writing mode is passed in. The metrics are then those of the substituted glyph.
            const int wm = (members & (GLYPH_INFO_WIDTH1 | GLYPH_INFO_VVECTOR1)) ? 1 : 0;
            gi = f42->data.substitute_glyph_index_vertical
                     ? f42->data.substitute_glyph_index_vertical(f42, gi, wm, glyph)
                     : qm_type42_substitute_glyph_index_vertical(f42, gi, wm, glyph);
        }
    }
    return qm_type42_glyph_info_by_gid(font, glyph, pmat, members, info, gi);
}

// gi decides the metrics, while glyph is used for the pieces and for the members left to the
// default procedure. Thus a caller can give a glyph the metrics of another index.
int qm_type42_glyph_info_by_gid(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                                qm_glyph_info_t *info, uint gi)
{
    auto *f42 = static_cast<qm_font_type42 *>(font);
    const int own = GLYPH_INFO_WIDTH0 | GLYPH_INFO_WIDTH1 | GLYPH_INFO_NUM_PIECES |
                    GLYPH_INFO_PIECES | 0x20 | GLYPH_INFO_VVECTOR0 | GLYPH_INFO_VVECTOR1;
    int code;
    // The default procedure is asked only for what is not worked out below, and it sets
    // info->members, to which the rest is added.
    if (members & ~own) {
        code = qm_default_glyph_info(font, glyph, pmat, members & ~own, info);
        if (code < 0)
            return code;
    } else {
        // The outline is not needed for itself: fetching it makes a bad glyph index fail here,
        // since failed metrics are not reported as an error further down.
        qm_glyph_data_t gd;
        if ((code = f42->data.get_outline(f42, gi, &gd)) < 0)
            return code;
        qm_glyph_data_free(&gd, "qm_type42_glyph_info_by_gid");
        info->members = 0;
    }
    for (int i = 0; i < 2; i++) {
        if (!(members & (GLYPH_INFO_WIDTH0 << i)))
            continue;
        float sbw[8];
        // A font without metrics for this direction just leaves the member's bit unset, so callers
        // must look at info->members to see what they got.
        if (f42->data.get_metrics(f42, gi, i, sbw) < 0)
            continue;
        qm_point w = {sbw[2], sbw[3]}, v = {sbw[0], sbw[1]};
        if (pmat) {
            if ((code = qm_distance_transform(w.x, w.y, pmat, &w)) < 0 ||
                (code = qm_distance_transform(v.x, v.y, pmat, &v)) < 0)
                return code;
        }
        info->width[i] = w;
        // There is one v for both directions: when both widths are asked for, the vertical one is
        // written last and stays.
        info->v = v;
        info->members |= (GLYPH_INFO_WIDTH0 << i) | (GLYPH_INFO_VVECTOR0 << i);
    }
    if (members & (GLYPH_INFO_NUM_PIECES | GLYPH_INFO_PIECES)) {
        // The pieces are looked up from the glyph without vertical substitution, so pgi may differ
        // from gi.
        const uint pgi = glyph >= qm_min_glyph_index ? glyph - qm_min_glyph_index
                                                     : f42->data.get_glyph_index(f42, glyph);
        qm_glyph_data_t gd;
        if ((code = f42->data.get_outline(f42, pgi, &gd)) < 0)
            return code;
        int n = 0;
        if (gd.bits.size >= 10 && u16(gd.bits.data) == 0xFFFF) {
            const byte *p = gd.bits.data + 10, *end = gd.bits.data + gd.bits.size;
            const qm_matrix_fixed ident = {};
            for (;;) {
                if (end - p < 4)
                    break;
                const uint comp = u16(p + 2);
                uint flags;
                qm_matrix_fixed smat;
                int mp[2];
                if (qm_type42_parse_component(&p, end, &flags, &smat, mp, f42, &ident) < 0)
                    break;
                // With pieces null the components are only counted. Otherwise the array must have
                // room for as many as such a count gives. Each piece is stored as a glyph in the
                // index range, which can be passed back to these procedures.
                if ((members & GLYPH_INFO_PIECES) && info->pieces)
                    info->pieces[n] = comp + qm_min_glyph_index;
                n++;
                if (!(flags & TT_CG_MORE_COMPONENTS))
                    break;
            }
        }
        qm_glyph_data_free(&gd, "qm_type42_glyph_info_by_gid");
        info->num_pieces = n;
        info->members |= members & (GLYPH_INFO_NUM_PIECES | GLYPH_INFO_PIECES);
    }
    return 0;
}

// Adds the glyph's outline at the current point and leaves the current point moved on by the
// transformed advance, whatever the outline itself ends with.
int qm_type42_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                            qx_path *ppath, double sbw[4])
{
    auto *f42 = static_cast<qm_font_type42 *>(font);
    const uint gi = glyph_to_index(f42, glyph, wmode);
    const qm_matrix &m = pmat ? *pmat : identity_matrix;
    const qm_log2_scale_point log2 = {0, 0};
    cached_fm_pair *pair;
    int code = qx_lookup_fm_pair(font, &m, &log2, true, &pair);
    if (code < 0)
        return code;
    qm_fixed_point origin;
    if (qx_path_current_point(ppath, &origin) < 0)
        qm_return_error(qm_error_nocurrentpoint);
    // The glyph is placed by the path's current point; any translation in pmat is replaced.
    qm_matrix at = m;
    at.tx = fixed2float(origin.x);
    at.ty = fixed2float(origin.y);
    if ((code = append_outline_fitted(gi, &at, ppath, pair, &log2, true)) < 0)
        return code;
    qm_glyph_info_t info;
    // Cleared because glyph_info stores components wherever this points.
    info.pieces = nullptr;
    code = font->procs.glyph_info(font, glyph, pmat, GLYPH_INFO_WIDTH0 << wmode, &info);
    if (code < 0)
        return code;
    if (sbw) {
        float v[8];
        // These values stay in em units, unlike the width used for the end point, which has gone
        // through pmat. When the metrics cannot be had, sbw is left untouched.
        if (f42->data.get_metrics(f42, gi, wmode, v) >= 0)
            sbw[0] = v[0], sbw[1] = v[1], sbw[2] = v[2], sbw[3] = v[3];
    }
    const qm_point w = info.width[wmode];
    return qx_path_add_point(ppath, origin.x + float2fixed(w.x), origin.y + float2fixed(w.y));
}

int qm_type42_enumerate_glyph(qm_font *font, int *pindex, int, qm_glyph *pglyph)
{
    auto *f42 = static_cast<qm_font_type42 *>(font);
    for (;;) {
        // *pindex is one more than the last glyph index given: a walk starts with 0, and with 10
        // glyphs the values 1 to 10 give the indexes 0 to 9. The next step sets it back to 0,
        // which tells the caller that the walk is over.
        if (*pindex < 0 || (std::uint32_t)++ * pindex > f42->data.numGlyphs) {
            *pindex = 0;
            return 0;
        }
        qm_glyph_data_t gd;
        const int code = f42->data.get_outline(f42, (uint)*pindex - 1, &gd);
        if (code < 0)
            return code;
        const bool empty = gd.bits.size == 0;
        qm_glyph_data_free(&gd, "qm_type42_enumerate_glyph");
        // Empty glyphs are left out; the loop goes on to the next index without returning.
        if (!empty) {
            *pglyph = (qm_glyph)(*pindex - 1) + qm_min_glyph_index;
            return 0;
        }
    }
}

namespace {

// The string of nameID id with the smallest languageID, in place.
int find_name(qm_font_type42 *font, uint id, qm_const_string *out, bool *found)
{
    *found = false;
    const std::uint32_t base = font->data.name_offset;
    byte h[6];
    int code = qm_type42_read_data(font, base, 6, h);
    if (code < 0)
        return code;
    const uint count = u16(h + 2), storage = u16(h + 4);
    // One above the largest 16-bit language number, so the first matching record is taken whatever
    // its language. Among records of equal language the first one stays.
    uint best_lang = 0x10000, best_len = 0, best_off = 0;
    for (uint i = 0; i < count; i++) {
        byte r[12];
        if ((code = qm_type42_read_data(font, base + 6 + 12 * i, 12, r)) < 0)
            return code;
        // Platform and encoding are not looked at, so the string may be in any encoding that the
        // name table allows.
        if (u16(r + 6) != id || u16(r + 4) >= best_lang)
            continue;
        best_lang = u16(r + 4), best_len = u16(r + 8), best_off = u16(r + 10);
        *found = true;
    }
    if (!*found)
        return 0;
    const byte *p;
    code = font->data.string_proc(font, base + storage + best_off, best_len, &p);
    // The string is returned in place, not copied, so one that is split over several pieces of
    // data cannot be given and counts as an error.
    if (code != 0)
        return code < 0 ? code : qm_error_here(qm_error_invalidfont);
    out->data = p;
    out->size = best_len;
    return 0;
}

}  // namespace

// Adds only members that were asked for and that info does not have yet, so values set by an
// earlier procedure are kept. A font without an OS/2 or name table simply leaves them unset.
int qm_truetype_font_info(qm_font *font, const qm_point *, int members, qm_font_info_t *info)
{
    auto *f42 = static_cast<qm_font_type42 *>(font);
    int code;
    if ((members & FONT_INFO_EMBEDDING_RIGHTS) && !(info->members & FONT_INFO_EMBEDDING_RIGHTS) &&
        f42->data.os2_offset) {
        byte b[2];
        if ((code = qm_type42_read_data(f42, f42->data.os2_offset + 8, 2, b)) < 0)
            return code;
        info->EmbeddingRights = (int)u16(b);
        info->members |= FONT_INFO_EMBEDDING_RIGHTS;
    }
    if (!f42->data.name_offset)
        return 0;
    const struct {
        int bit;
        uint id;
        qm_const_string qm_font_info_t::*field;
    } names[] = {{FONT_INFO_COPYRIGHT, 0, &qm_font_info_t::Copyright},
                 {FONT_INFO_FAMILY_NAME, 1, &qm_font_info_t::FamilyName},
                 {FONT_INFO_FULL_NAME, 4, &qm_font_info_t::FullName}};
    for (const auto &n : names) {
        if (!(members & n.bit) || (info->members & n.bit))
            continue;
        bool found;
        if ((code = find_name(f42, n.id, &(info->*n.field), &found)) < 0)
            return code;
        if (found)
            info->members |= n.bit;
    }
    return 0;
}

int qm_type42_font_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info)
{
    // The default procedure must run first: what it finds is marked in info->members, and the
    // tables of the font then fill only the gaps.
    int code = qm_default_font_info(font, pscale, members, info);
    if (code < 0)
        return code;
    return qm_truetype_font_info(font, pscale, members, info);
}

int qm_type42_append(uint glyph_index, qm_state *pgs, qx_path *ppath, qm_text_enum_t *penum,
                     qm_font *font, bool charpath_flag)
{
    cached_fm_pair *pair = penum->pair;
    int code;
    // The enumerator's pair serves only its own font. For another one, such as a descendant, a
    // pair is looked up by the current character matrix and used for this glyph alone.
    if (!pair || pair->font != font) {
        qm_matrix cm;
        if ((code = qm_currentcharmatrix(pgs, &cm, true)) < 0 ||
            (code = qx_lookup_fm_pair(font, &cm, &penum->log2_scale, charpath_flag, &pair)) < 0)
            return code;
    }
    if (pair->ttf == nullptr) {
        // A font rendered by a font server has no interpreter on its pairs
        // until a glyph is drawn here.
        qm_matrix cm;
        if ((code = qm_currentcharmatrix(pgs, &cm, true)) < 0 ||
            (code = qx_attach_tt_interpreter(font->dir, static_cast<qm_font_type42 *>(font), pair,
                                             &cm, &penum->log2_scale, charpath_flag)) < 0)
            return code;
    }
    const qm_matrix m = pgs->ctm;
    code = append_outline_fitted(glyph_index, &m, ppath, pair, &penum->log2_scale, charpath_flag);
    if (code < 0) {
        // When the glyph was being drawn into the character cache, its unfinished entry is freed,
        // and the pointer is cleared so that the enumerator does not use the entry again.
        if (qm_incachedevice(pgs) == CACHEDEV_ACTIVE && qm_is_show_enum(penum)) {
            auto *pshow = static_cast<qm_show_enum *>(penum);
            if (pshow->cc && font->dir) {
                qx_free_cached_char(font->dir, pshow->cc);
                pshow->cc = nullptr;
            }
        }
        return code;
    }
    qm_imager_setflat(pgs, float(qm_char_flatness(pgs, 1.0)));
    return 0;
}
