// The interpreter instance: search path, start-up levels, the string-run
// protocol, the host's operand-stack access and the reclaim procedure.
#include "psi/main_fixture.h"

#include <cstring>

#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iplugin.h"
#include "psi/istack.h"
#include "psi/itempfile.h"

namespace {

using MainInstance = MainFixture;

// The expected path(), with "|" between elements. The two %rom% elements stand ahead of the ten
// directories that DefaultSearchPath puts in lib_path.final, so both lists must change together
// and in the same order.
const char rom_and_default[] =
    "%rom%Resource/Init/|%rom%lib/|/usr/local/share/quillmarker/9.02/Resource/Init|"
    "/usr/local/share/quillmarker/9.02/lib|/usr/local/share/quillmarker/9.02/Resource/Font|"
    "/usr/local/share/quillmarker/fonts|/usr/local/share/fonts/default/quillmarker|"
    "/usr/local/share/fonts/default/Type1|/usr/local/share/fonts/default/TrueType|"
    "/usr/lib/DPS/outline/base|/usr/openwin/lib/X11/fonts/Type1|/usr/openwin/lib/X11/fonts/"
    "TrueType";

TEST_F(MainInstance, DefaultSearchPath)
{
    ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
    minst->lib_path.final =
        "/usr/local/share/quillmarker/9.02/Resource/Init:/usr/local/share/quillmarker/9.02/lib:"
        "/usr/local/share/quillmarker/9.02/Resource/Font:/usr/local/share/quillmarker/fonts:"
        "/usr/local/share/fonts/default/quillmarker:/usr/local/share/fonts/default/Type1:"
        "/usr/local/share/fonts/default/TrueType:/usr/lib/DPS/outline/base:"
        "/usr/openwin/lib/X11/fonts/Type1:/usr/openwin/lib/X11/fonts/TrueType";
    ASSERT_EQ(qm_main_set_lib_paths(minst), 0);
    EXPECT_EQ(path(), rom_and_default);
}

TEST_F(MainInstance, SearchPathOrderAndTheCurrentDirectory)
{
    ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
    // The empty elements of "e1::e2:" are dropped, so it adds just e1 and e2. It is set before
    // qm_main_add_lib_path because that call rebuilds the whole list, with these directories
    // behind those of -I.
    minst->lib_path.env = "e1::e2:";
    ASSERT_EQ(qm_main_add_lib_path(minst, "i1:i2"), 0);
    EXPECT_EQ(path(), "i1|i2|e1|e2|%rom%Resource/Init/|%rom%lib/");
    // A plain flag that takes effect at the next rebuild, which is why qm_main_set_lib_paths
    // follows.
    minst->search_here_first = 1;
    ASSERT_EQ(qm_main_set_lib_paths(minst), 0);
    ASSERT_EQ(qm_main_set_lib_paths(minst), 0);  // a second -P inserts it once
    EXPECT_EQ(path(), ".|i1|i2|e1|e2|%rom%Resource/Init/|%rom%lib/");
    ASSERT_EQ(qm_main_add_lib_path(minst, "i3"), 0);  // "-I" after "-P" goes behind "."
    EXPECT_EQ(path(), ".|i1|i2|i3|e1|e2|%rom%Resource/Init/|%rom%lib/");
    minst->search_here_first = 0;
    ASSERT_EQ(qm_main_set_lib_paths(minst), 0);
    EXPECT_EQ(path(), "i1|i2|i3|e1|e2|%rom%Resource/Init/|%rom%lib/");
}

TEST_F(MainInstance, DotGivenByIAndPAppearsOnce)
{
    ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
    ASSERT_EQ(qm_main_add_lib_path(minst, "."), 0);
    minst->search_here_first = 1;
    ASSERT_EQ(qm_main_set_lib_paths(minst), 0);
    EXPECT_EQ(path(), ".|%rom%Resource/Init/|%rom%lib/");
}

TEST_F(MainInstance, FullSearchPathIsLimitcheck)
{
    ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
    // Builds "d0:d1:" and so on to "d24:", 25 elements, of which the first ten take three
    // characters each. With "x" there are 26, more than the list holds, and the call gives -13.
    std::string dirs25;
    for (int i = 0; i < 25; ++i)
        dirs25 += "d" + std::to_string(i) + ":";
    ASSERT_EQ(qm_main_add_lib_path(minst, (dirs25 + "x").c_str()), -13);
    // The elements that fit before the failing call stay in use.
    EXPECT_EQ(minst->lib_path.count, 0u);
    // Two elements are in use after this. Skipping 9 characters of dirs25 below drops "d0:d1:d2:",
    // so 22 names follow and 2 + 22 = 24.
    ASSERT_EQ(qm_main_add_lib_path(minst, "a:b"), 0);
    // d3 .. d24: 24 in all, and no room left for both %rom% elements.
    EXPECT_EQ(qm_main_add_lib_path(minst, dirs25.c_str() + 9), -13);
    EXPECT_EQ(minst->lib_path.count, 24u);
    // The elements of the last add were kept although it returned -13, so a plain rebuild meets
    // the same lack of room for the %rom% pair.
    EXPECT_EQ(qm_main_set_lib_paths(minst), -13);
    EXPECT_EQ(qm_main_add_lib_path(minst, "y:z"), -13);
}

TEST_F(MainInstance, StartUpFileRunsOnceAndMustBeginWithAnInteger)
{
    // The trailing 1 stays on the operand stack as a trace of the run: if the second qm_main_init2
    // ran the file again, the count of 2 below would grow.
    level0(test_init_file + std::string("1\n"));
    ASSERT_EQ(qm_main_init2(minst), 0);
    EXPECT_EQ(minst->init_done, 2);
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    // The file left 1; the run of the job-server line left its text.
    EXPECT_EQ(ref_stack_count(&o_stack), 2u);
    ASSERT_EQ(qm_main_init2(minst), 0);
    EXPECT_EQ(ref_stack_count(&minst->i_ctx_p->op_stack.stack), 2u);
    ref *v = nullptr;
    ASSERT_EQ(dict_find_string(systemdict, "LIBPATH", &v), 1);
    EXPECT_TRUE(r_has_type(v, t_array));
    ASSERT_EQ(dict_find_string(systemdict, "EMULATORS", &v), 1);
    EXPECT_EQ(r_size(v), 5u);
}

TEST_F(MainInstance, StartUpFileFailures)
{
    // The first token is a string, a literal name, or missing altogether. The 902 behind the first
    // two does not help, as the check concerns the start of the file.
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"(x) 902",
         "Quillmarker 9.02: Initialization file qm_init.ps does not begin with an integer.\n"},
        {"/name 902",
         "Quillmarker 9.02: Initialization file qm_init.ps does not begin with an integer.\n"},
        {"", "Quillmarker 9.02: Initialization file qm_init.ps does not begin with an integer.\n"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        err.clear();
        level0(c.text);
        EXPECT_EQ(qm_main_init2(minst), -100) << c.text;
        EXPECT_EQ(err, c.message);
        EXPECT_LT(minst->init_done, 2);
    }
    // The file runs at language level 1, where userdict, empty, cannot grow.
    TearDown();
    SetUp();
    // The leading 902 passes the integer check, so the failure comes from def. Its own error code
    // is returned, not the -100 of the rows above.
    level0("902 pop /JOBSERVER false def\n");
    EXPECT_EQ(qm_main_init2(minst), qm_error_dictfull);
    EXPECT_LT(minst->init_done, 2);
    ref f;
    err.clear();
    EXPECT_EQ(qm_main_run_file_open(minst, "nosuch_init.ps", &f), -100);
    EXPECT_EQ(err, "Quillmarker 9.02: Can't find initialization file nosuch_init.ps.\n");
}

TEST_F(MainInstance, StringRunProtocol)
{
    level0();
    ASSERT_EQ(qm_main_init2(minst), 0);
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    ref_stack_pop(&o_stack, ref_stack_count(&o_stack));
    int exit_code = 0;
    ref eo;
    // begin starts a procedure that waits for text and stays waiting between calls. A continue
    // that returns -106 has handed over its piece and wants more; end finishes the wait. Pieces
    // may break anywhere, here inside a procedure body.
    ASSERT_EQ(qm_main_run_string_begin(minst, 0, &exit_code, &eo), 0);
    EXPECT_EQ(qm_main_run_string_continue(minst, "{ 1", 3, 0, &exit_code, &eo), -106);
    // A length of zero returns 0 instead of -106 and hands over nothing: the pops below find the
    // other two pieces, the later one first.
    EXPECT_EQ(qm_main_run_string_continue(minst, "", 0, 0, &exit_code, &eo), 0);
    EXPECT_EQ(qm_main_run_string_continue(minst, " 2 }", 4, 0, &exit_code, &eo), -106);
    EXPECT_EQ(qm_main_run_string_end(minst, 0, &exit_code, &eo), 0);
    const uint8_t *chars;
    unsigned len;
    ASSERT_EQ(qm_pop_string(minst, &chars, &len), 0);  // the procedure kept a copy
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), " 2 }");
    ASSERT_EQ(qm_pop_string(minst, &chars, &len), 0);  // the procedure kept a copy
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), "{ 1");
    // A whole text: begin, continue, end.
    ASSERT_EQ(qm_main_run_string(minst, "abc", 0, &exit_code, &eo), 0);
    ASSERT_EQ(qm_pop_string(minst, &chars, &len), 0);  // the procedure kept a copy
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), "abc");
    // An empty text ends at continue: end is not called, the procedure still waits.
    ASSERT_EQ(qm_main_run_string(minst, "", 0, &exit_code, &eo), 0);
    // Finishes the procedure that the empty run left waiting. The empty stack afterwards shows
    // that no empty string was handed over.
    EXPECT_EQ(qm_main_run_string_end(minst, 0, &exit_code, &eo), 0);
    EXPECT_EQ(ref_stack_count(&minst->i_ctx_p->op_stack.stack), 0u);
}

TEST_F(MainInstance, BeginThatDoesNotWaitIsFatal)
{
    // The later definition replaces the waiting procedure with one that returns at once. Start-up
    // itself runs a string, the job-server line, so the failure shows in qm_main_init2 and not at
    // a later run.
    level0(std::string(test_init_file) + "/.runstringbegin { } def\n");
    ASSERT_EQ(qm_main_init2(minst), -100);
}

TEST_F(MainInstance, OperandStackAccess)
{
    ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
    ASSERT_EQ(qm_main_init1(minst), 0);
    bool b;
    int32_t i;
    float r;
    const uint8_t *chars;
    unsigned len;
    EXPECT_EQ(qm_pop_integer(minst, &i), -17);
    // The integer survives the failed boolean pop and is then taken by qm_pop_real, which converts
    // 7 to 7.0. An empty stack gives -17, a wrong type -20.
    ASSERT_EQ(qm_push_integer(minst, 7), 0);
    EXPECT_EQ(qm_pop_boolean(minst, &b), -20);  // the value stays
    ASSERT_EQ(qm_pop_real(minst, &r), 0);
    EXPECT_EQ(r, 7.0f);
    EXPECT_EQ(qm_pop_real(minst, &r), -17);
    ASSERT_EQ(qm_push_boolean(minst, true), 0);
    ASSERT_EQ(qm_push_real(minst, 2.5f), 0);
    // The pushed string refers to these bytes without copying them, as the pointer comparison
    // after the pop shows, so they must outlive the reference.
    static const uint8_t text[] = {'h', 'i'};
    ASSERT_EQ(qm_push_string(minst, text, 2, false), 0);
    EXPECT_EQ(qm_pop_real(minst, &r), -20);
    ASSERT_EQ(qm_pop_string(minst, &chars, &len), 0);  // writable
    EXPECT_EQ(chars, text);
    EXPECT_EQ(len, 2u);
    ASSERT_EQ(qm_pop_real(minst, &r), 0);
    EXPECT_EQ(r, 2.5f);
    ASSERT_EQ(qm_pop_boolean(minst, &b), 0);
    EXPECT_TRUE(b);
    // A name pops as its text, read-only.
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    // Makes one slot first, because names_enter_string writes the name into the ref that osp
    // points to, the new top.
    ASSERT_EQ(ref_stack_push(&o_stack, 1), 0);
    ASSERT_EQ(
        names_enter_string(static_cast<name_table *>(heap->lib_ctx->qm_name_table), "abc", osp), 0);
    ASSERT_EQ(qm_pop_string(minst, &chars, &len), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), "abc");
}

TEST_F(MainInstance, ReclaimKeepsTheContextsView)
{
    level0();
    ASSERT_EQ(qm_main_init2(minst), 0);
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    ASSERT_NE(idmemory->reclaim, nullptr);
    // A copy of the ref, not a pointer to it, keeps the dictionary's address from before the
    // collections for comparison.
    const ref sd = *systemdict;
    const unsigned ocount = ref_stack_count(&o_stack), dcount = ref_stack_count(&d_stack);
    for (int space : {avm_local, avm_global}) {
        ASSERT_EQ(interp_reclaim(&minst->i_ctx_p, space), 0);
        // interp_reclaim takes the address of the context pointer and may replace it. The stack
        // and dictionary macros work through the local i_ctx_p, so it is reloaded before they are
        // used.
        i_ctx_p = minst->i_ctx_p;
        EXPECT_EQ(systemdict->value.pdict, sd.value.pdict);
        EXPECT_EQ(ref_stack_count(&o_stack), ocount);
        EXPECT_EQ(ref_stack_count(&d_stack), dcount);
        ref *v = nullptr;
        EXPECT_EQ(dict_find_string(systemdict, "JOBSERVER", &v), 0);  // defined in userdict
        EXPECT_EQ(dict_find_string(systemdict, "userparams", &v), 1);
    }
    // Runs go on after the collections.
    int exit_code = 0;
    ref eo;
    EXPECT_EQ(qm_main_run_string(minst, "x", 0, &exit_code, &eo), 0);
}

TEST_F(MainInstance, FontApiPlugInIsFoundByTypeAndSubtype)
{
    ASSERT_EQ(qm_main_init0(minst, nullptr, nullptr, nullptr, int(qm_lib_path_max)), 0);
    ASSERT_EQ(qm_main_init1(minst), 0);
    i_plugin_instance *p = i_plugin_find(minst->i_ctx_p, "FAPI", "FreeType");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->d->type, "FAPI");
    EXPECT_EQ(i_plugin_find(minst->i_ctx_p, "FAPI", "nosuch"), nullptr);
}

TEST_F(MainInstance, ExitStatusTable)
{
    // -110 and -101 are orderly ends, such as --version and a "--" run give, and count as success.
    // -100 becomes 1, and an ordinary error such as -20 becomes 255.
    EXPECT_EQ(qm_main_exit_status(0), 0);
    EXPECT_EQ(qm_main_exit_status(-110), 0);
    EXPECT_EQ(qm_main_exit_status(-101), 0);
    EXPECT_EQ(qm_main_exit_status(-100), 1);
    EXPECT_EQ(qm_main_exit_status(-20), 255);
}

TEST_F(MainInstance, TemporaryFilesAreDeletedAtTheEnd)
{
    level0();
    ASSERT_EQ(qm_main_init2(minst), 0);
    // A file that .tempfile made is deleted; a name planted in SAFETY
    // /tempfiles (a store no job can make, made here natively) is not.
    const std::string tmp = dir.path() + "/job.tmp", planted = dir.path() + "/planted";
    dir.write("job.tmp", "x");
    dir.write("planted", "y");
    // Enters job.tmp in the instance's record of temporary files. The planted file is never
    // entered there; its one mention is the dictionary built below.
    ASSERT_EQ(tempfile_record_add(minst, tmp.data(), unsigned(tmp.size())), 0);
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    ref safety, tempfiles, key, t;
    // Global memory, because systemdict is global and PostScript does not let a global dictionary
    // refer to local objects.
    qm_memory_t *gmem = iimemory_global;
    ASSERT_EQ(dict_alloc(gmem, 2, &safety), 0);
    ASSERT_EQ(dict_alloc(gmem, 2, &tempfiles), 0);
    ASSERT_EQ(qm_alloc_string_ref(gmem, &key, a_all, unsigned(planted.size()), "test"), 0);
    std::memcpy(key.value.bytes, planted.data(), planted.size());
    make_true(&t);
    ASSERT_GE(dict_put(&tempfiles, &key, &t, &i_ctx_p->dict_stack), 0);
    ASSERT_GE(dict_put_string(&safety, "tempfiles", &tempfiles, &i_ctx_p->dict_stack), 0);
    ASSERT_GE(dict_put_string(systemdict, "SAFETY", &safety, &i_ctx_p->dict_stack), 0);
    EXPECT_EQ(qm_to_exit(heap, 0), 0);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    EXPECT_EQ(access(planted.c_str(), F_OK), 0);
    EXPECT_EQ(minst->init_done, -1);
}

}  // namespace
