// The TrueType instructions that select zones, measure points and move them.
#include "truetype/tt_interp_internal.h"

namespace {

F26Dot6 project_cur(TExecution_Context *exc, const TGlyph_Zone &z, int32_t p)
{
    return exc->func_project(exc, z.cur_x[p], z.cur_y[p]);
}

// Projection of the current positions of a (in za) minus b (in zb).
F26Dot6 project_cur_diff(TExecution_Context *exc, const TGlyph_Zone &za, int32_t a,
                         const TGlyph_Zone &zb, int32_t b)
{
    return exc->func_project(exc, tt_sub(za.cur_x[a], zb.cur_x[b]),
                             tt_sub(za.cur_y[a], zb.cur_y[b]));
}

// Dual projection of the original positions of a (in za) minus b (in zb).
F26Dot6 dual_org_diff(TExecution_Context *exc, const TGlyph_Zone &za, int32_t a,
                      const TGlyph_Zone &zb, int32_t b)
{
    return exc->func_dualproj(exc, tt_sub(za.org_x[a], zb.org_x[b]),
                              tt_sub(za.org_y[a], zb.org_y[b]));
}

// A reference point outside its zone is 1032.
bool check_ref(TExecution_Context *exc, const TGlyph_Zone &z, int32_t p)
{
    if (!TT_Bad_Point(z, p))
        return true;
    TT_Fail(exc, TT_Err_Invalid_Reference);
    return false;
}

// The loop count of a loop-driven instruction: it must lie within the entries
// below the fixed arguments (short_stack is the error otherwise; a negative
// count, which would raise the stack top, is always 1032).
bool loop_count(TExecution_Context *exc, int short_stack, int32_t *count)
{
    int32_t n = exc->GS.loop;
    if (n < 0) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return false;
    }
    if (n > exc->args) {
        TT_Fail(exc, short_stack);
        return false;
    }
    *count = n;
    return true;
}

// The k-th point popped by a loop-driven instruction (0 is the top one).
int32_t looped_point(TExecution_Context *exc, int32_t k) { return exc->stack[exc->args - 1 - k]; }

// Ends a loop-driven instruction: the entries popped are gone, the loop is 1.
void end_loop(TExecution_Context *exc, int32_t count)
{
    exc->new_top = exc->args - count;
    exc->GS.loop = 1;
}

// Runs f on each point the loop pops, checked against zone z (1032 outside),
// then ends the loop; stops at the first error.
template <class F>
void for_looped_points(TExecution_Context *exc, const TGlyph_Zone &z, int short_stack, F f)
{
    int32_t count;
    if (!loop_count(exc, short_stack, &count))
        return;
    for (int32_t k = 0; k < count; k++) {
        int32_t p = looped_point(exc, k);
        if (!check_ref(exc, z, p))
            return;
        f(p);
        if (exc->error)
            return;
    }
    end_loop(exc, count);
}

void Move_Zp2_Point(TExecution_Context *exc, int32_t point, F26Dot6 dx, F26Dot6 dy, bool touch)
{
    TGlyph_Zone &z = exc->zp2;
    if (exc->GS.freeVector.x != 0) {
        z.cur_x[point] = tt_add(z.cur_x[point], dx);
        if (touch)
            z.touch[point] |= TT_Flag_Touched_X;
    }
    if (exc->GS.freeVector.y != 0) {
        z.cur_y[point] = tt_add(z.cur_y[point], dy);
        if (touch)
            z.touch[point] |= TT_Flag_Touched_Y;
    }
}

// The displacement of the shift instructions, from rp1 in zp0 (opcode bit 0)
// or rp2 in zp1; false, without error, when the reference point is out of its
// zone. *ref_gep and *ref_point name the reference.
bool Compute_Point_Displacement(TExecution_Context *exc, F26Dot6 *dx, F26Dot6 *dy,
                                const TGlyph_Zone **zone, int32_t *ref_gep, int32_t *ref_point)
{
    const TGlyph_Zone *z;
    int32_t p;
    if (exc->opcode & 1) {
        z = &exc->zp0;
        p = exc->GS.rp1;
        *ref_gep = exc->GS.gep0;
    } else {
        z = &exc->zp1;
        p = exc->GS.rp2;
        *ref_gep = exc->GS.gep1;
    }
    if (TT_Bad_Point(*z, p))
        return false;
    F26Dot6 d =
        exc->func_project(exc, tt_sub(z->cur_x[p], z->org_x[p]), tt_sub(z->cur_y[p], z->org_y[p]));
    *dx = MulDiv_Round(d, exc->GS.freeVector.x * 65536, exc->F_dot_P);
    *dy = MulDiv_Round(d, exc->GS.freeVector.y * 65536, exc->F_dot_P);
    *zone = z;
    *ref_point = p;
    return true;
}

void set_zone(TExecution_Context *exc, int32_t n, TGlyph_Zone *zp, int32_t *gep)
{
    if (n == 0)
        *zp = exc->twilight;
    else if (n == 1)
        *zp = exc->pts;
    else {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    *gep = n;
}

// How far the arrays of zone z reach (the glyph zone's arrays are larger than
// its point count).
int32_t zone_capacity(const TExecution_Context *exc, const TGlyph_Zone &z)
{
    if (z.org_x && z.org_x == exc->pts.org_x)
        return exc->maxPoints;
    if (z.org_x && z.org_x == exc->twilight.org_x)
        return exc->maxTwilightPoints;
    return z.n_points;
}

}  // namespace

// ---- Zones ----------------------------------------------------------------------------

void Ins_SZP0(TExecution_Context *exc, int32_t *args)
{
    set_zone(exc, args[0], &exc->zp0, &exc->GS.gep0);
}
void Ins_SZP1(TExecution_Context *exc, int32_t *args)
{
    set_zone(exc, args[0], &exc->zp1, &exc->GS.gep1);
}
void Ins_SZP2(TExecution_Context *exc, int32_t *args)
{
    set_zone(exc, args[0], &exc->zp2, &exc->GS.gep2);
}

void Ins_SZPS(TExecution_Context *exc, int32_t *args)
{
    set_zone(exc, args[0], &exc->zp0, &exc->GS.gep0);
    if (exc->error)
        return;
    set_zone(exc, args[0], &exc->zp1, &exc->GS.gep1);
    set_zone(exc, args[0], &exc->zp2, &exc->GS.gep2);
}

// ---- Measuring -------------------------------------------------------------------------

void Ins_GC(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0];
    if (!check_ref(exc, exc->zp2, p))
        return;
    const TGlyph_Zone &z = exc->zp2;
    args[0] = (exc->opcode & 1) ? exc->func_dualproj(exc, z.org_x[p], z.org_y[p])
                                : exc->func_project(exc, z.cur_x[p], z.cur_y[p]);
}

void Ins_SCFS(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0];
    if (!check_ref(exc, exc->zp2, p))
        return;
    F26Dot6 k = project_cur(exc, exc->zp2, p);
    exc->func_move(exc, &exc->zp2, p, tt_sub(args[1], k));
    if (exc->GS.gep2 == 0) {
        exc->zp2.org_x[p] = exc->zp2.cur_x[p];
        exc->zp2.org_y[p] = exc->zp2.cur_y[p];
    }
}

void Ins_MD(TExecution_Context *exc, int32_t *args)
{
    int32_t a = args[0], b = args[1];
    if (!check_ref(exc, exc->zp2, a) || !check_ref(exc, exc->zp1, b))
        return;
    args[0] = (exc->opcode & 1) ? dual_org_diff(exc, exc->zp2, a, exc->zp1, b)
                                : project_cur_diff(exc, exc->zp2, a, exc->zp1, b);
}

// ---- Absolute and relative placement ------------------------------------------------------

void Ins_MDAP(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0];
    if (!check_ref(exc, exc->zp0, p))
        return;
    F26Dot6 dist = 0;
    if (exc->opcode & 1) {
        F26Dot6 d = project_cur(exc, exc->zp0, p);
        dist = tt_sub(exc->func_round(exc, d, exc->metrics.compensations[0]), d);
    }
    exc->func_move(exc, &exc->zp0, p, dist);
    exc->GS.rp0 = exc->GS.rp1 = p;
}

void Ins_MIAP(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0], c = args[1];
    if (TT_Bad_Point(exc->zp0, p) || (uint32_t)c >= (uint32_t)exc->cvtSize)
        return;
    TGlyph_Zone &z = exc->zp0;
    F26Dot6 d = exc->func_read_cvt(exc, c);
    if (exc->GS.gep0 == 0) {
        z.org_x[p] = MulDiv_Round(exc->GS.freeVector.x, d, 0x4000);
        z.org_y[p] = MulDiv_Round(exc->GS.freeVector.y, d, 0x4000);
        z.cur_x[p] = z.org_x[p];
        z.cur_y[p] = z.org_y[p];
    }
    F26Dot6 o = project_cur(exc, z, p);
    if (exc->opcode & 1) {
        if ((int64_t)tt_mag(tt_sub(d, o)) > exc->GS.control_value_cutin)
            d = o;
        d = exc->func_round(exc, d, exc->metrics.compensations[0]);
    }
    exc->func_move(exc, &z, p, tt_sub(d, o));
    exc->GS.rp0 = exc->GS.rp1 = p;
}

// The single width value with the sign of v when |v| is below the cut-in.
static F26Dot6 single_width(TExecution_Context *exc, F26Dot6 v)
{
    if ((int64_t)tt_mag(v) < exc->GS.single_width_cutin)
        return v >= 0 ? exc->GS.single_width_value : tt_neg(exc->GS.single_width_value);
    return v;
}

// The minimum-distance rule of MDRP and MIRP, by the sign of the original distance.
static F26Dot6 keep_minimum(TExecution_Context *exc, F26Dot6 dist, F26Dot6 org)
{
    F26Dot6 md = exc->GS.minimum_distance;
    if (org >= 0)
        return dist < md ? md : dist;
    F26Dot6 nmd = tt_neg(md);
    return dist > nmd ? nmd : dist;
}

void Ins_MDRP(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0];
    if (TT_Bad_Point(exc->zp1, p))
        return;
    int32_t rp0 = exc->GS.rp0;
    if (!check_ref(exc, exc->zp0, rp0))
        return;
    F26Dot6 comp = exc->metrics.compensations[exc->opcode & 3];
    F26Dot6 org = single_width(exc, dual_org_diff(exc, exc->zp1, p, exc->zp0, rp0));
    F26Dot6 dist = (exc->opcode & 4) ? exc->func_round(exc, org, comp) : Round_None(exc, org, comp);
    if (exc->opcode & 8)
        dist = keep_minimum(exc, dist, org);
    F26Dot6 cur = project_cur_diff(exc, exc->zp1, p, exc->zp0, rp0);
    exc->func_move(exc, &exc->zp1, p, tt_sub(dist, cur));
    exc->GS.rp1 = exc->GS.rp0;
    exc->GS.rp2 = p;
    if (exc->opcode & 0x10)
        exc->GS.rp0 = p;
}

void Ins_MIRP(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0], c = args[1];
    if (TT_Bad_Point(exc->zp1, p) || c < -1 || c >= exc->cvtSize) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    int32_t rp0 = exc->GS.rp0;
    if (!check_ref(exc, exc->zp0, rp0))
        return;
    F26Dot6 cvt = single_width(exc, c == -1 ? 0 : exc->func_read_cvt(exc, c));
    TGlyph_Zone &z1 = exc->zp1;
    const TGlyph_Zone &z0 = exc->zp0;
    if (exc->GS.gep1 == 0) {
        z1.org_x[p] = tt_add(z0.org_x[rp0], MulDiv_Round(cvt, exc->GS.freeVector.x, 0x4000));
        z1.org_y[p] = tt_add(z0.org_y[rp0], MulDiv_Round(cvt, exc->GS.freeVector.y, 0x4000));
        z1.cur_x[p] = z1.org_x[p];
        z1.cur_y[p] = z1.org_y[p];
    }
    F26Dot6 org = dual_org_diff(exc, z1, p, z0, rp0);
    F26Dot6 cur = project_cur_diff(exc, z1, p, z0, rp0);
    if (exc->GS.auto_flip && ((org < 0) != (cvt < 0)))
        cvt = tt_neg(cvt);
    F26Dot6 comp = exc->metrics.compensations[exc->opcode & 3];
    F26Dot6 dist;
    if (exc->opcode & 4) {
        if (exc->GS.gep0 == exc->GS.gep1 &&
            (int64_t)tt_mag(tt_sub(cvt, org)) >= exc->GS.control_value_cutin)
            cvt = org;
        dist = exc->func_round(exc, cvt, comp);
    } else {
        dist = Round_None(exc, cvt, comp);
    }
    if (exc->opcode & 8)
        dist = keep_minimum(exc, dist, org);
    exc->func_move(exc, &z1, p, tt_sub(dist, cur));
    exc->GS.rp1 = exc->GS.rp0;
    if (exc->opcode & 0x10)
        exc->GS.rp0 = p;
    exc->GS.rp2 = p;
}

void Ins_MSIRP(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0];
    if (!check_ref(exc, exc->zp1, p))
        return;
    int32_t rp0 = exc->GS.rp0;
    if (!check_ref(exc, exc->zp0, rp0))
        return;
    TGlyph_Zone &z1 = exc->zp1;
    if (exc->GS.gep0 == 0) {
        z1.org_x[p] = z1.cur_x[p] = exc->zp0.org_x[rp0];
        z1.org_y[p] = z1.cur_y[p] = exc->zp0.org_y[rp0];
    }
    F26Dot6 cur = project_cur_diff(exc, z1, p, exc->zp0, rp0);
    exc->func_move(exc, &z1, p, tt_sub(args[1], cur));
    exc->GS.rp1 = exc->GS.rp0;
    exc->GS.rp2 = p;
    if (exc->opcode & 1)
        exc->GS.rp0 = p;
}

// ---- Alignment and intersection --------------------------------------------------------

void Ins_ALIGNRP(TExecution_Context *exc, int32_t *)
{
    int32_t rp0 = exc->GS.rp0;
    if (!check_ref(exc, exc->zp0, rp0))
        return;
    for_looped_points(exc, exc->zp1, TT_Err_Invalid_Reference, [&](int32_t p) {
        F26Dot6 d = project_cur_diff(exc, exc->zp1, p, exc->zp0, rp0);
        exc->func_move(exc, &exc->zp1, p, tt_neg(d));
    });
}

void Ins_ALIGNPTS(TExecution_Context *exc, int32_t *args)
{
    int32_t a = args[0], b = args[1];
    if (!check_ref(exc, exc->zp1, a) || !check_ref(exc, exc->zp0, b))
        return;
    F26Dot6 d = project_cur_diff(exc, exc->zp0, b, exc->zp1, a) / 2;
    exc->func_move(exc, &exc->zp1, a, d);
    exc->func_move(exc, &exc->zp0, b, tt_neg(d));
}

void Ins_ISECT(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0], a0 = args[1], a1 = args[2], b0 = args[3], b1 = args[4];
    if (!check_ref(exc, exc->zp2, p) || !check_ref(exc, exc->zp1, a0) ||
        !check_ref(exc, exc->zp1, a1) || !check_ref(exc, exc->zp0, b0) ||
        !check_ref(exc, exc->zp0, b1))
        return;
    const TGlyph_Zone &za = exc->zp1, &zb = exc->zp0;
    TGlyph_Zone &zp = exc->zp2;
    F26Dot6 dbx = tt_sub(zb.cur_x[b1], zb.cur_x[b0]), dby = tt_sub(zb.cur_y[b1], zb.cur_y[b0]);
    F26Dot6 dax = tt_sub(za.cur_x[a1], za.cur_x[a0]), day = tt_sub(za.cur_y[a1], za.cur_y[a0]);
    F26Dot6 dx = tt_sub(zb.cur_x[b0], za.cur_x[a0]), dy = tt_sub(zb.cur_y[b0], za.cur_y[a0]);
    zp.touch[p] |= TT_Flag_Touched_X | TT_Flag_Touched_Y;
    F26Dot6 disc = tt_add(MulDiv_Round(dax, tt_neg(dby), 64), MulDiv_Round(day, dbx, 64));
    if (tt_mag(disc) >= 64) {
        F26Dot6 val = tt_add(MulDiv_Round(dx, tt_neg(dby), 64), MulDiv_Round(dy, dbx, 64));
        zp.cur_x[p] = tt_add(za.cur_x[a0], MulDiv_Round(val, dax, disc));
        zp.cur_y[p] = tt_add(za.cur_y[a0], MulDiv_Round(val, day, disc));
    } else {
        // Parallel lines: the average of the four end points.
        zp.cur_x[p] =
            (F26Dot6)(((int64_t)za.cur_x[a0] + za.cur_x[a1] + zb.cur_x[b0] + zb.cur_x[b1]) / 4);
        zp.cur_y[p] =
            (F26Dot6)(((int64_t)za.cur_y[a0] + za.cur_y[a1] + zb.cur_y[b0] + zb.cur_y[b1]) / 4);
    }
}

// ---- Shifts ------------------------------------------------------------------------------

// Moves the loop's points of zp2 by (dx, dy), touching them.
static void shift_looped_points(TExecution_Context *exc, F26Dot6 dx, F26Dot6 dy)
{
    for_looped_points(exc, exc->zp2, TT_Err_Invalid_Reference,
                      [&](int32_t p) { Move_Zp2_Point(exc, p, dx, dy, true); });
}

void Ins_SHP(TExecution_Context *exc, int32_t *)
{
    F26Dot6 dx, dy;
    const TGlyph_Zone *zone;
    int32_t gep, ref;
    if (!Compute_Point_Displacement(exc, &dx, &dy, &zone, &gep, &ref) || exc->error)
        return;
    shift_looped_points(exc, dx, dy);
}

// Moves points first to last of zp2 (last -1: as many as the reference zone
// has) by the shift displacement without touching them, except the reference
// point itself when it lies in zp2's zone.
static void shift_untouched(TExecution_Context *exc, int32_t first, int32_t last)
{
    F26Dot6 dx, dy;
    const TGlyph_Zone *zone;
    int32_t gep, ref;
    if (!Compute_Point_Displacement(exc, &dx, &dy, &zone, &gep, &ref) || exc->error)
        return;
    if (last < 0)
        last = zone->n_points - 1;
    bool skip_ref = gep == exc->GS.gep2;
    for (int32_t i = first < 0 ? 0 : first; i <= last && i < exc->zp2.n_points; i++)
        if (!skip_ref || i != ref)
            Move_Zp2_Point(exc, i, dx, dy, false);
}

void Ins_SHC(TExecution_Context *exc, int32_t *args)
{
    int32_t c = args[0];
    if ((uint32_t)c >= (uint32_t)exc->pts.n_contours)
        return;
    int32_t first = c == 0 ? 0 : exc->pts.contours[c - 1] + 1;
    int32_t last = exc->pts.contours[c];
    if (last >= 0)
        shift_untouched(exc, first, last);
}

void Ins_SHZ(TExecution_Context *exc, int32_t *args)
{
    if ((uint32_t)args[0] > 1) {
        TT_Fail(exc, TT_Err_Invalid_Reference);
        return;
    }
    shift_untouched(exc, 0, -1);
}

void Ins_SHPIX(TExecution_Context *exc, int32_t *args)
{
    F26Dot6 dx = MulDiv_Round(args[0], exc->GS.freeVector.x, 0x4000);
    F26Dot6 dy = MulDiv_Round(args[0], exc->GS.freeVector.y, 0x4000);
    shift_looped_points(exc, dx, dy);
}

// ---- Interpolation ------------------------------------------------------------------------

void Ins_IP(TExecution_Context *exc, int32_t *)
{
    int32_t r1 = exc->GS.rp1, r2 = exc->GS.rp2;
    if (!check_ref(exc, exc->zp0, r1) || !check_ref(exc, exc->zp1, r2))
        return;
    const TGlyph_Zone &z0 = exc->zp0, &z1 = exc->zp1;
    F26Dot6 orgA = exc->func_dualproj(exc, z0.org_x[r1], z0.org_y[r1]);
    F26Dot6 orgB = exc->func_dualproj(exc, z1.org_x[r2], z1.org_y[r2]);
    F26Dot6 curA = exc->func_project(exc, z0.cur_x[r1], z0.cur_y[r1]);
    F26Dot6 curB = exc->func_project(exc, z1.cur_x[r2], z1.cur_y[r2]);
    for_looped_points(exc, exc->zp2, TT_Err_Invalid_Reference, [&](int32_t p) {
        const TGlyph_Zone &z2 = exc->zp2;
        F26Dot6 orgX = exc->func_dualproj(exc, z2.org_x[p], z2.org_y[p]);
        F26Dot6 curX = exc->func_project(exc, z2.cur_x[p], z2.cur_y[p]);
        F26Dot6 d;
        bool below, above;
        if (orgA <= orgB) {
            below = orgX <= orgA;
            above = orgX >= orgB;
        } else {
            below = orgX >= orgA;
            above = orgX < orgB;
        }
        if (below)
            d = tt_sub(tt_add(tt_sub(curA, orgA), orgX), curX);
        else if (above)
            d = tt_sub(tt_add(tt_sub(curB, orgB), orgX), curX);
        else
            d = tt_sub(
                tt_add(MulDiv_Round(tt_sub(curB, curA), tt_sub(orgX, orgA), tt_sub(orgB, orgA)),
                       curA),
                curX);
        exc->func_move(exc, &exc->zp2, p, d);
    });
}

void Ins_UTP(TExecution_Context *exc, int32_t *args)
{
    int32_t p = args[0];
    if (!check_ref(exc, exc->zp0, p))
        return;
    if (exc->GS.freeVector.x != 0)
        exc->zp0.touch[p] &= (byte)~TT_Flag_Touched_X;
    if (exc->GS.freeVector.y != 0)
        exc->zp0.touch[p] &= (byte)~TT_Flag_Touched_Y;
}

namespace {
// One coordinate of the glyph zone for IUP.
struct IUP_Coord {
    F26Dot6 *org, *cur;
};

// Interpolates points p1 to p2 between the references ref1 and ref2.
void Interp(const IUP_Coord &c, int32_t p1, int32_t p2, int32_t ref1, int32_t ref2)
{
    if (p1 > p2)
        return;
    F26Dot6 x1 = c.org[ref1], x2 = c.org[ref2];
    F26Dot6 d1 = tt_sub(c.cur[ref1], x1), d2 = tt_sub(c.cur[ref2], x2);
    if (x1 == x2) {
        for (int32_t i = p1; i <= p2; i++)
            c.cur[i] = tt_add(c.org[i], c.org[i] <= x1 ? d1 : d2);
        return;
    }
    F26Dot6 lo = x1 < x2 ? x1 : x2, hi = x1 < x2 ? x2 : x1;
    F26Dot6 dlo = x1 < x2 ? d1 : d2, dhi = x1 < x2 ? d2 : d1;
    for (int32_t i = p1; i <= p2; i++) {
        F26Dot6 x = c.org[i];
        if (x <= lo)
            c.cur[i] = tt_add(x, dlo);
        else if (x >= hi)
            c.cur[i] = tt_add(x, dhi);
        else
            c.cur[i] = tt_add(
                c.cur[ref1],
                MulDiv_Round(tt_sub(x, x1), tt_sub(c.cur[ref2], c.cur[ref1]), tt_sub(x2, x1)));
    }
}
}  // namespace

void Ins_IUP(TExecution_Context *exc, int32_t *)
{
    TGlyph_Zone &z = exc->pts;
    byte mask;
    IUP_Coord c;
    if (exc->opcode & 1) {
        mask = TT_Flag_Touched_X;
        c = {z.org_x, z.cur_x};
    } else {
        mask = TT_Flag_Touched_Y;
        c = {z.org_y, z.cur_y};
    }
    int32_t first = 0;
    for (int32_t k = 0; k < z.n_contours; k++) {
        int32_t end = z.contours[k];
        if (end >= z.n_points)
            end = z.n_points - 1;
        int32_t start = first < 0 ? 0 : first;
        first = z.contours[k] + 1;
        if (end < start)
            continue;
        int32_t first_touched = start;
        while (first_touched <= end && !(z.touch[first_touched] & mask))
            first_touched++;
        if (first_touched > end)
            continue;
        int32_t cur_touched = first_touched;
        for (int32_t p = first_touched + 1; p <= end; p++) {
            if (z.touch[p] & mask) {
                Interp(c, cur_touched + 1, p - 1, cur_touched, p);
                cur_touched = p;
            }
        }
        if (cur_touched == first_touched) {
            F26Dot6 d = tt_sub(c.cur[cur_touched], c.org[cur_touched]);
            for (int32_t p = start; p <= end; p++)
                if (p != cur_touched)
                    c.cur[p] = tt_add(c.cur[p], d);
        } else {
            Interp(c, cur_touched + 1, end, cur_touched, first_touched);
            Interp(c, start, first_touched - 1, cur_touched, first_touched);
        }
    }
}

// ---- Deltas ---------------------------------------------------------------------------------

namespace {
// The step of one delta pair when its ppem matches, else 0 (no move).
bool delta_step(TExecution_Context *exc, int32_t arg, int32_t base_offset, F26Dot6 *delta)
{
    int64_t ppem = (int64_t)((arg & 0xF0) >> 4) + exc->GS.delta_base + base_offset;
    if (ppem != Current_Ppem(exc))
        return false;
    int32_t step = (arg & 0x0F) - 8;
    if (step >= 0)
        step++;
    *delta = (F26Dot6)((int64_t)step * 64 / ((int64_t)1 << ((uint32_t)exc->GS.delta_shift & 31)));
    return true;
}

int32_t delta_offset(byte opcode)
{
    switch (opcode) {
    case 0x71:
    case 0x74:
        return 16;
    case 0x72:
    case 0x75:
        return 32;
    default:
        return 0;
    }
}
}  // namespace

// The pairs of DeltaP (points of zp0) and DeltaC (control values): n on top,
// then pairs of an index on top of its argument byte.
static void delta_pairs(TExecution_Context *exc, int32_t *args, bool points)
{
    int32_t n = args[0];
    if (n < 0) {
        TT_Fail(exc, TT_Err_Too_Few_Arguments);
        return;
    }
    int32_t base = delta_offset(exc->opcode);
    int32_t k = exc->args;
    for (int32_t i = 0; i < n; i++) {
        if (k < 2) {
            TT_Fail(exc, TT_Err_Too_Few_Arguments);
            return;
        }
        int32_t index = exc->stack[k - 1], arg = exc->stack[k - 2];
        k -= 2;
        if (points && ((uint32_t)index > (uint32_t)exc->zp0.n_points + 1 ||
                       (uint32_t)index >= (uint32_t)zone_capacity(exc, exc->zp0))) {
            // A bad point ends the instruction; all n pairs are popped.
            if ((int64_t)k < 2 * (int64_t)(n - 1 - i)) {
                TT_Fail(exc, TT_Err_Too_Few_Arguments);
                return;
            }
            exc->new_top = k - 2 * (n - 1 - i);
            return;
        }
        if (!points && (uint32_t)index >= (uint32_t)exc->cvtSize) {
            TT_Fail(exc, TT_Err_Invalid_Reference);
            return;
        }
        F26Dot6 delta;
        if (!delta_step(exc, arg, base, &delta))
            continue;
        if (points)
            exc->func_move(exc, &exc->zp0, index, delta);
        else
            exc->func_move_cvt(exc, index, delta);
    }
    exc->new_top = k;
}

void Ins_DELTAP(TExecution_Context *exc, int32_t *args) { delta_pairs(exc, args, true); }
void Ins_DELTAC(TExecution_Context *exc, int32_t *args) { delta_pairs(exc, args, false); }

// ---- Flip ---------------------------------------------------------------------------------

void Ins_FLIPPT(TExecution_Context *exc, int32_t *)
{
    for_looped_points(exc, exc->pts, TT_Err_Too_Few_Arguments,
                      [&](int32_t p) { exc->pts.touch[p] ^= TT_Flag_On_Curve; });
}

static void flip_range(TExecution_Context *exc, int32_t *args, bool on)
{
    int32_t a = args[0], b = args[1];
    if (!check_ref(exc, exc->pts, a) || !check_ref(exc, exc->pts, b))
        return;
    for (int32_t i = a; i <= b; i++) {
        if (on)
            exc->pts.touch[i] |= TT_Flag_On_Curve;
        else
            exc->pts.touch[i] &= (byte)~TT_Flag_On_Curve;
    }
}

void Ins_FLIPRGON(TExecution_Context *exc, int32_t *args) { flip_range(exc, args, true); }
void Ins_FLIPRGOFF(TExecution_Context *exc, int32_t *args) { flip_range(exc, args, false); }
