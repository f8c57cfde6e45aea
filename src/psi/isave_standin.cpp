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

// STAND-IN: replaced by the allocation records of the save/restore issue;
// outside a save no record is needed.
int alloc_save_change_alloc(qm_ref_memory *, client_name_t, alloc_change_s **pcp)
{
    *pcp = nullptr;
    return 0;
}

// STAND-IN: replaced by the allocation records of the save/restore issue.
void alloc_save_link_alloc(qm_ref_memory *, alloc_change_s *, void *) {}

// STAND-IN: replaced by the allocation records of the save/restore issue;
// without saves there are none to remove.
void alloc_save_remove(qm_ref_memory *, void *, client_name_t) {}
