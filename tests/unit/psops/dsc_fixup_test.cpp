/*
 * Short documents go through DscParser, whose parse() scans the text and returns the result of
 * dsc_fixup; one test adds its pages by hand instead. The repairs put their questions to a
 * recording callback that answers with the response field, so a test sets response before parsing.
 * The checks cover the repaired record and, in many cases, the exact list of questions raised.
 */
#include "dsc_test_util.h"

#include "psops/dsc.h"

#include <string>

namespace {

const std::string header = "%!PS-Adobe-3.0\n";

}  // namespace

TEST(DscFixup, DeclaredPageCountFollowsThePagesFound)
{
    DscParser p;
    // Three pages against a declared two raise a single question, and the OK answer replaces 2
    // with 3.
    EXPECT_EQ(p.parse(header + "%%Pages: 2\n%%Page: 1 1\n%%Page: 2 2\n%%Page: 3 3\n"), 0);
    EXPECT_EQ(p.dsc->page_pages, 3u);
    EXPECT_EQ(p.explanations, std::vector<unsigned>{dsc_msg_page_count});

    DscParser keep;
    keep.response = dsc_response_cancel;
    keep.parse(header + "%%Pages: 2\n%%Page: 1 1\n");
    EXPECT_EQ(keep.dsc->page_pages, 2u);

    // With no %%Pages comment there is nothing to contradict, so the count is filled in without a
    // question.
    DscParser one;
    EXPECT_EQ(one.parse(header + "%%Page: 1 1\n"), 0);
    EXPECT_EQ(one.dsc->page_pages, 1u);
    EXPECT_TRUE(one.explanations.empty());
}

TEST(DscFixup, EpsRules)
{
    DscParser nobox;
    nobox.response = dsc_response_cancel;
    EXPECT_EQ(nobox.parse("%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\n"), dsc_result_notdsc);
    EXPECT_FALSE(nobox.dsc->epsf);
    EXPECT_EQ(nobox.explanations, std::vector<unsigned>{dsc_msg_eps_no_bbox});

    DscParser goes_on;
    EXPECT_EQ(goes_on.parse("%!PS-Adobe-3.0 EPSF-3.0\n"), 0);
    EXPECT_TRUE(goes_on.dsc->epsf);

    // The box is present here, so only the two pages count against EPSF. Cancel clears the flag,
    // yet the result is 0, unlike the missing box above.
    DscParser pages;
    pages.response = dsc_response_cancel;
    EXPECT_EQ(
        pages.parse("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n%%Pages: 2\n%%Page: 1 1\n"
                    "%%Page: 2 2\n"),
        0);
    EXPECT_FALSE(pages.dsc->epsf);
    EXPECT_EQ(pages.explanations, std::vector<unsigned>{dsc_msg_eps_pages});
}

TEST(DscFixup, SingleFileDcs2BecomesOnePagePerPlate)
{
    // The plate offsets lie far beyond this short text, so the ranges come from the comments
    // alone: Cyan runs from 5000 to 5000 + 4000 = 9000, Magenta from 9000 to 10000, and the
    // composite ends where Cyan starts.
    std::string doc = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                      "%%PlateFile: (Cyan) EPS #5000 4000\n"
                      "%%PlateFile: (Magenta) EPS #9000 1000\n"
                      "%%PlateFile: (Yellow) EPS Local yellow.eps\n"
                      "%%EndComments\n/x 1 def\n";
    DscParser p;
    EXPECT_EQ(p.parse(doc), 0);
    ASSERT_EQ(p.dsc->page_count, 4u);
    EXPECT_STREQ(p.dsc->page[0].label, "Composite");
    EXPECT_EQ(p.dsc->page[0].begin, 0u);
    EXPECT_EQ(p.dsc->page[0].end, 5000u);
    EXPECT_STREQ(p.dsc->page[1].label, "Cyan");
    EXPECT_EQ(p.dsc->page[1].begin, 5000u);
    EXPECT_EQ(p.dsc->page[1].end, 9000u);
    EXPECT_STREQ(p.dsc->page[2].label, "Magenta");
    EXPECT_EQ(p.dsc->page[2].end, 10000u);
    EXPECT_STREQ(p.dsc->page[3].label, "Yellow");  // in another file
    EXPECT_EQ(p.dsc->page[3].begin, 0u);
    EXPECT_EQ(p.dsc->endcomments, 0u);  // absorbed by the composite page
    EXPECT_EQ(p.dsc->endprolog, 0u);
}

TEST(DscFixup, EmptyLabelsGetTheirPosition)
{
    DscParser p;
    ASSERT_EQ(dsc_add_page(p.dsc, 1, ""), 0);
    ASSERT_EQ(dsc_add_page(p.dsc, 2, "ii"), 0);
    ASSERT_EQ(dsc_add_page(p.dsc, 3, ""), 0);
    // The declared count agrees with the three pages added, which leaves only the labels to
    // repair.
    p.dsc->page_pages = 3;
    EXPECT_EQ(dsc_fixup(p.dsc), 0);
    EXPECT_STREQ(p.dsc->page[0].label, "1");
    EXPECT_STREQ(p.dsc->page[1].label, "ii");
    EXPECT_STREQ(p.dsc->page[2].label, "3");
}

TEST(DscFixup, SectionsAreJoinedAndOpenSectionsRunToTheEnd)
{
    // The blank lines leave gaps between sections for the repairs to close. The data block
    // announces 50 lines but the text stops after two, so page 1 is still open at the end.
    std::string doc = header + "%%EndComments\n\n%%BeginProlog\n%%EndProlog\n\n\n"
                               "%%BeginSetup\n%%EndSetup\n%%Page: 1 1\n"
                               "%%BeginData: 50 Hex Lines\nAA\nBB\n";
    DscParser p;
    p.parse(doc);
    EXPECT_EQ(p.dsc->endcomments, p.dsc->beginprolog);
    EXPECT_EQ(p.dsc->endprolog, p.dsc->beginsetup);
    EXPECT_EQ(p.dsc->endsetup, p.dsc->page[0].begin);
    EXPECT_EQ(p.dsc->page[0].end, doc.size());
}

TEST(DscFixup, OneMediumBecomesTheDefault)
{
    DscParser p;
    p.parse(header + "%%DocumentMedia: Plain 612 792 75 white ()\n%%Page: 1 1\n");
    ASSERT_EQ(p.dsc->media_count, 1u);
    EXPECT_EQ(p.dsc->page_media, p.dsc->media[0]);
    EXPECT_TRUE(p.explanations.empty());

    // Two media give no single choice, so a question is raised, and cancel leaves the default
    // null.
    DscParser none;
    none.response = dsc_response_cancel;
    none.parse(header + "%%DocumentMedia: A 1 2 3 () ()\n%%+ B 1 2 3 () ()\n%%Page: 1 1\n");
    EXPECT_EQ(none.dsc->page_media, nullptr);
    EXPECT_EQ(none.explanations, std::vector<unsigned>{dsc_msg_no_media});
}

TEST(DscFixup, IgnoreAllEndsTheRepairs)
{
    DscParser p;
    p.response = dsc_response_ignore_all;
    EXPECT_EQ(p.parse(header + "%%Pages: 5\n%%Page: 1 1\n"), dsc_result_notdsc);
    EXPECT_EQ(p.dsc->page_pages, 5u);
}
