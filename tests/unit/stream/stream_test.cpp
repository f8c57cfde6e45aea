// The stream record, the pumps, filter chains, string streams and the client
// operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "stream/stream.h"

namespace {

// Builds streams and chains of filters over in-memory strings and checks the bytes, positions,
// statuses and links that result. Each test runs on a fresh heap with the library configured on
// it, which TearDown releases. Read tests stack filters with read_filter: the string is at the
// bottom and the test pulls bytes from the top. Write tests push bytes into the top of a chain
// made by s_add_filter; these may wait in a filter's buffer, so the chain has to be flushed or
// closed before the target's content is compared.
class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        mem = heap;
    }
    void TearDown() override { qm_malloc_release(heap); }

    // A read filter over src with a buffer of bsize bytes (the stream is its own state).
    stream *read_filter(const stream_template *templat, stream *src, uint bsize)
    {
        stream *s = s_alloc(mem, "test(read filter)");
        byte *buf = qm_alloc_bytes(mem, bsize, "test(read filter buf)");
        s_std_init(s, buf, bsize, &s_filter_read_procs, s_mode_read);
        // Set after s_std_init, which installs the standard procs; in the reverse order the
        // template's process would be overwritten. The stream has its own procs record, so the
        // shared s_filter_read_procs stays unchanged.
        s->procs.process = templat->process;
        s->base.templat = templat;
        s->strm = src;
        return s;
    }

    static std::string read_all(stream *s)
    {
        std::string out;
        // c is an int so that the negative statuses stay distinct from byte values. An error ends
        // the loop just as the end of data does, so a caller that must tell them apart looks at
        // end_status.
        for (int c; (c = sgetc(s)) >= 0;)
            out += char(c);
        return out;
    }

    static std::string pattern(size_t n)
    {
        std::string data;
        // 7 and 53 have no common factor, so the bytes repeat only after 53 places: A, H, O and so
        // on, within A to u. A lost, doubled or shifted byte therefore shows up in a comparison,
        // unless the shift is a multiple of 53.
        for (size_t i = 0; i < n; ++i)
            data += char('A' + (i * 7) % 53);
        return data;
    }

    qm_malloc_memory_t *heap = nullptr;
    qm_memory_t *mem = nullptr;
};

// Both overloads only cast, so the text must live as long as the returned pointer is used.
const byte *bytes(const std::string &s) { return reinterpret_cast<const byte *>(s.data()); }
const byte *bytes(const char *s) { return reinterpret_cast<const byte *>(s); }

// ---- Read pipelines ---------------------------------------------------------

TEST_F(StreamTest, ThreeNullDecodersDeliverTheSameBytesAndKeepTheirLinks)
{
    const std::string data = pattern(1000);
    stream src;
    s_init(&src, mem);
    sread_string(&src, bytes(data), uint(data.size()));
    // Buffers of different small sizes make the pump go up and down many times.
    stream *f1 = read_filter(&s_NullD_template, &src, 7);
    stream *f2 = read_filter(&s_NullD_template, f1, 13);
    stream *f3 = read_filter(&s_NullD_template, f2, 5);
    // Keeps the top stream open at the end of the data, so its status, link and position can still
    // be checked after read_all.
    f3->close_at_eod = false;

    EXPECT_EQ(read_all(f3), data);
    EXPECT_EQ(f3->end_status, EOFC);
    EXPECT_EQ(f3->strm, f2);
    EXPECT_EQ(f2->strm, f1);
    EXPECT_EQ(f1->strm, &src);
    EXPECT_EQ(src.strm, nullptr);
    EXPECT_EQ(stell(f3), int64_t(data.size()));
}

TEST_F(StreamTest, SgetsThroughAPipelineReadsDirectlyIntoTheCallersBuffer)
{
    const std::string data = pattern(3000);
    stream src;
    s_init(&src, mem);
    sread_string(&src, bytes(data), uint(data.size()));
    stream *f1 = read_filter(&s_NullD_template, &src, 64);
    stream *f2 = read_filter(&s_NullD_template, f1, 32);
    f2->close_at_eod = false;

    // Ten bytes more than the data, so the second sgets asks for 2910 bytes when 2900 are left. It
    // must return EOFC and still report the 2900 it delivered.
    std::vector<byte> buf(data.size() + 10);
    uint n = 0;
    // 100 bytes are more than either filter's buffer holds (64 and 32), so a single call has to go
    // through several fills.
    EXPECT_EQ(sgets(f2, buf.data(), 100, &n), 0);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(stell(f2), 100);
    uint m = 0;
    EXPECT_EQ(sgets(f2, buf.data() + 100, uint(buf.size() - 100), &m), EOFC);
    EXPECT_EQ(n + m, data.size());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n + m), data);
    EXPECT_EQ(stell(f2), int64_t(data.size()));
}

// A source that keeps min_left bytes: the consumer sees them only at the end.
TEST_F(StreamTest, BytesHeldBackByMinLeftAreDeliveredAtEndOfData)
{
    const std::string data = "0123456789";
    stream src;
    s_init(&src, mem);
    sread_string(&src, bytes(data), uint(data.size()));
    stream *mid = read_filter(&s_NullD_template, &src, 4);
    // A full buffer of 4 offers only two bytes to the stream above while data is still to come.
    // The reserve must be lifted at the end, or the final 8 and 9 would be missing.
    mid->base.min_left = 2;
    stream *top = read_filter(&s_NullD_template, mid, 3);
    top->close_at_eod = false;

    EXPECT_EQ(read_all(top), data);
}

TEST_F(StreamTest, AnErrorInTheSourceReachesTheReader)
{
    static const stream_template failing = {
        &st_stream_state,
        nullptr,
        [](stream_state *, stream_cursor_read *, stream_cursor_write *, bool) { return int(ERRC); },
        1,
        1,
        nullptr,
        nullptr,
        nullptr};
    stream src;
    s_init(&src, mem);
    byte srcbuf[8];
    s_std_init(&src, srcbuf, sizeof(srcbuf), &s_filter_read_procs, s_mode_read);
    src.procs.process = failing.process;
    stream *top = read_filter(&s_NullD_template, &src, 8);
    EXPECT_EQ(sgetc(top), ERRC);
    // The second read shows that the error stays: it isn't used up by the first report or turned
    // into end of data.
    EXPECT_EQ(sgetc(top), ERRC);
    EXPECT_EQ(top->strm, &src);
}

// ---- Write filters -------------------------------------------------------------

// A NullEncode that insists on 512-byte input buffers.
const stream_template big_null_template = {&st_stream_state, nullptr, s_Null_process, 512, 1,
                                           nullptr,          nullptr, nullptr};

TEST_F(StreamTest, AddFilterPutsABufferInFrontOfATooSmallTarget)
{
    byte out[100];
    stream target;
    s_init(&target, mem);
    swrite_string(&target, out, sizeof(out));
    stream *top = &target;
    stream *fs = s_add_filter(&top, &big_null_template, nullptr, mem);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(top, fs);
    // The filter's buffer follows the template's 512 bytes, while the target has only 100. That is
    // why a null encoder with at least as large a buffer must stand between the two.
    EXPECT_EQ(fs->bsize, 512u);
    ASSERT_NE(fs->strm, &target);
    stream *between = fs->strm;
    EXPECT_EQ(between->base.templat, &s_NullE_template);
    EXPECT_GE(between->bsize, 512u);
    EXPECT_EQ(between->strm, &target);

    const std::string text = pattern(80);
    uint n = 0;
    EXPECT_EQ(sputs(top, bytes(text), uint(text.size()), &n), 0);
    EXPECT_EQ(n, text.size());
    // Closes the streams from top down to the target but not the target itself, and sets top back
    // to it. The 80 bytes are in the target only after this, so the position is read afterwards.
    EXPECT_EQ(s_close_filters(&top, &target), 0);
    EXPECT_EQ(top, &target);
    EXPECT_EQ(stell(&target), int64_t(text.size()));
    EXPECT_EQ(std::string(out, out + text.size()), text);
}

TEST_F(StreamTest, AddFilterOverALargeEnoughTargetAddsOnlyTheFilter)
{
    std::vector<byte> out(1000);
    stream target;
    s_init(&target, mem);
    swrite_string(&target, out.data(), uint(out.size()));
    stream *top = &target;
    stream *fs = s_add_filter(&top, &s_NullE_template, nullptr, mem);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->strm, &target);
    // 256 bytes fit within the target's 1000, so no stream is needed in between, unlike in the
    // test before.
    EXPECT_EQ(fs->bsize, 256u);
    EXPECT_EQ(s_close_filters(&top, &target), 0);
}

// A write chain of small buffers passes many pump cycles, then closes cleanly.
TEST_F(StreamTest, WriteChainDeliversEverythingAndCloseFlushesTheTarget)
{
    std::vector<byte> out(5000);
    stream target;
    s_init(&target, mem);
    swrite_string(&target, out.data(), uint(out.size()));
    stream *top = &target;
    // Each call moves top to the new filter, so the three end up stacked on one another.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(s_add_filter(&top, &s_NullE_template, nullptr, mem), nullptr);

    const std::string text = pattern(4000);
    // With 256-byte buffers, 4000 single bytes fill the top one more than 15 times. The ASSERT
    // stops at the first wrong byte instead of reporting thousands.
    for (char c : text)
        ASSERT_EQ(sputc(top, byte(c)), byte(c));
    EXPECT_EQ(s_close_filters(&top, &target), 0);
    EXPECT_EQ(stell(&target), int64_t(text.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + text.size()), text);
}

// Global because the close procedure is a plain function that can't carry a test's own counter;
// the test sets it to 0 before use.
int counted_closes = 0;
int counting_close(stream *)
{
    ++counted_closes;
    return 0;
}

TEST_F(StreamTest, ClosingAFilterWithCloseTargetFlushesAndClosesTheTarget)
{
    std::vector<byte> out(600);
    stream target;
    s_init(&target, mem);
    swrite_string(&target, out.data(), uint(out.size()));
    // Replaced after swrite_string has set up the stream. counting_close does nothing to the
    // stream, so the target being invalid later shows that sclose itself disables it once the
    // procedure has returned 0.
    target.procs.close = counting_close;
    stream *top = &target;
    stream *fs = s_add_filter(&top, &s_NullE_template, nullptr, mem);
    ASSERT_NE(fs, nullptr);
    // Makes closing the filter close the stream below it as well; s_close_filters in the other
    // tests leaves the target open.
    fs->close_strm = true;
    counted_closes = 0;

    uint n = 0;
    EXPECT_EQ(sputs(fs, bytes("hello"), 5, &n), 0);
    EXPECT_EQ(stell(&target), 0);  // still in the filter's buffer
    EXPECT_EQ(sclose(fs), 0);
    EXPECT_EQ(counted_closes, 1);
    EXPECT_FALSE(s_is_valid(&target));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "hello");
    // sclose leaves the buffer and the record allocated. The buffer goes first, because its
    // address is read from the record.
    qm_free_object(mem, fs->cbuf, "test");
    qm_free_object(mem, fs, "test");
}

TEST_F(StreamTest, WriteErrorSpreadsToEveryStreamAbove)
{
    byte out[300];
    stream target;
    s_init(&target, mem);
    swrite_string(&target, out, sizeof(out));  // too small: overflows
    stream *top = &target;
    stream *a = s_add_filter(&top, &s_NullE_template, nullptr, mem);
    stream *b = s_add_filter(&top, &s_NullE_template, nullptr, mem);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The target's 300 bytes and two buffers of 256 hold 812 at most. 2000 bytes can't all be
    // taken, so the error has to appear during sputs and not only at close.
    const std::string text = pattern(2000);
    uint n = 0;
    EXPECT_EQ(sputs(b, bytes(text), uint(text.size()), &n), ERRC);
    EXPECT_LT(n, text.size());
    EXPECT_EQ(b->end_status, ERRC);
    EXPECT_EQ(a->end_status, ERRC);
    EXPECT_EQ(b->strm, a);
    EXPECT_EQ(a->strm, &target);
    EXPECT_EQ(sputc(b, 'x'), ERRC);
    // Closing the errored filter reports the error and leaves it open.
    EXPECT_EQ(sclose(b), ERRC);
    EXPECT_TRUE(s_is_valid(b));
}

// A write filter that copies its input and ends its output with '!'.
int marking_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    int status = stream_move(pr, pw);
    // Status 0 means that the input has been copied; only then, and only on the last call, does
    // the mark follow. When the input itself fills the output, stream_move's status goes back
    // unchanged and the mark waits for a later call.
    if (status == 0 && last) {
        // The pointer stands on the last byte written, hence the increment before the store, and
        // equality with limit means no room is left. Returning 1 asks for more room and leaves the
        // mark for the next call.
        if (pw->ptr == pw->limit)
            return 1;
        *++pw->ptr = '!';
        // EOFC ends the stream after the mark, so it is written once, even when the filter is
        // closed later.
        return EOFC;
    }
    return status;
}
const stream_template marking_template = {&st_stream_state, nullptr, marking_process, 1, 1,
                                          nullptr,          nullptr, nullptr};

// Closing a filter ends the temporary filters below it too, but no
// permanent one.
TEST_F(StreamTest, LastReachesTemporaryStreamsBelowOnly)
{
    for (int temp = 0; temp < 2; ++temp) {
        std::vector<byte> out(600);
        stream target;
        s_init(&target, mem);
        swrite_string(&target, out.data(), uint(out.size()));
        stream *top = &target;
        stream *marker = s_add_filter(&top, &marking_template, nullptr, mem);
        ASSERT_NE(marker, nullptr);
        marker->is_temp = temp;
        stream *fs = s_add_filter(&top, &s_NullE_template, nullptr, mem);
        ASSERT_NE(fs, nullptr);
        uint n;
        sputs(fs, bytes("data"), 4, &n);
        // Passes the end of data down from fs. A temporary marker takes it over and writes data!
        // to the target. A permanent one just receives the four bytes, keeps them in its buffer
        // and has status 0.
        EXPECT_EQ(s_process_write_buf(fs, true), EOFC);
        std::string got(out.begin(), out.begin() + stell(&target));
        EXPECT_EQ(got, temp ? "data!" : "") << temp;
        EXPECT_EQ(marker->end_status, temp ? EOFC : 0) << temp;
        EXPECT_EQ(sbufavailable(marker), temp ? 0u : 4u);
        EXPECT_EQ(fs->strm, marker);
        EXPECT_EQ(marker->strm, &target);
        // Now the marker is closed itself, so the permanent one writes its mark too. The temporary
        // one has already finished and must not add a second, so both rounds end with data!.
        EXPECT_EQ(s_close_filters(&top, &target), 0);
        EXPECT_EQ(std::string(out.begin(), out.begin() + stell(&target)), "data!") << temp;
    }
}

// ---- Closing ------------------------------------------------------------------

int failing_close(stream *) { return qm_error_ioerror; }

TEST_F(StreamTest, SclosePassesAFailingCloseBackAndLeavesTheStreamOpen)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("xyz"), 3);
    s.procs.close = failing_close;
    EXPECT_EQ(sclose(&s), qm_error_ioerror);
    EXPECT_TRUE(s_is_valid(&s));
    // The refused close must not cost any data: reading still starts at the first byte.
    EXPECT_EQ(sgetc(&s), 'x');

    s.procs.close = s_std_close;
    EXPECT_EQ(sclose(&s), 0);
    EXPECT_FALSE(s_is_valid(&s));
    // y and z were never read, but a closed stream gives end of data rather than its remaining
    // bytes.
    EXPECT_EQ(sgetc(&s), EOFC);
}

int released = 0;

TEST_F(StreamTest, ScloseReleasesAndFreesASeparateState)
{
    // The sixth entry is the release procedure, which sclose must call once before the separate
    // state is given up. The template is static because the state keeps a pointer to it.
    static const stream_template releasing = {
        &st_stream_state, nullptr, s_Null_process, 1, 1, [](stream_state *) { ++released; },
        nullptr,          nullptr};
    stream s;
    s_init(&s, mem);
    byte buf[16];
    s_std_init(&s, buf, sizeof(buf), &s_filter_read_procs, s_mode_read);
    stream_state *st = s_alloc_state(mem, &st_stream_state, "test(state)");
    ASSERT_NE(st, nullptr);
    st->templat = &releasing;
    s.state = st;
    released = 0;
    EXPECT_EQ(sclose(&s), 0);
    EXPECT_EQ(released, 1);
    // The stream points back to its built-in state, so nothing is left pointing at the freed one.
    EXPECT_EQ(s.state, &s.base);
    qm_memory_status_t status;
    // Taken after sclose, this reading is the baseline for the name check below. Storing a name
    // has to raise it, which shows that the count reacts to so small a block, and closing the
    // probe has to bring it back exactly.
    qm_memory_status(mem, &status);
    // Only the library context is left.
    stream probe;
    s_init(&probe, mem);
    EXPECT_EQ(ssetfilename(&probe, bytes("name"), 4), 0);
    qm_memory_status_t with_name;
    qm_memory_status(mem, &with_name);
    EXPECT_GT(with_name.used, status.used);
    sclose(&probe);
    qm_memory_status_t after;
    qm_memory_status(mem, &after);
    EXPECT_EQ(after.used, status.used);
}

TEST_F(StreamTest, CloseDisableInvalidatesBothIds)
{
    stream s;
    s_init(&s, mem);
    // Two different values, so that the ids being equal afterwards is a result of the call.
    // Neither old number may survive, or an id saved earlier would still match the disabled
    // stream.
    s.read_id = 4;
    s.write_id = 9;
    s_close_disable(&s);
    EXPECT_EQ(s.read_id, s.write_id);
    EXPECT_NE(s.read_id, 4);
    EXPECT_NE(s.read_id, 9);
}

// A collector's view: relocation moves everything by a fixed displacement.
struct shift_gc {
    // Has to stay the first member: shift_ptr gets a pointer to it and casts that back to the
    // whole record to find shift.
    gc_state_t base;
    std::ptrdiff_t shift;
};
void *shift_ptr(const void *p, gc_state_t *g)
{
    // A null pointer must stay null; adding the displacement would turn it into an address that
    // looks valid.
    if (p == nullptr)
        return nullptr;
    return const_cast<byte *>(static_cast<const byte *>(p)) +
           reinterpret_cast<shift_gc *>(g)->shift;
}
void shift_string(qm_string *sp, gc_state_t *g)
{
    sp->data = static_cast<byte *>(shift_ptr(sp->data, g));
}
void shift_const_string(qm_const_string *sp, gc_state_t *g)
{
    sp->data = static_cast<const byte *>(shift_ptr(sp->data, g));
}
const gc_procs_common_t shift_procs = {shift_ptr, shift_string, shift_const_string};

TEST_F(StreamTest, DescriptorEnumeratesAndRelocatesTheStreamsPointers)
{
    // Two copies of one stream and its buffer, as a compacting collector
    // would move them: the second at a fixed distance from the first.
    struct block {
        // The stream and its buffer share one block, so one displacement is right for the record,
        // the buffer and the pointers between them.
        stream s;
        byte buf[32];
    };
    std::vector<block> blocks(2);
    stream *s = &blocks[0].s;
    s_init(s, nullptr);
    s_std_init(s, blocks[0].buf, 32, &s_filter_read_procs, s_mode_read);
    // The cursor pointers start one byte before the buffer, so adding 10 and 4 puts them at buf +
    // 9 and buf + 3. The different offsets let the checks at the end tell them apart.
    s->cursor.p1 += 10;
    s->cursor.p0 += 4;
    // Only its address is used, so it needs no initialisation.
    stream other;
    s->strm = &other;

    enum_ptr_t ep;
    EXPECT_EQ(st_stream.enum_ptrs(mem, s, sizeof(stream), 0, &ep, &st_stream, nullptr),
              &ptr_struct_procs);
    EXPECT_EQ(ep.ptr, blocks[0].buf);
    st_stream.enum_ptrs(mem, s, sizeof(stream), 1, &ep, &st_stream, nullptr);
    EXPECT_EQ(ep.ptr, &other);
    st_stream.enum_ptrs(mem, s, sizeof(stream), 4, &ep, &st_stream, nullptr);
    EXPECT_EQ(ep.ptr, nullptr);  // the stream is its own state
    EXPECT_EQ(st_stream.enum_ptrs(mem, s, sizeof(stream), 5, &ep, &st_stream, nullptr),
              &ptr_const_string_procs);
    // Here the returned pointer type is null, which marks the end of the slots. At index 4 it is
    // the pointer in ep that is null, while the slot itself exists.
    EXPECT_EQ(st_stream.enum_ptrs(mem, s, sizeof(stream), 6, &ep, &st_stream, nullptr), nullptr);

    shift_gc gc{{&shift_procs},
                reinterpret_cast<byte *>(&blocks[1]) - reinterpret_cast<byte *>(&blocks[0])};
    // Adjusts the pointers in the old copy to the new place, and only then is the block copied.
    // The other way round, the second block would still point into the first.
    st_stream.reloc_ptrs(s, sizeof(stream), &st_stream, &gc.base);
    std::memcpy(static_cast<void *>(&blocks[1]), &blocks[0], sizeof(block));
    stream *moved = &blocks[1].s;
    EXPECT_EQ(moved->cbuf, blocks[1].buf);
    EXPECT_EQ(moved->cursor.p0, blocks[1].buf + 3);
    EXPECT_EQ(moved->cursor.p1, blocks[1].buf + 9);
    EXPECT_EQ(moved->cursor.p2, blocks[1].buf + 31);
    // The state pointer is enumerated as null when it refers to the stream's own record, yet
    // relocation still has to move it, or the copy would use the old stream's state.
    EXPECT_EQ(moved->state, &moved->base);
}

TEST_F(StreamTest, FileNameIsStoredWithItsNulAndReplaced)
{
    stream s;
    s_init(&s, mem);
    qm_const_string name;
    EXPECT_EQ(sfilename(&s, &name), -1);
    EXPECT_EQ(name.size, 0u);
    ASSERT_EQ(ssetfilename(&s, bytes("abc"), 3), 0);
    ASSERT_EQ(ssetfilename(&s, bytes("longer.ps"), 9), 0);
    ASSERT_EQ(sfilename(&s, &name), 0);
    // The size leaves out the terminating zero, but the string comparison below relies on one
    // being stored after the nine bytes.
    EXPECT_EQ(name.size, 9u);
    EXPECT_STREQ(reinterpret_cast<const char *>(name.data), "longer.ps");
    s_disable(&s);
    EXPECT_EQ(sfilename(&s, &name), -1);
}

// ---- String streams ---------------------------------------------------------------

TEST_F(StreamTest, ReadStringGivesItsBytesThenEndOfData)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("abc"), 3);
    EXPECT_EQ(sgetc(&s), 'a');
    EXPECT_EQ(sgetc(&s), 'b');
    EXPECT_EQ(stell(&s), 2);
    EXPECT_EQ(sgetc(&s), 'c');
    EXPECT_EQ(sgetc(&s), EOFC);
    EXPECT_EQ(sgetc(&s), EOFC);
}

TEST_F(StreamTest, ReadStringSeeksWithinItsLength)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("abc"), 3);
    // Position 3, just after the last byte, is valid; 4 and -1 are refused. The seek to 1 then
    // shows that reading goes on from the new position.
    EXPECT_EQ(spseek(&s, 3), 0);
    EXPECT_EQ(stell(&s), 3);
    EXPECT_EQ(spseek(&s, 4), ERRC);
    EXPECT_EQ(spseek(&s, -1), ERRC);
    EXPECT_EQ(spseek(&s, 1), 0);
    EXPECT_EQ(sgetc(&s), 'b');
    EXPECT_EQ(stell(&s), 2);
}

TEST_F(StreamTest, SgetsFromAShortStringReportsWhatItGot)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("wxyz"), 4);
    byte buf[10];
    // Starts at a value that can't be right, so a count that was never written would be noticed.
    uint n = 99;
    EXPECT_EQ(sgets(&s, buf, sizeof(buf), &n), EOFC);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(buf, "wxyz", 4), 0);
}

TEST_F(StreamTest, ReusableStringRewindsAndIsNeverClosedAtEnd)
{
    stream s;
    s_init(&s, mem);
    sread_string_reusable(&s, bytes("hi"), 2);
    EXPECT_EQ(read_all(&s), "hi");
    EXPECT_TRUE(s_is_valid(&s));
    int64_t avail = 7;
    EXPECT_EQ(savailable(&s, &avail), 0);
    // At its end a reusable string reports 0 bytes, since it can be rewound; a plain string stream
    // reports -1 there, as the next test shows.
    EXPECT_EQ(avail, 0);
    sreset(&s);
    EXPECT_EQ(stell(&s), 0);
    EXPECT_EQ(read_all(&s), "hi");
    sreset(&s);
    // Flushing a read stream throws away what is unread: directly after a reset the next byte
    // would be h, but it is now end of data.
    EXPECT_EQ(sflush(&s), 0);
    EXPECT_EQ(sgetc(&s), EOFC);
    s.read_id = s.write_id = 1;
    EXPECT_EQ(sclose(&s), 0);
    EXPECT_NE(s.read_id, 1);
}

TEST_F(StreamTest, AvailableOnAStringAtEndIsMinusOne)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("ab"), 2);
    int64_t avail = 0;
    EXPECT_EQ(savailable(&s, &avail), 0);
    EXPECT_EQ(avail, 2);
    sgetc(&s);
    sgetc(&s);
    EXPECT_EQ(savailable(&s, &avail), 0);
    EXPECT_EQ(avail, -1);
}

TEST_F(StreamTest, WriteStringFullIsAnError)
{
    byte buf[4];
    stream s;
    s_init(&s, mem);
    swrite_string(&s, buf, sizeof(buf));
    uint n = 0;
    EXPECT_EQ(sputs(&s, bytes("abcdef"), 6, &n), ERRC);
    // The count covers the bytes that fitted, even though the call failed. Once the error is set,
    // a further sputs takes nothing and reports 0.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(s.end_status, ERRC);
    EXPECT_EQ(sputc(&s, 'z'), ERRC);
    EXPECT_EQ(sputs(&s, bytes("q"), 1, &n), ERRC);
    EXPECT_EQ(n, 0u);
}

TEST_F(StreamTest, WriteStringSeekMovesTheWritePosition)
{
    byte buf[8] = {};
    stream s;
    s_init(&s, mem);
    swrite_string(&s, buf, sizeof(buf));
    uint n;
    sputs(&s, bytes("abcdef"), 6, &n);
    // Seeking back moves only the position: X replaces c, and def after it stays. The limit is the
    // buffer's 8 bytes and not the 6 written, but 9 is beyond both.
    EXPECT_EQ(spseek(&s, 2), 0);
    EXPECT_EQ(stell(&s), 2);
    sputc(&s, 'X');
    EXPECT_EQ(std::memcmp(buf, "abXdef", 6), 0);
    EXPECT_EQ(spseek(&s, 9), ERRC);
}

TEST_F(StreamTest, PositionOnlyStreamCountsEveryByte)
{
    stream s;
    s_init(&s, mem);
    swrite_position_only(&s);
    const std::string text = pattern(700);
    uint n = 0;
    EXPECT_EQ(sputs(&s, bytes(text), uint(text.size()), &n), 0);
    EXPECT_EQ(n, 700u);
    for (int i = 0; i < 300; ++i)
        ASSERT_GE(sputc(&s, 'x'), 0);
    // 700 bytes from one sputs and 300 from single sputc calls must add up, although none of them
    // is kept.
    EXPECT_EQ(stell(&s), 1000);
}

// ---- Client operations ----------------------------------------------------------

struct ReadlineCase {
    const char *input;
    const char *line;
    int next;  // the byte read after the line
};

TEST_F(StreamTest, ReadlineEndsLinesAtCrLfOrCrLf)
{
    // CR LF counts as one line end, but LF LF as two: for the last input the first line is empty
    // and the second LF is still to be read. A CR right before the end of data ends the line
    // normally, with status 0.
    const ReadlineCase cases[] = {
        {"a\rb", "a", 'b'}, {"a\r\nb", "a", 'b'}, {"a\nb", "a", 'b'},
        {"a\r", "a", EOFC}, {"\n\nx", "", '\n'},
    };
    for (const ReadlineCase &c : cases) {
        stream s;
        s_init(&s, mem);
        sread_string(&s, bytes(c.input), uint(std::strlen(c.input)));
        byte line[16];
        qm_string buf = {line, sizeof(line)};
        uint count = 0;
        bool in_eol = false;
        EXPECT_EQ(sreadline(&s, nullptr, nullptr, nullptr, &buf, nullptr, &count, &in_eol, nullptr),
                  0)
            << c.input;
        EXPECT_EQ(std::string(line, line + count), c.line) << c.input;
        EXPECT_FALSE(in_eol);
        EXPECT_EQ(sgetc(&s), c.next) << c.input;
    }
}

TEST_F(StreamTest, ReadlineWithoutRoomPushesTheByteBackOrGrows)
{
    const char *text = "abcdefgh\n";
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes(text), 9);
    byte small[3];
    qm_string buf = {small, sizeof(small)};
    uint count = 0;
    bool in_eol = false;
    // No memory is passed, so the buffer can't grow. The result is 1 with three bytes stored, and
    // d, read but without room, is pushed back for the next reader.
    EXPECT_EQ(sreadline(&s, nullptr, nullptr, nullptr, &buf, nullptr, &count, &in_eol, nullptr), 1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(sgetc(&s), 'd');

    sread_string(&s, bytes(text), 9);
    // Growing replaces the buffer, so it has to come from the same heap that is passed to
    // sreadline. Afterwards buf holds the new address and size, and those are what gets freed.
    buf.data = qm_alloc_string(mem, 2, "test");
    buf.size = 2;
    count = 0;
    EXPECT_EQ(sreadline(&s, nullptr, nullptr, nullptr, &buf, mem, &count, &in_eol, nullptr), 0);
    EXPECT_EQ(std::string(buf.data, buf.data + count), "abcdefgh");
    EXPECT_GE(buf.size, 8u);
    qm_free_string(mem, buf.data, buf.size, "test");
}

// A source that hands out "a\r", then asks for a call-out, then "\nb".
struct scripted_state {
    stream_state base;
    int step;
};
int scripted_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    auto *ss = s_state_as<scripted_state>(st);
    const char *chunk = ss->step == 0 ? "a\r" : "\nb";
    int status = ss->step == 0 ? CALLC : EOFC;
    ss->step++;
    // There is no check against the limit: each chunk has two bytes, and the test gives the stream
    // a 16-byte buffer.
    for (const char *p = chunk; *p; ++p)
        *++pw->ptr = byte(*p);
    return status;
}

TEST_F(StreamTest, ReadlineResumesACrAfterACallOut)
{
    stream s;
    s_init(&s, mem);
    byte sbuf[16];
    static const stream_procs procs = {
        s_std_noavailable, s_std_noseek,     s_std_read_reset, s_std_read_flush,
        s_std_close,       scripted_process, nullptr};
    s_std_init(&s, sbuf, sizeof(sbuf), &procs, s_mode_read);
    scripted_state st{};
    s_init_state(&st.base, &s_no_template, mem);
    // Replaces the stream's built-in state, so scripted_process gets the record with the step
    // counter. The record lives on the stack and must outlast the stream's use.
    s.state = &st.base;
    s.close_at_eod = false;

    byte line[8];
    qm_string buf = {line, sizeof(line)};
    uint count = 0;
    bool in_eol = false;
    EXPECT_EQ(sreadline(&s, nullptr, nullptr, nullptr, &buf, nullptr, &count, &in_eol, nullptr),
              CALLC);
    // After a CR the reader has to see the next byte to know whether an LF belongs to it, and here
    // the source calls out first. in_eol and count carry this point over to the next call, so both
    // must be passed on unchanged.
    EXPECT_TRUE(in_eol);
    EXPECT_EQ(count, 1u);
    s.end_status = 0;  // the call-out has run
    EXPECT_EQ(sreadline(&s, nullptr, nullptr, nullptr, &buf, nullptr, &count, &in_eol, nullptr), 0);
    EXPECT_FALSE(in_eol);
    EXPECT_EQ(std::string(line, line + count), "a");
    EXPECT_EQ(sgetc(&s), 'b');
}

TEST_F(StreamTest, ReadlineWritesThePromptToTheEchoStream)
{
    stream in;
    s_init(&in, mem);
    sread_string(&in, bytes("x\n"), 2);
    byte out[8];
    stream echo;
    s_init(&echo, mem);
    swrite_string(&echo, out, sizeof(out));
    qm_const_string prompt = {bytes("> "), 2};
    byte line[4];
    qm_string buf = {line, sizeof(line)};
    uint count = 0;
    bool in_eol = false;
    EXPECT_EQ(sreadline(&in, &echo, nullptr, &prompt, &buf, nullptr, &count, &in_eol, nullptr), 0);
    // Just the two prompt bytes arrive; the line that was read is not echoed.
    EXPECT_EQ(stell(&echo), 2);
    EXPECT_EQ(std::memcmp(out, "> ", 2), 0);
}

TEST_F(StreamTest, SungetcPushesBackOnlyTheByteJustRead)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("pq"), 2);
    EXPECT_EQ(sungetc(&s, 'p'), ERRC);  // nothing read yet
    EXPECT_EQ(sgetc(&s), 'p');
    // A byte other than the one just read is refused and the position stays at 1, so the right
    // byte can still be pushed back afterwards.
    EXPECT_EQ(sungetc(&s, 'z'), ERRC);
    EXPECT_EQ(stell(&s), 1);
    EXPECT_EQ(sungetc(&s, 'p'), 0);
    EXPECT_EQ(sgetc(&s), 'p');
    EXPECT_EQ(sgetc(&s), 'q');
}

TEST_F(StreamTest, SkipOnASeekableStreamSeeks)
{
    stream s;
    s_init(&s, mem);
    sread_string(&s, bytes("0123456789"), 10);
    int64_t skipped = 0;
    EXPECT_EQ(spskip(&s, 4, &skipped), 0);
    EXPECT_EQ(skipped, 4);
    EXPECT_EQ(sgetc(&s), '4');
    // The read before has moved the position to 5, so 20 more would pass the end of the ten bytes.
    // A seek fails as a whole here, unlike a skip through a filter, which goes as far as it can.
    EXPECT_EQ(spskip(&s, 20, &skipped), ERRC);
    EXPECT_EQ(spskip(&s, -1, &skipped), ERRC);
    EXPECT_EQ(skipped, 0);
}

TEST_F(StreamTest, SkipThroughAFilterReadsAndCountsToTheEnd)
{
    const std::string data = pattern(100);
    stream src;
    s_init(&src, mem);
    sread_string(&src, bytes(data), uint(data.size()));
    stream *f = read_filter(&s_NullD_template, &src, 8);
    f->close_at_eod = false;
    int64_t skipped = 0;
    EXPECT_EQ(spskip(f, 37, &skipped), 0);
    EXPECT_EQ(skipped, 37);
    EXPECT_EQ(sgetc(f), data[37]);
    EXPECT_EQ(spskip(f, 1000, &skipped), EOFC);
    // 37 bytes were skipped and one was read, so 62 of the 100 remain. The skip reports them along
    // with EOFC.
    EXPECT_EQ(skipped, 100 - 38);
}

TEST_F(StreamTest, ReadingAWriteStreamIsRefused)
{
    stream s;
    s_init(&s, mem);
    swrite_position_only(&s);
    EXPECT_EQ(sgetc(&s), ERRC);
    byte buf[4];
    // The refused read must set the count to 0 and not leave the 5 behind, or a caller would take
    // old buffer content for data.
    uint n = 5;
    EXPECT_EQ(sgets(&s, buf, 4, &n), ERRC);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(sswitch(&s, false), ERRC);
}

}  // namespace
