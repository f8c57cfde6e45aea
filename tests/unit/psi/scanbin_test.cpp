// Binary tokens, binary object sequences and encoded number strings.
#include <cmath>

#include "psi/ibnum.h"
#include "psi/idict.h"
#include "psi/iscanbin.h"
#include "scan_fixture.h"

namespace {

using Tokens = std::vector<std::string>;
using B = std::vector<int>;

// Only the low 8 bits of each int are kept, so tables can mix numbers such as 255 with characters
// such as 'a'. Bytes are appended one at a time, so a 0 stays in the string instead of ending it.
std::string bytes(const B &v)
{
    std::string s;
    for (int b : v)
        s += char(b & 0xff);
    return s;
}

// Adds to the shared fixture what binary names need: a name table in either VM that tokens can
// index, and access to the scanner's message after a failure.
struct ScanBin : ScanFixture {
    // Installs a names array in the allocator of global (system names) or
    // local VM (user names).
    void install_names(bool user, const std::vector<std::string> &names)
    {
        ref arr;
        // A failed assertion returns from this helper only; the calling test goes on with no table
        // installed.
        ASSERT_EQ(qm_alloc_ref_array(heap, &arr, a_all, unsigned(names.size()), "test names"), 0);
        for (size_t i = 0; i < names.size(); ++i)
            arr.value.refs[i] = name(names[i]);
        qm_ref_memory *imem = user ? dmem.spaces.memories.named.local
                                   : dmem.spaces.memories.named.global;
        // Only the array ref is copied, so the installed table shares its elements with arr. It
        // has to follow the loop's setup of the same ref, whose address and size it carries.
        std::memcpy(&imem->names_array, &arr, sizeof(ref));
    }
    std::string error_text(const std::string &in)
    {
        ref tok;
        scanner_state st;
        // Any negative code is accepted here, since callers compare codes separately and want only
        // the text left in the scanner state.
        EXPECT_LT(scan_one(in, &tok, 0, &st), 0);
        return st.s_error_text;
    }
};

// An 8-byte sequence object, high-order byte first.
B obj(int type, int len, uint32_t value)
{
    // The second byte is the unused field, which must be zero. For example, obj(2, 8, 256) gives
    // 2, 0, 0, 8, 0, 0, 1, 0. Adding 128 to the type makes the object executable.
    return {type,
            0,
            (len >> 8) & 255,
            len & 255,
            int(value >> 24),
            int((value >> 16) & 255),
            int((value >> 8) & 255),
            int(value & 255)};
}

// A normal-header sequence (type 128) of the objects and the string bytes.
std::string bos(int top, const std::vector<B> &objs, const std::string &strings = "")
{
    B v;
    for (const B &o : objs)
        v.insert(v.end(), o.begin(), o.end());
    // The length in the header counts the header's own 4 bytes. Offsets inside objects do not:
    // they start at the first object, so with one object the strings begin at 8, while the total
    // for a 3-byte string is 4 + 8 + 3 = 15.
    const int total = 4 + int(v.size()) + int(strings.size());
    B head = {128, top, total >> 8, total & 255};
    return bytes(head) + bytes(v) + strings;
}

}  // namespace

TEST_F(ScanBin, SingleTokens)
{
    // In types 137 and 149 the byte after the type is a number format, and adding 128 to it means
    // low-order byte first: 0x34, 0x12 reads as 0x1234 = 4660. Format 16 is a 32-bit fixed-point
    // number with 16 fraction bits, so 0, 1, 128, 0 is 0x00018000 / 65536 = 1.5. The expected text
    // marks reals with a trailing r.
    struct {
        B in;
        Tokens out;
    } cases[] = {
        {{136, 255}, {"-1"}},
        {{136, 127}, {"127"}},
        {{137, 16, 0, 1, 0, 0}, {"1r"}},
        {{137, 0, 0, 0, 1, 0}, {"256"}},
        {{137, 32 + 128, 0x34, 0x12}, {"4660"}},
        {{137, 48, 0x3f, 0x80, 0, 0}, {"1r"}},
        {{132, 0xff, 0xff, 0xff, 0xfe}, {"-2"}},
        {{133, 0xfe, 0xff, 0xff, 0xff}, {"-2"}},
        {{134, 1, 0}, {"256"}},
        {{135, 1, 0}, {"1"}},
        {{138, 0x40, 0x20, 0, 0}, {"2.5r"}},
        {{139, 0, 0, 0x20, 0x40}, {"2.5r"}},
        {{141, 1}, {"true"}},
        {{141, 0}, {"false"}},
        {{142, 3, 'a', 'b', 'c'}, {"(abc)"}},
        {{143, 0, 2, 'h', 'i'}, {"(hi)"}},
        {{144, 2, 0, 'h', 'i'}, {"(hi)"}},
        {{142, 0}, {"()"}},
        {{149, 32, 0, 2, 0, 1, 0, 2}, {"[1 2]"}},
        {{149, 160, 2, 0, 1, 0, 2, 0}, {"[1 2]"}},
        {{149, 16, 0, 1, 0, 1, 128, 0}, {"[1.5r]"}},
    };
    for (const auto &c : cases) {
        Tokens expect = c.out;
        // The list also holds the code that ended the scan. A token that took too few bytes would
        // leave some behind to show up before it.
        expect.push_back("code 2");
        EXPECT_EQ(scan_all(bytes(c.in)), expect) << c.in[0];
    }
    // Binary tokens end names and follow each other directly.
    EXPECT_EQ(scan_all("abc" + bytes({136, 5, 136, 6})), (Tokens{"abc", "5", "6", "code 2"}));
    // Without a binary object format they are name characters.
    ctx.binary_object_format = 0;
    EXPECT_EQ(scan_all("a" + bytes({136})).size(), 2u);
}

TEST_F(ScanBin, SingleTokenErrors)
{
    // Two kinds of failure are mixed here: values that are not allowed, such as boolean 2, and
    // lengths larger than the data. The number array with count 3 needs six bytes of 16-bit
    // elements but has four. The name tokens fail because this test installs no name tables.
    struct {
        B in;
        int code;
    } cases[] = {
        {{141, 2}, qm_error_syntaxerror},
        {{137, 50, 0, 0, 0, 0}, qm_error_syntaxerror},
        {{149, 60, 0, 0}, qm_error_syntaxerror},
        {{150}, qm_error_syntaxerror},
        {{159, 1}, qm_error_syntaxerror},
        {{138, 0x7f, 0x80, 0, 0}, qm_error_undefinedresult},
        {{138, 0x7f, 0x80}, qm_error_syntaxerror},  // the stream ends inside the token
        {{142, 5, 'a'}, qm_error_syntaxerror},
        {{149, 32, 0, 3, 0, 1, 0, 2}, qm_error_syntaxerror},
        {{147, 5}, qm_error_undefined},
        {{145, 0}, qm_error_undefined},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan_all(bytes(c.in)), (Tokens{"code " + std::to_string(c.code)})) << c.in[0];
    // A missing name is reported by its table and index, while other errors give the token type.
    EXPECT_EQ(error_text(bytes({147, 5})), "user5");
    EXPECT_EQ(error_text(bytes({141, 2})), "binary token, type=141");
}

TEST_F(ScanBin, SystemAndUserNames)
{
    install_names(false, {"moveto", "lineto"});
    install_names(true, {"mine"});
    // Types 145 and 146 index the system table and 147 and 148 the user table; the odd type of
    // each pair yields a literal name, the even one an executable name. Indexes start at 0, so
    // 145, 1 is the second entry.
    EXPECT_EQ(scan_all(bytes({145, 1, 146, 0, 147, 0, 148, 0})),
              (Tokens{"/lineto", "moveto", "/mine", "mine", "code 2"}));
    // Index 2 is one past the end of the two installed names.
    EXPECT_EQ(scan_all(bytes({145, 2})), (Tokens{"code -21"}));
}

TEST_F(ScanBin, TokensAcrossRefills)
{
    // Every split point of a stream of binary tokens gives the same tokens.
    const std::string text = bytes({138, 0x40, 0x20, 0, 0, 142, 3,   'x', 'y', 'z', 149, 32,
                                    0,   2,    0,    1, 0, 2,   137, 16,  0,   1,   0,   0}) +
                             bos(2, {obj(1, 0, 7), obj(5, 3, 16)}, "str");
    const Tokens whole = scan_all(text);
    // The unsplit result is checked against a written list first, so that the loop cannot pass by
    // comparing two equally wrong scans.
    ASSERT_EQ(whole, (Tokens{"2.5r", "(xyz)", "[1 2]", "1r", "{7 (str)}", "code 2"}));
    // Both ends are included: at 0 the scanner starts with no data, and at the full size it has
    // every byte but has not yet been told that the stream is closed.
    for (size_t split = 0; split <= text.size(); ++split) {
        fed_input in(heap, text, 0, 16);
        in.fs.released = split;
        Tokens got;
        // The bound turns a scanner that keeps asking for more data into a failed comparison
        // instead of a hang.
        for (int guard = 0; guard < 1000; ++guard) {
            ref tok;
            // The same in.st is passed on every call, because a token cut by the split is resumed
            // from the state saved there.
            const int code = qm_scan_token(&ctx, &tok, &in.st);
            if (code == scan_Refill) {
                // The first refill delivers all the rest and closes the stream, so each pass has
                // just one gap, at the split.
                in.fs.released = text.size();
                in.fs.closed = true;
                continue;
            }
            // A binary object sequence returns its own positive code, but it also delivers an
            // object in tok.
            if (code == 0 || code == scan_BOS) {
                got.push_back(show(tok));
                continue;
            }
            got.push_back("code " + std::to_string(code));
            break;
        }
        EXPECT_EQ(got, whole) << "split " << split;
    }
}

TEST_F(ScanBin, Sequences)
{
    // Top level: an integer, a real by fixed point, a string, an array of a
    // boolean and a name by text, and a mark.
    const std::string s1 = bos(4,
                               {obj(1, 0, 42), obj(2, 8, 256), obj(5, 2, 48), obj(9, 2, 32),
                                obj(4, 0, 1), obj(3 | 128, 3, 50)},
                               "hiabc");
    // Six objects fill 48 bytes, so "hi" is at 48 and "abc" at 50. The array at offset 32 takes
    // the fifth and sixth objects, which stay out of the top level because its count is 4. The
    // real has 8 fraction bits: 256 / 2^8 = 1.
    EXPECT_EQ(scan_all(s1), (Tokens{"{42 1r (hi) [true abc]}", "code 2"}));
    // Null, mark, an IEEE real, an executable string.
    EXPECT_EQ(
        scan_all(
            bos(4, {obj(0, 0, 0), obj(10, 0, 0), obj(2, 0, 0x3fc00000), obj(5 | 128, 1, 32)}, "x")),
        (Tokens{"{null mark 1.5r (x)x}", "code 2"}));
    // Two strings seen in decreasing offset order share one area.
    EXPECT_EQ(scan_all(bos(2, {obj(5, 3, 19), obj(5, 3, 16)}, "abcdef")),
              (Tokens{"{(def) (abc)}", "code 2"}));
    // Names by index in a sequence.
    install_names(false, {"sys0", "sys1"});
    // Length 0xffff makes the value an index into the system names instead of an offset to text.
    EXPECT_EQ(scan_all(bos(1, {obj(3, 0xffff, 1)})), (Tokens{"{sys1}", "code 2"}));
}

TEST_F(ScanBin, SequenceErrors)
{
    // Offsets must fall in the right area and on the right boundary. A 4-byte string at 8 would
    // end at 12, but the data after the header ends at 11; offset 0 lies among the objects; array
    // offset 4 is not a multiple of 8. An array of two at 8 would run to 24, past the 16 bytes of
    // objects.
    struct {
        std::string in;
        int code;
        const char *text;
    } cases[] = {
        // N = 2, L = 12: room for one object only.
        {bytes({128, 2, 0, 12, 1, 0, 0, 0, 0, 0, 0, 1}), qm_error_syntaxerror,
         "sequence too short"},
        {bytes({128, 1, 0, 3}), qm_error_syntaxerror, "sequence too short"},
        {bos(1, {obj(7, 0, 0)}), qm_error_syntaxerror, "invalid object type"},
        {bos(1, {B{1, 1, 0, 0, 0, 0, 0, 0}}), qm_error_syntaxerror, "non-zero unused field"},
        {bos(1, {obj(2, 40, 0)}), qm_error_syntaxerror, "invalid number format"},
        {bos(1, {obj(2, 0, 0x7f800000)}), qm_error_undefinedresult, "invalid real number"},
        {bos(1, {obj(5, 4, 8)}, "abc"), qm_error_syntaxerror, "invalid string offset"},
        {bos(1, {obj(5, 1, 0)}, "a"), qm_error_syntaxerror, "invalid string offset"},
        {bos(2, {obj(9, 2, 8), obj(5, 1, 16)}, "a"), qm_error_syntaxerror, "bad array offset"},
        {bos(1, {obj(9, 1, 4)}), qm_error_syntaxerror, "bad array offset"},
        {bos(1, {obj(15, 3, 8), obj(1, 0, 1), obj(1, 0, 1), obj(1, 0, 1)}), qm_error_syntaxerror,
         "odd dictionary length"},
    };
    for (const auto &c : cases) {
        ref tok;
        scanner_state st;
        EXPECT_EQ(scan_one(c.in, &tok, 0, &st), c.code) << c.text;
        EXPECT_NE(std::string(st.s_error_text).find(c.text), std::string::npos) << st.s_error_text;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix, while the check before it finds the detail anywhere.
        EXPECT_EQ(std::string(st.s_error_text).rfind("bin obj seq, type=128", 0), 0u)
            << st.s_error_text;
    }
    // The stream ends inside the sequence.
    const std::string whole = bos(1, {obj(5, 3, 8)}, "abc");
    // The header promises 15 bytes and 14 arrive.
    EXPECT_EQ(scan_all(whole.substr(0, whole.size() - 1)), (Tokens{"code -18"}));
}

// A dictionary's length counts objects, two per pair, and its offset leads to the first key. In
// the last case the value at 16 is a dictionary whose contents start at 8, the very pair that
// holds it.
TEST_F(ScanBin, Dictionaries)
{
    // << /a 1 /a 2 >>: the first pair wins.
    const std::string d =
        bos(1, {obj(15, 4, 8), obj(3, 1, 40), obj(1, 0, 1), obj(3, 1, 40), obj(1, 0, 2)}, "a");
    ref tok;
    ASSERT_EQ(scan_one(d, &tok), scan_BOS);
    ref dref;
    ASSERT_EQ(array_get(heap, &tok, 0, &dref), 0);
    ASSERT_EQ(r_type(&dref), unsigned(t_dictionary));
    ref key = name("a"), *pv = nullptr;
    ASSERT_EQ(dict_find(&dref, &key, &pv), 1);
    EXPECT_EQ(show(*pv), "1");
    // A dictionary nested in another, written after it, and a reference to
    // it from the top level.
    const std::string nested = bos(2,
                                   {obj(15, 2, 16), obj(15, 1, 24), obj(3, 1, 48), obj(15, 2, 32),
                                    obj(3, 1, 48), obj(1, 0, 1)},
                                   "k");
    // Length 1 is the exception to the even-length rule: the second top-level object points at 24,
    // where the nested dictionary's own object lies. That one has its pair at 32, and the outer
    // one has its pair at 16.
    ASSERT_EQ(scan_one(nested, &tok), scan_BOS);
    ref outer, inner, shared;
    ASSERT_EQ(array_get(heap, &tok, 0, &outer), 0);
    ASSERT_EQ(array_get(heap, &tok, 1, &shared), 0);
    ASSERT_EQ(r_type(&outer), unsigned(t_dictionary));
    ASSERT_EQ(r_type(&shared), unsigned(t_dictionary));
    key = name("k");
    ASSERT_EQ(dict_find(&outer, &key, &pv), 1);
    ASSERT_EQ(r_type(pv), unsigned(t_dictionary));
    // Equal pointers show that the reference yields the same dictionary, not a second one with
    // equal contents.
    EXPECT_EQ(pv->value.pdict, shared.value.pdict);
    // The ref is copied out because the next lookup reuses pv for its result.
    inner = *pv;
    ASSERT_EQ(dict_find(&inner, &key, &pv), 1);
    EXPECT_EQ(show(*pv), "1");
    // A dictionary that contains itself as a value is refused.
    EXPECT_EQ(scan_one(bos(1, {obj(15, 2, 8), obj(1, 0, 1), obj(15, 2, 8)}), &tok),
              qm_error_syntaxerror);
}

// ---- Encoded number strings ---------------------------------------------------------

TEST(EncodedNumbers, FormatsAndElements)
{
    // The access attributes can be chosen so that a string without read access can be tested too.
    auto str = [](const std::string &s, unsigned attrs = a_all) {
        ref r;
        make_const_string(&r, attrs, unsigned(s.size()), reinterpret_cast<const byte *>(s.data()));
        return r;
    };
    static const std::string be = bytes({149, 32, 0, 2, 0, 1, 0, 2});
    static const std::string le = bytes({149, 160, 2, 0, 1, 0, 2, 0});
    static const std::string bad_count = bytes({149, 32, 0, 3, 0, 1, 0, 2});
    static const std::string fixed = bytes({149, 16, 0, 1, 0, 1, 128, 0});
    static const std::string inf = bytes({149, 48, 0, 1, 127, 128, 0, 0});
    static const std::string bad_format = bytes({149, 50, 0, 0});
    ref r = str(be);
    // The format number returned here is what the size and element calls take as their format
    // argument.
    ASSERT_EQ(num_array_format(&r), 32);
    EXPECT_EQ(num_array_size(&r, 32), 2u);
    ref e;
    EXPECT_EQ(num_array_get(nullptr, &r, 32, 1, &e), t_integer);
    EXPECT_EQ(e.value.intval, 2);
    // An index equal to the count gives t_null, not an error code, so a caller can detect the end
    // by it.
    EXPECT_EQ(num_array_get(nullptr, &r, 32, 2, &e), t_null);
    r = str(le);
    ASSERT_EQ(num_array_format(&r), 160);
    EXPECT_EQ(num_array_get(nullptr, &r, 160, 0, &e), t_integer);
    EXPECT_EQ(e.value.intval, 1);
    r = str(fixed);
    ASSERT_EQ(num_array_get(nullptr, &r, 16, 0, &e), t_real);
    EXPECT_EQ(e.value.realval, 1.5f);
    r = str(inf);
    EXPECT_EQ(num_array_get(nullptr, &r, 48, 0, &e), qm_error_undefinedresult);
    r = str(bad_count);
    // Count 3 needs six element bytes and four are there. The scanner calls the same bytes a
    // syntax error; here they are a range error.
    EXPECT_EQ(num_array_format(&r), qm_error_rangecheck);
    r = str(bad_format);
    EXPECT_EQ(num_array_format(&r), qm_error_rangecheck);
    // Three bytes cannot hold the 4-byte header, which is reported as a wrong type, not as a bad
    // range.
    r = str(be.substr(0, 3));
    EXPECT_EQ(num_array_format(&r), qm_error_typecheck);
    r = str(be, a_execute);
    EXPECT_EQ(num_array_format(&r), qm_error_invalidaccess);
    ref i;
    make_int(&i, 3);
    EXPECT_EQ(num_array_format(&i), qm_error_typecheck);
}

TEST(EncodedNumbers, DecodeNumber)
{
    const byte one16[] = {0, 1, 0, 0};
    ref r;
    EXPECT_EQ(sdecode_number(one16, 16, &r), t_real);
    EXPECT_EQ(r.value.realval, 1.0f);
    // With no fraction bits the same four bytes are the integer 0x00010000 = 65536, and the result
    // type changes with the format.
    EXPECT_EQ(sdecode_number(one16, 0, &r), t_integer);
    EXPECT_EQ(r.value.intval, 65536);
    EXPECT_EQ(sdecode_number(one16, 64, &r), qm_error_syntaxerror);
    const byte neg[] = {0xff, 0xfe};
    EXPECT_EQ(sdecodeshort(neg, 0), -2);
    EXPECT_EQ(sdecodeushort(neg, 0), 0xfffeu);
    // With 128 the low-order byte comes first, so the bytes read as 0xfeff, and 65279 - 65536 =
    // -257.
    EXPECT_EQ(sdecodeshort(neg, 128), -257);
}
