// The buffer, group and soft-mask stacks of pdf14.h. Records are allocated
// from the context's memory, a non-collected allocator (they hold plain
// pointers to each other).
#include "transparency/pdf14.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "transparency/buffer_convert.h"

namespace {

// Keeps a stack of pixel buffers for nested transparency groups and soft-mask definitions, and
// blends a finished group into the buffer below it. A push allocates a planar buffer and links it
// on top through saved; the matching pop takes it off, so pushes and pops must nest. Beside it
// runs a list of mask elements sharing reference-counted masks: beginning a group moves that list
// into the group's buffer, and ending the group moves it back. Finishing a mask definition reduces
// its buffer to one plane and makes it the current mask, which applies to groups begun afterwards.
// Steps that can fail come before the stacks change. The soft-mask colour functions stand apart:
// they swap the manager's default profiles and count nested uses.
const qm_memory_struct_type_t st_pdf14_buf = qm_st_simple(sizeof(pdf14_buf), "pdf14_buf");
const qm_memory_struct_type_t st_pdf14_clr =
    qm_st_simple(sizeof(pdf14_parent_color_t), "pdf14_clr");
const qm_memory_struct_type_t st_pdf14_ctx = qm_st_simple(sizeof(pdf14_ctx), "pdf14_ctx");
const qm_memory_struct_type_t st_pdf14_mask = qm_st_simple(sizeof(pdf14_mask_t), "pdf_mask");
const qm_memory_struct_type_t st_pdf14_rcmask = qm_st_simple(sizeof(pdf14_rcmask_t), "pdf_rcmask");
const qm_memory_struct_type_t st_pdf14_smaskcolor =
    qm_st_simple(sizeof(pdf14_smaskcolor_t), "pdf14_smaskcolor");

// Zero-filling leaves pointers null and flags false, and later code relies on it: pdf14_buf_free
// tests each owned pointer before releasing it, so a half-built buffer can be handed to it. T must
// be plain data, because no constructor runs.
template <class T>
T *alloc_zero(qm_memory_t *mem, const qm_memory_struct_type_t *st, client_name_t cname)
{
    void *p = qm_alloc_struct(mem, st, cname);
    if (p != nullptr)
        std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// Multiplies two values in 0..255, with 255 acting as one, and divides by 255 to the nearest
// integer without a division. For 128 and 128, t is 16512, t >> 8 is 64, and 16576 >> 8 gives 64
// (16384 / 255 is 64.25). mul8(255, v) gives v back.
inline int mul8(int a, int b)
{
    const int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// Disjoint inputs give a rectangle whose p lies beyond its q. It is returned as it is, so callers
// have to test it with rect_empty before using its width or height.
qm_int_rect intersect(const qm_int_rect &a, const qm_int_rect &b)
{
    qm_int_rect r;
    r.p.x = std::max(a.p.x, b.p.x);
    r.p.y = std::max(a.p.y, b.p.y);
    r.q.x = std::min(a.q.x, b.q.x);
    r.q.y = std::min(a.q.y, b.q.y);
    return r;
}
// Rectangles are half-open, with q excluded, so equal coordinates already mean empty. The inverted
// dirty rectangle of a new buffer also counts as empty here.
inline bool rect_empty(const qm_int_rect &r) { return r.p.x >= r.q.x || r.p.y >= r.q.y; }

// Runs when the last reference to a mask goes. The mask buffer was the top of the buffer stack
// during its definition and passed to this record in pdf14_pop_transparency_mask, which cleared
// its saved and maskbuf links, so nothing else hangs on it.
void rc_pdf14_maskbuf_free(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *rcmask = static_cast<pdf14_rcmask_t *>(obj);
    if (rcmask->mask_buf != nullptr)
        pdf14_buf_free(rcmask->mask_buf, rcmask->memory);
    qm_free_object(mem, rcmask, cname);
}

}  // namespace

// ---- Buffers --------------------------------------------------------------------------------

pdf14_buf *pdf14_buf_new(const qm_int_rect *rect, const pdf14_buf_options &options, int n_chan,
                         qm_memory_t *memory)
{
    const bool has_tags = options.has_tags, has_alpha_g = options.has_alpha_g;
    const bool has_shape = options.has_shape;
    // n_chan counts the colours plus alpha, so the smallest useful value is 2. A bad count, an
    // oversized buffer and a failed allocation all come back as null, which the push functions
    // report as VMerror.
    if (n_chan < 1 || n_chan > PDF14_MAX_CHAN)
        return nullptr;
    // An inverted rectangle becomes zero-sized. That is no failure: the result is a valid buffer
    // with null data, which the composing and popping code tests for.
    const int width = std::max(rect->q.x - rect->p.x, 0);
    const int height = std::max(rect->q.y - rect->p.y, 0);
    // The planes lie in a fixed order: colours, alpha, shape, group alpha, tag, with absent ones
    // left out. Other functions compute plane offsets from this order, so it can't change here
    // alone.
    const int n_planes = n_chan + (has_shape ? 1 : 0) + (has_alpha_g ? 1 : 0) + (has_tags ? 1 : 0);
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) & ~3 = 8. The type is
    // double so that the products below can exceed the int range and still be compared with the
    // limits.
    const double rowstride = (double)((width + 3) & ~3);
    const double bytes = rowstride * height * n_planes;
    if (bytes > PDF14_MAX_BUF_BYTES || rowstride * height > (double)INT_MAX)
        return nullptr;

    auto *buf = alloc_zero<pdf14_buf>(memory, &st_pdf14_buf, "pdf14_buf_new");
    if (buf == nullptr)
        return nullptr;
    buf->parent_color_info_procs =
        alloc_zero<pdf14_parent_color_t>(memory, &st_pdf14_clr, "pdf14_buf_new");
    if (buf->parent_color_info_procs == nullptr) {
        qm_free_object(memory, buf, "pdf14_buf_new");
        return nullptr;
    }
    buf->has_tags = has_tags;
    buf->has_alpha_g = has_alpha_g;
    buf->has_shape = has_shape;
    buf->idle = options.idle;
    buf->rect = *rect;
    buf->n_chan = n_chan;
    buf->n_planes = n_planes;
    buf->rowstride = (int)rowstride;
    buf->planestride = (int)rowstride * height;
    // Starts the dirty rectangle inverted, p at the far corner and q at the near one. It is then
    // empty, and the first min/max merge with a real area inside the buffer gives exactly that
    // area.
    buf->dirty.p = rect->q;
    buf->dirty.q = rect->p;
    if (height > 0 && buf->planestride > 0) {
        buf->data = qm_alloc_bytes(memory, (uint)bytes, "pdf14_buf_new");
        if (buf->data == nullptr) {
            qm_free_object(memory, buf->parent_color_info_procs, "pdf14_buf_new");
            qm_free_object(memory, buf, "pdf14_buf_new");
            return nullptr;
        }
        // Only the group alpha and tag planes get a starting value here. Colours, alpha and shape
        // stay uninitialised, and the caller must clear them or copy a backdrop into them.
        const size_t ps = (size_t)buf->planestride;
        if (has_alpha_g)
            std::memset(buf->data + ps * (n_chan + (has_shape ? 1 : 0)), 0, ps);
        if (has_tags)
            std::memset(buf->data + ps * (n_planes - 1), PDF14_TAG_UNTOUCHED, ps);
    }
    return buf;
}

// Frees the buffer and what it owns, but does not follow saved. The maskbuf element is freed as a
// bare record, without dropping its mask reference or visiting its previous links. A caller whose
// buffer holds a mask list must therefore hand the list on, or pass it to pdf14_free_mask_stack,
// and clear the field first.
void pdf14_buf_free(pdf14_buf *buf, qm_memory_t *memory)
{
    if (buf == nullptr)
        return;
    if (buf->maskbuf != nullptr)
        qm_free_object(memory, buf->maskbuf, "pdf14_buf_free");
    if (buf->transfer_fn != nullptr)
        qm_free_object(memory, buf->transfer_fn, "pdf14_buf_free");
    if (buf->data != nullptr)
        qm_free_object(memory, buf->data, "pdf14_buf_free");
    if (buf->backdrop != nullptr)
        qm_free_object(memory, buf->backdrop, "pdf14_buf_free");
    if (pdf14_parent_color_t *clr = buf->parent_color_info_procs) {
        // The profile is shared and reference-counted, so this buffer gives up its reference
        // instead of freeing it.
        if (clr->icc_profile != nullptr)
            qmicc_profile_reference(clr->icc_profile, -1);
        qm_free_object(memory, clr, "pdf14_buf_free");
    }
    qm_free_object(memory, buf, "pdf14_buf_free");
}

// The record starts with a count of 1, which belongs to the caller and normally passes to a mask
// element. A null mask_buf, as left here, means that no soft mask is in force.
pdf14_rcmask_t *pdf14_rcmask_new(qm_memory_t *memory)
{
    auto *r = alloc_zero<pdf14_rcmask_t>(memory, &st_pdf14_rcmask, "pdf14_maskbuf_new");
    if (r != nullptr) {
        rc_init_free(r, memory, 1, rc_pdf14_maskbuf_free);
        r->memory = memory;
    }
    return r;
}

// The element comes without a mask. The caller sets rc_mask and must give it a reference of its
// own, since pdf14_free_mask_stack drops one per element.
pdf14_mask_t *pdf14_mask_element_new(qm_memory_t *memory)
{
    auto *e = alloc_zero<pdf14_mask_t>(memory, &st_pdf14_mask, "pdf14_mask_element_new");
    if (e != nullptr)
        e->memory = memory;
    return e;
}

// Releases the element and all those below it. To drop a single element, callers first take over
// its previous link and set it to null. The link is read before the element is freed, as it lies
// in the freed memory.
void pdf14_free_mask_stack(pdf14_mask_t *element)
{
    while (element != nullptr) {
        pdf14_mask_t *previous = element->previous;
        rc_decrement(element->rc_mask, "pdf14_free_mask_stack");
        qm_free_object(element->memory, element, "pdf14_free_mask_stack");
        element = previous;
    }
}

// ---- The context ----------------------------------------------------------------------------

pdf14_ctx *pdf14_ctx_new(const qm_int_rect *rect, int n_chan, const pdf14_ctx_options &options,
                         qm_memory_t *memory)
{
    auto *ctx = alloc_zero<pdf14_ctx>(memory, &st_pdf14_ctx, "pdf14_ctx_new");
    if (ctx == nullptr)
        return nullptr;
    // One channel is added for alpha. This bottom buffer has neither shape nor group alpha, and
    // its saved link stays null, which is how the group pop recognises that nothing is left to
    // pop.
    pdf14_buf *buf = pdf14_buf_new(rect, {.has_tags = options.has_tags}, n_chan + 1, memory);
    // Each allocation is tried only when the one before it succeeded, so a null rcmask stands for
    // a failure of any of the three and one cleanup branch serves them all.
    pdf14_mask_t *element = buf != nullptr ? pdf14_mask_element_new(memory) : nullptr;
    pdf14_rcmask_t *rcmask = element != nullptr ? pdf14_rcmask_new(memory) : nullptr;
    if (rcmask == nullptr) {
        if (element != nullptr)
            qm_free_object(memory, element, "pdf14_ctx_new");
        pdf14_buf_free(buf, memory);
        qm_free_object(memory, ctx, "pdf14_ctx_new");
        return nullptr;
    }
    // The page starts fully transparent. The tag plane is last and is left out of the count,
    // because pdf14_buf_new has already filled it with its own starting value.
    if (buf->data != nullptr)
        std::memset(buf->data, 0, (size_t)buf->planestride * (buf->n_planes - buf->has_tags));
    // The reference made with the mask record passes to the element, so no increment is needed.
    // The context thus begins with one element whose mask is empty.
    element->rc_mask = rcmask;
    ctx->stack = buf;
    ctx->mask_stack = element;
    ctx->memory = memory;
    ctx->rect = *rect;
    ctx->additive = options.additive;
    // This count leaves out alpha, unlike n_chan in the buffer, which is one higher.
    ctx->n_chan = n_chan;
    ctx->smask_depth = 0;
    return ctx;
}

// Can be called with groups or mask definitions still open. The mask lists go first because
// pdf14_buf_free would not drop their references. Lists may share masks, but each element holds a
// counted reference, so the order among the lists does not matter.
void pdf14_ctx_free(pdf14_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    // Buffers still open own the elements they saved, with their references.
    for (pdf14_buf *buf = ctx->stack; buf != nullptr; buf = buf->saved) {
        pdf14_free_mask_stack(buf->maskbuf);
        buf->maskbuf = nullptr;
    }
    pdf14_free_mask_stack(ctx->mask_stack);
    ctx->mask_stack = nullptr;
    pdf14_buf *buf = ctx->stack;
    while (buf != nullptr) {
        // Read before the buffer is freed, since the link is stored in it.
        pdf14_buf *next = buf->saved;
        pdf14_buf_free(buf, ctx->memory);
        buf = next;
    }
    qm_free_object(ctx->memory, ctx, "pdf14_ctx_free");
}

// ---- Groups ---------------------------------------------------------------------------------

void pdf14_preserve_backdrop(pdf14_buf *buf, pdf14_buf *tos, bool has_shape)
{
    if (buf->data == nullptr)
        return;
    // Both rectangles are in the same page coordinates, and only their common part can be copied.
    // The rest of the new buffer has no parent pixels behind it.
    const qm_int_rect r = intersect(buf->rect, tos->rect);
    const bool none = rect_empty(r) || tos->data == nullptr;
    // What the parent does not cover starts clear.
    if (none || r.p.x != buf->rect.p.x || r.p.y != buf->rect.p.y || r.q.x != buf->rect.q.x ||
        r.q.y != buf->rect.q.y)
        std::memset(buf->data, 0, (size_t)buf->planestride * (buf->n_chan + buf->has_shape));
    if (none)
        return;
    const int width = r.q.x - r.p.x;
    const int n_planes = tos->n_chan + tos->has_shape + tos->has_tags;
    for (int k = 0; k < n_planes && k < buf->n_planes; ++k) {
        // The same plane kind in both: colours and alpha, then shape, then tag.
        int dk = k;
        if (k >= tos->n_chan) {
            const bool is_shape = tos->has_shape && k == tos->n_chan;
            if (is_shape && !buf->has_shape)
                continue;
            if (!is_shape) {  // the tag plane
                if (!buf->has_tags)
                    continue;
                dk = buf->n_planes - 1;
            } else {
                dk = buf->n_chan;
            }
        }
        if (k < tos->n_chan && k >= buf->n_chan)
            continue;
        // Source and destination address the same page pixel, each relative to its own rectangle.
        // If the parent starts at x = 0 and the group at x = 10, the copy reads from column 10 and
        // writes to column 0. The row strides differ too, so rows are copied one by one.
        const byte *src = tos->data + (size_t)k * tos->planestride +
                          (size_t)(r.p.y - tos->rect.p.y) * tos->rowstride +
                          (r.p.x - tos->rect.p.x);
        byte *dst = buf->data + (size_t)dk * buf->planestride +
                    (size_t)(r.p.y - buf->rect.p.y) * buf->rowstride + (r.p.x - buf->rect.p.x);
        for (int y = r.p.y; y < r.q.y; ++y) {
            std::memcpy(dst, src, (size_t)width);
            src += tos->rowstride;
            dst += buf->rowstride;
        }
    }
    // A parent without a shape plane gives nothing to copy into the group's one. When the parent
    // covers the whole group, the clearing above was skipped, and the shape plane would otherwise
    // keep uninitialised bytes.
    if (has_shape && !tos->has_shape && buf->has_shape)
        std::memset(buf->data + (size_t)buf->n_chan * buf->planestride, 0,
                    (size_t)buf->planestride);
}

int pdf14_push_transparency_group(pdf14_ctx *ctx, const qm_int_rect *rect,
                                  const pdf14_group_options &group, int numcomps)
{
    // The limit applies to colours alone; the buffer gets one channel more for alpha.
    if (numcomps < 1 || numcomps > ART_MAX_CHAN)
        return qm_error_here(qm_error_rangecheck);
    pdf14_buf *tos = ctx->stack;
    // Without a buffer below there is no backdrop to start from, so the group counts as isolated.
    // The non-isolated branch can therefore rely on having a parent.
    const bool isolated = group.isolated || tos == nullptr;
    const bool knockout = group.knockout, idle = group.idle;
    const bool has_tags = tos != nullptr && tos->has_tags;
    // A knockout parent needs to know where the group painted, even where the result is
    // transparent. Once a buffer has a shape plane, the groups nested in it get one as well, so
    // shape can be passed down the stack.
    const bool has_shape = tos != nullptr && (tos->has_shape || tos->knockout);
    // A non-isolated group mixes its parent's backdrop into its pixels, so it records its own
    // alpha in a separate plane. The pop needs that plane to take the backdrop out again.
    pdf14_buf *buf = pdf14_buf_new(
        rect,
        {.has_tags = has_tags, .has_alpha_g = !isolated, .has_shape = has_shape, .idle = idle},
        numcomps + 1, ctx->memory);
    if (buf == nullptr)
        return qm_error_here(qm_error_VMerror);
    buf->isolated = isolated;
    buf->knockout = knockout;
    buf->alpha = group.alpha;
    buf->shape = group.shape;
    buf->blend_mode = group.blend_mode;
    buf->mask_id = group.mask_id;
    // An idle group is not composed at its end, so its planes need no starting content.
    if (buf->data != nullptr && !idle) {
        if (isolated) {
            std::memset(buf->data, 0, (size_t)buf->planestride * (buf->n_chan + buf->has_shape));
        } else {
            pdf14_preserve_backdrop(buf, tos, has_shape);
            if (knockout) {
                // Each object of a non-isolated knockout group goes over the
                // group's initial backdrop, kept here.
                const size_t n = (size_t)buf->planestride * buf->n_chan;
                buf->backdrop =
                    qm_alloc_bytes(ctx->memory, (uint)n, "pdf14_push_transparency_group");
                if (buf->backdrop == nullptr) {
                    // The new buffer is not on the stack yet and has no mask list, so freeing it
                    // leaves the context as it was.
                    pdf14_buf_free(buf, ctx->memory);
                    return qm_error_here(qm_error_VMerror);
                }
                std::memcpy(buf->backdrop, buf->data, n);
            }
        }
    }
    // The group starts without soft mask; the current one comes back at its end.
    buf->maskbuf = ctx->mask_stack;
    // The list moved into the buffer without any count changing. Clearing the context's pointer
    // keeps a single owner; with two, the same elements would be freed twice.
    ctx->mask_stack = nullptr;
    buf->saved = tos;
    ctx->stack = buf;
    return 0;
}

namespace {

// An isolated Normal group onto an additive parent without shape or knockout,
// walking the planes directly: the bytes of art_pdf_composite_group_8 with
// the pixel's group alpha.
void compose_isolated_normal(const byte *tos_base, size_t tps, int tos_rowstride, byte *nos_base,
                             size_t nps, int nos_rowstride, byte *nos_alpha_g,
                             const byte *mask_base, int mask_rowstride, const byte *tf,
                             int tos_alpha, int const_alpha, int width, int height, int n)
{
    for (int y = 0; y < height; ++y) {
        const byte *tp = tos_base + (size_t)y * tos_rowstride;
        byte *np = nos_base + (size_t)y * nos_rowstride;
        byte *ag = nos_alpha_g != nullptr ? nos_alpha_g + (size_t)y * nos_rowstride : nullptr;
        const byte *mp = mask_base != nullptr ? mask_base + (size_t)y * mask_rowstride : nullptr;
        for (int x = 0; x < width; ++x) {
            // Plane n, straight after the n colours, holds alpha. The masks and the constant
            // opacity scale this value, never the colours, which are stored without alpha
            // multiplied in.
            int a_s = tp[tps * n + x];
            // Holds when the mask has no pixel data. With data, the value is computed again per
            // pixel from the group's opacity and the mask byte, sent through the transfer table if
            // there is one.
            int pix_alpha = const_alpha;
            if (mp != nullptr)
                pix_alpha = mul8(tos_alpha, tf != nullptr ? tf[mp[x]] : mp[x]);
            if (pix_alpha != 255)
                a_s = a_s == 0 ? 0 : mul8(a_s, pix_alpha);
            // A transparent source pixel changes nothing in the parent, including its group alpha.
            if (a_s == 0)
                continue;
            const int a_b = np[nps * n + x];
            // Over an empty pixel the blend reduces to a copy. With a_b = 0 the formulas below
            // would give a_r = a_s and a scale of 65536, which is one, so this shortcut yields the
            // same bytes without the division.
            if (a_b == 0) {
                for (int i = 0; i < n; ++i)
                    np[nps * i + x] = tp[tps * i + x];
                np[nps * n + x] = (byte)a_s;
            } else {
                // The union of the two alphas: what remains transparent is the product of both
                // transparencies. For 128 over 128, mul8(127, 127) is 63 and a_r is 192. Neither
                // alpha is 0 here, so a_r can't be 0 as the divisor below.
                const int a_r = 255 - mul8(255 - a_b, 255 - a_s);
                // The source's share of the result, a_s / a_r, in 16.16 fixed point and rounded.
                // With a_s = 128 and a_r = 192 it is 43691, about two thirds, so a source of 255
                // over 0 gives 170.
                const int src_scale =
                    (int)((((unsigned)a_s << 16) + (unsigned)(a_r >> 1)) / (unsigned)a_r);
                for (int i = 0; i < n; ++i) {
                    const int d = np[nps * i + x];
                    np[nps * i + x] =
                        (byte)(((d << 16) + (tp[tps * i + x] - d) * src_scale + 32768) >> 16);
                }
                np[nps * n + x] = (byte)a_r;
            }
            // Group alpha gathers what was painted into the parent itself, apart from the backdrop
            // it started with.
            if (ag != nullptr)
                ag[x] = art_pdf_union_8(ag[x], (byte)a_s);
        }
    }
}

}  // namespace

void pdf14_compose_group(pdf14_buf *tos, pdf14_buf *nos, pdf14_buf *maskbuf, int x0, int x1, int y0,
                         int y1, int n_chan, bool additive,
                         const pdf14_blending_procs_t *pblend_procs)
{
    // Done before the early return, so painted areas are recorded even if no pixels are composed.
    // An empty source must be skipped: its corners are inverted and could stretch the parent's
    // rectangle to places where nothing was painted.
    if (!rect_empty(tos->dirty)) {
        nos->dirty.p.x = std::min(nos->dirty.p.x, tos->dirty.p.x);
        nos->dirty.p.y = std::min(nos->dirty.p.y, tos->dirty.p.y);
        nos->dirty.q.x = std::max(nos->dirty.q.x, tos->dirty.q.x);
        nos->dirty.q.y = std::max(nos->dirty.q.y, tos->dirty.q.y);
    }
    if (x0 >= x1 || y0 >= y1 || tos->data == nullptr || nos->data == nullptr)
        return;
    // Number of colours, and at the same time the index of the alpha plane.
    const int n = n_chan - 1;
    const size_t tps = (size_t)tos->planestride, nps = (size_t)nos->planestride;
    const byte *tos_base = tos->data + (size_t)(y0 - tos->rect.p.y) * tos->rowstride +
                           (x0 - tos->rect.p.x);
    byte *nos_base = nos->data + (size_t)(y0 - nos->rect.p.y) * nos->rowstride +
                     (x0 - nos->rect.p.x);
    const byte *mask_base = nullptr;
    const byte *tf = maskbuf != nullptr ? maskbuf->transfer_fn : nullptr;
    // The opacity used when no mask pixels exist. A mask without data acts as one value over the
    // whole area: its alpha goes through the transfer table and is multiplied by the group's
    // opacity once, before the loops.
    int const_alpha = tos->alpha;
    if (maskbuf != nullptr) {
        if (maskbuf->data != nullptr)
            mask_base = maskbuf->data + (size_t)(y0 - maskbuf->rect.p.y) * maskbuf->rowstride +
                        (x0 - maskbuf->rect.p.x);
        else
            const_alpha = mul8(tos->alpha, tf != nullptr ? tf[maskbuf->alpha] : maskbuf->alpha);
    }
    // The group alpha plane follows colours, alpha and the optional shape plane. This is an offset
    // from a pixel's first colour byte, so the same value serves for every pixel.
    const size_t nos_alpha_g = nps * (size_t)(nos->n_chan + nos->has_shape);
    // The short path needs values that can be blended without inversion, a group with no backdrop
    // to remove, and a parent that keeps no shape and does no knockout. Group tags rule it out as
    // well, since that path never writes a tag.
    if (additive && tos->isolated && !nos->knockout && !nos->has_shape && !tos->has_tags &&
        tos->blend_mode == BLEND_MODE_Normal) {
        compose_isolated_normal(tos_base, tps, tos->rowstride, nos_base, nps, nos->rowstride,
                                nos->has_alpha_g ? nos_base + nos_alpha_g : nullptr, mask_base,
                                maskbuf != nullptr ? maskbuf->rowstride : 0, tf, tos->alpha,
                                const_alpha, x1 - x0, y1 - y0, n);
        return;
    }
    // These offsets are computed even for planes a buffer lacks, and are then meaningless. Each
    // use below is guarded by the matching flag, or for the group alpha by the group being
    // non-isolated, as pushing such a group creates that plane.
    const size_t tos_alpha_g = tps * (size_t)(tos->n_chan + tos->has_shape);
    const size_t tos_shape = tps * (size_t)tos->n_chan;
    const size_t tos_tag = tps * (size_t)(tos->n_planes - 1);
    const size_t nos_shape = nps * (size_t)nos->n_chan;
    const size_t nos_tag = nps * (size_t)(nos->n_planes - 1);
    byte tos_pixel[PDF14_MAX_CHAN], nos_pixel[PDF14_MAX_CHAN];

    for (int y = y0; y < y1; ++y) {
        const size_t to = (size_t)(y - y0) * tos->rowstride;
        const size_t no = (size_t)(y - y0) * nos->rowstride;
        const size_t mo = maskbuf != nullptr ? (size_t)(y - y0) * maskbuf->rowstride : 0;
        for (int x = 0; x < x1 - x0; ++x) {
            const byte *tp = tos_base + to + x;
            byte *np = nos_base + no + x;
            int pix_alpha = const_alpha;
            if (mask_base != nullptr) {
                const byte m = mask_base[mo + x];
                pix_alpha = mul8(tos->alpha, tf != nullptr ? tf[m] : m);
            }
            for (int i = 0; i < n; ++i) {
                // The compositing functions get additive values, so subtractive inks are inverted
                // on the way in and back on the way out: ink 0 becomes 255, the lightest value.
                // Alpha is never inverted.
                tos_pixel[i] = additive ? tp[tps * i] : (byte)(255 - tp[tps * i]);
                nos_pixel[i] = additive ? np[nps * i] : (byte)(255 - np[nps * i]);
            }
            tos_pixel[n] = tp[tps * n];
            nos_pixel[n] = np[nps * n];
            // A group without a shape plane counts as covering the pixel completely.
            const byte tos_shape_v = tos->has_shape ? tp[tos_shape] : 255;
            const byte tos_tag_v = tos->has_tags ? tp[tos_tag] : PDF14_TAG_UNTOUCHED;
            if (nos->knockout && nos->backdrop != nullptr) {
                // Into a non-isolated knockout group: where the group painted,
                // it goes over the knockout group's initial backdrop.
                const byte a_g = tos->isolated ? tos_pixel[n] : tp[tos_alpha_g];
                // The group did not touch this pixel, so earlier results of the knockout group
                // stay. With alpha 0 but a shape above 0 the pixel is processed, because it knocks
                // out what lies beneath.
                if (a_g == 0 && tos_shape_v == 0)
                    continue;
                // The backdrop copy has the strides of the parent buffer, so a pixel's offset is
                // the same in both. It holds just the colours and alpha, which is why the loop
                // ends at index n.
                const byte *bp = nos->backdrop + (np - nos->data);
                for (int i = 0; i <= n; ++i)
                    nos_pixel[i] = i < n && !additive ? (byte)(255 - bp[nps * i]) : bp[nps * i];
                // An isolated group can be blended as it is. A non-isolated one still contains its
                // own backdrop, so the recomposite function also takes the group alpha a_g.
                if (tos->isolated)
                    art_pdf_composite_group_8(nos_pixel, nullptr, tos_pixel, n, (byte)pix_alpha,
                                              tos->blend_mode, pblend_procs);
                else
                    art_pdf_recomposite_group_8(nos_pixel, nullptr, tos_pixel, a_g, n,
                                                (byte)pix_alpha, tos->blend_mode, pblend_procs);
                // Assigned, not merged with the old value, because the new object replaces earlier
                // ones at this pixel. With a_g = 255 and an opacity of 128 the result is 128.
                if (nos->has_alpha_g)
                    np[nos_alpha_g] = (byte)mul8(a_g, pix_alpha);
                if (tos->has_tags && nos->has_tags)
                    np[nos_tag] = tos_tag_v;
            } else if (nos->knockout) {
                // An isolated knockout parent has no stored backdrop. The parent's shape and tag
                // bytes go in by pointer, or as null when it has no such plane.
                art_pdf_composite_knockout_isolated_8(
                    nos_pixel, nos->has_shape ? np + nos_shape : nullptr,
                    nos->has_tags ? np + nos_tag : nullptr, tos_pixel, n, tos_shape_v, tos_tag_v,
                    (byte)pix_alpha, tos->shape);
            } else {
                byte *alpha_g = nos->has_alpha_g ? np + nos_alpha_g : nullptr;
                if (tos->isolated)
                    art_pdf_composite_group_8(nos_pixel, alpha_g, tos_pixel, n, (byte)pix_alpha,
                                              tos->blend_mode, pblend_procs);
                else
                    art_pdf_recomposite_group_8(nos_pixel, alpha_g, tos_pixel, tp[tos_alpha_g], n,
                                                (byte)pix_alpha, tos->blend_mode, pblend_procs);
                if (tos->has_tags && nos->has_tags) {
                    // At partial opacity the parent still shows through, so both tags are or-ed
                    // and the untouched bit is cleared. At zero opacity the parent's tag stays.
                    if (pix_alpha == 255)
                        np[nos_tag] = tos_tag_v;
                    else if (pix_alpha != 0 && tos_tag_v != PDF14_TAG_UNTOUCHED)
                        np[nos_tag] = (byte)((tos_tag_v | np[nos_tag]) & ~PDF14_TAG_UNTOUCHED);
                }
            }
            if (nos->has_shape)
                np[nos_shape] = art_pdf_union_mul_8(np[nos_shape], tos_shape_v, tos->shape);
            // Blending worked on local copies, so the buffer gets the finished pixel here. The
            // knockout branch relies on that: it can replace nos_pixel with the backdrop without
            // disturbing the stored pixel first.
            for (int i = 0; i < n; ++i)
                np[nps * i] = additive ? nos_pixel[i] : (byte)(255 - nos_pixel[i]);
            np[nps * n] = nos_pixel[n];
        }
    }
}

namespace {

// Converts tos's colour planes to nos_chan colours (alpha included in the
// counts), through the link from curr to the saved profile when both are
// given, else by the fixed formulas. 0 or VMerror (tos then unchanged).
int convert_group(qm_imager_state *pis, qx_device *dev, pdf14_ctx *ctx, pdf14_buf *tos,
                  int nos_chan, qmicc_profile *curr, qmicc_profile *saved)
{
    const int src_n = tos->n_chan - 1, des_n = nos_chan - 1;
    // Everything that is not colour moves along unconverted. With 3 colours, alpha, shape and tag,
    // n_planes is 6 and n_chan is 4, so extra is 3; going to 4 colours then needs 7 planes.
    const int extra = tos->n_planes - tos->n_chan + 1;  // alpha and after
    const int width = tos->rect.q.x - tos->rect.p.x, height = tos->rect.q.y - tos->rect.p.y;
    const size_t ps = (size_t)tos->planestride;
    qmiccmanage_link *link = nullptr;
    if (curr != nullptr && saved != nullptr && pis != nullptr) {
        qmicc_rendering_param params{0, 4, 0};
        link = qmicc_get_link_profile(pis, dev, curr, saved, &params, ctx->memory, false);
    }
    // Equal profiles with equal counts need no work. If the counts differ, the planes must still
    // be laid out anew, so the identity shortcut does not apply.
    if (link != nullptr && link->is_identity && src_n == des_n) {
        qmicc_release_link(link);
        return 0;
    }
    // With equal counts the conversion runs in place. Otherwise the number of planes changes and a
    // second buffer is needed, while the old one stays intact until the conversion is done.
    byte *new_data = tos->data;
    if (src_n != des_n) {
        // A conversion to more colours can push a buffer over the limit that it kept when it was
        // created, so the size is checked again, in double. The link has to be released on each
        // way out.
        if ((double)ps * (des_n + extra) > PDF14_MAX_BUF_BYTES) {
            if (link != nullptr)
                qmicc_release_link(link);
            return qm_error_here(qm_error_VMerror);
        }
        new_data = qm_alloc_bytes(ctx->memory, (uint)(ps * (size_t)(des_n + extra)),
                                  "pdf14_pop_transparency_group");
        if (new_data == nullptr) {
            if (link != nullptr)
                qmicc_release_link(link);
            return qm_error_here(qm_error_VMerror);
        }
    }
    bool converted = false;
    if (link != nullptr) {
        qmicc_buffer_descriptor in, out;
        qmicc_init_buffer(&in, src_n, 1, false, false, true, tos->planestride, tos->rowstride,
                          height, width);
        qmicc_init_buffer(&out, des_n, 1, false, false, true, tos->planestride, tos->rowstride,
                          height, width);
        converted =
            qmcms_transform_color_buffer(link->link_handle, &in, &out, tos->data, new_data) >= 0;
        qmicc_release_link(link);
        // The transform was set up for colour planes alone, so alpha and the planes after it are
        // copied to their new position behind the des_n colours.
        if (converted && new_data != tos->data)
            std::memcpy(new_data + ps * des_n, tos->data + ps * src_n, ps * (size_t)extra);
    }
    // Reached without a link and also after a failed transform, so a profile problem falls back to
    // the fixed formulas and does not stop the pop.
    if (!converted) {
        if (new_data == tos->data)  // equal counts without a link: nothing to change
            return 0;
        qm_transform_color_buffer_generic(tos->data, tos->rowstride, tos->planestride, src_n,
                                          tos->rect.p.x, tos->rect.p.y, tos->rect.q.x,
                                          tos->rect.q.y, new_data, des_n, extra);
    }
    if (new_data != tos->data) {
        qm_free_object(ctx->memory, tos->data, "pdf14_pop_transparency_group");
        tos->data = new_data;
    }
    // Both counts have to follow the new layout, because the composing code derives its shape,
    // group alpha and tag offsets from them.
    tos->n_chan = nos_chan;
    tos->n_planes = des_n + extra;
    return 0;
}

}  // namespace

// Ends the group on top: converts its colours if the parent uses others, puts the outer mask back,
// blends and frees the buffer. The sequence matters, since the conversion is the one step that can
// fail and so comes before any change to the stacks.
int pdf14_pop_transparency_group(qm_imager_state *pis, pdf14_ctx *ctx,
                                 const pdf14_blending_procs_t *pblend_procs, int tos_num_color_comp,
                                 qmicc_profile *curr_icc_profile, qx_device *dev)
{
    pdf14_buf *tos = ctx->stack;
    pdf14_buf *nos = tos != nullptr ? tos->saved : nullptr;
    // The bottom buffer belongs to the context and is not a group, so it can't be popped.
    if (nos == nullptr)
        return qm_error_here(qm_error_rangecheck);
    qm_int_rect area = intersect(tos->rect, nos->rect);

    // The group's soft mask: the one current when it began.
    pdf14_buf *maskbuf = nullptr;
    // The top element alone decides; those below it are saved states. Both the element and its
    // mask may be null, and the group is then composed without a mask.
    if (tos->maskbuf != nullptr && tos->maskbuf->rc_mask != nullptr)
        maskbuf = tos->maskbuf->rc_mask->mask_buf;
    bool compose = !tos->idle;
    if (compose && maskbuf != nullptr) {
        if (maskbuf->mask_outside || (maskbuf->data == nullptr && maskbuf->alpha == 255))
            compose = false;
        else if (maskbuf->data != nullptr)  // a data-less mask is a constant over the group
            area = intersect(area, maskbuf->rect);
    }

    // By default the blending follows the context's colour sense and the caller's procedures. Both
    // are replaced further down if the group is converted to the parent's colours.
    bool additive = ctx->additive;
    const pdf14_blending_procs_t *procs = pblend_procs;
    if (compose && !rect_empty(area)) {
        const pdf14_parent_color_t *clr = nos->parent_color_info_procs;
        const bool saved = clr != nullptr && clr->parent_color_mapping_procs != nullptr;
        // Profiles are compared by hash, since two separate profile objects can have the same
        // content. If either is missing there is no basis for a difference, and only the component
        // counts decide.
        const bool other_profile =
            saved && clr->icc_profile != nullptr && curr_icc_profile != nullptr &&
            qmicc_profile_hash(clr->icc_profile) != qmicc_profile_hash(curr_icc_profile);
        if ((saved && (clr->num_components != tos_num_color_comp || other_profile)) ||
            tos->n_chan != nos->n_chan) {
            const int code = convert_group(pis, dev, ctx, tos, nos->n_chan, curr_icc_profile,
                                           saved ? clr->icc_profile : nullptr);
            // Nothing has been unlinked yet, so after an error the group is still on the stack
            // with its mask list and its unconverted pixels.
            if (code < 0)
                return code;
            if (saved) {
                // The converted pixels are in the parent's colours, so the parent's additive flag
                // has to go with them. Keeping the group's setting would invert the values wrongly
                // in the composition.
                additive = clr->isadditive;
                if (clr->parent_blending_procs != nullptr)
                    procs = clr->parent_blending_procs;
            }
        }
    }

    // The mask set inside the group goes; the one current at its begin returns.
    pdf14_free_mask_stack(ctx->mask_stack);
    // The outer list goes back to the context with its references. This also keeps maskbuf alive
    // for the composition below, although it was reached through tos.
    ctx->mask_stack = tos->maskbuf;
    // The context owns the list now; a pointer left here would make pdf14_buf_free free its first
    // element.
    tos->maskbuf = nullptr;

    if (compose && !rect_empty(area))
        pdf14_compose_group(tos, nos, maskbuf, area.p.x, area.q.x, area.p.y, area.q.y, nos->n_chan,
                            additive, procs);
    ctx->stack = nos;
    pdf14_buf_free(tos, ctx->memory);
    return 0;
}

// ---- Soft masks -----------------------------------------------------------------------------

int pdf14_push_transparency_mask(pdf14_ctx *ctx, const qm_int_rect *rect, const byte *transfer_fn,
                                 bool idle, uint mask_id, int SMask_SubType, int numcomps,
                                 int Background_components, float GrayBackground)
{
    if (numcomps < 1 || numcomps > ART_MAX_CHAN)
        return qm_error_here(qm_error_rangecheck);
    // The buffer gets its own 256-entry table, so the caller's may go away after this call.
    // Without a caller's table it is filled as identity, and lookups then return the mask value
    // itself.
    byte *tf = qm_alloc_bytes(ctx->memory, 256, "pdf14_begin_transparency_mask");
    if (tf == nullptr)
        return qm_error_here(qm_error_VMerror);
    if (transfer_fn != nullptr)
        std::memcpy(tf, transfer_fn, 256);
    else
        for (int i = 0; i < 256; ++i)
            tf[i] = (byte)i;
    // The opacity the mask has if its buffer gets no pixels. A background gray of 0.5 gives
    // (int)(127.5 + 0.5) = 128; without a background it is 255, fully opaque.
    const int bg_alpha = Background_components != 0 ? (int)(255 * GrayBackground + 0.5) : 255;
    pdf14_buf *buf = pdf14_buf_new(rect, {.idle = idle}, numcomps + 1, ctx->memory);
    // The definition keeps the current mask alive: an element of its own
    // holding one more reference.
    pdf14_mask_t *element = nullptr;
    // Both allocations must succeed before the context is touched. If the element fails, buf is
    // set to null so that the single error branch below also frees the table, which no buffer owns
    // yet.
    if (buf != nullptr && ctx->mask_stack != nullptr) {
        element = pdf14_mask_element_new(ctx->memory);
        if (element == nullptr) {
            pdf14_buf_free(buf, ctx->memory);
            buf = nullptr;
        }
    }
    if (buf == nullptr) {
        qm_free_object(ctx->memory, tf, "pdf14_begin_transparency_mask");
        return qm_error_here(qm_error_VMerror);
    }
    // Counts open definitions. Popping a mask requires it to be above zero, and popping a state
    // uses it to find out whether a definition holds a mask that has to be exchanged.
    ctx->smask_depth++;
    buf->alpha = (byte)std::clamp(bg_alpha, 0, 255);
    buf->isolated = true;
    buf->knockout = false;
    buf->shape = 255;
    buf->blend_mode = BLEND_MODE_Normal;
    buf->transfer_fn = tf;
    buf->mask_id = mask_id;
    buf->SMask_SubType = SMask_SubType;
    if (element != nullptr) {
        // The element shares the current mask with the context's list and takes its own reference.
        // Unlike a group, the definition leaves ctx->mask_stack in place until its pop replaces
        // the current mask.
        element->rc_mask = ctx->mask_stack->rc_mask;
        rc_increment(element->rc_mask);
    }
    buf->maskbuf = element;
    buf->saved = ctx->stack;
    ctx->stack = buf;
    if (buf->data != nullptr) {
        // Planes are filled as whole planes including the row padding, which is never read as
        // pixels.
        const size_t ps = (size_t)buf->planestride;
        if (Background_components != 0 && GrayBackground != 0) {
            // The backdrop's gray, opaque: every colour plane of an additive
            // mask, the black ink of a subtractive one.
            const int g = std::clamp((int)(GrayBackground * 255), 0, 255);
            const int ncolor = buf->n_chan - 1;
            // In an additive mask equal values in all colours are gray, so one fill serves all
            // planes. A single plane is treated as gray even in a subtractive context.
            if (ncolor == 1 || ctx->additive) {
                std::memset(buf->data, g, ps * (size_t)ncolor);
            } else {
                // A subtractive gray is made with the fourth plane alone and no other ink. For g =
                // 51 that plane gets 255 - 51 = 204, so a darker gray means more ink.
                std::memset(buf->data, 0, ps * (size_t)ncolor);
                if (ncolor >= 4)
                    std::memset(buf->data + 3 * ps, 255 - g, ps);
            }
            std::memset(buf->data + ps * (size_t)ncolor, 255, ps);
        } else {
            // Without a background, or with a black one, the mask starts transparent, with all its
            // colours and alpha at 0.
            std::memset(buf->data, 0, ps * (size_t)buf->n_chan);
        }
    }
    return 0;
}

// Finishes the definition on top of the stack: turns its buffer into a one-plane mask, wraps it in
// a counted record and makes it the current mask. The transfer table is not applied here; it stays
// in the buffer and is used when a group is composed.
int pdf14_pop_transparency_mask(pdf14_ctx *ctx, qm_imager_state *pis, qx_device *dev,
                                qmicc_profile *curr_icc_profile)
{
    pdf14_buf *tos = ctx->stack;
    if (ctx->smask_depth <= 0 || tos == nullptr || tos->saved == nullptr)
        return qm_error_here(qm_error_rangecheck);
    qm_memory_t *mem = ctx->memory;
    // A buffer without pixels still matters if its constant opacity is below 255 or mask_outside
    // is set. Otherwise it has no effect and no mask record is made for it.
    const bool keep = tos->data != nullptr || tos->alpha != 255 || tos->mask_outside;

    // Everything that can fail comes first, so that a failure changes nothing.
    byte *new_data = nullptr;
    pdf14_mask_t *element = nullptr;
    pdf14_rcmask_t *rcmask = nullptr;
    if (tos->data != nullptr) {
        // One plane is enough, as the finished mask has a single value per pixel. It keeps the row
        // and plane strides of the source, so the buffer's fields stay valid when the data is
        // exchanged.
        new_data = qm_alloc_bytes(mem, (uint)tos->planestride, "pdf14_buf_new");
        if (new_data == nullptr)
            return qm_error_here(qm_error_VMerror);
        std::memset(new_data, 0, (size_t)tos->planestride);
    }
    if (keep) {
        element = pdf14_mask_element_new(mem);
        rcmask = element != nullptr ? pdf14_rcmask_new(mem) : nullptr;
        if (rcmask == nullptr) {
            if (element != nullptr)
                qm_free_object(mem, element, "pdf14_pop_transparency_mask");
            if (new_data != nullptr)
                qm_free_object(mem, new_data, "pdf14_buf_new");
            return qm_error_here(qm_error_VMerror);
        }
    }

    ctx->smask_depth--;
    pdf14_buf *nos = tos->saved;
    ctx->stack = nos;
    // From here the buffer is no part of the stack. It ends up owned by the mask record, or is
    // freed when it isn't kept.
    tos->saved = nullptr;
    // The reference the definition held; the context's current element is
    // released below, when the new mask replaces it.
    pdf14_free_mask_stack(tos->maskbuf);
    tos->maskbuf = nullptr;

    if (tos->data != nullptr) {
        const int width = tos->rect.q.x - tos->rect.p.x, height = tos->rect.q.y - tos->rect.p.y;
        // An alpha mask takes its values straight from the alpha plane, the last of the n_chan
        // channels. Colours play no part, so no profile is looked up.
        if (tos->SMask_SubType == TRANSPARENCY_MASK_Alpha) {
            smask_copy(height, width, tos->rowstride,
                       tos->data + (size_t)(tos->n_chan - 1) * tos->planestride, new_data);
        } else {
            qmicc_profile *saved = nos->parent_color_info_procs != nullptr
                                       ? nos->parent_color_info_procs->icc_profile
                                       : nullptr;
            qmiccmanage_link *link = nullptr;
            const bool same = saved != nullptr && curr_icc_profile != nullptr &&
                              qmicc_profile_hash(saved) == qmicc_profile_hash(curr_icc_profile);
            if (!same && tos->n_chan != 2 && saved != nullptr && curr_icc_profile != nullptr &&
                pis != nullptr) {
                qmicc_rendering_param params{0, 4, 1};
                link =
                    qmicc_get_link_profile(pis, dev, saved, curr_icc_profile, &params, mem, false);
            }
            // A gray mask over the black backdrop is its gray times its
            // alpha; a colour one maps its luminosity, through the link when
            // the two profiles differ.
            if (tos->n_chan == 2) {
                // The blend works in place on the old buffer and leaves its result in the first
                // plane, which is then copied. Changing the old pixels is harmless, since they are
                // freed right after.
                smask_blend(tos->data, width, height, tos->rowstride, tos->planestride);
                smask_copy(height, width, tos->rowstride, tos->data, new_data);
            } else if (link == nullptr) {
                smask_luminosity_mapping(height, width, tos->n_chan, tos->rowstride,
                                         tos->planestride, tos->data, new_data, ctx->additive,
                                         tos->SMask_SubType);
            } else {
                smask_icc(height, width, tos->n_chan, tos->rowstride, tos->planestride, tos->data,
                          new_data, link);
            }
            if (link != nullptr)
                qmicc_release_link(link);
        }
        qm_free_object(mem, tos->data, "pdf14_pop_transparency_mask");
        tos->data = new_data;
        // With one plane the mask values start at the beginning of data. The composition depends
        // on it: it adds no plane offset when it reads the mask.
        tos->n_chan = tos->n_planes = 1;
    }

    // The new mask replaces the current one; the states saved below it stay.
    pdf14_mask_t *old = ctx->mask_stack;
    if (!keep) {
        // The element itself stays, just without a mask, so the saved states linked below it
        // remain reachable. pdf14_pop_transparency_group accepts an element with a null rc_mask.
        if (old != nullptr) {
            rc_decrement(old->rc_mask, "pdf14_pop_transparency_mask");
            old->rc_mask = nullptr;
        }
        pdf14_buf_free(tos, mem);
        return 0;
    }
    // The buffer now lives as long as the mask record. Groups and saved states that share the mask
    // take further references, and the last one to go frees the buffer.
    rcmask->mask_buf = tos;
    element->rc_mask = rcmask;
    if (old != nullptr) {
        // The new element takes the old one's place on top. The old link must be cleared before
        // the free, or the walk would release the saved states below as well.
        element->previous = old->previous;
        old->previous = nullptr;
        pdf14_free_mask_stack(old);
    }
    ctx->mask_stack = element;
    return 0;
}

// ---- Transparency state ---------------------------------------------------------------------

int pdf14_push_transparency_state(qx_device *dev, qm_imager_state *, qm_memory_t *)
{
    pdf14_ctx *ctx = static_cast<pdf14_device *>(dev)->ctx;
    // With no current element nothing is saved. The matching pop still ends right: if a mask was
    // set in between, its element has no previous one and removing it leads back to an empty list.
    if (ctx == nullptr || ctx->mask_stack == nullptr)
        return 0;
    pdf14_mask_t *element = pdf14_mask_element_new(ctx->memory);
    if (element == nullptr)
        return qm_error_here(qm_error_VMerror);
    // Both elements refer to the same mask, so it needs one more reference. Replacing the current
    // mask later drops the top element's reference only.
    element->rc_mask = ctx->mask_stack->rc_mask;
    rc_increment(element->rc_mask);
    // The copy goes below the top element, not above it. As both hold the same mask this equals a
    // push, and the pointer in ctx->mask_stack does not change. For a list A, B it gives A, copy
    // of A, B.
    element->previous = ctx->mask_stack->previous;
    ctx->mask_stack->previous = element;
    return 0;
}

// Restores the mask state saved last by removing the top element, which uncovers the copy beneath
// it. An empty list is accepted and changes nothing.
int pdf14_pop_transparency_state(qx_device *dev, qm_imager_state *, qm_memory_t *)
{
    pdf14_ctx *ctx = static_cast<pdf14_device *>(dev)->ctx;
    if (ctx == nullptr || ctx->mask_stack == nullptr)
        return 0;
    pdf14_mask_t *old = ctx->mask_stack;
    ctx->mask_stack = old->previous;
    // Cut off first, because pdf14_free_mask_stack follows previous and would free the state just
    // restored.
    old->previous = nullptr;
    pdf14_free_mask_stack(old);
    // An open definition now keeps the new current mask instead.
    if (ctx->smask_depth > 0 && ctx->stack != nullptr && ctx->stack->maskbuf != nullptr) {
        // The element is kept and just its mask is exchanged, with one reference taken for the new
        // mask and one dropped for the old. When no current element is left, it holds null.
        pdf14_mask_t *kept = ctx->stack->maskbuf;
        pdf14_rcmask_t *was = kept->rc_mask;
        kept->rc_mask = ctx->mask_stack != nullptr ? ctx->mask_stack->rc_mask : nullptr;
        rc_increment(kept->rc_mask);
        rc_decrement(was, "pdf14_pop_transparency_state");
    }
    return 0;
}

// ---- Soft-mask colour -----------------------------------------------------------------------

int pdf14_increment_smask_color(qm_imager_state *pis, qx_device *dev)
{
    auto *pdev = static_cast<pdf14_device *>(dev);
    // Nested calls just count. The profiles are exchanged by the first call and changed back by
    // the decrement that matches it.
    if (pdev->smaskcolor != nullptr) {
        pdev->smaskcolor->ref_count++;
        return 0;
    }
    qmicc_manager *m = pis != nullptr ? pis->icc_manager : nullptr;
    // Without a manager there is nothing to exchange, and this is no error. No record is made, so
    // the later decrement finds none and returns at once.
    if (m == nullptr)
        return 0;
    // The soft-mask profiles are created on first use and stay with the manager, so later calls
    // find them ready.
    if (m->smask_profiles == nullptr && qmicc_initialize_iccsmask(m) < 0)
        return -1;
    qm_memory_t *mem = nongc(dev->memory != nullptr ? dev->memory : m->memory);
    auto *sc =
        alloc_zero<pdf14_smaskcolor_t>(mem, &st_pdf14_smaskcolor, "pdf14_increment_smask_color");
    if (sc == nullptr)
        return -1;
    sc->profiles = qmicc_new_iccsmask(mem);
    if (sc->profiles == nullptr) {
        qm_free_object(mem, sc, "pdf14_increment_smask_color");
        return -1;
    }
    // The defaults move into the record; the soft-mask profiles take their place.
    sc->profiles->smask_gray = qmicc_prof(m->default_gray);
    // No counts change for the defaults: the manager's references pass to the record and come
    // back, or are dropped, in pdf14_decrement_smask_color.
    sc->profiles->smask_rgb = qmicc_prof(m->default_rgb);
    sc->profiles->smask_cmyk = qmicc_prof(m->default_cmyk);
    qmicc_profile *installs[3] = {m->smask_profiles->smask_gray, m->smask_profiles->smask_rgb,
                                  m->smask_profiles->smask_cmyk};
    // These profiles also remain in m->smask_profiles, so the default slots need references of
    // their own. The swap back drops exactly those.
    for (qmicc_profile *p : installs)
        if (p != nullptr)
            qmicc_profile_reference(p, 1);
    m->default_gray = installs[0];
    m->default_rgb = installs[1];
    m->default_cmyk = installs[2];
    sc->ref_count = 1;
    pdev->smaskcolor = sc;
    return 0;
}

// Undoes one pdf14_increment_smask_color. Only the call that brings the count to zero puts the
// saved defaults back; without a record it does nothing.
int pdf14_decrement_smask_color(qm_imager_state *pis, qx_device *dev)
{
    auto *pdev = static_cast<pdf14_device *>(dev);
    pdf14_smaskcolor_t *sc = pdev->smaskcolor;
    if (sc == nullptr)
        return 0;
    if (--sc->ref_count > 0)
        return 0;
    qmicc_manager *m = pis != nullptr ? pis->icc_manager : nullptr;
    qmicc_smask *saved = sc->profiles;
    if (m != nullptr) {
        qmicc_profile_t **slots[3] = {&m->default_gray, &m->default_rgb, &m->default_cmyk};
        qmicc_profile *back[3] = {saved->smask_gray, saved->smask_rgb, saved->smask_cmyk};
        for (int i = 0; i < 3; ++i) {
            // Drops the reference the slot took when the soft-mask profile was installed. The
            // saved default then moves in with the reference it has had all along, so it needs no
            // increment.
            if (*slots[i] != nullptr)
                qmicc_profile_reference(qmicc_prof(*slots[i]), -1);
            *slots[i] = back[i];
        }
    } else {
        // Without a manager the saved defaults have no slot to return to. The record owns their
        // references and drops them here, so that freeing it does not leave them counted for good.
        for (qmicc_profile *p : {saved->smask_gray, saved->smask_rgb, saved->smask_cmyk})
            if (p != nullptr)
                qmicc_profile_reference(p, -1);
    }
    // Fetched before saved is freed, because it is stored there. The same allocator serves for sc,
    // which was allocated from the memory that was passed on to create its profile set.
    qm_memory_t *mem = saved->memory;
    qm_free_object(mem, saved, "pdf14_free_smask_color");
    qm_free_object(mem, sc, "pdf14_free_smask_color");
    // The null marks the defaults as restored, so the next increment makes a new record and
    // exchanges the profiles again.
    pdev->smaskcolor = nullptr;
    return 0;
}
