// DCTDecode with default parameters or Picky set.
#include "base/param_list_c.h"
#include "fuzz_filter.h"
#include "stream/filter_dct.h"

// Configures a DCT decoder through a parameter list that holds only Picky, then runs it on the
// input after byte 0. The callback returns 0 for each reported error.
static int ignore_error(stream_state *, const char *) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    qm_memory_t *mem = fuzz_memory();
    auto *ss = reinterpret_cast<stream_DCT_state *>(fuzz_state(&s_DCTD_template));
    ss->common.report_error = ignore_error;
    qm_c_param_list *list = qm_c_param_list_alloc(mem, "fuzz list");
    qm_c_param_list_write(list, mem);
    int picky = data[0] & 1;
    param_write_int(list, "Picky", &picky);
    // The list was filled in write mode; it must be switched to reading before the setup call
    // takes it.
    qm_c_param_list_read(list);
    int code = qx_DCTD_setup(ss, mem, list);
    qm_c_param_list_release(list);
    qm_free_object(mem, list, "fuzz list");
    if (code < 0 || ss->common.templat->init(&ss->common) < 0) {
        // Reached with code >= 0 only when setup worked and init failed.
        if (code >= 0)
            ss->common.templat->release(&ss->common);
        qm_free_object(mem, ss, "fuzz state");
        return 0;
    }
    fuzz_run(&ss->common, data + 1, size - 1, 2000, 4000);
    return 0;
}
