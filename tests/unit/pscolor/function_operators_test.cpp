// The calculator compiler and the function procedures on an interpreter
// instance: byte code, its text form, the stack machine's integer and error
// rules, nesting limits, the tint-transform idiom, %execfunction's stack
// request and .isencapfunction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pscolor/function_operators.h"
#include "psi/ioper.h"
#include "psops/lang_fixture.h"
#include "stream/stream.h"

namespace {

// Test fixture that runs PostScript text through the calculator: compile() turns one procedure
// into bytes, function() appends the return and builds something function_evaluate can run.
// Parsing and compiling share the interpreter instance h, so names a test defines with run_raw are
// seen by its later compiles.
struct Calc : ::testing::Test {
    ps_harness h;
    // Functions that TearDown frees. A test that obtains one other than through function() must
    // add it here or free it itself.
    std::vector<qm_function_t *> made;
    void SetUp() override { lang::prepare(h); }
    void TearDown() override
    {
        // The functions were allocated from h's memory, so they go first; h is a member and is
        // destroyed after TearDown.
        for (auto *f : made)
            function_free(f, true, h.memory());
    }
    // The byte code of a procedure text (without the return), or the error.
    int compile(const std::string &text, std::vector<byte> &code)
    {
        // The text is one braced procedure: the parsed program's only element.
        ref program, proc;
        int ecode = h.parse(text, &program);
        if (ecode < 0)
            return ecode;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and do not compile
        // in a method returning int.
        EXPECT_EQ(r_size(&program), 1u);
        ecode = array_get(h.memory(), &program, 0, &proc);
        if (ecode < 0)
            return ecode;
        int size = 0;
        // With a null buffer this pass just measures; the call below writes the bytes.
        ecode = check_psc_function(h.ctx(), &proc, 0, nullptr, &size);
        if (ecode < 0)
            return ecode;
        // The spare byte keeps code.data() non-null for {}, whose size is 0. A null pointer would
        // turn the second call into another measuring pass.
        code.assign(size_t(size) + 1, 0);
        int size2 = 0;
        ecode = check_psc_function(h.ctx(), &proc, 0, code.data(), &size2);
        // The buffer was sized from the first pass, so both passes must report the same length.
        EXPECT_EQ(size2, size);
        code.resize(size_t(size));
        return ecode;
    }
    // A calculator function of m inputs in (-1e9, 1e9) and n outputs.
    int function(const std::string &text, int m, int n, qm_function_t **ppfn)
    {
        std::vector<byte> code;
        int ecode = compile(text, code);
        if (ecode < 0)
            return ecode;
        qm_memory_t *mem = h.memory();
        qm_function_calculator_params p = {};
        // Two floats per input, low bound then high: m = 2 gives -1e9, 1e9, -1e9, 1e9. Calculator
        // inputs are clipped to the Domain, so the bounds lie far outside the values the tests
        // pass in.
        auto *domain =
            reinterpret_cast<float *>(qm_alloc_byte_array(mem, uint(2 * m), sizeof(float), "test"));
        for (int i = 0; i < m; ++i)
            domain[2 * i] = -1e9f, domain[2 * i + 1] = 1e9f;
        p.m = m;
        p.Domain = domain;
        p.n = n;
        // compile() yields no return, yet validation wants one as the last opcode, hence one byte
        // more: the 7 bytes of {2 mul 1 exch sub} become 8.
        byte *ops = qm_alloc_string(mem, uint(code.size()) + 1, "test");
        std::memcpy(ops, code.data(), code.size());
        ops[code.size()] = calc_op_return;
        p.ops = {ops, uint(code.size()) + 1};
        ecode = qm_function_calculator_init(ppfn, &p, mem);
        // Registered on success only, so TearDown does not meet a function that init refused to
        // build.
        if (ecode >= 0)
            made.push_back(*ppfn);
        return ecode;
    }
    std::string text_of(const qm_function_t *f, int *pcode)
    {
        // The text form has to fit in these 512 bytes.
        byte buf[512];
        stream s;
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
        *pcode = calc_put(&s, reinterpret_cast<const qm_function_calculator_t *>(f));
        // The length comes from the stream position, not from a terminator. After a failing
        // calc_put the string holds whatever was written so far, so callers must look at *pcode.
        return std::string(reinterpret_cast<char *>(buf), size_t(stell(&s)));
    }
};

std::string hex(const std::vector<byte> &v)
{
    std::string s;
    // Room for a space, two hex digits and the terminating null. The first byte gets no space,
    // which lets the result compare equal to the table's text.
    char b[4];
    for (byte x : v) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

TEST_F(Calc, CompilesToByteCode)
{
    // Operands follow their opcode. 300 is 0x12C and is stored low byte first as 2C 01 00 00,
    // while branch distances are high byte first. In the ifelse row, 00 05 skips the five bytes 26
    // 01 2C 00 02 to reach the else part, and 00 02 then skips that part's two bytes. The distance
    // after repeat covers the loop body and stops at the 2F that closes it.
    struct {
        const char *proc;
        const char *code;
    } cases[] = {
        {"{}", ""},
        {"{2 mul 1 exch sub}", "26 02 10 26 01 22 17"},
        {"{300 add}", "27 2C 01 00 00 01"},
        {"{-1 add}", "27 FF FF FF FF 01"},
        {"{0.5 gt {1} {0} ifelse}", "28 00 00 00 3F 1C 2B 00 05 26 01 2C 00 02 26 00"},
        {"{true {pop} if}", "29 2B 00 01 24"},
        {"{3 {dup mul} repeat}", "26 03 2E 00 02 21 10 2F"},
        {"{1 2 copy 3 1 roll}", "26 01 26 02 20 26 03 26 01 25"},
    };
    for (auto &c : cases) {
        std::vector<byte> code;
        ASSERT_EQ(compile(c.proc, code), 0) << c.proc;
        EXPECT_EQ(hex(code), c.code) << c.proc;
    }
    // The function's program ends with its return.
    qm_function_t *f = nullptr;
    ASSERT_EQ(function("{2 mul 1 exch sub}", 1, 1, &f), 0);
    // The cast holds because function() builds its result with qm_function_calculator_init.
    const qm_const_string &ops = reinterpret_cast<const qm_function_calculator_t *>(f)->params.ops;
    EXPECT_EQ(hex(std::vector<byte>(ops.data, ops.data + ops.size)), "26 02 10 26 01 22 17 2D");
    // Traced: 0.25 times 2 is 0.5, then 1 exch sub computes 1 - 0.5 = 0.5.
    float in = 0.25f, out = 0;
    ASSERT_EQ(function_evaluate(f, &in, &out), 0);
    EXPECT_FLOAT_EQ(out, 0.5f);
}

TEST_F(Calc, RefusesWhatDoesNotCompile)
{
    // Names in a procedure are looked up while compiling. f and g exist but are not operators,
    // which gives typecheck; an unknown name gives undefined.
    ASSERT_EQ(h.run_raw("/f {add} def /g 5 def"), 0);
    // gsave is a real operator, but not one the calculator has, so it is a rangecheck. A nested
    // procedure is accepted just as an operand of a control operator: {{1}} has none after it, and
    // in {{1} 5 ifelse} a number stands where the second procedure belongs.
    struct {
        const char *proc;
        int code;
    } cases[] = {
        {"{(a) pop}", qm_error_typecheck},
        {"{f}", qm_error_typecheck},
        {"{g}", qm_error_typecheck},
        {"{nosuchname}", qm_error_undefined},
        {"{/add}", qm_error_rangecheck},
        {"{gsave}", qm_error_rangecheck},
        {"{{1}}", qm_error_rangecheck},
        {"{{1} {0}}", qm_error_rangecheck},
        {"{{1} 5 ifelse}", qm_error_rangecheck},
    };
    for (auto &c : cases) {
        std::vector<byte> code;
        EXPECT_EQ(compile(c.proc, code), c.code) << c.proc;
    }
}

TEST_F(Calc, NestingLimit)
{
    // Wraps 1 in d conditionals inside the outer braces: d = 0 gives {1}, d = 1 gives {true {1}
    // if}. The outer procedure is not counted in d.
    auto nested = [](int d) {
        std::string s = "1";
        for (int k = 0; k < d; ++k)
            s = "true {" + s + "} if";
        return "{" + s + "}";
    };
    std::vector<byte> code;
    EXPECT_EQ(compile(nested(10), code), 0);
    EXPECT_EQ(compile(nested(11), code), qm_error_limitcheck);
}

TEST_F(Calc, TextForm)
{
    qm_function_t *f = nullptr;
    ASSERT_EQ(function("{dup 0.5 gt {1} {0} ifelse}", 1, 2, &f), 0);
    int code = 0;
    // Each token is followed by a space, also before a closing brace, so the text form differs
    // from the source in spacing but not in tokens.
    EXPECT_EQ(text_of(f, &code), "{dup 0.5 gt {1 }{0 } ifelse }");
    EXPECT_EQ(code, 0);
    ASSERT_EQ(function("{true {2 mul} if -1 add 300 add}", 1, 1, &f), 0);
    EXPECT_EQ(text_of(f, &code), "{true {2 mul } if -1 add 300 add }");
    // The function's data source yields the same text, in pieces.
    qm_function_info info = {};
    function_get_info(f, &info);
    ASSERT_NE(info.DataSource, nullptr);
    // data_size counts the characters of the text form, without a terminator.
    EXPECT_EQ(info.data_size, std::strlen("{true {2 mul } if -1 add 300 add }"));
    byte piece[6];
    const byte *ptr = nullptr;
    // Asks for 6 bytes from offset 6, just past "{true ". The result is read through ptr, since
    // that is where the source reports the data to be.
    ASSERT_EQ(info.DataSource->access(info.DataSource, 6, 6, piece, &ptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ptr), 6), "{2 mul");
    // Loops have no text form, but they run.
    ASSERT_EQ(function("{3 {dup mul} repeat}", 1, 1, &f), 0);
    text_of(f, &code);
    EXPECT_EQ(code, qm_error_rangecheck);
    // Three rounds of dup mul square the value each time: 2, 4, 16, 256.
    float in = 2, out = 0;
    ASSERT_EQ(function_evaluate(f, &in, &out), 0);
    EXPECT_EQ(out, 256.0f);
}

TEST_F(Calc, StackMachineRules)
{
    // Both inputs start on the stack, so most rows pop them first. An int result that overflows
    // becomes a real: 2147483647 1 add works, but idiv then refuses the sum. A roll count is
    // reduced modulo the size, and 1000000000 mod 3 is 1, so that row matches the plain roll by 1.
    // Shifts treat the value as unsigned 32 bits: 0xFFFFFFF8 shifted right once is 0x7FFFFFFC, or
    // 2147483644. Dividing -2147483648 by -1 does not fit an int and fails, while mod gives 0.
    struct {
        const char *proc;
        int m;
        float in[2];
        int code;
        float out;
    } cases[] = {
        {"{add}", 2, {1, 2}, 0, 3},
        {"{pop pop 5 -3 sub 3 idiv}", 2, {0, 0}, 0, 2},  // 8 stays an int
        {"{pop pop 2147483647 1 add}", 2, {0, 0}, 0, 2147483648.0f},
        {"{pop pop 2147483647 1 add 1 idiv}", 2, {0, 0}, qm_error_typecheck, 0},
        {"{pop pop -2147483648 1 sub}", 2, {0, 0}, 0, -2147483648.0f},
        {"{pop pop 0 not}", 2, {0, 0}, 0, -1},
        {"{pop pop true not {1} {2} ifelse}", 2, {0, 0}, 0, 2},
        {"{pop pop -7 2 mod}", 2, {0, 0}, 0, -1},
        {"{pop pop 7 2 idiv}", 2, {0, 0}, 0, 3},
        {"{pop pop 1 0 div}", 2, {0, 0}, qm_error_undefinedresult, 0},
        {"{pop pop 0 0 atan}", 2, {0, 0}, qm_error_undefinedresult, 0},
        {"{pop pop 1 2 3 3 1000000000 roll pop pop}", 2, {0, 0}, 0, 3},
        {"{pop pop 1 2 3 3 1 roll pop pop}", 2, {0, 0}, 0, 3},
        {"{}", 2, {1, 2}, qm_error_rangecheck, 0},  // two values for one output
        {"{pop pop true}", 2, {0, 0}, qm_error_typecheck, 0},
        {"{pop pop pop}", 2, {0, 0}, qm_error_typecheck, 0},
        {"{pop 5 index}", 2, {0, 0}, qm_error_rangecheck, 0},
        {"{exch 3 1 roll}", 2, {0, 0}, qm_error_rangecheck, 0},
        {"{pop 1e10 cvi}", 2, {0, 0}, qm_error_rangecheck, 0},
        {"{pop -2147483648 -1 idiv}", 2, {0, 0}, qm_error_rangecheck, 0},
        {"{pop pop -2147483648 -1 mod}", 2, {0, 0}, 0, 0},
        {"{pop pop 1 33 bitshift}", 2, {0, 0}, 0, 0},
        {"{pop pop -8 -1 bitshift}", 2, {0, 0}, 0, 2147483644.0f},
        {"{pop pop 90 sin 180 cos add}", 2, {0, 0}, 0, 0},
        {"{pop pop 2.5 round 1.5 truncate add}", 2, {0, 0}, 0, 4},
    };
    for (auto &c : cases) {
        qm_function_t *f = nullptr;
        // Every row must compile and initialise; the expected errors arise during evaluation, not
        // before.
        ASSERT_EQ(function(c.proc, c.m, 1, &f), 0) << c.proc;
        float out = -99;
        EXPECT_EQ(function_evaluate(f, c.in, &out), c.code) << c.proc;
        // The output is compared on success only; after an error its content is not part of the
        // contract tested here.
        if (c.code == 0) {
            EXPECT_EQ(out, c.out) << c.proc;
        }
    }
}

TEST_F(Calc, StackLimitAndRunawayLoops)
{
    // The input already takes one stack slot, so 255 pushed values fill it to 256, and the 256th
    // push in over goes past the limit.
    std::string full = "{", over = "{";
    for (int i = 0; i < 255; ++i)
        full += "1 ";
    // over must be taken before the pops are appended to full. Those 255 pops leave the input
    // alone on the stack, matching the single output.
    over = full + "1 ";
    for (int i = 0; i < 255; ++i)
        full += "pop ";
    full += "}";
    over += "}";
    qm_function_t *f = nullptr;
    float in = 0, out = 0;
    ASSERT_EQ(function(full, 1, 1, &f), 0);
    EXPECT_EQ(function_evaluate(f, &in, &out), 0);  // 256 values fit
    ASSERT_EQ(function(over, 1, 1, &f), 0);
    EXPECT_EQ(function_evaluate(f, &in, &out), qm_error_limitcheck);
    // Nested loops of 10^9 iterations stop at the instruction limit.
    ASSERT_EQ(function("{100000 {100000 {1 add} repeat} repeat}", 1, 1, &f), 0);
    EXPECT_EQ(function_evaluate(f, &in, &out), qm_error_limitcheck);
}

TEST_F(Calc, ValidationRejectsBrokenPrograms)
{
    qm_memory_t *mem = h.memory();
    // Takes raw bytes and appends nothing, which lets the tests hand the validator programs that
    // compile() would not produce.
    auto init = [&](std::vector<byte> code) {
        qm_function_calculator_params p = {};
        auto *domain =
            reinterpret_cast<float *>(qm_alloc_byte_array(mem, 2, sizeof(float), "test"));
        domain[0] = 0, domain[1] = 1;
        p.m = 1;
        p.Domain = domain;
        p.n = 1;
        byte *ops = qm_alloc_string(mem, uint(code.size()), "test");
        std::memcpy(ops, code.data(), code.size());
        p.ops = {ops, uint(code.size())};
        qm_function_t *f = nullptr;
        int ecode = qm_function_calculator_init(&f, &p, mem);
        // On success the function takes over the Domain and ops, and made frees it. On failure
        // they still belong to the caller, so they are released here.
        if (ecode >= 0)
            made.push_back(f);
        else
            qm_function_calculator_free_params(&p, mem);
        return ecode;
    };
    // The smallest valid program: the one input is left in place as the one output.
    EXPECT_EQ(init({calc_op_return}), 0);
    EXPECT_EQ(init({48, calc_op_return}), qm_error_rangecheck);           // no such opcode
    EXPECT_EQ(init({calc_op_return, calc_op_dup}), qm_error_rangecheck);  // return not last
    EXPECT_EQ(init({calc_op_dup}), qm_error_rangecheck);                  // no return
    EXPECT_EQ(init({calc_op_int, 1, 2}), qm_error_rangecheck);            // cut operand
    EXPECT_EQ(init({calc_op_true, calc_op_if, 0, 9, calc_op_return}),
              qm_error_rangecheck);  // branch past the end
    // The distance 1 lands on the return, where the end of the loop is required.
    EXPECT_EQ(init({calc_op_byte, 2, calc_op_repeat, 0, 1, calc_op_dup, calc_op_return}),
              qm_error_rangecheck);
    // An empty loop body is valid: distance 0 leads straight to the loop's end.
    EXPECT_EQ(init({calc_op_byte, 2, calc_op_repeat, 0, 0, calc_op_repeat_end, calc_op_return}), 0);
    // A loop end without a loop that opened it.
    EXPECT_EQ(init({calc_op_repeat_end, calc_op_return}), qm_error_rangecheck);
}

TEST_F(Calc, TintTransformIdiom)
{
    // The elements of a new array are null, so this one holds no code to run; the compiler has to
    // recognise the pair of names and work from the numbers in tint_params.
    ASSERT_EQ(
        h.run_raw("/tint_params [0 0 0 1 1 0 0 0] def /CorelTintTransformFunction 31 array def"),
        0);
    qm_function_t *f = nullptr;
    ASSERT_EQ(function("{tint_params CorelTintTransformFunction}", 2, 4, &f), 0);
    const float in[2] = {0.25f, 0.75f};
    // Starting at -1 shows up an output that was left unwritten.
    float out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(function_evaluate(f, in, out), 0);
    // Four numbers per input: 0.25 x (0 0 0 1) plus 0.75 x (1 0 0 0) gives 0.75 0 0 0.25.
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[1], 0);
    EXPECT_FLOAT_EQ(out[2], 0);
    EXPECT_FLOAT_EQ(out[3], 0.25f);
    // Without the pattern's definitions the names are compiled as names.
    ASSERT_EQ(h.run_raw("/tint_params 5 def"), 0);
    std::vector<byte> code;
    EXPECT_EQ(compile("{tint_params CorelTintTransformFunction}", code), qm_error_typecheck);
}

TEST_F(Calc, ScaledCalculatorFunction)
{
    qm_function_t *f = nullptr;
    ASSERT_EQ(function("{dup}", 1, 2, &f), 0);
    // One range per output. 0.5 maps to 10 + 0.5 x (20 - 10) = 15 in the first, and 0 to 1 leaves
    // the second as it is.
    const qm_range r[] = {{10, 20}, {0, 1}};
    qm_function_t *s = nullptr;
    ASSERT_EQ(function_make_scaled(f, &s, r, h.memory()), 0);
    // The scaled function is an object of its own and has to be freed along with f.
    made.push_back(s);
    float in = 0.5f, out[2];
    ASSERT_EQ(function_evaluate(s, &in, out), 0);
    EXPECT_FLOAT_EQ(out[0], 15);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST_F(Calc, ExecFunctionAsksForRoom)
{
    ASSERT_EQ(
        h.run_raw(
            "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 2 3 4] /N 1 >> .buildfunction"),
        0);
    const std::vector<ref> st = h.stack();
    ASSERT_EQ(st.size(), 1u);
    const ref proc = st[0];
    ASSERT_NE(ref_function(&proc), nullptr);
    i_ctx_t *i_ctx_p = h.ctx();
    // Input and struct in the last two slots of the stack block.
    ref *saved = osp;
    make_real(ostop - 1, 0.5f);
    ref_assign(ostop, proc.value.refs);
    osp = ostop;
    // Cleared so that the value checked below comes from this call. The four outputs may reuse the
    // two slots of input and struct, which leaves 2 to request.
    o_stack.requested = 0;
    EXPECT_EQ(zexecfunction(i_ctx_p), qm_error_stackoverflow);
    EXPECT_EQ(o_stack.requested, 2u);
    // The operands stay in place on overflow, so the operator can run again once the stack has
    // grown.
    EXPECT_EQ(osp, ostop);
    osp = saved;
    // With room the outputs replace the input.
    ASSERT_EQ(h.run_raw("0.5 exch exec"), 0);
    EXPECT_EQ(h.stack_text(), "0.5 1.0 1.5 2.0");
}

TEST_F(Calc, IsEncapFunction)
{
    ASSERT_EQ(
        h.run_raw("<< /FunctionType 2 /Domain [0 1] /N 1 >> .buildfunction dup .isencapfunction"),
        0);
    // The procedure's own text comes first in stack_text, so just the last four characters are
    // compared.
    EXPECT_EQ(h.stack_text().substr(h.stack_text().size() - 4), "true");
    const ref proc = h.stack()[0];
    // A readable array with the same two elements is no function procedure.
    ref copy;
    ASSERT_EQ(qm_alloc_ref_array(h.memory(), &copy, a_all | a_executable, 2, "test"), 0);
    ref_assign(copy.value.refs, proc.value.refs);
    ref_assign(copy.value.refs + 1, proc.value.refs + 1);
    EXPECT_EQ(ref_function(&copy), nullptr);
    EXPECT_NE(ref_function(&proc), nullptr);
    h.clear_stack();
    ASSERT_EQ(h.define("copyproc", copy), 0);
    ASSERT_EQ(h.run_raw("/copyproc load .isencapfunction {1} .isencapfunction"), 0);
    EXPECT_EQ(h.stack_text(), "false false");
    // %execfunction wants a function, not any execute-only struct.
    i_ctx_t *i_ctx_p = h.ctx();
    h.clear_stack();
    // Two operands: the first serves as the function's input, and the second is overwritten by the
    // structs made below.
    ASSERT_EQ(h.run_raw("0.5 0.5"), 0);
    byte *other = qm_alloc_bytes(h.memory(), 16, "test");
    make_struct(osp, a_executable | a_execute, other);
    EXPECT_EQ(zexecfunction(i_ctx_p), qm_error_typecheck);
    make_struct(osp, a_executable | a_all, proc.value.refs[0].value.pstruct);
    EXPECT_EQ(zexecfunction(i_ctx_p), qm_error_typecheck);  // readable: not execute-only
    // Neither refused call removed an operand.
    EXPECT_EQ(h.stack().size(), 2u);
    h.clear_stack();
}

}  // namespace

namespace {

// Tint transforms reach the colour-space families: a space without an
// alternate is refused, a Separation over DeviceCMYK gives one input and
// four outputs.
TEST_F(Calc, TintTransformsNeedAnAlternateSpace)
{
    // Parsed without braces, so the program itself is the procedure, unlike in compile(), which
    // takes the program's first element.
    ref proc;
    ASSERT_EQ(h.parse("1 exch sub", &proc), 0);
    {
        ASSERT_EQ(h.run_raw("[/Separation /Spot /DeviceCMYK {}]"), 0);
        ref space = h.stack()[0];
        qm_function_t *f = nullptr;
        ASSERT_EQ(make_type4_function(h.ctx(), &space, &proc, &f), 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->params.m, 1);
        EXPECT_EQ(f->params.n, 4);
        // This function never entered made, so it is freed here.
        function_free(f, true, h.memory());
        h.clear_stack();
    }
    struct {
        const char *space;
        int code;
    } cases[] = {
        {"/DeviceGray", qm_error_typecheck},
        {"/NoSuchSpace", qm_error_undefined},
        {"5", qm_error_typecheck},
    };
    for (auto &c : cases) {
        h.clear_stack();
        // The null is a second operand above the space, so that the stack depth can be checked
        // after the calls.
        ASSERT_EQ(h.run_raw(std::string(c.space) + " null"), 0);
        std::vector<ref> st = h.stack();
        ref space = st[0];
        qm_function_t *f = nullptr;
        EXPECT_EQ(make_type4_function(h.ctx(), &space, &proc, &f), c.code) << c.space;
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(buildfunction(h.ctx(), &space, &proc, 4), c.code) << c.space;
        EXPECT_EQ(make_sampled_function(h.ctx(), &space, &proc), c.code) << c.space;
        // With 2 as the last argument in place of 4, the same spaces are accepted.
        EXPECT_EQ(buildfunction(h.ctx(), &space, &proc, 2), 0) << c.space;
        // The depth is still 2: the failing calls and the successful one all left the number of
        // operands unchanged.
        EXPECT_EQ(h.stack().size(), 2u) << c.space;
    }
    h.clear_stack();
}

}  // namespace
