/*
 * Documents are scanned by a DscParser and the offsets, pages, media, colours and boxes it
 * recorded are compared with the text. Tests that use feed() see the record as the scanner left
 * it, while parse() also runs dsc_fixup, which may join sections and fill in defaults. A parser
 * keeps its state between feeds, so several tests feed more text, or change response, to see how
 * earlier input affects later lines. The questions it raised pile up in explanations in order.
 */
#include "dsc_test_util.h"

#include "psops/dsc.h"

#include <string>

namespace {

// These 15 bytes come first in nearly every document here, so they are part of the offsets checked
// below.
const std::string header = "%!PS-Adobe-3.0\n";

}  // namespace

TEST(DscComments, BoundingBoxWithRealsIsRoundedOutwards)
{
    DscParser p;
    p.feed(header + "%%BoundingBox: 0 0 612.5 792.2\n");
    ASSERT_NE(p.dsc->bbox, nullptr);
    // Lower values are already whole; the upper ones go up, 612.5 to 613 and 792.2 to 793, so the
    // integer box still covers the real one. The question is raised even though the default answer
    // accepts the rounding.
    EXPECT_EQ(p.dsc->bbox->llx, 0);
    EXPECT_EQ(p.dsc->bbox->lly, 0);
    EXPECT_EQ(p.dsc->bbox->urx, 613);
    EXPECT_EQ(p.dsc->bbox->ury, 793);
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_bbox});

    DscParser cancel(false);  // no error callback: every question is cancelled
    cancel.feed(header + "%%BoundingBox: 0 0 612.5 792.2\n");
    EXPECT_EQ(cancel.dsc->bbox, nullptr);
}

TEST(DscComments, AtendDefersToTheTrailer)
{
    DscParser p;
    p.parse(header + "%%Pages: (atend)\n%%BoundingBox: (atend)\n%%Orientation: (atend)\n"
                     "%%EndComments\n%%Page: 1 1\n%%Page: 2 2\n%%Page: 3 3\n"
                     "%%Trailer\n%%Pages: 3\n%%BoundingBox: 1 2 3 4\n%%Orientation: Landscape\n");
    // The trailer's count equals the three pages found, so the repairs have nothing to ask either.
    EXPECT_EQ(p.dsc->page_pages, 3u);
    ASSERT_NE(p.dsc->bbox, nullptr);
    EXPECT_EQ(p.dsc->bbox->urx, 3);
    EXPECT_EQ(p.dsc->page_orientation, unsigned(dsc_orient_landscape));
    EXPECT_TRUE(p.explanations.empty());

    // Without parentheses the word is still recognised, but each use raises a question. Changing
    // the answer to ignore_all then makes the very next such line return dsc_result_notdsc.
    DscParser bare;
    bare.feed(header + "%%Pages: atend\n%%BoundingBox: atend\n");
    EXPECT_EQ(bare.explanations, (std::vector<unsigned>{dsc_msg_atend, dsc_msg_atend}));
    bare.response = dsc_response_ignore_all;
    EXPECT_EQ(bare.feed("%%PageOrder: atend\n"), dsc_result_notdsc);
}

TEST(DscComments, PageOrderFromEitherComment)
{
    // The second number of %%Pages gives the order: -1 descending, 0 special, 1 ascending, while 7
    // leaves it unknown. An order already set by %%PageOrder wins over that number, as the fifth
    // row shows.
    struct {
        const char *lines;
        unsigned order;
    } cases[] = {
        {"%%PageOrder: Descend\n", dsc_order_descend},
        {"%%Pages: 3 -1\n", dsc_order_descend},
        {"%%Pages: 3 0\n", dsc_order_special},
        {"%%Pages: 3 1\n", dsc_order_ascend},
        {"%%PageOrder: Ascend\n%%Pages: 3 -1\n", dsc_order_ascend},
        {"%%Pages: 3 7\n", dsc_order_unknown},
    };
    for (auto &c : cases) {
        DscParser p;
        p.feed(header + c.lines);
        EXPECT_EQ(p.dsc->page_order, c.order) << c.lines;
        // The first row has only %%PageOrder, which does not contain "Pages", so it has no count
        // to check.
        if (std::string(c.lines).find("Pages") != std::string::npos) {
            EXPECT_EQ(p.dsc->page_pages, 3u) << c.lines;
        }
    }
}

TEST(DscComments, DuplicatesKeepTheFirstInTheHeaderAndTheLastInTheTrailer)
{
    // In the header the second box is refused and urx stays 2; in the trailer the new box replaces
    // it and urx becomes 8. Each case has its own message code, and the list keeps both because
    // the same parser is fed twice.
    DscParser p;
    p.feed(header + "%%BoundingBox: 1 1 2 2\n%%BoundingBox: 5 5 6 6\n%%EndComments\n");
    EXPECT_EQ(p.dsc->bbox->urx, 2);
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_dup_comment});
    p.feed("%%Trailer\n%%BoundingBox: 7 7 8 8\n");
    EXPECT_EQ(p.dsc->bbox->urx, 8);
    EXPECT_EQ(p.explanations, (std::vector<unsigned>{dsc_msg_dup_comment, dsc_msg_dup_trailer}));
}

TEST(DscComments, TextValuesAndLabelsReadStringsDifferently)
{
    DscParser p;
    p.feed(header + "%%Title: (My \\(odd\\) title)\n%%For:   someone else\r\n%%EndComments\n"
                    "%%Page: (My \\(odd\\) \\101\\tpage) 1\n");
    // Text values keep their parentheses and escapes as written, losing only the leading blanks
    // and the line ending. A page label is decoded instead: the outer parentheses go, \( becomes a
    // bracket, the octal \101 becomes A and \t a tab.
    EXPECT_STREQ(p.dsc->dsc_title, "(My \\(odd\\) title)");
    EXPECT_STREQ(p.dsc->dsc_for, "someone else");
    ASSERT_EQ(p.dsc->page_count, 1u);
    EXPECT_STREQ(p.dsc->page[0].label, "My (odd) A\tpage");
    EXPECT_EQ(p.dsc->page[0].ordinal, 1);
}

TEST(DscComments, LanguageLevelDataAndOrientation)
{
    DscParser p;
    p.feed(header + "%%LanguageLevel: 2\n%%DocumentData: Clean8Bit\n%%Orientation: Portrait\n");
    EXPECT_EQ(p.dsc->language_level, 2u);
    EXPECT_EQ(p.dsc->document_data, unsigned(dsc_data_clean8bit));
    EXPECT_EQ(p.dsc->page_orientation, unsigned(dsc_orient_portrait));
    // The line is still recognised, so its id is returned, but the 2 recorded earlier stands.
    EXPECT_EQ(p.feed("%%LanguageLevel: 4\n"), dsc_id_languagelevel);
    EXPECT_EQ(p.dsc->language_level, 2u);
}

TEST(DscComments, MediaAndPaperLists)
{
    DscParser p;
    // The incomplete "Broken" entry is dropped, leaving two media. The paper sizes then apply by
    // position: Letter renames Plain, a4 renames "Heavy one" and Legal adds a third. The weight
    // list likewise changes the first entry from 75 to 60, while colour and type survive.
    p.parse(header + "%%DocumentMedia: Plain 612 792 75 white ()\n"
                     "%%+ (Heavy one) 595 842 120 () Glossy\n"
                     "%%+ Broken 1 2\n"
                     "%%DocumentPaperSizes: Letter a4\n"
                     "%%+ Legal\n"
                     "%%DocumentPaperWeights: 60\n"
                     "%%EndComments\n%%BeginSetup\n%%PaperSize: heavy one\n%%EndSetup\n"
                     "%%Page: 1 1\n%%PaperSize: B5\n%%Page: 2 2\n%%PageMedia: Plain\n");
    ASSERT_EQ(p.dsc->media_count, 3u);
    EXPECT_STREQ(p.dsc->media[0]->name, "Letter");
    EXPECT_EQ(p.dsc->media[0]->weight, 60);
    EXPECT_STREQ(p.dsc->media[0]->colour, "white");
    EXPECT_STREQ(p.dsc->media[1]->name, "a4");
    EXPECT_EQ(p.dsc->media[1]->width, 595);
    EXPECT_STREQ(p.dsc->media[1]->type, "Glossy");
    EXPECT_STREQ(p.dsc->media[2]->name, "Legal");  // the list goes on across %%+
    // The text gives Legal no dimensions, so its height of 1008 has to come from the known paper
    // sizes.
    EXPECT_EQ(p.dsc->media[2]->height, 1008);
    // The setup names a medium that no longer exists under that name.
    EXPECT_EQ(p.dsc->page_media, p.dsc->media[0]);  // set by the repairs (response 0)
    EXPECT_TRUE(p.raised(dsc_msg_no_media));
    ASSERT_EQ(p.dsc->page_count, 2u);
    ASSERT_NE(p.dsc->page[0].media, nullptr);
    // B5 is not in the document's media list, yet the page gets a medium with a known width, and
    // media_count stays at 3.
    EXPECT_STREQ(p.dsc->page[0].media->name, "B5");
    EXPECT_EQ(p.dsc->page[0].media->width, 501);
    EXPECT_EQ(p.dsc->page[1].media, nullptr);  // "Plain" was renamed
}

TEST(DscComments, ColoursAndPlates)
{
    DscParser p;
    p.feed(header + "%%DocumentProcessColors: Cyan Black Red\n"
                    "%%DocumentCustomColors: (Spot Blue)\n"
                    "%%CMYKCustomColor: 0.1 0.2 0.3 0.4 (Spot Blue) 1 1 1 1\n"
                    "%%RGBCustomColor: 1 0 0 Fire\n"
                    "%%PlateFile: (Cyan) EPS #5000 2000\n"
                    "%%PlateFile: (Black) EPS\n");
    // The list keeps the order in which the names first appeared, and the walk below depends on
    // it: Cyan, Black, Red, Spot Blue, Fire.
    const dsc_colour *c = p.dsc->colours;
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "Cyan");
    EXPECT_EQ(c->type, unsigned(dsc_colour_process));
    // Process colours get their components from the name alone: Cyan and Black as CMYK, Red as
    // RGB.
    EXPECT_EQ(c->custom, unsigned(dsc_custom_cmyk));
    EXPECT_EQ(c->cyan, 1.0f);
    EXPECT_EQ(c->black, 0.0f);
    c = c->next;
    EXPECT_STREQ(c->name, "Black");
    EXPECT_EQ(c->black, 1.0f);
    c = c->next;
    EXPECT_STREQ(c->name, "Red");
    EXPECT_EQ(c->custom, unsigned(dsc_custom_rgb));
    EXPECT_EQ(c->red, 1.0f);
    c = c->next;
    // The name list created this node and the CMYK line filled in its values, so no second "Spot
    // Blue" appears. The four numbers left over without a name add no colour either.
    EXPECT_STREQ(c->name, "Spot Blue");
    EXPECT_EQ(c->type, unsigned(dsc_colour_custom));
    // 0.2 has no exact binary form, so this needs a tolerant comparison; the whole values around
    // it compare exactly.
    EXPECT_FLOAT_EQ(c->magenta, 0.2f);
    c = c->next;
    EXPECT_STREQ(c->name, "Fire");
    // Fire appears in neither the process nor the custom name list, so its type stays unknown
    // although its RGB values are set.
    EXPECT_EQ(c->type, unsigned(dsc_colour_unknown));
    EXPECT_EQ(c->custom, unsigned(dsc_custom_rgb));
    EXPECT_EQ(c->next, nullptr);

    ASSERT_NE(p.dsc->dcs2, nullptr);
    EXPECT_EQ(p.dsc->dcs2->begin, 5000u);
    // The two numbers are a start and a length, so the end is 5000 + 2000 = 7000.
    EXPECT_EQ(p.dsc->dcs2->end, 7000u);
    EXPECT_EQ(p.dsc->dcs2->next, nullptr);  // the second one lacks its location
}

TEST(DscSections, RangesOfAStandardDocument)
{
    std::string doc = header +                     // 0
                      "%%Pages: 2\n"               // 15
                      "%%EndComments\n"            // 26
                      "%%BeginPreview: 1 1 1 1\n"  // 40
                      "% ff\n"                     // 64
                      "%%EndPreview\n"             // 69
                      "%%BeginDefaults\n"          // 82
                      "%%PageOrientation: Landscape\n"
                      "%%EndDefaults\n"
                      "%%BeginProlog\n"
                      "%%BeginResource: procset x\n%%EndResource\n"
                      "%%EndProlog\n"
                      "%%BeginSetup\n%%Feature: *Duplex True\n%%EndSetup\n"
                      "%%Page: 1 1\n%%BeginPageSetup\n%%EndPageSetup\nshowpage\n%%PageTrailer\n"
                      "%%Page: 2 2\n%%PageBoundingBox: 1 2 3 4\nshowpage\n"
                      "%%Trailer\n%%EOF\n";
    DscParser p;
    ASSERT_EQ(p.parse(doc), 0);
    // find() returns the first match, so each search text must be specific enough: "%%Page: 1"
    // cannot match "%%Pages:" or the second page.
    auto at = [&](const char *s) { return dsc_offset(doc.find(s)); };
    const dsc_document *d = p.dsc;
    EXPECT_EQ(d->begincomments, 0u);
    // An end offset is one past the section's last byte, so the closing comment belongs to its
    // section and each end equals the next begin.
    EXPECT_EQ(d->endcomments, at("%%BeginPreview"));
    EXPECT_EQ(d->beginpreview, at("%%BeginPreview"));
    EXPECT_EQ(d->endpreview, at("%%BeginDefaults"));
    EXPECT_EQ(d->preview, unsigned(dsc_preview_epsi));
    EXPECT_EQ(d->enddefaults, at("%%BeginProlog"));
    EXPECT_EQ(d->page_orientation, unsigned(dsc_orient_landscape));
    EXPECT_EQ(d->beginprolog, at("%%BeginProlog"));
    EXPECT_EQ(d->endprolog, at("%%BeginSetup"));
    EXPECT_EQ(d->beginsetup, at("%%BeginSetup"));
    EXPECT_EQ(d->endsetup, at("%%Page: 1"));
    ASSERT_EQ(d->page_count, 2u);
    EXPECT_EQ(d->page[0].begin, at("%%Page: 1"));
    EXPECT_EQ(d->page[0].end, at("%%Page: 2"));
    EXPECT_EQ(d->page[1].end, at("%%Trailer"));
    ASSERT_NE(d->page[1].bbox, nullptr);
    EXPECT_EQ(d->page[1].bbox->ury, 4);
    EXPECT_EQ(d->begintrailer, at("%%Trailer"));
    // The %%EOF line counts as part of the trailer.
    EXPECT_EQ(d->endtrailer, doc.size());
    EXPECT_TRUE(p.explanations.empty());
}

TEST(DscSections, HeaderWithoutSectionsEndsAtTheFirstPage)
{
    std::string doc = header + "%%Title: t\n/x 1 def\n%%Page: 1 1\nshowpage\n";
    DscParser p;
    p.parse(doc);
    // With no %%EndComments, the first line that is not a comment closes the header. The title
    // line ends at 15 + 11 = 26, where the prolog begins, and the prolog runs on to the first
    // page.
    EXPECT_EQ(p.dsc->endcomments, doc.find("/x"));
    EXPECT_EQ(p.dsc->beginprolog, doc.find("/x"));
    EXPECT_EQ(p.dsc->endprolog, doc.find("%%Page:"));
}

TEST(DscPages, OrdinalsMustCountUp)
{
    DscParser p;
    // Only the second value has to count up; the label may be any text, such as iii.
    p.feed(header + "%%EndComments\n%%Page: 1 1\n%%Page: 2 2\n%%Page: iii 3\n");
    ASSERT_EQ(p.dsc->page_count, 3u);
    EXPECT_STREQ(p.dsc->page[2].label, "iii");
    EXPECT_TRUE(p.explanations.empty());
    // Ordinal 5 after 3 skips 4, so the question is raised, and the default answer refuses the
    // page.
    std::string rest = "%%Page: 5 5\nmore\n";
    p.feed(rest);
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_page_ordinal});
    EXPECT_EQ(p.dsc->page_count, 3u);  // dropped: the line belongs to page 3
    // data_offset + data_index is the position reached by the scan, so page 3 has taken in both
    // the refused line and the one after it.
    EXPECT_EQ(p.dsc->page[2].end, p.dsc->data_offset + p.dsc->data_index);

    DscParser accept;
    // Cancel accepts the doubtful pages, so all three are counted although two questions were
    // raised.
    accept.response = dsc_response_cancel;
    accept.feed(header + "%%Page: 1 1\n%%Page: x 5\n%%Page: () 6\n");
    EXPECT_EQ(accept.dsc->page_count, 3u);
    EXPECT_EQ(accept.explanations.size(), 2u);
}

TEST(DscPages, LabelTakingTheWholeLineGivesItsTrailingDigits)
{
    DscParser p;
    p.response = dsc_response_cancel;  // accept the page without an ordinal
    p.feed(header + "%%Page: 1\n%%Page: (Chapter 2)\n");
    ASSERT_EQ(p.dsc->page_count, 2u);
    // "%%Page: 1" has no separate ordinal, so the digits that end the line supply it.
    EXPECT_EQ(p.dsc->page[0].ordinal, 1);
    EXPECT_STREQ(p.dsc->page[1].label, "Chapter 2");
    EXPECT_EQ(p.dsc->page[1].ordinal, 0);  // ")" ends the line, so no digits
}

TEST(DscPages, UnmatchedBeginIsReportedWhenThePageEnds)
{
    DscParser p;
    // The resource is closed but the font is not, so only the font is reported, when the next
    // %%Page line ends the page.
    p.feed(header + "%%Page: 1 1\n%%BeginFont: Foo\n%%BeginResource: x\n%%EndResource\n"
                    "%%Page: 2 2\n");
    ASSERT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_begin_end});
    // The text handed over is built for the message: the line that ended the page, an empty line,
    // then the names of the unmatched pair.
    EXPECT_EQ(p.texts[0], "%%Page: 2 2\n\n%%BeginFont: / %%EndFont\n");
    // The count goes back to zero, so the same open font is not reported again at the next page.
    EXPECT_EQ(p.dsc->begin_font_count, 0);
    p.response = dsc_response_ignore_all;
    EXPECT_EQ(p.feed("%%BeginProcSet: y\n%%Page: 3 3\n"), dsc_result_notdsc);
}

TEST(DscPages, PageInTheTrailerCanReopenThePages)
{
    std::string doc = header + "%%Page: 1 1\n%%Trailer\n%%Page: 2 2\nshowpage\n";
    DscParser p;
    p.parse(doc);
    ASSERT_EQ(p.dsc->page_count, 2u);
    EXPECT_EQ(p.dsc->page[0].end, doc.find("%%Page: 2"));  // the false trailer is page 1's
    EXPECT_EQ(p.dsc->page[1].begin, doc.find("%%Page: 2"));
    EXPECT_EQ(p.dsc->page[1].end, doc.size());
    EXPECT_EQ(p.dsc->begintrailer, 0u);  // that trailer was none

    // Here the late page is refused, so the trailer stands and runs to the end of the document.
    DscParser ignore;
    ignore.response = dsc_response_cancel;
    ignore.parse(doc);
    EXPECT_EQ(ignore.dsc->page_count, 1u);
    EXPECT_EQ(ignore.dsc->endtrailer, doc.size());
}

TEST(DscPages, EarlyTrailerAndEofAgainstTheKnownLength)
{
    // The 40001 bytes of filler put the %%Trailer, and the %%EOF further down, far from the
    // declared end, which is what makes them early.
    std::string body = std::string(40000, ' ') + "\n";
    std::string doc = header + "%%Page: 1 1\n%%Trailer\n" + body + "%%EOF\n";
    {
        DscParser p;  // response 0: the trailer stays part of the page
        // The length has to be known before scanning, since the test for an early trailer compares
        // against it.
        dsc_set_length(p.dsc, dsc_offset(doc.size()));
        // Pieces of 4000 bytes spread the single filler line over many scan calls.
        p.parse(doc, 4000);
        EXPECT_TRUE(p.raised(dsc_msg_early_trailer));
        EXPECT_EQ(p.dsc->begintrailer, 0u);
        EXPECT_EQ(p.dsc->page[0].end, doc.size());
    }
    {
        DscParser p;  // response 1: it is the trailer all the same
        p.response = dsc_response_cancel;
        dsc_set_length(p.dsc, dsc_offset(doc.size()));
        p.parse(doc, 4000);
        EXPECT_EQ(p.dsc->begintrailer, doc.find("%%Trailer"));
    }
    std::string eof = header + "%%Page: 1 1\n%%EOF\n" + body + "%%Page: 2 2\n";
    {
        DscParser p;  // response 1: the document ends at %%EOF
        p.response = dsc_response_cancel;
        dsc_set_length(p.dsc, dsc_offset(eof.size()));
        p.parse(eof);
        EXPECT_TRUE(p.raised(dsc_msg_early_eof));
        EXPECT_EQ(p.dsc->page_count, 1u);
        // The scan stays in the EOF section, which is why the later %%Page line adds nothing.
        EXPECT_EQ(p.dsc->scan_section, unsigned(dsc_section_eof));
    }
    {
        DscParser p;  // response 0: an embedded document's %%EOF
        dsc_set_length(p.dsc, dsc_offset(eof.size()));
        p.parse(eof);
        EXPECT_EQ(p.dsc->page_count, 2u);
    }
}

TEST(DscPages, PageDefaultsAndPageFields)
{
    DscParser p;
    // The same comments go to different places depending on the section: within the defaults they
    // fill the document's own fields, after %%Page those of that page, leaving the defaults
    // unchanged.
    p.feed(header + "%%EndComments\n%%BeginDefaults\n%%PageBoundingBox: 0 0 10 10\n"
                    "%%ViewingOrientation: 0 1 -1 0\n%%PageCropBox: 1 1 9 9\n%%Bogus\n"
                    "%%EndDefaults\n%%Page: 1 1\n%%PageOrientation: Landscape\n"
                    "%%ViewingOrientation: 1 0 0 1\n%%PageCropBox: 2 2 8 8\n"
                    "%%PageBoundingBox: 1 1 5 5\n%%PageBoundingBox: 2 2 6 6\n");
    ASSERT_NE(p.dsc->page_bbox, nullptr);
    EXPECT_EQ(p.dsc->page_bbox->urx, 10);
    ASSERT_NE(p.dsc->viewing_orientation, nullptr);
    // The four numbers fill xx, xy, yx and yy in that order, so yx is the third, -1.
    EXPECT_EQ(p.dsc->viewing_orientation->yx, -1.0f);
    ASSERT_NE(p.dsc->crop_box, nullptr);
    EXPECT_EQ(p.dsc->crop_box->furx, 9.0f);
    const dsc_page_entry &pg = p.dsc->page[0];
    EXPECT_EQ(pg.orientation, unsigned(dsc_orient_landscape));
    EXPECT_EQ(pg.viewing_orientation->xx, 1.0f);
    EXPECT_EQ(pg.crop_box->fllx, 2.0f);
    EXPECT_EQ(pg.bbox->urx, 5);  // a second one in the page keeps the first
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_dup_comment});
    // An unknown comment in the defaults goes only to the debug text and raises no question.
    EXPECT_NE(p.debug.find("Unknown in Defaults section"), std::string::npos);
}
