// The PDF interpreter's native operators: .pdfinkpath turns the points of an
// ink annotation into one smooth path of Bezier curves; .saslprep prepares a
// password of an AES-256 document as its key derivation asks. The table also
// lists the cross-reference operators (psi/ipdfxref.cpp).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gstate.h"
#include "psgfx/psgfx.h"
#include "psgfx/saslprep_glue.h"
#include "psi/ipdfxref.h"
#include "psi/istack.h"

namespace {

struct pt {
    double x, y;
};

pt operator+(pt a, pt b) { return {a.x + b.x, a.y + b.y}; }
pt operator-(pt a, pt b) { return {a.x - b.x, a.y - b.y}; }
pt operator*(pt a, double k) { return {a.x * k, a.y * k}; }
double dist(pt a, pt b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The curve from p1 to p2 between its neighbours p0 and p3: the tangents at
// the ends follow the midpoints of the neighbouring segments, weighted by
// their lengths.
int ink_segment(qm_state *pgs, pt p0, pt p1, pt p2, pt p3)
{
    const pt c1 = (p0 + p1) * 0.5, c2 = (p1 + p2) * 0.5, c3 = (p2 + p3) * 0.5;
    const double l1 = dist(p0, p1), l2 = dist(p1, p2), l3 = dist(p2, p3);
    const double k1 = l1 / (l1 + l2), k2 = l2 / (l2 + l3);
    const pt m1 = c1 + (c2 - c1) * k1, m2 = c2 + (c3 - c2) * k2;
    const pt a = ((c2 - m1) + m1) + p1 - m1;
    const pt b = ((c2 - m2) + m2) + p2 - m2;
    return qm_curveto(pgs, a.x, a.y, b.x, b.y, p2.x, p2.y);
}

// mark x1 y1 ... xn yn .pdfinkpath -
int zpdfinkpath(i_ctx_t *i_ctx_p)
{
    const unsigned count = ref_stack_counttomark(&o_stack);
    if (count == 0)
        qm_return_error(qm_error_unmatchedmark);
    const unsigned n = count - 1;
    if (n < 2 || (n & 1) != 0)
        qm_return_error(qm_error_rangecheck);
    // Repeated points are dropped first: a segment of length 0 has no
    // direction and would divide by zero.
    std::vector<pt> pts;
    pts.reserve(n / 2);
    for (unsigned i = n; i > 0; i -= 2) {
        pt p;
        int code = real_param(ref_stack_index(&o_stack, i - 1), &p.x);
        if (code < 0 || (code = real_param(ref_stack_index(&o_stack, i - 2), &p.y)) < 0)
            return code;
        if (pts.empty() || p.x != pts.back().x || p.y != pts.back().y)
            pts.push_back(p);
    }
    int code = qm_moveto(igs, pts[0].x, pts[0].y);
    if (code >= 0 && pts.size() == 2)
        code = qm_lineto(igs, pts[1].x, pts[1].y);
    else if (code >= 0 && pts.size() > 2) {
        const size_t last = pts.size() - 1;
        for (size_t i = 0; i < last && code >= 0; ++i) {
            const pt p1 = pts[i], p2 = pts[i + 1];
            const pt p0 = i == 0 ? p1 * 2 - p2 : pts[i - 1];
            const pt p3 = i + 1 == last ? p2 * 2 - p1 : pts[i + 2];
            code = ink_segment(igs, p0, p1, p2, p3);
        }
    }
    if (code < 0)
        return code;
    ref_stack_pop(&o_stack, count);
    return 0;
}

// <string> .saslprep <string>: the password prepared by SASLprep; a text
// that is not UTF-8 or that the profile refuses is left as it is, to be
// tried as given.
int zsaslprep(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_string);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(op) == 0)
        return 0;
    std::string prepared;
    if (!qx_saslprep(op->value.const_bytes, r_size(op), &prepared))
        return 0;
    if (prepared.size() == r_size(op) &&
        std::memcmp(prepared.data(), op->value.const_bytes, prepared.size()) == 0)
        return 0;
    ref str;
    int code = qm_alloc_string_ref(imemory, &str, a_all, unsigned(prepared.size()), "zsaslprep");
    if (code < 0)
        return code;
    if (!prepared.empty())
        std::memcpy(str.value.bytes, prepared.data(), prepared.size());
    ref_assign(op, &str);
    return 0;
}

}  // namespace

extern const op_def zpdfops_op_defs[] = {{"0.pdfinkpath", zpdfinkpath},
                                         {"1.saslprep", zsaslprep},
                                         {"2.pdfxrefscan", zpdfxrefscan},
                                         {"5.pdfxrefstore", zpdfxrefstore},
                                         {"7.pdfxrefverify", zpdfxrefverify},
                                         {"8.pdfxrefleaf", zpdfxrefleaf},
                                         {nullptr, nullptr}};
