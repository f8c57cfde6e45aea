// The EPS procedures of qm_epsf.ps: bounding box comments, encapsulated
// runs of EPS and DOS EPS files. The file is loaded over a few procedures
// the start-up file would define, with user parameters held in UP, the
// printed text collected in OUT, and a small page device of the fixture's
// own: a page record that setpagedevice fills and showpage counts in.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lang_fixture.h"
#include "psi/icontext.h"

using namespace lang;

namespace {

std::string read_init_file(const char *name)
{
    std::string path = QM_SOURCE_DIR;
    path += std::string("/Resource/Init/") + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// F makes a file over a string; T runs a file as the interpreter runs a
// command-line file; C calls the installed comment procedure; P reads the
// page record back: PageSize, PageCount and the current matrix (whole
// numbers as integers). matrix and
// currentmatrix are the start-up file's forms over the matrix operators.
const char *const prelude =
    "/.systemvar { systemdict exch get } bind def "
    "/signalerror { errordict exch get exec } bind def "
    "/odef { 1 index exch .makeoperator def } bind def "
    "/$error 4 dict def (>>) cvn { .dicttomark } def "
    "/execute0 { exec } def /.internalstopped { stopped } def "
    "/run { dup type /filetype ne { (r) file } if cvx exec } def "
    "/OUT 4000 string def /G 2 dict def G /N 0 put "
    "/print { OUT G /N get 2 index putinterval G /N 2 copy get 4 -1 roll length add put } def "
    "/= { print (\\n) print } def /S { 20 string cvs print ( ) print } def "
    "/TAKE { OUT 0 G /N get getinterval dup length string copy G /N 0 put } def "
    "/QUIET false def /EPSDEBUG false def "
    "/matrix { [1 0 0 1 0 0] } def /currentmatrix { .currentmatrix 6 index astore pop } def "
    "/UP 4 dict def UP /ProcessDSCComment null put "
    "/currentuserparams { UP } def "
    "/setuserparams { { UP 3 1 roll put } forall UP .setuserparams } def "
    "(%ProcessDSCComment) cvn { UP /ProcessDSCComment get exec } def "
    "/filter { filterdict exch get exec } def /F { 0 () /SubFileDecode filter } def "
    "/C { UP /ProcessDSCComment get exec } def "
    "/P { currentpagedevice dup /PageSize get aload pop 3 -1 roll /PageCount get "
    "  6 array currentmatrix { dup dup round eq { cvi } if } forall } def ";

// The fixture's page device, for an interpreter without the start-up
// files: the page record in global VM (size, orientation, pages shown), and
// the page's box in user space taken from it through the default matrix.
const char *const page_device =
    "/.pagerecord mark /PageSize [612 792] readonly /Orientation 0 /PageCount 0 .dicttomark def "
    "/currentpagedevice "
    " { //.pagerecord dup length dict copy dup /PageCount "
    "   currentdevice 1 dict dup /PageCount null put .getdeviceparams .dicttomark "
    "   /PageCount .knownget not { 0 } if //.pagerecord /PageCount get add put "
    " } bind def "
    "/setpagedevice "
    " { dup /PageSize .knownget "
    "    { .currentglobal true .setglobal exch aload pop 2 array astore readonly exch .setglobal "
    "      //.pagerecord /PageSize 3 -1 roll put } if "
    "   dup /Orientation .knownget { //.pagerecord /Orientation 3 -1 roll put } if "
    "   pop initgraphics "
    " } bind def "
    "/showpage { //.pagerecord /PageCount 2 copy get 1 add put initgraphics } bind def ";
const char *const page_box =
    "/.EPSclipbbox "
    " { [ 0 0 //.pagerecord /PageSize get aload pop ] "
    "   matrix defaultmatrix matrix currentmatrix matrix invertmatrix matrix concatmatrix "
    "   .bbox_transform "
    " } bind def ";

class Epsf : public ::testing::Test {
  protected:
    void SetUp() override
    {
        prepare(h);
        const std::string text = read_init_file("qm_epsf.ps");
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(h.run_raw(std::string("true .setglobal systemdict begin ") + prelude), 0);
        ASSERT_EQ(h.run_raw(page_device), 0);
        ASSERT_EQ(h.run_raw(text), 0);
        ASSERT_EQ(h.run_raw(page_box), 0);
        // Jobs run inside an outer save, as after start-up.
        ASSERT_EQ(h.run_raw("EPSBoundingBoxInit end false .setglobal save pop"), 0);
        h.clear_stack();
    }
    // Defines a flag in systemdict, as a -d switch does.
    void flag(const char *name, const char *value = "true")
    {
        ASSERT_EQ(h.run_raw(std::string("systemdict /") + name + " " + value + " .forceput"), 0);
    }
    // Runs the cases with the error machinery in place (stopped catches
    // errors; a handler pushes the error name), each expected to finish.
    template <size_t N>
    void run_cases(const ps_case (&cases)[N])
    {
        for (const ps_case &c : cases) {
            h.clear_stack();
            EXPECT_EQ(h.run(c.program), c.code) << c.program;
            if (c.stack != nullptr) {
                EXPECT_EQ(h.stack_text(), c.stack) << c.program;
            }
        }
    }
    ps_harness h;
};

TEST_F(Epsf, LoadedState)
{
    const ps_case cases[] = {
        {"EPSBoundingBoxState .epsfheader", "5 (\\305\\320\\323\\306)", ok},
        {"UP /ProcessDSCComment get dup length exch 0 get /ProcessEPSComment load eq", "4 true",
         ok},
        {"P", "612 792 0 1 0 0 1 0 0", ok},
        {"{ (x) EPSBoundingBoxSetState } stopped", "(x) true", ok},
        {"2 EPSBoundingBoxSetState EPSBoundingBoxState 5 EPSBoundingBoxSetState", "2", ok},
    };
    run_cases(cases);
}

TEST_F(Epsf, ParseTheBox)
{
    const ps_case cases[] = {
        {"( 10 20 110 220) EPSBoundingBoxParse", "10 20 110 220 true", ok},
        {"(0 0.5 1e1 4 5) EPSBoundingBoxParse", "0 0.5 10.0 4 true", ok},
        {"(0 0 1) EPSBoundingBoxParse", "false", ok},
        {"( \\(atend\\)) EPSBoundingBoxParse", "false", ok},
        {"(1 2 a 4) EPSBoundingBoxParse", "false", ok},
        {"(1 2 \\) 4) EPSBoundingBoxParse", "false", ok},
        {"() EPSBoundingBoxParse", "false", ok},
    };
    run_cases(cases);
}

// The comments of an EPS header, state by state.
TEST_F(Epsf, CropToTheBox)
{
    flag("EPSCrop");
    const ps_case cases[] = {
        {"0 EPSBoundingBoxSetState (f) (%%BoundingBox: 10 20 110 220) C P EPSBoundingBoxState",
         "100 200 0 1 0 0 1 -10 -20 1", ok},
        // A following high-resolution box crops again; then nothing does.
        {"(f) (%%HiResBoundingBox: 10.5 20 60.5 70) C P EPSBoundingBoxState",
         "50.0 50 0 1 0 0 1 -10.5 -20 3", ok},
        {"(f) (%%BoundingBox: 0 0 1 1) C (f) (%%EndComments) C P EPSBoundingBoxState",
         "50.0 50 0 1 0 0 1 -10.5 -20 3", ok},
        // %%EndComments ends the header: later boxes are not used.
        {"0 EPSBoundingBoxSetState (f) (%%EndComments) C (f) (%%BoundingBox: 0 0 5 5) C "
         "EPSBoundingBoxState P pop pop pop pop pop pop pop",
         "5 50.0 50", ok},
        // A box that gives no four numbers, or no area, changes nothing.
        {"0 EPSBoundingBoxSetState (f) (%%BoundingBox: (atend)) C EPSBoundingBoxState", "0", ok},
        {"(f) (%%BoundingBox: 10 10 5 20) C EPSBoundingBoxState P", "0 50.0 50 0 1 0 0 1 -10.5 -20",
         ok},
    };
    run_cases(cases);
}

TEST_F(Epsf, FitThePage)
{
    flag("EPSFitPage");
    const ps_case cases[] = {
        // 612 / 100 and 792 / 200: the smaller scale, 3.96, for both axes.
        {"0 EPSBoundingBoxSetState (f) (%%BoundingBox: 10 20 110 220) C P",
         "612 792 0 3.96 0 0 3.96 -39.6 -79.2", ok},
        {"0 EPSBoundingBoxSetState << >> setpagedevice (f) (%%BoundingBox: 0 0 306 198) C P",
         "612 792 0 2 0 0 2 0 0", ok},
        // A box without area is not scaled to (no division by zero).
        {"0 EPSBoundingBoxSetState << >> setpagedevice (f) (%%BoundingBox: 0 0 0 0) C "
         "EPSBoundingBoxState P",
         "0 612 792 0 1 0 0 1 0 0", ok},
    };
    run_cases(cases);
}

// Without EPSCrop or EPSFitPage a box beyond the page warns once a second
// box confirms it, unless QUIET.
TEST_F(Epsf, ClippingWarning)
{
    const char *warning =
        "(\\n   **** Warning: Some of the BoundingBox for the EPS file will be clipped.\\n"
        "                 Use -dEPSCrop or -dEPSFitPage to avoid clipping.\\n)";
    const std::string hires =
        std::string("(f) (%%HiResBoundingBox: -1 0 600 700) C EPSBoundingBoxState TAKE ") +
        warning + " eq";
    const ps_case cases[] = {
        {"0 EPSBoundingBoxSetState (f) (%%BoundingBox: 0 0 700 800) C EPSBoundingBoxState TAKE P",
         "1 () 612 792 0 1 0 0 1 0 0", ok},
        {hires.c_str(), "4 true", ok},
        {"0 EPSBoundingBoxSetState (f) (%%BoundingBox: 0 0 612 792) C (f) (%%HiResBoundingBox: 0 0 "
         "612 792) C "
         "EPSBoundingBoxState TAKE",
         "3 ()", ok},
        {"systemdict /QUIET true .forceput 0 EPSBoundingBoxSetState (f) (%%BoundingBox: 0 0 700 "
         "800) C "
         "(f) (%%HiResBoundingBox: 0 0 700 800) C EPSBoundingBoxState TAKE",
         "3 ()", ok},
    };
    run_cases(cases);
}

// An EPS file runs inside a save: what it leaves on the stacks goes, and a
// page is emitted when it emits none. Other files run as they are.
TEST_F(Epsf, EncapsulatedRuns)
{
    const ps_case cases[] = {
        {"/x (%!PS-Adobe-3.0 EPSF-3.0\\n1 2 3 userdict begin 5 dict begin\\n) F run count "
         "countdictstack P",
         "/x 1 3 612 792 1 1 0 0 1 0 0", ok},
        {"(%!PS-Adobe-3.0 EPSF-3.0\\n%%EndComments\\nshowpage 7\\n) F run currentpagedevice "
         "/PageCount get",
         "2", ok},
        // A save left open inside is restored with the file's own.
        {"/x (%!PS-Adobe-3.0 EPSF-3.0\\nsave /y 9 def 8\\n) F run count userdict /y known",
         "/x 1 false", ok},
        {"(%!PS-Adobe-3.0\\n1 2\\n) F run currentpagedevice /PageCount get", "1 2 3", ok},
        {"systemdict /NOEPS true .forceput (%!PS-Adobe-3.0 EPSF-3.0\\n1\\n) F run "
         "currentpagedevice /PageCount get systemdict /NOEPS undef",
         "1 3", ok},
    };
    run_cases(cases);
}

// The bounding box comments of an EPS file reach the EPS procedures while
// it runs; after it, other files' comments do not.
TEST_F(Epsf, CommentsOfARunFile)
{
    flag("EPSCrop");
    const ps_case cases[] = {
        {"(%!PS-Adobe-3.0 EPSF-3.0\\n%%BoundingBox: 10 20 110 220\\n%%EndComments\\n"
         "currentpagedevice /PageSize get { S } forall 6 array currentmatrix { S } forall\\n) F "
         "run TAKE "
         "EPSBoundingBoxState",
         "(100 200 1.0 0.0 0.0 1.0 -10.0 -20.0 ) 5", ok},
        // Without %%EndComments the state still ends at 5.
        {"(%!PS-Adobe-3.0 EPSF-3.0\\n%%BoundingBox: 0 0 50 60\\n) F run EPSBoundingBoxState "
         "(%!PS-Adobe-3.0\\n%%HiResBoundingBox: 0 0 1 1\\n) F run currentpagedevice /PageSize get "
         "aload pop",
         "5 50 60", ok},
    };
    run_cases(cases);
}

// A DOS EPS file: the 4-byte mark, the offset and length of the PostScript
// section (little-endian), the rest of the 30-byte header, the section,
// then data that must not run.
std::string dos_eps(const std::string &section, uint32_t offset, const std::string &after = "quit")
{
    std::string bytes = "\xC5\xD0\xD3\xC6";
    const uint32_t len = uint32_t(section.size());
    for (uint32_t v : {offset, len})
        for (int i = 0; i < 4; ++i)
            bytes += char((v >> (8 * i)) & 0xff);
    bytes += std::string(offset >= 12 ? offset - 12 : 18, '\0');
    bytes += section + after;
    static const char hex[] = "0123456789abcdef";
    std::string out = "<";
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + "> F";
}

TEST_F(Epsf, DosEps)
{
    const std::string eps = dos_eps("%!PS-Adobe-3.0 EPSF-3.0\n1 2 ", 30) +
                            " run count currentpagedevice /PageCount get";
    const std::string plain = dos_eps("%!PS-Adobe-3.0\n1 2 ", 30) +
                              " run count currentpagedevice /PageCount get";
    const std::string right_after = dos_eps("3 4 ", 12) + " run";
    const std::string empty = dos_eps("", 30) + " run count";
    // An offset inside the 12 bytes read, a header cut short: the error
    // name is all that is kept.
    const std::string short_offset = "{ " + dos_eps("5", 8) +
                                     " run } stopped pop /E exch def clear E";
    const std::string cut = "{ <C5D0D3C61E000000> F run } stopped pop /E exch def clear E";
    const ps_case cases[] = {
        {eps.c_str(), "0 1", ok},
        {plain.c_str(), "1 2 2 1", ok},
        {right_after.c_str(), "3 4", ok},
        {empty.c_str(), "0", ok},
        {short_offset.c_str(), "/rangecheck", ok},
        {cut.c_str(), "/ioerror", ok},
    };
    run_cases(cases);
}

TEST_F(Epsf, Trace)
{
    flag("EPSDEBUG");
    flag("EPSCrop");
    const ps_case cases[] = {
        {"0 EPSBoundingBoxSetState (f) (%%BoundingBox: 0 0 1 1) C (f) (%%HiResBoundingBox: 0 0 1 "
         "1) C "
         "TAKE",
         "(qm_epsf.ps: found %%BoundingBox\\nqm_epsf.ps: Setting pagesize from EPS bounding box\\n"
         "qm_epsf.ps: found %%HiResBoundingBox\\nqm_epsf.ps: Setting pagesize from EPS bounding "
         "box\\n)",
         ok},
        {"(%!PS-Adobe-3.0 EPSF-3.0\\n) F run (%!PS-Adobe-3.0\\n%%Title: a long title\\n) F run "
         "(%!PS-Adobe-3.0) F run (%!PS 1.0 plain text\\n) F run (%!PS) F run TAKE",
         "(runEPS: Found EPS\\nrunEPS: Normal DSC\\nrunEPS: Short DSC\\nrunEPS: Not DSC\\nrunEPS: "
         "Short non-DSC\\n)",
         ok},
    };
    run_cases(cases);
}

}  // namespace
