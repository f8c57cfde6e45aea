// libFuzzer target for the DSC parser (built as README.md says); run
// build/fuzz/tests/fuzz/dsc_fuzz on a corpus directory.
//
// The first input byte chooses the answers of the error callback and the size
// of the pieces the rest is fed in; the file length is set for odd selectors.
#include "psops/dsc.h"

#include <cstddef>
#include <cstdint>

namespace {

int answer(void *sel, dsc_document *, unsigned explanation, const char *, unsigned)
{
    return int((*static_cast<uint8_t *>(sel) >> (explanation % 4)) % 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t sel = data[0];
    ++data, --size;
    dsc_document *dsc = dsc_init(&sel);
    if (dsc == nullptr)
        return 0;
    dsc_set_error_function(dsc, answer);
    dsc_set_debug_function(dsc, [](void *, const char *) {});
    if (sel & 1)
        dsc_set_length(dsc, dsc_offset(size));
    size_t piece = (sel >> 4) == 0 ? size : size_t(sel >> 4) * 37;
    if (piece == 0)
        piece = 1;
    for (size_t i = 0; i < size; i += piece) {
        size_t n = size - i < piece ? size - i : piece;
        dsc_scan_data(dsc, reinterpret_cast<const char *>(data) + i, unsigned(n));
    }
    dsc_fixup(dsc);
    // Every page and text value must be readable.
    volatile size_t sum = 0;
    for (unsigned i = 0; i < dsc->page_count; ++i)
        for (const char *p = dsc->page[i].label; p && *p; ++p)
            sum = sum + size_t(*p);
    dsc_free(dsc);
    return 0;
}
