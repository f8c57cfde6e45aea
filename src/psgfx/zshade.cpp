// The smooth-shading operators: .buildshading1 to .buildshading7 turn a
// shading dictionary into a shading object (taking its colour space from the
// current one, which .buildshading has installed), .buildshadingpattern makes
// a PatternType 2 instance, .shfill paints a shading, and setsmoothness and
// currentsmoothness keep the allowed colour error.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/cie_render.h"
#include "color/color_space.h"
#include "gfx/gstate.h"
#include "pscolor/pattern_operators.h"
#include "pscolor/pscolor.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifile.h"
#include "psi/interp.h"
#include "psi/iutil.h"
#include "shading/shade_pattern.h"

namespace {

// ---- Smoothness -------------------------------------------------------------------------

int zsetsmoothness(i_ctx_t *i_ctx_p)
{
    // The value is read into a local first, so a non-numeric operand returns before the graphics
    // state is touched.
    os_ptr op = osp;
    double v;
    int code = real_param(op, &v);
    if (code < 0)
        return code;
    // The operand stays on the stack until the library has accepted the value, so a refused number
    // is still there when the error is reported.
    code = qm_setsmoothness(igs, v);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

int zcurrentsmoothness(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_real(op, qm_currentsmoothness(igs));
    return 0;
}

// ---- Shading objects --------------------------------------------------------------------

void free_function(qm_function_t *pfn, qm_memory_t *mem)
{
    // A mesh without a Function reaches this with null, so null has to pass as nothing to free.
    if (pfn != nullptr)
        function_free(pfn, true, mem);
}

// An object counts as a shading when its allocation descriptor is one of these addresses. If a
// descriptor were missing here, .shfill and .buildshadingpattern would answer typecheck for an
// object that .buildshadingN had just made.
const qm_memory_struct_type_t *const shading_types[] = {
    &st_shading_function_based, &st_shading_axial,        &st_shading_radial,
    &st_shading_free_form,      &st_shading_lattice_form, &st_shading_coons_patch,
    &st_shading_tensor_patch};

// The shading of a structure operand; typecheck for a structure that is
// not a shading.
int shading_param(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_t **ppsh)
{
    // These tests come before the allocator is asked for the object's descriptor, because that
    // question only makes sense for a block the allocator handed out.
    if (!r_has_type(op, t_struct) || op->value.pstruct == nullptr || r_space(op) == avm_foreign)
        return check_type_failed(op);
    const qm_memory_struct_type_t *t = qm_object_type(imemory, op->value.pstruct);
    if (std::find(std::begin(shading_types), std::end(shading_types), t) == std::end(shading_types))
        return qm_error_here(qm_error_typecheck);
    *ppsh = static_cast<const qm_shading_t *>(op->value.pstruct);
    return 0;
}

// The error of a key, recorded as the errorinfo pair [key value].
int key_error(i_ctx_t *i_ctx_p, const ref *op, const char *key, int code)
{
    // The code comes back unchanged, so a caller can record the key and return its error in one
    // statement.
    qm_errorinfo_put_pair_from_dict(i_ctx_p, op, key);
    return code;
}

// The Function entry with m inputs (and the shading's Domain for types 1 to
// 3): none when absent; an array becomes one arrayed-output function.
int build_shading_function(i_ctx_t *i_ctx_p, const ref *op, qm_function_t **ppfn, int m,
                           const float *domain)
{
    *ppfn = nullptr;
    // The output is already null at this point. A caller can therefore tell an absent Function,
    // which returns 0 with null, from one that was built, and decide for itself whether the
    // absence is an error.
    ref *pFunction;
    if (dict_find_string(op, "Function", &pFunction) <= 0)
        return 0;
    qm_memory_t *mem = imemory;
    if (r_is_array(pFunction)) {
        if (!r_has_attr(pFunction, a_read))
            return qm_error_here(qm_error_invalidaccess);
        const uint size = r_size(pFunction);
        if (size == 0)
            return qm_error_here(qm_error_rangecheck);
        qm_function_arrayed_output_params params{};
        int code = alloc_function_array(size, &params.Functions, mem);
        // The loop stops at the first element that fails, yet the cleanup below passes the full
        // size. With four elements and an error in the second, the last two were never built, so
        // alloc_function_array must leave entries in a state that fn_free_functions accepts.
        for (uint i = 0; code >= 0 && i < size; ++i) {
            ref elt;
            code = array_get(mem, pFunction, i, &elt);
            if (code >= 0)
                code = fn_build_function(i_ctx_p, &elt, &params.Functions[i], mem, domain, m);
        }
        if (code >= 0) {
            // The elements share the same m inputs and stand for one output each. An axial shading
            // in an RGB space with an array of three functions gets m = 1 and n = 3. The domain
            // was already handed to the elements, so the wrapper carries none.
            params.m = m;
            params.n = (int)size;
            params.Domain = nullptr;
            params.Range = nullptr;
            code = qm_function_arrayed_output_init(ppfn, &params, mem);
        }
        if (code < 0)
            fn_free_functions(params.Functions, (int)size, mem);
        return code;
    }
    int code = fn_build_function(i_ctx_p, pFunction, ppfn, mem, domain, m);
    if (code < 0)
        return code;
    // The dictionary may hold a valid function of the wrong shape: one with two inputs passes for
    // type 1, where m is 2, but is a rangecheck for an axial shading, where m is 1.
    if ((*ppfn)->params.m != m) {
        // The pointer is cleared after the free because the cleanup in build_mesh_params frees its
        // Function again on any error from here.
        free_function(*ppfn, mem);
        *ppfn = nullptr;
        return qm_error_here(qm_error_rangecheck);
    }
    return 0;
}

// Refuses a Function together with an Indexed space, whose components are palette indices and not
// colours that can vary smoothly. Without a Function, an Indexed space passes this test. The
// caller still owns pfn when this fails and must free it.
int check_indexed_vs_function(i_ctx_t *i_ctx_p, const ref *op, const qm_color_space *pcs,
                              const qm_function_t *pfn)
{
    if (pfn != nullptr && qm_color_space_get_index(pcs) == qm_color_space_index_Indexed)
        return key_error(i_ctx_p, op, "Function", qm_error_here(qm_error_typecheck));
    return 0;
}

// Extend: an array of two booleans.
int extend_param(i_ctx_t *i_ctx_p, const ref *op, int Extend[2])
{
    ref *pext;
    // Both ends start as not extended, which is also the result when the key is absent.
    Extend[0] = Extend[1] = 0;
    if (dict_find_string(op, "Extend", &pext) <= 0)
        return 0;
    if (!r_is_array(pext))
        return key_error(i_ctx_p, op, "Extend", qm_error_here(qm_error_typecheck));
    // The elements are checked before the length, so the error depends on what comes first: [true
    // 1 false] is a typecheck for its second element, while [true] and an empty array pass the
    // loop and end as a rangecheck. The bound of 2 keeps a longer array from writing past Extend.
    for (uint i = 0; i < r_size(pext) && i < 2; ++i) {
        ref elt;
        int code = array_get(imemory, pext, i, &elt);
        if (code < 0)
            return code;
        if (!r_has_type(&elt, t_boolean))
            return key_error(i_ctx_p, op, "Extend", qm_error_here(qm_error_typecheck));
        Extend[i] = elt.value.boolval;
    }
    if (r_size(pext) != 2)
        return key_error(i_ctx_p, op, "Extend", qm_error_here(qm_error_rangecheck));
    return 0;
}

using build_proc = int (*)(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pcommon,
                           qm_shading_t **ppsh);

// Builds the shading whose function takes two inputs, x and y, over a rectangular Domain. The
// Domain is read first because the function is built against it.
int build_shading_1(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pcommon,
                    qm_shading_t **ppsh)
{
    qm_shading_function_based_params_t params;
    qm_shading_function_based_params_init(&params);
    // The common part is copied after the init call, so any defaults set there give way to the
    // values build_shading collected.
    static_cast<qm_shading_params_t &>(params) = *pcommon;
    static const float default_domain[4] = {0, 1, 0, 1};
    int code = dict_floats_param(imemory, op, "Domain", 4, params.Domain, default_domain);
    if (code < 0)
        return key_error(i_ctx_p, op, "Domain", code);
    // The order is xmin xmax ymin ymax: [0 1 5 2] fails on its second pair. Equal ends are let
    // through.
    if (params.Domain[0] > params.Domain[1] || params.Domain[2] > params.Domain[3])
        return key_error(i_ctx_p, op, "Domain", qm_error_here(qm_error_rangecheck));
    // An absent Matrix leaves the one that the init call set.
    ref *pmat;
    if (dict_find_string(op, "Matrix", &pmat) > 0 &&
        (code = read_matrix(imemory, pmat, &params.Matrix)) < 0)
        return key_error(i_ctx_p, op, "Matrix", code);
    // A negative result leaves no function for this caller to free. After this call the function
    // belongs to this method, until the shading has been made.
    if ((code = build_shading_function(i_ctx_p, op, &params.Function, 2, params.Domain)) < 0)
        return code;
    if (params.Function == nullptr)
        return key_error(i_ctx_p, op, "Function", qm_error_here(qm_error_undefined));
    code = check_indexed_vs_function(i_ctx_p, op, pcommon->ColorSpace, params.Function);
    if (code >= 0)
        code = qm_shading_function_based_init(ppsh, &params, imemory);
    // Covers both the Indexed check and a failed init. On success the function must stay, since
    // the new shading uses it.
    if (code < 0)
        free_function(params.Function, imemory);
    return code;
}

// Common builder of the axial and radial types, which differ in the number of coordinates, in the
// parameter record and in the error reported for bad numbers. Values are gathered in locals first,
// and the record of the right type is filled only when they have all been accepted.
int build_directional(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pcommon,
                      qm_shading_t **ppsh, bool radial)
{
    // Axial takes x0 y0 x1 y1; radial takes x0 y0 r0 x1 y1 r1.
    const uint ncoords = radial ? 6 : 4;
    float coords[6] = {0, 0, 0, 0, 0, 0};
    float domain[2];
    static const float default_domain[2] = {0, 1};
    int Extend[2];
    qm_function_t *pfn = nullptr;
    ref *pcoords;
    // A missing Coords leaves nothing to draw: rangecheck for both types.
    if (dict_find_string(op, "Coords", &pcoords) <= 0)
        return key_error(i_ctx_p, op, "Coords", qm_error_here(qm_error_rangecheck));
    int code = dict_floats_param(imemory, op, "Coords", ncoords, coords, nullptr);
    if (code < 0)
        code = key_error(i_ctx_p, op, "Coords", code);
    // Domain is looked at only when Coords was good, so the recorded errorinfo names the first key
    // that failed.
    if (code >= 0 &&
        (code = dict_floats_param(imemory, op, "Domain", 2, domain, default_domain)) < 0)
        code = key_error(i_ctx_p, op, "Domain", code);
    // A radial shading reports undefined whatever was wrong with the numbers of Coords or Domain,
    // while an axial one passes on the error it got. The errorinfo pair has been recorded by then
    // in both cases.
    if (code < 0)
        return radial ? qm_error_here(qm_error_undefined) : code;
    if ((code = build_shading_function(i_ctx_p, op, &pfn, 1, domain)) < 0)
        return code;
    if (pfn == nullptr)
        return key_error(i_ctx_p, op, "Function", qm_error_here(qm_error_undefined));
    // From here on the function is owned, so errors are carried in code down to the single cleanup
    // at the end instead of returning at once.
    code = extend_param(i_ctx_p, op, Extend);
    if (code >= 0)
        code = check_indexed_vs_function(i_ctx_p, op, pcommon->ColorSpace, pfn);
    if (code >= 0 && !radial) {
        qm_shading_axial_params_t params;
        qm_shading_axial_params_init(&params);
        static_cast<qm_shading_params_t &>(params) = *pcommon;
        // The length is that of the destination, so an axial record takes only as many of the six
        // local values as it has room for.
        std::memcpy(params.Coords, coords, sizeof params.Coords);
        std::memcpy(params.Domain, domain, sizeof params.Domain);
        params.Function = pfn;
        params.Extend[0] = Extend[0];
        params.Extend[1] = Extend[1];
        code = qm_shading_axial_init(ppsh, &params, imemory);
    } else if (code >= 0) {
        // Only a radial shading without an error gets here; a negative code skips both branches
        // and goes on to the cleanup.
        qm_shading_radial_params_t params;
        qm_shading_radial_params_init(&params);
        static_cast<qm_shading_params_t &>(params) = *pcommon;
        std::memcpy(params.Coords, coords, sizeof params.Coords);
        std::memcpy(params.Domain, domain, sizeof params.Domain);
        params.Function = pfn;
        params.Extend[0] = Extend[0];
        params.Extend[1] = Extend[1];
        code = qm_shading_radial_init(ppsh, &params, imemory);
    }
    if (code < 0)
        free_function(pfn, imemory);
    return code;
}

int build_shading_2(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pcommon,
                    qm_shading_t **ppsh)
{
    return build_directional(i_ctx_p, op, pcommon, ppsh, false);
}

int build_shading_3(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pcommon,
                    qm_shading_t **ppsh)
{
    return build_directional(i_ctx_p, op, pcommon, ppsh, true);
}

// The mesh parameters of types 4 to 7; on success the caller owns the
// Function, the Decode array and the number-array copy in *pmesh.
int build_mesh_params(i_ctx_t *i_ctx_p, const ref *op, qm_shading_mesh_params_t *pmesh,
                      bool *is_array)
{
    // Works in two stages. The data source is settled first, when the float copy is the only thing
    // that may need freeing; after that the fail helper undoes whatever has been built.
    qm_memory_t *mem = imemory;
    ref *pds;
    float *floats = nullptr;
    *is_array = false;
    if (dict_find_string(op, "DataSource", &pds) <= 0)
        return key_error(i_ctx_p, op, "DataSource", qm_error_here(qm_error_rangecheck));
    int code = 0;
    if (r_is_array(pds)) {
        const uint size = r_size(pds);
        if (!r_has_attr(pds, a_read))
            return qm_error_here(qm_error_invalidaccess);
        // An empty array still asks for one float, so a null result can only mean that memory ran
        // out.
        floats = reinterpret_cast<float *>(
            qm_alloc_byte_array(mem, std::max(size, 1u), sizeof(float), "build_mesh_shading"));
        if (floats == nullptr)
            return qm_error_here(qm_error_VMerror);
        // The numbers are copied as floats, so integers beyond 24 bits are rounded: 16777217
        // becomes 16777216. An element that is neither integer nor real ends the loop with
        // typecheck.
        for (uint i = 0; i < size && code >= 0; ++i) {
            ref elt;
            code = array_get(mem, pds, i, &elt);
            if (code >= 0 && r_has_type(&elt, t_integer))
                floats[i] = (float)elt.value.intval;
            else if (code >= 0 && r_has_type(&elt, t_real))
                floats[i] = elt.value.realval;
            else if (code >= 0)
                code = qm_error_here(qm_error_typecheck);
        }
        // The fail helper does not exist yet at this point, so the copy is released by hand.
        if (code < 0) {
            qm_free_object(mem, floats, "build_mesh_shading");
            return key_error(i_ctx_p, op, "DataSource", code);
        }
        data_source_init_floats(&pmesh->DataSource, floats, size);
        *is_array = true;
    } else if (r_has_type(pds, t_file)) {
        stream *s;
        if ((code = file_check_read(i_ctx_p, pds, &s)) < 0)
            return key_error(i_ctx_p, op, "DataSource", code);
        data_source_init_stream(&pmesh->DataSource, s);
    } else if (r_has_type(pds, t_string)) {
        if (!r_has_attr(pds, a_read))
            return key_error(i_ctx_p, op, "DataSource", qm_error_here(qm_error_invalidaccess));
        data_source_init_string(&pmesh->DataSource, pds->value.bytes, r_size(pds));
    } else {
        return key_error(i_ctx_p, op, "DataSource", qm_error_here(qm_error_typecheck));
    }
    // Frees what this call has built so far and passes the error through. Decode may be tested
    // before this method has set it, so the record must come in with Decode null. After a failure
    // the caller has nothing to release, and build_mesh returns at once for that reason.
    auto fail = [&](int c) {
        free_function(pmesh->Function, mem);
        pmesh->Function = nullptr;
        if (pmesh->Decode != nullptr)
            qm_free_object(mem, pmesh->Decode, "build_mesh_shading");
        pmesh->Decode = nullptr;
        if (floats != nullptr)
            qm_free_object(mem, floats, "build_mesh_shading");
        return c;
    };
    // One input, the parametric value carried by the mesh vertices. No Domain is passed, as the
    // mesh types do not read one.
    if ((code = build_shading_function(i_ctx_p, op, &pmesh->Function, 1, nullptr)) < 0)
        return fail(code);
    // Numbers from an array are already coordinates and colours, so there are no packed bits to
    // unpack and no Decode to map them. The zero widths belong to this case.
    if (*is_array) {
        pmesh->BitsPerCoordinate = pmesh->BitsPerComponent = 0;
        pmesh->Decode = nullptr;
        return 0;
    }
    if ((code = dict_int_param(op, "BitsPerCoordinate", 1, 32, 0, &pmesh->BitsPerCoordinate)) < 0)
        return fail(key_error(i_ctx_p, op, "BitsPerCoordinate", code));
    if ((code = dict_int_param(op, "BitsPerComponent", 1, 16, 0, &pmesh->BitsPerComponent)) < 0)
        return fail(key_error(i_ctx_p, op, "BitsPerComponent", code));
    const int ncomp = qm_color_space_num_components(pmesh->ColorSpace);
    // Decode holds a pair for x, a pair for y and a pair per colour value. With a Function there
    // is one parametric value, so 6 numbers; without it an RGB space needs 4 + 2 * 3 = 10.
    const uint n = pmesh->Function != nullptr ? 6 : 4 + 2 * (uint)std::max(ncomp, 0);
    ref *pdecode;
    // Without Decode no coordinate can be read: rangecheck.
    if (dict_find_string(op, "Decode", &pdecode) <= 0)
        return fail(key_error(i_ctx_p, op, "Decode", qm_error_here(qm_error_rangecheck)));
    pmesh->Decode =
        reinterpret_cast<float *>(qm_alloc_byte_array(mem, n, sizeof(float), "build_mesh_shading"));
    if (pmesh->Decode == nullptr)
        return fail(qm_error_here(qm_error_VMerror));
    // Decode already hangs on the record here, so fail frees it when the entry does not supply n
    // numbers.
    if ((code = dict_floats_param(mem, op, "Decode", n, pmesh->Decode, nullptr)) < 0)
        return fail(key_error(i_ctx_p, op, "Decode", code));
    return 0;
}

// Releases the results of a successful build_mesh_params when a later step fails. It must not
// follow a failed one, which has already cleaned up after itself.
void free_mesh_params(i_ctx_t *i_ctx_p, qm_shading_mesh_params_t *pmesh, bool is_array)
{
    qm_memory_t *mem = imemory;
    free_function(pmesh->Function, mem);
    if (pmesh->Decode != nullptr)
        qm_free_object(mem, pmesh->Decode, "Decode");
    // The float copy is reached through the data source's string pointer. For a file or string
    // source that pointer is not this code's allocation, so is_array must be tested first.
    if (is_array)
        qm_free_object(mem, const_cast<byte *>(pmesh->DataSource.data.str.data),
                       "build_mesh_shading");
}

// One body for the four mesh types. The parameter record is the template argument, and the
// matching init and make functions are passed in, so a mismatch between them does not compile.
template <class Params>
int build_mesh(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pcommon,
               qm_shading_t **ppsh, void (*init)(Params *),
               int (*make)(qm_shading_t **, const Params *, qm_memory_t *))
{
    Params params;
    init(&params);
    static_cast<qm_shading_params_t &>(params) = *pcommon;
    bool is_array;
    int code = build_mesh_params(i_ctx_p, op, &params, &is_array);
    if (code < 0)
        return code;
    // The choice is made at compile time by whether the record has a VerticesPerRow member. Such a
    // mesh is a grid with a fixed row length of at least 2; the others mark with flags how a
    // vertex or patch joins the one before.
    if constexpr (requires { params.VerticesPerRow; }) {
        code = dict_int_param(op, "VerticesPerRow", 2, 0x7fffffff, 0, &params.VerticesPerRow);
        if (code < 0)
            code = key_error(i_ctx_p, op, "VerticesPerRow", code);
    } else {
        // Flags in an array are plain numbers like the rest, so they have no bit width.
        if (is_array)
            params.BitsPerFlag = 0;
        else if ((code = dict_int_param(op, "BitsPerFlag", 2, 8, 0, &params.BitsPerFlag)) < 0)
            code = key_error(i_ctx_p, op, "BitsPerFlag", code);
    }
    if (code >= 0)
        code = check_indexed_vs_function(i_ctx_p, op, pcommon->ColorSpace, params.Function);
    if (code >= 0)
        code = make(ppsh, &params, imemory);
    // A failed make leaves ownership here, so one cleanup serves the key errors, the Indexed check
    // and make itself.
    if (code < 0)
        free_mesh_params(i_ctx_p, &params, is_array);
    return code;
}

int build_shading_4(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pc,
                    qm_shading_t **ppsh)
{
    return build_mesh<qm_shading_free_form_params_t>(
        i_ctx_p, op, pc, ppsh, qm_shading_free_form_params_init, qm_shading_free_form_init);
}
int build_shading_5(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pc,
                    qm_shading_t **ppsh)
{
    return build_mesh<qm_shading_lattice_form_params_t>(
        i_ctx_p, op, pc, ppsh, qm_shading_lattice_form_params_init, qm_shading_lattice_form_init);
}
int build_shading_6(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pc,
                    qm_shading_t **ppsh)
{
    return build_mesh<qm_shading_coons_patch_params_t>(
        i_ctx_p, op, pc, ppsh, qm_shading_coons_patch_params_init, qm_shading_coons_patch_init);
}
int build_shading_7(i_ctx_t *i_ctx_p, const ref *op, const qm_shading_params_t *pc,
                    qm_shading_t **ppsh)
{
    return build_mesh<qm_shading_tensor_patch_params_t>(
        i_ctx_p, op, pc, ppsh, qm_shading_tensor_patch_params_init, qm_shading_tensor_patch_init);
}

// What every .buildshadingN does around its type's builder.
int build_shading(i_ctx_t *i_ctx_p, build_proc proc)
{
    // Checks the dictionary, gathers the entries common to all types, lets proc build the shading
    // and then puts it in the dictionary's place on the stack. On an error the dictionary is left
    // as the operand.
    os_ptr op = osp;
    check_type(*op, t_dictionary);
    check_dict_read(*op);
    qm_color_space *pcs = qm_currentcolorspace(igs);
    // The count also fixes how many numbers Background must have. A negative count marks a space
    // that cannot colour a shading, and is refused before the count is cast to unsigned below.
    const int ncomp = qm_color_space_num_components(pcs);
    if (ncomp < 0)
        return key_error(i_ctx_p, op, "ColorSpace", qm_error_here(qm_error_typecheck));
    qm_shading_params_t common{};
    common.ColorSpace = pcs;
    int code = 0;
    ref *pvalue;
    if (dict_find_string(op, "Background", &pvalue) > 0) {
        if (!r_is_array(pvalue))
            return key_error(i_ctx_p, op, "Background", qm_error_here(qm_error_typecheck));
        auto *pcc = static_cast<qm_client_color *>(
            qm_alloc_struct(imemory, &st_client_color, "build_shading"));
        if (pcc == nullptr)
            return qm_error_here(qm_error_VMerror);
        std::memset(static_cast<void *>(pcc), 0, sizeof *pcc);
        pcc->pattern = nullptr;
        code =
            dict_floats_param(imemory, op, "Background", (uint)ncomp, pcc->paint_values, nullptr);
        // The colour is not in common yet, so the fail helper could not free it; it is released
        // here.
        if (code < 0) {
            qm_free_object(imemory, pcc, "Background");
            return key_error(i_ctx_p, op, "Background", code);
        }
        common.Background = pcc;
    }
    // Releases the Background colour and makes sure that the result is negative. It does not touch
    // the colour space, whose reference is taken only later.
    auto fail = [&](int c) {
        if (common.Background != nullptr)
            qm_free_object(imemory, common.Background, "Background");
        return c < 0 ? c : qm_error_here(qm_error_rangecheck);
    };
    if (dict_find_string(op, "BBox", &pvalue) > 0) {
        float b[4];
        code = dict_floats_param(imemory, op, "BBox", 4, b, nullptr);
        if (code < 0)
            return fail(key_error(i_ctx_p, op, "BBox", code));
        // The corners may come in either order: [10 20 0 5] is stored as (0, 5) to (10, 20).
        common.have_BBox = 1;
        common.BBox = {{std::min(b[0], b[2]), std::min(b[1], b[3])},
                       {std::max(b[0], b[2]), std::max(b[1], b[3])}};
    }
    bool aa = false;
    if ((code = dict_bool_param(op, "AntiAlias", false, &aa)) < 0)
        return fail(key_error(i_ctx_p, op, "AntiAlias", code));
    common.AntiAlias = aa;
    // This reference is the one the finished shading keeps. It is taken before proc runs and given
    // back if proc fails.
    rc_increment_cs(pcs);
    qm_shading_t *psh = nullptr;
    code = proc(i_ctx_p, op, &common, &psh);
    if (code < 0) {
        rc_decrement_only_cs(pcs, "build_shading");
        return fail(code);
    }
    // A CIE-based space keeps the joint caches of the state it was built in
    // (shfill installs them again).
    if (qx_color_space_needs_cie_caches(pcs) && igs->cie_joint_caches != nullptr &&
        psh->params.cie_joint_caches != igs->cie_joint_caches) {
        // The test above has made sure that the two caches differ, so dropping the old one cannot
        // release the one about to be stored. The new pointer needs its own count, since the
        // graphics state keeps using it too.
        rc_decrement(psh->params.cie_joint_caches, "build_shading");
        psh->params.cie_joint_caches = igs->cie_joint_caches;
        rc_increment(psh->params.cie_joint_caches);
    }
    // Overwrites the dictionary operand, so the stack depth does not change and there is nothing
    // to pop.
    make_struct(op, icurrent_space | imemory_new_mask(iimemory), psh);
    return 0;
}

int zbuildshading1(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_1); }
int zbuildshading2(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_2); }
int zbuildshading3(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_3); }
int zbuildshading4(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_4); }
int zbuildshading5(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_5); }
int zbuildshading6(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_6); }
int zbuildshading7(i_ctx_t *i_ctx_p) { return build_shading(i_ctx_p, build_shading_7); }

// <template> <matrix> <shading> .buildshadingpattern <template> <pattern>
int zbuildshadingpattern(i_ctx_t *i_ctx_p)
{
    // The operands are the template at op - 2, the matrix at op - 1 and the shading on top.
    os_ptr op = osp;
    os_ptr op2 = op - 2;
    check_type(*op2, t_dictionary);
    check_dict_read(*op2);
    qm_pattern2_template_t templat;
    qm_pattern2_init(&templat);
    qm_matrix mat;
    int code = read_matrix(imemory, op - 1, &mat);
    if (code < 0)
        return code;
    // The XUID values are only compared, never kept.
    code = dict_uid_param(op2, &templat.uid, 1, imemory, i_ctx_p);
    // The values are freed before code is tested, so they are released on the error path as well,
    // and the pointer is cleared so that the pattern is not made with a dangling one.
    if (templat.uid.xvalues != nullptr) {
        qm_free_object(imemory, templat.uid.xvalues, ".buildshadingpattern");
        templat.uid.xvalues = nullptr;
    }
    if (code < 0)
        return code;
    if (code != 1)
        return qm_error_here(qm_error_rangecheck);
    const qm_shading_t *psh;
    if ((code = shading_param(i_ctx_p, op, &psh)) < 0)
        return code;
    // The template holds a pointer to the shading operand itself; no copy is made here.
    templat.Shading = psh;
    qm_client_color cc{};
    code = qm_make_pattern(&cc, &templat, &mat, igs, nullptr);
    if (code < 0)
        return code;
    // The pattern takes the matrix's slot and the shading above it is popped, which leaves the
    // template and the pattern.
    if ((code = pattern_instance_to_ref(i_ctx_p, cc.pattern, op - 1)) < 0)
        return code;
    pop(1);
    return 0;
}

// <shading> .shfill -
int zshfill(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const qm_shading_t *psh;
    int code = shading_param(i_ctx_p, op, &psh);
    if (code < 0)
        return code;
    // When painting fails, the shading stays on the stack as the operand of the error.
    code = qm_shfill(igs, psh);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

}  // namespace

// The digit before a name is the number of operands the operator needs. zbuildshadingpattern reads
// op - 2 without counting, so its 3 must match that reach. The first entry has no procedure and is
// not an operator; the null pair ends the table.
extern const op_def zshade_op_defs[] = {{"ll3dict", nullptr},
                                        {"0currentsmoothness", zcurrentsmoothness},
                                        {"1setsmoothness", zsetsmoothness},
                                        {"1.shfill", zshfill},
                                        {"1.buildshading1", zbuildshading1},
                                        {"1.buildshading2", zbuildshading2},
                                        {"1.buildshading3", zbuildshading3},
                                        {"1.buildshading4", zbuildshading4},
                                        {"1.buildshading5", zbuildshading5},
                                        {"1.buildshading6", zbuildshading6},
                                        {"1.buildshading7", zbuildshading7},
                                        {"3.buildshadingpattern", zbuildshadingpattern},
                                        {nullptr, nullptr}};
