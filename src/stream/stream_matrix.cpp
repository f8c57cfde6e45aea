// The compact matrix encoding on streams.
#include <cstring>

#include "base/errors.h"
#include "stream/stream.h"
#include "stream/stream_matrix.h"

int sput_matrix(stream *s, const qm_matrix *m)
{
    byte buf[qx_matrix_max_encoded];
    int len = qx_matrix_encode(m, buf);
    uint written;
    return sputs(s, buf, (uint)len, &written);
}

// Reads one stored float. A value cut short by the end of the data is not an
// error: the missing bytes read as zero.
static int get_float(stream *s, float *pv)
{
    byte b[sizeof(float)] = {0, 0, 0, 0};
    uint n;
    int status = sgets(s, b, sizeof b, &n);
    if (status < EOFC)
        qm_return_error(qm_error_ioerror);
    std::memcpy(pv, b, sizeof *pv);
    return 0;
}

int sget_matrix(stream *s, qm_matrix *pmat)
{
    int b = spgetcc(s, true);
    if (b < 0)
        return b;
    float v[6] = {0, 0, 0, 0, 0, 0};  // xx, xy, yx, yy, tx, ty
    // Pair A is (xx, yy) and pair B (yx, xy); each code in two bits.
    const int pairs[2][2] = {{0, 3}, {2, 1}};
    int code;
    for (int i = 0; i < 2; i++) {
        int pair_code = (b >> (6 - 2 * i)) & 3;
        float *u = &v[pairs[i][0]], *w = &v[pairs[i][1]];
        if (pair_code == 0)
            continue;
        if ((code = get_float(s, u)) < 0)
            return code;
        if (pair_code == 1) {
            *w = *u;
        } else if (pair_code == 2) {
            std::uint32_t bits;
            std::memcpy(&bits, u, sizeof bits);
            bits ^= 0x80000000u;
            std::memcpy(w, &bits, sizeof bits);
        } else if ((code = get_float(s, w)) < 0) {
            return code;
        }
    }
    if ((b & 8) && (code = get_float(s, &v[4])) < 0)
        return code;
    if ((b & 4) && (code = get_float(s, &v[5])) < 0)
        return code;
    *pmat = qm_matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    return 0;
}
