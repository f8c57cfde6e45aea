// User paths (interpreting them, making them from the current path) and the
// insideness tests, which paint into a hit-detection device that stops at
// the first pixel instead of painting.
#include <climits>
#include <cstring>

#include "color/color_space.h"
#include "device/device_forward.h"
#include "gfx/gstate_paint.h"
#include "gfx/path_arc.h"
#include "gfx/path_rewrite.h"
#include "gfx/path_stroke.h"
#include "gfx/rect_ops.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/iopdef.h"

namespace {

// ---- The user-path operators ------------------------------------------------

// States of a user path, as bits.
enum : unsigned { ups_start = 1, ups_ucache = 2, ups_setbbox = 4, ups_path = 8 };

// The values serve both as indexes into up_data and as the operator bytes of an encoded user path,
// from 0 for setbbox to 11 for ucache. Reordering them would change how encoded paths are read.
enum up_opcode : int {
    upc_setbbox,
    upc_moveto,
    upc_rmoveto,
    upc_lineto,
    upc_rlineto,
    upc_curveto,
    upc_rcurveto,
    upc_arc,
    upc_arcn,
    upc_arct,
    upc_closepath,
    upc_ucache,
    upc_count
};

// One row of the user-path grammar: states_before is a mask of the states in which the operator
// may appear, state_after the single state it leaves.
struct up_data_t {
    const char *name;
    int num_args;
    unsigned states_before;
    unsigned state_after;
};
// Drawing may start only once setbbox has been seen. For "ucache setbbox moveto" the state goes 1,
// 2, 4, 8; a setbbox after that fails, as its mask 1 | 2 has no bit in common with 8.
constexpr unsigned ups_drawing = ups_setbbox | ups_path;
const up_data_t up_data[upc_count] = {
    {"setbbox", 4, ups_start | ups_ucache, ups_setbbox},
    {"moveto", 2, ups_drawing, ups_path},
    {"rmoveto", 2, ups_drawing, ups_path},
    {"lineto", 2, ups_drawing, ups_path},
    {"rlineto", 2, ups_drawing, ups_path},
    {"curveto", 6, ups_drawing, ups_path},
    {"rcurveto", 6, ups_drawing, ups_path},
    {"arc", 5, ups_drawing, ups_path},
    {"arcn", 5, ups_drawing, ups_path},
    {"arct", 5, ups_drawing, ups_path},
    {"closepath", 0, ups_drawing, ups_path},
    {"ucache", 0, ups_start, ups_ucache},
};

// Runs one user-path operator on the current path.
int up_run(qm_state *pgs, int opcode, const double *v)
{
    // The caller must have filled as many entries of v as the opcode's num_args. ucache falls to
    // the default and does nothing, since it matters only to the state check. arct, unlike arcto,
    // gives back no tangent points, hence the null last argument.
    switch (opcode) {
    case upc_setbbox:
        return qm_setbbox(pgs, v[0], v[1], v[2], v[3]);
    case upc_moveto:
        return qm_moveto(pgs, v[0], v[1]);
    case upc_rmoveto:
        return qm_rmoveto(pgs, v[0], v[1]);
    case upc_lineto:
        return qm_lineto(pgs, v[0], v[1]);
    case upc_rlineto:
        return qm_rlineto(pgs, v[0], v[1]);
    case upc_curveto:
        return qm_curveto(pgs, v[0], v[1], v[2], v[3], v[4], v[5]);
    case upc_rcurveto:
        return qm_rcurveto(pgs, v[0], v[1], v[2], v[3], v[4], v[5]);
    case upc_arc:
        return qm_arc(pgs, v[0], v[1], v[2], v[3], v[4]);
    case upc_arcn:
        return qm_arcn(pgs, v[0], v[1], v[2], v[3], v[4]);
    case upc_arct:
        return qm_arcto(pgs, v[0], v[1], v[2], v[3], v[4], nullptr);
    case upc_closepath:
        return qm_closepath(pgs);
    default:
        return 0;
    }
}

// The opcode of an operator ref, or -1 when it is none of the twelve.
int up_opcode_of(const ref *pop)
{
    // The operator is recognised by the name in its definition, after checking that the
    // definition's procedure is the one the ref holds. An operator outside up_data gives -1, which
    // the caller turns into a typecheck.
    if (!r_has_type(pop, t_operator) || !r_has_attr(pop, a_executable))
        return -1;
    const op_def *def = op_index_def(op_index(pop));
    if (def == nullptr || def->proc != pop->value.opproc)
        return -1;
    for (int i = 0; i < upc_count; ++i)
        if (std::strcmp(op_def_name(def), up_data[i].name) == 0)
            return i;
    return -1;
}

// Checks the state for an opcode; in compatible mode a misplaced ucache is
// accepted (start or after ucache) or ignored (*pskip).
int up_check_state(int opcode, unsigned *pstate, bool compatible, bool *pskip)
{
    *pskip = false;
    // Compatible mode bypasses the table for ucache: in state 1 or 2 the state becomes 2, while
    // after setbbox or a drawing operator the state stays and the caller is told not to run it.
    if (opcode == upc_ucache && compatible) {
        if (*pstate & (ups_start | ups_ucache))
            *pstate = ups_ucache;
        else
            *pskip = true;
        return 0;
    }
    // The state is advanced here, before the operator runs, so a caller must abandon the path if
    // running it then fails.
    if (!(up_data[opcode].states_before & *pstate))
        qm_return_error(qm_error_typecheck);
    *pstate = up_data[opcode].state_after;
    return 0;
}

int upath_append_encoded(i_ctx_t *i_ctx_p, const ref *pnums, const ref *pops, bool compatible,
                         unsigned *pstate)
{
    int format = 0;
    const int count = gfx_num_array_count(i_ctx_p, pnums, &format);
    if (count < 0)
        return count;
    if (!r_has_attr(pops, a_read))
        qm_return_error(qm_error_invalidaccess);
    // index runs through the number array across all the operators, while repeat holds the count
    // that applies to the next operator byte.
    unsigned index = 0;
    int repeat = 1;
    for (unsigned i = 0; i < r_size(pops); ++i) {
        const int byte = pops->value.const_bytes[i];
        // A byte from 33 up is a repeat count plus 32: the bytes 35, 3 mean three linetos, which
        // take six numbers. Byte 32 is no count and falls through to the rangecheck below, as do
        // 12 to 31.
        if (byte >= 33) {
            repeat = byte - 32;
            continue;
        }
        if (byte >= upc_count)
            qm_return_error(qm_error_rangecheck);
        bool skip = false;
        int code = up_check_state(byte, pstate, compatible, &skip);
        if (code < 0)
            return code;
        for (; repeat > 0; --repeat) {
            double v[6];
            for (int k = 0; k < up_data[byte].num_args; ++k) {
                // Running out of numbers is an error even in the middle of an operator; the
                // segments already added stay in the current path, which the callers discard or
                // restore.
                if (index >= unsigned(count))
                    qm_return_error(qm_error_rangecheck);
                if ((code = gfx_num_array_get(i_ctx_p, pnums, format, index++, &v[k])) < 0)
                    return code;
            }
            if (!skip && (code = up_run(igs, byte, v)) < 0)
                return code;
        }
        // The loop above has counted repeat down to 0; without this the next operator byte lacking
        // a count of its own would not run at all.
        repeat = 1;
    }
    return 0;
}

int upath_append_ordinary(i_ctx_t *i_ctx_p, const ref *oupath, bool compatible, unsigned *pstate)
{
    const unsigned n = r_size(oupath);
    if (n == 0)
        qm_return_error(qm_error_typecheck);
    // Six entries are enough for the longest operand list, that of curveto and rcurveto. Numbers
    // gather here until an operator uses them.
    double v[6];
    int argc = 0;
    for (unsigned i = 0; i < n; ++i) {
        ref elt;
        int code = array_get(imemory, oupath, long(i), &elt);
        if (code < 0)
            return code;
        if (r_has_type(&elt, t_integer) || r_has_type(&elt, t_real)) {
            // A seventh number in a row can belong to no operator, and this test also keeps the
            // store below within v.
            if (argc == 6)
                qm_return_error(qm_error_typecheck);
            v[argc++] = r_has_type(&elt, t_integer) ? double(elt.value.intval)
                                                    : double(elt.value.realval);
            continue;
        }
        const ref *pop = &elt;
        ref *pvalue = nullptr;
        if (r_has_type(&elt, t_name)) {
            // Names are looked up in systemdict alone and not through the dictionary stack, so a
            // program's own definition of moveto does not change what a user path means. Literal
            // names are refused.
            if (!r_has_attr(&elt, a_executable) || dict_find(systemdict, &elt, &pvalue) <= 0)
                qm_return_error(qm_error_typecheck);
            pop = pvalue;
        }
        const int opcode = up_opcode_of(pop);
        // The count must match exactly: "10 20 30 lineto" arrives with argc 3 against 2 and gives
        // typecheck, rather than using the top two numbers as the plain operator would.
        if (opcode < 0 || argc != up_data[opcode].num_args)
            qm_return_error(qm_error_typecheck);
        bool skip = false;
        if ((code = up_check_state(opcode, pstate, compatible, &skip)) < 0)
            return code;
        // A missing current point, as when lineto directly follows setbbox, is reported as
        // rangecheck, because the fault lies in the user path's contents.
        if (!skip && (code = up_run(igs, opcode, v)) < 0)
            return code == qm_error_nocurrentpoint ? qm_error_here(qm_error_rangecheck) : code;
        argc = 0;
    }
    // Numbers left over with no operator after them make the path malformed.
    if (argc != 0)
        qm_return_error(qm_error_typecheck);
    return 0;
}

}  // namespace

int upath_append(const ref *oupath, i_ctx_t *i_ctx_p, bool compatible)
{
    if (!r_is_array(oupath))
        return check_type_failed(oupath);
    if (!r_has_attr(oupath, a_read))
        qm_return_error(qm_error_invalidaccess);
    // The old path is lost from here on, even if the user path proves faulty. Callers in this file
    // therefore work inside a gsave, and in_aperture also sets the path aside first.
    int code = qm_newpath(igs);
    if (code < 0)
        return code;
    unsigned state = ups_start;
    ref second;
    make_null(&second);
    // Two elements of which the second is a string mean the encoded form, numbers then operator
    // bytes. Anything else is read as an ordinary path, which also reports an element that could
    // not be fetched here.
    if (r_size(oupath) == 2 && array_get(imemory, oupath, 1, &second) >= 0 &&
        r_has_type(&second, t_string)) {
        ref nums;
        if ((code = array_get(imemory, oupath, 0, &nums)) < 0)
            return code;
        code = upath_append_encoded(i_ctx_p, &nums, &second, compatible, &state);
    } else {
        code = upath_append_ordinary(i_ctx_p, oupath, compatible, &state);
    }
    if (code < 0)
        return code;
    // The state bits grow in grammar order, so a value below ups_setbbox means that neither
    // setbbox nor anything after it was seen.
    if (state < ups_setbbox)
        qm_return_error(qm_error_typecheck);
    if (compatible && state == ups_setbbox && igs->path->bbox_set) {
        // A path of only setbbox: a point at the box's lower left.
        qm_rect box;
        if ((code = qm_upathbbox(igs, &box, false)) >= 0)
            code = qm_moveto(igs, box.p.x, box.p.y);
        if (code < 0)
            return code;
    }
    return 0;
}

namespace {

bool cpsi(i_ctx_t *i_ctx_p) { return qm_currentcpsimode(imemory); }

// ---- Making user paths ------------------------------------------------------

int make_name(i_ctx_t *i_ctx_p, const char *str, ref *pref)
{
    // The name is made executable so that the array can be read back as a user path:
    // upath_append_ordinary refuses literal names.
    const int code = names_enter_string(the_name_table(imemory), str, pref);
    if (code < 0)
        return code;
    r_set_attrs(pref, a_executable);
    return 0;
}

}  // namespace

// The points and operator names of the current path, in user space, after
// an optional prefix; with ops the elements are the systemdict operators.
int make_upath(i_ctx_t *i_ctx_p, ref *rupath, bool with_ucache, bool ops_not_names)
{
    qm_state *pgs = igs;
    qm_rect box{};
    int code = 0;
    if (!ops_not_names) {
        // A user path must open with its box, so one is needed even for an empty path. With no
        // current point the box becomes 0 0 0 0, except in CPSI mode, where the error stands.
        code = qm_upathbbox(pgs, &box, true);
        if (code < 0) {
            if (code != qm_error_nocurrentpoint || cpsi(i_ctx_p))
                return code;
            box = {{0, 0}, {0, 0}};
        }
    }
    // Count the elements.
    qm_path_enum penum{};
    penum.memory = pgs->memory;
    if ((code = qm_path_enum_copy_init(&penum, pgs, false)) < 0)
        return code;
    // The 5 is for four box numbers and setbbox. A moveto, lineto and closepath add 3 + 3 + 1 = 7,
    // which makes 12 elements, or 13 with ucache. The allocation below relies on this count being
    // exact.
    unsigned long size = ops_not_names ? 0 : 5 + (with_ucache ? 1 : 0);
    qm_point pts[3];
    for (;;) {
        code = qm_path_enum_next(&penum, pts);
        if (code <= 0)
            break;
        size += code == qs_pe_curveto ? 7 : code == qs_pe_closepath ? 1 : 3;
    }
    if (code < 0)
        return code;
    if (size > 65535 && !ops_not_names)
        qm_return_error(qm_error_limitcheck);
    // The position in this list is the code the path enumerator returns for that kind of segment,
    // so ops can be indexed by it directly; slot 0 is not used.
    static const char *const op_names[] = {nullptr, "moveto", "lineto", "curveto", "closepath"};
    ref ops[5];
    for (int i = 1; i <= 4; ++i) {
        if (ops_not_names) {
            ref nref, *pvalue = nullptr;
            if ((code = names_enter_string(the_name_table(imemory), op_names[i], &nref)) < 0)
                return code;
            if (dict_find(systemdict, &nref, &pvalue) <= 0)
                qm_return_error(qm_error_undefined);
            ops[i] = *pvalue;
        } else if ((code = make_name(i_ctx_p, op_names[i], &ops[i])) < 0) {
            return code;
        }
    }
    // With operators the elements go into leaves of at most 65535 each.
    const unsigned new_mask = imemory_new_mask(iimemory);
    const unsigned leaf_max = 65535;
    ref master, leaf;
    unsigned nleaves = 1, fill = 0, leaf_index = 0;
    if (ops_not_names) {
        // Rounds up: 70000 elements give (70000 + 65534) / 65535 = 2 leaves. An empty path gives
        // no leaves and an empty master array.
        nleaves = unsigned((size + leaf_max - 1) / leaf_max);
        if (nleaves > 65535)
            qm_return_error(qm_error_limitcheck);
        if ((code = qm_alloc_ref_array(imemory, &master, a_all, nleaves, "zgetpath_master")) < 0)
            return code;
        for (unsigned i = 0; i < nleaves; ++i)
            make_null_new(master.value.refs + i, new_mask);
    } else if ((code = qm_alloc_ref_array(imemory, &leaf, a_all | a_executable, unsigned(size),
                                          "make_upath")) < 0) {
        return code;
    }
    // Null means that the current leaf is full, which can happen only in the operator form. The
    // name form has one array of exactly size elements and does no bounds test.
    auto next_slot = [&]() -> ref * {
        if (ops_not_names && fill == r_size(&leaf)) {
            return nullptr;
        }
        return leaf.value.refs + fill++;
    };
    unsigned long remaining = size;
    // Sized from what is still to be written: with 70000 elements the first leaf gets 65535 and
    // the second the remaining 4465. The slots are set to null first, so that none is left
    // uninitialised while the leaf is being filled.
    auto new_leaf = [&]() -> int {
        const unsigned n = unsigned(remaining < leaf_max ? remaining : leaf_max);
        const int c = qm_alloc_ref_array(imemory, &leaf, a_all, n, "zgetpath_leaf");
        if (c < 0)
            return c;
        for (unsigned i = 0; i < n; ++i)
            make_null_new(leaf.value.refs + i, new_mask);
        ref_assign(master.value.refs + leaf_index, &leaf);
        r_set_attrs(master.value.refs + leaf_index, new_mask);
        ++leaf_index;
        fill = 0;
        return 0;
    };
    // remaining must drop with each stored element, since new_leaf takes the next leaf's size from
    // it.
    auto put = [&](const ref *value) -> int {
        ref *slot = next_slot();
        if (slot == nullptr) {
            const int c = new_leaf();
            if (c < 0)
                return c;
            slot = next_slot();
        }
        ref_assign(slot, value);
        r_set_attrs(slot, new_mask);
        --remaining;
        return 0;
    };
    // Coordinates are narrowed to single precision, the form in which a real operand is held.
    auto put_real = [&](double v) {
        ref r;
        make_real(&r, float(v));
        return put(&r);
    };
    if (ops_not_names) {
        if (size > 0 && (code = new_leaf()) < 0)
            return code;
    } else {
        ref name;
        if (with_ucache) {
            if ((code = make_name(i_ctx_p, "ucache", &name)) < 0 || (code = put(&name)) < 0)
                return code;
        }
        if ((code = put_real(box.p.x)) < 0 || (code = put_real(box.p.y)) < 0 ||
            (code = put_real(box.q.x)) < 0 || (code = put_real(box.q.y)) < 0 ||
            (code = make_name(i_ctx_p, "setbbox", &name)) < 0 || (code = put(&name)) < 0)
            return code;
    }
    // The counting pass has used up the enumerator, so it is set up again for the same path, which
    // must not change between the two passes.
    qm_path_enum_copy_init(&penum, pgs, false);
    for (;;) {
        const int pe = qm_path_enum_next(&penum, pts);
        if (pe <= 0) {
            code = pe;
            break;
        }
        // The points come before their operator, as in the source form: a curve writes six reals,
        // a closepath none.
        const int npts = pe == qs_pe_curveto ? 3 : pe == qs_pe_closepath ? 0 : 1;
        for (int i = 0; i < npts && code >= 0; ++i)
            if ((code = put_real(pts[i].x)) >= 0)
                code = put_real(pts[i].y);
        if (code >= 0)
            code = put(&ops[pe]);
        if (code < 0)
            break;
    }
    // code is 0 at the normal end of the path and negative after any failure, so *rupath is
    // assigned only when the whole array has been filled.
    if (code < 0)
        return code;
    *rupath = ops_not_names ? master : leaf;
    return 0;
}

namespace {

// ---- Insideness ------------------------------------------------------------

// Installs a hit-detection device as the current device.
int install_hit_device(qm_state *pgs)
{
    // This replaces the device and colour of the graphics state, so it must run inside a gsave
    // whose grestore brings the caller's back. The huge width and height keep the device's own
    // bounds from cutting off the aperture.
    qx_device *hdev = nullptr;
    int code = qm_copydevice(&hdev, &qm_hit_device, pgs->memory);
    if (code < 0)
        return code;
    rc_init_free(hdev, pgs->memory, 0, rc_free_struct_only);
    hdev->width = hdev->height = INT_MAX;
    qx_device_fill_in_procs(hdev);
    qx_set_device_color_1(pgs);
    qx_set_device_only(pgs, hdev);
    qm_state_update_device(pgs);
    return 0;
}

// Clips to the aperture at op (x y, or a user path) inside the caller's
// gsave; *pnops gets the operands it takes.
int in_aperture(i_ctx_t *i_ctx_p, os_ptr op, int *pnops)
{
    qm_state *pgs = igs;
    int code;
    if (r_has_type(op, t_integer) || r_has_type(op, t_real)) {
        // The point is taken to device space and widened to the pixel that holds it: a device
        // point of 10.3, 20.8 clips to the square from 10, 20 to 11, 21. Painting then scores a
        // hit only if it touches that pixel.
        double v[2];
        if ((code = num_params(op, 2, v)) < 0)
            return code;
        qm_point dpt;
        if ((code = qm_transform(pgs, v[0], v[1], &dpt)) < 0)
            return code;
        qm_fixed_point fpt;
        if ((code = qx_point_to_fixed_path(dpt.x, dpt.y, true, &fpt)) < 0)
            return code;
        const fixed px = fixed_floor(fpt.x), py = fixed_floor(fpt.y);
        qm_fixed_rect box = {{px, py}, {px + fixed_1, py + fixed_1}};
        if ((code = qx_clip_to_rectangle(pgs, &box)) < 0)
            return code;
        *pnops = 2;
    } else {
        if (op < osbot)
            qm_return_error(qm_error_stackunderflow);
        // upath_append empties the current path, but that path is the one to be tested. It is set
        // aside in kept while the aperture is built and made into a clip, then put back whether or
        // not that worked.
        qx_path kept;
        if ((code = qx_path_init_local(&kept, pgs->path->memory)) < 0)
            return code;
        if ((code = qx_path_assign_preserve(&kept, pgs->path)) < 0) {
            qx_path_free(&kept, "in_aperture");
            return code;
        }
        code = upath_append(op, i_ctx_p, false);
        if (code >= 0)
            code = qx_clip_to_path(pgs);
        const int rcode = qx_path_assign_free(pgs->path, &kept);
        if (code < 0)
            return code;
        // An error from the aperture itself takes precedence over one from putting the path back.
        if (rcode < 0)
            return rcode;
        *pnops = 1;
    }
    return install_hit_device(pgs);
}

// Replaces nops operands ending at op by the answer of a paint call: -99
// (a hit) true, 0 false.
int in_answer(i_ctx_t *i_ctx_p, os_ptr op, int nops, int code)
{
    // A hit arrives as an error code because that is how the device stops the painting early, so
    // it must be told apart from real errors before they are returned.
    if (code != qm_hit_detected && code < 0)
        return code;
    // The answer overwrites the deepest operand. For a point, nops is 2, so the boolean goes to op
    // - 1 and becomes the new top.
    make_bool(op - nops + 1, code == qm_hit_detected);
    osp = op - nops + 1;
    return 0;
}

typedef int (*paint_proc)(qm_state *);

// x y | userpath  in*  bool
int in_path(i_ctx_t *i_ctx_p, paint_proc paint)
{
    os_ptr op = osp;
    // The clip, the hit device and whatever painting does to the path all vanish with the
    // grestore, which runs on failure too. The operands are touched only afterwards, in in_answer.
    int code = qm_gsave(igs);
    if (code < 0)
        return code;
    int nops = 0;
    code = in_aperture(i_ctx_p, op, &nops);
    if (code >= 0)
        code = paint(igs);
    qm_grestore(igs);
    return in_answer(i_ctx_p, op, nops, code);
}

// aperture userpath [matrix]  inu*  bool
int in_upath(i_ctx_t *i_ctx_p, paint_proc paint, bool stroke)
{
    os_ptr op = osp;
    qm_matrix m;
    // A top operand that does not read as a matrix is not an error: it is then taken to be the
    // user path itself.
    const bool with_matrix = stroke && read_matrix(imemory, op, &m) >= 0;
    os_ptr oupath = with_matrix ? op - 1 : op;
    if (oupath - 1 < osbot)
        qm_return_error(qm_error_stackunderflow);
    int code = qm_gsave(igs);
    if (code < 0)
        return code;
    int nops = 0;
    // Two gsaves are nested: the outer one keeps the caller's path from being replaced by the user
    // path, the inner one holds the clip, the device and the matrix.
    code = upath_append(oupath, i_ctx_p, false);
    if (code >= 0 && (code = qm_gsave(igs)) >= 0) {
        code = in_aperture(i_ctx_p, oupath - 1, &nops);
        // The matrix comes after both the path and the aperture, so it moves neither and changes
        // only the shape of the pen used for the stroke.
        if (code >= 0 && with_matrix)
            code = qm_concat(igs, &m);
        if (code >= 0)
            code = paint(igs);
        qm_grestore(igs);
    }
    qm_grestore(igs);
    // The aperture's operands and the path's are added up: a point, a path and a matrix make 2 + 2
    // = 4, and the answer lands at op - 3.
    return in_answer(i_ctx_p, op, nops + (with_matrix ? 2 : 1), code);
}

// Runs paint on a user path (with a matrix for strokes) inside a gsave.
int upath_paint(i_ctx_t *i_ctx_p, paint_proc paint, bool stroke)
{
    os_ptr op = osp;
    qm_matrix m;
    const bool with_matrix = stroke && read_matrix(imemory, op, &m) >= 0;
    os_ptr oupath = with_matrix ? op - 1 : op;
    int code = qm_gsave(igs);
    if (code < 0)
        return code;
    // Painting is where the CPSI handling of a misplaced ucache can apply; the other operators
    // here pass false. The gsave keeps the caller's path from both the append and the painting.
    code = upath_append(oupath, i_ctx_p, cpsi(i_ctx_p));
    if (code >= 0 && with_matrix)
        code = qm_concat(igs, &m);
    if (code >= 0)
        code = paint(igs);
    qm_grestore(igs);
    if (code < 0)
        return code;
    pop(with_matrix ? 2 : 1);
    return 0;
}

}  // namespace

// - ucache -
static int zucache(i_ctx_t *) { return 0; }

// bool upath userpath
static int zupath(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    bool with_ucache = false;
    int code = bool_param(op, &with_ucache);
    if (code < 0)
        return code;
    ref result;
    if ((code = make_upath(i_ctx_p, &result, with_ucache, false)) < 0)
        return code;
    // The array takes the place of the boolean, so the stack keeps its height.
    ref_assign(op, &result);
    return 0;
}

// - .getpath array
static int zgetpath(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // Room for the result is tested before the path is built, and the push waits until it has been
    // built, so a failure leaves the stack alone.
    check_ostack(1);
    ref result;
    const int code = make_upath(i_ctx_p, &result, false, true);
    if (code < 0)
        return code;
    push(1);
    ref_assign(op, &result);
    return 0;
}

// userpath uappend -
static int zuappend(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = qm_gsave(igs);
    if (code < 0)
        return code;
    // The user path is built in the saved copy and merged into the caller's path as the last step,
    // so a malformed one adds nothing to it.
    code = upath_append(op, i_ctx_p, false);
    if (code >= 0)
        code = qm_upmergepath(igs);
    qm_grestore(igs);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

// The last argument says whether a matrix may follow the path; only the stroke form accepts one.
static int zufill(i_ctx_t *i_ctx_p) { return upath_paint(i_ctx_p, qm_fill, false); }
static int zueofill(i_ctx_t *i_ctx_p) { return upath_paint(i_ctx_p, qm_eofill, false); }
static int zustroke(i_ctx_t *i_ctx_p) { return upath_paint(i_ctx_p, qm_stroke, true); }

// userpath [matrix] ustrokepath -: the current path becomes the outline.
static int zustrokepath(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_matrix m;
    const bool with_matrix = read_matrix(imemory, op, &m) >= 0;
    os_ptr oupath = with_matrix ? op - 1 : op;
    int code = qm_gsave(igs);
    if (code < 0)
        return code;
    code = upath_append(oupath, i_ctx_p, false);
    if (code >= 0 && with_matrix)
        code = qm_concat(igs, &m);
    if (code >= 0)
        code = qm_strokepath(igs);
    // The caller's path is emptied in the saved state before the merge, so the outline replaces it
    // instead of being added. This waits until the outline exists, so that a failure before then
    // keeps the old path.
    if (code >= 0 && (code = qm_newpath(igs->saved)) >= 0)
        code = qm_upmergepath(igs);
    qm_grestore(igs);
    if (code < 0)
        return code;
    pop(with_matrix ? 2 : 1);
    return 0;
}

static int zinfill(i_ctx_t *i_ctx_p) { return in_path(i_ctx_p, qm_fill); }
static int zineofill(i_ctx_t *i_ctx_p) { return in_path(i_ctx_p, qm_eofill); }
static int zinstroke(i_ctx_t *i_ctx_p) { return in_path(i_ctx_p, qm_stroke); }
static int zinufill(i_ctx_t *i_ctx_p) { return in_upath(i_ctx_p, qm_fill, false); }
static int zinueofill(i_ctx_t *i_ctx_p) { return in_upath(i_ctx_p, qm_eofill, false); }
static int zinustroke(i_ctx_t *i_ctx_p) { return in_upath(i_ctx_p, qm_stroke, true); }

// Each digit is the operand count of the shortest form: infill has 1 because a user path may stand
// in place of x y, and ustroke has 1 although a matrix may follow.
extern const op_def zupath_l2_op_defs[] = {
    {"level2dict", nullptr}, {"0ucache", zucache},       {"1upath", zupath},
    {"0.getpath", zgetpath}, {"1uappend", zuappend},     {"1ufill", zufill},
    {"1ueofill", zueofill},  {"1ustroke", zustroke},     {"1ustrokepath", zustrokepath},
    {"1infill", zinfill},    {"1ineofill", zineofill},   {"1instroke", zinstroke},
    {"2inufill", zinufill},  {"2inueofill", zinueofill}, {"2inustroke", zinustroke},
    {nullptr, nullptr}};
