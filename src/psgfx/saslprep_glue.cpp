#include "psgfx/saslprep_glue.h"

#include <vector>

#include <unicode/usprep.h>
#include <unicode/ustring.h>

bool qx_saslprep(const unsigned char *in, unsigned len, std::string *out)
{
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 to UTF-16: the length first, then the text.
    int32_t n16 = 0;
    u_strFromUTF8(nullptr, 0, &n16, reinterpret_cast<const char *>(in), int32_t(len), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    status = U_ZERO_ERROR;
    std::vector<UChar> src(size_t(n16) + 1);
    u_strFromUTF8(src.data(), n16 + 1, nullptr, reinterpret_cast<const char *>(in), int32_t(len),
                  &status);
    if (U_FAILURE(status))
        return false;
    UStringPrepProfile *prep = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
    if (U_FAILURE(status))
        return false;
    // Mapping can lengthen the text (NFKC of a ligature gives several
    // characters): the call says how much room it needs.
    std::vector<UChar> dest(size_t(n16) * 4 + 16);
    UParseError perr;
    int32_t nd = usprep_prepare(prep, src.data(), n16, dest.data(), int32_t(dest.size()),
                                USPREP_ALLOW_UNASSIGNED, &perr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        dest.resize(size_t(nd) + 1);
        nd = usprep_prepare(prep, src.data(), n16, dest.data(), int32_t(dest.size()),
                            USPREP_ALLOW_UNASSIGNED, &perr, &status);
    }
    usprep_close(prep);
    if (U_FAILURE(status))
        return false;
    int32_t n8 = 0;
    u_strToUTF8(nullptr, 0, &n8, dest.data(), nd, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    status = U_ZERO_ERROR;
    std::string text(size_t(n8), '\0');
    u_strToUTF8(text.data(), n8, nullptr, dest.data(), nd, &status);
    // Filling exactly the room leaves no terminator: a warning, not a failure.
    if (U_FAILURE(status))
        return false;
    *out = std::move(text);
    return true;
}
