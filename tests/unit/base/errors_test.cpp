/*
 * Checks the lookup from error code to name at both ends of the named range, and the null pointer
 * given for codes outside it.
 */
#include <gtest/gtest.h>

#include "base/errors.h"

TEST(ErrorNames, CodesMapToTheirNames)
{
    struct {
        int code;
        const char *name;
    } cases[] = {
        {-1, "unknownerror"},
        {-15, "rangecheck"},
        {-25, "VMerror"},
        {-30, "invalidid"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(qm_error_name(c.code), c.name) << c.code;
    for (int code : {0, -31, -100, -110, 5})
        EXPECT_EQ(qm_error_name(code), nullptr) << code;
}
