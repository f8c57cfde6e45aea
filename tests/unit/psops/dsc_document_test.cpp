/*
 * Feeds small PostScript documents to the DSC parser and checks the record it builds: sections,
 * pages, media, plates and file offsets. Most tests use a DscParser, whose parse() takes a whole
 * document, if wanted in pieces, while feed() passes on one text and returns the scan's code. The
 * results are then read from its dsc record, its list of explanations and its debug text. The last
 * tests call the library directly, to count allocations and to check the defaults of a new record.
 */
#include "dsc_test_util.h"

#include "psops/dsc.h"

#include <cstring>
#include <string>

namespace {

// Mixes the three line endings, \n, \r\n and \r, and hides comments that must not count: a page
// and a trailer inside BeginData, and a page inside an embedded document. Two real pages remain.
// The page total is deferred with (atend) and comes from the trailer.
const std::string sample = "%!PS-Adobe-3.0\n"
                           "%%Title: (Sample \\(one\\))\n"
                           "%%Creator: tester\r\n"
                           "%%Pages: (atend)\n"
                           "%%BoundingBox: 0 0 612 792\n"
                           "%%DocumentMedia: Plain 612 792 75 white ()\n"
                           "%%+ Other 595 842 80 () ()\n"
                           "%%Orientation: Landscape\r"
                           "%%EndComments\n"
                           "%%BeginProlog\n"
                           "/x 1 def\n"
                           "%%BeginData: 2 Hex Lines\n"
                           "%%Page: bogus 9\n"
                           "%%Trailer\n"
                           "%%EndData\n"
                           "%%EndProlog\n"
                           "%%BeginSetup\n"
                           "%%PaperSize: A4\n"
                           "%%EndSetup\n"
                           "%%Page: 1 1\n"
                           "%%PageOrientation: Portrait\n"
                           "showpage\n"
                           "%%Page: (two) 2\n"
                           "%%BeginDocument: inner.eps\n"
                           "%%Page: inner 1\n"
                           "%%EndDocument\n"
                           "showpage\n"
                           "%%Trailer\n"
                           "%%Pages: 2\n"
                           "%%EOF\n";

}  // namespace

TEST(DscInput, PiecesOfAnySizeGiveTheSameRecord)
{
    DscParser whole;
    ASSERT_EQ(whole.parse(sample), 0);
    // The summary of the parse in one go is the reference for the piecewise parses below.
    std::string want = dsc_summary(whole.dsc);
    EXPECT_EQ(whole.dsc->page_count, 2u);
    EXPECT_EQ(whole.dsc->page_pages, 2u);
    // Pieces of one byte split every keyword and also the \r\n pair, which must still count as one
    // line end.
    for (std::size_t piece : {1, 2, 3, 7, 64}) {
        DscParser p;
        ASSERT_EQ(p.parse(sample, piece), 0);
        EXPECT_EQ(dsc_summary(p.dsc), want) << "pieces of " << piece;
        EXPECT_EQ(p.explanations, whole.explanations);
    }
}

TEST(DscInput, LongDocumentsMoveThroughTheBuffer)
{
    // Many pages and a body far larger than the 8192-byte buffer.
    std::string doc = "%!PS-Adobe-3.0\n%%Pages: 300\n%%EndComments\n";
    // Offset of each %%Page line within the document, to compare with the parser's page records.
    std::vector<std::size_t> begins;
    for (int i = 1; i <= 300; ++i) {
        begins.push_back(doc.size());
        doc += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n";
        // 300 bodies of 101 bytes make 30300 bytes, more than three times the buffer, so its
        // contents have to be moved on repeatedly.
        doc += std::string(100, 'x') + "\n";
    }
    doc += "%%Trailer\n%%EOF\n";
    DscParser p;
    ASSERT_EQ(p.parse(doc, 1000), 0);
    ASSERT_EQ(p.dsc->page_count, 300u);
    EXPECT_TRUE(p.explanations.empty());
    for (unsigned i = 0; i < 300; ++i) {
        // Offsets must count from the start of the document, even after the buffer has dropped its
        // early part.
        EXPECT_EQ(p.dsc->page[i].begin, begins[i]) << i;
        EXPECT_EQ(p.dsc->page[i].ordinal, int(i + 1));
    }
    EXPECT_EQ(p.dsc->begintrailer, doc.size() - 16);
}

TEST(DscInput, NotDscIsAnsweredForEveryLaterCall)
{
    DscParser p;
    // The header lacks the "-Adobe-" part, so the text is PostScript but not DSC. The header line
    // is kept as the version all the same.
    EXPECT_EQ(p.feed("%!PS\n"), dsc_result_notdsc);
    EXPECT_EQ(p.feed("%%Pages: 1\n"), dsc_result_notdsc);
    EXPECT_EQ(dsc_fixup(p.dsc), 0);
    EXPECT_FALSE(p.dsc->dsc);
    EXPECT_STREQ(p.dsc->dsc_version, "%!PS");
}

TEST(DscInput, ReturnsTheCodeOfTheLastLineScanned)
{
    DscParser p;
    EXPECT_EQ(p.feed("%!PS-Adobe-3.0 EPSF-3.0\n"), dsc_id_psadobe);
    EXPECT_TRUE(p.dsc->epsf);
    EXPECT_EQ(p.feed("%%Title: x\n"), dsc_id_title);
    EXPECT_EQ(p.feed("%%Whatever\n"), dsc_result_unknown);
    EXPECT_EQ(p.feed("%%Creator: y\n"), dsc_id_creator);
    // Without a line end the text is only held back. The lone newline in the next call completes
    // the line, and that call returns its code.
    EXPECT_EQ(p.feed("%%Pages: 1"), dsc_result_ok);  // not complete yet
    EXPECT_EQ(p.feed("\n"), dsc_id_pages);
    // A comment with a single % is no DSC comment, so it closes the header section and is answered
    // as the start of the prolog.
    EXPECT_EQ(p.feed("% plain comment\n"), dsc_id_beginprolog);  // ends the comments
    EXPECT_NE(p.debug.find("Unknown in Comments section at line 3:\n  %%Whatever"),
              std::string::npos)
        << p.debug;
}

TEST(DscInput, PjlAndCtrlDBeforeTheHeaderAreSkipped)
{
    DscParser p;
    // Ctrl-D, the escape sequence and two PJL lines come before the header. Pieces of five bytes
    // cut through all of them.
    std::string doc = "\004\033%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\n"
                      "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n%%EOF\n";
    ASSERT_EQ(p.parse(doc, 5), 0);
    EXPECT_TRUE(p.dsc->ctrld);
    EXPECT_TRUE(p.dsc->pjl);
    EXPECT_TRUE(p.dsc->dsc);
    // The offset still counts from the first byte of the file, skipped bytes included.
    EXPECT_EQ(p.dsc->begincomments, doc.find("%!PS"));
    EXPECT_EQ(p.dsc->page_count, 1u);
}

TEST(DscInput, PdfIsRecognised)
{
    DscParser p;
    p.feed("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n");
    EXPECT_TRUE(p.dsc->pdf);
    EXPECT_FALSE(p.dsc->dsc);
}

TEST(DscInput, DosEpsIsParsedFromItsPostScriptPartWithFileOffsets)
{
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 1 2 3 4\n%%Bogus\n%%EndComments\n"
                     "%%EOF\n";
    std::string tiff(50, 'T');
    // The binary header of a DOS EPS file is 30 bytes long; fields not set below stay zero.
    std::string file(30, '\0');
    // Writes a 32-bit value with the lowest byte first: 40 becomes 28 00 00 00 in hex.
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char((v >> (8 * i)) & 0xff);
    };
    // Leaves ten filler bytes after the header, so the parser must follow the stored offset and
    // not assume that the PostScript comes next.
    const unsigned ps_begin = 40;
    file[0] = char(0xc5), file[1] = char(0xd0), file[2] = char(0xd3), file[3] = char(0xc6);
    // Bytes 4 and 8 hold the start and length of the PostScript part, bytes 20 and 24 those of the
    // TIFF preview.
    put32(4, ps_begin);
    put32(8, uint32_t(ps.size()));
    put32(20, ps_begin + uint32_t(ps.size()));
    put32(24, uint32_t(tiff.size()));
    file += std::string(ps_begin - 30, 'p') + ps + tiff;
    // Pieces of 1 and 13 bytes split the header, so it has to be collected over several calls
    // before it can be read.
    for (std::size_t piece : {0, 1, 13}) {
        DscParser p;
        dsc_set_length(p.dsc, dsc_offset(file.size()));
        ASSERT_EQ(p.parse(file, piece), 0) << piece;
        ASSERT_NE(p.dsc->doseps, nullptr);
        EXPECT_EQ(p.dsc->doseps->ps_begin, ps_begin);
        EXPECT_EQ(p.dsc->doseps->tiff_length, tiff.size());
        // The PostScript ends where the TIFF begins, so the preview bytes are not scanned as
        // lines.
        EXPECT_EQ(p.dsc->doseps_end, ps_begin + ps.size());
        EXPECT_EQ(p.dsc->preview, unsigned(dsc_preview_tiff));
        EXPECT_TRUE(p.dsc->epsf);
        EXPECT_EQ(p.dsc->begincomments, ps_begin);
        ASSERT_NE(p.dsc->bbox, nullptr);
        EXPECT_EQ(p.dsc->bbox->ury, 4);
        // There is no %%Trailer line here, so the trailer begins at %%EOF.
        EXPECT_EQ(p.dsc->begintrailer, ps_begin + ps.find("%%EOF"));
        // Line numbers count from the PostScript part.
        EXPECT_NE(p.debug.find("at line 3:"), std::string::npos) << p.debug;
    }
}

TEST(DscInput, InconsistentDosEpsHeaderIsAnError)
{
    std::string file(30, '\0');
    file[0] = char(0xc5), file[1] = char(0xd0), file[2] = char(0xd3), file[3] = char(0xc6);
    file[4] = 20;  // PostScript would begin inside the header
    DscParser p;
    // The header is refused as a whole: the call returns an error and no doseps record is left
    // behind.
    EXPECT_EQ(p.feed(file), dsc_result_error);
    EXPECT_EQ(p.dsc->doseps, nullptr);
    p.feed("more\n");  // the parser goes on safely
    EXPECT_EQ(dsc_fixup(p.dsc), 0);
}

TEST(DscInput, MacBinaryWrapperIsPassedOver)
{
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5 5\n%%EOF\n";
    // A MacBinary header is 128 bytes: the name's length at byte 1, the name from byte 2, the file
    // type at byte 65.
    std::string file(128, '\0');
    file[1] = 4;
    std::memcpy(&file[2], "test", 4);
    std::memcpy(&file[65], "EPSF", 4);
    // The data length is a big-endian number in bytes 83 to 86. The 53 bytes of PostScript fit in
    // the last one, so the others stay zero.
    file[86] = char(ps.size());
    file += ps;
    DscParser p;
    ASSERT_EQ(p.parse(file), 0);
    ASSERT_NE(p.dsc->macbin, nullptr);
    EXPECT_EQ(p.dsc->macbin->data_begin, 128u);
    EXPECT_EQ(p.dsc->macbin->data_length, ps.size());
    EXPECT_EQ(p.dsc->preview, unsigned(dsc_preview_pict));
    EXPECT_TRUE(p.dsc->epsf);
    EXPECT_EQ(p.dsc->begincomments, 128u);
}

TEST(DscInput, LongLinesAreReportedOnce)
{
    // The length includes the newline: nine characters of keyword, len - 10 letters and the line
    // end. So len must be at least 10.
    auto line = [](std::size_t len) { return "%%Title: " + std::string(len - 10, 'a') + "\n"; };
    DscParser ok;
    ok.feed("%!PS-Adobe-3.0\n" + line(255));
    EXPECT_FALSE(ok.raised(dsc_msg_long_line));
    DscParser p;
    p.feed("%!PS-Adobe-3.0\n" + line(256) + line(300));
    // A line of 255 bytes passes and one of 256 is reported. The list holds a single entry
    // although two lines are too long.
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_long_line});
}

TEST(DscInput, BeginDataSkipsLinesOrBytes)
{
    DscParser p;
    // With the word Lines the count means lines, so three pages are skipped; without it the count
    // means bytes. If a skip ended early or late, a hidden page or trailer would show up in the
    // checks below.
    p.feed("%!PS-Adobe-3.0\n%%EndComments\n%%BeginProlog\n"
           "%%BeginData: 3 Hex Lines\n%%Page: a 1\n%%Page: b 2\n%%Page: c 3\n"
           "%%BeginData: 10\n%%Trailer\n"  // ten bytes: "%%Trailer\n"
           "%%BeginBinary: 6\n%%EOF\n"     // six bytes: "%%EOF\n"
           "%%BeginData:\n"                // no count
           "%%EndProlog\n%%Page: 1 1\n");
    EXPECT_EQ(p.dsc->page_count, 1u);
    EXPECT_STREQ(p.dsc->page[0].label, "1");
    EXPECT_EQ(p.dsc->begintrailer, 0u);
    // Only the BeginData without a count is reported.
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_incorrect_usage});
}

TEST(DscInput, NegativeOrHugeSkipCountsAreHarmless)
{
    DscParser p;
    // The negative counts skip nothing, so the title after them is still read. The last count does
    // not fit in 32 bits and is held at INT32_MAX.
    p.feed("%!PS-Adobe-3.0\n%%BeginData: -5\n%%BeginBinary: -100\n%%Title: t\n"
           "%%BeginData: 99999999999999999999 x Lines\n");
    EXPECT_STREQ(p.dsc->dsc_title, "t");
    EXPECT_EQ(p.dsc->skip_lines, INT32_MAX);
}

TEST(DscInput, AValueTooLongForThePoolKeepsItsCode)
{
    DscParser p;
    std::string title(5000, 't');
    // The line is recognised and its code returned, but the title stays null. The failure does not
    // stick: the next, shorter title is stored.
    EXPECT_EQ(p.feed("%!PS-Adobe-3.0\n%%Title: " + title + "\n"), dsc_id_title);
    EXPECT_EQ(p.dsc->dsc_title, nullptr);
    EXPECT_EQ(p.feed("%%Title: short\n"), dsc_id_title);
    EXPECT_STREQ(p.dsc->dsc_title, "short");
}

TEST(DscInput, KnownLengthEndsTheScan)
{
    std::string doc = "%!PS-Adobe-3.0\n%%Title: a\n%%Creator: b\n";
    DscParser p;
    // The length ends the document right before %%Creator, so that line and the one after it are
    // ignored although their bytes are fed.
    dsc_set_length(p.dsc, dsc_offset(doc.find("%%Creator")));
    p.feed(doc + "%%For: c\n");
    EXPECT_STREQ(p.dsc->dsc_title, "a");
    EXPECT_EQ(p.dsc->dsc_creator, nullptr);
}

TEST(DscRecord, PagesMediaAndPlatesThroughTheInterface)
{
    DscParser p;
    // More pages than the 128 entries a new record starts with, so the page array has to grow on
    // the way.
    for (int i = 1; i <= 200; ++i)
        ASSERT_EQ(dsc_add_page(p.dsc, i, ""), 0);
    EXPECT_EQ(p.dsc->page_count, 200u);
    EXPECT_GE(p.dsc->page_chunk_length, 201u);
    EXPECT_EQ(dsc_set_page_bbox(p.dsc, 199, 1, 2, 3, 4), 0);
    EXPECT_EQ(p.dsc->page[199].bbox->urx, 3);
    // Pages are numbered from 0 here, so 199 is the last one and 200 is refused.
    EXPECT_EQ(dsc_set_page_bbox(p.dsc, 200, 1, 2, 3, 4), -1);
    dsc_bbox box = {0, 0, 10, 20};
    dsc_media m = {"Mine", 10, 20, 0, "red", nullptr, &box};
    ASSERT_EQ(dsc_add_media(p.dsc, &m), 0);
    // The record keeps its own copies of the name and the box, so the caller's media may go away
    // after the call.
    EXPECT_NE(p.dsc->media[0]->name, m.name);
    EXPECT_STREQ(p.dsc->media[0]->name, "Mine");
    EXPECT_NE(p.dsc->media[0]->mediabox, &box);
    EXPECT_EQ(p.dsc->media[0]->mediabox->ury, 20);
    EXPECT_EQ(dsc_stricmp("Local", "LOCAL"), 0);
    EXPECT_LT(dsc_stricmp("abc", "abd"), 0);
    // The count goes from 1 to 2 and back, so the record is still alive for its owner.
    EXPECT_EQ(dsc_ref(p.dsc), 2);
    EXPECT_EQ(dsc_unref(p.dsc), 1);
}

TEST(DscRecord, FindPlateFileCountsLocalEpsPlates)
{
    DscParser p;
    p.feed("%!PS-Adobe-3.0\n"
           "%%PlateFile: (Cyan) EPS Local cyan.eps\n"
           "%%PlateFile: (Spot) TIFF Local spot.tif\n"
           "%%PlateFile: (Magenta) epsf local magenta file.eps\n"
           "%%BlackPlate: black.eps\n");
    // Numbers start at 1 and count only local EPS files, so the TIFF plate is passed over and
    // Magenta is number 2. Case does not matter, a file name may contain spaces, and the older
    // %%BlackPlate form counts as well.
    EXPECT_STREQ(dsc_find_platefile(p.dsc, 1), "cyan.eps");
    EXPECT_STREQ(dsc_find_platefile(p.dsc, 2), "magenta file.eps");
    EXPECT_STREQ(dsc_find_platefile(p.dsc, 3), "black.eps");
    EXPECT_EQ(dsc_find_platefile(p.dsc, 4), nullptr);
}

namespace {

// An allocator over malloc that fails from the n-th allocation on.
struct failing_alloc {
    int left;
    int live = 0;
    static void *alloc(std::size_t size, void *c)
    {
        auto *f = static_cast<failing_alloc *>(c);
        // Tests before counting down: with 2, two requests succeed and the third fails. The
        // counter then stays below zero, so there is no recovery.
        if (f->left-- <= 0)
            return nullptr;
        ++f->live;
        return std::malloc(size);
    }
    static void release(void *p, void *c)
    {
        // Paired with the increment in alloc, so live is 0 again exactly when every block has been
        // returned.
        --static_cast<failing_alloc *>(c)->live;
        std::free(p);
    }
};

}  // namespace

TEST(DscRecord, AllocationFailuresNeverLeakOrCrash)
{
    std::string doc = sample;
    // Moves the first failure one allocation further each round; in round 0 the very first request
    // fails.
    for (int n = 0; n < 60; ++n) {
        failing_alloc fa{n};
        dsc_document *dsc =
            dsc_init_with_alloc(nullptr, failing_alloc::alloc, failing_alloc::release, &fa);
        // When creation itself fails there is nothing to free here, so the library must already
        // have returned what it took. The count below checks that case too.
        if (dsc != nullptr) {
            // The return codes are not compared, as a scan may succeed or fail depending on n;
            // what counts is that every block comes back.
            dsc_scan_data(dsc, doc.data(), unsigned(doc.size()));
            dsc_fixup(dsc);
            dsc_free(dsc);
        }
        EXPECT_EQ(fa.live, 0) << "failing from allocation " << n;
    }
}

TEST(DscRecord, DefaultAllocatorWorks)
{
    dsc_document *dsc = dsc_new(nullptr);
    ASSERT_NE(dsc, nullptr);
    EXPECT_EQ(dsc->page_chunk_length, 128u);
    EXPECT_EQ(dsc->line_count, 1u);
    EXPECT_EQ(dsc->max_error, 15u);
    std::string doc = "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n";
    dsc_scan_data(dsc, doc.data(), unsigned(doc.size()));
    EXPECT_EQ(dsc_fixup(dsc), 0);
    EXPECT_EQ(dsc->page_count, 1u);
    // Drops the only reference, which frees the record; dsc must not be used afterwards.
    EXPECT_EQ(dsc_unref(dsc), 0);
}
