// Output file names with a page-number conversion, opening and closing them.
//
// A name is never handed to printf as a format: the one conversion it may
// hold is parsed here, and its expansion uses a format built from the parsed
// flags, width and precision alone, with a long argument.
#include "device/device_output_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform.h"

namespace {

// The one integer conversion of a name.
struct output_format {
    const char *start = nullptr;  // the '%' that begins it
    const char *conv = nullptr;   // its conversion character
    char flags[8] = {};
    int nflags = 0;
    int width = -1;
    int precision = -1;
};

// Digits in a name are capped well above any usable field width, so that a
// long run of digits cannot overflow; the length check refuses such names.
constexpr int max_field = 100000;

int read_digits(const char *&p, const char *end) {
    int v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = std::min(v * 10 + (*p - '0'), max_field);
        ++p;
    }
    return v;
}

// 0 for a name without a conversion, else the most characters its expansion
// can add; undefinedfilename for a second conversion or a malformed one.
int parse_output_format(const char *name, uint len, output_format *fmt) {
    const char *p = name, *end = name + len;
    int growth = 0;
    *fmt = output_format{};
    while (p < end) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p + 1 < end && p[1] == '%') {
            p += 2;
            continue;
        }
        if (fmt->start != nullptr)
            qm_return_error(qm_error_undefinedfilename);
        fmt->start = p++;
        while (p < end && std::strchr(" #+-", *p) != nullptr && *p != 0) {
            if (fmt->nflags < (int)sizeof(fmt->flags) - 1)
                fmt->flags[fmt->nflags++] = *p;
            ++p;
        }
        // A width written with a leading zero pads with zeros, as printf reads it.
        if (p < end && *p == '0' && fmt->nflags < (int)sizeof(fmt->flags) - 1)
            fmt->flags[fmt->nflags++] = '0';
        fmt->width = (p < end && *p >= '0' && *p <= '9') ? read_digits(p, end) : -1;
        if (p < end && *p == '.') {
            ++p;
            fmt->precision = read_digits(p, end);
        }
        if (p < end && *p == 'l')
            ++p;
        if (p >= end || *p == 0 || std::strchr("diuoxX", *p) == nullptr)
            qm_return_error(qm_error_undefinedfilename);
        fmt->conv = p++;
        growth = std::max({12, fmt->width, fmt->precision}) + 5;
    }
    return growth;
}

// Expands name into out: "%%" becomes '%', the conversion receives page.
int expand_output_name(const char *name, uint len, const output_format &fmt, long page,
                       char *out, size_t out_size) {
    size_t n = 0;
    auto put = [&](char c) -> bool {
        if (n + 1 >= out_size)
            return false;
        out[n++] = c;
        return true;
    };
    const char *p = name, *end = name + len;
    while (p < end) {
        if (p == fmt.start) {
            char conv_format[40];
            int k = 0;
            conv_format[k++] = '%';
            for (int i = 0; i < fmt.nflags; ++i)
                conv_format[k++] = fmt.flags[i];
            if (fmt.width >= 0)
                k += std::snprintf(conv_format + k, sizeof(conv_format) - (size_t)k, "%d", fmt.width);
            if (fmt.precision >= 0)
                k += std::snprintf(conv_format + k, sizeof(conv_format) - (size_t)k, ".%d", fmt.precision);
            conv_format[k++] = 'l';
            conv_format[k++] = *fmt.conv;
            conv_format[k] = 0;
            char digits[QX_OUTPUT_FILE_NAME_SIZE];
            const bool is_signed = *fmt.conv == 'd' || *fmt.conv == 'i';
            const int w = is_signed ? std::snprintf(digits, sizeof(digits), conv_format, page)
                                    : std::snprintf(digits, sizeof(digits), conv_format, (unsigned long)page);
            if (w < 0 || (size_t)w >= sizeof(digits))
                qm_return_error(qm_error_undefinedfilename);
            for (int i = 0; i < w; ++i)
                if (!put(digits[i]))
                    qm_return_error(qm_error_undefinedfilename);
            p = fmt.conv + 1;
            continue;
        }
        if (*p == '%' && p + 1 < end && p[1] == '%')
            ++p;
        if (!put(*p++))
            qm_return_error(qm_error_undefinedfilename);
    }
    out[n] = 0;
    return 0;
}

qm_memory_t *device_memory(const qx_device *dev) {
    return dev->memory ? dev->memory : qm_lib_ctx_get_non_gc_memory_t();
}

void report_open_failure(qm_memory_t *mem, const char *name) {
    emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
    errprintf(mem, "**** Could not open the file %s .\n", name);
}

}  // namespace

// A whole NUL-terminated name parsed, its page-number format unused.
static int parse_whole_name(qm_parsed_file_name *parsed, const char *fname, qm_memory_t *mem);

int qx_parse_output_file_name(qm_parsed_file_name *pfn, const char **pfmt, const char *fname,
                              uint fnlen, qm_memory_t *memory) {
    *pfmt = nullptr;
    std::memset(pfn, 0, sizeof(*pfn));
    if (fnlen == 0)
        return 0;
    output_format fmt;
    int code = qm_parse_file_name(pfn, fname, fnlen, memory);
    if (code < 0) {
        if (fname[0] != '%')
            return code;
        // Not a device prefix after all: the whole name is a file name.
        std::memset(pfn, 0, sizeof(*pfn));
        pfn->fname = fname;
        pfn->len = fnlen;
        code = parse_output_format(fname, fnlen, &fmt);
        if (code < 0)
            return code;
    }
    if (pfn->iodev == nullptr) {
        if (pfn->len == 1 && pfn->fname[0] == '-') {
            pfn->iodev = qm_findiodevice(memory, (const byte *)"%stdout", 7);
            pfn->fname = nullptr;
            pfn->len = 0;
        } else if (pfn->fname[0] == '|') {
            pfn->iodev = qm_findiodevice(memory, (const byte *)"%pipe", 5);
            pfn->fname++;
            pfn->len--;
        } else {
            pfn->iodev = qm_getiodevice(memory, 0);
        }
        if (pfn->iodev == nullptr)
            qm_return_error(qm_error_undefinedfilename);
    }
    if (pfn->fname == nullptr)
        return 0;
    code = parse_output_format(pfn->fname, pfn->len, &fmt);
    if (code < 0)
        return code;
    if (std::strlen(pfn->iodev->dname) + pfn->len + (size_t)code >= (size_t)QX_OUTPUT_FILE_NAME_SIZE)
        qm_return_error(qm_error_undefinedfilename);
    *pfmt = fmt.conv;
    return 0;
}

int qx_device_open_output_file(const qx_device *dev, const char *fname, bool binary,
                               bool positionable, FILE **pfile) {
    qm_memory_t *mem = device_memory(dev);
    qm_parsed_file_name parsed;
    const char *fmt_pos;
    const uint len = (uint)std::strlen(fname);
    int code = qx_parse_output_file_name(&parsed, &fmt_pos, fname, len, mem);
    if (code < 0)
        return code;
    if (parsed.iodev != nullptr && std::strcmp(parsed.iodev->dname, "%stdout%") == 0) {
        if (parsed.fname != nullptr)
            qm_return_error(qm_error_undefinedfilename);
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
        *pfile = ctx->fstdout;
        return qp_setmode_binary(*pfile, binary);
    }
    const bool is_pipe = parsed.iodev != nullptr && std::strcmp(parsed.iodev->dname, "%pipe%") == 0;
    if (is_pipe)
        positionable = false;

    char name[QX_OUTPUT_FILE_NAME_SIZE];
    name[0] = 0;
    if (parsed.fname != nullptr) {
        output_format fmt;
        code = parse_output_format(parsed.fname, parsed.len, &fmt);
        if (code < 0)
            return code;
        code = expand_output_name(parsed.fname, parsed.len, fmt, (long)dev->PageCount + 1, name,
                                  sizeof(name));
        if (code < 0)
            return code;
    }

    qx_io_device *fs = qm_getiodevice(mem, 0);
    if (!positionable && (parsed.iodev == nullptr || parsed.iodev == fs)) {
        *pfile = qp_open_printer(mem, name, binary);
        if (*pfile == nullptr) {
            report_open_failure(mem, name);
            qm_return_error(qm_error_invalidfileaccess);
        }
        return 0;
    }
    if (parsed.fname == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    // popen takes no 'b' and this platform has no text mode: a pipe is "w".
    const char *mode = is_pipe ? "w" : positionable ? "wb+" : "wb";
    code = parsed.iodev->procs.fopen(parsed.iodev, name, mode, pfile, nullptr, 0);
    if (code != 0) {
        report_open_failure(mem, name);
        return code;
    }
    return 0;
}

static int parse_whole_name(qm_parsed_file_name *parsed, const char *fname, qm_memory_t *mem) {
    const char *fmt_pos;
    return qx_parse_output_file_name(parsed, &fmt_pos, fname, (uint)std::strlen(fname), mem);
}

int qx_device_close_output_file(const qx_device *dev, const char *fname, FILE *file) {
    qm_memory_t *mem = device_memory(dev);
    qm_parsed_file_name parsed;
    int code = parse_whole_name(&parsed, fname, mem);
    if (code < 0)
        return code;
    if (parsed.iodev != nullptr && std::strcmp(parsed.iodev->dname, "%stdout%") == 0)
        return 0;
    if (parsed.iodev != nullptr && parsed.iodev != qm_getiodevice(mem, 0))
        return parsed.iodev->procs.fclose(parsed.iodev, file);
    // The file system's printer file; a failed close loses output, so it is
    // reported rather than taken for success.
    const int status = fname[0] == '|' ? pclose(file) : std::fclose(file);
    if (status != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int qx_device_output_file_plain_name(const qx_device *dev, const char *fname, char *out,
                                     size_t out_size) {
    qm_memory_t *mem = device_memory(dev);
    qm_parsed_file_name parsed;
    int code = parse_whole_name(&parsed, fname, mem);
    if (code < 0)
        return code;
    if (parsed.iodev == nullptr || parsed.iodev != qm_getiodevice(mem, 0) ||
        parsed.fname == nullptr || parsed.len == 0 || parsed.fname[0] == '|')
        qm_return_error(qm_error_rangecheck);
    output_format fmt;
    code = parse_output_format(parsed.fname, parsed.len, &fmt);
    if (code < 0)
        return code;
    return expand_output_name(parsed.fname, parsed.len, fmt, (long)dev->PageCount + 1, out,
                              out_size);
}

int qx_device_open_plain_file(const qx_device *dev, const char *name, FILE **pfile,
                              bool positionable) {
    qm_memory_t *mem = device_memory(dev);
    *pfile = name[0] == 0 ? nullptr : positionable ? qp_fopen(name, "wb+") : qp_open_printer(mem, name, true);
    if (*pfile == nullptr) {
        report_open_failure(mem, name);
        qm_return_error(qm_error_invalidfileaccess);
    }
    return 0;
}

int qx_device_close_plain_file(const qx_device *, FILE *file) {
    if (std::fclose(file) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}
