// The TrueType dispatch loop, the state procedures, and the handlers of the
// stack, arithmetic, graphics-state, control value, storage, flow-control and
// definition instructions.
#include <cstring>

#include "truetype/tt_interp_internal.h"

// ---- Rounding -----------------------------------------------------------------

// Every procedure returns 0 rather than a result of the opposite sign; sums wrap.
F26Dot6 Round_None(TExecution_Context *, F26Dot6 d, F26Dot6 c)
{
    // A positive c moves d away from zero on either side. With d = 5 and c = -8 the sum is -3,
    // which has crossed zero, so the result is 0.
    if (d >= 0) {
        F26Dot6 v = tt_add(d, c);
        return v < 0 ? 0 : v;
    }
    F26Dot6 v = tt_sub(d, c);
    return v > 0 ? 0 : v;
}

// (x + add) rounded down to a multiple of the power of two m, for d >= 0 and
// mirrored for d < 0.
static F26Dot6 round_pow2(F26Dot6 d, F26Dot6 c, uint32_t add, uint32_t m, uint32_t after)
{
    // Clearing the low bits with ~(m - 1) works only because m is a power of two. With add 32 and
    // m 64, d = 40 gives 72 & ~63 = 64, and d = -40 gives -64. The sums are unsigned, so an
    // overflow wraps, and a result of the wrong sign becomes 0.
    if (d >= 0) {
        F26Dot6 v = (int32_t)((((uint32_t)d + (uint32_t)c + add) & ~(m - 1)) + after);
        return v < 0 ? 0 : v;
    }
    F26Dot6 v = tt_neg((int32_t)((((uint32_t)c - (uint32_t)d + add) & ~(m - 1)) + after));
    return v > 0 ? 0 : v;
}

F26Dot6 Round_To_Grid(TExecution_Context *, F26Dot6 d, F26Dot6 c)
{
    // Nearest whole pixel, a pixel being 64 units: 31 gives 0, 32 gives 64 and -32 gives -64.
    return round_pow2(d, c, 32, 64, 0);
}
F26Dot6 Round_To_Half_Grid(TExecution_Context *, F26Dot6 d, F26Dot6 c)
{
    // Cuts down to a whole pixel and then adds half of one: 10 gives 32 and 70 gives 96. Even 0
    // gives 32.
    return round_pow2(d, c, 0, 64, 32);
}
F26Dot6 Round_Down_To_Grid(TExecution_Context *, F26Dot6 d, F26Dot6 c)
{
    // Down means toward zero for both signs: 70 gives 64 and -70 gives -64.
    return round_pow2(d, c, 0, 64, 0);
}
F26Dot6 Round_Up_To_Grid(TExecution_Context *, F26Dot6 d, F26Dot6 c)
{
    // Up means away from zero: 1 gives 64 and -1 gives -64, while an exact 64 stays where it is.
    return round_pow2(d, c, 63, 64, 0);
}
F26Dot6 Round_To_Double_Grid(TExecution_Context *, F26Dot6 d, F26Dot6 c)
{
    // Nearest half pixel: 20 gives (20 + 16) & ~31 = 32.
    return round_pow2(d, c, 16, 32, 0);
}

F26Dot6 Round_Super(TExecution_Context *exc, F26Dot6 d, F26Dot6 c)
{
    // The negated period is a usable mask only for a power of two. The grid that Ins_SROUND passes
    // to SetSuperRound gives 32, 64 or 128, so this holds there.
    uint32_t mask = 0u - (uint32_t)exc->period;
    if (d >= 0) {
        int32_t v = (int32_t)(((uint32_t)d - (uint32_t)exc->phase + (uint32_t)exc->threshold +
                               (uint32_t)c) &
                              mask);
        // The phase is taken off before masking and added back after it, so results lie at the
        // phase plus a multiple of the period. A negative multiple is replaced by 0, which leaves
        // the phase itself.
        return tt_add(v < 0 ? 0 : v, exc->phase);
    }
    int32_t v =
        (int32_t)(((uint32_t)exc->threshold - (uint32_t)exc->phase - (uint32_t)d + (uint32_t)c) &
                  mask);
    return v < 0 ? tt_neg(exc->phase) : tt_sub(tt_neg(v), exc->phase);
}

F26Dot6 Round_Super_45(TExecution_Context *exc, F26Dot6 d, F26Dot6 c)
{
    // The periods set by Ins_S45ROUND are 22, 45 or 90, which no mask can handle, so multiples are
    // found by division. A zero period is read as 1 to keep that division defined.
    int64_t period = exc->period == 0 ? 1 : exc->period;
    if (d >= 0) {
        int64_t s = (int64_t)tt_add(tt_add(tt_sub(d, exc->phase), exc->threshold), c);
        // With period 45, phase 0 and threshold 22, d = 100 gives 122 / 45 * 45 = 90.
        int32_t v = (int32_t)(s / period * period);
        return tt_add(v < 0 ? 0 : v, exc->phase);
    }
    int64_t s = (int64_t)tt_add(tt_sub(tt_sub(exc->threshold, exc->phase), d), c);
    int32_t v = (int32_t)(s / period * period);
    return v < 0 ? tt_neg(exc->phase) : tt_sub(tt_neg(v), exc->phase);
}

void Compute_Round(TExecution_Context *exc, int32_t round_state)
{
    // The order of this table is tied to the values of the round state constants. The unsigned
    // comparison below sends negative and too large states to Round_None.
    static const TRound_Function procs[8] = {
        Round_To_Half_Grid, Round_To_Grid, Round_To_Double_Grid, Round_Down_To_Grid,
        Round_Up_To_Grid,   Round_None,    Round_Super,          Round_Super_45};
    exc->func_round = (uint32_t)round_state < 8 ? procs[round_state] : Round_None;
}

void SetSuperRound(TExecution_Context *exc, F26Dot6 GridPeriod, int32_t selector)
{
    // The selector is split into three parts: the top two bits give the period, the next two the
    // phase and the low four the threshold. For GridPeriod 0x4000 and selector 0x48 the results
    // after the division by 256 are period 64, phase 0 and threshold 32, which rounds like
    // Round_To_Grid.
    int64_t period;
    switch (selector & 0xC0) {
    case 0x00:
        period = GridPeriod / 2;
        break;
    case 0x80:
        period = (int64_t)GridPeriod * 2;
        break;
    default:
        period = GridPeriod;
        break;
    }
    int64_t phase;
    switch (selector & 0x30) {
    case 0x00:
        phase = 0;
        break;
    case 0x10:
        phase = period / 4;
        break;
    case 0x20:
        phase = period / 2;
        break;
    default:
        phase = (int64_t)GridPeriod * 3 / 4;
        break;
    }
    // Low bits of 0 ask for just under a whole period, so that any remainder rounds up. Other
    // values n give (n - 4) eighths of the period, which is negative for 1 to 3.
    int64_t threshold = (selector & 0x0F) == 0 ? period - 1 : ((selector & 0x0F) - 4) * period / 8;
    exc->period = (F26Dot6)(period / 256);
    exc->phase = (F26Dot6)(phase / 256);
    exc->threshold = (F26Dot6)(threshold / 256);
}

// ---- Projections and moves --------------------------------------------------------

static F26Dot6 Project_x(TExecution_Context *, F26Dot6 dx, F26Dot6) { return dx; }
static F26Dot6 Project_y(TExecution_Context *, F26Dot6, F26Dot6 dy) { return dy; }

// Projections along a vector that is not an axis are not supported: the run
// ends with 32 after the instruction.
static F26Dot6 Project(TExecution_Context *exc, F26Dot6, F26Dot6)
{
    // The 0 returned below only lets the calling handler run to its end; RunIns looks at the error
    // once the handler is back.
    TT_Fail(exc, TT_Err_Patented_Projection);
    return 0;
}
static F26Dot6 Dual_Project(TExecution_Context *exc, F26Dot6, F26Dot6)
{
    TT_Fail(exc, TT_Err_Patented_Projection);
    return 0;
}
static F26Dot6 Free_Project(TExecution_Context *exc, F26Dot6, F26Dot6)
{
    TT_Fail(exc, TT_Err_Patented_Projection);
    return 0;
}

// Moves a point along the freedom vector so that its projection changes by distance. A component
// times 65536 has the scale of F_dot_P, where 0x40000000 is one. With freeVector.x = 0x4000 and
// F_dot_P = 0x20000000, a distance of 64 moves x by 128.
static void Direct_Move(TExecution_Context *exc, TGlyph_Zone *zone, int point, F26Dot6 distance)
{
    // A zero component leaves both the coordinate and its touched flag alone, so the point counts
    // as touched only on axes it was moved along.
    if (exc->GS.freeVector.x != 0) {
        zone->cur_x[point] = tt_add(
            zone->cur_x[point], MulDiv_Round(distance, exc->GS.freeVector.x * 65536, exc->F_dot_P));
        zone->touch[point] |= TT_Flag_Touched_X;
    }
    if (exc->GS.freeVector.y != 0) {
        zone->cur_y[point] = tt_add(
            zone->cur_y[point], MulDiv_Round(distance, exc->GS.freeVector.y * 65536, exc->F_dot_P));
        zone->touch[point] |= TT_Flag_Touched_Y;
    }
}

// Shortcut for both vectors on the x axis, where the quotient in Direct_Move would equal distance
// itself.
static void Direct_Move_X(TExecution_Context *, TGlyph_Zone *zone, int point, F26Dot6 distance)
{
    zone->cur_x[point] = tt_add(zone->cur_x[point], distance);
    zone->touch[point] |= TT_Flag_Touched_X;
}

static void Direct_Move_Y(TExecution_Context *, TGlyph_Zone *zone, int point, F26Dot6 distance)
{
    zone->cur_y[point] = tt_add(zone->cur_y[point], distance);
    zone->touch[point] |= TT_Flag_Touched_Y;
}

// Rebuilds everything derived from the three vectors. It must follow each change to them;
// otherwise moves and projections would go on with the old procedures, the old F_dot_P and the old
// ratio.
void Compute_Funcs(TExecution_Context *exc)
{
    const TT_UnitVector &fv = exc->GS.freeVector, &pv = exc->GS.projVector,
                        &dv = exc->GS.dualVector;
    int64_t dot;
    // On an axis the other product is zero and 0x4000 * 4 is 65536, so this is the same dot
    // product as in the last branch. Only a component of exactly 0x4000 selects the axis
    // procedures.
    if (fv.x == 0x4000) {
        exc->func_freeProj = Project_x;
        dot = (int64_t)pv.x * 65536;
    } else if (fv.y == 0x4000) {
        exc->func_freeProj = Project_y;
        dot = (int64_t)pv.y * 65536;
    } else {
        exc->func_freeProj = Free_Project;
        dot = ((int64_t)pv.x * fv.x + (int64_t)pv.y * fv.y) * 4;
    }
    // The 64-bit product can pass the 32-bit range: pv.x = -0x8000 gives -2^31, which is brought
    // to -(2^31 - 1).
    if (dot > INT32_MAX)
        dot = INT32_MAX;
    if (dot < -INT32_MAX)
        dot = -INT32_MAX;
    exc->F_dot_P = (int32_t)dot;

    exc->func_project = pv.x == 0x4000 ? Project_x : pv.y == 0x4000 ? Project_y : Project;
    exc->func_dualproj = dv.x == 0x4000 ? Project_x : dv.y == 0x4000 ? Project_y : Dual_Project;

    exc->func_move = Direct_Move;
    // 0x40000000 means the two vectors coincide, so a move needs no scaling.
    if (exc->F_dot_P == 0x40000000) {
        if (fv.x == 0x4000)
            exc->func_move = Direct_Move_X;
        else if (fv.y == 0x4000)
            exc->func_move = Direct_Move_Y;
    }
    // Below one sixteenth the vectors are nearly at right angles, and dividing by so small a value
    // would throw points far away. One is used instead, which also keeps the divisor in
    // Direct_Move from being 0.
    if (tt_mag(exc->F_dot_P) < 0x4000000u)
        exc->F_dot_P = 0x40000000;
    // The cached ratio depends on the projection vector; 0 makes Current_Ratio work it out again.
    exc->metrics.ratio = 0;
}

bool Normalize(TExecution_Context *exc, F26Dot6 vx, F26Dot6 vy, TT_UnitVector *r)
{
    // Small components are scaled by 256 first, so that the whole-number length loses less
    // precision. They are below 2^16, so the products stay below 2^24. For (3, 4) this gives (768,
    // 1024), length 1280, and the result (9830, 13107).
    if (tt_mag(vx) < 0x10000 && tt_mag(vy) < 0x10000) {
        vx *= 256;
        vy *= 256;
        int32_t w = Norm(vx, vy);
        // A zero vector counts as success but leaves *r as it was, so two coinciding points keep
        // the previous direction.
        if (w == 0)
            return true;
        r->x = (F2Dot14)MulDiv_Round(vx, 0x4000, w);
        r->y = (F2Dot14)MulDiv_Round(vy, 0x4000, w);
        return true;
    }
    int32_t w = Norm(vx, vy);
    if (w <= 0) {
        TT_Fail(exc, TT_Err_Divide_By_Zero);
        return false;
    }
    // The signs are set aside so that the two loops below can adjust plain magnitudes; they return
    // when the result is stored.
    int32_t x = MulDiv_Round(vx, 0x4000, w), y = MulDiv_Round(vy, 0x4000, w);
    int32_t sx = x < 0 ? -1 : 1, sy = y < 0 ? -1 : 1;
    int32_t ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    // Adjust the smaller magnitude until the length is one within 2^-14.
    for (int guard = 0; guard < 0x8000 && ax * ax + ay * ay < 0x10000000; guard++) {
        if (ax < ay)
            ax++;
        else
            ay++;
    }
    // The first loop may step past one, so this one brings the squared length back under its upper
    // bound. The zero tests keep a magnitude from turning negative.
    for (int guard = 0; guard < 0x8000 && ax * ax + ay * ay > 0x10003FFF; guard++) {
        if (ax < ay) {
            if (ax == 0)
                break;
            ax--;
        } else {
            if (ay == 0)
                break;
            ay--;
        }
    }
    r->x = (F2Dot14)(ax * sx);
    r->y = (F2Dot14)(ay * sy);
    return true;
}

F16Dot16 Current_Ratio(TExecution_Context *exc)
{
    TIns_Metrics &m = exc->metrics;
    // Zero means not computed yet. RunIns and Compute_Funcs set it, so the value is worked out at
    // most once for a nonzero ratio while the vectors stay the same.
    if (m.ratio == 0) {
        const TT_UnitVector &pv = exc->GS.projVector;
        // On an axis the ratio is that axis's own. In other directions it is the length of the
        // projection vector after each component has been scaled by its axis's ratio.
        if (pv.y == 0)
            m.ratio = m.x_ratio;
        else if (pv.x == 0)
            m.ratio = m.y_ratio;
        else
            m.ratio =
                Norm(MulDiv_Round(pv.x, m.x_ratio, 0x4000), MulDiv_Round(pv.y, m.y_ratio, 0x4000));
    }
    return m.ratio;
}

int32_t Current_Ppem(TExecution_Context *exc)
{
    // The result depends on the projection vector: a ppem of 20 with a ratio of 0x8000, one half,
    // gives 10.
    return MulDiv_Round(exc->metrics.ppem, Current_Ratio(exc), 0x10000);
}

// ---- Control values ---------------------------------------------------------------

static F26Dot6 Read_CVT(TExecution_Context *exc, int i) { return exc->cvt[i]; }
static void Write_CVT(TExecution_Context *exc, int i, F26Dot6 v) { exc->cvt[i] = v; }
static void Move_CVT(TExecution_Context *exc, int i, F26Dot6 v)
{
    exc->cvt[i] = tt_add(exc->cvt[i], v);
}

// With x ppem unlike y ppem the table is in the scale of the larger ppem.
static F26Dot6 Read_CVT_Stretched(TExecution_Context *exc, int i)
{
    // Reading scales from the table to the current direction, and writing does the reverse. With a
    // ratio of 0x8000, writing 32 stores 64, and reading it back gives 32.
    return MulDiv_Round(exc->cvt[i], Current_Ratio(exc), 0x10000);
}
static void Write_CVT_Stretched(TExecution_Context *exc, int i, F26Dot6 v)
{
    exc->cvt[i] = MulDiv_Round(v, 0x10000, Current_Ratio(exc));
}
static void Move_CVT_Stretched(TExecution_Context *exc, int i, F26Dot6 v)
{
    // The amount is converted to the table's scale before it is added, because the stored value is
    // already in that scale.
    exc->cvt[i] = tt_add(exc->cvt[i], MulDiv_Round(v, 0x10000, Current_Ratio(exc)));
}

// ---- Decoding ---------------------------------------------------------------------

bool Calc_Length(TExecution_Context *exc)
{
    // Decodes the instruction at IP into opcode and length without moving IP. It succeeds only
    // when the whole instruction, inline data included, lies inside the code, so the push handlers
    // can read their data without range checks.
    if (exc->IP < 0 || exc->IP >= exc->codeSize)
        return false;
    byte op = exc->code[exc->IP];
    exc->opcode = op;
    int32_t len;
    if (op == 0x40 || op == 0x41) {
        // The count byte itself has to be inside the code before it can be read.
        if (exc->IP + 1 >= exc->codeSize)
            return false;
        int32_t n = exc->code[exc->IP + 1];
        // Opcode and count byte, followed by n bytes or n two-byte words.
        len = op == 0x40 ? 2 + n : 2 + 2 * n;
    } else if (op >= 0xB0 && op <= 0xB7) {
        // 0xB0 carries one byte and has length 2; 0xB7 carries eight and has length 9.
        len = op - 0xAE;
    } else if (op >= 0xB8 && op <= 0xBF) {
        // 0xB8 carries one word and has length 3; 0xBF carries eight and has length 17.
        len = 2 * (op - 0xB7) + 1;
    } else {
        len = 1;
    }
    exc->length = len;
    // The sum is made in 64 bits so that it cannot overflow near the top of the range.
    return (int64_t)exc->IP + len <= exc->codeSize;
}

static int32_t GetShortIns(TExecution_Context *exc)
{
    // Reads a signed word, high byte first, and moves IP past it. A handler that uses this must
    // clear step_ins, or RunIns would add the length on top.
    int32_t v = (int16_t)((exc->code[exc->IP] << 8) | exc->code[exc->IP + 1]);
    exc->IP += 2;
    return v;
}

// Moves to the next instruction and decodes it; 1027 past the end.
static bool SkipCode(TExecution_Context *exc)
{
    // Uses the length of the instruction decoded last. Stepping by whole instructions keeps inline
    // push data from being taken for opcodes.
    exc->IP += exc->length;
    if (exc->IP < exc->codeSize && Calc_Length(exc))
        return true;
    TT_Fail(exc, TT_Err_Code_Overflow);
    return false;
}

static void Ins_Goto_CodeRange(TExecution_Context *exc, int range, int32_t position)
{
    // Turns a refused range or position into an error that stops the run.
    int code = Goto_CodeRange(exc, range, position);
    if (code != TT_Err_Ok)
        TT_Fail(exc, code);
}

// ---- Vectors ------------------------------------------------------------------------

static void Ins_SVTCA(TExecution_Context *exc, int32_t *)
{
    // An odd opcode selects the x axis and an even one the y axis, here and in the two handlers
    // below.
    TT_UnitVector v = (exc->opcode & 1) ? TT_UnitVector{0x4000, 0} : TT_UnitVector{0, 0x4000};
    exc->GS.projVector = exc->GS.dualVector = exc->GS.freeVector = v;
    Compute_Funcs(exc);
}

static void Ins_SPVTCA(TExecution_Context *exc, int32_t *)
{
    TT_UnitVector v = (exc->opcode & 1) ? TT_UnitVector{0x4000, 0} : TT_UnitVector{0, 0x4000};
    // The dual vector follows the projection vector in each handler that sets the latter, except
    // in Ins_SDPVTL. The freedom vector is left alone.
    exc->GS.projVector = exc->GS.dualVector = v;
    Compute_Funcs(exc);
}

static void Ins_SFVTCA(TExecution_Context *exc, int32_t *)
{
    exc->GS.freeVector = (exc->opcode & 1) ? TT_UnitVector{0x4000, 0} : TT_UnitVector{0, 0x4000};
    Compute_Funcs(exc);
}

// The line from zp2 point b to zp1 point a, rotated a quarter turn for odd
// opcodes; false (1032) for a point out of range.
static bool line_vector(TExecution_Context *exc, int32_t *args, bool original, F26Dot6 *dx,
                        F26Dot6 *dy)
{
    // The first argument is looked up in zp1 and the second in zp2. Both are checked before any
    // coordinate is read.
    int32_t a = args[0], b = args[1];
    if (TT_Bad_Point(exc->zp1, a) || TT_Bad_Point(exc->zp2, b)) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return false;
    }
    const TGlyph_Zone &z1 = exc->zp1, &z2 = exc->zp2;
    F26Dot6 x = original ? tt_sub(z1.org_x[a], z2.org_x[b]) : tt_sub(z1.cur_x[a], z2.cur_x[b]);
    F26Dot6 y = original ? tt_sub(z1.org_y[a], z2.org_y[b]) : tt_sub(z1.cur_y[a], z2.cur_y[b]);
    // The quarter turn maps (x, y) to (-y, x), so the horizontal line (64, 0) becomes the vertical
    // (0, 64).
    if (exc->opcode & 1) {
        F26Dot6 t = x;
        x = tt_neg(y);
        y = t;
    }
    *dx = x;
    *dy = y;
    return true;
}

static void Ins_SPVTL(TExecution_Context *exc, int32_t *args)
{
    F26Dot6 dx, dy;
    if (!line_vector(exc, args, false, &dx, &dy))
        return;
    // Normalize writes straight into the graphics state. For coinciding points it succeeds without
    // writing, and the former projection vector is then copied to the dual one.
    if (!Normalize(exc, dx, dy, &exc->GS.projVector))
        return;
    exc->GS.dualVector = exc->GS.projVector;
    Compute_Funcs(exc);
}

static void Ins_SFVTL(TExecution_Context *exc, int32_t *args)
{
    F26Dot6 dx, dy;
    if (!line_vector(exc, args, false, &dx, &dy))
        return;
    if (!Normalize(exc, dx, dy, &exc->GS.freeVector))
        return;
    Compute_Funcs(exc);
}

static void Ins_SDPVTL(TExecution_Context *exc, int32_t *args)
{
    F26Dot6 ox, oy, cx, cy;
    // The same two points are used twice: their original positions give the dual vector and their
    // current ones the projection vector.
    if (!line_vector(exc, args, true, &ox, &oy) || !line_vector(exc, args, false, &cx, &cy))
        return;
    if (!Normalize(exc, ox, oy, &exc->GS.dualVector) ||
        !Normalize(exc, cx, cy, &exc->GS.projVector))
        return;
    Compute_Funcs(exc);
}

static void Ins_SPVFS(TExecution_Context *exc, int32_t *args)
{
    // Only the low 16 bits of each argument count, read as a signed number.
    if (!Normalize(exc, (int16_t)args[0], (int16_t)args[1], &exc->GS.projVector))
        return;
    exc->GS.dualVector = exc->GS.projVector;
    Compute_Funcs(exc);
}

static void Ins_SFVFS(TExecution_Context *exc, int32_t *args)
{
    if (!Normalize(exc, (int16_t)args[0], (int16_t)args[1], &exc->GS.freeVector))
        return;
    Compute_Funcs(exc);
}

static void Ins_GPV(TExecution_Context *exc, int32_t *args)
{
    // The table entry for this opcode pops nothing and pushes two, so both slots are new and
    // RunIns has already made sure that they exist.
    args[0] = exc->GS.projVector.x;
    args[1] = exc->GS.projVector.y;
}

static void Ins_GFV(TExecution_Context *exc, int32_t *args)
{
    args[0] = exc->GS.freeVector.x;
    args[1] = exc->GS.freeVector.y;
}

static void Ins_SFVTPV(TExecution_Context *exc, int32_t *)
{
    exc->GS.freeVector = exc->GS.projVector;
    Compute_Funcs(exc);
}

// ---- Graphics state -----------------------------------------------------------------

static void Ins_SRP0(TExecution_Context *exc, int32_t *args) { exc->GS.rp0 = args[0]; }
static void Ins_SRP1(TExecution_Context *exc, int32_t *args) { exc->GS.rp1 = args[0]; }
static void Ins_SRP2(TExecution_Context *exc, int32_t *args) { exc->GS.rp2 = args[0]; }
static void Ins_SLOOP(TExecution_Context *exc, int32_t *args) { exc->GS.loop = args[0]; }

static void set_round_state(TExecution_Context *exc, int32_t state)
{
    // The state number and the chosen procedure are changed together, since RunIns derives the
    // procedure from the number again at the start of each run.
    exc->GS.round_state = state;
    Compute_Round(exc, state);
}
static void Ins_RTHG(TExecution_Context *exc, int32_t *)
{
    set_round_state(exc, TT_Round_To_Half_Grid);
}
static void Ins_RTG(TExecution_Context *exc, int32_t *) { set_round_state(exc, TT_Round_To_Grid); }
static void Ins_RTDG(TExecution_Context *exc, int32_t *)
{
    set_round_state(exc, TT_Round_To_Double_Grid);
}
static void Ins_RDTG(TExecution_Context *exc, int32_t *)
{
    set_round_state(exc, TT_Round_Down_To_Grid);
}
static void Ins_RUTG(TExecution_Context *exc, int32_t *)
{
    set_round_state(exc, TT_Round_Up_To_Grid);
}
static void Ins_ROFF(TExecution_Context *exc, int32_t *) { set_round_state(exc, TT_Round_Off); }

static void Ins_SROUND(TExecution_Context *exc, int32_t *args)
{
    // Gives a period of 32, 64 or 128 units, as the masking in Round_Super needs.
    SetSuperRound(exc, 0x4000, args[0]);
    set_round_state(exc, TT_Round_Super);
}

static void Ins_S45ROUND(TExecution_Context *exc, int32_t *args)
{
    // The smaller grid gives periods that are not powers of two, hence the separate state that
    // divides.
    SetSuperRound(exc, 11585, args[0]);
    set_round_state(exc, TT_Round_Super_45);
}

static void Ins_SMD(TExecution_Context *exc, int32_t *args) { exc->GS.minimum_distance = args[0]; }
static void Ins_SCVTCI(TExecution_Context *exc, int32_t *args)
{
    exc->GS.control_value_cutin = args[0];
}
static void Ins_SSWCI(TExecution_Context *exc, int32_t *args)
{
    exc->GS.single_width_cutin = args[0];
}
static void Ins_SSW(TExecution_Context *exc, int32_t *args)
{
    exc->GS.single_width_value = args[0] >> 10;
}
static void Ins_FLIPON(TExecution_Context *exc, int32_t *) { exc->GS.auto_flip = 1; }
static void Ins_FLIPOFF(TExecution_Context *exc, int32_t *) { exc->GS.auto_flip = 0; }
static void Ins_SDB(TExecution_Context *exc, int32_t *args) { exc->GS.delta_base = args[0]; }
static void Ins_SDS(TExecution_Context *exc, int32_t *args) { exc->GS.delta_shift = args[0]; }
// Does nothing beyond dropping its argument, which RunIns takes off the stack through
// Pop_Push_Count. Ins_AA and Ins_POP work the same way.
static void Ins_SANGW(TExecution_Context *, int32_t *) {}
static void Ins_AA(TExecution_Context *, int32_t *) {}

static void Ins_SCANCTRL(TExecution_Context *exc, int32_t *args)
{
    int32_t a = args[0];
    int32_t n = a & 0xFF;
    // The low byte is a size limit with two special values: 0xFF switches scan control on and 0
    // switches it off, whatever the flags say.
    if (n == 0xFF) {
        exc->GS.scan_control = 1;
        return;
    }
    if (n == 0) {
        exc->GS.scan_control = 0;
        return;
    }
    // The limit is multiplied by 64 to match pointSize: a low byte of 8 compares against 512.
    int64_t limit = (int64_t)n * 64;
    int64_t ps = exc->metrics.pointSize;
    if ((a & 0x100) && ps <= limit)
        exc->GS.scan_control = 1;
    if ((a & 0x200) && exc->metrics.rotated)
        exc->GS.scan_control = 1;
    if ((a & 0x400) && exc->metrics.stretched)
        exc->GS.scan_control = 1;
    // The tests that switch off come after those that switch on, so they win when both apply. When
    // no test applies, the former setting stays.
    if ((a & 0x800) && ps > limit)
        exc->GS.scan_control = 0;
    if ((a & 0x1000) && exc->metrics.rotated)
        exc->GS.scan_control = 0;
    if ((a & 0x2000) && exc->metrics.stretched)
        exc->GS.scan_control = 0;
}

static void Ins_SCANTYPE(TExecution_Context *exc, int32_t *args)
{
    // Accepts 0 to 5 and stores 3 as 2. Other values, negative ones included, are ignored without
    // an error.
    if ((uint32_t)args[0] <= 5)
        exc->GS.scan_type = args[0] == 3 ? 2 : args[0];
}

static void Ins_INSTCTRL(TExecution_Context *exc, int32_t *args)
{
    int32_t a = args[0], b = args[1];
    if ((uint32_t)b > 3) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    // The second argument is a bit mask from 0 to 3: only the bits it names are replaced, with
    // those of the first argument. With a = 2 and b = 2, bit 1 is set and bit 0 keeps its value.
    exc->GS.instruct_control = (exc->GS.instruct_control & ~b) | (a & b);
}

static void Ins_GETINFO(TExecution_Context *exc, int32_t *args)
{
    int32_t r = (args[0] & 1) ? 3 : 0;
    if (exc->metrics.rotated)
        r |= 0x80;
    if (exc->metrics.stretched)
        r |= 0x100;
    args[0] = r;
}

static void Ins_MPPEM(TExecution_Context *exc, int32_t *args) { args[0] = Current_Ppem(exc); }
static void Ins_MPS(TExecution_Context *exc, int32_t *args) { args[0] = exc->metrics.pointSize; }
static void Ins_DEBUG(TExecution_Context *exc, int32_t *) { TT_Fail(exc, TT_Err_Debug_OpCode); }

// ---- Stack --------------------------------------------------------------------------

static void Ins_DUP(TExecution_Context *, int32_t *args) { args[1] = args[0]; }
static void Ins_POP(TExecution_Context *, int32_t *) {}
// Overrides the top that RunIns worked out; it takes effect once the handler returns without an
// error.
static void Ins_CLEAR(TExecution_Context *exc, int32_t *) { exc->new_top = 0; }

static void Ins_SWAP(TExecution_Context *, int32_t *args)
{
    int32_t t = args[0];
    args[0] = args[1];
    args[1] = t;
}

// Nothing has been popped or pushed yet, so top is the depth before the result is added.
static void Ins_DEPTH(TExecution_Context *exc, int32_t *args) { args[0] = exc->top; }

static void Ins_CINDEX(TExecution_Context *exc, int32_t *args)
{
    int32_t k = args[0];
    // exc->args is the number of entries below k itself. An index of 0 is accepted and returns k's
    // own slot, which holds 0.
    if (k < 0 || k > exc->args) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    // With 10, 20, 30 below an index of 2, args is 3 and entry 3 - 2 = 1 is copied, which is 20.
    args[0] = exc->stack[exc->args - k];
}

static void Ins_MINDEX(TExecution_Context *exc, int32_t *args)
{
    int32_t k = args[0];
    if (k == 0)
        return;
    if (k < 0 || k > exc->args) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    int32_t *s = exc->stack;
    int32_t v = s[exc->args - k];
    // Closes the gap and then puts the entry on top: 10, 20, 30 with an index of 3 becomes 20, 30,
    // 10. The ranges overlap, so memmove is needed.
    std::memmove(s + exc->args - k, s + exc->args - k + 1, sizeof(int32_t) * (size_t)(k - 1));
    s[exc->args - 1] = v;
}

static void Ins_ROLL(TExecution_Context *, int32_t *args)
{
    // The third entry from the top goes to the top: a, b, c becomes b, c, a.
    int32_t a = args[0];
    args[0] = args[1];
    args[1] = args[2];
    args[2] = a;
}

// ---- Arithmetic and logic -------------------------------------------------------------

static void Ins_ADD(TExecution_Context *, int32_t *args) { args[0] = tt_add(args[0], args[1]); }
static void Ins_SUB(TExecution_Context *, int32_t *args) { args[0] = tt_sub(args[0], args[1]); }

static void Ins_DIV(TExecution_Context *exc, int32_t *args)
{
    // MulDiv_Round would give a saturated value for a zero divisor; the program is stopped
    // instead.
    if (args[1] == 0) {
        TT_Fail(exc, TT_Err_Divide_By_Zero);
        return;
    }
    // Both operands carry 6 fraction bits, so the factor 64 restores them in the quotient: 128 /
    // 256, that is 2 / 4, gives 32, one half.
    args[0] = MulDiv_Round(args[0], 64, args[1]);
}

static void Ins_MUL(TExecution_Context *, int32_t *args)
{
    args[0] = MulDiv_Round(args[0], args[1], 64);
}
// The most negative value has no positive counterpart and comes back unchanged.
static void Ins_ABS(TExecution_Context *, int32_t *args) { args[0] = (int32_t)tt_mag(args[0]); }
static void Ins_NEG(TExecution_Context *, int32_t *args) { args[0] = tt_neg(args[0]); }
static void Ins_FLOOR(TExecution_Context *, int32_t *args)
{
    // Clearing the low six bits rounds toward minus infinity, so -10 gives -64.
    args[0] = (int32_t)((uint32_t)args[0] & ~63u);
}
static void Ins_CEILING(TExecution_Context *, int32_t *args)
{
    // Rounds toward plus infinity, so -10 gives 0 and 1 gives 64. The unsigned sum wraps near the
    // top of the range.
    args[0] = (int32_t)(((uint32_t)args[0] + 63u) & ~63u);
}
static void Ins_MAX(TExecution_Context *, int32_t *args)
{
    if (args[1] > args[0])
        args[0] = args[1];
}
static void Ins_MIN(TExecution_Context *, int32_t *args)
{
    if (args[1] < args[0])
        args[0] = args[1];
}
static void Ins_LT(TExecution_Context *, int32_t *args) { args[0] = args[0] < args[1]; }
static void Ins_LTEQ(TExecution_Context *, int32_t *args) { args[0] = args[0] <= args[1]; }
static void Ins_GT(TExecution_Context *, int32_t *args) { args[0] = args[0] > args[1]; }
static void Ins_GTEQ(TExecution_Context *, int32_t *args) { args[0] = args[0] >= args[1]; }
static void Ins_EQ(TExecution_Context *, int32_t *args) { args[0] = args[0] == args[1]; }
static void Ins_NEQ(TExecution_Context *, int32_t *args) { args[0] = args[0] != args[1]; }
static void Ins_ODD(TExecution_Context *exc, int32_t *args)
{
    // The value is first rounded with the current round state and no compensation, then tested for
    // an odd number of pixels. Under Round_To_Grid, 70 becomes 64 and is odd, while 100 becomes
    // 128 and is not.
    args[0] = (exc->func_round(exc, args[0], 0) & 127) == 64;
}
static void Ins_EVEN(TExecution_Context *exc, int32_t *args)
{
    args[0] = (exc->func_round(exc, args[0], 0) & 127) == 0;
}
static void Ins_AND(TExecution_Context *, int32_t *args) { args[0] = args[0] && args[1]; }
static void Ins_OR(TExecution_Context *, int32_t *args) { args[0] = args[0] || args[1]; }
static void Ins_NOT(TExecution_Context *, int32_t *args) { args[0] = !args[0]; }

static void Ins_ROUND(TExecution_Context *exc, int32_t *args)
{
    // The four opcodes from 0x68 on select compensations 0 to 3. Ins_NROUND does the same from
    // 0x6C, but only compensates and leaves out the rounding.
    args[0] = exc->func_round(exc, args[0], exc->metrics.compensations[exc->opcode - 0x68]);
}
static void Ins_NROUND(TExecution_Context *exc, int32_t *args)
{
    args[0] = Round_None(exc, args[0], exc->metrics.compensations[exc->opcode - 0x6C]);
}

// ---- Storage and control values ---------------------------------------------------------

static void Ins_WS(TExecution_Context *exc, int32_t *args)
{
    // Compared as unsigned, a negative index becomes a large one, so a single test covers both
    // ends. The other index checks in these handlers do the same.
    if ((uint32_t)args[0] >= (uint32_t)exc->storeSize) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    exc->storage[args[0]] = args[1];
}

static void Ins_RS(TExecution_Context *exc, int32_t *args)
{
    if ((uint32_t)args[0] >= (uint32_t)exc->storeSize) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    args[0] = exc->storage[args[0]];
}

static void Ins_WCVTP(TExecution_Context *exc, int32_t *args)
{
    if ((uint32_t)args[0] >= (uint32_t)exc->cvtSize) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    // Goes through the procedure chosen by RunIns, which converts to the table's scale when the
    // two ppem values differ.
    exc->func_write_cvt(exc, args[0], args[1]);
}

static void Ins_WCVTF(TExecution_Context *exc, int32_t *args)
{
    if ((uint32_t)args[0] >= (uint32_t)exc->cvtSize) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    // The value is scaled by scale1 / scale2 and stored directly, without the conversion used by
    // Ins_WCVTP.
    exc->cvt[args[0]] = MulDiv_Round(args[1], exc->metrics.scale1, exc->metrics.scale2);
}

static void Ins_RCVT(TExecution_Context *exc, int32_t *args)
{
    // An index out of range reads as 0 and the run goes on, whereas writing to one is an error.
    args[0] = (uint32_t)args[0] < (uint32_t)exc->cvtSize ? exc->func_read_cvt(exc, args[0]) : 0;
}

// ---- Flow control ---------------------------------------------------------------------------

static void Ins_IF(TExecution_Context *exc, int32_t *args)
{
    // On a true condition execution just continues; an ELSE met later is what skips the other
    // branch.
    if (args[0] != 0)
        return;
    // Counts open IFs, so that the ELSE and EIF of an inner block are passed over. On return,
    // opcode and length describe the ELSE or EIF found, and RunIns steps past it into the code
    // that follows.
    int nesting = 1;
    for (;;) {
        if (!SkipCode(exc))
            return;
        switch (exc->opcode) {
        case 0x58:  // IF
            nesting++;
            break;
        case 0x1B:  // ELSE
            if (nesting == 1)
                return;
            break;
        case 0x59:  // EIF
            if (--nesting == 0)
                return;
            break;
        }
    }
}

static void Ins_ELSE(TExecution_Context *exc, int32_t *)
{
    // Reached only by running into it after the first branch, so everything up to the matching EIF
    // is skipped. An ELSE met on the way belongs to an inner block and needs no action.
    int nesting = 1;
    for (;;) {
        if (!SkipCode(exc))
            return;
        if (exc->opcode == 0x58)
            nesting++;
        else if (exc->opcode == 0x59 && --nesting == 0)
            return;
    }
}

static void Ins_EIF(TExecution_Context *, int32_t *) {}

// Jumps by offset from the jump instruction; a target outside the range is
// 1027. Landing just after an ENDF executes that ENDF.
static void jump(TExecution_Context *exc, int32_t offset)
{
    // The sum is made in 64 bits because the offset comes from the stack and can be any value. A
    // target equal to codeSize is allowed and ends the code in RunIns.
    int64_t ip = (int64_t)exc->IP + offset;
    if (ip < 0 || ip > exc->codeSize) {
        TT_Fail(exc, TT_Err_Code_Overflow);
        return;
    }
    exc->IP = (int32_t)ip;
    exc->step_ins = false;
    // The size test comes before the read of the target byte, so a jump to the very end does not
    // read past the code.
    if (exc->IP > 0 && (exc->IP >= exc->codeSize || exc->code[exc->IP] != 0x2D) &&
        exc->code[exc->IP - 1] == 0x2D)
        exc->IP--;
}

static void Ins_JMPR(TExecution_Context *exc, int32_t *args) { jump(exc, args[0]); }
static void Ins_JROT(TExecution_Context *exc, int32_t *args)
{
    // The offset lies below the condition on the stack, so args[1] is the condition.
    if (args[1] != 0)
        jump(exc, args[0]);
}
static void Ins_JROF(TExecution_Context *exc, int32_t *args)
{
    if (args[1] == 0)
        jump(exc, args[0]);
}

// Skips a definition's body up to its ENDF; a definition inside is 1038.
static void skip_FDEF(TExecution_Context *exc)
{
    for (;;) {
        if (!SkipCode(exc))
            return;
        // On ENDF, IP stays on that instruction and RunIns then steps over it, so defining a
        // function does not execute its body.
        switch (exc->opcode) {
        case 0x89:  // IDEF
        case 0x2C:  // FDEF
            TT_Fail(exc, TT_Err_Nested_DEFS);
            return;
        case 0x2D:  // ENDF
            return;
        }
    }
}

static void Ins_FDEF(TExecution_Context *exc, int32_t *args)
{
    int32_t n = args[0];
    if ((uint32_t)n >= (uint32_t)exc->numFDefs) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    // Defining a number again replaces its record, and later calls use the new body.
    TDefRecord &d = exc->FDefs[n];
    d.Range = exc->curRange;
    d.Opc = n;
    // The body begins after this one-byte instruction. The position has to be taken now, since
    // skip_FDEF moves IP.
    d.Start = exc->IP + 1;
    d.Active = 1;
    skip_FDEF(exc);
}

static void Ins_IDEF(TExecution_Context *exc, int32_t *args)
{
    int32_t a = args[0];
    if (exc->countIDefs >= exc->numIDefs || a >= 256) {
        TT_Fail(exc, TT_Err_Storage_Overflow);
        return;
    }
    // Maps the opcode to its record, which lets Ins_UNKNOWN find the definition without a search.
    exc->IDefPtr[a & 0xFF] = (byte)exc->countIDefs;
    TDefRecord &d = exc->IDefs[exc->countIDefs++];
    d.Range = exc->curRange;
    d.Start = exc->IP + 1;
    d.Opc = a;
    d.Active = 1;
    skip_FDEF(exc);
}

// Pushes a call record and goes to the definition.
static void call_definition(TExecution_Context *exc, const TDefRecord &d, int32_t count)
{
    // There is no room check here: each caller compares callTop with callSize first.
    TCallRecord &c = exc->callStack[exc->callTop++];
    c.Caller_Range = exc->curRange;
    // The instructions that lead here are one byte long, so the caller goes on at the next byte.
    c.Caller_IP = exc->IP + 1;
    c.Cur_Count = count;
    c.Cur_Restart = d.Start;
    Ins_Goto_CodeRange(exc, d.Range, d.Start);
    // IP already points at the body; adding the length of the calling instruction would skip its
    // start.
    exc->step_ins = false;
}

// Function n, when it is defined and the call stack has room (1032, 1026).
static const TDefRecord *callable(TExecution_Context *exc, int32_t n)
{
    // A number within range is not enough: the record must also have been filled by an FDEF.
    if ((uint32_t)n >= (uint32_t)exc->numFDefs || !exc->FDefs[n].Active) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return nullptr;
    }
    if (exc->callTop >= exc->callSize) {
        TT_Fail(exc, TT_Err_Stack_Overflow);
        return nullptr;
    }
    return &exc->FDefs[n];
}

static void Ins_CALL(TExecution_Context *exc, int32_t *args)
{
    if (const TDefRecord *d = callable(exc, args[0]))
        call_definition(exc, *d, 1);
}

static void Ins_LOOPCALL(TExecution_Context *exc, int32_t *args)
{
    // The function is checked even when the count is zero or negative, so calling an undefined one
    // is an error although its body would not run.
    const TDefRecord *d = callable(exc, args[1]);
    if (d && args[0] > 0)
        call_definition(exc, *d, args[0]);
}

static void Ins_ENDF(TExecution_Context *exc, int32_t *)
{
    if (exc->callTop <= 0) {
        TT_Fail(exc, TT_Err_ENDF_In_Exec_Stream);
        return;
    }
    TCallRecord &c = exc->callStack[exc->callTop - 1];
    exc->step_ins = false;
    // With a count of 3 the body is started again at 2 and at 1, and the return follows at 0,
    // after three runs. The call record stays in place until then.
    if (--c.Cur_Count > 0) {
        exc->IP = c.Cur_Restart;
        return;
    }
    // Popping only lowers the index, so c can still be read on the next line.
    exc->callTop--;
    Ins_Goto_CodeRange(exc, c.Caller_Range, c.Caller_IP);
}

static void Ins_UNKNOWN(TExecution_Context *exc, int32_t *)
{
    int32_t idx = exc->IDefPtr[exc->opcode];
    // An entry that is not below numIDefs means no definition is recorded for this opcode. RunIns
    // reacts to this error by trying call_idef_by_search.
    if (idx >= exc->numIDefs) {
        TT_Fail(exc, TT_Err_Invalid_Opcode);
        return;
    }
    if (exc->callTop >= exc->callSize) {
        TT_Fail(exc, TT_Err_Stack_Overflow);
        return;
    }
    call_definition(exc, exc->IDefs[idx], 1);
}

// ---- Pushes ---------------------------------------------------------------------------------

static void Ins_NPUSHB(TExecution_Context *exc, int32_t *args)
{
    int32_t n = exc->code[exc->IP + 1];
    // The count is known only from the code, so the table lists no pushes for this opcode and the
    // space has to be checked here. Ins_NPUSHW does the same.
    if (n > exc->stackSize - exc->top) {
        TT_Fail(exc, TT_Err_Stack_Overflow);
        return;
    }
    for (int32_t k = 0; k < n; k++)
        args[k] = exc->code[exc->IP + 2 + k];
    // Adds the values to the top that RunIns worked out; without this they would be written but
    // not kept.
    exc->new_top += n;
}

static void Ins_NPUSHW(TExecution_Context *exc, int32_t *args)
{
    int32_t n = exc->code[exc->IP + 1];
    if (n > exc->stackSize - exc->top) {
        TT_Fail(exc, TT_Err_Stack_Overflow);
        return;
    }
    exc->IP += 2;
    for (int32_t k = 0; k < n; k++)
        args[k] = GetShortIns(exc);
    // GetShortIns has already moved IP to the next instruction, so RunIns must not add the length.
    exc->step_ins = false;
    exc->new_top += n;
}

static void Ins_PUSHB(TExecution_Context *exc, int32_t *args)
{
    // 0xB0 pushes one byte and 0xB7 pushes eight. The counts are in Pop_Push_Count, so RunIns has
    // already checked the space.
    int32_t n = exc->opcode - 0xAF;
    for (int32_t k = 0; k < n; k++)
        args[k] = exc->code[exc->IP + 1 + k];
}

static void Ins_PUSHW(TExecution_Context *exc, int32_t *args)
{
    int32_t n = exc->opcode - 0xB7;
    exc->IP++;
    for (int32_t k = 0; k < n; k++)
        args[k] = GetShortIns(exc);
    exc->step_ins = false;
}

// ---- Tables ---------------------------------------------------------------------------------

#define PP(pops, pushes) pops, pushes
#define PP16(pops, pushes)                                                                         \
    PP(pops, pushes), PP(pops, pushes), PP(pops, pushes), PP(pops, pushes), PP(pops, pushes),      \
        PP(pops, pushes), PP(pops, pushes), PP(pops, pushes), PP(pops, pushes), PP(pops, pushes),  \
        PP(pops, pushes), PP(pops, pushes), PP(pops, pushes), PP(pops, pushes), PP(pops, pushes),  \
        PP(pops, pushes)
// Two numbers for each opcode: pops at opcode * 2 and pushes at opcode * 2 + 1. RunIns relies on
// them for its stack checks, so an entry must match what the handler of that opcode in
// Instruct_Dispatch reads and writes. NPUSHB and NPUSHW show 0 pushes because they check for
// themselves.
const uint8_t Pop_Push_Count[512] = {
    // 0x00
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(2, 0),
    PP(2, 0),
    PP(2, 0),
    PP(2, 0),
    PP(2, 0),
    PP(2, 0),
    PP(0, 2),
    PP(0, 2),
    PP(0, 0),
    PP(5, 0),
    // 0x10
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(0, 0),
    PP(0, 0),
    PP(1, 0),
    PP(0, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    // 0x20
    PP(1, 2),
    PP(1, 0),
    PP(0, 0),
    PP(2, 2),
    PP(0, 1),
    PP(1, 1),
    PP(1, 0),
    PP(2, 0),
    PP(0, 0),
    PP(1, 0),
    PP(2, 0),
    PP(1, 0),
    PP(1, 0),
    PP(0, 0),
    PP(1, 0),
    PP(1, 0),
    // 0x30
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(0, 0),
    PP(2, 0),
    PP(2, 0),
    PP(0, 0),
    PP(0, 0),
    PP(2, 0),
    PP(2, 0),
    // 0x40
    PP(0, 0),
    PP(0, 0),
    PP(2, 0),
    PP(1, 1),
    PP(2, 0),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(2, 0),
    PP(2, 1),
    PP(2, 1),
    PP(0, 1),
    PP(0, 1),
    PP(0, 0),
    PP(0, 0),
    PP(1, 0),
    // 0x50
    PP(2, 1),
    PP(2, 1),
    PP(2, 1),
    PP(2, 1),
    PP(2, 1),
    PP(2, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 0),
    PP(0, 0),
    PP(2, 1),
    PP(2, 1),
    PP(1, 1),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    // 0x60
    PP(2, 1),
    PP(2, 1),
    PP(2, 1),
    PP(2, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    PP(1, 1),
    // 0x70
    PP(2, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(1, 0),
    PP(2, 0),
    PP(2, 0),
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(0, 0),
    PP(1, 0),
    PP(1, 0),
    // 0x80
    PP(0, 0),
    PP(2, 0),
    PP(2, 0),
    PP(0, 0),
    PP(0, 0),
    PP(1, 0),
    PP(2, 0),
    PP(2, 0),
    PP(1, 1),
    PP(1, 0),
    PP(3, 3),
    PP(2, 1),
    PP(2, 1),
    PP(1, 0),
    PP(2, 0),
    PP(0, 0),
    // 0x90, 0xA0
    PP16(0, 0),
    PP16(0, 0),
    // 0xB0
    PP(0, 1),
    PP(0, 2),
    PP(0, 3),
    PP(0, 4),
    PP(0, 5),
    PP(0, 6),
    PP(0, 7),
    PP(0, 8),
    PP(0, 1),
    PP(0, 2),
    PP(0, 3),
    PP(0, 4),
    PP(0, 5),
    PP(0, 6),
    PP(0, 7),
    PP(0, 8),
    // 0xC0 - 0xDF MDRP, 0xE0 - 0xFF MIRP
    PP16(1, 0),
    PP16(1, 0),
    PP16(2, 0),
    PP16(2, 0),
};
#undef PP16
#undef PP

// Entry for an opcode without a built-in meaning; U(28) is named "INS_$28". Such opcodes pop and
// push nothing in Pop_Push_Count.
#define U(hex)                                                                                     \
    {                                                                                              \
        "INS_$" #hex, Ins_UNKNOWN                                                                  \
    }
#define U16(h)                                                                                     \
    U(h##0), U(h##1), U(h##2), U(h##3), U(h##4), U(h##5), U(h##6), U(h##7), U(h##8), U(h##9),      \
        U(h##A), U(h##B), U(h##C), U(h##D), U(h##E), U(h##F)
#define D4(name, fn, a, b, c, d)                                                                   \
    {name "[" #a "]", fn}, {name "[" #b "]", fn}, {name "[" #c "]", fn}, { name "[" #d "]", fn }
// Thirty-two entries with one handler, numbered 00 to 31 in decimal in their names.
#define D32(name, fn)                                                                              \
    D4(name, fn, 00, 01, 02, 03), D4(name, fn, 04, 05, 06, 07), D4(name, fn, 08, 09, 10, 11),      \
        D4(name, fn, 12, 13, 14, 15), D4(name, fn, 16, 17, 18, 19), D4(name, fn, 20, 21, 22, 23),  \
        D4(name, fn, 24, 25, 26, 27), D4(name, fn, 28, 29, 30, 31)
// Indexed directly by the opcode byte, so the position of an entry is its meaning; adding or
// dropping one would shift all those after it.
const TInstruction_Entry Instruct_Dispatch[256] = {
    // 0x00
    {"SVTCA y", Ins_SVTCA},
    {"SVTCA x", Ins_SVTCA},
    {"SPvTCA y", Ins_SPVTCA},
    {"SPvTCA x", Ins_SPVTCA},
    {"SFvTCA y", Ins_SFVTCA},
    {"SFvTCA x", Ins_SFVTCA},
    {"SPvTL //", Ins_SPVTL},
    {"SPvTL +", Ins_SPVTL},
    {"SFvTL //", Ins_SFVTL},
    {"SFvTL +", Ins_SFVTL},
    {"SPvFS", Ins_SPVFS},
    {"SFvFS", Ins_SFVFS},
    {"GPV", Ins_GPV},
    {"GFV", Ins_GFV},
    {"SFvTPv", Ins_SFVTPV},
    {"ISECT", Ins_ISECT},
    // 0x10
    {"SRP0", Ins_SRP0},
    {"SRP1", Ins_SRP1},
    {"SRP2", Ins_SRP2},
    {"SZP0", Ins_SZP0},
    {"SZP1", Ins_SZP1},
    {"SZP2", Ins_SZP2},
    {"SZPS", Ins_SZPS},
    {"SLOOP", Ins_SLOOP},
    {"RTG", Ins_RTG},
    {"RTHG", Ins_RTHG},
    {"SMD", Ins_SMD},
    {"ELSE", Ins_ELSE},
    {"JMPR", Ins_JMPR},
    {"SCvTCi", Ins_SCVTCI},
    {"SSwCi", Ins_SSWCI},
    {"SSW", Ins_SSW},
    // 0x20
    {"DUP", Ins_DUP},
    {"POP", Ins_POP},
    {"CLEAR", Ins_CLEAR},
    {"SWAP", Ins_SWAP},
    {"DEPTH", Ins_DEPTH},
    {"CINDEX", Ins_CINDEX},
    {"MINDEX", Ins_MINDEX},
    {"AlignPTS", Ins_ALIGNPTS},
    U(28),
    {"UTP", Ins_UTP},
    {"LOOPCALL", Ins_LOOPCALL},
    {"CALL", Ins_CALL},
    {"FDEF", Ins_FDEF},
    {"ENDF", Ins_ENDF},
    {"MDAP[0]", Ins_MDAP},
    {"MDAP[1]", Ins_MDAP},
    // 0x30
    {"IUP[0]", Ins_IUP},
    {"IUP[1]", Ins_IUP},
    {"SHP[0]", Ins_SHP},
    {"SHP[1]", Ins_SHP},
    {"SHC[0]", Ins_SHC},
    {"SHC[1]", Ins_SHC},
    {"SHZ[0]", Ins_SHZ},
    {"SHZ[1]", Ins_SHZ},
    {"SHPIX", Ins_SHPIX},
    {"IP", Ins_IP},
    {"MSIRP[0]", Ins_MSIRP},
    {"MSIRP[1]", Ins_MSIRP},
    {"AlignRP", Ins_ALIGNRP},
    {"RTDG", Ins_RTDG},
    {"MIAP[0]", Ins_MIAP},
    {"MIAP[1]", Ins_MIAP},
    // 0x40
    {"NPushB", Ins_NPUSHB},
    {"NPushW", Ins_NPUSHW},
    {"WS", Ins_WS},
    {"RS", Ins_RS},
    {"WCvtP", Ins_WCVTP},
    {"RCvt", Ins_RCVT},
    {"GC[0]", Ins_GC},
    {"GC[1]", Ins_GC},
    {"SCFS", Ins_SCFS},
    {"MD[0]", Ins_MD},
    {"MD[1]", Ins_MD},
    {"MPPEM", Ins_MPPEM},
    {"MPS", Ins_MPS},
    {"FlipON", Ins_FLIPON},
    {"FlipOFF", Ins_FLIPOFF},
    {"DEBUG", Ins_DEBUG},
    // 0x50
    {"LT", Ins_LT},
    {"LTEQ", Ins_LTEQ},
    {"GT", Ins_GT},
    {"GTEQ", Ins_GTEQ},
    {"EQ", Ins_EQ},
    {"NEQ", Ins_NEQ},
    {"ODD", Ins_ODD},
    {"EVEN", Ins_EVEN},
    {"IF", Ins_IF},
    {"EIF", Ins_EIF},
    {"AND", Ins_AND},
    {"OR", Ins_OR},
    {"NOT", Ins_NOT},
    {"DeltaP1", Ins_DELTAP},
    {"SDB", Ins_SDB},
    {"SDS", Ins_SDS},
    // 0x60
    {"ADD", Ins_ADD},
    {"SUB", Ins_SUB},
    {"DIV", Ins_DIV},
    {"MUL", Ins_MUL},
    {"ABS", Ins_ABS},
    {"NEG", Ins_NEG},
    {"FLOOR", Ins_FLOOR},
    {"CEILING", Ins_CEILING},
    {"ROUND[0]", Ins_ROUND},
    {"ROUND[1]", Ins_ROUND},
    {"ROUND[2]", Ins_ROUND},
    {"ROUND[3]", Ins_ROUND},
    {"NROUND[0]", Ins_NROUND},
    {"NROUND[1]", Ins_NROUND},
    {"NROUND[2]", Ins_NROUND},
    {"NROUND[3]", Ins_NROUND},
    // 0x70
    {"WCvtF", Ins_WCVTF},
    {"DeltaP2", Ins_DELTAP},
    {"DeltaP3", Ins_DELTAP},
    {"DeltaCn[0]", Ins_DELTAC},
    {"DeltaCn[1]", Ins_DELTAC},
    {"DeltaCn[2]", Ins_DELTAC},
    {"SROUND", Ins_SROUND},
    {"S45Round", Ins_S45ROUND},
    {"JROT", Ins_JROT},
    {"JROF", Ins_JROF},
    {"ROFF", Ins_ROFF},
    U(7B),
    {"RUTG", Ins_RUTG},
    {"RDTG", Ins_RDTG},
    {"SANGW", Ins_SANGW},
    {"AA", Ins_AA},
    // 0x80
    {"FlipPT", Ins_FLIPPT},
    {"FlipRgON", Ins_FLIPRGON},
    {"FlipRgOFF", Ins_FLIPRGOFF},
    U(83),
    U(84),
    {"ScanCTRL", Ins_SCANCTRL},
    {"SDPVTL[0]", Ins_SDPVTL},
    {"SDPVTL[1]", Ins_SDPVTL},
    {"GetINFO", Ins_GETINFO},
    {"IDEF", Ins_IDEF},
    {"ROLL", Ins_ROLL},
    {"MAX", Ins_MAX},
    {"MIN", Ins_MIN},
    {"ScanTYPE", Ins_SCANTYPE},
    {"InstCTRL", Ins_INSTCTRL},
    U(8F),
    // 0x90, 0xA0
    U16(9),
    U16(A),
    // 0xB0
    {"PushB[0]", Ins_PUSHB},
    {"PushB[1]", Ins_PUSHB},
    {"PushB[2]", Ins_PUSHB},
    {"PushB[3]", Ins_PUSHB},
    {"PushB[4]", Ins_PUSHB},
    {"PushB[5]", Ins_PUSHB},
    {"PushB[6]", Ins_PUSHB},
    {"PushB[7]", Ins_PUSHB},
    {"PushW[0]", Ins_PUSHW},
    {"PushW[1]", Ins_PUSHW},
    {"PushW[2]", Ins_PUSHW},
    {"PushW[3]", Ins_PUSHW},
    {"PushW[4]", Ins_PUSHW},
    {"PushW[5]", Ins_PUSHW},
    {"PushW[6]", Ins_PUSHW},
    {"PushW[7]", Ins_PUSHW},
    // 0xC0
    D32("MDRP", Ins_MDRP),
    // 0xE0
    D32("MIRP", Ins_MIRP),
};
#undef D32
#undef D4
#undef U16
#undef U

// ---- The dispatch loop ----------------------------------------------------------------------

// The error 1024 of an undefined opcode: a definition for it found by search is
// called; false when the run must stop.
static bool call_idef_by_search(TExecution_Context *exc)
{
    for (int32_t i = 0; i < exc->numIDefs; i++) {
        const TDefRecord &d = exc->IDefs[i];
        // Looks at the records themselves instead of IDefPtr. If none matches, the error stays set
        // and RunIns returns it.
        if (d.Active && (byte)d.Opc == exc->opcode) {
            if (exc->callTop >= exc->callSize) {
                exc->error = TT_Err_Invalid_Reference;
                return false;
            }
            // The error has to be cleared before the call, since the result below is judged by it
            // and a failed change of code range sets it again.
            exc->error = 0;
            call_definition(exc, d, 1);
            return exc->error == 0;
        }
    }
    return false;
}

int RunIns(TExecution_Context *exc)
{
    // A ratio left from an earlier run may belong to other metrics.
    exc->metrics.ratio = 0;
    // With equal ppem values the table is already in the right scale, and the conversions can be
    // left out.
    if (exc->metrics.x_ppem == exc->metrics.y_ppem) {
        exc->func_read_cvt = Read_CVT;
        exc->func_write_cvt = Write_CVT;
        exc->func_move_cvt = Move_CVT;
    } else {
        exc->func_read_cvt = Read_CVT_Stretched;
        exc->func_write_cvt = Write_CVT_Stretched;
        exc->func_move_cvt = Move_CVT_Stretched;
    }
    // The procedures are derived from the graphics state, so they are rebuilt here in case the
    // state was changed between runs.
    Compute_Funcs(exc);
    Compute_Round(exc, exc->GS.round_state);
    // Limits the number of instructions in a run, so a program that loops forever, such as a jump
    // with offset 0, ends with an error.
    exc->instructions_left = TT_Instruction_Budget;

    for (;;) {
        if (exc->instructions_left-- <= 0)
            return exc->error = TT_Err_Execution_Too_Long;
        if (!Calc_Length(exc))
            return exc->error = TT_Err_Code_Overflow;
        int32_t pops = Pop_Push_Count[exc->opcode * 2],
                pushes = Pop_Push_Count[exc->opcode * 2 + 1];
        // The arguments are checked here for all opcodes, which lets handlers use args[0] and up
        // without testing the depth of the stack.
        exc->args = exc->top - pops;
        if (exc->args < 0)
            return exc->error = TT_Err_Too_Few_Arguments;
        exc->new_top = exc->args + pushes;
        // Checked before the handler runs, because handlers write their results straight into the
        // stack.
        if (exc->new_top > exc->stackSize)
            return exc->error = TT_Err_Stack_Overflow;
        // The usual case is to step on by the length; handlers that set IP themselves clear this.
        exc->step_ins = true;
        exc->error = 0;
        // args[0] is the deepest argument, and results are written over the arguments from there.
        Instruct_Dispatch[exc->opcode].handler(exc, exc->stack + exc->args);
        if (exc->error != 0) {
            // When a definition is found, IP is already at its body and the loop goes on. top is
            // not updated on this path, which suits the opcodes of Ins_UNKNOWN, as they pop and
            // push nothing.
            if (exc->error != TT_Err_Invalid_Opcode || !call_idef_by_search(exc))
                return exc->error;
        } else {
            // The new top takes effect only after success, so a failing instruction leaves the
            // former one.
            exc->top = exc->new_top;
            if (exc->step_ins)
                exc->IP += exc->length;
        }
        // Running off the end is the normal way to finish, but only outside a call; inside one it
        // means the ENDF was missed.
        if (exc->IP >= exc->codeSize) {
            if (exc->callTop == 0)
                return exc->error = TT_Err_Ok;
            return exc->error = TT_Err_Code_Overflow;
        }
        // Returns after one instruction with IP and the stack kept, so the next call goes on from
        // there, with a fresh instruction budget.
        if (exc->singleStep)
            return exc->error = TT_Err_Ok;
    }
}
