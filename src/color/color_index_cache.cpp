// The colour-index cache: 256 entries (entry 0 unused) on 16 circular hash
// chains and one circular ring ordered by last touch.
#include "color/color_index_cache.h"

#include <cstring>

#include "base/errors.h"

namespace {

// Remembers the result of remapping a client colour so that a repeated colour skips the
// conversion. A lookup hashes the values to a chain and compares them bit for bit along it. A hit
// moves the entry to the front of its chain and of the touch ring, while a miss takes a slot,
// links it and runs the space's remap. Both lists are circular and linked by entry numbers, with 0
// meaning none. Device components are derived from the stored index only when asked for, and a
// flag in each entry tells whether they are current.
constexpr int NUM_ENTRIES = 256;
// Must stay a power of two, because the hash is reduced with a mask of NUM_CHAINS - 1.
constexpr int NUM_CHAINS = 16;
// Bounds the cost of a lookup. A colour lying deeper in a long chain counts as a miss and is
// simply computed again into another entry.
constexpr int MAX_CHAIN_WALK = 16;

struct cache_entry {
    qx_color_index cindex;
    int chain;
    // Eight bits hold exactly the entry numbers 0 to 255; a larger NUM_ENTRIES would need wider
    // links here and in recent_touch and chains.
    std::uint8_t prev, next;    // chain: older, newer
    std::uint8_t tprev, tnext;  // touch ring
    bool frac_values_done;
};

}  // namespace

struct qm_color_index_cache_t {
    // The space, imager state and devices are borrowed: no reference is taken and destroying the
    // cache releases none, so they must outlive it. The lookup key is the paint values alone, so
    // entries hold good only while the mapping behind these pointers stays unchanged.
    const qm_color_space *direct_space;
    const qm_imager_state *pis;
    qx_device *dev;
    qx_device *trans_dev;
    int client_num_components;
    int device_num_components;
    qm_memory_t *memory;
    // The next entry never used so far, from 1 up to NUM_ENTRIES, where it stays.
    int used;
    cache_entry *buf;
    std::uint8_t recent_touch;
    float *paint_values;
    frac31 *frac_values;
    std::uint8_t chains[NUM_CHAINS];
};

namespace {

const qm_memory_struct_type_t st_color_index_cache =
    qm_st_simple(sizeof(qm_color_index_cache_t), "qm_color_index_cache_t");

int hash_paint_values(const qm_color_index_cache_t *c, const float *values)
{
    // The float may overflow or lose digits without harm, since a collision is settled by
    // comparing the full values. A single value 1.0 has the bits 0x3f800000; its bytes from the
    // lowest are 0, 0, 128 and 63, giving 128 * 79 + 63 = 10175 and so chain 15.
    float f = 0;
    for (int i = 0; i < c->client_num_components; ++i)
        f = f * 79 + values[i];
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    std::uint32_t h = 0;
    for (int i = 0; i < 4; ++i)
        h = h * 79 + ((bits >> (8 * i)) & 0xff);
    return (int)(h & (NUM_CHAINS - 1));
}

// Unlinks the entry and leaves it pointing at itself. Its chain field is not changed, so the
// caller must either link it again or set the field to -1.
void exclude_from_chain(qm_color_index_cache_t *c, int i)
{
    cache_entry &e = c->buf[i];
    const int ch = e.chain;
    if (ch < 0)
        return;         // already off every chain
    if (e.next == i) {  // the chain's only entry
        c->chains[ch] = 0;
    } else {
        // The head passes to the next older entry. In a chain of two both neighbours are the same
        // entry, and the two assignments below leave it linked to itself.
        if (c->chains[ch] == i)
            c->chains[ch] = e.prev;
        c->buf[e.prev].next = e.next;
        c->buf[e.next].prev = e.prev;
    }
    e.next = e.prev = (std::uint8_t)i;
}

void include_into_chain(qm_color_index_cache_t *c, int i, int ch)
{
    cache_entry &e = c->buf[i];
    const int head = c->chains[ch];
    if (head == 0) {
        e.next = e.prev = (std::uint8_t)i;
    } else {
        // Newest: between the head and its newer neighbour.
        cache_entry &h = c->buf[head];
        // The head's old newer link, which leads round to the oldest entry, must be used before it
        // is overwritten. Adding 9 to a chain holding only 5 links each to the other both ways and
        // makes 9 the head.
        e.prev = (std::uint8_t)head;
        e.next = h.next;
        c->buf[h.next].prev = (std::uint8_t)i;
        h.next = (std::uint8_t)i;
    }
    c->chains[ch] = (std::uint8_t)i;
    e.chain = ch;
}

void exclude_from_touch_list(qm_color_index_cache_t *c, int i)
{
    cache_entry &e = c->buf[i];
    c->buf[e.tprev].tnext = e.tnext;
    c->buf[e.tnext].tprev = e.tprev;
    if (c->recent_touch == i)
        c->recent_touch = e.tnext == i ? 0 : e.tnext;
    e.tnext = e.tprev = (std::uint8_t)i;
}

void include_into_touch_list(qm_color_index_cache_t *c, int i)
{
    cache_entry &e = c->buf[i];
    const int t = c->recent_touch;
    if (t == 0) {
        e.tnext = e.tprev = (std::uint8_t)i;
    } else {
        cache_entry &r = c->buf[t];
        e.tprev = (std::uint8_t)t;
        e.tnext = r.tnext;
        c->buf[r.tnext].tprev = (std::uint8_t)i;
        r.tnext = (std::uint8_t)i;
    }
    c->recent_touch = (std::uint8_t)i;
}

// Splits the stored index into components by the target device's shifts and widths, and moves each
// to the top of 31 bits. An 8-bit component of 128 becomes 128 << 23, or 1073741824, half of the
// range. Requires that the cache was made with need_frac.
void compute_fracs(qm_color_index_cache_t *c, int i)
{
    const qx_device_color_info &ci = c->trans_dev->color_info;
    frac31 *out = c->frac_values + (size_t)i * c->device_num_components;
    for (int k = 0; k < c->device_num_components; ++k) {
        const int bits = ci.comp_bits[k];
        const qx_color_index v = (c->buf[i].cindex >> ci.comp_shift[k]) &
                                 (((qx_color_index)1 << bits) - 1);
        out[k] = (frac31)(v << (31 - bits));
    }
    c->buf[i].frac_values_done = true;
}

void copy_fracs(const qm_color_index_cache_t *c, int i, frac31 *fracs)
{
    std::memcpy(fracs, c->frac_values + (size_t)i * c->device_num_components,
                sizeof(frac31) * (size_t)c->device_num_components);
}

}  // namespace

qm_color_index_cache_t *qm_color_index_cache_create(qm_memory_t *mem,
                                                    const qm_color_space *direct_space,
                                                    qx_device *dev, const qm_imager_state *pis,
                                                    bool need_frac, qx_device *target_dev)
{
    static const char cname[] = "qm_color_index_cache_create";
    const int client_n = direct_space->type->num_components(direct_space);
    const int device_n = target_dev->color_info.num_components;
    cache_entry *buf = reinterpret_cast<cache_entry *>(
        qm_alloc_byte_array(mem, NUM_ENTRIES, sizeof(cache_entry), cname));
    float *paint = reinterpret_cast<float *>(
        qm_alloc_byte_array(mem, NUM_ENTRIES * (uint)client_n, sizeof(float), cname));
    frac31 *fracs = need_frac ? reinterpret_cast<frac31 *>(qm_alloc_byte_array(
                                    mem, NUM_ENTRIES * (uint)device_n, sizeof(frac31), cname))
                              : nullptr;
    qm_color_index_cache_t *c =
        qm_alloc_struct_t<qm_color_index_cache_t>(mem, &st_color_index_cache, cname);
    // Checked together after all four requests, so one branch covers whichever failed; a missing
    // fraction array counts only if it was asked for.
    if (!buf || !paint || (need_frac && !fracs) || !c) {
        qm_free_object(mem, c, cname);
        qm_free_object(mem, fracs, cname);
        qm_free_object(mem, paint, cname);
        qm_free_object(mem, buf, cname);
        return nullptr;
    }
    std::memset(static_cast<void *>(buf), 0, sizeof(cache_entry) * NUM_ENTRIES);
    c->direct_space = direct_space;
    c->pis = pis;
    c->dev = dev;
    c->trans_dev = target_dev;
    c->client_num_components = client_n;
    c->device_num_components = device_n;
    c->memory = mem;
    // Entry 0 is never handed out, because 0 marks an empty chain, an empty ring and a failed
    // lookup.
    c->used = 1;
    c->buf = buf;
    c->recent_touch = 0;
    c->paint_values = paint;
    c->frac_values = fracs;
    std::memset(c->chains, 0, sizeof c->chains);
    return c;
}

void qm_color_index_cache_destroy(qm_color_index_cache_t *c)
{
    static const char cname[] = "qm_color_index_cache_create";
    qm_memory_t *mem = c->memory;
    qm_free_object(mem, c->buf, cname);
    qm_free_object(mem, c->paint_values, cname);
    qm_free_object(mem, c->frac_values, cname);
    qm_free_object(mem, c, cname);
}

int qm_cached_color_index(qm_color_index_cache_t *c, const float *values, qx_device_color *pdevc,
                          frac31 *fracs)
{
    const int n = c->client_num_components;
    const size_t vsize = sizeof(float) * (size_t)n;
    if (c->frac_values == nullptr)
        fracs = nullptr;  // made without device components
    const int ch = hash_paint_values(c, values);
    int hit = 0;
    if (const int head = c->chains[ch]; head != 0) {
        int i = head;
        for (int k = 0; k <= MAX_CHAIN_WALK; ++k) {
            // Compares bits, not numbers: 0.0 and -0.0 are different keys, and a NaN matches
            // itself if its bits are the same.
            if (std::memcmp(c->paint_values + (size_t)i * n, values, vsize) == 0) {
                hit = i;
                break;
            }
            i = c->buf[i].prev;
            if (i == head)
                break;
        }
    }
    if (hit != 0) {
        // Colours in use move to the head of the chain, where the next walk starts.
        if (hit != c->chains[ch]) {
            exclude_from_chain(c, hit);
            include_into_chain(c, hit, ch);
        }
        if (hit != c->recent_touch) {
            exclude_from_touch_list(c, hit);
            include_into_touch_list(c, hit);
        }
        if (pdevc != nullptr) {
            color_set_pure(pdevc, c->buf[hit].cindex);
            std::memcpy(pdevc->ccolor.paint_values, values, vsize);
            pdevc->hl_color_valid = true;
        }
        if (fracs != nullptr) {
            if (!c->buf[hit].frac_values_done)
                compute_fracs(c, hit);
            copy_fracs(c, hit, fracs);
        }
        return 0;
    }
    int e;
    if (c->used < NUM_ENTRIES) {
        e = c->used++;
        c->buf[e].next = c->buf[e].prev = (std::uint8_t)e;
        include_into_touch_list(c, e);
    } else {
        e = c->recent_touch;
        c->recent_touch = c->buf[e].tnext;
        // The slot must leave the chain of its former colour before joining the new one. After a
        // failed remap it is already off, and the call does nothing.
        exclude_from_chain(c, e);
    }
    include_into_chain(c, e, ch);
    std::memcpy(c->paint_values + (size_t)e * n, values, vsize);
    // Components beyond the client count are zero, so the remap never sees uninitialized values.
    qm_client_color cc{};
    std::memcpy(cc.paint_values, values, vsize);
    qx_device_color local{};
    // The remap needs somewhere to write even when the caller wants only the fractions, because
    // the index is taken from the result.
    qx_device_color *pdc = pdevc != nullptr ? pdevc : &local;
    const int code =
        c->direct_space->type->remap_color(&cc, c->direct_space, pdc, c->pis, c->trans_dev, 0);
    if (code < 0 || !qx_dc_is_pure(pdc)) {
        // The entry holds no index for these values: take it off its chain
        // so that no later lookup finds a stale one.
        exclude_from_chain(c, e);
        c->buf[e].chain = -1;
        return code < 0 ? code : 2;
    }
    c->buf[e].cindex = pdc->colors.pure;
    if (fracs != nullptr) {
        compute_fracs(c, e);
        copy_fracs(c, e, fracs);
    } else {
        // A reused slot still has the fractions of its former colour; clearing the flag makes a
        // later hit compute them anew from the index.
        c->buf[e].frac_values_done = false;
    }
    return 0;
}
