// The interpreter loop: dispatch, procedures and tail calls, packed
// elements, operator arrays, time slices.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psops/lang_fixture.h"
#include "stream/stream.h"
#include "support/ps_cases.h"

#include <list>

namespace {

constexpr int ok = 0;

struct Loop : ::testing::Test {
    ps_harness h;
    int interpret(const ref &obj, int user_errors = -1)
    {
        return qm_interpret(h.ctx_slot(), &obj, user_errors, &h.exit_code, &h.error_object);
    }
    // The error object the handler stored as /lasterr.
    std::string last_error()
    {
        ref *pv = nullptr;
        if (dict_find_string(h.ctx()->dict_stack.stack.p, "lasterr", &pv) <= 0)
            return "<none>";
        return h.text(*pv);
    }
    unsigned name_index(const char *s)
    {
        ref nref;
        EXPECT_EQ(names_enter_string(static_cast<name_table *>(h.memory()->lib_ctx->qm_name_table),
                                     s, &nref),
                  0);
        return names_index(nullptr, &nref);
    }
};

TEST_F(Loop, ProceduresAndTailCalls)
{
    const ps_case cases[] = {
        {"{} exec", "", ok},
        {"{1} exec", "1", ok},
        // A one-element procedure is not pushed; a longer one is until its
        // last element starts.
        {"{ countexecstack } exec", "1", ok},
        {"{ countexecstack 0 pop } exec", "2", ok},
        {"{ {1} } exec", "-array-", ok},
        // Deep tail recursion does not grow the execution stack.
        {"/f { 1 sub dup 0 gt { f } if } def 20000 f", "0", ok},
        {"/g { dup 0 gt { 1 sub g } { pop 7 } ifelse } def 20000 g", "7", ok},
        {"/x 5 def x x add", "10", ok},
        {"/p { 2 mul } def 3 p p", "12", ok},
    };
    run_ps_cases(h, cases);
    auto st = h.stack();
    // A procedure met as an element is data.
    h.clear_stack();
    ASSERT_EQ(h.run_raw("{ {1} } exec"), 0);
    st = h.stack();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_TRUE(r_is_proc(&st[0]));
}

TEST_F(Loop, DispatchOfFullRefs)
{
    ASSERT_EQ(h.init_code(), 0);
    // An executable array without execute access.
    ref proc;
    ASSERT_EQ(h.parse("1 2", &proc), 0);
    r_clear_attrs(&proc, a_execute);
    EXPECT_EQ(interpret(proc), qm_error_invalidaccess);
    // An executable null does nothing.
    ref xnull;
    make_null(&xnull);
    r_set_attrs(&xnull, a_executable);
    EXPECT_EQ(interpret(xnull), 0);
    EXPECT_EQ(h.stack_text(), "");
    // An object of type 0 is fatal.
    ref inv;
    make_t(&inv, t_invalid);
    EXPECT_EQ(interpret(inv), qm_error_Fatal);
    EXPECT_EQ(h.exit_code, 255);
    // Literal and executable non-procedure objects are pushed.
    ref xint;
    make_int(&xint, 4);
    r_set_attrs(&xint, a_executable);
    EXPECT_EQ(interpret(xint), 0);
    EXPECT_EQ(h.stack_text(), "4");
}

// Mixed packed procedure: integers, an inline operator, a literal name and
// a full ref.
TEST_F(Loop, PackedElements)
{
    ASSERT_EQ(h.init_code(), 0);
    const unsigned foo = name_index("foo");
    ASSERT_LE(foo, packed_name_max_index);
    alignas(ref) ref_packed elts[8 + packed_per_ref];
    elts[0] = ref_packed(0x6000 + 2048 + 5);  // 5
    elts[1] = ref_packed(0x6000 + 2048 + 7);  // 7
    elts[2] = ref_packed(0x4001);             // add (inline special 1)
    elts[3] = packed_literal_name(foo);       // /foo
    elts[4] = ref_packed(0x6000);             // -2048
    elts[5] = ref_packed(0x7fff);             // 2047
    elts[6] = ref_packed(0x6000 + 2048 + 1);  // 1
    elts[7] = ref_packed(0x6000 + 2048 + 2);  // 2, and the full ref is aligned
    ref r;
    make_real(&r, 2.5f);
    std::memcpy(static_cast<void *>(elts + 8), &r, sizeof r);
    ref proc;
    make_packed_array(&proc, t_mixedarray, a_readonly | a_executable, 9, elts);
    EXPECT_EQ(interpret(proc), 0);
    EXPECT_EQ(h.stack_text(), "12 /foo -2048 2047 1 2 2.5");
}

TEST_F(Loop, UndefinedPackedNameReportsAName)
{
    ASSERT_EQ(h.init_code(), 0);
    const unsigned nidx = name_index("no_such_name");
    const ref_packed elts[2] = {ref_packed(0x6000 + 2049), ref_packed(0xe000 + nidx)};
    ref proc;
    make_packed_array(&proc, t_shortarray, a_readonly | a_executable, 2, elts);
    EXPECT_EQ(interpret(proc), qm_error_undefined);
    ASSERT_TRUE(r_has_type(&h.error_object, t_name));
    EXPECT_TRUE(r_is_executable(&h.error_object));
    EXPECT_EQ(names_index(nullptr, &h.error_object), nidx);
    EXPECT_EQ(h.stack_text(), "1");
}

// Operator arrays: the frame restores the stacks when unwound and makes the
// operator the error object, unless its protection was turned off.
TEST_F(Loop, OperatorArrays)
{
    ASSERT_EQ(h.init_code(), 0);
    op_array_table *opt = &h.ctx()->op_array_table_global;
    EXPECT_EQ(opt->base_index, op_def_count);
    EXPECT_EQ(h.ctx()->op_array_table_local.base_index, op_def_count + op_array_table_global_size);
    const char *bodies[] = {"1 2 3 stop", "1 0 idiv", "false .setstackprotect 1 0 idiv",
                            ".currentstackprotect"};
    const char *names[] = {"op_stops", "op_fails", "op_unprotected", "op_protect"};
    for (unsigned i = 0; i < 4; ++i) {
        ref proc;
        ASSERT_EQ(h.parse(bodies[i], &proc), 0);
        ref_assign(opt->table.value.refs + i, &proc);
        opt->nx_table[i] = uint16_t(name_index(names[i]));
        ref oper;
        make_tasv(&oper, t_oparray, opt->attrs, op_def_count + i);
        oper.value.const_refs = opt->table.value.refs + i;
        ASSERT_EQ(h.define(names[i], oper), 0);
        opt->count = i + 1;
    }
    ASSERT_EQ(h.set_handler("undefinedresult", "/lasterr exch def /undefinedresult stop"), 0);
    // run, not run_raw: the handler runs and the frames choose its object.
    h.clear_stack();
    EXPECT_EQ(h.run("9 { op_stops } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "9 true");
    h.clear_stack();
    EXPECT_EQ(h.run("9 { op_fails } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "9 true");
    EXPECT_EQ(last_error(), "--op_fails--");
    h.clear_stack();
    EXPECT_EQ(h.run("9 { op_unprotected } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "9 1 0 /undefinedresult true");
    EXPECT_EQ(last_error(), "--idiv--");
    h.clear_stack();
    EXPECT_EQ(h.run_raw("op_protect"), 0);
    EXPECT_EQ(h.stack_text(), "true");
    h.clear_stack();
    EXPECT_EQ(h.run_raw(".currentstackprotect"), qm_error_rangecheck);
    // A packed reference to the operator array by index.
    h.clear_stack();
    const ref_packed elts[1] = {ref_packed(0x4000 + op_def_count + 3)};
    ref pproc;
    make_packed_array(&pproc, t_shortarray, a_readonly | a_executable, 1, elts);
    EXPECT_EQ(interpret(pproc), 0);
    EXPECT_EQ(h.stack_text(), "true");
}

TEST_F(Loop, TimeSlices)
{
    ASSERT_EQ(h.init_code(), 0);
    static int slices;
    slices = 0;
    h.ctx()->time_slice_ticks = 100;
    h.ctx()->time_slice_proc = [](qm_context_state_t **) {
        ++slices;
        return 0;
    };
    EXPECT_EQ(h.run_raw("0 0 1 999 { add } for"), 0);
    EXPECT_EQ(h.stack_text(), "499500");
    EXPECT_GT(slices, 10);
    // A failing slice reports an empty executable array.
    h.clear_stack();
    h.ctx()->time_slice_proc = [](qm_context_state_t **) { return int(qm_error_timeout); };
    EXPECT_EQ(h.run_raw("0 0 1 999 { add } for"), qm_error_timeout);
    EXPECT_TRUE(r_is_proc(&h.error_object));
    EXPECT_EQ(r_size(&h.error_object), 0u);
    h.ctx()->time_slice_proc = nullptr;
}

// The integer for's step costs the ticks of the continuation's call, so
// loops reach time slices (and interrupt checks) where they always did:
// bodies empty, of one element and longer, either direction, nested, with
// a tail call, and the loop's end.
TEST_F(Loop, ForStepTicks)
{
    ASSERT_EQ(h.init_code(), 0);
    static int slices;
    h.ctx()->time_slice_ticks = 7;
    h.ctx()->time_slice_proc = [](qm_context_state_t **) {
        ++slices;
        return 0;
    };
    const struct {
        const char *program;
        const char *stack;
        int slices;
    } cases[] = {
        {"0 1 49 { } for 49 { add } repeat", "1225", 35},
        {"0 1 999 { pop } for", "", 334},
        {"0 0 1 999 { add } for", "499500", 334},
        {"0 999 -1 0 { add } for", "499500", 334},
        {"0 0 1 99 { 0 exch 0 exch 1 exch { add } for add } for", "166650", 1784},
        {"/p { 1 add } def 0 0 1 999 { pop p } for", "1000", 501},
        {"0 1 2 { pop 0 1 -1 { } for } for", "", 3},
    };
    for (const auto &c : cases) {
        h.clear_stack();
        slices = 0;
        EXPECT_EQ(h.run_raw(c.program), 0) << c.program;
        EXPECT_EQ(h.stack_text(), c.stack) << c.program;
        EXPECT_EQ(slices, c.slices) << c.program;
    }
    h.ctx()->time_slice_proc = nullptr;
}

// put and get of arrays, which the loop runs inline from bound procedures:
// stores into arrays older than a save are undone by its restore, once per
// save level; every failing case reports what the operators report.
TEST_F(Loop, InlinePutAndGet)
{
    const int invalidaccess = qm_error_invalidaccess;
    const int rangecheck = qm_error_rangecheck;
    const int typecheck = qm_error_typecheck;
    const int underflow = qm_error_stackunderflow;
    const ps_case cases[] = {
        {"/a [1 2 3] def save { a 0 9 put } bind exec a 0 get exch restore a 0 get", "9 1", ok},
        {"save { a 0 9 put a 0 8 put } bind exec save { a 0 7 put } bind exec "
         "a 0 get 3 1 roll restore a 0 get 3 1 roll restore a 0 get",
         "8 7 1", ok},
        {"save /b 2 array def { b 1 5 put b 1 get } bind exec exch restore", "5", ok},
        {"{ a 2 6 put a 2 get } bind exec", "6", ok},
        // A local value into a global array; the array keeps its element.
        {"true .setglobal /g 1 array def false .setglobal { g 0 1 dict put } bind exec", nullptr,
         invalidaccess},
        {"{ g 0 get g 0 7 put g 0 get } bind exec", "null 7", ok},
        {"{ [1 2] readonly 0 5 put } bind exec", nullptr, invalidaccess},
        {"{ [1 2] 2 5 put } bind exec", nullptr, rangecheck},
        {"{ [1 2] -1 5 put } bind exec", nullptr, rangecheck},
        {"{ [1 2] 1.0 5 put } bind exec", nullptr, typecheck},
        {"{ 1 put } bind exec", "1", underflow},
        {"{ (ab) dup 1 66 put } bind exec", "(aB)", ok},
        {"{ [1 2 3] 1 get } bind exec", "2", ok},
        {"{ [1 2 3] 3 get } bind exec", nullptr, rangecheck},
        {"{ [1 2 3] executeonly 0 get } bind exec", nullptr, invalidaccess},
        {"{ [1 2 3] (x) get } bind exec", nullptr, typecheck},
        {"{ 1 get } bind exec", "1", underflow},
        {"{ (abc) 1 get } bind exec", "98", ok},
    };
    lang::prepare(h);
    run_ps_cases(h, cases);
}

// def, which the loop runs inline when the name's value cell gives its slot
// in the top dictionary: restore undoes it, a name defined only inside a
// save is gone after the restore, a dictionary above userdict gets an entry
// of its own, a full one grows, and the errors are def's.
TEST_F(Loop, InlineDef)
{
    const ps_case cases[] = {
        {"/x 1 def x pop { /x 2 def } exec x save { /x 3 def x /x 4 def } exec x 3 -1 roll restore "
         "x",
         "2 3 4 2", ok},
        {"save /w 1 def w pop /w 2 def w exch restore /w where", "2 false", ok},
        {"/z 1 def z pop /d 1 dict def d begin /z 2 def z end z d /z get", "2 1 2", ok},
        {"/z 1 def z pop d begin z pop /z 5 def z end z", "5 1", ok},
        {"/e 1 dict def e begin /p 1 def /q 2 def /r 3 def p q r e length end", "1 2 3 3", ok},
        {"0 1 1 9 { /v exch def v add } for v", "45 9", ok},
        {"{ def } exec", "", qm_error_stackunderflow},
        {"null 1 def", "null 1", qm_error_typecheck},
    };
    lang::prepare(h);
    run_ps_cases(h, cases);
}

// def into a read-only dictionary, and of a local value into a global one,
// after the name was defined there and looked up: invalidaccess, the
// definition unchanged. Each on a fresh instance, since the dictionary
// stays on the stack.
TEST(LoopDef, RefusedByTheTopDictionary)
{
    const ps_case cases[] = {
        {"/d 2 dict def d begin /y 1 def y pop currentdict readonly pop /y 2 def", "/y 2",
         qm_error_invalidaccess},
        {"true .setglobal /gd 2 dict def false .setglobal gd begin /k 1 def k pop /k 1 dict def",
         nullptr, qm_error_invalidaccess},
    };
    const char *const after[] = {"y", "k"};
    for (unsigned i = 0; i < 2; ++i) {
        ps_harness h;
        lang::prepare(h);
        run_ps_cases(h, cases + i, 1);
        h.clear_stack();
        EXPECT_EQ(h.run_raw(after[i]), 0);
        EXPECT_EQ(h.stack_text(), "1") << cases[i].program;
    }
}

// for with integer and real operands, the control's last values before it
// would leave 32 bits, an increment that passes the limit at once, exit
// from inside (also from an inner loop), and what for refuses.
TEST_F(Loop, ForBoundsAndExit)
{
    const ps_case cases[] = {
        {"0 1 1 5 { add } for", "15", ok},
        {"0 0 0.5 2 { add } for", "5.0", ok},
        {"0 0 1 3.7 { add } for", "6", ok},
        {"0 1.0 3 { } for", "0.0 1.0 2.0 3.0", ok},
        {"0 10 -3 0 { } for", "0 10 7 4 1", ok},
        {"5 1 4 { } for", "", ok},
        {"0 1 1 100 { dup 5 gt { exit } if add } for", "15 6", ok},
        {"1 1 3 { 1 1 2 { exit } for } for", "1 1 2 1 3 1", ok},
        {"2147483646 1 2147483647 { } for", "2147483646 2147483647", ok},
        {"-2147483647 -1 -2147483648 { } for", "-2147483647 -2147483648", ok},
        {"2147483000 1000 2147483647 { } for", "2147483000", ok},
        // A zero start and increment runs nothing; the operands' errors.
        {"0 0 5 { 1 } for", "", ok},
        {"0.0 0 5 { 1 } for", "", ok},
        {"0 1 (x) { } for", "0 1 (x) -array-", qm_error_typecheck},
        {"1 { } for", "1 -array-", qm_error_stackunderflow},
        {"0 1 2 3 for", "0 1 2 3", qm_error_typecheck},
    };
    lang::prepare(h);
    run_ps_cases(h, cases);
}

}  // namespace

namespace {

struct Sources : Loop {
    // An executable string over the text, in VM.
    ref xstring(const std::string &text)
    {
        ref s;
        EXPECT_EQ(qm_alloc_string_ref(h.memory(), &s, a_all | a_executable, unsigned(text.size()),
                                      "test"),
                  0);
        std::memcpy(s.value.bytes, text.data(), text.size());
        return s;
    }
    // An executable file reading the text.
    ref xfile(const std::string &text)
    {
        texts.push_back(text);
        stream *s = s_alloc(h.memory(), "test");
        EXPECT_NE(s, nullptr);
        s_init(s, h.memory());
        sread_string(s, reinterpret_cast<const byte *>(texts.back().data()),
                     unsigned(texts.back().size()));
        ref f;
        make_tasv(&f, t_file, a_readonly | a_executable, s->read_id);
        f.value.pfile = s;
        return f;
    }
    std::list<std::string> texts;
};

TEST_F(Sources, ExecutableStrings)
{
    ASSERT_EQ(h.init_code(), 0);
    // A string whose last token ends at its end leaves nothing behind.
    EXPECT_EQ(interpret(xstring("countexecstack")), 0);
    EXPECT_EQ(h.stack_text(), "1");
    h.clear_stack();
    EXPECT_EQ(interpret(xstring("countexecstack 1")), 0);
    EXPECT_EQ(h.stack_text(), "2 1");
    h.clear_stack();
    EXPECT_EQ(interpret(xstring("1 2 add {3 4} (five) /six")), 0);
    EXPECT_EQ(h.stack_text(), "3 -array- (five) /six");
    h.clear_stack();
    EXPECT_EQ(interpret(xstring("")), 0);
    EXPECT_EQ(h.stack_text(), "");
    for (const char *bad : {"1 (abc", "{ 1 2", "1 }"}) {
        h.clear_stack();
        EXPECT_EQ(interpret(xstring(bad)), qm_error_syntaxerror) << bad;
    }
    // Without execute access a string is refused.
    ref s = xstring("1");
    r_clear_attrs(&s, a_execute);
    EXPECT_EQ(interpret(s), qm_error_invalidaccess);
}

TEST_F(Sources, ExecutableFiles)
{
    ASSERT_EQ(h.init_code(), 0);
    EXPECT_EQ(interpret(xfile("1 2 add {3 4} 5 /six\n")), 0);
    EXPECT_EQ(h.stack_text(), "3 -array- 5 /six");
    h.clear_stack();
    // currentfile finds the file being read, as a literal.
    ref f = xfile("currentfile 7");
    EXPECT_EQ(interpret(f), 0);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_TRUE(r_has_type(&st[0], t_file));
    EXPECT_FALSE(r_is_executable(&st[0]));
    EXPECT_EQ(st[0].value.pfile, f.value.pfile);
    EXPECT_EQ(st[1].value.intval, 7);
    h.clear_stack();
    EXPECT_EQ(interpret(xfile("1 (abc")), qm_error_syntaxerror);
    EXPECT_TRUE(r_has_type(&h.error_object, t_file));
    // An undefined name read from a file is reported by name.
    h.clear_stack();
    EXPECT_EQ(interpret(xfile("1 nosuchname 2")), qm_error_undefined);
    EXPECT_EQ(h.text(h.error_object), "nosuchname");
    EXPECT_EQ(h.stack_text(), "1");
}

}  // namespace

namespace {

// Procedures the scanner packs run as unpacked ones do.
TEST(PackedProcedures, FromTheScanner)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    make_true(&h.ctx()->array_packing);
    const ps_case cases[] = {
        {"{ 1 (ab) 2.5 3 /x } exec", "1 (ab) 2.5 3 /x", 0},
        {"/f { 1 sub dup 0 gt { f } if } def 500 f { 1 2 add (s) 4.5 } exec", "0 3 (s) 4.5", 0},
        {"0 1 1 10 { add } for { nosuchname } exec", "55", qm_error_undefined},
    };
    run_ps_cases(h, cases);
}

}  // namespace
