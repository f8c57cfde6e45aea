// Program entry of qm: one interpreter instance run from the command line.
#include <clocale>
#include <csignal>
#include <malloc.h>

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/imain.h"
#include "psi/imainarg.h"

namespace {
// SIGPIPE is caught, not ignored: a write to a closed pipe then fails with
// EPIPE and becomes an ioerror, while the commands qm starts still get the
// default action.
extern "C" void broken_pipe(int) {}
}  // namespace

int main(int argc, char *argv[])
{
    struct sigaction sa {};
    sa.sa_handler = broken_pipe;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
    std::setlocale(LC_CTYPE, "");
    // The collector gives emptied chunks back and the allocator takes new
    // ones at once. By default malloc hands the freed top of its heap back to
    // the system each time, and every new chunk then faults its pages in
    // again; keep what malloc's own adaptive settings would reach (32 MB
    // blocks from the heap, 64 MB kept at its top).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    qm_config_register();
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_main_instance *minst = qm_main_alloc_instance(heap);
    int exit_status = 1;
    if (minst != nullptr) {
        int code = qm_main_init_with_args(minst, argc, argv);
        if (code >= 0)
            code = qm_main_run_start(minst);
        exit_status = qm_main_exit_status(code);
        exit_status = qm_to_exit_with_code(heap, exit_status, code);
    }
    qm_malloc_release(heap);
    return exit_status;
}
