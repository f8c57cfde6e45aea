// The digest and cipher filter operators through PostScript: MD5Encode and
// SHA256Encode behind ASCIIHexEncode, ArcfourDecode/Encode with published
// vectors, AESDecode of data made by a command-line tool, and the errors of
// their dictionaries and data.
#include "file_fixture.h"

namespace {

class CryptOps : public FileOps {
  protected:
    void SetUp() override
    {
        FileOps::SetUp();
        ASSERT_EQ(h.run_raw("/filter { filterdict exch get exec } bind def"), 0);
    }
};

TEST_F(CryptOps, DigestsOfNothingOnStandardOutput)
{
    EXPECT_EQ(run("(%stdout) (w) file /ASCIIHexEncode filter dup /MD5Encode filter closefile "
                  "closefile flush"),
              "");
    EXPECT_EQ(out, "D41D8CD98F00B204E9800998ECF8427E>");
    out.clear();
    EXPECT_EQ(run("(%stdout) (w) file /ASCIIHexEncode filter dup /SHA256Encode filter closefile "
                  "closefile flush"),
              "");
    EXPECT_EQ(out, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855>");
}

TEST_F(CryptOps, DigestsOfData)
{
    const ps_case cases[] = {
        {"/b 33 string def b /ASCIIHexEncode filter dup /MD5Encode filter dup (abc) writestring "
         "closefile closefile b",
         "(900150983CD24FB0D6963F7D28E17F72>)", 0},
        // Written in pieces, the digest is that of the whole.
        {"/b 16 string def b /MD5Encode filter dup (a) writestring dup (bc) writestring closefile "
         "b <900150983cd24fb0d6963f7d28e17f72> eq",
         "true", 0},
        {"/b 32 string def b /SHA256Encode filter dup (abc) writestring closefile b "
         "<ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad> eq",
         "true", 0},
        // No room for the digest in the target.
        {"8 string /MD5Encode filter closefile", nullptr, qm_error_ioerror},
        {"(abc) readonly /SHA256Encode filter", nullptr, qm_error_invalidaccess},
    };
    run_ps_cases(h, cases);
}

TEST_F(CryptOps, ArcfourPublishedVectorsBothWays)
{
    const ps_case cases[] = {
        {"/b 9 string def b << /Key (Key) >> /ArcfourEncode filter dup (Plaintext) writestring "
         "closefile "
         "b <BBF316E8D940AF0AD3> eq",
         "true", 0},
        {"<BBF316E8D940AF0AD3> << /Key (Key) >> /ArcfourDecode filter 20 string readstring",
         "(Plaintext) false", 0},
        {"<1021BF0420> << /Key (Wiki) >> /ArcfourDecode filter 20 string readstring",
         "(pedia) false", 0},
        // Decoding and then encoding with the same key gives the bytes back.
        {"/b 11 string def b << /Key <0102030405> >> /ArcfourEncode filter "
         "dup (hello world) << /Key <0102030405> >> /ArcfourDecode filter 20 string readstring pop "
         "writestring "
         "closefile b",
         "(hello world)", 0},
    };
    run_ps_cases(h, cases);
}

TEST_F(CryptOps, CipherDictionaryErrors)
{
    const ps_case cases[] = {
        {"(x) 5 /ArcfourDecode filter", nullptr, qm_error_typecheck},
        {"(x) << >> /ArcfourDecode filter", nullptr, qm_error_rangecheck},
        {"(x) << /Key 5 >> /ArcfourDecode filter", nullptr, qm_error_typecheck},
        {"(x) << /Key () >> /ArcfourDecode filter", nullptr, qm_error_rangecheck},
        {"(x) << /Key (k) >> noaccess /ArcfourDecode filter", nullptr, qm_error_invalidaccess},
        {"(x) << /Key (k) noaccess >> /ArcfourEncode filter", nullptr, qm_error_invalidaccess},
        {"<< /Key (k) >> /ArcfourDecode filter", nullptr, qm_error_stackunderflow},
        {"(x) << /Key 5 >> /AESDecode filter", nullptr, qm_error_typecheck},
        {"(x) << >> /AESDecode filter", nullptr, qm_error_rangecheck},
        {"(x) << /Key () >> /AESDecode filter", nullptr, qm_error_rangecheck},
        {"(x) << /Key 33 string >> /AESDecode filter", nullptr, qm_error_rangecheck},
        {"(x) << /Key 16 string /Padding 1 >> /AESDecode filter", nullptr, qm_error_rangecheck},
        {"(x) 16 string /AESDecode filter", nullptr, qm_error_typecheck},
        // The errors leave the operands in place.
        {"(x) << >> /AESDecode filter", "(x) -dict-", qm_error_rangecheck},
    };
    run_ps_cases(h, cases);
}

// Vectors made with openssl enc -aes-128-cbc and -aes-192-cbc, the vector
// in front of the cipher text as PDF streams carry it.
const char *const key128 = "<000102030405060708090a0b0c0d0e0f>";
const char *const key192 = "<8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b>";
const std::string iv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

std::string aes(const std::string &key, const std::string &hex, const char *padding = "")
{
    return "<" + iv + hex + "> << /Key " + key + " " + padding +
           " >> /AESDecode filter 100 string readstring";
}

TEST_F(CryptOps, AesDecodesWhatTheCommandLineToolMade)
{
    const std::string text128 = "59a6fc6f86ccb6a15de5138fe8a485e154ba7ca7253b45e50e4dd0f2786db35e";
    const std::string text192 = "aa3f4a880e45bdd2d9d027af0c67849ad500f0cc8462c7cc363eb8d30914eb0747"
                                "1320f9290bca55beac8ee466bac056";
    EXPECT_EQ(run(aes(key128, text128)), "(Decrypted through PostScript.) false");
    // 32 bytes of text are followed by a whole block of padding.
    EXPECT_EQ(run(aes(key192, text192)), "(Twenty-four byte keys work too!!) false");
    EXPECT_EQ(
        run(aes(key192, text192, "/Padding false") + " exch 32 16 getinterval"),
        "false (\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020)");
    // Read a byte at a time from a procedure source.
    EXPECT_EQ(run("/src <" + iv + text128 +
                  "> def /i 0 def "
                  "{ i src length lt { src i 1 getinterval /i i 1 add def } { () } ifelse } "
                  "<< /Key " +
                  key128 + " >> /AESDecode filter 100 string readstring"),
              "(Decrypted through PostScript.) false");
    EXPECT_EQ(run("() << /Key " + std::string(key128) + " >> /AESDecode filter read"), "false");
}

TEST_F(CryptOps, AesDataErrorsFailTheReadWithTheirMessages)
{
    std::string errors;
    h.capture_errors(&errors);
    struct {
        std::string program;
        const char *message;
    } cases[] = {
        // The last decrypted byte is 0x11.
        {aes(key128, "8d3701527336083872c95d8da66d1ba2"), "invalid aes padding byte (0x11)"},
        {aes(key128, ""), "aes stream isn't a multiple of 16 bytes"},
        {aes(key128, "59a6fc6f86ccb6a15de5138fe8a485e154ba"),
         "aes stream isn't a multiple of 16 bytes"},
        {aes("<0102030405060708090a0b0c0d0e0f1011121314>", "59a6fc6f86ccb6a15de5138fe8a485e1"),
         "invalid aes key length (20 bytes)"},
    };
    for (const auto &c : cases) {
        errors.clear();
        h.clear_stack();
        EXPECT_EQ(h.run_raw(c.program), qm_error_ioerror) << c.program;
        // One trace line: "+ s_aes_process(): <message>".
        EXPECT_EQ(errors, "+ s_aes_process(): " + std::string(c.message) + "\n") << errors;
    }
    // Without padding the same block is delivered whole.
    errors.clear();
    EXPECT_EQ(run(aes(key128, "8d3701527336083872c95d8da66d1ba2", "/Padding false")),
              "(aaaaaaaaaaaaaaa\\021) false");
    EXPECT_EQ(errors, "");
    h.capture_errors(nullptr);
}

}  // namespace
