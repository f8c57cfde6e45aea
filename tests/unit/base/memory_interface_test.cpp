/*
 * Checks how structure descriptors let a collector find and move the pointers inside an object.
 * Tables of offsets describe a structure that embeds another, and the tests call the descriptors'
 * procedures directly, with no allocator. Pointers into a static pool serve as recognizable
 * values: enumeration must return them in order, and relocation must shift them by a known
 * distance. The pointers are compared but never followed.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "base/memory.h"

namespace {

struct Base3 {
    void *a, *b;
    qm_const_string s;
};
const qm_ptr_element_t base3_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(Base3, a)},
    {qm_ptr_kind_struct, offsetof(Base3, b)},
    {qm_ptr_kind_const_string, offsetof(Base3, s)},
};
// Three pointers of its own and no base structure, so the offset is 0 and the supertype null.
const qm_struct_ptr_table_t base3_table = {3, 0, nullptr, base3_ptrs};
const qm_memory_struct_type_t st_base3 = qm_st_basic(sizeof(Base3), "base3", &base3_table);

struct Derived {
    void *x;
    qm_string t;
    Base3 base;
};
const qm_ptr_element_t derived_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(Derived, x)},
    {qm_ptr_kind_string, offsetof(Derived, t)},
};
// Two own pointers, then the offset of the embedded Base3 and its descriptor. Indices 0 and 1 are
// x and t, and 2 to 4 continue with the three pointers of base.
const qm_struct_ptr_table_t derived_table = {2, offsetof(Derived, base), &st_base3, derived_ptrs};
const qm_memory_struct_type_t st_derived = qm_st_basic(sizeof(Derived), "derived", &derived_table);

// A relocation that moves every pointer by a fixed displacement.
struct ShiftState {
    // Must stay the first member: the procedures receive a pointer to this part and cast it back
    // to the whole ShiftState to reach delta.
    gc_state_t common;
    ptrdiff_t delta;
};
void *shift_struct(const void *p, gc_state_t *st)
{
    return const_cast<byte *>(static_cast<const byte *>(p)) +
           reinterpret_cast<ShiftState *>(st)->delta;
}
void shift_string(qm_string *s, gc_state_t *st)
{
    // Only the data pointer moves; the length belongs to the contents and stays.
    s->data += reinterpret_cast<ShiftState *>(st)->delta;
}
void shift_const_string(qm_const_string *s, gc_state_t *st)
{
    s->data += reinterpret_cast<ShiftState *>(st)->delta;
}
// Filled by position, so the order must match the fields of gc_procs_common_t: structure, string,
// constant string.
const gc_procs_common_t shift_procs = {shift_struct, shift_string, shift_const_string};

}  // namespace

TEST(StructDescriptor, BasicEnumerationWalksOwnThenBasePointers)
{
    static byte pool[64];
    // Each pointer has its own offset in the pool and the two strings differ in length, so a
    // swapped or skipped field cannot pass unnoticed.
    Derived d = {pool + 1, {pool + 2, 5}, {pool + 3, pool + 4, {pool + 5, 7}}};
    struct {
        int index;
        const void *ptr;
        qm_ptr_type_t kind;
        uint size;
    } cases[] = {
        {0, pool + 1, &ptr_struct_procs, 0},       {1, pool + 2, &ptr_string_procs, 5},
        {2, pool + 3, &ptr_struct_procs, 0},       {3, pool + 4, &ptr_struct_procs, 0},
        {4, pool + 5, &ptr_const_string_procs, 7},
    };
    for (auto &c : cases) {
        enum_ptr_t ep = {nullptr, 0};
        qm_ptr_type_t kind =
            st_derived.enum_ptrs(nullptr, &d, sizeof d, c.index, &ep, &st_derived, nullptr);
        EXPECT_EQ(kind, c.kind) << c.index;
        EXPECT_EQ(ep.ptr, c.ptr) << c.index;
        // A zero marks the structure pointers, whose size is not checked.
        if (c.size) {
            EXPECT_EQ(ep.size, c.size) << c.index;
        }
    }
    enum_ptr_t ep;
    // Null ends the enumeration. Index 5 is one past the 2 + 3 pointers, and an object of size 0
    // has none even at index 0.
    EXPECT_EQ(st_derived.enum_ptrs(nullptr, &d, sizeof d, 5, &ep, &st_derived, nullptr), nullptr);
    EXPECT_EQ(st_derived.enum_ptrs(nullptr, &d, 0, 0, &ep, &st_derived, nullptr), nullptr);
}

TEST(StructDescriptor, BasicRelocationMovesEveryField)
{
    static byte pool[64];
    Derived d = {pool + 1, {pool + 2, 5}, {pool + 3, pool + 4, {pool + 5, 7}}};
    ShiftState st = {{&shift_procs}, 10};
    // One call must reach the embedded base as well: with a shift of 10, x goes from pool + 1 to
    // pool + 11 and base.s from pool + 5 to pool + 15.
    st_derived.reloc_ptrs(&d, sizeof d, &st_derived, &st.common);
    EXPECT_EQ(d.x, pool + 11);
    EXPECT_EQ(d.t.data, pool + 12);
    EXPECT_EQ(d.t.size, 5u);
    EXPECT_EQ(d.base.a, pool + 13);
    EXPECT_EQ(d.base.b, pool + 14);
    EXPECT_EQ(d.base.s.data, pool + 15);
}

TEST(StructDescriptor, ConstStringArrayEnumeratesEachElement)
{
    static const byte text[] = "abcdef";
    qm_const_string arr[3] = {{text, 1}, {text + 1, 2}, {text + 2, 3}};
    for (int i = 0; i < 3; ++i) {
        enum_ptr_t ep;
        ASSERT_EQ(st_const_string_element.enum_ptrs(nullptr, arr, sizeof arr, i, &ep,
                                                    &st_const_string_element, nullptr),
                  &ptr_const_string_procs);
        EXPECT_EQ(ep.ptr, text + i);
        EXPECT_EQ(ep.size, uint(i + 1));
    }
    // The element count comes from the size passed in. Index 3 is past three elements, and a size
    // one byte short of an element holds none.
    enum_ptr_t ep;
    EXPECT_EQ(st_const_string_element.enum_ptrs(nullptr, arr, sizeof arr, 3, &ep,
                                                &st_const_string_element, nullptr),
              nullptr);
    EXPECT_EQ(st_const_string_element.enum_ptrs(nullptr, arr, sizeof(qm_const_string) - 1, 0, &ep,
                                                &st_const_string_element, nullptr),
              nullptr);
}

TEST(StructDescriptor, BytestringInsideHolderMovesWithIt)
{
    static byte pool[64];
    // The data starts 4 bytes into its holder at pool + 4. After a shift of 20 the holder is at
    // pool + 24 and the data at pool + 28, so the distance of 4 is kept.
    qm_bytestring bs = {pool + 8, 4, pool + 4};
    ShiftState st = {{&shift_procs}, 20};
    reloc_bytestring(&bs, &st.common);
    EXPECT_EQ(bs.bytes, pool + 24);
    EXPECT_EQ(bs.data, pool + 28);
    enum_ptr_t ep;
    // With a holder, the object to keep alive is the holder, so it is reported as a structure
    // pointer. Without one, the data itself is reported as a string.
    EXPECT_EQ(enum_bytestring(&ep, &bs), &ptr_struct_procs);
    qm_bytestring own = {pool + 2, 3, nullptr};
    EXPECT_EQ(enum_bytestring(&ep, &own), &ptr_string_procs);
    EXPECT_EQ(ep.size, 3u);
}
