// libFuzzer target: an input runs as a PostScript job through the whole
// interpreter with the built-in start-up file, as "qm -q -dNODISPLAY
// -dNOPAUSE -dBATCH" would run it: from standard input, or (when the input
// starts with "%c") as a -c text handed over in a few pieces. A fresh
// instance runs each input, so a finding replays on its own.
//
// A job that loops for ever is not a finding: a time-slice hook stops the
// run after a budget of interpreter steps (QM_FUZZ_STEPS, default 500000)
// or of time (QM_FUZZ_SECONDS, default 5). The slices are short
// (QM_FUZZ_TICKS steps, default 16) so that loops whose every turn ends in
// an error count too: each error leaves the interpreter loop, which starts
// its next slice afresh. The ending (device close, final restore) then runs
// with a fresh budget. Errors of the job are expected; a crash, a sanitizer
// report, a hang inside one step, or an ending that cannot finish aborts.
//
// Built with QM_PAGE_FUZZ (the target page_fuzz), the job draws instead:
// on a raster device picked by the input's length (ppmraw, pbmraw, pgmraw,
// pkmraw, bitcmyk, pngalpha, or png16m with alpha bits), at a low
// resolution, into a page buffer in memory that each showpage writes to
// /dev/null. The default restricted mode holds as for any file job. An
// input that names OutputFile, a %pipe% or .putdeviceparams is skipped, so
// that the fuzzer never writes or runs anything outside its page; the
// device parameters it may change are the others.
//
// Built with QM_PDF_FUZZ (the target pdf_fuzz, pdf_fuzz.cpp), the input is a
// PDF document: it is written to a scratch file, opened with runpdfbegin in
// the restricted mode, every object its cross-reference data list is
// resolved and every page is set up and painted, each step under stopped.
//
// Built with QM_SHFILL_FUZZ (the target shfill_fuzz) as a page job, the
// input is the data of a mesh shading: a fixed PostScript prelude reads it
// from standard input and makes from its first 16 bytes a shading
// dictionary of ShadingType 4 to 7 (colour space, DataSource kind, bit
// counts, VerticesPerRow, Decode, Function, BBox and CTM scale picked by
// them; see shfill_job), the rest being the DataSource (the bytes as a
// string or a file, or as numbers, each pair of bytes a signed value / 128).
// The shading is painted by shfill and as a PatternType 2 fill, each under
// stopped.
//
// QM_FUZZ_ECHO=1 copies the job's output to standard error, for replaying
// a finding by hand. QM_FUZZ_BUDGET_DIR=<dir> keeps a copy of each input
// that the budget stopped there, for a look at the ones that should not loop.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#ifdef QM_PDF_FUZZ
#include <unistd.h>
#endif

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/icontext.h"
#include "psi/imain.h"
#include "qmapi.h"

namespace {

struct job_input {
    const uint8_t *data;
    size_t size, pos;
    size_t chunk;  // bytes handed over per standard-input read
};

job_input input;
bool echo = false;
const char *budget_dir = nullptr;
long step_budget = 500000;
int slice_ticks = 16;
double time_budget = 5;
std::chrono::steady_clock::time_point started;
long steps_left = 0;
bool budget_spent = false;

int host_in(void *, char *buf, int len)
{
    size_t n = input.size - input.pos;
    if (n > input.chunk)
        n = input.chunk;
    if (n > size_t(len))
        n = size_t(len);
    std::memcpy(buf, input.data + input.pos, n);
    input.pos += n;
    return int(n);
}

#ifdef QM_PDF_FUZZ
// Pages the PDF job showed (it prints a marker line after each one).
int pdf_pages_shown = 0;
std::string pdf_out_tail;
const char pdf_page_mark[] = "%pdf_fuzz:page-shown";
#endif

int host_out(void *, const char *s, int n)
{
    if (echo)
        std::fwrite(s, 1, size_t(n), stderr);
#ifdef QM_PDF_FUZZ
    // The markers are counted across pieces of output: only a marker's
    // length of text is kept between calls.
    pdf_out_tail.append(s, size_t(n));
    for (size_t at; (at = pdf_out_tail.find(pdf_page_mark)) != std::string::npos;) {
        ++pdf_pages_shown;
        pdf_out_tail.erase(0, at + sizeof pdf_page_mark - 1);
    }
    if (pdf_out_tail.size() > sizeof pdf_page_mark)
        pdf_out_tail.erase(0, pdf_out_tail.size() - sizeof pdf_page_mark);
#endif
    return n;
}

// Called by the interpreter loop once per time slice.
int budget_slice(qm_context_state_t **)
{
    steps_left -= slice_ticks;
    if (steps_left >= 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() <
            time_budget)
        return 0;
    budget_spent = true;
    return qm_error_interrupt;
}

void init_settings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *e = std::getenv("QM_FUZZ_ECHO");
    echo = e != nullptr && *e == '1';
    budget_dir = std::getenv("QM_FUZZ_BUDGET_DIR");
    if (const char *s = std::getenv("QM_FUZZ_STEPS"); s != nullptr && std::atol(s) > 0)
        step_budget = std::atol(s);
    if (const char *s = std::getenv("QM_FUZZ_SECONDS"); s != nullptr && std::atof(s) > 0)
        time_budget = std::atof(s);
    if (const char *s = std::getenv("QM_FUZZ_TICKS"); s != nullptr && std::atoi(s) > 0)
        slice_ticks = std::atoi(s);
}

void arm_budget(qm_main_instance *minst)
{
    steps_left = step_budget;
    started = std::chrono::steady_clock::now();
    budget_spent = false;
    if (minst->i_ctx_p != nullptr) {
        minst->i_ctx_p->time_slice_proc = budget_slice;
        minst->i_ctx_p->time_slice_ticks = slice_ticks;
    }
}

// Keeps the input in budget_dir under a name made from its bytes.
void keep_input(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string path = std::string(budget_dir) + "/budget-" +
                             std::to_string(std::hash<std::string>{}(bytes));
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

qm_main_instance *minst_of(void *instance)
{
    return get_minst_from_memory(static_cast<qm_lib_ctx *>(instance)->memory);
}

// Runs the job as a -c text, in up to three pieces cut where its bytes say.
int run_as_text(void *instance, const uint8_t *data, size_t size)
{
    int exit_code = 0;
    int code = qmapi_run_string_begin(instance, 0, &exit_code);
    if (code < 0)
        return code;
    size_t cuts[2] = {size / 3, (2 * size) / 3};
    if (size > 3) {
        cuts[0] = data[2] % size;
        cuts[1] = cuts[0] + (size - cuts[0]) / 2;
    }
    size_t from = 0;
    for (size_t k = 0; k <= 2; ++k) {
        const size_t to = k < 2 ? cuts[k] : size;
        if (to > from) {
            code = qmapi_run_string_continue(instance, reinterpret_cast<const char *>(data + from),
                                             unsigned(to - from), 0, &exit_code);
            if (code != qm_error_NeedInput)
                return code;
            from = to;
        }
    }
    return qmapi_run_string_end(instance, 0, &exit_code);
}

#ifdef QM_PAGE_FUZZ
bool contains(const uint8_t *data, size_t size, const char *word)
{
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= size; ++i)
        if (std::memcmp(data + i, word, n) == 0)
            return true;
    return false;
}

// The switches of a page job: a device and resolution the input's length picks.
std::vector<std::string> page_switches(size_t size)
{
    static const char *const devices[][2] = {
        {"ppmraw", nullptr},
        {"pbmraw", nullptr},
        {"pgmraw", nullptr},
        {"pkmraw", nullptr},
        {"bitcmyk", "-dGrayValues=16"},
        {"pngalpha", nullptr},
        {"png16m", "-dGraphicsAlphaBits=4"},
    };
    const size_t n = sizeof devices / sizeof devices[0];
    const auto &d = devices[size % n];
    std::vector<std::string> args = {"qm",
                                     "-q",
                                     "-dNOPAUSE",
                                     "-dBATCH",
                                     std::string("-sDEVICE=") + d[0],
                                     (size / n) % 2 == 0 ? "-r36" : "-r50",
                                     "-sOutputFile=/dev/null"};
    if (d[1] != nullptr)
        args.push_back(d[1]);
    if (d[1] != nullptr && std::strcmp(d[0], "png16m") == 0)
        args.push_back("-dTextAlphaBits=4");
    return args;
}
#endif

#ifdef QM_SHFILL_FUZZ
// The job that makes the input's bytes into a mesh shading and paints it:
// they are read as a string from the job itself.
std::string shfill_job(const uint8_t *data, size_t n)
{
    std::string job = "/d currentfile " + std::to_string(n) + " string readstring\n";
    job.append(reinterpret_cast<const char *>(data), n);
    return job +
           " pop def\n"
           "/b { d exch get } def /f 0 b def\n"
           "/sp f -4 bitshift 3 and def\n"
           "/nc [1 3 4 1] sp get def\n"
           "/rest d 16 d length 16 sub getinterval def\n"
           "/src f 4 and 0 ne\n"
           " { [ 0 2 rest length 2 sub { dup rest exch get 8 bitshift exch 1 add rest exch get "
           "add\n"
           "     32768 sub 128 div } for ] }\n"
           " { f 64 and 0 ne { rest 0 () /SubFileDecode filter } { rest } ifelse } ifelse def\n"
           "/dec [ 5 b 16 mod 4 add 0 max { 0 } repeat ] def\n"
           "0 1 dec length 1 sub { dup 6 add 15 min b 128 sub 8 div dec 3 1 roll put } for\n"
           "/sh mark /ShadingType f 3 and 4 add\n"
           " /ColorSpace [ /DeviceGray /DeviceRGB /DeviceCMYK\n"
           "   [ /Indexed /DeviceRGB 3 <ff000000ff000000ffffffff> ] ] sp get\n"
           " /DataSource src /BitsPerCoordinate 1 b /BitsPerComponent 2 b /BitsPerFlag 3 b\n"
           " /VerticesPerRow 4 b 16 mod /Decode dec\n"
           " f 8 and 0 ne { /Function << /FunctionType 2 /Domain [0 1] /C0 [ nc { 0 } repeat ]\n"
           "   /C1 [ nc { 1 } repeat ] /N 1 >> } if\n"
           " f 128 and 0 ne { /BBox [ 5 b 6 b 7 b 8 b ] } if\n"
           " .dicttomark def\n"
           "15 b 16 mod 1 add 4 div dup scale\n"
           "{ sh shfill } stopped pop\n"
           "{ << /PatternType 2 /Shading sh >> matrix makepattern setpattern 0 0 40 40 rectfill }\n"
           " stopped pop\n"
           "showpage\n";
}
#endif

#ifdef QM_PDF_FUZZ
// The job of a PDF input stored at path: open, resolve, set up, close.
std::string pdf_job(const std::string &path)
{
    // Each step under stopped; what a failed step leaves on the stacks goes.
    return "/pdf_fuzz_tidy { clear countdictstack pdf_fuzz_d sub { end } repeat } bind def"
           // One procedure, made before the document's save, so that the
           // restore at its end finds nothing newer on the stacks.
           " { (" +
           path +
           ") (r) file .setsafe { runpdfbegin } stopped not {"
           " /pdf_fuzz_d countdictstack def"
           " 1 1 Objects llength 1 sub { dup Generations exch lget dup 0 gt"
           "   { 1 sub { resolveR } stopped { pdf_fuzz_tidy } { pop } ifelse } { pop pop } ifelse "
           "} for"
           " 1 1 PageCount { { pdfgetpage pdfshowpage } stopped { pdf_fuzz_tidy }"
           " { (\\n" +
           std::string(pdf_page_mark) +
           "\\n) print flush } ifelse } for"
           " { runpdfend } stopped pop } if } exec";
}

// Whether the bytes hold what a reader can reach a page by, whatever else
// is damaged: a page object ("/Type /Page", not "/Pages") in an object
// ("obj"). A document refused although it has one is worth a look: the
// cross-reference rebuild and the skipping of bad objects should reach it.
bool pdf_page_reachable(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (bytes.find(" obj") == std::string::npos)
        return false;
    for (size_t at = 0; (at = bytes.find("/Type", at)) != std::string::npos;) {
        at += 5;
        size_t p = at;
        while (p < bytes.size() && std::strchr(" \t\r\n\f", bytes[p]) != nullptr && bytes[p] != 0)
            ++p;
        if (bytes.compare(p, 5, "/Page") == 0 && (p + 5 >= bytes.size() || bytes[p + 5] != 's'))
            return true;
    }
    return false;
}

// Documents refused while a page was reachable: counted and summed up at
// the end; QM_FUZZ_REFUSED_DIR=<dir> keeps a copy of each, and
// QM_FUZZ_REFUSED=abort makes each a finding (libFuzzer keeps it).
long pdf_refused = 0;
void pdf_report_refused()
{
    if (pdf_refused > 0)
        std::fprintf(stderr, "pdf_fuzz: %ld documents refused while a page was reachable\n",
                     pdf_refused);
}

void pdf_check_refused(const uint8_t *data, size_t size, bool stopped_by_budget)
{
    if (pdf_pages_shown > 0 || stopped_by_budget || !pdf_page_reachable(data, size))
        return;
    if (pdf_refused++ == 0)
        std::atexit(pdf_report_refused);
    if (const char *dir = std::getenv("QM_FUZZ_REFUSED_DIR")) {
        const std::string bytes(reinterpret_cast<const char *>(data), size);
        const std::string path = std::string(dir) + "/refused-" +
                                 std::to_string(std::hash<std::string>{}(bytes));
        if (FILE *f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    if (const char *e = std::getenv("QM_FUZZ_REFUSED");
        e != nullptr && std::strcmp(e, "abort") == 0) {
        std::fprintf(stderr, "pdf_fuzz: the document was refused while a page was reachable\n");
        std::abort();
    }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65535)
        return 0;
    init_settings();
#if defined(QM_PAGE_FUZZ) && !defined(QM_SHFILL_FUZZ)
    if (contains(data, size, "OutputFile") || contains(data, size, "%pipe%") ||
        contains(data, size, "putdeviceparams"))
        return 0;
#endif
#ifdef QM_SHFILL_FUZZ
    if (size < 16)
        return 0;
    const std::string job = shfill_job(data, size);
    input = {reinterpret_cast<const uint8_t *>(job.data()), job.size(), 0, job.size()};
#else
    input = {data, size, 0, size_t(1) + (size * 7919) % 4096};
#endif

    void *instance = nullptr;
    if (qmapi_new_instance(&instance, nullptr) != 0)
        std::abort();
    qmapi_set_stdio(instance, host_in, host_out, host_out);
#ifdef QM_PAGE_FUZZ
    std::vector<std::string> args = page_switches(size);
#elif defined(QM_PDF_FUZZ)
    std::vector<std::string> args = {"qm",        "-q",      "-dNODISPLAY",
                                     "-dNOPAUSE", "-dBATCH", "-dNOSAFER"};
    char path[] = "/tmp/pdf_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, data, size) != ssize_t(size))
        std::abort();
    close(fd);
#else
    std::vector<std::string> args = {"qm", "-q", "-dNODISPLAY", "-dNOPAUSE", "-dBATCH"};
#endif
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (qmapi_init_with_args(instance, int(args.size()), argv.data()) != 0) {
        std::fprintf(stderr, "interp_fuzz: the start-up failed\n");
        std::abort();
    }
    qm_main_instance *minst = minst_of(instance);
    arm_budget(minst);
    int exit_code = 0;
#ifdef QM_PDF_FUZZ
    pdf_pages_shown = 0;
    pdf_out_tail.clear();
    (void)qmapi_run_string(instance, pdf_job(path).c_str(), 0, &exit_code);
    unlink(path);
    pdf_check_refused(data, size, budget_spent);
#elif defined(QM_SHFILL_FUZZ)
    (void)qmapi_run_string(instance, ".runstdin", 0, &exit_code);
#else
    if (size >= 2 && data[0] == '%' && data[1] == 'c')
        (void)run_as_text(instance, data, size);
    else
        (void)qmapi_run_string(instance, ".runstdin", 0, &exit_code);
#endif
    const bool stopped_by_budget = budget_spent;
    if (stopped_by_budget && budget_dir != nullptr)
        keep_input(data, size);
    // The ending runs PostScript too; it gets a budget of its own and must
    // finish within it.
    arm_budget(minst);
    qmapi_exit(instance);
    if (budget_spent) {
        std::fprintf(stderr, "interp_fuzz: the ending did not finish%s\n",
                     stopped_by_budget ? " (after a job stopped by the budget)" : "");
        std::abort();
    }
    qmapi_delete_instance(instance);
    return 0;
}
