// The band form of the transparency compositor record and the procedures the
// band reader's compositor queue asks of it: the bytes after the operation
// byte depend on the operation; values are in the machine's own byte order.
#include <cstring>

#include "base/errors.h"
#include "base/matrix.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "device/band_storage.h"
#include "gfx/gstate.h"
#include "stream/stream.h"
#include "stream/stream_matrix.h"
#include "transparency/pdf14trans.h"

namespace {

// The cast is unchecked, so pct must already be known to be a transparency record. The queue walks
// below test is_pdf14 first, because other compositors can sit in the same queue.
const qm_pdf14trans_params_t &params_of(const qm_composite_t *pct)
{
    return static_cast<const qm_pdf14trans_t *>(pct)->params;
}

// Appends values to a buffer of fixed size.
struct writer {
    // None of the writing calls checks for space. The caller must supply a buffer larger than any
    // record it can build and compare n with the limits afterwards.
    byte *buf;
    uint n = 0;
    template <typename T>
    void put(T v)
    {
        // Copied bytewise because values follow one another without padding, so a float or integer
        // can land on any address.
        std::memcpy(buf + n, &v, sizeof v);
        n += sizeof v;
    }
    void byte1(int v) { buf[n++] = (byte)v; }
    void matrix(const qm_matrix &m) { n += (uint)qx_matrix_encode(&m, buf + n); }
    // Each put takes its width from the rectangle's field type, while the reader asks for doubles.
    // Both sides have to agree on that type or all later values shift.
    void bbox(const qm_rect &r) { put(r.p.x), put(r.p.y), put(r.q.x), put(r.q.y); }
};

// Takes values from size bytes; a value past the end fails the read.
struct reader {
    const byte *data;
    uint size;
    uint pos = 0;
    // Once false it stays false, and every later read yields zero without moving pos. This lets
    // the record reader run straight through its fields and test for failure once at the end.
    bool ok = true;
    bool have(uint k)
    {
        // pos never passes size, so the unsigned subtraction cannot wrap. With size 10 and pos 8,
        // a four-byte request finds 2 bytes left and fails, leaving pos at 8.
        if (ok && size - pos < k)
            ok = false;
        return ok;
    }
    template <typename T>
    T get()
    {
        T v{};
        if (have(sizeof v)) {
            std::memcpy(&v, data + pos, sizeof v);
            pos += sizeof v;
        }
        return v;
    }
    int byte1() { return have(1) ? data[pos++] : 0; }
    void matrix(qm_matrix *m)
    {
        if (!have(1))
            return;
        // The encoded matrix has no length in front of it. It is decoded through a stream over all
        // the remaining bytes, and the stream's position then tells how many belonged to it.
        stream s;
        s_init(&s, nullptr);
        sread_string(&s, data + pos, size - pos);
        if (sget_matrix(&s, m) < 0 || (uint)stell(&s) > size - pos)
            ok = false;
        else
            pos += (uint)stell(&s);
    }
    void bbox(qm_rect *r)
    {
        r->p.x = get<double>(), r->p.y = get<double>();
        r->q.x = get<double>(), r->q.y = get<double>();
    }
};

// The ICC hash a record carries: its profile's for an ICC group colour.
std::int64_t record_hash(const qm_pdf14trans_params_t &pp)
{
    // Other colour types write 0, so a leftover icc_hash in the parameters never reaches the
    // bands.
    return pp.group_color_type == PDF14_GROUP_ICC ? pp.icc_hash : 0;
}

bool is_pdf14(const qm_composite_t *pct) { return qm_is_pdf14trans_compositor(pct); }
const qm_composite_t *prev_of(const qm_composite_t *pct)
{
    return static_cast<const qm_pdf14trans_t *>(pct)->prev;
}

// Walks back from the end of the queue for the operation that opens:
// set-blend-parameters records and the operations in allowed (a bit per
// operation) are stepped over. 1 with *pfound, 0 at anything else, 2 at
// the start of the queue.
int find_opening(const qm_composite_t *last, int opening, unsigned allowed,
                 const qm_composite_t **pfound)
{
    for (const qm_composite_t *c = last; c != nullptr; c = prev_of(c)) {
        if (!is_pdf14(c))
            return 0;
        const int op = params_of(c).pdf14_op;
        if (op == opening) {
            *pfound = c;
            return 1;
        }
        // The range test keeps the shift defined for an odd operation number. Example: for a pop,
        // the queue push, begin group, end group is walked back over both group records to the
        // push and gives 1. A push-state record in between would give 0.
        if (op == PDF14_SET_BLEND_PARAMS || (op >= 0 && op < 32 && (allowed >> op & 1)))
            continue;
        return 0;
    }
    return 2;
}

// The bands find an ICC group's (or mask group's) profile in the page's
// table by its hash.
int add_group_profile(const qm_pdf14trans_params_t &pp, qx_device *cdev)
{
    // Nothing to register counts as success, so callers only have to deal with a real error from
    // the profile table.
    if (pp.group_color_type != PDF14_GROUP_ICC || pp.iccprofile == nullptr || cdev == nullptr)
        return 0;
    const qx_band_storage_procs *bs = qx_band_storage(cdev->memory);
    if (bs == nullptr || bs->icc_add_profile == nullptr)
        return 0;
    return bs->icc_add_profile(reinterpret_cast<qx_device_clist *>(cdev), pp.iccprofile);
}

}  // namespace

int c_pdf14trans_write(const qm_composite_t *pct, byte *data, uint *psize, qx_device *cdev)
{
    const qm_pdf14trans_params_t &pp = params_of(pct);
    // The record is built here first, so data stays untouched on any error. The longest body is a
    // mask with 14 background values and a transfer table: 373 bytes plus the encoded matrix.
    byte buf[qm_pdf14trans_max_size + 64];
    writer w{buf};
    switch (pp.pdf14_op) {
    case PDF14_PUSH_TRANS_STATE:
    case PDF14_POP_TRANS_STATE:
    case PDF14_POP_DEVICE:
    case PDF14_END_TRANS_GROUP:
    case PDF14_END_TRANS_MASK:
        w.byte1(pp.pdf14_op);
        break;
    case PDF14_PUSH_SMASK_COLOR:
    case PDF14_POP_SMASK_COLOR:
        // No bytes are written, so the call succeeds with a size of 0.
        break;  // never in band data: the writer side acts on them
    case PDF14_PUSH_DEVICE:
        // Over a Lab output profile the readers find the profile the page
        // blends in by the hash the command list keeps.
        if (cdev != nullptr && pp.iccprofile != nullptr && cdev->device_icc_profile != nullptr &&
            qmicc_prof(cdev->device_icc_profile)->s.data_cs == qmicc_lab)
            if (const qx_band_storage_procs *bs = qx_band_storage(cdev->memory);
                bs != nullptr && bs->icc_add_profile != nullptr) {
                auto *clist_dev = reinterpret_cast<qx_device_clist *>(cdev);
                const int code = bs->icc_add_profile(clist_dev, pp.iccprofile);
                if (code < 0)
                    return code;
                // The hash is kept on the command-list device, not in the record, whose body for a
                // push is only the operation and the spot count.
                std::uint64_t hash = 0;
                qmicc_get_cspace_hash(nullptr, pp.iccprofile, &hash);
                clist_dev->trans_dev_icc_hash = (std::int64_t)hash;
            }
        w.byte1(pp.pdf14_op);
        w.put<std::int32_t>(pp.num_spot_colors);
        break;
    case PDF14_BEGIN_TRANS_GROUP:
        // Done before any byte is produced; if it fails, the error goes back with *psize
        // unchanged.
        if (const int code = add_group_profile(pp, cdev); code < 0)
            return code;
        w.byte1(pp.pdf14_op);
        w.matrix(pp.ctm);
        // Bit 0 is Isolated and bit 1 is Knockout, so a group that is both writes 3. The reader
        // tests the same bits.
        w.byte1((pp.Isolated ? 1 : 0) | (pp.Knockout ? 2 : 0));
        w.byte1(pp.blend_mode);
        w.byte1(pp.group_color_type);
        w.put<std::int32_t>(pp.group_color_numcomps);
        w.put<float>(pp.opacity);
        w.put<float>(pp.shape);
        w.bbox(pp.bbox);
        w.put<std::uint32_t>(pp.mask_id);
        w.put<std::int64_t>(record_hash(pp));
        break;
    case PDF14_BEGIN_TRANS_MASK: {
        const int nbg = pp.Background_components;
        // Checked before anything is written, since the count sets how many floats go into the
        // fixed buffer and must also fit the single byte that carries it.
        if (nbg < 0 || nbg > PDF14_MAX_BACKGROUND)
            qm_return_error(qm_error_rangecheck);
        if (const int code = add_group_profile(pp, cdev); code < 0)
            return code;
        w.byte1(pp.pdf14_op);
        w.matrix(pp.ctm);
        w.put<std::int32_t>(pp.subtype);
        w.byte1(pp.group_color_type);
        w.put<std::int32_t>(pp.group_color_numcomps);
        w.byte1(pp.replacing);
        w.byte1(pp.function_is_identity);
        w.byte1(nbg);
        w.bbox(pp.bbox);
        w.put<std::uint32_t>(pp.mask_id);
        // GrayBackground travels only with a background. With a count of 0 the reader leaves it at
        // zero.
        if (nbg > 0) {
            for (int i = 0; i < nbg; ++i)
                w.put<float>(pp.Background[i]);
            w.put<float>(pp.GrayBackground);
        }
        w.put<std::int64_t>(record_hash(pp));
        // An identity transfer costs no table bytes; the flag written earlier makes the reader
        // rebuild the 256 entries itself.
        if (!pp.function_is_identity) {
            std::memcpy(buf + w.n, pp.transfer_fn, sizeof pp.transfer_fn);
            w.n += sizeof pp.transfer_fn;
        }
        break;
    }
    case PDF14_SET_BLEND_PARAMS:
        w.byte1(pp.pdf14_op);
        // This byte tells the reader which values follow. With changed 9 (blend mode and opacity)
        // the body is operation, 9, mode and a four-byte float, 7 bytes in all. Opacity goes
        // before shape although its bit is higher, and the reader must keep that order.
        w.byte1(pp.changed);
        if (pp.changed & PDF14_SET_BLEND_MODE)
            w.byte1(pp.blend_mode);
        if (pp.changed & PDF14_SET_TEXT_KNOCKOUT)
            w.byte1(pp.text_knockout);
        if (pp.changed & PDF14_SET_OPACITY_ALPHA)
            w.put<float>(pp.opacity);
        if (pp.changed & PDF14_SET_SHAPE_ALPHA)
            w.put<float>(pp.shape);
        if (pp.changed & PDF14_SET_OVERPRINT)
            w.put<std::int32_t>(pp.overprint);
        if (pp.changed & PDF14_SET_OVERPRINT_MODE)
            w.put<std::int32_t>(pp.overprint_mode);
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    // The caller's space is saved before *psize is overwritten, so the needed size is reported
    // even when the record does not fit.
    const uint room = *psize;
    *psize = w.n;
    // The header counts towards the limit, leaving 414 bytes for the body.
    if (w.n + qm_pdf14trans_header_size > qm_pdf14trans_max_size || w.n > room)
        qm_return_error(qm_error_rangecheck);
    std::memcpy(data, buf, w.n);
    return 0;
}

int c_pdf14trans_read(qm_composite_t **ppct, const byte *data, uint size, qm_memory_t *mem)
{
    if (size == 0)
        qm_return_error(qm_error_rangecheck);
    // Zeroed so that parameters the band form does not carry, such as csel, iccprofile and the
    // unflagged blend values, have a defined value.
    qm_pdf14trans_params_t pp{};
    reader r{data, size};
    pp.pdf14_op = r.byte1();
    switch (pp.pdf14_op) {
    case PDF14_PUSH_TRANS_STATE:
    case PDF14_POP_TRANS_STATE:
    case PDF14_POP_DEVICE:
    case PDF14_END_TRANS_GROUP:
    case PDF14_END_TRANS_MASK:
    case PDF14_PUSH_SMASK_COLOR:
    case PDF14_POP_SMASK_COLOR:
        break;
    case PDF14_PUSH_DEVICE:
        pp.num_spot_colors = r.get<std::int32_t>();
        break;
    case PDF14_BEGIN_TRANS_GROUP: {
        r.matrix(&pp.ctm);
        const int flags = r.byte1();
        pp.Isolated = (flags & 1) != 0;
        pp.Knockout = (flags & 2) != 0;
        pp.blend_mode = r.byte1();
        pp.group_color_type = r.byte1();
        pp.group_color_numcomps = r.get<std::int32_t>();
        pp.opacity = r.get<float>();
        pp.shape = r.get<float>();
        r.bbox(&pp.bbox);
        pp.mask_id = r.get<std::uint32_t>();
        pp.icc_hash = r.get<std::int64_t>();
        break;
    }
    case PDF14_BEGIN_TRANS_MASK: {
        r.matrix(&pp.ctm);
        pp.subtype = r.get<std::int32_t>();
        pp.group_color_type = r.byte1();
        pp.group_color_numcomps = r.get<std::int32_t>();
        pp.replacing = r.byte1() != 0;
        pp.function_is_identity = r.byte1() != 0;
        const int nbg = r.byte1();
        // Rejected at once, before the count is used as the bound for filling Background.
        if (nbg > PDF14_MAX_BACKGROUND)
            qm_return_error(qm_error_rangecheck);
        pp.Background_components = nbg;
        r.bbox(&pp.bbox);
        pp.mask_id = r.get<std::uint32_t>();
        if (nbg > 0) {
            for (int i = 0; i < nbg; ++i)
                pp.Background[i] = r.get<float>();
            pp.GrayBackground = r.get<float>();
        }
        pp.icc_hash = r.get<std::int64_t>();
        // The table is filled even for an identity, so users of the record can index transfer_fn
        // without looking at the flag.
        if (pp.function_is_identity) {
            for (int i = 0; i < 256; ++i)
                pp.transfer_fn[i] = (byte)i;
        } else if (r.have(256)) {
            std::memcpy(pp.transfer_fn, data + r.pos, 256);
            r.pos += 256;
        }
        break;
    }
    case PDF14_SET_BLEND_PARAMS:
        pp.changed = r.byte1();
        if (pp.changed & PDF14_SET_BLEND_MODE)
            pp.blend_mode = r.byte1();
        if (pp.changed & PDF14_SET_TEXT_KNOCKOUT)
            pp.text_knockout = r.byte1() != 0;
        if (pp.changed & PDF14_SET_OPACITY_ALPHA)
            pp.opacity = r.get<float>();
        if (pp.changed & PDF14_SET_SHAPE_ALPHA)
            pp.shape = r.get<float>();
        if (pp.changed & PDF14_SET_OVERPRINT)
            pp.overprint = r.get<std::int32_t>() != 0;
        if (pp.changed & PDF14_SET_OVERPRINT_MODE)
            pp.overprint_mode = r.get<std::int32_t>();
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    // A short record shows up only here, before anything is allocated for it.
    if (!r.ok || r.pos + qm_pdf14trans_header_size > qm_pdf14trans_max_size)
        qm_return_error(qm_error_rangecheck);
    const int code = qm_create_pdf14trans(ppct, &pp, mem);
    // The bytes used can be fewer than size; the caller advances by this result to reach what
    // follows the record.
    return code < 0 ? code : (int)r.pos;
}

int c_pdf14trans_adjust_ctm(qm_composite_t *pct, int x0, int y0, qm_imager_state *pis)
{
    // Works on a copy, so the record keeps its page matrix. Subtracting the band's origin moves
    // the result into band coordinates: ty 500 with y0 400 becomes 100.
    qm_matrix m = params_of(pct).ctm;
    m.tx -= (float)x0;
    m.ty -= (float)y0;
    return qm_imager_setmatrix(pis, &m);
}

int c_pdf14trans_is_closing(const qm_composite_t *pct, qm_composite_t **ppct, qx_device *)
{
    const qm_pdf14trans_params_t &pp = params_of(pct);
    const qm_composite_t *last = *ppct;
    const qm_composite_t *found = nullptr;
    constexpr unsigned group_ops = 1u << PDF14_BEGIN_TRANS_GROUP | 1u << PDF14_END_TRANS_GROUP;
    constexpr unsigned mask_ops = 1u << PDF14_BEGIN_TRANS_MASK | 1u << PDF14_END_TRANS_MASK;
    int code;
    switch (pp.pdf14_op) {
    case PDF14_POP_DEVICE:
        if (last == nullptr)
            return 0;
        // Whole groups and masks may lie between the push and the pop. The search does not check
        // that they are balanced.
        code = find_opening(last, PDF14_PUSH_DEVICE, group_ops | mask_ops, &found);
        break;
    case PDF14_END_TRANS_GROUP:
        if (last == nullptr)
            return 2;
        // An earlier end of a group is not stepped over, so with nested groups the search stops
        // there and the record is kept.
        code = find_opening(last, PDF14_BEGIN_TRANS_GROUP, mask_ops, &found);
        break;
    case PDF14_END_TRANS_MASK:
        if (last == nullptr)
            return 2;
        code = find_opening(last, PDF14_BEGIN_TRANS_MASK, 0, &found);
        break;
    case PDF14_SET_BLEND_PARAMS:
        for (const qm_composite_t *c = last; c != nullptr && is_pdf14(c); c = prev_of(c)) {
            const qm_pdf14trans_params_t &cp = params_of(c);
            if (cp.pdf14_op != PDF14_SET_BLEND_PARAMS)
                return 0;
            if (cp.csel == pp.csel) {
                // The earlier record may go only if the new one sets everything it set. Earlier 8
                // against new 9 leaves no bits and gives 4; earlier 9 against new 8 leaves bit 1,
                // so both are kept.
                if ((cp.changed & ~pp.changed) != 0)
                    return 0;
                *ppct = const_cast<qm_composite_t *>(c);
                return 4;
            }
        }
        return 0;
    default:
        return pp.pdf14_op < 0 || pp.pdf14_op > PDF14_POP_SMASK_COLOR ? qm_error_unregistered : 0;
    }
    // *ppct is changed only when an opening record was found; otherwise the caller still holds the
    // end of its queue.
    if (code != 1)
        return code;
    *ppct = const_cast<qm_composite_t *>(found);
    return pp.pdf14_op == PDF14_POP_DEVICE ? 5 : 6;
}

int c_pdf14trans_is_friendly(const qm_composite_t *pct, byte cmd0, byte cmd1)
{
    const int op = params_of(pct).pdf14_op;
    if (op != PDF14_PUSH_DEVICE && op != PDF14_END_TRANS_GROUP)
        return 0;
    // The second form looks only at the top two bits of cmd1, so 0x80 to 0xbf match.
    return (cmd0 == 0xdf && (cmd1 == 2 || cmd1 == 3)) || (cmd0 == 0x06 && (cmd1 & 0xc0) == 0x80);
}
