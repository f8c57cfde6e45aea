// LZWDecode: the first byte chooses the variant.
#include "fuzz_filter.h"
#include "stream/filter_lzw.h"

// Runs the LZW decoder on the input after its first byte, which also sizes the input pieces and
// the output buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    auto *ss = reinterpret_cast<stream_LZW_state *>(fuzz_state(&s_LZWD_template));
    ss->EarlyChange = data[0] & 1;
    ss->FirstBitLowOrder = data[0] & 2;
    ss->BlockData = data[0] & 4;
    // Ranges from 2 to 11; byte 0xFF gives 31 % 10 = 1, hence 3.
    ss->InitialCodeLength = 2 + (data[0] >> 3) % 10;
    if (s_LZWD_init(&ss->common) < 0) {
        qm_free_object(fuzz_memory(), ss, "fuzz state");
        return 0;
    }
    fuzz_run(&ss->common, data + 1, size - 1, 1 + data[0] % 29, 1 + data[0] % 13);
    return 0;
}
