// The argument list: splitting of texts and argument files, nesting and limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/iargfile.h"

namespace {

// Argument files held in memory, opened by name.
struct file_table {
    std::map<std::string, std::string> files;
    static FILE *open(const char *name, void *data)
    {
        auto *t = static_cast<file_table *>(data);
        auto it = t->files.find(name);
        if (it == t->files.end())
            return nullptr;
        FILE *f = std::tmpfile();
        std::fwrite(it->second.data(), 1, it->second.size(), f);
        std::rewind(f);
        return f;
    }
};

class ArgList : public ::testing::Test {
  protected:
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        heap->lib_ctx->caller_handle = &errors;
        heap->lib_ctx->std_err_fn = [](void *h, const char *s, int n) {
            static_cast<std::string *>(h)->append(s, size_t(n));
            return n;
        };
    }
    void TearDown() override
    {
        arg_finit(&list);
        qm_malloc_release(heap);
    }
    // Starts the list on argv (the program name first).
    void start(std::vector<std::string> args)
    {
        argv_store = std::move(args);
        argv_store.insert(argv_store.begin(), "qm");
        argv.clear();
        for (auto &a : argv_store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        arg_init(&list, argv.data(), int(argv_store.size()), file_table::open, &files);
    }
    void push_text(const std::string &text, bool parsed = false)
    {
        char *copy = arg_copy(text.c_str(), heap);
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(arg_push_memory_string(&list, copy, parsed, heap), 0);
    }
    // Every argument up to the end or an error; code receives the error.
    std::vector<std::string> all(int *code)
    {
        std::vector<std::string> out;
        *code = 0;
        while (const char *a = arg_next(&list, code))
            out.push_back(a);
        return out;
    }

    qm_malloc_memory_t *heap = nullptr;
    std::string errors;
    file_table files;
    std::vector<std::string> argv_store;
    std::vector<char *> argv;
    arg_source_list list{};
};

TEST_F(ArgList, ArgumentFileWithCommentQuotesAndContinuation)
{
    files.files["f"] = "# a comment -dNOT\n-dA \"-sB=x y\" \\\n-q";
    start({"@f", "-last"});
    int code;
    EXPECT_EQ(all(&code), (std::vector<std::string>{"-dA", "-sB=x y", "-q", "-last"}));
    EXPECT_EQ(code, 0);
}

TEST_F(ArgList, SplittingTable)
{
    struct {
        const char *text;
        std::vector<std::string> args;
    } cases[] = {
        {"-dX#1 a#b", {"-dX#1", "a#b"}},  // "#" inside a word stays
        {"a\r\n#c\r\nb", {"a", "b"}},     // CR LF line ends, comment between
        {"#only a comment", {}},
        {"a\\b c\\", {"a\\b", "c\\"}},              // a backslash not before a line end is kept
        {"\"a\\\" b", {"a\\", "b"}},                // ... and does not escape a quote
        {"ab\\\r\ncd ef\\\rgh", {"abcd", "efgh"}},  // continuations after CR LF and CR
        {"  \t\n  ", {}},
        {"\"\"x\"\"", {"x"}},
        {"\"in\nquote\"", {"in\nquote"}},
    };
    for (const auto &c : cases) {
        files.files["f"] = c.text;
        start({"@f"});
        int code;
        EXPECT_EQ(all(&code), c.args) << c.text;
        EXPECT_EQ(code, 0) << c.text;
        push_text(c.text);
        EXPECT_EQ(all(&code), c.args) << "as a text: " << c.text;
    }
}

TEST_F(ArgList, PushedTextComesBeforeArgv)
{
    start({"-c1"});
    push_text("-q -dNOPAUSE");
    int code;
    EXPECT_EQ(all(&code), (std::vector<std::string>{"-q", "-dNOPAUSE", "-c1"}));
}

TEST_F(ArgList, ParsedTextIsOneArgumentAndCanNameAFile)
{
    files.files["g"] = "x y";
    start({"z"});
    push_text("a b", true);
    int code;
    EXPECT_EQ(arg_next(&list, &code), std::string("a b"));
    push_text("@g", true);
    EXPECT_EQ(all(&code), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(ArgList, Failures)
{
    struct {
        std::string file;
        const char *message;
    } cases[] = {
        {"ok \"open", "Unterminated quote in @-file: open\n"},
        {std::string(2048, 'a'), nullptr},
    };
    for (const auto &c : cases) {
        files.files["f"] = c.file;
        errors.clear();
        start({"@f"});
        int code = 0;
        const char *a = arg_next(&list, &code);
        if (c.message != nullptr) {
            ASSERT_NE(a, nullptr);
            a = arg_next(&list, &code);
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(code, -100);
        if (c.message != nullptr)
            EXPECT_EQ(errors, c.message);
        else
            EXPECT_EQ(errors.rfind("Command too long: ", 0), 0u) << errors.substr(0, 40);
        arg_finit(&list);
    }
}

TEST_F(ArgList, LengthLimitAppliesToFilesNotArgv)
{
    const std::string longest(2047, 'b'), too_long(2048, 'b');
    files.files["f"] = longest;
    start({"@f", too_long});
    int code;
    EXPECT_EQ(all(&code), (std::vector<std::string>{longest, too_long}));
    EXPECT_EQ(code, 0);
}

TEST_F(ArgList, SelfNamingFileStopsAtTheNestingLimit)
{
    files.files["self"] = "x @self";
    start({"@self"});
    int code;
    const auto got = all(&code);
    EXPECT_EQ(got.size(), size_t(arg_max_depth));
    EXPECT_EQ(code, -100);
    EXPECT_NE(errors.find("Too much nesting of @-files.\n"), std::string::npos);
    EXPECT_EQ(list.depth, arg_max_depth);
    arg_finit(&list);
    EXPECT_EQ(list.depth, 0);
}

TEST_F(ArgList, MissingFileAndExpansionOff)
{
    start({"@nosuch", "@nosuch"});
    int code = 0;
    EXPECT_EQ(arg_next(&list, &code), nullptr);
    EXPECT_EQ(code, -100);
    EXPECT_EQ(errors, "Unable to open command line file nosuch\n");
    list.expand_ats = false;
    EXPECT_EQ(arg_next(&list, &code), std::string("@nosuch"));
}

TEST_F(ArgList, PushAtFullDepthFails)
{
    start({});
    for (int i = 0; i < arg_max_depth; ++i)
        push_text("a");
    char text[] = "b";
    EXPECT_EQ(arg_push_memory_string(&list, text, false, nullptr), 1);
    EXPECT_NE(errors.find("Too much nesting of @-files.\n"), std::string::npos);
}

}  // namespace
