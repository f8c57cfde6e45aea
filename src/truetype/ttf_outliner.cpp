// The TrueType font and outliner: the sfnt directory and header values of an
// interpreter font, its face and instance for one size, and the glyph build:
// simple glyphs loaded into the execution context's glyph zone (hinted by
// their programs when the instance allows), composite glyphs built component
// by component into the same zone, and the export of the finished points as
// lines and cubic curves in device space.
#include "truetype/ttf_outliner.h"

#include <cmath>
#include <cstring>

#include "truetype/tt_arith.h"

namespace {

const char *const cname_outliner = "ttfOutliner";

// Entries are 16.16 fixed point, tx and ty included. A translation therefore becomes 26.6 with a
// right shift by 10: 0x10000 (one pixel) >> 10 = 64.
struct FixMatrix {
    F16Dot16 a, b, c, d, tx, ty;
};

// A failed allocation is passed on as null for the caller to turn into its own error. The zero
// fill gives callers null pointers and zero counts to start from, which the teardown code relies
// on when it tests what exists.
template <class T>
T *alloc_zeroed_struct(ttfMemory *mem, qm_memory_type_ptr_t st, const char *cname)
{
    T *p = static_cast<T *>(mem->alloc_struct(mem, st, cname));
    if (p)
        std::memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
}

bool is_tag(const uint8_t t[4], const char *s) { return std::memcmp(t, s, 4) == 0; }
bool is_version_1(const uint8_t t[4]) { return t[0] == 0 && t[1] == 1 && t[2] == 0 && t[3] == 0; }

// Leaves the reader just after the value. Nothing is checked here; callers test r->Error once
// after a group of reads.
uint16_t read_u16_at(ttfReader *r, uint32_t pos)
{
    r->Seek(r, (int)pos);
    return ttfReader__UShort(r);
}

// x' = x a + y c + tx >> 10, y' = x b + y d + ty >> 10 for count points from
// start; nothing for the identity without translation.
void MoveGlyphOutline(TGlyph_Zone *z, int start, int count, const FixMatrix *m)
{
    if (m->a == 0x10000 && m->b == 0 && m->c == 0 && m->d == 0x10000 && m->tx == 0 && m->ty == 0)
        return;
    const F26Dot6 dx = m->tx >> 10, dy = m->ty >> 10;
    for (int i = start; i < start + count; i++) {
        // Both old coordinates are read before either is written, because y' still needs the old
        // x. With a = d = 0x8000 and no shear, the point (128, 64) becomes (64, 32).
        const F26Dot6 x = z->org_x[i], y = z->org_y[i];
        z->org_x[i] =
            tt_add(tt_add(MulDiv_Round(x, m->a, 0x10000), MulDiv_Round(y, m->c, 0x10000)), dx);
        z->org_y[i] =
            tt_add(tt_add(MulDiv_Round(x, m->b, 0x10000), MulDiv_Round(y, m->d, 0x10000)), dy);
    }
}

// The zone from the glyph zone's start plus the points and contours loaded.
TGlyph_Zone zone_at(const TGlyph_Zone &base, int points, int contours)
{
    // The returned zone is only a view: its pointers run into the same arrays as base, so whatever
    // is written through it lands behind the points already loaded. The counts stay 0 until
    // prepare_zone sets them.
    TGlyph_Zone z = base;
    z.org_x += points, z.org_y += points, z.cur_x += points, z.cur_y += points;
    z.touch += points;
    z.contours += contours;
    z.n_points = 0;
    z.n_contours = 0;
    return z;
}

// Appends the phantom points, aligns pp1 to a whole pixel and copies the
// originals to the current positions, ready for a glyph program.
void prepare_zone(TExecution_Context *exec, TGlyph_Zone *z, int n, int nc, F26Dot6 pp1, F26Dot6 pp2)
{
    // pp1 and pp2 are in font units and are scaled here. The zone needs two free slots behind its
    // n points; simple checks for them before it loads anything.
    const TIns_Metrics *m = &exec->metrics;
    z->org_x[n] = Scale_X(m, pp1);
    z->org_x[n + 1] = Scale_X(m, pp2);
    z->org_y[n] = z->org_y[n + 1] = Scale_Y(m, 0);
    z->touch[n] = z->touch[n + 1] = 0;
    z->n_points = n + 2;
    z->n_contours = nc;
    // Rounds pp1 to the nearest multiple of 64 and moves the whole glyph by the same amount, so
    // its shape and spacing stay intact. If pp1 scales to 70, (70 + 32) & ~63 = 64 and every x
    // moves by -6.
    const F26Dot6 shift = tt_sub((F26Dot6)((uint32_t)tt_add(z->org_x[n], 32) & ~63u), z->org_x[n]);
    for (int i = 0; i < n + 2; i++) {
        z->org_x[i] = tt_add(z->org_x[i], shift);
        z->cur_x[i] = z->org_x[i];
        z->cur_y[i] = z->org_y[i];
    }
}

// The program moves the cur_ coordinates, while composite placement and the export read org_, so a
// successful result has to be copied back. The phantom points are copied too, but they lie beyond
// nPointsTotal and the next component overwrites them.
void keep_hinted(TGlyph_Zone *z)
{
    for (int i = 0; i < z->n_points; i++) {
        z->org_x[i] = z->cur_x[i];
        z->org_y[i] = z->cur_y[i];
    }
}

// Builds one glyph by recursion: build loads a glyph and hands it to simple or composite, and
// composite calls build again for its components. All levels append to the same arrays, with
// o->nPointsTotal and o->nContoursTotal as the write position, and base stays unchanged as the
// fixed origin of every zone view.
struct Builder {
    ttfOutliner *o;
    ttfFont *f;
    TExecution_Context *exec;
    TGlyph_Zone base;  // the glyph zone as the context holds it

    // Bit 0 of the graphics state that ttfFont__Open stored in the instance after sizing it
    // switches glyph programs off.
    bool hinting_off() const { return (f->inst->GS.instruct_control & 1) != 0; }

    // Lends the zone view to the context for the run. Since the view shares its arrays with base,
    // the program's results are already in place when exec->pts is put back. After a failure
    // keep_hinted is not called, so the org_ points stay as prepare_zone left them.
    int run_program(TGlyph_Zone *z, bool composite, int bad_result)
    {
        exec->pts = *z;
        exec->is_composite = composite;
        if (f->patented)
            return fPatented;
        const int code = Context_Run(exec, false);
        exec->pts = base;
        if (code == TT_Err_Ok) {
            keep_hinted(z);
            return fNoError;
        }
        return code == TT_Err_Patented_Projection ? fPatented : bad_result;
    }

    // Decodes the contour ends, instructions, flags, x deltas and y deltas in the order they are
    // stored, then scales, moves and, where possible, hints the points. The caller keeps the glyph
    // loaded throughout, because gbytes is used for the instructions.
    int simple(ttfReader *r, int nc, int16_t sb, uint16_t advance, int16_t xMin, const FixMatrix *m,
               ttfGlyphOutline *g, const byte *gbytes, int gsize)
    {
        // The limit covers the whole composite, so contours from earlier components count too.
        if (exec->maxContours < nc + o->nContoursTotal)
            return fBadFontData;
        TGlyph_Zone z = zone_at(base, o->nPointsTotal, o->nContoursTotal);
        int last = -1;
        for (int i = 0; i < nc; i++) {
            // Contour ends must strictly increase. Starting from last = -1 also rejects a negative
            // first end, and it means the final end gives the point count: ends 3 and 7 make 8
            // points.
            const int e = ttfReader__Short(r);
            if (e <= last)
                return fBadFontData;
            z.contours[i] = (int16_t)e;
            last = e;
        }
        const int n = last + 1;
        // The extra 2 reserves the slots for the phantom points that prepare_zone appends.
        if (exec->maxPoints < n + o->nPointsTotal + 2)
            return fBadFontData;
        const int ilen = ttfReader__UShort(r);
        const int ipos = r->Tell(r);
        // Keeps gbytes + ipos .. ilen inside the loaded glyph before it is used as a code range
        // and before the reader skips over it.
        if (r->Error(r) || ipos + ilen > gsize)
            return fBadFontData;
        r->Seek(r, ipos + ilen);
        // Without instructions, or when the range is refused, the glyph is still built, only
        // unhinted.
        const bool have_range =
            ilen > 0 && Set_CodeRange(exec, TT_CodeRange_Glyph, gbytes + ipos, ilen) == TT_Err_Ok;
        // Bit 8 means that a repeat count follows: flag 0x09 with count 3 fills four entries. The
        // i < n test stops a count that would run past the last point.
        for (int i = 0; i < n;) {
            const uint8_t fl = ttfReader__Byte(r);
            z.touch[i++] = fl;
            if (fl & 8)
                for (int rep = ttfReader__Byte(r); rep > 0 && i < n; rep--)
                    z.touch[i++] = fl;
        }
        const TIns_Metrics *mt = &exec->metrics;
        // Turns deltas into running positions in font units and scales each one. With byte_bit
        // set, one byte follows and same_bit is its sign; otherwise same_bit set means no change
        // and clear means a 16-bit delta follows. For x at v = 100: flag 0x12 with byte 5 gives
        // 105, flag 0x02 with byte 5 gives 95, flag 0x10 alone keeps 100.
        auto coords = [&](int16_t v, uint8_t byte_bit, uint8_t same_bit, F26Dot6 *out, bool x) {
            for (int i = 0; i < n; i++) {
                const uint8_t fl = z.touch[i];
                if (fl & byte_bit) {
                    const uint8_t b = ttfReader__Byte(r);
                    v = (int16_t)((fl & same_bit) ? v + b : v - b);
                } else if (!(fl & same_bit)) {
                    v = (int16_t)(v + ttfReader__Short(r));
                }
                out[i] = x ? Scale_X(mt, v) : Scale_Y(mt, v);
            }
        };
        // Starting at sb - xMin instead of 0 puts the glyph's left edge on its side bearing: with
        // xMin = 50 and sb = 20 the start is -30, so a point stored at x = 50 lands at 20.
        // Vertical writing keeps the stored x. The x pass must come before the y pass because both
        // consume the same stream.
        coords(o->bVertical ? (int16_t)0 : (int16_t)(sb - xMin), 0x02, 0x10, z.org_x, true);
        coords(0, 0x04, 0x20, z.org_y, false);
        // The coordinate bits are used up by now; only the on-curve bit has a meaning for the
        // export.
        for (int i = 0; i < n; i++)
            z.touch[i] &= TT_Flag_On_Curve;
        MoveGlyphOutline(&z, 0, n, m);
        g->contourCount = nc;
        g->pointCount = n;
        o->nContoursTotal += nc;
        o->nPointsTotal += n;
        int code = fNoError;
        if (r->Error(r))
            code = fBadFontData;
        else if (have_range && !hinting_off()) {
            // pp1 is the origin of the frame the points were shifted into.
            const F26Dot6 pp1 = o->bVertical ? (F26Dot6)(xMin - sb) : 0, pp2 = pp1 + advance;
            // With vertical writing the points were not shifted, so the origin sits at xMin - sb
            // instead of 0. Both values are still font units here.
            prepare_zone(exec, &z, n, nc, pp1, pp2);
            code = run_program(&z, false, fBadInstruction);
        }
        // Runs on the error path as well: build releases the glyph right after this returns, so
        // the context must not keep a range into gbytes.
        Unset_CodeRange(exec);
        Clear_CodeRange(exec, TT_CodeRange_Glyph);
        return code;
    }

    // Works in three stages: read all component records into the usage stack and release the
    // glyph, build and place each component, then load the glyph again for its own program. The
    // release in between matters because a component cannot be loaded while another glyph still
    // is.
    int composite(ttfReader *r, int glyphIndex, const FixMatrix *m, ttfGlyphOutline *g, int depth)
    {
        ttfInterpreter *tti = f->tti;
        const int maxc = (int)f->nMaxComponents;
        g->bCompound = 1;
        // The usage array is a stack shared by all nesting levels, and each level needs room for a
        // full set of records. With a maximum of 10, ttfFont__Open provides at least 30 entries; a
        // glyph with 2 components leaves 28 of those for the level below.
        if (tti->usage_size - tti->usage_top < maxc) {
            r->ReleaseGlyph(r, glyphIndex);
            return fBadFontData;
        }
        ttfSubGlyphUsage *usage = tti->usage + tti->usage_top;
        int count = 0;
        bool any_instructions = false;
        for (;;) {
            if (count >= maxc) {
                r->ReleaseGlyph(r, glyphIndex);
                return fMemoryError;
            }
            ttfSubGlyphUsage &e = usage[count++];
            e.flags = ttfReader__UShort(r);
            e.index = ttfReader__UShort(r);
            // Bit 0x01 selects 16-bit arguments. Byte arguments are signed when they are offsets
            // (bit 0x02) and unsigned when they are point numbers.
            if (e.flags & 0x01) {
                e.arg1 = ttfReader__Short(r);
                e.arg2 = ttfReader__Short(r);
            } else if (e.flags & 0x02) {
                e.arg1 = ttfReader__SignedByte(r);
                e.arg2 = ttfReader__SignedByte(r);
            } else {
                e.arg1 = ttfReader__Byte(r);
                e.arg2 = ttfReader__Byte(r);
            }
            e.a = e.d = 0x10000;
            e.b = e.c = 0;
            if (e.flags & 0x08) {
                // Scales are stored as 2.14 and kept as 16.16, hence the factor 4: 0x4000 (1.0)
                // becomes 0x10000 and 0x2000 becomes 0x8000.
                e.a = e.d = (F16Dot16)ttfReader__Short(r) * 4;
            } else if (e.flags & 0x40) {
                e.a = (F16Dot16)ttfReader__Short(r) * 4;
                e.d = (F16Dot16)ttfReader__Short(r) * 4;
            } else if (e.flags & 0x80) {
                e.a = (F16Dot16)ttfReader__Short(r) * 4;
                e.b = (F16Dot16)ttfReader__Short(r) * 4;
                e.c = (F16Dot16)ttfReader__Short(r) * 4;
                e.d = (F16Dot16)ttfReader__Short(r) * 4;
            }
            // One component with this bit is enough; the instructions follow the last record, not
            // the record that announces them.
            if (e.flags & 0x100)
                any_instructions = true;
            if (r->Error(r)) {
                r->ReleaseGlyph(r, glyphIndex);
                return fBadFontData;
            }
            if (!(e.flags & 0x20))
                break;
        }
        int ilen = 0, ipos = 0;
        if (any_instructions && !r->Eof(r)) {
            ilen = ttfReader__UShort(r);
            // Only the position is remembered, because the glyph's bytes are given back before the
            // components are built.
            ipos = r->Tell(r);
        }
        r->ReleaseGlyph(r, glyphIndex);

        // Point numbers in the records and the contour ends of the finished composite count from
        // this point, not from the start of the arrays.
        const int start_points = o->nPointsTotal;
        // build stored the -1 that marks a composite in contourCount; from here on it is a sum
        // over the components.
        g->contourCount = g->pointCount = 0;
        int result = fNoError;
        // Reserves this level's records so that a nested composite writes behind them. Each exit
        // from the loop, and the end of it, must take the same count off again.
        tti->usage_top += count;
        for (int i = 0; i < count; i++) {
            ttfSubGlyphUsage &e = usage[i];
            const int comp_points = o->nPointsTotal, comp_contours = o->nContoursTotal;
            ttfGlyphOutline cg{};
            int code = build((int)e.index, m, &cg, depth + 1);
            // A component that needs the patented interpreter was still built, so the composite
            // goes on and only remembers the code.
            if (code == fPatented)
                result = fPatented;
            else if (code != fNoError) {
                tti->usage_top -= count;
                return code;
            }
            TGlyph_Zone z = base;
            const TIns_Metrics *mt = &exec->metrics;
            if (e.flags & 0x02) {
                // The scaled 26.6 offset is shifted up to the 16.16 that FixMatrix holds;
                // MoveGlyphOutline shifts it down again. The cast to unsigned allows negative
                // offsets to be shifted.
                e.tx = (F16Dot16)((uint32_t)Scale_X(mt, e.arg1) << 10);
                e.ty = (F16Dot16)((uint32_t)Scale_Y(mt, e.arg2) << 10);
            } else {
                // Point matching: a point of the glyph so far and one of the component.
                const int p1 = start_points + (uint16_t)e.arg1, p2 = comp_points + e.arg2;
                // p1 must belong to an earlier component and p2 to the one just built. The first
                // component therefore cannot use point matching: its comp_points equals
                // start_points, so p1 >= comp_points holds for every arg1.
                if (e.arg2 < 0 || p1 >= comp_points || p2 >= o->nPointsTotal) {
                    tti->usage_top -= count;
                    return fBadFontData;
                }
                e.tx = (F16Dot16)((uint32_t)tt_sub(z.org_x[p1], z.org_x[p2]) << 10);
                e.ty = (F16Dot16)((uint32_t)tt_sub(z.org_y[p1], z.org_y[p2]) << 10);
            }
            const FixMatrix cm = {e.a, e.b, e.c, e.d, e.tx, e.ty};
            // Only the points of this component move; those placed before it keep their positions.
            MoveGlyphOutline(&z, comp_points, o->nPointsTotal - comp_points, &cm);
            // A component's contour ends count from its own first point and are rebased to the
            // composite's. If 10 points came before, an end of 4 becomes 14. Each nesting level
            // repeats this, so in the end they count from the top glyph's first point.
            for (int k = comp_contours; k < o->nContoursTotal; k++)
                z.contours[k] = (int16_t)(z.contours[k] + (comp_points - start_points));
            g->contourCount += cg.contourCount;
            g->pointCount += cg.pointCount;
            // Bit 0x200 lets the component set the metrics of the whole glyph. If several
            // components have it, the last one wins, and its advance also places pp2 below.
            if (e.flags & 0x200) {
                g->advance_x = cg.advance_x;
                g->sideBearing = cg.sideBearing;
            }
        }
        tti->usage_top -= count;

        if (ilen > 0 && !hinting_off()) {
            const byte *p = nullptr;
            int size = 0;
            if (!r->LoadGlyph(r, glyphIndex, &p, &size))
                return fGlyphNotFound;
            int code = fNoError;
            // ipos and ilen come from the first load, so they are checked against the size of this
            // one.
            if (r->Error(r) || size < ipos + ilen)
                code = fBadFontData;
            else if (Set_CodeRange(exec, TT_CodeRange_Glyph, p + ipos, ilen) == TT_Err_Ok) {
                // Covers all components of this composite as one zone, starting at its first point
                // and first contour, so the program sees point numbers from 0.
                TGlyph_Zone z = zone_at(base, start_points, o->nContoursTotal - g->contourCount);
                // Brings the 26.6 advance back to the font units prepare_zone expects: 512 was
                // stored as 32768, and 32768 >> 6 = 512.
                const F26Dot6 adv = g->advance_x >> 6;
                prepare_zone(exec, &z, g->pointCount, g->contourCount, 0, adv);
                // A composite's program failing leaves the components as built.
                code = run_program(&z, true, fBadInstruction);
                Unset_CodeRange(exec);
                Clear_CodeRange(exec, TT_CodeRange_Glyph);
            }
            r->ReleaseGlyph(r, glyphIndex);
            // Patented and bad-instruction results only travel upwards as a code, with the outline
            // kept; other failures end the build.
            if (code != fNoError && code != fPatented && code != fBadInstruction)
                return code;
            if (code != fNoError)
                result = code;
        }
        return result;
    }

    // Fills g with metrics and bounds and appends the glyph's points to the shared arrays. Paths
    // that do not reach composite release the glyph here; composite does its own releasing.
    int build(int glyphIndex, const FixMatrix *m, ttfGlyphOutline *g, int depth)
    {
        // Also ends the recursion for a glyph that contains itself, directly or through others.
        // The top glyph has depth 0, so depth 17 is the first to be refused.
        if (depth > ttf_max_composite_depth)
            return fBadFontData;
        ttfReader *r = o->r;
        int16_t sb = 0;
        uint16_t advance = 0;
        if (r->get_metrics(r, (uint)glyphIndex, o->bVertical, &sb, &advance) < 0)
            return fBadFontData;
        // Side bearing and advance are font units times 64, not scaled to the instance's size,
        // unlike the bounds below.
        g->sideBearing = shortToF26Dot6(sb);
        g->advance_x = (F26Dot6)((uint32_t)advance << 6);
        g->advance_y = 0;
        o->bFirst = false;
        // Metrics alone are enough when no outline is wanted, so the glyph is not loaded.
        if (!o->bOutline)
            return fNoError;
        const byte *gbytes = nullptr;
        int gsize = 0;
        if (!r->LoadGlyph(r, glyphIndex, &gbytes, &gsize))
            return fGlyphNotFound;
        if (r->Error(r)) {
            r->ReleaseGlyph(r, glyphIndex);
            return fBadFontData;
        }
        // A glyph without data, such as a space, is valid: it keeps its advance and contributes no
        // points.
        if (r->Eof(r)) {
            r->ReleaseGlyph(r, glyphIndex);
            g->xMinB = g->yMinB = g->xMaxB = g->yMaxB = 0;
            return fNoError;
        }
        const int nc = ttfReader__Short(r);
        const int16_t xMin = ttfReader__Short(r), yMin = ttfReader__Short(r);
        const int16_t xMax = ttfReader__Short(r), yMax = ttfReader__Short(r);
        const TIns_Metrics *mt = &exec->metrics;
        g->contourCount = nc;
        // These bounds come from the glyph header, before any hinting.
        // ttfOutliner__DrawGlyphOutline uses them to spot points that ended up far away.
        g->xMinB = Scale_X(mt, xMin);
        g->xMaxB = Scale_X(mt, xMax);
        g->yMinB = Scale_Y(mt, yMin);
        g->yMaxB = Scale_Y(mt, yMax);
        if (r->Error(r)) {
            r->ReleaseGlyph(r, glyphIndex);
            return fBadFontData;
        }
        if (nc == 0) {
            g->pointCount = 0;
            r->ReleaseGlyph(r, glyphIndex);
            return fNoError;
        }
        // -1 marks a composite glyph; anything lower has no meaning.
        if (nc < -1) {
            r->ReleaseGlyph(r, glyphIndex);
            return fBadFontData;
        }
        if (nc > 0) {
            const int code = simple(r, nc, sb, advance, xMin, m, g, gbytes, gsize);
            r->ReleaseGlyph(r, glyphIndex);
            return code;
        }
        return composite(r, glyphIndex, m, g, depth);
    }
};

}  // namespace

// ---- The shared interpreter ----------------------------------------------------

int ttfInterpreter__obtain(ttfMemory *mem, ttfInterpreter **ptti)
{
    // An existing interpreter is shared, so fonts using it also share its execution context and
    // usage stack.
    if (*ptti) {
        (*ptti)->lock++;
        return fNoError;
    }
    auto *tti =
        alloc_zeroed_struct<ttfInterpreter>(mem, &st_ttfInterpreter, "ttfInterpreter__obtain");
    if (!tti)
        return fMemoryError;
    tti->exec = alloc_zeroed_struct<TExecution_Context>(mem, &st_TExecution_Context,
                                                        "ttfInterpreter__obtain");
    // The half-made object is freed here, and *ptti is written only after everything succeeded, so
    // a failure leaves it null.
    if (!tti->exec) {
        mem->free(mem, tti, "ttfInterpreter__obtain");
        return fMemoryError;
    }
    tti->usage = nullptr;
    tti->usage_size = tti->usage_top = 0;
    tti->lock = 1;
    // Kept because ttfInterpreter__release and ttfFont__finit free through this allocator.
    tti->ttf_memory = mem;
    *ptti = tti;
    return fNoError;
}

void ttfInterpreter__release(ttfInterpreter **ptti)
{
    ttfInterpreter *tti = *ptti;
    // Null is accepted. A release that is not the last one leaves the caller's pointer set.
    if (!tti || --tti->lock > 0)
        return;
    ttfMemory *mem = tti->ttf_memory;
    if (tti->usage)
        mem->free(mem, tti->usage, "ttfInterpreter__release");
    mem->free(mem, tti->exec, "ttfInterpreter__release");
    mem->free(mem, tti, "ttfInterpreter__release");
    *ptti = nullptr;
}

// ---- The interpreter font ------------------------------------------------------

void ttfFont__init(ttfFont *f, qm_memory_t *mem, void (*DebugRepaint)(ttfFont *),
                   int (*DebugPrint)(ttfFont *, const char *s, ...), qm_memory_t *dev_memory)
{
    (void)mem;
    // Must run before ttfFont__Open: the zeroed pointers tell ttfFont__finit what was never made,
    // and zero table lengths mark absent tables.
    std::memset(static_cast<void *>(f), 0, sizeof(*f));
    f->DebugRepaint = DebugRepaint;
    f->DebugPrint = DebugPrint;
    f->dev_memory = dev_memory;
}

void ttfFont__finit(ttfFont *f)
{
    // The allocator is reached through the interpreter, so the font has to be finished before the
    // interpreter is released.
    ttfMemory *mem = f->tti ? f->tti->ttf_memory : nullptr;
    if (f->exec && f->inst)
        Context_Destroy(f->exec);
    // The context belongs to the shared interpreter and is only detached here, not freed.
    f->exec = nullptr;
    // The instance goes before the face because it refers to it.
    if (f->inst) {
        Instance_Destroy(f->inst);
        if (mem)
            mem->free(mem, f->inst, "ttfFont__finit");
        f->inst = nullptr;
    }
    if (f->face) {
        Face_Destroy(f->face);
        if (mem)
            mem->free(mem, f->face, "ttfFont__finit");
        f->face = nullptr;
    }
}

// Sets both scales as the ratio scale1 / scale2, in 26.6 pixels per font unit, and resets the
// instance for them. At 12 pixels and 1000 units per em, 500 units come to 500 * 768 / 1000 = 384,
// which is 6 pixels.
int TT_Set_Instance_CharSizes(TInstance *ins, F26Dot6 width, F26Dot6 height)
{
    if (!ins)
        return TT_Err_Invalid_Instance_Handle;
    // Sizes below one pixel are raised to one, so neither ppem value can become 0.
    if (width < 64)
        width = 64;
    if (height < 64)
        height = 64;
    TFace *face = ins->face;
    TIns_Metrics *m = &ins->metrics;
    const int32_t upem = face && face->font ? (int32_t)face->font->nUnitsPerEm : 1024;
    m->x_scale2 = m->y_scale2 = upem > 0 ? upem : 1024;
    m->pointSize = width > height ? width : height;
    // Bit 8 of the head table's flags asks for whole pixel sizes: 806 (about 12.6 pixels) becomes
    // (806 + 32) & ~63 = 832, exactly 13. pointSize was taken before this and keeps the unrounded
    // size.
    if (face && face->font && (face->font->nFlags & 8)) {
        width = (F26Dot6)((uint32_t)(width + 32) & ~63u);
        height = (F26Dot6)((uint32_t)(height + 32) & ~63u);
    }
    m->x_scale1 = width;
    m->y_scale1 = height;
    m->x_ppem = width / 64;
    m->y_ppem = height / 64;
    // The new scales make earlier results stale, so the mark is cleared before the reset.
    ins->valid = 0;
    return Instance_Reset(ins);
}

// Goes from the table directory to header values, face, context, instance and finally size, each
// step using the ones before it. An early return leaves the parts made so far in f, where
// ttfFont__finit finds and frees them.
int ttfFont__Open(ttfInterpreter *tti, ttfFont *f, ttfReader *r, unsigned nTTC, float w, float h,
                  bool design_grid)
{
    f->tti = tti;
    f->design_grid = design_grid;
    uint8_t tag[4] = {0, 0, 0, 0};
    r->Read(r, tag, 4);
    // A collection starts with a list of offsets to its subfonts; the chosen one has its own
    // version tag, which replaces the one just read.
    if (is_tag(tag, "ttcf")) {
        uint8_t version[4] = {0, 0, 0, 0};
        r->Read(r, version, 4);
        if (!(version[0] == 0 && (version[1] == 1 || version[1] == 2) && version[2] == 0 &&
              version[3] == 0))
            return fUnimplemented;
        const uint32_t count = ttfReader__UInt(r);
        if (count == 0)
            return fBadFontData;
        if (nTTC >= count)
            return fTableNotFound;
        uint32_t offset = 0;
        // Reads up to and including entry nTTC and keeps the last value: nTTC = 2 takes three
        // reads.
        for (unsigned i = 0; i <= nTTC; i++)
            offset = ttfReader__UInt(r);
        r->Seek(r, (int)offset);
        r->Read(r, tag, 4);
    }
    // Other sfnt flavours, such as OpenType with CFF outlines ("OTTO"), end here.
    if (!is_version_1(tag) && !is_tag(tag, "true"))
        return fUnimplemented;
    const int num_tables = ttfReader__UShort(r);
    // Three search-helper values of the directory are skipped; the tables are found by a plain
    // scan.
    ttfReader__UShort(r), ttfReader__UShort(r), ttfReader__UShort(r);
    struct known_table {
        const char *tag;
        ttfPtrElem *e;
    } const known[] = {{"cvt ", &f->t_cvt_}, {"fpgm", &f->t_fpgm}, {"glyf", &f->t_glyf},
                       {"head", &f->t_head}, {"hhea", &f->t_hhea}, {"hmtx", &f->t_hmtx},
                       {"vhea", &f->t_vhea}, {"vmtx", &f->t_vmtx}, {"loca", &f->t_loca},
                       {"maxp", &f->t_maxp}, {"prep", &f->t_prep}, {"cmap", &f->t_cmap}};
    for (int i = 0; i < num_tables && !r->Error(r); i++) {
        uint8_t t[4] = {0, 0, 0, 0};
        r->Read(r, t, 4);
        // Skips the table's checksum, which is not verified.
        ttfReader__UInt(r);
        const uint32_t pos = ttfReader__UInt(r), len = ttfReader__UInt(r);
        for (const known_table &k : known)
            if (is_tag(t, k.tag))
                *k.e = ttfPtrElem{pos, len};
    }
    if (r->Error(r))
        return fBadFontData;
    // Every table the face reads through the reader must lie inside the
    // sfnt: its last byte is read once. (Glyphs, loca and the metrics come
    // through the reader's other procedures.)
    for (const known_table &k : known) {
        // A length of 0 means the table was not in the directory.
        if (k.e->nLen == 0 || k.e == &f->t_glyf || k.e == &f->t_loca || k.e == &f->t_hmtx ||
            k.e == &f->t_vmtx || k.e == &f->t_cmap)
            continue;
        // Written as a subtraction so that the test itself cannot overflow. Afterwards nPos + nLen
        // - 1 fits the int that Seek takes.
        if (k.e->nLen > 0x7FFFFFFF || k.e->nPos > 0x7FFFFFFF - k.e->nLen)
            return fBadFontData;
        r->Seek(r, (int)(k.e->nPos + k.e->nLen - 1));
        ttfReader__Byte(r);
        if (r->Error(r))
            return fBadFontData;
    }
    f->nFlags = read_u16_at(r, f->t_head.nPos + 16);
    f->nUnitsPerEm = read_u16_at(r, f->t_head.nPos + 18);
    f->nIndexToLocFormat = read_u16_at(r, f->t_head.nPos + 50);
    f->nNumGlyphs = read_u16_at(r, f->t_maxp.nPos + 4);
    f->nMaxComponents = read_u16_at(r, f->t_maxp.nPos + 28);
    // A floor of 10 gives fonts that declare too small a maximum some room; the usage stack is
    // sized from the result.
    if (f->nMaxComponents < 10)
        f->nMaxComponents = 10;
    f->nLongMetricsHorz = read_u16_at(r, f->t_hhea.nPos + 34);
    f->nLongMetricsVert = f->t_vhea.nLen ? read_u16_at(r, f->t_vhea.nPos + 34) : 0;
    if (r->Error(r))
        return fBadFontData;
    ttfMemory *mem = tti->ttf_memory;
    // Room for three full levels of components. The stack is shared between fonts and only grows,
    // so a font with smaller needs keeps the larger one.
    const int need = 3 * (int)f->nMaxComponents;
    if (tti->usage_size < need) {
        if (tti->usage)
            mem->free(mem, tti->usage, "ttfFont__Open");
        // Cleared before the allocation, so that a failure leaves a size of 0 beside the null
        // pointer.
        tti->usage_size = 0;
        tti->usage = static_cast<ttfSubGlyphUsage *>(
            mem->alloc_bytes(mem, need * (int)sizeof(ttfSubGlyphUsage), "ttfFont__Open"));
        if (!tti->usage)
            return fMemoryError;
        tti->usage_size = need;
    }
    f->face = alloc_zeroed_struct<TFace>(mem, &st_TFace, "ttfFont__Open");
    if (!f->face)
        return fMemoryError;
    // The face gets its reader and font first because Face_Create loads the tables through them.
    f->face->r = r;
    f->face->font = f;
    f->exec = tti->exec;
    if (Face_Create(f->face) != TT_Err_Ok)
        return fMemoryError;
    if (r->Error(r))
        return fBadFontData;
    f->inst = alloc_zeroed_struct<TInstance>(mem, &st_TInstance, "ttfFont__Open");
    if (!f->inst)
        return fMemoryError;
    int code = Context_Create(f->exec, f->face);
    if (code == TT_Err_Out_Of_Memory)
        return fMemoryError;
    if (code != TT_Err_Ok)
        return fBadFontData;
    code = Instance_Create(f->inst, f->face);
    if (code == TT_Err_Out_Of_Memory)
        return fMemoryError;
    if (code != TT_Err_Ok)
        return fBadFontData;
    // Control values are font units in the face and 26.6 in the instance: 100 becomes 6400.
    for (int i = 0; i < f->inst->cvtSize && i < f->face->cvtSize; i++)
        f->inst->cvt[i] = shortToF26Dot6(f->face->cvt[i]);
    int remembered = fNoError;
    code = Instance_Init(f->inst);
    if (code == TT_Err_Out_Of_Memory)
        return fMemoryError;
    // Bad instructions do not stop the opening. The font is still sized, and the code is returned
    // at the end if nothing worse happens.
    if (code >= TT_Err_Invalid_Opcode && code <= TT_Err_Execution_Too_Long)
        remembered = fBadInstruction;
    else if (code != TT_Err_Ok)
        return fBadFontData;
    F26Dot6 cw, ch;
    if (design_grid) {
        // One pixel per font unit: with 1000 units per em the size is 64000, so coordinates keep
        // the font's own resolution and ttfOutliner__Outline divides the em out later.
        cw = ch = (F26Dot6)(f->nUnitsPerEm * 64);
    } else {
        cw = floatToF26Dot6(w);
        ch = floatToF26Dot6(h);
    }
    code = TT_Set_Instance_CharSizes(f->inst, cw, ch);
    // Keeps the graphics state left after sizing. hinting_off and ttfOutliner__Outline read it
    // from the instance for every glyph.
    f->inst->GS = f->exec->GS;
    switch (code) {
    case TT_Err_Ok:
        return remembered;
    case TT_Err_Patented_Projection:
        return fPatented;
    case TT_Err_Out_Of_Memory:
        return fMemoryError;
    default:
        return code >= TT_Err_Invalid_Opcode && code <= TT_Err_Execution_Too_Long ? fBadInstruction
                                                                                  : fBadFontData;
    }
}

// ---- The outliner ---------------------------------------------------------------

void ttfOutliner__init(ttfOutliner *o, ttfFont *f, ttfReader *r, ttfExport *exp, bool bOutline,
                       bool bFirst, bool bVertical)
{
    std::memset(static_cast<void *>(o), 0, sizeof(*o));
    o->r = r;
    o->exp = exp;
    o->pFont = f;
    o->bOutline = bOutline;
    o->bFirst = bFirst;
    o->bVertical = bVertical;
}

int ttfOutliner__Outline(ttfOutliner *o, int glyphIndex, float orig_x, float orig_y,
                         const FloatMatrix *m1)
{
    ttfFont *f = o->pFont;
    TExecution_Context *exec = f->exec;
    // A copy, because the design grid changes it below and the caller's matrix must stay as it is.
    o->post_transform = *m1;
    o->out = ttfGlyphOutline{};
    o->nPointsTotal = o->nContoursTotal = 0;
    if (!exec || !f->inst || !f->tti)
        return fBadFontData;
    // Loading comes before the Builder is made, since the Builder takes its base zone from
    // exec->pts.
    Context_Load(exec, f->inst);
    // Bit 2 makes glyph programs start from the default graphics state instead of the one the
    // instance kept.
    if (f->inst->GS.instruct_control & 2)
        exec->GS = Default_GraphicsState;
    else
        exec->GS = f->inst->GS;
    // Starts each glyph with an empty usage stack, whatever an earlier build left behind.
    f->tti->usage_top = 0;
    Builder b{o, f, exec, exec->pts};
    const FixMatrix m = {0x10000, 0, 0, 0x10000, floatToF16Dot16(orig_x), floatToF16Dot16(orig_y)};
    const int code = b.build(glyphIndex, &m, &o->out, 0);
    // Puts the full zone back, in case the last program run left a partial view, and records the
    // totals. The points stay in the context until ttfOutliner__DrawGlyphOutline reads them.
    exec->pts = b.base;
    exec->pts.n_points = o->nPointsTotal;
    exec->pts.n_contours = o->nContoursTotal;
    Context_Save(exec, f->inst);
    // Guards the divisions below against a font that gives 0 units per em.
    if (f->nUnitsPerEm == 0)
        f->nUnitsPerEm = 1024;
    // In the design grid a pixel is a font unit, so the linear part is divided by the em: with
    // 1000 units, a point at 500 contributes 0.5 times the matrix. tx and ty are already device
    // space and stay.
    if (f->design_grid) {
        const double u = f->nUnitsPerEm;
        o->post_transform.a /= u;
        o->post_transform.b /= u;
        o->post_transform.c /= u;
        o->post_transform.d /= u;
    }
    return code;
}

namespace {

// The division by 64 turns 26.6 into pixels: x = 96 counts as 1.5. The products are doubles, so
// the fraction survives.
void TransformF26Dot6PointFloat(FloatPoint *out, F26Dot6 x, F26Dot6 y, const FloatMatrix *m)
{
    out->x = x * m->a / 64 + y * m->c / 64 + m->tx;
    out->y = x * m->b / 64 + y * m->d / 64 + m->ty;
}

// Adds in 64 bits so that two large coordinates cannot overflow.
inline F26Dot6 AVE(F26Dot6 a, F26Dot6 b) { return (F26Dot6)(((int64_t)a + b) / 2); }

}  // namespace

// Reads the points from the execution context, which fonts on the same interpreter share, so it
// has to follow its ttfOutliner__Outline before another glyph is built there.
void ttfOutliner__DrawGlyphOutline(ttfOutliner *o)
{
    ttfFont *f = o->pFont;
    TExecution_Context *exec = f->exec;
    ttfExport *exp = o->exp;
    const FloatMatrix *m = &o->post_transform;
    const ttfGlyphOutline *g = &o->out;
    const TGlyph_Zone &z = exec->pts;
    const int nPoints = o->nPointsTotal;
    const TIns_Metrics *mt = &exec->metrics;
    // Points may leave the header's bounds by up to two ems on each side before they count as
    // strays.
    const int64_t gx = 2 * (int64_t)Scale_X(mt, (F26Dot6)f->nUnitsPerEm);
    const int64_t gy = 2 * (int64_t)Scale_Y(mt, (F26Dot6)f->nUnitsPerEm);
    const int64_t xMin = g->xMinB - gx, xMax = g->xMaxB + gx, yMin = g->yMinB - gy,
                  yMax = g->yMaxB + gy;
    auto outside = [&](int i) {
        return z.org_x[i] < xMin || z.org_x[i] > xMax || z.org_y[i] < yMin || z.org_y[i] > yMax;
    };
    FloatPoint w;
    TransformF26Dot6PointFloat(&w, g->advance_x, g->advance_y, m);
    // An advance is a distance, so the translation is taken out again.
    w.x -= m->tx;
    w.y -= m->ty;
    exp->SetWidth(exp, &w);
    int first = 0;
    for (int c = 0; c < o->nContoursTotal; c++) {
        int last = z.contours[c];
        if (last >= nPoints)
            last = nPoints - 1;
        const int np = last - first + 1;
        // Fewer than three points enclose no area. The contour is skipped, but first still moves
        // on so that the next one starts at the right point.
        if (np < 3 || first < 0) {
            first = last + 1;
            continue;
        }
        // A stray point is replaced by the midpoint of its two neighbours, wrapping round at the
        // ends of the contour.
        auto px = [&](int i) {
            return outside(i)
                       ? AVE(z.org_x[i == first ? last : i - 1], z.org_x[i == last ? first : i + 1])
                       : z.org_x[i];
        };
        auto py = [&](int i) {
            return outside(i)
                       ? AVE(z.org_y[i == first ? last : i - 1], z.org_y[i == last ? first : i + 1])
                       : z.org_y[i];
        };
        auto on = [&](int i) { return (z.touch[i] & TT_Flag_On_Curve) != 0; };
        if (exp->bPoints) {
            for (int i = first; i <= last; i++) {
                FloatPoint p;
                TransformF26Dot6PointFloat(&p, px(i), py(i), m);
                exp->Point(exp, &p, on(i), i == first);
            }
        }
        if (exp->bOutline) {
            F26Dot6 cx, cy;
            int begin, prev;
            // The path should start on the curve: at the last point if that is on it, else at the
            // first, else at the implied midpoint between the two. When the first point is the
            // start, the loop begins one later so it is not drawn twice.
            if (on(last)) {
                cx = z.org_x[last], cy = z.org_y[last];
                begin = first, prev = last;
            } else if (on(first)) {
                cx = z.org_x[first], cy = z.org_y[first];
                begin = first + 1, prev = first;
            } else {
                cx = AVE(z.org_x[last], z.org_x[first]), cy = AVE(z.org_y[last], z.org_y[first]);
                begin = first, prev = last;
            }
            FloatPoint p0;
            TransformF26Dot6PointFloat(&p0, cx, cy, m);
            exp->MoveTo(exp, &p0);
            for (int i = begin; i <= last; prev = i, i++) {
                // After an off-curve point the curve already ended here, so a line is needed only
                // when the previous point was on the curve too. Lines of zero length are left out.
                if (on(i)) {
                    if (on(prev) && (z.org_x[i] != cx || z.org_y[i] != cy)) {
                        cx = z.org_x[i], cy = z.org_y[i];
                        TransformF26Dot6PointFloat(&p0, cx, cy, m);
                        exp->LineTo(exp, &p0);
                    }
                    continue;
                }
                const F26Dot6 qx = px(i), qy = py(i);
                const int next = i == last ? first : i + 1;
                F26Dot6 sx, sy, ex, ey;
                // Between two off-curve points the curve passes through their midpoint: controls
                // at 0 and 100 imply an on-curve point at 50. An on-curve neighbour is used
                // directly.
                if (on(prev))
                    sx = z.org_x[prev], sy = z.org_y[prev];
                else
                    sx = AVE(z.org_x[prev], qx), sy = AVE(z.org_y[prev], qy);
                if (on(next))
                    ex = z.org_x[next], ey = z.org_y[next];
                else
                    ex = AVE(qx, z.org_x[next]), ey = AVE(qy, z.org_y[next]);
                // A segment that ends where the pen already is gets dropped.
                if (ex == cx && ey == cy)
                    continue;
                // Raises the quadratic curve to a cubic: each control lies two thirds of the way
                // from an end to the quadratic control. For start 0, control 90 and end 120 this
                // gives 60 and 100.
                const F26Dot6 c1x = (F26Dot6)((2 * (int64_t)qx + sx) / 3),
                              c1y = (F26Dot6)((2 * (int64_t)qy + sy) / 3);
                const F26Dot6 c2x = (F26Dot6)((2 * (int64_t)qx + ex) / 3),
                              c2y = (F26Dot6)((2 * (int64_t)qy + ey) / 3);
                FloatPoint p1, p2, p3;
                TransformF26Dot6PointFloat(&p1, c1x, c1y, m);
                TransformF26Dot6PointFloat(&p2, c2x, c2y, m);
                TransformF26Dot6PointFloat(&p3, ex, ey, m);
                // Vectors from the current point to both controls and to the end. A zero cross
                // product with the end vector means that a control lies on the chord; when both
                // vanish, the segment is sent as a straight line.
                const double ax = p1.x - p0.x, ay = p1.y - p0.y, bx = p2.x - p0.x, by = p2.y - p0.y;
                const double dx = p3.x - p0.x, dy = p3.y - p0.y;
                if (std::fabs(ax * dy - ay * dx) > 1e-6 * std::fabs(ax * dx - ay * dy) ||
                    std::fabs(bx * dy - by * dx) > 1e-6 * std::fabs(bx * dx - by * dy))
                    exp->CurveTo(exp, &p1, &p2, &p3);
                else
                    exp->LineTo(exp, &p3);
                // The device point and the 26.6 position describe the same pen and must advance
                // together, also when a line was sent instead of a curve.
                p0 = p3;
                cx = ex, cy = ey;
            }
            exp->Close(exp);
        }
        first = last + 1;
    }
    (void)cname_outliner;
}
