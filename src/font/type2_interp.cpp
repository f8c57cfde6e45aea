// The Type 2 charstring interpreter.
#include "font/type2_interp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/matrix.h"
#include "font/charstring_internal.h"
#include "gfx/gstate.h"
#include "gfx/path_arc.h"

using namespace qx_charstring;

namespace {

// Runs the glyph programs of Type 2 charstrings, reading them byte by byte and turning each
// operator into hinter calls for stems, moves, lines and curves. Operands gather on a local stack
// of 24.8 fixed values, which most path operators empty when they are done. The first stem, move,
// mask or endchar settles the width through type2_sbw, saves the operands and position in the
// state and returns 1; the next call runs that same operator again and goes on to the outline.
// Flex operators are brought to one form of twelve deltas for type2_flex. An accented character
// runs as two charstrings in the same loop, base first, then accent.
constexpr const char *cname = "qm_type2_interpret";
constexpr fixed fixed_true = fixed_1;

// Stems (pos, delta) from pairs, each position relative to the end of the
// previous stem.
template <typename Declare>
int declare_stems(const fixed *cs, int count, Declare declare)
{
    fixed pos = 0;
    for (int i = 0; i + 1 < count; i += 2) {
        pos = fixed_add_sat(pos, cs[i]);
        const int code = declare(pos, cs[i + 1]);
        if (code < 0)
            return code;
        pos = fixed_add_sat(pos, cs[i + 1]);
    }
    return 0;
}

// Twelve deltas (six points) as a flex: one line when its depth in device
// pixels is below fd (fixed pixels), else two curves.
int type2_flex(qm_type1_state *pcis, const fixed d[12], fixed fd)
{
    t1_hinter *h = &pcis->h;
    const double jx = (double(d[0]) + d[2] + d[4]) / 256, jy = (double(d[1]) + d[3] + d[5]) / 256;
    const double ex = jx + (double(d[6]) + d[8] + d[10]) / 256;
    const double ey = jy + (double(d[7]) + d[9] + d[11]) / 256;
    const qm_matrix *ctm = &pcis->pis->ctm;
    qm_point j, e;
    int code = qm_distance_transform(jx, jy, ctm, &j);
    if (code < 0)
        return code;
    if ((code = qm_distance_transform(ex, ey, ctm, &e)) < 0)
        return code;
    // The depth is how far the joint lies from the start across the main device direction of the
    // flex: its x when the end point is mainly vertical from the start, else its y. With fd 128, a
    // joint less than half a pixel off gives a single line.
    const double depth = std::fabs(e.y) > std::fabs(e.x) ? std::fabs(j.x) : std::fabs(j.y);
    if (depth < fd / 256.0)
        return t1_hinter__rlineto(h, double_to_fixed_clamped(ex * 256),
                                  double_to_fixed_clamped(ey * 256));
    if ((code = t1_hinter__rcurveto(h, d[0], d[1], d[2], d[3], d[4], d[5])) < 0)
        return code;
    return t1_hinter__rcurveto(h, d[6], d[7], d[8], d[9], d[10], d[11]);
}

// -v held in the fixed range.
fixed neg(fixed v) { return v == min_fixed ? max_fixed : -v; }

// The sum of count values step apart, held in the fixed range.
fixed sum(const fixed *v, int count, int step)
{
    double s = 0;
    for (int i = 0; i < count; ++i)
        s += v[i * step];
    return double_to_fixed_clamped(s);
}

// random: a value in (0, 1] from the font's seed and the number of values
// the glyph has taken, the same on every run.
fixed type2_random(qm_type1_state *pcis)
{
    std::uint32_t x = std::uint32_t(pcis->pfont->data.initialRandomSeed) * 2654435761u +
                      std::uint32_t(++pcis->random_count) * 40503u;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    // The low byte gives 0 to 255 and the added 1 makes it 1 to 256, that is 1/256 to 1.0 in
    // fixed, so the result is never 0.
    return fixed(x % 256) + 1;
}

}  // namespace

// Subroutine numbers are stored less this bias, so that small signed operands, which encode in
// fewer bytes, reach more subroutines. With 1239 subroutines the bias is 107 and operand -107
// calls number 0; with 1240 it becomes 1131.
int subr_bias(int count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// Shared by the vstem operators, the masks and rmoveto, which may carry vertical stems of their
// own. The stems must be counted here, because num_hints decides how many bytes a later mask
// takes.
int type2_vstem(qm_type1_state *pcis, const fixed *cstack, int count)
{
    t1_hinter *h = &pcis->h;
    pcis->num_hints += count / 2;
    return declare_stems(cstack, count,
                         [h](fixed x, fixed dx) { return t1_hinter__vstem(h, x, dx); });
}

// A width in the charstring is a difference from nominalWidthX, and a charstring without one has
// defaultWidthX. With nominalWidthX 500, a leading operand of 20 gives 520. The operand is then
// removed and the rest moved down, so the operator finds its own operands from cs[0].
int type2_sbw(qm_type1_state *pcis, fixed *cstack, int *pcount, bool width_given)
{
    const qm_type1_data *pdata = &pcis->pfont->data;
    fixed wx = pdata->defaultWidthX;
    if (width_given && *pcount > 0) {
        wx = fixed_add_sat(cstack[0], pdata->nominalWidthX);
        --*pcount;
        std::memmove(cstack, cstack + 1, sizeof(fixed) * size_t(*pcount));
    }
    fixed sbx = 0, sby = 0, hwx = wx, hwy = 0;
    // A preset side bearing or width goes to the hinter in place of the charstring's values, but
    // not while an accent is pending. The preset side bearing is also kept as origin_offset, which
    // is added again when the accent is placed.
    if (pcis->seac_accent < 0) {
        if (pcis->sb_set) {
            pcis->origin_offset = pcis->lsb;
            sbx = pcis->lsb.x;
            sby = pcis->lsb.y;
        }
        if (pcis->width_set) {
            hwx = pcis->width.x;
            hwy = pcis->width.y;
        }
    }
    const int code = t1_hinter__sbw(&pcis->h, sbx, sby, hwx, hwy);
    if (code < 0)
        return code;
    // A Type 2 charstring carries no side bearing, so 0 is recorded for it, along with the
    // charstring's own width. Values that were preset stay as they are.
    qm_type1_sbw(pcis, 0, 0, wx, 0);
    return 0;
}

// Returns 1 once the width is known, the result of end_glyph when the glyph is complete, or a
// negative error. The operand stack lives in cs and n during a run and reaches ostack only at the
// return for the width. *pindex is set here only when the base character of an accented character
// cannot be loaded, to its code.
int qm_type2_interpret(qm_type1_state *pcis, const qm_glyph_data_t *pgd, int *pindex)
{
    qm_font_type1 *pfont = pcis->pfont;
    qm_type1_data *pdata = &pfont->data;
    t1_hinter *h = &pcis->h;
    const int lenIV = pdata->lenIV;
    fixed cs[T1_MAX_CSTACK];
    int n = 0;
    int code;
    cs_reader r;

    qm_type1_frame *ipsp;
    if ((code = enter(pcis, 2, pgd, &r, &ipsp, cs, &n)) < 0)
        return code;

// The value is taken into pushed_ before n moves, because dup passes cs[n - 1]. The room is
// checked first, so a full stack ends the glyph without evaluating the argument.
#define PUSH(v)                                                                                    \
    do {                                                                                           \
        if (n >= T1_MAX_CSTACK)                                                                    \
            qm_return_error(qm_error_invalidfont);                                                 \
        const fixed pushed_ = (v);                                                                 \
        cs[n++] = pushed_;                                                                         \
    } while (0)

    for (;;) {
        // Where the operator starts: the width step leaves the position here
        // so that the operator runs again on resumption.
        const uint op_pos = r.pos;
        const std::uint16_t op_state = r.state;
        const int c = r.next();
        if (c < 0)
            qm_return_error(qm_error_invalidfont);  // ran off the end of the charstring
        if (c >= 32) {
            fixed v;
            if (c == 255) {
                std::uint32_t u = 0;
                for (int i = 0; i < 4; ++i) {
                    const int b = r.next();
                    if (b < 0)
                        qm_return_error(qm_error_invalidfont);
                    u = (u << 8) | std::uint32_t(b);
                }
                // The shift drops the lowest 8 of the 16 fraction bits and keeps the sign:
                // 0x00018000, which is 1.5, becomes 384.
                v = fixed(std::int32_t(u) >> 8);  // 16.16 into 24.8
            } else {
                std::int32_t iv;
                CS_CHECK(read_number(&r, c, &iv));
                v = fixed(iv * fixed_1);
            }
            PUSH(v);
            continue;
        }

        // The width: the first stem, move, mask or endchar may lead with it.
        bool width_op = true, width_given = false;
        switch (c) {
        case 1:
        case 3:
        case 18:
        case 23:
        case 19:
        case 20:
        case 21:
            // These operators take an even number of operands, so an odd count means that a width
            // leads.
            width_given = (n & 1) != 0;
            break;
        case 4:
        case 22:
            // A move along one axis takes one operand, so a second one means a width.
            width_given = n > 1;
            break;
        case 14:
            // endchar takes no operands, or four for an accented character. One operand is
            // therefore a width alone, and five are a width followed by adx ady bchar achar.
            width_given = n < 4 ? n >= 1 : n > 4;
            break;
        default:
            width_op = false;
        }
        if (width_op && pcis->init_done < 0) {
            CS_CHECK(type2_sbw(pcis, cs, &n, width_given));
            // The operands are saved after the width has been taken off, and the position goes
            // back to the operator byte. With init_done at 0 the operator does not stop here a
            // second time, but runs with just its own operands.
            std::memcpy(pcis->ostack, cs, sizeof(fixed) * size_t(n));
            pcis->os_count = n;
            ipsp->pos = op_pos;
            ipsp->dstate = op_state;
            pcis->init_done = 0;
            return 1;
        }
        if (width_op && pcis->width_pending) {
            // The base or accent charstring's own width is not the glyph's.
            if (width_given) {
                // width_given is true only with at least one operand on the stack, so n cannot
                // fall below 0 here.
                --n;
                std::memmove(cs, cs + 1, sizeof(fixed) * size_t(n));
            }
            pcis->width_pending = false;
        }

        switch (c) {
        case 1:
        case 18:  // hstem, hstemhm
            pcis->num_hints += n / 2;
            CS_CHECK(declare_stems(cs, n,
                                   [h](fixed y, fixed dy) { return t1_hinter__hstem(h, y, dy); }));
            n = 0;
            break;
        case 3:
        case 23:  // vstem, vstemhm
            CS_CHECK(type2_vstem(pcis, cs, n));
            n = 0;
            break;
        case 4:  // vmoveto
            CS_NEED(1);
            CS_CHECK(t1_hinter__rmoveto(h, 0, cs[n - 1]));
            n = 0;
            break;
        case 5:  // rlineto
            for (int i = 0; i + 1 < n; i += 2)
                CS_CHECK(t1_hinter__rlineto(h, cs[i], cs[i + 1]));
            n = 0;
            break;
        case 6:
        case 7: {  // hlineto, vlineto
            bool horizontal = c == 6;
            // The direction changes with each operand: hlineto with 10 20 30 draws 10 across, 20
            // up and 30 across.
            for (int i = 0; i < n; ++i, horizontal = !horizontal)
                CS_CHECK(horizontal ? t1_hinter__rlineto(h, cs[i], 0)
                                    : t1_hinter__rlineto(h, 0, cs[i]));
            n = 0;
            break;
        }
        case 8:  // rrcurveto
            for (int i = 0; i + 5 < n; i += 6)
                CS_CHECK(t1_hinter__rcurveto(h, cs[i], cs[i + 1], cs[i + 2], cs[i + 3], cs[i + 4],
                                             cs[i + 5]));
            n = 0;
            break;
        case 10:
        case 29: {  // callsubr, callgsubr
            CS_NEED(1);
            const bool global = c == 29;
            // The operand is biased: with a bias of 107, operand -100 calls subroutine 7. Local
            // and global subroutines each have their own bias.
            const int index = fixed_to_int(cs[n - 1]) +
                              int(global ? pdata->gsubrNumberBias : pdata->subroutineNumberBias);
            qm_glyph_data_t gd;
            qm_glyph_data_from_null(&gd);
            if (pdata->procs.subr_data(pfont, index, global, &gd) < 0)
                break;  // no such subroutine: the call is passed over, its index stays
            --n;
            // frame_call gets the addresses of the reader and the frame pointer, so the loop
            // simply goes on with the subroutine's bytes. The operand stack is left alone here and
            // on return, which lets a subroutine take operands from its caller and leave results
            // for it.
            CS_CHECK(frame_call(pcis, &ipsp, &r, gd, lenIV, cname));
            break;
        }
        case 11:  // return
            CS_CHECK(frame_return(pcis, &ipsp, &r, cname));
            break;
        case 14:  // endchar
            // The width is already gone at this point, so the four operands start at cs[0].
            if (n >= 4) {
                // The accented character: adx ady bchar achar. Its pieces
                // may not be accented characters themselves.
                if (pcis->seac_accent >= 0 || pcis->seac_flag)
                    qm_return_error(qm_error_invalidfont);
                const fixed args[4] = {cs[0], cs[1], cs[2], cs[3]};
                // endchar may come from inside a subroutine. The nested frames have to go before
                // the base charstring takes over the glyph frame, and ipsp must point at that
                // frame again.
                frames_release_to_glyph(pcis);
                ipsp = &pcis->ipstack[0];
                code = qm_type1_seac(pcis, args, 0, ipsp);
                if (code < 0) {
                    *pindex = fixed_to_int(args[2]);
                    return code;
                }
                n = 0;
                // The piece is a complete charstring and may lead with a width of its own, which
                // has to be dropped before its first stem or move reads the stack.
                pcis->width_pending = true;
                CS_CHECK(reader_start(&r, &ipsp->cs_data, lenIV));
                break;
            }
            if (pcis->seac_accent >= 0) {
                // The base character is finished. The accent starts from its saved offset plus the
                // shift of a preset side bearing, not from where the base outline ended.
                CS_CHECK(t1_hinter__setcurrentpoint(
                    h, fixed_add_sat(pcis->save_adxy.x, pcis->origin_offset.x),
                    fixed_add_sat(pcis->save_adxy.y, pcis->origin_offset.y)));
                CS_CHECK(t1_hinter__end_subglyph(h));
                frames_release_to_glyph(pcis);
                pcis->os_count = 0;
                CS_CHECK(qm_type1_endchar(pcis));
                // CS_CHECK leaves the result in code; 1 means that the accent's charstring is now
                // in the glyph frame.
                if (code == 1) {
                    pcis->seac_flag = true;
                    // The accent's masks cover only its own stems. Counting the base's stems as
                    // well would make the masks too long and swallow operators as mask bytes.
                    pcis->num_hints = 0;
                    ipsp = &pcis->ipstack[0];
                    n = 0;
                    pcis->width_pending = true;
                    CS_CHECK(reader_start(&r, &ipsp->cs_data, lenIV));
                    break;
                }
                // The accent is missing: the glyph ends with the base character.
            }
            return end_glyph(pcis);
        case 15:  // clears the stack
        case 16:  // blend: its operands are consumed, nothing is blended
            n = 0;
            break;
        case 19:
        case 20: {  // hintmask, cntrmask
            // Operands still on the stack are vertical stems given without a vstem operator. They
            // must be counted before the mask length is worked out.
            if (n > 0)
                CS_CHECK(type2_vstem(pcis, cs, n));
            n = 0;
            if (pcis->num_hints > T2_MAX_MASK_BYTES * 8)
                qm_return_error(qm_error_invalidfont);
            std::uint8_t mask[T2_MAX_MASK_BYTES];
            // There is one bit for each stem, rounded up to whole bytes, so 9 stems take 2 bytes.
            // The limit checked above keeps the mask within its array.
            const int bytes = (pcis->num_hints + 7) / 8;
            for (int i = 0; i < bytes; ++i) {
                const int b = r.next();
                if (b < 0)
                    qm_return_error(qm_error_invalidfont);
                mask[i] = std::uint8_t(b);
            }
            ipsp->pos = r.pos;
            ipsp->dstate = r.state;
            // The bytes of a cntrmask have to be read as well, or they would run as operators, but
            // they are not passed to the hinter.
            if (c == 19)
                CS_CHECK(t1_hinter__hint_mask(h, mask, bytes));
            break;
        }
        case 21:  // rmoveto
            CS_NEED(2);
            // All but the last two operands are vertical stems: six operands give two stems and a
            // move. The move is then copied down in this order because with three operands cs[1]
            // is a source as well as a target.
            if (n > 2) {
                CS_CHECK(type2_vstem(pcis, cs, n - 2));
                cs[0] = cs[n - 2];
                cs[1] = cs[n - 1];
            }
            CS_CHECK(t1_hinter__rmoveto(h, cs[0], cs[1]));
            n = 0;
            break;
        case 22:  // hmoveto
            CS_NEED(1);
            CS_CHECK(t1_hinter__rmoveto(h, cs[n - 1], 0));
            n = 0;
            break;
        case 24: {  // rcurveline
            int i = 0;
            for (; i + 5 < n; i += 6)
                CS_CHECK(t1_hinter__rcurveto(h, cs[i], cs[i + 1], cs[i + 2], cs[i + 3], cs[i + 4],
                                             cs[i + 5]));
            if (i + 1 < n)
                CS_CHECK(t1_hinter__rlineto(h, cs[i], cs[i + 1]));
            n = 0;
            break;
        }
        case 25: {  // rlinecurve
            int i = 0;
            // Lines are drawn while at least eight operands remain, which leaves six for the
            // curve: ten operands make two lines and one curve.
            for (; n - i >= 8; i += 2)
                CS_CHECK(t1_hinter__rlineto(h, cs[i], cs[i + 1]));
            if (i + 5 < n)
                CS_CHECK(t1_hinter__rcurveto(h, cs[i], cs[i + 1], cs[i + 2], cs[i + 3], cs[i + 4],
                                             cs[i + 5]));
            n = 0;
            break;
        }
        case 26:
        case 27: {  // vvcurveto, hhcurveto
            int i = 0;
            fixed d1 = 0;
            // An odd operand in front is the cross-axis start delta of the first curve only; the
            // loop sets d1 back to 0 for those that follow.
            if (n & 1)
                d1 = cs[i++];
            for (; i + 3 < n; i += 4, d1 = 0) {
                if (c == 26)
                    CS_CHECK(t1_hinter__rcurveto(h, d1, cs[i], cs[i + 1], cs[i + 2], 0, cs[i + 3]));
                else
                    CS_CHECK(t1_hinter__rcurveto(h, cs[i], d1, cs[i + 1], cs[i + 2], cs[i + 3], 0));
            }
            n = 0;
            break;
        }
        case 30:
        case 31: {  // vhcurveto, hvcurveto
            bool vertical = c == 30;
            for (int i = 0; i + 3 < n; vertical = !vertical) {
                // Each curve starts along one axis and ends along the other. Only when exactly
                // five operands remain does the last curve take an extra delta, so that it may end
                // off the axis: nine operands are read as four and then five.
                const bool last5 = n - i == 5;
                const fixed f = last5 ? cs[i + 4] : 0;
                if (vertical)
                    CS_CHECK(t1_hinter__rcurveto(h, 0, cs[i], cs[i + 1], cs[i + 2], cs[i + 3], f));
                else
                    CS_CHECK(t1_hinter__rcurveto(h, cs[i], 0, cs[i + 1], cs[i + 2], f, cs[i + 3]));
                i += last5 ? 5 : 4;
            }
            n = 0;
            break;
        }
        case 28: {  // shortint
            const int b0 = r.next(), b1 = r.next();
            if (b0 < 0 || b1 < 0)
                qm_return_error(qm_error_invalidfont);
            // The two bytes form a signed 16-bit integer: 0xFF 0x9C is -100, pushed as -25600.
            PUSH(fixed(std::int16_t((b0 << 8) | b1)) * fixed_1);
            break;
        }
        case 12: {
            const int c2 = r.next();
            if (c2 < 0)
                qm_return_error(qm_error_invalidfont);
            switch (c2) {
            case 3:  // and
                CS_NEED(2);
                cs[n - 2] = cs[n - 2] != 0 && cs[n - 1] != 0 ? fixed_true : 0;
                --n;
                break;
            case 4:  // or
                CS_NEED(2);
                cs[n - 2] = cs[n - 2] != 0 || cs[n - 1] != 0 ? fixed_true : 0;
                --n;
                break;
            case 5:  // not
                CS_NEED(1);
                cs[n - 1] = cs[n - 1] == 0 ? fixed_true : 0;
                break;
            case 8: {  // store: reg j i count
                CS_NEED(4);
                const int reg = fixed_to_int(cs[n - 4]), j = fixed_to_int(cs[n - 3]);
                const int i = fixed_to_int(cs[n - 2]), count = fixed_to_int(cs[n - 1]);
                auto &wv = pdata->WeightVector;
                const int wv_size = int(sizeof(wv.values) / sizeof(wv.values[0]));
                // Register 0, the weight vector, is the only one accepted. Testing count first and
                // then comparing with the size less count checks both ends of the range without
                // adding operands.
                if (reg != 0 || count < 0 || i < 0 || j < 0 || i > T1_TRANSIENT - count ||
                    j > wv_size - count)
                    qm_return_error(qm_error_invalidfont);
                // This writes into the font's own WeightVector, not into the glyph's state, so the
                // values outlast this glyph.
                for (int k = 0; k < count; ++k)
                    wv.values[j + k] = float(pcis->transient_array[i + k] / 256.0);
                n -= 4;
                break;
            }
            case 9:  // abs
                CS_NEED(1);
                if (cs[n - 1] < 0)
                    cs[n - 1] = neg(cs[n - 1]);
                break;
            case 10:  // add
                CS_NEED(2);
                cs[n - 2] = double_to_fixed_clamped(double(cs[n - 2]) + cs[n - 1]);
                --n;
                break;
            case 11:  // sub
                CS_NEED(2);
                cs[n - 2] = double_to_fixed_clamped(double(cs[n - 2]) - cs[n - 1]);
                --n;
                break;
            case 12:  // div
                CS_NEED(2);
                cs[n - 2] = fixed_div(cs[n - 2], cs[n - 1]);
                --n;
                break;
            case 13: {  // load: reg i count
                CS_NEED(3);
                const int reg = fixed_to_int(cs[n - 3]), i = fixed_to_int(cs[n - 2]);
                const int count = fixed_to_int(cs[n - 1]);
                const auto &wv = pdata->WeightVector;
                const int wv_size = int(sizeof(wv.values) / sizeof(wv.values[0]));
                if (reg != 0 || count < 0 || i < 0 || i > T1_TRANSIENT - count || count > wv_size)
                    qm_return_error(qm_error_invalidfont);
                // load has no offset into the weight vector and copies from its first value, with
                // i as the place in the transient array.
                for (int k = 0; k < count; ++k)
                    pcis->transient_array[i + k] = double_to_fixed_clamped(wv.values[k] * 256.0);
                n -= 3;
                break;
            }
            case 14:  // neg
                CS_NEED(1);
                cs[n - 1] = neg(cs[n - 1]);
                break;
            case 15:  // eq
                CS_NEED(2);
                cs[n - 2] = cs[n - 2] == cs[n - 1] ? fixed_true : 0;
                --n;
                break;
            case 18:  // drop
                CS_NEED(1);
                --n;
                break;
            case 20: {  // put: val i
                CS_NEED(2);
                const int i = fixed_to_int(cs[n - 1]);
                if (i < 0 || i >= T1_TRANSIENT)
                    qm_return_error(qm_error_invalidfont);
                pcis->transient_array[i] = cs[n - 2];
                n -= 2;
                break;
            }
            case 21: {  // get: i
                CS_NEED(1);
                const int i = fixed_to_int(cs[n - 1]);
                if (i < 0 || i >= T1_TRANSIENT)
                    qm_return_error(qm_error_invalidfont);
                cs[n - 1] = pcis->transient_array[i];
                break;
            }
            case 22:  // ifelse: s1 s2 p q
                CS_NEED(4);
                // s1 stays when p <= q, else s2 replaces it: 5 6 1 2 leaves 5.
                cs[n - 4] = cs[n - 2] <= cs[n - 1] ? cs[n - 4] : cs[n - 3];
                n -= 3;
                break;
            case 23:  // random
                PUSH(type2_random(pcis));
                break;
            case 24:  // mul
                CS_NEED(2);
                // The product of two 24.8 values carries the factor 256 twice, so one is divided
                // out: 384 * 512 / 256 = 768, that is 1.5 * 2 = 3. Double holds the product before
                // it is clamped.
                cs[n - 2] = double_to_fixed_clamped(double(cs[n - 2]) * cs[n - 1] / 256);
                --n;
                break;
            case 26:  // sqrt
                CS_NEED(1);
                // A negative operand is left as it is.
                if (cs[n - 1] >= 0)
                    cs[n - 1] = double_to_fixed_clamped(std::sqrt(cs[n - 1] / 256.0) * 256);
                break;
            case 27:  // dup
                CS_NEED(1);
                PUSH(cs[n - 1]);
                break;
            case 28: {  // exch
                CS_NEED(2);
                const fixed t = cs[n - 1];
                cs[n - 1] = cs[n - 2];
                cs[n - 2] = t;
                break;
            }
            case 29: {  // index
                CS_NEED(1);
                int i = fixed_to_int(cs[n - 1]);
                // A negative index copies the element just below it, as 0 does. The index takes a
                // place on the stack itself, so n - 2 is the deepest element it can name.
                if (i < 0)
                    i = 0;
                if (i > n - 2)
                    qm_return_error(qm_error_invalidfont);
                cs[n - 1] = cs[n - 2 - i];
                break;
            }
            case 30: {  // roll: N J
                CS_NEED(2);
                const int count = fixed_to_int(cs[n - 2]);
                int j = fixed_to_int(cs[n - 1]);
                n -= 2;
                if (count < 0 || count > n)
                    qm_return_error(qm_error_invalidfont);
                if (count > 0) {
                    // A positive j moves elements toward the top: a b c with N 3 and J 1 becomes c
                    // a b. A negative j turns into the matching upward roll, -1 into 2. A multiple
                    // of count gives count itself, which the modulo below brings back to 0.
                    j = j >= 0 ? j % count : count - (-j % count);
                    fixed *base = cs + n - count;
                    fixed tmp[T1_MAX_CSTACK];
                    for (int k = 0; k < count; ++k)
                        tmp[(k + j) % count] = base[k];
                    std::memcpy(base, tmp, sizeof(fixed) * size_t(count));
                }
                break;
            }
            case 34: {  // hflex
                CS_NEED(7);
                // Only the second point leaves the starting height, and the fifth delta takes
                // cs[2] back out, so the curve ends level with its start.
                const fixed d[12] = {cs[0], 0, cs[1], cs[2],      cs[3], 0,
                                     cs[4], 0, cs[5], neg(cs[2]), cs[6], 0};
                CS_CHECK(type2_flex(pcis, d, fixed_1 / 2));
                n = 0;
                break;
            }
            case 35: {  // flex
                CS_NEED(13);
                fixed d[12];
                std::memcpy(d, cs, sizeof d);
                // The last operand is the flex depth in hundredths of a pixel: 50 is held as
                // 12800, and 12800 / 100 = 128 is half a pixel.
                CS_CHECK(type2_flex(pcis, d, cs[12] / 100));
                n = 0;
                break;
            }
            case 36: {  // hflex1
                CS_NEED(9);
                const fixed dy1_dy2_dy5[3] = {cs[1], cs[3], cs[7]};
                // The last dy is not among the operands. It is whatever cancels dy1, dy2 and dy5,
                // so that the end point has the y of the start.
                const fixed dy6 = neg(sum(dy1_dy2_dy5, 3, 1));
                const fixed d[12] = {cs[0], cs[1], cs[2], cs[3], cs[4], 0,
                                     cs[5], 0,     cs[6], cs[7], cs[8], dy6};
                CS_CHECK(type2_flex(pcis, d, fixed_1 / 2));
                n = 0;
                break;
            }
            case 37: {  // flex1
                CS_NEED(11);
                fixed d[12];
                std::memcpy(d, cs, sizeof(fixed) * 10);
                const fixed sx = sum(cs, 5, 2), sy = sum(cs + 1, 5, 2);
                // The last operand belongs to the axis along which the first five deltas travel
                // further, and the other axis returns to its start. With sums of 100 in x and 3 in
                // y, cs[10] is the final dx and the final dy is -3. On a tie the operand is taken
                // as dy.
                if (std::abs(double(sy)) < std::abs(double(sx))) {
                    d[10] = cs[10];
                    d[11] = neg(sy);
                } else {
                    d[10] = neg(sx);
                    d[11] = cs[10];
                }
                CS_CHECK(type2_flex(pcis, d, fixed_1 / 2));
                n = 0;
                break;
            }
            default:  // dotsection and the undefined escapes
                break;
            }
            break;
        }
        default:  // 0, 2, 9, 13, 17
            qm_return_error(qm_error_invalidfont);
        }
    }
#undef PUSH
}
