// Repairs after the last data: section and page ranges, the page count, the
// EPS rules, DCS 2 plates as pages, the default medium and page labels.
#include "psops/dsc_internal.h"

#include <cstdio>

namespace {

// When the data ended inside skipped data, the current section runs to the end.
void close_open_section(dsc_document *dsc)
{
    // Without skipped data pending, the section scanners have already set the end offsets line by
    // line. Moving an end here as well would stretch a section that was properly closed.
    if (dsc->skip_lines == 0 && dsc->skip_bytes == 0 && dsc->skip_document == 0)
        return;
    dsc_offset end = dsc->data_offset + dsc->data_length;
    switch (dsc->scan_section) {
    case dsc_section_comments:
        dsc->endcomments = end;
        break;
    case dsc_section_preview:
        dsc->endpreview = end;
        break;
    case dsc_section_defaults:
        dsc->enddefaults = end;
        break;
    case dsc_section_prolog:
        dsc->endprolog = end;
        break;
    case dsc_section_setup:
        dsc->endsetup = end;
        break;
    case dsc_section_pages:
        // The count is unsigned, so the guard keeps page_count - 1 from wrapping when no page
        // exists.
        if (dsc->page_count != 0)
            dsc->page[dsc->page_count - 1].end = end;
        break;
    case dsc_section_trailer:
    case dsc_section_eof:
        dsc->endtrailer = end;
        break;
    default:
        break;
    }
}

// Leaves no bytes between consecutive sections.
void join_sections(dsc_document *dsc)
{
    // last points at the end offset of the latest non-empty section. Each section with a non-zero
    // begin pulls that end up to itself: comments ending at 500 and a prolog beginning at 520 give
    // endcomments = 520. A begin of zero means the section is absent. An empty section moves the
    // end before it but never becomes last.
    dsc_offset *last = &dsc->endcomments;
    auto join = [&](dsc_offset *begin, dsc_offset *end) {
        if (*begin != 0)
            *last = *begin;
        if (*end > *begin)
            last = end;
    };
    join(&dsc->beginpreview, &dsc->endpreview);
    join(&dsc->begindefaults, &dsc->enddefaults);
    join(&dsc->beginprolog, &dsc->endprolog);
    join(&dsc->beginsetup, &dsc->endsetup);
    for (unsigned i = 0; i < dsc->page_count; ++i)
        join(&dsc->page[i].begin, &dsc->page[i].end);
    if (dsc->begintrailer != 0)
        *last = dsc->begintrailer;
}

bool is_local_eps(const dsc_plate *p)
{
    // The colour name is required because dcs2_pages uses it as the page label. The plates built
    // by parse_dcs1_plate, with type EPS and location Local, pass this test too.
    return p->colourname != nullptr && p->filetype != nullptr && p->location != nullptr &&
           dsc_stricmp(p->location, "Local") == 0 &&
           (dsc_stricmp(p->filetype, "EPS") == 0 || dsc_stricmp(p->filetype, "EPSF") == 0);
}

// A single-file DCS 2 document: a composite page and one page per plate.
void dcs2_pages(dsc_document *dsc)
{
    if (dsc->page_count == 0) {
        if (dsc_add_page(dsc, 1, "Composite") != 0)
            return;
    } else if (dsc->page_count == 1) {
        const char *label = dsc_alloc_string(dsc, "Composite", 9);
        if (label != nullptr)
            dsc->page[0].label = label;
    }
    // The composite is held as an index and looked up again after the loop, so nothing relies on
    // the page array staying in place while pages are added.
    unsigned composite = dsc->page_count - 1;
    constexpr dsc_offset unset = 999999999;
    {
        dsc_page_entry &page = dsc->page[composite];
        // An empty page starts from a huge begin and a zero end, so the first non-empty section
        // replaces both. Comments at 0 to 400 and a trailer at 2000 to 2100 give a page from 0 to
        // 2100. Folded sections are zeroed so their bytes are not counted twice.
        if (page.begin == page.end) {
            page.begin = unset;
            page.end = 0;
        }
        dsc_offset *sections[6][2] = {
            {&dsc->begincomments, &dsc->endcomments}, {&dsc->beginpreview, &dsc->endpreview},
            {&dsc->begindefaults, &dsc->enddefaults}, {&dsc->beginprolog, &dsc->endprolog},
            {&dsc->beginsetup, &dsc->endsetup},       {&dsc->begintrailer, &dsc->endtrailer},
        };
        for (auto &s : sections) {
            if (*s[0] == *s[1])
                continue;
            if (*s[0] < page.begin)
                page.begin = *s[0];
            if (*s[1] > page.end)
                page.end = *s[1];
            *s[0] = *s[1] = 0;
        }
        // No section was folded in, so the placeholder begin must not survive; the page becomes
        // empty at 0.
        if (page.begin == unset)
            page.begin = page.end;
    }
    dsc_offset smallest = 0;
    bool found = false;
    for (const dsc_plate *p = dsc->dcs2; p != nullptr; p = p->next) {
        if (p->begin != 0 && p->colourname != nullptr) {
            if (dsc_add_page(dsc, int(dsc->page_count + 1), p->colourname) != 0)
                break;
            dsc_page_entry &page = dsc->page[dsc->page_count - 1];
            page.begin = p->begin;
            page.end = p->end;
            if (!found || p->begin < smallest)
                smallest = p->begin;
            found = true;
        } else if (is_local_eps(p)) {
            if (dsc_add_page(dsc, int(dsc->page_count + 1), p->colourname) != 0)
                break;
        }
    }
    dsc_page_entry &page = dsc->page[composite];
    // The composite stops where the first plate starts, whatever order the plates are listed in:
    // plates at 9000 and 5000 end it at 5000.
    if (found)
        page.end = smallest;
    if (dsc->doseps_end != 0 && dsc->doseps_end < page.end)
        page.end = dsc->doseps_end;
}

}  // namespace

int dsc_fixup(dsc_document *dsc)
{
    if (dsc->id == dsc_result_notdsc)
        return 0;
    dsc_scan_data(dsc, nullptr, 0);
    // This has to follow the last scan, which may still change scan_section, and precede the
    // repairs below, which read the section ends.
    close_open_section(dsc);

    if (dsc->page_count != 0) {
        dsc_page_entry &first = dsc->page[0], &last = dsc->page[dsc->page_count - 1];
        if (first.begin != dsc->endsetup && dsc->endsetup != dsc->beginsetup) {
            dsc->endsetup = first.begin;
            dsc_debug_print(dsc, "Warning: code included between setup and first page\n");
        }
        // scan_trailer moves begintrailer to each further %%Trailer. With trailers at 8000 and
        // 9000 the last page was closed at 8000, and it is extended to 9000 here.
        if (dsc->begintrailer != 0 && dsc->begintrailer != last.end) {
            dsc_debug_print(dsc, "Ignoring earlier misplaced trailer\n");
            dsc_debug_print(dsc, "and extending last page to start of trailer\n");
            last.end = dsc->begintrailer;
        }
    }
    join_sections(dsc);

    if (dsc->page_pages == 0 && dsc->page_count == 1)
        dsc->page_pages = 1;
    // OK takes the counted pages, cancel keeps the declared number, and ignoring all gives up on
    // DSC.
    if (dsc->page_pages != dsc->page_count) {
        int rc = dsc_error(dsc, dsc_msg_page_count, nullptr, 0);
        if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
        if (rc == dsc_response_ok)
            dsc->page_pages = dsc->page_count;
    }

    if (dsc->epsf && dsc->bbox == nullptr) {
        int rc = dsc_error(dsc, dsc_msg_eps_no_bbox, nullptr, 0);
        if (rc == dsc_response_cancel) {
            dsc->epsf = false;
            return dsc_result_notdsc;
        }
        if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
    }
    if (dsc->epsf && (dsc->page_count > 1 || dsc->page_pages > 1)) {
        int rc = dsc_error(dsc, dsc_msg_eps_pages, nullptr, 0);
        if (rc == dsc_response_cancel)
            dsc->epsf = false;
        else if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
    }

    // Plate pages are added only after the page count and EPS checks, which they would otherwise
    // upset, and before the label loop, so they are covered by it.
    if (dsc->dcs2 != nullptr)
        dcs2_pages(dsc);

    if (dsc->media_count == 1 && dsc->page_media == nullptr)
        dsc->page_media = dsc->media[0];
    if (dsc->media_count != 0 && dsc->page_media == nullptr) {
        int rc = dsc_error(dsc, dsc_msg_no_media, nullptr, 0);
        if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
        if (rc == dsc_response_ok)
            dsc->page_media = dsc->media[0];
    }

    // Labels are the one-based position, so an unlabelled third page becomes "3". Ten digits and
    // the NUL fit in buf.
    for (unsigned i = 0; i < dsc->page_count; ++i) {
        if (dsc->page[i].label != nullptr && dsc->page[i].label[0] != '\0')
            continue;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u", i + 1);
        const char *label = dsc_alloc_string(dsc, buf, unsigned(std::strlen(buf)));
        if (label == nullptr)
            return dsc_result_error;
        dsc->page[i].label = label;
    }
    return dsc_result_ok;
}
