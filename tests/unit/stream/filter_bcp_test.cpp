// BCP and TBCP: quoting, the decoder's control bytes and its errors.
#include <gtest/gtest.h>

#include "filter_test_util.h"
#include "stream/filter_bcp.h"

namespace {

struct BCP : filter_fixture {
    filter_result run(const stream_template *t, const bytes_t &in, size_t room = 100)
    {
        auto *st = static_cast<stream_state *>(make<stream_state>(t));
        // The cast to stream_BCPD_state holds only for a state whose template names that type, so
        // encoder states skip this block.
        if (t->stype == &st_BCPD_state) {
            auto *ds = reinterpret_cast<stream_BCPD_state *>(st);
            // Returning 0 lets decoding go on past the interrupt byte; InterruptCallsTheProcedure
            // covers a negative return.
            ds->signal_interrupt = [](stream_state *s) {
                ++reinterpret_cast<stream_BCPD_state *>(s)->matched;
                return 0;
            };
            ds->request_status = nullptr;
        }
        EXPECT_EQ(open(st), 0);
        return filter_run(st, in, 1, room);
    }
};

TEST_F(BCP, EncodeQuotesTheControlBytes)
{
    // A quoted byte is sent as 0x01 and then the byte XOR 0x40, so 0x04 becomes 0x01 0x44.
    EXPECT_EQ(run(&s_BCPE_template, {0x41, 0x04, 0x42}).out, (bytes_t{0x41, 0x01, 0x44, 0x42}));
    EXPECT_EQ(run(&s_BCPE_template, {0x1b}).out, (bytes_t{0x1b}));
    // Escape is quoted only by the tagged variant: 0x1b XOR 0x40 is 0x5b. BCP passes it through
    // unchanged.
    EXPECT_EQ(run(&s_TBCPE_template, {0x1b}).out, (bytes_t{0x01, 0x5b}));
    // Every quoted byte, with the output two bytes at a time.
    const bytes_t all = {0x01, 0x03, 0x04, 0x05, 0x11, 0x13, 0x14, 0x1c, 0x02};
    EXPECT_EQ(run(&s_BCPE_template, all, 2).out, (bytes_t{1, 0x41, 1, 0x43, 1, 0x44, 1, 0x45, 1,
                                                          0x51, 1, 0x53, 1, 0x54, 1, 0x5c, 0x02}));
}

TEST_F(BCP, DecodeTable)
{
    // Status -1 is a normal end and -2 an error. An unquoted 0x04 ends the data, so the 0x42 after
    // it is never output. After 0x01 the next byte must be the quoted form of a control byte: 0x30
    // would give 0x70 and is refused.
    struct {
        const stream_template *t;
        bytes_t in;
        int status;
        bytes_t out;
    } cases[] = {
        {&s_BCPD_template, {0x41, 0x01, 0x44, 0x42}, -1, {0x41, 0x04, 0x42}},
        {&s_BCPD_template, {0x41, 0x04, 0x42}, -1, {0x41}},
        {&s_BCPD_template, {0x01, 0x01}, -2, {}},
        {&s_BCPD_template, {0x01, 0x4d}, -2, {}},
        {&s_TBCPD_template, {0x01, 0x4d, 0x30}, -1, {0x30}},
        {&s_TBCPD_template, {0x01, 0x5b}, -1, {0x1b}},
        {&s_BCPD_template, {0x01, 0x5b}, -2, {}},
        {&s_BCPD_template, {0x01, 0x04}, -2, {}},
        {&s_BCPD_template, {0x01, 0x30}, -2, {}},
        // Interrupt, status request, XON, XOFF, control-E and control-\ vanish.
        {&s_BCPD_template, {0x30, 0x03, 0x14, 0x11, 0x13, 0x05, 0x1c, 0x31}, -1, {0x30, 0x31}},
    };
    for (const auto &c : cases) {
        // With room for one byte the decoder has to stop and resume between outputs; the result
        // must not depend on that.
        for (size_t room : {size_t(1), size_t(10)}) {
            filter_result r = run(c.t, c.in, room);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
        }
    }
}

TEST_F(BCP, InterruptCallsTheProcedure)
{
    auto *st = make<stream_BCPD_state>(&s_BCPD_template);
    st->signal_interrupt = [](stream_state *) { return -12; };
    st->request_status = nullptr;
    ASSERT_EQ(open(&st->common), 0);
    // The callback's negative value comes back as the filter's own status.
    EXPECT_EQ(filter_run(&st->common, {0x30, 0x03, 0x31}, 10, 10).status, -12);
}

}  // namespace
