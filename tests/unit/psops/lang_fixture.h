// A harness for the language operators: language level 2, and the few
// procedures the start-up files would define ("[", "]", "<<", "type").
#pragma once

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/ps_cases.h"

namespace lang {

constexpr int ok = 0;
constexpr int typecheck = qm_error_typecheck;
constexpr int rangecheck = qm_error_rangecheck;
constexpr int limitcheck = qm_error_limitcheck;
constexpr int underflow = qm_error_stackunderflow;
constexpr int invalidaccess = qm_error_invalidaccess;
constexpr int undefined = qm_error_undefined;
constexpr int syntaxerror = qm_error_syntaxerror;
constexpr int unmatchedmark = qm_error_unmatchedmark;
constexpr int dictfull = qm_error_dictfull;
constexpr int invalidrestore = qm_error_invalidrestore;
constexpr int dictstackunderflow = qm_error_dictstackunderflow;
constexpr int dictstackoverflow = qm_error_dictstackoverflow;

// Makes the harness ready: level 2 and the procedures above in userdict.
inline void prepare(ps_harness &h)
{
    ASSERT_EQ(h.init_code(), 0);
    ASSERT_EQ(h.run_raw("2 .setlanguagelevel"
                        " ([) cvn /mark load def (<<) cvn /mark load def"
                        " (]) cvn {counttomark array astore exch pop} def"
                        " /type .typenames 21 packedarray /.type load 2 packedarray cvx def"),
              0);
    h.clear_stack();
}

}  // namespace lang
