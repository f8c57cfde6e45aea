// Glyph bitmaps as Type 3 bitmap fonts: while text is shown, a one-bit
// glyph bitmap from the character cache becomes the char proc of a glyph
// (its width, "d1" with the bitmap's box, a "cm" and the bitmap as an inline
// image mask) in a Type 3 font of up to 256 glyphs, and is painted as that
// glyph in a text object; the same bitmap shown again reuses the glyph, as
// does a new rendering of it (same bits, offsets, width and text: the
// character cache renders glyphs again for fonts made anew). Consecutive
// glyphs of one font, matrix, line and colour go into one TJ array, and the
// arrays of one colour into one text object; each font gets a ToUnicode map
// from the glyphs' names and the fonts' GlyphNames2Unicode, so that the
// text can be searched and copied.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "base/errors.h"
#include "base/md5.h"
#include "font/show.h"
#include "font/text.h"
#include "image/image_type1.h"
#include "pdfout/pdf_encrypt.h"
#include "pdfout/pdf_image.h"
#include "psi/idict.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/iutil.h"
#include "stream/stream_print.h"

// This is the writer's final form of text: its outline-font and text
// services are outside this system, beyond what the bitmap fonts here give
// (the glyphs, their runs, their ToUnicode maps). Fonts reach the file only
// as these bitmap fonts, so none is left unembedded; CannotEmbedFontPolicy,
// AlwaysEmbed and NeverEmbed are stored and reported by the writer base.
struct pdf_bitmap_font_t {
    pdf_resource_t *pres;  // the Font resource
    int num_chars;
    long char_procs[256];  // object numbers
    double widths[256];
    int bbox[4];        // llx lly urx ury of every glyph
    long tounicode_id;  // the ToUnicode CMap's object, 0 when none
    // The shown font and its glyphs' matrix in device space the font's
    // glyphs come from: one bitmap font for each, so that readers see one
    // size in it. The font's identifier goes with its address: a font freed
    // with a page and another made where it lay are not one source.
    const void *source;
    std::uint32_t source_id;
    float source_matrix[4];
    char names[256][24];            // each code's glyph name in the font
    std::uint16_t unicode[256][4];  // each code's text in UTF-16
    std::uint8_t unicode_len[256];  // 0: no text known
    bool dirty;                     // glyphs were added since the dictionary was made
    pdf_bitmap_font_t *next;        // the document's fonts, newest first
};

// The char procs of the document's glyphs (CharProc resources). The index
// is emptied whenever char procs or fonts are dropped (pdf_forget_glyphs),
// so that what it holds is always the document's.
struct pdf_glyph_index_t {
    // Key: the digest of the bitmap's size, offsets, rounded width, text
    // and bits (glyph_key).
    std::unordered_map<std::string, pdf_resource_t *> by_bits;
    // Every bitmap id a glyph was shown with.
    std::unordered_map<qx_bitmap_id, pdf_resource_t *> by_id;
};

namespace {

// Freeing the show enumerator tells the writer that its text has ended.
rc_free_proc_t text_enum_free;  // the enumerators' own free procedure

void pdf_text_enum_free(qm_memory_t *mem, void *obj, client_name_t cname)
{
    qm_text_enum_t *pte = static_cast<qm_text_enum_t *>(obj);
    qx_device *dev = pte->dev;
    if (dev != nullptr && dev->procs.text_begin == qdev_pdf_text_begin &&
        pdfdev(dev)->text_enum == pte)
        pdfdev(dev)->text_enum = nullptr;
    pte->rc.free = text_enum_free;
    text_enum_free(mem, obj, cname);
}

// Rewrites the font dictionary for its glyphs so far (once before the font
// is written, not for every glyph added).
int update_font(pdf_bitmap_font_t *pbf)
{
    pbf->dirty = false;
    cos_dict_t *pcd = pbf->pres->object;
    std::string procs = "<<", diffs = "<</Type/Encoding/Differences[0", widths = "[";
    char buf[64];
    for (int i = 0; i < pbf->num_chars; ++i) {
        std::snprintf(buf, sizeof buf, "/%s %ld 0 R", pbf->names[i], pbf->char_procs[i]);
        procs += buf;
        std::snprintf(buf, sizeof buf, "/%s", pbf->names[i]);
        diffs += buf;
        std::snprintf(buf, sizeof buf, "%s%g", i ? " " : "", pbf->widths[i]);
        widths += buf;
    }
    procs += ">>";
    diffs += "]>>";
    widths += "]";
    std::snprintf(buf, sizeof buf, "[%d %d %d %d]", pbf->bbox[0], pbf->bbox[1], pbf->bbox[2],
                  pbf->bbox[3]);
    int code;
    if ((code = cos_dict_put_c_strings(pcd, "/Type", "/Font")) < 0 ||
        (code = cos_dict_put_c_strings(pcd, "/Subtype", "/Type3")) < 0 ||
        (code = cos_dict_put_c_strings(pcd, "/FontMatrix", "[1 0 0 1 0 0]")) < 0 ||
        (code = cos_dict_put_string_copy(pcd, "/FontBBox", buf)) < 0 ||
        (code = cos_dict_put_c_strings(pcd, "/Resources", "<</ProcSet[/PDF/ImageB]>>")) < 0 ||
        (code = cos_dict_put_string_copy(pcd, "/CharProcs", procs.c_str())) < 0 ||
        (code = cos_dict_put_string_copy(pcd, "/Encoding", diffs.c_str())) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/FirstChar", 0)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/LastChar", pbf->num_chars - 1)) < 0)
        return code;
    if (pbf->tounicode_id != 0) {
        std::snprintf(buf, sizeof buf, "%ld 0 R", pbf->tounicode_id);
        if ((code = cos_dict_put_string_copy(pcd, "/ToUnicode", buf)) < 0)
            return code;
    }
    return cos_dict_put_string_copy(pcd, "/Widths", widths.c_str());
}

// ---- The text of a glyph

// The font whose glyph the show enumerator is drawing (a composite font's
// leaf, or the font shown).
qm_font *shown_font(const qm_text_enum_t *pte)
{
    return pte->current_font != nullptr ? pte->current_font : pte->orig_font;
}

// Appends a code point to a UTF-16 text of at most 4 units; false when full.
// The Latin ligatures go as their letters, so that words with them can be
// found and copied.
bool put_utf16(std::uint16_t *units, std::uint8_t *len, std::uint32_t c)
{
    static const char *const ligatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
    if (c >= 0xfb00 && c <= 0xfb04) {
        const char *letters = ligatures[c - 0xfb00];
        const std::uint8_t n = (std::uint8_t)std::strlen(letters);
        if (*len + n > 4)
            return false;
        for (std::uint8_t i = 0; i < n; ++i)
            units[(*len)++] = (std::uint16_t)letters[i];
        return true;
    }
    if (c > 0x10ffff || (c >= 0xd800 && c < 0xe000))
        return false;
    const int need = c > 0xffff ? 2 : 1;
    if (*len + need > 4)
        return false;
    if (need == 2) {
        c -= 0x10000;
        units[(*len)++] = (std::uint16_t)(0xd800 + (c >> 10));
        units[(*len)++] = (std::uint16_t)(0xdc00 + (c & 0x3ff));
    } else {
        units[(*len)++] = (std::uint16_t)c;
    }
    return true;
}

// "uniXXXX[XXXX...]" (code points of 4 hex digits each) and "uXXXX[XX]"
// names: their text; false for other names.
bool unicode_from_uni_name(const byte *p, uint n, std::uint16_t *units, std::uint8_t *len)
{
    auto hex = [](const byte *q, uint k, std::uint32_t *v) {
        *v = 0;
        for (uint i = 0; i < k; ++i) {
            const int c = q[i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            *v = *v << 4 | (std::uint32_t)d;
        }
        return true;
    };
    std::uint32_t v;
    if (n >= 7 && (n - 3) % 4 == 0 && std::memcmp(p, "uni", 3) == 0) {
        for (uint i = 3; i < n; i += 4)
            if (!hex(p + i, 4, &v) || !put_utf16(units, len, v))
                return false;
        return true;
    }
    if (n >= 5 && n <= 7 && p[0] == 'u' && hex(p + 1, n - 1, &v))
        return put_utf16(units, len, v);
    return false;
}

// The text a GlyphNames2Unicode entry gives: a string of UTF-16 units
// (high byte first) or a code point; false when the key has none.
bool g2u_text(const ref *g2u, const ref *key, std::uint16_t *units, std::uint8_t *len)
{
    ref *v = nullptr;
    if (dict_find(g2u, key, &v) <= 0)
        return false;
    if (r_has_type(v, t_integer))
        return v->value.intval >= 0 && put_utf16(units, len, (std::uint32_t)v->value.intval);
    if (!r_has_type(v, t_string) || r_size(v) < 2 || r_size(v) > 8 || (r_size(v) & 1) != 0)
        return false;
    for (uint i = 0; i < r_size(v); i += 2)
        units[(*len)++] =
            (std::uint16_t)(v->value.const_bytes[i] << 8 | v->value.const_bytes[i + 1]);
    return true;
}

// The text of the glyph the show enumerator is drawing: the font's
// GlyphNames2Unicode (where the PDF interpreter puts a PDF font's ToUnicode
// map) by glyph name or, for a map by codes, by the character code; then
// the glyph's name in the glyph list (through the font's decoding), a
// "~QM~" part of the name dropped; then a "uniXXXX" name's code points.
// Nothing when none knows it.
void glyph_text(const qm_text_enum_t *pte, std::uint16_t *units, std::uint8_t *len)
{
    *len = 0;
    qm_font *font = shown_font(pte);
    const qm_glyph glyph = pte->returned.current_glyph;
    if (font == nullptr || glyph == qm_no_glyph)
        return;
    qm_glyph named = glyph;
    qm_const_string name = {nullptr, 0};
    name_table *nt = the_name_table(font->memory);
    if (glyph < qm_min_cid_glyph && font->procs.glyph_name(font, glyph, &name) >= 0 &&
        name.data != nullptr) {
        const uint n = qx_glyph_name_length(name.data, name.size);
        if (n != name.size) {
            ref nref;
            if (n == 0 || names_ref(nt, name.data, n, &nref, 0) < 0)
                return;
            named = (qm_glyph)names_index(nt, &nref);
        }
        name.size = n;
    }
    // The map is read from the font's FontInfo now: the PDF interpreter adds
    // it after the font was made.
    const font_data *pdata = static_cast<const font_data *>(font->client_data);
    const ref *g2u = nullptr;
    if (pdata != nullptr) {
        ref *info = nullptr, *map = nullptr;
        if (r_has_type(&pdata->dict, t_dictionary) &&
            dict_find_string(&pdata->dict, "FontInfo", &info) > 0 &&
            r_has_type(info, t_dictionary) &&
            dict_find_string(info, "GlyphNames2Unicode", &map) > 0 && r_has_type(map, t_dictionary))
            g2u = map;
        else if (r_has_type(&pdata->GlyphNames2Unicode, t_dictionary))
            g2u = &pdata->GlyphNames2Unicode;
    }
    if (g2u != nullptr) {
        ref key;
        if (named < qm_min_cid_glyph) {
            names_index_ref(nt, named, &key);
            if (g2u_text(g2u, &key, units, len))
                return;
        }
        if (pte->returned.current_char != qm_no_char) {
            make_int(&key, (int32_t)pte->returned.current_char);
            if (g2u_text(g2u, &key, units, len))
                return;
        }
    }
    const qm_char c = font->procs.decode_glyph(font, named);
    if (c != qm_no_char && c <= 0x10ffff && put_utf16(units, len, c))
        return;
    *len = 0;
    if (name.data != nullptr)
        unicode_from_uni_name(name.data, name.size, units, len);
}

// The source of the glyph being shown: its font and the matrix from
// character space to device space.
void glyph_source(const qm_text_enum_t *pte, const void **pfont, std::uint32_t *pid, float m[4])
{
    const qm_font *font = shown_font(pte);
    *pfont = font;
    *pid = font != nullptr ? font->id : 0;
    m[0] = m[1] = m[2] = m[3] = 0;
    if (font == nullptr || pte->pis == nullptr)
        return;
    const qm_matrix &f = font->FontMatrix;
    const qm_matrix &c = pte->pis->ctm;
    m[0] = f.xx * c.xx + f.xy * c.yx;
    m[1] = f.xx * c.xy + f.xy * c.yy;
    m[2] = f.yx * c.xx + f.yy * c.yx;
    m[3] = f.yx * c.xy + f.yy * c.yy;
}

bool same_source(const pdf_bitmap_font_t *pbf, const void *font, std::uint32_t id, const float m[4])
{
    if (pbf->source != font || pbf->source_id != id)
        return false;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(pbf->source_matrix[i] - m[i]) > 1e-4f * (std::fabs(m[i]) + 1e-3f))
            return false;
    return true;
}

// The name of code ch in the font: the glyph's own name when it is a
// plain one the font does not use yet (readers guess a Type 3 font's size
// from its letters' names), else "a" and the code.
void choose_name(pdf_bitmap_font_t *pbf, int ch, const qm_text_enum_t *pte)
{
    char *name = pbf->names[ch];
    std::snprintf(name, sizeof pbf->names[ch], "a%d", ch);
    qm_font *font = pte != nullptr ? shown_font(pte) : nullptr;
    const qm_glyph glyph = pte != nullptr ? pte->returned.current_glyph : qm_no_glyph;
    qm_const_string gname = {nullptr, 0};
    if (font == nullptr || glyph == qm_no_glyph || glyph >= qm_min_cid_glyph ||
        font->procs.glyph_name(font, glyph, &gname) < 0 || gname.data == nullptr)
        return;
    const uint n = qx_glyph_name_length(gname.data, gname.size);
    if (n == 0 || n >= sizeof pbf->names[ch])
        return;
    // Names like "a12" are the fallback's own; ".notdef" and its kind are
    // no names of glyphs that draw.
    if ((gname.data[0] == 'a' && n > 1 && std::isdigit(gname.data[1])) || gname.data[0] == '.')
        return;
    for (uint i = 0; i < n; ++i) {
        const int c = gname.data[i];
        if (!(std::isalnum(c) || c == '.' || c == '_'))
            return;
    }
    for (int i = 0; i < ch; ++i)
        if (std::strlen(pbf->names[i]) == n && std::memcmp(pbf->names[i], gname.data, n) == 0)
            return;
    std::memcpy(name, gname.data, n);
    name[n] = 0;
}

// A ToUnicode CMap of a bitmap font's codes that have text.
std::string tounicode_cmap(const pdf_bitmap_font_t *pbf)
{
    std::string body;
    int count = 0;
    std::string map;
    char buf[64];
    auto flush = [&]() {
        if (count == 0)
            return;
        std::snprintf(buf, sizeof buf, "%d beginbfchar\n", count);
        map += buf;
        map += body;
        map += "endbfchar\n";
        body.clear();
        count = 0;
    };
    for (int i = 0; i < pbf->num_chars; ++i) {
        if (pbf->unicode_len[i] == 0)
            continue;
        std::snprintf(buf, sizeof buf, "<%02X> <", i);
        body += buf;
        for (int k = 0; k < pbf->unicode_len[i]; ++k) {
            std::snprintf(buf, sizeof buf, "%04X", pbf->unicode[i][k]);
            body += buf;
        }
        body += ">\n";
        if (++count == 100)
            flush();
    }
    flush();
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n" +
           map + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace

int qdev_pdf_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                        qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                        const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    qx_device_pdf *pdev = pdfdev(dev);
    const int code = qx_default_text_begin(dev, pis, text, font, path, pdcolor, pcpath, mem, ppte);
    if (code < 0 || pdev->text_enum != nullptr || !qm_is_show_enum(*ppte) || (*ppte)->dev != dev)
        return code;
    qm_text_enum_t *pte = *ppte;
    if (text_enum_free == nullptr)
        text_enum_free = pte->rc.free;
    if (pte->rc.free != text_enum_free)
        return code;  // another kind of enumerator: its glyphs stay image masks
    pte->rc.free = pdf_text_enum_free;
    pdev->text_enum = pte;
    return code;
}

void pdf_write_char_proc_head(stream *s, double width, int w, int h, int x_offset, int y_offset)
{
    char wtext[40];
    std::snprintf(wtext, sizeof wtext, "%g ", width);
    stream_puts(s, wtext);
    pprintd4(s, "0 %d %d %d %d d1\n", x_offset, -y_offset - h, x_offset + w, -y_offset);
    pprintd4(s, "%d 0 0 %d %d %d cm\n", w, h, x_offset, -y_offset - h);
}

bool pdf_text_is_active(const qx_device_pdf *pdev) { return pdev->text_enum != nullptr; }

int pdf_begin_char_proc(qx_device_pdf *pdev, int w, int h, double x_width, int y_offset,
                        int x_offset, qx_bitmap_id id, pdf_resource_t **ppres)
{
    int code;
    const void *source = nullptr;
    std::uint32_t source_id = 0;
    float source_matrix[4] = {0, 0, 0, 0};
    if (pdev->text_enum != nullptr)
        glyph_source(pdev->text_enum, &source, &source_id, source_matrix);
    // The open font of the glyph's source that has room, else a new one. A
    // font of an earlier document, or one written out and dropped with a
    // page's resources, is gone: later glyphs go into a new font.
    auto usable = [&](const pdf_bitmap_font_t *f) {
        return f->num_chars < 256 && same_source(f, source, source_id, source_matrix) &&
               f->pres->object != nullptr &&
               pdf_find_resource_by_resource_id(pdev, resourceFont, pdf_resource_id(f->pres)) ==
                   f->pres;
    };
    pdf_bitmap_font_t *pbf = pdev->open_bitmap_font;
    if (pbf != nullptr && !usable(pbf))
        for (pbf = pdev->bitmap_fonts; pbf != nullptr && !usable(pbf);)
            pbf = pbf->next;
    if (pbf != nullptr)
        pdev->open_bitmap_font = pbf;
    if (pbf == nullptr) {
        // A new font: 256 glyphs a font.
        pbf = reinterpret_cast<pdf_bitmap_font_t *>(qm_alloc_bytes_immovable(
            pdev->pdf_memory, sizeof(pdf_bitmap_font_t), "pdf_begin_char_proc(font)"));
        if (pbf == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memset(pbf, 0, sizeof *pbf);
        if ((code = pdf_alloc_resource(pdev, resourceFont, 0, &pbf->pres, 0)) < 0) {
            qm_free_object(pdev->pdf_memory, pbf, "pdf_begin_char_proc(font)");
            return code;
        }
        cos_become(pbf->pres->object, &cos_dict_procs);
        // A PostScript reader of ps2write's output has no use for the map.
        if (!pdev->ForOPDFRead)
            pbf->tounicode_id = pdf_obj_ref(pdev);
        pbf->source = source;
        pbf->source_id = source_id;
        std::memcpy(pbf->source_matrix, source_matrix, sizeof source_matrix);
        pbf->next = pdev->bitmap_fonts;
        pdev->bitmap_fonts = pbf;
        pdev->open_bitmap_font = pbf;
    }
    pdf_resource_t *pres;
    if ((code = pdf_open_aside(pdev, resourceCharProc, id, &pres, true,
                               pdev->CompressFonts ? DATA_STREAM_COMPRESS : 0)) < 0)
        return code;
    pres->width = x_offset;
    pres->height = y_offset;
    pres->data_height = pbf->num_chars;
    pres->font = pbf->pres;
    pres->char_width = x_width;
    pbf->char_procs[pbf->num_chars] = pdf_resource_id(pres);
    pbf->widths[pbf->num_chars] = x_width;
    if (pdev->text_enum != nullptr)
        glyph_text(pdev->text_enum, pbf->unicode[pbf->num_chars],
                   &pbf->unicode_len[pbf->num_chars]);
    choose_name(pbf, pbf->num_chars, pdev->text_enum);
    const int box[4] = {x_offset, -y_offset - h, x_offset + w, -y_offset};
    if (pbf->num_chars == 0) {
        std::memcpy(pbf->bbox, box, sizeof box);
    } else {
        pbf->bbox[0] = std::min(pbf->bbox[0], box[0]);
        pbf->bbox[1] = std::min(pbf->bbox[1], box[1]);
        pbf->bbox[2] = std::max(pbf->bbox[2], box[2]);
        pbf->bbox[3] = std::max(pbf->bbox[3], box[3]);
    }
    ++pbf->num_chars;
    *ppres = pres;
    return 0;
}

int pdf_end_char_proc(qx_device_pdf *pdev, pdf_resource_t *pres)
{
    int code = pdf_close_aside(pdev);
    if (code < 0)
        return code;
    if (cos_stream_length(pres->object) > 999999)
        qm_return_error(qm_error_limitcheck);
    pdev->open_bitmap_font->dirty = true;
    return 0;
}

void pdf_forget_glyphs(qx_device_pdf *pdev)
{
    if (pdev->glyph_index != nullptr) {
        pdev->glyph_index->by_bits.clear();
        pdev->glyph_index->by_id.clear();
    }
}

int pdf_update_bitmap_fonts(qx_device_pdf *pdev)
{
    for (pdf_bitmap_font_t *pbf = pdev->bitmap_fonts; pbf != nullptr; pbf = pbf->next) {
        // A font dropped with a page's resources has no object any more.
        if (!pbf->dirty || pbf->pres->object == nullptr ||
            pdf_find_resource_by_resource_id(pdev, resourceFont, pdf_resource_id(pbf->pres)) !=
                pbf->pres)
            continue;
        const int code = update_font(pbf);
        if (code < 0)
            return code;
    }
    return 0;
}

bool pdf_text_run_continues(const qx_device_pdf *pdev, qx_color_index color)
{
    const auto &run = pdev->text_run;
    return run.font != nullptr && run.strm == pdev->strm && color != qx_no_color_index &&
           run.color == color;
}

int pdf_flush_text_run(qx_device_pdf *pdev)
{
    auto &run = pdev->text_run;
    if (run.font == nullptr)
        return 0;
    stream_write(run.strm, run.buf, (uint)run.len);
    stream_puts(run.strm, "] TJ ET\n");
    run.font = nullptr;
    run.len = 0;
    return 0;
}

namespace {

// Writes v in decimal at p; the end of the digits.
char *put_long(char *p, long v)
{
    char digits[24];
    int n = 0;
    unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0)
        *p++ = '-';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// Appends text to the run; false when the buffer cannot take it.
bool run_append(qx_device_pdf::pdf_text_run_t &run, const char *text)
{
    const int n = (int)std::strlen(text);
    if (run.len + n > (int)sizeof run.buf)
        return false;
    std::memcpy(run.buf + run.len, text, (size_t)n);
    run.len += n;
    return true;
}

}  // namespace

int pdf_do_char_image(qx_device_pdf *pdev, const pdf_resource_t *pres, const qm_matrix *pimat)
{
    auto &run = pdev->text_run;
    int code;
    pdf_resource_t *font = pres->font;
    const int ch = pres->data_height & 0xff;
    const double width = pres->char_width;
    static const char hex[] = "0123456789abcdef";
    const char text[5] = {'<', hex[ch >> 4], hex[ch & 15], '>', 0};
    // The glyph continues the run when it sits on the run's line where the
    // pen is, or a little off it (written as an adjustment in the array).
    bool more = run.font == font && run.strm == pdev->strm && pimat->xx == run.xx &&
                pimat->xy == run.xy && pimat->yx == run.yx && pimat->yy == run.yy && run.xy == 0 &&
                run.yx == 0 && run.xx != 0 && pimat->ty == run.y;
    if (more) {
        const double adjust = -1000 * (pimat->tx - run.x) / run.xx;
        if (std::fabs(adjust) >= 1e5) {
            more = false;
        } else if (std::fabs(adjust) < 0.01) {
            // Right after the last glyph: its code joins the last string.
            if (run.len > 0 && run.buf[run.len - 1] == '>' && run.len + 2 <= (int)sizeof run.buf) {
                run.buf[run.len - 1] = text[1];
                run.buf[run.len] = text[2];
                run.buf[run.len + 1] = '>';
                run.len += 2;
            } else {
                more = run_append(run, text);
            }
        } else {
            char item[100];
            const double rounded = std::floor(adjust * 100 + 0.5) / 100;
            // Whole numbers (below 1e5, so that %g would not use an
            // exponent) are written directly, as %g writes them.
            if (rounded == std::floor(rounded)) {
                char *p = item;
                *p++ = ' ';
                p = put_long(p, (long)rounded);
                *p++ = ' ';
                std::memcpy(p, text, sizeof text);
            } else {
                std::snprintf(item, sizeof item, " %g %s", rounded, text);
            }
            more = run_append(run, item);
        }
    }
    if (!more) {
        char head[200];
        int n = 0;
        if (run.font != nullptr && run.strm == pdev->strm) {
            // The text object goes on: the array ends, and the next one
            // sets its font when it changes and moves the line. A move in
            // whole device pixels on a matrix of unit scale is a Td (exact);
            // any other a new Tm.
            stream_write(run.strm, run.buf, (uint)run.len);
            stream_puts(run.strm, "] TJ\n");
            if (font != run.font)
                n = std::snprintf(head, sizeof head, "/R%ld 1 Tf ", pdf_resource_id(font));
            const double dx = pimat->tx - run.lx, dy = pimat->ty - run.ly;
            if (pimat->xx == run.xx && pimat->xy == run.xy && pimat->yx == run.yx &&
                pimat->yy == run.yy && run.xy == 0 && run.yx == 0 && std::fabs(run.xx) == 1 &&
                std::fabs(run.yy) == 1 && std::floor(dx) == dx && std::floor(dy) == dy &&
                std::fabs(dx) < 1e7 && std::fabs(dy) < 1e7)
                std::snprintf(head + n, sizeof head - (size_t)n, "%ld %ld Td [%s",
                              (long)(dx / run.xx), (long)(dy / run.yy), text);
            else
                std::snprintf(head + n, sizeof head - (size_t)n, "%g %g %g %g %g %g Tm [%s",
                              pimat->xx, pimat->xy, pimat->yx, pimat->yy, pimat->tx, pimat->ty,
                              text);
        } else {
            if ((code = pdf_flush_text_run(pdev)) < 0 ||
                (code = pdf_open_contents(pdev, PDF_IN_STREAM)) < 0)
                return code;
            std::snprintf(head, sizeof head, "BT /R%ld 1 Tf %g %g %g %g %g %g Tm [%s",
                          pdf_resource_id(font), pimat->xx, pimat->xy, pimat->yx, pimat->yy,
                          pimat->tx, pimat->ty, text);
            run.color = run.glyph_color;
        }
        run.len = 0;
        run_append(run, head);
        run.font = font;
        run.strm = pdev->strm;
        run.xx = pimat->xx;
        run.xy = pimat->xy;
        run.yx = pimat->yx;
        run.yy = pimat->yy;
        run.y = pimat->ty;
        run.lx = pimat->tx;
        run.ly = pimat->ty;
    }
    run.x = pimat->tx + width * run.xx;
    font->where_used |= pdev->used_mask;
    if ((code = pdf_add_resource(pdev, pdev->substream_Resources, "/Font", font)) < 0)
        return code;
    pdev->procsets |= Text | ImageB;
    return 0;
}

int pdf_close_text_document(qx_device_pdf *pdev)
{
    delete pdev->glyph_index;
    pdev->glyph_index = nullptr;
    // The fonts are written after this, when the writer no longer knows them.
    int code = pdf_update_bitmap_fonts(pdev);
    for (pdf_bitmap_font_t *pbf = pdev->bitmap_fonts; pbf != nullptr; pbf = pbf->next) {
        if (pbf->tounicode_id == 0)
            continue;
        std::string cmap = tounicode_cmap(pbf);
        if (pdf_encrypting(pdev, pbf->tounicode_id))
            pdf_encrypt_buffer(pdev, pbf->tounicode_id, reinterpret_cast<byte *>(cmap.data()),
                               (uint)cmap.size());
        pdf_open_separate(pdev, pbf->tounicode_id, resourceCMap);
        stream *s = pdev->strm;
        pprintd1(s, "<</Length %d>>stream\n", (int)cmap.size());
        stream_write(s, cmap.data(), (uint)cmap.size());
        stream_puts(s, "endstream\n");
        const int c = pdf_end_separate(pdev, resourceCMap);
        if (code >= 0)
            code = c;
        pbf->tounicode_id = 0;
    }
    pdev->bitmap_fonts = nullptr;
    pdev->open_bitmap_font = nullptr;
    return code;
}

namespace {

// What makes a glyph's char proc and its use: the bitmap's size, its
// offsets from the origin, the rounded width, the text and the bits of
// each row (those beyond the width cleared), as an MD5 digest; glyphs are
// the same when their digests are, as the writer's resources are merged.
std::string glyph_key(const byte *base, int raster, int w, int h, int x_offset, int y_offset,
                      double width, const std::uint16_t *units, std::uint8_t len)
{
    qm_md5_state_t md5;
    qm_md5_init(&md5);
    const int head[4] = {w, h, x_offset, y_offset};
    qm_md5_append(&md5, reinterpret_cast<const byte *>(head), (int)sizeof head);
    qm_md5_append(&md5, reinterpret_cast<const byte *>(&width), (int)sizeof width);
    byte text[9];
    text[0] = len;
    for (int i = 0; i < len && i < 4; ++i) {
        text[1 + 2 * i] = (byte)(units[i] >> 8);
        text[2 + 2 * i] = (byte)units[i];
    }
    qm_md5_append(&md5, text, 1 + 2 * (len < 4 ? len : 4));
    const int row = (w + 7) >> 3;
    const byte last = (byte)(0xff00 >> (((w - 1) & 7) + 1));
    for (int y = 0; w > 0 && y < h; ++y) {
        const byte *p = base + (size_t)y * (size_t)raster;
        const byte end = p[row - 1] & last;
        qm_md5_append(&md5, p, row - 1);
        qm_md5_append(&md5, &end, 1);
    }
    byte digest[16];
    qm_md5_finish(&md5, digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// Shows a glyph's char proc with its bitmap matrix taken to the unit
// square the char proc's image fills.
int show_char_proc(qx_device_pdf *pdev, const pdf_resource_t *pres, qm_matrix imat, int w, int h)
{
    imat.xx /= (float)w;
    imat.xy /= (float)w;
    imat.yx /= (float)h;
    imat.yy /= (float)h;
    return pdf_do_char_image(pdev, pres, &imat);
}

}  // namespace

int pdf_copy_mono_glyph(qx_device_pdf *pdev, const byte *base, int raster, qx_bitmap_id id, int x,
                        int y, int w, int h)
{
    qm_matrix imat;
    pdf_resource_t *pres = nullptr;
    pdf_glyph_index_t *index = pdev->glyph_index;
    if (index != nullptr) {
        const auto it = index->by_id.find(id);
        if (it != index->by_id.end())
            pres = it->second;
    }
    // Every char proc is in the index while there is one.
    if (pres == nullptr && index == nullptr)
        pres = pdf_find_resource_by_qm_id(pdev, resourceCharProc, id);
    if (pres == nullptr) {
        if (!qm_is_show_enum(pdev->text_enum))
            return 1;
        const qm_show_enum *penum = static_cast<const qm_show_enum *>(pdev->text_enum);
        const double width = penum->use_wxy_float ? penum->wxy_float.x : fixed2float(penum->wxy.x);
        const int ox = fixed2int(penum->origin.x), oy = fixed2int(penum->origin.y);
        const int x_offset = x - ox, y_offset = y - oy;
        const double rounded = psdf_round(width, 100, 10);
        // The same bits, offsets, width and text as a glyph written before
        // (the character cache rendered it again): that glyph is shown.
        std::uint16_t units[4];
        std::uint8_t len = 0;
        glyph_text(pdev->text_enum, units, &len);
        std::string key = glyph_key(base, raster, w, h, x_offset, y_offset, rounded, units, len);
        if (index == nullptr &&
            (index = pdev->glyph_index = new (std::nothrow) pdf_glyph_index_t) == nullptr)
            qm_return_error(qm_error_VMerror);
        const auto found = index->by_bits.find(key);
        if (found != index->by_bits.end()) {
            pres = found->second;
            index->by_id.emplace(id, pres);
            pdf_make_bitmap_matrix(&imat, x - pres->width, y - pres->height - h, w, h, h);
            return show_char_proc(pdev, pres, imat, w, h);
        }
        qm_image1_t image;
        qm_image_t_init_mask_adjust(&image, false, true);
        image.Width = w;
        image.Height = h;
        pdf_make_bitmap_matrix(&image.ImageMatrix, ox, oy - h, w, h, h);
        // The page is open: a pending run is written after the glyph's char
        // proc, which goes to an object of its own.
        int code = pdev->text_run.font != nullptr ? 0 : pdf_open_page(pdev, PDF_IN_STREAM);
        if (code < 0 ||
            (code = pdf_begin_char_proc(pdev, w, h, rounded, y_offset, x_offset, id, &pres)) < 0)
            return code;
        pdf_write_char_proc_head(pdev->strm, rounded, w, h, x_offset, y_offset);
        // Bits of 1 paint: Decode [1 0], the bits as they are, fax encoded.
        std::swap(image.Decode[0], image.Decode[1]);
        pdf_image_writer writer;
        pdf_image_writer_init(&writer);
        code = pdf_begin_write_image(pdev, &writer, qx_no_bitmap_id, w, h, nullptr, true);
        if (code >= 0) {
            writer.end_string = "";
            code = psdf_CFE_binary(&writer.binary[0], w, h, false);
        }
        if (code >= 0)
            code = pdf_begin_image_data(pdev, &writer, &image, nullptr, 0);
        if (code >= 0)
            code = pdf_copy_mask_bits(writer.binary[0].strm, base, 0, raster, w, h, 0);
        if (code >= 0)
            code = pdf_end_image_binary(pdev, &writer, writer.height);
        if (code >= 0) {
            code = pdf_end_write_image(pdev, &writer);
            if (code == 0)
                code = qm_error_here(qm_error_Fatal);  // asked inline, got an XObject
        } else {
            pdf_image_writer_cancel(pdev, &writer);
        }
        const int ecode = pdf_end_char_proc(pdev, pres);
        if (code < 0)
            return code;
        if (ecode < 0)
            return ecode;
        index->by_bits.emplace(std::move(key), pres);
        index->by_id.emplace(id, pres);
        imat = image.ImageMatrix;
    } else {
        pdf_make_bitmap_matrix(&imat, x - pres->width, y - pres->height - h, w, h, h);
    }
    return show_char_proc(pdev, pres, imat, w, h);
}
