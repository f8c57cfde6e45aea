// The SIGINT and SIGTERM handlers shared by the cleanup procedures.
#include "base/signal_cleanup.h"

#include <atomic>
#include <csignal>
#include <mutex>

namespace {

// At most eight distinct procedures can be registered at once; a ninth is refused by
// qp_signal_cleanup_add.
constexpr int max_procs = 8;
// Slots are filled and emptied under the mutex; the handler only reads them.
std::atomic<qp_signal_cleanup_proc> procs[max_procs];
std::mutex procs_lock;

struct saved_handler {
    int sig;
    struct sigaction old;
    bool installed;
};
saved_handler saved_handlers[] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};

// Reads the slots without taking procs_lock, because the interrupted thread may be holding it and
// would then wait for itself.
extern "C" void cleanup_signal(int sig)
{
    for (auto &slot : procs)
        if (qp_signal_cleanup_proc p = slot.load())
            p();
    // End as the signal's default action would.
    signal(sig, SIG_DFL);
    // sig is blocked while its handler runs, so the raised signal stays pending and ends the
    // process when the handler returns.
    raise(sig);
}

void install_handlers()
{
    for (saved_handler &h : saved_handlers) {
        // Testing installed first keeps a later add from overwriting old with cleanup_signal
        // itself.
        if (h.installed || sigaction(h.sig, nullptr, &h.old) != 0 || h.old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = cleanup_signal;
        sigemptyset(&sa.sa_mask);
        // Blocks both signals during the handler, so that a second one cannot start the procedures
        // again on the same thread halfway through.
        for (const saved_handler &other : saved_handlers)
            sigaddset(&sa.sa_mask, other.sig);
        if (sigaction(h.sig, &sa, nullptr) == 0)
            h.installed = true;
    }
}

void restore_handlers()
{
    for (saved_handler &h : saved_handlers)
        if (h.installed) {
            sigaction(h.sig, &h.old, nullptr);
            h.installed = false;
        }
}

}  // namespace

bool qp_signal_cleanup_add(qp_signal_cleanup_proc proc)
{
    std::lock_guard<std::mutex> hold(procs_lock);
    std::atomic<qp_signal_cleanup_proc> *free_slot = nullptr;
    for (auto &slot : procs) {
        if (slot.load() == proc)
            return true;
        // Only remembers the slot: proc may still be registered in a later one.
        if (free_slot == nullptr && slot.load() == nullptr)
            free_slot = &slot;
    }
    if (free_slot == nullptr)
        return false;
    // Stored before the handlers go in, so a signal arriving right after finds it.
    free_slot->store(proc);
    install_handlers();
    return true;
}

void qp_signal_cleanup_remove(qp_signal_cleanup_proc proc)
{
    std::lock_guard<std::mutex> hold(procs_lock);
    bool any = false;
    for (auto &slot : procs) {
        if (slot.load() == proc)
            slot.store(nullptr);
        any = any || slot.load() != nullptr;
    }
    if (!any)
        restore_handlers();
}
