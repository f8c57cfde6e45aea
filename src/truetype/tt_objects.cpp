// The face, instance and execution context of the TrueType interpreter, and
// the code ranges.
#include "truetype/tt_objects.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "truetype/tt_arith.h"
#include "truetype/tt_interp.h"

namespace {
// Offsets of the TFace fields that point to other blocks, published through st_TFace below. An
// entry is tied to its field by offsetof, so moving fields is harmless, but a new block pointer
// needs its own entry and a higher count in TFace_table.
const qm_ptr_element_t TFace_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(TFace, font)},
    {qm_ptr_kind_struct, offsetof(TFace, fontProgram)},
    {qm_ptr_kind_struct, offsetof(TFace, cvtProgram)},
    {qm_ptr_kind_struct, offsetof(TFace, cvt)},
};
// The 4 is the hand-kept number of entries in TFace_ptrs; change both together.
const qm_struct_ptr_table_t TFace_table = {4, 0, nullptr, TFace_ptrs};

// The three code range bases are listed because Context_Save leaves the ranges in the instance
// between runs, and their Base pointers refer to the face's program blocks.
const qm_ptr_element_t TInstance_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(TInstance, face)},
    {qm_ptr_kind_struct, offsetof(TInstance, FDefs)},
    {qm_ptr_kind_struct, offsetof(TInstance, IDefs)},
    {qm_ptr_kind_struct, offsetof(TInstance, codeRangeTable[0].Base)},
    {qm_ptr_kind_struct, offsetof(TInstance, codeRangeTable[1].Base)},
    {qm_ptr_kind_struct, offsetof(TInstance, codeRangeTable[2].Base)},
    {qm_ptr_kind_struct, offsetof(TInstance, cvt)},
    {qm_ptr_kind_struct, offsetof(TInstance, storage)},
};
// The 8 counts the entries above, with one for each of the three code ranges.
const qm_struct_ptr_table_t TInstance_table = {8, 0, nullptr, TInstance_ptrs};

// Expands to the six array pointers of one zone, without a trailing comma, so each use supplies
// its own. An array added to TGlyph_Zone has to be added here too, and then covers both pts and
// twilight.
#define ZONE_PTRS(z)                                                                               \
    {qm_ptr_kind_struct, offsetof(TExecution_Context, z.org_x)},                                   \
        {qm_ptr_kind_struct, offsetof(TExecution_Context, z.org_y)},                               \
        {qm_ptr_kind_struct, offsetof(TExecution_Context, z.cur_x)},                               \
        {qm_ptr_kind_struct, offsetof(TExecution_Context, z.cur_y)},                               \
        {qm_ptr_kind_struct, offsetof(TExecution_Context, z.touch)},                               \
    {                                                                                              \
        qm_ptr_kind_struct, offsetof(TExecution_Context, z.contours)                               \
    }
// The arrays the context owns; zp0 to zp2 and the code ranges point into them
// or into the face's and the reader's blocks.
const qm_ptr_element_t TExecution_Context_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(TExecution_Context, current_face)},
    {qm_ptr_kind_struct, offsetof(TExecution_Context, FDefs)},
    {qm_ptr_kind_struct, offsetof(TExecution_Context, IDefs)},
    {qm_ptr_kind_struct, offsetof(TExecution_Context, callStack)},
    {qm_ptr_kind_struct, offsetof(TExecution_Context, storage)},
    {qm_ptr_kind_struct, offsetof(TExecution_Context, stack)},
    ZONE_PTRS(pts),
    ZONE_PTRS(twilight),
    {qm_ptr_kind_struct, offsetof(TExecution_Context, cvt)},
};
#undef ZONE_PTRS
// The count is computed because the macro hides entries: 6 single pointers, 2 zones of 6 and the
// control values make 19.
const qm_struct_ptr_table_t TExecution_Context_table = {sizeof(TExecution_Context_ptrs) /
                                                            sizeof(TExecution_Context_ptrs[0]),
                                                        0, nullptr, TExecution_Context_ptrs};

const char *const cname_ttobjs = "ttobjs";

// Follows face, font and tti to the allocator and yields null as soon as one link is missing. The
// create functions report that null as error 256.
ttfMemory *face_memory(TFace *face)
{
    return face && face->font && face->font->tti ? face->font->tti->ttf_memory : nullptr;
}

// Returns null for a count of zero or less as well as for a failed allocation, so a caller for
// which zero is legal must test the count before treating null as an error. The upper bound keeps
// the byte size within the int passed to alloc_bytes: for a 16-byte TDefRecord the largest count
// is 134217727. Nothing is cleared here.
template <class T>
T *alloc_array(ttfMemory *mem, int32_t count, const char *cname)
{
    if (count <= 0 || (size_t)count > (size_t)0x7FFFFFFF / sizeof(T))
        return nullptr;
    return static_cast<T *>(mem->alloc_bytes(mem, (int)(count * sizeof(T)), cname));
}

// Skips null pointers, so the destroy functions can run over objects that were only partly built.
void free_block(ttfMemory *mem, void *p, const char *cname)
{
    if (p)
        mem->free(mem, p, cname);
}
}  // namespace

const qm_memory_struct_type_t st_TFace = qm_st_basic(sizeof(TFace), "TFace", &TFace_table);
const qm_memory_struct_type_t st_TInstance =
    qm_st_basic(sizeof(TInstance), "TInstance", &TInstance_table);
const qm_memory_struct_type_t st_TExecution_Context =
    qm_st_basic(sizeof(TExecution_Context), "TExecution_Context", &TExecution_Context_table);

// The initialisers are positional and must follow the field order of TGraphicsState. All three
// vectors start on the x axis, 0x4000 being 1.0 in 2.14. Distances are 26.6: the minimum distance
// 64 is one pixel and the cut-in 68 is 1 1/16 pixels.
const TGraphicsState Default_GraphicsState = {
    0,
    0,
    0,  // rp0, rp1, rp2
    {0x4000, 0},
    {0x4000, 0},
    {0x4000, 0},       // dual, projection, freedom
    1,                 // loop
    64,                // minimum distance
    TT_Round_To_Grid,  //
    1,                 // auto flip
    68,
    0,
    0,  // cut-in, single width cut-in and value
    9,
    3,  // delta base, shift
    0,
    0,
    2,  // instruction control, scan control, type
    1,
    1,
    1,  // gep0 to gep2
};

// Multiplies before dividing, so the fraction survives until the final rounding. With x_scale1 =
// 768 and x_scale2 = 2048, 1000 font units become 768000 / 2048 = 375, about 5.86 pixels. The
// divisor must not be zero.
F26Dot6 Scale_X(const TIns_Metrics *m, F26Dot6 v)
{
    return MulDiv_Round(v, m->x_scale1, m->x_scale2);
}
F26Dot6 Scale_Y(const TIns_Metrics *m, F26Dot6 v)
{
    return MulDiv_Round(v, m->y_scale1, m->y_scale2);
}

void free_aux(ttfMemory *mem, void *ptr) { free_block(mem, ptr, cname_ttobjs); }

// ---- Face ---------------------------------------------------------------------

static int Load_TrueType_MaxProfile(TFace *face)
{
    ttfReader *r = face->r;
    TMaxProfile *m = &face->maxProfile;
    r->Seek(r, (int)face->font->t_maxp.nPos);
    m->version = ttfReader__UInt(r);
    // The loop below fills these from consecutive 16-bit values, so the order of this list is the
    // order in the font table and must not be changed.
    uint16_t *fields[] = {&m->numGlyphs,
                          &m->maxPoints,
                          &m->maxContours,
                          &m->maxCompositePoints,
                          &m->maxCompositeContours,
                          &m->maxZones,
                          &m->maxTwilightPoints,
                          &m->maxStorage,
                          &m->maxFunctionDefs,
                          &m->maxInstructionDefs,
                          &m->maxStackElements,
                          &m->maxSizeOfInstructions,
                          &m->maxComponentElements,
                          &m->maxComponentDepth};
    for (uint16_t *f : fields)
        *f = ttfReader__UShort(r);
    face->numGlyphs = m->numGlyphs;
    // Simple and composite glyphs share one set of point arrays, so the larger limit counts: 80
    // simple and 120 composite points give 120. Context_Create sizes the glyph zone from this.
    face->maxPoints = m->maxPoints > m->maxCompositePoints ? m->maxPoints : m->maxCompositePoints;
    face->maxContours = m->maxContours > m->maxCompositeContours ? m->maxContours
                                                                 : m->maxCompositeContours;
    face->maxComponents = m->maxComponentElements + m->maxComponentDepth;
    return TT_Err_Ok;
}

// Reads the control values in font units; Instance_Reset scales them for each size. A missing
// table is no error and leaves size 0 with a null pointer.
static int Load_TrueType_CVT(TFace *face)
{
    ttfReader *r = face->r;
    // Two bytes per value; an odd last byte is dropped, so a length of 7 gives 3 values.
    int32_t count = (int32_t)(face->font->t_cvt_.nLen / 2);
    face->cvtSize = 0;
    face->cvt = nullptr;
    if (count <= 0)
        return TT_Err_Ok;
    face->cvt = alloc_array<int16_t>(face_memory(face), count, "Load_TrueType_CVT");
    if (!face->cvt)
        return TT_Err_Out_Of_Memory;
    // Set only once the array exists, so a failed allocation leaves the size at 0.
    face->cvtSize = count;
    r->Seek(r, (int)face->font->t_cvt_.nPos);
    for (int32_t i = 0; i < count; i++) {
        // When the data ends before the table's stated length, the remaining values become 0, so
        // all count entries are defined.
        if (r->Eof(r)) {
            std::memset(face->cvt + i, 0, (size_t)(count - i) * sizeof(int16_t));
            break;
        }
        face->cvt[i] = ttfReader__Short(r);
    }
    return TT_Err_Ok;
}

static int load_program(TFace *face, const ttfPtrElem &t, int32_t *size, byte **bytes)
{
    *size = 0;
    *bytes = nullptr;
    // A length that does not fit the signed 32-bit size field is treated like an absent program:
    // size 0, null pointer, no error.
    if (t.nLen == 0 || t.nLen > 0x7FFFFFFF)
        return TT_Err_Ok;
    byte *p = alloc_array<byte>(face_memory(face), (int32_t)t.nLen, "Load_TrueType_Programs");
    if (!p)
        return TT_Err_Out_Of_Memory;
    face->r->Seek(face->r, (int)t.nPos);
    face->r->Read(face->r, p, (int)t.nLen);
    *size = (int32_t)t.nLen;
    *bytes = p;
    return TT_Err_Ok;
}

static int Load_TrueType_Programs(TFace *face)
{
    int code = load_program(face, face->font->t_fpgm, &face->fontPgmSize, &face->fontProgram);
    if (code == TT_Err_Ok)
        code = load_program(face, face->font->t_prep, &face->cvtPgmSize, &face->cvtProgram);
    return code;
}

// Needs font and reader set, and the cvt and program pointers null or valid: if loading the
// control values fails, Face_Destroy also frees the program pointers, which load_program has not
// yet reset.
int Face_Create(TFace *face)
{
    if (!face_memory(face))
        return TT_Err_Out_Of_Memory;
    int code = Load_TrueType_MaxProfile(face);
    if (code == TT_Err_Ok)
        code = Load_TrueType_CVT(face);
    if (code == TT_Err_Ok)
        code = Load_TrueType_Programs(face);
    if (code != TT_Err_Ok)
        Face_Destroy(face);
    return code;
}

// Frees the three loaded arrays but not the TFace itself, and leaves font and reader in place. The
// pointers are cleared, so a second call finds nothing to free.
int Face_Destroy(TFace *face)
{
    if (!face)
        return TT_Err_Ok;
    ttfMemory *mem = face_memory(face);
    if (mem) {
        free_block(mem, face->cvt, "Face_Destroy");
        free_block(mem, face->fontProgram, "Face_Destroy");
        free_block(mem, face->cvtProgram, "Face_Destroy");
    }
    face->cvt = nullptr;
    face->fontProgram = face->cvtProgram = nullptr;
    face->cvtSize = face->fontPgmSize = face->cvtPgmSize = 0;
    return TT_Err_Ok;
}

// ---- Instance -----------------------------------------------------------------

int Instance_Create(TInstance *ins, TFace *face)
{
    ttfMemory *mem = face_memory(face);
    if (!mem)
        return TT_Err_Out_Of_Memory;
    ins->face = face;
    ins->valid = 0;
    // At least 50 function slots are provided, even if the font declares fewer: 10 becomes 50,
    // while 120 stays 120.
    ins->numFDefs = face->maxProfile.maxFunctionDefs < 50 ? 50 : face->maxProfile.maxFunctionDefs;
    // The cap of 255 lets numIDefs itself fit in a byte, where it serves as the "none" mark in
    // IDefPtr; valid indices stay below it.
    ins->numIDefs = face->maxProfile.maxInstructionDefs > 255 ? 255
                                                              : face->maxProfile.maxInstructionDefs;
    ins->countIDefs = 0;
    // Marks all 256 opcodes as having no instruction definition.
    std::memset(ins->IDefPtr, (byte)ins->numIDefs, sizeof(ins->IDefPtr));
    ins->cvtSize = face->cvtSize;
    ins->storeSize = face->maxProfile.maxStorage;

    TIns_Metrics *m = &ins->metrics;
    std::memset(m, 0, sizeof(*m));
    m->pointSize = 640;
    m->x_resolution = m->y_resolution = 96;

    ins->FDefs = alloc_array<TDefRecord>(mem, ins->numFDefs, "Instance_Create");
    ins->IDefs = alloc_array<TDefRecord>(mem, ins->numIDefs, "Instance_Create");
    ins->cvt = alloc_array<F26Dot6>(mem, ins->cvtSize, "Instance_Create");
    ins->storage = alloc_array<int32_t>(mem, ins->storeSize, "Instance_Create");
    // FDefs is never legitimately null, as its count is at least 50. The other three may have size
    // 0, for which alloc_array returns null, so null counts as failure only when the size is
    // positive.
    if (!ins->FDefs || (ins->numIDefs > 0 && !ins->IDefs) || (ins->cvtSize > 0 && !ins->cvt) ||
        (ins->storeSize > 0 && !ins->storage)) {
        Instance_Destroy(ins);
        return TT_Err_Out_Of_Memory;
    }
    std::memset(ins->FDefs, 0, sizeof(TDefRecord) * (size_t)ins->numFDefs);
    if (ins->IDefs)
        std::memset(ins->IDefs, 0, sizeof(TDefRecord) * (size_t)ins->numIDefs);
    if (ins->cvt)
        std::memset(ins->cvt, 0, sizeof(F26Dot6) * (size_t)ins->cvtSize);
    if (ins->storage)
        std::memset(ins->storage, 0, sizeof(int32_t) * (size_t)ins->storeSize);
    ins->GS = Default_GraphicsState;
    return TT_Err_Ok;
}

// The allocator is reached through ins->face, so the face and its font must still exist here.
// Because face is cleared at the end, a second call finds no allocator and returns 256.
int Instance_Destroy(TInstance *ins)
{
    if (!ins)
        return TT_Err_Ok;
    ttfMemory *mem = face_memory(ins->face);
    if (!mem)
        return TT_Err_Out_Of_Memory;
    free_block(mem, ins->cvt, "Instance_Destroy");
    free_block(mem, ins->FDefs, "Instance_Destroy");
    free_block(mem, ins->IDefs, "Instance_Destroy");
    free_block(mem, ins->storage, "Instance_Destroy");
    ins->cvt = nullptr;
    ins->FDefs = ins->IDefs = nullptr;
    ins->storage = nullptr;
    ins->cvtSize = ins->numFDefs = ins->numIDefs = ins->countIDefs = ins->storeSize = 0;
    ins->face = nullptr;
    ins->valid = 0;
    return TT_Err_Ok;
}

// Runs the context's current range from its position; the range must be set.
static int run_range(TExecution_Context *exec, int range)
{
    int code = Goto_CodeRange(exec, range, 0);
    if (code != TT_Err_Ok)
        return code;
    code = RunIns(exec);
    // Done after a failed run as well, so that the context does not keep pointing at the program
    // bytes.
    Unset_CodeRange(exec);
    return code;
}

// Lends the instance to the font's context, runs the font program with neutral metrics and takes
// the results back. Function definitions are written straight into the instance's own FDefs array,
// since the context only borrows the pointer. The instance's metrics stay untouched, because
// Context_Save does not copy metrics.
int Instance_Init(TInstance *ins)
{
    TFace *face = ins->face;
    TExecution_Context *exec = face && face->font ? face->font->exec : nullptr;
    if (!exec)
        return TT_Err_Invalid_Instance_Handle;
    ins->GS = Default_GraphicsState;
    // Must come before the metrics below are set, because it overwrites the context's metrics with
    // the instance's.
    Context_Load(exec, ins);
    exec->callTop = 0;
    exec->top = 0;
    exec->period = 64;
    exec->phase = 0;
    exec->threshold = 0;
    TIns_Metrics *m = &exec->metrics;
    m->pointSize = 0;
    m->x_ppem = m->y_ppem = 0;
    m->x_scale1 = m->y_scale1 = m->scale1 = 0;
    // The scales are 0 / 1: distances scale to 0 while the divisor remains valid.
    m->x_scale2 = m->y_scale2 = m->scale2 = 1;
    m->ppem = 0;
    m->ratio = 0x10000;
    exec->singleStep = false;
    exec->cvtSize = ins->cvtSize;
    exec->cvt = ins->cvt;
    exec->F_dot_P = 0x10000;

    Set_CodeRange(exec, TT_CodeRange_Font, face->fontProgram, face->fontPgmSize);
    Clear_CodeRange(exec, TT_CodeRange_Cvt);
    Clear_CodeRange(exec, TT_CodeRange_Glyph);
    int code = TT_Err_Ok;
    // Goto_CodeRange rejects an empty range with 1039, so a face without a font program skips the
    // run and counts as success.
    if (face->fontPgmSize > 0)
        code = run_range(exec, TT_CodeRange_Font);
    // Returns the code range table to the instance, so the font range is there again at the next
    // Context_Load and later programs can call functions defined in it.
    Context_Save(exec, ins);
    // Forces the next Instance_Reset to do its work, even after a successful run.
    ins->valid = 0;
    return code;
}

// Prepares the instance for its current metrics. Whoever changes ppem or scales must also clear
// valid, or this returns early with the old control values.
int Instance_Reset(TInstance *ins)
{
    if (!ins)
        return TT_Err_Invalid_Instance_Handle;
    if (ins->valid)
        return TT_Err_Ok;
    TIns_Metrics *m = &ins->metrics;
    // Also guarantees a non-zero divisor for the ratios below.
    if (m->x_ppem <= 0 || m->y_ppem <= 0)
        return TT_Err_Invalid_PPem;
    TFace *face = ins->face;
    TExecution_Context *exec = face && face->font ? face->font->exec : nullptr;
    if (!exec)
        return TT_Err_Invalid_Instance_Handle;

    // The direction with more pixels per em becomes the reference with ratio 1.0, and the other is
    // expressed relative to it. With x_ppem 20 and y_ppem 10, x_ratio is 0x10000 and y_ratio
    // 0x8000. This must precede Context_Load, which copies the metrics.
    if (m->x_ppem >= m->y_ppem) {
        m->scale1 = m->x_scale1;
        m->scale2 = m->x_scale2;
        m->ppem = m->x_ppem;
        m->x_ratio = 0x10000;
        m->y_ratio = MulDiv_Round(m->y_ppem, 0x10000, m->x_ppem);
    } else {
        m->scale1 = m->y_scale1;
        m->scale2 = m->y_scale2;
        m->ppem = m->y_ppem;
        m->x_ratio = MulDiv_Round(m->x_ppem, 0x10000, m->y_ppem);
        m->y_ratio = 0x10000;
    }
    // Control values have no direction of their own, so all use the reference scale. Starting from
    // the face's unscaled values each time discards what programs wrote at an earlier size.
    for (int32_t i = 0; i < ins->cvtSize && i < face->cvtSize; i++)
        ins->cvt[i] = MulDiv_Round(face->cvt[i], m->scale1, m->scale2);

    ins->GS = Default_GraphicsState;
    Context_Load(exec, ins);
    Set_CodeRange(exec, TT_CodeRange_Cvt, face->cvtProgram, face->cvtPgmSize);
    Clear_CodeRange(exec, TT_CodeRange_Glyph);
    // This is the instance's own storage array, borrowed by Context_Load, so values stored by an
    // earlier run are gone before the control value program starts.
    if (exec->storage)
        std::memset(exec->storage, 0, sizeof(int32_t) * (size_t)exec->storeSize);
    exec->singleStep = false;
    exec->top = 0;
    exec->callTop = 0;
    for (int32_t i = 0; i < exec->twilight.n_points; i++) {
        exec->twilight.org_x[i] = exec->twilight.org_y[i] = 0;
        exec->twilight.cur_x[i] = exec->twilight.cur_y[i] = 0;
    }

    int code = TT_Err_Ok;
    if (face->cvtPgmSize > 0) {
        code = Goto_CodeRange(exec, TT_CodeRange_Cvt, 0);
        if (code == TT_Err_Ok) {
            code = RunIns(exec);
            Unset_CodeRange(exec);
            // Context_Save does not return the graphics state, so it is copied here. What the
            // program set thus becomes the start state of glyph programs.
            ins->GS = exec->GS;
        }
    } else {
        ins->GS = exec->GS;
    }
    Context_Save(exec, ins);
    // A failed program leaves the instance invalid, so the next call tries again from the start.
    ins->valid = code == TT_Err_Ok;
    return code;
}

// ---- Execution context --------------------------------------------------------

// Frees *p and allocates count elements in its place; false when that fails.
template <class T>
static bool renew(ttfMemory *mem, T **p, int32_t count)
{
    // The old block goes first, so its contents are lost, and after a failure *p is null rather
    // than dangling.
    free_aux(mem, *p);
    *p = alloc_array<T>(mem, count, cname_ttobjs);
    return *p != nullptr;
}

// Grows the point arrays of a zone to count points (zeroed); *have records
// the size, 0 after a failure.
static bool grow_zone(ttfMemory *mem, TGlyph_Zone *z, int32_t *have, int32_t count)
{
    // A sufficient zone is kept with its contents; only a reallocated one is zeroed. A count of 0
    // also ends here and never reaches alloc_array, which would report it as a failure.
    if (count <= *have)
        return true;
    // The chain stops at the first failure, possibly leaving a mix of new, null and old arrays.
    // Recording size 0 makes the next call with a positive count replace them all.
    bool ok = renew(mem, &z->org_x, count) && renew(mem, &z->org_y, count) &&
              renew(mem, &z->cur_x, count) && renew(mem, &z->cur_y, count) &&
              renew(mem, &z->touch, count);
    *have = ok ? count : 0;
    if (!ok)
        return false;
    for (int32_t i = 0; i < count; i++) {
        z->org_x[i] = z->org_y[i] = z->cur_x[i] = z->cur_y[i] = 0;
        z->touch[i] = 0;
    }
    return true;
}

// A context must be zeroed before its first use, since sizes and pointers are read before they are
// set. One context can serve several faces in turn and ends up with the largest size of each
// array. The reference is counted only on full success; after a failure, arrays already grown stay
// with the context.
int Context_Create(TExecution_Context *exec, TFace *face)
{
    ttfMemory *mem = face_memory(face);
    if (!mem)
        return TT_Err_Out_Of_Memory;
    exec->memory = mem;
    if (!exec->callStack) {
        exec->callStack = alloc_array<TCallRecord>(mem, 32, cname_ttobjs);
        if (!exec->callStack)
            return TT_Err_Out_Of_Memory;
        exec->callSize = 32;
    }
    // Leaves 32 entries beyond the font's declared maximum: 100 declared elements give a stack of
    // 132.
    int32_t stack = face->maxProfile.maxStackElements + 32;
    if (stack > exec->stackSize) {
        if (!renew(mem, &exec->stack, stack))
            return (exec->stackSize = 0), TT_Err_Out_Of_Memory;
        exec->stackSize = stack;
    }
    // Two points more than the largest glyph, and at least 100: a maximum of 300 gives 302, a
    // maximum of 50 gives 100.
    int32_t points = face->maxPoints + 2 < 100 ? 100 : face->maxPoints + 2;
    if (!grow_zone(mem, &exec->pts, &exec->maxPoints, points))
        return TT_Err_Out_Of_Memory;
    if (!grow_zone(mem, &exec->twilight, &exec->maxTwilightPoints,
                   face->maxProfile.maxTwilightPoints)) {
        // Instance_Reset loops over n_points of this zone, so the count must not outlive arrays
        // that failed to grow.
        exec->twilight.n_points = 0;
        return TT_Err_Out_Of_Memory;
    }
    // Takes the allocated size, which may exceed this face's own maximum if an earlier face needed
    // more.
    exec->twilight.n_points = exec->maxTwilightPoints;
    if (face->maxContours > exec->maxContours) {
        if (!renew(mem, &exec->pts.contours, face->maxContours))
            return (exec->maxContours = 0), TT_Err_Out_Of_Memory;
        exec->maxContours = face->maxContours;
    }
    exec->lock++;
    return TT_Err_Ok;
}

// Drops one reference and frees the arrays with the last one. The context structure itself is not
// freed, and neither are the definitions, control values and storage, which belong to an instance.
int Context_Destroy(TExecution_Context *exec)
{
    if (!exec || !exec->memory)
        return TT_Err_Ok;
    if (--exec->lock > 0)
        return TT_Err_Ok;
    ttfMemory *mem = exec->memory;
    for (TGlyph_Zone *z : {&exec->pts, &exec->twilight}) {
        free_aux(mem, z->org_x);
        free_aux(mem, z->org_y);
        free_aux(mem, z->cur_x);
        free_aux(mem, z->cur_y);
        free_aux(mem, z->touch);
        free_aux(mem, z->contours);
        *z = TGlyph_Zone{};
    }
    free_aux(mem, exec->stack);
    free_aux(mem, exec->callStack);
    exec->stack = nullptr;
    exec->callStack = nullptr;
    exec->stackSize = exec->callSize = 0;
    exec->maxPoints = exec->maxContours = exec->maxTwilightPoints = exec->maxGlyphSize = 0;
    // These are copies of zones whose arrays were just freed, so their pointers must go too.
    exec->zp0 = exec->zp1 = exec->zp2 = TGlyph_Zone{};
    exec->lock = 0;
    exec->current_face = nullptr;
    return TT_Err_Ok;
}

// Lends the instance's arrays to the context by pointer, while metrics, graphics state, code
// ranges and the IDefPtr map are copied. Writes to control values, storage and definitions
// therefore reach the instance at once; changes to the copies do not. Pair it with Context_Save
// before loading another instance, or changes to the ranges and instruction definition map are
// lost.
void Context_Load(TExecution_Context *exec, TInstance *ins)
{
    exec->current_face = ins->face;
    exec->numFDefs = ins->numFDefs;
    exec->FDefs = ins->FDefs;
    exec->numIDefs = ins->numIDefs;
    exec->IDefs = ins->IDefs;
    exec->countIDefs = ins->countIDefs;
    std::memcpy(exec->IDefPtr, ins->IDefPtr, sizeof(exec->IDefPtr));
    exec->metrics = ins->metrics;
    std::memcpy(exec->codeRangeTable, ins->codeRangeTable, sizeof(exec->codeRangeTable));
    exec->GS = ins->GS;
    exec->cvtSize = ins->cvtSize;
    exec->cvt = ins->cvt;
    exec->storeSize = ins->storeSize;
    exec->storage = ins->storage;
    // No glyph is loaded yet, so the caller has to fill the glyph zone after this call.
    exec->pts.n_points = 0;
    exec->pts.n_contours = 0;
    exec->singleStep = false;
}

// Copies back only the code ranges and the instruction definition map with its count. Metrics and
// graphics state are left out on purpose of the callers: Instance_Init runs with neutral metrics,
// and Instance_Reset copies the state itself.
void Context_Save(TExecution_Context *exec, TInstance *ins)
{
    std::memcpy(ins->codeRangeTable, exec->codeRangeTable, sizeof(ins->codeRangeTable));
    std::memcpy(ins->IDefPtr, exec->IDefPtr, sizeof(ins->IDefPtr));
    ins->countIDefs = exec->countIDefs;
    // From here on the borrowed pointers are dropped with their sizes, so the context no longer
    // refers to the instance's arrays. The copying above must come first.
    std::memset(exec->codeRangeTable, 0, sizeof(exec->codeRangeTable));
    exec->numFDefs = exec->numIDefs = exec->countIDefs = 0;
    exec->FDefs = exec->IDefs = nullptr;
    exec->storeSize = 0;
    exec->storage = nullptr;
    exec->cvtSize = 0;
    exec->cvt = nullptr;
    exec->current_face = nullptr;
}

// The glyph range must have been set with Set_CodeRange and the glyph zone filled, otherwise an
// empty range ends the call with 1039. Fields not reset here, such as cut-in and minimum distance,
// keep what the control value program chose.
int Context_Run(TExecution_Context *exec, bool debug)
{
    int code = Goto_CodeRange(exec, TT_CodeRange_Glyph, 0);
    if (code != TT_Err_Ok)
        return code;
    // The zones are copied by value, so point counts and array pointers in pts must be final by
    // now; later changes to pts itself would not show in zp0 to zp2.
    exec->zp0 = exec->zp1 = exec->zp2 = exec->pts;
    exec->GS.gep0 = exec->GS.gep1 = exec->GS.gep2 = 1;
    exec->GS.projVector = exec->GS.dualVector = exec->GS.freeVector = TT_UnitVector{0x4000, 0};
    exec->GS.round_state = TT_Round_To_Grid;
    exec->GS.loop = 1;
    exec->top = 0;
    exec->callTop = 0;
    // The glyph range stays current in this case, so the caller can execute it and must call
    // Unset_CodeRange itself.
    if (debug)
        return TT_Err_Ok;
    code = RunIns(exec);
    Unset_CodeRange(exec);
    return code;
}

// ---- Code ranges --------------------------------------------------------------

int Set_CodeRange(TExecution_Context *exec, int range, const byte *base, int32_t size)
{
    if (range < 1 || range > 3)
        return TT_Err_Bad_Argument;
    // Base and Size are normalised together: a null base or a size of 0 or less gives null and 0,
    // which lets Goto_CodeRange recognise an empty range by Base alone.
    exec->codeRangeTable[range - 1].Base = size > 0 ? base : nullptr;
    exec->codeRangeTable[range - 1].Size = size > 0 && base ? size : 0;
    return TT_Err_Ok;
}

int Clear_CodeRange(TExecution_Context *exec, int range)
{
    return Set_CodeRange(exec, range, nullptr, 0);
}

TCodeRange *Get_CodeRange(TExecution_Context *exec, int range)
{
    if (range < 1 || range > 3)
        return nullptr;
    return &exec->codeRangeTable[range - 1];
}

int Goto_CodeRange(TExecution_Context *exec, int range, int32_t position)
{
    TCodeRange *cr = Get_CodeRange(exec, range);
    if (!cr)
        return TT_Err_Bad_Argument;
    if (!cr->Base)
        return TT_Err_Invalid_CodeRange;
    // A position equal to the size is accepted as the end of the range: with Size 10, position 10
    // passes and 11 gives 1027.
    if (position < 0 || position > cr->Size)
        return TT_Err_Code_Overflow;
    // Reached only after all checks, so a rejected jump leaves the current range and IP as they
    // were.
    exec->code = cr->Base;
    exec->codeSize = cr->Size;
    exec->IP = position;
    exec->curRange = range;
    return TT_Err_Ok;
}

// Clears only the current code pointer and size; the table entry remains, so Goto_CodeRange can
// select the range again.
int Unset_CodeRange(TExecution_Context *exec)
{
    exec->code = nullptr;
    exec->codeSize = 0;
    return TT_Err_Ok;
}
