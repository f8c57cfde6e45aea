// The library context and the diagnostics writers.
#include "base/lib_ctx.h"

#include "base/errors.h"
#include "base/platform.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The allocator whose context the writers without a memory argument use.
static qm_memory_t *qm_error_print_memory = nullptr;
// The build's identification: the same constants for every instance.
static const char *qm_registered_program_name = nullptr;
static long qm_registered_revision_number = 0;

void qm_register_program_ident(const char *program_name, long revision_number)
{
    // Only the pointer is kept, so the string must outlive every later message that prints it.
    qm_registered_program_name = program_name;
    qm_registered_revision_number = revision_number;
}

const char *qm_program_name() { return qm_registered_program_name; }
long qm_revision_number() { return qm_registered_revision_number; }

// Static storage starts at zero, so every flag is off until something sets it.
char qm_debug[128];

int qm_lib_ctx_init(qm_memory_t *mem)
{
    if (mem == nullptr)
        return -1;
    // Set before the test for an existing context, so a call for an allocator that already has one
    // still redirects the writers without a memory argument to it.
    qm_error_print_memory = mem;
    if (mem->lib_ctx != nullptr)
        return 0;
    auto *ctx = reinterpret_cast<qm_lib_ctx *>(
        qm_alloc_bytes_immovable(mem, sizeof(qm_lib_ctx), "qm_lib_ctx_init"));
    if (ctx == nullptr)
        return -1;
    // Zeroing leaves the callbacks null and the redirection flags false, so the writers below use
    // the stdio files until a client changes that.
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    ctx->memory = mem;
    ctx->fstdin = stdin;
    ctx->fstdout = stdout;
    ctx->fstderr = stderr;
    ctx->stdin_is_interactive = true;
    ctx->qm_next_id = 5;
    qp_get_realtime(ctx->real_time_0);
    // Attached only once the fields are filled in; until then the writers find no context in mem
    // and use the process's own files.
    mem->lib_ctx = ctx;
    return 0;
}

void qm_lib_ctx_release(qm_memory_t *mem)
{
    // Several allocators may point to one context. Only the allocator it was made for releases the
    // colour state, so letting go of another one leaves that state in use.
    if (mem != nullptr && mem->lib_ctx != nullptr && mem->lib_ctx->memory == mem &&
        mem->lib_ctx->icc_release != nullptr)
        mem->lib_ctx->icc_release(mem->lib_ctx);
    // Cleared after the callback, so messages that icc_release writes without a memory argument
    // still go through this context.
    if (mem != nullptr && qm_error_print_memory == mem)
        qm_error_print_memory = nullptr;
}

qm_lib_ctx *qm_lib_ctx_get_interp_instance(const qm_memory_t *mem)
{
    return mem == nullptr ? nullptr : mem->lib_ctx;
}

qm_memory_t *qm_lib_ctx_get_non_gc_memory_t()
{
    return qm_error_print_memory == nullptr ? nullptr : qm_error_print_memory->non_gc_memory;
}

unsigned long qm_next_ids(const qm_memory_t *mem, unsigned count)
{
    // Render threads take ids too (band files, glyph cache entries), so the
    // counter advances atomically: two threads never get the same id.
    qm_lib_ctx *ctx = mem->lib_ctx;
    // Returns the value before the addition: with the counter at 5 and a count of 3, the caller
    // owns ids 5 to 7 and the next call starts at 8. Relaxed order is enough because only the
    // counter itself must be consistent. mem must already have a context.
    return __atomic_fetch_add(&ctx->qm_next_id, static_cast<unsigned long>(count),
                              __ATOMIC_RELAXED);
}

void qm_enable_object_tagging(qm_memory_t *mem)
{
    // A tag that is already set is kept, so a repeated call does not reset it.
    if (mem->lib_ctx->object_tag == 0)
        mem->lib_ctx->object_tag = 1;
}

int qm_current_object_tag(qm_memory_t *mem) { return mem->lib_ctx->object_tag; }

bool qm_debug_c(int c)
{
    // Keeps the index inside the 128 flags; a negative value, as a signed char above 127 gives,
    // counts as off.
    if (c < 0 || c >= 128)
        return false;
    if (qm_debug[c])
        return true;
    // The fallback works one way: flag 'C' also turns on 'c', but flag 'c' does not turn on 'C'.
    return c >= 'a' && c <= 'z' && qm_debug[c - 'a' + 'A'];
}

// ---- Raw writers ---------------------------------------------------------------

static qm_lib_ctx *ctx_of(const qm_memory_t *mem)
{
    return mem == nullptr ? nullptr : mem->lib_ctx;
}

// A context-less writer (before any context exists) falls back to the process's files.
static int write_file(FILE *f, const char *str, int len)
{
    // The callers have already turned away lengths of 0 or less; a negative one would become a
    // huge size_t here. A short write returns the smaller count.
    int n = int(std::fwrite(str, 1, size_t(len), f));
    // Flushing at each write leaves no text waiting in the stdio buffer when output from another
    // stream follows.
    std::fflush(f);
    return n;
}

int errwrite(const qm_memory_t *mem, const char *str, int len)
{
    if (len <= 0)
        return 0;
    qm_lib_ctx *ctx = ctx_of(mem);
    if (ctx == nullptr)
        return write_file(stderr, str, len);
    // A client callback replaces the file altogether, and its result is returned unchanged.
    if (ctx->std_err_fn)
        return ctx->std_err_fn(ctx->caller_handle, str, len);
    return write_file(ctx->fstderr, str, len);
}

int outwrite(const qm_memory_t *mem, const char *str, int len)
{
    if (len <= 0)
        return 0;
    qm_lib_ctx *ctx = ctx_of(mem);
    if (ctx == nullptr)
        return write_file(stdout, str, len);
    // Redirection is tested before the client's callback, so redirected output bypasses
    // std_write_fn. Sent to the error output, it goes through errwrite and may still reach
    // std_err_fn.
    if (ctx->stdout_is_redirected) {
        if (ctx->stdout_to_stderr)
            return errwrite(mem, str, len);
        // fstdout2 starts out null, so it must be set before stdout_is_redirected is turned on
        // without stdout_to_stderr.
        return write_file(ctx->fstdout2, str, len);
    }
    if (ctx->std_write_fn)
        return ctx->std_write_fn(ctx->caller_handle, str, len);
    return write_file(ctx->fstdout, str, len);
}

int errwrite_nomem(const char *str, int len) { return errwrite(qm_error_print_memory, str, len); }

void outflush(const qm_memory_t *mem)
{
    qm_lib_ctx *ctx = ctx_of(mem);
    if (ctx == nullptr) {
        std::fflush(stdout);
        return;
    }
    // Follows the same choices as outwrite, so the file flushed is the one last written to. Text
    // given to a callback has no stdio buffer here to flush.
    if (ctx->stdout_is_redirected) {
        if (ctx->stdout_to_stderr) {
            if (!ctx->std_err_fn)
                std::fflush(ctx->fstderr);
        } else {
            std::fflush(ctx->fstdout2);
        }
    } else if (!ctx->std_write_fn) {
        std::fflush(ctx->fstdout);
    }
}

void errflush(const qm_memory_t *mem)
{
    qm_lib_ctx *ctx = ctx_of(mem);
    if (ctx == nullptr)
        std::fflush(stderr);
    else if (!ctx->std_err_fn)
        std::fflush(ctx->fstderr);
}

void errflush_nomem() { errflush(qm_error_print_memory); }
void dflush() { errflush_nomem(); }

// ---- Formatted writers ---------------------------------------------------------

// Formats into a 1024-byte buffer and writes it whole, or its first 1023
// characters and the truncation line. Returns the formatted length.
static int vprint_cut(int (*write)(const qm_memory_t *, const char *, int), const qm_memory_t *mem,
                      const char *fmt, va_list ap)
{
    char buf[qm_printf_max_chars + 1];
    // vsnprintf returns the length the whole text needs, even when the buffer holds only part of
    // it; that is how a cut is detected.
    int count = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (count < 0)
        return count;
    // The buffer has one extra byte for the terminating zero, so 1023 characters still fit whole
    // and 1024 are cut.
    if (count <= qm_printf_max_chars) {
        write(mem, buf, count);
        return count;
    }
    write(mem, buf, qm_printf_max_chars);
    write(mem, qm_printf_truncation_msg, int(std::strlen(qm_printf_truncation_msg)));
    // For a text of 3000 characters this returns 3000, although 1023 and the notice were written.
    return count;
}

int outprintf(const qm_memory_t *mem, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vprint_cut(outwrite, mem, fmt, ap);
    va_end(ap);
    return n;
}

int errprintf(const qm_memory_t *mem, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vprint_cut(errwrite, mem, fmt, ap);
    va_end(ap);
    return n;
}

int errprintf_nomem(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vprint_cut(errwrite, qm_error_print_memory, fmt, ap);
    va_end(ap);
    return n;
}

// ---- Program identification, source positions, traces --------------------------

void printf_program_ident(const qm_memory_t *mem, const char *program_name, long revision_number)
{
    // The space is added only when a revision follows, so a name alone has no trailing blank.
    if (program_name)
        outprintf(mem, revision_number ? "%s " : "%s", program_name);
    // Revision 902 prints as "9.02": 902 / 100 is 9, and the remainder 2 is padded to two digits.
    if (revision_number)
        outprintf(mem, "%d.%02d", int(revision_number / 100), int(revision_number % 100));
}

void emprintf_program_ident(const qm_memory_t *mem, const char *program_name, long revision_number)
{
    // Unlike printf_program_ident, a null name here drops the revision as well, and the closing
    // colon.
    if (program_name == nullptr)
        return;
    errprintf(mem, revision_number ? "%s " : "%s", program_name);
    if (revision_number)
        errprintf(mem, "%d.%02d", int(revision_number / 100), int(revision_number % 100));
    errprintf(mem, ": ");
}

void eprintf_program_ident(const char *program_name, long revision_number)
{
    emprintf_program_ident(qm_error_print_memory, program_name, revision_number);
}

void emlprintf_file_and_line(const qm_memory_t *mem, const char *file, int line)
{
    if (qm_debug['/'])
        errprintf(mem, "%s(%d): ", file, line);
}

qm_msg_address qm_debug_address(const void *p)
{
    // Zero-initialised, so the text is an empty string when the flag is off. Returning it by value
    // gives each call its own buffer, so one message can show several addresses.
    qm_msg_address a{};
    if (qm_debug['/'])
        std::snprintf(a.text, sizeof a.text, " 0x%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return a;
}

void lprintf_file_and_line(const char *file, int line)
{
    emlprintf_file_and_line(qm_error_print_memory, file, line);
}

void dprintf_file_and_line(const char *file, int line)
{
    if (!qm_debug['/'])
        return;
    // The base name: the trailing run of letters, digits, '.' and '_'.
    const char *tail = file + std::strlen(file);
    // Walks back from the end: "src/base/fixed.cpp" stops at the slash and leaves "fixed.cpp".
    // Other characters stop it too, so "my-file.c" leaves "file.c".
    while (tail > file) {
        // isalnum is defined only for unsigned char values and EOF, so a plain char above 127 must
        // be converted first.
        unsigned char c = static_cast<unsigned char>(tail[-1]);
        if (!(std::isalnum(c) || c == '.' || c == '_'))
            break;
        --tail;
    }
    errprintf_nomem("%10s(%4d): ", tail, line);
}

int qm_log_error(int code, const char *file, int line)
{
    if (qm_debug['#']) {
        if (file == nullptr)
            errprintf_nomem("Returning error %d.\n", code);
        else
            errprintf_nomem("%s(%d): Returning error %d.\n", file, line, code);
    }
    return code;
}

int qm_throw_imp(const char *func, const char *file, int line, int op, int code, const char *fmt,
                 ...)
{
    static const char marks[] = "+|- ";
    // op indexes marks, so 0 gives '+', 1 '|', 2 '-' and 3 a space. Other kinds print nothing but
    // still return the code.
    if (op < 0 || op > 3)
        return code;
    char msg[qm_printf_max_chars + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // After a formatting failure the buffer cannot be relied on, so the line is printed with an
    // empty text.
    if (n < 0)
        msg[0] = 0;
    // The text is formatted twice: a message of 1500 characters is first cut silently to 1023,
    // then the prefix takes the line past the limit and the truncation notice follows.
    if (qm_debug['/'])
        errprintf_nomem("%c %s:%d: %s(): %s\n", marks[op], file, line, func, msg);
    else
        errprintf_nomem("%c %s(): %s\n", marks[op], func, msg);
    return code;
}

// Passes the code through unchanged; poll_fn is not called.
int qm_return_check_interrupt(const qm_memory_t *, int code) { return code; }

// Covers fewer codes than qm_error_name and never returns null: dictfull (-2) gives "unknownerror"
// here, and VMerror is spelled in lower case.
const char *qm_errstr(int code)
{
    switch (code) {
    case qm_error_Fatal:
        return "Fatal";
    case -99:
        return "hit_detected";
    case qm_error_unregistered:
        return "unregistered";
    case qm_error_VMerror:
        return "vmerror";
    case qm_error_undefinedresult:
        return "undefinedresult";
    case qm_error_undefinedfilename:
        return "undefinedfilename";
    case qm_error_undefined:
        return "undefined";
    case qm_error_typecheck:
        return "typecheck";
    case qm_error_rangecheck:
        return "rangecheck";
    case qm_error_nocurrentpoint:
        return "nocurrentpoint";
    case qm_error_limitcheck:
        return "limitcheck";
    case qm_error_ioerror:
        return "ioerror";
    case qm_error_invalidfont:
        return "invalidfont";
    case qm_error_invalidfileaccess:
        return "invalidfileaccess";
    case qm_error_invalidaccess:
        return "invalidaccess";
    case qm_error_interrupt:
        return "interrupt";
    default:
        return "unknownerror";
    }
}

// ---- Debugging dumps -----------------------------------------------------------

void debug_dump_bytes(const byte *from, const byte *to, const char *msg)
{
    // An empty range prints nothing, not even the heading.
    if (from < to && msg)
        errprintf_nomem("%s:\n", msg);
    const byte *p = from;
    while (p < to) {
        // Sixteen bytes go on a line, so 40 bytes make lines of 16, 16 and 8. Testing the distance
        // left avoids forming a pointer beyond the end.
        const byte *q = to - p > 16 ? p + 16 : to;
        errprintf_nomem("0x%lx:", reinterpret_cast<unsigned long>(p));
        for (; p < q; ++p)
            errprintf_nomem(" %02x", *p);
        errprintf_nomem("\n");
    }
}

void debug_dump_bitmap(const byte *bits, uint raster, uint height, const char *msg)
{
    const byte *row = bits;
    // Each row starts a new line, even when raster is not a multiple of 16, and the heading goes
    // with the first row only. bits must hold height x raster bytes.
    for (uint y = 0; y < height; ++y, row += raster)
        debug_dump_bytes(row, row + raster, y == 0 ? msg : nullptr);
}

void debug_print_string(const byte *chrs, uint len)
{
    // Written one byte at a time by length, so the string needs no terminator and a zero byte does
    // not end it.
    for (uint i = 0; i < len; ++i)
        errprintf_nomem("%c", chrs[i]);
    dflush();
}

void debug_print_string_hex(const byte *chrs, uint len)
{
    for (uint i = 0; i < len; ++i)
        errprintf_nomem("%02x", chrs[i]);
    dflush();
}
