// The DSC operators: a parser attached to a dictionary, fed one comment at a
// time, writing each comment's values into the dictionary.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/errors.h"
#include "base/memory.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "support/ps_cases.h"

namespace {

// Feeds single DSC comments to a parser attached to a dictionary and checks the name that comes
// back and the values stored, first through the operators alone and then through the procedures of
// qm_dscp.ps. Parser state carries over between the cases of a table, so the header comment comes
// before those that depend on it and the cases cannot be reordered freely. The two fixtures
// release their parsers differently: one restores a save made before the parser, the other walks a
// list of dictionaries and frees the structures itself.
constexpr int ok = 0;

class DscOps : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(h.init_code(), 0);
        // The harness frees its VM without finalizing it: every parser is made inside a save
        // that TearDown restores, which frees them. P feeds one comment and keeps only the
        // name; V looks a value up, A spreads an array value out.
        ASSERT_EQ(h.run_raw("userdict /SV save put /D 50 dict def D .initialize_dsc_parser "
                            "/P { D exch .parse_dsc_comments exch pop } def "
                            "/V { D exch get } def /A { V aload pop } def"),
                  0);
        h.clear_stack();
    }
    void TearDown() override
    {
        // The stack has to be emptied first, because restore refuses to run while the operand
        // stack holds composite objects newer than the save.
        h.clear_stack();
        EXPECT_EQ(h.run_raw("SV restore"), 0);
    }
    ps_harness h;
};

TEST_F(DscOps, HeaderAndDocumentComments)
{
    // The returned name and the dictionary key can differ: the header comment returns Header but
    // fills EPSF, and Pages fills NumPages. The upper corner of the bounding box is rounded up to
    // integers, so 612.5 792.2 becomes 613 793.
    const ps_case cases[] = {
        {"D /DSC_struct known", "true", ok},
        {"(%!PS-Adobe-3.0) P /EPSF V", "/Header 0", ok},
        {"(%%Title: A test page) P /Title V", "/Title (A test page)", ok},
        {"(%%Creator: qm) P /Creator V", "/Creator (qm)", ok},
        {"(%%For: me) P /For V", "/For (me)", ok},
        {"(%%CreationDate: today) P /CreationDate V", "/CreationDate (today)", ok},
        {"(%%BoundingBox: 0 0 612.5 792.2) P /BoundingBox A", "/BoundingBox 0 0 613 793", ok},
        {"(%%Orientation: Landscape) P /Orientation V", "/Orientation 1", ok},
        {"(%%Pages: 3) P /NumPages V", "/Pages 3", ok},
        {"(%%LanguageLevel: 2) P", "/NOP", ok},
        {"(%%EndComments) P", "/NOP", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(DscOps, EpsHeaderAndUnknownOrientation)
{
    // An orientation the parser does not know is stored as -1 and not left out, so the key exists
    // either way.
    const ps_case cases[] = {
        {"(%!PS-Adobe-3.0 EPSF-3.0) P /EPSF V", "/Header 1", ok},
        {"(%%Orientation: Sideways) P /Orientation V", "/Orientation -1", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(DscOps, WithoutHeaderEveryCommentIsNop)
{
    // The first comment decides: once something other than a header has been fed, even a proper
    // header returns NOP.
    const ps_case cases[] = {
        {"(%%Orientation: Landscape) P D /Orientation known", "/NOP false", ok},
        {"(%!PS-Adobe-3.0) P", "/NOP", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(DscOps, PagesAndTheirValues)
{
    // PageNum is the ordinal, the second value of the Page comment, not its label. In the Foo case
    // the 9 is planted to show that a page orientation comment writes the Orientation key: it is
    // replaced by 0, the Portrait given in the header.
    const ps_case cases[] = {
        {"(%!PS-Adobe-3.0) P pop (%%Orientation: Portrait) P pop (%%BeginDefaults) P",
         "/BeginDefaults", ok},
        {"(%%PageBoundingBox: 1 2 3 4) P (%%EndDefaults) P", "/PageBoundingBox /EndDefaults", ok},
        {"(%%EndComments) P pop (%%Page: one 1) P /PageNum V", "/Page 1", ok},
        {"(%%PageOrientation: Landscape) P /PageOrientation V", "/PageOrientation 1", ok},
        {"(%%PageBoundingBox: 5 6 7 8) P /PageBoundingBox A", "/PageBoundingBox 1 2 3 4", ok},
        {"(%%ViewingOrientation: 0 1 -1 0) P /PageViewingOrientation A",
         "/ViewingOrientation 0.0 1.0 -1.0 0.0", ok},
        // A page without its own orientation reports the default one.
        {"(%%Page: two 2) P /PageNum V", "/Page 2", ok},
        {"D /Orientation 9 put (%%PageOrientation: Foo) P /Orientation V", "/PageOrientation 0",
         ok},
        {"(%%EOF) P", "/EOF", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(DscOps, DataBlocksDoNotReachTheParser)
{
    // The block opened by BeginData ends at EndData and not at the inner EndBinary, so neither
    // title inside it is stored. By the last case the block is already closed; its extra EndData
    // returns NOP and the title after it is parsed as usual.
    const ps_case cases[] = {
        {"(%!PS-Adobe-3.0) P", "/Header", ok},
        {"(%%BeginData: 1 ASCII Lines) P (%%BeginBinary: 10) P", "/NOP /NOP", ok},
        {"(%%Title: inner) P (%%EndBinary) P (%%Title: still inside) P", "/NOP /NOP /NOP", ok},
        {"(%%EndData) P D /Title known", "/NOP false", ok},
        {"(%%EndData) P (%%Title: outer) P /Title V", "/NOP /Title (outer)", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(DscOps, LongCommentIsCut)
{
    std::string title(300, 'x');
    // The text needs a named string because the case holds a bare pointer into it, which must stay
    // valid until the table has run. The comment is 309 characters long, 9 for the keyword part
    // and 300 for the title.
    const std::string program = "(%!PS-Adobe-3.0) P pop (%%Title: " + title +
                                ") P pop /Title V length 250 le";
    // This checks an upper bound of 250 for the stored title, not the exact length of the cut.
    const ps_case cases[] = {{program.c_str(), "true", ok}};
    run_ps_cases(h, cases);
}

TEST_F(DscOps, OperandErrors)
{
    // D stays read-only once its case has run, so the cases after it use new dictionaries. One
    // without DSC_struct gives undefined, while one with an integer there gives typecheck.
    const ps_case cases[] = {
        {"D 1 .parse_dsc_comments", "-dict- 1", qm_error_typecheck},
        {"1 (%!PS-Adobe-3.0) .parse_dsc_comments", "1 (%!PS-Adobe-3.0)", qm_error_typecheck},
        {"(x) .parse_dsc_comments", "(x)", qm_error_stackunderflow},
        {"1 .initialize_dsc_parser", "1", qm_error_typecheck},
        {"D readonly (%!PS-Adobe-3.0) .parse_dsc_comments pop pop", nullptr,
         qm_error_invalidaccess},
        {"5 dict (%!PS-Adobe-3.0) .parse_dsc_comments pop pop", nullptr, qm_error_undefined},
        {"5 dict dup /DSC_struct 7 put (%!PS-Adobe-3.0) .parse_dsc_comments pop pop", nullptr,
         qm_error_typecheck},
    };
    run_ps_cases(h, cases);
}

// A structure of another kind under "DSC_struct" is refused, not used as a parser.
TEST_F(DscOps, ForeignStructureIsTypecheck)
{
    static const qm_memory_struct_type_t st_other = qm_st_simple(64, "other_struct");
    void *other = qm_alloc_struct(h.memory(), &st_other, "test");
    ASSERT_NE(other, nullptr);
    ref r;
    // The ref has read access, so the structure's type is what the operator must object to.
    make_struct(&r, avm_local | a_readonly, other);
    ASSERT_EQ(h.define("S", r), 0);
    // The parser's own structure without read access is refused as well.
    ASSERT_EQ(h.run_raw("D /DSC_struct get"), 0);
    ref noaccess = h.stack().back();
    h.clear_stack();
    // The rebuilt ref keeps the pointer and the VM space but carries no access attributes, so the
    // missing read access is its one difference from the ref that works.
    make_struct(&noaccess, r_space(&noaccess), noaccess.value.pstruct);
    ASSERT_EQ(h.define("N", noaccess), 0);
    const ps_case cases[] = {
        {"5 dict dup /DSC_struct S put (%!PS-Adobe-3.0) .parse_dsc_comments pop pop", nullptr,
         qm_error_typecheck},
        {"5 dict dup /DSC_struct N put (%!PS-Adobe-3.0) .parse_dsc_comments pop pop", nullptr,
         qm_error_typecheck},
        {"5 dict dup /DSC_struct (abc) put (%!PS-Adobe-3.0) .parse_dsc_comments pop pop", nullptr,
         qm_error_typecheck},
    };
    run_ps_cases(h, cases);
}

// A parser made inside a save is freed when restore reclaims its structure.
TEST_F(DscOps, RestoreFreesTheParser)
{
    // Once the dictionary is popped, the stack holds the save below the name, and exch brings the
    // save to the top for restore. The dictionary has to go first because it is newer than the
    // save.
    const ps_case cases[] = {
        {"save 5 dict dup .initialize_dsc_parser (%!PS-Adobe-3.0) .parse_dsc_comments exch pop "
         "exch restore",
         "/Header", ok},
    };
    run_ps_cases(h, cases);
}

}  // namespace

// ---- The procedures of qm_dscp.ps --------------------------------------------------------------

namespace {

// A file that cannot be opened yields an empty string, which SetUp rejects.
std::string read_init_file(const char *name)
{
    std::string path = QM_SOURCE_DIR;
    path += std::string("/Resource/Init/") + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file loaded over stand-ins for the user parameters and the page device:
// UP holds the user parameters, LAST the last requested orientation. Every
// parser made is kept in DSCS so that TearDown can free it (the harness does
// not finalize VM).
class DscProcs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(h.init_code(), 0);
        const std::string text = read_init_file("qm_dscp.ps");
        ASSERT_FALSE(text.empty());
        // The double slash fetches the operator while the wrapper is being scanned; a plain name
        // would make the wrapper call itself. DSCS has 8 slots, so a test can make at most eight
        // parsers. C acts as the interpreter would on a comment: it passes the file and the text
        // to the installed procedure, or drops both, and the null, when none is set.
        ASSERT_EQ(
            h.run_raw("/currentglobal /.currentglobal load def /setglobal /.setglobal load def "
                      "/UP 4 dict def UP /ProcessDSCComment null put "
                      "/currentuserparams { UP } def "
                      "/setuserparams { { UP 3 1 roll put } forall } def "
                      "/LAST -99 def "
                      "/setpagedevice { /Orientation get userdict /LAST 3 -1 roll put } def "
                      "/DSCS 8 array def /NDSC 0 def "
                      "/.initialize_dsc_parser { dup DSCS NDSC 3 -1 roll put "
                      "userdict /NDSC NDSC 1 add put //.initialize_dsc_parser } def "
                      "/C { currentuserparams /ProcessDSCComment get dup null eq { pop pop pop } { "
                      "exec } ifelse } def"),
            0);
        ASSERT_EQ(h.run_raw(text), 0);
        h.clear_stack();
    }
    void TearDown() override
    {
        h.clear_stack();
        // Taking just the first NDSC slots leaves out the unused ones, which are still null.
        ASSERT_EQ(h.run_raw("DSCS 0 NDSC getinterval aload pop"), 0);
        for (const ref &d : h.stack()) {
            // An entry that is missing or is not a structure is skipped. The dictionary keeps its
            // pointer after the free, so no comment may be parsed with it from here on.
            ref *ps = nullptr;
            if (r_has_type(&d, t_dictionary) && dict_find_string(&d, "DSC_struct", &ps) > 0 &&
                r_has_type(ps, t_struct))
                qm_free_object(dict_memory(d.value.pdict), ps->value.pstruct, "test");
        }
        h.clear_stack();
    }
    ps_harness h;
};

TEST_F(DscProcs, LoadedState)
{
    // Loading alone switches nothing on: there is no dictionary yet, and the table of procedures
    // is already read-only.
    const ps_case cases[] = {
        {"do_parse_dsc dsc_dict DSCparseprocs wcheck", "false null false", ok},
        {".using_parse_dsc", "null false", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(DscProcs, OrientationCommentsRequestThePageDevice)
{
    // LAST starts at -99, so that value means no request was made. Sideways is stored as -1 but
    // not sent to the device, while Landscape is stored and sent as 1. After disable_dsc the
    // installed procedure is null again, so C drops the comment and LAST keeps its -99.
    const ps_case cases[] = {
        {"enable_dsc do_parse_dsc .using_parse_dsc exch length", "true true 3", ok},
        {"(f) (%!PS-Adobe-3.0) C count", "0", ok},
        {"(f) (%%Orientation: Sideways) C dsc_dict /Orientation get LAST", "-1 -99", ok},
        {"(f) (%%Orientation: Landscape) C dsc_dict /Orientation get LAST", "1 1", ok},
        // A page sends the document's orientation.
        {"/LAST -99 def (f) (%%EndComments) C (f) (%%Page: 1 1) C LAST", "1", ok},
        {"(f) (%%PageOrientation: Portrait) C LAST dsc_dict /PageOrientation get", "0 0", ok},
        {"disable_dsc /LAST -99 def (f) (%%Orientation: Landscape) C LAST do_parse_dsc",
         "-99 false", ok},
    };
    run_ps_cases(h, cases);
}

// enable_dsc wraps the installed procedure once, runs it on every comment, and
// disable_dsc puts it back.
TEST_F(DscProcs, PreviousProcedureIsKept)
{
    // After two calls of enable_dsc the first element still leads straight to PREV; a second
    // wrapping would put the first wrapper there. In the third case PREV stores the text it was
    // given in SEEN, and the count of 2 covers just the two values fetched, so the wrapped
    // procedure leaves nothing behind on the stack.
    const ps_case cases[] = {
        {"true setglobal /PREV { userdict /SEEN 3 -1 roll put pop } def false setglobal "
         "UP /ProcessDSCComment /PREV load put",
         "", ok},
        {"enable_dsc enable_dsc UP /ProcessDSCComment get 0 get 0 get /PREV load eq", "true", ok},
        {"(f) (%!PS-Adobe-3.0) C (f) (%%Title: T) C SEEN dsc_dict /Title get count",
         "(%%Title: T) (T) 2", ok},
        {"disable_dsc UP /ProcessDSCComment get /PREV load eq .using_parse_dsc exch pop",
         "true false", ok},
    };
    run_ps_cases(h, cases);
}

}  // namespace
