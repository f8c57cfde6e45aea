// DSC header and page routines of the PostScript writers.
#include "vector/psdsc.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "stream/stream_file.h"
#include "stream/stream_print.h"

namespace {

// Writes the DSC comments and PostScript wrapper around page content: file header with procset,
// per-page setup and trailer, and file trailer. Some output goes straight to a FILE with stdio and
// some through a stream, so short-lived streams are flushed before stdio resumes. The header opens
// a procset dictionary that the prolog end closes, and the setup of a page reopens it by the same
// generated name. The header also records in bbox_position how the bounding box was handled, and
// the file trailer reads that to decide whether and where to write it.
struct page_size_name {
    const char *name;
    int width, height;
};
// Sizes are in points, portrait and landscape listed separately. The zero-width entry must stay
// last: it ends the search in psw_write_page_header, and its name is written as the PostScript
// null object, which setpagesize tests for.
const page_size_name sizes[] = {
    {"/11x17", 792, 1224},  {"/a3", 842, 1191},    {"/a4", 595, 842},     {"/b5", 501, 709},
    {"/ledger", 1224, 792}, {"/legal", 612, 1008}, {"/letter", 612, 792}, {"null", 0, 0},
};

const char *const psw_ps_header[] = {"%!PS-Adobe-3.0", "%%Pages: (atend)", nullptr};
const char *const psw_eps_header[] = {"%!PS-Adobe-3.0 EPSF-3.0", nullptr};
const char *const psw_copyright_scope[] = {
    "% This copyright applies to everything between here and the %%EndProlog:", nullptr};
// setpagesize takes width, height and a name or null. It does nothing if both numbers equal the
// remembered PageSize; otherwise it stores them, then tries the named operator, setpagedevice and
// setpage in that order. The array starts with null elements, so the first call never matches.
const char *const psw_ps_procset[] = {
    "/PageSize 2 array def/setpagesize{ PageSize aload pop 3 index eq exch",
    "4 index eq and{ pop pop pop}{ PageSize dup  1",
    "5 -1 roll put 0 4 -1 roll put dup null eq {false} {dup where} ifelse{ exch get exec}",
    "{ pop/setpagedevice where",
    "{ pop 1 dict dup /PageSize PageSize put setpagedevice}",
    "{ /setpage where{ pop PageSize aload pop pageparams 3 {exch pop} repeat",
    "setpage}if}ifelse}ifelse}ifelse} bind def",
    nullptr};
// pagesave is defined after the procset dictionary is closed, so it lives outside it. The page
// setup assigns it with store, which updates this definition and keeps it reachable once the page
// has ended both its dictionaries.
const char *const psw_end_prolog[] = {"end def", "%%EndResource", "/pagesave null def",
                                      "%%EndProlog", nullptr};

const char product_notice[] = "Copyright (C) the Quillmarker authors. All rights reserved.";

// The stdio error flag stays set after a failed write, so one check here also covers earlier
// fprintf and fputs calls whose results were ignored.
int file_status(FILE *f) { return std::ferror(f) ? qm_error_here(qm_error_ioerror) : 0; }

// Runs put on a stream over the file, flushed before the file is written
// to again.
template <class Put>
int print_through_stream(FILE *f, Put put)
{
    // Buffer and stream live only for this call, so text left unflushed would be lost on return.
    byte buf[100];
    stream s;
    s_init(&s, nullptr);
    swrite_file(&s, f, buf, sizeof buf);
    put(&s);
    sflush(&s);
    return file_status(f);
}

}  // namespace

// The array must end with nullptr, the only stop condition.
int psw_print_lines(FILE *f, const char *const lines[])
{
    for (int i = 0; lines[i] != nullptr; ++i)
        if (std::fputs(lines[i], f) == EOF || std::fputc('\n', f) == EOF)
            qm_return_error(qm_error_ioerror);
    return 0;
}

// The integer box is rounded outwards so that it encloses the exact one: 10.4 20.6 99.2 100
// becomes 10 20 100 100.
int psw_print_bbox(FILE *f, const qx_psw_rect &box)
{
    std::fprintf(f, "%%%%BoundingBox: %d %d %d %d\n", (int)std::floor(box.x0),
                 (int)std::floor(box.y0), (int)std::ceil(box.x1), (int)std::ceil(box.y1));
    std::fprintf(f, "%%%%HiResBoundingBox: %f %f %f %f\n", box.x0, box.y0, box.x1, box.y1);
    return file_status(f);
}

void psw_put_procset_name(stream *s, const qx_device *dev, const qx_psw_settings &pdpc)
{
    pprints1(s, "QM_%s", dev->dname);
    // The level is split into whole part and first decimal: level 1.5 with version 1201 gives
    // _1_5_1201, and level 2 gives _2_0_1201.
    pprintd3(s, "_%d_%d_%d", (int)pdpc.LanguageLevel,
             (int)std::lround(pdpc.LanguageLevel * 10) % 10, pdpc.ProcSet_version);
}

int psw_print_procset_name(FILE *f, const qx_device *dev, const qx_psw_settings &pdpc)
{
    return print_through_stream(f, [&](stream *s) { psw_put_procset_name(s, dev, pdpc); });
}

void psw_put_media_bbox(stream *s, long w, long h)
{
    pprintld2(s, "%%%%BoundingBox: 0 0 %ld %ld\n", w, h);
}

void psw_put_creator(stream *s, const qx_device *dev)
{
    const char *program = qm_program_name() != nullptr ? qm_program_name() : "";
    pprints1(s, "%%%%Creator: %s ", program);
    pprintld1(s, "%ld ", qm_revision_number());
    pprints1(s, "(%s)\n", dev->dname);
}

// Level 1 writes nothing, and levels above 2 lose their fraction. Comparing with 1.5f is exact
// because 1.5 has an exact binary form.
void psw_put_language_level(stream *s, float level)
{
    if (level >= 2)
        pprintd1(s, "%%%%LanguageLevel: %d\n", (int)level);
    else if (level == 1.5f)
        stream_puts(s, "%%Extensions: CMYK\n");
}

void psw_put_end_comments(stream *s) { stream_puts(s, "%%EndComments\n%%BeginProlog\n"); }

void psw_put_page_comments(stream *s, long label, long ordinal, bool with_box, long w, long h)
{
    pprintld2(s, "%%%%Page: %ld %ld\n", label, ordinal);
    if (with_box)
        pprintld2(s, "%%%%PageBoundingBox: 0 0 %ld %ld\n", w, h);
    stream_puts(s, "%%BeginPageSetup\n");
}

int psw_begin_file_header(FILE *f, const qx_device *dev, const qx_psw_rect *box,
                          qx_psw_settings &pdpc, bool ascii)
{
    int code = psw_print_lines(f, pdpc.ProduceEPS ? psw_eps_header : psw_ps_header);
    if (code < 0)
        return code;
    if (box != nullptr) {
        code = psw_print_bbox(f, *box);
        if (code < 0)
            return code;
        // Zero tells psw_end_file that the box is already written. A reserved offset can't be zero
        // here, as the header lines come before it.
        pdpc.bbox_position = 0;
    } else {
        struct stat st;
        // Only a regular file is taken to allow seeking back; for a pipe or terminal the box is
        // deferred to the trailer.
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fputs("%%BoundingBox: (atend)\n%%HiResBoundingBox: (atend)\n", f);
            pdpc.bbox_position = -1;
        } else {
            // Two reserved lines the trailer overwrites with the box.
            pdpc.bbox_position = std::ftell(f);
            char dots[64];
            std::memset(dots, '.', 63);
            dots[63] = 0;
            // Each line is a percent sign, 63 dots and a newline, so 130 bytes are reserved. Both
            // box lines and the closing percent sign have to fit in them.
            std::fprintf(f, "%%%s\n%%%s\n", dots, dots);
        }
    }
    if ((code = print_through_stream(f, [&](stream *s) { psw_put_creator(s, dev); })) < 0)
        return code;
    {
        const std::time_t t = std::time(nullptr);
        struct tm tms;
        localtime_r(&t, &tms);
        std::fprintf(f, "%%%%CreationDate: %d/%02d/%02d %02d:%02d:%02d\n", tms.tm_year + 1900,
                     tms.tm_mon + 1, tms.tm_mday, tms.tm_hour, tms.tm_min, tms.tm_sec);
    }
    if (ascii)
        std::fputs("%%DocumentData: Clean7Bit\n", f);
    code = print_through_stream(f, [&](stream *s) {
        psw_put_language_level(s, pdpc.LanguageLevel);
        psw_put_end_comments(s);
    });
    if (code < 0)
        return code;
    code = psw_print_lines(f, psw_copyright_scope);
    if (code < 0)
        return code;
    std::fprintf(f, "%% %s\n", product_notice);
    std::fputs("%%BeginResource: procset ", f);
    if ((code = psw_print_procset_name(f, dev, pdpc)) < 0)
        return code;
    // The version is written in thousandths, so 1201 becomes 1.201. The slash ending this output
    // turns the name printed next into the literal that the dictionary is defined under.
    std::fprintf(f, " %5.3lf %d\n/", pdpc.ProcSet_version / 1000.0, 0);
    if ((code = psw_print_procset_name(f, dev, pdpc)) < 0)
        return code;
    std::fputs(" 80 dict dup begin\n", f);
    if ((code = psw_print_lines(f, psw_ps_procset)) < 0)
        return code;
    // Flushing first lets the check see write errors that buffering would still hide.
    std::fflush(f);
    return file_status(f);
}

int psw_end_file_header(FILE *f) { return psw_print_lines(f, psw_end_prolog); }

int psw_write_page_header(stream *s, const qx_device *dev, const qx_psw_settings &pdpc,
                          bool do_scale, long page_ord, int dictsize)
{
    // Converts device pixels to points, rounded to nearest: 5100 pixels at 600 per inch give 612.
    const long w = (long)(dev->width * 72.0 / dev->HWResolution[0] + 0.5);
    const long h = (long)(dev->height * 72.0 / dev->HWResolution[1] + 0.5);
    psw_put_page_comments(s, dev->PageCount + 1L, page_ord, !pdpc.ProduceEPS, w, h);
    psw_put_procset_name(s, dev, pdpc);
    stream_puts(s, " begin\n");
    // An EPS file is meant to be embedded in another page, so it must not change the page size.
    if (!pdpc.ProduceEPS) {
        int i = 0;
        // Takes the first entry within 5 points on both sides: 596 by 842 finds /a4. The exact
        // size is still written, not the table's.
        while (sizes[i].width != 0 &&
               (std::labs(sizes[i].width - w) > 5 || std::labs(sizes[i].height - h) > 5))
            ++i;
        pprintd2(s, "%d %d ", (int)w, (int)h);
        pprints1(s, "%s setpagesize\n", sizes[i].name);
    }
    // The save is taken with the procset dictionary already open, and a second dictionary is
    // opened for the page. The page trailer's two end operators and restore undo these, and its
    // cleartomark matches the mark below.
    pprintd1(s, "/pagesave save store %d dict begin\n", dictsize);
    // Makes one user unit one device pixel, for example a factor of 0.12 at 600 per inch.
    if (do_scale)
        pprintg2(s, "%g %g scale\n", 72.0 / dev->HWResolution[0], 72.0 / dev->HWResolution[1]);
    stream_puts(s, "%%EndPageSetup\ngsave mark\n");
    if (sflush(s) < 0 || s->end_status == ERRC)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int psw_write_page_trailer(FILE *f, int num_copies, bool flush)
{
    std::fputs("cleartomark end end pagesave restore\n", f);
    // Written after the restore, which would otherwise undo the change to userdict.
    if (num_copies != 1)
        std::fprintf(f, "userdict /#copies %d put\n", num_copies);
    // showpage clears the page after output, while copypage keeps its content for further drawing.
    std::fprintf(f, " %s\n%%%%PageTrailer\n", flush ? "showpage" : "copypage");
    std::fflush(f);
    return file_status(f);
}

int psw_end_file(FILE *f, const qx_device *dev, const qx_psw_settings &pdpc,
                 const qx_psw_rect *bbox, long page_count)
{
    if (f == nullptr)
        return 0;
    std::fprintf(f, "%%%%Trailer\n%%%%Pages: %ld\n", page_count);
    int code = file_status(f);
    if (code < 0)
        return code;
    // Skipped when the header already holds the box. With no pages, reserved lines simply stay as
    // dot comments.
    if (dev->PageCount > 0 && pdpc.bbox_position != 0) {
        qx_psw_rect box = bbox != nullptr ? *bbox : qx_psw_rect{0, 0, 0, 0};
        if (pdpc.bbox_position == -1) {
            code = psw_print_bbox(f, box);
        } else {
            // Remembers the end of the output, since the box is written back into the header.
            const long save_pos = std::ftell(f);
            if (save_pos < 0 || std::fseek(f, pdpc.bbox_position, SEEK_SET) != 0)
                qm_return_error(qm_error_ioerror);
            // An all-zero box, which also stands for a missing one, is replaced by the full page
            // size in points.
            if (box.x0 == 0 && box.y0 == 0 && box.x1 == 0 && box.y1 == 0) {
                box.x1 = std::floor(dev->width * 72.0 / dev->HWResolution[0] + 0.5);
                box.y1 = std::floor(dev->height * 72.0 / dev->HWResolution[1] + 0.5);
            }
            // For 0 0 612 792 the two lines take 87 of the 130 reserved bytes. The percent sign
            // then lands on a dot of the second line and comments out the rest up to its old
            // newline.
            code = psw_print_bbox(f, box);
            // What is left of the reserved lines becomes a comment.
            std::fputc('%', f);
            // Without returning to the end, the closing lines would overwrite the header.
            if (std::fseek(f, save_pos, SEEK_SET) != 0)
                qm_return_error(qm_error_ioerror);
            if (code >= 0)
                code = file_status(f);
        }
        if (code < 0)
            return code;
    }
    // An EPS file ends with %%EOF as every DSC file does: readers that
    // embed or split the output look for it.
    std::fputs("%%EOF\n", f);
    std::fflush(f);
    return file_status(f);
}
