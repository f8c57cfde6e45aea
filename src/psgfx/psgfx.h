// The graphics operators' face: graphics-state objects, user paths and the
// alpha image, which the operators of this folder share.
#pragma once

#include "psi/build_config.h"
#include "psi/graphics_operands.h"

// Whether the operand is a graphics-state object.
bool is_gstate_object(i_ctx_t *i_ctx_p, const ref *op);

// Interprets a user path into the current path (the current path is emptied
// first); compatible selects the CPSI handling of misplaced ucache. Used by
// the user-path and insideness operators.
int upath_append(const ref *oupath, i_ctx_t *i_ctx_p, bool compatible);
// The current path as a user path (with a bounding box unless ops_not_names,
// then as systemdict operators); .image2 reports unread areas through it.
int make_upath(i_ctx_t *i_ctx_p, ref *rupath, bool with_ucache, bool ops_not_names);

// The language operators' copy, save and restore, which this folder's
// versions run for the cases they do not add.
inline const qm_language_operators &language_operators()
{
    return *qm_build_conf().language_operators;
}

// The graphics-state objects (gstate_objects.cpp): the plain gstate, setgstate,
// currentgstate and gstate copy that the page-device forms fall back on,
// and the state held by a gstate operand (null when it is not one).
int zgstate(i_ctx_t *i_ctx_p);
int zsetgstate(i_ctx_t *i_ctx_p);
int zcurrentgstate(i_ctx_t *i_ctx_p);
int zcopy_gstate(i_ctx_t *i_ctx_p);
qm_state *gstate_object_state(i_ctx_t *i_ctx_p, const ref *op);

// dict .alphaimage -: an ImageType 1 image whose pixels end with an alpha
// sample (image_operators.cpp).
int zalphaimage(i_ctx_t *i_ctx_p);
