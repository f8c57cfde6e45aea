// Image operators: .image1 and .imagemask1 read an image dictionary, begin
// the image with the library and feed it from its data sources (procedures,
// strings or files) through continuations on the execution stack, so that
// data-source procedures run as ordinary PostScript between chunks.
#include <cstring>

#include "color/color_space.h"
#include "gfx/gstate.h"
#include "image/image_client.h"
#include "image/image_type1.h"
#include "psgfx/image_operators.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/ifile.h"
#include "psi/igstate.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/iutil.h"
#include "stream/stream.h"

namespace {

// Turns an image dictionary into a library enumerator plus a frame on the execution stack, then
// feeds sample data until the library reports the end or the sources run dry. The operators read
// the dictionary with data_image_params or pixel_image_params and hand over to zimage_setup, which
// checks the sources, pushes the frame and picks a continuation by the type of the first source.
// The frame carries the state from one continuation call to the next. Continuations expect the
// enumerator at esp and finish through image_end, while image_cleanup frees the enumerator when
// the stack is unwound instead.
constexpr int max_dimension = 4194303;

}  // namespace

// Fills pim and pip step by step, so after an error both may be partly written and the caller must
// drop them. The types of the sources are not judged here, apart from the array needed for several
// sources; zimage_setup does that.
int data_image_params(const qm_memory_t *mem, const ref *op, qm_data_image_t *pim,
                      image_sources *pip, bool require_source, int num_components, int max_bpc,
                      int num_sources)
{
    check_type(*op, t_dictionary);
    if (!r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    int code;
    if ((code = dict_int_param(op, "Width", 0, max_dimension, -1, &pim->Width)) < 0 ||
        (code = dict_int_param(op, "Height", 0, max_dimension, -1, &pim->Height)) < 0)
        return code;
    if ((code = dict_matrix_param(mem, op, "ImageMatrix", &pim->ImageMatrix)) < 0)
        return code;
    if ((code = dict_bool_param(op, "MultipleDataSources", false, &pip->multi)) < 0)
        return code;
    if ((code = dict_int_param(op, "BitsPerComponent", 1, max_bpc, -1, &pim->BitsPerComponent)) < 0)
        return code;
    if ((code = dict_bool_param(op, "Interpolate", false, &pim->Interpolate)) < 0)
        return code;
    ref *pdecode;
    // Without a Decode entry the array keeps what the caller put there. With one, two numbers per
    // component are asked for, such as 6 for three components.
    if (dict_find_string(op, "Decode", &pdecode) > 0) {
        code = dict_floats_param(mem, op, "Decode", unsigned(num_components * 2), pim->Decode,
                                 nullptr);
        if (code < 0)
            return code;
    }
    ref *pds;
    if (dict_find_string(op, "DataSource", &pds) <= 0) {
        if (require_source)
            qm_return_error(qm_error_rangecheck);
        // On this return pip->count and the sources are untouched, so a caller that passes
        // require_source as false must test for 1 before using them.
        return 1;
    }
    if (num_sources < 0)
        num_sources = num_components;
    if (pip->multi) {
        if (!r_is_array(pds))
            qm_return_error(qm_error_typecheck);
        // Both tests come before the loop because sources has room for QX_IMAGE_MAX_PLANES
        // entries.
        if (int(r_size(pds)) != num_sources || num_sources > QX_IMAGE_MAX_PLANES)
            qm_return_error(qm_error_rangecheck);
        for (int i = 0; i < num_sources; ++i) {
            code = array_get(mem, pds, i, &pip->sources[i]);
            if (code < 0)
                return code;
        }
        // String planes must agree in length. The comparison starts from the first source, and a
        // mix of strings with other types passes here but is refused in zimage_setup.
        if (r_has_type(&pip->sources[0], t_string))
            for (int i = 1; i < num_sources; ++i)
                if (r_has_type(&pip->sources[i], t_string) &&
                    r_size(&pip->sources[i]) != r_size(&pip->sources[0]))
                    qm_return_error(qm_error_rangecheck);
        pip->count = num_sources;
    } else {
        // A single source is taken as it stands, so an array here is not unpacked; it can only be
        // accepted later as a procedure.
        pip->sources[0] = *pds;
        pip->count = 1;
    }
    return 0;
}

int pixel_image_params(i_ctx_t *i_ctx_p, const ref *op, qm_pixel_image_t *pim, image_sources *pip,
                       int max_bpc, qm_color_space *pcs, bool alpha)
{
    // A null colour space counts as no components and so ends in the same rangecheck as a space
    // that has none.
    const int ncomp = pcs != nullptr ? qm_color_space_num_components(pcs) : 0;
    if (ncomp < 1 || ncomp + (alpha ? 1 : 0) > QM_IMAGE_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    if (alpha) {
        // The alpha pair follows the colour pairs, at indexes 6 and 7 for three components. It
        // survives the call below because the dictionary's Decode is read for ncomp components
        // alone.
        pim->Decode[2 * ncomp] = 0;
        pim->Decode[2 * ncomp + 1] = 1;
    }
    // The source count includes alpha but the Decode count does not: three components with alpha
    // need 4 entries in DataSource and 6 numbers in Decode.
    int code =
        data_image_params(imemory, op, pim, pip, true, ncomp, max_bpc, ncomp + (alpha ? 1 : 0));
    if (code < 0)
        return code;
    pim->ColorSpace = pcs;
    pim->format = pip->multi ? 1 : 0;
    return dict_bool_param(op, "CombineWithColor", false, &pim->CombineWithColor);
}

namespace {

// The image-enumerator frame, from the bottom: mark, n, per source from the
// last to the first the source and its alias count, the plane index, n, the
// enumerator; then the continuation.
inline int frame_n(const ref *top) { return int((top - 1)->value.intval); }
// These offsets count down from the enumerator and must match the push order in zimage_setup. With
// n = 3 the plane index is at top - 2, source 0 at top - 4 with its alias count at top - 3, and
// source 2 at top - 8.
inline ref *frame_plane_index(ref *top) { return top - 2; }
inline ref *frame_source(ref *top, int i) { return top - 4 - 2 * i; }
inline ref *frame_alias(ref *top, int i) { return top - 3 - 2 * i; }
// Two slots per source plus mark, both copies of n, plane index and enumerator: 11 slots for three
// sources. The continuation is not counted.
inline int frame_size(int n) { return 2 * n + 5; }

// Runs with esp already below the mark, so the frame is read upwards: esp + 1 is the mark, esp + 2
// the lower n, and esp + frame_size(n) the enumerator. This is why n is stored at the bottom as
// well as near the top.
int image_cleanup(i_ctx_t *i_ctx_p)
{
    const ref *pn = esp + 2;
    if (!r_has_type(pn, t_integer))
        return 0;
    ref *penum_ref = esp + frame_size(int(pn->value.intval));
    if (r_has_type(penum_ref, t_struct) && penum_ref->value.pstruct != nullptr) {
        auto *penum = static_cast<qm_image_enum *>(penum_ref->value.pstruct);
        // Cleared before the free so that a second look at this slot finds null and cannot free
        // the enumerator twice.
        penum_ref->value.pstruct = nullptr;
        qm_image_cleanup_and_free_enum(penum, igs);
    }
    return 0;
}

// Ends the image whose enumerator is at esp: pops the frame and frees the
// enumerator. The image's error, else the clean-up's, else popped.
int image_end(i_ctx_t *i_ctx_p, int code)
{
    auto *penum = static_cast<qm_image_enum *>(esp->value.pstruct);
    esp->value.pstruct = nullptr;
    // frame_n is read through the old esp before the subtraction takes effect. Lowering esp
    // directly drops the mark without calling image_cleanup, so the enumerator has to be freed by
    // hand below.
    esp -= frame_size(frame_n(esp));
    int ecode = qm_image_cleanup_and_free_enum(penum, igs);
    if (code < 0)
        return code;
    return ecode < 0 ? ecode : o_pop_estack;
}

int image_proc_continue(i_ctx_t *i_ctx_p);
int image_string_continue(i_ctx_t *i_ctx_p);
int image_file_continue(i_ctx_t *i_ctx_p);

// Pushes the procedure of the next wanted plane, from the current index on.
int image_proc_schedule(i_ctx_t *i_ctx_p)
{
    auto *penum = static_cast<qm_image_enum *>(esp->value.pstruct);
    const int n = frame_n(esp);
    const byte *wanted = qm_image_planes_wanted(penum);
    int px = int(frame_plane_index(esp)->value.intval);
    // Goes round the planes at most once. With n = 4, index 3 and only plane 1 wanted, it steps 3,
    // 0, 1; if no plane is wanted it comes back to the index it started from.
    for (int k = 0; k < n && !wanted[px]; ++k)
        px = (px + 1) % n;
    make_int(frame_plane_index(esp), px);
    // Copied before the pushes, because the frame helpers count from esp and esp is about to move.
    const ref proc = *frame_source(esp, px);
    // The continuation goes beneath the procedure, so the procedure runs first and the
    // continuation then finds its string on the operand stack, with esp back at the enumerator.
    push_op_estack(image_proc_continue);
    ++esp;
    ref_assign(esp, &proc);
    return o_push_estack;
}

// string: what a data-source procedure returned.
int image_proc_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // The procedure may have left nothing on the operand stack, so the depth is tested before op
    // is looked at.
    if (op < osbot) {
        (void)image_end(i_ctx_p, 0);
        qm_return_error(qm_error_stackunderflow);
    }
    if (!r_has_type(op, t_string) || !r_has_attr(op, a_read)) {
        const int err = r_has_type(op, t_string) ? qm_error_invalidaccess : qm_error_typecheck;
        (void)image_end(i_ctx_p, 0);
        qm_return_error(err);
    }
    // An empty string from a procedure means the end of the data: the image is closed early and
    // without an error.
    if (r_size(op) == 0) {
        pop(1);
        return image_end(i_ctx_p, 0);
    }
    auto *penum = static_cast<qm_image_enum *>(esp->value.pstruct);
    const int n = frame_n(esp);
    const int px = int(frame_plane_index(esp)->value.intval);
    qm_const_string planes[QX_IMAGE_MAX_PLANES] = {};
    uint used[QX_IMAGE_MAX_PLANES] = {};
    // Only plane px gets data in this call; the other planes stay at size zero.
    planes[px].data = op->value.const_bytes;
    planes[px].size = r_size(op);
    int code = qm_image_next_planes(penum, planes, used);
    if (code == 0) {
        pop(1);
        // Moves on to the next plane, wrapping from n - 1 to 0. The schedule call may skip further
        // if that plane is not wanted.
        make_int(frame_plane_index(esp), (px + 1) % n);
        return image_proc_schedule(i_ctx_p);
    }
    pop(1);
    // A positive code means the image is complete, which image_end must see as 0 to return its
    // normal result.
    return image_end(i_ctx_p, code > 0 ? 0 : code);
}

// Feeds string sources over and over until the image has its data.
int image_string_continue(i_ctx_t *i_ctx_p)
{
    auto *penum = static_cast<qm_image_enum *>(esp->value.pstruct);
    const int n = frame_n(esp);
    // Declared outside the loop so that what a plane still holds after one call is offered again
    // in the next. The first call is made with every plane empty, and the strings are attached
    // after it.
    qm_const_string planes[QX_IMAGE_MAX_PLANES] = {};
    for (;;) {
        uint used[QX_IMAGE_MAX_PLANES] = {};
        int code = qm_image_next_planes(penum, planes, used);
        if (code != 0)
            return image_end(i_ctx_p, code > 0 ? 0 : code);
        for (int i = 0; i < n; ++i)
            if (planes[i].size == 0) {
                const ref *s = frame_source(esp, i);
                // An empty string could never supply a byte, so without this exit the loop would
                // not end.
                if (r_size(s) == 0)
                    return image_end(i_ctx_p, 0);
                planes[i].data = s->value.const_bytes;
                planes[i].size = r_size(s);
            }
    }
}

// Feeds file sources from their buffers, refilling them as needed.
int image_file_continue(i_ctx_t *i_ctx_p)
{
    auto *penum = static_cast<qm_image_enum *>(esp->value.pstruct);
    const int n = frame_n(esp);
    for (;;) {
        qm_const_string planes[QX_IMAGE_MAX_PLANES] = {};
        uint used[QX_IMAGE_MAX_PLANES] = {};
        int ended = 0;
        for (int i = 0; i < n; ++i) {
            const ref *pa = frame_alias(esp, i);
            // A negative alias count names the plane that owns the shared file: -1 leads to plane
            // 0, -3 to plane 2. The owner's slot holds the number of planes sharing the file.
            int pi = i;
            if (pa->value.intval < 0)
                pi = int(-pa->value.intval) - 1;
            const long count = frame_alias(esp, pi)->value.intval;
            stream *s = file_read_stream(frame_source(esp, pi));
            if (s == nullptr) {
                ++ended;
                continue;
            }
            // Waits for at least one byte per sharing plane. The first sharer does the refill, so
            // later ones find enough buffered, or the stream ended, and do not refill under a
            // pointer already taken.
            while (sbufavailable(s) < uint(count)) {
                if (s->end_status == EOFC || s->end_status == ERRC)
                    break;
                s_process_read_buf(s);
                // Nothing has been skipped in any stream yet during this round, so the
                // continuation can start again from the top without losing data.
                if (s->end_status == INTC || s->end_status == CALLC)
                    return s_handle_read_exception(i_ctx_p, s->end_status, frame_source(esp, pi),
                                                   nullptr, 0, image_file_continue);
            }
            const uint avail = sbufavailable(s);
            // Bytes buffered before a read error are still used; the error is reported once the
            // buffer is empty.
            if (avail == 0) {
                if (s->end_status == ERRC)
                    return image_end(i_ctx_p, qm_error_ioerror);
                ++ended;
                continue;
            }
            planes[i].data = sbufptr(s);
            // The buffered bytes are divided among the sharers: 10 bytes for two planes give each
            // a size of 5, so their skips together stay within the buffer.
            planes[i].size = avail / uint(count);
        }
        if (ended == n)
            return image_end(i_ctx_p, 0);
        // Streams are advanced only after this call, since the planes point straight into their
        // buffers. The skips are also done before the code is tested, so a finished image leaves
        // its files just past the bytes it used.
        int code = qm_image_next_planes(penum, planes, used);
        bool any = false;
        for (int i = 0; i < n; ++i) {
            if (used[i] == 0)
                continue;
            any = true;
            const ref *pa = frame_alias(esp, i);
            const int pi = pa->value.intval < 0 ? int(-pa->value.intval) - 1 : i;
            stream *s = file_read_stream(frame_source(esp, pi));
            if (s != nullptr)
                sbufskip(s, used[i]);
        }
        if (code != 0)
            return image_end(i_ctx_p, code > 0 ? 0 : code);
        // Some source has ended and the others moved nothing, so a further round would have no
        // more to offer.
        if (ended > 0 && !any)
            return image_end(i_ctx_p, 0);
    }
}

}  // namespace

// From the begin call until qm_image_enum_init, each error exit must end pie itself. Operands are
// popped only on success, so an error leaves them for the error handler.
int zimage_setup(i_ctx_t *i_ctx_p, const qm_pixel_image_t *pim, const image_sources *pip,
                 bool uses_color, int npop)
{
    qx_image_enum_common_t *pie = nullptr;
    int code = qm_image_begin_typed(pim, igs, uses_color, &pie);
    if (code < 0)
        return code;
    const int n = pie->num_planes;
    // The library decides how many planes it wants, and the dictionary must have given exactly
    // that many sources.
    if (n < 1 || n > QX_IMAGE_MAX_PLANES || n != pip->count) {
        qx_image_end(pie, false);
        qm_return_error(qm_error_rangecheck);
    }
    // Room for the whole frame of 2n + 5 slots plus a continuation and a procedure, checked once
    // so that the pushes below need no test of their own.
    if (estop - esp < 2 * n + 7) {
        qx_image_end(pie, false);
        qm_return_error(qm_error_execstackoverflow);
    }
    const ref *src0 = &pip->sources[0];
    // The first source sets the kind, and the loop holds the others to it.
    const bool is_proc = r_is_proc(src0);
    int aliases[QX_IMAGE_MAX_PLANES];
    for (int i = 0; i < n; ++i) {
        const ref *s = &pip->sources[i];
        aliases[i] = 1;
        int err = 0;
        if (r_has_type(s, t_file)) {
            if (i_ctx_p->language_level < 2 || !r_has_type(src0, t_file))
                err = qm_error_typecheck;
            else if (!r_has_attr(s, a_read))
                err = qm_error_invalidaccess;
            else
                for (int j = 0; j < i; ++j)
                    if (aliases[j] > 0 && s->value.pfile == pip->sources[j].value.pfile) {
                        aliases[i] = -(j + 1);
                        ++aliases[j];
                        break;
                    }
        } else if (r_has_type(s, t_string)) {
            if (!r_has_type(src0, t_string))
                err = qm_error_typecheck;
            else if (!r_has_attr(s, a_read))
                err = qm_error_invalidaccess;
        } else if (!is_proc) {
            // Neither a procedure, a string nor a file: say which.
            int icode = qm_errorinfo_put_pair(i_ctx_p, "DataSource", 10, s);
            err = icode < 0 ? icode : qm_error_typecheck;
        } else if (!r_is_proc(s)) {
            err = qm_error_typecheck;
        } else if (!r_has_attr(s, a_execute)) {
            // Procedures are run rather than read, so they need execute access where files and
            // strings need read access.
            err = qm_error_invalidaccess;
        }
        if (err != 0) {
            qx_image_end(pie, false);
            qm_return_error(err);
        }
    }
    auto *penum = qm_image_enum_alloc(igs->memory, "image_setup");
    if (penum == nullptr) {
        qx_image_end(pie, false);
        qm_return_error(qm_error_VMerror);
    }
    code = qm_image_enum_init(penum, pie, pim, igs);
    // A positive result is success with nothing to paint: the operands go and no frame is pushed.
    if (code != 0) {
        qm_free_object(igs->memory, penum, "image_setup");
        if (code < 0)
            return code;
        pop(npop);  // an empty image
        return 0;
    }
    // Copies of the sources first: they may lie on the operand stack.
    ref sources[QX_IMAGE_MAX_PLANES];
    for (int i = 0; i < n; ++i)
        sources[i] = pip->sources[i];
    // The mark goes first and carries image_cleanup, so an unwinding of the stack reaches the
    // enumerator.
    push_mark_estack(es_other, image_cleanup);
    ++esp;
    make_int(esp, n);
    // Pushed from last to first, which leaves source 0 nearest the top, where frame_source and
    // frame_alias look for it.
    for (int i = n - 1; i >= 0; --i) {
        ++esp;
        ref_assign(esp, &sources[i]);
        ++esp;
        make_int(esp, aliases[i]);
    }
    ++esp;
    make_int(esp, 0);
    ++esp;
    make_int(esp, n);
    ++esp;
    make_struct(esp, avm_foreign, penum);
    pop(npop);
    if (is_proc)
        return image_proc_schedule(i_ctx_p);
    push_op_estack(r_has_type(src0, t_file) ? image_file_continue : image_string_continue);
    return o_push_estack;
}

namespace {

// An ImageType 1 image; with alpha every pixel carries a last alpha sample
// (a source of its own with MultipleDataSources), decoded 0 to 1.
int image1_alpha(i_ctx_t *i_ctx_p, bool alpha)
{
    os_ptr op = osp;
    check_op(1);
    qm_color_space *pcs = qm_currentcolorspace(igs);
    // In CPSI compatibility mode a Pattern space images in its base space.
    if (qm_currentcpsimode(imemory) && qm_color_space_num_components(pcs) < 1 &&
        pcs->base_space != nullptr)
        pcs = pcs->base_space;
    qm_image1_t image;
    qm_image_t_init_adjust(&image, pcs, true);
    image_sources ip{};
    // Samples may have up to 8 bits at language level 1 and up to 16 above it.
    int code = pixel_image_params(i_ctx_p, op, &image, &ip, i_ctx_p->language_level < 2 ? 8 : 16,
                                  pcs, alpha);
    if (code < 0)
        return code;
    image.Alpha = alpha ? 2 : 0;
    return zimage_setup(i_ctx_p, &image, &ip, image.CombineWithColor, 1);
}

// dict .image1 -: an image in the current colour space.
int zimage1(i_ctx_t *i_ctx_p) { return image1_alpha(i_ctx_p, false); }

// dict .imagemask1 -: a mask painted with the current colour.
int zimagemask1(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    qm_image1_t image;
    qm_image_t_init_mask_adjust(&image, false, igs->in_cachedevice != 0);
    image_sources ip{};
    // A mask has one component of one bit, so a BitsPerComponent above 1 is refused.
    int code = data_image_params(imemory, op, &image, &ip, true, 1, 1);
    if (code < 0)
        return code;
    return zimage_setup(i_ctx_p, &image, &ip, true, 1);
}

}  // namespace

int zalphaimage(i_ctx_t *i_ctx_p) { return image1_alpha(i_ctx_p, true); }

// The three continuations are entered beside the operators because push_op_estack places them on
// the execution stack as operators too.
extern const op_def zimage_op_defs[] = {{"1.image1", zimage1},
                                        {"1.imagemask1", zimagemask1},
                                        {"1%image_proc_continue", image_proc_continue},
                                        {"0%image_file_continue", image_file_continue},
                                        {"0%image_string_continue", image_string_continue},
                                        {nullptr, nullptr}};
