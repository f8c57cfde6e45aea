// The PostScript string encoder as a filter process.
#include <gtest/gtest.h>

#include <string>

#include "stream/filter_psse.h"

namespace {

// Runs the process over in with an output region of room bytes.
int run(const std::string &in, size_t &consumed, std::string &out, size_t room, bool last)
{
    std::string buf(room, '\0');
    // A cursor points at the byte before the next one, so both regions start one below their data
    // and an empty region has ptr equal to limit.
    stream_cursor_read r{reinterpret_cast<const byte *>(in.data()) - 1,
                         reinterpret_cast<const byte *>(in.data()) + in.size() - 1};
    stream_cursor_write w{reinterpret_cast<byte *>(buf.data()) - 1,
                          reinterpret_cast<byte *>(buf.data()) + room - 1};
    // The state is null, so progress from call to call shows only in the cursors.
    const int status = s_PSSE_template.process(nullptr, &r, &w, last);
    consumed = size_t(r.ptr - (reinterpret_cast<const byte *>(in.data()) - 1));
    out = buf.substr(0, size_t(w.ptr - (reinterpret_cast<byte *>(buf.data()) - 1)));
    return status;
}

}  // namespace

TEST(PSStringEncode, EscapesAndClose)
{
    size_t used;
    std::string out;
    EXPECT_EQ(run(std::string("a(\\)\r\b\f\x1b\x80 ~", 11), used, out, 64, true), 0);
    // Bytes without a letter escape become three octal digits: 0x1b is 033 and 0x80 is 200.
    EXPECT_EQ(out, "a\\(\\\\\\)\\r\\b\\f\\033\\200 ~)");
    EXPECT_EQ(used, 11u);
}

TEST(PSStringEncode, StopsBeforeAFormThatDoesNotFit)
{
    size_t used;
    std::string out;
    EXPECT_EQ(run("ab\001", used, out, 5, false), 1);  // "ab" fits, "\001" needs 4
    EXPECT_EQ(out, "ab");
    // The byte whose escape did not fit stays unread for a later call.
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(run("ab", used, out, 2, true), 1);  // no room for ')'
    EXPECT_EQ(out, "ab");
    // An empty last call still writes the closing parenthesis.
    EXPECT_EQ(run("", used, out, 1, true), 0);
    EXPECT_EQ(out, ")");
}
