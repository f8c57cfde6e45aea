// CIE-based colour spaces from their PostScript dictionaries, and the
// cache-loading protocol: every PostScript procedure of a space or CRD is
// sampled by the interpreter itself through %for_samples, and a finishing
// operator stores the 512 results into the record's cache.
#include "pscolor/cie_builders.h"

#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/icc_profile.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// Bytes in one row of samples. cie_box_t_offset spaces its offsets by this amount and
// cie_cache_finish divides by it to find the row again, so both must use the same value.
constexpr std::size_t t_block = sizeof(float) * cie_cache_size;

// Gives up what the box holds: a counted reference to its record and, if present, the sample rows
// in tvalues, which belong to the box and go back to the allocator named in heap. The pointers are
// cleared so that none is left dangling.
void box_finalize(void *vbox)
{
    auto *box = static_cast<cie_record_box *>(vbox);
    if (box->pcs != nullptr)
        rc_decrement_cs(box->pcs, "cie_record_box");
    rc_decrement(box->pcrd, "cie_record_box");
    rc_decrement(box->pjc, "cie_record_box");
    if (box->tvalues != nullptr)
        qm_free_object(box->heap, box->tvalues, "cie_record_box");
    box->pcs = nullptr;
    box->pcrd = nullptr;
    box->pjc = nullptr;
    box->tvalues = nullptr;
}

int new_box(i_ctx_t *i_ctx_p, int kind, ref *pref, cie_record_box **pbox)
{
    auto *box = static_cast<cie_record_box *>(
        qm_alloc_struct(imemory, &st_cie_record_box, "cie_record_box"));
    if (box == nullptr)
        qm_return_error(qm_error_VMerror);
    // The finalizer reads these pointers, so they must be null from the start: a box may exist
    // before its reference is taken.
    std::memset(static_cast<void *>(box), 0, sizeof *box);
    box->kind = kind;
    make_struct(pref, icurrent_space | imemory_new_mask(iimemory) | a_readonly, box);
    *pbox = box;
    return 0;
}

// The record a box stands for and the bytes a cache loader may address.
byte *box_record(const cie_record_box *box, std::size_t *psize)
{
    // The size returned here is the bound box_cache tests offsets against, so it has to match the
    // concrete record. A space record is measured by its type, because the DEF and DEFG records
    // are larger than the ABC one.
    switch (box->kind) {
    case CIE_BOX_SPACE:
        if (box->pcs == nullptr)
            break;
        *psize = qm_struct_type_size(box->pcs->type == &qm_color_space_type_CIEA     ? &st_cie_a
                                     : box->pcs->type == &qm_color_space_type_CIEABC ? &st_cie_abc
                                     : box->pcs->type == &qm_color_space_type_CIEDEF
                                         ? &st_cie_def
                                         : &st_cie_defg);
        return static_cast<byte *>(box->pcs->params.family);
    case CIE_BOX_CRD:
        if (box->pcrd == nullptr)
            break;
        *psize = sizeof(qm_cie_render);
        return reinterpret_cast<byte *>(box->pcrd);
    case CIE_BOX_JOINT:
        if (box->pjc == nullptr)
            break;
        *psize = sizeof(qx_cie_joint_caches);
        return reinterpret_cast<byte *>(box->pjc);
    default:
        break;
    }
    *psize = 0;
    return nullptr;
}

// The float cache at offset inside the boxed record, or none.
cie_float_cache *box_cache(const cie_record_box *box, std::size_t offset)
{
    std::size_t size = 0;
    byte *base = box_record(box, &size);
    if (base == nullptr)
        return nullptr;
    // The whole cache has to fit, not just its first byte; an offset too near the end of the
    // record gives null.
    if (offset + sizeof(cie_float_cache) <= size)
        return reinterpret_cast<cie_float_cache *>(base + offset);
    return nullptr;
}

// Accepts integers and reals, the two PostScript number types. On false *pv is left as it was.
bool get_number(const ref *r, float *pv)
{
    if (r_has_type(r, t_integer)) {
        *pv = (float)r->value.intval;
        return true;
    }
    if (r_has_type(r, t_real)) {
        *pv = r->value.realval;
        return true;
    }
    return false;
}

// An element that must be a procedure with execute access.
int check_cie_proc(const ref *r)
{
    if (!r_is_proc(r))
        qm_return_error(qm_error_typecheck);
    // Execute access is enough; a procedure that can't be read may still be sampled, since the
    // interpreter runs it.
    if (!r_has_attr(r, a_execute))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

// ---- The hash a completed space is cached under ---------------------------------

struct hasher {
    std::uint64_t h = 1469598103934665603ull;
    // Each byte is mixed in by xor and then a multiplication, so the result depends on the order
    // of the calls as well as on the data.
    void add(const void *p, std::size_t n)
    {
        const auto *b = static_cast<const byte *>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void value(const T &v)
    {
        // Takes the bytes of the object as they lie in memory, so it suits plain values. A pointer
        // would be hashed as an address and make equal spaces differ.
        add(&v, sizeof v);
    }
    void matrix(const cie_matrix3 &m)
    {
        value(m.cu);
        value(m.cv);
        value(m.cw);
    }
    // Just the samples count; the parameters of the cache, its identity flag among them, stay out
    // of the key.
    void cache(const cie_float_cache &c) { add(c.values, sizeof c.values); }
    void table(const color_lookup_table &t)
    {
        value(t.n);
        value(t.dims);
        value(t.m);
        // Three inputs give one string per step of the first dimension, four give one per pair of
        // steps in the first two. The contents are hashed, not the descriptors, so separate copies
        // of the same table produce the same key.
        const int strings = t.n == 3 ? t.dims[0] : t.dims[0] * t.dims[1];
        for (int i = 0; t.table != nullptr && i < strings; ++i)
            add(t.table[i].data, t.table[i].size);
    }
};

void hash_common(hasher &h, const qm_cie_common *p)
{
    h.value(p->RangeLMN);
    h.matrix(p->MatrixLMN);
    h.value(p->points);
    for (const auto &c : p->caches_DecodeLMN)
        h.cache(c);
}

void hash_abc(hasher &h, const qm_cie_abc *p)
{
    hash_common(h, p);
    h.value(p->RangeABC);
    h.matrix(p->MatrixABC);
    for (const auto &c : p->caches_DecodeABC.caches)
        h.cache(c.floats);
}

// ---- Space finishing -------------------------------------------------------------

// Installs the from-cache procedures and completes the record; the space is
// then entered in the profile cache under the hash of what it holds.
int finish_space(i_ctx_t *i_ctx_p, qm_color_space *pcs)
{
    // Taken before the completion calls, so the key describes the parameters and samples as they
    // were loaded.
    const std::uint64_t key = cie_space_key(pcs);
    // The most derived type is tested first, because qm_cie_abc_of also accepts DEF and DEFG
    // spaces, as cie_build relies on. Testing ABC earlier would leave DecodeDEF or DecodeDEFG
    // uninstalled.
    if (qm_cie_defg *p = qm_cie_defg_of(pcs)) {
        p->DecodeDEFG = DecodeDEFG_from_cache;
        p->DecodeABC = DecodeABC_from_cache;
        p->DecodeLMN = DecodeLMN_from_cache;
        qm_cie_defg_complete(p);
    } else if (qm_cie_def *p = qm_cie_def_of(pcs)) {
        p->DecodeDEF = DecodeDEF_from_cache;
        p->DecodeABC = DecodeABC_from_cache;
        p->DecodeLMN = DecodeLMN_from_cache;
        qm_cie_def_complete(p);
    } else if (qm_cie_abc *p = qm_cie_abc_of(pcs)) {
        p->DecodeABC = DecodeABC_from_cache;
        p->DecodeLMN = DecodeLMN_from_cache;
        qm_cie_abc_complete(p);
    } else if (qm_cie_a *p = qm_cie_a_of(pcs)) {
        p->DecodeA = DecodeA_from_cache;
        p->DecodeLMN = DecodeLMN_from_cache;
        qm_cie_a_complete(p);
    } else {
        qm_return_error(qm_error_typecheck);
    }
    // Done last, once the record is complete, so a space that fails the type test is not entered.
    qmicc_add_cs(igs, pcs, key);
    // The joint caches were made from the default samples at install.
    if (qm_currentcolorspace(igs) == pcs)
        return qm_cie_cs_complete(igs, true);
    return 0;
}

// ---- Builders ---------------------------------------------------------------------

enum cie_family { FAM_A, FAM_ABC, FAM_DEF, FAM_DEFG };

constexpr cie_range unit_range = {0, 1};

// Table checks made before the space is built: presence, type and length.
int find_table(const ref *pdict, cie_family fam, ref **ptable)
{
    // Unlike the ranges and matrices, Table has no default: a missing one is a rangecheck. The
    // pointer handed back leads into the dictionary's own value.
    if (dict_find_string(pdict, "Table", ptable) <= 0)
        qm_return_error(qm_error_rangecheck);
    int code = check_plain_readable(*ptable);
    if (code < 0)
        return code;
    // Three dimensions and the strings for DEF, four dimensions and the strings for DEFG.
    if (r_size(*ptable) != (fam == FAM_DEF ? 4u : 5u))
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// The Table's dimensions and strings, copied into one block of mem.
int read_table(const qm_memory_t *vm, qm_memory_t *mem, const ref *ptable, cie_family fam,
               int *dims, qm_const_string **pstrings, client_name_t cname)
{
    // The number of inputs; the element after the dimensions, at index n, holds the strings.
    const int n = fam == FAM_DEF ? 3 : 4;
    ref elts[5];
    for (int i = 0; i <= n; ++i) {
        int code = array_get(vm, ptable, i, &elts[i]);
        if (code < 0)
            return code;
    }
    for (int i = 0; i < n; ++i) {
        if (!r_has_type(&elts[i], t_integer))
            qm_return_error(qm_error_typecheck);
        if (elts[i].value.intval < 2 || elts[i].value.intval > 65535)
            qm_return_error(qm_error_rangecheck);
        dims[i] = elts[i].value.intval;
    }
    // Each string covers the last two dimensions with 3 bytes per entry. DEF dimensions 10, 20, 30
    // need 10 strings of 1800 bytes; DEFG dimensions 5, 6, 7, 8 need 5 arrays of 6 strings, each
    // 168 bytes long.
    const std::size_t size = std::size_t(3) * std::size_t(dims[n - 2]) * std::size_t(dims[n - 1]);
    std::vector<const ref *> strings;
    if (fam == FAM_DEF) {
        strings.resize(std::size_t(dims[0]));
        unsigned got = 0;
        int code = cie_table_strings(vm, &elts[3], unsigned(dims[0]), size, strings.data(), &got);
        if (code < 0)
            return code;
    } else {
        int code = check_plain_readable(&elts[4]);
        if (code < 0)
            return code;
        if (r_size(&elts[4]) != unsigned(dims[0]))
            qm_return_error(qm_error_rangecheck);
        strings.resize(std::size_t(dims[0]) * std::size_t(dims[1]));
        unsigned got = 0;
        for (int i = 0; i < dims[0]; ++i) {
            // Direct indexing is valid because check_plain_readable has just admitted ordinary
            // arrays alone and the length was compared with dims[0].
            const ref *sub = elts[4].value.refs + i;
            // got is the number of strings collected so far, so every sub-array is appended behind
            // the ones before it, in row order.
            code = cie_table_strings(vm, sub, unsigned(dims[1]), size, strings.data() + got, &got);
            if (code < 0)
                return code;
        }
    }
    return cie_copy_table(mem, strings.data(), unsigned(strings.size()), size, pstrings, cname);
}

template <class Rec>
void free_table_record(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *rec = static_cast<Rec *>(obj);
    // One free is enough for descriptors and string bytes, since cie_copy_table puts them in a
    // single block that starts with the descriptors.
    if (rec->Table.table != nullptr)
        qm_free_const_object(mem, rec->Table.table, cname);
    rec->Table.table = nullptr;
    rc_free_struct_only(mem, obj, cname);
}

// The Table read and copied into the record, which frees the copy with itself.
template <class Rec>
int install_table(const qm_memory_t *vm, Rec *p, qm_color_space *pcs, const ref *ptable,
                  cie_family fam, int *dims, client_name_t cname)
{
    qm_const_string *table = nullptr;
    // The copy comes from the record's own allocator, because the record's free procedure later
    // releases both.
    int code = read_table(vm, p->rc.memory, ptable, fam, dims, &table, cname);
    if (code < 0)
        return code;
    // Set after the table was read, so a space whose Table is rejected keeps its ordinary free
    // procedure. The template argument must be the record's real type, since the callback receives
    // an untyped pointer.
    p->rc.free = free_table_record<Rec>;
    p->Table.n = fam == FAM_DEF ? 3 : 4;
    p->Table.m = 3;
    return qm_cie_defx_set_lookup_table(pcs, dims, table);
}

// The keys shared by every family: RangeLMN, MatrixLMN, the points and
// DecodeLMN.
int read_lmn(const qm_memory_t *vm, const ref *pdict, qm_cie_common *pc, ref *lmn_procs)
{
    // The readers return 1 when a key is absent and its default was used. That counts as success
    // here, so the chain stops on negative codes and the final result is folded to 0.
    int code = dict_range3_param(vm, pdict, "RangeLMN", &pc->RangeLMN);
    if (code >= 0)
        code = dict_matrix3_param(vm, pdict, "MatrixLMN", &pc->MatrixLMN);
    if (code >= 0)
        code = cie_points_param(vm, pdict, &pc->points);
    if (code >= 0)
        code = dict_proc_array_param(vm, pdict, "DecodeLMN", 3, lmn_procs);
    return code < 0 ? code : 0;
}

int read_abc(const qm_memory_t *vm, const ref *pdict, qm_cie_abc *p, ref *abc_procs, ref *lmn_procs)
{
    // Reads the ABC keys first and then the shared ones; when several entries are bad, this order
    // decides which error is reported.
    int code = dict_range3_param(vm, pdict, "RangeABC", &p->RangeABC);
    if (code >= 0)
        code = dict_matrix3_param(vm, pdict, "MatrixABC", &p->MatrixABC);
    if (code >= 0)
        code = read_lmn(vm, pdict, p, lmn_procs);
    if (code >= 0)
        code = dict_proc_array_param(vm, pdict, "DecodeABC", 3, abc_procs);
    return code < 0 ? code : 0;
}

// Loaders for a procedure array over its ranges, or identity flags when the
// dictionary gave none.
int load_procs(i_ctx_t *i_ctx_p, const ref *procs, const cie_range *ranges, int n,
               cie_float_cache *first, std::size_t stride, const ref *pbox, const byte *base,
               client_name_t cname)
{
    // A null here means the key was absent, as dict_proc_array_param reports it. Nothing is pushed
    // on the execution stack in that case.
    if (r_has_type(procs, t_null)) {
        for (int k = 0; k < n; ++k)
            reinterpret_cast<cie_float_cache *>(reinterpret_cast<byte *>(first) + k * stride)
                ->params.is_identity = 1;
        return 0;
    }
    // The distance from the start of the record travels with the box in place of a raw pointer;
    // cie_cache_finish turns it back into an address after a bounds check.
    return cie_prepare_caches(i_ctx_p, ranges, procs, n, first, stride, pbox,
                              std::size_t(reinterpret_cast<const byte *>(first) - base),
                              cie_create_icc, cname);
}

// algorithm of cie_set_finish: sets the space or discards the pushed work.
int cie_set_finish(i_ctx_t *i_ctx_p, qm_color_space *pcs, const ref *procs, unsigned edepth,
                   int code)
{
    if (code >= 0)
        code = qm_setcolorspace(igs, pcs);
    // Drops the reference cie_build got on creating the space. The box holds its own, so pending
    // loaders still have a live record.
    rc_decrement_cs(pcs, "cie_set_finish");
    pop(1);  // the slot taken for the box
    if (code < 0) {
        // Loaders and finishing operators pushed by this build are removed down to the depth it
        // started from; otherwise the interpreter would run them for a space that was never set.
        const unsigned now = ref_stack_count(&e_stack);
        if (now > edepth)
            ref_stack_pop(&e_stack, now - edepth);
        return code;
    }
    // The procedures are recorded once the space has been set; an entry stays null where the
    // dictionary gave none.
    int_gstate *isp = istate;
    ref_assign(&isp->colorspace[CIE_PROCS_PREDECODE], &procs[0]);
    ref_assign(&isp->colorspace[CIE_PROCS_DECODE], &procs[1]);
    ref_assign(&isp->colorspace[CIE_PROCS_LMN], &procs[2]);
    // Entries above the starting depth are loaders or finishing operators still to be run, and
    // o_push_estack tells the interpreter to go on with them.
    return ref_stack_count(&e_stack) == edepth ? 0 : o_push_estack;
}

// Reads the dictionary into a new space and queues the sampling of its procedures. The work is
// left on the execution stack: the samples arrive after this function returns, and
// cie_space_finish runs last. A reference in an operand stack slot keeps the box reachable
// meanwhile.
int cie_build(i_ctx_t *i_ctx_p, const ref *pdict, cie_family fam)
{
    os_ptr op = osp;
    const unsigned edepth = ref_stack_count(&e_stack);
    if (!r_has_type(pdict, t_dictionary))
        return check_type_failed(pdict);
    if (!r_has_attr(&pdict->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    push(1);
    // The new slot gets a valid object at once, since it would otherwise hold whatever was there
    // before.
    make_null(op);
    const qm_memory_t *vm = imemory;
    ref *ptable = nullptr;
    int code = 0;
    if (fam == FAM_DEF || fam == FAM_DEFG) {
        // Checked before anything is allocated, so this failure just gives back the operand slot.
        if ((code = find_table(pdict, fam, &ptable)) < 0) {
            pop(1);
            return code;
        }
    }
    qm_memory_t *mem = qm_memory_stable(igs->memory);
    qm_color_space *pcs = nullptr;
    switch (fam) {
    case FAM_A:
        code = qm_cspace_build_CIEA(&pcs, nullptr, mem);
        break;
    case FAM_ABC:
        code = qm_cspace_build_CIEABC(&pcs, nullptr, mem);
        break;
    case FAM_DEF:
        code = qm_cspace_build_CIEDEF(&pcs, nullptr, mem);
        break;
    case FAM_DEFG:
        code = qm_cspace_build_CIEDEFG(&pcs, nullptr, mem);
        break;
    }
    if (code < 0) {
        pop(1);
        return code;
    }
    // From here on the space has two references, the builder's and the box's. If boxing fails
    // there is only the builder's, which is dropped at once.
    if ((code = cie_box_space(i_ctx_p, pcs, op)) < 0) {
        rc_decrement_cs(pcs, "cie_set_finish");
        pop(1);
        return code;
    }
    // Copied out of the operand stack because cie_set_finish pops that slot, while the loaders
    // need the box later.
    const ref box = *op;
    // Pre-decoding, decoding and DecodeLMN procedures, as saved on success.
    ref procs[3];
    for (auto &p : procs)
        make_null(&p);
    const byte *base = static_cast<const byte *>(pcs->params.family);
    // The execution stack runs last in, first out: pushed before the loaders, the finishing
    // operator runs after them, when the caches are filled. Family A pushes it further down, also
    // ahead of its loaders.
    if (fam != FAM_A)
        code = cie_cache_push_finish(i_ctx_p, cie_space_finish, &box);
    if (fam == FAM_A) {
        qm_cie_a *p = qm_cie_a_of(pcs);
        float r2[2], m3[3];
        static const float dr[2] = {0, 1}, dm[3] = {1, 1, 1};
        code = dict_floats_exact(vm, pdict, "RangeA", 2, r2, dr);
        if (code >= 0) {
            p->RangeA = {r2[0], r2[1]};
            code = dict_floats_exact(vm, pdict, "MatrixA", 3, m3, dm);
        }
        if (code >= 0) {
            p->MatrixA = {m3[0], m3[1], m3[2]};
            code = read_lmn(vm, pdict, p, &procs[2]);
        }
        if (code >= 0) {
            ref decode;
            code = dict_proc_param(pdict, "DecodeA", &decode, false);
            // A return of 1 means DecodeA is absent; procs[1] then stays null and the cache is
            // marked as identity below.
            if (code == 1)
                make_null(&decode);
            else if (code == 0)
                procs[1] = decode;
            if (code >= 0)
                code = cie_cache_push_finish(i_ctx_p, cie_space_finish, &box);
        }
        if (code >= 0) {
            if (r_has_type(&procs[1], t_null))
                p->caches_DecodeA.floats.params.is_identity = 1;
            else
                code = cie_prepare_cache(
                    i_ctx_p, &p->RangeA, &procs[1], &p->caches_DecodeA.floats, &box,
                    std::size_t(reinterpret_cast<const byte *>(&p->caches_DecodeA.floats) - base),
                    cie_create_icc, "DecodeA");
        }
        if (code >= 0)
            code = load_procs(i_ctx_p, &procs[2], p->RangeLMN.ranges, 3, &p->caches_DecodeLMN[0],
                              sizeof(cie_float_cache), &box, base, "DecodeLMN");
        // Family A ends here; the code below works on a record with an ABC part, which this one
        // doesn't have.
        return cie_set_finish(i_ctx_p, pcs, procs, edepth, code);
    }
    // Valid for ABC, DEF and DEFG alike, because the two larger records contain the ABC part.
    qm_cie_abc *pabc = qm_cie_abc_of(pcs);
    if (code >= 0)
        code = read_abc(vm, pdict, pabc, &procs[1], &procs[2]);
    int dims[4] = {0, 0, 0, 0};
    if (code >= 0 && fam == FAM_DEF) {
        qm_cie_def *p = qm_cie_def_of(pcs);
        code = dict_range3_param(vm, pdict, "RangeDEF", &p->RangeDEF);
        if (code >= 0)
            code = dict_range3_param(vm, pdict, "RangeHIJ", &p->RangeHIJ);
        if (code >= 0)
            code = install_table(vm, p, pcs, ptable, fam, dims, "ciedefspace");
        if (code >= 0)
            code = dict_proc_array_param(vm, pdict, "DecodeDEF", 3, &procs[0]);
    } else if (code >= 0 && fam == FAM_DEFG) {
        qm_cie_defg *p = qm_cie_defg_of(pcs);
        float r8[8];
        static const float d8[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        code = dict_floats_exact(vm, pdict, "RangeDEFG", 8, r8, d8);
        if (code >= 0) {
            // Eight floats are four low and high pairs in the order D, E, F, G. They are copied
            // out at once because r8 is used again for RangeHIJK.
            std::memcpy(p->RangeDEFG.ranges, r8, sizeof r8);
            code = dict_floats_exact(vm, pdict, "RangeHIJK", 8, r8, d8);
        }
        if (code >= 0)
            std::memcpy(p->RangeHIJK.ranges, r8, sizeof r8);
        if (code >= 0)
            code = install_table(vm, p, pcs, ptable, fam, dims, "ciedefgspace");
        if (code >= 0)
            code = dict_proc_array_param(vm, pdict, "DecodeDEFG", 4, &procs[0]);
    }
    // The float caches of DecodeABC sit inside larger vector caches, so the step from one to the
    // next is sizeof(cie_vector_cache), while the LMN, DEF and DEFG caches lie back to back.
    if (code >= 0)
        code = load_procs(i_ctx_p, &procs[1], pabc->RangeABC.ranges, 3,
                          &pabc->caches_DecodeABC.caches[0].floats, sizeof(cie_vector_cache), &box,
                          base, "DecodeABC");
    if (code >= 0)
        code = load_procs(i_ctx_p, &procs[2], pabc->RangeLMN.ranges, 3, &pabc->caches_DecodeLMN[0],
                          sizeof(cie_float_cache), &box, base, "DecodeLMN");
    // These loaders are pushed last and so run first. The order among loaders doesn't matter to
    // the stored samples, as each one fills a cache of its own.
    if (code >= 0 && fam == FAM_DEF) {
        qm_cie_def *p = qm_cie_def_of(pcs);
        code = load_procs(i_ctx_p, &procs[0], p->RangeDEF.ranges, 3, &p->caches_DecodeDEF[0],
                          sizeof(cie_float_cache), &box, base, "DecodeDEF");
    } else if (code >= 0 && fam == FAM_DEFG) {
        qm_cie_defg *p = qm_cie_defg_of(pcs);
        code = load_procs(i_ctx_p, &procs[0], p->RangeDEFG.ranges, 4, &p->caches_DecodeDEFG[0],
                          sizeof(cie_float_cache), &box, base, "DecodeDEFG");
    }
    return cie_set_finish(i_ctx_p, pcs, procs, edepth, code);
}

}  // namespace

// Registers box_finalize, so the references of a box are released when its memory is reclaimed,
// not at a fixed point in the loading.
const qm_memory_struct_type_t st_cie_record_box =
    qm_st_simple(sizeof(cie_record_box), "cie_record_box", box_finalize);

namespace {

// A box of the kind with its reference taken by take.
template <class F>
int box_with(i_ctx_t *i_ctx_p, int kind, ref *pref, F take)
{
    cie_record_box *box = nullptr;
    // take runs after the allocation has succeeded, so a failed box leaves the reference count of
    // the record unchanged.
    int code = new_box(i_ctx_p, kind, pref, &box);
    if (code >= 0)
        take(box);
    return code;
}

}  // namespace

// The counted reference keeps the space alive while its loaders wait on the execution stack,
// whatever becomes of the current colour space in between.
int cie_box_space(i_ctx_t *i_ctx_p, qm_color_space *pcs, ref *pref)
{
    return box_with(i_ctx_p, CIE_BOX_SPACE, pref, [&](cie_record_box *box) {
        rc_increment_cs(pcs);
        box->pcs = pcs;
    });
}

// For a CRD box the loaders can address the caches in the record and, with offsets from
// cie_box_t_offset, the rows in tvalues. The rows are not allocated here; tvalues starts out null.
int cie_box_crd(i_ctx_t *i_ctx_p, qm_cie_render *pcrd, ref *pref)
{
    return box_with(i_ctx_p, CIE_BOX_CRD, pref, [&](cie_record_box *box) {
        rc_increment(pcrd);
        box->pcrd = pcrd;
    });
}

int cie_box_joint(i_ctx_t *i_ctx_p, qx_cie_joint_caches *pjc, ref *pref)
{
    return box_with(i_ctx_p, CIE_BOX_JOINT, pref, [&](cie_record_box *box) {
        rc_increment(pjc);
        box->pjc = pjc;
    });
}

cie_record_box *cie_box_of(i_ctx_t *i_ctx_p, const ref *r)
{
    // Structures outside the VM (such as the transfer maps on the execution
    // stack) have no descriptor to ask.
    if (!r_has_type(r, t_struct) || r->value.pstruct == nullptr || r_space(r) == avm_foreign ||
        qm_object_type(imemory, r->value.pstruct) != &st_cie_record_box)
        return nullptr;
    return static_cast<cie_record_box *>(r->value.pstruct);
}

int check_plain_readable(const ref *r)
{
    // Packed arrays are refused as well, because their elements are not full refs and callers
    // index value.refs directly.
    if (!r_has_type(r, t_array))
        qm_return_error(qm_error_typecheck);
    if (!r_has_attr(r, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

ref cie_op_ref(i_ctx_t *i_ctx_p, const char *name)
{
    ref r;
    make_null(&r);
    // Index 0 means the name is no operator; the caller then gets a null object, which
    // cie_prepare_cache turns into an undefined error.
    const unsigned index = op_find_index_by_name(name);
    if (index != 0)
        op_index_ref(imemory, index, &r);
    return r;
}

// Offsets from the end of qm_cie_render upward name rows in tvalues, not bytes of the record. Row
// 2, for example, gets sizeof(qm_cie_render) + 2 * t_block, and cie_cache_finish divides the
// excess to get 2 back.
std::size_t cie_box_t_offset(int j) { return sizeof(qm_cie_render) + std::size_t(j) * t_block; }

// ---- Dictionary readers ------------------------------------------------------------

int dict_floats_exact(const qm_memory_t *mem, const ref *pdict, const char *key, int count,
                      float *out, const float *defaults)
{
    // Returns 0 when the key was read, 1 when it was absent and the defaults were stored, or a
    // negative error. After an error out may be partly filled, so the callers go through a local
    // array and copy it on success.
    ref *pv = nullptr;
    if (pdict == nullptr || dict_find_string(pdict, key, &pv) <= 0) {
        // Without defaults the values are zero, which cie_points_param uses to tell a missing
        // WhitePoint.
        for (int i = 0; i < count; ++i)
            out[i] = defaults ? defaults[i] : 0.0f;
        return 1;
    }
    // Packed arrays are fine here, since the elements are fetched through array_get.
    if (!r_is_array(pv))
        qm_return_error(qm_error_typecheck);
    if (!r_has_attr(pv, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(pv) != unsigned(count))
        qm_return_error(qm_error_rangecheck);
    for (int i = 0; i < count; ++i) {
        ref elt;
        int code = array_get(mem, pv, i, &elt);
        if (code < 0)
            return code;
        if (!get_number(&elt, &out[i]))
            qm_return_error(qm_error_typecheck);
    }
    return 0;
}

int dict_range3_param(const qm_memory_t *mem, const ref *pdict, const char *key, cie_range3 *prange)
{
    static const float unit[6] = {0, 1, 0, 1, 0, 1};
    float v[6];
    int code = dict_floats_exact(mem, pdict, key, 6, v, unit);
    // The six numbers are low and high pairs: 0 1 0 2 0 3 becomes {0, 1}, {0, 2} and {0, 3}.
    if (code >= 0)
        for (int k = 0; k < 3; ++k)
            prange->ranges[k] = {v[2 * k], v[2 * k + 1]};
    return code;
}

int dict_matrix3_param(const qm_memory_t *mem, const ref *pdict, const char *key, cie_matrix3 *pmat)
{
    static const float ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float v[9];
    int code = dict_floats_exact(mem, pdict, key, 9, v, ident);
    if (code >= 0) {
        // Numbers 0 to 2 form the first vector, 3 to 5 the second and 6 to 8 the third, in the
        // order they stand in the dictionary.
        pmat->cu = {v[0], v[1], v[2]};
        pmat->cv = {v[3], v[4], v[5]};
        pmat->cw = {v[6], v[7], v[8]};
    }
    return code;
}

int dict_proc_array_param(const qm_memory_t *mem, const ref *pdict, const char *key, int n,
                          ref *parray)
{
    ref *pv = nullptr;
    // Set first, so that the result is null both for an absent key and after an error. The array
    // itself is handed back only once all n procedures have passed.
    make_null(parray);
    if (pdict == nullptr || dict_find_string(pdict, key, &pv) <= 0)
        return 1;
    if (!r_has_type(pv, t_array))
        qm_return_error(qm_error_typecheck);
    if (!r_has_attr(pv, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(pv) != unsigned(n))
        qm_return_error(qm_error_rangecheck);
    for (int i = 0; i < n; ++i) {
        ref elt;
        int code = array_get(mem, pv, i, &elt);
        if (code < 0)
            return code;
        if ((code = check_cie_proc(&elt)) < 0)
            return code;
    }
    *parray = *pv;
    return 0;
}

int cie_points_param(const qm_memory_t *mem, const ref *pdict, cie_points *pp)
{
    float w[3], b[3];
    int code = dict_floats_exact(mem, pdict, "WhitePoint", 3, w, nullptr);
    if (code < 0)
        return code;
    if ((code = dict_floats_exact(mem, pdict, "BlackPoint", 3, b, nullptr)) < 0)
        return code;
    // WhitePoint is in effect required: an absent one reads as zeros and fails the first test,
    // while an absent BlackPoint passes as 0 0 0. The middle white value must be exactly 1. The
    // negated comparisons also reject NaN, which a plain w[0] <= 0 would let through.
    if (!(w[0] > 0) || w[1] != 1 || !(w[2] > 0) || !(b[0] >= 0) || !(b[1] >= 0) || !(b[2] >= 0))
        qm_return_error(qm_error_rangecheck);
    pp->WhitePoint = {w[0], w[1], w[2]};
    pp->BlackPoint = {b[0], b[1], b[2]};
    return 0;
}

int cie_table_strings(const qm_memory_t *mem, const ref *parray, unsigned count, std::size_t size,
                      const ref **strings, unsigned *nstrings)
{
    int code = check_plain_readable(parray);
    if (code < 0)
        return code;
    if (r_size(parray) != count)
        qm_return_error(qm_error_rangecheck);
    (void)mem;
    for (unsigned i = 0; i < count; ++i) {
        // What is stored is a pointer to the element inside the array, not a copy, so the array
        // must stay in place until cie_copy_table has taken the bytes.
        const ref *s = parray->value.refs + i;
        if (!r_has_type(s, t_string))
            qm_return_error(qm_error_typecheck);
        if (!r_has_attr(s, a_read))
            qm_return_error(qm_error_invalidaccess);
        // The exact length matters: cie_copy_table copies size bytes from every string without
        // looking at its length again.
        if (r_size(s) != size)
            qm_return_error(qm_error_rangecheck);
        strings[i] = s;
    }
    *nstrings += count;
    return 0;
}

int cie_copy_table(qm_memory_t *mem, const ref *const *strings, unsigned n, std::size_t size,
                   qm_const_string **ptable, client_name_t cname)
{
    // One block holds n descriptors followed by the string bytes. With n = 10 and size = 1800 the
    // bytes of string 3 start 5400 behind the descriptors. The limit below keeps the total within
    // what the cast to uint can carry.
    const std::size_t total = std::size_t(n) * (sizeof(qm_const_string) + size);
    if (total > 0x7fffffffu)
        qm_return_error(qm_error_VMerror);
    byte *block = qm_alloc_bytes(mem, uint(total), cname);
    if (block == nullptr)
        qm_return_error(qm_error_VMerror);
    auto *descs = reinterpret_cast<qm_const_string *>(block);
    byte *bytes = block + std::size_t(n) * sizeof(qm_const_string);
    for (unsigned i = 0; i < n; ++i) {
        if (size > 0)
            std::memcpy(bytes + i * size, strings[i]->value.const_bytes, size);
        descs[i].data = bytes + i * size;
        descs[i].size = uint(size);
    }
    *ptable = descs;
    return 0;
}

// ---- Cache loading ------------------------------------------------------------------

int cie_cache_push_finish(i_ctx_t *i_ctx_p, op_proc_t finish_op, const ref *pbox)
{
    check_estack(2);
    // The operator goes below the box, so the interpreter first moves the box to the operand stack
    // and then runs the operator, which finds it there as its operand.
    push_op_estack(finish_op);
    ++esp;
    ref_assign(esp, pbox);
    return o_push_estack;
}

int cie_prepare_cache(i_ctx_t *i_ctx_p, const cie_range *domain, const ref *proc,
                      cie_float_cache *pcache, const ref *pbox, std::size_t offset,
                      op_proc_t finish_op, client_name_t cname)
{
    cie_sample_loop_params lp;
    // Fills lp with the sampling loop for this domain: start A, step B and last index N, which are
    // pushed below as operands of %for_samples.
    qm_cie_cache_init(&pcache->params, &lp, domain, cname);
    // An empty procedure is the identity; it is still sampled like any other.
    pcache->params.is_identity = r_size(proc) == 0;
    // Reserves the nine slots before esp is read and before anything is written, so an overflow
    // leaves the stack as it was.
    check_estack(9);
    const ref for_samples = cie_op_ref(i_ctx_p, "%for_samples");
    const ref cvx = cie_op_ref(i_ctx_p, "cvx");
    if (r_has_type(&for_samples, t_null) || r_has_type(&cvx, t_null))
        qm_return_error(qm_error_undefined);
    es_ptr ep = esp;
    // The entries are consumed from the top down: A, N, B and the procedure become operands, cvx
    // makes the procedure executable again, %for_samples runs it over the domain, and finish_op
    // comes last. The box and offset then lie on top of the execution stack, where
    // cie_cache_finish looks for them.
    ref_assign(ep + 1, pbox);
    make_int(ep + 2, int(offset));
    make_op_estack(ep + 3, finish_op);
    ep[4] = for_samples;
    ep[5] = cvx;
    ref_assign(ep + 6, proc);
    // An executable procedure would be run when the interpreter reached it; as a literal it is
    // pushed as an operand.
    r_clear_attrs(ep + 6, a_executable);
    make_real(ep + 7, lp.B);
    make_int(ep + 8, lp.N);
    make_real(ep + 9, lp.A);
    esp = ep + 9;
    return o_push_estack;
}

int cie_prepare_caches(i_ctx_t *i_ctx_p, const cie_range *domains, const ref *procs, int n,
                       cie_float_cache *first, std::size_t stride, const ref *pbox,
                       std::size_t offset, op_proc_t finish_op, client_name_t cname)
{
    int code = 0;
    // Adds one loader per procedure, and the last one pushed runs first. After an error midway the
    // earlier loaders remain on the execution stack; in a space build cie_set_finish removes them.
    for (int k = 0; k < n && code >= 0; ++k) {
        ref proc;
        if ((code = array_get(imemory, procs, k, &proc)) < 0)
            break;
        auto *pcache =
            reinterpret_cast<cie_float_cache *>(reinterpret_cast<byte *>(first) + k * stride);
        code = cie_prepare_cache(i_ctx_p, &domains[k], &proc, pcache, pbox, offset + k * stride,
                                 finish_op, cname);
    }
    return code;
}

int cie_cache_finish(i_ctx_t *i_ctx_p)
{
    if (ref_stack_count(&e_stack) < 2)
        qm_return_error(qm_error_ExecStackUnderflow);
    // Here the offset is the top of the execution stack and the box lies just below it, as laid
    // out by cie_prepare_cache; the finishing operator's own entry is already gone.
    const ref *poffset = esp;
    cie_record_box *box = cie_box_of(i_ctx_p, esp - 1);
    if (!r_has_type(poffset, t_integer) || box == nullptr || poffset->value.intval < 0)
        qm_return_error(qm_error_typecheck);
    if (ref_stack_count(&o_stack) < cie_cache_size)
        qm_return_error(qm_error_stackunderflow);
    // The samples are gathered locally first, so a result that isn't a number leaves the cache and
    // both stacks unchanged.
    float values[cie_cache_size];
    for (int i = 0; i < cie_cache_size; ++i) {
        // The first sample was pushed first and lies deepest: sample 0 is at index cie_cache_size
        // - 1 and the last one at index 0.
        const ref *r = ref_stack_index(&o_stack, cie_cache_size - 1 - i);
        if (!get_number(r, &values[i]))
            return check_type_failed(r);
    }
    const auto offset = std::size_t(poffset->value.intval);
    cie_float_cache *pcache = nullptr;
    // For a CRD an offset past the record means a row of tvalues. This is decided before box_cache
    // is asked, which would find no cache there. Only rows 0 to 3 are stored.
    if (box->kind == CIE_BOX_CRD && offset >= sizeof(qm_cie_render)) {
        const std::size_t j = (offset - sizeof(qm_cie_render)) / t_block;
        if (box->tvalues != nullptr && j < 4)
            std::memcpy(box->tvalues + j * cie_cache_size, values, sizeof values);
    } else if ((pcache = box_cache(box, offset)) != nullptr) {
        // Also clears the flag that cie_prepare_cache sets for an empty procedure.
        pcache->params.is_identity = 0;
        std::memcpy(pcache->values, values, sizeof values);
    }
    ref_stack_pop(&o_stack, cie_cache_size);
    // Removes the offset and the box, so the next loader or the finishing operator is on top when
    // the interpreter continues.
    esp -= 2;
    return o_pop_estack;
}

// The finishing operator for the caches of a space. It just stores samples; the entry in the
// profile cache is made once per space, by finish_space.
int cie_create_icc(i_ctx_t *i_ctx_p) { return cie_cache_finish(i_ctx_p); }

int cie_space_finish(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    cie_record_box *box = cie_box_of(i_ctx_p, op);
    // The box comes from the operand stack, where cie_cache_push_finish arranged for it to be, and
    // it is popped only after the space has been completed.
    if (box == nullptr || box->kind != CIE_BOX_SPACE || box->pcs == nullptr)
        qm_return_error(qm_error_typecheck);
    int code = finish_space(i_ctx_p, box->pcs);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

// For each family a successful build has pushed at least the finishing operator, so the result is
// o_push_estack even when the dictionary has no procedures.
int cieaspace(i_ctx_t *i_ctx_p, const ref *pdict) { return cie_build(i_ctx_p, pdict, FAM_A); }
int cieabcspace(i_ctx_t *i_ctx_p, const ref *pdict) { return cie_build(i_ctx_p, pdict, FAM_ABC); }
int ciedefspace(i_ctx_t *i_ctx_p, const ref *pdict) { return cie_build(i_ctx_p, pdict, FAM_DEF); }
int ciedefgspace(i_ctx_t *i_ctx_p, const ref *pdict) { return cie_build(i_ctx_p, pdict, FAM_DEFG); }

std::uint64_t cie_space_key(const qm_color_space *pcs)
{
    hasher h;
    // The type goes in first, so spaces of different families start from different states even if
    // their shared parameters agree.
    h.value(int(pcs->type->index));
    // Derived records come first, as in finish_space: an earlier ABC test would accept them and
    // leave their own ranges, table and caches out of the key. The samples are part of the key, so
    // it identifies a space only after its caches have been loaded.
    if (const qm_cie_defg *p = qm_cie_defg_of(pcs)) {
        hash_abc(h, p);
        h.value(p->RangeDEFG);
        h.value(p->RangeHIJK);
        h.table(p->Table);
        for (const auto &c : p->caches_DecodeDEFG)
            h.cache(c);
    } else if (const qm_cie_def *p = qm_cie_def_of(pcs)) {
        hash_abc(h, p);
        h.value(p->RangeDEF);
        h.value(p->RangeHIJ);
        h.table(p->Table);
        for (const auto &c : p->caches_DecodeDEF)
            h.cache(c);
    } else if (const qm_cie_abc *p = qm_cie_abc_of(pcs)) {
        hash_abc(h, p);
    } else if (const qm_cie_a *p = qm_cie_a_of(pcs)) {
        hash_common(h, p);
        h.value(p->RangeA);
        h.value(p->MatrixA);
        h.cache(p->caches_DecodeA.floats);
    }
    return h.h;
}
