// The filterdict operators of the digest filters: MD5Encode and
// SHA256Encode turn everything written to them into its digest.
#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "stream/filter_md5.h"
#include "stream/filter_sha2.h"

namespace {

// <target> MD5Encode/filter <file>
int zMD5E(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_MD5E_template); }

// <target> SHA256Encode/filter <file>
int zSHA256E(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_SHA256E_template); }

}  // namespace

extern const op_def zfmd5_op_defs[] = {
    {"filterdict", nullptr},
    {"1MD5Encode", zMD5E},
    {nullptr, nullptr},
};

extern const op_def zfsha2_op_defs[] = {
    {"filterdict", nullptr},
    {"1SHA256Encode", zSHA256E},
    {nullptr, nullptr},
};
