// The logical operation of the graphics state.
#include "base/errors.h"
#include "device/rop.h"
#include "gfx/gstate.h"

namespace {
bool in_cache_device(const qm_state *pgs) { return pgs->cache_device_state != 0; }

int set_flag(qm_state *pgs, qm_logical_op_t flag, bool on)
{
    // Checked before anything is written, so a refused call leaves the logical operation as it
    // was.
    if (in_cache_device(pgs))
        qm_return_error(qm_error_undefined);
    // Only the bits of flag change; the raster operation and the other transparency flag share the
    // same word and keep their values.
    pgs->logical_op = on ? (pgs->logical_op | flag) : (pgs->logical_op & ~flag);
    return 0;
}
}  // namespace

int qm_setrasterop(qm_state *pgs, unsigned rop)
{
    if (in_cache_device(pgs))
        qm_return_error(qm_error_undefined);
    // Bits of rop outside the mask are dropped, so they can't switch the transparency flags on or
    // off.
    pgs->logical_op = (pgs->logical_op & ~lop_rop_mask) | (rop & lop_rop_mask);
    return 0;
}

qm_rop3_t qm_currentrasterop(const qm_state *pgs) { return lop_rop(pgs->logical_op); }

int qm_setsourcetransparent(qm_state *pgs, bool transparent)
{
    return set_flag(pgs, lop_S_transparent, transparent);
}

bool qm_currentsourcetransparent(const qm_state *pgs)
{
    return (pgs->logical_op & lop_S_transparent) != 0;
}

int qm_settexturetransparent(qm_state *pgs, bool transparent)
{
    return set_flag(pgs, lop_T_transparent, transparent);
}

bool qm_currenttexturetransparent(const qm_state *pgs)
{
    return (pgs->logical_op & lop_T_transparent) != 0;
}

int qm_set_logical_op(qm_imager_state *pis, qm_logical_op_t lop)
{
    // Replaces the raster operation and flags together, without the cache device test the other
    // setters make.
    pis->logical_op = lop;
    return 0;
}

qm_logical_op_t qm_current_logical_op(const qm_imager_state *pis) { return pis->logical_op; }
