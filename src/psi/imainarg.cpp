// The command line.
#include "psi/imainarg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "base/platform.h"
#include "base/platform_files.h"
#include "base/vector_trace.h"
#include "device/device.h"
#include "gfx/gstate.h"
#include "psi/build_config.h"
#include "psi/iargfile.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iscan.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "stream/iodev.h"

namespace {

constexpr unsigned max_run_buffer_size = 1024;
constexpr long max_heap_kbytes = 2097151;

// Flushes PostScript's %stdout and the library context's standard output.
// Flushes the page too.
void flush_output(qm_main_instance *minst)
{
    qm_main_flush_stdout(minst);
    if (minst->i_ctx_p != nullptr && minst->i_ctx_p->pgs != nullptr)
        (void)qm_flushpage(minst->i_ctx_p->pgs);
}

// A message of a switch on standard output.
#define sw_message(minst, ...) outprintf((minst)->heap, __VA_ARGS__)

// Enters a value under a name (len bytes of text) in systemdict.
int enter_name(qm_main_instance *minst, const char *name, size_t len, const ref *value)
{
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    if (len >= 0x10000)
        qm_return_error(qm_error_limitcheck);
    ref nref;
    int code = names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(name),
                         unsigned(len), &nref, 1);
    if (code < 0)
        return code;
    code = dict_put(systemdict, &nref, value, &i_ctx_p->dict_stack);
    return code < 0 ? code : 0;
}

int enter_name(qm_main_instance *minst, const char *name, const ref *value)
{
    return enter_name(minst, name, std::strlen(name), value);
}

int enter_bool(qm_main_instance *minst, const char *name, bool b)
{
    ref v;
    make_bool(&v, b);
    return enter_name(minst, name, &v);
}

// A read-only foreign string over a heap copy of the text.
int make_heap_string(qm_main_instance *minst, const char *text, ref *pstr, client_name_t cname)
{
    const size_t n = std::strlen(text);
    if (n > 0xffff)
        qm_return_error(qm_error_limitcheck);
    byte *copy = n > 0 ? qm_alloc_bytes(minst->heap, unsigned(n), cname) : nullptr;
    if (n > 0 && copy == nullptr) {
        qm_lprintf(minst->heap, "Out of memory!\n");
        return qm_error_Fatal;
    }
    if (n > 0)
        std::memcpy(copy, text, n);
    make_const_string(pstr, a_readonly | avm_foreign, unsigned(n),
                      copy != nullptr ? copy : reinterpret_cast<const byte *>(""));
    return 0;
}

// The value of a -d switch: the first token of the text. Prints the
// switch's message and returns -100 when it is not acceptable.
int scan_define_value(qm_main_instance *minst, const char *text, ref *value)
{
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    const size_t n = std::strlen(text);
    if (n > 0xffff) {
        sw_message(minst, "-dname= must be followed by a valid token\n");
        return qm_error_Fatal;
    }
    ref str;
    make_const_string(&str, a_readonly | avm_foreign, unsigned(n),
                      reinterpret_cast<const byte *>(text));
    // Objects the value makes (strings, arrays) go into system VM.
    const unsigned space = idmemory->current_space;
    ialloc_set_space(idmemory, avm_system);
    qm_scan_context sctx;
    interp_scan_context(i_ctx_p, &sctx);
    const int code = qm_scan_string_token_options(&sctx, &str, value, 0);
    ialloc_set_space(idmemory, space);
    make_t(&i_ctx_p->error_object, t_invalid);
    if (code != 0) {
        sw_message(minst, "-dname= must be followed by a valid token\n");
        return qm_error_Fatal;
    }
    if (r_has_type(value, t_name) && r_is_executable(value)) {
        const byte *chars;
        unsigned len;
        name_string_of(the_name_table(imemory), value, &chars, &len);
        auto is = [&](const char *s) {
            return len == std::strlen(s) && std::memcmp(chars, s, len) == 0;
        };
        if (is("null"))
            make_null(value);
        else if (is("true"))
            make_true(value);
        else if (is("false"))
            make_false(value);
        else {
            sw_message(minst, "-dvar=name requires name=null, true, or false\n");
            return qm_error_Fatal;
        }
    }
    return 0;
}

// "-sstdout=...": where standard output goes from now on.
int redirect_stdout(qm_main_instance *minst, const char *value)
{
    qm_lib_ctx *ctx = minst->heap->lib_ctx;
    ctx->stdout_is_redirected = false;
    ctx->stdout_to_stderr = false;
    if (ctx->fstdout2 != nullptr && ctx->fstdout2 != ctx->fstdout && ctx->fstdout2 != ctx->fstderr)
        std::fclose(ctx->fstdout2);
    ctx->fstdout2 = nullptr;
    if (*value == 0 || std::strcmp(value, "-") == 0 || std::strcmp(value, "%stdout") == 0)
        return 0;
    if (std::strcmp(value, "%stderr") == 0) {
        ctx->stdout_to_stderr = true;
    } else {
        ctx->fstdout2 = qp_fopen(value, "w");
        if (ctx->fstdout2 == nullptr)
            qm_return_error(qm_error_invalidfileaccess);
    }
    ctx->stdout_is_redirected = true;
    return 0;
}

// "-d" and "-s": name, name=value or name#value.
int define_switch(qm_main_instance *minst, const char *adef, bool is_string)
{
    const char *eqp = std::strchr(adef, '=');
    if (eqp == nullptr)
        eqp = std::strchr(adef, '#');
    if (eqp == adef) {
        sw_message(minst, "Usage: -dname, -dname=token, -sname=string\n");
        return qm_error_Fatal;
    }
    int code = qm_main_init1(minst);
    if (code < 0)
        return code;
    const size_t nlen = eqp != nullptr ? size_t(eqp - adef) : std::strlen(adef);
    ref value;
    if (is_string) {
        const char *text = eqp != nullptr ? eqp + 1 : "";
        if ((code = make_heap_string(minst, text, &value, "-s")) < 0)
            return code;
        if (nlen == 6 && std::memcmp(adef, "stdout", 6) == 0 &&
            (code = redirect_stdout(minst, text)) < 0)
            return code;
    } else if (eqp == nullptr) {
        make_true(&value);
    } else if ((code = scan_define_value(minst, eqp + 1, &value)) < 0) {
        return code;
    }
    return enter_name(minst, adef, nlen, &value);
}

// Standard input run as a job ("-" and "-_").
int run_stdin(qm_main_instance *minst, arg_source_list *pal, bool interactive)
{
    minst->heap->lib_ctx->stdin_is_interactive = interactive;
    minst->run_start = 0;
    int code = swproc(minst, "-dNOPAUSE", pal);
    if (code < 0)
        return code;
    if ((code = qm_main_init2(minst)) < 0)
        return code;
    code = run_string(minst, ".runstdin", runFlush);
    return code < 0 ? code : 0;
}

// "-@", "--" and "-+": the next argument is a file, the ones after it its
// ARGUMENTS.
int run_with_arguments(qm_main_instance *minst, const char *arg, arg_source_list *pal)
{
    int code = 0;
    const char *psarg = arg_next(pal, &code);
    if (code < 0)
        return qm_error_Fatal;
    if (psarg == nullptr) {
        sw_message(minst, "Usage: qm ... -%c file.ps arg1 ... argn\n", arg[1]);
        arg_finit(pal);
        return qm_error_Fatal;
    }
    char *file = arg_copy(psarg, minst->heap);
    if (file == nullptr)
        return qm_error_Fatal;
    code = qm_main_init2(minst);
    if (code >= 0)
        code = run_string(minst, "userdict/ARGUMENTS[", 0);
    while (code >= 0) {
        const char *a = arg_next(pal, &code);
        if (a == nullptr)
            break;
        code = runarg(minst, "", a, "", runInit);
    }
    if (code >= 0)
        (void)runarg(minst, "]put", file, ".runfile", runInit | runFlush | runArgFile);
    qm_free_object(minst->heap, file, "arg_copy");
    return code < 0 ? code : qm_error_Quit;
}

// "-c": the arguments up to the next switch are PostScript.
int run_commands(qm_main_instance *minst, arg_source_list *pal)
{
    int code = qm_main_init2(minst);
    if (code < 0)
        return code;
    const bool ats = pal->expand_ats;
    pal->expand_ats = false;
    for (;;) {
        const char *a = arg_next(pal, &code);
        if (a == nullptr)
            break;
        if (a[0] == '@' || (a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])))) {
            // Handed back to be processed next.
            char *copy = arg_copy(a, minst->heap);
            if (copy == nullptr) {
                code = qm_error_Fatal;
            } else if (arg_push_memory_string(pal, copy, true, minst->heap) != 0) {
                qm_free_object(minst->heap, copy, "arg_copy");
                code = qm_error_Fatal;
            }
            break;
        }
        code = runarg(minst, "", a, ".runstring", 0);
        if (code < 0)
            break;
    }
    pal->expand_ats = ats;
    return code < 0 ? code : 0;
}

// "-X": one binary token and "== flush" through the string-run protocol.
int run_binary_token_test(qm_main_instance *minst)
{
    int code = qm_main_init2(minst);
    if (code < 0)
        return code;
    static const char token[] = {char(142), 3, 'a', 'b', 'c'};
    static const char print[] = "== flush\n";
    int exit_code = 0;
    ref error_object;
    code = qm_main_run_string_begin(minst, 1, &exit_code, &error_object);
    if (code >= 0)
        code =
            qm_main_run_string_continue(minst, token, sizeof token, 1, &exit_code, &error_object);
    if (code >= 0 || code == qm_error_NeedInput)
        code = qm_main_run_string_continue(minst, print, sizeof print - 1, 1, &exit_code,
                                           &error_object);
    if (code >= 0 || code == qm_error_NeedInput)
        (void)qm_main_run_string_end(minst, 1, &exit_code, &error_object);
    return qm_error_Quit;
}

}  // namespace

void set_debug_flags(const char *arg, char *flags)
{
    char value = 1;
    if (*arg == '-') {
        value = 0;
        ++arg;
    }
    for (; *arg != 0; ++arg)
        flags[static_cast<unsigned char>(*arg) & 0x7f] = value;
}

int swproc(qm_main_instance *minst, const char *arg, arg_source_list *pal)
{
    const char sw = arg[1];
    const char *value = sw != 0 ? arg + 2 : arg + 1;
    int code = 0;
    switch (sw) {
    case 0:
        return run_stdin(minst, pal, true);
    case '_':
        return run_stdin(minst, pal, false);
    case '-':
    case '+':
        if (*value != 0)
            return 1;
        pal->expand_ats = false;
        return run_with_arguments(minst, arg, pal);
    case '@':
        if (*value != 0)
            return 1;
        return run_with_arguments(minst, arg, pal);
    case '?':
    case 'h':
        print_help(minst);
        return qm_error_Info;
    case 'A':
    case 'E': {
        const int flag = sw == 'A' ? '@' : '#';
        if (*value == 0)
            qm_debug[flag] = 1;
        else if (std::strcmp(value, "-") == 0)
            qm_debug[flag] = 0;
        else {
            sw_message(minst, "-%c may only be followed by -\n", sw);
            return qm_error_Fatal;
        }
        return 0;
    }
    case 'B': {
        if (std::strcmp(value, "-") == 0) {
            minst->run_buffer_size = 0;
            return 0;
        }
        unsigned n = 0;
        char extra;
        if (std::sscanf(value, "%u%c", &n, &extra) != 1 || n < 1 || n > max_run_buffer_size) {
            sw_message(minst, "-B must be followed by - or size between 1 and %u\n",
                       max_run_buffer_size);
            return qm_error_Fatal;
        }
        minst->run_buffer_size = n;
        return 0;
    }
    case 'c':
        return run_commands(minst, pal);
    case 'd':
    case 'D':
        return define_switch(minst, value, false);
    case 's':
    case 'S':
        return define_switch(minst, value, true);
    case 'f':
        return *value != 0 ? argproc(minst, value) : 0;
    case 'F': {
        if (*value == 0) {
            sw_message(minst, "-F requires a file name\n");
            return qm_error_Fatal;
        }
        const uint32_t bsize = minst->run_buffer_size;
        minst->run_buffer_size = 1;
        code = argproc(minst, value);
        minst->run_buffer_size = bsize;
        return code;
    }
    case 'g': {
        long width = 0, height = 0;
        char extra;
        if (std::sscanf(value, "%ldx%ld%c", &width, &height, &extra) != 2 || width < INT32_MIN ||
            width > INT32_MAX || height < INT32_MIN || height > INT32_MAX) {
            sw_message(minst, "-g must be followed by <width>x<height>\n");
            return qm_error_Fatal;
        }
        if ((code = qm_main_init1(minst)) < 0)
            return code;
        ref v;
        make_int(&v, int32_t(width));
        if ((code = enter_name(minst, "DEVICEWIDTH", &v)) < 0)
            return code;
        make_int(&v, int32_t(height));
        if ((code = enter_name(minst, "DEVICEHEIGHT", &v)) < 0)
            return code;
        return enter_bool(minst, "FIXEDMEDIA", true);
    }
    case 'I': {
        if (*value == 0)
            return 0;
        // The path keeps pointers into the text: it lives with the instance.
        char *dirs = arg_copy(value, minst->heap);
        if (dirs == nullptr)
            return qm_error_Fatal;
        (void)qm_main_add_lib_path(minst, dirs);
        return 0;
    }
    case 'K': {
        long n = 0;
        char extra;
        if (std::sscanf(value, "%ld%c", &n, &extra) != 1 || n < 1 || n > max_heap_kbytes) {
            sw_message(minst, "-K<numK> must have 1 <= numK <= %ld\n", max_heap_kbytes);
            return qm_error_Fatal;
        }
        static_cast<qm_malloc_memory_t *>(minst->heap)->limit = n * 1024;
        return 0;
    }
    case 'M':
    case 'N': {
        unsigned n = 0;
        if (std::sscanf(value, "%u", &n) == 1) {
            const uint64_t bytes = uint64_t(n) * 1024;
            const uint32_t v = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
            if (sw == 'M')
                minst->memory_chunk_size = v;
            else
                minst->name_table_size = v;
        }
        return 0;
    }
    case 'o': {
        const char *file = value;
        if (*file == 0) {
            file = arg_next(pal, &code);
            if (code < 0)
                return qm_error_Fatal;
            if (file == nullptr) {
                sw_message(minst, "-o requires a file name\n");
                return qm_error_Fatal;
            }
        }
        ref v;
        if ((code = make_heap_string(minst, file, &v, "-o")) < 0)
            return code;
        if ((code = qm_main_init1(minst)) < 0 || (code = enter_name(minst, "OutputFile", &v)) < 0 ||
            (code = enter_bool(minst, "NOPAUSE", true)) < 0 ||
            (code = enter_bool(minst, "BATCH", true)) < 0)
            return code;
        return 0;
    }
    case 'P':
        if (*value == 0)
            minst->search_here_first = 1;
        else if (std::strcmp(value, "-") == 0)
            minst->search_here_first = 0;
        else {
            sw_message(minst, "Only -P or -P- is allowed.\n");
            return qm_error_Fatal;
        }
        return 0;
    case 'q':
        if ((code = qm_main_init1(minst)) < 0)
            return code;
        return enter_bool(minst, "QUIET", true);
    case 'r': {
        float xres = 0, yres = 0;
        char extra;
        switch (std::sscanf(value, "%fx%f%c", &xres, &yres, &extra)) {
        case 1:
            yres = xres;
            break;
        case 2:
            break;
        default:
            sw_message(minst, "-r must be followed by <res> or <xres>x<yres>\n");
            return qm_error_Fatal;
        }
        if ((code = qm_main_init1(minst)) < 0)
            return code;
        ref v;
        make_real(&v, xres);
        if ((code = enter_name(minst, "DEVICEXRESOLUTION", &v)) < 0)
            return code;
        make_real(&v, yres);
        if ((code = enter_name(minst, "DEVICEYRESOLUTION", &v)) < 0)
            return code;
        return enter_bool(minst, "FIXEDRESOLUTION", true);
    }
    case 'T':
        set_debug_flags(value, vd_flags);
        return 0;
    case 'u': {
        if (*value == 0) {
            sw_message(minst, "-u requires a name to undefine.\n");
            return qm_error_Fatal;
        }
        if ((code = qm_main_init1(minst)) < 0)
            return code;
        i_ctx_t *i_ctx_p = minst->i_ctx_p;
        ref nref;
        if (names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(value),
                      unsigned(std::strlen(value)), &nref, -1) >= 0)
            (void)dict_undef(systemdict, &nref);
        return 0;
    }
    case 'v':
        print_revision(minst);
        return qm_error_Info;
    case 'X':
        return run_binary_token_test(minst);
    case 'Z':
        set_debug_flags(value, qm_debug);
        return 0;
    default:
        return 1;
    }
}

int argproc(qm_main_instance *minst, const char *arg)
{
    int code = qm_main_init1(minst);
    if (code < 0)
        return code;
    char *file = arg_copy(arg, minst->heap);
    if (file == nullptr)
        return qm_error_Fatal;
    if (minst->run_buffer_size == 0) {
        code = runarg(minst, "", file, ".runfile", runInit | runFlush | runArgFile);
        qm_free_object(minst->heap, file, "arg_copy");
        return code;
    }
    // The file is read here and fed to the interpreter in pieces.
    FILE *f = qp_fopen(file, "rb");
    if (f == nullptr) {
        sw_message(minst, "Unable to open %s for reading", file);
        qm_free_object(minst->heap, file, "arg_copy");
        return qm_error_invalidfileaccess;
    }
    qm_free_object(minst->heap, file, "arg_copy");
    if ((code = qm_main_init2(minst)) < 0) {
        std::fclose(f);
        return code;
    }
    int exit_code = 0;
    ref error_object;
    make_null(&error_object);
    code = qm_main_run_string_begin(minst, minst->user_errors, &exit_code, &error_object);
    if (code >= 0) {
        char buf[max_run_buffer_size];
        do {
            const size_t n = std::fread(buf, 1, minst->run_buffer_size, f);
            if (n == 0) {
                code = qm_main_run_string_end(minst, minst->user_errors, &exit_code, &error_object);
                break;
            }
            code = qm_main_run_string_continue(minst, buf, unsigned(n), minst->user_errors,
                                               &exit_code, &error_object);
        } while (code == qm_error_NeedInput);
    }
    std::fclose(f);
    flush_output(minst);
    return run_finish(minst, code, exit_code, &error_object);
}

int runarg(qm_main_instance *minst, const char *pre, const char *arg, const char *post, int options)
{
    if (options & runInit) {
        const int code = qm_main_init2(minst);
        if (code < 0)
            return code;
    }
    const size_t plen = std::strlen(pre), alen = std::strlen(arg), slen = std::strlen(post);
    const size_t len = plen + 2 + 2 * alen + slen + 1;
    char *line = len <= 0xffffffffu ? reinterpret_cast<char *>(
                                          qm_alloc_bytes(minst->heap, unsigned(len), "argproc"))
                                    : nullptr;
    if (line == nullptr) {
        qm_lprintf(minst->heap, "Out of memory!\n");
        return qm_error_VMerror;
    }
    static const char hex[] = "0123456789abcdef";
    char *p = line;
    std::memcpy(p, pre, plen);
    p += plen;
    *p++ = '<';
    for (size_t i = 0; i < alen; ++i) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        *p++ = hex[c >> 4];
        *p++ = hex[c & 15];
    }
    *p++ = '>';
    std::memcpy(p, post, slen + 1);
    // Only a file named on the command line opens unchecked; "-c" text and
    // the ARGUMENTS strings run under the same rules as the job.
    minst->i_ctx_p->starting_arg_file = (options & runArgFile) != 0;
    minst->i_ctx_p->arg_file_opened = false;
    const int code = run_string(minst, line, options & ~runArgFile);
    if (minst->i_ctx_p != nullptr)
        minst->i_ctx_p->starting_arg_file = false;
    qm_free_object(minst->heap, line, "argproc");
    return code;
}

int run_string(qm_main_instance *minst, const char *str, int options)
{
    int exit_code = 0;
    ref error_object;
    make_null(&error_object);
    const int code = qm_main_run_string(minst, str, minst->user_errors, &exit_code, &error_object);
    if ((options & runFlush) || code != 0)
        flush_output(minst);
    return run_finish(minst, code, exit_code, &error_object);
}

int run_finish(qm_main_instance *minst, int code, int exit_code, const ref *perror_object)
{
    switch (code) {
    case 0:
    case qm_error_Quit:
        break;
    case qm_error_Fatal:
        emprintf_program_ident(minst->heap, qm_program_name(), qm_revision_number());
        errprintf(minst->heap, "Unrecoverable error, exit code %d\n", exit_code);
        break;
    default:
        qm_main_dump_stack(minst, code, perror_object);
        break;
    }
    return code;
}

FILE *qm_main_arg_fopen(const char *fname, void *vminst)
{
    auto *minst = static_cast<qm_main_instance *>(vminst);
    qm_main_set_lib_paths(minst);
    return qm_main_lib_fopen(minst, fname);
}

int qm_main_run_start(qm_main_instance *minst)
{
    return run_string(minst, "systemdict /start get exec", runFlush);
}

// ---- Help and revision ----------------------------------------------------------------

void print_revision(const qm_main_instance *minst)
{
    printf_program_ident(minst->heap, qm_build_conf().product, qm_build_conf().revision);
    outprintf(minst->heap, " (%d-%02d-%02d)\n%s\n", int(qm_build_conf().revisiondate / 10000),
              int(qm_build_conf().revisiondate / 100 % 100),
              int(qm_build_conf().revisiondate % 100), qm_build_conf().copyright);
}

void print_help(qm_main_instance *minst)
{
    qm_memory_t *mem = minst->heap;
    print_revision(minst);
    outprintf(mem, "%s",
              "Usage: qm [switches] [file1.ps file2.ps ...]\n"
              "Most frequently used switches: (you can use # in place of =)\n"
              " -dNOPAUSE           no pause after page   | -q       `quiet', fewer messages\n"
              " -g<width>x<height>  page size in pixels   | -r<res>  pixels/inch resolution\n");
    outprintf(mem, "%s",
              " -sDEVICE=<devname>  select device         | -dBATCH  exit after last file\n"
              " -sOutputFile=<file> select output file: - for stdout, |command for pipe,\n"
              "                                         embed %d or %ld for page #\n");
    outprintf(mem, "Input formats:");
    for (const ref *p = qm_build_conf().emulator_name_array; p->value.const_bytes != nullptr; ++p)
        outprintf(mem, " %.*s", int(r_size(p)),
                  reinterpret_cast<const char *>(p->value.const_bytes));
    outprintf(mem, "\n");

    const qx_device *def = qm_getdefaultdevice();
    outprintf(mem, "Default output device: %s\n", def != nullptr ? qm_devicename(def) : "");

    const qx_device_registration *const *list = nullptr;
    const int ndev = qm_lib_device_list(&list);
    outprintf(mem, "Available devices:");
    auto **names = ndev > 0 ? reinterpret_cast<const char **>(qm_alloc_byte_array(
                                  mem, unsigned(ndev), sizeof(const char *), "print_devices"))
                            : nullptr;
    int pos = 100;
    auto print_name = [&](const char *name) {
        const int len = int(std::strlen(name));
        if (pos + len + 1 > 76) {
            outprintf(mem, "\n  ");
            pos = len + 3;
        } else {
            pos += len + 1;
        }
        outprintf(mem, " %s", name);
    };
    if (names != nullptr) {
        for (int i = 0; i < ndev; ++i)
            names[i] = qm_devicename(list[i]->proto);
        std::sort(names, names + ndev,
                  [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
        for (int i = 0; i < ndev; ++i)
            print_name(names[i]);
        qm_free_object(mem, names, "print_devices");
    } else {
        for (int i = 0; i < ndev; ++i)
            print_name(qm_devicename(list[i]->proto));
    }
    outprintf(mem, "\n");

    qm_main_set_lib_paths(minst);
    outprintf(mem, "Search path:");
    static const char sep[] = " :";
    const unsigned sep_len = sizeof sep - 1;
    pos = 100;
    const unsigned n =
        minst->lib_path.container.value.refs != nullptr ? r_size(&minst->lib_path.list) : 0;
    for (unsigned i = 0; i < n; ++i) {
        const ref *elt = &minst->lib_path.container.value.refs[i];
        const unsigned len = r_size(elt);
        if (pos + len + sep_len + 1 > 76) {
            outprintf(mem, "\n  ");
            pos = 2;
        }
        outprintf(mem, " %.*s", int(len), reinterpret_cast<const char *>(elt->value.const_bytes));
        pos += int(len) + 1;
        if (i + 1 < n) {
            outprintf(mem, "%s", sep);
            pos += int(sep_len);
        }
    }
    outprintf(mem, "\n");
    for (const qx_io_device *const *pd = qx_io_device_table; *pd != nullptr; ++pd)
        if (std::strcmp((*pd)->dname, "%rom%") == 0) {
            outprintf(mem, "Initialization files are compiled into the executable.\n");
            break;
        }
    char buffer[260];
    unsigned blen = sizeof buffer - 1;
    static const char use[] = "Use.htm";
    const char *doc = use;
    if (qp_file_name_combine(qm_build_conf().doc_directory,
                             unsigned(std::strlen(qm_build_conf().doc_directory)), use,
                             sizeof use - 1, false, buffer, &blen) == qp_combine_success) {
        buffer[blen] = 0;
        doc = buffer;
    }
    outprintf(mem, "For more information, see %s.\n", doc);
    outprintf(mem, "Please report problems to the Quillmarker authors.\n");
}

// ---- Start-up from the command line ---------------------------------------------------------

int qm_main_init_with_args(qm_main_instance *minst, int argc, char *argv[])
{
    arg_source_list args;
    arg_init(&args, argv, argc, qm_main_arg_fopen, minst);
    int code = qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max));
    if (code < 0)
        return code;
    if (const char *lib = std::getenv("QM_LIB")) {
        char *copy = arg_copy(lib, minst->heap);
        if (copy == nullptr)
            return qm_error_VMerror;
        minst->lib_path.env = copy;
    }
    minst->lib_path.final = qm_build_conf().lib_default_path;
    if ((code = qm_main_set_lib_paths(minst)) < 0)
        return code;

    // "--help" and "--version" before any "--" are answered first; they are
    // skipped when the arguments are processed.
    bool printed = false, dashdash = false;
    int answered_first = argc, answered_last = 0;
    for (int i = 1; i < argc && !dashdash; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            dashdash = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            print_help(minst);
            printed = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            outprintf(minst->heap, "%d.%02d\n", int(qm_build_conf().revision / 100),
                      int(qm_build_conf().revision % 100));
            printed = true;
        } else {
            continue;
        }
        if (!dashdash) {
            answered_first = std::min(answered_first, i);
            answered_last = i;
        }
    }
    if (printed && !dashdash)
        return qm_error_Info;
    auto answered = [&](const char *arg) {
        for (int i = answered_first; i <= answered_last && i < argc; ++i)
            if (arg == argv[i])
                return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0;
        return false;
    };

    minst->run_start = 1;
    if (const char *opts = std::getenv("QM_OPTIONS")) {
        char *copy = arg_copy(opts, minst->heap);
        if (copy == nullptr)
            return qm_error_Fatal;
        if (arg_push_memory_string(&args, copy, false, minst->heap) != 0) {
            qm_free_object(minst->heap, copy, "QM_OPTIONS");
            return qm_error_Fatal;
        }
    }
    for (;;) {
        const char *arg = arg_next(&args, &code);
        if (arg == nullptr)
            break;
        if (answered(arg))
            continue;
        if (arg[0] != '-') {
            code = argproc(minst, arg);
        } else {
            code = swproc(minst, arg, &args);
            if (code == 1) {
                errprintf(minst->heap, "Unknown switch %s - ignoring\n", arg);
                code = 0;
            }
            if (qm_debug_c(':') && arg[1] == 'Z') {
                errprintf(minst->heap, "%% Init started, instance 0x%p, with args: ",
                          static_cast<void *>(minst));
                for (int i = 1; i < argc; ++i)
                    errprintf(minst->heap, "%s ", argv[i]);
                errprintf(minst->heap, "\n");
            }
        }
        if (code < 0)
            break;
    }
    arg_finit(&args);
    if (code < 0)
        return code;
    if ((code = qm_main_init2(minst)) < 0)
        return code;
    if (qm_debug_c(':')) {
        errprintf(minst->heap,
                  "%% Init done, instance 0x%p, with args: ", static_cast<void *>(minst));
        for (int i = 1; i < argc; ++i)
            errprintf(minst->heap, "%s ", argv[i]);
        errprintf(minst->heap, "\n");
    }
    return minst->run_start ? 0 : qm_error_Quit;
}
