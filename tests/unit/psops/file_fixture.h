// A PostScript instance with its I/O devices, the filterdict and level2dict
// operators reachable by name, unrestricted file access unless a test asks
// for the restricted mode, a scratch directory, standard output collected,
// and a %rom% holding a few small files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/ps_cases.h"
#include "support/ps_harness.h"

class FileOps : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs with errors returned; the stack text after the run.
    std::string run(const std::string &program, int expect_code = 0);
    // Path of a file in the scratch directory (created with the content when given).
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void write_file(const std::string &name, const std::string &content) const;
    std::string read_file(const std::string &name) const;
    // Sets a permission list to an array of strings through the user
    // parameters, as setuserparams does.
    void set_permit(const char *key, const std::vector<std::string> &patterns);
    // Records a name as one of the job's temporary files.
    void add_tempfile(const std::string &name);

    ps_harness h;
    std::string dir;
    std::string out;  // standard output
    std::vector<std::vector<uint8_t>> rom_nodes;
    std::vector<const uint8_t *> rom_table;
};
