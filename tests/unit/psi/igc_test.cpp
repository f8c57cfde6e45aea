// The collector: survival and relocation, shared strings, mark-stack
// overflow, finalizers, local collections and the name sweep.
#include "vm_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "psi/idict.h"
#include "psi/igc_internal.h"

namespace {

struct Gc : VmFixture {};

int finalized = 0;
void count_finalize(void *) { ++finalized; }
const qm_memory_struct_type_t st_finalized = qm_st_simple(64, "finalized", count_finalize);

// Bytes of garbage in front of the objects that survive, so that they move.
void make_garbage(Gc *t, qm_ref_memory *mem, int n)
{
    for (int i = 0; i < n; ++i) {
        t->array(mem, 3);
        t->string(mem, "garbage-garbage");
    }
}

}  // namespace

TEST_F(Gc, LiveObjectsMoveAndKeepTheirContents)
{
    start();
    make_garbage(this, local(), 200);
    slots[0] = array(local(), 4);
    ref inner = array(local(), 2);
    ASSERT_EQ(store(inner, 0, integer(7)), 0);
    ASSERT_EQ(store(inner, 1, string(local(), "inner")), 0);
    ASSERT_EQ(store(slots[0], 0, inner), 0);
    ASSERT_EQ(store(slots[0], 1, string(local(), "hello")), 0);
    ASSERT_EQ(store(slots[0], 2, integer(42)), 0);
    make_garbage(this, local(), 200);
    ref *before = slots[0].value.refs;
    qm_memory_status_t st0, st1;
    qm_memory_status(local(), &st0);
    collect();
    qm_memory_status(local(), &st1);
    EXPECT_NE(slots[0].value.refs, before);
    EXPECT_LT(st1.used, st0.used);
    const ref *a = slots[0].value.refs;
    ASSERT_TRUE(r_has_type(a + 0, t_array));
    EXPECT_EQ(a[0].value.refs[0].value.intval, 7);
    EXPECT_EQ(text(a[0].value.refs[1]), "inner");
    EXPECT_EQ(text(a[1]), "hello");
    EXPECT_EQ(a[2].value.intval, 42);
    EXPECT_TRUE(r_has_type(a + 3, t_null));
    // No collector marks are left behind.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(r_has_attr(a + i, l_mark));
    EXPECT_FALSE(r_has_attr(&slots[0], l_mark));
    // The VM is still usable: allocate and collect again.
    make_garbage(this, local(), 50);
    collect(true);
    EXPECT_EQ(text(slots[0].value.refs[1]), "hello");
}

TEST_F(Gc, IntervalOfAStringStaysShared)
{
    start();
    make_garbage(this, local(), 100);
    ref whole = string(local(), "0123456789abcdef");
    slots[0] = whole;
    slots[1] = whole;
    slots[1].value.bytes += 4;  // a getinterval: 4 6 getinterval
    r_set_size(&slots[1], 6);
    make_garbage(this, local(), 100);
    collect();
    EXPECT_EQ(text(slots[0]), "0123456789abcdef");
    EXPECT_EQ(text(slots[1]), "456789");
    EXPECT_EQ(slots[1].value.bytes, slots[0].value.bytes + 4);
    slots[0].value.bytes[5] = 'X';
    EXPECT_EQ(text(slots[1]), "4X6789");
}

TEST_F(Gc, EmptyStringAndEmptyArray)
{
    start();
    slots[0] = string(local(), "");
    slots[1] = array(local(), 0);
    collect();
    EXPECT_EQ(slots[0].value.bytes, nullptr);
    EXPECT_EQ(slots[1].value.refs, nullptr);
    EXPECT_EQ(r_size(&slots[1]), 0u);
}

TEST_F(Gc, ChainLongerThanTheMarkStackIsMarkedCompletely)
{
    start();
    // A chain of 3000 nested arrays, each [next "string" i].
    constexpr int depth = 3000;
    ref head = array(local(), 3);
    slots[0] = head;
    ref cur = head;
    for (int i = 0; i < depth; ++i) {
        make_garbage(this, local(), 1);
        ref next = array(local(), 3);
        ASSERT_EQ(store(cur, 0, next), 0);
        ASSERT_EQ(store(cur, 1, string(local(), "s" + std::to_string(i))), 0);
        ASSERT_EQ(store(cur, 2, integer(i)), 0);
        cur = next;
    }
    // Eight entries and no other segments: marking must rescan.
    const gc_mark_stack_limits tiny = {8, false, false};
    collect(false, &tiny);
    const ref *p = &slots[0];
    for (int i = 0; i < depth; ++i) {
        const ref *elts = p->value.refs;
        ASSERT_EQ(elts[2].value.intval, i) << "at depth " << i;
        ASSERT_EQ(text(elts[1]), "s" + std::to_string(i)) << "at depth " << i;
        p = elts;
    }
    EXPECT_TRUE(r_has_type(p->value.refs, t_null));
}

TEST_F(Gc, FinalizerRunsOnceForGarbage)
{
    start();
    finalized = 0;
    void *keep = qm_alloc_struct(local(), &st_finalized, "test");
    void *lose = qm_alloc_struct(local(), &st_finalized, "test");
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(lose, nullptr);
    make_struct(&slots[0], 0, keep);
    slots[0].type_attrs |= avm_local;
    collect();
    EXPECT_EQ(finalized, 1);
    collect();
    collect(true);
    EXPECT_EQ(finalized, 1);
    slots[0] = integer(0);
    collect();
    EXPECT_EQ(finalized, 2);
}

TEST_F(Gc, LocalCollectionMovesNoGlobalObject)
{
    start();
    make_garbage(this, global(), 100);
    ref g = array(global(), 2);
    ref gs = string(global(), "global");
    ASSERT_EQ(store(g, 0, gs), 0);
    ref g2 = array(global(), 1);
    ASSERT_EQ(store(g, 1, g2), 0);
    slots[0] = g;
    make_garbage(this, global(), 100);
    make_garbage(this, local(), 100);
    // A local array holding global objects, reachable only from a global one
    // through nothing: it is a root of its own.
    slots[1] = array(local(), 2);
    ASSERT_EQ(store(slots[1], 0, g), 0);
    ASSERT_EQ(store(slots[1], 1, string(local(), "local")), 0);
    ref *gv = g.value.refs;
    byte *gsv = gs.value.bytes;
    collect();
    EXPECT_EQ(slots[0].value.refs, gv);
    EXPECT_EQ(slots[0].value.refs[0].value.bytes, gsv);
    EXPECT_EQ(slots[0].value.refs[1].value.refs, g2.value.refs);
    EXPECT_EQ(slots[1].value.refs[0].value.refs, gv);
    EXPECT_EQ(text(slots[1].value.refs[1]), "local");
    // A global collection may move them, and keeps the contents.
    collect(true);
    EXPECT_EQ(text(slots[0].value.refs[0]), "global");
    EXPECT_EQ(slots[1].value.refs[0].value.refs, slots[0].value.refs);
}

namespace {

// A structure of two refs, as fonts and graphics states hold them.
struct two_refs {
    ref r[2];
};
const qm_memory_struct_type_t st_two_refs = {
    sizeof(two_refs),      "two_refs", nullptr, ref_struct_clear_marks, ref_struct_enum_ptrs,
    ref_struct_reloc_ptrs, nullptr,    nullptr};

// Structures in global VM that were never collected point at each other and
// at local objects nothing else reaches, in both allocation orders and
// across chunks (the chunks of global VM are walked one after the other and
// a structure can be reached from another before its own chunk's turn).
// A local collection must keep and relocate those local objects and leave
// the global structures in place, with the default mark stack and with one
// that overflows at once.
struct GcGlobalStructures : Gc {
    void check(const gc_mark_stack_limits *limits);
};

}  // namespace

void GcGlobalStructures::check(const gc_mark_stack_limits *limits)
{
    start(2000);
    constexpr int pairs = 6;
    std::vector<two_refs *> firsts, seconds;
    for (int i = 0; i < pairs; ++i) {
        auto *a = static_cast<two_refs *>(qm_alloc_struct(global(), &st_two_refs, "test"));
        make_garbage(this, global(), 20);  // the second one in a later chunk
        auto *b = static_cast<two_refs *>(qm_alloc_struct(global(), &st_two_refs, "test"));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Even pairs: the earlier one points at the later one; odd
        // pairs the other way round. Only the first of each is a root.
        two_refs *from = i % 2 == 0 ? a : b, *to = i % 2 == 0 ? b : a;
        make_struct(&from->r[0], 0, to);
        from->r[0].type_attrs |= avm_global;
        make_null(&from->r[1]);
        make_garbage(this, local(), 30);
        to->r[0] = string(local(), "local " + std::to_string(i));
        ref arr = array(local(), 1);
        ASSERT_EQ(store(arr, 0, integer(100 + i)), 0);
        to->r[1] = arr;
        make_struct(&slots[i], 0, from);
        slots[i].type_attrs |= avm_global;
        firsts.push_back(from);
        seconds.push_back(to);
    }
    make_garbage(this, local(), 200);
    for (int round = 0; round < 3; ++round) {
        collect(round == 2, limits);
        for (int i = 0; i < pairs; ++i) {
            // The global structures did not move (a global collection
            // may move them: follow the roots).
            auto *from = static_cast<two_refs *>(slots[i].value.pstruct);
            if (round < 2) {
                EXPECT_EQ(from, firsts[i]);
                EXPECT_EQ(from->r[0].value.pstruct, seconds[i]);
                // Their headers say untraced: nothing relocates them.
                EXPECT_EQ(o_mark_field(obj_header_of(from)), o_untraced);
                EXPECT_EQ(o_mark_field(obj_header_of(seconds[i])), o_untraced);
            }
            const auto *to = static_cast<const two_refs *>(from->r[0].value.pstruct);
            ASSERT_TRUE(r_has_type(&to->r[0], t_string)) << "pair " << i << " round " << round;
            EXPECT_EQ(text(to->r[0]), "local " + std::to_string(i)) << "round " << round;
            ASSERT_TRUE(r_has_type(&to->r[1], t_array));
            EXPECT_EQ(to->r[1].value.refs[0].value.intval, 100 + i) << "round " << round;
            EXPECT_FALSE(r_has_attr(&to->r[0], l_mark));
            EXPECT_FALSE(r_has_attr(&to->r[1], l_mark));
        }
        make_garbage(this, local(), 100);
        make_garbage(this, global(), 10);
    }
}

TEST_F(GcGlobalStructures, LocalObjectsReachedOnlyThroughThemSurvive)
{
    check(&gc_default_mark_stack_limits);
}

TEST_F(GcGlobalStructures, LocalObjectsReachedOnlyThroughThemSurviveAnOverflowingMarkStack)
{
    const gc_mark_stack_limits tiny = {2, false, false};
    check(&tiny);
}

// Pointer-free blocks of global VM (byte blocks, simple structures) between
// structures that hold local objects: a local collection passes them by.
// They stay where they are with their bytes and untraced headers, and the
// local objects the structures beside them hold survive and relocate, in
// every round, and nothing finalizes the simple structures until a global
// collection frees them (nothing reaches them).
TEST_F(Gc, PointerFreeGlobalBlocksBesideStructuresHoldingLocalObjects)
{
    start(2000);
    finalized = 0;
    constexpr int n = 8;
    std::vector<byte *> blocks;
    std::vector<void *> simples;
    for (int i = 0; i < n; ++i) {
        byte *b = qm_alloc_bytes(global(), 40, "test bytes");
        void *s = qm_alloc_struct(global(), &st_finalized, "test simple");
        auto *t = static_cast<two_refs *>(qm_alloc_struct(global(), &st_two_refs, "test"));
        ASSERT_NE(b, nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(t, nullptr);
        std::memset(b, 'a' + i, 40);
        std::memset(s, 'A' + i, 64);
        make_garbage(this, local(), 10);
        t->r[0] = string(local(), "local " + std::to_string(i));
        make_null(&t->r[1]);
        make_struct(&slots[i], 0, t);
        slots[i].type_attrs |= avm_global;
        blocks.push_back(b);
        simples.push_back(s);
        make_garbage(this, global(), 5);
    }
    for (int round = 0; round < 3; ++round) {
        make_garbage(this, local(), 100);
        collect(round == 2);
        for (int i = 0; i < n; ++i) {
            const auto *t = static_cast<const two_refs *>(slots[i].value.pstruct);
            ASSERT_TRUE(r_has_type(&t->r[0], t_string)) << "structure " << i << " round " << round;
            EXPECT_EQ(text(t->r[0]), "local " + std::to_string(i)) << "round " << round;
            if (round == 2)
                continue;
            EXPECT_EQ(o_mark_field(obj_header_of(blocks[i])), o_untraced);
            EXPECT_EQ(o_mark_field(obj_header_of(simples[i])), o_untraced);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(blocks[i]), 40),
                      std::string(40, char('a' + i)));
            EXPECT_EQ(std::string(static_cast<const char *>(simples[i]), 64),
                      std::string(64, char('A' + i)));
        }
        EXPECT_EQ(finalized, round == 2 ? n : 0) << "round " << round;
    }
}

TEST_F(Gc, GlobalCollectionSweepsUnreachableNames)
{
    start();
    ref kept, lost;
    ASSERT_EQ(names_ref(names(), reinterpret_cast<const byte *>("kept-name"), 9, &kept, 1), 0);
    ASSERT_EQ(names_ref(names(), reinterpret_cast<const byte *>("lost-name"), 9, &lost, 1), 0);
    slots[0] = array(local(), 1);
    ASSERT_EQ(store(slots[0], 0, kept), 0);
    collect();  // a local collection sweeps no names
    ref probe;
    EXPECT_EQ(names_ref(names(), reinterpret_cast<const byte *>("lost-name"), 9, &probe, -1), 0);
    collect(true);
    EXPECT_EQ(names_ref(names(), reinterpret_cast<const byte *>("lost-name"), 9, &probe, -1),
              qm_error_undefined);
    ASSERT_EQ(names_ref(names(), reinterpret_cast<const byte *>("kept-name"), 9, &probe, -1), 0);
    EXPECT_EQ(names_index(names(), &probe), names_index(names(), &slots[0].value.refs[0]));
    const byte *chars;
    unsigned len;
    name_string_of(names(), &slots[0].value.refs[0], &chars, &len);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), "kept-name");
}

TEST_F(Gc, ShortPackedIntervalRelocatesToTheSamePosition)
{
    start();
    make_garbage(this, local(), 100);
    // A short packed array of 12 integers in a block of refs (two refs' worth
    // of 2-byte elements, padded), then an interval of its last 5 elements.
    ref blk = array(local(), 2);
    auto *pk = reinterpret_cast<ref_packed *>(blk.value.refs);
    for (int i = 0; i < 16; ++i)
        pk[i] =
            ref_packed(pt_tag(pt_integer) + (i < 12 ? unsigned(i + 100 - packed_min_intval) : 0));
    ref sub;
    make_packed_array(&sub, t_shortarray, a_readonly | avm_local, 5, pk + 7);
    slots[0] = sub;
    make_garbage(this, local(), 100);
    collect();
    const ref_packed *p = slots[0].value.packed;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int(p[i] & packed_value_mask) + packed_min_intval, 107 + i);
}

TEST_F(Gc, DictionariesKeepTheirEntriesInsideAndOutsideASave)
{
    start();
    ref d;
    ASSERT_EQ(dict_alloc(local(), 8, &d), 0);
    slots[0] = d;
    auto key = [&](const char *s) {
        ref k;
        EXPECT_EQ(
            names_ref(names(), reinterpret_cast<const byte *>(s), unsigned(std::strlen(s)), &k, 1),
            0);
        return k;
    };
    for (int i = 0; i < 6; ++i) {
        ref k = key(("key" + std::to_string(i)).c_str()),
            v = string(local(), "value" + std::to_string(i));
        ASSERT_GE(dict_put(&slots[0], &k, &v, nullptr), 0);
        make_garbage(this, local(), 20);
    }
    const uint32_t id = save();
    ref k0 = key("key0"), changed = integer(99);
    ASSERT_EQ(dict_put(&slots[0], &k0, &changed, nullptr), 0);
    // A new key goes into a packed key slot, which restore puts back too.
    ref knew = key("key-new"), vnew = integer(7);
    ASSERT_EQ(dict_put(&slots[0], &knew, &vnew, nullptr), 1);
    make_garbage(this, local(), 50);
    collect();
    collect(true);
    ref *pv = nullptr;
    ASSERT_EQ(dict_find(&slots[0], &k0, &pv), 1);
    EXPECT_EQ(pv->value.intval, 99);
    restore(id);
    collect();
    EXPECT_EQ(dict_find(&slots[0], &knew, &pv), 0);
    EXPECT_EQ(dict_length(&slots[0]), 6u);
    for (int i = 0; i < 6; ++i) {
        ref k = key(("key" + std::to_string(i)).c_str());
        ASSERT_EQ(dict_find(&slots[0], &k, &pv), 1) << i;
        EXPECT_EQ(text(*pv), "value" + std::to_string(i));
    }
}

// Strings that cover whole 64-byte quanta, parts of quanta and runs of dead
// quanta between them keep their bytes when they are packed together.
TEST_F(Gc, StringsSpanningWholeQuantaKeepTheirBytes)
{
    start();
    std::vector<std::string> want;
    unsigned kept = 0;
    for (unsigned i = 0; i < 40 && kept < nroots; ++i) {
        const unsigned len = 1 + (i * 37) % 300;  // 1 to 300 bytes
        std::string s(len, '\0');
        for (unsigned k = 0; k < len; ++k)
            s[k] = char('a' + (i + k) % 26);
        ref r = string(local(), s);
        if (i % 3 != 1) {  // every third string is garbage
            slots[kept++] = r;
            want.push_back(s);
        }
        // Dead quanta between them, now and then a run of more than eight.
        string(local(), std::string(64 * (1 + i % 4) + (i % 5 == 0 ? 700 : 0), 'x'));
    }
    collect();
    for (unsigned i = 0; i < kept; ++i)
        EXPECT_EQ(text(slots[i]), want[i]) << "string " << i;
    collect(true);
    for (unsigned i = 0; i < kept; ++i)
        EXPECT_EQ(text(slots[i]), want[i]) << "string " << i;
}

// Chunks whose strings all died give their whole string area back, beside
// chunks that keep some: large strings in chunks of their own and small ones
// next to a live array; a second collection finds everything where it was.
TEST_F(Gc, ChunksWithOnlyDeadStringsGiveTheirStringAreaBack)
{
    start();
    const std::string big_live(60000, 'L');
    slots[0] = array(local(), 2);
    for (int i = 0; i < 20; ++i)
        string(local(), "dead small string");
    string(local(), std::string(50000, 'D'));
    slots[1] = string(local(), big_live);
    string(local(), std::string(40000, 'E'));
    slots[2] = string(local(), "kept");
    ASSERT_EQ(store(slots[0], 1, slots[2]), 0);
    for (int pass = 0; pass < 2; ++pass) {
        collect();
        EXPECT_EQ(text(slots[1]), big_live);
        EXPECT_EQ(text(slots[2]), "kept");
        EXPECT_EQ(text(slots[0].value.refs[1]), "kept");
        unsigned long dead_bytes_left = 0;
        for (chunk_t *cp = local()->cfirst; cp != nullptr; cp = cp->cnext) {
            const chunk_t *view = cp == local()->pcc ? &local()->cc : cp;
            const bool holds =
                (slots[1].value.bytes >= view->ctop && slots[1].value.bytes < view->climit) ||
                (slots[2].value.bytes >= view->ctop && slots[2].value.bytes < view->climit);
            if (!holds)
                dead_bytes_left += (unsigned long)(view->climit - view->ctop);
        }
        EXPECT_EQ(dead_bytes_left, 0u) << "pass " << pass;
    }
}

// Pacing: after a collection the next one falls due after twice as many new bytes
// as the collection walked, the VM threshold being the minimum.
TEST_F(Gc, NextCollectionWaitsForTwiceTheBytesTheLastOneWalked)
{
    start();
    qm_memory_set_vm_threshold(local(), 100000);
    qm_memory_set_vm_reclaim(local(), true);
    slots[0] = array(local(), 1);
    ref chain = slots[0];
    for (int i = 0; i < 3000; ++i) {  // about 1.5 MB of live arrays
        ref next = array(local(), 30);
        ASSERT_EQ(store(chain, 0, next), 0);
        chain = next;
    }
    collect();
    unsigned long walked = 0;
    for (qm_ref_memory *m : dmem.spaces.memories.indexed) {
        if (m == nullptr)
            continue;
        walked += m->allocated + m->previous_status.allocated;
        auto *stable = static_cast<qm_ref_memory *>(m->stable_memory);
        if (stable != m)
            walked += stable->allocated + stable->previous_status.allocated;
    }
    EXPECT_GT(walked, 1000000u);
    EXPECT_EQ(local()->gc_walked, walked);
    EXPECT_EQ(local()->limit,
              local()->gc_allocated + 2 * walked - local()->previous_status.allocated);
    // A threshold above twice what the collection walks stays in charge.
    qm_memory_set_vm_threshold(local(), 10000000);
    collect();
    EXPECT_LT(2 * local()->gc_walked, 10000000u);
    EXPECT_EQ(local()->limit,
              local()->gc_allocated + 10000000u - local()->previous_status.allocated);
}

namespace {

// A ref block laid out unit by unit: a packed group (8 bytes) or a full ref
// (16 bytes), as a mixed packed array holds them.
struct block_item {
    bool packed;
    ref_packed words[4];  // packed: the group
    ref full;             // full: the ref
};

// Writes the items into body and returns the bytes used.
size_t lay_out(const std::vector<block_item> &items, byte *body)
{
    size_t at = 0;
    for (const block_item &it : items) {
        if (it.packed) {
            std::memcpy(body + at, it.words, sizeof it.words);
            at += 8;
        } else {
            std::memcpy(body + at, &it.full, sizeof(ref));
            at += 16;
        }
    }
    return at;
}

// The element walk: whether a full ref of the block has a space at least min_collect.
bool walk_finds_collected(const std::vector<block_item> &items, unsigned min_collect)
{
    for (const block_item &it : items)
        if (!it.packed && r_space(&it.full) >= min_collect)
            return true;
    return false;
}

// A full ref whose value's first word looks like the first word of a local
// (or global) ref: the filter may take it for one, never the reverse.
ref lookalike_int(uint16_t low)
{
    ref r;
    make_int(&r, int(0x12340000u | low));
    return r;
}

}  // namespace

// The block filter of a local collection answers for every layout of
// packed groups and full refs: whenever the element walk finds a full ref
// of a collected space (at any unit, before or after packed groups, in the
// vector part or the tail of any block length), and for blocks that end in
// a short packed group. It may say yes for a value that looks like a
// collected ref; it says no for a block of only older refs.
TEST(GcBlockFilter, NeverMissesACollectedRef)
{
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<byte> buf(sizeof(obj_header_t) + 64 * 16 + 16);
    auto *pre = reinterpret_cast<obj_header_t *>(buf.data());
    byte *body = reinterpret_cast<byte *>(pre + 1);
    const unsigned spaces[] = {0, avm_system, avm_global, avm_local};
    int found = 0, alarms = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<block_item> items;
        const unsigned n = 1 + rnd(40);
        bool lookalike = false;
        for (unsigned i = 0; i < n; ++i) {
            block_item it{};
            it.packed = rnd(2) == 0;
            if (it.packed) {
                for (ref_packed &w : it.words)
                    w = ref_packed(packed_min_packed + rnd(0xc000));
            } else if (rnd(4) == 0) {
                // Values whose first word is 0x000c or 0x0008.
                it.full = lookalike_int(rnd(2) == 0 ? avm_local : avm_global);
                lookalike = true;
            } else {
                // Values whose first word has neither space bit.
                make_int(&it.full, int(16 * rnd(1000)));
                const unsigned space = spaces[rnd(trial % 3 == 0 ? 4 : 3)];
                it.full.type_attrs = uint16_t((it.full.type_attrs & ~avm_mask) | space);
            }
            items.push_back(it);
        }
        size_t size = lay_out(items, body);
        // Some blocks end in a group of fewer than four packed words.
        if (items.back().packed && rnd(2) == 0)
            size -= 2 * (1 + rnd(3));
        pre->size = uint32_t(size);
        for (unsigned min_collect : {avm_global, avm_local}) {
            const bool walk = walk_finds_collected(items, min_collect);
            const bool filter = block_may_hold_collected_refs(pre, min_collect);
            if (walk) {
                ++found;
                ASSERT_TRUE(filter) << "trial " << trial << " min_collect " << min_collect;
            } else if (filter) {
                ++alarms;
                EXPECT_TRUE(lookalike)
                    << "trial " << trial << ": an alarm without a look-alike value";
            }
        }
    }
    // Both kinds of answers were exercised.
    EXPECT_GT(found, 1000);
    EXPECT_GT(alarms, 100);
}

// Local strings that only blocks of global VM hold (as forced stores leave
// them), each at a different unit of a block of packed groups and full refs
// whose values look like local refs: every local collection keeps and
// relocates each string, whichever part of the filter sees its unit.
TEST_F(Gc, LocalStringsHeldOnlyByGlobalMixedBlocks)
{
    start();
    struct held {
        ref *slot;
        std::string text;
    };
    std::vector<held> helds;
    int root = 0;
    for (unsigned n = 1; n <= 24; n += 1) {
        for (unsigned k = 0; k < n; k += (n > 12 ? 3 : 1)) {
            // n items, the local string at item k; the others alternate
            // packed groups and look-alike full refs in a pattern of n and k.
            std::vector<block_item> items;
            for (unsigned i = 0; i < n; ++i) {
                block_item it{};
                it.packed = ((i * 7 + n + k) % 3) != 0;
                if (it.packed) {
                    for (unsigned w = 0; w < 4; ++w)
                        it.words[w] = ref_packed(pt_tag(pt_integer) + ((i + w) & 0x7ff));
                } else {
                    it.full = lookalike_int(i % 2 == 0 ? avm_local : 0x0d);
                }
                items.push_back(it);
            }
            items[k].packed = false;
            make_garbage(this, local(), 3);
            const std::string s = "held " + std::to_string(n) + "/" + std::to_string(k);
            items[k].full = string(local(), s);
            size_t bytes = 0;
            for (const block_item &it : items)
                bytes += it.packed ? 8 : 16;
            ref blk;
            ASSERT_EQ(
                qm_alloc_ref_array(global(), &blk, a_all, unsigned((bytes + 15) / 16), "test"), 0);
            byte *body = reinterpret_cast<byte *>(blk.value.refs);
            const size_t used = lay_out(items, body);
            if (used % 16 != 0) {
                // A trailing group of fillers.
                const ref_packed fill[4] = {packed_integer_filler, packed_integer_filler,
                                            packed_integer_filler, packed_integer_filler};
                std::memcpy(body + used, fill, sizeof fill);
            }
            size_t at = 0;
            for (unsigned i = 0; i < k; ++i)
                at += items[i].packed ? 8 : 16;
            helds.push_back({reinterpret_cast<ref *>(body + at), s});
            // The block is reachable (for the global collection at the end)
            // from a root of global space, which a local collection does not follow.
            if (root < int(nroots)) {
                make_tasv(&slots[root], t_mixedarray, a_all | avm_global, 0);
                slots[root].value.packed = reinterpret_cast<const ref_packed *>(body);
                ++root;
            }
            make_garbage(this, global(), 1);
        }
    }
    ASSERT_GT(helds.size(), 150u);
    for (int round = 0; round < 3; ++round) {
        std::vector<const byte *> before;
        for (const held &h : helds)
            before.push_back(h.slot->value.bytes);
        make_garbage(this, local(), 300);
        collect();
        size_t moved = 0;
        for (size_t i = 0; i < helds.size(); ++i) {
            const ref *r = helds[i].slot;
            ASSERT_TRUE(r_has_type(r, t_string)) << helds[i].text;
            ASSERT_EQ(text(*r), helds[i].text) << "round " << round;
            EXPECT_FALSE(r_has_attr(r, l_mark)) << helds[i].text;
            moved += r->value.bytes != before[i];
        }
        // The first time, the garbage in front of them made the strings move.
        if (round == 0)
            EXPECT_GT(moved, helds.size() / 2);
    }
}

// Packed arrays side by side in blocks of refs, with groups of four wholly
// dead between kept ones and groups kept only in part by intervals: every
// kept element keeps its value and loses its mark, whatever moves.
TEST_F(Gc, PackedGroupsPartlyLiveKeepTheirElements)
{
    start();
    struct interval {
        unsigned start, len;
    };
    // Intervals of a block of 64 packed integers (16 groups).
    const std::vector<std::vector<interval>> cases = {
        {{0, 64}},                   // all of it
        {{0, 4}, {60, 4}},           // the groups between dead
        {{1, 1}, {6, 3}, {33, 9}},   // parts of groups, dead groups between
        {{62, 2}},                   // the last group only
        {{3, 2}, {40, 1}, {47, 2}},  // intervals across group boundaries
    };
    auto value = [](unsigned c, unsigned i) { return int(c * 64 + i) - 1000; };
    unsigned slot = 0;
    std::vector<std::pair<unsigned, interval>> kept;  // case, interval
    for (unsigned c = 0; c < cases.size(); ++c) {
        make_garbage(this, local(), 20);
        ref blk = array(local(), 17);  // 64 packed words, then a full ref
        auto *pk = reinterpret_cast<ref_packed *>(blk.value.refs);
        for (unsigned i = 0; i < 64; ++i)
            pk[i] = ref_packed(pt_tag(pt_integer) + unsigned(value(c, i) - packed_min_intval));
        blk.value.refs[16] = integer(int(c));
        for (const interval &iv : cases[c]) {
            make_packed_array(&slots[slot++], t_shortarray, a_readonly | avm_local, iv.len,
                              pk + iv.start);
            kept.push_back({c, iv});
        }
        make_garbage(this, local(), 20);
    }
    for (bool global : {false, true}) {
        collect(global);
        for (unsigned k = 0; k < kept.size(); ++k) {
            const auto &[c, iv] = kept[k];
            ASSERT_EQ(r_size(&slots[k]), iv.len);
            const ref_packed *p = slots[k].value.packed;
            for (unsigned i = 0; i < iv.len; ++i) {
                EXPECT_EQ(p[i] & lp_mark, 0) << "case " << c << " element " << iv.start + i;
                EXPECT_EQ(int(p[i] & packed_value_mask) + packed_min_intval, value(c, iv.start + i))
                    << "case " << c << " element " << iv.start + i << (global ? " (global)" : "");
            }
        }
    }
}

// Blocks that follow the survivors of a collection, with nothing dead in
// front of them: when nothing dies they stay where they are; when a block
// loses elements inside, or a block dies, the intervals and strings after
// the loss move and everything keeps its elements and bytes.
TEST_F(Gc, IntervalsAndStringsBeforeAndAfterTheFirstLossOfAChunk)
{
    start();
    struct loss_case {
        const char *name;
        bool dead_block;     // a dead block in front of the others
        bool lost_elements;  // the first block keeps only its ends
        // Two kept strings, the first made first, and the length of a dead
        // one between them (0: none).
        unsigned first_len, dead_len, second_len;
    };
    const loss_case cases[] = {
        {"nothing dies", false, false, 150, 0, 70},
        {"elements lost inside a block", false, true, 128, 0, 20},
        {"a dead block first", true, false, 128, 10, 20},
        {"a dead string only", false, false, 150, 100, 70},
        {"a dead byte after a whole quantum", false, false, 64, 1, 63},
    };
    for (const loss_case &c : cases)
        for (bool global : {false, true}) {
            for (ref &r : slots)
                make_null(&r);
            collect(true);
            if (c.dead_block)
                array(local(), 6);
            ref blk = array(local(), 8);
            for (unsigned i = 0; i < 8; ++i)
                ASSERT_EQ(store(blk, i, integer(int(100 + i))), 0);
            ref after = array(local(), 3);
            for (unsigned i = 0; i < 3; ++i)
                ASSERT_EQ(store(after, i, integer(int(200 + i))), 0);
            if (c.lost_elements) {
                slots[0] = blk;
                r_set_size(&slots[0], 2);
                slots[1] = blk;
                slots[1].value.refs += 6;
                r_set_size(&slots[1], 2);
            } else {
                slots[0] = blk;
            }
            slots[2] = after;
            const std::string first(c.first_len, 'a'), second(c.second_len, 'b');
            slots[3] = string(local(), first);
            if (c.dead_len != 0)
                string(local(), std::string(c.dead_len, '-'));
            slots[4] = string(local(), second);
            ASSERT_EQ(store(after, 1, slots[4]), 0);
            const ref *blk_at = blk.value.refs, *after_at = after.value.refs;
            const byte *s3_at = slots[3].value.bytes, *s4_at = slots[4].value.bytes;
            collect(global);
            const std::string where = std::string(c.name) + (global ? " (global)" : " (local)");
            if (c.lost_elements) {
                EXPECT_EQ(slots[0].value.refs[0].value.intval, 100) << where;
                EXPECT_EQ(slots[0].value.refs[1].value.intval, 101) << where;
                EXPECT_EQ(slots[1].value.refs[0].value.intval, 106) << where;
                EXPECT_EQ(slots[1].value.refs[1].value.intval, 107) << where;
                EXPECT_EQ(slots[0].value.refs, blk_at) << where;
                EXPECT_NE(slots[1].value.refs, blk_at + 6) << where;
                EXPECT_NE(slots[2].value.refs, after_at) << where;
            } else {
                for (unsigned i = 0; i < 8; ++i)
                    EXPECT_EQ(slots[0].value.refs[i].value.intval, int(100 + i)) << where;
                EXPECT_EQ(slots[0].value.refs == blk_at, !c.dead_block) << where;
                EXPECT_EQ(slots[2].value.refs == after_at, !c.dead_block) << where;
            }
            EXPECT_EQ(slots[2].value.refs[0].value.intval, 200) << where;
            EXPECT_EQ(slots[2].value.refs[2].value.intval, 202) << where;
            EXPECT_EQ(text(slots[2].value.refs[1]), second) << where;
            EXPECT_EQ(text(slots[3]), first) << where;
            EXPECT_EQ(text(slots[4]), second) << where;
            EXPECT_EQ(slots[3].value.bytes, s3_at) << where;
            EXPECT_EQ(slots[4].value.bytes == s4_at, c.dead_len == 0) << where;
            EXPECT_EQ(slots[2].value.refs[1].value.bytes, slots[4].value.bytes) << where;
        }
}

// Strings kept whole or only in part, each inside one word of the mark table
// or across two: 64-byte strings behind dead strings of every length from 0
// to 63 bytes, so that some of them fill a word of their own.
TEST_F(Gc, StringsKeptWholeOrInPartWithinAndAcrossMarkWords)
{
    start();
    make_garbage(this, local(), 50);
    slots[0] = array(local(), 64);
    slots[1] = array(local(), 64);
    std::vector<std::string> want(64);
    auto text_of = [](unsigned i) {
        std::string s(64, '\0');
        for (unsigned k = 0; k < 64; ++k)
            s[k] = char('A' + (i * 7 + k) % 58);
        return s;
    };
    for (unsigned i = 0; i < 64; ++i) {
        if (i != 0)
            string(local(), std::string(i, '-'));
        const std::string s = text_of(i);
        ref r = string(local(), s);
        if (i % 2 == 0) {
            ASSERT_EQ(store(slots[0], i, r), 0);
            want[i] = s;
        } else {
            // An interval of 1 to 40 bytes at an offset of 0 to 23.
            const unsigned off = i % 24, len = 1 + (i * 5) % 40;
            r.value.bytes += off;
            r_set_size(&r, len);
            ASSERT_EQ(store(slots[1], i, r), 0);
            want[i] = s.substr(off, len);
        }
    }
    qm_memory_status_t st0, st1;
    qm_memory_status(local(), &st0);
    for (bool global : {false, true}) {
        collect(global);
        for (unsigned i = 0; i < 64; ++i)
            EXPECT_EQ(text(slots[i % 2].value.refs[i]), want[i])
                << "string " << i << (global ? " (global)" : "");
    }
    qm_memory_status(local(), &st1);
    EXPECT_LT(st1.used, st0.used);
}

// Objects with finalizers in a row, the dead ones in the middle, at the end
// only, at the start or nowhere: each dead one is finalized once and the
// live ones keep their contents where they move and where they stay.
TEST_F(Gc, FinalizersRunForDeadObjectsWhereverTheyLie)
{
    start();
    const char *const patterns[] = {"KKKDKK", "KKKKKD", "DKKKKK", "KKKKKK", "KDKDKD"};
    for (const char *pat : patterns) {
        for (bool global : {false, true}) {
            finalized = 0;
            const unsigned n = unsigned(std::strlen(pat));
            unsigned dead = 0;
            for (unsigned i = 0; i < n; ++i) {
                auto *obj = static_cast<byte *>(qm_alloc_struct(local(), &st_finalized, "test"));
                ASSERT_NE(obj, nullptr);
                std::memset(obj, int('a' + i), 64);
                // A live array after each but the last, so that what follows
                // a dead one moves and the last object ends the chunk's objects.
                if (i + 1 < n) {
                    slots[2 * i + 1] = array(local(), 2);
                    slots[2 * i + 1].value.refs[0] = integer(int(i));
                }
                if (pat[i] == 'D') {
                    ++dead;
                    continue;
                }
                make_struct(&slots[2 * i], 0, obj);
                slots[2 * i].type_attrs |= avm_local;
            }
            collect(global);
            EXPECT_EQ(finalized, int(dead)) << pat;
            for (unsigned i = 0; i < n; ++i) {
                if (i + 1 < n)
                    EXPECT_EQ(slots[2 * i + 1].value.refs[0].value.intval, int(i)) << pat;
                if (pat[i] == 'D')
                    continue;
                const auto *obj = static_cast<const byte *>(slots[2 * i].value.pstruct);
                for (unsigned k = 0; k < 64; ++k)
                    ASSERT_EQ(obj[k], byte('a' + i)) << pat << " object " << i;
            }
            for (unsigned i = 0; i < 2 * n; ++i)
                make_null(&slots[i]);
            collect(global);
            EXPECT_EQ(finalized, int(n)) << pat;
        }
    }
}

// An interval that begins inside a kept group of packed elements, with a
// dead group before it and right after it a full ref whose first word has
// the packed mark's bit set: its new address is found through that full
// ref, element by element, and not by stepping four words from the middle
// of the group.
TEST_F(Gc, PackedIntervalBeginningInsideAGroupBeforeAFullRef)
{
    start();
    for (unsigned first = 0; first < 4; ++first) {
        make_garbage(this, local(), 30);
        // Eight packed words (a dead group, then a kept one), a real, an integer.
        ref blk = array(local(), 3);
        auto *pk = reinterpret_cast<ref_packed *>(blk.value.refs);
        for (unsigned i = 0; i < 8; ++i)
            pk[i] =
                ref_packed(pt_tag(pt_integer) + unsigned(int(first * 10 + i) - packed_min_intval));
        make_real(&blk.value.refs[1], 2.5f);  // t_real: the bit of lp_mark is set in its first word
        blk.value.refs[2] = integer(int(first));
        make_packed_array(&slots[2 * first], t_mixedarray, a_readonly | avm_local, 4 - first,
                          pk + 4 + first);
        slots[2 * first + 1] = blk;
        slots[2 * first + 1].value.refs = blk.value.refs + 1;  // the real and the integer
        r_set_size(&slots[2 * first + 1], 2);
        make_garbage(this, local(), 30);
    }
    for (bool global : {false, true}) {
        collect(global);
        for (unsigned first = 0; first < 4; ++first) {
            const ref_packed *p = slots[2 * first].value.packed;
            const ref *full = slots[2 * first + 1].value.refs;
            ASSERT_TRUE(r_has_type(full, t_real))
                << "interval from " << first << (global ? " (global)" : "");
            EXPECT_EQ(full[1].value.intval, int(first));
            EXPECT_EQ(reinterpret_cast<const ref_packed *>(full), p + (4 - first));
            for (unsigned i = 0; i < 4 - first; ++i)
                EXPECT_EQ(int(p[i] & packed_value_mask) + packed_min_intval,
                          int(first * 10 + 4 + first + i))
                    << "interval from " << first << (global ? " (global)" : "");
        }
    }
}

namespace {

// Chunks at made-up addresses (never dereferenced) and the locator built
// over their ranges, as a collection builds it.
struct GcLocator : VmFixture {
    std::vector<chunk_t> chunks;
    std::vector<gc_chunk_range> ranges;
    igc_state_t st{};

    // Ranges [lo, lo + size) of chunks of their own.
    void build(const std::vector<std::pair<uintptr_t, uintptr_t>> &spans)
    {
        chunks.assign(spans.size(), chunk_t{});
        ranges.clear();
        for (size_t i = 0; i < spans.size(); ++i) {
            chunks[i].cbase = reinterpret_cast<byte *>(spans[i].first);
            chunks[i].cend = reinterpret_cast<byte *>(spans[i].first + spans[i].second);
            ranges.push_back({spans[i].first, spans[i].first + spans[i].second, &chunks[i]});
        }
        st.heap = heap;
        st.ranges = ranges.data();
        st.nranges = unsigned(ranges.size());
        ASSERT_TRUE(gc_build_locator(&st));
    }
    chunk_t *locate(uintptr_t p)
    {
        st.cache = nullptr;
        return gc_locate_uncached(reinterpret_cast<const void *>(p), &st);
    }
    // The first, middle and last byte of every range are found in its
    // chunk; the bytes just outside it are not, unless another range
    // begins or ends there.
    void expect_every_range_found()
    {
        for (const gc_chunk_range &r : ranges) {
            EXPECT_EQ(locate(r.lo), r.cp) << std::hex << r.lo;
            EXPECT_EQ(locate(r.lo + (r.hi - r.lo) / 2), r.cp) << std::hex << r.lo;
            EXPECT_EQ(locate(r.hi - 1), r.cp) << std::hex << r.lo;
            const bool after_taken =
                std::any_of(ranges.begin(), ranges.end(),
                            [&](const gc_chunk_range &o) { return o.lo == r.hi; });
            const bool before_taken =
                std::any_of(ranges.begin(), ranges.end(),
                            [&](const gc_chunk_range &o) { return o.hi == r.lo; });
            if (!after_taken)
                EXPECT_EQ(locate(r.hi), nullptr) << std::hex << r.hi;
            else
                EXPECT_NE(locate(r.hi), r.cp) << std::hex << r.hi;
            if (!before_taken)
                EXPECT_EQ(locate(r.lo - 1), nullptr) << std::hex << r.lo;
            else
                EXPECT_NE(locate(r.lo - 1), r.cp) << std::hex << r.lo;
        }
    }
    void SetUp() override { start(); }
    void TearDown() override
    {
        qm_free_object(heap, st.entries, "gc locator entries");
        qm_free_object(heap, st.heads, "gc locator heads");
        VmFixture::TearDown();
    }
};

}  // namespace

TEST_F(GcLocator, FindsThePointersOfEveryChunkAndNothingOutside)
{
    struct layout {
        const char *what;
        std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    };
    std::vector<layout> layouts;
    // Thousands of adjoining chunks of one size, and with gaps of a byte.
    layouts.push_back({"adjoining", {}});
    layouts.push_back({"one-byte gaps", {}});
    for (uintptr_t i = 0; i < 3000; ++i) {
        layouts[0].spans.push_back({0x10000000 + i * 0x5000, 0x5000});
        layouts[1].spans.push_back({0x20000000 + i * 0x5001, 0x5000});
    }
    // Widely spread addresses, sizes from 16 bytes to a gigabyte, several
    // small chunks within one bucket of the largest shift.
    layouts.push_back({"spread", {}});
    uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (uintptr_t i = 0; i < 500; ++i) {
        const uintptr_t base = (uintptr_t(1) << 32) + i * (uintptr_t(1) << 34) +
                               (next() << 4) % (uintptr_t(1) << 33);
        const uintptr_t size = uintptr_t(16) << (next() % 12);
        layouts[2].spans.push_back({base, size});
    }
    layouts[2].spans.push_back({uintptr_t(0x7f0000000000), uintptr_t(1) << 30});
    for (uintptr_t i = 0; i < 40; ++i)
        layouts[2].spans.push_back({uintptr_t(0x7f0040000000) + 0x100 + i * 0x30, 0x20});
    // A single small chunk.
    layouts.push_back({"single", {{0x123458, 0x40}}});
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.what);
        build(l.spans);
        expect_every_range_found();
        qm_free_object(heap, st.entries, "gc locator entries");
        qm_free_object(heap, st.heads, "gc locator heads");
        st.entries = nullptr;
        st.heads = nullptr;
    }
}

TEST_F(GcLocator, AHostsFreeAreaBelongsToNoRangeOfIt)
{
    // A host chunk holds two ranges around its free area, where its inner
    // chunks lie; an inner chunk has a range of its own.
    chunks.assign(2, chunk_t{});
    const uintptr_t base = 0x40000000;
    ranges = {{base, base + 0x1000, &chunks[0]},
              {base + 0x9000, base + 0x10000, &chunks[0]},
              {base + 0x3000, base + 0x4000, &chunks[1]}};
    st.heap = heap;
    st.ranges = ranges.data();
    st.nranges = unsigned(ranges.size());
    ASSERT_TRUE(gc_build_locator(&st));
    const struct {
        uintptr_t p;
        chunk_t *cp;
    } cases[] = {
        {base, &chunks[0]},          {base + 0xfff, &chunks[0]},  {base + 0x1000, nullptr},
        {base + 0x2fff, nullptr},    {base + 0x3000, &chunks[1]}, {base + 0x3fff, &chunks[1]},
        {base + 0x4000, nullptr},    {base + 0x8fff, nullptr},    {base + 0x9000, &chunks[0]},
        {base + 0xffff, &chunks[0]}, {base + 0x10000, nullptr},   {base - 1, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(locate(c.p), c.cp) << std::hex << c.p;
}
