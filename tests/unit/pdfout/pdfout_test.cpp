// The PDF writer's layers that have no PostScript face: the cos objects
// (array and dictionary syntax, values and their digests, the array
// operations), value syntax (names, composite values), resource chains and
// the viewer-state stack with its limit of 11 and the substream floor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/lib_init.h"
#include "base/memory_heap.h"
#include "pdfout/pdf_device.h"
#include "stream/stream_print.h"

namespace {

// A writer record with just what these layers use: memory and a string
// stream as the current stream.
struct Writer {
    qm_memory_t *mem = qm_lib_init0();
    // The empty braces zero the fields that have no initializer of their own, so chains, lists and
    // counters start empty. The record comes from new and not from mem, so it is still valid while
    // the destructor body releases the heap, and is deleted after that.
    std::unique_ptr<qx_device_pdf> dev{new qx_device_pdf{}};
    byte buf[4000];
    stream s;
    Writer()
    {
        dev->pdf_memory = dev->v_memory = mem;
        dev->memory = mem;
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
        dev->strm = &s;
        dev->used_mask = 1;
    }
    ~Writer()
    {
        // The heap goes first and the library after it, the reverse of qm_lib_init0, which set up
        // both.
        qm_malloc_release(static_cast<qm_malloc_memory_t *>(mem));
        qm_lib_finit();
    }
    qx_device_pdf *pdev() { return dev.get(); }
    // Gives what was written since the previous call and rewinds the stream onto the same buffer.
    // The stream object stays in place, so dev->strm remains valid; each check thus sees its own
    // output alone, up to 4000 bytes.
    std::string text()
    {
        std::string t(reinterpret_cast<char *>(buf), (size_t)stell(&s));
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
        return t;
    }
};

cos_value_t str(const char *text)
{
    cos_value_t v;
    cos_string_value(&v, reinterpret_cast<const byte *>(text), (uint)std::strlen(text));
    return v;
}

TEST(CosArray, MissingIndexesAreNull)
{
    Writer w;
    cos_array_t *a = cos_array_alloc(w.pdev(), "test");
    cos_value_t one = str("1"), two = str("(x)");
    ASSERT_EQ(cos_array_put(a, 0, &one), 0);
    ASSERT_EQ(cos_array_put(a, 3, &two), 0);
    ASSERT_EQ(cos_write(a, w.pdev(), 0), 0);
    // The array is sparse: with entries at 0 and 3 alone, indexes 1 and 2 are filled in as null
    // when it is written.
    EXPECT_EQ(w.text(), "[1\nnull\nnull\n(x)]");
    cos_array_t *b = cos_array_alloc(w.pdev(), "test");
    // A gap before the first entry counts too, as the length follows from the highest index: 2
    // gives three elements.
    ASSERT_EQ(cos_array_put(b, 2, &one), 0);
    ASSERT_EQ(cos_write(b, w.pdev(), 0), 0);
    EXPECT_EQ(w.text(), "[null\nnull\n1]");
    cos_free(a, "test");
    cos_free(b, "test");
}

TEST(CosArray, UnaddTakesOnlyAContiguousTop)
{
    Writer w;
    cos_array_t *a = cos_array_alloc(w.pdev(), "test");
    for (const char *t : {"a", "b", "c"}) {
        cos_value_t v = str(t);
        ASSERT_EQ(cos_array_add(a, &v), 0);
    }
    cos_value_t out;
    // Takes the last element off and hands its string to the caller, which frees it below;
    // cos_free(a) then deals with the two that are left.
    ASSERT_EQ(cos_array_unadd(a, &out), 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(out.contents.chars.data), out.contents.chars.size),
        "c");
    qm_free_object(w.mem, out.contents.chars.data, "test");
    cos_array_t *gap = cos_array_alloc(w.pdev(), "test");
    cos_value_t v = str("x");
    cos_array_put(gap, 0, &v);
    cos_array_put(gap, 2, &v);
    // The top index is 2 but index 1 is missing, so taking the top off would not leave an array
    // ending right below it; the call refuses with rangecheck.
    EXPECT_EQ(cos_array_unadd(gap, &out), qm_error_rangecheck);
    cos_free(a, "test");
    cos_free(gap, "test");
}

TEST(CosDict, EntriesInOrderAndInlineOrReferenced)
{
    Writer w;
    cos_dict_t *d = cos_dict_alloc(w.pdev(), "test");
    EXPECT_EQ(cos_write(d, w.pdev(), 0), 0);
    EXPECT_EQ(w.text(), "<<>>");
    cos_dict_t *parent = cos_dict_alloc(w.pdev(), "test");
    // A nonzero id is what makes the parent a reference, 3 0 R; the array below has none and is
    // written in place.
    parent->id = 3;
    cos_array_t *inl = cos_array_alloc(w.pdev(), "test");
    cos_array_add_int(inl, 7);
    ASSERT_EQ(cos_dict_put_c_strings(d, "/Type", "/Page"), 0);
    ASSERT_EQ(cos_dict_put_c_key_object(d, "/Parent", parent), 0);
    ASSERT_EQ(cos_dict_put_c_key_object(d, "/Kids", inl), 0);
    ASSERT_EQ(cos_dict_put_c_key_int(d, "/Count", 2), 0);
    EXPECT_EQ(cos_write(d, w.pdev(), 0), 0);
    // A space stands between key and value just where the value does not begin with a delimiter:
    // before 3 and 2, but not before /Page or [7].
    EXPECT_EQ(w.text(), "<</Type/Page\n/Parent 3 0 R\n/Kids[7]\n/Count 2>>");
    cos_free(d, "test");  // frees the inline array, not the numbered parent
    parent->id = 0;
    cos_free(parent, "test");
}

TEST(CosDict, EqualByDigestAndAnUnchangedPutKeepsIt)
{
    Writer w;
    cos_dict_t *a = cos_dict_alloc(w.pdev(), "test"), *b = cos_dict_alloc(w.pdev(), "test");
    cos_dict_put_c_strings(a, "/K", "(v)");
    // The same entry put in through two different calls, so equality has to rest on the content
    // and not on how the strings came in.
    cos_dict_put_string_copy(b, "/K", "(v)");
    // Comparing works out the digest and leaves it in the object, marked by md5_valid. Every
    // change of content has to clear that mark, or the comparison after (w) below would use the
    // old digest and still say equal.
    EXPECT_EQ(a->cos_procs->equal(a, b, w.pdev()), 1);
    ASSERT_TRUE(a->md5_valid);
    cos_dict_put_string_copy(a, "/K", "(v)");
    EXPECT_TRUE(a->md5_valid) << "the same string again changes nothing";
    cos_dict_put_string_copy(a, "/K", "(w)");
    EXPECT_FALSE(a->md5_valid);
    EXPECT_EQ(a->cos_procs->equal(a, b, w.pdev()), 0);
    cos_free(a, "test");
    cos_free(b, "test");
}

TEST(CosDict, MoveAllKeepsTheTargetsEntries)
{
    Writer w;
    cos_dict_t *from = cos_dict_alloc(w.pdev(), "test"), *to = cos_dict_alloc(w.pdev(), "test");
    cos_dict_put_c_strings(from, "/A", "1");
    cos_dict_put_c_strings(from, "/B", "2");
    cos_dict_put_c_strings(to, "/B", "3");
    // /B is in both: the target keeps its 3 and the source's 2 is dropped. The source ends up
    // empty, so freeing it afterwards cannot touch the entries that moved.
    ASSERT_EQ(cos_dict_move_all(to, from), 0);
    EXPECT_EQ(from->elements, nullptr);
    cos_write(to, w.pdev(), 0);
    EXPECT_EQ(w.text(), "<</A 1\n/B 3>>");
    cos_free(from, "test");
    cos_free(to, "test");
}

TEST(PdfValues, NamesAreEscaped)
{
    Writer w;
    const byte name[] = {'A', ' ', 'B', 0, '#', '/', 200};
    // The length is passed on its own because the name contains a zero byte, which would end a C
    // string after B.
    pdf_put_name(w.pdev(), name, sizeof name);
    // Space, #, / and 200 become # and two hex digits. The zero byte cannot be written that way in
    // a PDF name, so it comes out as the letters BnZr, here right after the plain B.
    EXPECT_EQ(w.text(), "/A#20BBnZr#23#2f#c8");
    // Composite values and numbers as they are; a hex string too, and with
    // success (it used to fail after it had been written).
    for (const char *v : {"[1 2]", "<</A 1>>", "3.5", "<00ff>"}) {
        EXPECT_EQ(
            pdf_write_value(w.pdev(), reinterpret_cast<const byte *>(v), (uint)std::strlen(v), 0),
            0);
        EXPECT_EQ(w.text(), v);
    }
}

TEST(PdfResources, ChainsByIdentifierAndMoveToFront)
{
    Writer w;
    pdf_resource_t *r16, *r17, *r2, *r255;
    // The chains expected below agree with (id + id / 16) mod 16: 16 gives 1, 17 gives 18 mod 16 =
    // 2, 2 gives 2, and 255 gives 270 mod 16 = 14.
    ASSERT_EQ(pdf_alloc_resource(w.pdev(), resourceColorSpace, 16, &r16, -1), 0);
    ASSERT_EQ(pdf_alloc_resource(w.pdev(), resourceColorSpace, 17, &r17, -1), 0);
    ASSERT_EQ(pdf_alloc_resource(w.pdev(), resourceColorSpace, 2, &r2, -1), 0);
    ASSERT_EQ(pdf_alloc_resource(w.pdev(), resourceColorSpace, 255, &r255, -1), 0);
    EXPECT_EQ(w.dev->resources[resourceColorSpace][1], r16);
    EXPECT_EQ(w.dev->resources[resourceColorSpace][14], r255);
    EXPECT_EQ(w.dev->resources[resourceColorSpace][2], r2)
        << "17 and 2 share chain 2, newest first";
    // 17 is behind the newer 2 in its chain, so this lookup has to walk past the head before it
    // finds it and moves it forward.
    EXPECT_EQ(pdf_find_resource_by_qm_id(w.pdev(), resourceColorSpace, 17), r17);
    EXPECT_EQ(w.dev->resources[resourceColorSpace][2], r17) << "a hit moves to the front";
    EXPECT_EQ(pdf_find_resource_by_qm_id(w.pdev(), resourceColorSpace, 33), nullptr);
    // The last argument of the allocation, -1, is left as the object's id: no object number has
    // been taken for it.
    EXPECT_EQ(r16->object->id, -1);
    // The oldest goes first, so the resources are unlinked from within the list and not just from
    // its newest end.
    for (pdf_resource_t *r : {r16, r17, r2, r255})
        pdf_forget_resource(w.pdev(), r, resourceColorSpace);
    EXPECT_EQ(w.dev->last_resource, nullptr);
}

TEST(PdfViewerState, ElevenSavesThenUnregistered)
{
    Writer w;
    for (int i = 0; i < PDF_MAX_VIEWER_STATES; ++i)
        ASSERT_EQ(pdf_save_viewer_state(w.pdev(), &w.s), 0) << i;
    // The twelfth save is refused before anything is written: the text below has eleven q and no
    // more, so the operators in the stream stay in step with the stack.
    EXPECT_EQ(pdf_save_viewer_state(w.pdev(), &w.s), qm_error_unregistered);
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += "q\n";
    EXPECT_EQ(w.text(), eleven);
    // A substream's floor: restoring below it fails.
    w.dev->vgstack_bottom = 10;
    // Depth 11 may drop to the floor of 10; the next restore would go below it and is refused,
    // though ten states are still on the stack.
    EXPECT_EQ(pdf_restore_viewer_state(w.pdev(), &w.s), 0);
    EXPECT_EQ(pdf_restore_viewer_state(w.pdev(), &w.s), qm_error_unregistered);
    // With the floor back at 0 the ten remaining states can be taken off, and the one after that
    // finds the stack empty.
    w.dev->vgstack_bottom = 0;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(pdf_restore_viewer_state(w.pdev(), nullptr), 0);
    EXPECT_EQ(pdf_restore_viewer_state(w.pdev(), nullptr), qm_error_unregistered);
}

TEST(PdfViewerState, ARestoreBringsBackLineStateAndColours)
{
    Writer w;
    w.dev->state.half_width = 2;
    w.dev->fill_used_process_color = true;
    ASSERT_EQ(pdf_save_viewer_state(w.pdev(), nullptr), 0);
    // Both values are changed after the save, so they can come back only from the saved state.
    w.dev->state.half_width = 5;
    w.dev->fill_used_process_color = false;
    ASSERT_EQ(pdf_restore_viewer_state(w.pdev(), nullptr), 0);
    EXPECT_EQ(w.dev->state.half_width, 2);
    EXPECT_TRUE(w.dev->fill_used_process_color);
}

}  // namespace

namespace {

// Offsets are kept in 64 bits: an object that begins beyond 4 GiB is
// recorded at its position, not at what 32 bits would leave of it.
TEST(PdfObjects, OffsetsBeyondFourGigabytes)
{
    Writer w;
    FILE *xref = std::tmpfile();
    ASSERT_NE(xref, nullptr);
    w.dev->xref.file = xref;
    w.dev->FirstObjectNumber = 1;
    // Object numbers start at 1 here, so the first object's entry is the first record of the xref
    // file, read back from offset 0 below.
    w.dev->next_id = 1;
    stream out;
    s_init(&out, nullptr);
    // This stream counts positions without storing bytes, so an offset of 5 GB needs no such file.
    swrite_position_only(&out);
    // Cut to 32 bits this would be 5000000000 - 4294967296 = 705032704.
    out.position = 5000000000LL;
    // Two streams are at work: the position comes from out_strm, while the text 1 0 obj goes to
    // strm, which is what text() reads.
    w.dev->out_strm = &out;
    const long id = pdf_obj_ref(w.pdev());
    EXPECT_EQ(id, 1);
    EXPECT_EQ(pdf_open_obj(w.pdev(), id, resourceOther), 1);
    EXPECT_EQ(w.text(), "1 0 obj\n");
    pdf_xref_entry_t e;
    // Besides going back to the first entry, the seek is what C requires between writing a FILE
    // and reading it.
    std::fseek(xref, 0, SEEK_SET);
    ASSERT_EQ(std::fread(&e, sizeof e, 1, xref), 1u);
    EXPECT_EQ(e.position, 5000000000LL);
    EXPECT_EQ(e.where, 1) << "written to the output";
    std::fclose(xref);
}

}  // namespace
