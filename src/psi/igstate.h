// The interpreter's part of every graphics state (int_gstate: 36 refs that
// travel with the library's state through gsave, grestore and gstate
// copies), and what the interpreter core needs of the graphics and font
// layers when it makes a context and when it restores a save level.
#pragma once

#include "base/memory.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct qm_state;
struct alloc_save_s;
typedef struct alloc_save_s alloc_save_t;

// The remap-colour request: the procedure the interpreter runs before it
// retries an operator that answered remap-colour (-103).
struct int_remap_color_info_t {
    op_proc_t proc;
};

struct int_gstate {
    ref dash_pattern_array;  // the array setdash received
    ref screen_procs[4];     // red, green, blue, gray
    ref transfer_procs[4];   // red, green, blue, gray
    ref black_generation;
    ref undercolor_removal;
    ref colorspace[6];            // the current colour's space, then the procedures of
                                  // a CIE-based one (pre-decoding, decoding, DecodeLMN)
    ref alt_colorspace[6];        // the same for the other colour
    ref pattern[2];               // current and other colour
    ref colorrendering_dict;      // the CRD dictionary last built or set
    ref colorrendering_procs[4];  // EncodeLMN, EncodeABC, TransformPQR, RenderTable T
    ref use_cie_color;
    ref halftone;
    ref pagedevice;
    ref remap_color_info;  // struct ref to an int_remap_color_info_t
    ref reserved_34[2];
};
inline constexpr unsigned int_gstate_num_refs = 36;
static_assert(sizeof(int_gstate) == int_gstate_num_refs * sizeof(ref));
extern const qm_memory_struct_type_t st_int_gstate;

inline ref *int_gstate_refs(int_gstate *isp) { return &isp->dash_pattern_array; }
// The interpreter's record of a state (none for a state without one).
int_gstate *istate_of(const qm_state *pgs);
// Moves a state's record into the stable VM of imem's space (a gstate
// object's space); VMerror, the record unchanged.
int istate_move_to(qm_state *pgs, qm_ref_memory *imem);

// A graphics state with the interpreter's record, its parts kept outside
// the collected VM and the record in the stable twin of the local space;
// none when an allocation fails (nothing is left allocated).
qm_state *int_gstate_alloc(qm_dual_memory_t *dmem);
// Unwinds a context's graphics state (every saved level) and frees it.
void int_gstate_free(qm_state *pgs, qm_memory_t *mem);
// The remap procedure of the context's current state, or none.
op_proc_t int_gstate_remap_proc(const qm_context_state_t *pcs);
// Purges the fonts and cached characters made since the save (every font for
// a null save, at exit); mem is any allocator of the instance. 0 or an error.
int font_restore(qm_ref_memory *mem, const alloc_save_t *save);
