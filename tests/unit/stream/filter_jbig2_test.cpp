// JBIG2Decode on streams whose segments the test builds itself: a generic
// region in MMR coding, and a symbol dictionary in the global segments used
// by a text region, both arithmetic coded by a small encoder (support/).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "filter_test_util.h"
#include "stream/filter_jbig2.h"
#include "support/jbig2_segments.h"

namespace {

using namespace jbig2_segments;

class Jbig2 : public filter_fixture {
  protected:
    void SetUp() override
    {
        filter_fixture::SetUp();
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
        ctx->caller_handle = &errors;
        ctx->std_err_fn = [](void *h, const char *str, int len) {
            static_cast<std::string *>(h)->append(str, size_t(len));
            return len;
        };
    }
    filter_result run(const bytes_t &in, jbig2globaldata *globals = nullptr, size_t chunk = 4096,
                      size_t room = 4096)
    {
        auto *ss = make<stream_jbig2decode_state>(&s_jbig2decode_template);
        s_jbig2decode_set_global_data(ss, globals);
        EXPECT_EQ(open(&ss->common), 0);
        return filter_run(&ss->common, in, chunk, room);
    }
    std::string errors;
};

TEST_F(Jbig2, MmrGenericRegionDecodesInvertedRows)
{
    // 8 x 3, black in columns 2 and 3 of every row. First row: horizontal
    // mode (001), white run 2 (0111), black run 2 (11), then V0 (1); the
    // other rows are V0 V0 V0. Then the end-of-block code twice.
    bytes_t mmr = {0x2F, 0xFF, 0x00, 0x10, 0x01};
    bytes_t region = region_info(8, 3, 0, 0);
    region.push_back(0x01);  // MMR
    region.insert(region.end(), mmr.begin(), mmr.end());
    bytes_t in = cat(segment(0, 48, {}, 1, page_info(8, 3)), segment(1, 39, {}, 1, region));
    // With and without an end-of-page segment, read whole or in pieces.
    for (const bytes_t &stream : {in, cat(in, segment(2, 49, {}, 1, {}))}) {
        for (auto [chunk, room] : {std::pair<size_t, size_t>{4096, 4096}, {1, 1}, {7, 2}}) {
            filter_result r = run(stream, nullptr, chunk, room);
            EXPECT_EQ(r.status, EOFC);
            EXPECT_EQ(r.out, (bytes_t{0xCF, 0xCF, 0xCF})) << chunk;
        }
    }
    // A page with nothing on it is white: all bytes 0xFF.
    filter_result r = run(cat(segment(0, 48, {}, 1, page_info(16, 2)), segment(1, 49, {}, 1, {})));
    EXPECT_EQ(r.out, bytes_t(4, 0xFF));
    EXPECT_EQ(errors, "");
}

TEST_F(Jbig2, GlobalSymbolsAreFoundOnlyWithTheGlobalContext)
{
    bytes_t globals = segment(0, 0, {}, 0, symbol_dictionary());
    bytes_t page = cat(cat(segment(1, 48, {}, 1, page_info(8, 5)),
                           segment(2, 6, {0}, 1, text_region(8, 5, 1, 2, 1))),
                       segment(3, 49, {}, 1, {}));
    qx_jbig2_global_ctx *gctx = nullptr;
    ASSERT_EQ(s_jbig2decode_make_global_data(mem, globals.data(), uint(globals.size()), &gctx), 0);
    ASSERT_NE(gctx, nullptr);
    jbig2globaldata gd{gctx};

    filter_result with = run(page, &gd);
    EXPECT_EQ(with.status, EOFC);
    // The X at columns 2..4, rows 1..3; black is 0 after inversion.
    EXPECT_EQ(with.out, (bytes_t{0xFF, byte(~0x28), byte(~0x10), byte(~0x28), 0xFF})) << errors;

    // Cut anywhere, the stream ends or fails cleanly.
    for (size_t n = 0; n < page.size(); n += 3) {
        filter_result part = run(bytes_t(page.begin(), page.begin() + long(n)), &gd);
        EXPECT_TRUE(part.status == EOFC || part.status == ERRC) << n;
        EXPECT_TRUE(part.out.empty() || part.out.size() == 5u) << n;
    }
    errors.clear();

    filter_result without = run(page);
    EXPECT_NE(without.out, with.out);
    jbig2_global_data_finalize(&gd);
    EXPECT_EQ(gd.gctx, nullptr);

    // No global segments at all: no context, and decoding goes on without.
    EXPECT_EQ(s_jbig2decode_make_global_data(mem, globals.data(), 0, &gctx), 0);
    EXPECT_EQ(gctx, nullptr);
}

TEST_F(Jbig2, FatalMessagesFailTheRead)
{
    struct {
        const char *what;
        bytes_t in;
    } cases[] = {
        {"a symbol dictionary too short for its header",
         cat(segment(0, 48, {}, 1, page_info(8, 3)), segment(1, 0, {}, 1, {0xFF, 0xFF}))},
        {"a page too large to allocate", segment(0, 48, {}, 1, page_info(0xFFFFFFFF, 0xFFFFFFFF))},
    };
    for (const auto &c : cases) {
        errors.clear();
        filter_result r = run(c.in);
        EXPECT_EQ(r.status, ERRC) << c.what;
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(errors.find("jbig2dec FATAL ERROR decoding image:"), std::string::npos) << errors;
    }

    // The message procedure on its own.
    errors.clear();
    stream_jbig2decode_state st{};
    st.common.memory = mem;
    EXPECT_EQ(s_jbig2decode_error(&st, "oops", qx_jbig2_severity_warning, 3), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(st.error, 0);
    EXPECT_EQ(s_jbig2decode_error(&st, "oops", qx_jbig2_severity_fatal, 0x1f), -12);
    EXPECT_EQ(st.error, -12);
    EXPECT_EQ(errors, "jbig2dec FATAL ERROR decoding image: oops (segment 0x1f)\n");
    errors.clear();
    EXPECT_EQ(s_jbig2decode_error(&st, "oops", qx_jbig2_severity_fatal, -1), -12);
    EXPECT_EQ(errors, "jbig2dec FATAL ERROR decoding image: oops \n");
}

}  // namespace
