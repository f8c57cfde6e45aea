// The heads of ps2write output: the DSC head written at close before the
// prolog's objects, and the plain head written when the document opens;
// their comment lines come from the PostScript writers' DSC routines.
// Both carry the reader procset (opdfread.ps, compiled in by
// tools/make_procsets.py) and the encoding procsets, LZW-compressed and
// ASCII85-encoded when pages are compressed.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "pdfout/pdf_device.h"
#include "stream/filter_a85e.h"
#include "stream/filter_lzw.h"
#include "stream/stream_print.h"
#include "vector/psdsc.h"

extern const char *const opdfread_ps[];
extern const char *const qm_mro_e_ps[];
extern const char *const qm_agl_ps[];
extern const char *const qm_mgl_e_ps[];

namespace {

void copy_lines(stream *s, const char *const *lines)
{
    for (; *lines != nullptr; ++lines)
        stream_puts(s, *lines);
}

// The reader and the Mac Roman encoding; the glyph list and the Mac glyph
// encoding only for TrueType fonts.
void copy_procsets(stream *s, bool with_glyph_lists)
{
    copy_lines(s, opdfread_ps);
    copy_lines(s, qm_mro_e_ps);
    if (with_glyph_lists) {
        copy_lines(s, qm_agl_ps);
        copy_lines(s, qm_mgl_e_ps);
    }
}

// The media size in points, rounded.
void page_size(const qx_device_pdf *pdev, int *w, int *h)
{
    *w = (int)(pdev->width * 72.0 / pdev->HWResolution[0] + 0.5);
    *h = (int)(pdev->height * 72.0 / pdev->HWResolution[1] + 0.5);
}

// Puts the ASCII85 encoder and the LZW encoder above it on *ps, announced
// by the line that makes the reader decode them.
int open_encoders(qx_device_pdf *pdev, stream **ps)
{
    stream_puts(*ps, "currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n");
    if (pdf_push_encoder(pdev, ps, &s_A85E_template) == nullptr ||
        pdf_push_encoder(pdev, ps, &s_LZWE_template) == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

int close_encoders(stream **ps, stream *target)
{
    if (s_close_filters(ps, target) < 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

}  // namespace

int ps2write_dsc_header(qx_device_pdf *pdev, int pages)
{
    if (!pdev->ForOPDFRead)
        return 0;
    stream *s = pdev->strm;
    int w, h;
    page_size(pdev, &w, &h);
    stream_puts(s, "%!PS-Adobe-3.0\n");
    psw_put_media_bbox(s, w, h);
    psw_put_creator(s, pdev);
    psw_put_language_level(s, 2);
    char date[41] = "";
    if (const cos_value_t *v = cos_dict_find_c_key(pdev->Info, "/CreationDate");
        v != nullptr && v->value_type == COS_VALUE_SCALAR) {
        const byte *d = v->contents.chars.data;
        uint n = v->contents.chars.size;
        if (n >= 2 && d[0] == '(' && d[n - 1] == ')') {
            ++d;
            n -= 2;
        }
        n = std::min(n, (uint)(sizeof date - 1));
        std::memcpy(date, d, n);
        date[n] = 0;
    }
    pprints1(s, "%%%%CreationDate: %s\n", date);
    pprintd1(s, "%%%%Pages: %d\n", pages);
    psw_put_end_comments(s);
    stream *head = s;
    int code = 0;
    if (pdev->params.CompressPages && (code = open_encoders(pdev, &head)) < 0) {
        s_close_filters(&head, s);
        return code;
    }
    stream_puts(head, "/DSC_OPDFREAD true def\n/SetPageSize true def\n");
    copy_procsets(head, pdev->HaveTrueTypes);
    if ((code = close_encoders(&head, s)) < 0)
        return code;
    stream_puts(s, "\n");
    pdev->OPDFRead_procset_length = stell(s);
    return 0;
}

int ps2write_plain_header(qx_device_pdf *pdev)
{
    if (pdev->ProduceDSC) {
        pdev->CompressEntireFile = false;
        return 0;
    }
    stream *s = pdev->strm;
    int w, h;
    page_size(pdev, &w, &h);
    stream_puts(s, "%!\r");
    psw_put_media_bbox(s, w, h);
    stream *head = s;
    int code = 0;
    if ((pdev->params.CompressPages || pdev->CompressEntireFile) &&
        (code = open_encoders(pdev, &head)) < 0) {
        s_close_filters(&head, s);
        return code;
    }
    stream_puts(head, "/DSC_OPDFREAD false def\n");
    copy_procsets(head, pdev->HaveTrueTypes);
    if (!pdev->CompressEntireFile) {
        if ((code = close_encoders(&head, s)) < 0)
            return code;
        stream_puts(s, "\n");
    } else {
        // The rest of the file goes through the encoders; offsets count
        // the bytes before compression.
        pdev->OPDFRead_bottom_strm = s;
        pdev->strm = pdev->out_strm = head;
    }
    if (pdev->SetPageSize)
        stream_puts(head, "/SetPageSize true def\n");
    if (pdev->RotatePages)
        stream_puts(head, "/RotatePages true def\n");
    if (pdev->FitPages)
        stream_puts(head, "/FitPages true def\n");
    if (pdev->CenterPages)
        stream_puts(head, "/CenterPages true def\n");
    pdev->OPDFRead_procset_length = stell(head);
    return 0;
}

int ps2write_close_plain(qx_device_pdf *pdev)
{
    if (!pdev->ForOPDFRead || pdev->ProduceDSC || pdev->out_strm == nullptr)
        return 0;
    sputc(pdev->out_strm, 0x04);
    if (pdev->OPDFRead_bottom_strm != nullptr) {
        stream *head = pdev->out_strm;
        const int code = close_encoders(&head, pdev->OPDFRead_bottom_strm);
        pdev->strm = pdev->out_strm = pdev->OPDFRead_bottom_strm;
        pdev->OPDFRead_bottom_strm = nullptr;
        return code;
    }
    return 0;
}
