// The device colour: what a client colour becomes once mapped for one device
// (a pure index, a halftone, a pattern tile, a shading, or nothing). Painting
// code never looks inside one: it calls the procedures of its type record.
// The device layer owns the record, the type table and the none, null and
// pure types; the colour and halftone folders add their types on it.
#pragma once

#include <cstdint>

#include "base/utils.h"
#include "device/device.h"

struct qx_device_color;
struct qx_device_halftone;
struct qx_rop_source_t;
struct qm_pattern_instance_t;
struct stream;

// Client colours carry at most this many components.
inline constexpr int QM_CLIENT_COLOR_MAX_COMPONENTS = 14;

// A colour in the components of a colour space, with the pattern instance of
// a Pattern colour (counted through the colour set, traced by the collector).
struct qm_client_color {
    qm_pattern_instance_t *pattern;
    float paint_values[QM_CLIENT_COLOR_MAX_COMPONENTS];
};

// The levels of a coloured halftone, filled by qx_complete_halftone.
struct qx_dc_colored_ht {
    qx_device_halftone *c_ht;
    std::uint16_t num_components;
    std::uint8_t c_base[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::uint32_t c_level[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::uint16_t alpha;
    qx_color_index plane_mask;
};

// The binary halftone of two indices over one order's level tile: a tile
// bit 0 paints color[0], a bit 1 color[1].
struct qx_ht_tile;
struct qx_dc_binary_ht {
    qx_device_halftone *b_ht;
    qx_color_index color[2];
    int b_level;         // the level index within the order
    int b_index;         // the order of the component, -1 for the main order
    qx_ht_tile *b_tile;  // the level tile, filled when painting
};

// The pattern tile of a pattern colour.
struct qx_dc_pattern_tile {
    void *p_tile;
    std::uint32_t id;
};

// A colour painted through the well-tempered screens of a device
// halftone: a frac level per colorant plane and each plane's colour (in a
// one-plane colour entry 1 is the base colour of the unset pixels).
struct qx_dc_wts {
    qx_device_halftone *w_ht;
    std::uint16_t levels[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::uint16_t num_planes;
    qx_color_index plane_vector[QX_DEVICE_COLOR_MAX_COMPONENTS];
};

// What identifies a colour, kept to compare with the next one (compared
// byte for byte: unused bytes stay 0).
struct qx_saved_dc {
    const struct qx_device_color_type *type;
    union {
        qx_color_index pure;
        struct {
            int b_level;
            int b_index;
            qx_color_index b_color[2];
        } binary;
        struct {
            std::uint8_t c_base[QX_DEVICE_COLOR_MAX_COMPONENTS];
            std::uint32_t c_level[QX_DEVICE_COLOR_MAX_COMPONENTS];
            std::uint16_t alpha;
        } colored;
        struct {
            std::uint32_t id;
        } pattern;
        struct {
            std::uint16_t levels[QX_DEVICE_COLOR_MAX_COMPONENTS];
        } wts;
    } colors;
    qm_int_point phase;
};

// The procedures of a device colour's type, in table order.
struct qx_device_color_type {
    // Descriptor of a device colour of this type.
    const qm_memory_struct_type_t *stype;
    // Copies what identifies the colour into a saved colour.
    void (*save_dc)(const qx_device_color *pdevc, qx_saved_dc *psdc);
    // The device halftone the colour uses, or none.
    const qx_device_halftone *(*get_dev_halftone)(const qx_device_color *pdevc);
    // 1 and the halftone phase when the colour has one, else 0.
    int (*get_phase)(const qx_device_color *pdevc, qm_int_point *pphase);
    // Prepares the colour for painting (tiles, caches); 0 or an error.
    int (*load)(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select);
    // Paints [x, x + w) x [y, y + h) under lop; source is the RasterOp source or none.
    int (*fill_rectangle)(const qx_device_color *pdevc, int x, int y, int w, int h, qx_device *dev,
                          qm_logical_op_t lop, const qx_rop_source_t *source);
    // Paints the 1-bits (0-bits with invert) of a one-bit mask.
    int (*fill_masked)(const qx_device_color *pdevc, const byte *data, int data_x, int raster,
                       qx_bitmap_id id, int x, int y, int w, int h, qx_device *dev,
                       qm_logical_op_t lop, bool invert);
    // 1 when the two colours paint the same.
    bool (*equal)(const qx_device_color *pdevc1, const qx_device_color *pdevc2);
    // Serialises the colour relative to the one the reader holds (psdc, or
    // none): 1 unchanged, 0 *psize bytes written, rangecheck with the size
    // needed when the buffer is too small.
    int (*write)(const qx_device_color *pdevc, const qx_saved_dc *psdc, const qx_device *dev,
                 std::int64_t offset, byte *data, uint *psize);
    // Rebuilds a colour from band data: the bytes used, or an error.
    int (*read)(qx_device_color *pdevc, const qm_imager_state *pis,
                const qx_device_color *prior_devc, const qx_device *dev, std::int64_t offset,
                const byte *data, uint size, qm_memory_t *mem);
    // The mask of components painted with a non-zero value; 0 or 1, or an error.
    int (*get_nonzero_comps)(const qx_device_color *pdevc, const qx_device *dev,
                             qx_color_index *pcomp_bits);
    // The serial number of the type in band data (see qx_dc_type_table), -1
    // for a type that is never written there.
    int serial = -1;
};

struct qx_device_color {
    const qx_device_color_type *type;
    union {
        qx_color_index pure;
        qx_dc_binary_ht binary;
        qx_dc_colored_ht colored;
        qx_dc_pattern_tile pattern;
        qx_dc_wts wts;
    } colors;
    qm_int_point phase;
    // The client colour below was stored by the remap that made this colour.
    bool hl_color_valid;
    qm_client_color ccolor;
    struct {
        std::int16_t m_phase_x, m_phase_y;
        std::uint32_t id;
        void *m_tile;
    } mask;
};

extern const qx_device_color_type qx_dc_type_data_none;
extern const qx_device_color_type qx_dc_type_data_null;
extern const qx_device_color_type qx_dc_type_data_pure;
extern const qx_device_color_type *const qx_dc_type_none;
extern const qx_device_color_type *const qx_dc_type_null;
extern const qx_device_color_type *const qx_dc_type_pure;

// The serialisable types by serial number: 0 none, 1 null, 2 pure, 3 pattern,
// 4 binary halftone, 5 coloured halftone, 6 WTS. Each type record carries its
// number; the table gives the type of a number when band data is read. The
// halftone folder registers its constant table in the library context at
// initialisation: nothing here is written at run time.
inline constexpr int qx_dc_type_table_size = 7;
struct qx_dc_type_table {
    const qx_device_color_type *type[qx_dc_type_table_size];
};
// The serial number of the colour's type, or -1.
inline int qx_get_dc_type_index(const qx_device_color *pdevc)
{
    return pdevc->type != nullptr ? pdevc->type->serial : -1;
}
// The type of serial number n in mem's instance, or none: none, null and pure
// always, the others once the halftone folder has registered its table.
const qx_device_color_type *qx_get_dc_type_from_index(const qm_memory_t *mem, int n);

// With no source the operation gives the texture whatever the destination,
// and the texture is opaque: a pure colour paints as a plain fill (the test
// pure_fill_rectangle makes).
inline bool qx_lop_is_texture_only(qm_logical_op_t lop) { return (lop & 0x233) == 0x30; }

// A pure colour of index color with no client colour attached.
void set_nonclient_dev_color(qx_device_color *pdc, qx_color_index color);
inline void color_set_pure(qx_device_color *pdc, qx_color_index color)
{
    pdc->type = &qx_dc_type_data_pure;
    pdc->colors.pure = color;
}
inline void color_set_null(qx_device_color *pdc) { pdc->type = &qx_dc_type_data_null; }
inline void color_unset(qx_device_color *pdc) { pdc->type = &qx_dc_type_data_none; }
inline bool qx_dc_is_pure(const qx_device_color *pdc) { return pdc->type == &qx_dc_type_data_pure; }
inline bool color_is_set(const qx_device_color *pdc) { return pdc->type != &qx_dc_type_data_none; }
bool qx_device_color_equal(const qx_device_color *pdevc1, const qx_device_color *pdevc2);

// The serialised colour index: FF for no colour, else 00 and 8 bytes, most
// significant first. Too small a buffer: rangecheck with the size needed.
int qx_dc_write_color(qx_color_index color, const qx_device *dev, byte *data, uint *psize);
// The bytes used, or rangecheck on short data.
int qx_dc_read_color(qx_color_index *pcolor, const qx_device *dev, const byte *data, uint size);

// The RasterOp source of an operation that has none: solid black.
extern const qx_rop_source_t qx_rop_no_source_0;
extern const qx_rop_source_t qx_rop_no_source_1;
void qx_set_rop_no_source(const qx_rop_source_t **psource, qx_rop_source_t *pno_source,
                          qx_device *dev);

// The masked fill of most colour types: each run of set bits (clear bits when
// inverted) of a mask row becomes a one-row rectangle of the colour.
int qx_dc_default_fill_masked(const qx_device_color *pdevc, const byte *data, int data_x,
                              int raster, qx_bitmap_id id, int x, int y, int w, int h,
                              qx_device *dev, qm_logical_op_t lop, bool invert);

// Trivial procedures the types share.
void qx_dc_no_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc);
const qx_device_halftone *qx_dc_no_get_dev_halftone(const qx_device_color *pdevc);
int qx_dc_no_get_phase(const qx_device_color *pdevc, qm_int_point *pphase);
int qx_dc_ht_get_phase(const qx_device_color *pdevc, qm_int_point *pphase);
int qx_dc_cannot_write(const qx_device_color *pdevc, const qx_saved_dc *psdc, const qx_device *dev,
                       std::int64_t offset, byte *data, uint *psize);
int qx_dc_cannot_read(qx_device_color *pdevc, const qm_imager_state *pis,
                      const qx_device_color *prior_devc, const qx_device *dev, std::int64_t offset,
                      const byte *data, uint size, qm_memory_t *mem);
int qx_dc_no_get_nonzero_comps(const qx_device_color *pdevc, const qx_device *dev,
                               qx_color_index *pcomp_bits);

// True when a graphics state is at hand and the colour carries its client colour.
bool qx_hld_is_hl_color_available(const qm_imager_state *pis, const qx_device_color *pdevc);
