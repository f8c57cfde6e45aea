// The buffer, group and soft-mask stacks on the failure-injecting allocator:
// push and pop rules, composition, masks, and that failures leave the
// stacks as they were and nothing leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/icc_profile.h"
#include "gfx/clip_fixture.h"
#include "transparency/pdf14.h"

namespace {

// The second corner lies outside the rectangle, so rect(0, 0, 8, 4) covers x 0 to 7 and y 0 to 3,
// and equal y values give a rectangle without rows.
qm_int_rect rect(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

// Holds the one context each test works on. Tests open it, push groups or masks, write pixels
// straight into the top buffer with paint, pop, and read the bytes back through at or pixel. No
// device is needed: the pops get a null device and, bar the luminosity cases, null profiles.
struct StackTest : gfxtest::GfxTest {
    pdf14_ctx *ctx = nullptr;
    // Transfer table handed to each mask push. Entry i is i, so a mask's bytes come out as
    // computed and the tests can compare them without a further mapping.
    byte identity[256];
    void SetUp() override
    {
        GfxTest::SetUp();
        for (int i = 0; i < 256; ++i)
            identity[i] = (byte)i;
    }
    void TearDown() override
    {
        // The context goes before the base class tears down, since that step checks for blocks
        // left allocated. Here ctx is null for a test that never opened one or that freed its own
        // and cleared the pointer.
        pdf14_ctx_free(ctx);
        GfxTest::TearDown();
    }
    // n_chan counts colour channels without alpha, so open(3) gives a page buffer of 4 channels.
    // The old pointer is overwritten, so a test that opens more than once has to free ctx first.
    void open(int n_chan, int w = 8, int h = 4, bool additive = true)
    {
        const qm_int_rect r = rect(0, 0, w, h);
        ctx = pdf14_ctx_new(&r, n_chan, {.additive = additive}, mem);
        ASSERT_NE(ctx, nullptr);
    }
    // Finds a byte in planar data: whole planes first, then rows, then the column. x and y are
    // page coordinates and the buffer's own origin is taken off. In an 8 x 4 buffer at the origin,
    // plane 3 of pixel (1, 1) is byte 3 * 32 + 1 * 8 + 1 = 105. Nothing checks the range, and the
    // buffer must have data.
    static byte &at(pdf14_buf *buf, int plane, int x, int y)
    {
        return buf->data[(size_t)plane * buf->planestride +
                         (size_t)(y - buf->rect.p.y) * buf->rowstride + (x - buf->rect.p.x)];
    }
    // Paints one pixel of the top buffer: colours then alpha.
    void paint(int x, int y, const std::vector<byte> &px)
    {
        // The target is whatever buffer is on top at the time, so the order of pushes decides
        // where a pixel lands. The bytes are stored, not blended. A fifth value goes to plane 4,
        // which is the shape plane for a child of a knockout group.
        pdf14_buf *buf = ctx->stack;
        for (size_t k = 0; k < px.size(); ++k)
            at(buf, (int)k, x, y) = px[k];
        // Storing bytes directly bypasses any drawing code, so the dirty box is widened here. It
        // starts inverted (left edge 8, right edge 0 on an 8 wide page), which lets min and max
        // take the first pixel as it is: painting (2, 1) gives (2, 1) to (3, 2).
        buf->dirty.p.x = std::min(buf->dirty.p.x, x);
        buf->dirty.p.y = std::min(buf->dirty.p.y, y);
        buf->dirty.q.x = std::max(buf->dirty.q.x, x + 1);
        buf->dirty.q.y = std::max(buf->dirty.q.y, y + 1);
    }
    // Returns the first planes of one pixel in storage order: the colours, then alpha. Shape,
    // alpha_g and tags come later and are seen only if planes is large enough.
    std::vector<byte> pixel(pdf14_buf *buf, int x, int y, int planes)
    {
        std::vector<byte> out;
        for (int k = 0; k < planes; ++k)
            out.push_back(at(buf, k, x, y));
        return out;
    }
    // ncomp is the number of colour components without alpha. The return code is passed on so that
    // tests can check refusals as well as successes.
    int pop(int ncomp)
    {
        return pdf14_pop_transparency_group(nullptr, ctx, &rgb_blending_procs, ncomp, nullptr,
                                            nullptr);
    }
    // Counts the page buffer too, so 1 means that every group and mask buffer has left the stack.
    int depth()
    {
        int n = 0;
        for (pdf14_buf *b = ctx->stack; b != nullptr; b = b->saved)
            ++n;
        return n;
    }
    // Null covers two states that the tests treat alike: no mask element at all, and an element
    // that holds no mask.
    pdf14_buf *current_mask()
    {
        if (ctx->mask_stack == nullptr || ctx->mask_stack->rc_mask == nullptr)
            return nullptr;
        return ctx->mask_stack->rc_mask->mask_buf;
    }
};

TEST_F(StackTest, ThePageBufferStartsClearAndCannotBePopped)
{
    open(3);
    pdf14_buf *page = ctx->stack;
    // Three colours and alpha make 4 channels. The row stride is the width of 8, and a plane is 8
    // * 4 = 32 bytes.
    EXPECT_EQ(page->n_chan, 4);
    EXPECT_EQ(page->rowstride, 8);
    EXPECT_EQ(page->planestride, 32);
    // Left edge 8 and right edge 0 are an inverted box, which stands for nothing painted yet.
    EXPECT_EQ(page->dirty.p.x, 8);
    EXPECT_EQ(page->dirty.q.x, 0);
    for (int i = 0; i < page->planestride * page->n_planes; ++i)
        ASSERT_EQ(page->data[i], 0) << i;
    // The page buffer is the bottom of the stack, so a group pop with nothing pushed is refused
    // and must not unlink it. Popping a mask that was never pushed is refused with the same code.
    EXPECT_EQ(pop(3), qm_error_rangecheck);
    EXPECT_EQ(ctx->stack, page);
    EXPECT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), qm_error_rangecheck);
}

TEST_F(StackTest, BufferLimits)
{
    const qm_int_rect r = rect(0, 0, 5, 3);
    pdf14_buf *buf =
        pdf14_buf_new(&r, {.has_tags = true, .has_alpha_g = true, .has_shape = true}, 4, mem);
    ASSERT_NE(buf, nullptr);
    // A width of 5 is rounded up to a row stride of 8. The 7 planes are the 4 channels, then
    // shape, alpha_g and tags, in that order.
    EXPECT_EQ(buf->rowstride, 8);
    EXPECT_EQ(buf->n_planes, 7);
    // Running over the whole plane stride takes in the padding columns 5 to 7 as well as the
    // visible pixels. Tags start at 16, the untouched bit, and not at 0.
    for (int i = 0; i < buf->planestride; ++i) {
        EXPECT_EQ(buf->data[5 * buf->planestride + i], 0);   // alpha_g
        EXPECT_EQ(buf->data[6 * buf->planestride + i], 16);  // tag
    }
    pdf14_buf_free(buf, mem);
    // No height: no data.
    const qm_int_rect flat = rect(0, 0, 5, 0);
    // A buffer without rows is still a valid object, so a null data pointer must be told apart
    // from a null buffer, which means refusal or failure.
    buf = pdf14_buf_new(&flat, {}, 2, mem);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->data, nullptr);
    pdf14_buf_free(buf, mem);
    // Too many channels, and more than 4294967295 bytes, are refused before allocating.
    EXPECT_EQ(pdf14_buf_new(&r, {}, 66, mem), nullptr);
    // The allocation count shows that the size check ran before the allocator was asked, not that
    // a huge request failed there.
    const long before = memory.allocations();
    // One plane alone is 65536 * 65536 = 4294967296 bytes, one more than the limit. The product
    // would wrap to 0 in 32 bits, so the check needs wider arithmetic.
    const qm_int_rect huge = rect(0, 0, 65536, 65536);
    EXPECT_EQ(pdf14_buf_new(&huge, {}, 2, mem), nullptr);
    EXPECT_EQ(memory.allocations(), before);
}

// A non-isolated knockout group starts as its backdrop and keeps a copy of
// it: each group painted into it goes over that initial backdrop, knocking
// out what came before, and the knockout group then recomposes onto the
// page without its backdrop counted twice.
TEST_F(StackTest, AKnockoutGroupPushedNonIsolatedPaintsOverItsInitialBackdrop)
{
    open(3);
    paint(1, 1, {10, 20, 30, 255});
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.knockout = true}, 3), 0);
    pdf14_buf *g = ctx->stack;
    EXPECT_FALSE(g->isolated);
    // Not being isolated, the group starts from its parent's pixels. It therefore needs alpha_g to
    // tell what was painted in it from what it inherited, and a separate backdrop copy because its
    // own pixels will change.
    EXPECT_TRUE(g->has_alpha_g);
    ASSERT_NE(g->backdrop, nullptr);
    EXPECT_EQ(pixel(g, 1, 1, 4), (std::vector<byte>{10, 20, 30, 255}));
    // A group inside a knockout group carries shape.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true}, 3), 0);
    EXPECT_TRUE(ctx->stack->has_shape);
    paint(1, 1, {200, 0, 0, 255});
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(g, 1, 1, 4), (std::vector<byte>{200, 0, 0, 255}));
    // Multiply of mid gray over the initial backdrop, not over the red.
    const pdf14_group_options multiply = {.isolated = true, .blend_mode = BLEND_MODE_Multiply};
    // Over the initial backdrop, 128 * 10 / 255 = 5, 128 * 20 / 255 = 10 and 128 * 30 / 255 = 15.
    // Over the red left by the first child the result would be 100, 0, 0.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, multiply, 3), 0);
    paint(1, 1, {128, 128, 128, 255});
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(g, 1, 1, 4), (std::vector<byte>{5, 10, 15, 255}));
    EXPECT_EQ(pixel(g, 0, 0, 4), (std::vector<byte>{0, 0, 0, 0}));
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(ctx->stack, 1, 1, 4), (std::vector<byte>{5, 10, 15, 255}));
    EXPECT_EQ(pixel(ctx->stack, 0, 0, 4), (std::vector<byte>{0, 0, 0, 0}));
}

TEST_F(StackTest, AnIsolatedKnockoutGroupStartsClearWithoutABackdrop)
{
    open(3);
    // Painting the page first gives the later check something to catch: a group that copied its
    // parent would show 10, 20, 30, 255 at (1, 1) instead of zeros.
    paint(1, 1, {10, 20, 30, 255});
    ASSERT_EQ(
        pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true, .knockout = true}, 3), 0);
    pdf14_buf *g = ctx->stack;
    EXPECT_TRUE(g->isolated);
    EXPECT_FALSE(g->has_alpha_g);
    EXPECT_EQ(g->backdrop, nullptr);
    EXPECT_EQ(pixel(g, 1, 1, 4), (std::vector<byte>{0, 0, 0, 0}));
    EXPECT_EQ(pop(3), 0);
}

TEST_F(StackTest, AnUnchangedNonIsolatedGroupLeavesTheParentByteIdentical)
{
    open(3);
    paint(0, 0, {10, 20, 30, 255});
    // The three pixels are opaque, half opaque and nearly clear. Low alpha is where removing the
    // backdrop and composing again would most easily shift a colour by rounding, and (7, 3) is
    // also the last pixel of the page.
    paint(3, 2, {200, 100, 50, 128});
    paint(7, 3, {1, 2, 3, 1});
    pdf14_buf *page = ctx->stack;
    // The copy takes in every plane, and it has to be made before the pop because composition
    // writes into the parent's own bytes.
    const std::vector<byte> before(page->data, page->data + page->planestride * page->n_planes);
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {}, 3), 0);
    pdf14_buf *g = ctx->stack;
    EXPECT_TRUE(g->has_alpha_g);
    EXPECT_EQ(pixel(g, 3, 2, 4), (std::vector<byte>{200, 100, 50, 128}));
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(ctx->stack, page);
    EXPECT_EQ(std::vector<byte>(page->data, page->data + page->planestride * page->n_planes),
              before);
}

TEST_F(StackTest, GroupsComposeOntoTheirParent)
{
    open(3);
    paint(2, 1, {255, 0, 0, 255});
    const qm_int_rect r = rect(0, 0, 4, 4);
    // Blue at alpha 128 over opaque red keeps 255 - 128 = 127 of the red and adds 128 of blue. On
    // the clear pixel (3, 3) the green stays 255 and only alpha becomes 128, since colours are not
    // stored multiplied by alpha.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &r, {.isolated = true, .alpha = 128}, 3), 0);
    paint(2, 1, {0, 0, 255, 255});
    paint(3, 3, {0, 255, 0, 255});
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(ctx->stack, 2, 1, 4), (std::vector<byte>{127, 0, 128, 255}));
    EXPECT_EQ(pixel(ctx->stack, 3, 3, 4), (std::vector<byte>{0, 255, 0, 128}));
    // The parent's dirty area grew by the group's.
    EXPECT_EQ(ctx->stack->dirty.p.x, 2);
    EXPECT_EQ(ctx->stack->dirty.q.y, 4);
}

TEST_F(StackTest, ComposedPixelsAreThoseOfThePixelArithmetic)
{
    // Random pixels in a non-isolated parent (with alpha_g) and an isolated
    // child under a soft mask, for every opacity class: the composed bytes
    // must be those of art_pdf_composite_group_8 pixel by pixel.
    for (int mode : {BLEND_MODE_Normal, BLEND_MODE_Multiply}) {
        for (int opacity : {255, 128, 0}) {
            open(3, 16, 8);
            // The seed depends only on the mode and the opacity, so a failing combination gives
            // the same bytes on each run.
            unsigned seed = 7u + (unsigned)opacity + 1000u * (unsigned)mode;
            auto rnd = [&seed]() {
                // Unsigned arithmetic wraps by definition, so the sequence is the same on every
                // platform. The byte is taken from bits 16 to 23 because the low bits of such a
                // generator repeat with short periods.
                seed = seed * 1103515245u + 12345u;
                return (byte)(seed >> 16);
            };
            // Writing goes through paint, so the buffer passed in must be the top of the stack
            // when this runs.
            auto fill_random = [&](pdf14_buf *buf) {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 16; ++x) {
                        // Columns 0, 4, 8 and 12 are clear, the ones after them opaque and the
                        // rest random, so the extremes that composition may treat specially occur
                        // in every row. Values inside braces are evaluated left to right, which
                        // keeps the random sequence fixed.
                        const byte a = (byte)((x % 4) == 0 ? 0 : (x % 4) == 1 ? 255 : rnd());
                        paint(x, y, {rnd(), rnd(), rnd(), a});
                    }
                (void)buf;
            };
            // This first mask is current when the parent begins and is different from the one set
            // inside the parent. Using it for the child by mistake would change the result.
            ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                                   TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
                      0);
            fill_random(ctx->stack);
            ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {}, 3), 0);
            pdf14_buf *parent = ctx->stack;
            fill_random(parent);
            // The parent has no shape plane, so alpha_g is plane 4, straight after alpha. It is
            // filled separately because the random painting covers just the colours and alpha.
            for (int i = 0; i < parent->planestride; ++i)
                parent->data[4 * parent->planestride + i] = rnd();  // alpha_g
            ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 2,
                                                   TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
                      0);
            fill_random(ctx->stack);
            ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
            // Fetched before the child is pushed, because a new group starts without a current
            // mask and this call would then return null.
            pdf14_buf *mask = current_mask();
            const pdf14_group_options group = {
                .isolated = true, .alpha = (byte)opacity, .blend_mode = (qm_blend_mode_t)mode};
            ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, group, 3), 0);
            pdf14_buf *child = ctx->stack;
            fill_random(child);
            // Taken before the pop, which composes into the parent in place. The loop below turns
            // this copy into the reference result.
            std::vector<byte> expected(parent->data,
                                       parent->data + parent->planestride * parent->n_planes);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x) {
                    // One offset serves the parent, the child and the mask because all three cover
                    // the context's rectangle and so have the same row stride.
                    const size_t o = (size_t)y * parent->rowstride + x;
                    byte d[4], src[4];
                    for (int k = 0; k < 4; ++k) {
                        d[k] = expected[k * parent->planestride + o];
                        src[k] = child->data[k * child->planestride + o];
                    }
                    const int m = mask->data[o];
                    // Multiplies two bytes as fractions of 255 with rounding and no division. For
                    // opacity 128 and mask 100: 12800 + 128 = 12928, adding 12928 >> 8 = 50 gives
                    // 12978, and the final shift yields 50.
                    const int t = opacity * m + 128;
                    const byte pix_alpha = (byte)((t + (t >> 8)) >> 8);
                    // alpha_g is passed by address and updated directly in the reference copy,
                    // whereas the colours and alpha are changed in d and have to be written back
                    // below.
                    art_pdf_composite_group_8(d, &expected[4 * parent->planestride + o], src, 3,
                                              pix_alpha, (qm_blend_mode_t)mode,
                                              &rgb_blending_procs);
                    for (int k = 0; k < 4; ++k)
                        expected[k * parent->planestride + o] = d[k];
                }
            // The child's mask is the one current at its begin: the second.
            ASSERT_EQ(pop(3), 0);
            ASSERT_EQ(ctx->stack, parent);
            // Five planes are compared: three colours, alpha and alpha_g.
            for (int k = 0; k < 5; ++k)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const size_t o = (size_t)k * parent->planestride +
                                         (size_t)y * parent->rowstride + x;
                        ASSERT_EQ(parent->data[o], expected[o])
                            << "mode " << mode << " opacity " << opacity << " plane " << k << " at "
                            << x << "," << y;
                    }
            // Each round opens a context of its own. Clearing the pointer after the last one keeps
            // TearDown from freeing it a second time.
            pdf14_ctx_free(ctx);
            ctx = nullptr;
        }
    }
}

TEST_F(StackTest, AGroupWhoseRectangleMissesItsParentComposesNothing)
{
    open(3);
    pdf14_buf *page = ctx->stack;
    const std::vector<byte> before(page->data, page->data + page->planestride * page->n_planes);
    // The group lies wholly outside the 8 x 4 page. Pixel (21, 21) is still valid in the group,
    // since coordinates are taken relative to its origin (20, 20), but it has no counterpart in
    // the parent.
    const qm_int_rect far = rect(20, 20, 24, 24);
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &far, {}, 3), 0);
    // A non-isolated group with no backdrop to copy starts clear.
    EXPECT_EQ(pixel(ctx->stack, 21, 21, 4), (std::vector<byte>{0, 0, 0, 0}));
    paint(21, 21, {255, 255, 255, 255});
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(std::vector<byte>(page->data, page->data + page->planestride * page->n_planes),
              before);
}

TEST_F(StackTest, AKnockoutGroupKnocksOutWhatItsChildrenPaintedBefore)
{
    open(3);
    ASSERT_EQ(
        pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true, .knockout = true}, 3), 0);
    pdf14_buf *k = ctx->stack;
    // Each child carries shape inside the knockout group.
    const std::vector<std::vector<byte>> children = {{255, 0, 0, 255, 255}, {0, 0, 255, 128, 255}};
    for (const std::vector<byte> &px : children) {
        const pdf14_group_options multiply = {.isolated = true, .blend_mode = BLEND_MODE_Multiply};
        ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, multiply, 3), 0);
        ASSERT_TRUE(ctx->stack->has_shape);
        paint(0, 0, px);
        paint(1, 0, {9, 9, 9, 255, 0});  // no shape: the knockout group keeps its pixel
        EXPECT_EQ(pop(3), 0);
    }
    // The second child replaced the first, not blended with it.
    EXPECT_EQ(pixel(k, 0, 0, 4), (std::vector<byte>{0, 0, 255, 128}));
    EXPECT_EQ(pixel(k, 1, 0, 4), (std::vector<byte>{0, 0, 0, 0}));
    // The page is clear at this point, so popping the knockout group hands its pixel on unchanged.
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(ctx->stack, 0, 0, 4), (std::vector<byte>{0, 0, 255, 128}));
}

TEST_F(StackTest, ObjectTagsFollowWhatIsComposed)
{
    const qm_int_rect r = rect(0, 0, 4, 1);
    ctx = pdf14_ctx_new(&r, 3, {.additive = true, .has_tags = true}, mem);
    ASSERT_NE(ctx, nullptr);
    pdf14_buf *page = ctx->stack;
    ASSERT_TRUE(page->has_tags);
    EXPECT_EQ(at(page, 4, 0, 0), 16);
    const int tag = 4;  // the tag plane of a group without shape or alpha_g
    // The group has no flag for tags in its options; it takes the tag plane over from the page's
    // context.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &r, {.isolated = true}, 3), 0);
    ASSERT_TRUE(ctx->stack->has_tags);
    EXPECT_EQ(at(ctx->stack, tag, 0, 0), 16);
    paint(0, 0, {1, 2, 3, 255});
    // Four values given to paint stop at alpha, so the tag in plane 4 is set by hand.
    at(ctx->stack, tag, 0, 0) = 2;
    EXPECT_EQ(pop(3), 0);
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &r, {.isolated = true, .alpha = 128}, 3), 0);
    paint(1, 0, {1, 2, 3, 255});
    // With partial alpha the tags are joined and bit 16 is dropped: pixel 1 goes from 16 to (16 |
    // 4 | 16) without 16, which is 4. Pixel 0 has tag 2 from the first group and gains 1, giving
    // 3, even though the second group has no alpha there.
    at(ctx->stack, tag, 1, 0) = 4 | 16;
    at(ctx->stack, tag, 0, 0) = 1;
    EXPECT_EQ(pop(3), 0);
    // Full alpha copies the tag; partial alpha adds it without the untouched
    // bit; an untouched group pixel leaves the parent's tag.
    EXPECT_EQ(at(page, tag, 0, 0), 3);
    EXPECT_EQ(at(page, tag, 1, 0), 4);
    EXPECT_EQ(at(page, tag, 2, 0), 16);
}

TEST_F(StackTest, IdleGroupsAreNotComposed)
{
    open(3);
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true, .idle = true}, 3),
              0);
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(ctx->stack, 0, 0, 4), (std::vector<byte>{0, 0, 0, 0}));
}

TEST_F(StackTest, AGrayLuminosityMaskWithABackgroundAndNothingPainted)
{
    open(1);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 7,
                                           TRANSPARENCY_MASK_Luminosity, 1, 1, 0.5f),
              0);
    EXPECT_EQ(ctx->smask_depth, 1);
    pdf14_buf *m = ctx->stack;
    // The background of 0.5 is converted in two ways: 127.5 is rounded to 128 for the buffer's
    // constant alpha, and cut to 127 for the gray plane.
    EXPECT_EQ(m->alpha, 128);
    EXPECT_EQ(at(m, 0, 0, 0), 127);
    EXPECT_EQ(at(m, 1, 0, 0), 255);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ctx->smask_depth, 0);
    pdf14_buf *mask = current_mask();
    // With a single colour channel the pushed buffer itself becomes the mask, reduced to one
    // channel. Its constant alpha stays with it.
    ASSERT_EQ(mask, m);
    EXPECT_EQ(mask->n_chan, 1);
    EXPECT_EQ(mask->alpha, 128);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(at(mask, 0, x, y), 127);
}

// A colour Luminosity mask (RGB or CMYK planes) gives the luminosity of its
// colours, (int)(L * 255) with L = 0.3 r + 0.59 g + 0.11 b (of the inverted
// inks times 1 - k in CMYK): without profiles, and with two profiles of one
// hash (no link to convert through). A gray backdrop fills every plane of an
// RGB mask and the black of a CMYK one.
TEST_F(StackTest, AColourLuminosityMaskMapsTheLuminosityOfItsColours)
{
    // The wanted bytes are truncated, not rounded: 40, 200, 90 gives 12 + 118 + 9.9 = 139.9, so
    // 139. Pure cyan leaves green and blue at full, 0.7 * 255 = 178.5, so 178. Black ink of 127
    // leaves 255 - 127 = 128.
    struct Case {
        const char *what;
        int ncomp;
        bool additive, same_profiles;
        float background;  // 0: none
        std::vector<byte> px0, px1;
        byte want0, want1, want_unpainted;
    };
    const Case cases[] = {
        {"RGB", 3, true, false, 0, {0, 255, 0, 255}, {40, 200, 90, 255}, 150, 139, 0},
        {"RGB, same profiles", 3, true, true, 0, {0, 255, 0, 255}, {40, 200, 90, 255}, 150, 139, 0},
        {"RGB, backdrop 0.5",
         3,
         true,
         true,
         0.5f,
         {0, 255, 0, 255},
         {40, 200, 90, 255},
         150,
         139,
         127},
        {"CMYK", 4, false, false, 0, {255, 0, 0, 0, 255}, {0, 0, 0, 127, 255}, 178, 128, 0},
        {"CMYK, same profiles, backdrop 0.5",
         4,
         false,
         true,
         0.5f,
         {255, 0, 0, 0, 255},
         {0, 0, 0, 127, 255},
         178,
         128,
         127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.ncomp, 8, 4, c.additive);
        // One local profile object serves as both source and destination, so the hashes are equal.
        qmicc_profile prof{};
        prof.s.hashcode = 42;
        prof.s.hash_is_valid = 1;
        if (c.same_profiles)
            ctx->stack->parent_color_info_procs->icc_profile = &prof;
        ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                               TRANSPARENCY_MASK_Luminosity, c.ncomp,
                                               c.background != 0 ? 1 : 0, c.background),
                  0);
        paint(0, 0, c.px0);
        paint(1, 0, c.px1);
        ASSERT_EQ(
            pdf14_pop_transparency_mask(ctx, nullptr, nullptr, c.same_profiles ? &prof : nullptr),
            0);
        pdf14_buf *mask = current_mask();
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->n_chan, 1);
        // Pixels 0 and 1 check the two painted colours. Pixel (5, 2) was never painted and shows
        // the backdrop, or 0 without one.
        EXPECT_EQ(at(mask, 0, 0, 0), c.want0);
        EXPECT_EQ(at(mask, 0, 1, 0), c.want1);
        EXPECT_EQ(at(mask, 0, 5, 2), c.want_unpainted);
        // The profile lives on this loop's stack, so the context must stop pointing to it before
        // it is freed.
        ctx->stack->parent_color_info_procs->icc_profile = nullptr;
        pdf14_ctx_free(ctx);
        ctx = nullptr;
    }
}

TEST_F(StackTest, AMaskWithoutDataAndFullBackgroundLeavesNoMask)
{
    open(3);
    // With no rows there are no pixels to build a mask from. An Alpha mask pushed without a
    // background then has nothing to restrict, so it ends as no mask at all instead of one that
    // hides everything.
    const qm_int_rect empty = rect(0, 0, 8, 0);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &empty, identity, false, 1, TRANSPARENCY_MASK_Alpha,
                                           3, 0, 0.0f),
              0);
    EXPECT_EQ(ctx->stack->data, nullptr);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(current_mask(), nullptr);
    EXPECT_EQ(depth(), 1);
    // With a background below 255 the data-less buffer is a constant mask.
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &empty, identity, false, 2,
                                           TRANSPARENCY_MASK_Luminosity, 3, 1, 0.25f),
              0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(current_mask(), nullptr);
    // 0.25 * 255 = 63.75, rounded to 64. This constant stands in for the missing pixels, so opaque
    // white comes out with alpha 64 and its colour unchanged.
    EXPECT_EQ(current_mask()->alpha, 64);
    // A group begun under it composes at that constant.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true}, 3), 0);
    paint(0, 0, {255, 255, 255, 255});
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(ctx->stack, 0, 0, 4), (std::vector<byte>{255, 255, 255, 64}));
}

TEST_F(StackTest, AnAlphaMaskTakesTheGroupsAlphaAndMasksALaterGroup)
{
    open(3);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    // The colours of 9 must not show up in the mask: an Alpha mask is built from the alpha plane,
    // here 100 at this pixel and 0 elsewhere.
    paint(1, 0, {9, 9, 9, 100});
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(current_mask(), nullptr);
    EXPECT_EQ(at(current_mask(), 0, 1, 0), 100);
    EXPECT_EQ(at(current_mask(), 0, 0, 0), 0);
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true}, 3), 0);
    // Both pixels are painted alike, so the difference on the page comes from the mask alone: 255
    // scaled by 0 leaves the page clear, and 255 scaled by 100 gives alpha 100.
    paint(0, 0, {255, 0, 0, 255});
    paint(1, 0, {255, 0, 0, 255});
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(pixel(ctx->stack, 0, 0, 4), (std::vector<byte>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(ctx->stack, 1, 0, 4), (std::vector<byte>{255, 0, 0, 100}));
}

TEST_F(StackTest, EndingAGroupRestoresTheMaskCurrentAtItsBegin)
{
    open(3);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    pdf14_buf *outer = current_mask();
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true}, 3), 0);
    // The outer mask is set aside for the group's end, when it applies to the group as a whole.
    // Left current, it would be applied to the group's contents as well.
    EXPECT_EQ(ctx->mask_stack, nullptr);  // a group starts without mask
    // Two masks set inside the group, one replacing the other.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 2 + i,
                                               TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
                  0);
        ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    }
    // Both inner masks belong to the group. The pop has to drop them and put back the very same
    // outer buffer, which the pointer comparison checks.
    EXPECT_NE(current_mask(), outer);
    EXPECT_EQ(pop(3), 0);
    EXPECT_EQ(current_mask(), outer);
}

TEST_F(StackTest, AMaskDefinedInsideAnotherKeepsTheOuterOneAlive)
{
    open(3);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 2,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 3,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    // The first pop ends mask 3, which counts only while mask 2 is being built. The second ends
    // mask 2 and makes it current in the place of mask 1.
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(current_mask()->mask_id, 2u);
    EXPECT_EQ(depth(), 1);
}

TEST_F(StackTest, TransparencyStatePushAndPopShareTheMask)
{
    open(3);
    // This local device only borrows the context. The fixture still owns it and frees it in
    // TearDown.
    pdf14_device dev{};
    dev.ctx = ctx;
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    pdf14_rcmask_t *rc = ctx->mask_stack->rc_mask;
    EXPECT_EQ(rc->rc.ref_count, 1);
    // The push adds a list element that points to the same counted mask and copies no buffer: the
    // count goes from 1 to 2 and the pop brings it back to 1.
    EXPECT_EQ(pdf14_push_transparency_state(&dev, nullptr, mem), 0);
    EXPECT_EQ(rc->rc.ref_count, 2);
    EXPECT_EQ(ctx->mask_stack->previous->rc_mask, rc);
    EXPECT_EQ(pdf14_pop_transparency_state(&dev, nullptr, mem), 0);
    EXPECT_EQ(ctx->mask_stack->rc_mask, rc);
    EXPECT_EQ(rc->rc.ref_count, 1);
    // A mask set after a push is undone by the pop; one that ends with no mask
    // is undone the same way.
    for (bool empty : {false, true}) {
        EXPECT_EQ(pdf14_push_transparency_state(&dev, nullptr, mem), 0);
        // A height of 0 makes the mask end with no mask, the other branch the pop has to undo.
        const qm_int_rect area = rect(0, 0, 8, empty ? 0 : 4);
        ASSERT_EQ(pdf14_push_transparency_mask(ctx, &area, identity, false, 9,
                                               TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
                  0);
        ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
        if (empty)
            EXPECT_EQ(current_mask(), nullptr);
        else
            EXPECT_EQ(current_mask()->mask_id, 9u);
        EXPECT_EQ(pdf14_pop_transparency_state(&dev, nullptr, mem), 0);
        EXPECT_EQ(ctx->mask_stack->rc_mask, rc);
        EXPECT_EQ(current_mask()->mask_id, 1u);
        // A count still at 1 after each round shows that neither replacing the mask nor popping
        // the state leaked a reference or dropped one too many.
        EXPECT_EQ(rc->rc.ref_count, 1);
    }
    // Without a current element both do nothing.
    pdf14_mask_t *keep = ctx->mask_stack;
    // The list is detached by hand to reach the state without an element. It must be put back
    // afterwards, or the context could no longer free it.
    ctx->mask_stack = nullptr;
    EXPECT_EQ(pdf14_push_transparency_state(&dev, nullptr, mem), 0);
    EXPECT_EQ(pdf14_pop_transparency_state(&dev, nullptr, mem), 0);
    ctx->mask_stack = keep;
}

TEST_F(StackTest, AThreeChannelGroupIntoAFourChannelParentConvertsWithoutProfiles)
{
    open(4, 8, 4, false);
    pdf14_buf *page = ctx->stack;
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true}, 3), 0);
    pdf14_buf *g = ctx->stack;
    // The colour set-up saved when the group began: CMYK, subtractive.
    page->parent_color_info_procs->num_components = 4;
    page->parent_color_info_procs->isadditive = false;
    page->parent_color_info_procs->parent_color_mapping_procs = [](const qx_device *) {
        return (const qx_cm_map_procs *)nullptr;
    };
    page->parent_color_info_procs->parent_blending_procs = &cmyk_blending_procs;
    EXPECT_EQ(g->n_chan, 4);
    paint(0, 0, {255, 0, 0, 255});  // red, RGB light
    EXPECT_EQ(pdf14_pop_transparency_group(nullptr, ctx, &rgb_blending_procs, 3, nullptr, nullptr),
              0);
    // Red light becomes no cyan, full magenta, full yellow and no black. The unpainted pixel is 0,
    // 0, 0 in the group, which as an RGB colour would be black, but its alpha of 0 must keep any
    // ink off the page.
    EXPECT_EQ(pixel(page, 0, 0, 5), (std::vector<byte>{0, 255, 255, 0, 255}));
    EXPECT_EQ(pixel(page, 1, 0, 5), (std::vector<byte>{0, 0, 0, 0, 0}));
}

TEST_F(StackTest, FailedPushesAndPopsLeaveTheStacksAsTheyWere)
{
    open(3);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    pdf14_mask_t *element = ctx->mask_stack;
    pdf14_buf *top = ctx->stack;
    // A plain and a knockout non-isolated group (which keeps its backdrop).
    for (bool knockout : {false, true})
        for (long n = 0; n < 5; ++n) {
            // Fails the allocation with index n, counted from 0, so the rounds step the failure
            // through the push. Once n exceeds what the push allocates, it succeeds and has to be
            // popped again.
            memory.fail_at(n);
            const int code =
                pdf14_push_transparency_group(ctx, &ctx->rect, {.knockout = knockout}, 3);
            if (code == 0) {
                // Injection is switched off first so that the pop's own allocations cannot fail.
                memory.fail_at(-1);
                EXPECT_EQ(pop(3), 0);
                continue;
            }
            EXPECT_EQ(code, qm_error_VMerror);
            EXPECT_EQ(ctx->stack, top);
            // The same list element must be current, not just an equal mask. Successful rounds
            // rely on this too, since their pop has to put the element back for the rounds that
            // follow.
            EXPECT_EQ(ctx->mask_stack, element);
        }
    for (long n = 0; n < 4; ++n) {
        memory.fail_at(n);
        const int code = pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 2,
                                                      TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f);
        memory.fail_at(-1);
        if (code == 0) {
            EXPECT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
            continue;
        }
        EXPECT_EQ(code, qm_error_VMerror);
        // A failed mask push must also leave the depth count alone, or later code would believe it
        // is still inside a mask.
        EXPECT_EQ(ctx->stack, top);
        EXPECT_EQ(ctx->smask_depth, 0);
    }
    // Ending a mask that cannot get its memory changes nothing either.
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 3,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    pdf14_buf *m = ctx->stack;
    memory.fail_at(0);
    EXPECT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), qm_error_VMerror);
    memory.fail_at(-1);
    // The unfinished mask stays on top with its depth counted, so the same pop can be repeated
    // once memory is available, and it then installs mask 3.
    EXPECT_EQ(ctx->stack, m);
    EXPECT_EQ(ctx->smask_depth, 1);
    EXPECT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(current_mask()->mask_id, 3u);
    // A context that cannot be made leaves nothing behind.
    for (long n = 0; n < 4; ++n) {
        memory.fail_at(n);
        // The result is either null or a complete context, and both are handed to the free call.
        // Blocks from a half-made context would be found by the leak check.
        pdf14_ctx *c = pdf14_ctx_new(&ctx->rect, 3, {.additive = true}, mem);
        memory.fail_at(-1);
        pdf14_ctx_free(c);
    }
}

TEST_F(StackTest, ClosingWithGroupsAndMasksOpenFreesEverything)
{
    open(3);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Alpha, 3, 0, 0.0f),
              0);
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, nullptr, nullptr, nullptr), 0);
    // From here on mask 1 is held for the group and is no longer current. Together with the open
    // group and the open mask above it, that gives the final free three kinds of ownership to
    // unwind.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {}, 3), 0);
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 2,
                                           TRANSPARENCY_MASK_Luminosity, 3, 0, 0.0f),
              0);
    // TearDown frees the context and checks that no block is left.
}

}  // namespace
