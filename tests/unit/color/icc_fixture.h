// A graphics state with its ICC manager and helpers for the ICC tests:
// profiles loaded from %rom%, temporary profile files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "color/icc_space.h"
#include "gfx/gstate_fixture.h"
#include "stream/file_calls.h"
#include "stream/iodev.h"

namespace icctest {

// Gives the ICC tests a private temporary directory, a file writer and two ways to read a built-in
// profile, parsed or as raw bytes. SetUp runs the base class first because the IO devices are
// initialised on its heap, and TearDown deletes the directory before the base class cleans up.
struct IccTest : gfxtest::GstateTest {
    std::string tmpdir;

    void SetUp() override
    {
        GstateTest::SetUp();
        ASSERT_EQ(qm_iodev_init(heap), 0);
        char tmpl[] = "/tmp/qm_icc_XXXXXX";
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmpdir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + tmpdir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        GstateTest::TearDown();
    }
    qmicc_manager *manager() { return pgs->icc_manager; }
    // A built-in profile, loaded and filled in (count 1), or none.
    qmicc_profile *rom_profile(const std::string &name)
    {
        return qmicc_get_profile_handle_file(name.c_str(), (int)name.size(), mem);
    }
    std::vector<unsigned char> rom_bytes(const std::string &name)
    {
        std::vector<unsigned char> out;
        stream *s = sfopen(("%rom%iccprofiles/" + name).c_str(), "rb", mem);
        // A name that cannot be opened gives an empty vector, just as an empty file would.
        if (s == nullptr)
            return out;
        int c;
        while ((c = sfgetc(s)) >= 0)
            out.push_back((unsigned char)c);
        sfclose(s);
        return out;
    }
    std::string write_file(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        const std::string path = tmpdir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // EXPECT_NE does not end the function, so the null stream has to be skipped; the path is
        // returned either way.
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

}  // namespace icctest
