// Device halftones in band data: per device component, an order with its
// levels, bit elements and transfer, or a well-tempered screen.
#include "halftone/ht_serialize.h"

#include <cstring>
#include <vector>

#include "base/band_varints.h"
#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/transfer.h"
#include "gfx/gstate.h"
#include "halftone/dc_halftone.h"
#include "halftone/halftone_parts.h"
#include "halftone/wts.h"

namespace {

// A component's record opens with one of the tag_ values, which tells the reader how to parse the
// rest. In an order record a tf_ byte follows the bit elements, and it alone decides whether 512
// bytes of samples come next.
enum : byte { tag_order = 0, tag_wts = 1 };
enum : byte { tf_none = 0, tf_identity = 1, tf_sampled = 2 };

// A procs pointer cannot be put in the data, so the record stores its index in
// ht_order_procs_table. The match is by address: an order whose procs lie outside the table gives
// -1, which qx_ht_write_component turns into unregistered.
int procs_index(const qx_ht_order_procs *procs)
{
    for (int i = 0; i < 2; ++i)
        if (procs == &ht_order_procs_table[i])
            return i;
    return -1;
}

std::uint64_t tf_size(const qx_transfer_map *pmap)
{
    // A null map and an identity map both cost just the tag byte. Any other map costs 1 + 512 =
    // 513 bytes, identity being recognised by its procedure and not by its values.
    return pmap && pmap->proc != qm_identity_transfer ? 513 : 1;
}

// Must add up exactly what qx_ht_write_component emits, field by field, since the writer checks
// the buffer once against this sum. With 65 levels, 64 elements of 2 bytes, five one-byte varints
// and no transfer, it is 1 + 5 + 1 + 260 + 128 + 1 = 396. The sum is 64-bit so that large counts
// cannot wrap before the caller's limit check.
std::uint64_t component_size(const qx_ht_order &o)
{
    if (o.wts)
        return 1 + wts_band_size(static_cast<const wts_screen *>(o.wts));
    const uint elt = o.procs ? o.procs->bit_data_elt_size : 0;
    return 1 + enc_u_size_uint(o.width) + enc_u_size_uint(o.height) + enc_u_size_uint(o.shift) +
           enc_u_size_uint(o.num_levels) + enc_u_size_uint(o.num_bits) + 1 +
           (std::uint64_t)o.num_levels * 4 + (std::uint64_t)o.num_bits * elt + tf_size(o.transfer);
}

// Element positions must fall inside the tile they are rendered into and
// levels within the bit count.
bool order_data_valid(const qx_ht_order &o)
{
    for (uint k = 0; k < o.num_levels; ++k)
        if (o.levels[k] > o.num_bits)
            return false;
    // The tile size comes from the raster and height of the allocated order, as the record carries
    // no raster. For a raster of 4 and a height of 2 the tile has 8 bytes: a default-procs offset
    // of 4 passes and 8 fails, while in the 16-bit form bit position 63 passes and 64 fails.
    const std::uint64_t tile_bytes = (std::uint64_t)o.raster * o.height;
    if (o.procs == ht_order_procs_default) {
        const auto *bits = static_cast<const qx_ht_bit *>(o.bit_data);
        for (uint i = 0; i < o.num_bits; ++i)
            if ((bits[i].offset & 3) != 0 || (std::uint64_t)bits[i].offset + 4 > tile_bytes)
                return false;
    } else {
        const auto *bits = static_cast<const std::uint16_t *>(o.bit_data);
        for (uint i = 0; i < o.num_bits; ++i)
            if ((std::uint64_t)bits[i] >= tile_bytes * 8)
                return false;
    }
    return true;
}

qx_transfer_map *new_read_map(qm_memory_t *mem)
{
    auto *pmap = qm_alloc_struct_t<qx_transfer_map>(mem, &st_transfer_map, "qx_ht_read_tf");
    if (!pmap)
        return nullptr;
    rc_init_free(pmap, mem, 1, rc_free_struct_only);
    pmap->closure = {nullptr, nullptr};
    // The map gets a fresh id here, because the record does not carry the writer's id.
    pmap->id = qm_next_ids(mem, 1);
    return pmap;
}

// Reads one order-form component from [p, end): the bytes used or an error.
int read_order(qx_ht_order *o, const byte *p, const byte *end, qm_memory_t *mem)
{
    const byte *start = p;
    // Eight bytes are the least an order can take: the tag, five varints of at least one byte, the
    // procs index and the transfer byte.
    if (end - p < 8)
        qm_return_error(qm_error_rangecheck);
    ++p;  // the tag
    uint width, height, shift, num_levels, num_bits;
    if (!qx_ht_read_uint(&p, end, &width) || !qx_ht_read_uint(&p, end, &height) ||
        !qx_ht_read_uint(&p, end, &shift) || !qx_ht_read_uint(&p, end, &num_levels) ||
        !qx_ht_read_uint(&p, end, &num_bits) || p >= end)
        qm_return_error(qm_error_rangecheck);
    const int pi = *p++;
    // The index is tested before it selects a table entry. Zero sides and zero levels are refused
    // here, but zero bit elements are allowed, which is why the copy further down is conditional.
    if (pi > 1 || width > 0xffff || height > 0xffff || shift > 0xffff || width == 0 ||
        height == 0 || num_levels == 0)
        qm_return_error(qm_error_rangecheck);
    const qx_ht_order_procs *procs = &ht_order_procs_table[pi];
    // Computed in 64 bits: 0x40000000 levels times 4 would wrap to 0 in 32 bits and pass the
    // length test. The final 1 is the transfer byte, so that byte can be read later without
    // another check. Testing before the allocation also keeps short data from causing a large one.
    const std::uint64_t need = (std::uint64_t)num_levels * 4 +
                               (std::uint64_t)num_bits * procs->bit_data_elt_size + 1;
    if ((std::uint64_t)(end - p) < need)
        qm_return_error(qm_error_rangecheck);
    int code = qx_ht_alloc_ht_order(o, width, height, num_levels, num_bits, shift, procs, mem);
    if (code < 0)
        return code;
    // The cell parameters, screen matrix and maximum size are not part of the record, so they are
    // cleared rather than left as the allocation set them.
    o->params = {};
    std::memset(o->screen_matrix, 0, sizeof o->screen_matrix);
    o->max_size = 0;
    std::memcpy(o->levels, p, (size_t)num_levels * 4);
    p += (size_t)num_levels * 4;
    if (num_bits)
        std::memcpy(o->bit_data, p, (size_t)num_bits * procs->bit_data_elt_size);
    p += (size_t)num_bits * procs->bit_data_elt_size;
    // From here on an error leaves the allocated arrays in o; the caller releases them.
    if (!order_data_valid(*o))
        qm_return_error(qm_error_rangecheck);
    const byte tf = *p++;
    if (tf == tf_none)
        return (int)(p - start);
    if (tf > tf_sampled || (tf == tf_sampled && end - p < 512))
        qm_return_error(qm_error_rangecheck);
    qx_transfer_map *pmap = new_read_map(mem);
    if (!pmap)
        qm_return_error(qm_error_VMerror);
    if (tf == tf_identity) {
        qx_set_identity_transfer(pmap);
    } else {
        std::memcpy(pmap->values, p, 512);
        p += 512;
        pmap->proc = qm_mapped_transfer;
    }
    // The map is attached last, once it is completely filled.
    o->transfer = pmap;
    return (int)(p - start);
}

}  // namespace

int qx_ht_write_tf(const qx_transfer_map *pmap, byte *data, uint *psize)
{
    const uint need = (uint)tf_size(pmap);
    // On a short buffer nothing is written, so data may be null when *psize is 0; that is how a
    // caller asks for the size.
    if (*psize < need) {
        *psize = need;
        return qm_error_rangecheck;  // expected by the sizing pass, not raised
    }
    if (!pmap) {
        data[0] = tf_none;
    } else if (pmap->proc == qm_identity_transfer) {
        data[0] = tf_identity;
    } else {
        data[0] = tf_sampled;
        std::memcpy(data + 1, pmap->values, 512);
    }
    *psize = need;
    return 0;
}

int qx_ht_write_component(const qx_ht_order_component *pcomp, byte *data, uint *psize)
{
    const qx_ht_order &o = pcomp->corder;
    const std::uint64_t need = component_size(o);
    // The limit keeps a record's length within a positive int, the form in which the reader
    // returns the bytes it used.
    if (need > 0x7fffffff)
        qm_return_error(qm_error_limitcheck);
    if (*psize < need) {
        *psize = (uint)need;
        return qm_error_rangecheck;
    }
    byte *p = data;
    if (o.wts) {
        *p++ = tag_wts;
        wts_band_write(static_cast<const wts_screen *>(o.wts), p);
        *psize = (uint)need;
        return 0;
    }
    const int pi = procs_index(o.procs);
    if (pi < 0)
        qm_return_error(qm_error_unregistered);
    *p++ = tag_order;
    p = enc_u_put_uint(o.width, p);
    p = enc_u_put_uint(o.height, p);
    p = enc_u_put_uint(o.shift, p);
    p = enc_u_put_uint(o.num_levels, p);
    p = enc_u_put_uint(o.num_bits, p);
    *p++ = (byte)pi;
    std::memcpy(p, o.levels, (size_t)o.num_levels * 4);
    p += (size_t)o.num_levels * 4;
    const size_t bits = (size_t)o.num_bits * o.procs->bit_data_elt_size;
    if (bits)
        std::memcpy(p, o.bit_data, bits);
    p += bits;
    // What is left after the bit elements is exactly the transfer's share of need, so the call
    // fits as long as component_size agrees with the writes above.
    uint left = (uint)(need - (std::uint64_t)(p - data));
    int code = qx_ht_write_tf(o.transfer, p, &left);
    if (code < 0)
        return code;
    *psize = (uint)need;
    return 0;
}

int qx_ht_write(const qx_device_halftone *pdht, const qx_device *, byte *data, uint *psize)
{
    if (!pdht || !pdht->components)
        qm_return_error(qm_error_unregistered);
    const uint n = pdht->num_dev_comp;
    if (n > 255 || n > pdht->num_comp)
        qm_return_error(qm_error_unregistered);
    std::uint64_t total = 2;
    for (uint i = 0; i < n; ++i) {
        // The reader numbers components by their position, so the record can only stand for a
        // halftone whose entry i has component number i.
        if (pdht->components[i].comp_number != (int)i)
            qm_return_error(qm_error_unregistered);
        uint sz = 0;
        int code = qx_ht_write_component(&pdht->components[i], nullptr, &sz);
        // With a size of 0 the call answers rangecheck and the size in sz, which is the expected
        // result here. Other errors, such as limitcheck, end the write.
        if (code != qm_error_rangecheck && code < 0)
            return code;
        total += sz;
    }
    if (total > 0x7fffffff)
        qm_return_error(qm_error_limitcheck);
    // A buffer that is too small still returns 0, with nothing written and *psize set to the size
    // needed. Callers must compare the sizes to learn whether the record was written.
    if (*psize >= total) {
        byte *p = data;
        *p++ = (byte)pdht->type;
        *p++ = (byte)n;
        for (uint i = 0; i < n; ++i) {
            uint sz = (uint)(total - (std::uint64_t)(p - data));
            int code = qx_ht_write_component(&pdht->components[i], p, &sz);
            // The space was measured above, so a rangecheck now means the two passes disagree. It
            // is reported under another code, because rangecheck from the component writer
            // otherwise means "too small, try again".
            if (code < 0)
                qm_return_error(code == qm_error_rangecheck ? qm_error_unknownerror : code);
            p += sz;
        }
    }
    *psize = (uint)total;
    return 0;
}

int qx_ht_read_and_install(qm_imager_state *pis, const qx_device *dev, const byte *data, uint size,
                           qm_memory_t *mem)
{
    if (size < 2)
        qm_return_error(qm_error_rangecheck);
    const int type = data[0];
    const uint n = data[1];
    if (n > 64)
        qm_return_error(qm_error_rangecheck);
    const byte *p = data + 2, *end = data + size;
    std::vector<qx_ht_order_component> comps(n);
    // The entries must start as zeros, because release_read also runs over a component that failed
    // before its order was allocated.
    if (n != 0)
        std::memset((void *)comps.data(), 0, sizeof(qx_ht_order_component) * n);
    auto release_read = [&](uint count) {
        for (uint k = 0; k < count; ++k)
            qx_ht_order_release(&comps[k].corder, mem, true);
    };
    for (uint k = 0; k < n; ++k) {
        comps[k].comp_number = (int)k;
        comps[k].cname = 0;
        int code;
        if (p >= end) {
            code = qm_error_rangecheck;
        } else if (*p == tag_wts) {
            std::uint64_t used = 0;
            // The screen reader starts after the tag and counts without it, so 1 is added back to
            // step over the whole component.
            wts_screen *ws = wts_band_read(p + 1, (std::uint64_t)(end - p - 1), &used);
            if (!ws) {
                code = qm_error_unknownerror;
            } else {
                comps[k].corder.wts = ws;
                comps[k].corder.procs = &wts_order_procs;
                code = (int)(used + 1);
            }
        } else if (*p == tag_order) {
            code = read_order(&comps[k].corder, p, end, mem);
        } else {
            code = qm_error_rangecheck;
        }
        if (code < 0) {
            // Component k is included: read_order can fail after allocating its arrays.
            release_read(k + 1);
            return qm_log_error(code, __FILE__, __LINE__);
        }
        p += code;
    }
    qx_device_halftone dht{};
    // The data hold no main order, so the installer gets an empty one beside the components.
    qx_ht_order empty{};
    dht.order = &empty;
    dht.type = type;
    dht.components = comps.data();
    dht.num_comp = dht.num_dev_comp = n;
    int code = qx_imager_dev_ht_install(pis, &dht, type, dev);
    if (code >= 0) {
        // The installed copies own the screens now.
        for (uint k = 0; k < n; ++k)
            comps[k].corder.wts = nullptr;
    }
    // This runs on success and on failure. After a failed install the wts pointers are still set
    // and go with their orders; after a good one they have been cleared above, and what remains in
    // comps is released.
    release_read(n);
    if (code < 0)
        return code;
    // Bytes after the last component are not an error. The caller advances by the returned count.
    return (int)(p - data);
}
