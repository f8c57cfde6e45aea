// Encoded numbers and number arrays.
#include "psi/ibnum.h"

#include <cstring>

#include "base/errors.h"
#include "psi/iutil.h"

const byte enc_num_bytes[32] = {4, 4, 2, 4, 0, 0, 0, 0, 4, 4, 2, 4, 0, 0, 0, 0, byte(sizeof(ref))};

const double binary_scale[32] = {
    1.0,
    1.0 / 2,
    1.0 / 4,
    1.0 / 8,
    1.0 / 16,
    1.0 / 32,
    1.0 / 64,
    1.0 / 128,
    1.0 / 256,
    1.0 / 512,
    1.0 / 1024,
    1.0 / 2048,
    1.0 / 4096,
    1.0 / 8192,
    1.0 / 16384,
    1.0 / 32768,
    1.0 / 65536,
    1.0 / 131072,
    1.0 / 262144,
    1.0 / 524288,
    1.0 / 1048576,
    1.0 / 2097152,
    1.0 / 4194304,
    1.0 / 8388608,
    1.0 / 16777216,
    1.0 / 33554432,
    1.0 / 67108864,
    1.0 / 134217728,
    1.0 / 268435456,
    1.0 / 536870912,
    1.0 / 1073741824,
    1.0 / 2147483648.0,
};

namespace {

inline bool low_first(int format) { return (format & 128) != 0; }

uint32_t decode_u32(const byte *p, int format)
{
    if (low_first(format))
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
               (uint32_t(p[3]) << 24);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

int32_t sdecodeint32(const byte *p, int format)
{
    return static_cast<int32_t>(decode_u32(p, format));
}

unsigned sdecodeushort(const byte *p, int format)
{
    return low_first(format) ? unsigned(p[0]) | (unsigned(p[1]) << 8)
                             : (unsigned(p[0]) << 8) | unsigned(p[1]);
}

int sdecodeshort(const byte *p, int format)
{
    return static_cast<int16_t>(sdecodeushort(p, format));
}

int sdecode_float(const byte *p, int format, float *pfnum)
{
    uint32_t bits;
    if ((format & 127) == 49 && format < 256)
        std::memcpy(&bits, p, 4);
    else
        bits = decode_u32(p, format);
    std::memcpy(pfnum, &bits, 4);
    if ((bits & 0x7f800000u) == 0x7f800000u)
        qm_return_error(qm_error_undefinedresult);
    return 0;
}

int sdecode_number(const byte *p, int format, ref *np)
{
    switch (format & 0x170) {
    case 0:
    case 16: {
        const int scale = format & 31;
        const int32_t v = sdecodeint32(p, format);
        if (scale == 0) {
            make_int(np, v);
            return t_integer;
        }
        make_real(np, static_cast<float>(double(v) * binary_scale[scale]));
        return t_real;
    }
    case 32: {
        const int scale = format & 15;
        const int v = sdecodeshort(p, format);
        if (scale == 0) {
            make_int(np, v);
            return t_integer;
        }
        make_real(np, static_cast<float>(double(v) * binary_scale[scale]));
        return t_real;
    }
    case 48: {
        float f;
        const int code = sdecode_float(p, format, &f);
        make_real(np, f);
        if (code < 0)
            return code;
        return t_real;
    }
    default:
        qm_return_error(qm_error_syntaxerror);
    }
}

int num_array_format(const ref *op)
{
    int format;
    switch (r_type(op)) {
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        format = num_array;
        break;
    case t_string: {
        const byte *bp = op->value.const_bytes;
        if (r_size(op) < 4 || bp[0] != bt_num_array_value)
            qm_return_error(qm_error_typecheck);
        format = bp[1];
        if ((format & 127) > 49)
            qm_return_error(qm_error_rangecheck);
        const int count = sdecodeshort(bp + 2, format);
        if (count < 0 || unsigned(count) != (r_size(op) - 4) / encoded_number_bytes(format))
            qm_return_error(qm_error_rangecheck);
        break;
    }
    default:
        qm_return_error(qm_error_typecheck);
    }
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    return format;
}

unsigned num_array_size(const ref *op, int format)
{
    return format == num_array ? r_size(op) : (r_size(op) - 4) / encoded_number_bytes(format);
}

int num_array_get(const qm_memory_t *mem, const ref *op, int format, unsigned index, ref *np)
{
    if (format == num_array) {
        if (array_get(mem, op, long(index), np) < 0)
            return t_null;
        if (!r_is_number(np))
            qm_return_error(qm_error_typecheck);
        return int(r_type(np));
    }
    const unsigned nbytes = encoded_number_bytes(format);
    if (index >= num_array_size(op, format))
        return t_null;
    return sdecode_number(op->value.const_bytes + 4 + size_t(index) * nbytes, format, np);
}
