// The filter frame through PostScript: sources and targets of every kind,
// CloseSource and CloseTarget, VM spaces, intervening buffers, procedure
// streams and the byte-exact results of the simple filters.
#include "file_fixture.h"

#include "psi/icontext.h"
#include "psi/istack.h"
#include "psops/zfilter.h"

namespace {

TEST_F(FileOps, FilterBytes)
{
    const ps_case cases[] = {
        {"<024142 43FE4480> RunLengthDecode 10 string readstring", "(ABCDDD) false", 0},
        {"<0241424380 0044> << /EndOfData false >> RunLengthDecode 10 string readstring",
         "(ABCD) false", 0},
        {"/b 3 string def b 0 RunLengthEncode dup (AAAAA) writestring closefile b <FC4180> eq",
         "true", 0},
        {"/b 4 string def b 0 RunLengthEncode dup (AB) writestring closefile b <01414280> eq",
         "true", 0},
        {"/b 5 string def b 3 RunLengthEncode dup (AAAAAA) writestring closefile b <FE41FE4180> eq",
         "true", 0},
        {"/b 3 string def b ASCII85Encode dup <00000000> writestring closefile b (z~>) eq", "true",
         0},
        {"/b 4 string def b ASCII85Encode dup <00> writestring closefile b (!!~>) eq", "true", 0},
        {"(87cURD]i,\"Ebo80~>) ASCII85Decode 20 string readstring", "(Hello World!) false", 0},
        {"/b 4 string def b BCPEncode dup <410442> writestring closefile b <41014442> eq", "true",
         0},
        {"/b 2 string def b TBCPEncode dup <1b> writestring closefile b <015b> eq", "true", 0},
        {"<41014442> BCPDecode 10 string readstring", "(A\\004B) false", 0},
        {"<0101> BCPDecode read", nullptr, qm_error_ioerror},
        {"<014d30> TBCPDecode read", "48 true", 0},
        {"(4142 43>) ASCIIHexDecode 10 string readstring", "(ABC) false", 0},
        {"/b 7 string def b ASCIIHexEncode dup (ABC) writestring closefile b (414243>) eq", "true",
         0},
        {"/b 5 string def b PSStringEncode dup (a\\(b) writestring closefile b (a\\\\\\(b\\)) eq",
         "true", 0},
        {"(abcENDdef) 0 (END) SubFileDecode 10 string readstring", "(abc) false", 0},
        {"(abcdef) 4 () SubFileDecode 10 string readstring", "(abcd) false", 0},
        {"(abc) .EOFDecode read", "false", 0},
        {"<8001040000002f61> false PFBDecode 10 string readstring", "(/a) false", 0},
    };
    run_ps_cases(h, cases);
}

TEST_F(FileOps, FilterFrameErrors)
{
    const ps_case cases[] = {
        {"(abc) noaccess ASCIIHexDecode", nullptr, qm_error_invalidaccess},
        {"(abc) readonly ASCIIHexEncode", nullptr, qm_error_invalidaccess},
        {"5 ASCIIHexDecode", nullptr, qm_error_typecheck},
        {"{1} readonly noaccess ASCIIHexDecode", nullptr, qm_error_invalidaccess},
        {"(abc) -1 () SubFileDecode", nullptr, qm_error_rangecheck},
        {"(abc) << /EODString () >> SubFileDecode", nullptr, qm_error_typecheck},
        {"0 RunLengthEncode", nullptr, qm_error_stackunderflow},
        {"(abc) (x) RunLengthEncode", nullptr, qm_error_typecheck},
        {"(abc) << /CloseSource 1 >> ASCIIHexDecode", nullptr, qm_error_typecheck},
        {"(abc) << >> noaccess ASCIIHexDecode", nullptr, qm_error_invalidaccess},
    };
    run_ps_cases(h, cases);
}

TEST_F(FileOps, EmptyStringSourceAndTargetSurviveACollection)
{
    // A collection moves string buffers; one of no bytes has nowhere to go.
    EXPECT_EQ(run("/r () ASCIIHexDecode def /w () NullEncode def 2 .vmreclaim r read"), "false");
    run("w 65 write w flushfile", qm_error_ioerror);
}

TEST_F(FileOps, SubFileDecodeDictionaryAtLevel3)
{
    h.ctx()->language_level = 3;
    EXPECT_EQ(run("(abcENDx) << /EODString (END) >> SubFileDecode 10 string readstring"),
              "(abc) false");
    EXPECT_EQ(run("(abcdef) << /EODCount 2 /EODString () >> SubFileDecode 10 string readstring"),
              "(ab) false");
    run("(abc) << /EODCount 2 >> SubFileDecode", qm_error_rangecheck);
    h.ctx()->language_level = 2;
}

TEST_F(FileOps, CloseSourceAndTarget)
{
    write_file("src", "4142");
    const std::string f = "(" + path("src") + ") (r) file";
    EXPECT_EQ(run("/s " + f + " def s ASCIIHexDecode dup read pop pop closefile s status"), "true");
    EXPECT_EQ(
        run("/s " + f +
            " def s << /CloseSource true >> ASCIIHexDecode dup read pop pop closefile s status"),
        "false");
    // Closing a chain made over a string disables the string stream.
    EXPECT_EQ(run("/t (" + path("dst") +
                  ") (w) file def t << /CloseTarget true >> NullEncode "
                  "dup (xyz) writestring closefile t status"),
              "false");
    EXPECT_EQ(read_file("dst"), "xyz");
}

TEST_F(FileOps, IntervenesWhenTheSourceBufferIsSmall)
{
    // A character device is read without read-ahead (a 1-byte buffer), too
    // small for ASCIIHexDecode: a one-byte-at-a-time stream goes between.
    EXPECT_EQ(run("/src (/dev/zero) (r) file def src ASCIIHexDecode"), "-file-");
    const ref *pf = ref_stack_index(&h.ctx()->op_stack.stack, 0);
    stream *fs = pf->value.pfile;
    ASSERT_NE(fs->strm, nullptr);
    stream *mid = fs->strm;
    EXPECT_EQ(mid->is_temp, 2);
    EXPECT_EQ(mid->procs.process, s_Null1D_template.process);
    EXPECT_EQ(mid->strm->bsize, 1u);
    // Closing the filter disables the intervening stream, not the source.
    EXPECT_EQ(h.run_raw("closefile src status"), 0);
    EXPECT_EQ(h.stack_text(), "true");
    EXPECT_FALSE(s_is_valid(mid));
}

TEST_F(FileOps, FilterLivesInTheSourcesSpace)
{
    // A filter over a local string made while the current VM is global is local.
    EXPECT_EQ(run("/s (abc) def true .setglobal s 0 () SubFileDecode .gcheck false .setglobal"),
              "false");
    EXPECT_EQ(run("true .setglobal (abc) 0 () SubFileDecode .gcheck false .setglobal"), "true");
}

TEST_F(FileOps, ProcedureSource)
{
    // The procedure is called before the first byte; an empty string ends
    // the data for good.
    EXPECT_EQ(
        run("/calls 0 def "
            "/f { /calls calls 1 add def calls 1 eq {(abc)} {()} ifelse } 0 () SubFileDecode def "
            "f 10 string readstring f read calls"),
        "(abc) false false 2");
    EXPECT_EQ(run("/calls 0 def /f { /calls calls 1 add def calls 3 le {(xy)} {()} ifelse } 0 () "
                  "SubFileDecode def "
                  "f 10 string readline f read f read calls"),
              "(xyxyxy) false false false 4");
    // A procedure that returns no string fails in the continuation.
    EXPECT_EQ(run("{ 42 } ASCIIHexDecode read", qm_error_typecheck), "-file- 42 -file-");
}

TEST_F(FileOps, ProcedureTarget)
{
    // The procedure gets the filled string with true while more follows and
    // the rest with false at close; it returns the string to fill next. The
    // first call gets the empty initial string.
    EXPECT_EQ(run("/ls 8 array def /lb 8 array def /n 0 def /buf 4 string def "
                  "/f { lb n 3 -1 roll put dup length string copy ls n 3 -1 roll put /n n 1 add "
                  "def buf } "
                  "NullEncode def f (0123456789) writestring f closefile "
                  "n ls 0 n getinterval aload pop lb 0 n getinterval aload pop"),
              "4 () (0123) (4567) (89) true true true false");
    // flushfile hands what is pending to the procedure.
    EXPECT_EQ(run("/n 0 def /f { pop pop /n n 1 add def 10 string } NullEncode def "
                  "f (ab) writestring f flushfile n"),
              "2");
}

TEST_F(FileOps, ProcedureTargetGrowsFromEmpty)
{
    // The first call gets the empty initial string.
    EXPECT_EQ(run("/n 0 def /f { pop pop /n n 1 add def 10 string } NullEncode def "
                  "f (abc) writestring f closefile n"),
              "2");
}

}  // namespace

namespace {

// Transfers that meet a procedure's call-out in the middle resume where
// they stopped.
TEST_F(FileOps, TransfersResumeAfterCallOuts)
{
    const ps_case cases[] = {
        // An odd digit pending across a call-out.
        {"/n 0 def /p { /n n 1 add def [(4) (1 4) (2z) ()] n 1 sub get } 0 () SubFileDecode def "
         "p 3 string readhexstring",
         "(AB) false", 0},
        // A CR at the end of one string and the LF at the start of the next.
        {"/n 0 def /p { /n n 1 add def [(ab\\r) (\\ncd) ()] n 1 sub get } 0 () SubFileDecode def "
         "p 10 string readline p 10 string readline",
         "(ab) true (cd) false", 0},
        {"/n 0 def /p { /n n 1 add def [(ab) (c) ()] n 1 sub get } 0 () SubFileDecode def p 10 "
         "string readstring",
         "(abc) false", 0},
    };
    run_ps_cases(h, cases);
    // Hex and object text written through a target that takes 3 bytes at a
    // time; the long string is written in more than one piece.
    const std::string x150(150, 'x');
    EXPECT_EQ(run("/out () def /t { pop dup length out length add string dup 0 out putinterval "
                  "dup out length 4 -1 roll putinterval /out exch def 3 string } NullEncode def "
                  "t <00ff10> writehexstring t /abc 1 .writecvp t (" +
                  x150 + ") 0 .writecvp t closefile out"),
              "(00ff10/abc" + x150 + ")");
}

}  // namespace
