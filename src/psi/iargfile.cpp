// The argument list: argv, pushed texts and argument files.
#include "psi/iargfile.h"

#include <cctype>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

namespace {

// An internal message: the program identification, the source position,
// then the text.
#define arg_lprintf(...)                                                                           \
    do {                                                                                           \
        eprintf_program_ident(qm_program_name(), qm_revision_number());                            \
        lprintf_file_and_line(__FILE__, __LINE__);                                                 \
        errprintf_nomem(__VA_ARGS__);                                                              \
    } while (0)

// End of a source.
constexpr int arg_eof = -1;

// Reads bytes from a file or a text source, with one byte of look-ahead.
struct arg_reader {
    arg_source *src;
    int get()
    {
        if (src->is_file) {
            const int c = std::getc(src->u.file);
            return c == EOF ? arg_eof : c;
        }
        const unsigned char c = static_cast<unsigned char>(*src->position);
        if (c == 0)
            return arg_eof;
        ++src->position;
        return c;
    }
    void unget(int c)
    {
        if (c == arg_eof)
            return;
        if (src->is_file)
            std::ungetc(c, src->u.file);
        else
            --src->position;
    }
};

// Drops the top source: closes its file or frees its text.
void arg_pop(arg_source_list *pal)
{
    arg_source *src = &pal->sources[pal->depth - 1];
    if (src->is_file)
        std::fclose(src->u.file);
    else if (src->memory != nullptr)
        qm_free_object(src->memory, src->text, "arg_next");
    --pal->depth;
}

// Splits the next argument off the top source into the buffer: 1 with an
// argument, 0 when the source is used up, -100 after a message.
int arg_split(arg_source_list *pal)
{
    arg_reader rd{&pal->sources[pal->depth - 1]};
    int len = 0;
    bool in_quote = false;
    bool eol = true;  // at the start of a line: "#" begins a comment
    int c = rd.get();
    for (;;) {
        if (c == arg_eof) {
            if (in_quote) {
                pal->cstr[len] = 0;
                errprintf_nomem("Unterminated quote in @-file: %s\n", pal->cstr);
                return qm_error_Fatal;
            }
            pal->cstr[len] = 0;
            return len > 0 ? 1 : 0;
        }
        if (std::isspace(c) && !in_quote) {
            if (len == 0) {
                c = rd.get();
                continue;
            }
            pal->cstr[len] = 0;
            return 1;
        }
        if (c == '#' && eol) {
            // A comment: drop the rest of the line and its end.
            do
                c = rd.get();
            while (c != arg_eof && c != '\n' && c != '\r');
            if (c == '\r') {
                c = rd.get();
                if (c != '\n')
                    rd.unget(c);
            }
            c = rd.get();
            continue;
        }
        if (c == '\\') {
            const int c1 = rd.get();
            if (c1 == '\n' || c1 == '\r') {
                // A line continuation: the backslash and the line end go.
                if (c1 == '\r') {
                    const int c2 = rd.get();
                    if (c2 != '\n')
                        rd.unget(c2);
                }
                eol = true;
                c = rd.get();
                continue;
            }
            // The backslash is kept and the next byte read as usual.
            rd.unget(c1);
        } else if (c == '"') {
            in_quote = !in_quote;
            c = rd.get();
            continue;
        }
        if (len == arg_max_length - 1) {
            pal->cstr[len] = 0;
            errprintf_nomem("Command too long: %s\n", pal->cstr);
            return qm_error_Fatal;
        }
        pal->cstr[len++] = char(c);
        eol = c == '\n' || c == '\r';
        c = rd.get();
    }
}

}  // namespace

int arg_init(arg_source_list *pal, char **argv, int argc, arg_fopen_proc afopen, void *afopen_data)
{
    pal->expand_ats = true;
    pal->arg_fopen = afopen;
    pal->fopen_data = afopen_data;
    pal->argp = argc > 0 ? argv + 1 : argv;
    pal->argn = argc > 0 ? argc - 1 : 0;
    pal->depth = 0;
    pal->cstr[0] = 0;
    return pal->argn;
}

int arg_push_memory_string(arg_source_list *pal, char *str, bool parsed, qm_memory_t *mem)
{
    if (pal->depth == arg_max_depth) {
        arg_lprintf("Too much nesting of @-files.\n");
        return 1;
    }
    arg_source *src = &pal->sources[pal->depth++];
    src->is_file = false;
    src->u.parsed = parsed;
    src->text = str;
    src->memory = mem;
    src->position = str;
    return 0;
}

const char *arg_next(arg_source_list *pal, int *code)
{
    for (;;) {
        const char *arg = nullptr;
        while (pal->depth > 0) {
            arg_source *src = &pal->sources[pal->depth - 1];
            if (!src->is_file && src->u.parsed) {
                const size_t n = std::strlen(src->text);
                if (n > size_t(arg_max_length - 1)) {
                    errprintf_nomem("Command too long: %s\n", src->text);
                    *code = qm_error_Fatal;
                    return nullptr;
                }
                std::memcpy(pal->cstr, src->text, n + 1);
                arg_pop(pal);
                arg = pal->cstr;
                break;
            }
            const int r = arg_split(pal);
            if (r < 0) {
                *code = r;
                return nullptr;
            }
            if (r > 0) {
                arg = pal->cstr;
                break;
            }
            arg_pop(pal);
        }
        if (arg == nullptr) {
            if (pal->argn <= 0)
                return nullptr;
            --pal->argn;
            arg = *pal->argp++;
        }
        if (!pal->expand_ats || arg[0] != '@')
            return arg;
        // An argument file: read on from it.
        if (pal->depth == arg_max_depth) {
            arg_lprintf("Too much nesting of @-files.\n");
            *code = qm_error_Fatal;
            return nullptr;
        }
        FILE *f = pal->arg_fopen != nullptr ? pal->arg_fopen(arg + 1, pal->fopen_data) : nullptr;
        if (f == nullptr) {
            errprintf_nomem("Unable to open command line file %s\n", arg + 1);
            *code = qm_error_Fatal;
            return nullptr;
        }
        arg_source *src = &pal->sources[pal->depth++];
        src->is_file = true;
        src->u.file = f;
        src->text = nullptr;
        src->memory = nullptr;
        src->position = nullptr;
    }
}

char *arg_copy(const char *str, qm_memory_t *mem)
{
    const size_t n = std::strlen(str) + 1;
    char *sstr = n <= 0xffffffffu
                     ? reinterpret_cast<char *>(qm_alloc_bytes(mem, uint(n), "arg_copy"))
                     : nullptr;
    if (sstr == nullptr) {
        arg_lprintf("Out of memory!\n");
        return nullptr;
    }
    std::memcpy(sstr, str, n);
    return sstr;
}

void arg_finit(arg_source_list *pal)
{
    while (pal->depth > 0) {
        arg_source *src = &pal->sources[pal->depth - 1];
        if (src->is_file)
            std::fclose(src->u.file);
        else if (src->memory != nullptr)
            qm_free_object(src->memory, src->text, "arg_finit");
        --pal->depth;
    }
}
