// An interpreter started as the program starts it, with the start-up files
// of %rom%, for tests of the colour and font operators from inside.
#pragma once

#include <string>
#include <vector>

#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/main_fixture.h"

class StartedFixture : public MainFixture {
  protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        std::vector<std::string> args = {"qm", "-q", "-dNODISPLAY", "-dNOPAUSE"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(qm_main_init_with_args(minst, int(args.size()), argv.data()), 0) << err;
        i_ctx_p = minst->i_ctx_p;
        ASSERT_NE(i_ctx_p, nullptr);
    }

    i_ctx_t *i_ctx_p = nullptr;
};
