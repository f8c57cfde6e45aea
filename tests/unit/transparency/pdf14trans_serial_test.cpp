// The band form of the transparency compositor record: lengths, round trips,
// damaged records refused, and the codes the band reader's queue asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/matrix.h"
#include "gfx/clip_fixture.h"
#include "transparency/pdf14trans.h"

namespace {

using Bytes = std::vector<byte>;

// Records that a test creates or reads go into made, which holds them until TearDown, so returned
// pointers stay valid for the whole test and several can be compared side by side.
struct SerialTest : gfxtest::GfxTest {
    std::vector<qm_composite_t *> made;
    void TearDown() override
    {
        // Releasing comes before the base TearDown because the records were allocated from mem,
        // which the base fixture supplies.
        for (qm_composite_t *p : made)
            rc_decrement(p, "serial test");
        GfxTest::TearDown();
    }
    // Uses EXPECT rather than ASSERT, since ASSERT needs a function returning void.
    qm_pdf14trans_t *record(const qm_pdf14trans_params_t &pp)
    {
        qm_composite_t *pct = nullptr;
        EXPECT_EQ(qm_create_pdf14trans(&pct, &pp, mem), 0);
        made.push_back(pct);
        return static_cast<qm_pdf14trans_t *>(pct);
    }
    // An empty result can mean either an error or a record of no bytes; pass pcode to tell them
    // apart.
    Bytes write(const qm_pdf14trans_params_t &pp, int *pcode = nullptr)
    {
        byte buf[qm_pdf14trans_max_size];
        // Capacity on the way in, bytes written on the way out; the result is cut to this length.
        uint size = sizeof buf;
        const int code = c_pdf14trans_write(record(pp), buf, &size, nullptr);
        if (pcode != nullptr)
            *pcode = code;
        return code < 0 ? Bytes{} : Bytes(buf, buf + size);
    }
    // The record read back, or none with *pcode the error.
    const qm_pdf14trans_params_t *read(const Bytes &b, int *pcode)
    {
        qm_composite_t *pct = nullptr;
        *pcode = c_pdf14trans_read(&pct, b.data(), (uint)b.size(), mem);
        // A negative code is an error and leaves nothing to release. Otherwise the code is the
        // number of bytes the reader used, which tests compare with the record's length.
        if (*pcode < 0)
            return nullptr;
        made.push_back(pct);
        return &static_cast<qm_pdf14trans_t *>(pct)->params;
    }
    static qm_pdf14trans_params_t op(int o)
    {
        // The braces initialise the fields a test leaves alone, so no indeterminate value reaches
        // the writer.
        qm_pdf14trans_params_t pp{};
        pp.pdf14_op = o;
        pp.ctm = {2, 0, 0, -2, 10, 700};
        return pp;
    }
    // The encoded matrix varies in length, so expected sizes are written as this value plus a
    // constant instead of a fixed total.
    static int matrix_len(const qm_matrix &m)
    {
        byte b[qx_matrix_max_encoded];
        return qx_matrix_encode(&m, b);
    }
};

TEST_F(SerialTest, BeginMaskWithIdentityTransferIsL57AndReadsBackTheTable)
{
    qm_pdf14trans_params_t pp = op(PDF14_BEGIN_TRANS_MASK);
    pp.subtype = 1;
    pp.function_is_identity = true;
    pp.bbox = {{0, 0}, {4, 1}};
    pp.mask_id = 7;
    // Filler that is no identity table. Reading back 0, 1, 2 and so on shows that the reader
    // builds the table itself from the identity flag, and the length of 57 leaves no room for 256
    // bytes.
    std::memset(pp.transfer_fn, 0x55, sizeof pp.transfer_fn);
    const Bytes b = write(pp);
    EXPECT_EQ((int)b.size(), matrix_len(pp.ctm) + 57);
    int code;
    const qm_pdf14trans_params_t *r = read(b, &code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code, (int)b.size());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(r->transfer_fn[i], i);
    EXPECT_EQ(r->subtype, 1);
    EXPECT_EQ(r->mask_id, 7u);
    EXPECT_EQ(r->bbox.q.x, 4);
    EXPECT_EQ(r->ctm.ty, 700);
}

TEST_F(SerialTest, RecordsRoundTrip)
{
    qm_pdf14trans_params_t group = op(PDF14_BEGIN_TRANS_GROUP);
    group.Isolated = true;
    group.blend_mode = 12;
    group.group_color_type = PDF14_GROUP_ICC;
    group.group_color_numcomps = 3;
    // Halves and quarters are exact in binary, so the round trip can be tested with plain
    // equality.
    group.opacity = 0.5f;
    group.shape = 0.25f;
    group.bbox = {{-1.5, 2}, {300.25, 400}};
    group.mask_id = 3;
    group.icc_hash = 0x1122334455667788LL;
    qm_pdf14trans_params_t mask = op(PDF14_BEGIN_TRANS_MASK);
    mask.Background_components = 3;
    mask.Background[0] = 0.1f, mask.Background[2] = 0.9f;
    mask.GrayBackground = 1.0f;
    mask.replacing = true;
    // An inverted ramp, 0 giving 255, cannot be mistaken for the identity table, so it must have
    // travelled in the record.
    for (int i = 0; i < 256; ++i)
        mask.transfer_fn[i] = (byte)(255 - i);
    qm_pdf14trans_params_t push = op(PDF14_PUSH_DEVICE);
    // A negative count checks that the sign survives. The record is 5 bytes: the operation and
    // four for this number.
    push.num_spot_colors = -1;
    qm_pdf14trans_params_t blend = op(PDF14_SET_BLEND_PARAMS);
    // Just the fields flagged here are written. Opacity is set below without its flag, so it must
    // read back as 0 and not 0.3.
    blend.changed = PDF14_SET_BLEND_MODE | PDF14_SET_SHAPE_ALPHA | PDF14_SET_OVERPRINT_MODE;
    blend.blend_mode = 2, blend.shape = 0.75f, blend.overprint_mode = 1;
    blend.opacity = 0.3f;  // not carried
    int code;
    // The bytes are a temporary that is gone after this statement, so the checks below also need
    // the record to hold its own copy of the values.
    const qm_pdf14trans_params_t *g = read(write(group), &code);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Isolated && !g->Knockout);
    EXPECT_EQ(g->blend_mode, 12);
    EXPECT_EQ(g->group_color_numcomps, 3);
    EXPECT_EQ(g->opacity, 0.5f);
    EXPECT_EQ(g->shape, 0.25f);
    EXPECT_EQ(g->bbox.p.x, -1.5);
    EXPECT_EQ(g->bbox.q.x, 300.25);
    EXPECT_EQ(g->icc_hash, group.icc_hash);
    const qm_pdf14trans_params_t *m = read(write(mask), &code);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Background_components, 3);
    EXPECT_EQ(m->Background[2], 0.9f);
    EXPECT_EQ(m->GrayBackground, 1.0f);
    EXPECT_TRUE(m->replacing);
    EXPECT_EQ(m->transfer_fn[0], 255);
    EXPECT_EQ(m->icc_hash, 0);  // not an ICC group colour
    const qm_pdf14trans_params_t *p = read(write(push), &code);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->num_spot_colors, -1);
    EXPECT_EQ(code, 5);
    const qm_pdf14trans_params_t *s = read(write(blend), &code);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(code, 2 + 1 + 4 + 4);
    EXPECT_EQ(s->blend_mode, 2);
    EXPECT_EQ(s->shape, 0.75f);
    EXPECT_EQ(s->overprint_mode, 1);
    EXPECT_EQ(s->opacity, 0.0f);
}

TEST_F(SerialTest, LengthsOfTheSmallRecords)
{
    qm_pdf14trans_params_t blend = op(PDF14_SET_BLEND_PARAMS);
    blend.changed = PDF14_SET_OPACITY_ALPHA;
    blend.opacity = 0.5f;
    // Operation byte, flags byte and a four-byte float: 1 + 1 + 4 = 6.
    EXPECT_EQ(write(blend).size(), 6u);
    for (int o : {PDF14_POP_DEVICE, PDF14_END_TRANS_GROUP, PDF14_END_TRANS_MASK,
                  PDF14_PUSH_TRANS_STATE, PDF14_POP_TRANS_STATE})
        EXPECT_EQ(write(op(o)), Bytes{(byte)o}) << o;
    // The soft-mask colour operations never reach band data.
    for (int o : {PDF14_PUSH_SMASK_COLOR, PDF14_POP_SMASK_COLOR})
        EXPECT_TRUE(write(op(o)).empty()) << o;
}

TEST_F(SerialTest, WriterRefusesTooLittleSpaceAndNamesTheSize)
{
    qm_pdf14trans_params_t group = op(PDF14_BEGIN_TRANS_GROUP);
    byte buf[8];
    // Eight bytes cannot hold the record. The call fails but still replaces size with the length
    // needed, so a caller can learn how much room to find.
    uint size = sizeof buf;
    EXPECT_EQ(c_pdf14trans_write(record(group), buf, &size, nullptr), qm_error_rangecheck);
    EXPECT_EQ((int)size, matrix_len(group.ctm) + 60);
    qm_pdf14trans_params_t mask = op(PDF14_BEGIN_TRANS_MASK);
    // write() supplies a buffer of the maximum size, so this refusal comes from the count and not
    // from lack of space.
    mask.Background_components = 15;
    int code;
    write(mask, &code);
    EXPECT_EQ(code, qm_error_rangecheck);
}

TEST_F(SerialTest, DamagedRecordsAreRefused)
{
    qm_pdf14trans_params_t mask = op(PDF14_BEGIN_TRANS_MASK);
    mask.Background_components = 2;
    const Bytes good = write(mask);
    const int L = matrix_len(mask.ctm);
    // Offset of the Background count: the operation byte, the matrix of L bytes, then 11 bytes of
    // other fields, giving L + 12.
    const int count_at = 1 + L + 4 + 1 + 4 + 1 + 1;
    // Guards the offset. If the layout moved, the damage below would land on some other field and
    // the test would prove nothing about the count.
    ASSERT_EQ(good[count_at], 2);
    int code;
    // A Background count of 15.
    Bytes b = good;
    b[count_at] = 15;
    EXPECT_EQ(read(b, &code), nullptr);
    EXPECT_EQ(code, qm_error_rangecheck);
    // Every shortened record, and nothing at all.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_EQ(read(Bytes(good.begin(), good.begin() + (long)n), &code), nullptr) << n;
        EXPECT_EQ(code, qm_error_rangecheck) << n;
    }
    // Unknown operations.
    for (byte o : {(byte)11, (byte)255}) {
        EXPECT_EQ(read(Bytes{o, 0, 0, 0, 0}, &code), nullptr);
        EXPECT_EQ(code, qm_error_rangecheck);
    }
    // A table of 256 bytes past the end of a non-identity mask.
    mask.Background_components = 0;
    // With no Background the table is the tail of the record, so dropping one byte leaves 255 of
    // its 256 entries.
    Bytes t = write(mask);
    t.resize(t.size() - 1);
    EXPECT_EQ(read(t, &code), nullptr);
}

// A changed byte may still give a valid record, perhaps of another operation or length, so either
// outcome passes. Success must not claim more bytes than were supplied, and failure must be a
// range error.
TEST_F(SerialTest, EveryByteOfARecordChangedReadsWithinItsSizeOrFails)
{
    qm_pdf14trans_params_t mask = op(PDF14_BEGIN_TRANS_MASK);
    mask.Background_components = 1;
    qm_pdf14trans_params_t blend = op(PDF14_SET_BLEND_PARAMS);
    // Sets the six low bits, so that the record carries more optional fields to damage.
    blend.changed = 63;
    for (const Bytes &good : {write(op(PDF14_BEGIN_TRANS_GROUP)), write(mask), write(blend)}) {
        for (size_t i = 0; i < good.size(); ++i)
            for (int v : {0x00, 0x01, 0x0e, 0x0f, 0x3f, 0x80, 0xff}) {
                Bytes b = good;
                b[i] = (byte)v;
                int code;
                if (read(b, &code) != nullptr)
                    EXPECT_LE(code, (int)b.size()) << i << " " << v;
                else
                    EXPECT_EQ(code, qm_error_rangecheck) << i << " " << v;
            }
    }
}

TEST_F(SerialTest, QueueCodesOfTheReader)
{
    // Links records oldest first through prev and returns the newest, which is where the search
    // backwards begins. An empty list would give null.
    auto chain = [&](std::initializer_list<int> ops) {
        qm_pdf14trans_t *last = nullptr;
        for (int o : ops) {
            qm_pdf14trans_t *r = record(op(o));
            r->prev = last;
            last = r;
        }
        return last;
    };
    // Kept outside the lambda because the call takes its address and can change it; tests then
    // check which record it was left on.
    qm_composite_t *q = nullptr;
    auto code = [&](int o, qm_composite_t *last) {
        q = last;
        return c_pdf14trans_is_closing(record(op(o)), &q, nullptr);
    };
    EXPECT_EQ(code(PDF14_POP_DEVICE, nullptr), 0);
    qm_pdf14trans_t *push = chain({PDF14_PUSH_DEVICE});
    EXPECT_EQ(code(PDF14_POP_DEVICE, push), 5);
    EXPECT_EQ(q, push);
    qm_pdf14trans_t *begin = chain({PDF14_BEGIN_TRANS_GROUP});
    EXPECT_EQ(code(PDF14_END_TRANS_GROUP, begin), 6);
    EXPECT_EQ(q, begin);
    // With no matching begin in the queue, ending a group or mask gives 2, whereas popping the
    // device with no push gave 0.
    EXPECT_EQ(code(PDF14_END_TRANS_GROUP, nullptr), 2);
    EXPECT_EQ(code(PDF14_END_TRANS_MASK, nullptr), 2);
    // Going back from the newest, the blend record is passed over, the mask's end and begin cancel
    // out, and the group's begin matches, giving 6.
    EXPECT_EQ(code(PDF14_END_TRANS_GROUP, chain({PDF14_BEGIN_TRANS_GROUP, PDF14_BEGIN_TRANS_MASK,
                                                 PDF14_END_TRANS_MASK, PDF14_SET_BLEND_PARAMS})),
              6);
    // A state pop between the end and its begin stops the match, so the answer is 0 although the
    // begin is in the queue.
    EXPECT_EQ(code(PDF14_END_TRANS_GROUP, chain({PDF14_BEGIN_TRANS_GROUP, PDF14_POP_TRANS_STATE})),
              0);
    // The group opened inside the mask is still open, so the mask's end cannot pair with its
    // begin.
    EXPECT_EQ(code(PDF14_END_TRANS_MASK, chain({PDF14_BEGIN_TRANS_MASK, PDF14_BEGIN_TRANS_GROUP})),
              0);
    EXPECT_EQ(code(PDF14_END_TRANS_GROUP, chain({PDF14_SET_BLEND_PARAMS})), 2);
    // The finished group between push and pop does not hide the push.
    EXPECT_EQ(code(PDF14_POP_DEVICE,
                   chain({PDF14_PUSH_DEVICE, PDF14_BEGIN_TRANS_GROUP, PDF14_END_TRANS_GROUP})),
              5);
    EXPECT_EQ(code(11, nullptr), qm_error_unregistered);
    EXPECT_EQ(code(PDF14_BEGIN_TRANS_GROUP, push), 0);

    // A set-blend-parameters record replaces an earlier one that changed no more.
    qm_pdf14trans_params_t a = op(PDF14_SET_BLEND_PARAMS), b = a;
    a.changed = PDF14_SET_OPACITY_ALPHA;
    b.changed = PDF14_SET_OPACITY_ALPHA | PDF14_SET_BLEND_MODE;
    qm_pdf14trans_t *ra = record(a);
    q = ra;
    // The new record sets opacity and blend mode, which covers the opacity set by the queued one,
    // so nothing is lost by replacing it.
    EXPECT_EQ(c_pdf14trans_is_closing(record(b), &q, nullptr), 4);
    EXPECT_EQ(q, ra);
    qm_pdf14trans_t *rb = record(b);
    q = rb;
    // The reverse order gives 0: the queued record also changed the blend mode, and the newer one,
    // setting opacity alone, would lose that.
    EXPECT_EQ(c_pdf14trans_is_closing(record(a), &q, nullptr), 0);
}

TEST_F(SerialTest, FriendlyCommandsOfPushAndEndGroup)
{
    qm_pdf14trans_t *push = record(op(PDF14_PUSH_DEVICE));
    qm_pdf14trans_t *end = record(op(PDF14_END_TRANS_GROUP));
    qm_pdf14trans_t *begin = record(op(PDF14_BEGIN_TRANS_GROUP));
    // Each row is two command bytes and the answer expected for push and end. After 0xdf, 2 and 3
    // are accepted and 4 is not. After 0x06 the second byte needs its top two bits to be 10: 0x80
    // and 0xbf pass, 0xc0 (11) and 0x40 (01) fail.
    const struct {
        byte c0, c1;
        int want;
    } cases[] = {{0xdf, 2, 1},    {0xdf, 3, 1},    {0xdf, 4, 0},    {0x06, 0x80, 1},
                 {0x06, 0xbf, 1}, {0x06, 0xc0, 0}, {0x06, 0x40, 0}, {0x07, 0x80, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(c_pdf14trans_is_friendly(push, c.c0, c.c1), c.want)
            << (int)c.c0 << " " << (int)c.c1;
        EXPECT_EQ(c_pdf14trans_is_friendly(end, c.c0, c.c1), c.want);
        // A begin-group record accepts none of these commands, even those that push and end
        // accept.
        EXPECT_EQ(c_pdf14trans_is_friendly(begin, c.c0, c.c1), 0);
    }
}

}  // namespace
