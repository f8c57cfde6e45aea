// The Type 1 charstring interpreter and the accented-character scanner.
#include "font/type1_interp.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "font/known_encodings.h"
#include "gfx/gstate.h"
#include "gfx/path_arc.h"
#include "stream/filter_eexec.h"

#include "font/charstring_internal.h"

using namespace qx_charstring;

// Prepares a state for one glyph without touching the hinter, which enter() sets up on the first
// interpret call. The stack starts with one empty frame, so that first call must supply a
// charstring: enter() refuses to resume a frame without data. Frames left from an earlier glyph
// are overwritten here, not freed, so qm_type1_release has to come first when a state is used
// again.
int qm_type1_interp_init(qm_type1_state *pcis, qm_imager_state *pis, qx_path *ppath,
                         const qm_log2_scale_point *pscale, const qm_log2_scale_point *psubpixels,
                         bool charpath_flag, int paint_type, qm_font_type1 *pfont)
{
    static const qm_log2_scale_point no_scale = {0, 0};
    const qm_log2_scale_point *plog2_scale = pscale != nullptr ? pscale : &no_scale;
    // Without a separate subpixel scale the full scale stands in, which makes the two logarithms
    // equal and their differences in enter() zero.
    const qm_log2_scale_point *plog2_subpixels = psubpixels != nullptr ? psubpixels : plog2_scale;

    pcis->pfont = pfont;
    pcis->pis = pis;
    pcis->path = ppath;
    pcis->callback_data = pfont;
    pcis->charpath_flag = charpath_flag;
    pcis->paint_type = paint_type;
    pcis->os_count = 0;
    pcis->ips_count = 1;
    std::memset(static_cast<void *>(&pcis->ipstack[0]), 0, sizeof(pcis->ipstack[0]));
    qm_glyph_data_from_null(&pcis->ipstack[0].cs_data);
    // init_done moves from -1 (nothing run yet) to 0 (side bearing and width known) and to 1
    // (qm_type1_finish_init has run); enter() picks its setup work by this value.
    pcis->init_done = -1;
    pcis->sb_set = false;
    pcis->width_set = false;
    pcis->seac_flag = false;
    pcis->num_hints = 0;
    pcis->lsb = {0, 0};
    pcis->width = {0, 0};
    // -1 means that no accent is pending. While the base character of an accented glyph runs, this
    // holds the accent's character code.
    pcis->seac_accent = -1;
    pcis->save_asb = 0;
    pcis->save_lsb = {0, 0};
    pcis->save_adxy = {0, 0};
    pcis->asb_diff = 0;
    pcis->adxy = {0, 0};
    pcis->base_lsb = 0;
    pcis->origin = {0, 0};
    pcis->origin_offset = {0, 0};
    // 8 marks that no flex is open; the flex point case rejects values above 7.
    pcis->flex_count = 8;
    pcis->ignore_pops = 0;
    pcis->flatness = 0;
    std::memset(&pcis->fc, 0, sizeof(pcis->fc));
    pcis->scale_x.log2_unit = plog2_scale->x;
    // In fixed units with 8 fraction bits, half is half a pixel times the scale: a log2 scale of 2
    // gives half = 512 and unit = 1024, that is 4.0.
    pcis->scale_x.half = 128 << plog2_scale->x;
    pcis->scale_x.unit = pcis->scale_x.half << 1;
    pcis->scale_y.log2_unit = plog2_scale->y;
    pcis->scale_y.half = 128 << plog2_scale->y;
    pcis->scale_y.unit = pcis->scale_y.half << 1;
    pcis->log2_subpixels_x = plog2_subpixels->x;
    pcis->log2_subpixels_y = plog2_subpixels->y;
    std::memset(pcis->transient_array, 0, sizeof(pcis->transient_array));
    pcis->width_pending = false;
    pcis->random_count = 0;
    return 0;
}

void qm_type1_set_callback_data(qm_type1_state *pcis, void *callback_data)
{
    pcis->callback_data = callback_data;
}

// Presets the side bearing in place of the charstring's own. It must follow qm_type1_interp_init,
// which clears sb_set, and precede the hsbw that reads it. The factor 256 converts to fixed, and
// values beyond its range are clamped.
void qm_type1_set_lsb(qm_type1_state *pcis, const qm_point *psbpt)
{
    pcis->lsb.x = double_to_fixed_clamped(psbpt->x * 256);
    pcis->lsb.y = double_to_fixed_clamped(psbpt->y * 256);
    pcis->sb_set = true;
}

// Presets the width under the same ordering rule as the side bearing. With width_set on,
// qm_type1_sbw keeps this value and hsbw passes it to the hinter.
void qm_type1_set_width(qm_type1_state *pcis, const qm_point *pwpt)
{
    pcis->width.x = double_to_fixed_clamped(pwpt->x * 256);
    pcis->width.y = double_to_fixed_clamped(pwpt->y * 256);
    pcis->width_set = true;
}

// Derives the curve flatness from the smallest nonzero matrix coefficient, capped by the flatness
// of the state. With default_scale 0.001 the result is that coefficient itself: xx = 0.5 and yy =
// 2 under a state flatness of 1 give 0.5. An all-zero matrix gives 0.
double qm_char_flatness(const qm_imager_state *pis, double default_scale)
{
    const double coeffs[4] = {std::fabs(pis->ctm.xx), std::fabs(pis->ctm.yy),
                              std::fabs(pis->ctm.xy), std::fabs(pis->ctm.yx)};
    double c = 0;
    for (double v : coeffs)
        if (v != 0 && (c == 0 || v < c))
            c = v;
    double f = c * 0.001 / default_scale;
    if (pis->flatness < f)
        f = pis->flatness;
    // Values under 0.2 become exactly 0, so a coefficient of 0.1 yields 0 rather than 0.1.
    return f < 0.2 ? 0.0 : f;
}

// Completes the setup that depends on the graphics state. It runs when the caller resumes after
// the side bearing stop, so it sees the matrix and current point as they are then, not as they
// were at qm_type1_interp_init.
void qm_type1_finish_init(qm_type1_state *pcis)
{
    qm_imager_state *pis = pcis->pis;
    qx_matrix_to_fixed_coeff(&pis->ctm, &pcis->fc, 11);
    qm_fixed_point pt;
    // The glyph's origin is the path's current point; with no path or no current point it falls
    // back to (0, 0).
    if (pcis->path != nullptr && qx_path_current_point(pcis->path, &pt) >= 0)
        pcis->origin = pt;
    else
        pcis->origin = {0, 0};
    pcis->adxy = {0, 0};
    pcis->asb_diff = 0;
    pcis->flex_count = 8;
    pcis->flatness = float(qm_char_flatness(pis, 0.001));
    pcis->init_done = 1;
}

// The first setter wins. A value preset by the caller survives the charstring's hsbw, and the
// metrics of an accented character survive the hsbw of its base and accent, which also come
// through here.
void qm_type1_sbw(qm_type1_state *pcis, fixed sbx, fixed sby, fixed wx, fixed wy)
{
    if (!pcis->sb_set) {
        pcis->lsb = {sbx, sby};
        pcis->sb_set = true;
    }
    if (!pcis->width_set) {
        pcis->width = {wx, wy};
        pcis->width_set = true;
    }
}

// Returns side bearing x and y, then width x and y, converted from fixed: a stored 128000 comes
// out as 500. The values mean something once the interpreter has returned 1 or the caller has
// preset them.
void type1_cis_get_metrics(const qm_type1_state *pcis, double psbw[4])
{
    psbw[0] = pcis->lsb.x / 256.0;
    psbw[1] = pcis->lsb.y / 256.0;
    psbw[2] = pcis->width.x / 256.0;
    psbw[3] = pcis->width.y / 256.0;
}

// Replaces multiple-master operands by their weighted results in place. The stack ends with the
// base values, then m - 1 deltas for each result, then the operand count k and the OtherSubr
// number. *pcount is cut to end just after the results.
int qm_type1_blend(qm_type1_state *pcis, fixed *cstack, int *pcount, int num_results)
{
    const int count = *pcount;
    if (count < 2)
        qm_return_error(qm_error_invalidfont);
    const int k = fixed_to_int(cstack[count - 2]);
    // k must be a nonzero multiple of the result count and fit below the two control values;
    // otherwise the pointer arithmetic below would leave the stack.
    if (k < num_results || k % num_results != 0 || k > count - 2)
        qm_return_error(qm_error_invalidfont);
    const int m = k / num_results;
    fixed *base = cstack + (count - 2 - k);
    const qm_type1_data *pdata = &pcis->pfont->data;
    for (int i = 0; i < num_results; ++i) {
        // With 2 results and k = 6, m is 3 and the layout is b0 b1 d01 d02 d11 d12, so the deltas
        // start at base + 2 for the first result and base + 4 for the second.
        fixed *deltas = base + num_results + i * (m - 1);
        for (int j = 1; j < m; ++j) {
            // Deltas are relative to the first master, so weight 0 is not used. With weights 0.5,
            // 0.3, 0.2, a base of 100 and deltas 10 and 20 give 100 + 3 + 4 = 107. A master
            // without a weight adds nothing.
            const float w = j < pdata->WeightVector.count ? pdata->WeightVector.values[j] : 0.0f;
            base[i] += double_to_fixed_clamped(double(deltas[j - 1]) * w);
        }
    }
    *pcount = int(base - cstack) + num_results;
    // The results already lie on the operand stack, so the pop operators that follow in the
    // charstring must not fetch anything.
    pcis->ignore_pops = num_results;
    return 0;
}

// Starts an accented character: pargs holds adx, ady, the base code and the accent code. The
// accent's placement is put aside for qm_type1_endchar, and the base's charstring replaces the one
// in the current frame. The caller must then restart its reader on that frame.
int qm_type1_seac(qm_type1_state *pcis, const fixed *pargs, fixed asb, qm_type1_frame *ipsp)
{
    qm_font_type1 *pfont = pcis->pfont;
    pcis->seac_accent = fixed_to_int(pargs[3]);
    pcis->save_asb = asb;
    pcis->save_lsb = pcis->lsb;
    pcis->save_adxy = {pargs[0], pargs[1]};
    pcis->os_count = 0;
    qm_glyph_data_t gd;
    qm_glyph_data_from_null(&gd);
    // Fetched before the frame is freed, so a failed lookup leaves the frame's charstring in
    // place.
    int code = pfont->data.procs.seac_data(pfont, fixed_to_int(pargs[2]), nullptr, &gd);
    if (code < 0)
        return code;
    frame_free(ipsp);
    ipsp->cs_data = gd;
    ipsp->owned = true;
    return 0;
}

// Does double duty. After the base of an accented character it loads the accent into the bottom
// frame and returns 1, and the interpreter carries on; otherwise it puts the final settings into
// the imager state and returns 0.
int qm_type1_endchar(qm_type1_state *pcis)
{
    qm_imager_state *pis = pcis->pis;
    if (pcis->seac_accent >= 0) {
        const int achar = pcis->seac_accent;
        qm_font_type1 *pfont = pcis->pfont;
        // Cleared before the lookup, so that when the accent is missing and end_glyph calls this
        // method again, the second call goes on to the final settings instead of looking for the
        // accent once more.
        pcis->seac_accent = -1;
        // The shift between the accent's side bearing and that of the composite. With asb 30 and a
        // composite side bearing of 50 it is -20, and the end of a flex adds 20 to its x.
        pcis->asb_diff = pcis->save_asb - pcis->save_lsb.x;
        pcis->adxy = pcis->save_adxy;
        pcis->os_count = 0;
        frames_release_to_glyph(pcis);
        qm_glyph_data_t gd;
        qm_glyph_data_from_null(&gd);
        int code = pfont->data.procs.seac_data(pfont, achar, nullptr, &gd);
        // A missing accent is no error: a warning names the font and glyph, and the base character
        // alone is kept. Other failures are returned.
        if (code == qm_error_undefined) {
            qm_const_string gname = {nullptr, 0};
            const qm_glyph g = qm_c_known_encode(qm_char(achar), 0);
            if (g == qm_no_glyph || qm_c_glyph_name(g, &gname) < 0)
                gname = {reinterpret_cast<const byte *>(""), 0};
            // The names are counted strings, so their lengths go to the %.*s formats, limited to
            // 47 bytes for the font and 29 for the glyph.
            const uint fsize = pfont->font_name.size < 47 ? pfont->font_name.size : 47;
            const uint gsize = gname.size < 29 ? gname.size : 29;
            qm_memory_t *mem = pfont->memory;
            emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
            errprintf(mem,
                      "The font '%.*s' misses the glyph '%.*s' . Continue skipping the glyph.\n",
                      int(fsize), reinterpret_cast<const char *>(pfont->font_name.chars),
                      int(gsize), reinterpret_cast<const char *>(gname.data));
            return 0;
        }
        if (code < 0)
            return code;
        qm_type1_frame *f = &pcis->ipstack[0];
        frame_free(f);
        f->cs_data = gd;
        f->owned = true;
        return 1;
    }
    if (pcis->paint_type == 0)
        pis->fill_adjust = {-1, -1};
    // When the glyph is collected by charpath, the flatness of the state is left as it was.
    if (!pcis->charpath_flag)
        qm_imager_setflat(pis, pcis->flatness);
    return 0;
}

// Frees frames from the top down and leaves ips_count at 0, a value enter() rejects, so the state
// needs qm_type1_interp_init before it can run again.
void qm_type1_release(qm_type1_state *pcis)
{
    while (pcis->ips_count > 0)
        frame_free(&pcis->ipstack[--pcis->ips_count]);
}

// Closes the outline in the hinter first, because the current point is then taken from the
// finished path. The subroutine frames are dropped before qm_type1_endchar makes the final
// settings.
int qx_charstring::end_glyph(qm_type1_state *pcis)
{
    const int code = t1_hinter__endglyph(&pcis->h);
    if (code < 0)
        return code;
    // The cast to the full graphics state is valid only under this flag; a bare imager state, such
    // as the one qm_type1_glyph_info builds, has no current point to update.
    if (pcis->pis->is_graphics_state)
        qx_setcurrentpoint_from_path(static_cast<qm_state *>(pcis->pis), pcis->path);
    frames_release_to_glyph(pcis);
    pcis->os_count = 0;
    return qm_type1_endchar(pcis);
}

// The common head of an interpreter call. It does the setup that init_done asks for, copies the
// saved operands into the caller's stack, and positions the reader: at the start of pgd when one
// is given, or where the top frame stopped when pgd is null.
int qx_charstring::enter(qm_type1_state *pcis, int font_type, const qm_glyph_data_t *pgd,
                         cs_reader *r, qm_type1_frame **pipsp, fixed *cstack, int *pcount)
{
    qm_font_type1 *pfont = pcis->pfont;
    const qm_type1_data *pdata = &pfont->data;
    t1_hinter *h = &pcis->h;
    int code;
    switch (pcis->init_done) {
    case -1:
        t1_hinter__init(h, pcis->path);
        break;
    case 0: {
        qm_type1_finish_init(pcis);
        const qm_matrix *fm = &pfont->FontMatrix;
        // A font without a base font passes its own matrix for both.
        const qm_matrix *bfm = pfont->base != nullptr ? &pfont->base->FontMatrix : fm;
        const bool align = pfont->dir != nullptr && qm_currentaligntopixels(pfont->dir);
        code = t1_hinter__set_mapping(h, &pcis->pis->ctm, fm, bfm, pcis->scale_x.log2_unit,
                                      pcis->scale_x.log2_unit,
                                      pcis->scale_x.log2_unit - pcis->log2_subpixels_x,
                                      pcis->scale_y.log2_unit - pcis->log2_subpixels_y,
                                      pcis->origin.x, pcis->origin.y, align);
        if (code < 0)
            return code;
        code = t1_hinter__set_font_data(h, font_type, pdata, pcis->charpath_flag, false);
        if (code < 0)
            return code;
        break;
    }
    default:
        break;
    }

    std::memcpy(cstack, pcis->ostack, sizeof(fixed) * size_t(pcis->os_count));
    *pcount = pcis->os_count;
    if (pcis->ips_count < 1)
        qm_return_error(qm_error_invalidfont);
    qm_type1_frame *ipsp = &pcis->ipstack[pcis->ips_count - 1];
    *pipsp = ipsp;
    if (pgd != nullptr) {
        if (pgd->bits.data == nullptr || pgd->bits.size == 0)
            qm_return_error(qm_error_invalidfont);
        frame_free(ipsp);
        ipsp->cs_data = *pgd;
        // The charstring stays the caller's property. The frame keeps referring to it between
        // calls, so it must stay alive until the glyph has ended or the state is released.
        ipsp->owned = false;
        return reader_start(r, &ipsp->cs_data, pdata->lenIV);
    }
    if (ipsp->cs_data.bits.data == nullptr)
        qm_return_error(qm_error_invalidfont);
    r->data = ipsp->cs_data.bits.data;
    r->size = ipsp->cs_data.bits.size;
    r->pos = ipsp->pos;
    // Charstring decryption depends on the bytes before, so the cipher state has to be restored
    // along with the position.
    r->state = ipsp->dstate;
    r->encrypted = pdata->lenIV >= 0;
    return 0;
}

// Runs operators until the glyph ends or the caller must act. Before returning 1 or 2 it saves
// operands, position and cipher state; the caller continues by calling again with a null pgd. Path
// and hint operators read their operands from the bottom of the stack and then clear it, while
// callsubr, div and callothersubr work at the top and leave what lies below.
int qm_type1_interpret(qm_type1_state *pcis, const qm_glyph_data_t *pgd, int *pindex)
{
    qm_font_type1 *pfont = pcis->pfont;
    const qm_type1_data *pdata = &pfont->data;
    t1_hinter *h = &pcis->h;
    const int lenIV = pdata->lenIV;
    fixed cs[T1_MAX_CSTACK];
    int n = 0;
    int code;
    cs_reader r;

    qm_type1_frame *ipsp;
    if ((code = enter(pcis, 1, pgd, &r, &ipsp, cs, &n)) < 0)
        return code;

    // Keeps the operands and the position for a return to the caller.
    auto save = [&]() {
        std::memcpy(pcis->ostack, cs, sizeof(fixed) * size_t(n));
        pcis->os_count = n;
        ipsp->pos = r.pos;
        ipsp->dstate = r.state;
    };

    for (;;) {
        const int c = r.next();
        if (c < 0)
            qm_return_error(qm_error_invalidfont);  // ran off the end of the charstring
        if (c >= 32) {
            if (n >= T1_MAX_CSTACK)
                qm_return_error(qm_error_invalidfont);
            CS_CHECK(read_fixed(&r, c, &cs[n]));
            ++n;
            continue;
        }
        switch (c) {
        case 1:  // hstem
            CS_NEED(2);
            CS_CHECK(t1_hinter__hstem(h, cs[0], cs[1]));
            ++pcis->num_hints;
            n = 0;
            break;
        case 3:  // vstem
            CS_NEED(2);
            CS_CHECK(t1_hinter__vstem(h, cs[0], cs[1]));
            ++pcis->num_hints;
            n = 0;
            break;
        case 4:  // vmoveto
            CS_NEED(1);
            CS_CHECK(t1_hinter__rmoveto(h, 0, cs[0]));
            n = 0;
            break;
        case 5:  // rlineto
            CS_NEED(2);
            CS_CHECK(t1_hinter__rlineto(h, cs[0], cs[1]));
            n = 0;
            break;
        case 6:  // hlineto
            CS_NEED(1);
            CS_CHECK(t1_hinter__rlineto(h, cs[0], 0));
            n = 0;
            break;
        case 7:  // vlineto
            CS_NEED(1);
            CS_CHECK(t1_hinter__rlineto(h, 0, cs[0]));
            n = 0;
            break;
        case 8:  // rrcurveto
            CS_NEED(6);
            CS_CHECK(t1_hinter__rcurveto(h, cs[0], cs[1], cs[2], cs[3], cs[4], cs[5]));
            n = 0;
            break;
        case 9:  // closepath
            CS_CHECK(t1_hinter__closepath(h));
            n = 0;
            break;
        case 10: {  // callsubr
            CS_NEED(1);
            // subr_data expects the bias already added. Operands below the subroutine number stay
            // on the stack as the subroutine's arguments.
            const int index = fixed_to_int(cs[n - 1]) + int(pdata->subroutineNumberBias);
            qm_glyph_data_t gd;
            qm_glyph_data_from_null(&gd);
            CS_CHECK(pdata->procs.subr_data(pfont, index, false, &gd));
            --n;
            CS_CHECK(frame_call(pcis, &ipsp, &r, gd, lenIV, "qm_type1_interpret"));
            break;
        }
        case 11:  // return
            // The operand stack is shared by all frames, so what the subroutine left on it is
            // available to the calling charstring.
            CS_CHECK(frame_return(pcis, &ipsp, &r, "qm_type1_interpret"));
            break;
        case 13: {  // hsbw
            CS_NEED(2);
            const fixed sbx = cs[0], wx = cs[1];
            // The accent's start is shifted so that it lands where seac asked, relative to the
            // base. With a composite side bearing of 50, adx 120, accent sbx 30, asb 30 and base
            // side bearing 50, x is 50 + 120 + 30 - 30 - 50 = 120.
            if (pcis->seac_flag) {
                CS_CHECK(t1_hinter__sbw_seac(
                    h, pcis->save_lsb.x + pcis->adxy.x + sbx - pcis->save_asb - pcis->base_lsb,
                    pcis->adxy.y));
            } else if (pcis->seac_accent >= 0) {
                // The base's own side bearing is kept because the accent's hsbw subtracts it
                // later.
                pcis->base_lsb = sbx;
                CS_CHECK(t1_hinter__sbw(h, sbx, 0, wx, 0));
            } else {
                fixed lsbx = sbx, lsby = 0, wdx = wx, wdy = 0;
                // A preset side bearing replaces the charstring's, and the difference is
                // remembered for setcurrentpoint, whose coordinates still follow the charstring:
                // preset 60 against sbx 50 gives an offset of 10.
                if (pcis->sb_set) {
                    pcis->origin_offset = {pcis->lsb.x - sbx, pcis->lsb.y};
                    lsbx = pcis->lsb.x;
                    lsby = pcis->lsb.y;
                }
                if (pcis->width_set) {
                    wdx = pcis->width.x;
                    wdy = pcis->width.y;
                }
                CS_CHECK(t1_hinter__sbw(h, lsbx, lsby, wdx, wdy));
            }
            qm_type1_sbw(pcis, sbx, 0, wx, 0);
            n = 0;
            save();
            // Raised only on the first stop. The hsbw of a base or accent also returns 1, but by
            // then init_done is 1 and must stay so: a second qm_type1_finish_init would clear the
            // accent's adxy and asb_diff.
            if (pcis->init_done < 0)
                pcis->init_done = 0;
            return 1;
        }
        case 14:  // endchar
            // A pending accent means that the base has just ended, so this endchar closes a part
            // of the glyph and not the whole.
            if (pcis->seac_accent >= 0) {
                CS_CHECK(t1_hinter__end_subglyph(h));
                // From here on hsbw and sbw position an accent, and a further seac is refused even
                // though seac_accent is about to be cleared.
                pcis->seac_flag = true;
                CS_CHECK(qm_type1_endchar(pcis));
                // 1 says that the accent's charstring now sits in the bottom frame, so reading
                // starts there with an empty stack.
                if (code == 1) {
                    ipsp = &pcis->ipstack[0];
                    n = 0;
                    if ((code = reader_start(&r, &ipsp->cs_data, lenIV)) < 0)
                        return code;
                    break;
                }
                // The accent is missing: the glyph ends with the base character.
            } else if (!pcis->sb_set && !pcis->width_set) {
                // No hsbw or sbw: zero side bearing and width, then the glyph
                // once more from its first byte.
                t1_hinter__init(h, pcis->path);
                CS_CHECK(t1_hinter__sbw(h, 0, 0, 0, 0));
                // Sets both flags, so the endchar of the second pass reaches end_glyph instead of
                // restarting the glyph again.
                qm_type1_sbw(pcis, 0, 0, 0, 0);
                frames_release_to_glyph(pcis);
                ipsp = &pcis->ipstack[0];
                if ((code = reader_start(&r, &ipsp->cs_data, lenIV)) < 0)
                    return code;
                n = 0;
                save();
                if (pcis->init_done < 0)
                    pcis->init_done = 0;
                return 1;
            }
            return end_glyph(pcis);
        case 15:  // undocumented: clears the stack
            n = 0;
            break;
        case 21:  // rmoveto
            CS_NEED(2);
            CS_CHECK(t1_hinter__rmoveto(h, cs[0], cs[1]));
            n = 0;
            break;
        case 22:  // hmoveto
            CS_NEED(1);
            CS_CHECK(t1_hinter__rmoveto(h, cs[0], 0));
            n = 0;
            break;
        case 30:  // vhcurveto
            CS_NEED(4);
            CS_CHECK(t1_hinter__rcurveto(h, 0, cs[0], cs[1], cs[2], cs[3], 0));
            n = 0;
            break;
        case 31:  // hvcurveto
            CS_NEED(4);
            CS_CHECK(t1_hinter__rcurveto(h, cs[0], 0, cs[1], cs[2], 0, cs[3]));
            n = 0;
            break;
        case 12: {
            // If the charstring ends right after the escape byte, the negative value falls to the
            // default case and is reported as invalidfont.
            const int c2 = r.next();
            switch (c2) {
            case 0:  // dotsection
                CS_CHECK(t1_hinter__dotsection(h));
                n = 0;
                break;
            case 1:  // vstem3
                CS_NEED(6);
                CS_CHECK(t1_hinter__vstem3(h, cs[0], cs[1], cs[2], cs[3], cs[4], cs[5]));
                pcis->num_hints += 3;
                n = 0;
                break;
            case 2:  // hstem3
                CS_NEED(6);
                CS_CHECK(t1_hinter__hstem3(h, cs[0], cs[1], cs[2], cs[3], cs[4], cs[5]));
                pcis->num_hints += 3;
                n = 0;
                break;
            case 6: {  // seac
                CS_NEED(5);
                // A piece of an accented character may not be one itself.
                if (pcis->seac_accent >= 0 || pcis->seac_flag)
                    qm_return_error(qm_error_invalidfont);
                // cs[0] is the accent's side bearing asb; the four values after it are adx, ady,
                // the base code and the accent code.
                code = qm_type1_seac(pcis, cs + 1, cs[0], ipsp);
                if (code < 0) {
                    *pindex = fixed_to_int(cs[3]);
                    return code;
                }
                n = 0;
                // The frame now holds the base's charstring, so the rest of the composite's
                // charstring is not read.
                if ((code = reader_start(&r, &ipsp->cs_data, lenIV)) < 0)
                    return code;
                break;
            }
            case 7: {  // sbw
                CS_NEED(4);
                if (pcis->seac_flag)
                    CS_CHECK(t1_hinter__sbw_seac(h, cs[0] + pcis->adxy.x, cs[1] + pcis->adxy.y));
                else
                    CS_CHECK(t1_hinter__sbw(h, cs[0], cs[1], cs[2], cs[3]));
                qm_type1_sbw(pcis, cs[0], cs[1], cs[2], cs[3]);
                n = 0;
                save();
                if (pcis->init_done < 0)
                    pcis->init_done = 0;
                return 1;
            }
            case 12:  // div
                CS_NEED(2);
                // The quotient replaces both operands: 7 2 div leaves 3.5, stored as 896.
                cs[n - 2] = fixed_div(cs[n - 2], cs[n - 1]);
                --n;
                break;
            case 15:
                n = 0;
                break;
            case 16: {  // callothersubr
                CS_NEED(1);
                const int num = fixed_to_int(cs[n - 1]);
                *pindex = num;
                switch (num) {
                case 0:  // end of flex: fd x y 3 0
                    CS_NEED(5);
                    CS_CHECK(t1_hinter__flex_end(h, cs[n - 5]));
                    // Leaves the end point x y where fd x y 3 0 was, so five entries become two.
                    // The two pops that normally follow are swallowed through ignore_pops, and
                    // setcurrentpoint then finds the point on the stack.
                    cs[n - 5] = cs[n - 4] - pcis->asb_diff;
                    cs[n - 4] = cs[n - 3];
                    n -= 3;
                    pcis->flex_count = 8;
                    pcis->ignore_pops = 2;
                    break;
                case 1:  // start of flex
                    CS_NEED(2);
                    CS_CHECK(t1_hinter__flex_beg(h));
                    pcis->flex_count = 1;
                    n -= 2;
                    break;
                case 2:  // flex point
                    CS_NEED(2);
                    // flex_count is 1 while a flex is open and 8 otherwise, so a flex point
                    // outside a flex is an error.
                    if (pcis->flex_count > 7)
                        qm_return_error(qm_error_invalidfont);
                    CS_CHECK(t1_hinter__flex_point(h));
                    n -= 2;
                    break;
                case 3:  // hint replacement; the subroutine number stays
                    CS_NEED(2);
                    CS_CHECK(t1_hinter__drop_hints(h));
                    // For "4 1 3 callothersubr pop callsubr" this removes 3 and 1 and keeps 4; the
                    // pop is ignored and callsubr runs subroutine 4, which declares the new hints.
                    n -= 2;
                    pcis->ignore_pops = 1;
                    break;
                case 12:
                case 13:  // counter control
                    n = 0;
                    break;
                case 14:
                case 15:
                case 16:
                case 17:
                case 18: {
                    // Result counts of OtherSubrs 14 to 18, indexed by number minus 14.
                    static const int results[5] = {1, 2, 3, 4, 6};
                    CS_CHECK(qm_type1_blend(pcis, cs, &n, results[num - 14]));
                    break;
                }
                default: {  // a callout to PostScript
                    CS_NEED(2);
                    const int count = fixed_to_int(cs[n - 2]);
                    if (count < 0 || count > n - 2)
                        qm_return_error(qm_error_invalidfont);
                    // For the stack 50 10 20 2 99, count is 2 and first is 1: 10 and 20 go to
                    // PostScript and 50 stays for the code after the call. The caller runs the
                    // procedure named in *pindex and resumes, and pop fetches the results.
                    const int first = n - 2 - count;
                    CS_CHECK(pdata->procs.push(pcis->callback_data, cs + first, count));
                    n = first;
                    save();
                    return 2;
                }
                }
                break;
            }
            case 17:  // pop
                // Results that an OtherSubr handled here left on the stack need no fetching; each
                // such pop just uses up one count.
                if (pcis->ignore_pops > 0) {
                    --pcis->ignore_pops;
                    break;
                }
                if (n >= T1_MAX_CSTACK)
                    qm_return_error(qm_error_invalidfont);
                CS_CHECK(pdata->procs.pop(pcis->callback_data, &cs[n]));
                ++n;
                break;
            case 33:  // setcurrentpoint
                CS_NEED(2);
                // The operands are absolute positions in the charstring's own coordinates, so they
                // need the accent's shift and the offset of a preset side bearing. For a plain
                // glyph both are zero.
                CS_CHECK(t1_hinter__setcurrentpoint(h, cs[0] + pcis->adxy.x + pcis->origin_offset.x,
                                                    cs[1] + pcis->adxy.y + pcis->origin_offset.y));
                n = 0;
                break;
            default:
                qm_return_error(qm_error_invalidfont);
            }
            break;
        }
        default:
            qm_return_error(qm_error_invalidfont);
        }
    }
}

// Finds out whether a glyph is an accented character by scanning its charstring without drawing.
// It accepts the operators of both Type 1 and Type 2 charstrings. It returns 1 with the base code
// in chars[0] and the accent code in chars[1], 0 when there are no pieces, or a negative error;
// chars is written only with the result 1.
int qm_type1_piece_codes(qm_font_type1 *pfont, const qm_glyph_data_t *pgd, qm_char *chars)
{
    const qm_type1_data *pdata = &pfont->data;
    const int lenIV = pdata->lenIV;
    fixed cs[T1_MAX_CSTACK];
    int n = 0;
    int hints = 0;
    struct scan_frame {
        cs_reader r;
        qm_glyph_data_t gd;
        bool owned;
    } frames[T1_MAX_CALLS];
    int depth = 1;
    int code;
    frames[0].gd = *pgd;
    // The bottom frame borrows the caller's charstring, so finish() must not free it.
    frames[0].owned = false;
    if ((code = reader_start(&frames[0].r, pgd, lenIV)) < 0)
        return code;
    // Exits from the loop pass through here, which frees the subroutine data still held by open
    // frames.
    auto finish = [&](int result) {
        while (depth > 0) {
            --depth;
            if (frames[depth].owned)
                qm_glyph_data_free(&frames[depth].gd, "qm_type1_piece_codes");
        }
        return result;
    };
    for (;;) {
        cs_reader *r = &frames[depth - 1].r;
        const int c = r->next();
        if (c < 0)
            return finish(qm_error_here(qm_error_invalidfont));
        if (c >= 32) {
            if (n >= T1_MAX_CSTACK)
                return finish(qm_error_here(qm_error_invalidfont));
            if ((code = read_fixed(r, c, &cs[n])) < 0)
                return finish(code);
            ++n;
            continue;
        }
        switch (c) {
        case 28: {  // shortint
            const int b0 = r->next(), b1 = r->next();
            if (b1 < 0)
                return finish(qm_error_here(qm_error_invalidfont));
            if (n >= T1_MAX_CSTACK)
                return finish(qm_error_here(qm_error_invalidfont));
            // The two bytes form a signed 16-bit integer: 0xFF 0x38 is -200, stored as -51200.
            cs[n++] = fixed(std::int16_t((b0 << 8) | b1)) * fixed_1;
            break;
        }
        case 1:
        case 18:
        case 3:
        case 23:
            // Each stem takes two operands; the division drops an extra leading width, so 5
            // operands count as 2 stems.
            hints += n / 2;
            n = 0;
            break;
        case 19:
        case 20:  // hintmask, cntrmask
            // Operands still on the stack here are stems declared without an operator of their
            // own. The total gives the length of the mask that follows, 2 bytes for 9 stems, and
            // the mask must be skipped or its bytes would be read as operators.
            hints += n / 2;
            n = 0;
            for (int i = 0; i < (hints + 7) / 8; ++i)
                if (r->next() < 0)
                    return finish(qm_error_here(qm_error_invalidfont));
            break;
        case 10:
        case 29: {  // callsubr, callgsubr
            if (n < 1)
                return finish(qm_error_here(qm_error_invalidfont));
            const bool global = c == 29;
            const int index = fixed_to_int(cs[--n]) +
                              int(global ? pdata->gsubrNumberBias : pdata->subroutineNumberBias);
            // The depth limit also ends a subroutine that calls itself, with an error.
            if (depth >= T1_MAX_CALLS)
                return finish(qm_error_here(qm_error_invalidfont));
            scan_frame *f = &frames[depth];
            qm_glyph_data_from_null(&f->gd);
            if ((code = pdata->procs.subr_data(pfont, index, global, &f->gd)) < 0)
                return finish(code);
            // Ownership and depth are recorded before the reader starts, so a failure there still
            // frees this subroutine's data through finish().
            f->owned = true;
            ++depth;
            if ((code = reader_start(&f->r, &f->gd, lenIV)) < 0)
                return finish(code);
            break;
        }
        case 11:  // return
            if (depth <= 1)
                return finish(qm_error_here(qm_error_invalidfont));
            --depth;
            if (frames[depth].owned)
                qm_glyph_data_free(&frames[depth].gd, "qm_type1_piece_codes");
            frames[depth].owned = false;
            break;
        case 14:  // endchar
            // In a Type 2 charstring, endchar with four operands stands for seac. The codes are
            // taken from the top of the stack, since a width may lie below the four.
            if (n >= 4) {
                chars[0] = qm_char(fixed_to_int(cs[n - 2]));
                chars[1] = qm_char(fixed_to_int(cs[n - 1]));
                return finish(1);
            }
            return finish(0);
        case 12: {
            const int c2 = r->next();
            switch (c2) {
            case 6:  // seac
                if (n < 2)
                    return finish(qm_error_here(qm_error_invalidfont));
                chars[0] = qm_char(fixed_to_int(cs[n - 2]));
                chars[1] = qm_char(fixed_to_int(cs[n - 1]));
                return finish(1);
            case 16: {  // callothersubr
                if (n < 1)
                    return finish(qm_error_here(qm_error_invalidfont));
                const int num = fixed_to_int(cs[n - 1]);
                // Hint replacement leaves its subroutine number for the callsubr that follows, as
                // in the interpreter; the pop between them does nothing here. Flex and other
                // callouts end the scan with the answer that there are no pieces.
                if (num == 3)
                    n = n >= 2 ? n - 2 : 0;
                else if (num >= 12 && num <= 18)
                    n = 0;
                else
                    return finish(0);
                break;
            }
            case 17:  // pop
                break;
            case 1:
            case 2:
            case 7:
                n = 0;
                break;
            default:
                return finish(0);
            }
            break;
        }
        default:
            // Side bearing and path operators merely consume their operands, and the scan goes on
            // to the next operator.
            n = 0;
            break;
        }
    }
}

// Returns the CIDFont that a descendant Type 1 or Type 2 font belongs to, or the font itself when
// it has no parent. The type test must come first, because only those fonts have the data that the
// cast reaches.
qm_font *qm_font_parent(qm_font *font)
{
    if (font->FontType == ft_encrypted || font->FontType == ft_encrypted2) {
        qm_font_type1 *pfont = static_cast<qm_font_type1 *>(font);
        if (pfont->data.parent != nullptr)
            return pfont->data.parent;
    }
    return font;
}

// Answers pieces, widths and vertical vectors from the charstring and leaves the remaining members
// to qm_default_glyph_info. info->members tells which values were filled in. One call serves one
// writing mode: asking for WIDTH1 selects mode 1.
int qm_type1_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                        qm_glyph_info_t *info)
{
    qm_font_type1 *pfont = static_cast<qm_font_type1 *>(font);
    const int wmode = (members & GLYPH_INFO_WIDTH1) != 0 ? 1 : 0;
    const int piece_members = GLYPH_INFO_NUM_PIECES | GLYPH_INFO_PIECES;
    const int own = GLYPH_INFO_WIDTH0 | GLYPH_INFO_WIDTH1 | GLYPH_INFO_VVECTOR0 |
                    GLYPH_INFO_VVECTOR1 | GLYPH_INFO_OUTLINE_WIDTHS | piece_members;
    const int default_members = members & ~own;
    int code = 0;
    if (default_members != 0) {
        code = qm_default_glyph_info(font, glyph, pmat, default_members, info);
        if (code < 0)
            return code;
    } else {
        info->members = 0;
    }
    // Nothing is left that needs the charstring, so it is not loaded.
    if (default_members == members)
        return code;

    qm_glyph_data_t gd;
    qm_glyph_data_from_null(&gd);
    code = pfont->data.procs.glyph_data(pfont, glyph, &gd);
    if (code < 0)
        return code;

    if ((members & piece_members) != 0) {
        qm_char chars[2];
        qm_glyph local[2];
        code = qm_type1_piece_codes(pfont, &gd, chars);
        if (code < 0) {
            qm_glyph_data_free(&gd, "qm_type1_glyph_info");
            return code;
        }
        info->num_pieces = 0;
        if (code > 0) {
            // A caller that wants just the number of pieces need not supply an array; the glyphs
            // then go to the local one.
            qm_glyph *pieces = (members & GLYPH_INFO_PIECES) != 0 ? info->pieces : local;
            // The null data pointer asks for the glyph alone, so there is no charstring to free.
            int code1 = pfont->data.procs.seac_data(pfont, int(chars[0]), &pieces[0], nullptr);
            int code2 = pfont->data.procs.seac_data(pfont, int(chars[1]), &pieces[1], nullptr);
            code = code1 < 0 ? code1 : code2;
            if (code < 0) {
                qm_glyph_data_free(&gd, "qm_type1_glyph_info");
                return code;
            }
            info->num_pieces = 2;
        }
        info->members |= members & piece_members;
    }

    // The shift turns the mode 0 flags into those of mode 1, which relies on each pair of flags
    // being adjacent bits.
    const int mode_members = (GLYPH_INFO_WIDTH0 | GLYPH_INFO_VVECTOR0) << wmode;
    if ((members & mode_members) != 0) {
        qm_memory_t *mem = font->memory;
        qm_type1_state *pcis = reinterpret_cast<qm_type1_state *>(
            qm_alloc_bytes(mem, sizeof(qm_type1_state), "qm_type1_glyph_info"));
        if (pcis == nullptr) {
            qm_glyph_data_free(&gd, "qm_type1_glyph_info");
            qm_return_error(qm_error_VMerror);
        }
        std::memset(static_cast<void *>(pcis), 0, sizeof(*pcis));
        qm_imager_state is;
        std::memset(static_cast<void *>(&is), 0, sizeof(is));
        is.memory = mem;
        is.flatness = 1;
        if (pmat != nullptr)
            static_cast<qm_matrix &>(is.ctm) = *pmat;
        else
            is.ctm.xx = is.ctm.yy = 1;
        qx_path path;
        qx_path_init_bbox_accumulator(&path);
        qm_type1_interp_init(pcis, &is, &path, nullptr, nullptr, true, 0, pfont);
        // The push and pop procedures get no context: nothing here runs a
        // PostScript OtherSubr.
        qm_type1_set_callback_data(pcis, nullptr);
        int index = 0;
        // The interpreter stops with 1 as soon as side bearing and width are known, so the outline
        // is not run. It is called through the font's pointer, so the font's own kind of
        // charstring is handled.
        code = pfont->data.interpret(pcis, &gd, &index);
        if (code == 1) {
            info->width[wmode].x = pcis->width.x / 256.0;
            info->width[wmode].y = pcis->width.y / 256.0;
            info->v.x = pcis->lsb.x / 256.0;
            info->v.y = pcis->lsb.y / 256.0;
            code = 0;
        } else if (code == 0) {
            info->width[wmode] = {0, 0};
            info->v = {0, 0};
        } else if (code == 2) {
            // A callout to PostScript cannot be served here, so a glyph that needs one before its
            // width is known fails with rangecheck.
            code = qm_error_here(qm_error_rangecheck);
        }
        // The frames must be freed before the memory of the state that lists them. The glyph's own
        // charstring is borrowed by the bottom frame and is freed last, at the end of the method.
        qm_type1_release(pcis);
        qm_free_object(mem, pcis, "qm_type1_glyph_info");
        if (code >= 0)
            info->members |= members & mode_members;
    } else {
        code = 0;
    }
    qm_glyph_data_free(&gd, "qm_type1_glyph_info");
    return code;
}
