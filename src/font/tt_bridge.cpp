// The TrueType bridge: the reader over a Type 42 font, the allocator wrapper,
// the path export, the interpreter font of a font/matrix pair, the hinting
// choice by GridFitTT, grid fitting with the Type 1 hinter on stems from the
// spot analyzer, and the once-per-font warnings.
#include "font/tt_bridge.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor.h"
#include "font/char_cache.h"
#include "font/t1_hinter.h"
#include "gfx/gstate.h"
#include "gfx/path_fill.h"
#include "gfx/spot_analyzer.h"

namespace {

// ---- Reader ---------------------------------------------------------------------

qx_ttfReader *rd(ttfReader *r) { return static_cast<qx_ttfReader *>(r); }

// Reports an end only for a buffered glyph. While the font's own data is the source the answer is
// false, and r_read relies on the code from qm_type42_read_data instead.
bool r_eof(ttfReader *self)
{
    qx_ttfReader *r = rd(self);
    return r->extra_glyph_index != -1 && r->pos >= r->glyph_data.bits.size;
}

// Reads from the buffered glyph outline if there is one, otherwise from the Type 42 font, with pos
// counted from the start of whichever is in use. On failure the buffer is zeroed, pos stays put
// and the error is recorded, so the interpreter works on defined bytes and can learn of the
// failure from r_error.
void r_read(ttfReader *self, void *buf, int n)
{
    qx_ttfReader *r = rd(self);
    if (n <= 0)
        return;
    // A recorded error is kept and later reads do not touch the source, so the first cause is the
    // one that gets reported.
    if (r->error < 0) {
        std::memset(buf, 0, (size_t)n);
        return;
    }
    if (r->extra_glyph_index != -1) {
        const uint size = r->glyph_data.bits.size;
        // Testing pos against size first keeps the unsigned subtraction from wrapping round. With
        // a size of 10 and pos at 8, a read of 2 bytes passes and one of 3 fails.
        if (r->pos > size || size - r->pos < (uint)n) {
            r->error = qm_error_here(qm_error_invalidfont);
            std::memset(buf, 0, (size_t)n);
            return;
        }
        std::memcpy(buf, r->glyph_data.bits.data + r->pos, (size_t)n);
    } else {
        const int code =
            r->pfont ? qm_type42_read_data(r->pfont, r->pos, (uint)n, static_cast<byte *>(buf))
                     : qm_error_invalidfont;
        if (code < 0) {
            r->error = code;
            std::memset(buf, 0, (size_t)n);
            return;
        }
    }
    r->pos += (uint)n;
}

// The position is not checked here. A negative one turns into a large unsigned value, which the
// bounds test in r_read rejects for a buffered glyph.
void r_seek(ttfReader *self, int pos) { rd(self)->pos = (std::uint32_t)pos; }
int r_tell(ttfReader *self) { return (int)rd(self)->pos; }
int r_error(ttfReader *self) { return rd(self)->error; }

// Fetches a glyph's outline from the font and makes it the source for r_read. Only one glyph can
// be held, so the answer is false while one is loaded. The answer is true even if the fetch
// failed; the cause is then in the reader's error, and *p and *size are left unset.
bool r_load_glyph(ttfReader *self, int gi, const byte **p, int *size)
{
    qx_ttfReader *r = rd(self);
    if (r->extra_glyph_index != -1)
        return false;
    qm_glyph_data_from_null(&r->glyph_data);
    r->glyph_data.memory = r->pfont ? r->pfont->memory : r->memory;
    const int code = r->pfont ? r->pfont->data.get_outline(r->pfont, (uint)gi, &r->glyph_data)
                              : qm_error_invalidfont;
    // Recorded even after a failed fetch, so the slot counts as taken until r_release_glyph or
    // qx_ttfReader__Reset frees it.
    r->extra_glyph_index = gi;
    r->pos = 0;
    if (code < 0)
        r->error = code;
    else if (code > 0)
        r->error = qm_error_here(qm_error_unregistered);
    else {
        *p = r->glyph_data.bits.data;
        *size = (int)r->glyph_data.bits.size;
    }
    return true;
}

// An index other than the held one is ignored, so a repeated or mismatched release cannot free
// another glyph's data. Afterwards reads go to the font again, with pos left where it was.
void r_release_glyph(ttfReader *self, int gi)
{
    qx_ttfReader *r = rd(self);
    if (r->extra_glyph_index != gi)
        return;
    r->extra_glyph_index = -1;
    qm_glyph_data_free(&r->glyph_data, "qx_ttfReader__ReleaseExtraGlyph");
    qm_glyph_data_from_null(&r->glyph_data);
}

// get_metrics gives the side bearing in elements 0 and 1 and the advance in 2 and 3, as fractions
// of the em. Multiplying by unitsPerEm turns them into font units: an advance of 0.5 in a font of
// 2048 units becomes 1024.
int r_get_metrics(const ttfReader *self, uint gi, bool vertical, int16_t *sb, uint16_t *adv)
{
    const qx_ttfReader *r = static_cast<const qx_ttfReader *>(self);
    qm_font_type42 *f = r->pfont;
    if (!f)
        qm_return_error(qm_error_invalidfont);
    float sbw[8];
    const int code = f->data.get_metrics(f, gi, vertical ? 1 : 0, sbw);
    if (code < 0)
        return code;
    const double upem = f->data.unitsPerEm;
    // The metrics are 16-bit values of the font: a value out of their range
    // keeps its low 16 bits, as the integer casts did for those in range.
    const auto low16 = [](double v) -> uint16_t {
        // Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
        v = std::floor(v + 0.5);
        // The negated form also catches NaN, for which both comparisons are false. Converting NaN
        // or a value beyond 32 bits to int32_t would be undefined.
        if (!(v > -2147483648.0 && v < 2147483648.0))
            return 0;
        // The step through uint32_t makes the narrowing modular: 70000 becomes 4464, and -1
        // becomes 65535, which the int16_t cast for the side bearing turns back into -1.
        return uint16_t(uint32_t(int32_t(v)));
    };
    *sb = int16_t(low16(sbw[vertical ? 1 : 0] * upem));
    *adv = low16(sbw[vertical ? 3 : 2] * upem);
    return 0;
}

const qm_memory_struct_type_t st_qx_ttfReader = qm_st_simple(sizeof(qx_ttfReader), "qx_ttfReader");

// ---- Memory ---------------------------------------------------------------------

void *m_alloc_bytes(ttfMemory *self, int size, const char *cname)
{
    // The interpreter sees only the ttfMemory base, so this and the next two wrappers cast back to
    // the derived structure, which holds the real allocator.
    return qm_alloc_bytes(static_cast<qx_ttfMemory *>(self)->memory, (uint)size, cname);
}
void *m_alloc_struct(ttfMemory *self, qm_memory_type_ptr_t st, const char *cname)
{
    return qm_alloc_struct(static_cast<qx_ttfMemory *>(self)->memory, st, cname);
}
void m_free(ttfMemory *self, void *p, const char *cname)
{
    qm_free_object(static_cast<qx_ttfMemory *>(self)->memory, p, cname);
}

// ---- Export ---------------------------------------------------------------------

struct qx_ttfExport : ttfExport {
    qx_path *path;
    // The advance from e_setwidth, which grid_fit passes on to the hinter.
    qm_fixed_point w;
    // Holds the last path result. The callbacks return nothing, so they cannot stop the outliner;
    // instead, once this is negative, the drawing callbacks add nothing more to the path.
    int error;
    int monotonize;
};

// Converts to fixed by a factor of 256, so 1.5 becomes 384, and cuts any finer fraction toward
// zero. Values beyond the range are clamped, because casting them directly would be undefined.
fixed f2x(double v)
{
    const double s = v * 256;
    return s >= max_fixed ? max_fixed : s <= min_fixed ? min_fixed : (fixed)s;
}

qx_ttfExport *ex(ttfExport *e) { return static_cast<qx_ttfExport *>(e); }

void e_moveto(ttfExport *self, FloatPoint *p)
{
    qx_ttfExport *e = ex(self);
    if (e->error >= 0)
        e->error = qx_path_add_point(e->path, f2x(p->x), f2x(p->y));
}
void e_lineto(ttfExport *self, FloatPoint *p)
{
    qx_ttfExport *e = ex(self);
    if (e->error >= 0)
        e->error = qx_path_add_line(e->path, f2x(p->x), f2x(p->y));
}
void e_curveto(ttfExport *self, FloatPoint *p0, FloatPoint *p1, FloatPoint *p2)
{
    qx_ttfExport *e = ex(self);
    if (e->error < 0)
        return;
    // Only the control points and the end point are filled in; the curve starts at the path's
    // current point.
    if (e->monotonize) {
        qx_curve_segment cs{};
        cs.type = s_curve;
        cs.p1 = {f2x(p0->x), f2x(p0->y)};
        cs.p2 = {f2x(p1->x), f2x(p1->y)};
        cs.pt = {f2x(p2->x), f2x(p2->y)};
        e->error = qx_curve_monotonize(e->path, &cs);
    } else {
        e->error = qx_path_add_curve(e->path, f2x(p0->x), f2x(p0->y), f2x(p1->x), f2x(p1->y),
                                     f2x(p2->x), f2x(p2->y));
    }
}
void e_close(ttfExport *self)
{
    qx_ttfExport *e = ex(self);
    if (e->error >= 0)
        e->error = qx_path_close_subpath(e->path);
}
void e_point(ttfExport *, FloatPoint *, bool, bool) {}
void e_setwidth(ttfExport *self, FloatPoint *p)
{
    qx_ttfExport *e = ex(self);
    e->w = {f2x(p->x), f2x(p->y)};
}
void e_debugpaint(ttfExport *) {}

void DebugRepaint(ttfFont *) {}

// ---- Warnings -------------------------------------------------------------------

qm_font_type42 *base_font(qm_font_type42 *font)
{
    // Fonts derived from one root share its warning flags. The cast relies on the root of a Type
    // 42 font being a Type 42 font as well.
    return static_cast<qm_font_type42 *>(const_cast<qm_font *>(qm_font_root(font)));
}

// The stored name is counted, not terminated, so at most 47 characters are copied and a zero
// added. A font with an empty font_name is reported by its key_name.
void font_name47(const qm_font *font, char out[48])
{
    const qm_font_name &n = font->font_name.size ? font->font_name : font->key_name;
    const uint len = std::min<uint>(n.size, 47);
    std::memcpy(out, n.chars, len);
    out[len] = 0;
}

// Warns at most once for each root font, and not at all for a font opened on the design grid.
void WarnPatented(qm_font_type42 *pfont, ttfFont *ttf, const char *text)
{
    if (ttf->design_grid)
        return;
    qm_font_type42 *base = base_font(pfont);
    if (base->data.warning_patented)
        return;
    char name[48];
    font_name47(base, name);
    emprintf_program_ident(base->memory, qm_program_name(), qm_revision_number());
    errprintf(base->memory, "%s %s requires a patented True Type interpreter.\n", text, name);
    base->data.warning_patented = true;
}

// A negative gi, as passed by ttfFont__Open_aux, means that the failure belongs to the font as a
// whole and not to a glyph. Both messages share one flag, so whichever comes first silences the
// other for that root font.
void WarnBadInstruction(qm_font_type42 *pfont, int gi)
{
    qm_font_type42 *base = base_font(pfont);
    if (base->data.warning_bad_instruction)
        return;
    char name[48];
    font_name47(base, name);
    emprintf_program_ident(base->memory, qm_program_name(), qm_revision_number());
    if (gi < 0)
        errprintf(base->memory,
                  "Failed to interpret TT instructions in font %s. Continue ignoring instructions "
                  "of the font.\n",
                  name);
    else
        errprintf(
            base->memory,
            "Failed to interpret TT instructions for glyph index %d of font %s. Continue ignoring "
            "instructions of the font.\n",
            gi, name);
    base->data.warning_bad_instruction = true;
}

// ---- Matrix decomposition -------------------------------------------------------

struct decomposed {
    // The lengths of the matrix rows, used as the size at which the font is opened.
    float sx, sy;
    qm_point subpix;
    // The transform still to be applied to the outline once sx and sy have been dealt with.
    FloatMatrix post;
    // True if the outline stays on the design grid; post then keeps the whole scale of the matrix.
    bool dg;
};

// Splits a character matrix into a size for the interpreter and a remaining transform. For xx = yy
// = 12 without skew, design_grid false and an odd grid_fit_tt, sx and sy are 12 and post has unit
// scale. With an even grid_fit_tt, dg is true and post keeps the 12. A font without a directory is
// treated as setting 2.
decomposed decompose_matrix(const qm_font_type42 *font, const qm_matrix *m,
                            const qm_log2_scale_point *log2, bool design_grid)
{
    decomposed r{};
    const qm_font_dir *dir = font->dir;
    const uint gftt = dir ? dir->grid_fit_tt : 2;
    r.sx = (float)std::hypot(m->xx, m->xy);
    r.sy = (float)std::hypot(m->yx, m->yy);
    // The interpreter gets a real size only if bit 0 of grid_fit_tt is set, the caller has not
    // asked for the design grid and at least one scale is above 2.
    r.dg = (r.sx <= 2.0f && r.sy <= 2.0f) || design_grid || !(gftt & 1);
    if (dir && dir->align_to_pixels) {
        r.subpix = {0, 0};
    } else {
        auto frac = [](double t, int e) {
            const double s = std::ldexp(1.0, e);
            const double v = t / s;
            const double f = v - std::floor(v);
            return (double)(float)(f * s) / s;
        };
        r.subpix = {frac(m->tx, log2->x), frac(m->ty, log2->y)};
    }
    if (r.dg) {
        r.post = {m->xx, m->xy, m->yx, m->yy, 0, 0};
    } else {
        r.post = {m->xx / r.sx, m->xy / r.sx, m->yx / r.sy, m->yy / r.sy, 0, 0};
    }
    // The subpixel part is taken out so that it is not applied twice. With a zero log2, a tx of
    // 5.25 splits into 0.25 and 5, and a tx of -0.25 into 0.75 and -1, as floor rounds down.
    r.post.tx = m->tx - r.subpix.x;
    r.post.ty = m->ty - r.subpix.y;
    return r;
}

// Turns interpreter codes into library errors. For an unlisted code the reader's own error is
// preferred, as it names the cause of a failed read; invalidfont is used when the reader recorded
// none.
int map_open_result(int code, qx_ttfReader *r)
{
    switch (code) {
    case fNoError:
        return 0;
    case fMemoryError:
        return qm_error_here(qm_error_VMerror);
    case fUnimplemented:
        return qm_error_here(qm_error_unregistered);
    default:
        return r->error < 0 ? r->error : qm_error_here(qm_error_invalidfont);
    }
}

// ---- Grid fitting ---------------------------------------------------------------

struct stem_record {
    t1_hinter *h;
    // 0 while the path is upright, 1 while it is transposed.
    int pass;
    // Separates lower from upper stems in pass 1; pass 0 does not use it.
    fixed mid;
};

// Passes one stem found by the analyzer to the hinter. A section whose side_mask is not 3 goes in
// as an overall hint. In pass 1 a stem beginning above mid is given from its upper edge with a
// negative width, which anchors it at the top: with mid at 300, 500 to 540 goes in as 540, -40,
// while 100 to 140 goes in as 100, 40.
int stem_hint_handler(void *client, qx_san_stem_section *ss)
{
    auto *rec = static_cast<stem_record *>(client);
    if (ss->side_mask != 3)
        return t1_hinter__overall_hstem(rec->h, ss->xl, ss->xr - ss->xl, ss->side_mask);
    if (rec->pass == 0)
        return t1_hinter__vstem(rec->h, ss->xl, ss->xr - ss->xl);
    if (ss->xl <= rec->mid)
        return t1_hinter__hstem(rec->h, ss->xl, ss->xr - ss->xl);
    return t1_hinter__hstem(rec->h, ss->xr, ss->xl - ss->xr);
}

// Exchanges x and y in place, control points and stored box included, so that horizontal stems
// look vertical to the analyzer. A second call restores the path.
void transpose_path(qx_path *ppath)
{
    auto swap = [](qm_fixed_point &p) { std::swap(p.x, p.y); };
    swap(ppath->bbox.p);
    swap(ppath->bbox.q);
    for (qx_segment *s = qx_path_first_subpath(ppath); s; s = s->next) {
        swap(s->pt);
        if (s->type == s_curve) {
            auto *c = static_cast<qx_curve_segment *>(s);
            swap(c->p1);
            swap(c->p2);
        }
    }
}

// Fits an outline by its stems instead of by TrueType instructions. It draws the outline
// untransformed into ppath, lets the spot analyzer find stems for the Type 1 hinter, feeds the
// path through the hinter and has the result replace the path. The early returns release the
// hinter first, and a new one must do the same.
int grid_fit(qx_device_spot_analyzer *padev, qx_path *ppath, qm_font_type42 *pfont,
             const qm_log2_scale_point *log2, qx_ttfExport *e, ttfOutliner *o)
{
    qm_matrix m = {(float)o->post_transform.a,  (float)o->post_transform.b,
                   (float)o->post_transform.c,  (float)o->post_transform.d,
                   (float)o->post_transform.tx, (float)o->post_transform.ty};
    // A font that gives no unitsPerEm is taken to have 1024, which avoids a division by zero in
    // the scaling below.
    const double upem = pfont->data.unitsPerEm ? pfont->data.unitsPerEm : 1024;
    qm_matrix fm = pfont->FontMatrix, bfm = qm_font_root(pfont)->FontMatrix;
    // The outline is in font units while FontMatrix applies to a unit em, so both matrices are
    // scaled down: with an xx of 1 and 2048 units, one font unit maps to 1/2048.
    qm_matrix_scale(&fm, 1 / upem, 1 / upem, &fm);
    qm_matrix_scale(&bfm, 1 / upem, 1 / upem, &bfm);
    t1_hinter h;
    t1_hinter__init(&h, ppath);
    const fixed tx = f2x(m.tx), ty = f2x(m.ty);
    int code = t1_hinter__set_mapping(&h, &m, &fm, &bfm, log2->x, log2->x, 0, 0, tx, ty,
                                      pfont->dir && pfont->dir->align_to_pixels);
    // post_transform has not been changed yet at this point, so with hinting disabled the outline
    // is drawn with its normal transform.
    if (code < 0 || h.disable_hinting) {
        t1_hinter__release(&h);
        if (code < 0)
            return code;
        ttfOutliner__DrawGlyphOutline(o);
        return e->error;
    }
    // The hinter already has the real transform through set_mapping. Drawing with it as well would
    // apply it twice, so the outline goes into the path with an identity transform.
    o->post_transform = {1, 0, 0, 1, 0, 0};
    ttfOutliner__DrawGlyphOutline(o);
    if (e->error < 0) {
        t1_hinter__release(&h);
        return e->error;
    }
    // The advance is whatever e_setwidth has recorded by now; it is (0, 0) if the outliner
    // reported none.
    if ((code = t1_hinter__set_font42_data(&h, pfont->FontType, &pfont->data, false)) < 0 ||
        (code = t1_hinter__sbw(&h, 0, 0, e->w.x, e->w.y)) < 0) {
        t1_hinter__release(&h);
        return code;
    }
    qm_fixed_rect box;
    if ((code = qx_path_bbox(ppath, &box)) < 0) {
        t1_hinter__release(&h);
        return code;
    }
    qx_device_color devc;
    color_set_pure(&devc, 1);
    qx_fill_params params;
    params.rule = -1;
    params.adjust.x = params.adjust.y = 0;
    const double wd = fixed2float(box.q.x - box.p.x), ht = fixed2float(box.q.y - box.p.y);
    // Flatness follows the size of the glyph, at 1/100 of the longer side of its box: a box of
    // 1500 by 700 gives 15.
    params.flatness = (float)(std::max(wd, ht) / 100);
    stem_record rec{&h, 0, 0};
    // The analyzer finds stems in one direction only, so pass 0 collects the vertical ones and
    // pass 1 the horizontal ones from the transposed path.
    for (int pass = 0; pass < 2 && code >= 0; pass++) {
        if (pass == 1)
            transpose_path(ppath);
        rec.pass = pass;
        rec.mid = (fixed)(((std::int64_t)padev->xmin + padev->xmax) / 2);
        qx_san_begin(padev);
        code = qx_general_fill_path(padev, nullptr, ppath, &params, &devc, nullptr);
        qx_san_end(padev);
        if (code >= 0)
            code = qx_san_generate_stems(padev, false, &rec, stem_hint_handler);
        // Done even if the fill or the stem search failed, so the path always leaves the loop in
        // its own orientation.
        if (pass == 1)
            transpose_path(ppath);
    }
    if (code < 0) {
        t1_hinter__release(&h);
        return code;
    }
    qm_fixed_point prev = {0, 0};
    // The hinter takes relative coordinates as Type 1 charstrings do. A line from (100, 50) to
    // (160, 50) is passed as (60, 0), and each curve point is given relative to the point before
    // it.
    for (const qx_segment *s = qx_path_first_subpath(ppath); s && code >= 0; s = s->next) {
        switch (s->type) {
        case s_start:
            code = t1_hinter__rmoveto(&h, s->pt.x - prev.x, s->pt.y - prev.y);
            break;
        case s_line:
            code = t1_hinter__rlineto(&h, s->pt.x - prev.x, s->pt.y - prev.y);
            break;
        case s_curve: {
            const auto *c = static_cast<const qx_curve_segment *>(s);
            code = t1_hinter__rcurveto(&h, c->p1.x - prev.x, c->p1.y - prev.y, c->p2.x - c->p1.x,
                                       c->p2.y - c->p1.y, c->pt.x - c->p2.x, c->pt.y - c->p2.y);
            break;
        }
        case s_line_close:
            code = t1_hinter__closepath(&h);
            break;
        default:
            code = qm_error_here(qm_error_unregistered);
            break;
        }
        // Updated for closing segments as well, so the next subpath's move is relative to the
        // point where this one closed.
        prev = s->pt;
    }
    if (code < 0) {
        t1_hinter__release(&h);
        return code;
    }
    // The hinter was given ppath at its start and delivers the result there, so the unhinted
    // outline must be emptied out first. This has to wait until the loop above has read every
    // segment.
    qx_path_new(ppath);
    return t1_hinter__endglyph(&h);
}

}  // namespace

// ---- Public --------------------------------------------------------------------

qx_ttfReader *qx_ttfReader__create(qm_memory_t *mem)
{
    auto *r =
        static_cast<qx_ttfReader *>(qm_alloc_struct(mem, &st_qx_ttfReader, "qx_ttfReader__create"));
    if (!r)
        return nullptr;
    std::memset(static_cast<void *>(r), 0, sizeof(*r));
    r->Eof = r_eof;
    r->Read = r_read;
    r->Seek = r_seek;
    r->Tell = r_tell;
    r->Error = r_error;
    r->LoadGlyph = r_load_glyph;
    r->ReleaseGlyph = r_release_glyph;
    r->get_metrics = r_get_metrics;
    // In the zeroed structure this field would say that glyph 0 is buffered. It must be -1 before
    // the Reset below, which would otherwise try to release that glyph.
    r->extra_glyph_index = -1;
    r->memory = mem;
    qm_glyph_data_from_null(&r->glyph_data);
    qx_ttfReader__Reset(r);
    return r;
}

void qx_ttfReader__destroy(qx_ttfReader *r)
{
    if (r->extra_glyph_index != -1)
        r_release_glyph(r, r->extra_glyph_index);
    qm_free_object(r->memory, r, "qx_ttfReader__destroy");
}

// Position, error and a buffered glyph are not touched, so a reader moved to another font needs
// qx_ttfReader__Reset before it is used.
void qx_ttfReader__set_font(qx_ttfReader *r, qm_font_type42 *pfont)
{
    r->pfont = pfont;
    r->get_metrics = r_get_metrics;
}

// After creation this is the one place that clears a recorded error; without it a reader that
// failed once would go on returning zeros.
void qx_ttfReader__Reset(qx_ttfReader *r)
{
    if (r->extra_glyph_index != -1)
        r_release_glyph(r, r->extra_glyph_index);
    r->error = 0;
    r->pos = 0;
}

// Makes an interpreter font around the memory wrapper, interpreter and spot analyzer kept on the
// font directory. Each font obtains the interpreter and the analyzer once, and ttfFont__destroy
// gives both back. A failure part-way releases what was obtained, in reverse order, and returns
// null.
ttfFont *ttfFont__create(qm_font_dir *dir)
{
    qm_memory_t *mem = dir->memory;
    // Made for the first font and reused by later ones. A failure further down leaves it on the
    // directory for the next attempt.
    if (!dir->ttm) {
        auto *m = static_cast<qx_ttfMemory *>(static_cast<void *>(
            qm_alloc_bytes(mem, sizeof(qx_ttfMemory), "ttfFont__create(qx_ttfMemory)")));
        if (!m)
            return nullptr;
        m->alloc_bytes = m_alloc_bytes;
        m->alloc_struct = m_alloc_struct;
        m->free = m_free;
        m->memory = mem;
        dir->ttm = m;
    }
    auto *tti = static_cast<ttfInterpreter *>(dir->tti);
    if (ttfInterpreter__obtain(static_cast<qx_ttfMemory *>(dir->ttm), &tti) != fNoError)
        return nullptr;
    // obtain and release work on the address of a typed local, so the local has to be written back
    // after each call or the directory would keep an outdated pointer.
    dir->tti = tti;
    auto *san = static_cast<qx_device_spot_analyzer *>(dir->san);
    if (qx_san__obtain(mem, &san) < 0) {
        ttfInterpreter__release(&tti);
        dir->tti = tti;
        return nullptr;
    }
    dir->san = san;
    auto *ttf = static_cast<ttfFont *>(qm_alloc_struct(mem, &st_ttfFont, "ttfFont__create"));
    if (!ttf) {
        qx_san__release(&san);
        dir->san = san;
        ttfInterpreter__release(&tti);
        dir->tti = tti;
        return nullptr;
    }
    ttfFont__init(ttf, mem, DebugRepaint, nullptr, mem);
    return ttf;
}

// The font's own contents go first, while the interpreter and the memory wrapper still exist.
void ttfFont__destroy(ttfFont *ttf, qm_font_dir *dir)
{
    ttfFont__finit(ttf);
    qm_free_object(dir->memory, ttf, "ttfFont__destroy");
    auto *tti = static_cast<ttfInterpreter *>(dir->tti);
    ttfInterpreter__release(&tti);
    dir->tti = tti;
    auto *san = static_cast<qx_device_spot_analyzer *>(dir->san);
    qx_san__release(&san);
    dir->san = san;
    // A null tti after the release means that no font uses the interpreter any more. Only then can
    // the wrapper it was obtained with be freed.
    if (!dir->tti && dir->ttm) {
        qm_free_object(dir->memory, dir->ttm, "ttfFont__destroy(qx_ttfMemory)");
        dir->ttm = nullptr;
    }
}

// Opens ttf at the size found in char_tm. Patented or bad instructions are not fatal: the font is
// marked, a warning may be printed and 0 is returned, so the caller carries on with it.
int ttfFont__Open_aux(ttfFont *ttf, ttfInterpreter *tti, qx_ttfReader *r, qm_font_type42 *pfont,
                      const qm_matrix *char_tm, const qm_log2_scale_point *log2_scale,
                      bool design_grid)
{
    const decomposed d = decompose_matrix(pfont, char_tm, log2_scale, design_grid);
    qx_ttfReader__Reset(r);
    const int code = ttfFont__Open(tti, ttf, r, 0, d.sx, d.sy, d.dg);
    switch (code) {
    case fPatented:
        WarnPatented(pfont, ttf, "The font");
        ttf->patented = true;
        return 0;
    case fBadInstruction:
        WarnBadInstruction(pfont, -1);
        ttf->patented = true;
        return 0;
    default:
        return map_open_result(code, r);
    }
}

// Builds the outline of glyph gi in ppath and chooses how it is fitted. With grid_fit_tt at 3, a
// glyph whose instructions ran is drawn as it is and one whose instructions failed goes to
// grid_fit. With 2, both go there; with 0 or 1, neither does. design_grid rules out stem fitting
// in every case.
int qx_ttf_outline(ttfFont *ttf, qx_ttfReader *r, qm_font_type42 *pfont, int gi, const qm_matrix *m,
                   const qm_log2_scale_point *log2_scale, qx_path *ppath, bool design_grid)
{
    const uint gftt = pfont->dir ? pfont->dir->grid_fit_tt : 2;
    const decomposed d = decompose_matrix(pfont, m, log2_scale, design_grid);
    qx_ttfExport e;
    e.bPoints = false;
    e.bOutline = true;
    e.MoveTo = e_moveto;
    e.LineTo = e_lineto;
    e.CurveTo = e_curveto;
    e.Close = e_close;
    e.Point = e_point;
    e.SetWidth = e_setwidth;
    e.DebugPaint = e_debugpaint;
    e.path = ppath;
    e.w = {0, 0};
    e.error = 0;
    // The bit that allows stem fitting also has curves split into monotonic pieces as they enter
    // the path, whether or not this glyph ends up being fitted.
    e.monotonize = (gftt & 2) != 0;
    qx_ttfReader__Reset(r);
    ttfOutliner o;
    ttfOutliner__init(&o, ttf, r, &e, true, false, pfont->WMode != 0);
    const int code = ttfOutliner__Outline(&o, gi, (float)d.subpix.x, (float)d.subpix.y, &d.post);
    auto *san = static_cast<qx_device_spot_analyzer *>(pfont->dir ? pfont->dir->san : nullptr);
    // Without an analyzer, as when the font has no directory, this falls back to the plain
    // outline. The outline is drawn before e.error is read, so the result covers the drawing.
    auto fitted = [&]() {
        if (!san)
            return ttfOutliner__DrawGlyphOutline(&o), e.error;
        return grid_fit(san, ppath, pfont, log2_scale, &e, &o);
    };
    switch (code) {
    case fNoError:
        if (design_grid || (gftt & 1) || !(gftt & 2)) {
            ttfOutliner__DrawGlyphOutline(&o);
            return e.error;
        }
        return fitted();
    case fPatented:
    case fBadInstruction:
        // With bit 1 set stem fitting takes the place of the instructions, so the patent warning
        // is left out. A bad instruction is reported whatever the setting.
        if (code == fPatented && !(gftt & 2))
            WarnPatented(pfont, ttf, "Some glyphs of the font");
        if (code == fBadInstruction)
            WarnBadInstruction(pfont, gi);
        if (design_grid || !(gftt & 2)) {
            ttfOutliner__DrawGlyphOutline(&o);
            return e.error;
        }
        return fitted();
    default:
        return map_open_result(code, r);
    }
}

// Gives a font/matrix pair its reader and interpreter font. On success the pair owns both until
// qx_release_tt_interpreter; if the open fails, both are destroyed and the pair's pointers are
// null.
int qx_attach_tt_interpreter(qm_font_dir *dir, qm_font_type42 *font, cached_fm_pair *pair,
                             const qm_matrix *char_tm, const qm_log2_scale_point *log2_scale,
                             bool design_grid)
{
    pair->design_grid = design_grid;
    qx_ttfReader *r = qx_ttfReader__create(dir->memory);
    if (!r)
        qm_return_error(qm_error_VMerror);
    ttfFont *ttf = ttfFont__create(dir);
    if (!ttf) {
        qx_ttfReader__destroy(r);
        qm_return_error(qm_error_VMerror);
    }
    qm_matrix m = *char_tm;
    // Scales to the oversampled size: an xx of 12 with a log2 x of 2 becomes 48. xx and xy share
    // one factor because decompose_matrix takes sx from those two, and sy from yx and yy.
    m.xx = (float)std::ldexp(m.xx, log2_scale->x);
    m.xy = (float)std::ldexp(m.xy, log2_scale->x);
    m.yx = (float)std::ldexp(m.yx, log2_scale->y);
    m.yy = (float)std::ldexp(m.yy, log2_scale->y);
    // Opening needs only the size; with no translation the subpixel offsets come out as zero.
    m.tx = m.ty = 0;
    qx_ttfReader__set_font(r, font);
    const int code = ttfFont__Open_aux(ttf, static_cast<ttfInterpreter *>(dir->tti), r, font, &m,
                                       log2_scale, design_grid);
    // The font is attached only while it is being opened. The reader stored in the pair has none,
    // so qx_ttfReader__set_font must be called before it is used again; until then a read of font
    // data gives invalidfont.
    qx_ttfReader__set_font(r, nullptr);
    pair->ttr = r;
    pair->ttf = ttf;
    // The pointers are stored before this test so that the release finds both objects.
    if (code < 0) {
        qx_release_tt_interpreter(dir, pair);
        return code;
    }
    return 0;
}

// Accepts a pair with either pointer null and clears both afterwards, so a second call does
// nothing.
void qx_release_tt_interpreter(qm_font_dir *dir, cached_fm_pair *pair)
{
    if (pair->ttf)
        ttfFont__destroy(static_cast<ttfFont *>(pair->ttf), dir);
    if (pair->ttr)
        qx_ttfReader__destroy(static_cast<qx_ttfReader *>(pair->ttr));
    pair->ttf = pair->ttr = nullptr;
}
