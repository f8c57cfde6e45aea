// The PCL XL devices' downloaded bitmap font "@": a glyph bitmap with an id
// is downloaded once as a character and then drawn by a one-character Text
// operator. At most 398 characters and 500000 bytes are held; the oldest are
// dropped first and downloaded again when they are needed again.
#include <cstring>

#include "printers/pclxl/dev_pclxl.h"
#include "printers/pclxl/pclxl_write.h"

namespace {

// Keeps a first-in, first-out ring of glyph entries with a hash table from bitmap id to entry
// number, and writes the PCL XL that defines and draws the glyphs. On a miss, old entries are
// dropped until the new glyph fits, and the glyph is then defined under its entry number, which
// also serves as its character code. Table values 0 and 1 mark empty and deleted slots, so entry
// numbers start at 2. Cursor, colour and logical operation must be set before a glyph is drawn.
constexpr std::uint16_t slot_empty = 0, slot_deleted = 1;

void write_font_name(stream *s)
{
    const byte name = '@';
    px_put_string(s, &name, 1, false);
}

int next_entry(int n) { return n + 1 >= pclxl_char_entries ? 2 : n + 1; }

void write_font_header(qx_device_pclxl *xdev, stream *s)
{
    write_font_name(s);
    px_put_a(s, pxaFontName);
    px_put_ub(s, 0);
    px_put_a(s, pxaFontFormat);
    sputc(s, pxtBeginFontHeader);
    // The 24 bytes are head (14), two resolutions (2 each) and tail (6); a change to one of them
    // must be matched here and in the data length below.
    px_put_us(s, 24);
    px_put_a(s, pxaFontHeaderLength);
    sputc(s, pxtReadFontHeader);
    px_put_data_length(s, 24);
    const byte head[] = {0, 0, 0, 0, 0xfe, 0, 0x02, 0x00, 'B', 'R', 0, 0, 0, 4};
    px_put_bytes(s, head, sizeof head);
    px_put_us_be(s, (uint)(xdev->HWResolution[0] + 0.5f) & 0xffff);
    px_put_us_be(s, (uint)(xdev->HWResolution[1] + 0.5f) & 0xffff);
    const byte tail[] = {0xff, 0xff, 0, 0, 0, 0};
    px_put_bytes(s, tail, sizeof tail);
    sputc(s, pxtEndFontHeader);
}

// Drops the oldest entry, clearing deleted slots that end a probe sequence.
void drop_oldest(qx_device_pclxl *xdev)
{
    pclxl_char_cache &cc = xdev->chars;
    const int slot = pclxl_char_index(xdev, cc.entries[cc.next_out].id);
    const int entry = cc.table[slot];
    if (entry >= 2) {
        --cc.count;
        cc.used -= cc.entries[entry].size;
        cc.table[slot] = slot_deleted;
        // Probes run downwards, so a deleted slot with an empty one below it leads nowhere and can
        // become empty itself, as can the deleted slots directly above it: with 7 empty and 8 and
        // 9 deleted, both are cleared.
        const int below = slot == 0 ? pclxl_char_slots - 1 : slot - 1;
        if (cc.table[below] == slot_empty) {
            for (int i = slot; cc.table[i] == slot_deleted;
                 i = i + 1 >= pclxl_char_slots ? 0 : i + 1)
                cc.table[i] = slot_empty;
        }
    }
    cc.next_out = next_entry(cc.next_out);
}

}  // namespace

// Returns the slot that holds the id, or else the slot where it is to be entered; a table value
// below 2 there tells the caller that the id is absent. The first deleted slot met is preferred to
// the empty one that ends the search, and meeting it a second time ends the search when no slot is
// empty.
int pclxl_char_index(const qx_device_pclxl *xdev, qx_bitmap_id id)
{
    const pclxl_char_cache &cc = xdev->chars;
    int i = (int)(((std::uint32_t)id * 247u) % pclxl_char_slots);
    int deleted = -1;
    for (;;) {
        const int e = cc.table[i];
        if (e == slot_empty)
            return deleted >= 0 ? deleted : i;
        if (e == slot_deleted) {
            if (i == deleted)
                return deleted;
            if (deleted < 0)
                deleted = i;
        } else if (cc.entries[e].id == id) {
            return i;
        }
        i = i == 0 ? pclxl_char_slots - 1 : i - 1;
    }
}

int pclxl_copy_text_char(qx_device_pclxl *xdev, const byte *data, int raster, qx_bitmap_id id,
                         int w, int h)
{
    pclxl_char_cache &cc = xdev->chars;
    const uint row_bytes = ((uint)w + 7) / 8;
    const uint size = row_bytes * (uint)h;
    // Nothing has been written yet, so the caller can still draw the glyph as an image.
    if (size > pclxl_max_char_size)
        return -1;
    stream *s = qdev_vector_stream(xdev);
    int slot = pclxl_char_index(xdev, id);
    int code = cc.table[slot];
    if (code < 2) {
        while (cc.used + size > pclxl_max_char_bytes || cc.count >= pclxl_max_chars)
            drop_oldest(xdev);
        // Dropping may have changed the probe path. If the home slot 9 held the oldest entry and 8
        // was empty, the first lookup gave 8; once 9 is cleared, an entry stored at 8 would never
        // be found.
        slot = pclxl_char_index(xdev, id);
        code = cc.next_in;
        cc.entries[code].id = id;
        cc.entries[code].size = size;
        cc.table[slot] = (std::uint16_t)code;
        cc.next_in = next_entry(cc.next_in);
        if (++cc.count == 1)
            write_font_header(xdev, s);
        cc.used += size;
        write_font_name(s);
        px_put_ac(s, pxaFontName, pxtBeginChar);
        px_put_u(s, (uint)code);
        px_put_a(s, pxaCharCode);
        // Ten header bytes come before the rows: six zeros, then width and height at two bytes
        // each.
        const uint data_size = size + 10;
        if (data_size >= 65536) {
            sputc(s, pxt_uint32);
            px_put_l(s, (std::int32_t)data_size);
        } else {
            px_put_us(s, data_size);
        }
        px_put_ac(s, pxaCharDataSize, pxtReadChar);
        px_put_data_length(s, data_size);
        const byte head[] = {0, 0, 0, 0, 0, 0};
        px_put_bytes(s, head, sizeof head);
        px_put_us_be(s, (uint)w);
        px_put_us_be(s, (uint)h);
        for (int y = 0; y < h; ++y)
            px_put_bytes(s, data + (size_t)y * raster, row_bytes);
        sputc(s, pxtEndChar);
    }
    if (!xdev->font_selected) {
        write_font_name(s);
        px_put_a(s, pxaFontName);
        px_put_ub(s, 1);
        px_put_a(s, pxaCharSize);
        px_put_us(s, 0);
        px_put_ac(s, pxaSymbolSet, pxtSetFont);
        xdev->font_selected = true;
    }
    // A code of 256 or more goes out as one 16-bit element, low byte first: 300 becomes 2c 01.
    if (code < 256) {
        const byte c = (byte)code;
        px_put_string(s, &c, 1, false);
    } else {
        const byte c[2] = {(byte)code, (byte)(code >> 8)};
        px_put_string(s, c, 1, true);
    }
    px_put_ac(s, pxaTextData, pxtText);
    return 0;
}
