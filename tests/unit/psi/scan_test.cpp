// The token scanner: numbers, names, the three string notations, procedures,
// comments, limits and errors, and resumption at any byte boundary.
#include <random>

#include "psi/iscan_pack.h"
#include "psi/iscannum.h"
#include "psi/istack.h"
#include "scan_fixture.h"
#include "stream/filter_a85d.h"

namespace {

using Tokens = std::vector<std::string>;

struct Scan : ScanFixture {};

// Scans text fed through a small stream buffer, releasing one more byte
// whenever the scanner asks for a refill.
Tokens scan_fed(ScanFixture &f, const std::string &text, unsigned options = 0, uint bufsize = 64)
{
    fed_input in(f.heap, text, options, bufsize);
    Tokens out;
    for (int guard = 0; guard < 10000000; ++guard) {
        ref tok;
        make_null(&tok);
        const int code = qm_scan_token(&f.ctx, &tok, &in.st);
        if (code == scan_Refill) {
            const int r = qm_scan_handle_refill(&f.ctx, &in.st, false, nullptr);
            if (r == 5 || r < 0) {
                if (in.fs.released < in.data.size())
                    ++in.fs.released;
                else
                    in.fs.closed = true;
                if (r < 0) {
                    out.push_back("code " + std::to_string(r));
                    return out;
                }
            }
            continue;
        }
        if (code == 0 || code == scan_BOS) {
            out.push_back(f.show(tok));
            continue;
        }
        if (code == scan_Comment || code == scan_DSC_Comment) {
            out.push_back((code == scan_Comment ? "%" : "%%") + f.show(tok));
            continue;
        }
        out.push_back("code " + std::to_string(code));
        return out;
    }
    out.push_back("stuck");
    return out;
}

}  // namespace

TEST_F(Scan, NumbersThroughTheScanner)
{
    struct {
        const char *text;
        const char *token;
    } cases[] = {
        {"2147483647", "2147483647"},
        {"2147483648", "2.14748365e+09r"},
        {"-2147483648", "-2147483648"},
        {"16#FF", "255"},
        {"2#1010", "10"},
        {"36#Z", "35"},
        {"37#1", "37#1"},
        {"1#0", "1#0"},
        {"1e-50", "0r"},
        {"12abc", "12abc"},
        {"+16#FF", "+16#FF"},
        {"-.5", "-0.5r"},
        {"-", "-"},
        {"1.5e3", "1500r"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scan_all(c.text), (Tokens{c.token, "code 2"})) << c.text;
        EXPECT_EQ(scan_all(std::string(c.text) + " "), (Tokens{c.token, "code 2"})) << c.text;
    }
    EXPECT_EQ(scan_all("16#100000000"), (Tokens{"code -13"}));
    EXPECT_EQ(scan_all("1e39 "), (Tokens{"code -13"}));
    // The byte after a number: white space is consumed, a delimiter is not.
    EXPECT_EQ(scan_all("123(x)"), (Tokens{"123", "(x)", "code 2"}));
    EXPECT_EQ(scan_all("/123 1[2]"), (Tokens{"/123", "1", "[", "2", "]", "code 2"}));
}

TEST_F(Scan, WhiteSpaceAfterATokenIsConsumed)
{
    static const std::string text = "abc def\r\nghi";
    stream s;
    s_init(&s, heap);
    sread_string(&s, reinterpret_cast<const byte *>(text.data()), uint(text.size()));
    scanner_state st;
    qm_scanner_init_stream_options(&st, &s, 0);
    ref tok;
    ASSERT_EQ(qm_scan_token(&ctx, &tok, &st), 0);
    EXPECT_EQ(show(tok), "abc");
    EXPECT_EQ(*sbufptr(&s), 'd');
    ASSERT_EQ(qm_scan_token(&ctx, &tok, &st), 0);
    EXPECT_EQ(*sbufptr(&s), 'g');  // CR LF counts as one
    for (const char *t : {"12 x", "12\r\nx"}) {
        static std::string keep;
        keep = t;
        sread_string(&s, reinterpret_cast<const byte *>(keep.data()), uint(keep.size()));
        qm_scanner_init_stream_options(&st, &s, 0);
        ASSERT_EQ(qm_scan_token(&ctx, &tok, &st), 0);
        EXPECT_EQ(*sbufptr(&s), 'x') << t;
    }
}

TEST_F(Scan, Strings)
{
    struct {
        const char *text;
        Tokens tokens;
    } cases[] = {
        {"<41 42 4>", {"(AB@)", "code 2"}},
        {"(a(b)c)", {"(a(b)c)", "code 2"}},
        {"(\\101)", {"(A)", "code 2"}},
        {"(a\\\nb)", {"(ab)", "code 2"}},
        {"<~9jqo^~>", {"(Man )", "code 2"}},
        {"<~9jqo^", {"code -18"}},
        {"(abc", {"code -18"}},
        {"<414", {"code -18"}},
        {"<4G>", {"code -18"}},
        {"<~9~>", {"code -18"}},
        {"()<>", {"()", "()", "code 2"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan_all(c.text), c.tokens) << c.text;
    // A long string grows past the state's own buffer.
    const std::string body(70000, 'x');
    EXPECT_EQ(scan_all("(" + body.substr(0, 65535) + ")"),
              (Tokens{"(" + body.substr(0, 65535) + ")", "code 2"}));
    EXPECT_EQ(scan_all("(" + body + ")"), (Tokens{"code -13"}));
}

TEST_F(Scan, StringBackslashesFromStringsAtLevel1)
{
    ref tok;
    ctx.language_level = 1;
    ASSERT_EQ(scan_one("(a\\101)", &tok, scan_from_string), 0);
    EXPECT_EQ(show(tok), "(a\\101)");
    ctx.language_level = 2;
    ASSERT_EQ(scan_one("(a\\101)", &tok, scan_from_string), 0);
    EXPECT_EQ(show(tok), "(aA)");
}

TEST_F(Scan, NamesAndDelimiters)
{
    EXPECT_EQ(scan_all("abc /def / [ ] << >>"),
              (Tokens{"abc", "/def", "/", "[", "]", "<<", ">>", "code 2"}));
    EXPECT_EQ(scan_all("a/b(c)d"), (Tokens{"a", "/b", "(c)", "d", "code 2"}));
    EXPECT_EQ(scan_all(")"), (Tokens{"code -18"}));
    EXPECT_EQ(scan_all("}"), (Tokens{"code -18"}));
    EXPECT_EQ(scan_all("> "), (Tokens{"code -18"}));
    EXPECT_EQ(scan_all(std::string(1023, 'n')), (Tokens{std::string(1023, 'n'), "code 2"}));
    EXPECT_EQ(scan_all(std::string(1024, 'n')), (Tokens{"code -13"}));
    EXPECT_EQ(scan_all("/" + std::string(1024, 'n')), (Tokens{"code -13"}));
    // Level 1: no dictionary brackets; "<<" starts a hex string.
    ctx.language_level = 1;
    EXPECT_EQ(scan_all("<< >>"), (Tokens{"code -18"}));
    EXPECT_EQ(scan_all(">>"), (Tokens{"code -18"}));
}

// Every way a name can end: each delimiter and white-space byte, CR alone,
// CR LF, the end of the data, and (at every buffer size) the end of the
// buffer, in procedures as well as outside them. What follows each name
// must be the next token: a consumed white-space byte (one for CR LF) and
// an unconsumed delimiter.
TEST_F(Scan, NamesEndAtEveryKindOfByte)
{
    struct {
        const char *text;
        Tokens tokens;
    } cases[] = {
        {"ab\rcd\r\nef\ngh\tij\fkl mn", {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "code 2"}},
        {"ab\r\r\ncd\r", {"ab", "cd", "code 2"}},
        {"ab(c)de<41>fg[h]ij{k}lm/no%c\npq",
         {"ab", "(c)", "de", "(A)", "fg", "[", "h", "]", "ij", "{k}", "lm", "/no", "pq", "code 2"}},
        {"{ab\rcd\r\nef}gh", {"{ab cd ef}", "gh", "code 2"}},
        {"/ab\r/cd\r\n//x", {"/ab", "/cd", "code -21"}},
        {"12ab\r-cd\r\n+.e\r", {"12ab", "-cd", "+.e", "code 2"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scan_all(c.text), c.tokens) << c.text;
        // (Two bytes at least: "<<", "//" and the like are peeked at.)
        for (uint bufsize : {2u, 3u, 5u, 9u, 64u})
            EXPECT_EQ(scan_fed(*this, c.text, 0, bufsize), c.tokens)
                << c.text << " buffer " << bufsize;
        EXPECT_TRUE(ostack.empty()) << c.text;
    }
}

// Numbers and the names that begin like them end the same way: white space
// after them is consumed (CR LF as one), a delimiter is the next token. A
// sign or '.' that no digit follows begins a name; text that only starts
// like a number is a name. Inside procedures, outside them, and with the
// buffer ending anywhere.
TEST_F(Scan, NumbersEndAtEveryKindOfByte)
{
    struct {
        const char *text;
        Tokens tokens;
    } cases[] = {
        {"0}", {"0", "code -18"}},
        {"{0}1]2[3(x)4<41>5/a 6%c\n7{8}",
         {"{0}", "1", "]", "2", "[", "3", "(x)", "4", "(A)", "5", "/a", "6", "7", "{8}", "code 2"}},
        {"{-1}{+2.5}{.5}{-.5}{1e3}{16#ff}{2#1}",
         {"{-1}", "{2.5r}", "{0.5r}", "{-0.5r}", "{1000r}", "{255}", "{1}", "code 2"}},
        {"1\r2\r\n3\n4\t5\f6 7", {"1", "2", "3", "4", "5", "6", "7", "code 2"}},
        {"1.5\r\r\n-2\r", {"1.5r", "-2", "code 2"}},
        {"- + . -- ++ .. -. +. .- -x +y .z -/ .(",
         {"-", "+", ".", "--", "++", "..", "-.", "+.", ".-", "-x", "+y", ".z", "-", "/", ".",
          "code -18"}},
        {"{-}{.}{+}{.x}{-y}", {"{-}", "{.}", "{+}", "{.x}", "{-y}", "code 2"}},
        {"1a 1.5a -1e 1e+ 16#fg 2#12 .5.5 1-",
         {"1a", "1.5a", "-1e", "1e+", "16#fg", "2#12", ".5.5", "1-", "code 2"}},
        {"-2147483648]2147483648}", {"-2147483648", "]", "2.14748365e+09r", "code -18"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scan_all(c.text), c.tokens) << c.text;
        for (uint bufsize : {2u, 3u, 4u, 5u, 9u, 64u})
            EXPECT_EQ(scan_fed(*this, c.text, 0, bufsize), c.tokens)
                << c.text << " buffer " << bufsize;
        EXPECT_TRUE(ostack.empty()) << c.text;
    }
}

// A name seen before is the same name, and keeps its own attributes, at
// every length (the scanner finds names by their bytes four at a time) and
// wherever the buffer ends inside it.
TEST_F(Scan, NamesOfEveryLengthAreFoundAgain)
{
    std::string text;
    Tokens tokens;
    for (unsigned len = 1; len <= 40; ++len) {
        std::string n;
        for (unsigned i = 0; i < len; ++i)
            n += char('a' + (i * 7 + len) % 26);
        text += n + " /" + n + " {" + n + "} ";
        tokens.insert(tokens.end(), {n, "/" + n, "{" + n + "}"});
    }
    tokens.push_back("code 2");
    EXPECT_EQ(scan_all(text), tokens);
    for (uint bufsize : {2u, 5u, 7u, 64u})
        EXPECT_EQ(scan_fed(*this, text, 0, bufsize), tokens) << "buffer " << bufsize;
    // Found twice, a name is one index.
    for (const char *n : {"ab", "abcd", "abcdefgh", "abcdefghijklmnop", "abcdefghijklmnopq"}) {
        ref a, b;
        ASSERT_EQ(scan_one(n, &a), 0);
        ASSERT_EQ(scan_one(std::string("/") + n, &b), 0);
        EXPECT_EQ(names_index(nt, &a), names_index(nt, &b)) << n;
        EXPECT_TRUE(r_is_executable(&a)) << n;
        EXPECT_FALSE(r_is_executable(&b)) << n;
        EXPECT_EQ(a.value.pname, b.value.pname) << n;
    }
}

// A comment ends at the first LF, CR or FF, whichever comes first; CR LF
// is one line end; a comment may end the data without one.
TEST_F(Scan, CommentsEndAtTheFirstLineEnd)
{
    const unsigned comments = scan_process_comments;
    struct {
        const char *text;
        Tokens tokens;
    } cases[] = {
        {"a%x\rb%y\fc%z\r\nd%w\ne",
         {"a", "%(%x)", "b", "%(%y)", "c", "%(%z)", "d", "%(%w)", "e", "code 2"}},
        {"%\r\f\n%", {"%(%)", "%(%)", "code 2"}},
        {"%a\fb\rc\nd", {"%(%a)", "b", "c", "d", "code 2"}},
        {"%a\rb\fc\nd", {"%(%a)", "b", "c", "d", "code 2"}},
        {"%a\nb\rc\fd", {"%(%a)", "b", "c", "d", "code 2"}},
        // A comment inside a procedure comes first; the procedure goes on.
        {"{1 %x}\n2}3", {"%(%x})", "{1 2}", "3", "code 2"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scan_all(c.text, comments), c.tokens) << c.text;
        for (uint bufsize : {2u, 3u, 4u, 64u})
            EXPECT_EQ(scan_fed(*this, c.text, comments, bufsize), c.tokens)
                << c.text << " buffer " << bufsize;
    }
}

// Bytes 128-159 continue a name where binary tokens are off (level 1, or no
// object format) and end it where they are on; ^D continues a name read
// from a string or under PDF rules.
TEST_F(Scan, NameBytesFollowTheSettings)
{
    const std::string text = "a\x90"
                             "b\x04"
                             "c";
    ctx.language_level = 1;
    EXPECT_EQ(scan_all(text), (Tokens{"a\x90"
                                      "b",
                                      "\x04", "c", "code 2"}));
    EXPECT_EQ(scan_all(text, scan_from_string), (Tokens{"a\x90"
                                                        "b\x04"
                                                        "c",
                                                        "code 2"}));
    ctx.language_level = 2;
    ctx.binary_object_format = 0;
    EXPECT_EQ(scan_all(text), (Tokens{"a\x90"
                                      "b",
                                      "\x04", "c", "code 2"}));
    ctx.binary_object_format = 1;
    const Tokens binary = scan_all(text);
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(binary.front(), "a");
    for (uint bufsize : {5u, 9u, 64u}) {
        ctx.language_level = 1;
        EXPECT_EQ(scan_fed(*this, text, scan_from_string, bufsize), (Tokens{"a\x90"
                                                                            "b\x04"
                                                                            "c",
                                                                            "code 2"}));
        ctx.language_level = 2;
        EXPECT_EQ(scan_fed(*this, text, 0, bufsize), binary) << bufsize;
    }
}

TEST_F(Scan, ControlD)
{
    EXPECT_EQ(scan_all("a\x04"
                       "b"),
              (Tokens{"a", "\x04", "b", "code 2"}));
    EXPECT_EQ(scan_all("a\x04"
                       "b",
                       scan_from_string),
              (Tokens{"a\x04"
                      "b",
                      "code 2"}));
    ctx.scanner_options = scan_opt_PDFScanRules;
    EXPECT_EQ(scan_all("a\x04"
                       "b"),
              (Tokens{"a\x04"
                      "b",
                      "code 2"}));
}

TEST_F(Scan, ImmediatelyEvaluatedNames)
{
    ref op;
    make_oper(&op, 7, nullptr);
    define("add", op);
    EXPECT_EQ(scan_all("{ //add }"), (Tokens{"{--op--}", "code 2"}));
    ref tok;
    scanner_state st;
    EXPECT_EQ(scan_one("{ 1 //nosuch 2 }", &tok, 0, &st), qm_error_undefined);
    EXPECT_EQ(show(tok), "nosuch");
    EXPECT_EQ(show(st.s_error_object), "nosuch");
    EXPECT_TRUE(ostack.empty());
    // A value in a newer space than the current one may not enter a procedure.
    ref s;
    ASSERT_EQ(qm_alloc_string_ref(dmem.spaces.memories.named.local, &s, a_all, 1, "test"), 0);
    s.value.bytes[0] = ' ';
    define("loc", s);
    ialloc_set_space(&dmem, avm_global);
    EXPECT_EQ(scan_all("//loc").back(), "code 2");  // outside a procedure it may
    EXPECT_EQ(scan_all("{ //loc }").back(), "code -7");
    // PDF rules: "//" is a literal name followed by another.
    ctx.scanner_options = scan_opt_PDFScanRules;
    EXPECT_EQ(scan_all("//a"), (Tokens{"/", "/a", "code 2"}));
}

TEST_F(Scan, Procedures)
{
    EXPECT_EQ(scan_all("{1 {2} 3} {}"), (Tokens{"{1 {2} 3}", "{}", "code 2"}));
    EXPECT_EQ(scan_all("{1 {2 3"), (Tokens{"code -18"}));
    EXPECT_TRUE(ostack.empty());
    EXPECT_EQ(scan_all("{1 (x"), (Tokens{"code -18"}));
    EXPECT_TRUE(ostack.empty());
    // With packing both become packed arrays.
    ctx.array_packing = true;
    ref tok;
    ASSERT_EQ(scan_one("{1 {2} 3 add}", &tok), 0);
    EXPECT_EQ(r_type(&tok), unsigned(t_mixedarray));
    EXPECT_TRUE(r_is_executable(&tok));
    EXPECT_EQ(show(tok), "{1 {2} 3 add}");
    ref inner;
    ASSERT_EQ(array_get(heap, &tok, 1, &inner), 0);
    EXPECT_EQ(r_type(&inner), unsigned(t_shortarray));
    EXPECT_EQ(r_type_attrs(&inner) & a_all, a_readonly);
    // Full refs at every alignment keep their neighbours.
    for (const char *t :
         {"{(a)}", "{1 (a)}", "{1 2 (a) 3}", "{1 2 3 (a) 4 (b) 5 6 7 (c) 8.5 9}", "{(a) 1 (b)}"}) {
        ASSERT_EQ(scan_one(t, &tok), 0) << t;
        ctx.array_packing = false;
        ref plain;
        ASSERT_EQ(scan_one(t, &plain), 0) << t;
        ctx.array_packing = true;
        EXPECT_EQ(show(tok), show(plain)) << t;
    }
}

namespace {

// Where a packed array's elements lie: the pad words before its body
// (its offset in 2-byte units within a ref) and, per element, "s" for a
// 2-byte form or "F" for a full ref.
std::string packed_layout(const ref &arr)
{
    const ref_packed *p = arr.value.packed;
    std::string out = std::to_string((reinterpret_cast<uintptr_t>(p) / sizeof(ref_packed)) %
                                     align_packed_per_ref) +
                      ":";
    for (unsigned i = 0; i < r_size(&arr); ++i) {
        out += r_is_packed(p) ? "s" : "F";
        p = packed_next(p);
    }
    return out;
}

}  // namespace

// Packed procedures: 2-byte forms for small integers, operators and names,
// full refs 8-byte aligned (pad words before the first, the packed elements
// just before a later one widened). The same from the scanner's stack
// procedures and from elements in place on a ref stack.
TEST_F(Scan, PackedArraysAlignTheirFullRefs)
{
    struct {
        const char *text;
        const char *layout;
    } cases[] = {
        {"{}", "0:"},
        {"{a b c d e}", "0:sssss"},
        {"{(x)}", "0:F"},
        {"{a (x)}", "3:sF"},
        {"{a b c (x)}", "1:sssF"},
        {"{a b c d (x)}", "0:ssssF"},
        {"{(x) a (y)}", "0:FFF"},
        {"{(x) a b c d (y) e}", "0:FssssFs"},
        {"{(x) a b (y) c d e f g (z)}", "0:FFFFssssFF"},
        {"{1 2 (a) 3 (b) 4 5 6 (c) 8.5 9}", "2:ssFFFFFFFFs"},
        {"{2047 -2048 2048 -2049 add /n {x}}", "2:ssFFFFF"},
    };
    ctx.array_packing = true;
    // A ref stack for the elements in place.
    ref block;
    ASSERT_EQ(qm_alloc_ref_array(dmem.current, &block, 0, 64, "test stack"), 0);
    ref guard;
    make_int(&guard, -1);
    ref_stack_t rs{};
    ASSERT_EQ(ref_stack_init(&rs, &block, 1, 1, &guard, dmem.current, nullptr), 0);
    for (const auto &c : cases) {
        ref tok;
        ASSERT_EQ(scan_one(c.text, &tok), 0) << c.text;
        EXPECT_EQ(packed_layout(tok), c.layout) << c.text;
        // The same elements, unpacked, pushed on the ref stack and packed there.
        ctx.array_packing = false;
        ref plain;
        ASSERT_EQ(scan_one(c.text, &plain), 0) << c.text;
        ctx.array_packing = true;
        for (unsigned i = 0; i < r_size(&plain); ++i) {
            ASSERT_EQ(ref_stack_push(&rs, 1), 0);
            ref_assign(rs.p, &plain.value.refs[i]);
        }
        ref packed;
        ASSERT_EQ(
            make_packed_array(&packed, &scan_ref_stack_procs, &rs, r_size(&plain), &dmem, "test"),
            0)
            << c.text;
        EXPECT_EQ(ref_stack_count(&rs), 0u) << c.text;
        EXPECT_EQ(packed_layout(packed), c.layout) << c.text;
        r_set_attrs(&packed, a_executable);
        EXPECT_EQ(show(packed), show(tok)) << c.text;
    }
}

TEST_F(Scan, ProcedureAcrossTwoBuffers)
{
    fed_input in(heap, "{ 1 2 add }");
    in.fs.released = 5;  // "{ 1 2"
    ref tok;
    ASSERT_EQ(qm_scan_token(&ctx, &tok, &in.st), scan_Refill);
    // The placeholder and the 1 stay on the stack; the 2 waits in the state.
    EXPECT_EQ(ostack.size(), 2u);
    EXPECT_EQ(qm_scan_handle_refill(&ctx, &in.st, false, nullptr), 5);
    in.fs.released = in.data.size();
    in.fs.closed = true;
    ASSERT_EQ(qm_scan_token(&ctx, &tok, &in.st), 0);
    EXPECT_EQ(show(tok), "{1 2 add}");
    EXPECT_TRUE(ostack.empty());
    EXPECT_EQ(qm_scan_token(&ctx, &tok, &in.st), scan_EOF);
}

TEST_F(Scan, Comments)
{
    EXPECT_EQ(scan_all("%!PS\n%%Title: x\r\n1 % a comment\n2 %at the end"),
              (Tokens{"1", "2", "code 2"}));
    EXPECT_EQ(scan_all("%!PS\n%%Title: x\n1 %c\n", scan_process_dsc_comments),
              (Tokens{"%%(%!PS)", "%%(%%Title: x)", "1", "code 2"}));
    EXPECT_EQ(scan_all("%!PS\n1 %c\n", scan_process_comments),
              (Tokens{"%(%!PS)", "1", "%(%c)", "code 2"}));
    // A comment inside a procedure is returned and the procedure goes on.
    EXPECT_EQ(scan_all("{1 %%x\n2}", scan_process_dsc_comments),
              (Tokens{"%%(%%x)", "{1 2}", "code 2"}));
}

TEST_F(Scan, StringTokenOptions)
{
    static const char text[] = "  12 rest";
    ref str;
    make_const_string(&str, a_all, 9, reinterpret_cast<const byte *>(text));
    ref tok;
    ASSERT_EQ(qm_scan_string_token_options(&ctx, &str, &tok, 0), 0);
    EXPECT_EQ(show(tok), "12");
    EXPECT_EQ(r_size(&str), 4u);
    ASSERT_EQ(qm_scan_string_token_options(&ctx, &str, &tok, 0), 0);
    EXPECT_EQ(show(tok), "rest");
    EXPECT_EQ(qm_scan_string_token_options(&ctx, &str, &tok, 0), scan_EOF);
    ref bad;
    make_const_string(&bad, a_all, 3, reinterpret_cast<const byte *>("{ 1"));
    EXPECT_EQ(qm_scan_string_token_options(&ctx, &bad, &tok, 0), qm_error_syntaxerror);
    make_const_string(&bad, a_execute, 3, reinterpret_cast<const byte *>("abc"));
    EXPECT_EQ(qm_scan_string_token_options(&ctx, &bad, &tok, 0), qm_error_invalidaccess);
}

TEST_F(Scan, ErrorObjectFromText)
{
    scanner_state st;
    ref none;
    make_null(&none);
    qm_scanner_init_options(&st, &none, 0);
    ref eo;
    EXPECT_EQ(qm_scanner_error_object(&ctx, &st, &eo), -1);
    std::strcpy(st.s_error_text, "user5");
    st.s_error_is_name = true;
    ASSERT_EQ(qm_scanner_error_object(&ctx, &st, &eo), 0);
    EXPECT_EQ(show(eo), "user5");
    st.s_error_is_name = false;
    ASSERT_EQ(qm_scanner_error_object(&ctx, &st, &eo), 0);
    EXPECT_EQ(show(eo), "(user5)");
}

// ---- Resumption ----------------------------------------------------------------

namespace {

// Generated PostScript exercising every token kind, with line ends of every
// form and binary tokens.
std::string generate_document(std::mt19937 &rng)
{
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    static const char *const spaces[] = {" ", "\n", "\r\n", "\r", "\t", "  "};
    static const char *const words[] = {"moveto", "add", "x",     "/lit",       "[",     "]",
                                        "<<",     ">>",  "{",     "}",          "12abc", "-",
                                        "+.5",    "1.",  "16#ff", "2147483648", "1e-3",  "//add"};
    std::string doc;
    int depth = 0;
    for (int i = 0; i < 120; ++i) {
        switch (pick(9)) {
        case 0:
            doc += std::to_string(int(rng()) % 100000);
            break;
        case 1: {
            const char *w = words[pick(18)];
            if (std::strcmp(w, "}") == 0 && depth == 0)
                w = "{";
            if (std::strcmp(w, "{") == 0)
                ++depth;
            if (std::strcmp(w, "}") == 0)
                --depth;
            doc += w;
            break;
        }
        case 2: {
            doc += "(";
            for (int k = pick(30); k > 0; --k) {
                const int c = pick(6);
                doc += c == 0   ? "\\("
                       : c == 1 ? "\\101"
                       : c == 2 ? "\r\n"
                       : c == 3 ? "(x)"
                       : c == 4 ? "\\\n"
                                : "ab";
            }
            doc += ")";
            break;
        }
        case 3: {
            doc += "<";
            for (int k = pick(20); k > 0; --k)
                doc += "0123456789abcdefABCDEF \n"[pick(24)];
            doc += ">";
            break;
        }
        case 4: {
            // ASCII85 of a few bytes, line-broken.
            doc += "<~";
            int n = pick(12);
            if (n % 5 == 1)
                ++n;  // a lone digit at the end is an error
            for (int k = n; k > 0; --k)
                doc += char('!' + pick(80));
            doc += pick(2) ? "~>" : "~\n>";
            break;
        }
        case 5:
            doc += pick(2) ? "%%DSC: comment" : "% plain comment";
            doc += pick(2) ? "\n" : "\r\n";
            break;
        case 6: {
            // Binary tokens: integers, a fixed-point number, a string, a number array.
            const int c = pick(4);
            if (c == 0)
                doc += std::string("\x88\x7f", 2);
            else if (c == 1)
                doc += std::string("\x89\x10\x00\x01\x80\x00", 6);
            else if (c == 2)
                doc += std::string("\x8e\x03"
                                   "abc",
                                   5);
            else
                doc += std::string("\x95\x20\x00\x02\x00\x01\x00\x02", 8);
            break;
        }
        case 7:
            doc += "/" + std::string(size_t(1 + pick(40)), char('a' + pick(26)));
            break;
        default:
            doc += std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
            break;
        }
        doc += spaces[pick(6)];
    }
    while (depth-- > 0)
        doc += "}";
    return doc;
}

}  // namespace

TEST_F(Scan, ByteAtATimeGivesTheSameTokens)
{
    ref op;
    make_oper(&op, 7, nullptr);
    define("add", op);
    std::mt19937 rng(20240611);
    for (int doc = 0; doc < 25; ++doc) {
        const std::string text = generate_document(rng);
        for (unsigned options : {0u, unsigned(scan_process_comments | scan_process_dsc_comments)}) {
            ctx.array_packing = doc % 2 == 1;
            const Tokens whole = scan_all(text, options);
            ASSERT_EQ(whole.back(), "code 2") << text;
            EXPECT_EQ(scan_fed(*this, text, options), whole) << text;
            // A small buffer that the tokens keep crossing.
            EXPECT_EQ(scan_fed(*this, text, options, 9), whole) << text;
            EXPECT_TRUE(ostack.empty());
        }
    }
}

TEST_F(Scan, ResumedTokensOfEveryKind)
{
    const char *const texts[] = {
        "abcdefghij 12345678 /literalname (a string\\101 with (nested) parts) <414243> <~9jqo^~>",
        "%%DSC comment\r\n{ 1 { 2 } 3.5 } name\r",
        "1234567890123 -17 16#7fff 2#1 .25e2 12abc",
    };
    for (const char *t : texts) {
        const Tokens whole = scan_all(t, scan_process_dsc_comments);
        EXPECT_EQ(scan_fed(*this, t, scan_process_dsc_comments), whole) << t;
    }
}
