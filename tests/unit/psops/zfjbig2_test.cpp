// JBIG2Decode and .jbig2makeglobalctx through PostScript, on segments the
// test builds: a generic region, and global symbols found only through the
// global-context object, which the collector frees once it is unreachable.
#include "file_fixture.h"

#include <cstring>

#include "base/memory_heap.h"
#include "psi/icontext.h"
#include "psi/ivm.h"
#include "support/jbig2_segments.h"

namespace {

using namespace jbig2_segments;

std::string hex(const bytes_t &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "<";
    for (byte c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s + ">";
}

class Jbig2Ops : public FileOps {
  protected:
    void SetUp() override
    {
        FileOps::SetUp();
        h.capture_errors(&errors);
        // An MMR generic region, 8 x 3, black in columns 2 and 3.
        bytes_t region = region_info(8, 3, 0, 0);
        region.push_back(0x01);
        const bytes_t mmr = {0x2F, 0xFF, 0x00, 0x10, 0x01};
        region.insert(region.end(), mmr.begin(), mmr.end());
        mmr_page = hex(cat(segment(0, 48, {}, 1, page_info(8, 3)), segment(1, 39, {}, 1, region)));
        // Two symbols in the global segments; the page shows the second (an X).
        globals = segment(0, 0, {}, 0, symbol_dictionary());
        text_page = hex(cat(cat(segment(1, 48, {}, 1, page_info(8, 5)),
                                segment(2, 6, {0}, 1, text_region(8, 5, 1, 2, 1))),
                            segment(3, 49, {}, 1, {})));
    }
    void TearDown() override
    {
        // Free every context made: the harness does not finalize its VM.
        h.clear_stack();
        EXPECT_EQ(h.run_raw("userdict /C null put userdict /F null put 2 .vmreclaim"), 0);
        h.capture_errors(nullptr);
        FileOps::TearDown();
    }
    // Defines a byte string (as .bytestring makes them) holding the bytes.
    void define_bytes(const char *name, const bytes_t &b)
    {
        byte *data = qm_alloc_bytes(h.memory(), uint(b.size()), "test bytes");
        ASSERT_NE(data, nullptr);
        if (!b.empty())
            std::memcpy(data, b.data(), b.size());
        ref r;
        make_astruct(&r, a_all | imemory_space(h.ctx()->memory.current), data);
        ASSERT_EQ(h.define(name, r), 0);
    }
    // Decoding contexts alive in the heap, global ones included.
    int contexts() const
    {
        auto *heap = static_cast<qm_malloc_memory_t *>(h.memory()->non_gc_memory);
        int n = 0;
        for (auto *b = heap->allocated; b; b = b->next)
            n += std::strcmp(b->cname, "qx_jbig2_ctx_new") == 0;
        return n;
    }
    std::string mmr_page, text_page;
    bytes_t globals;
    std::string errors;
};

// The X at columns 2..4 of rows 1..3, black as 0 bits.
const char *const x_rows = "<ffd7efd7ff>";

TEST_F(Jbig2Ops, GenericRegionDecodesToInvertedRows)
{
    EXPECT_EQ(run(mmr_page + " JBIG2Decode 10 string readstring exch <cfcfcf> eq"), "false true");
    EXPECT_EQ(run(mmr_page + " << >> JBIG2Decode 10 string readstring exch <cfcfcf> eq"),
              "false true");
    // Read a byte at a time.
    EXPECT_EQ(run("/f " + mmr_page + " JBIG2Decode def f read f read f read f read"),
              "207 true 207 true 207 true false");
    EXPECT_EQ(errors, "");
}

TEST_F(Jbig2Ops, GlobalSymbolsResolveOnlyWithTheGlobalContext)
{
    define_bytes("G", globals);
    const std::string with = text_page +
                             " << /.jbig2globalctx C >> JBIG2Decode 10 string readstring pop ";
    EXPECT_EQ(run("/C G .jbig2makeglobalctx def C"), "-jbig2decode parsed global context-");
    EXPECT_EQ(run(with + x_rows + " eq"), "true");
    // Without the globals the symbol is missing: the page stays white.
    EXPECT_EQ(run(text_page + " JBIG2Decode 10 string readstring"),
              "(\\377\\377\\377\\377\\377) false");
}

TEST_F(Jbig2Ops, FilterLivesNoLongerThanItsGlobalContext)
{
    define_bytes("G", globals);
    // Over a global source the filter is global, unless its context is local.
    EXPECT_EQ(run("/C G .jbig2makeglobalctx def true .setglobal /S " + text_page +
                  " dup length string copy def "
                  "false .setglobal S << >> JBIG2Decode .gcheck S << /.jbig2globalctx C >> "
                  "JBIG2Decode .gcheck"),
              "true false");
}

TEST_F(Jbig2Ops, EmptyGlobalsMakeAnObjectWithoutAContext)
{
    define_bytes("E", {});
    const int before = contexts();
    EXPECT_EQ(run("/C E .jbig2makeglobalctx def C"), "-jbig2decode parsed global context-");
    EXPECT_EQ(contexts(), before);
    EXPECT_EQ(run(mmr_page +
                  " << /.jbig2globalctx C >> JBIG2Decode 10 string readstring exch <cfcfcf> eq"),
              "false true");
}

TEST_F(Jbig2Ops, OperandErrors)
{
    define_bytes("G", globals);
    define_bytes("BAD",
                 cat(segment(0, 48, {}, 1, page_info(8, 3)), segment(1, 0, {}, 1, {0xFF, 0xFF})));
    const ps_case cases[] = {
        {"(abc) .jbig2makeglobalctx", "(abc)", qm_error_typecheck},
        {"5 .jbig2makeglobalctx", nullptr, qm_error_typecheck},
        {"G noaccess .jbig2makeglobalctx", nullptr, qm_error_invalidaccess},
        {".jbig2makeglobalctx", nullptr, qm_error_stackunderflow},
        // Only an object made by .jbig2makeglobalctx serves as the context.
        {"() << /.jbig2globalctx 5 >> JBIG2Decode", nullptr, qm_error_typecheck},
        {"() << /.jbig2globalctx G >> JBIG2Decode", nullptr, qm_error_typecheck},
        {"() << /.jbig2globalctx currentfile >> JBIG2Decode", nullptr, qm_error_typecheck},
        {"() << >> noaccess JBIG2Decode", nullptr, qm_error_invalidaccess},
    };
    run_ps_cases(h, cases);
    errors.clear();
    EXPECT_EQ(run("BAD .jbig2makeglobalctx", qm_error_unknownerror), "-bytes-");
    EXPECT_NE(errors.find("failed to create parsed JBIG2GLOBALS object.\n"), std::string::npos)
        << errors;
}

TEST_F(Jbig2Ops, FatalDecoderMessagesFailTheRead)
{
    const std::string bad =
        hex(cat(segment(0, 48, {}, 1, page_info(8, 3)), segment(1, 0, {}, 1, {0xFF, 0xFF})));
    run(bad + " JBIG2Decode read", qm_error_ioerror);
    EXPECT_NE(errors.find("jbig2dec FATAL ERROR decoding image:"), std::string::npos) << errors;
    // The same after a collection has moved the filter's state.
    errors.clear();
    EXPECT_EQ(run("/junk [ 200 { 50 string } repeat ] def /f " + bad +
                      " JBIG2Decode def "
                      "/junk null def 2 .vmreclaim f read",
                  qm_error_ioerror),
              "-file-");
    EXPECT_NE(errors.find("jbig2dec FATAL ERROR decoding image:"), std::string::npos) << errors;
}

// The global-context object is freed by the collector once nothing reaches
// it; a filter that uses it keeps it alive.
TEST_F(Jbig2Ops, CollectorFreesUnreachableGlobalContexts)
{
    define_bytes("G", globals);
    const int before = contexts();
    EXPECT_EQ(run("/C G .jbig2makeglobalctx def 2 .vmreclaim"), "");
    EXPECT_EQ(contexts(), before + 1);
    EXPECT_EQ(run("/C null def 2 .vmreclaim"), "");
    EXPECT_EQ(contexts(), before);

    EXPECT_EQ(run("/junk [ 200 { 50 string } repeat ] def "
                  "/F " +
                  text_page +
                  " << /.jbig2globalctx G .jbig2makeglobalctx >> JBIG2Decode def "
                  "/junk null def 2 .vmreclaim"),
              "");
    EXPECT_EQ(contexts(), before + 2);  // the filter's own and the global one
    EXPECT_EQ(run("F 10 string readstring pop " + std::string(x_rows) + " eq"), "true");
    EXPECT_EQ(run("F closefile /F null def 2 .vmreclaim"), "");
    EXPECT_EQ(contexts(), before);

    // Made inside a save, the object is freed by restore.
    EXPECT_EQ(run("save G .jbig2makeglobalctx pop restore"), "");
    EXPECT_EQ(contexts(), before);
}

// A filter given up without closefile frees its decoding context at restore
// and in the collector, with or without a page held and a global context
// going with it.
TEST_F(Jbig2Ops, FilterDroppedUnclosedFreesItsContext)
{
    define_bytes("G", globals);
    const int before = contexts();
    for (const std::string &use :
         {mmr_page + " JBIG2Decode", mmr_page + " JBIG2Decode dup read pop pop",
          text_page +
              " << /.jbig2globalctx G .jbig2makeglobalctx >> JBIG2Decode dup read pop pop"}) {
        EXPECT_EQ(run("save /sv exch def " + use + " clear sv restore"), "") << use;
        EXPECT_EQ(contexts(), before) << use;
    }
    EXPECT_EQ(run("/F " + text_page +
                  " << /.jbig2globalctx G .jbig2makeglobalctx >> JBIG2Decode def F read pop pop"),
              "");
    EXPECT_EQ(contexts(), before + 2);
    EXPECT_EQ(run("/F null def 2 .vmreclaim"), "");
    EXPECT_EQ(contexts(), before);
}

}  // namespace
