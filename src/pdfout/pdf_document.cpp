// The duzudide device: opening the output and the scratch files, numbering
// the first objects, the document header, page ends and Page objects, and
// the close with the page tree, the catalog, the cross-reference table and
// the trailer.
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/md5.h"
#include "base/platform.h"
#include "device/device_output_file.h"
#include "gfx/clip_path.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_encrypt.h"
#include "pdfout/pdf_mark.h"
#include "pdfout/pdf_metadata.h"
#include "stream/filter_md5.h"
#include "stream/stream_file.h"
#include "stream/stream_print.h"
#include "vector/psdsc.h"

namespace {

// ---------------------------------------------------------------- scratch files

int open_temp_file(qx_device_pdf *pdev, pdf_temp_file_t *ptf)
{
    // The generated name is kept in the record because close_temp_file later needs it to remove
    // the file from disk.
    ptf->file = qp_open_scratch_file(pdev->pdf_memory, "qm_pdf_", ptf->file_name, "w+b");
    if (ptf->file == nullptr)
        qm_return_error(qm_error_invalidfileaccess);
    return 0;
}

// Opens the scratch file and puts a buffered output stream in front of it. A failure after the
// file is open leaves that file in the record; pdf_open answers with close_files, which closes and
// removes it.
int open_temp_stream(qx_device_pdf *pdev, pdf_temp_file_t *ptf)
{
    int code = open_temp_file(pdev, ptf);
    if (code < 0)
        return code;
    qm_memory_t *mem = pdev->pdf_memory;
    ptf->strm = s_alloc(mem, "pdf_open_temp_stream(strm)");
    if (ptf->strm == nullptr)
        qm_return_error(qm_error_VMerror);
    ptf->strm_buf = qm_alloc_bytes(mem, 512, "pdf_open_temp_stream(strm_buf)");
    if (ptf->strm_buf == nullptr) {
        // The stream pointer is cleared as well as freed, because close_temp_file takes a non-null
        // strm as a sign of a working stream and would flush it.
        qm_free_object(mem, ptf->strm, "pdf_open_temp_stream(strm)");
        ptf->strm = nullptr;
        qm_return_error(qm_error_VMerror);
    }
    // The length given here must match the 512 bytes allocated above, since the stream fills its
    // buffer up to that length.
    swrite_file(ptf->strm, ptf->file, ptf->strm_buf, 512);
    // Closing the stream only flushes it: the file is closed by its record.
    ptf->strm->procs.close = ptf->strm->procs.flush;
    return 0;
}

// Releases whatever part of the record was set up: a null strm or file is skipped, so a record
// that was zeroed and never opened passes through unchanged. An error already in code is returned
// in preference to one found here, which becomes ioerror.
int close_temp_file(qx_device_pdf *pdev, pdf_temp_file_t *ptf, int code)
{
    qm_memory_t *mem = pdev->pdf_memory;
    bool err = false;
    if (ptf->strm != nullptr) {
        // Flushed and checked before the close, since buffered bytes can fail to reach the file
        // even when every earlier write seemed to succeed. The buffer is still in use here, so it
        // is freed after sclose.
        if (sflush(ptf->strm) < 0 || ptf->strm->end_status == ERRC)
            err = true;
        sclose(ptf->strm);
        qm_free_object(mem, ptf->strm_buf, "pdf_close_temp_file(strm_buf)");
        qm_free_object(mem, ptf->strm, "pdf_close_temp_file(strm)");
        ptf->strm = nullptr;
        ptf->strm_buf = nullptr;
    }
    if (ptf->file != nullptr) {
        if (std::ferror(ptf->file))
            err = true;
        // The C library may hold back its own buffered bytes until fclose, so a full disk can show
        // up at this point for the first time. The file is removed either way.
        if (std::fclose(ptf->file) != 0)
            err = true;
        std::remove(ptf->file_name);
        ptf->file = nullptr;
    }
    if (err && code >= 0)
        code = qm_error_here(qm_error_ioerror);
    return code;
}

// Closes all four scratch files even when one of them fails. The first close error is carried
// along in err and reported only if the caller brought no error of its own; otherwise the caller's
// code wins, since it came first.
int close_files(qx_device_pdf *pdev, int code)
{
    int err = 0;
    err = close_temp_file(pdev, &pdev->pictures, err);
    err = close_temp_file(pdev, &pdev->streams, err);
    err = close_temp_file(pdev, &pdev->asides, err);
    err = close_temp_file(pdev, &pdev->xref, err);
    return code < 0 ? code : err < 0 ? err : code;
}

// ---------------------------------------------------------------- the first objects

// "(D:YYYYMMDDHHmmSS+HH'mm')" of the current local time.
void date_string(char *buf, size_t size)
{
    const std::time_t t = std::time(nullptr);
    std::tm local{}, utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    // gmtime_r leaves this at 0, which would make mktime read the fields as standard time. With -1
    // the C library decides, so that in summer the offset does not come out an hour short.
    utc.tm_isdst = -1;
    // mktime reads the UTC fields as if they were local time, so its result lies off from t by the
    // zone offset. At five and a half hours east of UTC the difference is 19800 seconds, which
    // prints as +05'30'.
    const long offset = (long)std::difftime(t, std::mktime(&utc));
    const char sign = offset == 0 ? 'Z' : offset < 0 ? '-' : '+';
    // The sign is printed separately, so hours and minutes are taken from the absolute value;
    // dividing a negative offset would put minus signs in both fields.
    const long a = offset < 0 ? -offset : offset;
    std::snprintf(buf, size, "(D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld')", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  a / 3600, (a % 3600) / 60);
}

// Allocates a dictionary with its own object number. With a name it is also entered in
// global_named_objects, which then owns it. Without a name the caller keeps ownership, as for
// Pages, which free_document frees by itself. Returns null when either step fails, with nothing
// left allocated.
cos_dict_t *named_dict(qx_device_pdf *pdev, const char *name, client_name_t cname)
{
    cos_dict_t *pcd = cos_dict_alloc(pdev, cname);
    if (pcd == nullptr)
        return nullptr;
    pcd->id = pdf_obj_ref(pdev);
    if (name != nullptr) {
        cos_value_t v;
        if (cos_dict_put(pdev->global_named_objects, reinterpret_cast<const byte *>(name),
                         (uint)std::strlen(name), cos_object_value(&v, pcd)) < 0) {
            cos_free(pcd, cname);
            return nullptr;
        }
    }
    return pcd;
}

// The Info entries as written, the output name and the user time, digested.
int compute_file_id(qx_device_pdf *pdev)
{
    qm_md5_state_t md5;
    qm_md5_init(&md5);
    long t[2];
    qp_get_usertime(t);
    // The times are narrowed to 32 bits so that the digest takes in eight bytes whatever the width
    // of long.
    const uint32_t tw[2] = {(uint32_t)t[0], (uint32_t)t[1]};
    qm_md5_append(&md5, reinterpret_cast<const byte *>(tw), sizeof tw);
    qm_md5_append(&md5, reinterpret_cast<const byte *>(pdev->fname), (int)std::strlen(pdev->fname));
    byte buf[2048];
    stream s;
    s_init(&s, nullptr);
    swrite_string(&s, buf, sizeof buf);
    // cos_dict_elements_write prints to pdev->strm, so that pointer is turned to a memory stream
    // over buf for the one call. It must be put back at once, or the document would go on being
    // written into this local buffer.
    stream *save = pdev->strm;
    pdev->strm = &s;
    cos_dict_elements_write(pdev->Info, pdev);
    pdev->strm = save;
    // stell gives the number of bytes printed, so only the filled part of buf enters the digest
    // and not the uninitialised rest.
    qm_md5_append(&md5, buf, (int)stell(&s));
    qm_md5_finish(&md5, pdev->fileID);
    return 0;
}

// ---------------------------------------------------------------- pages

int write_page(qx_device_pdf *pdev, int page_num);

// Rounds to hundredths by truncating after adding a half: 595.276 becomes 59528.1, then 59528,
// then 595.28. The truncation goes toward zero, so this suits the non-negative page sizes it is
// used for.
double round_box_coord(double x) { return (int)(x * 100 + 0.5) / 100.0; }

// Writes /Rotate for one page, or for the root of the page tree when page is null. D is the
// orientation from the DSC comments in quarter turns, the viewing orientation going before the
// plain one; R is the angle found from the text. Either is -1 when unknown.
void print_orientation(qx_device_pdf *pdev, const pdf_page_t *page)
{
    const int arp = pdev->params.AutoRotatePages;  // None, All, PageByPage
    if (arp == 0)
        return;
    const pdf_dsc_info_t &info = page != nullptr ? page->dsc_info : pdev->doc_dsc_info;
    const int D = info.viewing_orientation >= 0 ? info.viewing_orientation
                  : info.orientation >= 0       ? info.orientation
                                                : -1;
    const int R = page != nullptr ? page->text_rotation.Rotate : pdev->text_rotation.Rotate;
    // A page is skipped when neither source knows an angle. The page tree root takes the text
    // angle alone only in mode 1 (All); in mode 2 each page carries its own.
    if (page != nullptr ? (R < 0 && D < 0) : (arp != 1 && D < 0))
        return;
    int angle;
    // The DSC orientation fixes the axis and the text may only choose the direction along it. With
    // D 0, text at 180 gives 180 but text at 90 gives 0; with D 1, text at 270 gives 270 but text
    // at 0 gives 90. For D 2 or 3 the text is ignored and the result is 180 or 270.
    if (D < 0)
        angle = R;
    else if (D == 0)
        angle = R == 0 || R == 180 ? R : 0;
    else if (D == 1)
        angle = R == 90 || R == 270 ? R : 90;
    else
        angle = D * 90;
    if (angle >= 0)
        pprintd1(pdev->strm, "/Rotate %d", angle);
}

// Writes the Page object for a page whose contents were closed earlier; page_num counts from 1.
// The keys known to the device come first and the entries collected in the Page dictionary last. A
// slot that never got a dictionary writes nothing and counts as success.
int write_page(qx_device_pdf *pdev, int page_num)
{
    pdf_page_t *page = &pdev->pages[page_num - 1];
    if (page->Page == nullptr)
        return 0;
    stream *s = pdev->strm;
    pdf_open_obj(pdev, page->Page->id, resourcePage);
    const double w = round_box_coord(page->MediaBox_x), h = round_box_coord(page->MediaBox_y);
    pprintg2(s, "<</Type/Page/MediaBox [0 0 %g %g]\n", w, h);
    if (pdev->PDFX) {
        double trim[4] = {0, 0, w, h};
        const cos_value_t *v = cos_dict_find_c_key(page->Page, "/TrimBox");
        const auto &off = pdev->PDFXTrimBoxToMediaBoxOffset;
        // The offsets are in the order left, right, top, bottom and are used only if all four are
        // present and none is negative. On a 612 by 792 page the offsets 10, 20, 30, 40 give the
        // box 10 40 592 762.
        if (v == nullptr && off.size >= 4 && off.data[0] >= 0 && off.data[1] >= 0 &&
            off.data[2] >= 0 && off.data[3] >= 0) {
            trim[0] = off.data[0];
            trim[1] = off.data[3];
            trim[2] = w - off.data[1];
            trim[3] = h - off.data[2];
        }
        // PDF/X allows a page a TrimBox or an ArtBox but not both, so an ArtBox set on the page
        // suppresses this one.
        if (v == nullptr && cos_dict_find_c_key(page->Page, "/ArtBox") == nullptr)
            pprintg4(s, "/TrimBox [%g %g %g %g]\n", trim[0], trim[1], trim[2], trim[3]);
        double bleed[4];
        bool write_bleed = false;
        const auto &boff = pdev->PDFXBleedBoxToTrimBoxOffset;
        if (pdev->PDFXSetBleedBoxToMediaBox) {
            bleed[0] = 0, bleed[1] = 0, bleed[2] = w, bleed[3] = h;
            write_bleed = true;
        } else if (boff.size >= 4 && boff.data[0] >= 0 && boff.data[1] >= 0 && boff.data[2] >= 0 &&
                   boff.data[3] >= 0) {
            // The bleed box grows outward from the trim box, so the signs are the reverse of those
            // above. Offsets of 5 on each side turn 10 40 592 762 into 5 35 597 767.
            bleed[0] = trim[0] - boff.data[0];
            bleed[1] = trim[1] - boff.data[3];
            bleed[2] = trim[2] + boff.data[1];
            bleed[3] = trim[3] + boff.data[2];
            write_bleed = true;
        }
        // A BleedBox already among the page's own entries is written with them further down; a
        // second key here would make the dictionary ambiguous.
        if (write_bleed && cos_dict_find_c_key(page->Page, "/BleedBox") == nullptr)
            pprintg4(s, "/BleedBox [%g %g %g %g]\n", bleed[0], bleed[1], bleed[2], bleed[3]);
    }
    print_orientation(pdev, page);
    pprintld1(s, "/Parent %ld 0 R\n", pdev->Pages->id);
    if (pdev->ForOPDFRead && page->NumCopies_set)
        pprintld1(s, "/NumCopies %ld\n", (long)page->NumCopies);
    if (page->group_id > 0)
        pprintld1(s, "/Group %ld 0 R\n", page->group_id);
    stream_puts(s, "/Resources<</ProcSet[/PDF");
    if (page->procsets & ImageB)
        stream_puts(s, " /ImageB");
    if (page->procsets & ImageC)
        stream_puts(s, " /ImageC");
    if (page->procsets & ImageI)
        stream_puts(s, " /ImageI");
    if (page->procsets & Text)
        stream_puts(s, " /Text");
    stream_puts(s, "]\n");
    // An id of 0 means that store_page_resources found nothing of this type in use on the page, so
    // the key is left out.
    for (int i = 0; i <= resourceFont; ++i)
        if (page->resource_ids[i] != 0 && pdf_resource_type_names[i] != nullptr) {
            stream_puts(s, pdf_resource_type_names[i]);
            pprintld1(s, " %ld 0 R\n", page->resource_ids[i]);
        }
    stream_puts(s, ">>\n");
    if (page->Annots != nullptr) {
        stream_puts(s, "/Annots");
        cos_write(page->Annots, pdev, page->Annots->id);
        // The array is no longer needed once written. The pointer is cleared because free_document
        // frees any Annots it still finds.
        cos_free(page->Annots, "pdf_write_page(Annots)");
        page->Annots = nullptr;
    }
    if (page->contents_id != 0)
        pprintld1(s, "/Contents %ld 0 R\n", page->contents_id);
    cos_dict_elements_write(page->Page, pdev);
    stream_puts(s, ">>\n");
    return pdf_end_obj(pdev, resourcePage);
}

// Writes one dictionary per resource type listing what the current page used, and records its
// object number for write_page. A resource counts as used when its where_used shares a bit with
// used_mask. Objects with the id -1 are passed over, as they have no number to refer to.
void store_page_resources(qx_device_pdf *pdev, pdf_page_t *page, bool last)
{
    for (int i = 0; i <= resourceFont; ++i) {
        if (i == resourceOther)
            continue;
        page->resource_ids[i] = 0;
        bool any = false;
        for (int j = 0; j < NUM_RESOURCE_CHAINS; ++j)
            for (pdf_resource_t *pres = pdev->resources[i][j]; pres != nullptr; pres = pres->next) {
                if (!(pres->where_used & pdev->used_mask) || pres->object == nullptr ||
                    pres->object->id == -1)
                    continue;
                // The dictionary is begun at the first match, so a type with nothing in use
                // produces no object and keeps the id 0.
                if (!any) {
                    page->resource_ids[i] = pdf_begin_separate(pdev, i);
                    stream_puts(pdev->strm, "<<");
                    any = true;
                }
                pprints1(pdev->strm, "/%s\n", pres->rname);
                pprintld1(pdev->strm, "%ld 0 R", pres->object->id);
                // The marks are cleared only for the last copy of a page. Cleared earlier, the
                // second of three copies would find no resources and get empty entries.
                if (last)
                    pres->where_used &= ~pdev->used_mask;
            }
        if (any) {
            stream_puts(pdev->strm, ">>\n");
            pdf_end_separate(pdev, i);
            if (i != resourceFont)
                pdf_write_resource_objects(pdev, i);
        }
    }
    page->procsets = pdev->procsets;
}

// ---------------------------------------------------------------- cross-reference table

int read_entry(qx_device_pdf *pdev, long id, pdf_xref_entry_t *pe)
{
    FILE *f = pdev->xref.file;
    // Entries are of fixed size and indexed from FirstObjectNumber: with a first number of 1,
    // object 5 is the entry at index 4. The seek also does the repositioning that C requires
    // between writing and reading the same file.
    const long pos = (long)((id - pdev->FirstObjectNumber) * (long)sizeof(pdf_xref_entry_t));
    if (std::fseek(f, pos, SEEK_SET) != 0 || std::fread(pe, sizeof *pe, 1, f) != 1)
        qm_return_error(qm_error_ioerror);
    return 0;
}

// The first object from start on that was never written, or the next
// object number; ioerror when the file cannot be read.
long find_end_xref_section(qx_device_pdf *pdev, long start, int *pcode)
{
    // The entry's where is 0 while an object has a number but no body. On a read error the id
    // reached is returned and *pcode is set, so the caller must look at the code as well as at the
    // result.
    for (long id = start; id < pdev->next_id; ++id) {
        pdf_xref_entry_t e;
        if (read_entry(pdev, id, &e) < 0) {
            *pcode = qm_error_here(qm_error_ioerror);
            return id;
        }
        if (e.where == 0)
            return id;
    }
    return pdev->next_id;
}

// Prints the lines for the objects from start up to but not including end. An offset that is too
// large is reported through plimit rather than by returning, so the table still gets its full
// number of lines.
int write_xref_section(qx_device_pdf *pdev, long start, long end, int64_t rebase, int *plimit)
{
    stream *s = pdev->strm;
    for (long id = start; id < end; ++id) {
        pdf_xref_entry_t e;
        if (read_entry(pdev, id, &e) < 0)
            return qm_error_here(qm_error_ioerror);
        // An object with where 2 was written to the asides file, and its position counts from the
        // start of that file. With rebase 50000, a position of 120 becomes 50120. The length of
        // the reader's procedures is then taken off, so offsets count from behind them.
        const int64_t pos = (e.where == 2 ? e.position + rebase : e.position) -
                            pdev->OPDFRead_procset_length;
        if (pos > 9999999999LL) {
            // The ten digits of a cross-reference line cannot hold it.
            *plimit = qm_error_here(qm_error_limitcheck);
        }
        char line[32];
        // Readers find entries by multiplication, so each line must be exactly 20 bytes, including
        // the blank before the newline. The remainder keeps the number within ten digits even
        // after a limit error.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", (long long)(pos % 10000000000LL));
        stream_puts(s, line);
    }
    return 0;
}

int write_xref_and_trailer(qx_device_pdf *pdev, int64_t rebase, long catalog_id, long info_id,
                           long encrypt_id)
{
    stream *s = pdev->strm;
    // Taken before anything of the table is printed, since startxref has to give the offset of the
    // word xref itself.
    const int64_t xref_pos = pdf_stell(pdev) - pdev->OPDFRead_procset_length;
    int code = 0, limit = 0;
    const long first = pdev->FirstObjectNumber;
    long end = find_end_xref_section(pdev, first, &code);
    // Entry 0, the head of the free list, can share a subsection with the objects only if they
    // begin at 1. Its count is then end, not end - 1, because entry 0 is included. With a higher
    // first number it gets a subsection of its own.
    if (first == 1) {
        pprintld1(s, "xref\n0 %ld\n0000000000 65535 f \n", end);
    } else {
        stream_puts(s, "xref\n0 1\n0000000000 65535 f \n");
        pprintld2(s, "%ld %ld\n", first, end - first);
    }
    int wcode = write_xref_section(pdev, first, end, rebase, &limit);
    if (code >= 0)
        code = wcode;
    // Each object never written ends a subsection and is stepped over. With numbers 1 to 9 given
    // out and 6 unwritten, the first subsection is 0 6 and the next 7 3. Two unwritten objects in
    // a row give an empty range, for which no heading is printed.
    while (end < pdev->next_id) {
        const long start = end + 1;
        end = find_end_xref_section(pdev, start, &code);
        if (end > start) {
            pprintld2(s, "%ld %ld\n", start, end - start);
            wcode = write_xref_section(pdev, start, end, rebase, &limit);
            if (code >= 0)
                code = wcode;
        }
    }
    stream_puts(s, "trailer\n");
    // Size must be one more than the highest object number, which is what next_id holds. The
    // encryption dictionary therefore has to be numbered before this runs.
    pprintld3(s, "<< /Size %ld /Root %ld 0 R /Info %ld 0 R\n", pdev->next_id, catalog_id, info_id);
    stream_puts(s, "/ID [");
    // The two strings are the permanent and the changing identifier of the file; they are equal in
    // a file that is written for the first time.
    s_write_ps_string(s, pdev->fileID, 16, 0);
    s_write_ps_string(s, pdev->fileID, 16, 0);
    stream_puts(s, "]\n");
    if (encrypt_id != 0)
        pprintld1(s, "/Encrypt %ld 0 R ", encrypt_id);
    stream_puts(s, ">>\n");
    pprintld1(s, "startxref\n%ld\n%%%%EOF\n", (long)xref_pos);
    if (limit < 0 && code >= 0)
        code = limit;
    return code;
}

}  // namespace

// ---------------------------------------------------------------- opening

int pdf_initialize_ids(qx_device_pdf *pdev)
{
    // Numbering restarts here, so a second call is correct only while no object has been written
    // under an old number. The three dictionaries take their numbers in the same order in both
    // branches.
    pdev->next_id = pdev->FirstObjectNumber;
    if (pdev->Catalog == nullptr) {
        pdev->Catalog = named_dict(pdev, "{Catalog}", "pdf_initialize_ids(Catalog)");
        pdev->Info = named_dict(pdev, "{DocInfo}", "pdf_initialize_ids(Info)");
        pdev->Pages = named_dict(pdev, nullptr, "pdf_initialize_ids(Pages)");
        if (pdev->Catalog == nullptr || pdev->Info == nullptr || pdev->Pages == nullptr)
            qm_return_error(qm_error_VMerror);
    } else {
        // Numbered again after FirstObjectNumber changed.
        pdev->Catalog->id = pdf_obj_ref(pdev);
        pdev->Info->id = pdf_obj_ref(pdev);
        pdev->Pages->id = pdf_obj_ref(pdev);
    }
    char buf[64];
    const long rev = qm_revision_number();
    const char *product = qm_program_name() != nullptr ? qm_program_name() : "";
    // The revision holds the version times one hundred. 900 prints as 9.0, while 950 and 1004
    // print as 9.50 and 10.04. The parentheses are part of the value, as PDF string syntax needs
    // them.
    if (rev % 100 == 0)
        std::snprintf(buf, sizeof buf, "(%s %1.1f)", product, rev / 100.0);
    else
        std::snprintf(buf, sizeof buf, "(%s %1.2f)", product, rev / 100.0);
    int code = cos_dict_put_string_copy(pdev->Info, "/Producer", buf);
    char date[48];
    date_string(date, sizeof date);
    if (code >= 0)
        code = cos_dict_put_string_copy(pdev->Info, "/CreationDate", date);
    if (code >= 0)
        code = cos_dict_put_string_copy(pdev->Info, "/ModDate", date);
    return code;
}

namespace {

// Frees everything that belongs to one document, after pdf_close has written it or pdf_open has
// failed. The output and scratch files are left to the caller. Pointers are cleared as their
// objects go, because later calls test them: a null Catalog makes pdf_open_page refuse to write.
void free_document(qx_device_pdf *pdev)
{
    qm_memory_t *mem = pdev->pdf_memory;
    pdfmark_free_document(pdev);
    // Every resource record. Resources refer to each other's objects, so
    // every object's contents go before any object itself.
    for (pdf_resource_t *pres = pdev->last_resource; pres != nullptr; pres = pres->prev)
        if (pres->object != nullptr)
            cos_release(pres->object, "pdf_resource_t");
    for (pdf_resource_t *pres = pdev->last_resource; pres != nullptr;) {
        // The link is read before the record that holds it is freed.
        pdf_resource_t *prev = pres->prev;
        if (pres->object != nullptr)
            qm_free_object(mem, pres->object, "pdf_resource_t");
        if (pres->serialized != nullptr)
            qm_free_object(mem, pres->serialized, "pdf_resource_t");
        if (pres->ranges != nullptr)
            qm_free_object(mem, pres->ranges, "pdf_resource_t");
        qm_free_object(mem, pres, "pdf_resource_t");
        pres = prev;
    }
    pdev->last_resource = nullptr;
    // The chains in this table still point to the records just freed.
    std::memset(pdev->resources, 0, sizeof pdev->resources);
    if (pdev->global_named_objects != nullptr) {
        cos_dict_objects_delete(pdev->global_named_objects);
        // The named objects are owned by the dictionary now that they have
        // no numbers.
        cos_free(pdev->global_named_objects, "pdf_close(global_named_objects)");
    }
    // Both names refer to the same dictionary, so it is freed once. Catalog and Info went with it
    // and only their pointers need clearing; Pages was never entered there and is freed on its
    // own.
    pdev->global_named_objects = pdev->local_named_objects = nullptr;
    pdev->Catalog = pdev->Info = nullptr;
    if (pdev->Pages != nullptr) {
        cos_free(pdev->Pages, "pdf_close(Pages)");
        pdev->Pages = nullptr;
    }
    if (pdev->pages != nullptr) {
        for (int i = 0; i < pdev->num_pages; ++i) {
            if (pdev->pages[i].Page != nullptr) {
                pdev->pages[i].Page->id = 0;
                cos_free(pdev->pages[i].Page, "pages");
            }
            if (pdev->pages[i].Annots != nullptr)
                cos_free(pdev->pages[i].Annots, "pages");
        }
        qm_free_object(mem, pdev->pages, "pages");
        pdev->pages = nullptr;
    }
    if (pdev->sbstack != nullptr) {
        qm_free_object(mem, pdev->sbstack, "pdf_open");
        pdev->sbstack = nullptr;
    }
    if (pdev->clip_path != nullptr) {
        qx_cpath_free(pdev->clip_path, "pdf clip path");
        pdev->clip_path = nullptr;
    }
}

// Takes the digest stream away from in front of the output, its buffered
// bytes passed on first; the vector base's stream is the output again.
int close_output_digest(qx_device_pdf *pdev)
{
    stream *s = pdev->digest_strm;
    if (s == nullptr)
        return 0;
    // The target is read before the close, because s may be gone afterwards. From then on s is
    // only compared as a pointer and not followed.
    stream *target = s->strm, *head = s;
    const int code = s_close_filters(&head, target);
    if (pdev->strm == s)
        pdev->strm = target;
    if (pdev->out_strm == s)
        pdev->out_strm = target;
    pdev->digest_strm = nullptr;
    return code < 0 ? qm_error_here(qm_error_ioerror) : 0;
}

}  // namespace

// Sets up the device in the order its parts depend on each other: scratch files, output file,
// digest stream, the named dictionaries, file identifier, encryption, then the page and substream
// arrays. A failure undoes the earlier steps in reverse.
int pdf_open(qx_device *dev)
{
    qx_device_pdf *pdev = pdfdev(dev);
    qm_memory_t *mem = dev->memory->non_gc_memory != nullptr ? dev->memory->non_gc_memory
                                                             : dev->memory;
    pdev->pdf_memory = pdev->v_memory = mem;
    pdev->EncryptionV = 0;  // nothing is encrypted until the keys are made
    // The records are zeroed before the first open so that close_files can be called after any one
    // of the four fails; those not reached hold null pointers and are skipped.
    std::memset(&pdev->xref, 0, sizeof pdev->xref);
    std::memset(&pdev->asides, 0, sizeof pdev->asides);
    std::memset(&pdev->streams, 0, sizeof pdev->streams);
    std::memset(&pdev->pictures, 0, sizeof pdev->pictures);
    pdev->strm = nullptr;
    pdev->out_strm = nullptr;
    pdev->OPDFRead_procset_length = 0;
    pdev->OPDFRead_bottom_strm = nullptr;
    pdev->glyph_index = nullptr;  // a copy of a device does not own its original's
    int code;
    if ((code = open_temp_file(pdev, &pdev->xref)) < 0 ||
        (code = open_temp_stream(pdev, &pdev->asides)) < 0 ||
        (code = open_temp_stream(pdev, &pdev->streams)) < 0 ||
        (code = open_temp_stream(pdev, &pdev->pictures)) < 0)
        return close_files(pdev, code);
    if ((code = qdev_vector_open_file_options(pdev, 512, 0)) < 0)
        return close_files(pdev, code);
    if ((pdev->digest_strm = s_MD5C_make_stream(mem, pdev->strm)) == nullptr) {
        qdev_vector_close_file(pdev);
        return close_files(pdev, qm_error_here(qm_error_VMerror));
    }
    pdev->digest_strm->close_strm = false;  // the output's stream is the vector base's
    std::memset(pdev->raw_images, 0, sizeof pdev->raw_images);
    pdev->raw_images_next = 0;
    // From here on the output passes through the digest stream on its way to the file. out_strm
    // keeps hold of it while strm may be turned elsewhere, for instance to a separate object.
    pdev->strm = pdev->digest_strm;
    pdev->out_strm = pdev->strm;
    qdev_vector_init(pdev);
    qp_get_realtime(pdev->uuid_time);
    pdev->vec_procs = &pdf_vector_procs;
    pdev->fill_options = pdev->stroke_options = qx_path_type_optimize;
    pdev->in_page = true;
    pdev->compression_strm = pdev->a85_strm = nullptr;
    pdev->aside_depth = 0;
    pdev->last_resource = nullptr;
    std::memset(pdev->resources, 0, sizeof pdev->resources);
    std::memset(pdev->cs_Patterns, 0, sizeof pdev->cs_Patterns);
    pdev->Catalog = pdev->Info = pdev->Pages = nullptr;
    pdev->global_named_objects = cos_dict_alloc(pdev, "pdf_open(global_named_objects)");
    pdev->local_named_objects = pdev->global_named_objects;
    // These pointers are nulled before the first jump to fail, because free_document decides by
    // them what there is to free.
    pdev->sbstack = nullptr;
    pdev->pages = nullptr;
    pdev->clip_path = nullptr;
    if (pdev->global_named_objects == nullptr) {
        code = qm_error_here(qm_error_VMerror);
        goto fail;
    }
    if ((code = pdf_initialize_ids(pdev)) < 0)
        goto fail;
    // Has to follow pdf_initialize_ids, which fills in the Info entries it digests, and to come
    // before the encryption data, since PDF derives its keys from the file identifier.
    compute_file_id(pdev);
    if (pdev->OwnerPassword.size > 0) {
        if ((code = pdf_compute_encryption_data(pdev)) < 0)
            goto fail;  // no document is written in clear instead
    } else if (pdev->UserPassword.size > 0) {
        qm_lprintf(pdev->memory, "User password is specified. Need an Owner password or both.\n");
        free_document(pdev);
        return qm_error_here(qm_error_rangecheck);
    } else if (pdev->KeyLength != 0) {
        qm_lprintf(pdev->memory, "Can't accept encryption options without a password.\n");
        free_document(pdev);
        return qm_error_here(qm_error_rangecheck);
    }
    pdev->outlines_id = 0;
    pdev->next_page = 0;
    if ((code = pdfmark_open_document(pdev)) < 0)
        goto fail;
    pdev->sbstack = reinterpret_cast<pdf_substream_save *>(qm_alloc_bytes_immovable(
        mem, PDF_SUBSTREAM_STACK * sizeof(pdf_substream_save), "pdf_open"));
    pdev->pages = reinterpret_cast<pdf_page_t *>(
        qm_alloc_bytes_immovable(mem, 50 * sizeof(pdf_page_t), "pdf_open(pages)"));
    if (pdev->sbstack == nullptr || pdev->pages == nullptr) {
        code = qm_error_here(qm_error_VMerror);
        goto fail;
    }
    std::memset(pdev->sbstack, 0, PDF_SUBSTREAM_STACK * sizeof(pdf_substream_save));
    // A null Page marks a slot as unused, and pdf_page_id relies on that to know when to create
    // the dictionary.
    std::memset(pdev->pages, 0, 50 * sizeof(pdf_page_t));
    pdev->sbstack_size = PDF_SUBSTREAM_STACK;
    pdev->sbstack_depth = 0;
    pdev->num_pages = 50;
    pdev->substream_Resources = nullptr;
    pdev->accumulating_substream_resource = nullptr;
    pdev->used_mask = 1;
    pdev->vgstack_depth = 0;
    pdev->vgstack_bottom = 0;
    std::memset(&pdev->text_rotation, 0, sizeof pdev->text_rotation);
    // No angle is known yet. Zero would mean upright text.
    pdev->text_rotation.Rotate = -1;
    pdev->page_opened = false;
    pdf_reset_page(pdev);
    return 0;
fail:
    free_document(pdev);
    // strm may be pointing at another stream when the failure comes; it is brought back to the
    // output so that close_output_digest can then replace both pointers.
    pdev->strm = pdev->out_strm;
    close_output_digest(pdev);
    qdev_vector_close_file(pdev);
    // A null out_strm marks the device as closed: pdf_close then returns at once, and
    // pdf_open_page and pdf_close_page report ioerror.
    pdev->out_strm = nullptr;
    return close_files(pdev, code);
}

// ---------------------------------------------------------------- the document header

int pdf_open_document(qx_device_pdf *pdev)
{
    // The header goes out once, when the output is still empty and no contents or separate object
    // is open. Calling this again for later pages therefore does no more than refresh the
    // compression setting below.
    if (pdev->contents_id == 0 && pdev->out_strm != nullptr && stell(pdev->out_strm) == 0 &&
        !pdf_in_separate(pdev)) {
        pdev->binary_ok = !pdev->params.ASCII85EncodePages;
        if (pdev->ForOPDFRead) {
            // The plain head; the DSC head comes at close. Every form of
            // the output carries the reader, so that it prints.
            const int code = ps2write_plain_header(pdev);
            if (code < 0)
                return code;
        } else {
            // The added half keeps a level stored slightly below its decimal value from being cut
            // to the one before: 1.4 gives 14.5, then 14, and prints as 1.4.
            const int level = (int)(pdev->CompatibilityLevel * 10 + 0.5);
            pprintd2(pdev->out_strm, "%%PDF-%d.%d\n", level / 10, level % 10);
            // A comment of four bytes above 127 tells transfer programs to treat the file as
            // binary. It is left out for ASCII output, which must stay free of such bytes.
            if (pdev->binary_ok)
                stream_puts(pdev->out_strm, "%\307\354\217\242\n");
        }
    }
    pdev->CompressPages_now = pdev->params.CompressPages;
    return 0;
}

// ---------------------------------------------------------------- pages

long pdf_page_id(qx_device_pdf *pdev, int page_num)
{
    // Pages count from 1. The result is the object number of the page, created on first request,
    // so that links can refer to a page that has not been drawn yet; 0 means a bad number or no
    // memory.
    if (page_num < 1)
        return 0;
    if (page_num > pdev->num_pages) {
        // Doubling keeps repeated growth cheap, and the second term covers a jump far ahead. From
        // 50 slots, page 51 gives 100, while page 200 gives 210.
        const int n = std::max(pdev->num_pages * 2, page_num + 10);
        pdf_page_t *np = reinterpret_cast<pdf_page_t *>(qm_alloc_bytes_immovable(
            pdev->pdf_memory, (uint)(n * sizeof(pdf_page_t)), "pdf_page_id(resize pages)"));
        if (np == nullptr)
            return 0;
        std::memset(np, 0, n * sizeof(pdf_page_t));
        // The slots move, so a pdf_page_t pointer obtained before this call is no longer valid
        // after it. The new tail stays zeroed, which marks it as unused.
        std::memcpy(np, pdev->pages, pdev->num_pages * sizeof(pdf_page_t));
        qm_free_object(pdev->pdf_memory, pdev->pages, "pdf_page_id(resize pages)");
        pdev->pages = np;
        pdev->num_pages = n;
    }
    pdf_page_t *page = &pdev->pages[page_num - 1];
    if (page->Page == nullptr) {
        page->Page = cos_dict_alloc(pdev, "pdf_page_id");
        if (page->Page == nullptr)
            return 0;
        page->Page->id = pdf_obj_ref(pdev);
        page->text_rotation.Rotate = -1;
        page->dsc_info = {-1, -1, {0, 0, 0, 0}};
    }
    return page->Page->id;
}

// next_page counts the finished pages and so is also the index of the one in progress. The slot
// must have been made by pdf_page_id first, as pdf_open_page does; nothing is checked here.
pdf_page_t *pdf_current_page(qx_device_pdf *pdev) { return &pdev->pages[pdev->next_page]; }

cos_dict_t *pdf_current_page_dict(qx_device_pdf *pdev)
{
    // Creates the slot and the dictionary if need be, and may therefore move the pages array; it
    // is indexed anew below.
    if (pdf_page_id(pdev, pdev->next_page + 1) <= 0)
        return nullptr;
    return pdev->pages[pdev->next_page].Page;
}

int pdf_open_page(qx_device_pdf *pdev, pdf_context_t context)
{
    // A device whose document could not be opened again (a parameter change
    // that closed it) has nowhere to write.
    if (pdev->out_strm == nullptr || pdev->Catalog == nullptr)
        qm_return_error(qm_error_ioerror);
    // No contents yet means that the page is just beginning. Its slot and the document header must
    // exist before the contents stream, which would otherwise be the first thing in the file.
    if (pdev->contents_id == 0) {
        if (pdf_page_id(pdev, pdev->next_page + 1) == 0)
            qm_return_error(qm_error_VMerror);
        const int code = pdf_open_document(pdev);
        if (code < 0)
            return code;
    }
    return pdf_open_contents(pdev, context);
}

void pdf_reset_text(qx_device_pdf *)
{
    // The bitmap fonts keep no text positioning state (pdf_chars.cpp).
}

void pdf_reset_page(qx_device_pdf *pdev)
{
    // The contents that a text run was pending for were closed (and the run
    // written) before.
    pdev->text_run.font = nullptr;
    pdev->page_dsc_info = {-1, -1, {0, 0, 0, 0}};
    // Zero here is what tells pdf_open_page that a new page begins, so pdf_close_page must have
    // copied the number into its page record before calling this.
    pdev->contents_id = 0;
    pdev->context = PDF_IN_NONE;
    pdf_reset_graphics(pdev);
    pdev->procsets = 0;
    std::memset(pdev->cs_Patterns, 0, sizeof pdev->cs_Patterns);
    pdf_remember_clip_path(pdev, nullptr);
    pdev->clip_path_id = pdev->no_clip_path_id;
}

// Flushes the output and each scratch file in order to find write errors, so the call has an
// effect as well as an answer. It goes on after the first error, so all of them are flushed.
bool pdf_ferror(qx_device_pdf *pdev)
{
    bool err = false;
    if (pdev->out_strm != nullptr &&
        (sflush(pdev->out_strm) < 0 || pdev->out_strm->end_status == ERRC))
        err = true;
    if (pdev->file != nullptr && (std::fflush(pdev->file) != 0 || std::ferror(pdev->file)))
        err = true;
    for (pdf_temp_file_t *ptf : {&pdev->xref, &pdev->asides, &pdev->streams, &pdev->pictures}) {
        if (ptf->strm != nullptr && (sflush(ptf->strm) < 0 || ptf->strm->end_status == ERRC))
            err = true;
        if (ptf->file != nullptr && (std::fflush(ptf->file) != 0 || std::ferror(ptf->file)))
            err = true;
    }
    return err;
}

int pdf_dominant_rotation(const pdf_text_rotation_t *ptr)
{
    static const int angles[5] = {0, 90, 180, 270, -1};
    int best = -1;
    long best_count = 0;
    for (int i = 0; i < 5; ++i)
        if (ptr->counts[i] > best_count) {
            best = i;
            best_count = ptr->counts[i];
        }
    return best < 0 ? -1 : angles[best];
}

// Ends the contents stream and records a page for it, or one page per copy when the device makes
// the copies itself. Resources are written and the page is filled in before pdf_reset_page clears
// the state they are taken from. The Page objects themselves wait until pdf_close.
int pdf_close_page(qx_device_pdf *pdev, int num_copies)
{
    if (pdev->out_strm == nullptr || pdev->Catalog == nullptr)
        qm_return_error(qm_error_ioerror);
    int code = pdf_open_document(pdev);
    if (code < 0)
        return code;
    // A blank page has no contents stream yet. The reader shows one page per stream, so an empty
    // one is opened here to keep the page from being lost.
    if (pdev->ForOPDFRead && pdev->context == PDF_IN_NONE &&
        (code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
        return code;
    if ((code = pdf_close_contents(pdev, true)) < 0)
        return code;
    if (!pdev->DoNumCopies)
        num_copies = 1;
    // The reader makes the copies of one page from its NumCopies: one Page
    // object per content stream keeps the DSC page loop and the reader's
    // one page per contents in step.
    const int reader_copies = pdev->ForOPDFRead ? num_copies : 1;
    if (pdev->ForOPDFRead && num_copies > 1)
        num_copies = 1;
    for (int i = 0; i < num_copies; ++i) {
        const bool last = i == num_copies - 1;
        const int page_num = ++pdev->next_page;
        if (pdf_page_id(pdev, page_num) <= 0)
            qm_return_error(qm_error_VMerror);
        pdf_page_t *page = &pdev->pages[page_num - 1];
        page->MediaBox_x = pdev->MediaSize[0];
        page->MediaBox_y = pdev->MediaSize[1];
        // Copies share one contents stream: three copies give three Page objects that refer to the
        // same number.
        page->contents_id = pdev->contents_id;
        page->NumCopies_set = reader_copies != 1;
        page->NumCopies = pdev->ForOPDFRead ? reader_copies : num_copies;
        store_page_resources(pdev, page, last);
        pdf_write_resource_objects(pdev, resourceFunction);
        if (pdev->MaxViewerMemorySize <= 9999999) {
            if (pdf_dsc_mode(pdev)) {
                // Every object sits in the prolog and each page keeps its
                // contents for its own section: nothing may be dropped.
                pdf_write_and_free_resource_objects_but(pdev, resourcePage);
            } else {
                if (pdev->ForOPDFRead) {
                    pdf_resource_t *pres =
                        pdf_find_resource_by_resource_id(pdev, resourcePage, pdev->contents_id);
                    if (pres != nullptr)
                        cos_dict_put_c_strings(pres->object, "/.CleanResources", "/All");
                }
                pdf_write_and_free_all_resource_objects(pdev);
            }
        }
        // Only mode 2 (PageByPage) gives a page its own angle. The counts are added to the
        // document's totals in any mode, since pdf_close works out the angle for the whole
        // document from them.
        page->text_rotation.Rotate =
            pdev->params.AutoRotatePages == 2 ? pdf_dominant_rotation(&page->text_rotation) : -1;
        for (int k = 0; k < 5; ++k)
            pdev->text_rotation.counts[k] += page->text_rotation.counts[k];
        page->dsc_info = pdev->page_dsc_info;
        if (page->dsc_info.orientation < 0)
            page->dsc_info.orientation = pdev->doc_dsc_info.orientation;
        if (page->dsc_info.viewing_orientation < 0)
            page->dsc_info.viewing_orientation = pdev->doc_dsc_info.viewing_orientation;
        const double *bb = page->dsc_info.bounding_box;
        // An empty or inverted box, such as the all-zero one set by pdf_reset_page, means that the
        // page gave none, and the document's box is taken instead.
        if (bb[0] >= bb[2] || bb[1] >= bb[3])
            std::memcpy(page->dsc_info.bounding_box, pdev->doc_dsc_info.bounding_box,
                        sizeof page->dsc_info.bounding_box);
        if (pdf_ferror(pdev))
            qm_return_error(qm_error_ioerror);
    }
    pdf_reset_page(pdev);
    if (pdf_ferror(pdev))
        qm_return_error(qm_error_ioerror);
    return 0;
}

int pdf_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_pdf *pdev = pdfdev(dev);
    int code = pdf_close_page(pdev, num_copies);
    if (code < 0)
        return code;
    if (pdf_ferror(pdev))
        qm_return_error(qm_error_ioerror);
    return qx_finish_output_page(dev, num_copies, flush);
}

// ---------------------------------------------------------------- closing

int pdf_close(qx_device *dev)
{
    qx_device_pdf *pdev = pdfdev(dev);
    // Nothing is open, either because pdf_open failed or because the device was closed before.
    if (pdev->out_strm == nullptr)
        return 0;
    int code = 0;
    // Keeps the first error and lets the closing go on, so that memory and files are released even
    // after a failed write.
    auto keep = [&code](int c) {
        if (c < 0 && code >= 0)
            code = c;
    };
    keep(pdfmark_end_forms(pdev));
    // Saved now because the numbers in the dictionaries are set to 0 before the trailer, which
    // still has to refer to the Catalog.
    const long catalog_id = pdev->Catalog->id, info_id = pdev->Info->id, pages_id = pdev->Pages->id;
    bool partial_page = false;
    // A document without pages gets one blank page. Contents left open after the last finished
    // page are closed too, but that page is kept out of the tree: with three pages done and a
    // fourth begun, next_page becomes 4 while Kids and Count cover three.
    if (pdev->next_page == 0) {
        keep(pdf_open_page(pdev, PDF_IN_STREAM));
        keep(pdf_close_page(pdev, 1));
    } else if (pdev->contents_id != 0) {
        keep(pdf_close_page(pdev, 1));
        partial_page = true;
    }
    const int complete_pages = partial_page ? pdev->next_page - 1 : pdev->next_page;
    if (!pdf_dsc_mode(pdev))
        for (int i = 1; i <= pdev->next_page; ++i)
            keep(write_page(pdev, i));
    if (pdev->PrintStatistics)
        pdf_print_resource_statistics(pdev);
    keep(pdf_write_resource_objects(pdev, resourceXObject));
    pdf_free_resource_objects(pdev, resourceXObject);
    keep(pdf_write_resource_objects(pdev, resourceGroup));
    pdf_free_resource_objects(pdev, resourceGroup);
    keep(pdf_write_resource_objects(pdev, resourceSoftMaskDict));
    pdf_free_resource_objects(pdev, resourceSoftMaskDict);
    keep(pdf_close_text_document(pdev));
    keep(pdf_write_resource_objects(pdev, resourceCMap));
    pdf_free_resource_objects(pdev, resourceCMap);
    if (!pdf_dsc_mode(pdev)) {
        if (pdev->ResourcesBeforeUsage) {
            // A reader running the file in order needs what the pages use
            // before their contents: the glyph procedures, then the fonts and
            // every other resource.
            keep(pdf_write_resource_objects(pdev, resourceCharProc));
            for (int t = 0; t < NUM_RESOURCE_TYPES; ++t)
                if (t != resourcePage)
                    keep(pdf_write_resource_objects(pdev, t));
            pdf_reverse_resource_chain(pdev, resourcePage);
        }
        keep(pdf_write_resource_objects(pdev, resourcePage));
        pdf_free_resource_objects(pdev, resourcePage);
    }
    // The Other resources (attribute dictionaries that colour spaces refer
    // to) are freed with every other record at the end.
    for (int t = 0; t < NUM_RESOURCE_TYPES; ++t)
        if (t != resourcePage)  // DSC mode writes page contents in its page loop
            keep(pdf_write_resource_objects(pdev, t));
    stream *s = pdev->strm;
    if (pdf_dsc_mode(pdev)) {
        pdev->Info->id = 0;
    } else {
        pdf_open_obj(pdev, pages_id, resourcePagesTree);
        stream_puts(s, "<< /Type /Pages /Kids [\n");
        for (int i = 0; i < complete_pages; ++i)
            pprintld1(s, "%ld 0 R\n", pdev->pages[i].Page->id);
        pprintd1(s, "] /Count %d\n", complete_pages);
        // With the DSC values cleared, print_orientation can go only by the dominant text angle,
        // and for the tree root it writes that in mode 1 alone. Pages inherit the entry unless
        // they carry their own.
        pdev->doc_dsc_info.orientation = pdev->doc_dsc_info.viewing_orientation = -1;
        pdev->text_rotation.Rotate = pdf_dominant_rotation(&pdev->text_rotation);
        print_orientation(pdev, nullptr);
        cos_dict_elements_write(pdev->Pages, pdev);
        stream_puts(s, ">>\n");
        pdf_end_obj(pdev, resourcePagesTree);
        // Outlines, articles, Dests, page labels and metadata enter the Catalog.
        keep(pdfmark_close_document(pdev, pdev->Catalog));
        keep(pdf_document_metadata(pdev));
        pdf_open_obj(pdev, catalog_id, resourceCatalog);
        stream_puts(s, "<<");
        pprintld1(s, "/Type /Catalog /Pages %ld 0 R\n", pages_id);
        cos_dict_elements_write(pdev->Catalog, pdev);
        stream_puts(s, ">>\n");
        pdf_end_obj(pdev, resourceCatalog);
        // The Catalog has just been written by hand, and it is also in global_named_objects, whose
        // objects are written next. Its number is dropped first.
        pdev->Catalog->id = 0;
        pdev->Pages->id = 0;
        for (int i = 0; i < pdev->next_page; ++i)
            if (pdev->pages[i].Page != nullptr)
                pdev->pages[i].Page->id = 0;
    }
    keep(pdf_write_all_named_objects(pdev));
    keep(cos_dict_objects_write(pdev->global_named_objects, pdev));
    if (pdf_dsc_mode(pdev))
        keep(ps2write_dsc_header(pdev, pdev->next_page));
    // The separate objects follow.
    const int64_t rebase = pdf_stell(pdev);
    // Two buffers lie between the stream and the file, so both are flushed before ftell is taken
    // as the length; bytes still held back would be missing from the copy.
    sflush(pdev->asides.strm);
    std::fflush(pdev->asides.file);
    const long asides_length = std::ftell(pdev->asides.file);
    std::fseek(pdev->asides.file, 0, SEEK_SET);
    pdf_copy_data(pdev->strm, pdev->asides.file, asides_length);
    if (pdf_dsc_mode(pdev)) {
        // Each page in the DSC page structure: its Page object, then its
        // contents.
        stream_puts(s, "%%EndProlog\n");
        if (pdev->ResourcesBeforeUsage)
            pdf_reverse_resource_chain(pdev, resourcePage);
        int page_num = 0, ccode = 0;
        for (int i = 0; i < NUM_RESOURCE_CHAINS && ccode >= 0; ++i)
            for (pdf_resource_t *pres = pdev->resources[resourcePage][i]; pres != nullptr;
                 pres = pres->next) {
                if (pres->object == nullptr || pres->object->written)
                    continue;
                ++page_num;
                // Contents are matched to page records by counting, so the chain has to be in page
                // order. A stream beyond the recorded pages is written with a size of 0 by 0 and
                // without a Page object.
                const pdf_page_t *page = page_num <= pdev->next_page ? &pdev->pages[page_num - 1]
                                                                     : nullptr;
                psw_put_page_comments(s, page_num, page_num, true,
                                      page != nullptr ? (int)page->MediaBox_x : 0,
                                      page != nullptr ? (int)page->MediaBox_y : 0);
                // The save here and the restore after the contents enclose the page, so that
                // nothing it defines stays in the interpreter's memory for the next one.
                stream_puts(s, "/pagesave save def\n");
                if (page != nullptr)
                    keep(write_page(pdev, page_num));
                stream_puts(s, "%%EndPageSetup\n");
                // The object is written out directly, without a position being recorded, as DSC
                // output ends without a cross-reference table. The written flag must then be set
                // by hand.
                pprintld1(s, "%ld 0 obj\n", pres->object->id);
                ccode = cos_write(pres->object, pdev, pres->object->id);
                keep(ccode);
                stream_puts(s, "endobj\n");
                pres->object->written = true;
                stream_puts(s, "pagesave restore\n%%PageTrailer\n");
            }
        pdf_free_resource_objects(pdev, resourcePage);
        stream_puts(s, "%%Trailer\n%%EOF\n");
    } else {
        long encrypt_id = 0;
        // Comes before the table so that the dictionary has its number and position by the time
        // the entries are read. The id stays 0 when nothing was written, and the trailer then has
        // no Encrypt key.
        keep(pdf_write_encrypt_dict(pdev, &encrypt_id));
        keep(write_xref_and_trailer(pdev, rebase, catalog_id, info_id, encrypt_id));
    }
    free_document(pdev);
    keep(ps2write_close_plain(pdev));
    // Checked while the output and scratch files are all still open, since closing them clears the
    // pointers it looks at.
    if (pdf_ferror(pdev))
        keep(qm_error_here(qm_error_ioerror));
    pdev->strm = pdev->out_strm;
    // The digest stream has to be gone before the vector base closes the file, because its
    // buffered bytes still need the stream behind it.
    keep(close_output_digest(pdev));
    const int ccode = qdev_vector_close_file(pdev);
    pdev->out_strm = nullptr;
    return close_files(pdev, code < 0 ? code : ccode);
}
