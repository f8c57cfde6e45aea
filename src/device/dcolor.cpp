// The device colour types none, null and pure, the serialised colour index,
// the substitute RasterOp source and the common masked fill.
#include "device/dcolor.h"

#include <cstring>
#include <iterator>

#include "base/errors.h"
#include "base/lib_register.h"
#include "device/bitmap.h"
#include "device/imager_head.h"
#include "device/rop.h"

namespace {

// With source 0 the operation gives the texture whatever the destination,
// and the texture is opaque: a plain fill will do.
bool lop_is_texture_only(qm_logical_op_t lop) { return (lop & 0x233) == 0x30; }

// ---- none ------------------------------------------------------------------

int none_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }

// An unset colour must be remapped before painting; only an operation that
// ignores the texture can go ahead.
int none_fill_rectangle(const qx_device_color *, int x, int y, int w, int h, qx_device *dev,
                        qm_logical_op_t lop, const qx_rop_source_t *source)
{
    if (w <= 0 || h <= 0)
        return 0;
    // Bits 4 to 7 hold the results for texture 1 and bits 0 to 3 those for texture 0, so equal
    // halves mean that the texture has no say. 0xaa passes, both halves being 0xa; 0xf0 fails,
    // with 0xf against 0.
    if (((lop ^ (lop << 4)) & 0xf0) != 0 || (lop & lop_T_transparent) != 0)
        qm_return_error(qm_error_Fatal);
    // The value is of no account, as the texture has no effect here. A pure colour lets
    // pure_fill_rectangle do the work, the source included.
    qx_device_color pure{};
    color_set_pure(&pure, 0);
    return pure.type->fill_rectangle(&pure, x, y, w, h, dev, lop, source);
}
int none_fill_masked(const qx_device_color *, const byte *, int, int, qx_bitmap_id, int, int, int w,
                     int h, qx_device *, qm_logical_op_t, bool)
{
    // No operation is exempt here, unlike in none_fill_rectangle: a mask with any area fails.
    if (w > 0 && h > 0)
        qm_return_error(qm_error_Fatal);
    return 0;
}
// False even for a colour compared with itself.
bool none_equal(const qx_device_color *, const qx_device_color *) { return false; }
// Serves the null type as well, since it compares only the types. There is nothing to store, so
// the size is 0 either way; the result 1 says that the saved colour is of the same type.
int none_write(const qx_device_color *pdevc, const qx_saved_dc *psdc, const qx_device *,
               std::int64_t, byte *, uint *psize)
{
    *psize = 0;
    return psdc != nullptr && psdc->type == pdevc->type ? 1 : 0;
}
int none_read(qx_device_color *pdevc, const qm_imager_state *, const qx_device_color *,
              const qx_device *, std::int64_t, const byte *, uint, qm_memory_t *)
{
    // Reads no bytes, in step with the size 0 that none_write reports.
    color_unset(pdevc);
    return 0;
}

// ---- null ------------------------------------------------------------------

int null_fill_rectangle(const qx_device_color *, int, int, int, int, qx_device *, qm_logical_op_t,
                        const qx_rop_source_t *)
{
    return 0;
}
int null_fill_masked(const qx_device_color *, const byte *, int, int, qx_bitmap_id, int, int, int,
                     int, qx_device *, qm_logical_op_t, bool)
{
    return 0;
}
bool null_equal(const qx_device_color *, const qx_device_color *pdevc2)
{
    // Testing the second colour is enough, because this procedure is reached through the type of
    // the first.
    return pdevc2->type == &qx_dc_type_data_null;
}
int null_read(qx_device_color *pdevc, const qm_imager_state *, const qx_device_color *,
              const qx_device *, std::int64_t, const byte *, uint, qm_memory_t *)
{
    color_set_null(pdevc);
    return 0;
}

// ---- pure ------------------------------------------------------------------

void pure_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc)
{
    // Type and colour are what pure_write compares to find the colour unchanged.
    psdc->type = pdevc->type;
    psdc->colors.pure = pdevc->colors.pure;
}

int pure_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h, qx_device *dev,
                        qm_logical_op_t lop, const qx_rop_source_t *source)
{
    const qx_color_index color = pdevc->colors.pure;
    // The plain fill needs both conditions; with a source present even such an operation goes
    // through strip_copy_rop.
    if (source == nullptr && lop_is_texture_only(lop))
        return dev->procs.fill_rectangle(dev, x, y, w, h, color);
    // source may end up pointing at this local, so it has to last until strip_copy_rop returns.
    qx_rop_source_t no_source;
    if (source == nullptr)
        qx_set_rop_no_source(&source, &no_source, dev);
    // No texture bitmap is passed, and with both entries equal the texture is this colour
    // everywhere.
    const qx_color_index tcolors[2] = {color, color};
    return dev->procs.strip_copy_rop(dev, source->sdata, source->sourcex, source->sraster,
                                     source->id, source->use_scolor ? source->scolors : nullptr,
                                     nullptr, tcolors, x, y, w, h, 0, 0, lop);
}

int pure_fill_masked(const qx_device_color *pdevc, const byte *data, int data_x, int raster,
                     qx_bitmap_id id, int x, int y, int w, int h, qx_device *dev,
                     qm_logical_op_t lop, bool invert)
{
    const qx_color_index color = pdevc->colors.pure;
    // The colour goes into the slot for one bits, or with invert into the slot for zero bits;
    // qx_no_color_index in the other slot leaves those pixels alone.
    if (lop_is_texture_only(lop))
        return invert ? dev->procs.copy_mono(dev, data, data_x, raster, id, x, y, w, h, color,
                                             qx_no_color_index)
                      : dev->procs.copy_mono(dev, data, data_x, raster, id, x, y, w, h,
                                             qx_no_color_index, color);
    qx_color_index scolors[2];
    if (lop == lop_default) {
        scolors[0] = qx_device_black(dev);
        scolors[1] = qx_device_white(dev);
    } else {
        scolors[0] = qx_device_white(dev);
        scolors[1] = qx_device_black(dev);
    }
    const qx_color_index tcolors[2] = {color, color};
    // Inverting the source within the operation spares a rewritten copy of the mask. rop3_invert_S
    // gets only the low eight bits, and the flags above them are put back unchanged.
    if (invert)
        lop = (lop & ~(qm_logical_op_t)0xff) | rop3_invert_S(lop & 0xff);
    lop |= 0x1cc;
    return dev->procs.strip_copy_rop(dev, data, data_x, (uint)raster, id, scolors, nullptr, tcolors,
                                     x, y, w, h, 0, 0, lop);
}

bool pure_equal(const qx_device_color *pdevc1, const qx_device_color *pdevc2)
{
    return pdevc2->type == pdevc1->type && pdevc1->colors.pure == pdevc2->colors.pure;
}

int pure_write(const qx_device_color *pdevc, const qx_saved_dc *psdc, const qx_device *dev,
               std::int64_t, byte *data, uint *psize)
{
    // The saved colour is the same one, so nothing is written and the result is 1. A colour that
    // is written gives 0.
    if (psdc != nullptr && psdc->type == pdevc->type && psdc->colors.pure == pdevc->colors.pure) {
        *psize = 0;
        return 1;
    }
    return qx_dc_write_color(pdevc->colors.pure, dev, data, psize);
}

int pure_read(qx_device_color *pdevc, const qm_imager_state *, const qx_device_color *,
              const qx_device *dev, std::int64_t, const byte *data, uint size, qm_memory_t *)
{
    pdevc->type = &qx_dc_type_data_pure;
    // The result is the number of bytes used, 1 or 9, or an error.
    return qx_dc_read_color(&pdevc->colors.pure, dev, data, size);
}

// Sets bit i for a component i whose decoded value is not 0: the values 0, 5, 0, 9 set bits 1 and
// 3 and give 10. When decoding fails *pcomp_bits is left as it was.
int pure_get_nonzero_comps(const qx_device_color *pdevc, const qx_device *dev,
                           qx_color_index *pcomp_bits)
{
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qx_device *d = const_cast<qx_device *>(dev);
    int code = d->procs.decode_color(d, pdevc->colors.pure, cv);
    if (code < 0)
        return code;
    qx_color_index bits = 0;
    const int n = dev->color_info.num_components;
    // The second bound keeps i inside cv even when the device reports more components.
    for (int i = 0; i < n && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        if (cv[i] != 0)
            bits |= (qx_color_index)1 << i;
    *pcomp_bits = bits;
    return 0;
}

int trivial_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }

}  // namespace

// The last value, 0 here, is the type's place in the own table of qx_get_dc_type_from_index; null
// has 1 and pure 2, and the two orders must stay in step.
const qx_device_color_type qx_dc_type_data_none = {
    &st_bytes,  qx_dc_no_save_dc,    qx_dc_no_get_dev_halftone,  qx_dc_no_get_phase,
    none_load,  none_fill_rectangle, none_fill_masked,           none_equal,
    none_write, none_read,           qx_dc_no_get_nonzero_comps, 0,
};
const qx_device_color_type qx_dc_type_data_null = {
    &st_bytes,    qx_dc_no_save_dc,    qx_dc_no_get_dev_halftone,  qx_dc_no_get_phase,
    trivial_load, null_fill_rectangle, null_fill_masked,           null_equal,
    none_write,   null_read,           qx_dc_no_get_nonzero_comps, 1,
};
const qx_device_color_type qx_dc_type_data_pure = {
    &st_bytes,    pure_save_dc,        qx_dc_no_get_dev_halftone, qx_dc_no_get_phase,
    trivial_load, pure_fill_rectangle, pure_fill_masked,          pure_equal,
    pure_write,   pure_read,           pure_get_nonzero_comps,    2,
};
const qx_device_color_type *const qx_dc_type_none = &qx_dc_type_data_none;
const qx_device_color_type *const qx_dc_type_null = &qx_dc_type_data_null;
const qx_device_color_type *const qx_dc_type_pure = &qx_dc_type_data_pure;

const qx_device_color_type *qx_get_dc_type_from_index(const qm_memory_t *mem, int n)
{
    static constexpr const qx_device_color_type *own[] = {
        &qx_dc_type_data_none, &qx_dc_type_data_null, &qx_dc_type_data_pure};
    if (n < 0 || n >= qx_dc_type_table_size)
        return nullptr;
    // The types of this file are answered without the library, so slots 0 to 2 of the registered
    // table are never read.
    if (n < (int)std::size(own))
        return own[n];
    const qx_dc_type_table *table = qm_lib_service(mem, &qm_lib_ctx::dc_types);
    // Null when no table has been registered or when its slot holds null, so callers have to check
    // the result.
    return table != nullptr ? table->type[n] : nullptr;
}

void set_nonclient_dev_color(qx_device_color *pdc, qx_color_index color)
{
    color_set_pure(pdc, color);
    // Makes qx_hld_is_hl_color_available answer false for this colour.
    pdc->hl_color_valid = false;
}

bool qx_device_color_equal(const qx_device_color *pdevc1, const qx_device_color *pdevc2)
{
    // The type of the first colour decides, so an unset first colour gives false whatever the
    // second is.
    return pdevc1->type->equal(pdevc1, pdevc2);
}

// ---- serialised colour index -------------------------------------------------

int qx_dc_write_color(qx_color_index color, const qx_device *, byte *data, uint *psize)
{
    // The stored form is the single byte 0xff for no colour, or a 0 byte and then eight bytes of
    // colour, high byte first. 0x0102 becomes seven zero bytes, then 1 and 2.
    const uint need = color == qx_no_color_index ? 1 : 9;
    // Nothing is written when the buffer is too small, but *psize then tells the size needed, so a
    // caller can ask with 0 and call again.
    if (*psize < need) {
        *psize = need;
        return qm_error_rangecheck;
    }
    *psize = need;
    if (need == 1) {
        data[0] = 0xff;
        return 0;
    }
    data[0] = 0;
    for (int i = 0; i < 8; ++i)
        data[1 + i] = (byte)(color >> (8 * (7 - i)));
    return 0;
}

int qx_dc_read_color(qx_color_index *pcolor, const qx_device *, const byte *data, uint size)
{
    if (size == 0)
        return qm_error_rangecheck;
    if (data[0] == 0xff) {
        *pcolor = qx_no_color_index;
        return 1;
    }
    if (size < 9)
        return qm_error_rangecheck;
    qx_color_index v = 0;
    // Starts at the marker byte, which the writer made 0 and which so adds nothing; the eight
    // bytes after it rebuild the colour.
    for (int i = 0; i < 9; ++i)
        v = (v << 8) | data[i];
    *pcolor = v;
    return 9;
}

// ---- RasterOp source ---------------------------------------------------------

const qx_rop_source_t qx_rop_no_source_0 = {nullptr, 0, 0, qx_no_bitmap_id, {0, 0}, true};
// These two constants cover a black encoded as 0 or 1 and need no storage from the caller.
const qx_rop_source_t qx_rop_no_source_1 = {nullptr, 0, 0, qx_no_bitmap_id, {1, 1}, true};

void qx_set_rop_no_source(const qx_rop_source_t **psource, qx_rop_source_t *pno_source,
                          qx_device *dev)
{
    // A second pass happens only after qx_device_black has worked out black, and then reads it
    // from the cache.
    for (;;) {
        const qx_color_index black = dev->cached_colors.black;
        if (black == 0) {
            *psource = &qx_rop_no_source_0;
        } else if (black == 1) {
            *psource = &qx_rop_no_source_1;
        } else if (black == qx_no_color_index) {
            // Compute it once; a device that cannot encode black keeps no cache.
            if (qx_device_black(dev) == qx_no_color_index) {
                *pno_source = qx_rop_no_source_0;
                pno_source->scolors[0] = pno_source->scolors[1] = qx_no_color_index;
                *psource = pno_source;
                // Has to leave here: the cache still holds no colour, and another pass would come
                // back to the same branch for ever.
                return;
            }
            continue;
        } else {
            *pno_source = qx_rop_no_source_0;
            // *psource points into the caller's storage in this case, so that storage must last as
            // long as the source is used.
            pno_source->scolors[0] = pno_source->scolors[1] = black;
            *psource = pno_source;
        }
        return;
    }
}

// ---- shared procedures -------------------------------------------------------

void qx_dc_no_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc) { psdc->type = pdevc->type; }
const qx_device_halftone *qx_dc_no_get_dev_halftone(const qx_device_color *) { return nullptr; }
int qx_dc_no_get_phase(const qx_device_color *, qm_int_point *) { return 0; }
int qx_dc_ht_get_phase(const qx_device_color *pdevc, qm_int_point *pphase)
{
    *pphase = pdevc->phase;
    // 1 says that a phase was stored; qx_dc_no_get_phase returns 0 and leaves its argument alone.
    return 1;
}
int qx_dc_cannot_write(const qx_device_color *, const qx_saved_dc *, const qx_device *,
                       std::int64_t, byte *, uint *)
{
    return qm_error_unknownerror;
}
int qx_dc_cannot_read(qx_device_color *, const qm_imager_state *, const qx_device_color *,
                      const qx_device *, std::int64_t, const byte *, uint, qm_memory_t *)
{
    return qm_error_unknownerror;
}
int qx_dc_no_get_nonzero_comps(const qx_device_color *, const qx_device *,
                               qx_color_index *pcomp_bits)
{
    *pcomp_bits = 0;
    return 0;
}

// Breaks the mask into horizontal runs of set bits and paints each as a fill one row high through
// the colour's own fill_rectangle, so it works for a type that has no masked fill of its own.
int qx_dc_default_fill_masked(const qx_device_color *pdevc, const byte *data, int data_x,
                              int raster, qx_bitmap_id, int x, int y, int w, int h, qx_device *dev,
                              qm_logical_op_t lop, bool invert)
{
    if (w <= 0 || h <= 0)
        return 0;
    // The XOR turns an inverted mask into a plain one byte by byte, so the tests below look for
    // ones in both cases.
    const byte flip = invert ? 0xff : 0;
    for (int row = 0; row < h; ++row) {
        const byte *line = data + (std::ptrdiff_t)row * raster;
        int i = 0;
        while (i < w) {
            auto bit = [&](int k) {
                // The leftmost pixel of a byte is its high bit, and data_x may point beyond the
                // first byte.
                const long pos = (long)data_x + k;
                return (((line[pos >> 3] ^ flip) >> (7 - (pos & 7))) & 1) != 0;
            };
            // Whole clear bytes are skipped at once.
            while (i < w && !bit(i)) {
                const long pos = (long)data_x + i;
                // The jump needs a byte boundary and eight pixels left in the row; otherwise the
                // scan moves by one bit.
                if ((pos & 7) == 0 && i + 8 <= w && (line[pos >> 3] ^ flip) == 0)
                    i += 8;
                else
                    ++i;
            }
            const int start = i;
            while (i < w && bit(i)) {
                const long pos = (long)data_x + i;
                // Looks up the ones from this bit to the end of the run. For bytes 0x0f, 0xff,
                // 0x00 the run starts at pixel 4; the table gives 12, so 4 pixels, then 16, so 8
                // more, and one fill of 12 pixels results.
                const int run = byte_bit_run_length[pos & 7][(line[pos >> 3] ^ flip)];
                // A run that reaches the byte's end reports 8 more than its length.
                const int len = run > 8 ? run - 8 : run;
                i += len > 0 ? len : 1;
                // The run ended inside this byte. A larger value means that it may go on in the
                // next byte.
                if (run <= 8)
                    break;
            }
            // The table counts up to the end of the byte, which may lie beyond the width.
            if (i > w)
                i = w;
            if (i > start) {
                int code = pdevc->type->fill_rectangle(pdevc, x + start, y + row, i - start, 1, dev,
                                                       lop, nullptr);
                // Runs painted before the failure stay on the device.
                if (code < 0)
                    return code;
            }
        }
    }
    return 0;
}

bool qx_hld_is_hl_color_available(const qm_imager_state *pis, const qx_device_color *pdevc)
{
    // The null test on pis must come before qx_imager reads through it. A state that is not a
    // graphics state gives false whatever the colour says.
    return pis != nullptr && qx_imager(pis)->is_graphics_state && pdevc != nullptr &&
           pdevc->hl_color_valid;
}
