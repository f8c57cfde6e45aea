// Setting up the default device image enumerator: validation, the
// image-to-device matrix, fixed-point extents and posture, clipping boxes,
// sample maps, the unpacker and rendering class, and the clipping and
// RasterOp devices in front of the target.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/cie_space.h"
#include "color/color_space.h"
#include "device/clip_device.h"
#include "device/device_forward.h"
#include "device/device_rop.h"
#include "device/rop.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_clues.h"
#include "image/image_enum_default.h"
#include "image/image_unpack.h"

namespace {

// Builds a ready-to-draw enumerator from an image description. qx_begin_image1 allocates a zeroed
// record, copies the per-image flags into it and hands it to qx_image_enum_begin, which runs a
// fixed chain of steps. The steps pass their results along in one image_setup and store what the
// renderers need in the enumerator. The order matters: colours settle the logical operation, that
// settles whether the image is a mask, and posture and clip boxes must exist before positions are
// worked out. A failing step releases the enumerator itself, through free_enum until the row
// buffer exists and through end_with after that, so callers must not touch it again.
inline constexpr qx_color_index no_color_index = ~(qx_color_index)0;

// Reports the enumerator's pointers to the garbage collector one index at a time; a null return
// for an index past the table ends the walk. The table must name the same pointers as
// image_enum_reloc_ptrs, so a pointer added to one belongs in the other as well.
qm_ptr_type_t image_enum_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qx_image_enum *e = static_cast<const qx_image_enum *>(obj);
    const void *ptrs[] = {e->dev,       e->pis,           e->pcs,     e->buffer,
                          e->line,      e->clip_dev,      e->rop_dev, e->color_cache,
                          e->ht_buffer, e->thresh_buffer, e->clues};
    if (index < 0 || index >= (int)(sizeof ptrs / sizeof ptrs[0]))
        return nullptr;
    pep->ptr = ptrs[index];
    pep->size = 0;
    return &ptr_struct_procs;
}

template <class T>
void reloc(T *&p, gc_state_t *gcst)
{
    p = static_cast<T *>(
        gcst->procs->reloc_struct_ptr(const_cast<void *>(static_cast<const void *>(p)), gcst));
}

// Replaces each traced pointer by the value the collector's relocation procedure returns for it,
// covering the same eleven pointers that image_enum_enum_ptrs reports.
void image_enum_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_image_enum *e = static_cast<qx_image_enum *>(obj);
    reloc(e->dev, gcst);
    reloc(e->pis, gcst);
    reloc(e->pcs, gcst);
    reloc(e->buffer, gcst);
    reloc(e->line, gcst);
    reloc(e->clip_dev, gcst);
    reloc(e->rop_dev, gcst);
    reloc(e->color_cache, gcst);
    reloc(e->ht_buffer, gcst);
    reloc(e->thresh_buffer, gcst);
    reloc(e->clues, gcst);
}

// floor(v * 256) as a fixed, or limitcheck when it does not fit. Taken in
// double precision, so that moving the origin by whole pixels (a band's
// playback does) moves the fixed origin by exactly as many pixels.
int float2fixed_floor(double v, fixed *pf)
{
    // The test is written negated so that a NaN, which compares false with everything, also ends
    // in limitcheck instead of reaching the cast. Floor rather than a plain cast matters left of
    // zero: -0.001 scales to -0.256 and becomes -1, where a cast would give 0.
    if (!(std::fabs(v) < (double)(max_fixed >> 8)))
        qm_return_error(qm_error_limitcheck);
    *pf = (fixed)std::floor(v * 256);
    return 0;
}

// floor(v * 256 + 0.5) in double precision, or limitcheck.
int extent_fixed(double v, fixed *pf)
{
    // Extents round to nearest, unlike the origin, because float matrix entries often fall just
    // short of the intended value: 100 samples at 0.01f come to about 255.99999 and must give 256,
    // one whole pixel, not 255. The negated comparison below rejects NaN too.
    const double f = std::floor(v * 256 + 0.5);
    if (!(std::fabs(f) <= (double)max_fixed))
        qm_return_error(qm_error_limitcheck);
    *pf = (fixed)f;
    return 0;
}

// Works out the device vectors of a whole row (width times xx, xy) and of a whole column (height
// times yx, yy). The first component that does not fit stops the chain, and the vectors may then
// be partly written.
int extents(int width, int height, const qm_matrix &m, qm_fixed_point *xe, qm_fixed_point *ye)
{
    int code = extent_fixed((double)width * m.xx, &xe->x);
    if (code >= 0)
        code = m.xy == 0 ? (xe->y = 0, 0) : extent_fixed((double)width * m.xy, &xe->y);
    if (code >= 0)
        code = m.yx == 0 ? (ye->x = 0, 0) : extent_fixed((double)height * m.yx, &ye->x);
    if (code >= 0)
        code = extent_fixed((double)height * m.yy, &ye->y);
    return code;
}

// A pure colour that leaves the device unchanged.
void set_empty_color(qx_device_color *pdc)
{
    // Painting with this index is how the zero colour of a mask leaves the page untouched.
    color_set_pure(pdc, no_color_index);
    pdc->hl_color_valid = false;
}

// The 2-entry map of chunky 1-bit data as 16 four-byte entries.
void set_map_4x1(qx_sample_map *pmap, const byte m[2])
{
    if (m[0] == 0 && m[1] == 0xff) {
        std::memcpy(pmap->table.lookup4x1to32, lookup4x1to32_identity, 64);
    } else if (m[0] == 0xff && m[1] == 0) {
        std::memcpy(pmap->table.lookup4x1to32, lookup4x1to32_inverted, 64);
    } else {
        // The highest of the four bits is the leftmost sample and goes to the lowest address.
        // Going through a byte array and memcpy keeps that order on any byte order of the machine:
        // n = 5 (0101) with m = {0, 255} gives the bytes 0, 255, 0, 255.
        for (int n = 0; n < 16; ++n) {
            const byte b[4] = {m[(n >> 3) & 1], m[(n >> 2) & 1], m[(n >> 1) & 1], m[n & 1]};
            std::memcpy(&pmap->table.lookup4x1to32[n], b, 4);
        }
    }
}

// Expands two 2-bit samples at once, the upper pair of bits first. With m = {0, 85, 170, 255}, n =
// 9 (binary 10 01) stores 170 and then 85.
void set_map_2x2(qx_sample_map *pmap, const byte m[4])
{
    for (int n = 0; n < 16; ++n) {
        const byte b[2] = {m[n >> 2], m[n & 3]};
        std::memcpy(&pmap->table.lookup2x2to16[n], b, 2);
    }
}

// Finds the device colour of one decoded value in a one-component space; the remaining paint
// values are zeroed.
int remap_from(float v, const qm_color_space *pcs, qx_device_color *pdc, const qm_imager_state *pis,
               qx_device *dev)
{
    qm_client_color cc{};
    cc.paint_values[0] = v;
    return pcs->type->remap_color(&cc, pcs, pdc, pis, dev, 1);
}

// Releases only the clues and the record itself, so it suits failures before anything else is
// attached. A step that already holds the row buffer must free that first, as the plane set-up
// does.
void free_enum(qx_image_enum *penum, qm_memory_t *mem)
{
    if (penum->clues != nullptr)
        qm_free_object(mem, penum->clues, "image clues");
    qm_free_object(mem, penum, "qx_default_begin_image");
}

// Ends the enumerator without drawing, which frees it through its procedures.
int end_with(qx_image_enum *penum, int code)
{
    qx_default_end_image(penum->dev, penum, false);
    return code;
}

}  // namespace

const qm_memory_struct_type_t st_qx_image_enum = {
    sizeof(qx_image_enum), "qx_image_enum",       nullptr, nullptr,
    image_enum_enum_ptrs,  image_enum_reloc_ptrs, nullptr, nullptr};

const qx_image_enum_procs_t image1_enum_procs = {qx_image1_plane_data, qx_image1_end_image,
                                                 qx_image1_flush, nullptr};

// Splits D into a floored quotient and a remainder in 0 .. N-1, and starts R at N so that the
// first carry comes neither early nor late. For D = 10, N = 4 the step is dQ 2, dR 2, and Q moves
// by 2, 5, 7, 10. R stays within 1 .. N from then on, which the stepping functions rely on.
void qx_dda_init(qx_dda *d, fixed Q0, std::int64_t D, std::uint32_t N)
{
    d->Q = Q0;
    d->N = N;
    if (N == 0) {
        // No movement: the remainder never wraps.
        d->R = 1;
        d->step = {0, 0, 0};
        return;
    }
    d->R = N;
    if (D >= 0) {
        d->step.dQ = (fixed)(D / N);
        d->step.dR = (std::uint32_t)(D % N);
    } else {
        // C++ division truncates toward zero, so a negative D is divided by magnitude and then
        // lowered to the floor. D = -10, N = 4 gives dQ -3 and dR 2, and Q moves by -3, -5, -8,
        // -10.
        const std::int64_t a = -D;
        if (a % N == 0) {
            d->step.dQ = (fixed)(-(a / N));
            d->step.dR = 0;
        } else {
            d->step.dQ = (fixed)(-(a / N) - 1);
            d->step.dR = (std::uint32_t)(N - a % N);
        }
    }
    // NdR is what a carrying step adds back to R, so dR + NdR must always equal N.
    d->step.NdR = N - d->step.dR;
}

// Gives the same Q and R as n calls of qx_dda_next, without the loop. A zero or negative n leaves
// the position where it is, so this cannot step backwards.
void qx_dda_advance(qx_dda *d, std::int64_t n)
{
    if (n <= 0 || d->N == 0)
        return;
    d->Q += (fixed)(n * d->step.dQ);
    const std::int64_t t = (std::int64_t)d->R - n * (std::int64_t)d->step.dR;
    if (t > 0) {
        d->R = (std::uint32_t)t;
    } else {
        // Counts the carries needed to bring R back into 1 .. N; t = 0 still counts as one, since
        // R may not be 0. With N = 4, dQ 2, dR 2, R 4 and n = 3, Q first gains 6, t is -2, one
        // carry makes R 2, and Q ends 7 further on.
        const std::int64_t wraps = (-t) / d->N + 1;
        d->R = (std::uint32_t)(t + wraps * d->N);
        d->Q += (fixed)wraps;
    }
}

// Both remainders must be below N, so their sum carries at most once into the quotient. The 64-bit
// sum keeps two large remainders from wrapping before the comparison.
qx_dda_step qx_dda_step_add(const qx_dda_step &a, const qx_dda_step &b, std::uint32_t N)
{
    qx_dda_step s;
    const std::uint64_t r = (std::uint64_t)a.dR + b.dR;
    if (r >= N) {
        s.dR = (std::uint32_t)(r - N);
        s.dQ = a.dQ + b.dQ + 1;
    } else {
        s.dR = (std::uint32_t)r;
        s.dQ = a.dQ + b.dQ;
    }
    s.NdR = N - s.dR;
    return s;
}

// Reads bps, num_planes and plane_depths from the enumerator, so it can run only after the planes
// have been set up. It returns null for a depth outside the table, which the caller turns into a
// rangecheck.
sample_unpack_proc *qx_image_select_unpack(const qx_image_enum *penum, const float *decode)
{
    const int bps = penum->bps;
    // Chunky data of several components is interleaved unless every
    // component's Decode pair equals the first.
    bool interleaved = false;
    // A single plane deeper than one sample holds several components side by side. If their Decode
    // pairs agree, one map serves them all and the plain unpacker is enough; otherwise the
    // interleaved one must switch maps from sample to sample.
    if (penum->num_planes == 1 && penum->plane_depths[0] != bps && bps > 0) {
        const int comps = penum->plane_depths[0] / bps;
        for (int i = 1; i < comps && i < QM_IMAGE_MAX_COMPONENTS; ++i)
            if (decode[2 * i] != decode[0] || decode[2 * i + 1] != decode[1])
                interleaved = true;
    }
    // Maps the depths 1, 2, 4, 8, 12 and 16 to the columns 0 to 5: 4 >> 1 is 2, and (12 >> 2) + 1
    // is 4.
    const int column = bps < 8 ? bps >> 1 : (bps >> 2) + 1;
    if (column < 0 || column > 5)
        return nullptr;
    return qx_sample_unpack_table[interleaved ? 1 : 0][column];
}

// Spreads the decode range over map_size entries, which must be at least 2 because both branches
// divide by map_size - 1. The set-up in this file passes only the pairs 0 1 and 1 0, which take
// the integer branch.
void image_init_map(byte *map, int map_size, const float *decode)
{
    const float min_v = decode[0];
    const float diff_v = decode[1] - min_v;
    if (diff_v == 1 || diff_v == -1) {
        float v0 = min_v * 65535;
        // The upper limit is the largest float below 2 to the 32nd, which keeps the conversion to
        // an unsigned integer defined.
        std::uint32_t value = v0 < 0 ? 0 : (std::uint32_t)std::min(v0, 4294967040.0f);
        // A range of length one steps in 16-bit integers, so the last entry lands exactly on full
        // scale. With 16 entries the step is 4369: entry 1 is 17 and entry 15 is 65535 >> 8 = 255.
        // For a falling range the step is negative and relies on unsigned wraparound: 65535 - 4369
        // gives 238 for entry 1.
        const std::uint32_t step =
            (std::uint32_t)(std::int32_t)(diff_v * (float)(65535 / (map_size - 1)));
        for (int i = 0; i < map_size; ++i, value += step)
            map[i] = (byte)(value >> 8);
    } else {
        for (int i = 0; i < map_size; ++i) {
            const float v = ((float)i * diff_v / (float)(map_size - 1) + min_v) * 255;
            map[i] = v <= 0 ? 0 : v >= 255 ? 255 : (byte)v;
        }
    }
}

// Judges the colour by the RGB value the device maps it back to, not by its index. All three
// components must be exactly 0 or exactly 0xffff, so a near white is reported as -1.
int color_draws_b_w(qx_device *dev, const qx_device_color *pdcolor)
{
    if (!qx_dc_is_pure(pdcolor))
        return -1;
    qx_color_value rgb[3];
    if (dev->procs.map_color_rgb(dev, pdcolor->colors.pure, rgb) < 0)
        return -1;
    if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)
        return 0;
    if (rgb[0] == 0xffff && rgb[1] == 0xffff && rgb[2] == 0xffff)
        return 1;
    return -1;
}

// All checks come before the allocation, so a rejected image leaves nothing to free and *ppenum
// unset. An empty rect is accepted as long as it lies within the image.
int qx_image_enum_alloc(const qm_data_image_t *pim, const qm_int_rect *prect, qm_memory_t *mem,
                        qx_image_enum **ppenum)
{
    const qm_pixel_image_t *ppi = static_cast<const qm_pixel_image_t *>(pim);
    const int width = pim->Width, height = pim->Height, bps = pim->BitsPerComponent;
    if (width < 0 || height < 0)
        qm_return_error(qm_error_rangecheck);
    if (!qx_image_depth_fits_format(bps, ppi->format, true))
        qm_return_error(qm_error_rangecheck);
    if (prect != nullptr && (prect->p.x < 0 || prect->p.y < 0 || prect->p.x > prect->q.x ||
                             prect->p.y > prect->q.y || prect->q.x > width || prect->q.y > height))
        qm_return_error(qm_error_rangecheck);
    qx_image_enum *penum =
        qm_alloc_struct_t<qx_image_enum>(mem, &st_qx_image_enum, "qx_default_begin_image");
    if (penum == nullptr)
        qm_return_error(qm_error_VMerror);
    // Zeroing the record leaves every pointer the collector walks null until a later step fills it
    // in.
    std::memset(static_cast<void *>(penum), 0, sizeof *penum);
    penum->memory = mem;
    if (prect != nullptr)
        penum->rect = {prect->p.x, prect->p.y, prect->q.x - prect->p.x, prect->q.y - prect->p.y};
    else
        penum->rect = {0, 0, width, height};
    *ppenum = penum;
    return 0;
}

// The flags must be stored before qx_image_enum_begin runs, because its steps read masked and
// alpha from the enumerator. *pinfo is written only on success; after a failure the enumerator has
// already been released.
int qx_begin_image1(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo)
{
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    qx_image_enum *penum = nullptr;
    int code = qx_image_enum_alloc(pim, prect, mem, &penum);
    if (code < 0)
        return code;
    penum->alpha = pim->Alpha;
    penum->use_mask_color = false;
    penum->image_parent_type = pim->image_parent_type;
    penum->masked = pim->ImageMask;
    // In fixed units, where 256 is one pixel, 64 is a quarter of a pixel; only masks that ask for
    // adjustment get it.
    penum->adjust = pim->ImageMask && pim->adjust ? 64 : 0;
    code = qx_image_enum_begin(dev, pis, pmat, pic, pdcolor, pcpath, mem, penum);
    if (code >= 0)
        *pinfo = penum;
    return code;
}

namespace {

// What the set-up steps share: the arguments, and what one step works out
// for the next ones.
struct image_setup {
    qx_device *dev;
    const qm_imager_state *pis;
    const qm_pixel_image_t *pim;
    const qx_device_color *pdcolor;
    const qx_clip_path *pcpath;
    qm_memory_t *mem;
    qx_image_enum *penum;
    // A working copy: the colour step may simplify it, while the description stays unchanged.
    qm_image_format_t format;
    int width, height, bps;
    // Starts as the enumerator's flag and can turn true when the logical operation step rewrites a
    // 1-bit image as a mask.
    bool masked;
    const float *decode;
    const qm_color_space *pcs;
    qm_logical_op_t lop;
    const qm_matrix *ctm;
    qm_matrix mat;
    double origin_x, origin_y;  // mat's translation before rounding to float
    // The origin may be moved by centre_thin_image before positions uses it; the extents beside it
    // are those of the whole image, not of rect.
    qm_fixed_point origin, x_extent, y_extent;
    int ncomp;
    bool device_color;
    int spp;
    // Reach of the whole image to either side of its origin, in fixed units.
    fixed xmin, xmax, ymin, ymax;
};

// 1. Read the description.
int read_description(image_setup &s, const qm_matrix *pmat)
{
    qx_image_enum *penum = s.penum;
    penum->clues = nullptr;
    penum->icc_setup_need_decode = penum->icc_setup_is_lab = 0;
    penum->icc_setup_must_halftone = penum->icc_setup_has_transfer = 0;
    penum->Width = s.width;
    penum->Height = s.height;
    s.ctm = pmat;
    if (s.ctm == nullptr) {
        // A null matrix means the current one of the imager state, so at least one of the two must
        // be given.
        if (s.pis == nullptr) {
            free_enum(penum, s.mem);
            qm_return_error(qm_error_rangecheck);
        }
        s.ctm = &s.pis->ctm;
    }
    return 0;
}

// 2. The image-to-device matrix.
int image_to_device_matrix(image_setup &s)
{
    const qm_matrix *ctm = s.ctm;
    qm_matrix mat;
    const qm_matrix &im = s.pim->ImageMatrix;
    // When both matrices have the same linear part, inverse times CTM is a pure translation.
    // Taking the difference directly avoids the rounding of an inversion and keeps the scale at
    // exactly 1.
    if (im.xx == ctm->xx && im.xy == ctm->xy && im.yx == ctm->yx && im.yy == ctm->yy) {
        s.origin_x = (double)ctm->tx - im.tx;
        s.origin_y = (double)ctm->ty - im.ty;
        mat = qm_matrix{1, 0, 0, 1, (float)s.origin_x, (float)s.origin_y};
    } else {
        qm_matrix_double inv, prod;
        int code = qm_matrix_invert_to_double(&im, &inv);
        if (code >= 0)
            code = qm_matrix_multiply_double(&inv, ctm, &prod);
        if (code < 0) {
            free_enum(s.penum, s.mem);
            return code;
        }
        mat = qm_matrix{(float)prod.xx, (float)prod.xy, (float)prod.yx,
                        (float)prod.yy, (float)prod.tx, (float)prod.ty};
        // The float matrix is too coarse for positions: near 100000 neighbouring floats are 1/128
        // apart, while a fixed counts 1/256. The double values are therefore kept for the origin.
        s.origin_x = prod.tx;
        s.origin_y = prod.ty;
    }
    s.penum->matrix = mat;
    s.mat = mat;
    return 0;
}

// 4, 5. Origin and whole-image extents.
int origin_and_extents(image_setup &s)
{
    int code = float2fixed_floor(s.origin_x, &s.origin.x);
    if (code >= 0)
        code = float2fixed_floor(s.origin_y, &s.origin.y);
    if (code >= 0)
        code = extents(s.width, s.height, s.mat, &s.x_extent, &s.y_extent);
    if (code < 0) {
        free_enum(s.penum, s.mem);
        return code;
    }
    return 0;
}

// 6. Components and the common part.
int components_and_common(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    int ncomp = 1;
    if (!s.masked) {
        if (s.pcs == nullptr) {
            free_enum(penum, s.mem);
            qm_return_error(qm_error_rangecheck);
        }
        ncomp = qm_color_space_num_components(s.pcs);
        if (ncomp < 0) {
            free_enum(penum, s.mem);
            qm_return_error(qm_error_rangecheck);
        }
        // Alpha travels as one more component, so from here on the count of an image with alpha is
        // one above that of its colour space.
        if (penum->alpha)
            ++ncomp;
    }
    s.ncomp = ncomp;
    const int code =
        qx_image_enum_common_init(penum, s.pim, &image1_enum_procs, s.dev, ncomp, s.format);
    if (code < 0) {
        free_enum(penum, s.mem);
        return code;
    }
    return 0;
}

// 7. Extents of rect.
int rect_extents(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    int code;
    // A full rect takes the extents already computed; a partial one is measured with the same
    // matrix and the same rounding.
    if (penum->rect.w == s.width && penum->rect.h == s.height) {
        penum->x_extent = s.x_extent;
        penum->y_extent = s.y_extent;
    } else if ((code = extents(penum->rect.w, penum->rect.h, s.mat, &penum->x_extent,
                               &penum->y_extent)) < 0) {
        free_enum(penum, s.mem);
        return code;
    }
    return 0;
}

// 8. Colours, clues and maps.
int colours_clues_and_maps(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    qm_memory_t *mem = s.mem;
    const bool masked = s.masked;
    const qm_color_space *pcs = s.pcs;
    const float *decode = s.decode;
    const int bps = s.bps;
    qm_image_format_t &format = s.format;
    int code;
    // Counts the components of the space without alpha, so a one-component image with alpha gets
    // clues although its sample count is 2.
    const bool one_component = !masked && pcs != nullptr && qm_color_space_num_components(pcs) == 1;
    if (masked || one_component) {
        penum->clues = reinterpret_cast<qx_image_clue *>(
            qm_alloc_bytes(mem, 256 * sizeof(qx_image_clue), "qx_image_enum_begin"));
        if (penum->clues == nullptr) {
            free_enum(penum, mem);
            qm_return_error(qm_error_VMerror);
        }
        for (int i = 0; i < 256; ++i) {
            std::memset(static_cast<void *>(&penum->clues[i]), 0, sizeof(qx_image_clue));
            color_unset(&penum->clues[i].dev_color);
        }
        // Samples 0 and 255 are the ends of the unpacked range, so the zero and one colours share
        // storage with those two clues. Freeing the clues therefore takes both colours with them.
        penum->icolor0 = &penum->clues[0].dev_color;
        penum->icolor1 = &penum->clues[255].dev_color;
    } else {
        penum->icolor0 = &penum->icolor0_val;
        penum->icolor1 = &penum->icolor1_val;
    }
    bool device_color = true;
    int spp;
    if (masked) {
        // A mask must have 1-bit samples, no colour space and no alpha, and its two Decode values
        // must differ, or there is no telling which samples paint.
        if (bps != 1 || pcs != nullptr || penum->alpha || decode[0] == decode[1]) {
            free_enum(penum, mem);
            qm_return_error(qm_error_rangecheck);
        }
        set_empty_color(penum->icolor0);
        set_empty_color(penum->icolor1);
        *penum->icolor1 = *s.pdcolor;
        // Makes the painting sample unpack to 0xff, the one colour. With Decode 0 1 it is the 0
        // samples that paint, so the inverted table is chosen.
        std::memcpy(penum->map[0].table.lookup4x1to32,
                    decode[1] <= decode[0] ? lookup4x1to32_identity : lookup4x1to32_inverted, 64);
        penum->map[0].decoding = sd_none;
        // Copies the bits for a zero source over those for a one source, so the operation no
        // longer depends on the source. 0xfc becomes 0x30 | 0xc0 = 0xf0, which the plane step
        // recognises as needing no RasterOp device.
        s.lop = (s.lop & ~(qm_logical_op_t)0xcc) | ((s.lop & 0x33) << 2);
        spp = 1;
    } else {
        spp = s.ncomp;
        // With one component, planar data is laid out just like chunky data, and bit planes of
        // 1-bit samples are the same as component planes. Reducing the format here lets later
        // steps use the simpler layout.
        if (spp == 1 && format == 1)
            format = 0;
        if (format == 2 && bps == 1) {
            format = 1;
            if (spp == 1)
                format = 0;
        }
        // Samples count as device colours only if the space has no ICC profile and is its own
        // concrete space. The loop below withdraws this when the Decode pairs need real decoding.
        device_color = pcs->cmm_icc_profile_data == nullptr &&
                       pcs->type->concrete_space(pcs, s.pis) == pcs;
        if (spp == 1)
            image_init_clues(penum, bps, 1);
        // Ands together what each component allows: 1 survives if all pairs are 0 1, 2 if all are
        // 1 0, and 0 means at least one component needs its own decoding.
        int decode_type = 3;
        for (int i = 0; i < spp && i < QM_IMAGE_MAX_COMPONENTS; ++i) {
            const float lo = decode[2 * i], hi = decode[2 * i + 1];
            decode_type &= (lo == 0 && hi == 1) ? 1 : (lo == 1 && hi == 0) ? 2 : 0;
        }
        static const float identity_decode[2] = {0, 1};
        for (int i = 0; i < spp && i < QM_IMAGE_MAX_COMPONENTS; ++i) {
            qx_sample_map &map = penum->map[i];
            const float *this_decode = &decode[2 * i];
            const float *map_decode = this_decode;
            if (decode_type & 1) {
            } else if ((decode_type & 2) && bps <= 8) {
                // The inversion goes into the sample map, so later decoding treats the mapped
                // samples as running from 0 to 1.
                this_decode = identity_decode;
            } else {
                // The map only widens the samples to full range; the real Decode pair is kept in
                // decode_lookup and applied later.
                map_decode = identity_decode;
                device_color = false;
            }
            // Only chunky 1- and 2-bit data use the tables that expand several samples at once.
            // Other depths up to 8 bits get one byte per sample value, and deeper samples get no
            // table.
            if (bps > 2 || format != 0) {
                if (bps <= 8)
                    image_init_map(map.table.lookup8, 1 << bps, map_decode);
            } else if (bps == 1) {
                byte m[2];
                image_init_map(m, 2, map_decode);
                set_map_4x1(&map, m);
            } else {
                byte m[4];
                image_init_map(m, 4, map_decode);
                set_map_2x2(&map, m);
            }
            map.decode_lookup[0] = this_decode[0];
            map.decode_lookup[15] = this_decode[1];
            // Scales an unpacked sample to the decoded range; full scale is 255 for one-byte
            // samples and 32760 for two-byte ones.
            map.decode_factor = (this_decode[1] - this_decode[0]) / (bps <= 8 ? 255.0f : 32760.0f);
            if (decode_type != 0) {
                map.decoding = sd_none;
                map.inverted = map_decode[0] != 0;
            } else if (bps <= 4) {
                // Fills only the entries that samples can reach, the two ends being set already.
                // For 2 bits the step is 5: sample 1 unpacks to 85 = 5 * 17 and belongs to entry
                // 5, sample 2 to entry 10.
                const int step = 15 / ((1 << bps) - 1);
                map.decoding = sd_lookup;
                for (int j = 15 - step; j > 0; j -= step)
                    map.decode_lookup[j] = this_decode[0] + (float)j * 17 * map.decode_factor;
            } else {
                map.decoding = sd_compute;
            }
            if (spp == 1) {
                if ((code = remap_from(this_decode[0], pcs, penum->icolor0, s.pis, s.dev)) < 0 ||
                    (code = remap_from(this_decode[1], pcs, penum->icolor1, s.pis, s.dev)) < 0) {
                    free_enum(penum, mem);
                    return code;
                }
            }
        }
    }
    s.device_color = device_color;
    s.spp = spp;
    return 0;
}

// 9. A PostScript CIE-based space takes its ICC equivalent, so that the
// renderers can draw its samples through the equivalent's link.
int cie_icc_equivalent(image_setup &s)
{
    const qm_color_space *pcs = s.pcs;
    if (!s.masked && qm_color_space_is_PSCIE(pcs) && pcs->icc_equivalent == nullptr) {
        bool islab = false;
        // The equivalent is stored in the caller's colour space, which can outlive this image, so
        // it is built in stable memory. A space that already has one is left alone.
        const int code = qm_colorspace_set_icc_equivalent(
            const_cast<qm_color_space *>(pcs), &islab,
            qm_memory_stable(s.pis != nullptr ? s.pis->memory : s.mem));
        if (code < 0) {
            free_enum(s.penum, s.mem);
            return code;
        }
    }
    return 0;
}

// 10. Logical operation.
void logical_operation(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    qx_device *dev = s.dev;
    qm_logical_op_t &lop = s.lop;
    if (!s.masked) {
        if (!s.pim->CombineWithColor) {
            // Without CombineWithColor the texture must not count, so the half for a zero texture
            // is copied over the other half: 0xfc becomes 0xcc, a plain copy of the source.
            lop = (lop & ~(qm_logical_op_t)(0xf0 | lop_T_transparent)) | ((lop & 0xf) << 4);
        } else if (((lop >> 4) & 0xf) != (lop & 0xf) && color_draws_b_w(dev, s.pdcolor) == 0) {
            // A black texture is zero in every bit, so only the low half of the operation can ever
            // apply and the same reduction holds.
            lop = (lop & ~(qm_logical_op_t)0xf0) | ((lop & 0xf) << 4);
        }
        const bool texture_free = ((lop >> 4) & 0xf) == (lop & 0xf);
        if (lop != 0xcc && texture_free && s.bps == 1 && s.spp == 1) {
            int b_w_color = color_draws_b_w(dev, penum->icolor0);
            // With one colour black and the other white, the source is all zeros or all ones in
            // each pixel. The tests against 0 and 1 also rule out colours that are not pure.
            if (b_w_color >= 0 && color_draws_b_w(dev, penum->icolor1) == (b_w_color ^ 1)) {
                if (b_w_color) {
                    // Swaps so that the zero colour is black, and exchanges the source bits to
                    // match, which leaves the result on the page the same: 0x22 (destination and
                    // not source) turns into 0x88 (destination and source).
                    std::swap(*penum->icolor0, *penum->icolor1);
                    // Exchange the source bits: 2, 3, 6, 7 with 0, 1, 4, 5.
                    lop = (lop & ~(qm_logical_op_t)0xff) | ((lop & 0xcc) >> 2) |
                          ((lop & 0x33) << 2);
                }
                const std::uint32_t *table = nullptr;
                bool copy_zero = false;
                // These four operations leave the destination alone for one source value and force
                // it to black or white for the other, which is just what a mask does. For 0x88 a
                // black source paints black and a white one changes nothing, so zeros must paint,
                // hence the inverted table.
                switch (lop & 0xff) {
                case 0x88:
                    table = lookup4x1to32_inverted, copy_zero = true;
                    break;
                case 0x22:
                    table = lookup4x1to32_identity, copy_zero = true;
                    break;
                case 0xbb:
                    table = lookup4x1to32_inverted;
                    break;
                case 0xee:
                    table = lookup4x1to32_identity;
                    break;
                default:
                    break;
                }
                if (table != nullptr) {
                    std::memcpy(penum->map[0].table.lookup4x1to32, table, 64);
                    // The "and" operations paint black, so the one colour takes over the black
                    // zero colour; the "or" operations keep white. This must come before the zero
                    // colour is emptied below.
                    if (copy_zero)
                        *penum->icolor1 = *penum->icolor0;
                    lop = 0xf0;
                    // Both flags change together: the following steps test the one in image_setup,
                    // the enumerator carries the other.
                    s.masked = true;
                    penum->masked = true;
                    set_empty_color(penum->icolor0);
                    penum->map[0].decoding = sd_none;
                    s.spp = 1;
                }
            }
        }
    }
}

// 11. Buffer, planes, posture.
int buffer_planes_and_posture(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    qm_memory_t *mem = s.mem;
    const int bps = s.bps, spp = s.spp, width = s.width;
    penum->device_color = s.device_color;
    // Room for one unpacked row of every component plus 15 spare bytes each, two bytes per sample
    // above 8 bits. Width 100 with 3 components takes 345 bytes at 8 bits and 645 at 12. The size
    // is computed in 64 bits, and one beyond the int range becomes 0 and ends in VMerror.
    const std::uint64_t bsize64 = (std::uint64_t)spp *
                                  (std::uint64_t)(bps > 8 ? 2LL * width + 15 : width + 15LL);
    const uint bsize = bsize64 <= 0x7fffffff ? (uint)bsize64 : 0;
    penum->buffer = bsize != 0 ? qm_alloc_bytes(mem, bsize, "image buffer") : nullptr;
    if (penum->buffer == nullptr) {
        free_enum(penum, mem);
        qm_return_error(qm_error_VMerror);
    }
    penum->bps = (byte)bps;
    penum->unpack_bps = (byte)bps;
    penum->log2_xbytes = bps > 8 ? 1 : 0;
    penum->spp = (byte)spp;
    // The plane count is set again here because the colour step may have reduced the format since
    // the common part was initialised. The spread covers all components in planar layouts: three
    // 12-bit components give 3 << 1 = 6 bytes.
    switch (s.format) {
    case 0:
        penum->num_planes = 1;
        penum->spread = (byte)(1 << penum->log2_xbytes);
        break;
    case 1:
        penum->num_planes = spp;
        penum->spread = (byte)(spp << penum->log2_xbytes);
        break;
    case 2:
        penum->num_planes = spp * bps;
        penum->spread = (byte)(spp << penum->log2_xbytes);
        break;
    default:
        // free_enum does not know the row buffer, so it has to go first.
        qm_free_object(mem, penum->buffer, "image buffer");
        penum->buffer = nullptr;
        free_enum(penum, mem);
        return qm_error_here(qm_error_Fatal);
    }
    penum->interpolate = s.pim->Interpolate;
    // Tested on the rounded extents, not on the matrix, so a shear too small to show still counts
    // as upright: 100 samples at xy = 0.00001 round to an extent of 0.
    penum->posture = (penum->x_extent.y == 0 && penum->y_extent.x == 0)   ? image_portrait
                     : (penum->x_extent.x == 0 && penum->y_extent.y == 0) ? image_landscape
                                                                          : image_skewed;
    penum->pis = s.pis;
    penum->pcs = s.pcs;
    penum->memory = mem;
    penum->buffer_size = bsize;
    penum->line = nullptr;
    penum->icc_link = nullptr;
    penum->color_cache = nullptr;
    penum->ht_buffer = nullptr;
    penum->thresh_buffer = nullptr;
    penum->cie_range = nullptr;
    penum->line_size = 0;
    // A mask needs no RasterOp device when the operation is plain texture (0xf0), an image when it
    // is plain source (0xcc).
    penum->use_rop = s.masked ? s.lop != 0xf0 : s.lop != 0xcc;
    penum->slow_loop = false;
    return 0;
}

// 12. Clipping boxes.
void clipping_boxes(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    if (s.pcpath != nullptr) {
        const int outer = qx_cpath_outer_box(s.pcpath, &penum->clip_outer);
        const int inner = qx_cpath_inner_box(s.pcpath, &penum->clip_inner);
        // Edge bits are worked out in positions only while this stays 0; 0x10 marks a path that
        // gives neither box exactly and forces clipping.
        penum->clip_image = (outer == 0 && inner == 0) ? 0x10 : 0;
    } else {
        s.dev->procs.get_clipping_box(s.dev, &penum->clip_outer);
        penum->clip_inner = penum->clip_outer;
        penum->clip_image = 0;
    }
    // Renderers draw with the plain texture operation; the one the caller asked for is given to
    // the RasterOp device in the last step.
    penum->log_op = 0xf0;
    penum->clip_dev = nullptr;
    penum->rop_dev = nullptr;
    penum->scaler = nullptr;
}

// 13. Bounding offsets of the whole image.
void bounding_offsets(image_setup &s)
{
    const qm_fixed_point &x_extent = s.x_extent, &y_extent = s.y_extent;
    // The four corners lie at 0, x, y and x + y from the origin, so taking each vector's negative
    // part separately yields the minimum, and the positive parts the maximum, without visiting
    // corners.
    s.xmin = std::min(x_extent.x, 0) + std::min(y_extent.x, 0);
    s.xmax = std::max(x_extent.x, 0) + std::max(y_extent.x, 0);
    s.ymin = std::min(x_extent.y, 0) + std::min(y_extent.y, 0);
    s.ymax = std::max(x_extent.y, 0) + std::max(y_extent.y, 0);
}

// 14. Thin images are centred on a pixel centre.
void centre_thin_image(image_setup &s)
{
    const qm_fixed_point &x_extent = s.x_extent, &y_extent = s.y_extent;
    qm_fixed_point &origin = s.origin;
    const fixed xmin = s.xmin, xmax = s.xmax, ymin = s.ymin, ymax = s.ymax;
    // Moves the middle of the image to the centre of the pixel it falls in. With o = 0x130 and
    // half extent c = 0x20 the middle is 0x150, the centre 0x180, and the new origin 0x160.
    auto centre = [](fixed o, fixed c) { return (((o + c) & ~(fixed)0xff) | 0x80) - c; };
    if (s.penum->posture == image_portrait) {
        if (s.width == 1 && xmax - xmin < 256)
            origin.x = centre(origin.x, (x_extent.x + y_extent.x) >> 1);
        if (s.height == 1 && ymax - ymin < 256)
            origin.y = centre(origin.y, (x_extent.y + y_extent.y) >> 1);
    } else if (s.penum->posture == image_landscape) {
        // In landscape the rows advance along device x, so height governs x and width governs y.
        // Skewed images are not moved.
        if (s.height == 1 && xmax - xmin < 256)
            origin.x = centre(origin.x, (x_extent.x + y_extent.x) >> 1);
        if (s.width == 1 && ymax - ymin < 256)
            origin.y = centre(origin.y, (x_extent.y + y_extent.y) >> 1);
    }
}

// 15. Positions.
void positions(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    const qm_fixed_point &origin = s.origin, &x_extent = s.x_extent, &y_extent = s.y_extent;
    // The row DDA spans the whole image and is then advanced to rect.y, so a partial rect lands on
    // the same device positions as it would within the full image.
    qx_dda_init(&penum->dda.row.x, origin.x, y_extent.x, (std::uint32_t)s.height);
    qx_dda_init(&penum->dda.row.y, origin.y, y_extent.y, (std::uint32_t)s.height);
    penum->dst_width = x_extent.x;
    penum->dst_height = y_extent.y;
    penum->yi0 = qx_pixround(origin.y);
    qx_dda_advance(&penum->dda.row.x, penum->rect.y);
    qx_dda_advance(&penum->dda.row.y, penum->rect.y);
    penum->cur.x = penum->prev.x = penum->dda.row.x.Q;
    penum->cur.y = penum->prev.y = penum->dda.row.y.Q;
    // The strip DDA starts from the current row's origin and walks along the row; it must
    // therefore be set up after the row DDA has been advanced.
    qx_dda_init(&penum->dda.strip.x, penum->cur.x, x_extent.x, (std::uint32_t)s.width);
    qx_dda_init(&penum->dda.strip.y, penum->cur.y, x_extent.y, (std::uint32_t)s.width);
    qx_dda_advance(&penum->dda.strip.x, penum->rect.x);
    qx_dda_advance(&penum->dda.strip.y, penum->rect.x);
    if (penum->clip_image == 0) {
        // In 64 bits: the sums of far-off positions do not wrap.
        auto edge = [](std::int64_t v) { return (v + 127) & ~(std::int64_t)0xff; };
        // The box starts at rect's first sample but uses the reach of the whole image, so for a
        // partial rect it may ask for clipping that is not needed.
        const std::int64_t sx = penum->dda.strip.x.Q, sy = penum->dda.strip.y.Q;
        if (edge(s.xmin + sx) < edge(penum->clip_inner.p.x))
            penum->clip_image |= 1;
        if (edge(s.xmax + sx) >= edge(penum->clip_inner.q.x))
            penum->clip_image |= 2;
        if (edge(s.ymin + sy) < edge(penum->clip_inner.p.y))
            penum->clip_image |= 4;
        if (edge(s.ymax + sy) >= edge(penum->clip_inner.q.y))
            penum->clip_image |= 8;
    }
    penum->y = 0;
    penum->used_x = penum->used_y = 0;
    // No sample value is negative, so the first lookup cannot match by accident.
    penum->mono_last_value = -1;
}

// 16. Unpacker. 17. The first pixel. 18. The rendering class.
int unpacker_and_rendering_class(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    // From this step on failures go through end_with, since the enumerator now holds its row
    // buffer and may hold what a rendering class allocated.
    penum->unpack = qx_image_select_unpack(penum, s.decode);
    if (penum->unpack == nullptr)
        return end_with(penum, qm_error_here(qm_error_rangecheck));

    penum->dda.pixel0 = penum->dda.strip;

    penum->render = nullptr;
    penum->setup_error = 0;
    // The first class to return a renderer wins, so the table's order sets the priority. An error
    // reported by a class stops the search, and is then honoured even if a renderer came back with
    // it.
    for (int i = 0;
         i < qx_image_class_table_count && penum->render == nullptr && penum->setup_error == 0; ++i)
        penum->render = qx_image_class_table[i](penum);
    if (penum->setup_error < 0)
        return end_with(penum, penum->setup_error);
    if (penum->render == nullptr)
        return end_with(penum, qm_error_here(qm_error_rangecheck));
    return 0;
}

// 19. The clip device. 20. The RasterOp device.
int clip_and_rop_devices(image_setup &s)
{
    qx_image_enum *penum = s.penum;
    qm_memory_t *mem = s.mem;
    // Edge bits can also be set against the device's own box when no path was given; there is no
    // path to clip to then, and no device is made.
    if (penum->clip_image != 0 && s.pcpath != nullptr) {
        qx_device_clip *cdev =
            qm_alloc_struct_t<qx_device_clip>(mem, &st_device_clip, "image clipper");
        if (cdev == nullptr)
            return end_with(penum, qm_error_here(qm_error_VMerror));
        qx_make_clip_device_in_heap(cdev, s.pcpath, s.dev, mem);
        penum->clip_dev = cdev;
    }

    if (penum->use_rop) {
        qx_device_rop_texture *rtdev = nullptr;
        const int code = qx_alloc_rop_texture_device(&rtdev, mem, "image RasterOp");
        if (code < 0)
            return end_with(penum, code);
        // The RasterOp device sits in front of the clip device when there is one, so its combined
        // output is still clipped. That is why the clip device has to be made first.
        qx_make_rop_texture_device(rtdev, penum->clip_dev != nullptr ? penum->clip_dev : s.dev,
                                   s.lop, s.pdcolor);
        penum->rop_dev = rtdev;
    }
    return 0;
}

}  // namespace

// Each step that fails has freed the enumerator.
int qx_image_enum_begin(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                        const qm_image_common_t *pic, const qx_device_color *pdcolor,
                        const qx_clip_path *pcpath, qm_memory_t *mem, qx_image_enum *penum)
{
    const qm_pixel_image_t *pim = static_cast<const qm_pixel_image_t *>(pic);
    image_setup s{};
    s.dev = dev;
    s.pis = pis;
    s.pim = pim;
    s.pdcolor = pdcolor;
    s.pcpath = pcpath;
    s.mem = mem;
    s.penum = penum;
    s.format = pim->format;
    s.width = pim->Width;
    s.height = pim->Height;
    s.bps = pim->BitsPerComponent;
    s.masked = penum->masked != 0;
    s.decode = pim->Decode;
    s.pcs = pim->ColorSpace;
    s.lop = pis != nullptr ? pis->logical_op : lop_default;
    int code;
    if ((code = read_description(s, pmat)) < 0 || (code = image_to_device_matrix(s)) < 0 ||
        (code = origin_and_extents(s)) < 0 || (code = components_and_common(s)) < 0 ||
        (code = rect_extents(s)) < 0 || (code = colours_clues_and_maps(s)) < 0 ||
        (code = cie_icc_equivalent(s)) < 0)
        return code;
    // Cannot fail, so it returns nothing; it may change s.lop, s.masked and s.spp for the steps
    // after it.
    logical_operation(s);
    if ((code = buffer_planes_and_posture(s)) < 0)
        return code;
    clipping_boxes(s);
    bounding_offsets(s);
    // Needs the posture from the plane step and the offsets just computed, and must come before
    // positions, which starts the DDAs from the origin it moves.
    centre_thin_image(s);
    positions(s);
    if ((code = unpacker_and_rendering_class(s)) < 0 || (code = clip_and_rop_devices(s)) < 0)
        return code;
    return 0;
}
