// Reusable streams: strings, byte objects, arrays of strings, string-stream
// and file sources, and the ReusableStreamDecode parameter check.
#include "file_fixture.h"

namespace {

// Checks that .reusablestream turns strings, byte objects, arrays of strings and suitable streams
// into streams that can be rewound and repositioned, and that .rsdparams validates the filter
// dictionary. The boolean operand of .reusablestream decides whether closing the new stream also
// closes its source. The RSD fixture goes one level up: it loads the start-up file's
// ReusableStreamDecode procedure and runs whole filter calls through it.
TEST_F(FileOps, ReusableStreams)
{
    // In an array of strings, each one but the last must have the same length, and the last may be
    // shorter but not longer. With (ab) (cd) (e), position 3 is string 3 / 2 = 1 at offset 1, so
    // reading gives (de). Seeking back also works after the end was reached: position 1 of (ab)
    // (cd) reads 98, the letter b. A SubFileDecode source is accepted with an empty end string,
    // whereas one that looks for an end string, or a decoding filter such as ASCIIHexDecode, gives
    // rangecheck.
    const ps_case cases[] = {
        {"(abc) false .reusablestream dup 5 string readstring pop exch dup resetfile dup "
         "bytesavailable exch "
         "5 string readstring",
         "(abc) 3 (abc) false", 0},
        {"[(ab) (cd) (e)] false .reusablestream 10 string readstring", "(abcde) false", 0},
        {"[(ab) (cd) (e)] false .reusablestream dup 3 setfileposition 10 string readstring",
         "(de) false", 0},
        {"[(ab) (cd) (e)] false .reusablestream -1 setfileposition", nullptr, qm_error_ioerror},
        {"[(ab) (c) (de)] false .reusablestream", nullptr, qm_error_rangecheck},
        {"[(ab) (abc)] false .reusablestream", nullptr, qm_error_rangecheck},
        {"[(ab) 5] false .reusablestream", nullptr, qm_error_typecheck},
        {"[] false .reusablestream read", "false", 0},
        {"[() ()] false .reusablestream read", "false", 0},
        {"[(ab) (cd)] false .reusablestream dup 10 string readstring pop pop dup 1 setfileposition "
         "read",
         "98 true", 0},
        {"3 .bytestring false .reusablestream bytesavailable", "3", 0},
        {"(abc) 5 .reusablestream", nullptr, qm_error_typecheck},
        {"(abc) noaccess false .reusablestream", nullptr, qm_error_invalidaccess},
        // A string stream read part way is reused from where it stands.
        {"(abcdef) 0 () SubFileDecode dup read pop pop false .reusablestream 10 string readstring",
         "(bcdef) false", 0},
        {"(abcdef) 3 () SubFileDecode false .reusablestream 10 string readstring", "(abc) false",
         0},
        {"(abcdef) 0 (d) SubFileDecode false .reusablestream", nullptr, qm_error_rangecheck},
        {"(abc) ASCIIHexDecode false .reusablestream", nullptr, qm_error_rangecheck},
    };
    run_ps_cases(h, cases);
}

TEST_F(FileOps, ReusableFileIsReopened)
{
    write_file("r", "0123456789");
    const std::string f = "(" + path("r") + ") (r) file";
    // The first SubFileDecode is dropped unread and takes nothing from s. One read then consumes
    // the 0, so the four-byte subfile covers 1234. Position 0 of the reusable stream is the start
    // of that window and not of the file, which is why the second read gives (12).
    EXPECT_EQ(run("/s " + f +
                  " def s 2 () SubFileDecode pop s read pop pop "
                  "s 4 () SubFileDecode false .reusablestream dup 10 string readstring pop exch "
                  "dup 0 setfileposition 2 string readstring"),
              "(1234) (12) true");
    // Closing it with closesource true closes the source.
    EXPECT_EQ(run("/s " + f + " def s true .reusablestream closefile s status"), "false");
    // With false the source outlives the stream, so s is still open.
    EXPECT_EQ(run("/s " + f + " def s false .reusablestream closefile s status"), "true");
}

TEST_F(FileOps, RsdParams)
{
    // The dictionary is replaced by an array of filter names with the parameters above it, or null
    // if there are none. A single name or a single parameter dictionary becomes a one-element
    // array. Two arrays must agree in length, and each parameter entry must be a dictionary or
    // null. Encoding filters and unknown names give rangecheck.
    const ps_case cases[] = {
        {"<< >> .rsdparams exch length", "null 0", 0},
        {"<< /Filter /ASCIIHexDecode >> .rsdparams exch aload pop", "null /ASCIIHexDecode", 0},
        {"<< /Filter /ASCIIHexDecode /DecodeParms << >> >> .rsdparams length exch length", "1 1",
         0},
        {"<< /Filter [/A85Decode /RunLengthDecode] /DecodeParms [null null] >> .rsdparams aload "
         "pop 3 -1 roll aload pop",
         "null null /A85Decode /RunLengthDecode", 0},
        {"<< /Filter /FlateEncode >> .rsdparams", nullptr, qm_error_rangecheck},
        {"<< /Filter [/A85] >> .rsdparams", nullptr, qm_error_rangecheck},
        {"<< /Filter 5 >> .rsdparams", nullptr, qm_error_typecheck},
        {"<< /Filter [/RunLengthDecode] /DecodeParms [null null] >> .rsdparams", nullptr,
         qm_error_rangecheck},
        {"<< /Filter [/RunLengthDecode] /DecodeParms [5] >> .rsdparams", nullptr,
         qm_error_typecheck},
        {"<< /Intent 7 /AsyncRead true >> .rsdparams exch length", "null 0", 0},
        {"<< /AsyncRead 1 >> .rsdparams", nullptr, qm_error_typecheck},
    };
    run_ps_cases(h, cases);
}

}  // namespace

namespace {

// Streams whose states hold refs survive a collection that moves things.
TEST_F(FileOps, StreamStatesSurviveCollection)
{
    // The junk strings are allocated before the streams and dropped before .vmreclaim, so the
    // collection has space to close up below them. One byte of p is read beforehand, which leaves
    // yz pending in a stream whose data came from a procedure. The second call of that procedure
    // returns an empty string, which ends the data.
    EXPECT_EQ(
        run("/junk 100 { 100 string } repeat 100 array astore def "
            "/a [(ab) (cd) (e)] false .reusablestream def "
            "/n 0 def /p { /n n 1 add def n 1 eq { (xyz) } { () } ifelse } 0 () SubFileDecode def "
            "p read pop pop /junk null def 2 .vmreclaim "
            "a 10 string readstring pop p 10 string readstring"),
        "(abcde) (yz) false");
}

}  // namespace

#include "stream/iodev.h"
#include "stream/rom_fs.h"

namespace {

// The ReusableStreamDecode filter of the start-up file, run from the
// program's own %rom%.
struct RSD : FileOps {
    void SetUp() override
    {
        FileOps::SetUp();
        qm_memory_t *heap = h.memory()->non_gc_memory;
        qx_io_device *rom = qm_findiodevice(heap, reinterpret_cast<const byte *>("%rom%"), 5);
        // The device needs its file table before the program below can open the start-up file from
        // %rom%.
        static_cast<romfs_state *>(rom->state)->nodes = qm_romfs;
        // These stand-alone definitions cover just what the tests need: filter looks its name up
        // in filterdict and executes the entry. Global allocation is on while the file loads and
        // is turned off again for the test programs.
        ASSERT_EQ(h.run_raw("/filter { filterdict exch get exec } bind def /typenames [ .typenames "
                            "] def /type { typenames .type } bind def "
                            "true .setglobal (%rom%Resource/Init/qm_frsd.ps) (r) file cvx exec "
                            "false .setglobal"),
                  0);
        h.clear_stack();
    }
};

TEST_F(RSD, ReusableStreamDecode)
{
    // Filters apply in array order. In the second filter row, 3a decodes to the byte 58, which
    // tells RunLengthDecode to copy the next 59 bytes; none follow, so 0 bytes are available. The
    // procedure returns (xy) three times and an empty string on the fourth call, which gives n = 4
    // and 6 bytes.
    const ps_case cases[] = {
        // A string is used in place.
        {"(abc) /ReusableStreamDecode filter dup 5 string readstring pop exch dup resetfile 5 "
         "string readstring",
         "(abc) (abc) false", 0},
        // Through filters, read in full.
        {"(414243>) << /Filter /ASCIIHexDecode >> /ReusableStreamDecode filter dup 5 string "
         "readstring pop exch "
         "dup 1 setfileposition 5 string readstring",
         "(ABC) (BC) false", 0},
        {"(3a>) << /Filter [/ASCIIHexDecode /RunLengthDecode] >> /ReusableStreamDecode filter "
         "bytesavailable",
         "0", 0},
        // A procedure source is read to its end at once.
        {"/n 0 def { /n n 1 add def n 3 le { (xy) } { () } ifelse } /ReusableStreamDecode filter n "
         "exch "
         "bytesavailable",
         "4 6", 0},
        {"(abc) << /Filter /FlateEncode >> /ReusableStreamDecode filter", nullptr,
         qm_error_rangecheck},
        {"(abc) << /AsyncRead true >> /ReusableStreamDecode filter 5 string readstring",
         "(abc) false", 0},
    };
    run_ps_cases(h, cases);
}

}  // namespace
