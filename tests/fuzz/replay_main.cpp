// Replays fuzz inputs without libFuzzer: each file named on the command line
// (or each file of a directory named there) goes once through the target's
// LLVMFuzzerTestOneInput, as libFuzzer would run it, so that the ordinary
// sanitizer build checks every kept corpus input and regression case. A
// finding aborts, as under libFuzzer; a line per input says what ran.
//
// With "--rounds N --max-growth-kb K" before the files, the inputs are
// replayed N times over, quietly, and the heap in use is taken after each
// round: a target that keeps one interpreter for every input must not keep
// what each input allocated, so the heap after the last round may exceed the
// heap after the second (the first rounds fill the caches) by at most K KB.
// LeakSanitizer cannot see memory that stays reachable, this can.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QM_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_REPLAY_ASAN 1
#endif
#endif
#ifdef QM_REPLAY_ASAN
// From the address sanitizer's runtime (its allocator counts what it holds).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
// A target that keeps an interpreter may define this to reclaim its garbage
// before the heap is taken, so that what is measured is what stays live.
extern "C" void QmReplayRoundEnd() __attribute__((weak));

namespace {

bool quiet = false;

int replay(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (!quiet)
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.filename().c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

// Bytes of the heap in use now.
long long heap_in_use()
{
#ifdef QM_REPLAY_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<long long>(mi.uordblks + mi.hblkhd);
#endif
}

}  // namespace

int main(int argc, char **argv)
{
    long rounds = 1, max_growth_kb = -1;
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-' && argv[first][1] == '-') {
        char *end = nullptr;
        const long value = std::strtol(argv[first + 1], &end, 10);
        if (*end != '\0' || value < 0) {
            std::fprintf(stderr, "bad value for %s: %s\n", argv[first], argv[first + 1]);
            return 2;
        }
        if (std::strcmp(argv[first], "--rounds") == 0)
            rounds = value;
        else if (std::strcmp(argv[first], "--max-growth-kb") == 0)
            max_growth_kb = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[first]);
            return 2;
        }
        first += 2;
    }
    if (rounds < 1 || (max_growth_kb >= 0 && rounds < 3)) {
        std::fprintf(stderr, rounds < 1 ? "--rounds needs at least 1\n"
                                        : "--max-growth-kb needs at least 3 rounds\n");
        return 2;
    }

    std::vector<std::filesystem::path> files;
    for (int i = first; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> in_dir;
            for (const auto &e : std::filesystem::directory_iterator(arg))
                if (e.is_regular_file())
                    in_dir.push_back(e.path());
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else {
            files.push_back(arg);
        }
    }

    int failed = 0;
    long long after_second = 0, after_last = 0;
    quiet = rounds > 1;
    for (long round = 1; round <= rounds; ++round) {
        for (const auto &f : files)
            failed += replay(f);
        if (QmReplayRoundEnd != nullptr)
            QmReplayRoundEnd();
        const long long now = heap_in_use();
        if (rounds > 1)
            std::fprintf(stderr, "round %ld: heap in use %lld KB\n", round, now / 1024);
        if (round == 2)
            after_second = now;
        after_last = now;
    }
    std::fprintf(stderr, "%zu inputs replayed\n", files.size());
    if (max_growth_kb >= 0) {
        const long long growth_kb = (after_last - after_second) / 1024;
        std::fprintf(stderr,
                     "heap growth from round 2 to round %ld: %lld KB (at most %ld allowed)\n",
                     rounds, growth_kb, max_growth_kb);
        if (growth_kb > max_growth_kb)
            return 1;
    }
    return failed != 0 || files.empty();
}
