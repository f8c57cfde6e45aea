// Collector and save/restore figures: the pause of a local and of a global
// collection, with the instructions it retires, at 1, 10 and 100 MB of live
// data, and the cost of one recorded store inside a save.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF
//   ninja -C build/bench gc_bench && build/bench/bench/gc_bench
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <x86intrin.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "psi/igc.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/isave.h"
#include "psi/ivm.h"

// Operator tables that no issue has defined yet would leave the program
// unlinkable; empty weak ones stand in where the real ones are missing.
#define QM_WEAK_OP_TABLE(t) extern const op_def t[] __attribute__((weak)) = {{nullptr, nullptr}};
QM_WEAK_OP_TABLE(interp1_op_defs)
QM_WEAK_OP_TABLE(interp2_op_defs)
QM_WEAK_OP_TABLE(zarith_op_defs)
QM_WEAK_OP_TABLE(zcontrol1_op_defs)
QM_WEAK_OP_TABLE(zcontrol2_op_defs)
QM_WEAK_OP_TABLE(zcontrol3_op_defs)
QM_WEAK_OP_TABLE(zmath_op_defs)
QM_WEAK_OP_TABLE(zrelbit_op_defs)
QM_WEAK_OP_TABLE(zstack_op_defs)
#undef QM_WEAK_OP_TABLE

namespace {

// Counts the instructions retired by this thread in user space; -1 when the
// system does not let us.
struct instruction_counter {
    int fd = -1;
    instruction_counter()
    {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~instruction_counter()
    {
        if (fd >= 0)
            close(fd);
    }
    void start()
    {
        if (fd >= 0) {
            ioctl(fd, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    long long stop()
    {
        if (fd < 0)
            return -1;
        ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        return read(fd, &n, sizeof n) == ssize_t(sizeof n) ? n : -1;
    }
};

struct vm {
    qm_malloc_memory_t *heap;
    qm_dual_memory_t dmem{};
    ref root;
    ref *root_ptr = &root;
    qm_gc_root_t root_rec;

    vm()
    {
        heap = qm_malloc_init();
        if (heap == nullptr || ialloc_init(&dmem, heap, 20000, true) < 0) {
            std::fprintf(stderr, "cannot make the VM\n");
            std::exit(1);
        }
        heap->lib_ctx->qm_name_table = names_init(0, dmem.spaces.memories.named.system);
        make_null(&root);
        qm_register_ref_root(dmem.spaces.memories.named.system, &root_rec,
                             reinterpret_cast<void **>(&root_ptr), "gc_bench");
        ialloc_set_space(&dmem, avm_local);
    }
    ~vm() { qm_malloc_release(heap); }
    qm_ref_memory *local() { return dmem.spaces.memories.named.local; }

    unsigned long used()
    {
        qm_memory_status_t st;
        qm_memory_status(local(), &st);
        return st.used;
    }

    // A tree of arrays of 8 refs: strings, integers and sub-arrays, until
    // about `bytes` of it are live. Every other node is garbage.
    void build(unsigned long bytes)
    {
        std::vector<ref> level;
        unsigned long made = 0;
        unsigned n = 0;
        for (unsigned long k = 0;; ++k) {
            if (k % 1024 == 0 && used() >= bytes)
                break;
            ref a;
            qm_alloc_ref_array(local(), &a, a_all, 8, "gc_bench");
            for (unsigned i = 0; i < 8; ++i)
                make_int(a.value.refs + i, int(n + i));
            ref s;
            qm_alloc_string_ref(local(), &s, a_all, 40, "gc_bench");
            std::memset(s.value.bytes, 'x', 40);
            a.value.refs[0] = s;
            ref garbage;
            qm_alloc_ref_array(local(), &garbage, a_all, 8, "gc_bench");
            for (unsigned i = 0; i < 8; ++i)
                make_null(garbage.value.refs + i);
            level.push_back(a);
            ++n;
            made += 8 * sizeof(ref) + 40;
            if (level.size() == 7) {
                ref parent;
                qm_alloc_ref_array(local(), &parent, a_all, 8, "gc_bench");
                for (unsigned i = 0; i < 7; ++i)
                    parent.value.refs[i] = level[i];
                make_null(parent.value.refs + 7);
                level.clear();
                level.push_back(parent);
                // Keep the whole tree reachable from the root.
                parent.value.refs[7] = root;
                root = parent;
                level.clear();
            }
        }
        (void)made;
    }
};

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void collection(unsigned long mb)
{
    vm v;
    v.build(mb << 20);
    instruction_counter ic;
    // The first collections free the garbage (the second the space left
    // inside shrunken blocks); the measured ones see live data only.
    qm_gc_reclaim(&v.dmem.spaces, false);
    qm_gc_reclaim(&v.dmem.spaces, false);
    const unsigned long live = v.used();
    for (bool global : {false, true}) {
        ic.start();
        const unsigned long long c0 = __rdtsc();
        auto t0 = std::chrono::steady_clock::now();
        qm_gc_reclaim(&v.dmem.spaces, global);
        const double ms = ms_since(t0);
        const unsigned long long cycles = __rdtsc() - c0;
        const long long insns = ic.stop();
        std::printf("%4lu MB requested, %7.1f MB live: %s collection %8.2f ms", mb,
                    double(live) / (1 << 20), global ? "global" : "local ", ms);
        if (insns >= 0)
            std::printf(", %6.1f M instructions (%.1f per live byte)\n", double(insns) / 1e6,
                        double(insns) / double(live));
        else
            std::printf(", %.1f M TSC cycles (instruction counter not available here)\n",
                        double(cycles) / 1e6);
    }
}

void recorded_store()
{
    vm v;
    constexpr unsigned n = 200000;
    ref arr;
    qm_alloc_ref_array(v.local(), &arr, a_all, n, "gc_bench");
    for (unsigned i = 0; i < n; ++i)
        make_null(arr.value.refs + i);
    v.root = arr;
    auto store_all = [&](int value) {
        for (unsigned i = 0; i < n; ++i) {
            ref *slot = arr.value.refs + i;
            if ((r_type_attrs(slot) & v.dmem.test_mask) == 0 &&
                alloc_save_change(&v.dmem, &arr, reinterpret_cast<ref_packed *>(slot), "gc_bench") <
                    0) {
                std::fprintf(stderr, "store failed\n");
                std::exit(1);
            }
            make_int(slot, value);
            r_set_attrs(slot, v.dmem.new_mask);
        }
    };
    auto t0 = std::chrono::steady_clock::now();
    store_all(1);
    const double plain = ms_since(t0) * 1e6 / n;
    uint32_t id = 0;
    alloc_save_state(&v.dmem, nullptr, &id);
    t0 = std::chrono::steady_clock::now();
    store_all(2);
    const double recorded = ms_since(t0) * 1e6 / n;
    t0 = std::chrono::steady_clock::now();
    store_all(3);
    const double again = ms_since(t0) * 1e6 / n;
    alloc_save_t *sp = alloc_find_save(&v.dmem, id);
    t0 = std::chrono::steady_clock::now();
    while (alloc_restore_step_in(&v.dmem, sp) == 0) {
    }
    const double undo = ms_since(t0) * 1e6 / n;
    std::printf("store outside a save %6.1f ns, first store inside a save (recorded) %6.1f ns, "
                "second store (not recorded) %6.1f ns, restore %6.1f ns per slot\n",
                plain, recorded, again, undo);
}

}  // namespace

int main()
{
    for (unsigned long mb : {1UL, 10UL, 100UL})
        collection(mb);
    recorded_store();
    return 0;
}
