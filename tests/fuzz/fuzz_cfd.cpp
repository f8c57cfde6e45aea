// CCITTFaxDecode: the first 4 bytes choose the parameters.
#include "fuzz_filter.h"
#include "stream/filter_cf.h"

// Decodes the input after its header with fuzz_run, which also frees the state; if init fails,
// fuzz_run is never reached, so the state is freed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    auto *ss = reinterpret_cast<stream_CFD_state *>(fuzz_state(&s_CFD_template));
    stream_CF_state &cf = ss->cf;
    // The signed remainder keeps K within -4 to 4, so negative, zero and positive values all
    // occur.
    cf.K = static_cast<int8_t>(data[0]) % 5;
    // Ranges from 1 to 2048: bytes 0xFF and 7 give 1 + 2047.
    cf.Columns = 1 + (data[1] | (data[2] & 7) << 8);
    cf.EndOfLine = data[3] & 1;
    cf.EncodedByteAlign = data[3] & 2;
    cf.EndOfBlock = data[3] & 4;
    cf.BlackIs1 = data[3] & 8;
    cf.FirstBitLowOrder = data[3] & 16;
    cf.DamagedRowsBeforeError = (data[3] >> 5) & 3;
    cf.Rows = data[3] & 128 ? 5 : 0;
    if (s_CFD_init(&cf.common) < 0) {
        qm_free_object(fuzz_memory(), ss, "fuzz state");
        return 0;
    }
    fuzz_run(&cf.common, data + 4, size - 4, 1 + data[2] % 61, 1 + data[1] % 97);
    return 0;
}
