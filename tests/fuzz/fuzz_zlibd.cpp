// zlibDecode (FlateDecode without a predictor), wrapped or raw.
#include "fuzz_filter.h"
#include "stream/filter_zlib.h"

// Inflates the input after its first byte, whose value also sets small pieces (1 to 251 bytes
// beyond min_left) and an output room of 1 to 7 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    auto *ss = reinterpret_cast<stream_zlib_state *>(fuzz_state(&s_zlibD_template));
    ss->no_wrapper = data[0] & 1;
    if (s_zlibD_init(&ss->common) < 0) {
        qm_free_object(fuzz_memory(), ss, "fuzz state");
        return 0;
    }
    fuzz_run(&ss->common, data + 1, size - 1, 1 + data[0] % 251, 1 + data[0] % 7);
    return 0;
}
