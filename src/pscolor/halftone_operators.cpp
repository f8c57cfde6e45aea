// Halftone and screen operators: setscreen, setcolorscreen and .sethalftone5
// install screens whose spot functions are PostScript procedures. The
// library proposes the sample points of each cell; %screen_sample pushes
// each point and runs the procedure, %set_screen_continue hands its value
// back. The records being built live in the graphics state's memory (outside
// the collected VM) and are reached through struct refs in the frames; the
// marks' clean-ups free them when an error unwinds the execution stack.
#include <cstring>

#include "base/lib_ctx.h"
#include "color/transfer.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_order.h"
#include "halftone/ht_screen.h"
#include "pscolor/color_operators.h"
#include "psi/graphics_operands.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/igstate.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/iutil.h"

namespace {

// The placeholder spot function of the screens whose real spot function is
// a PostScript procedure sampled by the loop below.
float spot_dummy(double x, double y) { return float((x + y) / 2); }

// A screen enumerator and, when the order belongs to a device halftone being
// built, that order: it receives the finished order's fields.
struct screen_sampler {
    qm_screen_enum e;
    qx_ht_order *dest;  // none: the enumerator owns its order (setscreen)
    qm_memory_t *mem;
};

// A halftone being built by setcolorscreen or .sethalftone5 and its device
// halftone with the storage of its main order.
struct ht_build {
    qm_halftone ht;
    qx_device_halftone dht;
    qx_ht_order main;
    qm_halftone_component *comps;
    uint num_comps;
    qm_memory_t *mem;
};

void sampler_free(screen_sampler *s)
{
    if (s == nullptr)
        return;
    if (s->dest == nullptr)
        qx_ht_order_release(&s->e.order, s->mem, false);
    qm_free_object(s->mem, s, "setscreen");
}

void build_free(ht_build *b)
{
    if (b == nullptr)
        return;
    qm_memory_t *mem = b->mem;
    if (b->dht.order != nullptr)
        qx_device_halftone_release(&b->dht, mem);
    if (b->comps != nullptr)
        qm_free_object(mem, b->comps, "sethalftone_cleanup(halftone)");
    qm_free_object(mem, b, "sethalftone_cleanup(device halftone)");
}

ht_build *build_alloc(qm_memory_t *mem, client_name_t cname)
{
    auto *b = reinterpret_cast<ht_build *>(qm_alloc_bytes(mem, sizeof(ht_build), cname));
    if (b == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    b->mem = mem;
    b->ht.rc.memory = mem;
    return b;
}

// Reads frequency angle proc at op (the procedure on top).
int zscreen_params(const ref *op, qm_screen_halftone *phs)
{
    double fa[2];
    int code = num_params(op - 1, 2, fa);
    if (code < 0)
        return code;
    check_proc(*op);
    phs->frequency = float(fa[0]);
    phs->angle = float(fa[1]);
    phs->spot_function = spot_dummy;
    phs->actual_frequency = phs->actual_angle = 0;
    return 0;
}

// The sampling frame, from the bottom: mark, finishing operator (or null),
// procedure, sampler; %screen_sample on top.
constexpr int frame_size = 4;

int screen_cleanup(i_ctx_t *i_ctx_p)
{
    // The frame's entries lie just above the new top.
    ref *ep = esp + frame_size;
    if (r_has_type(ep, t_struct))
        sampler_free(static_cast<screen_sampler *>(ep->value.pstruct));
    return 0;
}

int screen_sample(i_ctx_t *i_ctx_p);
int set_screen_continue(i_ctx_t *i_ctx_p);

// Starts sampling proc into porder (the order of a device halftone, or none
// to sample into a new order of the screen's own), popping npop operands.
int zscreen_enum_init(i_ctx_t *i_ctx_p, qx_ht_order *porder, qm_screen_halftone *phs,
                      const ref *pproc, int npop, op_proc_t finish)
{
    check_estack(frame_size + 1);
    qm_memory_t *mem = igs->memory;
    auto *s = reinterpret_cast<screen_sampler *>(
        qm_alloc_bytes(mem, sizeof(screen_sampler), "setscreen"));
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->mem = mem;
    s->dest = porder;
    int code;
    if (porder != nullptr)
        code = qm_screen_enum_init_memory(&s->e, porder, igs, phs, mem);
    else
        code = qm_screen_init_memory(&s->e, igs, phs, qm_currentaccuratescreens(mem), mem);
    if (code < 0) {
        qm_free_object(mem, s, "setscreen");
        return code;
    }
    const ref proc = *pproc;
    push_mark_estack(es_other, screen_cleanup);
    ++esp;
    if (finish != nullptr)
        make_op_estack(esp, finish);
    else
        make_null(esp);
    ++esp;
    ref_assign(esp, &proc);
    ++esp;
    make_struct(esp, avm_foreign, s);
    pop(npop);
    push_op_estack(screen_sample);
    return o_push_estack;
}

// Asks for the next point; at the end runs the finishing operator and pops
// the frame.
int screen_sample(i_ctx_t *i_ctx_p)
{
    auto *s = static_cast<screen_sampler *>(esp->value.pstruct);
    qm_point pt;
    int code = qm_screen_currentpoint(&s->e, &pt);
    if (code < 0)
        return code;
    if (code != 0) {
        // The finished order's height and shift go back to its owner.
        if (s->dest != nullptr && s->dest != &s->e.order)
            *s->dest = s->e.order;
        const ref *pfin = esp - 2;
        code = 0;
        if (r_has_type(pfin, t_operator))
            code = pfin->value.opproc(i_ctx_p);
        esp -= frame_size;
        sampler_free(s);
        return code < 0 ? code : o_pop_estack;
    }
    os_ptr op = osp;
    push(2);
    make_real(op - 1, float(pt.x));
    make_real(op, float(pt.y));
    push_op_estack(set_screen_continue);
    ++esp;
    ref_assign(esp, esp - 3);
    return o_push_estack;
}

// num: the spot function's value for the current point.
int set_screen_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double value;
    check_op(1);
    int code = real_param(op, &value);
    if (code < 0)
        return code;
    auto *s = static_cast<screen_sampler *>(esp->value.pstruct);
    code = qm_screen_next(&s->e, value);
    if (code < 0)
        return code;
    pop(1);
    return screen_sample(i_ctx_p);
}

// The screen procedures queries read back, and the halftone dictionary
// (null after a screen).
void store_screen_procs(i_ctx_t *i_ctx_p, const ref *procs)
{
    int_gstate *isp = istate;
    for (int i = 0; i < 4; ++i)
        ref_assign(&isp->screen_procs[i], &procs[i]);
    make_null(&isp->halftone);
}

int setscreen_finish(i_ctx_t *i_ctx_p)
{
    // esp is the sampler, the procedure below it.
    auto *s = static_cast<screen_sampler *>(esp->value.pstruct);
    int code = qm_screen_install(&s->e);
    // The order now belongs to the installed halftone (or was released).
    s->dest = &s->e.order;
    if (code < 0)
        return code;
    const ref proc = *(esp - 1);
    const ref procs[4] = {proc, proc, proc, proc};
    store_screen_procs(i_ctx_p, procs);
    return 0;
}

// frequency angle proc setscreen -
int zsetscreen(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(3);
    qm_screen_halftone screen{};
    int code = zscreen_params(op, &screen);
    if (code < 0)
        return code;
    return zscreen_enum_init(i_ctx_p, nullptr, &screen, op, 3, setscreen_finish);
}

// The frame of a halftone build: mark, first operand (or the procedures),
// build record, finishing operator.
int build_cleanup(i_ctx_t *i_ctx_p)
{
    ref *ep = esp + 2;
    while (ep <= estop && !r_has_type(ep, t_struct))
        ++ep;
    if (ep <= estop)
        build_free(static_cast<ht_build *>(ep->value.pstruct));
    return 0;
}

// Installs a finished build: the main order is a fresh copy of the first
// component order when there are components.
int install_build(i_ctx_t *i_ctx_p, ht_build *b)
{
    qm_memory_t *mem = b->mem;
    if (b->dht.components != nullptr && b->dht.num_comp > 0) {
        const qx_ht_order &first = b->dht.components[0].corder;
        if (b->dht.order->bit_data == first.bit_data) {
            *b->dht.order = first;  // an alias: only its fields change
        } else {
            qx_ht_order_release(b->dht.order, mem, false);
            *b->dht.order = {};
            int code = qx_ht_copy_ht_order(b->dht.order, &first, mem);
            if (code < 0)
                return code;
        }
    }
    b->dht.rc.memory = mem;
    int code = qx_ht_install(igs, &b->ht, &b->dht);
    if (code < 0)
        return code;
    // The device halftone now belongs to the state; the installed halftone
    // keeps its own copy of the component records (the build's are freed
    // with it), which a writer of halftones reads back.
    b->dht.order = nullptr;
    qm_halftone *pht = igs->halftone;
    if (pht != nullptr &&
        (pht->type == ht_type_multiple || pht->type == ht_type_multiple_colorscreen))
        // Without memory for the copy the halftone stays installed, only
        // unwritable: a writer then leaves the reader's own.
        (void)qx_ht_keep_components(pht, b->comps, b->num_comps,
                                    pht->rc.memory ? pht->rc.memory : mem);
    return 0;
}

constexpr int colorscreen_frame = 7;  // mark, 4 procedures, build, finish

int setcolorscreen_finish(i_ctx_t *i_ctx_p)
{
    // The interpreter popped this operator; esp is the build record.
    auto *b = static_cast<ht_build *>(esp->value.pstruct);
    int code = install_build(i_ctx_p, b);
    if (code < 0)
        return code;
    ref procs[4];
    for (int i = 0; i < 4; ++i)
        procs[i] = *(esp - 4 + i);
    store_screen_procs(i_ctx_p, procs);
    esp -= colorscreen_frame - 1;
    build_free(b);
    return o_pop_estack;
}

// 4 x (frequency angle proc) setcolorscreen -: red, green, blue, gray.
int zsetcolorscreen(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(12);
    qm_screen_halftone screens[4];
    for (int i = 0; i < 4; ++i) {
        int code = zscreen_params(op - 9 + 3 * i, &screens[i]);
        if (code < 0)
            return code;
    }
    check_estack(colorscreen_frame + 4 * (frame_size + 1));
    ht_build *b = build_alloc(igs->memory, "setcolorscreen(halftone)");
    if (b == nullptr)
        qm_return_error(qm_error_VMerror);
    b->ht.type = ht_type_colorscreen;
    b->ht.params.colorscreen = {screens[0], screens[1], screens[2], screens[3]};
    b->dht.order = &b->main;
    int code = qm_sethalftone_prepare(igs, &b->ht, &b->dht);
    if (code < 0 || b->dht.components == nullptr || b->dht.num_comp < 4) {
        build_free(b);
        return code < 0 ? code : qm_error_rangecheck;
    }
    es_ptr esp0 = esp;
    push_mark_estack(es_other, build_cleanup);
    for (int i = 0; i < 4; ++i) {
        ++esp;
        ref_assign(esp, op - 9 + 3 * i);
    }
    ++esp;
    make_struct(esp, avm_foreign, b);
    push_op_estack(setcolorscreen_finish);
    // Red into component 1, green 2, blue 3, gray 0.
    static const int order_of[4] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i) {
        code = zscreen_enum_init(i_ctx_p, &b->dht.components[order_of[i]].corder, &screens[i],
                                 op - 9 + 3 * i, 0, nullptr);
        if (code < 0) {
            // Unwinds the sampling frames pushed so far and the build.
            pop_estack(i_ctx_p, unsigned(esp - esp0));
            return code;
        }
    }
    pop(12);
    return o_push_estack;
}

// ---- .sethalftone5 ----------------------------------------------------------

constexpr uint max_components = 15;

// Reads a threshold (type 3) or 16-bit-capable threshold (type 7) component.
int read_threshold(i_ctx_t *i_ctx_p, const ref *pdict, int type, qm_halftone_component *pc)
{
    int w, h, code;
    if ((code = dict_int_param(pdict, "Width", 1, 0x7fff, -1, &w)) < 0 ||
        (code = dict_int_param(pdict, "Height", 1, 0x7fff, -1, &h)) < 0)
        return code;
    int w2 = 0, h2 = 0, bps = 8;
    if (type == 7) {
        int c1 = dict_int_param(pdict, "Width2", 0, 0x7fff, 0, &w2);
        int c2 = dict_int_param(pdict, "Height2", 0, 0x7fff, 0, &h2);
        if (c1 < 0)
            return c1;
        if (c2 < 0)
            return c2;
        if (c1 != c2 || (c1 == 0 && (w2 == 0 || h2 == 0)))
            qm_return_error(qm_error_rangecheck);
        if ((code = dict_int_param(pdict, "BitsPerSample", 8, 16, -1, &bps)) < 0)
            return code;
        if (bps != 8 && bps != 16)
            qm_return_error(qm_error_rangecheck);
    }
    ref *pt;
    if (dict_find_string(pdict, "Thresholds", &pt) <= 0)
        qm_return_error(qm_error_undefined);
    // A string, or for more than a string holds a byte string (.bytestring).
    const byte *tdata;
    uint tsize;
    if (r_has_type(pt, t_string)) {
        tdata = pt->value.bytes;
        tsize = r_size(pt);
    } else if (r_has_type(pt, t_astruct) && pt->value.pstruct != nullptr &&
               qm_object_type(imemory, pt->value.pstruct) == &st_bytes) {
        tdata = static_cast<const byte *>(pt->value.pstruct);
        tsize = qm_object_size(imemory, pt->value.pstruct);
    } else {
        qm_return_error(qm_error_typecheck);
    }
    if (!r_has_attr(pt, a_read))
        qm_return_error(qm_error_invalidaccess);
    const uint64_t need = (uint64_t(w) * h + uint64_t(w2) * h2) * uint64_t(bps / 8);
    if (tsize != need)
        qm_return_error(qm_error_rangecheck);
    if (type == 3) {
        pc->type = ht_type_threshold;
        pc->params.threshold = {};
        pc->params.threshold.width = w;
        pc->params.threshold.height = h;
        pc->params.threshold.thresholds = {tdata, tsize, nullptr};
    } else {
        pc->type = ht_type_threshold2;
        pc->params.threshold2 = {};
        pc->params.threshold2.width = w;
        pc->params.threshold2.height = h;
        pc->params.threshold2.width2 = w2;
        pc->params.threshold2.height2 = h2;
        pc->params.threshold2.bytes_per_sample = bps / 8;
        pc->params.threshold2.thresholds = {tdata, tsize, nullptr};
    }
    return 0;
}

// Reads one component dictionary; its spot procedure goes to *pproc, its
// transfer procedure (or null) to *ptransfer.
int read_component(i_ctx_t *i_ctx_p, const ref *pdict, qm_halftone_component *pc, ref *pproc,
                   ref *ptransfer)
{
    if (!r_has_attr(&pdict->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    int type;
    if (dict_int_param(pdict, "HalftoneType", 1, 7, 0, &type) < 0)
        qm_return_error(qm_error_typecheck);
    make_null(pproc);
    int code;
    switch (type) {
    case 1: {
        qm_spot_halftone &sp = pc->params.spot;
        sp = {};
        ref *pf;
        if (dict_find_string(pdict, "Frequency", &pf) <= 0 ||
            dict_find_string(pdict, "Angle", &pf) <= 0)
            qm_return_error(qm_error_undefined);
        if ((code = dict_float_param(pdict, "Frequency", 0, &sp.screen.frequency)) < 0 ||
            (code = dict_float_param(pdict, "Angle", 0, &sp.screen.angle)) < 0)
            return code;
        if ((code = dict_proc_param(pdict, "SpotFunction", pproc, false)) < 0)
            return code;
        if (code == 1)
            qm_return_error(qm_error_undefined);
        if ((code = dict_bool_param(pdict, "AccurateScreens",
                                    qm_currentaccuratescreens(igs->memory), &sp.accurate_screens)) <
            0)
            return code;
        sp.screen.spot_function = spot_dummy;
        pc->type = ht_type_spot;
        break;
    }
    case 3:
    case 7:
        if ((code = read_threshold(i_ctx_p, pdict, type, pc)) < 0)
            return code;
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    make_null(ptransfer);
    if ((code = dict_proc_param(pdict, "TransferFunction", ptransfer, false)) < 0)
        return code;
    if (code == 1) {
        make_null(ptransfer);
        return 0;
    }
    // The order gets a map that the procedure's samples fill.
    if (pc->type == ht_type_spot)
        pc->params.spot.transfer = qm_mapped_transfer;
    else if (pc->type == ht_type_threshold)
        pc->params.threshold.transfer = qm_mapped_transfer;
    else
        make_null(ptransfer);  // a 16-bit threshold component keeps the identity
    return 0;
}

constexpr int sethalftone_frame = 4;  // mark, first operand, build, finish

int sethalftone_finish(i_ctx_t *i_ctx_p)
{
    auto *b = static_cast<ht_build *>(esp->value.pstruct);
    int code = install_build(i_ctx_p, b);
    if (code < 0)
        return code;
    int_gstate *isp = istate;
    ref_assign(&isp->halftone, esp - 1);
    esp -= sethalftone_frame - 1;
    build_free(b);
    return o_pop_estack;
}

// The name of a dictionary key as characters (none for other keys).
bool key_chars(i_ctx_t *i_ctx_p, const ref *key, const byte **pchars, unsigned *plen)
{
    if (r_has_type(key, t_name)) {
        name_string_of(the_name_table(imemory), key, pchars, plen);
        return true;
    }
    if (r_has_type(key, t_string)) {
        *pchars = key->value.const_bytes;
        *plen = r_size(key);
        return true;
    }
    return false;
}

// halftone-dict component-dict .sethalftone5 -
int zsethalftone5(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_type(op[-1], t_dictionary);
    check_type(*op, t_dictionary);
    if (!r_has_attr(&op[-1].value.pdict->values, a_read) ||
        !r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    int httype;
    int code = dict_int_param(op - 1, "HalftoneType", 1, 100, 0, &httype);
    if (code < 0)
        return code;
    const int type = httype == 2 || httype == 4 ? ht_type_multiple_colorscreen : ht_type_multiple;
    // Count the usable components.
    uint count = 0;
    ref elt[2];
    int index = dict_first(op);
    while ((index = dict_next(op, index, elt)) >= 0) {
        const byte *chars;
        unsigned len;
        if (!r_has_type(&elt[1], t_dictionary) || !key_chars(i_ctx_p, &elt[0], &chars, &len))
            continue;
        if (qm_cname_to_colorant_number(igs, reinterpret_cast<const char *>(chars), int(len),
                                        type) < 0)
            continue;
        if (++count > max_components)
            qm_return_error(qm_error_rangecheck);
    }
    if (count == 0)
        qm_return_error(qm_error_rangecheck);
    check_estack(sethalftone_frame + int(count) * (frame_size + 1 + 3));
    check_ostack(4);
    ht_build *b = build_alloc(igs->memory, ".sethalftone5");
    if (b == nullptr)
        qm_return_error(qm_error_VMerror);
    b->comps = reinterpret_cast<qm_halftone_component *>(
        qm_alloc_byte_array(b->mem, count, sizeof(qm_halftone_component), ".sethalftone5"));
    if (b->comps == nullptr) {
        build_free(b);
        qm_return_error(qm_error_VMerror);
    }
    std::memset(static_cast<void *>(b->comps), 0, count * sizeof(qm_halftone_component));
    ref procs[max_components];
    ref transfers[max_components];
    ref dicts[max_components];
    uint n = 0;
    index = dict_first(op);
    while (n < count && (index = dict_next(op, index, elt)) >= 0) {
        const byte *chars;
        unsigned len;
        if (!r_has_type(&elt[1], t_dictionary) || !key_chars(i_ctx_p, &elt[0], &chars, &len))
            continue;
        const int cn =
            qm_cname_to_colorant_number(igs, reinterpret_cast<const char *>(chars), int(len), type);
        if (cn < 0)
            continue;
        qm_halftone_component &c = b->comps[n];
        c.comp_number = cn;
        c.cname = r_has_type(&elt[0], t_name) ? names_index(the_name_table(imemory), &elt[0]) : 0;
        code = read_component(i_ctx_p, &elt[1], &c, &procs[n], &transfers[n]);
        if (code < 0) {
            build_free(b);
            return code;
        }
        dicts[n] = elt[1];
        ++n;
    }
    b->num_comps = n;
    b->ht.type = type;
    b->ht.params.multiple.components = b->comps;
    b->ht.params.multiple.num_comp = n;
    b->ht.params.multiple.get_colorname_string = qm_get_colorname_string;
    b->dht.order = &b->main;
    code = qm_sethalftone_prepare(igs, &b->ht, &b->dht);
    if (code < 0) {
        b->dht.order = nullptr;  // prepare frees what it built on failure
        build_free(b);
        return code;
    }
    // The frequency and angle achieved, where the program asked for them.
    for (uint k = 0; k < n; ++k) {
        if (b->comps[k].type != ht_type_spot)
            continue;
        ref *pv;
        const bool want = dict_find_string(&dicts[k], "ActualFrequency", &pv) > 0 ||
                          dict_find_string(&dicts[k], "ActualAngle", &pv) > 0;
        if (!want)
            continue;
        if (!r_has_attr(&dicts[k].value.pdict->values, a_write)) {
            build_free(b);
            qm_return_error(qm_error_invalidaccess);
        }
        const qm_screen_halftone &s = b->comps[k].params.spot.screen;
        ref v;
        make_real(&v, s.actual_frequency);
        code = dict_put_string(&dicts[k], "ActualFrequency", &v, &i_ctx_p->dict_stack);
        make_real(&v, s.actual_angle);
        if (code >= 0)
            code = dict_put_string(&dicts[k], "ActualAngle", &v, &i_ctx_p->dict_stack);
        if (code < 0) {
            build_free(b);
            return code;
        }
    }
    const ref first = op[-1];
    const ref second = *op;
    es_ptr esp0 = esp;
    push_mark_estack(es_other, build_cleanup);
    ++esp;
    ref_assign(esp, &first);
    ++esp;
    make_struct(esp, avm_foreign, b);
    push_op_estack(sethalftone_finish);
    pop(2);
    const os_ptr osp0 = osp;
    for (uint k = 0; k < n; ++k) {
        qx_ht_order *porder = b->dht.order;
        if (b->dht.components != nullptr)
            for (uint j = 0; j < b->dht.num_comp; ++j)
                if (b->dht.components[j].comp_number == b->comps[k].comp_number) {
                    porder = &b->dht.components[j].corder;
                    break;
                }
        code = 0;
        if (!r_has_type(&transfers[k], t_null) && porder->transfer != nullptr)
            code = zcolor_remap_one(i_ctx_p, &transfers[k], porder->transfer,
                                    zcolor_remap_one_store_finish);
        if (code >= 0 && b->comps[k].type == ht_type_spot)
            code = zscreen_enum_init(i_ctx_p, porder, &b->comps[k].params.spot.screen, &procs[k], 0,
                                     nullptr);
        if (code < 0) {
            pop_estack(i_ctx_p, unsigned(esp - esp0));
            osp = osp0;
            op = osp;
            push(2);
            op[-1] = first;
            *op = second;
            return code;
        }
    }
    return o_push_estack;
}

// - .currenthalftone freq angle proc 1 | 12 values 2 | dict 0
int zcurrenthalftone(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_halftone ht;
    qm_currenthalftone(igs, &ht);
    int_gstate *isp = istate;
    switch (ht.type) {
    case ht_type_screen:
        push(4);
        make_real(op - 3, ht.params.screen.frequency);
        make_real(op - 2, ht.params.screen.angle);
        ref_assign(op - 1, &isp->screen_procs[3]);
        make_int(op, 1);
        break;
    case ht_type_colorscreen: {
        push(13);
        const qm_screen_halftone *s[4] = {&ht.params.colorscreen.red, &ht.params.colorscreen.green,
                                          &ht.params.colorscreen.blue, &ht.params.colorscreen.gray};
        for (int i = 0; i < 4; ++i) {
            make_real(op - 12 + 3 * i, s[i]->frequency);
            make_real(op - 11 + 3 * i, s[i]->angle);
            ref_assign(op - 10 + 3 * i, &isp->screen_procs[i]);
        }
        make_int(op, 2);
        break;
    }
    default:
        push(2);
        ref_assign(op - 1, &isp->halftone);
        make_int(op, 0);
        break;
    }
    return 0;
}

// - .currentscreenlevels int
int zcurrentscreenlevels(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, qm_currentscreenlevels(igs));
    return 0;
}

}  // namespace

extern const op_def zht_op_defs[] = {{"0.currenthalftone", zcurrenthalftone},
                                     {"0.currentscreenlevels", zcurrentscreenlevels},
                                     {"3setscreen", zsetscreen},
                                     {"0%screen_sample", screen_sample},
                                     {"1%set_screen_continue", set_screen_continue},
                                     {"0%setscreen_finish", setscreen_finish},
                                     {nullptr, nullptr}};

extern const op_def zht1_op_defs[] = {{"<setcolorscreen", zsetcolorscreen},
                                      {"0%setcolorscreen_finish", setcolorscreen_finish},
                                      {nullptr, nullptr}};

extern const op_def zht2_l2_op_defs[] = {{"level2dict", nullptr},
                                         {"2.sethalftone5", zsethalftone5},
                                         {"0%sethalftone_finish", sethalftone_finish},
                                         {nullptr, nullptr}};
