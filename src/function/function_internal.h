// Helpers the function kinds share inside the folder.
#pragma once

#include "function/function.h"

// Writes n bytes to the stream; the stream's error, or ioerror when short.
int fn_put_bytes(stream *s, const void *p, uint n);

// The collector's view of the common parameters (pointers 0 and 1).
qm_ptr_type_t fn_common_enum_ptrs(const qm_function_t *pfn, int index, enum_ptr_t *pep);
void fn_common_reloc_ptrs(qm_function_t *pfn, gc_state_t *gcst);

// Relocates one pointer field of any object type.
template <class T>
inline void fn_reloc(T *&field, gc_state_t *gcst)
{
    field = static_cast<T *>(gcst->procs->reloc_struct_ptr(field, gcst));
}
