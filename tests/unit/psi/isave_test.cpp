// Save, restore and forget: change records, levels, names, and a refused
// change record.
#include "vm_fixture.h"

#include "psi/idict.h"

namespace {

struct Save : VmFixture {
    unsigned changes(qm_ref_memory *mem)
    {
        unsigned n = 0;
        for (alloc_change_t *cp = mem->changes; cp != nullptr; cp = cp->next)
            if (cp->offset != AC_OFFSET_ALLOCATED)
                ++n;
        return n;
    }
};

// Refuses change records, passes everything else to the real procedure.
void *(*real_alloc_struct)(qm_memory_t *, qm_memory_type_ptr_t, client_name_t);
void *refuse_change_records(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    if (t == &st_alloc_change)
        return nullptr;
    return real_alloc_struct(mem, t, cname);
}

int finalize_count = 0;
void count_finalize(void *) { ++finalize_count; }
const qm_memory_struct_type_t st_counted = qm_st_simple(32, "counted", count_finalize);

}  // namespace

TEST_F(Save, TwoStoresRecordOnceAndRestoreBringsBackTheSaveTimeValue)
{
    start();
    slots[0] = array(local(), 3);
    ASSERT_EQ(store(slots[0], 1, integer(10)), 0);
    const uint32_t id = save();
    EXPECT_EQ(local()->save_level, 1);
    EXPECT_EQ(dmem.new_mask, unsigned(l_new));
    ASSERT_EQ(store(slots[0], 1, integer(20)), 0);
    ASSERT_EQ(store(slots[0], 1, integer(30)), 0);
    EXPECT_EQ(changes(local()), 1u);
    // An array made after the save records nothing.
    ref fresh = array(local(), 2);
    ASSERT_EQ(store(fresh, 0, integer(1)), 0);
    EXPECT_EQ(changes(local()), 1u);
    restore(id);
    EXPECT_EQ(slots[0].value.refs[1].value.intval, 10);
    EXPECT_FALSE(r_has_attr(&slots[0].value.refs[1], l_new));
    EXPECT_EQ(local()->save_level, 0);
    EXPECT_EQ(dmem.new_mask, 0u);
    EXPECT_EQ(dmem.test_mask, ~0u);
}

TEST_F(Save, ObjectsAndStringsMadeAfterASaveAreGone)
{
    start();
    slots[0] = array(local(), 2);
    const uint32_t id = save();
    ref s = string(local(), "after the save");
    ref a = array(local(), 4);
    alloc_save_t *sp = alloc_find_save(&dmem, id);
    EXPECT_TRUE(alloc_is_since_save(s.value.bytes, sp));
    EXPECT_TRUE(alloc_is_since_save(a.value.refs, sp));
    EXPECT_FALSE(alloc_is_since_save(slots[0].value.refs, sp));
    qm_memory_status_t in_save, after;
    qm_memory_status(local(), &in_save);
    restore(id);
    qm_memory_status(local(), &after);
    EXPECT_LT(after.allocated, in_save.allocated);
    // The space is reused by the next allocations.
    ref again = array(local(), 2);
    EXPECT_NE(again.value.refs, nullptr);
}

TEST_F(Save, NestedSavesRestoreBothLevels)
{
    start();
    slots[0] = array(local(), 2);
    ASSERT_EQ(store(slots[0], 0, integer(1)), 0);
    const uint32_t outer = save();
    ASSERT_EQ(store(slots[0], 0, integer(2)), 0);
    const uint32_t inner = save();
    EXPECT_EQ(local()->save_level, 2);
    ASSERT_EQ(store(slots[0], 0, integer(3)), 0);
    restore(inner);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 2);
    // Back at the outer level the slot is marked new again: no second record.
    const unsigned n = changes(local());
    ASSERT_EQ(store(slots[0], 0, integer(4)), 0);
    EXPECT_EQ(changes(local()), n);
    restore(outer);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 1);
}

TEST_F(Save, RestoringTheOuterSaveRestoresTheInnerToo)
{
    start();
    slots[0] = array(local(), 2);
    ASSERT_EQ(store(slots[0], 0, integer(1)), 0);
    const uint32_t outer = save();
    ASSERT_EQ(store(slots[0], 0, integer(2)), 0);
    save();
    ASSERT_EQ(store(slots[0], 0, integer(3)), 0);
    restore(outer);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 1);
    EXPECT_EQ(local()->save_level, 0);
    EXPECT_EQ(alloc_find_save(&dmem, outer), nullptr);
}

TEST_F(Save, ForgetMergesLevels)
{
    start();
    slots[0] = array(local(), 2);
    ASSERT_EQ(store(slots[0], 0, integer(1)), 0);
    const uint32_t outer = save();
    ASSERT_EQ(store(slots[0], 0, integer(2)), 0);
    const uint32_t inner = save();
    ASSERT_EQ(store(slots[0], 0, integer(3)), 0);
    slots[1] = string(local(), "made in the inner level");
    forget(inner);
    EXPECT_EQ(local()->save_level, 1);
    EXPECT_EQ(alloc_find_save(&dmem, inner), nullptr);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 3);
    EXPECT_EQ(text(slots[1]), "made in the inner level");
    collect();
    EXPECT_EQ(text(slots[1]), "made in the inner level");
    slots[1] = integer(0);
    restore(outer);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 1);
}

TEST_F(Save, ForgettingTheOnlySaveLeavesNoNewBits)
{
    start();
    slots[0] = array(local(), 2);
    const uint32_t id = save();
    ASSERT_EQ(store(slots[0], 0, integer(5)), 0);
    ref fresh = array(local(), 2);
    ASSERT_EQ(store(fresh, 0, integer(6)), 0);
    slots[1] = fresh;
    forget(id);
    EXPECT_EQ(local()->save_level, 0);
    EXPECT_FALSE(r_has_attr(&slots[0].value.refs[0], l_new));
    EXPECT_FALSE(r_has_attr(&slots[1].value.refs[0], l_new));
    // So a later save records both again.
    const uint32_t again = save();
    ASSERT_EQ(store(slots[0], 0, integer(7)), 0);
    ASSERT_EQ(store(slots[1], 0, integer(8)), 0);
    restore(again);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 5);
    EXPECT_EQ(slots[1].value.refs[0].value.intval, 6);
}

TEST_F(Save, NameFirstEnteredAfterASaveIsUndefinedAfterItsRestore)
{
    // The name table in local VM: its names follow local save levels.
    start(20000, true, true);

    ref before, after, probe;
    ASSERT_EQ(names_ref(nt, reinterpret_cast<const byte *>("before"), 6, &before, 1), 0);
    const uint32_t id = save();
    ASSERT_EQ(names_ref(nt, reinterpret_cast<const byte *>("after-the-save"), 14, &after, 1), 0);
    const unsigned after_index = names_index(nt, &after);
    alloc_save_t *sp = alloc_find_save(&dmem, id);
    EXPECT_TRUE(alloc_name_is_since_save(local(), &after, sp));
    EXPECT_FALSE(alloc_name_is_since_save(local(), &before, sp));
    restore(id);
    EXPECT_EQ(names_ref(nt, reinterpret_cast<const byte *>("after-the-save"), 14, &probe, -1),
              qm_error_undefined);
    EXPECT_EQ(names_ref(nt, reinterpret_cast<const byte *>("before"), 6, &probe, -1), 0);
    // The index is handed out again.
    ref next;
    ASSERT_EQ(names_ref(nt, reinterpret_cast<const byte *>("next"), 4, &next, 1), 0);
    EXPECT_EQ(names_index(nt, &next), after_index);
}

TEST_F(Save, RefusedChangeRecordFailsTheStoreAndKeepsTheOldValue)
{
    start();
    slots[0] = array(local(), 2);
    ASSERT_EQ(store(slots[0], 0, integer(1)), 0);
    ref d;
    ASSERT_EQ(dict_alloc(local(), 4, &d), 0);
    slots[1] = d;
    ref key = integer(3), val = integer(33);
    ASSERT_EQ(dict_put(&slots[1], &key, &val, nullptr), 1);
    save();
    real_alloc_struct = local()->procs.alloc_struct;
    local()->procs.alloc_struct = refuse_change_records;
    EXPECT_EQ(store(slots[0], 0, integer(2)), qm_error_VMerror);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 1);
    EXPECT_FALSE(r_has_attr(&slots[0].value.refs[0], l_new));
    ref other = integer(44);
    EXPECT_EQ(dict_put(&slots[1], &key, &other, nullptr), qm_error_VMerror);
    ref *pv = nullptr;
    ASSERT_EQ(dict_find(&slots[1], &key, &pv), 1);
    EXPECT_EQ(pv->value.intval, 33);
    local()->procs.alloc_struct = real_alloc_struct;
    ASSERT_EQ(store(slots[0], 0, integer(2)), 0);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, 2);
}

TEST_F(Save, CollectionInsideASaveKeepsEveryLevelRestorable)
{
    start();
    slots[0] = array(local(), 4);
    for (unsigned i = 0; i < 4; ++i)
        ASSERT_EQ(store(slots[0], i, string(local(), "old" + std::to_string(i))), 0);
    const uint32_t id = save();
    for (int k = 0; k < 200; ++k)
        array(local(), 3);
    for (unsigned i = 0; i < 4; ++i)
        ASSERT_EQ(store(slots[0], i, string(local(), "new" + std::to_string(i))), 0);
    collect();
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(text(slots[0].value.refs[i]), "new" + std::to_string(i));
    collect(true);
    restore(id);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(text(slots[0].value.refs[i]), "old" + std::to_string(i));
    collect();
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(text(slots[0].value.refs[i]), "old" + std::to_string(i));
}

TEST_F(Save, RestoreAllAtExitUndoesEveryLevelAndReleasesTheVm)
{
    start();
    finalize_count = 0;
    slots[0] = array(local(), 2);
    save();
    ASSERT_EQ(store(slots[0], 0, integer(1)), 0);
    save();
    void *obj = qm_alloc_struct(local(), &st_counted, "test");
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(store(slots[0], 1, string(local(), "inner")), 0);
    EXPECT_EQ(alloc_restore_all(&dmem), 0);
    // The object made in the inner level was finalized once, by the restore.
    EXPECT_EQ(finalize_count, 1);
}

// The allocator record keeps what its clients hold outside VM across a
// restore: a root slot in the record that a collection inside the level
// relocated, and roots registered or dropped while the level was open.
TEST_F(Save, RestoreKeepsTheRootsAndTheRelocatedNamesSlotOfTheRecord)
{
    start();
    // Garbage below the array, so that a global collection moves it.
    for (int k = 0; k < 50; ++k)
        array(global(), 8);
    ref kept = array(global(), 3);
    ASSERT_EQ(store(kept, 0, string(global(), "kept")), 0);
    ref *slot = reinterpret_cast<ref *>(&global()->names_array);
    ref_assign(slot, &kept);
    qm_gc_root_t slot_root;
    ref *pslot = slot;
    ASSERT_EQ(qm_register_ref_root(global(), &slot_root, reinterpret_cast<void **>(&pslot), "test"),
              0);
    const void *before = slot->value.refs;
    // The outermost save takes global VM along.
    const uint32_t id = save();
    ref late_value = array(global(), 1);
    ASSERT_EQ(store(late_value, 0, string(global(), "late")), 0);
    collect(true);
    EXPECT_NE(static_cast<const void *>(slot->value.refs), before);
    restore(id);
    ASSERT_EQ(r_type(slot), unsigned(t_array));
    EXPECT_EQ(text(slot->value.refs[0]), "kept");
    // A root registered inside the level is still traced after it.
    ref late = array(global(), 1);
    ASSERT_EQ(store(late, 0, string(global(), "after")), 0);
    const uint32_t id2 = save();
    qm_gc_root_t late_root;
    ref *plate = &late;
    ASSERT_EQ(qm_register_ref_root(global(), &late_root, reinterpret_cast<void **>(&plate), "test"),
              0);
    restore(id2);
    collect(true);
    EXPECT_EQ(text(late.value.refs[0]), "after");
    EXPECT_EQ(text(slot->value.refs[0]), "kept");
    qm_unregister_root(global(), &late_root, "test");
    qm_unregister_root(global(), &slot_root, "test");
}

// A collection recomputes the figures of every save level, however deep the
// chain: the live allocator's previous status is the sum of all levels, and
// restoring them all afterwards still brings back the save-time value.
TEST_F(Save, CollectionKeepsTheFiguresOfEverySaveLevelOfADeepChain)
{
    start();
    slots[0] = array(local(), 1);
    ASSERT_EQ(store(slots[0], 0, integer(-1)), 0);
    uint32_t first = 0;
    for (int level = 0; level < 100; ++level) {
        const uint32_t id = save();
        if (level == 0)
            first = id;
        for (int k = 0; k < 3; ++k)
            array(local(), 40);
        ASSERT_EQ(store(slots[0], 0, integer(level)), 0);
    }
    collect();
    unsigned long levels_allocated = 0;
    for (alloc_save_t *sp = local()->saved; sp != nullptr; sp = sp->state.saved)
        levels_allocated += sp->state.allocated;
    EXPECT_EQ(local()->previous_status.allocated, levels_allocated);
    EXPECT_EQ(local()->gc_allocated, local()->allocated + levels_allocated);
    restore(first);
    EXPECT_EQ(slots[0].value.refs[0].value.intval, -1);
}

// The collection threshold counts what is allocated since the last
// collection whatever the save level: a save in the middle of it does not
// put the next collection off, and what a level allocates counts from the
// start of that level.
TEST_F(Save, ASaveKeepsTheNextCollectionWhereThePacingPutIt)
{
    start();
    int signal = 0;
    qm_memory_gc_status_t gs;
    qm_memory_gc_status(local(), &gs);
    gs.psignal = &signal;
    gs.signal_value = 1;
    qm_memory_set_gc_status(local(), &gs);
    qm_memory_set_vm_threshold(local(), 1000000);
    qm_memory_set_vm_reclaim(local(), true);
    auto in_all = [&] { return local()->allocated + local()->previous_status.allocated; };
    const unsigned long deadline = local()->limit + local()->previous_status.allocated;
    ASSERT_LT(in_all(), deadline / 4);
    // Strings of 6000 bytes take chunks of their own: each one checks the limit.
    auto garbage_up_to = [&](unsigned long total) {
        while (in_all() < total)
            string(local(), std::string(6000, 'x'));
    };
    garbage_up_to(deadline * 2 / 5);
    EXPECT_EQ(signal, 0);
    const uint32_t outer = save();
    EXPECT_EQ(local()->limit + local()->previous_status.allocated, deadline);
    garbage_up_to(deadline * 4 / 5);  // the level allocates 40% of the threshold
    EXPECT_EQ(signal, 0);
    save();
    EXPECT_EQ(local()->limit + local()->previous_status.allocated, deadline);
    garbage_up_to(deadline + 20000);  // past the threshold in all, though no level reaches it
    EXPECT_EQ(signal, 1);
    restore(outer);
}

// Entries stored inside a save: the value, a full key and the count are
// marked new (a packed key has no mark); outside a save nothing is; the
// restore takes the entries away again.
TEST_F(Save, DictionaryEntriesStoredInsideASaveAreMarkedNew)
{
    start();
    for (const bool packed : {true, false}) {
        ref d;
        ASSERT_EQ(dict_alloc(local(), 4, &d), 0);
        slots[0] = d;
        if (!packed)
            ASSERT_EQ(dict_unpack(&slots[0], nullptr), 0);
        ref before, inside;
        ASSERT_EQ(names_ref(nt, reinterpret_cast<const byte *>("before"), 6, &before, 1), 0);
        ASSERT_EQ(names_ref(nt, reinterpret_cast<const byte *>("inside"), 6, &inside, 1), 0);
        ref v1 = integer(1), v2 = integer(2);
        ASSERT_EQ(dict_put(&slots[0], &before, &v1, nullptr), 1);
        dict *pdict = slots[0].value.pdict;
        ref *pv = nullptr;
        ASSERT_EQ(dict_find(&slots[0], &before, &pv), 1);
        EXPECT_FALSE(r_has_attr(pv, l_new)) << packed;
        EXPECT_FALSE(r_has_attr(&pdict->count, l_new)) << packed;
        const uint32_t id = save();
        ASSERT_EQ(dict_put(&slots[0], &inside, &v2, nullptr), 1);
        ASSERT_EQ(dict_find(&slots[0], &inside, &pv), 1);
        EXPECT_TRUE(r_has_attr(pv, l_new)) << packed;
        EXPECT_EQ(pv->value.intval, 2) << packed;
        EXPECT_TRUE(r_has_attr(&pdict->count, l_new)) << packed;
        EXPECT_EQ(dict_length(&slots[0]), 2u) << packed;
        if (!packed) {
            const ref *key = pdict->keys.value.refs + (pv - pdict->values.value.refs);
            EXPECT_TRUE(r_has_attr(key, l_new));
            EXPECT_EQ(names_index(nt, key), names_index(nt, &inside));
        }
        restore(id);
        EXPECT_EQ(dict_length(&slots[0]), 1u) << packed;
        EXPECT_EQ(dict_find(&slots[0], &inside, &pv), 0) << packed;
        ASSERT_EQ(dict_find(&slots[0], &before, &pv), 1) << packed;
        EXPECT_EQ(pv->value.intval, 1) << packed;
    }
}
