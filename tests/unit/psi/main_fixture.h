// An interpreter instance made as the program makes it, with a start-up
// file of the test's own in a scratch directory on the search path, and
// the standard output and error output collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/imain.h"

// The least a start-up file needs for the start-up code to finish: room
// in userdict (it starts empty, at language level 1), and the string-run
// procedure, which keeps a copy of each piece of text it is handed on the
// operand stack (the pieces themselves belong to the caller).
inline constexpr const char *test_init_file = "902 pop userdict 20 .setmaxlength\n"
                                              "/.runstringbegin { { .needinput dup () eq { pop "
                                              "exit } if dup length string copy } loop } def\n"
                                              "/JOBSERVER false def /NOOUTERSAVE true def\n";

class scratch_dir {
  public:
    scratch_dir()
    {
        char tmpl[] = "/tmp/qm_main_XXXXXX";
        const char *d = mkdtemp(tmpl);
        path_ = d != nullptr ? d : "";
    }
    ~scratch_dir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
    void write(const std::string &name, const std::string &text) const
    {
        FILE *f = std::fopen((path_ + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

  private:
    std::string path_;
};

class MainFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        out.clear();
        err.clear();
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        minst = qm_main_alloc_instance(heap);
        ASSERT_NE(minst, nullptr);
        qm_lib_ctx *ctx = heap->lib_ctx;
        ctx->caller_handle = this;
        ctx->std_write_fn = [](void *h, const char *s, int n) {
            static_cast<MainFixture *>(h)->out.append(s, size_t(n));
            return n;
        };
        ctx->std_err_fn = [](void *h, const char *s, int n) {
            static_cast<MainFixture *>(h)->err.append(s, size_t(n));
            return n;
        };
    }
    void TearDown() override
    {
        if (heap != nullptr) {
            qm_to_exit(heap, 0);
            qm_malloc_release(heap);
        }
    }
    // Level 0 with the scratch directory as the only "-I" directory.
    void level0(const std::string &init_text = test_init_file)
    {
        ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
        dir.write("qm_init.ps", init_text);
        dirs = dir.path();
        ASSERT_EQ(qm_main_add_lib_path(minst, dirs.c_str()), 0);
    }
    // The path in use, its elements separated by '|'.
    std::string path() const
    {
        std::string s;
        for (unsigned i = 0; i < r_size(&minst->lib_path.list); ++i) {
            const ref *e = &minst->lib_path.container.value.refs[i];
            if (i > 0)
                s += '|';
            s.append(reinterpret_cast<const char *>(e->value.const_bytes), r_size(e));
        }
        return s;
    }

    qm_malloc_memory_t *heap = nullptr;
    qm_main_instance *minst = nullptr;
    scratch_dir dir;
    std::string dirs;
    std::string out, err;
};
