// libFuzzer target: the coding filters through their PostScript operators.
// The first byte picks a decoding filter with one of a few parameter
// dictionaries (predictors stacked on LZW and Flate included); the rest is
// the encoded data, read to its end through readstring. The same data is
// then written through the matching encoder. Errors are expected; a crash,
// hang or sanitizer report is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psi/icontext.h"
#include "psi/ivm.h"
#include "support/ps_harness.h"

namespace {

struct filter_case {
    const char *dict;
    const char *decoder;
    const char *encoder;  // or null
};

const filter_case cases[] = {
    {"<< >>", "LZWDecode", "LZWEncode"},
    {"<< /EarlyChange 0 /BlockData true >>", "LZWDecode", nullptr},
    {"<< /FirstBitLowOrder true /InitialCodeLength 4 >>", "LZWDecode", nullptr},
    {"<< /Predictor 2 /Colors 3 /Columns 7 >>", "LZWDecode", "LZWEncode"},
    {"<< /Predictor 2 /Colors 1 /BitsPerComponent 1 /Columns 13 >>", "LZWDecode", "LZWEncode"},
    {"<< /Predictor 15 /Colors 2 /BitsPerComponent 16 /Columns 5 >>", "FlateDecode", "FlateEncode"},
    {"<< /Predictor 12 /Colors 4 /BitsPerComponent 4 /Columns 9 >>", "FlateDecode", "FlateEncode"},
    {"<< /Effort 1 >>", "zlibDecode", "zlibEncode"},
    {"<< /Colors 3 /Columns 4 >>", "PNGPredictorDecode", "PNGPredictorEncode"},
    {"<< /Colors 5 /BitsPerComponent 2 /Columns 3 >>", "PixelDifferenceDecode", "PixelDifferenceEncode"},
    {"<< /K -1 /Columns 40 >>", "CCITTFaxDecode", "CCITTFaxEncode"},
    {"<< /K 0 /Columns 17 /EndOfLine true /DamagedRowsBeforeError 2 >>", "CCITTFaxDecode", "CCITTFaxEncode"},
    {"<< /K 3 /Columns 100 /EncodedByteAlign true /BlackIs1 true /Rows 4 >>", "CCITTFaxDecode", "CCITTFaxEncode"},
    {"<< >>", "DCTDecode", nullptr},
    {"<< /Picky 1 /ColorTransform 1 >>", "DCTDecode", nullptr},
    {"<< /Columns 7 /Rows 3 /Colors 3 >>", "DCTDecode", "DCTEncode"},
};

ps_harness *harness()
{
    static ps_harness *h = [] {
        auto *p = new ps_harness;
        if (p->init_code() != 0)
            std::abort();
        p->ctx()->language_level = 3;
        // filterdict's operators by name, and dictionary brackets.
        if (p->run_raw("systemdict /filterdict get { def } forall (<<) cvn /mark load def") != 0)
            std::abort();
        return p;
    }();
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    ps_harness &h = *harness();
    const filter_case &c = cases[data[0] % (sizeof(cases) / sizeof(cases[0]))];
    ref s;
    if (qm_alloc_string_ref(h.memory(), &s, a_all, unsigned(size - 1), "fuzz data") < 0)
        return 0;
    std::memcpy(s.value.bytes, data + 1, size - 1);
    h.define("data", s);
    std::string program = "save /sv exch def { data " + std::string(c.dict) + " " + c.decoder +
                          " { dup 1000 string readstring not { pop exit } if pop } loop closefile } stopped pop";
    if (c.encoder != nullptr)
        program += " { /t 70000 string def t " + std::string(c.dict) + " " + c.encoder +
                   " dup data writestring closefile } stopped pop";
    program += " clear sv restore";
    h.clear_stack();
    h.run(program);
    h.clear_stack();
    return 0;
}
