// The command list's compositors. The writer records the overprint and the
// transparency compositors as extended commands: the overprint compositor
// for every band, a transparency record for the bands its cropping code
// names (the cropping stack follows its groups and soft masks), so that
// drawing goes on into the command list instead of through a device that
// reads the page back. Other compositors are made over the command list by
// the default procedure. The reader collects consecutive compositor
// commands in a queue and lets each compositor type's closing test drop or
// idle those whose effect is undone before any drawing.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "color/overprint.h"

namespace {

// The compositor types band data may name.
const qm_compositor_type *compositor_type_of(const qx_device_clist *cdev, int comp_id)
{
    if (comp_id == QX_COMPOSITOR_OVERPRINT)
        return &qm_composite_overprint_type;
    if (comp_id == QX_COMPOSITOR_PDF14) {
        const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(cdev->memory);
        return ctx != nullptr ? ctx->transparency_compositor : nullptr;
    }
    return nullptr;
}

// Writes the command (header and data) into bands first..last, or into the
// all-bands list when all is set.
int put_compositor(qx_clist_writer *writer, int comp_id, const byte *data, uint size, int first,
                   int last, bool all)
{
    auto fill = [&](byte *dp) {
        dp[0] = cmdop_extend;
        dp[1] = cmd_opv_ext_create_compositor;
        dp[2] = (byte)comp_id;
        std::memcpy(dp + 3, data, size);
    };
    if (all) {
        byte *dp = cmd_put_range_op(writer, 0, writer->dev->nbands - 1, 3 + size);
        if (dp == nullptr)
            return cmd_error(writer);
        fill(dp);
        return 0;
    }
    for (int band = first; band <= last; ++band) {
        qx_clist_band_state *pcls = &writer->states[band];
        byte *dp = cmd_put_op(writer, pcls, 3 + size);
        if (dp == nullptr)
            return cmd_error(writer);
        fill(dp);
        pcls->band_complexity.nontrivial_rops = 1;
    }
    return 0;
}

}  // namespace

int clist_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                            qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev_arg)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    const qm_compositor_type *type = pcte->type;
    const int comp_id = type->comp_id;
    if ((comp_id != QX_COMPOSITOR_OVERPRINT && comp_id != QX_COMPOSITOR_PDF14) ||
        type->procs.write == nullptr)
        return qx_default_create_compositor(dev, pcdev, pcte, pis, mem, cdev_arg);
    byte data[clist_max_compositor_size];
    uint size = sizeof data - 3;
    int code = type->procs.write(pcte, data, &size, dev);
    if (code < 0)
        return code;
    if (size == 0) {  // nothing for the bands
        code = type->procs.clist_write_update(pcte, dev, pcdev, pis, mem);
        return code < 0 ? code : 0;
    }
    if (comp_id == QX_COMPOSITOR_OVERPRINT) {
        if ((code = put_compositor(writer, comp_id, data, size, 0, 0, true)) < 0)
            return code;
        return type->procs.clist_write_update(pcte, dev, pcdev, pis, mem);
    }
    // A positive answer: the compositor stands in front of the command list
    // itself and nothing is recorded.
    code = type->procs.clist_write_update(pcte, dev, pcdev, pis, mem);
    if (code != 0)
        return code < 0 ? code : 0;
    // The bands put their composited parts onto the page through the
    // page's halftone and transfers.
    if (pis != nullptr && (code = cmd_put_color_mapping(writer, pis)) < 0)
        return code;
    int ry = 0, rheight = 0;
    const int crop = type->procs.get_cropping(pcte, &ry, &rheight);
    if (crop < 0)
        return crop;
    if (crop == 1 && (code = clist_writer_push_cropping(cdev, ry, rheight)) < 0)
        return code;
    int lo = writer->cropping_min, hi = writer->cropping_max;
    if (crop == 4) {
        lo = std::max(lo, ry);
        hi = (int)std::min<long>(hi, (long)ry + rheight);
    }
    const int bh = std::max(1, clist_band_height(writer));
    lo = std::max(lo, 0);
    hi = std::min(hi, cdev->height);
    const int first = lo / bh, last = (hi - 1) / bh;
    // A range over most of the page goes once for all bands.
    const bool all = crop == 0 || last - first > (2 * (cdev->nbands + 1)) / 3;
    if (all || hi > lo)
        code = put_compositor(writer, comp_id, data, size, first, last, all);
    // The band reader sets its matrix from the record: the bands are sent
    // the writer's again before they next need it.
    cmd_clear_known(writer, ctm_known);
    if (code >= 0 && crop == 2)
        code = clist_writer_pop_cropping(cdev);
    return code;
}

// ---- The reader's queue -----------------------------------------------------------------

namespace {

struct compositor_queue {
    qm_composite_t *first = nullptr, *last = nullptr;

    void append(qm_composite_t *c)
    {
        c->prev = last;
        c->next = nullptr;
        if (last != nullptr)
            last->next = c;
        else
            first = c;
        last = c;
    }
    void unlink(qm_composite_t *c)
    {
        (c->prev != nullptr ? c->prev->next : first) = c->next;
        (c->next != nullptr ? c->next->prev : last) = c->prev;
        c->prev = c->next = nullptr;
    }
    bool holds(const qm_composite_t *c) const
    {
        for (const qm_composite_t *q = first; q != nullptr; q = q->next)
            if (q == c)
                return true;
        return false;
    }
};

}  // namespace

int clist_play_compositors(qx_device_clist *cdev, const byte **pp, const byte *end, int x0, int y0,
                           qm_imager_state *pis, qm_memory_t *mem, qx_device *tdev,
                           const std::function<int(qm_composite_t *)> &apply, bool *bad)
{
    compositor_queue queue;
    const byte *p = *pp;
    int code = 0;
    // Runs the queue from c to its end, each compositor idle when idle is set.
    auto run_from = [&](qm_composite_t *c, bool idle) {
        while (c != nullptr && code >= 0) {
            qm_composite_t *next = c->next;
            queue.unlink(c);
            c->idle = c->idle || idle;
            code = apply(c);
            rc_decrement(c, "read_create_compositor");
            c = next;
        }
    };
    bool idle_rest = false;
    for (;;) {
        // p is at a compositor's id byte.
        const qm_compositor_type *type = compositor_type_of(cdev, *p);
        if (type == nullptr || type->procs.read == nullptr) {
            *bad = true;
            break;
        }
        ++p;
        qm_composite_t *pcte = nullptr;
        const std::size_t avail =
            std::min<std::size_t>((std::size_t)(end - p), clist_max_compositor_size);
        code = type->procs.read(&pcte, p, (uint)avail, mem);
        if (code < 0 || pcte == nullptr || code > (int)clist_max_compositor_size) {
            if (pcte != nullptr)
                rc_decrement(pcte, "read_create_compositor");
            *bad = code >= 0;
            break;
        }
        p += code;
        pcte->prev = pcte->next = nullptr;
        pcte->idle = false;
        qm_composite_t *opening = queue.last;
        code = type->procs.is_closing(pcte, &opening, tdev);
        if (code < 0) {
            rc_decrement(pcte, "read_create_compositor");
            break;
        }
        const bool known = opening != nullptr && queue.holds(opening);
        switch (code) {
        case 0:
            queue.append(pcte);
            code = 0;
            break;
        case 1:
            queue.append(pcte);
            code = 0;
            run_from(known ? opening : queue.first, true);
            break;
        case 2:
            queue.append(pcte);
            code = 0;
            run_from(queue.first, false);
            break;
        case 3:
            code = 0;
            run_from(known ? opening : queue.first, true);
            queue.append(pcte);
            break;
        case 4:
            // The earlier record is replaced by this one.
            if (known) {
                queue.unlink(opening);
                rc_decrement(opening, "read_create_compositor");
            }
            queue.append(pcte);
            code = 0;
            break;
        case 5:
            // The opening and everything after it cancel out unrun.
            queue.append(pcte);
            code = 0;
            if (!known) {
                code = qm_error_here(qm_error_unregistered);
                break;
            }
            for (;;) {
                qm_composite_t *c = queue.last;
                queue.unlink(c);
                const int acode = c->type->procs.adjust_ctm(c, x0, y0, pis);
                if (acode < 0 && code >= 0)
                    code = acode;
                rc_decrement(c, "read_create_compositor");
                if (c == opening)
                    break;
            }
            break;
        case 6:
            queue.append(pcte);
            code = 0;
            if (known)
                for (qm_composite_t *c = opening; c != nullptr; c = c->next)
                    c->idle = true;
            break;
        default:
            rc_decrement(pcte, "read_create_compositor");
            code = qm_error_here(qm_error_unregistered);
            break;
        }
        if (code < 0)
            break;
        // Runs of the band's stream end between commands: the queue goes on
        // over them, to the next compositor command.
        while (p < end && *p == cmdop_end_run)
            ++p;
        if (p + 2 <= end && p[0] == cmdop_extend && p[1] == cmd_opv_ext_create_compositor) {
            p += 2;
            continue;
        }
        // The page ends before anything is drawn: what is queued runs idle.
        idle_rest = p < end && *p == cmdop_end_page;
        break;
    }
    if (code >= 0 && !*bad)
        run_from(queue.first, idle_rest);
    // What is left after an error goes unrun, its matrix still set.
    while (queue.last != nullptr) {
        qm_composite_t *c = queue.last;
        queue.unlink(c);
        c->type->procs.adjust_ctm(c, x0, y0, pis);
        rc_decrement(c, "read_create_compositor");
    }
    *pp = p;
    return code;
}
