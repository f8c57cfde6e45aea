// PNGPredictorDecode and PixelDifferenceDecode: the first 3 bytes choose the
// filter and its row layout.
#include "fuzz_filter.h"
#include "stream/filter_pred.h"

// Feeds the input after its header to one of two row decoders, picked by the low bit of data[0].
// Both branches leave their common part in st, so init, cleanup and the run are shared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static const int bpcs[] = {1, 2, 4, 8, 16};
    stream_state *st;
    if (data[0] & 1) {
        auto *ss = reinterpret_cast<stream_PNGP_state *>(fuzz_state(&s_PNGPD_template));
        ss->Colors = 1 + data[1] % 256;
        // The low bit is already spent on the filter choice, so it is shifted out: data[0] = 7
        // gives index 3, which is 8 bits.
        ss->BitsPerComponent = bpcs[(data[0] >> 1) % 5];
        ss->Columns = 1 + data[2];
        st = &ss->common;
    } else {
        auto *ss = reinterpret_cast<stream_PDiff_state *>(fuzz_state(&s_PDiffD_template));
        ss->Colors = 1 + data[1] % 60;
        ss->BitsPerComponent = bpcs[(data[0] >> 1) % 5];
        ss->Columns = 1 + data[2];
        st = &ss->common;
    }
    if (st->templat->init(st) < 0) {
        // A template may have no release procedure.
        if (st->templat->release)
            st->templat->release(st);
        qm_free_object(fuzz_memory(), st, "fuzz state");
        return 0;
    }
    fuzz_run(st, data + 3, size - 3, 1 + data[2] % 17, 1 + data[1] % 23);
    return 0;
}
