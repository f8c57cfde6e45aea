// The OPVP information texts: the paper table's order, media names by exact
// and near sizes, the page information of a device, and the UTF-8
// conversion from an injected character set.
#include <gtest/gtest.h>

#include <string>

#include "printers/opvp/opvp_info.h"

namespace {

TEST(OpvpPaper, TheTableIsInWidthOrderWithWidthsNotAboveHeights)
{
    ASSERT_EQ(opvp_paper_count(), 165);
    for (int i = 0; i < opvp_paper_count(); ++i) {
        const opvp_paper &p = opvp_paper_at(i);
        EXPECT_LE(p.width, p.height) << p.name;
        if (i > 0)
            EXPECT_LE(opvp_paper_at(i - 1).width, p.width) << p.name;
    }
    EXPECT_STREQ(opvp_paper_at(72).name, "a4");
    EXPECT_STREQ(opvp_paper_at(164).name, "4a0");
}

TEST(OpvpPaper, MediaNames)
{
    struct Case {
        float w, h;
        const char *name;
    } cases[] = {
        {595, 842, "iso_a4_210x297mm"},
        {612, 792, "na_letter_8.5x11in"},
        {792, 612, "na_letter_8.5x11in"},
        {500, 500, "custom_opvp_6.944x6.944in"},
        {612, 1008, "na_legal_8.5x14in"},
        // A height 0.6 from foolscap's in the 612 run; and one no row of that
        // run is near: the scan goes on and no other run has it either.
        {612, 935.4f, "na_foolscap_8.5x13in"},
        {612, 950, "custom_opvp_8.5x13.194in"},
        // No width equal: 596 is 0.72 wider than A4 (595.28), and no narrower
        // run is within 3 points: A4.
        {596, 843, "iso_a4_210x297mm"},
        {841.9f, 1190.5f, "iso_a3_297x420mm"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(opvp_media_name(c.w, c.h), c.name) << c.w << " x " << c.h;
    EXPECT_EQ(opvp_get_sizestring(8.5f, 11), "8.5x11");
    EXPECT_EQ(opvp_get_sizestring(210, 297), "210x297");
}

TEST(OpvpInfo, PageInformation)
{
    qx_device dev{};
    dev.HWResolution[0] = dev.HWResolution[1] = 300;
    dev.MediaSize[0] = 595;
    dev.MediaSize[1] = 842;
    dev.NumCopies = 3;
    dev.NumCopies_set = 0;
    EXPECT_EQ(opvp_gen_page_info(&dev, false),
              "MediaCopy=1;DeviceResolution=deviceResolution_300x300;MediaPageRotation=portrait;"
              "MediaSize=iso_a4_210x297mm");
    dev.NumCopies_set = 1;
    dev.MediaSize[0] = 792;
    dev.MediaSize[1] = 612;
    EXPECT_EQ(opvp_gen_page_info(&dev, false),
              "MediaCopy=3;DeviceResolution=deviceResolution_300x300;MediaPageRotation=landscape;"
              "MediaSize=na_letter_8.5x11in");
    EXPECT_EQ(opvp_gen_page_info(&dev, true).substr(0, 12), "MediaCopy=1;");
    dev.IgnoreNumCopies = true;
    EXPECT_EQ(opvp_gen_page_info(&dev, false).substr(0, 12), "MediaCopy=1;");
}

const char *latin1() { return "ISO-8859-1"; }
const char *utf8() { return "UTF-8"; }
const char *c_locale() { return "C"; }

TEST(OpvpInfo, TextsAreConvertedToUtf8)
{
    const auto saved = opvp_codeset;
    opvp_codeset = latin1;
    EXPECT_EQ(opvp_to_utf8("\xe9"), "\xc3\xa9");
    EXPECT_EQ(opvp_to_utf8(""), "");
    opvp_codeset = utf8;
    EXPECT_EQ(opvp_to_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
    // Not UTF-8 although the locale says so: unchanged.
    EXPECT_EQ(opvp_to_utf8("\xe9x"), "\xe9x");
    opvp_codeset = c_locale;
    EXPECT_EQ(opvp_to_utf8("\xe9"), "\xe9");
    opvp_codeset = saved;
}

}  // namespace
