// token on strings and files, .tokenexec and the comment call-outs.
#include "lang_fixture.h"

#include <cstring>

#include "psi/icontext.h"
#include "psi/itoken.h"
#include "psi/iutil.h"
#include "psops/zlang.h"
#include "stream/stream.h"

using namespace lang;

namespace {

// Defines /f as a readable file over the text.
void define_file(ps_harness &h, const char *text)
{
    stream *s = s_alloc(h.memory(), "test file");
    ASSERT_NE(s, nullptr);
    sread_string(s, reinterpret_cast<const byte *>(text), unsigned(std::strlen(text)));
    ref f;
    make_tasv(&f, t_file, a_readonly, s->read_id);
    f.value.pfile = s;
    ASSERT_EQ(h.define("f", f), 0);
}

}  // namespace

TEST(TokenOps, Strings)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        // The white space that ends a token is consumed.
        {"(12 34) token", "(34) 12 true", ok},
        {"(  ) token", "false", ok},
        {"() token", "false", ok},
        {"(abc) token", "() abc true", ok},
        {"(/a(s)) token", "(\\(s\\)) /a true", ok},
        // A self-delimited token leaves the white space after it.
        {"({1 2} 3) token pop exec", "( 3) 1 2", ok},
        // Neither the string nor the scanned elements are left.
        {"({1 2) token", "", syntaxerror},
        {"(\\)) token", "", syntaxerror},
        {"(abc) noaccess token", nullptr, invalidaccess},
        {"5 token", "5", typecheck},
        {"token", "", underflow},
    };
    run_ps_cases(h, cases);
}

TEST(TokenOps, Files)
{
    ps_harness h;
    prepare(h);
    define_file(h, "12 /x {1 2} ");
    ASSERT_EQ(h.run_raw("f token f token f token f token"), 0);
    EXPECT_EQ(h.stack_text(), "12 true /x true -array- true false");
    h.clear_stack();
    // At its end a file keeps giving false.
    ASSERT_EQ(h.run_raw("f token"), 0);
    EXPECT_EQ(h.stack_text(), "false");
    h.clear_stack();
    define_file(h, "{1");
    EXPECT_EQ(h.run_raw("f token"), syntaxerror);
}

TEST(TokenOps, TokenExec)
{
    ps_harness h;
    prepare(h);
    // A procedure is pushed, not run; another token runs.
    define_file(h, "{1 2} 1 2 add");
    ASSERT_EQ(h.run_raw("f .tokenexec f .tokenexec"), 0);
    EXPECT_EQ(h.stack_text(), "-array- 1");
    ASSERT_EQ(h.run_raw("f .tokenexec f .tokenexec f .tokenexec"), 0);
    EXPECT_EQ(h.stack_text(), "-array- 3");
    h.clear_stack();
    EXPECT_EQ(h.run_raw("5 .tokenexec"), typecheck);
}

TEST(TokenOps, CommentCallouts)
{
    ps_harness h;
    prepare(h);
    i_ctx_t *ctx = h.ctx();
    // A DSC comment calls its procedure with the file and the text; the
    // scan then goes on.
    ctx->scanner_options = 0x08;
    ASSERT_EQ(h.run_raw("(%ProcessDSCComment) cvn {exch pop} def"), 0);
    define_file(h, "%%Page: 1 1\n5");
    ASSERT_EQ(h.run_raw("f .tokenexec"), 0);
    EXPECT_EQ(h.stack_text(), "(%%Page: 1 1) 5");
    h.clear_stack();
    // An ordinary comment with no procedure defined is dropped.
    ctx->scanner_options = 0x04;
    define_file(h, "% a comment\n7");
    ASSERT_EQ(h.run_raw("f .tokenexec"), 0);
    EXPECT_EQ(h.stack_text(), "7");
    h.clear_stack();
    // "token" does not take the options.
    define_file(h, "%%Page: 2 2\n8");
    ASSERT_EQ(h.run_raw("f token"), 0);
    EXPECT_EQ(h.stack_text(), "8 true");
    ctx->scanner_options = 0;
}

// A file being executed calls the comment procedures for the comments the
// options ask for and goes on with its tokens, also after many comments.
TEST(TokenOps, CommentCalloutsOfAnExecutedFile)
{
    ps_harness h;
    prepare(h);
    i_ctx_t *ctx = h.ctx();
    ASSERT_EQ(
        h.run_raw("(%ProcessDSCComment) cvn {exch pop} def (%ProcessComment) cvn {pop pop /c} def"),
        0);
    const struct {
        int options;
        const char *text;
        const char *stack;
    } cases[] = {
        {0x08, "%!PS-Adobe-3.0\n1 %%Page: 1 1\n2 3 add % plain\n4",
         "(%!PS-Adobe-3.0) 1 (%%Page: 1 1) 5 4"},
        {0x08 | 0x04, "1 % plain\n%%EOF", "1 /c (%%EOF)"},
        {0, "%!PS\n1 % plain\n2", "1 2"},
    };
    for (const auto &c : cases) {
        ctx->scanner_options = c.options;
        define_file(h, c.text);
        EXPECT_EQ(h.run_raw("f cvx exec"), 0) << c.text;
        EXPECT_EQ(h.stack_text(), c.stack) << c.text;
        h.clear_stack();
    }
    // Many comments neither grow the stacks nor stop the file.
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "%%X\n";
    many += "countexecstack 7";
    ctx->scanner_options = 0x08;
    ASSERT_EQ(h.run_raw("(%ProcessDSCComment) cvn {pop pop} def countexecstack"), 0);
    define_file(h, many.c_str());
    ASSERT_EQ(h.run_raw("f cvx exec"), 0);
    const std::vector<ref> st = h.stack();
    ASSERT_EQ(st.size(), 3u);
    EXPECT_LE(st[1].value.intval, st[0].value.intval + 4);
    EXPECT_EQ(st[2].value.intval, 7);
    h.clear_stack();
    // An error in the procedure stops the file.
    ASSERT_EQ(h.run_raw("(%ProcessDSCComment) cvn {pop pop nosuchname} def"), 0);
    define_file(h, "%%Page: 1 1\n5");
    EXPECT_EQ(h.run_raw("f cvx exec"), undefined);
    h.clear_stack();
    ctx->scanner_options = 0;
}

TEST(TokenOps, ScannerOptionsOfUserParameters)
{
    ps_harness h;
    prepare(h);
    ASSERT_EQ(h.run_raw("8 dict dup /ProcessComment true put dup /PDFScanRules null put"), 0);
    const ref d = h.stack().back();
    // Present and not null: set; null: cleared; a name never entered: as it was.
    EXPECT_EQ(ztoken_scanner_options(&d, 0x10 | 0x08), 0x04 | 0x08);
    // Absent once the name exists: cleared.
    ASSERT_EQ(h.run_raw("/ProcessDSCComment pop"), 0);
    EXPECT_EQ(ztoken_scanner_options(&d, 0x10 | 0x08), 0x04);
    const char *text = nullptr;
    ref name;
    ASSERT_EQ(h.run_raw("/ProcessDSCComment"), 0);
    name = h.stack().back();
    EXPECT_EQ(ztoken_get_scanner_option(h.memory(), &name, 0x08, &text), 1);
    EXPECT_STREQ(text, "ProcessDSCComment");
    EXPECT_EQ(ztoken_get_scanner_option(h.memory(), &name, 0x04, &text), 0);
    ASSERT_EQ(h.run_raw("/Other"), 0);
    name = h.stack().back();
    EXPECT_EQ(ztoken_get_scanner_option(h.memory(), &name, 0x7f, &text), -1);
}
