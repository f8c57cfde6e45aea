// The spot analyzer device: trapezoid and contact pools reused glyph after
// glyph, the band graph built as the filler stores trapezoids (uniting a
// trapezoid with the one below when both are bounded by the same segments),
// and the stem search over it.
#include "gfx/spot_analyzer.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/refcount.h"

namespace {

constexpr int pool_limit = 10000;  // records beyond this many: VMerror

int san_open(qx_device *dev);
int san_close(qx_device *dev);

void san_get_clipping_box(qx_device *, qm_fixed_rect *pbox)
{
    pbox->p.x = pbox->p.y = min_fixed;
    pbox->q.x = pbox->q.y = max_fixed;
}

constexpr qx_device_spot_analyzer make_prototype()
{
    qx_device_spot_analyzer d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_spot_analyzer), nullptr,
                                                     "spot analyzer", 0, 0, 72.0f, 72.0f,
                                                     qx_dci_gray(1));
    qx_device_procs &p = d.procs;
    p.open_device = san_open;
    p.close_device = san_close;
    p.get_clipping_box = san_get_clipping_box;
    d.xmin = 0;
    d.xmax = -1;
    return d;
}

const qm_memory_struct_type_t st_san_trap = qm_st_simple(sizeof(qx_san_trap), "qx_san_trap");
const qm_memory_struct_type_t st_san_trap_contact =
    qm_st_simple(sizeof(qx_san_trap_contact), "qx_san_trap_contact");

// A record from a pool: the next free one, or a new one at the pool's end.
template <class T>
T *take(qx_device_spot_analyzer *d, T *&first, T *&last, T *&free_, int &count,
        const qm_memory_struct_type_t *st, const char *cname)
{
    // Records before free_ are in use, those from free_ on are spare, and a null free_ means that
    // all are in use. Taking one only moves free_ along; the record stays linked.
    if (free_) {
        T *r = free_;
        free_ = r->link;
        return r;
    }
    // Tested before the increment, so a pool can reach 10001 records; the guards of the walks
    // further down are of about that size.
    if (count > pool_limit)
        return nullptr;
    T *r = static_cast<T *>(qm_alloc_struct(d->memory, st, cname));
    if (!r)
        return nullptr;
    count++;
    r->link = nullptr;
    r->back = last;
    if (last)
        last->link = r;
    else
        first = r;
    last = r;
    return r;
}

// Gives the most recently taken record back.
template <class T>
int give_back(T *r, T *last, T *&free_)
{
    // Only the newest record can go back, since free_ marks a single border between used and spare
    // ones: it is the one before free_, or the pool's last when nothing is spare.
    T *recent = free_ ? free_->back : last;
    if (recent != r)
        return qm_error_here(qm_error_unregistered);
    free_ = r;
    return 0;
}

template <class T>
void free_pool(qx_device_spot_analyzer *d, T *&first, T *&last, T *&free_, const char *cname)
{
    for (T *r = first; r;) {
        T *n = r->link;
        qm_free_object(d->memory, r, cname);
        r = n;
    }
    first = last = free_ = nullptr;
}

// The band pointer is the leftmost trapezoid and its prev the rightmost, so reaching the last one
// needs no walk.
void band_append(qx_san_trap *&band, qx_san_trap *t)
{
    if (!band) {
        band = t->next = t->prev = t;
        return;
    }
    t->prev = band->prev;
    t->next = band;
    band->prev->next = t;
    band->prev = t;
}

// Leaves t's own next and prev as they were; band_append sets them anew. Removing the only
// trapezoid makes the band null.
void band_remove(qx_san_trap *&band, qx_san_trap *t)
{
    if (t->next == t) {
        band = nullptr;
        return;
    }
    t->prev->next = t->next;
    t->next->prev = t->prev;
    if (band == t)
        band = t->next;
}

// The trapezoid after t in its band, none after the last.
qx_san_trap *band_next(qx_san_trap *band, qx_san_trap *t)
{
    return t->next == band ? nullptr : t->next;
}

int san_open(qx_device *dev)
{
    auto *d = static_cast<qx_device_spot_analyzer *>(dev);
    d->trap_buffer = d->trap_buffer_last = d->trap_free = nullptr;
    d->cont_buffer = d->cont_buffer_last = d->cont_free = nullptr;
    d->trap_buffer_count = d->cont_buffer_count = 0;
    d->bot_band = d->top_band = d->bot_current = nullptr;
    d->xmin = 0;
    d->xmax = -1;
    return 0;
}

int san_close(qx_device *dev)
{
    auto *d = static_cast<qx_device_spot_analyzer *>(dev);
    free_pool(d, d->trap_buffer, d->trap_buffer_last, d->trap_free, "free_trap_list");
    free_pool(d, d->cont_buffer, d->cont_buffer_last, d->cont_free, "free_cont_list");
    d->trap_buffer_count = d->cont_buffer_count = 0;
    d->bot_band = d->top_band = d->bot_current = nullptr;
    return 0;
}

// Unites the top band's last trapezoid with the trapezoid below it when both
// are bounded by the same segments and touch only each other.
int try_unite_last_trap(qx_device_spot_analyzer *d, fixed x)
{
    qx_san_trap *t = d->bot_current;
    if (!d->bot_band || !d->top_band || !t || !t->upper)
        return 0;
    qx_san_trap *u = d->top_band->prev;
    // x is the bottom left corner of the trapezoid about to be stored, or max_fixed when the band
    // is complete. It must lie strictly right of u, since touching corners count as contact.
    if (!(u->xrbot < x))
        return 0;
    if (!(u == d->top_band || u->prev->xrbot < u->xlbot))
        return 0;
    // The band's last trapezoid may unite too: it has no follower.
    qx_san_trap *tn = band_next(d->bot_band, t);
    if (tn && !(t->xrtop < tn->xltop))
        return 0;
    // One contact above t and one below u: otherwise the outline forks or merges here, and joining
    // the two would lose a branch.
    if (t->upper->next != t->upper || u->fork != 1)
        return 0;
    if (t->l.seg != u->l.seg || t->r.seg != u->r.seg)
        return 0;
    qx_san_trap_contact *c = t->upper;
    if (c->upper != u || c->lower != t)
        return qm_error_here(qm_error_unregistered);
    // tn was read before t changes bands, because band_append overwrites t->next.
    d->bot_current = tn;
    band_remove(d->top_band, u);
    band_remove(d->bot_band, t);
    // t is the one kept: contacts from below may already name it as their upper trapezoid, while u
    // and c are the newest records and so can be given back. It now reaches up to u's ytop.
    band_append(d->top_band, t);
    t->ytop = u->ytop;
    t->xltop = u->xltop;
    t->xrtop = u->xrtop;
    t->leftmost = t->leftmost && u->leftmost;
    t->rightmost = t->rightmost && u->rightmost;
    t->upper = nullptr;
    int code = give_back(u, d->trap_buffer_last, d->trap_free);
    if (code < 0)
        return code;
    return give_back(c, d->cont_buffer_last, d->cont_free);
}

// True when |dx| is over 0.9 of the edge's length. With dx 3 and dy 1 the ratio is 0.95, flat;
// with dx 2 and dy 1 it is 0.89, not flat. A zero-length edge is not flat.
bool flat(fixed xbot, fixed xtop, fixed ybot, fixed ytop)
{
    const double dx = (double)xtop - xbot, dy = (double)ytop - ybot;
    const double h = std::hypot(dx, dy);
    return h > 0 && std::fabs(dx) / h > 0.9;
}

bool flat_side(const qx_san_trap *t)
{
    return flat(t->xlbot, t->xltop, t->ybot, t->ytop) || flat(t->xrbot, t->xrtop, t->ybot, t->ytop);
}

// Of several trapezoids resting on t, picks the one whose bottom reaches furthest to the side
// asked for; null when nothing lies above.
qx_san_trap *upper_neighbour(const qx_san_trap *t, bool right)
{
    qx_san_trap_contact *c = t->upper;
    if (!c)
        return nullptr;
    qx_san_trap *best = c->upper;
    for (qx_san_trap_contact *k = c->next; k != c; k = k->next) {
        if (right ? k->upper->xrbot > best->xrbot : k->upper->xlbot < best->xlbot)
            best = k->upper;
    }
    return best;
}

// The starting slope is the limit: |dx| may be at most 0.2 of |dy|, so dx 10 over dy 100 qualifies
// and dx 30 does not. After that a steeper tangent wins, and of equal ones the taller.
struct side_best {
    double slope = 0.2;
    double length = 0;
    bool found = false;
};

void consider(side_best *b, fixed x0, fixed y0, fixed x1, fixed y1, fixed px, fixed py,
              const qx_segment *seg, fixed *sx, fixed *sy, const qx_segment **sseg)
{
    const double dx = (double)x1 - x0, dy = (double)y1 - y0;
    if (dy == 0)
        return;
    const double slope = std::fabs(dx) / std::fabs(dy);
    if (slope < b->slope || (slope == b->slope && std::fabs(dy) > b->length)) {
        b->slope = slope;
        b->length = std::fabs(dy);
        b->found = true;
        *sx = px, *sy = py;
        *sseg = seg;
    }
}

void side_tangents(const qx_san_trap *t, const qx_san_edge &e, side_best *b, fixed *sx, fixed *sy,
                   const qx_segment **sseg)
{
    const qx_segment *s = e.seg;
    if (!s)
        return;
    const qm_fixed_point p0 = e.from;
    // A curve offers the tangents at its two ends, each only when that end lies within the
    // trapezoid's height. Any other segment is taken as a straight line, with no such test.
    if (s->type == s_curve) {
        const auto *c = static_cast<const qx_curve_segment *>(s);
        if (p0.y >= t->ybot && p0.y <= t->ytop)
            consider(b, p0.x, p0.y, c->p1.x, c->p1.y, p0.x, p0.y, s, sx, sy, sseg);
        if (c->pt.y >= t->ybot && c->pt.y <= t->ytop)
            consider(b, c->p2.x, c->p2.y, c->pt.x, c->pt.y, c->pt.x, c->pt.y, s, sx, sy, sseg);
    } else {
        consider(b, p0.x, p0.y, s->pt.x, s->pt.y, p0.x, p0.y, s, sx, sy, sseg);
    }
}

int hint_by_tangent(qx_device_spot_analyzer *d, int side_mask, void *client_data,
                    qx_san_trap *first, qx_san_trap *last, qx_san_stem_handler handler)
{
    qx_san_stem_section ss{first->xltop, first->ytop, first->xrtop, first->ytop,
                           nullptr,      nullptr,     side_mask};
    side_best lb, rb;
    int guard = 0;
    for (qx_san_trap *t = first; t; t = upper_neighbour(t, side_mask == 2)) {
        if (side_mask & 1)
            side_tangents(t, t->l, &lb, &ss.xl, &ss.yl, &ss.l);
        if (side_mask & 2)
            side_tangents(t, t->r, &rb, &ss.xr, &ss.yr, &ss.r);
        if (t == last || ++guard > pool_limit + 1)
            break;
    }
    if (((side_mask & 1) && !lb.found) || ((side_mask & 2) && !rb.found))
        return 0;
    // A right edge in the leftmost quarter of the glyph, or a left edge in the rightmost, is
    // dropped: with xmin 0 and xmax 400, xr must be at least 100 and xl at most 300. The side not
    // sought is put 1000 units outside the glyph's extent.
    if (side_mask == 2) {
        if (!(ss.xr >= ((std::int64_t)3 * d->xmin + d->xmax) / 4))
            return 0;
        ss.xl = d->xmin - 1000;
    } else if (side_mask == 1) {
        if (!(ss.xl <= ((std::int64_t)3 * d->xmax + d->xmin) / 4))
            return 0;
        ss.xr = d->xmax + 1000;
    }
    const int code = handler(client_data, &ss);
    return code < 0 ? code : 0;
}

}  // namespace

constinit const qx_device_spot_analyzer qx_spot_analyzer_device = make_prototype();
const qm_memory_struct_type_t st_device_spot_analyzer =
    qm_st_simple(sizeof(qx_device_spot_analyzer), "qx_device_spot_analyzer", qx_device_finalize);

// The open procedure serves as the device's identity, so a copy of the prototype is recognised
// too.
bool qx_is_spot_analyzer(const qx_device *dev) { return dev && dev->procs.open_device == san_open; }

int qx_san__obtain(qm_memory_t *mem, qx_device_spot_analyzer **ppadev)
{
    if (*ppadev) {
        (*ppadev)->lock++;
        return 0;
    }
    auto *d = static_cast<qx_device_spot_analyzer *>(
        qm_alloc_struct(mem, &st_device_spot_analyzer, "qx_san__obtain"));
    if (!d)
        qm_return_error(qm_error_VMerror);
    qx_device_init(d, &qx_spot_analyzer_device, mem, false);
    d->lock = 0;
    d->trap_buffer = d->trap_buffer_last = d->trap_free = nullptr;
    d->cont_buffer = d->cont_buffer_last = d->cont_free = nullptr;
    const int code = qm_opendevice(d);
    if (code < 0) {
        qm_free_object(mem, d, "qx_san__obtain");
        return code;
    }
    d->lock = 1;
    *ppadev = d;
    return 0;
}

void qx_san__release(qx_device_spot_analyzer **ppadev)
{
    qx_device_spot_analyzer *d = *ppadev;
    if (!d) {
        eprintf_program_ident(qm_program_name(), qm_revision_number());
        errprintf_nomem("Extra call to qx_san__release.");
        return;
    }
    if (--d->lock < 0) {
        emprintf_program_ident(d->memory, qm_program_name(), qm_revision_number());
        errprintf(d->memory, "Wrong lock to qx_san__release.");
        return;
    }
    // The holder's pointer is cleared before the reference is dropped, as the device may be gone
    // afterwards. While other locks remain, the pointer stays valid for them.
    if (d->lock == 0) {
        *ppadev = nullptr;
        rc_decrement(static_cast<qx_device *>(d), "qx_san__release");
    }
}

// Rewinds both pools to their first record, so that all the last glyph took is spare again without
// being freed. The band pointers are dropped with it, as they point into those records.
void qx_san_begin(qx_device_spot_analyzer *d)
{
    d->bot_band = d->top_band = d->bot_current = nullptr;
    d->trap_free = d->trap_buffer;
    d->cont_free = d->cont_buffer;
}

// The graph is kept: qx_san_generate_stems can read it until the next qx_san_begin.
void qx_san_end(qx_device_spot_analyzer *) {}

int qx_san_trap_store(qx_device_spot_analyzer *d, fixed ybot, fixed ytop, fixed xlbot, fixed xrbot,
                      fixed xltop, fixed xrtop, const qx_san_edge *l, const qx_san_edge *r)
{
    int code;
    // A different ytop opens a new band. The finished one first gets a last chance to unite, with
    // max_fixed as no trapezoid follows in it, and then becomes the band below.
    if (d->top_band && d->top_band->ytop != ytop) {
        if ((code = try_unite_last_trap(d, max_fixed)) < 0)
            return code;
        d->bot_band = d->top_band;
        d->bot_current = d->bot_band;
        d->top_band = nullptr;
    }
    // A band below that does not end where this one starts is not adjacent.
    if (d->bot_band && d->bot_band->ytop != ybot)
        d->bot_band = d->bot_current = nullptr;
    // Each arrival settles the trapezoid stored before it. This has to come before the takes
    // below, because give_back accepts only the newest records.
    if (d->top_band && (code = try_unite_last_trap(d, xlbot)) < 0)
        return code;
    qx_san_trap *t = take(d, d->trap_buffer, d->trap_buffer_last, d->trap_free,
                          d->trap_buffer_count, &st_san_trap, "trap_reserve");
    if (!t)
        qm_return_error(qm_error_VMerror);
    t->ybot = ybot, t->ytop = ytop, t->xlbot = xlbot, t->xrbot = xrbot, t->xltop = xltop,
    t->xrtop = xrtop;
    t->l = *l;
    t->r = *r;
    t->upper = nullptr;
    t->fork = 0;
    t->visited = false;
    t->leftmost = t->rightmost = true;
    if (d->top_band) {
        d->top_band->rightmost = false;
        t->leftmost = false;
    }
    band_append(d->top_band, t);
    // Trapezoids arrive left to right, so a lower one whose top ends left of this one can touch no
    // later one either and is passed for good.
    while (d->bot_current && d->bot_current->xrtop < xlbot)
        d->bot_current = band_next(d->bot_band, d->bot_current);
    // Corners that merely meet make a contact. bot_current is not moved here, because a wide lower
    // trapezoid may also carry the next one stored.
    for (qx_san_trap *b = d->bot_current; b && b->xltop <= xrbot; b = band_next(d->bot_band, b)) {
        qx_san_trap_contact *c = take(d, d->cont_buffer, d->cont_buffer_last, d->cont_free,
                                      d->cont_buffer_count, &st_san_trap_contact, "cont_reserve");
        if (!c)
            qm_return_error(qm_error_VMerror);
        c->lower = b;
        c->upper = t;
        // b->upper stays on the first contact and new ones go in before it, at the end of the
        // circle, so contacts run left to right.
        if (!b->upper) {
            b->upper = c->next = c->prev = c;
        } else {
            c->prev = b->upper->prev;
            c->next = b->upper;
            b->upper->prev->next = c;
            b->upper->prev = c;
        }
        t->fork++;
    }
    const fixed lo = std::min(xlbot, xltop), hi = std::max(xrbot, xrtop);
    if (d->xmin > d->xmax) {
        d->xmin = lo;
        d->xmax = hi;
    } else {
        d->xmin = std::min(d->xmin, lo);
        d->xmax = std::max(d->xmax, hi);
    }
    return 0;
}

int qx_san_generate_stems(qx_device_spot_analyzer *d, bool overall_hints, void *client_data,
                          qx_san_stem_handler handler)
{
    if (overall_hints) {
        // One-sided stems along the outermost edges, left sides then right.
        for (int side = 0; side < 2; side++) {
            const bool right = side == 1;
            auto outer = [&](const qx_san_trap *k) { return right ? k->rightmost : k->leftmost; };
            auto flat_on = [&](const qx_san_trap *k) {
                return right ? flat(k->xrbot, k->xrtop, k->ybot, k->ytop)
                             : flat(k->xlbot, k->xltop, k->ybot, k->ytop);
            };
            // Used records run from the pool's head to trap_free, or to the end when that is null.
            // They lie in storing order, lower bands first, so a chain is entered from below.
            for (qx_san_trap *t = d->trap_buffer; t && t != d->trap_free; t = t->link) {
                if (t->visited || !outer(t) || flat_on(t))
                    continue;
                t->visited = true;
                qx_san_trap *last = t;
                for (int guard = 0; guard <= pool_limit; guard++) {
                    qx_san_trap *u = upper_neighbour(last, right);
                    if (!u || !outer(u))
                        break;
                    if (flat_on(u)) {
                        u->visited = true;
                        break;
                    }
                    if (right ? u->xrbot != last->xrtop : u->xlbot != last->xltop)
                        break;
                    u->visited = true;
                    last = u;
                }
                if (outer(last)) {
                    const int code =
                        hint_by_tangent(d, right ? 2 : 1, client_data, t, last, handler);
                    if (code < 0)
                        return code;
                }
            }
            // The marks served this side only; the next side and the two-sided search below start
            // with none.
            for (qx_san_trap *t = d->trap_buffer; t && t != d->trap_free; t = t->link)
                t->visited = false;
        }
    }
    for (qx_san_trap *t = d->trap_buffer; t && t != d->trap_free; t = t->link) {
        if (t->visited)
            continue;
        if (flat_side(t)) {
            t->visited = true;
            continue;
        }
        qx_san_trap *last = t;
        int guard = 0;
        // The chain goes on only through a single contact each way with both corners meeting, so
        // it forms one strip without branches. A flat-sided trapezoid ends it and is marked, as it
        // can start no stem.
        while (last->upper && last->upper->next == last->upper && ++guard <= pool_limit + 1) {
            qx_san_trap *u = last->upper->upper;
            if (flat_side(u)) {
                u->visited = true;
                break;
            }
            if (u->fork > 1 || u->xlbot != last->xltop || u->xrbot != last->xrtop)
                break;
            u->visited = true;
            last = u;
        }
        double L = 0, A = 0;
        for (qx_san_trap *k = t;; k = k->upper->upper) {
            const double mid = ((double)k->xltop + k->xrtop) / 2 -
                               ((double)k->xlbot + k->xrbot) / 2;
            const double h = (double)k->ytop - k->ybot;
            L += std::hypot(mid, h);
            A += (((double)k->xrbot - k->xlbot) + ((double)k->xrtop - k->xltop)) * h / 2;
            if (k == last)
                break;
        }
        // L is the length along the chain's middle and A its area, so A / L is the mean width, and
        // a stem must be longer than half of it. A box 100 wide and 40 high fails, as 40 is not
        // above 50; at 60 high it passes. Testing L first avoids a division by zero.
        if (L > 0 && L > 0.5 * A / L) {
            const int code = hint_by_tangent(d, 3, client_data, t, last, handler);
            if (code < 0)
                return code;
        }
        t->visited = true;
    }
    return 0;
}
