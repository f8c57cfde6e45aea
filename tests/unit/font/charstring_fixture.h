// A charstring font whose glyphs and subroutines come from byte tables, and a
// builder of charstring bytes, for the charstring interpreter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "stream/filter_eexec.h"
#include "t1_hinter_fixture.h"

namespace cs_fixture {

using bytes = std::vector<byte>;

// A font whose charstrings, subroutines and StandardEncoding codes come from
// tables; push and pop are recorded.
struct TableFont : qm_font_type1 {
    std::map<int, bytes> glyphs;  // by character code (seac_data) and glyph
    std::map<int, bytes> subrs;
    // Holds failed requests too, as the index is recorded before the lookup.
    std::vector<int> subr_calls;
    std::vector<fixed> pushed;  // in push order
    std::vector<fixed> to_pop;  // popped from the back
    // Counts pops from an empty to_pop as well.
    int pops = 0;
};

// The cast is unchecked: f must really be a TableFont.
inline TableFont *table(qm_font_type1 *f) { return static_cast<TableFont *>(f); }

inline int tf_glyph_data(qm_font_type1 *f, qm_glyph glyph, qm_glyph_data_t *pgd)
{
    auto it = table(f)->glyphs.find(int(glyph));
    if (it == table(f)->glyphs.end())
        return qm_error_undefined;
    qm_glyph_data_from_string(pgd, it->second.data(), uint(it->second.size()), nullptr);
    return 0;
}
inline int tf_subr_data(qm_font_type1 *f, int index, bool, qm_glyph_data_t *pgd)
{
    table(f)->subr_calls.push_back(index);
    auto it = table(f)->subrs.find(index);
    if (it == table(f)->subrs.end())
        return qm_error_rangecheck;
    qm_glyph_data_from_string(pgd, it->second.data(), uint(it->second.size()), nullptr);
    return 0;
}
// The character code serves as the glyph, so code 65 finds glyphs[65]. Either output may be null;
// without pgd the call succeeds even if the table has no such glyph.
inline int tf_seac_data(qm_font_type1 *f, int ccode, qm_glyph *pglyph, qm_glyph_data_t *pgd)
{
    if (pglyph != nullptr)
        *pglyph = qm_glyph(ccode);
    if (pgd == nullptr)
        return 0;
    return tf_glyph_data(f, qm_glyph(ccode), pgd);
}
inline int tf_push(void *data, const fixed *values, int count)
{
    if (data == nullptr)
        return qm_error_rangecheck;
    // data is taken as a qm_font_type1 pointer, so it is cast back to that type before the step
    // down to TableFont.
    TableFont *f = static_cast<TableFont *>(static_cast<qm_font_type1 *>(data));
    // Goes from the last value to the first: values {1, 2, 3} are recorded as 3, 2, 1.
    for (int i = count - 1; i >= 0; --i)
        f->pushed.push_back(values[i]);
    return 0;
}
// With to_pop {1, 2} the first call gives 2. On underflow value is left unwritten.
inline int tf_pop(void *data, fixed *value)
{
    if (data == nullptr)
        return qm_error_rangecheck;
    TableFont *f = static_cast<TableFont *>(static_cast<qm_font_type1 *>(data));
    ++f->pops;
    if (f->to_pop.empty())
        return qm_error_stackunderflow;
    *value = f->to_pop.back();
    f->to_pop.pop_back();
    return 0;
}

// Charstring bytes from numbers and operators: numbers are encoded, "op:N"
// strings give operator bytes.
struct cs {
    bytes b;
    cs &n(int v)
    {
        // One byte: -107 gives 32, 0 gives 139 and 107 gives 246.
        if (v >= -107 && v <= 107) {
            b.push_back(byte(v + 139));
        } else if (v >= 108 && v <= 1131) {
            // 1000 becomes 892 = 3 * 256 + 124, so the bytes are 250 and 124.
            v -= 108;
            b.push_back(byte(247 + v / 256));
            b.push_back(byte(v % 256));
        } else if (v >= -1131 && v <= -108) {
            // -1000 also becomes 892, but counts from 251: bytes 254 and 124.
            v = -v - 108;
            b.push_back(byte(251 + v / 256));
            b.push_back(byte(v % 256));
        } else {
            // A 32-bit integer, high byte first: 2000 gives 255, 0, 0, 7, 208. Type 2 reads the
            // same bytes as 16.16, so tests of it need si or fx for such values.
            b.push_back(255);
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(byte(std::uint32_t(v) >> s));
        }
        return *this;
    }
    // Type 2 numbers: 28 and a 16-bit integer; 255 and a 16.16 value.
    cs &si(int v)
    {
        b.push_back(28);
        // Only the low 16 bits are kept, so v must lie in -32768 to 32767; -2 gives 28, 255, 254.
        b.push_back(byte(std::uint16_t(v) >> 8));
        b.push_back(byte(v));
        return *this;
    }
    cs &fx(double v)
    {
        // 0.5 becomes 32768, bytes 0, 128, 0, 0 after the 255. The signed cast comes first because
        // converting a negative double straight to unsigned is undefined; v * 65536 must fit in 32
        // bits.
        const std::uint32_t u = std::uint32_t(std::int32_t(v * 65536));
        b.push_back(255);
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(byte(u >> s));
        return *this;
    }
    cs &op(int c)
    {
        b.push_back(byte(c));
        return *this;
    }
    // Two-byte operators start with the escape byte 12.
    cs &esc(int c)
    {
        b.push_back(12);
        b.push_back(byte(c));
        return *this;
    }
};

// The same charstring encrypted with four leading bytes.
inline bytes encrypt4(const bytes &plain)
{
    // To read the result a font needs lenIV 4; the fixture sets -1, for plain charstrings.
    bytes in = {1, 2, 3, 4};
    in.insert(in.end(), plain.begin(), plain.end());
    bytes out(in.size());
    // A fresh copy of the seed for each call, as encryption advances it.
    std::uint16_t st = crypt_charstring_seed;
    qm_type1_encrypt(out.data(), in.data(), uint(in.size()), &st);
    return out;
}

// A charstring interpreter run on a TableFont into a recording path.
class CharstringTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last, after the path that allocates from it.
    qm_test_failing_memory memory;
    std::unique_ptr<TableFont> fontp{new TableFont()};
    TableFont &font = *fontp;
    qm_imager_state is{};
    std::unique_ptr<recording_path> out{new recording_path(memory.mem())};
    std::unique_ptr<qm_type1_state> statep{new qm_type1_state()};
    qm_type1_state &st = *statep;
    qm_glyph_data_t gd{};
    // An unlikely value, so a test can see whether the interpreter wrote the index.
    int index = -12345;
    qm_type1_interpreter interp;

    explicit CharstringTest(qm_type1_interpreter interp_) : interp(interp_)
    {
        font.memory = memory.mem();
        font.FontType = 1;
        font.FontMatrix = {0.001f, 0, 0, 0.001f, 0, 0};
        font.base = &font;
        std::memcpy(font.font_name.chars, "T", 1);
        font.font_name.size = 1;
        font.data.procs = {tf_glyph_data, tf_subr_data, tf_seac_data, tf_push, tf_pop};
        font.data.interpret = interp;
        font.data.lenIV = -1;
        font.data.BlueScale = 0.039625f;
        font.data.BlueShift = 7;
        font.data.BlueFuzz = 1;
        font.data.ExpansionFactor = 0.06f;
        is.memory = memory.mem();
        is.ctm.xx = 1;
        is.ctm.yy = 1;
        is.flatness = 1;
    }
    void TearDown() override
    {
        qm_type1_release(&st);
        // The path must give its memory back before the live blocks are counted.
        out.reset();
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
    }
    // Call this before run, as it ties the state to the path, the font and the graphics state.
    void start(bool charpath = true)
    {
        qm_type1_interp_init(&st, &is, &out->path, nullptr, nullptr, charpath, 0, &font);
    }
    // Runs the charstring: the first result.
    int run(const bytes &b)
    {
        qm_glyph_data_from_string(&gd, b.data(), uint(b.size()), nullptr);
        return interp(&st, &gd, &index);
    }
    // Null glyph data makes the interpreter go on from the state it stopped in, so this only makes
    // sense after a run that returned 1.
    int resume() { return interp(&st, nullptr, &index); }
    // Runs to the end, resuming after 1; the last result.
    int run_all(const bytes &b)
    {
        int code = run(b);
        while (code == 1)
            code = resume();
        return code;
    }
    // A copy of the operand stack, bottom first; empty when os_count is 0.
    std::vector<fixed> saved() const { return {st.ostack, st.ostack + st.os_count}; }
};

}  // namespace cs_fixture
