// Shading objects: parameter defaults, the constructors' checks, the
// collector's view of the seven kinds, the common painting entry and the
// BBox path.
#include "shading/shading.h"

#include <algorithm>

#include "base/errors.h"
#include "color/color_space.h"
#include "function/function.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "shading/shade_fill.h"

// Makes the source a view of the array's raw bytes: three floats give a size of 12. The data is
// not copied, so the array must outlive the source.
void data_source_init_floats(qm_data_source_t *psrc, const float *data, uint count)
{
    psrc->access = data_source_access_bytes;
    psrc->type = data_source_type_floats;
    psrc->data.str = {reinterpret_cast<const byte *>(data), count * 4};
}

// ---- The collector's view ------------------------------------------------------------

namespace {

// Relocates one pointer field of any object type.
template <class T>
void reloc(T *&field, gc_state_t *gcst)
{
    // The procedure works on untyped pointers and returns the object's address after the move; the
    // cast restores the field's type.
    field = static_cast<T *>(gcst->procs->reloc_struct_ptr(field, gcst));
}

// Pointers 0 to 2: ColorSpace, the joint caches, Background.
qm_ptr_type_t common_enum_ptrs(const qm_shading_params_t &p, int index, enum_ptr_t *pep)
{
    pep->size = 0;
    switch (index) {
    case 0:
        pep->ptr = p.ColorSpace;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = p.cie_joint_caches;
        return &ptr_struct_procs;
    case 2:
        pep->ptr = p.Background;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}
void common_reloc_ptrs(qm_shading_params_t &p, gc_state_t *gcst)
{
    reloc(p.ColorSpace, gcst);
    reloc(p.cie_joint_caches, gcst);
    reloc(p.Background, gcst);
}

qm_ptr_type_t shading_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // Only the common parameters are reached through the base type, so this pair suits a shading
    // with no pointers of its own.
    return common_enum_ptrs(static_cast<const qm_shading_t *>(obj)->params, index, pep);
}
void shading_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    common_reloc_ptrs(static_cast<qm_shading_t *>(obj)->params, gcst);
}

// Types 1 to 3: the Function, then the common pointers.
template <class T>
qm_ptr_type_t fn_shading_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const auto &p = static_cast<const T *>(obj)->params;
    if (index == 0) {
        pep->ptr = p.Function;
        pep->size = 0;
        return &ptr_struct_procs;
    }
    // Index 0 is taken, so 1 to 3 become 0 to 2 of the common pointers, and 4 falls through to
    // null.
    return common_enum_ptrs(p, index - 1, pep);
}
template <class T>
void fn_shading_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto &p = static_cast<T *>(obj)->params;
    reloc(p.Function, gcst);
    common_reloc_ptrs(p, gcst);
}

// The meshes: Function, Decode, the DataSource's data, then the base.
qm_ptr_type_t mesh_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                             qm_memory_type_ptr_t, gc_state_t *)
{
    const auto &p = static_cast<const qm_shading_mesh_t *>(obj)->params;
    pep->size = 0;
    switch (index) {
    case 0:
        pep->ptr = p.Function;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = p.Decode;
        return &ptr_struct_procs;
    case 2:
        // What there is to trace depends on the kind of source, so the function module's helper
        // decides, and its counterpart relocates it below.
        return fn_enum_data_source(&p.DataSource, pep);
    default:
        // Three slots are taken, so 3 to 5 become 0 to 2 of the common pointers, and 6 ends in
        // null.
        return common_enum_ptrs(p, index - 3, pep);
    }
}
void mesh_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto &p = static_cast<qm_shading_mesh_t *>(obj)->params;
    reloc(p.Function, gcst);
    reloc(p.Decode, gcst);
    fn_reloc_data_source(&p.DataSource, gcst);
    common_reloc_ptrs(p, gcst);
}

// A shading holds one reference to its colour space and one to its joint
// caches when it has them, taken by whoever built it: dropped when the
// shading is freed (by the collector too).
void shading_finalize(void *obj)
{
    qm_shading_params_t &p = static_cast<qm_shading_t *>(obj)->params;
    qm_color_space *pcs = p.ColorSpace;
    // The field is cleared before its reference is dropped, so the shading never holds a pointer
    // to something already released. The joint caches below follow the same order.
    p.ColorSpace = nullptr;
    rc_decrement_only_cs(pcs, "shading_finalize");
    qx_cie_joint_caches_t *pjc = p.cie_joint_caches;
    p.cie_joint_caches = nullptr;
    rc_decrement(pjc, "shading_finalize");
}

}  // namespace

// Describes a shading of unspecified type: its size, its name, and the procedures that trace,
// relocate and finalize it. The descriptors below differ in size and in the pointers they report,
// so an object must be allocated with the one for its actual type, or the pointers of that type
// would go untraced.
const qm_memory_struct_type_t st_shading = {
    sizeof(qm_shading_t), "qm_shading_t",     nullptr,          nullptr,
    shading_enum_ptrs,    shading_reloc_ptrs, shading_finalize, nullptr};
// The template arguments must name the same type as the size does, since they decide where
// Function is looked for.
const qm_memory_struct_type_t st_shading_function_based = {
    sizeof(qm_shading_function_based_t),
    "qm_shading_function_based_t",
    nullptr,
    nullptr,
    fn_shading_enum_ptrs<qm_shading_function_based_t>,
    fn_shading_reloc_ptrs<qm_shading_function_based_t>,
    shading_finalize,
    nullptr};
const qm_memory_struct_type_t st_shading_axial = {sizeof(qm_shading_axial_t),
                                                  "qm_shading_axial_t",
                                                  nullptr,
                                                  nullptr,
                                                  fn_shading_enum_ptrs<qm_shading_axial_t>,
                                                  fn_shading_reloc_ptrs<qm_shading_axial_t>,
                                                  shading_finalize,
                                                  nullptr};
const qm_memory_struct_type_t st_shading_radial = {sizeof(qm_shading_radial_t),
                                                   "qm_shading_radial_t",
                                                   nullptr,
                                                   nullptr,
                                                   fn_shading_enum_ptrs<qm_shading_radial_t>,
                                                   fn_shading_reloc_ptrs<qm_shading_radial_t>,
                                                   shading_finalize,
                                                   nullptr};
// The four mesh types share one pair of procedures, which look at them as qm_shading_mesh_t. This
// needs their Function, Decode and DataSource to be at the same place in each.
const qm_memory_struct_type_t st_shading_free_form = {sizeof(qm_shading_free_form_t),
                                                      "qm_shading_free_form_t",
                                                      nullptr,
                                                      nullptr,
                                                      mesh_enum_ptrs,
                                                      mesh_reloc_ptrs,
                                                      shading_finalize,
                                                      nullptr};
const qm_memory_struct_type_t st_shading_lattice_form = {sizeof(qm_shading_lattice_form_t),
                                                         "qm_shading_lattice_form_t",
                                                         nullptr,
                                                         nullptr,
                                                         mesh_enum_ptrs,
                                                         mesh_reloc_ptrs,
                                                         shading_finalize,
                                                         nullptr};
const qm_memory_struct_type_t st_shading_coons_patch = {sizeof(qm_shading_coons_patch_t),
                                                        "qm_shading_coons_patch_t",
                                                        nullptr,
                                                        nullptr,
                                                        mesh_enum_ptrs,
                                                        mesh_reloc_ptrs,
                                                        shading_finalize,
                                                        nullptr};
const qm_memory_struct_type_t st_shading_tensor_patch = {sizeof(qm_shading_tensor_patch_t),
                                                         "qm_shading_tensor_patch_t",
                                                         nullptr,
                                                         nullptr,
                                                         mesh_enum_ptrs,
                                                         mesh_reloc_ptrs,
                                                         shading_finalize,
                                                         nullptr};

// ---- Parameter initialisers ------------------------------------------------------------

namespace {

// Sets what all types share. ColorSpace starts out null, which check_CBFD refuses, so a caller
// must supply one before constructing. BBox has no effect on the checks while have_BBox is 0.
void common_params_init(qm_shading_params_t *p)
{
    p->ColorSpace = nullptr;
    p->cie_joint_caches = nullptr;
    p->Background = nullptr;
    p->have_BBox = 0;
    p->BBox = {};
    p->AntiAlias = 0;
}

// The source starts as an empty number array. As long as it stays of that type, check_mesh ignores
// the bit counts, which are not set here; a caller who switches to packed data must fill them in.
void mesh_params_init(qm_shading_mesh_params_t *p)
{
    common_params_init(p);
    data_source_init_floats(&p->DataSource, nullptr, 0);
    p->Decode = nullptr;
    p->Function = nullptr;
}

}  // namespace

// The defaults are the unit square as Domain, held as two pairs of lower and upper limit, and an
// identity Matrix, which passes the constructor's inversion test.
void qm_shading_function_based_params_init(qm_shading_function_based_params_t *p)
{
    common_params_init(p);
    p->Domain[0] = p->Domain[2] = 0;
    p->Domain[1] = p->Domain[3] = 1;
    qm_make_identity(&p->Matrix);
    p->Function = nullptr;
}

void qm_shading_axial_params_init(qm_shading_axial_params_t *p)
{
    common_params_init(p);
    p->Domain[0] = 0;
    p->Domain[1] = 1;
    p->Function = nullptr;
    p->Extend[0] = p->Extend[1] = 0;
}

// Coords is not set here, yet the constructor reads its radii, so the caller must fill it in
// first.
void qm_shading_radial_params_init(qm_shading_radial_params_t *p)
{
    common_params_init(p);
    p->Domain[0] = 0;
    p->Domain[1] = 1;
    p->Function = nullptr;
    p->Extend[0] = p->Extend[1] = 0;
}

void qm_shading_free_form_params_init(qm_shading_free_form_params_t *p) { mesh_params_init(p); }
// VerticesPerRow is likewise left to the caller, and the constructor demands at least 2.
void qm_shading_lattice_form_params_init(qm_shading_lattice_form_params_t *p)
{
    mesh_params_init(p);
}
void qm_shading_coons_patch_params_init(qm_shading_coons_patch_params_t *p) { mesh_params_init(p); }
void qm_shading_tensor_patch_params_init(qm_shading_tensor_patch_params_t *p)
{
    mesh_params_init(p);
}

// ---- Constructors --------------------------------------------------------------------------

namespace {

// The checks of every type: the colour space's components, the BBox, the
// Function's inputs and outputs. A missing Function passes.
int check_CBFD(const qm_shading_params_t *p, const qm_function_t *Function, int m)
{
    if (p->ColorSpace == nullptr)
        qm_return_error(qm_error_rangecheck);
    const int ncomp = qm_color_space_num_components(p->ColorSpace);
    // A negative count means that the space has no usable number of components for a shading.
    if (ncomp < 0)
        qm_return_error(qm_error_rangecheck);
    // The box is compared only when it is in use. A box with equal corners has no area but still
    // passes.
    if (p->have_BBox && (p->BBox.p.x > p->BBox.q.x || p->BBox.p.y > p->BBox.q.y))
        qm_return_error(qm_error_rangecheck);
    if (Function != nullptr && (Function->params.m != m || Function->params.n != ncomp))
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// The mesh check: the bit counts of packed data, then the common checks.
int check_mesh(const qm_shading_mesh_params_t *p)
{
    if (p->DataSource.type != data_source_type_floats) {
        switch (p->BitsPerCoordinate) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 12:
        case 16:
        case 24:
        case 32:
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
        switch (p->BitsPerComponent) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 12:
        case 16:
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
    }
    // A mesh Function takes a single input, the parametric value that replaces the colour
    // components at a vertex.
    return check_CBFD(p, p->Function, 1);
}

// BitsPerFlag of types 4, 6 and 7: stored as 2 for a number array.
int check_BitsPerFlag(const qm_shading_mesh_params_t *p, int *pbpf)
{
    if (p->DataSource.type == data_source_type_floats) {
        *pbpf = 2;
        return 0;
    }
    switch (*pbpf) {
    case 2:
    case 4:
    case 8:
        return 0;
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

// The last step of each constructor, reached only once the checks have passed. T, st, type and
// fill must belong together, because the collector trusts st and painting goes through fill. *ppsh
// is set only on success; the constructors have already made it null for the failing paths.
template <class T, class P>
int alloc_shading(qm_shading_t **ppsh, const qm_memory_struct_type_t *st, int type,
                  qm_shading_fill_rectangle_proc fill, const P &params, qm_memory_t *mem,
                  client_name_t cname)
{
    T *psh = qm_alloc_struct_t<T>(mem, st, cname);
    if (psh == nullptr)
        qm_return_error(qm_error_VMerror);
    psh->ShadingType = type;
    psh->procs.fill_rectangle = fill;
    // The parameters are copied as they stand and no reference is counted here. The caller must
    // already hold the references that shading_finalize will drop.
    psh->params = params;
    *ppsh = reinterpret_cast<qm_shading_t *>(psh);
    return 0;
}

}  // namespace

// Needs a Function of two inputs, one for each axis of the Domain.
int qm_shading_function_based_init(qm_shading_t **ppsh,
                                   const qm_shading_function_based_params_t *params,
                                   qm_memory_t *mem)
{
    *ppsh = nullptr;
    int code = check_CBFD(params, params->Function, 2);
    if (code < 0)
        return code;
    // The inverse itself is not kept. It is computed only to refuse a singular Matrix before
    // anything is allocated.
    qm_matrix imat;
    if ((code = qm_matrix_invert(&params->Matrix, &imat)) < 0)
        return code;
    return alloc_shading<qm_shading_function_based_t>(
        ppsh, &st_shading_function_based, shading_type_Function_based,
        qm_shading_function_based_fill_rectangle, *params, mem, "qm_shading_function_based_init");
}

// The common checks are all that apply here; the Function takes one input.
int qm_shading_axial_init(qm_shading_t **ppsh, const qm_shading_axial_params_t *params,
                          qm_memory_t *mem)
{
    *ppsh = nullptr;
    int code = check_CBFD(params, params->Function, 1);
    if (code < 0)
        return code;
    return alloc_shading<qm_shading_axial_t>(ppsh, &st_shading_axial, shading_type_Axial,
                                             qm_shading_axial_fill_rectangle, *params, mem,
                                             "qm_shading_axial_init");
}

int qm_shading_radial_init(qm_shading_t **ppsh, const qm_shading_radial_params_t *params,
                           qm_memory_t *mem)
{
    *ppsh = nullptr;
    int code = check_CBFD(params, params->Function, 1);
    if (code < 0)
        return code;
    // Equal limits leave no range for the parameter to run through, so they are refused. Limits in
    // descending order pass.
    if (params->Domain[0] == params->Domain[1])
        qm_return_error(qm_error_rangecheck);
    // Elements 2 and 5 are the radii of the starting and ending circles. Zero is allowed and makes
    // that circle a point.
    if (params->Coords[2] < 0 || params->Coords[5] < 0)
        qm_return_error(qm_error_rangecheck);
    return alloc_shading<qm_shading_radial_t>(ppsh, &st_shading_radial, shading_type_Radial,
                                              qm_shading_radial_fill_rectangle, *params, mem,
                                              "qm_shading_radial_init");
}

int qm_shading_free_form_init(qm_shading_t **ppsh, const qm_shading_free_form_params_t *params,
                              qm_memory_t *mem)
{
    *ppsh = nullptr;
    // Works on a copy, because check_BitsPerFlag may store 2 in it. The object is then built from
    // the copy, so the caller's parameters stay unchanged and the new shading carries the value in
    // effect.
    qm_shading_free_form_params_t p = *params;
    int code = check_mesh(&p);
    if (code >= 0)
        code = check_BitsPerFlag(&p, &p.BitsPerFlag);
    if (code < 0)
        return code;
    return alloc_shading<qm_shading_free_form_t>(
        ppsh, &st_shading_free_form, shading_type_Free_form_Gouraud_triangle,
        qm_shading_free_form_fill_rectangle, p, mem, "qm_shading_free_form_init");
}

// Lattice data has no edge flags, so nothing needs adjusting and the caller's parameters are used
// directly.
int qm_shading_lattice_form_init(qm_shading_t **ppsh,
                                 const qm_shading_lattice_form_params_t *params, qm_memory_t *mem)
{
    *ppsh = nullptr;
    int code = check_mesh(params);
    if (code < 0)
        return code;
    // A cell of the lattice is bounded by two neighbouring vertices in a row, so one vertex per
    // row could form no triangle.
    if (params->VerticesPerRow < 2)
        qm_return_error(qm_error_rangecheck);
    return alloc_shading<qm_shading_lattice_form_t>(
        ppsh, &st_shading_lattice_form, shading_type_Lattice_form_Gouraud_triangle,
        qm_shading_lattice_form_fill_rectangle, *params, mem, "qm_shading_lattice_form_init");
}

int qm_shading_coons_patch_init(qm_shading_t **ppsh, const qm_shading_coons_patch_params_t *params,
                                qm_memory_t *mem)
{
    *ppsh = nullptr;
    // The copy takes the flag size that check_BitsPerFlag may set, as for the free-form mesh.
    qm_shading_coons_patch_params_t p = *params;
    int code = check_mesh(&p);
    if (code >= 0)
        code = check_BitsPerFlag(&p, &p.BitsPerFlag);
    if (code < 0)
        return code;
    return alloc_shading<qm_shading_coons_patch_t>(
        ppsh, &st_shading_coons_patch, shading_type_Coons_patch,
        qm_shading_coons_patch_fill_rectangle, p, mem, "qm_shading_coons_patch_init");
}

int qm_shading_tensor_patch_init(qm_shading_t **ppsh,
                                 const qm_shading_tensor_patch_params_t *params, qm_memory_t *mem)
{
    *ppsh = nullptr;
    // The same steps as for the Coons patch; the two constructors differ in the descriptor, the
    // type and the fill procedure they install.
    qm_shading_tensor_patch_params_t p = *params;
    int code = check_mesh(&p);
    if (code >= 0)
        code = check_BitsPerFlag(&p, &p.BitsPerFlag);
    if (code < 0)
        return code;
    return alloc_shading<qm_shading_tensor_patch_t>(
        ppsh, &st_shading_tensor_patch, shading_type_Tensor_product_patch,
        qm_shading_tensor_patch_fill_rectangle, p, mem, "qm_shading_tensor_patch_init");
}

// ---- Painting ---------------------------------------------------------------------------------

int qm_shading_do_fill_rectangle(const qm_shading_t *psh, const qm_fixed_rect *prect,
                                 qx_device *dev, qm_imager_state *pis, bool fill_background)
{
    qm_fixed_rect box;
    dev->procs.get_clipping_box(dev, &box);
    if (prect != nullptr) {
        // Takes the larger of the lower limits and the smaller of the upper ones: a clipping box
        // of 0..100 and a rectangle of 50..200 leave 50..100.
        box.p.x = std::max(box.p.x, prect->p.x);
        box.p.y = std::max(box.p.y, prect->p.y);
        box.q.x = std::min(box.q.x, prect->q.x);
        box.q.y = std::min(box.q.y, prect->q.y);
    }
    int code;
    const qm_color_space *pcs = psh->params.ColorSpace;
    // The background goes down first so that the shading covers it where it paints, and it remains
    // visible elsewhere in the box. Without fill_background it is left out even if the shading has
    // one.
    if (psh->params.Background != nullptr && fill_background) {
        // The colour is copied because restrict_color changes it in place, and the shading's own
        // Background must stay as it is for later calls.
        qm_client_color cc = *psh->params.Background;
        qx_device_color dev_color{};
        pcs->type->restrict_color(&cc, pcs);
        // The colour is mapped for the device before it is used, and a failure in either step ends
        // the call before the shading is painted.
        code = pcs->type->remap_color(&cc, pcs, &dev_color, pis, dev, 0);
        if (code >= 0)
            code = qx_shade_background(dev, &box, &dev_color, qx_imager(pis)->logical_op);
        if (code < 0)
            return code;
    }
    const qm_rect rect = {{fixed2float(box.p.x), fixed2float(box.p.y)},
                          {fixed2float(box.q.x), fixed2float(box.q.y)}};
    qm_rect path_box;
    // Takes the box back through the current matrix. Under a rotation the result is the upright
    // box around the turned rectangle, so it can be larger than the area itself; the device box is
    // passed along as the exact limit. A matrix without an inverse ends the call here.
    code = qm_bbox_transform_inverse(&rect, &qx_imager(pis)->ctm, &path_box);
    if (code < 0)
        return code;
    return psh->procs.fill_rectangle(psh, &path_box, &box, dev, pis);
}

// Appends the box to the path as four points, without closing the subpath itself. All four corners
// are transformed, since a rotated or skewed matrix turns the box into a parallelogram that two
// corners could not describe. With a scale of 2, a box from (0, 0) to (10, 20) gives (0, 0), (20,
// 0), (20, 40) and (0, 40).
int qm_shading_path_add_box(qx_path *ppath, const qm_rect *pbox, const qm_matrix_fixed *pmat)
{
    qm_fixed_point pt;
    qm_fixed_point pts[3];
    int code;
    // The corners must be taken in order round the box, or the outline would cross itself. The
    // chain stops at the first failure with its code; by then the starting point may already be in
    // the path, but none of the lines.
    if ((code = qm_point_transform2fixed(pmat, pbox->p.x, pbox->p.y, &pt)) < 0 ||
        (code = qx_path_add_point(ppath, pt.x, pt.y)) < 0 ||
        (code = qm_point_transform2fixed(pmat, pbox->q.x, pbox->p.y, &pts[0])) < 0 ||
        (code = qm_point_transform2fixed(pmat, pbox->q.x, pbox->q.y, &pts[1])) < 0 ||
        (code = qm_point_transform2fixed(pmat, pbox->p.x, pbox->q.y, &pts[2])) < 0)
        return code;
    return qx_path_add_lines_notes(ppath, pts, 3, 0);
}
