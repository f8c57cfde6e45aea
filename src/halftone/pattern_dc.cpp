// Pattern device colours: coloured patterns paint their cached tile, while
// uncoloured ones paint their base colour (pure or halftoned) through the
// tile's mask. A pattern colour and its whole tile are written to band data
// and read back into the reader's own cache.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/band_storage.h"
#include "halftone/dc_halftone.h"
#include "halftone/pattern_cache.h"

namespace {

bool is_pattern_type(const qx_device_color_type *t)
{
    return t == &qx_dc_pattern || t == &qx_dc_pattern_trans;
}

// The base type of a masked type.
const qx_device_color_type *base_type(const qx_device_color_type *t)
{
    if (t == &qx_dc_pure_masked)
        return &qx_dc_type_data_pure;
    if (t == &qx_dc_binary_masked)
        return &qx_dc_type_data_ht_binary;
    if (t == &qx_dc_colored_masked)
        return &qx_dc_type_data_ht_colored;
    return nullptr;
}

// The colour seen as its base type (the union already holds it).
qx_device_color as_base(const qx_device_color *pdevc)
{
    qx_device_color b = *pdevc;
    b.type = base_type(pdevc->type);
    return b;
}

void dc_pattern_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc)
{
    psdc->type = pdevc->type;
    if (pdevc->hl_color_valid && pdevc->ccolor.pattern != nullptr) {
        psdc->colors.pattern.id = (std::uint32_t)pdevc->ccolor.pattern->pattern_id;
        psdc->phase = pdevc->phase;
    } else {
        psdc->colors.pattern.id = 0;
        psdc->phase = {0, 0};
    }
}

const qx_device_halftone *masked_get_dev_halftone(const qx_device_color *pdevc)
{
    if (pdevc->type == &qx_dc_binary_masked)
        return pdevc->colors.binary.b_ht;
    if (pdevc->type == &qx_dc_colored_masked)
        return pdevc->colors.colored.c_ht;
    return nullptr;
}

// Looks the tile up until it is found, rendering it on a miss.
int load_tile(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select)
{
    for (;;) {
        if (qx_pattern_cache_lookup(pdevc, pis, dev, select))
            return 0;
        const int code = qx_pattern_load(pdevc, pis, dev, select);
        if (code < 0)
            return code;
    }
}

int dc_pattern_load(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select)
{
    return load_tile(pdevc, pis, dev, select);
}

int dc_masked_load(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select)
{
    qx_device_color b = as_base(pdevc);
    int code = b.type->load(&b, pis, dev, select);
    if (code < 0)
        return code;
    const qx_device_color_type *t = pdevc->type;
    *pdevc = b;
    pdevc->type = t;
    return load_tile(pdevc, pis, dev, select);
}

bool dc_pattern_equal(const qx_device_color *a, const qx_device_color *b)
{
    return a->type == b->type && a->phase.x == b->phase.x && a->phase.y == b->phase.y &&
           a->mask.id == b->mask.id;
}

bool dc_masked_equal(const qx_device_color *a, const qx_device_color *b)
{
    if (a->type != b->type || a->mask.id != b->mask.id)
        return false;
    const qx_device_color ba = as_base(a), bb = as_base(b);
    return ba.type->equal(&ba, &bb);
}

int dc_pattern_get_nonzero_comps(const qx_device_color *, const qx_device *,
                                 qx_color_index *pcomp_bits)
{
    *pcomp_bits = ~(qx_color_index)0;
    return 1;
}

int dc_masked_get_nonzero_comps(const qx_device_color *pdevc, const qx_device *dev,
                                qx_color_index *pcomp_bits)
{
    const qx_device_color b = as_base(pdevc);
    return b.type->get_nonzero_comps(&b, dev, pcomp_bits);
}

// ---- Band data ---------------------------------------------------------------

constexpr uint header_size = 84;
constexpr uint bitmap_header_size = 28;

void put32(byte *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t get32(const byte *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put16(byte *p, std::uint16_t v) { std::memcpy(p, &v, 2); }
std::uint16_t get16(const byte *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The strip-bitmap header, the data pointer as 4 zero bytes.
void put_bitmap_header(byte *p, const qx_strip_bitmap &b)
{
    put32(p, 0);
    put32(p + 4, b.raster);
    put32(p + 8, (std::uint32_t)b.size.x);
    put32(p + 12, (std::uint32_t)b.size.y);
    put32(p + 16, (std::uint32_t)b.id);
    put16(p + 20, b.rep_width);
    put16(p + 22, b.rep_height);
    put16(p + 24, b.rep_shift);
    put16(p + 26, b.shift);
}

void get_bitmap_header(qx_strip_bitmap *b, const byte *p)
{
    b->raster = get32(p + 4);
    b->size.x = (int)get32(p + 8);
    b->size.y = (int)get32(p + 12);
    b->id = get32(p + 16);
    b->rep_width = get16(p + 20);
    b->rep_height = get16(p + 22);
    b->rep_shift = get16(p + 24);
    b->shift = get16(p + 26);
}

uint bits_bytes(const qx_strip_bitmap &b)
{
    return b.data == nullptr ? 0 : b.raster * (uint)b.size.y;
}

void put_header(byte *p, const qx_color_tile *t, uint size_b, uint size_c)
{
    std::memset(p, 0, header_size);
    put32(p, t->id);
    put32(p + 4, size_b);
    put32(p + 8, size_c);
    const float m[6] = {t->step_matrix.xx, t->step_matrix.xy, t->step_matrix.yx,
                        t->step_matrix.yy, t->step_matrix.tx, t->step_matrix.ty};
    std::memcpy(p + 20, m, sizeof m);
    const double bb[4] = {t->bbox.p.x, t->bbox.p.y, t->bbox.q.x, t->bbox.q.y};
    std::memcpy(p + 44, bb, sizeof bb);
    p[76] = 0;
    p[77] = 0;  // a transparency buffer
    p[78] = (byte)t->depth;
    p[79] = (byte)t->tiling_type;
    p[80] = t->is_simple;
    p[81] = t->has_overlap;
}

// A transparent tile's form: the header, then the buffer's rectangle,
// rowstride, planestride, channel count, width and height.
constexpr uint trans_header_size = header_size + 36;
// Channels a buffer may carry (the colorants, alpha, shape and tags).
constexpr int max_trans_channels = 64 + 3;

void put_trans_description(byte *p, const qx_pattern_trans &tt)
{
    const std::int32_t v[9] = {tt.rect.px,     tt.rect.py, tt.rect.qx, tt.rect.qy, tt.rowstride,
                               tt.planestride, tt.n_chan,  tt.width,   tt.height};
    std::memcpy(p, v, sizeof v);
}

void get_trans_description(qx_pattern_trans *tt, const byte *p)
{
    std::int32_t v[9];
    std::memcpy(v, p, sizeof v);
    tt->rect = {v[0], v[1], v[2], v[3]};
    tt->rowstride = v[4];
    tt->planestride = v[5];
    tt->n_chan = v[6];
    tt->width = v[7];
    tt->height = v[8];
}

// The bytes of a buffer's planes, or -1 for a negative count.
std::int64_t trans_bytes(const qx_pattern_trans &tt)
{
    if (tt.planestride < 0 || tt.n_chan < 0)
        return -1;
    return (std::int64_t)tt.planestride * tt.n_chan;
}

// Whether the fills can take every pixel of the described tile inside its
// planes: rows of at least width bytes, planes of height rows.
bool trans_description_ok(const qx_pattern_trans &tt)
{
    return tt.width > 0 && tt.height > 0 && tt.n_chan > 0 && tt.n_chan <= max_trans_channels &&
           tt.rowstride >= tt.width &&
           (std::int64_t)tt.rowstride * (tt.height - 1) + tt.width <= tt.planestride &&
           trans_bytes(tt) <= 0x7fffffff - (std::int64_t)trans_header_size;
}

// Copies the part of the source range [start, start + len) that falls in
// the window [off, off + size) of the output.
void copy_window(byte *out, std::int64_t off, uint size, std::int64_t start, const byte *src,
                 std::int64_t len)
{
    const std::int64_t lo = std::max(off, start),
                       hi = std::min(off + (std::int64_t)size, start + len);
    if (lo < hi)
        std::memcpy(out + (lo - off), src + (lo - start), (std::size_t)(hi - lo));
}

void copy_in(byte *dst, std::int64_t dstart, std::int64_t dlen, std::int64_t off, const byte *data,
             uint size)
{
    const std::int64_t lo = std::max(off, dstart),
                       hi = std::min(off + (std::int64_t)size, dstart + dlen);
    if (lo < hi)
        std::memcpy(dst + (lo - dstart), data + (lo - off), (std::size_t)(hi - lo));
}

// The step matrix and box of a tile read from band data are numbers within
// the reach of a page's coordinates (the fills turn the steps into pixel
// positions), the box not turned inside out.
bool geometry_in_range(const qx_color_tile *t)
{
    const qm_matrix &m = t->step_matrix;
    const qm_rect &b = t->bbox;
    for (double v : {(double)m.xx, (double)m.xy, (double)m.yx, (double)m.yy, (double)m.tx,
                     (double)m.ty, b.p.x, b.p.y, b.q.x, b.q.y})
        if (!(std::fabs(v) <= 1e9))
            return false;
    return b.q.x >= b.p.x && b.q.y >= b.p.y;
}

}  // namespace

const qm_memory_struct_type_t st_dc_pattern = qm_st_simple(sizeof(qx_device_color), "dc_pattern");
const qm_memory_struct_type_t st_dc_pure_masked =
    qm_st_simple(sizeof(qx_device_color), "dc_pure_masked");
const qm_memory_struct_type_t st_dc_binary_masked =
    qm_st_simple(sizeof(qx_device_color), "dc_binary_masked");
const qm_memory_struct_type_t st_dc_colored_masked =
    qm_st_simple(sizeof(qx_device_color), "dc_colored_masked");

const qx_device_color_type qx_dc_pattern = {
    &st_dc_pattern,
    dc_pattern_save_dc,
    qx_dc_no_get_dev_halftone,
    qx_dc_ht_get_phase,
    dc_pattern_load,
    qx_dc_pattern_fill_rectangle,
    qx_dc_default_fill_masked,
    dc_pattern_equal,
    qx_dc_pattern_write,
    qx_dc_pattern_read,
    dc_pattern_get_nonzero_comps,
    3,
};
const qx_device_color_type qx_dc_pattern_trans = {
    &st_dc_pattern,
    dc_pattern_save_dc,
    qx_dc_no_get_dev_halftone,
    qx_dc_ht_get_phase,
    dc_pattern_load,
    qx_dc_pat_trans_fill_rectangle,
    qx_dc_default_fill_masked,
    dc_pattern_equal,
    qx_dc_pattern_write,
    qx_dc_pattern_read,
    dc_pattern_get_nonzero_comps,
};
const qx_device_color_type qx_dc_pure_masked = {
    &st_dc_pure_masked,
    dc_pattern_save_dc,
    qx_dc_no_get_dev_halftone,
    qx_dc_no_get_phase,
    dc_masked_load,
    qx_dc_pure_masked_fill_rect,
    qx_dc_default_fill_masked,
    dc_masked_equal,
    qx_dc_cannot_write,
    qx_dc_cannot_read,
    dc_masked_get_nonzero_comps,
};
const qx_device_color_type qx_dc_binary_masked = {
    &st_dc_binary_masked,
    dc_pattern_save_dc,
    masked_get_dev_halftone,
    qx_dc_ht_get_phase,
    dc_masked_load,
    qx_dc_binary_masked_fill_rect,
    qx_dc_default_fill_masked,
    dc_masked_equal,
    qx_dc_cannot_write,
    qx_dc_cannot_read,
    dc_masked_get_nonzero_comps,
};
const qx_device_color_type qx_dc_colored_masked = {
    &st_dc_colored_masked,
    dc_pattern_save_dc,
    masked_get_dev_halftone,
    qx_dc_ht_get_phase,
    dc_masked_load,
    qx_dc_colored_masked_fill_rect,
    qx_dc_default_fill_masked,
    dc_masked_equal,
    qx_dc_cannot_write,
    qx_dc_cannot_read,
    dc_masked_get_nonzero_comps,
};
const qx_device_color_type *const qx_dc_type_pattern = &qx_dc_pattern;

void qx_set_null_pattern(qx_device_color *pdevc)
{
    pdevc->type = &qx_dc_pattern;
    pdevc->colors.pattern.p_tile = nullptr;
    pdevc->colors.pattern.id = 0;
    pdevc->mask.id = 0;
    pdevc->mask.m_tile = nullptr;
}

int qm_pattern1_remap_color(const qm_client_color *pcc, const qm_color_space *pcs,
                            qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
                            int select)
{
    pdc->ccolor = *pcc;
    pdc->hl_color_valid = true;
    const auto *pinst = static_cast<const qm_pattern1_instance_t *>(pcc->pattern);
    if (pinst == nullptr) {
        qx_set_null_pattern(pdc);
        return 0;
    }
    if (pinst->templat.PaintType == 2) {
        const qm_color_space *base = pcs->base_space;
        if (base == nullptr)
            return qm_error_here(qm_error_unregistered);
        int code = base->type->remap_color(pcc, base, pdc, pis, dev, select);
        if (code < 0)
            return code;
        if (pdc->type == &qx_dc_type_data_pure)
            pdc->type = &qx_dc_pure_masked;
        else if (pdc->type == &qx_dc_type_data_ht_binary)
            pdc->type = &qx_dc_binary_masked;
        else if (pdc->type == &qx_dc_type_data_ht_colored)
            pdc->type = &qx_dc_colored_masked;
        else
            return qm_error_here(qm_error_unregistered);
        pdc->ccolor = *pcc;
        pdc->hl_color_valid = true;
    } else {
        qx_set_null_pattern(pdc);
    }
    pdc->mask.id = pinst->id;
    pdc->mask.m_tile = nullptr;
    return qx_pattern_load(pdc, pis, dev, select);
}

void qx_set_pattern_procs_trans(qx_device_color *pdevc) { pdevc->type = &qx_dc_pattern_trans; }
void qx_set_pattern_procs_standard(qx_device_color *pdevc) { pdevc->type = &qx_dc_pattern; }
bool qx_pattern_procs_istrans(const qx_device_color *pdevc)
{
    return pdevc->type == &qx_dc_pattern_trans;
}
qx_pattern_trans *qx_pattern1_get_transptr(const qx_device_color *pdevc)
{
    const qx_color_tile *t = qx_dc_tile(pdevc);
    return t == nullptr ? nullptr : t->ttrans;
}
bool qx_dc_is_pattern1_color(const qx_device_color *pdevc) { return is_pattern_type(pdevc->type); }
bool qx_dc_is_pattern1_color_clist_based(const qx_device_color *pdevc)
{
    return qx_dc_is_pattern1_color(pdevc) && qx_pattern_tile_is_clist(qx_dc_tile(pdevc));
}
qx_bitmap_id qm_dc_get_pattern_id(const qx_device_color *pdevc)
{
    if (!qx_dc_is_pattern1_color(pdevc) || qx_dc_tile(pdevc) == nullptr)
        return qx_no_bitmap_id;
    return qx_dc_tile(pdevc)->id;
}

// Calls part(select, position in the file, position in the window, length)
// for each band file's share of the window [offset, offset + size) of a
// command-list tile's full form (the header, the block file of size_b bytes,
// the command file of size_c); 0, the first error, or ioerror when a part
// moves fewer bytes than asked.
template <class Part>
int for_file_parts(std::int64_t offset, uint size, std::int64_t size_b, std::int64_t size_c,
                   Part part)
{
    const std::int64_t start[2] = {header_size, header_size + size_b};
    const std::int64_t len[2] = {size_b, size_c};
    for (int select = 0; select < 2; ++select) {
        const std::int64_t lo = std::max(offset, start[select]);
        const std::int64_t hi = std::min(offset + (std::int64_t)size, start[select] + len[select]);
        if (lo >= hi)
            continue;
        const int n = part(select, lo - start[select], lo - offset, (int)(hi - lo));
        if (n < 0)
            return n;
        if (n != (int)(hi - lo))
            return qm_error_here(qm_error_ioerror);
    }
    return 0;
}

// With no data, gives the size of a tile's full form (total bytes) in
// *psize and returns 1. Otherwise checks the window [offset, offset + *psize)
// to be written: within the form, and holding the whole head (head bytes)
// when it starts at 0; returns 0 to write it, or an error.
int size_or_window(std::int64_t total, uint head, std::int64_t offset, const byte *data,
                   uint *psize)
{
    if (data == nullptr) {
        *psize = (uint)total;
        return 1;
    }
    const uint size = *psize;
    if (offset < 0 || offset + size > total || (offset == 0 && size < head))
        return qm_error_here(qm_error_unregistered);
    return 0;
}

// The full form of a command-list tile: the header, its block file, its
// command file.
int write_clist_tile(const qx_color_tile *t, std::int64_t offset, byte *data, uint *psize)
{
    const auto *cdev = static_cast<const qx_device_clist *>(t->cdev);
    const qx_band_storage_procs *bs = qx_band_storage(cdev->memory);
    if (bs == nullptr)
        return qm_error_here(qm_error_unregistered);
    const std::int64_t size_b = bs->data_size(cdev, 0), size_c = bs->data_size(cdev, 1);
    if (size_b < 0 || size_c < 0)
        return (int)(size_b < 0 ? size_b : size_c);
    const std::int64_t total = header_size + size_b + size_c;
    if (total > 0x7fffffff)
        return qm_error_here(qm_error_limitcheck);
    if (const int code = size_or_window(total, header_size, offset, data, psize); code != 0)
        return code < 0 ? code : 0;
    const uint size = *psize;
    byte head[header_size];
    put_header(head, t, (uint)size_b, (uint)size_c);
    put32(head + 12, (std::uint32_t)cdev->width);
    put32(head + 16, (std::uint32_t)cdev->height);
    head[76] = 1;
    copy_window(data, offset, size, 0, head, header_size);
    // Each file's part of the window, read from the tile's command list.
    return for_file_parts(offset, size, size_b, size_c,
                          [&](int select, std::int64_t pos, std::int64_t at, int len) {
                              return bs->get_data(cdev, select, pos, data + at, len);
                          });
}

// Copies the window [offset, offset + size) of a command-list tile's full
// form into its copy; once all of it is there the copy is a reader.
int read_clist_tile(qx_color_tile *t, std::int64_t offset, const byte *data, uint size)
{
    auto *cdev = static_cast<qx_device_clist *>(t->cdev);
    const qx_band_storage_procs *bs = qx_band_storage(cdev->memory);
    const std::int64_t size_b = (std::uint32_t)t->tbits.size.x;
    const std::int64_t size_c = (std::uint32_t)t->tbits.size.y;
    const std::int64_t total = header_size + size_b + size_c;
    int code = for_file_parts(offset, size, size_b, size_c,
                              [&](int select, std::int64_t pos, std::int64_t at, int len) {
                                  return bs->put_data(cdev, select, pos, data + at, len);
                              });
    if (code >= 0 && offset + size >= total) {
        code = bs->init_copied_reader(cdev, size_b);
        // The cache holds the copy now; closing it is the cache's.
        cdev->do_not_open_or_close_bandfiles = true;
        if (code >= 0)
            t->is_partial = 0;
    }
    if (code < 0)
        return code;
    const std::int64_t used = std::min<std::int64_t>(offset + size, total) - offset;
    return (int)std::max<std::int64_t>(used, 0);
}

// The full form of a transparent tile: the header, the buffer's 36-byte
// description, its planes.
int write_trans_tile(const qx_color_tile *t, std::int64_t offset, byte *data, uint *psize)
{
    const qx_pattern_trans *tt = t->ttrans;
    const std::int64_t size_b = trans_bytes(*tt);
    if (size_b < 0 || tt->transbytes == nullptr)
        return qm_error_here(qm_error_unregistered);
    const std::int64_t total = trans_header_size + size_b;
    if (total > 0x7fffffff)
        return qm_error_here(qm_error_limitcheck);
    if (const int code = size_or_window(total, trans_header_size, offset, data, psize); code != 0)
        return code < 0 ? code : 0;
    const uint size = *psize;
    byte head[trans_header_size];
    put_header(head, t, (uint)size_b, 0);
    head[77] = 1;
    put_trans_description(head + header_size, *tt);
    copy_window(data, offset, size, 0, head, trans_header_size);
    copy_window(data, offset, size, trans_header_size, tt->transbytes, size_b);
    return 0;
}

// Copies the window [offset, offset + size) of a transparent tile's full
// form into its buffer; the bytes used.
int read_trans_tile(qx_color_tile *t, std::int64_t offset, const byte *data, uint size)
{
    const qx_pattern_trans *tt = t->ttrans;
    const std::int64_t size_b = trans_bytes(*tt);
    copy_in(tt->transbytes, trans_header_size, size_b, offset, data, size);
    const std::int64_t total = trans_header_size + size_b;
    if (offset + size >= total)
        t->is_partial = 0;
    const std::int64_t used = std::min<std::int64_t>(offset + size, total) - offset;
    return (int)std::max<std::int64_t>(used, 0);
}

int qx_dc_pattern_write(const qx_device_color *pdevc, const qx_saved_dc *psdc, const qx_device *,
                        std::int64_t offset, byte *data, uint *psize)
{
    const qx_color_tile *t = qx_dc_tile(pdevc);
    if (t == nullptr)
        return 0;
    if (psdc != nullptr && psdc->type == pdevc->type && psdc->colors.pattern.id == t->id)
        return 1;
    if (offset == 0 && *psize == 4 && data != nullptr) {
        put32(data, t->id);
        return 0;
    }
    if (t->ttrans != nullptr)
        return write_trans_tile(t, offset, data, psize);
    if (t->cdev != nullptr)
        return write_clist_tile(t, offset, data, psize);
    const uint size_b = bitmap_header_size + bits_bytes(t->tbits);
    const uint size_c = t->tmask.data != nullptr ? bitmap_header_size + bits_bytes(t->tmask) : 0;
    const std::int64_t total = (std::int64_t)header_size + size_b + size_c;
    if (const int code =
            size_or_window(total, header_size + bitmap_header_size, offset, data, psize);
        code != 0)
        return code < 0 ? code : 0;
    const uint size = *psize;
    byte head[header_size + bitmap_header_size];
    put_header(head, t, size_b, size_c);
    put_bitmap_header(head + header_size, t->tbits);
    copy_window(data, offset, size, 0, head, header_size + bitmap_header_size);
    copy_window(data, offset, size, header_size + bitmap_header_size, t->tbits.data,
                bits_bytes(t->tbits));
    if (size_c != 0) {
        const std::int64_t mstart = (std::int64_t)header_size + size_b;
        const std::int64_t end = offset + size;
        if ((offset <= mstart && end > mstart && end < mstart + bitmap_header_size) ||
            (offset > mstart && offset < mstart + bitmap_header_size))
            return qm_error_here(qm_error_unregistered);
        byte mhead[bitmap_header_size];
        put_bitmap_header(mhead, t->tmask);
        copy_window(data, offset, size, mstart, mhead, bitmap_header_size);
        copy_window(data, offset, size, mstart + bitmap_header_size, t->tmask.data,
                    bits_bytes(t->tmask));
    }
    return 0;
}

int qx_dc_pattern_read(qx_device_color *pdevc, const qm_imager_state *pis, const qx_device_color *,
                       const qx_device *dev, std::int64_t offset, const byte *data, uint size,
                       qm_memory_t *)
{
    qm_imager_state *mis = const_cast<qm_imager_state *>(pis);
    qx_color_tile *t = nullptr;
    uint size_b = 0, size_c = 0;
    if (offset == 0) {
        pdevc->mask.id = 0;
        pdevc->mask.m_tile = nullptr;
        if (size == 0) {
            qx_set_null_pattern(pdevc);
            return 0;
        }
        if (size == 4) {
            qx_set_null_pattern(pdevc);
            pdevc->mask.id = get32(data);
            return 4;
        }
        if (size < header_size)
            return qm_error_here(qm_error_unregistered);
        const std::uint32_t id = get32(data);
        size_b = get32(data + 4);
        size_c = get32(data + 8);
        const bool clist = data[76] != 0, trans = data[77] != 0;
        int code = qx_pattern_cache_get_entry(mis, id, &t);
        if (code < 0)
            return code;
        qx_pattern_cache *pcache = pis->pattern_cache;
        // A failed read must not leave the slot claimed by its id.
        auto fail = [&](int c) {
            qx_pattern_cache_free_entry(pcache, t);
            pdevc->colors.pattern.p_tile = nullptr;
            return c;
        };
        pdevc->type = &qx_dc_pattern;
        pdevc->colors.pattern.p_tile = t;
        pdevc->mask.id = id;
        float m[6];
        std::memcpy(m, data + 20, sizeof m);
        t->step_matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
        double bb[4];
        std::memcpy(bb, data + 44, sizeof bb);
        t->bbox = {{bb[0], bb[1]}, {bb[2], bb[3]}};
        if (!geometry_in_range(t))
            return fail(qm_error_here(qm_error_unregistered));
        t->depth = data[78];
        t->tiling_type = data[79];
        t->is_simple = data[80];
        t->has_overlap = data[81];
        t->is_dummy = 0;
        t->is_partial = 1;
        if (trans) {
            // A buffer of its own, described by the form; the description
            // must fit the planes it announces.
            if (size < trans_header_size)
                return fail(qm_error_here(qm_error_unregistered));
            qx_pattern_trans desc{};
            get_trans_description(&desc, data + header_size);
            if (!trans_description_ok(desc) || size_c != 0 || trans_bytes(desc) != size_b)
                return fail(qm_error_here(qm_error_unregistered));
            t->ttrans = new_pattern_trans_buff(pcache->memory);
            if (t->ttrans == nullptr)
                return fail(qm_error_here(qm_error_VMerror));
            qx_pattern_trans *tt = t->ttrans;
            tt->transbytes = qm_alloc_bytes(pcache->memory, size_b, "qx_dc_pattern_read_raster");
            if (tt->transbytes == nullptr)
                return fail(qm_error_here(qm_error_VMerror));
            get_trans_description(tt, data + header_size);
            // Bytes the band data never brings read as nothing painted.
            std::memset(tt->transbytes, 0, size_b);
            // The colour stays a plain pattern colour, as the full page's
            // is: the band's compositing device fills with the buffer, any
            // other device paints nothing with it. (Set to fill buffers, the
            // colour's own fill would take the tile's buffer as its
            // destination and write past it on a band of another device.)
            pcache->bits_used += size_b;
            code = read_trans_tile(t, offset, data, size);
            return code < 0 ? fail(code) : code;
        }
        if (clist) {
            // A command list of the header's size over the reading device,
            // receiving the tile's band files; their sizes wait in the bits
            // header for the rest of the form.
            const std::int32_t w = (std::int32_t)get32(data + 12),
                               h = (std::int32_t)get32(data + 16);
            if (w <= 0 || h <= 0 || dev == nullptr ||
                (std::uint64_t)header_size + size_b + size_c > 0x7fffffff)
                return fail(qm_error_here(qm_error_unregistered));
            qx_device *cdev = qx_pattern_clist_alloc_copy(
                pcache->memory, w, h, const_cast<qx_device *>(dev), "qx_dc_pattern_read");
            if (cdev == nullptr)
                return fail(qm_error_here(qm_error_VMerror));
            code = qm_opendevice(cdev);
            if (code < 0) {
                qx_pattern_accum_free_unopened(cdev, "qx_dc_pattern_read");
                return fail(code);
            }
            t->cdev = cdev;
            t->tbits.size = {(int)size_b, (int)size_c};
            code = read_clist_tile(t, offset, data, size);
            return code < 0 ? fail(code) : code;
        }
        if (size_b < bitmap_header_size || (size_c != 0 && size_c < bitmap_header_size))
            return fail(qm_error_here(qm_error_unregistered));
        // The cache frees its tiles with its own allocator.
        qm_memory_t *tmem = pcache->memory;
        if (size_b > bitmap_header_size) {
            t->tbits.data =
                qm_alloc_bytes(tmem, size_b - bitmap_header_size, "qx_dc_pattern_read_raster");
            if (t->tbits.data == nullptr)
                return fail(qm_error_here(qm_error_VMerror));
        }
        if (size_c > bitmap_header_size) {
            t->tmask.data =
                qm_alloc_bytes(tmem, size_c - bitmap_header_size, "qx_dc_pattern_read_raster");
            if (t->tmask.data == nullptr)
                return fail(qm_error_here(qm_error_VMerror));
        }
    } else {
        // Only a pattern colour whose tile is still being read goes on (band
        // data give no more after the whole, nor parts after other colours).
        t = is_pattern_type(pdevc->type) ? qx_dc_tile(pdevc) : nullptr;
        if (t == nullptr || !t->is_partial)
            return qm_error_here(qm_error_unregistered);
        if (t->ttrans != nullptr) {
            if (t->ttrans->transbytes == nullptr)
                return qm_error_here(qm_error_unregistered);
            return read_trans_tile(t, offset, data, size);
        }
        if (t->cdev != nullptr) {
            const int code = read_clist_tile(t, offset, data, size);
            if (code < 0) {
                qx_pattern_cache_free_entry(pis->pattern_cache, t);
                pdevc->colors.pattern.p_tile = nullptr;
            }
            return code;
        }
        qx_pattern_cache *pcache = pis->pattern_cache;
        size_b = bitmap_header_size +
                 (t->tbits.data ? qm_object_size(pcache->memory, t->tbits.data) : 0);
        size_c = t->tmask.data ? bitmap_header_size + qm_object_size(pcache->memory, t->tmask.data)
                               : 0;
    }
    qx_pattern_cache *pcache = pis->pattern_cache;
    // Raster: the headers keep the allocated data pointers.
    byte hb[bitmap_header_size];
    const std::int64_t bstart = header_size, mstart = (std::int64_t)header_size + size_b;
    auto header_into = [&](qx_strip_bitmap *b, std::int64_t start) {
        const std::int64_t lo = std::max<std::int64_t>(offset, start);
        const std::int64_t hi = std::min<std::int64_t>(offset + size, start + bitmap_header_size);
        if (lo >= hi)
            return;
        put_bitmap_header(hb, *b);
        std::memcpy(hb + (lo - start), data + (lo - offset), (std::size_t)(hi - lo));
        byte *keep = b->data;
        get_bitmap_header(b, hb);
        b->data = keep;
    };
    header_into(&t->tbits, bstart);
    if (t->tbits.data != nullptr)
        copy_in(t->tbits.data, bstart + bitmap_header_size, size_b - bitmap_header_size, offset,
                data, size);
    if (size_c != 0) {
        header_into(&t->tmask, mstart);
        if (t->tmask.data != nullptr)
            copy_in(t->tmask.data, mstart + bitmap_header_size, size_c - bitmap_header_size, offset,
                    data, size);
    }
    const std::int64_t total = (std::int64_t)header_size + size_b + size_c;
    if (offset + size >= total) {
        // The whole tile is here: check that its headers describe the blocks
        // (rows of the width within the raster, the raster's rows within the
        // block, repeats within the size) and the mask the bits.
        const uint nb = t->tbits.data ? qm_object_size(pcache->memory, t->tbits.data) : 0;
        const uint nm = t->tmask.data ? qm_object_size(pcache->memory, t->tmask.data) : 0;
        auto fits = [](const qx_strip_bitmap &b, int depth, uint n) {
            return b.data != nullptr && b.size.x > 0 && b.size.y > 0 &&
                   (std::uint64_t)b.raster * 8 >= (std::uint64_t)b.size.x * (uint)depth &&
                   (std::uint64_t)b.raster * (std::uint64_t)b.size.y <= n && b.rep_width != 0 &&
                   b.rep_width <= b.size.x && b.rep_height != 0 && b.rep_height <= b.size.y &&
                   b.rep_shift < b.rep_width && b.shift < b.rep_width;
        };
        if (!fits(t->tbits, t->depth, nb) ||
            (t->tmask.data != nullptr &&
             (!fits(t->tmask, 1, nm) || t->tmask.size.x != t->tbits.size.x ||
              t->tmask.size.y != t->tbits.size.y))) {
            qx_pattern_cache_free_entry(pcache, t);
            pdevc->colors.pattern.p_tile = nullptr;
            return qm_error_here(qm_error_unregistered);
        }
        pcache->bits_used += size_b + size_c;
        t->is_partial = 0;
    }
    const std::int64_t used = std::min<std::int64_t>(offset + size, total) - offset;
    return (int)std::max<std::int64_t>(used, 0);
}
