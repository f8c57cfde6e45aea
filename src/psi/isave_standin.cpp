// Save-level hooks until save and restore exist.
#include "psi/isave.h"

// STAND-IN: replaced by the change recording of the save/restore issue. With
// no save level ever made the new mask is 0, and outside a save nothing is
// recorded.
int alloc_save_change_in(qm_memory_t *, const ref *, ref_packed *, client_name_t)
{
    return 0;
}

// STAND-IN: replaced by the change recording of the save/restore issue.
int alloc_save_change(qm_dual_memory_t *, const ref *, ref_packed *, client_name_t)
{
    return 0;
}

// STAND-IN: replaced by the since-save test of the save/restore issue; with
// no save level there is nothing allocated since one.
bool alloc_is_since_save(const void *, const alloc_save_t *)
{
    return false;
}
