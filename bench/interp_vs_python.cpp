// The interpreter beside Python 3 on the same algorithms: an arithmetic
// "for" loop, def and lookup in a loop, recursive procedure calls and
// string building. Each program runs once in each; the table gives both
// times and qm's time over Python's.
//
//   interp_vs_python
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "psi/icontext.h"
#include "psi/idict.h"
#include "support/ps_harness.h"

namespace {

struct program {
    const char *name;
    const char *postscript;
    const char *python;    // sets r; timed around the whole body
    const char *needs[4];  // operators the PostScript text needs
};

const program programs[] = {
    {"arithmetic for loop",
     "0 0 1 3000000 { add } for",
     "r = 0\nfor i in range(0, 3000001):\n    r = r + i\n",
     {}},
    {"def and lookup in a loop",
     "0 1 1000000 { /x exch def x x add /y exch def } for",
     "for i in range(0, 1000001):\n    x = i\n    y = x + x\n",
     {}},
    {"recursive calls (fib 25)",
     "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } def 25 fib",
     "def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\nr = fib(25)\n",
     {}},
    // Strings hold at most 65,535 bytes: the text goes into buffers of
    // 60,000, a new one whenever the next number does not fit.
    {"string building",
     "/bufs 10 array def /n 0 def /buf 60000 string def /tmp 12 string def /pos 0 def "
     "0 1 59999 { tmp cvs dup length pos add 60000 gt "
     "{ bufs n buf put /n n 1 add def /buf 60000 string def /pos 0 def } if "
     "dup buf exch pos exch putinterval length pos add /pos exch def } for bufs n buf put",
     "bufs = []\nbuf = bytearray(60000)\npos = 0\nfor i in range(0, 60000):\n    s = "
     "str(i).encode()\n"
     "    if pos + len(s) > 60000:\n        bufs.append(buf)\n        buf = bytearray(60000)\n     "
     "   pos = 0\n"
     "    buf[pos:pos + len(s)] = s\n    pos += len(s)\nbufs.append(buf)\n",
     {"string", "cvs", "putinterval", "length"}},
};

double now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Seconds Python takes for the body, timed inside Python; negative when it
// cannot be run. The body runs at module level, so its names are globals,
// as the PostScript names are dictionary entries.
double python_seconds(const char *body)
{
    char path[] = "/tmp/qm_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    std::string script = "import time\nt0 = time.perf_counter()\n" + std::string(body) +
                         "print(time.perf_counter() - t0)\n";
    const bool written = write(fd, script.data(), script.size()) == ssize_t(script.size());
    close(fd);
    double secs = -1;
    if (written) {
        const std::string cmd = std::string("python3 ") + path;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%lf", &secs) != 1)
                secs = -1;
            pclose(p);
        }
    }
    unlink(path);
    return secs;
}

}  // namespace

int main()
{
    std::printf("%-28s %10s %10s %8s\n", "program", "qm s", "python s", "qm/py");
    for (const program &pg : programs) {
        ps_harness h;
        if (h.init_code() < 0) {
            std::fprintf(stderr, "interpreter set-up failed: %d\n", h.init_code());
            return 1;
        }
        ref_stack_set_max_count(&h.ctx()->op_stack.stack, 100000);
        const char *missing = nullptr;
        for (const char *op : pg.needs) {
            ref *pv = nullptr;
            if (op != nullptr && dict_find_string(h.system_dict(), op, &pv) <= 0)
                missing = op;
        }
        const double py = python_seconds(pg.python);
        if (missing != nullptr) {
            std::printf("%-28s %10s %10.3f %8s  (no \"%s\" operator yet)\n", pg.name, "-", py, "-",
                        missing);
            continue;
        }
        const double t0 = now();
        const int code = h.run_raw(pg.postscript);
        const double qm = now() - t0;
        if (code != 0) {
            std::printf("%-28s failed with %d\n", pg.name, code);
            continue;
        }
        if (py > 0)
            std::printf("%-28s %10.3f %10.3f %8.2f\n", pg.name, qm, py, qm / py);
        else
            std::printf("%-28s %10.3f %10s %8s\n", pg.name, qm, "n/a", "-");
    }
    return 0;
}
