// The context state: the three stacks, reset, guards, the dictionary-stack
// cache, loading per-context dictionaries, freeing, and collection.
#include "vm_fixture.h"

#include "psi/icontext.h"
#include "psi/idict.h"

namespace {

struct Context : VmFixture {
    qm_context_state_t *ctx = nullptr;
    ref systemdict{};
    qm_gc_root_t ctx_root;

    void make()
    {
        start();
        ASSERT_EQ(dict_alloc(local(), 40, &systemdict), 0);
        slots[nroots - 1] = systemdict;
        ASSERT_EQ(qm_interp_init(&ctx, &systemdict, &dmem), 0);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(
            qm_register_struct_root(system(), &ctx_root, reinterpret_cast<void **>(&ctx), "test"),
            0);
    }
    ref name(const char *s)
    {
        ref r;
        EXPECT_EQ(
            names_ref(names(), reinterpret_cast<const byte *>(s), unsigned(std::strlen(s)), &r, 1),
            0);
        return r;
    }
    ref dict(unsigned n)
    {
        ref d;
        EXPECT_EQ(dict_alloc(local(), n, &d), 0);
        return d;
    }
    void put(ref &d, const char *key, const ref &v)
    {
        ref k = name(key);
        ASSERT_GE(dict_put(&d, &k, &v, nullptr), 0);
    }
    ref *get(const ref &d, const char *key)
    {
        ref k = name(key), *pv = nullptr;
        return dict_find(&d, &k, &pv) > 0 ? pv : nullptr;
    }
    void push_dict(const ref &d)
    {
        ASSERT_EQ(ref_stack_push(&ctx->dict_stack.stack, 1), 0);
        *ctx->dict_stack.stack.p = d;
        dstack_set_top(&ctx->dict_stack);
    }
    static void make_readonly(ref &d) { r_clear_attrs(&d.value.pdict->values, a_write); }
};

}  // namespace

TEST_F(Context, FreshContext)
{
    make();
    EXPECT_EQ(ref_stack_count(&ctx->op_stack.stack), 0u);
    EXPECT_EQ(ctx->language_level, 1);
    EXPECT_TRUE(r_has_type(&ctx->array_packing, t_boolean));
    EXPECT_EQ(ctx->array_packing.value.boolval, 0);
    EXPECT_EQ(ctx->binary_object_format.value.intval, 0);
    EXPECT_EQ(ctx->rand_state, 1);
    EXPECT_EQ(ctx->time_slice_ticks, 32767);
    EXPECT_TRUE(r_has_type(&ctx->error_object, t_invalid));
    EXPECT_TRUE(ctx->RenderTTNotdef);
    EXPECT_EQ(ref_stack_max_count(&ctx->op_stack.stack), 800);
    EXPECT_EQ(ref_stack_max_count(&ctx->exec_stack.stack), 5000);
    EXPECT_EQ(ref_stack_max_count(&ctx->dict_stack.stack), 20);
    // The user parameters went into systemdict.
    EXPECT_NE(get(systemdict, "userparams"), nullptr);
    // An operand read below the bottom is of type 0.
    EXPECT_TRUE(r_has_type(ctx->op_stack.stack.bot - 1, t_invalid));
    EXPECT_TRUE(r_has_type(&ctx->stdio[0], t_file));
    EXPECT_FALSE(r_has_attr(&ctx->stdio[0], a_write));
}

TEST_F(Context, StacksReportTheirOwnCodes)
{
    make();
    struct Case {
        ref_stack_t *s;
        unsigned max;
        int overflow;
    } cases[] = {
        {&ctx->op_stack.stack, 800, qm_error_stackoverflow},
        {&ctx->exec_stack.stack, 5000, qm_error_execstackoverflow},
        {&ctx->dict_stack.stack, 20, qm_error_dictstackoverflow},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ref_stack_push(c.s, c.max), 0);
        for (unsigned i = 0; i < c.max; ++i)
            make_int(ref_stack_index(c.s, i), int(i));
        EXPECT_EQ(ref_stack_push(c.s, 1), c.overflow);
        EXPECT_EQ(ref_stack_count(c.s), c.max);
        EXPECT_EQ(c.s->requested, 1u);
        ref_stack_pop(c.s, c.max);
    }
    EXPECT_EQ(ref_stack_pop_block(&ctx->op_stack.stack), qm_error_stackunderflow);
    EXPECT_EQ(ref_stack_pop_block(&ctx->dict_stack.stack), qm_error_dictstackunderflow);
    EXPECT_EQ(ref_stack_pop_block(&ctx->exec_stack.stack), qm_error_ExecStackUnderflow);
    // Raising MaxOpStack lets the operand stack grow into a second block.
    ref_stack_set_max_count(&ctx->op_stack.stack, 2000);
    ASSERT_EQ(ref_stack_push(&ctx->op_stack.stack, 1500), 0);
    EXPECT_EQ(ref_stack_count(&ctx->op_stack.stack), 1500u);
}

TEST_F(Context, ResetAndTheExecutionStackGuard)
{
    make();
    ASSERT_EQ(ref_stack_push(&ctx->op_stack.stack, 3), 0);
    qm_interp_reset(ctx);
    EXPECT_EQ(ref_stack_count(&ctx->op_stack.stack), 0u);
    ASSERT_EQ(ref_stack_count(&ctx->exec_stack.stack), 1u);
    const ref *top = ctx->exec_stack.stack.p;
    ASSERT_TRUE(r_has_type(top, t_operator));
    EXPECT_EQ(top->value.opproc(ctx), qm_error_InterpreterExit);
    // Running off the bottom executes the guard.
    const ref *guard = ctx->exec_stack.stack.bot - 1;
    ASSERT_TRUE(r_has_type(guard, t_operator));
    EXPECT_EQ(guard->value.opproc(ctx), qm_error_ExecStackUnderflow);
}

TEST_F(Context, TopDictionaryCache)
{
    make();
    ref d = dict(8);
    push_dict(d);
    EXPECT_EQ(ctx->dict_stack.def_space, int(avm_local));
    EXPECT_EQ(ctx->dict_stack.top_values, d.value.pdict->values.value.refs);
    make_readonly(d);
    dstack_set_top(&ctx->dict_stack);
    EXPECT_EQ(ctx->dict_stack.def_space, -1);
    put(d, "k", integer(1));  // the dictionary layer itself is not stopped by the cache
    ref other = dict(4);
    put(other, "only-here", integer(5));
    push_dict(other);
    ref key = name("only-here");
    ASSERT_NE(dstack_find_name_by_index(&ctx->dict_stack, names_index(names(), &key)), nullptr);
    EXPECT_EQ(dstack_find_name_by_index(&ctx->dict_stack, names_index(names(), &key))->value.intval,
              5);
    ref absent = name("nowhere");
    EXPECT_EQ(dstack_find_name_by_index(&ctx->dict_stack, names_index(names(), &absent)), nullptr);
    ctx->dict_stack.min_size = 1;
    EXPECT_EQ(dstack_dict_is_permanent(&ctx->dict_stack, &d), 1);
    EXPECT_EQ(dstack_dict_is_permanent(&ctx->dict_stack, &other), 0);
}

TEST_F(Context, LoadCopiesOnlyTheTrustedPerContextDictionaries)
{
    make();
    ref userdict = dict(8);
    push_dict(systemdict);
    push_dict(userdict);
    ctx->dict_stack.userdict_index = 1;
    ref sys_errordict = dict(2), temp_files = dict(2);
    put(systemdict, "errordict", sys_errordict);
    put(systemdict, "tempfiles", temp_files);
    ref saved = dict(4);
    put(saved, "errordict", dict(1));
    make_readonly(saved);
    put(systemdict, "savedlocaldicts", saved);

    // No /localdicts, or one that is not a dictionary: nothing changes.
    ASSERT_EQ(context_state_load(ctx), 0);
    EXPECT_EQ(get(systemdict, "errordict")->value.pdict, sys_errordict.value.pdict);
    put(userdict, "localdicts", integer(3));
    ASSERT_EQ(context_state_load(ctx), 0);
    EXPECT_EQ(get(systemdict, "errordict")->value.pdict, sys_errordict.value.pdict);

    // A writable /localdicts made by the job: ignored.
    ref forged = dict(4), evil = dict(1), mine = dict(1);
    put(forged, "tempfiles", evil);
    put(forged, "errordict", mine);
    put(userdict, "localdicts", forged);
    ASSERT_EQ(context_state_load(ctx), 0);
    EXPECT_EQ(get(systemdict, "tempfiles")->value.pdict, temp_files.value.pdict);
    EXPECT_EQ(get(systemdict, "errordict")->value.pdict, sys_errordict.value.pdict);

    // A read-only one: only the keys savedlocaldicts names are copied.
    make_readonly(forged);
    put(userdict, "localdicts", forged);
    ASSERT_EQ(context_state_load(ctx), 0);
    EXPECT_EQ(get(systemdict, "tempfiles")->value.pdict, temp_files.value.pdict);
    EXPECT_EQ(get(systemdict, "errordict")->value.pdict, mine.value.pdict);
}

TEST_F(Context, StoreCapturesTheUserParameters)
{
    make();
    ref up = dict(4);
    put(systemdict, "userparams", up);
    ASSERT_EQ(context_state_store(ctx), 0);
    EXPECT_EQ(ctx->userparams.value.pdict, up.value.pdict);
    ref k = name("userparams");
    ASSERT_EQ(dict_undef(&systemdict, &k), 0);
    EXPECT_EQ(context_state_store(ctx), qm_error_Fatal);
}

TEST_F(Context, FreeingTheLastContextOfASpaceFreesNothing)
{
    make();
    local()->num_contexts = global()->num_contexts = system()->num_contexts = 0;
    local()->num_contexts = 1;
    global()->num_contexts = 2;
    system()->num_contexts = 2;
    const int mask = context_state_free(ctx);
    EXPECT_EQ(mask, 1 << 3);
    EXPECT_NE(ctx->pgs, nullptr);
    EXPECT_GT(ref_stack_count(&ctx->exec_stack.stack) + 1, 0u);
}

TEST_F(Context, CollectionKeepsTheStacks)
{
    make();
    ref d = dict(8);
    put(d, "x", string(local(), "in a dictionary"));
    push_dict(d);
    for (int i = 0; i < 100; ++i) {
        array(local(), 3);
        ASSERT_EQ(ref_stack_push(&ctx->op_stack.stack, 1), 0);
        *ctx->op_stack.stack.p = string(local(), "op" + std::to_string(i));
    }
    ASSERT_EQ(context_state_store(ctx), 0);
    collect();
    ASSERT_EQ(context_state_load(ctx), 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(text(*ref_stack_index(&ctx->op_stack.stack, 99 - i)), "op" + std::to_string(i));
    ref key = name("x");
    ref *pv = dstack_find_name_by_index(&ctx->dict_stack, names_index(names(), &key));
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(text(*pv), "in a dictionary");
    EXPECT_EQ(ctx->dict_stack.top_values, ctx->dict_stack.stack.p->value.pdict->values.value.refs);
}

TEST_F(Context, NameCachesFollowPermanentDictionariesAfterACollection)
{
    make();
    for (int i = 0; i < 50; ++i)
        array(local(), 4);  // garbage in front, so that the dictionary moves
    ref perm = dict(8);
    push_dict(perm);
    ctx->dict_stack.min_size = 1;
    ref k = name("cached-name"), v = integer(12);
    ASSERT_GE(dict_put(&perm, &k, &v, &ctx->dict_stack), 0);
    uintptr_t *cell = names_index_ptr(names(), names_index(names(), &k));
    ASSERT_TRUE(pv_valid(*cell));
    const ref *values_before = perm.value.pdict->values.value.refs;
    ASSERT_EQ(context_state_store(ctx), 0);
    collect();
    ASSERT_EQ(context_state_load(ctx), 0);
    dstack_gc_cleanup(&ctx->dict_stack);
    const ref *values_now =
        ref_stack_index(&ctx->dict_stack.stack, 0)->value.pdict->values.value.refs;
    EXPECT_NE(values_now, values_before);  // the dictionary moved
    ASSERT_TRUE(pv_valid(*cell));
    EXPECT_EQ(pv_value(*cell)->value.intval, 12);
    ref *pv = nullptr;
    ASSERT_EQ(dict_find(ref_stack_index(&ctx->dict_stack.stack, 0), &k, &pv), 1);
    EXPECT_EQ(pv_value(*cell), pv);
}
