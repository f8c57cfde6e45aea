// The binary halftone colour: two colour indices chosen pixel by pixel by the
// tile of one level of one component's order.
#include "halftone/dc_halftone.h"

#include "base/band_varints.h"
#include "base/errors.h"
#include "base/utils.h"
#include "device/rop.h"
#include "gfx/gstate.h"

namespace {

// The order belongs to component b_index of the colour's halftone. The const is cast away because
// binary_tile renders into the order's cache and qx_dc_ht_binary_load may refill that cache,
// although both start from a colour or halftone they treat as fixed.
qx_ht_order *binary_order(const qx_device_color *pdevc)
{
    const qx_dc_binary_ht &b = pdevc->colors.binary;
    return const_cast<qx_ht_order *>(qx_dev_ht_order(b.b_ht, b.b_index));
}

// The tile of the colour's level, rendered if need be; none on failure.
qx_ht_tile *binary_tile(const qx_device_color *pdevc)
{
    qx_ht_order *porder = binary_order(pdevc);
    // A missing order and an order without a cache end the same way, as a null tile, which the
    // fill and cache-loading functions turn into a fatal error.
    if (!porder || !porder->cache)
        return nullptr;
    return porder->cache->render_ht(porder->cache, pdevc->colors.binary.b_level);
}

// Keeps the fields that qx_dc_ht_binary_write later compares to decide what to send. The halftone
// and the tile pointer are left out, since the reader takes the halftone from its imager state and
// clears the tile.
void qx_dc_ht_binary_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc)
{
    psdc->type = pdevc->type;
    psdc->colors.binary.b_color[0] = pdevc->colors.binary.color[0];
    psdc->colors.binary.b_color[1] = pdevc->colors.binary.color[1];
    psdc->colors.binary.b_level = pdevc->colors.binary.b_level;
    psdc->colors.binary.b_index = pdevc->colors.binary.b_index;
    psdc->phase = pdevc->phase;
}

const qx_device_halftone *qx_dc_ht_binary_get_dev_halftone(const qx_device_color *pdevc)
{
    return pdevc->colors.binary.b_ht;
}

int qx_dc_ht_binary_load(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *, int)
{
    qx_ht_order *porder = binary_order(pdevc);
    if (!porder)
        qm_return_error(qm_error_unregistered);
    qx_ht_cache *pcache = porder->cache;
    qm_memory_t *mem = pis ? pis->memory : pdevc->colors.binary.b_ht->rc.memory;
    // The cache remembers which order its tiles were made from, and a different bit_data pointer
    // means they belong to another order. Without this reset, render_ht could hand back tiles of
    // the earlier order.
    if (pcache && pcache->order.bit_data != porder->bit_data && mem)
        qx_ht_init_cache(mem, pcache, porder);
    // A tile pointer taken before the load may point into the cache that was just reset, so it is
    // dropped. Painting does not depend on it, because binary_tile looks the tile up again.
    pdevc->colors.binary.b_tile = nullptr;
    return 0;
}

int qx_dc_ht_binary_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                                   qx_device *dev, qm_logical_op_t lop,
                                   const qx_rop_source_t *source)
{
    const qx_ht_tile *tile = binary_tile(pdevc);
    if (!tile)
        qm_return_error(qm_error_Fatal);
    const qx_dc_binary_ht &b = pdevc->colors.binary;
    if (dev->color_info.depth > 1)
        lop &= ~lop_T_transparent;
    // With no source, the rop bits that matter are those for a zero source, mask 0x33. The value
    // 0x30 there means plain texture, so the device can tile the two colours directly without a
    // raster operation.
    if (source == nullptr && (lop & 0x233) == 0x30)
        return dev->procs.strip_tile_rectangle(dev, &tile->tiles, x, y, w, h, b.color[0],
                                               b.color[1], pdevc->phase.x, pdevc->phase.y);
    // A texture colour of no colour keeps the destination where it is chosen.
    if (b.color[0] == qx_no_color_index)
        lop = (lop & ~(qm_logical_op_t)0x0f) | 0x0a;
    // The high four rop bits give the result where the texture is 1, the low four where it is 0,
    // and the pattern 1010 returns the destination. For a lop of 0xf0, a missing colour 0 gives
    // 0xfa.
    if (b.color[1] == qx_no_color_index)
        lop = (lop & ~(qm_logical_op_t)0xf0) | 0xa0;
    qx_rop_source_t no_source;
    if (source == nullptr)
        qx_set_rop_no_source(&source, &no_source, dev);
    return dev->procs.strip_copy_rop(dev, source->sdata, source->sourcex, source->sraster,
                                     source->id, source->use_scolor ? source->scolors : nullptr,
                                     &tile->tiles, b.color, x, y, w, h, pdevc->phase.x,
                                     pdevc->phase.y, lop);
}

int qx_dc_ht_binary_fill_masked(const qx_device_color *pdevc, const byte *data, int data_x,
                                int raster, qx_bitmap_id id, int x, int y, int w, int h,
                                qx_device *dev, qm_logical_op_t lop, bool invert)
{
    // The tile is requested here just to report a rendering failure before any painting starts;
    // the default routine then does the masked fill.
    if (!binary_tile(pdevc))
        qm_return_error(qm_error_Fatal);
    return qx_dc_default_fill_masked(pdevc, data, data_x, raster, id, x, y, w, h, dev, lop, invert);
}

bool qx_dc_ht_binary_equal(const qx_device_color *a, const qx_device_color *b)
{
    return a->type == b->type && a->phase.x == b->phase.x && a->phase.y == b->phase.y &&
           a->colors.binary.color[0] == b->colors.binary.color[0] &&
           a->colors.binary.color[1] == b->colors.binary.color[1] &&
           a->colors.binary.b_level == b->colors.binary.b_level;
}

// Room to reserve for one colour index: a single byte for no colour, otherwise nine. This is an
// allowance, and the size really used comes back from qx_dc_write_color.
uint color_size(qx_color_index c) { return c == qx_no_color_index ? 1 : 9; }

int qx_dc_ht_binary_write(const qx_device_color *pdevc, const qx_saved_dc *psdc,
                          const qx_device *dev, std::int64_t offset, byte *data, uint *psize)
{
    if (offset != 0)
        qm_return_error(qm_error_unregistered);
    const qx_dc_binary_ht &b = pdevc->colors.binary;
    // Each flag bit announces one field: 1 and 2 the two colours, 4 the level, 8 the component
    // index. Without a saved colour of the same type all four are sent.
    int flags = 0x0f;
    if (psdc && psdc->type == pdevc->type) {
        flags = 0;
        if (psdc->colors.binary.b_color[0] != b.color[0])
            flags |= 0x01;
        if (psdc->colors.binary.b_color[1] != b.color[1])
            flags |= 0x02;
        if (psdc->colors.binary.b_level != b.b_level)
            flags |= 0x04;
        if (psdc->colors.binary.b_index != b.b_index)
            flags |= 0x08;
    }
    // Nothing changed, so no bytes are produced and the result 1 tells this apart from a normal
    // write, which returns 0.
    if (flags == 0) {
        *psize = 0;
        return 1;
    }
    uint need = 1;
    if (flags & 0x01)
        need += color_size(b.color[0]);
    if (flags & 0x02)
        need += color_size(b.color[1]);
    if (flags & 0x04)
        need += (uint)enc_u_size_uint((uint)b.b_level);
    if (flags & 0x08)
        need += 1;
    // The needed size is handed back with the error, so a caller can come again with a larger
    // buffer. For two real colours, level 5 and an index it is 1 + 9 + 9 + 1 + 1 = 21 bytes.
    if (need > *psize) {
        *psize = need;
        qm_return_error(qm_error_rangecheck);
    }
    byte *p = data;
    *p++ = (byte)flags;
    for (int i = 0; i < 2; ++i) {
        if (flags & (1 << i)) {
            // The colour is offered all the room that is left; sz returns with the bytes it used,
            // and the next field follows directly after them.
            uint sz = (uint)(data + need - p);
            int code = qx_dc_write_color(b.color[i], dev, p, &sz);
            if (code < 0)
                return code;
            p += sz;
        }
    }
    if (flags & 0x04)
        p = enc_u_put_uint((uint)b.b_level, p);
    if (flags & 0x08)
        *p++ = (byte)b.b_index;
    *psize = (uint)(p - data);
    return 0;
}

int qx_dc_ht_binary_read(qx_device_color *pdevc, const qm_imager_state *pis,
                         const qx_device_color *prior_devc, const qx_device *dev,
                         std::int64_t offset, const byte *data, uint size, qm_memory_t *)
{
    if (offset != 0)
        qm_return_error(qm_error_unregistered);
    // The colour is built in a local copy, so pdevc keeps its old value when the data turns out to
    // be short. A prior binary colour supplies the fields whose flags are not set.
    qx_device_color devc{};
    if (prior_devc && prior_devc->type == &qx_dc_type_data_ht_binary)
        devc = *prior_devc;
    devc.type = &qx_dc_type_data_ht_binary;
    devc.colors.binary.b_ht = pis->device_halftone;
    devc.colors.binary.b_tile = nullptr;
    // At least the flag byte must be present. The empty result that the writer gives for an
    // unchanged colour is therefore not valid input here.
    if (size == 0)
        qm_return_error(qm_error_rangecheck);
    const byte *p = data, *end = data + size;
    const int flags = *p++;
    for (int i = 0; i < 2; ++i) {
        if (flags & (1 << i)) {
            int code = qx_dc_read_color(&devc.colors.binary.color[i], dev, p, (uint)(end - p));
            if (code < 0)
                return code;
            p += code;
        }
    }
    if (flags & 0x04) {
        uint v;
        if (!qx_ht_read_uint(&p, end, &v))
            qm_return_error(qm_error_rangecheck);
        devc.colors.binary.b_level = (int)v;
    }
    if (flags & 0x08) {
        if (p >= end)
            qm_return_error(qm_error_rangecheck);
        devc.colors.binary.b_index = *p++;
    }
    const qx_device_halftone *pdht = pis->device_halftone;
    if (!pdht)
        qm_return_error(qm_error_unregistered);
    // The phase is not part of the data. It is worked out afresh from the imager state, replacing
    // the one copied from a prior colour.
    devc.phase.x = qx_ht_phase(pis->screen_phase[0].x, pdht->lcm_width);
    devc.phase.y = qx_ht_phase(pis->screen_phase[0].y, pdht->lcm_height);
    *pdevc = devc;
    return (int)(p - data);
}

int qx_dc_ht_binary_get_nonzero_comps(const qx_device_color *pdevc, const qx_device *dev,
                                      qx_color_index *pcomp_bits)
{
    qx_color_value cv0[QX_DEVICE_COLOR_MAX_COMPONENTS], cv1[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qx_device *d = const_cast<qx_device *>(dev);
    int code = d->procs.decode_color(d, pdevc->colors.binary.color[0], cv0);
    if (code >= 0)
        code = d->procs.decode_color(d, pdevc->colors.binary.color[1], cv1);
    if (code < 0)
        return code;
    qx_color_index bits = 0;
    // Pixels of both colours can appear in the tile, so a component counts when either colour has
    // some of it. Decoded values {0, 5} and {0, 0} give the bits 2.
    for (int i = 0; i < dev->color_info.num_components && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        if (cv0[i] != 0 || cv1[i] != 0)
            bits |= (qx_color_index)1 << i;
    *pcomp_bits = bits;
    return 0;
}

}  // namespace

int qx_ht_phase(int v, int m)
{
    if (m <= 0)
        return 0;
    // Widening before the negation keeps the smallest int from overflowing. The remainder takes
    // the sign of the dividend, hence the correction: v = 3 with m = 8 gives -3, then 5.
    const std::int64_t r = -(std::int64_t)v % m;
    return (int)(r < 0 ? r + m : r);
}

bool qx_ht_read_uint(const byte **pp, const byte *end, uint *pvalue)
{
    uint v = 0;
    int shift = 0;
    // Seven bits come from each byte, lowest group first, and a set top bit means more follow:
    // 0xac 0x02 is 44 + 256 = 300. Reading stops after five bytes, and on failure neither *pp nor
    // *pvalue is changed.
    for (const byte *p = *pp; p < end && shift < 35; ++p, shift += 7) {
        v |= (uint)(*p & 0x7f) << shift;
        if (!(*p & 0x80)) {
            *pvalue = v;
            *pp = p + 1;
            return true;
        }
    }
    return false;
}

int qx_dc_ht_binary_load_cache(qx_device_color *pdevc)
{
    qx_ht_tile *tile = binary_tile(pdevc);
    if (!tile)
        qm_return_error(qm_error_Fatal);
    // The tile is owned by the order's cache and merely borrowed by the colour;
    // qx_dc_ht_binary_load clears the pointer again.
    pdevc->colors.binary.b_tile = tile;
    return 0;
}

// The entries are matched to the type's members by position, so their order must follow the
// declaration of qx_device_color_type.
const qx_device_color_type qx_dc_type_data_ht_binary = {
    &st_bytes,
    qx_dc_ht_binary_save_dc,
    qx_dc_ht_binary_get_dev_halftone,
    qx_dc_ht_get_phase,
    qx_dc_ht_binary_load,
    qx_dc_ht_binary_fill_rectangle,
    qx_dc_ht_binary_fill_masked,
    qx_dc_ht_binary_equal,
    qx_dc_ht_binary_write,
    qx_dc_ht_binary_read,
    qx_dc_ht_binary_get_nonzero_comps,
    4,
};
