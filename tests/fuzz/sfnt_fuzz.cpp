// libFuzzer target: the input is an sfnt (seeds: the fonts that
// tests/tools/sfnt.py makes, see README.md). It becomes the sfnts of a Type
// 42 font through .buildfont42, whose glyphs 0 to 15 are drawn with
// GridFitTT 0, 1 and 2 at three sizes on a small page that is never output;
// the first byte of the input also picks how the sfnt is cut into strings.
// Each input runs twice: with the font API (FreeType renders the glyphs) and
// with the interpreter's own renderer (DisableFAPI defined true for the job,
// which the hook reads as each font is made). PostScript errors are expected
// (invalidfont above all); a crash, a hang or a sanitizer report aborts. One
// interpreter serves every input, each job between save and restore: the
// job's body runs under stopped so that its restore always runs, and a job
// that leaves the save level other than it found it aborts too (each level
// left open keeps all the job's fonts, gstates and VM, so the instance
// would grow input after input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qmapi.h"

namespace {

void *instance = nullptr;

// Standard output is dropped, except while a level query runs.
std::string *captured = nullptr;
int quiet_out(void *, const char *s, int n)
{
    if (captured != nullptr)
        captured->append(s, size_t(n));
    return n;
}

// The current save level, from vmstatus.
int save_level()
{
    std::string out;
    captured = &out;
    int exit_code = 0;
    const int code =
        qmapi_run_string(instance, "vmstatus pop pop 10 string cvs print flush", 0, &exit_code);
    captured = nullptr;
    char *end = nullptr;
    const long level = std::strtol(out.c_str(), &end, 10);
    if (code != 0 || end == out.c_str()) {
        std::fprintf(stderr, "sfnt_fuzz: vmstatus gave no level (%d, \"%s\")\n", code, out.c_str());
        std::abort();
    }
    return int(level);
}
int base_level = 0;

void start()
{
    if (qmapi_new_instance(&instance, nullptr) != 0)
        std::abort();
    qmapi_set_stdio(instance, nullptr, quiet_out, quiet_out);
    std::vector<std::string> args = {
        "sfnt_fuzz",       "-q",   "-dNOPAUSE", "-dBATCH",
        "-sDEVICE=pbmraw", "-r72", "-g120x120", "-sOutputFile=/dev/null"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    if (qmapi_init_with_args(instance, int(argv.size()), argv.data()) != 0)
        std::abort();
    base_level = save_level();
}

std::string hex_strings(const uint8_t *data, size_t size, size_t piece)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < size; i++) {
        if (i % piece == 0)
            s += i ? "> <" : "<";
        s += d[data[i] >> 4];
        s += d[data[i] & 15];
    }
    return s + ">";
}

}  // namespace

// For the replay's rounds: a full collection, so that the heap it measures
// holds only what the instance keeps.
extern "C" void QmReplayRoundEnd()
{
    if (instance == nullptr)
        return;
    int exit_code = 0;
    if (qmapi_run_string(instance, "2 vmreclaim", 0, &exit_code) != 0)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 200000)
        return 0;
    if (!instance)
        start();
    // Strings of the whole sfnt, or of an odd or even piece length.
    static const size_t pieces[4] = {1u << 30, 13, 1000, 64};
    const size_t piece = pieces[data[0] & 3];
    for (const char *renderer : {"", "userdict /DisableFAPI true put\n"}) {
        std::string job =
            std::string("save /sfnt_fuzz_save exch def\n") + renderer +
            "{ { /F mark /FontType 42 /FontMatrix [1 0 0 1 0 0] /FontName /F /Encoding [] "
            "/FontBBox [0 0 0 0] /PaintType 0 /CharStrings mark "
            "0 1 15 { dup 3 string cvs cvn exch } for .dicttomark /sfnts [ " +
            hex_strings(data + 1, size - 1, piece) +
            " ] .dicttomark .buildfont42 exch pop } stopped { clear } {\n"
            "  [ 0 1 2 ] { << /GridFitTT 3 -1 roll >> setuserparams\n"
            "    [ 7 20 100 ] { 1 index exch scalefont setfont 10 10 moveto\n"
            "      0 1 15 { 3 string cvs cvn mark exch { glyphshow } stopped { cleartomark } { pop "
            "} ifelse } for\n"
            "    } forall } forall\n"
            "  pop } ifelse\n"
            "} stopped pop clear sfnt_fuzz_save restore\n";
        int exit_code = 0;
        (void)qmapi_run_string(instance, job.c_str(), 0, &exit_code);
        const int level = save_level();
        if (level != base_level) {
            std::fprintf(stderr, "sfnt_fuzz: the job left save level %d (it started at %d)\n",
                         level, base_level);
            std::abort();
        }
    }
    return 0;
}
