// Glyph bitmaps as Type 3 bitmap fonts: while text is shown, a one-bit
// glyph bitmap from the character cache becomes the char proc of a glyph
// (its width, "d1" with the bitmap's box, a "cm" and the bitmap as an inline
// image mask) in a Type 3 font of up to 256 glyphs, and is painted as that
// glyph in a text object; the same bitmap shown again reuses the glyph.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "font/show.h"
#include "font/text.h"
#include "image/image_type1.h"
#include "pdfout/pdf_image.h"
#include "stream/stream_print.h"

// STAND-IN(pdf_font_embed_status): fonts reach the file only as these bitmap
// fonts, so none is left unembedded; CannotEmbedFontPolicy, AlwaysEmbed and
// NeverEmbed are stored and reported by the writer base and act once the
// font writers embed outline fonts.
struct pdf_bitmap_font_t {
    pdf_resource_t *pres;  // the Font resource
    int num_chars;
    long char_procs[256];  // object numbers
    double widths[256];
    int bbox[4];           // llx lly urx ury of every glyph
    pdf_bitmap_font_t *next;
};

namespace {

// Freeing the show enumerator tells the writer that its text has ended.
rc_free_proc_t text_enum_free;  // the enumerators' own free procedure

void pdf_text_enum_free(qm_memory_t *mem, void *obj, client_name_t cname) {
    qm_text_enum_t *pte = static_cast<qm_text_enum_t *>(obj);
    qx_device *dev = pte->dev;
    if (dev != nullptr && dev->procs.text_begin == qdev_pdf_text_begin &&
        pdfdev(dev)->text_enum == pte)
        pdfdev(dev)->text_enum = nullptr;
    pte->rc.free = text_enum_free;
    text_enum_free(mem, obj, cname);
}

// Rewrites the font dictionary for its glyphs so far.
int update_font(pdf_bitmap_font_t *pbf) {
    cos_dict_t *pcd = pbf->pres->object;
    std::string procs = "<<", diffs = "<</Type/Encoding/Differences[0", widths = "[";
    char buf[64];
    for (int i = 0; i < pbf->num_chars; ++i) {
        std::snprintf(buf, sizeof buf, "/a%d %ld 0 R", i, pbf->char_procs[i]);
        procs += buf;
        std::snprintf(buf, sizeof buf, "/a%d", i);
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
    return cos_dict_put_string_copy(pcd, "/Widths", widths.c_str());
}

}  // namespace

int qdev_pdf_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                        qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                        const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte) {
    qx_device_pdf *pdev = pdfdev(dev);
    const int code =
        qx_default_text_begin(dev, pis, text, font, path, pdcolor, pcpath, mem, ppte);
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

void pdf_write_char_proc_head(stream *s, double width, int w, int h, int x_offset, int y_offset) {
    char wtext[40];
    std::snprintf(wtext, sizeof wtext, "%g ", width);
    stream_puts(s, wtext);
    pprintd4(s, "0 %d %d %d %d d1\n", x_offset, -y_offset - h, x_offset + w, -y_offset);
    pprintd4(s, "%d 0 0 %d %d %d cm\n", w, h, x_offset, -y_offset - h);
}

bool pdf_text_is_active(const qx_device_pdf *pdev) { return pdev->text_enum != nullptr; }

int pdf_begin_char_proc(qx_device_pdf *pdev, int w, int h, double x_width, int y_offset,
                        int x_offset, qx_bitmap_id id, pdf_resource_t **ppres) {
    pdf_bitmap_font_t *pbf = pdev->open_bitmap_font;
    int code;
    // A font of an earlier document, or one written out and dropped with a
    // page's resources, is gone: later glyphs go into a new font.
    if (pbf != nullptr &&
        (pbf->pres->object == nullptr ||
         pdf_find_resource_by_resource_id(pdev, resourceFont, pdf_resource_id(pbf->pres)) != pbf->pres))
        pbf = pdev->open_bitmap_font = nullptr;
    if (pbf == nullptr || pbf->num_chars == 256) {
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
        pbf->next = nullptr;  // the full font before it stays with its resource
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
    pbf->char_procs[pbf->num_chars] = pdf_resource_id(pres);
    pbf->widths[pbf->num_chars] = x_width;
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

int pdf_end_char_proc(qx_device_pdf *pdev, pdf_resource_t *pres) {
    int code = pdf_close_aside(pdev);
    if (code < 0)
        return code;
    if (cos_stream_length(pres->object) > 999999)
        qm_return_error(qm_error_limitcheck);
    pdf_bitmap_font_t *pbf = pdev->open_bitmap_font;
    return update_font(pbf);
}

int pdf_do_char_image(qx_device_pdf *pdev, const pdf_resource_t *pres, const qm_matrix *pimat) {
    int code = pdf_open_contents(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    pdf_resource_t *font = pres->font;
    font->where_used |= pdev->used_mask;
    if ((code = pdf_add_resource(pdev, pdev->substream_Resources, "/Font", font)) < 0)
        return code;
    pdev->procsets |= Text | ImageB;
    stream *s = pdev->strm;
    pprintld1(s, "BT /R%ld 1 Tf ", pdf_resource_id(font));
    pdf_put_matrix(pdev, nullptr, pimat, "Tm ");
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "<%02x> Tj ET\n", pres->data_height & 0xff);
    stream_puts(s, code_text);
    return 0;
}

int pdf_copy_mono_glyph(qx_device_pdf *pdev, const byte *base, int raster, qx_bitmap_id id, int x,
                        int y, int w, int h) {
    qm_matrix imat;
    pdf_resource_t *pres = pdf_find_resource_by_qm_id(pdev, resourceCharProc, id);
    if (pres == nullptr) {
        if (!qm_is_show_enum(pdev->text_enum))
            return 1;
        const qm_show_enum *penum = static_cast<const qm_show_enum *>(pdev->text_enum);
        const double width =
            penum->use_wxy_float ? penum->wxy_float.x : fixed2float(penum->wxy.x);
        const int ox = fixed2int(penum->origin.x), oy = fixed2int(penum->origin.y);
        const int x_offset = x - ox, y_offset = y - oy;
        qm_image1_t image;
        qm_image_t_init_mask_adjust(&image, false, true);
        image.Width = w;
        image.Height = h;
        pdf_make_bitmap_matrix(&image.ImageMatrix, ox, oy - h, w, h, h);
        const double rounded = psdf_round(width, 100, 10);
        int code = pdf_open_page(pdev, PDF_IN_STREAM);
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
        imat = image.ImageMatrix;
    } else {
        pdf_make_bitmap_matrix(&imat, x - pres->width, y - pres->height - h, w, h, h);
    }
    imat.xx /= (float)w;
    imat.xy /= (float)w;
    imat.yx /= (float)h;
    imat.yy /= (float)h;
    return pdf_do_char_image(pdev, pres, &imat);
}
