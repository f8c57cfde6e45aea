// The ImscaleDecode filter operator: its required dimensions and the rows
// it delivers through a PostScript read.
#include "file_fixture.h"

namespace {

TEST_F(FileOps, ImscaleDecodeDeliversFourTimesTheRowsThenEnds)
{
    const ps_case cases[] = {
        // All ones, 3 x 2: 8 rows of 2 bytes, all 0xFF, then end of data.
        {"/f <E0E0> << /Width 3 /Height 2 >> ImscaleDecode def f 100 string readstring exch "
         "dup length exch <FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF> eq f read",
         "false 16 true false", 0},
        // A black image, 8 x 4: 16 black rows of 4 bytes (square corners stay square).
        {"<00000000> << /Width 8 /Height 4 >> ImscaleDecode 100 string readstring pop dup length "
         "exch "
         "64 string eq",
         "64 true", 0},
        // Nothing to enlarge: no rows at all.
        {"() << /Width 0 /Height 5 >> ImscaleDecode read", "false", 0},
        {"() << /Width 5 /Height 0 >> ImscaleDecode read", "false", 0},
    };
    run_ps_cases(h, cases);
}

TEST_F(FileOps, ImscaleDecodeParameterErrors)
{
    const ps_case cases[] = {
        {"(x) << /Width 3 >> ImscaleDecode", "(x) -dict-", qm_error_rangecheck},
        {"(x) << /Height 3 >> ImscaleDecode", nullptr, qm_error_rangecheck},
        {"(x) << /Width -1 /Height 3 >> ImscaleDecode", nullptr, qm_error_rangecheck},
        {"(x) << /Width 3 /Height 16777217 >> ImscaleDecode", nullptr, qm_error_rangecheck},
        {"(x) << /Width (3) /Height 3 >> ImscaleDecode", nullptr, qm_error_typecheck},
        {"(x) 5 ImscaleDecode", nullptr, qm_error_typecheck},
        {"(x) << /Width 3 /Height 3 >> noaccess ImscaleDecode", nullptr, qm_error_invalidaccess},
        {"<< /Width 3 /Height 3 >> ImscaleDecode", nullptr, qm_error_stackunderflow},
    };
    run_ps_cases(h, cases);
}

}  // namespace
