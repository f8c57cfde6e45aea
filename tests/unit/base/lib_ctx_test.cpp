/*
 * Exercises the library context that hangs off a heap allocator: its initial state, id counter,
 * object tag, message output and debug printing. The fixture builds a fresh heap for each of its
 * tests and points the context's two stream callbacks at strings, so that a test calls a print
 * function and then compares out or err. The debug flags are a global array outside the context,
 * so tests that set a flag clear it again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"

namespace {

// A heap allocator whose context sends both standard streams to strings.
class LibCtx : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mem = qm_malloc_init();
        ASSERT_NE(mem, nullptr);
        ASSERT_EQ(qm_config_lib_init(mem), 0);
        ctx = mem->lib_ctx;
        // The callbacks are lambdas without captures, as plain function pointers require, so they
        // reach the fixture through this handle, passed to them as h.
        ctx->caller_handle = this;
        ctx->std_write_fn = [](void *h, const char *s, int n) {
            static_cast<LibCtx *>(h)->out.append(s, size_t(n));
            return n;
        };
        ctx->std_err_fn = [](void *h, const char *s, int n) {
            static_cast<LibCtx *>(h)->err.append(s, size_t(n));
            return n;
        };
    }
    void TearDown() override { qm_malloc_release(mem); }

    qm_malloc_memory_t *mem = nullptr;
    qm_lib_ctx *ctx = nullptr;
    std::string out, err;
};

// Rewinding first also flushes pending output and allows the switch from writing to reading on the
// same stream. c is an int so that EOF stays distinct from a 0xff byte.
std::string file_contents(FILE *f)
{
    std::string s;
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF)
        s += char(c);
    return s;
}

}  // namespace

TEST_F(LibCtx, FreshContextState)
{
    EXPECT_EQ(ctx->memory, mem);
    EXPECT_EQ(qm_lib_ctx_get_interp_instance(mem), ctx);
    EXPECT_EQ(qm_lib_ctx_get_interp_instance(nullptr), nullptr);
    // This call takes no allocator, yet it finds the heap set up by the fixture.
    EXPECT_EQ(qm_lib_ctx_get_non_gc_memory_t(), mem);
    EXPECT_TRUE(ctx->stdin_is_interactive);
    EXPECT_FALSE(ctx->stdout_is_redirected);
    EXPECT_EQ(ctx->fstderr, stderr);
    EXPECT_EQ(qm_current_object_tag(mem), 0);
    // A second init keeps the existing context.
    EXPECT_EQ(qm_lib_ctx_init(mem), 0);
    // The same pointer must survive, or the callbacks and handle set in SetUp would be lost. A
    // null allocator gives -1.
    EXPECT_EQ(mem->lib_ctx, ctx);
    EXPECT_EQ(qm_lib_ctx_init(nullptr), -1);
}

TEST_F(LibCtx, NextIdsAdvanceByCount)
{
    // Each call returns the first id of its block and moves the counter on by the count: 5, then 5
    // + 3 = 8, then 9. A count of 0 shows the next id without using it up, so 9 comes back twice.
    EXPECT_EQ(qm_next_ids(mem, 3), 5u);
    EXPECT_EQ(qm_next_ids(mem, 1), 8u);
    EXPECT_EQ(qm_next_ids(mem, 0), 9u);
    EXPECT_EQ(qm_next_ids(mem, 1), 9u);
}

TEST_F(LibCtx, NextIdsAreUniqueAcrossThreads)
{
    constexpr int kThreads = 8, kIds = 20000;
    // Sized before the threads start, so the outer vector never moves and each thread appends only
    // to its own element without a lock.
    std::vector<std::vector<unsigned long>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIds; ++i)
                got[t].push_back(qm_next_ids(mem, 2));
        });
    for (auto &th : threads)
        th.join();
    std::set<unsigned long> all;
    for (auto &v : got)
        all.insert(v.begin(), v.end());
    // Each call takes two ids, but only the first is recorded, so 8 * 20000 = 160000 distinct
    // values are expected. The next id, 5 + 320000, then shows that no step of the counter was
    // lost.
    EXPECT_EQ(all.size(), size_t(kThreads) * kIds);
    EXPECT_EQ(qm_next_ids(mem, 1), 5u + 2u * kThreads * kIds);
}

TEST_F(LibCtx, ObjectTaggingTurnsOnOnce)
{
    qm_enable_object_tagging(mem);
    EXPECT_EQ(qm_current_object_tag(mem), 1);
    // A value other than 1 shows that enabling a second time leaves a running tag alone instead of
    // starting over.
    ctx->object_tag = 4;
    qm_enable_object_tagging(mem);
    EXPECT_EQ(qm_current_object_tag(mem), 4);
}

TEST_F(LibCtx, FormattedMessagesAreCutAt1023Characters)
{
    const std::string cut = "\n*** Previous line has been truncated.\n";
    struct {
        size_t length;
        bool truncated;
    } cases[] = {
        {0, false}, {1, false}, {1022, false}, {1023, false}, {1024, true}, {5000, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.length);
        std::string msg(c.length, 'x');
        // The last character differs from the rest, so the comparison shows whether it survived:
        // at 1023 the 'y' is still printed, at 1024 it is the one cut off.
        if (c.length > 0)
            msg.back() = 'y';
        err.clear();
        out.clear();
        // The result is the full formatted length even when the text is cut: 5000 characters
        // return 5000, though 1023 and the notice are printed.
        EXPECT_EQ(errprintf(mem, "%s", msg.c_str()), int(c.length));
        EXPECT_EQ(outprintf(mem, "%s", msg.c_str()), int(c.length));
        std::string expect = c.truncated ? msg.substr(0, 1023) + cut : msg;
        EXPECT_EQ(err, expect);
        EXPECT_EQ(out, expect);
    }
}

TEST_F(LibCtx, NomemWritersUseTheErrorPrintMemory)
{
    // These writers take no allocator argument, but their text still arrives in this fixture's err
    // string.
    EXPECT_EQ(errprintf_nomem("%d-%s", 42, "ok"), 5);
    EXPECT_EQ(errwrite_nomem("abc", 3), 3);
    EXPECT_EQ(errwrite_nomem("abc", 0), 0);
    EXPECT_EQ(err, "42-okabc");
}

TEST_F(LibCtx, OutputRoutingFollowsRedirectionAndCallbacks)
{
    FILE *redir = std::tmpfile();
    FILE *errf = std::tmpfile();
    FILE *outf = std::tmpfile();
    ASSERT_TRUE(redir && errf && outf);
    ctx->fstdout2 = redir;
    ctx->fstderr = errf;
    ctx->fstdout = outf;
    // Saved because the cases below set the context's callbacks to null in turn and need the
    // originals back.
    auto *stdout_cb = ctx->std_write_fn;
    auto *stderr_cb = ctx->std_err_fn;
    enum where { to_out_cb, to_err_cb, to_out_file, to_err_file, to_redir_file };
    // Without redirection the output callback wins over fstdout. With redirection, to_stderr sends
    // the text to the error side, where again the callback wins over the file. Otherwise it goes
    // to fstdout2 even though both callbacks are set.
    struct {
        bool redirected, to_stderr, out_cb, err_cb;
        where expect;
    } cases[] = {
        {false, false, true, true, to_out_cb},    {false, false, false, true, to_out_file},
        {true, true, true, true, to_err_cb},      {true, true, true, false, to_err_file},
        {true, false, true, true, to_redir_file},
    };
    for (auto c : cases) {
        SCOPED_TRACE(int(c.expect));
        out.clear();
        err.clear();
        for (FILE *f : {redir, errf, outf}) {
            // Flushed before truncating, so that buffered text cannot reach the file afterwards.
            // ftruncate does not move the file position, hence the rewind.
            std::fflush(f);
            ASSERT_EQ(ftruncate(fileno(f), 0), 0);
            std::rewind(f);
        }
        ctx->stdout_is_redirected = c.redirected;
        ctx->stdout_to_stderr = c.to_stderr;
        ctx->std_write_fn = c.out_cb ? stdout_cb : nullptr;
        ctx->std_err_fn = c.err_cb ? stderr_cb : nullptr;
        EXPECT_EQ(outprintf(mem, "hello %d", 7), 7);
        outflush(mem);
        EXPECT_EQ(out, c.expect == to_out_cb ? "hello 7" : "");
        EXPECT_EQ(err, c.expect == to_err_cb ? "hello 7" : "");
        EXPECT_EQ(file_contents(outf), c.expect == to_out_file ? "hello 7" : "");
        EXPECT_EQ(file_contents(errf), c.expect == to_err_file ? "hello 7" : "");
        EXPECT_EQ(file_contents(redir), c.expect == to_redir_file ? "hello 7" : "");
    }
    // The context goes back to the standard streams before the temporary files are closed, so
    // later output through fstdout or fstderr does not use a closed file.
    ctx->stdout_is_redirected = false;
    ctx->fstdout = stdout;
    ctx->fstderr = stderr;
    std::fclose(redir);
    std::fclose(errf);
    std::fclose(outf);
}

TEST_F(LibCtx, ProgramIdentification)
{
    eprintf_program_ident(qm_program_name(), qm_revision_number());
    EXPECT_EQ(err, "Quillmarker 9.02: ");
    // The revision splits at the hundreds with two digits after the dot: 902 prints as 9.02 and
    // 1005 as 10.05. Revision 0 leaves the number out. With a null name the plain form prints just
    // the number, and the error form prints nothing.
    struct {
        const char *name;
        long revision;
        const char *out, *err;
    } cases[] = {
        {"Quillmarker", 902, "Quillmarker 9.02", "Quillmarker 9.02: "},
        {"Q", 1005, "Q 10.05", "Q 10.05: "},
        {"Q", 0, "Q", "Q: "},
        {nullptr, 902, "9.02", ""},
    };
    for (auto c : cases) {
        out.clear();
        err.clear();
        printf_program_ident(mem, c.name, c.revision);
        emprintf_program_ident(mem, c.name, c.revision);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(LibCtx, SourcePositionsAndErrorTraces)
{
    // Source positions and addresses only under debug flag '/'.
    lprintf_file_and_line("src/base/x.cpp", 12);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(qm_debug_address(&err).text, "");
    qm_debug['/'] = 1;
    lprintf_file_and_line("src/base/x.cpp", 12);
    EXPECT_EQ(err, "src/base/x.cpp(12): ");
    char addr[32];
    // The address text begins with a space and is empty while the flag is off, so it can be
    // appended directly to a message.
    std::snprintf(addr, sizeof addr, " 0x%lx", reinterpret_cast<unsigned long>(&err));
    EXPECT_STREQ(qm_debug_address(&err).text, addr);
    qm_debug['/'] = 0;
    err.clear();
    dprintf_file_and_line("src/base/x_y.cpp", 7);
    // The code is handed back whether or not a message is printed, so the call can stand in a
    // return statement.
    EXPECT_EQ(qm_log_error(-15, "f.cpp", 3), -15);
    EXPECT_EQ(err, "");
    qm_debug['/'] = 1;
    qm_debug['#'] = 1;
    // This prefix drops the directory, pads the line number to four places and ends without a
    // newline, so the next message continues on its line. A null file name below drops the
    // position from the error message.
    dprintf_file_and_line("src/base/x_y.cpp", 7);
    EXPECT_EQ(qm_log_error(-15, "f.cpp", 3), -15);
    EXPECT_EQ(qm_log_error(-20, nullptr, 0), -20);
    qm_debug['/'] = 0;
    qm_debug['#'] = 0;
    EXPECT_EQ(err, "   x_y.cpp(   7): f.cpp(3): Returning error -15.\nReturning error -20.\n");

    err.clear();
    // The kind picks the mark at the start of the line: 0 to 3 give "+", "|", "-" and a blank,
    // while 4 prints nothing. The code -7 comes back for all five, and flag '/' adds the file and
    // line.
    const char *expect[] = {"+ fn(): m 1\n", "| fn(): m 1\n", "- fn(): m 1\n", "  fn(): m 1\n", ""};
    const char *debug_expect[] = {"+ f.c:9: fn(): m 1\n", "| f.c:9: fn(): m 1\n",
                                  "- f.c:9: fn(): m 1\n", "  f.c:9: fn(): m 1\n", ""};
    for (int kind = 0; kind < 5; ++kind) {
        err.clear();
        EXPECT_EQ(qm_throw_imp("fn", "f.c", 9, kind, -7, "m %d", 1), -7);
        EXPECT_EQ(err, expect[kind]);
        qm_debug['/'] = 1;
        err.clear();
        EXPECT_EQ(qm_throw_imp("fn", "f.c", 9, kind, -7, "m %d", 1), -7);
        EXPECT_EQ(err, debug_expect[kind]);
        qm_debug['/'] = 0;
    }
}

// Setting 'K' also turns on 'k', but setting 'k' leaves 'K' off. The codes 200 and -1 give false.
TEST(LibCtxDebug, LowerCaseFlagsFollowUpperCase)
{
    qm_debug['K'] = 1;
    EXPECT_TRUE(qm_debug_c('k'));
    EXPECT_TRUE(qm_debug_c('K'));
    qm_debug['K'] = 0;
    qm_debug['k'] = 1;
    EXPECT_TRUE(qm_debug_c('k'));
    EXPECT_FALSE(qm_debug_c('K'));
    qm_debug['k'] = 0;
    EXPECT_FALSE(qm_debug_c('k'));
    EXPECT_FALSE(qm_debug_c(200));
    EXPECT_FALSE(qm_debug_c(-1));
}

// Unlike qm_error_name, which returns null for 0, this lookup falls back to "unknownerror" for the
// unnamed codes here, so its result can be printed directly.
TEST(LibCtxErrstr, ShortNames)
{
    struct {
        int code;
        const char *name;
    } cases[] = {
        {-100, "Fatal"},   {-99, "hit_detected"}, {-25, "vmerror"},      {-15, "rangecheck"},
        {-6, "interrupt"}, {-1, "unknownerror"},  {-18, "unknownerror"}, {0, "unknownerror"},
    };
    for (auto c : cases)
        EXPECT_STREQ(qm_errstr(c.code), c.name) << c.code;
}

TEST_F(LibCtx, DumpBytesInLinesOf16)
{
    byte data[18];
    for (int i = 0; i < 18; ++i)
        data[i] = byte(i);
    // The end pointer is exclusive. 18 bytes make one full line of 16 and one of 2, each starting
    // with the address of its first byte, so the second shows data + 16.
    debug_dump_bytes(data, data + 18, "t");
    char expect[256];
    std::snprintf(expect, sizeof expect,
                  "t:\n0x%lx: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n0x%lx: 10 11\n",
                  reinterpret_cast<unsigned long>(data),
                  reinterpret_cast<unsigned long>(data + 16));
    EXPECT_EQ(err, expect);
    err.clear();
    // An empty range prints nothing, not even the title, so err holds just the hex digits of the
    // next call, which adds no spaces or newline.
    debug_dump_bytes(data, data, "empty");
    debug_print_string_hex(data + 10, 3);
    EXPECT_EQ(err, "0a0b0c");
}
